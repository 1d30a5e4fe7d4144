// A one-statement stored procedure run 100,000 times through the SQL engine
// in process: a statement prepared once as a stored-procedure statement by
// name, then for each run the parameters set (a = 3), the execution with the
// exec reply written and the output parameters read (b must be 6); against
// CALL of the same procedure in PL/pgSQL, 100,000 times inside a DO block on
// a PostgreSQL cluster this program makes (zbBenchPostgres.h), timed by psql
// around that one statement. Each side runs once; "vs_postgres" is our time
// over theirs. The cluster's side is skipped without PostgreSQL (deps.sh
// bench installs it).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bench/zbBenchSqlEngine.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRuns = 100000;

constexpr const char16_t* kOurProcedure = u"CREATE PROCEDURE p (a INT, OUT b INT) BEGIN SET b = a * 2; END";

const std::string& TheirScript() {
  static const std::string text =
      "CREATE PROCEDURE p(a integer, OUT b integer) LANGUAGE plpgsql AS $$ BEGIN b := a * 2; END $$;\n"
      "\\timing on\n"
      "DO $$ DECLARE b integer; BEGIN FOR i IN 1.." + std::to_string(kRuns) +
      " LOOP b := NULL; CALL p(3, b); IF b IS DISTINCT FROM 6 THEN RAISE EXCEPTION 'b is %', b; END IF; "
      "END LOOP; END $$;\n";
  return text;
}

zbBench::TSqlEngineWorld& SqlStoredProcCallWorld() {
  static zbBench::TSqlEngineWorld world("zbSqlStoredProcCallBench");
  return world;
}

double gSqlStoredProcCallPostgres = 0;  // their seconds for the DO block

void BM_PostgresCall(benchmark::State& aState) {
  static zbBench::TPostgres sPostgres("zbSqlStoredProcCallBenchPg", 2);  // stops with the program
  const double seconds = zbBench::TimedPsqlScript(aState, sPostgres, "zbSqlStoredProcCallBenchScript", TheirScript());
  if (seconds <= 0) return;
  gSqlStoredProcCallPostgres = seconds;
  aState.SetItemsProcessed(aState.iterations() * kRuns);
  aState.counters["ns_per_run"] = seconds * 1e9 / kRuns;
}

void Exec(TzbAbstractStatement* aStatement) {
  TzbMemoryStream reply;
  zbBench::ExecStatement(aStatement, reply);
}

void BM_EngineStoredProcedure(benchmark::State& aState) {
  TzbServerDatabase* database = SqlStoredProcCallWorld().Db();
  TzbAbstractStatement* create = zbBench::PreparedStatement(database, stQuery, kOurProcedure);
  Exec(create);
  TzbAbstractServerObject::FreeObject(create);
  TzbAbstractStatement* statement = zbBench::PreparedStatement(database, stStoredProcedure, u"p");
  TzbSqlParamList params(2);
  const double seconds = zbBench::MeanSeconds(aState, kRuns, [&] {
    for (int32_t i = 0; i < kRuns; ++i) {
      params[0].piParamType = zbptInput;
      params[0].piDataType = zbtInt32;
      const int32_t three = 3;
      params[0].piData.assign(reinterpret_cast<const uint8_t*>(&three),
                              reinterpret_cast<const uint8_t*>(&three) + sizeof three);
      params[1].piParamType = zbptOutput;
      params[1].piDataType = zbtInt32;
      params[1].piData.clear();
      if (statement->SetParams(params, nullptr) != 0) Fail("set parameters");
      Exec(statement);
      if (statement->GetParams(params, nullptr) != 0) Fail("get parameters");
      int32_t b = 0;
      if (params[1].piData.size() != sizeof b) Fail("b has no value");
      std::memcpy(&b, params[1].piData.data(), sizeof b);
      if (b != 6) Fail("b is not 6");
    }
  });
  TzbAbstractServerObject::FreeObject(statement);
  aState.counters["ns_per_run"] = seconds * 1e9 / kRuns;
  if (gSqlStoredProcCallPostgres > 0) aState.counters["vs_postgres"] = seconds / gSqlStoredProcCallPostgres;
}

BENCHMARK(BM_PostgresCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineStoredProcedure)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
