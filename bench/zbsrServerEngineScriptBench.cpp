// A server script reading the server engine's TableCount, Options and
// ServerName and calling seCloseInactiveTables 10^5 times through the
// bindings (Process: compile with the engine's imports, bind, run, flush),
// against the same calls made directly in C++ on the same started engine.
// Every run checks its result.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/zbBenchFail.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "bindings/zbsscrServerScriptingEngine.h"

namespace {

using zbBench::Fail;

constexpr int kServerEngineScriptCalls = 100000;

// A started engine with a small cache over a fresh temporary folder.
struct TzbBenchServerEngine {
  std::string Dir = (std::filesystem::temp_directory_path() / "zbsrScriptBenchXXXXXX").string();
  TzbServerEngine* Engine = nullptr;

  TzbBenchServerEngine() {
    if (!mkdtemp(Dir.data())) Fail("temporary folder");
    Engine = new TzbServerEngine(nullptr);
    Engine->SetMaxRAM(16);
    Engine->SetTempStoreSize(0);
    Engine->SetTempStorePath(Dir);
    Engine->SetServerName("Bench");
    Engine->SetActive(true);
  }
  ~TzbBenchServerEngine() {
    Engine->SetActive(false);
    delete Engine;
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TzbBenchServerEngine(const TzbBenchServerEngine&) = delete;
  TzbBenchServerEngine& operator=(const TzbBenchServerEngine&) = delete;
};

// What both sides report: the sum of the table counts, how often the engine
// was not read-only, the characters of the names read, the sum of the
// close results.
std::string ServerEngineScriptExpected() {
  return "0 " + std::to_string(kServerEngineScriptCalls) + " " + std::to_string(5 * kServerEngineScriptCalls) + " 0";
}

const char* const kScript =
    "var i, Tables, Writable, NameChars, Closed: Integer;\n"
    "begin\n"
    "  Tables := 0; Writable := 0; NameChars := 0; Closed := 0;\n"
    "  for i := 1 to 100000 do begin\n"
    "    Tables := Tables + ServerEngine.TableCount;\n"
    "    if not (seoReadOnly in ServerEngine.Options) then Writable := Writable + 1;\n"
    "    NameChars := NameChars + Length(ServerEngine.ServerName);\n"
    "    Closed := Closed + ServerEngine.seCloseInactiveTables;\n"
    "  end;\n"
    "  Output.Write(IntToStr(Tables) + ' ' + IntToStr(Writable) + ' ' + IntToStr(NameChars) + ' ' +\n"
    "    IntToStr(Closed));\n"
    "end.\n";

void BM_ScriptEngineCalls(benchmark::State& aState) {
  TzbBenchServerEngine server;
  TzbComponent* root = new TzbComponent(nullptr);
  auto* cache = new TzbSimpleOutputCache(root);
  std::string out;
  cache->SetOnFlush([&out](TObject*, const std::string& aText) { out += aText; });
  auto* engine = new TzbServerScriptEngine(root);
  engine->SetOutput(cache);
  engine->SetServerEngine(server.Engine);
  TStringList lines;
  lines.SetText(kScript);
  engine->SetScript(lines);
  const std::string expected = ServerEngineScriptExpected();
  for (auto _ : aState) {
    out.clear();
    if (!engine->Process()) Fail(out.c_str());
    if (out != expected) Fail(out.c_str());
  }
  aState.SetItemsProcessed(aState.iterations() * kServerEngineScriptCalls);
  root->Free();
}
BENCHMARK(BM_ScriptEngineCalls)->Unit(benchmark::kMillisecond);

void BM_DirectCalls(benchmark::State& aState) {
  TzbBenchServerEngine server;
  TzbServerEngine& engine = *server.Engine;
  const std::string expected = ServerEngineScriptExpected();
  for (auto _ : aState) {
    int64_t tables = 0, writable = 0, nameChars = 0, closed = 0;
    for (int i = 0; i < kServerEngineScriptCalls; ++i) {
      tables += engine.TableCount();
      if (!(engine.Options() & zbEngineOption(seoReadOnly))) ++writable;
      const std::string name = engine.ServerName();
      nameChars += static_cast<int64_t>(name.size());
      closed += engine.seCloseInactiveTables();
      benchmark::DoNotOptimize(name);
    }
    const std::string out = std::to_string(tables) + " " + std::to_string(writable) + " " +
                            std::to_string(nameChars) + " " + std::to_string(closed);
    if (out != expected) Fail(out.c_str());
  }
  aState.SetItemsProcessed(aState.iterations() * kServerEngineScriptCalls);
}
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMillisecond);

}  // namespace
