// A listening pooled transport that stops while its clients talk to it:
// requests held inside the handler until the stop has begun, and clients
// that log on and off in a loop while the server stops and starts again.
// Each stop must end, answer every request once and leave no connection,
// record or engine session behind.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllException.h"
#include "tests/transport/zbptTestMedium.h"
#include "transport/zbptBasePooledTransport.h"

using namespace zbTestMedium;

namespace {

constexpr int32_t kStopClientVersion = 41201;

// Waits for aCondition, at most 30 s.
template <class F>
bool WaitUntil(F&& aCondition) {
  for (int i = 0; i < 6000; ++i) {
    if (aCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return aCondition();
}

// Counts the engine sessions it opens.
class TCountingHandler : public TTestHandler {
  ZB_CLASS(TCountingHandler, TTestHandler)

 public:
  using TTestHandler::TTestHandler;

  uint32_t bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aFrom, uint32_t aTimeout, int32_t aClientVersion,
                         TzbSessionID& aSessionID, int32_t& aServerVersion) override {
    RunBeforeAddSession();
    const uint32_t error = TTestHandler::bchAddSession(aTransport, aUserName, aPassword, aFrom, aTimeout,
                                                       aClientVersion, aSessionID, aServerVersion);
    if (error == 0) Opened.fetch_add(1);
    return error;
  }

  std::atomic<int> Opened{0};
  // Runs before a session is opened (on the worker that serves the logon).
  std::function<void()> BeforeAddSession;

 protected:
  void RunBeforeAddSession() {
    if (BeforeAddSession) BeforeAddSession();
  }
};

// Nothing of the stopped server is left, and every engine session it
// opened was closed exactly once.
void ExpectStoppedClean(TTestPooledTransport& aServer, TCountingHandler& aHandler) {
  EXPECT_EQ(aServer.State(), zbsInactive);
  EXPECT_EQ(aServer.ServerThreadCount(), 0);
  EXPECT_EQ(aServer.ServerConnectionCount(), 0);
  EXPECT_EQ(aServer.RemoteTransportCount(), 0);
  EXPECT_EQ(aServer.RemoteSessionCount(), 0);
  const std::vector<TzbSessionID> removed = aHandler.RemovedSessions();
  EXPECT_EQ(static_cast<int>(removed.size()), aHandler.Opened.load());
  EXPECT_EQ(std::set<TzbSessionID>(removed.begin(), removed.end()).size(), removed.size());
}

struct TStopServer {
  TTestNetwork Network;
  std::unique_ptr<TCountingHandler> Handler{new TCountingHandler("ServerHandler")};
  std::unique_ptr<TTestPooledTransport> Server{new TTestPooledTransport(Network, zbtmListen, "Server")};

  TStopServer() {
    Server->SetCommandHandler(Handler.get());
    Server->SetWatchdogInterval(0);
  }
  ~TStopServer() {
    Server.reset();
    Handler.reset();
  }
};

// Requests inside the handler when the stop begins: the handler then asks
// its client through the session callback and answers. The stop waits for
// them, each request is answered once, and nothing is left.
TEST(PooledLoadStop, RequestsRunningWhenTheStopBeginsAreAnsweredOnceAndLeaveNothing) {
  constexpr int kClients = 4;
  TStopServer s;
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
  s.Handler->OnProcess = [&](TzbDataMessage& aMsg) {
    entered.fetch_add(1);
    EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
    TzbIntf<IInterface> callback = TzbBaseTransport::GetSessionCallback();
    if (TzbIntf<IzbSessionCallback> calls = callback.Query<IzbSessionCallback>()) {
      TTestReply asked;
      calls->Request(0, 700, 1000, "?", 1, zbTestReplyInto, &asked);
      EXPECT_EQ(asked.Calls, 1);
    }
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  s.Server->SetActive(true);

  std::unique_ptr<TTestHandler> clientHandler(new TTestHandler("ClientHandler"));
  std::vector<std::unique_ptr<TTestPooledTransport>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(new TTestPooledTransport(s.Network, zbtmSend, "Client" + std::to_string(i)));
    clients.back()->SetCommandHandler(clientHandler.get());
    clients.back()->SetHeartbeatInterval(0);
    clients.back()->SetCallbackThreadCount(1);
    clients.back()->SetActive(true);
  }
  std::vector<TTestReply> replies(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      TzbSessionID session = 0;
      int32_t serverVersion = 0;
      ASSERT_EQ(clients[i]->EstablishConnection(0, "stop", "pw", 5000, kStopClientVersion, serverVersion, session), 0u);
      zbTestCallbacksReady(*clients[i]);
      replies[i] = zbTestRequest(*clients[i], 100 + i, {1, 2, 3}, session);
    });
  ASSERT_TRUE(WaitUntil([&] { return entered.load() == kClients; }));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    s.Server->SetActive(false);
    stopped.store(true);
  });
  ASSERT_TRUE(WaitUntil([&] { return !s.Server->ServerStarted(); }));
  release.store(true);
  EXPECT_TRUE(WaitUntil([&] { return stopped.load(); })) << "the stop did not end within 30 s";
  stopper.join();
  for (std::thread& thread : threads) thread.join();
  for (const TTestReply& reply : replies) EXPECT_EQ(reply.Calls, 1);
  ExpectStoppedClean(*s.Server, *s.Handler);
  for (auto& client : clients) client->SetActive(false);
}

