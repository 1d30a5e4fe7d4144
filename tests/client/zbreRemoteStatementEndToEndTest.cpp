// Remote statements and task information over TCP on 127.0.0.1 against the
// command handler over the real engine with its SQL engine: what a remote
// statement reads is what the same statement reads in process.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "sql/zbsqlEngine.h"
#include "tests/client/zbreRemoteEndToEnd.h"
#include "tests/client/zbreTestMakers.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

class RemoteStatementEndToEnd : public zbreTest::TRemoteEndToEndTest {
 protected:
  void BeforeServerStarts() override { fEngine->SetSqlEngine(fSql.get()); }
  void TearDown() override {
    delete fDatabase;
    fDatabase = nullptr;
    zbreTest::TRemoteEndToEndTest::TearDown();
    fEngine.reset();
  }
  void OpenRemote() {
    ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
    ASSERT_EQ(fSession->DatabaseOpen(fDatabase, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
  }
  // Runs aText on aDatabase; the result cursor, if any, goes to aCursor.
  static uint32_t Run(TzbAbstractDatabase* aDatabase, const std::u16string& aText, TzbAbstractCursor** aCursor = nullptr) {
    TzbAbstractStatement* statement = nullptr;
    uint32_t result = aDatabase->StatementAlloc(statement, 10000);
    if (result != 0) return result;
    TzbMemoryStream stream;
    result = statement->Prepare(stQuery, aText, &stream);
    TzbAbstractCursor* cursor = nullptr;
    if (result == 0) result = statement->Exec(cursor, omReadOnly, &stream);
    TzbAbstractServerObject::FreeObject(statement);
    if (aCursor)
      *aCursor = cursor;
    else if (cursor)
      TzbAbstractServerObject::FreeObject(cursor);
    return result;
  }
  static Rows ReadAll(TzbAbstractCursor* aCursor) {
    Rows rows;
    const auto length = static_cast<size_t>(aCursor->TableDescriptor()->FieldsDescriptor()->RecordLength());
    for (;;) {
      std::vector<uint8_t> record(length);
      if (aCursor->RecordGetNext(zbltNoLock, record.data()) != 0) break;
      rows.push_back(std::move(record));
    }
    return rows;
  }

  zbreTest::TRealMakers fMakers;
  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
  TzbAbstractDatabase* fDatabase = nullptr;
};

TEST_F(RemoteStatementEndToEnd, ASelectReadsTheSameRowsAsInProcess) {
  OpenRemote();
  ASSERT_EQ(Run(fDatabase, u"CREATE TABLE Items (ID INT, Name VARCHAR(20))"), 0u) << zbCursorTest::LastConvertedText();
  for (const char16_t* insert : {u"INSERT INTO Items VALUES (1, 'one')", u"INSERT INTO Items VALUES (2, 'two')",
                                 u"INSERT INTO Items VALUES (3, NULL)"})
    ASSERT_EQ(Run(fDatabase, insert), 0u) << zbCursorTest::LastConvertedText();
  const std::u16string select = u"SELECT ID, Name FROM Items WHERE ID > 1 ORDER BY ID";
  TzbAbstractCursor* remote = nullptr;
  ASSERT_EQ(Run(fDatabase, select, &remote), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(dynamic_cast<TzbRemoteCursor*>(remote), nullptr);
  const Rows remoteRows = ReadAll(remote);
  delete remote;

  TzbServerDatabase* local = nullptr;
  ASSERT_EQ(OpenPath(local, fTemp.Path()), 0u);
  TzbAbstractCursor* inProcess = nullptr;
  ASSERT_EQ(Run(local, select, &inProcess), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(inProcess, nullptr);
  const Rows localRows = ReadAll(inProcess);
  TzbAbstractServerObject::FreeObject(inProcess);
  TzbAbstractServerObject::FreeObject(local);
  EXPECT_EQ(remoteRows.size(), 2u);
  EXPECT_EQ(remoteRows, localRows);
}

TEST_F(RemoteStatementEndToEnd, ADirectExecutionReturnsTheOutputValues) {
  OpenRemote();
  ASSERT_EQ(Run(fDatabase, u"CREATE PROCEDURE addp (a INT, b INT, OUT s INT) BEGIN SET s = a + b; END"), 0u)
      << zbCursorTest::LastConvertedText();
  auto param = [](const char* aName, TzbParamType aType, int32_t aValue) {
    TzbSqlParamDesc desc;
    desc.piParamName = aName;
    desc.piParamType = aType;
    desc.piDataType = zbtInt32;
    if (aType != zbptOutput) {
      desc.piData.resize(4);
      std::memcpy(desc.piData.data(), &aValue, 4);
    }
    return desc;
  };
  TzbSqlParamList params = {param("a", zbptInput, 2), param("b", zbptInput, 40), param("s", zbptOutput, 0)};
  TzbMemoryStream prepare, setParams, exec, getParams;
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  ASSERT_EQ(fDatabase->StatementExecDirect(10000, stStoredProcedure, u"addp", &prepare, &params, &setParams, cursor,
                                           omReadOnly, &exec, &getParams, phase),
            0u)
      << zbCursorTest::LastConvertedText();
  EXPECT_EQ(phase, sedFree);
  EXPECT_EQ(cursor, nullptr);
  ASSERT_GE(params[2].piData.size(), 4u);
  int32_t sum = 0;
  std::memcpy(&sum, params[2].piData.data(), 4);
  EXPECT_EQ(sum, 42);

  // The same through a statement of its own: set, execute, read back.
  TzbAbstractStatement* statement = nullptr;
  ASSERT_EQ(fDatabase->StatementAlloc(statement, 10000), 0u);
  TzbMemoryStream stream;
  ASSERT_EQ(statement->Prepare(stStoredProcedure, u"addp", &stream), 0u);
  params[1] = param("b", zbptInput, 5);
  params[2].piData.clear();
  ASSERT_EQ(statement->SetParams(params, &stream), 0u);
  ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u);
  ASSERT_EQ(statement->GetParams(params, &stream), 0u);
  ASSERT_GE(params[2].piData.size(), 4u);
  std::memcpy(&sum, params[2].piData.data(), 4);
  EXPECT_EQ(sum, 7);
  delete statement;
}

TEST_F(RemoteStatementEndToEnd, APackStartedRemotelyIsPolledToItsEnd) {
  OpenRemote();
  ASSERT_EQ(Run(fDatabase, u"CREATE TABLE Packed (ID INT)"), 0u) << zbCursorTest::LastConvertedText();
  for (const char16_t* insert : {u"INSERT INTO Packed VALUES (1)", u"INSERT INTO Packed VALUES (2)"})
    ASSERT_EQ(Run(fDatabase, insert), 0u);
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(fDatabase->TablePack("Packed", "", task), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(dynamic_cast<TzbRemoteTaskInfo*>(task), nullptr);
  TzbTaskStatus status;
  bool done = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(task->GetStatus(done, status), 0u);
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsTotalRecs, 2u);
  EXPECT_EQ(status.tsPercentDone, 100);
  delete task;
  // A task no longer known to the server answers with a code, not a status.
  TzbAbstractTaskInfo* gone = static_cast<TzbRemoteSession*>(fSession)->CreateRemoteTaskInfo(0x7FFF);
  ASSERT_NE(gone, nullptr);
  EXPECT_NE(gone->GetStatus(done, status), 0u);
  EXPECT_FALSE(done);
  delete gone;
}

}  // namespace
