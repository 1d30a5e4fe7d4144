// Many clients at once over named pipes: 64 sending transports, one thread
// each, send 1,000 requests each to one listening transport whose handler
// echoes them. Most bodies are small; every 64th (256th under
// ThreadSanitizer) is up to 1 MiB, so large
// multi-part messages are always in flight beside small ones. Each request
// must be answered exactly once with its own id and its own body.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/transport/zbtnNamedPipeTestSupport.h"
#include "transport/zbtnNamedPipeTransport.h"

using namespace zbPipeTest;
using namespace zbTestMedium;

namespace {

constexpr int kClients = 64;
constexpr int kRequestsPerClient = 1000;
constexpr uint32_t kMaxBody = 1u << 20;
#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer checks every byte copied: fewer large bodies keep the run
// within the test's time limit.
constexpr int kLargeEvery = 256;
#else
constexpr int kLargeEvery = 64;
#endif

std::vector<uint8_t> Body(TzbMsgID aID, int aRequest) {
  uint32_t state = aID * 2654435761u | 1;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  const uint32_t size = aRequest % kLargeEvery == 0 ? next() % (kMaxBody + 1) : next() % 2048;
  std::vector<uint8_t> body(size);
  for (uint8_t& b : body) b = static_cast<uint8_t>(next());
  return body;
}

struct TLoadReply {
  TzbMsgID Expected = 0;
  const std::vector<uint8_t>* Body = nullptr;
  int Calls = 0;
  bool Matches = false;
};

void CheckReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen,
                void* aReplyCookie) {
  auto* reply = static_cast<TLoadReply*>(aReplyCookie);
  ++reply->Calls;
  const std::vector<uint8_t>& body = *reply->Body;
  reply->Matches = aErrorCode == 0 && aMsgID == reply->Expected && aReplyDataLen >= 0 &&
                   size_t(aReplyDataLen) == body.size() &&
                   (body.empty() || std::memcmp(aReplyData, body.data(), body.size()) == 0);
}

TEST(NamedPipeLoadThreads, SixtyFourClientsGetEachOfTheirThousandRequestsAnsweredOnce) {
  TRuntimeFolder folder;
  std::unique_ptr<TTestHandler> handler(new TTestHandler("ServerHandler"));
  std::unique_ptr<TzbNamedPipeTransport> server = NewPipeTransport(zbtmListen, "Server", handler.get());
  server->SetActive(true);

  std::vector<std::unique_ptr<TzbNamedPipeTransport>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(NewPipeTransport(zbtmSend, "Client" + std::to_string(i), nullptr));
    // Every other client compresses.
    clients.back()->SetCompressType(i % 2 ? 1 : 0);
    clients.back()->SetActive(true);
  }
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      TzbNamedPipeTransport& client = *clients[c];
      TzbSessionID session = 0;
      int32_t serverVersion = 0;
      if (client.EstablishConnection(0, "load", "pw", 0, 41201, serverVersion, session) != 0) {
        wrong.fetch_add(kRequestsPerClient);
        return;
      }
      for (int r = 0; r < kRequestsPerClient; ++r) {
        const TzbMsgID id = 0x10000u + uint32_t(c) * 10000u + uint32_t(r);
        const std::vector<uint8_t> body = Body(id, r);
        TLoadReply reply;
        reply.Expected = id;
        reply.Body = &body;
        client.Request(0, session, 0, id, 0, body.data(), static_cast<int32_t>(body.size()), CheckReply, &reply);
        if (reply.Calls != 1 || !reply.Matches)
          wrong.fetch_add(1);
        else
          answered.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load(), kClients * kRequestsPerClient);
  for (auto& client : clients) {
    EXPECT_FALSE(client->Failed());
    client->SetActive(false);
  }
  server->SetActive(false);
  EXPECT_EQ(server->ServerConnectionCount(), 0);
  EXPECT_EQ(server->WaitingServerConnections(), 0);
}

}  // namespace
