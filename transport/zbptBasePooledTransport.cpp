/*
 * Serves network connections with a pool of workers and carries messages from a finished read to
 * their handler and back. Workers loop in btServeCompletion on one queue, whose entries are
 * finished reads, watchdog ticks, breaths and stops. A read goes to the connection's IoCompleted;
 * btMessageReceived decides on a message, unpacks it and calls the handler for its type, and
 * answers leave through Write. Connections live by counted holds, one of which travels with a
 * pending completion. scStarting creates queue and reactor before the base class starts, and
 * scStopping ends the connections before the workers that serve them.
 */
#include "transport/zbptBasePooledTransport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSettings.h"
#include "platform/zbCompletionQueue.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbStackGuard.h"
#include "platform/zbEvent.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbThread.h"
#include "platform/zbVariant.h"

namespace {

// Stop bounds: 50 steps of 100 ms for records and for running messages, 201
// for the workers. Polled in finer slices so that a quick stop is quick.
constexpr auto kStopSlice = std::chrono::milliseconds(10);
// Ten slices of 10 ms make one step of 100 ms; change this together with kStopSlice or the bounds
// below shift.
constexpr int kSlicesPerStep = 10;
constexpr int kRecordSteps = 50;
constexpr int kProcessingSteps = 50;
constexpr int kWorkerSteps = 201;
constexpr uint32_t kBreathSlice = 100;  // ms
// At most one warning about refused connections in this time (ms).
constexpr uint32_t kRefusedWarningInterval = 60000;

// Points at a context on the stack of btProcessRequest, so it is valid only while that call runs.
// btReply and btGetSessionCallback find the current request through it, and it is null on a thread
// that serves none.
thread_local TzbPooledRequestContext* tRequestContext = nullptr;

// A worker's own next entry. While a worker serves a completion of a
// connection, a receive it starts for that same connection and that the
// bytes already there complete is kept here instead of being posted: the
// worker serves it next itself, so a message whose body follows its header,
// or a request sent right behind the last reply, costs no wake-up of
// another worker. One connection has one receive at a time, so its messages
// keep their order.
struct TWorkerNext {
  // The connection whose IoCompleted is running on this thread, and null otherwise. It is compared
  // with, not owned.
  TzbBaseServerConnection* Serving = nullptr;
  // True while Entry waits to be served. Entry then carries a hold on its connection, just as a
  // queued entry does.
  bool Filled = false;
  TzbCompletion Entry;
};
thread_local TWorkerNext tWorkerNext;

// Waits while aBusy answers true, at most aSteps steps of 100 ms.
template <class F>
void WaitWhile(F&& aBusy, int aSteps) {
  // 50 steps are 500 slices, about 5 seconds; 201 steps are 2010 slices, about 20 seconds. It
  // returns the same way whether the condition ended or the time ran out, so a caller that cares
  // has to look again.
  for (int slice = 0; slice < aSteps * kSlicesPerStep && aBusy(); ++slice) std::this_thread::sleep_for(kStopSlice);
}

// The names the settings stream keeps priorities under.
struct TPriorityName {
  TzbThreadPriority Priority;
  const char* Name;
};
constexpr TPriorityName kPriorityNames[] = {
    {zbThreadPriorityIdle, "tpIdle"},     {zbThreadPriorityLowest, "tpLowest"},
    {zbThreadPriorityBelowNormal, "tpLower"}, {zbThreadPriorityNormal, "tpNormal"},
    {zbThreadPriorityAboveNormal, "tpHigher"}, {zbThreadPriorityHighest, "tpHighest"},
    {zbThreadPriorityTimeCritical, "tpTimeCritical"},
};

std::string PriorityStreamName(TzbThreadPriority aPriority) {
  for (const TPriorityName& p : kPriorityNames)
    if (p.Priority == aPriority) return p.Name;
  // A priority between the named ones is kept as its number.
  return std::to_string(aPriority);
}

// Tries the stream names first, then whatever zbStringToThreadPriority accepts, which is how the
// plain numbers of PriorityStreamName come back. On false aPriority is unchanged.
bool PriorityFromStreamName(const std::string& aName, TzbThreadPriority& aPriority) {
  for (const TPriorityName& p : kPriorityNames)
    if (aName == p.Name) {
      aPriority = p.Priority;
      return true;
    }
  try {
    aPriority = zbStringToThreadPriority(aName);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Uncompressed over actual bytes, each taken as at least 1 below 2.
std::string FormatRatio(int64_t aUncompressed, int64_t aActual) {
  // The lower bound of 1 also avoids a division by zero: with nothing sent the ratio is 1, and
  // 3000 bytes sent as 1000 give 3.
  const double u = aUncompressed < 2 ? 1.0 : static_cast<double>(aUncompressed);
  const double a = aActual < 2 ? 1.0 : static_cast<double>(aActual);
  return Format("%.2n", {u / a});
}

// Raises the request's priority for the handler and puts it back; only a
// change the thread can undo is made.
class TPriorityScope {
 public:
  // Priority 0 means no wish and leaves the thread alone. If the system refuses the change, the
  // request still runs, only at the worker's usual priority.
  explicit TPriorityScope(TzbThreadPriority aPriority) noexcept {
    if (aPriority == 0) return;
    fThreadId = zbGetCurrentThreadId();
    try {
      fChanged = zbLowerThreadPriority(fThreadId, aPriority, fSavedNice);
    } catch (const Exception&) {
      fChanged = false;
    }
  }
  // Runs on every way out of the handler, exceptions included, so the worker does not carry one
  // request's priority into the next.
  ~TPriorityScope() {
    if (fChanged) zbRestoreThreadNice(fThreadId, fSavedNice);
  }
  TPriorityScope(const TPriorityScope&) = delete;
  TPriorityScope& operator=(const TPriorityScope&) = delete;

 private:
  uint32_t fThreadId = 0;
  int fSavedNice = 0;
  bool fChanged = false;
};

}  // namespace

TzbPooledRequestContext* zbPooledRequestContext() noexcept { return tRequestContext; }

// --- TzbBaseConnection ------------------------------------------------------------

TzbBaseConnection::TzbBaseConnection(TzbBasePooledTransport* aTransport) noexcept : bcTransport(aTransport) {}

TzbBaseConnection::~TzbBaseConnection() = default;

// Sends the request and then reads its reply on the same connection. If the write throws, the read
// is not started.
void TzbBaseConnection::Transact(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                 TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                 uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize,
                                 const void* aBuffer, uint32_t aBufferSize, TzbReplyCallback aReplyCallback,
                                 void* aReplyCookie) {
  bcTransport->Write(this, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode, aCompressType,
                     aUncompressedSize, aBuffer, aBufferSize);
  Read(aReplyCallback, aReplyCookie);
}

// Pairs with Unhold. The caller must already know the connection to be alive; one found in a list
// needs TryHold instead.
void TzbBaseConnection::Hold() noexcept { bcActive.fetch_add(1, std::memory_order_acq_rel); }

// Takes a hold only while the count is not negative. A failed exchange reloads active, so the loop
// judges the new value and gives up once the last hold has gone.
bool TzbBaseConnection::TryHold() noexcept {
  int32_t active = bcActive.load(std::memory_order_acquire);
  while (active >= 0)
    if (bcActive.compare_exchange_weak(active, active + 1, std::memory_order_acq_rel)) return true;
  return false;
}

// fetch_sub returns the value before the change, so the connection goes when the count falls from
// 0 to -1; a count of 0 still stands for one hold. After Hold has made it 1, it takes two calls to
// free the object.
void TzbBaseConnection::Unhold() {
  if (bcActive.fetch_sub(1, std::memory_order_acq_rel) == 0) Free();
}

void TzbBaseConnection::Free() {
  // Several threads can get here at once; the exchange lets the first one through and turns the
  // others away, so the object is destroyed once.
  if (bcDestroying.exchange(1, std::memory_order_acq_rel) != 0) return;
  TzbObject::Free();
}

// --- TzbBaseServerConnection ------------------------------------------------------

TzbBaseServerConnection::TzbBaseServerConnection(TzbBasePooledTransport* aTransport)
    : TzbBaseConnection(aTransport) {}

void TzbBaseServerConnection::AfterConstruction() {
  TzbBaseConnection::AfterConstruction();
  // Listed only once whole: a stop walks the list from another thread and
  // calls into the connection's own class, and a constructor that fails
  // must not leave the pointer behind.
  bcTransport->btServerConnections->Add(this);
}

TzbBaseServerConnection::~TzbBaseServerConnection() = default;

// Leaves the reactor first, so that no further read completes for it, then its client transport,
// and last the list that scStopping watches to learn when the connections are gone.
void TzbBaseServerConnection::BeforeDestruction() {
  FreeOverlapped();
  if (bscRemoteTransport) Detach();
  bcTransport->btServerConnections->Remove(this);
  TzbBaseConnection::BeforeDestruction();
}

// Until the client transport has a session the smaller of the two limits applies: with 1,000,000
// and 4,096 bytes, a peer may send 4,096 before its logon and 1,000,000 afterwards.
uint64_t TzbBaseServerConnection::MessageLimit() {
  const uint64_t limit = bcTransport->MaxMessageSize();
  if (bscRemoteTransport && bscRemoteTransport->HasSessions()) return limit;
  return std::min<uint64_t>(limit, bcTransport->MaxLogonMessageSize());
}

// bscOpened is stored last, with release order: a thread that sees it true in AwaitingLogon also
// sees the new opening time and the cleared logon flag.
void TzbBaseServerConnection::MarkOpened() {
  bscLoggedOn.store(false, std::memory_order_release);
  bscOpenedAt.store(bcTransport->btTickCount(), std::memory_order_release);
  bscOpened.store(true, std::memory_order_release);
}

bool TzbBaseServerConnection::AwaitingLogon() {
  return bscOpened.load(std::memory_order_acquire) && !bscLoggedOn.load(std::memory_order_acquire);
}

// Called after a message was handled. The flag stays set until MarkOpened, so
// btCloseLateConnections passes the connection over from then on.
void TzbBaseServerConnection::NoteLogon() noexcept {
  if (bscRemoteTransport && bscRemoteTransport->LoggedOn()) bscLoggedOn.store(true, std::memory_order_release);
}

void TzbBaseServerConnection::MessageReceived() {
  if (bscRemoteTransport) bscRemoteTransport->Touch();
}

void TzbBaseServerConnection::Deactivate() {
  if (bcActive.fetch_sub(1, std::memory_order_acq_rel) == 0) {
    Free();
    return;
  }
  if (bscRemoteTransport && !Destroying()) bscRemoteTransport->ParkCallback(this);
}

void TzbBaseServerConnection::CreateOverlapped(int aHandle) {
  TzbEpollReactor* reactor = bcTransport->Reactor();
  // Without a reactor nothing can watch the handle, which is reported like a bad descriptor.
  if (!reactor) zbRaiseLastOSError(std::string("CreateOverlapped (") + ClassName() + ")", EBADF);
  try {
    bscOverlapped = reactor->Add(aHandle);
  } catch (const EOSError& e) {
    // Raised again with the connection's class in the text; the system's error code is kept.
    zbRaiseLastOSError(std::string("CreateOverlapped (") + ClassName() + ")", e.ErrorCode);
  }
}

void TzbBaseServerConnection::FreeOverlapped() {
  // The exchange leaves 0 behind, so a second call finds nothing to remove and cannot give up the
  // same hold twice.
  const uint64_t registration = std::exchange(bscOverlapped, 0);
  if (registration == 0) return;
  TzbEpollReactor* reactor = bcTransport->Reactor();
  // The armed receive's hold goes with it; the reactor no longer reads for
  // this connection once Remove returned.
  if (reactor && reactor->Remove(registration)) Unhold();
}

// Starts one read, whose result comes back through btServeCompletion as a call of IoCompleted.
// aBuffer must stay valid until then. With aAwaitUs above 0 the worker's own path uses
// ReceiveAwaiting, which is given that time.
void TzbBaseServerConnection::ReceiveOverlapped(void* aBuffer, size_t aLength, int aAwaitUs) {
  TzbCompletionQueue* queue = bcTransport->CompletionQueue();
  TzbEpollReactor* reactor = bcTransport->Reactor();
  // Taken before the read starts: another worker may serve the completion, and drop its hold,
  // before this function returns.
  Hold();
  const auto key = reinterpret_cast<uintptr_t>(this);
  if (queue && reactor && bscOverlapped != 0) {
    TWorkerNext& next = tWorkerNext;
    // The short cut is open only to the connection this worker is serving, and only while its
    // single slot is free; other reads go through the queue.
    if (next.Serving == this && !next.Filled) {
      const TzbEpollReactor::TReceive started =
          aAwaitUs > 0 ? reactor->ReceiveAwaiting(bscOverlapped, aBuffer, aLength, *queue, key, next.Entry, aAwaitUs)
                       : reactor->ReceiveNow(bscOverlapped, aBuffer, aLength, *queue, key, next.Entry);
      // Completed puts the result in this thread's slot. Gone means the registration no longer
      // exists, and the code goes on to the failed completion below; with other results the read
      // is under way and nothing more is to be done.
      if (started == TzbEpollReactor::TReceive::Completed) next.Filled = true;
      if (started != TzbEpollReactor::TReceive::Gone) return;
    } else if (reactor->Receive(bscOverlapped, aBuffer, aLength, *queue, key)) {
      return;
    }
  }
  // Nothing can read for the connection: its state machine learns it from a
  // failed completion like from any other.
  if (queue) {
    // The hold taken above now belongs to this entry and is dropped once the entry is served.
    queue->Post(key, 0, EBADF);
    return;
  }
  // With no queue there will be no completion to drop the hold, so it is given back here before
  // the error is raised.
  Unhold();
  zbRaiseLastOSError(std::string("ReceiveOverlapped (") + ClassName() + ")", EBADF);
}

// Puts a completion in the queue that no read produced. The queue is checked before the hold is
// taken, so a failure leaves the count as it was.
void TzbBaseServerConnection::btPostCompletion(uintptr_t aBytes, uint32_t aError) {
  TzbCompletionQueue* queue = bcTransport->CompletionQueue();
  if (!queue) zbRaiseLastOSError(std::string("PostQueuedCompletionStatus (") + ClassName() + ")", EBADF);
  Hold();
  queue->Post(reinterpret_cast<uintptr_t>(this), aBytes, aError);
}

// --- TzbBaseRemoteTransport (what the limits before a logon ask) ---------------

bool TzbBaseRemoteTransport::HasSessions() { return brtSessions->Count() > 0; }

// --- TzbBaseServerThread ----------------------------------------------------------

TzbBaseServerThread::TzbBaseServerThread(TzbBasePooledTransport* aTransport)
    : TzbInitThread(aTransport->ServerThreadPriority()), bstTransport(aTransport) {
  zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
  // The requests it serves run statements, nested as deep as clients send.
  SetStackSize(kZbStatementThreadStackSize);
  // Counted as waiting from its creation, before the thread runs, so that a busy worker does not
  // start yet another one in the meantime. DoBeforeExecute takes this count off again.
  bstTransport->btWaitingThreads.fetch_add(1, std::memory_order_acq_rel);
}

TzbBaseServerThread::~TzbBaseServerThread() = default;

void TzbBaseServerThread::DoBeforeExecute() {
  bstTransport->btServerThreads->Add(this);
  bstTransport->btWaitingThreads.fetch_sub(1, std::memory_order_acq_rel);
}

void TzbBaseServerThread::InnerExecute() {
  // btServeCompletion answers false only for a stop entry, which ends the thread.
  while (bstTransport->btServeCompletion()) {
  }
}

void TzbBaseServerThread::DoAfterExecute() {
  // Another thread frees the ended worker (it cannot join itself).
  {
    TzbPadlockHold hold(bstTransport->btFinishedThreadsLock);
    bstTransport->btFinishedThreads->Add(this);
  }
  // Must come after the entry in btFinishedThreads: scStopping waits for this list to empty and
  // then reaps, and in the other order it could miss the worker.
  bstTransport->btServerThreads->Remove(this);
}

// --- TzbBasePooledTransport: creation, properties ---------------------------------

TzbBasePooledTransport::TzbBasePooledTransport(TComponent* aOwner)
    : TzbBaseDirectTransport(aOwner),
      btBlowFish(std::make_unique<TzbLogonCipher>(zbGetLogonKey())),
      btServerConnections(std::make_unique<TzbListPadlock>(new TzbList())),
      btServerThreads(std::make_unique<TzbListPadlock>(new TzbList())),
      btFinishedThreads(std::make_unique<TzbList>()),
      btRemoteTransports(std::make_unique<TzbListPadlock>(new TzbSortedList(16))),
      btRemoteSessions(std::make_unique<TzbListPortal>(new TzbSortedList(0, true))),
      btClientConnections(std::make_unique<TzbListPadlock>(new TzbList())),
      btAvailableConnections(std::make_unique<TzbThreadSafeStack>()),
      btCallbackThreads(std::make_unique<TzbListPadlock>(new TzbList())) {}

TzbBasePooledTransport::~TzbBasePooledTransport() {
  // Workers first, since they use the queue, and the abandoned events last, since entries still in
  // the queue hold their addresses.
  btReapServerThreads();
  btIoCompletionPort.reset();
  for (TzbEvent* event : btAbandonedBreaths) delete event;
}

// Setting the present value again is accepted in any state; a different one has to pass the check
// for an inactive transport. The setters below follow the same pattern.
void TzbBasePooledTransport::SetPort(uint16_t aValue) {
  if (aValue == btPort) return;
  scCheckInactive();
  btPort = aValue;
}

void TzbBasePooledTransport::SetServerThreadPriority(TzbThreadPriority aValue) {
  if (aValue == btServerThreadPriority) return;
  scCheckInactive();
  btServerThreadPriority = aValue;
}

// scStarting hands the value to the new completion queue, so a change takes effect with the next
// start.
void TzbBasePooledTransport::SetConcurrentIOCPThreads(uint8_t aValue) {
  if (aValue == btConcurrentIOCPThreads) return;
  scCheckInactiveOrStopped();
  btConcurrentIOCPThreads = aValue;
}

void TzbBasePooledTransport::SetHeartbeatThreadPriority(TzbThreadPriority aValue) {
  if (aValue == btHeartbeatThreadPriority) return;
  scCheckInactive();
  btHeartbeatThreadPriority = aValue;
}

void TzbBasePooledTransport::SetHeartbeatInterval(uint32_t aValue) {
  if (aValue == btHeartbeatInterval) return;
  scCheckInactive();
  btHeartbeatInterval = aValue;
}

void TzbBasePooledTransport::SetWatchdogThreadPriority(TzbThreadPriority aValue) {
  if (aValue == btWatchdogThreadPriority) return;
  scCheckInactive();
  btWatchdogThreadPriority = aValue;
}

void TzbBasePooledTransport::SetWatchdogInterval(uint32_t aValue) {
  if (aValue == btWatchdogInterval) return;
  scCheckInactive();
  btWatchdogInterval = aValue;
}

void TzbBasePooledTransport::SetLostConnectionTimeout(uint32_t aValue) {
  if (aValue == btLostConnectionTimeout) return;
  scCheckInactive();
  btLostConnectionTimeout = aValue;
}

// Has no check for an inactive transport: the value is atomic and MessageLimit reads it afresh at
// each call, so it can be changed while the server runs.
void TzbBasePooledTransport::SetMaxLogonMessageSize(uint32_t aValue) {
  // Every message has its header.
  if (aValue < zbHeaderSize)
    zbcRaiseErrorRes(zbErr::InvalidParameter, "MaxLogonMessageSize must be at least %d bytes: %d",
                     {static_cast<int64_t>(zbHeaderSize), static_cast<int64_t>(aValue)});
  btMaxLogonMessageSize.store(aValue, std::memory_order_relaxed);
}

void TzbBasePooledTransport::SetOverlappedClient(bool aValue) {
  if (aValue == btOverlappedClient) return;
  scCheckInactive();
  btOverlappedClient = aValue;
}

void TzbBasePooledTransport::SetCallbackThreadPriority(TzbThreadPriority aValue) {
  if (aValue == btCallbackThreadPriority) return;
  scCheckInactive();
  btCallbackThreadPriority = aValue;
}

void TzbBasePooledTransport::SetCallbackThreadCount(uint8_t aValue) {
  if (aValue == btCallbackThreadCount) return;
  scCheckInactiveOrStopped();
  btCallbackThreadCount = aValue;
}

int32_t TzbBasePooledTransport::ServerThreadCount() { return btServerThreads->Count(); }

int32_t TzbBasePooledTransport::ServerConnectionCount() { return btServerConnections->Count(); }

// Null while the event log is switched off; it is what zbConvertException receives as its log.
IzbLogWriter* TzbBasePooledTransport::btLogWriter() {
  return GetEventLogEnabled() ? EventLog() : nullptr;
}

// --- Worker pool ----------------------------------------------------------------------

void TzbBasePooledTransport::btCreateServerThread() {
  // Workers that have ended are freed here too, so a long-running server does not collect them
  // until its stop.
  btReapServerThreads();
  zbNew<TzbBaseServerThread>(this);
}

// Keeps back an eighth of the open files, at least 128, for other uses. A limit of 1024 allows
// 1024 - 128 = 896 connections and 65536 allows 57344; 100 is too small for the reserve and gives
// the minimum of 16. 0 stands for no limit.
uint32_t zbptConnectionsFileLimitAllows(uint64_t aOpenFileLimit) noexcept {
  if (aOpenFileLimit == UINT64_MAX) return 0;
  const uint64_t reserve = std::max<uint64_t>(128, aOpenFileLimit / 8);
  if (aOpenFileLimit <= reserve + 16) return 16;
  return static_cast<uint32_t>(std::min<uint64_t>(aOpenFileLimit - reserve, INT32_MAX));
}

// The smaller of the configured and the file limit, where 0 on either side means no limit: 0 and
// 896 give 896, 500 and 896 give 500.
uint32_t TzbBasePooledTransport::EffectiveMaxConnections() const noexcept {
  const uint32_t wanted = MaxConnections();
  const uint32_t allowed = btFileLimitConnections.load(std::memory_order_relaxed);
  if (allowed == 0) return wanted;
  return wanted == 0 ? allowed : std::min(wanted, allowed);
}

bool TzbBasePooledTransport::btAdmitConnection(int32_t aIdle) {
  const uint32_t limit = EffectiveMaxConnections();
  // Idle connections do not count against the limit: with a limit of 100, 101 open and 2 of them
  // idle, 99 count and a new one is taken.
  const int64_t open = static_cast<int64_t>(ServerConnectionCount()) - aIdle;
  if (limit == 0 || open < static_cast<int64_t>(limit)) return true;
  const uint32_t now = btTickCount();
  uint64_t refused = 0;
  {
    TzbPadlockHold hold(btRefusedLock);
    ++btRefusedCount;
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFFB to 5 it is
    // 10. Refusals within the interval are only counted.
    if (btRefusedWarned && static_cast<uint32_t>(now - btRefusedWarnedAt) < kRefusedWarningInterval) return false;
    btRefusedWarned = true;
    btRefusedWarnedAt = now;
    // Takes the refusals gathered since the last warning, this one included, and starts again from
    // 0.
    refused = std::exchange(btRefusedCount, 0);
  }
  // Told whatever the logging switch says: clients are being turned away.
  lcOperatorLog("Transport \"" + Name() + "\": new connections are closed at accept: " + std::to_string(open) +
                    " are open, at most " + std::to_string(limit) + " are taken (MaxConnections " +
                    std::to_string(MaxConnections()) + "; " + std::to_string(refused) +
                    " refused since the last warning)",
                lpWarn);
  return false;
}

// Runs from the watchdog. Picks out the late connections under the list's lock and disconnects
// them after it is released, because a connection that goes takes itself off this same list.
void TzbBasePooledTransport::btCloseLateConnections() {
  const uint32_t timeout = LogonTimeout();
  if (timeout == 0 || Mode() != zbtmListen) return;
  const uint32_t now = btTickCount();
  std::vector<TzbBaseServerConnection*> late;
  {
    TzbListWriteHold access(*btServerConnections);
    for (int32_t i = access.List().Count() - 1; i >= 0; --i) {
      auto* connection = static_cast<TzbBaseServerConnection*>(access.List().List()[i]);
      if (connection->Destroying() || !connection->AwaitingLogon()) continue;
      // Ticks wrap: the age is the signed difference.
      const auto age = static_cast<int32_t>(now - connection->OpenedAt());
      // A connection opened after now was read has a negative age, such as 1000 - 1003 = -3, and
      // is left alone. TryHold comes last, so a hold is taken only on connections that enter the
      // list of late ones.
      if (age < 0 || static_cast<uint32_t>(age) < timeout || !connection->TryHold()) continue;
      late.push_back(connection);
    }
  }
  for (TzbBaseServerConnection* connection : late) {
    try {
      connection->ForceDisconnect();
    } catch (...) {
    }
    // May be the last hold, so the connection must not be touched after this.
    connection->Unhold();
  }
}

// The list is moved out under the lock and the threads are deleted outside it: a delete waits for
// its thread, and other workers that are ending need the lock to list themselves.
void TzbBasePooledTransport::btReapServerThreads() {
  TzbList finished;
  {
    TzbPadlockHold hold(btFinishedThreadsLock);
    finished.AddList(btFinishedThreads.get());
    btFinishedThreads->Clear();
  }
  // Deleting waits for the thread's last steps after it listed itself.
  for (int32_t i = 0; i < finished.Count(); ++i) delete static_cast<TzbBaseServerThread*>(finished.blGet(i));
}

// Serves one entry and tells the worker whether to go on. Errors of a connection are logged and
// swallowed, so one bad connection does not end the worker.
bool TzbBasePooledTransport::btServeCompletion() {
  TWorkerNext& next = tWorkerNext;
  TzbCompletion entry;
  if (next.Filled) {
    // Served before any wait: nothing was taken from the queue.
    next.Filled = false;
    // Copied out and the slot freed first, because serving the entry may start the next read,
    // which fills the slot again.
    entry = next.Entry;
  } else {
    TzbCompletionQueue* queue = btIoCompletionPort.get();
    btBeforeWait();
    btWaitingThreads.fetch_add(1, std::memory_order_acq_rel);
    queue->Wait(entry);
    // The last waiting worker took an entry: one more keeps the pool able to
    // take the next.
    if (btWaitingThreads.fetch_sub(1, std::memory_order_acq_rel) == 1 && ServerStarted()) {
      try {
        btCreateServerThread();
      } catch (const Exception& e) {
        lcLog("Cannot start a worker: " + e.Message(), 0, lpError);
      }
    }
  }
  switch (entry.Key) {
    case zbptStopKey:
      return false;
    case zbptBreathKey:
      // For a breath entry Count holds the address of the event that btBreath waits on.
      reinterpret_cast<TzbPlatformEvent*>(entry.Count)->Set();
      return true;
    case zbptWatchdogKey: {
      int32_t idle = 0;
      // Only one worker does the watchdog's round at a time. A tick that arrives during a round is
      // dropped, not queued up.
      if (!btProcessingWatchdog.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) return true;
      try {
        // Comes first so that the pool has a worker at the queue while this one is busy with the
        // round.
        btBreath();
        btWatchdog();
        btCloseLateConnections();
      } catch (const Exception& e) {
        lcLog("Watchdog: " + e.Message(), 0, lpError);
      }
      btProcessingWatchdog.store(0, std::memory_order_release);
      return true;
    }
    default:
      break;
  }
  // The entry holds the connection; the hold is dropped once it is served.
  auto* connection = reinterpret_cast<TzbBaseServerConnection*>(entry.Key);
  // Lets ReceiveOverlapped know, for the length of IoCompleted, that this thread may keep the
  // connection's next completion.
  next.Serving = connection;
  try {
    connection->IoCompleted(entry.Count, entry.Error);
  } catch (const Exception& e) {
    lcLog("Connection: " + e.Message(), 0, lpError);
  } catch (const std::exception& e) {
    lcLog(std::string("Connection: ") + e.what(), 0, lpError);
  }
  // Cleared before the hold is dropped: the connection may be freed there, and a later one at the
  // same address must not be taken for it. A filled slot has a hold of its own.
  next.Serving = nullptr;
  connection->Unhold();
  return true;
}

void TzbBasePooledTransport::btPostQueued(uintptr_t aKey, uintptr_t aCount) {
  if (TzbCompletionQueue* queue = btIoCompletionPort.get()) queue->Post(aKey, aCount);
}

// Waits until a worker has taken a breath entry. Since the worker that takes the last waiting
// place starts another, the pool has grown if need be by the time this returns, and the caller can
// block without starving the queue.
void TzbBasePooledTransport::btBreath() {
  TzbCompletionQueue* queue = btIoCompletionPort.get();
  // Without a worker nothing could take the entry (a sending transport's
  // callback thread): there is no pool to grow.
  if (!queue || ServerThreadCount() == 0) return;
  auto event = std::make_unique<TzbEvent>();
  event->Handle()->Reset();
  btPostQueued(zbptBreathKey, reinterpret_cast<uintptr_t>(event->Handle()));
  // A stop can take the last worker before any serves this entry: the wait
  // ends with the server then, and the event stays for the queued entry.
  while (event->WaitForQuietly(kBreathSlice) != zbWaitObject0) {
    if (ServerStarted()) continue;
    TzbPadlockHold hold(btAbandonedBreathsLock);
    // The queued entry still points at the event, and a worker may yet set it. Ownership therefore
    // passes to the list, which the destructor frees.
    btAbandonedBreaths.push_back(event.release());
    return;
  }
}

// --- Receiving --------------------------------------------------------------------

void TzbBasePooledTransport::btAnswerUnlessPost(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                                uint8_t aMsgType, uint32_t aErrorCode) {
  if (aHeader.bhMsgType == zbmtPost) return;
  btAnswer(aConnection, aHeader, aMsgType, aErrorCode);
}

// Moves aBody and aBodyLen past the error block. If the block does not fit they stay as they were
// and the answer is false.
bool TzbBasePooledTransport::btReadErrorText(const TzbBaseHeader& aHeader, const uint8_t*& aBody,
                                             uint64_t& aBodyLen) {
  TzbMessageRest rest;
  if (zbSplitMessage(aHeader, aBody, aBodyLen, rest) != 0) return false;
  if (rest.HasErrorText)
    zbStoreErrorText(aHeader, rest);
  else
    EzbBaseException::SetLastConvertedException(0, {});
  aBody = rest.Body;
  aBodyLen = rest.BodyLength;
  return true;
}

// Takes a whole message through its stages: refuse if not serving, count it, read the error block,
// decide, unpack, and call the handler for its type. aBuffer is used in place and has to live
// until the return.
void TzbBasePooledTransport::btMessageReceived(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                               const uint8_t* aBuffer, uint64_t aBufferSize) {
  const bool listening = Mode() == zbtmListen;
  // Tested before the message is counted, so refused messages do not hold up a stop that waits for
  // Processing to reach 0.
  if (listening && !ServerStarted()) {
    btAnswerUnlessPost(aConnection, aHeader, zbmtError, zbErr::LostCommunication);
    return;
  }
  // scStopping waits on this count. The small struct takes it back on every way out, an exception
  // from a handler included.
  btProcessing.Add(0, 1);
  struct TCount {
    TzbStripedCounters<1>& Counter;
    ~TCount() { Counter.Add(0, -1); }
  } count{btProcessing};

  const bool serverConnection = dynamic_cast<TzbBaseServerConnection*>(aConnection) != nullptr;
  const uint8_t* body = aBuffer;
  uint64_t bodyLen = aBuffer ? aBufferSize : 0;
  // For a refused version the error block is not even read, since its form is unknown here;
  // zbDecideDispatch then answers with the version error.
  const bool blockValid = aHeader.bhVersion >= zbHeaderVersionRefused || btReadErrorText(aHeader, body, bodyLen);
  const TzbDispatchDecision decision = zbDecideDispatch(aHeader, true, blockValid, serverConnection);
  if (decision.Action == TzbDispatchAction::AnswerError) {
    btAnswer(aConnection, aHeader, zbmtError, decision.ErrorCode);
    return;
  }
  if (decision.Action == TzbDispatchAction::Drop) return;

  // Declared outside the block that fills it, because body points into it until the handler has
  // returned.
  TzbMessageBuffer restored;
  // Unpacked only after the decision, so a message that is refused or dropped costs no
  // decompression.
  if (zbIsCompressed(aHeader)) {
    zbUncompressBody(aHeader, body, bodyLen, MaxMessageSize(), restored);
    body = restored.Data();
    bodyLen = aHeader.bhUncompressedSize;
  }
  // Handlers see an empty body as null with length 0, whichever way it came about.
  if (bodyLen == 0) body = nullptr;
  switch (decision.Action) {
    case TzbDispatchAction::Request:
      btProcessRequest(aConnection, aHeader, body, bodyLen);
      break;
    case TzbDispatchAction::Logon:
      btLogon(aConnection, aHeader, body, bodyLen);
      break;
    case TzbDispatchAction::Terminate:
      btTerminateSession(aConnection, aHeader);
      break;
    case TzbDispatchAction::Heartbeat:
      btHeartbeatReceived(aConnection, aHeader);
      break;
    case TzbDispatchAction::Register:
      btRegisterTransport(aConnection, aHeader, body, bodyLen);
      break;
    case TzbDispatchAction::Attach:
      btAttachConnection(aConnection, aHeader, body, bodyLen);
      break;
    case TzbDispatchAction::SetCallback:
      btSetCallbackConnection(aConnection, aHeader);
      break;
    default:
      break;
  }
  // Through registration and logon: the connection's time limit is over.
  if (serverConnection) static_cast<TzbBaseServerConnection*>(aConnection)->NoteLogon();
}

// Finds the session, sets up the thread's state, runs the handler and makes sure that a request
// gets an answer. The handler replies through btReply, which changes the type in context.Header; a
// type still at zbmtRequest afterwards means nothing was sent.
void TzbBasePooledTransport::btProcessRequest(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                              const uint8_t* aBody, uint64_t aBodySize) {
  TzbBaseRemoteTransport* remoteTransport = nullptr;
  TzbBaseRemoteSession* session = nullptr;
  // Holds references to the two pointers, which are still null here, so it releases whatever the
  // lookups below find. The session is let go before the transport it belongs to.
  struct TRelease {
    TzbBaseRemoteTransport*& Transport;
    TzbBaseRemoteSession*& Session;
    ~TRelease() {
      if (Session) Session->Unlock();
      if (Transport) Transport->Unlock();
    }
  } release{remoteTransport, session};

  // 1. The session the message names.
  TzbSessionID engineSession = 0;
  uint32_t error = 0;
  if (Mode() == zbtmListen) {
    error = TzbBaseRemoteTransport::LookupByID(aHeader.bhTransportID, remoteTransport);
    // A connection acts only for its own client transport: guessing another
    // client's two numbers must not reach that client's session.
    auto* serverConnection = dynamic_cast<TzbBaseServerConnection*>(aConnection);
    if (error == 0 && (!serverConnection || serverConnection->RemoteTransport() != remoteTransport))
      error = zbErr::InvalidHandle;
    if (error == 0) error = TzbBaseRemoteSession::LookupByID(remoteTransport, aHeader.bhSessionID, session);
    // The header names the transport's own session record; the handler needs the engine's session,
    // which the record knows.
    if (error == 0) engineSession = session->SessionID();
  } else if (aHeader.bhTransportID == zbReverseSessionTransportID) {
    // A request in the reverse direction, from the server to this side; its session is found
    // without a client transport.
    error = TzbBaseRemoteSession::LookupByID(nullptr, aHeader.bhSessionID, session);
    if (error == 0) engineSession = session->SessionID();
  } else if (aHeader.bhTransportID == 0) {
    // Without a transport ID the number in the header is taken as the engine's session itself,
    // with no record in between.
    engineSession = aHeader.bhSessionID;
  } else {
    error = zbErr::InvalidHandle;
  }
  // 2.
  if (error != 0) {
    btAnswerUnlessPost(aConnection, aHeader, zbmtReply, error);
    return;
  }

  // 3.-6. The thread's state while the handler runs.
  TzbPeerVersionScope peerVersion(session ? static_cast<int32_t>(session->MinVersion()) : 0);
  TzbDataMessage msg;
  msg.dmMsg = aHeader.bhMsgID;
  msg.dmSource = nullptr;
  msg.dmSessionID = engineSession;
  msg.dmErrorCode = aHeader.bhErrorCode;
  // Points straight into the receive buffer, or the unpacked one, without a copy. A handler that
  // needs the data after it returns has to copy it.
  msg.dmData = aBodySize > 0 ? const_cast<uint8_t*>(aBody) : nullptr;
  msg.dmDataLen = static_cast<intptr_t>(aBodySize);
  TzbPooledRequestContext context;
  // A copy, because btReply changes its message type; aHeader keeps what arrived.
  context.Header = aHeader;
  context.Connection = aConnection;
  context.Session = session;
  context.Transport = this;
  struct TThreadState {
    TzbPooledRequestContext* Previous;
    bool Breath;
    ~TThreadState() {
      // Puts back the outer request's context when a nested one ends, so the outer handler can
      // still reply to its own message.
      tRequestContext = Previous;
      if (Breath) zbClearThreadBreath();
    }
  } threadState{tRequestContext, false};
  // A handler that serves a nested request keeps the breath method it has.
  if (!threadState.Previous) {
    zbSetThreadBreath([this] { btBreath(); });
    threadState.Breath = true;
  }
  tRequestContext = &context;

  // 7.-8.
  btCountStats(0, 0, 0, 1, aHeader.bhUncompressedSize != 0 ? aHeader.bhUncompressedSize : aHeader.bhLength,
               aHeader.bhLength, 0, 0);
  // Told before the handler runs, so the client counts as alive from the arrival of its request
  // and not from the end of a long statement.
  aConnection->MessageReceived();

  // 9.-12.
  try {
    // A version 0 header passes 0, which TPriorityScope takes as leaving the thread as it is.
    TPriorityScope priority(aHeader.bhVersion != 0 ? btClampPriority(zbHeaderPriority(aHeader)) : 0);
    btProcessMessage(msg);
  } catch (...) {
    // An exception after the reply was sent cannot be reported any more, and a post has nobody to
    // tell; in both cases it ends here.
    if (context.Header.bhMsgType == zbmtRequest) {
      const uint32_t code = zbConvertException(std::current_exception(), btLogWriter(), this,
                                               session ? static_cast<int32_t>(session->MinVersion()) : 0);
      // Marks the request as answered, so that the test after the handler does not send a second
      // reply.
      context.Header.bhMsgType = zbmtReply;
      Write(aConnection, aHeader.bhTransportID, aHeader.bhSessionID, zbHeaderPriority(aHeader), aHeader.bhMsgID,
            zbmtReply, code, 0, 0, nullptr, 0);
    }
  }
  // The handler returned without replying. The client is waiting, so it learns that nobody
  // recognised the message.
  if (context.Header.bhMsgType == zbmtRequest) {
    context.Header.bhMsgType = zbmtReply;
    Write(aConnection, aHeader.bhTransportID, aHeader.bhSessionID, zbHeaderPriority(aHeader), aHeader.bhMsgID,
          zbmtReply, zbErr::MessageUnrecognized, 0, 0, nullptr, 0);
  }
}

// Lets the logon run at once, refuses it, or puts it off, as the throttle says for the client's
// address. Only connections accepted while listening are throttled; elsewhere the wait is 0.
void TzbBasePooledTransport::btLogon(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                     const uint8_t* aBody, uint64_t aBodySize) {
  auto* server = dynamic_cast<TzbBaseServerConnection*>(aConnection);
  const uint64_t wait =
      Mode() == zbtmListen && server ? btLogonThrottle.Reserve(TzbLogonThrottle::AddressOf(server->RemoteAddressText()))
                                     : 0;
  if (wait == 0) return btLogonChecked(aConnection, aHeader, aBody, aBodySize);
  // Failures from this address repeat: the logon is not even checked before
  // its turn comes, and no worker waits for it.
  if (wait == TzbLogonThrottle::kRefuse) {
    // A refused attempt is noted as a failure too, with no user name, because the body was not
    // opened.
    btNoteLogon(aConnection, {}, zbErr::UnknownUserOrPassword, 0);
    return btAnswer(aConnection, aHeader, zbmtLogonReply, zbErr::UnknownUserOrPassword);
  }
  {
    std::lock_guard guard(btLogonWaitingLock);
    // A client waits for its logon's answer before it sends another.
    if (std::find(btLogonWaiting.begin(), btLogonWaiting.end(), aConnection) != btLogonWaiting.end() ||
        !server->TryHold()) {
      // Reached when this connection already has a logon waiting, or is on its way out. The search
      // comes first, so no hold is taken for a second logon.
      server->ForceDisconnect();
      return;
    }
    btLogonWaiting.push_back(aConnection);
  }
  // The receive buffer is used again after this returns, so the waiting logon needs its own copy
  // of the body.
  std::vector<uint8_t> body(aBody, aBody + aBodySize);
  // Runs when the logon's turn comes, or with aRun false when it is only to let go. Either way it
  // ends by dropping the hold taken above, which kept server valid in the meantime.
  btLogonThrottle.Defer(wait, [this, server, aHeader, body = std::move(body)](bool aRun) {
    {
      std::lock_guard guard(btLogonWaitingLock);
      // Taken off the waiting list before the check, so the client may send its next logon as soon
      // as it has the answer to this one.
      std::erase(btLogonWaiting, static_cast<TzbBaseConnection*>(server));
    }
    try {
      // While the logon waited, the connection may have started to go or the server to stop; then
      // no answer is sent.
      if (aRun && !server->Destroying() && ServerStarted())
        btLogonChecked(server, aHeader, body.empty() ? nullptr : body.data(), body.size());
    } catch (const Exception& e) {
      lcLog("Logon: " + e.Message(), 0, lpError);
    }
    server->Unhold();
  });
}

// Called after successful logons as well; zbLogonFailed sorts those out. A failure is counted
// under the address and the user name, and the throttle reports through the callback when it has
// something to warn of.
void TzbBasePooledTransport::btNoteLogon(TzbBaseConnection* aConnection, const std::string& aUserName,
                                         uint32_t aError, TzbSessionID aEngineSession) {
  if (!zbLogonFailed(aError, aEngineSession, aUserName)) return;
  const std::string address = TzbLogonThrottle::AddressOf(aConnection->RemoteAddressText());
  btLogonThrottle.Failed(address, aUserName, [this](const std::string& aText) { lcSecurityWarning(aText); });
}

// Opens the logon body, creates the engine session and then the record that ties it to the client
// transport. If a later step fails, the engine session is taken back, so no session is left
// without an owner.
void TzbBasePooledTransport::btLogonChecked(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                            const uint8_t* aBody, uint64_t aBodySize) {
  const bool listening = Mode() == zbtmListen;
  TzbBaseRemoteTransport* remoteTransport = nullptr;
  const bool found = TzbBaseRemoteTransport::LookupByID(aHeader.bhTransportID, remoteTransport) == 0;
  struct TRelease {
    TzbBaseRemoteTransport* Transport;
    ~TRelease() {
      if (Transport) Transport->Unlock();
    }
  } release{remoteTransport};

  uint32_t error = 0;
  // A logon opens a session only for the client transport of its own
  // connection.
  auto* serverConnection = dynamic_cast<TzbBaseServerConnection*>(aConnection);
  if (found && (!serverConnection || serverConnection->RemoteTransport() != remoteTransport))
    error = zbErr::InvalidParameter;
  TzbLogonRequest request;
  // A listening side needs the client transport's record to exist, while a sending side must find
  // none; found == listening is true in just these two cases.
  if (error == 0) error = zbReadLogonRequest(*btBlowFish, aHeader, found == listening, aBody, aBodySize, request);
  TzbSessionID engineSession = 0;
  int32_t serverVersion = 0;
  if (error == 0) {
    TzbPeerVersionScope peerVersion(request.ClientVersion);
    try {
      error = btAddSession(request.UserName, request.Password, aConnection->RemoteAddressText(), request.Timeout,
                           request.ClientVersion, engineSession, serverVersion);
    } catch (...) {
      error = zbConvertException(std::current_exception(), btLogWriter(), this, request.ClientVersion);
    }
    // Only logons that reached btAddSession are noted here, since the user name is known only once
    // the body was read.
    if (listening) btNoteLogon(aConnection, request.UserName, error, engineSession);
  }
  if (error != 0) {
    btAnswer(aConnection, aHeader, zbmtLogonReply, error);
    return;
  }
  TzbBaseRemoteSession* session = nullptr;
  try {
    // The new record stays held until session->Unlock; both the failure path and the normal path
    // below give that hold back.
    session = zbNew<TzbBaseRemoteSession>(this, found ? remoteTransport : nullptr, engineSession,
                                          static_cast<uint32_t>(request.ClientVersion),
                                          static_cast<uint32_t>(serverVersion), true);
  } catch (...) {
    error = zbConvertException(std::current_exception(), btLogWriter(), this, request.ClientVersion);
    // The engine session would have nobody to close it.
    try {
      btRemoveSession(engineSession);
    } catch (...) {
    }
    btAnswer(aConnection, aHeader, zbmtLogonReply, error);
    return;
  }
  // A record that failed or went after the lookup may have walked its
  // sessions before this one joined them: nobody else would close it. Fail
  // sets its flag before it walks the list, and the session joined the
  // list before this check, so one of the two sees the other.
  if (found && (remoteTransport->Failed() || remoteTransport->Destroying())) {
    try {
      session->Fail();
    } catch (...) {
    }
    try {
      session->Free();
    } catch (...) {
    }
    session->Unlock();  // the engine session goes with the last hold
    btAnswer(aConnection, aHeader, zbmtLogonReply, zbErr::LostCommunication);
    return;
  }
  // Set before the reply goes out, and before btMessageReceived calls NoteLogon, which reads it to
  // end the connection's time limit.
  if (found) remoteTransport->SetLoggedOn();
  const auto reply = zbWriteLogonReply(session->ID(), serverVersion);
  // Read while the record is still held: after Unlock another thread may free it. The same goes
  // for the ID inside reply.
  const TzbSessionID sessionID = session->ID();
  session->Unlock();
  Write(aConnection, aHeader.bhTransportID, sessionID, zbHeaderPriority(aHeader), aHeader.bhMsgID,
        zbmtLogonReply, 0, 0, 0, reply.data(), static_cast<uint32_t>(reply.size()));
}

// Sends no answer. An unknown transport or session is passed over in silence: it may have ended
// already.
void TzbBasePooledTransport::btTerminateSession(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader) {
  TzbBaseRemoteTransport* remoteTransport = nullptr;
  TzbBaseRemoteSession* session = nullptr;
  if (Mode() == zbtmListen) {
    if (TzbBaseRemoteTransport::LookupByID(aHeader.bhTransportID, remoteTransport) != 0) return;
    auto* serverConnection = dynamic_cast<TzbBaseServerConnection*>(aConnection);
    // A connection can end only sessions of the client transport it is attached to.
    if (serverConnection && serverConnection->RemoteTransport() == remoteTransport)
      (void)TzbBaseRemoteSession::LookupByID(remoteTransport, aHeader.bhSessionID, session);
  } else if (aHeader.bhTransportID == zbReverseSessionTransportID) {
    (void)TzbBaseRemoteSession::LookupByID(nullptr, aHeader.bhSessionID, session);
  }
  if (session) {
    try {
      session->Free();
    } catch (const Exception& e) {
      lcLog("Terminating a session: " + e.Message(), 0, lpError);
    }
    // Gives back the hold from the lookup; Free above has only started the record's end while that
    // hold is there.
    session->Unlock();
  }
  if (remoteTransport) remoteTransport->Unlock();
}

void TzbBasePooledTransport::btHeartbeatReceived(TzbBaseConnection* aConnection, const TzbBaseHeader&) {
  // A heartbeat carries nothing to process; its arrival alone renews the client's sign of life.
  aConnection->MessageReceived();
}

// Hands a reply to the waiting caller. The last argument of the callback is the length on the wire
// for a compressed reply, and 0 for one that came plain.
void TzbBasePooledTransport::btDeliverReply(const TzbBaseHeader& aHeader, const uint8_t* aBody, uint64_t aBodyLen,
                                            TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  if (!zbIsCompressed(aHeader)) {
    btDoCallBack(aReplyCallback, aHeader.bhMsgID, aHeader.bhErrorCode, aBodyLen > 0 ? aBody : nullptr,
                 static_cast<int32_t>(aBodyLen), aReplyCookie, 0);
    return;
  }
  // Holds the unpacked reply until the callback has returned. The data pointer is valid no longer
  // than that, so the callback has to copy what it keeps.
  const TzbKeptMessageBuffer restored;
  zbUncompressBody(aHeader, aBody, aBodyLen, MaxMessageSize(), *restored);
  btDoCallBack(aReplyCallback, aHeader.bhMsgID, aHeader.bhErrorCode, restored->Data(),
               static_cast<int32_t>(aHeader.bhUncompressedSize), aReplyCookie, static_cast<int32_t>(aBodyLen));
}

// --- Answering ----------------------------------------------------------------------

void TzbBasePooledTransport::btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData,
                                     int32_t aReplyDataLen) {
  scCheckStarted();
  TzbPooledRequestContext* context = tRequestContext;
  // Outside a request there is nobody to answer, and the call does nothing.
  if (!context) return;
  TzbBaseHeader& request = context->Header;
  if (request.bhMsgType == zbmtPost) return;
  // The type is no longer zbmtRequest once a reply was given, so a second reply to the same
  // request raises an error.
  if (request.bhMsgType != zbmtRequest) zbcRaiseError(zbErr::InvalidHandle);
  // Marked before the send, not after: should compressing or writing throw, btProcessRequest will
  // not try another reply on top.
  request.bhMsgType = zbmtReply;
  const uint32_t length = aReplyData && aReplyDataLen > 0 ? static_cast<uint32_t>(aReplyDataLen) : 0;
  const TzbKeptMessageBuffer buffer;
  // Starts as the plain body with an uncompressed size of 0. zbCompressBody replaces it only if
  // the request asked for compression, and may itself return the body plain.
  TzbWireBody wire{static_cast<const uint8_t*>(aReplyData), length, 0};
  if (request.bhCompressType != 0)
    wire = zbCompressBody(request.bhCompressType, CompressLimit(), static_cast<const uint8_t*>(aReplyData), length,
                          *buffer);
  Write(context->Connection, request.bhTransportID, request.bhSessionID, zbHeaderPriority(request), aMsgID,
        zbmtReply, aErrorCode, request.bhCompressType, wire.UncompressedSize, wire.Length > 0 ? wire.Data : nullptr,
        wire.Length);
}

// Null outside a request. With a session record the callback comes from that record; on a sending
// transport without one, a local callback is made for the session named in the header.
TzbIntf<IInterface> TzbBasePooledTransport::btGetSessionCallback() {
  TzbPooledRequestContext* context = tRequestContext;
  if (!context) return nullptr;
  TzbIntf<IzbSessionCallback> callback;
  if (context->Session)
    callback = context->Session->GetSessionCallback();
  else if (Mode() == zbtmSend && context->Header.bhSessionID != 0)
    callback = TzbIntf<IzbSessionCallback>(zbNew<TzbLocalSessionCallback>(this, context->Header.bhSessionID));
  return callback;
}

void TzbBasePooledTransport::Write(TObject* aConnection, TzbTransportID aTransportID, TzbSessionID aSessionID,
                                   TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint8_t aMsgType,
                                   uint32_t aErrorCode, uint8_t aCompressType, uint32_t aUncompressedSize,
                                   const void* aBuffer, uint32_t aBufferSize) {
  // The base class sees the message first, then the connection puts it on the wire. aConnection
  // has to be a TzbBaseConnection, as the cast below does not check it.
  TzbBaseDirectTransport::Write(aConnection, aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode,
                                aCompressType, aUncompressedSize, aBuffer, aBufferSize);
  static_cast<TzbBaseConnection*>(aConnection)
      ->DoWrite(aTransportID, aSessionID, aThreadPriority, aMsgID, aMsgType, aErrorCode, aCompressType,
                aUncompressedSize, aBuffer, aBufferSize);
}

bool TzbBasePooledTransport::IsConnected() {
  if (Failed()) return false;
  return Mode() == zbtmListen ? RemoteTransportCount() > 0 : ClientConnectionCount() > 0;
}

int32_t TzbBasePooledTransport::ConnectionCount() {
  if (Mode() == zbtmListen) return RemoteTransportCount();
  // However many connections the client side keeps in its pool, they lead to one server and count
  // as one.
  return ClientConnectionCount() > 0 ? 1 : 0;
}

// Posts to each session in turn. The IDs are copied under the read lock and the posts made after
// it, so a slow client does not block logons; a session that fails or has ended in the meantime is
// skipped.
void TzbBasePooledTransport::Broadcast(TzbMsgID aMsgID, TzbThreadPriority aThreadPriority, const void* aRequestData,
                                       int32_t aRequestDataLen, uint32_t aTimeOut) {
  if (Failed()) return;
  const TzbThreadPriority priority = btClampPriority(aThreadPriority);
  std::vector<TzbSessionID> sessions;
  {
    TzbListReadHold access(*btRemoteSessions);
    const TzbBaseList& list = access.List();
    sessions.reserve(static_cast<size_t>(list.Count()));
    // This list keeps the session ID in place of the item pointer; the record itself is in Data,
    // as btFailRemoteRecords uses it.
    for (int32_t i = 0; i < list.Count(); ++i)
      sessions.push_back(static_cast<TzbSessionID>(reinterpret_cast<uintptr_t>(list.List()[i])));
  }
  for (const TzbSessionID session : sessions) {
    try {
      Post(0, session, priority, aMsgID, aRequestData, aRequestDataLen, aTimeOut);
    } catch (...) {
    }
  }
}

// --- Settings -----------------------------------------------------------------------

void TzbBasePooledTransport::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseDirectTransport::GetConfigSettings(aSettings);
  auto integer = [&](const char* aName, int32_t aDefault, int32_t aMin, int32_t aMax) -> TzbBaseSetting& {
    TzbBaseSetting& setting =
        aSettings.AddSetting(std::make_unique<TzbSetting>(aName, zbstInteger, Variant(aDefault), aName));
    setting.SetMin(Variant(aMin));
    // A maximum of 0 stands for none, as in the call for CompressLimit.
    if (aMax > 0) setting.SetMax(Variant(aMax));
    return setting;
  };
  integer("CompressLimit", zbDefaultCompressLimit, 1, 0);
  integer("WatchDogInterval", zbptDefaultWatchdogInterval, 1, 0);
  integer("Port", zbptDefaultPort, 1, 65535);
  integer("ConcurrentIOCPThreads", 0, 1, 1024);
  aSettings.AddSetting(std::make_unique<TzbSetting>("ServerThreadPriority", zbstThreadPriority,
                                                    Variant(zbThreadPriorityToString(zbThreadPriorityNormal)),
                                                    "ServerThreadPriority"));
  // Bytes; in the settings table and the INI form only, not in the stream.
  TzbBaseSetting& maxMessageSize = aSettings.AddSetting(std::make_unique<TzbSetting>(
      "MaxMessageSize", zbstInteger, Variant(static_cast<int64_t>(zbDefaultMaxMessageSize)), "MaxMessageSize"));
  maxMessageSize.SetMin(Variant(static_cast<int64_t>(zbHeaderSize)));
  // The limits before a logon, likewise: bytes, ms (0: none), a count (0: none).
  integer("MaxLogonMessageSize", static_cast<int32_t>(zbptDefaultMaxLogonMessageSize),
          static_cast<int32_t>(zbHeaderSize), 0);
  integer("LogonTimeout", static_cast<int32_t>(zbptDefaultLogonTimeout), 0, 0);
  integer("MaxConnections", static_cast<int32_t>(zbptDefaultMaxConnections), 0, 0);
  aSettings.AddSetting(std::make_unique<TzbSetting>("FailedLogonDelay", zbstBoolean, Variant("true"),
                                                    "FailedLogonDelay"));
}

