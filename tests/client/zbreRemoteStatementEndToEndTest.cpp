// Remote statements and task information over TCP on 127.0.0.1 against the
// command handler over the real engine with its SQL engine: what a remote
// statement reads is what the same statement reads in process, also while
// an in-process session changes the table; server tasks run to their end
// or are cancelled midway; and the same against the built server program.
// SQL transactions last from START TRANSACTION to COMMIT or ROLLBACK across
// direct executions, batches and prepared statements of one session; a
// batch that fails inside its own transaction rolls it back and says so; a
// session that ends rolls its transaction back and leaves no lock behind;
// and what the server acknowledged survives a SIGKILL of its program.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrServerTaskRestructure.h"
#include "platform/zbFile.h"
#include "platform/zbUnicode.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/parse/zbSQLParse.h"
#include "tests/client/zbreRemoteEndToEnd.h"
#include "tests/client/zbreServerProgramTestSupport.h"
#include "tests/client/zbreTestMakers.h"
#include "tests/command/zbSecuredTunnelTestSupport.h"
#include "tests/host/zbServerProgramSupport.h"
#include "tests/host/zbsrHostTestPorts.h"
#include "tests/zbTestSyncCounter.h"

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

// A suite of its own: it tests no threads, and under the thread sanitizer
// its deep statements alone would outlast the thread suites' time.
class RemoteStatementNesting : public RemoteStatementEndToEnd {};

// The server's threads run statements nested as deep as joins: 1,000
// parentheses, CASE and NOT give their row over TCP, as do queries nested in
// one another (200 deep here: each level builds a result of its own, which
// takes its time in the sanitizer build); one level past the limit, or far
// past it, gives the coded error with its text, and the session goes on.
TEST_F(RemoteStatementNesting, StatementsNestedToTheLimitRunAndDeeperOnesGiveTheCodedError) {
  OpenRemote();
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE One (V INT)"), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(RunSql(fDatabase, u"INSERT INTO One VALUES (7)"), 0u) << zbCursorTest::LastConvertedText();
  const auto repeat = [](const std::string& aText, int aCount) {
    std::string result;
    for (int i = 0; i < aCount; ++i) result += aText;
    return result;
  };
  const auto parens = [&](int n) { return "SELECT " + repeat("(", n) + "V" + repeat(")", n) + " FROM One"; };
  const auto in = [&](int n) {
    return "SELECT V FROM One WHERE V IN (" + repeat("SELECT V FROM One WHERE V IN (", n - 1) + "SELECT V FROM One" +
           repeat(")", n);
  };
  const auto exists = [&](int n) {
    return "SELECT V FROM One WHERE " + repeat("EXISTS (SELECT V FROM One WHERE ", n) + "V = 7" + repeat(")", n);
  };
  const auto scalar = [&](int n) { return "SELECT " + repeat("(SELECT ", n) + "V" + repeat(" FROM One)", n) + " FROM One"; };
  const auto derived = [&](int n) { return "SELECT V FROM " + repeat("(SELECT V FROM ", n) + "One" + repeat(") d", n); };
  const auto cases = [&](int n) {
    return "SELECT " + repeat("CASE WHEN V > 0 THEN ", n) + "V" + repeat(" ELSE 0 END", n) + " FROM One";
  };
  const auto nots = [&](int n) { return "SELECT V FROM One WHERE " + repeat("NOT (", n) + "V = 7" + repeat(")", n); };
  constexpr int kMax = TzbSQLParser::kMaxQueryNesting;
  static_assert(kMax >= 1000 && TzbSQLParser::kMaxBracketNesting >= 1000);
  struct TCase {
    std::string Deepest;  // gives one row, 7
    std::string Beyond;   // refused
  };
  constexpr int kRun = 200;
  const TCase shapes[] = {
      {parens(kMax), parens(kMax + 1)}, {in(kRun), in(kMax + 1)},          {exists(kRun), exists(kMax + 1)},
      {scalar(kRun), scalar(kMax + 1)}, {derived(kRun), derived(kMax + 1)}, {cases(1000), cases(100000)},
      {nots(kMax), nots(kMax + 1)},       {parens(kMax), parens(100000)},
  };
  // Prepares and runs aText with a limit generous for the sanitizer build;
  // the code and the error text of a failure.
  const auto run = [&](const std::string& aText, TzbAbstractCursor*& aCursor) {
    aCursor = nullptr;
    TzbAbstractStatement* statement = nullptr;
    uint32_t code = fDatabase->StatementAlloc(statement, 60000);
    if (code != 0) return std::make_pair(code, zbCursorTest::LastConvertedText());
    TzbMemoryStream stream;
    code = statement->Prepare(stQuery, zbUtf8ToUtf16(aText), &stream);
    if (code == 0) code = statement->Exec(aCursor, omReadOnly, &stream);
    const std::string text = code ? zbCursorTest::LastConvertedText() : std::string();
    TzbAbstractServerObject::FreeObject(statement);
    return std::make_pair(code, text);
  };
  for (const TCase& c : shapes) {
    SCOPED_TRACE(c.Deepest.substr(0, 60));
    TzbAbstractCursor* cursor = nullptr;
    const auto deepest = run(c.Deepest, cursor);
    ASSERT_EQ(deepest.first, 0u) << deepest.second;
    ASSERT_NE(cursor, nullptr);
    const Rows rows = ReadRows(cursor);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Int32At(rows[0], cursor->TableDescriptor()->FieldsDescriptor(), 0), 7);
    TzbAbstractServerObject::FreeObject(cursor);
    const auto beyond = run(c.Beyond, cursor);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(beyond.first, zbErr::NotSupported) << beyond.second;
    EXPECT_NE(beyond.second.find("Statement too deeply nested"), std::string::npos) << beyond.second;
  }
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

