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
inline constexpr TzbThreadPriority zbHeaderPriorityLowest = -15;
inline constexpr TzbThreadPriority zbHeaderPriorityHighest = 15;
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

// An object of type T that a thread keeps between messages, so that a long
// message lands in pages already mapped (fresh pages for every message cost
// several times what copying its bytes does). A holder takes the thread's
// object for one message, or makes one with aMake when the thread has none
// at hand (its own is out with another holder); when the holder ends,
// aRecycle readies the object for the next message and says whether it is
// kept (false frees it: one that grew too large goes).
template <class T>
class TzbThreadKept {
 public:
  using TMake = std::unique_ptr<T> (*)();
  using TRecycle = bool (*)(T&);

  TzbThreadKept(TMake aMake, TRecycle aRecycle)
      : fRecycle(aRecycle), fObject(tKept ? std::move(tKept) : aMake()) {}
  ~TzbThreadKept() {
    if (fRecycle(*fObject)) tKept = std::move(fObject);
  }
  TzbThreadKept(const TzbThreadKept&) = delete;
  TzbThreadKept& operator=(const TzbThreadKept&) = delete;

  T& operator*() const noexcept { return *fObject; }
  T* operator->() const noexcept { return fObject.get(); }

 private:
  static thread_local std::unique_ptr<T> tKept;
  TRecycle fRecycle;
  std::unique_ptr<T> fObject;
};

template <class T>
thread_local std::unique_ptr<T> TzbThreadKept<T>::tKept;

// The message buffer a thread keeps for compressing and restoring bodies;
// one of more than 2 MiB is not kept (a worker thread holds no more).
class TzbKeptMessageBuffer : public TzbThreadKept<TzbMessageBuffer> {
 public:
  TzbKeptMessageBuffer();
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
//
// A transport moves messages between clients and the server; a command
// handler serves what a transport received. The transport base holds what
// every medium shares (mode, server name, the link to its command handler,
// the thread's current transport through which a handler answers, discovery,
// statistics and a throttle that simulates a slow network); the pooled
// transports supply the operations that move bytes.
//
// Transports and command handlers link to each other like all components: a
// transport depends on its command handler (starting it starts the handler
// first), a plugin command handler registers with the command handler it
// links to and is offered the messages that handler has no method for.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "foundation/zbllPlugin.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllTypes.h"

class TStringList;
class TzbBaseCommandHandler;
class TzbBasePluginCommandHandler;
class TzbBaseTransport;
class TzbListPortal;

ZB_DECLARE_COMPONENT_EXCEPTION(EzbTransportException, EzbStateComponentException);
ZB_DECLARE_COMPONENT_EXCEPTION(EzbCommandHandlerException, EzbStateComponentException);
ZB_DECLARE_COMPONENT_EXCEPTION(EzbPluginCommandHandlerException, EzbPluginException);

enum TzbTransportMode : uint8_t { zbtmSend = 0, zbtmListen = 1 };

// The calling thread's stripe of striped counters: handed out in turn as
// threads first ask, so the workers of a pool land on different stripes.
size_t zbCounterStripe() noexcept;

// N counters that the threads serving messages add to at once without
// taking a lock or sharing a cache line: a thread adds to its own stripe
// (threads share one only past kStripes), a read sums the stripes. A read
// made while others add sees each add whole or not at all, as a read under
// a lock would.
template <size_t N>
class TzbStripedCounters {
 public:
  void Add(size_t aIndex, int64_t aValue) noexcept {
    if (aValue != 0) Own().Values[aIndex].fetch_add(aValue, std::memory_order_acq_rel);
  }
  int64_t Read(size_t aIndex) const noexcept {
    int64_t total = 0;
    for (const TStripe& stripe : fStripes) total += stripe.Values[aIndex].load(std::memory_order_acquire);
    return total;
  }
  void Clear() noexcept {
    for (TStripe& stripe : fStripes)
      for (std::atomic<int64_t>& value : stripe.Values) value.store(0, std::memory_order_release);
  }

