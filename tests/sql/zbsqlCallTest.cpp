// CALL and routine invocation run as batches through the SQL engine: the
// refusals, the argument conversions and copy-back, a procedure failing
// midway, and sessions fetching from their own cursors at the same time as
// another one changes the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/access/zbsqlTableProxy.h"
#include "sql/exec/zbsqlTableExp.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

using TLines = std::vector<std::string>;

using zbDataDefTest::ReadText;

struct TOutcome {
  uint32_t Code = 0;
  std::string Error;  // first line of the error reply
  TLines Marked;      // the log lines beginning "m:", without their stamps
};

class SqlCall : public zbDataDefTest::TWithSqlEngine<zbProxyTest::TProxyTest> {
 protected:
  void SetUp() override {
    TWithSqlEngine::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}, {"b", zbtInt32}}));
    ASSERT_EQ(0u, BuildTable("log", {{"a", zbtInt32}}));
    ASSERT_EQ(0u, Run("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)").Code);
    for (const char* text : {
             "CREATE PROCEDURE two (a INT, OUT b INT) BEGIN SET b = a * 2; END",
             "CREATE PROCEDURE mark (x INT) MODIFIES SQL DATA BEGIN INSERT INTO log VALUES (x); END",
             "CREATE PROCEDURE reader () READS SQL DATA BEGIN CALL mark(5); END",
             "CREATE PROCEDURE i32 (v INT, OUT r INT) BEGIN SET r = v; END",
             "CREATE PROCEDURE i64 (v BIGINT, OUT r BIGINT) BEGIN SET r = v; END",
             "CREATE PROCEDURE txt (v VARCHAR(10), OUT r VARCHAR(10)) BEGIN SET r = v; END",
             "CREATE PROCEDURE outp (OUT r INT) BEGIN IF r IS NULL THEN SET r = 42; ELSE SET r = -1; END IF; END",
             "CREATE PROCEDURE inc (INOUT r INT) BEGIN SET r = r + 1; END",
             "CREATE PROCEDURE none () BEGIN LOGMESSAGE('m:', 'ran'); END",
             "CREATE PROCEDURE failing (OUT r INT) MODIFIES SQL DATA BEGIN SET r = 1; "
             "UPDATE t SET b = 100 / (a - 2); END",
             // Fails while its cursor is open when n is 1.
             "CREATE PROCEDURE opener (n INT, INOUT r INT) READS SQL DATA BEGIN DECLARE c CURSOR FOR SELECT b FROM t ORDER BY a; "
             "OPEN c; FETCH NEXT FROM c INTO r; SET r = r / (n - 1); CLOSE c; END",
         }) {
      const TOutcome outcome = Run(text);
      ASSERT_EQ(0u, outcome.Code) << text << ": " << outcome.Error;
    }
  }
  TOutcome Run(const std::string& aText, TzbServerDatabase* aDb = nullptr) {
    TOutcome outcome;
    TzbAbstractStatement* statement = nullptr;
    EXPECT_EQ(0u, (aDb ? aDb : fDb)->StatementAlloc(statement, 10000));
    TzbMemoryStream prepared;
    TzbMemoryStream reply;
    outcome.Code = statement->Prepare(stQuery, zbUtf8ToUtf16(aText), &prepared);
    TzbAbstractCursor* cursor = nullptr;
    if (outcome.Code == 0) outcome.Code = statement->Exec(cursor, omReadOnly, &reply);
    TzbMemoryStream& answer = outcome.Code != 0 && cursor == nullptr && reply.Size() == 0 ? prepared : reply;
    answer.SetPosition(0);
    if (outcome.Code != 0) {
      const std::string text = ReadText(answer);
      outcome.Error = text.substr(0, text.find("\r\n"));
    } else if (!cursor) {
      outcome.Marked = zbDataDefTest::Marked(zbDataDefTest::ReadExecReply(reply).Lines);
    }
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
    TzbAbstractServerObject::FreeObject(statement);
    return outcome;
  }

  // The rows of aTable in storage order, fields joined with "|".
  std::vector<std::string> Rows(const std::string& aTable) {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", aTable, "", somReadOnly, true));
    std::vector<std::string> rows;
    for (bool more = table->First(); more; more = table->Next()) {
      std::string row;
      for (int32_t i = 0; i < table->FieldCount(); ++i) row += (i ? "|" : "") + VarToStr(table->FieldC(i)->GetValue(false));
      rows.push_back(row);
    }
    return rows;
  }

  // A function stored under aName, as CREATE FUNCTION stores one.
  void StoreFunction(const std::string& aName, const std::string& aText) {
    TzbSqlCompiled compiled(aText);
    auto& function = static_cast<TzbSqlCREATEFUNC&>(compiled.Statement());
    fProxy->PsmDictionary()->StoredProcsResolver().StoreGlobalFunction(fProxy, aName, "", function.FSource, function);
  }

};

