// The procedural statements as the tree builder builds them: their shapes,
// the round trip through the node stream, and the stored forms they read.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/access/zbsqlBasePasswords.h"
#include "tests/sql/zbSQLParsePsmCorpus.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"

namespace {

// A compiled text; the text outlives tokens and tree.
struct TPsmBuilt {
  // Members are initialised in declaration order, so Text already holds the UTF-16 copy when
  // Result is parsed from it. Compile waits for the body, as it needs the parser that Result
  // holds. A text that is refused throws out of the constructor, and the test that built it fails
  // unless it catches the error.
  explicit TPsmBuilt(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)),
        Result(zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation)) {
    // The tree is reached through a plain pointer that this struct never deletes. It must not be
    // used after the TPsmBuilt is gone, nor after its parser has compiled again.
    Block = Result.Parser->Compile();
  }
  TzbSqlRootNode* Statement(int32_t aIndex = 0) const { return Block->Statement(aIndex); }
  // Gives a reference and never null, so callers can go straight to the fields. A statement of
  // another class throws with its index and its real class name, which tells more than a failed
  // cast would.
  template <class T>
  T& As(int32_t aIndex = 0) const {
    auto* node = dynamic_cast<T*>(Statement(aIndex));
    if (!node)
      throw std::runtime_error("statement " + std::to_string(aIndex) + " is a " +
                               Statement(aIndex)->ClassName());
    return *node;
  }

  // Text must stay ahead of Result: it is then built first and, as destruction runs backwards,
  // destroyed last.
  std::u16string Text;
  TzbSqlParseResult Result;
  TzbSqlBlock* Block = nullptr;
};

// The batch written as one node record and read back.
std::unique_ptr<TzbSqlBlock> ReloadBlock(const TzbSqlBlock& aBlock) {
  // The bytes go through the same writer and reader that the stored forms use, with no parent
  // given to the new root.
  std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(zbSqlNodeBytes(aBlock), nullptr);
  auto* block = dynamic_cast<TzbSqlBlock*>(node.get());
  // When the record holds some other node, node still owns it and frees it on return; the caller
  // sees null and has to test for it.
  if (!block) return nullptr;
  // Ownership moves to the typed pointer only after the cast has succeeded. Without the release
  // two smart pointers would delete one tree.
  node.release();
  return std::unique_ptr<TzbSqlBlock>(block);
}

// A CALL and a bare invocation build the same class and differ in FFunctionCall. The names are
// checked as stored, so "q" has lost its quotes and a routine without a qualifier has an empty
// database name.
TEST(SqlPsmBuilder, CallAndRoutineInvocationNameTheirRoutine) {
  TPsmBuilt built("CALL db.p(); CALL \"q\"(); f(); db2.g()");
  struct TCase {
    const char* Database;
    const char* Routine;
    bool FunctionCall;
  };
  const TCase cases[] = {{"db", "p", false}, {"", "q", false}, {"", "f", true}, {"db2", "g", true}};
  ASSERT_EQ(built.Block->StatementCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    auto& call = built.As<TzbSqlExecStatement>(i);
    EXPECT_EQ(call.DatabaseNameStr(), cases[i].Database);
    EXPECT_EQ(call.ProcNameStr(), cases[i].Routine);
    EXPECT_EQ(call.FFunctionCall, cases[i].FunctionCall);
    // Top-level statements hang directly under the batch block, whatever their form.
    EXPECT_EQ(call.Parent(), built.Block);
  }
  EXPECT_EQ(built.Statement(0)->ToString(), "CALL db.p()");
}

TEST(SqlPsmBuilder, CompoundStatementsAndTheirAtomicity) {
  TPsmBuilt built(
      "BEGIN ATOMIC LEAVE; END; BEGIN NOT ATOMIC LEAVE; END; BEGIN ITERATE; LEAVE; END");
  // The flag has two states for three spellings: ATOMIC gives true, while NOT ATOMIC and a plain
  // BEGIN both give false and cannot be told apart afterwards.
  EXPECT_TRUE(built.As<TzbSqlStatementBlock>(0).Atomic());
  EXPECT_FALSE(built.As<TzbSqlStatementBlock>(1).Atomic());
  auto& plain = built.As<TzbSqlStatementBlock>(2);
  EXPECT_FALSE(plain.Atomic());
  ASSERT_EQ(plain.StatementCount(), 2);
  // LEAVE becomes the break node and ITERATE the continue node, kept in the order of the text.
  EXPECT_NE(dynamic_cast<TzbSqlContinueStatement*>(plain.Statement(0)), nullptr);
  EXPECT_NE(dynamic_cast<TzbSqlBreakStatement*>(plain.Statement(1)), nullptr);
  // An inner statement's parent is the block that encloses it, not the batch.
  EXPECT_EQ(plain.Statement(1)->Parent(), &plain);
}

