// Hits on cached blocks that take no cache lock: what they hand out, what
// they count, and how they meet the trim, a commit and the freeing of the
// blocks they read.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrTemporaryStorageBase.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

class BufferManagerLocklessHitTest : public ::testing::Test, public TCache {
 protected:
  void TearDown() override { CloseFiles(); }

  // Every hit of every tier and pool, counted with or without the lock.
  int64_t AllHits() const {
    int64_t hits = 0;
    for (int tier = 0; tier < zbCacheTierCount; ++tier)
      for (int pool = 0; pool < 2; ++pool)
        for (int bulk = 0; bulk < 2; ++bulk) hits += fBufMgr->BlockCacheHits(tier, pool, bulk);
    return hits;
  }

  // aThreads readers of random blocks 1 .. aBlocks, aReads each; every block
  // must name itself and carry its payload.
  void ReadRandomly(TMemFile* aFile, uint32_t aBlocks, int aThreads, int aReads, std::atomic<bool>* aStop = nullptr,
                    bool aCheckPayload = true) {
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < aThreads; ++t)
      readers.emplace_back([&, t] {
        uint64_t state = 0x9E3779B97F4A7C15ull * (t + 1);
        for (int i = 0; i < aReads && !(aStop && aStop->load()); ++i) {
          state ^= state << 13;
          state ^= state >> 7;
          state ^= state << 17;
          const TzbBlockNumber n = 1 + static_cast<TzbBlockNumber>(state % aBlocks);
          TzbReleaseMethod release;
          PzbBlock p = fBufMgr->GetBlock(aFile, nullptr, n, false, release);
          if (!p) {
            ++bad;
            continue;
          }
          if (reinterpret_cast<const TzbBlockCommonHeader*>(p)->bchThisBlock != n) ++bad;
          if (aCheckPayload && p[kPayload] != static_cast<uint8_t>(n)) ++bad;
          release(p);
        }
      });
    for (auto& r : readers) r.join();
    EXPECT_EQ(0, bad.load());
  }

  // A writer's read: the payload, and whether the caller may change it in place.
  std::pair<int, bool> ReadWritable(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    bool writable = false;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, aBlock, false, release, &writable);
    const int payload = p[kPayload];
    release(p);
    return {payload, writable};
  }
};

// A reader's hits go without the lock once the block is cached; a writer
// still reads its own version and the others the committed image, before
// and after the commit, and every read counts once.
TEST_F(BufferManagerLocklessHitTest, HitsServeTheRightImageAndCountOnce) {
  TMemFile* file = OpenFile(4);
  const int64_t before = AllHits();
  const int64_t mappedBefore = fBufMgr->bmBlockCacheHit[cbsMapped][0][0];
  // A hit on the newest block of the list is not counted under the lock:
  // block 2 comes between.
  EXPECT_EQ(1, Read(file, nullptr, 1));
  EXPECT_EQ(2, Read(file, nullptr, 2));
  EXPECT_EQ(1, Read(file, nullptr, 1));
  EXPECT_EQ(1, Read(file, nullptr, 1));
  EXPECT_EQ(before + 4, AllHits());
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  EXPECT_NE(0u, block->boFastImage.load());  // the first hit opened it
  EXPECT_EQ(1u, block->boFastHits.load());   // and the second went without the lock
  // The statistics see that hit before the block's counts take it in.
  EXPECT_EQ(mappedBefore + 1, fBufMgr->bmBlockCacheHit[cbsMapped][0][0]);
  EXPECT_EQ(mappedBefore + 2, fBufMgr->BlockCacheHits(cbsMapped, 0, 0));

  TTrans writer(fBufMgr.get());
  Write(file, &writer, 1, 0x55);
  EXPECT_EQ(0u, block->boFastImage.load());
  EXPECT_EQ(0u, block->boFastHits.load());  // taken into the block's counts
  EXPECT_EQ(0x55, Read(file, &writer, 1));
  EXPECT_EQ(1, Read(file, nullptr, 1));
  writer.Commit();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0x55, Read(file, nullptr, 1));
  EXPECT_EQ(0x55, file->DiskPayload(1));
}

