#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storage/zbsrBufferManager.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

int KeptImages(const TzbReadOnlyBlock* aBlock) {
  int n = 0;
  for (const TzbBlockSnapShot* s = aBlock->robSnapShotBlockHead; s; s = s->bssBlockNext) ++n;
  return n;
}

class SnapshotTest : public ::testing::Test, protected TCache {
 protected:
  void TearDown() override {
    fReaders.clear();
    CloseFiles();
  }

  TMemFile* OpenFile(uint32_t aBlocks, TzbFileAttributes aAttributes = 0) {
    TMemFile* file = NewFile(aAttributes);
    file->fiSnapshotBlockCount = &fKeptCount;
    file->fiUsedBlocks = aBlocks + 1;  // as the header format reads it
    file->Format(aBlocks);
    return Attach(file);
  }

  TTrans* Reader() {
    fReaders.emplace_back(zbNew<TTrans>(fBufMgr.get(), true));
    return fReaders.back().get();
  }
  void EndReader(TTrans* aReader) {
    std::erase_if(fReaders, [aReader](const auto& r) { return r.get() == aReader; });
  }

  // One committed transaction writing aValue into each (file, block).
  void CommitWrites(const std::vector<std::pair<TzbBaseFile*, TzbBlockNumber>>& aBlocks, uint8_t aValue) {
    TTrans writer(fBufMgr.get(), false);
    for (auto [file, block] : aBlocks) Write(file, &writer, block, aValue);
    writer.Commit();
  }

  std::vector<std::unique_ptr<TTrans>> fReaders;
  int32_t fKeptCount = 0;
};

TEST_F(SnapshotTest, WithoutReadersCommitsKeepNothingAndFreezeNothing) {
  TMemFile* a = OpenFile(2);
  TMemFile* b = OpenFile(2);
  CommitWrites({{a, 1}, {b, 1}}, 50);
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(a, 1)->robSnapShotBlockHead);
  EXPECT_EQ(nullptr, a->fiSnapShotLinkHead);
  EXPECT_EQ(nullptr, b->fiSnapShotLinkHead);
  EXPECT_EQ(0, fKeptCount);
  EXPECT_EQ(50, Read(a, nullptr, 1));
}

TEST_F(SnapshotTest, ReaderSeesTheFileAsAtItsFirstRead) {
  TMemFile* file = OpenFile(3);
  TTrans* reader = Reader();
  EXPECT_EQ(1, Read(file, reader, 1));  // freezes the file

  TTrans writer(fBufMgr.get(), false);
  Write(file, &writer, 1, 10);
  Write(file, &writer, 2, 20);  // not read by the reader before
  Add(file, &writer, 4, 40);
  SetUsedBlocks(file, &writer, 5);
  writer.Commit();

  EXPECT_EQ(1, Read(file, reader, 1));
  EXPECT_EQ(2, Read(file, reader, 2));
  EXPECT_EQ(10, Read(file, nullptr, 1));
  EXPECT_EQ(20, Read(file, nullptr, 2));
  TzbBlockAccess access(file, nullptr, "s", 0);
  EXPECT_TRUE(access.ValidBlock(3, reader));
  EXPECT_FALSE(access.ValidBlock(4, reader));  // the new block lies beyond its frozen count
  EXPECT_TRUE(access.ValidBlock(4, static_cast<TzbBaseTransaction*>(nullptr)));
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 4)->robSnapShotBlockHead);  // new blocks keep nothing
  EXPECT_EQ(3, fKeptCount);                                               // blocks 0, 1 and 2

  // The reader's end frees its images; the counter owner sees it.
  EndReader(reader);
  EXPECT_EQ(0, fKeptCount);
  EXPECT_FALSE(fBufMgr->FindBlock(file, 1)->HasSnapShots());
  EXPECT_EQ(nullptr, file->fiSnapShotLinkHead);
  EXPECT_EQ(10, Read(file, Reader(), 1));
}

