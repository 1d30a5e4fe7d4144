// The script executor on small programs: an integer loop of 10^7 steps,
// string building, calls of script routines, record and array work, and a
// loop calling a bound native method and reading a bound property (against
// the same C++ calls made directly). The same programs run in Lua 5.4 when
// CMake found it (ZB_HAVE_LUA). Every run checks the program's result.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/zbBenchFail.h"
#include "script/zbscrScript.h"

#ifdef ZB_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

using zbBench::Fail;

// Native object the BoundMethodAndProperty program reaches as Counter. BM_DirectNativeCalls makes
// the same two calls on it without a script, so both loops do equal native work.
class TzbBenchCounter : public TObject {
  ZB_CLASS(TzbBenchCounter, TObject)

 public:
  int Add(int a, int b) { return a + b; }
  int Value() const { return fValue; }
  void SetValue(int aValue) { fValue = aValue; }

 private:
  // The expected sums rest on this 1: adding i + 1 for i from 1 to 1000000 gives 500000500000 +
  // 1000000 = 500001500000.
  int fValue = 1;
};

struct TzbBenchProgram {
  const char* Name;
  const char* Script;  // prints its result through Check
  const char* Lua;     // returns its result
  // 64 bits wide because the sums outgrow an Integer: the first loop ends at 10000000 * 10000001 /
  // 2 = 50000005000000.
  int64_t Expected;
};

// A row's position is the benchmark argument, so adding a row means widening DenseRange(0, 4) at
// both BM_Script and BM_Lua. Script and Lua of a row must yield the same Expected; for
// RecordsAndArrays that is 3 * (0 + ... + 99999) = 14999850000.
const TzbBenchProgram kPrograms[] = {
    {"IntegerLoop",
     "var i: Integer; n: Int64; begin n := 0; for i := 1 to 10000000 do n := n + i; Check(n); end.",
     "local n = 0 for i = 1, 10000000 do n = n + i end return n", 50000005000000},
    {"StringBuilding",
     "var i: Integer; s: string; begin s := ''; for i := 1 to 20000 do s := s + 'x'; Check(Length(s)); end.",
     "local s = '' for i = 1, 20000 do s = s .. 'x' end return #s", 20000},
    {"RoutineCalls",
     "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
     "begin Check(Fib(24)); end.",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(24)", 46368},
    {"RecordsAndArrays",
     "type TR = record a, b: Integer; end; var x: array of TR; i: Integer; n: Int64; r: TR;\n"
     "begin SetLength(x, 100000); for i := 0 to High(x) do begin r.a := i; r.b := 2 * i; x[i] := r; end;\n"
     "n := 0; for i := 0 to High(x) do n := n + x[i].a + x[i].b; Check(n); end.",
     "local x = {} for i = 0, 99999 do x[i] = {a = i, b = 2 * i} end local n = 0\n"
     "for i = 0, 99999 do n = n + x[i].a + x[i].b end return n",
     14999850000},
    {"BoundMethodAndProperty",
     "var i: Integer; n: Int64; begin n := 0; for i := 1 to 1000000 do n := n + Counter.Add(i, Counter.Value);\n"
     "Check(n); end.",
     "local c = {value = 1} function c:add(a, b) return a + b end local n = 0\n"
     "for i = 1, 1000000 do n = n + c:add(i, c.value) end return n",
     500001500000},
};

// Compiles once before the timed loop, so only Execute and the result check are measured. counter
// and got are declared before script and so are destroyed after it, which matters because the
// script holds references to both.
void BM_Script(benchmark::State& aState) {
  const TzbBenchProgram& p = kPrograms[aState.range(0)];
  aState.SetLabel(p.Name);
  TzbBenchCounter counter;
  int64_t got = 0;
  TzbScript script;
  // Declares to the compiler what the importer below backs with native code; the class, method and
  // property names in the two must agree.
  script.SetOnCompImport([](TzbScript&, TzbScriptCompiler& c) {
    TzbScriptClass* cls = c.AddClassN(c.FindClass("TObject"), "TzbBenchCounter");
    cls->RegisterMethod("Function Add( a, b : Integer) : Integer");
    cls->RegisterProperty("Value", "Integer", TzbScriptAccess::ReadWrite);
  });
  script.SetOnExecImport([](TzbScript&, TzbScriptExec&, TzbScriptClassImporter& im) {
    TzbScriptRuntimeClass* rc = im.Add<TzbBenchCounter>();
    rc->RegisterMethod(zbScriptMethod(&TzbBenchCounter::Add), "Add");
    // The property is declared ReadWrite, so a setter is bound as well, though the programs only
    // read Value.
    rc->RegisterPropertyHelper(zbScriptMethod(&TzbBenchCounter::Value), zbScriptMethod(&TzbBenchCounter::SetValue),
                               "Value");
  });
  script.SetOnCompile([&](TzbScript& s) {
    // Check is how a program hands back its result: it stores the value in got, which the timed
    // loop compares with Expected.
    s.AddFunction([&](int64_t aValue) { got = aValue; }, "procedure Check(v: Int64)");
    s.AddRegisteredVariable("Counter", "TzbBenchCounter");
  });
  script.SetScript(p.Script);
  // Without a compiler message the failure came after compiling, so the executor's error is
  // reported instead.
  if (!script.Compile()) Fail(script.CompilerMessageCount() ? script.CompilerErrorToStr(0).c_str()
                                                            : script.ExecErrorToString().c_str());
  // Comes after Compile, since Counter is registered in the compile callback, and before the first
  // Execute, which calls methods on the instance.
  script.SetVarToInstance("Counter", &counter);
  for (auto _ : aState) {
    if (!script.Execute()) Fail(script.ExecErrorToString().c_str());
    if (got != p.Expected) Fail(p.Name);
  }
}
BENCHMARK(BM_Script)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The bound loop's work made directly in C++: the floor the script's calls
// are measured against.
void BM_DirectNativeCalls(benchmark::State& aState) {
  TzbBenchCounter counter;
  for (auto _ : aState) {
    int64_t n = 0;
    for (int i = 1; i <= 1000000; ++i) {
      // Exposes the counter's address, so the compiler must assume fValue may change and cannot
      // fold the loop into its known sum.
      benchmark::DoNotOptimize(&counter);
      n += counter.Add(i, counter.Value());
    }
    if (n != 500001500000) Fail("direct");
  }
}
BENCHMARK(BM_DirectNativeCalls)->Unit(benchmark::kMillisecond);

#ifdef ZB_HAVE_LUA
// The chunk is loaded once and stays at the bottom of the Lua stack, so parsing is left out of the
// timing, as in BM_Script.
void BM_Lua(benchmark::State& aState) {
  const TzbBenchProgram& p = kPrograms[aState.range(0)];
  aState.SetLabel(p.Name);
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  if (luaL_loadbuffer(lua, p.Lua, std::strlen(p.Lua), p.Name) != LUA_OK) Fail(lua_tostring(lua, -1));
  for (auto _ : aState) {
    // lua_pcall consumes the function it calls, so each pass calls a copy. After the pop below
    // only the chunk remains, ready for the next pass.
    lua_pushvalue(lua, -1);
    if (lua_pcall(lua, 0, 1, 0) != LUA_OK) Fail(lua_tostring(lua, -1));
    if (lua_tointeger(lua, -1) != p.Expected) Fail(p.Name);
    lua_pop(lua, 1);
  }
  lua_close(lua);
}
BENCHMARK(BM_Lua)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
