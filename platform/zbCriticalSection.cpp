#include "platform/zbCriticalSection.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>

namespace {

void FutexWait(std::atomic<uint32_t>& aWord, uint32_t aExpected) noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&aWord), FUTEX_WAIT_PRIVATE, aExpected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>& aWord) noexcept {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&aWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Asked once per thread: the system call costs more than a lock round.
thread_local uint32_t tCachedThreadId = 0;

// The child of a fork runs as a new thread; with the parent's id it could
// pass for the owner of a padlock or portal, or share its id with a thread
// that later gets the parent's number.
void ForgetThreadIdInChild() noexcept { tCachedThreadId = 0; }

}  // namespace

uint32_t zbGetCurrentThreadId() noexcept {
  if (tCachedThreadId == 0) {
    [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild);
    tCachedThreadId = static_cast<uint32_t>(gettid());
  }
  return tCachedThreadId;
}

bool TzbCriticalSection::TryEnter() noexcept {
  const uint32_t self = zbGetCurrentThreadId();
  if (fOwner.load(std::memory_order_relaxed) == self) {
    ++fRecursion;
    return true;
  }
  uint32_t expected = 0;
  if (!fState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    return false;
  fOwner.store(self, std::memory_order_relaxed);
  fRecursion = 1;
  return true;
}

void TzbCriticalSection::Enter() noexcept {
  const uint32_t self = zbGetCurrentThreadId();
  if (fOwner.load(std::memory_order_relaxed) == self) {
    ++fRecursion;
    return;
  }
  uint32_t expected = 0;
  if (!fState.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
    EnterContended();
  fOwner.store(self, std::memory_order_relaxed);
  fRecursion = 1;
}

void TzbCriticalSection::EnterContended() noexcept {
  // The spin count is spent in pauses; the lock is looked at after each
  // round, and rounds grow so that spinners do not all pounce at once.
  uint32_t round = 1;
  for (uint32_t spent = 0; spent < fSpinCount; spent += round) {
    for (uint32_t i = 0; i < round; ++i) CpuRelax();
    uint32_t expected = 0;
    if (fState.load(std::memory_order_relaxed) == 0 &&
        fState.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    if (round < 64) round *= 2;
  }
  // Marking the lock 2 makes the holder's Leave wake a sleeper; whoever takes
  // it through this path keeps it marked, as other sleepers may remain.
  uint32_t state = fState.exchange(2, std::memory_order_acquire);
  while (state != 0) {
    FutexWait(fState, 2);
    state = fState.exchange(2, std::memory_order_acquire);
  }
}

void TzbCriticalSection::Leave() noexcept {
  if (!OwnedByCurrentThread()) {
    assert(!"TzbCriticalSection::Leave by a thread that does not own it");
    return;
  }
  if (--fRecursion > 0) return;
  fOwner.store(0, std::memory_order_relaxed);
  if (fState.exchange(0, std::memory_order_release) == 2) FutexWakeOne(fState);
}
