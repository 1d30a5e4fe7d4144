// needs sqlite3
//
// One million 100-byte records (about 100 MB, larger than the processor
// caches) through the static record engine, against an SQLite rowid table
// with a 100-byte blob (WAL mode, synchronous=FULL: the durable peer) and
// against plain pwrite/pread of the same bytes packed into 4 KB blocks:
//   Insert     - all records in one transaction, its durable commit included
//                (the engine's flush syncs the file; the raw file is synced);
//   ReadRandom - records by their reference (rowid, offset) in random order,
//                at 1, 8 and 16 threads; each thread reads inside one
//                transaction of its own on both engines;
//   Scan       - every record in storage order.
// items_per_second counts records of all threads together; reads and scans
// give the median of five runs. Tables for Read and Scan are built once,
// outside the timed loops; every run checks the keys it saw.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "bench/zbBenchSupport.h"
#include "storage/zbseHeaderAccess.h"
#include "storage/zbseRecordEngineStatic.h"

namespace {

// Every store holds the same records, keyed 0 to 999,999: FillRecord puts the key into the first
// four bytes and RecordEngineStaticKeyOf takes it out again, which is how reads and scans prove
// what they got. Insert runs fill a fresh table or file per iteration and keep its set-up and
// removal off the clock. Read and scan runs share one fixture per store, a function-local static
// filled on first use and left unchanged by them. Random reads walk the fixture's shuffled keys
// from a start that depends on the thread; scans compare a count and a key sum with the expected
// totals.
constexpr uint32_t kRecordEngineStaticRecords = 1000000;
constexpr uint32_t kLength = 100;
constexpr uint32_t kBlock = 4096;
// 4096 / 100 rounds down to 40, so a raw block carries 4,000 bytes of records and 96 unused bytes,
// and no record crosses a block boundary.
constexpr uint32_t kPerRawBlock = kBlock / kLength;

using zbBench::Fail;
using zbBench::TTrans;

std::string RecordEngineStaticTempDir() { return zbBench::TempDir("zbseStaticBench"); }

// Spreads the key's low byte over the whole record, then lays the key over the first four bytes.
// In the other order the fill would wipe out the key. aRecord needs room for kLength bytes.
void FillRecord(uint8_t* aRecord, uint32_t aKey) {
  std::memset(aRecord, static_cast<int>(aKey & 0xFF), kLength);
  std::memcpy(aRecord, &aKey, 4);
}

// Copies the bytes instead of casting the pointer, because a record inside a block or a blob need
// not be aligned for a uint32_t.
uint32_t RecordEngineStaticKeyOf(const uint8_t* aRecord) {
  uint32_t key;
  std::memcpy(&key, aRecord, 4);
  return key;
}

// Sum of the keys 0 .. kRecordEngineStaticRecords - 1: what a pass over all records must see.
constexpr uint64_t kKeySum = uint64_t{kRecordEngineStaticRecords} * (kRecordEngineStaticRecords - 1) / 2;

// The seed is fixed, so each fixture gets the same permutation and the three stores are read in
// the same order. Every key occurs exactly once.
std::vector<uint32_t> Shuffled() {
  std::vector<uint32_t> order(kRecordEngineStaticRecords);
  for (uint32_t i = 0; i < kRecordEngineStaticRecords; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

// --- the static record engine ----------------------------------------------

class TStaticTable : public zbBench::TEngineFile {
 public:
  TStaticTable() : TEngineFile("zbseStaticBench", 1024, true) {
    fDict.FieldsDescriptor()->AddField("Key", "", zbtInt32, 0, 0, false);
    fDict.FieldsDescriptor()->AddField("Data", "", zbtByteArray, 92, 0, false);
    // The fields themselves take 4 + 92 = 96 bytes; the descriptor must arrive at 100 in total,
    // since FillRecord and the read buffers work with kLength.
    if (fDict.FieldsDescriptor()->RecordLength() != int32_t{kLength}) Fail("record length");
    TTrans trans(fBufMgr.get());
    AddHeader(trans);
    // The header and the engine are set up in one transaction, committed here in the constructor,
    // so that Fill times only the records and their commit.
    fEngine = TzbBaseRecordEngine::CreateEngine(fDict, {fAccess.get()}, &trans);
    Commit(trans);
  }
  // All records in one transaction; their references by key.
  void Fill(std::vector<int64_t>& aRefs) {
    // Sized up front because AddRecord stores each new reference straight into the element of its
    // key.
    aRefs.resize(kRecordEngineStaticRecords);
    TTrans trans(fBufMgr.get());
    uint8_t record[kLength];
    for (uint32_t key = 0; key < kRecordEngineStaticRecords; ++key) {
      FillRecord(record, key);
      fEngine->AddRecord(&trans, aRefs[key], record);
    }
    Commit(trans);
  }
  uint32_t Count() {
    TTrans trans(fBufMgr.get());
    uint32_t count = 0;
    fEngine->GetRecordCount(&trans, count);
    return count;
  }

  TzbBaseRecordEngine& Engine() const { return *fEngine; }

 private:
  // Members go in reverse order of declaration: the engine is destroyed before the dictionary it
  // was created from, and both before the base class's buffer manager and file access.
  TzbDataDictionary fDict;
  std::unique_ptr<TzbBaseRecordEngine> fEngine;
};

// Built on first use, for the read and scan runs.
struct TStaticFixture {
  TStaticTable Table;
  std::vector<int64_t> Refs;
  std::vector<uint32_t> Order = Shuffled();
  TStaticFixture() { Table.Fill(Refs); }
};
// Initialisation of a local static is thread-safe: with several benchmark threads one builds the
// table and the others wait. Callers fetch the fixture ahead of their loop, so the build is not
// measured.
TStaticFixture& StaticFixture() {
  static TStaticFixture fixture;
  return fixture;
}

void BM_Static_Insert(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto table = std::make_unique<TStaticTable>();
    std::vector<int64_t> refs;
    // Takes the vector's memory while the clock is stopped, so the resize in Fill does not
    // allocate in the timed part.
    refs.reserve(kRecordEngineStaticRecords);
    aState.ResumeTiming();
    table->Fill(refs);
    aState.PauseTiming();
    if (table->Count() != kRecordEngineStaticRecords) Fail("static insert count");
    // Destroys the table while the clock is still stopped; left to the end of the scope, it would
    // be counted.
    table.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineStaticRecords);
}

void BM_Static_ReadRandom(benchmark::State& aState) {
  TStaticFixture& f = StaticFixture();
  uint8_t record[kLength];
  TTrans trans(f.Table.BufMgr());
  // Threads start 62,500 positions apart: thread 0 at 0, thread 15 at 937,500. With more than 16
  // threads the start would reach 1,000,000, past the end of Order.
  uint32_t i = static_cast<uint32_t>(aState.thread_index()) * (kRecordEngineStaticRecords / 16);
  for (auto _ : aState) {
    const uint32_t key = f.Order[i];
    f.Table.Engine().ReadRecord(&trans, f.Refs[key], record);
    if (RecordEngineStaticKeyOf(record) != key) Fail("static read");
    // Wraps to the first position after the last one, since the number of iterations is not tied
    // to the number of records.
    i = i + 1 < kRecordEngineStaticRecords ? i + 1 : 0;
  }
  aState.SetItemsProcessed(aState.iterations());
}

struct TScanSum {
  uint64_t Sum = 0;
  uint32_t Count = 0;
};

// Iterate calls this for each record, with the TScanSum passed through as the cookie. The
// reference is not needed, and rirContinue keeps the pass going.
TzbRecordIteratorResult AddKey(void* aCookie, int64_t, PzbByteArray aRecord) {
  auto& s = *static_cast<TScanSum*>(aCookie);
  s.Sum += RecordEngineStaticKeyOf(aRecord);
  ++s.Count;
  return rirContinue;
}

void BM_Static_Scan(benchmark::State& aState) {
  TStaticFixture& f = StaticFixture();
  for (auto _ : aState) {
    TTrans trans(f.Table.BufMgr());
    TScanSum s;
    int64_t ref = 0;
    PzbByteArray data = nullptr;  // addresses in the cache, no copies
    f.Table.Engine().Iterate(&trans, ref, &data, &AddKey, &s, nullptr);
    // The sum catches what the count misses: with key 5 seen twice and key 7 not at all the count
    // is right, but the sum is 2 short.
    if (s.Count != kRecordEngineStaticRecords || s.Sum != kKeySum) Fail("static scan");
  }
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineStaticRecords);
}

// --- SQLite -------------------------------------------------------------------

void RecordEngineStaticExec(sqlite3* aDb, const char* aSql) {
  if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(aDb));
}

