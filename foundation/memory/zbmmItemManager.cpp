#include "foundation/memory/zbmmItemManager.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/memory/zbmmBlockManagerCommitted.h"
#include "foundation/memory/zbmmMappingManager.h"
#include "foundation/memory/zbmmVirtualMemory.h"
#include "platform/zbRtl.h"

using zbmmItemManager::TzbMemoryPool;
using zbmmItemManager::TzbUnpagedObject;

namespace {

constexpr int64_t kMaxItem = 32735;
constexpr uintptr_t kBlockBytes = 65536;
constexpr uintptr_t kOffsetMask = kBlockBytes - 1;
constexpr int kBlockSizeClass64k = 4;
constexpr int kSetPools = 61;
constexpr int32_t kPoolSizes[kSetPools] = {
    8,    16,   32,   48,   64,   96,   128,  160,  192,   224,   256,   288,   320,  352,  384,  416,
    448,  480,  512,  544,  576,  608,  640,  672,  704,   736,   768,   800,   832,  864,  896,  928,
    960,  992,  1024, 1280, 1536, 1792, 2048, 2304, 2560,  2816,  3072,  3328,  3584, 3840, 4064, 4352,
    4672, 5024, 5440, 5952, 6528, 7264, 8160, 9344, 10912, 13088, 16352, 21824, 32736};
constexpr int32_t kRegistryNodeBytes = 2048;

constexpr size_t kUnpagedBytes = 65536;
constexpr size_t kUnpagedAlign = 16;

// No machine meets a larger request; the bound keeps the unit and page
// arithmetic of large blocks far from overflow.
constexpr int64_t kMaxLargeSize = int64_t(1) << 46;
constexpr uint64_t kUnitBytes = 65536;
constexpr uint64_t kTrailerBytes = 64;

template <class T>
std::atomic_ref<T> Atomic(T& aValue) noexcept {
  return std::atomic_ref<T>(aValue);
}

// --- the unpaged area --------------------------------------------------------

unsigned char* gUnpagedArea = nullptr;
std::atomic<size_t> gUnpagedUsed{0};

// --- pool sets -----------------------------------------------------------------

struct TPoolSet {
  TzbMemoryPool* Pools[kSetPools];
  TzbMemoryPool* By8[9];      // sizes 8, 16, ..., 72
  TzbMemoryPool* By32[1023];  // sizes 32, 64, ..., 32,736
};
constinit TPoolSet gSets[2]{};  // normal, low

// Pool objects lie back to back in the unpaged area; a pointer read from a
// block header is trusted only when it is one of them.
constexpr size_t kPoolStride = (sizeof(TzbMemoryPool) + kUnpagedAlign - 1) & ~(kUnpagedAlign - 1);
// A power of two, so that telling a pool from other addresses takes a mask;
// the pools are the unpaged area's first objects, so their lines stay apart.
static_assert((kPoolStride & (kPoolStride - 1)) == 0 && kPoolStride % alignof(TzbMemoryPool) == 0);
uintptr_t gFirstPool = 0;
uintptr_t gPoolsEnd = 0;

TzbMemoryPool* PoolFor(int64_t aSize, bool aLow) noexcept {
  const TPoolSet& set = gSets[aLow ? 1 : 0];
  return aSize <= 64 ? set.By8[(aSize - 1) >> 3] : set.By32[(aSize - 1) >> 5];
}

bool IsKnownPool(const TzbMemoryPool* aPool) noexcept {
  const uintptr_t p = reinterpret_cast<uintptr_t>(aPool);
  return p >= gFirstPool && p < gPoolsEnd && (p - gFirstPool) % kPoolStride == 0;
}

TzbBlockManager* gBlocks64k = nullptr;
int32_t gClearFreedMemory = 0;

bool ClearFreed() noexcept { return Atomic(gClearFreedMemory).load(std::memory_order_relaxed) > 0; }

// --- the threads' item caches ----------------------------------------------------

// The normal pools of 16 to 1024 bytes: what engine objects and small
// buffers use. The 8-byte pool has no room for the mark.
constexpr int32_t kCachedMinItem = 16;
constexpr int32_t kCachedMaxItem = 1024;
constexpr int kCacheSlots = 34;
// A bin holds up to 16 KB, and from 16 to 256 items.
constexpr int32_t kCacheBinBytes = 16384;
// An empty bin takes half its room at once.
constexpr uint32_t kCacheRefillMost = 128;
// The most items of the smallest cached size that one cache line holds: what
// a refill may take past its half so as to end on a line of its own.
constexpr uintptr_t kCacheLineBytes = 64;
constexpr int32_t kLineItemsMost = kCacheLineBytes / kCachedMinItem;
// A refill puts up to this many items that share no line with an item in
// use first, out of the first kHotLooked of its run.
constexpr int32_t kHotItems = 8;
constexpr int32_t kHotLooked = 16;

// Whether the items of aItemSize bytes at aA and aB have a cache line in common.
constexpr bool SharesCacheLine(uintptr_t aA, uintptr_t aB, uintptr_t aItemSize) noexcept {
  const uintptr_t firstA = aA / kCacheLineBytes, lastA = (aA + aItemSize - 1) / kCacheLineBytes;
  const uintptr_t firstB = aB / kCacheLineBytes, lastB = (aB + aItemSize - 1) / kCacheLineBytes;
  return firstA <= lastB && firstB <= lastA;
}

struct TCacheBin {
  TzbListEntry* Head;
  uint32_t Count;
  uint32_t Limit;  // 0 before the cache starts and after it retired: every call takes the slow way
  int64_t ItemSize;  // set with Limit, so that taking an item reads nothing but the bin
};

enum TCacheState : uint8_t { kCacheNew, kCacheActive, kCacheRetired };

struct TThreadCache {
  TCacheBin Bins[kCacheSlots];
  TzbAllocatorCounter::TShare Allocated;
  TCacheState State;
};

// Initial-exec: the allocator is linked into the program, and a lookup
// through the dynamic linker would cost more than the cache saves.
constinit thread_local TThreadCache tCache __attribute__((tls_model("initial-exec"))){};

TzbMemoryPool* gCachePools[kCacheSlots] = {};
uint32_t gCacheLimits[kCacheSlots] = {};
// The bin of a normal request of up to kCachedMaxItem bytes, by (size - 1)
// div 8; -1 for the 8-byte pool. Set with the pools, read-only after.
int8_t gCacheSlotBy8[kCachedMaxItem / 8] = {};
// A cached item's second word holds its address xor this key; bit 63 set,
// so the mark of no user address is 0. Random, so that data a caller
// leaves in an item hardly ever looks like the mark.
uintptr_t gCacheKey = uintptr_t(1) << 63;
pthread_key_t gCacheExitKey;
pthread_once_t gCacheExitOnce = PTHREAD_ONCE_INIT;
bool gCacheExitKeyMade = false;

// --- the blocks' side records ------------------------------------------------------

// Every pool block starts on a 64 KB boundary, so the headers of all blocks
// fall into the same set of the processor's caches, and a thread busy with a
// dozen pools evicts its own headers on every free. A free into a thread's
// cache therefore reads a side record of the block instead: its pool and a
// copy of its allocation bitmap, kept with the header's bits wherever they
// change (taking items from the block and giving them back, both rare), and
// a copy of the pool's item geometry and bin, so that the free reads nothing
// of the pool. The
// records lie in one array per region, 576 bytes apart, so that they spread
// over the cache sets. A region whose array could not be had, or a block
// whose record names no pool, is freed by its header as before.
struct TSideRecord {
  TzbMemoryPool* Pool;  // set while a pool owns the block, after the fields below
  uint64_t Reciprocal;
  int32_t HeaderSize;
  int32_t ItemSize;
  int32_t ItemsPerBlock;
  int32_t CacheSlot;
  uint8_t Bits[544];  // the in-use bits of a cached pool's items
};
static_assert(sizeof(TSideRecord) == 576);
constexpr size_t kBlocksPerRegion = size_t(1) << (zbRegionShift - 16);
constexpr size_t kSideTableBytes = kBlocksPerRegion * sizeof(TSideRecord);

constinit TSideRecord* gSideTables[zbRegionCount] = {};

// The record of the 64 KB block at aBlock; nil when its region has no array.
TSideRecord* SideRecordOf(uintptr_t aBlock) noexcept {
  const int region = zbRegionOf(aBlock);
  if (region < 0) return nullptr;
  TSideRecord* table = Atomic(gSideTables[region]).load(std::memory_order_acquire);
  return table ? &table[(aBlock >> 16) & (kBlocksPerRegion - 1)] : nullptr;
}

// As SideRecordOf, making the region's array when needed.
TSideRecord* SideRecordMake(uintptr_t aBlock) noexcept {
  if (TSideRecord* record = SideRecordOf(aBlock)) return record;
  const int region = zbRegionOf(aBlock);
  if (region < 0) return nullptr;
  void* area = zbVirtualMemory.ReserveAligned(kSideTableBytes, zbPageBytes);
  if (!area) return nullptr;
  if (!zbVirtualMemory.Commit(area, kSideTableBytes)) {
    zbVirtualMemory.Release(area, kSideTableBytes);
    return nullptr;
  }
  TSideRecord* expected = nullptr;
  if (!Atomic(gSideTables[region]).compare_exchange_strong(expected, static_cast<TSideRecord*>(area),
                                                           std::memory_order_acq_rel))
    zbVirtualMemory.Release(area, kSideTableBytes);  // another thread's array won
  return SideRecordOf(aBlock);
}

std::atomic_ref<uint8_t> SideBitsByte(TSideRecord& aRecord, uint32_t aIndex) noexcept {
  return std::atomic_ref<uint8_t>(aRecord.Bits[aIndex >> 3]);
}

// The item's index in the block of aRecord; raises when aItem is not an item
// start. The fields change only while no pool owns the block: read as
// atomics, so that a free of a stale address races with nothing.
[[gnu::always_inline]] inline uint32_t RecordItemIndex(TSideRecord& aRecord, uintptr_t aItem) {
  const auto header = static_cast<uintptr_t>(Atomic(aRecord.HeaderSize).load(std::memory_order_relaxed));
  const uintptr_t offset = aItem & (kBlockBytes - 1);
  if (offset < header) zbRaiseInvalidPointer();
  const uintptr_t relative = offset - header;
  const uintptr_t index = (relative * Atomic(aRecord.Reciprocal).load(std::memory_order_relaxed)) >> 32;
  if (index * static_cast<uintptr_t>(Atomic(aRecord.ItemSize).load(std::memory_order_relaxed)) != relative ||
      index >= static_cast<uintptr_t>(Atomic(aRecord.ItemsPerBlock).load(std::memory_order_relaxed)))
    zbRaiseInvalidPointer();
  return static_cast<uint32_t>(index);
}

uintptr_t& CacheMark(uintptr_t aItem) noexcept { return reinterpret_cast<uintptr_t*>(aItem)[1]; }
bool IsCached(uintptr_t aItem) noexcept { return CacheMark(aItem) == (aItem ^ gCacheKey); }

// --- large blocks --------------------------------------------------------------

struct TTrailer {
  int64_t ltSize;
  uint64_t ltSection;  // 0 for a plain block
  uintptr_t ltBase;
  uint64_t ltViewUnits;     // plain: the address range
  uint64_t ltSectionUnits;  // plain: as ltViewUnits
  uint64_t ltPagesInUse;
  uint64_t ltPagesCommitted;
  uint32_t ltGeneration;
  uint32_t ltUnused;
};
static_assert(sizeof(TTrailer) == kTrailerBytes);

std::atomic<uint64_t> gSectionSerial{0};

uint64_t UnitsFor(int64_t aSize) noexcept { return static_cast<uint64_t>(aSize + 65599) >> 16; }
uint64_t PagesFor(int64_t aSize) noexcept { return static_cast<uint64_t>(aSize + 4159) >> 12; }

TTrailer* TrailerAt(uintptr_t aBase, uint64_t aPagesInUse) noexcept {
  return reinterpret_cast<TTrailer*>(aBase + aPagesInUse * zbPageBytes - kTrailerBytes);
}

// The extent a large block maps, as the leak checker knows it.
size_t MappedBytes(const TTrailer& aTrailer) noexcept {
  return aTrailer.ltSection ? aTrailer.ltViewUnits * kUnitBytes : aTrailer.ltPagesCommitted * zbPageBytes;
}

// Registry: a radix tree over base shr 16. User addresses end below 2^47,
// so four key bytes cover them.
constexpr int kRegistryDepth = 4;
constexpr int kRegistryFanout = 256;

struct TNode {
  void* Slots[kRegistryFanout];
};
static_assert(sizeof(TNode) == kRegistryNodeBytes);

TNode* gRegistryRoot = nullptr;
TzbMemoryPool* gNodePool = nullptr;

// Nodes taken before a view may move, so that entering the moved block
// cannot fail after the move.
struct TSpareNodes {
  TNode* Nodes[kRegistryDepth - 1] = {};