TEST(SqlPsmBuilder, DeclareBuildsOneDefinitionPerName) {
  TPsmBuilt built(
      "DECLARE a, b, c INTEGER DEFAULT 0; DECLARE s VARCHAR(20) DEFAULT CURRENT_USER; "
      "DECLARE c1, c2 CURSOR FOR SELECT * FROM t");
  auto& ints = built.As<TzbSqlDECLAREStatement>(0);
  ASSERT_EQ(ints.LocalCount(), 3);
  // The printed form carries the names alone; type and default are left out, so the fields below
  // have to be checked one by one.
  EXPECT_EQ(ints.ToString(), "DECLARE a, b, c");
  for (int32_t i = 0; i < 3; ++i) {
    const TzbSqlParmDef& def = *ints.GetLocal(i);
    EXPECT_EQ(def.DataType, zbtInt32);
    // Locals use the parameter definition type, and their mode is in-out although the text names
    // none.
    EXPECT_EQ(def.Mode, pmInOut);
    EXPECT_EQ(def.DefaultType, dtLiteral);
    ASSERT_NE(def.DefaultValue, nullptr);
    EXPECT_EQ(def.DefaultValue->Parent(), &ints);
    // Each name has a default literal of its own.
    if (i > 0) {
      // Compares neighbours: b against a, then c against b. The text has a single 0, so the
      // builder has to make further literals for the later names.
      EXPECT_NE(def.DefaultValue, ints.GetLocal(i - 1)->DefaultValue);
    }
  }
  const TzbSqlParmDef& text = *built.As<TzbSqlDECLAREStatement>(1).GetLocal(0);
  EXPECT_EQ(text.NameStr, "s");
  // VARCHAR(20) is stored as the type zbtNullString with 20 in Size. CURRENT_USER is recorded by
  // its kind alone, so DefaultValue stays null and code that reads it must look at DefaultType
  // first.
  EXPECT_EQ(text.DataType, zbtNullString);
  EXPECT_EQ(text.Size, 20);
  EXPECT_EQ(text.DefaultType, dtCurrentUser);
  EXPECT_EQ(text.DefaultValue, nullptr);
  // Only the first name of a cursor declaration is declared.
  auto& cursor = built.As<TzbSqlDECLAREStatement>(2);
  ASSERT_EQ(cursor.LocalCount(), 1);
  EXPECT_EQ(cursor.GetLocal(0)->NameStr, "c1");
  EXPECT_TRUE(cursor.IsCursorLocal(0));
  ASSERT_NE(cursor.CursorSelect(), nullptr);
  EXPECT_EQ(cursor.CursorSelect()->Parent(), &cursor);
  // A copy still declares a cursor over its own copy of the query.
  std::unique_ptr<TzbSqlNode> copy = cursor.Clone(nullptr);
  // The two queries sit at different addresses, yet Equals holds, so the comparison goes by
  // content and not by pointer.
  auto& copied = dynamic_cast<TzbSqlDECLAREStatement&>(*copy);
  EXPECT_TRUE(copied.IsCursorLocal(0));
  EXPECT_NE(copied.CursorSelect(), cursor.CursorSelect());
  EXPECT_TRUE(copied.Equals(&cursor));

  // Names given by tokens lose their quotes; a cursor has one name only.
  TzbSqlTestTokens names("\"q\" r");
  TzbSqlDECLAREStatement locals(nullptr);
  // AddLocals is called directly here, without a parser. The default kind is dtNull and no default
  // expression is passed, so the two names are all that varies.
  locals.AddLocals({names[0], names[1]}, zbtDouble, 0, 0, "", 0, "", 0, dtNull, nullptr);
  EXPECT_EQ(locals.ToString(), "DECLARE q, r");
  TzbSqlDECLAREStatement cursors(nullptr);
  // The query has to be set before the names are added, because its presence is what turns the
  // statement into a cursor declaration and makes two names an error.
  cursors.SetCursorSelect(std::make_unique<TzbSqlSELECT>(&cursors));
  EXPECT_EQ(zbSqlErrorText([&] {
              cursors.AddLocals({names[0], names[1]}, zbtDouble, 0, 0, "", 0, "", 0, dtNull, nullptr);
            }),
            "DECLARE CURSOR must have only one local name");
  // The refused call leaves the query in place, so the statement still answers as a cursor
  // declaration.
  EXPECT_TRUE(cursors.IsCursorLocal(0));
}

// Tells apart the three outcomes of RETURN: nothing at all, a value in FCondExp, or a query in
// FSelect. In each of the four texts at most one of the two fields is set, and code that handles
// the node has to cope with both being null.
TEST(SqlPsmBuilder, ReturnTakesAConditionFirstAndWrapsAQuery) {
  TPsmBuilt built(
      "RETURN; RETURN (SELECT a FROM t); RETURN SELECT a FROM t UNION SELECT b FROM u; "
      "RETURN ((SELECT a FROM t) UNION (SELECT b FROM u))");
  auto& bare = built.As<TzbSqlRETURN>(0);
  EXPECT_EQ(bare.FCondExp, nullptr);
  EXPECT_EQ(bare.FSelect, nullptr);
  // A parenthesised query is a sub-query value.
  EXPECT_NE(built.As<TzbSqlRETURN>(1).FCondExp, nullptr);
  EXPECT_EQ(built.As<TzbSqlRETURN>(1).FSelect, nullptr);
  // Statement 3 also opens with a parenthesis, like statement 1, but the UNION inside makes it a
  // query. Both unions therefore leave FCondExp empty and fill FSelect.
  for (int32_t i : {2, 3}) {
    SCOPED_TRACE(i);
    auto& query = built.As<TzbSqlRETURN>(i);
    EXPECT_EQ(query.FCondExp, nullptr);
    ASSERT_NE(query.FSelect, nullptr);
    // FSelect is not the UNION itself but a SELECT built around it, in effect SELECT * FROM (the
    // union). The checks below walk that wrapper: one wildcard column, then one table reference
    // that holds the real query.
    auto& select = dynamic_cast<TzbSqlSELECT&>(*query.FSelect);
    EXPECT_EQ(select.Parent(), &query);
    ASSERT_NE(select.FSelectionList, nullptr);
    ASSERT_EQ(select.FSelectionList->Count(), 1);
    auto& selection = dynamic_cast<TzbSqlSelection&>(*select.FSelectionList->GetItem(0));
    auto* column = dynamic_cast<TzbSqlFacColumn*>(selection.FSimpleExpression->SingleFactor());
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->FieldRef()->FieldNameStr(), "");  // the wildcard
    ASSERT_NE(select.FTableRefList, nullptr);
    ASSERT_EQ(select.FTableRefList->Count(), 1);
    auto& ref = dynamic_cast<TzbSqlTableRef&>(*select.FTableRefList->GetItem(0));
    // The wrapper's own nodes are linked in the usual way, reference under list. The query inside
    // is the exception, so walking up from it skips the wrapper and arrives at the RETURN.
    EXPECT_EQ(ref.Parent(), select.FTableRefList.get());
    ASSERT_NE(ref.FTableExp, nullptr);
    // The query keeps the RETURN as its parent.
    EXPECT_EQ(ref.FTableExp->Parent(), &query);
  }
}

