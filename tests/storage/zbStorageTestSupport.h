// Doubles shared by the storage tests and benchmarks: a minimal table-file
// header format, a file that keeps its blocks in memory, a plain transaction,
// a cache that opens such files and a table file on disk for the engine tests.
// Free of the test framework, so that the benchmarks can use it too.

#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/zbRtl.h"
#include "storage/zbsrBufferManager.h"

namespace zbStorageTest {

constexpr TzbBlockSignature kSignature{'T', 'S', 'T', '1'};  // the test format below
constexpr TzbBlockSignature kV2{'Z', 'B', '!', '2'};          // the table files of the header access
constexpr uint32_t kBlock = 4096;
constexpr size_t kPayload = 16;  // first byte after the common header

// The common header, then the version that made the file, the block size
// class and the used-block count.
struct THeader {
  TzbBlockCommonHeader Common;
  int32_t Version;
  uint8_t BlockSize;
  uint32_t UsedBlocks;
};

inline uint32_t U32(const uint8_t* aAt) {
  uint32_t v;
  std::memcpy(&v, aAt, 4);
  return v;
}

inline THeader* HeaderOf(PzbBlock aBlock) { return reinterpret_cast<THeader*>(aBlock); }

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

  // A signature asks for a new header; without one the header is read.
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

inline void RegisterFormat() {
  static const bool registered = [] {
    TzbBaseFileHeaderAccessFactory::Register(kSignature, {&TFactory::Create, nullptr, 0});
    return true;
  }();
  (void)registered;
}

// A file that does nothing but what a double overrides: reads go through
// ReadFileExactAt, a block at its number times the block size.
class TFileStub : public TzbBaseFile {
 public:
  void CloseFile() override {}
  bool FileIsOpen() override { return true; }
  void PrepareFlushFile() override {}
  void FlushFile(bool, TzbBaseReplicationLog*) override {}
  void OpenFile(TzbOpenMode, TzbShareMode, bool, bool) override {}
  int64_t PositionFileEOF() override { return FileSize(); }
  uint32_t ReadFile(uint32_t, void*) override { return 0; }
  void ReadFileExact(uint32_t, void*) override {}
  uint32_t ReadFileAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    ReadFileExactAt(aOffset, aToRead, aBuffer);
    return aToRead;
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
    ReadFileExactAt(int64_t{aBlock.robBlockNum} * fiBlockSizeBytes, fiBlockSizeBytes, aBlock.CacheBlock()->cbBlock);
  }
  void WriteBlock(TzbReadOnlyBlock&) override {}
  void RollbackUnwritten() override {}
};

// A table file in memory that writes at a flush what the cache handed in.
// Reads can be held up, preparing and flushing can be made to fail.
class TMemFile : public TFileStub {
 public:
  std::vector<uint8_t> Data;
  std::vector<TzbReadOnlyBlock*> Pending;
  bool FailPrepare = false;
  bool FailFlush = false;
  int Syncs = 0;  // fail-safe flushes
  std::atomic<int> BlockReads{0};
  std::function<void(TzbBlockNumber)> OnRead;     // runs in a block read, the cache lock let go
  std::function<void()> OnFlush;                  // runs at the start of a flush
  std::function<void(TzbBlockNumber)> OnWritten;  // runs for each block a flush writes
  std::atomic<bool> Flushing{false};
  std::atomic<int> Overlaps{0};  // pending list touched during a flush of this file

