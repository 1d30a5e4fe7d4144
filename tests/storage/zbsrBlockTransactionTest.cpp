#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileImplWin32.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace zbStorageTest;

// What the files and the journal saw, in order.
class TEventLog {
 public:
  void Add(const std::string& aEvent) {
    std::lock_guard<std::mutex> lock(fMutex);
    fEvents.push_back(aEvent);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(fMutex);
    return fEvents;
  }

 private:
  std::mutex fMutex;
  std::vector<std::string> fEvents;
};

class TJournal : public TzbBaseJournalEngine {
 public:
  explicit TJournal(TEventLog& aLog) : TzbBaseJournalEngine("1.n$2"), fLog(aLog) {}
  ~TJournal() override { fLog.Add(bjeKeepFile ? "journal kept" : "journal deleted"); }
  void PrepareJournal() override { fLog.Add("prepare"); }
  void AddBlock(TzbBaseTransaction* aTrans, TzbReadOnlyBlock* aBlock) override {
    // The old and the new image are both still there.
    EXPECT_EQ(aTrans, aBlock->robTrans);
    EXPECT_TRUE(aBlock->Dirty());
    fLog.Add("add " + std::to_string(aBlock->robBlockNum));
  }
  void FinalizeJournal() override {
    fLog.Add("finalize");
    if (OnFinalize) OnFinalize();
  }

  std::function<void()> OnFinalize;  // runs under the cache lock, before any block is committed

 private:
  TEventLog& fLog;
};

uint32_t ErrorCodeOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

class BlockTransactionTest : public ::testing::Test, protected TCache {
 protected:
  void TearDown() override { CloseFiles(); }

  TMemFile* OpenFile(uint32_t aBlocks, TzbFileAttributes aAttributes = 0) {
    TMemFile* file = NewFile(aAttributes);
    file->OnWritten = [this](TzbBlockNumber aBlock) { fLog.Add("write " + std::to_string(aBlock)); };
    file->Format(aBlocks);
    return Attach(file);
  }

  TEventLog fLog;
};

TEST_F(BlockTransactionTest, EmptyCommitWritesNothing) {
  TMemFile* file = OpenFile(2);
  const std::vector<uint8_t> before = file->Data;
  TTrans trans(fBufMgr.get());
  trans.Commit();
  EXPECT_TRUE(fLog.Events().empty());
  EXPECT_EQ(before, file->Data);
  EXPECT_EQ(0, file->Syncs);
  EXPECT_EQ(1, fBufMgr->bmTransCommitCount);
}

TEST_F(BlockTransactionTest, CommitWritesTheVersionsAndStampsEveryHeader) {
  TMemFile* changed = OpenFile(3);
  TMemFile* other = OpenFile(1);
  TTrans trans(fBufMgr.get());
  Write(changed, &trans, 2, 77);
  Write(other, &trans, 1, 55);
  // The writer sees its version, everybody else the committed image.
  EXPECT_EQ(77, Read(changed, &trans, 2));
  EXPECT_EQ(2, Read(changed, nullptr, 2));
  EXPECT_TRUE(fBufMgr->FindBlock(changed, 2)->DirtiedForTrans(&trans));
  EXPECT_EQ(2u, trans.BlockCount());
  trans.Commit();

  EXPECT_EQ(0u, trans.BlockCount());
  EXPECT_EQ(77, Read(changed, nullptr, 2));
  EXPECT_EQ(77, changed->DiskPayload(2));
  EXPECT_EQ(3, changed->DiskPayload(3));  // untouched blocks are not written
  for (TMemFile* f : {changed, other}) {
    EXPECT_GE(f->DiskLSN(0), trans.LSN());
    EXPECT_EQ(nullptr, f->fiTrans);
    EXPECT_EQ(0, f->Syncs);  // no journal, not forced: not fail-safe
  }
  EXPECT_EQ(trans.LSN(), changed->DiskLSN(2));
  // The header is written last.
  const std::vector<std::string> events = fLog.Events();
  ASSERT_EQ(4u, events.size());
  EXPECT_EQ("write 2", events[0]);
  EXPECT_EQ("write 0", events[1]);
}

