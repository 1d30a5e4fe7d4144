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
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/zbllComponent.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSessionNotifications.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllSync.h"
#include "dictionary/zbsdDictionaryItem.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdTypes.h"
#include "foundation/zbllTypes.h"
#include "platform/zbEvent.h"
#include "platform/zbInterface.h"

class TStringList;
class TzbAbstractServerObject;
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
class TzbFieldsDescriptor;
class TzbFieldDescriptor;
class TzbExtendableServerObject;
class TzbSimpleLock;
class TzbDataDictionary;
class TzbIndexDescriptor;
class TzbBaseFilterDescriptor;
class TzbBaseTableMapperDescriptor;
class TzbLocaleDescriptor;
class TzbMemoryStream;
class TStream;
class Variant;
class TzbSqlAbstractCursor;

// The base of the server engine's exceptions.
ZB_DECLARE_ENGINE_EXCEPTION(EzbServerException);
// A server exception that carries an operating-system error.
ZB_DECLARE_EXCEPTION(EzbServerOSException, EzbServerException);
// What the concrete server engine raises.
ZB_DECLARE_EXCEPTION(EzbServerEngineException, EzbServerException);

// A class reference for server exceptions: an engine raises the exception
// class of its own level without its callers knowing it statically.
class TzbServerExceptionClass {
 public:
  // An exception of the class with the code and, when not empty, the text
  // (otherwise the text the calling thread holds for the code).
  [[noreturn]] virtual void Raise(uint32_t aCode, const std::string& aText = {}) const = 0;

 protected:
  ~TzbServerExceptionClass() = default;
};

template <class E>
class TzbServerExceptionClassOf final : public TzbServerExceptionClass {
  static_assert(std::is_base_of_v<EzbServerException, E>, "a server exception class");

 public:
  [[noreturn]] void Raise(uint32_t aCode, const std::string& aText) const override {
    if (aText.empty()) throw E(aCode);
    throw E(aCode, aText);
  }
};

template <class E>
const TzbServerExceptionClass* zbServerExceptionClassOf() noexcept {
  static const TzbServerExceptionClassOf<E> sClass;
  return &sClass;
}

// The marker that stands for an error code's standard text inside a custom
// message: a detail text appended to it reads as the standard text followed
// by the detail.
inline std::string zbOriginalMessageMarker() { return zbStandardTextMarker(); }

using TzbSessionID = TzbBaseID;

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
// The defaults: holding does nothing, and there is no cancel flag.
void _DoNothingStub();
std::atomic<uint8_t>* _DoNothingStub2();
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
  // Run by the thread that holds the lock (or took it for this), outside the
  // spin lock; exceptions are dropped.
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
  eaRecordDelete, eaStatementPrepare, eaStatementExec, eaStatementSetParams, eaStatementGetParams,
  eaOptionSet
};
inline constexpr int zbEngineActionCount = 43;
// Options whose change alters what rights or triggers protect (today
// "ALLOWSYSTEMTABLEACCESS", any case): setting or clearing one is reported
// to the object's extenders first as eaOptionSet (name, value), so that the
// security monitor asks for an administrator.
bool zbOptionIsGuarded(std::string_view aName) noexcept;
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

// What a peer may ask of any server object beyond its interface queries.
class IzbAbstractServerObject41100 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{65C25198-5DDF-4807-9196-6A76BBFE6768}"};
  // The object described as exception data, encoded for the calling thread's peer.
  virtual std::string GetEncodedExceptionData(bool aIncludeChildren) = 0;

 protected:
  ~IzbAbstractServerObject41100() = default;
};

// A server object found by identifier, held until the handle goes (or
// Release): while any other thread holds it, the object's destruction waits,
// so a session that fails for good between the lookup and its lock cannot
// free the object under the caller. The holder's own thread may free it (a
// close request does); the handle then only lets go. A handle stays on the
// thread that looked the object up.
class TzbServerObjectHold {
 public:
  TzbServerObjectHold() noexcept = default;
  TzbServerObjectHold(TzbServerObjectHold&& aOther) noexcept
      : fObject(std::exchange(aOther.fObject, nullptr)), fContainer(std::exchange(aOther.fContainer, nullptr)) {}
  TzbServerObjectHold& operator=(TzbServerObjectHold&& aOther) noexcept;
  TzbServerObjectHold(const TzbServerObjectHold&) = delete;
  TzbServerObjectHold& operator=(const TzbServerObjectHold&) = delete;
  ~TzbServerObjectHold() { Release(); }

  TzbAbstractServerObject* Get() const noexcept { return fObject; }
  explicit operator bool() const noexcept { return fObject != nullptr; }
  void Release() noexcept;

 private:
  friend class TzbAbstractServerObject;
  TzbAbstractServerObject* fObject = nullptr;
  void* fContainer = nullptr;  // the identifier's container, counted
};

template <class T>
class TzbServerObjectRef : public TzbServerObjectHold {
 public:
  T* Get() const noexcept { return static_cast<T*>(TzbServerObjectHold::Get()); }
  T* operator->() const noexcept { return Get(); }
};

// Every object of the server. Create descendants with zbCreateServerObject,
// which runs the after-construction step (create notifications), and free
// them with Free or delete.
class TzbAbstractServerObject : public TzbLifetimeTrackedPersistent, public IzbAbstractServerObject41100 {
  ZB_CLASS(TzbAbstractServerObject, TzbLifetimeTrackedPersistent)

 public:
  ~TzbAbstractServerObject() override;

