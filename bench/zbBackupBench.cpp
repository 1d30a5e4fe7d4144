// A backup of one table by the backup controller from an in-process engine
// into a remote one over loopback TCP, and its restore back into the
// in-process engine, in MB/s and rows per second.
//
// The table: Id, Data (a short string; with the id about 100 bytes a
// record) and Blob, a BLOB field holding 10 KiB in every fifth row. The
// remote engine is the command handler over an engine of its own behind a
// listening Winsock transport on 127.0.0.1; the client reaches it through a
// remote engine over one sending transport. "MB_per_s" counts the table's
// payload (records and BLOB bytes), the same for every run.
//
// Theirs: a PostgreSQL cluster this program makes (zbBenchPostgres.h) with
// the same rows (the bytea column stored uncompressed), copied from table to
// table by COPY ... TO STDOUT on one libpq connection piped into COPY ...
// FROM STDIN on another, in binary format, there and back. "vs_libpq" is our
// rate over theirs. Without PostgreSQL or libpq (make bench installs both)
// those runs are skipped.
//
// The floor: the source folder's table files copied with cp ("vs_cp": our
// rate over the copy's).
//
// 100,000 rows, not 1M: on a loaded shared machine the whole program runs
// about a minute at 100,000 rows, so ten minutes or more at 1M, and 1M rows
// (about 2.1 GB of BLOBs) in the source, the backup, the restore, the file
// copy and PostgreSQL's three tables take some 15 GB of a shared disk.
// Each benchmark runs once; the floor and PostgreSQL run first.

#include <benchmark/benchmark.h>

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "client/zbBlobStream.h"
#include "client/zbTable.h"
#include "client/zbdb.h"
#include "client/zbdbBackupController.h"
#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRows = 100000;
constexpr int32_t kRowsPerCommit = 10000;
constexpr int32_t kDataChars = 90;  // with the id, the string's length byte and the BLOB's reference, about 100 bytes
constexpr int32_t kRecordBytes = 100;
constexpr int32_t kBlobBytes = 10 * 1024;
constexpr int32_t kBlobEvery = 5;
constexpr uint32_t kTimeout = 60000;
constexpr int64_t kPayload = int64_t{kRows} * kRecordBytes + int64_t{kRows / kBlobEvery} * kBlobBytes;

std::string DataOf(int32_t aId) {
  std::string data(kDataChars, 'a');
  const std::string id = std::to_string(aId);
  data.replace(0, id.size(), id);
  return data;
}

// The BLOB of row aId: bytes that vary along the value, so that nothing
// shrinks it on the way.
std::string BlobOf(int32_t aId) {
  std::string blob(kBlobBytes, '\0');
  uint32_t x = static_cast<uint32_t>(aId) * 2654435761u + 1;
  for (char& c : blob) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return blob;
}

std::string gLocalDir;
double gCpSeconds = 0, gPgBackupSeconds = 0, gPgRestoreSeconds = 0;

void Report(benchmark::State& aState, double aSeconds, double aTheirs, const char* aTheirName, double aFloor) {
  aState.counters["rows_per_s"] = kRows / aSeconds;
  aState.counters["MB_per_s"] = static_cast<double>(kPayload) / aSeconds / 1e6;
  // Rates over rates: the same payload, so the inverse ratio of the seconds.
  if (aTheirs > 0) aState.counters[aTheirName] = aTheirs / aSeconds;
  if (aFloor > 0) aState.counters["vs_cp"] = aFloor / aSeconds;
}

// --- Ours -------------------------------------------------------------------------

