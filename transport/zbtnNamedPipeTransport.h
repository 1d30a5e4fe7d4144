#pragma once
// The named-pipe transport: the pooled transport over local packet sockets
// (platform/zbLocalSocket.h), its client connection and mailslot discovery.
//
// Pipe name "\\<host>\pipe\ZorbeDB\1.0\<port>\<server>"; the server's host
// is ".", a client's the text after "@" in ServerName ("." when it is this
// machine; another machine is 11278: remote pipes are not served here).
//
// Part framing, both directions: the logical message (header, error block,
// body; bhLength its size) is cut into packets of 65504 bytes, the last one
// holding the rest; bhParts = bhLength / 65504 rounded up, so the first
// packet starts with the header. Receivers take each packet whole into
// 65536 bytes of room and check, before anything is allocated, that
// 32 <= bhLength <= MaxMessageSize (a server instance: MaxLogonMessageSize
// while its client has not logged on); a multi-part message gets a buffer of
// exactly bhLength bytes, every further read is bounded by the room left,
// and a packet that would pass bhLength, a missing part or parts beyond
// bhParts end the message as broken. A single-part message may say bhParts
// 0 or 1.
//
// Server instances (one TzbNamedPipeServerConnection each), driven by the
// completion-queue workers; a waiting instance is an outstanding accept on
// the transport's listening socket, served by its listen thread:
//
//   npsIdle --completion, serving--> npsConnecting (waits for a client)
//   npsIdle --completion, stopped--> closed
//   npsConnecting --accepted--> npsConnected --> npsReading
//   npsConnecting --error--> closed
//   npsReading --single part--> npsFinishedReading
//   npsReading --first of several--> npsReadingMoreData
//   npsReadingMoreData --last part, length matches--> npsFinishedReading
//   npsReading, npsReadingMoreData --error, short, mismatch--> Detach
//   npsFinishedReading --dispatched--> npsConnected --> npsReading
//   npsFinishedReading --made a callback connection--> npsCallback
//   any open state --Detach--> npsIdle (the instance is reused)
//   any --ForceDisconnect--> closed; freed after its last completion
//
// Mailslots: the server's "\\.\mailslot\ZorbeDB\1.0\<port>\Server" and a
// client's "\\.\mailslot\ZorbeDB\1.0\<port>\Client\<pid>_<n>" are datagram
// sockets. The server answers only requests that name a client mailslot
// of exactly that form on this computer, by sending to its socket.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllThread.h"
#include "platform/zbEvent.h"
#include "transport/zbptBasePooledTransport.h"

class TzbNamedPipeBroadcastListener;
class TzbNamedPipeListenThread;
class TzbNamedPipeTransport;

// --- Framing ---------------------------------------------------------------------

inline constexpr uint32_t zbnpPartSize = 65504;     // 65536 - 32
inline constexpr uint32_t zbnpReceiveSize = 65536;  // room for one part
inline constexpr uint32_t zbnpDefaultTimeout = 5000;

// bhParts for a logical message of aLength bytes.
uint32_t zbnpPartCount(uint64_t aLength) noexcept;

// Assembles one received message from its parts. The caller receives each
// part (one packet) into PartBuffer() with room PartRoom() and reports its
// whole length, which may be larger than the room (the packet was cut).
class TzbPipeMessageAssembler {
 public:
  enum class TStep : uint8_t { NeedPart, Complete, Broken };

  explicit TzbPipeMessageAssembler(uint64_t aMaxMessageSize);
  TzbPipeMessageAssembler(const TzbPipeMessageAssembler&) = delete;
  TzbPipeMessageAssembler& operator=(const TzbPipeMessageAssembler&) = delete;

  // Ready for the next message; a grown buffer is given back.
  void Reset();
  uint8_t* PartBuffer() noexcept;
  size_t PartRoom() const noexcept;
  TStep PartReceived(uint64_t aBytes);
  // The same; a first part whose header announces more than aLimit bytes
  // (at most the assembler's own limit) is broken.
  TStep PartReceived(uint64_t aBytes, uint64_t aLimit);

  // The message once Complete: header and the bhLength - 32 bytes after it.
  const TzbBaseHeader& Header() const noexcept { return maHeader; }
  const uint8_t* Rest() const noexcept;
  uint64_t RestLength() const noexcept { return maReceived - zbHeaderSize; }
  bool MoreParts() const noexcept { return maGrown != nullptr; }
  uint32_t MissingParts() const noexcept { return maMissingParts; }

