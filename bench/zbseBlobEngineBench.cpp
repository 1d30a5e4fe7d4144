// needs sqlite3
//
// Writing and reading a BLOB of 1 MB and of 100 MB, in pieces of 1 MB:
// through the default (segmented) BLOB engine of a table file, committed
// without a sync; against a plain pwrite/pread loop over a file; and
// against an SQLite BLOB written and read with incremental BLOB I/O
// (synchronous OFF). Every run checks what it read back.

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

#include "bench/zbBenchFail.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "foundation/zbllStreams.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbsrBlobEngineBase.h"
#include "tests/storage/zbStorageTestSupport.h"

namespace {

using namespace zbStorageTest;

// Three stores are measured alike: TBlobTable, TRawFile and TSQLite each offer Store and Load,
// which walk the bytes in steps of kPiece. A benchmark generates its bytes, builds a store of its
// own and shares no open file with the others. The write benchmarks time Store; the read
// benchmarks store once and time Load. What comes back is compared with the generated bytes, and a
// difference ends in Fail. Both measured sizes are whole multiples of kPiece, which
// TBlobTable::Load relies on.
constexpr uint32_t kPiece = 1 << 20;

using zbBench::Fail;

std::vector<uint8_t> BlobEngineBytes(uint32_t aSize) {
  std::vector<uint8_t> bytes(aSize);
  // The start value is fixed, so each call gives the same bytes and a comparison can be exact. The
  // unsigned product wraps at 2^32 by definition. Bits 16 to 23 are taken because the low bits of
  // such a generator repeat after short periods. The first x is 3554416254, x >> 16 is 54236, and
  // its low byte is 220.
  uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

// A table file whose BLOBs the default engine keeps.
class TBlobTable : public TDiskTable {
 public:
  // The BLOB descriptors are added first, since the engine is created from fDict. Header and
  // engine share one transaction, so a single Commit covers both.
  TBlobTable() : TDiskTable("zbseBlobBench") {
    auto* blob = static_cast<TzbHeapBlobDescriptor*>(fDict.AddBlobDescriptor());
    blob->AddHeapDescriptor()->AddBlockHeapDescriptor();
    OpenTable(true);
    fBufMgr->SetMaxRAM(512);
    fAccess.reset(zbNew<TzbBlockAccess>(fFile.get(), nullptr, "table", 0));
    fFile->fiStreamEngineName = "zb1xDefault";
    TTrans trans(fBufMgr.get());
    if (fFile->AddHeader(&trans, {}, kV2) != 0) Fail("header");
    fEngine = TzbBaseBlobEngine::CreateEngine(fDict, {fAccess.get()}, &trans);
    Commit(trans);
  }
  // The engine was given fAccess, and fAccess was given fFile, so they are released in that order
  // before the table closes. Left to the member destructors, both would still be alive during
  // CloseTable.
  ~TBlobTable() override {
    fEngine.reset();
    fAccess.reset();
    CloseTable();
  }

  // The whole BLOB goes into one transaction, however many pieces it has, and nr is what Load and
  // Delete need to find it again. The last piece is cut to what is left: 2.5 MB would go as 1 MB,
  // 1 MB and 0.5 MB.
  int64_t Store(const std::vector<uint8_t>& aBytes) {
    TTrans trans(fBufMgr.get());
    int64_t nr = 0;
    fEngine->AddBlob(&trans, nr);
    for (uint32_t at = 0; at < aBytes.size(); at += kPiece)
      fEngine->Write(&trans, nr, at, std::min<uint32_t>(kPiece, static_cast<uint32_t>(aBytes.size()) - at),
                     aBytes.data() + at);
    // Commit and flush are part of Store, so the timed write includes them.
    TzbFlushList list;
    fBufMgr->CommitTransaction(&trans, &list, false);
    list.Flush(false);
    return nr;
  }
  void Delete(int64_t aNr) {
    TTrans trans(fBufMgr.get());
    fEngine->DeleteBlob(&trans, aNr);
    TzbFlushList list;
    fBufMgr->CommitTransaction(&trans, &list, false);
    list.Flush(false);
  }
  // Reads in pieces into aBuffer.
  void Load(int64_t aNr, std::vector<uint8_t>& aBuffer) {
    TTrans trans(fBufMgr.get());
    TzbStaticMemoryStream stream(aBuffer.data(), static_cast<int32_t>(aBuffer.size()));
    // Each Read continues where the stream stands, so the pieces land in aBuffer in order. The
    // last request is not shortened as in Store: 100 MB is exactly 100 requests of kPiece. The
    // position check below catches a piece that came back short.
    for (uint32_t at = 0; at < aBuffer.size(); at += kPiece)
      if (fEngine->Read(&trans, aNr, at, kPiece, nullptr, stream) != 0) Fail("read");
    if (stream.Position() != static_cast<int64_t>(aBuffer.size())) Fail("read length");
    // The transaction only read, so there is nothing to commit.
    trans.Rollback();
  }

  TzbDataDictionary fDict;
  std::unique_ptr<TzbBlockAccess> fAccess;
  std::unique_ptr<TzbBaseBlobEngine> fEngine;
};

void BM_EngineWrite(benchmark::State& aState) {
  const auto size = static_cast<uint32_t>(aState.range(0));
  const std::vector<uint8_t> bytes = BlobEngineBytes(size);
  TBlobTable table;
  for (auto _ : aState) {
    const int64_t nr = table.Store(bytes);
    // Reading back, comparing and deleting stay out of the measured time, which leaves Store alone
    // in it.
    aState.PauseTiming();
    std::vector<uint8_t> back(size);
    table.Load(nr, back);
    if (back != bytes) Fail("engine content");
    // Keeps the BLOBs of earlier rounds from piling up; ten rounds of the larger size would
    // otherwise hold 1000 MB.
    table.Delete(nr);
    aState.ResumeTiming();
  }
  // The cast comes before the product, so it is computed in 64 bits: 100 rounds of 104857600 bytes
  // are already more than 2^32.
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * size);
}

void BM_EngineRead(benchmark::State& aState) {
  const auto size = static_cast<uint32_t>(aState.range(0));
  const std::vector<uint8_t> bytes = BlobEngineBytes(size);
  TBlobTable table;
  const int64_t nr = table.Store(bytes);
  std::vector<uint8_t> back(size);
  // Every Load starts a new stream at the front of the same buffer, so the comparison after the
  // loop sees the last round. The checks inside Load run in each round.
  for (auto _ : aState) table.Load(nr, back);
  if (back != bytes) Fail("engine content");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * size);
}

