// A procedural loop as a client's batch runs it through the SQL engine in
// process: allocate, prepare, execute with the exec reply written, free, for
// a WHILE of 1,000,000 rounds of SET v = v + 1 over a declared integer;
// against the same loop in PL/pgSQL as a DO block on a PostgreSQL cluster
// this program makes (zbBenchPostgres.h), timed by psql around the one
// statement. Each side runs once and checks that v ends at 1,000,000 (ours
// through the LOGMESSAGE line of the exec reply, theirs by raising
// otherwise); "vs_postgres" is our time over theirs. The cluster's side is
// skipped without PostgreSQL (deps.sh bench installs it).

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

constexpr int32_t kSqlPSMLoopRounds = 1000000;

const std::string& SqlPSMLoopOurBatch() {
  static const std::string text = "#L+ DECLARE v INTEGER DEFAULT 0; WHILE v < " + std::to_string(kSqlPSMLoopRounds) +
                                  " DO SET v = v + 1; END WHILE; LOGMESSAGE('v', v)";
  return text;
}

const std::string& SqlPSMLoopTheirBlock() {
  static const std::string text = "DO $$ DECLARE v integer := 0; BEGIN WHILE v < " + std::to_string(kSqlPSMLoopRounds) +
                                  " LOOP v := v + 1; END LOOP; IF v <> " + std::to_string(kSqlPSMLoopRounds) +
                                  " THEN RAISE EXCEPTION 'v ended at %', v; END IF; END $$;";
  return text;
}

zbBench::TSqlEngineWorld& SqlPSMLoopWorld() {
  static zbBench::TSqlEngineWorld world("zbSqlPSMLoopBench");
  return world;
}

double gSqlPSMLoopPostgres = 0;  // their seconds for the DO block

void BM_PostgresDoBlock(benchmark::State& aState) {
  static zbBench::TPostgres sPostgres("zbSqlPSMLoopBenchPg", 2);  // stops with the program
  const double seconds =
      zbBench::TimedPsqlScript(aState, sPostgres, "zbSqlPSMLoopBenchScript", "\\timing on\n" + SqlPSMLoopTheirBlock() + "\n");
  if (seconds <= 0) return;
  gSqlPSMLoopPostgres = seconds;
  aState.SetItemsProcessed(aState.iterations() * kSqlPSMLoopRounds);
  aState.counters["ns_per_round"] = seconds * 1e9 / kSqlPSMLoopRounds;
}

void BM_EngineWhile(benchmark::State& aState) {
  TzbServerDatabase* database = SqlPSMLoopWorld().Db();
  const std::u16string text = zbUtf8ToUtf16(SqlPSMLoopOurBatch());
  const std::string expected = "] v, " + std::to_string(kSqlPSMLoopRounds);
  const double seconds = zbBench::MeanSeconds(aState, kSqlPSMLoopRounds, [&] { zbBench::RunBatch(database, text, expected); });
  aState.counters["ns_per_round"] = seconds * 1e9 / kSqlPSMLoopRounds;
  if (gSqlPSMLoopPostgres > 0) aState.counters["vs_postgres"] = seconds / gSqlPSMLoopPostgres;
}

BENCHMARK(BM_PostgresDoBlock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineWhile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
