#pragma once
// PostgreSQL as the peer of the benchmarks over TCP: a cluster this program
// makes in a scratch folder (initdb, as the "postgres" user when run as
// root), started on a free loopback port with pgbench's tables at scale 1,
// and pgbench runs against it over TCP to 127.0.0.1. The cluster stops, and
// its folder goes, when the object ends. Without PostgreSQL (make bench
// installs it) Ready() is false and the runs are to be skipped. Beside it,
// what compares a measurement of ours with pgbench's: our rate kept as our
// runs are reported, and the run of pgbench as a benchmark.

#include <benchmark/benchmark.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/zbBenchSupport.h"

#ifdef ZB_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace zbBench {

// The newest PostgreSQL's program folder, empty when none is installed.
inline std::string PostgresBin() {
  std::error_code ignored;
  std::string best;
  int bestVersion = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
    const std::string bin = entry.path().string() + "/bin";
    if (!std::filesystem::exists(bin + "/initdb", ignored) || !std::filesystem::exists(bin + "/pgbench", ignored))
      continue;
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > bestVersion) {
      bestVersion = version;
      best = bin;
    }
  }
  return best;
}

// Runs aCommand with the shell; its output, and whether it succeeded.
inline bool Run(const std::string& aCommand, std::string* aOutput = nullptr) {
  FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
  if (!pipe) return false;
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe);
  if (aOutput) *aOutput = output;
  if (status != 0) std::fprintf(stderr, "%s:\n%s\n", aCommand.c_str(), output.c_str());
  return status == 0;
}

class TPostgres {
 public:
  // aPrefix names the scratch folder; aMaxClients the most clients a run has.
  TPostgres(const std::string& aPrefix, int aMaxClients) : fBin(PostgresBin()) {
    if (fBin.empty()) return;
    fDir = TempDir(aPrefix);
    // initdb refuses root: the cluster then belongs to the "postgres" user.
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (!user || ::chown(fDir.c_str(), user->pw_uid, user->pw_gid) != 0) return;
      fAs = "runuser -u postgres -- ";
    }
    fPort = FreePort();
    const std::string data = fDir + "/data";
    if (!Run(fAs + fBin + "/initdb -D " + data + " -A trust -U bench --no-sync")) return;
    // Local sockets go into the scratch folder; clients come over TCP.
    if (!Run(fAs + fBin + "/pg_ctl -D " + data + " -l " + fDir + "/server.log -w -o \"-p " + std::to_string(fPort) +
             " -k " + fDir + " -c listen_addresses=127.0.0.1 -c max_connections=" + std::to_string(aMaxClients + 16) +
             "\" start"))
      return;
    fStarted = true;
    fReady = Run(fBin + "/pgbench -i -q -s 1 " + Connection());
  }
  ~TPostgres() {
    if (fStarted) Run(fAs + fBin + "/pg_ctl -D " + fDir + "/data -m fast -w stop");
    if (!fDir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(fDir, ignored);
    }
  }
  TPostgres(const TPostgres&) = delete;
  TPostgres& operator=(const TPostgres&) = delete;

  bool Ready() const { return fReady; }
  // The cluster as a libpq connection string.
  std::string ConnInfo() const { return "host=127.0.0.1 port=" + std::to_string(fPort) + " user=bench dbname=postgres"; }
  // pgbench -S (one primary-key select per transaction) with aClients
  // clients for aSeconds; with aNewConnections (-C) every transaction opens a
  // connection of its own. Transactions per second, 0 when it failed.
  double SelectOnly(int aClients, int aSeconds, bool aNewConnections = false) {
    std::string output;
    const int threads = aClients < 8 ? aClients : 8;
    if (!Run(fBin + "/pgbench -n -S " + (aNewConnections ? "-C " : "") + "-c " + std::to_string(aClients) + " -j " +
                 std::to_string(threads) + " -T " + std::to_string(aSeconds) + " " + Connection(),
             &output))
      return 0;
    const size_t at = output.find("tps = ");
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + 6);
  }
  // pgbench running aSql (one statement per transaction, sent with the
  // protocol of aMode: "simple", "extended" or "prepared") with aClients
  // clients for aSeconds, without pgbench's tables. Transactions per
  // second, 0 when it failed.
  double Script(const std::string& aSql, const std::string& aMode, int aClients, int aSeconds) {
    const std::string script = fDir + "/script.sql";
    if (!Run("printf '%s\\n' '" + aSql + "' > " + script)) return 0;
    std::string output;
    const int threads = aClients < 8 ? aClients : 8;
    if (!Run(fBin + "/pgbench -n -M " + aMode + " -f " + script + " -c " + std::to_string(aClients) + " -j " +
                 std::to_string(threads) + " -T " + std::to_string(aSeconds) + " " + Connection(),
             &output))
      return 0;
    const size_t at = output.find("tps = ");
    return at == std::string::npos ? 0 : std::atof(output.c_str() + at + 6);
  }

 private:
  std::string Connection() const { return "-h 127.0.0.1 -p " + std::to_string(fPort) + " -U bench postgres"; }

  std::string fBin;
  std::string fDir;
  std::string fAs;
  uint16_t fPort = 0;
  bool fStarted = false;
  bool fReady = false;
};