  // Instances come from the engine's memory manager, zero-filled.
  static void* operator new(std::size_t aSize) { return NewInstance(aSize); }
  static void operator delete(TzbAbstractServerObject* aObj, std::destroying_delete_t) noexcept {
    TzbLifetimeTrackedPersistent::operator delete(aObj, std::destroying_delete);
  }
  static void operator delete(void* aP) noexcept { FreeInstance(aP); }
  static void* NewInstance(std::size_t aSize);
  static void FreeInstance(void* aMemory) noexcept;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }

  // Nil for a session itself and for objects outside any session.
  TzbAbstractSession* Session() const noexcept { return asoSession; }
  bool Destroying() const noexcept { return asoDestroying.load(); }
  TzbBaseID RemoteID() { return GetRemoteID(); }
  int32_t MinVersion() { return GetMinVersion(); }
  TzbThreadPriority RemoteThreadPriority() { return GetRemoteThreadPriority(); }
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
  // 0 and the object, held for the caller, or 9990 and nothing: see the .cpp
  // for the rules.
  static uint32_t LookupByID(const TMetaClass* aClass, TzbSessionID aSessionID, TzbBaseID aBaseID,
                             TzbServerObjectHold& aBase) noexcept;
  template <class T>
  static uint32_t LookupByID(TzbSessionID aSessionID, TzbBaseID aBaseID, TzbServerObjectRef<T>& aBase) noexcept {
    return LookupByID(T::StaticClass(), aSessionID, aBaseID, aBase);
  }
  virtual uint32_t Close();
  virtual HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                    const TGUID& aInterfaceID, void** aInterface);
  std::string GetEncodedExceptionData(bool aIncludeChildren) override;

  // Safe on nil and on an object already being destroyed.
  static void FreeObject(TzbAbstractServerObject* aObject);
  void BeforeDestruction() override;
  // Run by zbCreateServerObject once the most derived constructor is done.
  virtual void AfterConstruction() {}

 protected:
  explicit TzbAbstractServerObject(TzbAbstractSession* aSession);
  // Ends the object's life as a named object: lookups no longer find it.
  void asoUnregister() noexcept;
  // Waits until no other thread holds the object; logs through aEngine
  // (when given) every minute it waits.
  void asoWaitUntilUnheld(TzbBaseServerEngine* aEngine) noexcept;
  // The answer of an operation this class does not offer: 12289 with
  // "<operation> is not supported by <class>".
  uint32_t asoNotSupported(const char* aOperation);

  std::atomic<bool> asoDestroying{false};
  std::atomic<bool>* asoDestroyFlag = nullptr;
  TzbAbstractSession* asoSession;  // not owned

  TzbInstanceDeallocator InstanceDeallocator() const noexcept override { return &FreeInstance; }

 private:
  TzbBaseID asoID = 0;
  void* asoIDContainer = nullptr;  // while registered
  void* asoHeldContainer = nullptr;  // unregistered, until the holds are waited for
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
  // Whether an attached extender is told of aAction: what a notification
  // would need (an old record) is fetched only then.
  bool esoHasExtendersFor(TzbEngineAction aAction) const noexcept {
    return static_cast<unsigned>(aAction) <= 63 && (esoExtendersActions.load() & zbEngineActionBit(aAction)) != 0;
  }

 protected:
  explicit TzbExtendableServerObject(TzbExtendableServerObject* aParent);
  // The extenders' veto of a change of a guarded option (zbOptionIsGuarded);
  // 0 for any other option. The public option requests ask it first.
  uint32_t esoAskOptionChange(const std::string& aName, const std::string& aValue);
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
  // A descendant may preset aActions; empty means all. The extender joins
  // its monitor and its object with Attach, once it is fully constructed.
  TzbBaseEngineExtender(TzbBaseEngineMonitor* aMonitor, TzbExtendableServerObject* aExtendableObject,
                        TzbEngineActions aActions = 0);
  ~TzbBaseEngineExtender() override;
  // Joins the monitor's list, then the object's (one lock at a time).
  void Attach();
  // Leaves both lists while still whole: a report running on it ends first.
  void BeforeDestruction() override;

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
  // Attach without giving up the claim: the caller decides whether the
  // extender stays or is freed before anyone else can free it.
  void JoinClaimed();

  TzbBaseEngineMonitor* beeMonitor;
  TzbBaseEngineExtender* beeMonitorNext = nullptr;
  TzbBaseEngineExtender* beeMonitorPrev = nullptr;
  TzbExtendableServerObject* beeExtendableObject;
  TzbBaseEngineExtender* beeExtendableObjectNext = nullptr;
  TzbBaseEngineExtender* beeExtendableObjectPrev = nullptr;
  TzbEngineActions beeActions;
  bool beeInMonitor = false;  // under the monitor's lock
  bool beeInObject = false;   // under the object's lock
  // Held by whoever frees the extender (or attaches it), so it is freed once.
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
  // Attaches a new extender; when the monitor began to stop meanwhile, the
  // extender is freed again (once, whoever gets there).
  void bemAttach(TzbBaseEngineExtender* aExtender);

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
  // The exception class the engine raises.
  virtual const TzbServerExceptionClass* bseExceptionClass() = 0;
  // Raises the engine's exception class with the code (and the thread's text for it).
  [[noreturn]] void bseRaise(uint32_t aCode, const std::string& aText = {});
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
  // Walks the open sessions under the session list's padlock.
  void ForEachSession(const std::function<void(TzbAbstractSession*)>& aProc);

 private:
  friend class TzbAbstractSession;
  friend class TzbBaseEngineMonitor;

  TzbPadlock bseSessionsPadlock;
  TzbAbstractSession* bseSessionsHead = nullptr;
  TzbAbstractSession* bseSessionsTail = nullptr;
  std::shared_mutex bseMonitorsLock;
  std::vector<TzbBaseEngineMonitor*> bseMonitors;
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
  // Made on first use.
  TzbIntf<IzbSessionNotifications> SessionNotifications();
  TzbSimpleLock* SimpleLock() const noexcept { return asLock; }

  virtual int32_t GetClientVersion() { return zbVersionNumber; }
  virtual int32_t GetServerVersion() { return zbVersionNumber; }
  virtual void asRemoveFromEngine();
  virtual void asLockFailed(bool aPermanent, bool aWait);
  virtual void asFailedCleanup();
  // The session of the identifier, held for the caller (owner 0).
  static uint32_t LookupByID(TzbSessionID aSessionID, TzbServerObjectRef<TzbAbstractSession>& aSession) noexcept;
  virtual TzbLocaleDescriptor* GetClientDefaultLocale() { return nullptr; }
  int32_t ClientVersion() { return GetClientVersion(); }
  int32_t ServerVersion() { return GetServerVersion(); }
  TzbLocaleDescriptor* ClientDefaultLocale() { return GetClientDefaultLocale(); }
  // The operations a concrete session offers; the abstract one answers 12289.
  virtual uint32_t AliasAdd(const std::string&, const std::string&, bool) { return NotSupported("AliasAdd"); }
  virtual uint32_t AliasDelete(const std::string&) { return NotSupported("AliasDelete"); }
  virtual uint32_t AliasModify(const std::string&, const std::string&, const std::string&, bool) {
    return NotSupported("AliasModify");
  }
  virtual uint32_t AliasGetList(std::vector<std::unique_ptr<TzbAliasDescriptor>>&) {
    return NotSupported("AliasGetList");
  }
  virtual uint32_t AliasGetPath(const std::string&, std::string& aPath) {
    aPath.clear();
    return NotSupported("AliasGetPath");
  }
  virtual uint32_t PasswordAdd(const std::string&) { return NotSupported("PasswordAdd"); }
  virtual uint32_t PasswordRemove(const std::string&) { return NotSupported("PasswordRemove"); }
  virtual uint32_t PasswordRemoveAll() { return NotSupported("PasswordRemoveAll"); }
  virtual uint32_t CloseInactiveFolders() { return NotSupported("CloseInactiveFolders"); }
  virtual uint32_t CloseInactiveTables() { return NotSupported("CloseInactiveTables"); }
  virtual uint32_t DatabaseOpen(TzbAbstractDatabase*& aDatabase, const std::string& aAliasType,
                                const std::string& aAlias, TzbAbstractTransContext* aTransContext,
                                TzbOpenMode aOpenMode, TzbShareMode aShareMode, uint32_t aTimeout);
  virtual uint32_t TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t aTimeout);
  virtual uint32_t GetRegisteredClassList(TzbClassListType, TStringList&) {
    return NotSupported("GetRegisteredClassList");
  }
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
  virtual uint32_t GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) = 0;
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

