#pragma once
// The re-entrant lock the engine's padlocks stand on, and the 32-bit thread
// id that locks use to know their owner.

#include <atomic>
#include <cstdint>

// The kernel's id of the calling thread; never 0. A forked child gets its
// own, not the id of the parent thread that forked.
uint32_t zbGetCurrentThreadId() noexcept;

// Re-entrant per thread: the owner may Enter again and must Leave as often.
// A contended Enter first spins aSpinCount rounds (useful when the holder
// keeps the lock only briefly), then sleeps until the lock is handed back.
class TzbCriticalSection {
 public:
  explicit TzbCriticalSection(uint32_t aSpinCount = 0) noexcept : fSpinCount(aSpinCount) {}
  TzbCriticalSection(const TzbCriticalSection&) = delete;
  TzbCriticalSection& operator=(const TzbCriticalSection&) = delete;

  void Enter() noexcept;
  // Enters only when that needs no wait (free, or already owned by the caller).
  bool TryEnter() noexcept;
  // Only the owner may leave.
  void Leave() noexcept;

  bool OwnedByCurrentThread() const noexcept {
    return fOwner.load(std::memory_order_relaxed) == zbGetCurrentThreadId();
  }
  uint32_t SpinCount() const noexcept { return fSpinCount; }

 private:
  void EnterContended() noexcept;

  // 0 free, 1 held, 2 held and a thread may sleep on it.
  std::atomic<uint32_t> fState{0};
  std::atomic<uint32_t> fOwner{0};
  uint32_t fRecursion = 0;  // changed by the owner only
  const uint32_t fSpinCount;
};
