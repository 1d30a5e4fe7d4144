// needs sqlite3
//
// Durable single-record commits through the engine's user API (a session, a
// table cursor, TransactionStart fail-safe, RecordInsert, TransactionCommit)
// by 1 session, by 8 sessions on one table and by 8 sessions on 8 tables,
// all in one engine and one folder, with the engine's default journal
// class; against SQLite inserting the same row in a transaction of its own
// in its rollback-journal mode with synchronous=EXTRA (the journal's removal
// is synced too, as ours is) and in WAL mode with synchronous=FULL, each
// thread its own database; and against the floor of any durable write, one
// 4 KB pwrite + fdatasync, each thread its own file; and against the floor of
// a journal's two folder syncs, a name made and removed in one shared folder
// with the folder synced after each. items_per_second counts
// the commits of all threads together (median of three runs); every run
// checks what was committed.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "platform/zbFile.h"
#include "platform/zbVariant.h"

namespace {

using zbBench::Fail;

constexpr int kDurableCommitSessions = 8;
constexpr uint32_t kTimeout = 600000;

constexpr auto* DurableCommitNameOf = &zbBench::SpreadName;

// One engine on a folder of its own with kDurableCommitSessions tables (Id, Name, Qty;
// unique index on Id) and kDurableCommitSessions sessions, each with its database and a
// cursor on every table.
class TDurableCommitWorld : public zbBench::TEngineWorld {
 public:
  TDurableCommitWorld() : TEngineWorld("zbsrDurableCommitBench", kTimeout) {
    for (int t = 0; t < kDurableCommitSessions; ++t) {
      TzbDataDictionary dict;
      zbBench::AddIdNameQty(dict);
      zbBench::AddFieldIndex(dict, "ById", "Id", idNone);
      if (fDb->Folder()->sfTableBuild(false, TableName(t), "", false, &dict, tsPersistent) != 0) Fail("build");
    }
    for (int s = 0; s < kDurableCommitSessions; ++s) {
      TzbServerDatabase* db =
          s == 0 ? fDb : zbBench::OpenDatabase(*fEngine, fDir, kTimeout, nullptr, ("bench" + std::to_string(s)).c_str());
      fDbs[s] = db;
      for (int t = 0; t < kDurableCommitSessions; ++t) {
        TzbAbstractCursor* cursor = nullptr;
        if (db->CursorOpen(cursor, TableName(t), "", omReadWrite, smShared, kTimeout, false) != 0) Fail("open");
        fCursors[s][t] = static_cast<TzbServerTableCursor*>(cursor);
      }
    }
  }
  ~TDurableCommitWorld() override {
    for (auto& row : fCursors)
      for (TzbServerTableCursor* c : row) TzbAbstractServerObject::FreeObject(c);
  }

  static std::string TableName(int aTable) { return "T" + std::to_string(aTable); }
  TzbServerDatabase* Db(int aSession) const { return fDbs[aSession]; }
  TzbServerTableCursor* Cursor(int aSession, int aTable) const { return fCursors[aSession][aTable]; }
  // Ids are handed out across runs and threads: every insert is a new key.
  int32_t NextId() { return ++fId; }
  void Committed(int aTable) { fCommitted[aTable].fetch_add(1, std::memory_order_relaxed); }
  int64_t CommittedTo(int aTable) const { return fCommitted[aTable]; }

 private:
  std::array<TzbServerDatabase*, kDurableCommitSessions> fDbs{};
  std::array<std::array<TzbServerTableCursor*, kDurableCommitSessions>, kDurableCommitSessions> fCursors{};
  std::atomic<int32_t> fId{0};
  std::array<std::atomic<int64_t>, kDurableCommitSessions> fCommitted{};
};

TDurableCommitWorld& DurableCommitWorld() {
  static TDurableCommitWorld world;
  return world;
}

void BM_EngineCommit(benchmark::State& aState) {
  const bool ownTable = aState.range(0) != 0;
  TDurableCommitWorld& world = DurableCommitWorld();
  const int session = aState.thread_index();
  TzbServerDatabase* db = world.Db(session);
  const int table = ownTable ? session : 0;
  TzbServerTableCursor* cursor = world.Cursor(session, table);
  TzbFieldsDescriptor* fields = cursor->Table()->FieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8);
  for (auto _ : aState) {
    const int32_t id = world.NextId();
    fields->InitRecord(record.data());
    fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(id));
    fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(DurableCommitNameOf(id)));
    fields->fsdSetFieldByIndexAsVariant(record.data(), 2, Variant(id % 1000));
    if (db->TransactionStart(true, false) != 0) Fail("start");
    if (cursor->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
    if (db->TransactionCommit() != 0) Fail("commit");
    world.Committed(table);
  }
  // Every commit of the run is in its table (the loop ends for all threads together).
  if (session == 0)
    for (int t = 0; t < (ownTable ? aState.threads() : 1); ++t) {
      uint32_t count = 0;
      if (world.Cursor(0, t)->GetRecordCount(count, false) != 0 || count != world.CommittedTo(t))
        Fail("committed records");
    }
  aState.SetLabel(aState.threads() == 1 ? "1 session"
                  : ownTable            ? "sessions on a table each"
                                        : "sessions on one table");
  aState.SetItemsProcessed(aState.iterations());
}

