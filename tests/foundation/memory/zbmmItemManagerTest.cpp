#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <latch>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/memory/zbmmItemManager.h"
#include "foundation/zbllTypes.h"  // the enumerators of the size classes only
#include "platform/zbRtl.h"
#include "zbmmTestSupport.h"

namespace {

using zbmmItemManager::TzbMemoryPool;

constexpr uintptr_t kItem4G = uintptr_t(1) << 32;
constexpr int64_t kUnit = 65536;

uintptr_t ItemAddr(const void* aP) { return reinterpret_cast<uintptr_t>(aP); }

int32_t ItemSizeOf(const void* aP) {
  TzbMemoryPool* pool = zbItemPoolOf(aP);
  return pool ? pool->ItemSize() : 0;
}

TzbLargeBlockInfo LargeInfo(const void* aP) {
  TzbLargeBlockInfo info{};
  EXPECT_TRUE(zbItemLargeBlockInfo(aP, info));
  return info;
}

void Fill(void* aP, size_t aBytes, unsigned aSeed) {
  auto* bytes = static_cast<unsigned char*>(aP);
  for (size_t i = 0; i < aBytes; ++i) bytes[i] = static_cast<unsigned char>(aSeed + i * 7);
}

bool Holds(const void* aP, size_t aBytes, unsigned aSeed) {
  const auto* bytes = static_cast<const unsigned char*>(aP);
  for (size_t i = 0; i < aBytes; ++i)
    if (bytes[i] != static_cast<unsigned char>(aSeed + i * 7)) return false;
  return true;
}

TEST(ItemPools, RequestsGoToTheFirstPoolThatHoldsThem) {
  struct Case {
    int64_t size;
    int32_t itemSize;
  };
  const Case cases[] = {{1, 8},       {8, 8},       {9, 16},        {16, 16},       {17, 32},
                        {24, 32},     {33, 48},     {64, 64},       {65, 96},       {96, 96},
                        {97, 128},    {1024, 1024}, {1025, 1280},   {1280, 1280},   {3840, 3840},
                        {3841, 4064}, {4065, 4352}, {21824, 21824}, {21825, 32736}, {32735, 32736}};
  for (const Case& c : cases) {
    for (bool low : {false, true}) {
      void* p = low ? zbItemGetMemLow(c.size) : zbItemGetMem(c.size);
      ASSERT_NE(p, nullptr) << c.size;
      EXPECT_EQ(ItemSizeOf(p), c.itemSize) << c.size << " low " << low;
      EXPECT_EQ(ItemAddr(p) < kItem4G, low) << c.size;
      EXPECT_EQ(ItemAddr(p) % (c.itemSize == 8 ? 8 : 16), 0u) << c.size;
      std::memset(p, 0xEE, static_cast<size_t>(c.size));
      EXPECT_EQ(zbItemFreeMem(p), 0);
    }
  }
}

TEST(ItemPools, BlockLayoutFollowsTheItemSize) {
  struct Case {
    int64_t size;
    int32_t perBlock;
    int32_t header;
  };
  const Case cases[] = {{32736, 1, 64}, {4064, 16, 64}, {8, 8057, 1072}};
  for (const Case& c : cases) {
    TzbMemoryPool* pool = TzbMemoryPool::ForSize(c.size, false);
    EXPECT_EQ(pool->ItemsPerBlock(), c.perBlock) << c.size;
    EXPECT_EQ(pool->BlockHeaderSize(), c.header) << c.size;
  }
}

TEST(ItemPools, LargeRequestsAndTheLowLimit) {
  void* large = zbItemGetMem(32736);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(ItemAddr(large) % kUnit, 0u);
  EXPECT_EQ(ItemSizeOf(large), 0);
  const TzbLargeBlockInfo info = LargeInfo(large);
  EXPECT_EQ(info.Size, 32736);
  EXPECT_EQ(info.Section, 0u);
  EXPECT_EQ(info.PagesInUse, uint64_t((32736 + 4159) >> 12));
  std::memset(large, 1, 32736);
  EXPECT_EQ(zbItemFreeMem(large), 0);
  EXPECT_EQ(zbItemFreeMem(large), 1);  // freed twice

  EXPECT_EQ(zbItemGetMemLow(32736), nullptr);
  EXPECT_EQ(zbItemGetMemLow(40000), nullptr);
  EXPECT_EQ(zbItemGetMem(0), nullptr);
  EXPECT_EQ(zbItemGetMem(INT64_MAX), nullptr);  // no overflow on the way to nil
}

// Every kind of bad address is refused without the allocator reading memory
// that is not its own, and the allocator goes on working.
TEST(ItemPools, FreeingAnythingButALiveBlockIsRefused) {
  int onStack = 0;
  static int global = 0;
  // The platform heap may hand out a 64 KB-aligned address, which is checked
  // as a large block (and refused with 1) rather than as an item: the heap
  // address refused as an item is taken inside its unit, and a 64 KB-aligned
  // heap block is checked on its own.
  void* heap = std::malloc(100);
  void* heapInUnit = (ItemAddr(heap) & (kUnit - 1)) ? heap : static_cast<char*>(heap) + 16;
  void* heapAligned = std::aligned_alloc(kUnit, kUnit);
  ASSERT_NE(heapAligned, nullptr);
  void* item = zbItemGetMem(100);
  void* block4k = zbAllocBlock(zbbs4k);
  // An address range that is not mapped at all.
  void* gone = mmap(nullptr, 4 * kUnit, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  munmap(gone, 4 * kUnit);
  void* unmappedAligned = reinterpret_cast<void*>((ItemAddr(gone) + kUnit - 1) & ~uintptr_t(kUnit - 1));

  for (void* bad :
       {static_cast<void*>(&onStack), static_cast<void*>(&global), heapInUnit,
        static_cast<void*>(static_cast<char*>(item) + 8), static_cast<void*>(static_cast<char*>(item) + 1),
        static_cast<void*>(static_cast<char*>(block4k) + 48), static_cast<void*>(static_cast<char*>(gone) + 16)})
    EXPECT_THROW(zbItemFreeMem(bad), EInvalidPointer) << bad;
  EXPECT_EQ(zbItemFreeMem(unmappedAligned), 1);  // a 64 KB-aligned address: no large block there
  EXPECT_EQ(zbItemFreeMem(heapAligned), 1);

  EXPECT_EQ(zbItemFreeMem(item), 0);
  EXPECT_THROW(zbItemFreeMem(item), EInvalidPointer);  // freed twice
  EXPECT_THROW(zbItemReallocMem(item, 10), EInvalidPointer);
  EXPECT_THROW(zbItemReallocMem(static_cast<char*>(block4k) + 64, 10), EInvalidPointer);
  EXPECT_THROW(zbItemReallocMem(unmappedAligned, 10), EInvalidPointer);

  void* next = zbItemGetMem(100);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(zbItemFreeMem(next), 0);
  zbFreeBlock(block4k);
  std::free(heapAligned);
  std::free(heap);
}

TEST(ItemPools, TheLastItemOfAReleasedBlockIsRefusedToo) {
  void* item = zbItemGetMem(32735);  // one item a block
  ASSERT_EQ(ItemSizeOf(item), 32736);
  EXPECT_EQ(zbItemFreeMem(item), 0);
  zbMemoryManagerFlush();  // the block goes back to the 64 KB manager
  EXPECT_THROW(zbItemFreeMem(item), EInvalidPointer);
}

// Registry nodes are items too: a large block may add one or more 2048-byte
// nodes that stay for later blocks.
constexpr int64_t kRegistryNode = 2048;

TEST(ItemPools, AllocatedCounterFollowsItemsAndLargeBlocks) {
  const int64_t before = zbAllocatorCounters.Allocated.load();
  void* item = zbItemGetMem(100);  // a 128-byte item
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before + 128);
  void* large = zbItemGetMem(100000);
  const int64_t withLarge = zbAllocatorCounters.Allocated.load();
  EXPECT_EQ((withLarge - before - 128 - 100000) % kRegistryNode, 0);
  zbItemFreeMem(large);
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), withLarge - 100000);
  const int64_t nodes = withLarge - 100000 - 128;
  zbItemFreeMem(item);
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), nodes);
}

