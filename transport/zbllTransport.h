#pragma once
// The transports' common ground: the transport and command-handler bases,
// the data message with its readers and the reply writer, and the message
// header with the message types, logon and compression that every medium
// frames its bytes with.

// --- Message header, message types, logon and compression -----------------
//
// Every message a pooled transport moves is a 32-byte header, then an
// optional error-text block, then an optional body. All integers are
// little-endian; the header has no padding:
//
//   offset size field               meaning
//    0      4  bhTransportID        client transport (0 in a registration)
//    4      4  bhSessionID          session (0 where none is involved)
//    8      1  bhVersion            2 from writers; 3 and above are refused
//    9      1  bhThreadPriority     signed -15..15; ignored in version 0
//   10      1  bhFlags              mhfErrorMessage, mhfErrorMessageIsUnicode
//   11      1  bhReserved3          0
//   12      4  bhMsgID              request number; 1 for a logon; else 0
//   16      4  bhLength             header + error block + body
//   20      4  bhParts              pieces of a splitting medium; 0 on TCP
//   24      2  bhErrorCode          low 16 bits of the error code
//   26      1  bhMsgType            TzbMessageType
//   27      1  bhCompressType       compressor id: 0 none, 1-9 zlib, 10 run-length
//   28      4  bhUncompressedSize   body length before compression; 0 = plain
//
// Error-text block (flagged and version not 0): a 32-bit character count,
// then the characters, UTF-16LE when flagged so, else 8-bit text of the ANSI
// code page.
//
// Logon body, 536 bytes: user name and password as short strings (length
// byte and up to 255 bytes, zero-filled to 256 each), time-out and client
// version (signed 32-bit); bytes 0-519 travel enciphered under the logon
// key, then the cipher's IV (8 bytes) and check value (8 bytes) in clear.
//
// Invariants of a received message, checked before anything is used:
//   1. bhLength >= 32; a shorter one is a broken peer: the connection closes
//      unanswered.
//   2. bhLength and bhUncompressedSize are at most the receiver's
//      MaxMessageSize; a larger one closes the connection before anything
//      is allocated.
//   3. An error block's count (twice for UTF-16) fits the bytes left after
//      its 4-byte count, else the message is answered 255/11276.
//   4. A compressed body restores to exactly bhUncompressedSize bytes with
//      the compressor of bhCompressType, else the connection closes.
//
// The routines here take plain arguments and hold no transport state, so
// that every medium and both sides share them. None of them logs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/zbllSync.h"
#include "foundation/zbllTypes.h"

class TzbBlowFishRC4;

enum TzbMessageType : uint8_t {
  zbmtRequest = 1,
  zbmtReply = 2,
  zbmtPost = 3,
  zbmtRegisterTransport = 10,
  zbmtTransportRegistered = 11,
  zbmtAttachConnection = 12,
  zbmtLogon = 20,
  zbmtLogonReply = 21,
  zbmtTerminateSession = 22,
  zbmtSetCallback = 30,
  zbmtCallbackSet = 31,
  zbmtHeartbeat = 254,
  zbmtError = 255,
};

// bhFlags
inline constexpr uint8_t mhfErrorMessage = 0x01;
inline constexpr uint8_t mhfErrorMessageIsUnicode = 0x02;

inline constexpr uint32_t zbHeaderSize = 32;
// The version writers put; a client's own choice.
inline constexpr uint8_t zbHeaderVersion = 2;
// The first version a server refuses (12039).
inline constexpr uint8_t zbHeaderVersionRefused = 3;
inline constexpr TzbThreadPriority zbThreadPriorityLowest = -15;
inline constexpr TzbThreadPriority zbThreadPriorityHighest = 15;
// A body longer than this is compressed (when a compress type is in use).
inline constexpr uint32_t zbDefaultCompressLimit = 512;
// The default of the pooled transports' MaxMessageSize setting: the largest
// message, and the largest restored body, a receiver accepts.
inline constexpr uint64_t zbDefaultMaxMessageSize = uint64_t(256) << 20;
// bhTransportID of a server-to-client message for a session the server
// opened on the client.
inline constexpr TzbTransportID zbReverseSessionTransportID = 0xFFFFFFFFu;

