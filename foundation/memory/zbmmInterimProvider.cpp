/*
 * Serves items and blocks from malloc, aligned_alloc or a low arena, and enters each one in a live
 * record keyed by address. A free first takes the entry out of that record, which tells it the
 * size and the source, and then gives the memory back there; an address without a matching entry
 * is refused. The routines are reached through the entry table in gProvider, which the first
 * AddRef fills after building the shared state. That state outlives the last Release.
 */
#include "foundation/memory/zbmmInterimProvider.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"
#include "platform/zbRtl.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define ZB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#define ZB_LSAN_ROOT(p, n) __lsan_register_root_region(p, n)
#else
// Without the sanitizer the arguments are still evaluated, so variables used for nothing else
// raise no warning.
#define ZB_POISON(p, n) ((void)(p), (void)(n))
#define ZB_UNPOISON(p, n) ((void)(p), (void)(n))
#define ZB_LSAN_ROOT(p, n) ((void)(p), (void)(n))
#endif

namespace {

// No machine we run on can meet a larger request; refusing it up front keeps
// absurd sizes away from the platform heap.
constexpr int64_t kMaxRequest = int64_t(1) << 40;
// The largest low item falls in class 11, the last one: bit_width(32734) is 15, less 4 gives 11,
// and 16 << 11 is 32,768 bytes.
constexpr int64_t kMaxLowItem = 32735;
constexpr int kLowItemClasses = 12;  // 16, 32, ... 32,768 bytes
// Indexed by size class and used as the alignment too, so the entries must be powers of two.
constexpr size_t kBlockBytes[zbBlockSizeClassCount] = {4096, 8192, 16384, 32768, 65536, 4194304};
constexpr size_t kArenaChunkBytes = size_t(64) << 20;
constexpr size_t kArenaCommitStep = size_t(1) << 20;
constexpr size_t kZeroBlockBytes = 65536;
constexpr uint64_t kLowLimit = uint64_t(1) << 32;

// The object's address serves as the pool handle; its one field indexes kBlockBytes.
struct TBlockPool {
  uint8_t SizeClass;
};
// Two arrays with the same classes, so that a block from a committed pool cannot be disposed of
// through a physical one.
constinit TBlockPool gCommittedPools[zbBlockSizeClassCount] = {{0}, {1}, {2}, {3}, {4}, {5}};
constinit TBlockPool gPhysicalPools[zbBlockSizeClassCount] = {{0}, {1}, {2}, {3}, {4}, {5}};

// Compares the handle with the six addresses instead of following it, so a foreign handle, such as
// a size made by GetPool, gives null and is not read through.
const TBlockPool* PoolOf(TzbPoolHandle aHandle, TBlockPool (&aPools)[zbBlockSizeClassCount]) {
  for (TBlockPool& pool : aPools)
    if (aHandle == reinterpret_cast<TzbPoolHandle>(&pool)) return &pool;
  return nullptr;
}

enum class TKind : uint8_t { Item, LowItem, Block };

struct TEntry {
  // The requested size for items, the class size for blocks. FreeMem subtracts this number from
  // the counter, so it must equal what was added.
  int64_t Size = 0;
  TKind Kind = TKind::Item;
  uint8_t SizeClass = 0;  // LowItem: item class; Block: block size class
  bool Low = false;       // Block: from the low arena
  // Set for blocks; DisposeBlock compares it with the caller's pool.
  const TBlockPool* Pool = nullptr;
};

// Every live block by address, in shards under their own locks.
class TLiveRecord {
 public:
  // False when the address is already live or the map has no memory to grow; the callers then give
  // the new memory back and return null.
  bool Insert(void* aP, const TEntry& aEntry) noexcept {
    TShard& shard = ShardOf(aP);
    std::lock_guard lock(shard.Lock);
    try {
      return shard.Map.emplace(Key(aP), aEntry).second;
    } catch (...) {
      return false;
    }
  }

