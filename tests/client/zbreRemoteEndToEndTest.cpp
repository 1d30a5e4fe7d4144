// The remote engine over TCP on 127.0.0.1 against a listening Winsock
// transport with the command handler over the real engine: what the remote
// objects send is what the handler reads, and what it answers is read back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "platform/zbStringList.h"
#include "tests/client/zbreRemoteEndToEnd.h"
#include "tests/client/zbreTestMakers.h"

namespace {

using RemoteEndToEnd = zbreTest::TRemoteEndToEndTest;

// Keeps the server sessions as they are made.
class TSessionsSeen : public TzbBaseEngineMonitor {
 public:
  // The notification hands over the base type, so the cast picks out the sessions and passes over
  // whatever else the engine makes.
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    if (auto* session = dynamic_cast<TzbAbstractSession*>(aObject)) Sessions.push_back(session);
  }
  // Borrowed pointers in order of creation. Nothing takes an entry out when its session is freed,
  // so read one only while that server session is still open.
  std::vector<TzbAbstractSession*> Sessions;
};

// The steps build on each other: the session opens the database, the dictionary read from Local
// builds Remote, and Remote is then renamed and deleted. That is why the calls use ASSERT and a
// failed one ends the test.
TEST_F(RemoteEndToEnd, ASessionLogsOnOpensADatabaseAndBuildsAndListsATable) {
  TSessionsSeen seen;
  seen.SetServerEngine(fEngine.get());
  // Must come before SessionOpen: the monitor records a session at the moment it is created and
  // would miss one made earlier.
  seen.SetActive(true);
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  // The client information reached the server session.
  std::string info;
  ASSERT_EQ(fSession->OptionGet("_CurrentClientInfo", info), 0u);
  EXPECT_EQ(info, zbGatherClientInfo());
  // And describes the server session in exception reports.
  ASSERT_EQ(seen.Sessions.size(), 1u);
  // Client and server run in one process, so the test can look straight at the server's own
  // session object instead of asking over the wire.
  auto* lock = dynamic_cast<TzbSimpleLock*>(seen.Sessions[0]->SharedLock());
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->ExceptionHookInfo().ehiClient, zbGatherClientInfo());
  EXPECT_EQ(fSession->OptionSet("Mine", "1"), 0u);
  TStringList options;
  ASSERT_EQ(fSession->OptionList(options), 0u);
  // The list may hold other options too, so the test asks whether the name is there and not at
  // which position.
  EXPECT_GE(options.IndexOfName("Mine"), 0);

  TzbAbstractDatabase* database = nullptr;
  // No context is passed, so the database comes with one of its own, on which the transaction
  // calls further down run.
  ASSERT_EQ(fSession->DatabaseOpen(database, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
  std::string path;
  ASSERT_EQ(database->GetPath(path), 0u);
  EXPECT_FALSE(path.empty());

  // The dictionary of a table built locally, built again remotely.
  ASSERT_EQ(BuildTable("Local", {{"ByA", {"A"}}}, 0), 0u);
  TzbDataDictionary dictionary;
  // The dictionary crosses the wire twice, read from the server here and sent back by TableBuild,
  // so both directions of its stream format are exercised.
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
  // Starts at -1, so the 0 expected below can only have been written by the call.
  int32_t level = -1;
  ASSERT_EQ(database->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, 0);
  ASSERT_EQ(database->TransactionCommit(), 0u);
  // Once the commit has ended the only transaction, asking for the level is an error and not a
  // level of 0.
  EXPECT_EQ(database->TransactionGetLevel(level), 10257u);

  ASSERT_EQ(database->TableRename("Remote", "Renamed", ""), 0u);
  ASSERT_EQ(database->TableDelete("Renamed", ""), 0u);
  ASSERT_EQ(database->TableExists("Renamed", "", exists, false), 0u);
  EXPECT_FALSE(exists);
  // The test owns the database and frees it while its session is still alive; TearDown deletes the
  // session later.
  delete database;
  seen.SetActive(false);
}

// Both databases are opened in one context, so a transaction started on the context shows through
// the second, and a rollback through the first ends it for all three.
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
  // The databases use the context, so they go before it.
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
  // Only the server's transport is stopped. The client's session object stays, and its next
  // request has to fail with the same code as a new login.
  fServer->SetActive(false);
  TzbAbstractSession* second = nullptr;
  EXPECT_EQ(fRemote->SessionOpen(second, "bob", "secret", "", 2000), 11276u);
  EXPECT_EQ(second, nullptr);
  std::string value;
  EXPECT_EQ(fSession->OptionGet("X", value), 11276u);
}