TEST_F(BlockTransactionTest, NestedLevelsMergeOnCommitAndRollBackExactlyTheirBlocks) {
  TMemFile* file = OpenFile(4);
  TTrans trans(fBufMgr.get());
  TzbBaseTransactionLevel* level0 = trans.TransLevel();
  Write(file, &trans, 1, 10);

  trans.StartNested(false);
  Write(file, &trans, 1, 11);  // a second version of block 1
  Write(file, &trans, 2, 21);  // first touched here
  Add(file, &trans, 5, 51);    // created here
  EXPECT_EQ(3, trans.TransLevel()->BlockCount());
  fBufMgr->CommitTransaction(&trans, nullptr, false);
  trans.TransLevel()->CheckedFree();
  // The enclosing level owns everything; block 1 has one version again.
  EXPECT_EQ(level0, trans.TransLevel());
  EXPECT_EQ(3, level0->BlockCount());
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 1)->robBlockListTail->mbPrev);
  EXPECT_EQ(11, Read(file, &trans, 1));
  EXPECT_EQ(1, fBufMgr->bmTransNestedCommitCount);

  trans.StartNested(false);
  Write(file, &trans, 1, 12);
  Write(file, &trans, 3, 31);
  Add(file, &trans, 6, 61);
  fBufMgr->RollbackTransaction(&trans);
  trans.TransLevel()->CheckedFree();
  EXPECT_EQ(11, Read(file, &trans, 1));
  EXPECT_EQ(21, Read(file, &trans, 2));
  EXPECT_EQ(51, Read(file, &trans, 5));
  EXPECT_FALSE(fBufMgr->FindBlock(file, 3)->Dirty());  // left the transaction
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 3)->robTrans);
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 6));  // created in the level: gone
  EXPECT_EQ(3u, trans.BlockCount());

  trans.Commit();
  EXPECT_EQ(11, file->DiskPayload(1));
  EXPECT_EQ(21, file->DiskPayload(2));
  EXPECT_EQ(3, file->DiskPayload(3));
  EXPECT_EQ(51, file->DiskPayload(5));
  EXPECT_EQ(6u * kBlock, file->Data.size());  // block 6 never reached the file
}

TEST_F(BlockTransactionTest, FileJoinedInARolledBackLevelLeavesTheTransaction) {
  TMemFile* first = OpenFile(1);
  TMemFile* second = OpenFile(1);
  TTrans trans(fBufMgr.get());
  Write(first, &trans, 1, 10);
  trans.StartNested(false);
  Write(second, &trans, 1, 20);
  EXPECT_EQ(&trans, second->fiTrans);
  fBufMgr->RollbackTransaction(&trans);
  trans.TransLevel()->CheckedFree();
  EXPECT_EQ(nullptr, second->fiTrans);
  EXPECT_EQ(&trans, first->fiTrans);
  trans.Commit();
  EXPECT_EQ(1, second->DiskLSN(0));  // not stamped: not part of the commit
}

TEST_F(BlockTransactionTest, NestedRollbackOfTheHeaderRestoresTheUsedBlocksSeen) {
  TMemFile* file = OpenFile(2);
  TTrans trans(fBufMgr.get());
  SetUsedBlocks(file, &trans, 5);
  trans.StartNested(false);
  SetUsedBlocks(file, &trans, 9);
  fBufMgr->RollbackTransaction(&trans);
  trans.TransLevel()->CheckedFree();
  EXPECT_EQ(5u, file->fiTransUsedBlocks);
  trans.Commit();
  EXPECT_EQ(5u, file->fiUsedBlocks);
}

TEST_F(BlockTransactionTest, CheckStateAndLevelFlags) {
  struct TCase {
    bool Failed, Deadlock, Corrupt;
    uint32_t Expected;
  };
  const TCase cases[] = {
      {false, false, false, 0},    {true, false, false, 15443}, {true, true, false, 15443},
      {false, true, false, 10255}, {false, false, true, 15443}, {false, true, true, 10255},
  };
  for (const TCase& c : cases) {
    TTrans trans(fBufMgr.get());
    if (c.Failed) trans.Failed();
    if (c.Corrupt) trans.MarkCorrupted();
    if (c.Deadlock) trans.MarkDeadlock();
    if (c.Deadlock) trans.MarkDeadlock();  // counted once per level
    EXPECT_EQ(c.Expected, trans.CheckState()) << c.Failed << c.Deadlock << c.Corrupt;
  }
  EXPECT_EQ(3, fBufMgr->bmTransDeadlockCount);
  EXPECT_EQ(2, fBufMgr->bmTransCorruptedCount);

  // A level that takes no nested levels counts nested starts instead.
  TMemFile* file = OpenFile(1);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  trans.MarkNoMoreNested();
  trans.StartNested(false);
  EXPECT_TRUE(trans.Nested());
  EXPECT_EQ(1, trans.TransLevel()->Level());
  EXPECT_FALSE(trans.TransLevel()->StopNested());
  EXPECT_FALSE(trans.Nested());
  EXPECT_TRUE(fBufMgr->FindBlock(file, 1)->Dirty());
  trans.Lock();
  EXPECT_TRUE(trans.IsLocked());
  EXPECT_THROW(trans.TransLevel()->CheckedFree(), EAssertionFailed);
  trans.Unlock();
  EXPECT_THROW(trans.Unlock(), EAssertionFailed);
}