TEST(SqlPsmBuilder, AssignmentTargetsAndValueSources) {
  // Four assignments cover the three kinds of source. The NEW qualifier is split off into the
  // alias and a flag, which leaves the bare column name as the target.
  TPsmBuilt built("SET NEW.x = 5; SET x = NULL; SET \"y\" = DEFAULT; SET z = a > b");
  auto& column = built.As<TzbSqlSETStatement>(0);
  EXPECT_TRUE(column.FIsNew);
  EXPECT_EQ(column.TargetAliasStr(), "NEW");
  EXPECT_EQ(column.TargetStr(), "x");
  EXPECT_EQ(column.FValueSourceType, vstExpression);
  ASSERT_NE(column.FSource, nullptr);
  EXPECT_EQ(column.FSource->Parent(), &column);

  auto& null = built.As<TzbSqlSETStatement>(1);
  EXPECT_FALSE(null.FIsNew);
  EXPECT_EQ(null.FValueSourceType, vstNull);
  // For NULL the kind says everything and no source node exists, so FSource may be followed only
  // after FValueSourceType has been looked at.
  EXPECT_EQ(null.FSource, nullptr);
  EXPECT_EQ(built.As<TzbSqlSETStatement>(2).TargetStr(), "y");
  EXPECT_EQ(built.As<TzbSqlSETStatement>(2).FValueSourceType, vstDefault);
  // A comparison is accepted as the value, so the source may be a whole condition and not just an
  // arithmetic expression.
  EXPECT_EQ(built.As<TzbSqlSETStatement>(3).FValueSourceType, vstExpression);

  // A copy still sets the column of the trigger row.
  std::unique_ptr<TzbSqlNode> copy = column.Clone(nullptr);
  auto& set = dynamic_cast<TzbSqlSETStatement&>(*copy);
  EXPECT_TRUE(set.FIsNew);
  EXPECT_EQ(set.TargetAliasStr(), "NEW");
  EXPECT_TRUE(set.Equals(&column));
  // Changing the alias alone breaks equality, which shows that Equals compares it and does not
  // rest on FIsNew, still true here.
  set.FTargetAlias.SetStr("OLD");
  EXPECT_FALSE(set.Equals(&column));
}

// Statement 0 has two ELSEIF parts and no ELSE, statement 1 the reverse, so each optional part of
// an IF is seen both present and absent.
TEST(SqlPsmBuilder, ControlFlowNodesHoldTheirPartsAsChildren) {
  TPsmBuilt built(
      "IF a = 1 THEN LEAVE; ELSEIF b = 2 THEN ITERATE; LEAVE; ELSEIF c THEN LEAVE; END IF; "
      "IF d THEN LEAVE; ELSE ITERATE; END IF; "
      "WHILE i < 10 DO SET i = i + 1; END WHILE; REPEAT LEAVE; UNTIL i > 0 END REPEAT; "
      "TRY LEAVE; CATCH ERROR_CODE() = 15507 LEAVE; ITERATE; CATCH TRUE END");
  auto& branches = built.As<TzbSqlIfStatement>(0);
  ASSERT_NE(branches.FCondition, nullptr);
  EXPECT_EQ(branches.FCondition->Parent(), &branches);
  ASSERT_EQ(branches.ElseIfCount(), 2);
  EXPECT_EQ(branches.ElseIf(0)->Block->StatementCount(), 2);
  // The conditions and blocks of ELSEIF parts name the IF statement as their parent. The entry
  // that groups them does not appear in the parent chain.
  EXPECT_EQ(branches.ElseIf(0)->Condition->Parent(), &branches);
  EXPECT_EQ(branches.ElseIf(1)->Block->Parent(), &branches);
  // A missing ELSE is a null pointer, not an empty block.
  EXPECT_EQ(branches.FBlock2, nullptr);
  EXPECT_NE(built.As<TzbSqlIfStatement>(1).FBlock2, nullptr);
  EXPECT_EQ(built.As<TzbSqlIfStatement>(1).ElseIfCount(), 0);

  auto& loop = built.As<TzbSqlWHILE>(2);
  ASSERT_NE(loop.FCond, nullptr);
  ASSERT_NE(loop.FBlock, nullptr);
  EXPECT_EQ(loop.FBlock->Parent(), &loop);
  EXPECT_EQ(loop.StatementCount(), 0);  // the body is a block of its own
  // The loop counts as a procedural block even though its own statement count is 0; code that
  // walks statements has to go through FBlock to reach the body.
  EXPECT_TRUE(loop.IsPsmBlock());
  EXPECT_EQ(built.As<TzbSqlREPEAT>(3).FBlock->StatementCount(), 1);

  auto& guarded = built.As<TzbSqlTRY>(4);
  EXPECT_EQ(guarded.FProtectedBlock->StatementCount(), 1);
  ASSERT_EQ(guarded.CatchBlockCount(), 2);
  // The words after CATCH split into a condition, ERROR_CODE() = 15507, and the statements that
  // follow it, here two.
  ASSERT_NE(guarded.GetCatchBlock(0)->FHandler, nullptr);
  EXPECT_EQ(guarded.GetCatchBlock(0)->FHandler->StatementCount(), 2);
  EXPECT_EQ(guarded.GetCatchBlock(0)->FCatchPhrase->Parent(), &guarded);
  // CATCH TRUE END has no statements, and its handler is then null. Anything that walks the
  // handlers has to allow for that.
  EXPECT_EQ(guarded.GetCatchBlock(1)->FHandler, nullptr);
}

TEST(SqlPsmBuilder, CursorStatementsKeepTheirLineAndPosition) {
  TPsmBuilt built(
      "DECLARE x INTEGER;\nOPEN c;\n\nFETCH FROM c INTO a, b;\nFETCH ABSOLUTE 3 FROM c INTO x; "
      "FETCH RELATIVE -1 FROM c INTO x; FETCH NEXT FROM c INTO x;\nCLOSE c");
  EXPECT_EQ(built.As<TzbSqlOpenStatement>(1).SourceLine(), 2);
  EXPECT_EQ(built.As<TzbSqlOpenStatement>(1).CursorNameStr(), "c");
  auto& current = built.As<TzbSqlFetchStatement>(2);
  EXPECT_EQ(current.SourceLine(), 4);
  // A FETCH without a position word means the current row. It is a value of its own and does not
  // fall back to fpNext.
  EXPECT_EQ(current.FPosition, fpCurrent);
  EXPECT_EQ(current.FPosExpr, nullptr);
  EXPECT_EQ(current.Targets(), (std::vector<std::string>{"a", "b"}));
  auto& absolute = built.As<TzbSqlFetchStatement>(3);
  EXPECT_EQ(absolute.FPosition, fpAbsolute);
  // The 3 of ABSOLUTE 3 is held as an expression node, not as a number.
  ASSERT_NE(absolute.FPosExpr, nullptr);
  // The same words come back.
  std::istringstream words(absolute.ToString());
  // Splitting on white space compares the words and their order and leaves the spacing of the
  // printed text open.
  std::vector<std::string> seen{std::istream_iterator<std::string>(words),
                                std::istream_iterator<std::string>()};
  EXPECT_EQ(seen, (std::vector<std::string>{"FETCH", "ABSOLUTE", "3", "FROM", "c", "INTO", "x"}));
  EXPECT_EQ(built.As<TzbSqlFetchStatement>(4).FPosition, fpRelative);
  EXPECT_EQ(built.As<TzbSqlFetchStatement>(5).FPosition, fpNext);
  EXPECT_EQ(built.As<TzbSqlCloseStatement>(6).SourceLine(), 6);
}

