// Client-transport records, session records, session callbacks, the
// watchdog and the calls from the server to a client.
//
// Identifiers. A client names its client-transport record and its session
// records by 32-bit numbers it got from the server. They are random, never
// 0, never $FFFFFFFF and never the number of a live record, so that a
// stale or guessed number is unlikely to name anybody's record. Two
// process-wide tables resolve them, each a map under its own reader/writer
// portal.
//
// Holds. A record counts its holders minus one (0: the owner's hold alone);
// the thread that drops the last hold frees it.
//   1. A lookup finds the record under the table's read access and takes a
//      hold before it leaves; Free takes the write access to mark the record
//      destroying and take it out of the table, and only then drops the
//      owner's hold. So no record is freed between a lookup and its hold.
//   2. Free also takes the record out of every list from which others take
//      holds (the transport's record lists, the client-transport record's
//      sessions), so a hold taken under such a list's lock is never a hold
//      on a record whose last hold is already gone.
//   3. A connection holds the client-transport record it was attached to
//      until it is destroyed, a session record holds its own until it is
//      destroyed: their record pointers stay valid while they live.
//
// Client-transport record:
//
//   registered --last request connection goes--> lost --attach with marker--> registered
//       |                                          |
//       |  watchdog (heartbeats stopped),          |  watchdog (LostConnectionTimeout),
//       |  transport stop                          |  transport stop
//       v                                          v
//     failed: sessions failed and freed, connections forced off --> freed
//
// A lost record without sessions is freed at once.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <map>
#include <unordered_map>

#include "foundation/zbllCipher.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSyncPortal.h"
#include "foundation/zbllThread.h"
#include "platform/zbCompletionQueue.h"
#include "platform/zbEvent.h"
#include "platform/zbSystem.h"
#include "platform/zbThread.h"
#include "transport/zbptBasePooledTransport.h"

namespace {

constexpr const char* kRemoteTransportClosing = "RemoteTransport is closing";
constexpr const char* kCallbacksNotSupported = "Callbacks are not supported by this connection";

// Markers of a live record, cleared when it is destroyed.
constexpr uint32_t kRemoteTransportMagic = 0x7A627274;  // "zbrt"
constexpr uint32_t kRemoteSessionMagic = 0x7A627273;    // "zbrs"

// The slice of Fail's waits for other threads.
constexpr auto kFailSlice = std::chrono::milliseconds(10);
// A callback wait without a time-out of its own.
constexpr uint32_t kCallbackWaitSlice = 1000;
// The watchdog thread gives up after this many exceptions.
constexpr int kWatchdogMaxErrors = 10;

uint32_t RandomUInt32() {
  uint64_t random = 0;
  TzbBlowFishRC4::GetRandom64(&random);
  return static_cast<uint32_t>(random ^ (random >> 32));
}

// Identifiers of the live records of one kind, under their portal.
template <class TRecord>
class TIdentifierTable {
 public:
  TzbInternalReadWritePortal& Portal() noexcept { return itPortal; }

  // Under write access: a fresh identifier for aRecord.
  uint32_t Register(TRecord* aRecord) {
    uint32_t id;
    do {
      id = RandomUInt32();
    } while (id == 0 || id == 0xFFFFFFFFu || itRecords.count(id) != 0);
    itRecords.emplace(id, aRecord);
    return id;
  }
  // Under read or write access.
  TRecord* Find(uint32_t aID) const {
    const auto it = itRecords.find(aID);
    return it == itRecords.end() ? nullptr : it->second;
  }
  // Under write access.
  void Erase(uint32_t aID) { itRecords.erase(aID); }

 private:
  TzbInternalReadWritePortal itPortal;
  std::unordered_map<uint32_t, TRecord*> itRecords;
};

// Made on first use and never freed: records may go while the process ends.
TIdentifierTable<TzbBaseRemoteTransport>& TransportTable() {
  static auto* sTable = new TIdentifierTable<TzbBaseRemoteTransport>();
  return *sTable;
}
TIdentifierTable<TzbBaseRemoteSession>& SessionTable() {
  static auto* sTable = new TIdentifierTable<TzbBaseRemoteSession>();
  return *sTable;
}

template <class TRecord>
class TTableRead {
 public:
  explicit TTableRead(TIdentifierTable<TRecord>& aTable) : fTable(aTable) { fTable.Portal().BeginRead(); }
  ~TTableRead() { fTable.Portal().EndRead(); }
  TTableRead(const TTableRead&) = delete;
  TTableRead& operator=(const TTableRead&) = delete;

 private:
  TIdentifierTable<TRecord>& fTable;
};

template <class TRecord>
class TTableWrite {
 public:
  explicit TTableWrite(TIdentifierTable<TRecord>& aTable) : fTable(aTable) { fTable.Portal().BeginWrite(); }
  ~TTableWrite() { fTable.Portal().EndWrite(); }
  TTableWrite(const TTableWrite&) = delete;
  TTableWrite& operator=(const TTableWrite&) = delete;

 private:
  TIdentifierTable<TRecord>& fTable;
};

// Releases a record's hold at the end of a scope.
template <class TRecord>
class THeld {
 public:
  explicit THeld(TRecord* aRecord = nullptr) noexcept : fRecord(aRecord) {}
  ~THeld() {
    if (fRecord) fRecord->Unlock();
  }
  THeld(const THeld&) = delete;
  THeld& operator=(const THeld&) = delete;
  TRecord*& Ref() noexcept { return fRecord; }
  TRecord* operator->() const noexcept { return fRecord; }
  TRecord* Get() const noexcept { return fRecord; }

 private:
  TRecord* fRecord;
};

// Reaches the reply callback once: what the call delivers, or its failure.
struct TRecordsOnceCookie {
  TzbReplyCallback Callback;
  void* Cookie;
  bool Called = false;

