#pragma once
// The test medium of the pooled transport: whole conversations between a
// sending and a listening transport in one process, over socketpair()
// streams with the TCP framing (header, error block, body back to back;
// bhLength is the whole message; bhParts 0).
//
//   TTestNetwork      where a client connects: the listening transport it
//                     reaches, a switch that refuses connects, counters
//   TTestServerConnection
//                     the accepted end: reads through the transport's
//                     reactor and completion queue like a real medium
//                     (header, then the rest, then btMessageReceived on a
//                     worker); blocking reads once it is a callback
//                     connection; ForceDisconnect ends every read
//   TTestClientConnection
//                     the connecting end: blocking reads and writes
//   TTestPooledTransport
//                     the concrete transport, either mode; OnMessage lets a
//                     test answer a message itself instead of the transport
//   TTestClock        a fake millisecond clock for the transport's ticks
//   TTestHandler      a command handler that echoes every request (or runs
//                     OnProcess) and counts session events
//   TTestPair         a started listening transport and a sending one that
//                     reaches it, each with its handler
//
// Server connection states (the reads of one connection never overlap):
//
//   Connected --completion--> Reading (32 header bytes armed)
//   Reading --header, no rest--> dispatch --> Connected
//   Reading --header--> ReadingMore (bhLength - 32 bytes armed)
//   ReadingMore --all bytes--> dispatch --> Connected (or Callback: the
//            message made it a callback connection; nothing is armed)
//   any --end of stream, error, bad header, forced--> Inactive (closed once)

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllThread.h"
#include "transport/zbllTransport.h"
#include "transport/zbptBasePooledTransport.h"

namespace zbTestMedium {

// The error a forced disconnect posts for a connection.
inline constexpr uint32_t kForcedError = ECONNABORTED;

// Waits until aFd is ready for aEvents; false on a poll error.
inline bool WaitReady(int aFd, short aEvents) {
  pollfd p{aFd, aEvents, 0};
  for (;;) {
    const int n = ::poll(&p, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Sends every byte of aIov (which it advances); 0, or the error. Waits
// when the descriptor is non-blocking and full.
inline int SendAll(int aFd, iovec* aIov, int aCount) {
  while (aCount > 0) {
    msghdr msg{};
    msg.msg_iov = aIov;
    msg.msg_iovlen = static_cast<size_t>(aCount);
    const ssize_t sent = ::sendmsg(aFd, &msg, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitReady(aFd, POLLOUT)) return errno;
        continue;
      }
      return errno;
    }
    size_t left = static_cast<size_t>(sent);
    while (aCount > 0 && left >= aIov->iov_len) {
      left -= aIov->iov_len;
      ++aIov;
      --aCount;
    }
    if (aCount > 0) {
      aIov->iov_base = static_cast<uint8_t*>(aIov->iov_base) + left;
      aIov->iov_len -= left;
    }
  }
  return 0;
}

// Receives exactly aLength bytes; 0, the error, or EPIPE when the peer
// closed first.
inline int RecvAll(int aFd, void* aBuffer, size_t aLength) {
  auto* at = static_cast<uint8_t*>(aBuffer);
  while (aLength > 0) {
    const ssize_t got = ::recv(aFd, at, aLength, 0);
    if (got == 0) return EPIPE;
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitReady(aFd, POLLIN)) return errno;
        continue;
      }
      return errno;
    }
    at += got;
    aLength -= static_cast<size_t>(got);
  }
  return 0;
}

// Frames one message and sends header, error block and body in one go.
inline int SendMessage(int aFd, uint8_t aVersion, TzbTransportID aTransportID, TzbSessionID aSessionID,
                       TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode,
                       uint8_t aCompressType, uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) {
  TzbMessageFrame frame;
  zbFrameMessage(frame, aVersion, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                 aCompressType, aUncompressedSize, aBuffer ? aBufferSize : 0);
  iovec iov[3];
  int count = 0;
  iov[count++] = {frame.HeaderBytes.data(), frame.HeaderBytes.size()};
  if (!frame.ErrorBlock.empty()) iov[count++] = {frame.ErrorBlock.data(), frame.ErrorBlock.size()};
  if (aBuffer && aBufferSize > 0) iov[count++] = {const_cast<void*>(aBuffer), aBufferSize};
  return SendAll(aFd, iov, count);
}

