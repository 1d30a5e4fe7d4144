/*
 * Runs statement calls and the database's direct execution against a scripted SQL engine, and
 * checks result codes, cursors, execution counters and the session lock. A test fills the shared
 * script with codes, exceptions and callbacks, and the script records the steps that reached it,
 * so both the answer and the path to it can be compared. Direct execution also reports a phase:
 * the step that failed, or sedFree after a full run. The fixture looks for statements still alive
 * only after the engine has been torn down.
 */
#include "engine/zbsrServerStatement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllStreams.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/engine/zbsrSqlEngineDouble.h"
#include "tests/zbTestSupport.h"

namespace {

std::string LastStatementMessage() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

using Calls = std::vector<std::string>;

// An engine with the fake SQL engine and one in-memory database.
class ServerStatement : public TEngineTest {
 protected:
  // The fake is installed before the database is opened. A failed open is a fatal failure, so
  // gtest skips the test body and no test meets a null fDb.
  void SetUp() override {
    TEngineTest::SetUp();
    fEngine->SetSqlEngine(fSql.get());
    ASSERT_EQ(OpenPath(fDb, "#stmt"), 0u) << LastStatementMessage();
  }
  // The base teardown comes first because tests may leave statements open, as the Prepare test
  // does. They must be gone once it returns, and fSql still lives here to hold the count.
  void TearDown() override {
    TEngineTest::TearDown();
    EXPECT_EQ(Script().StatementsAlive, 0);
  }

  TFakeSqlScript& Script() { return fSql->Script; }
  // EXPECT is used because an ASSERT cannot leave a function that returns a value, so callers
  // check for null themselves. The downcast holds only while the fake is the engine's SQL engine.
  TFakeSqlStatement* Alloc() {
    TzbAbstractStatement* statement = nullptr;
    EXPECT_EQ(fDb->StatementAlloc(statement, 5000), 0u) << LastStatementMessage();
    return static_cast<TFakeSqlStatement*>(statement);
  }
  // Exec's result cursor: a cursor that tells when it is freed.
  void ExecMakesCursor() {
    Script().MakeCursor = [this](TzbAbstractDatabase* aDatabase) {
      auto* cursor = zbCreateServerObject<TTestCursor>(aDatabase);
      cursor->Destroyed = &fCursorFreed;
      return cursor;
    };
  }
  bool SessionLockHeld() const { return fSession->SimpleLock()->IsHeld(); }

  // Passes an empty parameter list. A null aExecStream changes how failures arrive: exceptions
  // then reach the caller instead of becoming a code. The timeout is in milliseconds.
  uint32_t ExecDirect(TzbAbstractCursor*& aCursor, TzbStatementExecDirectPhase& aPhase, TStream* aExecStream,
                      TStream* aGetParamsStream, uint32_t aTimeout = 5000) {
    const TzbSqlParamList params;
    return fDb->StatementExecDirect(aTimeout, stQuery, u"SELECT * FROM T", nullptr, &params, nullptr, aCursor,
                                    omReadWrite, aExecStream, aGetParamsStream, aPhase);
  }

