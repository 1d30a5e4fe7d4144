/*
 * Drives the two disk file classes, the plain one and the one for tables, through opening, queued
 * block writes, flushing, direct reads and closing. A block handed to WriteBlock waits in
 * dfiWriteRequest; PrepareFlushFile orders that list and grows the file, and FlushFile then writes
 * the blocks and, when asked to be fail-safe, syncs. The tests compare this shared list, the block
 * flags and the buffer manager's counters with what a separate stream or the file system sees.
 * Error cases are told apart by code: 9217 for reads, 9218 for writes and flushes, 9221 for failed
 * opens and 15360 for calls that don't fit the file's state.
 */
#include "storage/zbsrFileImplWin32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../zbTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Must agree with the zbbs4k images made below, because Pending fills this many bytes and block n
// starts at n * kBlock.
constexpr uint32_t kBlock = 4096;

class Win32FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "zbsrFileTestXXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    fDir = templ;
    fBufMgr = std::make_unique<TzbBufferManager>(fDir);
  }
  void TearDown() override {
    // The blocks were built with the buffer manager and their images with its temporary store, so
    // they are freed before it.
    fBlocks.clear();
    fBufMgr.reset();
    fs::remove_all(fDir);
  }

  std::string Path(const std::string& aName) const { return fDir + "/" + aName; }

  std::unique_ptr<TzbBaseWin32File> Alloc(bool aForTable, const std::string& aName) {
    TzbBaseFile* file = TzbBaseFile::Alloc(aForTable, Path(aName), fBufMgr.get());
    // The cast relies on Alloc returning TzbBaseWin32File or a class derived from it, for tables
    // and for other files alike.
    return std::unique_ptr<TzbBaseWin32File>(static_cast<TzbBaseWin32File*>(file));
  }
  // Opens a new file exclusively and writes aBlocks zeroed blocks through the file object itself,
  // so the object knows the size. That size decides later which pending blocks are new space.
  std::unique_ptr<TzbBaseWin32File> Create(bool aForTable, const std::string& aName,
                                          uint32_t aBlocks = 0) {
    auto file = Alloc(aForTable, aName);
    file->OpenFile(omReadWrite, smExclusive, false, true);
    std::vector<uint8_t> zero(kBlock);
    for (uint32_t n = 0; n < aBlocks; ++n) file->WriteFileExactAt(int64_t{n} * kBlock, kBlock, zero.data());
    return file;
  }

  // A cached block whose image is filled with aFill, handed in for writing.
  TzbReadOnlyBlock& Pending(TzbBaseWin32File& aFile, TzbBlockNumber aNumber, uint8_t aFill) {
    auto* block = zbNew<TzbReadOnlyBlock>(fBufMgr.get(), &aFile, aNumber, true);
    block->SetCacheBlock(zbNew<TzbCacheBlock>(fBufMgr->TempStore(), zbbs4k));
    std::memset(block->CacheBlock()->Block(), aFill, kBlock);
    // fBlocks owns the block until TearDown, so the returned reference stays valid after a flush
    // or rollback has taken the block off the pending list.
    fBlocks.emplace_back(block);
    aFile.WriteBlock(*block);
    return *block;
  }

  std::vector<TzbBlockNumber> PendingOrder(const TzbBaseWin32File& aFile) const {
    std::vector<TzbBlockNumber> order;
    for (const TzbReadOnlyBlock* block : aFile.dfiWriteRequest) order.push_back(block->robBlockNum);
    return order;
  }

  // Reads the first byte of a block past the cache, from what has reached the file. Beyond the end
  // get() returns EOF, which the cast turns into 0xFF, so that value can't serve as a fill.
  uint8_t ByteOfBlock(const std::string& aName, TzbBlockNumber aNumber) const {
    std::ifstream in(Path(aName), std::ios::binary);
    in.seekg(int64_t{aNumber} * kBlock);
    return static_cast<uint8_t>(in.get());
  }

  std::string fDir;
  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::vector<std::unique_ptr<TzbReadOnlyBlock>> fBlocks;
};

TEST_F(Win32FileTest, AllocGivesTheTableClassForTables) {
  EXPECT_EQ(Alloc(true, "t")->ClassType(), TzbOverlappedWin32File::StaticClass());
  EXPECT_EQ(Alloc(false, "t")->ClassType(), TzbBaseWin32File::StaticClass());
}