  bool Fill() {
    for (TNode*& node : Nodes) {
      if (node) continue;
      node = static_cast<TNode*>(gNodePool->Alloc());
      if (!node) return false;
      std::memset(node, 0, sizeof(TNode));
    }
    return true;
  }
  TNode* Take() noexcept {
    for (TNode*& node : Nodes)
      if (TNode* taken = node) {
        node = nullptr;
        return taken;
      }
    return nullptr;
  }
  ~TSpareNodes() {
    for (TNode*& node : Nodes)
      if (node) gNodePool->DisposeDirect(node);
  }
};

TNode* NewNode(TSpareNodes* aSpare) {
  if (aSpare)
    if (TNode* node = aSpare->Take()) return node;
  auto* node = static_cast<TNode*>(gNodePool->Alloc());
  if (node) std::memset(node, 0, sizeof(TNode));
  return node;
}

// The leaf slot of aBase; nil when the key lies beyond the tree, or with
// aMake false when a node on the way is missing, or when a node cannot be had.
TTrailer** RegistrySlot(uintptr_t aBase, bool aMake, TSpareNodes* aSpare = nullptr) {
  const uint64_t key = static_cast<uint64_t>(aBase) >> 16;
  if (key >> (8 * kRegistryDepth)) return nullptr;
  TNode* node = gRegistryRoot;
  for (int level = kRegistryDepth - 1; level > 0; --level) {
    void*& slot = node->Slots[(key >> (8 * level)) & 0xFF];
    void* next = Atomic(slot).load(std::memory_order_acquire);
    if (!next) {
      if (!aMake) return nullptr;
      TNode* made = NewNode(aSpare);
      if (!made) return nullptr;
      if (Atomic(slot).compare_exchange_strong(next, made, std::memory_order_acq_rel))
        next = made;
      else
        gNodePool->DisposeDirect(made);  // another thread's node won
    }
    node = static_cast<TNode*>(next);
  }
  return reinterpret_cast<TTrailer**>(&node->Slots[key & 0xFF]);
}

// The trailer of the live large block at aBase, nil when there is none or
// its trailer no longer matches where it should lie.
TTrailer* FindLarge(uintptr_t aBase, TTrailer*** aSlot = nullptr) {
  TTrailer** slot = RegistrySlot(aBase, false);
  if (!slot) return nullptr;
  TTrailer* trailer = Atomic(*slot).load(std::memory_order_acquire);
  if (!trailer || trailer->ltBase != aBase || trailer != TrailerAt(aBase, trailer->ltPagesInUse)) return nullptr;
  if (aSlot) *aSlot = slot;
  return trailer;
}

void CountLarge(const TTrailer& aTrailer, int aSign) noexcept {
  zbAllocatorCounters.AddressSpace += aSign * static_cast<int64_t>(aTrailer.ltViewUnits * kUnitBytes);
  zbAllocatorCounters.Committed += aSign * static_cast<int64_t>(aTrailer.ltPagesCommitted * zbPageBytes);
  zbAllocatorCounters.Allocated += aSign * aTrailer.ltSize;
}

bool ReleaseLargeRange(const TTrailer& aTrailer) noexcept {
  void* base = reinterpret_cast<void*>(aTrailer.ltBase);
  zbLeakRootRemove(base, MappedBytes(aTrailer));
  return aTrailer.ltSection ? zbVirtualMemory.UnmapView(base, MappedBytes(aTrailer))
                            : zbVirtualMemory.Release(base, MappedBytes(aTrailer));
}

// Writes the trailer at the end of its pages in use and enters it.
void PlaceTrailer(TTrailer** aSlot, const TTrailer& aTrailer) noexcept {
  TTrailer* at = TrailerAt(aTrailer.ltBase, aTrailer.ltPagesInUse);
  *at = aTrailer;
  Atomic(*aSlot).store(at, std::memory_order_release);
}

void* NewLargeBlock(int64_t aSize, uint32_t aGeneration) {
  if (aSize > kMaxLargeSize) return nullptr;
  uint64_t units = UnitsFor(aSize);
  uint64_t pages = PagesFor(aSize);
  TTrailer trailer{aSize, 0, 0, units, units, pages, pages, aGeneration, 0};
  if (aGeneration == 0) {
    const size_t bytes = pages * zbPageBytes;
    void* range = zbVirtualMemory.ReserveAligned(bytes, zbViewAlignment);
    if (!range) return nullptr;
    if (!zbVirtualMemory.Commit(range, bytes)) {
      zbVirtualMemory.Release(range, bytes);
      return nullptr;
    }
    trailer.ltBase = reinterpret_cast<uintptr_t>(range);
  } else {
    const uint64_t sectionUnits = units * (aGeneration <= 4 ? 2 : aGeneration <= 16 ? 4 : 8);
    if (aGeneration > 16) {
      units = std::min(units + units / 2, sectionUnits);
      pages = std::min(pages + pages / 2, 16 * units);
    }
    void* view = zbVirtualMemory.MapSection(sectionUnits * kUnitBytes, units * kUnitBytes);
    if (!view) return nullptr;
    if (!zbVirtualMemory.CommitView(view, 0, pages * zbPageBytes)) {
      zbVirtualMemory.UnmapView(view, units * kUnitBytes);
      return nullptr;
    }
    trailer.ltSection = gSectionSerial.fetch_add(1) + 1;
    trailer.ltBase = reinterpret_cast<uintptr_t>(view);
    trailer.ltViewUnits = units;
    trailer.ltSectionUnits = sectionUnits;
    trailer.ltPagesInUse = trailer.ltPagesCommitted = pages;
  }
  TTrailer** slot = RegistrySlot(trailer.ltBase, true);
  if (!slot) {
    void* base = reinterpret_cast<void*>(trailer.ltBase);
    if (trailer.ltSection)
      zbVirtualMemory.UnmapView(base, MappedBytes(trailer));
    else
      zbVirtualMemory.Release(base, MappedBytes(trailer));
    return nullptr;
  }
  zbLeakRootAdd(reinterpret_cast<void*>(trailer.ltBase), MappedBytes(trailer));
  CountLarge(trailer, +1);
  PlaceTrailer(slot, trailer);
  return reinterpret_cast<void*>(trailer.ltBase);
}

int32_t FreeLarge(uintptr_t aBase) {
  TTrailer** slot = nullptr;
  TTrailer* trailer = FindLarge(aBase, &slot);
  if (!trailer) return 1;
  // Two threads freeing the same block: one of them takes it.
  TTrailer* expected = trailer;
  if (!Atomic(*slot).compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return 1;
  const TTrailer copy = *trailer;
  CountLarge(copy, -1);
  if (ClearFreed()) std::memset(reinterpret_cast<void*>(aBase), 0, static_cast<size_t>(copy.ltSize));
  return ReleaseLargeRange(copy) ? 0 : 1;
}

void* ReallocLarge(uintptr_t aBase, int64_t aSize) {
  TTrailer** slot = nullptr;
  TTrailer* trailer = FindLarge(aBase, &slot);
  if (!trailer) zbRaiseInvalidPointer();
  if (aSize > kMaxLargeSize) return nullptr;
  const TTrailer old = *trailer;
  void* const oldPointer = reinterpret_cast<void*>(aBase);
  const uint64_t units = UnitsFor(aSize);
  const uint64_t pages = PagesFor(aSize);
  const int64_t sizeDelta = aSize - old.ltSize;

  if (!old.ltSection) {
    if (pages == old.ltPagesCommitted) {
      trailer->ltSize = aSize;
      zbAllocatorCounters.Allocated += sizeDelta;
      return oldPointer;
    }
    void* moved = aSize > kMaxItem ? NewLargeBlock(aSize, old.ltGeneration + 1) : zbItemGetMem(aSize);
    if (!moved) return nullptr;
    std::memcpy(moved, oldPointer, static_cast<size_t>(std::min(aSize, old.ltSize)));
    if (FreeLarge(aBase) != 0) {
      zbItemFreeMem(moved);
      zbRaiseInvalidPointer();
    }
    return moved;
  }

  if (units > old.ltViewUnits) {
    const uint32_t generation = old.ltGeneration + 1;
    if (units > old.ltSectionUnits) {
      void* moved = NewLargeBlock(aSize, generation);
      if (!moved) return nullptr;
      std::memcpy(moved, oldPointer, static_cast<size_t>(old.ltSize));
      FreeLarge(aBase);
      return moved;
    }
    // A larger view of the same section: the contents stay, only the
    // address may change.
    const uint64_t view = generation > 16 ? std::min(units + units / 2, old.ltSectionUnits) : units;
    const uint64_t inUse = generation > 16 ? std::min(pages + pages / 2, 16 * view) : pages;
    if (inUse > old.ltPagesCommitted && !zbVirtualMemory.CommitView(oldPointer, old.ltPagesCommitted * zbPageBytes,
                                                                    (inUse - old.ltPagesCommitted) * zbPageBytes))
      return nullptr;
    TSpareNodes spare;
    if (!spare.Fill()) return nullptr;
    // The entry goes before the view may move: once the old range is
    // unmapped, another block may be entered at its address.
    Atomic(*slot).store(nullptr, std::memory_order_release);
    zbLeakRootRemove(oldPointer, MappedBytes(old));
    void* mapped = zbVirtualMemory.RemapView(oldPointer, old.ltViewUnits * kUnitBytes, view * kUnitBytes);
    if (!mapped) {
      zbLeakRootAdd(oldPointer, MappedBytes(old));
      Atomic(*slot).store(trailer, std::memory_order_release);
      return nullptr;
    }
    const TTrailer grown{aSize,
                         old.ltSection,
                         reinterpret_cast<uintptr_t>(mapped),
                         view,
                         old.ltSectionUnits,
                         inUse,
                         std::max(old.ltPagesCommitted, inUse),
                         generation,
                         0};
    // Cannot fail: the spare nodes cover the way.
    TTrailer** grownSlot = mapped == oldPointer ? slot : RegistrySlot(grown.ltBase, true, &spare);
    zbLeakRootAdd(mapped, MappedBytes(grown));
    CountLarge(old, -1);
    CountLarge(grown, +1);
    PlaceTrailer(grownSlot, grown);
    return mapped;
  }

  if (pages * 8 < old.ltPagesCommitted) {
    void* moved = zbItemGetMem(aSize);
    if (!moved) return nullptr;
    std::memcpy(moved, oldPointer, static_cast<size_t>(std::min(aSize, old.ltSize)));
    FreeLarge(aBase);
    return moved;
  }

  if (aSize < old.ltSize && units < old.ltViewUnits && pages < old.ltPagesInUse) {
    // The pages past the new end are given back, then the view shrinks in
    // place; the old trailer lies among the pages given back.
    zbVirtualMemory.ResetView(reinterpret_cast<void*>(aBase + pages * zbPageBytes),
                              (old.ltPagesInUse - pages) * zbPageBytes);
    zbLeakRootRemove(oldPointer, MappedBytes(old));
    void* mapped = zbVirtualMemory.RemapView(oldPointer, old.ltViewUnits * kUnitBytes, units * kUnitBytes);
    if (!mapped) {  // shrinking stays in place; a failure leaves the old view
      zbLeakRootAdd(oldPointer, MappedBytes(old));
      PlaceTrailer(slot, old);
      return nullptr;
    }
    const TTrailer shrunk{aSize,
                          old.ltSection,
                          aBase,
                          units,
                          old.ltSectionUnits,
                          std::min(16 * units, old.ltPagesCommitted),
                          old.ltPagesCommitted,
                          old.ltGeneration,
                          0};
    zbLeakRootAdd(oldPointer, MappedBytes(shrunk));
    CountLarge(old, -1);
    CountLarge(shrunk, +1);
    PlaceTrailer(slot, shrunk);
    return oldPointer;
  }

  if (pages > old.ltPagesInUse) {
    const uint32_t generation = old.ltGeneration + 1;
    const uint64_t inUse = generation > 16 ? std::min(pages + pages / 2, 16 * old.ltViewUnits) : pages;
    if (inUse > old.ltPagesCommitted && !zbVirtualMemory.CommitView(oldPointer, old.ltPagesCommitted * zbPageBytes,
                                                                    (inUse - old.ltPagesCommitted) * zbPageBytes))
      return nullptr;  // the block stays as it was
    TTrailer moved = old;
    moved.ltSize = aSize;
    moved.ltPagesInUse = inUse;
    moved.ltPagesCommitted = std::max(old.ltPagesCommitted, inUse);
    moved.ltGeneration = generation;
    CountLarge(old, -1);
    CountLarge(moved, +1);
    PlaceTrailer(slot, moved);
    return oldPointer;
  }

  trailer->ltSize = aSize;
  zbAllocatorCounters.Allocated += sizeDelta;
  return oldPointer;
}

}  // namespace

// --- the pool block ----------------------------------------------------------------

struct TzbMemoryPool::TBlock {
  TzbListEntry bhLink;
  TzbMemoryPool* bhPool;
  TzbListHead bhFreeItems;
  int32_t bhInUse;
  int32_t bhDetached;  // 1 while in no list because it had no free item left
  uint64_t bhUnused;
  // Then the bitmap, one bit per item, set while the item is in use.
};

namespace zbmmItemManager {

// Access to the pool internals for the unit's free routines.
struct TzbItemAccess {
  using TBlock = TzbMemoryPool::TBlock;

