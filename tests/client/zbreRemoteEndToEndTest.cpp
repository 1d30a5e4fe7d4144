// The remote engine over TCP on 127.0.0.1 against a listening Winsock
// transport with the command handler over the real engine: what the remote
// objects send is what the handler reads, and what it answers is read back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "platform/zbStringList.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "transport/zbtwWinsockTransport.h"
#include "client/zbreRemoteServerEngine.h"

namespace {

class RemoteEndToEnd : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    auto server = std::make_unique<TzbWinsockTransport>(nullptr);
    server->SetName("TCPIPv4Transport");
    server->SetMode(zbtmListen);
    server->SetServerName("RemoteEnd");
    server->SetPort(fPort);
    server->SetRespondToBroadcasts(false);
    server->SetWatchdogInterval(0);
    server->SetCommandHandler(fHandler.get());
    TStringList addresses;
    addresses.Add("127.0.0.1");
    server->SetListenAddresses(addresses);
    fServer = std::move(server);
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);

    fClient = std::make_unique<TzbWinsockTransport>(nullptr);
    fClient->SetName("ClientTransport");
    fClient->SetMode(zbtmSend);
    fClient->SetServerName("RemoteEnd@127.0.0.1");
    fClient->SetPort(fPort);
    fClient->SetHeartbeatInterval(0);
    fRemote = std::make_unique<TzbRemoteServerEngine>(nullptr);
    fRemote->SetName("RemoteEngine");
    fRemote->SetTransport(fClient.get());
    fRemote->SetActive(true);
    ASSERT_EQ(fRemote->State(), zbsStarted);
  }
  void TearDown() override {
    delete fSession;
    if (fRemote) fRemote->SetActive(false);
    fRemote.reset();
    fClient.reset();
    TCommandEngineTest::TearDown();
  }

  uint16_t fPort = zbCommandEngine::FreePort();
  std::unique_ptr<TzbWinsockTransport> fClient;
  std::unique_ptr<TzbRemoteServerEngine> fRemote;
  TzbAbstractSession* fSession = nullptr;
};

TEST_F(RemoteEndToEnd, ASessionLogsOnOpensADatabaseAndBuildsAndListsATable) {
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  // The client information reached the server session.
  std::string info;
  ASSERT_EQ(fSession->OptionGet("_CurrentClientInfo", info), 0u);
  EXPECT_EQ(info, zbGatherClientInfo());
  EXPECT_EQ(fSession->OptionSet("Mine", "1"), 0u);
  TStringList options;
  ASSERT_EQ(fSession->OptionList(options), 0u);
  EXPECT_GE(options.IndexOfName("Mine"), 0);

  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(fSession->DatabaseOpen(database, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
  std::string path;
  ASSERT_EQ(database->GetPath(path), 0u);
  EXPECT_FALSE(path.empty());

  // The dictionary of a table built locally, built again remotely.
  ASSERT_EQ(BuildTable("Local", {{"ByA", {"A"}}}, 0), 0u);
  TzbDataDictionary dictionary;
  ASSERT_EQ(database->TableGetDictionary("Local", "", &dictionary), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(database->TableBuild(false, "Remote", "", &dictionary, tsPersistent, false), 0u)
      << zbCursorTest::LastConvertedText();
  bool exists = false;
  ASSERT_EQ(database->TableExists("Remote", "", exists, false), 0u);
  EXPECT_TRUE(exists);
  ASSERT_EQ(database->TableExists("Nowhere", "", exists, false), 0u);
  EXPECT_FALSE(exists);
  TStringList tables;
  ASSERT_EQ(database->TableGetList(tables), 0u);
  EXPECT_GE(tables.IndexOf("Remote"), 0);
  EXPECT_GE(tables.IndexOf("Local"), 0);

  // Transactions on the database's own context.
  // The server counts levels from 0 and has none outside a transaction.
  ASSERT_EQ(database->TransactionStart(false, false), 0u);
  int32_t level = -1;
  ASSERT_EQ(database->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(database->TransactionCommit(), 0u);
  EXPECT_EQ(database->TransactionGetLevel(level), 10257u);

  ASSERT_EQ(database->TableRename("Remote", "Renamed", ""), 0u);
  ASSERT_EQ(database->TableDelete("Renamed", ""), 0u);
  ASSERT_EQ(database->TableExists("Renamed", "", exists, false), 0u);
  EXPECT_FALSE(exists);
  delete database;
}

TEST_F(RemoteEndToEnd, AContextOfTheSessionCarriesTwoDatabases) {
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  TzbAbstractTransContext* context = nullptr;
  ASSERT_EQ(fSession->TransContextCreate(context, 10000), 0u);
  TzbAbstractDatabase* first = nullptr;
  TzbAbstractDatabase* second = nullptr;
  ASSERT_EQ(fSession->DatabaseOpen(first, "Path", fTemp.Path(), context, omReadWrite, smShared, 10000), 0u);
  ASSERT_EQ(fSession->DatabaseOpen(second, "Path", fTemp.Path(), context, omReadWrite, smShared, 10000), 0u);
  ASSERT_EQ(context->TransactionStart(false, false), 0u);
  int32_t level = -1;
  ASSERT_EQ(second->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(first->TransactionRollback(), 0u);
  EXPECT_EQ(context->TransactionGetLevel(level), 10257u);
  delete first;
  delete second;
  delete context;
  // The server session is still whole.
  std::string value;
  EXPECT_EQ(fSession->OptionSet("After", "1"), 0u);
  EXPECT_EQ(fSession->OptionGet("After", value), 0u);
  EXPECT_EQ(value, "1");
}

TEST_F(RemoteEndToEnd, AfterTheServerWentAwayASessionOpenGetsLostCommunication) {
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  fServer->SetActive(false);
  TzbAbstractSession* second = nullptr;
  EXPECT_EQ(fRemote->SessionOpen(second, "bob", "secret", "", 2000), 11276u);
  EXPECT_EQ(second, nullptr);
  std::string value;
  EXPECT_EQ(fSession->OptionGet("X", value), 11276u);
}

}  // namespace
