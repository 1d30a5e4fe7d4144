// Results where this engine's own rules differ from SQLite's, so that the
// differential scripts cannot hold them: nulls sort first in either
// direction, also through an index; an average of integers is an integer,
// 0 over no rows, in every form of the query; a text that is no number
// fails to convert with a coded error; and statements both refuse, which
// the scripts cannot tell from a refusal of another kind: an aggregate in
// WHERE.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using namespace zbQueryTest;

class SqlValueRules : public TQueryTest {
 protected:
  void Exec(const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    ASSERT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u) << aText;
  }
};

TEST_F(SqlValueRules, AnIndexGivesTheOrderASortGives) {
  Table("t", {"k", "v"}, {{1, 1}, {std::nullopt, 2}, {2, 3}, {std::nullopt, 4}});
  const char* statements[] = {"SELECT k FROM t ORDER BY 1 DESC", "SELECT k FROM t ORDER BY k",
                              "SELECT k FROM t ORDER BY k DESC NULLS LAST", "SELECT TOP 3 k FROM t ORDER BY k DESC"};
  std::vector<std::vector<std::string>> sorted;
  for (const char* text : statements) sorted.push_back(Rows(text));
  EXPECT_EQ(sorted[0], Texts({"N", "N", "2", "1"}));
  Exec("CREATE INDEX ik ON t (k)");
  for (size_t i = 0; i < std::size(statements); ++i) EXPECT_EQ(Rows(statements[i]), sorted[i]) << statements[i];
}

TEST_F(SqlValueRules, AnAverageOfIntegersIsAnIntegerInEveryFormOfTheQuery) {
  Table("t", {"a", "b"}, {{-3, 1}, {0, 1}, {2, 2}, {3, 2}});
  Table("e", {"a", "b"}, {});
  const struct {
    const char* Text;
    std::vector<std::string> Rows;
  } cases[] = {
      {"SELECT AVG(a) FROM e", {"0"}},
      {"SELECT AVG(a), 1 FROM e", {"0|1"}},
      {"SELECT AVG(a), COUNT(*) FROM e", {"0|0"}},
      {"SELECT AVG(a), MAX(b) FROM e", {"0|N"}},
      {"SELECT AVG(a) FROM t WHERE b = 1", {"-1"}},
      {"SELECT AVG(a), 1 FROM t WHERE b = 1", {"-1|1"}},
      {"SELECT b, AVG(a) FROM t GROUP BY b", {"1|-1", "2|2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Sorted(Rows(c.Text)), c.Rows) << c.Text;
}

TEST_F(SqlValueRules, AFailedConversionIsACodedEngineError) {
  Table("t", {"a"}, {{1}});
  for (const char* text : {"SELECT CAST(' 7 ' AS INTEGER) FROM t", "SELECT CAST('x1.5' AS DOUBLE PRECISION) FROM t"}) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    uint32_t code = 0;
    std::string message;
    try {
      compiled->Statement().Execute(Context.get(), live, cursor, read, affected);
    } catch (const EzbBaseException& e) {
      code = static_cast<uint32_t>(e.GetErrorCode());
      message = e.GetErrorString();
    }
    EXPECT_EQ(code, zbErr::ConversionFailed) << text;
    EXPECT_NE(message.find("is not a valid"), std::string::npos) << text << ": " << message;
  }
}

TEST_F(SqlValueRules, AnAggregateInWhereIsRefused) {
  Table("g", {"k", "v"}, {{1, 2}, {1, 3}, {2, 5}});
  const struct {
    const char* Text;
    const char* Aggregate;
  } cases[] = {
      {"SELECT k FROM g WHERE SUM(v) > 1 GROUP BY k", "SUM( ALL v)"},
      {"SELECT COUNT(*) FROM g WHERE COUNT(*) > 0", "COUNT(*)"},
      {"SELECT k FROM g WHERE v > 1 AND (MAX(v) = 5 OR k = 2)", "MAX( ALL v)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Failure(c.Text), std::string("Error in statement: An aggregate cannot be used in WHERE: \"") +
                                   c.Aggregate + "\"")
        << c.Text;
  // An aggregate in a sub-query's own select list or HAVING stays allowed.
  EXPECT_EQ(Sorted(Rows("SELECT k FROM g WHERE v = (SELECT MAX(y.v) FROM g y WHERE y.k = g.k)")),
            Texts({"1", "2"}));
  EXPECT_EQ(Sorted(Rows("SELECT k FROM g GROUP BY k HAVING SUM(v) > 4")), Texts({"1", "2"}));
}

}  // namespace