  static void Deliver(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen,
                      void* aCookie) {
    auto* self = static_cast<TRecordsOnceCookie*>(aCookie);
    if (self->Called) return;
    self->Called = true;
    if (self->Callback) self->Callback(aMsgID, aErrorCode, aReplyData, aReplyDataLen, self->Cookie);
  }
};

// Only the first caller of a flag does the work.
bool SetOnce(std::atomic<int32_t>& aFlag) noexcept { return aFlag.exchange(1, std::memory_order_acq_rel) == 0; }

// The request of an IzbSessionRequests caller, waited for through a cookie.
TzbReplyCookie MakeCookie(TzbMsgID aMsgID, void* aReply, uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) {
  TzbReplyCookie cookie;
  cookie.rcExpectedMsgID = aMsgID;
  cookie.rcResult = zbErr::NotApplicable;  // no reply came
  cookie.rcDestination = aReply;
  cookie.rcReplyLen = aReplyLen;
  cookie.rcMode = aReplyType;
  return cookie;
}

}  // namespace

// --- TzbBaseServerConnection (records part) ------------------------------------

// The record pointer is set once, when the connection is attached, and
// stays valid while the connection lives: the connection holds its record
// until it is destroyed. So any thread may read it without a lock, and a
// connection may leave its record from two threads at once.
void TzbBaseServerConnection::Detach() {
  TzbBaseRemoteTransport* record = bscRemoteTransport;
  if (!record) return;
  record->DetachConnection(this);
  // Its last hold went: nobody else looks at the connection any more.
  if (Destroying()) {
    bscRemoteTransport = nullptr;
    record->Unlock();
  }
}

void TzbBaseServerConnection::SetAsCallback() {
  Hold();
  Deactivate();
}

// --- TzbBaseRemoteTransport -------------------------------------------------------

TzbBaseRemoteTransport::TzbBaseRemoteTransport(TzbBasePooledTransport* aTransport, const std::string& aRemoteAddress,
                                               uint8_t aRemoteMsgVersion, uint64_t aHeartbeatInterval)
    : brtMarker(0),
      brtRemoteAddress(aRemoteAddress),
      brtRemoteMsgVersion(aRemoteMsgVersion),
      brtTransport(aTransport),
      brtHeartbeatInterval(aHeartbeatInterval),
      brtConnections(std::make_unique<TzbListPadlock>(new TzbList())),
      brtSessions(std::make_unique<TzbListPadlock>(new TzbList())),
      brtCallbacks(std::make_unique<TzbListPadlock>(new TzbList())),
      brtCallbackEvent(std::make_unique<TzbEvent>()) {
  // A random marker: a tick count would be easy to guess for anyone who
  // knows when the client registered.
  do {
    brtMarker = RandomUInt32();
  } while (brtMarker == 0);
  Touch();
  brtMagicNumber.store(kRemoteTransportMagic, std::memory_order_release);
  {
    TTableWrite<TzbBaseRemoteTransport> write(TransportTable());
    brtID = TransportTable().Register(this);
  }
  brtTransport->btRemoteTransports->Add(this);
}

TzbBaseRemoteTransport::~TzbBaseRemoteTransport() {
  brtMarker = 0;
  try {
    Fail();
  } catch (...) {
  }
  // Free took it out of the tables and lists; a record that was never freed
  // (its constructor's caller failed) leaves them here.
  {
    TTableWrite<TzbBaseRemoteTransport> write(TransportTable());
    if (TransportTable().Find(brtID) == this) TransportTable().Erase(brtID);
  }
  brtTransport->btRemoteTransports->Remove(this);
  brtMagicNumber.store(0, std::memory_order_release);
}

uint32_t TzbBaseRemoteTransport::LookupByID(TzbTransportID aTransportID, TzbBaseRemoteTransport*& aTransport) {
  aTransport = nullptr;
  if (aTransportID == 0 || aTransportID == 0xFFFFFFFFu) return zbErr::InvalidHandle;
  TTableRead<TzbBaseRemoteTransport> read(TransportTable());
  TzbBaseRemoteTransport* record = TransportTable().Find(aTransportID);
  if (!record || record->brtMagicNumber.load(std::memory_order_acquire) != kRemoteTransportMagic ||
      record->Destroying() || record->Failed())
    return zbErr::InvalidHandle;
  record->Lock();
  aTransport = record;
  return 0;
}

uint32_t TzbBaseRemoteTransport::TickCount() const { return brtTransport->btTickCount(); }

void TzbBaseRemoteTransport::Lock() noexcept { brtLock.fetch_add(1, std::memory_order_acq_rel); }

void TzbBaseRemoteTransport::Unlock() {
  if (brtLock.fetch_sub(1, std::memory_order_acq_rel) != 0) return;
  if (SetOnce(brtFreeing)) Destroy();  // delete would mean Free: the owner's release
}

void TzbBaseRemoteTransport::Free() {
  {
    TTableWrite<TzbBaseRemoteTransport> write(TransportTable());
    if (!SetOnce(brtDestroying)) return;
    TransportTable().Erase(brtID);
  }
  brtTransport->btRemoteTransports->Remove(this);
  Unlock();
}

void TzbBaseRemoteTransport::Touch() {
  if (brtHeartbeatInterval > 0) brtLastMessage.store(TickCount(), std::memory_order_release);
}

std::vector<TzbBaseRemoteSession*> TzbBaseRemoteTransport::HoldSessions() {
  std::vector<TzbBaseRemoteSession*> sessions;
  TzbListReadHold read(*brtSessions);
  for (int32_t i = read.List().Count() - 1; i >= 0; --i) {
    auto* session = static_cast<TzbBaseRemoteSession*>(read.List().blGet(i));
    session->Lock();
    sessions.push_back(session);
  }
  return sessions;
}

