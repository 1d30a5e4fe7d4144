#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrTemporaryStorageBase.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

constexpr int32_t kBudget = 256;  // mapped pages of both pools with MaxRAM 1

// A one-way gate between two threads.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(fMutex);
    fOpen = true;
    fChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(fMutex);
    fChanged.wait(lock, [this] { return fOpen; });
  }

 private:
  std::mutex fMutex;
  std::condition_variable fChanged;
  bool fOpen = false;
};

// The cache's back-off clock: 32-bit milliseconds that wrap.
uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class CacheTiersTest : public ::testing::Test, protected TCache {
 protected:
  void SetUp() override {
    fBufMgr->SetMaxRAM(1);
    ASSERT_EQ(kBudget, fBufMgr->bmMaxPages[cbsMapped][0] + fBufMgr->bmMaxPages[cbsMapped][1]);
    ASSERT_FALSE(fBufMgr->bmUseAllocated);
  }
  void TearDown() override { CloseFiles(); }

  int32_t MappedPages() const {
    return fBufMgr->bmBlockListCount[cbsMapped][0][1] + fBufMgr->bmBlockListCount[cbsMapped][1][1];
  }
  // Cached with its image in addressable memory.
  bool Mapped(TzbBaseFile* aFile, TzbBlockNumber aBlock) const {
    TzbReadOnlyBlock* b = fBufMgr->FindBlock(aFile, aBlock);
    return b && b->CacheBlock() && b->CacheBlock()->State() == cbsMapped;
  }
};

// Values a transaction writes: distinct from the formatted payloads.
uint8_t Written(TzbBlockNumber aBlock) { return static_cast<uint8_t>(aBlock * 7 + 3); }

TEST_F(CacheTiersTest, ScanLargerThanTheBudgetStaysWithinItAndReadsCorrectly) {
  constexpr uint32_t kBlocks = 1000;
  TMemFile* file = OpenFile(kBlocks);
  for (int round = 0; round < 2; ++round) {
    for (uint32_t n = 1; n <= kBlocks; ++n) {
      ASSERT_EQ(static_cast<uint8_t>(n), Read(file, nullptr, n)) << n;
      ASSERT_LE(MappedPages(), kBudget) << n;
    }
  }
  // Dropped images are read again from the file, not kept anywhere else.
  EXPECT_GE(file->BlockReads.load(), 2 * static_cast<int>(kBlocks) - kBudget);
  EXPECT_EQ(0, fBufMgr->TempStore()->InUse());
}

TEST_F(CacheTiersTest, HeldAndUnwrittenBlocksStayInMemory) {
  TMemFile* file = OpenFile(800);
  TzbReleaseMethod release;
  PzbBlock held = fBufMgr->GetBlock(file, nullptr, 700, false, release);

  TTrans trans(fBufMgr.get());
  for (TzbBlockNumber n = 1; n <= 50; ++n) Write(file, &trans, n, Written(n));
  TzbFlushList list;
  fBufMgr->CommitTransaction(&trans, &list, false);  // committed, not yet written
  for (TzbBlockNumber n = 100; n < 700; ++n) ASSERT_EQ(static_cast<uint8_t>(n), Read(file, nullptr, n));

  EXPECT_LE(MappedPages(), kBudget + 51);
  for (TzbBlockNumber n = 1; n <= 50; ++n) {
    ASSERT_TRUE(Mapped(file, n)) << n;
    ASSERT_TRUE(fBufMgr->FindBlock(file, n)->Unwritten());
  }
  ASSERT_TRUE(Mapped(file, 700));
  EXPECT_EQ(held, fBufMgr->FindBlock(file, 700)->CacheBlock()->cbBlock);
  EXPECT_EQ(static_cast<uint8_t>(700), held[kPayload]);
  release(held);

  list.Flush(false);
  for (TzbBlockNumber n = 1; n <= 50; ++n) ASSERT_EQ(Written(n), file->DiskPayload(n));
  // Written now: they may go like any other image.
  for (TzbBlockNumber n = 100; n < 400; ++n) Read(file, nullptr, n);
  EXPECT_LE(MappedPages(), kBudget);
}