 private:
  uint64_t maMaxMessageSize;
  std::unique_ptr<uint8_t[]> maInBuffer;  // zbnpReceiveSize bytes
  std::unique_ptr<uint8_t[]> maGrownStore;
  uint8_t* maGrown = nullptr;             // bhLength bytes when multi-part
  TzbBaseHeader maHeader;
  uint64_t maReceived = 0;
  uint32_t maMissingParts = 0;
  bool maHaveHeader = false;
};

// Writes one message in parts to aFd: header and error block of aFrame,
// then aBody; every part one packet of at most 65504 bytes. 0 or errno.
int zbnpWriteParts(int aFd, const struct TzbMessageFrame& aFrame, const uint8_t* aBody, uint32_t aBodyLength,
                   int aDieEvent);
// Blocking read of one message into aAssembler; 0, errno, or EPROTO for
// a message that breaks the framing.
int zbnpReadParts(int aFd, TzbPipeMessageAssembler& aAssembler, int aDieEvent);

// Raises the operating-system error aError (an errno value) with aAction.
[[noreturn]] void zbnpRaiseOSError(const std::string& aAction, int aError);

// --- Names ------------------------------------------------------------------------

// The local computer name, empty when it cannot be read.
std::string zbComputerName();
// "\\" + aHost + "\pipe\ZorbeDB\1.0\<port>\" + aServerName.
std::string zbnpPipeName(const std::string& aHost, uint16_t aPort, const std::string& aServerName);
// "\mailslot\ZorbeDB\1.0\<port>\".
std::string zbnpMailslotPath(uint16_t aPort);

// --- Mailslot messages -----------------------------------------------------------

inline constexpr uint32_t zbnpMailslotMessageSize = 420;
inline constexpr uint32_t zbnpMailslotBufferSize = 422;

// The server's answer: name ["@" computer], zero, braced GUID, zero,
// version, zero.
std::string zbnpBuildMailslotAnswer(const std::string& aServerName, const std::string& aComputerName,
                                    const std::string& aGuidText, int32_t aVersion);
// A request as the server takes it: the text up to the first zero byte must
// be "\\<aComputerName>\mailslot\ZorbeDB\1.0\<aPort>\Client\<digits>_<digits>"
// (letters in any case); aClient then names that mailslot. False for
// anything else.
bool zbnpParseMailslotRequest(const uint8_t* aData, size_t aLength, uint16_t aPort,
                              const std::string& aComputerName, std::string& aClient);
// An answer as a client reads it: three zero-terminated texts, whatever
// the datagram holds (missing texts are empty).
void zbnpParseMailslotAnswer(const uint8_t* aData, size_t aLength, std::string& aName, std::string& aGuidText,
                             std::string& aVersionText);

// --- Server connection ------------------------------------------------------------

enum TzbNamedPipeServerState : uint8_t {
  npsIdle = 0,
  npsConnecting = 1,
  npsConnected = 2,
  npsReading = 3,
  npsReadingMoreData = 4,
  npsFinishedReading = 5,
  npsCallback = 6,
};

// One pipe instance. Its completions come one at a time from the workers;
// writes (replies and server-to-client calls) take the write lock; Detach
// and ForceDisconnect may come from any thread.
class TzbNamedPipeServerConnection : public TzbBaseServerConnection {
  ZB_CLASS(TzbNamedPipeServerConnection, TzbBaseServerConnection)

 public:
  explicit TzbNamedPipeServerConnection(TzbNamedPipeTransport* aTransport);
  ~TzbNamedPipeServerConnection() override;

  void AfterConstruction() override;
  void BeforeDestruction() override;

  TzbNamedPipeServerState State() const noexcept { return npscState.load(std::memory_order_acquire); }
  bool WaitingRegistered() const noexcept { return npscWaitingRegistered.load(std::memory_order_acquire); }