void TzbBaseRemoteTransport::DisconnectAll(TzbListPadlock& aList) {
  for (;;) {
    std::vector<TzbBaseServerConnection*> held;
    {
      // Under the list's lock a connection cannot finish leaving it, so it
      // is still there to be held. One whose last hold already went is on
      // its way out even before it says so: a disconnect posted for it now
      // would be served after it is freed.
      TzbListWriteHold write(aList);
      TzbWriteableList& list = write.List();
      if (list.Count() == 0) return;
      for (int32_t i = list.Count() - 1; i >= 0; --i) {
        auto* connection = static_cast<TzbBaseServerConnection*>(list.blGet(i));
        if (!connection->Destroying() && connection->TryHold()) held.push_back(connection);
      }
    }
    // Told outside the lock: letting go of the last hold frees the
    // connection, which leaves this list on the way.
    for (TzbBaseServerConnection* connection : held) {
      try {
        connection->ForceDisconnect();
      } catch (...) {
      }
      connection->Unhold();
    }
    std::this_thread::sleep_for(kFailSlice);
  }
}

void TzbBaseRemoteTransport::Fail() {
  Lock();
  THeld<TzbBaseRemoteTransport> hold(this);
  if (!SetOnce(brtFailed)) return;
  try {
    const int32_t connections = brtConnections->Count();
    for (TzbBaseRemoteSession* session : HoldSessions()) {
      try {
        session->Fail();
      } catch (...) {
      }
      session->Unlock();
    }
    // Waiters for a callback connection see the record closing.
    while (const int32_t waiting = brtWaitingForCallbacks.load(std::memory_order_acquire)) {
      for (int32_t i = 0; i <= waiting; ++i) brtCallbackEvent->SignalEvent();
      std::this_thread::sleep_for(kFailSlice);
    }
    DisconnectAll(*brtCallbacks);
    try {
      DisconnectAll(*brtConnections);
    } catch (...) {
      brtConnections->Clear();
    }
    for (TzbBaseRemoteSession* session : HoldSessions()) {
      try {
        session->Free();
      } catch (...) {
      }
      session->Unlock();
    }
    // Also when connections were there and all left before the sessions
    // went: nobody else would free the record then.
    if (connections == 0 || brtConnections->Count() == 0) Free();
  } catch (...) {
  }
}

void TzbBaseRemoteTransport::AttachConnection(TzbBaseServerConnection* aConnection) {
  Lock();  // the connection's hold, dropped when it is destroyed
  Touch();
  aConnection->bscRemoteTransport = this;
  brtConnections->Add(aConnection);
  if (brtIsLost.exchange(false, std::memory_order_acq_rel)) TellSessionsAway(0);
}

void TzbBaseRemoteTransport::TellSessionsAway(uint32_t aWindowMs) noexcept {
  try {
    for (TzbBaseRemoteSession* session : HoldSessions()) {
      try {
        brtTransport->btSessionConnectionAway(session->SessionID(), aWindowMs);
      } catch (...) {
      }
      session->Unlock();
    }
  } catch (...) {
  }
}

void TzbBaseRemoteTransport::DetachConnection(TzbBaseServerConnection* aConnection) {
  int32_t remaining = 0;
  {
    TzbListWriteHold write(*brtConnections);
    if (write.List().IndexOf(aConnection) < 0) return;  // left already
    brtCallbacks->Remove(aConnection);
    write.List().Remove(aConnection);
    remaining = write.List().Count();
    if (brtSupportsCallbacks.load(std::memory_order_acquire)) remaining -= brtCallbacks->Count();
  }
  if (!Destroying() && remaining <= 0) {
    brtLastMessage.store(TickCount(), std::memory_order_release);
    brtIsLost.store(true, std::memory_order_release);
    if (brtSessions->Count() == 0)
      Free();
    else
      TellSessionsAway(std::max<uint32_t>(brtTransport->LostConnectionTimeout(), 1));
  }
}

void TzbBaseRemoteTransport::ParkCallback(TzbBaseServerConnection* aConnection) {
  {
    TzbListWriteHold write(*brtConnections);
    // A connection that left its record meanwhile is not parked. Nor is
    // one twice: leaving takes it off the list once, and an entry left
    // behind would keep the record's last disconnect waiting for good.
    if (write.List().IndexOf(aConnection) < 0 || IsParked(aConnection)) return;
    brtSupportsCallbacks.store(true, std::memory_order_release);
    brtCallbacks->Add(aConnection);
  }
  brtCallbackEvent->SignalEvent();
}

bool TzbBaseRemoteTransport::IsParked(TzbBaseServerConnection* aConnection) {
  TzbListReadHold read(*brtCallbacks);
  return read.List().IndexOf(aConnection) >= 0;
}

TzbBaseServerConnection* TzbBaseRemoteTransport::AcquireCallbackConnection(uint32_t aTimeout) {
  brtWaitingForCallbacks.fetch_add(1, std::memory_order_acq_rel);
  struct TUncount {
    std::atomic<int32_t>& Counter;
    ~TUncount() { Counter.fetch_sub(1, std::memory_order_acq_rel); }
  } uncount{brtWaitingForCallbacks};
  auto closing = [this] {
    return Destroying() || Failed() || brtFreeing.load(std::memory_order_acquire) != 0;
  };
  uint32_t slice = aTimeout > 0 ? aTimeout : kCallbackWaitSlice;
  for (;;) {
    if (closing()) brtTransport->zbcRaiseErrorRes(kRemoteTransportClosing);
    {
      TzbListWriteHold write(*brtCallbacks);
      TzbWriteableList& list = write.List();
      for (int32_t i = list.Count() - 1; i >= 0; --i) {
        auto* connection = static_cast<TzbBaseServerConnection*>(list.blGet(i));
        list.Delete(i);
        // One whose last hold went is on its way out: not for use.
        if (!connection->Destroying() && connection->TryHold()) return connection;
      }
    }
    if (IsLost()) {
      if (closing()) brtTransport->zbcRaiseErrorRes(kRemoteTransportClosing);
      slice = 1;
    }
    brtCallbackEvent->WaitFor(slice);  // a time-out raises 15461
  }
}

