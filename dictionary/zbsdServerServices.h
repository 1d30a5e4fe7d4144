#pragma once
// The abstract server-object interface: every session, database, transaction
// context, cursor, statement and task of a server engine descends from these
// classes, and the command handler, the SQL layer and the record engines
// reach them only through it. It lives here, below the storage, because the
// record engines already hold cursors and sessions; the concrete engine and
// the deadlines build on it in engine/.
//
// Every public operation answers a 32-bit result code (0: success) and never
// raises; a specific text for the code travels with the calling thread
// (EzbBaseException::zbSetMessage).

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllTypes.h"
#include "platform/zbEvent.h"
#include "platform/zbInterface.h"

class TStringList;
class TzbAbstractSession;
class TzbAbstractDatabase;
class TzbAbstractTransContext;
class TzbAbstractTaskInfo;
class TzbAbstractCursor;
class TzbAbstractStatement;
class TzbBaseServerEngine;
class TzbBaseEngineExtender;
class TzbBaseEngineMonitor;
class TzbBaseTableDescriptor;
class TzbExtendableServerObject;
class TzbSimpleLock;

// The base of the server engine's exceptions.
ZB_DECLARE_ENGINE_EXCEPTION(EzbServerException);
// A server exception that carries an operating-system error.
ZB_DECLARE_EXCEPTION(EzbServerOSException, EzbServerException);

using TzbSessionID = TzbBaseID;

// Error codes of the server-object model.
namespace zbsdErr {
inline constexpr uint32_t InvalidHandle = 9990;
inline constexpr uint32_t IllegalReentry = 8455;
inline constexpr uint32_t ObjectNotFound = 8712;
inline constexpr uint32_t TimedOut = 15461;
inline constexpr uint32_t NotSupported = 12289;
}  // namespace zbsdErr

// ---------------------------------------------------------------------------
// Deadline routines. The session lock binds the calling thread's cancel flag
// through these, so that it does not depend on the deadline unit; the
// deadline unit installs its routines when it starts. Without it there is no
// cancel flag and holding a deadline does nothing.

using TzbDeadlineProc = void (*)();
using TzbCancelFlagProc = std::atomic<uint8_t>* (*)();
struct TzbDeadlineRoutines {
  TzbDeadlineProc Hold;
  TzbDeadlineProc Release;
  TzbCancelFlagProc CancelFlag;
};
// Installs aRoutines; nil entries restore the defaults.
void zbSetDeadlineRoutines(const TzbDeadlineRoutines& aRoutines) noexcept;
void zbsdHoldDeadline();
void zbsdReleaseDeadline();
// The calling thread's cancel flag; nil without the deadline unit.
std::atomic<uint8_t>* zbsdThreadCancelFlag();

// ---------------------------------------------------------------------------
// The session lock

// The lock shared by one session and all its objects. A cursor holds it while
// it calls its filter, default-value and validation engines, so those engines
// take no lock of their own.
class IzbSimpleLock : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{5B0F3C52-8E2A-4C47-9D61-0A7E4F1B2C93}"};

  virtual void Lock() = 0;
  // Releases the lock; may replace aResult with the lock's own failure.
  virtual void Unlock(uint32_t& aResult) = 0;
  virtual void Failed(bool aPermanent, bool aWait) = 0;
  virtual void SetFailedCleanupDone() = 0;
  virtual bool IsFailedPermanent() = 0;

 protected:
  ~IzbSimpleLock() = default;
};

// One thread at a time, re-entrantly; a second thread is refused at once with
// 8455. Other threads may mark it failed: the holder's cancel flag is set so
// that its running operation stops at the next deadline check.
class TzbSimpleLock : public TzbInterfacedObject, public IzbSimpleLock {
  ZB_CLASS(TzbSimpleLock, TzbInterfacedObject)

 public:
  TzbSimpleLock() noexcept : slFailedCleanupDone(true, false) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  void Lock() override;
  void Unlock(uint32_t& aResult) override;
  void Failed(bool aPermanent, bool aWait) override;
  void SetFailedCleanupDone() override { slFailedCleanupDone.Set(); }
  bool IsFailedPermanent() override { return slFailedPermanent.load(); }

  // Run once, on some thread, after a permanent failure.
  void SetFailedCleanup(std::function<void()> aCleanup) { slFailedCleanup = std::move(aCleanup); }
  TzbExceptionHookInfo& ExceptionHookInfo() noexcept { return slExceptionHookInfo; }
  // True while some thread is inside (for waits before freeing the session).
  bool IsHeld() const noexcept { return slLockingThread.load() != 0; }
  bool IsHeldByCurrentThread() const noexcept;
  // Waits at most aTimeoutMs for the failed clean-up to finish; true when it did.
  bool WaitFailedCleanupDone(uint32_t aTimeoutMs) { return slFailedCleanupDone.Wait(aTimeoutMs) == 0; }

