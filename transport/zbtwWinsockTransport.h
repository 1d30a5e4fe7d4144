#pragma once
// The pooled transport over TCP on IPv4, with its UDP discovery.
//
// Listening: one listen thread per effective listen address accepts
// sockets, lets the connection filter veto each and hands the rest to a
// TzbWinsockServerConnection, which the pooled base's reactor and workers
// read. Sending: the pooled base opens TzbWinsockClientConnections to the
// server named in ServerName ("name@address", or an address or host name).
//
// On the stream messages lie back to back: the 32-byte header, the error
// block when flagged, the body; bhLength counts all three.
//
// Server connection states (one completion at a time):
//
//   wssConnected --(0,0)--> wssReading: 32 header bytes armed
//   wssReading --header, no body--> wssFinishedReading: dispatch
//   wssReading --header--> wssReadingMoreData: bhLength - 32 bytes armed
//   wssReadingMoreData --10055--> (10 ms) the missing bytes armed again
//   wssReadingMoreData --all bytes--> wssFinishedReading: dispatch
//   wssFinishedReading --dispatched--> wssConnected (next header), or
//                       wssCallback when the message made it a callback
//   any --end of stream, error, bad length, Detach, ForceDisconnect-->
//       wssInactive: socket shut, two shutdown completions 100 ms apart,
//       then the creator's hold goes and the connection is freed; no
//       state follows it, whatever a worker dispatching meanwhile does
//
// Reading invariants: a header is checked (bhLength within 32..MaxMessage-
// Size, and within MaxLogonMessageSize while the client transport has no
// logged-on session) before anything is allocated for it; a message up to
// 65536 bytes is read into the connection's standard 64 KiB block; a longer
// one gets a buffer of exactly bhLength bytes, freed after dispatch.
//
// Discovery datagrams (8-bit text, each string ends with one zero byte):
//   request  "Zorbe/zbWinsock/Client"                       to Port
//   answer   "Zorbe/zbWinsock/Server:" name, GUID, version  to Port + 1
// Server discovery binds the wildcard address on Port and answers only
// datagrams that came to its listen address or as a broadcast on that
// address's interface, from the address they came to; clients send to the
// BroadcastAddress setting (255.255.255.255 by default).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllThread.h"
#include "platform/zbSocket.h"
#include "transport/zbptBasePooledTransport.h"

class TStringList;
class TzbWinsockTransport;

// --- Unit routines --------------------------------------------------------------

// The process-wide socket start-up count (under one lock).
void zbWinsockStartup();
void zbWinsockCleanup();
// Exchanges aSocket with -1, then closes what it held: two threads close once.
void zbCloseSocket(int& aSocket);
// The first IPv4 address of aHostName (network order), 0 when unknown.
uint32_t zbResolveHostAddress(const std::string& aHostName);

// Discovery datagrams.
inline constexpr const char* zbDiscoveryRequestText = "Zorbe/zbWinsock/Client";
inline constexpr const char* zbDiscoveryAnswerPrefix = "Zorbe/zbWinsock/Server:";
inline constexpr size_t zbDiscoveryBufferSize = 422;
inline constexpr size_t zbDiscoveryReceiveSize = 420;
inline constexpr const char* zbDefaultBroadcastAddress = "255.255.255.255";

// True when the first zero-terminated string of aData equals the request
// text without regard to ASCII case.
bool zbIsDiscoveryRequest(const uint8_t* aData, size_t aLength) noexcept;
// The answer datagram, its last zero byte included.
std::string zbDiscoveryAnswer(const std::string& aServerName, const TGUID& aServerGUID);
// Reads an answer: false unless the first string starts with the answer
// prefix (ASCII case ignored) and names a server; a missing GUID or version
// string gives an empty text.
bool zbReadDiscoveryAnswer(const uint8_t* aData, size_t aLength, std::string& aServerName, std::string& aGUIDText,
                           std::string& aVersionText);

