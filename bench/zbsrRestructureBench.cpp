// Packing a table of 1M records with two indices (the restructure task onto
// the same structure) against what SQLite does for the same table: VACUUM,
// and INSERT ... SELECT into a new table with the same indices. One run each.
//
// One Release run (15 cores shared with other builds, load average 7): pack
// 1903 ms, VACUUM 1218 ms, INSERT ... SELECT 2538 ms; the pack takes 1.56
// times VACUUM's time and 0.75 times that of INSERT ... SELECT.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTasks.h"
#include "platform/zbVariant.h"

namespace {

using namespace zbBench;

constexpr int kRestructureRecords = 1000000;
// Must divide kRestructureRecords evenly, since a commit comes only at the end of a full group:
// 1000000 / 50000 gives 20 transactions and leaves no open tail.
constexpr int kCommitEvery = 50000;
constexpr uint32_t kRestructureTimeout = 600000;

// Names repeat after 9973 records: 0 and 9973 both give "customer0". The longest, "customer9972",
// has 12 characters and fits the Name field of 20.
std::string RestructureNameOf(int i) { return "customer" + std::to_string(i % 9973); }
// Distinct amounts: the fill is not a test of how an index keeps many
// duplicates of one key.
int32_t AmountOf(int i) { return static_cast<int32_t>((int64_t{i} * 7919) % 1000003); }

// Fills Orders, packs it and counts the records through a new cursor. The inner block ends the
// engine's life before the folder is deleted, so no engine object still holds files there.
void BM_EnginePack(benchmark::State& aState) {
  const std::string dir = TempDir("zbPack");
  {
    std::unique_ptr<TzbServerEngine> engine = StartEngine(dir, 512);
    TzbServerDatabase* db = OpenDatabase(*engine, dir, kRestructureTimeout);
    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("Id", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("Name", "", zbtNullString, 20, 0, false);
    dict.FieldsDescriptor()->AddField("Amount", "", zbtInt32, 0, 0, false);
    // idNone makes ById unique and idAll lets ByAmount take duplicates, matching the UNIQUE and
    // plain indices of TSQLiteOrders.
    AddFieldIndex(dict, "ById", "Id", idNone);
    AddFieldIndex(dict, "ByAmount", "Amount", idAll);
    if (db->TableBuild(false, "Orders", "", &dict, tsPersistent, false) != 0) Fail("build");
    TzbAbstractCursor* opened = nullptr;
    if (db->CursorOpen(opened, "Orders", "", omReadWrite, smShared, kRestructureTimeout, false) != 0) Fail("open");
    auto* cursor = static_cast<TzbServerTableCursor*>(opened);
    TzbFieldsDescriptor* fields = cursor->Table()->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()), 0);
    for (int i = 0; i < kRestructureRecords; ++i) {
      // Starts and commits pair up by position: record 0 opens the first transaction, record 49999
      // commits it, and record 50000 opens the next.
      if (i % kCommitEvery == 0 && db->TransactionStart(false, false) != 0) Fail("start");
      fields->InitRecord(record.data());
      fields->fsdSetFieldByNameAsVariant(record.data(), "Id", Variant(int32_t{i}));
      fields->fsdSetFieldByNameAsVariant(record.data(), "Name", Variant(RestructureNameOf(i)));
      fields->fsdSetFieldByNameAsVariant(record.data(), "Amount", Variant(AmountOf(i)));
      if (cursor->RecordInsert(zbltNoLock, record.data()) != 0) Fail("insert");
      if ((i + 1) % kCommitEvery == 0 && db->TransactionCommit() != 0) Fail("commit");
    }
    // The filling cursor is released before the pack, which works on the whole table.
    TzbAbstractServerObject::FreeObject(cursor);
    for (auto _ : aState) {
      TzbAbstractTaskInfo* task = nullptr;
      // TablePack only starts the work and hands back a task, so the loop below has to wait for it
      // inside the timed part.
      if (db->TablePack("Orders", "", task) != 0) Fail("pack");
      bool completed = false;
      TzbTaskStatus status;
      // Both conditions count: the status must say completed and the task must have stopped
      // executing, because the task is freed right after the loop. The sleep of 1 ms bounds how
      // closely the end is noticed.
      while (task->GetStatus(completed, status) == 0 && !(completed && !static_cast<TzbServerTaskInfo*>(task)->Executing()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TzbAbstractServerObject::FreeObject(task);
      // The status is a local variable, so it can still be read once the task is gone. The number
      // of records written is checked too, as an error code of 0 alone would not show a short
      // copy.
      if (status.tsErrorCode != 0 || status.tsRecsWritten != static_cast<uint32_t>(kRestructureRecords)) Fail("pack result");
    }
    if (db->CursorOpen(opened, "Orders", "", omReadOnly, smShared, kRestructureTimeout, false) != 0) Fail("reopen");
    uint32_t count = 0;
    static_cast<TzbServerTableCursor*>(opened)->sbcGetRecordCount(rcoTotalRecordCount, count, false);
    if (count != static_cast<uint32_t>(kRestructureRecords)) Fail("count");
    TzbAbstractServerObject::FreeObject(opened);
    engine->SetActive(false);
  }
  std::error_code ignored;
  // The error_code overload does not throw, so a leftover file cannot end the run.
  std::filesystem::remove_all(dir, ignored);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * kRestructureRecords);
}

// An SQLite database with the same table and indices.
class TSQLiteOrders {
 public:
  // Each benchmark builds its own object, so VACUUM and the copy both start from a freshly filled
  // file. The fill happens here, before the timed loop.
  TSQLiteOrders() : fDir(TempDir("zbPackSqlite")) {
    if (sqlite3_open((fDir + "/bench.db").c_str(), &fDb) != SQLITE_OK) Fail("sqlite open");
    // In WAL mode, NORMAL syncs at checkpoints and not at each commit.
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    Exec("CREATE TABLE orders(id INTEGER, name TEXT, amount INTEGER)");
    Exec("CREATE UNIQUE INDEX by_id ON orders(id); CREATE INDEX by_amount ON orders(amount)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(fDb, "INSERT INTO orders VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRestructureRecords; ++i) {
      const std::string name = RestructureNameOf(i);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on name, which
      // dies at the end of each pass.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, AmountOf(i));
      if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TSQLiteOrders() {
    // The handle is closed before the folder is deleted, so the database files are no longer in
    // use.
    sqlite3_close(fDb);
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }
  // A copy would close the same handle and delete the same folder a second time.
  TSQLiteOrders(const TSQLiteOrders&) = delete;
  TSQLiteOrders& operator=(const TSQLiteOrders&) = delete;

  // Takes several statements separated by semicolons. SQLite stops at the first that fails, and
  // its message goes to Fail.
  void Exec(const char* aSql) {
    if (sqlite3_exec(fDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(fDb));
  }
  int64_t Count(const char* aTable) {
    sqlite3_stmt* count = nullptr;
    // A table name cannot be bound as a parameter, so it is joined into the text.
    sqlite3_prepare_v2(fDb, (std::string("SELECT count(*) FROM ") + aTable).c_str(), -1, &count, nullptr);
    if (sqlite3_step(count) != SQLITE_ROW) Fail("sqlite count");
    const int64_t result = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return result;
  }

 private:
  std::string fDir;
  sqlite3* fDb = nullptr;
};

void BM_SQLiteVacuum(benchmark::State& aState) {
  TSQLiteOrders orders;
  // VACUUM is refused inside a transaction, so it relies on the constructor having committed its
  // fill.
  for (auto _ : aState) orders.Exec("VACUUM");
  if (orders.Count("orders") != kRestructureRecords) Fail("sqlite vacuum count");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * kRestructureRecords);
}

void BM_SQLiteInsertSelect(benchmark::State& aState) {
  TSQLiteOrders orders;
  for (auto _ : aState) {
    // One transaction around the whole copy, so the swap of the tables is committed together with
    // the rows.
    orders.Exec("BEGIN");
    orders.Exec("CREATE TABLE copy(id INTEGER, name TEXT, amount INTEGER)");
    // The indices are made before the rows arrive, so INSERT ... SELECT maintains both of them row
    // by row.
    orders.Exec("CREATE UNIQUE INDEX copy_by_id ON copy(id); CREATE INDEX copy_by_amount ON copy(amount)");
    orders.Exec("INSERT INTO copy SELECT * FROM orders");
    // The copy takes over the old name, so the count after the loop reads the new table.
    orders.Exec("DROP TABLE orders; ALTER TABLE copy RENAME TO orders");
    orders.Exec("COMMIT");
  }
  if (orders.Count("orders") != kRestructureRecords) Fail("sqlite copy count");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * kRestructureRecords);
}

}  // namespace

// Real time matters here: the calling thread mostly sleeps while the pack runs, so its CPU time
// would leave most of the work out.
BENCHMARK(BM_EnginePack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteVacuum)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SQLiteInsertSelect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
