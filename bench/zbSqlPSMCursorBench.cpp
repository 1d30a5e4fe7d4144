// A cursor loop as a client's batch runs it through the SQL engine in
// process: allocate, prepare, execute with the exec reply written, free, for
// OPEN, FETCH NEXT into two locals until @@FETCH_STATUS says no row, and
// CLOSE, over a table of 100,000 rows of two integers; against the same loop
// over a PL/pgSQL cursor as a DO block on a PostgreSQL cluster this program
// makes (zbBenchPostgres.h), timed by psql around the one statement. The
// tables are filled before the clocks run. Each side runs once and checks
// that it fetched 100,000 rows (ours through the LOGMESSAGE line of the
// exec reply, theirs by raising otherwise); "vs_postgres" is our time over
// theirs. The cluster's side is skipped without PostgreSQL (deps.sh bench
// installs it).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/zbBenchSqlEngine.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSqlPSMCursorRows = 100000;
constexpr int32_t kRowsPerInsert = 10;

// Fills t with the rows (i, i) for i = 0 .. kSqlPSMCursorRows - 1.
const std::string& OurFill() {
  static const std::string text = [] {
    std::string values;
    for (int32_t k = 0; k < kRowsPerInsert; ++k)
      values += (k ? ", (i + " : "(i + ") + std::to_string(k) + ", i + " + std::to_string(k) + ")";
    return "CREATE TABLE t (a INTEGER, b INTEGER); DECLARE i INTEGER DEFAULT 0; WHILE i < " +
           std::to_string(kSqlPSMCursorRows) + " DO INSERT INTO t VALUES " + values + "; SET i = i + " +
           std::to_string(kRowsPerInsert) + "; END WHILE";
  }();
  return text;
}

const std::string& SqlPSMCursorOurBatch() {
  static const std::string text =
      "#L+ DECLARE x, y INTEGER; DECLARE n INTEGER DEFAULT 0; DECLARE c CURSOR FOR SELECT a, b FROM t; "
      "OPEN c; FETCH NEXT FROM c INTO x, y; WHILE @@FETCH_STATUS = 0 DO SET n = n + 1; "
      "FETCH NEXT FROM c INTO x, y; END WHILE; CLOSE c; LOGMESSAGE('n', n)";
  return text;
}

const std::string& TheirFill() {
  static const std::string text = "CREATE TABLE t (a integer, b integer); INSERT INTO t SELECT i, i FROM "
                                  "generate_series(0, " + std::to_string(kSqlPSMCursorRows - 1) + ") AS i;";
  return text;
}

const std::string& TheirBlock() {
  static const std::string text =
      "DO $$ DECLARE c CURSOR FOR SELECT a, b FROM t; x integer; y integer; n integer := 0; BEGIN OPEN c; "
      "LOOP FETCH NEXT FROM c INTO x, y; EXIT WHEN NOT FOUND; n := n + 1; END LOOP; CLOSE c; IF n <> " +
      std::to_string(kSqlPSMCursorRows) + " THEN RAISE EXCEPTION 'fetched %', n; END IF; END $$;";
  return text;
}

zbBench::TSqlEngineWorld& SqlPSMCursorWorld() {
  static zbBench::TSqlEngineWorld world("zbSqlPSMCursorBench");
  return world;
}

double gSqlPSMCursorPostgres = 0;  // their seconds for the DO block

void BM_PostgresCursorLoop(benchmark::State& aState) {
  static zbBench::TPostgres sPostgres("zbSqlPSMCursorBenchPg", 2);  // stops with the program
  const double seconds = zbBench::TimedPsqlScript(aState, sPostgres, "zbSqlPSMCursorBenchScript",
                                                  TheirFill() + "\n\\timing on\n" + TheirBlock() + "\n");
  if (seconds <= 0) return;
  gSqlPSMCursorPostgres = seconds;
  aState.SetItemsProcessed(aState.iterations() * kSqlPSMCursorRows);
  aState.counters["ns_per_row"] = seconds * 1e9 / kSqlPSMCursorRows;
}

void BM_EngineCursorLoop(benchmark::State& aState) {
  TzbServerDatabase* database = SqlPSMCursorWorld().Db();
  static bool sFilled = false;
  if (!sFilled) zbBench::RunBatch(database, zbUtf8ToUtf16(OurFill()));
  sFilled = true;
  const std::u16string text = zbUtf8ToUtf16(SqlPSMCursorOurBatch());
  const std::string expected = "] n, " + std::to_string(kSqlPSMCursorRows);
  const double seconds = zbBench::MeanSeconds(aState, kSqlPSMCursorRows, [&] { zbBench::RunBatch(database, text, expected); });
  aState.counters["ns_per_row"] = seconds * 1e9 / kSqlPSMCursorRows;
  if (gSqlPSMCursorPostgres > 0) aState.counters["vs_postgres"] = seconds / gSqlPSMCursorPostgres;
}

BENCHMARK(BM_PostgresCursorLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineCursorLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