// Reads one message: the header (checked against aMaxMessageSize before
// anything is allocated), then the rest into aBuffer. Answers the rest's
// length; a broken stream raises the system error (the silent abort once
// aForced), a header that breaks the limits 11276.
inline uint64_t ReadMessage(int aFd, uint64_t aMaxMessageSize, bool aForced, TzbBaseHeader& aHeader,
                            TzbMessageBuffer& aBuffer) {
  auto fail = [aForced](int aError) {
    if (aForced) zbRaiseAbort();
    zbRaiseLastOSError("recv", static_cast<uint32_t>(aError));
  };
  TzbHeaderBytes bytes;
  if (const int error = RecvAll(aFd, bytes.data(), bytes.size())) fail(error);
  aHeader = zbDecodeHeader(bytes.data());
  if (zbCheckHeader(aHeader, aMaxMessageSize) != TzbHeaderVerdict::Accept)
    throw EzbBaseException(int64_t{11276});
  const uint64_t rest = zbRestLength(aHeader);
  if (rest > 0) {
    uint8_t* target = aBuffer.Reserve(rest);
    if (const int error = RecvAll(aFd, target, rest)) fail(error);
  }
  return rest;
}

class TTestPooledTransport;

// A fake millisecond clock: only Advance moves it.
class TTestClock {
 public:
  uint32_t Now() const noexcept { return fNow.load(std::memory_order_acquire); }
  void Advance(uint32_t aMilliseconds) noexcept { fNow.fetch_add(aMilliseconds, std::memory_order_acq_rel); }

 private:
  std::atomic<uint32_t> fNow{100000};
};

// Where the client connections of sending transports connect.
class TTestNetwork {
 public:
  TTestPooledTransport* Server = nullptr;
  std::atomic<bool> Refuse{false};
  std::atomic<int> Connects{0};

  // A new stream to Server, its other end accepted there; a refused
  // connect raises ECONNREFUSED.
  int Connect();
};

class TTestServerConnection : public TzbBaseServerConnection {
  ZB_CLASS(TTestServerConnection, TzbBaseServerConnection)

 public:
  enum class TState : uint8_t { Inactive, Connected, Reading, ReadingMore, Callback };

  // Owns aHandle from here on.
  TTestServerConnection(TzbBasePooledTransport* aTransport, int aHandle)
      : TzbBaseServerConnection(aTransport), fHandle(aHandle) {}
  ~TTestServerConnection() override {
    if (fHandle >= 0) ::close(fHandle);
  }

  void AfterConstruction() override {
    TzbBaseServerConnection::AfterConstruction();
    CreateOverlapped(fHandle);
    btPostCompletion(0, 0);
  }

  TState State() const noexcept { return fState.load(std::memory_order_acquire); }
  int Handle() const noexcept { return fHandle; }

  void IoCompleted(uintptr_t aBytes, uint32_t aError) override {
    if (aError == kForcedError && WasForcedToDisconnect()) return Close();
    switch (State()) {
      case TState::Inactive:
      case TState::Callback:
        return;
      case TState::Connected:
        fState.store(TState::Reading, std::memory_order_release);
        return Arm(fHeaderBytes.data(), fHeaderBytes.size());
      case TState::Reading: {
        if (aError != 0 || aBytes < zbHeaderSize) return Close();
        fHeader = zbDecodeHeader(fHeaderBytes.data());
        if (zbCheckHeader(fHeader, bcTransport->MaxMessageSize()) != TzbHeaderVerdict::Accept) return Close();
        fRest = zbRestLength(fHeader);
        if (fRest == 0) return Dispatch();
        fState.store(TState::ReadingMore, std::memory_order_release);
        return Arm(fBuffer.Reserve(fRest), fRest);
      }
      case TState::ReadingMore:
        if (aError != 0 || aBytes < fRest) return Close();
        return Dispatch();
    }
  }