TEST_F(Win32FileTest, FlushWritesEachPendingBlockOnceAtItsOffset) {
  for (bool forTable : {false, true}) {
    SCOPED_TRACE(forTable ? "table class" : "plain class");
    const std::string name = forTable ? "table.zb1" : "plain.zb1";
    auto file = Create(forTable, name, 8);
    const int64_t writtenBefore = fBufMgr->bmBlocksWritten;
    Pending(*file, 0, 0xA0);
    TzbReadOnlyBlock& seven = Pending(*file, 7, 0xA7);
    // A second block object with the same number: the list holds both after the prepare, but the
    // flush writes block 7 once, giving three writes for four entries.
    Pending(*file, 7, 0xA7);
    Pending(*file, 4, 0xA4);
    file->PrepareFlushFile();
    EXPECT_EQ(PendingOrder(*file), (std::vector<TzbBlockNumber>{4, 7, 7, 0}));
    file->FlushFile(true, nullptr);
    EXPECT_EQ(fBufMgr->bmBlocksWritten - writtenBefore, 3);
    EXPECT_TRUE(file->dfiWriteRequest.empty());
    EXPECT_FALSE(seven.Unwritten());
    // The flush must not leave a reference of its own behind on a block it has written.
    EXPECT_EQ(seven.RefCount(), 0);
    EXPECT_EQ(ByteOfBlock(name, 0), 0xA0);
    EXPECT_EQ(ByteOfBlock(name, 4), 0xA4);
    EXPECT_EQ(ByteOfBlock(name, 7), 0xA7);
    file->CloseFile();
  }
}

TEST_F(Win32FileTest, PrepareOrdersNewSpaceFirstAndHeaderLast) {
  struct Case {
    uint32_t blocksOnDisk;
    std::vector<TzbBlockNumber> pending;
    std::vector<TzbBlockNumber> order;
  };
  // Blocks at or past the current end go first in ascending order, so the file is extended without
  // gaps. With 10 blocks on disk, 10 and 11 lead in the second case. Existing blocks follow, not
  // simply sorted by number (3, 5, 1, 2), and block 0 closes the list unless it is new space
  // itself.
  const Case cases[] = {
      {10, {0, 2, 9, 12}, {12, 9, 2, 0}},
      {10, {1, 0, 5, 3, 11, 10, 2}, {10, 11, 3, 5, 1, 2, 0}},
      {0, {2, 0, 1}, {0, 1, 2}},  // an empty file: everything is new space
  };
  int i = 0;
  for (const Case& c : cases) {
    auto file = Create(true, "t" + std::to_string(i++), c.blocksOnDisk);
    for (TzbBlockNumber n : c.pending) Pending(*file, n, 1);
    file->PrepareFlushFile();
    EXPECT_EQ(PendingOrder(*file), c.order);
    file->FlushFile(false, nullptr);
    file->CloseFile();
  }
}

TEST_F(Win32FileTest, PrepareGrowsTheFileInSteps) {
  struct Case {
    int32_t initialSize, growSize;
    uint32_t blocksOnDisk;
    std::vector<TzbBlockNumber> pending;
    int64_t blocksAfter;
  };
  // The step is the larger of growSize and a tenth of the highest pending block, and the new size
  // is the next multiple of it above that block. For block 100 a step of 10 gives 110, and a step
  // of 32 gives 128. In the first case initialSize 4 stands in for the lower block 2, giving 5.
  const Case cases[] = {
      {4, 1, 0, {0, 1, 2}, 5},
      {1, 1, 100, {100}, 110},
      {1, 32, 100, {100}, 128},
      {1, 1, 100, {0, 50}, 100},   // nothing new: no growth
      {1, 1, 10, {10, 11, 12}, 13},  // a tenth of 12 is 1: one block at a time
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(i);
    auto file = Create(true, "g" + std::to_string(i++), c.blocksOnDisk);
    file->fiInitialSize = c.initialSize;
    file->fiGrowSize = c.growSize;
    for (TzbBlockNumber n : c.pending) Pending(*file, n, 1);
    file->PrepareFlushFile();
    // The file has its full size before a block is written, and the flush that follows must leave
    // that size alone.
    EXPECT_EQ(file->FileSize(), c.blocksAfter * kBlock);
    file->FlushFile(false, nullptr);
    EXPECT_EQ(file->FileSize(), c.blocksAfter * kBlock);
    file->CloseFile();
  }
}