class TSqliteTable {
 public:
  TSqliteTable() : fDir(RecordEngineStaticTempDir()) {
    fDb = Open();
    // WAL mode is recorded in the database file, so connections opened later use it too. The
    // settings made in Open belong to a connection and are repeated for each.
    RecordEngineStaticExec(fDb, "PRAGMA journal_mode=WAL");
    RecordEngineStaticExec(fDb, "CREATE TABLE t(data BLOB NOT NULL)");
  }
  ~TSqliteTable() {
    // The connection is closed before its files are removed. Statements must be finalized by then,
    // or sqlite3_close refuses with SQLITE_BUSY.
    sqlite3_close(fDb);
    std::filesystem::remove_all(fDir);
  }

  void Fill() {
    RecordEngineStaticExec(fDb, "BEGIN");
    sqlite3_stmt* stmt = Prepare("INSERT INTO t(rowid, data) VALUES(?, ?)");
    uint8_t record[kLength];
    for (uint32_t key = 0; key < kRecordEngineStaticRecords; ++key) {
      FillRecord(record, key);
      // Rowids run from 1 to 1,000,000, one above the key: key 0 is row 1. The random read applies
      // the same shift.
      sqlite3_bind_int64(stmt, 1, int64_t{key} + 1);
      // SQLITE_STATIC makes SQLite use the buffer without copying it, so record must stay
      // unchanged until the step is done; it is refilled only after the reset.
      sqlite3_bind_blob(stmt, 2, record, kLength, SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    RecordEngineStaticExec(fDb, "COMMIT");
  }
  sqlite3_stmt* Prepare(const char* aSql) { return Prepare(fDb, aSql); }
  static sqlite3_stmt* Prepare(sqlite3* aDb, const char* aSql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(aDb, aSql, -1, &stmt, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(aDb));
    return stmt;
  }
  // A connection of its own, for one thread: durable commits, 1 GB of cache
  // as the engine's, and the file mapped so that connections share its pages.
  sqlite3* Open() const {
    sqlite3* db = nullptr;
    if (sqlite3_open((fDir + "/bench.db").c_str(), &db) != SQLITE_OK) Fail("sqlite open");
    RecordEngineStaticExec(db, "PRAGMA synchronous=FULL");
    // A negative cache_size counts in KiB instead of pages: 1,048,576 KiB is 1 GB.
    RecordEngineStaticExec(db, "PRAGMA cache_size=-1048576");
    RecordEngineStaticExec(db, "PRAGMA mmap_size=1073741824");
    return db;
  }

 private:
  std::string fDir;
  sqlite3* fDb = nullptr;
};

struct TSqliteFixture {
  TSqliteTable Table;
  std::vector<uint32_t> Order = Shuffled();
  TSqliteFixture() { Table.Fill(); }
};
TSqliteFixture& SqliteFixture() {
  static TSqliteFixture fixture;
  return fixture;
}

void BM_SQLite_Insert(benchmark::State& aState) {
  for (auto _ : aState) {
    aState.PauseTiming();
    auto table = std::make_unique<TSqliteTable>();
    aState.ResumeTiming();
    table->Fill();
    aState.PauseTiming();
    sqlite3_stmt* stmt = table->Prepare("SELECT count(*) FROM t");
    if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_int64(stmt, 0) != kRecordEngineStaticRecords) Fail("sqlite count");
    // Has to come before table.reset(), whose destructor closes the connection this statement
    // belongs to.
    sqlite3_finalize(stmt);
    table.reset();
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineStaticRecords);
}

void BM_SQLite_ReadRandom(benchmark::State& aState) {
  TSqliteFixture& f = SqliteFixture();
  sqlite3* db = f.Table.Open();
  sqlite3_stmt* stmt = TSqliteTable::Prepare(db, "SELECT data FROM t WHERE rowid = ?");
  uint8_t record[kLength];
  uint32_t i = static_cast<uint32_t>(aState.thread_index()) * (kRecordEngineStaticRecords / 16);
  // Holds one read transaction over the whole loop; otherwise each SELECT would open and close its
  // own.
  RecordEngineStaticExec(db, "BEGIN");
  for (auto _ : aState) {
    const uint32_t key = f.Order[i];
    sqlite3_bind_int64(stmt, 1, int64_t{key} + 1);
    if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_bytes(stmt, 0) != int{kLength}) Fail("sqlite read");
    // The blob pointer is valid only until the statement is stepped, reset or finalized, so the
    // copy precedes the reset. The reset in turn is needed before the next bind.
    std::memcpy(record, sqlite3_column_blob(stmt, 0), kLength);
    sqlite3_reset(stmt);
    if (RecordEngineStaticKeyOf(record) != key) Fail("sqlite read key");
    i = i + 1 < kRecordEngineStaticRecords ? i + 1 : 0;
  }
  RecordEngineStaticExec(db, "COMMIT");
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  aState.SetItemsProcessed(aState.iterations());
}

