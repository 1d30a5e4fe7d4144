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
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

constexpr int32_t kProxiesRows = 1000000;

constexpr auto* ProxiesNameOf = &zbBench::SpreadName;

class TProxiesWorld : public zbBench::TEngineWorld {
 public:
  TProxiesWorld() : TEngineWorld("zbsqlProxiesBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
  }
  ~TProxiesWorld() override { delete fProxy; }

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

TProxiesWorld& ProxiesWorld() {
  static TProxiesWorld world;
  return world;
}

double gProxiesSqlite = 0;

template <class F>
void ProxiesMeasure(benchmark::State& aState, bool aIsSqlite, F&& aRun) {
  const double seconds = zbBench::MeanSeconds(aState, kProxiesRows, aRun);
  if (aIsSqlite) gProxiesSqlite = seconds;
  if (gProxiesSqlite > 0) aState.counters["vs_sqlite"] = seconds / gProxiesSqlite;
}

void Fill(TzbSqlTableProxy* aTable, bool aBatch) {
  TzbSqlDatabaseProxy* proxy = ProxiesWorld().Proxy();
  proxy->StartTransaction({}, false, false, false, true);
  if (aBatch) aTable->BeginBatchPostMode();
  TzbSqlFieldProxy* id = aTable->FieldNC(0);
  TzbSqlFieldProxy* name = aTable->FieldNC(1);
  TzbSqlFieldProxy* qty = aTable->FieldNC(2);
  for (int32_t i = 1; i <= kProxiesRows; ++i) {
    aTable->Insert();
    id->SetValue(Variant(i), false, false);
    name->SetValue(Variant(ProxiesNameOf(i)), false, false);
    qty->SetValue(Variant(i % 1000), false, false);
    aTable->Post();
  }
  if (aBatch) aTable->EndBatchPostMode(false);
  proxy->Commit();
  if (aTable->GetRecordCount() != static_cast<uint32_t>(kProxiesRows)) Fail("row count");
}

void BM_SqliteFillTable(benchmark::State& aState) {
  sqlite3* db = ProxiesWorld().NewSqlite("fill");
  ProxiesMeasure(aState, true, [&] { zbBench::SqliteInsertIdNameQty(db, kProxiesRows, ProxiesNameOf); });
  sqlite3_close(db);
}

void BM_ProxyBatchFillResult(benchmark::State& aState) {
  TzbSqlTableProxy* table = ProxiesWorld().NewResult();
  ProxiesMeasure(aState, false, [&] { Fill(table, true); });
  delete table;
}

void BM_ProxySingleFillResult(benchmark::State& aState) {
  TzbSqlTableProxy* table = ProxiesWorld().NewResult();
  ProxiesMeasure(aState, false, [&] { Fill(table, false); });
  delete table;
}

BENCHMARK(BM_SqliteFillTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProxyBatchFillResult)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProxySingleFillResult)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
