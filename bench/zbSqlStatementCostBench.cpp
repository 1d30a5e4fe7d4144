// The cost of one SQL statement on each path a client takes, in one run
// against peers measured in the same run. Ours: the command handler over
// the engine with its SQL engine behind a listening Winsock transport on
// 127.0.0.1, reached by remote engines over TCP (each client a transport,
// a remote engine, a session and a database of its own) with prepared
// statements ("Remote"), and the same engine's databases in process
// ("Local"). Theirs: PostgreSQL over loopback through libpq on a cluster
// this program makes (zbBenchPostgres.h; scripts/deps.sh bench installs it,
// without it those rows are skipped), and SQLite in process on a file in
// WAL mode with synchronous=FULL.
//
// The rows, each timed once (a run of one iteration, its time the wall time
// of the work):
//   PointSelect1   10,000 prepared SELECTs of one row by primary key (a
//                  table of 10,000 rows), 1 client; "p50_us" the median
//                  latency of one.
//   PointSelect8   the same by 8 clients at once, 10,000 each; "scaling"
//                  the rate over the same engine's rate at 1 client.
//   InsertTxn      100,000 prepared INSERTs in one transaction.
//   InsertDirect   the same, each row a direct execution of its own text.
//   InsertDurable  1,000 prepared INSERTs, each committed on its own
//                  (auto-commit, durable); "UserApi" the engine's own
//                  user-API insert and fail-safe commit of the same rows, the
//                  reference the SQL path is to reach.
//   OneRowSelect   20,000 runs of a prepared SELECT of a one-row table in
//                  process (no network): ours and SQLite.
// Counters: "per_s" rows or statements per second; "vs_postgres" and
// "vs_sqlite" our rate over theirs (above 1: we are faster). Peers run
// before ours in each row. Every run checks what it read or wrote (the same
// sums for every engine); a wrong result stops the run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchStatements.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "client/zbreRemoteServerEngine.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/client/zbreTestMakers.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;
using zbBench::TPrepared;
using zbBench::TResultRow;

constexpr int32_t kPointRows = 10000;
constexpr int32_t kPointSelects = 10000;  // per client
constexpr int kClients = 8;
constexpr int32_t kTxnInserts = 100000;
constexpr int32_t kDurableInserts = 1000;
constexpr int32_t kOneRowSelects = 20000;
constexpr uint32_t kTimeout = zbBench::kStatementTimeout;

// The point table's value of a key, and the key of client aClient's
// select aI.
int32_t StatementCostValueOf(int32_t aId) { return aId % 1000; }
int32_t StatementCostKeyOf(int aClient, int32_t aI) {
  return 1 + static_cast<int32_t>((static_cast<int64_t>(aI) * 7919 + aClient * 1237) % kPointRows);
}
// The sum of the values client aClient's selects read.
int64_t StatementCostExpectedSum(int aClient) {
  int64_t sum = 0;
  for (int32_t i = 0; i < kPointSelects; ++i) sum += StatementCostValueOf(StatementCostKeyOf(aClient, i));
  return sum;
}
// The sum of the values of rows 1 .. aRows.
int64_t StatementCostValueSum(int32_t aRows) {
  int64_t sum = 0;
  for (int32_t id = 1; id <= aRows; ++id) sum += StatementCostValueOf(id);
  return sum;
}

std::u16string Ascii(const std::string& aText) { return std::u16string(aText.begin(), aText.end()); }

// --- Rows, engines and what each measured -------------------------------------------

enum TRow { rPointSelect1, rPointSelect8, rInsertTxn, rInsertDirect, rInsertDurable, rOneRowSelect, rRows };
enum TEngine { ePostgres, eSqlite, eRemote, eLocal, eUserApi, eEngines };
const char* const kRowNames[rRows] = {"PointSelect1", "PointSelect8",  "InsertTxn",
                                      "InsertDirect", "InsertDurable", "OneRowSelect"};