// A flush takes the file's size from what the object knows (its opening,
// its own writes and growth) instead of asking the system each time; an
// explicit FileSize asks again. A size changed behind the object's back
// shows only there: block 14 is new space to the flush until then.
TEST_F(Win32FileTest, FlushesUseTheSizeTheFileKnows) {
  auto file = Create(true, "k", 10);
  file->fiInitialSize = 1;
  file->fiGrowSize = 1;
  Pending(*file, 12, 1);
  file->PrepareFlushFile();
  file->FlushFile(false, nullptr);
  // Block 12 lies past the 10 known blocks; a tenth of 12 is 1, so the file grows to 13 blocks.
  ASSERT_EQ(file->FileSize(), 13 * kBlock);
  // Resizes through the file system, so the object still counts 13 blocks and takes block 14 for
  // new space. Growing for it would ask for 15 blocks, fewer than the 20 on disk.
  fs::resize_file(Path("k"), 20 * kBlock);
  Pending(*file, 3, 2);
  Pending(*file, 14, 2);
  file->PrepareFlushFile();
  EXPECT_EQ(PendingOrder(*file), (std::vector<TzbBlockNumber>{14, 3}));
  EXPECT_EQ(fs::file_size(Path("k")), 20u * kBlock);  // growing never shrinks
  file->FlushFile(false, nullptr);
  // Besides checking the size, this call refreshes what the object knows. Block 14 is below 20
  // from here on and is ordered as an existing block.
  EXPECT_EQ(file->FileSize(), 20 * kBlock);
  Pending(*file, 3, 3);
  Pending(*file, 14, 3);
  file->PrepareFlushFile();
  EXPECT_EQ(PendingOrder(*file), (std::vector<TzbBlockNumber>{3, 14}));
  file->FlushFile(false, nullptr);
  EXPECT_EQ(ByteOfBlock("k", 14), 3);
  file->CloseFile();
}

TEST_F(Win32FileTest, FailSafeFlushSyncsEvenWithNothingPending) {
  auto file = Create(true, "t");
  // A descriptor that cannot be synced shows whether the sync was attempted.
  int pipeFds[2];
  // A pipe can't be synced, so fsync on it fails. The flush without fail-safe has nothing to write
  // and doesn't sync, so it passes on the same descriptor.
  ASSERT_EQ(pipe(pipeFds), 0);
  const intptr_t real = file->dfiHandle;
  file->dfiHandle = pipeFds[0];
  EXPECT_NO_THROW(file->FlushFile(false, nullptr));
  const std::string message = zbMessageOf([&] { file->FlushFile(true, nullptr); });
  EXPECT_TRUE(zbContains(message, "INTERNAL: Error when flushing file [")) << message;
  EXPECT_EQ(zbErrorCodeOf([&] { file->FlushFile(true, nullptr); }), 9218u);
  // The real handle goes back before the file is closed; otherwise CloseFile would work on the
  // pipe and the file's own descriptor would leak.
  file->dfiHandle = real;
  close(pipeFds[0]);
  close(pipeFds[1]);
  file->FlushFile(true, nullptr);
  file->CloseFile();
}

TEST_F(Win32FileTest, FailedWriteKeepsTheRestPending) {
  auto file = Create(true, "t");
  TzbReadOnlyBlock& header = Pending(*file, 0, 1);
  file->PrepareFlushFile();
  const intptr_t real = file->dfiHandle;
  file->dfiHandle = open(Path("t").c_str(), O_RDONLY);  // writes fail with EBADF
  EXPECT_EQ(zbErrorCodeOf([&] { file->FlushFile(false, nullptr); }), 9218u);
  close(static_cast<int>(file->dfiHandle));
  file->dfiHandle = real;
  // The block stays queued and unwritten, yet the reference taken for the failed write is given
  // back. The next flush can therefore write it without another WriteBlock or PrepareFlushFile.
  EXPECT_EQ(file->dfiWriteRequest.size(), 1u);
  EXPECT_TRUE(header.Unwritten());
  EXPECT_EQ(header.RefCount(), 0);
  file->FlushFile(false, nullptr);
  EXPECT_FALSE(header.Unwritten());
  file->CloseFile();
}