TEST(SqlPsmBuilder, TransactionsAssertionUseAndArguments) {
  TPsmBuilt built(
      "START TRANSACTION SNAPSHOT; START TRANSACTION SERIALIZABLE; COMMIT WORK; ROLLBACK; "
      "ASSERT TABLE a = TABLE \"b c\" IGNORE ORDER; USE db; USE DEFAULT_ALIAS; "
      "LOGMESSAGE('a', NULL, 3); LOGMESSAGE(); CALL p(1, x + 2); SIGNAL 'x' || y; "
      "EXECUTE IMMEDIATE 'SELECT * FROM ' || t");
  EXPECT_TRUE(built.As<TzbSqlBeginTransaction>(0).fSnapshot);
  // Only SNAPSHOT sets the flag; SERIALIZABLE is accepted and leaves it false.
  EXPECT_FALSE(built.As<TzbSqlBeginTransaction>(1).fSnapshot);
  EXPECT_EQ(built.Statement(0)->TransactionRole(), trBegin);
  // COMMIT and ROLLBACK share the role trEnd, so the role tells where a transaction ends but not
  // how.
  EXPECT_EQ(built.As<TzbSqlCommitTransaction>(2).TransactionRole(), trEnd);
  EXPECT_EQ(built.As<TzbSqlRollbackTransaction>(3).TransactionRole(), trEnd);
  auto& assertion = built.As<TzbSqlAssertion>(4);
  EXPECT_EQ(assertion.TableName1Str(), "a");
  EXPECT_EQ(assertion.TableName2Str(), "b c");
  EXPECT_TRUE(assertion.FIgnoreOrder);
  // The name was written as "b c" in lower case, so RefersTo ignores case. It also looks at the
  // second table, not just the first.
  EXPECT_TRUE(assertion.RefersTo("B C"));
  EXPECT_EQ(built.As<TzbSqlUseAlias>(5).AliasNameStr(), "db");
  // USE prints as empty text although it holds an alias. Comparing printed forms would therefore
  // miss a wrong alias; Equals and the byte comparison are what catch it.
  EXPECT_EQ(built.As<TzbSqlUseAlias>(5).ToString(), "");
  // DEFAULT_ALIAS is not kept as a name: it becomes the empty alias.
  EXPECT_EQ(built.As<TzbSqlUseAlias>(6).AliasNameStr(), "");
  // NULL counts as an argument like the other two, which gives 3; empty parentheses give 0.
  EXPECT_EQ(built.As<TzbSqlLogStatement>(7).LogParmCount(), 3);
  EXPECT_EQ(built.As<TzbSqlLogStatement>(8).LogParmCount(), 0);
  auto& call = built.As<TzbSqlExecStatement>(9);
  ASSERT_EQ(call.ExecParmCount(), 2);
  // The value expression hangs directly under the call, with no parent step for the argument that
  // holds it.
  EXPECT_EQ(call.GetParm(1)->ValueExp()->Parent(), &call);
  EXPECT_TRUE(call.RefersTo("P"));
  EXPECT_NE(built.As<TzbSqlTHROW>(10).FExceptionTextExp, nullptr);
  EXPECT_NE(built.As<TzbSqlExecuteStatement>(11).FSimplex, nullptr);
  // Runs over the whole batch, so a statement added to the text above is checked as well.
  for (int32_t i = 0; i < built.Block->StatementCount(); ++i)
    EXPECT_FALSE(built.Statement(i)->IsDDLStatement()) << i;
}

// Simplifying a batch reaches the conditions of procedural statements, also
// nested ones, and comes to rest.
TEST(SqlPsmBuilder, SimplificationReachesProceduralConditions) {
  // The same condition, NOT a >= 1, is planted in six places. Simplified it reads as a < 1, so the
  // word NOT must vanish and a < must appear.
  TPsmBuilt built(
      "IF NOT a >= 1 THEN LEAVE; END IF; WHILE NOT a >= 1 DO LEAVE; END WHILE; "
      "BEGIN REPEAT LEAVE; UNTIL NOT a >= 1 END REPEAT; END; SET x = NOT a >= 1; RETURN NOT a >= 1; "
      "TRY LEAVE; CATCH NOT a >= 1 END");
  // Simplify returns true as long as a pass has changed something. The limit turns two rewrites
  // that keep undoing each other into a failure at the hundredth changing pass, where the loop
  // would otherwise never end.
  int steps = 0;
  while (built.Block->Simplify()) ASSERT_LT(++steps, 100);
  auto& nested = built.As<TzbSqlStatementBlock>(2);
  // The pointers are collected after the last pass, so they are the nodes the statements hold in
  // the end. The REPEAT is reached through its enclosing block, which covers the nested case.
  const std::vector<TzbSqlNode*> conditions{
      built.As<TzbSqlIfStatement>(0).FCondition.get(),
      built.As<TzbSqlWHILE>(1).FCond.get(),
      dynamic_cast<TzbSqlREPEAT&>(*nested.Statement(0)).FCond.get(),
      built.As<TzbSqlSETStatement>(3).FSource.get(),
      built.As<TzbSqlRETURN>(4).FCondExp.get(),
      built.As<TzbSqlTRY>(5).GetCatchBlock(0)->FCatchPhrase.get()};
  for (size_t i = 0; i < conditions.size(); ++i) {
    ASSERT_NE(conditions[i], nullptr) << i;
    const std::string text = conditions[i]->ToString();
    EXPECT_FALSE(zbContains(text, "NOT")) << i << ": " << text;
    EXPECT_TRUE(zbContains(text, "<")) << i << ": " << text;
  }
}