// A prepared auto-commit INSERT with parameters, as a client over TCP runs
// it (set the parameters, execute), syncs the files as often as the same
// statement in process: the remote path adds no sync of its own to the
// commit, and the reply still comes after the commit's syncs.
TEST_F(RemoteStatementEndToEnd, APreparedAutoCommitInsertSyncsAsOftenOverTcpAsInProcess) {
  OpenRemote();
  ASSERT_EQ(RunSql(fDatabase, u"CREATE TABLE Durable (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)"), 0u)
      << zbCursorTest::LastConvertedText();
  TzbServerDatabase* local = nullptr;
  ASSERT_EQ(OpenPath(local, fTemp.Path()), 0u);
  auto param = [](int32_t aValue) {
    TzbSqlParamDesc desc;
    desc.piParamType = zbptInput;
    desc.piDataType = zbtInt32;
    desc.piData.resize(4);
    std::memcpy(desc.piData.data(), &aValue, 4);
    return desc;
  };
  // A prepared insert: Run sets its parameters and executes it.
  struct TInsert {
    TzbAbstractStatement* Statement = nullptr;
    uint32_t Run(int32_t aId, const TzbSqlParamList& aParams) {
      TzbMemoryStream stream;
      uint32_t code = Statement->SetParams(aParams, &stream);
      TzbAbstractCursor* cursor = nullptr;
      if (code == 0) code = Statement->Exec(cursor, omReadOnly, &stream);
      EXPECT_EQ(cursor, nullptr) << aId;
      return code;
    }
  };
  TInsert remote, inProcess;
  const std::pair<TInsert*, TzbAbstractDatabase*> inserts[] = {{&remote, fDatabase}, {&inProcess, local}};
  for (const auto& [insert, database] : inserts) {
    TzbMemoryStream stream;
    ASSERT_EQ(database->StatementAlloc(insert->Statement, 10000), 0u);
    ASSERT_EQ(insert->Statement->Prepare(stQuery, u"INSERT INTO Durable VALUES (?, ?)", &stream), 0u)
        << zbCursorTest::LastConvertedText();
  }
  // Each way once before counting: the first execution sets up what every
  // later one finds.
  std::string overTcp, inProcessCounts;
  for (int32_t id : {1, 2}) {
    ASSERT_EQ(remote.Run(id, {param(id), param(id * 10)}), 0u) << zbCursorTest::LastConvertedText();
    ASSERT_EQ(inProcess.Run(id + 100, {param(id + 100), param(id * 10)}), 0u) << zbCursorTest::LastConvertedText();
  }
  {
    TzbTestSyncCounter counter;
    ASSERT_EQ(remote.Run(3, {param(3), param(30)}), 0u) << zbCursorTest::LastConvertedText();
    overTcp = counter.Counts();
  }
  {
    TzbTestSyncCounter counter;
    ASSERT_EQ(inProcess.Run(103, {param(103), param(30)}), 0u) << zbCursorTest::LastConvertedText();
    inProcessCounts = counter.Counts();
  }
  delete remote.Statement;
  TzbAbstractServerObject::FreeObject(inProcess.Statement);
  TzbAbstractCursor* cursor = nullptr;
  ASSERT_EQ(RunSql(local, u"SELECT ID FROM Durable ORDER BY ID", &cursor), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_NE(cursor, nullptr);
  std::vector<int32_t> ids;
  const TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
  for (const std::vector<uint8_t>& row : ReadRows(cursor)) ids.push_back(Int32At(row, fields, 0));
  TzbAbstractServerObject::FreeObject(cursor);
  TzbAbstractServerObject::FreeObject(local);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 101, 102, 103}));
  EXPECT_EQ(overTcp, inProcessCounts);
  EXPECT_NE(overTcp, "0 data, 0 folder") << "the commits are durable";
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

