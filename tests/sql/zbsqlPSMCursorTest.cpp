// The cursor statements OPEN, FETCH and CLOSE and EXECUTE IMMEDIATE run as
// batches through the SQL engine, alone and with other sessions at work on
// the same table.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlTableProxy.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

using TLines = std::vector<std::string>;

using zbDataDefTest::Contains;
using zbDataDefTest::ReadText;

struct TCursorOutcome {
  uint32_t Code = 0;
  std::string Error;  // first line of the error reply
  TLines Marked;      // the log lines beginning "m:", without their stamps
  std::vector<std::string> Rows;  // the result cursor's rows, fields joined with "|"
};

class TPSMCursor : public zbDataDefTest::TWithSqlEngine<zbProxyTest::TProxyTest> {
 protected:
  void SetUp() override {
    TWithSqlEngine::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}, {"b", zbtInt32}}));
    ASSERT_EQ(0u, BuildTable("e", {{"a", zbtInt32}}));
    ASSERT_EQ(0u, Run("INSERT INTO t VALUES (1, 10), (2, 20), (3, 30)").Code);
  }
  TzbAbstractStatement* Prepare(const std::string& aText, TzbServerDatabase* aDb = nullptr) {
    TzbAbstractStatement* statement = nullptr;
    EXPECT_EQ(0u, (aDb ? aDb : fDb)->StatementAlloc(statement, 10000));
    TzbMemoryStream reply;
    const uint32_t code = statement->Prepare(stQuery, zbUtf8ToUtf16(aText), &reply);
    if (code != 0) {
      reply.SetPosition(0);
      ADD_FAILURE() << aText << ": " << ReadText(reply);
    }
    return statement;
  }

  TCursorOutcome Exec(TzbAbstractStatement& aStatement) {
    TCursorOutcome outcome;
    TzbMemoryStream reply;
    TzbAbstractCursor* cursor = nullptr;
    outcome.Code = aStatement.Exec(cursor, omReadOnly, &reply);
    reply.SetPosition(0);
    if (outcome.Code != 0) {
      const std::string text = ReadText(reply);
      outcome.Error = text.substr(0, text.find("\r\n"));
      return outcome;
    }
    if (cursor) {
      std::unique_ptr<TzbSqlTableProxy> rows(zbNew<TzbSqlTableProxy>(
          nullptr, fProxy, static_cast<TzbSqlAbstractCursor*>(cursor), "result", "", somReadOnly, false));
      for (bool more = rows->First(); more; more = rows->Next()) {
        std::string row;
        for (int32_t i = 0; i < rows->FieldCount(); ++i)
          row += (i ? "|" : "") + VarToStr(rows->FieldC(i)->GetValue(false));
        outcome.Rows.push_back(row);
      }
      return outcome;
    }
    const zbDataDefTest::TExecReply exec = zbDataDefTest::ReadExecReply(reply);
    EXPECT_EQ(exec.Cursor, 0);
    outcome.Marked = zbDataDefTest::Marked(exec.Lines);
    return outcome;
  }

  TCursorOutcome Run(const std::string& aText, TzbServerDatabase* aDb = nullptr) {
    TzbAbstractStatement* statement = Prepare(aText, aDb);
    TCursorOutcome outcome = Exec(*statement);
    TzbAbstractServerObject::FreeObject(statement);
    return outcome;
  }
};

// The cursor c over t in the order of a, and the targets x and y.
const std::string kCursor =
    "#L+ DECLARE x, y INTEGER DEFAULT 7; DECLARE c CURSOR FOR SELECT a, b FROM t ORDER BY a; ";
const std::string kEmpty = "#L+ DECLARE x INTEGER DEFAULT 7; DECLARE c CURSOR FOR SELECT a FROM e; ";
const std::string kShow = "LOGMESSAGE('m:', @@FETCH_STATUS, x); ";

