// The remote engine against the built server program over loopback TCP: a
// server in a process of its own, as an operator runs it, reached the way a
// client on another computer reaches it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "platform/zbStringList.h"
#include "tests/client/zbreTestMakers.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbServerProgramSupport.h"
#include "tests/host/zbsrHostTestPorts.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

class RemoteServerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(fHome);
    zbHostTest::WriteSettings(fHome + "/zbserver.zbdbworksettings", fRoot.Path(), fPort);
    fPid = zbHostTest::SpawnProgram(fRoot.Path(), {"/INTERACTIVE", "/CONFIG:" + fHome});
    ASSERT_GT(fPid, 0);
    ASSERT_TRUE(zbHostTest::WaitUntilListening(fPid, fPort));
    fClient = std::make_unique<TzbWinsockTransport>(nullptr);
    fClient->SetName("ClientTransport");
    fClient->SetMode(zbtmSend);
    fClient->SetServerName("Program@127.0.0.1");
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
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      EXPECT_EQ(zbHostTest::WaitForExit(fPid, 60000), 0);
    }
  }

  TTempFolder fRoot{"zbRemoteProgram"};
  const std::string fHome = fRoot.Path() + "/home";
  const uint16_t fPort = FreeTcpPort();
  pid_t fPid = -1;
  std::unique_ptr<TzbWinsockTransport> fClient;
  std::unique_ptr<TzbRemoteServerEngine> fRemote;
  TzbAbstractSession* fSession = nullptr;
};

TEST_F(RemoteServerProgram, ASessionLogsOnOpensADatabaseBuildsAndListsATableAndAllocatesAStatement) {
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  // Databases lie below the server's data folder, its configuration folder.
  const std::string folder = fHome + "/db";
  std::filesystem::create_directories(folder);
  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(fSession->DatabaseOpen(database, "Path", folder, nullptr, omReadWrite, smShared, 10000), 0u);

  TzbDataDictionary dictionary;
  dictionary.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  dictionary.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
  ASSERT_EQ(database->TableBuild(false, "Remote", "", &dictionary, tsPersistent, false), 0u);
  TStringList tables;
  ASSERT_EQ(database->TableGetList(tables), 0u);
  EXPECT_GE(tables.IndexOf("Remote"), 0);
  // The table is a file of the server's, where the client put it.
  EXPECT_FALSE(std::filesystem::is_empty(folder));

  // The program's SQL engine hands out a statement (the fake makers keep
  // the client side of it out of this test).
  zbreTest::TFakeMakers makers;
  TzbAbstractStatement* statement = nullptr;
  EXPECT_EQ(database->StatementAlloc(statement, 10000), 0u);
  EXPECT_EQ(statement, nullptr);

  ASSERT_EQ(database->TableDelete("Remote", ""), 0u);
  delete database;
}

}  // namespace
