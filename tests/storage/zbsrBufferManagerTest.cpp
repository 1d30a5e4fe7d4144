/*
 * Runs a block cache against files and a spill store that live in memory, so that read failures,
 * waiting threads and eviction can be brought about at will. The fixture builds a fresh manager
 * for each of its tests, registers files with it through AddFile, and removes those files again
 * before the manager goes. Blocks are obtained together with a release method, and THeld ties the
 * two to a scope so that references end on time. The tests then look at what the caller received
 * and also at the manager's own lists, counts and flags. Two plain tests at the end cover file
 * names and the deadline hook, which need no manager.
 */
#include "storage/zbsrBufferManager.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "storage/zbsrTemporaryStorageBase.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

// A file in memory whose reads can be made to fail or to wait.
class TTestFile : public TFileStub {
 public:
  std::vector<uint8_t> Data;
  // Atomic because reader threads may enter ReadBlock at the same time, and it is incremented
  // there without fMutex.
  std::atomic<int> BlockReads{0};
  int FailReads = 0;              // so many next reads fail
  std::function<void()> OnRead;   // runs in a block read, the cache lock let go

  int64_t FileSize() override {
    std::lock_guard<std::mutex> lock(fMutex);
    return IsTemporary() ? MemoryFileSize() : static_cast<int64_t>(Data.size());
  }
  void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    std::lock_guard<std::mutex> lock(fMutex);
    // The forced failure comes before the range check and uses up one count per call, so a value
    // of 1 breaks one read and the following one works again without a reset.
    if (FailReads > 0) {
      --FailReads;
      throw EzbBaseFileException(9217, "INTERNAL: Error when reading from file [%s, error %d, %s]",
                                 {fiName, 5, "Input/output error"});
    }
    // The sum is taken in 64 bits. After a resize to 8192 bytes, block 3 asks for 12288 + 4096 =
    // 16384 and is refused.
    if (aOffset + aToRead > static_cast<int64_t>(Data.size()))
      throw EzbBaseFileException(9217, "INTERNAL: Could not read exact number of bytes from file [%s, %d bytes]",
                                 {fiName, aToRead});
    std::memcpy(aBuffer, Data.data() + aOffset, aToRead);
  }
  void ReadBlock(TzbReadOnlyBlock& aBlock) override {
    // Counted before the hook and before the read itself, so a read that fails still counts as an
    // attempt.
    ++BlockReads;
    if (OnRead) OnRead();
    // Shifting by 12 turns a block number into a byte offset for 4 KB blocks, so block 2 starts at
    // 8192. The widening to 64 bits has to come before the shift, or high block numbers would lose
    // their upper bits.
    ReadDecryptFileExactAt(int64_t{aBlock.robBlockNum} << 12, fiBlockSizeBytes, aBlock.CacheBlock()->cbBlock,
                           aBlock.robEncryptionCookie);
    // A failed read throws on the line above and does not reach this counter, unlike BlockReads.
    ++fiBufMgr->bmBlocksRead;
  }

  // A header block and aBlocks data blocks, each naming itself and carrying
  // its number in its first payload byte.
  void Format(uint32_t aBlocks, TzbLSN aHeaderLSN, int32_t aVersion = zbVersionNumber) {
    // One extra block makes room for the header, so three data blocks give four blocks in all.
    // Everything is zeroed first, which also lets a test call Format again to mend a file it has
    // cut short.
    Data.assign(size_t{aBlocks + 1} * kBlock, 0);
    auto* header = HeaderOf(Data.data());
    std::memcpy(header->Common.bchSignature, kSignature.data(), 4);
    header->Common.bchLSN = aHeaderLSN;
    header->Version = aVersion;
    header->BlockSize = zbbs4k;
    header->UsedBlocks = aBlocks + 1;
    for (uint32_t n = 1; n <= aBlocks; ++n) {
      auto* common = reinterpret_cast<TzbBlockCommonHeader*>(Data.data() + size_t{n} * kBlock);
      std::memcpy(common->bchSignature, "DATA", 4);
      common->bchThisBlock = n;
      common->bchLSN = n;
      // The payload byte holds the number modulo 256, so block 300 carries 44. Tests going past
      // 255 have to compare with the same cast.
      Data[size_t{n} * kBlock + kPayload] = static_cast<uint8_t>(n);
    }
  }

 private:
  std::mutex fMutex;
};

