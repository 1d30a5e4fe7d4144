// The server script engine on a component tree of 25 components (a root,
// four groups, five state components in each): Process of a 30-line script
// that walks the tree through the bindings, starting and stopping every
// state component (compile with the engine's imports, bind, run, flush), and
// a routine of a once-compiled program called 10^5 times through the engine.
// When CMake found Lua 5.4 (ZB_HAVE_LUA), Lua does the same walk through C
// functions of a fresh state, and lua_pcall calls a Lua function that reads
// the tree through the same C functions. Every run checks its result.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/zbBenchFail.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllOutputCache.h"
#include "foundation/zbllStateComponent.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"
#include "bindings/zbsscrServerScriptingEngine.h"

#ifdef ZB_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

using zbBench::Fail;

constexpr int kGroups = 4;
constexpr int kPerGroup = 5;
constexpr int kCalls = 100000;

// The tree the scripts walk; every state component is inactive between runs.
struct TzbBenchTree {
  TzbComponent* Root = new TzbComponent(nullptr);

  TzbBenchTree() {
    Root->SetName("Root");
    for (int g = 0; g < kGroups; ++g) {
      auto* group = new TzbComponent(Root);
      group->SetName("Group" + std::to_string(g));
      for (int i = 0; i < kPerGroup; ++i) {
        auto* service = new TzbStateComponent(group);
        service->SetName("Service" + std::to_string(g) + "_" + std::to_string(i));
      }
    }
  }
  ~TzbBenchTree() { Root->Free(); }
  TzbBenchTree(const TzbBenchTree&) = delete;
  TzbBenchTree& operator=(const TzbBenchTree&) = delete;

  // What the walk reports: components, characters of their names, state
  // components seen started.
  std::string Expected() const {
    int names = 4;  // "Root"
    for (int g = 0; g < kGroups; ++g) {
      names += static_cast<int>(("Group" + std::to_string(g)).size());
      for (int i = 0; i < kPerGroup; ++i)
        names += static_cast<int>(("Service" + std::to_string(g) + "_" + std::to_string(i)).size());
    }
    return std::to_string(1 + kGroups + kGroups * kPerGroup) + " " + std::to_string(names) + " " +
           std::to_string(kGroups * kPerGroup);
  }
};

const char* const kWalkScript =
    "var\n"
    "  Count, NameChars, Started: Integer;\n"
    "procedure Visit(c: TComponent);\n"
    "var\n"
    "  s: TzbStateComponent;\n"
    "begin\n"
    "  Count := Count + 1;\n"
    "  NameChars := NameChars + Length(c.Name);\n"
    "  if c is TzbStateComponent then\n"
    "  begin\n"
    "    s := TzbStateComponent(c);\n"
    "    s.Active := True;\n"
    "    if s.State = zbsStarted then\n"
    "      Started := Started + 1;\n"
    "    s.Active := False;\n"
    "  end;\n"
    "end;\n"
    "procedure Walk(c: TComponent);\n"
    "var\n"
    "  i: Integer;\n"
    "begin\n"
    "  Visit(c);\n"
    "  for i := 0 to c.ComponentCount - 1 do\n"
    "    Walk(c.Components[i]);\n"
    "end;\n"
    "begin\n"
    "  Count := 0; NameChars := 0; Started := 0;\n"
    "  Walk(Tree);\n"
    "  Output.Write(IntToStr(Count) + ' ' + IntToStr(NameChars) + ' ' + IntToStr(Started));\n"
    "end.\n";

// The routine the program is compiled for: reads the tree through the
// bindings on every call.
const char* const kRoutineScript =
    "function Step(i: Integer): Integer;\n"
    "begin\n"
    "  Result := i + Tree.ComponentCount + Length(Tree.Components[1].Name);\n"
    "end;\n"
    "\n"
    "begin\n"
    "end.\n";

// Step(i) is i + 4 + Length('Group1').
constexpr int64_t kRoutineSum = int64_t(kCalls) * (kCalls - 1) / 2 + int64_t(kCalls) * 10;

