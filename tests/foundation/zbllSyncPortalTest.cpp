/*
 * Exercises a table of per-thread records and a re-entrant portal that admits many readers or one
 * writer. The record tests go from the bucket hash to threads that crowd a single bucket. The
 * portal tests begin with orders of entry pinned down by latches and move on to free races, where
 * counters kept inside the sections reveal an overlap. Several finish by sending a fresh thread
 * through the portal, so a hold left behind shows up as a hang and not as a failed expectation.
 * The last two cover the ends of a portal's life: deletion while a thread leaves, and creation by
 * racing threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <thread>
#include <vector>

#include "foundation/zbllSyncPortal.h"

namespace {

// The bucket is the XOR of the four id bytes, cut to its low four bits: 0x0100 gives 1 ^ 0 = 1,
// 0x10 has no low bits and gives 0, and in 0x01010101 the four ones cancel out.
TEST(ThreadStates, BucketMixesAllFourBytes) {
  struct Case {
    uint32_t id;
    int bucket;
  };
  const Case cases[] = {{0, 0},
                        {1, 1},
                        {0x10, 0},
                        {0x0100, 1},
                        {0x01000000, 1},
                        {0x01010101, 0},
                        {0x0F0E0D0C, 0x0C ^ 0x0D ^ 0x0E ^ 0x0F}};
  for (const Case& c : cases) EXPECT_EQ(TzbThreadStates::BucketOf(c.id), c.bucket) << c.id;
}

TEST(ThreadStates, RecordsStayBoundUntilReleasedAndThenServeOthers) {
  std::unique_ptr<TzbThreadStates> states(zbNew<TzbThreadStates>());
  // 0x11 and 0x1001 share bucket 1 (0x11: 0x11 and 15; 0x1001: 1 ^ 0x10).
  ASSERT_EQ(TzbThreadStates::BucketOf(0x11), TzbThreadStates::BucketOf(0x1001));
  PzbThreadState a, again, b;
  states->Acquire(0x11, a);
  // The count marks the record, so the next Acquire for this id has to return the same record
  // untouched, not a cleared one.
  a->tsCount = 2;
  states->Acquire(0x11, again);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->tsCount, 2);
  states->Acquire(0x1001, b);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->tsID, 0x1001u);

  a->tsCount = 0;
  states->Release(a);
  EXPECT_EQ(a->tsID, 0u);
  EXPECT_EQ(a->tsInUse, 0);
  PzbThreadState c;
  states->Acquire(0x21, c);  // same bucket: the released record is reused
  EXPECT_EQ(c, a);
  EXPECT_EQ(c->tsID, 0x21u);
}

TEST(ThreadStates, ManyThreadsOfOneBucketEachGetTheirOwnRecord) {
  constexpr int kThreads = 16;
  std::unique_ptr<TzbThreadStates> states(zbNew<TzbThreadStates>());
  // Sized up front, so each thread writes only its own element and the vector never reallocates
  // under them.
  std::vector<PzbThreadState> got(kThreads);
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The two low bytes both equal t + 1 and cancel: t = 4 gives 0x0505, and 5 ^ 5 = 0. The ids
      // still differ, so all 16 threads compete for one bucket.
      const uint32_t id = 0x100u * static_cast<uint32_t>(t + 1) + static_cast<uint32_t>(t + 1);  // bucket 0
      start.arrive_and_wait();
      states->Acquire(id, got[t]);
      PzbThreadState again;
      // This lookup runs while other threads may still be adding to the same bucket, and must find
      // the record bound above.
      states->Acquire(id, again);
      EXPECT_EQ(again, got[t]);
      EXPECT_EQ(got[t]->tsID, id);
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < kThreads; ++i)
    for (int j = i + 1; j < kThreads; ++j) EXPECT_NE(got[i], got[j]);
}

class PortalTest : public ::testing::Test {
 protected:
  std::unique_ptr<TzbInternalReadWritePortal> portal{zbNew<TzbInternalReadWritePortal>()};

  // A writer and a reader on other threads both get in and out: the portal
  // is empty and consistent.
  void ExpectEmpty() {
    // Needs a thread of its own: the portal is re-entrant, so the calling thread could pass
    // through a hold it forgot to end, while a stranger would block on it.
    std::thread([&] {
      EXPECT_TRUE(portal->BeginWrite());
      portal->EndWrite();
      portal->BeginRead();
      portal->EndRead();
    }).join();
  }
};

TEST_F(PortalTest, WriterWaitsForTheLastOfThreeNestedReads) {
  std::atomic<int> depth{3};
  std::atomic<int> depthSeenByWriter{-1};
  std::latch writerStarting(1);
  portal->BeginRead();
  portal->BeginRead();
  portal->BeginRead();
  std::thread writer([&] {
    writerStarting.count_down();
    portal->BeginWrite();
    depthSeenByWriter = depth.load();
    portal->EndWrite();
  });
  // The latch only shows that the writer thread runs, not that it already waits. The expectation
  // holds either way, as a late writer also reads 0.
  writerStarting.wait();
  for (int i = 0; i < 3; ++i) {
    // Lowered before the matching EndRead. The other way round, a correctly admitted writer could
    // still read 1; a writer let in after the first EndRead could read 2.
    depth.fetch_sub(1);
    portal->EndRead();
  }
  writer.join();
  EXPECT_EQ(depthSeenByWriter.load(), 0);
  ExpectEmpty();
}

TEST_F(PortalTest, ReaderBecomesWriterOnceTheOtherReaderLeaves) {
  std::atomic<bool> otherInside{true};
  std::latch otherReading(1), upgradeStarting(1);
  std::thread other([&] {
    portal->BeginRead();
    otherReading.count_down();
    // Keeps this read open until the main thread is about to upgrade, so that the upgrade has a
    // foreign reader to wait for.
    upgradeStarting.wait();
    // Cleared before EndRead, so an upgrade that really waited cannot see true.
    otherInside = false;
    portal->EndRead();
  });
  otherReading.wait();
  portal->BeginRead();
  portal->BeginRead();  // nested reads pass even while a writer waits
  upgradeStarting.count_down();
  // True although the call may have waited: the other thread only read, and only a foreign write
  // makes the answer false.
  EXPECT_TRUE(portal->BeginWrite());
  EXPECT_FALSE(otherInside.load());
  portal->BeginRead();  // the writer may read
  portal->EndRead();
  portal->EndWrite();
  // The upgrade does not use up the reads held before it, so both still have to be ended after the
  // write.
  portal->EndRead();
  portal->EndRead();
  other.join();
  ExpectEmpty();
}

TEST_F(PortalTest, WriterMayNestWritesAndReads) {
  EXPECT_TRUE(portal->BeginWrite());
  EXPECT_TRUE(portal->BeginWrite());
  // A read inside the nested writes must not cost the thread its write hold when it ends.
  portal->BeginRead();
  portal->EndRead();
  portal->EndWrite();
  portal->EndWrite();
  ExpectEmpty();
}

// The answer of BeginWrite tells whether another writer got in between the
// start of the call and the entry; count writers to check it.
TEST_F(PortalTest, BeginWriteReportsAnotherWriterThatGotInFirst) {
  int writes = 0;  // changed only inside write sections
  int reportedFalse = 0;
  for (int round = 0; round < 20; ++round) {
    std::latch contenderStarting(1);
    // Taken before the contender starts and held past the write below, so the contender cannot
    // write until this thread has written and left.
    portal->BeginRead();
    bool contenderResult = true;
    int before = 0, after = 0;
    std::thread contender([&] {
      portal->BeginRead();
      // Read under the portal while the main thread only reads, so it is the count at the start of
      // the round: 2 * round, for example 6 in round 3, where after then becomes 7.
      before = writes;
      portal->EndRead();
      // Signalled after EndRead, so the upgrade below need not wait for this read, but before
      // BeginWrite, so that the two calls can overlap.
      contenderStarting.count_down();
      contenderResult = portal->BeginWrite();
      after = writes;
      ++writes;
      portal->EndWrite();
    });
    contenderStarting.wait();
    portal->BeginWrite();  // this reader upgrades
    ++writes;
    portal->EndWrite();
    portal->EndRead();
    contender.join();
    // False only when someone else wrote; unchanged count means true.
    if (!contenderResult) {
      EXPECT_NE(after, before);
      ++reportedFalse;
    }
    if (after == before) {
      EXPECT_TRUE(contenderResult);
    }
  }
  // A round may rightly answer true when the contender calls BeginWrite only after the main thread
  // has written. One false among the 20 rounds is therefore all that can be asked for.
  EXPECT_GT(reportedFalse, 0);
  EXPECT_EQ(writes, 40);
  ExpectEmpty();
}

// Writes finished before the call do not count, whichever thread made them, and neither does the
// caller's own read when it upgrades.
TEST_F(PortalTest, BeginWriteIsTrueWithoutACompetingWriter) {
  EXPECT_TRUE(portal->BeginWrite());
  portal->EndWrite();
  std::thread([&] {
    EXPECT_TRUE(portal->BeginWrite());
    portal->EndWrite();
  }).join();
  portal->BeginRead();
  EXPECT_TRUE(portal->BeginWrite());
  portal->EndWrite();
  portal->EndRead();
}

TEST(PortalStress, ReadersAndWritersNeverOverlap) {
  constexpr int kReaders = 6;
  constexpr int kWriters = 3;
  constexpr int kRounds = 3000;
  std::unique_ptr<TzbInternalReadWritePortal> portal(zbNew<TzbInternalReadWritePortal>());
  std::atomic<int> readers{0}, writers{0};
  std::atomic<bool> overlap{false};
  int64_t guarded = 0;  // written only by writers
  std::barrier start(kReaders + kWriters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        portal->BeginRead();
        if (r % 3 == 0) portal->BeginRead();
        // Raised only after entry and lowered before leaving or upgrading, so a nonzero value seen
        // by a writer means a reader really is inside.
        readers.fetch_add(1);
        if (writers.load() != 0) overlap = true;
        // The volatile copy forces an actual load of the guarded value in each round, which the
        // optimizer could otherwise drop.
        volatile int64_t seen = guarded;
        (void)seen;
        readers.fetch_sub(1);
        // Now and then a reader upgrades.
        if ((r + t) % 50 == 0) {
          // Several readers may upgrade at once while each still holds its read; one must get in
          // while the others wait, or they would block each other for good. The answer is ignored
          // because the increment reads the value anew.
          portal->BeginWrite();
          if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
          ++guarded;
          writers.fetch_sub(1);
          portal->EndWrite();
        }
        if (r % 3 == 0) portal->EndRead();
        portal->EndRead();
      }
    });
  for (int t = 0; t < kWriters; ++t)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        portal->BeginWrite();
        if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
        ++guarded;
        if (r % 4 == 0) {
          portal->BeginRead();
          portal->EndRead();
        }
        writers.fetch_sub(1);
        portal->EndWrite();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap.load());
  // For each t, (r + t) % 50 is 0 in exactly 60 of 3000 rounds, so the sum is 3 * 3000 + 6 * 60 =
  // 9360. A lost increment would make it smaller.
  EXPECT_EQ(guarded, int64_t{kWriters} * kRounds + int64_t{kReaders} * (kRounds / 50));
}

// The destructor waits for the last thread inside; that thread may still be
// leaving (signalling the portal's events) when the destructor gets in. One
// long-lived user thread, so that the rounds race rather than start threads.
TEST(PortalLifetime, MayBeFreedAsTheLastThreadInsideLeaves) {
  constexpr int kRounds = 2000;
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write);
    std::atomic<TzbInternalReadWritePortal*> handed{nullptr};
    std::atomic<bool> inside{false};
    std::atomic<bool> stop{false};
    std::thread user([&] {
      for (int r = 0; !stop.load(std::memory_order_acquire); ++r) {
        // Exchanging with null takes each portal once, so the user thread never enters one again
        // after the main thread may have deleted it.
        TzbInternalReadWritePortal* portal = handed.exchange(nullptr, std::memory_order_acq_rel);
        if (!portal) {
          std::this_thread::yield();
          continue;
        }
        if (write)
          portal->BeginWrite();
        else
          portal->BeginRead();
        inside.store(true, std::memory_order_release);
        if (r % 2 == 0) std::this_thread::yield();  // now and then the destructor waits first
        if (write)
          portal->EndWrite();
        else
          portal->EndRead();
      }
    });
    for (int r = 0; r < kRounds; ++r) {
      TzbInternalReadWritePortal* portal = zbNew<TzbInternalReadWritePortal>();
      // Must come before the portal is handed over. Reset later, it could overwrite the user
      // thread's true, and the loop below would spin forever.
      inside.store(false, std::memory_order_relaxed);
      handed.store(portal, std::memory_order_release);
      while (!inside.load(std::memory_order_acquire)) std::this_thread::yield();
      // The user thread may still be inside or halfway through its End call here, so the
      // destructor has to wait for it.
      delete portal;
    }
    stop.store(true, std::memory_order_release);
    user.join();
  }
}

TEST(PortalCreate, RacingCreatorsPublishOnePortalEnteredOnceEach) {
  constexpr int kThreads = 8;
  for (const bool write : {false, true}) {
    SCOPED_TRACE(write);
    TzbInternalReadWritePortal* shared = nullptr;
    std::vector<TzbInternalReadWritePortal*> seen(kThreads);
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        if (write) {
          TzbInternalReadWritePortal::CreateAndWrite(shared);
          // CreateAndWrite returns with the write already held, so a second thread inside means
          // that two creators got in together.
          if (inside.fetch_add(1) != 0) overlap = true;
          inside.fetch_sub(1);
        } else {
          TzbInternalReadWritePortal::CreateAndRead(shared);
        }
        // Loaded atomically because other creators may still be working on the plain pointer.
        seen[t] = std::atomic_ref<TzbInternalReadWritePortal*>(shared).load();
        if (write)
          seen[t]->EndWrite();
        else
          seen[t]->EndRead();
      });
    for (auto& th : threads) th.join();
    ASSERT_NE(shared, nullptr);
    for (auto* p : seen) EXPECT_EQ(p, shared);
    EXPECT_FALSE(overlap.load());
    // Entered exactly once by each: a writer from here gets in at once.
    EXPECT_TRUE(shared->BeginWrite());
    shared->EndWrite();
    delete shared;
  }
}

}  // namespace