// --- SQL transactions -----------------------------------------------------------

struct TTxnOutcome {
  uint32_t Code = 0;
  std::string Text;  // the error text of a failure
};

// aText as one direct execution on aDatabase within aTimeoutMs; a result
// cursor is freed.
TTxnOutcome TxnDirectWithin(TzbAbstractDatabase* aDatabase, const std::u16string& aText, uint32_t aTimeoutMs) {
  TzbMemoryStream prepare, setParams, exec, getParams;
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  TzbSqlParamList params;
  TTxnOutcome outcome;
  outcome.Code = aDatabase->StatementExecDirect(aTimeoutMs, stQuery, aText, &prepare, &params, &setParams, cursor,
                                                omReadOnly, &exec, &getParams, phase);
  if (outcome.Code != 0) outcome.Text = zbCursorTest::LastConvertedText();
  delete cursor;
  return outcome;
}

// A generous limit: under a sanitizer on a loaded machine a CREATE TABLE has
// taken over 10 s; the tests of lock waits give limits of their own.
TTxnOutcome TxnDirect(TzbAbstractDatabase* aDatabase, const std::u16string& aText) {
  return TxnDirectWithin(aDatabase, aText, 60000);
}

// aText through a statement of its own: allocated, prepared, executed, freed.
TTxnOutcome TxnPrepared(TzbAbstractDatabase* aDatabase, const std::u16string& aText) {
  TzbAbstractStatement* statement = nullptr;
  TTxnOutcome outcome;
  outcome.Code = aDatabase->StatementAlloc(statement, 10000);
  if (outcome.Code != 0) {
    outcome.Text = zbCursorTest::LastConvertedText();
    return outcome;
  }
  TzbMemoryStream stream;
  outcome.Code = statement->Prepare(stQuery, aText, &stream);
  TzbAbstractCursor* cursor = nullptr;
  if (outcome.Code == 0) outcome.Code = statement->Exec(cursor, omReadOnly, &stream);
  if (outcome.Code != 0) outcome.Text = zbCursorTest::LastConvertedText();
  delete cursor;
  delete statement;
  return outcome;
}

// The integers of the first column of aSelect, in the order read; a failure
// gives {-1}.
std::vector<int32_t> TxnInts(TzbAbstractDatabase* aDatabase, const std::u16string& aSelect) {
  TzbMemoryStream prepare, setParams, exec, getParams;
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  TzbSqlParamList params;
  if (aDatabase->StatementExecDirect(10000, stQuery, aSelect, &prepare, &params, &setParams, cursor, omReadOnly,
                                     &exec, &getParams, phase) != 0 ||
      !cursor)
    return {-1};
  std::vector<int32_t> values;
  const TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()));
  while (cursor->RecordGetNext(zbltNoLock, record.data()) == 0) {
    int32_t value = 0;
    std::memcpy(&value, record.data() + fields->FieldDescriptor(0)->Offset(), 4);
    values.push_back(value);
  }
  delete cursor;
  return values;
}

