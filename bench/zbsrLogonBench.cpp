// Logons per second against PostgreSQL's pgbench -S -C (a new connection
// for every transaction).
//
// Ours: a server engine with the security monitor linked and started (its
// users in a system folder of its own) behind a listening Winsock transport
// on 127.0.0.1. One logon is a client that comes anew: a sending Winsock
// transport is started, connects, registers and logs a session on with its
// user's name and password, ends the session and stops. Each benchmark
// thread is one user ("bench0", ...), at 1 and 8 clients. Once the
// monitor's session extenders are linked in, every logon is checked against
// the users table; the monitor's own check is measured beside it
// (BM_MonitorLogIn: one login by user name and password, in process).
//
// Theirs: pgbench -S -C for kPgSeconds at as many clients over TCP to
// 127.0.0.1, on a cluster with trust authentication (no password check).
// "vs_ours" is pgbench's transactions per second over our logons per second
// at the same client count. Without PostgreSQL (make bench installs it) the
// pgbench runs are skipped.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "command/zbServerCommandHandler.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbStringList.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int kMaxClients = 8;
constexpr int kPgSeconds = 5;
constexpr const char* kAdminPassword = "bench admin";

std::string UserName(int aIndex) { return "bench" + std::to_string(aIndex); }
std::string Password(int aIndex) { return "password of bench" + std::to_string(aIndex); }

// Our logons per second by client count, for the pgbench runs' ratio.
std::array<std::atomic<double>, kMaxClients + 1> gOurRate{};

// --- Ours ---------------------------------------------------------------------------

class TServer {
 public:
  TServer() : fDir(zbBench::TempDir("zbsrLogonBench")), fPort(zbBench::FreePort()) {
    if (!zbSetSystemDatabaseFolder(fDir + "/system")) Fail("system folder");
    fEngine = zbBench::StartEngine(fDir, 64);
    fMonitor = std::make_unique<TzbSecurityMonitor>(nullptr);
    fMonitor->SetName("SecurityMonitor");
    fMonitor->SetInitialAdministratorPassword(kAdminPassword);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetActive(true);
    {
      const TzbIntf<IzbLoggedInAdministrator31000> admin =
          fMonitor->LogIn(zbAdministratorUserName, kAdminPassword).Query<IzbLoggedInAdministrator31000>();
      if (!admin) Fail("administrator");
      for (int i = 0; i < kMaxClients; ++i) admin->AddUser(UserName(i), Password(i), false, true, true);
    }

    fHandler = std::make_unique<TzbServerCommandHandler>(nullptr);
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fTransport = std::make_unique<TzbWinsockTransport>(nullptr);
    fTransport->SetName("TCPIPv4Transport");
    fTransport->SetMode(zbtmListen);
    fTransport->SetServerName("Bench");
    fTransport->SetPort(fPort);
    fTransport->SetRespondToBroadcasts(false);
    fTransport->SetCommandHandler(fHandler.get());
    TStringList addresses;
    addresses.Add("127.0.0.1");
    fTransport->SetListenAddresses(addresses);
    fTransport->SetActive(true);
  }
  uint16_t Port() const { return fPort; }
  const std::string& Dir() const { return fDir; }
  TzbSecurityMonitor& Monitor() { return *fMonitor; }

 private:
  std::string fDir;
  uint16_t fPort;
  std::unique_ptr<TzbServerEngine> fEngine;
  std::unique_ptr<TzbSecurityMonitor> fMonitor;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<TzbWinsockTransport> fTransport;
};

// The server's folder, removed when the program ends (the server itself
// lives as long as the program).
std::string gServerDir;

TServer& Server() {
  static TServer* sServer = [] {
    auto* server = new TServer();
    gServerDir = server->Dir();
    return server;
  }();
  return *sServer;
}

