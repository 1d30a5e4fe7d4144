#pragma once
// The server's locks and signals: the padlock (a re-entrant critical
// section), the auto-reset event with its process-wide handle pool, the
// cached manual-reset event, the lock-free pointer stack, and the per-thread
// breath method through which a long request lets its transport start
// another worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllException.h"
#include "foundation/zbllLockedFuncs.h"
#include "platform/zbCriticalSection.h"

class TzbPlatformEvent;
// An event handle as the pool hands it out.
using TzbEventHandle = TzbPlatformEvent*;

ZB_DECLARE_ENGINE_EXCEPTION(EzbSyncException);

// Spins before it sleeps when created with aFastLock.
class TzbPadlock : public TzbObject {
 public:
  static constexpr uint32_t zbFastLockSpinCount = 4000;

  explicit TzbPadlock(bool aFastLock = false) noexcept : plCritSect(aFastLock ? zbFastLockSpinCount : 0) {}

  void Lock() noexcept { plCritSect.Enter(); }
  void Unlock() noexcept { plCritSect.Leave(); }
  // True when entered without waiting.
  bool TryLock() noexcept { return plCritSect.TryEnter(); }
  bool FastLock() const noexcept { return plCritSect.SpinCount() != 0; }

  // For a padlock held in a variable that may still be nil: creates,
  // publishes (one creator wins a race; the others free their own) and
  // returns holding the published padlock once.
  static void CreateAndLock(TzbPadlock*& aPadlock, bool aFastLock);

 private:
  TzbCriticalSection plCritSect;
};

// Holds a padlock for a scope.
class TzbPadlockHold {
 public:
  explicit TzbPadlockHold(TzbPadlock& aLock) noexcept : fLock(aLock) { fLock.Lock(); }
  ~TzbPadlockHold() { fLock.Unlock(); }
  TzbPadlockHold(const TzbPadlockHold&) = delete;
  TzbPadlockHold& operator=(const TzbPadlockHold&) = delete;

 private:
  TzbPadlock& fLock;
};

// Lock-free stack of pointers; any number of threads may push and pop at
// once. Nodes come from 4 KB pages that are returned only with the stack.
class TzbThreadSafeStack : public TzbObject {
 public:
  TzbThreadSafeStack() noexcept = default;
  ~TzbThreadSafeStack() override;

  void Push(void* p);
  void* Pop() noexcept;  // nil when empty
  // May lag the stack briefly while other threads push or pop.
  int32_t Count() const noexcept { return tssCount.load(std::memory_order_relaxed); }

 private:
  void Grow();

  std::atomic<int32_t> tssCount{0};
  TzbListHead tssPagesHead;
  TzbListHead tssFreeHead;
  TzbListHead tssStackHead;
};

// Event handles kept for reuse, so that waits need not create and close
// events.
class TzbEventPool : public TzbObject {
 public:
  TzbEventPool(uint32_t aInitialCount, uint32_t aRetainCount);
  ~TzbEventPool() override;

  // A stored handle, or a new auto-reset event; either may be set.
  TzbEventHandle Get();
  void Put(TzbEventHandle aHandle);
  // Closes stored handles beyond the retain count.
  void Flush() noexcept;
  int32_t Count() const noexcept { return epList->Count(); }

 private:
  std::unique_ptr<TzbThreadSafeStack> epList;
  uint32_t epRetainCount;
};

// An auto-reset event whose handle is borrowed from the global pool.
class TzbEvent : public TzbObject {
 public:
  TzbEvent();
  ~TzbEvent() override;

  // aTimeOut in milliseconds, 0 without limit. A time-out raises
  // EzbSyncException 15461; a failed wait raises it with 11047.
  void WaitFor(uint32_t aTimeOut);
  // The wait result: 0 when the event was set.
  uint32_t WaitForQuietly(uint32_t aTimeOut);
  void SignalEvent();
  TzbEventHandle Handle() const noexcept { return zbeEvent; }

 private:
  TzbEventHandle zbeEvent = nullptr;
};

class IzbManualEvent : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{3FB47BF4-FC5B-40ED-8E35-188230EA8B49}"};
  virtual void Signal() = 0;
  virtual void WaitFor() = 0;  // without limit
  virtual TzbEventHandle Handle() = 0;
};

// A manual-reset event, not set. Reused from a cache of up to 128 released
// events when one is there.
TzbIntf<IzbManualEvent> zbCreateManualEvent();

// The thread's breath method, nil when none is installed.
using TzbThreadBreathMethod = std::function<void()>;
// Installing over an installed method, or installing nil, is a programming
// error; so is clearing when none is installed.
void zbSetThreadBreath(TzbThreadBreathMethod aMethod);
void zbClearThreadBreath();
// Calls the thread's method when one is installed.
void zbBreath();

// Released manual events waiting in the cache for reuse.
uint32_t zbManualEventCacheCount() noexcept;
