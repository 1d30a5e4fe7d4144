// A stored SQL function called once per row from a SELECT over a table of
// 1,000,000 rows, as a client's batch runs it through the SQL engine in
// process (SET s = (SELECT SUM(f(a)) FROM t)); against the same query on a
// PostgreSQL cluster this program makes (zbBenchPostgres.h) with the
// function written in the SQL language and in PL/pgSQL, timed by psql
// around the one statement. The tables and functions are made before the
// clocks run. Each side runs once and checks the sum (ours through the
// LOGMESSAGE line of the exec reply, theirs by dividing by zero otherwise, where no planner folds it away);
// "vs_postgres_sql" and "vs_postgres_plpgsql" are our time over theirs. The
// cluster's side is skipped without PostgreSQL (deps.sh bench installs it).

#include <benchmark/benchmark.h>

#include <string>

#include "bench/zbBenchSqlEngine.h"
#include "platform/zbUnicode.h"

namespace {

constexpr int32_t kSqlFunctionCallRows = 1000000;
// Every digit 0..9 stands in a tenth of the rows, and f adds one.
constexpr int64_t kSqlFunctionCallSum = int64_t{kSqlFunctionCallRows} / 10 * 55;

// t holds the first digit of every combination of six digits.
const std::string& OurSetup() {
  static const std::string text =
      "CREATE TABLE d (a INTEGER); INSERT INTO d VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9); "
      "CREATE TABLE t (a INTEGER); "
      "INSERT INTO t SELECT x1.a FROM d x1, d x2, d x3, d x4, d x5, d x6";
  return text;
}

const std::string& OurBatch() {
  static const std::string text = "#L+ DECLARE s INTEGER; SET s = (SELECT SUM(f(a)) FROM t); LOGMESSAGE('s', s)";
  return text;
}

std::string TheirSetup(const std::string& aFunction) {
  return "DROP TABLE IF EXISTS t; DROP FUNCTION IF EXISTS f; CREATE TABLE t (a integer); "
         "INSERT INTO t SELECT i % 10 FROM generate_series(0, " +
         std::to_string(kSqlFunctionCallRows - 1) + ") AS i; ANALYZE t; " + aFunction + "\n";
}

std::string TheirQuery() {
  return "SELECT CASE WHEN sum(f(a)) = " + std::to_string(kSqlFunctionCallSum) + " THEN 1 ELSE 1 / (count(*) - count(*)) END FROM t;\n";
}

zbBench::TSqlEngineWorld& SqlFunctionCallWorld() {
  static zbBench::TSqlEngineWorld world("zbSqlFunctionCallBench");
  return world;
}

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres postgres("zbSqlFunctionCallBenchPg", 2);  // stops with the program
  return postgres;
}

double gPostgresSql = 0;      // their seconds with the SQL-language function
double gPostgresPlpgsql = 0;  // and with the PL/pgSQL one

void BM_PostgresSqlFunction(benchmark::State& aState) {
  const double seconds = zbBench::TimedPsqlScript(
      aState, Postgres(), "zbSqlFunctionCallBenchSql",
      TheirSetup("CREATE FUNCTION f (a integer) RETURNS integer LANGUAGE sql AS 'SELECT a + 1';") +
          "\\timing on\n" + TheirQuery());
  if (seconds <= 0) return;
  gPostgresSql = seconds;
  aState.SetItemsProcessed(aState.iterations() * kSqlFunctionCallRows);
  aState.counters["ns_per_call"] = seconds * 1e9 / kSqlFunctionCallRows;
}

void BM_PostgresPlpgsqlFunction(benchmark::State& aState) {
  const double seconds = zbBench::TimedPsqlScript(
      aState, Postgres(), "zbSqlFunctionCallBenchPlpgsql",
      TheirSetup("CREATE FUNCTION f (a integer) RETURNS integer LANGUAGE plpgsql AS $$ BEGIN RETURN a + 1; END $$;") +
          "\\timing on\n" + TheirQuery());
  if (seconds <= 0) return;
  gPostgresPlpgsql = seconds;
  aState.SetItemsProcessed(aState.iterations() * kSqlFunctionCallRows);
  aState.counters["ns_per_call"] = seconds * 1e9 / kSqlFunctionCallRows;
}

void BM_EngineFunctionCall(benchmark::State& aState) {
  TzbServerDatabase* database = SqlFunctionCallWorld().Db();
  static bool sMade = false;
  if (!sMade) {
    zbBench::RunBatch(database, zbUtf8ToUtf16(OurSetup()));
    zbBench::RunBatch(database, u"CREATE FUNCTION f (a INTEGER) RETURNS INTEGER RETURN a + 1");
  }
  sMade = true;
  const std::u16string text = zbUtf8ToUtf16(OurBatch());
  const std::string expected = "] s, " + std::to_string(kSqlFunctionCallSum);
  const double seconds = zbBench::MeanSeconds(aState, kSqlFunctionCallRows, [&] { zbBench::RunBatch(database, text, expected); });
  aState.counters["ns_per_call"] = seconds * 1e9 / kSqlFunctionCallRows;
  if (gPostgresSql > 0) aState.counters["vs_postgres_sql"] = seconds / gPostgresSql;
  if (gPostgresPlpgsql > 0) aState.counters["vs_postgres_plpgsql"] = seconds / gPostgresPlpgsql;
}

BENCHMARK(BM_PostgresSqlFunction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PostgresPlpgsqlFunction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineFunctionCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
