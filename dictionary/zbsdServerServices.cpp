/*
 * Implements what the objects of a database server have in common, from the engine and its
 * sessions down to cursors, statements and tasks. LookupByID turns a client's number into a held
 * object; calls on timeout objects run through RunLocked, which takes the session's shared lock
 * and turns exceptions into result codes. Destruction leaves the registry first, tells the
 * extenders, prepares what depends on the object and waits for other threads' holds before the
 * memory goes. A session that fails for good runs one clean-up under its lock, freeing tasks,
 * databases and contexts in that order. Lists are guarded by a padlock of the object that owns
 * them.
 */
#include "dictionary/zbsdServerServices.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSimpleExpressionFilter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCodePage.h"
#include "platform/zbVariant.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllLogWriter.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbCriticalSection.h"
#include "platform/zbDateTime.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"

namespace {

// How long one wait for a session's failed clean-up lasts. Failed gives up after it when asked to
// wait, while PrepareDestroy logs and waits again, so there it sets the pace of the log entries
// and not a limit.
constexpr uint32_t kCleanupWaitMs = 60000;

// The class identifier by which an object is asked for itself.
constexpr TGUID kSelfClassID{"{762A2DA1-44B8-447A-8CCA-74EBEAA4E9F1}"};

// ---------------------------------------------------------------------------
// Deadline routines

std::atomic<TzbDeadlineProc> gHoldDeadline{&_DoNothingStub};
// These pointers are not null at any time: they start at a stub, and zbSetDeadlineRoutines puts
// the stub back for a missing routine. The callers can therefore call through them without a test.
std::atomic<TzbDeadlineProc> gReleaseDeadline{&_DoNothingStub};
std::atomic<TzbCancelFlagProc> gCancelFlag{&_DoNothingStub2};

// ---------------------------------------------------------------------------
// Identifiers: each live server object owns a low container whose address is
// its identifier; a number from outside is only compared with registered
// containers, never followed. The registry lock keeps a found object from
// being freed while the lookup reads it and takes its hold. The container is
// counted (the object and each hold), so a handle can let go after its own
// thread freed the object.

class TzbServerObjectIDContainer : public TzbLowObject {
  ZB_CLASS(TzbServerObjectIDContainer, TzbLowObject)

 public:
  explicit TzbServerObjectIDContainer(TzbAbstractServerObject* aObject) noexcept : sicObject(aObject) {}
  TzbAbstractServerObject* sicObject;  // nil once the object is going
  // Two counts with different duties. sicRefs keeps the container's memory alive and starts at 1
  // for the server object itself; sicHolds counts the handles in use and is what a dying object
  // waits on. An object with two handles has sicRefs 3 and sicHolds 2.
  std::atomic<int32_t> sicRefs{1};
  std::atomic<int32_t> sicHolds{0};
};

// The last reference frees the container. fetch_sub returns the value before the subtraction, so 1
// means that nobody is left; the acquire and release ordering makes the other threads' work on the
// container visible before the delete.
void ReleaseContainer(TzbServerObjectIDContainer* aContainer) noexcept {
  if (aContainer->sicRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete aContainer;
}

// The containers the calling thread holds (one entry per hold): an object
// being freed waits for the holds of other threads only.
thread_local std::vector<const void*> tHeldContainers;

// A thread may hold the same object several times, so matching entries are counted and not merely
// searched for. The comparison adds 1 for a match and 0 otherwise.
int32_t OwnHolds(const void* aContainer) noexcept {
  int32_t count = 0;
  for (const void* c : tHeldContainers) count += c == aContainer;
  return count;
}

// The registry's lock, in stripes by the object's container: a lookup and
// the unregistering of one object meet on its stripe, and the objects that
// sessions make and free at once for every statement seldom share one.
struct alignas(64) TServerServicesIDStripe {
  std::shared_mutex Lock;
};
constexpr uintptr_t kServerServicesIDStripes = 64;

std::shared_mutex& IDRegistryLock(const void* aContainer) {
  static TServerServicesIDStripe stripes[kServerServicesIDStripes];
  // By the object's id, the low half of the address, as a lookup knows it.
  const auto address = static_cast<TzbBaseID>(reinterpret_cast<uintptr_t>(aContainer));
  // The shifts drop the low bits, which alignment keeps alike, and mix in higher ones. For an
  // address of 0x12340 this gives 0x48D xor 0x12 = 0x49F, and modulo 64 stripe 31. Registering,
  // unregistering and lookup must come to the same stripe for one container, so they all have to
  // go through this function.
  return stripes[((address >> 6) ^ (address >> 12)) % kServerServicesIDStripes].Lock;
}

constexpr uint32_t kHoldLogIntervalMs = 60000;

// Logs through the object's engine, when there is one.
void LogWaiting(TzbBaseServerEngine* aEngine, const std::string& aText) noexcept {
  // Called from waiting loops in destruction, so a failing log must not break the wait: whatever
  // it throws is swallowed, and without an engine or a log nothing is written.
  try {
    if (aEngine)
      if (TzbBaseLog* log = aEngine->EventLog())
        log->WriteString(aText, 0, lpWarn, "ServerEngine", 0, zbUnknownTimeBias);
  } catch (...) {
  }
}

// Converts what is in flight with the object's engine, or plainly without one.
uint32_t ConvertWith(TzbAbstractServerObject* aObject, std::exception_ptr aException) noexcept {
  // Converting may itself throw, for instance for lack of memory. The caller is often a catch
  // block or a noexcept method, so the fallback is a plain code and not a second exception.
  try {
    if (aObject) return aObject->asoConvertException(aException);
    return zbConvertException(aException);
  } catch (...) {
    return zbErr::UnexpectedException;
  }
}

// A call on a server object running on this thread. The session lock may run
// the failed clean-up on the calling thread as it refuses or ends the call,
// and the clean-up may free the very object called: its frame learns so, and
// the call no longer touches the object.
struct TzbCallFrame;
thread_local TzbCallFrame* tCallFrames = nullptr;

struct TzbCallFrame {
  // The engine is fetched while the object is certainly alive, because Convert may need it after
  // the object is gone. The frames form a stack per thread, linked through Outer; they must live
  // as local variables so that they unlink in reverse order.
  explicit TzbCallFrame(TzbAbstractServerObject* aObject) noexcept
      : Object(aObject), Engine(aObject->GetServerEngine()), Outer(tCallFrames) {
    tCallFrames = this;
  }
  ~TzbCallFrame() { tCallFrames = Outer; }
  TzbCallFrame(const TzbCallFrame&) = delete;
  TzbCallFrame& operator=(const TzbCallFrame&) = delete;

  // Through the object while it lives, else through its engine.
  uint32_t Convert(std::exception_ptr aException) const noexcept {
    // Once Gone is set, Object dangles and must not be touched, not even to ask for its engine.
    // The conversion then passes a null object, and bseConvertException falls back to the server's
    // own version.
    if (!Gone) return ConvertWith(Object, aException);
    try {
      if (Engine) return Engine->bseConvertException(aException, nullptr);
      return zbConvertException(aException);
    } catch (...) {
      return zbErr::UnexpectedException;
    }
  }

  TzbAbstractServerObject* Object;
  TzbBaseServerEngine* Engine;
  TzbCallFrame* Outer;
  bool Gone = false;
};

// Calls can nest, so one object may have several frames on this thread; the walk goes to the end
// of the chain and does not stop at the first match. Frames of other threads are not seen: those
// threads are kept off by the holds.
void MarkCallsGone(const TzbAbstractServerObject* aObject) noexcept {
  for (TzbCallFrame* f = tCallFrames; f; f = f->Outer)
    if (f->Object == aObject) f->Gone = true;
}

// Folds just the letters A to Z and compares other bytes exactly, so the result does not depend on
// the locale: "<self>" equals "<Self>", while accented letters in different case stay different.
bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits at the first "."; an empty rest becomes "<Self>".
void SplitInstanceName(const std::string& aName, std::string& aFirst, std::string& aRest) {
  // "<Database>.<Session>.X" gives "<Database>" and "<Session>.X"; "<Session>" alone gives
  // "<Session>" and "<Self>"; an empty name gives an empty first part and "<Self>". Since the rest
  // is not empty, a caller can hand it on and the walk along the name comes to an end.
  const size_t dot = aName.find('.');
  aFirst = aName.substr(0, dot);
  aRest = dot == std::string::npos ? std::string() : aName.substr(dot + 1);
  if (aRest.empty()) aRest = "<Self>";
}

}  // namespace

// ---------------------------------------------------------------------------
// Deadline routines

void _DoNothingStub() {}
// A null flag says that the thread has no cancel flag. TzbSimpleLock::Lock then binds nothing, and
// a failure shows when the lock is left or next taken.
std::atomic<uint8_t>* _DoNothingStub2() { return nullptr; }

// The three routines are exchanged one after the other, each atomically but not as a set. A thread
// calling in between may meet the new Hold with the old Release, so the routines belong in place
// before sessions work.
void zbSetDeadlineRoutines(const TzbDeadlineRoutines& aRoutines) noexcept {
  gHoldDeadline.store(aRoutines.Hold ? aRoutines.Hold : &_DoNothingStub);
  gReleaseDeadline.store(aRoutines.Release ? aRoutines.Release : &_DoNothingStub);
  gCancelFlag.store(aRoutines.CancelFlag ? aRoutines.CancelFlag : &_DoNothingStub2);
}

void zbsdHoldDeadline() { gHoldDeadline.load()(); }
void zbsdReleaseDeadline() { gReleaseDeadline.load()(); }
std::atomic<uint8_t>* zbsdThreadCancelFlag() { return gCancelFlag.load()(); }

// ---------------------------------------------------------------------------
// TzbSimpleLock

HRESULT TzbSimpleLock::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSimpleLock>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

// 0 in slLockingThread stands for nobody inside. The answer is stable for the asking thread only
// about itself: no other thread can make it the holder or take the lock away from it.
bool TzbSimpleLock::IsHeldByCurrentThread() const noexcept {
  return slLockingThread.load() == zbGetCurrentThreadId();
}

// A failed exchange writes the current value into expected, so it is set to 0 anew in each round;
// otherwise the second try would exchange 1 for 1 and succeed. The spin lock is not reentrant: a
// thread that asks again while holding it waits for itself forever, which is why the clean-up runs
// outside it.
void TzbSimpleLock::TakeSpinlock() noexcept {
  for (;;) {
    uint32_t expected = 0;
    if (slFailedSpinlock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Expects the spin lock to be held, since Failed writes through the same pointer from other
// threads. The flag gets back the value it had before Lock bound it, so a cancel of this session
// does not leak into the thread's next work.
void TzbSimpleLock::UnbindCancelFlag() noexcept {
  if (slFailedFlag) slFailedFlag->store(slFailedOrg);
  slFailedFlag = nullptr;
  slFailedOrg = 0;
}

// The clean-up runs inside Lock, Unlock and Failed, which still have to give the lock back
// afterwards. An exception passing through here would leave the session held for good, so it ends
// here.
void TzbSimpleLock::RunFailedCleanup() noexcept {
  try {
    if (slFailedCleanup) slFailedCleanup();
  } catch (...) {
  }
}

void TzbSimpleLock::Lock() {
  // A thread that finds the lock taken by another is refused at once with IllegalReentry and does
  // not queue. A permanent failure is tested first and is not reset, so later calls keep getting
  // InvalidHandle.
  if (slFailedPermanent.load())
    throw EzbServerException(zbErr::InvalidHandle, "This session has been marked as permanently failed");
  // A passing failure is reported once: the exchange takes the mark away, this call ends with
  // TimedOut and the next one may go on.
  if (slFailed.exchange(false)) throw EzbServerException(zbErr::TimedOut, "Processing cancelled");
  const uint32_t self = zbGetCurrentThreadId();
  uint32_t holder = 0;
  // When the exchange fails, holder contains the current owner. If that is this thread, the call
  // is nested and goes on; another thread's id leads to the refusal.
  if (!slLockingThread.compare_exchange_strong(holder, self) && holder != self)
    throw EzbServerException(zbErr::IllegalReentry);
  // fetch_add returns the count before the increment, so 0 means the outermost entry and a larger
  // value a nested one. Nested entries leave the cancel flag alone, as it is already bound and its
  // original value must not be overwritten.
  if (slLockCount.fetch_add(1) > 0) {
    zbSetExceptionHookInfo(&slExceptionHookInfo);
    return;
  }
  // Outermost: bind the thread's cancel flag so that Failed reaches it.
  TakeSpinlock();
  // While bound, the thread's flag belongs to this lock: a concurrent Failed sets it to 1 under
  // the spin lock, and running work that watches it can stop early. The old value is kept for
  // UnbindCancelFlag.
  slFailedFlag = zbsdThreadCancelFlag();
  if (slFailedFlag) {
    slFailedOrg = slFailedFlag->load();
    slFailedFlag->store(slFailed.load() ? 1 : 0);
  }
  // Read again, because a failure may have arrived between the tests at the top and the taking of
  // the spin lock. Without this the call would go on in a session already given up.
  const bool permanent = slFailedPermanent.load();
  const bool failed = slFailed.load();
  if (permanent || failed) {
    UnbindCancelFlag();
    // A permanent failure that arrived after this thread claimed the lock
    // left the clean-up to it: it runs now, as the thread backs out, still
    // holding the lock (other threads are refused meanwhile) but not the
    // spin lock (the clean-up may wait for threads holding the session's
    // objects, and they must be able to back out).
    const bool cleanup = permanent && !slFailedCleanedup.exchange(true);
    if (!permanent) slFailed.store(false);
    ReleaseSpinlock();
    if (cleanup) RunFailedCleanup();
    // The count is cleared before the holder. The other way round, a second thread could claim the
    // lock and count itself in, only to have its count wiped out here.
    slLockCount.store(0);
    slLockingThread.store(0);
    if (permanent)
      throw EzbServerException(zbErr::InvalidHandle, "This session has been marked as permanently failed");
    throw EzbServerException(zbErr::TimedOut, "Processing cancelled");
  }
  ReleaseSpinlock();
  zbSetExceptionHookInfo(&slExceptionHookInfo);
}

// Counterpart of Lock. Inner calls merely count down; the outermost one restores the cancel flag,
// runs a clean-up left to it and reports a cancel that came in during the work. aResult is the
// result of that work and may be changed here.
void TzbSimpleLock::Unlock(uint32_t& aResult) {
  const uint32_t self = zbGetCurrentThreadId();
  // Leaving without having entered is refused, both for another thread and for a count already at
  // 0, since counting down would otherwise wrap or free somebody else's hold.
  if (slLockingThread.load() != self || slLockCount.load() == 0) throw EzbServerException(zbErr::IllegalReentry);
  if (slLockCount.fetch_sub(1) > 1) return;
  TakeSpinlock();
  UnbindCancelFlag();
  bool cleanup = false;
  // A permanent failure during the call leaves the clean-up to this thread, and marking it done
  // under the spin lock makes sure that it runs once. The passing failure is looked at just when
  // there is no clean-up to run.
  if (slFailedPermanent.load() && !slFailedCleanedup.load()) {
    slFailedCleanedup.store(true);
    cleanup = true;
  } else if (slFailed.exchange(false)) {
    // An error that the work already reported is kept. A result of 0 turns into TimedOut, because
    // the cancel may have stopped part of the work even though the call itself saw no failure.
    if (aResult == 0)
      aResult = EzbBaseException::zbSetMessage(zbErr::TimedOut,
                                               "Processing cancelled. Operation may have partially or fully succeeded");
  }
  bool released;
  uint32_t expected = self;
  if (cleanup) {
    // Still the holder, so no other thread comes in while the clean-up runs;
    // outside the spin lock (see Lock).
    ReleaseSpinlock();
    RunFailedCleanup();
    released = slLockingThread.compare_exchange_strong(expected, 0);
  } else {
    // Cleared under the spin lock, so a concurrent permanent failure either
    // sees the holder (and leaves the clean-up to it) or none.
    released = slLockingThread.compare_exchange_strong(expected, 0);
    ReleaseSpinlock();
  }
  zbSetExceptionHookInfo(nullptr);
  if (!released) throw EzbServerException(zbErr::IllegalReentry);
}

// May be called from any thread, inside or outside the lock. With a thread inside, it leaves marks
// that Unlock acts upon; with nobody inside, a passing failure waits for the next Lock, and a
// permanent one is cleaned up here.
void TzbSimpleLock::Failed(bool aPermanent, bool aWait) {
  if (aPermanent) slFailedPermanent.store(true);
  // Nothing is left to do for a session already marked, except when a permanent failure follows a
  // passing one: then the clean-up is still outstanding and the way in stays open until
  // slFailedCleanedup is set.
  if (!slFailed.load() || (aPermanent && !slFailedCleanedup.load())) {
    bool cleanup = false;
    const uint32_t self = zbGetCurrentThreadId();
    TakeSpinlock();
    slFailed.store(true);
    uint32_t holder = 0;
    // The conditions are tested from left to right, so the holder is exchanged just when a
    // clean-up is due. The exchange from 0 succeeds only with nobody inside and makes this thread
    // the holder in the same step.
    if (aPermanent && !slFailedCleanedup.load() && slLockingThread.compare_exchange_strong(holder, self)) {
      // Nobody inside: this thread takes the lock for the clean-up, so other
      // threads are refused until it is done.
      slLockCount.store(1);
      slFailedCleanedup.store(true);
      cleanup = true;
    } else if (slLockingThread.load() != 0) {
      // Somebody is inside: the bound flag carries the failure to that thread. Without a bound
      // flag it learns of it from slFailed or slFailedPermanent when it reaches Unlock.
      if (slFailedFlag) slFailedFlag->store(1);
    }
    ReleaseSpinlock();
    if (cleanup) {
      RunFailedCleanup();
      slLockCount.store(0);
      slLockingThread.store(0);
    }
  }
  // Waiting here while the calling thread itself is inside the lock would last the full time, as
  // the clean-up then starts only with its own Unlock. Callers in that position pass false.
  if (aPermanent && aWait) slFailedCleanupDone.Wait(kCleanupWaitMs);
}

// ---------------------------------------------------------------------------
// TzbAbstractServerObject

TzbAbstractServerObject::TzbAbstractServerObject(TzbAbstractSession* aSession) : asoSession(aSession) {
  auto* container = zbNew<TzbServerObjectIDContainer>(this);
  // The container is entered while its stripe is locked exclusively, so a lookup of the same
  // number sees it either not at all or fully registered. The identifier is the container's
  // address cast to TzbBaseID, not the address of the object.
  std::unique_lock guard(IDRegistryLock(container));
  zbRegisterLiveObject(container);
  asoIDContainer = container;
  asoID = static_cast<TzbBaseID>(reinterpret_cast<uintptr_t>(container));
}

TzbAbstractServerObject::~TzbAbstractServerObject() {
  // BeforeDestruction normally did both steps already, and they then find nothing to do. They
  // matter when a derived constructor throws: then this destructor runs without BeforeDestruction,
  // and the number must still leave the registry.
  asoUnregister();
  asoWaitUntilUnheld(nullptr);
  asoSession = nullptr;
}

void* TzbAbstractServerObject::NewInstance(std::size_t aSize) { return TzbPersistent::operator new(aSize); }

void TzbAbstractServerObject::FreeInstance(void* aMemory) noexcept { TzbPersistent::operator delete(aMemory); }

HRESULT TzbAbstractServerObject::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbAbstractServerObject41100>(this, aIID, aObj)) return S_OK;
  return TzbLifetimeTrackedPersistent::QueryInterface(aIID, aObj);
}

// May be called repeatedly and at the same time: the load is needed to find the stripe, the
// exchange under its lock decides who does the work. Afterwards lookups fail, but the container
// lives on in asoHeldContainer until the holds of other threads are gone.
void TzbAbstractServerObject::asoUnregister() noexcept {
  void* const registered = std::atomic_ref(asoIDContainer).load();
  if (!registered) return;
  std::unique_lock guard(IDRegistryLock(registered));
  auto* container = static_cast<TzbServerObjectIDContainer*>(std::atomic_ref(asoIDContainer).exchange(nullptr));
  if (!container) return;
  zbUnregisterLiveObject(container);
  container->sicObject = nullptr;
  asoHeldContainer = container;
}

// Takes the container out of the member, so a second call returns at once. asoUnregister must have
// run before; otherwise there is no container here and nothing is waited for.
void TzbAbstractServerObject::asoWaitUntilUnheld(TzbBaseServerEngine* aEngine) noexcept {
  auto* container = static_cast<TzbServerObjectIDContainer*>(std::exchange(asoHeldContainer, nullptr));
  if (!container) return;
  // No new holds since the object left the registry; wait for those of other
  // threads, however long they take, saying so every minute.
  const int32_t own = OwnHolds(container);
  const uint64_t start = zbGetTickCount64();
  uint64_t nextLog = start + kHoldLogIntervalMs;
  // Holds of the calling thread are left out, since it cannot release them while it waits here.
  // With three holds, one of them its own, it waits until sicHolds is down to 1. The acquire pairs
  // with the release in TzbServerObjectHold::Release, so the other threads' last work on the
  // object is visible before it is freed.
  while (container->sicHolds.load(std::memory_order_acquire) > own) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t now = zbGetTickCount64();
    if (now >= nextLog) {
      nextLog = now + kHoldLogIntervalMs;
      LogWaiting(aEngine, Format("%s [%x] is still in use by another thread after %d s; waiting on",
                                 {ClassName(), asoID, static_cast<int32_t>((now - start) / 1000)}));
    }
  }
  ReleaseContainer(container);
}

// A hold has one owner: the target lets go of its old object first, then takes over pointer and
// container and leaves the source empty, so the counts do not change for the moved object.
// Assigning to itself must be skipped, or Release would drop the very hold to be kept.
TzbServerObjectHold& TzbServerObjectHold::operator=(TzbServerObjectHold&& aOther) noexcept {
  if (this != &aOther) {
    Release();
    fObject = std::exchange(aOther.fObject, nullptr);
    fContainer = std::exchange(aOther.fContainer, nullptr);
  }
  return *this;
}

void TzbServerObjectHold::Release() noexcept {
  auto* container = static_cast<TzbServerObjectIDContainer*>(std::exchange(fContainer, nullptr));
  fObject = nullptr;
  if (!container) return;
  // Just one matching entry goes, since further holds of this thread on the same object are still
  // in force and OwnHolds has to count them.
  auto it = std::find(tHeldContainers.begin(), tHeldContainers.end(), container);
  if (it != tHeldContainers.end()) tHeldContainers.erase(it);
  // The hold is given up before the reference. As soon as sicHolds drops, the waiting thread may
  // finish and drop the object's own reference; the one still kept here prevents the container
  // from disappearing between the two lines.
  container->sicHolds.fetch_sub(1, std::memory_order_release);
  ReleaseContainer(container);
}

// The order matters: the running calls of this thread learn first that the object goes, then the
// destroying mark makes lookups and closes refuse, then the number leaves the registry. Derived
// classes call this before their own steps, so no new user comes in while they take the object
// apart.
void TzbAbstractServerObject::BeforeDestruction() {
  MarkCallsGone(this);
  asoDestroying.store(true);
  if (asoDestroyFlag) asoDestroyFlag->store(true);
  asoUnregister();
  TzbLifetimeTrackedPersistent::BeforeDestruction();
}

// Accepts null and skips an object already being destroyed, so that a parent and a child that free
// each other do not delete twice. An object that is already freed may not be passed.
void TzbAbstractServerObject::FreeObject(TzbAbstractServerObject* aObject) {
  if (aObject && !aObject->Destroying()) delete aObject;
}

void TzbAbstractServerObject::AddExceptionData(IzbExceptionDataContainer* aContainer, bool) {
  TzbPersistent::AddExceptionData(aContainer);
  aContainer->AddBoolean("Destroying", Destroying());
}

int32_t TzbAbstractServerObject::GetMinVersion() { return zbGetThreadPeerVersion(); }

HRESULT TzbAbstractServerObject::CreateSelfInstance(const TGUID& aClassID, IInterface*, const TGUID& aInterfaceID,
                                                    void** aInterface) {
  *aInterface = nullptr;
  // Answers just for the class identifier that stands for the object itself; then the requested
  // interface decides. Another class or an interface the object lacks gives E_NOINTERFACE with a
  // null pointer.
  if (aClassID == kSelfClassID && QueryInterface(aInterfaceID, aInterface) == S_OK) return S_OK;
  return E_NOINTERFACE;
}

uint32_t TzbAbstractServerObject::asoNotSupported(const char* aOperation) {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "%s is not supported by %s",
                                        {aOperation, ClassName()});
}

