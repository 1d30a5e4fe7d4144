// A table scan through a cursor filtered by the SQL filter against the same
// condition as a simple expression filter and against SQLite running the
// same WHERE: a stored 1M-row table without an index, read to the end, the
// 9,000 rows with Qty > 990 passing. Each benchmark runs once;
// "vs_sqlite" is its time over the SQLite run (which runs first),
// "vs_simple" the SQL filter's time over the simple expression's.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "client/zbDB.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFilter.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbUnicode.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/engine/zbsqlEngineFilters.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

// Builds one table twice, in the engine and in SQLite, and times three full reads of it that must
// pick the same rows. The first benchmark to ask for the shared world fills both copies, and the
// later ones reuse them. Each read counts its rows and sums Id and Qty, then fails unless both
// match figures worked out from the fill rule, so a wrong filter cannot pass as a fast one. The
// SQLite and simple-expression times stay in globals, where the later benchmarks take their ratios
// from.
constexpr int32_t kSqlFilterRows = 1000000;
// The condition text and Expected() both use this limit, so changing it moves the filter and the
// check together.
constexpr int32_t kLine = 990;
const std::string kCondition = "Qty > " + std::to_string(kLine);
const std::string kQuery = "SELECT Id, Qty FROM t WHERE " + kCondition;

constexpr auto* SqlFilterNameOf = &zbBench::SpreadName;

class TSqlFilterWorld : public zbBench::TEngineWorld {
 public:
  TSqlFilterWorld() : TEngineWorld("zbSqlFilterBench", 600000) {
    // Without this check the run could time some other installed filter class instead of the
    // engine's own.
    if (SqlFilterStatementClass.load() != &zbSqlFilterStatementClass()) Fail("the SQL filter statement is missing");
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    dict.RemoveIndicesDescriptor();
    if (fDb->Folder()->sfTableBuild(false, "t", "", false, &dict, tsPersistent) != 0) Fail("table build");
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
    fProxy->StartTransaction({}, false, false, false, true);
    table->BeginBatchPostMode();
    for (int32_t id = 1; id <= kSqlFilterRows; ++id) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(id), false, false);
      table->FieldNC(1)->SetValue(Variant(SqlFilterNameOf(id)), false, false);
      // Expected() repeats this rule: ids 991 to 999 of each thousand pass, while id 1000 gets 0
      // and does not. The SQLite rows must follow it too, or RunSqlite fails.
      table->FieldNC(2)->SetValue(Variant(id % 1000), false, false);
      table->Post();
    }
    table->EndBatchPostMode(false);
    fProxy->Commit();
    table.reset();
    fSqlite = zbBench::OpenSqliteFile(fDir + "/filter.db", false);
    zbBench::SqlExec(fSqlite, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
    zbBench::SqliteInsertIdNameQty(fSqlite, kSqlFilterRows, SqlFilterNameOf);
  }
  // The proxy was made on the base class's database, so it is deleted here, before the base
  // destructor runs.
  ~TSqlFilterWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // Opens the table, sets the filter on its cursor, reads every passing row.
  void Scan(bool aSql) {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somReadOnly, true));
    TzbFilterID filter = 0;
    uint32_t code = 0;
    if (aSql) {
      TzbSqlFilterDescriptor descriptor(zbUtf8ToUtf16(kCondition));
      code = table->Cursor()->FilterAddCustom(&descriptor, filter);
    } else {
      const std::vector<uint8_t> tree = zbBuildFilterExpr(
          kCondition, {},
          [](std::string_view aName, TzbFilterField& aField) {
            // Only Qty resolves; another name in the condition would be refused. The filter tree
            // numbers the field 3, while FieldC below reaches the same column as 2.
            if (aName != "Qty") return false;
            aField = TzbFilterField{3, "Qty", ftInteger};
            return true;
          });
      code = table->Cursor()->FilterAddExpression(tree.data(), filter);
    }
    // Activation is tried only when adding the filter returned 0, since the filter id means
    // nothing otherwise.
    if (code != 0 || table->Cursor()->FilterActivate(filter) != 0) Fail("filter");
    int64_t rows = 0, sum = 0;
    for (bool more = table->First(); more; more = table->Next()) {
      ++rows;
      sum += table->FieldC(0)->GetValue(false).AsInteger() + table->FieldC(2)->GetValue(false).AsInteger();
    }
    if (rows != Expected().first || sum != Expected().second) Fail("rows read");
  }
  void RunSqlite() {
    sqlite3_stmt* statement = nullptr;
    // Preparing belongs to the run, just as Scan opens its table and builds its filter each time.
    if (sqlite3_prepare_v2(fSqlite, kQuery.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
    int64_t rows = 0, sum = 0;
    // An error ends this loop just as the last row does; the totals below then expose the short
    // read.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      sum += sqlite3_column_int64(statement, 0) + sqlite3_column_int64(statement, 1);
    }
    sqlite3_finalize(statement);
    if (rows != Expected().first || sum != Expected().second) Fail("sqlite rows read");
  }

 private:
  // Gives 9,000 rows and a sum of 4,513,410,000, which is past 32 bits, hence the 64-bit totals.
  static std::pair<int64_t, int64_t> Expected() {
    int64_t rows = 0, sum = 0;
    for (int32_t id = 1; id <= kSqlFilterRows; ++id)
      if (id % 1000 > kLine) {
        ++rows;
        sum += id + id % 1000;
      }
    return {rows, sum};
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSqlFilterWorld& SqlFilterWorld() {
  // Built on the first call. The benchmarks call this once before MeanSeconds, which keeps the
  // fill out of the measured lambda.
  static TSqlFilterWorld world;
  return world;
}

// Zero means that benchmark has not run, for example when a name filter left it out; the ratio is
// then omitted rather than divided by zero.
double gSqlFilterSqlite = 0;
double gSimple = 0;

void SqlFilterReport(benchmark::State& aState, double aSeconds) {
  // A ratio above 1 is slower than SQLite: 0.3 s against 0.2 s reports 1.5.
  if (gSqlFilterSqlite > 0) aState.counters["vs_sqlite"] = aSeconds / gSqlFilterSqlite;
}

void BM_SqliteWhereScan(benchmark::State& aState) {
  SqlFilterWorld();
  gSqlFilterSqlite = zbBench::MeanSeconds(aState, kSqlFilterRows, [] { SqlFilterWorld().RunSqlite(); });
}

void BM_SimpleExpressionFilterScan(benchmark::State& aState) {
  SqlFilterWorld();
  gSimple = zbBench::MeanSeconds(aState, kSqlFilterRows, [] { SqlFilterWorld().Scan(false); });
  SqlFilterReport(aState, gSimple);
}

void BM_SqlFilterScan(benchmark::State& aState) {
  SqlFilterWorld();
  const double seconds = zbBench::MeanSeconds(aState, kSqlFilterRows, [] { SqlFilterWorld().Scan(true); });
  SqlFilterReport(aState, seconds);
  if (gSimple > 0) aState.counters["vs_simple"] = seconds / gSimple;
}

// Registration order matters: both baselines must be stored before BM_SqlFilterScan reads them.
BENCHMARK(BM_SqliteWhereScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SimpleExpressionFilterScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqlFilterScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