 private:
  void TakeSpinlock() noexcept;
  void ReleaseSpinlock() noexcept { slFailedSpinlock.store(0, std::memory_order_release); }
  // Restores and unbinds the holder's cancel flag; under the spin lock.
  void UnbindCancelFlag() noexcept;
  // Under the spin lock; exceptions are dropped.
  void RunFailedCleanup() noexcept;

  std::atomic<uint32_t> slLockingThread{0};
  std::atomic<uint32_t> slLockCount{0};
  std::atomic<uint32_t> slFailedSpinlock{0};
  std::atomic<uint8_t>* slFailedFlag = nullptr;  // under the spin lock
  uint8_t slFailedOrg = 0;                       // under the spin lock
  std::atomic<bool> slFailed{false};
  std::atomic<bool> slFailedPermanent{false};
  std::function<void()> slFailedCleanup;
  std::atomic<bool> slFailedCleanedup{false};
  TzbPlatformEvent slFailedCleanupDone;
  TzbExceptionHookInfo slExceptionHookInfo;
};

// ---------------------------------------------------------------------------
// Engine actions (reported to extenders before and after the work)

enum TzbEngineAction : uint8_t {
  eaCreate, eaDestroy, eaChildCreate, eaChildDestroy, eaAliasAdd, eaAliasDelete, eaAliasModify,
  eaAliasGetList, eaAliasGetPath, eaCloseInactiveFolders, eaCloseInactiveTables, eaBuildPasswords,
  eaGetRegisteredClassList, eaTransactionStart, eaTransactionCommit, eaTransactionRollback,
  eaTableBuild, eaTablePack, eaTableBackup, eaTableRebuildIndex, eaTableRestructure,
  eaTableAddIndex, eaTableDropIndex, eaTableRename, eaTableRecover, eaTableVerifyChecksum,
  eaTableDelete, eaTableEmpty, eaTableExists, eaTableGetDictionary, eaTableGetList,
  eaGetChangedTables, eaOpenFile, eaOpenFiles, eaRecordGet, eaRecordInsert, eaRecordModify,
  eaRecordDelete, eaStatementPrepare, eaStatementExec, eaStatementSetParams, eaStatementGetParams
};
inline constexpr int zbEngineActionCount = 42;
// Bit n for action n.
using TzbEngineActions = uint64_t;
inline constexpr TzbEngineActions zbAllEngineActions = (uint64_t{1} << zbEngineActionCount) - 1;
constexpr TzbEngineActions zbEngineActionBit(TzbEngineAction aAction) noexcept {
  return uint64_t{1} << static_cast<unsigned>(aAction);
}

// One argument of a report: string, boolean, integer, object or pointer.
struct TzbActionArg {
  enum TKind : uint8_t { akString, akBoolean, akInteger, akObject, akPointer } Kind = akPointer;
  std::string S;
  bool B = false;
  int64_t I = 0;
  TObject* O = nullptr;
  void* P = nullptr;

  static TzbActionArg Str(std::string aValue) { TzbActionArg a; a.Kind = akString; a.S = std::move(aValue); return a; }
  static TzbActionArg Bool(bool aValue) { TzbActionArg a; a.Kind = akBoolean; a.B = aValue; return a; }
  static TzbActionArg Int(int64_t aValue) { TzbActionArg a; a.Kind = akInteger; a.I = aValue; return a; }
  static TzbActionArg Obj(TObject* aValue) { TzbActionArg a; a.Kind = akObject; a.O = aValue; return a; }
  static TzbActionArg Ptr(void* aValue) { TzbActionArg a; a.Kind = akPointer; a.P = aValue; return a; }
};
using TzbActionArgs = std::initializer_list<TzbActionArg>;

// ---------------------------------------------------------------------------
// Server objects

// Every object of the server. Create descendants with zbCreateServerObject,
// which runs the after-construction step (create notifications), and free
// them with Free or delete.
class TzbAbstractServerObject : public TzbLifetimeTrackedPersistent {
  ZB_CLASS(TzbAbstractServerObject, TzbLifetimeTrackedPersistent)

 public:
  ~TzbAbstractServerObject() override;

  // Nil for a session itself and for objects outside any session.
  TzbAbstractSession* Session() const noexcept { return asoSession; }
  bool Destroying() const noexcept { return asoDestroying.load(); }
  TzbBaseID RemoteID() { return GetRemoteID(); }
  int32_t MinVersion() { return GetMinVersion(); }
  // A flag that destruction sets too, for holders of a raw reference.
  void SetDestroyFlag(std::atomic<bool>* aFlag) noexcept { asoDestroyFlag = aFlag; }

