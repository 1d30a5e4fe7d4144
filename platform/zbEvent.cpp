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

void TzbPlatformEvent::Set() {
  // A set event has no sleeper: every waiter looks at the flag under the lock
  // before it sleeps, and the change to set is made under the lock and then
  // announced.
  if (fSignaled.load(std::memory_order_acquire)) return;
  {
    std::lock_guard guard(fLock);
    fSignaled.store(true, std::memory_order_release);
  }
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
