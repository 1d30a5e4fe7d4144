// ALTER TABLE ADD COLUMN with a default and CREATE INDEX on a 1M-row table,
// run as SQL text, against SQLite and PostgreSQL doing the same on the same
// rows. Our ADD COLUMN rewrites every row by restructure; SQLite and
// PostgreSQL record a constant default in the schema only, so the ratio
// shows that difference more than the cost of a rewrite. CREATE INDEX
// builds a key over every row on all three. Each benchmark runs once;
// "vs_sqlite" and "vs_postgres" are our time over theirs (theirs run
// first). PostgreSQL comes from scripts/deps.sh bench; without it its runs
// are skipped.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>

#include "bench/zbBenchPostgres.h"
#endif

namespace {

using zbBench::Fail;

constexpr int32_t kRows = 1000000;

std::string NameOf(int32_t aId) { return "name" + std::to_string(aId % 1000); }
// Done in 64 bits: id * 7919 leaves int32 past id 271,189, and a signed
// overflow there let the fill loops run on without end.
int32_t QtyOf(int32_t aId) { return static_cast<int32_t>(int64_t{aId} * 7919 % 100000); }

class TWorld : public zbBench::TEngineWorld {
 public:
  TWorld() : TEngineWorld("zbSqlAlterTableBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/alter.db", false);
    Fill();
  }
  ~TWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // One statement of SQL text; its result code must be 0.
  void Run(const std::u16string& aText) { zbBench::RunStatement(fProxy, aText); }
  // The rows of big and the sum of the new column.
  std::pair<int64_t, int64_t> ExtraSum() {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "big", "", somReadOnly, true));
    TzbSqlFieldProxy* extra = table->FieldByName("extra");
    if (!extra) Fail("no column");
    int64_t rows = 0, sum = 0;
    for (bool more = table->First(); more; more = table->Next()) {
      ++rows;
      sum += extra->GetValue(false).AsInteger();
    }
    return {rows, sum};
  }
  // The entries of index iq in its order, checked to be ascending.
  int64_t IndexedRows() {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "big", "", somReadOnly, true));
    table->SetIndex("iq");
    TzbSqlFieldProxy* qty = table->FieldByName("qty");
    int64_t rows = 0, last = -1;
    for (bool more = table->First(); more; more = table->Next()) {
      const int64_t value = qty->GetValue(false).AsInteger();
      if (value < last) Fail("index order");
      last = value;
      ++rows;
    }
    return rows;
  }

  int64_t SqliteValue(const char* aSql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fSqlite, aSql, -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
    if (sqlite3_step(statement) != SQLITE_ROW) Fail("sqlite step");
    const int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
  }
  void SqliteExec(const char* aSql) { zbBench::SqlExec(fSqlite, aSql); }

 private:
  void Fill() {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    dict.RemoveIndicesDescriptor();
    if (fDb->Folder()->sfTableBuild(false, "big", "", false, &dict, tsPersistent) != 0) Fail("table build");
    SqliteExec("CREATE TABLE big(id INTEGER, name TEXT, qty INTEGER)");
    zbBench::FillIdNameQty(fProxy, fSqlite, "big", 1, kRows, NameOf, QtyOf);
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TWorld& World() {
  static TWorld world;
  return world;
}

double gAddSqlite = 0, gAddPostgres = 0, gIndexSqlite = 0, gIndexPostgres = 0;

void Ratios(benchmark::State& aState, double aSeconds, double aSqlite, double aPostgres) {
  if (aSqlite > 0) aState.counters["vs_sqlite"] = aSeconds / aSqlite;
  if (aPostgres > 0) aState.counters["vs_postgres"] = aSeconds / aPostgres;
}

#ifdef ZB_HAVE_LIBPQ

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres sPostgres("zbSqlAlterTableBenchPg", 2);  // stops with the program
  return sPostgres;
}

using zbBench::PgExec;

int64_t PgValue(PGconn* aConn, const std::string& aSql) {
  PGresult* result = PQexec(aConn, aSql.c_str());
  if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1) Fail(PQerrorMessage(aConn));
  const int64_t value = std::atoll(PQgetvalue(result, 0, 0));
  PQclear(result);
  return value;
}

