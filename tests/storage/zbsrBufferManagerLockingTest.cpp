// Where sessions meet in the cache: a commit against readers of the blocks it
// stamps, the cache lock's depth at every wait, and a second writer of a file.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "storage/zbsrBufferManager.h"
#include "tests/storage/zbStorageTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbStorageTest;

// Runs aBody on a thread of its own. A hang must fail the run, not stall it:
// when aBody has not ended within aBound the test program ends with a
// message, as the hung threads can be neither joined nor cleaned up.
void RunWithin(std::chrono::seconds aBound, const char* aWhat, const std::function<void()>& aBody) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::exception_ptr error;
  std::thread runner([&] {
    try {
      aBody();
    } catch (...) {
      error = std::current_exception();
    }
    done.set_value();
  });
  if (finished.wait_for(aBound) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not end within %lld s: the threads hang\n", aWhat,
                 static_cast<long long>(aBound.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  if (error) std::rethrow_exception(error);
}

constexpr std::chrono::seconds kBound{60};

// Signals the committing thread once its commit is under the cache lock.
class TSignalJournal : public TzbBaseJournalEngine {
 public:
  explicit TSignalJournal(std::function<void()> aOnPrepare)
      : TzbBaseJournalEngine("1.n$2"), fOnPrepare(std::move(aOnPrepare)) {}
  // The commit holds the cache lock here and is about to take the header
  // into the journal, waiting for its read.
  void PrepareJournal() override { fOnPrepare(); }
  void AddBlock(TzbBaseTransaction*, TzbReadOnlyBlock*) override {}
  void FinalizeJournal() override {}

 private:
  std::function<void()> fOnPrepare;
};

class BufferManagerLockingTest : public ::testing::Test, public TCache {
 protected:
  void TearDown() override { CloseFiles(); }

  // Drops the header's image, so that the next reader reads it from the file.
  void DropHeaderImage(TzbBaseFile* aFile) {
    fBufMgr->Lock();
    if (TzbReadOnlyBlock* zero = fBufMgr->FindBlock(aFile, 0); zero && !zero->InUse()) zero->CheckedEvict(true);
    fBufMgr->Unlock();
  }
};

// The commit stamps the header with its LSN while another session reads that
// header in: the commit waits for the read, which must be able to take the
// cache lock back to finish.
TEST_F(BufferManagerLockingTest, CommitWaitsForAReaderOfTheHeader) {
  TMemFile* file = OpenFile(2);
  RunWithin(kBound, "a commit against a reader of the header", [&] {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      DropHeaderImage(file);
      TTrans trans(fBufMgr.get());
      Write(file, &trans, 1, static_cast<uint8_t>(round));
      std::mutex mutex;
      std::condition_variable changed;
      bool committing = false;
      trans.SetJournal(std::make_unique<TSignalJournal>([&] {
        std::lock_guard<std::mutex> lock(mutex);
        committing = true;
        changed.notify_all();
      }));
      std::thread committer;
      file->OnRead = [&](TzbBlockNumber aBlock) {
        if (aBlock != 0 || committer.joinable()) return;
        committer = std::thread([&] { trans.Commit(); });
        // The read ends only once the commit holds the cache lock.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return committing; });
      };
      // Let go at once: the commit stamps a held header in place.
      TzbReleaseMethod release;
      PzbBlock header = fBufMgr->GetBlock(file, nullptr, 0, false, release);
      release(header);
      committer.join();
      file->OnRead = nullptr;
      EXPECT_EQ(round, file->DiskPayload(1));
      EXPECT_EQ(trans.LSN(), file->DiskLSN(0));
    }
  });
}

// Free-running: one session commits over and over while another reads the
// header in again and again.
TEST_F(BufferManagerLockingTest, CommitsAndHeaderReadersManyRounds) {
  TMemFile* file = OpenFile(2);
  RunWithin(kBound, "commits against readers of the header", [&] {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop.load()) {
        DropHeaderImage(file);
        TzbReleaseMethod release;
        PzbBlock header = fBufMgr->GetBlock(file, nullptr, 0, false, release);
        release(header);
      }
    });
    for (int round = 0; round < 300; ++round) {
      TTrans trans(fBufMgr.get());
      Write(file, &trans, 1 + round % 2, static_cast<uint8_t>(round));
      TzbFlushList list;
      fBufMgr->CommitTransaction(&trans, &list, false);
      list.Flush(false);
    }
    stop = true;
    reader.join();
  });
  EXPECT_EQ(299 % 256, Read(file, nullptr, 2));
  EXPECT_EQ(0, std::memcmp(file->At(0), kSignature.data(), 4));
}