  void SetAsCallback() override {
    fState.store(TState::Callback, std::memory_order_release);
    TzbBaseServerConnection::SetAsCallback();
  }

  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override;

  // Callback connections only: nothing else reads them then.
  uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) override {
    return ReadMessage(fHandle, bcTransport->MaxMessageSize(), WasForcedToDisconnect(), aHeader, aBuffer);
  }
  void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) override {
    TzbBaseHeader header;
    TzbMessageBuffer buffer;
    const uint64_t rest = Read(header, buffer);
    bcTransport->btDeliverAnswer(header, buffer.Data(), rest, aReplyCallback, aReplyCookie);
  }

  void ForceDisconnect() override {
    MarkForcedDisconnect();
    ::shutdown(fHandle, SHUT_RDWR);
    // A connection without an armed read (a callback connection) hears of
    // it through the queue like of any other end.
    try {
      btPostCompletion(0, kForcedError);
    } catch (const Exception&) {
    }
  }

 private:
  void Arm(void* aBuffer, size_t aLength) {
    std::lock_guard guard(fCloseLock);
    if (fClosed) return;
    ReceiveOverlapped(aBuffer, aLength);
  }

  void Dispatch() {
    const uint8_t* rest = fRest > 0 ? fBuffer.Data() : nullptr;
    try {
      bcTransport->btMessageReceived(this, fHeader, rest, fRest);
    } catch (...) {
      return Close();
    }
    TState reading = TState::Reading;
    TState more = TState::ReadingMore;
    // The message may have made this a callback connection: then it is
    // read by whoever takes it, not by the reactor.
    if (fState.compare_exchange_strong(reading, TState::Connected) ||
        fState.compare_exchange_strong(more, TState::Connected))
      IoCompleted(0, 0);
  }

  // Once: the reactor lets go of the descriptor, the record of the
  // connection, and the creator's hold goes (the caller still holds it).
  void Close() {
    {
      std::lock_guard guard(fCloseLock);
      if (fClosed) return;
      fClosed = true;
      fState.store(TState::Inactive, std::memory_order_release);
      MarkForcedDisconnect();
      ::shutdown(fHandle, SHUT_RDWR);
      FreeOverlapped();
    }
    if (RemoteTransport()) Detach();
    Unhold();
  }

  int fHandle;
  std::atomic<TState> fState{TState::Connected};
  TzbHeaderBytes fHeaderBytes{};
  TzbBaseHeader fHeader;
  uint64_t fRest = 0;
  TzbMessageBuffer fBuffer;
  std::mutex fWriteLock;
  std::mutex fCloseLock;
  bool fClosed = false;
};

class TTestClientConnection : public TzbBaseClientConnection {
  ZB_CLASS(TTestClientConnection, TzbBaseClientConnection)

 public:
  TTestClientConnection(TzbBasePooledTransport* aTransport, TTestNetwork& aNetwork)
      : TzbBaseClientConnection(aTransport), fNetwork(aNetwork) {}
  ~TTestClientConnection() override {
    if (fHandle >= 0) ::close(fHandle);
  }

  void Initialize() override { fHandle = fNetwork.Connect(); }

  // Client writes are version 2 and carry the transport's compress type.
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t, uint32_t aUncompressedSize,
               const void* aBuffer, uint32_t aBufferSize) override;

  uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) override {
    return ReadMessage(fHandle, bcTransport->MaxMessageSize(), WasForcedToDisconnect(), aHeader, aBuffer);
  }
  void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) override {
    TzbBaseHeader header;
    TzbMessageBuffer buffer;
    const uint64_t rest = Read(header, buffer);
    bcTransport->btDeliverAnswer(header, buffer.Data(), rest, aReplyCallback, aReplyCookie);
  }
  void Read(const TzbMessageReceived& aMessageReceived) override {
    TzbBaseHeader header;
    TzbMessageBuffer buffer;
    const uint64_t rest = Read(header, buffer);
    aMessageReceived(this, header, rest > 0 ? buffer.Data() : nullptr, rest);
  }

  void ForceDisconnect() override {
    MarkForcedDisconnect();
    if (fHandle >= 0) ::shutdown(fHandle, SHUT_RDWR);
  }

  int Handle() const noexcept { return fHandle; }

 private:
  TTestNetwork& fNetwork;
  int fHandle = -1;
};