// Keeps blocks in memory, so that images can leave the cache and come back.
class TMemoryStore : public TzbBaseTempStorage {
 public:
  // Nothing is reserved ahead, so the size and the bytes in use are the same figure.
  int64_t Size() const override { return InUse(); }
  int64_t InUse() const override {
    int64_t bytes = 0;
    for (const auto& [n, block] : fBlocks) bytes += static_cast<int64_t>(block.size());
    return bytes;
  }
  bool HasSpaceFor(TzbBlockSizeAll) override { return true; }
  // Reading moves the image out: once copied it is erased, and its number must not be used again.
  // PeekBlock is the variant that leaves it in place.
  void ReadBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll aBlockSize, void* aBlock) override {
    PeekBlock(aBlockNum, aBlockSize, aBlock);
    ReleaseBlock(aBlockNum, aBlockSize);
  }
  void PeekBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll, void* aBlock) override {
    // at() throws for an unknown number, so a second read of a released image shows up as an error
    // and not as a block of zeros.
    const auto& block = fBlocks.at(aBlockNum);
    std::memcpy(aBlock, block.data(), block.size());
  }
  void ReleaseBlock(TzbBlockTmpNum aBlockNum, TzbBlockSizeAll) override { fBlocks.erase(aBlockNum); }
  TzbBlockTmpNum WriteBlock(const void* aBlock, TzbBlockSizeAll aBlockSize) override {
    const auto* p = static_cast<const uint8_t*>(aBlock);
    // The counter is raised before use, so the first number is 1, and released numbers are not
    // handed out again. A stale number therefore can't reach a newer image.
    fBlocks[++fLast].assign(p, p + zbBlockSizeBytes[aBlockSize]);
    return fLast;
  }

 private:
  std::map<TzbBlockTmpNum, std::vector<uint8_t>> fBlocks;
  TzbBlockTmpNum fLast = 0;
};

// Returns the code of the exception thrown by aCall, or 0 if it returns normally, in which case
// aMessage stays untouched. Exceptions not derived from EzbBaseException pass through to the test
// framework.
uint32_t ErrorCodeOf(const std::function<void()>& aCall, std::string* aMessage = nullptr) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    if (aMessage) *aMessage = e.Message();
    return e.GetErrorCode();
  }
  return 0;
}

// One reference to a block, given back at scope end.
struct THeld {
  // Stays null when the call that should fill it throws, and the destructor then releases nothing.
  // Don't copy a filled THeld: both copies would give back the same single reference.
  PzbBlock Block = nullptr;
  TzbReleaseMethod Release;
  ~THeld() {
    if (Block) Release(Block);
  }
};

// Holds the first block read until every thread has arrived at it, so that
// the others find the block being read.
class TArrivalGate {
 public:
  // aThreads must equal the number of threads that call Arrive. With fewer arrivals, Wait doesn't
  // return.
  explicit TArrivalGate(int aThreads) : fThreads(aThreads) {}
  void Arrive() {
    std::lock_guard<std::mutex> lock(fMutex);
    if (++fArrived == fThreads) fOpened.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(fMutex);
    // The condition looks at the count and not at the notification alone, so a reader that comes
    // after the last arrival passes straight through, and a spurious wakeup does no harm.
    fOpened.wait(lock, [this] { return fArrived >= fThreads; });
  }

 private:
  std::mutex fMutex;
  std::condition_variable fOpened;
  int fThreads;
  int fArrived = 0;
};

class BufferManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFormat();
    fBufMgr.reset(zbNew<TzbBufferManager>("/tmp"));
  }
  void TearDown() override {
    // Files leave the manager before their objects are destroyed, and the manager goes last. The
    // loop also meets files that a test has already removed or whose AddFile was refused, so
    // RemoveFile has to accept those.
    for (auto& f : fFiles) fBufMgr->RemoveFile(f.get());
    fFiles.clear();
    fBufMgr.reset();
  }

  // An opened disk-like file of aBlocks data blocks.
  TTestFile* OpenDiskFile(uint32_t aBlocks, TzbLSN aHeaderLSN = 1) {
    // The file must be formatted before AddFile, which reads the header from it. The header
    // reference ends with this function, so callers start with no block held.
    TTestFile* file = NewFile(0);
    file->Format(aBlocks, aHeaderLSN);
    THeld header;
    bool readOnly = false;
    // An EXPECT is used because the ASSERT macros of GoogleTest only compile in functions
    // returning void. Zero means that the file was accepted.
    EXPECT_EQ(0u, fBufMgr->AddFile(file, nullptr, {}, false, header.Release, header.Block, readOnly));
    return file;
  }

  TTestFile* NewMemoryFile() {
    TTestFile* file = NewFile(zbfaTemporary);
    THeld header;
    bool readOnly = false;
    EXPECT_EQ(0u, fBufMgr->AddFile(file, nullptr, {}, false, header.Release, header.Block, readOnly));
    // AddFile comes first, then the header is created as block 0. That block counts as physical,
    // so block counts for such files are one higher than the blocks a test adds.
    EXPECT_EQ(0u, file->AddHeader(nullptr, {}, kSignature));
    return file;
  }

  // Creates a file without registering it, so that a test can format it or set its store before
  // AddFile. The returned pointer stays valid when fFiles grows, since the vector moves the owning
  // pointers and not the files.
  TTestFile* NewFile(TzbFileAttributes aAttributes) {
    fFiles.emplace_back(zbNew<TTestFile>());
    TTestFile* file = fFiles.back().get();
    file->fiName = "table.zb";
    file->fiPath = "/data/";
    file->fiAttributes = aAttributes;
    file->fiBufMgr = fBufMgr.get();
    return file;
  }

  // Adds the recently used pool (0) and the frequently used pool (1). The last index 1 selects
  // blocks whose image is in memory; index 0 is for blocks that are merely tracked.
  int32_t MappedPages() const {
    return fBufMgr->bmBlockListCount[cbsMapped][0][1] + fBufMgr->bmBlockListCount[cbsMapped][1][1];
  }

  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::vector<std::unique_ptr<TTestFile>> fFiles;
};

TEST_F(BufferManagerTest, MemoryFileBlocksReadZeroUntilWrittenAndKeepWhatIsWritten) {
  TTestFile* file = NewMemoryFile();
  {
    THeld never;
    // Block 7 was not added yet, so the read hands out the shared zero block and no image of its
    // own.
    never.Block = fBufMgr->GetBlock(file, nullptr, 7, false, never.Release);
    EXPECT_EQ(zbAllocatorEntryTable.ZeroBlock, never.Block);
  }
  {
    THeld added;
    // AddBlock must supply a private image here: the write below would otherwise show up in every
    // block that reads as zero.
    added.Block = fBufMgr->AddBlock(file, nullptr, 7, added.Release);
    ASSERT_NE(zbAllocatorEntryTable.ZeroBlock, added.Block);
    EXPECT_EQ(0, added.Block[100]);
    added.Block[100] = 0x5A;
  }
  THeld again;
  again.Block = fBufMgr->GetBlock(file, nullptr, 7, false, again.Release);
  EXPECT_EQ(0x5A, again.Block[100]);
  // The shared zero block stays zero for everyone else.
  EXPECT_EQ(0, static_cast<const uint8_t*>(zbAllocatorEntryTable.ZeroBlock)[100]);

  EXPECT_EQ(2u, file->PhysicalBlockCount());  // block 0 and block 7
  // The size follows the blocks that exist, not the highest number: two blocks give 8192 bytes,
  // although block 7 would end at 32768 in a flat file.
  EXPECT_EQ(2 * 4096, file->FileSize());
}

