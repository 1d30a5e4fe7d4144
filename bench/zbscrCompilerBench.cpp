// The script compiler on generated programs of 1,000 and 10,000 lines
// (routines, loops, string work), against Lua 5.4's luaL_loadbuffer on
// programs of the same shape when CMake found Lua (ZB_HAVE_LUA). Every run
// checks that each text compiles.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/zbBenchFail.h"
#include "script/zbscrCompiler.h"

#ifdef ZB_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

using zbBench::Fail;

// About aLines lines: routines of ten lines, each a loop with string work,
// and a main block that calls them.
std::string ScriptProgram(int aLines) {
  int routines = aLines / 10;
  std::string s = "var Total: Integer;\n";
  for (int r = 0; r < routines; ++r) {
    std::string n = std::to_string(r);
    s += "function Work" + n + "(aCount: Integer; const aText: string): string;\n"
         "var i: Integer;\n"
         "begin\n"
         "  Result := '';\n"
         "  for i := 1 to aCount do begin\n"
         "    if (i mod 3 = 0) and (Length(Result) < 100) then Result := Result + aText + 'x'\n"
         "    else Result := Copy(Result, 1, i);\n"
         "  end;\n"
         "  Total := Total + Length(Result) + " + n + ";\n"
         "end;\n";
  }
  s += "begin\n";
  for (int r = 0; r < routines; ++r) s += "  Work" + std::to_string(r) + "(10, 'ab');\n";
  s += "end.\n";
  return s;
}

[[maybe_unused]] std::string LuaProgram(int aLines) {
  int routines = aLines / 10;
  std::string s = "local Total = 0\n";
  for (int r = 0; r < routines; ++r) {
    std::string n = std::to_string(r);
    s += "function Work" + n + "(aCount, aText)\n"
         "  local result = ''\n"
         "  for i = 1, aCount do\n"
         "    if (i % 3 == 0) and (#result < 100) then\n"
         "      result = result .. aText .. 'x'\n"
         "    else result = string.sub(result, 1, i)\n"
         "    end\n"
         "  end\n"
         "  Total = Total + #result + " + n + "\n"
         "  return result\n"
         "end\n";
  }
  for (int r = 0; r < routines; ++r) s += "Work" + std::to_string(r) + "(10, 'ab')\n";
  return s;
}

void BM_ScriptCompile(benchmark::State& aState) {
  std::string text = ScriptProgram(static_cast<int>(aState.range(0)));
  TzbScriptCompiler c;
  c.AddDelphiFunction("function Copy(const S: string; Index, Count: Integer): string");
  for (auto _ : aState) {
    if (!c.Compile(text)) Fail(c.Messages()[0].Text.c_str());
  }
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * text.size()));
}
BENCHMARK(BM_ScriptCompile)->Arg(1000)->Arg(10000);

#ifdef ZB_HAVE_LUA
void BM_LuaLoadBuffer(benchmark::State& aState) {
  std::string text = LuaProgram(static_cast<int>(aState.range(0)));
  lua_State* lua = luaL_newstate();
  for (auto _ : aState) {
    if (luaL_loadbuffer(lua, text.data(), text.size(), "bench") != LUA_OK) Fail(lua_tostring(lua, -1));
    lua_pop(lua, 1);
  }
  lua_close(lua);
  aState.SetBytesProcessed(static_cast<int64_t>(aState.iterations() * text.size()));
}
BENCHMARK(BM_LuaLoadBuffer)->Arg(1000)->Arg(10000);
#endif

}  // namespace
