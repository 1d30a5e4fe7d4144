#include "client/zbdbSessionPool.h"

#include <vector>

#include "client/zbDataset.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbCriticalSection.h"

namespace {

constexpr const char* kStillReferenced = "Pooled Session is still being referenced";

}  // namespace

// ---------------------------------------------------------------------------
// TzbPooledSession

TzbPooledSession::~TzbPooledSession() {
  // Closed first: the pool may only forget a session that is logged off.
  TzbBaseSession::scSetActive(false);
  SetSessionPool(nullptr);
}

void TzbPooledSession::SetSessionPool(TzbBaseSessionPool* aValue) {
  if (aValue == psSessionPool) return;
  scCheckInactive();
  if (psSessionPool) zbcUnlinkComponent(psSessionPool);
  psSessionPool = aValue;
  if (psSessionPool) zbcLinkComponent(psSessionPool);
}

void TzbPooledSession::CheckOwner() const {
  if (OwningThread() != zbGetCurrentThreadId()) zbcRaiseError(zbErr::IllegalReentry);
}

void TzbPooledSession::AddRef() {
  scCheckStarted();
  CheckOwner();
  ++psRefCount;
}

void TzbPooledSession::Release() {
  // A session that lost its server session while handed out may still be
  // given back: it is then freed, and the pool's count stays right.
  CheckOwner();
  if (--psRefCount > 0) return;
  SetDefault(false);
  psOwningThread.store(0, std::memory_order_release);
  zbcNotifyDependents(zbnoSessionReleasedToPool, nullptr, nullptr);
  if (psSessionPool == nullptr || !psSessionPool->ReleaseSession(this)) delete this;
}

TzbBaseServerEngine* TzbPooledSession::GetServerEngine() {
  return psSessionPool ? psSessionPool->GetServerEngine() : nullptr;
}

uint32_t TzbPooledSession::GetEffectiveTimeout() const {
  if (Timeout() >= 0) return static_cast<uint32_t>(Timeout());
  return psSessionPool ? psSessionPool->GetEffectiveTimeout() : kDefaultClientTimeout;
}

void TzbPooledSession::scSetActive(bool aActive) {
  if (!aActive && psRefCount > 0 && !HasState(csDestroying)) RaiseErrorMsg(zbErr::IllegalReentry, kStillReferenced);
  TzbBaseSession::scSetActive(aActive);
}

bool TzbPooledSession::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && aOther == psSessionPool) || TzbBaseSession::scDependsOn(aOther);
}

void TzbPooledSession::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseSession::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender != nullptr && aSender == psSessionPool) {
    TzbBaseSession::scSetActive(false);
    psSessionPool = nullptr;
  }
}

// ---------------------------------------------------------------------------
// TzbBaseSessionPool

TzbBaseSessionPool::TzbBaseSessionPool(TComponent* aOwner)
    : TzbDataAccessStateComponent(aOwner),
      bspSessions(zbNew<TzbListPortal>(zbNew<TzbSortedList>())),
      bspPool(zbNew<TzbThreadSafeStack>()),
      bspPool2(zbNew<TzbThreadSafeStack>()) {}

TzbBaseSessionPool::~TzbBaseSessionPool() {
  TzbDataAccessStateComponent::scSetActive(false);
  // A stop refused while sessions were out kept the idle ones.
  FreeIdleSessions();
}

HRESULT TzbBaseSessionPool::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSessionRequests>(this, aIID, aObj)) return S_OK;
  *aObj = nullptr;
  return E_NOINTERFACE;
}

TzbPooledSession* TzbBaseSessionPool::AcquireSession() {
  scCheckStarted();
  TzbPooledSession* session;
  {
    TzbPadlockHold hold(bspLock);
    session = static_cast<TzbPooledSession*>(bspPool->Pop());
    if (session) session->psInPool = false;
  }
  if (session == nullptr) session = CreatePooledSession();
  if (session->psRefCount != 0) RaiseErrorMsg(zbErr::IllegalReentry, kStillReferenced);
  if (session->OwningThread() != 0) zbcRaiseError(zbErr::IllegalReentry);
  session->psOwningThread.store(zbGetCurrentThreadId(), std::memory_order_release);
  session->psRefCount = 1;
  bspOutstandingSessions.fetch_add(1, std::memory_order_acq_rel);
  return session;
}

TzbPooledSession* TzbBaseSessionPool::CreatePooledSession() {
  auto* session = new TzbPooledSession(nullptr);
  try {
    session->SetSessionPool(this);
    session->SetPassword(bspPassword);
    session->SetUserName(bspUserName);
    session->SetBeepOnLoginError(false);
    session->SetPasswordRetries(0);
    session->Open();
  } catch (...) {
    delete session;
    throw;
  }
  return session;
}

