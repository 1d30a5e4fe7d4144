// Many clients at once: 64 threads on two sending transports (one that
// compresses, one that does not) send requests and posts of 1 byte to 1 MiB
// to one listening transport whose handler echoes every message. Each
// request must be answered exactly once, with its own id and its own body;
// every post must be served.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/transport/zbptTestMedium.h"
#include "transport/zbptBasePooledTransport.h"

using namespace zbTestMedium;

namespace {

constexpr int kThreads = 64;
#if defined(__SANITIZE_THREAD__)
// Under the sanitizers every size class still comes at least once per
// thread.
constexpr int kMessagesPerThread = 21;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kMessagesPerThread = 42;
#else
constexpr int kMessagesPerThread = 1000;
#endif
constexpr uint32_t kMaxBody = 1u << 20;
constexpr int kSizeClasses = 21;  // 2^0 .. 2^20 bytes

// Message m of thread t: its id, and whether it is a post (every fourth).
TzbMsgID MessageID(int aThread, int aMessage) { return 0x10000u + uint32_t(aThread) * 10000u + uint32_t(aMessage); }
bool IsPost(int aMessage) { return aMessage % 4 == 3; }

// A body of 1 byte to 1 MiB: the size class walks all 21 powers of two, the
// size within the class and the content follow from the id. Even ids get
// compressible content, odd ones noise.
std::vector<uint8_t> Body(TzbMsgID aID, int aMessage) {
  const int sizeClass = aMessage % kSizeClasses;
  uint32_t size = 1u << sizeClass;
  if (sizeClass < kSizeClasses - 1) size += (aID * 2654435761u) % size;
  size = std::min(size, kMaxBody);
  std::vector<uint8_t> body(size);
  uint32_t state = aID | 1;
  for (uint32_t i = 0; i < size; ++i) {
    if (aID % 2 == 0) {
      body[i] = static_cast<uint8_t>((aID >> (8 * (i % 4))) + i / 64);
    } else {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      body[i] = static_cast<uint8_t>(state);
    }
  }
  return body;
}

struct TLoadReply {
  TzbMsgID Expected = 0;
  std::vector<uint8_t> Body;
  int Calls = 0;
  bool Matches = false;
  uint32_t ErrorCode = 0;
};

void CheckReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen,
                void* aReplyCookie) {
  auto* reply = static_cast<TLoadReply*>(aReplyCookie);
  ++reply->Calls;
  reply->ErrorCode = aErrorCode;
  reply->Matches = aMsgID == reply->Expected && aReplyDataLen >= 0 &&
                   size_t(aReplyDataLen) == reply->Body.size() &&
                   (reply->Body.empty() || std::memcmp(aReplyData, reply->Body.data(), reply->Body.size()) == 0);
}

// aScripted: the server's part is played at the level of whole messages
// (logon, requests and posts echoed as they came, compressed or not)
// instead of by its records and command handler.
void RunLoad(bool aScripted) {
  TTestNetwork network;
  std::unique_ptr<TTestHandler> serverHandler(new TTestHandler("ServerHandler"));
  std::unique_ptr<TTestPooledTransport> server(new TTestPooledTransport(network, zbtmListen, "Server"));
  server->SetCommandHandler(serverHandler.get());
  server->SetWatchdogInterval(0);
  TTestScriptedServer script;
  if (aScripted) {
    script.Install(*server);
    script.SetOnOther([&](TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader, const uint8_t*, uint64_t) {
      if (aHeader.bhMsgType != zbmtLogon) return false;
      const auto reply = zbWriteLogonReply(1, 41201);
      server->Write(aConnection, aHeader.bhTransportID, 1, 0, zbLogonMsgID, zbmtLogonReply, 0, 0, 0, reply.data(),
                    static_cast<uint32_t>(reply.size()));
      return true;
    });
  }
  server->SetActive(true);
  auto served = [&] { return aScripted ? script.Requests + script.Posts : serverHandler->Processed.load(); };

  std::unique_ptr<TTestHandler> clientHandler(new TTestHandler("ClientHandler"));
  std::unique_ptr<TTestPooledTransport> clients[2];
  for (int i = 0; i < 2; ++i) {
    clients[i].reset(new TTestPooledTransport(network, zbtmSend, i == 0 ? "Plain" : "Zip"));
    clients[i]->SetCommandHandler(clientHandler.get());
    clients[i]->SetHeartbeatInterval(0);
    clients[i]->SetCompressType(i == 0 ? 0 : 1);
    clients[i]->SetActive(true);
  }

  std::atomic<int> wrongReplies{0};
  std::atomic<int> requests{0};
  std::atomic<int> posts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TTestPooledTransport& client = *clients[t % 2];
      TzbSessionID session = 0;
      int32_t serverVersion = 0;
      if (client.EstablishConnection(0, "load", "pw", 0, 41201, serverVersion, session) != 0) {
        wrongReplies.fetch_add(kMessagesPerThread);
        return;
      }
      for (int m = 0; m < kMessagesPerThread; ++m) {
        const TzbMsgID id = MessageID(t, m);
        const std::vector<uint8_t> body = Body(id, m);
        if (IsPost(m)) {
          client.Post(0, session, 0, id, body.data(), static_cast<int32_t>(body.size()), 0);
          posts.fetch_add(1);
          continue;
        }
        TLoadReply reply;
        reply.Expected = id;
        reply.Body = body;
        client.Request(0, session, 0, id, 0, body.data(), static_cast<int32_t>(body.size()), CheckReply, &reply);
        requests.fetch_add(1);
        if (reply.Calls != 1 || !reply.Matches || reply.ErrorCode != 0) wrongReplies.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(wrongReplies, 0);
  EXPECT_EQ(requests + posts, kThreads * kMessagesPerThread);
  // Posts are served after their senders moved on.
  for (int i = 0; i < 2000 && served() < requests + posts; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(served(), requests + posts);
  // Steady traffic reuses connections: no thread ever held more than one.
  for (auto& client : clients) {
    EXPECT_FALSE(client->Failed());
    EXPECT_LE(client->ClientConnectionCount(), kThreads / 2 + 1);
  }
  for (auto& client : clients) client->SetActive(false);
  server->SetActive(false);
  EXPECT_EQ(server->ServerConnectionCount(), 0);
}

TEST(PooledLoad, SixtyFourClientThreadsGetEachOfTheirRequestsAnsweredOnceByAnEchoingHandler) { RunLoad(false); }

TEST(PooledLoad, SixtyFourClientThreadsGetEachOfTheirRequestsAnsweredOnceByAScriptedServer) { RunLoad(true); }

}  // namespace
