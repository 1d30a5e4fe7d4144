// The message level of the transports: header, error-text block,
// compression, registration and logon bodies, and the receiving side's
// dispatch rule. The layout table and the invariants of a received message
// are in transport/zbllTransport.h.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/zbllCipher.h"
#include "foundation/zbllCompressor.h"
#include "foundation/zbllException.h"
#include "platform/zbCodePage.h"
#include "platform/zbUnicode.h"
#include "transport/zbllTransport.h"

namespace {

// KeyBytesFromText turns the logon key into bytes of this code page, so both ends must use the
// same one: another page could give other bytes for the same key text.
constexpr uint16_t kLogonKeyCodePage = 1252;
// The slot of one name in the logon body: a length byte followed by room for 255 bytes of text.
// The offsets of the fields behind the names are multiples of it.
constexpr uint32_t kShortStringSize = 256;
constexpr uint32_t kMaxShortString = 255;

// Low byte first, written byte by byte, so the result depends on neither the host's byte order nor
// the alignment of aOut: 0x1234 becomes 34 12.
void PutU16(uint8_t* aOut, uint16_t aValue) noexcept {
  aOut[0] = static_cast<uint8_t>(aValue);
  aOut[1] = static_cast<uint8_t>(aValue >> 8);
}

uint16_t GetU16(const uint8_t* aIn) noexcept { return static_cast<uint16_t>(aIn[0] | (aIn[1] << 8)); }

// The same 32 bits read as a signed number: 0xFFFFFFFF gives -1, which undoes the cast to uint32_t
// made when writing.
int32_t GetI32(const uint8_t* aIn) noexcept { return static_cast<int32_t>(zbGetUInt32(aIn)); }

// --- Short strings of the logon body ----------------------------------------

// The longest prefix of aText within 255 bytes that does not cut a UTF-8
// sequence: the server would otherwise receive a broken character.
size_t Utf8CutLength(const std::string& aText) noexcept {
  if (aText.size() <= kMaxShortString) return aText.size();
  // If a two-byte character fills bytes 254 and 255, the byte at 255 is a continuation byte; cut
  // moves to its lead byte at 254, and 254 bytes without that character are kept.
  size_t cut = kMaxShortString;
  // Back over continuation bytes to the lead byte of the character at cut.
  while (cut > 0 && (static_cast<uint8_t>(aText[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

// Writes at most 256 bytes. What lies behind the text in the slot is left as it was, so the caller
// has to clear the slot beforehand, as zbWriteLogonRequest does.
void PutShortString(uint8_t* aOut, const std::string& aText) noexcept {
  const size_t length = Utf8CutLength(aText);
  aOut[0] = static_cast<uint8_t>(length);
  std::memcpy(aOut + 1, aText.data(), length);
}

// The length byte cannot exceed 255, so the read stays within the 256-byte slot whatever it holds.
// Text that is not UTF-8 goes through the system code page, and a failed conversion gives an empty
// string.
std::string GetShortString(const uint8_t* aIn, bool aUtf8) {
  const std::string raw(reinterpret_cast<const char*>(aIn + 1), aIn[0]);
  if (aUtf8 || raw.empty()) return raw;
  std::u16string wide;
  if (!zbCodePageToUtf16(zbCP_ACP, raw, wide)) return {};
  return zbUtf16ToUtf8(wide);
}

// --- Logon key -------------------------------------------------------------------

struct TLogonKey {
  // Guards Bytes and Set together: a reader must not see the flag of a new key with the bytes of
  // the old one.
  std::mutex Lock;
  std::string Bytes;
  // False until zbSetLogonKeyText has run; until then zbGetLogonKey answers with the default key.
  bool Set = false;
};

// A local static is built at its first use, under the language's own lock, so other static
// initialisers may ask for the key in any order.
TLogonKey& LogonKey() {
  static TLogonKey sKey;
  return sKey;
}

// Converts in two passes, the first to measure and the second to write. An empty text gives empty
// bytes without an error; a text that cannot be converted in full throws, and no partial key is
// returned.
std::string KeyBytesFromText(const std::string& aText) {
  std::string bytes;
  bool usedDefault = false;
  const std::u16string wide = zbUtf8ToUtf16(aText);
  if (!wide.empty()) {
    const int32_t length = zbWideCharToMultiByteEx(kLogonKeyCodePage, wide.data(), static_cast<int32_t>(wide.size()),
                                                   nullptr, 0, nullptr);
    // A negative length cast to size_t would ask for an enormous string; max turns it into 0, and
    // the test that follows then throws.
    bytes.resize(static_cast<size_t>(std::max(length, 0)));
    if (length <= 0 ||
        zbWideCharToMultiByteEx(kLogonKeyCodePage, wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                length, &usedDefault) != length)
      throw EzbBaseException(zbErr::InvalidParameter, "The logon key cannot be converted to code page 1252");
  }
  // A character the code page lacks would silently become "?" and give a
  // key other than the one configured.
  if (usedDefault)
    throw EzbBaseException(zbErr::InvalidParameter, "The logon key holds a character outside code page 1252");
  return bytes;
}

}  // namespace

// --- Header ----------------------------------------------------------------------

void zbPutUInt32(uint8_t* aOut, uint32_t aValue) noexcept {
  aOut[0] = static_cast<uint8_t>(aValue);
  aOut[1] = static_cast<uint8_t>(aValue >> 8);
  aOut[2] = static_cast<uint8_t>(aValue >> 16);
  aOut[3] = static_cast<uint8_t>(aValue >> 24);
}

uint32_t zbGetUInt32(const uint8_t* aIn) noexcept {
  // Each byte is widened to uint32_t before its shift: a plain byte would be promoted to int, and
  // shifting it by 24 could run into the sign bit.
  return uint32_t(aIn[0]) | (uint32_t(aIn[1]) << 8) | (uint32_t(aIn[2]) << 16) | (uint32_t(aIn[3]) << 24);
}

// The offsets are the wire format. zbDecodeHeader reads the same ones, so a field that moves has
// to move in both functions.
TzbHeaderBytes zbEncodeHeader(const TzbBaseHeader& aHeader) noexcept {
  TzbHeaderBytes out{};
  zbPutUInt32(&out[0], aHeader.bhTransportID);
  zbPutUInt32(&out[4], aHeader.bhSessionID);
  out[8] = aHeader.bhVersion;
  // The signed priority travels as its two's complement byte: -2 is sent as 0xFE, and
  // zbDecodeHeader casts it back to -2.
  out[9] = static_cast<uint8_t>(aHeader.bhThreadPriority);
  out[10] = aHeader.bhFlags;
  out[11] = aHeader.bhReserved3;
  zbPutUInt32(&out[12], aHeader.bhMsgID);
  zbPutUInt32(&out[16], aHeader.bhLength);
  zbPutUInt32(&out[20], aHeader.bhParts);
  PutU16(&out[24], aHeader.bhErrorCode);
  out[26] = aHeader.bhMsgType;
  out[27] = aHeader.bhCompressType;
  zbPutUInt32(&out[28], aHeader.bhUncompressedSize);
  return out;
}

// Reads 32 bytes unconditionally, so the caller must have the whole header in hand. The values are
// taken as they come; zbCheckHeader and zbDecideDispatch judge them later.
TzbBaseHeader zbDecodeHeader(const uint8_t* aBytes) noexcept {
  TzbBaseHeader h;
  h.bhTransportID = zbGetUInt32(aBytes);
  h.bhSessionID = zbGetUInt32(aBytes + 4);
  h.bhVersion = aBytes[8];
  h.bhThreadPriority = static_cast<int8_t>(aBytes[9]);
  h.bhFlags = aBytes[10];
  h.bhReserved3 = aBytes[11];
  h.bhMsgID = zbGetUInt32(aBytes + 12);
  h.bhLength = zbGetUInt32(aBytes + 16);
  h.bhParts = zbGetUInt32(aBytes + 20);
  h.bhErrorCode = GetU16(aBytes + 24);
  h.bhMsgType = aBytes[26];
  h.bhCompressType = aBytes[27];
  h.bhUncompressedSize = zbGetUInt32(aBytes + 28);
  return h;
}

// The priority byte comes from the peer and can hold -128 to 127, hence the clamp. A header of
// version 0 counts as having no wish, which is 0.
TzbThreadPriority zbHeaderPriority(const TzbBaseHeader& aHeader) noexcept {
  if (aHeader.bhVersion == 0) return 0;
  return std::clamp<TzbThreadPriority>(aHeader.bhThreadPriority, zbHeaderPriorityLowest, zbHeaderPriorityHighest);
}

// --- Receiving ---------------------------------------------------------------------

TzbHeaderVerdict zbCheckHeader(const TzbBaseHeader& aHeader, uint64_t aMaxMessageSize) noexcept {
  // Read as it stands, bhLength - 32 would wrap to about 4 GB.
  if (aHeader.bhLength < zbHeaderSize) return TzbHeaderVerdict::TooShort;
  // Both sizes are limited, the one on the wire and the one after unpacking: a short compressed
  // message could otherwise claim a huge target buffer. A size equal to the limit is accepted.
  if (aHeader.bhLength > aMaxMessageSize || aHeader.bhUncompressedSize > aMaxMessageSize)
    return TzbHeaderVerdict::TooLarge;
  return TzbHeaderVerdict::Accept;
}

// Parts what follows the header into error text and body. aOut.Body points into aRest and is not a
// copy, so it lives only as long as the caller's buffer. A block that does not fit gives
// LostCommunication.
uint32_t zbSplitMessage(const TzbBaseHeader& aHeader, const uint8_t* aRest, uint64_t aRestLength,
                        TzbMessageRest& aOut) {
  aOut = TzbMessageRest{};
  uint64_t offset = 0;
  // A version 0 message has no error block, whatever its flags say; TakeErrorBlock likewise writes
  // none for that version.
  if ((aHeader.bhFlags & mhfErrorMessage) != 0 && aHeader.bhVersion != 0) {
    if (aRestLength < 4) return zbErr::LostCommunication;
    const uint64_t count = zbGetUInt32(aRest);
    const bool unicode = (aHeader.bhFlags & mhfErrorMessageIsUnicode) != 0;
    const uint64_t bytes = unicode ? count * 2 : count;  // 64-bit: no wrap
    // The test for 4 bytes above keeps this subtraction from wrapping. With 10 bytes left and 3
    // UTF-16 units, 6 bytes are needed and 6 are there; offset becomes 10 and the body is empty.
    if (bytes > aRestLength - 4) return zbErr::LostCommunication;
    const uint8_t* text = aRest + 4;
    if (unicode) {
      std::u16string wide(static_cast<size_t>(count), u'\0');
      // Read through GetU16 because the text may start at an odd address and is little-endian on
      // the wire.
      for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(GetU16(text + 2 * i));
      aOut.ErrorText = zbUtf16ToUtf8(wide);
    } else if (count > 0) {
      std::u16string wide;
      if (zbCodePageToUtf16(zbCP_ACP, std::string_view(reinterpret_cast<const char*>(text), count), wide))
        aOut.ErrorText = zbUtf16ToUtf8(wide);
    }
    // Set even when the text is empty or could not be converted: the block was there and its bytes
    // must be skipped.
    aOut.HasErrorText = true;
    offset = 4 + bytes;
  }
  aOut.Body = aRestLength > offset ? aRest + offset : nullptr;
  aOut.BodyLength = aRestLength - offset;
  return 0;
}

// The receiving end of TakeErrorBlock: text and code become the last converted exception, where
// later code picks them up. Without a block the stored exception is left alone.
void zbStoreErrorText(const TzbBaseHeader& aHeader, const TzbMessageRest& aRest) {
  if (aRest.HasErrorText) EzbBaseException::SetLastConvertedException(aHeader.bhErrorCode, aRest.ErrorText);
}

TzbMessageBuffer::~TzbMessageBuffer() { zbFreeMem(mbData); }

// Only grows. Growing drops the old contents and makes earlier pointers invalid, so the data must
// be written after the last Reserve.
uint8_t* TzbMessageBuffer::Reserve(uint64_t aSize) {
  if (aSize > mbCapacity) {
    zbFreeMem(mbData);
    // Both members are reset before the allocation: if it throws, the destructor must not free the
    // old block a second time, nor a later Reserve trust the old capacity.
    mbData = nullptr;
    mbCapacity = 0;
    mbData = static_cast<uint8_t*>(zbGetMemPtr(static_cast<int64_t>(aSize)));
    mbCapacity = aSize;
  }
  return mbData;
}

namespace {

// The largest capacity KeepMessageBuffer agrees to keep: 2 << 20 is 2,097,152 bytes.
constexpr uint64_t kKeptMessageBuffer = 2 << 20;

std::unique_ptr<TzbMessageBuffer> NewMessageBuffer() { return std::make_unique<TzbMessageBuffer>(); }
bool KeepMessageBuffer(TzbMessageBuffer& aBuffer) { return aBuffer.Capacity() <= kKeptMessageBuffer; }

}  // namespace

TzbKeptMessageBuffer::TzbKeptMessageBuffer() : TzbThreadKept(NewMessageBuffer, KeepMessageBuffer) {}

// Leaves bhUncompressedSize bytes in aTarget, or throws if the type is unknown or a size is over
// its limit.
void zbUncompressBody(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aBodyLength,
                      uint64_t aMaxMessageSize, TzbMessageBuffer& aTarget) {
  const TzbCompressorClass compressor = zbGetCompressorClass(aHeader.bhCompressType);
  if (!compressor)
    throw EzbCompressorException("Unknown CompressType \"%d\"", {static_cast<int32_t>(aHeader.bhCompressType)});
  // Tested before Reserve, so a header cannot cause an allocation above the limit, and before the
  // cast of aBodyLength to 32 bits, which then loses nothing.
  if (aHeader.bhUncompressedSize > aMaxMessageSize || aBodyLength > UINT32_MAX)
    throw EzbCompressorException("A compressed body of %u bytes exceeds MaxMessageSize (%u bytes)",
                                 {aHeader.bhUncompressedSize, aMaxMessageSize});
  uint8_t* target = aTarget.Reserve(aHeader.bhUncompressedSize);
  compressor->Uncompress(aBody, target, static_cast<uint32_t>(aBodyLength), aHeader.bhUncompressedSize);
}

// A message that is no reply, or whose error block is cut short, counts as a broken connection;
// otherwise the peer's own code is passed on, 0 for success included.
uint32_t zbReplyErrorCode(const TzbBaseHeader& aHeader, bool aErrorBlockValid) noexcept {
  if (aHeader.bhMsgType != zbmtReply || !aErrorBlockValid) return zbErr::LostCommunication;
  return aHeader.bhErrorCode;
}

// The order of the tests decides which error the peer sees: not serving, then version, then error
// block, then message type.
TzbDispatchDecision zbDecideDispatch(const TzbBaseHeader& aHeader, bool aServing, bool aErrorBlockValid,
                                     bool aServerConnection) noexcept {
  TzbDispatchDecision decision{TzbDispatchAction::AnswerError, 0};
  if (!aServing) {
    decision.ErrorCode = zbErr::LostCommunication;
  } else if (aHeader.bhVersion >= zbHeaderVersionRefused) {
    decision.ErrorCode = zbErr::IncompatibleVersion;
  } else if (!aErrorBlockValid) {
    decision.ErrorCode = zbErr::LostCommunication;
  } else {
    switch (aHeader.bhMsgType) {
      case zbmtRequest:
      case zbmtPost:
        return {TzbDispatchAction::Request, 0};
      case zbmtLogon:
        return {TzbDispatchAction::Logon, 0};
      case zbmtTerminateSession:
        return {TzbDispatchAction::Terminate, 0};
      case zbmtHeartbeat:
        return {TzbDispatchAction::Heartbeat, 0};
      case zbmtRegisterTransport:
        // Registration, attach and callback make sense only on a connection this side accepted;
        // elsewhere they fall through to NotSupported, like an unknown type.
        if (aServerConnection) return {TzbDispatchAction::Register, 0};
        break;
      case zbmtAttachConnection:
        if (aServerConnection) return {TzbDispatchAction::Attach, 0};
        break;
      case zbmtSetCallback:
        if (aServerConnection) return {TzbDispatchAction::SetCallback, 0};
        break;
      default:
        break;
    }
    decision.ErrorCode = zbErr::NotSupported;
  }
  // The sender of a post reads no answer, so an error for it is dropped. Accepted posts have
  // already returned from the switch.
  if (aHeader.bhMsgType == zbmtPost) decision.Action = TzbDispatchAction::Drop;
  return decision;
}

// --- Sending ----------------------------------------------------------------------

namespace {

// The block for aErrorCode when the thread's last converted exception holds
// it with a text; the exception is cleared once its text is taken.
std::string TakeErrorBlock(uint32_t aErrorCode, uint8_t aVersion, uint8_t& aFlags) {
  aFlags = 0;
  // The header carries just the low 16 bits of the code, so 0x10000 would arrive as 0, which means
  // success, and gets no text.
  if ((aErrorCode & 0xFFFF) == 0 || aVersion == 0) return {};
  uint32_t lastCode = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(lastCode, text);
  // The full 32-bit codes must match, or the text left by some other error would be sent with this
  // one.
  if (lastCode != aErrorCode || text.empty()) return {};
  EzbBaseException::SetLastConvertedException(0, {});
  std::string block(4, '\0');
  if (aVersion >= 2) {
    const std::u16string wide = zbUtf8ToUtf16(text);
    // The count is in UTF-16 units, not bytes: a text of 6 units makes a block of 4 + 12 = 16
    // bytes.
    zbPutUInt32(reinterpret_cast<uint8_t*>(block.data()), static_cast<uint32_t>(wide.size()));
    block.resize(4 + 2 * wide.size());
    auto* out = reinterpret_cast<uint8_t*>(block.data()) + 4;
    for (size_t i = 0; i < wide.size(); ++i) PutU16(out + 2 * i, static_cast<uint16_t>(wide[i]));
    aFlags = mhfErrorMessage | mhfErrorMessageIsUnicode;
  } else {
    std::string ansi;
    // aFlags is still 0 here, so the message goes out with its code and without a block.
    if (!zbUtf16ToCodePage(zbCP_ACP, zbUtf8ToUtf16(text), ansi)) return {};
    zbPutUInt32(reinterpret_cast<uint8_t*>(block.data()), static_cast<uint32_t>(ansi.size()));
    block += ansi;
    aFlags = mhfErrorMessage;
  }
  return block;
}

}  // namespace

void zbFrameMessage(TzbMessageFrame& aFrame, uint8_t aVersion, TzbTransportID aTransportID,
                    TzbSessionID aSessionID, TzbThreadPriority aThreadPriority, TzbMsgID aMsgID,
                    uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
                    uint32_t aUncompressedSize, uint64_t aBodyLength) {
  TzbBaseHeader& h = aFrame.Header;
  h = TzbBaseHeader{};
  // Has to come after the reset of h, which would wipe the flags set here, and before the length,
  // which includes the block.
  aFrame.ErrorBlock = TakeErrorBlock(aErrorCode, aVersion, h.bhFlags);
  // bhLength covers the header too: 32 + a block of 16 + a body of 100 gives 148. It is summed in
  // 64 bits so that the test below can see an overflow.
  const uint64_t length = uint64_t(zbHeaderSize) + aFrame.ErrorBlock.size() + aBodyLength;
  if (length > UINT32_MAX)
    throw EzbBaseException(zbErr::InvalidParameter, "A message of %u bytes cannot be framed", {length});
  h.bhTransportID = aTransportID;
  h.bhSessionID = aSessionID;
  h.bhVersion = aVersion;
  h.bhThreadPriority =
      static_cast<int8_t>(std::clamp<TzbThreadPriority>(aThreadPriority, zbHeaderPriorityLowest, zbHeaderPriorityHighest));
  h.bhMsgID = aMsgID;
  h.bhLength = static_cast<uint32_t>(length);
  h.bhErrorCode = static_cast<uint16_t>(aErrorCode & 0xFFFF);
  h.bhMsgType = aMsgType;
  h.bhCompressType = aCompressType;
  h.bhUncompressedSize = aUncompressedSize;
  aFrame.HeaderBytes = zbEncodeHeader(h);
}

// Repeats the transport, session, priority and message ID of aMessage, by which the peer can match
// the answer to what it sent.
void zbFrameAnswer(TzbMessageFrame& aFrame, const TzbBaseHeader& aMessage, uint8_t aVersion, uint8_t aMsgType,
                   uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize, uint64_t aBodyLength) {
  zbFrameMessage(aFrame, aVersion, aMessage.bhTransportID, aMessage.bhSessionID, aMessage.bhThreadPriority,
                 aMessage.bhMsgID, aMsgType, aErrorCode, aCompressType, aUncompressedSize, aBodyLength);
}

void zbCheckMessageSize(uint64_t aMessageLength, uint64_t aMaxMessageSize) {
  if (aMessageLength > aMaxMessageSize)
    throw EzbBaseException(zbErr::InvalidParameter,
                           "A message of %u bytes exceeds MaxMessageSize (%u bytes); raise the MaxMessageSize "
                           "setting of both transports, or send BLOBs in chunks",
                           {aMessageLength, aMaxMessageSize});
}

// Data in the result points either at aBody or into aBuffer, so both must outlive the send. An
// UncompressedSize of 0 marks a body that goes out plain.
TzbWireBody zbCompressBody(uint8_t aCompressType, uint32_t aCompressLimit, const uint8_t* aBody, uint32_t aLength,
                           TzbMessageBuffer& aBuffer) {
  const TzbWireBody plain{aBody, aLength, 0};
  if (aCompressType == 0 || aLength <= aCompressLimit) return plain;
  const TzbCompressorClass compressor = zbGetCompressorClass(aCompressType);
  if (!compressor) return plain;
  // Room beyond the body: the run-length coder may write past its limit.
  uint8_t* target = aBuffer.Reserve((uint64_t(aLength) / 16 + 2) * 16);
  // For 1000 bytes the room reserved above is (62 + 2) * 16 = 1024, while the limit given to the
  // compressor stays 1000.
  const uint32_t compressed = compressor->Compress(aBody, target, aLength);
  if (compressed >= aLength) return plain;  // also zbCompressNoFit
  return {target, compressed, aLength};
}

// --- Registration, attach, callback ---------------------------------------------------

uint32_t zbReadHeartbeatInterval(const uint8_t* aBody, uint64_t aLength) noexcept {
  return aLength == 4 ? zbGetUInt32(aBody) : 0;
}

bool zbAttachMarkerMatches(const uint8_t* aBody, uint64_t aLength, uint32_t aMarker) noexcept {
  return aLength == 4 && zbGetUInt32(aBody) == aMarker;
}

// The transport ID comes from the header and the marker from the 4-byte body. The two output
// values are written only on success.
uint32_t zbCheckRegisterAnswer(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aLength,
                               TzbTransportID& aTransportID, uint32_t& aMarker) noexcept {
  if (aHeader.bhMsgType != zbmtTransportRegistered || aHeader.bhErrorCode != 0 || aLength != 4)
    return zbErr::CannotConnect;
  aTransportID = aHeader.bhTransportID;
  aMarker = zbGetUInt32(aBody);
  return 0;
}

// The answer must name the transport that asked: another ID would mean the connection was attached
// to a different record.
uint32_t zbCheckAttachAnswer(const TzbBaseHeader& aHeader, TzbTransportID aOwnID) noexcept {
  if (aHeader.bhMsgType != zbmtTransportRegistered || aHeader.bhErrorCode != 0 || aHeader.bhTransportID != aOwnID)
    return zbErr::LostCommunication;
  return 0;
}

uint32_t zbCheckCallbackAnswer(const TzbBaseHeader& aHeader) noexcept {
  if (aHeader.bhMsgType != zbmtCallbackSet) return zbErr::LostCommunication;
  return aHeader.bhErrorCode;
}

// --- Logon ------------------------------------------------------------------------------

// The built-in key; "§", "°", "ä" and "ö" are one cp1252 byte each.
const char* const zbDefaultLogonKeyText = "pqrstemu§7081)=/°ä)537k2wmxtq=)/HZB90mpul=ktbxmvr96018ö2tlT31085";

const std::string& zbDefaultLogonKey() {
  // Converted once, at the first call, and shared from then on.
  static const std::string sKey = KeyBytesFromText(zbDefaultLogonKeyText);
  return sKey;
}

// Returns a copy, so the caller can use the key after the lock is gone while another thread sets a
// new one.
std::string zbGetLogonKey() {
  TLogonKey& key = LogonKey();
  std::lock_guard guard(key.Lock);
  return key.Set ? key.Bytes : zbDefaultLogonKey();
}

void zbSetLogonKeyText(const std::string& aText) {
  // Converted before the lock is taken: a text that cannot be converted throws and leaves the
  // present key in force. Ciphers built earlier keep the key they were given.
  std::string bytes = KeyBytesFromText(aText);
  TLogonKey& key = LogonKey();
  std::lock_guard guard(key.Lock);
  key.Bytes = std::move(bytes);
  key.Set = true;
}

bool zbLogonKeyIsDefault() { return zbGetLogonKey() == zbDefaultLogonKey(); }

TzbLogonCipher::TzbLogonCipher(const std::string& aKey) : lcCipher(std::make_unique<TzbBlowFishRC4>(aKey)) {}

TzbLogonCipher::~TzbLogonCipher() = default;

// Encrypts the front of the body in place, then adds the check value and the IV. The cipher object
// carries state from call to call, so IV, Encode and Final must run as one unit under the lock.
void TzbLogonCipher::Seal(TzbLogonBody& aBody) {
  uint32_t ivLeft = 0;
  uint32_t ivRight = 0;
  lcLock.Lock();
  try {
    lcCipher->RandomIV(ivLeft, ivRight);
    lcCipher->Encode(aBody.data(), zbLogonCipheredSize);
    lcCipher->Final(aBody.data() + zbLogonCheckOffset);
  } catch (...) {
    lcLock.Unlock();
    throw;
  }
  lcLock.Unlock();
  // The IV is stored unencrypted, since Open needs it before it can decrypt anything.
  zbPutUInt32(aBody.data() + zbLogonIVOffset, ivLeft);
  zbPutUInt32(aBody.data() + zbLogonIVOffset + 4, ivRight);
}

// Mirrors Seal step by step and compares its own check value with the one received. The body is
// decrypted in place, so it is changed even when the result is false.
bool TzbLogonCipher::Open(TzbLogonBody& aBody) {
  uint8_t check[8];
  lcLock.Lock();
  try {
    lcCipher->ResetIV(zbGetUInt32(aBody.data() + zbLogonIVOffset), zbGetUInt32(aBody.data() + zbLogonIVOffset + 4));
    lcCipher->Decode(aBody.data(), zbLogonCipheredSize);
    lcCipher->Final(check);
  } catch (...) {
    lcLock.Unlock();
    throw;
  }
  lcLock.Unlock();
  return std::memcmp(check, aBody.data() + zbLogonCheckOffset, sizeof check) == 0;
}

// With slots of 256 bytes the user name is at 0, the password at 256, the timeout at 512 and the
// client version at 516.
TzbLogonBody zbWriteLogonRequest(TzbLogonCipher& aCipher, const TzbLogonRequest& aRequest) {
  // Zeroed first, so the unused rest of each name slot holds zeros and not whatever was on the
  // stack.
  TzbLogonBody body{};
  PutShortString(body.data(), aRequest.UserName);
  PutShortString(body.data() + kShortStringSize, aRequest.Password);
  zbPutUInt32(body.data() + 2 * kShortStringSize, static_cast<uint32_t>(aRequest.Timeout));
  zbPutUInt32(body.data() + 2 * kShortStringSize + 4, static_cast<uint32_t>(aRequest.ClientVersion));
  aCipher.Seal(body);
  return body;
}

// A body of the wrong form gives InvalidParameter; one whose check value does not match gives
// UnknownUserOrPassword. In both cases aOut stays at its defaults.
uint32_t zbReadLogonRequest(TzbLogonCipher& aCipher, const TzbBaseHeader& aHeader, bool aRecordMatchesMode,
                            const uint8_t* aBody, uint64_t aLength, TzbLogonRequest& aOut) {
  aOut = TzbLogonRequest{};
  if (!aRecordMatchesMode || aLength != zbLogonBodySize || aHeader.bhMsgID != zbLogonMsgID)
    return zbErr::InvalidParameter;
  // Open decrypts in place, so it works on a copy that can be wiped afterwards; the caller's
  // buffer is const.
  TzbLogonBody body;
  std::memcpy(body.data(), aBody, zbLogonBodySize);
  uint32_t result = zbErr::UnknownUserOrPassword;
  if (aCipher.Open(body)) {
    // Read ahead of the names, because the version decides whether they are UTF-8 or in the system
    // code page.
    aOut.ClientVersion = GetI32(body.data() + 2 * kShortStringSize + 4);
    aOut.Timeout = GetI32(body.data() + 2 * kShortStringSize);
    const bool utf8 = aOut.ClientVersion >= zbLogonUtf8NamesVersion;
    aOut.UserName = GetShortString(body.data(), utf8);
    aOut.Password = GetShortString(body.data() + kShortStringSize, utf8);
    result = 0;
  }
  // The password lay here in clear.
  std::fill(body.begin(), body.end(), uint8_t(0));
  return result;
}

std::array<uint8_t, zbLogonReplySize> zbWriteLogonReply(TzbSessionID aSessionID, int32_t aServerVersion) noexcept {
  std::array<uint8_t, zbLogonReplySize> body{};
  zbPutUInt32(body.data(), aSessionID);
  zbPutUInt32(body.data() + 4, static_cast<uint32_t>(aServerVersion));
  return body;
}

uint32_t zbReadLogonReply(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aLength,
                          TzbSessionID& aSessionID, int32_t& aServerVersion) noexcept {
  if (aHeader.bhMsgType != zbmtLogonReply || aHeader.bhMsgID != zbLogonMsgID) return zbErr::LostCommunication;
  // Tested before the length, so a refused logon reports its own code even if its body does not
  // have the size of a successful reply.
  if (aHeader.bhErrorCode != 0) return aHeader.bhErrorCode;
  if (aLength != zbLogonReplySize) return zbErr::LostCommunication;
  aSessionID = zbGetUInt32(aBody);
  aServerVersion = GetI32(aBody + 4);
  return 0;
}
