// The procedural statements run as batches through the SQL engine: control
// flow through the context's scopes, the assignment rules of SET, LOGMESSAGE
// lines in the exec reply, RETURN inside routine bodies, and the node-class
// registrations.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllRegisterable.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/routines/zbsqlPSM.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

using zbDataDefTest::Contains;
using zbDataDefTest::ReadText;
using zbDataDefTest::Unstamped;

struct TOutcome {
  uint32_t Code = 0;
  std::string Error;               // first line of the error reply
  int32_t RowsAffected = 0;
  std::vector<std::string> Lines;  // the log lines of the exec reply, unstamped
  // The lines the batch's own LOGMESSAGEs wrote: those beginning "m:".
  std::vector<std::string> Marked() const { return zbDataDefTest::Marked(Lines); }
};

using TLines = std::vector<std::string>;

class TPSMControlFlow : public zbDataDefTest::TWithSqlEngine<zbProxyTest::TProxyTest> {
 protected:
  // Prepares and runs aText as one statement of the engine.
  TOutcome Run(const std::string& aText) {
    TOutcome outcome;
    TzbAbstractStatement* statement = nullptr;
    EXPECT_EQ(0u, fDb->StatementAlloc(statement, 10000));
    TzbMemoryStream reply;
    outcome.Code = statement->Prepare(stQuery, zbUtf8ToUtf16(aText), &reply);
    if (outcome.Code == 0) {
      TzbAbstractCursor* cursor = nullptr;
      outcome.Code = statement->Exec(cursor, omReadOnly, &reply);
      EXPECT_EQ(cursor, nullptr) << aText;
      if (outcome.Code == 0) {
        reply.SetPosition(0);
        zbDataDefTest::TExecReply exec = zbDataDefTest::ReadExecReply(reply);
        EXPECT_EQ(exec.Cursor, 0) << aText;
        outcome.RowsAffected = exec.RowsAffected;
        outcome.Lines = std::move(exec.Lines);
        EXPECT_EQ(reply.Position(), reply.Size()) << aText;
      }
    }
    if (outcome.Code != 0) {
      reply.SetPosition(0);
      const std::string text = ReadText(reply);
      outcome.Error = text.substr(0, text.find("\r\n"));
    }
    TzbAbstractServerObject::FreeObject(statement);
    return outcome;
  }
};

