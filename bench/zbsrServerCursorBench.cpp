// A full scan of 1M records through a server table cursor: stepping record by
// record through the primary index and in physical order, and the same by
// batched reads (RecordGetBatch, 512 KB replies), against an SQLite scan of
// the same rows. Each benchmark runs once; "vs_sqlite" is its time over the
// SQLite scan's (which runs first).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

using zbBench::Fail;

constexpr int32_t kServerCursorRows = 1000000;
constexpr int32_t kRowsPerCommit = 100000;

std::string ServerCursorNameOf(int32_t aId) { return "name" + std::to_string(aId % 100000); }

// A started engine on a folder of its own with table "T" (Id, Name, Qty;
// index "ById" on Id) of kServerCursorRows records, and the same rows in SQLite.
class TServerCursorWorld : public zbBench::TEngineWorld {
 public:
  TServerCursorWorld() : TEngineWorld("zbsrServerCursorBench", 60000) {
    TzbDataDictionary dict;
    zbBench::AddIdNameQty(dict);
    zbBench::AddFieldIndex(dict, "ById", "Id", idNone);
    if (fDb->Folder()->sfTableBuild(false, "T", "", false, &dict, tsPersistent) != 0) Fail("build");
    Fill();
    FillSqlite();
  }
  ~TServerCursorWorld() override { sqlite3_close(fSqlite); }

  TzbServerTableCursor* Open(int32_t aIndexID) {
    TzbAbstractCursor* cursor = nullptr;
    if (fDb->CursorOpen(cursor, "T", "", omReadOnly, smShared, 60000, false) != 0) Fail("open");
    if (cursor->SwitchToIndex("", aIndexID, false) != 0) Fail("index");
    return static_cast<TzbServerTableCursor*>(cursor);
  }
  sqlite3* Sqlite() const { return fSqlite; }

 private:
  // The records go in through the table's own engines (as the cursor tests
  // fill tables), in commits of kRowsPerCommit.
  void Fill() {
    TzbServerTableCursor* cursor = Open(0);
    TzbServerBaseTable* table = cursor->Table();
    TzbFieldsDescriptor* fields = table->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()));
    for (int32_t first = 1; first <= kServerCursorRows; first += kRowsPerCommit) {
      auto* trans = new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, true);
      for (int32_t id = first; id < first + kRowsPerCommit && id <= kServerCursorRows; ++id) {
        fields->InitRecord(record.data());
        fields->fsdSetFieldByIndexAsVariant(record.data(), 0, Variant(id));
        fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant(ServerCursorNameOf(id)));
        fields->fsdSetFieldByIndexAsVariant(record.data(), 2, Variant(id % 1000));
        int64_t ref = 0;
        table->RecordEngine()->AddRecord(trans, ref, record.data());
        if (table->IndicesEngine()->InsertKeys(trans, ref, record.data(), nullptr) != 0) Fail("keys");
      }
      trans->Commit();
    }
    TzbAbstractServerObject::FreeObject(cursor);
  }
  void FillSqlite() {
    fSqlite = zbBench::OpenSqliteFile(fDir + "/bench.db", false);
    zbBench::SqlExec(fSqlite, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER)");
    zbBench::SqliteInsertIdNameQty(fSqlite, kServerCursorRows, ServerCursorNameOf);
  }

  sqlite3* fSqlite = nullptr;
};

TServerCursorWorld& ServerCursorWorld() {
  static TServerCursorWorld world;
  return world;
}

double gServerCursorSqliteSeconds = 0;

// Runs aScan once per iteration (it answers the rows it saw) and reports
// the time against the SQLite scan.
template <class F>
void ServerCursorMeasure(benchmark::State& aState, F&& aScan) {
  const double seconds = zbBench::MeanSeconds(aState, kServerCursorRows, [&] {
    if (aScan() != kServerCursorRows) Fail("row count");
  });
  if (gServerCursorSqliteSeconds == 0) gServerCursorSqliteSeconds = seconds;
  aState.counters["vs_sqlite"] = seconds / gServerCursorSqliteSeconds;
}

void BM_SqliteScan(benchmark::State& aState) {
  sqlite3* db = ServerCursorWorld().Sqlite();
  ServerCursorMeasure(aState, [&] {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT id, name, qty FROM t ORDER BY id", -1, &select, nullptr) != SQLITE_OK)
      Fail("sqlite prepare");
    int64_t rows = 0, sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 2);
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      ++rows;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    return rows;
  });
}

// Record by record; aIndexID 0 is "ById", -1 physical order.
void BM_CursorScan(benchmark::State& aState) {
  TzbServerTableCursor* cursor = ServerCursorWorld().Open(static_cast<int32_t>(aState.range(0)));
  std::vector<uint8_t> record(static_cast<size_t>(cursor->Table()->FieldsDescriptor()->RecordLength()) + 8);
  ServerCursorMeasure(aState, [&] {
    if (cursor->SetToBegin() != 0) Fail("begin");
    int64_t rows = 0;
    uint32_t result = 0;
    while ((result = cursor->RecordGetNext(zbltNoLock, record.data())) == 0) ++rows;
    if (result != zbErr::AtEndOfTable) Fail("scan");
    return rows;
  });
  TzbAbstractServerObject::FreeObject(cursor);
}

// In batched replies of 512 KB, as a remote client reads.
void BM_CursorBatchScan(benchmark::State& aState) {
  TzbServerTableCursor* cursor = ServerCursorWorld().Open(static_cast<int32_t>(aState.range(0)));
  TzbMemoryStream stream;
  ServerCursorMeasure(aState, [&] {
    if (cursor->SetToBegin() != 0) Fail("begin");
    int64_t rows = 0;
    uint32_t status = 0;
    while (status == 0) {
      if (cursor->RecordGetBatch(524288, {}, &stream, 0, true) != 0) Fail("batch");
      int32_t count = 0;
      std::memcpy(&status, stream.Memory(), 4);
      std::memcpy(&count, static_cast<const uint8_t*>(stream.Memory()) + 4, 4);
      rows += count;
    }
    if (status != zbErr::AtEndOfTable) Fail("batch status");
    return rows;
  });
  TzbAbstractServerObject::FreeObject(cursor);
}

BENCHMARK(BM_SqliteScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CursorScan)->ArgName("index")->Arg(0)->Arg(-1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CursorBatchScan)
    ->ArgName("index")
    ->Arg(0)
    ->Arg(-1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
