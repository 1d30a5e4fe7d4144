// Sessions tunnelled through the secured transport over real carriers: a
// listening TCP transport and a named-pipe transport, both on the carriers'
// usual port 17000 and with the secured command handler, in front of a listening Blowfish/RC4 secured transport
// whose handler is the command handler over the real engine. Tunnelled
// clients answer as direct ones do: the same requests give the same replies.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbStringList.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "tests/command/zbSecuredTunnelTestSupport.h"
#include "tests/transport/zbtnNamedPipeTestSupport.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

using zbCommandEngine::Bytes;
using zbCommandEngine::FreePort;
using zbCommandEngine::TEngineClient;
using zbCommandEngine::TFixed;

constexpr const char* kKey = "end to end key";

std::unique_ptr<TzbWinsockTransport> NewTcp(TzbTransportMode aMode, uint16_t aPort, const std::string& aName) {
  return zbTunnelTest::NewTcp(aMode, aPort, aName, "Tunnelled");
}

std::unique_ptr<TzbBlowfishRC4SecuredTransport> NewTunnel(TzbTransportMode aMode, const std::string& aName) {
  return zbTunnelTest::NewTunnel(aMode, aName, kKey);
}

class SecuredTunnelEndToEnd : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    fTunnel = NewTunnel(zbtmListen, "Blowfish/RC4 Secured Transport");
    fTunnel->SetCommandHandler(Handler());
    fSecured = std::make_unique<TzbSecuredCommandHandler>(nullptr);
    fSecured->SetName("Secured CommandHandler");
    fSecured->SetSecuredTransport(fTunnel.get());
    fTcp = NewTcp(zbtmListen, fTunnelPort, "TCPIPv4Transport");
    fTcp->SetCommandHandler(fSecured.get());
    // The pipe lives in the test's own runtime folder: its port is free.
    fPipe = zbPipeTest::NewPipeTransport(zbtmListen, "NamedPipeTransport", nullptr);
    fPipe->SetPort(TzbBaseSecuredTransport::DefaultTransportPort);
    fPipe->SetCommandHandler(fSecured.get());
    // The direct way in, for comparison.
    fServer = NewTcp(zbtmListen, fDirectPort, "DirectTransport");
    fServer->SetCommandHandler(Handler());
    fTunnel->SetActive(true);
    ASSERT_EQ(fTunnel->State(), zbsStarted);
    // The carriers' usual port; another program (or a test running beside
    // this one) may hold it, and then any free port shows the same.
    if (!TryStart(*fTcp)) {
      fTunnelPort = FreePort();
      fTcp->SetPort(fTunnelPort);
      ASSERT_TRUE(TryStart(*fTcp)) << "port " << fTunnelPort;
    }
    for (TzbStateComponent* c : std::initializer_list<TzbStateComponent*>{fPipe.get(), fServer.get()}) {
      c->SetActive(true);
      ASSERT_EQ(c->State(), zbsStarted) << c->Name();
    }
  }
  static bool TryStart(TzbStateComponent& aComponent) {
    try {
      aComponent.SetActive(true);
    } catch (...) {
    }
    if (aComponent.State() == zbsStarted) return true;
    try {
      aComponent.SetActive(false);
    } catch (...) {
    }
    return false;
  }
  void TearDown() override {
    fTcp.reset();
    fPipe.reset();
    fSecured.reset();
    fTunnel.reset();
    TCommandEngineTest::TearDown();
  }

  std::unique_ptr<TEngineClient> TunnelClient(const std::string& aName, bool aPipe = false) {
    std::unique_ptr<TzbBasePooledTransport> inner;
    if (aPipe) {
      inner = zbPipeTest::NewPipeTransport(zbtmSend, aName + "Pipe", nullptr);
      inner->SetPort(TzbBaseSecuredTransport::DefaultTransportPort);
    } else
      inner = NewTcp(zbtmSend, fTunnelPort, aName + "Tcp");
    auto tunnel = NewTunnel(zbtmSend, aName + "Tunnel");
    tunnel->SetTransport(inner.get());
    return std::make_unique<TEngineClient>(std::move(tunnel), std::move(inner), aName);
  }

  zbPipeTest::TRuntimeFolder fFolder;
  uint16_t fTunnelPort = TzbBaseSecuredTransport::DefaultTransportPort;
  uint16_t fDirectPort = FreePort();
  std::unique_ptr<TzbBlowfishRC4SecuredTransport> fTunnel;
  std::unique_ptr<TzbSecuredCommandHandler> fSecured;
  std::unique_ptr<TzbWinsockTransport> fTcp;
  std::unique_ptr<TzbNamedPipeTransport> fPipe;
};