  template <class TAccept>
  bool Find(void* aP, TAccept aAccept, TEntry& aEntry) {
    TShard& shard = ShardOf(aP);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Map.find(Key(aP));
    if (it == shard.Map.end() || !aAccept(it->second)) return false;
    // Copied under the lock, so the caller holds no reference into a map that other threads
    // change.
    aEntry = it->second;
    return true;
  }

  // Removes aP when it is live and aAccept agrees; two racing callers cannot
  // both take the same block.
  template <class TAccept>
  bool Take(void* aP, TAccept aAccept, TEntry& aEntry) {
    TShard& shard = ShardOf(aP);
    std::lock_guard lock(shard.Lock);
    auto it = shard.Map.find(Key(aP));
    if (it == shard.Map.end() || !aAccept(it->second)) return false;
    aEntry = it->second;
    // The entry goes before the caller releases the memory. In the other order the heap could hand
    // the address to another thread, whose Insert would fail on the old entry.
    shard.Map.erase(it);
    return true;
  }

 private:
  static constexpr int kShardBits = 6;
  // Keys are stored with the top bits flipped so that leak checkers do not
  // count this record as a reference to the block.
  static constexpr uintptr_t kKeyMask = uintptr_t(0xFFFF) << 48;

  // Aligned to 64 bytes so that the locks of neighbouring shards do not share a cache line.
  struct alignas(64) TShard {
    std::mutex Lock;
    std::unordered_map<uintptr_t, TEntry> Map;
  };

  // 0x00007F1234567890 is stored as 0xFFFF7F1234567890.
  static uintptr_t Key(void* aP) noexcept { return reinterpret_cast<uintptr_t>(aP) ^ kKeyMask; }
  TShard& ShardOf(void* aP) noexcept {
    // The low four bits are 0 for 16-byte aligned addresses and are dropped. The top six bits of
    // the product choose one of 64 shards, as they depend on the lower address bits too.
    const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(aP) >> 4) * 0x9E3779B97F4A7C15ull;
    return fShards[h >> (64 - kShardBits)];
  }

  TShard fShards[1 << kShardBits];
};

// Address space below 4 GB, reserved in chunks and committed as it is used,
// with a free list per item class and per block class. Memory that is freed
// stays in the arena for reuse.
class TLowArena {
 public:
  static int ItemClass(int64_t aSize) noexcept {
    // Rounds up to a power of two: 17 gives bit_width(16) - 4 = 1, the 32-byte class. Small sizes
    // are handled apart because 1 would give -4.
    return aSize <= 16 ? 0 : std::bit_width(static_cast<uint64_t>(aSize - 1)) - 4;
  }
  static size_t ItemClassBytes(int aClass) noexcept { return size_t(16) << aClass; }

  void* AllocItem(int aClass) { return Alloc(fFreeItems[aClass], ItemClassBytes(aClass), 16); }
  void FreeItem(void* aP, int aClass) { Free(fFreeItems[aClass], aP, ItemClassBytes(aClass)); }
  // Blocks are aligned to their own size, which FreeBlock's address test relies on.
  void* AllocBlock(int aSizeClass) {
    return Alloc(fFreeBlocks[aSizeClass], kBlockBytes[aSizeClass], kBlockBytes[aSizeClass]);
  }
  void FreeBlock(void* aP, int aSizeClass) { Free(fFreeBlocks[aSizeClass], aP, kBlockBytes[aSizeClass]); }

 private:
  void* Alloc(std::vector<void*>& aFreeList, size_t aBytes, size_t aAlign) {
    void* p = nullptr;
    {
      // One lock covers the free lists and the carving position.
      std::lock_guard lock(fLock);
      if (!aFreeList.empty()) {
        p = aFreeList.back();
        aFreeList.pop_back();
      } else {
        p = Carve(aBytes, aAlign);
      }
    }
    // Done outside the lock: the memory is in no list now and belongs to this thread.
    if (p) ZB_UNPOISON(p, aBytes);
    return p;
  }

