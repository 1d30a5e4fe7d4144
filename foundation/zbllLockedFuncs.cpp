/*
 * Wraps std::atomic_ref around plain caller memory, so that ordinary integers and bitmap bytes can
 * be changed atomically, with acquire-release order. zbBitTest alone is a plain read and orders
 * nothing.
 */
#include "foundation/zbllLockedFuncs.h"

#include <atomic>

bool zbLockedBitSet(void* aBits, uint32_t aBit) noexcept {
  // Bit 11 lies in byte 11 >> 3 = 1, under mask 1 << 3 = 8.
  const auto mask = static_cast<uint8_t>(1u << (aBit & 7));
  std::atomic_ref<uint8_t> byte(static_cast<uint8_t*>(aBits)[aBit >> 3]);
  return (byte.fetch_or(mask, std::memory_order_acq_rel) & mask) != 0;
}

bool zbLockedBitReset(void* aBits, uint32_t aBit) noexcept {
  const auto mask = static_cast<uint8_t>(1u << (aBit & 7));
  std::atomic_ref<uint8_t> byte(static_cast<uint8_t*>(aBits)[aBit >> 3]);
  return (byte.fetch_and(static_cast<uint8_t>(~mask), std::memory_order_acq_rel) & mask) != 0;
}

bool zbBitTest(const void* aBits, uint32_t aBit) noexcept {
  return (static_cast<const uint8_t*>(aBits)[aBit >> 3] >> (aBit & 7)) & 1;
}

int32_t zbLockedCompareExchange(int32_t& aTarget, int32_t aNewValue, int32_t aComparand) noexcept {
  // On failure the call stores the value it found in aComparand; on success aComparand already
  // equals it, so either way the old value is returned.
  std::atomic_ref<int32_t>(aTarget).compare_exchange_strong(aComparand, aNewValue, std::memory_order_acq_rel);
  return aComparand;
}

int32_t zbLockedDecrement(int32_t& aCounter) noexcept {
  return std::atomic_ref<int32_t>(aCounter).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

int32_t zbLockedAdd(int32_t& aCounter, int32_t aDelta) noexcept {
  return std::atomic_ref<int32_t>(aCounter).fetch_add(aDelta, std::memory_order_acq_rel);
}