void TzbBasePooledTransport::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseDirectTransport::LoadConfig(aConfig);
  // Settings files are edited by hand: a value that does not convert, or
  // lies outside what the property holds, is refused naming its key.
  auto integer = [&](const char* aName, int64_t aCurrent, int64_t aMin, int64_t aMax) -> int64_t {
    // The present value serves as the default, so a key missing from the configuration leaves its
    // property as it is.
    const Variant value = aConfig.GetValue(aName, Variant(aCurrent));
    int64_t result = 0;
    try {
      result = value.AsInt64();
    } catch (const EVariantError&) {
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a number: \"%s\"",
                       {aName, VarToStr(value)});
    }
    // Checked in 64 bits before the callers narrow the number: a port of 70000 cast to 16 bits
    // would otherwise quietly become 4464.
    if (result < aMin || result > aMax)
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" is out of range: \"%s\"",
                       {aName, VarToStr(value)});
    return result;
  };
  // The limits before a logon are all read and checked before any is set.
  const auto logonMessageSize =
      static_cast<uint32_t>(integer("MaxLogonMessageSize", MaxLogonMessageSize(), zbHeaderSize, UINT32_MAX));
  const auto logonTimeout = static_cast<uint32_t>(integer("LogonTimeout", LogonTimeout(), 0, INT32_MAX));
  const auto maxConnections = static_cast<uint32_t>(integer("MaxConnections", MaxConnections(), 0, INT32_MAX));
  SetCompressLimit(static_cast<uint32_t>(integer("CompressLimit", CompressLimit(), 0, UINT32_MAX)));
  SetPort(static_cast<uint16_t>(integer("Port", Port(), 0, 65535)));
  // Port, thread count, priority and watchdog interval have setters that accept an unchanged value
  // in any state, so loading the same values again does not trip their checks on a running
  // transport.
  SetConcurrentIOCPThreads(static_cast<uint8_t>(integer("ConcurrentIOCPThreads", ConcurrentIOCPThreads(), 0, 255)));
  const Variant priority =
      aConfig.GetValue("ServerThreadPriority", Variant(zbThreadPriorityToString(ServerThreadPriority())));
  try {
    SetServerThreadPriority(zbStringToThreadPriority(VarToStr(priority)));
  } catch (const EConvertError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a thread priority: \"%s\"",
                     {"ServerThreadPriority", VarToStr(priority)});
  }
  SetWatchdogInterval(static_cast<uint32_t>(integer("WatchdogInterval", WatchdogInterval(), 0, UINT32_MAX)));
  SetMaxMessageSize(static_cast<uint64_t>(integer("MaxMessageSize", static_cast<int64_t>(MaxMessageSize()),
                                                  zbHeaderSize, UINT32_MAX)));
  SetMaxLogonMessageSize(logonMessageSize);
  SetLogonTimeout(logonTimeout);
  SetMaxConnections(maxConnections);
  const Variant delay = aConfig.GetValue("FailedLogonDelay", Variant(FailedLogonDelay()));
  try {
    SetFailedLogonDelay(delay.AsBoolean());
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a Boolean: \"%s\"",
                     {"FailedLogonDelay", VarToStr(delay)});
  }
}

