// The web server fetching one 1 KiB static file over loopback with
// keep-alive, driven by wrk at 1 and 8 connections, against nginx serving
// the same file from its own process (one worker, a configuration in a
// scratch folder, on another loopback port) in the same run. Each
// benchmark is one wrk run: "rps" (requests a second), "p99_us" (99th
// percentile latency) and, on nginx's rows, "ours_vs_nginx" (our rate over
// its rate at as many connections; the goal is 0.5 or more at 8). wrk and nginx come from "scripts/deps.sh bench"
// (make bench); without them the runs are skipped.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "web/zbwsBaseWebServer.h"

extern char** environ;

namespace {

constexpr int kSeconds = 3;

std::string Which(const char* aName) {
  for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
    const std::string path = std::string(folder) + aName;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// The scratch folder with DocRoot/one.txt, removed at the end.
struct TDocuments {
  TDocuments() : Root(zbBench::TempDir("zbwsbench")) {
    std::filesystem::create_directories(Root + "/DocRoot");
    std::ofstream(Root + "/DocRoot/one.txt", std::ios::binary) << std::string(1024, 'x');
    // nginx's worker runs as another user.
    std::filesystem::permissions(Root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  }
  ~TDocuments() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  std::string Root;
};

TDocuments& Documents() {
  static TDocuments documents;
  return documents;
}

struct TOurs {
  TOurs() {
    Server.SetBaseDir(Documents().Root + "/DocRoot");
    Server.SetPort(Port);
    Server.SetActive(true);
  }
  ~TOurs() { Server.SetActive(false); }
  TzbWebServer Server;
  uint16_t Port = zbBench::FreePort();
};

// nginx in the foreground, as a child of this program.
struct TNginx {
  TNginx() {
    const std::string binary = Which("nginx");
    if (binary.empty()) return;
    const std::string& root = Documents().Root;
    std::filesystem::create_directories(root + "/nginx");
    std::ofstream(root + "/nginx/nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << root << "/nginx/nginx.pid;\n"
        << "error_log " << root << "/nginx/error.log;\nevents { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n  client_body_temp_path " << root << "/nginx/body;\n"
        << "  proxy_temp_path " << root << "/nginx/proxy;\n  fastcgi_temp_path " << root << "/nginx/fcgi;\n"
        << "  uwsgi_temp_path " << root << "/nginx/uwsgi;\n  scgi_temp_path " << root << "/nginx/scgi;\n"
        << "  default_type application/octet-stream;\n"
        << "  server { listen 127.0.0.1:" << Port << "; root " << root << "/DocRoot; }\n}\n";
    const std::string conf = root + "/nginx/nginx.conf";
    const std::string prefix = root + "/nginx/";
    const char* argv[] = {binary.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), nullptr};
    if (::posix_spawn(&Pid, binary.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) Pid = -1;
    // Ready once it answers.
    for (int i = 0; i < 300 && Pid > 0; ++i) {
      const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(Port);
      const bool up = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(probe);
      if (up) {
        Ready = true;
        break;
      }
      ::usleep(10000);
    }
  }
  ~TNginx() {
    if (Pid <= 0) return;
    ::kill(Pid, SIGQUIT);
    int status = 0;
    ::waitpid(Pid, &status, 0);
  }
  pid_t Pid = -1;
  bool Ready = false;
  uint16_t Port = zbBench::FreePort();
};

struct TWrkResult {
  double Rps = 0;
  double P99Us = 0;
};

double ToMicroseconds(const std::string& aText) {
  const double value = std::atof(aText.c_str());
  if (aText.find("us") != std::string::npos) return value;
  if (aText.find("ms") != std::string::npos) return value * 1000;
  if (aText.find('s') != std::string::npos) return value * 1e6;
  return value;
}

// One wrk run; false when wrk is missing or failed.
bool RunWrk(uint16_t aPort, int aConnections, TWrkResult& aResult) {
  const std::string wrk = Which("wrk");
  if (wrk.empty()) return false;
  std::string output;
  const std::string command = wrk + " -t" + std::to_string(aConnections) + " -c" + std::to_string(aConnections) +
                              " -d" + std::to_string(kSeconds) + "s --latency http://127.0.0.1:" +
                              std::to_string(aPort) + "/one.txt";
  if (!zbBench::Run(command, &output)) return false;
  const size_t rps = output.find("Requests/sec:");
  const size_t p99 = output.find(" 99%");
  if (rps == std::string::npos || p99 == std::string::npos) return false;
  aResult.Rps = std::atof(output.c_str() + rps + 13);
  const size_t value = output.find_first_not_of(' ', p99 + 4);
  aResult.P99Us = ToMicroseconds(output.substr(value, output.find('\n', value) - value));
  // Every request must have been answered with the file.
  if (output.find("Non-2xx") != std::string::npos) {
    std::fprintf(stderr, "%s\n", output.c_str());
    return false;
  }
  return aResult.Rps > 0;
}

std::map<int, double> gOurRates;

void BM_WebServerStaticFile(benchmark::State& aState) {
  static TOurs ours;
  const int connections = static_cast<int>(aState.range(0));
  TWrkResult result;
  for (auto _ : aState) {
    if (!RunWrk(ours.Port, connections, result)) {
      aState.SkipWithError("wrk failed or is missing (make bench installs it)");
      return;
    }
    aState.SetIterationTime(kSeconds);
  }
  gOurRates[connections] = result.Rps;
  aState.counters["rps"] = result.Rps;
  aState.counters["p99_us"] = result.P99Us;
}

void BM_NginxStaticFile(benchmark::State& aState) {
  static TNginx nginx;
  const int connections = static_cast<int>(aState.range(0));
  if (!nginx.Ready) {
    aState.SkipWithError("no nginx (make bench installs it)");
    return;
  }
  TWrkResult result;
  for (auto _ : aState) {
    if (!RunWrk(nginx.Port, connections, result)) {
      aState.SkipWithError("wrk failed or is missing (make bench installs it)");
      return;
    }
    aState.SetIterationTime(kSeconds);
  }
  aState.counters["rps"] = result.Rps;
  aState.counters["p99_us"] = result.P99Us;
  if (gOurRates[connections] > 0) aState.counters["ours_vs_nginx"] = gOurRates[connections] / result.Rps;
}

}  // namespace

BENCHMARK(BM_WebServerStaticFile)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NginxStaticFile)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
