#pragma once
// The lock-free list head shared by the allocator and the other primitives.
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

// On failure aComparand receives the head's current value.
bool zbListHeadCompareExchange(TzbListHead& aHead, const TzbListHead& aNewValue, TzbListHead& aComparand) noexcept;
void zbListHeadInit(TzbListHead& aHead) noexcept;
inline TzbListEntry* zbListHeadPop(TzbListHead& aHead) noexcept;  // nil when empty
inline void zbListHeadPush(TzbListHead& aHead, TzbListEntry* aEntry) noexcept;
// aFirst..aLast must already be linked through leNext.
inline void zbListHeadPushChain(TzbListHead& aHead, TzbListEntry* aFirst, TzbListEntry* aLast) noexcept;
// Detaches the whole chain; its first entry, nil when empty.
TzbListEntry* zbListHeadPopAll(TzbListHead& aHead) noexcept;
// Counted pop: nil unless the count is above aLimit.
TzbListEntry* zbListHeadPopLimited(TzbListHead& aHead, uint32_t aLimit) noexcept;
// Counted push: the new count, or 0 with the list unchanged when the count
// would exceed aLimit.
uint32_t zbListHeadPushLimited(TzbListHead& aHead, TzbListEntry* aEntry, uint32_t aLimit) noexcept;
// Whether the list has an entry at the moment of the look.
inline bool zbListHeadIsEmpty(const TzbListHead& aHead) noexcept {
  return __atomic_load_n(&aHead.lhFirst, __ATOMIC_ACQUIRE) == nullptr;
}

// --- the plain pop and push, inline: the allocator's fast path uses them -----

// The list heads rely on cmpxchg16b emitted inline: routed through a library
// the exchange would take a lock and the lists would no longer be lock-free.
#if !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "the lock-free list heads need a 128-bit compare-exchange (build with -mcx16)"
#endif

namespace zbmmLockFreeDetail {

typedef unsigned __int128 TzbHeadBits __attribute__((__may_alias__, __aligned__(16)));

inline unsigned __int128 Bits(const TzbListHead& aHead) noexcept {
  return __builtin_bit_cast(unsigned __int128, aHead);
}

inline bool Exchange(TzbListHead& aHead, const TzbListHead& aNewValue, TzbListHead& aComparand) noexcept {
  const unsigned __int128 expected = Bits(aComparand);
  const unsigned __int128 old =
      __sync_val_compare_and_swap(reinterpret_cast<TzbHeadBits*>(&aHead), expected, Bits(aNewValue));
  if (old == expected) return true;
  aComparand = __builtin_bit_cast(TzbListHead, old);
  return false;
}

// A first look at the head; the halves may come from two different states,
// which only makes the first exchange fail and hand back the real value.
inline TzbListHead Snapshot(const TzbListHead& aHead) noexcept {
  TzbListHead head;
  head.lhSequence = __atomic_load_n(&aHead.lhSequence, __ATOMIC_ACQUIRE);
  head.lhFirst = __atomic_load_n(&aHead.lhFirst, __ATOMIC_ACQUIRE);
  return head;
}

// The entry may have been taken (and even freed) by another thread since the
// head was read; the value is then stale and the exchange that follows fails.
__attribute__((no_sanitize("address", "thread"))) inline TzbListEntry* NextOf(TzbListEntry* aEntry) noexcept {
  return __atomic_load_n(&aEntry->leNext, __ATOMIC_RELAXED);
}

// After a lost exchange a thread waits a little, longer after each loss, so
// that contending threads stop taking the head's cache line from each other.
class TBackoff {
 public:
  void operator()() noexcept {
    for (uint32_t i = 0; i < fSpins; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (fSpins < kMaxSpins) fSpins <<= 1;
  }

 private:
  static constexpr uint32_t kMaxSpins = 64;
  uint32_t fSpins = 1;
};

}  // namespace zbmmLockFreeDetail

inline TzbListEntry* zbListHeadPop(TzbListHead& aHead) noexcept {
  using namespace zbmmLockFreeDetail;
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  for (TBackoff backoff;; backoff()) {
    if (!old.lhFirst) return nullptr;
    next.lhFirst = NextOf(old.lhFirst);
    next.lhSequence = old.lhSequence + 1;
    if (Exchange(aHead, next, old)) return old.lhFirst;
  }
}

inline void zbListHeadPushChain(TzbListHead& aHead, TzbListEntry* aFirst, TzbListEntry* aLast) noexcept {
  using namespace zbmmLockFreeDetail;
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  next.lhFirst = aFirst;
  for (TBackoff backoff;; backoff()) {
    // A stale pop may be reading this link right now; it discards the value.
    __atomic_store_n(&aLast->leNext, old.lhFirst, __ATOMIC_RELAXED);
    next.lhSequence = old.lhSequence + 1;
    if (Exchange(aHead, next, old)) return;
  }
}

inline void zbListHeadPush(TzbListHead& aHead, TzbListEntry* aEntry) noexcept {
  zbListHeadPushChain(aHead, aEntry, aEntry);
}
