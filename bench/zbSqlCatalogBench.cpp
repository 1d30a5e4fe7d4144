// SELECT * FROM #TABLES and #FIELDS over a database of 1,000 tables of
// three columns each, without and with a TABLE_NAME filter, run as SQL
// text, against SQLite's sqlite_schema (with pragma_table_info for the
// columns) and PostgreSQL's information_schema.tables and .columns over the
// same tables. #TABLES opens every table it lists for its statistics and
// exact record count; the filter limits the walk to one table. Each
// benchmark runs a few times; "vs_sqlite" and "vs_postgres" are our time
// over theirs (theirs run first). PostgreSQL comes from scripts/deps.sh
// bench; without it its runs are skipped.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>

#include "bench/zbBenchPostgres.h"
#endif

namespace {

using zbBench::Fail;

constexpr int32_t kTables = 1000;
constexpr int32_t kColumns = 3;

std::string TableName(int32_t aIndex) { return "t" + std::to_string(aIndex); }

// The four statements of each system, in the order of kCases.
struct TCase {
  const char* Name;
  const char16_t* Ours;
  const char* Sqlite;
  const char* Postgres;
  int64_t Rows;
};
const TCase kCases[] = {
    {"Tables", u"SELECT * FROM #TABLES", "SELECT * FROM sqlite_schema WHERE type = 'table'",
     "SELECT * FROM information_schema.tables WHERE table_schema = 'public'", kTables},
    {"TablesFiltered", u"SELECT * FROM #TABLES WHERE TABLE_NAME = 't500'",
     "SELECT * FROM sqlite_schema WHERE type = 'table' AND name = 't500'",
     "SELECT * FROM information_schema.tables WHERE table_schema = 'public' AND table_name = 't500'", 1},
    {"Fields", u"SELECT * FROM #FIELDS",
     "SELECT m.name, p.* FROM sqlite_schema m, pragma_table_info(m.name) p WHERE m.type = 'table'",
     "SELECT * FROM information_schema.columns WHERE table_schema = 'public'", kTables * kColumns},
    {"FieldsFiltered", u"SELECT * FROM #FIELDS WHERE TABLE_NAME = 't500'",
     "SELECT m.name, p.* FROM sqlite_schema m, pragma_table_info(m.name) p WHERE m.type = 'table' AND m.name = 't500'",
     "SELECT * FROM information_schema.columns WHERE table_schema = 'public' AND table_name = 't500'", kColumns},
};

class TWorld : public zbBench::TEngineWorld {
 public:
  TWorld() : TEngineWorld("zbSqlCatalogBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/catalogue.db", false);
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    zbBench::SqlExec(fSqlite, "BEGIN");
    for (int32_t i = 0; i < kTables; ++i) {
      if (fDb->Folder()->sfTableBuild(false, TableName(i), "", false, &dict, tsPersistent) != 0) Fail("table build");
      zbBench::SqlExec(fSqlite, ("CREATE TABLE " + TableName(i) + "(Id INTEGER, Name TEXT, Qty INTEGER)").c_str());
    }
    zbBench::SqlExec(fSqlite, "COMMIT");
  }
  ~TWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // The rows of a SELECT run as SQL text.
  int64_t Rows(const std::u16string& aText) {
    bool live = false;
    int64_t rows = 0;
    if (zbBench::RunStatement(fProxy, aText, live, [&](TzbAbstractCursor* aCursor) {
          rows = zbBench::ReadResult(fProxy, aCursor, [](TzbSqlTableProxy& aResult) {
            for (int32_t i = 0; i < aResult.FieldCount(); ++i)
              benchmark::DoNotOptimize(aResult.FieldC(i)->GetValue(false));
          });
        }) != 0)
      Fail("statement");
    return rows;
  }
  int64_t SqliteRows(const char* aSql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fSqlite, aSql, -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
    int64_t rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(statement); ++i)
        benchmark::DoNotOptimize(sqlite3_column_text(statement, i));
      ++rows;
    }
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TWorld& World() {
  static TWorld world;
  return world;
}

double gSqlite[std::size(kCases)] = {}, gPostgres[std::size(kCases)] = {};

#ifdef ZB_HAVE_LIBPQ

zbBench::TPostgres& PgCluster() {
  static zbBench::TPostgres sPostgres("zbSqlCatalogBenchPg", 2);  // stops with the program
  return sPostgres;
}

using zbBench::PgExec;

// A connection with the same tables, made at the first call; nil without a
// cluster.
PGconn* Pg() {
  static PGconn* sConn = []() -> PGconn* {
    PGconn* conn = zbBench::PgConnect(PgCluster());
    if (!conn) return nullptr;
    // pgbench's own tables leave the schema first.
    PgExec(conn, "DROP TABLE IF EXISTS pgbench_accounts, pgbench_branches, pgbench_history, pgbench_tellers");
    std::string script = "BEGIN;";
    for (int32_t i = 0; i < kTables; ++i)
      script += "CREATE TABLE " + TableName(i) + "(Id integer, Name varchar(20), Qty integer);";
    PgExec(conn, script + "COMMIT");
    PgExec(conn, "ANALYZE");
    return conn;
  }();
  return sConn;
}

void Postgres(benchmark::State& aState, size_t aCase) {
  PGconn* conn = Pg();
  if (!conn) {
    aState.SkipWithError("no PostgreSQL cluster (scripts/deps.sh bench installs PostgreSQL)");
    return;
  }
  const TCase& c = kCases[aCase];
  int64_t rows = 0;
  gPostgres[aCase] = zbBench::MeanSeconds(aState, c.Rows, [&] {
    PGresult* result = PQexec(conn, c.Postgres);
    if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail(PQerrorMessage(conn));
    rows = PQntuples(result);
    for (int r = 0; r < rows; ++r)
      for (int f = 0; f < PQnfields(result); ++f) benchmark::DoNotOptimize(PQgetvalue(result, r, f));
    PQclear(result);
  });
  if (rows != c.Rows) Fail("postgres rows");
}

#endif

void Sqlite(benchmark::State& aState, size_t aCase) {
  World();
  const TCase& c = kCases[aCase];
  int64_t rows = 0;
  gSqlite[aCase] = zbBench::MeanSeconds(aState, c.Rows, [&] { rows = World().SqliteRows(c.Sqlite); });
  if (rows != c.Rows) Fail("sqlite rows");
}

void Ours(benchmark::State& aState, size_t aCase) {
  World();
  const TCase& c = kCases[aCase];
  int64_t rows = 0;
  const double seconds = zbBench::MeanSeconds(aState, c.Rows, [&] { rows = World().Rows(c.Ours); });
  if (rows != c.Rows) Fail("rows");
  if (gSqlite[aCase] > 0) aState.counters["vs_sqlite"] = seconds / gSqlite[aCase];
  if (gPostgres[aCase] > 0) aState.counters["vs_postgres"] = seconds / gPostgres[aCase];
}

void Register() {
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const std::string name = kCases[i].Name;
#ifdef ZB_HAVE_LIBPQ
    benchmark::RegisterBenchmark(("Postgres" + name).c_str(), [i](benchmark::State& s) { Postgres(s, i); })
        ->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
    benchmark::RegisterBenchmark(("Sqlite" + name).c_str(), [i](benchmark::State& s) { Sqlite(s, i); })
        ->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("Ours" + name).c_str(), [i](benchmark::State& s) { Ours(s, i); })
        ->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

const bool gRegistered = (Register(), true);

}  // namespace