// Offered by a session whose tasks run on another server: it makes the
// task object for a task identifier that server gave (the dataset session
// asks for it; a local session does not offer it).
class IzbRemoteTaskInfoCreator : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{17B64C3F-3929-498A-B0FB-7982F7D6BC6E}"};
  virtual TzbAbstractTaskInfo* CreateRemoteTaskInfo(TzbBaseID aTaskID) = 0;

 protected:
  ~IzbRemoteTaskInfoCreator() = default;
};

// A task the SQL layer runs itself.
class TzbSqlAbstractTaskInfo : public TzbAbstractTaskInfo {
  ZB_CLASS(TzbSqlAbstractTaskInfo, TzbAbstractTaskInfo)

 public:
  virtual uint32_t Execute() = 0;

 protected:
  using TzbAbstractTaskInfo::TzbAbstractTaskInfo;
};

// ---------------------------------------------------------------------------
// Transaction contexts and databases

// The transaction operations, which a database forwards to its context and a
// concrete context carries out.
class TzbBaseTransContext : public TzbAbstractTimeoutObject {
  ZB_CLASS(TzbBaseTransContext, TzbAbstractTimeoutObject)

 public:
  virtual uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) = 0;
  virtual uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                        const std::vector<TzbAbstractCursor*>& aCursors) = 0;
  virtual uint32_t TransactionCommit() = 0;
  virtual uint32_t TransactionRollback() = 0;
  virtual uint32_t TransactionCorrupted() = 0;
  virtual uint32_t TransactionGetLevel(int32_t& aTransLevel) = 0;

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
  TzbAbstractTransContext* SessionPrev() const noexcept { return atcSessionPrev; }
  TzbAbstractTransContext* SessionNext() const noexcept { return atcSessionNext; }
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

class IzbDatabaseCursorSourceControl;

// Offers cursors under table names of a database it is registered with.
class IzbDatabaseCursorSource : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{4C8E1B73-D02A-4F96-A7E5-3B9F6C1D8A20}"};
  // An open cursor on aTableName in aDatabase, or nil when the source has no such table.
  virtual TzbAbstractCursor* OpenCursor(TzbAbstractDatabase* aDatabase, const std::string& aTableName) = 0;

 protected:
  ~IzbDatabaseCursorSource() = default;
};

// Handed to whoever registered a cursor source; ends the registration.
class IzbDatabaseCursorSourceControl : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{B17F5A2E-6C94-4D3B-8E01-9A4D2C7F5B68}"};
  virtual uint32_t Unregister() = 0;

 protected:
  ~IzbDatabaseCursorSourceControl() = default;
};

