// The SQL operators at 10,000, 100,000 and 1,000,000 rows, so that their
// growth shows: ours in process (statements prepared, run and freed through
// the database's statement interface, as a client's request runs them),
// against PostgreSQL over loopback through libpq (a cluster this program
// makes, zbBenchPostgres.h, default parallel workers; scripts/deps.sh bench
// installs it, without it those rows are skipped) and SQLite in process on a
// file in WAL mode.
//
// The table of n rows: T (ID primary key, G = ID % 1000, K = ID * 7919 % n,
// an unindexed permutation of 0 .. n-1, V = ID % 997, U = 0); the join's two
// tables of n / 10 rows each, A (ID primary key, X) and B (ID primary key,
// W). Per size: GROUP BY G into 1,000 groups with COUNT and SUM; DISTINCT G
// and DISTINCT G, V (1,000 and up to 997,000 rows); ORDER BY K
// TOP 10; ORDER BY K with every row to the client; a range of 10% of the
// rows by ID; A joined with B on ID, every row and COUNT; UPDATE of 10% of
// the rows in an ID range; MAX(K); ALTER TABLE ADD COLUMN; CREATE TABLE with
// a foreign key to T; a read of the catalogue filtered to T's name
// (PostgreSQL: information_schema.tables; SQLite: sqlite_schema). Once: a
// 17-way equi-join of 10-row tables, prepared and run.
//
// The data is made before any timing. Every operator runs in 3 rounds, the
// engines taking turns within a round; a row's time is the median of its
// rounds. A run of ours past 60 s ends that operator's rounds at that size
// ("over_s" says so; the 17-way join runs on a thread of its own and is
// given up after 60 s). Counters: "vs_postgres" and "vs_sqlite" are our time
// over theirs (above 1: we are slower); "growth" at 1M rows is the time's
// growth from 100k rows over that of n log n (time ratio / (10 * log ratio),
// 1 for n log n). Every run's rows go into a checksum that must be the same
// for every engine; a different one stops the run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSqlEngine.h"
#include "bench/zbBenchStatements.h"
#include "bench/zbBenchSupport.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSizes[] = {10000, 100000, 1000000};
constexpr int kRounds = 3;
constexpr double kDeadlineSeconds = 60;
constexpr int kJoinWays = 17;
constexpr int32_t kJoinWayRows = 10;

enum TEngine { ePostgres, eSqlite, eOurs, eEngines };
const char* const kEngineNames[eEngines] = {"Postgres", "Sqlite", "Ours"};

// How a result goes into the checksum.
enum TCheck {
  ckRows,     // the integer columns of each row, in any order
  ckOrdered,  // the same with each row's place
  ckCount,    // the number of rows only (text columns)
  ckChanged,  // the rows a change reports
  ckNone,     // nothing (a definition)
};