void BM_SQLite_Scan(benchmark::State& aState) {
  TSqliteFixture& f = SqliteFixture();
  sqlite3_stmt* stmt = f.Table.Prepare("SELECT data FROM t");
  for (auto _ : aState) {
    TScanSum s;
    // The loop ends on an error just as on the last row; the check of count and sum below tells
    // the two apart.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      s.Sum += RecordEngineStaticKeyOf(static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0)));
      ++s.Count;
    }
    sqlite3_reset(stmt);
    if (s.Count != kRecordEngineStaticRecords || s.Sum != kKeySum) Fail("sqlite scan");
  }
  sqlite3_finalize(stmt);
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineStaticRecords);
}

// --- raw pwrite/pread ------------------------------------------------------------

off_t RawOffset(uint32_t aKey) { return off_t{aKey / kPerRawBlock} * kBlock + (aKey % kPerRawBlock) * kLength; }

// Records packed 40 to a 4 KB block, each block written once.
void RawFill(int aFd) {
  // One buffer serves all blocks; its last 96 bytes stay zero.
  std::vector<uint8_t> block(kBlock, 0);
  for (uint32_t key = 0; key < kRecordEngineStaticRecords; ++key) {
    FillRecord(block.data() + (key % kPerRawBlock) * kLength, key);
    // Writes when slot 39 is filled, and after the last record in case the count is no multiple of
    // 40. For 1,000,000 records both fall together, giving 25,000 blocks.
    if (key % kPerRawBlock == kPerRawBlock - 1 || key == kRecordEngineStaticRecords - 1)
      if (pwrite(aFd, block.data(), kBlock, off_t{key / kPerRawBlock} * kBlock) != kBlock) Fail("pwrite");
  }
}