bool TzbBaseSessionPool::ReleaseSession(TzbPooledSession* aSession) {
  const bool active = aSession->Active();
  if (active) {
    if (aSession->psRefCount != 0) RaiseErrorMsg(zbErr::IllegalReentry, kStillReferenced);
    aSession->psOwningThread.store(0, std::memory_order_release);
    if (aSession->Timeout() != -1) aSession->SetTimeout(-1);
    TzbPadlockHold hold(bspLock);
    aSession->psInPool = true;
    bspPool->Push(aSession);
  }
  bspOutstandingSessions.fetch_sub(1, std::memory_order_acq_rel);
  return active;
}

void TzbBaseSessionPool::CheckServerEngine() {
  if (GetServerEngine() == nullptr) zbcRaiseError(zbErr::SessionNotConnected);
}

void TzbBaseSessionPool::SetUserName(const std::string& aValue) {
  if (aValue == bspUserName) return;
  scCheckInactive();
  bspUserName = aValue;
}

void TzbBaseSessionPool::SetPassword(const std::string& aValue) {
  if (aValue == bspPassword) return;
  scCheckInactive();
  bspPassword = aValue;
}

void TzbBaseSessionPool::SetTimeout(int32_t aValue) {
  if (aValue == bspTimeout) return;
  scCheckInactive();
  bspTimeout = aValue;
}

uint32_t TzbBaseSessionPool::GetEffectiveTimeout() const {
  return bspTimeout < 0 ? kDefaultClientTimeout : static_cast<uint32_t>(bspTimeout);
}

namespace {

// A session borrowed from the pool for one call.
class TBorrowedSession {
 public:
  explicit TBorrowedSession(TzbBaseSessionPool& aPool) : fSession(aPool.AcquireSession()) {}
  ~TBorrowedSession() { fSession->Release(); }
  TBorrowedSession(const TBorrowedSession&) = delete;
  TBorrowedSession& operator=(const TBorrowedSession&) = delete;
  TzbPooledSession* operator->() const noexcept { return fSession; }

 private:
  TzbPooledSession* fSession;
};

}  // namespace

uint32_t TzbBaseSessionPool::ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                            uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen,
                                            void* aReply, uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) {
  TBorrowedSession session(*this);
  return session->ProcessRequest(aSource, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen,
                                 aReply, aReplyLen, aReplyType);
}

uint32_t TzbBaseSessionPool::ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                                         uint32_t aTimeout, const void* aRequestData,
                                                         uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                                                         TzbNetMsgDataType aReplyType) {
  TBorrowedSession session(*this);
  return session->ProcessRequestWithoutSender(aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen,
                                              aReply, aReplyLen, aReplyType);
}

void TzbBaseSessionPool::ProcessPost(TObject* aSource, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                     uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen) {
  TBorrowedSession session(*this);
  session->ProcessPost(aSource, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen);
}

void TzbBaseSessionPool::zbcAddDependent(TzbComponent* aComponent) {
  TzbDataAccessStateComponent::zbcAddDependent(aComponent);
  if (auto* session = dynamic_cast<TzbPooledSession*>(aComponent)) bspSessions->Add(session);
}

void TzbBaseSessionPool::zbcRemoveDependent(TzbComponent* aComponent) {
  if (auto* session = dynamic_cast<TzbPooledSession*>(aComponent)) {
    TzbWriteableList* sessions = bspSessions->BeginWrite();
    try {
      sessions->Remove(session);
      TzbPadlockHold hold(bspLock);
      if (session->psInPool) RemoveIdle(session);
    } catch (...) {
      bspSessions->EndWrite();
      throw;
    }
    bspSessions->EndWrite();
  }
  TzbDataAccessStateComponent::zbcRemoveDependent(aComponent);
}

void TzbBaseSessionPool::RemoveIdle(TzbPooledSession* aSession) {
  aSession->psInPool = false;
  void* top = bspPool->Pop();
  if (top == aSession) return;
  if (top) bspPool2->Push(top);
  // The spare becomes the idle stack; what is left of the old one moves
  // over, all but the removed session. The order of idle sessions changes.
  std::swap(bspPool, bspPool2);
  while (void* item = bspPool2->Pop())
    if (item != aSession) bspPool->Push(item);
}

void TzbBaseSessionPool::FreeIdleSessions() {
  std::vector<TzbPooledSession*> idle;
  {
    TzbPadlockHold hold(bspLock);
    for (TzbThreadSafeStack* stack : {bspPool.get(), bspPool2.get()})
      while (void* item = stack->Pop()) {
        auto* session = static_cast<TzbPooledSession*>(item);
        session->psInPool = false;
        idle.push_back(session);
      }
  }
  // Freed outside the padlock: each unlinks itself through the portal.
  for (TzbPooledSession* session : idle) delete session;
}

