// Reading 1M records of about 100 bytes through the remote cursor over
// loopback TCP, against PostgreSQL through libpq and the raw TCP floor.
//
// Ours: the command handler over the real engine behind a listening Winsock
// transport on 127.0.0.1, its table filled in-process before it serves; a
// remote engine over one sending Winsock transport reads it record by
// record (RecordGetNext, then GetBookmark, which the read-ahead answers
// without a round trip: "round_trips_per_row" counts the messages the
// client's transport sent) and in RecordGetBatch replies of 128 KiB
// ("MB_per_s" of the batch replies).
//
// Theirs: a PostgreSQL cluster this program makes (zbBenchPostgres.h) with
// the same rows; FETCH 1 from a server-side cursor per row, and a plain
// SELECT * FROM t read whole through libpq. "vs_libpq" is our rate over
// theirs. Without PostgreSQL or libpq (make bench installs both) those runs
// are skipped.
//
// The floor: the raw echo server, one header-only round trip per row, and
// 128 KiB messages echoed ("vs_raw": our rate over the echo's).
//
// Each benchmark runs once; the floor and PostgreSQL run first.

#include <benchmark/benchmark.h>

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "bench/zbRawEchoServer.h"
#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRows = 1000000;
constexpr int32_t kRowsPerCommit = 100000;
constexpr int32_t kBatchBytes = 128 * 1024;
constexpr int32_t kDataChars = 94;  // with the id and the string's length byte, about 100 bytes
constexpr uint32_t kTimeout = 60000;

std::string DataOf(int32_t aId) { return zbBench::PaddedId(aId, kDataChars); }

// --- Ours -------------------------------------------------------------------------

// A started engine served over TCP whose folder holds table "T" (Id, Data;
// index "ById") of kRows records, filled through the table's own engines.
class TServer : public zbBench::TCommandServer {
 public:
  TServer() : TCommandServer("zbreRemoteCursorBench") {
    Start(512);
    TzbServerDatabase* db = zbBench::OpenDatabase(*fEngine, fDir, kTimeout);
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("Id", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("Data", "", zbtShortString, kDataChars, 0, false);
    zbBench::AddFieldIndex(dict, "ById", "Id", idNone);
    if (db->Folder()->sfTableBuild(false, "T", "", false, &dict, tsPersistent) != 0) Fail("build");
    TzbAbstractCursor* opened = nullptr;
    if (db->CursorOpen(opened, "T", "", omReadWrite, smShared, kTimeout, false) != 0) Fail("open");
    auto* cursor = static_cast<TzbServerTableCursor*>(opened);
    TzbServerBaseTable* table = cursor->Table();
    TzbFieldsDescriptor* fields = table->FieldsDescriptor();
    fRecordLength = static_cast<uint32_t>(fields->RecordLength());
    std::vector<uint8_t> record(fRecordLength);
    for (int32_t first = 1; first <= kRows; first += kRowsPerCommit) {
      auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
      for (int32_t id = first; id < first + kRowsPerCommit && id <= kRows; ++id) {
        fields->InitRecord(record.data());
        fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(id));
        fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(DataOf(id)));
        int64_t ref = 0;
        table->RecordEngine()->AddRecord(trans, ref, record.data());
        if (table->IndicesEngine()->InsertKeys(trans, ref, record.data(), nullptr) != 0) Fail("keys");
      }
      trans->Commit();
    }
    TzbAbstractServerObject::FreeObject(cursor);
    Serve();
  }
  uint32_t RecordLength() const { return fRecordLength; }

 private:
  uint32_t fRecordLength = 0;
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// The remote engine on its one sending transport, a session, the server's
// folder as a database and a cursor on "T" in index "ById".
class TRemote {
 public:
  TRemote() : fTransport(std::make_unique<TzbWinsockTransport>(nullptr)), fEngine(nullptr) {
    const uint16_t port = Server().Port();
    zbBench::StartSender(*fTransport, "BenchRemoteTransport", "Bench", port, fHandler);
    fEngine.SetName("BenchRemoteEngine");
    fEngine.SetTransport(fTransport.get());
    fEngine.SetActive(true);
    if (fEngine.SessionOpen(fSession, "bench", "bench", "", kTimeout) != 0) Fail("remote logon");
    if (fSession->DatabaseOpen(fDatabase, "Path", Server().Dir(), nullptr, omReadOnly, smShared, kTimeout) != 0)
      Fail("remote database");
    if (fDatabase->CursorOpen(fCursor, "T", "", omReadOnly, smShared, kTimeout, false) != 0) Fail("remote cursor");
    if (fCursor->SwitchToIndex("ById", -1, false) != 0) Fail("remote index");
  }
  TzbAbstractCursor& Cursor() { return *fCursor; }
  int64_t MessagesSent() { return fTransport->MessagesSent(); }