const char* const kEngineNames[eEngines] = {"Postgres", "Sqlite", "Remote", "Local", "UserApi"};
double gRate[rRows][eEngines] = {};

// What a run did: its wall time, the items it did and, for the point
// selects, the median latency of one.
struct TRun {
  double Seconds = 0;
  int64_t Items = 0;
  double P50 = 0;
};

// aWork(client) on aClients threads started together: the wall seconds
// from their start to the last one's end.
template <class F>
double RunClients(int aClients, F&& aWork) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < aClients; ++c)
    threads.emplace_back([&, c] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      aWork(c);
    });
  const auto start = std::chrono::steady_clock::now();
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();
  return zbBench::Since(start);
}

// aSelect(client, key) for every select of aClients clients, checking each
// client's sum; the median latency of a select when one client runs.
template <class F>
TRun PointSelects(int aClients, F&& aSelect) {
  std::vector<double> latencies;
  if (aClients == 1) latencies.reserve(kPointSelects);
  TRun run;
  run.Seconds = RunClients(aClients, [&](int aClient) {
    int64_t sum = 0;
    for (int32_t i = 0; i < kPointSelects; ++i) {
      const int32_t key = StatementCostKeyOf(aClient, i);
      if (aClients == 1) {
        const auto start = std::chrono::steady_clock::now();
        sum += aSelect(aClient, key);
        latencies.push_back(zbBench::Since(start));
      } else {
        sum += aSelect(aClient, key);
      }
    }
    if (sum != StatementCostExpectedSum(aClient)) Fail("point select sum");
  });
  run.Items = static_cast<int64_t>(aClients) * kPointSelects;
  run.P50 = zbBench::Median(std::move(latencies));
  return run;
}

// --- Ours ---------------------------------------------------------------------------

const char16_t* const kOurTables[] = {
    u"CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
    u"CREATE TABLE ONE (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)",
};
// The insert tables, one per row and engine: "TXN_REMOTE" and so on.
std::string InsertTable(TRow aRow, TEngine aEngine) {
  const char* row = aRow == rInsertTxn ? "TXN_" : aRow == rInsertDirect ? "DIRECT_" : "DURABLE_";
  const char* engine = aEngine == eRemote ? "REMOTE" : aEngine == eLocal ? "LOCAL" : "API";
  return row + std::string(engine);
}

// The engine with its SQL engine served over TCP, its tables made and the
// point table filled in process before it serves.
class TStatementCostServer : public zbBench::TCommandServer {
 public:
  TStatementCostServer() : TCommandServer("zbSqlStatementCostBench") {
    Start(512);
    fEngine->SetSqlEngine(&fSql);
    TzbServerDatabase* db = Local(0);
    for (const char16_t* text : kOurTables) zbBench::ExecDirect(db, text);
    for (TRow row : {rInsertTxn, rInsertDirect, rInsertDurable})
      for (TEngine engine : {eRemote, eLocal, eUserApi})
        zbBench::ExecDirect(db, Ascii("CREATE TABLE " + InsertTable(row, engine) +
                                      " (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)"));
    zbBench::ExecDirect(db, u"START TRANSACTION");
    {
      TPrepared insert(db, u"INSERT INTO P VALUES (?, ?)");
      for (int32_t id = 1; id <= kPointRows; ++id) {
        insert.Set({id, StatementCostValueOf(id)});
        insert.Run();
      }
    }
    zbBench::ExecDirect(db, u"INSERT INTO ONE VALUES (1, 42)");
    zbBench::ExecDirect(db, u"COMMIT");
    Serve();
  }
  // In-process client aClient's database, opened at its first use.
  TzbServerDatabase* Local(int aClient) {
    TzbServerDatabase*& db = fLocal[static_cast<size_t>(aClient)];
    if (!db) db = zbBench::OpenDatabase(*fEngine, fDir, kTimeout, nullptr, ("local" + std::to_string(aClient)).c_str());
    return db;
  }

