// SELECT statements from text over a stored, unindexed 1M-row table,
// against SQLite on the same rows: ORDER BY on two columns, DISTINCT
// over two columns with about a third of the rows repeated, GROUP BY
// into 1,000 groups with a count and a sum, and the first ten rows of an
// ORDER BY on a column without index. Each side
// builds its whole result (SQLite into a table of its own, as the SELECT
// fills its temporary result) and the SELECT's cursor is read to the end.
// Each benchmark runs once; "vs_sqlite" is its time over the SQLite run of
// the same query (which runs first). With ZB_SORT_THROUGH_INDEX=1 in the
// environment the SELECTs sort through an index, as they did before rows
// were sorted by their keys.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpSorter.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSqlSelectRows = 1000000;

constexpr auto* SqlSelectNameOf = &zbBench::SpreadName;
int32_t SqlSelectQtyOf(int32_t aId) { return (aId / 3) % 1000; }

class TSqlSelectWorld : public zbBench::TEngineWorld {
 public:
  TSqlSelectWorld() : TEngineWorld("zbSqlSelectBench", 600000) {
    if (const char* index = std::getenv("ZB_SORT_THROUGH_INDEX"); index && *index == '1')
      zbSqlSetSortRowsInMemory(false);
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    if (fDb->Folder()->sfTableBuild(false, "t", "", false, &dict, tsPersistent) != 0) Fail("table build");
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/select.db", false);
    zbBench::SqlExec(fSqlite, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
    zbBench::FillIdNameQty(fProxy, fSqlite, "t", 1, kSqlSelectRows, SqlSelectNameOf, SqlSelectQtyOf);
  }
  ~TSqlSelectWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // Runs the statement and reads its result to the end: the row count.
  int64_t Run(const std::string& aText) { return zbBench::RunAndCount(fProxy, aText); }
  sqlite3* Sqlite() const { return fSqlite; }

 private:
  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSqlSelectWorld& SqlSelectWorld() {
  static TSqlSelectWorld world;
  return world;
}

double gSqliteOrder = 0;
double gSqliteDistinct = 0;
int64_t gDistinctRows = 0;
double gSqliteGroup = 0;
double gSqliteTop = 0;
constexpr const char* kGroupBy = "SELECT qty, COUNT(*), SUM(id) FROM t GROUP BY qty";

template <class F>
void Measure(benchmark::State& aState, double& aSqlite, bool aIsSqlite, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, kSqlSelectRows, aRun);
  if (aIsSqlite) aSqlite = seconds;
  if (aSqlite > 0) aState.counters["vs_sqlite"] = seconds / aSqlite;
}

int64_t SqliteCount(sqlite3* aDb, const char* aTable) {
  sqlite3_stmt* statement = nullptr;
  const std::string text = std::string("SELECT COUNT(*) FROM ") + aTable;
  if (sqlite3_prepare_v2(aDb, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  if (sqlite3_step(statement) != SQLITE_ROW) Fail("sqlite count");
  const int64_t count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return count;
}

void BM_SqliteOrderBy(benchmark::State& aState) {
  sqlite3* db = SqlSelectWorld().Sqlite();
  Measure(aState, gSqliteOrder, true, [&] {
    zbBench::SqlExec(db, "DROP TABLE IF EXISTS o; CREATE TABLE o AS SELECT name, qty FROM t ORDER BY name, qty");
  });
}

void BM_SelectOrderBy(benchmark::State& aState) {
  int64_t rows = 0;
  Measure(aState, gSqliteOrder, false, [&] { rows = SqlSelectWorld().Run("SELECT name, qty FROM t ORDER BY name, qty"); });
  if (rows != kSqlSelectRows) Fail("row count");
}

void BM_SqliteDistinct(benchmark::State& aState) {
  sqlite3* db = SqlSelectWorld().Sqlite();
  Measure(aState, gSqliteDistinct, true, [&] {
    zbBench::SqlExec(db, "DROP TABLE IF EXISTS d; CREATE TABLE d AS SELECT DISTINCT name, qty FROM t");
  });
  gDistinctRows = SqliteCount(db, "d");
}

void BM_SelectDistinct(benchmark::State& aState) {
  int64_t rows = 0;
  Measure(aState, gSqliteDistinct, false, [&] { rows = SqlSelectWorld().Run("SELECT DISTINCT name, qty FROM t"); });
  if (rows == 0 || (gDistinctRows > 0 && rows != gDistinctRows)) Fail("distinct row count");
}

void BM_SqliteGroupBy(benchmark::State& aState) {
  sqlite3* db = SqlSelectWorld().Sqlite();
  Measure(aState, gSqliteGroup, true, [&] {
    zbBench::SqlExec(db, (std::string("DROP TABLE IF EXISTS g; CREATE TABLE g AS ") + kGroupBy).c_str());
  });
}

void BM_SelectGroupBy(benchmark::State& aState) {
  int64_t rows = 0;
  Measure(aState, gSqliteGroup, false, [&] { rows = SqlSelectWorld().Run(kGroupBy); });
  if (rows != 1000) Fail("group count");
}

void BM_SqliteOrderByTop(benchmark::State& aState) {
  sqlite3* db = SqlSelectWorld().Sqlite();
  Measure(aState, gSqliteTop, true, [&] {
    zbBench::SqlExec(db, "DROP TABLE IF EXISTS o10; CREATE TABLE o10 AS SELECT id, qty FROM t ORDER BY qty DESC, id "
                         "LIMIT 10");
  });
}

void BM_SelectOrderByTop(benchmark::State& aState) {
  int64_t rows = 0;
  Measure(aState, gSqliteTop, false,
          [&] { rows = SqlSelectWorld().Run("SELECT TOP 10 id, qty FROM t ORDER BY qty DESC, id"); });
  if (rows != 10) Fail("row count");
}

BENCHMARK(BM_SqliteOrderBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectOrderBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDistinct)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectDistinct)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteGroupBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectGroupBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteOrderByTop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectOrderByTop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