const std::string kX = "#L+ DECLARE x INTEGER DEFAULT 7; ";
const std::string kShow = "; LOGMESSAGE('m:', x)";

TEST_F(SqlCall, CallRunsTheProcedureOrRefusesWithItsText) {
  StoreFunction("f", "CREATE FUNCTION f (a INT) RETURNS INT RETURN a");
  const struct {
    std::string Text;
    TLines Lines;          // when it succeeds
    std::string Error;     // the error otherwise
    TLines LogRows;        // table log afterwards
  } cases[] = {
      {kX + "CALL two(4, x)" + kShow, {"m:, 8"}, "", {}},
      // A batch may run a procedure that modifies data.
      {"CALL mark(5)", {}, "", {"5"}},
      // The arity is checked before anything of the body runs.
      {"CALL mark(1, 2)", {},
       "Argument count mismatch between declaration (stored procedure: 1) and use (call statement:2)  at line 1, "
       "pos 6",
       {}},
      {kX + "CALL two(x)", {},
       "Argument count mismatch between declaration (stored procedure: 2) and use (call statement:1)  at line 1, "
       "pos 39",
       {}},
      // A READS procedure may not call one that modifies data.
      {"CALL reader()", {},
       "You only call procedures and functions with SQL Data access lower or equal to that of the calling scope", {}},
      {"CALL f(1)", {}, "Only proper stored procedures may be invoked using the CALL construct", {}},
      {"CALL nowhere(1)", {}, "A stored procedure with the name nowhere does not exist", {}},
      {"#L+ UPPER('a')", {}, "Only functions returning cursors may be called this way", {}},
      {"#L+ nowhere(1)", {}, "Unknown function:\"nowhere\"", {}},
      {"#L+ two(1, 2)", {}, "Stored procedures can not be called this way", {}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0u, Run("DELETE FROM log").Code);
    const TOutcome outcome = Run(c.Text);
    if (c.Error.empty()) {
      EXPECT_EQ(outcome.Code, 0u) << c.Text << ": " << outcome.Error;
      EXPECT_EQ(outcome.Marked, c.Lines) << c.Text;
    } else {
      EXPECT_NE(outcome.Code, 0u) << c.Text;
      EXPECT_NE(outcome.Error.find(c.Error), std::string::npos) << c.Text << ": " << outcome.Error;
    }
    EXPECT_EQ(Rows("log"), c.LogRows) << c.Text;
  }
}

TEST_F(SqlCall, ArgumentsConvertByTheFormalTypeAndComeBackIntoLocals) {
  const std::string mismatch = "Type mismatch between formal and actual argument";
  const struct {
    std::string Call;
    const char* Shown;  // x afterwards, or nil when refused
    std::string Error;
  } cases[] = {
      {"CALL i32(CAST(7 AS DOUBLE PRECISION), x)", "m:, 7", ""},
      {"CALL i32(CAST(3000000000 AS DOUBLE PRECISION), x)", nullptr,
       mismatch + " at line 1, pos 39 (expression: \" CAST( 3000000000 AS  REAL )\")"},
      {"CALL i32(-2147483648, x)", "m:, -2147483648", ""},
      // A Null carries no value out of range.
      {"CALL i32(CAST(NULL AS DOUBLE PRECISION), x)", "m:, <null>", ""},
      {"CALL i64(CAST(7 AS DOUBLE PRECISION), x)", nullptr, mismatch},
      {"CALL i64(7, x)", "m:, 7", ""},
      {"CALL txt(7, x)", nullptr, mismatch},
      // An OUT local goes in as Null and takes the value.
      {"CALL outp(x)", "m:, 42", ""},
      // An INOUT local goes in and comes back.
      {"CALL inc(x)", "m:, 8", ""},
      {"CALL none()", nullptr, ""},
  };
  for (const auto& c : cases) {
    const TOutcome outcome = Run(kX + c.Call + kShow);
    if (!c.Error.empty()) {
      EXPECT_NE(outcome.Code, 0u) << c.Call;
      EXPECT_NE(outcome.Error.find(c.Error), std::string::npos) << c.Call << ": " << outcome.Error;
      continue;
    }
    ASSERT_EQ(outcome.Code, 0u) << c.Call << ": " << outcome.Error;
    if (c.Shown) EXPECT_EQ(outcome.Marked, (TLines{c.Shown})) << c.Call;
    else EXPECT_EQ(outcome.Marked, (TLines{"m:, ran", "m:, 7"})) << c.Call;
  }
}