  using TzbPersistent::AddExceptionData;
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override { AddExceptionData(aContainer, false); }
  virtual void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren);
  virtual TzbBaseID GetRemoteID() { return asoID; }
  virtual TzbThreadPriority GetRemoteThreadPriority() { return 0; }
  virtual void SetRemoteThreadPriority(TzbThreadPriority) {}
  virtual int32_t GetMinVersion();
  virtual HRESULT CreateSelfInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                     void** aInterface);
  virtual TzbBaseServerEngine* GetServerEngine() { return nullptr; }
  virtual uint32_t asoConvertException(std::exception_ptr aException);
  virtual void PrepareDestroy() {}
  // 0 and the object, or 9990 and nil: see the .cpp for the rules.
  static uint32_t LookupByID(const TMetaClass* aClass, TzbSessionID aSessionID, TzbBaseID aBaseID,
                             TzbAbstractServerObject*& aBase) noexcept;
  virtual uint32_t Close();
  virtual HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                    const TGUID& aInterfaceID, void** aInterface);
  std::string GetEncodedExceptionData(bool aIncludeChildren);

  // Safe on nil and on an object already being destroyed.
  static void FreeObject(TzbAbstractServerObject* aObject);
  void BeforeDestruction() override;
  // Run by zbCreateServerObject once the most derived constructor is done.
  virtual void AfterConstruction() {}

 protected:
  explicit TzbAbstractServerObject(TzbAbstractSession* aSession);
  // Ends the object's life as a named object (lookups no longer find it).
  void asoUnregister() noexcept;

  std::atomic<bool> asoDestroying{false};
  std::atomic<bool>* asoDestroyFlag = nullptr;
  TzbAbstractSession* asoSession;  // not owned

 private:
  TzbBaseID asoID = 0;
  void* asoIDContainer = nullptr;
};

// Creates a server object and runs its after-construction step; an error
// there frees it again and passes on.
template <class T, class... TArgs>
T* zbCreateServerObject(TArgs&&... aArgs) {
  T* obj = new T(std::forward<TArgs>(aArgs)...);
  try {
    obj->AfterConstruction();
  } catch (...) {
    delete obj;
    throw;
  }
  return obj;
}

// Objects with a parent, options, extenders and an ignore-security count.
class TzbExtendableServerObject : public TzbAbstractServerObject {
  ZB_CLASS(TzbExtendableServerObject, TzbAbstractServerObject)

 public:
  ~TzbExtendableServerObject() override;

  TzbExtendableServerObject* Parent() const noexcept { return esoParent; }
  bool IgnoreSecurity() const noexcept;
  void BeginIgnoreSecurity() noexcept { ++esoIgnoreSecurity; }
  void EndIgnoreSecurity() noexcept { --esoIgnoreSecurity; }
  // The first attached extender of the class (or a descendant); nil when none.
  TzbBaseEngineExtender* GetExtenderOfType(const TMetaClass* aExtenderClass);

  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  TzbBaseServerEngine* GetServerEngine() override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  void PrepareDestroy() override;
  void BeforeDestruction() override;
  void AfterConstruction() override;

  virtual bool esoIsMonitored() { return true; }
  virtual TzbExtendableServerObject* esoOptionParent() { return esoParent; }
  virtual uint32_t esoOptionClear(const std::string& aName);
  virtual uint32_t esoOptionSet(const std::string& aName, const std::string& aValue);
  virtual void esoOptionChanged(const std::string&, const std::string&) {}
  virtual uint32_t esoOptionGet(const std::string& aName, std::string& aValue);
  virtual uint32_t esoOptionGetParent(const std::string& aName, std::string& aValue);
  virtual uint32_t esoOptionGetEffective(const std::string& aName, std::string& aValue);
  virtual uint32_t esoOptionList(TStringList& aList);
  virtual uint32_t esoOptionListParent(TStringList& aList);
  virtual uint32_t esoOptionListEffective(TStringList& aList);
  virtual uint32_t esoOptionListMerge(TStringList& aList, const TStringList& aParentList);
  virtual HRESULT esoExtendersCreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                             void** aInterface);
  virtual uint32_t OptionClear(const std::string& aName);
  virtual uint32_t OptionSet(const std::string& aName, const std::string& aValue);
  virtual uint32_t OptionGet(const std::string& aName, std::string& aValue);
  virtual uint32_t OptionGetEffective(const std::string& aName, std::string& aValue);
  virtual uint32_t OptionList(TStringList& aList);
  virtual uint32_t OptionListEffective(TStringList& aList);
  virtual uint32_t NotifyExtenders(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs);

 protected:
  explicit TzbExtendableServerObject(TzbExtendableServerObject* aParent);
  // For a session: no parent, no owning session.
  TzbExtendableServerObject(std::nullptr_t, TzbAbstractSession* aSession);

 private:
  friend class TzbBaseEngineExtender;
  // The extender lock, made on first use.
  TzbPadlock& ExtendersLock();
  // Frees every attached extender (each unlinks itself).
  void FreeExtenders() noexcept;

  TzbExtendableServerObject* esoParent;
  std::atomic<TzbPadlock*> esoExtendersLock{nullptr};
  TzbBaseEngineExtender* esoExtendersHead = nullptr;
  TzbBaseEngineExtender* esoExtendersTail = nullptr;
  std::atomic<TzbEngineActions> esoExtendersActions{0};
  std::unique_ptr<TStringList> esoOptions;
  std::atomic<int32_t> esoIgnoreSecurity{0};
  bool esoCreated = false;
};

