// The dataset core over the in-process engine.
//
// Scans: 1M rows of about 100 bytes (an integer key and a 94-character
// text), each row's two fields read, record by record (BlockReadSize 0) and
// in blocks (BlockReadSize 1000); against sqlite3_step plus two column
// reads over the same rows of an in-memory SQLite table, and against libpq
// reading the same table whole from a PostgreSQL cluster on loopback
// (zbBenchPostgres.h). "vs_sqlite" and "vs_libpq" are our rate over theirs.
//
// Inserts: 100,000 rows through one batch append and through single posts
// into an empty table, against PostgreSQL's COPY of the same rows
// ("vs_copy"). Each benchmark runs once; theirs run first; every run checks
// its count of rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/zbBenchDataset.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "client/zbDataset.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"

namespace {

using zbBench::Fail;
using zbBench::TTable;

constexpr int32_t kRows = 1000000;
constexpr int32_t kInserts = 100000;
constexpr int32_t kDataChars = 94;

std::string DataOf(int32_t aId) { return zbBench::PaddedId(aId, kDataChars); }


// The engine, a session and a database with table "S" of kRows rows.
class TWorld {
 public:
  TWorld() : fDir(zbBench::TempDir("zbDatasetBench")) {
    fEngine = std::make_unique<TzbServerEngine>(nullptr);
    fEngine->SetMaxRAM(512);
    fEngine->SetTempStorePath(fDir);
    fSession.SetName("BenchSession");
    fSession.SetServerEngine(fEngine.get());
    fSession.SetUserName("bench");
    fSession.SetPassword("bench");
    fDatabase.SetName("BenchDatabase");
    fDatabase.SetSession(&fSession);
    fDatabase.SetAliasPath(fDir);
    fDatabase.Open();
    CreateTable("S");
    TTable table(&fDatabase, "S");
    table.Open();
    Append(table, 1, kRows, true);
  }
  void CreateTable(const std::string& aName) {
    TzbDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField("Id", "", zbtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField("Data", "", zbtShortString, kDataChars, 0, false);
    fDatabase.CreateTable(false, aName, "", &dictionary, tsPersistent);
  }
  // Rows aFirst to aFirst + aCount - 1, in one batch append or posted one by one.
  static void Append(TTable& aTable, int32_t aFirst, int32_t aCount, bool aBatch) {
    TField* id = aTable.FieldByName("Id");
    TField* data = aTable.FieldByName("Data");
    if (aBatch) aTable.BeginBatchAppend(4 << 20);
    for (int32_t i = aFirst; i < aFirst + aCount; ++i) {
      aTable.Append();
      id->SetAsInteger(i);
      data->SetAsString(DataOf(i));
      aTable.Post();
    }
    if (aBatch) aTable.EndBatchAppend();
  }
  TzbDatabase& Database() { return fDatabase; }

 private:
  std::string fDir;
  std::unique_ptr<TzbServerEngine> fEngine;
  TzbSession fSession;
  TzbDatabase fDatabase;
};

TWorld& World() {
  static TWorld* sWorld = new TWorld();  // lives to the program's end
  return *sWorld;
}

double gSqliteRows = 0, gPgRows = 0, gPgCopyRows = 0;

using zbBench::Ratio;

// --- Theirs ---------------------------------------------------------------------------

void BM_SqliteStepScan(benchmark::State& aState) {
  sqlite3* db = zbBench::SqlitePadded(kRows, kDataChars);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, data FROM t", -1, &select, nullptr);
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    int32_t rows = 0;
    int64_t bytes = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
      bytes += sqlite3_column_bytes(select, 1);
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      ++rows;
    }
    sqlite3_reset(select);
    if (rows != kRows) Fail("sqlite row count");
  });
  sqlite3_finalize(select);
  sqlite3_close(db);
  gSqliteRows = kRows / seconds;
  aState.counters["rows_per_s"] = gSqliteRows;
}

#ifdef ZB_HAVE_LIBPQ

using zbBench::PgExec;

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres sPostgres("zbDatasetBenchPg", 2);  // stops with the program
  return sPostgres;
}

// A connection with table s of the scan's rows, made at the first call;
// nil without a cluster.
PGconn* Pg() {
  static PGconn* sConn = []() -> PGconn* {
    PGconn* conn = zbBench::PgConnect(Postgres());
    if (conn) zbBench::PgFillPadded(conn, "s", "id integer", kRows, kDataChars);
    return conn;
  }();
  return sConn;
}