// A block that a cached pool gave back and another pool took is checked by
// the new pool's items: each frees once, and an address of the old pool's
// that is no item of the new one is refused.
TEST(ItemPools, ABlockTakenByAnotherPoolIsCheckedByItsNewItems) {
  zbMemoryManagerFlush();
  std::vector<void*> old(3000);  // about two blocks of 48-byte items
  for (void*& p : old) p = zbItemGetMem(48);
  for (void* p : old) ASSERT_EQ(zbItemFreeMem(p), 0);
  zbItemThreadCacheFlush();
  zbMemoryManagerFlush();  // the blocks go back to the 64 KB manager
  std::vector<void*> now(1200);  // about three blocks of 160-byte items
  for (void*& p : now) p = zbItemGetMem(160);
  auto blockOf = [](const void* aP) { return ItemAddr(aP) & ~uintptr_t(0xFFFF); };
  std::vector<uintptr_t> taken;
  for (void* p : now) taken.push_back(blockOf(p));
  int stale = 0;
  for (void* p : old)
    if (std::find(taken.begin(), taken.end(), blockOf(p)) != taken.end() && !zbItemPoolOf(p)) {
      EXPECT_THROW(zbItemFreeMem(p), EInvalidPointer) << p;
      ++stale;
    }
  EXPECT_GT(stale, 0);  // the manager hands the freed blocks out again
  for (void* p : now) {
    ASSERT_EQ(ItemSizeOf(p), 160);
    EXPECT_EQ(zbItemFreeMem(p), 0);
  }
  for (size_t i = 0; i < now.size(); i += 50) EXPECT_THROW(zbItemFreeMem(now[i]), EInvalidPointer);
}