struct TzbBaseHeader {
  uint32_t bhTransportID = 0;
  uint32_t bhSessionID = 0;
  uint8_t bhVersion = 0;
  int8_t bhThreadPriority = 0;
  uint8_t bhFlags = 0;
  uint8_t bhReserved3 = 0;
  uint32_t bhMsgID = 0;
  uint32_t bhLength = 0;
  uint32_t bhParts = 0;
  uint16_t bhErrorCode = 0;
  uint8_t bhMsgType = 0;
  uint8_t bhCompressType = 0;
  uint32_t bhUncompressedSize = 0;
};

using TzbHeaderBytes = std::array<uint8_t, zbHeaderSize>;

TzbHeaderBytes zbEncodeHeader(const TzbBaseHeader& aHeader) noexcept;
// aBytes holds at least zbHeaderSize bytes.
TzbBaseHeader zbDecodeHeader(const uint8_t* aBytes) noexcept;
// The priority the sender asks for: 0 for version 0, else bhThreadPriority
// within -15..15.
TzbThreadPriority zbHeaderPriority(const TzbBaseHeader& aHeader) noexcept;
// bhUncompressedSize and bhCompressType both set.
inline bool zbIsCompressed(const TzbBaseHeader& aHeader) noexcept {
  return aHeader.bhUncompressedSize != 0 && aHeader.bhCompressType != 0;
}

// --- Receiving ---------------------------------------------------------------

enum class TzbHeaderVerdict : uint8_t {
  Accept,
  TooShort,  // bhLength below 32: close unanswered
  TooLarge,  // bhLength or bhUncompressedSize above the limit: close
};

// Invariants 1 and 2, before the rest of the message is read.
TzbHeaderVerdict zbCheckHeader(const TzbBaseHeader& aHeader, uint64_t aMaxMessageSize) noexcept;
// What follows the header: bhLength - 32 (call after Accept).
inline uint64_t zbRestLength(const TzbBaseHeader& aHeader) noexcept {
  return aHeader.bhLength >= zbHeaderSize ? uint64_t(aHeader.bhLength) - zbHeaderSize : 0;
}

// A received message after the header: its error text, when one came, and
// where the body lies within the bytes read.
struct TzbMessageRest {
  bool HasErrorText = false;
  std::string ErrorText;  // UTF-8
  const uint8_t* Body = nullptr;
  uint64_t BodyLength = 0;
};

// Takes the error block (when flagged and the version is not 0) from the
// front of the aRestLength bytes after the header. 0, or 11276 when the
// block does not fit them (invariant 3); aRest then says nothing.
uint32_t zbSplitMessage(const TzbBaseHeader& aHeader, const uint8_t* aRest, uint64_t aRestLength,
                        TzbMessageRest& aOut);
// The reading rule's last step: a received text becomes the calling
// thread's last converted exception, under bhErrorCode.
void zbStoreErrorText(const TzbBaseHeader& aHeader, const TzbMessageRest& aRest);

// A reusable block of the engine allocator for message bodies.
class TzbMessageBuffer {
 public:
  TzbMessageBuffer() noexcept = default;
  TzbMessageBuffer(const TzbMessageBuffer&) = delete;
  TzbMessageBuffer& operator=(const TzbMessageBuffer&) = delete;
  ~TzbMessageBuffer();

  // Room for aSize bytes; the old content is not kept.
  uint8_t* Reserve(uint64_t aSize);
  uint8_t* Data() const noexcept { return mbData; }
  uint64_t Capacity() const noexcept { return mbCapacity; }

 private:
  uint8_t* mbData = nullptr;
  uint64_t mbCapacity = 0;
};

// Restores a compressed body into aTarget, which gets bhUncompressedSize
// bytes. An id without a compressor raises EzbCompressorException
// "Unknown CompressType "%d""; a size above aMaxMessageSize raises before
// anything is allocated; a body that does not restore to exactly that size
// raises the compressor's own error. The connection is dropped on any of them.
void zbUncompressBody(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aBodyLength,
                      uint64_t aMaxMessageSize, TzbMessageBuffer& aTarget);

