#pragma once
// The entry points through which the fuzzers and the hostile-input table
// feed bytes to the message level: the header with the rest of a message,
// the error-text block, the logon body, and decompression. Each returns what
// the receiver would do; none may crash, read outside its input, or
// allocate more than kFuzzMaxMessageSize for a body.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/zbllCompressor.h"
#include "foundation/zbllException.h"
#include "transport/zbllTransport.h"

namespace zbFuzz {

// Small, so that a limit that did not hold shows at once.
inline constexpr uint64_t kFuzzMaxMessageSize = 1 << 20;

enum class TOutcome : uint8_t {
  Incomplete,     // fewer bytes than the message needs: the reader waits
  Closed,         // the connection is closed unanswered
  Answered,       // answered 255 (or 21 for a logon) with an error
  Dispatched,     // handed on
  Dropped,        // raised while restoring: the connection is dropped
};

[[noreturn]] inline void Fail(const char* aWhat) {
  std::fprintf(stderr, "fuzz entry check failed: %s\n", aWhat);
  std::abort();
}

inline void CheckBuffer(const TzbMessageBuffer& aBuffer) {
  if (aBuffer.Capacity() > kFuzzMaxMessageSize) Fail("a body buffer above the limit");
}

// Restores a compressed body as a receiver does.
inline TOutcome Restore(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aBodyLength) {
  TzbMessageBuffer buffer;
  try {
    zbUncompressBody(aHeader, aBody, aBodyLength, kFuzzMaxMessageSize, buffer);
  } catch (const EzbBaseException&) {
    CheckBuffer(buffer);
    return TOutcome::Dropped;
  }
  CheckBuffer(buffer);
  return TOutcome::Dispatched;
}

// A whole message as a listening server reads it: header, then bhLength - 32
// bytes, the error block, dispatch, and the body restored when compressed.
inline TOutcome ReadMessage(const uint8_t* aData, size_t aSize) {
  if (aSize < zbHeaderSize) return TOutcome::Incomplete;
  const TzbBaseHeader header = zbDecodeHeader(aData);
  switch (zbCheckHeader(header, kFuzzMaxMessageSize)) {
    case TzbHeaderVerdict::TooShort:
    case TzbHeaderVerdict::TooLarge:
      return TOutcome::Closed;
    case TzbHeaderVerdict::Accept:
      break;
  }
  const uint64_t restLength = zbRestLength(header);
  if (aSize - zbHeaderSize < restLength) return TOutcome::Incomplete;
  TzbMessageRest rest;
  const bool blockValid = zbSplitMessage(header, aData + zbHeaderSize, restLength, rest) == 0;
  if (blockValid) {
    if (rest.BodyLength > restLength) Fail("a body longer than the message");
    if (rest.BodyLength && (rest.Body < aData + zbHeaderSize || rest.Body + rest.BodyLength > aData + aSize))
      Fail("a body outside the message");
    zbStoreErrorText(header, rest);
  }
  const TzbDispatchDecision decision = zbDecideDispatch(header, true, blockValid, true);
  if (decision.Action == TzbDispatchAction::AnswerError) return TOutcome::Answered;
  if (decision.Action == TzbDispatchAction::Drop) return TOutcome::Dropped;
  if (zbIsCompressed(header)) return Restore(header, rest.Body, rest.BodyLength);
  return TOutcome::Dispatched;
}

// An error block after a header whose flags and version are the first two
// bytes; the rest of the input is what follows the header.
inline TOutcome ReadErrorBlock(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return TOutcome::Incomplete;
  TzbBaseHeader header;
  header.bhFlags = aData[0];
  header.bhVersion = aData[1];
  header.bhErrorCode = 9990;
  TzbMessageRest rest;
  if (zbSplitMessage(header, aData + 2, aSize - 2, rest) != 0) return TOutcome::Answered;
  if (rest.BodyLength > aSize - 2) Fail("a body longer than the rest");
  zbStoreErrorText(header, rest);
  EzbBaseException::SetLastConvertedException(0, {});
  return TOutcome::Dispatched;
}

// A logon body: a 536-byte input is read as it came (its check value is
// almost never right); an input of 520 to 535 bytes is taken as the
// plaintext of bytes 0-519 (then the client version at 516 decides how the
// names are read) and sealed first, so that the names are read too.
inline TOutcome ReadLogon(const uint8_t* aData, size_t aSize) {
  static TzbLogonCipher sCipher(zbDefaultLogonKey());
  TzbBaseHeader header;
  header.bhMsgType = zbmtLogon;
  header.bhMsgID = zbLogonMsgID;
  TzbLogonRequest request;
  uint32_t code = 0;
  if (aSize >= zbLogonCipheredSize && aSize < zbLogonBodySize) {
    TzbLogonBody body{};
    std::memcpy(body.data(), aData, zbLogonCipheredSize);
    sCipher.Seal(body);
    code = zbReadLogonRequest(sCipher, header, true, body.data(), body.size(), request);
    if (code != 0) Fail("a sealed body was refused");
    if (request.UserName.size() > 3 * 255 || request.Password.size() > 3 * 255) Fail("a name too long");
    return TOutcome::Dispatched;
  }
  code = zbReadLogonRequest(sCipher, header, true, aData, aSize, request);
  return code == 0 ? TOutcome::Dispatched : TOutcome::Answered;
}

// Decompression alone: compress type, then bhUncompressedSize (4 bytes),
// then the body.
inline TOutcome Decompress(const uint8_t* aData, size_t aSize) {
  if (aSize < 5) return TOutcome::Incomplete;
  TzbBaseHeader header;
  header.bhCompressType = aData[0];
  header.bhUncompressedSize = zbGetUInt32(aData + 1);
  header.bhLength = static_cast<uint32_t>(std::min<uint64_t>(aSize - 5 + zbHeaderSize, UINT32_MAX));
  if (zbCheckHeader(header, kFuzzMaxMessageSize) != TzbHeaderVerdict::Accept) return TOutcome::Closed;
  if (!zbIsCompressed(header)) return TOutcome::Dispatched;
  return Restore(header, aData + 5, aSize - 5);
}

}  // namespace zbFuzz
