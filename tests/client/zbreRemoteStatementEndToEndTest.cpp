// Remote statements and task information over TCP on 127.0.0.1 against the
// command handler over the real engine with its SQL engine: what a remote
// statement reads is what the same statement reads in process, also while
// an in-process session changes the table; server tasks run to their end
// or are cancelled midway; and the same against the built server program.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerTaskRestructure.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/client/zbreRemoteEndToEnd.h"
#include "tests/client/zbreServerProgramTestSupport.h"
#include "tests/client/zbreTestMakers.h"
#include "tests/host/zbServerProgramSupport.h"
#include "tests/host/zbsrHostTestPorts.h"

namespace {

using Rows = std::vector<std::vector<uint8_t>>;

// Runs aText on aDatabase; the result cursor, if any, goes to aCursor.
uint32_t RunSql(TzbAbstractDatabase* aDatabase, const std::u16string& aText, TzbAbstractCursor** aCursor = nullptr) {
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

Rows ReadRows(TzbAbstractCursor* aCursor) {
  Rows rows;
  const auto length = static_cast<size_t>(aCursor->TableDescriptor()->FieldsDescriptor()->RecordLength());
  for (;;) {
    std::vector<uint8_t> record(length);
    if (aCursor->RecordGetNext(zbltNoLock, record.data()) != 0) break;
    rows.push_back(std::move(record));
  }
  return rows;
}

// Holds a restructure's task thread after its first record until the test
// lets it go, so that the test acts while the task is midway.
struct THeldTask {
  static THeldTask*& Current() {
    static THeldTask* current = nullptr;
    return current;
  }
  THeldTask() {
    Current() = this;
    zbRestructureRecordHook = &Hook;
  }
  ~THeldTask() {
    Release();
    zbRestructureRecordHook = nullptr;
    Current() = nullptr;
  }
  static void Hook(uint32_t aRecordsRead) {
    THeldTask* held = Current();
    if (!held || aRecordsRead != 1) return;
    std::unique_lock lock(held->fMutex);
    held->fReached = true;
    held->fChanged.notify_all();
    held->fChanged.wait_for(lock, std::chrono::seconds(30), [held] { return held->fReleased; });
  }
  bool WaitUntilReached() {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, std::chrono::seconds(30), [this] { return fReached; });
  }
  void Release() {
    std::lock_guard lock(fMutex);
    fReleased = true;
    fChanged.notify_all();
  }

  std::mutex fMutex;
  std::condition_variable fChanged;
  bool fReached = false;
  bool fReleased = false;
};

// Polls aTask until it reports its end, for at most 30 s.
bool PollToEnd(TzbAbstractTaskInfo* aTask, TzbTaskStatus& aStatus) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    bool done = false;
    if (aTask->GetStatus(done, aStatus) != 0) return false;
    if (done) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int32_t Int32At(const std::vector<uint8_t>& aRecord, const TzbFieldsDescriptor* aFields, int32_t aField) {
  int32_t value = 0;
  std::memcpy(&value, aRecord.data() + aFields->FieldDescriptor(aField)->Offset(), 4);
  return value;
}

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
  zbreTest::TRealMakers fMakers;
  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
  TzbAbstractDatabase* fDatabase = nullptr;
};