// Options guarded by a padlock of their own: objects shared between sessions.
class TzbLockedOptionsExtendableServerObject : public TzbExtendableServerObject {
  ZB_CLASS(TzbLockedOptionsExtendableServerObject, TzbExtendableServerObject)

 public:
  uint32_t esoOptionClear(const std::string& aName) override;
  uint32_t esoOptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t esoOptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t esoOptionList(TStringList& aList) override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;

 protected:
  using TzbExtendableServerObject::TzbExtendableServerObject;

 private:
  TzbPadlock loesoOptionsLock;
};

// Objects with a timeout and the session's shared lock.
class TzbAbstractTimeoutObject : public TzbExtendableServerObject {
  ZB_CLASS(TzbAbstractTimeoutObject, TzbExtendableServerObject)

 public:
  uint32_t Timeout() const noexcept { return atoTimeout.load(); }
  virtual void SetTimeout(uint32_t aValue) { atoTimeout.store(aValue); }
  IzbSimpleLock* SharedLock() const noexcept { return atoLock.Get(); }

  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  uint32_t Close() override;
  uint32_t OptionClear(const std::string& aName) override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  uint32_t OptionGet(const std::string& aName, std::string& aValue) override;
  uint32_t OptionGetEffective(const std::string& aName, std::string& aValue) override;
  uint32_t OptionList(TStringList& aList) override;
  uint32_t OptionListEffective(TStringList& aList) override;

 protected:
  TzbAbstractTimeoutObject(TzbExtendableServerObject* aParent, TzbIntf<IzbSimpleLock> aLock, uint32_t aTimeout);
  TzbAbstractTimeoutObject(std::nullptr_t, TzbAbstractSession* aSession, TzbIntf<IzbSimpleLock> aLock,
                           uint32_t aTimeout);
  // Runs aWork between Lock and Unlock of the shared lock; exceptions become codes.
  uint32_t RunLocked(const std::function<uint32_t()>& aWork);

  std::atomic<uint32_t> atoTimeout;
  TzbIntf<IzbSimpleLock> atoLock;
};

// ---------------------------------------------------------------------------
// Monitors and extenders

// Attached by a monitor to one server object; told of the object's actions.
class TzbBaseEngineExtender : public TzbLifetimeTrackedPersistent {
  ZB_CLASS(TzbBaseEngineExtender, TzbLifetimeTrackedPersistent)

 public:
  // A descendant may preset aActions; empty means all.
  TzbBaseEngineExtender(TzbBaseEngineMonitor* aMonitor, TzbExtendableServerObject* aExtendableObject,
                        TzbEngineActions aActions = 0);
  ~TzbBaseEngineExtender() override;

  TzbBaseEngineMonitor* Monitor() const noexcept { return beeMonitor; }
  TzbExtendableServerObject* ExtendableObject() const noexcept { return beeExtendableObject; }
  TzbEngineActions Actions() const noexcept { return beeActions; }

  using TzbPersistent::AddExceptionData;
  void AddExceptionData(IzbExceptionDataContainer* aContainer) override;
  virtual HRESULT beeCreateInstanceFor(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                       void** aInterface);
  virtual uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) = 0;
  virtual void PrepareDestroy() {}

 private:
  friend class TzbExtendableServerObject;
  friend class TzbBaseEngineMonitor;

  TzbBaseEngineMonitor* beeMonitor;
  TzbBaseEngineExtender* beeMonitorNext = nullptr;
  TzbBaseEngineExtender* beeMonitorPrev = nullptr;
  TzbExtendableServerObject* beeExtendableObject;
  TzbBaseEngineExtender* beeExtendableObjectNext = nullptr;
  TzbBaseEngineExtender* beeExtendableObjectPrev = nullptr;
  TzbEngineActions beeActions;
  // Set by whichever side unlinks first, so the extender is freed once.
  std::atomic<bool> beeClaimed{false};
};

