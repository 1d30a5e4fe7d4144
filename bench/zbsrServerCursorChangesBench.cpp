// Inserts through a server table cursor against SQLite, both durable: 1M
// records into a table with three indices in one fail-safe transaction, and
// 100k records in a fail-safe transaction each; SQLite in WAL mode with
// synchronous=FULL, with the same three indices. Each benchmark runs once;
// "vs_sqlite" is its time over the matching SQLite run's (which runs
// first).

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
#include "engine/zbsrServerTables.h"
#include "platform/zbVariant.h"

namespace {

using zbBench::Fail;

constexpr int32_t kBulkRows = 1000000;
// Fewer rows than the bulk run, as each of them costs a durable commit of its own.
constexpr int32_t kSingleRows = 100000;

// Both inserting functions take their names from here, so the two name indices receive the same
// keys in the same order.
constexpr auto* ServerCursorChangesNameOf = &zbBench::SpreadName;

// A started engine on a folder of its own, where each run builds a fresh
// table (Id, Name, Qty; unique index on Id, indices on Name and Qty), and a
// fresh SQLite file with the same table and indices.
class TServerCursorChangesWorld : public zbBench::TEngineWorld {
 public:
  TServerCursorChangesWorld() : TEngineWorld("zbsrServerCursorChangesBench", 600000) {}

  // The table name must be new to the folder, since all runs share one world; the benchmarks use
  // "Bulk" and "Single". The caller owns the returned cursor and frees it.
  TzbServerTableCursor* NewTable(const std::string& aName) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    // idNone makes ById unique, the counterpart of SQLite's UNIQUE index t_id. The other two allow
    // duplicates.
    zbBench::AddFieldIndex(dict, "ById", "Id", idNone);
    zbBench::AddFieldIndex(dict, "ByName", "Name", idAll);
    zbBench::AddFieldIndex(dict, "ByQty", "Qty", idAll);
    if (fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent) != 0) Fail("build");
    TzbAbstractCursor* cursor = nullptr;
    if (fDb->CursorOpen(cursor, aName, "", omReadWrite, smShared, 600000, false) != 0) Fail("open");
    return static_cast<TzbServerTableCursor*>(cursor);
  }
  // Gives each run a file of its own, named after aName, with its three indices in place before
  // the first row. The caller closes the handle.
  sqlite3* NewSqlite(const std::string& aName) {
    sqlite3* db = zbBench::OpenSqliteFile(fDir + "/" + aName + ".db", true);
    zbBench::SqlExec(db, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
    zbBench::SqlExec(db, "CREATE UNIQUE INDEX t_id ON t(id)");
    zbBench::SqlExec(db, "CREATE INDEX t_name ON t(name)");
    zbBench::SqlExec(db, "CREATE INDEX t_qty ON t(qty)");
    return db;
  }
  TzbServerDatabase* Db() const { return fDb; }
};

// The world is created on first use and shared by the benchmarks, so the engine is started once.
TServerCursorChangesWorld& ServerCursorChangesWorld() {
  static TServerCursorChangesWorld world;
  return world;
}

// One baseline per kind of run, so a bulk time is never set against a single-insert time. Each is
// 0 until its SQLite benchmark has run.
double gSqliteBulk = 0;
double gSqliteSingle = 0;

// Measures aRun and reports it against the baseline, passed by reference so that the SQLite run
// can store its own time there.
template <class F>
void ServerCursorChangesMeasure(benchmark::State& aState, int32_t aRows, double& aSqliteSeconds, bool aIsSqlite, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, aRows, aRun);
  // Stored before the ratio is taken, so the SQLite run itself shows 1. A cursor run without a
  // baseline gets no counter.
  if (aIsSqlite) aSqliteSeconds = seconds;
  if (aSqliteSeconds > 0) aState.counters["vs_sqlite"] = seconds / aSqliteSeconds;
}