void TzbBaseRemoteTransport::GiveBack(TzbBaseServerConnection* aConnection, bool aFailed) {
  if (!aFailed) {
    aConnection->Deactivate();
    return;
  }
  // Where the failed exchange left the stream is unknown: the connection
  // leaves the record and is closed.
  try {
    aConnection->Detach();
    aConnection->ForceDisconnect();
  } catch (...) {
  }
  aConnection->Unhold();
}

void TzbBaseRemoteTransport::AddSession(TzbBaseRemoteSession* aSession) {
  Touch();
  brtSessions->Add(aSession);
}

void TzbBaseRemoteTransport::RemoveSession(TzbBaseRemoteSession* aSession) { brtSessions->Remove(aSession); }

void TzbBaseRemoteTransport::Post(TzbSessionID aSessionID, bool aCallbackFlag, TzbThreadPriority aThreadPriority,
                                  TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen,
                                  uint32_t aTimeout) {
  if (!SupportsCallbacks()) return;
  TzbBaseServerConnection* connection = nullptr;
  try {
    TzbMessageBuffer buffer;
    const uint32_t length = aRequestData && aRequestDataLen > 0 ? static_cast<uint32_t>(aRequestDataLen) : 0;
    const uint8_t compressType = brtTransport->CompressType();
    const TzbWireBody wire = zbCompressBody(compressType, brtTransport->CompressLimit(),
                                           static_cast<const uint8_t*>(aRequestData), length, buffer);
    connection = AcquireCallbackConnection(aTimeout);
    brtTransport->Write(connection, aCallbackFlag ? 0 : zbReverseSessionTransportID, aSessionID, aThreadPriority,
                        aMsgID, zbmtPost, 0, compressType, wire.UncompressedSize, wire.Length > 0 ? wire.Data : nullptr,
                        wire.Length);
    GiveBack(std::exchange(connection, nullptr), false);
  } catch (...) {
    if (connection) GiveBack(connection, true);
  }
}

void TzbBaseRemoteTransport::Request(TzbSessionID aSessionID, bool aCallbackFlag, TzbThreadPriority aThreadPriority,
                                     TzbMsgID aMsgID, uint32_t aTimeout, const void* aRequestData,
                                     int32_t aRequestDataLen, TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  TRecordsOnceCookie once{aReplyCallback, aReplyCookie};
  if (!SupportsCallbacks()) {
    brtTransport->btDoCallBack(TRecordsOnceCookie::Deliver, aMsgID, zbErr::LostCommunication, nullptr, 0, &once, 0);
    return;
  }
  TzbBaseServerConnection* connection = nullptr;
  try {
    TzbMessageBuffer buffer;
    const uint32_t length = aRequestData && aRequestDataLen > 0 ? static_cast<uint32_t>(aRequestDataLen) : 0;
    const uint8_t compressType = brtTransport->CompressType();
    const TzbWireBody wire = zbCompressBody(compressType, brtTransport->CompressLimit(),
                                           static_cast<const uint8_t*>(aRequestData), length, buffer);
    connection = AcquireCallbackConnection(aTimeout);
    connection->Transact(aCallbackFlag ? 0 : zbReverseSessionTransportID, aSessionID, aThreadPriority, aMsgID,
                         zbmtRequest, 0, compressType, wire.UncompressedSize, wire.Length > 0 ? wire.Data : nullptr,
                         wire.Length, TRecordsOnceCookie::Deliver, &once);
    GiveBack(std::exchange(connection, nullptr), false);
  } catch (...) {
    if (connection) GiveBack(connection, true);
    if (!once.Called)
      brtTransport->btDoCallBack(TRecordsOnceCookie::Deliver, aMsgID, zbErr::LostCommunication, nullptr, 0, &once, 0);
  }
}

uint32_t TzbBaseRemoteTransport::EstablishConnection(const std::string& aUserName, const std::string& aPassword,
                                                     uint32_t aTimeOut, int32_t aClientVersion,
                                                     int32_t& aServerVersion, TzbSessionID& aSessionID) {
  aServerVersion = aClientVersion;
  aSessionID = 0;
  if (!SupportsCallbacks()) return EzbBaseException::zbSetMessage(zbErr::NotSupported, kCallbacksNotSupported);
  TzbBaseServerConnection* connection = nullptr;
  try {
    TzbLogonRequest request;
    request.UserName = aUserName;
    request.Password = aPassword;
    request.Timeout = static_cast<int32_t>(aTimeOut);
    request.ClientVersion = aClientVersion;
    const TzbLogonBody body = zbWriteLogonRequest(brtTransport->LogonCipher(), request);
    connection = AcquireCallbackConnection(aTimeOut);
    brtTransport->Write(connection, zbReverseSessionTransportID, 0, 0, zbLogonMsgID, zbmtLogon, 0, 0, 0, body.data(),
                        static_cast<uint32_t>(body.size()));
    TzbBaseHeader answer;
    TzbMessageBuffer rest;
    const uint64_t restLength = connection->Read(answer, rest);
    TzbMessageRest split;
    uint32_t result = zbSplitMessage(answer, rest.Data(), restLength, split);
    if (result == 0) {
      zbStoreErrorText(answer, split);
      int32_t serverVersion = 0;
      TzbSessionID session = 0;
      result = zbReadLogonReply(answer, split.Body, split.BodyLength, session, serverVersion);
      if (result == 0) {
        aSessionID = session;
        aServerVersion = serverVersion;
      }
    }
    GiveBack(std::exchange(connection, nullptr), false);
    return result;
  } catch (...) {
    if (connection) GiveBack(connection, true);
    return zbErr::LostCommunication;
  }
}