// An operator: its text for ours, PostgreSQL and SQLite, in which {t}, {a}
// and {b} stand for the tables of the size, {n} for the size, {r} for the
// round and {lo}, {hi}, {ulo}, {uhi} for the ID ranges read and updated.
struct TOperator {
  const char* Name;
  const char* Ours;
  const char* Postgres;
  const char* Sqlite;
  TCheck Check;
};
const TOperator kOperators[] = {
    {"GroupBy", "SELECT G, COUNT(*), SUM(V) FROM {t} GROUP BY G", "SELECT g, count(*), sum(v) FROM {t} GROUP BY g",
     "SELECT g, count(*), sum(v) FROM {t} GROUP BY g", ckRows},
    {"Distinct", "SELECT DISTINCT G FROM {t}", "SELECT DISTINCT g FROM {t}", "SELECT DISTINCT g FROM {t}", ckRows},
    {"DistinctTwoColumns", "SELECT DISTINCT G, V FROM {t}", "SELECT DISTINCT g, v FROM {t}",
     "SELECT DISTINCT g, v FROM {t}", ckRows},
    {"OrderByTop10", "SELECT TOP 10 ID, K FROM {t} ORDER BY K", "SELECT id, k FROM {t} ORDER BY k LIMIT 10",
     "SELECT id, k FROM {t} ORDER BY k LIMIT 10", ckOrdered},
    {"OrderByAllRows", "SELECT ID, K FROM {t} ORDER BY K", "SELECT id, k FROM {t} ORDER BY k",
     "SELECT id, k FROM {t} ORDER BY k", ckOrdered},
    {"RangeScan10Pct", "SELECT ID, V FROM {t} WHERE ID BETWEEN {lo} AND {hi}",
     "SELECT id, v FROM {t} WHERE id BETWEEN {lo} AND {hi}", "SELECT id, v FROM {t} WHERE id BETWEEN {lo} AND {hi}",
     ckRows},
    {"JoinAllRows", "SELECT {a}.ID, {a}.X, {b}.W FROM {a} JOIN {b} ON {a}.ID = {b}.ID",
     "SELECT {a}.id, {a}.x, {b}.w FROM {a} JOIN {b} ON {a}.id = {b}.id",
     "SELECT {a}.id, {a}.x, {b}.w FROM {a} JOIN {b} ON {a}.id = {b}.id", ckRows},
    {"JoinCount", "SELECT COUNT(*) FROM {a} JOIN {b} ON {a}.ID = {b}.ID",
     "SELECT count(*) FROM {a} JOIN {b} ON {a}.id = {b}.id", "SELECT count(*) FROM {a} JOIN {b} ON {a}.id = {b}.id",
     ckRows},
    {"Update10Pct", "UPDATE {t} SET U = U + 1 WHERE ID BETWEEN {ulo} AND {uhi}",
     "UPDATE {t} SET u = u + 1 WHERE id BETWEEN {ulo} AND {uhi}",
     "UPDATE {t} SET u = u + 1 WHERE id BETWEEN {ulo} AND {uhi}", ckChanged},
    {"MaxUnindexed", "SELECT MAX(K) FROM {t}", "SELECT max(k) FROM {t}", "SELECT max(k) FROM {t}", ckRows},
    {"AlterAddColumn", "ALTER TABLE {t} ADD COLUMN X{r} INTEGER", "ALTER TABLE {t} ADD COLUMN x{r} integer",
     "ALTER TABLE {t} ADD COLUMN x{r} INTEGER", ckNone},
    {"CreateForeignKey", "CREATE TABLE C{n}_{r} (ID INTEGER NOT NULL PRIMARY KEY, TID INTEGER REFERENCES {t} (ID))",
     "CREATE TABLE c{n}_{r} (id integer PRIMARY KEY, tid integer REFERENCES {t} (id))",
     "CREATE TABLE c{n}_{r} (id INTEGER PRIMARY KEY, tid INTEGER REFERENCES {t} (id))", ckNone},
    {"CatalogFiltered", "SELECT TABLE_NAME FROM #TABLES WHERE TABLE_NAME = '{t}'",
     "SELECT table_name FROM information_schema.tables WHERE table_name = '{t}'",
     "SELECT name FROM sqlite_schema WHERE type = 'table' AND name = '{t}'", ckCount},
};
constexpr int kOperatorCount = static_cast<int>(std::size(kOperators));
constexpr int kJoin17 = kOperatorCount;  // the 17-way join's place in the tables of figures