// What a client that waits for an answer makes of it: 11276 for any type
// but a reply or for a broken error block, else the carried code.
uint32_t zbReplyErrorCode(const TzbBaseHeader& aHeader, bool aErrorBlockValid) noexcept;

// Dispatch on a transport's receiving side, in the order the rules apply.
enum class TzbDispatchAction : uint8_t {
  Request,       // types 1 and 3: the command handler
  Logon,         // 20
  Terminate,     // 22
  Heartbeat,     // 254
  Register,      // 10, server connections only
  Attach,        // 12, server connections only
  SetCallback,   // 30, server connections only
  AnswerError,   // answer 255 with ErrorCode
  Drop,          // a post the rules would answer: posts are never answered
};
struct TzbDispatchDecision {
  TzbDispatchAction Action;
  uint32_t ErrorCode;  // AnswerError and Drop: the error
};
// aServing: false for a listening transport that has not started serving;
// aErrorBlockValid: zbSplitMessage answered 0; aServerConnection: the
// connection was accepted by a listening transport.
TzbDispatchDecision zbDecideDispatch(const TzbBaseHeader& aHeader, bool aServing, bool aErrorBlockValid,
                                     bool aServerConnection) noexcept;

// --- Sending -------------------------------------------------------------------

// The header and error block of one outgoing message, ready for the wire;
// the body follows them.
struct TzbMessageFrame {
  TzbBaseHeader Header;
  TzbHeaderBytes HeaderBytes{};
  std::string ErrorBlock;
};

// Fills aFrame for a body of aBodyLength bytes for a peer of header version
// aVersion: bhParts 0, the priority held within -15..15, and the error
// block when the low 16 bits of aErrorCode are not 0, the version is 1 or
// higher and the calling thread's last converted exception holds aErrorCode
// with a text (which is then cleared). A message longer than bhLength can
// say raises 9986.
void zbFrameMessage(TzbMessageFrame& aFrame, uint8_t aVersion, TzbTransportID aTransportID,
                    TzbSessionID aSessionID, TzbThreadPriority aThreadPriority, TzbMsgID aMsgID,
                    uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
                    uint32_t aUncompressedSize, uint64_t aBodyLength);
// An answer to aMessage: transport, session, priority and message id copied.
void zbFrameAnswer(TzbMessageFrame& aFrame, const TzbBaseHeader& aMessage, uint8_t aVersion,
                   uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType = 0,
                   uint32_t aUncompressedSize = 0, uint64_t aBodyLength = 0);

// A sender's check against the receiver's limit, so that a caller learns why
// instead of meeting a closed connection: raises 9986 with a text that names
// the MaxMessageSize setting when aMessageLength exceeds it.
void zbCheckMessageSize(uint64_t aMessageLength, uint64_t aMaxMessageSize);

// A body as it goes on the wire.
struct TzbWireBody {
  const uint8_t* Data;
  uint32_t Length;
  uint32_t UncompressedSize;  // 0: sent as it is
};

// The sender's compression: only for a compress type other than 0, a body
// longer than aCompressLimit and a registered compressor; into aBuffer sized
// (length div 16 + 2) * 16; kept only when it came out shorter. The caller
// puts its compress type into bhCompressType either way.
TzbWireBody zbCompressBody(uint8_t aCompressType, uint32_t aCompressLimit, const uint8_t* aBody,
                           uint32_t aLength, TzbMessageBuffer& aBuffer);

// --- Registration, attach, callback ------------------------------------------

// The heartbeat interval of a registration: the body when it is exactly 4
// bytes, else 0.
uint32_t zbReadHeartbeatInterval(const uint8_t* aBody, uint64_t aLength) noexcept;
// An attach presents the record's marker: exactly 4 bytes, equal.
bool zbAttachMarkerMatches(const uint8_t* aBody, uint64_t aLength, uint32_t aMarker) noexcept;
// Client: 0 with the new ID and marker, or 11278.
uint32_t zbCheckRegisterAnswer(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aLength,
                               TzbTransportID& aTransportID, uint32_t& aMarker) noexcept;