class RemoteSqlTransaction : public zbreTest::TRemoteEndToEndTest {
 protected:
  void SetUp() override {
    // As the base's, with a watchdog that gives a client up soon after its
    // last connection went.
    zbCommandEngine::TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    fEngine->SetSqlEngine(fSql.get());
    fServer = zbTunnelTest::NewTcp(zbtmListen, fPort, "TCPIPv4Transport", "RemoteEnd");
    fServer->SetWatchdogInterval(kWatchdogMs);
    fServer->SetLostConnectionTimeout(fLostConnectionMs);
    // The server's ticks run with the real ones, moved on by fClockJump.
    fServer->SetClock([this] { return static_cast<uint32_t>(zbGetTickCount64()) + fClockJump.load(); }, nullptr);
    fServer->SetCommandHandler(fHandler.get());
    fServer->SetActive(true);
    ASSERT_EQ(fServer->State(), zbsStarted);
    ASSERT_NO_FATAL_FAILURE(zbreTest::ConnectRemote(fClient, fRemote, "RemoteEnd", fPort));
    ASSERT_NO_FATAL_FAILURE(Open(fSession, fDatabase));
    ASSERT_EQ(TxnDirect(fDatabase, u"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)").Code, 0u);
  }
  void TearDown() override {
    delete fDatabase;
    fDatabase = nullptr;
    delete fOtherDatabase;
    delete fOtherSession;
    zbreTest::TRemoteEndToEndTest::TearDown();
    fEngine.reset();
  }
  void Open(TzbAbstractSession*& aSession, TzbAbstractDatabase*& aDatabase) {
    ASSERT_EQ(fRemote->SessionOpen(aSession, "alice", "secret", "", fRequestMs), 0u);
    ASSERT_EQ(aSession->DatabaseOpen(aDatabase, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, fRequestMs),
              0u);
  }
  // A client of its own on the wire starts a transaction and inserts 2 into
  // T; then its transport goes, every connection closes and no log-off is
  // sent.
  void LoseAClientInsideItsTransaction() {
    zbCommandEngine::TEngineClient lost(zbTunnelTest::NewTcp(zbtmSend, fPort, "LostClient", "RemoteEnd"), "Lost");
    ASSERT_EQ(lost.LogOn("alice"), 0u);
    const uint32_t database = lost.OpenDatabase(fTemp.Path());
    ASSERT_NE(database, 0u);
    for (const char16_t* text : {u"START TRANSACTION", u"INSERT INTO T VALUES (2)"}) {
      const uint32_t statement = lost.StatementAlloc(database);
      ASSERT_NE(statement, 0u);
      ASSERT_EQ(lost.Prepare(statement, text).ErrorCode, 0u);
      ASSERT_EQ(lost.Exec(statement, omReadOnly).ErrorCode, 0u);
    }
  }
  // Logs the fixture's session off.
  void LogOff() {
    delete fDatabase;
    fDatabase = nullptr;
    delete fSession;
    fSession = nullptr;
  }
  // What another session reads of T (opened on the first call).
  std::vector<int32_t> Seen() {
    if (!fOtherDatabase) Open(fOtherSession, fOtherDatabase);
    return fOtherDatabase ? TxnInts(fOtherDatabase, u"SELECT ID FROM T ORDER BY ID") : std::vector<int32_t>{-2};
  }

  static constexpr uint32_t kWatchdogMs = 50;
  uint32_t fLostConnectionMs = kWatchdogMs;
  uint32_t fRequestMs = 10000;  // the client's wait for a reply
  std::atomic<uint32_t> fClockJump{0};
  zbreTest::TRealMakers fMakers;
  std::unique_ptr<TzbSqlEngine> fSql{new TzbSqlEngine(nullptr)};
  TzbAbstractDatabase* fDatabase = nullptr;
  TzbAbstractSession* fOtherSession = nullptr;
  TzbAbstractDatabase* fOtherDatabase = nullptr;
};

