// Reopening a table that stayed cached: the root table found in its folder's
// list and taken off the engine's inactive list by a cursor, against opening
// its files again (a fresh root table, srtOpen, the same cursor, the table
// freed). The second run reports the ratio of the two costs per opening.
// Last, cursors opened and freed through databases on that table while one
// cursor keeps it open, by 1 and by 8 sessions at once (each a thread with a
// session and a database of its own, 20,000 opens each, timed once as the
// wall time of all of them): "per_s" opens per second, "scaling" the rate of
// 8 over the rate of 1.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"

namespace {

using zbBench::Fail;

class TBenchCursor : public TzbServerTableCursor {
  ZB_CLASS(TBenchCursor, TzbServerTableCursor)

 public:
  explicit TBenchCursor(TzbServerBaseTable* aTable) : TzbServerTableCursor(nullptr, 1000) { stcLinkToTable(aTable); }
};

constexpr const char* kTable = "Orders";

// A started engine on a folder of its own with one table of three fields and
// a nested table, and a database that keeps the folder open.
class TServerTablesWorld {
 public:
  TServerTablesWorld() : fDir(zbBench::TempDir("zbsrServerTablesBench")) {
    fEngine = std::make_unique<TzbServerEngine>(nullptr);
    fEngine->SetMaxRAM(64);
    fEngine->SetTempStoreSize(0);
    fEngine->SetTempStorePath(fDir);
    fEngine->SetActive(true);
    TzbAbstractSession* session = nullptr;
    if (fEngine->SessionOpen(session, "bench", "bench", "127.0.0.1", 10000) != 0) Fail("session");
    TzbAbstractDatabase* database = nullptr;
    if (session->DatabaseOpen(database, "Path", fDir, nullptr, omReadWrite, smShared, 10000) != 0) Fail("database");
    fFolder = fEngine->seFolders.at(fDir + "/");

    TzbDataDictionary dict;
    dict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 40, 0, false);
    dict.FieldsDescriptor()->AddField("Qty", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("Rev", "", zbtRecRev, 0, 0, false);
    TzbNestedTableDescriptor* lines = dict.TablesDescriptor()->AddTable("Lines");
    lines->AddRecordDescriptor();
    lines->FieldsDescriptor()->AddField("Text", "", zbtShortString, 40, 0, false);
    TzbServerRootTable* table = NewTable();
    TzbServerTransaction& trans = *new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, false);
    if (table->srtCreateFiles(&trans, {}, false, &dict, 0, nullptr, kTable) != 0) Fail("create");
    trans.Commit();
    FreeTable(table);
  }
  ~TServerTablesWorld() {
    while (!fFolder->sfTables.empty()) {
      TzbServerRootTable* table = fFolder->sfTables.begin()->second;
      FreeTable(table);
    }
    fEngine->SetActive(false);
    fEngine.reset();
    std::error_code ignored;
    std::filesystem::remove_all(fDir, ignored);
  }

  TzbServerRootTable* NewTable() {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    return zbCreateServerObject<TzbServerRootTable>(fFolder, kTable, omReadWrite, smShared, tsPersistent);
  }
  void FreeTable(TzbServerRootTable* aTable) {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    TzbAbstractServerObject::FreeObject(aTable);
  }
  // The open table as a database finds it: under the folder's padlock,
  // counted in before the padlock goes.
  TzbServerRootTable* FindCached() {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    auto found = fFolder->sfTables.find(kTable);
    if (found == fFolder->sfTables.end()) return nullptr;
    found->second->sbtLockIsInactive.fetch_add(1);
    return found->second;
  }

  std::string fDir;
  std::unique_ptr<TzbServerEngine> fEngine;
  TzbServerFolder* fFolder = nullptr;
};

double gCachedNsPerOpening = 0;

double NsPerOp(std::chrono::steady_clock::time_point aStart, int64_t aOps) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - aStart).count() /
         static_cast<double>(aOps);
}

