// nginx and wrk for the web benchmarks: nginx in the foreground as a child
// of the benchmark program over a configuration in a scratch folder, and a
// wrk run read back as a rate and a 99th percentile. Both come from
// "scripts/deps.sh bench" (make bench); without them the callers skip.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "tests/web/zbwsTLSTestSupport.h"

extern char** environ;

namespace zbBench {

inline std::string Which(const char* aName) {
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
    const std::string path = std::string(folder) + aName;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

inline bool Listening(uint16_t aPort) {
  const int probe = zbConnectLoopback(aPort);
  if (probe < 0) return false;
  ::close(probe);
  return true;
}

struct TWrkResult {
  double Rps = 0;
  double P99Us = 0;
};

inline double ToMicroseconds(const std::string& aText) {
  const double value = std::atof(aText.c_str());
  if (aText.find("us") != std::string::npos) return value;
  if (aText.find("ms") != std::string::npos) return value * 1000;
  if (aText.find('s') != std::string::npos) return value * 1e6;
  return value;
}

// One wrk run of aSeconds on aUrl with keep-alive at aConnections and
// aHeaders (without line ends); false when wrk is missing or failed, or a
// request was not answered with 2xx on a sound connection.
inline bool RunWrk(const std::string& aUrl, const std::vector<std::string>& aHeaders, int aConnections, int aSeconds,
                   TWrkResult& aResult) {
  const std::string wrk = Which("wrk");
  if (wrk.empty()) return false;
  std::string command = wrk + " -t" + std::to_string(aConnections) + " -c" + std::to_string(aConnections) + " -d" +
                        std::to_string(aSeconds) + "s --latency";
  for (const std::string& header : aHeaders) command += " -H '" + header + "'";
  command += " " + aUrl;
  std::string output;
  if (!Run(command, &output)) return false;
  const size_t rps = output.find("Requests/sec:");
  const size_t p99 = output.find(" 99%");
  if (rps == std::string::npos || p99 == std::string::npos) return false;
  aResult.Rps = std::atof(output.c_str() + rps + 13);
  const size_t value = output.find_first_not_of(' ', p99 + 4);
  aResult.P99Us = ToMicroseconds(output.substr(value, output.find('\n', value) - value));
  if (output.find("Non-2xx") != std::string::npos || output.find("Socket errors") != std::string::npos) {
    std::fprintf(stderr, "%s\n", output.c_str());
    return false;
  }
  return aResult.Rps > 0;
}

// nginx with one worker, its configuration, pid, logs and temporary folders
// in aRoot/nginx, serving aServers (its server blocks); ready once it
// answers on every port of aPorts. Stopped on destruction. A kept-alive
// connection is never ended for its number of requests, as ours is not:
// the TLS rows would otherwise count handshakes.
class TNginx {
 public:
  TNginx(const std::string& aRoot, const std::string& aDefaultType, const std::string& aServers,
         const std::vector<uint16_t>& aPorts) {
    const std::string binary = Which("nginx");
    if (binary.empty()) return;
    std::filesystem::create_directories(aRoot + "/nginx");
    const std::string conf = aRoot + "/nginx/nginx.conf";
    std::ofstream(conf) << "daemon off;\nworker_processes 1;\npid " << aRoot << "/nginx/nginx.pid;\n"
                        << "error_log " << aRoot << "/nginx/error.log;\nevents { worker_connections 1024; }\n"
                        << "http {\n  access_log off;\n  client_body_temp_path " << aRoot << "/nginx/body;\n"
                        << "  proxy_temp_path " << aRoot << "/nginx/proxy;\n  fastcgi_temp_path " << aRoot
                        << "/nginx/fcgi;\n"
                        << "  uwsgi_temp_path " << aRoot << "/nginx/uwsgi;\n  scgi_temp_path " << aRoot
                        << "/nginx/scgi;\n"
                        << "  default_type " << aDefaultType << ";\n  keepalive_requests 100000000;\n"
                        << aServers << "}\n";
    const std::string prefix = aRoot + "/nginx/";
    const char* argv[] = {binary.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), nullptr};
    if (::posix_spawn(&fPid, binary.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) fPid = -1;
    for (int i = 0; i < 300 && fPid > 0 && !fReady; ++i) {
      fReady = true;
      for (uint16_t port : aPorts) fReady = fReady && Listening(port);
      if (!fReady) ::usleep(10000);
    }
  }
  ~TNginx() {
    if (fPid <= 0) return;
    ::kill(fPid, SIGQUIT);
    int status = 0;
    ::waitpid(fPid, &status, 0);
  }
  TNginx(const TNginx&) = delete;
  TNginx& operator=(const TNginx&) = delete;

  bool Ready() const { return fReady; }

 private:
  pid_t fPid = -1;
  bool fReady = false;
};

}  // namespace zbBench
