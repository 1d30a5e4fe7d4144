/*
 * Serves the item and block slots of the entry table from the platform heap, and low requests from
 * small mappings of their own, so that sanitizers can watch each allocation. A sharded registry
 * records each live address with its size and kind. Allocation adds the record before the pointer
 * is handed out; disposal takes it out before the memory is released, so a reused address never
 * meets a stale record. zbSanitizerHeapInstall must run after the pool handles are in the table,
 * as it copies them to recognize pools later.
 */
#include "foundation/memory/zbmmSanitizerHeap.h"

#include <sys/mman.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/memory/zbmmItemManager.h"
#include "foundation/memory/zbmmVirtualMemory.h"
#include "platform/zbRtl.h"

#if defined(ZB_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

#if defined(ZB_SANITIZER_HEAP) && defined(ZB_PROCESS_ALLOCATOR)
#error "the sanitizer heap's registry allocates through operator new, which the process allocator serves from here"
#endif

namespace {

constexpr int64_t kMaxLowItem = 32735;
constexpr size_t kItemAlignment = 16;
// Bytes past a low item that are always poisoned, page rounding aside.
constexpr size_t kLowRedzone = 16;
constexpr uintptr_t kLowLimit = uintptr_t(1) << 32;
// The sanitizers' heaps refuse larger requests by ending the process.
constexpr uint64_t kSanitizerMaxRequest = uint64_t(1) << 40;

// The kind decides how memory goes back: Item and Block through free, LowItem and LowBlock through
// munmap.
enum class TKind : uint8_t { Item, LowItem, Block, LowBlock };

struct TRecord {
  // The requested size for items, the full block size for blocks. Disposal of low memory works out
  // the range to unmap from it.
  int64_t Size;
  TKind Kind;
  // Items carry -1 here, which is no valid class.
  int8_t SizeClass;  // blocks
  bool Physical;     // blocks of the physical pools
};

// --- live blocks -------------------------------------------------------------

class TRegistry {
 public:
  void Add(const void* aP, const TRecord& aRecord) {
    TShard& shard = ShardOf(aP);
    std::lock_guard<std::mutex> guard(shard.Lock);
    // emplace does not replace an existing entry, so an address must have been taken out before it
    // is added again.
    shard.Live.emplace(reinterpret_cast<uintptr_t>(aP), aRecord);
  }
  bool Find(const void* aP, TRecord& aRecord) {
    TShard& shard = ShardOf(aP);
    std::lock_guard<std::mutex> guard(shard.Lock);
    const auto found = shard.Live.find(reinterpret_cast<uintptr_t>(aP));
    if (found == shard.Live.end()) return false;
    // Copied out under the lock, because the entry may be erased as soon as the lock is released.
    aRecord = found->second;
    return true;
  }
  // Takes the entry out when aAccept says it is of the right kind, so that
  // two threads freeing one block cannot both succeed.
  template <class F>
  bool Take(const void* aP, TRecord& aRecord, F&& aAccept) {
    TShard& shard = ShardOf(aP);
    std::lock_guard<std::mutex> guard(shard.Lock);
    const auto found = shard.Live.find(reinterpret_cast<uintptr_t>(aP));
    // aAccept runs with the shard locked, so it must not call back into the registry. A refused
    // record stays in place and the block stays live.
    if (found == shard.Live.end() || !aAccept(found->second)) return false;
    aRecord = found->second;
    shard.Live.erase(found);
    return true;
  }