TEST_F(RemoteEndToEnd, APackTaskRunsToItsEndOverRecordsAnInProcessSessionWrote) {
  // Must be in place before TablePack, which makes the task handle through the installed makers.
  // The old makers come back when the test body ends.
  zbreTest::TPollingTasks tasks;
  ASSERT_EQ(BuildTable("Orders", {{"ByA", {"A"}}}, 0), 0u) << zbCursorTest::LastConvertedText();
  TzbServerBaseTable* table = nullptr;
  uint16_t recordSize = 0, bmSize = 0;
  MakeTable("Written", table, recordSize, bmSize);
  Fill(table, {{"a", 1, 1}, {"b", 2, 2}, {"c", 3, 3}});
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(fSession->DatabaseOpen(database, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
  for (TzbServerTableCursor*& cursor : fKeep) FreeCursor(cursor);  // the pack needs the table to itself
  // The list must not go on naming cursors that are already freed.
  fKeep.clear();
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(database->TablePack("Written", "", task), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(task, nullptr);
  TzbTaskStatus status;
  // The cast holds because TPollingTasks makes every task handle of this test a TPollingTaskInfo.
  // The wait also fails when a status request returns an error.
  ASSERT_TRUE(static_cast<zbreTest::TPollingTaskInfo*>(task)->WaitUntilDone(status));
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  // One for each record that Fill wrote: a, b and c.
  EXPECT_EQ(status.tsTotalRecs, 3u);
  EXPECT_EQ(status.tsPercentDone, 100);
  // Deleting the handle sends a close request through the session, so it has to happen before
  // TearDown deletes the session.
  delete task;
  delete database;
}

// A statement needs the SQL engine, which this server does not have: the
// request goes out and the server's answer comes back.
TEST_F(RemoteEndToEnd, AStatementOfAServerWithoutSqlIsNotSupported) {
  zbreTest::TFakeMakers makers;
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(fSession->DatabaseOpen(database, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
  TzbAbstractStatement* statement = nullptr;
  EXPECT_EQ(database->StatementAlloc(statement, 10000), 12289u);
  EXPECT_EQ(statement, nullptr);
  delete database;
}

// Authenticates the sessions whose password is "right".
class TAuthenticatingMonitor : public TzbBaseEngineMonitor {
 public:
  // A session with another password is left as it is, not rejected here; the refusal then comes
  // from the engine, which runs with seoIsSecure.
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    if (auto* session = dynamic_cast<TzbAbstractSession*>(aObject))
      if (session->Password() == "right") session->SetAuthenticated(true);
  }
};

class RemoteSecuredEndToEnd : public zbreTest::TRemoteEndToEndTest {
 protected:
  void BeforeServerStarts() override {
    // The option is changed while the engine is stopped, and the restart comes before the server
    // listens, so no client meets the engine without it.
    fEngine->SetActive(false);
    fEngine->SetOptions(zbEngineOption(seoIsSecure));
    fEngine->SetActive(true);
    fMonitor.SetServerEngine(fEngine.get());
    fMonitor.SetActive(true);
  }
  void TearDown() override {
    // The base goes first, so the monitor stays active while the client's session and the remote
    // engine are shut down.
    TRemoteEndToEndTest::TearDown();
    fMonitor.SetActive(false);
  }
  TAuthenticatingMonitor fMonitor;
};

TEST_F(RemoteSecuredEndToEnd, AWrongPasswordIsRefusedAndNoSessionIsMade) {
  EXPECT_EQ(fRemote->SessionOpen(fSession, "bob", "wrong", "", 10000), 10036u);
  EXPECT_EQ(fSession, nullptr);
  // The failed login leaves no session behind in the remote engine, and the same connection then
  // takes the right password.
  EXPECT_EQ(fRemote->SessionCount(), 0);
  ASSERT_EQ(fRemote->SessionOpen(fSession, "bob", "right", "", 10000), 0u);
  std::string value;
  EXPECT_EQ(fSession->OptionSet("A", "1"), 0u);
}

TEST(RemoteActivation, WithNoServerListeningTheTransportCannotConnect) {
  TzbWinsockTransport client(nullptr);
  client.SetName("ClientTransport");
  client.SetMode(zbtmSend);
  client.SetServerName("Nobody@127.0.0.1");
  client.SetPort(zbCommandEngine::FreePort());
  client.SetHeartbeatInterval(0);
  TzbRemoteServerEngine remote(nullptr);
  remote.SetName("RemoteEngine");
  remote.SetTransport(&client);
  try {
    remote.SetActive(true);
    // Records the failure and carries on, so the transport is still detached at the end.
    ADD_FAILURE() << "started without a server";
  } catch (...) {
    EXPECT_EQ(zbConvertException(std::current_exception()), 11278u);
  }
  EXPECT_NE(remote.State(), zbsStarted);
  remote.SetTransport(nullptr);
}

}  // namespace
