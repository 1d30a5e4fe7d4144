// A client's statement through the SQL engine in process: allocate, prepare,
// execute with the exec reply written, free, for "SELECT 1 FROM one" (a
// one-row table: the grammar wants a FROM) and for a
// one-row SELECT by key on an indexed 10,000-row table; against SQLite's
// prepare, step and finalize of the same texts in process. The same with
// the statement log on, in the in-memory folder and in a folder on disk
// (fewer statements there: each row is written through), and with 8
// sessions at once (each its own session,
// database and statements; SQLite: a connection per thread on a shared
// file). Each benchmark runs once over a fixed number of statements;
// "vs_sqlite" is its time over SQLite's for the same text and sessions.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/engine/zbsqlEngine.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSqlEngineRows = 10000;
constexpr int32_t kStatements = 1000;       // per session
constexpr int32_t kDiskLogStatements = 100;  // per session, logged to a folder on disk
// The grammar wants a FROM: a constant over a one-row table, on both sides.
constexpr const char* kSelectOne = "SELECT 1 FROM one";

std::string SqlEngineNameOf(int32_t aId) { return "name" + std::to_string(aId); }
int32_t SqlEngineQtyOf(int32_t aId) { return aId % 1000; }
// Keys out of order, worked in 64 bits (aI * 7919 leaves int32 on long runs).
int32_t KeyOf(int64_t aI) { return static_cast<int32_t>(1 + aI * 7919 % kSqlEngineRows); }
std::string ByKey(int32_t aId) { return "SELECT name FROM t WHERE id = " + std::to_string(aId); }

class TSqlEngineWorld : public zbBench::TEngineWorld {
 public:
  TSqlEngineWorld() : TEngineWorld("zbSqlEngineBench", 600000) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    zbBench::AddFieldIndex(dict, "ById", "Id", idNone);
    if (fDb->Folder()->sfTableBuild(false, "t", "", false, &dict, tsPersistent) != 0) Fail("table build");
    TzbDataDictionary oneDict;
    zbBench::AddIdNameQty(oneDict);
    if (fDb->Folder()->sfTableBuild(false, "one", "", false, &oneDict, tsPersistent) != 0) Fail("table build");
    auto* proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlitePath = fDir + "/engine.db";
    sqlite3* sqlite = zbBench::OpenSqliteFile(fSqlitePath, false);
    zbBench::SqlExec(sqlite, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)");
    zbBench::FillIdNameQty(proxy, sqlite, "t", 1, kSqlEngineRows, SqlEngineNameOf, SqlEngineQtyOf);
    zbBench::SqlExec(sqlite, "CREATE TABLE one(id INTEGER, name TEXT, qty INTEGER)");
    zbBench::FillIdNameQty(proxy, sqlite, "one", 1, 1, SqlEngineNameOf, SqlEngineQtyOf);
    delete proxy;
    sqlite3_close(sqlite);
    fEngine->SetSqlEngine(&fSql);
  }
  ~TSqlEngineWorld() override { fEngine->SetSqlEngine(nullptr); }

  TzbSqlEngine& Sql() { return fSql; }
  const std::string& SqlitePath() const { return fSqlitePath; }
  // A database of a new session for each of aCount sessions.
  const std::string& Dir() const { return fDir; }
  std::vector<TzbServerDatabase*> Databases(int32_t aCount) {
    while (static_cast<int32_t>(fDatabases.size()) < aCount)
      fDatabases.push_back(zbBench::OpenDatabase(*fEngine, fDir, 600000, nullptr,
                                                 ("bench" + std::to_string(fDatabases.size())).c_str()));
    return {fDatabases.begin(), fDatabases.begin() + aCount};
  }

 private:
  TzbSqlEngine fSql;
  std::string fSqlitePath;
  std::vector<TzbServerDatabase*> fDatabases;  // freed with their sessions
};

TSqlEngineWorld& SqlEngineWorld() {
  static TSqlEngineWorld world;
  return world;
}

// One statement as a client's request runs it: the result row is checked
// through the exec reply's cursor.
void RunStatement(TzbServerDatabase* aDatabase, const std::u16string& aText) {
  TzbAbstractStatement* statement = nullptr;
  if (aDatabase->StatementAlloc(statement, 600000) != 0 || !statement) Fail("alloc");
  TzbMemoryStream prepareReply, execReply;
  if (statement->Prepare(stQuery, aText, &prepareReply) != 0) {
    const auto* bytes = static_cast<const char*>(prepareReply.Memory());
    if (prepareReply.Size() > 4) std::fprintf(stderr, "%.*s\n", static_cast<int>(prepareReply.Size() - 4), bytes + 4);
    Fail("prepare");
  }
  TzbAbstractCursor* cursor = nullptr;
  if (statement->Exec(cursor, omReadOnly, &execReply) != 0 || !cursor) Fail("exec");
  uint32_t count = 0;
  if (cursor->GetRecordCount(count, true) != 0 || count != 1) Fail("one row");
  TzbAbstractServerObject::FreeObject(cursor);
  TzbAbstractServerObject::FreeObject(statement);
}

