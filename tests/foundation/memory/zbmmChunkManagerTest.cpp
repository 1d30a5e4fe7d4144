/*
 * Follows 4 MB chunks through their states: allocated, cached with their memory still committed
 * after a free, and free again once the cache is released. Further tests cover the number of
 * chunks a release keeps, the separate books of physical chunks, and the reserve that serves low
 * requests when region 0 cannot. Refused system calls come from fault objects that act only within
 * their scope, while a counting hook stands in for the out-of-address-space callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "foundation/memory/zbmmChunkManager.h"
#include "foundation/memory/zbmmRegionManager.h"
#include "zbmmTestSupport.h"

namespace {

constexpr uintptr_t kChunk4G = uintptr_t(1) << 32;

uintptr_t ChunkAddr(const void* aP) { return reinterpret_cast<uintptr_t>(aP); }

// The cleanup thread would move chunks between states under the test.
class ChunkTest : public ::testing::Test {
 protected:
  void SetUp() override { zbChunkReleaseCached(); }
  zbmmTest::TQuietCleanup fQuiet;
};

// Returns the addresses now in the low reserve. The cast from entry to node needs the list entry
// at the very start of the node, and nothing may change the list during the walk.
std::set<uintptr_t> ReserveChunks() {
  std::set<uintptr_t> chunks;
  for (TzbListEntry* e = zbChunkReserveState().crLowReserve.lhFirst; e; e = e->leNext)
    chunks.insert(ChunkAddr(reinterpret_cast<TzbChunkReserveNode*>(e)->crnChunk));
  return chunks;
}

// The hook is a plain function pointer without arguments, so the count has to live outside the
// object that installs it.
int gOutOfAddressSpaceCalls = 0;
void CountOutOfAddressSpace() { ++gOutOfAddressSpaceCalls; }

// Installs the counting hook for its own lifetime and starts from 0. The destructor puts the old
// hook back even when a failed ASSERT leaves the test early.
struct TOutOfAddressSpaceCounter {
  TOutOfAddressSpaceCounter() : fSaved(zbRegionOutOfAddressSpace) {
    gOutOfAddressSpaceCalls = 0;
    zbRegionOutOfAddressSpace = &CountOutOfAddressSpace;
  }
  ~TOutOfAddressSpaceCounter() { zbRegionOutOfAddressSpace = fSaved; }
  void (*fSaved)();
};

TEST_F(ChunkTest, LowChunksComeFromRegionZeroOthersFromAbove) {
  void* low = zbChunkAllocCommitted(true);
  void* normal = zbChunkAllocCommitted(false);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(ChunkAddr(low) % zbChunkBytes, 0u);
  EXPECT_EQ(ChunkAddr(normal) % zbChunkBytes, 0u);
  EXPECT_LT(ChunkAddr(low), kChunk4G);
  // Region 0 is the memory below 4 GB, so any higher region will do for a normal chunk.
  EXPECT_GT(zbRegionOf(ChunkAddr(normal)), 0);
  std::memset(low, 1, zbChunkBytes);  // committed
  std::memset(normal, 2, zbChunkBytes);

  EXPECT_TRUE(zbChunkFreeCommitted(low));
  EXPECT_TRUE(zbChunkIsCached(low, false));
  EXPECT_FALSE(zbChunkFreeCommitted(low));  // cached already
  EXPECT_FALSE(zbChunkFreeCommitted(static_cast<char*>(normal) + 4096));
  EXPECT_FALSE(zbChunkFreeCommitted(nullptr));
  EXPECT_TRUE(zbChunkFreeCommitted(normal));

  // Until now both chunks were cached, which is not the same as free; only the release gives them
  // back.
  zbChunkReleaseCached();
  EXPECT_FALSE(zbChunkIsCached(normal, false));
  EXPECT_TRUE(zbChunkIsFree(normal));
  EXPECT_TRUE(zbChunkIsFree(low));
}

TEST_F(ChunkTest, ACachedChunkIsReusedBeforeANewOne) {
  auto* chunk = static_cast<unsigned char*>(zbChunkAllocCommitted(false));
  ASSERT_NE(chunk, nullptr);
  chunk[0] = 42;
  ASSERT_TRUE(zbChunkFreeCommitted(chunk));
  auto* again = static_cast<unsigned char*>(zbChunkAllocCommitted(false));
  EXPECT_EQ(again, chunk);
  // Reuse does not clear the chunk, so whoever allocates one cannot count on zeroed memory.
  EXPECT_EQ(again[0], 42);  // handed out as it was, still committed
  zbChunkFreeCommitted(again);
}

// A timed round keeps a bounded reserve of cached chunks, reset, instead of
// giving every one back; the chunks past it and every chunk on a flush go.
TEST_F(ChunkTest, ReleasingKeepsAtMostTheAskedReserveCached) {
  constexpr int kChunks = 3;
  void* chunks[kChunks];
  for (void*& chunk : chunks) {
    chunk = zbChunkAllocCommitted(false);
    ASSERT_NE(chunk, nullptr);
    std::memset(chunk, 5, zbChunkBytes);
  }
  for (void* chunk : chunks) ASSERT_TRUE(zbChunkFreeCommitted(chunk));
  const auto cached = [&] {
    int count = 0;
    for (void* chunk : chunks) count += zbChunkIsCached(chunk, false) ? 1 : 0;
    return count;
  };
  // With three chunks cached, keeping 4 or 3 leaves all three and keeping 2 leaves two. The values
  // must not rise, because a release adds nothing to the cache.
  for (const int keep : {kChunks + 1, kChunks, 2}) {
    zbChunkReleaseCached(keep);
    EXPECT_EQ(cached(), std::min(keep, kChunks)) << "keep " << keep;
  }
  for (void* chunk : chunks) {
    if (!zbChunkIsCached(chunk, false)) {
      EXPECT_TRUE(zbChunkIsFree(chunk));
    }
  }

  // A kept chunk is handed out again, whole and writable.
  auto* again = static_cast<unsigned char*>(zbChunkAllocCommitted(false));
  ASSERT_NE(again, nullptr);
  // Two chunks were kept and one of them has just been handed out.
  EXPECT_EQ(cached(), 1);
  std::memset(again, 6, zbChunkBytes);
  EXPECT_TRUE(zbChunkFreeCommitted(again));

  zbChunkReleaseCached();
  EXPECT_EQ(cached(), 0);
  for (void* chunk : chunks) EXPECT_TRUE(zbChunkIsFree(chunk));
}

TEST_F(ChunkTest, PhysicalChunksKeepTheirOwnBooks) {
  void* chunk = zbChunkAllocPhysical(false);
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(zbRegionIsPhysical(zbRegionOf(ChunkAddr(chunk))));
  static_cast<char*>(chunk)[100] = 1;
  EXPECT_TRUE(zbChunkFreePhysical(chunk));
  // The second argument picks the books to look in: true for physical chunks, false for committed
  // ones.
  EXPECT_TRUE(zbChunkIsCached(chunk, true));
  EXPECT_FALSE(zbChunkIsCached(chunk, false));
  zbChunkReleaseCached();
  EXPECT_TRUE(zbChunkIsFree(chunk));
  EXPECT_EQ(*zbChunkPhysicalReserveInUse(), 0);
}

TEST_F(ChunkTest, ARefusedCommitKeepsTheChunkAndGivesUpAfterTheLadder) {
  TOutOfAddressSpaceCounter counter;
  {
    zbmmTest::TVirtualMemoryFaults faults;
    faults.Commit = zbmmTest::TVirtualMemoryFaults::Always();
    EXPECT_EQ(zbChunkAllocCommitted(false), nullptr);
    EXPECT_EQ(faults.Failures.load(), 3);  // one try per step: as found, after the retry, after the flush
    EXPECT_EQ(gOutOfAddressSpaceCalls, 1);
  }
  zbmmTest::TVirtualMemoryFaults faults;
  // Only the first commit is refused, so the next step of the ladder succeeds and the hook is not
  // called again: the count stays at the 1 from above.
  faults.Commit = zbmmTest::TVirtualMemoryFaults::Next(1);
  void* chunk = zbChunkAllocCommitted(false);
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(faults.Failures.load(), 1);
  EXPECT_EQ(gOutOfAddressSpaceCalls, 1);
  zbChunkFreeCommitted(chunk);
}

TEST_F(ChunkTest, LowRequestsFallBackOnTheReserveAndFreesRefillIt) {
  // Taken before any fault is set, because the commit fault below uses it to tell reserve chunks
  // from the rest of region 0.
  const std::set<uintptr_t> reserve = ReserveChunks();
  ASSERT_EQ(reserve.size(), size_t(zbChunkReserveCount));
  EXPECT_EQ(*zbChunkReserveInUse(), 0);
  TOutOfAddressSpaceCounter counter;
  void* chunk = nullptr;
  {
    // Region 0 has nothing left: no new reservation there, no commit of a
    // chunk outside the reserve.
    zbmmTest::TVirtualMemoryFaults faults;
    // A fault function returns true for a call that is to be refused. Reserve chunks are let
    // through, so the request can still be served from there.
    faults.ReserveAt = [](uintptr_t aAddress, size_t) { return aAddress < kChunk4G; };
    faults.Commit = [&](uintptr_t aAddress, size_t) { return aAddress < kChunk4G && !reserve.count(aAddress); };
    chunk = zbChunkAllocCommitted(true);
    // The hook is called even though the request then succeeds from the reserve.
    EXPECT_EQ(gOutOfAddressSpaceCalls, 1);
  }
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(reserve.count(ChunkAddr(chunk)));
  EXPECT_NE(*zbChunkReserveInUse(), 0);
  EXPECT_EQ(ReserveChunks().size(), size_t(zbChunkReserveCount - 1));
  std::memset(chunk, 3, zbChunkBytes);

  // The faults ended with the block above, so this chunk comes from region 0 in the usual way and
  // the reserve stays one short.
  void* other = zbChunkAllocCommitted(true);  // region 0 serves again
  ASSERT_NE(other, nullptr);
  // While the reserve is short, a freed low chunk goes there and not to the cache. It need not be
  // the chunk that was taken: the other one, freed when the reserve is full again, is cached as
  // usual.
  EXPECT_TRUE(zbChunkFreeCommitted(other));  // refills the reserve
  EXPECT_EQ(*zbChunkReserveInUse(), 0);
  EXPECT_EQ(ReserveChunks().size(), size_t(zbChunkReserveCount));
  EXPECT_TRUE(ReserveChunks().count(ChunkAddr(other)));
  EXPECT_TRUE(zbChunkFreeCommitted(chunk));
  EXPECT_TRUE(zbChunkIsCached(chunk, false));
}

}  // namespace
