// Remote administration and the application lists, over the whole server
// data module in a scratch folder (system database, security monitor with
// an administrator, the administration pages of the repository):
//   - NginxAdminPage: nginx (one worker, a configuration of its own)
//     serving the component-list page's output as a static file;
//   - AdminPageBasic: wrk on "/index.zbscript" of remote administration for
//     a logged-in administrator ("BASIC", the credentials and the session
//     cookie on every request), at 1 and 8 keep-alive connections;
//   - AdminPageNone: the same page under "NONE" (no login check).
// Each wrk row reports "rps" and "p99_us"; the page rows "vs_nginx", the
// BASIC row also "vs_none" (its rate over the page's without a login),
// "login_us" (the mean time of the login check of a request, measured
// around the web server's authentication handler while wrk runs) and
// "login_share" (that time over a request's time on its connection,
// connections / rps).
// BM_LoginCheck times the same check in this process, without the network.
// BM_SettingLoadSave/* load and save through the server's settings store a
// setting of kEntries inactive entries: the web application list (which
// makes an application for each and rewrites its system table at both
// steps) and the two hosted lists (which keep the text); the hosted rows
// report "vs_webapps", their time over the web application list's.
// wrk and nginx come from "scripts/deps.sh bench" (make bench); without
// them those rows are skipped.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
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
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllPlatformInterface.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrHostedASPApp.h"
#include "host/zbsrHostedApplication.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbVariant.h"
#include "tests/web/zbwsTLSTestSupport.h"
#include "transport/zbsmSharedMemoryTransport.h"
#include "transport/zbtwWinsockTransport.h"
#include "web/zbServerLink.h"
#include "web/zbsrWebApplications.h"
#include "web/zbwsRemoteAdmin.h"


