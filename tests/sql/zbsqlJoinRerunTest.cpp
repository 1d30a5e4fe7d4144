// A joined table run again: what another session changed in an operand
// shows, and a join correlated with an outer column rebuilds its kept
// result when the context moves on, and only then.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"

namespace {

using namespace zbQueryTest;

class SqlJoinRerun : public TQueryTest {};

TEST_F(SqlJoinRerun, ARerunSeesWhatAnotherSessionChangedInAnOperand) {
  Table("l", {"k", "x"}, {{1, 10}, {2, 20}});
  Table("r", {"k", "y"}, {{1, 100}});
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  for (const char* text : {"SELECT l.k, x, y FROM l LEFT OUTER JOIN r ON l.k = r.k",
                           "SELECT k, x, y FROM l LEFT OUTER JOIN r USING (k)",
                           "SELECT k, x, y FROM l NATURAL LEFT OUTER JOIN r"}) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    const std::vector<std::string> before = Sorted(RunStatement(compiled->Statement()).Rows);
    EXPECT_EQ(before, Sorted(LiteRows(text))) << text;
    Insert("r", {{2, 200}}, other.get());
    EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), Sorted(LiteRows(text))) << text;
    EXPECT_NE(Sorted(RunStatement(compiled->Statement()).Rows), before) << text;
  }
}

TEST_F(SqlJoinRerun, ACorrelatedJoinRebuildsWhenTheContextMovesOn) {
  Table("t", {"v"}, {{100}, {0}});
  Table("l", {"k", "x"}, {{1, 10}, {2, 20}});
  Table("r", {"k", "y"}, {{1, 100}, {2, 200}});
  std::unique_ptr<TzbSqlCompiled> compiled =
      Compile("SELECT v FROM t WHERE EXISTS (SELECT l.x FROM l JOIN r ON l.k = r.k AND r.y > t.v)");
  TzbSqlJoinTableExp* join = nullptr;
  compiled->Statement().Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (auto* found = dynamic_cast<TzbSqlJoinTableExp*>(aNode)) join = found;
      },
      nullptr, true);
  ASSERT_NE(join, nullptr);
  TzbSqlTableProxy* outer = dynamic_cast<TzbSqlTableExp&>(compiled->Statement())
                               .PlainSelect()
                               ->FTableRefList->GetTableRef(0)
                               ->GetResultTable(Context.get());
  ASSERT_NE(outer, nullptr);
  ASSERT_TRUE(outer->First());  // v = 100
  // The outer row's t.v binds through the enclosing query.
  ASSERT_NE(join->GetResultTable(Context.get()), nullptr);
  TzbSqlTableRefresher refresh = join->GetRefresh();
  ASSERT_TRUE(static_cast<bool>(refresh));
  TzbSqlTableProxy* kept = join->ResultTable();
  EXPECT_EQ(ReadAll(*kept).Rows, Texts({"2|20|2|200"}));
  ASSERT_TRUE(outer->Next());  // v = 0
  refresh(Context.get());      // same context and generation: kept as it was
  EXPECT_EQ(ReadAll(*join->ResultTable()).Rows, Texts({"2|20|2|200"}));
  Context->IncGeneration();
  refresh(Context.get());
  EXPECT_EQ(join->ResultTable(), kept);  // refilled in place
  EXPECT_EQ(Sorted(ReadAll(*kept).Rows), Texts({"1|10|1|100", "2|20|2|200"}));
}

TEST_F(SqlJoinRerun, AQueryExpressionTellsWhetherItsOperandOrdersOrWritesInto) {
  Table("t", {"v"}, {{1}});
  struct TCase {
    const char* Text;
    bool Ordered;
    bool Into;
  };
  const TCase cases[] = {
      {"SELECT v FROM t", false, false},
      {"SELECT v FROM t ORDER BY v", true, false},
      {"SELECT v INTO u FROM t", false, true},
      {"SELECT v FROM t INTERSECT SELECT v FROM t", false, false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    auto& expression = dynamic_cast<TzbSqlTableExp&>(compiled->Statement());
    ASSERT_NE(expression.FNonJoinTableExp, nullptr) << c.Text;
    EXPECT_EQ(expression.FNonJoinTableExp->IsOrdered(), c.Ordered) << c.Text;
    EXPECT_EQ(expression.IsSelectInto(), c.Into) << c.Text;
  }
}

}  // namespace