TEST_F(CacheTiersTest, BlockBeingReadIsNotEvictedUnderTheReader) {
  TMemFile* file = OpenFile(700);
  TGate reading, release;
  file->OnRead = [&](TzbBlockNumber aBlock) {
    if (aBlock != 5) return;
    reading.Open();
    release.Wait();
  };
  uint8_t seen = 0;
  std::thread reader([&] { seen = Read(file, nullptr, 5); });
  reading.Wait();
  for (TzbBlockNumber n = 10; n < 700; ++n) ASSERT_EQ(static_cast<uint8_t>(n), Read(file, nullptr, n));
  TzbReadOnlyBlock* loading = fBufMgr->FindBlock(file, 5);
  ASSERT_NE(nullptr, loading);
  EXPECT_TRUE(loading->robLoading);
  EXPECT_NE(nullptr, loading->CacheBlock());
  release.Open();
  reader.join();
  EXPECT_EQ(5, seen);
}

TEST_F(CacheTiersTest, WriteThroughFileIsCommittedEarlyFromInsideTheTrim) {
  constexpr uint32_t kBlocks = 400;
  TMemFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
  TTrans trans(fBufMgr.get());
  for (TzbBlockNumber n = 1; n <= kBlocks; ++n) {
    Write(file, &trans, n, Written(n));
    // Right after the early commit: the held block's version and its new
    // image, and the header; the next trim takes them back.
    ASSERT_LE(MappedPages(), kBudget + 3) << n;
  }
  // The oldest versions reached the file before the transaction committed,
  // and the file stays with the transaction for its final commit.
  EXPECT_GE(fBufMgr->bmTransCommitCount, 1);
  EXPECT_EQ(Written(1), file->DiskPayload(1));
  EXPECT_EQ(static_cast<uint8_t>(kBlocks), file->DiskPayload(kBlocks));
  EXPECT_EQ(&trans, file->fiTrans);
  EXPECT_LT(trans.BlockCount(), kBlocks);
  EXPECT_EQ(0u, trans.CheckState());
  for (TzbBlockNumber n = 1; n <= kBlocks; ++n) ASSERT_EQ(Written(n), Read(file, &trans, n)) << n;

  trans.Commit();
  for (TzbBlockNumber n = 1; n <= kBlocks; ++n) ASSERT_EQ(Written(n), file->DiskPayload(n)) << n;
  EXPECT_EQ(nullptr, file->fiTrans);
}

// No early commit: the versions spill to the temporary store and come back
// intact, and only the real commit writes them.
TEST_F(CacheTiersTest, EarlyCommitWaitsForNestingAndForBusyFiles) {
  ASSERT_NE(nullptr, TempStorageClass);
  fBufMgr->SetTempStoreSize(16);
  TzbBaseTempStorage& store = *fBufMgr->TempStore();
  enum TCase { cNested, cFlushLockBusy };
  for (TCase c : {cNested, cFlushLockBusy}) {
    SCOPED_TRACE(c == cNested ? "nested" : "flush lock busy");
    constexpr uint32_t kBlocks = 400;
    TMemFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
    const int64_t commits = fBufMgr->bmTransCommitCount;
    TTrans trans(fBufMgr.get());
    if (c == cNested) trans.StartNested(false);
    TGate locked, unlock;
    std::thread holder;
    if (c == cFlushLockBusy) {
      // Another session's commit is flushing the file.
      holder = std::thread([&] {
        std::lock_guard<std::recursive_mutex> lock(file->fiFlushLock);
        locked.Open();
        unlock.Wait();
      });
      locked.Wait();
    }
    for (TzbBlockNumber n = 1; n <= kBlocks; ++n) Write(file, &trans, n, Written(n));
    EXPECT_LE(MappedPages(), kBudget + 2);
    EXPECT_GT(store.InUse(), 0);
    EXPECT_EQ(commits, fBufMgr->bmTransCommitCount);
    EXPECT_EQ(c == cNested, trans.btWriteThroughCommit);
    for (TzbBlockNumber n = 1; n <= kBlocks; ++n) {
      ASSERT_EQ(static_cast<uint8_t>(n), file->DiskPayload(n)) << n;
      ASSERT_EQ(Written(n), Read(file, &trans, n)) << n;
    }
    if (c == cFlushLockBusy) {
      unlock.Open();
      holder.join();
    } else {
      fBufMgr->CommitTransaction(&trans, nullptr, false);
      trans.TransLevel()->CheckedFree();
      // What the server does once the transaction is back at level 0.
      trans.btWriteThroughCommit = false;
      fBufMgr->CommitTransaction(&trans, nullptr, true);
      EXPECT_EQ(Written(1), file->DiskPayload(1));
    }
    trans.Commit();
    for (TzbBlockNumber n = 1; n <= kBlocks; ++n) ASSERT_EQ(Written(n), file->DiskPayload(n)) << n;
    fBufMgr->RemoveFile(file);
    EXPECT_EQ(0, store.InUse());
  }
}