  // The engine receives only the raw pointer, so this object has to outlive the base teardown.
  std::unique_ptr<TFakeSqlEngine> fSql = std::make_unique<TFakeSqlEngine>();
  TzbServerDatabase* fDb = nullptr;
  std::atomic<bool> fCursorFreed{false};
  TzbMemoryStream fExecStream;
  TzbMemoryStream fGetParamsStream;
};

// --- The public operations ------------------------------------------------------

TEST_F(ServerStatement, ExecCountsAnExecutionAfterACodeButNotAfterAnException) {
  struct Case {
    const char* Name;
    uint32_t Code;
    bool Raises;
    uint32_t Result;
    int32_t Executed;
  };
  // Code 10024 appears twice with the same result but a different count: returned by Exec it
  // counts as one execution, raised as an exception it counts as none.
  const Case cases[] = {
      {"success", 0, false, 0, 1},
      {"error code", 10024, false, 10024, 1},
      {"exception", 10024, true, 10024, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeSqlStatement* statement = Alloc();
    ASSERT_NE(statement, nullptr);
    // Set to true beforehand, so that ExecSawExecDirect being false shows that Exec itself clears
    // the flag before calling the engine.
    statement->SetExecDirect(true);
    Script().Codes["Exec"] = c.Code;
    Script().Raises["Exec"] = c.Raises;
    // The counters belong to the engine and carry over from case to case, so each case compares
    // against its own starting values.
    const int32_t executingBefore = fEngine->seExecutingStatements.load();
    const int32_t executedBefore = fEngine->seExecutedStatements.load();
    // A non-null pointer that is never dereferenced; it shows that Exec resets the cursor to null
    // even when it fails.
    TzbAbstractCursor* cursor = reinterpret_cast<TzbAbstractCursor*>(1);
    EXPECT_EQ(statement->Exec(cursor, omReadOnly, nullptr), c.Result);
    EXPECT_EQ(cursor, nullptr);
    // Noted by the fake during the call: the counter is one higher inside Exec and must be back at
    // its old value afterwards, also when an exception ended the call.
    EXPECT_EQ(Script().ExecSawExecuting, executingBefore + 1);
    EXPECT_FALSE(Script().ExecSawExecDirect);
    EXPECT_EQ(Script().LastOpenMode, omReadOnly);
    EXPECT_EQ(fEngine->seExecutingStatements.load(), executingBefore);
    EXPECT_EQ(fEngine->seExecutedStatements.load(), executedBefore + c.Executed);
    EXPECT_FALSE(SessionLockHeld());
    EXPECT_EQ(statement->Close(), 0u);
  }
}

TEST_F(ServerStatement, PrepareSetParamsAndGetParamsAnswerTheEnginesCodeAndAlwaysReleaseTheLock) {
  TFakeSqlStatement* statement = Alloc();
  ASSERT_NE(statement, nullptr);
  Script().Codes = {{"Prepare", 0}, {"SetParams", 10241}, {"GetParams", 10245}};
  EXPECT_EQ(statement->Prepare(stStoredProcedure, u"CALL p()", nullptr), 0u);
  EXPECT_EQ(Script().LastStatementType, stStoredProcedure);
  EXPECT_EQ(Script().LastQueryText, u"CALL p()");
  TzbSqlParamList params;
  EXPECT_EQ(statement->SetParams(params, nullptr), 10241u);
  EXPECT_EQ(statement->GetParams(params, nullptr), 10245u);
  // With Raises set, the code travels in an exception, and the public call must still answer it as
  // a plain result, 10039, and release the lock.
  Script().Raises["Prepare"] = true;
  Script().Codes["Prepare"] = 10039;
  EXPECT_EQ(statement->Prepare(stQuery, u"SELECT", nullptr), 10039u);
  EXPECT_FALSE(SessionLockHeld());
  EXPECT_EQ(Script().Calls, (Calls{"Alloc", "Prepare", "SetParams", "GetParams", "Prepare"}));
  // None of these counts as an execution.
  EXPECT_EQ(fEngine->seExecutedStatements.load(), 0);
}

TEST_F(ServerStatement, ACallWhileAnotherThreadHoldsTheSessionIsRefusedWithoutReachingTheEngine) {
  TFakeSqlStatement* statement = Alloc();
  ASSERT_NE(statement, nullptr);
  std::atomic<bool> inside{false}, release{false};
  // Runs on the holder thread inside Prepare and keeps it there until release is set, so the
  // session stays occupied while the main thread tries Exec.
  Script().OnCall = [&](const std::string& aName) {
    if (aName != "Prepare") return;
    inside = true;
    while (!release) std::this_thread::yield();
  };
  std::thread holder([&] { statement->Prepare(stQuery, u"SELECT", nullptr); });
  while (!inside) std::this_thread::yield();
  TzbAbstractCursor* cursor = nullptr;
  EXPECT_EQ(statement->Exec(cursor, omReadOnly, nullptr), zbErr::IllegalReentry);
  // Release comes only after the refused Exec, and the join comes before the recorded calls are
  // read, so the holder no longer touches the script by then.
  release = true;
  holder.join();
  EXPECT_EQ(Script().Calls, (Calls{"Alloc", "Prepare"}));
  EXPECT_EQ(fEngine->seExecutingStatements.load(), 0);
}

TEST_F(ServerStatement, AnAllocationTheEngineRefusesLeavesNoStatement) {
  Script().Codes["Alloc"] = 10009;
  TzbAbstractStatement* statement = reinterpret_cast<TzbAbstractStatement*>(1);
  EXPECT_EQ(fDb->StatementAlloc(statement, 5000), 10009u);
  EXPECT_EQ(statement, nullptr);
  EXPECT_EQ(fDb->StatementCount(), 0);
  // The code 10009 is still scripted; now it arrives as an exception, and the answer and the
  // statement count must stay the same.
  Script().Raises["Alloc"] = true;
  EXPECT_EQ(fDb->StatementAlloc(statement, 5000), 10009u);
  EXPECT_EQ(fDb->StatementCount(), 0);
}

TEST_F(ServerStatement, WithoutSqlEngineStatementsAreNotSupported) {
  fEngine->SetSqlEngine(nullptr);
  TzbAbstractStatement* statement = nullptr;
  EXPECT_EQ(fDb->StatementAlloc(statement, 5000), zbErr::NotSupported);
  EXPECT_EQ(statement, nullptr);
  EXPECT_TRUE(zbContains(LastStatementMessage(), "An SQL Engine is required")) << LastStatementMessage();

  TzbAbstractCursor* cursor = nullptr;
  // Starts at sedFree, the value of a full run, so finding sedAlloc afterwards proves that the
  // call wrote the phase.
  TzbStatementExecDirectPhase phase = sedFree;
  EXPECT_EQ(ExecDirect(cursor, phase, &fExecStream, nullptr), zbErr::NotSupported);
  EXPECT_EQ(phase, sedAlloc);
  EXPECT_TRUE(zbContains(LastStatementMessage(), "An SQL Engine is required")) << LastStatementMessage();
  EXPECT_TRUE(Script().Calls.empty());
}

// --- Direct execution -----------------------------------------------------------

TEST_F(ServerStatement, DirectExecutionStopsAtTheFirstFailingStepAndFreesWhatItMade) {
  struct Case {
    const char* Name;
    const char* Failing;  // nullptr: none
    bool GetParamsStream;
    TzbStatementExecDirectPhase Phase;
    Calls Expected;
  };
  // Each failing step ends the list of calls at itself. In the "get params" case Exec has already
  // made a cursor, so this is the case where a finished result must be freed again.
  const Case cases[] = {
      {"alloc", "Alloc", true, sedAlloc, {"Alloc"}},
      {"prepare", "Prepare", true, sedPrepare, {"Alloc", "Prepare"}},
      {"set params", "SetParams", true, sedSetParams, {"Alloc", "Prepare", "SetParams"}},
      {"exec", "Exec", true, sedExec, {"Alloc", "Prepare", "SetParams", "Exec"}},
      {"get params", "GetParams", true, sedGetParams, {"Alloc", "Prepare", "SetParams", "Exec", "GetParams"}},
      {"all well", nullptr, true, sedFree, {"Alloc", "Prepare", "SetParams", "Exec", "GetParams"}},
      {"no get-params stream", nullptr, false, sedFree, {"Alloc", "Prepare", "SetParams", "Exec"}},
  };
  ExecMakesCursor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Script().Calls.clear();
    // Codes of the previous case must go, or its failing step would stop this one too.
    Script().Codes.clear();
    if (c.Failing) Script().Codes[c.Failing] = 10241;
    fCursorFreed = false;
    TzbAbstractCursor* cursor = nullptr;
    TzbStatementExecDirectPhase phase = sedAlloc;
    const uint32_t result = ExecDirect(cursor, phase, &fExecStream, c.GetParamsStream ? &fGetParamsStream : nullptr);
    EXPECT_EQ(result, c.Failing ? 10241u : 0u);
    EXPECT_EQ(phase, c.Phase);
    EXPECT_EQ(Script().Calls, c.Expected);
    EXPECT_EQ(Script().StatementsAlive, 0);
    EXPECT_EQ(fDb->StatementCount(), 0);
    EXPECT_FALSE(SessionLockHeld());
    if (c.Failing) {
      EXPECT_EQ(cursor, nullptr);
      EXPECT_EQ(fDb->CursorCount(), 0);
    } else {
      // The statement is already gone here, yet its cursor must still be open: after success it
      // belongs to the caller, who closes it.
      ASSERT_NE(cursor, nullptr);
      EXPECT_TRUE(Script().ExecSawExecDirect);
      EXPECT_EQ(Script().LastOpenMode, omReadWrite);
      EXPECT_FALSE(fCursorFreed.load());
      EXPECT_EQ(cursor->Close(), 0u);
    }
  }
}

TEST_F(ServerStatement, DirectExecutionCountsItsExecution) {
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  // An error code from Exec still counts as an execution, as it does for a statement's own Exec.
  Script().Codes["Exec"] = 10241;
  EXPECT_EQ(ExecDirect(cursor, phase, &fExecStream, nullptr), 10241u);
  EXPECT_EQ(Script().ExecSawExecuting, 1);
  EXPECT_EQ(fEngine->seExecutingStatements.load(), 0);
  EXPECT_EQ(fEngine->seExecutedStatements.load(), 1);
}

TEST_F(ServerStatement, AnExceptionBecomesACodeWithAnExecStreamAndReachesAnInsideCallerWithout) {
  ExecMakesCursor();
  Script().Codes["GetParams"] = 10255;
  Script().Raises["GetParams"] = true;

  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  EXPECT_EQ(ExecDirect(cursor, phase, &fExecStream, &fGetParamsStream), 10255u);
  EXPECT_EQ(phase, sedGetParams);
  EXPECT_EQ(cursor, nullptr);
  // Exec had delivered its cursor before GetParams raised, so the cursor must be freed and the
  // execution stays counted.
  EXPECT_TRUE(fCursorFreed.load());
  EXPECT_EQ(fEngine->seExecutedStatements.load(), 1);

  // The first half left the flag true; without this reset the second check would pass by itself.
  fCursorFreed = false;
  cursor = nullptr;
  // Without an exec stream the exception leaves ExecDirect, and zbErrorCodeOf turns it into a
  // number. Cleanup and phase must match the first half.
  EXPECT_EQ(zbErrorCodeOf([&] { ExecDirect(cursor, phase, nullptr, &fGetParamsStream); }), 10255u);
  EXPECT_EQ(phase, sedGetParams);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_TRUE(fCursorFreed.load());
  EXPECT_EQ(fDb->StatementCount(), 0);
  EXPECT_FALSE(SessionLockHeld());
  // The session still serves calls.
  Script().Raises.clear();
  Script().Codes.clear();
  EXPECT_EQ(ExecDirect(cursor, phase, nullptr, nullptr), 0u);
  EXPECT_EQ(cursor->Close(), 0u);
}

TEST_F(ServerStatement, DirectExecutionRunsUnderItsOwnTimeoutWhichTheStepsCannotReplace) {
  std::vector<uint32_t> remaining;
  // Called at each step, so every entry shows the time left just after that step tried to shorten
  // the deadline.
  Script().OnCall = [&](const std::string&) {
    zbSetDeadline(1);  // what an operation inside would do
    remaining.push_back(zbGetRemainingTime());
  };
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  // The database's timeout is 10 s; the call asks for a minute.
  ASSERT_EQ(ExecDirect(cursor, phase, &fExecStream, &fGetParamsStream, 60000), 0u);
  // One entry each for Alloc, Prepare, SetParams, Exec and GetParams.
  ASSERT_EQ(remaining.size(), 5u);
  // The limit lies between the database's 10000 and the requested 60000, so either the database's
  // timeout or the steps' deadline of 1 would fail here, while a slow run still has half a minute
  // to spare.
  for (uint32_t left : remaining) EXPECT_GT(left, 30000u);
  // Released afterwards: a new deadline takes effect again.
  zbSetDeadline(0);
  EXPECT_EQ(zbGetRemainingTime(), 0u);
}

}  // namespace