// Client: 0, or 11276 unless type 11, error 0 and its own ID.
uint32_t zbCheckAttachAnswer(const TzbBaseHeader& aHeader, TzbTransportID aOwnID) noexcept;
// Client: 11276 unless type 31, else the carried error.
uint32_t zbCheckCallbackAnswer(const TzbBaseHeader& aHeader) noexcept;
// The 4-byte bodies of registration and attach, little-endian.
void zbPutUInt32(uint8_t* aOut, uint32_t aValue) noexcept;
uint32_t zbGetUInt32(const uint8_t* aIn) noexcept;

// --- Logon ---------------------------------------------------------------------

inline constexpr uint32_t zbLogonBodySize = 536;
inline constexpr uint32_t zbLogonCipheredSize = 520;
inline constexpr uint32_t zbLogonIVOffset = 520;
inline constexpr uint32_t zbLogonCheckOffset = 528;
inline constexpr uint32_t zbLogonReplySize = 8;
inline constexpr TzbMsgID zbLogonMsgID = 1;
// From this client version on the names are UTF-8, before it 8-bit text.
inline constexpr int32_t zbLogonUtf8NamesVersion = 30900;

using TzbLogonBody = std::array<uint8_t, zbLogonBodySize>;

// The logon key's default as the setting shows it (UTF-8), and as the
// cipher takes it: its 64 cp1252 bytes. Every client carries it, so a server
// that keeps it warns.
extern const char* const zbDefaultLogonKeyText;
const std::string& zbDefaultLogonKey();
// The logon key of every pooled transport of the process, as cp1252 bytes;
// the default until set.
std::string zbGetLogonKey();
// From the setting's text; a character cp1252 lacks raises 9986.
void zbSetLogonKeyText(const std::string& aText);
bool zbLogonKeyIsDefault();

// A pooled transport's logon cipher: one instance, used under its lock.
class TzbLogonCipher {
 public:
  // aKey: the key bytes (zbGetLogonKey).
  explicit TzbLogonCipher(const std::string& aKey);
  TzbLogonCipher(const TzbLogonCipher&) = delete;
  TzbLogonCipher& operator=(const TzbLogonCipher&) = delete;
  ~TzbLogonCipher();

  // Enciphers bytes 0-519 under a fresh IV, then writes IV and check value.
  void Seal(TzbLogonBody& aBody);
  // Deciphers bytes 0-519 with the IV found; false when the check value
  // differs (the bytes are then garbage).
  bool Open(TzbLogonBody& aBody);

 private:
  TzbPadlock lcLock;
  std::unique_ptr<TzbBlowFishRC4> lcCipher;
};

struct TzbLogonRequest {
  std::string UserName;  // UTF-8
  std::string Password;  // UTF-8
  int32_t Timeout = 0;
  int32_t ClientVersion = 0;
};

// Client: names cut to at most 255 bytes, at a character boundary.
TzbLogonBody zbWriteLogonRequest(TzbLogonCipher& aCipher, const TzbLogonRequest& aRequest);
// Server: 9986 unless aRecordMatchesMode (a client-transport record was
// found exactly when this transport listens), message id 1 and exactly 536
// bytes, checked before anything is deciphered; 10036 for a wrong check
// value; else 0 with the names read as UTF-8 from client version 30900,
// as ANSI text before it.
uint32_t zbReadLogonRequest(TzbLogonCipher& aCipher, const TzbBaseHeader& aHeader, bool aRecordMatchesMode,
                            const uint8_t* aBody, uint64_t aLength, TzbLogonRequest& aOut);
// The 8-byte body of a successful logon answer.
std::array<uint8_t, zbLogonReplySize> zbWriteLogonReply(TzbSessionID aSessionID, int32_t aServerVersion) noexcept;
// Client: 11276 for another type or message id, or a short body; the
// carried error; else 0 with the session and the server's version.
uint32_t zbReadLogonReply(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aLength,
                          TzbSessionID& aSessionID, int32_t& aServerVersion) noexcept;

// --- Transport base and command-handler bases ------------------------------