// A writer reads its own newest version without the lock, and may change it
// in place, while the version stays at the transaction's level; a nested
// level, its rollback and its commit each change which version that is.
// Nobody else sees the version, and every read counts once.
TEST_F(BufferManagerLocklessHitTest, AWriterReadsItsOwnVersionsWithoutTheLock) {
  TMemFile* file = OpenFile(4);
  for (TzbBlockNumber n = 1; n <= 3; ++n) EXPECT_EQ(static_cast<int>(n), Read(file, nullptr, n));
  TTrans writer(fBufMgr.get());
  Write(file, &writer, 1, 0x55);
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  EXPECT_NE(0u, block->boOwnImage->load());

  // With the lock held elsewhere, the writer's reads still go through.
  const int64_t before = AllHits();
  std::atomic<bool> done{false};
  fBufMgr->Lock();
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) EXPECT_EQ(std::make_pair(0x55, true), ReadWritable(file, &writer, 1));
    done = true;
  });
  for (int i = 0; i < 10000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load()) << "the writer's reads waited for the lock";
  fBufMgr->Unlock();
  reader.join();
  EXPECT_EQ(20u, block->robBlockListTail->boOwnHits->load());
  EXPECT_EQ(before + 20, AllHits());
  EXPECT_EQ(1, Read(file, nullptr, 1));

  // A nested level reads the enclosing version, not to be changed in place,
  // until it has its own; after its rollback the enclosing one is read again.
  writer.StartNested(false);
  EXPECT_EQ(std::make_pair(0x55, false), ReadWritable(file, &writer, 1));
  Write(file, &writer, 1, 0x66);
  EXPECT_EQ(std::make_pair(0x66, true), ReadWritable(file, &writer, 1));
  fBufMgr->RollbackTransaction(&writer);
  writer.TransLevel()->CheckedFree();
  EXPECT_EQ(std::make_pair(0x55, true), ReadWritable(file, &writer, 1));
  EXPECT_EQ(std::make_pair(0x55, true), ReadWritable(file, &writer, 1));
  // Its commit hands its version to the enclosing level.
  writer.StartNested(false);
  Write(file, &writer, 1, 0x77);
  EXPECT_EQ(std::make_pair(0x77, true), ReadWritable(file, &writer, 1));
  fBufMgr->CommitTransaction(&writer, nullptr, false);
  writer.TransLevel()->CheckedFree();
  EXPECT_EQ(std::make_pair(0x77, true), ReadWritable(file, &writer, 1));
  EXPECT_EQ(std::make_pair(0x77, true), ReadWritable(file, &writer, 1));

  // Blocks the writer did not change are hit without the lock as committed
  // images. Blocks 2 and 3 in turn, so that the one read is never the newest
  // of the list (whose hits under the lock are not counted).
  const int64_t committedBefore = AllHits();
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(std::make_pair(2 + i % 2, false), ReadWritable(file, &writer, static_cast<TzbBlockNumber>(2 + i % 2)));
  EXPECT_GT(fBufMgr->FindBlock(file, 2)->boFastHits.load() + fBufMgr->FindBlock(file, 3)->boFastHits.load(), 0u);
  EXPECT_EQ(committedBefore + 100, AllHits());

  writer.Commit();
  EXPECT_EQ(0u, block->boOwnImage->load());
  EXPECT_EQ(0x77, Read(file, nullptr, 1));
  EXPECT_EQ(0x77, file->DiskPayload(1));
  TTrans next(fBufMgr.get());
  EXPECT_EQ(std::make_pair(0x77, false), ReadWritable(file, &next, 1));
}

// A writer reads and changes its versions in place while readers trim a
// cache far smaller than the file, which sends the versions nobody holds to
// the temporary store from their threads, or, for a write-through file,
// commits the writer's transaction early: every read of the writer sees what
// it wrote last, the readers see blocks that name themselves, and the file
// ends with the writer's last values.
TEST_F(BufferManagerLocklessHitTest, AWritersOwnReadsRaceTheTrim) {
  constexpr uint32_t kBlocks = 400;
  ASSERT_NE(nullptr, TempStorageClass);
  for (const TzbFileAttributes attributes : {TzbFileAttributes{0}, TzbFileAttributes{zbfaTransWriteThrough}}) {
    SCOPED_TRACE(attributes == 0 ? "versions spilled" : "write-through");
    fBufMgr->SetMaxRAM(1);
    fBufMgr->SetTempStoreSize(16);
    TzbBaseTempStorage& store = *fBufMgr->TempStore();
    TMemFile* file = OpenFile(kBlocks, attributes);
    std::vector<uint8_t> expected(kBlocks + 1);
    for (TzbBlockNumber n = 1; n <= kBlocks; ++n) expected[n] = static_cast<uint8_t>(n);
    std::atomic<bool> stop{false};
    int bad = 0;
    int inPlace = 0;
    int64_t spilled = 0;
    std::atomic<int> written{0};
    file->OnWritten = [&](TzbBlockNumber) { ++written; };
    int earlyWrites = 0;
    std::thread writer([&] {
      TTrans trans(fBufMgr.get());
      uint64_t state = 0x2545F4914F6CDD1Dull;
      for (int i = 0; i < 12000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const TzbBlockNumber n = 1 + static_cast<TzbBlockNumber>(state % kBlocks);
        if (i % 3 == 0) {
          expected[n] = static_cast<uint8_t>(i);
          Write(file, &trans, n, expected[n]);
          continue;
        }
        TzbReleaseMethod release;
        bool writable = false;
        PzbBlock p = fBufMgr->GetBlock(file, &trans, n, false, release, &writable);
        if (p[kPayload] != expected[n]) ++bad;
        if (writable) {
          p[kPayload] = expected[n] = static_cast<uint8_t>(expected[n] + 1);
          ++inPlace;
        }
        release(p);
        if (i % 1000 == 999) {
          fBufMgr->Lock();
          spilled = std::max<int64_t>(spilled, store.InUse());
          fBufMgr->Unlock();
        }
      }
      earlyWrites = written.load();
      trans.Commit();
      stop = true;
    });
    ReadRandomly(file, kBlocks, 3, 1 << 30, &stop, false);
    writer.join();
    EXPECT_EQ(0, bad);
    EXPECT_GT(inPlace, 0);
    if (attributes == 0)
      EXPECT_GT(spilled, 0) << "no version left memory";
    else
      EXPECT_GT(earlyWrites, 0) << "no early commit";
    for (TzbBlockNumber n = 1; n <= kBlocks; ++n) ASSERT_EQ(expected[n], file->DiskPayload(n)) << n;
    CloseFiles();
  }
}

