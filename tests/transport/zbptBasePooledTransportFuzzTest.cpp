// A short, repeatable run of the pooled transport's dispatch fuzz entries:
// messages built from a seeded generator that favours the values the
// dispatch decides on (types, versions, flags, compressors, error blocks,
// lengths that lie), on unregistered and registered connections.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/zbllCompressor.h"
#include "tests/transport/fuzz/zbptPooledTransportFuzzEntries.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

void Append(std::vector<uint8_t>& aOut, const void* aData, size_t aLength) {
  const auto* bytes = static_cast<const uint8_t*>(aData);
  aOut.insert(aOut.end(), bytes, bytes + aLength);
}

// One message: header and body as they might come off the wire.
void AppendMessage(TGenerator& aGen, std::vector<uint8_t>& aOut) {
  static const uint8_t kTypes[] = {1, 1, 1, 3, 3, 2, 10, 11, 12, 20, 21, 22, 30, 31, 254, 255, 0, 99};
  static const uint8_t kVersions[] = {2, 2, 2, 1, 0, 3, 200};
  static const uint8_t kCompressors[] = {0, 0, 0, 1, 9, 10, 11, 255};
  TzbBaseHeader header;
  header.bhTransportID = aGen.Below(4) == 0 ? aGen.Next() : 0;
  header.bhSessionID = aGen.Below(4) == 0 ? aGen.Next() : 0;
  header.bhVersion = aGen.Pick(kVersions);
  header.bhThreadPriority = static_cast<int8_t>(aGen.Next());
  header.bhFlags = static_cast<uint8_t>(aGen.Below(4) == 0 ? aGen.Next() : aGen.Below(4));
  header.bhReserved3 = static_cast<uint8_t>(aGen.Below(4));
  header.bhMsgID = aGen.Below(3) == 0 ? aGen.Next() : 1 + aGen.Below(3);
  header.bhMsgType = aGen.Pick(kTypes);
  header.bhErrorCode = static_cast<uint16_t>(aGen.Below(3) == 0 ? aGen.Next() : 0);

  std::vector<uint8_t> body;
  if (header.bhFlags & mhfErrorMessage) {
    // An error block whose count fits, or lies.
    const uint32_t chars = aGen.Below(8);
    const uint32_t count = aGen.Below(4) == 0 ? aGen.Next() : chars;
    uint8_t countBytes[4];
    zbPutUInt32(countBytes, count);
    Append(body, countBytes, 4);
    for (uint32_t i = 0; i < chars * ((header.bhFlags & mhfErrorMessageIsUnicode) ? 2 : 1); ++i)
      body.push_back(static_cast<uint8_t>('a' + aGen.Below(26)));
  }
  const uint32_t plainLength = aGen.Below(5) == 0 ? aGen.Below(70000) : aGen.Below(600);
  std::vector<uint8_t> plain(plainLength);
  for (uint8_t& b : plain) b = static_cast<uint8_t>(aGen.Below(3) == 0 ? aGen.Next() : 'q');
  header.bhCompressType = aGen.Pick(kCompressors);
  if (header.bhCompressType != 0 && aGen.Below(3) != 0) {
    TzbMessageBuffer buffer;
    const TzbWireBody wire = zbCompressBody(header.bhCompressType, 0, plain.data(), plainLength, buffer);
    Append(body, wire.Data, wire.Length);
    header.bhUncompressedSize = wire.UncompressedSize;
    // Sometimes a size that does not match what the body restores to.
    if (aGen.Below(4) == 0) header.bhUncompressedSize = aGen.Below(2) ? aGen.Next() : plainLength + 1;
  } else {
    Append(body, plain.data(), plain.size());
    header.bhUncompressedSize = aGen.Below(6) == 0 ? aGen.Next() : 0;
  }
  header.bhLength = static_cast<uint32_t>(zbHeaderSize + body.size());
  if (aGen.Below(8) == 0) header.bhLength = aGen.Next();  // a length that lies
  const TzbHeaderBytes bytes = zbEncodeHeader(header);
  Append(aOut, bytes.data(), bytes.size());
  Append(aOut, body.data(), body.size());
}

TEST(PooledFuzzThreads, DispatchSurvivesGeneratedMessagesAndAnswersEachAtMostOnce) {
  zbPooledFuzz::TFuzzServer fuzz;
  TGenerator gen(0x5EED);
  for (int input = 0; input < 400; ++input) {
    std::vector<uint8_t> data;
    const int messages = 1 + static_cast<int>(gen.Below(5));
    for (int m = 0; m < messages; ++m) AppendMessage(gen, data);
    // Now and then a torn tail.
    if (gen.Below(4) == 0) data.resize(data.size() - gen.Below(static_cast<uint32_t>(data.size())));
    zbPooledFuzz::FeedMessages(*fuzz.Server, data.data(), data.size(), input % 2 == 1);
  }
  // Everything the inputs opened went again.
  EXPECT_EQ(fuzz.Server->ServerConnectionCount(), 0);
  // The registered inputs reached the command handler.
  EXPECT_GT(fuzz.Handler->Processed, 0);
}

}  // namespace