// The remote end: an engine served over TCP whose folder holds the backups.
class TServer : public zbBench::TCommandServer {
 public:
  TServer() : TCommandServer("zbBackupBenchRemote") {
    Start(256);
    Serve();
  }
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

std::unique_ptr<TzbSession> NewSession(TzbBaseServerEngine* aEngine, const std::string& aName) {
  auto session = std::make_unique<TzbSession>();
  session->SetName(aName);
  session->SetServerEngine(aEngine);
  session->SetUserName("bench");
  session->SetPassword("bench");
  return session;
}

std::unique_ptr<TzbDatabase> NewDatabase(TzbBaseSession& aSession, const std::string& aName,
                                         const std::string& aPath) {
  auto database = std::make_unique<TzbDatabase>();
  database->SetName(aName);
  database->SetSession(&aSession);
  database->SetAliasPath(aPath);
  return database;
}

// The in-process engine with the source table "T" of kRows rows in a folder
// of its own, the remote engine on one sending transport, and a session on
// each. Lives to the program's end.
class TWorld {
 public:
  TWorld()
      : fDir(zbBench::TempDir("zbBackupBenchLocal")),
        fTransport(std::make_unique<TzbWinsockTransport>(nullptr)),
        fRemote(nullptr) {
    gLocalDir = fDir;
    std::filesystem::create_directories(SourceDir());
    std::filesystem::create_directories(RestoredDir());
    std::filesystem::create_directories(BackupDir());
    fLocal = zbBench::StartEngine(fDir, 256);
    fLocalSession = NewSession(fLocal.get(), "Local");
    zbBench::StartSender(*fTransport, "BenchRemoteTransport", "Bench", Server().Port(), fHandler);
    fRemote.SetName("BenchRemoteEngine");
    fRemote.SetTransport(fTransport.get());
    fRemote.SetActive(true);
    fRemoteSession = NewSession(&fRemote, "Remote");
    fSource = NewDatabase(*fLocalSession, "Source", SourceDir());
    Fill();
  }

  TzbDatabase& Source() { return *fSource; }
  std::string SourceDir() const { return fDir + "/source"; }
  std::string RestoredDir() const { return fDir + "/restored"; }
  std::string CopyDir() const { return fDir + "/copy"; }
  std::string BackupDir() const { return Server().Dir() + "/backup"; }
  TzbSession& LocalSession() { return *fLocalSession; }
  TzbSession& RemoteSession() { return *fRemoteSession; }

 private:
  void Fill() {
    fSource->Open();
    TzbDataDictionary dictionary;
    TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
    fields->AddField("Id", "", zbtInt32, 0, 0, false);
    fields->AddField("Data", "", zbtShortString, kDataChars, 0, false);
    fields->AddField("Blob", "", zbtBlob, 0, 0, false);
    dictionary.AddBlobDescriptor();
    fSource->CreateTable(false, "T", "", &dictionary, tsPersistent);
    TzbTable table;
    table.SetDatabase(fSource.get());
    table.SetTableName("T");
    table.Open();
    for (int32_t first = 1; first <= kRows; first += kRowsPerCommit) {
      fSource->StartTransaction();
      for (int32_t id = first; id < first + kRowsPerCommit && id <= kRows; ++id) {
        table.Append();
        table.FieldByName("Id")->SetAsInteger(id);
        table.FieldByName("Data")->SetAsString(DataOf(id));
        if (id % kBlobEvery == 0) {
          const std::string blob = BlobOf(id);
          TzbBlobStream stream(table.FieldByName("Blob"), bmWrite);
          stream.Write(blob.data(), static_cast<int32_t>(blob.size()));
        }
        table.Post();
      }
      fSource->Commit();
    }
  }

  std::string fDir;
  zbBench::TIdleClientHandler fHandler{"BenchRemoteHandler"};
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fRemote;
  std::unique_ptr<TzbServerEngine> fLocal;
  std::unique_ptr<TzbSession> fLocalSession;
  std::unique_ptr<TzbSession> fRemoteSession;
  std::unique_ptr<TzbDatabase> fSource;
};

TWorld& World() {
  static TWorld* sWorld = new TWorld();  // lives to the program's end, with the server
  return *sWorld;
}

// The rows of "T" in aDatabase and the bytes of its BLOBs, read back whole.
void Check(TzbDatabase& aDatabase) {
  aDatabase.Open();
  TzbTable table;
  table.SetDatabase(&aDatabase);
  table.SetTableName("T");
  table.Open();
  int32_t rows = 0;
  int64_t blobBytes = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    ++rows;
    TzbBlobStream blob(table.FieldByName("Blob"), bmRead);
    blobBytes += blob.Seek(0, soFromEnd);
  }
  if (rows != kRows) Fail("row count");
  if (blobBytes != int64_t{kRows / kBlobEvery} * kBlobBytes) Fail("BLOB bytes");
}