  static TBlock* BlockOf(uintptr_t aItem) noexcept { return reinterpret_cast<TBlock*>(aItem & ~kOffsetMask); }

  // The byte of the allocation bitmap that holds item aIndex's bit.
  static std::atomic_ref<uint8_t> BitmapByte(TBlock* aBlock, uint32_t aIndex) noexcept {
    auto* bitmap = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(aBlock) + sizeof(TBlock));
    return std::atomic_ref<uint8_t>(bitmap[aIndex >> 3]);
  }

  // The pool of the block holding aItem, checked against the chunk layer
  // before the block's header is read; nil when aItem lies in no pool block.
  static TzbMemoryPool* PoolOf(uintptr_t aItem) noexcept {
    TBlock* block = BlockOf(aItem);
    TzbChunkDescriptor* descriptor = zbChunkDescriptorOf(reinterpret_cast<uintptr_t>(block));
    if (!descriptor || zbChunkOwner(*descriptor) != gBlocks64k) return nullptr;
    TzbMemoryPool* pool = Atomic(block->bhPool).load(std::memory_order_acquire);
    return IsKnownPool(pool) ? pool : nullptr;
  }

  static bool IsLive(const TzbMemoryPool& aPool, uintptr_t aItem) { return aPool.IsLiveItem(BlockOf(aItem), aItem); }