// The concrete pooled transport of the tests, either mode.
class TTestPooledTransport : public TzbBasePooledTransport {
  ZB_CLASS(TTestPooledTransport, TzbBasePooledTransport)

 public:
  // A test's own handling of a received message: true when it took it.
  using TOnMessage = std::function<bool(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                        const uint8_t* aBuffer, uint64_t aBufferSize)>;

  TTestPooledTransport(TTestNetwork& aNetwork, TzbTransportMode aMode, const std::string& aName)
      : TzbBasePooledTransport(nullptr), fNetwork(aNetwork) {
    SetName(aName);
    SetMode(aMode);
    SetServerName("TestServer");
    if (aMode == zbtmListen) aNetwork.Server = this;
  }
  ~TTestPooledTransport() override {
    SetActive(false);
    if (fNetwork.Server == this) fNetwork.Server = nullptr;
  }

  std::string GetName() override { return "Test"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override {
    return TzbIntf<IzbActiveBroadcast>(zbNew<TzbNullActiveBroadcast>());
  }
  TzbBaseClientConnection* btCreateClientConnection() override {
    return zbNew<TTestClientConnection>(this, fNetwork);
  }
  void btMessageReceived(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, const uint8_t* aBuffer,
                         uint64_t aBufferSize) override {
    if (OnMessage && OnMessage(aConnection, aHeader, aBuffer, aBufferSize)) return;
    TzbBasePooledTransport::btMessageReceived(aConnection, aHeader, aBuffer, aBufferSize);
    if (aHeader.bhMsgType == zbmtHeartbeat) HeartbeatsServed.fetch_add(1, std::memory_order_acq_rel);
  }

  // The listening side accepts once it serves.
  bool Accepting() { return Mode() == zbtmListen && ServerStarted() && CompletionQueue(); }
  void Accept(int aHandle) {
    std::lock_guard guard(fAcceptLock);
    if (!Accepting()) {
      ::close(aHandle);
      zbRaiseLastOSError("connect", ECONNREFUSED);
    }
    TzbBaseConnection* connection = zbNew<TTestServerConnection>(this, aHandle);
    (void)connection;  // it frees itself once closed
  }

  // The transport's ticks and sleeps from aClock.
  void UseClock(TTestClock& aClock) {
    SetClock([&aClock] { return aClock.Now(); }, [&aClock](uint32_t aMs) { aClock.Advance(aMs); });
  }

  TTestNetwork& Network() noexcept { return fNetwork; }

  TOnMessage OnMessage;
  // Heartbeats this transport received and served to the end.
  std::atomic<int> HeartbeatsServed{0};
  // Messages the client connections of this transport wrote.
  std::atomic<int> ClientWrites{0};
  // Called on the writing thread with the type of each message a client
  // connection of this transport writes; set before the start.
  std::function<void(uint8_t aMsgType)> OnClientWrite;
  // Posts the server connections of this transport were given to write.
  std::atomic<int> ServerPosts{0};

 protected:
  void scStarting() override {
    TzbBasePooledTransport::scStarting();
    if (Mode() != zbtmListen) return;
    btCreateServerThread();
    SetServerStarted(true);
  }
  void scStopping() override {
    {
      // No connection is accepted while the stop runs.
      std::lock_guard guard(fAcceptLock);
      SetServerStarted(false);
    }
    TzbBasePooledTransport::scStopping();
  }

 private:
  TTestNetwork& fNetwork;
  std::mutex fAcceptLock;
};

inline int TTestNetwork::Connect() {
  Connects.fetch_add(1, std::memory_order_acq_rel);
  if (Refuse.load(std::memory_order_acquire) || !Server) zbRaiseLastOSError("connect", ECONNREFUSED);
  int handles[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handles) != 0)
    zbRaiseLastOSError("socketpair", static_cast<uint32_t>(errno));
  try {
    Server->Accept(handles[1]);
  } catch (...) {
    ::close(handles[0]);
    throw;
  }
  return handles[0];
}

