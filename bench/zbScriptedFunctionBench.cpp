// A function written as a script, called once per row from a SELECT over a
// table of 100,000 rows (SET s = (SELECT SUM(INC(a)) FROM t), INC returning
// its argument plus one), against the built-in expression a + 1 over the
// same rows. The script assembly is made and its function called once
// before the clock runs (the node compiles its script on the first call).
// "vs_builtin" is the scripted time over the built-in one.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/zbBenchSqlEngine.h"
#include "platform/zbUnicode.h"
#include "bindings/zbsqlScriptHost.h"

namespace {

constexpr int32_t kScriptedFunctionRows = 100000;
// Every digit 0..9 stands in a tenth of the rows, plus one each.
constexpr int64_t kScriptedFunctionSum = int64_t{kScriptedFunctionRows} / 10 * 55;

zbBench::TSqlEngineWorld& World() {
  static zbBench::TSqlEngineWorld world("zbScriptedFunctionBench");
  return world;
}

// The script folder lies under the current directory.
void MakeScript() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zbScriptedFunctionBench";
  std::filesystem::create_directories(folder / "SQLScripts");
  std::filesystem::current_path(folder);
  std::ofstream(folder / "SQLScripts" / "inc.pas")
      << "function INC(a: Integer): Integer; begin Result := a + 1; end;\n"
         "procedure RegisterSQLFunctions; begin\n"
         "  RegisteredSQLFunctions.AddObject('INC', TzbSQLFunctionInfo.Create('INC', 1, rttExplicit, True,\n"
         "    '', '', zbtInt32, 0, 4, '', 0, '', 0));\n"
         "end;\nbegin end.\n";
}

TzbServerDatabase* Database() {
  static TzbServerDatabase* sDatabase = [] {
    TzbServerDatabase* database = World().Db();
    MakeScript();
    zbBench::RunBatch(database,
                      u"CREATE TABLE d (a INTEGER); INSERT INTO d VALUES (0), (1), (2), (3), (4), (5), (6), (7), "
                      u"(8), (9); CREATE TABLE t (a INTEGER); INSERT INTO t SELECT x1.a FROM d x1, d x2, d x3, d x4, d x5");
    zbBench::RunBatch(database, u"CREATE SCRIPT ASSEMBLY s FROM 'inc.pas'");
    zbBench::RunBatch(database, u"#L+ DECLARE s INTEGER; SET s = (SELECT INC(1) FROM d WHERE a = 0); LOGMESSAGE('s', s)",
                      "] s, 2");
    return database;
  }();
  return sDatabase;
}

double gBuiltin = 0;

void Run(benchmark::State& aState, const char* aExpression, double* aKeep) {
  TzbServerDatabase* database = Database();
  const std::u16string text = zbUtf8ToUtf16(std::string("#L+ DECLARE s INTEGER; SET s = (SELECT SUM(") + aExpression +
                                            ") FROM t); LOGMESSAGE('s', s)");
  const std::string expected = "] s, " + std::to_string(kScriptedFunctionSum);
  const double seconds = zbBench::MeanSeconds(aState, kScriptedFunctionRows, [&] { zbBench::RunBatch(database, text, expected); });
  aState.counters["ns_per_row"] = seconds * 1e9 / kScriptedFunctionRows;
  if (aKeep) *aKeep = seconds;
  else if (gBuiltin > 0) aState.counters["vs_builtin"] = seconds / gBuiltin;
}

void BM_BuiltinExpression(benchmark::State& aState) { Run(aState, "a + 1", &gBuiltin); }
void BM_ScriptedFunction(benchmark::State& aState) { Run(aState, "INC(a)", nullptr); }

BENCHMARK(BM_BuiltinExpression)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScriptedFunction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