enum TzbTableScope : uint8_t { tsPersistent, tsTempGlobal, tsTempDatabase, tsTempUnnamed };
// How far a direct execution got.
enum TzbStatementExecDirectPhase : uint8_t { sedAlloc, sedPrepare, sedSetParams, sedExec, sedGetParams, sedFree };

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
  // True only for the database's own "ALLOWSYSTEMTABLEACCESS" of exactly "1";
  // a database whose options another process holds asks it.
  virtual bool ExplicitAllowSystem();
  int CursorCount();
  int StatementCount();
  // Walks the cursor list under its padlock.
  void ForEachCursor(const std::function<void(TzbAbstractCursor*)>& aProc);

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
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot, const std::vector<TzbAbstractCursor*>& aCursors) override;
  // Lets aSource offer cursors under table names of this database; 12289
  // here, with a nil control.
  virtual uint32_t RegisterCursorSource(IzbDatabaseCursorSource* aSource,
                                        TzbIntf<IzbDatabaseCursorSourceControl>& aControl);
  // The operations a concrete database offers; the abstract one answers 12289.
  virtual uint32_t TableBuild(bool, const std::string&, const std::string&, TzbDataDictionary*, TzbTableScope, bool) {
    return asoNotSupported("TableBuild");
  }
  virtual uint32_t TablePack(const std::string&, const std::string&, TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("TablePack");
  }
  virtual uint32_t TableBackup(const std::string&, const std::string&, TzbAbstractDatabase*,
                               TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("TableBackup");
  }
  virtual uint32_t TableRebuildIndex(const std::string&, const std::string&, const std::string&, int32_t,
                                     TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("TableRebuildIndex");
  }
  virtual uint32_t TableRestructure(const std::string&, const std::string&, TzbDataDictionary*,
                                    TzbBaseTableMapperDescriptor*, bool, TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("TableRestructure");
  }
  virtual uint32_t TableAddIndex(const std::string&, const std::string&, TzbIndexDescriptor*, bool) {
    return asoNotSupported("TableAddIndex");
  }
  virtual uint32_t TableDropIndex(const std::string&, const std::string&, const std::string&, int32_t) {
    return asoNotSupported("TableDropIndex");
  }
  virtual uint32_t TableRename(const std::string&, const std::string&, const std::string&) {
    return asoNotSupported("TableRename");
  }
  virtual uint32_t TableRecover(const std::string&, const std::string&, TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("TableRecover");
  }
  virtual uint32_t TableVerifyChecksum(const std::string&, const std::string&, bool, bool,
                                       TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("TableVerifyChecksum");
  }
  virtual uint32_t TableDelete(const std::string&, const std::string&) { return asoNotSupported("TableDelete"); }
  virtual uint32_t TableEmpty(const std::string&, const std::string&) { return asoNotSupported("TableEmpty"); }
  virtual uint32_t TableChangePassword(const std::string&, const std::string&, const std::string&) {
    return asoNotSupported("TableChangePassword");
  }
  virtual uint32_t TableExists(const std::string&, const std::string&, bool& aExists, bool) {
    aExists = false;
    return asoNotSupported("TableExists");
  }
  virtual uint32_t TableGetDictionary(const std::string&, const std::string&, TzbDataDictionary*) {
    return asoNotSupported("TableGetDictionary");
  }
  virtual uint32_t TableGetList(TStringList& aList);
  virtual uint32_t TableAutoIncGet(const std::string&, const std::string&, uint32_t& aValue) {
    aValue = 0;
    return asoNotSupported("TableAutoIncGet");
  }
  virtual uint32_t GetChangedTables(TStringList&) { return asoNotSupported("GetChangedTables"); }
  virtual uint32_t CursorOpen(TzbAbstractCursor*& aCursor, const std::string&, const std::string&, TzbOpenMode,
                              TzbShareMode, uint32_t, bool) {
    aCursor = nullptr;
    return asoNotSupported("CursorOpen");
  }
  virtual uint32_t StatementAlloc(TzbAbstractStatement*& aStatement, uint32_t) {
    aStatement = nullptr;
    return asoNotSupported("StatementAlloc");
  }
  virtual uint32_t StatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType,
                                       const std::u16string& aQueryText, TStream* aPrepareStream,
                                       const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                                       TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aExecStream,
                                       TStream* aGetParamsStream, TzbStatementExecDirectPhase& aPhase);
  virtual uint32_t GetFreespace(int64_t& aFreeSpace) {
    aFreeSpace = 0;
    return asoNotSupported("GetFreespace");
  }
  virtual uint32_t GetPath(std::string& aPath) {
    aPath.clear();
    return asoNotSupported("GetPath");
  }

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

// The identifier of a cursor's key filter (as TzbFilterID is of a filter).
using TzbKeyFilterID = uint32_t;

// Writes fields of a record source's buffers: what filter and key engines
// use besides reading them.
class IzbFieldsAccess : public IzbFieldsSource {
 public:
  static constexpr TGUID IID{"{085C0DAB-AA98-4409-BECC-AD3A53D20A88}"};
  // A Null value sets the field null.
  virtual void SetFieldAsVariant(uint8_t* aBuffer, int32_t aField, const Variant& aValue) = 0;

 protected:
  ~IzbFieldsAccess() = default;
};

// A session's open view of one table through a database.
// It serves its records to filter and key engines as a fields source over its
// table's fields descriptor.
class TzbAbstractCursor : public TzbAbstractTimeoutObject, public IzbFieldsAccess {
  ZB_CLASS(TzbAbstractCursor, TzbAbstractTimeoutObject)

