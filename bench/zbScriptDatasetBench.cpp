// A script of the server script engine that appends 10,000 records through
// a TzbTable inside one transaction and reads them back through it, against
// the same through the dataset components in C++ on the same kind of
// engine. Only the appending and reading is timed (for the script: its
// compile and run); the engine, the open database and the empty table K
// (ID, Name, primary index on ID) are made before. "vs_cpp" is the script's
// rate over the C++ one. Each benchmark runs once, C++ first; every run
// checks the sum of the keys it read back.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bench/zbBenchSupport.h"
#include "client/zbTable.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "bindings/zbsscrServerScriptingEngine.h"

namespace {

using zbBench::Fail;
using zbBench::Since;

constexpr int32_t kScriptDatasetRows = 10000;
constexpr int64_t kSum = static_cast<int64_t>(kScriptDatasetRows) * (kScriptDatasetRows + 1) / 2;

double gCpp = 0;

// An engine over a new folder, a session and an open database on it, and
// the empty table K.
struct TScriptDatasetDatabase {
  TScriptDatasetDatabase() : Dir(zbBench::TempDir("zbScriptDatasetBench")), Engine(new TzbServerEngine(nullptr)) {
    Engine->SetMaxRAM(256);
    Engine->SetTempStorePath(Dir);
    Session.SetServerEngine(Engine.get());
    Session.SetUserName("bench");
    Session.SetPassword("bench");
    Database.SetSession(&Session);
    Database.SetAliasPath(Dir);
    Database.Open();
    TzbTable table;
    table.SetDatabase(&Database);
    table.SetTableName("K");
    table.FieldDefs().Add("ID", ftInteger);
    table.FieldDefs().Add("Name", ftString, 20);
    table.IndexDefs().Add("ByID", "ID", ixUnique | ixPrimary);
    table.CreateTable();
  }
  ~TScriptDatasetDatabase() {
    Database.Close();
    Session.SetActive(false);
    Engine->SetActive(false);
  }
  std::string Dir;
  std::unique_ptr<TzbServerEngine> Engine;
  TzbSession Session;
  TzbDatabase Database;
};

void BM_CppTableAppendAndReadBack(benchmark::State& aState) {
  double seconds = 0;
  for (auto _ : aState) {
    TScriptDatasetDatabase b;
    const auto start = std::chrono::steady_clock::now();
    TzbTable table;
    table.SetDatabase(&b.Database);
    table.SetTableName("K");
    table.Open();
    b.Database.StartTransaction();
    for (int32_t n = 1; n <= kScriptDatasetRows; ++n) {
      table.Append();
      table.FieldByName("ID")->SetAsInteger(n);
      table.FieldByName("Name")->SetAsString("n" + std::to_string(n));
      table.Post();
    }
    b.Database.Commit();
    int64_t sum = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      sum += table.FieldByName("ID")->AsInteger();
      benchmark::DoNotOptimize(table.FieldByName("Name")->AsString());
    }
    table.Close();
    seconds = Since(start);
    aState.SetIterationTime(seconds);
    if (sum != kSum) Fail("C++ key sum");
  }
  aState.SetItemsProcessed(aState.iterations() * 2 * kScriptDatasetRows);
  gCpp = 2 * kScriptDatasetRows / seconds;
  aState.counters["records_per_s"] = gCpp;
}

void BM_ScriptTableAppendAndReadBack(benchmark::State& aState) {
  double seconds = 0;
  for (auto _ : aState) {
    TScriptDatasetDatabase b;
    TzbComponent root(nullptr);
    std::string out;
    auto* cache = new TzbSimpleOutputCache(&root);
    cache->SetOnFlush([&out](TObject*, const std::string& aText) { out += aText; });
    auto* scripts = new TzbServerScriptEngine(&root);
    scripts->SetOutput(cache);
    scripts->SetServerEngine(b.Engine.get());
    scripts->SetOnAddVariable([](TzbScript& s) { s.AddRegisteredVariable("DB", "TzbDatabase"); });
    scripts->SetOnInitVariable([&b](TzbScript& s) { s.SetVarToInstance("DB", &b.Database); });
    TStringList lines;
    lines.SetText(
        "var K: TzbTable; n: Integer; sum: Int64; s: string;\n"
        "begin\n"
        "  K := TzbTable.Create(nil);\n"
        "  try\n"
        "    K.Database := DB; K.TableName := 'K'; K.Open;\n"
        "    DB.StartTransaction(False);\n"
        "    for n := 1 to " + std::to_string(kScriptDatasetRows) + " do begin\n"
        "      K.Append; K.FieldByName('ID').AsInteger := n; K.FieldByName('Name').AsString := 'n' + IntToStr(n); K.Post;\n"
        "    end;\n"
        "    DB.Commit;\n"
        "    sum := 0; K.First;\n"
        "    while not K.Eof do begin\n"
        "      sum := sum + K.FieldByName('ID').AsInteger; s := K.FieldByName('Name').AsString; K.Next;\n"
        "    end;\n"
        "    Output.Write(IntToStr(sum));\n"
        "  finally\n"
        "    K.Free;\n"
        "  end;\n"
        "end.");
    const auto start = std::chrono::steady_clock::now();
    scripts->SetScript(lines);
    const bool ran = scripts->Process();
    seconds = Since(start);
    aState.SetIterationTime(seconds);
    if (!ran) Fail(scripts->ErrorMessage().c_str());
    if (out != std::to_string(kSum)) Fail("script key sum");
  }
  aState.SetItemsProcessed(aState.iterations() * 2 * kScriptDatasetRows);
  const double rate = 2 * kScriptDatasetRows / seconds;
  aState.counters["records_per_s"] = rate;
  if (gCpp > 0) aState.counters["vs_cpp"] = rate / gCpp;
}

}  // namespace

BENCHMARK(BM_CppTableAppendAndReadBack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ScriptTableAppendAndReadBack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