// A component that watches, and may veto, what an engine's objects do.
class TzbBaseEngineMonitor : public TzbStateComponent {
  ZB_CLASS(TzbBaseEngineMonitor, TzbStateComponent)

 public:
  explicit TzbBaseEngineMonitor(TComponent* aOwner = nullptr);
  ~TzbBaseEngineMonitor() override;

  TzbBaseServerEngine* ServerEngine() const noexcept { return bemServerEngine; }
  virtual void SetServerEngine(TzbBaseServerEngine* aValue);
  virtual void bemEngineStarted() {}
  virtual void bemEngineStopping() {}
  virtual void ExtendableObjectCreated(TzbExtendableServerObject*) {}
  virtual void ExtendableObjectDestroyed(TzbExtendableServerObject*) {}
  // Number of extenders the monitor has attached and not yet freed.
  int ExtenderCount();
  // True from the start until the stop begins: only then are extenders attached.
  bool bemAccepting() const noexcept { return bemAcceptingFlag.load(); }

  void BeforeDestruction() override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;
  void scStarted() override;
  void scStopping() override;
  // Call after creating an extender for an object: when the monitor began to
  // stop meanwhile, the extender is freed again (once, whoever gets there).
  void bemAttached(TzbBaseEngineExtender* aExtender) noexcept;

 private:
  friend class TzbBaseEngineExtender;
  void FreeExtenders() noexcept;

  std::atomic<bool> bemAcceptingFlag{false};

  TzbBaseServerEngine* bemServerEngine = nullptr;
  TzbPadlock bemExtendersLock;
  TzbBaseEngineExtender* bemExtendersHead = nullptr;
  TzbBaseEngineExtender* bemExtendersTail = nullptr;
};

// ---------------------------------------------------------------------------
// Engine, session and task info

// The abstract server engine: opens sessions, counts open objects, feeds its
// monitors and converts exceptions.
class TzbBaseServerEngine : public TzbStateComponent {
  ZB_CLASS(TzbBaseServerEngine, TzbStateComponent)

 public:
  explicit TzbBaseServerEngine(TComponent* aOwner = nullptr);
  ~TzbBaseServerEngine() override;

  int32_t SessionCount() const noexcept { return bseSessionCount.load(); }
  int32_t DatabaseCount() const noexcept { return bseDatabaseCount.load(); }
  int32_t TransContextCount() const noexcept { return bseTransContextCount.load(); }
  int32_t CursorCount() const noexcept { return bseCursorCount.load(); }
  int32_t StatementCount() const noexcept { return bseStatementCount.load(); }
  TGUID ServerGuid() { return GetServerGuid(); }
  std::string ServerName() { return GetServerName(); }

  virtual uint32_t bseConvertException(std::exception_ptr aException, TzbAbstractServerObject* aObject);
  // Raises the engine's exception class with the code (and the thread's text for it).
  [[noreturn]] virtual void bseRaise(uint32_t aCode);
  virtual void bseObjectCreated(TzbExtendableServerObject* aObject);
  virtual void bseObjectDestroyed(TzbExtendableServerObject* aObject);
  virtual TGUID GetServerGuid() = 0;
  virtual std::string GetServerName() = 0;
  virtual HRESULT bseCreateInstanceFor(TzbAbstractSession* aSession, const std::string& aName,
                                       const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                       void** aInterface);
  virtual void bseAllSessionsClosed() {}
  uint32_t SessionOpen(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                       const std::string& aConnectedFrom, uint32_t aTimeout);
  virtual uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName,
                                 const std::string& aPassword, const std::string& aConnectedFrom, uint32_t aTimeout,
                                 int32_t aClientVersion) = 0;

  void zbcAddExceptionData(IzbExceptionDataContainer* aContainer) override;
  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

  // Counts kept by the objects themselves.
  std::atomic<int32_t> bseSessionCount{0};
  std::atomic<int32_t> bseDatabaseCount{0};
  std::atomic<int32_t> bseTransContextCount{0};
  std::atomic<int32_t> bseCursorCount{0};
  std::atomic<int32_t> bseStatementCount{0};

 protected:
  void scStopping() override;
  bool scShowUpTime() override { return true; }
  // Frees every open session, last first.
  void FreeAllSessions() noexcept;

 private:
  friend class TzbAbstractSession;
  friend class TzbBaseEngineMonitor;

  TzbPadlock bseSessionsPadlock;
  TzbAbstractSession* bseSessionsHead = nullptr;
  TzbAbstractSession* bseSessionsTail = nullptr;
  std::shared_mutex bseMonitorsLock;
  std::vector<TzbBaseEngineMonitor*> bseMonitors;
};

// Stand-in for the transports' per-session notifier list until the
// transports land: it only learns that its session went.
class TzbSessionNotifications : public TzbInterfacedObject {
  ZB_CLASS(TzbSessionNotifications, TzbInterfacedObject)

