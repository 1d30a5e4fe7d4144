// Sub-queries and MIN/MAX from text over stored tables, against SQLite on
// the same rows: an IN sub-query that runs as a join with its distinct
// rows against a correlated EXISTS rebuilt for every outer row, and MIN
// and MAX of an indexed column against the same over an unindexed one.
// Each benchmark runs once; "vs_sqlite" is its time over the SQLite run of
// the same query (which runs first). Then chains of IN, EXISTS and scalar
// sub-queries and of parentheses nested 100 to 1,000 deep over one- and
// two-row tables, prepared and run on a statement thread's stack: the time
// per level ("per_level") shows how preparing and running grows with the
// depth.

#include <benchmark/benchmark.h>

#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "tests/sql/zbsqlStackTestSupport.h"

namespace {

using zbBench::Fail;

constexpr int32_t kOuter = 5000;
constexpr int32_t kInner = 1000;
constexpr int32_t kMinMaxRows = 200000;

// Ids whose remainder by 977 is equal share a name, so id 978 gets "name1" just as id 1 does.
std::string SqlSubqueryNameOf(int32_t aId) { return "name" + std::to_string(aId % 977); }
// Because 7 and 3001 share no factor, 3001 consecutive ids give each value from 0 to 3000 once
// before the cycle repeats: id 1 gives 7, id 3001 gives 0, id 3002 gives 7 again.
int32_t SqlSubqueryQtyOf(int32_t aId) { return (aId * 7) % 3001; }

// Holds the same generated tables twice, once in the engine behind fProxy and once in a SQLite
// file, so that a query's row count and time can be compared between the two.
class TSqlSubqueryWorld : public zbBench::TEngineWorld {
 public:
  TSqlSubqueryWorld() : TEngineWorld("zbSqlSubqueryBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/subquery.db", false);
    Build("t", false);
    Build("u", false);
    Build("k", true);
    Build("n", false);
    Build("one", false);
    Build("two", false);
    zbBench::FillIdNameQty(fProxy, fSqlite, "t", 1, kOuter, SqlSubqueryNameOf, SqlSubqueryQtyOf);
    // Inner quantities are the distinct multiples of 3 from 3 to 3000, so an outer row matches at
    // most one inner row. Outer id 3 has qty 21 and meets inner id 7, while outer id 1 has qty 7
    // and meets none.
    zbBench::FillIdNameQty(fProxy, fSqlite, "u", 1, kInner, SqlSubqueryNameOf, [](int32_t aId) { return aId * 3; });
    zbBench::FillIdNameQty(fProxy, fSqlite, "k", 1, kMinMaxRows, SqlSubqueryNameOf, SqlSubqueryQtyOf);
    zbBench::FillIdNameQty(fProxy, fSqlite, "n", 1, kMinMaxRows, SqlSubqueryNameOf, SqlSubqueryQtyOf);
    zbBench::FillIdNameQty(fProxy, fSqlite, "one", 1, 1, SqlSubqueryNameOf, SqlSubqueryQtyOf);
    zbBench::FillIdNameQty(fProxy, fSqlite, "two", 1, 2, SqlSubqueryNameOf, SqlSubqueryQtyOf);
    // SQLite gets its index after the rows are in, whereas the engine's index is already part of
    // the table that Build makes. Both exist before a query on k is timed.
    zbBench::SqlExec(fSqlite, "CREATE INDEX kq ON k(qty)");
  }
  ~TSqlSubqueryWorld() override {
    // This body runs before the base class is destroyed, so the proxy goes while the fDb it was
    // made with is still a member of a living base.
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  int64_t Run(const std::string& aText) { return zbBench::RunAndCount(fProxy, aText); }
  sqlite3* Sqlite() const { return fSqlite; }

 private:
  // Makes an empty table of the same name and columns in both stores. aIndexed affects only the
  // engine's side; SQLite's index is created separately by the constructor.
  void Build(const std::string& aName, bool aIndexed) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    if (aIndexed) {
      // The cast is unchecked and relies on the key class passed to AddIndex, so the two types
      // have to change together.
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex("kq", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      key->Add("Qty");
    }
    if (fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent) != 0) Fail("table build");
    zbBench::SqlExec(fSqlite, ("CREATE TABLE " + aName + "(id INTEGER, name TEXT, qty INTEGER)").c_str());
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSqlSubqueryWorld& SqlSubqueryWorld() {
  // Built by the first call and then shared by the benchmarks, which only read the tables. Calling
  // it ahead of a measurement keeps the filling out of the time.
  static TSqlSubqueryWorld world;
  return world;
}

// Both read the outer rows whose qty some inner row has.
constexpr const char* kFlattened = "SELECT a.id FROM t a WHERE a.qty IN (SELECT qty FROM u)";
// Its second condition keeps the EXISTS from becoming an IN.
constexpr const char* kCorrelated =
    "SELECT a.id FROM t a WHERE EXISTS (SELECT qty FROM u WHERE u.qty = a.qty AND u.id > 0)";
// k and n are filled by the same functions over the same ids, so both queries have the answer 3000
// and differ in the engine only by the index on k.
constexpr const char* kMinMaxIndexed = "SELECT MAX(qty) FROM k";
constexpr const char* kMinMaxPlain = "SELECT MAX(qty) FROM n";

// Set by the SQLite IN run and compared by the two engine runs after it. No row count equals the
// initial -1, so those checks pass only once SQLite has run.
int64_t gExpected = -1;

int64_t SqlSubquerySqliteRows(const char* aText) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(SqlSubqueryWorld().Sqlite(), aText, -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  int64_t rows = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
  sqlite3_finalize(statement);
  return rows;
}

// aSqlite is the baseline shared by a group of benchmarks. The SQLite run stores its time there
// first and so reports a ratio of 1; a later run of 2 ms against a baseline of 0.5 ms reports 4.
// While the baseline is still 0 the counter is left out, which avoids dividing by zero.
template <class F>
void SqlSubqueryMeasure(benchmark::State& aState, double& aSqlite, bool aIsSqlite, int32_t aRows, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, aRows, aRun);
  if (aIsSqlite) aSqlite = seconds;
  if (aSqlite > 0) aState.counters["vs_sqlite"] = seconds / aSqlite;
}

double gSqliteIn = 0;
double gSqliteMax = 0;

void BM_SqliteInSubquery(benchmark::State& aState) {
  SqlSubqueryWorld();  // the tables are filled outside the timing
  SqlSubqueryMeasure(aState, gSqliteIn, true, kOuter, [&] { gExpected = SqlSubquerySqliteRows(kFlattened); });
}

void BM_SelectFlattenedIn(benchmark::State& aState) {
  int64_t rows = 0;
  SqlSubqueryMeasure(aState, gSqliteIn, false, kOuter, [&] { rows = SqlSubqueryWorld().Run(kFlattened); });
  if (rows != gExpected) Fail("flattened row count");
}

// The ratio is taken against SQLite's time for the IN form, since both texts select the same rows.
void BM_SelectCorrelatedExists(benchmark::State& aState) {
  int64_t rows = 0;
  SqlSubqueryMeasure(aState, gSqliteIn, false, kOuter, [&] { rows = SqlSubqueryWorld().Run(kCorrelated); });
  if (rows != gExpected) Fail("correlated row count");
}

void BM_SqliteMaxIndexed(benchmark::State& aState) {
  SqlSubqueryMeasure(aState, gSqliteMax, true, 1, [&] { SqlSubquerySqliteRows(kMinMaxIndexed); });
}

void BM_SelectMaxIndexed(benchmark::State& aState) {
  SqlSubqueryMeasure(aState, gSqliteMax, false, 1, [&] {
    // An aggregate without GROUP BY gives exactly one row, so this confirms that the query ran but
    // does not check the maximum itself.
    if (SqlSubqueryWorld().Run(kMinMaxIndexed) != 1) Fail("max rows");
  });
}

// The baseline is SQLite's time on the indexed k, so this ratio also contains the cost of
// answering without an index.
void BM_SelectMaxScan(benchmark::State& aState) {
  SqlSubqueryMeasure(aState, gSqliteMax, false, 1, [&] {
    if (SqlSubqueryWorld().Run(kMinMaxPlain) != 1) Fail("max rows");
  });
}

// Benchmarks run in the order they are registered, so each SQLite run has to stay ahead of the
// engine runs that use its baseline.
BENCHMARK(BM_SqliteInSubquery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectFlattenedIn)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectCorrelatedExists)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteMaxIndexed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectMaxIndexed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectMaxScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The nested chains, aLevels deep; each gives one row.
std::string SqlSubqueryRepeat(const std::string& aText, int64_t aCount) {
  std::string result;
  for (int64_t i = 0; i < aCount; ++i) result += aText;
  return result;
}