 private:
  static constexpr size_t kStripes = 16;
  struct alignas(64) TStripe {
    std::atomic<int64_t> Values[N] = {};
  };
  TStripe& Own() noexcept { return fStripes[zbCounterStripe() % kStripes]; }

  std::array<TStripe, kStripes> fStripes{};
};

// What a transport writes to its event log; bit n stands for option n.
enum TzbTransportLogOption : uint8_t { zbtpLogErrors, zbtpLogRequests, zbtpLogReplies };
using TzbTransportLogOptions = uint8_t;
constexpr TzbTransportLogOptions zbTransportLogOption(TzbTransportLogOption aOption) noexcept {
  return static_cast<TzbTransportLogOptions>(1u << aOption);
}

// A received request as a command handler gets it; it lives in memory only.
// The body belongs to the transport and is valid while the handler runs.
struct TzbDataMessage {
  TzbMsgID dmMsg = 0;              // the request number: handlers dispatch on it
  TObject* dmSource = nullptr;     // nil for messages from the pooled transports
  TzbSessionID dmSessionID = 0;    // the engine session the request belongs to
  uint32_t dmErrorCode = 0;
  void* dmData = nullptr;          // nil when there is no body
  intptr_t dmDataLen = 0;
};

// Where a reply reaches the caller that waits for it.
using TzbReplyCallback = void (*)(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData,
                                  int32_t aReplyDataLen, void* aReplyCookie);

// The remoting layer sets it while it runs; a transport then hands it every
// message with id zbRemotingMessageID instead of the command handler. It
// answers through TzbBaseTransport::Reply. Set and cleared while no
// transport serves messages.
using TzbRemotingMessageHook = void (*)(TzbDataMessage& aMsg);
extern TzbRemotingMessageHook zbRemotingMessageHook;
inline constexpr TzbMsgID zbRemotingMessageID = 4609;

// --- Discovery ---------------------------------------------------------------

class IzbBroadcastReply : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5B3E1C6A-8F0D-4E27-9A41-2D7C63B8E915}"};
  virtual std::string GetServerName() = 0;
  virtual TGUID GetServerID() = 0;
  virtual int32_t GetServerVersion() = 0;

 protected:
  ~IzbBroadcastReply() = default;
};

// Takes the answers of a running discovery; called on the discovery's threads.
class IzbBroadcastReplyHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{A06D94F2-3B5C-4C81-B7E0-91F4D2A35C67}"};
  virtual void ReplyReceived(IzbBroadcastReply* aReply) = 0;

 protected:
  ~IzbBroadcastReplyHandler() = default;
};

// A discovery under way; Stop ends it, after which the handler hears no more.
class IzbActiveBroadcast : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{E4712B9D-6C03-4F58-8D2A-C5B0173E9F48}"};
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  virtual void Stop() = 0;

 protected:
  ~IzbActiveBroadcast() = default;
};

class TzbBroadcastReply : public TzbInterfacedObject, public IzbBroadcastReply {
 public:
  TzbBroadcastReply(std::string aServerName, const TGUID& aServerID, int32_t aServerVersion)
      : brServerName(std::move(aServerName)), brServerID(aServerID), brServerVersion(aServerVersion) {}
  // From the texts a discovery answer carries: an empty GUID text gives the
  // null GUID, a version text that is empty or no integer gives 0. A GUID
  // text that is not a GUID raises EConvertError.
  TzbBroadcastReply(std::string aServerName, const std::string& aServerIDText,
                    const std::string& aServerVersionText);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  std::string GetServerName() override { return brServerName; }
  TGUID GetServerID() override { return brServerID; }
  int32_t GetServerVersion() override { return brServerVersion; }

 private:
  std::string brServerName;
  TGUID brServerID;
  int32_t brServerVersion;
};

