#pragma once
// The pooled transport: the common engine of the TCP, pipe and shared-memory
// transports. A concrete transport supplies its connection classes (how
// bytes are accepted, read and written on its medium), its name and
// discovery; this unit owns the rest.
//
// Listening side: one completion queue per transport, fed by the medium (or
// by the epoll reactor of platform/zbCompletionQueue.h), with a pool of
// workers that grows by one whenever the last waiting worker takes an entry;
// every received message is dispatched by type, requests go through the
// command handler with a thread-local request context through which Reply
// finds its connection. Client-transport records group the connections of
// one client and its sessions; session records name the sessions opened
// through the transport.
//
// Sending side: the same class registers with its server once, keeps a pool
// of idle connections, logs sessions on, sends requests and posts and serves
// what the server sends back on callback connections.
//
// Completion keys of the queue:
//   1  stop: the worker that takes it ends
//   2  breath: the count is an event to signal (btBreath)
//   3  watchdog tick: one worker at a time runs btBreath and btWatchdog
//   other  a server connection whose I/O completed (count = bytes)
//
// Every queued completion of a server connection holds the connection, so
// it cannot be freed while an entry for it waits in the queue or while the
// reactor may still read for it.
//
// The three sections below (and the three blocks of the transport class)
// are kept by three owners: server side, records and server-to-client calls,
// client side.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSessionNotifications.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllThread.h"
#include "transport/zbllLogonThrottle.h"
#include "transport/zbllTransport.h"

class TStringList;
class TzbBaseCallbackThread;
class TzbBaseClientConnection;
class TzbBaseConnection;
class TzbBasePooledTransport;
class TzbBaseRemoteSession;
class TzbBaseRemoteTransport;
class TzbBaseServerConnection;
class TzbBaseServerThread;
class TzbCompletionQueue;
class TzbEpollReactor;
class TzbFastStringList;
class TzbHeartbeatThread;
class TzbList;
class TzbListPadlock;
class TzbListPortal;
class TzbThreadSafeStack;
class TzbWatchdogThread;

ZB_DECLARE_COMPONENT_EXCEPTION(EzbPooledTransportException, EzbTransportException);

// A received message handed on: the bytes after the header (nil when
// bhLength is 32) and their count, bhLength - 32.
using TzbMessageReceived = std::function<void(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                              const uint8_t* aBuffer, uint64_t aBufferSize)>;

// =============================================================================
// Server side
// =============================================================================

inline constexpr uintptr_t zbptStopKey = 1;
inline constexpr uintptr_t zbptBreathKey = 2;
inline constexpr uintptr_t zbptWatchdogKey = 3;

inline constexpr uint16_t zbptDefaultPort = 16000;
inline constexpr uint32_t zbptDefaultHeartbeatInterval = 10000;
inline constexpr uint32_t zbptDefaultWatchdogInterval = 10000;
inline constexpr uint32_t zbptDefaultLostConnectionTimeout = 10000;
// Before a logon: the largest message (enough for every logon form), the
// time a connection has to register and log on (ms), and the open
// connections a transport keeps.
inline constexpr uint32_t zbptDefaultMaxLogonMessageSize = 65536;
inline constexpr uint32_t zbptDefaultLogonTimeout = 10000;
inline constexpr uint32_t zbptDefaultMaxConnections = 4096;
// The connections a transport may hold under the process's open-file limit
// aOpenFileLimit: the limit less what tables, journals and the rest need
// (an eighth of it, at least 128); 0 when the limit sets none.
uint32_t zbptConnectionsFileLimitAllows(uint64_t aOpenFileLimit) noexcept;

// The request a worker serves: valid on that thread while the handler runs.
struct TzbPooledRequestContext {
  TzbBaseHeader Header;  // bhMsgType becomes 2 once answered
  TzbBaseConnection* Connection = nullptr;
  TzbBaseRemoteSession* Session = nullptr;  // nil without a session record
  TzbBasePooledTransport* Transport = nullptr;
};
// The calling thread's request context, nil when it serves none.
TzbPooledRequestContext* zbPooledRequestContext() noexcept;

// A connection of a pooled transport: a plain object with a hold count.
// bcActive counts holders minus one (0: the creator's hold alone); the
// thread that drops the last hold frees it. Free may run once: the first
// caller that marks the connection destroying frees it.
class TzbBaseConnection : public TzbObject {
  ZB_CLASS(TzbBaseConnection, TzbObject)

 public:
  explicit TzbBaseConnection(TzbBasePooledTransport* aTransport) noexcept;
  ~TzbBaseConnection() override;

  TzbBasePooledTransport* Transport() const noexcept { return bcTransport; }
  bool WasForcedToDisconnect() const noexcept { return bcForcedDisconnect.load(std::memory_order_acquire); }
  bool Destroying() const noexcept { return bcDestroying.load(std::memory_order_acquire) != 0; }
  int32_t Holds() const noexcept { return bcActive.load(std::memory_order_acquire) + 1; }

  // Called for each message that reaches request processing or a heartbeat.
  virtual void MessageReceived() {}
  virtual std::string RemoteAddressText() { return {}; }
  // Gives the connection back (server: parks or frees; client: idle stack).
  virtual void Deactivate() = 0;
  // Puts header, error block and body on the medium (the Write arguments).
  virtual void DoWrite(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
                       TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
                       uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) = 0;
  // Blocking read of one message: its header, and the bytes after it in
  // aBuffer; answers their count.
  virtual uint64_t Read(TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer) = 0;
  // Reads one answer and delivers it through btDeliverReply / btDoCallBack.
  virtual void Read(TzbReplyCallback aReplyCallback, void* aReplyCookie) = 0;
  // Write through the transport, then the answer's Read.
  void Transact(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
                TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode, uint8_t aCompressType,
                uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize,
                TzbReplyCallback aReplyCallback, void* aReplyCookie);
  // Ends every pending read of the connection (shutdown, never close, so
  // that the descriptor cannot be reused while a read may be in flight);
  // sets WasForcedToDisconnect.
  virtual void ForceDisconnect() = 0;