TEST_F(BlockTransactionTest, JournalSeesEveryBlockBeforeTheFirstWrite) {
  TMemFile* file = OpenFile(3);
  TMemFile* memory = OpenFile(0, zbfaTemporary);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 3, 30);
  Add(memory, &trans, 1, 1);
  Write(file, &trans, 1, 10);
  trans.SetJournal(std::make_unique<TJournal>(fLog));
  trans.Commit();
  // The header the flush stamps with the commit's LSN is journaled as well.
  const std::vector<std::string> expected = {"prepare", "add 3",   "add 1",   "add 0",
                                             "finalize", "write 1", "write 3", "write 0", "journal deleted"};
  // The file double writes in hand-in order; the real file sorts.
  std::vector<std::string> events = fLog.Events();
  std::sort(events.begin() + 5, events.begin() + 7);
  EXPECT_EQ(expected, events);
  EXPECT_EQ(1, file->Syncs);  // a journal makes the flush fail-safe
}

TEST_F(BlockTransactionTest, FailedFlushKeepsTheJournal) {
  TMemFile* file = OpenFile(1);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  trans.SetJournal(std::make_unique<TJournal>(fLog));
  file->FailFlush = true;
  EXPECT_EQ(9218u, ErrorCodeOf([&] { trans.Commit(); }));
  EXPECT_EQ("journal kept", fLog.Events().back());
  file->FailFlush = false;
  file->RollbackUnwritten();
}

TEST_F(BlockTransactionTest, HoldersKeepTheirImageWhenAFailedFlushIsUndone) {
  TMemFile* file = OpenFile(1);
  TzbReleaseMethod release1, release2;
  PzbBlock held1 = fBufMgr->GetBlock(file, nullptr, 1, false, release1);
  PzbBlock held2 = fBufMgr->GetBlock(file, nullptr, 1, false, release2);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  file->FailFlush = true;
  EXPECT_EQ(9218u, ErrorCodeOf([&] { trans.Commit(); }));
  file->FailFlush = false;
  EXPECT_EQ(1, held1[kPayload]);  // the commit left the held image alone
  fBufMgr->Lock();
  file->RollbackUnwritten();
  fBufMgr->Unlock();

  // A new reader gets what the file holds; the holders still read their image.
  EXPECT_EQ(1, Read(file, nullptr, 1));
  EXPECT_EQ(1, held1[kPayload]);
  release1(held1);
  EXPECT_EQ(1, held2[kPayload]);
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  ASSERT_NE(nullptr, block);
  EXPECT_NE(nullptr, block->robDetachedImages.load());
  release2(held2);
  EXPECT_EQ(nullptr, block->robDetachedImages.load());  // the last holder freed it
  EXPECT_EQ(1, Read(file, nullptr, 1));
  EXPECT_EQ(1, file->DiskPayload(1));
}

TEST_F(BlockTransactionTest, ForcedFlushSyncsWithoutJournal) {
  TMemFile* file = OpenFile(1);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  TzbFlushList list;
  fBufMgr->CommitTransaction(&trans, &list, false);
  EXPECT_EQ(1, list.Count());
  EXPECT_TRUE(file->Data.size() == 2 * kBlock && file->DiskPayload(1) == 1);  // not yet flushed
  list.Flush(true);
  EXPECT_EQ(10, file->DiskPayload(1));
  EXPECT_EQ(1, file->Syncs);
}

