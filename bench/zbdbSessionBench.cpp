// Log-on and log-off of the client session component, in process and over
// loopback TCP, against connecting and disconnecting through libpq.
//
// Ours: a TzbSession on the started in-process engine opened and closed
// kInProcessLogons times (the engine's session made and freed each time);
// then the same on a remote engine whose one sending Winsock transport
// reaches the command handler over the real engine on 127.0.0.1,
// kRemoteLogons times (one log-on and one log-off message each).
//
// Theirs: a PostgreSQL cluster this program makes (zbBenchPostgres.h);
// PQconnectdb and PQfinish over TCP to 127.0.0.1, kPgLogons times, each
// starting and ending a server process. "vs_libpq" is our log-ons per
// second over theirs. Without PostgreSQL or libpq (make bench installs
// both) that run is skipped.
//
// Each benchmark runs once; PostgreSQL runs first.

#include <benchmark/benchmark.h>

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "client/zbdb.h"
#include "client/zbreRemoteServerEngine.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbBench::Fail;

constexpr int kInProcessLogons = 20000;
constexpr int kRemoteLogons = 500;
constexpr int kPgLogons = 200;

// Log-ons per second of the libpq run, 0 when it was skipped.
double gPgLogons = 0;

void Ratio(benchmark::State& aState, double aOurs) {
  if (gPgLogons > 0) aState.counters["vs_libpq"] = aOurs / gPgLogons;
}

// Opens and closes aSession aCount times, as one timed run.
void LogOnAndOff(benchmark::State& aState, TzbSession& aSession, int aCount) {
  const double seconds = zbBench::MeanSeconds(aState, aCount, [&] {
    for (int i = 0; i < aCount; ++i) {
      aSession.Open();
      aSession.Close();
    }
  });
  const double rate = aCount / seconds;
  aState.counters["logons_per_s"] = rate;
  Ratio(aState, rate);
}

void Prepare(TzbSession& aSession, TzbBaseServerEngine* aEngine) {
  aSession.SetName("BenchSession");
  aSession.SetServerEngine(aEngine);
  aSession.SetUserName("bench");
  aSession.SetPassword("bench");
  aSession.SetPasswordRetries(0);
}

void BM_SessionLogOnLogOffInProcess(benchmark::State& aState) {
  const std::string dir = zbBench::TempDir("zbdbSessionBench");
  {
    std::unique_ptr<TzbServerEngine> engine = zbBench::StartEngine(dir, 64);
    TzbSession session;
    Prepare(session, engine.get());
    LogOnAndOff(aState, session, kInProcessLogons);
    if (engine->SessionCount() != 0) Fail("a session stayed open");
    session.SetServerEngine(nullptr);
    engine->SetActive(false);
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// A started engine served over TCP, with nothing in it.
class TServer : public zbBench::TCommandServer {
 public:
  TServer() : TCommandServer("zbdbSessionBenchTcp") {
    Start(64);
    Serve();
  }
};

std::string gServerDir;
TServer& Server() { return zbBench::LastingServer<TServer>(gServerDir); }

void BM_SessionLogOnLogOffTcp(benchmark::State& aState) {
  zbBench::TIdleClientHandler handler{"BenchRemoteHandler"};
  auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
  zbBench::StartSender(*transport, "BenchRemoteTransport", "Bench", Server().Port(), handler);
  TzbRemoteServerEngine engine(nullptr);
  engine.SetName("BenchRemoteEngine");
  engine.SetTransport(transport.get());
  {
    TzbSession session;
    Prepare(session, &engine);
    LogOnAndOff(aState, session, kRemoteLogons);
    session.SetServerEngine(nullptr);
  }
  engine.SetActive(false);
  engine.SetTransport(nullptr);
}

#ifdef ZB_HAVE_LIBPQ

void BM_LibpqConnectDisconnect(benchmark::State& aState) {
  static zbBench::TPostgres sPostgres("zbdbSessionBenchPg", 2);  // stops with the program
  if (!sPostgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return;
  }
  const std::string info = sPostgres.ConnInfo();
  const double seconds = zbBench::MeanSeconds(aState, kPgLogons, [&] {
    for (int i = 0; i < kPgLogons; ++i) {
      PGconn* conn = PQconnectdb(info.c_str());
      if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
      PQfinish(conn);
    }
  });
  gPgLogons = kPgLogons / seconds;
  aState.counters["logons_per_s"] = gPgLogons;
}

BENCHMARK(BM_LibpqConnectDisconnect)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif

BENCHMARK(BM_SessionLogOnLogOffInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionLogOnLogOffTcp)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::ConsoleReporter reporter;
  return zbBench::RunBenchmarks(argc, argv, reporter, gServerDir);
}
