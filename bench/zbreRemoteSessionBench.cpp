// Round trips of the remote session over TCP against the bare loopback
// round trip and PostgreSQL's prepared SELECT 1.
//
// Ours: the command handler over the real engine behind a listening
// Winsock transport on 127.0.0.1; a remote engine over one sending Winsock
// transport, and on it one remote session per benchmark thread, each
// reading a session option (501: the request writer, the request path, the
// reply stream and its reader) at 1 and 8 threads. Beside it the raw echo
// server with a header-only message, at as many threads: "vs_echo" is our
// rate over the echo's, what the remote objects, the handler and the
// transports cost over the loopback round trip.
//
// Theirs: a PostgreSQL cluster this program makes (zbBenchPostgres.h) and
// pgbench with a script of one "SELECT 1" per transaction over prepared
// statements, at as many clients; "vs_ours" is its transactions per second
// over our reads per second. Without PostgreSQL (make bench installs it)
// those runs are skipped.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "bench/zbRawEchoServer.h"
#include "client/zbreRemoteServerEngine.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int kMaxClients = 8;
constexpr int kPgSeconds = 5;

zbBench::TRateReporter& Reporter() {
  static zbBench::TRateReporter sReporter("BM_RemoteSessionOptionGet", kMaxClients);
  return sReporter;
}

// --- Ours -------------------------------------------------------------------------

// A started engine served over TCP, with nothing in it: option reads need no
// tables.
class TServer : public zbBench::TCommandServer {
 public:
  TServer() : TCommandServer("zbreRemoteSessionBench") {
    Start(64);
    Serve();
  }
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

// The remote engine on its one sending transport, started once.
class TRemote {
 public:
  TRemote() : fTransport(std::make_unique<TzbWinsockTransport>(nullptr)), fEngine(nullptr) {
    const uint16_t port = Server().Port();
    fTransport->SetName("BenchRemoteTransport");
    fTransport->SetMode(zbtmSend);
    fTransport->SetServerName("Bench@127.0.0.1");
    fTransport->SetPort(port);
    fTransport->SetHeartbeatInterval(0);
    fTransport->SetCommandHandler(&fHandler);
    fEngine.SetName("BenchRemoteEngine");
    fEngine.SetTransport(fTransport.get());
    fEngine.SetActive(true);
  }
  // A session of its own for benchmark thread aThread, made once and kept.
  TzbAbstractSession& SessionOf(int aThread) {
    std::lock_guard guard(fLock);
    TzbAbstractSession*& session = fSessions[static_cast<size_t>(aThread)];
    if (!session) {
      if (fEngine.SessionOpen(session, "bench" + std::to_string(aThread), "bench", "", 10000) != 0)
        Fail("remote logon");
      if (session->OptionSet("Bench", "a value of about the size an option has") != 0) Fail("option set");
    }
    return *session;
  }

 private:
  zbBench::TIdleClientHandler fHandler{"BenchRemoteHandler"};
  std::unique_ptr<TzbWinsockTransport> fTransport;
  TzbRemoteServerEngine fEngine;
  std::mutex fLock;
  std::array<TzbAbstractSession*, kMaxClients> fSessions{};
};

TRemote& Remote() {
  static TRemote* sRemote = new TRemote();  // lives to the program's end, with the server
  return *sRemote;
}

void BM_RemoteSessionOptionGet(benchmark::State& aState) {
  TzbAbstractSession& session = Remote().SessionOf(aState.thread_index());
  std::string value;
  for (auto _ : aState)
    if (session.OptionGet("Bench", value) != 0) Fail("option get");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_RemoteSessionOptionGet)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// A header-only message framed and echoed by a blocking thread per client;
// "vs_echo" once ours ran at as many threads.
void BM_RawEchoEmptyRequest(benchmark::State& aState) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize);
  std::vector<uint8_t> answer;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (answer != request) Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
  const double ours = Reporter().Rate(aState.threads());
  if (ours > 0 && seconds > 0) {
    const double echo = static_cast<double>(aState.iterations()) * aState.threads() / seconds;
    aState.counters["vs_echo"] = benchmark::Counter(ours / echo, benchmark::Counter::kAvgThreads);
  }
}
BENCHMARK(BM_RawEchoEmptyRequest)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

// --- Theirs -------------------------------------------------------------------------

zbBench::TPostgres& Postgres() {
  static zbBench::TPostgres sPostgres("zbreRemoteSessionBenchPg", kMaxClients);  // stops with the program
  return sPostgres;
}

void BM_PgbenchPreparedSelect1(benchmark::State& aState) {
  if (!Postgres().Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const int clients = static_cast<int>(aState.range(0));
  double tps = 0;
  for (auto _ : aState) {
    tps = Postgres().Script("SELECT 1;", "prepared", clients, kPgSeconds);
    if (tps <= 0) {
      aState.SkipWithError("pgbench failed");
      return;
    }
    aState.SetIterationTime(kPgSeconds);
  }
  aState.counters["tps"] = tps;
  const double ours = Reporter().Rate(clients);
  if (ours > 0) aState.counters["vs_ours"] = tps / ours;
}
BENCHMARK(BM_PgbenchPreparedSelect1)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return zbBench::RunBenchmarks(argc, argv, Reporter(), gServerDir); }