// The discovery of a medium that has none.
class TzbNullActiveBroadcast : public TzbInterfacedObject, public IzbActiveBroadcast {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void Suspend() override {}
  void Resume() override {}
  void Stop() override {}
};

// --- Transport base -----------------------------------------------------------

using TzbAddSessionEvent = std::function<uint32_t(
    TzbBaseTransport* aSender, const std::string& aUserName, const std::string& aPassword, uint32_t aTimeout,
    int32_t aClientVersion, TzbSessionID& aSessionID, int32_t& aServerVersion)>;
using TzbRemoveSessionEvent = std::function<uint32_t(TzbBaseTransport* aSender, TzbSessionID aSessionID)>;
// aResult true: aServerName is the choice.
using TzbChooseServerEvent = std::function<void(TzbBaseTransport* aSender, const TStringList& aServerNames,
                                                std::string& aServerName, bool& aResult)>;
using TzbFindServersEvent = std::function<void(TzbBaseTransport* aSender, bool aStarting)>;

// The base of every transport. A transport sends (client side, zbtmSend) or
// listens (server side, zbtmListen).
//
// Threads: properties are set while the transport is inactive, on the thread
// that drives its state. Messages arrive on the transport's own threads: a
// thread serving a message makes the transport its current transport
// (btSetCurrentTransport) and the handler answers through Reply on that same
// thread. The statistics and MsgCount are striped counters, so that the
// threads serving messages never wait for each other to count them; the
// throttle state and PingTime are guarded by btStatsPadLock, which a send
// or receive takes only while MaxBytesPerSecond (atomic) limits the rate.
class TzbBaseTransport : public TzbStateComponent {
  ZB_CLASS(TzbBaseTransport, TzbStateComponent)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbTransportException)

 public:
  // Display category "Transports", send mode, time-out 3000 ms, priorities
  // -15..15, statistics kept and cleared.
  explicit TzbBaseTransport(TComponent* aOwner);
  ~TzbBaseTransport() override;

  // The calling thread's current transport, nil when it has none.
  static TzbBaseTransport* CurrentTransport() noexcept;
  // Answers the request the calling thread serves, through its current
  // transport; a thread without one raises EzbBaseException, as nothing
  // could carry the answer.
  static void Reply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen);
  // The session callback of the request the calling thread serves; nil when
  // there is none. Callers ask it for the session-callback interface.
  static TzbIntf<IInterface> GetSessionCallback();

  TzbTransportMode Mode() const noexcept { return btMode; }
  bool RespondToBroadcasts() const noexcept { return btRespondToBroadcasts; }
  TzbBaseCommandHandler* CommandHandler() const noexcept { return btCmdHandler; }
  uint32_t Timeout() const noexcept { return btTimeout; }
  void SetTimeout(uint32_t aValue) noexcept { btTimeout = aValue; }
  TzbTransportLogOptions EventLogOptions() const noexcept { return btLogOptions; }
  void SetEventLogOptions(TzbTransportLogOptions aValue) noexcept { btLogOptions = aValue; }
  const std::string& ServerNameRuntime() const noexcept { return btServerNameRuntime; }
  void SetServerNameRuntime(const std::string& aValue);
  const std::string& ServerNameDesigntime() const noexcept { return btServerNameDesigntime; }
  void SetServerNameDesigntime(const std::string& aValue);
  // The design-time name while designing, else the run-time name; a
  // listening transport without one takes its command handler's.
  std::string ServerName();
  // Through btAdjustServerName into the field of the current mode of use.
  void SetServerName(const std::string& aValue);
  uint32_t MaxBytesPerSecond();
  void SetMaxBytesPerSecond(uint32_t aValue);
  uint32_t PingTime();
  void SetPingTime(uint32_t aValue);
  TzbThreadPriority ThreadPriorityMin() const noexcept { return btThreadPriorityMin; }
  void SetThreadPriorityMin(TzbThreadPriority aValue) noexcept { btThreadPriorityMin = aValue; }
  TzbThreadPriority ThreadPriorityMax() const noexcept { return btThreadPriorityMax; }
  void SetThreadPriorityMax(TzbThreadPriority aValue) noexcept { btThreadPriorityMax = aValue; }
  bool KeepStats() const noexcept { return btKeepStats.load(std::memory_order_relaxed); }
  void SetKeepStats(bool aValue) noexcept { btKeepStats.store(aValue, std::memory_order_relaxed); }
  const TzbAddSessionEvent& OnAddSession() const noexcept { return btOnAddSession; }
  void SetOnAddSession(TzbAddSessionEvent aValue) { btOnAddSession = std::move(aValue); }
  const TzbRemoveSessionEvent& OnRemoveSession() const noexcept { return btOnRemoveSession; }
  void SetOnRemoveSession(TzbRemoveSessionEvent aValue) { btOnRemoveSession = std::move(aValue); }
  const TzbChooseServerEvent& OnChooseServer() const noexcept { return btOnChooseServer; }
  void SetOnChooseServer(TzbChooseServerEvent aValue) { btOnChooseServer = std::move(aValue); }
  const TzbFindServersEvent& OnFindServers() const noexcept { return btOnFindServers; }
  void SetOnFindServers(TzbFindServersEvent aValue) { btOnFindServers = std::move(aValue); }

  int32_t MsgCount() const noexcept { return static_cast<int32_t>(btMsgCount.Read(0)); }
  int64_t ActualBytesSent();
  int64_t ActualBytesReceived();
  int64_t MessagesSent();
  int64_t MessagesReceived();
  int64_t UncompressedBytesSent();
  int64_t UncompressedBytesReceived();
  int64_t CompressTime();
  int64_t UncompressTime();
  // The null GUID without a command handler.
  TGUID ServerGUID();
  // The largest message this transport carries; a command handler holds
  // its replies to it.
  uint64_t MaxMessageSize() { return btMaxMessageSize(); }

  // The millisecond tick (32-bit view) and the sleep the throttle and
  // discovery use; tests put a fake clock here. Set while no message flows.
  void SetClock(std::function<uint32_t()> aTickCount, std::function<void(uint32_t)> aSleep);

  // --- Operations each transport class may take over ----------------------

  // While inactive; a change moves the state to Unsupported when the
  // transport is not supported in the new mode, else to Inactive.
  virtual void SetMode(TzbTransportMode aValue);
  virtual void SetRespondToBroadcasts(bool aValue);
  virtual void SetCommandHandler(TzbBaseCommandHandler* aValue);
  virtual std::string btAdjustServerName(const std::string& aName) { return aName; }
  // Requires the Started state; the medium sends the reply.
  virtual void btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen);
  virtual TzbIntf<IInterface> btGetSessionCallback() { return nullptr; }
  virtual void btSetCurrentTransport();
  // OnAddSession when set, else the command handler's bchAddSession; with
  // neither 12289 with its text as the thread's last converted exception.
  virtual uint32_t btAddSession(const std::string& aUserName, const std::string& aPassword,
                                const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion,
                                TzbSessionID& aSessionID, int32_t& aServerVersion);
  virtual uint32_t btRemoveSession(TzbSessionID aSessionID);
  virtual void btSessionFailed(TzbSessionID aSessionID);
  void btSessionConnectionAway(TzbSessionID aSessionID, uint32_t aWindowMs);
  // Makes this the thread's current transport (it stays so), counts the
  // message and hands it to the remoting hook (id 4609) or the command
  // handler; without either the message is dropped.
  virtual void btProcessMessage(TzbDataMessage& aMsg);
  // Counts one message sent and throttles; the medium then writes.
  virtual void Write(TObject* aConnection, TzbTransportID aTransportID, TzbSessionID aSessionID,
                     TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode,
                     uint8_t aCompressType, uint32_t aUncompressedSize, const void* aBuffer,
                     uint32_t aBufferSize);
  virtual std::string GetName() = 0;
  // The names discovery finds within aTimeOut ms, sorted, each once.
  virtual void GetServerNames(TStringList& aList, uint32_t aTimeOut);
  virtual TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) = 0;
  virtual bool IsConnected() = 0;
  virtual int32_t ConnectionCount() = 0;
  virtual uint32_t EstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                                       const std::string& aPassword, uint32_t aTimeOut, int32_t aClientVersion,
                                       int32_t& aServerVersion, TzbSessionID& aSessionID) = 0;
  virtual void Request(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
                       TzbMsgID aMsgID, uint32_t aTimeOut, const void* aRequestData, int32_t aRequestDataLen,
                       TzbReplyCallback aReplyCallback, void* aReplyCookie) = 0;
  virtual void Post(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
                    TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen, uint32_t aTimeOut) = 0;
  virtual void Broadcast(TzbMsgID aMsgID, TzbThreadPriority aThreadPriority, const void* aRequestData,
                         int32_t aRequestDataLen, uint32_t aTimeOut) = 0;
  virtual void TerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID, uint32_t aTimeOut) = 0;
  virtual void ResetMsgCount() { btMsgCount.Clear(); }
  virtual bool Sleep(uint32_t) { return false; }
  virtual void GetBoundAddresses(TStringList&) {}
  static std::string ProtocolName() { return {}; }

  // The single place where a reply reaches its caller: counts it when it is
  // no error (aReplyCompressedSize > 0: the body came compressed), calls
  // aReplyCallback, then throttles the receive.
  void btDoCallBack(TzbReplyCallback aReplyCallback, TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData,
                    int32_t aReplyDataLen, void* aReplyCookie, int32_t aReplyCompressedSize);
  // aPriority within ThreadPriorityMin..ThreadPriorityMax.
  TzbThreadPriority btClampPriority(TzbThreadPriority aPriority) const noexcept;
  // Adds to the statistics when KeepStats; an uncompressed count of 0 beside
  // actual bytes counts the actual bytes.
  void btCountStats(int64_t aMessagesSent, int64_t aUncompressedBytesSent, int64_t aActualBytesSent,
                    int64_t aMessagesReceived, int64_t aUncompressedBytesReceived, int64_t aActualBytesReceived,
                    int64_t aCompressTime, int64_t aUncompressTime);
  void btThrottleSent(uint32_t aBytes);
  void btThrottleReceived(uint32_t aBytes);
  // For listening media while they initialise.
  void btCheckServerName();
  // The receiving side's path for a message a medium has read whole (checked
  // by zbCheckHeader); aRest holds the aRestLength bytes after the header.
  // Refusals are answered with type 255 (posts never are); requests and
  // posts, their body restored when it came compressed, go to
  // btProcessMessage; the other types to btReceivedControl. A body that
  // does not restore raises: the medium drops the connection.
  void btDispatchReceived(TObject* aConnection, const TzbBaseHeader& aHeader, const uint8_t* aRest,
                          uint64_t aRestLength, bool aServerConnection);
  // Answers aHeader with a message of aMsgType carrying aErrorCode and no
  // body: transport, session, priority and message id copied.
  void btAnswer(TObject* aConnection, const TzbBaseHeader& aHeader, uint8_t aMsgType, uint32_t aErrorCode);

  void ClearStats() override;
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  // After the inherited block: integer 1, RespondToBroadcasts.
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;
  void Loaded() override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  // Unsupported raises 12289; an empty server name is taken from the engine
  // (listening) or from discovery (sending), else 15505 or 11278.
  void scInitializing() override;
  bool scDependsOn(TzbStateComponent* aOther) override;
  bool scShowUpTime() override { return true; }

  // The ServerName of the component named "TzbServerEngine" reachable from
  // here, when there is one.
  void btServerNameFromEngine();
  void btEnsureServerName();
  // The server discovery finds: none, the only one, or the choice of
  // OnChooseServer, the pick-server prompt, or the first.
  std::string btChooseServer();

  uint32_t btTickCount();
  void btDelay(uint32_t aMilliseconds);

  // A listening transport serves messages once Started.
  virtual bool btServing() { return State() == zbsStarted; }
  // The largest restored body a receiver accepts.
  virtual uint64_t btMaxMessageSize() { return zbDefaultMaxMessageSize; }
  // Logon, termination, heartbeat, registration, attach and callback
  // messages: the media that keep client-transport and session records
  // serve them; the base ignores them.
  virtual void btReceivedControl(TzbDispatchAction, TObject*, const TzbBaseHeader&, const uint8_t*, uint64_t) {}

 private:
  void btThrottle(uint32_t aBytes, uint32_t& aLast, uint32_t& aThisSecond);
  // The statistics, by index into btStats.
  enum TStat : size_t {
    stMessagesSent,
    stUncompressedBytesSent,
    stActualBytesSent,
    stMessagesReceived,
    stUncompressedBytesReceived,
    stActualBytesReceived,
    stCompressTime,
    stUncompressTime,
    stCount
  };

  // Throttle state: guarded by btStatsPadLock.
  uint32_t btSentThisSecond = 0;
  uint32_t btLastSent = 0;
  uint32_t btPingTime = 0;
  uint32_t btReceivedThisSecond = 0;
  std::string btServerNameDesigntime;
  std::string btServerNameRuntime;
  TzbTransportMode btMode = zbtmSend;
  bool btRespondToBroadcasts = false;
  uint32_t btTimeout = 3000;
  TzbAddSessionEvent btOnAddSession;
  TzbRemoveSessionEvent btOnRemoveSession;
  TzbChooseServerEvent btOnChooseServer;
  TzbFindServersEvent btOnFindServers;
  TzbBaseCommandHandler* btCmdHandler = nullptr;  // linked
  TzbTransportLogOptions btLogOptions = 0;
  TzbStripedCounters<1> btMsgCount;
  TzbPadlock btStatsPadLock;
  std::atomic<uint32_t> btMaxBytesPerSecond{0};
  uint32_t btLastReceived = 0;
  TzbStripedCounters<stCount> btStats;
  TzbThreadPriority btThreadPriorityMin = -15;
  TzbThreadPriority btThreadPriorityMax = 15;
  std::atomic<bool> btKeepStats{true};
  std::function<uint32_t()> btClockTick;
  std::function<void(uint32_t)> btClockSleep;
};