TEST_F(BufferManagerTest, DirtyBlockChangesOnlyCachedBlocks) {
  TTestFile* file = NewMemoryFile();
  // The variable's own address serves as a marker that is neither null nor a cache image, so any
  // assignment by DirtyBlock would be noticed.
  PzbBlock untouched = reinterpret_cast<PzbBlock>(&untouched);
  fBufMgr->DirtyBlock(file, 9, nullptr, untouched);
  EXPECT_EQ(reinterpret_cast<PzbBlock>(&untouched), untouched);
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 9));

  THeld read;
  read.Block = fBufMgr->GetBlock(file, nullptr, 9, false, read.Release);
  ASSERT_EQ(zbAllocatorEntryTable.ZeroBlock, read.Block);
  PzbBlock writable = nullptr;
  // The block is now known to the cache but still reads from the shared zero block. DirtyBlock has
  // to swap in a private image before handing out a writable pointer.
  fBufMgr->DirtyBlock(file, 9, nullptr, writable);
  ASSERT_NE(nullptr, writable);
  ASSERT_NE(zbAllocatorEntryTable.ZeroBlock, writable);
  writable[0] = 1;
  // The one reference left belongs to read, which still gives it back through its old pointer to
  // the zero block.
  EXPECT_EQ(1, fBufMgr->FindBlock(file, 9)->RefCount());  // DirtyBlock kept no reference
}

TEST_F(BufferManagerTest, OpeningReadsTheHeaderAndContinuesTheLSN) {
  TTestFile* file = OpenDiskFile(3, 500);
  EXPECT_EQ(kSignature, file->fiHeaderSignature);
  EXPECT_NE(nullptr, file->HeaderAccessFactory());
  // The header carries LSN 500, so the first number handed out is 501. Numbering that started
  // lower would give new changes an LSN older than what the file already holds.
  EXPECT_EQ(501, fBufMgr->NextLSN());
  fBufMgr->SetNextLSN(10);  // never lowers
  EXPECT_EQ(501, fBufMgr->CurrentLSN());

  THeld block;
  block.Block = fBufMgr->GetBlock(file, nullptr, 2, false, block.Release);
  EXPECT_EQ(2, block.Block[16]);
  EXPECT_EQ(2, fBufMgr->FindBlock(file, 2)->robLastLSN);
}

// The two refusals reach the caller differently: an unknown signature throws, while a newer
// version comes back as AddFile's return value. In both cases the file must be left without a
// header block.
TEST_F(BufferManagerTest, RefusesUnknownFormatsAndNewerVersions) {
  TTestFile* unknown = NewFile(0);
  unknown->Format(1, 1);
  std::memcpy(unknown->Data.data(), "XXXX", 4);
  THeld header;
  bool readOnly = false;
  std::string message;
  EXPECT_EQ(9992u, ErrorCodeOf([&] { fBufMgr->AddFile(unknown, nullptr, {}, false, header.Release, header.Block, readOnly); },
                               &message));
  EXPECT_NE(std::string::npos, message.find("\"table.zb\" is not a ZorbeDB formatted file, or its file header is corrupt"));
  EXPECT_EQ(nullptr, unknown->fiBlockZero);

  TTestFile* newer = NewFile(0);
  newer->Format(1, 1, zbVersionNumber + 1);
  EXPECT_EQ(15415u, fBufMgr->AddFile(newer, nullptr, {}, false, header.Release, header.Block, readOnly));
  EXPECT_EQ(nullptr, newer->HeaderAccessFactory());
  EXPECT_EQ(nullptr, newer->fiBlockZero);
  // The exception is built from the code alone, yet its text names both versions, so the details
  // must have been kept since the AddFile call. Keep other failing calls out from between the two.
  EzbBaseException pending(15415);
  EXPECT_NE(std::string::npos, pending.Message().find("was created with version 4.1202 of ZorbeDB, which is newer "
                                                      "than this server's version (4.1201)"));
}

TEST_F(BufferManagerTest, BlockAccessRefusesABlockNamingAnotherBlock) {
  TTestFile* file = OpenDiskFile(3);
  // The bytes are changed after opening but before the first read of block 2, so the cache has no
  // older image to answer from.
  reinterpret_cast<TzbBlockCommonHeader*>(file->Data.data() + 2 * 4096)->bchThisBlock = 3;
  TzbBlockAccess access(file, nullptr, "", 5);
  TzbReleaseMethod release;
  std::string message;
  EXPECT_EQ(8962u, ErrorCodeOf([&] { access.GetBlock(nullptr, 2, 5, false, release); }, &message));
  EXPECT_NE(std::string::npos, message.find("Block 2 is identified as block 3 in the block header in file \"table.zb\""));
  EXPECT_FALSE(release);
  // The block object remains, but the reference taken for the check has been given back. The
  // caller got an empty release method and could not have done it.
  EXPECT_EQ(0, fBufMgr->FindBlock(file, 2)->RefCount());

  THeld good;
  good.Block = access.GetBlock(nullptr, 1, 5, false, good.Release);
  EXPECT_EQ(1, good.Block[16]);
  // The casts choose between two overloads of ValidBlock; a bare nullptr would fit both.
  EXPECT_FALSE(access.ValidBlock(0, static_cast<TzbBaseTransaction*>(nullptr)));
  EXPECT_FALSE(access.ValidBlock(0, static_cast<TzbBaseFileHeaderAccess*>(nullptr)));
  EXPECT_EQ(12289u, ErrorCodeOf([&] { access.ChangePassword(nullptr, "x"); }));
}

