// A short, repeatable run of the shared-memory fuzz entries: inputs from a
// seeded generator that favours the values the readers decide on (lengths
// and piece counts at the piece boundaries, names next to the client form,
// dictionary entries with every length byte and hostile names).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/transport/fuzz/zbsmSharedMemoryFuzzEntries.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

// Each test builds byte buffers and hands them to one zbsmFuzz entry. No expectation is stated
// here, so a run fails only by a crash or by what the entry itself checks. The seeds are
// constants, so adding or removing a single draw changes the inputs that follow it in that test.
TEST(SharedMemoryFuzz, AssemblyOfLyingPieces) {
  TGenerator gen(0x5EED5);
  const uint32_t lengths[] = {0, 31, 32, 33, 65504, 65535, 65536, 65537, 131072, 131073, 1u << 20, (1u << 20) + 1,
                              0xFFFFFFFF};
  for (int round = 0; round < 400; ++round) {
    TzbBaseHeader header;
    header.bhVersion = 2;
    header.bhMsgType = zbmtRequest;
    header.bhLength = gen.Below(3) == 0 ? gen.Next() % (1u << 21) : lengths[gen.Below(std::size(lengths))];
    const uint32_t honest = zbsmPieceCount(header.bhLength);
    header.bhParts = gen.Below(3) == 0 ? gen.Below(20) : honest;
    header.bhUncompressedSize = gen.Below(8) == 0 ? gen.Next() : 0;
    const TzbHeaderBytes bytes = zbEncodeHeader(header);
    std::vector<uint8_t> input(bytes.begin(), bytes.end());
    input.resize(32 + gen.Below(3 * zbsmPieceSize), static_cast<uint8_t>(round));
    zbsmFuzz::Assembly(input.data(), input.size());
  }
}

TEST(SharedMemoryFuzz, ListenerNamesNextToTheClientForm) {
  TGenerator gen(0xA11CE);
  // The zero byte is built with a count, since a plain "\0" literal would convert to an empty
  // string.
  const std::string parts[] = {"Global\\", "Local\\", "TzbSharedMemoryServer_", "_", "0", "123", "18446744073709551615",
                               "/", "..", "%", "\\", "a", std::string(1, '\0'), std::string(300, '9')};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    if (gen.Below(2) == 0) text = gen.Below(2) ? "Global\\TzbSharedMemoryServer_" : "Local\\TzbSharedMemoryServer_";
    const uint32_t count = gen.Below(6);
    for (uint32_t i = 0; i < count; ++i) text += parts[gen.Below(std::size(parts))];
    zbsmFuzz::ListenerName(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // Ten bytes more than one piece holds, a size the rounds above do not aim for.
  const std::vector<uint8_t> full(zbsmPieceSize + 10, '7');
  zbsmFuzz::ListenerName(full.data(), full.size());
}

TEST(SharedMemoryFuzz, DictionaryListsWrittenByAnyone) {
  TGenerator gen(0xD1C7);
  const std::string names[] = {"../x", "/", "..", "a/b", "%2F", std::string(255, '.'), "Server", ""};
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> entries(280 * (1 + gen.Below(8)));
    for (uint8_t& b : entries) b = static_cast<uint8_t>(gen.Next());
    for (size_t at = 0; at + 280 <= entries.size(); at += 280) {
      // About half of the entries stay wholly random, length byte included.
      if (gen.Below(2) == 0) continue;
      const std::string& name = names[gen.Below(std::size(names))];
      // The length byte sits at offset 4, after the used word, and the characters follow from 5.
      // The longest name, 255 dots, ends at 260, just before the ID.
      entries[at + 4] = static_cast<uint8_t>(name.size());
      std::memcpy(entries.data() + at + 5, name.data(), name.size());
    }
    zbsmFuzz::DictionaryReader(entries.data(), entries.size());
  }
}

}  // namespace
