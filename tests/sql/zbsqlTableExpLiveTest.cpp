// Live results over stored tables: the refusals and their logged reasons,
// the duplicate with and without a mapping layer, the key ranges chosen
// from WHERE, computed columns, edits through the live cursor, and the
// column calculator's errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpLive.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlLiveTestSupport.h"

namespace {

using namespace zbLiveTest;

TEST_F(SqlLive, EachRefusalGivesTheOrdinaryResultAndLogsItsReasonOnlyWithLogging) {
  // The first query needs a second table to be refused as a multi-table request; the other queries
  // use t alone.
  Table("u", {"a"}, {{1}, {2}});
  struct TCase {
    const char* Query;
    const char* Reason;
  };
  const TCase cases[] = {
      {"SELECT t.a, u.a FROM t, u", "Request is for multi-table query"},
      {"SELECT TOP 3 a FROM t", "Request is limited"},
      {"SELECT DISTINCT a FROM t", "Request is for distinct values"},
      {"SELECT a FROM t ORDER BY a DESC", "Query is ordered in a way that does not match an existing index"},
      {"SELECT x.a FROM (SELECT a FROM t) x", "Outermost table is an intermediate result"},
  };
  // Taken once before the loop. At the comparison below live is still in scope, so a refused
  // request must have given back its cursors by the time RunLive returns, not when its result
  // goes.
  const int32_t before = OpenCursors();
  for (const TCase& c : cases) {
    const TLive live = RunLive(c.Query);
    EXPECT_FALSE(live.Live) << c.Query;
    EXPECT_FALSE(live.Mapped) << c.Query;
    EXPECT_TRUE(Logged(live, "Live result requested")) << c.Query;
    if (c.Reason) {
      EXPECT_TRUE(Logged(live, std::string(c.Reason) + ", live request cannot be satisfied")) << c.Query;
    }
    // Both sides are sorted, so the ORDER BY a DESC case is checked for its rows and not for their
    // order.
    EXPECT_EQ(Sorted(live.Result.Rows), Sorted(Rows(c.Query))) << c.Query;
    EXPECT_TRUE(RunLive(c.Query, false).Log.empty()) << c.Query;
    EXPECT_EQ(OpenCursors(), before) << c.Query;
  }
}

TEST_F(SqlLive, StarWithoutWhereIsThePlainDuplicateAndAnIndexedOrderIsGranted) {
  const TLive star = RunLive("SELECT * FROM t");
  EXPECT_TRUE(star.Live);
  EXPECT_FALSE(star.Mapped);
  EXPECT_EQ(Sorted(star.Result.Rows), Sorted(LiteRows("SELECT * FROM t")));

  // Unlike the star above, a select list that reorders columns needs the mapping layer. The rows
  // are compared unsorted, since the order by c is part of what is granted.
  const TLive ordered = RunLive("SELECT c, a FROM t ORDER BY c");
  EXPECT_TRUE(ordered.Live);
  EXPECT_TRUE(ordered.Mapped);
  EXPECT_TRUE(Logged(ordered, "Found matching index:c"));
  EXPECT_EQ(ordered.Result.Columns, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(ordered.Result.Rows, LiteRows("SELECT c, a FROM t ORDER BY c"));
}

// Depth is the number of leading index columns fixed by equality, and the counts say how many key
// values bound each end. With a = 5 AND b >= 2 on index ab, a is fixed (depth 1), the low key is
// 5, 2 and the high key is 5 alone. A condition on b only leaves the leading column free, so the
// depth is -1.
TEST_F(SqlLive, WhereGivesTheKeyRangeOfTheBestIndex) {
  struct TCase {
    const char* Where;
    const char* Index;
    int32_t Depth, LowCount, HighCount, Partial;
  };
  const TCase cases[] = {
      {"a = 5 AND b >= 2", "ab", 1, 2, 1, 0},
      {"a = 5 AND b >= 2 AND b <= 3", "ab", 1, 2, 2, 0},
      {"a = 5 AND b > 1 AND b <= 3", "ab", 1, 2, 1, 0},
      {"a > 2", "ab", 0, 1, 0, 0},
      {"a = CAST(NULL AS INTEGER)", "ab", -1, 0, 0, 0},
      {"b = 2", "ab", -1, 0, 0, 0},
      {"c = 31 AND a = 3", "c", 0, 1, 1, 0},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(std::string("SELECT * FROM t WHERE ") + c.Where);
    auto* expression = dynamic_cast<TzbSqlTableExp*>(&compiled->Statement());
    TzbSqlSELECT* select = expression ? expression->PlainSelect() : nullptr;
    ASSERT_TRUE(select) << c.Where;
    // Binding comes before the reads below, which take the table from the first registered entry
    // and the condition from the bound WHERE.
    select->Bind(false, Context.get());
    TzbSqlTableProxy* table = select->TablesReferencedByOrder->GetItem(0)->Table();
    // One term is the whole condition here, because none of the WHERE texts holds an OR.
    const TzbSqlLiveRange range =
        zbSqlLiveRange(Context.get(), table, select->FCondExpWhere->GetCondTerm(0), c.Index);
    EXPECT_EQ(range.Depth, c.Depth) << c.Where;
    // A negative depth means no range on this index; the zeros in those rows of the table are
    // fillers and are not compared.
    if (range.Depth < 0) continue;
    EXPECT_EQ(range.LowCount, c.LowCount) << c.Where;
    EXPECT_EQ(range.HighCount, c.HighCount) << c.Where;
    EXPECT_EQ(range.PartialLength, c.Partial) << c.Where;
  }
}

TEST_F(SqlLive, TheLiveCursorShowsExactlyTheRowsAndValuesOfTheOrdinaryResult) {
  const char* const queries[] = {
      "SELECT a, b FROM t WHERE a = 5 AND b >= 2",
      "SELECT b, a + 1 FROM t WHERE a > 2 AND a <= 4",
      "SELECT a AS x, c FROM t WHERE a = CAST(NULL AS INTEGER) OR c = 0",
      "SELECT a, b FROM t WHERE a = 1 OR c = 62",
      "SELECT a*b, c FROM t WHERE c >= 40",
  };
  for (const char* query : queries) {
    const TLive live = RunLive(query);
    EXPECT_TRUE(live.Live) << query;
    EXPECT_TRUE(live.Mapped) << query;
    const TResult plain = Run(query);
    EXPECT_EQ(Sorted(live.Result.Rows), Sorted(plain.Rows)) << query;
  }
}

// The select list puts every item in parentheses: a plain column inside
// them is still the column, copied into the result and written back
// through a live cursor, while a sign in front makes it a computed value.
TEST_F(SqlLive, ParenthesisedColumnsArePlainUnlessSigned) {
  const char* const queries[] = {
      "SELECT (a), ((b)), -(c), -((a)) FROM t WHERE a >= 5",
      "SELECT DISTINCT (a), -(b) FROM t WHERE c > 20",
      "SELECT (b) AS a, -(a) AS b FROM t WHERE b = 2",
  };
  // Live is not asserted, because the DISTINCT query belongs to the refused kinds; its values must
  // be right through the ordinary result as well.
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    const std::vector<std::string> expected = Sorted(LiteRows(query));
    EXPECT_EQ(Sorted(Rows(query)), expected);
    EXPECT_EQ(Sorted(RunLive(query).Result.Rows), expected);
  }
}

TEST_F(SqlLive, TheCalculatorReportsWhereTheWrappedTextFails) {
  std::unique_ptr<TzbSqlTableProxy> table(Open("t"));
  TzbFieldsDescriptor* fields = table->Cursor()->TableDescriptor()->FieldsDescriptor();
  // The wrapping text before the expression takes positions 1 to 22 and "a + " takes 23 to 26,
  // which puts the closing ";" at 27.
  const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] { TzbSqlColumnCalculator calculator(fields, table->Cursor(), u"a + "); });
  // "SELECT * FROM x WHERE a + ;": the ";" at position 27 is where a
  // term was expected.
  EXPECT_EQ(failure.Text.rfind("Syntax error at line 1 pos 27: ", 0), 0u) << failure.Text;
  TzbSqlColumnCalculator sum(fields, table->Cursor(), u"a + 1");
  // The calculator reads its columns from the raw record buffer, so the cursor must stand on a row
  // before GetValue.
  ASSERT_TRUE(table->First());
  EXPECT_EQ(sum.GetValue(table->RecordBuffer()).AsInteger(), table->FieldByName("a")->GetValue(false).AsInteger() + 1);
}

}  // namespace