TEST_F(SqlCall, AFunctionRunsAsAStatementAndAsATableReadOnce) {
  StoreFunction("rows_from", "CREATE FUNCTION rows_from (n INT) RETURNS TABLE READS SQL DATA "
                             "RETURN SELECT a, b FROM t WHERE a >= n ORDER BY a");
  StoreFunction("writer", "CREATE FUNCTION writer (n INT) RETURNS TABLE MODIFIES SQL DATA "
                          "BEGIN CALL mark(n); RETURN SELECT a FROM t; END");
  StoreFunction("guarded", "CREATE FUNCTION guarded (n INT) RETURNS TABLE READS SQL DATA "
                           "BEGIN CALL mark(n); RETURN SELECT a FROM t; END");
  // CALL refuses a function; the function form takes it.
  EXPECT_EQ(Run("CALL rows_from(2)").Error.find("Only proper stored procedures may be invoked using the CALL construct") !=
                std::string::npos,
            true);
  EXPECT_EQ(Run("#L+ rows_from(2)").Code, 0u);
  EXPECT_NE(Run("#L+ rows_from(2, 3)").Error.find(
                "Argument count mismatch between declaration (stored procedure: 1) and use (call statement:2)"),
            std::string::npos);
  // A READS function may not call a MODIFIES procedure; a MODIFIES one may.
  EXPECT_NE(Run("#L+ guarded(1)").Error.find("You only call procedures and functions with SQL Data access lower or "
                                            "equal to that of the calling scope"),
            std::string::npos);
  EXPECT_TRUE(Rows("log").empty());
  EXPECT_EQ(Run("#L+ writer(9)").Code, 0u);
  EXPECT_EQ(Rows("log"), (std::vector<std::string>{"9"}));

  // In FROM the function's rows are read as a table, once per outer row
  // when its argument is a column of that row.
  const struct {
    std::string Query;
    std::vector<std::string> Rows;
  } froms[] = {
      {"SELECT x.b FROM TABLE(rows_from(2)) AS x", {"20", "30"}},
      {"SELECT (SELECT SUM(x.b) FROM TABLE(rows_from(t.a)) AS x) FROM t", {"30", "50", "60"}},
  };
  for (const auto& f : froms) {
    ASSERT_EQ(0u, Run("DELETE FROM log").Code);
    const TOutcome outcome = Run("INSERT INTO log " + f.Query);
    EXPECT_EQ(outcome.Code, 0u) << f.Query << ": " << outcome.Error;
    std::vector<std::string> rows = Rows("log");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, f.Rows) << f.Query;
  }

  // One TABLE ( ... ) node runs its function once: a second read after the
  // table changed still gives the first run's rows.
  TzbSqlCompiled compiled("TABLE(rows_from(2))");
  compiled.Block->SetDatabase(fProxy);
  TzbSqlContext context(fProxy, 0, nullptr);
  TzbSqlTableExp* query = nullptr;
  compiled.Statement().Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (!query) query = dynamic_cast<TzbSqlTableExp*>(aNode);
      },
      nullptr, true);
  ASSERT_NE(query, nullptr);
  auto read = [&] {
    std::vector<std::string> rows;
    TzbSqlTableProxy* table = query->GetResultTable(&context, true);
    for (bool more = table && table->First(); more; more = table->Next())
      rows.push_back(VarToStr(table->FieldC(0)->GetValue(false)) + "|" + VarToStr(table->FieldC(1)->GetValue(false)));
    return rows;
  };
  const std::vector<std::string> first = read();
  EXPECT_EQ(first, (std::vector<std::string>{"2|20", "3|30"}));
  ASSERT_EQ(0u, Run("INSERT INTO t VALUES (4, 40)").Code);
  EXPECT_EQ(read(), first);
}

