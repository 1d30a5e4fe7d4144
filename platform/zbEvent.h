#pragma once
// Events as the engine's locks and signals expect them: auto-reset (a Set
// releases one waiter, and the event clears as that waiter leaves) or
// manual-reset (set until Reset, releasing every waiter), with waits bounded
// by a time-out in milliseconds. Wait results keep the numbers callers
// compare against (0 when the event was set).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

inline constexpr uint32_t zbWaitObject0 = 0;
inline constexpr uint32_t zbWaitTimeout = 258;
inline constexpr uint32_t zbWaitFailed = 0xFFFFFFFF;
// As a time-out: wait without limit.
inline constexpr uint32_t zbInfinite = 0xFFFFFFFF;

// Any thread may Set, Reset and Wait at any time; only destruction must wait
// until no thread uses the event. A waiter released by a Set counts as done
// with it: it may free the event as soon as its Wait returns, even while the
// setter is still leaving Set.
class TzbPlatformEvent {
 public:
  TzbPlatformEvent(bool aManualReset, bool aInitialState) noexcept
      : fManualReset(aManualReset), fSignaled(aInitialState) {}
  // Waits for a setter still inside Set.
  ~TzbPlatformEvent();
  TzbPlatformEvent(const TzbPlatformEvent&) = delete;
  TzbPlatformEvent& operator=(const TzbPlatformEvent&) = delete;

  void Set();
  void Reset() noexcept { fSignaled.store(false, std::memory_order_release); }
  // zbWaitObject0, zbWaitTimeout, or zbWaitFailed with the thread's last
  // OS error set.
  uint32_t Wait(uint32_t aTimeoutMs);
  bool ManualReset() const noexcept { return fManualReset; }

 private:
  // Takes the signal when it is there (an auto-reset event clears it).
  bool TryConsume() noexcept;

  const bool fManualReset;
  std::atomic<bool> fSignaled;
  // Orders a waiter's last look at fSignaled before its sleep. A Set makes the
  // flag visible and notifies only while holding it, so whoever takes it after
  // a Set knows the setter no longer touches the event.
  std::mutex fLock;
  std::condition_variable fWake;
};