void BM_LibpqScan(benchmark::State& aState) {
  PGconn* conn = Pg();
  if (!conn) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    PGresult* result = PQexec(conn, "SELECT id, data FROM s");
    if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail(PQerrorMessage(conn));
    const int rows = PQntuples(result);
    int64_t bytes = 0;
    for (int row = 0; row < rows; ++row) bytes += PQgetlength(result, row, 0) + PQgetlength(result, row, 1);
    benchmark::DoNotOptimize(bytes);
    PQclear(result);
    if (rows != kRows) Fail("libpq row count");
  });
  gPgRows = kRows / seconds;
  aState.counters["rows_per_s"] = gPgRows;
}

void BM_PgCopyInsert(benchmark::State& aState) {
  PGconn* conn = Pg();
  if (!conn) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const double seconds = zbBench::MeanSeconds(aState, kInserts, [&] {
    PgExec(conn, "DROP TABLE IF EXISTS c");
    PgExec(conn, "CREATE TABLE c(id integer, data varchar(" + std::to_string(kDataChars) + "))");
    PGresult* start = PQexec(conn, "COPY c FROM STDIN");
    if (PQresultStatus(start) != PGRES_COPY_IN) Fail(PQerrorMessage(conn));
    PQclear(start);
    std::string chunk;
    for (int32_t i = 1; i <= kInserts; ++i) {
      chunk += std::to_string(i) + '\t' + DataOf(i) + '\n';
      if (chunk.size() > 65536 || i == kInserts) {
        if (PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size())) != 1) Fail(PQerrorMessage(conn));
        chunk.clear();
      }
    }
    if (PQputCopyEnd(conn, nullptr) != 1) Fail(PQerrorMessage(conn));
    PGresult* end = PQgetResult(conn);
    if (PQresultStatus(end) != PGRES_COMMAND_OK) Fail(PQerrorMessage(conn));
    const std::string count = PQcmdTuples(end);
    PQclear(end);
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
    if (count != std::to_string(kInserts)) Fail("copy row count");
  });
  gPgCopyRows = kInserts / seconds;
  aState.counters["rows_per_s"] = gPgCopyRows;
}

BENCHMARK(BM_LibpqScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgCopyInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

// --- Ours -----------------------------------------------------------------------------

void Scan(benchmark::State& aState, int32_t aBlockReadSize) {
  TTable table(&World().Database(), "S");
  table.SetBlockReadSize(aBlockReadSize);
  table.Open();
  TField* id = table.FieldByName("Id");
  TField* data = table.FieldByName("Data");
  std::vector<uint8_t> text(static_cast<size_t>(data->DataSize()));
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    int32_t rows = 0;
    int64_t sum = 0;
    int32_t key = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      table.GetFieldData(id, &key);
      table.GetFieldData(data, text.data());
      sum += key;
      ++rows;
    }
    if (rows != kRows || sum != int64_t{kRows} * (kRows + 1) / 2) Fail("dataset scan");
  });
  const double rate = kRows / seconds;
  aState.counters["rows_per_s"] = rate;
  Ratio(aState, "vs_sqlite", rate, gSqliteRows);
  Ratio(aState, "vs_libpq", rate, gPgRows);
}

void BM_DatasetScanRecordByRecord(benchmark::State& aState) { Scan(aState, 0); }
void BM_DatasetScanBlockRead1000(benchmark::State& aState) { Scan(aState, 1000); }

void Inserts(benchmark::State& aState, bool aBatch, const std::string& aName) {
  World().CreateTable(aName);
  TTable table(&World().Database(), aName);
  table.Open();
  const double seconds = zbBench::MeanSeconds(aState, kInserts, [&] { TWorld::Append(table, 1, kInserts, aBatch); });
  int32_t rows = 0;
  for (table.First(); !table.Eof(); table.Next()) ++rows;
  if (rows != kInserts) Fail("insert row count");
  const double rate = kInserts / seconds;
  aState.counters["rows_per_s"] = rate;
  Ratio(aState, "vs_copy", rate, gPgCopyRows);
}

void BM_DatasetBatchAppendInsert(benchmark::State& aState) { Inserts(aState, true, "B"); }
void BM_DatasetPostInsert(benchmark::State& aState) { Inserts(aState, false, "P"); }

BENCHMARK(BM_SqliteStepScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatasetScanRecordByRecord)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatasetScanBlockRead1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatasetBatchAppendInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatasetPostInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