// An OUT argument written as T.X goes into that column as the CALL's
// parent binds it; an unknown column leaves every target as it was.
TEST_F(SqlCall, AnOutColumnArgumentIsSetThroughTheParent) {
  std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
  ASSERT_TRUE(table->First());
  TzbColumnsStatement parent;
  parent.ProxyColumns["b"] = table->FieldByName("b");
  for (const char* text : {"CALL two(21, t.b)", "CALL two(21, t.nope)"}) {
    TzbSqlCompiled compiled(text);
    compiled.Block->SetDatabase(fProxy);
    auto& call = static_cast<TzbSqlExecStatement&>(compiled.Statement());
    call.SetParent(&parent);
    TzbSqlContext context(fProxy, 0, nullptr);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const zbProxyTest::TFailure failure =
        zbProxyTest::FailureOf([&] { call.Execute(&context, live, cursor, read, affected); });
    if (std::string(text).find("nope") == std::string::npos) {
      EXPECT_TRUE(failure.Class.empty()) << failure.Text;
      EXPECT_EQ(VarToStr(table->FieldByName("b")->GetValue(false)), "42");
    } else {
      EXPECT_NE(failure.Text.find("nope"), std::string::npos) << failure.Text;
    }
    call.SetParent(compiled.Block);
  }
}

// The body's UPDATE fails on its second row: the table keeps every row as
// it was and the OUT local is not assigned.
TEST_F(SqlCall, AProcedureFailingMidwayLeavesNoPartialChange) {
  const TOutcome outcome = Run(kX + "CALL failing(x)" + kShow);
  EXPECT_NE(outcome.Code, 0u);
  EXPECT_TRUE(outcome.Marked.empty());
  EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
  // The statement after a failed CALL in the same batch never runs.
  EXPECT_NE(Run("CALL failing(7); CALL mark(1)").Code, 0u);
  EXPECT_TRUE(Rows("log").empty());
}

// A procedure, a function and EXECUTE IMMEDIATE that call themselves stop
// at the call depth with a coded error, and nothing changes; a recursion
// that ends within the depth runs, also under a depth set lower.
TEST_F(SqlCall, RecursionStopsAtTheCallDepthWithACodedErrorAndNoChange) {
  for (const char* text : {
           "CREATE PROCEDURE pr (IN n INTEGER) BEGIN CALL pr(n + 1); END",
           "CREATE FUNCTION fr (n INTEGER) RETURNS INTEGER RETURN fr(n + 1)",
           "CREATE PROCEDURE pe () BEGIN EXECUTE IMMEDIATE 'CALL pe()'; END",
           "CREATE PROCEDURE down (IN n INTEGER) MODIFIES SQL DATA BEGIN IF n > 0 THEN INSERT INTO log VALUES (n); "
           "CALL down(n - 1); END IF; END",
       }) {
    const TOutcome outcome = Run(text);
    ASSERT_EQ(0u, outcome.Code) << text << ": " << outcome.Error;
  }
  ASSERT_EQ(zbSqlMaxCallDepth(), zbSqlDefaultMaxCallDepth);
  const std::string tooDeep =
      "Routine calls and views nested more than " + std::to_string(zbSqlDefaultMaxCallDepth) + " levels deep";
  for (const char* call : {"CALL pr(1)", "SELECT fr(1) FROM t", "CALL pe()", "EXECUTE IMMEDIATE 'CALL pe()'"}) {
    SCOPED_TRACE(call);
    const TOutcome outcome = Run(call);
    EXPECT_EQ(outcome.Code, zbErr::NotSupported) << outcome.Error;
    EXPECT_NE(outcome.Error.find(tooDeep), std::string::npos) << outcome.Error;
    EXPECT_EQ(Rows("t"), (std::vector<std::string>{"1|10", "2|20", "3|30"}));
    EXPECT_TRUE(Rows("log").empty());
  }
  // down(n) runs n + 1 levels; the one past the depth is refused before it
  // runs, so the levels above it wrote their rows.
  const auto down = [&](int32_t aFrom) { return Run("CALL down(" + std::to_string(aFrom) + ")").Code; };
  EXPECT_EQ(down(zbSqlDefaultMaxCallDepth - 1), 0u);
  EXPECT_EQ(Rows("log").size(), static_cast<size_t>(zbSqlDefaultMaxCallDepth - 1));
  ASSERT_EQ(0u, Run("DELETE FROM log").Code);
  struct TDepthRestore {
    ~TDepthRestore() { zbSqlSetMaxCallDepth(zbSqlDefaultMaxCallDepth); }
  } restore;
  zbSqlSetMaxCallDepth(4);
  EXPECT_EQ(down(4), zbErr::NotSupported);
  ASSERT_EQ(0u, Run("DELETE FROM log").Code);
  EXPECT_EQ(down(3), 0u);
  std::vector<std::string> rows = Rows("log");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3"}));

  // At the deepest setting every form still ends in the error on a thread
  // with the runtime's default stack, which the transports' workers have.
  zbSqlSetMaxCallDepth(zbSqlMaxCallDepthCeiling);
  ASSERT_EQ(zbSqlMaxCallDepth(), zbSqlMaxCallDepthCeiling);
  for (const char* call : {"CALL pr(1)", "SELECT fr(1) FROM t", "CALL pe()"}) {
    SCOPED_TRACE(call);
    TOutcome outcome;
    std::thread worker([&] { outcome = Run(call); });
    worker.join();
    EXPECT_EQ(outcome.Code, zbErr::NotSupported) << outcome.Error;
  }
}