struct TRawFixture {
  std::string Dir = RecordEngineStaticTempDir();
  int Fd = -1;
  std::vector<uint32_t> Order = Shuffled();
  TRawFixture() {
    Fd = open((Dir + "/raw").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (Fd < 0) Fail("raw open");
    // Not synced, since this file only serves reads and durability plays no part in them.
    RawFill(Fd);
  }
  ~TRawFixture() {
    close(Fd);
    std::filesystem::remove_all(Dir);
  }
};
TRawFixture& RawFixture() {
  static TRawFixture fixture;
  return fixture;
}

void BM_Raw_Insert(benchmark::State& aState) {
  const std::string dir = RecordEngineStaticTempDir();
  const std::string name = dir + "/raw";
  for (auto _ : aState) {
    aState.PauseTiming();
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) Fail("raw create");
    aState.ResumeTiming();
    RawFill(fd);
    // Part of the timed work: without it the run would measure copies into the page cache, not a
    // durable insert.
    if (fdatasync(fd) != 0) Fail("raw sync");
    aState.PauseTiming();
    uint8_t record[kLength];
    if (pread(fd, record, kLength, RawOffset(kRecordEngineStaticRecords - 1)) != kLength || RecordEngineStaticKeyOf(record) != kRecordEngineStaticRecords - 1)
      Fail("raw insert");
    close(fd);
    aState.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineStaticRecords);
}

