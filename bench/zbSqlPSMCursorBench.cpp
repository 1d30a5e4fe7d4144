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

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "engine/zbsrServerDatabase.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/zbsqlEngine.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRows = 100000;
constexpr int32_t kRowsPerInsert = 10;

// Fills t with the rows (i, i) for i = 0 .. kRows - 1.
const std::string& OurFill() {
  static const std::string text = [] {
    std::string values;
    for (int32_t k = 0; k < kRowsPerInsert; ++k)
      values += (k ? ", (i + " : "(i + ") + std::to_string(k) + ", i + " + std::to_string(k) + ")";
    return "CREATE TABLE t (a INTEGER, b INTEGER); DECLARE i INTEGER DEFAULT 0; WHILE i < " +
           std::to_string(kRows) + " DO INSERT INTO t VALUES " + values + "; SET i = i + " +
           std::to_string(kRowsPerInsert) + "; END WHILE";
  }();
  return text;
}

const std::string& OurBatch() {
  static const std::string text =
      "#L+ DECLARE x, y INTEGER; DECLARE n INTEGER DEFAULT 0; DECLARE c CURSOR FOR SELECT a, b FROM t; "
      "OPEN c; FETCH NEXT FROM c INTO x, y; WHILE @@FETCH_STATUS = 0 DO SET n = n + 1; "
      "FETCH NEXT FROM c INTO x, y; END WHILE; CLOSE c; LOGMESSAGE('n', n)";
  return text;
}

const std::string& TheirFill() {
  static const std::string text = "CREATE TABLE t (a integer, b integer); INSERT INTO t SELECT i, i FROM "
                                  "generate_series(0, " + std::to_string(kRows - 1) + ") AS i;";
  return text;
}

const std::string& TheirBlock() {
  static const std::string text =
      "DO $$ DECLARE c CURSOR FOR SELECT a, b FROM t; x integer; y integer; n integer := 0; BEGIN OPEN c; "
      "LOOP FETCH NEXT FROM c INTO x, y; EXIT WHEN NOT FOUND; n := n + 1; END LOOP; CLOSE c; IF n <> " +
      std::to_string(kRows) + " THEN RAISE EXCEPTION 'fetched %', n; END IF; END $$;";
  return text;
}

class TWorld : public zbBench::TEngineWorld {
 public:
  TWorld() : TEngineWorld("zbSqlPSMCursorBench", 600000) { fEngine->SetSqlEngine(&fSql); }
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

// The batch as a client's request runs it; with aExpected its log lines
// must hold it.
void RunOurs(TzbServerDatabase* aDatabase, const std::u16string& aText, const std::string& aExpected) {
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
  const std::string& expected = aExpected;
  bool found = expected.empty();
  for (int32_t i = 0; i < lines; ++i) {
    const std::string line = ReadText(execReply);
    found = found || (line.size() >= expected.size() &&
                      line.compare(line.size() - expected.size(), expected.size(), expected) == 0);
  }
  if (!found) Fail("n after the loop");
  TzbAbstractServerObject::FreeObject(statement);
}

double gPostgres = 0;  // their seconds for the DO block

void BM_PostgresCursorLoop(benchmark::State& aState) {
  static zbBench::TPostgres sPostgres("zbSqlPSMCursorBenchPg", 2);  // stops with the program
  if (!sPostgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (deps.sh bench installs PostgreSQL)");
    return;
  }
  const std::string dir = zbBench::TempDir("zbSqlPSMCursorBenchScript");
  const std::string script = dir + "/loop.sql";
  {
    std::ofstream out(script);
    out << TheirFill() << "\n\\timing on\n" << TheirBlock() << "\n";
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
  aState.SetItemsProcessed(aState.iterations() * kRows);
  aState.counters["ns_per_row"] = seconds * 1e9 / kRows;
}

void BM_EngineCursorLoop(benchmark::State& aState) {
  TzbServerDatabase* database = World().Db();
  static bool sFilled = false;
  if (!sFilled) RunOurs(database, zbUtf8ToUtf16(OurFill()), {});
  sFilled = true;
  const std::u16string text = zbUtf8ToUtf16(OurBatch());
  const std::string expected = "] n, " + std::to_string(kRows);
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] { RunOurs(database, text, expected); });
  aState.counters["ns_per_row"] = seconds * 1e9 / kRows;
  if (gPostgres > 0) aState.counters["vs_postgres"] = seconds / gPostgres;
}

BENCHMARK(BM_PostgresCursorLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineCursorLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
