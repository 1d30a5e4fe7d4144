// Transaction, option, time-out and close requests with the real engine
// behind the pooled transport over the test medium: what a remote client
// sees of the engine's transaction levels, its option chain and the end of a
// database.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"
#include "tests/transport/zbptTestMedium.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TLevel = std::pair<uint32_t, Bytes>;  // a reply's code and data
using zbCommandFake::TFixed;
using zbCommandFake::TReplyReader;
using zbCommandFake::TValues;

class ObjectCommandIntegration : public zbCursorTest::TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    if (HasFatalFailure()) return;
    fHandler.reset(new TzbServerCommandHandler(nullptr));
    fHandler->SetName("ServerCommandHandler");
    fHandler->SetServerEngine(fEngine.get());
    fServer.reset(new zbTestMedium::TTestPooledTransport(fNetwork, zbtmListen, "Server"));
    fServer->SetWatchdogInterval(0);
    fServer->SetCommandHandler(fHandler.get());
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);
    fClientHandler.reset(new zbTestMedium::TTestHandler("ClientHandler"));
    fClient.reset(new zbTestMedium::TTestPooledTransport(fNetwork, zbtmSend, "Client"));
    fClient->SetCommandHandler(fClientHandler.get());
    fClient->SetHeartbeatInterval(0);
    fClient->SetActive(true);
    int32_t serverVersion = 0;
    ASSERT_EQ(fClient->EstablishConnection(0, "alice", "secret", 10000, zbVersionNumber, serverVersion, fSession),
              0u);
    // The database by path, on a transaction context of its own.
    const auto reply = Request(290, TValues().String("Path").String(fTemp.Path()).Integer(0).Integer(omReadWrite)
                                        .Integer(smShared).Integer(10000));
    ASSERT_EQ(reply.ErrorCode, 0u);
    TReplyReader reader(reply.Data);
    ASSERT_TRUE(reader->ReadBoolean());
    fContext = static_cast<uint32_t>(reader->ReadInteger());
    fDatabase = static_cast<uint32_t>(reader->ReadInteger());
  }
  void TearDown() override {
    fClient.reset();
    fClientHandler.reset();
    fServer.reset();
    fHandler.reset();
    TTableCursorTest::TearDown();
  }

  zbTestMedium::TTestReply Request(TzbMsgID aMsgID, const Bytes& aBody) {
    return zbTestMedium::zbTestRequest(*fClient, aMsgID, aBody, fSession);
  }
  // 518 or 2310: the code and the level.
  TLevel Level(TzbMsgID aMsgID, uint32_t aID) {
    const auto reply = Request(aMsgID, TFixed().U32(aID));
    return {reply.ErrorCode, reply.Data};
  }

  zbTestMedium::TTestNetwork fNetwork;
  std::unique_ptr<TzbServerCommandHandler> fHandler;
  std::unique_ptr<zbTestMedium::TTestPooledTransport> fServer;
  std::unique_ptr<zbTestMedium::TTestHandler> fClientHandler;
  std::unique_ptr<zbTestMedium::TTestPooledTransport> fClient;
  TzbSessionID fSession = 0;
  uint32_t fContext = 0;
  uint32_t fDatabase = 0;
};

TEST_F(ObjectCommandIntegration, TransactionLevelsOfADatabaseAreThoseOfItsContext) {
  // No transaction yet: 10257 and four zero bytes.
  EXPECT_EQ(Level(518, fDatabase), TLevel(10257u, Bytes(4, 0)));
  EXPECT_EQ(Request(515, TFixed().U32(fDatabase)).ErrorCode, 10257u);

  ASSERT_EQ(Request(2305, TFixed().U32(fContext).Bool(false).Bool(false)).ErrorCode, 0u);
  ASSERT_EQ(Request(513, TFixed().U32(fDatabase).Bool(false).Bool(false)).ErrorCode, 0u);
  // The engine counts the outer level as 0.
  EXPECT_EQ(Level(518, fDatabase), TLevel(0u, TFixed().I32(1).Get()));
  EXPECT_EQ(Level(2310, fContext), TLevel(0u, TFixed().I32(1).Get()));
  // The inner level through the database, the outer through the context.
  EXPECT_EQ(Request(516, TFixed().U32(fDatabase)).ErrorCode, 0u);
  EXPECT_EQ(Request(2307, TFixed().U32(fContext)).ErrorCode, 0u);
  EXPECT_EQ(Level(2310, fContext), TLevel(10257u, Bytes(4, 0)));

  // A start with no cursors is a plain start.
  ASSERT_EQ(Request(514, TValues().Integer(static_cast<int32_t>(fDatabase)).Boolean(false).Boolean(false).Integer(0))
                .ErrorCode,
            0u);
  EXPECT_EQ(Level(518, fDatabase), TLevel(0u, TFixed().I32(0).Get()));
  // A corrupted level cannot be committed.
  EXPECT_EQ(Request(517, TFixed().U32(fDatabase)).ErrorCode, 0u);
  EXPECT_EQ(Request(515, TFixed().U32(fDatabase)).ErrorCode, 15443u);
}

TEST_F(ObjectCommandIntegration, OptionsFollowTheEnginesChainAndACloseEndsTheDatabase) {
  ASSERT_EQ(Request(500, TValues().String("Lang").String("de")).ErrorCode, 0u);
  const auto own = Request(757, TValues().Integer(static_cast<int32_t>(fDatabase)).String("Lang"));
  EXPECT_EQ(own.ErrorCode, 8712u);
  EXPECT_TRUE(own.Data.empty());
  const auto effective = Request(758, TValues().Integer(static_cast<int32_t>(fDatabase)).String("Lang"));
  ASSERT_EQ(effective.ErrorCode, 0u);
  EXPECT_EQ(TReplyReader(effective.Data)->ReadString(), "de");

  ASSERT_EQ(Request(756, TValues().Integer(static_cast<int32_t>(fDatabase)).String("X").String("Y")).ErrorCode, 0u);
  const auto list = Request(759, TValues().Integer(static_cast<int32_t>(fDatabase)));
  ASSERT_EQ(list.ErrorCode, 0u);
  EXPECT_EQ(list.Data, TValues().ListBegin().String("X=Y").ListEnd().Get());

  EXPECT_EQ(Request(752, TFixed().U32(fDatabase).U32(2500)).ErrorCode, 0u);
  // The legacy number closes as 767 does and is answered under its own.
  const auto closed = Request(8703, TFixed().U32(fDatabase));
  EXPECT_EQ(closed.MsgID, 8703u);
  EXPECT_EQ(closed.ErrorCode, 0u);
  EXPECT_EQ(Level(518, fDatabase), TLevel(9990u, Bytes(4, 0)));
  EXPECT_EQ(Request(767, TFixed().U32(fDatabase)).ErrorCode, 9990u);
}

}  // namespace