TEST_F(TPSMCursor, FetchMovesOverTheOpenResult) {
  const struct {
    std::string Text;
    TLines Lines;       // when it succeeds
    const char* Error;  // part of the error otherwise
  } cases[] = {
      // Straight after OPEN nothing is current; NEXT gives the first row.
      {kCursor + "OPEN c; LOGMESSAGE('m:', @@FETCH_STATUS); FETCH FROM c INTO x; " + kShow +
           "FETCH NEXT FROM c INTO x; " + kShow + "CLOSE c; LOGMESSAGE('m:', @@FETCH_STATUS)",
       {"m:, 0", "m:, 1, 7", "m:, 0, 1", "m:, -1"}, nullptr},
      // An empty result: NEXT, then CURRENT, find nothing.
      {kEmpty + "OPEN c; FETCH NEXT FROM c INTO x; " + kShow + "FETCH CURRENT FROM c INTO x; " + kShow,
       {"m:, 1, 7", "m:, 1, 7"}, nullptr},
      {kEmpty + "OPEN c; FETCH LAST FROM c INTO x; " + kShow + "FETCH ABSOLUTE 1 FROM c INTO x; " + kShow,
       {"m:, 1, 7", "m:, 1, 7"}, nullptr},
      // ABSOLUTE counts from either end; 0 and past the end are no row.
      {kCursor + "OPEN c; FETCH ABSOLUTE -1 FROM c INTO x; " + kShow + "FETCH ABSOLUTE 0 FROM c INTO x; " +
           kShow + "FETCH ABSOLUTE 2 FROM c INTO x; " + kShow + "FETCH ABSOLUTE -3 FROM c INTO x; " + kShow +
           "FETCH ABSOLUTE 4 FROM c INTO x; " + kShow,
       {"m:, 0, 3", "m:, 1, 3", "m:, 0, 2", "m:, 0, 1", "m:, 1, 1"}, nullptr},
      {kCursor + "OPEN c; FETCH ABSOLUTE 1.5 FROM c INTO x", {},
       "Integer expression as argument to FETCH ABSOLUTE"},
      {kCursor + "OPEN c; FETCH RELATIVE 'a' FROM c INTO x", {},
       "Integer expression as argument to FETCH RELATIVE"},
      // RELATIVE 0 gives nothing before the first move and the current row after it.
      {kCursor + "OPEN c; FETCH RELATIVE 0 FROM c INTO x; " + kShow + "FETCH RELATIVE 2 FROM c INTO x; " +
           kShow + "FETCH RELATIVE 0 FROM c INTO x; " + kShow + "FETCH RELATIVE -1 FROM c INTO x; " + kShow +
           "FETCH RELATIVE 5 FROM c INTO x; " + kShow,
       {"m:, 1, 7", "m:, 0, 2", "m:, 0, 2", "m:, 0, 1", "m:, 1, 1"}, nullptr},
      // PRIOR before any move finds nothing; FIRST, LAST and moving off an end.
      {kCursor + "OPEN c; FETCH PRIOR FROM c INTO x; " + kShow + "FETCH LAST FROM c INTO x; " + kShow +
           "FETCH NEXT FROM c INTO x; " + kShow + "FETCH FIRST FROM c INTO x; " + kShow +
           "FETCH PRIOR FROM c INTO x; " + kShow,
       {"m:, 1, 7", "m:, 0, 3", "m:, 1, 3", "m:, 0, 1", "m:, 1, 1"}, nullptr},
      // Moved off the end, no row is current until the next move finds one.
      {kCursor + "OPEN c; FETCH LAST FROM c INTO x; FETCH NEXT FROM c INTO x; FETCH CURRENT FROM c INTO x; " +
           kShow + "FETCH RELATIVE 0 FROM c INTO x; " + kShow + "FETCH PRIOR FROM c INTO x; " + kShow +
           "FETCH CURRENT FROM c INTO x; " + kShow,
       {"m:, 1, 3", "m:, 1, 3", "m:, 0, 3", "m:, 0, 3"}, nullptr},
      // Two targets take both columns, one target the first only.
      {kCursor + "OPEN c; FETCH LAST FROM c INTO x, y; LOGMESSAGE('m:', x, y); FETCH FIRST FROM c INTO y; "
                 "LOGMESSAGE('m:', x, y)",
       {"m:, 3, 30", "m:, 3, 1"}, nullptr},
      {kCursor + "DECLARE z INTEGER; OPEN c; FETCH NEXT FROM c INTO x, y, z", {},
       "Too many fields specified in FETCH (more than source cursor has)"},
      // The cursor's state is checked before anything moves.
      {kCursor + "OPEN c; OPEN c", {}, "Cursor is already open"},
      {kCursor + "OPEN c; CLOSE c; CLOSE c", {}, "Cursor is already closed"},
      {kCursor + "CLOSE c", {}, "Cursor is already closed"},
      {kCursor + "OPEN c; CLOSE c; FETCH NEXT FROM c INTO x", {}, "Cursor is not open"},
      {kCursor + "FETCH NEXT FROM c INTO x", {}, "Cursor is not open"},
      {kCursor + "OPEN d", {}, "Cursor d is not defined"},
      {kCursor + "\nOPEN x", {}, "Cursor variable expected in line 2: x"},
      // OPEN after CLOSE starts over, unpositioned.
      {kCursor + "OPEN c; FETCH LAST FROM c INTO x; CLOSE c; OPEN c; FETCH CURRENT FROM c INTO x; " + kShow +
           "FETCH NEXT FROM c INTO x; " + kShow,
       {"m:, 1, 3", "m:, 0, 1"}, nullptr},
      // A cursor loop over the whole result.
      {kCursor + "DECLARE s INTEGER DEFAULT 0; OPEN c; FETCH NEXT FROM c INTO x, y; "
                 "WHILE @@FETCH_STATUS = 0 DO SET s = s + y; FETCH NEXT FROM c INTO x, y; END WHILE; "
                 "CLOSE c; LOGMESSAGE('m:', s)",
       {"m:, 60"}, nullptr},
  };
  for (const auto& c : cases) {
    const TCursorOutcome outcome = Run(c.Text);
    if (c.Error) {
      EXPECT_NE(outcome.Code, 0u) << c.Text;
      EXPECT_TRUE(Contains(outcome.Error, c.Error)) << c.Text << ": " << outcome.Error;
    } else {
      EXPECT_EQ(outcome.Code, 0u) << c.Text << ": " << outcome.Error;
      EXPECT_EQ(outcome.Marked, c.Lines) << c.Text;
    }
  }
}