  void Hold() noexcept;
  // A hold for a connection found in a list: refused once the last hold
  // went, since the connection is then on its way out.
  bool TryHold() noexcept;
  // Drops one hold; the last frees the connection.
  void Unhold();
  void Free() override;

 protected:
  void MarkForcedDisconnect() noexcept { bcForcedDisconnect.store(true, std::memory_order_release); }

  TzbBasePooledTransport* const bcTransport;
  std::atomic<bool> bcForcedDisconnect{false};
  std::atomic<int32_t> bcDestroying{0};
  std::atomic<int32_t> bcActive{0};
};

// A connection accepted by a listening transport. Creation registers it in
// the transport's server connections, destruction unregisters it and leaves
// its client-transport record.
class TzbBaseServerConnection : public TzbBaseConnection {
  ZB_CLASS(TzbBaseServerConnection, TzbBaseConnection)

 public:
  explicit TzbBaseServerConnection(TzbBasePooledTransport* aTransport);
  ~TzbBaseServerConnection() override;

  TzbBaseRemoteTransport* RemoteTransport() const noexcept { return bscRemoteTransport; }
  // The largest message the peer may send now: MaxMessageSize once its
  // client transport has a logged-on session, MaxLogonMessageSize before.
  uint64_t MessageLimit();
  // A client came on the connection (a pipe instance is reused): its time
  // to register and log on starts.
  void MarkOpened();
  // Opened and not yet through registration and logon.
  bool AwaitingLogon();
  // After each dispatched message (on the connection's reading thread):
  // once its client transport logged on, the connection is through.
  void NoteLogon() noexcept;
  // The transport's tick when the client came.
  uint32_t OpenedAt() const noexcept { return bscOpenedAt.load(std::memory_order_acquire); }

  // Joins the transport's connection list once the object is whole.
  void AfterConstruction() override;
  // Leaves the reactor and the record while the whole object is there.
  void BeforeDestruction() override;
  // Touches the client-transport record.
  void MessageReceived() override;
  // Drops one hold; while other holders remain the connection is parked as
  // a callback connection of its record, otherwise it is freed.
  void Deactivate() override;
  // Leaves its client-transport record (records section).
  virtual void Detach();
  // Becomes a callback connection of its record (records section).
  virtual void SetAsCallback();
  // Continues the connection's state machine after a completion: aBytes
  // transferred, aError the system error (0 when none).
  virtual void IoCompleted(uintptr_t aBytes, uint32_t aError) = 0;

  // --- Overlapped I/O through the transport's reactor -----------------------
  // Registers the descriptor aHandle (non-blocking) with the reactor; the
  // connection keeps owning it. Failure raises the system error naming the
  // connection's class.
  void CreateOverlapped(int aHandle);
  // Unregisters; returns once the reactor can no longer read for it. An
  // armed receive that had not completed drops its hold.
  void FreeOverlapped();
  // An overlapped receive: arms a one-shot read of exactly aLength bytes
  // into aBuffer; the reactor reads what is missing as it arrives and posts
  // (this, bytes read, error) once complete, at end of stream or on an
  // error. Holds the connection until the completion is served. Started by
  // the worker that serves this connection's completion and completed at
  // once by bytes already there, it is that worker's next entry instead of
  // a posted one; such a worker first waits up to aAwaitUs microseconds on
  // the connection itself for bytes that are not there yet.
  void ReceiveOverlapped(void* aBuffer, size_t aLength, int aAwaitUs = 0);
  // Posts a completion (aBytes, aError) for this connection, holding it.
  void btPostCompletion(uintptr_t aBytes, uint32_t aError);

 protected:
  friend class TzbBaseRemoteTransport;
  friend class TzbBaseServerThread;

  TzbBaseRemoteTransport* bscRemoteTransport = nullptr;
  uint64_t bscOverlapped = 0;  // the reactor registration, 0 when none
  // The transport's tick when the client came; bscOpened tells it is set.
  std::atomic<uint32_t> bscOpenedAt{0};
  std::atomic<bool> bscOpened{false};
  std::atomic<bool> bscLoggedOn{false};
  std::atomic<int32_t> bscClosing{0};
  std::atomic<int32_t> bscShutdownCount{2};
};

// A worker of the completion queue. It counts itself as waiting when it is
// created and uncounts itself when it starts; it ends on the stop key.
class TzbBaseServerThread : public TzbInitThread {
  ZB_CLASS(TzbBaseServerThread, TzbInitThread)

 public:
  explicit TzbBaseServerThread(TzbBasePooledTransport* aTransport);
  ~TzbBaseServerThread() override;

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;
  void DoAfterExecute() override;

 private:
  TzbBasePooledTransport* const bstTransport;
};

// =============================================================================
// Records and server-to-client calls
// =============================================================================

class IzbSessionInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{C3A1F0E2-5B7D-4E19-8C64-2F9D0A7B3E51}"};
  virtual TzbSessionID GetSessionID() = 0;

 protected:
  ~IzbSessionInfo() = default;
};

