// needs sqlite3
//
// A commit of 1 and 10 changed 4 KB blocks of a 100-block table file, at 1, 8
// and 16 threads (each thread its own table in one shared cache), against a
// plain pwrite loop over the same blocks and against an SQLite transaction
// that rewrites as many 4 KB rows (each thread its own database).
//
// Like is set against like: the commit here has no journal, so its flush
// with fdatasync ("durable=1") is measured against pwrite + fdatasync, the
// floor of any durable write; its flush without a sync ("durable=0") is no
// durable commit at all and is set against pwrite alone. SQLite in WAL mode
// with synchronous=FULL is the durable transactional peer, synchronous=OFF
// its undurable form. Every iteration changes its blocks and commits them;
// items_per_second counts commits of all threads together (median of three
// runs). Every run checks what reached the file or the database.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchBlockFile.h"
#include "bench/zbBenchSupport.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileImplWin32.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;
using zbBench::Fail;

constexpr uint32_t kCommitDataBlocks = 100;

std::string CommitTempDir() { return zbBench::TempDir("zbsrCommitBench"); }

// A table file of a header and kCommitDataBlocks blocks, created by one commit.
// The cache all threads' tables share, as a server's sessions do.
TzbBufferManager* SharedBufMgr() {
  static TzbBufferManager* bufMgr = [] {
    RegisterFormat();
    TzbBufferManager* b = zbNew<TzbBufferManager>(std::filesystem::temp_directory_path().string());
    b->SetMaxRAM(256);
    return b;
  }();
  return bufMgr;
}

class TCommitTable {
 public:
  TCommitTable() : fDir(CommitTempDir()), fBufMgr(SharedBufMgr()) {
    fFile = std::make_unique<zbBench::TBlockFile>(fDir, fBufMgr, kCommitDataBlocks);
  }
  ~TCommitTable() {
    fFile.reset();
    std::filesystem::remove_all(fDir);
  }

  void Change(TzbBaseTransaction& aTrans, int aBlocks, uint8_t aValue) { fFile->Change(aTrans, aBlocks, aValue); }
  void Commit(TzbBaseTransaction& aTrans, bool aDurable) { fFile->Commit(aTrans, aDurable); }
  uint8_t OnDisk(TzbBlockNumber aBlock) const { return fFile->OnDisk(aBlock); }

  TzbBufferManager* BufMgr() const { return fBufMgr; }

 private:
  std::string fDir;
  TzbBufferManager* fBufMgr;
  std::unique_ptr<zbBench::TBlockFile> fFile;
};

void BM_Commit(benchmark::State& aState) {
  const int blocks = static_cast<int>(aState.range(0));
  const bool durable = aState.range(1) != 0;
  TCommitTable table;
  uint8_t value = 0;
  for (auto _ : aState) {
    TTrans trans(table.BufMgr());
    table.Change(trans, blocks, ++value);
    table.Commit(trans, durable);
  }
  if (table.OnDisk(static_cast<TzbBlockNumber>(blocks)) != value) Fail("commit");
  aState.SetLabel(durable ? "unjournalled flush + fdatasync: set against RawWrite durable=1"
                          : "unjournalled flush, no sync, not durable: set against RawWrite durable=0");
  aState.SetItemsProcessed(aState.iterations());
}

void BM_RawWrite(benchmark::State& aState) {
  const int blocks = static_cast<int>(aState.range(0));
  const bool durable = aState.range(1) != 0;
  const std::string dir = CommitTempDir();
  const std::string name = dir + "/raw";
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, off_t{kCommitDataBlocks + 1} * kBlock) != 0) Fail("create");
  std::vector<std::vector<uint8_t>> images(blocks, std::vector<uint8_t>(kBlock));
  uint8_t value = 0;
  for (auto _ : aState) {
    ++value;
    for (auto& image : images) std::memset(image.data(), value, kBlock);
    for (int i = 0; i < blocks; ++i)
      if (pwrite(fd, images[i].data(), kBlock, off_t{i + 1} * kBlock) != kBlock) Fail("pwrite");
    if (durable && fdatasync(fd) != 0) Fail("fdatasync");
  }
  uint8_t back = 0;
  if (pread(fd, &back, 1, off_t{blocks} * kBlock) != 1 || back != value) Fail("raw write");
  close(fd);
  std::filesystem::remove_all(dir);
  aState.SetLabel(durable ? "pwrite + fdatasync: the durable floor" : "pwrite only");
  aState.SetItemsProcessed(aState.iterations());
}

void BM_SQLite(benchmark::State& aState) {
  const int blocks = static_cast<int>(aState.range(0));
  const bool durable = aState.range(1) != 0;
  zbBench::TSqliteBlocks db("zbsrCommitBench", "PRAGMA journal_mode=WAL",
                            durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", kCommitDataBlocks, kBlock);
  uint8_t value = 0;
  for (auto _ : aState) {
    std::memset(db.Image().data(), ++value, kBlock);
    db.Commit(blocks);
  }
  if (db.LastByte(blocks) != value) Fail("sqlite commit");
  aState.SetLabel(durable ? "WAL, synchronous=FULL: durable atomic commit" : "WAL, synchronous=OFF: not durable");
  aState.SetItemsProcessed(aState.iterations());
}

void CommitArgs(benchmark::internal::Benchmark* aBench) {
  aBench->ArgNames({"blocks", "durable"});
  for (int durable : {0, 1})
    for (int blocks : {1, 10}) aBench->Args({blocks, durable});
  aBench->Threads(1)->Threads(8)->Threads(16)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_Commit)->Apply(CommitArgs);
BENCHMARK(BM_RawWrite)->Apply(CommitArgs);
BENCHMARK(BM_SQLite)->Apply(CommitArgs);