TEST_F(BlockTransactionTest, FailureWhilePreparingUndoesTheUnwrittenBlocks) {
  TMemFile* file = OpenFile(2);
  TTrans trans(fBufMgr.get());
  file->fiUsedBlocks = 3;  // as the header format reads it
  Write(file, &trans, 2, 99);
  SetUsedBlocks(file, &trans, 7);
  file->FailPrepare = true;
  EXPECT_EQ(9218u, ErrorCodeOf([&] { trans.Commit(); }));
  EXPECT_TRUE(file->Pending.empty());
  EXPECT_EQ(3u, file->fiUsedBlocks);
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 2));  // read again from the file
  EXPECT_EQ(2, Read(file, nullptr, 2));
  EXPECT_EQ(2, file->DiskPayload(2));
}

TEST_F(BlockTransactionTest, ImageNamingAnotherBlockFailsTheCommitBeforeAnythingIsWritten) {
  TMemFile* file = OpenFile(3);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(file, &trans, 2, true, release);
    reinterpret_cast<TzbBlockCommonHeader*>(p)->bchThisBlock = 7;
    release(p);
  }
  trans.SetJournal(std::make_unique<TJournal>(fLog));
  EXPECT_EQ(8962u, ErrorCodeOf([&] { trans.Commit(); }));
  EXPECT_TRUE(file->Pending.empty());
  EXPECT_EQ(2u, trans.BlockCount());
  trans.Rollback();
  EXPECT_EQ(1, Read(file, nullptr, 1));
  EXPECT_EQ(std::vector<std::string>{"journal deleted"}, fLog.Events());
  EXPECT_EQ(1, fBufMgr->bmTransRollbackCount);
}

// A block held over many commits keeps only the images a holder was given,
// not one for each commit: a reader holding the committed image while other
// transactions commit the block, and a writer holding its version over
// early commits of a write-through file.
TEST_F(BlockTransactionTest, ABlockHeldOverManyCommitsKeepsOnlyTheImagesItsHoldersHave) {
  constexpr int kCommits = 10000;
  for (const bool writerHolds : {false, true}) {
    SCOPED_TRACE(writerHolds ? "the writer holds its version" : "a reader holds the committed image");
    TMemFile* file = OpenFile(1, writerHolds ? zbfaTransWriteThrough : 0);
    TzbReleaseMethod release;
    TTrans writer(fBufMgr.get());
    PzbBlock held = fBufMgr->GetBlock(file, writerHolds ? &writer : nullptr, 1, writerHolds, release);
    const int64_t before = fBufMgr->DetachedImages();
    int64_t most = 0;
    for (int i = 1; i <= kCommits; ++i) {
      const uint8_t value = static_cast<uint8_t>(i % 250 + 2);
      if (writerHolds) {
        held[kPayload] = value;
        fBufMgr->CommitTransaction(&writer, nullptr, true);
        ASSERT_EQ(value, file->DiskPayload(1));
      } else {
        TTrans trans(fBufMgr.get());
        Write(file, &trans, 1, value);
        trans.Commit();
      }
      most = std::max(most, fBufMgr->DetachedImages() - before);
    }
    EXPECT_LE(most, 1);
    // The holder still reads what it was given.
    if (!writerHolds) {
      EXPECT_EQ(1, held[kPayload]);
    }
    release(held);
    writer.Commit();
    EXPECT_EQ(before, fBufMgr->DetachedImages());
    EXPECT_EQ(static_cast<uint8_t>(kCommits % 250 + 2), file->DiskPayload(1));
    EXPECT_EQ(static_cast<uint8_t>(kCommits % 250 + 2), Read(file, nullptr, 1));
  }
}

