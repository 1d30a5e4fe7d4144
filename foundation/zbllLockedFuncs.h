#pragma once
// Atomic routines and the lock-free list head shared by the allocator and
// the other primitives.
//
// A list head is one 16-byte value: the first entry and a sequence. Both
// change together by one 128-bit compare-exchange, and every change adds 1
// to the sequence, so a pop that read a first entry which was popped and
// pushed again meanwhile fails its exchange instead of corrupting the list.
//
// Counted lists split the sequence: the low 32 bits count changes, the high
// 32 bits count the entries. A list is used either only with the counted
// routines (PopLimited, PushLimited) or only with the plain ones.
//
// Entries are not owned by the list. A pop may read the link of an entry
// that another thread has just taken; such an entry must stay readable
// memory (engine memory does), its value is then discarded.

#include <cstdint>

// Every element of a lock-free list begins with one.
struct TzbListEntry {
  TzbListEntry* leNext;
};
using PzbListEntry = TzbListEntry*;

struct alignas(16) TzbListHead {
  TzbListEntry* lhFirst = nullptr;
  uint64_t lhSequence = 0;
};
static_assert(sizeof(TzbListHead) == 16);

// Bit numbers count from bit 0 of the first 64-bit word (little-endian, so
// bit n lies in byte n / 8); the bits need no alignment.
bool zbLockedBitSet(void* aBits, uint32_t aBit) noexcept;    // old bit
bool zbLockedBitReset(void* aBits, uint32_t aBit) noexcept;  // old bit
bool zbBitTest(const void* aBits, uint32_t aBit) noexcept;

int32_t zbLockedCompareExchange(int32_t& aTarget, int32_t aNewValue,
                                int32_t aComparand) noexcept;     // old value
int32_t zbLockedDecrement(int32_t& aCounter) noexcept;            // new value
int32_t zbLockedAdd(int32_t& aCounter, int32_t aDelta) noexcept;  // old value

// On failure aComparand receives the head's current value.
bool zbListHeadCompareExchange(TzbListHead& aHead, const TzbListHead& aNewValue,
                               TzbListHead& aComparand) noexcept;
void zbListHeadInit(TzbListHead& aHead) noexcept;
TzbListEntry* zbListHeadPop(TzbListHead& aHead) noexcept;  // nil when empty
void zbListHeadPush(TzbListHead& aHead, TzbListEntry* aEntry) noexcept;
// aFirst..aLast must already be linked through leNext.
void zbListHeadPushChain(TzbListHead& aHead, TzbListEntry* aFirst, TzbListEntry* aLast) noexcept;
// Detaches the whole chain; its first entry, nil when empty.
TzbListEntry* zbListHeadPopAll(TzbListHead& aHead) noexcept;
// Counted pop: nil unless the count is above aLimit.
TzbListEntry* zbListHeadPopLimited(TzbListHead& aHead, uint32_t aLimit) noexcept;
// Counted push: the new count, or 0 with the list unchanged when the count
// would exceed aLimit.
uint32_t zbListHeadPushLimited(TzbListHead& aHead, TzbListEntry* aEntry, uint32_t aLimit) noexcept;
