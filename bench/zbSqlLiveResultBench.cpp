// A live result against the ordinary one: a SELECT with a key range in its
// WHERE over a stored 1M-row table with an index on Id, its 10,000 rows
// read to the end. The live side opens a duplicate cursor narrowed to the
// range with the filter and the mapping cursor on top; the ordinary side
// builds the same rows into a temporary table; SQLite runs the same SELECT
// over the same rows and index. Each benchmark runs once; "vs_sqlite" is
// its time over the SQLite run (which runs first), "vs_temporary" the live
// run's time over the temporary table's.
//
// The live cursor's filter is evaluated by the SQL engine's own filter
// statement; the tests' stand-in serves only where none is installed.

#include <benchmark/benchmark.h>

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
#include "tests/sql/zbsqlLiveFilterStandIn.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSqlLiveResultRows = 1000000;
constexpr int32_t kRead = 10000;
constexpr int32_t kLow = 500001;
const std::string kSqlLiveResultQuery = "SELECT Id, Qty FROM t WHERE Id >= " + std::to_string(kLow) +
                           " AND Id <= " + std::to_string(kLow + kRead - 1);

constexpr auto* SqlLiveResultNameOf = &zbBench::SpreadName;

class TSqlLiveResultWorld : public zbBench::TEngineWorld {
 public:
  TSqlLiveResultWorld() : TEngineWorld("zbSqlLiveResultBench", 600000) {
    const TzbSqlFilterStatementClass* none = nullptr;
    SqlFilterStatementClass.compare_exchange_strong(none, &zbLiveTest::sFilterClass);
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("ById", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("Id");
    if (fDb->Folder()->sfTableBuild(false, "t", "", false, &dict, tsPersistent) != 0) Fail("table build");
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
    fProxy->StartTransaction({}, false, false, false, true);
    table->BeginBatchPostMode();
    for (int32_t id = 1; id <= kSqlLiveResultRows; ++id) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(id), false, false);
      table->FieldNC(1)->SetValue(Variant(SqlLiveResultNameOf(id)), false, false);
      table->FieldNC(2)->SetValue(Variant(id % 1000), false, false);
      table->Post();
    }
    table->EndBatchPostMode(false);
    fProxy->Commit();
    table.reset();
    fSqlite = zbBench::OpenSqliteFile(fDir + "/live.db", false);
    zbBench::SqlExec(fSqlite, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
    zbBench::SqliteInsertIdNameQty(fSqlite, kSqlLiveResultRows, SqlLiveResultNameOf);
    zbBench::SqlExec(fSqlite, "CREATE INDEX ById ON t(id)");
  }
  ~TSqlLiveResultWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // Runs the query asking for a live result or not, reads every row's
  // values and checks the rows and whether the result was live.
  void Run(bool aLive) {
    bool live = aLive;
    int64_t rows = 0, sum = 0;
    if (zbBench::RunStatement(fProxy, zbUtf8ToUtf16(kSqlLiveResultQuery), live, [&](TzbAbstractCursor* aCursor) {
          rows = zbBench::ReadResult(fProxy, aCursor, [&](TzbSqlTableProxy& aReader) {
            sum += aReader.FieldC(0)->GetValue(false).AsInteger() + aReader.FieldC(1)->GetValue(false).AsInteger();
          });
        }) != 0)
      Fail("execute");
    if (live != aLive) Fail("live flag");
    if (rows != kRead || sum != Expected()) Fail("rows read");
  }
  void RunSqlite() {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fSqlite, kSqlLiveResultQuery.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
    int64_t rows = 0, sum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      ++rows;
      sum += sqlite3_column_int64(statement, 0) + sqlite3_column_int64(statement, 1);
    }
    sqlite3_finalize(statement);
    if (rows != kRead || sum != Expected()) Fail("sqlite rows read");
  }

 private:
  static int64_t Expected() {
    int64_t sum = 0;
    for (int32_t id = kLow; id < kLow + kRead; ++id) sum += id + id % 1000;
    return sum;
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSqlLiveResultWorld& SqlLiveResultWorld() {
  static TSqlLiveResultWorld world;
  return world;
}

double gSqlLiveResultSqlite = 0;
double gTemporary = 0;

void SqlLiveResultReport(benchmark::State& aState, double aSeconds) {
  if (gSqlLiveResultSqlite > 0) aState.counters["vs_sqlite"] = aSeconds / gSqlLiveResultSqlite;
}

void BM_SqliteRange(benchmark::State& aState) {
  SqlLiveResultWorld();
  gSqlLiveResultSqlite = zbBench::MeanSeconds(aState, kRead, [] { SqlLiveResultWorld().RunSqlite(); });
}

void BM_SelectTemporaryRange(benchmark::State& aState) {
  SqlLiveResultWorld();
  gTemporary = zbBench::MeanSeconds(aState, kRead, [] { SqlLiveResultWorld().Run(false); });
  SqlLiveResultReport(aState, gTemporary);
}

void BM_SelectLiveRange(benchmark::State& aState) {
  SqlLiveResultWorld();
  const double seconds = zbBench::MeanSeconds(aState, kRead, [] { SqlLiveResultWorld().Run(true); });
  SqlLiveResultReport(aState, seconds);
  if (gTemporary > 0) aState.counters["vs_temporary"] = seconds / gTemporary;
}

BENCHMARK(BM_SqliteRange)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectTemporaryRange)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectLiveRange)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