TEST(SqlPsmBuilder, RunningAProceduralStatementWithoutAContextIsRefused) {
  // Each needs the context of a run.
  TPsmBuilt built("SET x = 1; LEAVE; ITERATE; CALL p()");
  // Matched to the statements by index, so both lists must keep the same order and length. The
  // messages speak of BREAK and CONTINUE where the text has LEAVE and ITERATE.
  const char* const errors[] = {"SET may not appear in a non-function block",
                                "BREAK may not appear outside loops",
                                "CONTINUE may not appear outside loops",
                                "Assertion failure"};
  for (int32_t i = 0; i < built.Block->StatementCount(); ++i) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0;
    int32_t affected = 0;
    // The null first argument stands for the absent run context. The other arguments are fresh in
    // each round, so nothing carries over from one statement to the next.
    const std::string error =
        zbSqlErrorText([&] { built.Statement(i)->Execute(nullptr, live, cursor, read, affected); });
    EXPECT_TRUE(zbContains(error, errors[i])) << error;
  }
}

TEST(SqlPsmBuilder, SetPasswordsInsideABlockOfABatchStaysAllowed) {
  TPsmBuilt built("BEGIN SET PASSWORDS 'x'; END");
  EXPECT_NE(dynamic_cast<TzbSqlSetPasswords*>(built.As<TzbSqlStatementBlock>().Statement(0)),
            nullptr);
}

TEST(SqlPsmBuilder, EveryProceduralStatementSurvivesTheStreamAndCopies) {
  for (const char* text : kPsmRoundTripCorpus) {
    SCOPED_TRACE(text);
    TPsmBuilt built(text);
    // Later checks look at statement 0 alone, so a corpus entry with two statements would be
    // tested by half.
    ASSERT_EQ(built.Block->StatementCount(), 1);
    std::unique_ptr<TzbSqlBlock> reloaded;
    ASSERT_NO_THROW(reloaded = ReloadBlock(*built.Block));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_TRUE(reloaded->Equals(built.Block));
    // Equality is asked from both sides, because a comparison that overlooks a field may succeed
    // in one direction and fail in the other.
    EXPECT_TRUE(built.Block->Equals(reloaded.get()));
    EXPECT_EQ(reloaded->ToString(), built.Block->ToString());
    EXPECT_EQ(reloaded->Statement(0)->ClassName(), built.Statement(0)->ClassName());
    // The reloaded tree writes the same bytes again.
    EXPECT_EQ(zbSqlNodeBytes(*reloaded), zbSqlNodeBytes(*built.Block));
    // Clone is a second way of copying beside the stream and can lose a field that the stream
    // keeps, so it gets the same checks.
    std::unique_ptr<TzbSqlNode> copy = built.Statement(0)->Clone(nullptr);
    EXPECT_TRUE(copy->Equals(built.Statement(0)));
    EXPECT_EQ(copy->ToString(), built.Statement(0)->ToString());
  }
}

// Statements of the corpus nested at random in blocks, branches, loops and
// TRY: each whole tree reads back equal and writes the same bytes again.
TEST(SqlPsmBuilder, NestedProceduralTreesSurviveTheStream) {
  const char* const kConditions[] = {"a = 1", "NOT (b < 2 OR c IS NULL)", "x IN (1, 2)", "TRUE",
                                     "EXISTS (SELECT * FROM t)"};
  // The fixed seed gives the same number sequence on each run, and the trace below prints the
  // generated text when a round fails.
  std::mt19937 random(5150);
  auto pick = [&](size_t aCount) { return static_cast<size_t>(random() % aCount); };
  // The lambda calls itself, so it needs a named type that exists before its body; with auto it
  // could not refer to itself.
  std::function<std::string(int)> statement = [&](int aDepth) -> std::string {
    // Kind 0 falls to the default case and takes a corpus statement as it stands. At depth 0 it is
    // forced, which ends the recursion: statement(3) wraps a corpus statement in at most three
    // compound ones.
    const size_t kind = aDepth <= 0 ? 0 : pick(6);
    auto list = [&] {
      std::string text;
      // One to three statements, each closed by a semicolon, so the closing word of the
      // surrounding construct can follow directly.
      for (size_t n = 1 + pick(3); n > 0; --n) text += statement(aDepth - 1) + "; ";
      return text;
    };
    auto condition = [&] { return std::string(kConditions[pick(std::size(kConditions))]); };
    switch (kind) {
      case 1: return "BEGIN " + std::string(pick(2) ? "ATOMIC " : "") + list() + "END";
      case 2:
        return "IF " + condition() + " THEN " + list() +
               (pick(2) ? "ELSEIF " + condition() + " THEN " + list() : "") +
               (pick(2) ? "ELSE " + list() : "") + "END IF";
      case 3: return "WHILE " + condition() + " DO " + list() + "END WHILE";
      case 4: return "REPEAT " + list() + "UNTIL " + condition() + " END REPEAT";
      case 5:
        // Half of the handlers get no statements, which gives the form CATCH condition END with
        // its null handler.
        return "TRY " + list() + "CATCH " + condition() + " " + (pick(2) ? list() : "") + "END";
      default: return kPsmRoundTripCorpus[pick(std::size(kPsmRoundTripCorpus))];
    }
  };
  for (int round = 0; round < 150; ++round) {
    const std::string text = statement(3);
    SCOPED_TRACE(text);
    TPsmBuilt built(text);
    std::unique_ptr<TzbSqlBlock> reloaded = ReloadBlock(*built.Block);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_TRUE(reloaded->Equals(built.Block));
    EXPECT_EQ(reloaded->ToString(), built.Block->ToString());
    EXPECT_EQ(zbSqlNodeBytes(*reloaded), zbSqlNodeBytes(*built.Block));
  }
}