// The write-through round above when the readers' trims took the file's
// header out of the cache before the writer's first change: the early commit
// stamps that header, so the writer's changes bring it back, and its trims
// still commit early instead of keeping every version in memory. The first
// change either finds its block cached or reads it.
TEST_F(BufferManagerLocklessHitTest, AnEarlyCommitFollowsAHeaderThatLeftTheCache) {
  constexpr uint32_t kBlocks = 400;
  constexpr int32_t kBudget = 256;  // mapped pages of both pools with MaxRAM 1
  fBufMgr->SetMaxRAM(1);
  for (const bool firstCached : {true, false}) {
    SCOPED_TRACE(firstCached ? "first block cached" : "first block read");
    TMemFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
    if (firstCached) {
      EXPECT_EQ(1, Read(file, nullptr, 1));
    }
    fBufMgr->Lock();
    TzbReadOnlyBlock* zero = fBufMgr->FindBlock(file, 0);
    ASSERT_NE(nullptr, zero);
    EXPECT_EQ(erThis, zero->CheckedEvict(true));
    const bool gone = fBufMgr->FindBlock(file, 0) == nullptr;
    fBufMgr->Unlock();
    ASSERT_TRUE(gone);
    int written = 0;
    file->OnWritten = [&](TzbBlockNumber) { ++written; };
    TTrans trans(fBufMgr.get());
    for (TzbBlockNumber n = 1; n <= kBlocks; ++n) {
      Write(file, &trans, n, static_cast<uint8_t>(n * 7 + 3));
      // The versions stay within the budget, give or take the held block's
      // version and image and the header just after an early commit.
      const int32_t mapped = fBufMgr->bmBlockListCount[cbsMapped][0][1] + fBufMgr->bmBlockListCount[cbsMapped][1][1];
      ASSERT_LE(mapped, kBudget + 3) << n;
    }
    EXPECT_GT(written, 0) << "no early commit";
    EXPECT_LT(trans.BlockCount(), kBlocks);
    EXPECT_EQ(static_cast<uint8_t>(1 * 7 + 3), file->DiskPayload(1));
    trans.Commit();
    for (TzbBlockNumber n = 1; n <= kBlocks; ++n)
      ASSERT_EQ(static_cast<uint8_t>(n * 7 + 3), file->DiskPayload(n)) << n;
    CloseFiles();
  }
}

// Hits race the trim on a cache far smaller than the blocks read: no block
// leaves memory while held, no read is counted twice (a hit on the newest
// block of the list is not counted under the lock), and the trim still
// frees blocks, which are read again.
TEST_F(BufferManagerLocklessHitTest, HitsRaceTheTrim) {
  constexpr uint32_t kBlocks = 200;
  TMemFile* file = OpenFile(kBlocks);
  fBufMgr->Lock();
  fBufMgr->bmMaxPages[cbsMapped][0] = fBufMgr->bmMaxPages[cbsMapped][1] = 32;
  fBufMgr->Unlock();
  const int64_t before = AllHits();
  ReadRandomly(file, kBlocks, 6, 4000);
  EXPECT_LE(AllHits() - before, 6 * 4000);
  EXPECT_GT(AllHits() - before, 6 * 4000 * 9 / 10);
  EXPECT_GT(file->BlockReads.load(), static_cast<int>(kBlocks));
}