TEST_F(SnapshotTest, ReaderSeesFilesItHasNotTouchedAsAtItsFirstRead) {
  TMemFile* touched = OpenFile(2);
  TMemFile* untouched = OpenFile(2);
  TTrans* reader = Reader();
  Read(touched, reader, 1);
  // Were the second file read as it is now, the reader would see the second
  // commit without the first.
  CommitWrites({{touched, 1}}, 10);
  CommitWrites({{untouched, 1}}, 11);
  EXPECT_EQ(1, Read(untouched, reader, 1));
  EXPECT_EQ(1, Read(touched, reader, 1));
  EXPECT_EQ(11, Read(untouched, nullptr, 1));
}

TEST_F(SnapshotTest, ReaderSeesNeitherHalfOfATwoFileCommit) {
  TMemFile* a = OpenFile(2);
  TMemFile* b = OpenFile(2);
  TTrans* reader = Reader();
  TTrans* other = Reader();  // touched neither file
  Read(a, reader, 1);
  CommitWrites({{a, 1}, {b, 1}}, 77);

  EXPECT_EQ(1, Read(b, reader, 1));  // touched only now, frozen by the commit
  EXPECT_EQ(1, Read(a, reader, 1));
  EXPECT_EQ(77, Read(a, other, 1));
  EXPECT_EQ(77, Read(b, other, 1));
}

TEST_F(SnapshotTest, ReadersShareOneKeptImagePerCommit) {
  TMemFile* file = OpenFile(1);
  TTrans* first = Reader();
  TTrans* second = Reader();
  Read(file, first, 1);
  Read(file, second, 1);
  CommitWrites({{file, 1}}, 10);
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  ASSERT_EQ(1, KeptImages(block));
  EXPECT_EQ(2, block->robSnapShotBlockHead->bssLinkRefCount);

  // A reader that froze the file between two commits gets the first one's image.
  TTrans* third = Reader();
  Read(file, third, 1);
  CommitWrites({{file, 1}}, 20);
  EXPECT_EQ(2, KeptImages(block));
  EXPECT_EQ(1, Read(file, first, 1));
  EXPECT_EQ(1, Read(file, second, 1));
  EXPECT_EQ(10, Read(file, third, 1));
  EXPECT_EQ(20, Read(file, nullptr, 1));

  EndReader(first);
  EXPECT_EQ(2, KeptImages(block));  // the second reader still links to the oldest
  EndReader(second);
  EXPECT_EQ(1, KeptImages(block));
  EXPECT_EQ(10, Read(file, third, 1));
}

TEST_F(SnapshotTest, SlotsAreReusedLowestFirstAndTheRegistryShrinks) {
  std::vector<TTrans*> readers;
  for (int i = 0; i < 10; ++i) {
    readers.push_back(Reader());
    EXPECT_EQ(i, readers.back()->btSnapshotID);
  }
  EXPECT_EQ(2u, fBufMgr->bmSnapShotFlags.size());
  EndReader(readers[3]);
  EndReader(readers[1]);
  EXPECT_EQ(1, Reader()->btSnapshotID);
  EXPECT_EQ(3, Reader()->btSnapshotID);
  EndReader(readers[9]);
  EXPECT_EQ(2u, fBufMgr->bmSnapShotFlags.size());
  EndReader(readers[8]);
  EXPECT_EQ(1u, fBufMgr->bmSnapShotFlags.size());
  EXPECT_EQ(8, fBufMgr->bmActiveSnapShotCount);
  fReaders.clear();
  EXPECT_TRUE(fBufMgr->bmSnapShotFlags.empty());
  EXPECT_EQ(0, fBufMgr->bmActiveSnapShotCount);
}