// A code list that does not belong to a procedural text ends in the
// internal error or builds a whole tree; never another error, a crash or a
// leak (the sanitizer build watches the last two).
TEST(SqlPsmBuilder, AlteredCodeListsGiveAnInternalError) {
  std::mt19937 random(815);
  int refused = 0;
  for (const char* text : kPsmRoundTripCorpus) {
    SCOPED_TRACE(text);
    TPsmBuilt built(text);
    // The codes are copied because SetCodes replaces them in the parser. Each round starts again
    // from this copy, so the damage does not pile up.
    const std::vector<int32_t> codes = built.Result.Parser->Codes();
    for (int round = 0; round < 30; ++round) {
      std::vector<int32_t> altered = codes;
      if (random() % 2) {
        // Replaces one code with a value from -4 to 35. The cast comes before the subtraction
        // because the generator's result is unsigned and would wrap below zero. The new value can
        // happen to equal the old one, so a successful build is a valid outcome.
        altered[random() % altered.size()] = static_cast<int32_t>(random() % 40) - 4;
      } else {
        // The remainder lies between 0 and size - 1, so the list gets shorter each time this runs
        // and may end up empty.
        altered.resize(random() % altered.size());
      }
      built.Result.Parser->SetCodes(altered);
      try {
        // Any exception other than the internal SQL error passes the handler below and fails the
        // test.
        ASSERT_NE(built.Result.Parser->Compile(), nullptr);
      } catch (const EzbInternalSQLException&) {
        ++refused;
        // After a refusal the parser must not keep a half-built tree that a later caller could
        // pick up.
        EXPECT_EQ(built.Result.Parser->RootNode(), nullptr);
      }
    }
  }
  // Shows that the alterations really reach the error paths. With 30 rounds for each text, more
  // than 500 refusals need a corpus of at least 17 texts.
  EXPECT_GT(refused, 500);
}

// Texts spliced from the corpus word by word, text to tree to stream: a
// text is refused by the parse service or the builder with their own error,
// a tree the stream cannot hold is refused by the writer, and every other
// tree reads back equal.
TEST(SqlPsmBuilder, SplicedTextsGoThroughTheWholePipeline) {
  std::vector<std::vector<std::string>> texts;
  for (const char* text : kPsmRoundTripCorpus) {
    std::istringstream words(text);
    // The split is on white space alone, so a literal that contains a space falls into several
    // words and may come out cut open.
    texts.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  std::mt19937 random(2718);
  // A count of 0 gives 0 here, so the modulo never divides by zero.
  auto pick = [&](size_t aCount) { return aCount == 0 ? 0 : static_cast<size_t>(random() % aCount); };
  int built = 0;
  for (int round = 0; round < 400; ++round) {
    const auto& left = texts[pick(texts.size())];
    const auto& right = texts[pick(texts.size())];
    // Takes a beginning of one text and, on the next line, an ending of another. With "SET x = 1"
    // cut after two words and "CALL p()" taken from its second, the result is "SET x p()". The + 1
    // lets either side be taken whole or left out.
    std::vector<std::string> words(left.begin(), left.begin() + static_cast<ptrdiff_t>(pick(left.size() + 1)));
    words.insert(words.end(), right.begin() + static_cast<ptrdiff_t>(pick(right.size() + 1)), right.end());
    // About half of the non-empty mixtures also lose one word, which breaks texts that would
    // otherwise join up well.
    if (!words.empty() && pick(2)) words.erase(words.begin() + static_cast<ptrdiff_t>(pick(words.size())));
    std::string text;
    for (const std::string& word : words) text += word + " ";
    SCOPED_TRACE(text);
    // Declared outside the try block because the tree is still needed for the comparison after the
    // stream has been read.
    std::unique_ptr<TPsmBuilt> compiled;
    try {
      compiled = std::make_unique<TPsmBuilt>(text);
    } catch (const EzbInternalSQLException&) {
      continue;  // refused by the parse service or the builder
    }
    TzbBytes bytes;
    try {
      bytes = zbSqlNodeBytes(*compiled->Block);
    } catch (const EzbBaseException& e) {
      // Parameters are not stored.
      EXPECT_TRUE(zbContains(e.GetErrorString(), "Method not implemented")) << e.GetErrorString();
      continue;
    }
    // Counts only the trees that the writer accepted; refused texts have left the round before
    // this point.
    ++built;
    // Reading stands outside any try block: bytes the writer has just produced must be readable,
    // so an exception here fails the test.
    std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(bytes, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Equals(compiled->Block));
    EXPECT_EQ(node->ToString(), compiled->Block->ToString());
  }
  // Guards against a run in which nearly every mixture is refused and the comparisons above are
  // hardly reached.
  EXPECT_GT(built, 50);
}

TEST(SqlPsmBuilder, DifferentStatementsAreNotEqual) {
  // Most pairs differ in a single detail, so a field that Equals forgets shows up by name in the
  // trace. CALL p() and p() differ in the function-call flag, the two FETCH lists in order alone,
  // and the TRY pair in a handler that one side lacks.
  const char* const kPairs[][2] = {
      {"CALL p(1)", "CALL p(2)"},
      {"CALL p()", "p()"},
      {"USE a", "USE b"},
      {"START TRANSACTION SNAPSHOT", "START TRANSACTION"},
      {"FETCH NEXT FROM c INTO x", "FETCH PRIOR FROM c INTO x"},
      {"FETCH FROM c INTO x, y", "FETCH FROM c INTO y, x"},
      {"DECLARE a INTEGER", "DECLARE a SMALLINT"},
      {"DECLARE a INTEGER DEFAULT 1", "DECLARE a INTEGER DEFAULT 2"},
      {"SET x = 1", "SET NEW.x = 1"},
      {"IF a THEN LEAVE; END IF", "IF a THEN LEAVE; ELSE LEAVE; END IF"},
      {"WHILE a DO LEAVE; END WHILE", "REPEAT LEAVE; UNTIL a END REPEAT"},
      {"TRY LEAVE; CATCH a END", "TRY LEAVE; CATCH a LEAVE; END"},
      {"LOGMESSAGE('a')", "LOGMESSAGE('b')"},
      {"COMMIT", "ROLLBACK"},
  };
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(std::string(pair[0]) + " / " + pair[1]);
    TPsmBuilt left(pair[0]);
    TPsmBuilt right(pair[1]);
    EXPECT_FALSE(left.Statement(0)->Equals(right.Statement(0)));
    // The reverse question matters where one side has a part that the other lacks, such as an ELSE
    // block or a handler.
    EXPECT_FALSE(right.Statement(0)->Equals(left.Statement(0)));
  }
}

// --- Stored forms ------------------------------------------------------------