  // The record whose bits follow the header's for aBlock of aPool; nil when
  // the pool is not cached or the block has no record.
  static TSideRecord* CopyOf(const TzbMemoryPool& aPool, const TBlock* aBlock) noexcept {
    if (aPool.mpCacheSlot < 0) return nullptr;
    TSideRecord* record = SideRecordOf(reinterpret_cast<uintptr_t>(aBlock));
    return record && Atomic(record->Pool).load(std::memory_order_acquire) == &aPool ? record : nullptr;
  }

  // --- the calling thread's cache ---

  // Starts the calling thread's cache; false when it cannot (it retired, or
  // the thread's end could not be watched), and the pools serve the thread.
  static bool CacheStart() noexcept {
    if (tCache.State == kCacheActive) return true;
    if (tCache.State == kCacheRetired) return false;
    pthread_once(&gCacheExitOnce, &MakeCacheExitKey);
    if (!gCacheExitKeyMade || pthread_setspecific(gCacheExitKey, &tCache) != 0) {
      tCache.State = kCacheRetired;
      return false;
    }
    zbAllocatorCounters.Allocated.Attach(tCache.Allocated);
    for (int i = 0; i < kCacheSlots; ++i) {
      tCache.Bins[i].ItemSize = gCachePools[i]->mpItemSize;
      tCache.Bins[i].Limit = gCacheLimits[i];
    }
    tCache.State = kCacheActive;
    return true;
  }

  static void CachePush(const TzbMemoryPool& aPool, TCacheBin& aBin, uintptr_t aItem) noexcept {
    auto* entry = reinterpret_cast<TzbListEntry*>(aItem);
    entry->leNext = aBin.Head;
    aBin.Head = entry;
    ++aBin.Count;
    CacheMark(aItem) = aItem ^ gCacheKey;
    tCache.Allocated.Add(-aPool.mpItemSize);
  }