TEST_F(BufferManagerTest, AFailedReadLeavesNoImageAndTheNextReaderReadsAgain) {
  TTestFile* file = OpenDiskFile(3);
  // Opening has already read the header, so later reads are counted from here.
  const int readsBefore = file->BlockReads;
  struct TCase {
    const char* Name;
    std::function<void()> Break, Mend;
    const char* Text;
  } cases[] = {
      {"io error", [&] { file->FailReads = 1; }, [] {}, "INTERNAL: Error when reading from file"},
      {"past the end", [&] { file->Data.resize(2 * 4096); }, [&] { file->Format(3, 1); },
       "INTERNAL: Could not read exact number of bytes from file [table.zb, 4096 bytes]"},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Break();
    TzbReleaseMethod release;
    std::string message;
    EXPECT_EQ(9217u, ErrorCodeOf([&] { fBufMgr->GetBlock(file, nullptr, 3, false, release); }, &message));
    EXPECT_NE(std::string::npos, message.find(c.Text));
    TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 3);
    ASSERT_NE(nullptr, block);
    // The block object survives the failure, but without an image, without the loading flag and
    // without a reference. If one of these stayed behind, the next reader would take bad data,
    // wait for a read that isn't running, or find the block impossible to evict.
    EXPECT_EQ(nullptr, block->CacheBlock());
    EXPECT_FALSE(block->robLoading);
    EXPECT_EQ(0, block->RefCount());
    c.Mend();
    THeld ok;
    ok.Block = fBufMgr->GetBlock(file, nullptr, 3, false, ok.Release);
    EXPECT_EQ(3, ok.Block[16]);
    // The reference goes back before the eviction below, so that the block is not in use when it
    // is dropped.
    ok.Release(ok.Block);
    fBufMgr->Lock();
    EXPECT_EQ(erThis, block->CheckedEvict(false));  // drops it, so the next case reads again
    fBufMgr->Unlock();
  }
  // Two cases with one failed and one good read each make four.
  EXPECT_EQ(readsBefore + 4, file->BlockReads);
}

TEST_F(BufferManagerTest, ConcurrentReadersOfOneBlockShareOnePhysicalRead) {
  TTestFile* file = OpenDiskFile(3);
  constexpr int kThreads = 8;
  TArrivalGate gate(kThreads);
  // Installed after the file is opened. The header read would otherwise wait at the gate for
  // threads that have not been started.
  file->OnRead = [&] { gate.Wait(); };
  std::vector<int> seen(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      gate.Arrive();
      THeld held;
      held.Block = fBufMgr->GetBlock(file, nullptr, 2, false, held.Release);
      // Each thread writes its own element of a vector that was sized beforehand, so no lock is
      // needed.
      seen[i] = held.Block[16];
    });
  }
  for (auto& t : threads) t.join();
  // The count holds for any timing: a thread that reaches the block during the read waits for it,
  // and one that comes later finds the finished image.
  EXPECT_EQ(2, file->BlockReads);  // the header and this block
  for (int v : seen) EXPECT_EQ(2, v);
}