TzbBytes DeclareRecord(int32_t aFormat, int32_t aType, int32_t aDefaultKind) {
  // Lays the record out by hand, field by field, so the reader is tested against the stored layout
  // and not against whatever the writer does at present. The order of the calls is the layout;
  // decimals, for instance, come before the size.
  TzbBytes bytes;
  zbPutHeader(bytes, "TzbSqlDECLAREStatement");
  zbPutInt(bytes, aFormat);
  // In the oldest form the first integer is itself the number of names, so 1 means one local. A
  // negative integer marks a later form, and the count follows as a separate value.
  if (aFormat < 0) zbPutInt(bytes, 1);
  zbPutLString(bytes, "a");
  zbPutInt(bytes, aType);
  zbPutInt(bytes, 2);   // decimals
  zbPutInt(bytes, 10);  // size
  zbPutLString(bytes, "");
  zbPutLString(bytes, "");
  zbPutInt(bytes, 0);  // locale
  zbPutInt(bytes, 0);  // code page
  zbPutInt(bytes, aDefaultKind);
  // The forms differ in their tail: -2 and -3 carry one more byte after this one, while 1 and -1
  // end here.
  bytes.push_back(0);                     // no literal
  if (aFormat == -3) bytes.push_back(0);  // no cursor
  if (aFormat == -2) bytes.push_back(0);  // no trailing cursor
  return bytes;
}

TEST(SqlPsmStream, DeclareReadsEveryStoredFormAndStoresItsDefaultKinds) {
  struct TCase {
    int32_t Format;
    int32_t Kind;
    TzbSqlDefaultType Expected;
  };
  // Each stored form is paired with a different default kind, so four records cover both. The
  // second has the kind dtLiteral with no literal attached, and it is still read.
  for (const TCase& c : {TCase{1, 0, dtNull}, TCase{-1, 1, dtLiteral}, TCase{-2, 2, dtEmpty},
                         TCase{-3, 7, dtCurrentUser}}) {
    SCOPED_TRACE(c.Format);
    std::unique_ptr<TzbSqlNode> node =
        zbSqlReadBytes(DeclareRecord(c.Format, zbtBCD, c.Kind), nullptr);
    auto& declare = dynamic_cast<TzbSqlDECLAREStatement&>(*node);
    ASSERT_EQ(declare.LocalCount(), 1);
    EXPECT_EQ(declare.GetLocal(0)->NameStr, "a");
    EXPECT_EQ(declare.GetLocal(0)->DataType, zbtBCD);
    EXPECT_EQ(declare.GetLocal(0)->Decimals, 2);
    EXPECT_EQ(declare.GetLocal(0)->Size, 10);
    EXPECT_EQ(declare.GetLocal(0)->DefaultType, c.Expected);
    // Written back in the current form.
    EXPECT_EQ(zbSqlNodeBytes(declare), DeclareRecord(-3, zbtBCD, c.Kind));
  }
}