std::unique_ptr<TzbDatabase> gBackup;

void BM_BackupIntoRemoteEngine(benchmark::State& aState) {
  TWorld& world = World();
  gBackup = NewDatabase(world.RemoteSession(), "Backup", world.BackupDir());
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    TzbBackupController controller;
    controller.SetOriginalDatabase(&world.Source());
    controller.SetCloneDatabase(gBackup.get());
    controller.Backup();
    if (controller.ProcessedNoError() != 1) Fail("backup");
  });
  Check(*gBackup);
  Report(aState, seconds, gPgBackupSeconds, "vs_libpq", gCpSeconds);
}

void BM_RestoreFromRemoteEngine(benchmark::State& aState) {
  TWorld& world = World();
  if (!gBackup) Fail("restore before backup");
  auto restored = NewDatabase(world.LocalSession(), "Restored", world.RestoredDir());
  const double seconds = zbBench::MeanSeconds(aState, kRows, [&] {
    TzbBackupController controller;
    controller.SetOriginalDatabase(restored.get());
    controller.SetCloneDatabase(gBackup.get());
    controller.Restore();
    if (controller.ProcessedNoError() != 1) Fail("restore");
  });
  Check(*restored);
  Report(aState, seconds, gPgRestoreSeconds, "vs_libpq", gCpSeconds);
}

// --- The floor ----------------------------------------------------------------------

void BM_CpTableFiles(benchmark::State& aState) {
  TWorld& world = World();
  std::error_code ignored;
  int64_t fileBytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(world.SourceDir()))
    if (entry.is_regular_file()) fileBytes += static_cast<int64_t>(entry.file_size());
  gCpSeconds = zbBench::MeanSeconds(aState, kRows, [&] {
    std::filesystem::remove_all(world.CopyDir(), ignored);
    if (!zbBench::Run("cp -r " + world.SourceDir() + " " + world.CopyDir())) Fail("cp");
  });
  std::filesystem::remove_all(world.CopyDir(), ignored);
  aState.counters["rows_per_s"] = kRows / gCpSeconds;
  aState.counters["MB_per_s"] = static_cast<double>(kPayload) / gCpSeconds / 1e6;
  aState.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
}

// --- Theirs -------------------------------------------------------------------------

#ifdef ZB_HAVE_LIBPQ

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres sPostgres("zbBackupBenchPg", 2);  // stops with the program
  return sPostgres;
}