void TzbBaseRemoteTransport::TerminateConnection(TzbSessionID aSessionID, uint32_t aTimeOut) {
  TzbBaseServerConnection* connection = nullptr;
  try {
    connection = AcquireCallbackConnection(aTimeOut);
    brtTransport->Write(connection, zbReverseSessionTransportID, aSessionID, 0, 0, zbmtTerminateSession, 0, 0, 0,
                        nullptr, 0);
    GiveBack(std::exchange(connection, nullptr), false);
  } catch (...) {
    if (connection) GiveBack(connection, true);
  }
}

// --- TzbBaseRemoteSession ---------------------------------------------------------

TzbBaseRemoteSession::TzbBaseRemoteSession(TzbBasePooledTransport* aTransport,
                                           TzbBaseRemoteTransport* aRemoteTransport, TzbSessionID aSessionID,
                                           uint32_t aClientVersion, uint32_t aServerVersion, bool aHold)
    : brsClientVersion(aClientVersion),
      brsServerVersion(aServerVersion),
      brsTransport(aTransport),
      brsRemoteTransport(aRemoteTransport),
      brsSessionID(aSessionID) {
  if (brsRemoteTransport) brsRemoteTransport->Lock();
  if (aHold) Lock();
  brsMagicNumber.store(kRemoteSessionMagic, std::memory_order_release);
  // Once in the table or a list, the record can be freed by another thread
  // (a stopping server, a failing client); that Free waits here until every
  // list the record joins has it and says so.
  TzbPadlockHold publish(brsPublishLock);
  {
    TTableWrite<TzbBaseRemoteSession> write(SessionTable());
    brsID = SessionTable().Register(this);
  }
  {
    TzbListWriteHold write(*brsTransport->btRemoteSessions);
    write.List().AddData(reinterpret_cast<void*>(static_cast<uintptr_t>(brsSessionID)), this);
    brsAddedToTransport = true;
  }
  if (brsRemoteTransport) {
    brsRemoteTransport->AddSession(this);
    brsAddedToRemoteTransport = true;
  }
}

TzbBaseRemoteSession::~TzbBaseRemoteSession() {
  TzbIntf<IzbInternalSessionCallback> callback;
  {
    TzbPadlockHold guard(brsCallbackLock);
    callback = std::move(brsCallback);
  }
  if (callback) callback->Disconnect();
  callback = nullptr;
  {
    TTableWrite<TzbBaseRemoteSession> write(SessionTable());
    if (SessionTable().Find(brsID) == this) SessionTable().Erase(brsID);
  }
  try {
    (void)brsTransport->btRemoveSession(brsSessionID);
  } catch (...) {
  }
  brsMagicNumber.store(0, std::memory_order_release);
  if (brsRemoteTransport) {
    if (brsAddedToRemoteTransport) brsRemoteTransport->RemoveSession(this);
    brsRemoteTransport->Unlock();
  }
}

uint32_t TzbBaseRemoteSession::LookupByID(TzbBaseRemoteTransport* aRemoteTransport, TzbSessionID aID,
                                          TzbBaseRemoteSession*& aSession) {
  aSession = nullptr;
  if (aID == 0 || aID == 0xFFFFFFFFu) return zbErr::InvalidHandle;
  TTableRead<TzbBaseRemoteSession> read(SessionTable());
  TzbBaseRemoteSession* record = SessionTable().Find(aID);
  if (!record || record->brsMagicNumber.load(std::memory_order_acquire) != kRemoteSessionMagic ||
      record->Destroying() || record->Failed() || record->brsRemoteTransport != aRemoteTransport)
    return zbErr::InvalidHandle;
  record->Lock();
  aSession = record;
  return 0;
}

void TzbBaseRemoteSession::Lock() noexcept { brsLock.fetch_add(1, std::memory_order_acq_rel); }

void TzbBaseRemoteSession::Unlock() {
  if (brsLock.fetch_sub(1, std::memory_order_acq_rel) != 0) return;
  if (SetOnce(brsFreeing)) Destroy();
}

void TzbBaseRemoteSession::Free() {
  {
    TTableWrite<TzbBaseRemoteSession> write(SessionTable());
    if (!SetOnce(brsDestroying)) return;
    SessionTable().Erase(brsID);
  }
  {
    TzbPadlockHold publish(brsPublishLock);
    if (brsAddedToTransport) {
      TzbListWriteHold write(*brsTransport->btRemoteSessions);
      TzbWriteableList& list = write.List();
      auto* key = reinterpret_cast<void*>(static_cast<uintptr_t>(brsSessionID));
      const int32_t index = list.IndexOf(key);
      if (index >= 0 && list.Data()[index] == this) list.Delete(index);
    }
    if (brsRemoteTransport && brsAddedToRemoteTransport) {
      brsRemoteTransport->RemoveSession(this);
      brsAddedToRemoteTransport = false;
    }
  }
  Unlock();
}

void TzbBaseRemoteSession::Fail() {
  const bool first = SetOnce(brsFailed);
  TzbIntf<IzbInternalSessionCallback> callback;
  {
    TzbPadlockHold guard(brsCallbackLock);
    callback = std::move(brsCallback);
  }
  if (callback) callback->Disconnect();
  callback = nullptr;
  if (first) brsTransport->btSessionFailed(brsSessionID);
}

TzbIntf<IzbInternalSessionCallback> TzbBaseRemoteSession::GetSessionCallback() {
  TzbPadlockHold guard(brsCallbackLock);
  if (Destroying() || Failed()) return nullptr;
  if (!brsCallback) {
    const TzbTransportID transport = brsRemoteTransport ? brsRemoteTransport->ID() : 0;
    brsCallback = TzbIntf<IzbInternalSessionCallback>(zbNew<TzbRemoteSessionCallback>(transport, brsID));
  }
  return brsCallback;
}

// --- TzbRemoteSessionCallback -----------------------------------------------------

// The named interfaces of a session's data store, names without regard to
// ASCII case.
struct TzbSessionDataItems {
  struct TLess {
    bool operator()(const std::string& a, const std::string& b) const noexcept {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
      });
    }
  };
  std::map<std::string, TzbIntf<IInterface>, TLess> Items;
};

