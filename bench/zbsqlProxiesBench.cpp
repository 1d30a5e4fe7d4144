// Filling a temporary result through a table proxy against SQLite: 1M rows
// (Id, Name, Qty) posted in batches of 512 into a result made by the
// database proxy, and the same rows inserted one by one through the proxy,
// against SQLite inserting them into a table without indices in one
// transaction (WAL, default synchronous). Each benchmark runs once;
// "vs_sqlite" is its time over the SQLite run's (which runs first).

#include <benchmark/benchmark.h>

#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "engine/zbsrServerDatabase.h"
#include "sql/zbsqlProxies.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRows = 1000000;

constexpr auto* NameOf = &zbBench::SpreadName;

class TWorld : public zbBench::TEngineWorld {
 public:
  TWorld() : TEngineWorld("zbsqlProxiesBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  }
  ~TWorld() override { delete fProxy; }

  TzbSqlTableProxy* NewResult() {
    TzbSqlFieldDefList defs;
    defs.AddField("Id", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    defs.AddField("Name", "", zbtShortString, 20, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    defs.AddField("Qty", "", zbtInt32, 0, 0, 0, 0, false, dtNull, Variant(), false, nullptr, nullptr);
    return fProxy->CreateTemporaryTableWithoutIndex(nullptr, &defs);
  }
  sqlite3* NewSqlite(const std::string& aName) {
    sqlite3* db = zbBench::OpenSqliteFile(fDir + "/" + aName + ".db", false);
    zbBench::SqlExec(db, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
    return db;
  }
  TzbSqlDatabaseProxy* Proxy() const { return fProxy; }

 private:
  TzbSqlDatabaseProxy* fProxy = nullptr;
};

TWorld& World() {
  static TWorld world;
  return world;
}

double gSqlite = 0;

template <class F>
void Measure(benchmark::State& aState, bool aIsSqlite, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, kRows, aRun);
  if (aIsSqlite) gSqlite = seconds;
  if (gSqlite > 0) aState.counters["vs_sqlite"] = seconds / gSqlite;
}

void Fill(TzbSqlTableProxy* aTable, bool aBatch) {
  TzbSqlDatabaseProxy* proxy = World().Proxy();
  proxy->StartTransaction({}, false, false, false, true);
  if (aBatch) aTable->BeginBatchPostMode();
  TzbSqlFieldProxy* id = aTable->FieldNC(0);
  TzbSqlFieldProxy* name = aTable->FieldNC(1);
  TzbSqlFieldProxy* qty = aTable->FieldNC(2);
  for (int32_t i = 1; i <= kRows; ++i) {
    aTable->Insert();
    id->SetValue(Variant(i), false, false);
    name->SetValue(Variant(NameOf(i)), false, false);
    qty->SetValue(Variant(i % 1000), false, false);
    aTable->Post();
  }
  if (aBatch) aTable->EndBatchPostMode(false);
  proxy->Commit();
  if (aTable->GetRecordCount() != static_cast<uint32_t>(kRows)) Fail("row count");
}

void BM_SqliteFillTable(benchmark::State& aState) {
  sqlite3* db = World().NewSqlite("fill");
  Measure(aState, true, [&] { zbBench::SqliteInsertIdNameQty(db, kRows, NameOf); });
  sqlite3_close(db);
}

void BM_ProxyBatchFillResult(benchmark::State& aState) {
  TzbSqlTableProxy* table = World().NewResult();
  Measure(aState, false, [&] { Fill(table, true); });
  delete table;
}

void BM_ProxySingleFillResult(benchmark::State& aState) {
  TzbSqlTableProxy* table = World().NewResult();
  Measure(aState, false, [&] { Fill(table, false); });
  delete table;
}

BENCHMARK(BM_SqliteFillTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProxyBatchFillResult)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProxySingleFillResult)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
