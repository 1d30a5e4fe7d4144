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

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "engine/zbsrServerDatabase.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/zbsqlEngine.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRounds = 1000000;

const std::string& OurBatch() {
  static const std::string text = "#L+ DECLARE v INTEGER DEFAULT 0; WHILE v < " + std::to_string(kRounds) +
                                  " DO SET v = v + 1; END WHILE; LOGMESSAGE('v', v)";
  return text;
}

const std::string& TheirBlock() {
  static const std::string text = "DO $$ DECLARE v integer := 0; BEGIN WHILE v < " + std::to_string(kRounds) +
                                  " LOOP v := v + 1; END LOOP; IF v <> " + std::to_string(kRounds) +
                                  " THEN RAISE EXCEPTION 'v ended at %', v; END IF; END $$;";
  return text;
}

class TWorld : public zbBench::TEngineWorld {
 public:
  TWorld() : TEngineWorld("zbSqlPSMLoopBench", 600000) { fEngine->SetSqlEngine(&fSql); }
  ~TWorld() override { fEngine->SetSqlEngine(nullptr); }
  TzbServerDatabase* Db() { return fDb; }

 private:
  TzbSqlEngine fSql;
};

TWorld& World() {
  static TWorld world;
  return world;
}

int32_t ReadInt32(TzbMemoryStream& aStream) {
  int32_t value = 0;
  aStream.ReadBuffer(&value, sizeof value);
  return value;
}

std::string ReadText(TzbMemoryStream& aStream) {
  const int32_t length = ReadInt32(aStream);
  if (length < 0 || length > aStream.Size() - aStream.Position()) Fail("log line length");
  std::string text(static_cast<size_t>(length), '\0');
  if (length) aStream.ReadBuffer(text.data(), length);
  return text;
}

// The batch as a client's request runs it; its log lines must hold the
// loop's count.
void RunOurs(TzbServerDatabase* aDatabase, const std::u16string& aText) {
  TzbAbstractStatement* statement = nullptr;
  if (aDatabase->StatementAlloc(statement, 600000) != 0 || !statement) Fail("alloc");
  TzbMemoryStream prepareReply, execReply;
  if (statement->Prepare(stQuery, aText, &prepareReply) != 0) {
    prepareReply.SetPosition(0);
    std::fprintf(stderr, "%s\n", ReadText(prepareReply).c_str());
    Fail("prepare");
  }
  TzbAbstractCursor* cursor = nullptr;
  if (statement->Exec(cursor, omReadOnly, &execReply) != 0) {
    execReply.SetPosition(0);
    std::fprintf(stderr, "%s\n", ReadText(execReply).c_str());
    Fail("exec");
  }
  if (cursor) Fail("no cursor");
  execReply.SetPosition(0);
  ReadInt32(execReply);  // no cursor
  ReadInt32(execReply);  // rows affected
  ReadInt32(execReply);  // records read
  const int32_t lines = ReadInt32(execReply);
  // The batch's own lines come between the engine's; each bears a stamp.
  const std::string expected = "] v, " + std::to_string(kRounds);
  bool found = false;
  for (int32_t i = 0; i < lines; ++i) {
    const std::string line = ReadText(execReply);
    found = found || (line.size() >= expected.size() &&
                      line.compare(line.size() - expected.size(), expected.size(), expected) == 0);
  }
  if (!found) Fail("v after the loop");
  TzbAbstractServerObject::FreeObject(statement);
}

double gPostgres = 0;  // their seconds for the DO block

void BM_PostgresDoBlock(benchmark::State& aState) {
  static zbBench::TPostgres sPostgres("zbSqlPSMLoopBenchPg", 2);  // stops with the program
  if (!sPostgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (deps.sh bench installs PostgreSQL)");
    return;
  }
  const std::string dir = zbBench::TempDir("zbSqlPSMLoopBenchScript");
  const std::string script = dir + "/loop.sql";
  {
    std::ofstream out(script);
    out << "\\timing on\n" << TheirBlock() << "\n";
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
  aState.SetItemsProcessed(aState.iterations() * kRounds);
  aState.counters["ns_per_round"] = seconds * 1e9 / kRounds;
}

void BM_EngineWhile(benchmark::State& aState) {
  TzbServerDatabase* database = World().Db();
  const std::u16string text = zbUtf8ToUtf16(OurBatch());
  const double seconds = zbBench::MeanSeconds(aState, kRounds, [&] { RunOurs(database, text); });
  aState.counters["ns_per_round"] = seconds * 1e9 / kRounds;
  if (gPostgres > 0) aState.counters["vs_postgres"] = seconds / gPostgres;
}

BENCHMARK(BM_PostgresDoBlock)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineWhile)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