TEST_F(SnapshotTest, OnlyTemporaryFilesThatAreNoMemoryTablesKeepNoImages) {
  struct TCase {
    TzbFileAttributes Attributes;
    uint8_t SeenByReader;
  };
  for (const TCase& c : {TCase{zbfaTemporary, 9}, TCase{zbfaTemporary | zbfaMemTable, 5}}) {
    TMemFile* file = OpenFile(0, c.Attributes);
    {
      TTrans writer(fBufMgr.get(), false);
      Add(file, &writer, 1, 5);
      writer.Commit();
    }
    TTrans* reader = Reader();
    EXPECT_EQ(5, Read(file, reader, 1));
    CommitWrites({{file, 1}}, 9);
    EXPECT_EQ(c.SeenByReader, Read(file, reader, 1)) << int{c.Attributes};
    EXPECT_EQ(9, Read(file, nullptr, 1));
    EndReader(reader);
  }
}

// A file with no older state to keep is read as it is now, never cut to the
// size it had: one whose images only memory holds, or one made by the very
// commit that froze the reader's other files. Which files the reader read
// first makes no difference.
TEST_F(SnapshotTest, FilesWithoutAnOlderStateAreReadAsTheyAreNow) {
  struct TCase {
    TzbFileAttributes Attributes;
    bool MadeByTheCommit;
    bool ReadFirst;  // the reader read the file before the commit
    bool Frozen;
  };
  const TzbFileAttributes temporary = zbfaTemporary, memTable = zbfaTemporary | zbfaMemTable;
  for (const TCase& c : {TCase{0, false, false, true}, TCase{0, false, true, true},
                         TCase{memTable, false, false, true}, TCase{memTable, false, true, true},
                         TCase{temporary, false, false, false}, TCase{temporary, false, true, false},
                         TCase{temporary, true, false, false}, TCase{memTable, true, false, false}}) {
    SCOPED_TRACE(testing::Message() << "attributes " << int{c.Attributes} << ", made " << c.MadeByTheCommit
                                    << ", read first " << c.ReadFirst);
    TMemFile* other = OpenFile(1);
    TMemFile* file = nullptr;
    // A header of its own, as a new table file gets it (used blocks 1 at once).
    auto makeHeader = [&](TTrans& aTrans) {
      ASSERT_EQ(0u, file->AddHeader(&aTrans, {}, kSignature));
      file->fiUsedBlocks = 1;
    };
    if (c.Attributes == 0) {
      file = OpenFile(1);
    } else {
      file = Attach(NewFile(c.Attributes));
      if (!c.MadeByTheCommit) {
        TTrans maker(fBufMgr.get(), false);
        makeHeader(maker);
        Add(file, &maker, 1, 1);
        SetUsedBlocks(file, &maker, 2);
        maker.Commit();
      }
    }
    TTrans* reader = Reader();
    EXPECT_EQ(1, Read(other, reader, 1));
    if (c.ReadFirst) EXPECT_EQ(1, Read(file, reader, 1));
    {
      TTrans writer(fBufMgr.get(), false);
      Write(other, &writer, 1, 10);
      if (c.MadeByTheCommit) {
        makeHeader(writer);
        Add(file, &writer, 1, 20);
      } else {
        Write(file, &writer, 1, 20);
      }
      Add(file, &writer, 2, 30);
      SetUsedBlocks(file, &writer, 3);
      writer.Commit();
    }
    TzbBlockAccess access(file, nullptr, "s", 0);
    EXPECT_EQ(1, Read(other, reader, 1));
    EXPECT_EQ(c.Frozen ? 1 : 20, Read(file, reader, 1));
    EXPECT_EQ(!c.Frozen, access.ValidBlock(2, reader));
    if (!c.Frozen) EXPECT_EQ(30, Read(file, reader, 2));
    EXPECT_TRUE(access.ValidBlock(2, static_cast<TzbBaseTransaction*>(nullptr)));
    EndReader(reader);
  }
}