// Writes the keys LoadConfig reads. The 32-bit unsigned values are widened to 64 bits, so a large
// one is not saved as a negative number, which LoadConfig would refuse.
void TzbBasePooledTransport::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseDirectTransport::SaveConfig(aConfig);
  aConfig.SetValue("CompressLimit", Variant(static_cast<int64_t>(CompressLimit())));
  aConfig.SetValue("Port", Variant(static_cast<int32_t>(Port())));
  aConfig.SetValue("ConcurrentIOCPThreads", Variant(static_cast<int32_t>(ConcurrentIOCPThreads())));
  aConfig.SetValue("ServerThreadPriority", Variant(zbThreadPriorityToString(ServerThreadPriority())));
  aConfig.SetValue("WatchdogInterval", Variant(static_cast<int64_t>(WatchdogInterval())));
  aConfig.SetValue("MaxMessageSize", Variant(static_cast<int64_t>(MaxMessageSize())));
  aConfig.SetValue("MaxLogonMessageSize", Variant(static_cast<int64_t>(MaxLogonMessageSize())));
  aConfig.SetValue("LogonTimeout", Variant(static_cast<int64_t>(LogonTimeout())));
  aConfig.SetValue("MaxConnections", Variant(static_cast<int64_t>(MaxConnections())));
  aConfig.SetValue("FailedLogonDelay", Variant(FailedLogonDelay()));
}

