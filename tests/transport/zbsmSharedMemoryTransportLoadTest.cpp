// Many clients at once over shared memory: 64 client threads, each sending
// 1,000 requests of random sizes (most within one piece, some of several),
// to one listening transport whose handler echoes them. Each request must
// be answered exactly once with its own id and its own body. One run keeps
// everything in this process; the other puts the server here and the
// clients in four other processes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/transport/zbptTestMedium.h"
#include "tests/transport/zbsmSharedMemoryTestSupport.h"
#include "transport/zbsmSharedMemoryTransport.h"

using namespace zbsmTest;
using zbTestMedium::TTestHandler;

namespace {

constexpr int kClients = 64;
constexpr int kRequestsPerClient = 1000;
constexpr int kClientTransports = 4;  // the threads share them, as a process's sessions do

TzbMsgID MessageID(int aClient, int aRequest) { return 0x20000u + uint32_t(aClient) * 10000u + uint32_t(aRequest); }

// Mostly small bodies, some up to one piece, a few of several pieces.
std::vector<uint8_t> Body(TzbMsgID aID) {
  uint32_t state = aID * 2654435761u | 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const uint32_t kind = next() % 100;
  const uint32_t size = kind < 80 ? next() % 4096 : kind < 97 ? next() % 65536 : next() % 200000;
  std::vector<uint8_t> body(size);
  for (uint8_t& b : body) b = static_cast<uint8_t>(next());
  return body;
}

struct TReply {
  TzbMsgID Expected = 0;
  const std::vector<uint8_t>* Body = nullptr;
  int Calls = 0;
  bool Matches = false;
};

void CheckReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  auto* reply = static_cast<TReply*>(aCookie);
  ++reply->Calls;
  reply->Matches = aErrorCode == 0 && aMsgID == reply->Expected && aLength >= 0 &&
                   size_t(aLength) == reply->Body->size() &&
                   (aLength == 0 || std::memcmp(aData, reply->Body->data(), size_t(aLength)) == 0);
}

std::unique_ptr<TzbSharedMemoryTransport> MakeTransport(TzbTransportMode aMode, uint16_t aPort,
                                                        const std::string& aServerName) {
  auto transport = std::make_unique<TzbSharedMemoryTransport>(nullptr);
  transport->SetMode(aMode);
  transport->SetTransportScope(smtsLocal);
  transport->SetPort(aPort);
  transport->SetServerName(aServerName);
  transport->SetHeartbeatInterval(0);
  transport->SetWatchdogInterval(0);
  return transport;
}

// Clients aFirst .. aFirst + aCount - 1 on aTransports; answers the number of
// requests that came back right.
int RunClients(std::vector<std::unique_ptr<TzbSharedMemoryTransport>>& aTransports, int aFirst, int aCount) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int c = aFirst; c < aFirst + aCount; ++c) {
    threads.emplace_back([&, c] {
      TzbSharedMemoryTransport& transport = *aTransports[size_t(c) % aTransports.size()];
      TzbSessionID session = 0;
      int32_t serverVersion = 0;
      // A client waits at most 2 s for its turn on the listener section and
      // then fails, as a real one would: with 64 connecting at once on a busy
      // machine a turn can take longer, so a refused connect is tried again.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        try {
          if (transport.EstablishConnection(0, "load", "pw", 0, zbVersionNumber, serverVersion, session) == 0) break;
        } catch (const Exception&) {
        }
        if (std::chrono::steady_clock::now() > deadline) return;
      }
      for (int r = 0; r < kRequestsPerClient; ++r) {
        const TzbMsgID id = MessageID(c, r);
        const std::vector<uint8_t> body = Body(id);
        TReply reply;
        reply.Expected = id;
        reply.Body = &body;
        try {
          transport.Request(0, session, 0, id, 0, body.empty() ? nullptr : body.data(), int32_t(body.size()), CheckReply,
                            &reply);
        } catch (const Exception&) {
          continue;
        }
        if (reply.Calls == 1 && reply.Matches) good.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return good.load();
}

class SharedMemoryLoadTest : public TSharedMemoryTest {};

TEST_F(SharedMemoryLoadTest, SixtyFourClientsInOneProcess) {
  const std::string name = "Load" + std::to_string(::getpid());
  TTestHandler handler("Handler");
  auto server = MakeTransport(zbtmListen, Port(), name);
  server->SetCommandHandler(&handler);
  server->SetActive(true);
  std::vector<std::unique_ptr<TzbSharedMemoryTransport>> clients;
  for (int i = 0; i < kClientTransports; ++i) {
    clients.push_back(MakeTransport(zbtmSend, Port(), name));
    clients.back()->SetActive(true);
  }
  EXPECT_EQ(RunClients(clients, 0, kClients), kClients * kRequestsPerClient);
  EXPECT_EQ(handler.Processed.load(), kClients * kRequestsPerClient);
  clients.clear();
  server.reset();
}

TEST_F(SharedMemoryLoadTest, SixtyFourClientsInFourOtherProcesses) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer lets no forked child start threads";
#endif
  const std::string name = "LoadP" + std::to_string(::getpid());
  const uint16_t port = Port();
  // The children start before any thread of this process does.
  std::vector<pid_t> children;
  std::vector<int> goPipes;
  for (int p = 0; p < kClientTransports; ++p) {
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(go[1]);
      char ok = 0;
      if (::read(go[0], &ok, 1) != 1) ::_exit(3);
      int good = 0;
      try {
        std::vector<std::unique_ptr<TzbSharedMemoryTransport>> transports;
        transports.push_back(MakeTransport(zbtmSend, port, name));
        transports.back()->SetActive(true);
        const int perProcess = kClients / kClientTransports;
        good = RunClients(transports, p * perProcess, perProcess);
        transports.clear();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(good == (kClients / kClientTransports) * kRequestsPerClient ? 0 : 1);
    }
    ::close(go[0]);
    children.push_back(child);
    goPipes.push_back(go[1]);
  }
  TTestHandler handler("Handler");
  auto server = MakeTransport(zbtmListen, port, name);
  server->SetCommandHandler(&handler);
  server->SetActive(true);
  for (int fd : goPipes) {
    const char ok = 1;
    EXPECT_EQ(::write(fd, &ok, 1), 1);
    ::close(fd);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(handler.Processed.load(), kClients * kRequestsPerClient);
  server.reset();
}

}  // namespace