 public:
  ~TzbAbstractCursor() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  // IzbFieldsSource beyond GetFieldAsVariant: the table's fields descriptor
  // answers; BLOBs are read through the cursor, and the cursor is itself.
  bool GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData, uint16_t& aType,
                         uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue, uint16_t& aCodePage) override;
  bool BlobsSupported() override { return true; }
  int32_t GetFieldFromName(const std::string& aFieldName) override;
  int32_t GetFieldCount() override;
  TzbIntf<IzbFieldDescriptor> GetFieldDescriptor(int32_t aIndex) override;
  TzbAbstractCursor* GetCursor() override { return this; }
  int32_t GetFieldsOffset() override { return 0; }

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

  TzbAbstractCursor* DatabasePrev() const noexcept { return acDatabasePrev; }
  TzbAbstractCursor* DatabaseNext() const noexcept { return acDatabaseNext; }
  TzbDataDictionary* _Dictionary() { return GetDictionary(); }
  std::string FullName() { return acGetFullName(); }

  // The operations of a cursor, by family; the abstract cursor answers 12289
  // for all but the record buffers and field access. Comparisons answer -1, 0
  // or 1.
  virtual TzbDataDictionary* GetDictionary() { return nullptr; }
  TzbBaseTableDescriptor* GetTableDescriptor() const { return TableDescriptor(); }
  virtual std::string acGetFullName() { return {}; }
  Variant GetFieldAsVariant(const uint8_t* aData, int32_t aField) override;
  void SetFieldAsVariant(uint8_t* aData, int32_t aField, const Variant& aValue) override;
  virtual uint32_t SetToBegin() { return asoNotSupported("SetToBegin"); }
  virtual uint32_t SetToCursor(TzbAbstractCursor*) { return asoNotSupported("SetToCursor"); }
  virtual uint32_t SetToEnd() { return asoNotSupported("SetToEnd"); }
  virtual uint32_t SetToFilter(TzbBaseFilterDescriptor*, TzbBaseFilterDescriptor*, bool) {
    return asoNotSupported("SetToFilter");
  }
  virtual uint32_t GetBookmark(void*, uint32_t) { return asoNotSupported("GetBookmark"); }
  virtual uint32_t CompareBookmarks(const void*, const void*, uint32_t, int32_t& aCompResult) {
    aCompResult = 0;
    return asoNotSupported("CompareBookmarks");
  }
  virtual uint32_t SetToBookmark(const void*, uint32_t) { return asoNotSupported("SetToBookmark"); }
  virtual uint32_t BookmarkAsVariant(const void*, uint32_t, Variant&) { return asoNotSupported("BookmarkAsVariant"); }
  virtual uint32_t RecNoSupported() { return asoNotSupported("RecNoSupported"); }
  virtual uint32_t RecNoGet(uint32_t& aRecNo, bool) {
    aRecNo = 0;
    return asoNotSupported("RecNoGet");
  }
  virtual uint32_t RecNoSet(uint32_t, bool) { return asoNotSupported("RecNoSet"); }
  virtual uint32_t RecordGet(TzbLockType, uint8_t*) { return asoNotSupported("RecordGet"); }
  virtual uint32_t RecordGetNext(TzbLockType, uint8_t*) { return asoNotSupported("RecordGetNext"); }
  virtual uint32_t RecordGetPrior(TzbLockType, uint8_t*) { return asoNotSupported("RecordGetPrior"); }
  virtual uint32_t RecordInsert(TzbLockType, uint8_t*) { return asoNotSupported("RecordInsert"); }
  virtual uint32_t RecordModify(uint8_t*, bool) { return asoNotSupported("RecordModify"); }
  virtual uint32_t RecordDelete(uint8_t*) { return asoNotSupported("RecordDelete"); }
  virtual uint32_t RecordIsLocked(TzbLockType, TzbLockPresent& aLockPresent) {
    aLockPresent = lpNotAtAll;
    return asoNotSupported("RecordIsLocked");
  }
  virtual uint32_t RecordLockRelease(bool) { return asoNotSupported("RecordLockRelease"); }
  virtual uint32_t AutoIncGet(uint32_t& aValue) {
    aValue = 0;
    return asoNotSupported("AutoIncGet");
  }
  virtual uint32_t AutoIncSet(uint32_t) { return asoNotSupported("AutoIncSet"); }
  // aExpression: a filter expression tree (its first bytes give its total size).
  virtual uint32_t FilterAddExpression(const uint8_t* aExpression, TzbFilterID& aFilterID);
  virtual uint32_t FilterAddCallback(void* aCookie, TzbFilterCallback aCallback, TzbFilterID& aFilterID);
  virtual uint32_t FilterAddCustom(TzbBaseFilterDescriptor*, TzbFilterID& aFilterID) {
    aFilterID = 0;
    return asoNotSupported("FilterAddCustom");
  }
  virtual uint32_t FilterSetTimeout(uint32_t) { return asoNotSupported("FilterSetTimeout"); }
  virtual uint32_t FilterActivate(TzbFilterID) { return asoNotSupported("FilterActivate"); }
  virtual uint32_t FilterDeactivate(TzbFilterID) { return asoNotSupported("FilterDeactivate"); }
  virtual uint32_t FilterRemove(TzbFilterID) { return asoNotSupported("FilterRemove"); }
  virtual uint32_t SwitchToIndex(const std::string&, int32_t, bool) { return asoNotSupported("SwitchToIndex"); }
  virtual uint32_t GetIndexID(int32_t& aIndexID) {
    aIndexID = 0;
    return asoNotSupported("GetIndexID");
  }
  virtual uint32_t SetToKey(TzbSearchKeyAction, int32_t, int32_t, bool, const void*) {
    return asoNotSupported("SetToKey");
  }
  virtual uint32_t RecordGetForKey(int32_t, int32_t, bool, const void*, uint8_t*, bool, bool) {
    return asoNotSupported("RecordGetForKey");
  }
  virtual uint32_t RangeReset() { return asoNotSupported("RangeReset"); }
  virtual uint32_t RangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool, const void*, bool) {
    return asoNotSupported("RangeSet");
  }
  virtual uint32_t CompareKeys(int32_t, int32_t, bool, const void*, bool, const void*, int32_t& aResult) {
    aResult = 0;
    return asoNotSupported("CompareKeys");
  }
  virtual uint32_t KeyFilterAddExpression(const uint8_t* aExpression, TzbKeyFilterID& aKeyFilterID);
  virtual uint32_t KeyFilterAddCallback(void* aCookie, TzbFilterCallback aCallback, TzbKeyFilterID& aKeyFilterID);
  virtual uint32_t KeyFilterAddCustom(TzbBaseFilterDescriptor*, TzbKeyFilterID& aKeyFilterID) {
    aKeyFilterID = 0;
    return asoNotSupported("KeyFilterAddCustom");
  }
  virtual uint32_t KeyFilterActivate(TzbKeyFilterID) { return asoNotSupported("KeyFilterActivate"); }
  virtual uint32_t KeyFilterDeactivate(TzbKeyFilterID) { return asoNotSupported("KeyFilterDeactivate"); }
  virtual uint32_t KeyFilterRemove(TzbKeyFilterID) { return asoNotSupported("KeyFilterRemove"); }
  virtual uint32_t RecordGetBatch(int32_t, TzbRecordGetBatchExOptions, TzbMemoryStream*, int32_t, bool) {
    return asoNotSupported("RecordGetBatch");
  }
  virtual uint32_t RecordInsertBatch(TzbMemoryStream*) { return asoNotSupported("RecordInsertBatch"); }
  virtual uint32_t CopyRecords(TzbAbstractCursor*, TzbBlobCopyMode, int32_t) { return asoNotSupported("CopyRecords"); }
  virtual uint32_t CopyRecordsEx(TzbAbstractCursor*, TzbBlobCopyMode, int32_t, bool) {
    return asoNotSupported("CopyRecordsEx");
  }
  virtual uint32_t DeleteRecords() { return asoNotSupported("DeleteRecords"); }
  virtual uint32_t BlobCreate(int32_t, int64_t& aBlobNr) {
    aBlobNr = 0;
    return asoNotSupported("BlobCreate");
  }
  virtual uint32_t BlobCreateFile(int32_t, const std::string&, int64_t& aBlobNr) {
    aBlobNr = 0;
    return asoNotSupported("BlobCreateFile");
  }
  virtual uint32_t BlobDelete(int32_t, int64_t) { return asoNotSupported("BlobDelete"); }
  virtual uint32_t BlobFree(int32_t, int64_t) { return asoNotSupported("BlobFree"); }
  virtual uint32_t BlobRead(int32_t, int64_t, uint32_t, uint32_t, TStream*, bool) { return asoNotSupported("BlobRead"); }
  virtual uint32_t BlobWrite(int32_t, int64_t, uint32_t, uint32_t, const void*) { return asoNotSupported("BlobWrite"); }
  virtual uint32_t BlobTruncate(int32_t, int64_t, uint32_t) { return asoNotSupported("BlobTruncate"); }
  virtual uint32_t BlobGetLength(int32_t, int64_t, uint32_t& aLength, bool) {
    aLength = 0;
    return asoNotSupported("BlobGetLength");
  }
  virtual uint32_t BlobModified(int32_t, int64_t, bool& aModified) {
    aModified = false;
    return asoNotSupported("BlobModified");
  }
  virtual uint32_t TableStreamGetList(TStringList&) { return asoNotSupported("TableStreamGetList"); }
  virtual uint32_t TableStreamWrite(const std::string&, TStream*) { return asoNotSupported("TableStreamWrite"); }
  virtual uint32_t TableStreamRead(const std::string&, TStream*) { return asoNotSupported("TableStreamRead"); }
  virtual uint32_t TableStreamDelete(const std::string&) { return asoNotSupported("TableStreamDelete"); }
  virtual uint32_t TableIsLocked(TzbLockType, TzbLockPresent& aLockPresent) {
    aLockPresent = lpNotAtAll;
    return asoNotSupported("TableIsLocked");
  }
  virtual uint32_t TableLockAcquire(TzbLockType) { return asoNotSupported("TableLockAcquire"); }
  virtual uint32_t TableLockRelease(TzbLockType, bool) { return asoNotSupported("TableLockRelease"); }
  virtual uint32_t Duplicate(TzbOpenMode, TzbAbstractCursor*& aNewCursor) {
    aNewCursor = nullptr;
    return asoNotSupported("Duplicate");
  }
  virtual uint32_t ChangePassword(const std::string&) { return asoNotSupported("ChangePassword"); }
  virtual uint32_t GetRecordCount(uint32_t& aRecCount, bool) {
    aRecCount = 0;
    return asoNotSupported("GetRecordCount");
  }
  virtual uint32_t GetRecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("GetRecordCountAsync");
  }
  virtual uint32_t GetRecordCountEx(TzbRecordCountOption, uint32_t& aRecCount, bool) {
    aRecCount = 0;
    return asoNotSupported("GetRecordCountEx");
  }
  virtual uint32_t GetRecordCountExAsync(TzbRecordCountOption, TzbAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    return asoNotSupported("GetRecordCountExAsync");
  }

  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

  // The cursor belongs to its database's session and shares its lock.
  explicit TzbAbstractCursor(TzbAbstractDatabase* aDatabase) : TzbAbstractCursor(aDatabase, aDatabase ? aDatabase->Timeout() : 0) {}
  TzbAbstractCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout);

 protected:
  // The table's fields and aField's descriptor; raises for a bad field.
  TzbFieldsDescriptor* FieldsOf(int32_t aField, TzbFieldDescriptor*& aDescriptor) const;
  // The content of a BLOB field of aField's type as GetFieldAsVariant gives
  // it: a wide string for the memo types, a byte array otherwise.
  static Variant BlobContentAsVariant(TzbFieldDescriptor* aField, const uint8_t* aBytes, size_t aSize);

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
  virtual uint32_t Prepare(TzbStatementType aStatementType, const std::u16string& aQueryText, TStream* aStream) = 0;
  virtual uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) = 0;
  virtual uint32_t SetParams(const TzbSqlParamList& aParams, TStream* aStream) = 0;
  virtual uint32_t GetParams(TzbSqlParamList& aParams, TStream* aStream) = 0;

  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

 protected:
  TzbAbstractStatement(TzbAbstractDatabase* aDatabase, uint32_t aTimeout, bool aExecDirect = false);
  // A statement made by a SQL engine learns only later whether it runs directly.
  void SetExecDirect(bool aValue) noexcept { asExecDirect = aValue; }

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
// What the SQL layer sees of databases and cursors

