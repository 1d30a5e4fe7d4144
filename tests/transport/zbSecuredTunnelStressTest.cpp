// The secured tunnel under threads: lookups that meet the end of a proxy,
// terminations that meet a tunnel logon in flight, stops of either end and
// a dropped carrier while clients log on and off and requests are in
// flight. Every test runs under a deadline: a deadlock fails the program
// instead of hanging it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"
#include "tests/transport/zbSecuredTunnelTestSupport.h"
#include "tests/transport/zbptTestMedium.h"
#include "tests/zbTestWaits.h"

namespace {

using zbTestMedium::TTestReply;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Runs aBody on a thread of its own; when it has not ended within
// aSeconds it is taken for a deadlock and the program stops.
void WithinDeadline(int aSeconds, const std::function<void()>& aBody) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    aBody();
    done.set_value();
  });
  if (finished.wait_for(std::chrono::seconds(aSeconds)) != std::future_status::ready) {
    std::fprintf(stderr, "The tunnel did not finish within %d s: a deadlock\n", aSeconds);
    std::abort();
  }
  runner.join();
}

// The real handler, counting the real sessions it opened; BeforeLogon runs
// on the worker before each logon is checked.
class TCountingHandler : public zbTestMedium::TTestHandler {
  ZB_CLASS(TCountingHandler, zbTestMedium::TTestHandler)

 public:
  TCountingHandler() : zbTestMedium::TTestHandler("RealHandler") {}
  uint32_t bchAddSession(TzbBaseTransport* aTransport, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion,
                         TzbSessionID& aSessionID, int32_t& aServerVersion) override {
    if (BeforeLogon) BeforeLogon();
    const uint32_t result = zbTestMedium::TTestHandler::bchAddSession(
        aTransport, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion, aSessionID, aServerVersion);
    if (result == 0) Opened.fetch_add(1);
    return result;
  }
  // Real sessions opened and not closed.
  int Open() { return Opened.load() - static_cast<int>(RemovedSessions().size()); }

  std::function<void()> BeforeLogon;
  std::atomic<int> Opened{0};
};

class TunnelStress : public zbTunnelTest::TTunnelPairTest<TCountingHandler> {
 protected:
  void SetUp() override { WireTunnels(std::make_unique<TCountingHandler>(), fPair.ClientHandler.get()); }
  void Start() {
    fPair.Start();
    fServerTunnel->SetActive(true);
    fClientTunnel->SetActive(true);
    ASSERT_EQ(fServerTunnel->State(), zbsStarted);
    ASSERT_EQ(fClientTunnel->State(), zbsStarted);
  }
  void TearDown() override { FreeTunnels(); }
  // aClients threads log on, send a request and log off until told to
  // stop; aDuring runs meanwhile on the test's thread.
  void Churn(int aClients, const std::function<void()>& aDuring) {
    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    // Rounds each client finished, served or not.
    std::vector<std::atomic<int>> rounds(static_cast<size_t>(aClients));
    std::vector<std::thread> clients;
    for (int i = 0; i < aClients; ++i)
      clients.emplace_back([&, i] {
        for (; !stop.load(); rounds[static_cast<size_t>(i)].fetch_add(1)) {
          TzbSessionID session = 0;
          if (LogOn(session) != 0) {
            std::this_thread::sleep_for(1ms);
            continue;
          }
          const Bytes body{static_cast<uint8_t>(i), 1, 2};
          const TTestReply reply = Request(session, 9, body);
          if (reply.ErrorCode == 0 && reply.Data == body) served.fetch_add(1);
          try {
            fClientTunnel->TerminateConnection(0, session, 1000);
          } catch (const EzbSecuredTransportException&) {
            // Stopped meanwhile: the stop ended the tunnel.
          }
        }
      });
    // Some tunnels have served before the trouble starts.
    zbEventually([&] { return served.load() >= aClients; });
    aDuring();
    // Each client goes on for a whole round begun after the trouble.
    std::vector<int> before;
    for (const std::atomic<int>& round : rounds) before.push_back(round.load());
    for (size_t i = 0; i < rounds.size(); ++i)
      EXPECT_TRUE(zbEventually([&] { return rounds[i].load() >= before[i] + 2; }, 30s));
    stop = true;
    for (std::thread& client : clients) client.join();
    EXPECT_GE(served.load(), aClients);
  }
};

TEST_F(TunnelStress, ALookupNeverLetsGoOfARemovedProxyUnderItsLock) {
  // The lookers may take the last hold of the removed proxy: letting go of
  // it runs the destructor, which takes the lookup's lock.
  Start();
  WithinDeadline(30, [&] {
    for (int round = 0; round < 60; ++round) {
      TzbSessionID session = 0;
      ASSERT_EQ(LogOn(session), 0u);
      TzbSecuredProxyRef held;
      ASSERT_EQ(TzbBaseSecuredConnectionProxy::LookupByID(session, held), 0u);
      fClientTunnel->TerminateConnection(0, session, 1000);
      std::atomic<bool> stop{false};
      std::atomic<int> found{0};
      std::vector<std::thread> lookers;
      for (int i = 0; i < 4; ++i)
        lookers.emplace_back([&] {
          while (!stop.load()) {
            TzbSecuredProxyRef proxy;
            if (TzbBaseSecuredConnectionProxy::LookupByID(session, proxy) == 0) found.fetch_add(1);
          }
        });
      std::this_thread::sleep_for(1ms);
      held.reset();
      std::this_thread::sleep_for(1ms);
      stop = true;
      for (std::thread& looker : lookers) looker.join();
      EXPECT_EQ(found.load(), 0);
    }
  });
}

