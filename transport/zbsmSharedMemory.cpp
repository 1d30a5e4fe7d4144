#include "transport/zbsmSharedMemory.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/zbCriticalSection.h"
#include "platform/zbEvent.h"
#include "platform/zbSystem.h"
#include "transport/zbllTransport.h"
#include "transport/zbptBasePooledTransport.h"

namespace {

// The object kind of a section ("zbsc").
constexpr uint32_t kSectionKind = 0x6373627Au;
// WriterClaimed of a section that takes any number of writers.
constexpr uint32_t kAnyWriters = 0xFFFFFFFFu;
// The last OS error when the mutex owner does not answer (invalid parameter).
constexpr uint32_t kNoAnswerError = EINVAL;
std::atomic<uint32_t> gWriteTimeout{zbSharedMemoryWriteTimeout};

TzbShmOpenParams SectionParams(TzbShmOpenMode aMode) {
  TzbShmOpenParams params;
  params.Mode = aMode;
  params.Kind = kSectionKind;
  params.PayloadSize = zbSharedMemorySize;
  return params;
}

// Raises the OS error aError (errno) with the class name as action text.
[[noreturn]] void RaiseOSError(const std::string& aClassName, int aError) {
  zbSetLastOSError(static_cast<uint32_t>(aError));
  zbRaiseLastOSError(aClassName);
}

}  // namespace

uint32_t zbSetSharedMemoryWriteTimeout(uint32_t aTimeoutMs) noexcept {
  return gWriteTimeout.exchange(aTimeoutMs == 0 ? zbSharedMemoryWriteTimeout : aTimeoutMs, std::memory_order_relaxed);
}

struct TzbSharedMemoryBase::TControl {
  std::atomic<uint32_t> WriterReady;
  std::atomic<uint32_t> ReaderReady;
  std::atomic<uint32_t> Disconnected;
  std::atomic<uint32_t> WriterClaimed;
  TzbShmLockWord DisconnectMutex;
};
static_assert(sizeof(TzbSharedMemoryBase::TControl) <= zbShmControlSize);

// --- The mutex owner's registry ---------------------------------------------------

// The disconnect mutexes the owner thread holds, each with its object, which
// stays mapped while held. A section gives its mutex back when it closes;
// the thread frees the rest when it ends. Outlives both, since sections may
// close after their transport's mutex owner is gone.
class TzbSharedMemoryMutexRegistry {
 public:
  void Add(const TzbShmMutexRef& aMutex, uint32_t aOwnerTid) {
    std::lock_guard<std::mutex> guard(fLock);
    fHeld.push_back({aMutex, aOwnerTid});
  }

  void Release(TzbShmLockWord* aLock) {
    TzbShmMutexRef gone;
    {
      std::lock_guard<std::mutex> guard(fLock);
      for (auto it = fHeld.begin(); it != fHeld.end(); ++it) {
        if (it->Mutex.Lock != aLock) continue;
        zbShmLockReleaseFor(*aLock, it->OwnerTid);
        gone = std::move(it->Mutex);
        fHeld.erase(it);
        break;
      }
    }
    // gone unmaps here, outside the lock, when it was the last reference.
  }

  void ReleaseAll() {
    std::vector<THeld> held;
    {
      std::lock_guard<std::mutex> guard(fLock);
      held.swap(fHeld);
      for (THeld& entry : held) zbShmLockReleaseFor(*entry.Mutex.Lock, entry.OwnerTid);
    }
  }

 private:
  struct THeld {
    TzbShmMutexRef Mutex;
    uint32_t OwnerTid;
  };
  std::mutex fLock;
  std::vector<THeld> fHeld;
};

// --- TzbSharedMemoryMutexOwner -----------------------------------------------------

namespace {

// What AcquireMutex hands the owner thread and gets back.
struct TAcquireRequest {
  const TzbShmMutexRef* Mutex;
  uint32_t TimeOut;
  uint32_t Result = zbWaitFailed;
  uint32_t LastError = kNoAnswerError;
  bool Answered = false;
};

}  // namespace

TzbSharedMemoryMutexOwner::TzbSharedMemoryMutexOwner(TzbBaseTransport* aTransport)
    : TzbMessageThread(zbThreadPriorityHighest), smoRegistry(std::make_shared<TzbSharedMemoryMutexRegistry>()) {
  if (aTransport != nullptr)
    zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
  else
    zbtName = ClassName();
}