// The base of the pooled transports and of the connector-hosting transport.
class TzbBaseDirectTransport : public TzbBaseTransport {
  ZB_CLASS(TzbBaseDirectTransport, TzbBaseTransport)

 public:
  using TzbBaseTransport::TzbBaseTransport;
};

// The base of transports that wrap another (the secured tunnel).
class TzbBaseTransportWrapper : public TzbBaseTransport {
  ZB_CLASS(TzbBaseTransportWrapper, TzbBaseTransport)

 public:
  using TzbBaseTransport::TzbBaseTransport;
};

// --- Command-handler bases ----------------------------------------------------

// The base of every command handler. It serves what transports hand it on
// their threads; plugin command handlers linked to it are offered the
// messages it has no method for and hear of session events. Linking and
// unlinking plugins takes exclusive access to bchPlugins, serving shared.
//
// One handler serves several transports, and a client program may switch
// each of them on its own thread: the handler then follows them one at a
// time, deciding afresh whether to follow once the earlier one is done.
class TzbBaseCommandHandler : public TzbStateComponent {
  ZB_CLASS(TzbBaseCommandHandler, TzbStateComponent)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbCommandHandlerException)

 public:
  explicit TzbBaseCommandHandler(TComponent* aOwner);
  ~TzbBaseCommandHandler() override;

  // 12289 with its text as the thread's last converted exception.
  virtual uint32_t bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName,
                                 const std::string& aPassword, const std::string& aConnectedFrom, uint32_t aTimeout,
                                 int32_t aClientVersion, TzbSessionID& aSessionID, int32_t& aServerVersion);
  virtual uint32_t bchRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID);
  virtual void bchSessionFailed(TzbBaseTransport* aTransport, TzbSessionID aSessionID);
  // The session's client has no connection left and the transport keeps the
  // session aWindowMs for it to come back; 0: it is connected again.
  virtual void bchSessionConnectionAway(TzbBaseTransport*, TzbSessionID, uint32_t) {}
  // Tell the started plugins, in list order; a plugin's error is logged
  // through that plugin and the next one is told.
  virtual void bchNotifyAddSession(TzbBaseTransport* aTransport, const std::string& aUserName,
                                   TzbSessionID aSessionID, int32_t aVersion);
  virtual void bchNotifyRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID, int32_t aVersion);
  virtual void bchNotifySessionFailed(TzbBaseTransport* aTransport, TzbSessionID aSessionID, int32_t aVersion);
  // Offers the message to the started plugins in list order until one takes
  // it; a message nobody takes stays unanswered. A plugin's error passes on.
  virtual void bchProcess(TzbDataMessage& aMsg);
  virtual TGUID bchGetServerGuid() = 0;
  virtual std::string bchGetServerName() { return {}; }

  bool UISettingsVisible() override { return false; }
  void zbcAddDependent(TzbComponent* aComponent) override;
  void zbcRemoveDependent(TzbComponent* aComponent) override;

  // The registered plugin command handlers, in the order they were created.
  TzbListPortal& bchPlugins() const noexcept { return *bchPluginList; }

 protected:
  // Under bchFollowLock: a transport going up on one thread waits while the
  // handler goes up for a transport on another.
  void scDependencyStateChange(TzbStateComponent* aOther, bool aChanging, TzbState aOtherFrom,
                               TzbState aOtherTo) override;

 private:
  template <class F>
  void bchNotifyPlugins(const char* aEvent, TzbBaseTransport* aTransport, int32_t aVersion, F&& aNotify);

  std::unique_ptr<TzbListPortal> bchPluginList;
  TzbPadlock bchFollowLock;
};

