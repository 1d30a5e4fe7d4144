// The message level of the transports: header bytes, error-text blocks,
// the reading rule, compression, registration, logon and dispatch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/zbllCompressor.h"
#include "foundation/zbllException.h"
#include "tests/zbTestSupport.h"
#include "transport/zbllTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Blanks are dropped before the digits are paired, so callers may group the hex by header field. A
// pair that does not begin with a hex digit makes std::stoi throw, which fails the test.
Bytes FromHex(const std::string& aHex) {
  Bytes out;
  std::string digits;
  for (char c : aHex)
    if (c != ' ') digits += c;
  // With i + 1 as the bound, an empty text yields no bytes and a single digit left over at the end
  // is ignored instead of being read as half a pair.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes the low byte first by shifting, so the result does not depend on the byte order of the
// machine: U+00C4 becomes C4 00. It works in UTF-16 units and adds no count or terminator.
Bytes Utf16LE(const std::u16string& aText) {
  Bytes out;
  for (char16_t c : aText) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Header, error block and body as the wire carries them.
Bytes Wire(const TzbMessageFrame& aFrame, const Bytes& aBody = {}) {
  // zbFrameMessage is told the size of the body but not its bytes, so the frame holds just the
  // header and the error block. The body has to be appended here, in the order a receiver splits
  // it.
  Bytes out(aFrame.HeaderBytes.begin(), aFrame.HeaderBytes.end());
  out.insert(out.end(), aFrame.ErrorBlock.begin(), aFrame.ErrorBlock.end());
  out.insert(out.end(), aBody.begin(), aBody.end());
  return out;
}

// Reads the calling thread's stored error code and text. Code 0 with an empty text is the cleared
// state the fixture starts from.
std::pair<uint32_t, std::string> LastConverted() {
  std::pair<uint32_t, std::string> last;
  EzbBaseException::GetLastConvertedException(last.first, last.second);
  return last;
}

// The stored error outlives a test. Left pending, its text would go out as an error block with the
// next framed message of the same code, adding bytes to the frame. It is therefore cleared before
// and after each test of this fixture.
class TransportMessage : public ::testing::Test {
 protected:
  void SetUp() override { EzbBaseException::SetLastConvertedException(0, {}); }
  void TearDown() override { EzbBaseException::SetLastConvertedException(0, {}); }
};

// --- Header -------------------------------------------------------------------------

TEST_F(TransportMessage, RegistrationIsByteForByteTheWireForm) {
  // The interval 10000 is 0x2710, hence 10 27 00 00 at the end. The length field holds 0x24, which
  // is 36: 32 bytes of header plus the 4 of the body. The type byte 0A follows the two-byte error
  // code.
  Bytes body(4);
  zbPutUInt32(body.data(), 10000);
  TzbMessageFrame frame;
  zbFrameMessage(frame, zbHeaderVersion, 0, 0, 0, 0, zbmtRegisterTransport, 0, 0, 0, body.size());
  EXPECT_EQ(Wire(frame, body), FromHex("00000000 00000000 02 00 00 00 00000000 24000000 00000000 0000 0A 00 00000000 10270000"));
}

TEST_F(TransportMessage, ErrorAnswerCarriesTheThreadsTextAsUtf16AndClearsIt) {
  TzbBaseHeader request;
  request.bhTransportID = 0x01020304;
  request.bhSessionID = 0x0A0B0C0D;
  request.bhVersion = 2;
  request.bhMsgID = 801;
  request.bhMsgType = zbmtRequest;
  // The text is stored under the same code that the answer below is framed with. That match is
  // what lets zbFrameAnswer pick it up without being handed a text.
  EzbBaseException::zbSetMessage(9990, "Invalid handle to the function.");
  TzbMessageFrame frame;
  zbFrameAnswer(frame, request, 2, zbmtReply, 9990);
  // The length 0x62 is 98: 32 bytes of header, 4 of character count and 62 of text. The count 0x1F
  // is 31 characters, not bytes, and 9990 is 0x2706, sent as 06 27.
  Bytes expected = FromHex("04030201 0D0C0B0A 02 00 03 00 21030000 62000000 00000000 0627 02 00 00000000 1F000000");
  const Bytes text = Utf16LE(u"Invalid handle to the function.");
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(Wire(frame), expected);
  // Framing uses the text up, so it cannot travel a second time with a later answer of this thread
  // that happens to have the same code.
  EXPECT_EQ(LastConverted(), std::make_pair(0u, std::string()));
}

// The values sit at the edges of their fields, such as a session id with the top bit set and a
// negative priority. Comparing the bytes after decoding and encoding again shows a field that the
// decoder loses or narrows.
TEST_F(TransportMessage, HeaderDecodesWhatItEncodes) {
  TzbBaseHeader h;
  h.bhTransportID = 0xFFFFFFFF;
  h.bhSessionID = 0x80000001;
  h.bhVersion = 1;
  h.bhThreadPriority = -15;
  h.bhFlags = 3;
  h.bhReserved3 = 7;
  h.bhMsgID = 0x12345678;
  h.bhLength = 0xFFFFFFF0;
  h.bhParts = 9;
  h.bhErrorCode = 0xFFFF;
  h.bhMsgType = zbmtHeartbeat;
  h.bhCompressType = 10;
  h.bhUncompressedSize = 0x01020304;
  const TzbHeaderBytes bytes = zbEncodeHeader(h);
  // The priority is a signed byte at offset 9, after two four-byte ids and the version byte: -15
  // is stored as 256 - 15 = 241, or 0xF1.
  EXPECT_EQ(bytes[9], 0xF1);
  EXPECT_EQ(zbEncodeHeader(zbDecodeHeader(bytes.data())), bytes);
}

TEST_F(TransportMessage, AnswerCopiesTransportSessionPriorityAndMessageId) {
  TzbBaseHeader request;
  request.bhTransportID = 11;
  request.bhSessionID = 22;
  request.bhThreadPriority = -3;
  request.bhMsgID = 33;
  request.bhMsgType = zbmtRequest;
  TzbMessageFrame frame;
  // No error text is pending on the thread, so the answer carries its code without a block and its
  // length is the bare header of 32 bytes.
  zbFrameAnswer(frame, request, 2, zbmtError, 12289);
  const TzbBaseHeader answer = zbDecodeHeader(frame.HeaderBytes.data());
  EXPECT_EQ(answer.bhTransportID, 11u);
  EXPECT_EQ(answer.bhSessionID, 22u);
  EXPECT_EQ(answer.bhThreadPriority, -3);
  EXPECT_EQ(answer.bhMsgID, 33u);
  EXPECT_EQ(answer.bhMsgType, zbmtError);
  EXPECT_EQ(answer.bhLength, 32u);
  EXPECT_EQ(answer.bhUncompressedSize, 0u);
}

// The sender limits the priority while framing, 40 to 15 and -40 to -15. A receiver limits it once
// more when reading, since a header may arrive with a number outside the range.
TEST_F(TransportMessage, PriorityIsHeldWithinItsRangeAndIgnoredInVersionZero) {
  TzbMessageFrame frame;
  zbFrameMessage(frame, 2, 1, 1, 40, 5, zbmtRequest, 0, 0, 0, 0);
  EXPECT_EQ(frame.Header.bhThreadPriority, 15);
  zbFrameMessage(frame, 2, 1, 1, -40, 5, zbmtRequest, 0, 0, 0, 0);
  EXPECT_EQ(frame.Header.bhThreadPriority, -15);
  TzbBaseHeader h;
  h.bhThreadPriority = 100;
  // In a version 0 header the priority byte has no meaning, so 100 reads as 0 there, while the
  // same byte under version 2 reads as the upper limit of 15.
  h.bhVersion = 0;
  EXPECT_EQ(zbHeaderPriority(h), 0);
  h.bhVersion = 2;
  EXPECT_EQ(zbHeaderPriority(h), 15);
}

TEST_F(TransportMessage, MessageThatBhLengthCannotHoldIsRefused) {
  TzbMessageFrame frame;
  // bhLength counts the header too. A body of UINT32_MAX - 31 plus 32 makes 2^32, one more than 32
  // bits hold, while one byte less gives exactly UINT32_MAX and is accepted.
  EXPECT_EQ(zbErrorCodeOf([&] { zbFrameMessage(frame, 2, 1, 1, 0, 5, zbmtReply, 0, 0, 0, UINT32_MAX - 31); }), 9986u);
  EXPECT_EQ(zbErrorCodeOf([&] { zbFrameMessage(frame, 2, 1, 1, 0, 5, zbmtReply, 0, 0, 0, UINT32_MAX - 32); }), 0u);
  // 300 MiB exceeds the default limit of 256 MiB, and the message names the setting so that a user
  // can find it. A size equal to the limit still passes.
  const std::string text = zbMessageOf([] { zbCheckMessageSize(300u << 20, zbDefaultMaxMessageSize); });
  EXPECT_TRUE(zbContains(text, "MaxMessageSize")) << text;
  EXPECT_EQ(zbErrorCodeOf([] { zbCheckMessageSize(zbDefaultMaxMessageSize, zbDefaultMaxMessageSize); }), 0u);
}

// --- Error-text block -------------------------------------------------------------------

struct TBlockCase {
  const char* Name;
  uint8_t Version;
  uint32_t Code;         // the reply's code
  uint32_t PendingCode;  // the thread's last converted exception
  const char* PendingText;
  // The header has two bytes for the error code, so just the low 16 bits travel: 70000 - 65536 =
  // 4464.
  uint16_t WireCode;
  // Bit 1 says that an error block follows the header and bit 2 that its text is UTF-16. Version 2
  // therefore sends 3 and version 1 sends 1.
  uint8_t Flags;
  // The expected block is a four-byte count of characters, low byte first, and then the text at
  // one or two bytes for each character, depending on the version.
  Bytes Block;
  bool Cleared;
};

// A block is written when the version is above 0, the full 32-bit code equals the pending one, the
// text is not empty and the low 16 bits of the code are not zero. If one of these fails, the frame
// goes without a block.
TEST_F(TransportMessage, ErrorBlockFollowsVersionAndThePendingText) {
  const TBlockCase cases[] = {
      {"version 2: UTF-16", 2, 9990, 9990, "Ä", 9990, 3, {1, 0, 0, 0, 0xC4, 0}, true},
      {"version 1: 8-bit ANSI", 1, 9990, 9990, "Ä", 9990, 1, {1, 0, 0, 0, 0xC4}, true},
      {"version 0: no block", 0, 9990, 9990, "Ä", 9990, 0, {}, false},
      {"70000 travels as 4464", 2, 70000, 70000, "x", 4464, 3, {1, 0, 0, 0, 'x', 0}, true},
      {"another code keeps its text", 2, 9990, 9986, "x", 9990, 0, {}, false},
      {"no text, no block", 2, 9990, 9990, "", 9990, 0, {}, false},
      {"low 16 bits zero: no block", 2, 65536, 65536, "x", 0, 0, {}, false},
      {"success: no block", 2, 0, 0, "x", 0, 0, {}, false},
  };
  for (const TBlockCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set anew for each case, because the cases without a block leave their text pending and it
    // would otherwise run into the next one.
    EzbBaseException::SetLastConvertedException(c.PendingCode, c.PendingText);
    TzbMessageFrame frame;
    zbFrameMessage(frame, c.Version, 1, 2, 0, 3, zbmtReply, c.Code, 0, 0, 5);
    EXPECT_EQ(frame.Header.bhErrorCode, c.WireCode);
    EXPECT_EQ(frame.Header.bhFlags, c.Flags);
    EXPECT_EQ(Bytes(frame.ErrorBlock.begin(), frame.ErrorBlock.end()), c.Block);
    // The block counts towards the length. The first case gives 32 + 6 + 5 = 43, with 5 being the
    // body size passed above.
    EXPECT_EQ(frame.Header.bhLength, 32 + c.Block.size() + 5);
    EXPECT_EQ(LastConverted().first, c.Cleared ? 0u : c.PendingCode);
  }
}

// Sender and receiver run on one thread here. Framing clears the stored error, so the text found
// at the end can only have come out of the wire bytes, through the split and zbStoreErrorText.
TEST_F(TransportMessage, ReceivedErrorTextBecomesTheThreadsLastConvertedException) {
  for (uint8_t version : {1, 2}) {
    SCOPED_TRACE(version);
    EzbBaseException::zbSetMessage(70000, "Zürich failed");
    TzbMessageFrame frame;
    const Bytes body = {9, 8, 7};
    zbFrameMessage(frame, version, 1, 2, 0, 3, zbmtReply, 70000, 0, 0, body.size());
    const Bytes wire = Wire(frame, body);
    const TzbBaseHeader h = zbDecodeHeader(wire.data());
    ASSERT_EQ(zbCheckHeader(h, zbDefaultMaxMessageSize), TzbHeaderVerdict::Accept);
    // bhLength includes the header that has already been read, so a receiver has to fetch 32 bytes
    // less than it says.
    ASSERT_EQ(zbRestLength(h), wire.size() - 32);
    TzbMessageRest rest;
    ASSERT_EQ(zbSplitMessage(h, wire.data() + 32, zbRestLength(h), rest), 0u);
    EXPECT_EQ(Bytes(rest.Body, rest.Body + rest.BodyLength), body);
    zbStoreErrorText(h, rest);
    // The receiver knows the error by its 16-bit form. 70000 was sent, so the text is now stored
    // under 4464, which is also the code the reply reports.
    EXPECT_EQ(LastConverted(), std::make_pair(4464u, std::string("Zürich failed")));
    EXPECT_EQ(zbReplyErrorCode(h, true), 4464u);
  }
}

struct TSplitCase {
  const char* Name;
  uint8_t Version;
  uint8_t Flags;
  // The bytes after the header, with the error block first if the version and the flags announce
  // one.
  Bytes Rest;
  uint32_t Result;
  // Compared only when the split succeeds, so the refused cases carry 0 as a filler.
  uint64_t BodyLength;
};

// The count comes from the peer and is checked against the bytes at hand. A UTF-16 count of 2
// needs 4 bytes where 3 are left. 0x80000000 doubled is 2^32, which would wrap to 0 in 32 bits and
// seem to fit.
TEST_F(TransportMessage, ErrorBlockIsTakenOnlyWhenItFitsTheBytesLeft) {
  const TSplitCase cases[] = {
      {"no room for the count", 2, 1, {1, 0, 0}, 11276, 0},
      {"8-bit count beyond the rest", 1, 1, {4, 0, 0, 0, 'a', 'b', 'c'}, 11276, 0},
      {"8-bit exact", 1, 1, {3, 0, 0, 0, 'a', 'b', 'c'}, 0, 0},
      {"UTF-16 counts twice", 2, 3, {2, 0, 0, 0, 'a', 0, 'b'}, 11276, 0},
      {"UTF-16 with body", 2, 3, {1, 0, 0, 0, 'a', 0, 9, 9}, 0, 2},
      {"count that wraps 32 bits when doubled", 2, 3, {0, 0, 0, 0x80, 1, 2}, 11276, 0},
      {"largest count", 2, 1, {0xFF, 0xFF, 0xFF, 0xFF, 1}, 11276, 0},
      {"version 0 has no block", 0, 3, {0xFF, 0xFF, 0xFF, 0xFF}, 0, 4},
      {"no flag, all body", 2, 2, {5, 0, 0, 0}, 0, 4},
      {"empty rest", 2, 0, {}, 0, 0},
  };
  for (const TSplitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbBaseHeader h;
    h.bhVersion = c.Version;
    h.bhFlags = c.Flags;
    TzbMessageRest rest;
    // The cases leave bhLength alone, so the size passed in is the measure for what fits.
    EXPECT_EQ(zbSplitMessage(h, c.Rest.data(), c.Rest.size(), rest), c.Result);
    if (c.Result == 0) {
      EXPECT_EQ(rest.BodyLength, c.BodyLength);
    } else {
      // With false for a rest that could not be split, the reply's code becomes 11276, whatever
      // the header says.
      EXPECT_EQ(zbReplyErrorCode(h, false), 11276u);
    }
  }
}

// --- Reading rule --------------------------------------------------------------------

TEST_F(TransportMessage, HeaderSizesAreCheckedBeforeAnythingIsRead) {
  struct TCase {
    uint32_t Length;
    uint32_t Uncompressed;
    // Held in 64 bits, so a limit may lie above what bhLength can express. With 1 << 33 even
    // UINT32_MAX is accepted.
    uint64_t Limit;
    TzbHeaderVerdict Verdict;
  };
  // Both announced sizes are held to the limit. A message of 100 bytes that claims to unpack to
  // 256 MiB and one byte is refused by its header, before a buffer of that size is asked for.
  const TCase cases[] = {
      {0, 0, zbDefaultMaxMessageSize, TzbHeaderVerdict::TooShort},
      {31, 0, zbDefaultMaxMessageSize, TzbHeaderVerdict::TooShort},
      {32, 0, zbDefaultMaxMessageSize, TzbHeaderVerdict::Accept},
      {256u << 20, 256u << 20, zbDefaultMaxMessageSize, TzbHeaderVerdict::Accept},
      {(256u << 20) + 1, 0, zbDefaultMaxMessageSize, TzbHeaderVerdict::TooLarge},
      {100, (256u << 20) + 1, zbDefaultMaxMessageSize, TzbHeaderVerdict::TooLarge},
      {UINT32_MAX, 0, zbDefaultMaxMessageSize, TzbHeaderVerdict::TooLarge},
      {UINT32_MAX, UINT32_MAX, uint64_t(1) << 33, TzbHeaderVerdict::Accept},
      {1000, 0, 999, TzbHeaderVerdict::TooLarge},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Length);
    TzbBaseHeader h;
    h.bhLength = c.Length;
    h.bhUncompressedSize = c.Uncompressed;
    EXPECT_EQ(zbCheckHeader(h, c.Limit), c.Verdict);
  }
  TzbBaseHeader h;
  h.bhLength = UINT32_MAX;
  // The default header version must not matter here: the rest is 4294967295 - 32 = 4294967263,
  // computed without wrapping.
  EXPECT_EQ(zbRestLength(h), uint64_t(UINT32_MAX) - 32);
}

// --- Compression ------------------------------------------------------------------------

Bytes Compressible(size_t aSize) {
  Bytes out(aSize);
  // A pattern of nine bytes that repeats without end, so a body above the limit is sure to shrink
  // by a wide margin.
  for (size_t i = 0; i < aSize; ++i) out[i] = static_cast<uint8_t>("abcabcabd"[i % 9]);
  return out;
}

Bytes Random(size_t aSize) {
  // The fixed seed gives the same noise in each run, so whether a body shrinks does not vary
  // between runs.
  std::mt19937 random(42);
  Bytes out(aSize);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// What a receiver restores from a wire body.
Bytes Restore(uint8_t aCompressType, const TzbWireBody& aWire) {
  // Works from what the header tells a receiver: the compress type and the uncompressed size. If
  // these do not mark the body as compressed, the wire bytes are the body.
  TzbBaseHeader h;
  h.bhCompressType = aCompressType;
  h.bhUncompressedSize = aWire.UncompressedSize;
  if (!zbIsCompressed(h)) return Bytes(aWire.Data, aWire.Data + aWire.Length);
  TzbMessageBuffer target;
  zbUncompressBody(h, aWire.Data, aWire.Length, zbDefaultMaxMessageSize, target);
  // The length is taken from the announced size and not from the buffer, whose capacity may be
  // larger than the body.
  return Bytes(target.Data(), target.Data() + aWire.UncompressedSize);
}

TEST_F(TransportMessage, BodiesAboveTheLimitGoCompressedAndComeBackIdentical) {
  struct TCase {
    const char* Name;
    uint8_t Type;
    Bytes Body;
    bool Compressed;
  };
  // The limit itself still goes raw: 512 bytes stay as they are and 513 are compressed. Noise,
  // type 0 and an id without a compressor fall back to the raw body instead of failing.
  const TCase cases[] = {
      {"512 bytes go raw", 6, Compressible(512), false},
      {"513 bytes at level 6", 6, Compressible(513), true},
      {"513 bytes run-length", 10, Bytes(513, 7), true},
      {"64 KiB at level 1", 1, Compressible(65536), true},
      {"64 KiB at level 9", 9, Compressible(65536), true},
      {"noise does not shrink", 6, Random(4000), false},
      {"noise under run-length", 10, Random(4000), false},
      {"compress type 0", 0, Compressible(4000), false},
      {"no compressor under the id", 77, Compressible(4000), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbMessageBuffer buffer;
    const TzbWireBody wire =
        zbCompressBody(c.Type, zbDefaultCompressLimit, c.Body.data(), static_cast<uint32_t>(c.Body.size()), buffer);
    // An uncompressed size of 0 is the mark of a raw body, both in the returned record and later
    // in the header.
    EXPECT_EQ(wire.UncompressedSize != 0, c.Compressed);
    if (c.Compressed) {
      EXPECT_LT(wire.Length, c.Body.size());
      EXPECT_EQ(wire.UncompressedSize, c.Body.size());
      // The buffer must leave room for output that grows. For 513 bytes that is (32 + 2) * 16 =
      // 544.
      EXPECT_GE(buffer.Capacity(), (c.Body.size() / 16 + 2) * 16);
    } else {
      // A raw body is not copied: the record points at the caller's own bytes, which must stay
      // alive until they are sent.
      EXPECT_EQ(wire.Data, c.Body.data());
      EXPECT_EQ(wire.Length, c.Body.size());
    }
    EXPECT_EQ(Restore(c.Type, wire), c.Body);
  }
}

// The header keeps type 6 although the body goes raw. A receiver must therefore look at the
// uncompressed size as well and may not take the type alone as a sign of compressed data.
TEST_F(TransportMessage, BodyThatDoesNotShrinkKeepsTheClientsCompressType) {
  const Bytes noise = Random(2000);
  TzbMessageBuffer buffer;
  const TzbWireBody wire = zbCompressBody(6, zbDefaultCompressLimit, noise.data(), 2000, buffer);
  TzbMessageFrame frame;
  zbFrameMessage(frame, 2, 5, 6, 0, 700, zbmtRequest, 0, 6, wire.UncompressedSize, wire.Length);
  EXPECT_EQ(frame.Header.bhCompressType, 6);
  EXPECT_EQ(frame.Header.bhUncompressedSize, 0u);
  EXPECT_FALSE(zbIsCompressed(frame.Header));
}

TEST_F(TransportMessage, UnknownCompressTypeAndBadBodiesDropTheConnection) {
  const Bytes body = Compressible(4000);
  TzbMessageBuffer buffer;
  const TzbWireBody wire = zbCompressBody(6, zbDefaultCompressLimit, body.data(), 4000, buffer);
  ASSERT_NE(wire.UncompressedSize, 0u);
  TzbBaseHeader h;
  h.bhCompressType = 77;
  h.bhUncompressedSize = 4000;
  TzbMessageBuffer target;
  const std::string text =
      zbMessageOf([&] { zbUncompressBody(h, wire.Data, wire.Length, zbDefaultMaxMessageSize, target); });
  EXPECT_TRUE(zbContains(text, "Unknown CompressType \"77\"")) << text;
  // The type is looked up before the target gets memory, so an unknown one costs no allocation.
  EXPECT_EQ(target.Capacity(), 0u);
  h.bhCompressType = 6;
  // The body restores to 4000 bytes. One byte less or more in the header is an error, so the
  // announced size has to match exactly and not just be large enough.
  for (uint32_t size : {3999u, 4001u}) {
    h.bhUncompressedSize = size;
    EXPECT_THROW(zbUncompressBody(h, wire.Data, wire.Length, zbDefaultMaxMessageSize, target), EzbCompressorException);
  }
  // Above the limit nothing is allocated.
  TzbMessageBuffer untouched;
  h.bhUncompressedSize = 4000;
  EXPECT_THROW(zbUncompressBody(h, wire.Data, wire.Length, 3999, untouched), EzbCompressorException);
  EXPECT_EQ(untouched.Capacity(), 0u);
}

// --- Registration, attach, callback ---------------------------------------------------

TEST_F(TransportMessage, RegistrationAttachAndCallbackBodiesAndAnswers) {
  // The bytes hold 0x2710, which is 10000. Registration sends this value as the interval, and the
  // same number then serves as the marker in the answer and in an attach.
  const Bytes four = {0x10, 0x27, 0, 0};
  EXPECT_EQ(zbReadHeartbeatInterval(four.data(), 4), 10000u);
  // A body shorter than four bytes reads as an interval of 0 rather than as an error.
  EXPECT_EQ(zbReadHeartbeatInterval(four.data(), 3), 0u);
  EXPECT_EQ(zbReadHeartbeatInterval(nullptr, 0), 0u);
  EXPECT_TRUE(zbAttachMarkerMatches(four.data(), 4, 10000));
  EXPECT_FALSE(zbAttachMarkerMatches(four.data(), 4, 10001));
  EXPECT_FALSE(zbAttachMarkerMatches(nullptr, 0, 10000));  // an attach must show the marker

  TzbBaseHeader answer;
  answer.bhMsgType = zbmtTransportRegistered;
  answer.bhTransportID = 77;
  TzbTransportID id = 0;
  uint32_t marker = 0;
  // On success the id comes from the answer's header and the marker from its body. A short body,
  // an error code or another message type each give 11278.
  EXPECT_EQ(zbCheckRegisterAnswer(answer, four.data(), 4, id, marker), 0u);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(marker, 10000u);
  EXPECT_EQ(zbCheckRegisterAnswer(answer, four.data(), 3, id, marker), 11278u);
  EXPECT_EQ(zbCheckAttachAnswer(answer, 77), 0u);
  // An attach must be confirmed for the transport that asked. An answer with another id is refused
  // with 11276, and so is one with an error code.
  EXPECT_EQ(zbCheckAttachAnswer(answer, 78), 11276u);
  answer.bhErrorCode = 9990;
  EXPECT_EQ(zbCheckRegisterAnswer(answer, four.data(), 4, id, marker), 11278u);
  EXPECT_EQ(zbCheckAttachAnswer(answer, 77), 11276u);
  answer.bhMsgType = zbmtError;
  answer.bhErrorCode = 0;
  EXPECT_EQ(zbCheckRegisterAnswer(answer, four.data(), 4, id, marker), 11278u);

  TzbBaseHeader callback;
  callback.bhMsgType = zbmtCallbackSet;
  EXPECT_EQ(zbCheckCallbackAnswer(callback), 0u);
  callback.bhErrorCode = 9986;
  // An error in a proper callback answer is passed on as it is, while an answer of another type
  // becomes 11276.
  EXPECT_EQ(zbCheckCallbackAnswer(callback), 9986u);
  callback.bhMsgType = zbmtReply;
  EXPECT_EQ(zbCheckCallbackAnswer(callback), 11276u);
}

// --- Dispatch ------------------------------------------------------------------------------

TEST_F(TransportMessage, DispatchOnTheListeningSideFollowsItsRulesInOrder) {
  using A = TzbDispatchAction;
  struct TCase {
    const char* Name;
    uint8_t Type;
    uint8_t Version;
    bool Serving;
    bool BlockValid;
    bool ServerConnection;
    A Action;
    uint32_t Code;
  };
  // The checks run in a fixed order: serving, version, error block, then type and connection. The
  // first that fails sets the code, so version 3 on a transport not yet serving gives 11276 and
  // not 12039. A post is dropped where a request would be answered.
  const TCase cases[] = {
      {"request", zbmtRequest, 2, true, true, true, A::Request, 0},
      {"post", zbmtPost, 2, true, true, true, A::Request, 0},
      {"logon", zbmtLogon, 2, true, true, true, A::Logon, 0},
      {"terminate", zbmtTerminateSession, 2, true, true, false, A::Terminate, 0},
      {"heartbeat", zbmtHeartbeat, 1, true, true, true, A::Heartbeat, 0},
      {"register", zbmtRegisterTransport, 0, true, true, true, A::Register, 0},
      {"attach", zbmtAttachConnection, 2, true, true, true, A::Attach, 0},
      {"callback", zbmtSetCallback, 2, true, true, true, A::SetCallback, 0},
      {"register off a server connection", zbmtRegisterTransport, 2, true, true, false, A::AnswerError, 12289},
      {"not yet serving", zbmtRequest, 2, false, true, true, A::AnswerError, 11276},
      {"not serving comes before the version", zbmtRequest, 3, false, false, true, A::AnswerError, 11276},
      {"version 3", zbmtRequest, 3, true, true, true, A::AnswerError, 12039},
      {"version 255 before the block", zbmtLogon, 255, true, false, true, A::AnswerError, 12039},
      {"bad error block", zbmtRequest, 2, true, false, true, A::AnswerError, 11276},
      {"unknown type", 99, 2, true, true, true, A::AnswerError, 12289},
      {"a reply is not served", zbmtReply, 2, true, true, true, A::AnswerError, 12289},
      {"post not serving", zbmtPost, 2, false, true, true, A::Drop, 11276},
      {"post version 3", zbmtPost, 3, true, true, true, A::Drop, 12039},
      {"post bad block", zbmtPost, 2, true, false, true, A::Drop, 11276},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbBaseHeader h;
    h.bhMsgType = c.Type;
    h.bhVersion = c.Version;
    const TzbDispatchDecision d = zbDecideDispatch(h, c.Serving, c.BlockValid, c.ServerConnection);
    EXPECT_EQ(d.Action, c.Action);
    EXPECT_EQ(d.ErrorCode, c.Code);
  }
}

// --- Logon ------------------------------------------------------------------------------------

class TransportLogon : public TransportMessage {
 protected:
  TzbBaseHeader LogonHeader() const {
    TzbBaseHeader h;
    h.bhMsgType = zbmtLogon;
    // The id belongs to the check: a logon with another message id is refused before its body is
    // looked at.
    h.bhMsgID = zbLogonMsgID;
    return h;
  }
  uint32_t Read(const TzbLogonBody& aBody, TzbLogonRequest& aOut, size_t aLength = zbLogonBodySize) {
    return zbReadLogonRequest(fServer, LogonHeader(), true, aBody.data(), aLength, aOut);
  }

  // Two ciphers with one key stand for the two ends, so state left in the writing one cannot help
  // the reading one.
  TzbLogonCipher fClient{zbDefaultLogonKey()};
  TzbLogonCipher fServer{zbDefaultLogonKey()};
};

TEST_F(TransportLogon, BodyTravelsEncipheredAndReadsBack) {
  const TzbLogonRequest sent{"Jürgen", "geheim€", 5000, zbVersionNumber};
  const TzbLogonBody body = zbWriteLogonRequest(fClient, sent);
  const std::string plain = "Jürgen";
  // The enciphered body must not contain the user name in plain bytes anywhere, not just at the
  // place where it was written.
  EXPECT_EQ(std::search(body.begin(), body.end(), plain.begin(), plain.end()), body.end());
  TzbLogonRequest got;
  ASSERT_EQ(Read(body, got), 0u);
  EXPECT_EQ(got.UserName, sent.UserName);
  EXPECT_EQ(got.Password, sent.Password);
  EXPECT_EQ(got.Timeout, 5000);
  EXPECT_EQ(got.ClientVersion, zbVersionNumber);
  // The same body twice: the second reads as well (each read resets the IV).
  EXPECT_EQ(Read(body, got), 0u);
}

TEST_F(TransportLogon, MalformedLogonIsRefusedBeforeAnythingIsDeciphered) {
  const TzbLogonBody body = zbWriteLogonRequest(fClient, {"u", "p", 0, zbVersionNumber});
  TzbLogonRequest got;
  // Exactly 535 bytes of their own: a reader that went on to decipher would
  // touch the 536th, which the address checker reports.
  const Bytes short535(body.begin(), body.end() - 1);
  EXPECT_EQ(zbReadLogonRequest(fServer, LogonHeader(), true, short535.data(), short535.size(), got), 9986u);
  EXPECT_EQ(zbReadLogonRequest(fServer, LogonHeader(), false, body.data(), body.size(), got), 9986u);
  TzbBaseHeader wrongId = LogonHeader();
  wrongId.bhMsgID = 2;
  EXPECT_EQ(zbReadLogonRequest(fServer, wrongId, true, body.data(), body.size(), got), 9986u);
  // The refused reads leave the request as it was, so a caller finds no half-filled name in it.
  EXPECT_TRUE(got.UserName.empty());
  EXPECT_EQ(Read(body, got), 0u);
  EXPECT_EQ(got.UserName, "u");
}

TEST_F(TransportLogon, AnyFlippedByteOrAnotherKeyIsUnknownUser) {
  const TzbLogonBody body = zbWriteLogonRequest(fClient, {"user", "password", 100, zbVersionNumber});
  TzbLogonRequest got;
  // The positions run from the first byte to the last, 535 of 536. One flipped bit in each of them
  // must make the whole logon fail, with the name left empty.
  for (size_t at : {size_t(0), size_t(300), size_t(519), size_t(520), size_t(527), size_t(528), size_t(535)}) {
    SCOPED_TRACE(at);
    TzbLogonBody flipped = body;
    flipped[at] ^= 0x01;
    EXPECT_EQ(Read(flipped, got), 10036u);
    EXPECT_TRUE(got.UserName.empty());
  }
  // Another key gives the same code as a damaged body, so the answer does not tell the client
  // which of the two it was.
  TzbLogonCipher other(std::string(64, 'k'));
  EXPECT_EQ(zbReadLogonRequest(other, LogonHeader(), true, body.data(), body.size(), got), 10036u);
}

TEST_F(TransportLogon, LongNamesArriveCutTo255Bytes) {
  TzbLogonRequest got;
  ASSERT_EQ(Read(zbWriteLogonRequest(fClient, {std::string(300, 'n'), std::string(256, 'p'), 0, zbVersionNumber}), got), 0u);
  EXPECT_EQ(got.UserName, std::string(255, 'n'));
  EXPECT_EQ(got.Password, std::string(255, 'p'));
  // A two-byte character across the 255th byte is left out whole.
  const std::string name = std::string(254, 'n') + "ä" + "tail";
  ASSERT_EQ(Read(zbWriteLogonRequest(fClient, {name, "p", 0, zbVersionNumber}), got), 0u);
  EXPECT_EQ(got.UserName, std::string(254, 'n'));
}

TEST_F(TransportLogon, ClientsBefore30900SendAnsiNames) {
  TzbLogonRequest got;
  // The bytes of "ü" in UTF-8 read as two cp1252 characters.
  ASSERT_EQ(Read(zbWriteLogonRequest(fClient, {"ü", "ü", 0, 30899}), got), 0u);
  EXPECT_EQ(got.UserName, "Ã¼");
  EXPECT_EQ(got.ClientVersion, 30899);
  // The version inside the body decides how the names are read, and 30900 is the first one whose
  // names are taken as UTF-8.
  ASSERT_EQ(Read(zbWriteLogonRequest(fClient, {"ü", "ü", 0, 30900}), got), 0u);
  EXPECT_EQ(got.UserName, "ü");
}

TEST_F(TransportLogon, DefaultKeyIsItsCp1252BytesAndASettingMayReplaceIt) {
  const std::string& key = zbDefaultLogonKey();
  // One byte for each character in cp1252. The accented letters and signs checked below would take
  // two bytes each in UTF-8 and make the key longer than 64.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(key.substr(0, 8), "pqrstemu");
  EXPECT_EQ(static_cast<uint8_t>(key[8]), 0xA7);   // §
  EXPECT_EQ(static_cast<uint8_t>(key[16]), 0xB0);  // °
  EXPECT_EQ(static_cast<uint8_t>(key[17]), 0xE4);  // ä
  EXPECT_EQ(static_cast<uint8_t>(key[54]), 0xF6);  // ö
  EXPECT_TRUE(zbLogonKeyIsDefault());
  EXPECT_EQ(zbGetLogonKey(), key);

  zbSetLogonKeyText("my own key °");
  EXPECT_FALSE(zbLogonKeyIsDefault());
  EXPECT_EQ(zbGetLogonKey(), "my own key \xB0");
  // A character that cp1252 lacks is refused with 9986, and the key set before stays in force.
  EXPECT_EQ(zbErrorCodeOf([] { zbSetLogonKeyText("中"); }), 9986u);
  EXPECT_EQ(zbGetLogonKey(), "my own key \xB0");
  // The key outlives the test, so the default is put back for the tests that follow. That it
  // counts as the default again shows that the content decides.
  zbSetLogonKeyText(zbDefaultLogonKeyText);
  EXPECT_TRUE(zbLogonKeyIsDefault());
}

TEST_F(TransportLogon, LogonAnswerCarriesSessionAndServerVersion) {
  const auto body = zbWriteLogonReply(0xDEADBEEF, zbVersionNumber);
  TzbBaseHeader h;
  h.bhMsgType = zbmtLogonReply;
  h.bhMsgID = zbLogonMsgID;
  TzbSessionID session = 0;
  int32_t version = 0;
  EXPECT_EQ(zbReadLogonReply(h, body.data(), body.size(), session, version), 0u);
  EXPECT_EQ(session, 0xDEADBEEFu);
  EXPECT_EQ(version, zbVersionNumber);
  // Session and version take four bytes each, so seven cannot hold both.
  EXPECT_EQ(zbReadLogonReply(h, body.data(), 7, session, version), 11276u);
  h.bhErrorCode = 10036;
  // The error code is looked at before the body, so a refusal may come without one. Type and
  // message id come earlier still: with a wrong id the same header gives 11276 and not 10036.
  EXPECT_EQ(zbReadLogonReply(h, nullptr, 0, session, version), 10036u);
  h.bhMsgID = 2;
  EXPECT_EQ(zbReadLogonReply(h, body.data(), body.size(), session, version), 11276u);
  h.bhMsgID = zbLogonMsgID;
  h.bhMsgType = zbmtError;
  EXPECT_EQ(zbReadLogonReply(h, body.data(), body.size(), session, version), 11276u);
}

}  // namespace