TzbSharedMemoryMutexOwner::~TzbSharedMemoryMutexOwner() = default;

void TzbSharedMemoryMutexOwner::BeforeDestruction() {
  TzbMessageThread::BeforeDestruction();
  // The thread has freed what it held; this covers a thread that never ran.
  smoRegistry->ReleaseAll();
}

uint32_t TzbSharedMemoryMutexOwner::AcquireMutex(const TzbShmMutexRef& aMutex, uint32_t aTimeOut) {
  TAcquireRequest request{&aMutex, aTimeOut};
  if (aMutex.Lock == nullptr || aMutex.Object == nullptr) {
    zbSetLastOSError(kNoAnswerError);
    return zbWaitFailed;
  }
  TzbMessageThread::PerformSend(this, zbSharedMemoryAcquireMutexMsg, reinterpret_cast<uint64_t>(&request), 0);
  if (!request.Answered) {
    zbSetLastOSError(kNoAnswerError);
    return zbWaitFailed;
  }
  zbSetLastOSError(request.LastError);
  return request.Result;
}

void TzbSharedMemoryMutexOwner::Dispatch(TzbMessage& aMessage) {
  if (aMessage.Msg != zbSharedMemoryAcquireMutexMsg) {
    TzbMessageThread::Dispatch(aMessage);
    return;
  }
  auto* request = reinterpret_cast<TAcquireRequest*>(aMessage.WParam);
  try {
    errno = 0;
    request->Result = zbShmLockAcquire(*request->Mutex->Lock, request->TimeOut);
    request->LastError = static_cast<uint32_t>(errno);
    if (request->Result == zbWaitObject0 || request->Result == zbWaitAbandoned)
      smoRegistry->Add(*request->Mutex, zbGetCurrentThreadId());
  } catch (...) {
    request->Result = zbWaitFailed;
    request->LastError = kNoAnswerError;
  }
  request->Answered = true;
  aMessage.Result = 1;
}

void TzbSharedMemoryMutexOwner::DoAfterExecute() {
  // Ending frees every mutex still held, which wakes every peer waiting on
  // one: the sections of this process are gone for them.
  smoRegistry->ReleaseAll();
  TzbMessageThread::DoAfterExecute();
}

// --- TzbSharedMemoryBase -------------------------------------------------------------

TzbSharedMemoryBase::~TzbSharedMemoryBase() { CloseHandles(); }

TzbSharedMemoryBase::TControl* TzbSharedMemoryBase::ControlOf(const TzbShmObject& aSection) noexcept {
  return reinterpret_cast<TControl*>(aSection.Control());
}

std::shared_ptr<TzbShmObject> TzbSharedMemoryBase::Section() const {
  std::lock_guard<std::mutex> guard(smLock);
  return smSharedMemory;
}

[[noreturn]] void TzbSharedMemoryBase::RaiseDisconnected() { throw EzbSharedMemoryDisconnected(); }

void TzbSharedMemoryBase::CheckConnected() {
  if (smDisconnected.load(std::memory_order_acquire)) RaiseDisconnected();
}

bool TzbSharedMemoryBase::Disconnected() {
  if (!smDisconnected.load(std::memory_order_acquire)) {
    std::shared_ptr<TzbShmObject> section = Section();
    if (section == nullptr || ControlOf(*section)->Disconnected.load(std::memory_order_acquire) != 0) Disconnect();
  }
  return smDisconnected.load(std::memory_order_acquire);
}

void TzbSharedMemoryBase::Unlock() {
  if (smDisconnected.load(std::memory_order_acquire)) {
    smViewPin.reset();
    RaiseDisconnected();
  }
  if (smUnlocked) return;
  std::shared_ptr<TzbShmObject> section = Section();
  if (section == nullptr) {
    smViewPin.reset();
    RaiseDisconnected();
  }
  TControl* control = ControlOf(*section);
  zbShmSignalHandOver(smIsReader ? control->ReaderReady : control->WriterReady);
  smUnlocked = true;
  smViewPin.reset();
}

