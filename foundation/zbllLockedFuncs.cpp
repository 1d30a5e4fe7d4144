#include "foundation/zbllLockedFuncs.h"

#include <atomic>
#include <bit>

// The list heads rely on cmpxchg16b emitted inline: routed through a library
// the exchange would take a lock and the lists would no longer be lock-free.
#if !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "the lock-free list heads need a 128-bit compare-exchange (build with -mcx16)"
#endif

namespace {

typedef unsigned __int128 TzbHeadBits __attribute__((__may_alias__, __aligned__(16)));

inline unsigned __int128 Bits(const TzbListHead& aHead) noexcept {
  return std::bit_cast<unsigned __int128>(aHead);
}

inline bool Exchange(TzbListHead& aHead, const TzbListHead& aNewValue, TzbListHead& aComparand) noexcept {
  const unsigned __int128 expected = Bits(aComparand);
  const unsigned __int128 old =
      __sync_val_compare_and_swap(reinterpret_cast<TzbHeadBits*>(&aHead), expected, Bits(aNewValue));
  if (old == expected) return true;
  aComparand = std::bit_cast<TzbListHead>(old);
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

constexpr uint64_t kChangeMask = 0xFFFFFFFFu;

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

inline uint64_t CountedSequence(uint64_t aSequence, int aCountDelta) noexcept {
  const uint64_t count = (aSequence >> 32) + static_cast<uint64_t>(static_cast<int64_t>(aCountDelta));
  return (count << 32) | ((aSequence + 1) & kChangeMask);
}

}  // namespace

bool zbLockedBitSet(void* aBits, uint32_t aBit) noexcept {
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
  std::atomic_ref<int32_t>(aTarget).compare_exchange_strong(aComparand, aNewValue, std::memory_order_acq_rel);
  return aComparand;
}

int32_t zbLockedDecrement(int32_t& aCounter) noexcept {
  return std::atomic_ref<int32_t>(aCounter).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

int32_t zbLockedAdd(int32_t& aCounter, int32_t aDelta) noexcept {
  return std::atomic_ref<int32_t>(aCounter).fetch_add(aDelta, std::memory_order_acq_rel);
}

bool zbListHeadCompareExchange(TzbListHead& aHead, const TzbListHead& aNewValue,
                               TzbListHead& aComparand) noexcept {
  return Exchange(aHead, aNewValue, aComparand);
}

void zbListHeadInit(TzbListHead& aHead) noexcept {
  __atomic_store_n(&aHead.lhFirst, nullptr, __ATOMIC_RELAXED);
  __atomic_store_n(&aHead.lhSequence, uint64_t{0}, __ATOMIC_RELEASE);
}

TzbListEntry* zbListHeadPop(TzbListHead& aHead) noexcept {
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  for (TBackoff backoff;; backoff()) {
    if (!old.lhFirst) return nullptr;
    next.lhFirst = NextOf(old.lhFirst);
    next.lhSequence = old.lhSequence + 1;
    if (Exchange(aHead, next, old)) return old.lhFirst;
  }
}

void zbListHeadPush(TzbListHead& aHead, TzbListEntry* aEntry) noexcept {
  zbListHeadPushChain(aHead, aEntry, aEntry);
}

void zbListHeadPushChain(TzbListHead& aHead, TzbListEntry* aFirst, TzbListEntry* aLast) noexcept {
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

TzbListEntry* zbListHeadPopAll(TzbListHead& aHead) noexcept {
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  for (TBackoff backoff;; backoff()) {
    if (!old.lhFirst) return nullptr;
    next.lhSequence = old.lhSequence + 1;
    if (Exchange(aHead, next, old)) return old.lhFirst;
  }
}

TzbListEntry* zbListHeadPopLimited(TzbListHead& aHead, uint32_t aLimit) noexcept {
  TzbListHead old = Snapshot(aHead);
  TzbListHead next;
  for (TBackoff backoff;; backoff()) {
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
    __atomic_store_n(&aEntry->leNext, old.lhFirst, __ATOMIC_RELAXED);
    next.lhSequence = CountedSequence(old.lhSequence, +1);
    if (Exchange(aHead, next, old)) return static_cast<uint32_t>(next.lhSequence >> 32);
  }
}