class TRawFile {
 public:
  TRawFile() : fTable("zbseBlobBenchRaw") {
    fFd = open((fTable.fDir + "/raw.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fFd < 0) Fail("open");
  }
  // The body runs before fTable is destroyed, so the descriptor is closed while the folder object
  // still exists.
  ~TRawFile() { close(fFd); }
  void Store(const std::vector<uint8_t>& aBytes) {
    for (size_t at = 0; at < aBytes.size(); at += kPiece)
      if (pwrite(fFd, aBytes.data() + at, std::min<size_t>(kPiece, aBytes.size() - at), static_cast<off_t>(at)) < 0)
        Fail("pwrite");
  }
  void Load(std::vector<uint8_t>& aBuffer) {
    for (size_t at = 0; at < aBuffer.size(); at += kPiece)
      if (pread(fFd, aBuffer.data() + at, std::min<size_t>(kPiece, aBuffer.size() - at), static_cast<off_t>(at)) < 0)
        Fail("pread");
  }

 private:
  TDiskTable fTable;  // only for its folder
  int fFd;
};

void BM_RawFileWrite(benchmark::State& aState) {
  const auto size = static_cast<uint32_t>(aState.range(0));
  const std::vector<uint8_t> bytes = BlobEngineBytes(size);
  TRawFile file;
  // Store begins at offset 0 each time, so from the second round on it overwrites a file that
  // already has its full length. Nothing here asks for a sync.
  for (auto _ : aState) file.Store(bytes);
  std::vector<uint8_t> back(size);
  file.Load(back);
  if (back != bytes) Fail("raw content");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * size);
}

void BM_RawFileRead(benchmark::State& aState) {
  const auto size = static_cast<uint32_t>(aState.range(0));
  const std::vector<uint8_t> bytes = BlobEngineBytes(size);
  TRawFile file;
  file.Store(bytes);
  std::vector<uint8_t> back(size);
  for (auto _ : aState) file.Load(back);
  if (back != bytes) Fail("raw content");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * size);
}