// Inserts the ids from aFirst to aLast, both included. With aEachCommits every row has its own
// BEGIN and COMMIT, so 1 to 100000 makes 100000 commits; without it one pair encloses the loop.
void SqliteInsert(sqlite3* aDb, int32_t aFirst, int32_t aLast, bool aEachCommits) {
  sqlite3_stmt* insert = nullptr;
  // Prepared once and reused for all rows, so parsing the SQL is not part of the cost of each
  // insert.
  sqlite3_prepare_v2(aDb, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  if (!aEachCommits) zbBench::SqlExec(aDb, "BEGIN");
  for (int32_t id = aFirst; id <= aLast; ++id) {
    const std::string name = ServerCursorChangesNameOf(id);
    if (aEachCommits) zbBench::SqlExec(aDb, "BEGIN");
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, id % 1000);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    // A statement that has been stepped refuses new bindings until it is reset, so the next pass
    // depends on this.
    sqlite3_reset(insert);
    if (aEachCommits) zbBench::SqlExec(aDb, "COMMIT");
  }
  if (!aEachCommits) zbBench::SqlExec(aDb, "COMMIT");
  // Must come before the caller's sqlite3_close, which does not close a connection that still has
  // open statements.
  sqlite3_finalize(insert);
}

// The engine's counterpart of SqliteInsert, with the same ids, values and commit pattern. aCursor
// must have been opened on aDb, because the transactions are started on the database while the
// inserts go through the cursor.
void CursorInsert(TzbServerDatabase* aDb, TzbServerTableCursor* aCursor, int32_t aFirst, int32_t aLast,
                  bool aEachCommits) {
  TzbFieldsDescriptor* fields = aCursor->Table()->FieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
  // The first argument asks for a fail-safe transaction, which sets the durable commits here
  // against SQLite's synchronous=FULL.
  if (!aEachCommits && aDb->TransactionStart(true, false) != 0) Fail("start");
  for (int32_t id = aFirst; id <= aLast; ++id) {
    // The record is built before a per-row transaction starts, so that transaction holds just the
    // insert. The time for building it is still measured, as binding the values is on the SQLite
    // side.
    fields->InitRecord(record.data());
    fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(id));
    fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(ServerCursorChangesNameOf(id)));
    // There are only 1000 different quantities, so ByQty gets long runs of equal keys: 1000
    // records for each in the bulk run.
    fields->fsdSetFieldByIndexAsVariant(record.data(), 2, Variant(id % 1000));
    if (aEachCommits && aDb->TransactionStart(true, false) != 0) Fail("start");
    if (aCursor->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
    if (aEachCommits && aDb->TransactionCommit() != 0) Fail("commit");
  }
  if (!aEachCommits && aDb->TransactionCommit() != 0) Fail("commit");
}

void BM_SqliteBulkInsert(benchmark::State& aState) {
  sqlite3* db = ServerCursorChangesWorld().NewSqlite("bulk");
  // The file and its indices are made before the measured call, so only the inserts and their
  // commits count.
  ServerCursorChangesMeasure(aState, kBulkRows, gSqliteBulk, true, [&] { SqliteInsert(db, 1, kBulkRows, false); });
  // Closing stays outside the measurement, and with it any checkpoint of the WAL that SQLite does
  // at that point.
  sqlite3_close(db);
}

void BM_CursorBulkInsert(benchmark::State& aState) {
  TzbServerTableCursor* cursor = ServerCursorChangesWorld().NewTable("Bulk");
  // Reads gSqliteBulk, set by the benchmark before it. The table is new and empty, like the SQLite
  // file.
  ServerCursorChangesMeasure(aState, kBulkRows, gSqliteBulk, false, [&] { CursorInsert(ServerCursorChangesWorld().Db(), cursor, 1, kBulkRows, false); });
  TzbAbstractServerObject::FreeObject(cursor);
}

void BM_SqliteSingleInserts(benchmark::State& aState) {
  sqlite3* db = ServerCursorChangesWorld().NewSqlite("single");
  ServerCursorChangesMeasure(aState, kSingleRows, gSqliteSingle, true, [&] { SqliteInsert(db, 1, kSingleRows, true); });
  sqlite3_close(db);
}

void BM_CursorSingleInserts(benchmark::State& aState) {
  TzbServerTableCursor* cursor = ServerCursorChangesWorld().NewTable("Single");
  // The same path as the bulk run, but with a transaction per record and gSqliteSingle as the
  // baseline.
  ServerCursorChangesMeasure(aState, kSingleRows, gSqliteSingle, false,
          [&] { CursorInsert(ServerCursorChangesWorld().Db(), cursor, 1, kSingleRows, true); });
  TzbAbstractServerObject::FreeObject(cursor);
}

// Each SQLite benchmark is registered ahead of its cursor partner, because registration order is
// run order and the partner needs the baseline. One iteration each, since a second would insert
// the same ids again into a unique index.
BENCHMARK(BM_SqliteBulkInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CursorBulkInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteSingleInserts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CursorSingleInserts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