// The base of plugin command handlers: it links to a command handler (which
// registers it) and to its plugin engine, and starts with that engine.
class TzbBasePluginCommandHandler : public TzbBasePlugin {
  ZB_CLASS(TzbBasePluginCommandHandler, TzbBasePlugin)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbPluginCommandHandlerException)

 public:
  explicit TzbBasePluginCommandHandler(TComponent* aOwner);

  TzbBaseCommandHandler* CommandHandler() const noexcept { return bpchCmdHandler; }
  TzbBasePluginEngine* PluginEngine() const noexcept { return bpchPluginEngine; }
  // While inactive.
  virtual void SetCommandHandler(TzbBaseCommandHandler* aValue);
  virtual void SetPluginEngine(TzbBasePluginEngine* aValue);
  virtual void bpchAddSession(TzbBaseTransport*, const std::string&, TzbSessionID) {}
  virtual void bpchRemoveSession(TzbBaseTransport*, TzbSessionID) {}
  virtual void bpchSessionFailed(TzbBaseTransport*, TzbSessionID) {}
  // Sets aHandled when the message was the plugin's own and it replied (on
  // the calling thread).
  virtual void bpchProcess(TzbDataMessage& aMsg, bool& aHandled) = 0;

  bool UISettingsVisible() override { return false; }
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

  // The position in the command handler's plugin list: creation order.
  uint64_t bpchOrder() const noexcept { return bpchSequence; }

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;
  // Also goes up after its plugin engine went up.
  bool scFollowDependency(TzbStateComponent* aOther, bool aChanging, TzbStateTransition aOtherTransition,
                          TzbState aOtherTo) override;

 private:
  TzbBaseCommandHandler* bpchCmdHandler = nullptr;     // linked
  TzbBasePluginEngine* bpchPluginEngine = nullptr;     // linked
  uint64_t bpchSequence;
};