// Our items per second by client count (benchmark threads), kept as the
// runs of the benchmark aFunction are reported, for the pgbench runs' ratio.
class TRateReporter : public benchmark::ConsoleReporter {
 public:
  TRateReporter(std::string aFunction, int aMaxClients)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
        fFunction(std::move(aFunction)),
        fRates(static_cast<size_t>(aMaxClients) + 1) {}
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      if (run.run_type != Run::RT_Iteration) continue;
      if (run.run_name.function_name != fFunction) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end() && run.threads >= 0 && static_cast<size_t>(run.threads) < fRates.size())
        fRates[static_cast<size_t>(run.threads)] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  // 0 until a run at aClients was reported.
  double Rate(int aClients) const {
    return aClients >= 0 && static_cast<size_t>(aClients) < fRates.size() ? fRates[static_cast<size_t>(aClients)].load()
                                                                           : 0;
  }

 private:
  std::string fFunction;
  std::vector<std::atomic<double>> fRates;
};

// pgbench -S (-C with aNewConnections) at aState.range(0) clients for
// aSeconds as the benchmark's one iteration: the counters "tps" and, once
// aOurs knows our rate at as many clients, "vs_ours" (theirs over ours).
// Skipped without a cluster or when pgbench fails. Transactions per second,
// 0 when skipped.
inline double MeasurePgbenchSelectOnly(benchmark::State& aState, TPostgres& aPostgres, int aSeconds,
                                       bool aNewConnections, const TRateReporter& aOurs) {
  if (!aPostgres.Ready()) {
    aState.SkipWithError("no PostgreSQL cluster (make bench installs PostgreSQL)");
    return 0;
  }
  const int clients = static_cast<int>(aState.range(0));
  double tps = 0;
  for (auto _ : aState) {
    tps = aPostgres.SelectOnly(clients, aSeconds, aNewConnections);
    if (tps <= 0) {
      aState.SkipWithError("pgbench failed");
      return 0;
    }
    aState.SetIterationTime(aSeconds);
  }
  aState.counters["tps"] = tps;
  const double ours = aOurs.Rate(clients);
  if (ours > 0) aState.counters["vs_ours"] = tps / ours;
  return tps;
}

// The main of a program that compares with pgbench: the benchmarks run and
// reported through aReporter, then aDir (when not empty by then: the folder
// of the server the runs made) removed.
inline int RunBenchmarks(int aArgc, char** aArgv, benchmark::BenchmarkReporter& aReporter, const std::string& aDir) {
  benchmark::Initialize(&aArgc, aArgv);
  if (benchmark::ReportUnrecognizedArguments(aArgc, aArgv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&aReporter);
  benchmark::Shutdown();
  if (!aDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(aDir, ignored);
  }
  return 0;
}

#ifdef ZB_HAVE_LIBPQ

// aSql on aConn; anything but a command or rows stops the run.
inline void PgExec(PGconn* aConn, const std::string& aSql) {
  PGresult* result = PQexec(aConn, aSql.c_str());
  const ExecStatusType status = PQresultStatus(result);
  PQclear(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(PQerrorMessage(aConn));
}

// A connection to aPostgres's cluster; nil without a cluster.
inline PGconn* PgConnect(TPostgres& aPostgres) {
  if (!aPostgres.Ready()) return nullptr;
  PGconn* conn = PQconnectdb(aPostgres.ConnInfo().c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
  return conn;
}

// Table aTable (aIdColumn, data varchar(aChars)) of rows 1 .. aRows, each
// data the id's digits padded with 'a' as PaddedId makes them, analysed.
inline void PgFillPadded(PGconn* aConn, const std::string& aTable, const std::string& aIdColumn, int32_t aRows,
                         int32_t aChars) {
  PgExec(aConn, "CREATE TABLE " + aTable + "(" + aIdColumn + ", data varchar(" + std::to_string(aChars) + "))");
  PgExec(aConn, "INSERT INTO " + aTable + " SELECT i, rpad(i::text, " + std::to_string(aChars) +
                    ", 'a') FROM generate_series(1, " + std::to_string(aRows) + ") AS i");
  PgExec(aConn, "VACUUM ANALYZE " + aTable);
}

#endif

}  // namespace zbBench