inline void TTestServerConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                           TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                           uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize,
                                           const void* aBuffer, uint32_t aBufferSize) {
  if (aMsgType == zbmtPost)
    static_cast<TTestPooledTransport*>(bcTransport)->ServerPosts.fetch_add(1, std::memory_order_acq_rel);
  if (WasForcedToDisconnect()) return;
  TzbBaseRemoteTransport* record = RemoteTransport();
  const uint8_t version = record ? record->RemoteMsgVersion() : 0;
  int error = 0;
  {
    // Replies and server-to-client calls may come from several threads.
    std::lock_guard guard(fWriteLock);
    error = SendMessage(fHandle, version, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                        aCompressType, aUncompressedSize, aBuffer, aBufferSize);
  }
  // A failed send closes the connection; nothing is raised.
  if (error != 0) ForceDisconnect();
}

inline void TTestClientConnection::DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                           TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                           uint32_t aErrorCode, uint8_t, uint32_t aUncompressedSize,
                                           const void* aBuffer, uint32_t aBufferSize) {
  auto* transport = static_cast<TTestPooledTransport*>(bcTransport);
  transport->ClientWrites.fetch_add(1, std::memory_order_acq_rel);
  if (transport->OnClientWrite) transport->OnClientWrite(aMsgType);
  const int error = SendMessage(fHandle, zbHeaderVersion, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType,
                                aErrorCode, bcTransport->CompressType(), aUncompressedSize, aBuffer, aBufferSize);
  if (error == 0) return;
  if (WasForcedToDisconnect()) zbRaiseAbort();
  zbRaiseLastOSError("send", static_cast<uint32_t>(error));
}

// A command handler that echoes every request with its body and error
// code (or runs OnProcess), opens numbered sessions and counts session
// events. Safe to call from any number of workers.
class TTestHandler : public TzbBaseCommandHandler {
  ZB_CLASS(TTestHandler, TzbBaseCommandHandler)

 public:
  explicit TTestHandler(const std::string& aName) : TzbBaseCommandHandler(nullptr) { SetName(aName); }

  TGUID bchGetServerGuid() override { return TGUID("{5A1D0C3E-2B4F-4E6A-9C8D-7F0E1A2B3C4D}"); }
  std::string bchGetServerName() override { return "TestServer"; }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string& aUserName, const std::string& aPassword,
                         const std::string&, uint32_t, int32_t, TzbSessionID& aSessionID,
                         int32_t& aServerVersion) override {
    if (LogonError != 0) return LogonError;
    std::lock_guard guard(fLock);
    Logons.push_back(aUserName + "/" + aPassword);
    aSessionID = ++fLastSession;
    aServerVersion = ServerVersion;
    return 0;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID aSessionID) override {
    std::lock_guard guard(fLock);
    Removed.push_back(aSessionID);
    return 0;
  }
  void bchSessionFailed(TzbBaseTransport*, TzbSessionID aSessionID) override {
    std::lock_guard guard(fLock);
    FailedSessions.push_back(aSessionID);
  }
  void bchProcess(TzbDataMessage& aMsg) override {
    Processed.fetch_add(1, std::memory_order_acq_rel);
    if (OnProcess) return OnProcess(aMsg);
    TzbBaseTransport::Reply(aMsg.dmMsg, aMsg.dmErrorCode, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  }

  std::vector<TzbSessionID> RemovedSessions() {
    std::lock_guard guard(fLock);
    return Removed;
  }
  std::vector<TzbSessionID> FailedSessionIDs() {
    std::lock_guard guard(fLock);
    return FailedSessions;
  }

  std::function<void(TzbDataMessage&)> OnProcess;
  uint32_t LogonError = 0;
  int32_t ServerVersion = 41201;
  std::atomic<int> Processed{0};

 private:
  std::mutex fLock;
  TzbSessionID fLastSession = 1000;
  std::vector<std::string> Logons;
  std::vector<TzbSessionID> Removed;
  std::vector<TzbSessionID> FailedSessions;
};