TzbRemoteSessionCallback::TzbRemoteSessionCallback(TzbTransportID aTransport, TzbSessionID aSession)
    : rscTransport(aTransport), rscSession(aSession), rscTickCount(static_cast<uint32_t>(zbGetTickCount64())) {}

TzbRemoteSessionCallback::~TzbRemoteSessionCallback() {
  // The notifiers hear of the end before the store lets go of its values.
  rscNotifications.reset();
  rscData.reset();
  delete rscLock;
}

HRESULT TzbRemoteSessionCallback::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSessionNotifications, IzbSessionInfo, IzbSessionRequests, IzbSessionDataStore,
                        IzbSessionCallback, IzbInternalSessionCallback>(this, aIID, aObj))
    return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

namespace {

// rscLock made on first use, held for one scope.
class TCallbackLock {
 public:
  explicit TCallbackLock(TzbPadlock*& aLock) {
    TzbPadlock::CreateAndLock(aLock, false);
    fLock = aLock;
  }
  ~TCallbackLock() { fLock->Unlock(); }
  TCallbackLock(const TCallbackLock&) = delete;
  TCallbackLock& operator=(const TCallbackLock&) = delete;

 private:
  TzbPadlock* fLock;
};

// Both records of a session callback, held; nothing when either is gone.
struct TCallbackRecords {
  THeld<TzbBaseRemoteTransport> Transport;
  THeld<TzbBaseRemoteSession> Session;

  bool Resolve(TzbTransportID aTransport, TzbSessionID aSession) {
    if (TzbBaseRemoteTransport::LookupByID(aTransport, Transport.Ref()) != 0) return false;
    return TzbBaseRemoteSession::LookupByID(Transport.Get(), aSession, Session.Ref()) == 0;
  }
};

}  // namespace

TzbNotifierID TzbRemoteSessionCallback::Add(IzbSessionNotifier* aNotifier) {
  TzbSessionNotifications* notifications;
  {
    TCallbackLock guard(rscLock);
    if (!rscNotifications)
      rscNotifications.reset(zbNew<TzbSessionNotifications>(static_cast<IzbSessionInfo*>(this)));
    notifications = rscNotifications.get();
  }
  return notifications->Add(aNotifier);
}

void TzbRemoteSessionCallback::Remove(const TzbNotifierID& aID) {
  TzbSessionNotifications* notifications;
  {
    TCallbackLock guard(rscLock);
    notifications = rscNotifications.get();
  }
  if (notifications) notifications->Remove(aID);
}

TzbSessionID TzbRemoteSessionCallback::GetSessionID() {
  TCallbackRecords records;
  if (!records.Resolve(rscTransport.load(), rscSession.load())) return 0;
  return records.Session->SessionID();
}

uint32_t TzbRemoteSessionCallback::ProcessRequest(TObject*, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                                  uint32_t aTimeout, const void* aRequestData,
                                                  uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                                                  TzbNetMsgDataType aReplyType) {
  return ProcessRequestWithoutSender(aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen, aReply,
                                     aReplyLen, aReplyType);
}

uint32_t TzbRemoteSessionCallback::ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority,
                                                               TzbMsgID aMsgID, uint32_t aTimeout,
                                                               const void* aRequestData, uint32_t aRequestDataLen,
                                                               void* aReply, uint32_t* aReplyLen,
                                                               TzbNetMsgDataType aReplyType) {
  TCallbackRecords records;
  if (!records.Resolve(rscTransport.load(), rscSession.load())) return zbErr::LostCommunication;
  TzbReplyCookie cookie = MakeCookie(aMsgID, aReply, aReplyLen, aReplyType);
  records.Transport->Request(records.Session->ID(), true, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData,
                             static_cast<int32_t>(aRequestDataLen), zbReplyIntoCookie, &cookie);
  return cookie.rcResult;
}

void TzbRemoteSessionCallback::ProcessPost(TObject*, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                           uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen) {
  Post(aRemoteThreadPriority, aMsgID, aRequestData, static_cast<int32_t>(aRequestDataLen), aTimeout);
}

TzbIntf<IInterface> TzbRemoteSessionCallback::GetOrAdd(const std::string& aName, IInterface* aValue) {
  TCallbackLock guard(rscLock);
  if (!rscData) rscData = std::make_unique<TzbSessionDataItems>();
  const auto it = rscData->Items.find(aName);
  if (it != rscData->Items.end()) return it->second;
  if (aValue) rscData->Items.emplace(aName, TzbIntf<IInterface>(aValue));
  return nullptr;
}

TzbIntf<IInterface> TzbRemoteSessionCallback::Take(const std::string& aName) {
  TCallbackLock guard(rscLock);
  if (!rscData) return nullptr;
  const auto it = rscData->Items.find(aName);
  if (it == rscData->Items.end()) return nullptr;
  TzbIntf<IInterface> value = std::move(it->second);
  rscData->Items.erase(it);
  return value;
}

TzbIntf<IInterface> TzbRemoteSessionCallback::Find(const std::string& aName) {
  TCallbackLock guard(rscLock);
  if (!rscData) return nullptr;
  const auto it = rscData->Items.find(aName);
  return it == rscData->Items.end() ? nullptr : it->second;
}

void TzbRemoteSessionCallback::Request(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, int32_t aRequestDataLen,
                                       TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  TCallbackRecords records;
  if (!records.Resolve(rscTransport.load(), rscSession.load())) {
    if (aReplyCallback) aReplyCallback(aMsgID, zbErr::LostCommunication, nullptr, 0, aReplyCookie);
    return;
  }
  records.Transport->Request(records.Session->ID(), true, aThreadPriority, aMsgID, aTimeout, aRequestData,
                             aRequestDataLen, aReplyCallback, aReplyCookie);
}

