// The web server fetching one 1 KiB static file over loopback, against
// nginx serving the same file from its own process (one worker, a
// configuration in a scratch folder, one loopback port in clear and
// another over TLS with the same certificate and key as ours) in the same
// run:
//   - StaticFile and TLSStaticFile: wrk with keep-alive at 1 and 8
//     connections, in clear and over TLS;
//   - TLSNewConnections: 1 and 8 clients of this program, each opening
//     TLS connections one after another for one request each (a full
//     handshake every time, no session resumed), so the handshake
//     dominates.
// Each row reports "rps" (requests a second; for new connections, as many
// connections), "p99_us" (99th percentile latency; for new connections
// from connect to the whole reply) and, on nginx's rows, "ours_vs_nginx"
// (our rate over its rate at as many connections; the goal is 0.5 or more
// at 8). wrk and nginx come from "scripts/deps.sh bench" (make bench);
// without them the runs are skipped.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/zbBenchPostgres.h"
#include "bench/zbBenchSupport.h"
#include "bench/zbBenchWeb.h"
#include "tests/web/zbwsTLSTestSupport.h"
#include "web/zbwsBaseWebServer.h"
#include "web/zbwsTLS.h"


namespace {

constexpr int kWebServerSeconds = 3;
constexpr size_t kWebServerFileSize = 1024;

// The scratch folder with DocRoot/one.txt and a throw-away certificate and
// key for localhost and 127.0.0.1 in tls/, removed at the end.
struct TWebServerDocuments {
  TWebServerDocuments() : Root(zbBench::TempDir("zbwsbench")) {
    std::filesystem::create_directories(Root + "/DocRoot");
    std::ofstream(Root + "/DocRoot/one.txt", std::ios::binary) << std::string(kWebServerFileSize, 'x');
    std::filesystem::create_directories(Root + "/tls");
    CertFile = Root + "/tls/cert.pem";
    KeyFile = Root + "/tls/key.pem";
    zbMakeCertificate(CertFile, KeyFile);
    // nginx's worker runs as another user.
    std::filesystem::permissions(Root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  }
  ~TWebServerDocuments() {
    std::error_code ignored;
    std::filesystem::remove_all(Root, ignored);
  }
  std::string Root;
  std::string CertFile;
  std::string KeyFile;
};

TWebServerDocuments& WebServerDocuments() {
  static TWebServerDocuments documents;
  return documents;
}

// Ours, in clear or over TLS with the scratch certificate.
struct TWebServerOurs {
  explicit TWebServerOurs(bool aTLS) {
    Server.SetBaseDir(WebServerDocuments().Root + "/DocRoot");
    Server.SetPort(Port);
    if (aTLS) {
      auto context = std::make_shared<TzbTLSContext>();
      context->SetCertificateFile(WebServerDocuments().CertFile);
      context->SetKeyFile(WebServerDocuments().KeyFile);
      Server.SetTLSContext(context);
    }
    Server.SetActive(true);
  }
  ~TWebServerOurs() { Server.SetActive(false); }
  TzbWebServer Server;
  uint16_t Port = zbBench::FreePort();
};

TWebServerOurs& WebServerOurs(bool aTLS) {
  static TWebServerOurs clear(false);
  static TWebServerOurs secure(true);
  return aTLS ? secure : clear;
}

// nginx over the same DocRoot: Port in clear, TLSPort over TLS (its default
// protocols and ciphers) with our certificate and key.
struct TWebServerNginx {
  uint16_t Port = zbBench::FreePort();
  uint16_t TLSPort = zbBench::FreePort();
  zbBench::TNginx Process{WebServerDocuments().Root, "application/octet-stream",
                          "  server { listen 127.0.0.1:" + std::to_string(Port) + "; root " + WebServerDocuments().Root +
                              "/DocRoot; }\n  server { listen 127.0.0.1:" + std::to_string(TLSPort) + " ssl; root " +
                              WebServerDocuments().Root + "/DocRoot;\n    ssl_certificate " + WebServerDocuments().CertFile +
                              ";\n    ssl_certificate_key " + WebServerDocuments().KeyFile + "; }\n",
                          {Port, TLSPort}};
  bool Ready = Process.Ready();
};

TWebServerNginx& WebServerNginx() {
  static TWebServerNginx nginx;
  return nginx;
}

// One TLS connection for one request: connect, a full handshake that
// verifies the scratch certificate, GET of the file, the whole reply, the
// closing alert. False for any fault or a reply that is not the file.
bool OneConnection(SSL_CTX* aContext, uint16_t aPort) {
  static const std::string kRequest = "GET /one.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const int handle = zbConnectLoopback(aPort);
  if (handle < 0) return false;
  timeval limit{30, 0};
  ::setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Each write goes out at once, as wrk has it.
  const int noDelay = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  SSL* ssl = SSL_new(aContext);
  SSL_set_fd(ssl, handle);
  SSL_set_tlsext_host_name(ssl, "localhost");
  bool ok = SSL_connect(ssl) == 1 &&
            SSL_write(ssl, kRequest.data(), static_cast<int>(kRequest.size())) == static_cast<int>(kRequest.size());
  std::string reply;
  size_t headerEnd = std::string::npos;
  while (ok) {
    headerEnd = reply.find("\r\n\r\n");
    if (headerEnd != std::string::npos && reply.size() >= headerEnd + 4 + kWebServerFileSize) break;
    char buffer[4096];
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0)
      ok = false;
    else
      reply.append(buffer, static_cast<size_t>(n));
  }
  if (ok) {
    std::string header = reply.substr(0, headerEnd + 2);
    std::transform(header.begin(), header.end(), header.begin(), [](unsigned char c) { return std::tolower(c); });
    ok = header.compare(0, 12, "http/1.1 200") == 0 &&
         header.find("\r\ncontent-length: " + std::to_string(kWebServerFileSize) + "\r\n") != std::string::npos &&
         reply.size() == headerEnd + 4 + kWebServerFileSize;
  }
  if (ok) SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(handle);
  ERR_clear_error();
  return ok;
}

// aConnections clients opening connections one after another for
// kWebServerSeconds; false when one failed.
bool RunNewConnections(uint16_t aPort, int aConnections, zbBench::TWrkResult& aResult) {
  ::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, WebServerDocuments().CertFile.c_str(), nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  std::atomic<bool> failed{false};
  std::vector<std::vector<double>> latencies(static_cast<size_t>(aConnections));
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(kWebServerSeconds);
  std::vector<std::thread> clients;
  for (auto& mine : latencies)
    clients.emplace_back([&, mine = &mine] {
      while (!failed.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < end) {
        const auto begun = std::chrono::steady_clock::now();
        if (!OneConnection(context, aPort)) {
          failed = true;
          return;
        }
        mine->push_back(zbBench::Since(begun) * 1e6);
      }
    });
  for (auto& client : clients) client.join();
  const double seconds = zbBench::Since(start);
  SSL_CTX_free(context);
  if (failed) return false;
  std::vector<double> all;
  for (const auto& mine : latencies) all.insert(all.end(), mine.begin(), mine.end());
  if (all.empty()) return false;
  std::sort(all.begin(), all.end());
  aResult.Rps = static_cast<double>(all.size()) / seconds;
  aResult.P99Us = all[(all.size() * 99 + 99) / 100 - 1];
  return true;
}

enum class TWebServerKind { kClear, kTLS, kTLSNewConnections };

bool WebServerMeasure(TWebServerKind aKind, uint16_t aPort, int aConnections, zbBench::TWrkResult& aResult) {
  return aKind == TWebServerKind::kTLSNewConnections ? RunNewConnections(aPort, aConnections, aResult)
                                            : zbBench::RunWrk(std::string(aKind == TWebServerKind::kTLS ? "https" : "http") + "://127.0.0.1:" +
                                                   std::to_string(aPort) + "/one.txt",
                                               {}, aConnections, kWebServerSeconds, aResult);
}

std::map<std::pair<TWebServerKind, int>, double> gOurRates;

template <TWebServerKind kKind>
void BM_Ours(benchmark::State& aState) {
  const TWebServerOurs& ours = WebServerOurs(kKind != TWebServerKind::kClear);
  const int connections = static_cast<int>(aState.range(0));
  zbBench::TWrkResult result;
  for (auto _ : aState) {
    if (!WebServerMeasure(kKind, ours.Port, connections, result)) {
      aState.SkipWithError("a run failed, or wrk is missing (make bench installs it)");
      return;
    }
    aState.SetIterationTime(kWebServerSeconds);
  }
  gOurRates[{kKind, connections}] = result.Rps;
  aState.counters["rps"] = result.Rps;
  aState.counters["p99_us"] = result.P99Us;
}

template <TWebServerKind kKind>
void BM_Nginx(benchmark::State& aState) {
  const TWebServerNginx& nginx = WebServerNginx();
  const int connections = static_cast<int>(aState.range(0));
  if (!nginx.Ready) {
    aState.SkipWithError("no nginx (make bench installs it)");
    return;
  }
  zbBench::TWrkResult result;
  for (auto _ : aState) {
    if (!WebServerMeasure(kKind, kKind == TWebServerKind::kClear ? nginx.Port : nginx.TLSPort, connections, result)) {
      aState.SkipWithError("a run failed, or wrk is missing (make bench installs it)");
      return;
    }
    aState.SetIterationTime(kWebServerSeconds);
  }
  aState.counters["rps"] = result.Rps;
  aState.counters["p99_us"] = result.P99Us;
  if (gOurRates[{kKind, connections}] > 0)
    aState.counters["ours_vs_nginx"] = gOurRates[{kKind, connections}] / result.Rps;
}

}  // namespace

#define ZB_WEB_BENCH(aName, aFunction)                                                                     \
  BENCHMARK(aFunction)->Name(aName)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
ZB_WEB_BENCH("BM_WebServerStaticFile", BM_Ours<TWebServerKind::kClear>);
ZB_WEB_BENCH("BM_NginxStaticFile", BM_Nginx<TWebServerKind::kClear>);
ZB_WEB_BENCH("BM_WebServerTLSStaticFile", BM_Ours<TWebServerKind::kTLS>);
ZB_WEB_BENCH("BM_NginxTLSStaticFile", BM_Nginx<TWebServerKind::kTLS>);
ZB_WEB_BENCH("BM_WebServerTLSNewConnections", BM_Ours<TWebServerKind::kTLSNewConnections>);
ZB_WEB_BENCH("BM_NginxTLSNewConnections", BM_Nginx<TWebServerKind::kTLSNewConnections>);