TEST(SqlPsmStream, StatementsWriteTheirPayloadImages) {
  struct TCase {
    const char* Text;
    const char* ClassName;
    // Writes just the fields that follow the header, in their stored order; the loop below puts
    // the header in front.
    std::function<void(TzbBytes&)> Payload;
  };
  const TCase cases[] = {
      {"SET NEW.x = NULL", "TzbSqlSETStatement",
       [](TzbBytes& b) {
         zbPutLString(b, "x");
         zbPutInt(b, vstNull);
         b.push_back(0);  // no source
         b.push_back(1);  // is-new
         zbPutLString(b, "NEW");
       }},
      {"\n OPEN c", "TzbSqlOpenStatement",
       [](TzbBytes& b) {
         zbPutLString(b, "c");
         zbPutInt(b, 2);  // its line
       }},
      {"CLOSE c", "TzbSqlCloseStatement", [](TzbBytes& b) { zbPutLString(b, "c"); }},
      {"FETCH NEXT FROM c INTO x, y", "TzbSqlFetchStatement",
       [](TzbBytes& b) {
         zbPutLString(b, "c");
         // The position takes a single byte, whereas the source kind of SET is written as an
         // integer. Changing either width would make existing records unreadable.
         b.push_back(fpNext);
         b.push_back(0);  // no count
         // The number of targets comes before their names, and the names keep the order of the
         // INTO list.
         zbPutInt(b, 2);
         zbPutLString(b, "x");
         zbPutLString(b, "y");
       }},
      {"USE db", "TzbSqlUseAlias", [](TzbBytes& b) { zbPutLString(b, "db"); }},
      {"CALL db.p()", "TzbSqlExecStatement",
       [](TzbBytes& b) {
         zbPutLString(b, "db");
         zbPutLString(b, "p");
         zbPutInt(b, 0);
         b.push_back(0);  // not a function call
       }},
      {"ASSERT TABLE a = TABLE b IGNORE ORDER", "TzbSqlAssertion",
       [](TzbBytes& b) {
         zbPutLString(b, "a");
         zbPutLString(b, "b");
         b.push_back(1);
       }},
      {"RETURN", "TzbSqlRETURN", [](TzbBytes& b) { zbPutInt(b, 2); }},
      {"LOGMESSAGE()", "TzbSqlLogStatement", [](TzbBytes& b) { zbPutInt(b, 0); }},
      {"LEAVE", "TzbSqlBreakStatement", [](TzbBytes&) {}},
      {"ITERATE", "TzbSqlContinueStatement", [](TzbBytes&) {}},
      {"COMMIT", "TzbSqlCommitTransaction", [](TzbBytes&) {}},
      {"ROLLBACK WORK", "TzbSqlRollbackTransaction", [](TzbBytes&) {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TPsmBuilt built(c.Text);
    TzbBytes expected;
    zbPutHeader(expected, c.ClassName);
    c.Payload(expected);
    // The whole record is compared, header included, so a changed class name or version shows up
    // as well as a changed field.
    EXPECT_EQ(zbSqlNodeBytes(*built.Statement(0)), expected);
  }
}

TEST(SqlPsmStream, BeginTransactionReadsItsFlagFromVersionTwoOnly) {
  TzbBytes old;
  // A version 1 record ends with its header. The reader must not look for the flag there and
  // leaves it false.
  zbPutHeader(old, "TzbSqlBeginTransaction", 1);
  EXPECT_FALSE(dynamic_cast<TzbSqlBeginTransaction&>(*zbSqlReadBytes(old, nullptr)).fSnapshot);
  TzbBytes current;
  zbPutHeader(current, "TzbSqlBeginTransaction", 2);
  current.push_back(1);
  EXPECT_TRUE(dynamic_cast<TzbSqlBeginTransaction&>(*zbSqlReadBytes(current, nullptr)).fSnapshot);
  TzbSqlBeginTransaction snapshot(nullptr);
  snapshot.fSnapshot = true;
  // The writer emits version 2 with the flag byte, even for a node that was made in code and never
  // parsed.
  EXPECT_EQ(zbSqlNodeBytes(snapshot), current);
  // Copies keep the flag as the stream does.
  EXPECT_TRUE(dynamic_cast<TzbSqlBeginTransaction&>(*snapshot.Clone(nullptr)).fSnapshot);
}

TEST(SqlPsmStream, DamagedPayloadsGiveTheStreamError) {
  // The values lie just outside their ranges: a type of zbFieldTypeCount or -1, and a default kind
  // of 8 or -1. Kind 7 is still accepted in the test of the stored forms.
  std::vector<TzbBytes> damaged{DeclareRecord(-3, zbFieldTypeCount, 0), DeclareRecord(-3, -1, 0),
                                DeclareRecord(-3, zbtInt32, 8), DeclareRecord(-3, zbtInt32, -1)};
  // A count the stream cannot hold, in the oldest form and the current one.
  TzbBytes huge;
  zbPutHeader(huge, "TzbSqlDECLAREStatement");
  // The largest 32-bit count, with nothing behind it. The reader has to end in the stream error
  // and not in a failed attempt to make room for that many entries.
  zbPutInt(huge, 0x7FFFFFFF);
  damaged.push_back(huge);
  TzbBytes hugeCurrent;
  zbPutHeader(hugeCurrent, "TzbSqlDECLAREStatement");
  zbPutInt(hugeCurrent, -3);
  zbPutInt(hugeCurrent, 0x7FFFFFFF);
  damaged.push_back(hugeCurrent);
  // A default that is a statement, not a literal.
  TzbBytes notLiteral = DeclareRecord(-1, zbtInt32, dtLiteral);
  // Form -1 ends with the byte that tells whether a literal follows, so that byte can be swapped
  // for 1 and a node appended. The appended record is well formed, which leaves its class as the
  // only thing to object to.
  notLiteral.pop_back();
  notLiteral.push_back(1);
  zbPutHeader(notLiteral, "TzbSqlBreakStatement");
  damaged.push_back(notLiteral);
  TzbBytes fetch;
  zbPutHeader(fetch, "TzbSqlFetchStatement");
  zbPutLString(fetch, "c");
  fetch.push_back(7);  // past fpRelative
  fetch.push_back(0);
  zbPutInt(fetch, 0);
  damaged.push_back(fetch);
  TzbBytes set;
  zbPutHeader(set, "TzbSqlSETStatement");
  zbPutLString(set, "x");
  zbPutInt(set, 3);  // past vstExpression
  damaged.push_back(set);
  // A loop cannot do without its condition, unlike a RETURN, whose value may be missing.
  TzbBytes loop;
  zbPutHeader(loop, "TzbSqlWHILE");
  loop.push_back(0xFF);
  zbPutInt(loop, 1);
  loop.push_back(0);
  loop.push_back(0);  // an absent condition
  damaged.push_back(loop);
  TzbBytes call;
  zbPutHeader(call, "TzbSqlExecStatement");
  zbPutLString(call, "");
  zbPutLString(call, "p");
  // A negative argument count must be refused as damage and not pass for an empty list.
  zbPutInt(call, -1);
  damaged.push_back(call);
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      zbSqlReadBytes(damaged[i], nullptr);
      // Marks the failure without leaving the loop, so the remaining records are tried too.
      ADD_FAILURE() << "read";
    } catch (const EzbBaseException& e) {
      // The type of the exception is not enough: any other engine error would be caught here as
      // well, and only the code tells that the stream was recognised as damaged.
      EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream) << e.GetErrorString();
    }
  }
}

}  // namespace

namespace {

// A tree read from damaged bytes is used as a stored routine would be: it
// prints, copies, compares and writes again, or raises an engine error.
void UseReadTree(const TzbBytes& aBytes) {
  std::unique_ptr<TzbSqlNode> node;
  try {
    node = zbSqlReadBytes(aBytes, nullptr);
  } catch (const EzbBaseException&) {
    return;
  }
  // The reader may also give back no node at all, and then there is nothing to use.
  if (!node) return;
  try {
    // The results are dropped on purpose: no particular text or equality can be expected of a
    // damaged tree. What counts is that each operation returns or throws an engine error.
    node->ToString();
    std::unique_ptr<TzbSqlNode> copy = node->Clone(nullptr);
    copy->Equals(node.get());
    zbSqlNodeBytes(*node);
  } catch (const Exception&) {
    // an engine error (every engine exception is one) is an answer
  }
}

// Every cut of a stored procedural statement gives the stream error; bytes
// flipped with a fixed seed give it or a tree that is safe to use.
TEST(SqlPsmStream, CutAndFlippedStatementsGiveTheStreamErrorOrATree) {
  std::mt19937 random(52);
  for (const char* text : kPsmRoundTripCorpus) {
    SCOPED_TRACE(text);
    TPsmBuilt built(text);
    const TzbBytes bytes = zbSqlNodeBytes(*built.Statement(0));
    // Starts with the empty input and stops one byte short of the full record, which would be read
    // without an error.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      const TzbBytes part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
      try {
        zbSqlReadBytes(part, nullptr);
        ADD_FAILURE() << "read a record cut at " << cut;
      } catch (const EzbBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream) << cut << ": " << e.GetErrorString();
      }
    }
    for (size_t at = 0; at < bytes.size(); ++at) {
      SCOPED_TRACE(at);
      TzbBytes flipped = bytes;
      // Odd positions are flipped with a fixed mask that is not zero, so the byte surely changes:
      // 0x01 becomes 0xA4. Even positions take the low eight bits of a random number, which may
      // happen to match the old byte.
      flipped[at] = at % 2 ? uint8_t(bytes[at] ^ 0xA5) : uint8_t(random());
      UseReadTree(flipped);
    }
  }
}

}  // namespace
