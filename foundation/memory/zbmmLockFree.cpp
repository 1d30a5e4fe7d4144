/*
 * Pops and pushes here build a new head from a snapshot and try to swap it in. A lost exchange
 * refreshes the snapshot, so the empty and limit tests run again on current values.
 */
#include "foundation/memory/zbmmLockFree.h"

namespace {

using namespace zbmmLockFreeDetail;

constexpr uint64_t kChangeMask = 0xFFFFFFFFu;

// The halves are computed apart so a wrapping change count cannot carry into the entry count:
// 0x00000002FFFFFFFF with +1 gives 0x0000000300000000.
inline uint64_t CountedSequence(uint64_t aSequence, int aCountDelta) noexcept {
  const uint64_t count = (aSequence >> 32) + static_cast<uint64_t>(static_cast<int64_t>(aCountDelta));
  return (count << 32) | ((aSequence + 1) & kChangeMask);
}

}  // namespace

bool zbListHeadCompareExchange(TzbListHead& aHead, const TzbListHead& aNewValue, TzbListHead& aComparand) noexcept {
  return Exchange(aHead, aNewValue, aComparand);
}

// Two separate stores, so no other thread may be using the head yet.
void zbListHeadInit(TzbListHead& aHead) noexcept {
  __atomic_store_n(&aHead.lhFirst, nullptr, __ATOMIC_RELAXED);
  __atomic_store_n(&aHead.lhSequence, uint64_t{0}, __ATOMIC_RELEASE);
}

TzbListEntry* zbListHeadPopAll(TzbListHead& aHead) noexcept {
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  for (TBackoff backoff;; backoff()) {
    if (!old.lhFirst) return nullptr;
    // next.lhFirst stays nil, so the swap detaches everything without reading a link.
    next.lhSequence = old.lhSequence + 1;
    if (Exchange(aHead, next, old)) return old.lhFirst;
  }
}

TzbListEntry* zbListHeadPopLimited(TzbListHead& aHead, uint32_t aLimit) noexcept {
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  for (TBackoff backoff;; backoff()) {
    // With aLimit 2, a count of 3 pops and leaves 2; a count of 2 gives nil.
    if (!old.lhFirst || (old.lhSequence >> 32) <= aLimit) return nullptr;
    next.lhFirst = NextOf(old.lhFirst);
    next.lhSequence = CountedSequence(old.lhSequence, -1);
    if (Exchange(aHead, next, old)) return old.lhFirst;
  }
}

uint32_t zbListHeadPushLimited(TzbListHead& aHead, TzbListEntry* aEntry, uint32_t aLimit) noexcept {
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  next.lhFirst = aEntry;
  for (TBackoff backoff;; backoff()) {
    if ((old.lhSequence >> 32) >= aLimit) return 0;
    // Relinked on every try, because a lost exchange may bring a different first entry.
    __atomic_store_n(&aEntry->leNext, old.lhFirst, __ATOMIC_RELAXED);
    next.lhSequence = CountedSequence(old.lhSequence, +1);
    if (Exchange(aHead, next, old)) return static_cast<uint32_t>(next.lhSequence >> 32);
  }
}