TEST_F(BlockTransactionTest, WriteThroughCommitKeepsHeldBlocksDirty) {
  TMemFile* file = OpenFile(3, zbfaTransWriteThrough);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  Write(file, &trans, 2, 20);
  TzbReleaseMethod release;
  PzbBlock held = fBufMgr->GetBlock(file, &trans, 1, true, release);

  fBufMgr->CommitTransaction(&trans, nullptr, true);
  TzbReadOnlyBlock* one = fBufMgr->FindBlock(file, 1);
  TzbReadOnlyBlock* two = fBufMgr->FindBlock(file, 2);
  EXPECT_TRUE(one->Dirty());
  EXPECT_FALSE(two->Dirty());
  EXPECT_EQ(10, file->DiskPayload(1));
  EXPECT_EQ(20, file->DiskPayload(2));
  EXPECT_EQ(&trans, file->fiTrans);  // the final commit flushes the file again
  held[kPayload] = 11;               // the holder still writes its version
  release(held);

  // Inside a nested level the flag does nothing.
  trans.StartNested(false);
  Write(file, &trans, 3, 30);
  fBufMgr->CommitTransaction(&trans, nullptr, true);
  EXPECT_TRUE(fBufMgr->FindBlock(file, 3)->DirtiedForTrans(&trans));
  EXPECT_EQ(3, file->DiskPayload(3));
  fBufMgr->CommitTransaction(&trans, nullptr, false);
  trans.TransLevel()->CheckedFree();

  trans.Commit();
  EXPECT_EQ(11, file->DiskPayload(1));
  EXPECT_EQ(30, file->DiskPayload(3));
  EXPECT_EQ(nullptr, file->fiTrans);
  EXPECT_EQ(2, fBufMgr->bmTransCommitCount);
}

TEST_F(BlockTransactionTest, DiscardedNewBlockIsNotWritten) {
  TMemFile* file = OpenFile(1);
  TTrans trans(fBufMgr.get());
  Add(file, &trans, 2, 20);
  fBufMgr->DiscardBlock(file, 2, &trans);
  EXPECT_EQ(0, Read(file, &trans, 2));
  trans.Commit();
  EXPECT_EQ(2u * kBlock, file->Data.size());
}

TEST_F(BlockTransactionTest, ChangesNeedATransactionOutsideMemoryFiles) {
  TMemFile* file = OpenFile(1);
  TzbReleaseMethod release;
  EXPECT_THROW(fBufMgr->GetBlock(file, nullptr, 1, true, release), EAssertionFailed);
  EXPECT_EQ(0, fBufMgr->FindBlock(file, 1)->RefCount());
}

TEST_F(BlockTransactionTest, DestroyingATransactionRollsItBack) {
  TMemFile* file = OpenFile(1);
  {
    TTrans trans(fBufMgr.get());
    Write(file, &trans, 1, 10);
    Add(file, &trans, 2, 20);
  }
  EXPECT_EQ(nullptr, file->fiTrans);
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 2));
  EXPECT_EQ(1, Read(file, nullptr, 1));
}

// The committed image was dropped while the transaction's version stayed, and
// another session is reading it in again when the commit comes: the commit
// must wait for that read, or the read would land in the image it replaced
// (freed) or installed (overwritten with what the file held before).
TEST_F(BlockTransactionTest, CommitWaitsForAReadOfTheImageItReplaces) {
  TMemFile* file = OpenFile(1);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  fBufMgr->Lock();
  EXPECT_EQ(erThis, block->CheckedEvict(true));
  fBufMgr->Unlock();
  ASSERT_EQ(nullptr, block->CacheBlock());

  std::mutex mutex;
  std::condition_variable changed;
  bool committing = false, readDone = false, fired = false;
  auto journal = std::make_unique<TJournal>(fLog);
  journal->OnFinalize = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    committing = true;
    changed.notify_all();
  };
  trans.SetJournal(std::move(journal));
  std::thread committer;
  file->OnRead = [&](TzbBlockNumber) {
    if (std::exchange(fired, true)) return;
    committer = std::thread([&] {
      TzbFlushList list;
      fBufMgr->CommitTransaction(&trans, &list, false);
      // The file keeps its old content until the read is done.
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return readDone; });
      lock.unlock();
      list.Flush(false);
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return committing; });
    }
    // The commit holds the cache lock until it waits for this read, or ends.
    fBufMgr->Lock();
    fBufMgr->Unlock();
  };
  TzbReleaseMethod release;
  PzbBlock held = fBufMgr->GetBlock(file, nullptr, 1, false, release);
  {
    std::lock_guard<std::mutex> lock(mutex);
    readDone = true;
  }
  changed.notify_all();
  committer.join();
  file->OnRead = nullptr;
  EXPECT_EQ(1, held[kPayload]);  // the reader keeps the image it read; the commit installs another
  release(held);
  EXPECT_EQ(10, Read(file, nullptr, 1));
  EXPECT_EQ(10, file->DiskPayload(1));
}