// A failing statement leaves no target half-assigned and no cursor open.
TEST_F(TPSMCursor, BadInputLeavesNothingHalfDone) {
  const struct {
    std::string Text;
    TLines Lines;
  } cases[] = {
      // Too many targets: none of them changes, the cursor stays open where it was.
      {kCursor + "DECLARE z INTEGER DEFAULT 5; OPEN c; FETCH NEXT FROM c INTO x; "
                 "TRY FETCH NEXT FROM c INTO x, y, z; CATCH TRUE LOGMESSAGE('m:', x, y, z); END; "
                 "FETCH CURRENT FROM c INTO x; " + kShow,
       {"m:, 1, 7, 5", "m:, 0, 2"}},
      // A query failing at OPEN leaves the cursor closed, and it opens later.
      {"#L+ DECLARE x INTEGER DEFAULT 7; DECLARE d INTEGER DEFAULT 1; "
       "DECLARE c CURSOR FOR SELECT 10 / (a - d) FROM t ORDER BY a; "
       "TRY OPEN c; CATCH TRUE LOGMESSAGE('m:failed'); END; "
       "TRY FETCH NEXT FROM c INTO x; CATCH TRUE LOGMESSAGE('m:closed'); END; "
       "SET d = 0; OPEN c; FETCH NEXT FROM c INTO x; " + kShow,
       {"m:failed", "m:closed", "m:, 0, 10"}},
  };
  for (const auto& c : cases) {
    const TCursorOutcome outcome = Run(c.Text);
    EXPECT_EQ(outcome.Code, 0u) << c.Text << ": " << outcome.Error;
    EXPECT_EQ(outcome.Marked, c.Lines) << c.Text;
  }
}

// A run that ends with its cursor open leaves the next run of the same
// statement a closed cursor, over the rows of that run.
TEST_F(TPSMCursor, ACursorLeftOpenStartsClosedInTheNextRun) {
  TzbAbstractStatement* statement =
      Prepare(kCursor + "OPEN c; FETCH LAST FROM c INTO x; " + kShow);
  EXPECT_EQ(Exec(*statement).Marked, (TLines{"m:, 0, 3"}));
  ASSERT_EQ(0u, Run("INSERT INTO t VALUES (4, 40)").Code);
  const TCursorOutcome again = Exec(*statement);
  EXPECT_EQ(again.Code, 0u) << again.Error;
  EXPECT_EQ(again.Marked, (TLines{"m:, 0, 4"}));
  TzbAbstractServerObject::FreeObject(statement);
}