// --- Connection filter -------------------------------------------------------------

// Decides on every accepted connection; runs on the listen threads,
// concurrently for different addresses, so it must be thread-safe.
class TzbBaseConnectionFilter : public TzbStateComponent {
  ZB_CLASS(TzbBaseConnectionFilter, TzbStateComponent)

 public:
  using TzbStateComponent::TzbStateComponent;
  virtual bool AllowConnection(TzbWinsockTransport* aTransport, const TzbSockAddrIn& aLocalAddress,
                               const TzbSockAddrIn& aRemoteAddress) = 0;
};

// --- Connections -----------------------------------------------------------------------

enum TzbWinsockServerState : uint8_t {
  wssInactive,
  wssConnected,
  wssReading,
  wssReadingMoreData,
  wssFinishedReading,
  wssCallback,
};

// An accepted socket, read through the transport's reactor; once it is a
// callback connection, read by the thread that uses it.
class TzbWinsockServerConnection : public TzbBaseServerConnection {
  ZB_CLASS(TzbWinsockServerConnection, TzbBaseServerConnection)

 public:
  // Owns aSocket from here on; AfterConstruction registers it with the
  // reactor and posts its first completion.
  TzbWinsockServerConnection(TzbBasePooledTransport* aTransport, int aSocket, const TzbSockAddrIn& aLocalAddr,
                             const TzbSockAddrIn& aRemoteAddr);
  ~TzbWinsockServerConnection() override;

  void AfterConstruction() override;
  TzbWinsockServerState State() const noexcept { return wsscState.load(std::memory_order_acquire); }
  int Handle() const noexcept { return wsscHandle; }
  // Whether the message being read has a buffer of its own.
  bool ReadingLarge() const noexcept { return wsscInBufferLarge != nullptr; }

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

 private:
  // Reads exactly aLength bytes itself, after what the reactor read ahead:
  // 0, the error, or EPIPE when the peer closed first.
  int ReceiveDirect(uint8_t* aBuffer, uint64_t aLength);
  void StartHeaderRead();
  void StartBodyRead();
  void Dispatch();
  // Closes once: the socket is shut (the descriptor stays until the
  // connection goes), the reactor lets go, one shutdown completion posted.
  void Close(bool aDetach);
  // Whether Close ran: from then on every completion is a shutdown pass.
  bool Closed();
  void PostShutdown();
  void ReleaseLarge() noexcept;

  int wsscHandle;
  const TzbSockAddrIn wsscLocalAddr;
  const TzbSockAddrIn wsscRemoteAddr;
  std::atomic<TzbWinsockServerState> wsscState{wssConnected};
  uint8_t* wsscInBuffer = nullptr;
  uint8_t* wsscInBufferStd = nullptr;    // 64 KiB block of the engine's pool
  uint8_t* wsscInBufferLarge = nullptr;  // exactly bhLength bytes
  uint64_t wsscInBufferSize = 0;
  uint64_t wsscMissingBytes = 0;
  TzbBaseHeader wsscHeader;
  std::mutex wsscWriteLock;  // one message at a time on the stream
  std::mutex wsscCloseLock;
  bool wsscClosed = false;  // guarded by wsscCloseLock
};

// One pooled client socket; used by one thread at a time.
class TzbWinsockClientConnection : public TzbBaseClientConnection {
  ZB_CLASS(TzbWinsockClientConnection, TzbBaseClientConnection)

 public:
  explicit TzbWinsockClientConnection(TzbBasePooledTransport* aTransport) noexcept;
  ~TzbWinsockClientConnection() override;

  int Handle() const noexcept { return wsccHandle; }