// Every wait checks the depth: held twice, a wait is refused at once with an
// assertion instead of hanging, and nothing has changed.
TEST_F(BufferManagerLockingTest, WaitWithTheLockHeldTwiceIsRefused) {
  TMemFile* file = OpenFile(2);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  DropHeaderImage(file);  // not while the file is in a transaction: the header stays
  ASSERT_NE(nullptr, fBufMgr->FindBlock(file, 0)->CacheBlock());
  const int readsBefore = file->BlockReads.load();
  fBufMgr->Lock();
  EXPECT_EQ(1, fBufMgr->LockDepth());
  fBufMgr->Lock();
  EXPECT_EQ(2, fBufMgr->LockDepth());
  TzbReleaseMethod release;
  EXPECT_THROW(fBufMgr->GetBlock(file, nullptr, 2, false, release), EAssertionFailed);  // a read
  EXPECT_THROW(trans.Commit(), EAssertionFailed);  // flush locks
  fBufMgr->Unlock();
  EXPECT_THROW(trans.Commit(), EAssertionFailed);
  fBufMgr->Unlock();
  EXPECT_EQ(0, fBufMgr->LockDepth());
  EXPECT_EQ(readsBefore, file->BlockReads.load());
  TzbReadOnlyBlock* two = fBufMgr->FindBlock(file, 2);
  if (two) {
    EXPECT_FALSE(two->InUse());
  }
  EXPECT_EQ(2, Read(file, nullptr, 2));
  trans.Commit();
  EXPECT_EQ(10, file->DiskPayload(1));
}

// A session that waited for another's read lets the block go at once, as
// does the reader: no reference or waiter is left, and the block can leave.
TEST_F(BufferManagerLockingTest, ReleaseRightAfterAWait) {
  TMemFile* file = OpenFile(2);
  RunWithin(kBound, "readers of one block", [&] {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      std::thread waiter;
      file->OnRead = [&](TzbBlockNumber aBlock) {
        if (aBlock != 1 || waiter.joinable()) return;
        waiter = std::thread([&] { EXPECT_EQ(1, Read(file, nullptr, 1)); });
        // The read ends once the other session waits for it.
        for (;;) {
          fBufMgr->Lock();
          const bool waiting = fBufMgr->FindBlock(file, 1)->robWaiting > 0;
          fBufMgr->Unlock();
          if (waiting) break;
          std::this_thread::yield();
        }
      };
      EXPECT_EQ(1, Read(file, nullptr, 1));
      waiter.join();
      file->OnRead = nullptr;
      fBufMgr->Lock();
      TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
      EXPECT_EQ(0, block->RefCount());
      EXPECT_FALSE(block->InUse());
      EXPECT_EQ(erThis, block->CheckedEvict(true));
      fBufMgr->Unlock();
    }
  });
}

// The block layer has no wait of its own for a file another transaction
// changes (the server's table locks order writers): a second writer is
// refused with a coded error and leaves nothing behind.
class BufferManagerSecondWriterTest : public ::testing::Test, public TCache {
 protected:
  void TearDown() override { CloseFiles(); }
};

TEST_F(BufferManagerSecondWriterTest, IsRefusedWithACodedErrorAndLeavesNothingBehind) {
  TMemFile* file = OpenFile(3);
  TTrans a(fBufMgr.get());
  TTrans b(fBufMgr.get());
  Write(file, &a, 1, 10);
  EXPECT_EQ(3, Read(file, nullptr, 3));  // cached: DirtyBlock and DiscardBlock change only cached blocks
  const struct {
    const char* What;
    std::function<void()> Call;
  } cases[] = {
      {"a block the first writer changed", [&] { Write(file, &b, 1, 11); }},
      {"another block of the file", [&] { Write(file, &b, 2, 21); }},
      {"the header", [&] { Write(file, &b, 0, 1); }},
      {"a new block", [&] { Add(file, &b, 4, 41); }},
      {"a block made dirty in place", [&] {
         PzbBlock p = nullptr;
         fBufMgr->DirtyBlock(file, 3, &b, p);
       }},
      {"a discarded block", [&] { fBufMgr->DiscardBlock(file, 3, &b); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    std::string message;
    try {
      c.Call();
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(10245u, e.GetErrorCode());
      message = e.Message();
    }
    EXPECT_TRUE(zbContains(message, file->fiName)) << message;
    EXPECT_TRUE(zbContains(message, "another transaction")) << message;
    EXPECT_EQ(&a, file->fiTrans);
    EXPECT_EQ(0u, b.BlockCount());
    EXPECT_EQ(nullptr, b.btTransFileListHead);
  }
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 4));
  for (TzbBlockNumber n = 0; n <= 3; ++n) {
    if (TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, n)) {
      EXPECT_EQ(0, block->RefCount());
    }
  }
  EXPECT_EQ(10, Read(file, &a, 1));
  a.Commit();
  Write(file, &b, 1, 11);  // the file is free again
  b.Commit();
  EXPECT_EQ(11, file->DiskPayload(1));
}

}  // namespace