TEST_F(TunnelStress, ATerminationDuringTheTunnelLogonClosesTheRealSession) {
  // The termination runs on another thread while the logon is being
  // checked: it finds no real session yet; the one the logon opens must
  // still be closed, and the client hears that the tunnel is gone.
  Start();
  fReal->BeforeLogon = [&] {
    TzbBaseSecuredConnectionProxy* current = TzbBaseSecuredConnectionProxy::Current();
    ASSERT_NE(current, nullptr);
    const uint32_t proxyID = current->ID();
    std::thread([&, proxyID] { fServerTunnel->TerminateConnection(0, proxyID, 1000); }).join();
  };
  WithinDeadline(30, [&] {
    TzbSessionID session = 0;
    EXPECT_EQ(LogOn(session), zbErr::LostCommunication);
    EXPECT_EQ(fReal->Opened.load(), 1);
    EXPECT_EQ(fReal->Open(), 0);
    EXPECT_EQ(fServerTunnel->SessionCount(), 0);
    EXPECT_EQ(fServerTunnel->ConnectionCount(), 0);
    EXPECT_EQ(fClientTunnel->ConnectionCount(), 0);
  });
}

TEST_F(TunnelStress, ASecondTunnelLogonInFlightOpensNoSecondSession) {
  // Two logon packets of one carrying session served at once by two
  // workers: only one may open a real session.
  Start();
  const TzbSessionID carrier = CarrierLogOn();
  std::atomic<int> logons{0};
  TTestReply second;
  fReal->BeforeLogon = [&] {
    if (logons.fetch_add(1) != 0) return;
    std::thread([&] { second = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, LogonPacket(), carrier); }).join();
  };
  WithinDeadline(30, [&] {
    const TTestReply first = zbTestMedium::zbTestRequest(*fPair.Client, 0xFFFF, LogonPacket(), carrier);
    EXPECT_EQ(first.ErrorCode, 0u);
    EXPECT_EQ(second.ErrorCode, zbErr::MessageUnrecognized);
    EXPECT_EQ(fReal->Opened.load(), 1);
    EXPECT_EQ(fServerTunnel->SessionCount(), 1);
    fServerTunnel->SetActive(false);
    EXPECT_EQ(fReal->Open(), 0);
  });
}

TEST_F(TunnelStress, ManyClientsLogOnAndOffWhileTheServerTunnelStops) {
  Start();
  WithinDeadline(60, [&] {
    Churn(8, [&] { fServerTunnel->SetActive(false); });
    EXPECT_EQ(fServerTunnel->ConnectionCount(), 0);
    EXPECT_EQ(fServerTunnel->SessionCount(), 0);
    EXPECT_EQ(fReal->Open(), 0);
  });
}

TEST_F(TunnelStress, AClientTunnelThatStopsDuringItsTunnelLogonKeepsNoTunnel) {
  // The client's tunnel stops on another thread while the server checks
  // the tunnel logon: the logon fails, and neither end keeps a tunnel or
  // a session.
  Start();
  fReal->BeforeLogon = [&] { std::thread([&] { fClientTunnel->SetActive(false); }).join(); };
  WithinDeadline(30, [&] {
    TzbSessionID session = 0;
    EXPECT_EQ(LogOn(session), zbErr::LostCommunication);
    EXPECT_EQ(fClientTunnel->ConnectionCount(), 0);
    EXPECT_EQ(fClientTunnel->SessionCount(), 0);
    // The carrying session was ended, so the server's tunnel goes.
    EXPECT_TRUE(zbEventually([&] { return fServerTunnel->ConnectionCount() == 0; }));
    EXPECT_TRUE(zbEventually([&] { return fReal->Open() == 0; }));
  });
}

TEST_F(TunnelStress, ADroppedCarrierEndsTunnelsWithRequestsInFlight) {
  // The real handler calls the client back and takes its time: the
  // carrier stops (every connection dropped) while requests are served.
  fReal->OnProcess = [](TzbDataMessage& aMsg) {
    if (TzbIntf<IzbSessionCallback> client; Supports(TzbBaseTransport::GetSessionCallback().Get(), client)) {
      const uint8_t post[] = {6};
      client->Post(0, 66, post, 1, 1000);
    }
    std::this_thread::sleep_for(1ms);
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  Start();
  WithinDeadline(60, [&] {
    Churn(8, [&] { fPair.Server->SetActive(false); });
    EXPECT_TRUE(zbEventually([&] { return fServerTunnel->ConnectionCount() == 0; }));
    EXPECT_TRUE(zbEventually([&] { return fReal->Open() == 0; }));
    EXPECT_EQ(fServerTunnel->SessionCount(), 0);
  });
}

TEST_F(TunnelStress, ACipherTakenBeforeAStopIsNotCachedWithItsOldKey) {
  // A packet in flight while the transport stops gives its cipher back
  // after the cache was emptied; the key changes before the next start.
  fServerTunnel->SetActive(true);
  TzbSecuredOwnedBlowFishRC4* inFlight = fServerTunnel->TakeCipher();
  fServerTunnel->SetActive(false);
  inFlight->Recycle();
  fServerTunnel->SetKey("the new key");
  fServerTunnel->SetActive(true);
  TzbSecuredOwnedBlowFishRC4* next = fServerTunnel->TakeCipher();
  Bytes packet = zbSealSecuredPacket(*next, 5, 0, nullptr, 0, nullptr);
  next->Recycle();
  TzbBlowFishRC4 reader("the new key");
  TzbSecuredPacket out;
  EXPECT_TRUE(zbOpenSecuredPacket(reader, packet.data(), packet.size(), false, out));
  fServerTunnel->SetActive(false);
}

}  // namespace