 private:
  zbBench::TIdleClientHandler fHandler{"BenchRemoteHandler"};
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fEngine;
  TzbAbstractSession* fSession = nullptr;
  TzbAbstractDatabase* fDatabase = nullptr;
  TzbAbstractCursor* fCursor = nullptr;
};

TRemote& Remote() {
  static TRemote* sRemote = new TRemote();  // lives to the program's end, with the server
  return *sRemote;
}

// Rates of the runs before ours, 0 when a run was skipped.
double gRawRoundTrips = 0, gRawBytes = 0, gPgFetchRows = 0, gPgSelectRows = 0;

using zbBench::Ratio;

void BM_RemoteCursorGetNextWithBookmark(benchmark::State& aState) {
  TzbAbstractCursor& cursor = Remote().Cursor();
  std::vector<uint8_t> record(Server().RecordLength() + 8);
  std::vector<uint8_t> bookmark(256);
  int32_t index = 0;
  if (cursor.GetIndexID(index) != 0) Fail("index");
  const auto bookmarkSize = static_cast<uint32_t>(static_cast<TzbRemoteCursor&>(cursor).TableDescriptor()->BookmarkSize(index));
  if (bookmarkSize > bookmark.size()) Fail("bookmark size");
  int64_t messages = 0;
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    if (cursor.SetToBegin() != 0) Fail("begin");
    const int64_t before = Remote().MessagesSent();
    int32_t rows = 0;
    uint32_t result = 0;
    while ((result = cursor.RecordGetNext(zbltNoLock, record.data())) == 0) {
      if (cursor.GetBookmark(bookmark.data(), bookmarkSize) != 0) Fail("bookmark");
      ++rows;
    }
    messages = Remote().MessagesSent() - before;
    if (result != zbErr::AtEndOfTable || rows != kRows) Fail("row count");
  });
  const double rate = kRows / seconds;
  aState.counters["rows_per_s"] = rate;
  aState.counters["round_trips_per_row"] = static_cast<double>(messages) / kRows;
  Ratio(aState, "vs_libpq_fetch1", rate, gPgFetchRows);
  Ratio(aState, "vs_raw", rate, gRawRoundTrips);
}

void BM_RemoteCursorGetBatch(benchmark::State& aState) {
  TzbAbstractCursor& cursor = Remote().Cursor();
  TzbMemoryStream stream;
  int64_t bytes = 0;
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    if (cursor.SetToBegin() != 0) Fail("begin");
    int64_t rows = 0;
    uint32_t status = 0;
    bytes = 0;
    while (status == 0) {
      stream.Clear();
      if (cursor.RecordGetBatch(kBatchBytes, {}, &stream, 0, true) != 0) Fail("batch");
      if (stream.Size() < 8) Fail("batch reply");
      int32_t count = 0;
      std::memcpy(&status, stream.Memory(), 4);
      std::memcpy(&count, static_cast<const uint8_t*>(stream.Memory()) + 4, 4);
      rows += count;
      bytes += stream.Size();
    }
    if (status != zbErr::AtEndOfTable || rows != kRows) Fail("batch row count");
  });
  const double rate = kRows / seconds;
  aState.counters["rows_per_s"] = rate;
  aState.counters["MB_per_s"] = static_cast<double>(bytes) / seconds / 1e6;
  Ratio(aState, "vs_libpq_select", rate, gPgSelectRows);
  Ratio(aState, "vs_raw", static_cast<double>(bytes) / seconds, gRawBytes);
}