 private:
  TzbSqlEngine fSql;
  std::vector<TzbServerDatabase*> fLocal = std::vector<TzbServerDatabase*>(kClients);
};

std::string gServerDir;
TStatementCostServer& Server() { return zbBench::LastingServer<TStatementCostServer>(gServerDir); }

// A client over TCP: a sending transport, the remote engine over it, a
// session and the server's database.
class TRemoteClient {
 public:
  TRemoteClient(uint16_t aPort, const std::string& aFolder, int aIndex)
      : fHandler("StatementCostClientHandler" + std::to_string(aIndex)),
        fTransport(std::make_unique<TzbWinsockTransport>(nullptr)),
        fEngine(nullptr) {
    zbBench::StartSender(*fTransport, "StatementCostClient" + std::to_string(aIndex), "Bench", aPort, fHandler);
    fEngine.SetName("StatementCostRemote" + std::to_string(aIndex));
    fEngine.SetTransport(fTransport.get());
    fEngine.SetActive(true);
    if (fEngine.SessionOpen(fSession, "remote" + std::to_string(aIndex), "bench", "", kTimeout) != 0)
      Fail("remote logon");
    if (fSession->DatabaseOpen(fDatabase, "Path", aFolder, nullptr, omReadWrite, smShared, kTimeout) != 0)
      Fail("remote database");
  }
  TRemoteClient(const TRemoteClient&) = delete;
  TRemoteClient& operator=(const TRemoteClient&) = delete;
  TzbAbstractDatabase* Database() const { return fDatabase; }

 private:
  zbBench::TIdleClientHandler fHandler;
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fEngine;
  TzbAbstractSession* fSession = nullptr;
  TzbAbstractDatabase* fDatabase = nullptr;
};

// Remote client aClient, made at its first use and kept to the end.
TzbAbstractDatabase* Remote(int aClient) {
  static zbreTest::TRealMakers sMakers;  // the remote engine's own cursor and statement
  static std::vector<std::unique_ptr<TRemoteClient>> sClients(kClients);
  std::unique_ptr<TRemoteClient>& client = sClients[static_cast<size_t>(aClient)];
  if (!client) client = std::make_unique<TRemoteClient>(Server().Port(), Server().Dir(), aClient);
  return client->Database();
}

TzbAbstractDatabase* Ours(TEngine aEngine, int aClient) {
  return aEngine == eRemote ? Remote(aClient) : Server().Local(aClient);
}

// Count and value sum of an insert table, checked against rows 1 .. aRows.
void CheckOurInserts(TzbAbstractDatabase* aDb, const std::string& aTable, int32_t aRows) {
  int64_t count = -1, sum = -1;
  zbBench::ExecDirect(aDb, Ascii("SELECT COUNT(*), SUM(V) FROM " + aTable), [&](const TResultRow& aRow) {
    count = aRow.Int(0);
    sum = aRow.Int(1);
  });
  if (count != aRows || sum != StatementCostValueSum(aRows)) Fail("inserted rows");
}

TRun OurPointSelects(TEngine aEngine, int aClients) {
  std::vector<std::unique_ptr<TPrepared>> selects;
  for (int c = 0; c < aClients; ++c)
    selects.push_back(std::make_unique<TPrepared>(Ours(aEngine, c), u"SELECT ID, V FROM P WHERE ID = ?"));
  return PointSelects(aClients, [&](int aClient, int32_t aKey) {
    TPrepared& select = *selects[static_cast<size_t>(aClient)];
    select.Set({aKey});
    int64_t value = -1;
    if (select.Run([&](const TResultRow& aRow) {
          if (aRow.Int(0) != aKey) Fail("point select key");
          value = aRow.Int(1);
        }) != 1)
      Fail("point select row");
    return value;
  });
}