  void PrepareFlushFile() override {
    if (Flushing) ++Overlaps;
    if (FailPrepare) throw EzbBaseFileException(9218, "INTERNAL: Error when setting end-of-file");
  }
  void FlushFile(bool aFailSafe, TzbBaseReplicationLog*) override {
    Flushing = true;
    if (OnFlush) OnFlush();
    if (FailFlush) {
      Flushing = false;
      throw EzbBaseFileException(9218, "INTERNAL: Error when writing to file");
    }
    // A block written and no longer unwritten may be freed at once by a trim
    // on another thread: each is listed once, and nothing of it is read after.
    std::vector<const TzbReadOnlyBlock*> done;
    for (TzbReadOnlyBlock* b : Pending) {
      if (std::find(done.begin(), done.end(), b) != done.end()) continue;
      done.push_back(b);
      const TzbBlockNumber n = b->robBlockNum;
      const size_t offset = size_t{n} * fiBlockSizeBytes;
      if (Data.size() < offset + fiBlockSizeBytes) Data.resize(offset + fiBlockSizeBytes);
      std::memcpy(Data.data() + offset, b->CacheBlock()->Block(), fiBlockSizeBytes);
      b->SetUnwritten(false);
      if (OnWritten) OnWritten(n);
    }
    Pending.clear();
    if (aFailSafe) ++Syncs;
    Flushing = false;
  }
  int64_t FileSize() override { return static_cast<int64_t>(Data.size()); }
  void ReadFileExactAt(int64_t aOffset, uint32_t aToRead, void* aBuffer) override {
    if (aOffset < 0 || aOffset + aToRead > static_cast<int64_t>(Data.size()))
      throw EzbBaseFileException(9217, "INTERNAL: Could not read exact number of bytes from file");
    std::memcpy(aBuffer, Data.data() + aOffset, aToRead);
  }
  void ReadBlock(TzbReadOnlyBlock& aBlock) override {
    ++BlockReads;
    if (OnRead) OnRead(aBlock.robBlockNum);
    TFileStub::ReadBlock(aBlock);
  }
  void WriteBlock(TzbReadOnlyBlock& aBlock) override {
    if (Flushing) ++Overlaps;
    aBlock.SetUnwritten(true);
    Pending.push_back(&aBlock);
  }
  void RollbackUnwritten() override {
    for (TzbReadOnlyBlock* b : Pending) b->RollbackUnwritten();
    Pending.clear();
  }

  // A header of the test format and aBlocks data blocks of 4 KB, each naming
  // itself, its payload the low byte of its number.
  void Format(uint32_t aBlocks) {
    RegisterFormat();
    Data.assign(size_t{aBlocks + 1} * kBlock, 0);
    THeader* header = HeaderOf(Data.data());
    std::memcpy(header->Common.bchSignature, kSignature.data(), 4);
    header->Common.bchLSN = 1;
    header->Version = zbVersionNumber;
    header->BlockSize = zbbs4k;
    header->UsedBlocks = aBlocks + 1;
    for (uint32_t n = 1; n <= aBlocks; ++n) {
      auto* common = reinterpret_cast<TzbBlockCommonHeader*>(At(n));
      common->bchThisBlock = n;
      common->bchLSN = 1;
      At(n)[kPayload] = static_cast<uint8_t>(n);
    }
  }

  uint8_t* At(TzbBlockNumber aBlock) { return Data.data() + size_t{aBlock} * fiBlockSizeBytes; }
  uint8_t DiskPayload(TzbBlockNumber aBlock) const { return Data.at(size_t{aBlock} * fiBlockSizeBytes + kPayload); }
  TzbLSN DiskLSN(TzbBlockNumber aBlock) const {
    return reinterpret_cast<const TzbBlockCommonHeader*>(Data.data() + size_t{aBlock} * fiBlockSizeBytes)->bchLSN;
  }
};

class TTrans : public TzbBaseTransaction {
 public:
  explicit TTrans(TzbBufferManager* aBufMgr, bool aSnapshot = false)
      : TzbBaseTransaction(aBufMgr, nullptr, aSnapshot, false) {}
  void Commit() override { btBufferManager->CommitTransaction(this, nullptr, false); }
  void Rollback() override { btBufferManager->RollbackTransaction(this); }
};

// A buffer manager and the in-memory files it caches. Test fixtures derive
// from it and call CloseFiles() in TearDown, so that a failing check there
// fails the test rather than ending the run.
class TCache {
 public:
  TCache() : fBufMgr(zbNew<TzbBufferManager>("/tmp")) {}
  virtual ~TCache() = default;