 public:
  void Disconnected() noexcept { snDisconnected.store(true); }
  bool IsDisconnected() const noexcept { return snDisconnected.load(); }

 private:
  std::atomic<bool> snDisconnected{false};
};

// One entry of an alias list.
class TzbAliasDescriptor : public TzbObject {
  ZB_CLASS(TzbAliasDescriptor, TzbObject)

 public:
  std::string adAlias;
  std::string adPath;
};

// One client's session.
class TzbAbstractSession : public TzbAbstractTimeoutObject {
  ZB_CLASS(TzbAbstractSession, TzbAbstractTimeoutObject)

 public:
  ~TzbAbstractSession() override;

  const std::string& UserName() const noexcept { return asUserName; }
  const std::string& Password() const noexcept { return asPassword; }
  const std::string& ConnectedFrom() const noexcept { return asConnectedFrom; }
  bool Authenticated() const noexcept { return asAuthenticated; }
  void SetAuthenticated(bool aValue) noexcept { asAuthenticated = aValue; }
  bool CleanedUp() const noexcept { return asCleanedUp.load(); }
  TzbBaseServerEngine* ServerEngine() const noexcept { return asServerEngine; }
  TDateTime ConnectedSince() const noexcept { return asConnectedSince; }
  TzbSessionNotifications* SessionNotifications();
  TzbSimpleLock* SimpleLock() const noexcept { return asLock; }

  virtual int32_t GetClientVersion() { return zbVersionNumber; }
  virtual int32_t GetServerVersion() { return zbVersionNumber; }
  virtual void asRemoveFromEngine();
  virtual void asLockFailed(bool aPermanent, bool aWait);
  virtual void asFailedCleanup();
  static uint32_t LookupByID(TzbSessionID aSessionID, TzbAbstractSession*& aSession) noexcept;
  virtual uint32_t CloseInactiveFolders() { return NotSupported("CloseInactiveFolders"); }
  virtual uint32_t CloseInactiveTables() { return NotSupported("CloseInactiveTables"); }
  virtual uint32_t TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout);
  virtual uint32_t GetUserInfo(TStringList& aStrings);
  // Unless nil or destroying: marks the session failed.
  static void Failed(TzbAbstractSession* aSession, bool aPermanent);

  int32_t GetMinVersion() override;
  TzbBaseServerEngine* GetServerEngine() override { return asServerEngine; }
  void PrepareDestroy() override;
  uint32_t OptionSet(const std::string& aName, const std::string& aValue) override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Walks a membership list under its padlock.
  void ForEachDatabase(const std::function<void(TzbAbstractDatabase*)>& aProc);
  void ForEachTransContext(const std::function<void(TzbAbstractTransContext*)>& aProc);
  void ForEachTaskInfo(const std::function<void(TzbAbstractTaskInfo*)>& aProc);

 protected:
  TzbAbstractSession(TzbBaseServerEngine* aServerEngine, uint32_t aTimeout, std::string aUserName,
                     std::string aPassword, std::string aConnectedFrom);
  // A session outside any engine (for engines' own helpers and tests).
  explicit TzbAbstractSession(std::string aUserName) : TzbAbstractSession(nullptr, 0, std::move(aUserName), {}, {}) {}
  uint32_t NotSupported(const char* aOperation);

 private:
  friend class TzbAbstractDatabase;
  friend class TzbAbstractTransContext;
  friend class TzbAbstractTaskInfo;
  friend class TzbBaseServerEngine;

  TzbSimpleLock* asLock;  // counted through atoLock
  std::atomic<TzbSessionNotifications*> asSessionNotifications{nullptr};
  std::atomic<bool> asCleanedUp{false};
  TzbBaseServerEngine* asServerEngine;
  TzbAbstractSession* asServerEnginePrev = nullptr;
  TzbAbstractSession* asServerEngineNext = nullptr;
  TzbPadlock asDatabasesPadlock;
  TzbAbstractDatabase* asDatabasesHead = nullptr;
  TzbAbstractDatabase* asDatabasesTail = nullptr;
  TzbPadlock asTransContextsPadlock;
  TzbAbstractTransContext* asTransContextsHead = nullptr;
  TzbAbstractTransContext* asTransContextsTail = nullptr;
  TzbPadlock asTaskInfosPadlock;
  TzbAbstractTaskInfo* asTaskInfosHead = nullptr;
  TzbAbstractTaskInfo* asTaskInfosTail = nullptr;
  TDateTime asConnectedSince = 0;
  bool asLockedIncDone = false;
  bool asInEngineList = false;
  std::string asUserName;
  std::string asPassword;
  bool asAuthenticated = false;
  std::string asConnectedFrom;
};

