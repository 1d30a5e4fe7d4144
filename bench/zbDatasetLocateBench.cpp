// Locate on a field without an index over 100,000 rows of about 100 bytes
// (an integer key and a 94-character text), in process: each search is a
// one-shot filter the server cursor scans with. Against SQLite's
// "SELECT id FROM t WHERE data = ? LIMIT 1" over the same rows of an
// in-memory table without an index on data. The searches look for rows at
// every tenth of the table and for one value no row has (a whole scan);
// "vs_sqlite" is our rate of searches over theirs. Each benchmark runs
// once; theirs runs first; every search checks the row it finds.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchDataset.h"
#include "bench/zbBenchSupport.h"
#include "client/zbDataset.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerEngine.h"

namespace {

using zbBench::Fail;
using zbBench::TTable;

constexpr int32_t kDatasetLocateRows = 100000;
constexpr int32_t kDataChars = 94;

std::string DataOf(int32_t aId) { return zbBench::PaddedId(aId, kDataChars); }

// The ids searched for (0: the value no row has).
std::vector<int32_t> Targets() {
  std::vector<int32_t> ids;
  for (int32_t i = 1; i <= 10; ++i) ids.push_back(i * kDatasetLocateRows / 10);
  ids.push_back(0);
  return ids;
}


double gSqliteLocates = 0;

void BM_SqliteWhereUnindexed(benchmark::State& aState) {
  sqlite3* db = zbBench::SqlitePadded(kDatasetLocateRows, kDataChars);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM t WHERE data = ? LIMIT 1", -1, &select, nullptr);
  const std::vector<int32_t> targets = Targets();
  const double seconds = zbBench::MeanSeconds(aState, static_cast<int64_t>(targets.size()), [&] {
    for (const int32_t id : targets) {
      const std::string data = id ? DataOf(id) : std::string("none");
      sqlite3_bind_text(select, 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      const int rc = sqlite3_step(select);
      if (id ? rc != SQLITE_ROW || sqlite3_column_int(select, 0) != id : rc != SQLITE_DONE) Fail("sqlite search");
      sqlite3_reset(select);
    }
  });
  sqlite3_finalize(select);
  sqlite3_close(db);
  gSqliteLocates = static_cast<double>(targets.size()) / seconds;
  aState.counters["locates_per_s"] = gSqliteLocates;
}

void BM_DatasetLocateUnindexed(benchmark::State& aState) {
  const std::string dir = zbBench::TempDir("zbDatasetLocateBench");
  auto engine = std::make_unique<TzbServerEngine>(nullptr);
  engine->SetMaxRAM(256);
  engine->SetTempStorePath(dir);
  {
    TzbSession session;
    session.SetName("LocateBenchSession");
    session.SetServerEngine(engine.get());
    session.SetUserName("bench");
    session.SetPassword("bench");
    TzbDatabase database;
    database.SetName("LocateBenchDatabase");
    database.SetSession(&session);
    database.SetAliasPath(dir);
    database.Open();
    TzbDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField("Id", "", zbtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField("Data", "", zbtShortString, kDataChars, 0, false);
    database.CreateTable(false, "L", "", &dictionary, tsPersistent);
    TTable table(&database, "L");
    table.Open();
    TField* id = table.FieldByName("Id");
    TField* data = table.FieldByName("Data");
    table.BeginBatchAppend(4 << 20);
    for (int32_t i = 1; i <= kDatasetLocateRows; ++i) {
      table.Append();
      id->SetAsInteger(i);
      data->SetAsString(DataOf(i));
      table.Post();
    }
    table.EndBatchAppend();
    const std::vector<int32_t> targets = Targets();
    const double seconds = zbBench::MeanSeconds(aState, static_cast<int64_t>(targets.size()), [&] {
      for (const int32_t target : targets) {
        const bool found = table.Locate("Data", Variant(target ? DataOf(target) : std::string("none")), 0);
        if (found != (target != 0) || (found && id->AsInteger() != target)) Fail("locate");
      }
    });
    const double rate = static_cast<double>(targets.size()) / seconds;
    aState.counters["locates_per_s"] = rate;
    if (gSqliteLocates > 0) aState.counters["vs_sqlite"] = rate / gSqliteLocates;
    table.Close();
  }
  engine->SetActive(false);
}

BENCHMARK(BM_SqliteWhereUnindexed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DatasetLocateUnindexed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
