// Sorting 1M records of 100 bytes (a random 32-bit key and 92 bytes of
// padding): std::sort of the records in memory, SQLite's ORDER BY over an
// unindexed table, the merge sort engine (every record put, then read back;
// its runs go to temporary tables of a server database), and a table
// cursor's in-place sort of a result set of those records. Each benchmark
// runs once; "vs_std_sort" and "vs_sqlite" are its time over theirs (which
// run first).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "platform/zbVariant.h"
#include "storage/zbseSortEngineMerge.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSortEngineMergeRows = 1000000;
constexpr int32_t kPad = 92;

// The record as std::sort sees it: the same 100 bytes.
struct TRecord {
  int32_t Key;
  uint8_t Pad[kPad];
  uint32_t Nulls;
};
static_assert(sizeof(TRecord) == 100);

// The keys, a started engine with a database on a folder of its own, the
// dictionary of the records (K, Pad; no index) with the sort index "ByK",
// and the same rows in SQLite.
class TSortEngineMergeWorld : public zbBench::TEngineWorld {
 public:
  TSortEngineMergeWorld() : TEngineWorld("zbseSortEngineMergeBench", 600000) {
    std::mt19937 random(42);
    fKeys.resize(kSortEngineMergeRows);
    for (int32_t& k : fKeys) k = static_cast<int32_t>(random());

    TzbFieldsDescriptor* fields = fDict.FieldsDescriptor();
    fields->AddField("K", "", zbtInt32, 0, 0, false);
    fields->AddField("Pad", "", zbtByteArray, kPad, 0, false);
    if (fields->RecordLength() != static_cast<int32_t>(sizeof(TRecord))) Fail("record length");
    fIndexDict.Assign(&fDict);
    fDict.RemoveIndicesDescriptor();
    fIndex = fIndexDict.EnsureIndicesDescriptor()->AddIndex("ByK", 0, idAll, "");
    static_cast<TzbCompKeyDescriptor*>(fIndex->KeyDescriptor())->Add("K");
    FillSqlite();
  }
  ~TSortEngineMergeWorld() override { sqlite3_close(fSqlite); }

  // Record aRow as the engine stores it.
  void Record(int32_t aRow, uint8_t* aRecord) {
    fDict.FieldsDescriptor()->InitRecord(aRecord);
    fDict.FieldsDescriptor()->SetRecordField(0, aRecord, &fKeys[static_cast<size_t>(aRow)]);
    uint8_t pad[kPad];
    std::memset(pad, aRow & 0xFF, kPad);
    fDict.FieldsDescriptor()->SetRecordField(1, aRecord, pad);
  }
  // A result set holding every record, written through its record engine.
  TzbServerTableCursor* FilledResultSet() {
    auto* cursor = static_cast<TzbServerTableCursor*>(fDb->sadCreateResultSet(&fDict, 600000));
    TzbServerBaseTable* table = cursor->Table();
    auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
    TRecord record;
    for (int32_t row = 0; row < kSortEngineMergeRows; ++row) {
      Record(row, reinterpret_cast<uint8_t*>(&record));
      int64_t ref = 0;
      table->RecordEngine()->AddRecord(trans, ref, reinterpret_cast<uint8_t*>(&record));
    }
    trans->Commit();
    return cursor;
  }
  // Whether the records come in key order, aRows of them.
  bool Sorted(const std::vector<int32_t>& aKeys) const {
    return static_cast<int32_t>(aKeys.size()) == kSortEngineMergeRows && std::is_sorted(aKeys.begin(), aKeys.end());
  }

  const std::vector<int32_t>& Keys() const { return fKeys; }
  TzbServerDatabase* Db() const { return fDb; }
  TzbDataDictionary* Dict() { return &fDict; }
  TzbIndexDescriptor* Index() const { return fIndex; }
  sqlite3* Sqlite() const { return fSqlite; }

