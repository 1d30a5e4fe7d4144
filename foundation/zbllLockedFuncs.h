#pragma once
// Atomic routines and the lock-free list head shared by the allocator and
// the other primitives. The list head lives with the allocator, which stands
// below this library and needs it too.

#include <cstdint>

#include "foundation/memory/zbmmLockFree.h"

// Bit numbers count from bit 0 of the first 64-bit word (little-endian, so
// bit n lies in byte n / 8); the bits need no alignment.
bool zbLockedBitSet(void* aBits, uint32_t aBit) noexcept;    // old bit
bool zbLockedBitReset(void* aBits, uint32_t aBit) noexcept;  // old bit
bool zbBitTest(const void* aBits, uint32_t aBit) noexcept;

int32_t zbLockedCompareExchange(int32_t& aTarget, int32_t aNewValue,
                                int32_t aComparand) noexcept;     // old value
int32_t zbLockedDecrement(int32_t& aCounter) noexcept;            // new value
int32_t zbLockedAdd(int32_t& aCounter, int32_t aDelta) noexcept;  // old value
