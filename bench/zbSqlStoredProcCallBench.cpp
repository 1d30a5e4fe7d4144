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

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "engine/zbsrServerDatabase.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/zbsqlEngine.h"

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

class TWorld : public zbBench::TEngineWorld {
 public:
  TWorld() : TEngineWorld("zbSqlStoredProcCallBench", 600000) { fEngine->SetSqlEngine(&fSql); }
  ~TWorld() override { fEngine->SetSqlEngine(nullptr); }
  TzbServerDatabase* Db() { return fDb; }

 private:
  TzbSqlEngine fSql;
};

TWorld& World() {
  static TWorld world;
  return world;
}

std::string ErrorText(TzbMemoryStream& aStream) {
  aStream.SetPosition(0);
  int32_t length = 0;
  if (aStream.Size() < 4) return {};
  aStream.ReadBuffer(&length, 4);
  if (length < 0 || length > aStream.Size() - 4) return {};
  std::string text(static_cast<size_t>(length), '\0');
  if (length) aStream.ReadBuffer(text.data(), length);
  return text;
}

TzbAbstractStatement* Prepared(TzbServerDatabase* aDatabase, TzbStatementType aType, const std::u16string& aText) {
  TzbAbstractStatement* statement = nullptr;
  if (aDatabase->StatementAlloc(statement, 600000) != 0 || !statement) Fail("alloc");
  TzbMemoryStream reply;
  if (statement->Prepare(aType, aText, &reply) != 0) {
    std::fprintf(stderr, "%s\n", ErrorText(reply).c_str());
    Fail("prepare");
  }
  return statement;
}

void Exec(TzbAbstractStatement* aStatement) {
  TzbAbstractCursor* cursor = nullptr;
  TzbMemoryStream reply;
  if (aStatement->Exec(cursor, omReadOnly, &reply) != 0) {
    std::fprintf(stderr, "%s\n", ErrorText(reply).c_str());
    Fail("exec");
  }
  if (cursor) Fail("no cursor");
}

double gPostgres = 0;  // their seconds for the DO block

void BM_PostgresCall(benchmark::State& aState) {
  static zbBench::TPostgres sPostgres("zbSqlStoredProcCallBenchPg", 2);  // stops with the program
  if (!sPostgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (deps.sh bench installs PostgreSQL)");
    return;
  }
  const std::string dir = zbBench::TempDir("zbSqlStoredProcCallBenchScript");
  const std::string script = dir + "/call.sql";
  {
    std::ofstream out(script);
    out << TheirScript();
  }
  double seconds = 0;
  for (auto _ : aState) {
    std::string output;
    if (!zbBench::Run(zbBench::PostgresBin() + "/psql -X -q -v ON_ERROR_STOP=1 \"" + sPostgres.ConnInfo() +
                          "\" -f " + script,
                      &output)) {
      aState.SkipWithError("psql failed");
      break;
    }
    const size_t at = output.rfind("Time: ");
    if (at == std::string::npos) {
      aState.SkipWithError("no time from psql");
      break;
    }
    seconds = std::atof(output.c_str() + at + 6) / 1000;
    aState.SetIterationTime(seconds);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (seconds <= 0) return;
  gPostgres = seconds;
  aState.SetItemsProcessed(aState.iterations() * kRuns);
  aState.counters["ns_per_run"] = seconds * 1e9 / kRuns;
}

void BM_EngineStoredProcedure(benchmark::State& aState) {
  TzbServerDatabase* database = World().Db();
  TzbAbstractStatement* create = Prepared(database, stQuery, kOurProcedure);
  Exec(create);
  TzbAbstractServerObject::FreeObject(create);
  TzbAbstractStatement* statement = Prepared(database, stStoredProcedure, u"p");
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
  if (gPostgres > 0) aState.counters["vs_postgres"] = seconds / gPostgres;
}

BENCHMARK(BM_PostgresCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineStoredProcedure)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
