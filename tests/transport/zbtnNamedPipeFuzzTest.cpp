// A short, repeatable run of the named-pipe fuzz entries: part sequences
// built from a seeded generator that favours lengths and part counts near
// the boundaries (and ones that lie), and mailslot datagrams near the
// request form.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/transport/fuzz/zbtnNamedPipeFuzzEntries.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

// Each packet is stored as a two-byte length, low byte first, and then its bytes, so 65504
// (0xFFE0) becomes 0xE0, 0xFF. The field can hold no more than 65535, so a longer packet is cut to
// that size and the length counts only the bytes kept.
void PutPacket(std::vector<uint8_t>& aOut, const std::string& aPacket) {
  const size_t length = std::min<size_t>(aPacket.size(), 65535);
  aOut.push_back(static_cast<uint8_t>(length));
  aOut.push_back(static_cast<uint8_t>(length >> 8));
  aOut.insert(aOut.end(), aPacket.begin(), aPacket.begin() + static_cast<ptrdiff_t>(length));
}

// A few messages: honest ones cut in parts, and ones whose header lies.
std::vector<uint8_t> PartInput(TGenerator& aGen) {
  // The values sit on both sides of the limits: 31, 32 and 33 around the header size, 65503 to
  // 65505 around one full part, 131008 and 131009 around two.
  static const uint32_t kLengths[] = {0, 31, 32, 33, 100, 65503, 65504, 65505, 65536, 70000, 131008, 131009,
                                      200032, 0xFFFFFFFFu, 0x80000000u};
  static const uint32_t kMax[] = {32, 100, 65504, 200000, 1u << 20, 0xFFFFFFFFu};
  std::vector<uint8_t> input(4);
  const uint32_t max = aGen.Pick(kMax);
  std::memcpy(input.data(), &max, 4);
  const int messages = 1 + static_cast<int>(aGen.Below(3));
  for (int m = 0; m < messages; ++m) {
    const uint32_t length = aGen.Below(3) == 0 ? aGen.Next() % 300000 : aGen.Pick(kLengths);
    uint32_t parts = zbnpPartCount(length);
    // One message in three gets a part count that has nothing to do with its length.
    if (aGen.Below(3) == 0) parts = aGen.Below(5);
    TzbBaseHeader header;
    header.bhVersion = 2;
    header.bhMsgType = zbmtRequest;
    header.bhLength = length;
    header.bhParts = parts;
    const TzbHeaderBytes bytes = zbEncodeHeader(header);
    // The bytes the header announces (bounded), cut as a sender would, or
    // at random points.
    const uint32_t real = std::min<uint32_t>(aGen.Below(4) == 0 ? aGen.Next() % 300000 : length, 300000);
    std::string message(bytes.begin(), bytes.end());
    // At least the 32 header bytes go out, even when the announced length is 0 or 31. The cap of
    // 300000 above keeps an announced 0xFFFFFFFF from allocating 4 GB.
    message.resize(std::max<size_t>(real, zbHeaderSize), 'm');
    size_t at = 0;
    while (at < message.size()) {
      // The added 1 keeps a random step from being zero, which would never end the loop. A step
      // above 65535 still advances in full while PutPacket stores less, so such a message loses
      // bytes.
      const size_t step = aGen.Below(4) == 0 ? 1 + aGen.Below(70000) : zbnpPartSize;
      PutPacket(input, message.substr(at, step));
      at += step;
    }
  }
  return input;
}

std::vector<uint8_t> MailslotInput(TGenerator& aGen) {
  static const char* const kPieces[] = {"\\\\", "fuzzhost", "FUZZHOST", "\\mailslot", "\\ZorbeDB", "\\1.0",
                                        "\\16000",  "\\Client",  "\\",        "12",        "_",        "..",
                                        "/",        "x",         "\0",        "@",         "{"};
  std::string text;
  // Half the texts start with a complete client prefix; purely random pieces would hardly ever
  // form a request that is answered.
  if (aGen.Below(2) == 0) text = "\\\\fuzzhost\\mailslot\\ZorbeDB\\1.0\\16000\\Client\\";
  if (aGen.Below(3) == 0) text += std::to_string(aGen.Next()) + "_" + std::to_string(aGen.Below(100));
  const int pieces = static_cast<int>(aGen.Below(4) == 0 ? 0 : aGen.Below(8));
  for (int i = 0; i < pieces; ++i) {
    const char* piece = aGen.Pick(kPieces);
    // The "\0" piece reads as an empty C string, so it is turned into one real zero byte here.
    text += *piece ? std::string(piece) : std::string(1, '\0');
  }
  if (aGen.Below(8) == 0) text.append(aGen.Below(600), 'z');
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(NamedPipeFuzz, PartAssemblySurvivesGeneratedPartSequences) {
  // The fixed seed gives the same 300 inputs on every run, so a failure can be repeated.
  TGenerator gen(0x5EEDF00Du);
  int messages = 0;
  int broken = 0;
  for (int input = 0; input < 300; ++input) {
    const std::vector<uint8_t> data = PartInput(gen);
    const zbPipeFuzz::TOutcome server = zbPipeFuzz::ServerParts(data.data(), data.size());
    const zbPipeFuzz::TOutcome client = zbPipeFuzz::ClientParts(data.data(), data.size());
    messages += server.Messages + client.Messages;
    broken += server.Broken + client.Broken;
  }
  // Both kinds came up.
  EXPECT_GT(messages, 0);
  EXPECT_GT(broken, 0);
}

TEST(NamedPipeFuzz, MailslotParsersSurviveGeneratedDatagrams) {
  TGenerator gen(0xA11CEu);
  int answered = 0;
  for (int input = 0; input < 5000; ++input) {
    const std::vector<uint8_t> data = MailslotInput(gen);
    answered += zbPipeFuzz::MailslotRequest(data.data(), data.size()).Messages;
    zbPipeFuzz::MailslotAnswer(data.data(), data.size());
  }
  // Without one answered request the run would have exercised only the rejecting paths.
  EXPECT_GT(answered, 0);
}

}  // namespace