// --- The data message's readers and the reply writer ----------------------

// A stream over a received body; it never owns the memory. A negative
// length, a length beyond 2 GB or a nil body with a length raises 9986.
class TzbDataMessageStream : public TzbStaticMemoryStream {
 public:
  explicit TzbDataMessageStream(const TzbDataMessage& aMsg);
};

namespace zbTransportDetail {
// Holds a stream that must outlive the reader or writer built over it.
struct DataMessageStreamHolder {
  std::unique_ptr<TzbDataMessageStream> dmrStream;
};
struct ReplyStreamHolder {
  std::unique_ptr<TzbMemoryStream> rwStream;
};
}  // namespace zbTransportDetail

// Reads a request body; owned by the thread serving the request.
class TzbDataMessageReader : private zbTransportDetail::DataMessageStreamHolder, public TzbReader {
 public:
  explicit TzbDataMessageReader(const TzbDataMessage& aMsg);
  ~TzbDataMessageReader() override;

  TzbDataMessageStream& Stream() noexcept { return *dmrStream; }
};

// Builds a reply in memory and sends it through the current transport.
class TzbReplyWriter : private zbTransportDetail::ReplyStreamHolder, public TzbWriter {
 public:
  explicit TzbReplyWriter(TzbMsgID aMsgID);
  ~TzbReplyWriter() override;