// Answers the server's calls, which this benchmark never makes.
class TClientHandler : public TzbBaseCommandHandler {
 public:
  explicit TClientHandler(int aIndex) : TzbBaseCommandHandler(nullptr) {
    SetName("BenchClientHandler" + std::to_string(aIndex));
  }
  TGUID bchGetServerGuid() override { return TGUID("{8B3E61D2-0F47-4C95-A1D8-5E2C7B9F0A36}"); }
  std::string bchGetServerName() override { return "BenchClient"; }
  uint32_t bchAddSession(TzbBaseTransport*, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t, TzbSessionID&, int32_t&) override {
    return zbErr::NotSupported;
  }
  uint32_t bchRemoveSession(TzbBaseTransport*, TzbSessionID) override { return 0; }
  void bchSessionFailed(TzbBaseTransport*, TzbSessionID) override {}
  void bchProcess(TzbDataMessage& aMsg) override { TzbBaseTransport::Reply(aMsg.dmMsg, zbErr::NotSupported, nullptr, 0); }
};

// One logon of a client that comes anew, and its end.
void LogOnAnew(int aIndex, uint16_t aPort, TClientHandler& aHandler) {
  TzbWinsockTransport transport(nullptr);
  transport.SetName("BenchClient" + std::to_string(aIndex));
  transport.SetMode(zbtmSend);
  transport.SetServerName("Bench@127.0.0.1");
  transport.SetPort(aPort);
  transport.SetHeartbeatInterval(0);
  transport.SetCommandHandler(&aHandler);
  transport.SetActive(true);
  int32_t serverVersion = 0;
  TzbSessionID session = 0;
  if (transport.EstablishConnection(0, UserName(aIndex), Password(aIndex), 10000, zbVersionNumber, serverVersion,
                                    session) != 0 ||
      session == 0)
    Fail("logon");
  transport.TerminateConnection(0, session, 10000);
  transport.SetActive(false);
}

void BM_TcpLogon(benchmark::State& aState) {
  const uint16_t port = Server().Port();
  const int index = aState.thread_index();
  TClientHandler handler(index);
  for (auto _ : aState) LogOnAnew(index, port, handler);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_TcpLogon)->Threads(1)->Threads(kMaxClients)->UseRealTime()->MinTime(2.0);

void BM_MonitorLogIn(benchmark::State& aState) {
  TzbSecurityMonitor& monitor = Server().Monitor();
  const int index = aState.thread_index();
  const std::string name = UserName(index);
  const std::string password = Password(index);
  for (auto _ : aState)
    if (!monitor.LogIn(name, password)->GetIsUser()) Fail("login");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_MonitorLogIn)->Threads(1)->Threads(kMaxClients)->UseRealTime()->MinTime(1.0);

// Keeps our rate for the ratio: logons per second over all threads.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  TRateReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.run_name.function_name != "BM_TcpLogon") continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end() && run.threads <= kMaxClients) gOurRate[run.threads] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
};

// --- Theirs ---------------------------------------------------------------------------

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres sPostgres("zbsrLogonBenchPg", kMaxClients);  // stops with the program
  return sPostgres;
}

void BM_PgbenchSelectOnlyNewConnections(benchmark::State& aState) {
  zbBench::TPostgres& postgres = Postgres();
  if (!postgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const int clients = static_cast<int>(aState.range(0));
  double tps = 0;
  for (auto _ : aState) {
    tps = postgres.SelectOnly(clients, kPgSeconds, true);
    if (tps <= 0) {
      aState.SkipWithError("pgbench failed");
      return;
    }
    aState.SetIterationTime(kPgSeconds);
  }
  aState.counters["tps"] = tps;
  const double ours = gOurRate[clients].load();
  if (ours > 0) aState.counters["vs_ours"] = tps / ours;
}
BENCHMARK(BM_PgbenchSelectOnlyNewConnections)
    ->Arg(1)
    ->Arg(kMaxClients)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!gServerDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(gServerDir, ignored);
  }
  return 0;
}
