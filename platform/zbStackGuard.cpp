#include "platform/zbStackGuard.h"

#include <pthread.h>

#include <cstdint>

namespace {

struct TzbStackGuardBounds {
  const char* Low = nullptr;  // the lowest address the stack may grow to
  size_t Size = 0;
};

// For the main thread the C library reads /proc/self/maps and the stack
// limit to tell, which must not happen once a check.
const TzbStackGuardBounds& StackGuardBounds() noexcept {
  thread_local const TzbStackGuardBounds bounds = [] {
    TzbStackGuardBounds result;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* base = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) {
        result.Low = static_cast<const char*>(base);
        result.Size = size;
      }
      pthread_attr_destroy(&attr);
    }
    return result;
  }();
  return bounds;
}

}  // namespace

size_t zbThreadStackSize() noexcept { return StackGuardBounds().Size; }

size_t zbStackRemaining() noexcept {
  const TzbStackGuardBounds& bounds = StackGuardBounds();
  if (!bounds.Low) return SIZE_MAX;
  // The frame's own address: the address checker may keep locals on a
  // separate stack of its own.
  const char* const here = static_cast<const char*>(__builtin_frame_address(0));
  return here > bounds.Low ? static_cast<size_t>(here - bounds.Low) : 0;
}