// One SQLite database per thread, its journal mode and synchronous level.
void BM_DurableCommitSQLite(benchmark::State& aState) {
  const bool wal = aState.range(0) != 0;
  const std::string dir = zbBench::TempDir("zbsrDurableCommitBenchSqlite");
  sqlite3* db = nullptr;
  if (sqlite3_open((dir + "/t.db").c_str(), &db) != SQLITE_OK) Fail("sqlite open");
  zbBench::SqlExec(db, wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  zbBench::SqlExec(db, wal ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=EXTRA");
  zbBench::SqlExec(db, "CREATE TABLE t(id INTEGER, name TEXT, qty INTEGER)");
  zbBench::SqlExec(db, "CREATE UNIQUE INDEX t_id ON t(id)");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr) != SQLITE_OK)
    Fail("sqlite prepare");
  int32_t id = 0;
  for (auto _ : aState) {
    ++id;
    const std::string name = DurableCommitNameOf(id);
    zbBench::SqlExec(db, "BEGIN");
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, id % 1000);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
    zbBench::SqlExec(db, "COMMIT");
  }
  sqlite3_finalize(insert);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr);
  if (sqlite3_step(count) != SQLITE_ROW || sqlite3_column_int(count, 0) != id) Fail("sqlite commit");
  sqlite3_finalize(count);
  sqlite3_close(db);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  aState.SetLabel(wal ? "WAL, synchronous=FULL" : "rollback journal, synchronous=EXTRA");
  aState.SetItemsProcessed(aState.iterations());
}

// One 4 KB block rewritten and synced, each thread its own file.
void BM_RawWriteSync(benchmark::State& aState) {
  constexpr int kBlock = 4096;
  const std::string dir = zbBench::TempDir("zbsrDurableCommitBenchRaw");
  const std::string name = dir + "/raw";
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ftruncate(fd, 2 * kBlock) != 0) Fail("create");
  std::vector<uint8_t> image(kBlock);
  uint8_t value = 0;
  for (auto _ : aState) {
    std::fill(image.begin(), image.end(), ++value);
    if (pwrite(fd, image.data(), kBlock, kBlock) != kBlock) Fail("pwrite");
    if (fdatasync(fd) != 0) Fail("fdatasync");
  }
  uint8_t back = 0;
  if (pread(fd, &back, 1, kBlock) != 1 || back != value) Fail("raw write");
  close(fd);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  aState.SetLabel("pwrite + fdatasync: the durable floor");
  aState.SetItemsProcessed(aState.iterations());
}

// A file's name made and removed in one folder that all threads share, the
// folder synced after each change: the floor of a journal's two folder syncs,
// each thread syncing the folder itself or through the engine's shared
// rounds of folder syncs.
void BM_FolderSync(benchmark::State& aState) {
  struct TFolder {
    std::string Dir = zbBench::TempDir("zbsrDurableCommitBenchFolder");
    ~TFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(Dir, ignored);
    }
  };
  static TFolder shared;
  const std::string name = shared.Dir + "/f" + std::to_string(aState.thread_index());
  const int folder = open(shared.Dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (folder < 0) Fail("open folder");
  const bool rounds = aState.range(0) != 0;
  auto sync = [&] {
    if (rounds)
      zbSyncFolderOf(name);
    else if (fsync(folder) != 0)
      Fail("fsync folder");
  };
  for (auto _ : aState) {
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) Fail("create");
    close(fd);
    sync();
    if (unlink(name.c_str()) != 0) Fail("unlink");
    sync();
  }
  close(folder);
  aState.SetLabel(rounds ? "create + unlink in one folder, each synced in shared rounds"
                         : "create + unlink in one folder, each synced by its thread");
  aState.SetItemsProcessed(aState.iterations());
}

void Common(benchmark::internal::Benchmark* aBench) {
  aBench->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
}

}  // namespace

BENCHMARK(BM_EngineCommit)->ArgNames({"own_table"})->Args({0})->Threads(1)->Apply(Common);
BENCHMARK(BM_EngineCommit)->ArgNames({"own_table"})->Args({0})->Threads(kDurableCommitSessions)->Apply(Common);
BENCHMARK(BM_EngineCommit)->ArgNames({"own_table"})->Args({1})->Threads(kDurableCommitSessions)->Apply(Common);
BENCHMARK(BM_DurableCommitSQLite)->ArgNames({"wal"})->Args({0})->Args({1})->Apply(Common);
BENCHMARK(BM_RawWriteSync)->Threads(1)->Threads(kDurableCommitSessions)->Apply(Common);
BENCHMARK(BM_FolderSync)->ArgNames({"rounds"})->Args({0})->Args({1})->Threads(1)->Threads(kDurableCommitSessions)->Apply(Common);