void PgExec(PGconn* aConn, const std::string& aSql) {
  PGresult* result = PQexec(aConn, aSql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(PQerrorMessage(aConn));
}

PGconn* Connect() {
  PGconn* conn = PQconnectdb(Postgres().ConnInfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
  return conn;
}

// Two connections to the cluster, the first with table src of the same
// rows (filled through COPY FROM STDIN at the first call) and the empty
// tables dst and back; nils without a cluster.
std::pair<PGconn*, PGconn*> Pg() {
  static std::pair<PGconn*, PGconn*> sConns = []() -> std::pair<PGconn*, PGconn*> {
    if (!Postgres().Ready()) return {nullptr, nullptr};
    PGconn* from = Connect();
    PGconn* to = Connect();
    for (const char* table : {"src", "dst", "back"}) {
      PgExec(from, std::string("CREATE TABLE ") + table + "(id integer, data varchar(" + std::to_string(kDataChars) +
                       "), blob bytea)");
      // Stored as is, as ours are.
      PgExec(from, std::string("ALTER TABLE ") + table + " ALTER blob SET STORAGE EXTERNAL");
    }
    PGresult* result = PQexec(from, "COPY src FROM STDIN");
    if (PQresultStatus(result) != PGRES_COPY_IN) Fail(PQerrorMessage(from));
    PQclear(result);
    for (int32_t id = 1; id <= kRows; ++id) {
      std::string line = std::to_string(id) + "\t" + DataOf(id) + "\t";
      if (id % kBlobEvery == 0) {
        static const char* const kHex = "0123456789abcdef";
        line += "\\\\x";
        for (const char c : BlobOf(id)) {
          line += kHex[static_cast<uint8_t>(c) >> 4];
          line += kHex[static_cast<uint8_t>(c) & 15];
        }
      } else {
        line += "\\N";
      }
      line += "\n";
      if (PQputCopyData(from, line.data(), static_cast<int>(line.size())) != 1) Fail(PQerrorMessage(from));
    }
    if (PQputCopyEnd(from, nullptr) != 1) Fail(PQerrorMessage(from));
    result = PQgetResult(from);
    if (PQresultStatus(result) != PGRES_COMMAND_OK) Fail(PQerrorMessage(from));
    PQclear(result);
    PgExec(from, "VACUUM ANALYZE src");
    return {from, to};
  }();
  return sConns;
}

// aFrom's table aSource piped into aTo's table aTarget, emptied first, in
// one transaction on the receiving side.
void PgCopy(PGconn* aFrom, const std::string& aSource, PGconn* aTo, const std::string& aTarget) {
  PgExec(aTo, "BEGIN");
  PgExec(aTo, "TRUNCATE " + aTarget);
  PGresult* in = PQexec(aTo, ("COPY " + aTarget + " FROM STDIN (FORMAT binary)").c_str());
  if (PQresultStatus(in) != PGRES_COPY_IN) Fail(PQerrorMessage(aTo));
  PQclear(in);
  PGresult* out = PQexec(aFrom, ("COPY " + aSource + " TO STDOUT (FORMAT binary)").c_str());
  if (PQresultStatus(out) != PGRES_COPY_OUT) Fail(PQerrorMessage(aFrom));
  PQclear(out);
  char* buffer = nullptr;
  int got = 0;
  while ((got = PQgetCopyData(aFrom, &buffer, 0)) > 0) {
    if (PQputCopyData(aTo, buffer, got) != 1) Fail(PQerrorMessage(aTo));
    PQfreemem(buffer);
  }
  if (got != -1) Fail(PQerrorMessage(aFrom));
  for (PGresult* done = PQgetResult(aFrom); done; done = PQgetResult(aFrom)) {
    if (PQresultStatus(done) != PGRES_COMMAND_OK) Fail(PQerrorMessage(aFrom));
    PQclear(done);
  }
  if (PQputCopyEnd(aTo, nullptr) != 1) Fail(PQerrorMessage(aTo));
  for (PGresult* done = PQgetResult(aTo); done; done = PQgetResult(aTo)) {
    if (PQresultStatus(done) != PGRES_COMMAND_OK) Fail(PQerrorMessage(aTo));
    PQclear(done);
  }
  PgExec(aTo, "COMMIT");
}

void PgCheck(PGconn* aConn, const std::string& aTable) {
  PGresult* result =
      PQexec(aConn, ("SELECT count(*), coalesce(sum(length(blob)), 0) FROM " + aTable).c_str());
  if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail(PQerrorMessage(aConn));
  const bool ok = std::stoll(PQgetvalue(result, 0, 0)) == kRows &&
                  std::stoll(PQgetvalue(result, 0, 1)) == int64_t{kRows / kBlobEvery} * kBlobBytes;
  PQclear(result);
  if (!ok) Fail("libpq copy");
}

void BM_LibpqCopyBackup(benchmark::State& aState) {
  auto [from, to] = Pg();
  if (!from) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  gPgBackupSeconds = zbBench::MeanSeconds(aState, kRows, [&] { PgCopy(from, "src", to, "dst"); });
  PgCheck(from, "dst");
  Report(aState, gPgBackupSeconds, 0, "", gCpSeconds);
}

void BM_LibpqCopyRestore(benchmark::State& aState) {
  auto [from, to] = Pg();
  if (!from) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  gPgRestoreSeconds = zbBench::MeanSeconds(aState, kRows, [&] { PgCopy(to, "dst", from, "back"); });
  PgCheck(from, "back");
  Report(aState, gPgRestoreSeconds, 0, "", gCpSeconds);
}

#endif

BENCHMARK(BM_CpTableFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef ZB_HAVE_LIBPQ
BENCHMARK(BM_LibpqCopyBackup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibpqCopyRestore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
BENCHMARK(BM_BackupIntoRemoteEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RestoreFromRemoteEngine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::ConsoleReporter reporter;
  const int result = zbBench::RunBenchmarks(argc, argv, reporter, gServerDir);
  if (!gLocalDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(gLocalDir, ignored);
  }
  return result;
}