void BM_Raw_ReadRandom(benchmark::State& aState) {
  TRawFixture& f = RawFixture();
  uint8_t record[kLength];
  uint32_t i = static_cast<uint32_t>(aState.thread_index()) * (kRecordEngineStaticRecords / 16);
  for (auto _ : aState) {
    const uint32_t key = f.Order[i];
    // pread takes its own offset and leaves the file position alone, so all threads can share one
    // descriptor. Key 41 lies in block 1, slot 1, at 4096 + 100 = 4196.
    if (pread(f.Fd, record, kLength, RawOffset(key)) != kLength || RecordEngineStaticKeyOf(record) != key) Fail("raw read");
    i = i + 1 < kRecordEngineStaticRecords ? i + 1 : 0;
  }
  aState.SetItemsProcessed(aState.iterations());
}

void BM_Raw_Scan(benchmark::State& aState) {
  TRawFixture& f = RawFixture();
  std::vector<uint8_t> block(kBlock);
  // Rounds up so that a partly filled last block is read too; here (1,000,000 + 39) / 40 gives
  // 25,000.
  const uint32_t blocks = (kRecordEngineStaticRecords + kPerRawBlock - 1) / kPerRawBlock;
  for (auto _ : aState) {
    TScanSum s;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (pread(f.Fd, block.data(), kBlock, off_t{b} * kBlock) <= 0) Fail("raw scan read");
      // Limits the last block to the records it really holds, so that leftovers behind them are
      // not counted.
      const uint32_t n = std::min(kPerRawBlock, kRecordEngineStaticRecords - b * kPerRawBlock);
      for (uint32_t i = 0; i < n; ++i) {
        s.Sum += RecordEngineStaticKeyOf(block.data() + i * kLength);
        ++s.Count;
      }
    }
    if (s.Count != kRecordEngineStaticRecords || s.Sum != kKeySum) Fail("raw scan");
  }
  aState.SetItemsProcessed(aState.iterations() * kRecordEngineStaticRecords);
}

}  // namespace

// Wall-clock time is used because waiting for the disk costs hardly any CPU time. The count is
// fixed at three, as each iteration builds a whole table.
BENCHMARK(BM_Static_Insert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SQLite_Insert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Raw_Insert)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The thread counts here are bound to the start positions of the random reads, which divide the
// keys by 16; raise both together.
void Threads(benchmark::internal::Benchmark* aBench) {
  aBench->Threads(1)->Threads(8)->Threads(16)->UseRealTime()->MinTime(0.5)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Static_ReadRandom)->Apply(Threads);
BENCHMARK(BM_SQLite_ReadRandom)->Apply(Threads);
BENCHMARK(BM_Raw_ReadRandom)->Apply(Threads);
// One iteration is a whole pass over the records, run by a single thread.
BENCHMARK(BM_Static_Scan)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SQLite_Scan)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Raw_Scan)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
