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

#include <memory>
#include <string>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "engine/zbsrServerEngine.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrSystemStorage.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int kMaxClients = 8;
constexpr int kPgSeconds = 5;
constexpr const char* kAdminPassword = "bench admin";

std::string UserName(int aIndex) { return "bench" + std::to_string(aIndex); }
std::string Password(int aIndex) { return "password of bench" + std::to_string(aIndex); }

// Keeps our rate for the ratio: logons per second over all threads.
zbBench::TRateReporter& Reporter() {
  static zbBench::TRateReporter sReporter("BM_TcpLogon", kMaxClients);
  return sReporter;
}

// --- Ours ---------------------------------------------------------------------------

// The engine with the security monitor and its users, served over TCP.
class TServer : public zbBench::TCommandServer {
 public:
  TServer() : TCommandServer("zbsrLogonBench") {
    if (!zbSetSystemDatabaseFolder(fDir + "/system")) Fail("system folder");
    Start(64);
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
    Serve();
  }
  TzbSecurityMonitor& Monitor() { return *fMonitor; }

 private:
  std::unique_ptr<TzbSecurityMonitor> fMonitor;
};

// The server's folder, removed when the program ends (the server itself
// lives as long as the program).
std::string gServerDir;

TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// One logon of a client that comes anew, and its end.
void LogOnAnew(int aIndex, uint16_t aPort, zbBench::TIdleClientHandler& aHandler) {
  TzbWinsockTransport transport(nullptr);
  zbBench::StartSender(transport, "BenchClient" + std::to_string(aIndex), "Bench", aPort, aHandler);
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
  zbBench::TIdleClientHandler handler("BenchClientHandler" + std::to_string(index));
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

// --- Theirs ---------------------------------------------------------------------------

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres sPostgres("zbsrLogonBenchPg", kMaxClients);  // stops with the program
  return sPostgres;
}

void BM_PgbenchSelectOnlyNewConnections(benchmark::State& aState) {
  zbBench::MeasurePgbenchSelectOnly(aState, Postgres(), kPgSeconds, true, Reporter());
}
BENCHMARK(BM_PgbenchSelectOnlyNewConnections)
    ->Arg(1)
    ->Arg(kMaxClients)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return zbBench::RunBenchmarks(argc, argv, Reporter(), gServerDir); }