// With an engine the exception goes through its log and its own conversion. Without one the
// message is still made for GetMinVersion, so that the peer can read it.
uint32_t TzbAbstractServerObject::asoConvertException(std::exception_ptr aException) {
  if (TzbBaseServerEngine* engine = GetServerEngine()) return engine->bseConvertException(aException, this);
  return zbConvertException(aException, nullptr, nullptr, GetMinVersion());
}

uint32_t TzbAbstractServerObject::LookupByID(const TMetaClass* aClass, TzbSessionID aSessionID, TzbBaseID aBaseID,
                                             TzbServerObjectHold& aBase) noexcept {
  // Whatever the handle held before is let go first, so after a failed lookup it is empty and does
  // not keep pointing at the previous object.
  aBase.Release();
  try {
    // Room for the hold first, so nothing can fail once it is taken.
    tHeldContainers.reserve(tHeldContainers.size() + 1);
    // The number is turned into a pointer just to choose the stripe and to be compared with the
    // registered objects. 0 and UINT32_MAX are turned away before that comparison.
    std::shared_lock guard(IDRegistryLock(reinterpret_cast<const void*>(static_cast<uintptr_t>(aBaseID))));
    TObject* found = nullptr;
    if (aBaseID == 0 || aBaseID == UINT32_MAX ||
        !zbIsValidObject(reinterpret_cast<const void*>(static_cast<uintptr_t>(aBaseID)), found))
      return zbErr::InvalidHandle;
    // The registry may know other kinds of objects, so the entry has to be a container before it
    // is read. After that the object must still be there, be of the wanted class and not be on its
    // way out; each failure gives the same InvalidHandle.
    auto* container = dynamic_cast<TzbServerObjectIDContainer*>(found);
    TzbAbstractServerObject* obj = container ? container->sicObject : nullptr;
    if (!obj || !obj->InheritsFrom(aClass) || obj->Destroying()) return zbErr::InvalidHandle;
    // The object must belong to the session named in the request, so a number from one session
    // does not open an object of another. Sessions have no session themselves and count as owner
    // 0, which is why they are looked up with 0.
    const TzbSessionID owner = obj->asoSession ? obj->asoSession->asoID : 0;
    if (owner != aSessionID) return zbErr::InvalidHandle;
    // Held under the registry lock: the object's unregistering, which comes
    // before it waits for holds, cannot pass in between.
    container->sicRefs.fetch_add(1, std::memory_order_relaxed);
    container->sicHolds.fetch_add(1, std::memory_order_relaxed);
    tHeldContainers.push_back(container);
    aBase.fObject = obj;
    aBase.fContainer = container;
    return 0;
  } catch (...) {
    return zbErr::InvalidHandle;
  }
}

// The engine is fetched before the delete, since afterwards no member may be used. A second Close
// during destruction gets IllegalReentry and does not delete again.
uint32_t TzbAbstractServerObject::Close() {
  if (Destroying()) return zbErr::IllegalReentry;
  TzbBaseServerEngine* engine = GetServerEngine();
  try {
    delete this;
    return 0;
  } catch (...) {
    if (engine) return engine->bseConvertException(std::current_exception(), nullptr);
    return zbConvertCurrentException();
  }
}

// Resolves a dotted name step by step: "<Self>" stays here, "<Session>" moves to the session,
// anything else goes to the engine. "<Session>" asked of a cursor becomes "<Self>" on the session,
// which splits into "<Self>" and "<Self>" and ends in CreateSelfInstance.
HRESULT TzbAbstractServerObject::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                                   const TGUID& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  std::string first, rest;
  SplitInstanceName(aName, first, rest);
  if (SameTextAscii(first, "<Self>")) {
    if (SameTextAscii(rest, "<Self>")) return CreateSelfInstance(aClassID, aOuter, aInterfaceID, aInterface);
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  if (SameTextAscii(first, "<Session>")) {
    // A session has no asoSession, so it stands in for itself. The same substitution is needed
    // below, where the engine is told for which session the instance is made.
    TzbAbstractServerObject* session = asoSession;
    if (!session && InheritsFrom(TzbAbstractSession::StaticClass())) session = this;
    if (!session) return E_NOINTERFACE;
    return session->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  TzbBaseServerEngine* engine = GetServerEngine();
  if (!engine) return E_NOINTERFACE;
  TzbAbstractSession* session = asoSession;
  if (!session && InheritsFrom(TzbAbstractSession::StaticClass())) session = static_cast<TzbAbstractSession*>(this);
  // The engine receives the complete name and not the split parts, because a component may be
  // registered under a name that contains a dot.
  return engine->bseCreateInstanceFor(session, aName, aClassID, aOuter, aInterfaceID, aInterface);
}

std::string TzbAbstractServerObject::GetEncodedExceptionData(bool aIncludeChildren) {
  TzbIntf<IzbExceptionDataContainer> container = zbCreateExceptionDataContainer("ExceptionData");
  AddExceptionData(container.Get(), aIncludeChildren);
  return container->AsEncodedString(zbGetThreadPeerVersion());
}

// ---------------------------------------------------------------------------
// TzbExtendableServerObject

TzbExtendableServerObject::TzbExtendableServerObject(TzbExtendableServerObject* aParent)
    : TzbAbstractServerObject(aParent ? (aParent->InheritsFrom(TzbAbstractSession::StaticClass())
                                             ? static_cast<TzbAbstractSession*>(aParent)
                                             : aParent->Session())
                                      : nullptr),
      esoParent(aParent) {}

// For objects without a parent in the tree. The leading nullptr selects this overload; a session
// passes null for aSession as well and so becomes the root of its own tree.
TzbExtendableServerObject::TzbExtendableServerObject(std::nullptr_t, TzbAbstractSession* aSession)
    : TzbAbstractServerObject(aSession), esoParent(nullptr) {}

// Extenders must go before the lock, as freeing one takes the lock to unlink it. After
// BeforeDestruction the list is empty already; this covers an object whose construction broke off.
TzbExtendableServerObject::~TzbExtendableServerObject() {
  FreeExtenders();
  delete esoExtendersLock.exchange(nullptr);
}

// The lock is made on first use. When two threads get here together, both create one, the exchange
// lets one win, and the loser deletes its own and continues with the winner's, which the failed
// exchange has put into lock. A null lock elsewhere therefore means that no extender was ever
// attached.
TzbPadlock& TzbExtendableServerObject::ExtendersLock() {
  TzbPadlock* lock = esoExtendersLock.load();
  if (!lock) {
    auto* created = new TzbPadlock();
    if (esoExtendersLock.compare_exchange_strong(lock, created)) lock = created;
    else delete created;
  }
  return *lock;
}

// The setting is a counter, so several users can switch it on independently. It is inherited: a
// positive count on a parent applies to the objects below it as well.
bool TzbExtendableServerObject::IgnoreSecurity() const noexcept {
  for (const TzbExtendableServerObject* o = this; o; o = o->esoParent)
    if (o->esoIgnoreSecurity.load() > 0) return true;
  return false;
}

// Gives the first extender in order of attachment that is of the class or derived from it, or
// null. The list lock is released before returning, so the caller has to know by other means that
// the extender stays alive.
TzbBaseEngineExtender* TzbExtendableServerObject::GetExtenderOfType(const TMetaClass* aExtenderClass) {
  if (!esoExtendersLock.load()) return nullptr;
  TzbPadlock& lock = ExtendersLock();
  lock.Lock();
  TzbBaseEngineExtender* found = nullptr;
  for (TzbBaseEngineExtender* e = esoExtendersHead; e && !found; e = e->beeExtendableObjectNext)
    if (e->InheritsFrom(aExtenderClass)) found = e;
  lock.Unlock();
  return found;
}

void TzbExtendableServerObject::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbAbstractServerObject::AddExceptionData(aContainer, aIncludeChildren);
  if (esoOptions) aContainer->AddString("Options", esoOptions->Text());
}