 private:
  static constexpr unsigned kShardBits = 6;
  struct TShard {
    std::mutex Lock;
    std::unordered_map<uintptr_t, TRecord> Live;
  };
  TShard& ShardOf(const void* aP) noexcept {
    // The low 4 bits are dropped because they are zero in 16-aligned addresses. The top 6 bits of
    // the product then pick one of the 64 shards, each with its own lock, so threads working on
    // different addresses seldom wait for each other.
    const uint64_t hash = (reinterpret_cast<uintptr_t>(aP) >> 4) * 0x9E3779B97F4A7C15ull;
    return fShards[hash >> (64 - kShardBits)];
  }
  TShard fShards[size_t(1) << kShardBits];
};

// Never destroyed: blocks may be freed late in process exit.
TRegistry& Registry() {
  static TRegistry* const registry = new TRegistry;
  return *registry;
}

// The pool handles of the table the slots were installed in.
TzbPoolHandle gCommittedPools[zbBlockSizeClassCount];
TzbPoolHandle gPhysicalPools[zbBlockSizeClassCount];
// Indexed by size class. Each size is a power of two, which the alignment mask in NewBlock and
// aligned_alloc both need.
constexpr size_t kBlockBytes[zbBlockSizeClassCount] = {4096, 8192, 16384, 32768, 65536, 4194304};

int SizeClassOf(const TzbPoolHandle (&aPools)[zbBlockSizeClassCount], TzbPoolHandle aPool) noexcept {
  // An empty entry in the pool arrays is 0 too, so a zero handle is refused before it could match
  // one.
  if (!aPool) return -1;
  for (int i = 0; i < zbBlockSizeClassCount; ++i)
    if (aPools[i] == aPool) return i;
  return -1;
}

// --- platform memory -----------------------------------------------------------

void Poison([[maybe_unused]] const void* aP, [[maybe_unused]] size_t aBytes) noexcept {
#if defined(ZB_ADDRESS_SANITIZER)
  ASAN_POISON_MEMORY_REGION(aP, aBytes);
#endif
}

void Unpoison([[maybe_unused]] const void* aP, [[maybe_unused]] size_t aBytes) noexcept {
#if defined(ZB_ADDRESS_SANITIZER)
  ASAN_UNPOISON_MEMORY_REGION(aP, aBytes);
#endif
}

// A request the machine cannot hold is refused here: the sanitizers' heaps
// end the process instead of failing it.
uint64_t MaxRequest() noexcept {
  // Worked out once, on the first request. Memory and swap are counted in units of mem_unit bytes;
  // a machine with 16 GB and no swap gets a limit of 16 GB.
  static const uint64_t limit = [] {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return kSanitizerMaxRequest;
    const uint64_t total = (uint64_t(info.totalram) + info.totalswap) * std::max<uint64_t>(1, info.mem_unit);
    return std::min(kSanitizerMaxRequest, total);
  }();
  return limit;
}

size_t LowMappingBytes(int64_t aSize) noexcept {
  // Leaves room for the red zone and rounds up to whole pages. With 4096-byte pages, 100 bytes
  // need one page, while 4090 need two, since 4090 + 16 passes 4096.
  return (static_cast<size_t>(aSize) + kLowRedzone + zbPageBytes - 1) & ~(zbPageBytes - 1);
}

// Low memory is mapped below 2 GB for each request; a low item starts its
// mapping, and the rest of the mapping is poisoned.
void* MapLow(size_t aBytes) noexcept {
  void* p = mmap(nullptr, aBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // The whole range must end at or below 4 GB, not just start there; otherwise the request fails.
  if (reinterpret_cast<uintptr_t>(p) + aBytes > kLowLimit) {
    munmap(p, aBytes);
    return nullptr;
  }
  Unpoison(p, aBytes);  // a range unmapped by others may still look poisoned
  return p;
}

void UnmapLow(void* aP, size_t aBytes) noexcept {
  Unpoison(aP, aBytes);  // whoever maps the range next must not find it poisoned
  munmap(aP, aBytes);
}

void ClearIfAsked(void* aP, int64_t aSize) noexcept {
  // The setting can change while the program runs, so it is read atomically at each disposal.
  if (std::atomic_ref<int32_t>(*zbItemClearFreedMemory()).load(std::memory_order_relaxed) > 0)
    std::memset(aP, 0, static_cast<size_t>(aSize));
}

// --- items ---------------------------------------------------------------------

void* NewItem(int64_t aSize) noexcept {
  if (aSize < 1 || static_cast<uint64_t>(aSize) > MaxRequest()) return nullptr;
  void* p = nullptr;
  // posix_memalign takes sizes that are no multiple of the alignment, so a 20-byte item stays 20
  // bytes long and an access just past it can be noticed.
  if (posix_memalign(&p, kItemAlignment, static_cast<size_t>(aSize)) != 0) return nullptr;
  try {
    // The registry's own allocation may throw. The item is then freed and the request fails, so no
    // pointer without a record gets out.
    Registry().Add(p, TRecord{aSize, TKind::Item, -1, false});
  } catch (...) {
    std::free(p);
    return nullptr;
  }
  zbAllocatorCounters.Allocated += aSize;
  return p;
}

void* NewLowItem(int64_t aSize) noexcept {
  if (aSize < 1 || aSize > kMaxLowItem) return nullptr;
  const size_t bytes = LowMappingBytes(aSize);
  void* p = MapLow(bytes);
  if (!p) return nullptr;
  try {
    Registry().Add(p, TRecord{aSize, TKind::LowItem, -1, false});
  } catch (...) {
    UnmapLow(p, bytes);
    return nullptr;
  }
  // For 100 bytes in a 4096-byte mapping, the 3996 bytes behind the item are poisoned.
  Poison(static_cast<char*>(p) + aSize, bytes - static_cast<size_t>(aSize));
  zbLeakRootAdd(p, static_cast<size_t>(aSize));  // it may hold the only pointer to a heap block
  zbAllocatorCounters.Allocated += aSize;
  return p;
}

// The caller must already have taken the record out of the registry. Clearing comes first, while
// the memory is still there, and the leak root goes before its range is unmapped.
void DisposeItem(void* aP, const TRecord& aRecord) noexcept {
  zbAllocatorCounters.Allocated -= aRecord.Size;
  ClearIfAsked(aP, aRecord.Size);
  if (aRecord.Kind == TKind::LowItem) {
    zbLeakRootRemove(aP, static_cast<size_t>(aRecord.Size));
    UnmapLow(aP, LowMappingBytes(aRecord.Size));
  } else {
    std::free(aP);
  }
}

bool IsItem(const TRecord& aRecord) noexcept { return aRecord.Kind == TKind::Item || aRecord.Kind == TKind::LowItem; }

void* GetMem(int64_t aSize) { return NewItem(aSize); }

void* GetMemLow(int64_t aSize) { return NewLowItem(aSize); }

int32_t FreeMem(void* aP) {
  TRecord record;
  // Returns 1 for nil, an unknown or already freed address, or a block; a block's record stays
  // untouched.
  if (!aP || !Registry().Take(aP, record, &IsItem)) return 1;
  DisposeItem(aP, record);
  return 0;
}

// Moves to a new item of the same kind; aP stays allocated when that fails.
void* ReallocMem(void* aP, int64_t aSize) {
  // A size below 1 gives nil and leaves aP allocated; it does not free it.
  if (aSize < 1) return nullptr;
  TRecord record;
  if (!aP) return NewItem(aSize);
  if (!Registry().Find(aP, record) || !IsItem(record)) zbRaiseInvalidPointer();
  void* moved = record.Kind == TKind::LowItem ? NewLowItem(aSize) : NewItem(aSize);
  if (!moved) return nullptr;
  // Only the smaller of the two sizes is copied: 100 bytes shrunk to 40 copy 40, and 40 grown to
  // 100 copy 40 and leave the rest unset.
  std::memcpy(moved, aP, static_cast<size_t>(std::min(aSize, record.Size)));
  // The record was only looked up before, so it is taken here; if another thread has removed it
  // meanwhile, the item is not disposed of a second time.
  if (Registry().Take(aP, record, &IsItem)) DisposeItem(aP, record);
  return moved;
}

// --- blocks --------------------------------------------------------------------

void* NewBlock(int aSizeClass, bool aPhysical, bool aLow) noexcept {
  // A pool handle that SizeClassOf does not know arrives here as -1 and gives nil.
  if (aSizeClass < 0 || aSizeClass >= zbBlockSizeClassCount) return nullptr;
  const size_t bytes = kBlockBytes[aSizeClass];
  void* p = nullptr;
  if (aLow) {
    // Mapped at twice the size and trimmed to a block aligned to its size.
    auto* range = static_cast<char*>(MapLow(2 * bytes));
    if (!range) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(range);
    // For a 64 KB block, a 128 KB range at 0x40001000 gives a block at 0x40010000: 0xF000 bytes
    // are unmapped in front and 0x1000 behind.
    auto* block = reinterpret_cast<char*>((start + bytes - 1) & ~uintptr_t(bytes - 1));
    if (block > range) UnmapLow(range, static_cast<size_t>(block - range));
    if (block + bytes < range + 2 * bytes)
      UnmapLow(block + bytes, static_cast<size_t>(range + 2 * bytes - (block + bytes)));
    p = block;
  } else {
    p = std::aligned_alloc(bytes, bytes);
    if (!p) return nullptr;
  }
  try {
    Registry().Add(p, TRecord{static_cast<int64_t>(bytes), aLow ? TKind::LowBlock : TKind::Block,
                              static_cast<int8_t>(aSizeClass), aPhysical});
  } catch (...) {
    if (aLow)
      UnmapLow(p, bytes);
    else
      std::free(p);
    return nullptr;
  }
  // A mapping is not heap memory, so the leak checker has to be told to look for pointers in it.
  if (aLow) zbLeakRootAdd(p, bytes);
  return p;
}

// Frees aBlock when aAccept takes its record.
template <class F>
bool DisposeBlock(void* aBlock, F&& aAccept) noexcept {
  // Blocks are at least 4096 bytes and aligned to their size, so an address inside a page cannot
  // be one and needs no lookup.
  if (!aBlock || (reinterpret_cast<uintptr_t>(aBlock) & (zbPageBytes - 1))) return false;
  TRecord record;
  const auto accept = [&](const TRecord& aRecord) {
    // The kind is tested as well, because a low item also starts on a page and would pass the
    // alignment test.
    return (aRecord.Kind == TKind::Block || aRecord.Kind == TKind::LowBlock) && aAccept(aRecord);
  };
  if (!Registry().Take(aBlock, record, accept)) return false;
  if (record.Kind == TKind::LowBlock) {
    zbLeakRootRemove(aBlock, static_cast<size_t>(record.Size));
    UnmapLow(aBlock, static_cast<size_t>(record.Size));
  } else {
    std::free(aBlock);
  }
  return true;
}

void* SanitizerBlockPoolCommittedAlloc(TzbPoolHandle aPool, bool aLow) {
  return NewBlock(SizeClassOf(gCommittedPools, aPool), false, aLow);
}

bool SanitizerBlockPoolCommittedDispose(TzbPoolHandle aPool, void* aBlock) {
  const int sizeClass = SizeClassOf(gCommittedPools, aPool);
  // The block must come from this very pool. An unknown handle gives -1, which no block record
  // holds, so the call returns false.
  return DisposeBlock(aBlock, [&](const TRecord& r) { return !r.Physical && r.SizeClass == sizeClass; });
}

TzbMapableBlockHandle SanitizerBlockPoolPhysicalAlloc(TzbPoolHandle aPool, bool aLow) {
  // Physical blocks use the same memory as committed ones; only the flag in the record tells them
  // apart at disposal.
  return reinterpret_cast<TzbMapableBlockHandle>(NewBlock(SizeClassOf(gPhysicalPools, aPool), true, aLow));
}

bool SanitizerBlockPoolPhysicalDispose(TzbPoolHandle aPool, TzbMapableBlockHandle aHandle) {
  const int sizeClass = SizeClassOf(gPhysicalPools, aPool);
  return DisposeBlock(reinterpret_cast<void*>(aHandle),
                      [&](const TRecord& r) { return r.Physical && r.SizeClass == sizeClass; });
}

void* SanitizerAllocBlock(TzbBlockSizeAll aSizeClass, bool aLow) { return NewBlock(static_cast<int>(aSizeClass), false, aLow); }

bool SanitizerFreeBlock(void* aBlock) {
  // Takes a block of any class, from committed and physical pools alike, since no pool is named to
  // compare with.
  return DisposeBlock(aBlock, [](const TRecord&) { return true; });
}

// --- memory pools --------------------------------------------------------------

void* SanitizerMemoryPoolAlloc(TzbPoolHandle aPool) {
  // The handle is the item size, as the table's GetPool makes it; values that would turn negative
  // as a signed size are refused.
  return aPool > static_cast<TzbPoolHandle>(INT64_MAX) ? nullptr : NewItem(static_cast<int64_t>(aPool));
}

int32_t SanitizerMemoryPoolDispose(TzbPoolHandle, void* aP) { return FreeMem(aP); }

}  // namespace

void zbSanitizerHeapInstall(TzbAllocatorEntryTable& aTable) noexcept {
  std::copy(std::begin(aTable.CommittedBlockPools), std::end(aTable.CommittedBlockPools), gCommittedPools);
  std::copy(std::begin(aTable.PhysicalBlockPools), std::end(aTable.PhysicalBlockPools), gPhysicalPools);
  // Slots not set here, such as GetPool, GetHeapStatus, MapBlock and Flush, keep the provider's
  // functions. GetHeapStatus still sees the items because they are counted in
  // zbAllocatorCounters.Allocated; blocks served here are not added to it.
  aTable.GetMem = &GetMem;
  aTable.FreeMem = &FreeMem;
  aTable.ReallocMem = &ReallocMem;
  aTable.GetMemLow = &GetMemLow;
  aTable.BlockPoolCommittedAlloc = &SanitizerBlockPoolCommittedAlloc;
  aTable.BlockPoolCommittedDispose = &SanitizerBlockPoolCommittedDispose;
  aTable.BlockPoolPhysicalAlloc = &SanitizerBlockPoolPhysicalAlloc;
  aTable.BlockPoolPhysicalDispose = &SanitizerBlockPoolPhysicalDispose;
  aTable.MemoryPoolAlloc = &SanitizerMemoryPoolAlloc;
  aTable.MemoryPoolDispose = &SanitizerMemoryPoolDispose;
  aTable.AllocBlock = &SanitizerAllocBlock;
  aTable.FreeBlock = &SanitizerFreeBlock;
  aTable.Name = "kServer engine allocator on the platform heap (sanitizer build)";
}