// A sending transport that stops while one of its requests waits for the
// answer: the stop ends the request with 11276 and frees its connection
// only once the request let go of it; a restart then works as before.
TEST(PooledLoadStop, AClientStoppingWhileItsRequestRunsEndsItWith11276) {
  TStopServer s;
  std::atomic<bool> entered{false};
  std::atomic<bool> clientStopped{false};
  s.Handler->OnProcess = [&](TzbDataMessage& aMsg) {
    entered.store(true);
    EXPECT_TRUE(WaitUntil([&] { return clientStopped.load(); }));
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  s.Server->SetActive(true);
  std::unique_ptr<TTestHandler> clientHandler(new TTestHandler("ClientHandler"));
  std::unique_ptr<TTestPooledTransport> client(new TTestPooledTransport(s.Network, zbtmSend, "Client"));
  client->SetCommandHandler(clientHandler.get());
  client->SetHeartbeatInterval(0);
  client->SetCallbackThreadCount(1);
  client->SetActive(true);
  TzbSessionID session = 0;
  int32_t serverVersion = 0;
  ASSERT_EQ(client->EstablishConnection(0, "stop", "pw", 5000, kStopClientVersion, serverVersion, session), 0u);
  TTestReply reply;
  std::thread requester([&] { reply = zbTestRequest(*client, 300, {7}, session); });
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  client->SetActive(false);
  clientStopped.store(true);
  requester.join();
  EXPECT_EQ(reply.Calls, 1);
  EXPECT_EQ(reply.ErrorCode, zbErr::LostCommunication);
  EXPECT_EQ(client->ClientConnectionCount(), 0);
  EXPECT_EQ(client->CallbackThreadCountRunning(), 0);

  client->SetActive(true);
  ASSERT_EQ(client->EstablishConnection(0, "again", "pw", 5000, kStopClientVersion, serverVersion, session), 0u);
  const TTestReply again = zbTestRequest(*client, 301, {8}, session);
  EXPECT_EQ(again.Calls, 1);
  EXPECT_EQ(again.ErrorCode, 0u);
  EXPECT_EQ(again.Data, std::vector<uint8_t>{8});
  client->SetActive(false);
  EXPECT_EQ(client->ClientConnectionCount(), 0);
  s.Server->SetActive(false);
  ExpectStoppedClean(*s.Server, *s.Handler);
}

// Where the logon waits in the handler while its record fails.
enum class TLogonWaits {
  ForLookupsToRefuse,  // the record's failure has begun
  ForFailToReturn,     // the record walked its sessions for the last time
};

// A logon that reaches the handler while its client-transport record fails
// on another thread (the watchdog, a stop): the session the logon opens is
// closed, and nothing of the client stays.
void ExpectLogonMeetingItsFailingRecordLeavesNoSession(TLogonWaits aWaits) {
  TStopServer s;
  std::atomic<TzbTransportID> recordID{0};
  std::atomic<bool> sawFailing{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> failEnded{false};
  std::atomic<bool> left{false};
  s.Handler->BeforeAddSession = [&] {
    entered.store(true);
    // Once the record fails, lookups refuse it.
    sawFailing.store(WaitUntil([&] {
      if (aWaits == TLogonWaits::ForFailToReturn) return failEnded.load();
      TzbBaseRemoteTransport* record = nullptr;
      if (TzbBaseRemoteTransport::LookupByID(recordID.load(), record) != 0) return true;
      record->Unlock();
      return false;
    }));
    left.store(true);
  };
  s.Server->SetActive(true);
  std::unique_ptr<TTestHandler> clientHandler(new TTestHandler("ClientHandler"));
  std::unique_ptr<TTestPooledTransport> client(new TTestPooledTransport(s.Network, zbtmSend, "Client"));
  client->SetCommandHandler(clientHandler.get());
  client->SetHeartbeatInterval(0);
  client->SetActive(true);
  recordID.store(client->TransportID());
  std::atomic<uint32_t> logon{0};
  std::thread logger([&] {
    TzbSessionID session = 0;
    int32_t serverVersion = 0;
    logon.store(client->EstablishConnection(0, "late", "pw", 5000, kStopClientVersion, serverVersion, session));
  });
  TzbBaseRemoteTransport* record = nullptr;
  ASSERT_EQ(TzbBaseRemoteTransport::LookupByID(recordID.load(), record), 0u);
  // The record fails only once the logon is inside the handler: failing it
  // earlier ends the logon before it gets there, which is another case.
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  record->Fail();
  failEnded.store(true);
  record->Unlock();
  logger.join();
  // The client may hear of the failure before the logon leaves the hook.
  ASSERT_TRUE(WaitUntil([&] { return left.load(); }));
  EXPECT_TRUE(sawFailing.load());
  EXPECT_NE(logon.load(), 0u);
  // The engine session is opened after the hook whatever the record did;
  // its removal is the end of the session, so the counts are final then.
  EXPECT_TRUE(WaitUntil([&] {
    return s.Handler->Opened.load() == 1 && s.Handler->RemovedSessions().size() == 1 &&
           s.Server->RemoteTransportCount() == 0 && s.Server->RemoteSessionCount() == 0;
  }));
  EXPECT_EQ(static_cast<int>(s.Handler->RemovedSessions().size()), s.Handler->Opened.load());
  client->SetActive(false);
  s.Server->SetActive(false);
  ExpectStoppedClean(*s.Server, *s.Handler);
}

TEST(PooledRecordsFailing, ALogonMeetingItsFailingRecordLeavesNoSession) {
  ExpectLogonMeetingItsFailingRecordLeavesNoSession(TLogonWaits::ForLookupsToRefuse);
}

TEST(PooledRecordsFailing, ALogonWhoseRecordFailedBeforeItsSessionLeavesNoSession) {
  ExpectLogonMeetingItsFailingRecordLeavesNoSession(TLogonWaits::ForFailToReturn);
}

// Eight clients log on, ask, and log off in a loop while the server stops
// and starts five times; after every stop nothing of the server is left.
TEST(PooledLoadStop, EightClientsLoggingOnAndOffWhileTheServerStopsAndStarts) {
  constexpr int kClients = 8;
  constexpr int kCycles = 5;
  TStopServer s;
  s.Server->SetActive(true);
  std::unique_ptr<TTestHandler> clientHandler(new TTestHandler("ClientHandler"));
  std::vector<std::unique_ptr<TTestPooledTransport>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(new TTestPooledTransport(s.Network, zbtmSend, "Client" + std::to_string(i)));
    clients.back()->SetCommandHandler(clientHandler.get());
    clients.back()->SetHeartbeatInterval(0);
  }
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      TTestPooledTransport& client = *clients[i];
      // Bounded: the main thread ends the loop long before.
      for (int round = 0; round < 100000 && !done.load(); ++round) {
        try {
          if (client.Active() && client.Failed()) client.SetActive(false);
          if (!client.Active()) client.SetActive(true);
        } catch (const Exception&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;  // the server is stopped
        }
        TzbSessionID session = 0;
        int32_t serverVersion = 0;
        if (client.EstablishConnection(0, "loop", "pw", 1000, kStopClientVersion, serverVersion, session) != 0) continue;
        const TTestReply reply = zbTestRequest(client, 200 + i, {static_cast<uint8_t>(i)}, session);
        if (reply.Calls != 1) wrongAnswers.fetch_add(1);
        client.TerminateConnection(0, session, 1000);
        rounds.fetch_add(1);
      }
    });
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const int before = rounds.load();
    EXPECT_TRUE(WaitUntil([&] { return rounds.load() >= before + kClients; }));
    s.Server->SetActive(false);
    ExpectStoppedClean(*s.Server, *s.Handler);
    s.Server->SetActive(true);
  }
  done.store(true);
  for (std::thread& thread : threads) thread.join();
  for (auto& client : clients) client->SetActive(false);
  s.Server->SetActive(false);
  ExpectStoppedClean(*s.Server, *s.Handler);
  EXPECT_EQ(wrongAnswers.load(), 0);
}

}  // namespace
