// A joined table and the tables it reads: a close request unbinds it only
// while no one runs it, an operand table freed under it makes it bind
// afresh, a join in a routine body or loop rebuilds before each run, and
// the select-list and GROUP BY columns a join leaves ambiguous or merged
// are refused.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

using namespace zbQueryTest;

// Keeps a compiled join in hand while the tables beneath it are closed, freed or moved to another
// row, and checks that it lets go and builds again with the right rows. FindJoin takes the join
// from the statement tree, and TableRef1 and TableRef2 lead to the operands, whose cursors carry
// the handler for close requests. The join lives only as long as its compiled statement. The last
// two tests look at what compiling decides: whether a join gets a refresher, and which column
// references are refused.
class SqlJoinOperandLife : public TQueryTest {
 protected:
  // The callback keeps the first join met in the traversal and ignores later ones. The result is
  // null when there is none, so callers assert on it, and it is not owned by the caller.
  static TzbSqlJoinTableExp* FindJoin(TzbSqlNode& aRoot) {
    TzbSqlJoinTableExp* join = nullptr;
    aRoot.Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          if (auto* found = dynamic_cast<TzbSqlJoinTableExp*>(aNode); found && !join) join = found;
        },
        nullptr, true);
    return join;
  }
};

constexpr const char* kJoin = "SELECT l.k, x, y FROM l LEFT OUTER JOIN r ON l.k = r.k";

TEST_F(SqlJoinOperandLife, ACloseRequestUnbindsTheJoinOnlyWhileNoOneRunsIt) {
  Table("l", {"k", "x"}, {{1, 10}, {2, 20}});
  Table("r", {"k", "y"}, {{1, 100}, {2, 200}, {2, 201}});
  std::unique_ptr<TzbSqlCompiled> compiled = Compile(kJoin);
  // This first run binds the join; without it there would be no result table for the close
  // requests to take away.
  const std::vector<std::string> rows = Sorted(RunStatement(compiled->Statement()).Rows);
  EXPECT_EQ(rows, Sorted(LiteRows(kJoin)));
  TzbSqlJoinTableExp* join = FindJoin(compiled->Statement());
  ASSERT_NE(join, nullptr);
  ASSERT_NE(join->ResultTable(), nullptr);
  // Each turn ends by building the join again, so the second operand's turn also starts from a
  // bound join.
  for (TzbSqlTableRef* ref : {join->TableRef1(), join->TableRef2()}) {
    TzbSqlAbstractCursor* cursor = ref->GetResultTable(Context.get())->Cursor();
    ASSERT_NE(cursor, nullptr);
    const TzbIntf<IzbRequestCloseHandler> handler = cursor->OnRequestClose();
    ASSERT_TRUE(handler);
    {
      // The join counts as in use for as long as this object lives. The same request that changes
      // nothing inside the block unbinds the join once the block has ended.
      TzbSqlNodeUse use(*join);  // a run under way
      handler->RequestClose(cursor);
      EXPECT_NE(join->ResultTable(), nullptr);
    }
    handler->RequestClose(cursor);
    EXPECT_EQ(join->ResultTable(), nullptr);
    // GetResultTable builds the join anew after the unbind. Its table has the columns of both
    // operands, not the select list, hence the comparison with SELECT *.
    EXPECT_EQ(Sorted(ReadAll(*join->GetResultTable(Context.get())).Rows), Sorted(LiteRows("SELECT * FROM l LEFT OUTER JOIN r ON l.k = r.k")));
  }
  // Freed, the join leaves a later request nothing to call.
  TzbSqlAbstractCursor* cursor = join->TableRef1()->GetResultTable(Context.get())->Cursor();
  // Fetched before the statement is freed. The later request passes null because the cursor may be
  // gone together with the statement.
  const TzbIntf<IzbRequestCloseHandler> handler = cursor->OnRequestClose();
  compiled.reset();
  if (handler) handler->RequestClose(nullptr);
}