// A trim holds the cache lock twice, so an early commit could not wait for a
// read: it is not made while a block it would commit is being read.
// A trim on another thread than the writer's commits a write-through
// transaction early only while the writer holds none of its versions, which
// it may be changing; the writer's own trims commit it all the same, and a
// reader holding the committed image stops nobody.
TEST_F(BlockTransactionTest, WriteThroughCommitFromAnotherThreadWaitsForTheWritersHolds) {
  enum THolder { hoNobody, hoWriter, hoReader };
  struct TCase {
    const char* Name;
    THolder Holder;
    bool OnWritersThread;
    bool Committed;
  };
  const TCase cases[] = {
      {"the writer holds, another thread trims", hoWriter, false, false},
      {"the writer holds and trims", hoWriter, true, true},
      {"a reader holds, another thread trims", hoReader, false, true},
      {"nobody holds, another thread trims", hoNobody, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemFile* file = OpenFile(2, zbfaTransWriteThrough);
    EXPECT_EQ(2, Read(file, nullptr, 2));
    TTrans trans(fBufMgr.get());
    Write(file, &trans, 1, 10);
    Write(file, &trans, 2, 20);
    TzbReleaseMethod release;
    PzbBlock held = nullptr;
    if (c.Holder != hoNobody)
      held = fBufMgr->GetBlock(file, c.Holder == hoWriter ? &trans : nullptr, c.Holder == hoWriter ? 1 : 2,
                               c.Holder == hoWriter, release);
    bool committed = false;
    auto trim = [&] {
      fBufMgr->Lock();
      fBufMgr->Lock();
      committed = fBufMgr->WriteThroughCommit(&trans);
      fBufMgr->Unlock();
      fBufMgr->Unlock();
    };
    if (c.OnWritersThread)
      trim();
    else
      std::thread(trim).join();
    EXPECT_EQ(c.Committed, committed);
    EXPECT_EQ(c.Committed ? 10 : 1, file->DiskPayload(1));
    EXPECT_EQ(c.Committed ? 20 : 2, file->DiskPayload(2));
    if (c.Holder == hoWriter) held[kPayload] = 11;  // the holder still writes its version
    if (held) release(held);
    trans.Commit();
    EXPECT_EQ(c.Holder == hoWriter ? 11 : 10, file->DiskPayload(1));
    EXPECT_EQ(20, file->DiskPayload(2));
  }
}

TEST_F(BlockTransactionTest, WriteThroughCommitIsNotMadeWhileItsBlockIsRead) {
  TMemFile* file = OpenFile(1, zbfaTransWriteThrough);
  TTrans trans(fBufMgr.get());
  Write(file, &trans, 1, 10);
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  ASSERT_EQ(nullptr, block->CacheBlock());  // the version took the image over

  bool committed = true;
  file->OnRead = [&](TzbBlockNumber) {
    fBufMgr->Lock();
    fBufMgr->Lock();
    committed = fBufMgr->WriteThroughCommit(&trans);
    fBufMgr->Unlock();
    fBufMgr->Unlock();
  };
  EXPECT_EQ(1, Read(file, nullptr, 1));
  file->OnRead = nullptr;
  EXPECT_FALSE(committed);
  EXPECT_TRUE(block->DirtiedForTrans(&trans));
  EXPECT_EQ(1, file->DiskPayload(1));
  trans.Commit();
  EXPECT_EQ(10, file->DiskPayload(1));
}

// Another session holds a new block (it reads zeros) when the transaction
// that added it rolls back: the block stays until it is let go.
TEST_F(BlockTransactionTest, RolledBackNewBlockStaysWhileHeld) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested level" : "whole transaction");
    TMemFile* file = OpenFile(1);
    TTrans trans(fBufMgr.get());
    if (nested) trans.StartNested(false);
    Add(file, &trans, 2, 20);
    TzbReleaseMethod release;
    PzbBlock held = fBufMgr->GetBlock(file, nullptr, 2, false, release);
    EXPECT_EQ(0, held[kPayload]);
    if (nested) {
      fBufMgr->RollbackTransactionLevel(trans.TransLevel());
      trans.TransLevel()->CheckedFree();
    } else {
      trans.Rollback();
    }
    TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 2);
    ASSERT_NE(nullptr, block);
    EXPECT_TRUE(block->robNew);
    EXPECT_FALSE(block->Dirty());
    EXPECT_EQ(0u, trans.BlockCount());
    release(held);
    EXPECT_EQ(0, Read(file, nullptr, 2));
    EXPECT_EQ(2u * kBlock, file->Data.size());
  }
}