TEST_F(RemoteSqlTransaction, ATransactionSpansDirectExecutionsAndPreparedStatements) {
  using TRun = TTxnOutcome (*)(TzbAbstractDatabase*, const std::u16string&);
  for (const TRun run : {TRun(&TxnDirect), TRun(&TxnPrepared)}) {
    SCOPED_TRACE(run == &TxnDirect ? "direct" : "prepared");
    ASSERT_EQ(TxnDirect(fDatabase, u"DELETE FROM T").Code, 0u);
    const TTxnOutcome started = run(fDatabase, u"START TRANSACTION");
    ASSERT_EQ(started.Code, 0u) << started.Text;
    ASSERT_EQ(run(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
    ASSERT_EQ(run(fDatabase, u"INSERT INTO T VALUES (2)").Code, 0u);
    const TTxnOutcome rolledBack = run(fDatabase, u"ROLLBACK");
    ASSERT_EQ(rolledBack.Code, 0u) << rolledBack.Text;
    EXPECT_EQ(TxnInts(fDatabase, u"SELECT ID FROM T"), std::vector<int32_t>{});

    ASSERT_EQ(run(fDatabase, u"START TRANSACTION").Code, 0u);
    ASSERT_EQ(run(fDatabase, u"INSERT INTO T VALUES (3)").Code, 0u);
    // Not committed yet: another session does not read it.
    EXPECT_EQ(Seen(), std::vector<int32_t>{});
    const TTxnOutcome committed = run(fDatabase, u"COMMIT");
    ASSERT_EQ(committed.Code, 0u) << committed.Text;
    // Committed: another session reads it, and nothing of it stays locked.
    EXPECT_EQ(Seen(), std::vector<int32_t>{3});
    const TTxnOutcome other = TxnDirect(fOtherDatabase, u"INSERT INTO T VALUES (4)");
    EXPECT_EQ(other.Code, 0u) << other.Text;
    EXPECT_EQ(TxnInts(fDatabase, u"SELECT ID FROM T ORDER BY ID"), (std::vector<int32_t>{3, 4}));
  }
}

TEST_F(RemoteSqlTransaction, AStatementThatFailsInsideTheSessionsTransactionLeavesItOpen) {
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
  ASSERT_EQ(TxnDirect(fDatabase, u"START TRANSACTION").Code, 0u);
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (2)").Code, 0u);
  // The failed statement undoes its own change only; the transaction it ran
  // in stays the session's, for its COMMIT.
  const TTxnOutcome failed = TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)");
  EXPECT_EQ(failed.Code, zbErr::KeyViolation) << failed.Text;
  EXPECT_EQ(failed.Text.find("rolled back"), std::string::npos) << failed.Text;
  EXPECT_EQ(Seen(), std::vector<int32_t>{1});
  const TTxnOutcome ddl = TxnDirect(fDatabase, u"CREATE TABLE U (ID INTEGER)");
  EXPECT_NE(ddl.Code, 0u);
  const TTxnOutcome committed = TxnDirect(fDatabase, u"COMMIT");
  ASSERT_EQ(committed.Code, 0u) << committed.Text;
  EXPECT_EQ(Seen(), (std::vector<int32_t>{1, 2}));
}

TEST_F(RemoteSqlTransaction, ATransactionEndedThroughTheDatabaseIsNoLongerTheSessionsOpenOne) {
  struct TCase {
    const char* Name;
    bool Commit;
    std::vector<int32_t> Kept;  // of row 1, begun by START TRANSACTION
  };
  for (const TCase& c : {TCase{"commit", true, {1}}, TCase{"rollback", false, {}}}) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(TxnDirect(fDatabase, u"DELETE FROM T").Code, 0u);
    ASSERT_EQ(TxnDirect(fDatabase, u"START TRANSACTION").Code, 0u);
    ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
    ASSERT_EQ(c.Commit ? fDatabase->TransactionCommit() : fDatabase->TransactionRollback(), 0u);
    EXPECT_EQ(Seen(), c.Kept);
    // Outside any transaction now: a statement commits on its own, DDL runs,
    // and START TRANSACTION begins a new one that COMMIT ends.
    const TTxnOutcome insert = TxnDirect(fDatabase, u"INSERT INTO T VALUES (2)");
    EXPECT_EQ(insert.Code, 0u) << insert.Text;
    std::vector<int32_t> expected = c.Kept;
    expected.push_back(2);
    EXPECT_EQ(Seen(), expected);
    const TTxnOutcome ddl = TxnDirect(fDatabase, u"CREATE TABLE U (ID INTEGER)");
    EXPECT_EQ(ddl.Code, 0u) << ddl.Text;
    ASSERT_EQ(TxnDirect(fDatabase, u"DROP TABLE U").Code, 0u);
    const TTxnOutcome started = TxnDirect(fDatabase, u"START TRANSACTION");
    EXPECT_EQ(started.Code, 0u) << started.Text;
    ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (3)").Code, 0u);
    const TTxnOutcome committed = TxnDirect(fDatabase, u"COMMIT");
    EXPECT_EQ(committed.Code, 0u) << committed.Text;
    expected.push_back(3);
    EXPECT_EQ(Seen(), expected);
    // And the database holds no transaction of the session any more.
    int32_t level = 0;
    EXPECT_EQ(fDatabase->TransactionGetLevel(level), zbErr::NoTransactionInProgress);
  }
}

