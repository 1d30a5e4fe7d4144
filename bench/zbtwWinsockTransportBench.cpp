// The pooled transport over loopback TCP.
//
// Round trips: an empty request and its empty reply at 1, 8 and 64 clients
// (benchmark threads, each its own request on one logged-on session of one
// sending transport, so the client pool holds a connection per thread),
// against the raw echo server with the same 32-byte framing: a blocking
// thread per client that frames and echoes and does nothing else. The
// ratio of the two is what the transport's own path costs.
//
// Idle connections: 5,000 registered connections that send a heartbeat
// every second, held by one listening transport. Reported once: resident
// memory per connection (the process's growth over the connections, both
// ends in this process, the client ends being bare sockets) and the
// process's thread count while they are held.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbBenchTcp.h"
#include "bench/zbRawEchoServer.h"
#include "transport/zbllTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

constexpr int kIdleConnections = 5000;
constexpr uint32_t kHeartbeatMs = 1000;

using zbBench::FreePort;

using zbBench::TEmptyHandler;

std::unique_ptr<TzbWinsockTransport> NewServer(uint16_t aPort, TEmptyHandler& aHandler) {
  return zbBench::Listen("BenchServer", "BenchServer", aPort, aHandler);
}

// One listening and one sending transport with a session, for the whole run.
struct TPair {
  TEmptyHandler ServerHandler;
  uint16_t Port = FreePort();
  std::unique_ptr<TzbWinsockTransport> Server = NewServer(Port, ServerHandler);
  zbBench::TTcpClient Client{"BenchClient", "BenchServer", Port, "bench", "bench", 3000};
};

TPair& WinsockTransportPair() {
  static TPair* sPair = new TPair();  // lives as long as the program
  return *sPair;
}

void BM_WinsockTransportRawEchoEmptyRequest(benchmark::State& aState) {
  zbBench::TRawEchoClient client(zbBench::StartedEchoServer().Port());
  const std::vector<uint8_t> request = zbBench::RawEchoMessage(zbHeaderSize);
  std::vector<uint8_t> answer;
  for (auto _ : aState) client.RoundTrip(request.data(), request.size(), answer);
  if (answer != request) zbBench::Fail("the echo differs from the request");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_WinsockTransportRawEchoEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

struct TWinsockTransportReply {
  uint32_t Error = 1;
  int32_t Length = -1;
};

void WinsockTransportOnReply(TzbMsgID, uint32_t aErrorCode, const void*, int32_t aLength, void* aCookie) {
  auto* reply = static_cast<TWinsockTransportReply*>(aCookie);
  reply->Error = aErrorCode;
  reply->Length = aLength;
}

void BM_WinsockEmptyRequest(benchmark::State& aState) {
  TPair& pair = WinsockTransportPair();
  TzbWinsockTransport& client = pair.Client.Transport();
  const TzbSessionID session = pair.Client.Session();
  TWinsockTransportReply reply;
  for (auto _ : aState) {
    client.Request(0, session, 0, 801, 0, nullptr, 0, WinsockTransportOnReply, &reply);
    if (reply.Error != 0) zbBench::Fail("a request failed");
  }
  if (reply.Length != 0) zbBench::Fail("the reply was not empty");
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()));
}
BENCHMARK(BM_WinsockEmptyRequest)->Threads(1)->Threads(8)->Threads(64)->UseRealTime();

int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

// Both ends of every connection live in this process.
void RaiseHandleLimit(rlim_t aNeeded) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) zbBench::Fail("getrlimit");
  if (limit.rlim_cur >= aNeeded) return;
  if (limit.rlim_max < aNeeded) zbBench::Fail("the hard limit of open files is below what the run needs");
  limit.rlim_cur = aNeeded;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) zbBench::Fail("setrlimit");
}

void SendFrame(int aSocket, TzbTransportID aTransport, uint8_t aType, const uint8_t* aBody, uint32_t aLength) {
  TzbMessageFrame frame;
  zbFrameMessage(frame, zbHeaderVersion, aTransport, 0, 0, 0, aType, 0, 0, 0, aLength);
  std::vector<uint8_t> bytes(frame.HeaderBytes.begin(), frame.HeaderBytes.end());
  bytes.insert(bytes.end(), aBody, aBody + aLength);
  if (::send(aSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    zbBench::Fail("send");
}

void BM_WinsockIdleConnections(benchmark::State& aState) {
  RaiseHandleLimit(2 * kIdleConnections + 1024);
  TEmptyHandler handler;
  const uint16_t port = FreePort();
  for (auto _ : aState) {
    auto server = NewServer(port, handler);
    const int64_t before = ResidentBytes();
    const int threadsBefore = ProcessThreads();
    std::vector<int> clients;
    std::vector<TzbTransportID> ids;
    uint8_t interval[4];
    zbPutUInt32(interval, kHeartbeatMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    for (int i = 0; i < kIdleConnections; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        zbBench::Fail("connect");
      SendFrame(s, 0, zbmtRegisterTransport, interval, sizeof interval);
      uint8_t answer[zbHeaderSize + 4];
      size_t got = 0;
      while (got < sizeof answer) {
        const ssize_t n = ::recv(s, answer + got, sizeof answer - got, 0);
        if (n <= 0) zbBench::Fail("registration");
        got += static_cast<size_t>(n);
      }
      clients.push_back(s);
      ids.push_back(zbDecodeHeader(answer).bhTransportID);
    }
    // Two rounds of heartbeats while the connections are held.
    for (int round = 0; round < 2; ++round) {
      for (size_t i = 0; i < clients.size(); ++i) SendFrame(clients[i], ids[i], zbmtHeartbeat, nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(kHeartbeatMs));
    }
    if (server->ServerConnectionCount() != kIdleConnections || server->RemoteTransportCount() != kIdleConnections)
      zbBench::Fail("a connection was lost");
    aState.counters["bytes_per_connection"] =
        static_cast<double>(ResidentBytes() - before) / static_cast<double>(kIdleConnections);
    aState.counters["threads_added"] = ProcessThreads() - threadsBefore;
    aState.counters["server_workers"] = server->ServerThreadCount();
    aState.counters["process_threads"] = ProcessThreads();
    for (int s : clients) ::close(s);
    server->SetActive(false);
  }
}
BENCHMARK(BM_WinsockIdleConnections)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