  std::string RemoteAddressText() override;
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override;
  uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) override;
  void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void ForceDisconnect() override;
  void Detach() override;
  void SetAsCallback() override;
  void IoCompleted(uintptr_t aBytes, uint32_t aError) override;

  // The listen thread hands over an accepted client (npsConnecting only).
  void Accepted(int aHandle);

 private:
  friend class TzbNamedPipeTransport;

  void StartConnect();
  void StartRead();
  void ReadNextPart();
  void Unregister();
  void ReceivePart(void* aBuffer, size_t aLength);
  // Lets go of the client's socket; the instance stays.
  void Disconnect();
  void PostShutdown();
  // The forced close, once; under npscCompletionLock.
  void CloseForced();

  TzbNamedPipeTransport* const npscTransport;
  // A read's completion and the forced close's may be served by two
  // workers at once: they take turns, except while a request runs.
  std::mutex npscCompletionLock;
  std::mutex npscHandleLock;     // the socket and its reactor registration
  int npscHandle = -1;
  int npscDieEvent = -1;         // ends a blocking write or read
  std::atomic<bool> npscWaitingRegistered{false};
  std::atomic<bool> npscClosed{false};
  std::atomic<bool> npscShutdownPosted{false};
  std::atomic<TzbNamedPipeServerState> npscState{npsIdle};
  TzbPipeMessageAssembler npscIn;
  std::mutex npscWriteLock;
};

// --- Client connection ------------------------------------------------------------

// One open pipe of a sending transport, used by one thread at a time;
// ForceDisconnect may come from any thread and ends every wait at once.
class TzbNamedPipeClientConnection : public TzbBaseClientConnection {
  ZB_CLASS(TzbNamedPipeClientConnection, TzbBaseClientConnection)

 public:
  explicit TzbNamedPipeClientConnection(TzbBasePooledTransport* aTransport);
  ~TzbNamedPipeClientConnection() override;

  void Initialize() override;
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override;
  uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) override;
  void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Read(const TzbMessageReceived& aMessageReceived) override;
  void ForceDisconnect() override;

  // The socket path it opened.
  const std::string& Path() const noexcept { return npccPath; }

 private:
  // Reads one message; raises the system error, the silent abort once the
  // die event fired, 11276 for a broken message.
  void ReadMessage();
  void WaitWithNetIdle();

  int npccHandle = -1;
  int npccDieEvent = -1;
  std::string npccPath;
  TzbPipeMessageAssembler npccIn;
};

// The server and pipe name a client connection opens for aServerName: the
// text after "@" (trimmed) is the host, "." when empty or this computer
// (any letter case).
void zbnpSplitServerName(const std::string& aServerName, std::string& aHost, std::string& aServer);

// --- The transport ------------------------------------------------------------------

class TzbNamedPipeTransport : public TzbBasePooledTransport {
  ZB_CLASS(TzbNamedPipeTransport, TzbBasePooledTransport)

 public:
  explicit TzbNamedPipeTransport(TComponent* aOwner);
  ~TzbNamedPipeTransport() override;

  // An octal file mode for the pipe ("660"); empty: every user may read and
  // write (0666). While inactive.
  const std::string& SecurityDescriptor() const noexcept { return nptpSecurityDescriptor; }
  void SetSecurityDescriptor(const std::string& aValue);
  TzbThreadPriority BroadcastListenerPriority() const noexcept { return nptpBroadcastListenerPriority; }
  void SetBroadcastListenerPriority(TzbThreadPriority aValue) noexcept { nptpBroadcastListenerPriority = aValue; }

  int32_t WaitingServerConnections() const noexcept {
    return nptpWaitingServerConnections.load(std::memory_order_acquire);
  }
  // The socket the server listens on (empty while not listening).
  std::string PipePath();
  // "pipe <PipePath>" while listening.
  std::string ListeningOn() override {
    const std::string path = PipePath();
    return path.empty() ? std::string() : "pipe " + path;
  }

  std::string GetName() override { return "NamedPipe"; }
  std::string btConnectionsCaption() override { return "NamedPipes"; }
  static std::string ProtocolName() { return "np"; }
  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;
  void GetBoundAddresses(TStringList& aList) override;
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) override;
  TzbBaseClientConnection* btCreateClientConnection() override;
  void btBeforeWait() override;

 protected:
  friend class TzbNamedPipeServerConnection;
  friend class TzbNamedPipeListenThread;
  friend class TzbNamedPipeBroadcastListener;

  void scInitializing() override;
  void scStarting() override;
  void scStopping() override;

  // The waiting instances, oldest first; the listen thread takes them.
  void AddWaiting(TzbNamedPipeServerConnection* aConnection);
  bool RemoveWaiting(TzbNamedPipeServerConnection* aConnection);
  TzbNamedPipeServerConnection* TakeWaiting();

  std::atomic<int32_t> nptpWaitingServerConnections{0};
  TzbThreadPriority nptpBroadcastListenerPriority = zbThreadPriorityNormal;
  std::unique_ptr<TzbNamedPipeBroadcastListener> nptpBroadcastListener;
  std::unique_ptr<TzbNamedPipeListenThread> nptpListenThread;
  std::string nptpSecurityDescriptor;
  uint32_t nptpMode = 0666;

  std::mutex nptpListenLock;  // the fields below
  int nptpListenHandle = -1;
  int nptpWakeEvent = -1;     // wakes the listen thread: stop or a new waiter
  std::string nptpPipePath;
  std::vector<TzbNamedPipeServerConnection*> nptpWaiting;  // held
};

