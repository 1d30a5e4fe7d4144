// Joins on the columns both operands share, USING and NATURAL: rows against
// SQLite over keys with NULLs and duplicates (RIGHT and FULL against their
// LEFT forms), the merged column's side per join type, the output names,
// and the refusals.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

using namespace zbQueryTest;

// Pairs each join with the answer it must give. The first test takes that answer from SQLite over
// the same rows, and the others spell out rows, column names, types or message fragments. Rows are
// mostly compared sorted, since a join promises no order. JoinOf reaches into a compiled statement
// for its join node, so that the output names can be read from the join's own result table after
// the statement has run.
class SqlJoinCommonColumns : public TQueryTest {
 protected:
  // Works only for a plain SELECT whose first FROM entry is the join. The cast to a reference
  // throws if the statement is not a table expression. The join returned belongs to the compiled
  // statement and must not outlive it.
  TzbSqlJoinTableExp& JoinOf(TzbSqlCompiled& aCompiled) {
    auto& expression = dynamic_cast<TzbSqlTableExp&>(aCompiled.Statement());
    return *expression.PlainSelect()->FTableRefList->GetTableRef(0)->FTableExp->FJoinTableExp;
  }
};

TEST_F(SqlJoinCommonColumns, UsingAndNaturalJoinsEqualSQLite) {
  // Key 1 is doubled on the left and key 2 on the right, so the inner join gives 2 + 2 = 4 rows.
  // Keys 4 and 5 have no partner, and the NULL keys must not match each other, so LEFT and RIGHT
  // give 6 rows each and FULL gives 8.
  Table("l", {"k", "x"}, {{1, 10}, {1, 11}, {2, 20}, {std::nullopt, 30}, {4, 40}});
  Table("r", {"k", "y"}, {{1, 100}, {2, 200}, {2, 201}, {std::nullopt, 300}, {5, 500}});
  Table("c", {"z"}, {{7}, {8}});
  // l2 and r2 hold k and j in opposite order, so pairing the columns by position instead of by
  // name would give other rows.
  Table("l2", {"k", "j", "x"}, {{1, 1, 10}, {1, 2, 11}, {std::nullopt, 1, 12}});
  Table("r2", {"j", "k", "y"}, {{1, 1, 100}, {2, 1, 101}, {2, 2, 102}, {1, std::nullopt, 103}});
  const std::string left = "SELECT l.k, l.x, r.y FROM l LEFT OUTER JOIN r ON l.k = r.k";
  // A RIGHT join is written as a LEFT join with the tables swapped, and takes r.k because the
  // merged column follows the right side. For FULL, its rows with l.x IS NULL are added to the
  // LEFT form; x is never null in l, so these are just the unmatched rows of r.
  const std::string mirror = "SELECT r.k, l.x, r.y FROM r LEFT OUTER JOIN l ON l.k = r.k";
  struct TCase {
    std::string Text;
    std::string Lite;
  };
  const TCase cases[] = {
      {"SELECT k, x, y FROM l JOIN r USING (k)", "SELECT k, x, y FROM l JOIN r USING (k)"},
      {"SELECT k, x, y FROM l INNER JOIN r USING (k)", "SELECT l.k, x, y FROM l JOIN r ON l.k = r.k"},
      {"SELECT k, x, y FROM l LEFT OUTER JOIN r USING (k)", left},
      {"SELECT k, x, y FROM l RIGHT OUTER JOIN r USING (k)", mirror},
      {"SELECT k, x, y FROM l FULL OUTER JOIN r USING (k)", left + " UNION ALL " + mirror + " WHERE l.x IS NULL"},
      {"SELECT k, x, y FROM l NATURAL JOIN r", "SELECT k, x, y FROM l NATURAL JOIN r"},
      {"SELECT k, x, y FROM l NATURAL LEFT OUTER JOIN r", left},
      {"SELECT k, x, y FROM l NATURAL RIGHT OUTER JOIN r", mirror},
      {"SELECT k, x, y FROM l NATURAL FULL OUTER JOIN r", left + " UNION ALL " + mirror + " WHERE l.x IS NULL"},
      // No common column: every pair of rows.
      {"SELECT k, x, z FROM l NATURAL JOIN c", "SELECT k, x, z FROM l CROSS JOIN c"},
      {"SELECT k, j, x, y FROM l2 JOIN r2 USING (k, j)", "SELECT k, j, x, y FROM l2 JOIN r2 USING (k, j)"},
      {"SELECT k, j, x, y FROM l2 NATURAL LEFT OUTER JOIN r2",
       "SELECT l2.k, l2.j, x, y FROM l2 LEFT JOIN r2 ON l2.k = r2.k AND l2.j = r2.j"},
      {"SELECT * FROM l JOIN r USING (k)", "SELECT * FROM l JOIN r USING (k)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Sorted(Rows(c.Text)), Sorted(LiteRows(c.Lite))) << c.Text;
}

TEST_F(SqlJoinCommonColumns, OutputColumnsPutTheCommonOnesFirstAndNumberRightClashes) {
  Table("t1", {"a", "b"}, {{1, 2}, {3, 4}});
  Table("t2", {"a", "b"}, {{1, 5}});
  // Here a is the second column, so the cases show that the common column moves to the front: t3
  // RIGHT OUTER JOIN t1 gives a, c, b.
  Table("t3", {"c", "a"}, {{6, 1}});
  struct TCase {
    const char* Text;
    std::vector<std::string> Columns;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT * FROM t1 JOIN t2 USING (a)", {"a", "b", "b_2"}, Texts({"1|2|5"})},
      {"SELECT * FROM t1 NATURAL JOIN t3", {"a", "b", "c"}, Texts({"1|2|6"})},
      {"SELECT * FROM t1 LEFT OUTER JOIN t3 USING (a)", {"a", "b", "c"}, Texts({"1|2|6", "3|4|N"})},
      {"SELECT * FROM t3 RIGHT OUTER JOIN t1 USING (a)", {"a", "c", "b"}, Texts({"1|6|2", "3|N|4"})},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    // The expected rows are written in sorted order already, so only the actual ones are sorted.
    EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), c.Rows) << c.Text;
    // Asked for after the run, while compiled still owns the join and its table.
    TzbSqlTableProxy* result = JoinOf(*compiled).ResultTable();
    ASSERT_NE(result, nullptr) << c.Text;
    std::vector<std::string> columns;
    for (int32_t i = 0; i < result->FieldCount(); ++i) columns.push_back(result->FieldC(i)->Name());
    EXPECT_EQ(columns, c.Columns) << c.Text;
  }
}

