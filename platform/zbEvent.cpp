#include "platform/zbEvent.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/zbRtl.h"

bool TzbPlatformEvent::TryConsume() noexcept {
  if (fManualReset) return fSignaled.load(std::memory_order_acquire);
  bool expected = true;
  return fSignaled.load(std::memory_order_relaxed) &&
         fSignaled.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
}

TzbPlatformEvent::~TzbPlatformEvent() {
  // A waiter may have seen the flag without the lock (its fast path) while
  // the setter still holds the lock to notify: let the setter leave first.
  std::lock_guard guard(fLock);
}

void TzbPlatformEvent::Set() {
  // A set event has no sleeper: every waiter looks at the flag under the lock
  // before it sleeps. The flag is published and announced under the lock, so
  // the setter is done with the event once a released waiter can run on; a
  // notification after the unlock could reach a condition variable that the
  // waiter has already freed.
  if (fSignaled.load(std::memory_order_acquire)) return;
  std::lock_guard guard(fLock);
  fSignaled.store(true, std::memory_order_release);
  if (fManualReset)
    fWake.notify_all();
  else
    fWake.notify_one();
}

uint32_t TzbPlatformEvent::Wait(uint32_t aTimeoutMs) {
  if (TryConsume()) return zbWaitObject0;
  try {
    std::unique_lock guard(fLock);
    if (aTimeoutMs == zbInfinite) {
      while (!TryConsume()) fWake.wait(guard);
      return zbWaitObject0;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (!TryConsume()) {
      if (fWake.wait_until(guard, deadline) == std::cv_status::timeout)
        return TryConsume() ? zbWaitObject0 : zbWaitTimeout;
    }
    return zbWaitObject0;
  } catch (const std::system_error& e) {
    zbSetLastOSError(static_cast<uint32_t>(e.code().value()));
    return zbWaitFailed;
  }
}