TRun OurInserts(TRow aRow, TEngine aEngine) {
  TzbAbstractDatabase* db = Ours(aEngine, 0);
  const std::string table = InsertTable(aRow, aEngine);
  const int32_t rows = aRow == rInsertDurable ? kDurableInserts : kTxnInserts;
  TRun run;
  run.Items = rows;
  const auto start = std::chrono::steady_clock::now();
  if (aRow == rInsertDirect) {
    zbBench::ExecDirect(db, u"START TRANSACTION");
    for (int32_t id = 1; id <= rows; ++id)
      zbBench::ExecDirect(db, Ascii("INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", " +
                                    std::to_string(StatementCostValueOf(id)) + ")"));
    zbBench::ExecDirect(db, u"COMMIT");
  } else {
    TPrepared insert(db, Ascii("INSERT INTO " + table + " VALUES (?, ?)"));
    if (aRow == rInsertTxn) zbBench::ExecDirect(db, u"START TRANSACTION");
    for (int32_t id = 1; id <= rows; ++id) {
      insert.Set({id, StatementCostValueOf(id)});
      insert.Run();
    }
    if (aRow == rInsertTxn) zbBench::ExecDirect(db, u"COMMIT");
  }
  run.Seconds = zbBench::Since(start);
  CheckOurInserts(db, table, rows);
  return run;
}

// The engine's user API: a table cursor, a fail-safe transaction, the
// record inserted, the commit.
TRun UserApiInserts() {
  TzbServerDatabase* db = Server().Local(0);
  const std::string table = InsertTable(rInsertDurable, eUserApi);
  TzbAbstractCursor* opened = nullptr;
  if (db->CursorOpen(opened, table, "", omReadWrite, smShared, kTimeout, false) != 0) Fail("cursor open");
  auto* cursor = static_cast<TzbServerTableCursor*>(opened);
  TzbFieldsDescriptor* fields = cursor->Table()->FieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
  TRun run;
  run.Items = kDurableInserts;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t id = 1; id <= kDurableInserts; ++id) {
    fields->InitRecord(record.data());
    fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(id));
    fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(StatementCostValueOf(id)));
    if (db->TransactionStart(true, false) != 0) Fail("start");
    if (cursor->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
    if (db->TransactionCommit() != 0) Fail("commit");
  }
  run.Seconds = zbBench::Since(start);
  TzbAbstractServerObject::FreeObject(cursor);
  CheckOurInserts(db, table, kDurableInserts);
  return run;
}

TRun OurOneRowSelects() {
  TPrepared select(Server().Local(0), u"SELECT V FROM ONE");
  TRun run;
  run.Items = kOneRowSelects;
  int64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kOneRowSelects; ++i)
    if (select.Run([&](const TResultRow& aRow) { sum += aRow.Int(0); }) != 1) Fail("one-row select");
  run.Seconds = zbBench::Since(start);
  if (sum != int64_t{42} * kOneRowSelects) Fail("one-row select sum");
  return run;
}

// --- SQLite -------------------------------------------------------------------------

void SqliteExec(sqlite3* aDb, const std::string& aSql) { zbBench::SqlExec(aDb, aSql.c_str()); }

sqlite3_stmt* SqlitePrepare(sqlite3* aDb, const char* aSql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(aDb, aSql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(aDb));
  return statement;
}

// The SQLite file with the same tables, the point table filled.
class TSqliteFile {
 public:
  TSqliteFile() : fDir(zbBench::TempDir("zbSqlStatementCostBenchSqlite")) {
    sqlite3* db = Open();
    for (const char* table : {"p", "one", "txn", "direct", "durable"})
      SqliteExec(db, "CREATE TABLE " + std::string(table) + "(id INTEGER PRIMARY KEY, v INTEGER)");
    SqliteExec(db, "BEGIN");
    sqlite3_stmt* insert = SqlitePrepare(db, "INSERT INTO p VALUES(?, ?)");
    for (int32_t id = 1; id <= kPointRows; ++id) {
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, StatementCostValueOf(id));
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    SqliteExec(db, "INSERT INTO one VALUES(1, 42)");
    SqliteExec(db, "COMMIT");
    sqlite3_close(db);
  }
  ~TSqliteFile() {
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }
  // A connection of its own, WAL with synchronous=FULL; the caller closes it.
  sqlite3* Open() const { return zbBench::OpenSqliteFile(fDir + "/bench.db", true); }