// Writes format version 3 and then the fields in the order LoadSettingsFromStream reads them. A
// new field has to go at the end, under a higher version, or older streams can no longer be read.
void TzbBasePooledTransport::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbBaseDirectTransport::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(int32_t{3});
  aWriter.WriteInteger(static_cast<int32_t>(CompressLimit()));
  aWriter.WriteInteger(static_cast<int32_t>(Port()));
  aWriter.WriteInteger(static_cast<int32_t>(ConcurrentIOCPThreads()));
  aWriter.WriteString(PriorityStreamName(ServerThreadPriority()));
  // Stored as a signed number: 0xFFFFFFFF goes out as -1, and the cast to uint32_t when loading
  // restores it.
  aWriter.WriteInteger(static_cast<int32_t>(WatchdogInterval()));
}

// Version 1 holds just the compress limit, version 2 adds port, thread count and priority, and
// version 3 the watchdog interval. Properties a stream does not have keep their values.
void TzbBasePooledTransport::LoadSettingsFromStream(TzbReader& aReader) {
  TzbBaseDirectTransport::LoadSettingsFromStream(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 3) zbcRaiseError(zbErr::IncompatibleStream);
  SetCompressLimit(static_cast<uint32_t>(aReader.ReadInteger()));
  if (version >= 2) {
    const int32_t port = aReader.ReadInteger();
    const int32_t concurrent = aReader.ReadInteger();
    // Both numbers are checked before the casts to 16 and 8 bits, which would cut them down
    // without an error.
    if (port < 0 || port > 65535 || concurrent < 0 || concurrent > 255) zbcRaiseError(zbErr::IncompatibleStream);
    SetPort(static_cast<uint16_t>(port));
    SetConcurrentIOCPThreads(static_cast<uint8_t>(concurrent));
    TzbThreadPriority priority = zbThreadPriorityNormal;
    if (!PriorityFromStreamName(aReader.ReadString(), priority)) zbcRaiseError(zbErr::IncompatibleStream);
    SetServerThreadPriority(priority);
  }
  if (version >= 3) SetWatchdogInterval(static_cast<uint32_t>(aReader.ReadInteger()));
}