class TSQLite {
 public:
  TSQLite() : fFolder("zbseBlobBenchSQLite") {
    if (sqlite3_open((fFolder.fDir + "/bench.db").c_str(), &fDb) != SQLITE_OK) Fail("sqlite open");
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB)");
  }
  ~TSQLite() { sqlite3_close(fDb); }

  void Exec(const char* aSql) {
    if (sqlite3_exec(fDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(fDb));
  }
  // Row 1 is deleted and inserted again in one transaction; without the DELETE, a second Store
  // would break the primary key.
  void Store(const std::vector<uint8_t>& aBytes) {
    Exec("BEGIN");
    Exec("DELETE FROM b");
    sqlite3_stmt* insert = nullptr;
    // Incremental BLOB I/O cannot change the length of a value, so zeroblob first reserves the
    // full size for the pieces to overwrite.
    sqlite3_prepare_v2(fDb, "INSERT INTO b VALUES(1, zeroblob(?))", -1, &insert, nullptr);
    sqlite3_bind_int(insert, 1, static_cast<int>(aBytes.size()));
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_finalize(insert);
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(fDb, "main", "b", "data", 1, 1, &blob) != SQLITE_OK) Fail("sqlite blob open");
    for (size_t at = 0; at < aBytes.size(); at += kPiece)
      if (sqlite3_blob_write(blob, aBytes.data() + at, static_cast<int>(std::min<size_t>(kPiece, aBytes.size() - at)),
                             static_cast<int>(at)) != SQLITE_OK)
        Fail("sqlite blob write");
    sqlite3_blob_close(blob);
    Exec("COMMIT");
  }
  void Load(std::vector<uint8_t>& aBuffer) {
    sqlite3_blob* blob = nullptr;
    // The flag 0 opens the BLOB for reading, where Store passes 1 for writing.
    if (sqlite3_blob_open(fDb, "main", "b", "data", 1, 0, &blob) != SQLITE_OK) Fail("sqlite blob open");
    for (size_t at = 0; at < aBuffer.size(); at += kPiece)
      if (sqlite3_blob_read(blob, aBuffer.data() + at, static_cast<int>(std::min<size_t>(kPiece, aBuffer.size() - at)),
                            static_cast<int>(at)) != SQLITE_OK)
        Fail("sqlite blob read");
    sqlite3_blob_close(blob);
  }

 private:
  TDiskTable fFolder;  // only for its folder
  sqlite3* fDb = nullptr;
};

void BM_SQLiteWrite(benchmark::State& aState) {
  const auto size = static_cast<uint32_t>(aState.range(0));
  const std::vector<uint8_t> bytes = BlobEngineBytes(size);
  TSQLite db;
  for (auto _ : aState) db.Store(bytes);
  std::vector<uint8_t> back(size);
  db.Load(back);
  if (back != bytes) Fail("sqlite content");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * size);
}

void BM_SQLiteRead(benchmark::State& aState) {
  const auto size = static_cast<uint32_t>(aState.range(0));
  const std::vector<uint8_t> bytes = BlobEngineBytes(size);
  TSQLite db;
  db.Store(bytes);
  std::vector<uint8_t> back(size);
  for (auto _ : aState) db.Load(back);
  if (back != bytes) Fail("sqlite content");
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations()) * size);
}

void BlobEngineSizes(benchmark::internal::Benchmark* aBench) {
  // The arguments reach the benchmarks as range(0): 1048576 and 104857600 bytes. Wall time is used
  // because waiting for the disk would not show in CPU time.
  aBench->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_EngineWrite)->Apply(BlobEngineSizes);
BENCHMARK(BM_RawFileWrite)->Apply(BlobEngineSizes);
BENCHMARK(BM_SQLiteWrite)->Apply(BlobEngineSizes);
BENCHMARK(BM_EngineRead)->Apply(BlobEngineSizes);
BENCHMARK(BM_RawFileRead)->Apply(BlobEngineSizes);
BENCHMARK(BM_SQLiteRead)->Apply(BlobEngineSizes);