 private:
  std::string fDir;
};

TSqliteFile& SqliteFile() {
  static TSqliteFile sFile;
  return sFile;
}

void CheckSqliteInserts(sqlite3* aDb, const char* aTable, int32_t aRows) {
  sqlite3_stmt* check = SqlitePrepare(aDb, ("SELECT count(*), sum(v) FROM " + std::string(aTable)).c_str());
  if (sqlite3_step(check) != SQLITE_ROW || sqlite3_column_int64(check, 0) != aRows ||
      sqlite3_column_int64(check, 1) != StatementCostValueSum(aRows))
    Fail("sqlite inserted rows");
  sqlite3_finalize(check);
}

TRun SqlitePointSelects(int aClients) {
  std::vector<sqlite3*> dbs;
  std::vector<sqlite3_stmt*> selects;
  for (int c = 0; c < aClients; ++c) {
    dbs.push_back(SqliteFile().Open());
    selects.push_back(SqlitePrepare(dbs.back(), "SELECT id, v FROM p WHERE id = ?"));
  }
  const TRun run = PointSelects(aClients, [&](int aClient, int32_t aKey) {
    sqlite3_stmt* select = selects[static_cast<size_t>(aClient)];
    sqlite3_bind_int(select, 1, aKey);
    if (sqlite3_step(select) != SQLITE_ROW || sqlite3_column_int(select, 0) != aKey) Fail("sqlite point select");
    const int64_t value = sqlite3_column_int(select, 1);
    sqlite3_reset(select);
    return value;
  });
  for (int c = 0; c < aClients; ++c) {
    sqlite3_finalize(selects[static_cast<size_t>(c)]);
    sqlite3_close(dbs[static_cast<size_t>(c)]);
  }
  return run;
}

TRun SqliteInserts(TRow aRow) {
  sqlite3* db = SqliteFile().Open();
  const char* table = aRow == rInsertTxn ? "txn" : aRow == rInsertDirect ? "direct" : "durable";
  const int32_t rows = aRow == rInsertDurable ? kDurableInserts : kTxnInserts;
  TRun run;
  run.Items = rows;
  const auto start = std::chrono::steady_clock::now();
  if (aRow == rInsertDirect) {
    SqliteExec(db, "BEGIN");
    for (int32_t id = 1; id <= rows; ++id)
      SqliteExec(db, "INSERT INTO direct VALUES(" + std::to_string(id) + ", " +
                         std::to_string(StatementCostValueOf(id)) + ")");
    SqliteExec(db, "COMMIT");
  } else {
    sqlite3_stmt* insert = SqlitePrepare(db, ("INSERT INTO " + std::string(table) + " VALUES(?, ?)").c_str());
    if (aRow == rInsertTxn) SqliteExec(db, "BEGIN");
    for (int32_t id = 1; id <= rows; ++id) {
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, StatementCostValueOf(id));
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    if (aRow == rInsertTxn) SqliteExec(db, "COMMIT");
    sqlite3_finalize(insert);
  }
  run.Seconds = zbBench::Since(start);
  CheckSqliteInserts(db, table, rows);
  sqlite3_close(db);
  return run;
}

TRun SqliteOneRowSelects() {
  sqlite3* db = SqliteFile().Open();
  sqlite3_stmt* select = SqlitePrepare(db, "SELECT v FROM one");
  TRun run;
  run.Items = kOneRowSelects;
  int64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < kOneRowSelects; ++i) {
    if (sqlite3_step(select) != SQLITE_ROW) Fail("sqlite one-row select");
    sum += sqlite3_column_int(select, 0);
    if (sqlite3_step(select) != SQLITE_DONE) Fail("sqlite one-row select end");
    sqlite3_reset(select);
  }
  run.Seconds = zbBench::Since(start);
  if (sum != int64_t{42} * kOneRowSelects) Fail("sqlite one-row select sum");
  sqlite3_finalize(select);
  sqlite3_close(db);
  return run;
}

