// A script of the server script engine that appends 10,000 records through
// a prepared TzbQuery INSERT inside one transaction and reads them back
// through a TzbQuery SELECT, against the same through the dataset
// components in C++ on the same kind of engine. "vs_cpp" is the script's
// rate over the C++ one. Each benchmark runs once, C++ first; every run
// checks the sum of the keys it read back.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/zbBenchDataset.h"
#include "bench/zbBenchSupport.h"
#include "client/zbQuery.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "sql/zbsqlEngine.h"
#include "web/zbsscrServerScriptingEngine.h"

namespace {

using zbBench::Fail;

constexpr int32_t kRows = 10000;
constexpr int64_t kSum = static_cast<int64_t>(kRows) * (kRows + 1) / 2;

double gCpp = 0;

// An engine with its SQL engine over a new folder.
struct TBenchEngine {
  TBenchEngine() : Dir(zbBench::TempDir("zbScriptDatasetBench")), Engine(new TzbServerEngine(nullptr)), Sql(nullptr) {
    Engine->SetMaxRAM(256);
    Engine->SetTempStorePath(Dir);
    Engine->SetSqlEngine(&Sql);
  }
  ~TBenchEngine() {
    Engine->SetSqlEngine(nullptr);
    Engine->SetActive(false);
  }
  std::string Dir;
  std::unique_ptr<TzbServerEngine> Engine;
  TzbSqlEngine Sql;
};

void BM_CppAppendAndReadBack(benchmark::State& aState) {
  const double seconds = zbBench::MeanSeconds(aState, 2 * kRows, [&] {
    TBenchEngine e;
    TzbSession session;
    session.SetServerEngine(e.Engine.get());
    session.SetUserName("bench");
    session.SetPassword("bench");
    TzbDatabase database;
    database.SetSession(&session);
    database.SetAliasPath(e.Dir);
    database.Open();
    database.ExecQuery("CREATE TABLE K (ID INTEGER, Name VARCHAR(20))");
    zbBench::InsertKeyNames(database, kRows);
    TzbQuery select;
    select.SetDatabase(&database);
    select.SetSQLText("SELECT ID, Name FROM K");
    select.Open();
    int64_t sum = 0;
    for (; !select.Eof(); select.Next()) {
      sum += select.Fields(0)->AsInteger();
      benchmark::DoNotOptimize(select.Fields(1)->AsString());
    }
    if (sum != kSum) Fail("C++ key sum");
  });
  gCpp = 2 * kRows / seconds;
  aState.counters["records_per_s"] = gCpp;
}

void BM_ScriptAppendAndReadBack(benchmark::State& aState) {
  const double seconds = zbBench::MeanSeconds(aState, 2 * kRows, [&] {
    TBenchEngine e;
    TzbComponent root(nullptr);
    std::string out;
    auto* cache = new TzbSimpleOutputCache(&root);
    cache->SetOnFlush([&out](TObject*, const std::string& aText) { out += aText; });
    auto* scripts = new TzbServerScriptEngine(&root);
    scripts->SetOutput(cache);
    scripts->SetServerEngine(e.Engine.get());
    TStringList lines;
    lines.SetText(
        "var S: TzbSession; D: TzbDatabase; I, Q: TzbQuery; L: TStringList; n: Integer; sum: Int64;\n"
        "begin\n"
        "  S := TzbSession.Create(nil); D := TzbDatabase.Create(nil);\n"
        "  I := TzbQuery.Create(nil); Q := TzbQuery.Create(nil); L := TStringList.Create;\n"
        "  try\n"
        "    S.ServerEngine := ServerEngine; S.UserName := 'bench'; S.Password := 'bench';\n"
        "    D.Session := S; D.AliasPath := '" + e.Dir + "'; D.Open;\n"
        "    D.ExecQuery('CREATE TABLE K (ID INTEGER, Name VARCHAR(20))', []);\n"
        "    L.Text := 'INSERT INTO K VALUES (:id, :name)'; I.Database := D; I.SQL := L; I.Prepare;\n"
        "    D.StartTransaction(False);\n"
        "    for n := 1 to " + std::to_string(kRows) + " do begin\n"
        "      I.ParamByName('id').Value := n; I.ParamByName('name').Value := 'n' + IntToStr(n); I.ExecSQL;\n"
        "    end;\n"
        "    D.Commit;\n"
        "    L.Text := 'SELECT ID, Name FROM K'; Q.Database := D; Q.SQL := L; Q.Open;\n"
        "    sum := 0;\n"
        "    while not Q.Eof do begin sum := sum + Q.Fields[0].AsInteger; L.Text := Q.Fields[1].AsString; Q.Next; end;\n"
        "    Output.Write(IntToStr(sum));\n"
        "  finally\n"
        "    L.Free; Q.Free; I.Free; D.Free; S.Free;\n"
        "  end;\n"
        "end.");
    scripts->SetScript(lines);
    if (!scripts->Process()) Fail(scripts->ErrorMessage().c_str());
    if (out != std::to_string(kSum)) Fail("script key sum");
  });
  const double rate = 2 * kRows / seconds;
  aState.counters["records_per_s"] = rate;
  if (gCpp > 0) aState.counters["vs_cpp"] = rate / gCpp;
}

}  // namespace

BENCHMARK(BM_CppAppendAndReadBack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptAppendAndReadBack)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