TEST_F(SecuredTunnelEndToEnd, ATunnelledSessionAnswersExactlyAsADirectOne) {
  TzbServerBaseTable* layout = nullptr;
  uint16_t recordSize = 0, bmSize = 0;
  MakeTable("Same", layout, recordSize, bmSize);
  ASSERT_FALSE(HasFatalFailure());
  TEngineClient direct(NewTcp(zbtmSend, fDirectPort, "DirectClient"), "Direct");
  auto tunnelled = TunnelClient("Tunnelled");
  ASSERT_EQ(direct.LogOn("alice"), 0u);
  ASSERT_EQ(tunnelled->LogOn("alice"), 0u);
  // Each opens the database and a cursor; the ids are the server's and are
  // compared as the server's answers.
  const uint32_t directCursor = direct.OpenCursor(direct.OpenDatabase(fTemp.Path()), "Same");
  const uint32_t tunnelCursor = tunnelled->OpenCursor(tunnelled->OpenDatabase(fTemp.Path()), "Same");
  ASSERT_NE(directCursor, 0u);
  ASSERT_NE(tunnelCursor, 0u);
  uint32_t code = 0;
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(direct.Insert(directCursor, Record(layout, {"d", i, i}), bmSize, code).size(), 3u);
    ASSERT_EQ(tunnelled->Insert(tunnelCursor, Record(layout, {"t", 10 + i, 10 + i}), bmSize, code).size(), 3u);
  }
  // The same requests, the same replies, byte for byte.
  const std::vector<std::pair<TzbMsgID, Bytes>> requests = {
      {769, TFixed().U32(0)},                         // a cursor nobody has
      {562, Bytes{1, 2, 3}},                          // a body that does not read
      {4242, Bytes{}},                                // a message nobody serves
  };
  for (const auto& [msg, body] : requests) {
    const auto a = direct.Request(msg, body);
    const auto b = tunnelled->Request(msg, body);
    EXPECT_EQ(a.MsgID, b.MsgID) << msg;
    EXPECT_EQ(a.ErrorCode, b.ErrorCode) << msg;
    EXPECT_EQ(a.Data, b.Data) << msg;
  }
  // Both see all six records, in the same order with the same bytes.
  ASSERT_EQ(direct.Request(769, TFixed().U32(directCursor)).ErrorCode, 0u);
  ASSERT_EQ(tunnelled->Request(769, TFixed().U32(tunnelCursor)).ErrorCode, 0u);
  for (int row = 0; row < 7; ++row) {
    const auto a = direct.Next(directCursor, recordSize, bmSize);
    const auto b = tunnelled->Next(tunnelCursor, recordSize, bmSize);
    EXPECT_EQ(a.MsgID, b.MsgID) << row;
    EXPECT_EQ(a.ErrorCode, b.ErrorCode) << row;
    EXPECT_EQ(a.Data, b.Data) << row;
  }
}

TEST_F(SecuredTunnelEndToEnd, SixteenTunnelsOverTcpAndOneOverAPipeAtOnce) {
  constexpr int kTcp = 16;
  constexpr int32_t kRows = 100;
  struct TTable {
    TzbServerBaseTable* Layout = nullptr;
    uint16_t RecordSize = 0, BMSize = 0;
  };
  std::vector<TTable> tables(kTcp + 1);
  for (int c = 0; c <= kTcp; ++c) {
    MakeTable("T" + std::to_string(c), tables[c].Layout, tables[c].RecordSize, tables[c].BMSize);
    ASSERT_FALSE(HasFatalFailure());
  }
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int c = 0; c <= kTcp; ++c)
    threads.emplace_back([&, c] {
      const std::string name = "Client" + std::to_string(c);
      auto client = TunnelClient(name, c == kTcp);
      if (client->LogOn(name) != 0) {
        ADD_FAILURE() << name << ": logon";
        return;
      }
      const TTable& t = tables[c];
      if (InsertAndReadBack(*client, "T" + std::to_string(c), t.Layout, t.RecordSize, t.BMSize, kRows, name))
        done.fetch_add(1);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done.load(), kTcp + 1);
  // Every tunnel closes with its client; the server learns of the last
  // carriers' ends after the clients have gone.
  EXPECT_TRUE(zbEventually([&] { return fTunnel->SessionCount() == 0; })) << fTunnel->SessionCount();
}

}  // namespace