void TzbBaseSessionPool::scSetActive(bool aActive) {
  if (!aActive && OutstandingSessions() != 0 && !HasState(csDestroying)) zbcRaiseError(zbErr::IllegalReentry);
  TzbDataAccessStateComponent::scSetActive(aActive);
}

void TzbBaseSessionPool::scInitializing() {
  TzbDataAccessStateComponent::scInitializing();
  CheckServerEngine();
}

void TzbBaseSessionPool::scStopping() {
  TzbDataAccessStateComponent::scStopping();
  if (OutstandingSessions() != 0) zbcRaiseError(zbErr::IllegalReentry);
  FreeIdleSessions();
}

// ---------------------------------------------------------------------------
// TzbSessionPool

TzbSessionPool::~TzbSessionPool() {
  TzbBaseSessionPool::scSetActive(false);
  SetServerEngine(nullptr);
}

void TzbSessionPool::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == spServerEngine) return;
  scCheckInactive();
  if (spServerEngine) zbcUnlinkComponent(spServerEngine);
  spServerEngine = aValue;
  if (spServerEngine) zbcLinkComponent(spServerEngine);
}

void TzbSessionPool::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseSessionPool::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender != nullptr && aSender == spServerEngine) {
    TzbDataAccessStateComponent::scSetActive(false);
    spServerEngine = nullptr;
  }
}

bool TzbSessionPool::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && aOther == spServerEngine) || TzbBaseSessionPool::scDependsOn(aOther);
}

// ---------------------------------------------------------------------------
// Worker threads

TzbThreadWithSession::TzbThreadWithSession(TzbThreadPriority aThreadPriority, TzbBaseSessionPool* aSessionPool)
    : TzbInitThread(aThreadPriority), twsSessionPool(aSessionPool) {}

void TzbThreadWithSession::DoBeforeExecute() {
  TzbInitThread::DoBeforeExecute();
  try {
    twsSession = twsSessionPool->AcquireSession();
    twsSession->SetDefault(true);
  } catch (...) {
    TzbThreadWithSession::ReleaseThreadSession();
    throw;
  }
}

void TzbThreadWithSession::ReleaseThreadSession() {
  if (TzbPooledSession* session = std::exchange(twsSession, nullptr)) session->Release();
}

void TzbThreadWithSession::DoAfterExecute() {
  // Given back first: a thread that waits to be let go holds no session.
  ReleaseThreadSession();
  TzbInitThread::DoAfterExecute();
}

TzbThreadWithDatabase::TzbThreadWithDatabase(TzbThreadPriority aThreadPriority, TzbBaseSessionPool* aSessionPool,
                                             std::string aAlias)
    : TzbThreadWithSession(aThreadPriority, aSessionPool), twdAlias(std::move(aAlias)) {}

void TzbThreadWithDatabase::DoBeforeExecute() {
  TzbThreadWithSession::DoBeforeExecute();
  try {
    twdDatabase = Session()->OpenDatabase(twdAlias);
    twdDatabase->SetDefault(true);
  } catch (...) {
    TzbThreadWithDatabase::ReleaseThreadSession();
    throw;
  }
}

void TzbThreadWithDatabase::ReleaseThreadSession() {
  // The database stays with the session, which closes it on its way back.
  twdDatabase = nullptr;
  TzbThreadWithSession::ReleaseThreadSession();
}

TzbThreadWithTable::TzbThreadWithTable(TzbThreadPriority aThreadPriority, TzbBaseSessionPool* aSessionPool,
                                       std::string aAlias, std::string aTableName, std::string aIndexName,
                                       std::string aPassword)
    : TzbThreadWithDatabase(aThreadPriority, aSessionPool, std::move(aAlias)),
      twtTableName(std::move(aTableName)),
      twtIndexName(std::move(aIndexName)),
      twtPassword(std::move(aPassword)) {}

TzbThreadWithTable::~TzbThreadWithTable() = default;

std::unique_ptr<TzbTable> TzbThreadWithTable::CreateTable() {
  auto table = std::make_unique<TzbTable>();
  table->SetTableName(twtTableName);
  table->SetIndexName(twtIndexName);
  table->SetPassword(twtPassword);
  return table;
}

void TzbThreadWithTable::DoBeforeExecute() {
  TzbThreadWithDatabase::DoBeforeExecute();
  try {
    twtTable = CreateTable();
    twtTable->Open();
  } catch (...) {
    TzbThreadWithTable::ReleaseThreadSession();
    throw;
  }
}

void TzbThreadWithTable::ReleaseThreadSession() {
  twtTable.reset();
  TzbThreadWithDatabase::ReleaseThreadSession();
}