void RunSqlite(sqlite3* aDb, const std::string& aText) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(aDb, aText.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  if (sqlite3_step(statement) != SQLITE_ROW) Fail("sqlite row");
  if (sqlite3_step(statement) != SQLITE_DONE) Fail("sqlite one row");
  sqlite3_finalize(statement);
}

// aRun(session, i) aStatements times in each of aSessions threads.
template <class F>
void InSessions(int32_t aSessions, int32_t aStatements, F&& aRun) {
  std::vector<std::thread> threads;
  for (int32_t s = 0; s < aSessions; ++s)
    threads.emplace_back([&, s] {
      for (int32_t i = 0; i < aStatements; ++i) aRun(s, i);
    });
  for (std::thread& thread : threads) thread.join();
}

double gSqlEngineSqlite[2][2];  // [by key][8 sessions]

// aSqlite: SQLite's seconds for kStatements per session.
void SqlEngineReport(benchmark::State& aState, double aSeconds, int32_t aSessions, int32_t aStatements, double aSqlite) {
  aState.SetItemsProcessed(aState.iterations() * aStatements * aSessions);
  aState.counters["us_per_stmt"] = aSeconds * 1e6 / (aStatements * aSessions);
  if (aSqlite > 0) aState.counters["vs_sqlite"] = aSeconds / (aSqlite * aStatements / kStatements);
}

// range(0): by key; range(1): sessions.
void BM_Sqlite(benchmark::State& aState) {
  const bool byKey = aState.range(0) != 0;
  const auto sessions = static_cast<int32_t>(aState.range(1));
  std::vector<sqlite3*> connections;
  for (int32_t s = 0; s < sessions; ++s) connections.push_back(zbBench::OpenSqliteFile(SqlEngineWorld().SqlitePath(), false));
  const double seconds = zbBench::MeanSeconds(aState, 1, [&] {
    InSessions(sessions, kStatements, [&](int32_t aSession, int32_t aI) {
      RunSqlite(connections[aSession], byKey ? ByKey(KeyOf(aI)) : kSelectOne);
    });
  });
  for (sqlite3* connection : connections) sqlite3_close(connection);
  gSqlEngineSqlite[byKey][sessions > 1] = seconds;
  SqlEngineReport(aState, seconds, sessions, kStatements, 0);
}

// range(0): by key; range(1): sessions; range(2): not logged (0), logged
// to the in-memory folder (1) or to a folder on disk (2).
void BM_Engine(benchmark::State& aState) {
  const bool byKey = aState.range(0) != 0;
  const auto sessions = static_cast<int32_t>(aState.range(1));
  const int64_t log = aState.range(2);
  const int32_t statements = log == 2 ? kDiskLogStatements : kStatements;
  SqlEngineWorld().Sql().PrepareShutdown();  // the log reopens in its new folder
  SqlEngineWorld().Sql().SetStmtLogPathName(log == 2 ? SqlEngineWorld().Dir() : std::string());
  SqlEngineWorld().Sql().SetStmtLogging(log != 0);
  const std::vector<TzbServerDatabase*> databases = SqlEngineWorld().Databases(sessions);
  const std::u16string selectOne = zbUtf8ToUtf16(kSelectOne);
  const double seconds = zbBench::MeanSeconds(aState, 1, [&] {
    InSessions(sessions, statements, [&](int32_t aSession, int32_t aI) {
      RunStatement(databases[aSession], byKey ? zbUtf8ToUtf16(ByKey(KeyOf(aI))) : selectOne);
    });
  });
  SqlEngineWorld().Sql().SetStmtLogging(false);
  SqlEngineReport(aState, seconds, sessions, statements, gSqlEngineSqlite[byKey][sessions > 1]);
}

void Args(benchmark::internal::Benchmark* aBench, bool aLogged) {
  for (int64_t byKey : {0, 1})
    for (int64_t sessions : {1, 8}) {
      if (aLogged)
        for (int64_t log : {0, 1, 2}) aBench->Args({byKey, sessions, log});
      else
        aBench->Args({byKey, sessions});
    }
}

BENCHMARK(BM_Sqlite)->Apply([](auto* b) { Args(b, false); })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Engine)->Apply([](auto* b) { Args(b, true); })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
