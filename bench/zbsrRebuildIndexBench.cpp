// Rebuilding one index of 500k records through the rebuild-index task
// against SQLite's REINDEX of the same index. Each benchmark runs once;
// "vs_sqlite" is the task's time over SQLite's (which runs first). The
// records are written before the timed part; afterwards both sides must
// hold one key per record.
//
// One Release run (15 cores shared with other builds, load average 6):
// REINDEX 519 ms, the task 1741 ms, vs_sqlite 3.36.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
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
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTaskRebuildIndex.h"
#include "engine/zbsrServerTables.h"
#include "platform/zbVariant.h"

namespace {

using zbBench::Fail;

// Shared by the fill, the items-processed figures and both key checks, so the two sides stay
// comparable when it is changed.
constexpr int32_t kRebuildIndexRows = 500000;

// A pointer to one name function, so id n gets the same Name in the engine's table and in SQLite
// and both indices hold the same keys.
constexpr auto* RebuildIndexNameOf = &zbBench::SpreadName;

// Holds the steps around the timed part. The benchmarks must call BuildTable or BuildSqlite before
// they time anything, and KeyCount after the rebuild.
class TRebuildIndexWorld : public zbBench::TEngineWorld {
 public:
  TRebuildIndexWorld() : TEngineWorld("zbsrRebuildIndexBench", 600000) {}

  // Opens a second database on the same session and folder, apart from fDb, which BuildTable and
  // KeyCount use. The rebuild then gets a database of its own while the table's files stay the
  // same.
  TzbServerDatabase* OpenDatabase() {
    TzbAbstractDatabase* database = nullptr;
    if (fSession->DatabaseOpen(database, "Path", fDir, nullptr, omReadWrite, smShared, 600000) != 0)
      Fail("database");
    return static_cast<TzbServerDatabase*>(database);
  }
  // Table T (Id, Name, Qty) with an index on Name, filled with kRebuildIndexRows records.
  void BuildTable() {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    zbBench::AddFieldIndex(dict, "ByName", "Name", idAll);
    if (fDb->Folder()->sfTableBuild(false, "T", "", false, &dict, tsPersistent) != 0) Fail("build");
    TzbAbstractCursor* opened = nullptr;
    if (fDb->CursorOpen(opened, "T", "", omReadWrite, smShared, 600000, false) != 0) Fail("open");
    auto* cursor = static_cast<TzbServerTableCursor*>(opened);
    TzbFieldsDescriptor* tableFields = cursor->Table()->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(tableFields->RecordLength()) + 8);
    // One transaction spans the whole fill, so there is a single commit for the 500k inserts.
    if (fDb->TransactionStart(false, false) != 0) Fail("start");
    for (int32_t id = 1; id <= kRebuildIndexRows; ++id) {
      // The buffer is reused for each record, so it is reset before the fields are set and nothing
      // of the previous record carries over.
      tableFields->InitRecord(record.data());
      tableFields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(id));
      tableFields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(RebuildIndexNameOf(id)));
      // Qty repeats from 0 to 999: id 1234 gives 234, id 500000 gives 0. It has no index here, so
      // it only adds to the record.
      tableFields->fsdSetFieldByIndexAsVariant(record.data(), 2, Variant(id % 1000));
      if (cursor->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
    }
    if (fDb->TransactionCommit() != 0) Fail("commit");
    // The cursor has to go before the benchmark opens T with smExclusive, which does not go
    // together with another open cursor on the table.
    TzbAbstractServerObject::FreeObject(cursor);
  }
  // The keys of ByName.
  uint32_t KeyCount() {
    TzbAbstractCursor* opened = nullptr;
    if (fDb->CursorOpen(opened, "T", "", omReadOnly, smShared, 600000, false) != 0) Fail("open");
    uint32_t count = 0;
    // The count asked for next is of keys, so the cursor must stand on ByName first.
    if (opened->SwitchToIndex("ByName", -1, false) != 0) Fail("switch");
    if (opened->GetRecordCountEx(rcoTotalKeyCount, count, false) != 0) Fail("count");
    TzbAbstractServerObject::FreeObject(opened);
    return count;
  }
  sqlite3* BuildSqlite() {
    sqlite3* db = zbBench::OpenSqliteFile(fDir + "/t.db", true);
    zbBench::SqlExec(db, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
    // The index exists before the rows go in, so it grows insert by insert, as ByName does in
    // BuildTable. REINDEX then replaces an index filled that way.
    zbBench::SqlExec(db, "CREATE INDEX t_name ON t(name)");
    zbBench::SqliteInsertIdNameQty(db, kRebuildIndexRows, RebuildIndexNameOf);
    return db;
  }
};

