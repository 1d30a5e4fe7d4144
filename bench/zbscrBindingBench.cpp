// The binding steps of the ".zbscript" page processor's import list per
// compile (every declaration step into a cleared compiler, every
// registration step into a fresh importer and a cleared executor), against
// Lua 5.4 building a fresh state with as many functions registered
// (luaL_newstate, luaL_openlibs, luaL_setfuncs) when CMake found Lua
// (ZB_HAVE_LUA); and the share of those steps in the compile of a 50-line
// page. Every run checks that the page compiles and loads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/zbBenchFail.h"
#include "script/zbscrBinding.h"
#include "script/zbscrScript.h"
#include "script/zbscrStdClasses.h"

#ifdef ZB_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

using zbBench::Fail;

// The functions and methods the import list binds.
size_t BoundEntries() {
  size_t n = 0;
  for (const TzbBindingImport& imp : kzbHostScriptProcessor.Compile)
    if (const TzbBindingUnit* u = zbBindingFind(zbScriptStdUnits(), imp.Unit))
      for (const TzbBindingRow& row : u->Rows)
        if (row.Entry || row.Write) ++n;
  return n;
}

void RunSteps(TzbScriptCompiler& aCompiler, TzbScriptExec& aExec) {
  aCompiler.Clear();
  aExec.Clear();
  TzbScriptClassImporter importer;
  zbBindingExecImport(kzbHostScriptProcessor, zbScriptStdUnits(), aExec, importer);
  zbBindingCompImport(kzbHostScriptProcessor, zbScriptStdUnits(), aCompiler);
  benchmark::DoNotOptimize(importer.Classes().size());
}

void BM_BindingSteps(benchmark::State& aState) {
  TzbScriptCompiler c;
  TzbScriptExec x;
  for (auto _ : aState) RunSteps(c, x);
  if (!c.FindClass("TStringList")) Fail("TStringList not declared");
  aState.counters["entries"] = static_cast<double>(BoundEntries());
}
BENCHMARK(BM_BindingSteps);

#ifdef ZB_HAVE_LUA
int LuaNop(lua_State*) { return 0; }

void BM_LuaFreshState(benchmark::State& aState) {
  size_t n = BoundEntries();
  std::vector<std::string> names;
  for (size_t i = 0; i < n; ++i) names.push_back("f" + std::to_string(i));
  std::vector<luaL_Reg> regs;
  for (const std::string& s : names) regs.push_back({s.c_str(), &LuaNop});
  regs.push_back({nullptr, nullptr});
  for (auto _ : aState) {
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    lua_newtable(lua);
    luaL_setfuncs(lua, regs.data(), 0);
    lua_setglobal(lua, "std");
    lua_close(lua);
  }
  aState.counters["entries"] = static_cast<double>(n);
}
BENCHMARK(BM_LuaFreshState);
#endif

// A page of 50 lines as the page processor gives it to the compiler.
std::string Page() {
  std::string s = "var l: TStringList; i, n: Integer; s: string;\n";
  s += "function Row(aIndex: Integer; const aText: string): string;\n"
       "begin\n"
       "  Result := '<tr><td>' + IntToStr(aIndex) + '</td><td>' + Trim(aText) + '</td></tr>';\n"
       "end;\n"
       "begin\n"
       "  l := TStringList.Create;\n"
       "  try\n";
  for (int i = 0; i < 38; ++i)
    s += "    l.Add(Row(" + std::to_string(i) + ", UpperCase('item " + std::to_string(i) + "')));\n";
  s += "    n := l.Count; s := FormatDateTime('yyyy-mm-dd', Now) + IntToStr(n);\n"
       "  finally\n"
       "    l.Free;\n"
       "  end;\n"
       "end.\n";
  return s;
}

void BM_PageCompile(benchmark::State& aState) {
  TzbScript script;
  script.SetScript(Page());
  script.SetOnCompImport(
      [](TzbScript&, TzbScriptCompiler& c) { zbBindingCompImport(kzbHostScriptProcessor, zbScriptStdUnits(), c); });
  script.SetOnExecImport([](TzbScript&, TzbScriptExec& x, TzbScriptClassImporter& im) {
    zbBindingExecImport(kzbHostScriptProcessor, zbScriptStdUnits(), x, im);
  });
  TzbScriptCompiler c;
  TzbScriptExec x;
  double steps = 0, whole = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : aState) {
    Clock::time_point t0 = Clock::now();
    if (!script.Compile()) Fail(script.CompilerMessageCount() ? script.CompilerErrorToStr(0).c_str() : "load");
    Clock::time_point t1 = Clock::now();
    RunSteps(c, x);
    Clock::time_point t2 = Clock::now();
    whole += std::chrono::duration<double>(t1 - t0).count();
    steps += std::chrono::duration<double>(t2 - t1).count();
  }
  aState.counters["steps_share"] = whole > 0 ? steps / whole : 0;
}
BENCHMARK(BM_PageCompile);

}  // namespace