// A listening transport and a sending one that reaches it, each with its
// command handler. Start() starts the server, then the client; members may
// be set up before.
struct TTestPair {
  TTestNetwork Network;
  std::unique_ptr<TTestHandler> ServerHandler{new TTestHandler("ServerHandler")};
  std::unique_ptr<TTestHandler> ClientHandler{new TTestHandler("ClientHandler")};
  std::unique_ptr<TTestPooledTransport> Server{new TTestPooledTransport(Network, zbtmListen, "Server")};
  std::unique_ptr<TTestPooledTransport> Client{new TTestPooledTransport(Network, zbtmSend, "Client")};

  TTestPair() {
    Server->SetCommandHandler(ServerHandler.get());
    Client->SetCommandHandler(ClientHandler.get());
    // No thread beats unless a test asks for it.
    Client->SetHeartbeatInterval(0);
    Server->SetWatchdogInterval(0);
  }
  ~TTestPair() {
    Client.reset();
    Server.reset();
    ClientHandler.reset();
    ServerHandler.reset();
  }
  void StartServer() { Server->SetActive(true); }
  void StartClient() { Client->SetActive(true); }
  void Start() {
    StartServer();
    StartClient();
  }
};

// A listening transport's part played by the test: it answers
// registrations, attaches and callback requests itself (one fixed identity,
// no records), echoes requests with their body as it came (compressed
// bodies stay so), and leaves every other message to aServer unless
// OnOther takes it. Install it before the server starts.
struct TTestScriptedServer {
  // The identity of the latest registration: each one gets the next.
  static constexpr TzbTransportID kFirstID = 0x5EED0000;
  std::atomic<TzbTransportID> ID{kFirstID};
  std::atomic<uint32_t> Marker{0x0BADCAFE};
  std::atomic<int> Registrations{0};
  std::atomic<int> Attaches{0};
  std::atomic<int> Callbacks{0};
  std::atomic<int> Requests{0};
  std::atomic<int> Posts{0};
  std::atomic<int> Heartbeats{0};
  // Error codes to answer with (0: success).
  std::atomic<uint32_t> RegisterError{0};
  std::atomic<uint32_t> CallbackError{0};
  // Set through SetOnOther and SetBeforeRegisterAnswer: the workers read
  // them while the test runs.
  TTestPooledTransport::TOnMessage OnOther;
  // Runs on the worker before a registration is answered.
  std::function<void()> BeforeRegisterAnswer;

  void SetOnOther(TTestPooledTransport::TOnMessage aOnOther) {
    std::lock_guard guard(Lock);
    OnOther = std::move(aOnOther);
  }
  void SetBeforeRegisterAnswer(std::function<void()> aHook) {
    std::lock_guard guard(Lock);
    BeforeRegisterAnswer = std::move(aHook);
  }
  // The callback connections handed over, held: a test talks to the client
  // through them and drops them with ReleaseCallbacks.
  std::mutex Lock;
  std::vector<TzbBaseConnection*> CallbackConnections;

