// Prepared queries over the in-process engine: 100,000 executions of a
// one-row SELECT by primary key with a parameter (set the value, open, read
// the row, close), against SQLite's bind-step-reset loop over the same rows
// of an in-memory table, and against libpq's prepared statement on a
// PostgreSQL cluster on loopback (zbBenchPostgres.h). "vs_sqlite" and
// "vs_libpq" are our rate over theirs. Each benchmark runs once; theirs run
// first; every run checks the sum of the keys it read back.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "bench/zbBenchDataset.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "client/zbQuery.h"
#include "engine/zbsrServerEngine.h"
#include "sql/engine/zbsqlEngine.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRows = 10000;
// Ten times kRows. KeyOf steps by 7919, which shares no factor with 10,000, so ten thousand
// executions in a row hit each key once, in scattered order: 1, 7920, 5839, 3758 and so on.
constexpr int32_t kExecutions = 100000;

// The key of execution aI.
int32_t KeyOf(int32_t aI) { return 1 + static_cast<int32_t>((static_cast<int64_t>(aI) * 7919) % kRows); }

// The sum of every execution's key, which each run must read back.
int64_t ExpectedSum() {
  int64_t sum = 0;
  // Ten rounds over the keys 1 to 10,000 give 10 * 50,005,000 = 500,050,000.
  for (int32_t i = 0; i < kExecutions; ++i) sum += KeyOf(i);
  return sum;
}

// Executions per second, left here by the benchmarks below for the last one to divide by. A value
// stays 0 when its benchmark was filtered out or skipped.
double gSqlite = 0, gLibpq = 0;

using zbBench::Ratio;

// --- Theirs ---------------------------------------------------------------------------

void BM_SqlitePreparedSelectByKey(benchmark::State& aState) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  zbBench::SqlExec(db, "CREATE TABLE k(id INTEGER PRIMARY KEY, name TEXT)");
  zbBench::SqlExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?, ?)", -1, &insert, nullptr);
  for (int32_t i = 1; i <= kRows; ++i) {
    const std::string name = "n" + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    // The binding outlives name, since a reset keeps bindings, so SQLite is told to take its own
    // copy of the text.
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zbBench::SqlExec(db, "COMMIT");
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name FROM k WHERE id = ?", -1, &select, nullptr);
  // The load and the prepare stay outside the lambda. The result stands for one whole pass of
  // kExecutions, hence the division below.
  const double seconds = zbBench::MeanSeconds(aState, kExecutions, [&] {
    int64_t sum = 0;
    for (int32_t i = 0; i < kExecutions; ++i) {
      sqlite3_bind_int(select, 1, KeyOf(i));
      if (sqlite3_step(select) != SQLITE_ROW) Fail("sqlite row");
      sum += sqlite3_column_int(select, 0);
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      // The statement is left after its one row without stepping on to SQLITE_DONE; the reset ends
      // it, and without it the next bind would be refused as misuse.
      sqlite3_reset(select);
    }
    if (sum != ExpectedSum()) Fail("sqlite key sum");
  });
  sqlite3_finalize(select);
  sqlite3_close(db);
  gSqlite = kExecutions / seconds;
  aState.counters["executions_per_s"] = gSqlite;
}

#ifdef ZB_HAVE_LIBPQ

using zbBench::PgExec;