// Two levels give SELECT id FROM two WHERE id IN (SELECT id FROM two WHERE id IN (SELECT id FROM
// one)). The innermost list holds only id 1, so id 2 is dropped at each level and one row remains.
std::string SqlSubqueryNestedIn(int64_t aLevels) {
  return "SELECT id FROM two WHERE id IN (" + SqlSubqueryRepeat("SELECT id FROM two WHERE id IN (", aLevels - 1) +
         "SELECT id FROM one" + SqlSubqueryRepeat(")", aLevels);
}

// The innermost level reads the outermost row.
std::string SqlSubqueryNestedExists(int64_t aLevels) {
  // The inner levels read "one", so the name "two" can only mean the outermost table. The
  // innermost condition is true for its id 1 and false for id 2.
  return "SELECT id FROM two WHERE EXISTS (" +
         SqlSubqueryRepeat("SELECT id FROM one WHERE EXISTS (", aLevels - 1) + "SELECT id FROM one WHERE two.id = 1" +
         SqlSubqueryRepeat(")", aLevels);
}

// Two levels give SELECT (SELECT (SELECT id FROM one) FROM one) FROM one. Reading the one-row
// table throughout keeps each scalar sub-query to a single value.
std::string SqlSubqueryNestedScalar(int64_t aLevels) {
  return "SELECT " + SqlSubqueryRepeat("(SELECT ", aLevels) + "id" + SqlSubqueryRepeat(" FROM one)", aLevels) +
         " FROM one";
}