// Climbs the parents until a class answers for itself. It is called again during destruction, so
// the parent must outlive its children.
TzbBaseServerEngine* TzbExtendableServerObject::GetServerEngine() {
  return esoParent ? esoParent->GetServerEngine() : nullptr;
}

HRESULT TzbExtendableServerObject::CreateInstanceFor(const std::string& aName, const TGUID& aClassID,
                                                     IInterface* aOuter, const TGUID& aInterfaceID,
                                                     void** aInterface) {
  *aInterface = nullptr;
  // The whole name has to match here, so "<Extenders>" followed by a further part goes to the
  // general resolution below.
  if (SameTextAscii(aName, "<Extenders>")) return esoExtendersCreateInstance(aClassID, aOuter, aInterfaceID, aInterface);
  return TzbAbstractServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

HRESULT TzbExtendableServerObject::esoExtendersCreateInstance(const TGUID& aClassID, IInterface* aOuter,
                                                              const TGUID& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  if (!esoExtendersLock.load()) return E_NOINTERFACE;
  TzbPadlock& lock = ExtendersLock();
  lock.Lock();
  HRESULT result = E_NOINTERFACE;
  try {
    // The first extender that delivers ends the search. The other results are folded into
    // E_NOINTERFACE below, so a caller cannot tell a refusal from an empty list.
    for (TzbBaseEngineExtender* e = esoExtendersHead; e && result != S_OK; e = e->beeExtendableObjectNext)
      result = e->beeCreateInstanceFor(aClassID, aOuter, aInterfaceID, aInterface);
  } catch (...) {
    lock.Unlock();
    throw;
  }
  lock.Unlock();
  return result == S_OK ? S_OK : E_NOINTERFACE;
}

void TzbExtendableServerObject::AfterConstruction() {
  // Monitors are told first, which gives them the chance to attach extenders that then already
  // receive eaCreate. esoCreated is set right after, so that a later destruction reports the
  // object to them again.
  if (esoIsMonitored())
    if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseObjectCreated(this);
  esoCreated = true;
  uint32_t result = 0;
  // The parent's extenders may veto the child before the child's own are asked. A code other than
  // 0 stops the chain and is raised as an exception, so the creation fails as a whole.
  if (esoParent) result = esoParent->NotifyExtenders(eaChildCreate, false, {TzbActionArg::Obj(this)});
  if (result == 0) result = NotifyExtenders(eaCreate, false, {});
  if (result != 0) {
    if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseRaise(result);
    throw EzbServerException(result);
  }
}

void TzbExtendableServerObject::BeforeDestruction() {
  TzbAbstractServerObject::BeforeDestruction();
  // From here on destruction cannot be refused, so the results of both notifications are dropped.
  // The extenders hear of it while the object is still complete; PrepareDestroy and the freeing
  // come later.
  NotifyExtenders(eaDestroy, true, {});
  if (esoParent) esoParent->NotifyExtenders(eaChildDestroy, true, {TzbActionArg::Obj(this)});
  PrepareDestroy();
  // Past PrepareDestroy a session has failed for good, so whoever still
  // holds the object gets 9990 (or 8455) and lets go.
  asoWaitUntilUnheld(GetServerEngine());
  // After the wait no other thread uses the object, so its extenders can go. The monitors hear of
  // the end last and only if they had been told of the beginning.
  FreeExtenders();
  if (esoCreated && esoIsMonitored())
    if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseObjectDestroyed(this);
}

void TzbExtendableServerObject::PrepareDestroy() {
  TzbAbstractServerObject::PrepareDestroy();
  if (!esoExtendersLock.load()) return;
  TzbPadlock& lock = ExtendersLock();
  lock.Lock();
  for (TzbBaseEngineExtender* e = esoExtendersHead; e; e = e->beeExtendableObjectNext) {
    // Each extender gets its own try block: one that throws must not keep the ones behind it from
    // preparing, nor leave the lock taken. The converted code is not used further.
    try {
      e->PrepareDestroy();
    } catch (...) {
      ConvertWith(this, std::current_exception());
    }
  }
  lock.Unlock();
}

void TzbExtendableServerObject::FreeExtenders() noexcept {
  if (!esoExtendersLock.load()) return;
  // Never hold the object's lock while the monitor's is taken: claim one
  // extender under the object's lock, unlink it there, then free it outside.
  for (;;) {
    TzbBaseEngineExtender* claimed = nullptr;
    TzbPadlock& lock = ExtendersLock();
    lock.Lock();
    for (TzbBaseEngineExtender* e = esoExtendersHead; e; e = e->beeExtendableObjectNext) {
      bool expected = false;
      // beeClaimed decides between two sides that may free the same extender, the object and the
      // monitor. Whoever turns it from false to true deletes it, the other one waits until it has
      // vanished from the list.
      if (e->beeClaimed.compare_exchange_strong(expected, true)) {
        claimed = e;
        break;
      }
    }
    const bool empty = esoExtendersHead == nullptr;
    lock.Unlock();
    if (claimed) {
      delete claimed;
    } else if (empty) {
      return;
    } else {
      // Extenders claimed by their stopping monitor: wait until it unlinked them.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Asks the extenders in order of attachment, and the first code other than 0 ends the round and
// becomes the answer. The lock stays taken while Notify runs, so an extender cannot be unlinked
// and freed in the middle of its own call.
uint32_t TzbExtendableServerObject::NotifyExtenders(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  // Actions are bits of a 64 bit set, so a number above 63 must be turned away before the shift.
  // The object's set collects what its extenders asked for and spares the lock when nobody is
  // interested; whether a particular one wants the action is tested again in the loop.
  if (static_cast<unsigned>(aAction) > 63 || !(esoExtendersActions.load() & zbEngineActionBit(aAction)) ||
      !esoExtendersLock.load())
    return 0;
  uint32_t result = 0;
  try {
    TzbPadlock& lock = ExtendersLock();
    lock.Lock();
    for (TzbBaseEngineExtender* e = esoExtendersHead; e && result == 0; e = e->beeExtendableObjectNext) {
      if (!(e->beeActions & zbEngineActionBit(aAction))) continue;
      try {
        result = e->Notify(aAction, aBefore, aArgs);
      } catch (...) {
        result = ConvertWith(this, std::current_exception());
      }
    }
    lock.Unlock();
  } catch (...) {
    result = ConvertWith(this, std::current_exception());
  }
  return result;
}

// The list exists just while there are options, and names are compared without regard to case.
// Setting a name to an empty value on an object without options creates the list, finds nothing to
// keep and drops it again, yet the change is still announced.
uint32_t TzbExtendableServerObject::esoOptionSet(const std::string& aName, const std::string& aValue) {
  if (!esoOptions) {
    esoOptions = std::make_unique<TStringList>();
    esoOptions->SetCaseSensitive(false);
  }
  esoOptions->SetValue(aName, aValue);  // an empty value removes the entry
  if (esoOptions->Count() == 0) esoOptions.reset();
  esoOptionChanged(aName, aValue);
  return 0;
}

// Unlike setting an empty value, clearing an option that is not there reports ObjectNotFound and
// announces no change.
uint32_t TzbExtendableServerObject::esoOptionClear(const std::string& aName) {
  const int index = esoOptions ? esoOptions->IndexOfName(aName) : -1;
  if (index < 0) return zbErr::ObjectNotFound;
  esoOptions->Delete(index);
  if (esoOptions->Count() == 0) esoOptions.reset();
  esoOptionChanged(aName, "");
  return 0;
}

uint32_t TzbExtendableServerObject::esoOptionGet(const std::string& aName, std::string& aValue) {
  aValue.clear();
  const int index = esoOptions ? esoOptions->IndexOfName(aName) : -1;
  if (index < 0) return zbErr::ObjectNotFound;
  aValue = esoOptions->ValueFromIndex(index);
  return 0;
}

// Asks the parent for its effective value, which in turn asks its own parent, so the search climbs
// until a value is found or no parent is left. The latter gives ObjectNotFound.
uint32_t TzbExtendableServerObject::esoOptionGetParent(const std::string& aName, std::string& aValue) {
  aValue.clear();
  TzbExtendableServerObject* parent = esoOptionParent();
  if (!parent) return zbErr::ObjectNotFound;
  return parent->esoOptionGetEffective(aName, aValue);
}

uint32_t TzbExtendableServerObject::esoOptionGetEffective(const std::string& aName, std::string& aValue) {
  const uint32_t result = esoOptionGet(aName, aValue);
  // Only a missing option sends the search upwards; a value found here hides the parent's, and
  // other errors are passed on as they are.
  if (result != zbErr::ObjectNotFound) return result;
  return esoOptionGetParent(aName, aValue);
}

uint32_t TzbExtendableServerObject::esoOptionList(TStringList& aList) {
  aList.BeginUpdate();
  aList.Clear();
  if (esoOptions)
    for (int i = 0; i < esoOptions->Count(); ++i) aList.Add(esoOptions->Strings(i));
  aList.EndUpdate();
  return 0;
}

uint32_t TzbExtendableServerObject::esoOptionListParent(TStringList& aList) {
  TzbExtendableServerObject* parent = esoOptionParent();
  if (!parent) return 0;
  return parent->esoOptionList(aList);
}

uint32_t TzbExtendableServerObject::esoOptionListEffective(TStringList& aList) {
  uint32_t result = esoOptionList(aList);
  if (result != 0) return result;
  TStringList parentList;
  result = esoOptionListParent(parentList);
  if (result != 0) return result;
  return esoOptionListMerge(aList, parentList);
}

// Entries of aList win over those of the parent, names being compared without regard to case. With
// "a=1" here and "A=2" and "b=3" in the parent the result is "a=1" and "b=3".
uint32_t TzbExtendableServerObject::esoOptionListMerge(TStringList& aList, const TStringList& aParentList) {
  for (int i = 0; i < aParentList.Count(); ++i) {
    const std::string name = aParentList.Names(i);
    bool present = false;
    for (int j = 0; j < aList.Count() && !present; ++j) present = SameTextAscii(aList.Names(j), name);
    if (!present) aList.Add(aParentList.Strings(i));
  }
  return 0;
}

// Options named here may not be changed without asking the extenders first. Names outside this
// list skip the question in esoAskOptionChange and go straight to the change.
bool zbOptionIsGuarded(std::string_view aName) noexcept {
  return SameTextAscii(aName, "ALLOWSYSTEMTABLEACCESS");
}

uint32_t TzbExtendableServerObject::esoAskOptionChange(const std::string& aName, const std::string& aValue) {
  if (!zbOptionIsGuarded(aName)) return 0;
  // Sent before the change is made, so a code other than 0 works as a veto and the old value
  // stays. Clearing an option asks with an empty value, which lets an extender tell the two apart
  // by the text.
  return NotifyExtenders(eaOptionSet, true, {TzbActionArg::Str(aName), TzbActionArg::Str(aValue)});
}

// The public option methods share one shape: ask if needed, call the overridable eso method, and
// turn exceptions into a result code so that none reaches the caller. TzbAbstractTimeoutObject
// replaces them with versions that take the session lock.
uint32_t TzbExtendableServerObject::OptionClear(const std::string& aName) {
  try {
    if (const uint32_t veto = esoAskOptionChange(aName, {})) return veto;
    return esoOptionClear(aName);
  } catch (...) {
    return ConvertWith(this, std::current_exception());
  }
}

uint32_t TzbExtendableServerObject::OptionSet(const std::string& aName, const std::string& aValue) {
  try {
    if (const uint32_t veto = esoAskOptionChange(aName, aValue)) return veto;
    return esoOptionSet(aName, aValue);
  } catch (...) {
    return ConvertWith(this, std::current_exception());
  }
}

uint32_t TzbExtendableServerObject::OptionGet(const std::string& aName, std::string& aValue) {
  aValue.clear();
  try {
    return esoOptionGet(aName, aValue);
  } catch (...) {
    return ConvertWith(this, std::current_exception());
  }
}

uint32_t TzbExtendableServerObject::OptionGetEffective(const std::string& aName, std::string& aValue) {
  aValue.clear();
  try {
    return esoOptionGetEffective(aName, aValue);
  } catch (...) {
    return ConvertWith(this, std::current_exception());
  }
}

uint32_t TzbExtendableServerObject::OptionList(TStringList& aList) {
  try {
    return esoOptionList(aList);
  } catch (...) {
    return ConvertWith(this, std::current_exception());
  }
}

uint32_t TzbExtendableServerObject::OptionListEffective(TStringList& aList) {
  try {
    return esoOptionListEffective(aList);
  } catch (...) {
    return ConvertWith(this, std::current_exception());
  }
}

// ---------------------------------------------------------------------------
// TzbLockedOptionsExtendableServerObject

uint32_t TzbLockedOptionsExtendableServerObject::esoOptionClear(const std::string& aName) {
  // These overrides put a padlock around single steps on the option list for objects whose options
  // several threads use at once. An effective lookup takes it just for the object's own part, so
  // the parent is asked without this lock held.
  TzbPadlockHold guard(loesoOptionsLock);
  return TzbExtendableServerObject::esoOptionClear(aName);
}

uint32_t TzbLockedOptionsExtendableServerObject::esoOptionSet(const std::string& aName, const std::string& aValue) {
  TzbPadlockHold guard(loesoOptionsLock);
  return TzbExtendableServerObject::esoOptionSet(aName, aValue);
}

uint32_t TzbLockedOptionsExtendableServerObject::esoOptionGet(const std::string& aName, std::string& aValue) {
  TzbPadlockHold guard(loesoOptionsLock);
  return TzbExtendableServerObject::esoOptionGet(aName, aValue);
}

uint32_t TzbLockedOptionsExtendableServerObject::esoOptionList(TStringList& aList) {
  TzbPadlockHold guard(loesoOptionsLock);
  return TzbExtendableServerObject::esoOptionList(aList);
}

void TzbLockedOptionsExtendableServerObject::AddExceptionData(IzbExceptionDataContainer* aContainer,
                                                              bool aIncludeChildren) {
  // The base version reads the text of the option list, which another thread could drop or change
  // meanwhile, hence the same padlock as for the changes.
  TzbPadlockHold guard(loesoOptionsLock);
  TzbExtendableServerObject::AddExceptionData(aContainer, aIncludeChildren);
}

// ---------------------------------------------------------------------------
// TzbAbstractTimeoutObject

TzbAbstractTimeoutObject::TzbAbstractTimeoutObject(TzbExtendableServerObject* aParent, TzbIntf<IzbSimpleLock> aLock,
                                                   uint32_t aTimeout)
    : TzbExtendableServerObject(aParent), atoTimeout(aTimeout), atoLock(std::move(aLock)) {}

// Used for objects without a parent. The lock comes from outside, and sharing one lock among a
// session and the objects below it is what keeps a second thread out of the whole session.
TzbAbstractTimeoutObject::TzbAbstractTimeoutObject(std::nullptr_t, TzbAbstractSession* aSession,
                                                   TzbIntf<IzbSimpleLock> aLock, uint32_t aTimeout)
    : TzbExtendableServerObject(nullptr, aSession), atoTimeout(aTimeout), atoLock(std::move(aLock)) {}

void TzbAbstractTimeoutObject::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbExtendableServerObject::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddInteger("Timeout", Timeout());
}

// Runs one call under the session lock and lets no exception out. The local reference keeps the
// lock alive even when the work or a clean-up frees this object, and the frame makes sure that the
// conversion does not touch an object that is gone. An object without a lock just runs the work.
uint32_t TzbAbstractTimeoutObject::RunLocked(const std::function<uint32_t()>& aWork) {
  const TzbCallFrame frame(this);
  const TzbIntf<IzbSimpleLock> lock = atoLock;  // outlives the object
  uint32_t result = 0;
  try {
    if (lock) lock->Lock();
  } catch (...) {
    // Lock failed, so the thread is not inside and must not unlock; the work is not run at all.
    return frame.Convert(std::current_exception());
  }
  try {
    result = aWork();
  } catch (...) {
    result = frame.Convert(std::current_exception());
  }
  try {
    // Reached after failed work too, as the lock would otherwise stay with this thread. Unlock
    // takes the result by reference: work that ended with 0 comes out as TimedOut when the session
    // was cancelled meanwhile.
    if (lock) lock->Unlock(result);
  } catch (...) {
    result = frame.Convert(std::current_exception());
  }
  return result;
}

uint32_t TzbAbstractTimeoutObject::Close() {
  if (Destroying()) return zbErr::IllegalReentry;
  const TzbCallFrame frame(this);
  TzbBaseServerEngine* engine = GetServerEngine();
  TzbIntf<IzbSimpleLock> lock = atoLock;  // outlives the object
  uint32_t result = 0;
  bool locked = false;
  // A session that has failed for good would refuse the lock, but its objects still have to be
  // closable. The lock is then left out and the object deleted directly.
  if (lock && !lock->IsFailedPermanent()) {
    try {
      lock->Lock();
      locked = true;
    } catch (...) {
      // Refused; a clean-up run on the way out may have freed the object.
      return frame.Convert(std::current_exception());
    }
  }
  if (locked && InheritsFrom(TzbAbstractSession::StaticClass())) {
    // A session: its clean-up runs as this thread leaves the lock.
    try {
      // Marked as failed while this thread holds the lock, so Failed leaves the clean-up to the
      // Unlock that follows. That frees the tasks, databases and contexts first; the delete below
      // then finds the clean-up done and does not have to wait for it.
      lock->Failed(true, false);
      lock->Unlock(result);
    } catch (...) {
    }
    locked = false;
    // The session ends as it was asked to, so whatever Unlock reported about the failure brought
    // about here is no error for the caller.
    result = 0;
  }
  try {
    delete this;
  } catch (...) {
    result = engine ? engine->bseConvertException(std::current_exception(), nullptr) : zbConvertCurrentException();
  }
  // For the other objects the lock is held across the delete, which keeps other calls out of the
  // session until the object has left its lists. From here on only local variables may be used.
  if (locked) {
    try {
      lock->Unlock(result);
    } catch (...) {
      result = engine ? engine->bseConvertException(std::current_exception(), nullptr) : zbConvertCurrentException();
    }
  }
  return result;
}

// The question to the extenders and the change happen within one hold of the lock, so no other
// call of the session can come between the two.
uint32_t TzbAbstractTimeoutObject::OptionClear(const std::string& aName) {
  return RunLocked([&] {
    if (const uint32_t veto = esoAskOptionChange(aName, {})) return veto;
    return esoOptionClear(aName);
  });
}

uint32_t TzbAbstractTimeoutObject::OptionSet(const std::string& aName, const std::string& aValue) {
  return RunLocked([&] {
    if (const uint32_t veto = esoAskOptionChange(aName, aValue)) return veto;
    return esoOptionSet(aName, aValue);
  });
}

uint32_t TzbAbstractTimeoutObject::OptionGet(const std::string& aName, std::string& aValue) {
  aValue.clear();
  return RunLocked([&] { return esoOptionGet(aName, aValue); });
}

uint32_t TzbAbstractTimeoutObject::OptionGetEffective(const std::string& aName, std::string& aValue) {
  aValue.clear();
  return RunLocked([&] { return esoOptionGetEffective(aName, aValue); });
}

uint32_t TzbAbstractTimeoutObject::OptionList(TStringList& aList) {
  return RunLocked([&] { return esoOptionList(aList); });
}

uint32_t TzbAbstractTimeoutObject::OptionListEffective(TStringList& aList) {
  return RunLocked([&] { return esoOptionListEffective(aList); });
}

// ---------------------------------------------------------------------------
// Extenders and monitors

TzbBaseEngineExtender::TzbBaseEngineExtender(TzbBaseEngineMonitor* aMonitor,
                                             TzbExtendableServerObject* aExtendableObject, TzbEngineActions aActions)
    : beeMonitor(aMonitor), beeExtendableObject(aExtendableObject), beeActions(aActions ? aActions : zbAllEngineActions) {}

// For a caller that has nothing to fear from a stopping monitor: the extender joins both lists and
// is opened for freeing at once. bemAttach does the same with a test in between.
void TzbBaseEngineExtender::Attach() {
  JoinClaimed();
  beeClaimed.store(false);
}

void TzbBaseEngineExtender::JoinClaimed() {
  // Claimed while it joins, so neither side frees it half-linked.
  beeClaimed.store(true);
  // The two lists are joined one after the other, each under its own lock, and the flags record
  // which ones were really joined. BeforeDestruction goes by these flags and does not unlink what
  // was never linked.
  if (beeMonitor) {
    TzbPadlockHold guard(beeMonitor->bemExtendersLock);
    zbListAppend(beeMonitor->bemExtendersHead, beeMonitor->bemExtendersTail, this,
               &TzbBaseEngineExtender::beeMonitorPrev, &TzbBaseEngineExtender::beeMonitorNext);
    beeInMonitor = true;
  }
  if (beeExtendableObject) {
    TzbPadlock& lock = beeExtendableObject->ExtendersLock();
    lock.Lock();
    zbListAppend(beeExtendableObject->esoExtendersHead, beeExtendableObject->esoExtendersTail, this,
               &TzbBaseEngineExtender::beeExtendableObjectPrev, &TzbBaseEngineExtender::beeExtendableObjectNext);
    beeInObject = true;
    // The object's set of actions only grows here and is not reduced when an extender leaves. A
    // bit left over costs NotifyExtenders a walk through the list but calls nobody, because each
    // extender's own set is tested too.
    beeExtendableObject->esoExtendersActions.fetch_or(beeActions);
    lock.Unlock();
  }
}

TzbBaseEngineExtender::~TzbBaseEngineExtender() = default;

void TzbBaseEngineExtender::BeforeDestruction() {
  // The object's list first (a running report holds its lock), then the
  // monitor's; one lock at a time.
  if (beeExtendableObject) {
    TzbPadlock& lock = beeExtendableObject->ExtendersLock();
    lock.Lock();
    if (beeInObject)
      zbListRemove(beeExtendableObject->esoExtendersHead, beeExtendableObject->esoExtendersTail, this,
                 &TzbBaseEngineExtender::beeExtendableObjectPrev, &TzbBaseEngineExtender::beeExtendableObjectNext);
    beeInObject = false;
    lock.Unlock();
  }
  if (beeMonitor) {
    TzbPadlockHold guard(beeMonitor->bemExtendersLock);
    if (beeInMonitor)
      zbListRemove(beeMonitor->bemExtendersHead, beeMonitor->bemExtendersTail, this,
                 &TzbBaseEngineExtender::beeMonitorPrev, &TzbBaseEngineExtender::beeMonitorNext);
    beeInMonitor = false;
  }
  TzbLifetimeTrackedPersistent::BeforeDestruction();
}

void TzbBaseEngineExtender::AddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbLifetimeTrackedPersistent::AddExceptionData(aContainer);
  aContainer->AddObject("Monitor", beeMonitor, 0);
  aContainer->AddObject("ExtendableObject", beeExtendableObject, 0);
}

HRESULT TzbBaseEngineExtender::beeCreateInstanceFor(const TGUID&, IInterface*, const TGUID&, void** aInterface) {
  *aInterface = nullptr;
  return E_NOINTERFACE;
}

TzbBaseEngineMonitor::TzbBaseEngineMonitor(TComponent* aOwner) : TzbStateComponent(aOwner) {}

TzbBaseEngineMonitor::~TzbBaseEngineMonitor() = default;

// Extenders point back at their monitor, so they are freed before it lets go of the engine and
// disappears itself.
void TzbBaseEngineMonitor::BeforeDestruction() {
  TzbStateComponent::BeforeDestruction();
  FreeExtenders();
  if (bemServerEngine) SetServerEngine(nullptr);
}

void TzbBaseEngineMonitor::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == bemServerEngine) return;
  // Changing the engine is for an inactive monitor. The test is left out during destruction, where
  // the engine has to be let go in any state.
  if (!(ComponentState() & csDestroying)) scCheckInactive();
  if (bemServerEngine) {
    TzbBaseServerEngine* old = bemServerEngine;
    // The member is cleared before the links are undone, so a notification arriving during the
    // unlinking no longer finds this engine and does nothing more about it. The engine's list is
    // changed under its exclusive lock because object creation walks it.
    bemServerEngine = nullptr;
    {
      std::unique_lock guard(old->bseMonitorsLock);
      std::erase(old->bseMonitors, this);
    }
    zbcUnlinkComponent(old);
  }
  if (aValue) {
    bemServerEngine = aValue;
    zbcLinkComponent(aValue);
    std::unique_lock guard(aValue->bseMonitorsLock);
    aValue->bseMonitors.push_back(this);
  }
}