TEST_F(TPSMControlFlow, ControlFlowRunsThroughTheScopes) {
  const struct {
    const char* Text;
    TLines Lines;       // the marked log lines when it succeeds
    const char* Error;  // part of the error otherwise
  } cases[] = {
      // BREAK and CONTINUE inside IF inside WHILE.
      {"#L+ DECLARE i INTEGER DEFAULT 0; WHILE i < 6 DO SET i = i + 1; "
       "IF i = 2 THEN ITERATE; END IF; IF i = 5 THEN LEAVE; END IF; LOGMESSAGE('m:', i); END WHILE; "
       "LOGMESSAGE('m:end', i)",
       {"m:, 1", "m:, 3", "m:, 4", "m:end, 5"}, nullptr},
      // CONTINUE in a nested block of the body skips the rest of the round.
      {"#L+ DECLARE i INTEGER DEFAULT 0; WHILE i < 3 DO SET i = i + 1; "
       "BEGIN IF i = 2 THEN ITERATE; END IF; END; LOGMESSAGE('m:', i); END WHILE",
       {"m:, 1", "m:, 3"}, nullptr},
      // BREAK leaves only the innermost loop.
      {"#L+ DECLARE i, j INTEGER DEFAULT 0; WHILE i < 2 DO SET i = i + 1; SET j = 0; "
       "WHILE TRUE DO SET j = j + 1; IF j = 2 THEN LEAVE; END IF; END WHILE; LOGMESSAGE('m:', i, j); "
       "END WHILE",
       {"m:, 1, 2", "m:, 2, 2"}, nullptr},
      // Outside a loop the context refuses.
      {"LEAVE", {}, "BREAK may not appear outside loops"},
      {"ITERATE", {}, "CONTINUE may not appear outside loops"},
      {"IF TRUE THEN LEAVE; END IF", {}, "BREAK may not appear outside loops"},
      {"BEGIN ITERATE; END", {}, "CONTINUE may not appear outside loops"},
      // RETURN inside TRY raises before its value is evaluated (1 / 0 would).
      {"TRY RETURN 1 / 0; CATCH FALSE END", {},
       "Calling RETURN from within a TRY..CATCH..END block is not supported"},
      // A WHILE whose condition is unknown never runs.
      {"#L+ WHILE NULL = 1 DO LOGMESSAGE('m:body'); END WHILE; LOGMESSAGE('m:after')",
       {"m:after"}, nullptr},
      // REPEAT runs once when its condition holds from the start...
      {"#L+ REPEAT LOGMESSAGE('m:body'); UNTIL TRUE END REPEAT", {"m:body"}, nullptr},
      // ...and goes on while it is false or unknown.
      {"#L+ DECLARE i INTEGER DEFAULT 0; REPEAT SET i = i + 1; LOGMESSAGE('m:', i); "
       "UNTIL i >= 3 OR (i = 2 AND NULL = 1) END REPEAT",
       {"m:, 1", "m:, 2", "m:, 3"}, nullptr},
      {"#L+ DECLARE i INTEGER DEFAULT 0; REPEAT SET i = i + 1; IF i < 3 THEN ITERATE; END IF; "
       "LOGMESSAGE('m:', i); UNTIL i >= 4 END REPEAT",
       {"m:, 3", "m:, 4"}, nullptr},
      // ELSEIF chains: the first branch that holds runs, unknown is not true.
      {"#L+ DECLARE i INTEGER DEFAULT 0; WHILE i < 4 DO SET i = i + 1; "
       "IF i = 1 THEN LOGMESSAGE('m:one'); ELSEIF i = 2 THEN LOGMESSAGE('m:two'); "
       "ELSEIF i >= 2 THEN LOGMESSAGE('m:two or more'); ELSE LOGMESSAGE('m:else'); END IF; END WHILE",
       {"m:one", "m:two", "m:two or more", "m:two or more"}, nullptr},
      {"#L+ IF NULL = 1 THEN LOGMESSAGE('m:then'); ELSEIF NULL = 1 THEN LOGMESSAGE('m:elseif'); "
       "ELSE LOGMESSAGE('m:else'); END IF",
       {"m:else"}, nullptr},
      {"#L+ IF FALSE THEN LOGMESSAGE('m:then'); END IF; LOGMESSAGE('m:after')", {"m:after"}, nullptr},
      // DECLARE a, b INT DEFAULT 1: two variables, each with its default.
      {"#L+ DECLARE a, b INTEGER DEFAULT 1; SET a = a + 1; LOGMESSAGE('m:', a, b)", {"m:, 2, 1"},
       nullptr},
      // A failing statement inside a loop ends the loop and the batch.
      {"#L+ DECLARE i INTEGER DEFAULT 0; WHILE i < 3 DO SET i = i + 1; LOGMESSAGE('m:', 10 / (2 - i)); "
       "END WHILE",
       {}, "Division by 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TOutcome outcome = Run(c.Text);
    if (c.Error) {
      EXPECT_NE(outcome.Code, 0u);
      EXPECT_TRUE(Contains(outcome.Error, c.Error)) << outcome.Error;
    } else {
      EXPECT_EQ(outcome.Code, 0u) << outcome.Error;
      EXPECT_EQ(outcome.Marked(), c.Lines);
    }
  }
}

TEST_F(TPSMControlFlow, SetFollowsTheAssignmentRules) {
  const struct {
    const char* Text;
    TLines Lines;
    const char* Error;
  } cases[] = {
      {"DECLARE v CHAR(3); SET v = 'abcdef'", {}, "Source string data is too wide (6) for the target field (3)"},
      {"DECLARE v VARCHAR(3); SET v = 'abcd'", {}, "Source string data is too wide (4) for the target field (3)"},
      {"DECLARE v NCHAR(3); SET v = 'abcd'", {}, "Source string data is too wide (8) for the target field (6)"},
      // Trailing blanks beyond the size do not count, and are kept.
      {"#L+ DECLARE v CHAR(3); SET v = 'abc   '; LOGMESSAGE('m:[' + v + ']')", {"m:[abc   ]"}, nullptr},
      {"#L+ DECLARE v VARCHAR(3); SET v = 'ab'; LOGMESSAGE('m:[' + v + ']')", {"m:[ab]"}, nullptr},
      // NULL is not converted.
      {"#L+ DECLARE v CHAR(3) DEFAULT 'x'; SET v = NULL; LOGMESSAGE('m:', v)", {"m:, <null>"}, nullptr},
      {"#L+ DECLARE v CHAR(3); SET v = CAST(NULL AS VARCHAR(10)); LOGMESSAGE('m:', v)", {"m:, <null>"},
       nullptr},
      // DEFAULT gives the declared default again.
      {"#L+ DECLARE v INTEGER DEFAULT 7; SET v = 1; SET v = DEFAULT; LOGMESSAGE('m:', v)", {"m:, 7"},
       nullptr},
      // A TIME may go into a TIME variable only.
      {"DECLARE t TIMESTAMP; SET t = CURRENT_TIME", {},
       "You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP"},
      {"#L+ DECLARE t TIME; SET t = CURRENT_TIME; LOGMESSAGE('m:set')", {"m:set"}, nullptr},
      {"SET NEW.c = DEFAULT", {}, "DEFAULT cannot be used in this context"},
      {"SET nowhere = 1", {}, "Could not resolve \"nowhere\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const TOutcome outcome = Run(c.Text);
    if (c.Error) {
      EXPECT_NE(outcome.Code, 0u);
      EXPECT_TRUE(Contains(outcome.Error, c.Error)) << outcome.Error;
    } else {
      EXPECT_EQ(outcome.Code, 0u) << outcome.Error;
      EXPECT_EQ(outcome.Marked(), c.Lines);
    }
  }
}

TEST_F(TPSMControlFlow, LogMessageLinesArriveInTheExecReply) {
  TOutcome outcome = Run("#L+ LOGMESSAGE('a', NULL, 3); LOGMESSAGE()");
  ASSERT_EQ(outcome.Code, 0u) << outcome.Error;
  // Each statement's lines follow its "Executing" line; the batch's
  // indentation is none.
  std::vector<std::string> logged;
  for (size_t i = 0; i + 1 < outcome.Lines.size(); ++i)
    if (outcome.Lines[i].rfind("Executing ", 0) == 0) logged.push_back(outcome.Lines[i + 1]);
  EXPECT_EQ(logged, (TLines{"a, <null>, 3", " "}));

  // With logging off nothing is evaluated: 1 / 0 raises only when it is.
  outcome = Run("LOGMESSAGE(1 / 0)");
  EXPECT_EQ(outcome.Code, 0u) << outcome.Error;
  EXPECT_TRUE(outcome.Lines.empty());
  outcome = Run("#L+ LOGMESSAGE(1 / 0)");
  EXPECT_NE(outcome.Code, 0u);
}

// A failing INSERT inside a loop leaves none of its rows; the rounds before
// it keep theirs.
TEST_F(TPSMControlFlow, AnInsertFailingInsideALoopLeavesNoPartOfItself) {
  ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}, {"b", zbtInt32}}));
  const TOutcome outcome = Run(
      "DECLARE i INTEGER DEFAULT 0; WHILE i < 3 DO SET i = i + 1; "
      "INSERT INTO t VALUES (i * 10, 1), (i * 10 + 1, 2), (i * 10 + 2, 10 / (2 - i)); END WHILE");
  EXPECT_TRUE(Contains(outcome.Error, "Division by 0")) << outcome.Error;
  std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somReadOnly, true));
  std::vector<int32_t> keys;
  for (bool more = table->First(); more; more = table->Next())
    keys.push_back(table->FieldC(0)->GetValue(false).AsInteger());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<int32_t>{10, 11, 12}));
}