TEST(ItemPools, FreedMemoryIsZeroFilledWhileTheSwitchIsOn) {
  int32_t& clear = *zbItemClearFreedMemory();
  auto* item = static_cast<unsigned char*>(zbItemGetMem(200));
  auto* large = static_cast<unsigned char*>(zbItemGetMem(50000));
  std::memset(item, 0xAB, 200);
  std::memset(large, 0xAB, 50000);
  clear = 1;
  zbItemFreeMem(item);
  // The freed item stays engine memory: its bytes past the free-list link
  // may be looked at.
  for (int i = 8; i < 200; ++i) ASSERT_EQ(item[i], 0) << i;
  clear = 0;
  auto* other = static_cast<unsigned char*>(zbItemGetMem(200));
  std::memset(other, 0xCD, 200);
  zbItemFreeMem(other);
  EXPECT_EQ(other[100], 0xCD);  // switch off: left as it was
  zbItemFreeMem(large);
}

// A freed item of a small pool waits in the thread's cache: free to the
// counter and to every check on a freed address, and handed out again first.
TEST(AllocatorThreadCache, AWaitingItemIsFreeToTheCounterAndTheChecks) {
  for (int64_t size : {16, 100, 1000}) {
    SCOPED_TRACE(size);
    TzbMemoryPool* pool = TzbMemoryPool::ForSize(size, false);
    ASSERT_GE(pool->CacheSlot(), 0);
    const int64_t before = zbAllocatorCounters.Allocated.load();
    auto* p = static_cast<unsigned char*>(zbItemGetMem(size));
    EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before + pool->ItemSize());
    std::memset(p, 0, static_cast<size_t>(size));
    EXPECT_EQ(zbItemFreeMem(p), 0);
    EXPECT_EQ(zbAllocatorCounters.Allocated.load(), before);
    EXPECT_EQ(zbItemPoolOf(p), nullptr);
    EXPECT_THROW(zbItemFreeMem(p), EInvalidPointer);
    EXPECT_THROW(zbItemReallocMem(p, size + 1), EInvalidPointer);
    EXPECT_THROW(pool->DisposeDirect(p), EInvalidPointer);

    auto* again = static_cast<unsigned char*>(zbItemGetMem(size));
    EXPECT_EQ(again, p);
    EXPECT_EQ(zbItemPoolOf(again), pool);
    // Handed out again, it is an ordinary live item.
    std::memset(again, 0, static_cast<size_t>(pool->ItemSize()));
    EXPECT_EQ(zbItemFreeMem(again), 0);
  }
  // Neither the smallest pool nor the larger ones are cached.
  EXPECT_LT(TzbMemoryPool::ForSize(8, false)->CacheSlot(), 0);
  EXPECT_LT(TzbMemoryPool::ForSize(1025, false)->CacheSlot(), 0);
  EXPECT_LT(TzbMemoryPool::ForSize(100, true)->CacheSlot(), 0);
}