// The common column of a NATURAL join per type, with a narrower left and a
// wider right side: LEFT keeps the left value in the combined type, RIGHT
// the right value, FULL whichever is there, INNER the wider side.
TEST_F(SqlJoinCommonColumns, NaturalJoinsTakeTheCommonColumnFromTheSideTheTypeSays) {
  Table("n", {"a", "x"}, {{1, 10}, {2, 20}});
  // Built by hand to give a the type zbtInt64. The SQLite twin is created before Insert puts the
  // rows in.
  ASSERT_EQ(0u, BuildTable("w", {{"a", zbtInt64}, {"y", zbtInt32}}));
  Lite("CREATE TABLE w(a INTEGER, y INTEGER)");
  Insert("w", {{1, 100}, {3, 300}});
  struct TCase {
    const char* Join;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"NATURAL INNER JOIN", Texts({"1|10|100"})},
      {"NATURAL LEFT OUTER JOIN", Texts({"1|10|100", "2|20|N"})},
      {"NATURAL RIGHT OUTER JOIN", Texts({"1|10|100", "3|N|300"})},
      {"NATURAL FULL OUTER JOIN", Texts({"1|10|100", "2|20|N", "3|N|300"})},
  };
  for (const TCase& c : cases) {
    const std::string text = std::string("SELECT * FROM n ") + c.Join + " w";
    const TResult result = Run(text);
    EXPECT_EQ(Sorted(result.Rows), c.Rows) << text;
    // Guards the access to Types[0], which is the common column. Its type must be zbtInt64 for
    // each join type, even for LEFT, where the value comes from the narrower n.
    ASSERT_FALSE(result.Types.empty());
    EXPECT_EQ(result.Types[0], zbtInt64) << text;
  }
}

TEST_F(SqlJoinCommonColumns, ACommonColumnIsNotQualifiedBySide) {
  // Only a is shared; b and c belong to one table each. That is why t1.b and t2.c may stay
  // qualified in the last statements while t1.a and t2.a may not.
  Table("t1", {"a", "b"}, {{1, 2}});
  Table("t2", {"a", "c"}, {{1, 3}});
  struct TCase {
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"SELECT t1.a FROM t1 JOIN t2 USING (a)",
       "Qualified selection reference of field used in using clause is not allowed (t1.a)!"},
      {"SELECT b, t2.a + 1 FROM t1 LEFT OUTER JOIN t2 USING (a)",
       "Qualified selection reference of field used in using clause is not allowed (t2.a)!"},
      {"SELECT a FROM t1 JOIN t2 USING (c)", "c"},
      {"SELECT a FROM t1 NATURAL JOIN t2 USING (a)", "USING clause on natural joins not allowed"},
  };
  for (const TCase& c : cases) {
    const std::string error = Failure(c.Text);
    // The expected text is a fragment, so the message may carry more around it.
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Text << ": " << error;
  }
  // The same columns unqualified, or a side's own column qualified, bind.
  EXPECT_EQ(Rows("SELECT a, t1.b, t2.c FROM t1 JOIN t2 USING (a)"), Texts({"1|2|3"}));
  EXPECT_EQ(Rows("SELECT a, t1.b FROM t1 NATURAL JOIN t2"), Texts({"1|2"}));
}

}  // namespace