// Accepts clients for the waiting instances.
class TzbNamedPipeListenThread : public TzbInitThread {
  ZB_CLASS(TzbNamedPipeListenThread, TzbInitThread)

 public:
  explicit TzbNamedPipeListenThread(TzbNamedPipeTransport* aTransport);
  ~TzbNamedPipeListenThread() override;

 protected:
  void InnerExecute() override;

 private:
  TzbNamedPipeTransport* const nplTransport;
};

// --- Mailslot discovery ---------------------------------------------------------------

// Answers discovery requests on the server mailslot of its transport.
class TzbNamedPipeBroadcastListener : public TzbInitThread {
  ZB_CLASS(TzbNamedPipeBroadcastListener, TzbInitThread)

 public:
  explicit TzbNamedPipeBroadcastListener(TzbNamedPipeTransport* aTransport);
  ~TzbNamedPipeBroadcastListener() override;
  void BeforeDestruction() override;

  // Ends the thread and waits for it.
  void Shutdown();
  // Requests answered (tests).
  int32_t Answered() const noexcept { return npblAnswered.load(std::memory_order_acquire); }

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  TzbNamedPipeTransport* const npblTransport;
  int npblHandle = -1;
  int npblDieEvent = -1;
  std::string npblPath;
  std::string npblAnswer;
  std::atomic<int32_t> npblAnswered{0};
};

// A client's sender: the request into the server mailslot every interval.
class TzbNamedPipeBroadcastSenderThread : public TzbInitThread {
  ZB_CLASS(TzbNamedPipeBroadcastSenderThread, TzbInitThread)

 public:
  TzbNamedPipeBroadcastSenderThread(TzbNamedPipeTransport* aTransport, uint32_t aInterval,
                                    const std::string& aLocalMailSlot, const std::string& aRemoteMailSlot);
  ~TzbNamedPipeBroadcastSenderThread() override;
  void BeforeDestruction() override;

  void SuspendSending();
  void ResumeSending();
  void Shutdown();

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  uint32_t npbstInterval;
  std::string npbstLocalMailSlot;   // the request text
  std::string npbstRemoteMailSlot;  // the socket path of the target
  int npbstMailSlotHandle = -1;
  std::atomic<int32_t> npbstSuspendCount{0};
  std::unique_ptr<TzbPlatformEvent> npbstSuspendEvent;
  std::unique_ptr<TzbPlatformEvent> npbstTerminateEvent;
};

// A client's listener: hands every answer to the caller's handler.
class TzbNamedPipeBroadcastListenThread : public TzbInitThread {
  ZB_CLASS(TzbNamedPipeBroadcastListenThread, TzbInitThread)

 public:
  TzbNamedPipeBroadcastListenThread(TzbNamedPipeTransport* aTransport, IzbBroadcastReplyHandler* aHandler,
                                    const std::string& aLocalMailSlot);
  ~TzbNamedPipeBroadcastListenThread() override;
  void BeforeDestruction() override;

  void Shutdown();

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  TzbIntf<IzbBroadcastReplyHandler> npbltHandler;
  std::string npbltLocalMailSlot;  // the socket path
  int npbltMailSlotHandle = -1;
};

class TzbNamedPipeActiveBroadcast : public TzbInterfacedObject, public IzbActiveBroadcast {
 public:
  TzbNamedPipeActiveBroadcast(TzbNamedPipeTransport* aTransport, IzbBroadcastReplyHandler* aHandler,
                              uint32_t aInterval);
  ~TzbNamedPipeActiveBroadcast() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void Suspend() override;
  void Resume() override;
  void Stop() override;

  // The client mailslot name as a request names it.
  const std::string& RequestText() const noexcept { return npabRequest; }

 private:
  std::mutex npabLock;
  std::unique_ptr<TzbNamedPipeBroadcastSenderThread> npabBroadcastSenderThread;
  std::unique_ptr<TzbNamedPipeBroadcastListenThread> npabBroadcastListenThread;
  std::string npabRequest;
};