// --- Statistics ---------------------------------------------------------------------

void TzbBasePooledTransport::GetStatsCaptions(TStringList& aList) {
  TzbBaseDirectTransport::GetStatsCaptions(aList);
  for (const std::string& caption :
       {std::string("Local Address"), "Total " + btConnectionsCaption(), std::string("Connected Transports"),
        std::string("Open Sessions"), std::string("Messages sent"), std::string("Actual bytes sent"),
        std::string("Uncompressed bytes sent"), std::string("Ratio sent"), std::string("Messages received"),
        std::string("Actual bytes received"), std::string("Uncompressed bytes received"),
        std::string("Ratio received")})
    aList.Add(caption);
}

// The values belong to the captions by position: the twelve added here follow the order of the
// twelve in GetStatsCaptions, and a change to one list needs the same change to the other.
void TzbBasePooledTransport::GetStatsValues(TStringList& aList) {
  TzbBaseDirectTransport::GetStatsValues(aList);
  TStringList addresses;
  GetBoundAddresses(addresses);
  std::string joined;
  for (int i = 0; i < addresses.Count(); ++i) joined += (i > 0 ? ", " : "") + addresses.Strings(i);
  aList.Add(joined);
  aList.Add(zbFormatCount(ServerConnectionCount()));
  aList.Add(zbFormatCount(RemoteTransportCount()));
  aList.Add(zbFormatCount(RemoteSessionCount()));
  // Each counter is read once, so the bytes shown and the ratio computed from them agree even
  // while messages are still arriving.
  const int64_t actualSent = ActualBytesSent();
  const int64_t uncompressedSent = UncompressedBytesSent();
  const int64_t actualReceived = ActualBytesReceived();
  const int64_t uncompressedReceived = UncompressedBytesReceived();
  aList.Add(zbFormatCount(MessagesSent()));
  aList.Add(zbFormatCount(actualSent));
  aList.Add(zbFormatCount(uncompressedSent));
  aList.Add(FormatRatio(uncompressedSent, actualSent));
  aList.Add(zbFormatCount(MessagesReceived()));
  aList.Add(zbFormatCount(actualReceived));
  aList.Add(zbFormatCount(uncompressedReceived));
  aList.Add(FormatRatio(uncompressedReceived, actualReceived));
}