void BM_LibpqPreparedSelectByKey(benchmark::State& aState) {
  // Static, so the cluster is set up at the first call and kept until the program ends.
  static zbBench::TPostgres sPostgres("zbQueryBenchPg", 2);
  if (!sPostgres.Ready()) {
    // SkipWithError only marks the run, so the return is needed. gLibpq then keeps its 0.
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  PGconn* conn = zbBench::PgConnect(sPostgres);
  PgExec(conn, "CREATE TABLE k(id integer PRIMARY KEY, name varchar(20))");
  PgExec(conn, "INSERT INTO k SELECT i, 'n' || i FROM generate_series(1, " + std::to_string(kRows) + ") AS i");
  // Gives the planner statistics on the loaded rows. VACUUM cannot run inside a transaction block,
  // so it is a command of its own.
  PgExec(conn, "VACUUM ANALYZE k");
  PGresult* prepared = PQprepare(conn, "byKey", "SELECT id, name FROM k WHERE id = $1", 1, nullptr);
  if (PQresultStatus(prepared) != PGRES_COMMAND_OK) Fail(PQerrorMessage(conn));
  PQclear(prepared);
  const double seconds = zbBench::MeanSeconds(aState, kExecutions, [&] {
    int64_t sum = 0;
    for (int32_t i = 0; i < kExecutions; ++i) {
      const std::string key = std::to_string(KeyOf(i));
      // Points into key, which must live until the call returns. With null lengths and formats the
      // parameter goes as text, and the final 0 asks for text results, hence the atoi.
      const char* values[] = {key.c_str()};
      PGresult* result = PQexecPrepared(conn, "byKey", 1, values, nullptr, nullptr, 0);
      if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1) Fail("libpq row");
      sum += std::atoi(PQgetvalue(result, 0, 0));
      PQclear(result);
    }
    if (sum != ExpectedSum()) Fail("libpq key sum");
  });
  PQfinish(conn);
  gLibpq = kExecutions / seconds;
  aState.counters["executions_per_s"] = gLibpq;
}

#endif

// --- Ours ---------------------------------------------------------------------------

void BM_QueryPreparedSelectByKey(benchmark::State& aState) {
  const std::string dir = zbBench::TempDir("zbQueryBench");
  auto engine = std::make_unique<TzbServerEngine>(nullptr);
  engine->SetMaxRAM(256);
  engine->SetTempStorePath(dir);
  TzbSqlEngine sql(nullptr);
  engine->SetSqlEngine(&sql);
  {
    TzbSession session;
    session.SetName("BenchSession");
    session.SetServerEngine(engine.get());
    session.SetUserName("bench");
    session.SetPassword("bench");
    TzbDatabase database;
    database.SetName("BenchDatabase");
    database.SetSession(&session);
    database.SetAliasPath(dir);
    database.Open();
    database.ExecQuery("CREATE TABLE K (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
    zbBench::InsertKeyNames(database, kRows);
    TzbQuery select;
    select.SetDatabase(&database);
    select.SetSQLText("SELECT ID, Name FROM K WHERE ID = :id");
    select.Prepare();
    TParam* key = select.ParamByName("id");
    key->DataType = ftInteger;
    const double seconds = zbBench::MeanSeconds(aState, kExecutions, [&] {
      int64_t sum = 0;
      for (int32_t i = 0; i < kExecutions; ++i) {
        key->SetValue(Variant(KeyOf(i)));
        select.Open();
        if (select.Eof()) Fail("query row");
        sum += select.Fields(0)->AsInteger();
        benchmark::DoNotOptimize(select.Fields(1)->AsString());
        select.Close();
      }
      if (sum != ExpectedSum()) Fail("query key sum");
    });
    const double rate = kExecutions / seconds;
    aState.counters["executions_per_s"] = rate;
    Ratio(aState, "vs_sqlite", rate, gSqlite);
    Ratio(aState, "vs_libpq", rate, gLibpq);
  }
  // The query, the database and the session are gone with the block above. sql was declared after
  // engine and so is destroyed before it; detaching it first keeps the engine from being left with
  // a pointer to it.
  engine->SetSqlEngine(nullptr);
  engine->SetActive(false);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Registration order is run order by default, so the rates of the others are there before ours
// needs them. Real time includes the wait for the PostgreSQL server, whose work is not in this
// process's CPU time.
BENCHMARK(BM_SqlitePreparedSelectByKey)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef ZB_HAVE_LIBPQ
BENCHMARK(BM_LibpqPreparedSelectByKey)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_QueryPreparedSelectByKey)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
