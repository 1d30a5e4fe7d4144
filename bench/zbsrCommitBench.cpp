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
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileImplWin32.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

constexpr uint32_t kDataBlocks = 100;

void Fail(const char* aWhat) {
  std::fprintf(stderr, "benchmark result check failed: %s\n", aWhat);
  std::abort();
}

std::string TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "zbsrCommitBenchXXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) Fail("mkdtemp");
  return templ;
}

// A table file of a header and kDataBlocks blocks, created by one commit.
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

class TTable {
 public:
  TTable() : fDir(TempDir()), fBufMgr(SharedBufMgr()) {
    fFile.reset(TzbBaseFile::Alloc(true, fDir + "/t.zb", fBufMgr));
    fFile->OpenFile(omReadWrite, smExclusive, false, true);
    TTrans trans(fBufMgr);
    if (fFile->AddHeader(&trans, {}, kSignature) != 0) Fail("header");
    TzbReleaseMethod release;
    PzbBlock header = fBufMgr->GetBlock(fFile.get(), &trans, 0, true, release);
    HeaderOf(header)->UsedBlocks = kDataBlocks + 1;
    release(header);
    for (TzbBlockNumber n = 1; n <= kDataBlocks; ++n) {
      PzbBlock p = fBufMgr->AddBlock(fFile.get(), &trans, n, release);
      reinterpret_cast<TzbBlockCommonHeader*>(p)->bchThisBlock = n;
      release(p);
    }
    Commit(trans, true);
  }
  ~TTable() {
    fBufMgr->RemoveFile(fFile.get());
    fFile->CloseFile();
    fFile.reset();
    std::filesystem::remove_all(fDir);
  }

  void Change(TzbBaseTransaction& aTrans, int aBlocks, uint8_t aValue) {
    for (TzbBlockNumber n = 1; n <= static_cast<TzbBlockNumber>(aBlocks); ++n) {
      TzbReleaseMethod release;
      PzbBlock p = fBufMgr->GetBlock(fFile.get(), &aTrans, n, true, release);
      std::memset(p + kPayload, aValue, kBlock - kPayload);
      release(p);
    }
  }
  void Commit(TzbBaseTransaction& aTrans, bool aDurable) {
    TzbFlushList list;
    fBufMgr->CommitTransaction(&aTrans, &list, false);
    list.Flush(aDurable);
  }
  // What the file holds at a block's payload.
  uint8_t OnDisk(TzbBlockNumber aBlock) const {
    uint8_t value = 0;
    const int fd = open((fDir + "/t.zb").c_str(), O_RDONLY);
    if (fd < 0 || pread(fd, &value, 1, off_t{aBlock} * kBlock + kPayload) != 1) Fail("read back");
    close(fd);
    return value;
  }

  TzbBufferManager* BufMgr() const { return fBufMgr; }

 private:
  std::string fDir;
  TzbBufferManager* fBufMgr;
  std::unique_ptr<TzbBaseFile> fFile;
};

void BM_Commit(benchmark::State& aState) {
  const int blocks = static_cast<int>(aState.range(0));
  const bool durable = aState.range(1) != 0;
  TTable table;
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
  const std::string dir = TempDir();
  const std::string name = dir + "/raw";
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, off_t{kDataBlocks + 1} * kBlock) != 0) Fail("create");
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

void Exec(sqlite3* aDb, const char* aSql) {
  if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(aDb));
}

void BM_SQLite(benchmark::State& aState) {
  const int blocks = static_cast<int>(aState.range(0));
  const bool durable = aState.range(1) != 0;
  const std::string dir = TempDir();
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/bench.db").c_str(), &db) != SQLITE_OK) Fail("sqlite open");
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  Exec(db, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
  std::vector<uint8_t> image(kBlock);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO b VALUES(?, ?)", -1, &insert, nullptr);
  Exec(db, "BEGIN");
  for (uint32_t n = 1; n <= kDataBlocks; ++n) {
    sqlite3_bind_int(insert, 1, static_cast<int>(n));
    sqlite3_bind_blob(insert, 2, image.data(), kBlock, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
  sqlite3_stmt* update = nullptr;
  if (sqlite3_prepare_v2(db, "UPDATE b SET data = ? WHERE id = ?", -1, &update, nullptr) != SQLITE_OK)
    Fail("sqlite prepare");
  uint8_t value = 0;
  for (auto _ : aState) {
    std::memset(image.data(), ++value, kBlock);
    Exec(db, "BEGIN");
    for (int i = 1; i <= blocks; ++i) {
      sqlite3_bind_blob(update, 1, image.data(), kBlock, SQLITE_STATIC);
      sqlite3_bind_int(update, 2, i);
      if (sqlite3_step(update) != SQLITE_DONE) Fail("sqlite update");
      sqlite3_reset(update);
    }
    Exec(db, "COMMIT");
  }
  sqlite3_finalize(update);
  sqlite3_stmt* check = nullptr;
  sqlite3_prepare_v2(db, "SELECT data FROM b WHERE id = ?", -1, &check, nullptr);
  sqlite3_bind_int(check, 1, blocks);
  if (sqlite3_step(check) != SQLITE_ROW ||
      static_cast<const uint8_t*>(sqlite3_column_blob(check, 0))[kBlock - 1] != value)
    Fail("sqlite commit");
  sqlite3_finalize(check);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
  aState.SetLabel(durable ? "WAL, synchronous=FULL: durable atomic commit" : "WAL, synchronous=OFF: not durable");
  aState.SetItemsProcessed(aState.iterations());
}

void Args(benchmark::internal::Benchmark* aBench) {
  aBench->ArgNames({"blocks", "durable"});
  for (int durable : {0, 1})
    for (int blocks : {1, 10}) aBench->Args({blocks, durable});
  aBench->Threads(1)->Threads(8)->Threads(16)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_Commit)->Apply(Args);
BENCHMARK(BM_RawWrite)->Apply(Args);
BENCHMARK(BM_SQLite)->Apply(Args);
