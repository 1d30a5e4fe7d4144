// Results where this engine's own rules differ from SQLite's, so that the
// differential scripts cannot hold them: nulls sort first in either
// direction, also through an index; an average of integers is an integer,
// 0 over no rows, in every form of the query; a text that is no number
// fails to convert with a coded error; and statements both refuse, which
// the scripts cannot tell from a refusal of another kind: an aggregate in
// WHERE; and fixed-length text, compared without its trailing blanks, read
// through an index as a full scan reads it.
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
  // The result's rows as texts, each value in brackets so that blanks show.
  std::vector<std::string> TextRows(const std::string& aText) { return BracketedRows(aText); }
  // The statement's failure code, 0 when it ran.
  uint32_t ExecCode(const std::string& aText) {
    try {
      std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
      bool live = false;
      TzbAbstractCursor* cursor = nullptr;
      int32_t read = 0, affected = 0;
      return compiled->Statement().Execute(Context.get(), live, cursor, read, affected);
    } catch (const EzbBaseException& e) {
      return static_cast<uint32_t>(e.GetErrorCode());
    }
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

// A text key answers as a full scan does: CHAR compares without trailing
// blanks (a literal and a VARCHAR operand it meets included), VARCHAR counts
// them; through a plain and through a unique index, for each kind of factor
// a range is built from, an order served by the index and a join that looks
// its rows up by the key.
TEST_F(SqlValueRules, ATextKeyReadsTheRowsAFullScanReads) {
  const char* values[] = {"'a'", "'a '", "'a  '", "'ab'", "''", "NULL"};
  Exec("CREATE TABLE j (id INTEGER, c CHAR(3), v VARCHAR(3))");
  for (int i = 0; i < 6; ++i)
    Exec("INSERT INTO j VALUES (" + std::to_string(i) + ", " + values[i] + ", " + values[i] + ")");
  const char* queries[] = {
      "SELECT id FROM t WHERE k = 'a'",
      "SELECT id FROM t WHERE k = 'a '",
      "SELECT id FROM t WHERE k = 'a  '",
      "SELECT id FROM t WHERE k = 'ab '",
      "SELECT id FROM t WHERE k = ''",
      "SELECT id FROM t WHERE k = ' '",
      "SELECT id FROM t WHERE k < 'a '",
      "SELECT id FROM t WHERE k <= 'a'",
      "SELECT id FROM t WHERE k > 'a'",
      "SELECT id FROM t WHERE k >= 'a '",
      "SELECT id FROM t WHERE k > 'a ' AND k < 'ab '",
      "SELECT id FROM t WHERE k BETWEEN 'a ' AND 'ab'",
      "SELECT id FROM t WHERE k BETWEEN '' AND 'a'",
      "SELECT id FROM t WHERE k IN ('a ', 'ab')",
      "SELECT id FROM t WHERE k IN ('a', 'a  ', '')",
      "SELECT id FROM t WHERE k IN (SELECT v FROM j)",
      "SELECT id FROM t WHERE k IN (SELECT c FROM j)",
      "SELECT id FROM t WHERE k LIKE 'a%'",
      "SELECT id FROM t WHERE k LIKE 'a %'",
      "SELECT id FROM t WHERE k IS NULL",
      "SELECT j.id, t.id FROM j JOIN t ON j.c = t.k",
      "SELECT j.id, t.id FROM j JOIN t ON t.k = j.v",
      "SELECT j.id, t.id FROM j, t WHERE j.v = t.k AND t.k < 'ab'",
  };
  const char* ordered[] = {"SELECT k FROM t ORDER BY k", "SELECT k FROM t ORDER BY k DESC",
                           "SELECT k FROM t WHERE k >= 'a ' ORDER BY k"};
  struct TCase {
    const char* Type;
    bool Unique;
  } cases[] = {{"CHAR(3)", false}, {"VARCHAR(3)", false}, {"CHAR(3)", true}, {"VARCHAR(3)", true}};
  for (const TCase& c : cases) {
    const std::string label = std::string(c.Type) + (c.Unique ? " unique" : "");
    Exec("CREATE TABLE t (id INTEGER, k " + std::string(c.Type) + ")");
    const bool fixed = std::string(c.Type).rfind("CHAR", 0) == 0;
    for (int i = 0; i < 6; ++i) Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", " + values[i] + ")");
    if (c.Unique && fixed) {
      // 'a', 'a ' and 'a  ' are one value of a CHAR column: one key.
      EXPECT_EQ(ExecCode("CREATE UNIQUE INDEX ik ON t (k)"), zbErr::KeyViolation) << label;
      Exec("DELETE FROM t WHERE id IN (1, 2)");
    }
    std::vector<std::vector<std::string>> scanned, sorted;
    for (const char* text : queries) scanned.push_back(Sorted(TextRows(text)));
    for (const char* text : ordered) sorted.push_back(TextRows(text));
    Exec(std::string(c.Unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " ik ON t (k)");
    for (size_t i = 0; i < std::size(queries); ++i)
      EXPECT_EQ(Sorted(TextRows(queries[i])), scanned[i]) << label << ": " << queries[i];
    for (size_t i = 0; i < std::size(ordered); ++i)
      EXPECT_EQ(TextRows(ordered[i]), sorted[i]) << label << ": " << ordered[i];
    if (c.Unique && !fixed) {  // distinct values of a VARCHAR column
      EXPECT_EQ(ExecCode("INSERT INTO t VALUES (9, 'a')"), zbErr::KeyViolation) << label;
    }
    Exec("DROP TABLE t");
  }
  // The rule itself, so that the comparison above is no comparison of two
  // equally wrong answers.
  Exec("CREATE TABLE t (id INTEGER, k CHAR(3))");
  for (int i = 0; i < 6; ++i) Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", " + values[i] + ")");
  Exec("CREATE INDEX ik ON t (k)");
  EXPECT_EQ(Sorted(TextRows("SELECT id FROM t WHERE k = 'a '")), Texts({"[0]", "[1]", "[2]"}));
  EXPECT_EQ(Sorted(TextRows("SELECT j.id FROM j JOIN t ON t.k = j.v WHERE t.id = 0")), Texts({"[0]"}));
  // A VARCHAR value in a CHAR sub-query's values compares as it does with
  // = : its own trailing blanks count.
  Exec("DROP TABLE t");
  Exec("CREATE TABLE t (id INTEGER, k VARCHAR(3))");
  for (int i = 0; i < 6; ++i) Exec("INSERT INTO t VALUES (" + std::to_string(i) + ", " + values[i] + ")");
  EXPECT_EQ(Sorted(TextRows("SELECT id FROM t WHERE k IN (SELECT c FROM j)")),
            Sorted(TextRows("SELECT DISTINCT t.id FROM t, j WHERE t.k = j.c")));
}

}  // namespace