  void Install(TTestPooledTransport& aServer) {
    aServer.OnMessage = [this, &aServer](TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                         const uint8_t* aBuffer, uint64_t aBufferSize) {
      TTestPooledTransport::TOnMessage onOther;
      std::function<void()> beforeRegisterAnswer;
      {
        std::lock_guard guard(Lock);
        onOther = OnOther;
        beforeRegisterAnswer = BeforeRegisterAnswer;
      }
      switch (aHeader.bhMsgType) {
        case zbmtRegisterTransport: {
          if (beforeRegisterAnswer) beforeRegisterAnswer();
          Registrations.fetch_add(1);
          const TzbTransportID id = ID.fetch_add(1) + 1;
          uint8_t body[4];
          zbPutUInt32(body, Marker);
          const uint32_t error = RegisterError.load();
          aServer.Write(aConnection, id, 0, 0, 0, zbmtTransportRegistered, error, 0, 0, error ? nullptr : body,
                        error ? 0 : 4);
          return true;
        }
        case zbmtAttachConnection: {
          Attaches.fetch_add(1);
          // Every identity given out so far stays valid (several clients
          // may register); they share the marker.
          const TzbTransportID id = aHeader.bhTransportID;
          const bool ok = id > kFirstID && id <= ID.load() && zbAttachMarkerMatches(aBuffer, aBufferSize, Marker);
          aServer.Write(aConnection, id, 0, 0, 0, zbmtTransportRegistered, ok ? 0 : 9990, 0, 0, nullptr, 0);
          return true;
        }
        case zbmtSetCallback: {
          Callbacks.fetch_add(1);
          const uint32_t error = CallbackError.load();
          if (error == 0) {
            static_cast<TzbBaseServerConnection*>(aConnection)->SetAsCallback();
            std::lock_guard guard(Lock);
            aConnection->Hold();
            CallbackConnections.push_back(aConnection);
          }
          aServer.Write(aConnection, 0, 0, 0, 0, zbmtCallbackSet, error, 0, 0, nullptr, 0);
          return true;
        }
        case zbmtRequest:
        case zbmtPost:
          if (onOther && onOther(aConnection, aHeader, aBuffer, aBufferSize)) return true;
          (aHeader.bhMsgType == zbmtRequest ? Requests : Posts).fetch_add(1);
          if (aHeader.bhMsgType == zbmtRequest)
            aServer.Write(aConnection, aHeader.bhTransportID, aHeader.bhSessionID, zbHeaderPriority(aHeader),
                          aHeader.bhMsgID, zbmtReply, aHeader.bhErrorCode, aHeader.bhCompressType,
                          aHeader.bhUncompressedSize, aBuffer, static_cast<uint32_t>(aBufferSize));
          return true;
        case zbmtHeartbeat:
          Heartbeats.fetch_add(1);
          return true;
        default:
          return onOther && onOther(aConnection, aHeader, aBuffer, aBufferSize);
      }
    };
  }

  void ReleaseCallbacks() {
    std::vector<TzbBaseConnection*> connections;
    {
      std::lock_guard guard(Lock);
      connections.swap(CallbackConnections);
    }
    for (TzbBaseConnection* connection : connections) {
      connection->ForceDisconnect();
      connection->Unhold();
    }
  }
};

// A reply as a caller receives it.
struct TTestReply {
  TzbMsgID MsgID = 0;
  uint32_t ErrorCode = 0;
  std::vector<uint8_t> Data;
  int Calls = 0;
};

inline void zbTestReplyInto(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen,
                            void* aReplyCookie) {
  auto* reply = static_cast<TTestReply*>(aReplyCookie);
  ++reply->Calls;
  reply->MsgID = aMsgID;
  reply->ErrorCode = aErrorCode;
  const auto* bytes = static_cast<const uint8_t*>(aReplyData);
  reply->Data.assign(bytes, bytes + (aReplyData && aReplyDataLen > 0 ? aReplyDataLen : 0));
}

// One request through aTransport, its reply as it arrived.
inline TTestReply zbTestRequest(TzbBasePooledTransport& aTransport, TzbMsgID aMsgID,
                                const std::vector<uint8_t>& aBody = {}, TzbSessionID aSessionID = 0,
                                TzbTransportID aTransportID = 0) {
  TTestReply reply;
  aTransport.Request(aTransportID, aSessionID, 0, aMsgID, 0, aBody.empty() ? nullptr : aBody.data(),
                     static_cast<int32_t>(aBody.size()), zbTestReplyInto, &reply);
  return reply;
}

// A client opens its callback connections after its logon, each on its own
// thread; until the first one reaches the server, the server refuses every
// call to that client. True once one has (within about ten seconds).
inline bool zbTestCallbacksReady(TzbBasePooledTransport& aClient) {
  for (int i = 0; i < 2000; ++i) {
    TzbBaseRemoteTransport* record = nullptr;
    if (TzbBaseRemoteTransport::LookupByID(aClient.TransportID(), record) == 0) {
      const bool ready = record->SupportsCallbacks();
      record->Unlock();
      if (ready) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace zbTestMedium
