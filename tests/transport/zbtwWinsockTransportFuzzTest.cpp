// A short, repeatable run of the Winsock transport's fuzz entries: byte
// streams of messages that favour what the reading decides on (lengths at
// and around the limits, registrations, torn tails), cut at random points,
// and random datagrams around the discovery texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/transport/fuzz/zbtwWinsockFuzzEntries.h"
#include "tests/transport/zbTransportFuzzGenerator.h"

namespace {

// Appends one header and its body to aOut, leaving bytes already there in place, so repeated calls
// build a stream of back-to-back messages.
void AppendMessage(TGenerator& aGen, std::vector<uint8_t>& aOut) {
  static const uint8_t kTypes[] = {1, 3, 10, 12, 20, 22, 30, 254, 0, 99};
  static const uint32_t kLengths[] = {0, 1, 31, 32, 33, 100, 65536, 65537, (1 << 20) + 1, 0xFFFFFFFF};
  TzbBaseHeader header;
  header.bhVersion = static_cast<uint8_t>(aGen.Below(4));
  header.bhMsgType = kTypes[aGen.Below(sizeof kTypes)];
  header.bhMsgID = aGen.Below(4);
  header.bhFlags = static_cast<uint8_t>(aGen.Below(4));
  const uint32_t body = aGen.Below(3) == 0 ? aGen.Below(2000) : aGen.Below(40);
  // Normally the length counts header plus body, so a 10-byte body declares zbHeaderSize + 10.
  // About one time in five it comes from kLengths instead while the body keeps its own size, so
  // header and stream can disagree.
  header.bhLength = aGen.Below(5) == 0 ? kLengths[aGen.Below(10)] : zbHeaderSize + body;
  const TzbHeaderBytes bytes = zbEncodeHeader(header);
  aOut.insert(aOut.end(), bytes.begin(), bytes.end());
  for (uint32_t i = 0; i < body; ++i) aOut.push_back(static_cast<uint8_t>(aGen.Next()));
}

TEST(WinsockFuzzThreads, StreamsCutAnywhereLeaveNoConnectionAndTheServerServing) {
  zbWinsockFuzz::TFuzzServer fuzz;
  // The fixed seed repeats the same inputs each run; adding or removing a draw shifts all later
  // ones.
  TGenerator gen(0x7C9);
  for (int input = 0; input < 60; ++input) {
    std::vector<uint8_t> data;
    const int messages = 1 + static_cast<int>(gen.Below(4));
    for (int m = 0; m < messages; ++m) AppendMessage(gen, data);
    // Cuts only the tail, which may remove several whole messages and tear an earlier one.
    if (gen.Below(3) == 0) data.resize(data.size() - gen.Below(static_cast<uint32_t>(data.size())));
    if (data.empty()) data.push_back(0);
    zbWinsockFuzz::FeedStream(fuzz, data.data(), data.size());
  }
  // Checked once after all 60 streams, as they share one server; a failure does not tell which
  // input caused it.
  EXPECT_EQ(fuzz.Server->ServerConnectionCount(), 0);
  EXPECT_EQ(fuzz.Server->State(), zbsStarted);
}

TEST(WinsockFuzz, RandomDatagramsNearTheDiscoveryTexts) {
  TGenerator gen(0xD15C);
  // The explicit lengths, 23 and 73, keep the embedded and final zero bytes. The port digits sit
  // in a separate literal because "\041" would be read as one octal escape.
  const std::string texts[] = {std::string("Zorbe/zbWinsock/Client\0", 23),
                               std::string("Zorbe/zbWinsock/Server:Main\0{5A1D0C3E-2B4F-4E6A-9C8D-7F0E1A2B3C4D}\0"
                                           "41201\0",
                                           73)};
  for (int input = 0; input < 3000; ++input) {
    std::string datagram = texts[gen.Below(2)];
    // Flip, cut or grow.
    for (uint32_t n = gen.Below(4); n > 0 && !datagram.empty(); --n)
      datagram[gen.Below(static_cast<uint32_t>(datagram.size()))] = static_cast<char>(gen.Next());
    // The new size ignores the old end: 73 bytes can become 0 to 572, with growth filled by zero
    // bytes.
    if (gen.Below(3) == 0) datagram.resize(gen.Below(static_cast<uint32_t>(datagram.size()) + 500));
    const auto* bytes = reinterpret_cast<const uint8_t*>(datagram.data());
    // Both functions get every datagram, whichever text it began as; no result is checked.
    zbWinsockFuzz::DiscoveryRequest(bytes, datagram.size());
    zbWinsockFuzz::DiscoveryAnswer(bytes, datagram.size());
  }
}

}  // namespace