// A trim run by a flush must not commit another transaction into the file
// being flushed, although this thread could take its flush lock again.
TEST_F(CacheTiersTest, NoEarlyCommitFromInsideAFlush) {
  constexpr uint32_t kBlocks = 400;
  TMemFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
  TTrans first(fBufMgr.get());
  TTrans second(fBufMgr.get());
  Write(file, &first, 1, 11);
  bool ran = false;
  file->OnFlush = [&] {
    if (ran) return;
    ran = true;
    for (TzbBlockNumber n = 2; n <= kBlocks; ++n) Write(file, &second, n, Written(n));
  };
  TzbFlushList list;
  fBufMgr->CommitTransaction(&first, &list, false);
  list.Flush(false);
  ASSERT_TRUE(ran);
  EXPECT_EQ(0, file->Overlaps.load());
  EXPECT_EQ(11, file->DiskPayload(1));
  EXPECT_EQ(2, file->DiskPayload(2));
  EXPECT_EQ(1, fBufMgr->bmTransCommitCount);

  second.Commit();  // the trims after the flush may commit it early too
  for (TzbBlockNumber n = 2; n <= kBlocks; ++n) ASSERT_EQ(Written(n), file->DiskPayload(n)) << n;
}

TEST_F(CacheTiersTest, FailedEarlyCommitFailsTheTransactionNotTheTrimmer) {
  constexpr uint32_t kBlocks = 400;
  TMemFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
  file->FailFlush = true;
  TTrans trans(fBufMgr.get());
  for (TzbBlockNumber n = 1; n <= kBlocks; ++n) Write(file, &trans, n, Written(n));
  EXPECT_EQ(15443u, trans.CheckState());
  EXPECT_EQ(static_cast<uint8_t>(1), file->DiskPayload(1));
  trans.Rollback();

  // The failed transaction's changes are gone from the cache and never
  // reach the file with a later commit.
  file->FailFlush = false;
  for (TzbBlockNumber n = 1; n <= kBlocks; ++n) ASSERT_EQ(static_cast<uint8_t>(n), Read(file, nullptr, n)) << n;
  TTrans later(fBufMgr.get());
  Write(file, &later, kBlocks, 99);
  later.Commit();
  EXPECT_EQ(99, file->DiskPayload(kBlocks));
  for (TzbBlockNumber n = 1; n < kBlocks; ++n) ASSERT_EQ(static_cast<uint8_t>(n), file->DiskPayload(n)) << n;
}

TEST_F(CacheTiersTest, TrimThatFreedNothingBacksOffUnlessForced) {
  // Memory-file blocks with the null store cannot leave memory: a trim pass
  // over them frees nothing.
  TMemFile* memory = Attach(NewFile(zbfaTemporary));
  for (TzbBlockNumber n = 1; n <= 300; ++n) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->AddBlock(memory, nullptr, n, release);
    p[kPayload] = static_cast<uint8_t>(n);
    release(p);
  }
  ASSERT_NE(0u, fBufMgr->bmLastCheckFailed[cbsMapped]);

  TMemFile* disk = OpenFile(40);
  auto readAll = [&](TzbBlockNumber aFrom, TzbBlockNumber aTo) {
    for (TzbBlockNumber n = aFrom; n <= aTo; ++n) ASSERT_EQ(static_cast<uint8_t>(n), Read(disk, nullptr, n));
  };
  auto cachedCount = [&](TzbBlockNumber aFrom, TzbBlockNumber aTo) {
    int count = 0;
    for (TzbBlockNumber n = aFrom; n <= aTo; ++n) count += Mapped(disk, n) ? 1 : 0;
    return count;
  };
  readAll(1, 20);
  EXPECT_EQ(20, cachedCount(1, 20));  // within the back-off nothing is trimmed

  fBufMgr->bmRemoveExcessBlocks(true, true);  // as a commit does: no back-off
  EXPECT_EQ(0, cachedCount(1, 20));
  ASSERT_NE(0u, fBufMgr->bmLastCheckFailed[cbsMapped]);  // its last pass freed nothing

  readAll(21, 40);
  EXPECT_EQ(20, cachedCount(21, 40));
  fBufMgr->bmLastCheckFailed[cbsMapped] = TickCount() - 5000;  // the interval is over
  readAll(1, 1);
  EXPECT_EQ(0, cachedCount(21, 40));
  for (TzbBlockNumber n = 1; n <= 300; ++n) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(memory, nullptr, n, false, release);
    ASSERT_EQ(static_cast<uint8_t>(n), p[kPayload]);
    release(p);
  }
}

}  // namespace