TEST_F(BufferManagerTest, AFailedReadWakesEveryWaiter) {
  TTestFile* file = OpenDiskFile(3);
  constexpr int kThreads = 8;
  TArrivalGate gate(kThreads);
  file->OnRead = [&] { gate.Wait(); };
  // One read fails, and the gate has opened by then, so the other threads may be waiting for it or
  // still on their way.
  file->FailReads = 1;
  std::vector<uint32_t> codes(kThreads, 0);
  std::vector<int> seen(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      gate.Arrive();
      THeld held;
      codes[i] = ErrorCodeOf([&] { held.Block = fBufMgr->GetBlock(file, nullptr, 2, false, held.Release); });
      if (held.Block) seen[i] = held.Block[16];
    });
  }
  for (auto& t : threads) t.join();  // no thread waits for ever
  int failed = 0;
  for (int i = 0; i < kThreads; ++i) {
    if (codes[i] != 0) {
      EXPECT_EQ(9217u, codes[i]);
      ++failed;
    } else {
      EXPECT_EQ(2, seen[i]);  // never a half-read image
    }
  }
  // The number of failures depends on timing, since a thread may share the failed read or start a
  // fresh one that succeeds. What is certain is that the thread doing the failed read reports it.
  EXPECT_GE(failed, 1);
  EXPECT_EQ(0, fBufMgr->FindBlock(file, 2)->robWaiting);
}

TEST_F(BufferManagerTest, TrimmingDropsDiskBlocksButNeverAHeldOne) {
  // 1 MB is 256 pages of 4 KB, split evenly between the two pools.
  fBufMgr->SetMaxRAM(1);  // 128 pages per mapped pool
  const int32_t budget = fBufMgr->bmMaxPages[cbsMapped][0] + fBufMgr->bmMaxPages[cbsMapped][1];
  ASSERT_EQ(256, budget);
  TTestFile* file = OpenDiskFile(600);
  THeld held;
  // Block 1 is the oldest and stays held while 599 others pass through a cache of 256 pages. Going
  // by age alone, it would be the first to leave.
  held.Block = fBufMgr->GetBlock(file, nullptr, 1, false, held.Release);
  for (uint32_t n = 2; n <= 600; ++n) {
    THeld b;
    b.Block = fBufMgr->GetBlock(file, nullptr, n, false, b.Release);
    ASSERT_EQ(static_cast<uint8_t>(n), b.Block[16]);
  }
  EXPECT_LE(MappedPages(), budget);
  TzbReadOnlyBlock* first = fBufMgr->FindBlock(file, 1);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, first->CacheBlock());
  EXPECT_EQ(held.Block, first->CacheBlock()->cbBlock);
  EXPECT_EQ(1, held.Block[16]);
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 2));  // dropped: it can be read again

  const int reads = file->BlockReads;
  THeld again;
  again.Block = fBufMgr->GetBlock(file, nullptr, 2, false, again.Release);
  EXPECT_EQ(2, again.Block[16]);
  EXPECT_EQ(reads + 1, file->BlockReads);
}

TEST_F(BufferManagerTest, MemoryFileBlocksCannotLeaveMemoryWithTheNullStore) {
  fBufMgr->SetMaxRAM(1);
  EXPECT_EQ(0, fBufMgr->TempStoreSize());
  TTestFile* file = NewMemoryFile();
  // With the header these are 301 blocks against a budget of 256 pages. The null store can take
  // none of them, so the cache must go over its budget rather than lose data that has no other
  // copy.
  for (uint32_t n = 1; n <= 300; ++n) {
    THeld b;
    b.Block = fBufMgr->AddBlock(file, nullptr, n, b.Release);
    b.Block[16] = static_cast<uint8_t>(n);
  }
  for (uint32_t n = 1; n <= 300; ++n) {
    THeld b;
    b.Block = fBufMgr->GetBlock(file, nullptr, n, false, b.Release);
    ASSERT_EQ(static_cast<uint8_t>(n), b.Block[16]);
  }
  EXPECT_EQ(301u, file->PhysicalBlockCount());
}