void BM_ReopenCachedRootTable(benchmark::State& aState) {
  TServerTablesWorld world;
  {
    TzbServerRootTable* table = world.NewTable();
    bool readOnly = false;
    if (table->srtOpen(nullptr, {}, false, 0, readOnly) != 0) Fail("open");
    delete zbCreateServerObject<TBenchCursor>(table);  // leaves it inactive
  }
  int64_t ops = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    TzbServerRootTable* table = world.FindCached();
    if (!table) Fail("not cached");
    auto* cursor = zbCreateServerObject<TBenchCursor>(table);
    table->sbtLockIsInactive.fetch_sub(1);
    benchmark::DoNotOptimize(cursor);
    delete cursor;
    ++ops;
  }
  gCachedNsPerOpening = NsPerOp(start, ops);
  if (world.fEngine->seInactiveTablesCount.load() != 1) Fail("the table left the inactive list");
  aState.SetItemsProcessed(ops);
}
BENCHMARK(BM_ReopenCachedRootTable);

void BM_OpenRootTableFiles(benchmark::State& aState) {
  TServerTablesWorld world;
  int64_t ops = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : aState) {
    TzbServerRootTable* table = world.NewTable();
    bool readOnly = false;
    if (table->srtOpen(nullptr, {}, false, 0, readOnly) != 0) Fail("open");
    if (table->Childs().size() != 1) Fail("nested table");
    delete zbCreateServerObject<TBenchCursor>(table);
    world.FreeTable(table);
    ++ops;
  }
  const double openNs = NsPerOp(start, ops);
  if (world.fEngine->seInactiveTablesCount.load() != 0) Fail("a freed table stayed listed");
  aState.SetItemsProcessed(ops);
  if (gCachedNsPerOpening > 0) aState.counters["cached_speedup"] = openNs / gCachedNsPerOpening;
}
BENCHMARK(BM_OpenRootTableFiles);

constexpr int32_t kCursorOpensPerSession = 20000;
double gCursorOpensPerSecondAlone = 0;

void BM_CursorOpenOnOpenTable(benchmark::State& aState) {
  const int sessions = static_cast<int>(aState.range(0));
  TServerTablesWorld world;
  std::vector<TzbAbstractDatabase*> databases;
  for (int i = 0; i < sessions; ++i) {
    TzbAbstractSession* session = nullptr;
    if (world.fEngine->SessionOpen(session, "bench" + std::to_string(i), "bench", "127.0.0.1", 10000) != 0)
      Fail("session");
    TzbAbstractDatabase* database = nullptr;
    if (session->DatabaseOpen(database, "Path", world.fDir, nullptr, omReadWrite, smShared, 10000) != 0)
      Fail("database");
    databases.push_back(database);
  }
  TzbAbstractCursor* keep = nullptr;
  if (databases[0]->CursorOpen(keep, kTable, "", omReadWrite, smShared, 10000, false) != 0) Fail("keep open");
  double seconds = 0;
  for (auto _ : aState) {
    std::atomic<int> failures{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (TzbAbstractDatabase* database : databases)
      threads.emplace_back([&failures, database] {
        for (int32_t i = 0; i < kCursorOpensPerSession; ++i) {
          TzbAbstractCursor* cursor = nullptr;
          if (database->CursorOpen(cursor, kTable, "", omReadOnly, smShared, 10000, false) != 0) {
            ++failures;
            return;
          }
          TzbAbstractServerObject::FreeObject(cursor);
        }
      });
    for (std::thread& thread : threads) thread.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failures.load() != 0) Fail("cursor open");
    aState.SetIterationTime(seconds);
  }
  TzbAbstractServerObject::FreeObject(keep);
  for (TzbAbstractDatabase* database : databases) TzbAbstractServerObject::FreeObject(database);
  const double rate = static_cast<double>(sessions) * kCursorOpensPerSession / seconds;
  aState.SetItemsProcessed(static_cast<int64_t>(sessions) * kCursorOpensPerSession);
  aState.counters["per_s"] = rate;
  if (sessions == 1) gCursorOpensPerSecondAlone = rate;
  else if (gCursorOpensPerSecondAlone > 0) aState.counters["scaling"] = rate / gCursorOpensPerSecondAlone;
}
BENCHMARK(BM_CursorOpenOnOpenTable)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
