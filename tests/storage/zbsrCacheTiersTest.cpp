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

namespace {

constexpr TzbBlockSignature kSignature{'T', 'I', 'E', '1'};
constexpr uint32_t kBlock = 4096;
constexpr size_t kPayload = 16;  // first byte after the common header
constexpr int32_t kBudget = 256;  // mapped pages of both pools with MaxRAM 1

struct THeader {
  TzbBlockCommonHeader Common;
  int32_t Version;
  uint8_t BlockSize;
  uint32_t UsedBlocks;
};

THeader* HeaderOf(PzbBlock aBlock) { return reinterpret_cast<THeader*>(aBlock); }

class THeaderAccess : public TzbBaseFileHeaderAccess {
 public:
  uint32_t UsedBlocks() override { return HeaderOf(Header)->UsedBlocks; }
  uint32_t AvailableBlocks() override { return 0; }
  PzbBlock GetNewBlock(TzbBaseTransaction*, int32_t, TzbReleaseMethod&) override { return nullptr; }
  void DeleteBlock(TzbBaseTransaction*, PzbBlock) override {}
  uint16_t RegisterHeaderSection(const std::string&, uint8_t, bool, bool) override { return 0; }

 protected:
  TzbBaseFileHeaderAccess* NewSameClass() const override { return zbNew<THeaderAccess>(); }
};

class TFactory : public TzbBaseFileHeaderAccessFactory {
 public:
  using TzbBaseFileHeaderAccessFactory::TzbBaseFileHeaderAccessFactory;

  static TzbBaseFileHeaderAccessFactory* Create(const TzbBlockSignature& aSignature, PzbBlock aHeader,
                                                TzbBaseFile* aFile) {
    THeader* header = HeaderOf(aHeader);
    if (aSignature != TzbBlockSignature{}) {
      std::memcpy(header->Common.bchSignature, aSignature.data(), 4);
      header->Version = zbVersionNumber;
      header->BlockSize = zbbs4k;
      header->UsedBlocks = 1;
    }
    aFile->fiZorbeVersion = header->Version;
    aFile->SetBlockSize(static_cast<TzbBlockSize>(header->BlockSize));
    return zbNew<TFactory>(aFile);
  }

  TzbBaseFileHeaderAccess* NewHeaderAccess() const override { return zbNew<THeaderAccess>(); }
  uint32_t GetUsedBlocks(PzbBlock aHeader) override { return HeaderOf(aHeader)->UsedBlocks; }
};

const bool gFormatRegistered = [] {
  TzbBaseFileHeaderAccessFactory::Register(kSignature, {&TFactory::Create, nullptr, 0});
  return true;
}();

// A table file in memory: reads can be held up, a flush writes what the
// cache handed in, and can be made to fail.
class TTierFile : public TzbBaseFile {
 public:
  std::vector<uint8_t> Data;
  std::vector<TzbReadOnlyBlock*> Pending;
  std::atomic<int> BlockReads{0};
  std::function<void(TzbBlockNumber)> OnRead;  // runs in a block read, the cache lock let go
  std::function<void()> OnFlush;              // runs at the start of a flush
  bool FailFlush = false;
  bool Flushing = false;
  int Overlaps = 0;  // blocks handed in while a flush of this file runs