void TzbBaseEngineMonitor::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  // The engine is going first. Forgetting it here keeps BeforeDestruction from unlinking this
  // monitor from an engine that no longer exists.
  if (aOp == zbnoDestroying && aSender && aSender == bemServerEngine) bemServerEngine = nullptr;
  TzbStateComponent::zbcNotification(aSender, aOp, aParam);
}

bool TzbBaseEngineMonitor::scDependsOn(TzbStateComponent* aOther) {
  return aOther && aOther == bemServerEngine;
}

void TzbBaseEngineMonitor::scStarted() {
  TzbStateComponent::scStarted();
  bemAcceptingFlag.store(true);
}

void TzbBaseEngineMonitor::scStopping() {
  // Has to come before FreeExtenders. bemAttach reads the flag after linking its extender: if it
  // still reads true, the open extender is in the list for FreeExtenders to find; if it reads
  // false, bemAttach frees it itself. In between, FreeExtenders waits because the list is not
  // empty.
  bemAcceptingFlag.store(false);
  TzbStateComponent::scStopping();
  FreeExtenders();
}

void TzbBaseEngineMonitor::bemAttach(TzbBaseEngineExtender* aExtender) {
  if (!aExtender) return;
  // Still claimed after joining: once the claim is let go, a stopping
  // monitor may free the extender at once, so it is never touched after.
  aExtender->JoinClaimed();
  if (bemAcceptingFlag.load()) aExtender->beeClaimed.store(false);
  else delete aExtender;  // the monitor stopped meanwhile and may have missed it
}

int TzbBaseEngineMonitor::ExtenderCount() {
  TzbPadlockHold guard(bemExtendersLock);
  int count = 0;
  for (TzbBaseEngineExtender* e = bemExtendersHead; e; e = e->beeMonitorNext) ++count;
  return count;
}

void TzbBaseEngineMonitor::FreeExtenders() noexcept {
  // One extender at a time: claim it under the monitor's lock, free it
  // outside (its destructor takes the object's lock, then ours).
  for (;;) {
    TzbBaseEngineExtender* claimed = nullptr;
    bool empty;
    {
      TzbPadlockHold guard(bemExtendersLock);
      for (TzbBaseEngineExtender* e = bemExtendersHead; e; e = e->beeMonitorNext) {
        bool expected = false;
        // Mirror image of the freeing on the object's side: the claim is taken under the monitor's
        // lock and the delete done without it. Claimed extenders found here belong to a thread
        // that will unlink them, so the loop sleeps a millisecond and looks again.
        if (e->beeClaimed.compare_exchange_strong(expected, true)) {
          claimed = e;
          break;
        }
      }
      empty = bemExtendersHead == nullptr;
    }
    if (claimed) delete claimed;
    else if (empty) return;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));  // objects freeing theirs
  }
}

// ---------------------------------------------------------------------------
// TzbBaseServerEngine

TzbBaseServerEngine::TzbBaseServerEngine(TComponent* aOwner) : TzbStateComponent(aOwner) {}

TzbBaseServerEngine::~TzbBaseServerEngine() = default;

// A null object is allowed and is used when the object in question has been freed; the text is
// then made for the server's own version and not for the peer's.
uint32_t TzbBaseServerEngine::bseConvertException(std::exception_ptr aException, TzbAbstractServerObject* aObject) {
  return zbConvertException(aException, EventLog(), nullptr, aObject ? aObject->GetMinVersion() : zbVersionNumber);
}

void TzbBaseServerEngine::bseRaise(uint32_t aCode, const std::string& aText) {
  // An engine with an exception class of its own raises that one. The second Raise serves engines
  // without one.
  if (const TzbServerExceptionClass* exceptionClass = bseExceptionClass()) exceptionClass->Raise(aCode, aText);
  zbServerExceptionClassOf<EzbServerException>()->Raise(aCode, aText);
  std::terminate();  // Raise never returns; the compiler cannot see it through the virtual call
}

void TzbBaseServerEngine::bseObjectCreated(TzbExtendableServerObject* aObject) {
  // Shared, so objects can be created on several threads at once, while a monitor joining or
  // leaving takes the lock exclusively. The lock is held during the call, so a monitor must not
  // change its engine from within it.
  std::shared_lock guard(bseMonitorsLock);
  for (TzbBaseEngineMonitor* m : bseMonitors)
    if (m->bemAccepting()) m->ExtendableObjectCreated(aObject);
}

void TzbBaseServerEngine::bseObjectDestroyed(TzbExtendableServerObject* aObject) {
  std::shared_lock guard(bseMonitorsLock);
  for (TzbBaseEngineMonitor* m : bseMonitors)
    if (m->bemAccepting()) m->ExtendableObjectDestroyed(aObject);
}

