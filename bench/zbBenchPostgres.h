#pragma once
// PostgreSQL as the peer of the benchmarks over TCP: a cluster this program
// makes in a scratch folder (initdb, as the "postgres" user when run as
// root), started on a free loopback port with pgbench's tables at scale 1,
// and pgbench runs against it over TCP to 127.0.0.1. The cluster stops, and
// its folder goes, when the object ends. Without PostgreSQL (make bench
// installs it) Ready() is false and the runs are to be skipped.

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/zbBenchSupport.h"

namespace zbBench {

inline uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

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

 private:
  std::string Connection() const { return "-h 127.0.0.1 -p " + std::to_string(fPort) + " -U bench postgres"; }

  std::string fBin;
  std::string fDir;
  std::string fAs;
  uint16_t fPort = 0;
  bool fStarted = false;
  bool fReady = false;
};

}  // namespace zbBench