// An engine with its output cache, "Tree" bound to aTree's root.
struct TzbBenchEngine {
  TzbComponent* Owner = new TzbComponent(nullptr);
  TzbServerScriptEngine* Engine = new TzbServerScriptEngine(Owner);
  TzbSimpleOutputCache* Cache = new TzbSimpleOutputCache(Owner);
  std::string Out;

  TzbBenchEngine(TzbBenchTree& aTree, const char* aScript) {
    Cache->SetOnFlush([this](TObject*, const std::string& aText) { Out += aText; });
    Engine->SetOutput(Cache);
    Engine->SetOnAddVariable([](TzbScript& s) { s.AddRegisteredVariable("Tree", "TComponent"); });
    Engine->SetOnInitVariable([&aTree](TzbScript& s) { s.SetVarToInstance("Tree", aTree.Root); });
    TStringList lines;
    lines.SetText(aScript);
    Engine->SetScript(lines);
  }
  ~TzbBenchEngine() { Owner->Free(); }
  TzbBenchEngine(const TzbBenchEngine&) = delete;
  TzbBenchEngine& operator=(const TzbBenchEngine&) = delete;
};

void BM_EngineProcessWalk(benchmark::State& aState) {
  TzbBenchTree tree;
  const std::string expected = tree.Expected();
  TzbBenchEngine e(tree, kWalkScript);
  for (auto _ : aState) {
    e.Out.clear();
    if (!e.Engine->Process()) Fail((e.Out + e.Engine->ErrorMessage()).c_str());
    if (e.Out != expected) Fail(e.Out.c_str());
  }
}
BENCHMARK(BM_EngineProcessWalk)->Unit(benchmark::kMicrosecond);

void BM_EngineCompiledRoutineCalls(benchmark::State& aState) {
  TzbBenchTree tree;
  TzbBenchEngine e(tree, kRoutineScript);
  if (!e.Engine->Compile()) Fail(e.Out.c_str());
  TzbScript& ps = *e.Engine->PSEngine();
  e.Engine->InitVariables(ps);
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) sum += ps.CallFunction("Step", {Variant(i)}).AsInt64();
    if (sum != kRoutineSum) Fail("routine sum");
  }
  e.Engine->FreeVariables(ps);
  aState.SetItemsProcessed(aState.iterations() * kCalls);
}
BENCHMARK(BM_EngineCompiledRoutineCalls)->Unit(benchmark::kMillisecond);

#ifdef ZB_HAVE_LUA
// The tree as Lua sees it: components are light userdata, read and driven
// by C functions.
TComponent* LuaComponent(lua_State* aLua, int aIndex) {
  auto* c = static_cast<TComponent*>(lua_touserdata(aLua, aIndex));
  if (!c) luaL_error(aLua, "component expected");
  return c;
}

int LuaCount(lua_State* aLua) {
  lua_pushinteger(aLua, LuaComponent(aLua, 1)->ComponentCount());
  return 1;
}

int LuaChild(lua_State* aLua) {
  TComponent* c = LuaComponent(aLua, 1);
  const lua_Integer i = luaL_checkinteger(aLua, 2);
  if (i < 0 || i >= c->ComponentCount()) return luaL_error(aLua, "list index out of bounds");
  lua_pushlightuserdata(aLua, c->Components(static_cast<int>(i)));
  return 1;
}

int LuaName(lua_State* aLua) {
  const std::string& name = LuaComponent(aLua, 1)->Name();
  lua_pushlstring(aLua, name.data(), name.size());
  return 1;
}

int LuaIsState(lua_State* aLua) {
  lua_pushboolean(aLua, dynamic_cast<TzbStateComponent*>(LuaComponent(aLua, 1)) != nullptr);
  return 1;
}

TzbStateComponent* LuaStateComponent(lua_State* aLua) {
  auto* s = dynamic_cast<TzbStateComponent*>(LuaComponent(aLua, 1));
  if (!s) luaL_error(aLua, "state component expected");
  return s;
}

