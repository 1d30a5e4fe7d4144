#pragma once
// What the benchmarks of procedural SQL share: an engine with the SQL engine
// on one database, statements run as a client's request runs them, and a
// psql script timed around its last statement on a cluster of
// zbBenchPostgres.h.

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
#include "sql/engine/zbsqlEngine.h"

namespace zbBench {

// A started engine with the SQL engine, one session and one database.
class TSqlEngineWorld : public TEngineWorld {
 public:
  explicit TSqlEngineWorld(const std::string& aPrefix) : TEngineWorld(aPrefix, 600000) {
    fEngine->SetSqlEngine(&fSql);
  }
  ~TSqlEngineWorld() override { fEngine->SetSqlEngine(nullptr); }
  TzbServerDatabase* Db() { return fDb; }

 private:
  TzbSqlEngine fSql;
};

inline int32_t ReadReplyInt32(TzbMemoryStream& aStream) {
  int32_t value = 0;
  if (aStream.Size() - aStream.Position() < 4) Fail("reply too short");
  aStream.ReadBuffer(&value, sizeof value);
  return value;
}

// A length-prefixed text of a reply: an error reply's text, a log line.
inline std::string ReadReplyText(TzbMemoryStream& aStream) {
  const int32_t length = ReadReplyInt32(aStream);
  if (length < 0 || length > aStream.Size() - aStream.Position()) Fail("reply text length");
  std::string text(static_cast<size_t>(length), '\0');
  if (length) aStream.ReadBuffer(text.data(), length);
  return text;
}

// A statement allocated and prepared; an error reply is printed and fails.
inline TzbAbstractStatement* PreparedStatement(TzbServerDatabase* aDatabase, TzbStatementType aType,
                                               const std::u16string& aText) {
  TzbAbstractStatement* statement = nullptr;
  if (aDatabase->StatementAlloc(statement, 600000) != 0 || !statement) Fail("alloc");
  TzbMemoryStream reply;
  if (statement->Prepare(aType, aText, &reply) != 0) {
    reply.SetPosition(0);
    std::fprintf(stderr, "%s\n", ReadReplyText(reply).c_str());
    Fail("prepare");
  }
  return statement;
}

// Runs a prepared statement that hands out no cursor; aReply holds the exec
// reply afterwards, positioned at its start.
inline void ExecStatement(TzbAbstractStatement* aStatement, TzbMemoryStream& aReply) {
  TzbAbstractCursor* cursor = nullptr;
  if (aStatement->Exec(cursor, omReadOnly, &aReply) != 0) {
    aReply.SetPosition(0);
    std::fprintf(stderr, "%s\n", ReadReplyText(aReply).c_str());
    Fail("exec");
  }
  if (cursor) Fail("no cursor");
  aReply.SetPosition(0);
}

// A batch as a client's request runs it: allocate, prepare, execute, free.
// With aExpected, one of the batch's log lines (each after a stamp) must
// end with it.
inline void RunBatch(TzbServerDatabase* aDatabase, const std::u16string& aText, const std::string& aExpected = {}) {
  TzbAbstractStatement* statement = PreparedStatement(aDatabase, stQuery, aText);
  TzbMemoryStream reply;
  ExecStatement(statement, reply);
  ReadReplyInt32(reply);  // no cursor
  ReadReplyInt32(reply);  // rows affected
  ReadReplyInt32(reply);  // records read
  const int32_t lines = ReadReplyInt32(reply);
  bool found = aExpected.empty();
  for (int32_t i = 0; i < lines; ++i) {
    const std::string line = ReadReplyText(reply);
    found = found || (line.size() >= aExpected.size() &&
                      line.compare(line.size() - aExpected.size(), aExpected.size(), aExpected) == 0);
  }
  if (!found) Fail(("no log line ending with \"" + aExpected + "\"").c_str());
  TzbAbstractServerObject::FreeObject(statement);
}

// Runs aScript through psql on aPostgres once per iteration and takes the
// time psql's \timing gives for its last statement; 0 (and the row skipped)
// when the cluster is missing or the run fails.
inline double TimedPsqlScript(benchmark::State& aState, TPostgres& aPostgres, const std::string& aPrefix,
                              const std::string& aScript) {
  if (!aPostgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (deps.sh bench installs PostgreSQL)");
    return 0;
  }
  const std::string dir = TempDir(aPrefix);
  const std::string script = dir + "/script.sql";
  std::ofstream(script) << aScript;
  double seconds = 0;
  for (auto _ : aState) {
    std::string output;
    if (!Run(PostgresBin() + "/psql -X -q -v ON_ERROR_STOP=1 \"" + aPostgres.ConnInfo() + "\" -f " + script,
             &output)) {
      aState.SkipWithError("psql failed");
      seconds = 0;
      break;
    }
    const size_t at = output.rfind("Time: ");
    if (at == std::string::npos) {
      aState.SkipWithError("no time from psql");
      seconds = 0;
      break;
    }
    seconds = std::atof(output.c_str() + at + 6) / 1000;
    aState.SetIterationTime(seconds);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return seconds;
}

}  // namespace zbBench
