// CREATE TABLE from statement text: 1,000 tables of ten columns, each with a
// primary key and a CHECK, each statement committed by itself, against
// SQLite (a file database in WAL mode) and PostgreSQL (a local cluster over
// TCP, the statements sent by one psql run) doing the same. Each benchmark
// runs once; "vs_sqlite" and "vs_postgres" are our time over theirs (theirs
// run first). Without PostgreSQL (make bench installs it) its run is
// skipped.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

constexpr int32_t kTables = 1000;

// The statement that makes table number aNumber, in the one dialect the
// three systems share.
std::string CreateText(int32_t aNumber) {
  std::string text = "CREATE TABLE t" + std::to_string(aNumber) + " (c0 INTEGER PRIMARY KEY";
  for (int32_t c = 1; c < 8; ++c) text += ", c" + std::to_string(c) + " INTEGER";
  return text + ", c8 VARCHAR(20), c9 VARCHAR(40), CHECK (c0 > 0))";
}

class TSqlCreateTableWorld : public zbBench::TEngineWorld {
 public:
  TSqlCreateTableWorld() : TEngineWorld("zbSqlCreateTableBench", 600000), fPostgres("zbSqlCreateTablePg", 1) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/create.db", false);
  }
  ~TSqlCreateTableWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  void Create(int32_t aNumber) {
    TzbSqlParseResult parsed =
        zbSqlParseText(zbUtf8ToUtf16(CreateText(aNumber)), TzbSqlParseCaller::StatementPreparation);
    TzbSqlBlock* block = parsed.Parser->Compile();
    block->SetDatabase(fProxy);
    TzbSqlContext context(fProxy, 0, nullptr);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    if (block->Statement(0)->Execute(&context, live, cursor, read, affected) != 0) Fail("create");
  }
  int64_t TableCount() {
    int64_t count = 0;
    for (int32_t i = 0; i < kTables; ++i) count += fProxy->TableExists("t" + std::to_string(i)) ? 1 : 0;
    return count;
  }
  void CreateSqlite(int32_t aNumber) { zbBench::SqlExec(fSqlite, CreateText(aNumber).c_str()); }
  int64_t SqliteTableCount() {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fSqlite, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'", -1, &statement,
                           nullptr) != SQLITE_OK)
      Fail("sqlite prepare");
    if (sqlite3_step(statement) != SQLITE_ROW) Fail("sqlite step");
    const int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }

  zbBench::TPostgres& Postgres() { return fPostgres; }
  // The psql command that runs aFile against the cluster, stopping at the
  // first error.
  std::string Psql(const std::string& aArguments) const {
    return zbBench::PostgresBin() + "/psql -X -q -v ON_ERROR_STOP=1 \"" + fPostgres.ConnInfo() + "\" " + aArguments;
  }
  const std::string& Dir() const { return fDir; }

 private:
  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
  zbBench::TPostgres fPostgres;
};

TSqlCreateTableWorld& SqlCreateTableWorld() {
  static TSqlCreateTableWorld world;
  return world;
}

double gSqlite = 0, gPostgres = 0;

void SqliteCreateTables(benchmark::State& aState) {
  SqlCreateTableWorld();
  gSqlite = zbBench::MeanSeconds(aState, kTables, [] {
    for (int32_t i = 0; i < kTables; ++i) SqlCreateTableWorld().CreateSqlite(i);
  });
  if (SqlCreateTableWorld().SqliteTableCount() != kTables) Fail("sqlite tables");
}

void PostgresCreateTables(benchmark::State& aState) {
  TSqlCreateTableWorld& world = SqlCreateTableWorld();
  if (!world.Postgres().Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const std::string script = world.Dir() + "/create.sql";
  {
    std::ofstream out(script);
    for (int32_t i = 0; i < kTables; ++i) out << CreateText(i) << ";\n";
  }
  // psql reads the file as the cluster's owner may not: it goes on stdin.
  gPostgres = zbBench::MeanSeconds(aState, kTables, [&] {
    if (!zbBench::Run(world.Psql("< " + script))) Fail("psql");
  });
  std::string count;
  if (!zbBench::Run(world.Psql("-t -A -c \"SELECT COUNT(*) FROM pg_tables WHERE tablename ~ '^t[0-9]+$'\""), &count) ||
      std::stoll(count) != kTables)
    Fail("postgres tables");
}

void OursCreateTables(benchmark::State& aState) {
  SqlCreateTableWorld();
  const double seconds = zbBench::MeanSeconds(aState, kTables, [] {
    for (int32_t i = 0; i < kTables; ++i) SqlCreateTableWorld().Create(i);
  });
  if (SqlCreateTableWorld().TableCount() != kTables) Fail("tables");
  if (gSqlite > 0) aState.counters["vs_sqlite"] = seconds / gSqlite;
  if (gPostgres > 0) aState.counters["vs_postgres"] = seconds / gPostgres;
}

#define ZB_CREATE_BENCH(aFunction) \
  BENCHMARK(aFunction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

ZB_CREATE_BENCH(SqliteCreateTables)
ZB_CREATE_BENCH(PostgresCreateTables)
ZB_CREATE_BENCH(OursCreateTables)

}  // namespace
