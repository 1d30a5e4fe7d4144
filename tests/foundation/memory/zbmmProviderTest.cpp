#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/memory/zbmmItemManager.h"
#include "foundation/memory/zbmmProvider.h"
#include "zbmmTestSupport.h"

namespace {

constexpr uintptr_t kBlockMask = ~uintptr_t(0xFFFF);

// Straight from the item pools, which sanitizer builds keep behind the slots.
TEST(Provider, FlushReturnsEveryEmptyPoolBlock) {
  constexpr int kItems = 2000;  // 3,072-byte items, 21 a block
  std::vector<void*> items;
  std::set<uintptr_t> blocks;
  for (int i = 0; i < kItems; ++i) {
    items.push_back(zbItemGetMem(3000));
    blocks.insert(reinterpret_cast<uintptr_t>(items.back()) & kBlockMask);
  }
  ASSERT_GE(blocks.size(), size_t(kItems / 21));
  const int64_t committed = zbAllocatorCounters.Committed.load();
  const int64_t addressSpace = zbAllocatorCounters.AddressSpace.load();
  for (void* item : items) ASSERT_EQ(zbItemFreeMem(item), 0);

  zbMemoryManagerFlush();  // waits for the cleanup thread's two rounds
  const auto released = static_cast<int64_t>(blocks.size()) * 65536;
  EXPECT_LE(zbAllocatorCounters.Committed.load(), committed - released);
  EXPECT_LE(zbAllocatorCounters.AddressSpace.load(), addressSpace - released);
  for (void* item : items) ASSERT_EQ(zbItemPoolOf(item), nullptr);  // no pool block there any more
}

TEST(Provider, TheCleanupThreadRunsWhileTheProviderIsReferenced) {
  EXPECT_TRUE(zbProviderCleanupThreadRunning());
  {
    zbmmTest::TQuietCleanup quiet;  // the module's reference dropped: the thread stops
    EXPECT_EQ(zbProviderRefCount(), 0);
    EXPECT_FALSE(zbProviderCleanupThreadRunning());
    zbMemoryManagerFlush();     // returns at once
    void* p = zbGetMemPtr(10);  // the layers stay up
    zbFreeMem(p);
  }
  EXPECT_TRUE(zbProviderCleanupThreadRunning());
  EXPECT_EQ(zbProviderRefCount(), 1);
}

TEST(Provider, TheCleanupThreadStopsWhenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process with its own thread
  EXPECT_EXIT(
      {
        zbFreeMem(zbGetMemPtr(100));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