  // Up to aCount items of the bin go back to their pool, highest address
  // first: each push goes on top of its block's item list, which thus keeps
  // them in address order, and a later refill takes items that lie together
  // instead of items between another thread's.
  static void CacheSpill(int aSlot, uint32_t aCount) {
    TCacheBin& bin = tCache.Bins[aSlot];
    TzbMemoryPool& pool = *gCachePools[aSlot];
    constexpr uint32_t kSorted = 256;  // a bin's largest limit
    uintptr_t items[kSorted];
    while (aCount && bin.Head) {
      uint32_t n = 0;
      for (; n < kSorted && aCount && bin.Head; ++n, --aCount) {
        TzbListEntry* entry = bin.Head;
        bin.Head = entry->leNext;
        --bin.Count;
        items[n] = reinterpret_cast<uintptr_t>(entry);
      }
      std::sort(items, items + n, std::greater<>());
      for (uint32_t i = 0; i < n; ++i) {
        CacheMark(items[i]) = 0;
        tCache.Allocated.Add(pool.mpItemSize);
        pool.DisposeItem(BlockOf(items[i]), items[i]);
      }
    }
  }

  // An empty bin takes half its room from the pool at once.
  // The items come in runs from one block at a time (see AllocRun).
  [[gnu::noinline]] static void* CacheRefill(TzbMemoryPool& aPool, TCacheBin& aBin) {
    if (!CacheStart()) return aPool.Alloc();
    TzbListEntry* run[kCacheRefillMost + kLineItemsMost];
    const auto wanted = static_cast<int32_t>(std::clamp<uint32_t>(aBin.Limit / 2, 1, kCacheRefillMost));
    int32_t got = aPool.AllocRun(run, wanted, kLineItemsMost);
    if (!got) return nullptr;
    // A block that ran out first: the rest from the next ones.
    while (got < wanted) {
      const int32_t more = aPool.AllocRun(run + got, wanted - got, kLineItemsMost);
      if (!more) break;
      got += more;
    }
    // The first of the run to the caller, the others in the order the
    // block gave them.
    for (int32_t i = got - 1; i > 0; --i) CachePush(aPool, aBin, reinterpret_cast<uintptr_t>(run[i]));
    return run[0];
  }

  // A normal request of 1 to kCachedMaxItem bytes: from the bin when it has
  // an item, without a look at the pool.
  [[gnu::always_inline]] static void* CacheAlloc(int64_t aSize) {
    const int32_t slot = gCacheSlotBy8[(aSize - 1) >> 3];
    if (slot < 0) return PoolFor(aSize, false)->Alloc();
    TCacheBin& bin = tCache.Bins[slot];
    if (TzbListEntry* entry = bin.Head) [[likely]] {
      bin.Head = entry->leNext;
      --bin.Count;
      CacheMark(reinterpret_cast<uintptr_t>(entry)) = 0;
      tCache.Allocated.Add(bin.ItemSize);
      return entry;
    }
    return CacheRefill(*gCachePools[slot], bin);
  }

  // A free of an item of a cached pool by its side record: the same checks
  // as Free, without reading the block's header.
  // aSlot is the record's bin.
  [[gnu::always_inline]] static void FreeByRecord(TzbMemoryPool& aPool, TSideRecord& aRecord, int32_t aSlot,
                                                  uintptr_t aItem) {
    const uint32_t index = RecordItemIndex(aRecord, aItem);
    const uintptr_t mark = aItem ^ gCacheKey;
    if (!((SideBitsByte(aRecord, index).load(std::memory_order_acquire) >> (index & 7)) & 1) ||
        CacheMark(aItem) == mark)
      zbRaiseInvalidPointer();
    TCacheBin& bin = tCache.Bins[aSlot];
    if (bin.Count < bin.Limit && !ClearFreed()) [[likely]] {
      auto* entry = reinterpret_cast<TzbListEntry*>(aItem);
      entry->leNext = bin.Head;
      bin.Head = entry;
      ++bin.Count;
      CacheMark(aItem) = mark;
      tCache.Allocated.Add(-bin.ItemSize);
    } else {
      FreeSlow(aPool, aSlot, BlockOf(aItem), aItem);
    }
  }

  static void Free(TzbMemoryPool& aPool, uintptr_t aItem) {
    TBlock* block = BlockOf(aItem);
    const int32_t slot = aPool.mpCacheSlot;
    if (slot < 0) {
      aPool.DisposeItem(block, aItem);
      return;
    }
    // Freed before: free in the pool, or waiting in a cache.
    const uint32_t index = aPool.ItemIndex(block, aItem);
    if (!((BitmapByte(block, index).load(std::memory_order_acquire) >> (index & 7)) & 1) || IsCached(aItem))
      zbRaiseInvalidPointer();
    TCacheBin& bin = tCache.Bins[slot];
    if (bin.Count < bin.Limit && !ClearFreed()) [[likely]]
      CachePush(aPool, bin, aItem);
    else
      FreeSlow(aPool, slot, block, aItem);
  }

  [[gnu::noinline]] static void FreeSlow(TzbMemoryPool& aPool, int32_t aSlot, TBlock* aBlock, uintptr_t aItem) {
    TCacheBin& bin = tCache.Bins[aSlot];
    // Freed memory is cleared in the pool; a thread without a cache frees
    // there too.
    if (ClearFreed() || !CacheStart()) {
      aPool.DisposeItem(aBlock, aItem);
      return;
    }
    if (bin.Count >= bin.Limit) CacheSpill(aSlot, bin.Limit / 2);
    CachePush(aPool, bin, aItem);
  }

  static void CacheFlush() {
    if (tCache.State != kCacheActive) return;
    for (int i = 0; i < kCacheSlots; ++i) CacheSpill(i, UINT32_MAX);
  }

  // Runs when a thread that started its cache ends: the cache goes back and
  // the thread's later calls, if any, go to the pools.
  static void CacheRetire(void*) noexcept {
    for (int i = 0; i < kCacheSlots; ++i) {
      tCache.Bins[i].Limit = 0;
      CacheSpill(i, UINT32_MAX);
    }
    zbAllocatorCounters.Allocated.Detach(tCache.Allocated);
    tCache.State = kCacheRetired;
  }