class IzbSessionDataStore : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{8E42D6B1-0F3A-4C75-9D18-6A2B5C9E7F03}"};
  // The interface stored under aName; when none is and aValue is given,
  // stores it and answers nil.
  virtual TzbIntf<IInterface> GetOrAdd(const std::string& aName, IInterface* aValue) = 0;
  // The stored interface, removed from the store.
  virtual TzbIntf<IInterface> Take(const std::string& aName) = 0;
  virtual TzbIntf<IInterface> Find(const std::string& aName) = 0;

 protected:
  ~IzbSessionDataStore() = default;
};

class IzbSessionCallback : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2D9B7E40-6C1F-4A83-B5E2-7F0C4D1A9B68}"};
  virtual void Request(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                       const void* aRequestData, int32_t aRequestDataLen, TzbReplyCallback aReplyCallback,
                       void* aReplyCookie) = 0;
  virtual void Post(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData,
                    int32_t aRequestDataLen, uint32_t aTimeout) = 0;

 protected:
  ~IzbSessionCallback() = default;
};

class IzbInternalSessionCallback : public IzbSessionCallback {
 public:
  static constexpr TGUID IID{"{F6A03C5D-9E28-4B17-A0D4-3C8E5B2F7A96}"};
  virtual void Disconnect() = 0;

 protected:
  ~IzbInternalSessionCallback() = default;
};

// One registered client transport on the listening side. Plain object with
// a hold count (brtLock: holders minus one); lookups take the process-wide
// record portal's read access and a hold, Free its write access. Each
// attached connection and each session record holds it. Its identifier and
// marker are random 32-bit values (the identifier never 0, $FFFFFFFF or
// live). Any thread may call; the lists are padlocked, flags and counts
// atomic, and Fail acts once.
class TzbBaseRemoteTransport : public TzbObject {
  ZB_CLASS(TzbBaseRemoteTransport, TzbObject)

 public:
  // Registers the record (new random ID and marker) in aTransport.
  TzbBaseRemoteTransport(TzbBasePooledTransport* aTransport, const std::string& aRemoteAddress,
                         uint8_t aRemoteMsgVersion, uint64_t aHeartbeatInterval);
  ~TzbBaseRemoteTransport() override;

  // 9990 for 0, 0xFFFFFFFF, an unknown id or a destroying or failed record;
  // else 0 with the record held.
  static uint32_t LookupByID(TzbTransportID aTransportID, TzbBaseRemoteTransport*& aTransport);

  TzbTransportID ID() const noexcept { return brtID; }
  uint32_t Marker() const noexcept { return brtMarker; }
  const std::string& RemoteAddress() const noexcept { return brtRemoteAddress; }
  uint8_t RemoteMsgVersion() const noexcept { return brtRemoteMsgVersion; }
  TzbBasePooledTransport* Transport() const noexcept { return brtTransport; }
  bool IsLost() const noexcept { return brtIsLost.load(std::memory_order_acquire); }
  bool Destroying() const noexcept { return brtDestroying.load(std::memory_order_acquire) != 0; }
  bool Failed() const noexcept { return brtFailed.load(std::memory_order_acquire) != 0; }
  bool SupportsCallbacks() const noexcept { return brtSupportsCallbacks.load(std::memory_order_acquire); }
  uint64_t HeartbeatInterval() const noexcept { return brtHeartbeatInterval; }
  uint64_t LastMessage() const noexcept { return brtLastMessage.load(std::memory_order_acquire); }
  // Threads waiting now in AcquireCallbackConnection.
  int32_t WaitingForCallbacks() const noexcept { return brtWaitingForCallbacks.load(std::memory_order_acquire); }
  // Whether a session is open through the record now, and whether one ever
  // was (set by the logon).
  bool HasSessions();
  bool LoggedOn() const noexcept { return brtLoggedOn.load(std::memory_order_acquire); }
  void SetLoggedOn() noexcept { brtLoggedOn.store(true, std::memory_order_release); }

  void Lock() noexcept;
  void Unlock();
  // The owner's release: marks destroying (lookups fail from now on) and
  // drops the owner's hold.
  void Free() override;
  virtual void Touch();
  virtual void Fail();

  // Connections of the record.
  void AttachConnection(TzbBaseServerConnection* aConnection);
  void DetachConnection(TzbBaseServerConnection* aConnection);
  // Parks a callback connection (it keeps its hold); one parked already
  // stays listed once.
  void ParkCallback(TzbBaseServerConnection* aConnection);
  // Whether aConnection is parked as a callback connection.
  bool IsParked(TzbBaseServerConnection* aConnection);
  // A parked callback connection, held; raises "RemoteTransport is closing"
  // or 15461.
  TzbBaseServerConnection* AcquireCallbackConnection(uint32_t aTimeout);
  void AddSession(TzbBaseRemoteSession* aSession);
  void RemoveSession(TzbBaseRemoteSession* aSession);

  // Server-to-client calls through a callback connection.
  void Post(TzbSessionID aSessionID, bool aCallbackFlag, TzbThreadPriority aThreadPriority, TzbMsgID aMsgID,
            const void* aRequestData, int32_t aRequestDataLen, uint32_t aTimeout);
  void Request(TzbSessionID aSessionID, bool aCallbackFlag, TzbThreadPriority aThreadPriority, TzbMsgID aMsgID,
               uint32_t aTimeout, const void* aRequestData, int32_t aRequestDataLen,
               TzbReplyCallback aReplyCallback, void* aReplyCookie);
  uint32_t EstablishConnection(const std::string& aUserName, const std::string& aPassword, uint32_t aTimeOut,
                               int32_t aClientVersion, int32_t& aServerVersion, TzbSessionID& aSessionID);
  void TerminateConnection(TzbSessionID aSessionID, uint32_t aTimeOut);