TEST_F(Win32FileTest, ReadBlockLoadsTheImageAndCounts) {
  auto file = Create(true, "t");
  Pending(*file, 3, 0x33);
  file->PrepareFlushFile();
  file->FlushFile(false, nullptr);
  // A second object for block 3 with an image of its own, so the 0x33 can come only from the file.
  auto* block = zbNew<TzbReadOnlyBlock>(fBufMgr.get(), file.get(), 3, false);
  fBlocks.emplace_back(block);
  block->SetCacheBlock(zbNew<TzbCacheBlock>(fBufMgr->TempStore(), zbbs4k));
  const int64_t readBefore = fBufMgr->bmBlocksRead;
  file->ReadBlock(*block);
  // Looking at the last byte shows that the whole block was read, not just its start.
  EXPECT_EQ(block->CacheBlock()->cbBlock[kBlock - 1], 0x33);
  EXPECT_EQ(fBufMgr->bmBlocksRead - readBefore, 1);
  // Block 50 would start at byte 204800, past the end. A short read is an error here and is not
  // padded with zeros.
  auto* beyond = zbNew<TzbReadOnlyBlock>(fBufMgr.get(), file.get(), 50, false);
  fBlocks.emplace_back(beyond);
  beyond->SetCacheBlock(zbNew<TzbCacheBlock>(fBufMgr->TempStore(), zbbs4k));
  const std::string message = zbMessageOf([&] { file->ReadBlock(*beyond); });
  EXPECT_TRUE(zbContains(message, "INTERNAL: Could not read exact number of bytes from file [")) << message;
  file->CloseFile();
}

TEST_F(Win32FileTest, OpenFindsTheRecordedNameWithoutRegardToCase) {
  { std::ofstream(Path("Customers.zb1")) << "x"; }
  auto file = Alloc(true, "CUSTOMERS.ZB1");
  file->OpenFile(omReadWrite, smShared, false, false);
  EXPECT_EQ(file->fiName, Path("Customers.zb1"));
  EXPECT_EQ(file->FileName(), Path("Customers.zb1"));
  file->CloseFile();
  // Creating under another spelling replaces the file instead of adding one.
  auto created = Alloc(true, "customers.ZB1");
  created->OpenFile(omReadWrite, smExclusive, false, true);
  EXPECT_EQ(created->fiName, Path("Customers.zb1"));
  EXPECT_EQ(created->FileSize(), 0);
  created->CloseFile();
}

// An opener that spells the name as the folder records it (a file it makes
// itself) gets exactly that name: no other spelling is looked for.
TEST_F(Win32FileTest, ANameAsRecordedIsOpenedAsSpelled) {
  { std::ofstream(Path("Customers.zb1")) << "kept"; }
  auto created = Alloc(false, "CUSTOMERS.ZB1");
  created->fiNameAsRecorded = true;
  created->OpenFile(omReadWrite, smExclusive, false, true);
  EXPECT_EQ(created->fiName, Path("CUSTOMERS.ZB1"));
  created->WriteFileExactAt(0, 3, "new");
  created->CloseFile();
  // The four bytes of "kept" are untouched, so both spellings now exist side by side.
  EXPECT_EQ(fs::file_size(Path("Customers.zb1")), 4u);
  EXPECT_EQ(fs::file_size(Path("CUSTOMERS.ZB1")), 3u);
  auto missing = Alloc(false, "customers.zb1");
  missing->fiNameAsRecorded = true;
  // Two files differ from this name only in case, and the open still fails with ENOENT.
  EXPECT_EQ(zbErrorCodeOf([&] { missing->OpenFile(omReadOnly, smShared, false, false); }), 9221u);
  EXPECT_EQ(missing->dfiOpenError, static_cast<uint32_t>(ENOENT));
  missing->CloseFile();
}

TEST_F(Win32FileTest, ReadOnlyFileOpensReadOnly) {
  { std::ofstream(Path("ro.zb1")) << "x"; }
  chmod(Path("ro.zb1").c_str(), 0444);
  auto file = Alloc(true, "ro.zb1");
  file->OpenFile(omReadWrite, smShared, false, false);
  // The open for writing does not fail on a file without write permission; it falls back, and
  // fiOpenMode tells the caller which mode it got.
  EXPECT_EQ(file->fiOpenMode, omReadOnly);
  file->CloseFile();
}