 private:
  void FillSqlite() {
    fSqlite = zbBench::OpenSqliteFile(fDir + "/bench.db", false);
    zbBench::SqlExec(fSqlite, "CREATE TABLE t(k INTEGER, pad BLOB)");
    zbBench::SqlExec(fSqlite, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(fSqlite, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    uint8_t pad[kPad];
    for (int32_t row = 0; row < kSortEngineMergeRows; ++row) {
      std::memset(pad, row & 0xFF, kPad);
      sqlite3_bind_int(insert, 1, fKeys[static_cast<size_t>(row)]);
      sqlite3_bind_blob(insert, 2, pad, kPad, SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    zbBench::SqlExec(fSqlite, "COMMIT");
  }

  std::vector<int32_t> fKeys;
  TzbDataDictionary fDict;
  TzbDataDictionary fIndexDict;
  TzbIndexDescriptor* fIndex = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSortEngineMergeWorld& SortEngineMergeWorld() {
  static TSortEngineMergeWorld world;
  return world;
}

double gStdSortSeconds = 0;
double gSqliteSeconds = 0;

// Runs aSort once per iteration, which answers the seconds of its timed part
// (set-up and the check of the order stay out), and reports the time against std::sort and SQLite.
template <class F>
void SortEngineMergeMeasure(benchmark::State& aState, F&& aSort) {
  double seconds = 0;
  for (auto _ : aState) {
    const double once = aSort();
    aState.SetIterationTime(once);
    seconds += once;
  }
  seconds /= static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(aState.iterations() * kSortEngineMergeRows);
  if (gStdSortSeconds > 0) aState.counters["vs_std_sort"] = seconds / gStdSortSeconds;
  if (gSqliteSeconds > 0) aState.counters["vs_sqlite"] = seconds / gSqliteSeconds;
}

using zbBench::Since;

void BM_StdSort(benchmark::State& aState) {
  TSortEngineMergeWorld& world = SortEngineMergeWorld();
  SortEngineMergeMeasure(aState, [&] {
    std::vector<TRecord> records(kSortEngineMergeRows);
    for (int32_t row = 0; row < kSortEngineMergeRows; ++row) world.Record(row, reinterpret_cast<uint8_t*>(&records[row]));
    const auto start = std::chrono::steady_clock::now();
    std::sort(records.begin(), records.end(), [](const TRecord& aL, const TRecord& aR) { return aL.Key < aR.Key; });
    const double seconds = Since(start);
    std::vector<int32_t> keys;
    for (const TRecord& r : records) keys.push_back(r.Key);
    if (!world.Sorted(keys)) Fail("std::sort order");
    gStdSortSeconds = seconds;
    return seconds;
  });
}

void BM_SortEngineMergeSqliteOrderBy(benchmark::State& aState) {
  TSortEngineMergeWorld& world = SortEngineMergeWorld();
  SortEngineMergeMeasure(aState, [&] {
    std::vector<int32_t> keys;
    keys.reserve(kSortEngineMergeRows);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(world.Sqlite(), "SELECT k, pad FROM t ORDER BY k", -1, &select, nullptr) != SQLITE_OK)
      Fail("sqlite prepare");
    while (sqlite3_step(select) == SQLITE_ROW) {
      keys.push_back(sqlite3_column_int(select, 0));
      benchmark::DoNotOptimize(sqlite3_column_blob(select, 1));
    }
    sqlite3_finalize(select);
    const double seconds = Since(start);
    if (!world.Sorted(keys)) Fail("sqlite order");
    gSqliteSeconds = seconds;
    return seconds;
  });
}

// Every record put, then read back with Get, in one transaction of the
// database (as the table cursor sorts): its runs' records are not committed
// one by one.
void BM_MergeSortEngine(benchmark::State& aState) {
  TSortEngineMergeWorld& world = SortEngineMergeWorld();
  SortEngineMergeMeasure(aState, [&] {
    std::vector<int32_t> keys;
    keys.reserve(kSortEngineMergeRows);
    TRecord record;
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    const auto start = std::chrono::steady_clock::now();
    if (world.Db()->TransactionStart(false, false) != 0) Fail("start");
    {
      TzbMergeSortEngine sort(world.Db(), world.Dict(), world.Index());
      for (int32_t row = 0; row < kSortEngineMergeRows; ++row) {
        world.Record(row, bytes);
        if (sort.Put(bytes) != 0) Fail("put");
      }
      uint32_t result = 0;
      while ((result = sort.Get(bytes)) == 0) keys.push_back(record.Key);
      if (result != zbErr::AtEndOfTable) Fail("get");
    }
    if (world.Db()->TransactionCommit() != 0) Fail("commit");
    const double seconds = Since(start);
    if (!world.Sorted(keys)) Fail("merge sort order");
    return seconds;
  });
}

// stcSortRecords on a result set of every record: the sort and the
// rewrite of the table in key order.
void BM_CursorSortRecords(benchmark::State& aState) {
  TSortEngineMergeWorld& world = SortEngineMergeWorld();
  SortEngineMergeMeasure(aState, [&] {
    TzbServerTableCursor* cursor = world.FilledResultSet();
    const auto start = std::chrono::steady_clock::now();
    if (cursor->stcSortRecords(world.Index()) != 0) Fail("sort records");
    const double seconds = Since(start);
    std::vector<int32_t> keys;
    keys.reserve(kSortEngineMergeRows);
    std::vector<uint8_t> record(sizeof(TRecord) + 8);
    uint32_t result = 0;
    int32_t key = 0;
    while ((result = cursor->RecordGetNext(zbltNoLock, record.data())) == 0) {
      std::memcpy(&key, record.data(), sizeof(key));
      keys.push_back(key);
    }
    if (result != zbErr::AtEndOfTable || !world.Sorted(keys)) Fail("sorted table order");
    TzbAbstractServerObject::FreeObject(cursor);
    return seconds;
  });
}

BENCHMARK(BM_StdSort)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_SortEngineMergeSqliteOrderBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_MergeSortEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CursorSortRecords)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