TEST_F(SqlJoinOperandLife, AnOperandTableFreedUnderTheJoinIsOpenedAgain) {
  // v = 100 lets only the r row with y = 200 through, and v = 0 lets both through, so a result
  // left over from the first outer row would be one row short.
  Table("t", {"v"}, {{100}, {0}});
  Table("l", {"k", "x"}, {{1, 10}, {2, 20}});
  Table("r", {"k", "y"}, {{1, 100}, {2, 200}});
  std::unique_ptr<TzbSqlCompiled> compiled =
      Compile("SELECT v FROM t WHERE EXISTS (SELECT l.x FROM l JOIN r ON l.k = r.k AND r.y > t.v)");
  TzbSqlJoinTableExp* join = FindJoin(compiled->Statement());
  ASSERT_NE(join, nullptr);
  // The test moves the outer table by hand instead of running the statement, which lets it stop on
  // a chosen row and refresh the join there.
  TzbSqlTableProxy* outer = dynamic_cast<TzbSqlTableExp&>(compiled->Statement())
                                .PlainSelect()
                                ->FTableRefList->GetTableRef(0)
                                ->GetResultTable(Context.get());
  ASSERT_NE(outer, nullptr);
  ASSERT_TRUE(outer->First());  // v = 100
  ASSERT_NE(join->GetResultTable(Context.get()), nullptr);
  // The ON condition reads t.v from the outer query, so the join's rows depend on the outer row
  // and it must offer a refresher.
  TzbSqlTableRefresher refresh = join->GetRefresh();
  ASSERT_TRUE(static_cast<bool>(refresh));
  EXPECT_EQ(ReadAll(*join->ResultTable()).Rows, Texts({"2|20|2|200"}));
  ASSERT_TRUE(outer->Next());  // v = 0
  for (TzbSqlTableRef* ref : {join->TableRef1(), join->TableRef2()}) {
    ref->Unbind();  // frees the operand table the join read
    // The generation moves on between freeing the operand and the refresh. The refresh must then
    // open the freed table again and not read through the old one.
    Context->IncGeneration();
    refresh(Context.get());
    ASSERT_NE(join->ResultTable(), nullptr);
    EXPECT_EQ(Sorted(ReadAll(*join->ResultTable()).Rows), Texts({"1|10|1|100", "2|20|2|200"}));
  }
}

TEST_F(SqlJoinOperandLife, AJoinInARoutineBodyOrLoopRebuildsBeforeEachRun) {
  Table("l", {"k", "x"}, {{1, 10}});
  Table("r", {"k", "y"}, {{1, 100}});
  struct TCase {
    std::string Text;
    bool Refreshes;
  };
  // These are compiled but not run. The join is the same in each and refers to nothing outside
  // itself, so only the loop or routine around it makes the difference.
  const TCase cases[] = {
      {kJoin, false},
      {std::string("WHILE 1 = 0 DO ") + kJoin + "; END WHILE", true},
      {std::string("REPEAT ") + kJoin + "; UNTIL 1 = 1 END REPEAT", true},
      {std::string("CREATE PROCEDURE p () BEGIN ") + kJoin + "; END", true},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    TzbSqlJoinTableExp* join = FindJoin(compiled->Statement());
    ASSERT_NE(join, nullptr) << c.Text;
    EXPECT_EQ(static_cast<bool>(join->GetRefresh()), c.Refreshes) << c.Text;
  }
}

TEST_F(SqlJoinOperandLife, ColumnsAJoinLeavesAmbiguousOrMergedAreRefused) {
  // Both names are shared. With ON, a bare b could mean either table in the outer joins; NATURAL
  // merges b as well as a, so there it is accepted.
  Table("t1", {"a", "b"}, {{1, 2}, {3, 4}});
  Table("t2", {"a", "b"}, {{1, 5}});
  struct TCase {
    const char* Text;
    const char* Error;  // empty: the statement runs
  };
  // The GROUP BY T2.A case expects t2.a in its message, so the error does not echo the spelling of
  // the statement.
  const TCase cases[] = {
      {"SELECT b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a",
       ") - TableRef1: t1 - TableRef2: t2 - at at line 1, pos 8"},
      {"SELECT t1.a, b + 1 FROM t1 FULL OUTER JOIN t2 ON t1.a = t2.a", "Ambiguous column reference in selection list: Field \"b\" in ("},
      {"SELECT COUNT(*) FROM t1 JOIN t2 USING (a) GROUP BY t1.a",
       "Qualified grouping reference of field used in using clause is not allowed (t1.a)!"},
      {"SELECT COUNT(*) FROM t1 LEFT OUTER JOIN t2 USING (a) GROUP BY T2.A",
       "Qualified grouping reference of field used in using clause is not allowed (t2.a)!"},
      {"SELECT t1.b, t2.b FROM t1 LEFT OUTER JOIN t2 ON t1.a = t2.a", ""},
      {"SELECT * FROM t1 RIGHT OUTER JOIN t2 ON t1.a = t2.a", ""},
      {"SELECT a, b FROM t1 JOIN t2 USING (a)", ""},
      {"SELECT b FROM t1 NATURAL LEFT OUTER JOIN t2", ""},
      {"SELECT a, COUNT(*) FROM t1 JOIN t2 USING (a) GROUP BY a", ""},
  };
  for (const TCase& c : cases) {
    // Tests the first character: an empty string marks a statement that must run and leave no
    // error text.
    if (*c.Error) {
      const std::string error = Failure(c.Text);
      EXPECT_NE(error.find(c.Error), std::string::npos) << c.Text << ": " << error;
    } else {
      EXPECT_EQ(zbSqlErrorText([&] { Run(c.Text); }), "") << c.Text;
    }
  }
}

}  // namespace