// --- PostgreSQL ---------------------------------------------------------------------

#ifdef ZB_HAVE_LIBPQ

using zbBench::PgExec;

zbBench::TPostgres& PgCluster() {
  static zbBench::TPostgres sPostgres("zbSqlStatementCostBenchPg", kClients);  // stops with the program
  return sPostgres;
}

// Connection aClient, made at its first use (the first makes the tables);
// nil without a cluster.
PGconn* Pg(int aClient) {
  static std::vector<PGconn*> sConns(kClients);
  PGconn*& conn = sConns[static_cast<size_t>(aClient)];
  if (!conn && aClient != 0) Pg(0);
  if (conn) return conn;
  conn = zbBench::PgConnect(PgCluster());
  if (conn && aClient == 0) {
    for (const char* table : {"p", "txn", "direct", "durable"})
      PgExec(conn, "CREATE TABLE " + std::string(table) + "(id integer PRIMARY KEY, v integer)");
    PgExec(conn, "INSERT INTO p SELECT i, i % 1000 FROM generate_series(1, " + std::to_string(kPointRows) + ") AS i");
    PgExec(conn, "VACUUM ANALYZE p");
  }
  return conn;
}

void PgPrepare(PGconn* aConn, const char* aName, const std::string& aSql, int aParams) {
  PGresult* prepared = PQprepare(aConn, aName, aSql.c_str(), aParams, nullptr);
  if (PQresultStatus(prepared) != PGRES_COMMAND_OK) Fail(PQerrorMessage(aConn));
  PQclear(prepared);
}

TRun PgPointSelects(int aClients) {
  for (int c = 0; c < aClients; ++c) PgPrepare(Pg(c), ("point" + std::to_string(aClients)).c_str(),
                                               "SELECT id, v FROM p WHERE id = $1", 1);
  const std::string name = "point" + std::to_string(aClients);
  return PointSelects(aClients, [&](int aClient, int32_t aKey) {
    PGconn* conn = Pg(aClient);
    const std::string key = std::to_string(aKey);
    const char* values[] = {key.c_str()};
    PGresult* result = PQexecPrepared(conn, name.c_str(), 1, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1 ||
        std::atoi(PQgetvalue(result, 0, 0)) != aKey)
      Fail("postgres point select");
    const int64_t value = std::atoi(PQgetvalue(result, 0, 1));
    PQclear(result);
    return value;
  });
}

TRun PgInserts(TRow aRow) {
  PGconn* conn = Pg(0);
  const char* table = aRow == rInsertTxn ? "txn" : aRow == rInsertDirect ? "direct" : "durable";
  const int32_t rows = aRow == rInsertDurable ? kDurableInserts : kTxnInserts;
  const std::string name = std::string("insert_") + table;
  if (aRow != rInsertDirect) PgPrepare(conn, name.c_str(), "INSERT INTO " + std::string(table) + " VALUES($1, $2)", 2);
  TRun run;
  run.Items = rows;
  const auto start = std::chrono::steady_clock::now();
  if (aRow != rInsertDurable) PgExec(conn, "BEGIN");
  for (int32_t id = 1; id <= rows; ++id) {
    if (aRow == rInsertDirect) {
      PgExec(conn, "INSERT INTO direct VALUES(" + std::to_string(id) + ", " + std::to_string(StatementCostValueOf(id)) +
                       ")");
      continue;
    }
    const std::string key = std::to_string(id), value = std::to_string(StatementCostValueOf(id));
    const char* values[] = {key.c_str(), value.c_str()};
    PGresult* result = PQexecPrepared(conn, name.c_str(), 2, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) Fail(PQerrorMessage(conn));
    PQclear(result);
  }
  if (aRow != rInsertDurable) PgExec(conn, "COMMIT");
  run.Seconds = zbBench::Since(start);
  PGresult* check = PQexec(conn, ("SELECT count(*), sum(v) FROM " + std::string(table)).c_str());
  if (PQresultStatus(check) != PGRES_TUPLES_OK || std::atoll(PQgetvalue(check, 0, 0)) != rows ||
      std::atoll(PQgetvalue(check, 0, 1)) != StatementCostValueSum(rows))
    Fail("postgres inserted rows");
  PQclear(check);
  return run;
}