int LuaSetActive(lua_State* aLua) {
  LuaStateComponent(aLua)->SetActive(lua_toboolean(aLua, 2) != 0);
  return 0;
}

int LuaState(lua_State* aLua) {
  lua_pushinteger(aLua, static_cast<lua_Integer>(LuaStateComponent(aLua)->State()));
  return 1;
}

int LuaWrite(lua_State* aLua) {
  size_t n = 0;
  const char* s = luaL_checklstring(aLua, 1, &n);
  static_cast<std::string*>(lua_touserdata(aLua, lua_upvalueindex(1)))->append(s, n);
  return 0;
}

// A fresh state with the libraries, the tree functions, "write" into aOut,
// "tree" and "STARTED".
lua_State* LuaTreeState(TzbBenchTree& aTree, std::string& aOut) {
  static const luaL_Reg kFunctions[] = {{"count", &LuaCount},         {"child", &LuaChild},
                                        {"name", &LuaName},           {"isstate", &LuaIsState},
                                        {"setactive", &LuaSetActive}, {"state", &LuaState},
                                        {nullptr, nullptr}};
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  lua_pushglobaltable(lua);
  luaL_setfuncs(lua, kFunctions, 0);
  lua_pushlightuserdata(lua, &aOut);
  lua_pushcclosure(lua, &LuaWrite, 1);
  lua_setfield(lua, -2, "write");
  lua_pushlightuserdata(lua, aTree.Root);
  lua_setfield(lua, -2, "tree");
  lua_pushinteger(lua, static_cast<lua_Integer>(zbsStarted));
  lua_setfield(lua, -2, "STARTED");
  lua_pop(lua, 1);
  return lua;
}

const char* const kLuaWalk =
    "local n, chars, started = 0, 0, 0\n"
    "local function visit(c)\n"
    "  n = n + 1\n"
    "  chars = chars + #name(c)\n"
    "  if isstate(c) then\n"
    "    setactive(c, true)\n"
    "    if state(c) == STARTED then started = started + 1 end\n"
    "    setactive(c, false)\n"
    "  end\n"
    "end\n"
    "local function walk(c)\n"
    "  visit(c)\n"
    "  for i = 0, count(c) - 1 do walk(child(c, i)) end\n"
    "end\n"
    "walk(tree)\n"
    "write(n .. ' ' .. chars .. ' ' .. started)\n";

void BM_LuaFreshStateWalk(benchmark::State& aState) {
  TzbBenchTree tree;
  const std::string expected = tree.Expected();
  std::string out;
  for (auto _ : aState) {
    out.clear();
    lua_State* lua = LuaTreeState(tree, out);
    if (luaL_loadbuffer(lua, kLuaWalk, std::strlen(kLuaWalk), "walk") != LUA_OK ||
        lua_pcall(lua, 0, 0, 0) != LUA_OK)
      Fail(lua_tostring(lua, -1));
    lua_close(lua);
    if (out != expected) Fail(out.c_str());
  }
}
BENCHMARK(BM_LuaFreshStateWalk)->Unit(benchmark::kMicrosecond);

void BM_LuaPcallCalls(benchmark::State& aState) {
  TzbBenchTree tree;
  std::string out;
  lua_State* lua = LuaTreeState(tree, out);
  const char* chunk = "function step(i) return i + count(tree) + #name(child(tree, 1)) end";
  if (luaL_dostring(lua, chunk) != LUA_OK) Fail(lua_tostring(lua, -1));
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int i = 0; i < kCalls; ++i) {
      lua_getglobal(lua, "step");
      lua_pushinteger(lua, i);
      if (lua_pcall(lua, 1, 1, 0) != LUA_OK) Fail(lua_tostring(lua, -1));
      sum += lua_tointeger(lua, -1);
      lua_pop(lua, 1);
    }
    if (sum != kRoutineSum) Fail("lua sum");
  }
  lua_close(lua);
  aState.SetItemsProcessed(aState.iterations() * kCalls);
}
BENCHMARK(BM_LuaPcallCalls)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