TEST_F(BufferManagerTest, MemoryFileBlocksMoveToTheStoreAndBack) {
  fBufMgr->SetMaxRAM(1);
  std::unique_ptr<TMemoryStore> store(zbNew<TMemoryStore>());
  TTestFile* file = NewFile(zbfaTemporary);
  // Set before AddFile, so that the file is registered with this store in place.
  file->fiTempStore = store.get();
  THeld header;
  bool readOnly = false;
  ASSERT_EQ(0u, fBufMgr->AddFile(file, nullptr, {}, false, header.Release, header.Block, readOnly));
  // Given back now and not at scope end, because RemoveFile further down refuses a file with a
  // held block.
  header.Release(header.Block);
  constexpr uint32_t kBlocks = 400;
  // The first round adds and stamps 400 blocks, the second reads them back. At most 257 can be
  // mapped after a round, so at least 143 images have to sit in the store.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t n = 1; n <= kBlocks; ++n) {
      THeld b;
      if (round == 0) {
        b.Block = fBufMgr->AddBlock(file, nullptr, n, b.Release);
        b.Block[16] = static_cast<uint8_t>(n);
      } else {
        b.Block = fBufMgr->GetBlock(file, nullptr, n, false, b.Release);
        ASSERT_EQ(static_cast<uint8_t>(n), b.Block[16]) << n;
        if (n > 1) {  // a hit while mapped
          THeld previous;
          previous.Block = fBufMgr->GetBlock(file, nullptr, n - 1, false, previous.Release);
        }
      }
    }
    // Adding a block does not trim afterwards: the budget plus that one block.
    EXPECT_LE(MappedPages(), 256 + 1);
    EXPECT_GT(store->InUse(), 0);
  }
  // Blocks hit while mapped and then pushed out are remembered as tracked.
  EXPECT_GT(fBufMgr->bmBlockListCount[cbsMapped][0][0], 0);
  // The store is local to this test and is gone before TearDown runs, so the file must let go of
  // its images here.
  fBufMgr->RemoveFile(file);
  EXPECT_EQ(0, store->InUse());
}

TEST_F(BufferManagerTest, TempStoreSizeChoosesTheStore) {
  EXPECT_EQ(TzbNullTempStorage::StaticClass(), fBufMgr->TempStore()->ClassType());
  ASSERT_NE(nullptr, TempStorageClass);
  fBufMgr->SetTempStoreSize(64);
  EXPECT_EQ(TempStorageClass->ClassType(), fBufMgr->TempStore()->ClassType());
  // The size is the store's limit, in MB: 4 MB hold one chunk of 64 KB blocks.
  fBufMgr->SetTempStoreSize(4);
  TzbBaseTempStorage* store = fBufMgr->TempStore();
  // 64 blocks of 65536 bytes fill the 4 MB exactly. The limit of 100 in the loop ends the test
  // with a wrong count if the store does not report itself full.
  const std::vector<uint8_t> block(65536, 1);
  std::vector<TzbBlockTmpNum> numbers;
  while (store->HasSpaceFor(zbbs64k) && numbers.size() < 100) numbers.push_back(store->WriteBlock(block.data(), zbbs64k));
  EXPECT_EQ(numbers.size(), 64u);
  EXPECT_EQ(4, fBufMgr->TempStoreSize());
  for (TzbBlockTmpNum number : numbers) store->ReleaseBlock(number, zbbs64k);
  fBufMgr->SetTempStoreSize(0);
  EXPECT_EQ(TzbNullTempStorage::StaticClass(), fBufMgr->TempStore()->ClassType());
}

TEST_F(BufferManagerTest, DefaultBudgetAndPoolPlacement) {
  // 10 MB hold 2560 pages of 4 KB, which gives 1280 for each pool.
  EXPECT_EQ(10, fBufMgr->MaxRAM());
  EXPECT_EQ(1280, fBufMgr->bmMaxPages[cbsMapped][0]);
  EXPECT_EQ(1280, fBufMgr->bmMaxPages[cbsMapped][1]);

  TTestFile* file = OpenDiskFile(2);
  TzbReleaseMethod release;
  PzbBlock p = fBufMgr->GetBlock(file, nullptr, 1, false, release);
  release(p);
  TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, 1);
  EXPECT_FALSE(block->boBlockFreqUse);
  // Planting this hit value makes the next hit move the block to the frequently used pool, where
  // it is placed at the tail.
  block->boBlockCacheHit[cbsMapped] = 0xFFFFFFFE;
  p = fBufMgr->GetBlock(file, nullptr, 1, false, release);
  release(p);
  EXPECT_TRUE(block->boBlockFreqUse);
  EXPECT_EQ(block, fBufMgr->bmBlockListTail[cbsMapped][1][1]);
  EXPECT_EQ(1, fBufMgr->bmBlockListCount[cbsMapped][1][1]);
}

