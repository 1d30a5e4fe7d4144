// DISTINCT and ORDER BY over a 1M-row unindexed result against SQLite on
// the same data: the result proxy deduplicated into a new result (sorted by
// an index over all columns, then compared row by row) and ordered by an
// index over all columns and read in that order, against SQLite's SELECT
// DISTINCT and ORDER BY into a table. Each benchmark runs once; "vs_sqlite"
// is its time over the SQLite run of the same operation (which runs first).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrServerDatabase.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

constexpr int32_t kProxiesSortRows = 1000000;

// Many repeats: 100003 names times 1000 quantities, drawn so that about a
// third of the rows are duplicates.
constexpr auto* ProxiesSortNameOf = &zbBench::SpreadName;

class TProxiesSortWorld : public zbBench::TEngineWorld {
 public:
  TProxiesSortWorld() : TEngineWorld("zbsqlProxiesSortBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/sort.db", false);
    zbBench::SqlExec(fSqlite, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
    zbBench::SqliteInsertIdNameQty(fSqlite, kProxiesSortRows, ProxiesSortNameOf);
  }
  ~TProxiesSortWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // A fresh unindexed result (Name, Qty) with the rows.
  std::unique_ptr<TzbSqlTableProxy> NewResult() {
    TzbSqlFieldDefList defs;
    defs.AddField("Name", "", zbtShortString, 20, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    defs.AddField("Qty", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs));
    fProxy->StartTransaction({}, false, false, false, true);
    table->BeginBatchPostMode();
    for (int32_t i = 1; i <= kProxiesSortRows; ++i) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(ProxiesSortNameOf(i)), false, false);
      table->FieldNC(1)->SetValue(Variant((i / 3) % 1000), false, false);
      table->Post();
    }
    table->EndBatchPostMode(false);
    fProxy->Commit();
    return table;
  }
  sqlite3* Sqlite() const { return fSqlite; }

 private:
  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TProxiesSortWorld& ProxiesSortWorld() {
  static TProxiesSortWorld world;
  return world;
}

double gProxiesSortSqliteDistinct = 0;
double gProxiesSortSqliteOrder = 0;

template <class F>
void ProxiesSortMeasure(benchmark::State& aState, double& aSqlite, bool aIsSqlite, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, kProxiesSortRows, aRun);
  if (aIsSqlite) aSqlite = seconds;
  if (aSqlite > 0) aState.counters["vs_sqlite"] = seconds / aSqlite;
}

void BM_ProxiesSortSqliteDistinct(benchmark::State& aState) {
  sqlite3* db = ProxiesSortWorld().Sqlite();
  ProxiesSortMeasure(aState, gProxiesSortSqliteDistinct, true, [&] {
    zbBench::SqlExec(db, "DROP TABLE IF EXISTS d; CREATE TABLE d AS SELECT DISTINCT name, qty FROM t");
  });
}

void BM_ProxyDistinct(benchmark::State& aState) {
  std::unique_ptr<TzbSqlTableProxy> table = ProxiesSortWorld().NewResult();
  std::unique_ptr<TzbSqlTableProxy> unique;
  ProxiesSortMeasure(aState, gProxiesSortSqliteDistinct, false,
          [&] { unique.reset(table->CopyUnique(nullptr, true, false, false, false, false)); });
  if (!unique || unique->GetRecordCount() == 0) Fail("no distinct rows");
}

void BM_ProxiesSortSqliteOrderBy(benchmark::State& aState) {
  sqlite3* db = ProxiesSortWorld().Sqlite();
  ProxiesSortMeasure(aState, gProxiesSortSqliteOrder, true, [&] {
    zbBench::SqlExec(db, "DROP TABLE IF EXISTS o; CREATE TABLE o AS SELECT name, qty FROM t ORDER BY name, qty");
  });
}

void BM_ProxyOrderBy(benchmark::State& aState) {
  std::unique_ptr<TzbSqlTableProxy> table = ProxiesSortWorld().NewResult();
  int64_t read = 0;
  ProxiesSortMeasure(aState, gProxiesSortSqliteOrder, false, [&] {
    const uint32_t code = table->Sort(
        [&](TzbDataDictionary& aScratch, bool aCase, bool aIgnore) {
          return table->BuildIndexOnAllFields(aScratch, aCase, aIgnore);
        },
        true, false);
    if (code != 0) Fail("sort");
    for (bool more = table->First(); more; more = table->Next()) ++read;
  });
  if (read != kProxiesSortRows) Fail("row count");
}

BENCHMARK(BM_ProxiesSortSqliteDistinct)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProxyDistinct)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProxiesSortSqliteOrderBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProxyOrderBy)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