  // Connects to the transport's ServerName and Port within its Timeout.
  void Initialize() override;
  void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
               uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override;
  uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) override;
  void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Read(const TzbMessageReceived& aMessageReceived) override;
  void ForceDisconnect() override;

 private:
  // Receives exactly aCount bytes, at most 1 MiB per call. What is read
  // ahead comes first; a short wait reads into the read-ahead buffer, so
  // that one receive takes a header with its small body.
  void ReceiveExact(uint8_t* aBuffer, uint64_t aCount);
  // One message into wsccInBuffer (header first); the bytes after the header.
  uint64_t ReadMessage(TzbBaseHeader& aHeader);
  // Back to the standard block once a reply grew the buffer past what a
  // connection keeps between replies.
  void ShrinkBuffer() noexcept;
  [[noreturn]] void RaiseSocketError(const char* aCall, int aError);

  int wsccHandle = -1;
  std::unique_ptr<TzbMessageBuffer> wsccInBuffer{std::make_unique<TzbMessageBuffer>()};
  // Bytes received beyond what the last read wanted, kept in order for the
  // next: [wsccAheadAt, wsccAheadEnd) of wsccAhead.
  static constexpr size_t kReadAhead = 2048;
  std::unique_ptr<uint8_t[]> wsccAhead{new uint8_t[kReadAhead]};
  size_t wsccAheadAt = 0;
  size_t wsccAheadEnd = 0;
};

// --- Threads -------------------------------------------------------------------------

// Accepts on one address; ConnectionAccepted runs on this thread.
class TzbWinsockServerListenThread : public TzbInitThread {
  ZB_CLASS(TzbWinsockServerListenThread, TzbInitThread)

 public:
  // aAddress: "*" or a dotted address (anything else raises).
  TzbWinsockServerListenThread(TzbWinsockTransport* aTransport, const std::string& aAddress);
  ~TzbWinsockServerListenThread() override;

  // Terminates, wakes the accept wait, waits for the thread.
  void Shutdown();
  const TzbSockAddrIn& Address() const noexcept { return wssltAddr; }
  // Read beside the thread's own close of it (which exchanges it).
  int Handle() const noexcept {
    return std::atomic_ref<int>(const_cast<int&>(wssltHandle)).load(std::memory_order_acquire);
  }

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  TzbWinsockTransport* const wssltTransport;
  TzbSockAddrIn wssltAddr{};
  int wssltHandle = -1;
  TzbSocketWakeup wssltWakeup;
};

// A UDP thread: binds its address and port, hands every datagram to
// DatagramReceived until shut down.
class TzbWinsockBaseBroadcastThread : public TzbInitThread {
  ZB_CLASS(TzbWinsockBaseBroadcastThread, TzbInitThread)

 public:
  ~TzbWinsockBaseBroadcastThread() override;
  void BeforeDestruction() override;
  void Shutdown();

 protected:
  TzbWinsockBaseBroadcastThread(TzbWinsockTransport* aTransport, const std::string& aAddress);
  // aData holds 422 bytes, of which at most 420 were received (the rest
  // zero); aPacket says where the datagram came to (zero unless BindWildcard).
  virtual void DatagramReceived(const uint8_t* aData, size_t aLength, const TzbSockAddrIn& aSender,
                                const in_pktinfo& aPacket) = 0;
  virtual uint16_t BroadcastPort();
  // Binds the wildcard address instead of wsbbtAddr (server discovery).
  virtual bool BindWildcard() { return false; }
  void DoBeforeExecute() override;
  void InnerExecute() override;

  TzbWinsockTransport* const wsbbtTransport;
  const std::string wsbbtAddressText;
  TzbSockAddrIn wsbbtAddr{};
  int wsbbtHandle = -1;
  TzbSocketWakeup wsbbtWakeup;

 private:
  bool wsbbtStarted = false;  // holds a start-up reference
};

// Answers discovery requests for one listen address.
class TzbWinsockServerBroadcastThread : public TzbWinsockBaseBroadcastThread {
  ZB_CLASS(TzbWinsockServerBroadcastThread, TzbWinsockBaseBroadcastThread)

 public:
  TzbWinsockServerBroadcastThread(TzbWinsockTransport* aTransport, const std::string& aAddress);