// Hits race commits of the blocks they read: each reader sees a block that
// names itself and is never left with a freed image.
TEST_F(BufferManagerLocklessHitTest, HitsRaceACommit) {
  constexpr uint32_t kBlocks = 8;
  TMemFile* file = OpenFile(kBlocks);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 1; round <= 300; ++round) {
      TTrans trans(fBufMgr.get());
      for (TzbBlockNumber n = 1 + round % 2; n <= kBlocks; n += 2) Write(file, &trans, n, static_cast<uint8_t>(round));
      trans.Commit();
    }
    stop = true;
  });
  ReadRandomly(file, kBlocks, 4, 1 << 30, &stop, false);
  writer.join();
  // The last round wrote the odd blocks, the one before the even ones.
  EXPECT_EQ(static_cast<uint8_t>(300), Read(file, nullptr, 1));
  EXPECT_EQ(static_cast<uint8_t>(299), Read(file, nullptr, 2));
  EXPECT_EQ(static_cast<uint8_t>(300), file->DiskPayload(kBlocks - 1));
}

// A hold taken without the lock counts as one: the trim leaves the block,
// a commit leaves its holder the old image, and letting go from another
// thread frees it; holds beyond a reader's own entries count as well.
TEST_F(BufferManagerLocklessHitTest, HoldsWithoutTheLockKeepTheirImage) {
  TMemFile* file = OpenFile(4);
  // The second read opens the block for hits without the lock.
  EXPECT_EQ(1, Read(file, nullptr, 1));
  EXPECT_EQ(2, Read(file, nullptr, 2));
  EXPECT_EQ(1, Read(file, nullptr, 1));
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  TzbReleaseMethod release;
  PzbBlock held = fBufMgr->GetBlock(file, nullptr, 1, false, release);
  ASSERT_NE(0u, block->boFastHits.load()) << "the hold went without the lock";
  EXPECT_EQ(1, block->RefCount());
  fBufMgr->Lock();
  EXPECT_EQ(erNone, block->CheckedEvict(true));
  fBufMgr->Unlock();
  TTrans writer(fBufMgr.get());
  Write(file, &writer, 1, 0x77);
  writer.Commit();
  EXPECT_EQ(1, held[kPayload]) << "the holder keeps the image it took";
  EXPECT_EQ(0x77, Read(file, nullptr, 1));
  std::thread([&] { release(held); }).join();
  EXPECT_EQ(0, block->RefCount());

  EXPECT_EQ(2, Read(file, nullptr, 2));
  EXPECT_EQ(0x77, Read(file, nullptr, 1));
  EXPECT_EQ(2, Read(file, nullptr, 2));
  TzbReadOnlyBlock* two = fBufMgr->FindBlock(file, 2);
  std::vector<std::pair<PzbBlock, TzbReleaseMethod>> holds(40);
  for (auto& [p, r] : holds) p = fBufMgr->GetBlock(file, nullptr, 2, false, r);
  EXPECT_EQ(40, two->RefCount());
  fBufMgr->Lock();
  EXPECT_EQ(erNone, two->CheckedEvict(true));
  fBufMgr->Unlock();
  for (auto& [p, r] : holds) {
    EXPECT_EQ(2, p[kPayload]);
    r(p);
  }
  EXPECT_EQ(0, two->RefCount());
  fBufMgr->Lock();
  EXPECT_EQ(erThis, two->CheckedEvict(true));
  fBufMgr->Unlock();
  EXPECT_EQ(2, Read(file, nullptr, 2));
}

// Hits race the freeing of the blocks they look up: a block leaves the cache
// only when nobody holds it, and its memory outlives every reader that may
// still have found it.
TEST_F(BufferManagerLocklessHitTest, HitsRaceAFree) {
  constexpr uint32_t kBlocks = 64;
  TMemFile* file = OpenFile(kBlocks);
  std::atomic<bool> stop{false};
  std::atomic<int> freed{0};
  std::thread freer([&] {
    uint32_t n = 1;
    while (!stop) {
      fBufMgr->Lock();
      if (TzbReadOnlyBlock* b = fBufMgr->FindBlock(file, n); b && !b->InUse() && b->CheckedEvict(true) == erThis)
        ++freed;
      fBufMgr->Unlock();
      n = n % kBlocks + 1;
    }
  });
  ReadRandomly(file, kBlocks, 4, 20000);
  stop = true;
  freer.join();
  EXPECT_GT(freed.load(), 0);
}

}  // namespace