  void Free(std::vector<void*>& aFreeList, void* aP, size_t aBytes) {
    // Poisoned before it is listed: once listed another thread may reuse it.
    ZB_POISON(aP, aBytes);
    std::lock_guard lock(fLock);
    try {
      aFreeList.push_back(aP);
    } catch (...) {
      // Without room to list it the memory stays unused in the arena.
    }
  }

  // aAlign must be a power of two: 0x1001 aligned to 16 gives 0x1010.
  static uintptr_t AlignUp(uintptr_t aValue, size_t aAlign) noexcept {
    return (aValue + aAlign - 1) & ~(uintptr_t(aAlign) - 1);
  }

  // Runs under fLock. It advances fCur only when the memory is usable, so a failure leaves the
  // position as it was.
  void* Carve(size_t aBytes, size_t aAlign) {
    uintptr_t start = AlignUp(fCur, aAlign);
    if (fCur == 0 || start + aBytes > fEnd) {
      if (!NewChunk()) return nullptr;
      start = AlignUp(fCur, aAlign);
      if (start + aBytes > fEnd) return nullptr;
    }
    if (start + aBytes > fCommitted) {
      // Grows to the next 1 MB boundary. The chunk's base is merely page aligned, so the first
      // step may be shorter and the last is cut at fEnd.
      const uintptr_t target = std::min<uintptr_t>(AlignUp(start + aBytes, kArenaCommitStep), fEnd);
      if (mprotect(reinterpret_cast<void*>(fCommitted), target - fCommitted, PROT_READ | PROT_WRITE) != 0)
        return nullptr;
      zbAllocatorCounters.Committed += static_cast<int64_t>(target - fCommitted);
      fCommitted = target;
    }
    fCur = start + aBytes;
    return reinterpret_cast<void*>(start);
  }