  void CloseFile() override {}
  bool FileIsOpen() override { return true; }
  void PrepareFlushFile() override {}
  void FlushFile(bool, TzbBaseReplicationLog*) override {
    Flushing = true;
    if (OnFlush) OnFlush();
    if (FailFlush) {
      Flushing = false;
      throw EzbBaseFileException(9218, "INTERNAL: Error when writing to file");
    }
    for (TzbReadOnlyBlock* b : Pending) {
      const size_t offset = size_t{b->robBlockNum} * kBlock;
      if (Data.size() < offset + kBlock) Data.resize(offset + kBlock);
      std::memcpy(Data.data() + offset, b->CacheBlock()->Block(), kBlock);
      b->robUnwritten = false;
    }
    Pending.clear();
    Flushing = false;
  }
  void OpenFile(TzbOpenMode, TzbShareMode, bool, bool) override {}
  int64_t PositionFileEOF() override { return FileSize(); }
  int64_t FileSize() override { return static_cast<int64_t>(Data.size()); }
  uint32_t ReadFile(uint32_t, void*) override { return 0; }
  void ReadFileExact(uint32_t, void*) override {}
  uint32_t ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    ReadFileExactAt(aOffset, aToRead, aBuffer);
    return aToRead;
  }
  void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    ASSERT_LE(aOffset + aToRead, static_cast<int64_t>(Data.size()));
    std::memcpy(aBuffer, Data.data() + aOffset, aToRead);
  }
  void WriteFileExact(uint32_t, const void*) override {}
  void WriteFileExactAt(int64_t, uint32_t, const void*) override {}
  int64_t CalcMaxFileSize() override { return int64_t{1} << 40; }
  void ReadDecryptFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer,
                              std::vector<uint8_t>& aCookie) override {
    aCookie.clear();
    ReadFileExactAt(aOffset, aToRead, aBuffer);
  }
  void WriteEncryptFileExactAt(int64_t, uint32_t, void*, std::vector<uint8_t>&) override {}
  void ReadBlock(TzbReadOnlyBlock& aBlock) override {
    ++BlockReads;
    if (OnRead) OnRead(aBlock.robBlockNum);
    ReadFileExactAt(int64_t{aBlock.robBlockNum} * kBlock, kBlock, aBlock.CacheBlock()->cbBlock);
  }
  void WriteBlock(TzbReadOnlyBlock& aBlock) override {
    if (Flushing) ++Overlaps;
    aBlock.robUnwritten = true;
    Pending.push_back(&aBlock);
  }
  void RollbackUnwritten() override {
    for (TzbReadOnlyBlock* b : Pending) b->RollbackUnwritten();
    Pending.clear();
  }

  // A header and aBlocks data blocks, each naming itself, its payload the
  // low byte of its number.
  void Format(uint32_t aBlocks) {
    Data.assign(size_t{aBlocks + 1} * kBlock, 0);
    THeader* header = HeaderOf(Data.data());
    std::memcpy(header->Common.bchSignature, kSignature.data(), 4);
    header->Common.bchLSN = 1;
    header->Version = zbVersionNumber;
    header->BlockSize = zbbs4k;
    header->UsedBlocks = aBlocks + 1;
    for (uint32_t n = 1; n <= aBlocks; ++n) {
      auto* common = reinterpret_cast<TzbBlockCommonHeader*>(Data.data() + size_t{n} * kBlock);
      common->bchThisBlock = n;
      common->bchLSN = 1;
      Data[size_t{n} * kBlock + kPayload] = static_cast<uint8_t>(n);
    }
  }
  uint8_t DiskPayload(TzbBlockNumber aBlock) const { return Data.at(size_t{aBlock} * kBlock + kPayload); }
};

class TTrans : public TzbBaseTransaction {
 public:
  explicit TTrans(TzbBufferManager* aBufMgr) : TzbBaseTransaction(aBufMgr, nullptr, false, false) {}
  void Commit() override { btBufferManager->CommitTransaction(this, nullptr, false); }
  void Rollback() override { btBufferManager->RollbackTransaction(this); }
};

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

class CacheTiersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fBufMgr.reset(zbNew<TzbBufferManager>("/tmp"));
    fBufMgr->SetMaxRAM(1);
    ASSERT_EQ(kBudget, fBufMgr->bmMaxPages[cbsMapped][0] + fBufMgr->bmMaxPages[cbsMapped][1]);
    ASSERT_FALSE(fBufMgr->bmUseAllocated);
  }
  void TearDown() override {
    for (auto& f : fFiles) fBufMgr->RemoveFile(f.get());
    fFiles.clear();
    fBufMgr.reset();
  }

  TTierFile* OpenFile(uint32_t aBlocks, TzbFileAttributes aAttributes = 0) {
    fFiles.emplace_back(zbNew<TTierFile>());
    TTierFile* file = fFiles.back().get();
    file->fiName = "t" + std::to_string(fFiles.size()) + ".zb";
    file->fiAttributes = aAttributes;
    file->fiBufMgr = fBufMgr.get();
    file->Format(aBlocks);
    TzbReleaseMethod release;
    PzbBlock header = nullptr;
    bool readOnly = false;
    EXPECT_EQ(0u, fBufMgr->AddFile(file, nullptr, {}, false, release, header, readOnly));
    release(header);
    return file;
  }

  void Write(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock, uint8_t aValue) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, aBlock, true, release);
    p[kPayload] = aValue;
    release(p);
  }
  uint8_t Read(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, aBlock, false, release);
    const uint8_t value = p[kPayload];
    release(p);
    return value;
  }
  int32_t MappedPages() const {
    return fBufMgr->bmBlockListCount[cbsMapped][0][1] + fBufMgr->bmBlockListCount[cbsMapped][1][1];
  }
  // Cached with its image in addressable memory.
  bool Mapped(TzbBaseFile* aFile, TzbBlockNumber aBlock) const {
    TzbReadOnlyBlock* b = fBufMgr->FindBlock(aFile, aBlock);
    return b && b->CacheBlock() && b->CacheBlock()->State() == cbsMapped;
  }

  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::vector<std::unique_ptr<TTierFile>> fFiles;
};

// Values a transaction writes: distinct from the formatted payloads.
uint8_t Written(TzbBlockNumber aBlock) { return static_cast<uint8_t>(aBlock * 7 + 3); }

TEST_F(CacheTiersTest, ScanLargerThanTheBudgetStaysWithinItAndReadsCorrectly) {
  constexpr uint32_t kBlocks = 1000;
  TTierFile* file = OpenFile(kBlocks);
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
  TTierFile* file = OpenFile(800);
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
    ASSERT_TRUE(fBufMgr->FindBlock(file, n)->robUnwritten);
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
  TTierFile* file = OpenFile(700);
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
  TTierFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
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
    TTierFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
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
  TTierFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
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
  EXPECT_EQ(0, file->Overlaps);
  EXPECT_EQ(11, file->DiskPayload(1));
  EXPECT_EQ(2, file->DiskPayload(2));
  EXPECT_EQ(1, fBufMgr->bmTransCommitCount);

  second.Commit();  // the trims after the flush may commit it early too
  for (TzbBlockNumber n = 2; n <= kBlocks; ++n) ASSERT_EQ(Written(n), file->DiskPayload(n)) << n;
}

TEST_F(CacheTiersTest, FailedEarlyCommitFailsTheTransactionNotTheTrimmer) {
  constexpr uint32_t kBlocks = 400;
  TTierFile* file = OpenFile(kBlocks, zbfaTransWriteThrough);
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
  fFiles.emplace_back(zbNew<TTierFile>());
  TTierFile* memory = fFiles.back().get();
  memory->fiAttributes = zbfaTemporary;
  memory->fiBufMgr = fBufMgr.get();
  {
    TzbReleaseMethod release;
    PzbBlock header = nullptr;
    bool readOnly = false;
    ASSERT_EQ(0u, fBufMgr->AddFile(memory, nullptr, {}, false, release, header, readOnly));
    release(header);
  }
  for (TzbBlockNumber n = 1; n <= 300; ++n) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->AddBlock(memory, nullptr, n, release);
    p[kPayload] = static_cast<uint8_t>(n);
    release(p);
  }
  ASSERT_NE(0u, fBufMgr->bmLastCheckFailed[cbsMapped]);

  TTierFile* disk = OpenFile(40);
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