// Items freed on other threads pass through those threads' caches back to
// their pools, some while the threads end with them still cached. Whatever
// path an item took, freeing it again is refused, and a pool item handed out
// again is live to every check.
TEST(AllocatorThreadCache, ItemsBackInTheirPoolsAfterOtherThreadsFreedThemAreRefused) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 600;
  constexpr int64_t kSizes[] = {16, 48, 100, 300, 512, 1000};
  std::vector<std::vector<void*>> made(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) {
      made[t].push_back(zbItemGetMem(kSizes[(t + i) % 6]));
      ASSERT_NE(made[t].back(), nullptr);
    }
  std::vector<void*> gone;
  std::mutex goneLock;
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // The next thread's items, and as many of one's own, made and freed
      // here; the last thread ends without a flush.
      std::vector<void*> own;
      for (int i = 0; i < kPerThread; ++i) own.push_back(zbItemGetMem(kSizes[i % 6]));
      for (void* p : made[(t + 1) % kThreads])
        if (zbItemFreeMem(p) != 0) ADD_FAILURE();
      for (void* p : own) zbItemFreeMem(p);
      if (t % 2) zbItemThreadCacheFlush();
      std::lock_guard lock(goneLock);
      gone.insert(gone.end(), own.begin(), own.begin() + 20);
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<void*>& items : made)
    for (int i = 0; i < kPerThread; i += 37) EXPECT_THROW(zbItemFreeMem(items[i]), EInvalidPointer);
  for (void* p : gone) EXPECT_THROW(zbItemFreeMem(p), EInvalidPointer);

  // Handed out again, in this thread, from the pools the others filled.
  std::vector<void*> again;
  for (int i = 0; i < 2000; ++i) again.push_back(zbItemGetMem(kSizes[i % 6]));
  for (void* p : again) {
    ASSERT_NE(zbItemPoolOf(p), nullptr);
    EXPECT_EQ(zbItemFreeMem(p), 0);
  }
  for (void* p : again) EXPECT_THROW(zbItemFreeMem(p), EInvalidPointer);
  zbItemThreadCacheFlush();
  for (int i = 0; i < 2000; i += 13) EXPECT_THROW(zbItemFreeMem(again[i]), EInvalidPointer);
  zbMemoryManagerFlush();  // released blocks: their items are refused too
  for (int i = 0; i < 2000; i += 13) EXPECT_THROW(zbItemFreeMem(again[i]), EInvalidPointer);
}

// Items freed on another thread than the one that made them go into the
// freeing thread's cache, and back to their pool when that thread ends: its
// share of the counter stays counted, and the blocks can be released.
TEST(AllocatorThreadCache, AThreadsCacheGoesBackWhenItEnds) {
  constexpr int kItems = 2000;  // about 32 blocks of the 1024-byte pool
  zbMemoryManagerFlush();
  const int64_t allocated = zbAllocatorCounters.Allocated.load();
  std::vector<void*> items(kItems);
  for (void*& p : items) {
    p = zbItemGetMem(1000);
    ASSERT_NE(p, nullptr);
    Fill(p, 1000, 3);
  }
  std::latch freed(1);
  std::latch finish(1);
  std::thread freer([&] {
    // Newest first: the items kept longest lie in blocks of their own.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if (!Holds(*it, 1000, 3)) ADD_FAILURE() << "contents lost";
      zbItemFreeMem(*it);
    }
    freed.count_down();
    finish.wait();
  });
  freed.wait();
  zbItemThreadCacheFlush();
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), allocated);
  zbMemoryManagerFlush();
  const int64_t committedWhileCached = zbAllocatorCounters.Committed.load();
  finish.count_down();
  freer.join();
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), allocated);
  zbMemoryManagerFlush();
  EXPECT_LT(zbAllocatorCounters.Committed.load(), committedWhileCached);
  for (void* p : {items.front(), items.back()}) EXPECT_THROW(zbItemFreeMem(p), EInvalidPointer);
}

