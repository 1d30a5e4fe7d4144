#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/memory/zbmmAllocatorInternal.h"
#include "foundation/memory/zbmmItemManager.h"
#include "foundation/memory/zbmmProvider.h"
#include "foundation/zbllTypes.h"  // the enumerators of the size classes only
#include "platform/zbRtl.h"
#include "zbmmTestSupport.h"

namespace {

constexpr uintptr_t kAllocatorLowLimit = uintptr_t(1) << 32;
constexpr TzbBlockSizeAll kAllClasses[] = {zbbs4k, zbbs8k, zbbs16k, zbbs32k, zbbs64k, zbbs4M};

bool IsLow(const void* aP) { return reinterpret_cast<uintptr_t>(aP) < kAllocatorLowLimit; }
uintptr_t Addr(const void* aP) { return reinterpret_cast<uintptr_t>(aP); }

// Swaps one slot of this module's table for the length of a scope.
template <class TSlot>
class TSlotSwap {
 public:
  TSlotSwap(TSlot& aSlot, TSlot aReplacement) : fSlot(aSlot), fSaved(aSlot) { fSlot = aReplacement; }
  ~TSlotSwap() { fSlot = fSaved; }
  TSlotSwap(const TSlotSwap&) = delete;
  TSlotSwap& operator=(const TSlotSwap&) = delete;

