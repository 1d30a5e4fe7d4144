#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/zbsrBufferManager.h"

namespace {

constexpr TzbBlockSignature kSignature{'S', 'N', 'P', '1'};
constexpr uint32_t kBlock = 4096;
constexpr size_t kPayload = 16;  // first byte after the common header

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

  static TzbBaseFileHeaderAccessFactory* Create(const TzbBlockSignature&, PzbBlock aHeader, TzbBaseFile* aFile) {
    aFile->fiZorbeVersion = HeaderOf(aHeader)->Version;
    aFile->SetBlockSize(zbbs4k);
    aFile->fiUsedBlocks = HeaderOf(aHeader)->UsedBlocks;
    return zbNew<TFactory>(aFile);
  }

  TzbBaseFileHeaderAccess* NewHeaderAccess() const override { return zbNew<THeaderAccess>(); }
  uint32_t GetUsedBlocks(PzbBlock aHeader) override { return HeaderOf(aHeader)->UsedBlocks; }
};

const bool gFormatRegistered = [] {
  TzbBaseFileHeaderAccessFactory::Register(kSignature, {&TFactory::Create, nullptr, 0});
  return true;
}();

// A table file in memory that takes at a flush what the cache handed in.
class TMemFile : public TzbBaseFile {
 public:
  std::vector<uint8_t> Data;
  std::vector<TzbReadOnlyBlock*> Pending;
  bool FailPrepare = false;

  void CloseFile() override {}
  bool FileIsOpen() override { return true; }
  void PrepareFlushFile() override {
    if (FailPrepare) throw EzbBaseFileException(9218, "INTERNAL: Error when setting end-of-file");
  }
  void FlushFile(bool, TzbBaseReplicationLog*) override {
    for (TzbReadOnlyBlock* b : Pending) {
      const size_t offset = size_t{b->robBlockNum} * kBlock;
      if (Data.size() < offset + kBlock) Data.resize(offset + kBlock);
      std::memcpy(Data.data() + offset, b->CacheBlock()->Block(), kBlock);
      b->robUnwritten = false;
    }
    Pending.clear();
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
    ReadFileExactAt(int64_t{aBlock.robBlockNum} * kBlock, kBlock, aBlock.CacheBlock()->cbBlock);
  }
  void WriteBlock(TzbReadOnlyBlock& aBlock) override {
    aBlock.robUnwritten = true;
    Pending.push_back(&aBlock);
  }
  void RollbackUnwritten() override {
    for (TzbReadOnlyBlock* b : Pending) b->RollbackUnwritten();
    Pending.clear();
  }

  // A header and aBlocks data blocks, each carrying its number as payload.
  void Format(uint32_t aBlocks) {
    Data.assign(size_t{aBlocks + 1} * kBlock, 0);
    THeader* header = HeaderOf(Data.data());
    std::memcpy(header->Common.bchSignature, kSignature.data(), 4);
    header->Version = zbVersionNumber;
    header->UsedBlocks = aBlocks + 1;
    for (uint32_t n = 1; n <= aBlocks; ++n) {
      reinterpret_cast<TzbBlockCommonHeader*>(Data.data() + size_t{n} * kBlock)->bchThisBlock = n;
      Data[size_t{n} * kBlock + kPayload] = static_cast<uint8_t>(n);
    }
  }
};

class TTrans : public TzbBaseTransaction {
 public:
  TTrans(TzbBufferManager* aBufMgr, bool aSnapshot) : TzbBaseTransaction(aBufMgr, nullptr, aSnapshot, false) {}
  void Commit() override { btBufferManager->CommitTransaction(this, nullptr, false); }
  void Rollback() override { btBufferManager->RollbackTransaction(this); }
};

int KeptImages(const TzbReadOnlyBlock* aBlock) {
  int n = 0;
  for (const TzbBlockSnapShot* s = aBlock->robSnapShotBlockHead; s; s = s->bssBlockNext) ++n;
  return n;
}

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { fBufMgr.reset(zbNew<TzbBufferManager>("/tmp")); }
  void TearDown() override {
    fReaders.clear();
    for (auto& f : fFiles) fBufMgr->RemoveFile(f.get());
    fFiles.clear();
    fBufMgr.reset();
  }

  TMemFile* OpenFile(uint32_t aBlocks, TzbFileAttributes aAttributes = 0) {
    fFiles.emplace_back(zbNew<TMemFile>());
    TMemFile* file = fFiles.back().get();
    file->fiName = "s" + std::to_string(fFiles.size()) + ".zb";
    file->fiAttributes = aAttributes;
    file->fiBufMgr = fBufMgr.get();
    file->fiSnapshotBlockCount = &fKeptCount;
    file->Format(aBlocks);
    TzbReleaseMethod release;
    PzbBlock header = nullptr;
    bool readOnly = false;
    EXPECT_EQ(0u, fBufMgr->AddFile(file, nullptr, {}, false, release, header, readOnly));
    release(header);
    return file;
  }

  TTrans* Reader() {
    fReaders.emplace_back(zbNew<TTrans>(fBufMgr.get(), true));
    return fReaders.back().get();
  }
  void EndReader(TTrans* aReader) {
    std::erase_if(fReaders, [aReader](const auto& r) { return r.get() == aReader; });
  }

  void Write(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock, uint8_t aValue) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, aBlock, true, release);
    p[kPayload] = aValue;
    release(p);
  }
  void Add(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock, uint8_t aValue) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->AddBlock(aFile, aTrans, aBlock, release);
    reinterpret_cast<TzbBlockCommonHeader*>(p)->bchThisBlock = aBlock;
    p[kPayload] = aValue;
    release(p);
  }
  void SetUsedBlocks(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, uint32_t aUsed) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, 0, true, release);
    HeaderOf(p)->UsedBlocks = aUsed;
    aFile->fiTransUsedBlocks = aUsed;
    release(p);
  }
  uint8_t Read(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, aBlock, false, release);
    const uint8_t value = p[kPayload];
    release(p);
    return value;
  }
  // One committed transaction writing aValue into each (file, block).
  void CommitWrites(const std::vector<std::pair<TzbBaseFile*, TzbBlockNumber>>& aBlocks, uint8_t aValue) {
    TTrans writer(fBufMgr.get(), false);
    for (auto [file, block] : aBlocks) Write(file, &writer, block, aValue);
    writer.Commit();
  }

  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::vector<std::unique_ptr<TMemFile>> fFiles;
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

TEST_F(SnapshotTest, ReaderSeesCommitsToFilesItHasNotTouched) {
  TMemFile* touched = OpenFile(2);
  TMemFile* untouched = OpenFile(2);
  TTrans* reader = Reader();
  Read(touched, reader, 1);
  CommitWrites({{untouched, 1}}, 11);
  EXPECT_EQ(11, Read(untouched, reader, 1));
  EXPECT_EQ(0, fKeptCount);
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

TEST_F(SnapshotTest, FileFreedBeforeItsReaderTakesItsFreezesAlong) {
  TMemFile* file = OpenFile(1);
  TTrans* reader = Reader();
  Read(file, reader, 1);
  fBufMgr->RemoveFile(file);
  std::erase_if(fFiles, [file](const auto& f) { return f.get() == file; });
  EXPECT_EQ(nullptr, reader->btFileSnapShotLinksHead);
}

}  // namespace