HRESULT TzbBaseServerEngine::bseCreateInstanceFor(TzbAbstractSession* aSession, const std::string& aName,
                                                  const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                                  void** aInterface) {
  *aInterface = nullptr;
  if (SameTextAscii(aName, "<ServerEngine>"))
    return zbcCreateInstance(aSession, aClassID, aOuter, aInterfaceID, aInterface);
  std::unique_ptr<TzbIterationList> list = IterateDependents();
  // Dependents are asked in list order and the first result that is not negative wins, which by
  // the HRESULT convention includes success codes other than S_OK. An empty name matches any
  // component; otherwise the names must agree without regard to case.
  for (int32_t i = 0; i < list->Count(); ++i) {
    auto* component = static_cast<TzbComponent*>(list->blGet(i));
    if (!aName.empty() && !SameTextAscii(component->Name(), aName)) continue;
    const HRESULT result = component->zbcCreateInstance(aSession, aClassID, aOuter, aInterfaceID, aInterface);
    if (result >= 0) return result;
  }
  return E_NOINTERFACE;
}

uint32_t TzbBaseServerEngine::SessionOpen(TzbAbstractSession*& aSession, const std::string& aUserName,
                                          const std::string& aPassword, const std::string& aConnectedFrom,
                                          uint32_t aTimeout) {
  return SessionOpenEx(aSession, aUserName, aPassword, aConnectedFrom, aTimeout, zbVersionNumber);
}

void TzbBaseServerEngine::zbcAddExceptionData(IzbExceptionDataContainer* aContainer) {
  TzbStateComponent::zbcAddExceptionData(aContainer);
  TzbIntf<IzbExceptionDataContainer> sessions = aContainer->AddContainer("Sessions");
  TzbPadlockHold guard(bseSessionsPadlock);
  int index = 0;
  for (TzbAbstractSession* s = bseSessionsHead; s; s = s->asServerEngineNext)
    sessions->AddObject("[" + std::to_string(index++) + "]", s, 0);
}

void TzbBaseServerEngine::GetStatsCaptions(TStringList& aList) {
  TzbStateComponent::GetStatsCaptions(aList);
  for (const char* caption : {"Sessions", "Databases", "Transaction Contexts", "Cursors", "Statements"})
    aList.Add(caption);
}

void TzbBaseServerEngine::GetStatsValues(TStringList& aList) {
  TzbStateComponent::GetStatsValues(aList);
  // The order must match the captions in GetStatsCaptions, as the two lists are paired by
  // position: the fourth value here, the cursors, belongs to the fourth caption added there.
  for (int32_t value : {SessionCount(), DatabaseCount(), TransContextCount(), CursorCount(), StatementCount()})
    aList.Add(zbFormatCount(value));
}

void TzbBaseServerEngine::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  if (aOp == zbnoDestroying && aSender) {
    std::unique_lock guard(bseMonitorsLock);
    std::erase(bseMonitors, static_cast<TzbBaseEngineMonitor*>(static_cast<void*>(nullptr)));
    std::erase_if(bseMonitors, [&](TzbBaseEngineMonitor* m) { return static_cast<TzbComponent*>(m) == aSender; });
  }
  TzbStateComponent::zbcNotification(aSender, aOp, aParam);
}

void TzbBaseServerEngine::scStopping() {
  TzbStateComponent::scStopping();
  FreeAllSessions();
}

// The padlock is held while aProc runs, so the session passed in cannot leave the list meanwhile.
// The next pointer is read after the call, so aProc must not free the session.
void TzbBaseServerEngine::ForEachSession(const std::function<void(TzbAbstractSession*)>& aProc) {
  TzbPadlockHold guard(bseSessionsPadlock);
  for (TzbAbstractSession* s = bseSessionsHead; s; s = s->asServerEngineNext) aProc(s);
}

