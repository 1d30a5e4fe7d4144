// Server pages over loopback, with wrk at 1 and 8 keep-alive connections in
// the same run:
//   - NginxStaticFile: nginx (one worker, a configuration in a scratch
//     folder) serving a 1 KiB file;
//   - WebServerStaticFile: our web server serving the same file;
//   - RopsPage: a ".rops" page whose loop writes the same 1 KiB;
//   - ZbscriptPage: a ".zbscript" page listing the components of a server
//     link (eight components under an engine).
// Each wrk row reports "rps" and "p99_us"; the page rows also "vs_nginx"
// and "vs_static" (the page's rate over nginx's and over our static file's
// at as many connections).
// PagePhases/rops and PagePhases/zbscript run the same pages in this
// process, without the network, and report where a page's time goes: the
// shares "compile_share" (compiling the converted script and loading the
// program, without the declarations), "import_share" (declaring and binding
// the units), "run_share" (the variables and the program's run),
// "finish_share" (freeing the variables, saving the result and freeing the
// program) and "other_share" (reading the page, includes, conversion and
// reading back the result), and "us_per_page".
// wrk and nginx come from "scripts/deps.sh bench" (make bench); without
// them those rows are skipped.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchWeb.h"
#include "foundation/zbllStateComponent.h"
#include "tests/web/zbwsTLSTestSupport.h"
#include "web/zbServerLink.h"
#include "web/zbwsBaseWebServer.h"
#include "web/zbwsWebScriptProcessor.h"