// One table file of a database.
class TzbTableDescriptor : public TzbObject {
  ZB_CLASS(TzbTableDescriptor, TzbObject)

 public:
  std::string tdTableName;
  std::string tdExt;
  int64_t tdSize = 0;
  uint32_t tdTimeStamp = 0;
};

class IzbAbstractDatabase31000 : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{41BDEED6-5BC3-4599-9212-15DEDBCD55C0}"};
  virtual std::vector<std::string> GetTablesNeedingPack() = 0;

 protected:
  ~IzbAbstractDatabase31000() = default;
};

// The database as the SQL layer uses it.
class TzbSqlAbstractDatabase : public TzbAbstractDatabase {
  ZB_CLASS(TzbSqlAbstractDatabase, TzbAbstractDatabase)

 public:
  uint32_t LastAutoInc() const noexcept { return sadLastAutoInc; }
  void SetLastAutoInc(uint32_t aValue) noexcept { sadLastAutoInc = aValue; }
  // The SQL transaction of the statements run on the database, from START
  // TRANSACTION to COMMIT or ROLLBACK across statements and batches: 0 while
  // none is open, else the number the SQL layer gave it; and the level of
  // the server transaction it began as.
  uint32_t SqlTransaction() const noexcept { return sadSqlTransaction; }
  int32_t SqlTransactionLevel() const noexcept { return sadSqlTransactionLevel; }
  void SetSqlTransaction(uint32_t aNumber, int32_t aLevel) noexcept {
    sadSqlTransaction = aNumber;
    sadSqlTransactionLevel = aLevel;
  }
  TzbOpenMode OpenMode() const noexcept { return sdOpenMode; }
  TzbShareMode ShareMode() const noexcept { return sdShareMode; }
  TzbSqlAbstractDatabase* MasterDatabase() const noexcept { return sadMasterDatabase; }
  std::string Alias() { return GetAlias(); }