// --- Start and stop -------------------------------------------------------------------

void TzbBasePooledTransport::btWarnDefaultLogonKey() {
  if (!zbLogonKeyIsDefault()) return;
  // Every client carries the default key: logons under it are as good as
  // plain text to anybody who listens.
  lcSecurityWarning("The logon key is the built-in default; set a key of your own for the transport layer");
}

// Queue and reactor are created and joined before the base class starts, since connections need
// both for their first read. The watchdog, or the sending side, comes last.
void TzbBasePooledTransport::scStarting() {
  btFailed.store(false, std::memory_order_release);
  btLogonThrottle.Start();
  btIoCompletionPort = std::make_unique<TzbCompletionQueue>(btConcurrentIOCPThreads);
  btReactor = std::make_unique<TzbEpollReactor>();
  // A waiting worker takes readiness itself: no hand-off from the reactor.
  btIoCompletionPort->SetReactor(btReactor.get());
  TzbBaseDirectTransport::scStarting();
  btWarnDefaultLogonKey();
  if (Mode() == zbtmListen) {
    // Past the open-file limit accepts fail with nothing said, and even the
    // clients below MaxConnections are locked out.
    const uint64_t files = zbOpenFileLimit();
    // With 1024 open files, allowed is 896. A MaxConnections of 0 or 2000 then brings the warning
    // and one of 500 does not; btAdmitConnection applies the smaller limit in each case.
    const uint32_t allowed = zbptConnectionsFileLimitAllows(files);
    btFileLimitConnections.store(allowed, std::memory_order_relaxed);
    const uint32_t wanted = MaxConnections();
    if (allowed != 0 && (wanted == 0 || wanted > allowed))
      lcOperatorLog("Transport \"" + Name() + "\": MaxConnections " +
                        (wanted == 0 ? std::string("0 (no limit)") : std::to_string(wanted)) +
                        " is more than the process's open-file limit of " + std::to_string(files) +
                        " allows: at most " + std::to_string(allowed) +
                        " connections are taken (raise LimitNOFILE or ulimit -n, or lower MaxConnections)",
                    lpWarn);
    // An interval of 0 switches the watchdog off, so no thread is made for it.
    if (btWatchdogInterval != 0) btWatchdogThread = zbNew<TzbWatchdogThread>(this);
  } else {
    btStartSending();
  }
}