namespace {

constexpr int kSeconds = 3;
constexpr int kEntries = 1000;
constexpr const char* kAdminPassword = "bench admin pw";

TzbWindowHandle AllocateWindow(TzbWindowMethod) { return 1; }
void DeallocateWindow(TzbWindowHandle) {}

std::string Base64(const std::string& aText) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t value = 0;
  int bits = 0;
  for (unsigned char c : aText) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) out += digits[(value >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += digits[(value << (6 - bits)) & 63];
  while (out.size() % 4) out += '=';
  return out;
}

// One GET on a fresh connection with aHeaders (each ending in CR LF): the
// reply's body when it is 200, and its session cookie.
bool Fetch(uint16_t aPort, const std::string& aPath, const std::string& aHeaders, std::string& aBody,
           std::string* aCookie = nullptr) {
  const int handle = zbConnectLoopback(aPort);
  if (handle < 0) return false;
  timeval limit{30, 0};
  ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request =
      "GET " + aPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + aHeaders + "\r\n";
  bool ok = ::send(handle, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string reply;
  char buffer[4096];
  for (ssize_t n; ok && (n = ::recv(handle, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  ::close(handle);
  const size_t headerEnd = reply.find("\r\n\r\n");
  if (!ok || headerEnd == std::string::npos || reply.compare(0, 12, "HTTP/1.1 200") != 0) {
    std::fprintf(stderr, "GET %s:\n%s\n", aPath.c_str(), reply.substr(0, 2000).c_str());
    return false;
  }
  aBody = reply.substr(headerEnd + 4);
  if (aCookie) {
    const size_t at = reply.find("Set-Cookie:");
    if (at != std::string::npos && at < headerEnd) *aCookie = reply.substr(at + 11, reply.find(';', at) - at - 11);
  }
  return true;
}

// The data module over a scratch folder, with remote administration on a
// free port and the administration pages beside the program.
struct THome {
  THome() : Root(zbBench::TempDir("zbwsadminbench")) {
    zbAllocateWindowProc = &AllocateWindow;
    zbDeallocateWindowProc = &DeallocateWindow;
    zbSetCommandLineParams({});
    for (const char* folder : {"/prog", "/run", "/data", "/static"}) std::filesystem::create_directories(Root + folder);
    // nginx's worker may run as another user.
    std::filesystem::permissions(Root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    zbSetAppDataFolder(Root + "/data/");
    zbSetRuntimeFolder(Root + "/run/");
    zbSetProgramFolder(Root + "/prog/");
    zbCloseSystemStorage();
    if (!zbSetSystemDatabaseFolder(zbGetAppHomeDirectory(zbAppSubFolder) + "$SYSTEM")) zbBench::Fail("system database");
    std::filesystem::copy(ZB_ADMIN_ROOT, Root + "/prog/AdminRoot", std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(Root + "/prog/web/a");

    Module = new TdmServer(nullptr, [] { return std::make_unique<TzbHostTimer>(); });
    Module->ServerEngine->SetMaxRAM(16);
    Module->ServerEngine->SetTempStoreSize(0);
    Module->ServerEngine->SetTempStorePath(Root + "/run");
    TStringList loopback;
    loopback.Add("127.0.0.1");
    for (TzbWinsockTransport* transport : {Module->TCPIPv4Transport, Module->zbWinsockTransport1}) {
      transport->SetListenAddresses(loopback);
      transport->SetPort(zbBench::FreePort());
    }
    Module->SharedMemoryTransport->SetPort(static_cast<uint16_t>(20000 + ::getpid() % 40000));
    Module->SecurityMonitor->SetInitialAdministratorPassword(kAdminPassword);
    Module->SecurityMonitor->SetActive(true);
    if (Module->SecurityMonitor->State() != zbsStarted) zbBench::Fail("the security monitor's start");
    zbSetServerLinkSource([this] { return TzbServerLinkSource{Module->ServerEngine, &Store()}; });

    Admin().WebServer().SetBaseDir(Root + "/prog/AdminRoot/");
    // The login check timed where the web server calls it.
    Admin().WebServer().SetOnAuthenticate([this](TzbBaseWebServer* aSender, TzbHTTPRequest* aRequest,
                                                 const std::string& aUser, const std::string& aPassword, bool& aOk) {
      const auto start = std::chrono::steady_clock::now();
      Admin().Authenticate(aSender, aRequest, aUser, aPassword, aOk);
      LoginNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                              .count();
      ++Logins;
    });
    Port = zbBench::FreePort();
    SetMethod("BASIC");
    Authorization = "Authorization: Basic " + Base64(std::string("Administrator:") + kAdminPassword) + "\r\n";
    std::string body;
    if (!Fetch(static_cast<uint16_t>(Admin().Port()), "/index.zbscript", Authorization, body, &Cookie) ||
        body.find("Remote Administration") == std::string::npos || Cookie.empty())
      zbBench::Fail("the component list for the administrator");
    Page = body;
    std::ofstream(Root + "/static/index.html", std::ios::binary) << Page;
  }
  ~THome() {
    zbSetServerLinkSource(nullptr);
    Module->Server->DeActivateAll();
    Module->Free();
    zbCloseSystemStorage();
    zbSetAppDataFolder("");
    zbSetRuntimeFolder("");
    zbSetProgramFolder("");
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }

  TzbRemoteAdmin& Admin() const { return *dynamic_cast<TzbRemoteAdmin*>(Module->RemoteAdmin); }
  TzbsrWebApplications& Apps() const { return *dynamic_cast<TzbsrWebApplications*>(Module->webApplications); }
  TzbBaseServerConfiguration& Store() const { return Module->Server->ServerConfiguration(); }

  void SetMethod(const std::string& aMethod) {
    auto config = Store().GetComponentConfiguration(Admin().Name());
    config->SetValue("Port", Variant(static_cast<int32_t>(Port)));
    config->SetValue("AuthenticationMethod", Variant(aMethod));
    config->SetValue("Active", Variant("1"));
    Admin().LoadConfig(*config);
    if (!Admin().Active() || Admin().AuthenticationMethod() != aMethod) zbBench::Fail("remote administration's start");
  }

  std::string Root;
  TdmServer* Module = nullptr;
  uint16_t Port = 0;
  std::string Authorization;
  std::string Cookie;
  std::string Page;
  std::atomic<int64_t> LoginNanoseconds{0};
  std::atomic<int64_t> Logins{0};
};

// Made at first use, freed by main after the runs: freed at exit, the
// system storage would close after statics it uses are gone.
THome* gHome = nullptr;

THome& Home() {
  if (!gHome) gHome = new THome;
  return *gHome;
}

// nginx in clear over the page's output.
struct TNginx {
  uint16_t Port = zbBench::FreePort();
  zbBench::TNginx Process{Home().Root, "text/html",
                          "  server { listen 127.0.0.1:" + std::to_string(Port) + "; root " + Home().Root +
                              "/static; }\n",
                          {Port}};
  bool Ready = Process.Ready();
};

TNginx* gNginx = nullptr;

TNginx& Nginx() {
  if (!gNginx) gNginx = new TNginx;
  return *gNginx;
}

enum class TTarget { kNginx, kBasic, kNone };

std::map<std::pair<TTarget, int>, double> gRates;

template <TTarget kTarget>
void BM_Wrk(benchmark::State& aState) {
  THome& home = Home();
  uint16_t port = 0;
  std::vector<std::string> headers;
  std::string check;
  if constexpr (kTarget == TTarget::kNginx) {
    if (!Nginx().Ready) {
      aState.SkipWithError("no nginx (make bench installs it)");
      return;
    }
    port = Nginx().Port;
    if (!Fetch(port, "/index.html", "", check) || check != home.Page) {
      aState.SkipWithError("nginx does not serve the page's output");
      return;
    }
  } else {
    home.SetMethod(kTarget == TTarget::kBasic ? "BASIC" : "NONE");
    port = static_cast<uint16_t>(home.Admin().Port());
    std::string extra;
    if constexpr (kTarget == TTarget::kBasic) {
      headers = {home.Authorization.substr(0, home.Authorization.size() - 2), "Cookie: " + home.Cookie};
      extra = home.Authorization + "Cookie: " + home.Cookie + "\r\n";
    }
    if (!Fetch(port, "/index.zbscript", extra, check) || check.find("Remote Administration") == std::string::npos) {
      aState.SkipWithError("the page is not the component list");
      return;
    }
  }
  const char* path = kTarget == TTarget::kNginx ? "/index.html" : "/index.zbscript";
  const int connections = static_cast<int>(aState.range(0));
  zbBench::TWrkResult result;
  home.LoginNanoseconds = 0;
  home.Logins = 0;
  for (auto _ : aState) {
    if (!zbBench::RunWrk("http://127.0.0.1:" + std::to_string(port) + path, headers, connections, kSeconds, result)) {
      aState.SkipWithError("a run failed, or wrk is missing (make bench installs it)");
      return;
    }
    aState.SetIterationTime(kSeconds);
  }
  gRates[{kTarget, connections}] = result.Rps;
  aState.counters["rps"] = result.Rps;
  aState.counters["p99_us"] = result.P99Us;
  if constexpr (kTarget != TTarget::kNginx) {
    if (gRates[{TTarget::kNginx, connections}] > 0)
      aState.counters["vs_nginx"] = result.Rps / gRates[{TTarget::kNginx, connections}];
  }
  if constexpr (kTarget == TTarget::kBasic) {
    if (home.Logins > 0) {
      const double loginUs = static_cast<double>(home.LoginNanoseconds) / static_cast<double>(home.Logins) / 1000;
      aState.counters["login_us"] = loginUs;
      aState.counters["login_share"] = loginUs / (connections * 1e6 / result.Rps);
    }
  }
  if constexpr (kTarget == TTarget::kNone) {
    if (gRates[{TTarget::kBasic, connections}] > 0)
      aState.counters["basic_vs_none"] = gRates[{TTarget::kBasic, connections}] / result.Rps;
  }
}

// The check a request under "BASIC" gets, in this process.
void BM_LoginCheck(benchmark::State& aState) {
  THome& home = Home();
  for (auto _ : aState) {
    bool ok = false;
    home.Admin().Authenticate(&home.Admin().WebServer(), nullptr, "Administrator", kAdminPassword, ok);
    if (!ok) zbBench::Fail("the administrator's login");
  }
  aState.SetItemsProcessed(aState.iterations());
}

// A setting of kEntries inactive entries built by aEntry from the entry's number.
template <class F>
std::string SettingText(F&& aEntry) {
  std::string text;
  for (int i = 0; i < kEntries; ++i) text += (i ? ";" : "") + aEntry(i);
  return text;
}

enum class TList { kWebApps, kNET, kASP };

std::map<TList, double> gSeconds;

template <TList kList>
void BM_SettingLoadSave(benchmark::State& aState) {
  THome& home = Home();
  TzbLoggableComponent* list = nullptr;
  std::string setting;
  std::string text;
  if constexpr (kList == TList::kWebApps) {
    list = &home.Apps();
    setting = "WebApplication";
    text = SettingText([](int i) { return "App" + std::to_string(i) + "=web/a,NONE," + std::to_string(20000 + i) + ",False,False"; });
  } else if constexpr (kList == TList::kNET) {
    list = home.Module->netApplications;
    setting = "HostedNETApplication";
    text = SettingText([](int i) { return "App" + std::to_string(i) + "=Sales.Reports.Host,Sales.Reports,v4.0.30319,interval=5,False"; });
  } else {
    list = home.Module->aspApplications;
    setting = "HostedASPApplication";
    text = SettingText([](int i) { return "App" + std::to_string(i) + "=/srv/a/," + std::to_string(20000 + i) + ",False,False,v4.0.30319"; });
  }
  home.Store().Errors().Clear();
  const double seconds = zbBench::MeanSeconds(aState, kEntries, [&] {
    auto config = home.Store().GetComponentConfiguration(list->Name());
    config->SetValue(setting, Variant(text));
    list->LoadConfig(*config);
    list->SaveConfig(*config);
  });
  auto config = home.Store().GetComponentConfiguration(list->Name());
  if (VarToStr(config->GetValue(setting, Variant())) != text) zbBench::Fail("the setting saved back");
  if (home.Store().Errors().Count() != 0) zbBench::Fail(home.Store().Errors().Text().c_str());
  if constexpr (kList == TList::kWebApps) {
    if (home.Apps().Count() != kEntries || home.Apps().GetApplication(kEntries - 1)->Active())
      zbBench::Fail("the applications made");
  }
  gSeconds[kList] = seconds;
  aState.counters["ms_per_load_save"] = seconds * 1000;
  if (kList != TList::kWebApps && gSeconds[TList::kWebApps] > 0)
    aState.counters["vs_webapps"] = seconds / gSeconds[TList::kWebApps];
  if constexpr (kList == TList::kWebApps) {
    // The list emptied again, so the other rows run beside no applications.
    auto empty = home.Store().GetComponentConfiguration(list->Name());
    empty->SetValue(setting, Variant(std::string()));
    list->LoadConfig(*empty);
  }
}

}  // namespace

#define ZB_ADMIN_BENCH(aName, aFunction)                                                                   \
  BENCHMARK(aFunction)->Name(aName)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
ZB_ADMIN_BENCH("BM_NginxAdminPage", BM_Wrk<TTarget::kNginx>);
ZB_ADMIN_BENCH("BM_AdminPageBasic", BM_Wrk<TTarget::kBasic>);
ZB_ADMIN_BENCH("BM_AdminPageNone", BM_Wrk<TTarget::kNone>);
BENCHMARK(BM_LoginCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingLoadSave<TList::kWebApps>)->Name("BM_SettingLoadSave/WebApplications")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingLoadSave<TList::kNET>)->Name("BM_SettingLoadSave/HostedNET")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingLoadSave<TList::kASP>)->Name("BM_SettingLoadSave/HostedASP")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete gNginx;
  delete gHome;
  return 0;
}