  TzbMsgID MsgID() const noexcept { return rwMsgID; }
  // 0 unless the handler sets it.
  uint32_t Error() const noexcept { return rwError; }
  void SetError(uint32_t aValue) noexcept { rwError = aValue; }
  TzbMemoryStream& Stream() noexcept { return *rwStream; }

  // Flushes and answers through TzbBaseTransport::Reply.
  void Send();

 private:
  TzbMsgID rwMsgID;
  uint32_t rwError = 0;
};

// A request's reader with the writer of its reply.
class TzbRequestReader : public TzbDataMessageReader {
 public:
  explicit TzbRequestReader(const TzbDataMessage& aMsg);
  ~TzbRequestReader() override;

  TzbMsgID MsgID() const noexcept { return rrMsgID; }
  // Made by CreateReplyWriter on first use.
  TzbReplyWriter& Reply();

 protected:
  // The writer of the reply to aMsgID; descendants answer in their own form.
  virtual std::unique_ptr<TzbReplyWriter> CreateReplyWriter(TzbMsgID aMsgID);

 private:
  TzbMsgID rrMsgID;
  std::unique_ptr<TzbReplyWriter> rrWriter;  // freed before the reader part
};

// What a caller waiting for one reply hands zbReplyIntoCookie as its cookie.
// rcDestination points to the caller's variable: with nmdByteArray a void*
// that receives a block of the engine allocator (the caller frees it), with
// the stream modes a TStream* (nil: the body is dropped).
struct TzbReplyCookie {
  TzbMsgID rcExpectedMsgID = 0;
  uint32_t rcResult = 0;            // preset by the caller
  void* rcDestination = nullptr;
  uint32_t* rcReplyLen = nullptr;   // may be nil
  uint8_t rcMode = nmdByteArray;    // TzbNetMsgDataType; other values as nmdStreamLeavePosition
};

// The reply callback for a caller that waits for one reply (aReplyCookie is
// a TzbReplyCookie). A reply for another message id sets 15522 and touches
// nothing else.
void zbReplyIntoCookie(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen,
                       void* aReplyCookie);