void TzbRemoteSessionCallback::Post(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData,
                                    int32_t aRequestDataLen, uint32_t aTimeout) {
  TCallbackRecords records;
  if (!records.Resolve(rscTransport.load(), rscSession.load())) return;
  records.Transport->Post(records.Session->ID(), true, aThreadPriority, aMsgID, aRequestData, aRequestDataLen,
                          aTimeout);
}

void TzbRemoteSessionCallback::Disconnect() {
  rscTransport.store(0);
  rscSession.store(0);
  TzbSessionNotifications* notifications;
  {
    TCallbackLock guard(rscLock);
    notifications = rscNotifications.get();
  }
  if (notifications) notifications->Disconnected();
}

// --- TzbLocalSessionCallback ------------------------------------------------------

TzbLocalSessionCallback::TzbLocalSessionCallback(TzbBasePooledTransport* aTransport, TzbSessionID aSession)
    : lscTransport(aTransport), lscSession(aSession) {}

HRESULT TzbLocalSessionCallback::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSessionInfo, IzbSessionRequests, IzbSessionCallback>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbSessionID TzbLocalSessionCallback::GetSessionID() { return lscSession; }

uint32_t TzbLocalSessionCallback::ProcessRequest(TObject*, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                                 uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen,
                                                 void* aReply, uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) {
  return ProcessRequestWithoutSender(aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen, aReply,
                                     aReplyLen, aReplyType);
}

uint32_t TzbLocalSessionCallback::ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority,
                                                              TzbMsgID aMsgID, uint32_t aTimeout,
                                                              const void* aRequestData, uint32_t aRequestDataLen,
                                                              void* aReply, uint32_t* aReplyLen,
                                                              TzbNetMsgDataType aReplyType) {
  TzbReplyCookie cookie = MakeCookie(aMsgID, aReply, aReplyLen, aReplyType);
  lscTransport->Request(0, lscSession, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData,
                        static_cast<int32_t>(aRequestDataLen), zbReplyIntoCookie, &cookie);
  return cookie.rcResult;
}

void TzbLocalSessionCallback::ProcessPost(TObject*, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                          uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen) {
  Post(aRemoteThreadPriority, aMsgID, aRequestData, static_cast<int32_t>(aRequestDataLen), aTimeout);
}

void TzbLocalSessionCallback::Request(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                      const void* aRequestData, int32_t aRequestDataLen,
                                      TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  lscTransport->Request(0, lscSession, aThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen,
                        aReplyCallback, aReplyCookie);
}

void TzbLocalSessionCallback::Post(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData,
                                   int32_t aRequestDataLen, uint32_t aTimeout) {
  lscTransport->Post(0, lscSession, aThreadPriority, aMsgID, aRequestData, aRequestDataLen, aTimeout);
}

// --- TzbWatchdogThread ------------------------------------------------------------

TzbWatchdogThread::TzbWatchdogThread(TzbBasePooledTransport* aTransport)
    : TzbInitThread(aTransport->WatchdogThreadPriority()),
      wdtTransport(aTransport),
      wdtShutdownEvent(std::make_unique<TzbWaitObject>(0, 1, true)) {
  zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
}

TzbWatchdogThread::~TzbWatchdogThread() = default;

void TzbWatchdogThread::Shutdown() {
  wdtShutdownEvent->Release();
  if (!Suspended()) WaitFor();
}

void TzbWatchdogThread::InnerExecute() {
  int errors = 0;
  while (!Terminated()) {
    if (wdtShutdownEvent->Wait(wdtTransport->WatchdogInterval()) == zbWaitObject0) return;
    try {
      if (wdtTransport->CompletionQueue()) {
        // The tick runs on a worker; with none waiting the pool is busy, and
        // without records or connections there is nothing to watch.
        if (wdtTransport->WaitingThreads() > 0 &&
            (wdtTransport->RemoteTransportCount() > 0 || wdtTransport->ServerConnectionCount() > 0))
          wdtTransport->btPostQueued(zbptWatchdogKey, 0);
      } else {
        wdtTransport->btWatchdog();
      }
    } catch (const Exception&) {
      if (++errors > kWatchdogMaxErrors) return;
    }
  }
}

// --- TzbBasePooledTransport (records part) ------------------------------------

int32_t TzbBasePooledTransport::RemoteTransportCount() { return btRemoteTransports->Count(); }
int32_t TzbBasePooledTransport::RemoteSessionCount() { return btRemoteSessions->Count(); }

void TzbBasePooledTransport::btWatchdog() {
  std::vector<TzbBaseRemoteTransport*> failing;
  {
    TzbListReadHold read(*btRemoteTransports);
    const TzbBaseList& list = read.List();
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
      auto* record = static_cast<TzbBaseRemoteTransport*>(list.blGet(i));
      record->Lock();
      bool fail = false;
      const bool lost = record->IsLost();
      const uint64_t heartbeat = record->HeartbeatInterval();
      if ((heartbeat > 0 || lost) && !record->Destroying() && !record->Failed()) {
        // Ticks wrap after 49 days: the age is the signed difference, and a
        // touch after the clock was read gives none.
        const auto age = static_cast<int32_t>(btTickCount() - static_cast<uint32_t>(record->LastMessage()));
        if (age > 0) {
          if (lost)
            fail = static_cast<uint64_t>(age) > btLostConnectionTimeout;
          else
            fail = static_cast<uint64_t>(age) > 2 * heartbeat;
        }
      }
      if (fail)
        failing.push_back(record);
      else
        record->Unlock();
    }
  }
  for (TzbBaseRemoteTransport* record : failing) {
    try {
      record->Fail();
    } catch (...) {
    }
    record->Unlock();
  }
}