void TzbBasePooledTransport::btFailRemoteRecords() {
  // 3. The last record not yet failed, one at a time (failing one changes
  // the list).
  for (;;) {
    TzbBaseRemoteTransport* record = nullptr;
    {
      TzbListWriteHold access(*btRemoteTransports);
      TzbWriteableList& list = access.List();
      for (int32_t i = list.Count() - 1; i >= 0 && !record; --i) {
        auto* candidate = static_cast<TzbBaseRemoteTransport*>(list.List()[i]);
        if (!candidate->Failed()) {
          // Locked while the list still is, so the record cannot be freed between being found here
          // and its Fail below.
          candidate->Lock();
          record = candidate;
        }
      }
    }
    // The loop ends when the records still listed have all failed. Those already marked are passed
    // over, so none is taken twice.
    if (!record) break;
    try {
      record->Fail();
    } catch (...) {
    }
    record->Unlock();
  }
  // 4.
  WaitWhile([this] { return RemoteTransportCount() > 0; }, kRecordSteps);
  // 5.
  TzbListWriteHold access(*btRemoteSessions);
  TzbWriteableList& list = access.List();
  for (int32_t i = list.Count() - 1; i >= 0; --i) {
    // Failing a session can take entries off the list in this same thread: if i is 3 and only 3
    // entries are left, index 3 no longer exists and the loop goes on to 2.
    if (i >= list.Count()) continue;
    try {
      static_cast<TzbBaseRemoteSession*>(list.Data()[i])->Fail();
    } catch (...) {
    }
  }
}