// A connection with table big of the same rows, made at the first call; nil
// without a cluster.
PGconn* Pg() {
  static PGconn* sConn = []() -> PGconn* {
    PGconn* conn = zbBench::PgConnect(Postgres());
    if (!conn) return nullptr;
    PgExec(conn, "CREATE TABLE big(id integer, name text, qty integer)");
    PgExec(conn, "INSERT INTO big SELECT i, 'name' || (i % 1000), (i::bigint * 7919) % 100000 FROM generate_series(1, " +
                     std::to_string(kRows) + ") AS i");
    PgExec(conn, "VACUUM ANALYZE big");
    return conn;
  }();
  return sConn;
}

void PostgresAddColumn(benchmark::State& aState) {
  PGconn* conn = Pg();
  if (!conn) {
    aState.SkipWithError("no PostgreSQL cluster (scripts/deps.sh bench installs PostgreSQL)");
    return;
  }
  gAddPostgres =
      zbBench::MeanSeconds(aState, kRows, [&] { PgExec(conn, "ALTER TABLE big ADD COLUMN extra integer DEFAULT 7"); });
  if (PgValue(conn, "SELECT SUM(extra) FROM big") != 7LL * kRows) Fail("postgres column");
}

void PostgresCreateIndex(benchmark::State& aState) {
  PGconn* conn = Pg();
  if (!conn) {
    aState.SkipWithError("no PostgreSQL cluster (scripts/deps.sh bench installs PostgreSQL)");
    return;
  }
  gIndexPostgres = zbBench::MeanSeconds(aState, kRows, [&] { PgExec(conn, "CREATE INDEX iq ON big (qty)"); });
  if (PgValue(conn, "SELECT COUNT(*) FROM pg_indexes WHERE indexname = 'iq'") != 1) Fail("postgres index");
}

#endif

void SqliteAddColumn(benchmark::State& aState) {
  World();
  gAddSqlite = zbBench::MeanSeconds(
      aState, kRows, [] { World().SqliteExec("ALTER TABLE big ADD COLUMN extra INTEGER DEFAULT 7"); });
  if (World().SqliteValue("SELECT SUM(extra) FROM big") != 7LL * kRows) Fail("sqlite column");
}

void OursAddColumn(benchmark::State& aState) {
  World();
  const double seconds =
      zbBench::MeanSeconds(aState, kRows, [] { World().Run(u"ALTER TABLE big ADD COLUMN extra INT DEFAULT 7"); });
  if (World().ExtraSum() != std::pair<int64_t, int64_t>{kRows, 7LL * kRows}) Fail("column");
  Ratios(aState, seconds, gAddSqlite, gAddPostgres);
}

void SqliteCreateIndex(benchmark::State& aState) {
  World();
  gIndexSqlite = zbBench::MeanSeconds(aState, kRows, [] { World().SqliteExec("CREATE INDEX iq ON big (qty)"); });
  if (World().SqliteValue("SELECT COUNT(*) FROM big INDEXED BY iq WHERE qty >= 0") != kRows) Fail("sqlite index");
}

void OursCreateIndex(benchmark::State& aState) {
  World();
  const double seconds = zbBench::MeanSeconds(aState, kRows, [] { World().Run(u"CREATE INDEX iq ON big (qty)"); });
  if (World().IndexedRows() != kRows) Fail("index");
  Ratios(aState, seconds, gIndexSqlite, gIndexPostgres);
}

#define ZB_ALTER_BENCH(aFunction) \
  BENCHMARK(aFunction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef ZB_HAVE_LIBPQ
ZB_ALTER_BENCH(PostgresAddColumn)
ZB_ALTER_BENCH(PostgresCreateIndex)
#endif
ZB_ALTER_BENCH(SqliteAddColumn)
ZB_ALTER_BENCH(OursAddColumn)
ZB_ALTER_BENCH(SqliteCreateIndex)
ZB_ALTER_BENCH(OursCreateIndex)

}  // namespace