TEST_F(RemoteStatementEndToEnd, ASelectReadsTheSameRowsAsInProcess) {
  OpenRemote();
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE Items (ID INT, Name VARCHAR(20))"), 0u) << zbCursorTest::LastConvertedText();
  for (const char16_t* insert : {u"INSERT INTO Items VALUES (1, 'one')", u"INSERT INTO Items VALUES (2, 'two')",
                                 u"INSERT INTO Items VALUES (3, NULL)"})
    ASSERT_EQ(RunSql(fDatabase, insert), 0u) << zbCursorTest::LastConvertedText();
  const std::u16string select = u"SELECT ID, Name FROM Items WHERE ID > 1 ORDER BY ID";
  TzbAbstractCursor* remote = nullptr;
  ASSERT_EQ(RunSql(fDatabase, select, &remote), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(dynamic_cast<TzbRemoteCursor*>(remote), nullptr);
  const Rows remoteRows = ReadRows(remote);
  delete remote;

  TzbServerDatabase* local = nullptr;
  ASSERT_EQ(OpenPath(local, fTemp.Path()), 0u);
  TzbAbstractCursor* inProcess = nullptr;
  ASSERT_EQ(RunSql(local, select, &inProcess), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(inProcess, nullptr);
  const Rows localRows = ReadRows(inProcess);
  TzbAbstractServerObject::FreeObject(inProcess);
  TzbAbstractServerObject::FreeObject(local);
  EXPECT_EQ(remoteRows.size(), 2u);
  EXPECT_EQ(remoteRows, localRows);
}

TEST_F(RemoteStatementEndToEnd, ADirectExecutionReturnsTheOutputValues) {
  OpenRemote();
  ASSERT_EQ(RunSql(fDatabase, u"CREATE PROCEDURE addp (a INT, b INT, OUT s INT) BEGIN SET s = a + b; END"), 0u)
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
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE Packed (ID INT)"), 0u) << zbCursorTest::LastConvertedText();
  for (const char16_t* insert : {u"INSERT INTO Packed VALUES (1)", u"INSERT INTO Packed VALUES (2)"})
    ASSERT_EQ(RunSql(fDatabase, insert), 0u);
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(fDatabase->TablePack("Packed", "", task), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(dynamic_cast<TzbRemoteTaskInfo*>(task), nullptr);
  TzbTaskStatus status;
  ASSERT_TRUE(PollToEnd(task, status));
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsTotalRecs, 2u);
  EXPECT_EQ(status.tsPercentDone, 100);
  delete task;
  // A task no longer known to the server answers with a code, not a status.
  TzbAbstractTaskInfo* gone = static_cast<TzbRemoteSession*>(fSession)->CreateRemoteTaskInfo(0x7FFF);
  ASSERT_NE(gone, nullptr);
  bool done = true;  // as the finished pack left it: the refused request must clear it
  EXPECT_NE(gone->GetStatus(done, status), 0u);
  EXPECT_FALSE(done);
  delete gone;
}

TEST_F(RemoteStatementEndToEnd, ACancelledPackReportsItAndLeavesTheTableWhole) {
  OpenRemote();
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE Packed (ID INT)"), 0u) << zbCursorTest::LastConvertedText();
  for (const char16_t* insert :
       {u"INSERT INTO Packed VALUES (1)", u"INSERT INTO Packed VALUES (2)", u"INSERT INTO Packed VALUES (3)"})
    ASSERT_EQ(RunSql(fDatabase, insert), 0u);
  TzbTaskStatus status;
  bool done = true;
  {
    // Freed after the task is let go, also when a check fails.
    std::unique_ptr<TzbAbstractTaskInfo> owned;
    THeldTask held;
    TzbAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(fDatabase->TablePack("Packed", "", task), 0u) << zbCursorTest::LastConvertedText();
    owned.reset(task);
    ASSERT_NE(dynamic_cast<TzbRemoteTaskInfo*>(task), nullptr);
    ASSERT_TRUE(held.WaitUntilReached());
    ASSERT_EQ(task->GetStatus(done, status), 0u);
    EXPECT_FALSE(done);
    EXPECT_EQ(status.tsErrorCode, 0u);

    EXPECT_EQ(task->Cancel(), 0u);
    // The task still holds its tables: cancelled, not yet finished.
    ASSERT_EQ(task->GetStatus(done, status), 0u);
    EXPECT_FALSE(done);
    EXPECT_EQ(status.tsErrorCode, zbErr::UpdateAborted);
    held.Release();
    ASSERT_TRUE(PollToEnd(task, status));
    EXPECT_EQ(status.tsErrorCode, zbErr::UpdateAborted);
    EXPECT_TRUE(status.tsFinished);
  }
  // The old table stays with every record, and the next pack runs through.
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(RunSql(fDatabase, u"SELECT ID FROM Packed ORDER BY ID", &cursor), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(ReadRows(cursor).size(), 3u);
  delete cursor;
  TzbAbstractTaskInfo* again = nullptr;
  ASSERT_EQ(fDatabase->TablePack("Packed", "", again), 0u) << zbCursorTest::LastConvertedText();
  const std::unique_ptr<TzbAbstractTaskInfo> owned(again);
  ASSERT_TRUE(PollToEnd(again, status));
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsRecsWritten, 3u);
}

TEST_F(RemoteStatementEndToEnd, ASelectSeesWholeRowsWhileAnInProcessSessionChangesTheTable) {
  OpenRemote();
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE Pairs (ID INT, A INT, B INT)"), 0u) << zbCursorTest::LastConvertedText();
  constexpr int32_t kRows = 5;
  for (int32_t id = 1; id <= kRows; ++id) {
    const std::string insert = "INSERT INTO Pairs VALUES (" + std::to_string(id) + ", " + std::to_string(id * 100) +
                               ", " + std::to_string(-id * 100) + ")";
    ASSERT_EQ(RunSql(fDatabase, std::u16string(insert.begin(), insert.end())), 0u) << zbCursorTest::LastConvertedText();
  }
  // What a remote SELECT reads: per row its ID and how far A has moved on
  // from its first value; -1000 for a torn row (B not the negation of A).
  auto read = [&](const std::u16string& aSelect, std::vector<std::pair<int32_t, int32_t>>& aRows) {
    aRows.clear();
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = RunSql(fDatabase, aSelect, &cursor);
    if (result != 0 || !cursor) return result;
    const TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
    for (const std::vector<uint8_t>& row : ReadRows(cursor)) {
      const int32_t id = Int32At(row, fields, 0), a = Int32At(row, fields, 1), b = Int32At(row, fields, 2);
      aRows.emplace_back(id, a == -b ? a - id * 100 : -1000);
    }
    delete cursor;
    return 0u;
  };
  auto uniform = [](int32_t aMoved) {
    std::vector<std::pair<int32_t, int32_t>> rows;
    for (int32_t id = 1; id <= kRows; ++id) rows.emplace_back(id, aMoved);
    return rows;
  };
  // Sorted, the result is built under a snapshot: every row of one commit.
  // Unsorted, it may be read from the table as the client fetches.
  struct TSelect {
    std::u16string Text;
    bool OneCommit;
  };
  const TSelect selects[] = {{u"SELECT ID, A, B FROM Pairs ORDER BY ID", true}, {u"SELECT ID, A, B FROM Pairs", false}};
  std::vector<std::pair<int32_t, int32_t>> rows;

  // A change another session has not committed yet is not seen; once
  // committed, it is.
  TzbServerDatabase* local = nullptr;
  ASSERT_EQ(OpenPath(local, fTemp.Path()), 0u);
  ASSERT_EQ(local->TransactionStart(false, false), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(RunSql(local, u"UPDATE Pairs SET A = A + 1, B = B - 1"), 0u) << zbCursorTest::LastConvertedText();
  for (const TSelect& select : selects) {
    ASSERT_EQ(read(select.Text, rows), 0u) << zbCursorTest::LastConvertedText();
    EXPECT_EQ(rows, uniform(0));
  }
  ASSERT_EQ(local->TransactionCommit(), 0u) << zbCursorTest::LastConvertedText();
  for (const TSelect& select : selects) {
    ASSERT_EQ(read(select.Text, rows), 0u) << zbCursorTest::LastConvertedText();
    EXPECT_EQ(rows, uniform(1));
  }

  // Committed changes one after another while the remote side reads again
  // and again: whole rows, never older than a read before, and from one
  // commit where the result is a snapshot.
  constexpr int32_t kWrites = 100;
  std::atomic<bool> writing{true};
  std::vector<uint32_t> writes;
  std::jthread writer([&] {
    for (int32_t i = 0; i < kWrites; ++i) writes.push_back(RunSql(local, u"UPDATE Pairs SET A = A + 1, B = B - 1"));
    writing = false;
  });
  std::vector<int32_t> seen(kRows, 1);
  int32_t reads = 0;
  for (bool last = false; !last; ++reads) {
    last = !writing;
    const TSelect& select = selects[reads % 2];
    ASSERT_EQ(read(select.Text, rows), 0u) << zbCursorTest::LastConvertedText();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
    for (const auto& [id, moved] : rows) {
      ASSERT_TRUE(id >= 1 && id <= kRows) << id;
      EXPECT_NE(moved, -1000) << "torn row " << id;
      EXPECT_GE(moved, seen[id - 1]) << "row " << id << " went back";
      EXPECT_LE(moved, kWrites + 1) << "row " << id;
      seen[id - 1] = std::max(seen[id - 1], moved);
      if (select.OneCommit) {
        EXPECT_EQ(moved, rows.front().second) << "row " << id << " of another commit";
      }
    }
  }
  writer.join();
  for (uint32_t write : writes) EXPECT_EQ(write, 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(read(selects[0].Text, rows), 0u);
  EXPECT_EQ(rows, uniform(kWrites + 1));
  TzbAbstractServerObject::FreeObject(local);
}

TEST_F(RemoteStatementEndToEnd, ADirectExecutionReturnsInputOutputAndResultValuesBesideItsResultCursor) {
  OpenRemote();
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE Nums (N INT)"), 0u) << zbCursorTest::LastConvertedText();
  for (const char16_t* insert :
       {u"INSERT INTO Nums VALUES (1)", u"INSERT INTO Nums VALUES (5)", u"INSERT INTO Nums VALUES (9)"})
    ASSERT_EQ(RunSql(fDatabase, insert), 0u);
  ASSERT_EQ(RunSql(fDatabase,
                u"CREATE PROCEDURE calc (a INT, INOUT b INT, OUT s INT, OUT r INT) READS SQL DATA "
                u"BEGIN SET s = a + b; SET b = b * 2; SET r = a * 10; SELECT N FROM Nums WHERE N > a ORDER BY N; END"),
            0u)
      << zbCursorTest::LastConvertedText();
  auto param = [](const char* aName, TzbParamType aType, int32_t aValue) {
    TzbSqlParamDesc desc;
    desc.piParamName = aName;
    desc.piParamType = aType;
    desc.piDataType = zbtInt32;
    if (aType == zbptInput || aType == zbptInputOutput) {
      desc.piData.resize(4);
      std::memcpy(desc.piData.data(), &aValue, 4);
    }
    return desc;
  };
  auto value = [](const TzbSqlParamDesc& aParam) {
    int32_t result = INT32_MIN;
    if (aParam.piData.size() == 4) std::memcpy(&result, aParam.piData.data(), 4);
    return result;
  };
  TzbSqlParamList params = {param("a", zbptInput, 3), param("b", zbptInputOutput, 4), param("s", zbptOutput, 0),
                            param("r", zbptResult, 0)};
  TzbMemoryStream prepare, setParams, exec, getParams;
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  ASSERT_EQ(fDatabase->StatementExecDirect(10000, stStoredProcedure, u"calc", &prepare, &params, &setParams, cursor,
                                           omReadOnly, &exec, &getParams, phase),
            0u)
      << zbCursorTest::LastConvertedText();
  EXPECT_EQ(phase, sedFree);
  EXPECT_EQ(value(params[0]), 3);
  EXPECT_EQ(value(params[1]), 8);
  EXPECT_EQ(value(params[2]), 7);
  EXPECT_EQ(value(params[3]), 30);
  // The procedure's SELECT comes back as the result cursor.
  ASSERT_NE(dynamic_cast<TzbRemoteCursor*>(cursor), nullptr);
  std::vector<int32_t> ns;
  const TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
  for (const std::vector<uint8_t>& row : ReadRows(cursor)) ns.push_back(Int32At(row, fields, 0));
  delete cursor;
  EXPECT_EQ(ns, (std::vector<int32_t>{5, 9}));
}

// The built server program in a process of its own, reached over TCP on
// 127.0.0.1 as a client on another computer reaches it.
class RemoteStatementServerProgram : public zbreTest::TServerProgramTest {
 protected:
  RemoteStatementServerProgram() : TServerProgramTest("zbRemoteStatementProgram") {}
  void TearDown() override {
    delete fDatabase;
    delete fSession;
    TServerProgramTest::TearDown();
  }

  zbreTest::TRealMakers fMakers;
  TzbAbstractSession* fSession = nullptr;
  TzbAbstractDatabase* fDatabase = nullptr;
};

TEST_F(RemoteStatementServerProgram, ASelectReadsItsRowsAndAPackRunsToItsEnd) {
  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  // Databases lie below the server's data folder, its configuration folder.
  const std::string folder = fHome + "/db";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(fSession->DatabaseOpen(fDatabase, "Path", folder, nullptr, omReadWrite, smShared, 10000), 0u);
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE Items (ID INT, Name VARCHAR(20))"), 0u)
      << zbCursorTest::LastConvertedText();
  for (const char16_t* insert : {u"INSERT INTO Items VALUES (3, 'three')", u"INSERT INTO Items VALUES (1, 'one')",
                                 u"INSERT INTO Items VALUES (2, 'two')"})
    ASSERT_EQ(RunSql(fDatabase, insert), 0u) << zbCursorTest::LastConvertedText();

  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(RunSql(fDatabase, u"SELECT ID, Name FROM Items WHERE ID < 3 ORDER BY ID", &cursor),
            0u)
      << zbCursorTest::LastConvertedText();
  ASSERT_NE(dynamic_cast<TzbRemoteCursor*>(cursor), nullptr);
  std::vector<std::pair<int32_t, std::string>> rows;
  const TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
  for (const std::vector<uint8_t>& row : ReadRows(cursor))
    rows.emplace_back(Int32At(row, fields, 0),
                      reinterpret_cast<const char*>(row.data() + fields->FieldDescriptor(1)->Offset()));
  delete cursor;
  EXPECT_EQ(rows, (std::vector<std::pair<int32_t, std::string>>{{1, "one"}, {2, "two"}}));

  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(fDatabase->TablePack("Items", "", task), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(dynamic_cast<TzbRemoteTaskInfo*>(task), nullptr);
  const std::unique_ptr<TzbAbstractTaskInfo> owned(task);
  TzbTaskStatus status;
  ASSERT_TRUE(PollToEnd(task, status));
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsTotalRecs, 3u);
  EXPECT_EQ(status.tsRecsWritten, 3u);
  EXPECT_EQ(status.tsPercentDone, 100);
}

}  // namespace
