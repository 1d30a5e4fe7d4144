// Set operations and an outer join from text over stored, unindexed tables,
// against SQLite on the same rows: UNION and INTERSECT of two 1M-row tables
// that share half their rows, EXCEPT of two 10k-row tables that share half
// theirs (one hash pass, where a rescan after every removal would be
// quadratic), and a 1M x 100k LEFT OUTER JOIN on an integer key. Each side
// builds its whole result (SQLite into a table of its own) and the cursor is
// read to the end. Each benchmark runs once; "vs_sqlite" is its time over
// the SQLite run of the same query (which runs first).

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSql.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSqlSetOpsJoinBig = 1000000;
constexpr int32_t kSqlSetOpsJoinSmall = 100000;
constexpr int32_t kExcept = 10000;

struct TSqlSetOpsJoinTable {
  const char* Name;
  int32_t First;  // ids First .. First + Rows - 1
  int32_t Rows;
};
// t2 and e2 start halfway into t1 and e1.
constexpr TSqlSetOpsJoinTable kSqlSetOpsJoinTables[] = {
    {"t1", 1, kSqlSetOpsJoinBig}, {"t2", kSqlSetOpsJoinBig / 2 + 1, kSqlSetOpsJoinBig}, {"s", 1, kSqlSetOpsJoinSmall}, {"e1", 1, kExcept}, {"e2", kExcept / 2 + 1, kExcept},
};

std::string SqlSetOpsJoinNameOf(int32_t aId) { return "name" + std::to_string(aId % 1000); }
int32_t SqlSetOpsJoinQtyOf(int32_t aId) { return aId % 997; }

class TSqlSetOpsJoinWorld : public zbBench::TEngineWorld {
 public:
  TSqlSetOpsJoinWorld() : TEngineWorld("zbSqlSetOpsJoinBench", 600000) {
    fProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, fDb, 0);
    fSqlite = zbBench::OpenSqliteFile(fDir + "/setops.db", false);
    for (const TSqlSetOpsJoinTable& table : kSqlSetOpsJoinTables) Fill(table);
  }
  ~TSqlSetOpsJoinWorld() override {
    delete fProxy;
    sqlite3_close(fSqlite);
  }

  // Runs the statement and reads its result to the end: the row count.
  int64_t Run(const std::string& aText) { return zbBench::RunAndCount(fProxy, aText); }
  // Builds the query's result into a table of SQLite's own: its row count.
  int64_t RunSqlite(const std::string& aText) {
    zbBench::SqlExec(fSqlite, ("DROP TABLE IF EXISTS r; CREATE TABLE r AS " + aText).c_str());
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fSqlite, "SELECT COUNT(*) FROM r", -1, &statement, nullptr) != SQLITE_OK)
      Fail("sqlite prepare");
    if (sqlite3_step(statement) != SQLITE_ROW) Fail("sqlite count");
    const int64_t count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }

 private:
  void Fill(const TSqlSetOpsJoinTable& aTable) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    if (fDb->Folder()->sfTableBuild(false, aTable.Name, "", false, &dict, tsPersistent) != 0) Fail("table build");
    zbBench::SqlExec(fSqlite, (std::string("CREATE TABLE ") + aTable.Name + "(id INTEGER, name TEXT, qty INTEGER)").c_str());
    zbBench::FillIdNameQty(fProxy, fSqlite, aTable.Name, aTable.First, aTable.Rows, SqlSetOpsJoinNameOf, SqlSetOpsJoinQtyOf);
  }

  TzbSqlDatabaseProxy* fProxy = nullptr;
  sqlite3* fSqlite = nullptr;
};

TSqlSetOpsJoinWorld& SqlSetOpsJoinWorld() {
  static TSqlSetOpsJoinWorld world;
  return world;
}

struct TSqlSetOpsJoinQuery {
  const char* Text;
  int64_t Items;  // rows read from the operands
  int64_t Rows;   // rows of the result
  double SqliteSeconds = 0;
};

TSqlSetOpsJoinQuery gUnion{"SELECT id, name, qty FROM t1 UNION SELECT id, name, qty FROM t2", 2 * kSqlSetOpsJoinBig, kSqlSetOpsJoinBig + kSqlSetOpsJoinBig / 2};
TSqlSetOpsJoinQuery gIntersect{"SELECT id, name, qty FROM t1 INTERSECT SELECT id, name, qty FROM t2", 2 * kSqlSetOpsJoinBig, kSqlSetOpsJoinBig / 2};
TSqlSetOpsJoinQuery gExcept{"SELECT id, name, qty FROM e1 EXCEPT SELECT id, name, qty FROM e2", 2 * kExcept, kExcept / 2};
TSqlSetOpsJoinQuery gLeftJoin{"SELECT t1.id, t1.qty, s.name FROM t1 LEFT OUTER JOIN s ON t1.id = s.id", kSqlSetOpsJoinBig + kSqlSetOpsJoinSmall, kSqlSetOpsJoinBig};

void SqlSetOpsJoinSqlite(benchmark::State& aState, TSqlSetOpsJoinQuery* aQuery) {
  int64_t rows = 0;
  aQuery->SqliteSeconds =
      zbBench::MeanSeconds(aState, aQuery->Items, [&] { rows = SqlSetOpsJoinWorld().RunSqlite(aQuery->Text); });
  if (rows != aQuery->Rows) Fail("sqlite row count");
}

void SqlSetOpsJoinOurs(benchmark::State& aState, TSqlSetOpsJoinQuery* aQuery) {
  int64_t rows = 0;
  double seconds = 0;
  // A query that the engine gives up on (its deadline passes) is reported
  // as such, and the queries after it still run.
  try {
    seconds = zbBench::MeanSeconds(aState, aQuery->Items, [&] { rows = SqlSetOpsJoinWorld().Run(aQuery->Text); });
  } catch (const std::exception& aError) {
    aState.SkipWithError(aError.what());
    return;
  }
  if (rows != aQuery->Rows) Fail("row count");
  if (aQuery->SqliteSeconds > 0) aState.counters["vs_sqlite"] = seconds / aQuery->SqliteSeconds;
}

#define ZB_SETOPS_PAIR(aName, aQuery)                                                                             \
  BENCHMARK_CAPTURE(SqlSetOpsJoinSqlite, aName, &aQuery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();        \
  BENCHMARK_CAPTURE(SqlSetOpsJoinOurs, aName, &aQuery)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

ZB_SETOPS_PAIR(Union1M, gUnion)
ZB_SETOPS_PAIR(Intersect1M, gIntersect)
ZB_SETOPS_PAIR(Except10k, gExcept)
ZB_SETOPS_PAIR(LeftJoin1Mx100k, gLeftJoin)

}  // namespace