 private:
  TSlot& fSlot;
  TSlot fSaved;
};

TEST(Allocator, ModuleAdoptsTheProcessTableAndHoldsOneReference) {
  ASSERT_NE(zbAllocatorSharedTable(), nullptr);
  EXPECT_EQ(std::memcmp(zbAllocatorSharedTable(), &zbAllocatorEntryTable, sizeof(TzbAllocatorEntryTable)), 0);
  EXPECT_EQ(zbProviderRefCount(), 1);
  zbAllocatorEntryTable.AddRef(nullptr);
  EXPECT_EQ(zbProviderRefCount(), 2);
  zbAllocatorEntryTable.Release();
  EXPECT_EQ(zbProviderRefCount(), 1);
}

TEST(Allocator, MappingNameHasTheProcessIdBytesLeastSignificantFirst) {
  EXPECT_EQ(zbAllocatorMappingName(0x00001A2B), "__ZorbeMM6__2B1A0000");
  EXPECT_EQ(zbAllocatorMappingName(0xDEADBEEF), "__ZorbeMM6__EFBEADDE");
  EXPECT_EQ(zbAllocatorMappingName(0), "__ZorbeMM6__00000000");
}

TEST(Allocator, NonPositiveSizesGiveNilWithoutError) {
  for (int64_t size : {int64_t(0), int64_t(-1), INT64_MIN}) {
    void* p = &p;
    zbGetMem(p, size);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(zbGetMemPtr(size), nullptr);
    EXPECT_EQ(zbGetMemLow(size), nullptr);
    EXPECT_EQ(zbAllocMem(size), nullptr);
  }
  EXPECT_NO_THROW(zbFreeMem(nullptr));
}

TEST(Allocator, UnmeetableSizesRaiseOutOfMemoryAndLeaveNil) {
  void* p = &p;
  EXPECT_THROW(zbGetMem(p, INT64_MAX), EOutOfMemory);
  EXPECT_EQ(p, nullptr);
  EXPECT_THROW(zbGetMemPtr(int64_t(1) << 50), EOutOfMemory);
  EXPECT_THROW(zbGetMemLow(32736), EOutOfMemory);
  EXPECT_EQ(zbAllocatorEntryTable.GetMemLow(40000), nullptr);
}

TEST(Allocator, AllocMemIsZeroFilled) {
  for (int64_t size : {1, 100, 5000, 70000}) {
    auto* p = static_cast<unsigned char*>(zbAllocMem(size));
    for (int64_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size << " at " << i;
    zbFreeMem(p);
  }
}

TEST(Allocator, LowMemoryLiesBelow4GBAndIsUsable) {
  std::vector<void*> blocks;
  for (int64_t size : {1, 15, 16, 17, 1000, 4096, 32735}) {
    void* p = zbGetMemLow(size);
    EXPECT_TRUE(IsLow(p)) << size;
    EXPECT_EQ(Addr(p) % (size <= 8 ? 8 : 16), 0u);
    std::memset(p, 0xAB, static_cast<size_t>(size));
    blocks.push_back(p);
  }
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
  for (void* p : blocks) zbFreeMem(p);
}

TEST(Allocator, FreeingWhatIsNotALiveBlockRaisesInvalidPointer) {
  int onStack = 0;
  void* foreign = std::malloc(32);
  void* item = zbGetMemPtr(64);
  void* low = zbGetMemLow(64);
  void* block = zbAllocBlock(zbbs4k);

  EXPECT_THROW(zbFreeMem(&onStack), EInvalidPointer);
  EXPECT_THROW(zbFreeMem(foreign), EInvalidPointer);  // never reaches the platform's free
  EXPECT_THROW(zbFreeMem(static_cast<char*>(item) + 8), EInvalidPointer);
  EXPECT_THROW(zbFreeMem(static_cast<char*>(low) + 16), EInvalidPointer);
  EXPECT_THROW(zbFreeMem(block), EInvalidPointer);  // a block is not an item
  EXPECT_THROW(zbFreeBlock(item), EInvalidPointer);  // nor an item a block

  zbFreeMem(item);
  zbFreeMem(low);
  EXPECT_THROW(zbFreeMem(item), EInvalidPointer);
  EXPECT_THROW(zbFreeMem(low), EInvalidPointer);
  zbFreeBlock(block);
  EXPECT_THROW(zbFreeBlock(block), EInvalidPointer);
  std::free(foreign);
}

TEST(Allocator, FreeMemAndNilClearsTheVariableFirst) {
  char* p = static_cast<char*>(zbGetMemPtr(10));
  zbFreeMemAndNil(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_NO_THROW(zbFreeMemAndNil(p));
}

TEST(Allocator, ReallocCases) {
  char* p = nullptr;
  zbReallocMem(p, 0);
  EXPECT_EQ(p, nullptr);

  zbReallocMem(p, 10);
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  zbReallocMem(p, 100000);  // grows with the contents
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  zbReallocMem(p, 4);  // shrinks to a prefix
  EXPECT_EQ(std::memcmp(p, "0123", 4), 0);

  char* old = p;
  zbReallocMem(p, -5);
  EXPECT_EQ(p, nullptr);
  EXPECT_THROW(zbFreeMem(old), EInvalidPointer);  // it was freed

  char* low = static_cast<char*>(zbGetMemLow(20));
  std::memcpy(low, "low", 4);
  zbReallocMem(low, 3000);  // a low block stays low
  EXPECT_TRUE(IsLow(low));
  EXPECT_STREQ(low, "low");
  char* before = low;
  EXPECT_THROW(zbReallocMem(low, 40000), EOutOfMemory);  // too big for low memory
  EXPECT_EQ(low, before);
  zbFreeMem(low);

  int onStack = 0;
  int* foreign = &onStack;
  EXPECT_THROW(zbReallocMem(foreign, 10), EInvalidPointer);
}

void* FailingRealloc(void*, int64_t) { return nullptr; }

TEST(Allocator, FailedReallocKeepsTheBlockAndItsData) {
  char* p = static_cast<char*>(zbGetMemPtr(8));
  std::memcpy(p, "keep me", 8);
  {
    TSlotSwap swap(zbAllocatorModuleTable().ReallocMem, &FailingRealloc);
    EXPECT_THROW(zbReallocMem(p, 1000), EOutOfMemory);
  }
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "keep me");
  EXPECT_NO_THROW(zbFreeMem(p));
}

// A provider that could not start leaves every slot but AddRef and Release
// empty. This module's table then fails every request with the engine's
// errors, as it would for a provider that ran out of memory.
TEST(Allocator, AProviderThatFailedToStartGivesOutOfMemory) {
#if defined(ZB_PROCESS_ALLOCATOR)
  GTEST_SKIP() << "the test's own allocations would go through the failed table";
#else
  TzbAllocatorEntryTable& module = zbAllocatorModuleTable();
  const TzbAllocatorEntryTable saved = module;
  struct TRestore {
    const TzbAllocatorEntryTable& Saved;
    ~TRestore() { zbAllocatorAdoptTable(Saved); }
  } restore{saved};
  TzbAllocatorEntryTable failed{};
  failed.AddRef = saved.AddRef;
  failed.Release = saved.Release;
  zbAllocatorAdoptTable(failed);

  int onStack = 0;
  void* p = nullptr;
  EXPECT_THROW(zbGetMem(p, 10), EOutOfMemory);
  EXPECT_EQ(p, nullptr);
  EXPECT_THROW(zbGetMemPtr(10), EOutOfMemory);
  EXPECT_THROW(zbGetMemLow(10), EOutOfMemory);
  EXPECT_THROW(zbAllocMem(10), EOutOfMemory);
  EXPECT_THROW(zbReallocMem(p, 10), EOutOfMemory);
  int* foreign = &onStack;
  EXPECT_THROW(zbReallocMem(foreign, 10), EOutOfMemory);
  EXPECT_EQ(foreign, &onStack);
  EXPECT_THROW(zbFreeMem(&onStack), EInvalidPointer);
  EXPECT_THROW(zbAllocBlock(zbbs4k), EOutOfMemory);
  void* blocks[256];
  EXPECT_THROW(zbAllocBlocks(blocks, zbbs64k), EOutOfMemory);
  EXPECT_THROW(zbFreeBlock(&onStack), EInvalidPointer);
  EXPECT_THROW(zbBlockPoolCommittedAlloc(module.CommittedBlockPools[zbbs4k], false), EOutOfMemory);
  void* block = &onStack;
  EXPECT_THROW(zbBlockPoolCommittedDisposeAndNil(module.CommittedBlockPools[zbbs4k], block), EInvalidPointer);
  EXPECT_THROW(zbMapBlock(1), EOutOfMemory);
  EXPECT_THROW(zbUnmapBlock(1, nullptr), EInvalidPointer);
  EXPECT_EQ(module.BlockPoolPhysicalAlloc(module.PhysicalBlockPools[zbbs4k], false), 0u);
  EXPECT_FALSE(module.BlockPoolPhysicalDispose(module.PhysicalBlockPools[zbbs4k], 1));
  EXPECT_EQ(module.GetAllocSize(&onStack), 0);
  TzbHeapStatus status;
  std::memset(&status, 0xFF, sizeof status);
  EXPECT_EQ(module.GetHeapStatus(status), &status);
  EXPECT_EQ(status.TotalAllocated, 0u);
  EXPECT_EQ(module.GetPool(16), 0u);
  EXPECT_EQ(module.MemoryPoolAlloc(16), nullptr);
  EXPECT_NE(module.MemoryPoolDispose(16, &onStack), 0);
  EXPECT_NO_THROW(zbMemoryManagerFlush());
  EXPECT_FALSE(zbMemoryManagerIsExtended());
  EXPECT_EQ(zbMemoryManagerName(), "");
#endif
}

TEST(Allocator, BlocksAreAlignedToTheirSize) {
  for (TzbBlockSizeAll sizeClass : kAllClasses) {
    const uintptr_t bytes = zbBlockSizeBytes[sizeClass];
    for (bool low : {false, true}) {
      void* block = zbAllocatorEntryTable.AllocBlock(sizeClass, low);
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(Addr(block) % bytes, 0u) << bytes << " low " << low;
      if (low) {
        EXPECT_TRUE(IsLow(block)) << bytes;
      }
      std::memset(block, 1, bytes);
      EXPECT_TRUE(zbAllocatorEntryTable.FreeBlock(block));
    }
  }
  EXPECT_EQ(zbAllocatorEntryTable.AllocBlock(static_cast<TzbBlockSizeAll>(6), false), nullptr);
}

TEST(Allocator, FreeBlockRefusesUnalignedForeignAndDeadBlocks) {
  void* block = zbAllocBlock(zbbs8k);
  EXPECT_FALSE(zbAllocatorEntryTable.FreeBlock(static_cast<char*>(block) + 16));    // not 4096-aligned
  EXPECT_FALSE(zbAllocatorEntryTable.FreeBlock(static_cast<char*>(block) + 4096));  // interior, aligned
  EXPECT_FALSE(zbAllocatorEntryTable.FreeBlock(nullptr));
  EXPECT_TRUE(zbAllocatorEntryTable.FreeBlock(block));
  EXPECT_FALSE(zbAllocatorEntryTable.FreeBlock(block));
}

TEST(Allocator, CommittedBlockPoolOf4KBlocks) {
  const TzbPoolHandle pool4k = zbAllocatorEntryTable.CommittedBlockPools[zbbs4k];
  const TzbPoolHandle pool8k = zbAllocatorEntryTable.CommittedBlockPools[zbbs8k];
  void* block = zbBlockPoolCommittedAlloc(pool4k, true);
  EXPECT_EQ(Addr(block) % 4096, 0u);
  EXPECT_TRUE(IsLow(block));

  EXPECT_THROW(zbBlockPoolCommittedDisposeAndNil(pool8k, block), EInvalidPointer);  // not of that pool
  EXPECT_EQ(block, nullptr);  // the variable is cleared before the dispose is tried
  EXPECT_EQ(zbAllocatorEntryTable.BlockPoolCommittedAlloc(TzbPoolHandle(12345), false), nullptr);

  void* second = zbBlockPoolCommittedAlloc(pool4k, false);
  void* kept = second;
  zbBlockPoolCommittedDisposeAndNil(pool4k, second);
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(zbAllocatorEntryTable.BlockPoolCommittedDispose(pool4k, kept));
  EXPECT_NO_THROW(zbBlockPoolCommittedDisposeAndNil(pool4k, second));  // nil: nothing to do
}

TEST(Allocator, PhysicalBlocksMapToTheirOwnAddress) {
  const TzbPoolHandle pool = zbAllocatorEntryTable.PhysicalBlockPools[zbbs16k];
  const TzbMapableBlockHandle handle = zbAllocatorEntryTable.BlockPoolPhysicalAlloc(pool, false);
  ASSERT_NE(handle, 0u);
  void* address = zbMapBlock(handle);
  EXPECT_EQ(Addr(address), handle);
  EXPECT_EQ(Addr(address) % 16384, 0u);
  EXPECT_NO_THROW(zbUnmapBlock(handle, address));
  EXPECT_THROW(zbUnmapBlock(handle, static_cast<char*>(address) + 4096), EInvalidPointer);
  EXPECT_THROW(zbMapBlock(0), EOutOfMemory);
  EXPECT_TRUE(zbAllocatorEntryTable.BlockPoolPhysicalDispose(pool, handle));
  EXPECT_FALSE(zbAllocatorEntryTable.BlockPoolPhysicalDispose(pool, handle));
}

TEST(Allocator, SlotsThisProviderLeavesEmpty) {
  TzbMapableBlockHandles handles{};
  EXPECT_THROW(zbMapBlocks(handles), EOutOfMemory);
  EXPECT_THROW(zbUnmapBlocks(handles, nullptr), EInvalidPointer);
  EXPECT_FALSE(zbMemoryManagerSupportsAWE());
  EXPECT_FALSE(zbMemoryManagerUsesAWE());
  EXPECT_FALSE(zbMemoryManagerIsExtended());
  EXPECT_NO_THROW(zbMemoryManagerFlush());
  EXPECT_FALSE(zbMemoryManagerName().empty());
  EXPECT_EQ(zbAllocatorEntryTable.GetAllocSize(nullptr), 0);
  EXPECT_EQ(*zbAllocatorEntryTable.ReserveInUse, 0);
  EXPECT_EQ(*zbAllocatorEntryTable.PhysicalReserveInUse, 0);
}

TEST(Allocator, ZeroBlockHolds64KZeroBytes) {
  const auto* zero = static_cast<const unsigned char*>(zbAllocatorEntryTable.ZeroBlock);
  ASSERT_NE(zero, nullptr);
  for (size_t i = 0; i < 65536; ++i) ASSERT_EQ(zero[i], 0) << i;
}

TEST(Allocator, AllocBlocksTakes256DistinctBlocks) {
  void* blocks[256];
  zbAllocBlocks(blocks, zbbs4k);
  std::set<void*> distinct(std::begin(blocks), std::end(blocks));
  EXPECT_EQ(distinct.size(), 256u);
  for (void* block : blocks) {
    EXPECT_EQ(Addr(block) % 4096, 0u);
    zbFreeBlock(block);
  }
}

// A failure injected at one call of AllocBlock, with every FreeBlock recorded.
struct TInjection {
  static inline int FailAt = 0;
  static inline int Calls = 0;
  static inline std::vector<void*> Taken;
  static inline std::vector<void*> Freed;
  static inline void* (*RealAlloc)(TzbBlockSizeAll, bool) = nullptr;
  static inline bool (*RealFree)(void*) = nullptr;

  static void* Alloc(TzbBlockSizeAll aSizeClass, bool aLow) {
    if (Calls++ == FailAt) return nullptr;
    void* block = RealAlloc(aSizeClass, aLow);
    Taken.push_back(block);
    return block;
  }
  static bool Free(void* aBlock) {
    Freed.push_back(aBlock);
    return RealFree(aBlock);
  }
};

TEST(Allocator, AllocBlocksFailingAtEntryKFreesExactlyTheKBlocksTaken) {
  TzbAllocatorEntryTable& table = zbAllocatorModuleTable();
  TInjection::RealAlloc = table.AllocBlock;
  TInjection::RealFree = table.FreeBlock;
  TSlotSwap allocSwap(table.AllocBlock, &TInjection::Alloc);
  TSlotSwap freeSwap(table.FreeBlock, &TInjection::Free);

  for (int k : {0, 1, 100, 255}) {
    TInjection::FailAt = k;
    TInjection::Calls = 0;
    TInjection::Taken.clear();
    TInjection::Freed.clear();
    void* blocks[256];
    std::fill(std::begin(blocks), std::end(blocks), reinterpret_cast<void*>(1));
    EXPECT_THROW(zbAllocBlocks(blocks, zbbs8k), EOutOfMemory) << k;
    EXPECT_EQ(TInjection::Calls, k + 1);
    EXPECT_EQ(TInjection::Taken.size(), size_t(k));
    EXPECT_EQ(TInjection::Freed, TInjection::Taken) << k;
    for (int i = 0; i < k; ++i) EXPECT_EQ(blocks[i], nullptr);
  }
}

// Straight from the item pools, which sanitizer builds keep behind the slots.
TEST(Allocator, HeapStatusFollowsTheCounters) {
  zbmmTest::TQuietCleanup quiet;  // no pool block is returned meanwhile
  const int64_t before = zbAllocatorCounters.Allocated.load();
  void* p = zbItemGetMem(12345);  // counted as its item: 13,088 bytes
  void* low = zbItemGetMemLow(100);  // 128 bytes
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before + 13088 + 128);

  TzbHeapStatus status;
  std::memset(&status, 0xFF, sizeof status);
  EXPECT_EQ(zbAllocatorEntryTable.GetHeapStatus(status), &status);
  EXPECT_EQ(status.TotalAllocated, uint64_t(before + 13216));
  EXPECT_EQ(status.TotalAddrSpace, uint64_t(zbAllocatorCounters.AddressSpace.load()));
  EXPECT_EQ(status.TotalCommitted, uint64_t(zbAllocatorCounters.Committed.load()));
  EXPECT_EQ(status.TotalUncommitted, status.TotalAddrSpace - status.TotalCommitted);
  EXPECT_GE(status.TotalAddrSpace, 2u * 65536);  // at least the two pool blocks
  EXPECT_GT(status.Overhead, 0u);  // their headers
  EXPECT_EQ(status.TotalFree, 0u);
  EXPECT_EQ(status.HeapErrorCode, 0u);

  EXPECT_EQ(zbItemFreeMem(p), 0);
  EXPECT_EQ(zbItemFreeMem(low), 0);
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before);
}

TEST(Allocator, ConcurrentUseKeepsEveryBlockApart) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  const int64_t before = zbAllocatorCounters.Allocated.load();
  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        const unsigned char mark = static_cast<unsigned char>(t * 31 + i);
        const int64_t size = 1 + (i * 37) % 2000;
        auto* item = static_cast<unsigned char*>(zbGetMemPtr(size));
        auto* low = static_cast<unsigned char*>(zbGetMemLow(size));
        auto* block = static_cast<unsigned char*>(zbAllocBlock(zbbs4k));
        std::memset(item, mark, static_cast<size_t>(size));
        std::memset(low, mark, static_cast<size_t>(size));
        std::memset(block, mark, 4096);
        if (item[size - 1] != mark || low[size - 1] != mark || block[4095] != mark) ++failures;
        zbFreeBlock(block);
        zbFreeMem(low);
        zbFreeMem(item);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
#if !defined(ZB_PROCESS_ALLOCATOR)  // otherwise the threads' own allocations count too
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before);
#else
  (void)before;
#endif
}

}  // namespace