 protected:
  void DatagramReceived(const uint8_t* aData, size_t aLength, const TzbSockAddrIn& aSender,
                        const in_pktinfo& aPacket) override;
  bool BindWildcard() override { return true; }

 private:
  // Whether a datagram that came as aPacket says is ours.
  bool ForThisAddress(const in_pktinfo& aPacket) const;

  const std::string wssbtAnswer;
  const bool wssbtWildcard;
  int wssbtInterface = 0;       // the listen address's interface, 0 unknown
  uint32_t wssbtBroadcast = 0;  // its broadcast address, 0 unknown
};

// Takes the answers of a client discovery (port Port + 1).
class TzbWinsockBroadcastListenThread : public TzbWinsockBaseBroadcastThread {
  ZB_CLASS(TzbWinsockBroadcastListenThread, TzbWinsockBaseBroadcastThread)

 public:
  TzbWinsockBroadcastListenThread(TzbWinsockTransport* aTransport, const std::string& aAddress,
                                  IzbBroadcastReplyHandler* aHandler);

 protected:
  void DatagramReceived(const uint8_t* aData, size_t aLength, const TzbSockAddrIn& aSender,
                        const in_pktinfo& aPacket) override;
  uint16_t BroadcastPort() override;

 private:
  TzbIntf<IzbBroadcastReplyHandler> wsbltHandler;
};

// Sends a discovery request from one local address every interval.
class TzbWinsockBroadcastSenderThread : public TzbInitThread {
  ZB_CLASS(TzbWinsockBroadcastSenderThread, TzbInitThread)

 public:
  TzbWinsockBroadcastSenderThread(TzbWinsockTransport* aTransport, const std::string& aAddress,
                                  uint32_t aInterval);
  ~TzbWinsockBroadcastSenderThread() override;
  void BeforeDestruction() override;

  // Suspensions nest: each needs its resumption.
  void SuspendSending();
  void ResumeSending();
  // Requests sent so far.
  int32_t Sent() const noexcept { return wsbstSent.load(std::memory_order_acquire); }
  // True while a suspension holds it between two requests (tests wait for it).
  bool Held() const noexcept { return wsbstHeld.load(std::memory_order_acquire); }

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;
  void TerminatedSet() override;

 private:
  TzbWinsockTransport* const wsbstTransport;
  TzbSockAddrIn wsbstAddr{};
  TzbSockAddrIn wsbstTarget{};
  const uint32_t wsbstInterval;
  int wsbstHandle = -1;
  std::mutex wsbstLock;
  std::condition_variable wsbstChanged;
  int32_t wsbstSuspendCount = 0;  // guarded by wsbstLock
  std::atomic<int32_t> wsbstSent{0};
  std::atomic<bool> wsbstHeld{false};
  bool wsbstStarted = false;
};

// A running client discovery; releasing the last reference stops it.
class TzbWinsockActiveBroadcast : public TzbInterfacedObject, public IzbActiveBroadcast {
  ZB_CLASS(TzbWinsockActiveBroadcast, TzbInterfacedObject)

 public:
  TzbWinsockActiveBroadcast(TzbWinsockTransport* aTransport, IzbBroadcastReplyHandler* aHandler,
                            uint32_t aInterval);
  ~TzbWinsockActiveBroadcast() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void Suspend() override;
  void Resume() override;
  void Stop() override;

  int32_t SenderCount();
  int32_t Sent();
  // Senders a suspension holds now.
  int32_t Held();

 private:
  std::mutex wsabLock;
  std::vector<TzbWinsockBroadcastSenderThread*> wsabBroadcastSenderThreads;  // guarded by wsabLock
  TzbWinsockBroadcastListenThread* wsabBroadcastListenThread = nullptr;     // guarded by wsabLock
};

// --- The transport ---------------------------------------------------------------------

