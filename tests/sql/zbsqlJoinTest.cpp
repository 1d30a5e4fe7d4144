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

// An outer join whose operand is a join or a derived table, a derived table
// in any join, and a range planned over a BETWEEN beside an IN list: each
// runs over empty tables and over rows with NULLs, as SQLite does.
TEST_F(SqlJoinedTable, JoinsOfJoinsAndDerivedTablesRunOverEmptyAndFilledTables) {
  Table("t0", {"c0", "c1"}, {});
  Table("t3", {"c0"}, {});
  Table("a", {"x"}, {});
  Table("b", {"y", "w"}, {});
  Table("c", {"z", "s"}, {});
  struct TCase {
    std::string Text;
    std::string Lite;  // empty: the same text
  };
  const TCase cases[] = {
      {"SELECT 1 FROM (SELECT ABS(t0.c0) AS c0 FROM t0) AS x LEFT JOIN t3 ON TRUE", ""},
      {"SELECT x.c0, t3.c0 FROM (SELECT MOD(t0.c0, 3) AS c0 FROM t0) AS x LEFT JOIN t3 ON x.c0 = t3.c0",
       "SELECT x.c0, t3.c0 FROM (SELECT t0.c0 % 3 AS c0 FROM t0) AS x LEFT JOIN t3 ON x.c0 = t3.c0"},
      {"SELECT t3.c0 FROM t3 RIGHT JOIN (SELECT ABS(c0) AS k FROM t0) AS x ON t3.c0 = x.k", ""},
      {"SELECT x.k FROM (SELECT CHAR_LENGTH(UPPER('ab')) AS k FROM t0) AS x FULL JOIN t3 ON TRUE",
       "SELECT x.k FROM (SELECT LENGTH(UPPER('ab')) AS k FROM t0) AS x FULL JOIN t3 ON TRUE"},
      {"SELECT 1 FROM a LEFT JOIN b ON (ABS(1) > 0) LEFT JOIN c ON TRUE", ""},
      {"SELECT a.x, b.y, c.z FROM a LEFT JOIN b ON a.x = b.y LEFT JOIN c ON b.w = c.z", ""},
      {"SELECT 1 FROM a JOIN b ON a.x = b.y FULL JOIN c ON TRUE WHERE b.y = c.z", ""},
      {"SELECT a.x, c.z FROM a JOIN b ON a.x = b.y LEFT JOIN c ON FALSE WHERE b.w = ABS(c.z)", ""},
      {"SELECT a.x, c.z FROM a JOIN b ON a.x = b.y RIGHT JOIN c ON b.w = c.z WHERE a.x IS NULL OR c.s > 0", ""},
      {"SELECT c.z FROM c LEFT JOIN (a JOIN b ON a.x = b.y) ON c.z = b.w", ""},
      // A derived table in an inner or cross join.
      {"SELECT x.c0, t3.c0 FROM (SELECT t0.c0 FROM t0) AS x JOIN t3 ON x.c0 = t3.c0", ""},
      {"SELECT x.c0 FROM t3 CROSS JOIN (SELECT c0 FROM t0 UNION SELECT c0 FROM t3) AS x", ""},
      {"SELECT 1 FROM (SELECT ABS(t0.c0) AS c0 FROM t0) AS x JOIN t3 ON TRUE", ""},
      {"SELECT 1 FROM t0 a JOIN t0 b ON ((a.c1 = b.c1) AND (b.c0 BETWEEN CAST(b.c0 AS DOUBLE PRECISION) AND 3.25)) "
       "WHERE (b.c0 IN (NULL, 5))",
       ""},
      {"SELECT a.c0, b.c0 FROM t0 a JOIN t0 b ON a.c1 = b.c1 AND b.c0 > 0 WHERE b.c0 IN (1, 5) AND b.c0 <= 5", ""},
  };
  const auto runAll = [&] {
    for (const TCase& c : cases)
      EXPECT_EQ(Sorted(Rows(c.Text)), Sorted(LiteRows(c.Lite.empty() ? c.Text : c.Lite))) << c.Text;
  };
  runAll();
  const TCell null;
  Insert("t0", {{1, 1}, {5, 1}, {null, 2}, {3, null}, {5, 2}, {-2, 1}, {2, 2}});
  Insert("t3", {{1}, {null}, {5}, {2}});
  Insert("a", {{1}, {2}, {null}, {2}});
  Insert("b", {{1, 1}, {2, null}, {null, 2}, {2, 5}});
  Insert("c", {{1, 5}, {null, 1}, {5, -1}});
  runAll();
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