TEST_F(Win32FileTest, OpenStateRules) {
  auto missing = Alloc(true, "missing.zb1");
  const std::string message = zbMessageOf([&] { missing->OpenFile(omReadWrite, smShared, false, false); });
  EXPECT_TRUE(zbContains(message, "INTERNAL: File could not be opened [")) << message;
  EXPECT_TRUE(zbContains(message, ", error " + std::to_string(ENOENT) + ", ")) << message;
  EXPECT_EQ(missing->dfiOpenError, static_cast<uint32_t>(ENOENT));
  std::vector<uint8_t> buf(16);
  // While a failed open is remembered, a flush reports that open error (9221) and not the
  // wrong-state code 15360.
  EXPECT_EQ(zbErrorCodeOf([&] { missing->PrepareFlushFile(); }), 9221u);
  missing->CloseFile();  // only forgets the failed open
  EXPECT_EQ(missing->dfiOpenError, 0u);
  // With the failure forgotten the file is simply closed, and closing it once more counts as
  // misuse.
  EXPECT_EQ(zbErrorCodeOf([&] { missing->CloseFile(); }), 15360u);

  auto file = Create(true, "t");
  EXPECT_EQ(zbErrorCodeOf([&] { file->OpenFile(omReadWrite, smShared, false, false); }), 15360u);
  file->CloseFile();
  // On a closed file the flush reports the wrong state, whereas a read reports a read error.
  EXPECT_EQ(zbErrorCodeOf([&] { file->FlushFile(true, nullptr); }), 15360u);
  EXPECT_EQ(zbErrorCodeOf([&] { file->ReadFileAt(0, 16, buf.data()); }), 9217u);
}

TEST_F(Win32FileTest, SecondExclusiveOpenIsRefusedAsInUse) {
  auto first = Create(true, "t");
  auto second = Alloc(true, "t");
  // Asking for shared reading doesn't help, because the first opener holds the file exclusively.
  EXPECT_EQ(zbErrorCodeOf([&] { second->OpenFile(omReadOnly, smShared, false, false); }), 9221u);
  EXPECT_EQ(second->dfiOpenError, static_cast<uint32_t>(EBUSY));
  second->CloseFile();
  first->CloseFile();
  // The same object can try again once CloseFile has cleared its failed open.
  second->OpenFile(omReadOnly, smShared, false, false);
  second->CloseFile();
}

TEST_F(Win32FileTest, DestroyingAnOpenFileReleasesIt) {
  // The returned pointer is a temporary, destroyed at the end of this statement without CloseFile.
  // The destructor has to give up the exclusive hold, or the next open would fail with EBUSY.
  Create(true, "t");
  auto again = Alloc(true, "t");
  again->OpenFile(omReadWrite, smExclusive, false, false);
  again->CloseFile();
}

TEST_F(Win32FileTest, TableClassRefusesSequentialOperations) {
  auto file = Create(true, "t");
  std::vector<uint8_t> buf(16);
  const std::string notSupported = zbSysErrorMessage(EOPNOTSUPP);
  struct Case {
    std::function<void()> call;
    uint32_t code;
    const char* text;
  };
  // These calls work at a current position, which the table class does not offer; it is used with
  // explicit offsets. Each refusal carries the usual read or write code plus the system text for
  // EOPNOTSUPP. Each call runs twice below, once for the code and once for the message.
  const Case cases[] = {
      {[&] { file->ReadFile(16, buf.data()); }, 9217, "INTERNAL: Error when reading from file ["},
      {[&] { file->ReadFileExact(16, buf.data()); }, 9217, "INTERNAL: Error when reading from file ["},
      {[&] { file->WriteFileExact(16, buf.data()); }, 9218, "INTERNAL: Error when writing to file ["},
      {[&] { file->PositionFileEOF(); }, 9218, "INTERNAL: Error when setting end-of-file ["},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zbErrorCodeOf(c.call), c.code);
    const std::string message = zbMessageOf(c.call);
    EXPECT_TRUE(zbContains(message, c.text)) << message;
    EXPECT_TRUE(zbContains(message, notSupported)) << message;
  }
  EXPECT_THROW(file->ReadFile(16, buf.data()), EzbOverlappedWin32FileException);
  file->CloseFile();
}

