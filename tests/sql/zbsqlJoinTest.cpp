// Joined tables from text over stored tables: CROSS, INNER and outer joins
// with ON over keys with NULLs and duplicates against SQLite (RIGHT and FULL
// against their LEFT forms), the output column names, and the clause
// errors.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

using namespace zbQueryTest;

class SqlJoinedTable : public TQueryTest {};

// --- The main paths -----------------------------------------------------------------------

TEST_F(SqlJoinedTable, OnJoinsEqualSQLiteOverNullAndDuplicateKeys) {
  Table("l", {"k", "x"}, {{1, 10}, {1, 11}, {2, 20}, {std::nullopt, 30}, {4, 40}});
  Table("r", {"k", "y"}, {{1, 100}, {2, 200}, {2, 201}, {std::nullopt, 300}, {5, 500}});
  const std::string cols = "SELECT l.k, l.x, r.k, r.y FROM ";
  const std::string mirror = "SELECT l.k, l.x, r.k, r.y FROM r LEFT OUTER JOIN l ON l.k = r.k";
  struct TCase {
    std::string Text;
    std::string Lite;
  };
  const TCase cases[] = {
      {cols + "l CROSS JOIN r", cols + "l CROSS JOIN r"},
      {cols + "l INNER JOIN r ON l.k = r.k", cols + "l INNER JOIN r ON l.k = r.k"},
      {cols + "l JOIN r ON l.k = r.k AND r.y > 100", cols + "l JOIN r ON l.k = r.k AND r.y > 100"},
      {cols + "l LEFT OUTER JOIN r ON l.k = r.k", cols + "l LEFT OUTER JOIN r ON l.k = r.k"},
      {cols + "l LEFT OUTER JOIN r ON l.k = r.k AND r.y > 200", cols + "l LEFT OUTER JOIN r ON l.k = r.k AND r.y > 200"},
      {cols + "l RIGHT OUTER JOIN r ON l.k = r.k", mirror},
      {cols + "l FULL OUTER JOIN r ON l.k = r.k",
       cols + "l LEFT OUTER JOIN r ON l.k = r.k UNION ALL " + mirror + " WHERE l.x IS NULL"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Sorted(Rows(c.Text)), Sorted(LiteRows(c.Lite))) << c.Text;
}

TEST_F(SqlJoinedTable, ARightNameThatClashesIsQualifiedThenNumbered) {
  Table("t1", {"a", "b"}, {{1, 2}});
  Table("t2", {"b", "c"}, {{2, 3}});
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT * FROM t1 LEFT OUTER JOIN t2 ON t1.b = t2.b");
  const TResult result = RunStatement(compiled->Statement());
  EXPECT_EQ(result.Rows, Texts({"1|2|2|3"}));
  auto& expression = dynamic_cast<TzbSqlTableExp&>(compiled->Statement());
  TzbSqlJoinTableExp* join = expression.PlainSelect()->FTableRefList->GetTableRef(0)->FTableExp->FJoinTableExp.get();
  ASSERT_NE(join, nullptr);
  EXPECT_NE(join->FindField(Context.get(), "", "", "t2.b"), nullptr);
  EXPECT_EQ(join->FindField(Context.get(), "", "t2", "b"), join->FindField(Context.get(), "", "", "t2.b"));
  EXPECT_EQ(join->FindField(Context.get(), "", "t1", "b"), join->FindField(Context.get(), "", "", "b"));
}

// --- Errors ---------------------------------------------------------------------------------

TEST_F(SqlJoinedTable, BadClausesFailWithTheirText) {
  Table("t1", {"a", "b"}, {{1, 2}});
  Table("t2", {"b", "c"}, {{2, 3}});
  struct TCase {
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"SELECT t1.a FROM t1 JOIN t2", "ON or USING clause expected"},
      {"SELECT t1.a FROM t1 NATURAL JOIN t2 ON t1.b = t2.b", "ON clause on natural joins not allowed"},
      {"SELECT t1.a FROM t1 LEFT OUTER JOIN t2 ON 1 + 1", "An ON condition of a JOIN must be an expression of Boolean type: \""},
      {"SELECT t1.a FROM t1 LEFT OUTER JOIN t2 ON b = 2", "Ambiguous column reference: Field \"b\" - member of ("},
  };
  for (const TCase& c : cases) {
    const std::string error = Failure(c.Text);
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Text << ": " << error;
  }
}

}  // namespace