#endif

// --- The benchmarks -----------------------------------------------------------------

TRun Measure(TRow aRow, TEngine aEngine) {
  switch (aEngine) {
    case eSqlite:
      if (aRow == rPointSelect1 || aRow == rPointSelect8) return SqlitePointSelects(aRow == rPointSelect1 ? 1 : kClients);
      if (aRow == rOneRowSelect) return SqliteOneRowSelects();
      return SqliteInserts(aRow);
    case eRemote:
    case eLocal:
      if (aRow == rPointSelect1 || aRow == rPointSelect8)
        return OurPointSelects(aEngine, aRow == rPointSelect1 ? 1 : kClients);
      if (aRow == rOneRowSelect) return OurOneRowSelects();
      return OurInserts(aRow, aEngine);
    case eUserApi:
      return UserApiInserts();
    case ePostgres:
#ifdef ZB_HAVE_LIBPQ
      if (aRow == rPointSelect1 || aRow == rPointSelect8) return PgPointSelects(aRow == rPointSelect1 ? 1 : kClients);
      return PgInserts(aRow);
#endif
    case eEngines:
      break;
  }
  Fail("no such engine");
}

void StatementCost(benchmark::State& aState, TRow aRow, TEngine aEngine) {
#ifdef ZB_HAVE_LIBPQ
  if (aEngine == ePostgres && !Pg(0)) {
    aState.SkipWithError("no PostgreSQL cluster (scripts/deps.sh bench installs PostgreSQL)");
    return;
  }
#endif
  TRun run;
  for (auto _ : aState) {
    run = Measure(aRow, aEngine);
    aState.SetIterationTime(run.Seconds);
  }
  const double rate = static_cast<double>(run.Items) / run.Seconds;
  gRate[aRow][aEngine] = rate;
  aState.SetItemsProcessed(run.Items);
  aState.counters["per_s"] = rate;
  if (run.P50 > 0) aState.counters["p50_us"] = run.P50 * 1e6;
  if (aRow == rPointSelect8 && gRate[rPointSelect1][aEngine] > 0)
    aState.counters["scaling"] = rate / gRate[rPointSelect1][aEngine];
  if (aEngine == eRemote || aEngine == eLocal || aEngine == eUserApi) {
    zbBench::Ratio(aState, "vs_postgres", rate, gRate[aRow][ePostgres]);
    zbBench::Ratio(aState, "vs_sqlite", rate, gRate[aRow][eSqlite]);
  }
}

void RegisterStatementCost() {
  for (int row = 0; row < rRows; ++row)
    for (int engine = 0; engine < eEngines; ++engine) {
      const auto r = static_cast<TRow>(row);
      const auto e = static_cast<TEngine>(engine);
      if (e == eUserApi && r != rInsertDurable) continue;
      if (r == rOneRowSelect && (e == ePostgres || e == eRemote)) continue;  // in process only
#ifndef ZB_HAVE_LIBPQ
      if (e == ePostgres) continue;
#endif
      benchmark::RegisterBenchmark((std::string(kRowNames[r]) + "/" + kEngineNames[e]).c_str(),
                                   [r, e](benchmark::State& aState) { StatementCost(aState, r, e); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
    }
}

}  // namespace

int main(int aArgc, char** aArgv) {
  RegisterStatementCost();
  benchmark::ConsoleReporter reporter(::isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                              : benchmark::ConsoleReporter::OO_Tabular);
  return zbBench::RunBenchmarks(aArgc, aArgv, reporter, gServerDir);
}