TEST_F(Win32FileTest, PlainClassReadsAndWritesAtItsOwnPosition) {
  auto file = Create(false, "journal");
  file->WriteFileExact(3, "abc");
  file->WriteFileExact(3, "def");
  EXPECT_EQ(file->PositionFileEOF(), 6);
  file->WriteFileExact(2, "gh");
  char buf[8] = {};
  // Asks for 8 bytes at offset 2 of an 8-byte file and gets the 6 that are left: the plain read
  // returns a short count where the exact one throws.
  EXPECT_EQ(file->ReadFileAt(2, 8, buf), 6u);
  EXPECT_EQ(std::string(buf, 6), "cdefgh");
  // The read at an offset moved the file's own position to 8, so nothing is left to read.
  EXPECT_EQ(file->ReadFile(8, buf), 0u);  // at the end
  file->ReadFileExactAt(0, 2, buf);
  // The position is 2 after the read at offset 0, so this continues with "cd" and ends at 4. The
  // exact read of 8 bytes below then finds only 4 and fails.
  file->ReadFileExact(2, buf);
  EXPECT_EQ(std::string(buf, 2), "cd");
  EXPECT_EQ(zbErrorCodeOf([&] { file->ReadFileExact(8, buf); }), 9217u);
  EXPECT_EQ(zbErrorCodeOf([&] { file->ReadFileAt(-1, 1, buf); }), 9217u);
  file->CloseFile();
}

TEST_F(Win32FileTest, MemoryOnlyFileNeverTouchesTheDisk) {
  auto file = Alloc(true, "mem.zb1");
  // Must be set before OpenFile, which decides by it whether a disk file is made at all.
  file->fiAttributes = zbfaTemporary;
  file->OpenFile(omReadWrite, smExclusive, true, true);
  EXPECT_TRUE(file->FileIsOpen());
  EXPECT_EQ(file->fiWriteThru, true);
  TzbReadOnlyBlock& block = Pending(*file, 1, 1);
  file->PrepareFlushFile();
  file->FlushFile(true, nullptr);
  // The flush completes the block as if it had been written: it leaves the list and loses its
  // unwritten mark, although no disk file exists.
  EXPECT_TRUE(file->dfiWriteRequest.empty());
  EXPECT_FALSE(block.Unwritten());
  char buf[4];
  // There is no disk file to read from, so the call is refused as a wrong state, not as a read
  // error.
  EXPECT_EQ(zbErrorCodeOf([&] { file->ReadFileAt(0, 4, buf); }), 15360u);
  file->CloseFile();
  EXPECT_FALSE(fs::exists(Path("mem.zb1")));
}

TEST_F(Win32FileTest, RollbackUnwrittenEmptiesThePendingList) {
  auto file = Create(true, "t");
  TzbReadOnlyBlock& block = Pending(*file, 2, 1);
  TzbReleaseMethod release;
  PzbBlock held = fBufMgr->HoldForWrite(block, release);  // held: the rollback drops its image but not the object
  file->RollbackUnwritten();
  EXPECT_TRUE(file->dfiWriteRequest.empty());
  EXPECT_FALSE(block.Unwritten());
  // Without its image the changed bytes are gone, so a later read can't find the rolled-back
  // content in the cache.
  EXPECT_EQ(block.CacheBlock(), nullptr);
  release(held);
  file->CloseFile();
}

TEST(Win32FileGrowth, GrownBlockCount) {
  // The arguments are the blocks on disk, the highest pending block, the initial size and the grow
  // size. Here the initial size 4 replaces block 0, and 4 / 1 + 1 gives 5.
  EXPECT_EQ(zbGrownBlockCount(0, 0, 4, 1), 5u);
  EXPECT_EQ(zbGrownBlockCount(100, 100, 1, 1), 110u);
  EXPECT_EQ(zbGrownBlockCount(100, 100, 1, 32), 128u);
  // Zero means no growth is needed, not a file of no blocks; callers must not use it as a size.
  EXPECT_EQ(zbGrownBlockCount(100, 0, 1, 1), 0u);
  // The largest block number still gives a size that fits in 64 bits.
  EXPECT_EQ(zbGrownBlockCount(0, 0xFFFFFFFF, 1, 1), (0xFFFFFFFFull / 429496729 + 1) * 429496729);
}

}  // namespace
