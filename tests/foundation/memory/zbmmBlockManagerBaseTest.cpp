/*
 * Tests the managers that cut 4 MB chunks into blocks of one size class, on either side of 4 GB.
 * The fixture tests build managers of their own over the committed chunk functions, with the chunk
 * cache emptied first, so that a chunk can be followed from allocation through frees and a sweep
 * into the cache and out of it. One of them lets several threads allocate and free while another
 * sweeps. The last test looks at the shared committed managers instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "foundation/memory/zbmmBlockManagerBase.h"
#include "foundation/memory/zbmmBlockManagerCommitted.h"
#include "foundation/memory/zbmmChunkManager.h"
#include "foundation/memory/zbmmMappingManager.h"
#include "zbmmTestSupport.h"

namespace {

constexpr uintptr_t k4G = uintptr_t(1) << 32;
constexpr TzbBlockManagerFamily kCommittedChunks{&zbChunkAllocCommitted, &zbChunkFreeCommitted, true};

uintptr_t BlockAddr(const void* aP) { return reinterpret_cast<uintptr_t>(aP); }
// Clearing the low bits finds the chunk because chunks are aligned to their own size, a power of
// two.
void* ChunkOf(const void* aP) { return reinterpret_cast<void*>(BlockAddr(aP) & ~(zbChunkBytes - 1)); }

// A manager of the test's own, so that no other user shares its chunks; it
// must own nothing when it goes.
class TOwnManager {
 public:
  explicit TOwnManager(int aSizeClass) : fManager(std::make_unique<TzbBlockManager>()) {
    zbBlockManagerSetup(*fManager, aSizeClass, kCommittedChunks);
  }
  // A chunk cut into smaller blocks stays with the manager after its last free until a sweep takes
  // it back, so the sweep must come before the check. A block that a test forgot keeps its chunk
  // owned and fails here.
  ~TOwnManager() {
    zbBlockManagerSweep(*fManager);
    EXPECT_TRUE(OwnsNothing()) << "blocks left allocated";
  }
  bool OwnsNothing() const {
    if (!zbBitmapIsEmpty(fManager->blmRegions) || !zbBitmapIsEmpty(fManager->blmChunks[0])) return false;
    return true;
  }
  TzbBlockManager& operator*() { return *fManager; }
  TzbBlockManager* operator->() { return fManager.get(); }

 private:
  std::unique_ptr<TzbBlockManager> fManager;
};

class BlockManagerTest : public ::testing::Test {
 protected:
  // Cached chunks are handed out before new ones, so leftovers of an earlier test would change
  // which chunk a manager gets.
  void SetUp() override { zbChunkReleaseCached(); }
  // As a member it is built before SetUp and outlives the managers local to a test body, so their
  // final sweeps are covered too.
  zbmmTest::TQuietCleanup fQuiet;
};

TEST_F(BlockManagerTest, BlocksAreAlignedDistinctAndOnTheRightSideOf4GB) {
  for (int sizeClass = 0; sizeClass < 5; ++sizeClass) {
    TOwnManager manager(sizeClass);
    const uintptr_t size = manager->blmBlockSize;
    // For 64 KB blocks this is 4 MB / 64 KB = 64, so the loop below asks for 67 and the manager
    // has to take a second chunk.
    const int perChunk = static_cast<int>(zbChunkBytes / size);
    for (bool low : {false, true}) {
      std::vector<void*> blocks;
      for (int i = 0; i < perChunk + 3; ++i) {  // more than one chunk
        void* block = zbBlockManagerAlloc(*manager, low);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(BlockAddr(block) % size, 0u);
        EXPECT_EQ(BlockAddr(block) < k4G, low) << size;
        // The write faults if the block is not committed up to its end.
        static_cast<char*>(block)[size - 1] = 1;
        blocks.push_back(block);
      }
      // A set drops duplicates, so equal sizes mean that no block was given out twice.
      EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
      for (void* block : blocks) EXPECT_TRUE(zbBlockManagerFree(*manager, block));
    }
  }
}

TEST_F(BlockManagerTest, FreeRefusesWhatIsNotALiveBlockOfTheManager) {
  TOwnManager manager4k(0);
  TOwnManager manager8k(1);
  void* block = zbBlockManagerAlloc(*manager4k, false);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(zbBlockManagerFree(*manager8k, block));  // not its chunk
  // The address lies inside a live block, but no block starts there.
  EXPECT_FALSE(zbBlockManagerFree(*manager4k, static_cast<char*>(block) + 16));
  EXPECT_FALSE(zbBlockManagerFree(*manager4k, nullptr));
  int onStack = 0;
  EXPECT_FALSE(zbBlockFree(&onStack));
  EXPECT_TRUE(zbBlockFree(block));                      // finds the owner from the address
  // No sweep has run since the free, so the refusal has to come from the state of the block and
  // not from a chunk that is gone.
  EXPECT_FALSE(zbBlockManagerFree(*manager4k, block));  // freed twice
  EXPECT_FALSE(zbBlockFree(block));
}

TEST_F(BlockManagerTest, FourMegabyteBlocksAreWholeChunks) {
  TOwnManager manager(5);
  void* a = zbBlockManagerAlloc(*manager, false);
  void* b = zbBlockManagerAlloc(*manager, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(ChunkOf(a), a);
  EXPECT_EQ(ChunkOf(b), b);
  std::memset(a, 1, zbChunkBytes);
  EXPECT_TRUE(zbBlockManagerFree(*manager, a));
  // A block of this class is the whole chunk, so its free passes the chunk to the cache at once,
  // with no sweep needed.
  EXPECT_TRUE(zbChunkIsCached(a, false));
  EXPECT_FALSE(zbBlockManagerFree(*manager, a));
  EXPECT_TRUE(zbBlockFree(b));
}

TEST_F(BlockManagerTest, SweepTakesBackWhollyFreeChunksWhichAreReusedFirst) {
  TOwnManager manager(4);  // 64 KB: 64 blocks a chunk
  std::vector<void*> blocks;
  // 64 blocks of 64 KB use up one chunk exactly, and the check below confirms that they all came
  // from the same one.
  for (int i = 0; i < 64; ++i) blocks.push_back(zbBlockManagerAlloc(*manager, false));
  void* chunk = ChunkOf(blocks[0]);
  for (void* block : blocks) ASSERT_EQ(ChunkOf(block), chunk);
  void* kept = blocks.back();
  blocks.pop_back();
  for (void* block : blocks) zbBlockManagerFree(*manager, block);

  zbBlockManagerSweep(*manager);  // one block still in use: the chunk stays
  // The overloaded * gives the manager inside the wrapper, so &* is the address that the chunk's
  // descriptor holds as its owner.
  EXPECT_EQ(zbChunkOwner(*zbChunkDescriptorOf(BlockAddr(chunk))), &*manager);
  void* again = zbBlockManagerAlloc(*manager, false);
  EXPECT_EQ(ChunkOf(again), chunk);  // its blocks are still there to take
  zbBlockManagerFree(*manager, again);

  zbBlockManagerFree(*manager, kept);
  zbBlockManagerSweep(*manager);
  // With the last block free the sweep clears the owner and the chunk moves to the cache. It is
  // not free yet: that takes the release of the cache at the end.
  EXPECT_EQ(zbChunkOwner(*zbChunkDescriptorOf(BlockAddr(chunk))), nullptr);
  EXPECT_TRUE(zbChunkIsCached(chunk, false));
  EXPECT_TRUE(manager.OwnsNothing());

  void* reused = zbBlockManagerAlloc(*manager, false);
  EXPECT_EQ(ChunkOf(reused), chunk);
  zbBlockManagerFree(*manager, reused);
  zbBlockManagerSweep(*manager);
  zbChunkReleaseCached();  // cleanup stage 5
  EXPECT_TRUE(zbChunkIsFree(chunk));
}

// Threads allocate, write, check and free blocks while another thread sweeps
// all the time: no block is handed out twice, none is lost, and at the end
// the sweep takes every chunk back.
TEST_F(BlockManagerTest, ConcurrentUseAndSweepsKeepBlocksApart) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  constexpr int kHeld = 40;
  TOwnManager manager(0);
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread sweeper([&] {
    while (!done.load()) zbBlockManagerSweep(*manager);
  });
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::vector<uint32_t*> held;
      for (int r = 0; r < kRounds; ++r) {
        // Two rounds in three allocate and the third frees, so a thread gains about one block
        // every three rounds until it holds 40. From then on a full list forces a free.
        if (held.size() < kHeld && (r % 3 != 2)) {
          auto* block = static_cast<uint32_t*>(zbBlockManagerAlloc(*manager, r % 5 == 0));
          if (!block) {
            ++failures;
            continue;
          }
          // The first and last words of the 4 KB block (4096 / 4 - 1 = 1023) get the same tag. r
          // stays below 100000, so no two threads or rounds share a tag, and a block with two
          // holders can show up as unequal words.
          block[0] = block[1023] = static_cast<uint32_t>(t * 100000 + r);
          held.push_back(block);
        } else if (!held.empty()) {
          uint32_t* block = held[r % held.size()];
          // The last entry fills the gap, so the pointer had to be read before its slot is
          // overwritten.
          held[r % held.size()] = held.back();
          held.pop_back();
          if (block[0] != block[1023]) ++failures;
          if (!zbBlockManagerFree(*manager, block)) ++failures;
        }
        for (uint32_t* block : held)
          if (block[0] != block[1023]) ++failures;
      }
      for (uint32_t* block : held)
        if (!zbBlockManagerFree(*manager, block)) ++failures;
    });
  for (auto& thread : threads) thread.join();
  // Set only after the workers are joined, so that sweeps go on during all of their work.
  done = true;
  sweeper.join();
  EXPECT_EQ(failures.load(), 0);
  // The sweeper may have stopped before it saw the last frees, so one more sweep is needed before
  // asking what the manager owns.
  zbBlockManagerSweep(*manager);
  EXPECT_TRUE(manager.OwnsNothing());
}

TEST(BlockManagers, TheSixCommittedOnesServeTheirSizes) {
  for (int sizeClass = 0; sizeClass < zbBlockSizeClasses; ++sizeClass) {
    TzbBlockManager* manager = zbCommittedBlockManager(sizeClass);
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(zbIsCommittedBlockManager(manager));
    EXPECT_EQ(manager->blmBlockSize, uintptr_t(1) << zbBlockShifts[sizeClass]);
  }
  // The classes are 0 to 5, so 6 is the first index past them.
  EXPECT_EQ(zbCommittedBlockManager(6), nullptr);
  EXPECT_FALSE(zbIsCommittedBlockManager(nullptr));
}

}  // namespace