TEST_F(BufferManagerTest, ScratchBlocks) {
  TzbScratchBlockHandle handle = fBufMgr->CreateScratchBlock(zbbs16k);
  void* p = fBufMgr->LockScratchBlock(handle);
  std::memset(p, 0xAB, 16384);
  int dummy = 0;
  // Unlocking demands the very pointer that locking returned. The refused call leaves the lock
  // standing, which is why freeing is refused as well.
  EXPECT_THROW(fBufMgr->UnlockScratchBlock(handle, &dummy), EAssertionFailed);
  EXPECT_THROW(fBufMgr->FreeScratchBlock(handle), EAssertionFailed);  // still locked
  fBufMgr->UnlockScratchBlock(handle, p);

  TzbScratchBlockHandle stale = handle;
  // Flipping one bit of the ID must be enough for refusal, so a handle is matched by its ID and
  // not just by where it points.
  stale.sbhID ^= 1;
  EXPECT_THROW(fBufMgr->LockScratchBlock(stale), EAssertionFailed);
  fBufMgr->FreeScratchBlock(handle);
  EXPECT_THROW(fBufMgr->LockScratchBlock(handle), EAssertionFailed);  // freed
}

TEST_F(BufferManagerTest, RemovingAFileWithAHeldBlockIsRefused) {
  TTestFile* file = OpenDiskFile(2);
  THeld held;
  held.Block = fBufMgr->GetBlock(file, nullptr, 1, false, held.Release);
  // The refusal must leave the file registered and the block usable, since the same removal
  // succeeds once the reference is back.
  EXPECT_THROW(fBufMgr->RemoveFile(file), EAssertionFailed);
  held.Release(held.Block);
  fBufMgr->RemoveFile(file);
  EXPECT_EQ(nullptr, file->fiBlockListHead);
  EXPECT_EQ(nullptr, file->fiBlockZero);
  EXPECT_EQ(nullptr, file->fiBlockContainerList);
}

TEST_F(BufferManagerTest, DirectorySpansAllLevels) {
  TTestFile* file = NewMemoryFile();
  // 1, 256, 65536 and 0x01000000 set the lowest bit of a different byte each, 255 and 256 are
  // neighbours across a byte boundary, and the last number fills the upper bytes.
  const TzbBlockNumber numbers[] = {1, 255, 256, 65536, 0x01000000, 0xFFFFFFFE};
  for (TzbBlockNumber n : numbers) {
    THeld b;
    b.Block = fBufMgr->AddBlock(file, nullptr, n, b.Release);
    b.Block[16] = static_cast<uint8_t>(n >> 24 ^ n);
  }
  // Six, so the header block that NewMemoryFile adds is not part of this count.
  EXPECT_EQ(6u, file->fiCachedBlockCount());
  for (TzbBlockNumber n : numbers) {
    TzbReadOnlyBlock* block = fBufMgr->FindBlock(file, n);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(n, block->BlockNumber());
  }
  // Differs from the cached block 256 in its last byte alone. Looking it up must not return that
  // neighbour.
  EXPECT_EQ(nullptr, fBufMgr->FindBlock(file, 257));
}

TEST(BaseFileTest, ExpandRelativeFileName) {
  std::unique_ptr<TTestFile> file(zbNew<TTestFile>());
  file->fiPath = "/data/db/";
  // Blanks around the name are dropped before the path is put in front; an absolute name is
  // returned as it is.
  EXPECT_EQ("/data/db/orders.zb", file->ExpandRelativeFileName("  orders.zb "));
  EXPECT_EQ("/other/x.zb", file->ExpandRelativeFileName("/other/x.zb"));
  file->fiAttributes = zbfaTemporary;
  EXPECT_EQ("(memory)", file->FileName());
}

TEST(ServerServicesTest, CheckDeadlineRunsTheInstalledCheck) {
  zbCheckDeadline();  // nothing installed: nothing checked
  zbSetCheckDeadline([] { throw EzbServerException(15461, "Processing cancelled"); });
  EXPECT_EQ(15461u, ErrorCodeOf([] { zbCheckDeadline(); }));
  // The installed check outlives this test and would throw in later ones that reach a deadline
  // check. A failed EXPECT above does not skip this line.
  zbSetCheckDeadline(nullptr);
}

}  // namespace