  static void MakeCacheExitKey() noexcept {
    gCacheExitKeyMade = pthread_key_create(&gCacheExitKey, &CacheRetire) == 0;
  }
};

static_assert(offsetof(TzbItemAccess::TBlock, bhPool) == 8);
static_assert(offsetof(TzbItemAccess::TBlock, bhFreeItems) == 16);
static_assert(offsetof(TzbItemAccess::TBlock, bhInUse) == 32);
static_assert(offsetof(TzbItemAccess::TBlock, bhDetached) == 36);
static_assert(sizeof(TzbItemAccess::TBlock) == 48);

// --- TzbUnpagedObject ----------------------------------------------------------

void* TzbUnpagedObject::operator new(std::size_t aSize) noexcept {
  if (!gUnpagedArea) return nullptr;
  const size_t rounded = (aSize + kUnpagedAlign - 1) & ~(kUnpagedAlign - 1);
  const size_t at = gUnpagedUsed.fetch_add(rounded);
  if (at + rounded > kUnpagedBytes) return nullptr;
  return gUnpagedArea + at;
}

// --- TzbMemoryPool -------------------------------------------------------------

TzbMemoryPool::TzbMemoryPool(int32_t aItemSize, bool aLow) noexcept : mpLow(aLow) {
  mpItemSize = aItemSize == 4 || aItemSize == 8 ? aItemSize : (aItemSize + 15) & ~15;
  const int32_t estimate = 65487 / mpItemSize;
  mpBlockHeaderSize = ((estimate + 7) / 8 + 63) / 16 * 16;
  mpItemsPerBlock = (65535 - mpBlockHeaderSize) / mpItemSize;
  // Exact for every offset below 64 KB: the error stays below 2^-16, less
  // than the distance of any fraction of an item from the next whole one.
  mpReciprocal = (uint64_t(1) << 32) / static_cast<uint64_t>(mpItemSize) + 1;
}

TzbMemoryPool::TBlock* TzbMemoryPool::NewBlock() noexcept {
  auto* block = static_cast<TBlock*>(zbBlockManagerAlloc(*gBlocks64k, mpLow));
  if (!block) return nullptr;
  zbAllocatorCounters.AddressSpace += kBlockBytes;
  zbAllocatorCounters.Committed += kBlockBytes;
  zbAllocatorCounters.Overhead += mpBlockHeaderSize;
  std::memset(static_cast<void*>(block), 0, static_cast<size_t>(mpBlockHeaderSize));
  auto* first = reinterpret_cast<unsigned char*>(block) + mpBlockHeaderSize;
  for (int32_t i = 0; i + 1 < mpItemsPerBlock; ++i)
    reinterpret_cast<TzbListEntry*>(first + i * mpItemSize)->leNext =
        reinterpret_cast<TzbListEntry*>(first + (i + 1) * mpItemSize);
  auto* last = reinterpret_cast<TzbListEntry*>(first + (mpItemsPerBlock - 1) * mpItemSize);
  last->leNext = nullptr;
  zbListHeadPushChain(block->bhFreeItems, reinterpret_cast<TzbListEntry*>(first), last);
  Atomic(block->bhPool).store(this, std::memory_order_release);
  // The record's bits are clear: a block is released only with no item in use.
  if (TSideRecord* record = SideRecordMake(reinterpret_cast<uintptr_t>(block))) {
    Atomic(record->Reciprocal).store(mpReciprocal, std::memory_order_relaxed);
    Atomic(record->HeaderSize).store(mpBlockHeaderSize, std::memory_order_relaxed);
    Atomic(record->ItemSize).store(mpItemSize, std::memory_order_relaxed);
    Atomic(record->ItemsPerBlock).store(mpItemsPerBlock, std::memory_order_relaxed);
    Atomic(record->CacheSlot).store(mpCacheSlot, std::memory_order_relaxed);
    Atomic(record->Pool).store(this, std::memory_order_release);
  }
  return block;
}

void TzbMemoryPool::ReleaseBlock(TBlock* aBlock) noexcept {
  if (TSideRecord* record = SideRecordOf(reinterpret_cast<uintptr_t>(aBlock)))
    Atomic(record->Pool).store(nullptr, std::memory_order_release);
  Atomic(aBlock->bhPool).store(nullptr, std::memory_order_release);
  zbAllocatorCounters.AddressSpace -= kBlockBytes;
  zbAllocatorCounters.Committed -= kBlockBytes;
  zbAllocatorCounters.Overhead -= mpBlockHeaderSize;
  zbBlockManagerFree(*gBlocks64k, aBlock);
}

inline bool TzbMemoryPool::IsLiveItem(TBlock* aBlock, uintptr_t aItem) const {
  const uint32_t index = ItemIndex(aBlock, aItem);
  if (!((TzbItemAccess::BitmapByte(aBlock, index).load(std::memory_order_acquire) >> (index & 7)) & 1)) return false;
  // In use to the pool; a mark says it waits in a thread's cache.
  return mpCacheSlot < 0 || !IsCached(aItem);
}

bool TzbMemoryPool::NeighbourInUse(TBlock* aBlock, uintptr_t aItem) const noexcept {
  const auto base = reinterpret_cast<uintptr_t>(aBlock) + static_cast<uintptr_t>(mpBlockHeaderSize);
  const auto size = static_cast<uintptr_t>(mpItemSize);
  // Not an item of the block: the checks that follow the run raise for it.
  if ((aItem & ~kOffsetMask) != reinterpret_cast<uintptr_t>(aBlock) || aItem < base) return false;
  const uintptr_t index = (aItem - base) / size;
  // The items that overlap the item's first and last line.
  const uintptr_t lineStart = aItem & ~(kCacheLineBytes - 1);
  const uintptr_t lineEnd = ((aItem + size - 1) | (kCacheLineBytes - 1)) + 1;
  const uintptr_t low = lineStart > base ? (lineStart - base) / size : 0;
  const uintptr_t high = std::min((lineEnd - base - 1) / size, static_cast<uintptr_t>(mpItemsPerBlock) - 1);
  for (uintptr_t j = low; j <= high; ++j)
    if (j != index &&
        (TzbItemAccess::BitmapByte(aBlock, static_cast<uint32_t>(j)).load(std::memory_order_relaxed) >> (j & 7)) & 1)
      return true;
  return false;
}

inline uint32_t TzbMemoryPool::ItemIndex(const TBlock* aBlock, uintptr_t aItem) const {
  const uintptr_t offset = aItem - reinterpret_cast<uintptr_t>(aBlock);
  if (offset < static_cast<uintptr_t>(mpBlockHeaderSize)) zbRaiseInvalidPointer();
  const uintptr_t relative = offset - static_cast<uintptr_t>(mpBlockHeaderSize);
  const uintptr_t index = (relative * mpReciprocal) >> 32;
  if (index * static_cast<uintptr_t>(mpItemSize) != relative || index >= static_cast<uintptr_t>(mpItemsPerBlock))
    zbRaiseInvalidPointer();
  return static_cast<uint32_t>(index);
}

void* TzbMemoryPool::Alloc() {
  TzbListEntry* item = nullptr;
  return AllocRun(&item, 1, 0) ? item : nullptr;
}

int32_t TzbMemoryPool::AllocRun(TzbListEntry** aItems, int32_t aWanted, int32_t aLineExtra) {
  for (;;) {
    TBlock* block = reinterpret_cast<TBlock*>(zbListHeadPop(CurrentPartial()));
    // A block pushed onto the list a cleanup has just left stays usable.
    if (!block) block = reinterpret_cast<TBlock*>(zbListHeadPop(OtherPartial()));
    if (block) {
      if (Atomic(block->bhInUse).load(std::memory_order_acquire) == 0) {
        zbListHeadPush(mpFreeBlockHead, &block->bhLink);
        continue;
      }
    } else if (!(block = reinterpret_cast<TBlock*>(zbListHeadPop(mpFreeBlockHead))) && !(block = NewBlock())) {
      return 0;
    }
    if (Atomic(block->bhPool).load(std::memory_order_acquire) != this) zbRaiseInvalidPointer();

    // The block is in no list while this thread holds it, so no other thread
    // takes items from it meanwhile: a run taken now lies together, and
    // threads filling their caches at once do not get items side by side
    // on shared cache lines.
    int32_t taken = 0;
    TzbListEntry* item = nullptr;
    while (taken < aWanted && (item = zbListHeadPop(block->bhFreeItems))) aItems[taken++] = item;
    // A run that ends inside a cache line also takes the block's next items
    // that share the line: otherwise the next run from this block, most
    // likely another thread's, would start on that line, and both threads
    // would write it on every use of their items.
    if (taken == aWanted)
      for (int32_t extra = 0; extra < aLineExtra; ++extra) {
        const auto last = reinterpret_cast<uintptr_t>(aItems[taken - 1]);
        const auto next = reinterpret_cast<uintptr_t>(__atomic_load_n(&block->bhFreeItems.lhFirst, __ATOMIC_ACQUIRE));
        if (!next || !SharesCacheLine(last, next, static_cast<uintptr_t>(mpItemSize))) break;
        // A free may have pushed another item meanwhile: taking it does no harm.
        if (!(item = zbListHeadPop(block->bhFreeItems))) break;
        aItems[taken++] = item;
      }
    if (taken) {
      Atomic(block->bhInUse).fetch_add(taken, std::memory_order_acq_rel);
      zbAllocatorCounters.Allocated += int64_t{taken} * mpItemSize;
    }
    if (taken && aItems[taken - 1]->leNext) {
      zbListHeadPush(CurrentPartial(), &block->bhLink);
    } else {
      // Out of items: the block leaves every list until a free brings it
      // back. The flag decides who pushes it when an item comes back now.
      int32_t expected = 0;
      if (!Atomic(block->bhDetached).compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
        zbRaiseInvalidPointer();
      expected = 1;
      if (__atomic_load_n(&block->bhFreeItems.lhFirst, __ATOMIC_SEQ_CST) &&
          Atomic(block->bhDetached).compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
        zbListHeadPush(CurrentPartial(), &block->bhLink);
    }
    if (!taken) continue;

    // Items that share a cache line with an item in use, most likely another
    // thread's, do not go first: a cache hands out its run first to last, and
    // the items it hands out first are those it uses over and over. Only the
    // first few are looked at, since the bitmap's lines are the ones other
    // threads' frees write.
    if (aLineExtra > 0)
      for (int32_t i = 0, clean = 0; i < taken && i < kHotLooked && clean < kHotItems; ++i)
        if (!NeighbourInUse(block, reinterpret_cast<uintptr_t>(aItems[i]))) std::swap(aItems[clean++], aItems[i]);

    TSideRecord* copy = TzbItemAccess::CopyOf(*this, block);
    for (int32_t i = 0; i < taken; ++i) {
      const uintptr_t address = reinterpret_cast<uintptr_t>(aItems[i]);
      if ((address & ~kOffsetMask) != reinterpret_cast<uintptr_t>(block)) zbRaiseInvalidPointer();
      const uint32_t index = ItemIndex(block, address);
      const auto mask = static_cast<uint8_t>(1u << (index & 7));
      if (TzbItemAccess::BitmapByte(block, index).fetch_or(mask, std::memory_order_acq_rel) & mask)
        zbRaiseInvalidPointer();
      if (copy) SideBitsByte(*copy, index).fetch_or(mask, std::memory_order_acq_rel);
    }
    return taken;
  }
}

void TzbMemoryPool::DisposeItem(TBlock* aBlock, uintptr_t aItem) {
  if (Atomic(aBlock->bhPool).load(std::memory_order_acquire) != this) zbRaiseInvalidPointer();
  const uint32_t index = ItemIndex(aBlock, aItem);
  const auto mask = static_cast<uint8_t>(1u << (index & 7));
  if (!(TzbItemAccess::BitmapByte(aBlock, index).fetch_and(static_cast<uint8_t>(~mask), std::memory_order_acq_rel) &
        mask))
    zbRaiseInvalidPointer();  // not in use: freed twice
  if (TSideRecord* copy = TzbItemAccess::CopyOf(*this, aBlock))
    SideBitsByte(*copy, index).fetch_and(static_cast<uint8_t>(~mask), std::memory_order_acq_rel);
  if (ClearFreed()) std::memset(reinterpret_cast<void*>(aItem), 0, static_cast<size_t>(mpItemSize));
  zbListHeadPush(aBlock->bhFreeItems, reinterpret_cast<TzbListEntry*>(aItem));
  // The block is put back in a list before the in-use count drops: once the
  // count is 0 the cleanup may release the block, and this thread must no
  // longer touch it. The flag is read first (after the push, a full barrier),
  // so that the common case costs no locked instruction: a thread that
  // detaches the block meanwhile sees the item just pushed.
  int32_t expected = 1;
  if (Atomic(aBlock->bhDetached).load(std::memory_order_seq_cst) == 1 &&
      Atomic(aBlock->bhDetached).compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
    zbListHeadPush(CurrentPartial(), &aBlock->bhLink);
  if (Atomic(aBlock->bhInUse).fetch_sub(1, std::memory_order_acq_rel) == 1)
    Atomic(mpNeedCleanup).store(1, std::memory_order_release);
  zbAllocatorCounters.Allocated -= mpItemSize;
}

bool TzbMemoryPool::DisposeDirect(void* aP) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aP);
  if (TzbItemAccess::PoolOf(address) != this) zbRaiseInvalidPointer();
  TBlock* block = TzbItemAccess::BlockOf(address);
  if (mpCacheSlot >= 0 && !IsLiveItem(block, address)) zbRaiseInvalidPointer();  // waits in a cache
  DisposeItem(block, address);
  return false;
}

bool TzbMemoryPool::Dispose(void*& aP) {
  void* old = Atomic(aP).exchange(nullptr, std::memory_order_acq_rel);
  return old ? DisposeDirect(old) : false;
}

void TzbMemoryPool::Cleanup() noexcept {
  if (Atomic(mpNeedCleanup).exchange(0, std::memory_order_acq_rel)) {
    // Blocks still in use move to the other list, which becomes current at
    // the first of them, so that allocating threads leave this one alone.
    const bool drainedIsSecond = Atomic(mpPartialFreeBlockBool).load(std::memory_order_acquire);
    TzbListHead& drained = drainedIsSecond ? mpPartialFreeBlockHead2 : mpPartialFreeBlockHead1;
    TzbListHead& other = drainedIsSecond ? mpPartialFreeBlockHead1 : mpPartialFreeBlockHead2;
    while (auto* block = reinterpret_cast<TBlock*>(zbListHeadPop(drained))) {
      if (Atomic(block->bhInUse).load(std::memory_order_acquire) != 0) {
        zbListHeadPush(other, &block->bhLink);
        Atomic(mpPartialFreeBlockBool).store(!drainedIsSecond, std::memory_order_release);
      } else {
        ReleaseBlock(block);
      }
    }
  }
  while (auto* block = reinterpret_cast<TBlock*>(zbListHeadPop(mpFreeBlockHead))) {
    if (Atomic(block->bhInUse).load(std::memory_order_acquire) != 0)
      zbListHeadPush(CurrentPartial(), &block->bhLink);  // not empty after all: kept in use
    else
      ReleaseBlock(block);
  }
}

void TzbMemoryPool::Prepare() noexcept {
  for (int set = 0; set < 2; ++set)
    for (int i = 0; i < kSetPools; ++i) gSets[set].Pools[i] = new TzbMemoryPool(kPoolSizes[i], set == 1);
  int slot = 0;
  for (TzbMemoryPool* pool : gSets[0].Pools)
    if (pool->mpItemSize >= kCachedMinItem && pool->mpItemSize <= kCachedMaxItem) {
      static_assert(sizeof(TSideRecord::Bits) * 8 >= 65535 / kCachedMinItem);
      pool->mpCacheSlot = slot;
      gCachePools[slot] = pool;
      gCacheLimits[slot] = static_cast<uint32_t>(std::clamp(kCacheBinBytes / pool->mpItemSize, 16, 256));
      ++slot;
    }
  gFirstPool = reinterpret_cast<uintptr_t>(gSets[0].Pools[0]);
  gPoolsEnd = reinterpret_cast<uintptr_t>(gSets[1].Pools[kSetPools - 1]) + kPoolStride;
  for (TPoolSet& set : gSets) {
    int pool = 0;
    for (int i = 0; i < 9; ++i) {
      while (set.Pools[pool]->ItemSize() < (i + 1) * 8) ++pool;
      set.By8[i] = set.Pools[pool];
    }
    pool = 0;
    for (int i = 0; i < 1023; ++i) {
      while (set.Pools[pool]->ItemSize() < (i + 1) * 32) ++pool;
      set.By32[i] = set.Pools[pool];
    }
  }
  for (int i = 0; i < kCachedMaxItem / 8; ++i)
    gCacheSlotBy8[i] = static_cast<int8_t>(PoolFor(int64_t{i + 1} * 8, false)->mpCacheSlot);
}

void TzbMemoryPool::CleanupAll() noexcept {
  for (TPoolSet& set : gSets)
    for (TzbMemoryPool* pool : set.Pools)
      if (pool) pool->Cleanup();
}

TzbMemoryPool* TzbMemoryPool::ForSize(int64_t aSize, bool aLow) noexcept { return PoolFor(aSize, aLow); }

}  // namespace zbmmItemManager

using zbmmItemManager::TzbItemAccess;

bool zbItemManagerInitialize() noexcept {
  gBlocks64k = zbCommittedBlockManager(kBlockSizeClass64k);
  if (!gBlocks64k) return false;
  void* area = zbVirtualMemory.ReserveAligned(kUnpagedBytes, zbPageBytes);
  if (!area) return false;
  if (!zbVirtualMemory.Commit(area, kUnpagedBytes)) {
    zbVirtualMemory.Release(area, kUnpagedBytes);
    return false;
  }
  zbVirtualMemory.Lock(area, kUnpagedBytes);  // best effort: the process may not lock memory
  gUnpagedArea = static_cast<unsigned char*>(area);
  uintptr_t key = 0;
  if (getrandom(&key, sizeof key, GRND_NONBLOCK) != sizeof key)
    key = reinterpret_cast<uintptr_t>(area) * 0x9E3779B97F4A7C15ull ^ static_cast<uintptr_t>(__builtin_ia32_rdtsc());
  gCacheKey = key | uintptr_t(1) << 63;
  static_assert(2 * kSetPools * kPoolStride <= kUnpagedBytes);
  TzbMemoryPool::Prepare();
  gNodePool = TzbMemoryPool::ForSize(kRegistryNodeBytes, false);
  gRegistryRoot = NewNode(nullptr);
  return gRegistryRoot != nullptr;
}

namespace {

// The bodies of zbItemGetMem and zbItemFreeMem, inline also in the consumer
// routines below.
[[gnu::always_inline]] inline void* ItemGetMem(int64_t aSize) {
  if (aSize < 1) return nullptr;
  if (aSize <= kCachedMaxItem) [[likely]]
    return TzbItemAccess::CacheAlloc(aSize);
  if (aSize > kMaxItem) return NewLargeBlock(aSize, 0);
  return PoolFor(aSize, false)->Alloc();
}

// Every address the cached pools' blocks do not take: the chunk layer
// first, then the block's header.
[[gnu::noinline]] int32_t ItemFreeChecked(uintptr_t aAddress) {
  if (!(aAddress & kOffsetMask)) return FreeLarge(aAddress);
  TzbMemoryPool* pool = TzbItemAccess::PoolOf(aAddress);
  if (!pool) zbRaiseInvalidPointer();
  TzbItemAccess::Free(*pool, aAddress);
  return 0;
}

[[gnu::always_inline]] inline int32_t ItemFreeMem(void* aP) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aP);
  if (!address) return 1;
  // A record names a pool only while the pool holds the block, which it took
  // from the 64 KB block manager: what the chunk layer would answer. The
  // records are the allocator's own memory, readable for any address.
  if (address & kOffsetMask) [[likely]]
    if (TSideRecord* record = SideRecordOf(address & ~kOffsetMask)) [[likely]]
      if (TzbMemoryPool* pool = Atomic(record->Pool).load(std::memory_order_acquire)) [[likely]]
        if (const int32_t slot = Atomic(record->CacheSlot).load(std::memory_order_relaxed); slot >= 0) [[likely]] {
          TzbItemAccess::FreeByRecord(*pool, *record, slot, address);
          return 0;
        }
  return ItemFreeChecked(address);
}

}  // namespace