TEST_F(RemoteSqlTransaction, ASessionThatLogsOffRollsItsTransactionBackAndKeepsNoLock) {
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
  ASSERT_EQ(TxnDirect(fDatabase, u"START TRANSACTION").Code, 0u);
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (2)").Code, 0u);
  LogOff();
  const TTxnOutcome other = TxnDirect((Seen(), fOtherDatabase), u"INSERT INTO T VALUES (3)");
  EXPECT_EQ(other.Code, 0u) << other.Text;
  EXPECT_EQ(Seen(), (std::vector<int32_t>{1, 3}));
}

TEST_F(RemoteSqlTransaction, ASessionWhoseConnectionIsLostRollsItsTransactionBackWhenItEnds) {
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
  ASSERT_NO_FATAL_FAILURE(LoseAClientInsideItsTransaction());
  // Another session's insert waits for the table until the lost session
  // ended, which frees it with its transaction undone.
  const TTxnOutcome other = TxnDirect(fDatabase, u"INSERT INTO T VALUES (3)");
  EXPECT_EQ(other.Code, 0u) << other.Text;
  EXPECT_EQ(Seen(), (std::vector<int32_t>{1, 3}));
}

// A client that went away is waited for far longer than another session's
// lock wait lasts: that wait goes on while the client is away and ends with
// the grant once the session is given up; a holder that is connected makes
// it time out as before. The server's clock is moved past the window, so
// the client is given up when the test says so.
class RemoteSqlAbsentHolder : public RemoteSqlTransaction {
 protected:
  RemoteSqlAbsentHolder() {
    fLostConnectionMs = 600000;
    fRequestMs = 600000;
  }
  static constexpr uint32_t kLockWaitMs = 300;

  // Waits for aCondition, at most a generous limit.
  static bool Eventually(const std::function<bool()>& aCondition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!aCondition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The root of T, through a cursor of the engine's own that the fixture
  // keeps.
  TzbServerRootTable* RootOfT() {
    TzbServerTableCursor* watch = nullptr;
    EXPECT_EQ(OpenCursor(watch, "T"), 0u);
    if (!watch) return nullptr;
    fKeep.push_back(watch);
    return static_cast<TzbServerRootTable*>(watch->Table());
  }
  static bool Waiting(TzbServerRootTable* aTable) {
    TzbPadlockHold hold(aTable->srtTransLinksPadlock);
    return aTable->srtTransLinksPendingHead != nullptr;
  }
};

TEST_F(RemoteSqlAbsentHolder, ALockWaitBehindASessionWhoseClientIsAwayLastsUntilTheSessionEnds) {
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
  ASSERT_EQ(Seen(), std::vector<int32_t>{1});
  ASSERT_NO_FATAL_FAILURE(LoseAClientInsideItsTransaction());
  // The server has seen every connection of the client go: T's holder is
  // a session whose client is away.
  TzbServerRootTable* table = RootOfT();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(Eventually([&] {
    TzbPadlockHold hold(table->srtTransLinksPadlock);
    TzbServerTransactionLevelTableLink* holder = table->srtTransLinksGrantedHead;
    auto* session = holder ? dynamic_cast<TzbServerSession*>(holder->Transaction()->OwningSession()) : nullptr;
    return session && session->ConnectionAwayWindow() == fLostConnectionMs;
  }));
  std::atomic<bool> done{false};
  TTxnOutcome other;
  std::thread waiter([&] {
    other = TxnDirectWithin(fOtherDatabase, u"INSERT INTO T VALUES (3)", kLockWaitMs);
    done = true;
  });
  EXPECT_TRUE(Eventually([&] { return Waiting(table); }));
  // The waiter's own time has run out (its deadline was set before it
  // queued): it is still waiting.
  const auto past = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kLockWaitMs);
  while (std::chrono::steady_clock::now() < past) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(done.load());
  // The window passes: the client is given up, its session ends with its
  // transaction undone, and the waiter gets the table.
  fClockJump += fLostConnectionMs + 1000;
  waiter.join();
  EXPECT_EQ(other.Code, 0u) << other.Text;
  EXPECT_EQ(Seen(), (std::vector<int32_t>{1, 3}));
}