  void CloseFiles() {
    for (auto& f : fFiles) fBufMgr->RemoveFile(f.get());
    fFiles.clear();
  }

  // A file known to the buffer manager, not yet opened.
  TMemFile* NewFile(TzbFileAttributes aAttributes = 0) {
    fFiles.emplace_back(zbNew<TMemFile>());
    TMemFile* file = fFiles.back().get();
    file->fiName = "t" + std::to_string(fFiles.size()) + ".zb";
    file->fiAttributes = aAttributes;
    file->fiBufMgr = fBufMgr.get();
    return file;
  }
  // Reads the header of a file laid out beforehand.
  TMemFile* Attach(TMemFile* aFile) {
    TzbReleaseMethod release;
    PzbBlock header = nullptr;
    bool readOnly = false;
    const uint32_t result = fBufMgr->AddFile(aFile, nullptr, {}, false, release, header, readOnly);
    if (result != 0) throw EzbBaseException(result, "the test file could not be opened");
    release(header);
    return aFile;
  }
  // A file of aBlocks data blocks, laid out by TMemFile::Format.
  TMemFile* OpenFile(uint32_t aBlocks, TzbFileAttributes aAttributes = 0) {
    TMemFile* file = NewFile(aAttributes);
    file->Format(aBlocks);
    return Attach(file);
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
  uint8_t Read(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, TzbBlockNumber aBlock) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, aBlock, false, release);
    const uint8_t value = p[kPayload];
    release(p);
    return value;
  }
  // The used-block count in the header, as the header access keeps it.
  void SetUsedBlocks(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, uint32_t aUsed) {
    TzbReleaseMethod release;
    PzbBlock p = fBufMgr->GetBlock(aFile, aTrans, 0, true, release);
    HeaderOf(p)->UsedBlocks = aUsed;
    aFile->fiTransUsedBlocks = aUsed;
    release(p);
  }

  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::vector<std::unique_ptr<TMemFile>> fFiles;
};

// A table file on disk in a directory of its own, removed at the end. The
// engine-test fixtures derive from it and open and close the file again to
// see what reached the disk.
class TDiskTable {
 public:
  explicit TDiskTable(const std::string& aPrefix)
      : fDir((std::filesystem::temp_directory_path() / (aPrefix + "XXXXXX")).string()) {
    if (mkdtemp(fDir.data()) == nullptr) throw EOSError("cannot create " + fDir, static_cast<uint32_t>(errno));
  }
  virtual ~TDiskTable() {
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  // A new file still needs its header; an existing one has it read by ReadHeader.
  void OpenTable(bool aCreate) {
    fBufMgr.reset(zbNew<TzbBufferManager>(fDir));
    fFile.reset(TzbBaseFile::Alloc(true, fDir + "/table.zb", fBufMgr.get()));
    fFile->OpenFile(omReadWrite, smExclusive, false, aCreate);
  }
  void ReadHeader() {
    TzbReleaseMethod release;
    PzbBlock header = nullptr;
    bool readOnly = false;
    const uint32_t result = fBufMgr->AddFile(fFile.get(), nullptr, {}, false, release, header, readOnly);
    if (result != 0) throw EzbBaseException(result, "the test table could not be opened");
    release(header);
  }
  void CloseTable() {
    if (!fFile) return;
    fBufMgr->RemoveFile(fFile.get());
    fFile->CloseFile();
    fFile.reset();
    fBufMgr.reset();
  }
  // Commits and flushes, syncing the file.
  void Commit(TzbBaseTransaction& aTrans) {
    TzbFlushList list;
    fBufMgr->CommitTransaction(&aTrans, &list, false);
    list.Flush(true);
  }

  std::string fDir;
  std::unique_ptr<TzbBufferManager> fBufMgr;
  std::unique_ptr<TzbBaseFile> fFile;
};

}  // namespace zbStorageTest