class TzbWinsockTransport : public TzbBasePooledTransport {
  ZB_CLASS(TzbWinsockTransport, TzbBasePooledTransport)

 public:
  explicit TzbWinsockTransport(TComponent* aOwner);
  ~TzbWinsockTransport() override;

  TzbThreadPriority ListenThreadPriority() const noexcept { return wstListenThreadPriority; }
  void SetListenThreadPriority(TzbThreadPriority aValue) noexcept { wstListenThreadPriority = aValue; }
  TzbThreadPriority BroadcastThreadPriority() const noexcept { return wstBroadcastThreadPriority; }
  void SetBroadcastThreadPriority(TzbThreadPriority aValue) noexcept { wstBroadcastThreadPriority = aValue; }
  TzbBaseConnectionFilter* ConnectionFilter() const noexcept { return wstConnectionFilter; }
  // Requires the inactive state.
  void SetConnectionFilter(TzbBaseConnectionFilter* aValue);
  // Local dotted addresses or "*"; takes effect at the next start.
  const TStringList& ListenAddresses() const noexcept { return *wstListenAddresses; }
  void SetListenAddresses(const TStringList& aValue);
  // Where client discovery sends its requests.
  const std::string& BroadcastAddress() const noexcept { return wstBroadcastAddress; }
  void SetBroadcastAddress(const std::string& aValue);
  // While started: "*" alone or the explicit addresses.
  std::vector<std::string> EffectiveListenAddresses();
  int32_t ListenThreadCount();
  // The listening socket of listen thread aIndex, -1 when there is none.
  int ListenThreadHandle(int32_t aIndex);
  int32_t BroadcastThreadCount();
  // Whether this transport holds a start-up reference.
  bool WinsockInitialized() const noexcept { return wstWinsockInitialized; }

  virtual bool AllowConnection(const TzbSockAddrIn& aLocalAddress, const TzbSockAddrIn& aRemoteAddress);
  // A listen thread's accepted socket: filtered, then served.
  void ConnectionAccepted(int aSocket, const TzbSockAddrIn& aLocalAddress, const TzbSockAddrIn& aRemoteAddress);

  std::string GetName() override { return "Winsock TCP/IPv4"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) override;
  std::string ListeningOn() override;
  void GetBoundAddresses(TStringList& aList) override;
  TzbBaseClientConnection* btCreateClientConnection() override;
  std::string btConnectionsCaption() override { return "Sockets"; }

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;

 protected:
  // Makes the connection for an accepted socket, which it owns from here on.
  virtual TzbWinsockServerConnection* CreateServerConnection(int aSocket, const TzbSockAddrIn& aLocalAddress,
                                                             const TzbSockAddrIn& aRemoteAddress);
  void scInitializing() override;
  void scDeactivating() override;
  void scStarting() override;
  void scStopping() override;

 private:
  void StopThreads();

  bool wstWinsockInitialized = false;
  TzbThreadPriority wstListenThreadPriority = zbThreadPriorityNormal;
  TzbThreadPriority wstBroadcastThreadPriority = zbThreadPriorityNormal;
  // Both thread lists change on the state thread only; the counts read them
  // under wstThreadsLock.
  std::mutex wstThreadsLock;
  std::vector<TzbWinsockServerListenThread*> wstListenThreads;
  std::vector<TzbWinsockServerBroadcastThread*> wstBroadcastThreads;
  TzbBaseConnectionFilter* wstConnectionFilter = nullptr;  // linked
  std::unique_ptr<TStringList> wstListenAddresses;
  std::vector<std::string> wstListenAddresses_;
  std::string wstBroadcastAddress = zbDefaultBroadcastAddress;
};

// The same transport under the protocol name "ipv4".
class TzbIPv4Transport : public TzbWinsockTransport {
  ZB_CLASS(TzbIPv4Transport, TzbWinsockTransport)

 public:
  using TzbWinsockTransport::TzbWinsockTransport;
  static std::string ProtocolName() { return "ipv4"; }
};