// The handle of a long-running server task.
class TzbAbstractTaskInfo : public TzbExtendableServerObject {
  ZB_CLASS(TzbAbstractTaskInfo, TzbExtendableServerObject)

 public:
  ~TzbAbstractTaskInfo() override;
  virtual uint32_t Cancel() = 0;
  void PrepareDestroy() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

 protected:
  explicit TzbAbstractTaskInfo(TzbAbstractSession* aSession);

 private:
  friend class TzbAbstractSession;
  void Unlink() noexcept;
  TzbAbstractTaskInfo* atiSessionPrev = nullptr;
  TzbAbstractTaskInfo* atiSessionNext = nullptr;
  bool atiLinked = false;
};

// ---------------------------------------------------------------------------
// Transaction contexts and databases

class TzbBaseTransContext : public TzbAbstractTimeoutObject {
  ZB_CLASS(TzbBaseTransContext, TzbAbstractTimeoutObject)

 public:
  virtual uint32_t TransactionStart(bool aFailSafe, bool aSnapShot);
  virtual uint32_t TransactionCommit();
  virtual uint32_t TransactionRollback();
  virtual uint32_t TransactionCorrupted();
  virtual uint32_t TransactionGetLevel(int32_t& aTransLevel);

 protected:
  using TzbAbstractTimeoutObject::TzbAbstractTimeoutObject;
  uint32_t NotSupported(const char* aOperation);
};

// Carries the transactions of one or more databases of a session.
class TzbAbstractTransContext : public TzbBaseTransContext {
  ZB_CLASS(TzbAbstractTransContext, TzbBaseTransContext)

 public:
  ~TzbAbstractTransContext() override;
  bool IsFailed() const noexcept { return atcFailed; }
  virtual void atcForceRollback() {}
  virtual void Failed();
  int AttachedDatabaseCount();

  void PrepareDestroy() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

 protected:
  TzbAbstractTransContext(TzbAbstractSession* aSession, uint32_t aTimeout);

 private:
  friend class TzbAbstractDatabase;
  friend class TzbAbstractSession;

  bool atcFailed = false;
  bool atcLockedIncDone = false;
  bool atcLinked = false;
  TzbAbstractTransContext* atcSessionPrev = nullptr;
  TzbAbstractTransContext* atcSessionNext = nullptr;
  TzbPadlock atcDatabasesPadlock;
  TzbAbstractDatabase* atcDatabasesHead = nullptr;
  TzbAbstractDatabase* atcDatabasesTail = nullptr;
};

// A session's open alias or path: owns its cursors and statements and
// forwards every transaction operation to its transaction context.
class TzbAbstractDatabase : public TzbBaseTransContext {
  ZB_CLASS(TzbAbstractDatabase, TzbBaseTransContext)

 public:
  ~TzbAbstractDatabase() override;

  TzbAbstractTransContext* TransContext() const noexcept { return adTransContext; }
  TzbAbstractTransContext* OwnedTransContext() const noexcept { return adOwnedTransContext; }
  bool CursorAutoFree() const noexcept { return adCursorAutoFree; }
  void SetCursorAutoFree(bool aValue) noexcept { adCursorAutoFree = aValue; }
  // True only for the database's own "ALLOWSYSTEMTABLEACCESS" of exactly "1".
  bool ExplicitAllowSystem();
  int CursorCount();
  int StatementCount();

  uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
  uint32_t TransactionCommit() override;
  uint32_t TransactionRollback() override;
  uint32_t TransactionCorrupted() override;
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override;
  void SetTimeout(uint32_t aValue) override;

  TzbExtendableServerObject* esoOptionParent() override;
  void PrepareDestroy() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  virtual uint32_t RegisterCursorSource();
  virtual uint32_t TableGetList(TStringList& aList);

  // The database's own session (always set for a database).
  explicit TzbAbstractDatabase(TzbAbstractSession* aSession)
      : TzbAbstractDatabase(aSession, nullptr, aSession ? aSession->Timeout() : 0) {}

 protected:
  TzbAbstractDatabase(TzbAbstractSession* aSession, TzbAbstractTransContext* aTransContext, uint32_t aTimeout);

 private:
  friend class TzbAbstractSession;
  friend class TzbAbstractTransContext;
  friend class TzbAbstractCursor;
  friend class TzbAbstractStatement;
  void AttachTo(TzbAbstractTransContext* aTransContext) noexcept;  // under its padlock
  void DetachFromTransContext() noexcept;