// --- The floor ----------------------------------------------------------------------

void BM_RawEchoRoundTripPerRow(benchmark::State& aState) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize);
  std::vector<uint8_t> answer;
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    for (int32_t i = 0; i < kRows; ++i) client.RoundTrip(request.data(), request.size(), answer);
  });
  if (answer != request) Fail("the echo differs from the request");
  gRawRoundTrips = kRows / seconds;
  aState.counters["round_trips_per_s"] = gRawRoundTrips;
}

void BM_RawEchoBatchBytes(benchmark::State& aState) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(kBatchBytes);
  std::vector<uint8_t> answer;
  // As many replies as our batch read gets, about.
  const int32_t messages = static_cast<int32_t>(int64_t{kRows} * 100 / kBatchBytes) + 1;
  const double seconds = zbBench::MeanSeconds(aState, messages, [&] {
    for (int32_t i = 0; i < messages; ++i) client.RoundTrip(request.data(), request.size(), answer);
  });
  if (answer != request) Fail("the echo differs from the request");
  gRawBytes = static_cast<double>(messages) * kBatchBytes / seconds;
  aState.counters["MB_per_s"] = gRawBytes / 1e6;
}

// --- Theirs -------------------------------------------------------------------------

#ifdef ZB_HAVE_LIBPQ

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres sPostgres("zbreRemoteCursorBenchPg", 2);  // stops with the program
  return sPostgres;
}

using zbBench::PgExec;

// A connection to the cluster, with table t of the same rows made at the
// first call; nil without a cluster.
PGconn* Pg() {
  static PGconn* sConn = [] () -> PGconn* {
    PGconn* conn = zbBench::PgConnect(Postgres());
    if (conn) zbBench::PgFillPadded(conn, "t", "id integer PRIMARY KEY", kRows, kDataChars);
    return conn;
  }();
  return sConn;
}

void BM_LibpqFetch1(benchmark::State& aState) {
  PGconn* conn = Pg();
  if (!conn) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    PgExec(conn, "BEGIN");
    PgExec(conn, "DECLARE c NO SCROLL CURSOR FOR SELECT * FROM t ORDER BY id");
    int32_t rows = 0;
    for (;;) {
      PGresult* result = PQexec(conn, "FETCH 1 FROM c");
      if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail(PQerrorMessage(conn));
      const int got = PQntuples(result);
      if (got == 1) benchmark::DoNotOptimize(PQgetvalue(result, 0, 1));
      PQclear(result);
      if (got == 0) break;
      ++rows;
    }
    PgExec(conn, "COMMIT");
    if (rows != kRows) Fail("libpq row count");
  });
  gPgFetchRows = kRows / seconds;
  aState.counters["rows_per_s"] = gPgFetchRows;
}

void BM_LibpqSelectAll(benchmark::State& aState) {
  PGconn* conn = Pg();
  if (!conn) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  int64_t bytes = 0;
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    PGresult* result = PQexec(conn, "SELECT * FROM t");
    if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail(PQerrorMessage(conn));
    const int rows = PQntuples(result);
    bytes = 0;
    for (int row = 0; row < rows; ++row) bytes += PQgetlength(result, row, 0) + PQgetlength(result, row, 1);
    PQclear(result);
    if (rows != kRows) Fail("libpq row count");
  });
  gPgSelectRows = kRows / seconds;
  aState.counters["rows_per_s"] = gPgSelectRows;
  aState.counters["MB_per_s"] = static_cast<double>(bytes) / seconds / 1e6;
}

BENCHMARK(BM_LibpqFetch1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqSelectAll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

BENCHMARK(BM_RawEchoRoundTripPerRow)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawEchoBatchBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteCursorGetNextWithBookmark)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RemoteCursorGetBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::ConsoleReporter reporter;
  return zbBench::RunBenchmarks(argc, argv, reporter, gServerDir);
}