namespace {

constexpr int kSeconds = 3;
constexpr size_t kFileSize = 1024;
constexpr int kComponents = 8;

// Sixteen lines of 64 bytes (62 characters and the CR LF the result file's
// lines end with): the page writes exactly kFileSize (the reply also carries
// the 3 bytes of the UTF-8 mark results are saved with).
const char* const kRopsPage =
    "<%\nvar i: Integer;\nbegin\nfor i := 1 to 16 do\n"
    "Output.Write('0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcd' + #10);\nend.\n%>";

const char* const kZbscriptPage =
    "<%\nvar i: Integer;\nbegin\nZBServer.RefreshComponents;\nOutput.Write('<ul>');\n"
    "for i := 0 to ZBServer.ComponentCount - 1 do\n"
    "Output.Write('<li>' + ZBServer.ComponentName(i) + ': ' + ZBServer.ComponentDisplayName(i) + ' (' +\n"
    "ZBServer.ComponentCategory(i) + ')</li>');\nOutput.Write('</ul>');\nend.\n%>";

// The scratch folder with DocRoot/one.txt, the two pages and a spool
// folder; the components the server link lists. Removed at the end.
struct TServerPagesDocuments {
  TServerPagesDocuments() : Root(zbBench::TempDir("zbwspagesbench")) {
    std::filesystem::create_directories(Root + "/DocRoot/Spool");
    std::ofstream(Root + "/DocRoot/one.txt", std::ios::binary) << std::string(kFileSize, 'x');
    std::ofstream(Root + "/DocRoot/page.rops", std::ios::binary) << kRopsPage;
    std::ofstream(Root + "/DocRoot/list.zbscript", std::ios::binary) << kZbscriptPage;
    // nginx's worker runs as another user.
    std::filesystem::permissions(Root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    Engine.SetName("Engine");
    for (int i = 0; i < kComponents; ++i) {
      auto component = std::make_unique<TzbStateComponent>(nullptr);
      component->SetName("Component" + std::to_string(i));
      component->SetDisplayName("Component number " + std::to_string(i));
      component->SetDisplayCategory("Servers,Bench");
      Engine.zbcLinkComponent(component.get());
      Components.push_back(std::move(component));
    }
    zbSetServerLinkSource([this] { return TzbServerLinkSource{&Engine, nullptr}; });
  }
  ~TServerPagesDocuments() {
    zbSetServerLinkSource(nullptr);
    for (auto& component : Components) Engine.zbcUnlinkComponent(component.get());
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  std::string Root;
  TzbComponent Engine{nullptr};
  std::vector<std::unique_ptr<TzbStateComponent>> Components;
};

TServerPagesDocuments& ServerPagesDocuments() {
  static TServerPagesDocuments documents;
  return documents;
}

struct TOurs {
  TOurs() {
    Server.SetBaseDir(ServerPagesDocuments().Root + "/DocRoot");
    Server.SetPort(Port);
    Server.SetActive(true);
  }
  ~TOurs() { Server.SetActive(false); }
  TzbWebServer Server;
  uint16_t Port = zbBench::FreePort();
};

TOurs& ServerPagesOurs() {
  static TOurs ours;
  return ours;
}

// nginx over the same DocRoot, in clear.
struct TNginx {
  uint16_t Port = zbBench::FreePort();
  zbBench::TNginx Process{ServerPagesDocuments().Root, "application/octet-stream",
                          "  server { listen 127.0.0.1:" + std::to_string(Port) + "; root " + ServerPagesDocuments().Root +
                              "/DocRoot; }\n",
                          {Port}};
  bool Ready = Process.Ready();
};

TNginx& Nginx() {
  static TNginx nginx;
  return nginx;
}

// One GET of aPath on a fresh connection: the reply's body when it is 200.
bool Fetch(uint16_t aPort, const std::string& aPath, std::string& aBody) {
  const int handle = zbConnectLoopback(aPort);
  if (handle < 0) return false;
  timeval limit{30, 0};
  ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request = "GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  bool ok = ::send(handle, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string reply;
  char buffer[4096];
  for (ssize_t n; ok && (n = ::recv(handle, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(handle);
  const size_t headerEnd = reply.find("\r\n\r\n");
  if (!ok || headerEnd == std::string::npos || reply.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "GET %s:\n%s\n", aPath.c_str(), reply.c_str());
    return false;
  }
  aBody = reply.substr(headerEnd + 4);
  return true;
}

enum class TTarget { kNginx, kStatic, kRops, kZbscript };

std::map<std::pair<TTarget, int>, double> gRates;

// The rows' pages, checked once before they are timed: the ".rops" page
// writes the file's size, the ".zbscript" page lists every component.
bool ServerPagesCheck(TTarget aTarget, uint16_t aPort) {
  std::string body;
  switch (aTarget) {
    case TTarget::kNginx:
    case TTarget::kStatic:
      return Fetch(aPort, "/one.txt", body) && body.size() == kFileSize;
    case TTarget::kRops:
      if (!Fetch(aPort, "/page.rops", body)) return false;
      if (body.size() != 3 + kFileSize) std::fprintf(stderr, "page.rops wrote %zu bytes:\n%s\n", body.size(), body.c_str());
      return body.size() == 3 + kFileSize;
    case TTarget::kZbscript:
      return Fetch(aPort, "/list.zbscript", body) &&
             body.find("Component" + std::to_string(kComponents - 1) + ": ") != std::string::npos;
  }
  return false;
}

template <TTarget kTarget>
void BM_Wrk(benchmark::State& aState) {
  uint16_t port = 0;
  if constexpr (kTarget == TTarget::kNginx) {
    if (!Nginx().Ready) {
      aState.SkipWithError("no nginx (make bench installs it)");
      return;
    }
    port = Nginx().Port;
  } else {
    port = ServerPagesOurs().Port;
  }
  const char* path = kTarget == TTarget::kRops       ? "/page.rops"
                     : kTarget == TTarget::kZbscript ? "/list.zbscript"
                                                     : "/one.txt";
  if (!ServerPagesCheck(kTarget, port)) {
    aState.SkipWithError("the reply is not the one the page makes");
    return;
  }
  const int connections = static_cast<int>(aState.range(0));
  zbBench::TWrkResult result;
  for (auto _ : aState) {
    if (!zbBench::RunWrk("http://127.0.0.1:" + std::to_string(port) + path, {}, connections, kSeconds, result)) {
      aState.SkipWithError("a run failed, or wrk is missing (make bench installs it)");
      return;
    }
    aState.SetIterationTime(kSeconds);
  }
  gRates[{kTarget, connections}] = result.Rps;
  aState.counters["rps"] = result.Rps;
  aState.counters["p99_us"] = result.P99Us;
  if constexpr (kTarget == TTarget::kRops || kTarget == TTarget::kZbscript) {
    if (gRates[{TTarget::kNginx, connections}] > 0)
      aState.counters["vs_nginx"] = result.Rps / gRates[{TTarget::kNginx, connections}];
    if (gRates[{TTarget::kStatic, connections}] > 0)
      aState.counters["vs_static"] = result.Rps / gRates[{TTarget::kStatic, connections}];
  }
}

// Where a page's time goes.
struct TPhases {
  double Compile = 0;
  double Import = 0;
  double Run = 0;
  double Finish = 0;
  double Total = 0;
};

// A processor that times its own steps: the imports as they are called,
// compiling from Execute's start to the variables' set-up (less the
// imports), running from there to the end of the program.
template <class TBase>
class TTimedProcessor : public TBase {
  using Clock = std::chrono::steady_clock;

 public:
  explicit TTimedProcessor(TPhases& aPhases) : TBase(nullptr), fPhases(aPhases) {}

  void Execute(TzbHTTPRequest* aRequest) override {
    fStart = Clock::now();
    fImport = 0;
    TBase::Execute(aRequest);
    fPhases.Finish += zbBench::Since(fRunEnd);
  }

 protected:
  void CompImport(TzbScript& aSender, TzbScriptCompiler& aCompiler) override {
    const auto start = Clock::now();
    TBase::CompImport(aSender, aCompiler);
    fImport += zbBench::Since(start);
  }
  void ExecImport(TzbScript& aSender, TzbScriptExec& aExec, TzbScriptClassImporter& aImporter) override {
    const auto start = Clock::now();
    TBase::ExecImport(aSender, aExec, aImporter);
    fImport += zbBench::Since(start);
  }
  void InitVariables(TzbScript& aScript, TzbHTTPRequest* aRequest) override {
    fPhases.Compile += zbBench::Since(fStart) - fImport;
    fPhases.Import += fImport;
    fRunStart = Clock::now();
    TBase::InitVariables(aScript, aRequest);
  }
  void AfterExecute(TzbScript& aScript) override {
    fRunEnd = Clock::now();
    fPhases.Run += std::chrono::duration<double>(fRunEnd - fRunStart).count();
    TBase::AfterExecute(aScript);
  }

 private:
  TPhases& fPhases;
  Clock::time_point fStart;
  Clock::time_point fRunStart;
  Clock::time_point fRunEnd;
  double fImport = 0;
};

template <class TProcessor>
void BM_PagePhases(benchmark::State& aState, const char* aPage) {
  const std::string docRoot = ServerPagesDocuments().Root + "/DocRoot/";
  const std::string result = ServerPagesDocuments().Root + "/phases.out";
  TPhases phases;
  for (auto _ : aState) {
    // A new result file each time, as the server's spool gives: truncating
    // a written one makes the file system write it out first.
    aState.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove(result, ignored);
    aState.ResumeTiming();
    TTimedProcessor<TProcessor> processor(phases);
    processor.SetBaseDir(docRoot);
    const auto start = std::chrono::steady_clock::now();
    if (processor.ProcessFile(docRoot + aPage, "", result, nullptr) != 0) zbBench::Fail("the page's run");
    phases.Total += zbBench::Since(start);
    if (processor.Script().Count() == 0) zbBench::Fail("the page's output");
  }
  const double total = phases.Total > 0 ? phases.Total : 1;
  aState.counters["compile_share"] = phases.Compile / total;
  aState.counters["import_share"] = phases.Import / total;
  aState.counters["run_share"] = phases.Run / total;
  aState.counters["finish_share"] = phases.Finish / total;
  aState.counters["other_share"] =
      (phases.Total - phases.Compile - phases.Import - phases.Run - phases.Finish) / total;
  aState.counters["us_per_page"] = phases.Total * 1e6 / static_cast<double>(aState.iterations());
}

void BM_RopsPhases(benchmark::State& aState) { BM_PagePhases<TzbROPSProcessor>(aState, "page.rops"); }
void BM_ZbscriptPhases(benchmark::State& aState) { BM_PagePhases<TzbScriptProcessor>(aState, "list.zbscript"); }

}  // namespace

#define ZB_PAGES_BENCH(aName, aFunction)                                                                   \
  BENCHMARK(aFunction)->Name(aName)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
ZB_PAGES_BENCH("BM_NginxStaticFile", BM_Wrk<TTarget::kNginx>);
ZB_PAGES_BENCH("BM_WebServerStaticFile", BM_Wrk<TTarget::kStatic>);
ZB_PAGES_BENCH("BM_RopsPage", BM_Wrk<TTarget::kRops>);
ZB_PAGES_BENCH("BM_ZbscriptPage", BM_Wrk<TTarget::kZbscript>);
BENCHMARK(BM_RopsPhases)->Name("BM_PagePhases/rops")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZbscriptPhases)->Name("BM_PagePhases/zbscript")->Unit(benchmark::kMicrosecond);