 protected:
  // The transport's clock (tests put a fake one there).
  uint32_t TickCount() const;
  // A hold on a connection that is not being freed; false when its last
  // hold is already gone.
  // Gives a callback connection back after use; after a failure it leaves
  // the record and is disconnected instead.
  void GiveBack(TzbBaseServerConnection* aConnection, bool aFailed);
  // Forces every connection of aList (callbacks or all) to disconnect,
  // every 10 ms until the list is empty.
  void DisconnectAll(TzbListPadlock& aList);
  // Holds every session record, last first.
  std::vector<TzbBaseRemoteSession*> HoldSessions();
  // Tells the command handler that the sessions' client has no connection
  // left and is waited for aWindowMs (0: it is connected again).
  void TellSessionsAway(uint32_t aWindowMs) noexcept;

  std::atomic<uint32_t> brtMagicNumber{0};
  TzbTransportID brtID = 0;
  uint32_t brtMarker = 0;
  std::string brtRemoteAddress;
  uint8_t brtRemoteMsgVersion = 0;
  TzbBasePooledTransport* const brtTransport;
  std::atomic<uint64_t> brtLastMessage{0};
  uint64_t brtHeartbeatInterval = 0;
  std::atomic<bool> brtIsLost{false};
  std::unique_ptr<TzbListPadlock> brtConnections;
  std::unique_ptr<TzbListPadlock> brtSessions;
  std::unique_ptr<TzbListPadlock> brtCallbacks;
  std::unique_ptr<TzbEvent> brtCallbackEvent;
  std::atomic<int32_t> brtWaitingForCallbacks{0};
  std::atomic<bool> brtSupportsCallbacks{false};
  std::atomic<bool> brtLoggedOn{false};
  std::atomic<int32_t> brtDestroying{0};
  std::atomic<int32_t> brtFailed{0};
  std::atomic<int32_t> brtFreeing{0};
  std::atomic<int32_t> brtLock{0};
};

// A session opened through the transport layer: on the listening side for a
// logon of a client, on the sending side for a reverse logon of a server
// (then without client-transport record).
class TzbBaseRemoteSession : public TzbObject {
  ZB_CLASS(TzbBaseRemoteSession, TzbObject)

 public:
  // Registers the record (new random ID) in aTransport; holds
  // aRemoteTransport (may be nil) for its life. With aHold the creator also
  // holds the record (released with Unlock), so it stays whole for the
  // creator though another thread frees it as soon as it is registered.
  TzbBaseRemoteSession(TzbBasePooledTransport* aTransport, TzbBaseRemoteTransport* aRemoteTransport,
                       TzbSessionID aSessionID, uint32_t aClientVersion, uint32_t aServerVersion,
                       bool aHold = false);
  ~TzbBaseRemoteSession() override;

  // Like TzbBaseRemoteTransport::LookupByID, and 9990 when the record
  // belongs to another client-transport record than aRemoteTransport.
  static uint32_t LookupByID(TzbBaseRemoteTransport* aRemoteTransport, TzbSessionID aID,
                             TzbBaseRemoteSession*& aSession);

  TzbSessionID ID() const noexcept { return brsID; }
  // The engine session.
  TzbSessionID SessionID() const noexcept { return brsSessionID; }
  uint32_t ClientVersion() const noexcept { return brsClientVersion; }
  uint32_t ServerVersion() const noexcept { return brsServerVersion; }
  uint32_t MinVersion() const noexcept {
    return brsClientVersion < brsServerVersion ? brsClientVersion : brsServerVersion;
  }
  TzbBasePooledTransport* Transport() const noexcept { return brsTransport; }
  TzbBaseRemoteTransport* RemoteTransport() const noexcept { return brsRemoteTransport; }
  bool Destroying() const noexcept { return brsDestroying.load(std::memory_order_acquire) != 0; }
  bool Failed() const noexcept { return brsFailed.load(std::memory_order_acquire) != 0; }

  void Lock() noexcept;
  void Unlock();
  void Free() override;
  virtual void Fail();
  // Unless destroying or failed: the kept callback, created on first use.
  TzbIntf<IzbInternalSessionCallback> GetSessionCallback();

 protected:
  std::atomic<uint32_t> brsMagicNumber{0};
  TzbSessionID brsID = 0;
  uint32_t brsClientVersion = 0;
  uint32_t brsServerVersion = 0;
  TzbBasePooledTransport* const brsTransport;
  TzbBaseRemoteTransport* brsRemoteTransport = nullptr;
  bool brsAddedToTransport = false;
  bool brsAddedToRemoteTransport = false;
  TzbSessionID brsSessionID = 0;
  std::atomic<int32_t> brsLock{0};
  std::atomic<int32_t> brsFailed{0};
  std::atomic<int32_t> brsDestroying{0};
  std::atomic<int32_t> brsFreeing{0};
  // Registration in the constructor against the removals of Free: the two
  // flags above are read and written only under it.
  TzbPadlock brsPublishLock;
  TzbPadlock brsCallbackLock;
  TzbIntf<IzbInternalSessionCallback> brsCallback;
};

struct TzbSessionDataItems;