  bool adInSession = false;
  TzbAbstractDatabase* adSessionPrev = nullptr;
  TzbAbstractDatabase* adSessionNext = nullptr;
  TzbAbstractTransContext* adTransContext = nullptr;
  TzbAbstractTransContext* adOwnedTransContext = nullptr;
  TzbAbstractDatabase* adTransContextPrev = nullptr;
  TzbAbstractDatabase* adTransContextNext = nullptr;
  TzbPadlock adCursorsPadlock;
  TzbAbstractCursor* adCursorsHead = nullptr;
  TzbAbstractCursor* adCursorsTail = nullptr;
  bool adCursorAutoFree = false;
  TzbPadlock adStatementsPadlock;
  TzbAbstractStatement* adStatementsHead = nullptr;
  TzbAbstractStatement* adStatementsTail = nullptr;
  bool adLockedIncDone = false;
};

// ---------------------------------------------------------------------------
// Cursors and statements

// A session's open view of one table through a database.
class TzbAbstractCursor : public TzbAbstractTimeoutObject {
  ZB_CLASS(TzbAbstractCursor, TzbAbstractTimeoutObject)

 public:
  ~TzbAbstractCursor() override;

  // The database the cursor was opened in.
  TzbAbstractDatabase* Database() const noexcept { return acDatabase; }
  // The description of the cursor's table, which the field mappers look
  // fields up in by name; nil for a cursor that has none.
  virtual TzbBaseTableDescriptor* TableDescriptor() const { return nullptr; }
  bool IsResultSet = false;
  bool IsUnnamed = false;

  // Record buffers: the table's record length plus 8 bytes, all fields null.
  virtual uint8_t* RecordBufferAlloc();
  virtual void RecordBufferFree(uint8_t* aBuffer);
  virtual void RecordBufferClear(uint8_t* aBuffer);
  // Raises 12289 with the engine's exception class.
  virtual uint32_t RequestNestedTransactions();

  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

  // The cursor belongs to its database's session and shares its lock.
  explicit TzbAbstractCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase, aDatabase ? aDatabase->Timeout() : 0) {}
  TzbAbstractCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout);

 private:
  friend class TzbAbstractDatabase;
  void Unlink() noexcept;

  TzbAbstractDatabase* acDatabase;  // not owned
  bool acAutoFreeDatabase = false;
  bool acLinked = false;
  TzbAbstractCursor* acDatabasePrev = nullptr;
  TzbAbstractCursor* acDatabaseNext = nullptr;
  bool acLockedIncDone = false;
};

// A SQL statement allocated in a database.
class TzbAbstractStatement : public TzbAbstractTimeoutObject {
  ZB_CLASS(TzbAbstractStatement, TzbAbstractTimeoutObject)

 public:
  ~TzbAbstractStatement() override;
  TzbAbstractDatabase* Database() const noexcept { return asDatabase; }
  bool ExecDirect() const noexcept { return asExecDirect; }

  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

 protected:
  TzbAbstractStatement(TzbAbstractDatabase* aDatabase, uint32_t aTimeout, bool aExecDirect = false);

 private:
  friend class TzbAbstractDatabase;
  void Unlink() noexcept;

  TzbAbstractDatabase* asDatabase;
  TzbAbstractStatement* asDatabasePrev = nullptr;
  TzbAbstractStatement* asDatabaseNext = nullptr;
  bool asLinked = false;
  bool asLockedIncDone = false;
  bool asExecDirect = false;
};

// ---------------------------------------------------------------------------
// Name rules. Each returns 0 or an error code and raises nothing; a failing
// check leaves its reason with zbSetMessage for that code.

bool zbTableNameIsTempGlobal(std::string_view aTableName) noexcept;
bool zbTableNameIsTempDatabase(std::string_view aTableName) noexcept;
bool zbTableNameIsTempStatement(std::string_view aTableName) noexcept;
// A root table name (in angle brackets it is checked without them; a leading
// "$" only with aAllowSystem); no child part. 10039, or 10024 for an empty
// name when aEmptyAsUnknown.
uint32_t zbCheckValidRootTableName(std::string_view aTableName, bool aEmptyAsUnknown, bool aAllowSystem);
// A root table name, optionally followed by ":" and a relative path. 10039
// for an invalid name; an empty name gives 10024 instead when
// aEmptyAsUnknown.
uint32_t zbCheckValidTableName(std::string_view aTableName, bool aEmptyAsUnknown, bool aAllowSystem);
// A path of ":"-separated segments, each "." (the table itself), ".." (its
// parent) or an identifier. 10039 when a segment is none of them.
uint32_t zbCheckValidRelativeTableName(std::string_view aTableName);
// 10067, or 10014 for an empty name when aEmptyAsUnknown.
uint32_t zbCheckValidAliasName(std::string_view aAliasName, bool aEmptyAsUnknown);
// 10068, or 8712 for an empty name when aEmptyAsUnknown.
uint32_t zbCheckValidStoredProcName(std::string_view aStoredProcName, bool aEmptyAsUnknown);