// A function-local static: the world is set up on the first call, both benchmarks share it, and it
// is torn down at program exit.
TRebuildIndexWorld& RebuildIndexWorld() {
  static TRebuildIndexWorld world;
  return world;
}

// Written by BM_SqliteReindex and read by BM_RebuildIndexTask. It stays 0 when the SQLite
// benchmark is filtered out of the run.
double gRebuildIndexSqliteSeconds = 0;

void BM_SqliteReindex(benchmark::State& aState) {
  sqlite3* db = RebuildIndexWorld().BuildSqlite();
  double seconds = 0;
  for (auto _ : aState) {
    const auto start = std::chrono::steady_clock::now();
    zbBench::SqlExec(db, "REINDEX t_name");
    seconds += zbBench::Since(start);
  }
  sqlite3_stmt* count = nullptr;
  // INDEXED BY makes the prepare fail if t_name cannot serve the query, so the count comes from
  // the rebuilt index. The condition on name gives the planner a range to walk. After a failed
  // prepare the statement is null, and the step below does not answer SQLITE_ROW.
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t INDEXED BY t_name WHERE name > ''", -1, &count, nullptr);
  if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != kRebuildIndexRows) Fail("sqlite keys");
  sqlite3_finalize(count);
  sqlite3_close(db);
  gRebuildIndexSqliteSeconds = seconds / static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(aState.iterations() * kRebuildIndexRows);
}

void BM_RebuildIndexTask(benchmark::State& aState) {
  RebuildIndexWorld().BuildTable();
  double seconds = 0;
  for (auto _ : aState) {
    // As the database's TableRebuildIndex hands them over: a private
    // database and an exclusive cursor.
    TzbServerDatabase* db = RebuildIndexWorld().OpenDatabase();
    TzbAbstractCursor* opened = nullptr;
    if (db->CursorOpen(opened, "T", "", omReadWrite, smExclusive, 600000, false) != 0) Fail("exclusive open");
    auto* cursor = static_cast<TzbServerTableCursor*>(opened);
    // The task takes the index by number, so the name is looked up in the dictionary of the opened
    // table.
    const int32_t index = cursor->Table()->IndicesEngine()->Descriptor()->GetIndexFromName("ByName");
    auto* task = zbCreateServerObject<TzbServerRebuildIndexTaskInfo>(cursor, static_cast<uint32_t>(index));
    const auto start = std::chrono::steady_clock::now();
    // Called directly and not through a scheduler, so the clock covers the rebuild itself. Opening
    // the database, the cursor and the task lies outside this measurement.
    const uint32_t result = task->Execute();
    seconds += zbBench::Since(start);
    TzbAbstractServerObject::FreeObject(task);
    if (result != 0) Fail("rebuild");
  }
  if (RebuildIndexWorld().KeyCount() != static_cast<uint32_t>(kRebuildIndexRows)) Fail("keys");
  seconds /= static_cast<double>(aState.iterations());
  aState.SetItemsProcessed(aState.iterations() * kRebuildIndexRows);
  // Without an SQLite time the counter is left out, which also avoids a division by zero. A task
  // of 1.2 s against 0.4 s would give 3.
  if (gRebuildIndexSqliteSeconds > 0) aState.counters["vs_sqlite"] = seconds / gRebuildIndexSqliteSeconds;
}

// Benchmarks run in the order they are registered, so this one must stay first for its time to be
// there when the task's ratio is worked out.
BENCHMARK(BM_SqliteReindex)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RebuildIndexTask)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