// The callback of a session record (listening side). It names its records
// by their identifiers and looks them up for every call, so it may outlive
// them: a call after Disconnect, or after the records went, fails with
// 11276.
class TzbRemoteSessionCallback : public TzbInterfacedObject,
                                 public IzbSessionNotifications,
                                 public IzbSessionInfo,
                                 public IzbSessionRequests,
                                 public IzbSessionDataStore,
                                 public IzbInternalSessionCallback {
  ZB_CLASS(TzbRemoteSessionCallback, TzbInterfacedObject)

 public:
  TzbRemoteSessionCallback(TzbTransportID aTransport, TzbSessionID aSession);
  ~TzbRemoteSessionCallback() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  // IzbSessionNotifications
  TzbNotifierID Add(IzbSessionNotifier* aNotifier) override;
  void Remove(const TzbNotifierID& aID) override;
  // IzbSessionInfo
  TzbSessionID GetSessionID() override;
  // IzbSessionRequests
  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                          uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                          uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                                       uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  void ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aRequestData, uint32_t aRequestDataLen) override;
  // IzbSessionDataStore
  TzbIntf<IInterface> GetOrAdd(const std::string& aName, IInterface* aValue) override;
  TzbIntf<IInterface> Take(const std::string& aName) override;
  TzbIntf<IInterface> Find(const std::string& aName) override;
  // IzbSessionCallback, IzbInternalSessionCallback
  void Request(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout, const void* aRequestData,
               int32_t aRequestDataLen, TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Post(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen,
            uint32_t aTimeout) override;
  void Disconnect() override;

 protected:
  TzbPadlock* rscLock = nullptr;  // made on first use
  std::atomic<TzbTransportID> rscTransport{0};
  std::atomic<TzbSessionID> rscSession{0};
  std::unique_ptr<TzbSessionDataItems> rscData;  // under rscLock
  uint32_t rscTickCount = 0;
  std::unique_ptr<TzbSessionNotifications> rscNotifications;
};

// The callback of a request that arrived on a callback connection with
// bhTransportID 0 (sending side): calls go out through lscTransport.
class TzbLocalSessionCallback : public TzbInterfacedObject,
                                public IzbSessionInfo,
                                public IzbSessionRequests,
                                public IzbSessionCallback {
  ZB_CLASS(TzbLocalSessionCallback, TzbInterfacedObject)

 public:
  TzbLocalSessionCallback(TzbBasePooledTransport* aTransport, TzbSessionID aSession);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  TzbSessionID GetSessionID() override;
  uint32_t ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                          uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                          uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                                       uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override;
  void ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aRequestData, uint32_t aRequestDataLen) override;
  void Request(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout, const void* aRequestData,
               int32_t aRequestDataLen, TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Post(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen,
            uint32_t aTimeout) override;

 protected:
  TzbBasePooledTransport* const lscTransport;
  TzbSessionID lscSession;
};

// The listening side's watchdog: every WatchdogInterval ms posts key 3 (or
// runs btWatchdog itself without a completion queue).
class TzbWatchdogThread : public TzbInitThread {
  ZB_CLASS(TzbWatchdogThread, TzbInitThread)

 public:
  explicit TzbWatchdogThread(TzbBasePooledTransport* aTransport);
  ~TzbWatchdogThread() override;

  // Signals the shutdown event and waits for the thread.
  void Shutdown();

 protected:
  void InnerExecute() override;

 private:
  TzbBasePooledTransport* const wdtTransport;
  std::unique_ptr<TzbWaitObject> wdtShutdownEvent;
};

// =============================================================================
// Client side
// =============================================================================

// A thread's net-idle handler: called after each wait slice of an
// overlapped client connection with the connection's wait event.
using TzbNetIdleEvent = std::function<void(TObject* aSender, TzbEventHandle aWaitEvent)>;

// A connection of a sending transport. Created by btCreateClientConnection;
// AfterConstruction connects (Initialize) and registers it in the client
// connections, destruction unregisters it.
class TzbBaseClientConnection : public TzbBaseConnection {
  ZB_CLASS(TzbBaseClientConnection, TzbBaseConnection)

 public:
  explicit TzbBaseClientConnection(TzbBasePooledTransport* aTransport) noexcept;
  ~TzbBaseClientConnection() override;

  void AfterConstruction() override;
  // Pushes the connection on the idle stack.
  void Deactivate() override;
  // Connects.
  virtual void Initialize() = 0;
  using TzbBaseConnection::Read;
  // Reads one incoming message and hands it to aMessageReceived.
  virtual void Read(const TzbMessageReceived& aMessageReceived) = 0;
};

// Serves what the server sends back on one callback connection.
class TzbBaseCallbackThread : public TzbInitThread {
  ZB_CLASS(TzbBaseCallbackThread, TzbInitThread)

 public:
  explicit TzbBaseCallbackThread(TzbBasePooledTransport* aTransport);
  ~TzbBaseCallbackThread() override;

  // Terminates the thread and forces its connection to disconnect.
  void Shutdown();

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

  TzbBasePooledTransport* const bctTransport;
  TzbBaseClientConnection* bctConnection = nullptr;
};

// Sends a heartbeat every HeartbeatInterval ms.
class TzbHeartbeatThread : public TzbInitThread {
  ZB_CLASS(TzbHeartbeatThread, TzbInitThread)

 public:
  explicit TzbHeartbeatThread(TzbBasePooledTransport* aTransport);
  ~TzbHeartbeatThread() override;

  // Signals the shutdown event and waits for the thread.
  void Shutdown();

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  TzbBasePooledTransport* const hbtTransport;
  std::unique_ptr<TzbWaitObject> hbtShutdownEvent;
};

// =============================================================================
// The transport
// =============================================================================