// Routine bodies run on their own: RETURN ends a procedure without its
// value and leaves a function's value in the result variable.
class TPSMRoutineBodies : public ::testing::Test {
 protected:
  struct TRun {
    std::unique_ptr<TzbSqlCompiled> Compiled;
    std::unique_ptr<TzbSqlContext> Context;
    std::vector<std::string> Lines;
  };
  static TzbSqlStatementBlock& Body(TzbSqlRootNode& aNode) {
    if (auto* proc = dynamic_cast<TzbSqlCREATEPROC*>(&aNode)) return *proc->FBlock;
    return *dynamic_cast<TzbSqlCREATEFUNC&>(aNode).FBlock;
  }
  static TRun RunBody(const std::string& aText) {
    TRun run;
    run.Compiled = std::make_unique<TzbSqlCompiled>(aText);
    run.Compiled->Block->SetLogging(true);
    run.Context = std::make_unique<TzbSqlContext>(nullptr, 0, nullptr);
    TStringList locals;
    locals.AddObject("$$RESULT$$", &fResultDef);
    run.Context->DefineLocals(locals);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(Body(run.Compiled->Statement()).Execute(run.Context.get(), live, cursor, read, affected), 0u);
    EXPECT_EQ(run.Context->ExecScopeCount(), 0);
    TzbSqlLogList* log = run.Compiled->Block->LogList();
    for (int i = 0; i < log->Count(); ++i) {
      const std::string line = Unstamped(log->Strings(i));
      if (line.rfind("m:", 0) == 0) run.Lines.push_back(line);
    }
    return run;
  }
  static inline TzbSqlParmDef fResultDef;
};