std::string SqlSubqueryNestedParens(int64_t aLevels) {
  return "SELECT id FROM two WHERE " + SqlSubqueryRepeat("(", aLevels) + "id + 0 = 1" +
         SqlSubqueryRepeat(")", aLevels);
}

// The text is built before the timing starts, while preparing and running it both fall inside. The
// shapes yield one row at any depth, so a single check serves them all.
void SqlSubqueryNested(benchmark::State& aState, std::string (*aShape)(int64_t)) {
  SqlSubqueryWorld();
  const std::string text = aShape(aState.range(0));
  int64_t rows = 0;
  const double seconds = zbBench::MeanSeconds(aState, 1, [&] {
    zbStackTest::OnStatementThread([&] { rows = SqlSubqueryWorld().Run(text); });
  });
  if (rows != 1) Fail("nested row count");
  // A steady value across the depths means linear growth; if it doubles from 100 to 200 levels,
  // the total time has grown fourfold.
  aState.counters["per_level"] = seconds / static_cast<double>(aState.range(0));
}

void BM_NestedIn(benchmark::State& aState) { SqlSubqueryNested(aState, SqlSubqueryNestedIn); }
void BM_NestedExists(benchmark::State& aState) { SqlSubqueryNested(aState, SqlSubqueryNestedExists); }
void BM_NestedScalar(benchmark::State& aState) { SqlSubqueryNested(aState, SqlSubqueryNestedScalar); }
void BM_NestedParens(benchmark::State& aState) { SqlSubqueryNested(aState, SqlSubqueryNestedParens); }

BENCHMARK(BM_NestedIn)->Arg(100)->Arg(200)->Arg(400)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NestedExists)->Arg(100)->Arg(200)->Arg(400)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NestedScalar)->Arg(100)->Arg(200)->Arg(400)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NestedParens)->Arg(100)->Arg(200)->Arg(400)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
