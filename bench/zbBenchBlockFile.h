#pragma once
// The block table file the commit benchmarks rewrite: "t.zb" of the test
// format with a header and aBlocks data blocks, created by one synced
// commit through a buffer manager the caller owns.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "bench/zbBenchSupport.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileImplWin32.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace zbBench {

class TBlockFile {
 public:
  TBlockFile(const std::string& aDir, TzbBufferManager* aBufMgr, uint32_t aBlocks)
      : fName(aDir + "/t.zb"), fBufMgr(aBufMgr) {
    using namespace zbStorageTest;
    fFile.reset(TzbBaseFile::Alloc(true, fName, fBufMgr));
    fFile->OpenFile(omReadWrite, smExclusive, false, true);
    zbStorageTest::TTrans trans(fBufMgr);
    if (fFile->AddHeader(&trans, {}, kSignature) != 0) Fail("header");
    TzbReleaseMethod release;
    PzbBlock header = fBufMgr->GetBlock(fFile.get(), &trans, 0, true, release);
    HeaderOf(header)->UsedBlocks = aBlocks + 1;
    release(header);
    for (TzbBlockNumber n = 1; n <= aBlocks; ++n) {
      PzbBlock p = fBufMgr->AddBlock(fFile.get(), &trans, n, release);
      reinterpret_cast<TzbBlockCommonHeader*>(p)->bchThisBlock = n;
      release(p);
    }
    Commit(trans, true);
  }
  TBlockFile(const TBlockFile&) = delete;
  TBlockFile& operator=(const TBlockFile&) = delete;
  ~TBlockFile() {
    fBufMgr->RemoveFile(fFile.get());
    fFile->CloseFile();
  }

  // Blocks 1 .. aBlocks get aValue in all their payload.
  void Change(TzbBaseTransaction& aTrans, int aBlocks, uint8_t aValue) {
    for (TzbBlockNumber n = 1; n <= static_cast<TzbBlockNumber>(aBlocks); ++n) {
      TzbReleaseMethod release;
      PzbBlock p = fBufMgr->GetBlock(fFile.get(), &aTrans, n, true, release);
      std::memset(p + zbStorageTest::kPayload, aValue, zbStorageTest::kBlock - zbStorageTest::kPayload);
      release(p);
    }
  }
  void Commit(TzbBaseTransaction& aTrans, bool aDurable) {
    TzbFlushList list;
    fBufMgr->CommitTransaction(&aTrans, &list, false);
    list.Flush(aDurable);
  }
  // What the file holds at a block's payload, read past the cache.
  uint8_t OnDisk(TzbBlockNumber aBlock) const {
    uint8_t value = 0;
    const int fd = open(fName.c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, &value, 1, off_t{aBlock} * zbStorageTest::kBlock + zbStorageTest::kPayload) != 1)
      Fail("read back");
    close(fd);
    return value;
  }

 private:
  std::string fName;
  TzbBufferManager* fBufMgr;
  std::unique_ptr<TzbBaseFile> fFile;
};

}  // namespace zbBench