TEST_F(TPSMCursor, ExecuteImmediateRunsTextAsABatchOfItsOwn) {
  const struct {
    std::string Text;
    const char* Error;
  } failures[] = {
      {"EXECUTE IMMEDIATE '  '", "EXECUTE IMMEDIATE: Query argument is empty  at line 1, pos 19"},
      {"DECLARE q VARCHAR(10);\n  EXECUTE IMMEDIATE q", "EXECUTE IMMEDIATE: Query argument is empty  at line 2"},
      {"EXECUTE IMMEDIATE 5", "Expression passed to EXECUTE IMMEDIATE must be of one of the character types"},
      {"EXECUTE IMMEDIATE 'SELECT FROM'", "Syntax error at line 1 pos 8:"},
      {"EXECUTE IMMEDIATE 'SELECT 1 FROM t WHERE ' || '\"'", "Invalid token: error at line 1"},
      // The caller's locals are not the text's.
      {"DECLARE v INTEGER DEFAULT 1; EXECUTE IMMEDIATE 'SELECT v FROM t'", "v"},
      // An error of the text comes back as it is.
      {"EXECUTE IMMEDIATE 'SELECT 1 / 0 FROM t'", "Division by 0"},
  };
  for (const auto& c : failures) {
    const TCursorOutcome outcome = Run(c.Text);
    EXPECT_NE(outcome.Code, 0u) << c.Text;
    EXPECT_TRUE(Contains(outcome.Error, c.Error)) << c.Text << ": " << outcome.Error;
  }

  // A text declaring a local and selecting it hands that cursor to the caller.
  TCursorOutcome outcome = Run("EXECUTE IMMEDIATE 'DECLARE v INTEGER DEFAULT 42; SELECT a, v FROM t ORDER BY a'");
  EXPECT_EQ(outcome.Code, 0u) << outcome.Error;
  EXPECT_EQ(outcome.Rows, (TLines{"1|42", "2|42", "3|42"}));

  // The same node runs a new text each round, with that text's locals.
  ASSERT_EQ(0u, BuildTable("r", {{"v", zbtInt32}}));
  outcome = Run(
      "DECLARE i INTEGER DEFAULT 0; DECLARE q VARCHAR(200); WHILE i < 2 DO SET i = i + 1; "
      "IF i = 1 THEN SET q = 'DECLARE p INTEGER DEFAULT 41; INSERT INTO r VALUES (p)'; "
      "ELSE SET q = 'DECLARE w, z INTEGER DEFAULT 2; SET z = w * 21; INSERT INTO r VALUES (z)'; END IF; "
      "EXECUTE IMMEDIATE q; END WHILE");
  EXPECT_EQ(outcome.Code, 0u) << outcome.Error;
  outcome = Run("SELECT v FROM r ORDER BY v");
  EXPECT_EQ(outcome.Rows, (TLines{"41", "42"}));
}

// Two sessions fetch from cursors of their own over one table while a third
// one changes it: each reads its own rows at its own pace.
TEST_F(TPSMCursor, TwoSessionsFetchFromTheirOwnCursors) {
  TzbServerSession* second = nullptr;
  TzbServerSession* third = nullptr;
  ASSERT_EQ(0u, OpenSession(second));
  ASSERT_EQ(0u, OpenSession(third));
  TzbServerDatabase* db2 = nullptr;
  TzbServerDatabase* db3 = nullptr;
  ASSERT_EQ(0u, OpenPath(db2, fTemp.Path(), omReadWrite, smShared, second));
  ASSERT_EQ(0u, OpenPath(db3, fTemp.Path(), omReadWrite, smShared, third));

  // Each session's cursor reads the rows as they are when it opens.
  TzbAbstractStatement* first = Prepare(kCursor + "OPEN c; FETCH FIRST FROM c INTO x; " + kShow);
  TzbAbstractStatement* other = Prepare(kCursor + "OPEN c; FETCH LAST FROM c INTO x; " + kShow, db2);
  EXPECT_EQ(Exec(*first).Marked, (TLines{"m:, 0, 1"}));
  EXPECT_EQ(Exec(*other).Marked, (TLines{"m:, 0, 3"}));
  ASSERT_EQ(0u, Run("UPDATE t SET a = a + 10; INSERT INTO t VALUES (0, 0)", db3).Code);
  EXPECT_EQ(Exec(*first).Marked, (TLines{"m:, 0, 0"}));
  EXPECT_EQ(Exec(*other).Marked, (TLines{"m:, 0, 13"}));
  // A whole cursor loop in each session sees the committed rows.
  const std::string loop =
      "#L+ DECLARE x, s INTEGER DEFAULT 0; DECLARE c CURSOR FOR SELECT a FROM t; OPEN c; "
      "FETCH NEXT FROM c INTO x; WHILE @@FETCH_STATUS = 0 DO SET s = s + x; FETCH NEXT FROM c INTO x; "
      "END WHILE; LOGMESSAGE('m:', s)";
  EXPECT_EQ(Run(loop).Marked, (TLines{"m:, 36"}));
  EXPECT_EQ(Run(loop, db2).Marked, (TLines{"m:, 36"}));
  TzbAbstractServerObject::FreeObject(first);
  TzbAbstractServerObject::FreeObject(other);
}

}  // namespace