// Frees what is left in both lists, transports before sessions. Records are held under the list's
// lock and freed after it is released, because a record that goes needs the list to take itself
// off.
void TzbBasePooledTransport::btFreeRemoteRecords() {
  std::vector<TzbBaseRemoteTransport*> transports;
  {
    TzbListWriteHold access(*btRemoteTransports);
    for (int32_t i = access.List().Count() - 1; i >= 0; --i) {
      auto* record = static_cast<TzbBaseRemoteTransport*>(access.List().List()[i]);
      record->Lock();
      transports.push_back(record);
    }
  }
  for (TzbBaseRemoteTransport* record : transports) {
    try {
      record->Free();
    } catch (...) {
    }
    record->Unlock();
  }
  std::vector<TzbBaseRemoteSession*> sessions;
  {
    TzbListWriteHold access(*btRemoteSessions);
    for (int32_t i = access.List().Count() - 1; i >= 0; --i) {
      auto* record = static_cast<TzbBaseRemoteSession*>(access.List().Data()[i]);
      record->Lock();
      sessions.push_back(record);
    }
  }
  for (TzbBaseRemoteSession* record : sessions) {
    try {
      record->Free();
    } catch (...) {
    }
    record->Unlock();
  }
}

// The order matters: first no new work, then the records fail, running messages finish,
// connections close, and only then do the workers end, since they are needed to serve the
// connections' last completions.
void TzbBasePooledTransport::scStopping() {
  // 1.
  SetServerStarted(false);
  // Logons waiting for their turn let go of their connections unanswered.
  btLogonThrottle.Stop();
  // The member is cleared before the thread is shut down, so other code finds null and not a
  // thread that is being deleted.
  if (TzbHeartbeatThread* heartbeat = std::exchange(btHeartbeatThread, nullptr)) {
    heartbeat->Shutdown();
    delete heartbeat;
  }
  if (TzbWatchdogThread* watchdog = std::exchange(btWatchdogThread, nullptr)) {
    watchdog->Shutdown();
    delete watchdog;
  }
  // 2.
  TzbBaseDirectTransport::scStopping();
  // 3.-5.
  btFailRemoteRecords();
  // 6.
  WaitWhile([this] { return Processing() > 0; }, kProcessingSteps);
  // 7. Forced disconnects end the reads; the connections go as their last
  // completions are served.
  while (ServerConnectionCount() > 0) {
    // Taken afresh in each round, because a connection may have joined the list since the last
    // one. This loop has no time limit: it ends when the list is empty.
    std::vector<TzbBaseServerConnection*> connections;
    {
      TzbListWriteHold access(*btServerConnections);
      for (int32_t i = access.List().Count() - 1; i >= 0; --i) {
        auto* connection = static_cast<TzbBaseServerConnection*>(access.List().List()[i]);
        // One whose last hold went may be waiting for this lock to leave
        // the list: holding it again would use it after it is freed.
        if (connection->Destroying() || !connection->TryHold()) continue;
        connections.push_back(connection);
      }
    }
    for (TzbBaseServerConnection* connection : connections) {
      try {
        connection->ForceDisconnect();
      } catch (...) {
      }
      // Gives back the hold from TryHold. If the disconnect already dropped the others, the
      // connection is freed here, outside the list's lock.
      connection->Unhold();
    }
    WaitWhile([this] { return ServerConnectionCount() > 0; }, 1);
  }
  // 8.
  const int32_t workers = ServerThreadCount();
  // Each stop entry ends one worker. Twice as many as were counted leaves some for workers that
  // were started but not yet listed: for 4 workers 8 are posted.
  if (btIoCompletionPort)
    for (int32_t i = 0; i < 2 * workers; ++i) btPostQueued(zbptStopKey, 0);
  // 9.
  WaitWhile([this] { return ServerThreadCount() > 0; }, kWorkerSteps);
  btReapServerThreads();
  // The queue lets go of the reactor before the reactor is destroyed, since a worker that outlived
  // the wait may still be using the queue.
  if (btIoCompletionPort) btIoCompletionPort->SetReactor(nullptr);
  btReactor.reset();
  // A worker that never came back still waits on the queue: it stays.
  if (ServerThreadCount() == 0)
    btIoCompletionPort.reset();
  else
    lcLog("Workers did not end within the stop's bounds", 0, lpError);
  // 10.
  btFreeRemoteRecords();
  // 11.
  btStopSending();
}