void TzbBaseServerEngine::FreeAllSessions() noexcept {
  for (;;) {
    TzbAbstractSession* last;
    {
      TzbPadlockHold guard(bseSessionsPadlock);
      last = bseSessionsTail;
      // Unlinked here, so the session's own removal finds nothing to do and
      // the padlock is not taken twice.
      if (last) {
        zbListRemove(bseSessionsHead, bseSessionsTail, last, &TzbAbstractSession::asServerEnginePrev,
                   &TzbAbstractSession::asServerEngineNext);
        last->asInEngineList = false;
        if (!bseSessionsHead) bseAllSessionsClosed();
      }
    }
    // Sessions are taken from the tail until the list is empty. Since each one is unlinked before
    // it is freed, the loop moves on even if FreeObject skips a session that is already being
    // destroyed or its destruction throws.
    if (!last) return;
    try {
      TzbAbstractServerObject::FreeObject(last);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// TzbAbstractSession

namespace {
TzbSimpleLock* NewSessionLock() { return zbNew<TzbSimpleLock>(); }
}  // namespace

TzbAbstractSession::TzbAbstractSession(TzbBaseServerEngine* aServerEngine, uint32_t aTimeout, std::string aUserName,
                                       std::string aPassword, std::string aConnectedFrom)
    : TzbAbstractTimeoutObject(nullptr, nullptr, TzbIntf<IzbSimpleLock>(NewSessionLock()), aTimeout),
      asServerEngine(aServerEngine),
      asUserName(std::move(aUserName)),
      asPassword(std::move(aPassword)),
      asConnectedFrom(std::move(aConnectedFrom)) {
  // The same object as atoLock under its full type, without a reference of its own; atoLock keeps
  // it alive. The clean-up set next captures this, so it can run only while the session exists,
  // which PrepareDestroy sees to by waiting for it.
  asLock = static_cast<TzbSimpleLock*>(atoLock.Get());
  asLock->SetFailedCleanup([this] { asFailedCleanup(); });
  // The lock carries the details about the user that exception handling shows. Lock publishes them
  // for the thread while it is inside and the outermost Unlock takes them away again.
  TzbExceptionHookInfo& hook = asLock->ExceptionHookInfo();
  hook.ehiUserName = asUserName;
  hook.ehiConnectedFrom = asConnectedFrom;
  hook.ehiSessionID = GetRemoteID();
  asConnectedSince = zbNow();
  if (asServerEngine) {
    TzbPadlockHold guard(asServerEngine->bseSessionsPadlock);
    zbListAppend(asServerEngine->bseSessionsHead, asServerEngine->bseSessionsTail, this,
               &TzbAbstractSession::asServerEnginePrev, &TzbAbstractSession::asServerEngineNext);
    asInEngineList = true;
  }
}

TzbAbstractSession::~TzbAbstractSession() {
  // Normally done in BeforeDestruction. It is repeated for a session whose construction broke off
  // after it had joined the engine's list, and does nothing if the session has already left.
  asRemoveFromEngine();
  if (TzbSessionNotifications* n = asSessionNotifications.exchange(nullptr)) n->_Release();
}

void TzbAbstractSession::AfterConstruction() {
  TzbAbstractTimeoutObject::AfterConstruction();
  if (asServerEngine) {
    asServerEngine->bseSessionCount.fetch_add(1);
    // Remembers that the session was counted. BeforeDestruction subtracts just in that case, so a
    // session that failed before this point does not push the count below the real number.
    // Databases, contexts, cursors and statements follow the same scheme.
    asLockedIncDone = true;
  }
}

void TzbAbstractSession::BeforeDestruction() {
  if (asLockedIncDone) {
    asLockedIncDone = false;
    asServerEngine->bseSessionCount.fetch_sub(1);
  }
  TzbAbstractTimeoutObject::BeforeDestruction();
  // Comes after the base call, which has waited for other threads' holds. The notifications may
  // outlive the session through references held by clients, so they are told that it is gone and
  // are not simply deleted.
  if (TzbSessionNotifications* n = asSessionNotifications.load()) n->Disconnected();
  asRemoveFromEngine();
}

TzbIntf<IzbSessionNotifications> TzbAbstractSession::SessionNotifications() {
  TzbSessionNotifications* n = asSessionNotifications.load();
  if (!n) {
    auto* created = zbNew<TzbSessionNotifications>(nullptr);  // counts itself: the session does not
    // Counted once for the session before it is published, so another thread that picks it up at
    // once does not hold the last reference. The loser of the exchange gives its own up and uses
    // the winner's, as in ExtendersLock.
    created->_AddRef();
    if (asSessionNotifications.compare_exchange_strong(n, created)) n = created;
    else created->_Release();
  }
  return TzbIntf<IzbSessionNotifications>(n);
}

void TzbAbstractSession::asRemoveFromEngine() {
  if (!asServerEngine) return;
  TzbPadlockHold guard(asServerEngine->bseSessionsPadlock);
  // Tested under the padlock, because FreeAllSessions may have unlinked the session already.
  // Removing it a second time would damage the list and announce the closing of the last session
  // twice.
  if (!asInEngineList) return;
  asInEngineList = false;
  zbListRemove(asServerEngine->bseSessionsHead, asServerEngine->bseSessionsTail, this,
             &TzbAbstractSession::asServerEnginePrev, &TzbAbstractSession::asServerEngineNext);
  if (!asServerEngine->bseSessionsHead) asServerEngine->bseAllSessionsClosed();
}

void TzbAbstractSession::asLockFailed(bool aPermanent, bool aWait) {
  if (asLock) asLock->Failed(aPermanent, aWait);
}

void TzbAbstractSession::Failed(TzbAbstractSession* aSession, bool aPermanent) {
  if (aSession && !aSession->Destroying()) aSession->asLockFailed(aPermanent, false);
}

void TzbAbstractSession::asFailedCleanup() {
  // Tasks first: cancel them and give them up to 20 passes to end.
  for (int pass = 0; pass < 20; ++pass) {
    {
      TzbPadlockHold guard(asTaskInfosPadlock);
      if (!asTaskInfosHead) break;
    }
    // The first pass cancels at once, later ones wait 100 ms before trying again. With 20 passes
    // the sleeping adds up to about 1.9 seconds, after which tasks still listed are freed below
    // all the same.
    if (pass > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ForEachTaskInfo([&](TzbAbstractTaskInfo* aTask) {
      try {
        aTask->PrepareDestroy();
      } catch (...) {
        ConvertWith(this, std::current_exception());
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Preparing and freeing are separate rounds: databases and contexts are first told to give up
  // their work, and only then does the freeing begin. An exception from one object is converted
  // and does not stop the rest.
  auto prepare = [&](TzbAbstractServerObject* aObject) {
    try {
      aObject->PrepareDestroy();
    } catch (...) {
      ConvertWith(this, std::current_exception());
    }
  };
  ForEachDatabase(prepare);
  ForEachTransContext(prepare);
  // Free from the tail; each object leaves its list as it goes.
  auto freeAll = [&](TzbPadlock& aLock, auto*& aTail) {
    for (;;) {
      TzbAbstractServerObject* last;
      {
        TzbPadlockHold guard(aLock);
        last = aTail;
      }
      // The padlock is held just for reading the tail, since the object takes it itself to leave
      // the list. The loop comes to an end because each deleted object unlinks itself; one that
      // stayed listed would be met again.
      if (!last) return;
      try {
        delete last;
      } catch (...) {
        ConvertWith(this, std::current_exception());
      }
    }
  };
  freeAll(asTaskInfosPadlock, asTaskInfosTail);
  // Databases before contexts: a context freed while databases are attached gives each of them a
  // fresh one, which would add to the list being emptied. Freed first, the databases detach and
  // take their own contexts with them.
  freeAll(asDatabasesPadlock, asDatabasesTail);
  freeAll(asTransContextsPadlock, asTransContextsTail);
  // Set before the event, so a thread released by SetFailedCleanupDone already sees the session as
  // cleaned up.
  asCleanedUp.store(true);
  if (asLock) asLock->SetFailedCleanupDone();
}

void TzbAbstractSession::PrepareDestroy() {
  // Two cases. A thread outside the lock marks the failure and waits until the clean-up is done
  // and nobody is inside. The holder itself must not wait, as the clean-up starts only when it
  // leaves the lock.
  if (asLock && !asLock->IsHeldByCurrentThread()) {
    asLock->Failed(true, false);
    // Never freed while a thread is still inside: wait for the clean-up and
    // for the holder to leave, logging every minute of waiting.
    while (!asLock->WaitFailedCleanupDone(kCleanupWaitMs) || asLock->IsHeld()) {
      // The clean-up is over and just the holder still has to leave, which is a matter of moments:
      // look again every millisecond and write no log entry.
      if (asLock->IsHeld() && asCleanedUp.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      LogWaiting(asServerEngine, Format("Session [%x] is still waiting for its clean-up; waiting on", {GetRemoteID()}));
    }
  } else if (asLock) {
    asLock->Failed(true, false);
  }
  TzbAbstractTimeoutObject::PrepareDestroy();
}

uint32_t TzbAbstractSession::LookupByID(TzbSessionID aSessionID,
                                        TzbServerObjectRef<TzbAbstractSession>& aSession) noexcept {
  // Sessions are registered without an owner, so the owner passed is 0 and the session's own
  // number is the object looked for.
  return TzbAbstractServerObject::LookupByID(StaticClass(), 0, aSessionID, aSession);
}

uint32_t TzbAbstractSession::NotSupported(const char* aOperation) { return asoNotSupported(aOperation); }

uint32_t TzbAbstractSession::DatabaseOpen(TzbAbstractDatabase*& aDatabase, const std::string&, const std::string&,
                                          TzbAbstractTransContext*, TzbOpenMode, TzbShareMode, uint32_t) {
  // The result parameter is cleared before the refusal, so a caller that overlooks the code does
  // not go on with an old pointer. The other defaults with an object to deliver do the same.
  aDatabase = nullptr;
  return NotSupported("DatabaseOpen");
}

uint32_t TzbAbstractSession::TransContextCreate(TzbAbstractTransContext*& aTransContext, uint32_t) {
  aTransContext = nullptr;
  return NotSupported("TransContextCreate");
}

int32_t TzbAbstractSession::GetMinVersion() {
  // The lower of the two versions is what both ends understand: a client at 4 and a server at 5
  // give 4. asoConvertException uses it when it makes messages without an engine.
  const int32_t client = GetClientVersion();
  const int32_t server = GetServerVersion();
  return client < server ? client : server;
}

uint32_t TzbAbstractSession::OptionSet(const std::string& aName, const std::string& aValue) {
  const uint32_t result = TzbAbstractTimeoutObject::OptionSet(aName, aValue);
  // Read back and not taken from aValue, because the option just set may be a different one and a
  // veto may have kept the old value. If it is missing, the text stays empty and clears the entry
  // for exception handling. The result of the setting is returned unchanged.
  std::string client;
  esoOptionGet("_CurrentClientInfo", client);
  if (asLock) asLock->ExceptionHookInfo().ehiClient = client;
  return result;
}

uint32_t TzbAbstractSession::GetUserInfo(TStringList& aStrings) {
  const std::string since = DateTimeToStr(asConnectedSince);
  // Each line joins text for people with markers that a program can read. The absence of a user
  // name gives a line of its own with an empty marker, while a missing origin gives no line at
  // all.
  aStrings.Add(zbExceptionDataMarker("Session.ID", std::to_string(GetRemoteID())) + "Connected since: " + since +
               zbExceptionDataMarker("Session.ConnectedSince", since));
  if (!asUserName.empty()) {
    aStrings.Add("Username: " + asUserName + " [" + (asAuthenticated ? "authenticated" : "not authenticated") + "]" +
                 zbExceptionDataMarker("Session.UserName", asUserName) +
                 zbExceptionDataMarker("Session.Authenticated", asAuthenticated ? "1" : "0"));
  } else {
    aStrings.Add("anonymous User" + zbExceptionDataMarker("Session.UserName", ""));
  }
  if (!asConnectedFrom.empty())
    aStrings.Add("Connected from: " + asConnectedFrom + zbExceptionDataMarker("Session.ConnectedFrom", asConnectedFrom));
  return 0;
}

void TzbAbstractSession::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbAbstractTimeoutObject::AddExceptionData(aContainer, aIncludeChildren);
  // Never the password.
  aContainer->AddObject("ServerEngine", asServerEngine, 0);
  aContainer->AddString("UserName", asUserName);
  aContainer->AddBoolean("Authenticated", asAuthenticated);
  aContainer->AddString("ConnectedFrom", asConnectedFrom);
  aContainer->AddBoolean("CleanedUp", CleanedUp());
  if (!aIncludeChildren) return;
  // Takes the ForEach method as a member pointer, so the three lists share one numbering. Each
  // ForEach holds its padlock during the whole walk, and the entries come out as "[0]", "[1]" and
  // so on.
  auto addList = [&](const char* aName, auto aForEach) {
    TzbIntf<IzbExceptionDataContainer> list = aContainer->AddContainer(aName);
    int index = 0;
    (this->*aForEach)([&](auto* aObject) { list->AddObject("[" + std::to_string(index++) + "]", aObject, 0); });
  };
  addList("Databases", &TzbAbstractSession::ForEachDatabase);
  addList("TransContexts", &TzbAbstractSession::ForEachTransContext);
  addList("TaskInfos", &TzbAbstractSession::ForEachTaskInfo);
}

void TzbAbstractSession::ForEachDatabase(const std::function<void(TzbAbstractDatabase*)>& aProc) {
  TzbPadlockHold guard(asDatabasesPadlock);
  for (TzbAbstractDatabase* d = asDatabasesHead; d;) {
    // Read before the call, so aProc may take the object out of the list or free it. The two
    // methods below keep to the same rule.
    TzbAbstractDatabase* next = d->adSessionNext;
    aProc(d);
    d = next;
  }
}

void TzbAbstractSession::ForEachTransContext(const std::function<void(TzbAbstractTransContext*)>& aProc) {
  TzbPadlockHold guard(asTransContextsPadlock);
  for (TzbAbstractTransContext* t = asTransContextsHead; t;) {
    TzbAbstractTransContext* next = t->atcSessionNext;
    aProc(t);
    t = next;
  }
}

void TzbAbstractSession::ForEachTaskInfo(const std::function<void(TzbAbstractTaskInfo*)>& aProc) {
  TzbPadlockHold guard(asTaskInfosPadlock);
  for (TzbAbstractTaskInfo* t = asTaskInfosHead; t;) {
    TzbAbstractTaskInfo* next = t->atiSessionNext;
    aProc(t);
    t = next;
  }
}

// ---------------------------------------------------------------------------
// TzbAbstractTaskInfo

TzbAbstractTaskInfo::TzbAbstractTaskInfo(TzbAbstractSession* aSession) : TzbExtendableServerObject(aSession) {
  // Joins the session's list as early as the constructor, so a session failing right now finds the
  // task and can cancel it. A task without a session is in no list and is not reached by the
  // clean-up.
  if (aSession) {
    TzbPadlockHold guard(aSession->asTaskInfosPadlock);
    zbListAppend(aSession->asTaskInfosHead, aSession->asTaskInfosTail, this, &TzbAbstractTaskInfo::atiSessionPrev,
               &TzbAbstractTaskInfo::atiSessionNext);
    atiLinked = true;
  }
}

TzbAbstractTaskInfo::~TzbAbstractTaskInfo() { Unlink(); }

// Called from the destructor, where asoSession is still set: the base destructor that clears it
// runs later. The flag under the padlock allows for repeated calls.
void TzbAbstractTaskInfo::Unlink() noexcept {
  if (!asoSession) return;
  TzbPadlockHold guard(asoSession->asTaskInfosPadlock);
  if (!atiLinked) return;
  atiLinked = false;
  zbListRemove(asoSession->asTaskInfosHead, asoSession->asTaskInfosTail, this, &TzbAbstractTaskInfo::atiSessionPrev,
             &TzbAbstractTaskInfo::atiSessionNext);
}

void TzbAbstractTaskInfo::PrepareDestroy() {
  // Cancelled before the extenders prepare, so the work behind the task is asked to stop as early
  // as possible. The session's clean-up calls this in several passes, so Cancel has to bear
  // repetition.
  Cancel();
  TzbExtendableServerObject::PrepareDestroy();
}

void TzbAbstractTaskInfo::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbExtendableServerObject::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddObject("Session", asoSession, 0);
}

HRESULT TzbAbstractTaskInfo::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                               const TGUID& aInterfaceID, void** aInterface) {
  std::string first, rest;
  SplitInstanceName(aName, first, rest);
  // "<TaskInfo>" is another name for the object itself: "<TaskInfo>.X" becomes "<Self>.X", and
  // "<TaskInfo>" alone becomes "<Self>.<Self>", which ends in CreateSelfInstance. The other
  // classes handle their own tags the same way.
  if (SameTextAscii(first, "<TaskInfo>"))
    return TzbAbstractServerObject::CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TzbExtendableServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// Transaction contexts

uint32_t TzbBaseTransContext::NotSupported(const char* aOperation) { return asoNotSupported(aOperation); }


// Uses the session's lock and not one of its own, so contexts, databases, cursors and statements
// of a session are all serialized by it. Without a session there is no lock, and RunLocked then
// runs calls unguarded.
TzbAbstractTransContext::TzbAbstractTransContext(TzbAbstractSession* aSession, uint32_t aTimeout)
    : TzbBaseTransContext(aSession, aSession ? aSession->atoLock : TzbIntf<IzbSimpleLock>(), aTimeout) {
  if (aSession) {
    TzbPadlockHold guard(aSession->asTransContextsPadlock);
    zbListAppend(aSession->asTransContextsHead, aSession->asTransContextsTail, this,
               &TzbAbstractTransContext::atcSessionPrev, &TzbAbstractTransContext::atcSessionNext);
    atcLinked = true;
  }
}

TzbAbstractTransContext::~TzbAbstractTransContext() = default;

void TzbAbstractTransContext::AfterConstruction() {
  TzbBaseTransContext::AfterConstruction();
  if (TzbBaseServerEngine* engine = GetServerEngine()) {
    engine->bseTransContextCount.fetch_add(1);
    atcLockedIncDone = true;
  }
}

void TzbAbstractTransContext::BeforeDestruction() {
  if (atcLockedIncDone) {
    atcLockedIncDone = false;
    if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseTransContextCount.fetch_sub(1);
  }
  TzbBaseTransContext::BeforeDestruction();
  // Open transactions end before the context leaves its session and its databases, while these can
  // still be reached. PrepareDestroy may have done it already through Failed, so atcForceRollback
  // has to accept a second call.
  atcForceRollback();
  if (asoSession) {
    TzbPadlockHold guard(asoSession->asTransContextsPadlock);
    if (atcLinked) {
      atcLinked = false;
      zbListRemove(asoSession->asTransContextsHead, asoSession->asTransContextsTail, this,
                 &TzbAbstractTransContext::atcSessionPrev, &TzbAbstractTransContext::atcSessionNext);
    }
  }
  // Every database still attached continues with a context of its own.
  for (;;) {
    TzbAbstractDatabase* db;
    {
      TzbPadlockHold guard(atcDatabasesPadlock);
      db = atcDatabasesHead;
      if (db) {
        zbListRemove(atcDatabasesHead, atcDatabasesTail, db, &TzbAbstractDatabase::adTransContextPrev,
                   &TzbAbstractDatabase::adTransContextNext);
        // Pointer and list entry go together under the padlock; DetachFromTransContext relies on
        // that to see that it came too late. A database that owned this context must forget it as
        // well, or it would free it again later.
        db->adTransContext = nullptr;
        if (db->adOwnedTransContext == this) db->adOwnedTransContext = nullptr;
      }
    }
    if (!db) break;
    TzbAbstractTransContext* fresh = nullptr;
    // The replacement takes over the database's time-out and belongs to that database. A database
    // being destroyed gets none. If creating one fails, the database stays without a context, and
    // its transaction methods answer ObjectNotFound.
    if (asoSession && !db->Destroying() && asoSession->TransContextCreate(fresh, db->Timeout()) == 0 && fresh) {
      db->adOwnedTransContext = fresh;
      db->AttachTo(fresh);
    }
  }
}

void TzbAbstractTransContext::Failed() {
  // The mark is set before the rollback, so whatever runs during it already sees the context as
  // failed.
  atcFailed = true;
  atcForceRollback();
}

void TzbAbstractTransContext::PrepareDestroy() {
  TzbBaseTransContext::PrepareDestroy();
  Failed();
}

int TzbAbstractTransContext::AttachedDatabaseCount() {
  TzbPadlockHold guard(atcDatabasesPadlock);
  int count = 0;
  for (TzbAbstractDatabase* d = atcDatabasesHead; d; d = d->adTransContextNext) ++count;
  return count;
}

void TzbAbstractTransContext::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbBaseTransContext::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddObject("Session", asoSession, 0);
  const int count = AttachedDatabaseCount();
  aContainer->AddString("AttachedDatabases", count == 0 ? "None" : count == 1 ? "One" : "Multiple");
  if (!aIncludeChildren) return;
  TzbIntf<IzbExceptionDataContainer> list = aContainer->AddContainer("Databases");
  TzbPadlockHold guard(atcDatabasesPadlock);
  int index = 0;
  for (TzbAbstractDatabase* d = atcDatabasesHead; d; d = d->adTransContextNext)
    list->AddObject("[" + std::to_string(index++) + "]", d, 0);
}

HRESULT TzbAbstractTransContext::CreateInstanceFor(const std::string& aName, const TGUID& aClassID,
                                                   IInterface* aOuter, const TGUID& aInterfaceID, void** aInterface) {
  std::string first, rest;
  SplitInstanceName(aName, first, rest);
  if (SameTextAscii(first, "<TransContext>"))
    return TzbAbstractServerObject::CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TzbBaseTransContext::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// TzbAbstractDatabase

TzbAbstractDatabase::TzbAbstractDatabase(TzbAbstractSession* aSession, TzbAbstractTransContext* aTransContext,
                                         uint32_t aTimeout)
    : TzbBaseTransContext(aSession, aSession ? aSession->atoLock : TzbIntf<IzbSimpleLock>(), aTimeout) {
  if (aSession) {
    TzbPadlockHold guard(aSession->asDatabasesPadlock);
    zbListAppend(aSession->asDatabasesHead, aSession->asDatabasesTail, this, &TzbAbstractDatabase::adSessionPrev,
               &TzbAbstractDatabase::adSessionNext);
    adInSession = true;
  }
  if (!aTransContext && aSession) {
    TzbAbstractTransContext* owned = nullptr;
    try {
      // A code other than 0 does not stop the construction: the database then exists without a
      // context. An exception does stop it, and the handler below takes the half-made object out
      // of the session's list.
      if (aSession->TransContextCreate(owned, aTimeout) == 0 && owned) {
        adOwnedTransContext = owned;
        aTransContext = owned;
      }
    } catch (...) {
      // The object never comes to be: its session must not keep it listed.
      TzbPadlockHold guard(aSession->asDatabasesPadlock);
      zbListRemove(aSession->asDatabasesHead, aSession->asDatabasesTail, this, &TzbAbstractDatabase::adSessionPrev,
                   &TzbAbstractDatabase::adSessionNext);
      adInSession = false;
      throw;
    }
  }
  AttachTo(aTransContext);
}

TzbAbstractDatabase::~TzbAbstractDatabase() = default;

// A null context is simply ignored, which covers a database that got none. The database must not
// be attached elsewhere at this moment, as it has one pair of links for this list.
void TzbAbstractDatabase::AttachTo(TzbAbstractTransContext* aTransContext) noexcept {
  if (!aTransContext) return;
  TzbPadlockHold guard(aTransContext->atcDatabasesPadlock);
  adTransContext = aTransContext;
  zbListAppend(aTransContext->atcDatabasesHead, aTransContext->atcDatabasesTail, this,
             &TzbAbstractDatabase::adTransContextPrev, &TzbAbstractDatabase::adTransContextNext);
}

void TzbAbstractDatabase::DetachFromTransContext() noexcept {
  TzbAbstractTransContext* context = adTransContext;
  if (!context) return;
  TzbPadlockHold guard(context->atcDatabasesPadlock);
  // Between reading the pointer and getting the padlock, the context may have detached this
  // database on its own way out. The second look keeps it from being removed twice.
  if (adTransContext != context) return;
  zbListRemove(context->atcDatabasesHead, context->atcDatabasesTail, this, &TzbAbstractDatabase::adTransContextPrev,
             &TzbAbstractDatabase::adTransContextNext);
  adTransContext = nullptr;
}

void TzbAbstractDatabase::AfterConstruction() {
  TzbBaseTransContext::AfterConstruction();
  if (TzbBaseServerEngine* engine = GetServerEngine()) {
    engine->bseDatabaseCount.fetch_add(1);
    adLockedIncDone = true;
  }
}

void TzbAbstractDatabase::BeforeDestruction() {
  if (adLockedIncDone) {
    adLockedIncDone = false;
    if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseDatabaseCount.fetch_sub(1);
  }
  TzbBaseTransContext::BeforeDestruction();
  // Leaving the context comes before the freeing: the owned context then finds no database
  // attached when it is freed further down, and does not create a replacement for this one.
  DetachFromTransContext();
  if (asoSession) {
    TzbPadlockHold guard(asoSession->asDatabasesPadlock);
    if (adInSession) {
      adInSession = false;
      zbListRemove(asoSession->asDatabasesHead, asoSession->asDatabasesTail, this, &TzbAbstractDatabase::adSessionPrev,
                 &TzbAbstractDatabase::adSessionNext);
    }
  }
  // Statements first, then cursors, each from the head; each leaves its list.
  auto freeAll = [&](TzbPadlock& aLock, auto*& aHead) {
    for (;;) {
      TzbAbstractServerObject* first;
      {
        TzbPadlockHold guard(aLock);
        first = aHead;
      }
      if (!first) return;
      try {
        delete first;
      } catch (...) {
        ConvertWith(this, std::current_exception());
      }
    }
  };
  freeAll(adStatementsPadlock, adStatementsHead);
  freeAll(adCursorsPadlock, adCursorsHead);
  // Freed last, when statements and cursors no longer need it. The member is emptied first, so
  // nothing reached during the freeing finds a context that is on its way out. A context passed in
  // from outside is not owned and stays alive.
  if (TzbAbstractTransContext* owned = std::exchange(adOwnedTransContext, nullptr)) {
    try {
      TzbAbstractServerObject::FreeObject(owned);
    } catch (...) {
      ConvertWith(this, std::current_exception());
    }
  }
}

void TzbAbstractDatabase::PrepareDestroy() {
  TzbBaseTransContext::PrepareDestroy();
  // Just the owned context is prepared, because a shared one may still serve other databases.
  // Cursors and statements are only told here; they are freed in BeforeDestruction.
  if (adOwnedTransContext) adOwnedTransContext->PrepareDestroy();
  {
    TzbPadlockHold guard(adCursorsPadlock);
    for (TzbAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext) c->PrepareDestroy();
  }
  TzbPadlockHold guard(adStatementsPadlock);
  for (TzbAbstractStatement* s = adStatementsHead; s; s = s->asDatabaseNext) s->PrepareDestroy();
}

bool TzbAbstractDatabase::ExplicitAllowSystem() {
  std::string value;
  // Looks at the database's own option and not at an inherited one, and just the exact text "1"
  // counts. "true" or a value set on the session does not switch it on.
  return esoOptionGet("ALLOWSYSTEMTABLEACCESS", value) == 0 && value == "1";
}

int TzbAbstractDatabase::CursorCount() {
  TzbPadlockHold guard(adCursorsPadlock);
  int count = 0;
  for (TzbAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext) ++count;
  return count;
}

// The next cursor is read after aProc returns, so aProc must neither free nor unlink the cursor it
// is given, unlike with the session's ForEachDatabase.
void TzbAbstractDatabase::ForEachCursor(const std::function<void(TzbAbstractCursor*)>& aProc) {
  TzbPadlockHold guard(adCursorsPadlock);
  for (TzbAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext) aProc(c);
}

int TzbAbstractDatabase::StatementCount() {
  TzbPadlockHold guard(adStatementsPadlock);
  int count = 0;
  for (TzbAbstractStatement* s = adStatementsHead; s; s = s->asDatabaseNext) ++count;
  return count;
}

namespace {
uint32_t NoTransContext() { return zbErr::ObjectNotFound; }
}  // namespace

// The database has no transactions of its own: this and the following methods pass the call on to
// the attached context. Databases sharing one context therefore share its transactions and its
// level.
uint32_t TzbAbstractDatabase::TransactionStart(bool aFailSafe, bool aSnapShot) {
  return adTransContext ? adTransContext->TransactionStart(aFailSafe, aSnapShot) : NoTransContext();
}
uint32_t TzbAbstractDatabase::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                   const std::vector<TzbAbstractCursor*>& aCursors) {
  return adTransContext ? adTransContext->TransactionStartWith(aFailSafe, aSnapShot, aCursors) : NoTransContext();
}
uint32_t TzbAbstractDatabase::TransactionCommit() {
  return adTransContext ? adTransContext->TransactionCommit() : NoTransContext();
}
uint32_t TzbAbstractDatabase::TransactionRollback() {
  return adTransContext ? adTransContext->TransactionRollback() : NoTransContext();
}
uint32_t TzbAbstractDatabase::TransactionCorrupted() {
  return adTransContext ? adTransContext->TransactionCorrupted() : NoTransContext();
}
uint32_t TzbAbstractDatabase::TransactionGetLevel(int32_t& aTransLevel) {
  aTransLevel = 0;
  return adTransContext ? adTransContext->TransactionGetLevel(aTransLevel) : NoTransContext();
}

void TzbAbstractDatabase::SetTimeout(uint32_t aValue) {
  TzbBaseTransContext::SetTimeout(aValue);
  // An owned context follows the database's time-out. A shared one is left alone, since the change
  // would reach the other databases attached to it.
  if (adOwnedTransContext) adOwnedTransContext->SetTimeout(aValue);
}

TzbExtendableServerObject* TzbAbstractDatabase::esoOptionParent() {
  // Options are inherited from the context while there is one, so an effective lookup goes from
  // the database to the context and on from there. Without a context the usual parent is asked.
  if (adTransContext) return adTransContext;
  return TzbBaseTransContext::esoOptionParent();
}

uint32_t TzbAbstractDatabase::RegisterCursorSource(IzbDatabaseCursorSource*,
                                                   TzbIntf<IzbDatabaseCursorSourceControl>& aControl) {
  aControl = nullptr;
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "%s does not support RegisterCursorSource",
                                        {ClassName()});
}

uint32_t TzbAbstractDatabase::TableGetList(TStringList&) { return NotSupported("TableGetList"); }

uint32_t TzbAbstractDatabase::StatementExecDirect(uint32_t, TzbStatementType, const std::u16string&, TStream*,
                                                  const TzbSqlParamList*, TStream*, TzbAbstractCursor*& aCursor,
                                                  TzbOpenMode, TStream*, TStream*,
                                                  TzbStatementExecDirectPhase& aPhase) {
  aCursor = nullptr;
  // Tells the caller how far the execution came; the refusal counts as having stopped at the first
  // step, and there is no cursor to close.
  aPhase = sedAlloc;
  return NotSupported("StatementExecDirect");
}

void TzbAbstractDatabase::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbBaseTransContext::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddObject("TransContext", adTransContext, 0);
  if (!aIncludeChildren) return;
  {
    TzbIntf<IzbExceptionDataContainer> list = aContainer->AddContainer("Cursors");
    TzbPadlockHold guard(adCursorsPadlock);
    int index = 0;
    for (TzbAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext)
      list->AddObject("[" + std::to_string(index++) + "]", c, 0);
  }
  TzbIntf<IzbExceptionDataContainer> list = aContainer->AddContainer("Statements");
  TzbPadlockHold guard(adStatementsPadlock);
  int index = 0;
  for (TzbAbstractStatement* s = adStatementsHead; s; s = s->asDatabaseNext)
    list->AddObject("[" + std::to_string(index++) + "]", s, 0);
}

HRESULT TzbAbstractDatabase::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                               const TGUID& aInterfaceID, void** aInterface) {
  std::string first, rest;
  SplitInstanceName(aName, first, rest);
  if (SameTextAscii(first, "<Database>"))
    return TzbAbstractServerObject::CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (SameTextAscii(first, "<TransContext>")) {
    *aInterface = nullptr;
    if (!adTransContext) return E_NOINTERFACE;
    // The tag is replaced by "<Self>", so the context reads the rest relative to itself:
    // "<TransContext>.<Session>" reaches it as "<Self>.<Session>" and leads on to the session.
    return adTransContext->CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TzbBaseTransContext::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// TzbAbstractCursor

TzbAbstractCursor::TzbAbstractCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzbAbstractTimeoutObject(aDatabase, aDatabase ? aDatabase->atoLock : TzbIntf<IzbSimpleLock>(), aTimeout),
      acDatabase(aDatabase) {
  if (acDatabase) {
    TzbPadlockHold guard(acDatabase->adCursorsPadlock);
    zbListAppend(acDatabase->adCursorsHead, acDatabase->adCursorsTail, this, &TzbAbstractCursor::acDatabasePrev,
               &TzbAbstractCursor::acDatabaseNext);
    acLinked = true;
  }
}

TzbAbstractCursor::~TzbAbstractCursor() {
  Unlink();
  // The last cursor of an auto-free database takes the database with it.
  if (acAutoFreeDatabase && acDatabase) TzbAbstractServerObject::FreeObject(acDatabase);
}

void TzbAbstractCursor::Unlink() noexcept {
  if (!acDatabase) return;
  TzbPadlockHold guard(acDatabase->adCursorsPadlock);
  if (!acLinked) return;
  acLinked = false;
  zbListRemove(acDatabase->adCursorsHead, acDatabase->adCursorsTail, this, &TzbAbstractCursor::acDatabasePrev,
             &TzbAbstractCursor::acDatabaseNext);
  // Decided under the padlock, so it is certain that this was the last cursor. The database is
  // freed later, in the destructor, because its memory contains the padlock held here. A database
  // that is being destroyed frees its cursors itself and is left out.
  if (!acDatabase->adCursorsHead && !acDatabase->Destroying() && acDatabase->adCursorAutoFree)
    acAutoFreeDatabase = true;
}

void TzbAbstractCursor::AfterConstruction() {
  TzbAbstractTimeoutObject::AfterConstruction();
  if (TzbBaseServerEngine* engine = GetServerEngine()) {
    engine->bseCursorCount.fetch_add(1);
    acLockedIncDone = true;
  }
}

void TzbAbstractCursor::BeforeDestruction() {
  if (acLockedIncDone) {
    acLockedIncDone = false;
    if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseCursorCount.fetch_sub(1);
  }
  TzbAbstractTimeoutObject::BeforeDestruction();
  Unlink();
}

uint8_t* TzbAbstractCursor::RecordBufferAlloc() {
  TzbBaseTableDescriptor* table = TableDescriptor();
  TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr;
  // The buffer is 8 bytes longer than the record, so a record length of 100 gives 108 bytes;
  // without a fields descriptor just these 8 remain. It has to go back through RecordBufferFree,
  // which matches the allocator used here.
  const size_t length = static_cast<size_t>(fields ? fields->RecordLength() : 0) + 8;
  auto* buffer = static_cast<uint8_t*>(zbAllocMem(static_cast<int64_t>(length)));
  if (fields) fields->InitRecord(buffer);
  return buffer;
}

void TzbAbstractCursor::RecordBufferFree(uint8_t* aBuffer) {
  if (aBuffer) zbFreeMem(aBuffer);
}

void TzbAbstractCursor::RecordBufferClear(uint8_t* aBuffer) {
  if (!aBuffer) return;
  TzbBaseTableDescriptor* table = TableDescriptor();
  if (TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr) fields->InitRecord(aBuffer);
}

namespace {

// For these four types the record holds only a BLOB number, and the content is reached through the
// cursor's Blob methods. The variant methods below branch on this.
bool IsBlobType(TzbFieldType aType) noexcept {
  return aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtBlobWideMemo;
}

// Turns the result code of a method back into an exception, for methods that return a value and
// have no other way to report a failure.
void CheckResult(uint32_t aResult) {
  if (aResult != 0) throw EzbServerException(aResult);
}

}  // namespace

HRESULT TzbAbstractCursor::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbFieldsSource, IzbFieldsAccess>(this, aIID, aObj)) return S_OK;
  return TzbAbstractTimeoutObject::QueryInterface(aIID, aObj);
}

namespace {
// The cursor's fields descriptor; raises 12289 for a cursor without one.
TzbFieldsDescriptor* FieldsOfTable(const TzbAbstractCursor& aCursor) {
  TzbBaseTableDescriptor* table = aCursor.TableDescriptor();
  TzbFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr;
  if (!fields) throw EzbServerException(zbErr::NotSupported);
  return fields;
}
}  // namespace

bool TzbAbstractCursor::GetFieldForFilter(int32_t aField, std::string_view aName, const uint8_t* aData,
                                          uint16_t& aType, uint16_t& aSize, bool& aIsNull, const uint8_t*& aValue,
                                          uint16_t& aCodePage) {
  return FieldsOfTable(*this)->GetFieldForFilter(aField, aName, aData, aType, aSize, aIsNull, aValue, aCodePage);
}

int32_t TzbAbstractCursor::GetFieldFromName(const std::string& aFieldName) {
  return FieldsOfTable(*this)->GetFieldFromName(aFieldName);
}

int32_t TzbAbstractCursor::GetFieldCount() { return FieldsOfTable(*this)->GetFieldCount(); }

TzbIntf<IzbFieldDescriptor> TzbAbstractCursor::GetFieldDescriptor(int32_t aIndex) {
  return FieldsOfTable(*this)->GetFieldDescriptor(aIndex);
}

TzbFieldsDescriptor* TzbAbstractCursor::FieldsOf(int32_t aField, TzbFieldDescriptor*& aDescriptor) const {
  TzbFieldsDescriptor* fields = FieldsOfTable(*this);
  // Valid indexes run from 0 to FieldCount() - 1: with five fields, 4 is accepted, while 5 and -1
  // raise InvalidParameter. On return the descriptor is not null, so callers need no test of their
  // own.
  aDescriptor = aField >= 0 && aField < fields->FieldCount() ? fields->FieldDescriptor(aField) : nullptr;
  if (!aDescriptor) throw EzbServerException(zbErr::InvalidParameter);
  return fields;
}

Variant TzbAbstractCursor::GetFieldAsVariant(const uint8_t* aData, int32_t aField) {
  TzbFieldDescriptor* field = nullptr;
  TzbFieldsDescriptor* fields = FieldsOf(aField, field);
  // Ordinary fields are read straight from the record. For a BLOB the record yields its number,
  // then the length is asked for and the content read in one piece into memory, so a large BLOB
  // needs its full size there.
  if (!IsBlobType(field->FieldType())) return fields->fsdGetFieldByIndexAsVariant(aData, aField);
  bool isNull = true;
  int64_t blobNr = 0;
  fields->GetRecordField(aField, aData, isNull, &blobNr);
  // A field marked null and a number of 0 both mean no BLOB. A BLOB of length 0 is reported as
  // null as well, which matches SetFieldAsVariant, where empty content is stored as null.
  if (isNull || blobNr == 0) return Variant::Null();
  uint32_t length = 0;
  CheckResult(BlobGetLength(aField, blobNr, length, false));
  if (length == 0) return Variant::Null();
  TzbMemoryStream stream;
  CheckResult(BlobRead(aField, blobNr, 0, length, &stream, false));
  return BlobContentAsVariant(field, static_cast<const uint8_t*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

Variant TzbAbstractCursor::BlobContentAsVariant(TzbFieldDescriptor* aField, const uint8_t* aBytes, size_t aSize) {
  switch (aField->FieldType()) {
    case zbtBlobWideMemo: {
      // Two bytes make one character, so 7 bytes give 3 characters and the last byte is dropped.
      // The bytes are copied because the source need not be aligned for char16_t, and the copy is
      // left out for empty text.
      std::u16string text(aSize / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), aBytes, text.size() * 2);
      return Variant(std::move(text));
    }
    case zbtBlobMemo: {
      std::u16string text;
      // The bytes are read in the field's storage code page. Bytes that cannot be converted raise
      // IncompatibleStream, so the caller does not receive damaged text. Types without a case of
      // their own are handed over as raw bytes.
      if (!zbCodePageToUtf16(aField->ldiOuterGetUsedStorageCodePage(),
                             std::string_view(reinterpret_cast<const char*>(aBytes), aSize), text))
        throw EzbServerException(zbErr::IncompatibleStream);
      return Variant(std::move(text));
    }
    default:
      return Variant::FromBytes(std::span<const uint8_t>(aBytes, aSize));
  }
}

void TzbAbstractCursor::SetFieldAsVariant(uint8_t* aData, int32_t aField, const Variant& aValue) {
  TzbFieldDescriptor* field = nullptr;
  TzbFieldsDescriptor* fields = FieldsOf(aField, field);
  if (!IsBlobType(field->FieldType())) {
    fields->fsdSetFieldByIndexAsVariant(aData, aField, aValue);
    return;
  }
  std::string bytes;
  // The value is converted completely before the record or a BLOB is touched, so a text that does
  // not fit the code page leaves the old content as it was.
  if (!aValue.IsNull() && !aValue.IsEmpty()) {
    if (field->FieldType() == zbtBlobWideMemo) {
      const std::u16string text = aValue.AsWideString();
      bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    } else if (field->FieldType() == zbtBlobMemo) {
      if (!zbUtf16ToCodePage(field->ldiOuterGetUsedStorageCodePage(), aValue.AsWideString(), bytes))
        throw EzbServerException(zbErr::IncompatibleStream);
    } else {
      const std::vector<uint8_t> raw = aValue.AsBytes();
      bytes.assign(raw.begin(), raw.end());
    }
  }
  bool isNull = true;
  int64_t blobNr = 0;
  fields->GetRecordField(aField, aData, isNull, &blobNr);
  if (isNull) blobNr = 0;
  // Null, an unassigned value and an empty text all arrive here as no bytes. An existing BLOB is
  // deleted, then the number is set to 0 and the field marked null, so the record does not keep
  // the number of a deleted BLOB.
  if (bytes.empty()) {
    if (blobNr != 0) CheckResult(BlobDelete(aField, blobNr));
    const int64_t none = 0;
    fields->SetRecordField(aField, aData, &none);
    fields->SetRecordFieldNull(aField, aData, true);
    return;
  }
  // A field without a BLOB gets a new one, and its number goes into the record buffer. An existing
  // BLOB is overwritten under its old number, so the record itself does not change.
  if (blobNr == 0) {
    CheckResult(BlobCreate(aField, blobNr));
    fields->SetRecordField(aField, aData, &blobNr);
    fields->SetRecordFieldNull(aField, aData, false);
  }
  CheckResult(BlobWrite(aField, blobNr, 0, static_cast<uint32_t>(bytes.size()), bytes.data()));
  // Writing from 0 replaces just as many bytes as there are. Over an old content of 10 bytes, 4
  // new ones would leave 6 old bytes behind them; cutting to the new length removes these.
  CheckResult(BlobTruncate(aField, blobNr, static_cast<uint32_t>(bytes.size())));
}

// The descriptor lives on the stack for the duration of the call, so an implementation of
// FilterAddCustom has to take what it needs before it returns. The thread's code page is fixed
// here, at the time the filter is added. The key filter versions work alike.
uint32_t TzbAbstractCursor::FilterAddExpression(const uint8_t* aExpression, TzbFilterID& aFilterID) {
  TzbSimpleExpressionFilterDescriptor filter(aExpression, zbGetThreadCodePage());
  return FilterAddCustom(&filter, aFilterID);
}

// The cookie is passed through untouched. It and the callback must stay valid as long as the
// filter may be evaluated, which is longer than the descriptor made here exists.
uint32_t TzbAbstractCursor::FilterAddCallback(void* aCookie, TzbFilterCallback aCallback, TzbFilterID& aFilterID) {
  TzbCallbackFilterDescriptor filter(aCookie, aCallback);
  return FilterAddCustom(&filter, aFilterID);
}

uint32_t TzbAbstractCursor::KeyFilterAddExpression(const uint8_t* aExpression, TzbKeyFilterID& aKeyFilterID) {
  TzbSimpleExpressionFilterDescriptor filter(aExpression, zbGetThreadCodePage());
  return KeyFilterAddCustom(&filter, aKeyFilterID);
}

uint32_t TzbAbstractCursor::KeyFilterAddCallback(void* aCookie, TzbFilterCallback aCallback, TzbKeyFilterID& aKeyFilterID) {
  TzbCallbackFilterDescriptor filter(aCookie, aCallback);
  return KeyFilterAddCustom(&filter, aKeyFilterID);
}

uint32_t TzbAbstractCursor::RequestNestedTransactions() {
  EzbBaseException::zbSetMessage(zbErr::NotSupported, "RequestNestedTransactions is not supported by %s",
                                 {ClassName()});
  // With an engine, bseRaise does not return and throws the engine's own kind of exception. The
  // throw after it is for a cursor without one, so the method ends in an exception either way.
  if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseRaise(zbErr::NotSupported);
  throw EzbServerException(zbErr::NotSupported);
}

void TzbAbstractCursor::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbAbstractTimeoutObject::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddObject("Database", acDatabase, 0);
}

HRESULT TzbAbstractCursor::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                             const TGUID& aInterfaceID, void** aInterface) {
  std::string first, rest;
  SplitInstanceName(aName, first, rest);
  if (SameTextAscii(first, "<Cursor>"))
    return TzbAbstractServerObject::CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (SameTextAscii(first, "<Database>")) {
    *aInterface = nullptr;
    if (!acDatabase) return E_NOINTERFACE;
    return acDatabase->CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TzbAbstractTimeoutObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// TzbAbstractStatement

TzbAbstractStatement::TzbAbstractStatement(TzbAbstractDatabase* aDatabase, uint32_t aTimeout, bool aExecDirect)
    : TzbAbstractTimeoutObject(aDatabase, aDatabase ? aDatabase->atoLock : TzbIntf<IzbSimpleLock>(), aTimeout),
      asDatabase(aDatabase),
      asExecDirect(aExecDirect) {
  // Linked in the constructor, so from here on the database frees the statement when it goes
  // itself. Removal happens in Unlink, which BeforeDestruction calls and the destructor repeats.
  if (asDatabase) {
    TzbPadlockHold guard(asDatabase->adStatementsPadlock);
    zbListAppend(asDatabase->adStatementsHead, asDatabase->adStatementsTail, this, &TzbAbstractStatement::asDatabasePrev,
               &TzbAbstractStatement::asDatabaseNext);
    asLinked = true;
  }
}

TzbAbstractStatement::~TzbAbstractStatement() { Unlink(); }

void TzbAbstractStatement::Unlink() noexcept {
  if (!asDatabase) return;
  TzbPadlockHold guard(asDatabase->adStatementsPadlock);
  if (!asLinked) return;
  asLinked = false;
  zbListRemove(asDatabase->adStatementsHead, asDatabase->adStatementsTail, this, &TzbAbstractStatement::asDatabasePrev,
             &TzbAbstractStatement::asDatabaseNext);
}

void TzbAbstractStatement::AfterConstruction() {
  TzbAbstractTimeoutObject::AfterConstruction();
  if (TzbBaseServerEngine* engine = GetServerEngine()) {
    engine->bseStatementCount.fetch_add(1);
    asLockedIncDone = true;
  }
}

void TzbAbstractStatement::BeforeDestruction() {
  if (asLockedIncDone) {
    asLockedIncDone = false;
    if (TzbBaseServerEngine* engine = GetServerEngine()) engine->bseStatementCount.fetch_sub(1);
  }
  TzbAbstractTimeoutObject::BeforeDestruction();
  // Runs after the base call, which has waited for other threads' holds; until then the statement
  // stays visible in its database's list.
  Unlink();
}

void TzbAbstractStatement::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbAbstractTimeoutObject::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddObject("Database", asDatabase, 0);
}

HRESULT TzbAbstractStatement::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                                const TGUID& aInterfaceID, void** aInterface) {
  std::string first, rest;
  SplitInstanceName(aName, first, rest);
  if (SameTextAscii(first, "<Statement>"))
    return TzbAbstractServerObject::CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (SameTextAscii(first, "<Database>")) {
    *aInterface = nullptr;
    if (!asDatabase) return E_NOINTERFACE;
    return asDatabase->CreateInstanceFor("<Self>." + rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TzbAbstractTimeoutObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// Close requests and the SQL cursor

HRESULT TzbRequestCloseHandlerEvent::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbRequestCloseHandlerEvent, IzbRequestCloseHandler>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

// The event runs without the lock, so it may take its time or call Disconnect itself. The calling
// thread is noted first, and this note is what Disconnect waits on. After a Disconnect the call
// returns without doing anything.
void TzbRequestCloseHandlerEvent::RequestClose(TObject* aSender) {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard guard(rcheLock);
    if (rcheDisconnected) return;
    rcheCallers.push_back(self);
  }
  struct TCallEnd {
    TzbRequestCloseHandlerEvent& Handler;
    std::thread::id Self;
    ~TCallEnd() {
      // A destructor does this so that the entry also goes when the event throws; otherwise
      // Disconnect would wait forever. Just one entry is removed, because a thread that calls
      // again from within the event is listed twice.
      std::lock_guard guard(Handler.rcheLock);
      auto& callers = Handler.rcheCallers;
      callers.erase(std::find(callers.begin(), callers.end(), Self));
      Handler.rcheCallEnded.notify_all();
    }
  } callEnd{*this, self};
  rcheEvent(aSender);
}

// After it returns, no other thread is inside the event and none will enter it, so whatever the
// event refers to may be freed. New calls are shut out before the wait, which therefore has a
// fixed set of callers to wait for.
void TzbRequestCloseHandlerEvent::Disconnect() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(rcheLock);
  rcheDisconnected = true;
  rcheCallEnded.wait(lock, [&] {
    // The thread's own entries do not count: an event that disconnects its own handler would
    // otherwise wait for itself. With the list holding A and A, thread A passes at once while
    // thread B waits for both to go.
    return std::all_of(rcheCallers.begin(), rcheCallers.end(), [&](std::thread::id aCaller) { return aCaller == self; });
  });
}

TzbIntf<IzbRequestCloseHandler> zbMakeRequestCloseHandler(TNotifyEvent aEvent) {
  return TzbIntf<IzbRequestCloseHandler>(zbNew<TzbRequestCloseHandlerEvent>(std::move(aEvent)));
}

TzbSqlAbstractCursor::~TzbSqlAbstractCursor() { delete sbcOnRequestCloseLock.exchange(nullptr); }

void TzbSqlAbstractCursor::sbcSetOnRequestClose(TzbIntf<IzbRequestCloseHandler> aHandler) {
  // A cursor on its way out takes no new handler, since nobody would release it in time. The
  // padlock is made on first use in the same way as the one for the extenders.
  if (Destroying()) return;
  TzbPadlock* lock = sbcOnRequestCloseLock.load();
  if (!lock) {
    auto* created = new TzbPadlock();
    if (sbcOnRequestCloseLock.compare_exchange_strong(lock, created)) lock = created;
    else delete created;
  }
  TzbPadlockHold guard(*lock);
  sbcOnRequestClose = std::move(aHandler);
}

std::string TzbSqlAbstractCursor::sbcExtractPassword() {
  // asoNotSupported stores the message and returns its code, which is raised here because the
  // method returns a text and has no room for a code.
  throw EzbServerException(asoNotSupported("sbcExtractPassword"));
}

TzbIntf<IzbRequestCloseHandler> TzbSqlAbstractCursor::OnRequestClose() {
  TzbPadlock* lock = sbcOnRequestCloseLock.load();
  if (!lock || Destroying()) return nullptr;
  TzbPadlockHold guard(*lock);
  // Returned as a counted reference taken under the padlock, so the handler stays alive for the
  // caller even if the cursor drops its own straight afterwards. Null means that no handler was
  // set or that the cursor is being destroyed.
  return sbcOnRequestClose;
}

void TzbSqlAbstractCursor::BeforeDestruction() {
  // Without the padlock no handler was ever set, and there is nothing to release. The handler goes
  // before the base class starts the destruction proper.
  if (TzbPadlock* lock = sbcOnRequestCloseLock.load()) {
    TzbPadlockHold guard(*lock);
    sbcOnRequestClose = nullptr;
  }
  TzbAbstractCursor::BeforeDestruction();
}

// ---------------------------------------------------------------------------
// Name rules

bool zbTableNameIsTempStatement(std::string_view aTableName) noexcept {
  // The number of leading "#" decides the kind, so one more has to be ruled out: "#t" belongs to a
  // statement, "##t" to a database and "###t" is global. A bare "#" names nothing and is no
  // temporary table.
  return aTableName.size() >= 2 && aTableName[0] == '#' && aTableName[1] != '#';
}

bool zbTableNameIsTempDatabase(std::string_view aTableName) noexcept {
  return aTableName.size() >= 3 && aTableName[0] == '#' && aTableName[1] == '#' && aTableName[2] != '#';
}

bool zbTableNameIsTempGlobal(std::string_view aTableName) noexcept {
  // Needs at least one character between the brackets, so "<t>" is global and "<>" is not. The
  // other spelling takes exactly three "#" and a further character, which makes "####t" no
  // temporary name.
  if (aTableName.size() >= 3 && aTableName.front() == '<' && aTableName.back() == '>') return true;
  return aTableName.size() >= 4 && aTableName.substr(0, 3) == "###" && aTableName[3] != '#';
}

uint32_t zbCheckValidRootTableName(std::string_view aTableName, bool aEmptyAsUnknown, bool aAllowSystem) {
  uint32_t result;
  const size_t colon = aTableName.find(':');
  // A colon with something behind it is refused here with its own message, as in "a:b". A colon at
  // the very end passes this test, and the name goes to the identifier check with the colon still
  // in it.
  if (colon != std::string_view::npos && colon + 1 < aTableName.size()) {
    result = EzbBaseException::zbSetMessage(
        zbErr::InvalidTableName, zbOriginalMessageMarker() + " Child name separators \":\" are not allowed.");
  } else {
    std::string_view name = aTableName;
    // A server-wide temporary table: the brackets are no part of the name.
    if (name.size() >= 3 && name.front() == '<' && name.back() == '>') name = name.substr(1, name.size() - 2);
    result = zbCheckValidIdentifier(name, zbErr::InvalidTableName, false, aAllowSystem);
  }
  // An empty name can be reported as a table that does not exist, for callers that look a table up
  // and do not create one. Other invalid names keep their code.
  if (result != 0 && aEmptyAsUnknown && aTableName.empty()) result = zbErr::TableDoesNotExist;
  return result;
}

uint32_t zbCheckValidRelativeTableName(std::string_view aTableName) {
  std::string_view rest = aTableName;
  // Walks the path segment by segment at the colons. "..:a:b" is read as "..", "a" and "b"; "."
  // and ".." are steps within the path and are not checked as identifiers. The first bad segment
  // decides the result, and a single colon at the end is accepted.
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view segment = rest.substr(0, colon);
    if (segment != "." && segment != "..") {
      const uint32_t result = zbCheckValidIdentifier(segment, zbErr::InvalidTableName, false, true);
      if (result != 0) return result;
    }
    if (colon == std::string_view::npos) return 0;
    rest = rest.substr(colon + 1);
    if (rest.empty()) return 0;
  }
}

uint32_t zbCheckValidTableName(std::string_view aTableName, bool aEmptyAsUnknown, bool aAllowSystem) {
  const size_t colon = aTableName.find(':');
  // Splits "t:..:u" into the root "t" and the relative part "..:u". The root is checked with false
  // for aEmptyAsUnknown, so ":u", whose root is empty, stays an invalid name; only a completely
  // empty name becomes TableDoesNotExist below.
  uint32_t result = zbCheckValidRootTableName(aTableName.substr(0, colon), false, aAllowSystem);
  if (result == 0 && colon != std::string_view::npos && colon + 1 < aTableName.size())
    result = zbCheckValidRelativeTableName(aTableName.substr(colon + 1));
  if (result != 0 && aEmptyAsUnknown && aTableName.empty()) result = zbErr::TableDoesNotExist;
  return result;
}

uint32_t zbCheckValidAliasName(std::string_view aAliasName, bool aEmptyAsUnknown) {
  // System names are let through at this point, and the name is judged by form alone; whether the
  // alias exists is not looked at. An empty name can be turned into UnknownDatabase, so that it
  // reads like a failed search.
  uint32_t result = zbCheckValidIdentifier(aAliasName, zbErr::InvalidAliasName, false, true);
  if (result != 0 && aEmptyAsUnknown && aAliasName.empty()) result = zbErr::UnknownDatabase;
  return result;
}

uint32_t zbCheckValidStoredProcName(std::string_view aStoredProcName, bool aEmptyAsUnknown) {
  // Same pattern as for aliases, with ObjectNotFound as the answer for an empty name when the
  // caller asks for it.
  uint32_t result = zbCheckValidIdentifier(aStoredProcName, zbErr::InvalidName, false, true);
  if (result != 0 && aEmptyAsUnknown && aStoredProcName.empty()) result = zbErr::ObjectNotFound;
  return result;
}

// ---------------------------------------------------------------------------
// The class activator hook

namespace {
// Null stands for no hook set, so users of zbGetClassActivatorHook must test before calling. Being
// atomic, it can be exchanged while other threads read it, but a thread that has already fetched
// the old hook may still call it afterwards.
std::atomic<TzbClassActivatorHook> gClassActivatorHook{nullptr};
}  // namespace

void zbSetClassActivatorHook(TzbClassActivatorHook aHook) noexcept { gClassActivatorHook.store(aHook); }

TzbClassActivatorHook zbGetClassActivatorHook() noexcept { return gClassActivatorHook.load(); }