// A call failing before or inside the body leaves the caller's locals as
// they were, and the procedure's cursor closed for its next call.
TEST_F(SqlCall, AFailingCallLeavesNoLocalHalfAssignedAndNoCursorOpen) {
  const std::string failed = "CATCH TRUE LOGMESSAGE('m:failed', x); END; ";
  const struct {
    std::string Calls;
    TLines Lines;
  } cases[] = {
      // The second argument is refused before anything is passed.
      {"TRY CALL two(x, 'abc'); " + failed, {"m:failed, 7", "m:, 7"}},
      {"TRY CALL i32(3000000000, x); " + failed, {"m:failed, 7", "m:, 7"}},
      // The body fails with its cursor open: the INOUT local is not copied
      // back, and the next call opens the cursor again.
      {"TRY CALL opener(1, x); " + failed + "CALL opener(2, x)", {"m:failed, 7", "m:, 10"}},
      {"DECLARE i INTEGER DEFAULT 0; WHILE i < 2 DO SET i = i + 1; TRY CALL opener(i, x); " + failed +
           "END WHILE",
       {"m:failed, 7", "m:, 10"}},
  };
  for (const auto& c : cases) {
    const TOutcome outcome = Run(kX + c.Calls + kShow);
    EXPECT_EQ(outcome.Code, 0u) << c.Calls << ": " << outcome.Error;
    EXPECT_EQ(outcome.Marked, c.Lines) << c.Calls;
  }
}

// Two sessions loop over cursors of their own over t at the same time as a
// third keeps changing it; each loop sees whole rows and ends.
TEST_F(SqlCall, TwoSessionsFetchFromTheirOwnCursorsWhileAThirdChangesTheTable) {
  TzbServerSession* sessions[3] = {};
  TzbServerDatabase* dbs[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0u, OpenSession(sessions[i]));
    ASSERT_EQ(0u, OpenPath(dbs[i], fTemp.Path(), omReadWrite, smShared, sessions[i]));
  }
  // Each row keeps b = 10 * a whatever the writer does, so a row read whole
  // passes the check.
  const std::string loop =
      "#L+ DECLARE x, y, n, bad INTEGER DEFAULT 0; DECLARE c CURSOR FOR SELECT a, b FROM t; OPEN c; "
      "FETCH NEXT FROM c INTO x, y; WHILE @@FETCH_STATUS = 0 DO SET n = n + 1; "
      "IF y <> 10 * x THEN SET bad = bad + 1; END IF; FETCH NEXT FROM c INTO x, y; END WHILE; CLOSE c; "
      "LOGMESSAGE('m:', n, bad)";
  std::atomic<int> readersDone{0};
  std::vector<std::string> failures[2];
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&, r] {
      for (int round = 0; round < 20; ++round) {
        const TOutcome outcome = Run(loop, dbs[r]);
        if (outcome.Code != 0 || outcome.Marked.size() != 1 || outcome.Marked[0].ends_with(", 0") == false)
          failures[r].push_back(outcome.Error + (outcome.Marked.empty() ? "" : outcome.Marked[0]));
      }
      ++readersDone;
    });
  int writes = 0;
  std::string writeError;
  while (readersDone.load() < 2) {
    const TOutcome outcome =
        Run(writes % 2 ? "DELETE FROM t WHERE a > 3" : "INSERT INTO t VALUES (4, 40), (5, 50)", dbs[2]);
    if (outcome.Code != 0 && writeError.empty()) writeError = outcome.Error;
    ++writes;
  }
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(writeError.empty()) << writeError;
  EXPECT_TRUE(failures[0].empty()) << failures[0].front();
  EXPECT_TRUE(failures[1].empty()) << failures[1].front();
}

}  // namespace