void* zbItemGetMem(int64_t aSize) { return ItemGetMem(aSize); }

void* zbItemGetMemLow(int64_t aSize) {
  if (aSize < 1 || aSize > kMaxItem) return nullptr;
  return PoolFor(aSize, true)->Alloc();
}

int32_t zbItemFreeMem(void* aP) { return ItemFreeMem(aP); }

// The consumer routines of the allocator interface: with the item manager in
// the table (the engine's own provider) its routines run inline, so that the
// common request costs one call; any other slot (the sanitizer heap, a
// test's failing routine) is called through the table.
void* zbGetMemPtr(int64_t aSize) {
  if (aSize < 1) return nullptr;
  const TzbAllocatorEntryTable& table = zbAllocatorEntryTable;
  void* p = table.GetMem == &zbItemGetMem ? ItemGetMem(aSize) : table.GetMem(aSize);
  if (!p) zbRaiseOutOfMemory();
  return p;
}

void zbFreeMem(void* aP) {
  if (!aP) return;
  const TzbAllocatorEntryTable& table = zbAllocatorEntryTable;
  if ((table.FreeMem == &zbItemFreeMem ? ItemFreeMem(aP) : table.FreeMem(aP)) != 0) zbRaiseInvalidPointer();
}

void* zbItemReallocMem(void* aP, int64_t aSize) {
  if (aSize < 1) return nullptr;
  const uintptr_t address = reinterpret_cast<uintptr_t>(aP);
  if (address && !(address & kOffsetMask)) return ReallocLarge(address, aSize);
  int64_t capacity = 0;
  bool low = false;
  if (address) {
    TzbMemoryPool* pool = TzbItemAccess::PoolOf(address);
    if (!pool || !TzbItemAccess::IsLive(*pool, address)) zbRaiseInvalidPointer();
    capacity = pool->ItemSize();
    low = pool->Low();
  }
  int64_t request = aSize;
  if (aSize > capacity) {
    // Repeated growth of small buffers stays cheap.
    if (aSize <= 64)
      request = aSize * 8;
    else if (aSize <= 1024)
      request = aSize * 4;
    else if (aSize <= 8192)
      request = aSize * 2;
  } else if (aSize * 32 > capacity) {
    return aP;
  }
  void* moved = low ? zbItemGetMemLow(request) : zbItemGetMem(request);
  if (!moved) return nullptr;
  if (aP) {
    std::memcpy(moved, aP, static_cast<size_t>(std::min(request, capacity)));
    zbItemFreeMem(aP);
  }
  return moved;
}

int32_t* zbItemClearFreedMemory() noexcept { return &gClearFreedMemory; }

void zbItemThreadCacheFlush() { TzbItemAccess::CacheFlush(); }

bool zbItemLargeBlockInfo(const void* aP, TzbLargeBlockInfo& aInfo) noexcept {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aP);
  if (!address || (address & kOffsetMask)) return false;
  const TTrailer* trailer = FindLarge(address);
  if (!trailer) return false;
  aInfo =
      TzbLargeBlockInfo{trailer->ltSize,       trailer->ltSection,        trailer->ltViewUnits, trailer->ltSectionUnits,
                        trailer->ltPagesInUse, trailer->ltPagesCommitted, trailer->ltGeneration};
  return true;
}

TzbMemoryPool* zbItemPoolOf(const void* aP) noexcept {
  const uintptr_t address = reinterpret_cast<uintptr_t>(aP);
  if (!address || !(address & kOffsetMask)) return nullptr;
  TzbMemoryPool* pool = TzbItemAccess::PoolOf(address);
  try {
    return pool && TzbItemAccess::IsLive(*pool, address) ? pool : nullptr;
  } catch (...) {
    return nullptr;  // not an item start
  }
}
