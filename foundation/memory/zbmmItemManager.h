#pragma once
// The general-purpose side of the engine allocator. Requests of up to 32,735
// bytes are items of fixed-size pools that cut 64 KB blocks from the 64 KB
// block manager; there is a normal set of 61 pools and a low set whose
// blocks lie below 4 GB. Larger requests are large blocks: pages of their
// own, 64 KB-aligned, with a 64-byte trailer at the end of the pages in use
// and a registry keyed by address. A large block that is reallocated moves
// into a section with room to spare, so that later growth maps a larger view
// of the same section instead of copying.
//
// Each thread keeps a small cache of free items of the small pools in front
// of them, so that most allocations and frees touch nothing another thread
// touches. To the pools an item in a cache is in use; to everything else
// (the allocated counter, the checks on a freed or reallocated address) it
// is free: a mark in its second word says so. A thread's cache goes back to
// the pools when the thread ends, on a flush, and at the allocator's end.
//
// Every address handed to a free or reallocation routine is checked against
// the chunk layer before any header is read, so a bad pointer raises
// EInvalidPointer (or is refused) without the allocator reading memory that
// is not its own.

#include <cstddef>
#include <cstdint>

#include "foundation/memory/zbmmLockFree.h"

namespace zbmmItemManager {

// Objects placed in one 64 KB area, locked in memory at start, by a bump
// pointer; never freed one by one.
class TzbUnpagedObject {
 public:
  static void* operator new(std::size_t aSize) noexcept;  // nil when the area is full
  static void operator delete(void*) noexcept {}
};

// A pool of equal items.
// One cache line apart, so that threads busy with two pools do not pull one
// line from each other.
class alignas(64) TzbMemoryPool : public TzbUnpagedObject {
 public:
  TzbMemoryPool(int32_t aItemSize, bool aLow) noexcept;
  TzbMemoryPool(const TzbMemoryPool&) = delete;
  TzbMemoryPool& operator=(const TzbMemoryPool&) = delete;

  // Nil when no block can be had.
  void* Alloc();
  // False when the item was freed; every failed check raises EInvalidPointer.
  bool DisposeDirect(void* aP);
  // Exchanges aP with nil, then DisposeDirect.
  bool Dispose(void*& aP);
  // Returns empty blocks to the 64 KB block manager.
  void Cleanup() noexcept;

  int32_t ItemSize() const noexcept { return mpItemSize; }
  int32_t ItemsPerBlock() const noexcept { return mpItemsPerBlock; }
  int32_t BlockHeaderSize() const noexcept { return mpBlockHeaderSize; }
  bool Low() const noexcept { return mpLow; }
  int32_t CacheSlot() const noexcept { return mpCacheSlot; }

  // Both sets, normal then low.
  static void Prepare() noexcept;
  // Cleans every pool of both sets.
  static void CleanupAll() noexcept;
  // The pool a request of aSize bytes (1 to 32,735) goes to.
  static TzbMemoryPool* ForSize(int64_t aSize, bool aLow) noexcept;

 private:
  struct TBlock;
  friend struct TzbItemAccess;

  TzbListHead& CurrentPartial() noexcept {
    return __atomic_load_n(&mpPartialFreeBlockBool, __ATOMIC_ACQUIRE) ? mpPartialFreeBlockHead2
                                                                      : mpPartialFreeBlockHead1;
  }
  TzbListHead& OtherPartial() noexcept {
    return __atomic_load_n(&mpPartialFreeBlockBool, __ATOMIC_ACQUIRE) ? mpPartialFreeBlockHead1
                                                                      : mpPartialFreeBlockHead2;
  }
  // Up to aWanted items of one block into aItems; how many, 0 when no block
  // can be had. With aLineExtra above 0 (a cache's refill) up to aLineExtra
  // more that share a cache line with the last of them, and items beside
  // items in use do not come first.
  int32_t AllocRun(TzbListEntry** aItems, int32_t aWanted, int32_t aLineExtra);
  TBlock* NewBlock() noexcept;
  void ReleaseBlock(TBlock* aBlock) noexcept;
  // The item's index in its block; raises when aItem is not an item start.
  // Both inline: a free runs them on every call.
  [[gnu::always_inline]] inline uint32_t ItemIndex(const TBlock* aBlock, uintptr_t aItem) const;
  // Whether the item at aItem is handed out: neither free in the pool nor
  // waiting in a thread's cache. Raises when aItem is not an item start.
  [[gnu::always_inline]] inline bool IsLiveItem(TBlock* aBlock, uintptr_t aItem) const;
  void DisposeItem(TBlock* aBlock, uintptr_t aItem);
  // Whether an item in use shares a cache line with the item at aItem.
  bool NeighbourInUse(TBlock* aBlock, uintptr_t aItem) const noexcept;

  // What every free reads, set once: a line of its own, apart from the
  // list heads that every thread filling or emptying its cache writes.
  int32_t mpBlockHeaderSize;
  int32_t mpItemSize;
  int32_t mpItemsPerBlock;
  // The pool's bin in the threads' caches, -1 when its items are not cached.
  int32_t mpCacheSlot = -1;
  // 2^32 div mpItemSize + 1: an item's index from its offset by a multiply.
  uint64_t mpReciprocal;
  bool mpLow;

  alignas(64) TzbListHead mpPartialFreeBlockHead1;
  TzbListHead mpPartialFreeBlockHead2;
  TzbListHead mpFreeBlockHead;
  int32_t mpNeedCleanup = 0;
  bool mpPartialFreeBlockBool = false;
};

}  // namespace zbmmItemManager

// Needs the block managers up: the unpaged area, both pool sets, the lookup
// tables and the large-block registry. False when any of it cannot be had.
bool zbItemManagerInitialize() noexcept;

void* zbItemGetMem(int64_t aSize);
// Below 4 GB; nil above 32,735 bytes.
void* zbItemGetMemLow(int64_t aSize);
// 0 when freed. A bad pool item raises EInvalidPointer, a bad large block
// gives 1.
int32_t zbItemFreeMem(void* aP);
// Nil on failure, with aP still allocated; a bad aP raises EInvalidPointer.
void* zbItemReallocMem(void* aP, int64_t aSize);
// Freed items and large blocks are zero-filled while above 0; items freed
// then go straight back to their pools.
int32_t* zbItemClearFreedMemory() noexcept;
// Returns the calling thread's cached items to their pools.
void zbItemThreadCacheFlush();

// What a large block's trailer says, for tests and diagnostics.
struct TzbLargeBlockInfo {
  int64_t Size;
  uint64_t Section;  // 0 for a plain block
  uint64_t ViewUnits;
  uint64_t SectionUnits;
  uint64_t PagesInUse;
  uint64_t PagesCommitted;
  uint32_t Generation;
};
bool zbItemLargeBlockInfo(const void* aP, TzbLargeBlockInfo& aInfo) noexcept;
// The pool that holds the live item aP, nil when aP is none.
zbmmItemManager::TzbMemoryPool* zbItemPoolOf(const void* aP) noexcept;
