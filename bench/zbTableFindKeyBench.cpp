// Key searches through the table component over 100,000 rows (an integer
// key with a unique index and a 20-character name), in process: FindKey for
// 100,000 random existing keys, and ten range scans each reading 10% of the
// rows (SetRange on the key, then First to Eof). Against SQLite's prepared
// "WHERE id = ?" and "WHERE id BETWEEN ? AND ?" over the same rows of an
// in-memory table keyed by id, and against libpq's prepared statements on a
// PostgreSQL cluster on loopback (zbBenchPostgres.h) with a primary key on
// id. The counters ending in "vs_sqlite" and "vs_libpq" are our rate over
// theirs. Each benchmark runs once; theirs run first; every run checks the
// sum of the keys it read.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "client/zbTable.h"
#include "engine/zbsrServerEngine.h"

namespace {

using zbBench::Fail;

// The same searches and scans run on SQLite, on PostgreSQL through libpq and on the table
// component, each over a table it fills itself before timing. KeyOf and ScanStart fix which keys
// are read, so the three do identical work and must arrive at the same two sums. The first two
// leave their rates in gSqlite and gLibpq, and the component's benchmark, registered last, reports
// its own rates over those. Searches and scans are timed apart within one iteration.
constexpr int32_t kRows = 100000;
constexpr int32_t kSearches = 100000;
constexpr int32_t kScans = 10;
constexpr int32_t kScanRows = kRows / 10;

// The key of search aI: a fixed pseudo-random order over 1..kRows.
int32_t KeyOf(int32_t aI) {
  // The multiplier shares no factor with 100,000, so the 100,000 searches hit each key exactly
  // once, in scattered order: search 0 gives 12346, search 1 gives 48107. The product needs 64
  // bits; the remainder plus 1 stays within 1..kRows.
  return 1 + static_cast<int32_t>((static_cast<uint64_t>(aI) * 2654435761u + 12345u) % kRows);
}
// The longest, "name 100000", has 11 characters and fits the 20 of the name column.
std::string NameOf(int32_t aId) { return "name " + std::to_string(aId); }

// The first key of scan aS; each scan reads kScanRows keys from there.
int32_t ScanStart(int32_t aS) { return 1 + static_cast<int32_t>((static_cast<int64_t>(aS) * 37 % 90) * kRows / 100); }

// As each key comes up once, this is 1 + 2 + ... + 100,000 = 5,000,050,000, which is too large for
// 32 bits.
int64_t ExpectedSearchSum() {
  int64_t sum = 0;
  for (int32_t i = 0; i < kSearches; ++i) sum += KeyOf(i);
  return sum;
}
// Scans 0, 1 and 2 start at 1, 37001 and 74001. ScanStart never exceeds 89001, so a scan always
// finds its full 10,000 rows. Some scans overlap (1..10000 and 5001..15000), and keys in both
// count twice here as they do in the runs. The total is 4,550,050,000.
int64_t ExpectedScanSum() {
  int64_t sum = 0;
  for (int32_t s = 0; s < kScans; ++s)
    for (int32_t id = ScanStart(s); id < ScanStart(s) + kScanRows; ++id) sum += id;
  return sum;
}

struct TRates {
  double Searches = 0;
  double ScanRows = 0;
};
// Both stay 0 when their benchmark did not run, was skipped or was not built.
TRates gSqlite, gLibpq;

// These are rates, not times, so above 1 ours is faster: 300,000 against 200,000 per second gives
// 1.5. Without a rate of theirs the counter is left out.
void Ratio(benchmark::State& aState, const char* aName, double aOurs, double aTheirs) {
  if (aTheirs > 0) aState.counters[aName] = aOurs / aTheirs;
}

// --- Theirs ---------------------------------------------------------------------------

void BM_SqliteKeySearchAndRangeScan(benchmark::State& aState) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  zbBench::SqlExec(db, "CREATE TABLE k(id INTEGER PRIMARY KEY, name TEXT)");
  // One transaction around all the inserts; otherwise each would be a transaction of its own.
  zbBench::SqlExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO k VALUES(?, ?)", -1, &insert, nullptr);
  for (int32_t i = 1; i <= kRows; ++i) {
    const std::string name = NameOf(i);
    sqlite3_bind_int(insert, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, since the string is gone at the end of each
    // turn while the binding remains.
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zbBench::SqlExec(db, "COMMIT");
  sqlite3_stmt* byKey = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name FROM k WHERE id = ?", -1, &byKey, nullptr);
  sqlite3_stmt* range = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, name FROM k WHERE id BETWEEN ? AND ? ORDER BY id", -1, &range, nullptr);
  double searchSeconds = 0, scanSeconds = 0;
  for (auto _ : aState) {
    auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (int32_t i = 0; i < kSearches; ++i) {
      sqlite3_bind_int(byKey, 1, KeyOf(i));
      if (sqlite3_step(byKey) != SQLITE_ROW) Fail("sqlite row");
      sum += sqlite3_column_int(byKey, 0);
      // Fetches the name as a real caller would and keeps the compiler from dropping the read.
      benchmark::DoNotOptimize(sqlite3_column_text(byKey, 1));
      // A statement that has been stepped must be reset before new values can be bound to it.
      sqlite3_reset(byKey);
    }
    // The expected sum is worked out before the clock is read, so its cost is in the time; the
    // other two benchmarks do the same, which keeps them comparable.
    if (sum != ExpectedSearchSum()) Fail("sqlite key sum");
    searchSeconds += zbBench::Since(start);
    start = std::chrono::steady_clock::now();
    sum = 0;
    for (int32_t s = 0; s < kScans; ++s) {
      sqlite3_bind_int(range, 1, ScanStart(s));
      // BETWEEN includes both ends, hence the - 1: the first scan reads 1 to 10000.
      sqlite3_bind_int(range, 2, ScanStart(s) + kScanRows - 1);
      // An error ends the loop just as the last row does; the sum check then tells them apart.
      while (sqlite3_step(range) == SQLITE_ROW) {
        sum += sqlite3_column_int(range, 0);
        benchmark::DoNotOptimize(sqlite3_column_text(range, 1));
      }
      sqlite3_reset(range);
    }
    if (sum != ExpectedScanSum()) Fail("sqlite scan sum");
    scanSeconds += zbBench::Since(start);
  }
  sqlite3_finalize(byKey);
  sqlite3_finalize(range);
  sqlite3_close(db);
  // The counts are those of one pass while the seconds add up over all iterations, so the rates
  // hold only with the single iteration registered below.
  gSqlite.Searches = kSearches / searchSeconds;
  gSqlite.ScanRows = static_cast<double>(kScans) * kScanRows / scanSeconds;
  aState.counters["searches_per_s"] = gSqlite.Searches;
  aState.counters["scan_rows_per_s"] = gSqlite.ScanRows;
}

#ifdef ZB_HAVE_LIBPQ

void PgExec(PGconn* aConn, const std::string& aSql) {
  PGresult* result = PQexec(aConn, aSql.c_str());
  // The status is read before PQclear frees the result; the error text belongs to the connection
  // and can still be read afterwards.
  const ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(PQerrorMessage(aConn));
}

void PgPrepare(PGconn* aConn, const char* aName, const char* aSql, int aParams) {
  // No parameter types are given, so the server infers them from the statement.
  PGresult* prepared = PQprepare(aConn, aName, aSql, aParams, nullptr);
  if (PQresultStatus(prepared) != PGRES_COMMAND_OK) Fail(PQerrorMessage(aConn));
  PQclear(prepared);
}

void BM_LibpqKeySearchAndRangeScan(benchmark::State& aState) {
  // Static, so the cluster lasts until the program ends and its start is outside the timed loop.
  static zbBench::TPostgres sPostgres("zbTableFindKeyBenchPg", 2);
  if (!sPostgres.Ready()) {
    // gLibpq stays 0 after this, and the component's benchmark then reports no libpq ratios.
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  PGconn* conn = PQconnectdb(sPostgres.ConnInfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
  PgExec(conn, "CREATE TABLE k(id integer PRIMARY KEY, name varchar(20))");
  PgExec(conn, "INSERT INTO k SELECT i, 'name ' || i FROM generate_series(1, " + std::to_string(kRows) + ") AS i");
  // Gives the planner statistics on the new rows before the statements are prepared.
  PgExec(conn, "VACUUM ANALYZE k");
  PgPrepare(conn, "byKey", "SELECT id, name FROM k WHERE id = $1", 1);
  PgPrepare(conn, "range", "SELECT id, name FROM k WHERE id BETWEEN $1 AND $2 ORDER BY id", 2);
  double searchSeconds = 0, scanSeconds = 0;
  for (auto _ : aState) {
    auto start = std::chrono::steady_clock::now();
    int64_t sum = 0;
    for (int32_t i = 0; i < kSearches; ++i) {
      // Parameters travel as text, and the array holds only pointers, so the string must outlive
      // the call.
      const std::string key = std::to_string(KeyOf(i));
      const char* values[] = {key.c_str()};
      PGresult* result = PQexecPrepared(conn, "byKey", 1, values, nullptr, nullptr, 0);
      if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1) Fail("libpq row");
      sum += std::atoi(PQgetvalue(result, 0, 0));
      PQclear(result);
    }
    if (sum != ExpectedSearchSum()) Fail("libpq key sum");
    searchSeconds += zbBench::Since(start);
    start = std::chrono::steady_clock::now();
    sum = 0;
    for (int32_t s = 0; s < kScans; ++s) {
      const std::string low = std::to_string(ScanStart(s)), high = std::to_string(ScanStart(s) + kScanRows - 1);
      const char* values[] = {low.c_str(), high.c_str()};
      // The call returns once the whole result, 10,000 rows, has been collected on the client; the
      // loop then reads from memory.
      PGresult* result = PQexecPrepared(conn, "range", 2, values, nullptr, nullptr, 0);
      if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail("libpq scan");
      for (int row = 0; row < PQntuples(result); ++row) {
        sum += std::atoi(PQgetvalue(result, row, 0));
        benchmark::DoNotOptimize(PQgetvalue(result, row, 1));
      }
      PQclear(result);
    }
    if (sum != ExpectedScanSum()) Fail("libpq scan sum");
    scanSeconds += zbBench::Since(start);
  }
  PQfinish(conn);
  gLibpq.Searches = kSearches / searchSeconds;
  gLibpq.ScanRows = static_cast<double>(kScans) * kScanRows / scanSeconds;
  aState.counters["searches_per_s"] = gLibpq.Searches;
  aState.counters["scan_rows_per_s"] = gLibpq.ScanRows;
}

#endif

// --- Ours ---------------------------------------------------------------------------

void BM_TableFindKeyAndRangeScan(benchmark::State& aState) {
  const std::string dir = zbBench::TempDir("zbTableFindKeyBench");
  auto engine = std::make_unique<TzbServerEngine>(nullptr);
  engine->SetMaxRAM(256);
  engine->SetTempStorePath(dir);
  {
    // The inner block destroys the table, the database and the session, in that order, before the
    // engine is shut down below.
    TzbSession session;
    session.SetName("FindKeyBenchSession");
    session.SetServerEngine(engine.get());
    session.SetUserName("bench");
    session.SetPassword("bench");
    TzbDatabase database;
    database.SetName("FindKeyBenchDatabase");
    database.SetSession(&session);
    database.SetAliasPath(dir);
    database.Open();
    TzbTable table;
    table.SetDatabase(&database);
    table.SetTableName("K");
    table.FieldDefs().Add("ID", ftInteger);
    table.FieldDefs().Add("Name", ftString, 20);
    table.IndexDefs().Add("ByID", "ID", ixUnique | ixPrimary);
    table.CreateTable();
    // FindKey and SetRange take their values for the fields of the current index, here ID alone.
    table.SetIndexName("ByID");
    table.Open();
    // Fetched once; both give the values of whichever record the table stands on.
    TField* id = table.FieldByName("ID");
    TField* name = table.FieldByName("Name");
    table.BeginBatchAppend(4 << 20);
    for (int32_t i = 1; i <= kRows; ++i) {
      table.Append();
      id->SetAsInteger(i);
      name->SetAsString(NameOf(i));
      table.Post();
    }
    // The batch ends before the first clock is read, so loading is not part of the results.
    table.EndBatchAppend();
    double searchSeconds = 0, scanSeconds = 0;
    for (auto _ : aState) {
      auto start = std::chrono::steady_clock::now();
      int64_t sum = 0;
      for (int32_t i = 0; i < kSearches; ++i) {
        // A hit moves the table to the record found, so the id summed next shows that it was the
        // right one.
        if (!table.FindKey({Variant(KeyOf(i))})) Fail("find key");
        sum += id->AsInteger();
        benchmark::DoNotOptimize(name->AsString());
      }
      if (sum != ExpectedSearchSum()) Fail("find key sum");
      searchSeconds += zbBench::Since(start);
      start = std::chrono::steady_clock::now();
      sum = 0;
      for (int32_t s = 0; s < kScans; ++s) {
        // Both bounds belong to the range, as with BETWEEN. Each call replaces the range of the
        // scan before.
        table.SetRange({Variant(ScanStart(s))}, {Variant(ScanStart(s) + kScanRows - 1)});
        for (table.First(); !table.Eof(); table.Next()) {
          sum += id->AsInteger();
          benchmark::DoNotOptimize(name->AsString());
        }
      }
      // Lifts the last scan's range, so that the table again shows all its rows.
      table.CancelRange();
      if (sum != ExpectedScanSum()) Fail("range scan sum");
      scanSeconds += zbBench::Since(start);
    }
    const double searches = kSearches / searchSeconds;
    const double scanRows = static_cast<double>(kScans) * kScanRows / scanSeconds;
    aState.counters["searches_per_s"] = searches;
    aState.counters["scan_rows_per_s"] = scanRows;
    Ratio(aState, "search_vs_sqlite", searches, gSqlite.Searches);
    Ratio(aState, "scan_vs_sqlite", scanRows, gSqlite.ScanRows);
    Ratio(aState, "search_vs_libpq", searches, gLibpq.Searches);
    Ratio(aState, "scan_vs_libpq", scanRows, gLibpq.ScanRows);
    table.Close();
  }
  // The engine is stopped before its directory is removed. The error_code form of remove_all does
  // not throw, so leftover files do not fail the benchmark.
  engine->SetActive(false);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_SqliteKeySearchAndRangeScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef ZB_HAVE_LIBPQ
BENCHMARK(BM_LibpqKeySearchAndRangeScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
// Stays last, since it reads the rates the others leave.
BENCHMARK(BM_TableFindKeyAndRangeScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