std::string Replace(std::string aText, const std::string& aFrom, const std::string& aTo) {
  for (size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

// aTemplate for size aRows and round aRound; PostgreSQL folds its names to
// lower case.
std::string OperatorText(const char* aTemplate, int32_t aRows, int aRound, bool aLower) {
  const std::string n = std::to_string(aRows);
  std::string text = Replace(aTemplate, "{t}", (aLower ? "t" : "T") + n);
  text = Replace(text, "{a}", (aLower ? "a" : "A") + n);
  text = Replace(text, "{b}", (aLower ? "b" : "B") + n);
  text = Replace(text, "{n}", n);
  text = Replace(text, "{r}", std::to_string(aRound));
  text = Replace(text, "{lo}", std::to_string(aRows / 10 * 4 + 1));
  text = Replace(text, "{hi}", std::to_string(aRows / 10 * 5));
  text = Replace(text, "{ulo}", std::to_string(aRows / 10 * 2 + 1));
  return Replace(text, "{uhi}", std::to_string(aRows / 10 * 3));
}

// The 17-way join over J1 .. J17.
std::string Join17Text(bool aLower) {
  const std::string j = aLower ? "j" : "J";
  std::string text = "SELECT COUNT(*) FROM " + j + "1";
  for (int i = 2; i <= kJoinWays; ++i)
    text += " JOIN " + j + std::to_string(i) + " ON " + j + std::to_string(i) + ".id = " + j + std::to_string(i - 1) +
            ".id";
  return text;
}

// The checksum of a result, built row by row.
class TChecksum {
 public:
  explicit TChecksum(TCheck aCheck) : fCheck(aCheck) {}
  void Row(const std::vector<int64_t>& aValues) {
    if (fCheck == ckNone) return;
    if (fCheck == ckCount || fCheck == ckChanged) {
      ++fSum;
      return;
    }
    uint64_t mix = fCheck == ckOrdered ? 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(fRows + 1) : 0;
    for (int64_t value : aValues) mix = (mix ^ static_cast<uint64_t>(value)) * 0x100000001B3ull + 0x7F4A7C15ull;
    fSum += mix;
    ++fRows;
  }
  void Changed(int64_t aRows) {
    if (fCheck != ckNone) fSum += static_cast<uint64_t>(aRows);
  }
  uint64_t Value() const { return fSum; }

 private:
  TCheck fCheck;
  uint64_t fSum = 0;
  int64_t fRows = 0;
};

// --- Data ---------------------------------------------------------------------------

int32_t GroupOf(int32_t aId) { return aId % 1000; }
int32_t KeyOf(int32_t aId, int32_t aRows) { return static_cast<int32_t>(static_cast<int64_t>(aId) * 7919 % aRows); }
int32_t ValueOf(int32_t aId) { return aId % 997; }
int32_t XOf(int32_t aId) { return aId % 100; }
int32_t WOf(int32_t aId) { return aId % 7; }

// --- Ours ---------------------------------------------------------------------------

class TOperatorsWorld : public zbBench::TSqlEngineWorld {
 public:
  TOperatorsWorld() : TSqlEngineWorld("zbSqlOperatorsBench") {}

  // T, A and B of aRows, filled through table cursors.
  void Fill(int32_t aRows) {
    const std::string n = std::to_string(aRows);
    Exec("CREATE TABLE T" + n + " (ID INTEGER NOT NULL PRIMARY KEY, G INTEGER, K INTEGER, V INTEGER, U INTEGER)");
    Exec("CREATE TABLE A" + n + " (ID INTEGER NOT NULL PRIMARY KEY, X INTEGER)");
    Exec("CREATE TABLE B" + n + " (ID INTEGER NOT NULL PRIMARY KEY, W INTEGER)");
    Insert("T" + n, aRows, [aRows](int32_t aId) {
      return std::vector<int32_t>{aId, GroupOf(aId), KeyOf(aId, aRows), ValueOf(aId), 0};
    });
    Insert("A" + n, aRows / 10, [](int32_t aId) { return std::vector<int32_t>{aId, XOf(aId)}; });
    Insert("B" + n, aRows / 10, [](int32_t aId) { return std::vector<int32_t>{aId, WOf(aId)}; });
  }
  void FillJoinWays() {
    for (int i = 1; i <= kJoinWays; ++i) {
      const std::string name = "J" + std::to_string(i);
      Exec("CREATE TABLE " + name + " (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
      Insert(name, kJoinWayRows, [](int32_t aId) { return std::vector<int32_t>{aId, aId}; });
    }
  }

  // aText prepared, run and freed; its result into aSum.
  void Run(const std::string& aText, TChecksum& aSum) {
    zbBench::TPrepared statement(Db(), std::u16string(aText.begin(), aText.end()));
    std::vector<int64_t> values;
    const int64_t rows = statement.Run([&](const zbBench::TResultRow& aRow) {
      values.clear();
      for (int32_t c = 0; c < aRow.Columns(); ++c) values.push_back(aRow.Int(c));
      aSum.Row(values);
    });
    if (rows == 0) {
      // A change: the exec reply says whether a cursor came, then the rows it changed.
      TzbMemoryStream& reply = statement.Reply();
      zbBench::ReadReplyInt32(reply);
      aSum.Changed(zbBench::ReadReplyInt32(reply));
    }
  }
  // The same for a text whose result is only counted.
  void RunCounted(const std::string& aText, TChecksum& aSum) {
    zbBench::TPrepared statement(Db(), std::u16string(aText.begin(), aText.end()));
    const int64_t rows = statement.Run();
    for (int64_t i = 0; i < rows; ++i) aSum.Row({});
  }

 private:
  void Exec(const std::string& aText) { zbBench::ExecDirect(Db(), std::u16string(aText.begin(), aText.end())); }
  template <class F>
  void Insert(const std::string& aTable, int32_t aRows, F&& aValuesOf) {
    TzbAbstractCursor* opened = nullptr;
    if (Db()->CursorOpen(opened, aTable, "", omReadWrite, smShared, zbBench::kStatementTimeout, false) != 0)
      Fail("cursor open");
    auto* cursor = static_cast<TzbServerTableCursor*>(opened);
    TzbFieldsDescriptor* fields = cursor->Table()->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
    constexpr int32_t kRowsPerCommit = 100000;
    for (int32_t id = 1; id <= aRows; ++id) {
      if (id % kRowsPerCommit == 1 && Db()->TransactionStart(false, false) != 0) Fail("start");
      fields->InitRecord(record.data());
      const std::vector<int32_t> values = aValuesOf(id);
      for (size_t c = 0; c < values.size(); ++c)
        fields->fsdSetFieldByIndexAsVariant(record.data(), static_cast<int32_t>(c), Variant(values[c]));
      if (cursor->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
      if ((id % kRowsPerCommit == 0 || id == aRows) && Db()->TransactionCommit() != 0) Fail("commit");
    }
    TzbAbstractServerObject::FreeObject(cursor);
  }
};

TOperatorsWorld& Ours() {
  static TOperatorsWorld sWorld;
  return sWorld;
}

// --- SQLite -------------------------------------------------------------------------

class TSqliteOperators {
 public:
  TSqliteOperators() : fDir(zbBench::TempDir("zbSqlOperatorsBenchSqlite")) {
    fDb = zbBench::OpenSqliteFile(fDir + "/bench.db", false);
  }
  ~TSqliteOperators() {
    sqlite3_close(fDb);
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }
  void Fill(int32_t aRows) {
    const std::string n = std::to_string(aRows);
    Exec("CREATE TABLE T" + n + "(id INTEGER PRIMARY KEY, g INTEGER, k INTEGER, v INTEGER, u INTEGER)");
    Exec("CREATE TABLE A" + n + "(id INTEGER PRIMARY KEY, x INTEGER)");
    Exec("CREATE TABLE B" + n + "(id INTEGER PRIMARY KEY, w INTEGER)");
    Insert("T" + n, 5, aRows, [aRows](int32_t aId) {
      return std::vector<int32_t>{aId, GroupOf(aId), KeyOf(aId, aRows), ValueOf(aId), 0};
    });
    Insert("A" + n, 2, aRows / 10, [](int32_t aId) { return std::vector<int32_t>{aId, XOf(aId)}; });
    Insert("B" + n, 2, aRows / 10, [](int32_t aId) { return std::vector<int32_t>{aId, WOf(aId)}; });
    Exec("ANALYZE");
  }
  void FillJoinWays() {
    for (int i = 1; i <= kJoinWays; ++i) {
      const std::string name = "J" + std::to_string(i);
      Exec("CREATE TABLE " + name + "(id INTEGER PRIMARY KEY, v INTEGER)");
      Insert(name, 2, kJoinWayRows, [](int32_t aId) { return std::vector<int32_t>{aId, aId}; });
    }
  }
  void Run(const std::string& aText, TChecksum& aSum) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(fDb, aText.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(fDb));
    std::vector<int64_t> values;
    int step = 0;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      values.clear();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) values.push_back(sqlite3_column_int64(statement, c));
      aSum.Row(values);
    }
    if (step != SQLITE_DONE) Fail(sqlite3_errmsg(fDb));
    const bool change = sqlite3_column_count(statement) == 0;
    sqlite3_finalize(statement);
    if (change) aSum.Changed(sqlite3_changes(fDb));
  }

 private:
  void Exec(const std::string& aSql) { zbBench::SqlExec(fDb, aSql.c_str()); }
  template <class F>
  void Insert(const std::string& aTable, int aColumns, int32_t aRows, F&& aValuesOf) {
    std::string text = "INSERT INTO " + aTable + " VALUES(?";
    for (int c = 1; c < aColumns; ++c) text += ", ?";
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(fDb, (text + ")").c_str(), -1, &insert, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(fDb));
    Exec("BEGIN");
    for (int32_t id = 1; id <= aRows; ++id) {
      const std::vector<int32_t> values = aValuesOf(id);
      for (int c = 0; c < aColumns; ++c) sqlite3_bind_int(insert, c + 1, values[static_cast<size_t>(c)]);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    Exec("COMMIT");
    sqlite3_finalize(insert);
  }

  std::string fDir;
  sqlite3* fDb = nullptr;
};

TSqliteOperators& Sqlite() {
  static TSqliteOperators sSqlite;
  return sSqlite;
}

// --- PostgreSQL ---------------------------------------------------------------------

#ifdef ZB_HAVE_LIBPQ

using zbBench::PgExec;

zbBench::TPostgres& PgCluster() {
  static zbBench::TPostgres sPostgres("zbSqlOperatorsBenchPg", 2);  // stops with the program
  return sPostgres;
}

// The connection, made at the first call; nil without a cluster.
PGconn* Pg() {
  static PGconn* sConn = [] {
    PGconn* conn = zbBench::PgConnect(PgCluster());
    // pgbench's own tables leave the catalogue.
    if (conn) PgExec(conn, "DROP TABLE IF EXISTS pgbench_accounts, pgbench_branches, pgbench_history, pgbench_tellers");
    return conn;
  }();
  return sConn;
}

void PgFill(int32_t aRows) {
  PGconn* conn = Pg();
  const std::string n = std::to_string(aRows), tenth = std::to_string(aRows / 10);
  PgExec(conn, "CREATE TABLE t" + n + "(id integer PRIMARY KEY, g integer, k integer, v integer, u integer)");
  PgExec(conn, "INSERT INTO t" + n + " SELECT i, i % 1000, (i::bigint * 7919 % " + n +
                   ")::integer, i % 997, 0 FROM generate_series(1, " + n + ") AS i");
  PgExec(conn, "CREATE TABLE a" + n + "(id integer PRIMARY KEY, x integer)");
  PgExec(conn, "INSERT INTO a" + n + " SELECT i, i % 100 FROM generate_series(1, " + tenth + ") AS i");
  PgExec(conn, "CREATE TABLE b" + n + "(id integer PRIMARY KEY, w integer)");
  PgExec(conn, "INSERT INTO b" + n + " SELECT i, i % 7 FROM generate_series(1, " + tenth + ") AS i");
  PgExec(conn, "VACUUM ANALYZE");
}

void PgFillJoinWays() {
  for (int i = 1; i <= kJoinWays; ++i) {
    const std::string name = "j" + std::to_string(i);
    PgExec(Pg(), "CREATE TABLE " + name + "(id integer PRIMARY KEY, v integer)");
    PgExec(Pg(), "INSERT INTO " + name + " SELECT i, i FROM generate_series(1, " + std::to_string(kJoinWayRows) +
                     ") AS i");
  }
  PgExec(Pg(), "VACUUM ANALYZE");
}

void PgRun(const std::string& aText, TChecksum& aSum) {
  PGconn* conn = Pg();
  PGresult* result = PQexec(conn, aText.c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail(PQerrorMessage(conn));
  if (status == PGRES_COMMAND_OK) {
    aSum.Changed(std::atoll(PQcmdTuples(result)));
  } else {
    std::vector<int64_t> values;
    for (int r = 0; r < PQntuples(result); ++r) {
      values.clear();
      for (int c = 0; c < PQnfields(result); ++c) values.push_back(std::atoll(PQgetvalue(result, r, c)));
      aSum.Row(values);
    }
  }
  PQclear(result);
}

#endif

bool HavePostgres() {
#ifdef ZB_HAVE_LIBPQ
  return Pg() != nullptr;
#else
  return false;
#endif
}

// --- The rounds ---------------------------------------------------------------------

// What the rounds of one operator at one size measured on one engine.
struct TFigure {
  std::vector<double> Times;
  bool Over = false;  // a run of ours passed the deadline
  double Median() const { return zbBench::Median(Times); }
};
// By operator (kJoin17 the 17-way join), size and engine.
std::map<int, std::map<int32_t, TFigure>> gFigures[eEngines];

// aRun(aSum) timed on aEngine; the checksum must match the engine that ran
// first in aExpected.
template <class F>
double Timed(TCheck aCheck, uint64_t& aExpected, bool& aHaveExpected, F&& aRun) {
  TChecksum sum(aCheck);
  const auto start = std::chrono::steady_clock::now();
  aRun(sum);
  const double seconds = zbBench::Since(start);
  if (!aHaveExpected) {
    aExpected = sum.Value();
    aHaveExpected = true;
  } else if (sum.Value() != aExpected) {
    Fail("the engines' results differ");
  }
  return seconds;
}

void RunEngine(TEngine aEngine, const TOperator& aOp, int32_t aRows, int aRound, TChecksum& aSum) {
  switch (aEngine) {
    case ePostgres:
#ifdef ZB_HAVE_LIBPQ
      PgRun(OperatorText(aOp.Postgres, aRows, aRound, true), aSum);
#endif
      return;
    case eSqlite:
      Sqlite().Run(OperatorText(aOp.Sqlite, aRows, aRound, false), aSum);
      return;
    case eOurs:
      if (aOp.Check == ckCount)
        Ours().RunCounted(OperatorText(aOp.Ours, aRows, aRound, false), aSum);
      else
        Ours().Run(OperatorText(aOp.Ours, aRows, aRound, false), aSum);
      return;
    case eEngines:
      return;
  }
}

// The data of aRows on every engine, then the rounds of every operator.
void MeasureSize(int32_t aRows) {
  static std::map<int32_t, bool> sDone;
  if (sDone[aRows]) return;
  sDone[aRows] = true;
  const bool postgres = HavePostgres();
#ifdef ZB_HAVE_LIBPQ
  if (postgres) PgFill(aRows);
#endif
  Sqlite().Fill(aRows);
  Ours().Fill(aRows);
  for (int round = 1; round <= kRounds; ++round)
    for (int op = 0; op < kOperatorCount; ++op) {
      const TOperator& o = kOperators[op];
      TFigure& ours = gFigures[eOurs][op][aRows];
      if (ours.Over) continue;
      uint64_t expected = 0;
      bool haveExpected = false;
      for (int e = 0; e < eEngines; ++e) {
        const auto engine = static_cast<TEngine>(e);
        if (engine == ePostgres && !postgres) continue;
        const double seconds = Timed(o.Check, expected, haveExpected,
                                     [&](TChecksum& aSum) { RunEngine(engine, o, aRows, round, aSum); });
        gFigures[e][op][aRows].Times.push_back(seconds);
        if (engine == eOurs && seconds > kDeadlineSeconds) ours.Over = true;
      }
    }
}

// Ours on a thread of its own, given up after the deadline: false then,
// and the thread left running to the program's end, which then comes
// without the engine's shutdown (it would pull the engine from under it).
bool OursJoin17Within(uint64_t& aSum, double& aSeconds) {
  struct TShared {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
    uint64_t Sum = 0;
  };
  auto shared = std::make_shared<TShared>();
  const auto start = std::chrono::steady_clock::now();
  std::thread([shared] {
    TChecksum sum(ckRows);
    Ours().Run(Join17Text(false), sum);
    std::lock_guard guard(shared->Lock);
    shared->Sum = sum.Value();
    shared->Finished = true;
    shared->Done.notify_all();
  }).detach();
  std::unique_lock lock(shared->Lock);
  if (!shared->Done.wait_for(lock, std::chrono::duration<double>(kDeadlineSeconds),
                             [&] { return shared->Finished; })) {
    // Registered after the world was made, so run before its destructor.
    std::atexit([] {
      std::fflush(nullptr);
      std::_Exit(0);
    });
    return false;
  }
  aSeconds = zbBench::Since(start);
  aSum = shared->Sum;
  return true;
}

void MeasureJoin17() {
  static bool sDone = false;
  if (sDone) return;
  sDone = true;
  const bool postgres = HavePostgres();
#ifdef ZB_HAVE_LIBPQ
  if (postgres) PgFillJoinWays();
#endif
  Sqlite().FillJoinWays();
  Ours().FillJoinWays();
  const int32_t size = kJoinWayRows;
  for (int round = 1; round <= kRounds; ++round) {
    TChecksum pg(ckRows), lite(ckRows);
    if (postgres) {
      const auto start = std::chrono::steady_clock::now();
#ifdef ZB_HAVE_LIBPQ
      PgRun(Join17Text(true), pg);
#endif
      gFigures[ePostgres][kJoin17][size].Times.push_back(zbBench::Since(start));
    }
    const auto start = std::chrono::steady_clock::now();
    Sqlite().Run(Join17Text(false), lite);
    gFigures[eSqlite][kJoin17][size].Times.push_back(zbBench::Since(start));
    if (postgres && pg.Value() != lite.Value()) Fail("the engines' results differ");
    TFigure& ours = gFigures[eOurs][kJoin17][size];
    if (ours.Over) continue;
    uint64_t sum = 0;
    double seconds = 0;
    if (!OursJoin17Within(sum, seconds)) {
      ours.Over = true;
      break;  // the thread still runs: the rounds of the others would be measured beside it
    }
    if (sum != lite.Value()) Fail("the engines' results differ");
    ours.Times.push_back(seconds);
  }
}

// --- The benchmarks -----------------------------------------------------------------

void Report(benchmark::State& aState, int aOp, int32_t aRows, TEngine aEngine) {
  if (aEngine == ePostgres && !HavePostgres()) {
    aState.SkipWithError("no PostgreSQL cluster (scripts/deps.sh bench installs PostgreSQL)");
    return;
  }
  const TFigure& figure = gFigures[aEngine][aOp][aRows];
  if (figure.Times.empty()) {
    aState.SkipWithError(("over " + std::to_string(static_cast<int>(kDeadlineSeconds)) + " s").c_str());
    return;
  }
  const double seconds = figure.Median();
  for (auto _ : aState) aState.SetIterationTime(seconds);
  aState.counters["rounds"] = static_cast<double>(figure.Times.size());
  if (figure.Over) aState.counters["over_s"] = kDeadlineSeconds;
  if (aEngine == eOurs) {
    const double pg = gFigures[ePostgres][aOp][aRows].Median(), lite = gFigures[eSqlite][aOp][aRows].Median();
    if (pg > 0) aState.counters["vs_postgres"] = seconds / pg;
    if (lite > 0) aState.counters["vs_sqlite"] = seconds / lite;
  }
  if (aRows == 1000000) {
    const double before = gFigures[aEngine][aOp][100000].Median();
    if (before > 0) aState.counters["growth"] = (seconds / before) / (10 * std::log(1e6) / std::log(1e5));
  }
}

void RegisterOperators() {
  auto add = [](const std::string& aName, auto aMeasure, int aOp, int32_t aRows, TEngine aEngine) {
#ifndef ZB_HAVE_LIBPQ
    if (aEngine == ePostgres) return;
#endif
    benchmark::RegisterBenchmark(aName.c_str(),
                                 [=](benchmark::State& aState) {
                                   aMeasure();
                                   Report(aState, aOp, aRows, aEngine);
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  };
  for (int32_t rows : kSizes)
    for (int op = 0; op < kOperatorCount; ++op)
      for (int e = 0; e < eEngines; ++e)
        add(std::string(kOperators[op].Name) + "/" + std::to_string(rows) + "/" + kEngineNames[e],
            [rows] { MeasureSize(rows); }, op, rows, static_cast<TEngine>(e));
  for (int e = 0; e < eEngines; ++e)
    add(std::string("Join17Way/") + kEngineNames[e], [] { MeasureJoin17(); }, kJoin17, kJoinWayRows,
        static_cast<TEngine>(e));
}

const bool gRegistered = (RegisterOperators(), true);

}  // namespace
