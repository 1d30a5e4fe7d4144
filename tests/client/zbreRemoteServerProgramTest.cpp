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
#include "tests/client/zbreServerProgramTestSupport.h"
#include "tests/client/zbreTestMakers.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbServerProgramSupport.h"
#include "tests/host/zbsrHostTestPorts.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

class RemoteServerProgram : public zbreTest::TServerProgramTest {
 protected:
  RemoteServerProgram() : TServerProgramTest("zbRemoteProgram") {}
  void TearDown() override {
    delete fSession;
    TServerProgramTest::TearDown();
  }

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