// Session A's flush runs outside the cache lock; session B's commit to the
// same file must wait for it.
TEST_F(BlockTransactionTest, CommitsToOneFileAreSerialisedByTheFlushLock) {
  TMemFile* file = OpenFile(4);
  TMemFile* unrelated = OpenFile(1);
  TTrans a(fBufMgr.get());
  TTrans b(fBufMgr.get());
  Write(file, &a, 1, 10);
  Write(file, &a, 2, 20);

  std::mutex mutex;
  std::condition_variable changed;
  bool flushing = false, release = false;
  file->OnFlush = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (flushing) return;  // only the first flush waits
    flushing = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  std::thread flusher([&] {
    TzbFlushList list;
    fBufMgr->CommitTransaction(&a, &list, false);
    list.Flush(false);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return flushing; });
  }
  // The cache serves others meanwhile: the file has left A, and B changes it,
  // a block A is still writing among others.
  EXPECT_EQ(1, Read(unrelated, nullptr, 1));
  Write(file, &b, 1, 11);
  Write(file, &b, 3, 30);
  std::thread committer([&] { b.Commit(); });
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  flusher.join();
  committer.join();
  EXPECT_EQ(0, file->Overlaps.load());
  EXPECT_EQ(11, file->DiskPayload(1));
  EXPECT_EQ(20, file->DiskPayload(2));
  EXPECT_EQ(30, file->DiskPayload(3));
  EXPECT_GE(file->DiskLSN(0), b.LSN());
}

TEST(BlockTransactionFileTest, ReopenedFileShowsTheCommittedImages) {
  RegisterFormat();
  std::string dir = (fs::temp_directory_path() / "zbsrTransTestXXXXXX").string();
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  const std::string name = dir + "/table.zb";
  TzbLSN lsn = 0;
  {
    std::unique_ptr<TzbBufferManager> bufMgr(zbNew<TzbBufferManager>(dir));
    std::unique_ptr<TzbBaseFile> file(TzbBaseFile::Alloc(true, name, bufMgr.get()));
    file->OpenFile(omReadWrite, smExclusive, false, true);
    TTrans trans(bufMgr.get());
    lsn = trans.LSN();
    ASSERT_EQ(0u, file->AddHeader(&trans, {}, kSignature));
    TzbReleaseMethod release;
    PzbBlock header = bufMgr->GetBlock(file.get(), &trans, 0, true, release);
    HeaderOf(header)->UsedBlocks = 4;
    release(header);
    for (TzbBlockNumber n = 1; n <= 3; ++n) {
      PzbBlock p = bufMgr->AddBlock(file.get(), &trans, n, release);
      reinterpret_cast<TzbBlockCommonHeader*>(p)->bchThisBlock = n;
      p[kPayload] = static_cast<uint8_t>(100 + n);
      release(p);
    }
    TzbFlushList list;
    bufMgr->CommitTransaction(&trans, &list, false);
    list.Flush(true);
    EXPECT_EQ(4u, file->fiUsedBlocks);
    bufMgr->RemoveFile(file.get());
    file->CloseFile();
  }
  std::unique_ptr<TzbBufferManager> bufMgr(zbNew<TzbBufferManager>(dir));
  std::unique_ptr<TzbBaseFile> file(TzbBaseFile::Alloc(true, name, bufMgr.get()));
  file->OpenFile(omReadWrite, smExclusive, false, false);
  TzbReleaseMethod release;
  PzbBlock header = nullptr;
  bool readOnly = false;
  ASSERT_EQ(0u, bufMgr->AddFile(file.get(), nullptr, {}, false, release, header, readOnly));
  EXPECT_EQ(lsn, HeaderOf(header)->Common.bchLSN);
  EXPECT_EQ(4u, HeaderOf(header)->UsedBlocks);
  release(header);
  for (TzbBlockNumber n = 1; n <= 3; ++n) {
    PzbBlock p = bufMgr->GetBlock(file.get(), nullptr, n, false, release);
    EXPECT_EQ(100 + n, p[kPayload]);
    EXPECT_EQ(lsn, reinterpret_cast<TzbBlockCommonHeader*>(p)->bchLSN);
    release(p);
  }
  bufMgr->RemoveFile(file.get());
  file->CloseFile();
  file.reset();
  bufMgr.reset();
  fs::remove_all(dir);
}

}  // namespace