void TzbBasePooledTransport::btRegisterTransport(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                                 const uint8_t* aBody, uint64_t aBodySize) {
  auto* connection = dynamic_cast<TzbBaseServerConnection*>(aConnection);
  if (!connection) return;
  if (TzbBaseRemoteTransport* own = connection->RemoteTransport()) {
    Write(aConnection, own->ID(), aHeader.bhSessionID, zbHeaderPriority(aHeader), aHeader.bhMsgID,
          zbmtTransportRegistered, zbErr::InvalidHandle, 0, 0, nullptr, 0);
    return;
  }
  auto* record = zbNew<TzbBaseRemoteTransport>(this, connection->RemoteAddressText(), aHeader.bhVersion,
                                               zbReadHeartbeatInterval(aBody, aBodySize));
  record->AttachConnection(connection);
  uint8_t marker[4];
  zbPutUInt32(marker, record->Marker());
  Write(aConnection, record->ID(), aHeader.bhSessionID, zbHeaderPriority(aHeader), aHeader.bhMsgID,
        zbmtTransportRegistered, 0, 0, 0, marker, sizeof marker);
}

void TzbBasePooledTransport::btAttachConnection(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                                const uint8_t* aBody, uint64_t aBodySize) {
  auto* connection = dynamic_cast<TzbBaseServerConnection*>(aConnection);
  if (!connection) return;
  THeld<TzbBaseRemoteTransport> record;
  uint32_t error = zbErr::InvalidHandle;
  if (!connection->RemoteTransport() && TzbBaseRemoteTransport::LookupByID(aHeader.bhTransportID, record.Ref()) == 0 &&
      zbAttachMarkerMatches(aBody, aBodySize, record->Marker())) {
    record->AttachConnection(connection);
    error = 0;
  }
  btAnswer(aConnection, aHeader, zbmtTransportRegistered, error);
}

void TzbBasePooledTransport::btSetCallbackConnection(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader) {
  auto* connection = dynamic_cast<TzbBaseServerConnection*>(aConnection);
  if (!connection) return;
  THeld<TzbBaseRemoteTransport> record;
  uint32_t error = TzbBaseRemoteTransport::LookupByID(aHeader.bhTransportID, record.Ref());
  if (error == 0 && connection->RemoteTransport() != record.Get()) error = zbErr::InvalidParameter;
  // A callback connection is read by the calls that use it, never by the
  // medium: a second request to make it one is refused.
  if (error == 0 && record->IsParked(connection)) error = zbErr::InvalidParameter;
  // Answered before it is parked: once parked, a server request may go out
  // on it, and the client must have read the answer first.
  Write(aConnection, aHeader.bhTransportID, 0, zbHeaderPriority(aHeader), aHeader.bhMsgID, zbmtCallbackSet, error, 0,
        0, nullptr, 0);
  if (error == 0) connection->SetAsCallback();
}

uint32_t TzbBasePooledTransport::btListenEstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                                                            const std::string& aPassword, uint32_t aTimeOut,
                                                            int32_t aClientVersion, int32_t& aServerVersion,
                                                            TzbSessionID& aSessionID) {
  aServerVersion = aClientVersion;
  aSessionID = 0;
  THeld<TzbBaseRemoteTransport> record;
  if (const uint32_t error = TzbBaseRemoteTransport::LookupByID(aTransportID, record.Ref())) return error;
  return record->EstablishConnection(aUserName, aPassword, aTimeOut, aClientVersion, aServerVersion, aSessionID);
}

namespace {

// Where a listening transport's call to a client goes: transport id 0 names
// an engine session, whose record gives the client transport and the
// session record's identifier (the client then receives bhTransportID 0);
// otherwise the session id is passed as it is (the client receives
// $FFFFFFFF). False when the client transport is not known.
bool ResolveCallTarget(TzbListPortal& aSessions, TzbTransportID aTransportID, TzbSessionID aSessionID,
                       THeld<TzbBaseRemoteTransport>& aRecord, TzbSessionID& aTargetSession, bool& aCallbackFlag) {
  TzbTransportID transport = aTransportID;
  aTargetSession = aSessionID;
  aCallbackFlag = false;
  if (aTransportID == 0) {
    TzbListReadHold read(aSessions);
    auto& list = static_cast<TzbSortedList&>(read.List());
    int32_t index = 0;
    if (list.Find(reinterpret_cast<void*>(static_cast<uintptr_t>(aSessionID)), index)) {
      auto* session = static_cast<TzbBaseRemoteSession*>(list.Data()[index]);
      if (TzbBaseRemoteTransport* remote = session->RemoteTransport()) {
        transport = remote->ID();
        aTargetSession = session->ID();
        aCallbackFlag = true;
      }
    }
  }
  return TzbBaseRemoteTransport::LookupByID(transport, aRecord.Ref()) == 0;
}

}  // namespace

void TzbBasePooledTransport::btListenRequest(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                             TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeOut,
                                             const void* aRequestData, int32_t aRequestDataLen,
                                             TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  THeld<TzbBaseRemoteTransport> record;
  TzbSessionID session = 0;
  bool callbackFlag = false;
  if (!ResolveCallTarget(*btRemoteSessions, aTransportID, aSessionID, record, session, callbackFlag)) return;
  record->Request(session, callbackFlag, aThreadPriority, aMsgID, aTimeOut, aRequestData, aRequestDataLen,
                  aReplyCallback, aReplyCookie);
}

void TzbBasePooledTransport::btListenPost(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                          TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData,
                                          int32_t aRequestDataLen, uint32_t aTimeOut) {
  THeld<TzbBaseRemoteTransport> record;
  TzbSessionID session = 0;
  bool callbackFlag = false;
  if (!ResolveCallTarget(*btRemoteSessions, aTransportID, aSessionID, record, session, callbackFlag)) return;
  record->Post(session, callbackFlag, aThreadPriority, aMsgID, aRequestData, aRequestDataLen, aTimeOut);
}

void TzbBasePooledTransport::btListenTerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                                         uint32_t aTimeOut) {
  try {
    THeld<TzbBaseRemoteTransport> record;
    if (TzbBaseRemoteTransport::LookupByID(aTransportID, record.Ref()) != 0) return;
    record->TerminateConnection(aSessionID, aTimeOut);
  } catch (...) {
  }
}