TEST_F(SnapshotTest, FailedCommitTakesBackOnlyTheImageItReplaced) {
  TMemFile* file = OpenFile(2);
  TTrans* reader = Reader();
  Read(file, reader, 1);
  CommitWrites({{file, 1}}, 10);  // keeps the original for the reader

  // Fails before writing: no new freeze, so no image is kept for this commit.
  file->FailPrepare = true;
  {
    TTrans failing(fBufMgr.get(), false);
    Write(file, &failing, 1, 20);
    EXPECT_THROW(failing.Commit(), EzbBaseFileException);
  }
  file->FailPrepare = false;
  EXPECT_EQ(10, Read(file, nullptr, 1));  // what the file holds, not the older kept image
  EXPECT_EQ(1, Read(file, reader, 1));

  // A new reader makes the next commit keep an image; its failure restores it.
  TTrans* late = Reader();
  Read(file, late, 1);
  file->FailPrepare = true;
  {
    TTrans failing(fBufMgr.get(), false);
    Write(file, &failing, 1, 30);
    EXPECT_THROW(failing.Commit(), EzbBaseFileException);
  }
  file->FailPrepare = false;
  EXPECT_EQ(10, Read(file, nullptr, 1));
  EXPECT_EQ(10, Read(file, late, 1));
  EXPECT_EQ(1, Read(file, reader, 1));
}

// Two threads meet on one block: a reader holds the committed image and
// reads it while another thread commits over it. What it holds stays whole
// and unchanged (a snapshot reader's is its frozen state), and the image it
// held is freed once it lets go.
using SnapshotThreadTest = SnapshotTest;
TEST_F(SnapshotThreadTest, ACommitLeavesTheImageAReaderHoldsAlone) {
  constexpr int kRounds = 40;
  TMemFile* file = OpenFile(1);
  const size_t size = file->fiBlockSizeBytes;
  auto fill = [&](uint8_t aValue) {
    TTrans writer(fBufMgr.get(), false);
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(file, &writer, 1, true, release);
    std::memset(p + kPayload, aValue, size - kPayload);
    release(p);
    writer.Commit();
  };
  auto whole = [size](const uint8_t* aBlock, uint8_t aValue) {
    for (size_t i = kPayload; i < size; ++i)
      if (aBlock[i] != aValue) return false;
    return true;
  };
  for (const bool snapshot : {true, false}) {
    uint8_t value = 1;
    fill(value);
    std::atomic<int> holding{0}, committed{0};
    std::thread writer([&] {
      for (int r = 1; r <= kRounds; ++r) {
        while (holding.load() < r) std::this_thread::yield();
        fill(static_cast<uint8_t>(value + r));
        committed.store(r);
      }
    });
    int changed = 0;
    for (int r = 1; r <= kRounds; ++r) {
      std::unique_ptr<TTrans> reader(snapshot ? zbNew<TTrans>(fBufMgr.get(), true) : nullptr);
      TzbReleaseMethod release;
      // A snapshot reader's first read freezes the file: it holds the committed image itself.
      PzbBlock p = fBufMgr->GetBlock(file, reader.get(), 1, false, release);
      const auto before = static_cast<uint8_t>(value + r - 1);
      EXPECT_EQ(before, p[kPayload]);
      holding.store(r);
      do
        if (!whole(p, before)) ++changed;
      while (committed.load() < r);
      if (!whole(p, before)) ++changed;
      release(p);
      EXPECT_EQ(snapshot ? before : before + 1, Read(file, reader.get(), 1)) << "snapshot " << snapshot;
    }
    writer.join();
    EXPECT_EQ(0, changed) << "snapshot " << snapshot;
    EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 1)->robDetachedImages.load());
    value = static_cast<uint8_t>(value + kRounds);
  }
  EXPECT_EQ(0, fKeptCount);  // the readers are gone and their images with them
}