// The items a thread's cache hands out first are the ones it uses over and
// over; had one a cache line in common with an item another thread holds,
// both threads would pull that line from each other on every use. Whatever
// number of items the other thread holds (and so wherever its last refill
// ended in a block), a new thread's first items keep to lines of their own.
// Freed items go back to their blocks in address order.
TEST(AllocatorThreadCache, AThreadsFirstItemsShareNoCacheLineWithAnotherThreadsItems) {
  constexpr uintptr_t kLine = 64;
  constexpr int kFirst = 4;
  const auto lines = [](void* aP, int64_t aSize) {
    const auto first = ItemAddr(aP) / kLine;
    return std::pair{first, (ItemAddr(aP) + static_cast<uintptr_t>(aSize) - 1) / kLine};
  };
  for (int64_t size : {48, 96, 256}) {
    for (int held = 1; held <= 200; ++held) {
      // Blocks afresh, their items in address order, as a new process has.
      zbItemThreadCacheFlush();
      zbMemoryManagerFlush();
      std::vector<void*> theirs;
      std::latch made(1);
      std::latch done(1);
      std::thread holder([&] {
        for (int i = 0; i < held; ++i) theirs.push_back(zbItemGetMem(size));
        made.count_down();
        done.wait();
        for (void* p : theirs) zbItemFreeMem(p);
      });
      made.wait();
      // Freed by the thread that took them, so that every item goes back to
      // its pool when the threads end and the next round starts afresh.
      std::vector<void*> mine;
      std::thread([&] {
        for (int i = 0; i < kFirst; ++i) mine.push_back(zbItemGetMem(size));
        for (void* p : mine) zbItemFreeMem(p);
      }).join();
      for (void* p : mine) {
        const auto [first, last] = lines(p, size);
        for (void* q : theirs) {
          const auto [theirFirst, theirLast] = lines(q, size);
          EXPECT_TRUE(last < theirFirst || theirLast < first) << size << " bytes, " << held << " held";
        }
      }
      done.count_down();
      holder.join();
      if (HasFailure()) return;
    }
  }
}

TEST(ItemRealloc, SmallBlocksGrowAheadAndShrinkOnlyWhenMostlyUnused) {
  void* p = zbItemReallocMem(nullptr, 10);  // 10 times 8
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ItemSizeOf(p), 96);
  Fill(p, 96, 1);
  EXPECT_EQ(zbItemReallocMem(p, 90), p);  // fits and is well used
  void* tiny = zbItemReallocMem(p, 2);
  EXPECT_NE(tiny, p);
  EXPECT_EQ(ItemSizeOf(tiny), 8);
  EXPECT_TRUE(Holds(tiny, 2, 1));

  struct Case {
    int64_t size;
    int32_t itemSize;
  };
  // Growth asks for 8, 4 or 2 times the size, or the size itself above 8 KB.
  const Case growth[] = {{40, 320}, {1000, 4064}, {5000, 10912}, {12000, 13088}};
  void* q = tiny;
  for (const Case& c : growth) {
    void* grown = zbItemReallocMem(q, c.size);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(ItemSizeOf(grown), c.itemSize) << c.size;
    EXPECT_TRUE(Holds(grown, 2, 1)) << c.size;
    q = grown;
  }
  zbItemFreeMem(q);
}

TEST(ItemRealloc, LowBlocksStayLowAndAFailedGrowthKeepsTheBlock) {
  void* low = zbItemGetMemLow(20);
  Fill(low, 20, 9);
  void* grown = zbItemReallocMem(low, 3000);
  ASSERT_NE(grown, nullptr);
  EXPECT_LT(ItemAddr(grown), kItem4G);
  EXPECT_TRUE(Holds(grown, 20, 9));
  EXPECT_EQ(zbItemReallocMem(grown, 40000), nullptr);  // above what low memory serves
  EXPECT_TRUE(Holds(grown, 20, 9));
  EXPECT_EQ(zbItemFreeMem(grown), 0);
}

TEST(ItemRealloc, ItemsMoveIntoLargeBlocksAndBack) {
  void* p = zbItemGetMem(20000);
  Fill(p, 20000, 3);
  void* large = zbItemReallocMem(p, 40000);
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(ItemAddr(large) % kUnit, 0u);
  EXPECT_EQ(LargeInfo(large).Section, 0u);
  EXPECT_TRUE(Holds(large, 20000, 3));
  void* same = zbItemReallocMem(large, 40100);  // same pages: only the size changes
  EXPECT_EQ(same, large);
  EXPECT_EQ(LargeInfo(same).Size, 40100);
  void* item = zbItemReallocMem(same, 1000);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(ItemSizeOf(item), 1024);
  EXPECT_TRUE(Holds(item, 1000, 3));
  zbItemFreeMem(item);
}