TEST_F(TPSMRoutineBodies, ReturnEndsTheRoutine) {
  // 1 / 0 would raise if a procedure's RETURN evaluated it.
  TRun run = RunBody(
      "CREATE PROCEDURE p() BEGIN LOGMESSAGE('m:before'); WHILE TRUE DO IF TRUE THEN RETURN 1 / 0; END IF; "
      "END WHILE; LOGMESSAGE('m:after'); END");
  EXPECT_EQ(run.Lines, (TLines{"m:before"}));
  EXPECT_TRUE(run.Context->GetValue("$$RESULT$$").IsNull());

  run = RunBody("CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 2 + 3; LOGMESSAGE('m:after'); END");
  EXPECT_TRUE(run.Lines.empty());
  EXPECT_EQ(run.Context->GetValue("$$RESULT$$").AsInteger(), 5);
  EXPECT_FALSE(run.Context->AllowNull);

  run = RunBody("CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN NULL; END");
  EXPECT_TRUE(run.Context->GetValue("$$RESULT$$").IsNull());
}

TEST(SqlPsmDeclare, EachNameGetsItsOwnDefault) {
  TzbSqlCompiled compiled("DECLARE a, b INTEGER DEFAULT 1");
  auto& declare = dynamic_cast<TzbSqlDECLAREStatement&>(compiled.Statement());
  ASSERT_EQ(declare.LocalCount(), 2);
  ASSERT_NE(declare.GetLocal(0)->DefaultValue, nullptr);
  ASSERT_NE(declare.GetLocal(1)->DefaultValue, nullptr);
  EXPECT_NE(declare.GetLocal(0)->DefaultValue, declare.GetLocal(1)->DefaultValue);
  EXPECT_EQ(declare.GetLocal(1)->NameStr, "b");
}

// A loop that uses a table only inside its body refers to it.
TEST(SqlPsmLoops, ALoopRefersToTheTablesOfItsBody) {
  for (const char* text : {"WHILE TRUE DO DELETE FROM t; END WHILE", "REPEAT UPDATE t SET a = 1; UNTIL TRUE END REPEAT",
                           "IF TRUE THEN SELECT 1 FROM u; ELSEIF FALSE THEN DELETE FROM t; END IF"}) {
    SCOPED_TRACE(text);
    TzbSqlCompiled compiled(text);
    EXPECT_TRUE(compiled.Statement().RefersTo("t"));
    EXPECT_FALSE(compiled.Statement().RefersTo("v"));
  }
}