  virtual std::string GetAlias() { return {}; }
  virtual uint32_t sdTableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                                       const std::string& aIndexName, int32_t aIndexID,
                                       TzbAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t sdTableRestructure(const std::string& aTableName, const std::string& aPassword,
                                      TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                                      TzbAbstractTaskInfo*& aTaskInfo) = 0;
  // A cursor on a new result table; aMemoryBudget (bytes, 0: none) bounds
  // what its blocks hold in memory before they go to temporary storage.
  virtual TzbSqlAbstractCursor* sadCreateResultSet(TzbDataDictionary* aDictionary, uint32_t aTimeout,
                                                   int64_t aMemoryBudget = 0) = 0;
  using TzbDictionaryIterator = TzbIteratorResult (*)(void* aCookie, TzbDataDictionary* aDictionary);
  virtual TzbIteratorResult sdIterateDictionaries(TzbDictionaryIterator aIterator, bool aAllowSystem,
                                                  bool aIgnoreError, void* aCookie) = 0;
  virtual uint32_t sadLockTables() = 0;
  virtual uint32_t sadUnlockTables() = 0;

 protected:
  TzbSqlAbstractDatabase(TzbAbstractSession* aSession, TzbAbstractTransContext* aTransContext, uint32_t aTimeout)
      : TzbAbstractDatabase(aSession, aTransContext, aTimeout) {}

  uint32_t sadLastAutoInc = 0;
  uint32_t sadSqlTransaction = 0;
  int32_t sadSqlTransactionLevel = -1;
  TzbOpenMode sdOpenMode = omReadOnly;
  TzbShareMode sdShareMode = smShared;
  TzbSqlAbstractDatabase* sadMasterDatabase = nullptr;
};

// Asks whoever keeps a cursor (the SQL layer) to close it.
class IzbRequestCloseHandler : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2C7D4A90-1B6E-4F53-8A2D-5E9C0B7F3A61}"};
  virtual void RequestClose(TObject* aSender) = 0;

 protected:
  ~IzbRequestCloseHandler() = default;
};

class IzbRequestCloseHandlerEvent : public IzbRequestCloseHandler {
 public:
  static constexpr TGUID IID{"{9A1E5C37-6D2B-4E84-B0F6-71C3D8E2A5B9}"};
  // Marks the handler disconnected for good.
  virtual void Disconnect() = 0;

 protected:
  ~IzbRequestCloseHandlerEvent() = default;
};

// The event usually calls into its owner, which disconnects the handler
// before it goes: Disconnect waits for the calls running on other threads,
// so none of them runs on after the owner is gone. A call on the
// disconnecting thread itself (the event made its owner go) is not waited
// for.
class TzbRequestCloseHandlerEvent : public TzbInterfacedObject, public IzbRequestCloseHandlerEvent {
  ZB_CLASS(TzbRequestCloseHandlerEvent, TzbInterfacedObject)

 public:
  explicit TzbRequestCloseHandlerEvent(TNotifyEvent aEvent) : rcheEvent(std::move(aEvent)), rcheDisconnected(!rcheEvent) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void RequestClose(TObject* aSender) override;
  void Disconnect() override;

 private:
  TNotifyEvent rcheEvent;
  std::mutex rcheLock;
  std::condition_variable rcheCallEnded;
  std::vector<std::thread::id> rcheCallers;  // under rcheLock: one entry per running call
  bool rcheDisconnected;                     // under rcheLock
};