TEST_F(RemoteSqlAbsentHolder, ALockWaitBehindAConnectedHolderTimesOut) {
  ASSERT_EQ(Seen(), std::vector<int32_t>{});
  ASSERT_EQ(TxnDirect(fDatabase, u"START TRANSACTION").Code, 0u);
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
  const TTxnOutcome other = TxnDirectWithin(fOtherDatabase, u"INSERT INTO T VALUES (2)", kLockWaitMs);
  EXPECT_EQ(other.Code, zbErr::LockTimeOut) << other.Text;
  ASSERT_EQ(TxnDirect(fDatabase, u"COMMIT").Code, 0u);
  EXPECT_EQ(Seen(), std::vector<int32_t>{1});
}

TEST_F(RemoteSqlTransaction, ADeadlockedTransactionIsRolledBackAndTheSessionGoesOn) {
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
  Seen();
  ASSERT_NE(fOtherDatabase, nullptr);
  // Both sessions read T in a transaction of their own, then both write it:
  // the second to ask for the table while the first waits to upgrade is the
  // deadlock's victim.
  for (TzbAbstractDatabase* database : {fDatabase, fOtherDatabase}) {
    ASSERT_EQ(TxnDirect(database, u"START TRANSACTION").Code, 0u);
    ASSERT_EQ(TxnInts(database, u"SELECT COUNT(*) FROM T"), std::vector<int32_t>{1});
  }
  TzbServerTableCursor* watch = nullptr;
  ASSERT_EQ(OpenCursor(watch, "T"), 0u);
  fKeep.push_back(watch);
  auto* table = static_cast<TzbServerRootTable*>(watch->Table());
  TTxnOutcome first;
  std::thread upgrader([&] { first = TxnDirect(fDatabase, u"INSERT INTO T VALUES (2)"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      TzbPadlockHold hold(table->srtTransLinksPadlock);
      if (table->srtTransLinksPendingUpgrade) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "The first session never came to wait for its upgrade";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const TTxnOutcome victim = TxnDirect(fOtherDatabase, u"INSERT INTO T VALUES (3)");
  upgrader.join();
  EXPECT_EQ(victim.Code, zbErr::Deadlock) << victim.Text;
  EXPECT_NE(victim.Text.find("rolled back"), std::string::npos) << victim.Text;
  EXPECT_EQ(first.Code, 0u) << first.Text;
  ASSERT_EQ(TxnDirect(fDatabase, u"COMMIT").Code, 0u);
  // The victim's session is outside any transaction: ROLLBACK, DDL and
  // statements that commit on their own all work.
  for (const char16_t* text : {u"ROLLBACK", u"CREATE TABLE U (ID INTEGER)", u"INSERT INTO T VALUES (4)"}) {
    const TTxnOutcome outcome = TxnDirect(fOtherDatabase, text);
    EXPECT_EQ(outcome.Code, 0u) << outcome.Text;
  }
  EXPECT_EQ(TxnInts(fOtherDatabase, u"SELECT ID FROM T ORDER BY ID"), (std::vector<int32_t>{1, 2, 4}));
}

TEST_F(RemoteSqlTransaction, ABatchThatFailsInsideItsOwnTransactionRollsItBackAndSaysSo) {
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (1)").Code, 0u);
  const TTxnOutcome failed = TxnDirect(
      fDatabase, u"START TRANSACTION; INSERT INTO T VALUES (2); INSERT INTO T VALUES (1); COMMIT");
  EXPECT_EQ(failed.Code, zbErr::KeyViolation) << failed.Text;
  EXPECT_NE(failed.Text.find("rolled back"), std::string::npos) << failed.Text;
  // The session goes on outside any transaction: each statement commits.
  const TTxnOutcome rollback = TxnDirect(fDatabase, u"ROLLBACK");
  EXPECT_EQ(rollback.Code, 0u) << rollback.Text;
  const TTxnOutcome insert = TxnDirect(fDatabase, u"INSERT INTO T VALUES (3)");
  EXPECT_EQ(insert.Code, 0u) << insert.Text;
  EXPECT_EQ(Seen(), (std::vector<int32_t>{1, 3}));
  const TTxnOutcome ddl = TxnDirect(fDatabase, u"CREATE TABLE U (ID INTEGER)");
  EXPECT_EQ(ddl.Code, 0u) << ddl.Text;
  LogOff();
  EXPECT_EQ(Seen(), (std::vector<int32_t>{1, 3}));
}

// The built server program in a process of its own, killed with SIGKILL
// right after it acknowledged: what it acknowledged as committed is there
// when its folder is opened again, and nothing else is.
class RemoteSqlTransactionProgram : public zbreTest::TServerProgramTest {
 protected:
  RemoteSqlTransactionProgram() : TServerProgramTest("zbSqlTransactionProgram") {}
  void TearDown() override {
    delete fDatabase;
    delete fSession;
    TServerProgramTest::TearDown();
  }
  void Open() {
    ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
    // Databases lie below the server's data folder, its configuration folder.
    std::filesystem::create_directories(fFolder);
    ASSERT_EQ(fSession->DatabaseOpen(fDatabase, "Path", fFolder, nullptr, omReadWrite, smShared, 10000), 0u);
  }
  // SIGKILL, then the program again over the same folders, and a new client.
  void KillAndRestart() {
    ASSERT_EQ(::kill(fPid, SIGKILL), 0);
    zbHostTest::WaitForExit(fPid, 60000);
    // The client's objects of the killed program reach no one.
    delete fDatabase;
    fDatabase = nullptr;
    delete fSession;
    fSession = nullptr;
    fRemote->SetActive(false);
    fRemote.reset();
    fClient.reset();
    fPid = zbHostTest::SpawnProgram(fRoot.Path(), {"/INTERACTIVE", "/CONFIG:" + fHome});
    ASSERT_GT(fPid, 0);
    ASSERT_TRUE(zbHostTest::WaitUntilListening(fPid, fPort));
    ASSERT_NO_FATAL_FAILURE(zbreTest::ConnectRemote(fClient, fRemote, "Program", fPort));
  }

  zbreTest::TRealMakers fMakers;
  const std::string fFolder = fHome + "/db";
  TzbAbstractSession* fSession = nullptr;
  TzbAbstractDatabase* fDatabase = nullptr;
};

TEST_F(RemoteSqlTransactionProgram, WhatWasAcknowledgedSurvivesAKillAndNothingElseDoes) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_EQ(TxnDirect(fDatabase, u"CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)").Code, 0u);
  // Committed by COMMIT, across direct executions and across prepared statements.
  for (const char16_t* text : {u"START TRANSACTION", u"INSERT INTO T VALUES (1)", u"COMMIT"})
    ASSERT_EQ(TxnDirect(fDatabase, text).Code, 0u) << zbCursorTest::LastConvertedText();
  for (const char16_t* text : {u"START TRANSACTION", u"INSERT INTO T VALUES (2)", u"COMMIT"})
    ASSERT_EQ(TxnPrepared(fDatabase, text).Code, 0u) << zbCursorTest::LastConvertedText();
  // A batch that fails in its own transaction keeps nothing; the next
  // statement commits on its own.
  EXPECT_EQ(TxnDirect(fDatabase, u"START TRANSACTION; INSERT INTO T VALUES (3); INSERT INTO T VALUES (1); COMMIT").Code,
            zbErr::KeyViolation);
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (4)").Code, 0u);
  // Open when the program dies.
  ASSERT_EQ(TxnDirect(fDatabase, u"START TRANSACTION").Code, 0u);
  ASSERT_EQ(TxnDirect(fDatabase, u"INSERT INTO T VALUES (5)").Code, 0u);
  ASSERT_NO_FATAL_FAILURE(KillAndRestart());
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(TxnInts(fDatabase, u"SELECT ID FROM T ORDER BY ID"), (std::vector<int32_t>{1, 2, 4}));
}

}  // namespace