// The node classes a stored routine may name: each is registered once under
// its class name, and the bases stay unregistered.
TEST(SqlPsmRegistrations, EveryStoredClassIsRegisteredOnce) {
  const char* const registered[] = {
      "TzbSqlCREATEFUNC", "TzbSqlExecStatement", "TzbSqlLogStatement", "TzbSqlRETURN",
      "TzbSqlDECLAREStatement", "TzbSqlSETStatement", "TzbSqlWHILE", "TzbSqlIfStatement",
      "TzbSqlElseIfBlock", "TzbSqlBreakStatement", "TzbSqlContinueStatement", "TzbSqlCREATEPROC",
      "TzbSqlCREATETRIGGER", "TzbSqlREPEAT", "TzbSqlDROPROUTINE", "TzbSqlDROPTRIGGER",
      "TzbsqlCREATEASSEMBLY", "TzbsqlDROPASSEMBLY", "TzbSqlExecuteStatement", "TzbSqlOpenStatement",
      "TzbSqlCloseStatement", "TzbSqlFetchStatement", "TzbSqlUseAlias",
      "TzbSqlALTERTABLE", "TzbSqlCREATEINDEX", "TzbSqlCREATETABLE", "TzbSqlDROPINDEX", "TzbSqlDROPTABLE",
      "TzbSqlIndexElement", "TzbSqlTableConstraint", "TzbSqlTableElement", "TzbSqlCloneName",
      "TzbSqlCREATEALIAS", "TzbSqlALTERALIAS", "TzbSqlDROPALIAS",
      "TzbSqlCREATEVIEW", "TzbSqlDROPVIEW"};
  TStringList names;
  zbSqlNodeClassRegistry().GetRegistered(names, true);
  for (const char* name : registered) {
    SCOPED_TRACE(name);
    int found = 0;
    for (int i = 0; i < names.Count(); ++i)
      if (names.Strings(i) == name) ++found;
    EXPECT_EQ(found, 1);
    const TzbRegisteredClass* cls = zbSqlNodeClassRegistry().Find(name);
    ASSERT_NE(cls, nullptr);
  }
  for (const char* name : {"TzbSqlAlterSystemPassword", "TzbPSMSqlStatementBlock", "TzbSqlCREATE",
                           "TzbSqlBuiltinFunc", "TzbSqlLoopStatement", "TzbSqlPSMStatement"})
    EXPECT_EQ(zbSqlNodeClassRegistry().Find(name), nullptr) << name;
}

// A statement tree naming each registered procedural class reads back from
// its node record Equals-identical to the one written.
TEST(SqlPsmRegistrations, EachRegisteredClassRoundTrips) {
  const struct {
    const char* ClassName;
    const char* Text;
  } cases[] = {
      {"TzbSqlExecStatement", "CALL db.p(1, 'x')"},
      {"TzbSqlLogStatement", "LOGMESSAGE('a', NULL, 3)"},
      {"TzbSqlRETURN", "RETURN a + 1"},
      {"TzbSqlDECLAREStatement", "DECLARE a, b INTEGER DEFAULT 1"},
      {"TzbSqlSETStatement", "SET NEW.x = 5"},
      {"TzbSqlWHILE", "WHILE i < 10 DO SET i = i + 1; END WHILE"},
      {"TzbSqlIfStatement", "IF a = 1 THEN LEAVE; ELSEIF b = 2 THEN ITERATE; ELSE LEAVE; END IF"},
      {"TzbSqlElseIfBlock", "IF a = 1 THEN LEAVE; ELSEIF b = 2 THEN ITERATE; END IF"},
      {"TzbSqlBreakStatement", "LEAVE"},
      {"TzbSqlContinueStatement", "ITERATE"},
      {"TzbSqlREPEAT", "REPEAT SET i = i - 1; UNTIL i <= 0 END REPEAT"},
      {"TzbSqlExecuteStatement", "EXECUTE IMMEDIATE 'SELECT * FROM ' || t"},
      {"TzbSqlOpenStatement", "OPEN c"},
      {"TzbSqlCloseStatement", "CLOSE c"},
      {"TzbSqlFetchStatement", "FETCH ABSOLUTE 3 FROM c INTO x, y"},
      {"TzbSqlUseAlias", "USE db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TzbSqlCompiled compiled(c.Text);
    TzbSqlNode* node = nullptr;
    compiled.Block->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          if (!node && aNode->ClassName() == c.ClassName) node = aNode;
        },
        nullptr, true);
    // An IF visits its branches' parts, not the branches.
    if (std::string(c.ClassName) == "TzbSqlElseIfBlock")
      node = dynamic_cast<TzbSqlIfStatement&>(compiled.Statement()).ElseIf(0);
    ASSERT_NE(node, nullptr) << c.ClassName;
    const TzbBytes bytes = zbSqlNodeBytes(*node);
    std::unique_ptr<TzbSqlNode> reloaded = zbSqlReadBytes(bytes, compiled.Block);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->ClassName(), c.ClassName);
    EXPECT_TRUE(reloaded->Equals(node));
    EXPECT_EQ(reloaded->ToString(), node->ToString());
  }
}

}  // namespace