  // The rest of the previous chunk is given up: only a request that did not
  // fit there asks for a new one.
  bool NewChunk() {
    void* p = mmap(nullptr, kArenaChunkBytes, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    // On failure the fields still describe the old chunk, and smaller requests can go on using its
    // rest.
    if (p == MAP_FAILED) return false;
    const uintptr_t base = reinterpret_cast<uintptr_t>(p);
    // The end may equal 4 GB exactly, since the last byte then still lies below it.
    if (base + kArenaChunkBytes > kLowLimit) {
      munmap(p, kArenaChunkBytes);
      return false;
    }
    // Objects in the arena may hold the only reference to heap blocks.
    ZB_LSAN_ROOT(p, kArenaChunkBytes);
    zbAllocatorCounters.AddressSpace += static_cast<int64_t>(kArenaChunkBytes);
    // The range is mapped without access, so nothing counts as committed until Carve opens it.
    fCur = fCommitted = base;
    fEnd = base + kArenaChunkBytes;
    return true;
  }

  std::mutex fLock;
  // 0 until the first chunk is mapped; Carve tests for that.
  uintptr_t fCur = 0;
  uintptr_t fEnd = 0;
  uintptr_t fCommitted = 0;
  std::vector<void*> fFreeItems[kLowItemClasses];
  std::vector<void*> fFreeBlocks[zbBlockSizeClassCount];
};

struct TState {
  TLiveRecord Live;
  TLowArena Arena;
};

// Built by the first AddRef and never destroyed: blocks may be freed late
// in process exit, after every static destructor.
alignas(TState) unsigned char gStateStorage[sizeof(TState)];
// Used below without a null check: the table slots that lead to it are filled after it is set.
TState* gState = nullptr;

// Nothing here writes these two; they give the table's pointers a valid 0 to refer to.
int32_t gReserveInUse = 0;
int32_t gPhysicalReserveInUse = 0;
// Set by others through the table's pointer, hence the atomic read below.
int32_t gClearFreedMemory = 0;
std::once_flag gInitOnce;

bool ClearFreedMemory() noexcept { return std::atomic_ref<int32_t>(gClearFreedMemory).load(std::memory_order_relaxed) > 0; }

// The filter for item calls: a block address given to FreeMem is refused and stays live.
bool IsItem(const TEntry& aEntry) noexcept { return aEntry.Kind == TKind::Item || aEntry.Kind == TKind::LowItem; }

void* GetMem(int64_t aSize) {
  if (aSize < 1 || aSize > kMaxRequest) return nullptr;
  void* p = std::malloc(static_cast<size_t>(aSize));
  if (!p) return nullptr;
  if (!gState->Live.Insert(p, TEntry{aSize, TKind::Item})) {
    std::free(p);
    return nullptr;
  }
  zbAllocatorCounters.Allocated += aSize;
  return p;
}

void* GetMemLow(int64_t aSize) {
  if (aSize < 1 || aSize > kMaxLowItem) return nullptr;
  const int itemClass = TLowArena::ItemClass(aSize);
  void* p = gState->Arena.AllocItem(itemClass);
  if (!p) return nullptr;
  // Poisons the slack behind the item: 20 bytes come from the 32-byte class, so the last 12 are
  // closed.
  ZB_POISON(static_cast<char*>(p) + aSize, TLowArena::ItemClassBytes(itemClass) - static_cast<size_t>(aSize));
  if (!gState->Live.Insert(p, TEntry{aSize, TKind::LowItem, static_cast<uint8_t>(itemClass)})) {
    gState->Arena.FreeItem(p, itemClass);
    return nullptr;
  }
  zbAllocatorCounters.Allocated += aSize;
  return p;
}

// Returns 0 when the item was freed, and 1 for null or an address that is no live item.
int32_t FreeMem(void* aP) {
  TEntry entry;
  if (!aP || !gState->Live.Take(aP, IsItem, entry)) return 1;
  zbAllocatorCounters.Allocated -= entry.Size;
  // Clears the requested size, not the class size, because the tail of a low item is poisoned.
  if (ClearFreedMemory()) std::memset(aP, 0, static_cast<size_t>(entry.Size));
  if (entry.Kind == TKind::Item)
    std::free(aP);
  else
    gState->Arena.FreeItem(aP, entry.SizeClass);
  return 0;
}

// A new block of the same kind (general or low), the contents copied, the
// old block freed; on failure the old block stays as it was.
void* ReallocMem(void* aP, int64_t aSize) {
  if (!aP) return GetMem(aSize);
  TEntry entry;
  if (!gState->Live.Find(aP, IsItem, entry)) zbRaiseInvalidPointer();
  // A low item stays low, so growing it past 32,735 bytes returns null and leaves it in place.
  void* p = entry.Kind == TKind::LowItem ? GetMemLow(aSize) : GetMem(aSize);
  if (!p) return nullptr;
  // Growing from 100 to 300 bytes copies 100, shrinking from 300 to 100 also copies 100.
  std::memcpy(p, aP, static_cast<size_t>(std::min(aSize, entry.Size)));
  FreeMem(aP);
  return p;
}

// The handle is the item size rounded up to 8, with no object behind it: 20 gives 24, and
// MemoryPoolAlloc reads it back as a byte count.
TzbPoolHandle GetPool(int32_t aItemSize) {
  return aItemSize < 1 ? 0 : (static_cast<TzbPoolHandle>(aItemSize) + 7) & ~TzbPoolHandle(7);
}

int64_t GetAllocSize(void*) { return 0; }

TzbHeapStatus* GetHeapStatus(TzbHeapStatus& aStatus) {
  const int64_t addressSpace = zbAllocatorCounters.AddressSpace.load();
  const int64_t committed = zbAllocatorCounters.Committed.load();
  aStatus = TzbHeapStatus{};
  aStatus.TotalAddrSpace = static_cast<uint64_t>(addressSpace);
  aStatus.TotalCommitted = static_cast<uint64_t>(committed);
  // The counters are loaded one after the other while threads change them, so the difference is
  // held at 0 instead of wrapping. Memory from malloc is added to Allocated alone, so
  // TotalAllocated may exceed TotalCommitted.
  aStatus.TotalUncommitted = addressSpace > committed ? static_cast<uint64_t>(addressSpace - committed) : 0;
  aStatus.TotalAllocated = static_cast<uint64_t>(zbAllocatorCounters.Allocated.load());
  aStatus.Overhead = static_cast<uint64_t>(zbAllocatorCounters.Overhead.load());
  return &aStatus;
}

void* NewBlock(const TBlockPool& aPool, bool aLow) {
  const size_t bytes = kBlockBytes[aPool.SizeClass];
  // Size and alignment are equal, which meets aligned_alloc's rule that the size be a multiple of
  // the alignment.
  void* block = aLow ? gState->Arena.AllocBlock(aPool.SizeClass) : std::aligned_alloc(bytes, bytes);
  if (!block) return nullptr;
  TEntry entry{static_cast<int64_t>(bytes), TKind::Block, aPool.SizeClass, aLow, &aPool};
  if (!gState->Live.Insert(block, entry)) {
    if (aLow)
      gState->Arena.FreeBlock(block, aPool.SizeClass);
    else
      std::free(block);
    return nullptr;
  }
  return block;
}

void ReleaseBlock(void* aBlock, const TEntry& aEntry) {
  if (aEntry.Low)
    gState->Arena.FreeBlock(aBlock, aEntry.SizeClass);
  else
    std::free(aBlock);
}

bool DisposeBlock(const TBlockPool* aPool, void* aBlock) {
  TEntry entry;
  // A block of another pool does not match, so the call returns false and the block stays live.
  auto ofPool = [aPool](const TEntry& e) { return e.Kind == TKind::Block && e.Pool == aPool; };
  if (!aPool || !aBlock || !gState->Live.Take(aBlock, ofPool, entry)) return false;
  ReleaseBlock(aBlock, entry);
  return true;
}

void* BlockPoolCommittedAlloc(TzbPoolHandle aPool, bool aLow) {
  const TBlockPool* pool = PoolOf(aPool, gCommittedPools);
  return pool ? NewBlock(*pool, aLow) : nullptr;
}

bool BlockPoolCommittedDispose(TzbPoolHandle aPool, void* aBlock) {
  return DisposeBlock(PoolOf(aPool, gCommittedPools), aBlock);
}

TzbMapableBlockHandle BlockPoolPhysicalAlloc(TzbPoolHandle aPool, bool aLow) {
  const TBlockPool* pool = PoolOf(aPool, gPhysicalPools);
  // The handle is the block's address, which is why MapBlock just casts it back.
  return pool ? reinterpret_cast<TzbMapableBlockHandle>(NewBlock(*pool, aLow)) : 0;
}

bool BlockPoolPhysicalDispose(TzbPoolHandle aPool, TzbMapableBlockHandle aHandle) {
  return DisposeBlock(PoolOf(aPool, gPhysicalPools), reinterpret_cast<void*>(aHandle));
}

void* MemoryPoolAlloc(TzbPoolHandle aPool) {
  return aPool > static_cast<TzbPoolHandle>(kMaxRequest) ? nullptr : GetMem(static_cast<int64_t>(aPool));
}

// The pool is ignored, since the live record knows the size and the source.
int32_t MemoryPoolDispose(TzbPoolHandle, void* aP) { return FreeMem(aP); }

void* AllocBlock(TzbBlockSizeAll aSizeClass, bool aLow) {
  const unsigned sizeClass = aSizeClass;
  if (sizeClass >= zbBlockSizeClassCount) return nullptr;
  // Uses the committed pools, so BlockPoolCommittedDispose accepts these blocks as well.
  return NewBlock(gCommittedPools[sizeClass], aLow);
}

bool FreeBlock(void* aBlock) {
  // Rejects misaligned addresses without taking a lock, the smallest block being 4096-aligned.
  // Null passes this test and is caught below.
  if (reinterpret_cast<uintptr_t>(aBlock) % 4096 != 0) return false;
  TEntry entry;
  auto isBlock = [](const TEntry& e) { return e.Kind == TKind::Block; };
  if (!aBlock || !gState->Live.Take(aBlock, isBlock, entry)) return false;
  ReleaseBlock(aBlock, entry);
  return true;
}

void* MapBlock(TzbMapableBlockHandle aHandle) { return reinterpret_cast<void*>(aHandle); }

// Confirms that the address belongs to the handle; it releases nothing.
bool UnmapBlock(TzbMapableBlockHandle aHandle, void* aAddress) {
  return aAddress == reinterpret_cast<void*>(aHandle);
}

// Nothing is cached for later return to the system, so there is nothing to flush.
void Flush() {}

// Declared ahead because the initial table needs their addresses, while their bodies need
// gProvider.
void AddRef(void (*)());
void Release();

struct TzbInterimProvider {
  TzbAllocatorEntryTable Table;
  std::atomic<int32_t> RefCount;
};
static_assert(offsetof(TzbInterimProvider, RefCount) == sizeof(TzbAllocatorEntryTable));

constexpr TzbAllocatorEntryTable InitialTable() {
  TzbAllocatorEntryTable table{};
  table.AddRef = &AddRef;
  table.Release = &Release;
  return table;
}

// Initialized at compile time, so static constructors elsewhere can already call AddRef through
// the table.
constinit TzbInterimProvider gProvider{InitialTable(), 0};

void Initialize() {
  // Built before the slots are filled, as the routines behind them use it at once.
  gState = new (gStateStorage) TState();
  // Mapped read-only: it reads as 64 KB of zeros, and a write to it faults.
  void* zeroBlock = mmap(nullptr, kZeroBlockBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (zeroBlock == MAP_FAILED) zbRaiseOutOfMemory();

  TzbAllocatorEntryTable& t = gProvider.Table;
  t.GetMem = &GetMem;
  t.FreeMem = &FreeMem;
  t.ReallocMem = &ReallocMem;
  t.GetPool = &GetPool;
  t.GetAllocSize = &GetAllocSize;
  t.GetHeapStatus = &GetHeapStatus;
  for (int i = 0; i < zbBlockSizeClassCount; ++i) {
    t.CommittedBlockPools[i] = reinterpret_cast<TzbPoolHandle>(&gCommittedPools[i]);
    t.PhysicalBlockPools[i] = reinterpret_cast<TzbPoolHandle>(&gPhysicalPools[i]);
  }
  t.ZeroBlock = zeroBlock;
  t.BlockPoolCommittedAlloc = &BlockPoolCommittedAlloc;
  t.BlockPoolCommittedDispose = &BlockPoolCommittedDispose;
  t.BlockPoolPhysicalAlloc = &BlockPoolPhysicalAlloc;
  t.BlockPoolPhysicalDispose = &BlockPoolPhysicalDispose;
  t.MemoryPoolAlloc = &MemoryPoolAlloc;
  t.MemoryPoolDispose = &MemoryPoolDispose;
  t.SupportsAWE = 0;
  t.UsesAWE = 0;
  t.AllocBlock = &AllocBlock;
  t.FreeBlock = &FreeBlock;
  t.MapBlock = &MapBlock;
  t.UnmapBlock = &UnmapBlock;
  t.Flush = &Flush;
  t.ReserveInUse = &gReserveInUse;
  t.PhysicalReserveInUse = &gPhysicalReserveInUse;
  t.ClearFreedMemory = &gClearFreedMemory;
  t.Name = "kServer interim allocator (platform heap, low arena)";
  t.GetMemLow = &GetMemLow;
}

void AddRef(void (*)()) {
  // Threads racing for the first reference wait here until the table is full. The callback
  // argument is not used.
  std::call_once(gInitOnce, Initialize);
  gProvider.RefCount.fetch_add(1);
}

// Dropping the last reference tears nothing down: it happens at the very end
// of the process, and blocks freed after it must still be recognised.
void Release() { gProvider.RefCount.fetch_sub(1); }

}  // namespace

TzbAllocatorEntryTable* zbInterimProviderTable() noexcept { return &gProvider.Table; }

int32_t zbInterimProviderRefCount() noexcept { return gProvider.RefCount.load(); }