TEST(ItemRealloc, LargeBlocksGrowInsideTheirSectionWithoutCopying) {
  auto* p = static_cast<unsigned char*>(zbItemGetMem(100000));
  Fill(p, 100000, 5);
  auto* sectioned = static_cast<unsigned char*>(zbItemReallocMem(p, 200000));
  ASSERT_NE(sectioned, nullptr);
  const TzbLargeBlockInfo first = LargeInfo(sectioned);
  EXPECT_NE(first.Section, 0u);
  EXPECT_EQ(first.Generation, 1u);
  EXPECT_EQ(first.SectionUnits, 2 * first.ViewUnits);
  EXPECT_TRUE(Holds(sectioned, 100000, 5));
  Fill(sectioned, 200000, 6);

  // Within the section: a larger view of the same section, the contents
  // kept where the section keeps them.
  auto* grown = static_cast<unsigned char*>(zbItemReallocMem(sectioned, 400000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(ItemAddr(grown) % kUnit, 0u);
  const TzbLargeBlockInfo second = LargeInfo(grown);
  EXPECT_EQ(second.Section, first.Section);
  EXPECT_GT(second.ViewUnits, first.ViewUnits);
  EXPECT_LE(second.ViewUnits, first.SectionUnits);
  EXPECT_EQ(second.Generation, 2u);
  EXPECT_TRUE(Holds(grown, 200000, 6));

  // A few more pages inside the view: the trailer moves, the block stays.
  auto* more = static_cast<unsigned char*>(zbItemReallocMem(grown, 420000));
  EXPECT_EQ(more, grown);
  EXPECT_GE(LargeInfo(more).PagesInUse, uint64_t((420000 + 4159) >> 12));

  // Past the section: a new, larger section, the contents copied.
  auto* moved = static_cast<unsigned char*>(zbItemReallocMem(more, 2000000));
  ASSERT_NE(moved, nullptr);
  const TzbLargeBlockInfo third = LargeInfo(moved);
  EXPECT_NE(third.Section, first.Section);
  EXPECT_TRUE(Holds(moved, 200000, 6));
  EXPECT_EQ(zbItemFreeMem(moved), 0);
}

TEST(ItemRealloc, SectionBlocksShrinkInPlaceOrMoveWhenMostlyUnused) {
  auto* p = static_cast<unsigned char*>(zbItemGetMem(100000));
  p = static_cast<unsigned char*>(zbItemReallocMem(p, 600000));  // section-backed, 10 units
  ASSERT_NE(p, nullptr);
  Fill(p, 600000, 8);
  const TzbLargeBlockInfo before = LargeInfo(p);

  auto* shrunk = static_cast<unsigned char*>(zbItemReallocMem(p, 300000));
  EXPECT_EQ(shrunk, p);
  const TzbLargeBlockInfo after = LargeInfo(shrunk);
  EXPECT_LT(after.ViewUnits, before.ViewUnits);
  EXPECT_EQ(after.Size, 300000);
  EXPECT_TRUE(Holds(shrunk, 300000, 8));

  void* item = zbItemReallocMem(shrunk, 5000);  // less than an eighth of the pages
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(ItemSizeOf(item), 5024);
  EXPECT_TRUE(Holds(item, 5000, 8));
  zbItemFreeMem(item);
}

// Linux hardly ever refuses a commit; the refusals are injected.
TEST(ItemFaults, RefusedSystemCallsFailTheRequestAndKeepWhatWasThere) {
  const int64_t allocated = zbAllocatorCounters.Allocated.load();
  {
    zbmmTest::TVirtualMemoryFaults faults;
    faults.Commit = zbmmTest::TVirtualMemoryFaults::Always();
    EXPECT_EQ(zbItemGetMem(100000), nullptr);
    faults.Commit = nullptr;
    faults.ReserveAligned = zbmmTest::TVirtualMemoryFaults::Always();
    EXPECT_EQ(zbItemGetMem(100000), nullptr);
  }
  EXPECT_EQ(zbAllocatorCounters.Allocated.load(), allocated);

  auto* p = static_cast<unsigned char*>(zbItemReallocMem(zbItemGetMem(100000), 200000));  // section-backed
  ASSERT_NE(p, nullptr);
  Fill(p, 200000, 4);
  {
    zbmmTest::TVirtualMemoryFaults faults;
    faults.RemapView = zbmmTest::TVirtualMemoryFaults::Always();
    EXPECT_EQ(zbItemReallocMem(p, 400000), nullptr);  // beyond the view
    faults.RemapView = nullptr;
    faults.CommitView = zbmmTest::TVirtualMemoryFaults::Always();
    EXPECT_EQ(zbItemReallocMem(p, 400000), nullptr);
    EXPECT_EQ(zbItemReallocMem(p, 240000), nullptr);  // more pages inside the view
    faults.CommitView = nullptr;
    faults.MapSection = zbmmTest::TVirtualMemoryFaults::Always();
    EXPECT_EQ(zbItemReallocMem(p, 5000000), nullptr);  // beyond the section
    EXPECT_GE(faults.Failures.load(), 4);
  }
  EXPECT_TRUE(Holds(p, 200000, 4));
  EXPECT_EQ(LargeInfo(p).Size, 200000);
  auto* grown = static_cast<unsigned char*>(zbItemReallocMem(p, 400000));
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(Holds(grown, 200000, 4));
  EXPECT_EQ(zbItemFreeMem(grown), 0);
}

// Threads allocate, hand half of their blocks to the next thread to free,
// and reallocate the rest, while the cleanup thread is kept flushing (empty
// pool blocks released, chunks swept and returned) under their feet; every
// block keeps its contents throughout.
TEST(ItemStress, AllocateFreeOnAnotherThreadAndReallocate) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  struct TBlock {
    unsigned char* p;
    size_t size;
    unsigned seed;
  };
  struct TInbox {
    std::mutex lock;
    std::vector<TBlock> blocks;
  };
  std::vector<TInbox> inboxes(kThreads);
  std::atomic<int> failures{0};
  std::barrier start(kThreads);
  std::barrier finish(kThreads);
  const int64_t allocated = zbAllocatorCounters.Allocated.load();
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done.load()) zbMemoryManagerFlush();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t + 1));
      std::vector<TBlock> mine;
      mine.reserve(64);
      std::vector<TBlock> received;
      received.reserve(kRounds);
      auto check = [&](const TBlock& b) {
        if (!Holds(b.p, std::min<size_t>(b.size, 64), b.seed)) ++failures;
      };
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        const int choice = static_cast<int>(random() % 10);
        size_t size = random() % 10 == 0 ? 33000 + random() % 200000 : 1 + random() % 3000;
        if (choice < 5 || mine.empty()) {
          auto* p =
              static_cast<unsigned char*>(r % 7 == 0 && size <= 32735 ? zbItemGetMemLow(static_cast<int64_t>(size))
                                                                      : zbItemGetMem(static_cast<int64_t>(size)));
          if (!p) {
            ++failures;
            continue;
          }
          const unsigned seed = static_cast<unsigned>(t * 1000 + r);
          Fill(p, std::min<size_t>(size, 64), seed);
          mine.push_back({p, size, seed});
        } else if (choice < 8) {
          TBlock b = mine.back();
          mine.pop_back();
          check(b);
          TInbox& inbox = inboxes[(t + 1) % kThreads];
          std::lock_guard guard(inbox.lock);
          inbox.blocks.push_back(b);
        } else {
          TBlock& b = mine[random() % mine.size()];
          check(b);
          if (ItemAddr(b.p) < kItem4G && size > 32735) size = 32735;
          auto* p = static_cast<unsigned char*>(zbItemReallocMem(b.p, static_cast<int64_t>(size)));
          if (!p) {
            ++failures;
            continue;
          }
          b.p = p;
          b.size = std::min(b.size, size);
          check(b);
        }
        if (r % 16 == 0) {
          TInbox& inbox = inboxes[t];
          {
            std::lock_guard guard(inbox.lock);
            received.swap(inbox.blocks);
          }
          for (const TBlock& b : received) {
            check(b);
            zbItemFreeMem(b.p);
          }
          received.clear();
        }
      }
      for (const TBlock& b : mine) zbItemFreeMem(b.p);
      finish.arrive_and_wait();
      for (const TBlock& b : inboxes[t].blocks) zbItemFreeMem(b.p);
    });
  for (auto& thread : threads) thread.join();
  done = true;
  flusher.join();
  EXPECT_EQ(failures.load(), 0);
#if !defined(ZB_PROCESS_ALLOCATOR)  // otherwise the test's own containers count too
  const int64_t left = zbAllocatorCounters.Allocated.load() - allocated;
  EXPECT_GE(left, 0);
  EXPECT_EQ(left % kRegistryNode, 0) << "only registry nodes may stay";
#else
  (void)allocated;
#endif
}

}  // namespace