void TzbSharedMemoryBase::Disconnect() {
  if (smDisconnected.load(std::memory_order_acquire)) return;
  if (smDisconnecting.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  smDisconnectOnDestroy.store(true, std::memory_order_release);
  CloseHandles();
  smDisconnected.store(true, std::memory_order_release);
}

void TzbSharedMemoryBase::CloseHandles() {
  std::shared_ptr<TzbShmObject> section;
  {
    std::lock_guard<std::mutex> guard(smLock);
    section = std::move(smSharedMemory);
  }
  if (section == nullptr) return;
  TControl* control = ControlOf(*section);
  if (smDisconnectOnDestroy.load(std::memory_order_acquire))
    zbShmSignalDisconnected(control->Disconnected, &control->WriterReady, &control->ReaderReady);
  if (smMutexOwner != nullptr) smMutexOwner->Release(&control->DisconnectMutex);
  // The name goes with its creator; peers that hold the object keep it mapped.
  section->Unlink();
  // The view stays mapped while a Read or Write on another thread holds it
  // (smViewPin), or while the linked side or a waiter holds the section.
}

void TzbSharedMemoryBase::LinkWith(TzbSharedMemoryBase* aSharedMemory) {
  if (aSharedMemory == nullptr || aSharedMemory == this) return;
  std::shared_ptr<TzbShmObject> other = aSharedMemory->Section();
  if (other == nullptr) return;  // closed: every wait already ends on the disconnect
  TzbShmLockWord* otherMutex = &ControlOf(*other)->DisconnectMutex;
  {
    std::lock_guard<std::mutex> guard(smLock);
    if (smMutexDisconnected2 == otherMutex) return;
    smLinkedSection = std::move(other);
    smMutexDisconnected2 = otherMutex;
  }
  aSharedMemory->LinkWith(this);
}

TzbSharedMemoryBase::TWaitOutcome TzbSharedMemoryBase::WaitForArray(const std::shared_ptr<TzbShmObject>& aSection, uint32_t aTimeoutMs) {
  TControl* control = ControlOf(*aSection);
  TzbShmWaitSet set;
  set.Disconnected = &control->Disconnected;
  set.Locks[0] = &control->DisconnectMutex;
  set.LockCount = 1;
  {
    std::lock_guard<std::mutex> guard(smLock);
    if (smMutexDisconnected2 != nullptr) set.Locks[set.LockCount++] = smMutexDisconnected2;
  }
  set.HandOver = smIsReader ? &control->WriterReady : &control->ReaderReady;
  const uint32_t result = zbShmWaitForAny(set, aTimeoutMs);
  // A mutex found free or abandoned is now ours: give it straight back.
  for (uint32_t i = 0; i < set.LockCount; ++i) {
    if (result == zbWaitObject0 + i + 1 || result == zbWaitAbandoned + i + 1) zbShmLockRelease(*set.Locks[i]);
  }
  if (result == zbWaitObject0 + set.LockCount + 1) return TWaitOutcome::HandOver;
  return result == zbWaitTimeout ? TWaitOutcome::TimedOut : TWaitOutcome::Gone;
}

// --- TzbSharedMemoryServer -------------------------------------------------------------

TzbSharedMemoryServer::TzbSharedMemoryServer(const TzbGetNamePrefix& aGetNamePrefix, const void* aSD,
                                             TzbSharedMemoryMutexOwner* aOwner, const std::string& aName) {
  smIsReader = true;
  smDisconnectOnDestroy.store(true, std::memory_order_relaxed);
  if (aName.empty()) {
    const std::string prefix = aGetNamePrefix ? aGetNamePrefix() : std::string();
    smName = prefix + "TzbSharedMemoryServer_" + std::to_string(::getpid()) + "_" +
             std::to_string(reinterpret_cast<uintptr_t>(this));
  } else {
    smName = aName;
  }
  // Linux has no security descriptors: the scope's mode is the only one.
  if (aSD != nullptr || aOwner == nullptr) RaiseOSError(ClassName(), EINVAL);

  std::shared_ptr<TzbShmObject> section =
      TzbShmObject::CreateUnnamed(smName + "_SharedMemory", SectionParams(TzbShmOpenMode::Create));
  if (section == nullptr) RaiseOSError(ClassName(), errno);
  TControl* control = ControlOf(*section);
  control->WriterClaimed.store(aName.empty() ? 0 : kAnyWriters, std::memory_order_relaxed);

  // Taken before the name is published, so no writer ever finds it free.
  TzbShmMutexRef mutex{section, &control->DisconnectMutex};
  const uint32_t acquired = aOwner->AcquireMutex(mutex, 0);
  if (acquired != zbWaitObject0) RaiseOSError(ClassName(), static_cast<int>(zbGetLastOSError()));
  smMutexOwner = aOwner->Registry();
  if (!section->Publish()) {
    const int error = errno;
    smMutexOwner->Release(&control->DisconnectMutex);
    RaiseOSError(ClassName(), error);
  }
  {
    std::lock_guard<std::mutex> guard(smLock);
    smSharedMemory = section;
  }
  smSharedMemoryView = section->Payload();
  Unlock();
}

PzbSharedMemory TzbSharedMemoryServer::Read(bool aUseNetIdle) { return Read(aUseNetIdle, zbInfinite); }

PzbSharedMemory TzbSharedMemoryServer::Read(bool aUseNetIdle, uint32_t aTimeout) {
  CheckConnected();
  Unlock();
  smUnlocked = false;

  TzbNetIdleEvent netIdle;
  uint32_t interval = zbInfinite, mask = 0;
  bool useNetIdle = aUseNetIdle && TzbBasePooledTransport::GetNetIdle(netIdle, interval, mask);
  if (!useNetIdle) interval = zbInfinite;
  const uint64_t start = zbGetTickCount64();
  for (;;) {
    std::shared_ptr<TzbShmObject> section = Section();
    if (section == nullptr) break;
    // The slice: the net-idle interval, cut to what is left of the limit.
    uint32_t slice = interval;
    if (aTimeout != zbInfinite) {
      const uint64_t spent = zbGetTickCount64() - start;
      if (spent >= aTimeout) return nullptr;
      slice = static_cast<uint32_t>(std::min<uint64_t>(slice, aTimeout - spent));
    }
    const TWaitOutcome outcome = WaitForArray(section, slice);
    if (outcome == TWaitOutcome::HandOver) {
      smViewPin = std::move(section);
      return smSharedMemoryView;
    }
    if (outcome == TWaitOutcome::TimedOut) {
      // Linux has no window input to wake for: the mask is not used.
      if (useNetIdle && slice == interval) {
        section.reset();
        netIdle(this, nullptr);
        useNetIdle = TzbBasePooledTransport::GetNetIdle(netIdle, interval, mask);
        if (!useNetIdle) interval = zbInfinite;
      }
      if (useNetIdle || aTimeout != zbInfinite) continue;
    }
    break;  // the flag, a mutex freed or abandoned, a failed wait
  }
  Disconnect();
  RaiseDisconnected();
}

// --- TzbSharedMemoryClient -------------------------------------------------------------

TzbSharedMemoryClient::TzbSharedMemoryClient(const std::string& aName, bool aDisconnectOnDestroy, TzbShmTrust aTrust) {
  smName = aName;
  TzbShmOpenParams params = SectionParams(TzbShmOpenMode::Open);
  params.Trust = aTrust;
  std::shared_ptr<TzbShmObject> section = TzbShmObject::Open(smName + "_SharedMemory", params);
  if (section == nullptr) RaiseOSError(ClassName(), errno);
  // A connection's section takes one writer: a second one could mix its
  // pieces into the first one's messages.
  TControl* control = ControlOf(*section);
  uint32_t claim = 0;
  if (control->WriterClaimed.load(std::memory_order_acquire) != kAnyWriters &&
      !control->WriterClaimed.compare_exchange_strong(claim, 1, std::memory_order_acq_rel))
    RaiseOSError(ClassName(), EBUSY);
  {
    std::lock_guard<std::mutex> guard(smLock);
    smSharedMemory = section;
  }
  smSharedMemoryView = section->Payload();
  smDisconnectOnDestroy.store(aDisconnectOnDestroy, std::memory_order_relaxed);
  smUnlocked = true;
}

PzbSharedMemory TzbSharedMemoryClient::Write() {
  CheckConnected();
  if (!smUnlocked) throw EzbSharedMemoryLocked("SharedMemory is locked");
  if (std::shared_ptr<TzbShmObject> section = Section()) {
    if (WaitForArray(section, gWriteTimeout.load(std::memory_order_relaxed)) == TWaitOutcome::HandOver) {
      smUnlocked = false;
      smViewPin = std::move(section);
      return smSharedMemoryView;
    }
  }
  // A mutex freed or abandoned, the flag, or the reader kept the section.
  Disconnect();
  RaiseDisconnected();
}

void TzbSharedMemoryClient::WriteBuffer(const void* aBuffer, TzbSharedBufferSize aBufferSize) {
  if (aBufferSize > zbSharedMemorySize) throw ERangeError("SharedMemory buffer too large");
  PzbSharedMemory view = Write();
  if (aBufferSize > 0) std::memcpy(view, aBuffer, aBufferSize);
  Unlock();
}