// A handler made from an empty event starts disconnected.
TzbIntf<IzbRequestCloseHandler> zbMakeRequestCloseHandler(TNotifyEvent aEvent);

// The cursor as the SQL layer uses it.
class TzbSqlAbstractCursor : public TzbAbstractCursor {
  ZB_CLASS(TzbSqlAbstractCursor, TzbAbstractCursor)

 public:
  ~TzbSqlAbstractCursor() override;

  TzbOpenMode OpenMode() { return sacGetOpenMode(); }
  std::string RootName() { return sbcGetRootName(); }
  TzbIndexPathPosition Position() { return sbcGetPosition(); }
  // Nil while there is none or the cursor is being destroyed.
  TzbIntf<IzbRequestCloseHandler> OnRequestClose();
  bool UseNestedTransaction() const noexcept { return sbcUseNestedTransaction; }
  void SetUseNestedTransaction(bool aValue) noexcept { sbcUseNestedTransaction = aValue; }

  virtual bool sacIsWrapper() { return false; }
  virtual uint32_t sbcMarkReadonly() = 0;
  virtual std::string sbcGetRootName() = 0;
  virtual TzbIndexPathPosition sbcGetPosition() = 0;
  virtual void sbcSetOnRequestClose(TzbIntf<IzbRequestCloseHandler> aHandler);
  // The password the cursor's root table was opened with; raises 12289 here.
  virtual std::string sbcExtractPassword();
  virtual uint32_t sbcSwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) = 0;
  virtual uint32_t sbcGetIndexID(int32_t& aIndexID) = 0;
  virtual uint32_t sbcRangeReset() = 0;
  virtual uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1, const void* aKeyData1,
                               bool aKeyIncl1, int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                               const void* aKeyData2, bool aKeyIncl2) = 0;
  virtual uint32_t sbcSetToBegin() = 0;
  virtual uint32_t sbcSetToEnd() = 0;
  virtual uint32_t sbcRecordInsertBatch(TzbMemoryStream* aStream) = 0;
  virtual uint32_t sbcCopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode,
                                  int32_t aMaxTransSize, bool aCheckValFields) = 0;
  virtual uint32_t sbcDeleteRecords() = 0;
  virtual uint32_t sbcBlobCreateLink(int32_t aFieldNo, const std::string& aTableName, int64_t aTableBlobNr,
                                     int64_t& aBlobNr) = 0;
  virtual uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) = 0;
  virtual uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, TStream* aStream,
                               bool aReadOrg) = 0;
  virtual uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) = 0;
  virtual uint32_t sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) = 0;
  virtual uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                const void* aBlob) = 0;
  virtual bool sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr, std::string& aSrcTableName,
                             int64_t& aSrcTableBlobNr) = 0;
  virtual uint32_t sbcRecordGet(TzbLockType aLockType, uint8_t* aData) = 0;
  virtual uint32_t sbcRecordGetNext(TzbLockType aLockType, uint8_t* aData) = 0;
  virtual uint32_t sbcRecordGetPrior(TzbLockType aLockType, uint8_t* aData) = 0;
  virtual uint32_t sbcRecordInsert(TzbLockType aLockType, TzbInsertOptions aInsertOptions, uint8_t* aData) = 0;
  virtual uint32_t sbcRecordModify(uint8_t* aData, bool aReleaseLock) = 0;
  virtual uint32_t sbcRecordDelete(uint8_t* aData) = 0;
  virtual uint32_t sbcAutoIncGet() = 0;
  virtual uint32_t sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) = 0;
  virtual uint32_t sbcChangePassword(const std::string& aNewPassword) = 0;
  virtual uint32_t sbcDuplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor, bool aForceWrite) = 0;
  using TzbKeyIterator = TzbIteratorResult (*)(void* aCookie, const uint8_t* aKey);
  using TzbRecIterator = TzbIteratorResult (*)(void* aCookie, uint8_t* aRecord);
  virtual uint32_t sbcIterate(uint8_t** aData, TzbKeyIterator aKeyIterator, TzbRecIterator aRecIterator,
                              bool aBackward, void* aCookie) = 0;
  virtual bool sacHasKey(int32_t aIndex, const Variant& aValue) = 0;
  virtual TzbOpenMode sacGetOpenMode() { return omReadOnly; }
  virtual int64_t sacGetRefNr() = 0;
  virtual void sacSetRefNr(int64_t aRefNr) = 0;
  virtual void sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) = 0;
  virtual void sacSetDefaultsInsert(uint8_t* aRecordBuffer) = 0;
  virtual void sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) = 0;

  void BeforeDestruction() override;

 protected:
  using TzbAbstractCursor::TzbAbstractCursor;

 private:
  std::atomic<TzbPadlock*> sbcOnRequestCloseLock{nullptr};
  TzbIntf<IzbRequestCloseHandler> sbcOnRequestClose;
  bool sbcUseNestedTransaction = false;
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

// ---------------------------------------------------------------------------
// The process class activator: the server engine creates instances of
// registered classes through it for the component named "<Registry>". The
// remoting layer installs the hook that gives it when its registries start
// and clears it when they end (as it does the disconnect hook,
// zbSetDisconnectObjectHook).

class IzbClassActivator : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{2AF05701-C1AB-4259-BE37-571285940A81}"};
  // The factory's answer for aClassID; on success *aInterface holds a counted
  // reference to the aInterfaceID interface of the new instance.
  virtual HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                 void** aInterface) = 0;

 protected:
  ~IzbClassActivator() = default;
};

// Gives a counted reference to the process's activator.
using TzbClassActivatorHook = TzbIntf<IzbClassActivator> (*)();
void zbSetClassActivatorHook(TzbClassActivatorHook aHook) noexcept;
// Nil while no remoting layer runs.
TzbClassActivatorHook zbGetClassActivatorHook() noexcept;
