// Hostile inputs replayed through the fuzzers' entry points in the normal
// build: each must end in the receiver's coded answer, never a crash, a read
// outside its bytes (the sanitizer build checks) or a body buffer above the
// limit (the entries check).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transport/fuzz/zbllTransportFuzzEntries.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zbFuzz::TOutcome;

Bytes Header(uint32_t aLength, uint8_t aType = zbmtRequest, uint8_t aVersion = 2, uint8_t aFlags = 0,
             uint8_t aCompressType = 0, uint32_t aUncompressed = 0) {
  TzbBaseHeader h;
  h.bhLength = aLength;
  h.bhMsgType = aType;
  h.bhVersion = aVersion;
  h.bhFlags = aFlags;
  h.bhCompressType = aCompressType;
  h.bhUncompressedSize = aUncompressed;
  const TzbHeaderBytes bytes = zbEncodeHeader(h);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes operator+(Bytes aLeft, const Bytes& aRight) {
  aLeft.insert(aLeft.end(), aRight.begin(), aRight.end());
  return aLeft;
}

// A body that restores to 1000 bytes with the given compressor.
Bytes Compressed(uint8_t aType) {
  const Bytes body(1000, 'z');
  TzbMessageBuffer buffer;
  const TzbWireBody wire = zbCompressBody(aType, 0, body.data(), 1000, buffer);
  return Bytes(wire.Data, wire.Data + wire.Length);
}

struct THostile {
  const char* Name;
  TOutcome (*Entry)(const uint8_t*, size_t);
  Bytes Input;
  TOutcome Outcome;
};

TEST(TransportHostileInput, EveryInputEndsInTheReceiversAnswer) {
  using namespace zbFuzz;
  const Bytes zlib = Compressed(6);
  const Bytes rle = Compressed(10);
  const uint32_t zlibLength = static_cast<uint32_t>(32 + zlib.size());
  const THostile cases[] = {
      {"header cut short", ReadMessage, Bytes(31, 0), TOutcome::Incomplete},
      {"bhLength 0 would wrap", ReadMessage, Header(0), TOutcome::Closed},
      {"bhLength 31", ReadMessage, Header(31), TOutcome::Closed},
      {"bhLength 4 GB", ReadMessage, Header(UINT32_MAX), TOutcome::Closed},
      {"bhLength beyond the limit by one", ReadMessage, Header((1 << 20) + 1), TOutcome::Closed},
      {"restored size beyond the limit", ReadMessage, Header(40, zbmtRequest, 2, 0, 6, (1 << 20) + 1) + Bytes(8),
       TOutcome::Closed},
      {"restored size 4 GB", ReadMessage, Header(40, zbmtRequest, 2, 0, 6, UINT32_MAX) + Bytes(8), TOutcome::Closed},
      {"body still to come", ReadMessage, Header(100) + Bytes(10), TOutcome::Incomplete},
      {"error count past the end", ReadMessage, Header(40, zbmtReply, 2, 3) + Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},
       TOutcome::Answered},
      {"error count wraps when doubled", ReadMessage, Header(40, zbmtRequest, 2, 3) + Bytes{0, 0, 0, 0x80, 0, 0, 0, 0},
       TOutcome::Answered},
      {"error block without its count", ReadMessage, Header(34, zbmtRequest, 2, 1) + Bytes(2), TOutcome::Answered},
      {"post with a broken block is not answered", ReadMessage, Header(34, zbmtPost, 2, 1) + Bytes(2),
       TOutcome::Dropped},
      {"version 200", ReadMessage, Header(32, zbmtRequest, 200), TOutcome::Answered},
      {"unknown type", ReadMessage, Header(32, 77), TOutcome::Answered},
      {"unknown compressor", ReadMessage, Header(zlibLength, zbmtRequest, 2, 0, 200, 1000) + zlib, TOutcome::Dropped},
      {"restores short", ReadMessage, Header(zlibLength, zbmtRequest, 2, 0, 6, 999) + zlib, TOutcome::Dropped},
      {"restores long", ReadMessage, Header(zlibLength, zbmtRequest, 2, 0, 6, 1001) + zlib, TOutcome::Dropped},
      {"zlib body cut", ReadMessage, Header(zlibLength - 5, zbmtRequest, 2, 0, 6, 1000) + Bytes(zlib.begin(), zlib.end() - 5),
       TOutcome::Dropped},
      {"zlib body proper", ReadMessage, Header(zlibLength, zbmtRequest, 2, 0, 6, 1000) + zlib, TOutcome::Dispatched},
      {"run-length under zlib", Decompress, Bytes{6, 0xE8, 3, 0, 0} + rle, TOutcome::Dropped},
      {"run-length proper", Decompress, Bytes{10, 0xE8, 3, 0, 0} + rle, TOutcome::Dispatched},
      {"run-length escape at the end", Decompress, Bytes{10, 10, 0, 0, 0, 131}, TOutcome::Dropped},
      {"run-length run past the size", Decompress, Bytes{10, 10, 0, 0, 0, 131, 255, 'a'}, TOutcome::Dropped},
      {"garbage under zlib", Decompress, Bytes{9, 0, 0, 1, 0, 1, 2, 3, 4, 5}, TOutcome::Dropped},
      {"size above the limit", Decompress, Bytes{6, 0, 0, 0x10, 0x01, 0x78, 0x9C}, TOutcome::Closed},
      {"8-bit block past the end", ReadErrorBlock, Bytes{1, 1, 5, 0, 0, 0, 'a'}, TOutcome::Answered},
      {"UTF-16 block odd", ReadErrorBlock, Bytes{3, 2, 2, 0, 0, 0, 'a', 0, 'b'}, TOutcome::Answered},
      {"UTF-16 lone surrogate", ReadErrorBlock, Bytes{3, 2, 1, 0, 0, 0, 0x00, 0xD8}, TOutcome::Dispatched},
      {"8-bit undefined byte", ReadErrorBlock, Bytes{1, 1, 1, 0, 0, 0, 0x81}, TOutcome::Dispatched},
      {"logon 535 bytes", ReadLogon, Bytes(535, 0), TOutcome::Dispatched},  // taken as plaintext
      {"logon 536 zero bytes", ReadLogon, Bytes(536, 0), TOutcome::Answered},
      {"logon 537 bytes", ReadLogon, Bytes(537, 0xFF), TOutcome::Answered},
      {"logon names of 255 high bytes, old client", ReadLogon, Bytes(520, 0xFF), TOutcome::Dispatched},
      {"logon empty", ReadLogon, Bytes(), TOutcome::Answered},
  };
  for (const THostile& c : cases) {
    SCOPED_TRACE(c.Name);
    // A copy of exactly the input's size, so that a read past it is caught.
    const Bytes input = c.Input;
    EXPECT_EQ(c.Entry(input.empty() ? nullptr : input.data(), input.size()), c.Outcome);
  }
  EzbBaseException::SetLastConvertedException(0, {});
}

}  // namespace