// A commit over blocks a reader froze reads in the images it must keep for
// it, letting the cache lock go. A reader whose very first read of a file
// of that commit comes while such a read is held up sees none of the commit,
// whichever of its files it reads first: not the blocks before the one read
// in, nor those of another file after it.
TEST_F(SnapshotThreadTest, FirstReadDuringACommitsReadSeesNoneOfTheCommit) {
  struct TCase {
    const char* Name;
    int First;  // of the reads below, the one made while the commit reads
  };
  for (const TCase& c : {TCase{"the file being committed", 0}, TCase{"another file of the commit", 2}}) {
    SCOPED_TRACE(c.Name);
    TMemFile* a = OpenFile(2);
    TMemFile* b = OpenFile(1);
    TTrans* old = Reader();
    Read(a, old, 1);
    Read(b, old, 1);
    TTrans writer(fBufMgr.get(), false);
    Write(a, &writer, 1, 10);
    Write(a, &writer, 2, 20);
    Write(b, &writer, 1, 30);
    // The old reader needs block 2 as it was: the commit reads it in again.
    TzbReadOnlyBlock* block = fBufMgr->FindBlock(a, 2);
    fBufMgr->Lock();
    EXPECT_EQ(erThis, block->CheckedEvict(true));
    fBufMgr->Unlock();

    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false, resume = false;
    a->OnRead = [&](TzbBlockNumber aBlock) {
      if (aBlock != 2) return;
      std::unique_lock<std::mutex> lock(mutex);
      reading = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return resume; });
    };
    std::thread committer([&] { writer.Commit(); });
    bool held;
    {
      std::unique_lock<std::mutex> lock(mutex);
      held = changed.wait_for(lock, std::chrono::seconds(30), [&] { return reading; });
    }
    EXPECT_TRUE(held);
    const std::vector<std::pair<TMemFile*, TzbBlockNumber>> reads{{a, 1}, {a, 2}, {b, 1}};
    TTrans* reader = Reader();
    std::vector<int> seen(reads.size());
    seen[c.First] = Read(reads[c.First].first, reader, reads[c.First].second);
    {
      std::lock_guard<std::mutex> lock(mutex);
      resume = true;
    }
    changed.notify_all();
    committer.join();
    a->OnRead = nullptr;
    for (size_t i = 0; i < reads.size(); ++i)
      if (static_cast<int>(i) != c.First) seen[i] = Read(reads[i].first, reader, reads[i].second);
    EXPECT_EQ((std::vector<int>{1, 2, 1}), seen);
    EXPECT_EQ(1, Read(a, old, 1));
    EXPECT_EQ(2, Read(a, old, 2));
    EXPECT_EQ(10, Read(a, nullptr, 1));
    EXPECT_EQ(20, Read(a, nullptr, 2));
    EXPECT_EQ(30, Read(b, nullptr, 1));
    EndReader(reader);
    EndReader(old);
  }
}

// An early commit from a trim holds the cache lock twice and so cannot read:
// when the freezes it makes need an image that is not in memory, it is not
// made, and the session's own commit keeps the image for the reader.
TEST_F(SnapshotTest, WriteThroughCommitIsNotMadeWhenItsFreezesNeedARead) {
  TMemFile* other = OpenFile(1);
  TMemFile* file = OpenFile(1, zbfaTransWriteThrough);
  TTrans* reader = Reader();
  Read(other, reader, 1);  // the file is frozen by the commit, not read yet
  TTrans writer(fBufMgr.get(), false);
  Write(file, &writer, 1, 10);
  ASSERT_EQ(nullptr, fBufMgr->FindBlock(file, 1)->CacheBlock());  // the version took the image over
  fBufMgr->Lock();
  fBufMgr->Lock();
  const bool committed = fBufMgr->WriteThroughCommit(&writer);
  fBufMgr->Unlock();
  fBufMgr->Unlock();
  EXPECT_FALSE(committed);
  EXPECT_EQ(0u, writer.CheckState());
  writer.Commit();
  EXPECT_EQ(1, Read(file, reader, 1));
  EXPECT_EQ(10, Read(file, nullptr, 1));
  EXPECT_EQ(10, file->DiskPayload(1));
}

TEST_F(SnapshotTest, FileFreedBeforeItsReaderTakesItsFreezesAlong) {
  TMemFile* file = OpenFile(1);
  TTrans* reader = Reader();
  Read(file, reader, 1);
  fBufMgr->RemoveFile(file);
  std::erase_if(fFiles, [file](const auto& f) { return f.get() == file; });
  EXPECT_EQ(nullptr, reader->btFileSnapShotLinksHead);
}

}  // namespace