class TzbBasePooledTransport : public TzbBaseDirectTransport {
  ZB_CLASS(TzbBasePooledTransport, TzbBaseDirectTransport)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbPooledTransportException)

 public:
  explicit TzbBasePooledTransport(TComponent* aOwner);
  ~TzbBasePooledTransport() override;

  // ---------------------------------------------------------------------------
  // Server side
  // ---------------------------------------------------------------------------

  // Properties. Setting one to a different value requires Inactive, except
  // CallbackThreadCount and ConcurrentIOCPThreads (Inactive or Stopped);
  // CompressType, CompressLimit and MaxMessageSize are plain fields.
  uint16_t Port() const noexcept { return btPort; }
  void SetPort(uint16_t aValue);
  uint8_t CompressType() const noexcept { return btCompressType.load(std::memory_order_relaxed); }
  void SetCompressType(uint8_t aValue) noexcept { btCompressType.store(aValue, std::memory_order_relaxed); }
  uint32_t CompressLimit() const noexcept { return btCompressLimit.load(std::memory_order_relaxed); }
  void SetCompressLimit(uint32_t aValue) noexcept { btCompressLimit.store(aValue, std::memory_order_relaxed); }
  uint64_t MaxMessageSize() const noexcept { return btMaxMessageSizeValue.load(std::memory_order_relaxed); }
  void SetMaxMessageSize(uint64_t aValue) noexcept { btMaxMessageSizeValue.store(aValue, std::memory_order_relaxed); }
  TzbThreadPriority ServerThreadPriority() const noexcept { return btServerThreadPriority; }
  void SetServerThreadPriority(TzbThreadPriority aValue);
  // Advisory on this platform: the queue wakes one waiting worker per entry.
  uint8_t ConcurrentIOCPThreads() const noexcept { return btConcurrentIOCPThreads; }
  void SetConcurrentIOCPThreads(uint8_t aValue);
  TzbThreadPriority HeartbeatThreadPriority() const noexcept { return btHeartbeatThreadPriority; }
  void SetHeartbeatThreadPriority(TzbThreadPriority aValue);
  uint32_t HeartbeatInterval() const noexcept { return btHeartbeatInterval; }
  void SetHeartbeatInterval(uint32_t aValue);
  TzbThreadPriority WatchdogThreadPriority() const noexcept { return btWatchdogThreadPriority; }
  void SetWatchdogThreadPriority(TzbThreadPriority aValue);
  uint32_t WatchdogInterval() const noexcept { return btWatchdogInterval; }
  void SetWatchdogInterval(uint32_t aValue);
  uint32_t LostConnectionTimeout() const noexcept { return btLostConnectionTimeout; }
  void SetLostConnectionTimeout(uint32_t aValue);
  bool OverlappedClient() const noexcept { return btOverlappedClient; }
  void SetOverlappedClient(bool aValue);
  TzbThreadPriority CallbackThreadPriority() const noexcept { return btCallbackThreadPriority; }
  void SetCallbackThreadPriority(TzbThreadPriority aValue);
  uint8_t CallbackThreadCount() const noexcept { return btCallbackThreadCount; }
  void SetCallbackThreadCount(uint8_t aValue);
  // Before a logon (plain fields, any state): the largest message in bytes,
  // the time in ms to register and log on (0: no limit; checked at each
  // watchdog tick), and the open connections (0: no limit).
  uint32_t MaxLogonMessageSize() const noexcept { return btMaxLogonMessageSize.load(std::memory_order_relaxed); }
  void SetMaxLogonMessageSize(uint32_t aValue);
  // Failed logons: each is warned of and, as they repeat from an address,
  // answered later (zbllLogonThrottle.h); the setting FailedLogonDelay
  // (default on) switches the delays. Any state.
  TzbLogonThrottle& LogonThrottle() noexcept { return btLogonThrottle; }
  bool FailedLogonDelay() const { return btLogonThrottle.Delays(); }
  void SetFailedLogonDelay(bool aValue) { btLogonThrottle.SetDelays(aValue); }
  uint32_t LogonTimeout() const noexcept { return btLogonTimeout.load(std::memory_order_relaxed); }
  void SetLogonTimeout(uint32_t aValue) noexcept { btLogonTimeout.store(aValue, std::memory_order_relaxed); }
  uint32_t MaxConnections() const noexcept { return btMaxConnections.load(std::memory_order_relaxed); }
  void SetMaxConnections(uint32_t aValue) noexcept { btMaxConnections.store(aValue, std::memory_order_relaxed); }
  // What MaxConnections can reach while the transport listens: no more than
  // the open-file limit allows (zbptConnectionsFileLimitAllows, taken at the
  // start, which warns when it cuts MaxConnections); 0: no limit.
  uint32_t EffectiveMaxConnections() const noexcept;
  bool ServerStarted() const noexcept { return btServerStarted.load(std::memory_order_acquire); }
  // Set by the concrete transport once it accepts (start), cleared when it
  // stops accepting.
  void SetServerStarted(bool aValue) noexcept { btServerStarted.store(aValue, std::memory_order_release); }

  // Pool state.
  int32_t WaitingThreads() const noexcept { return btWaitingThreads.load(std::memory_order_acquire); }
  int32_t ServerThreadCount();
  int32_t Processing() const noexcept { return static_cast<int32_t>(btProcessing.Read(0)); }
  int32_t ServerConnectionCount();
  // The completion queue and its reactor; nil while not started.
  TzbCompletionQueue* CompletionQueue() const noexcept { return btIoCompletionPort.get(); }
  TzbEpollReactor* Reactor() const noexcept { return btReactor.get(); }
  // Creates one worker (the concrete transport's start step creates the first).
  void btCreateServerThread();
  // A medium asks before it takes a new client: false at MaxConnections open
  // connections (aIdle of them waiting for a client, not counted), with a
  // warning at most once a minute; the medium then closes the client.
  bool btAdmitConnection(int32_t aIdle = 0);
  // Forces every connection that has not registered and logged on within
  // LogonTimeout to disconnect (each watchdog tick).
  void btCloseLateConnections();

  // Virtual operations, in slot order.
  virtual void btHeartbeat();
  virtual void btWatchdog();
  // Guarantees a waiting worker: posts key 2 with an event and waits for it.
  virtual void btBreath();
  virtual TzbBaseCallbackThread* btCreateCallbackThread();
  // The concrete client connection (zbNew: it connects as it is made).
  virtual TzbBaseClientConnection* btCreateClientConnection() = 0;
  virtual void btBeforeWait() {}
  virtual void btMessageReceived(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                 const uint8_t* aBuffer, uint64_t aBufferSize);
  // Types 1 and 3; aBody is the restored body.
  virtual void btProcessRequest(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, const uint8_t* aBody,
                                uint64_t aBodySize);
  virtual void btRegisterTransport(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                   const uint8_t* aBody, uint64_t aBodySize);
  virtual void btAttachConnection(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                  const uint8_t* aBody, uint64_t aBodySize);
  virtual void btLogon(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, const uint8_t* aBody,
                       uint64_t aBodySize);
  virtual void btTerminateSession(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader);
  virtual void btHeartbeatReceived(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader);
  virtual void btSetCallbackConnection(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader);
  virtual std::string btConnectionsCaption() { return "Connections"; }

  // A reply of type 2 with a compressed body, read by a client connection:
  // restores it and hands it to aReplyCallback through btDoCallBack.
  void btDeliverReply(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aBodyLen,
                      TzbReplyCallback aReplyCallback, void* aReplyCookie);
  // Takes the error-text block off the front of the body into the thread's
  // last converted exception; false when it does not fit.
  bool btReadErrorText(const TzbBaseHeader& aHeader, const uint8_t*& aBody, uint64_t& aBodyLen);
  // The logon cipher (under its own lock).
  TzbLogonCipher& LogonCipher() noexcept { return *btBlowFish; }

  void btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen) override;
  TzbIntf<IInterface> btGetSessionCallback() override;
  void Write(TObject* aConnection, TzbTransportID aTransportID, TzbSessionID aSessionID,
             TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType, uint32_t aErrorCode,
             uint8_t aCompressType, uint32_t aUncompressedSize, const void* aBuffer, uint32_t aBufferSize) override;
  bool IsConnected() override;
  int32_t ConnectionCount() override;
  void Broadcast(TzbMsgID aMsgID, TzbThreadPriority aThreadPriority, const void* aRequestData,
                 int32_t aRequestDataLen, uint32_t aTimeOut) override;

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;
  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;

 protected:
  friend class TzbBaseServerThread;
  friend class TzbBaseServerConnection;

  uint64_t btMaxMessageSize() override { return MaxMessageSize(); }
  // Start and stop steps (Stopped to Started and back).
  void scStarting() override;
  void scStopping() override;

  // Every key the transport itself posts (stop, breath, watchdog) goes
  // through here.
  virtual void btPostQueued(uintptr_t aKey, uintptr_t aCount);
  // One warning per transport while the default logon key is in use.
  void btWarnDefaultLogonKey();
  // A logon once any wait its address owes is over: checked and answered.
  void btLogonChecked(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, const uint8_t* aBody,
                      uint64_t aBodySize);
  // After a logon's check: a refused one (10036) or one the engine opened
  // without a user (an open server's failed login) is a failed logon.
  void btNoteLogon(TzbBaseConnection* aConnection, const std::string& aUserName, uint32_t aError,
                   TzbSessionID aEngineSession);
  // Stop: fail every client-transport record and wait for them; fail every
  // session record; free what is left at the end.
  void btFailRemoteRecords();
  void btFreeRemoteRecords();

 private:
  // The worker's loop body; false when the worker ends.
  bool btServeCompletion();
  // The event-log link for converted exceptions; nil while not logging.
  IzbLogWriter* btLogWriter();
  // Frees the workers that ended.
  void btReapServerThreads();
  void btAnswerUnlessPost(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, uint8_t aMsgType,
                          uint32_t aErrorCode);

  std::atomic<int32_t> btProcessingWatchdog{0};
  // Events of breaths whose entry no worker took before the stop: an entry
  // still queued may name one, so they live until the queue is gone.
  TzbPadlock btAbandonedBreathsLock;
  std::vector<TzbEvent*> btAbandonedBreaths;
  // Messages being processed, counted by the thread that processes them.
  TzbStripedCounters<1> btProcessing;
  std::unique_ptr<TzbCompletionQueue> btIoCompletionPort;
  std::unique_ptr<TzbEpollReactor> btReactor;
  std::unique_ptr<TzbLogonCipher> btBlowFish;  // locks itself
  std::unique_ptr<TzbListPadlock> btServerConnections;
  std::atomic<bool> btServerStarted{false};
  TzbThreadPriority btServerThreadPriority = zbThreadPriorityNormal;
  std::unique_ptr<TzbListPadlock> btServerThreads;
  std::atomic<int32_t> btWaitingThreads{0};
  TzbPadlock btFinishedThreadsLock;
  std::unique_ptr<TzbList> btFinishedThreads;  // ended workers, freed later
  TzbThreadPriority btCallbackThreadPriority = zbThreadPriorityNormal;
  TzbThreadPriority btHeartbeatThreadPriority = zbThreadPriorityTimeCritical;
  uint32_t btHeartbeatInterval = zbptDefaultHeartbeatInterval;
  TzbThreadPriority btWatchdogThreadPriority = zbThreadPriorityHighest;
  uint32_t btWatchdogInterval = zbptDefaultWatchdogInterval;
  uint32_t btLostConnectionTimeout = zbptDefaultLostConnectionTimeout;
  std::atomic<uint32_t> btCompressLimit{zbDefaultCompressLimit};
  std::atomic<uint8_t> btCompressType{0};
  std::atomic<uint64_t> btMaxMessageSizeValue{zbDefaultMaxMessageSize};
  std::atomic<uint32_t> btMaxLogonMessageSize{zbptDefaultMaxLogonMessageSize};
  std::atomic<uint32_t> btLogonTimeout{zbptDefaultLogonTimeout};
  std::atomic<uint32_t> btMaxConnections{zbptDefaultMaxConnections};
  std::atomic<uint32_t> btFileLimitConnections{0};  // at the start; 0: no limit
  // The last refused-connection warning: its tick, the refusals since.
  TzbPadlock btRefusedLock;  // the three below
  uint32_t btRefusedWarnedAt = 0;
  uint64_t btRefusedCount = 0;
  bool btRefusedWarned = false;
  uint8_t btCallbackThreadCount = 0;
  uint8_t btConcurrentIOCPThreads = 0;
  uint16_t btPort = zbptDefaultPort;
  bool btOverlappedClient = false;
  TzbLogonThrottle btLogonThrottle;
  // Connections whose logon waits: one each; a second closes the connection.
  std::mutex btLogonWaitingLock;
  std::vector<TzbBaseConnection*> btLogonWaiting;

  // ---------------------------------------------------------------------------
  // Records and server-to-client calls
  // ---------------------------------------------------------------------------

 public:
  int32_t RemoteTransportCount();
  int32_t RemoteSessionCount();
  // Listening side of the calls that reach a client (Request, Post,
  // EstablishConnection and TerminateConnection dispatch here by mode).
  uint32_t btListenEstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                                       const std::string& aPassword, uint32_t aTimeOut, int32_t aClientVersion,
                                       int32_t& aServerVersion, TzbSessionID& aSessionID);
  void btListenRequest(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
                       TzbMsgID aMsgID, uint32_t aTimeOut, const void* aRequestData, int32_t aRequestDataLen,
                       TzbReplyCallback aReplyCallback, void* aReplyCookie);
  void btListenPost(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
                    TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen, uint32_t aTimeOut);
  void btListenTerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID, uint32_t aTimeOut);

 protected:
  friend class TzbBaseRemoteTransport;
  friend class TzbBaseRemoteSession;
  friend class TzbWatchdogThread;

  // Client-transport records: items are the records. Session records:
  // items are the engine session ids (as pointers), data the records; many
  // readers.
  std::unique_ptr<TzbListPadlock> btRemoteTransports;
  std::unique_ptr<TzbListPortal> btRemoteSessions;
  TzbWatchdogThread* btWatchdogThread = nullptr;

  // ---------------------------------------------------------------------------
  // Client side
  // ---------------------------------------------------------------------------

 public:
  uint32_t EstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                               const std::string& aPassword, uint32_t aTimeOut, int32_t aClientVersion,
                               int32_t& aServerVersion, TzbSessionID& aSessionID) override;
  void Request(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint32_t aTimeOut, const void* aRequestData, int32_t aRequestDataLen,
               TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Post(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
            TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen, uint32_t aTimeOut) override;
  void TerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID, uint32_t aTimeOut) override;

  TzbTransportID TransportID() const noexcept { return btTransportID.load(std::memory_order_acquire); }
  uint32_t TransportMarker() const noexcept { return btTransportMarker; }
  // The server is considered lost (sending side).
  bool Failed() const noexcept { return btFailed.load(std::memory_order_acquire); }
  int32_t ClientConnectionCount();
  int32_t CallbackThreadCountRunning();

  // An idle connection, or a new one (registering or attaching it).
  TzbBaseClientConnection* btGetConnection();
  // What a connection's Read with a reply callback does with the answer it
  // read (aRest: the bytes after the header): any type but a reply, or an
  // error block that does not fit, reaches the callback as 11276 with no
  // data; otherwise the reply, restored when it came compressed.
  void btDeliverAnswer(const TzbBaseHeader& aHeader, const uint8_t* aRest, uint64_t aRestLen,
                       TzbReplyCallback aReplyCallback, void* aReplyCookie);

  static void SetNetIdle(TzbNetIdleEvent aNetIdle, uint32_t aInterval, uint32_t aMask);
  static bool GetNetIdle(TzbNetIdleEvent& aNetIdle, uint32_t& aInterval, uint32_t& aMask);

 protected:
  friend class TzbBaseClientConnection;
  friend class TzbBaseCallbackThread;
  friend class TzbHeartbeatThread;

  // The sending side's start step (after the common one) and its part of
  // the stop step (callback threads, client connections, identity).
  void btStartSending();
  void btStopSending();
  // Registers the transport on aConnection, or attaches aConnection when
  // another thread registered meanwhile; raises 11278 or 11276.
  void btRegisterOrAttach(TzbBaseClientConnection* aConnection);

  std::atomic<bool> btFailed{false};
  // Set while the sending side stops, until it starts again: no connection
  // is handed out then.
  std::atomic<bool> btStoppingSending{false};
  std::unique_ptr<TzbListPadlock> btClientConnections;
  std::unique_ptr<TzbThreadSafeStack> btAvailableConnections;
  std::unique_ptr<TzbListPadlock> btCallbackThreads;
  TzbHeartbeatThread* btHeartbeatThread = nullptr;
  std::atomic<TzbTransportID> btTransportID{0};
  uint32_t btTransportMarker = 0;
};
