// UNION, EXCEPT and INTERSECT from text over stored tables: a table of
// cases checked against SQLite on the same rows, the column names and
// types of the combined result, the exact errors, running twice, a failing
// set query inside and outside an explicit transaction, UNIQUE over a
// query expression, and a second session changing an operand.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExp.h"

namespace {

using namespace zbQueryTest;

// Adds no members to TQueryTest and serves to name the suite. gtest builds a new fixture object
// for each test, and names such as t and a come back with other columns or rows from test to test,
// so every test makes its own tables first.
class SqlSetOps : public TQueryTest {};

// --- The main paths -----------------------------------------------------------------------

TEST_F(SqlSetOps, SetOperationsGiveTheRowsTheirDefinitionsSay) {
  // The copies of each value differ between a and b so that the ALL forms can be told from the
  // distinct ones. For 1 there are three copies against two: EXCEPT ALL leaves 3 - 2 = 1 of them,
  // INTERSECT ALL keeps the smaller count, 2. Set operations treat two NULLs as the same value, so
  // the single N of a is cancelled by that of b in EXCEPT ALL and kept by INTERSECT.
  Numbers("a", {1, 1, 1, 2, std::nullopt});
  Numbers("b", {1, 1, 3, std::nullopt});
  Numbers("c", {2, 2});
  Numbers("one", {1});
  Numbers("n", {std::nullopt});
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;  // in order
  };
  // UNION and UNION ALL group from the left, and a distinct step covers all that stands before it
  // but nothing after it. That is why one UNION c UNION ALL c gives 1, 2 from the first step and
  // then two more 2s untouched.
  const TCase cases[] = {
      {"SELECT v FROM a UNION ALL SELECT v FROM c", Texts({"1", "1", "1", "2", "N", "2", "2"})},
      {"SELECT v FROM a UNION ALL SELECT v FROM b UNION SELECT v FROM c", Sorted(Texts({"1", "2", "3", "N"}))},
      {"SELECT v FROM one UNION SELECT v FROM c UNION ALL SELECT v FROM c", Texts({"1", "2", "2", "2"})},
      {"SELECT v FROM a EXCEPT ALL SELECT v FROM one", Texts({"1", "1", "2", "N"})},
      {"SELECT v FROM a EXCEPT ALL SELECT v FROM b", Texts({"1", "2"})},
      {"SELECT v FROM a EXCEPT SELECT v FROM c", Texts({"1", "N"})},
      {"SELECT v FROM a EXCEPT DISTINCT SELECT v FROM c", Texts({"1", "N"})},
      {"SELECT v FROM a INTERSECT ALL SELECT v FROM b", Texts({"1", "1", "N"})},
      {"SELECT v FROM a INTERSECT SELECT v FROM b", Texts({"1", "N"})},
      {"SELECT v FROM n EXCEPT SELECT v FROM n", {}},
      {"SELECT v FROM n INTERSECT SELECT v FROM n", Texts({"N"})},
      // INTERSECT binds tighter than UNION and EXCEPT.
      {"SELECT v FROM c UNION ALL SELECT v FROM a INTERSECT SELECT v FROM b", Texts({"2", "2", "1", "N"})},
      {"SELECT v FROM a INTERSECT SELECT v FROM b UNION ALL SELECT v FROM c", Texts({"1", "N", "2", "2"})},
  };
  for (const TCase& c : cases) {
    // Row order is checked only for expected lists that are out of sorted order or have at most
    // three rows. A list such as 1, 1, 2, N is sorted and has four, so its rows are sorted before
    // comparing; the number of copies still counts.
    std::vector<std::string> rows = Rows(c.Text);
    // A distinct step follows its own order: those cases compare as sets.
    if (std::is_sorted(c.Rows.begin(), c.Rows.end()) && c.Rows.size() > 3) rows = Sorted(rows);
    EXPECT_EQ(rows, c.Rows) << c.Text;
  }
}

TEST_F(SqlSetOps, RowsEqualSQLiteOverDuplicatesAndNullRows) {
  // Row (1, NULL) stands twice in l and once in r, (2, 3) the other way round, and each table has
  // one row the other lacks. So l EXCEPT r leaves (NULL, 4), r EXCEPT l leaves (5, 5), and
  // INTERSECT gives three rows.
  Table("l", {"x", "y"}, {{1, 1}, {1, 1}, {1, std::nullopt}, {1, std::nullopt}, {2, 3}, {std::nullopt, 4}});
  Table("r", {"x", "y"}, {{1, 1}, {1, std::nullopt}, {2, 3}, {2, 3}, {5, 5}});
  // SQLite has no EXCEPT ALL or INTERSECT ALL, so those forms are checked by hand-written rows in
  // the test above instead.
  for (const char* op : {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"}) {
    // Both operand orders run because EXCEPT is not symmetric.
    for (const char* order : {"SELECT x, y FROM l %s SELECT x, y FROM r", "SELECT x, y FROM r %s SELECT x, y FROM l"}) {
      std::string text = order;
      text.replace(text.find("%s"), 2, op);
      // Without ORDER BY neither engine promises an order, so both sides are sorted.
      EXPECT_EQ(Sorted(Rows(text)), Sorted(LiteRows(text))) << text;
    }
  }
}

TEST_F(SqlSetOps, NamesComeFromTheFirstOperandAndTypesWidenOverAll) {
  Table("t", {"a", "b"}, {{1, 2}});
  // w stays empty: the one result row comes from t, and only the declared types of p and q can
  // widen the columns to Int64 and Double.
  ASSERT_EQ(0u, BuildTable("w", {{"p", zbtInt64}, {"q", zbtDouble}}));
  const TResult result = Run("SELECT a, b FROM t UNION ALL SELECT p, q FROM w");
  EXPECT_EQ(result.Columns, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(result.Types, (std::vector<TzbFieldType>{zbtInt64, zbtDouble}));
  EXPECT_EQ(result.Rows, Texts({"1|2"}));
}

TEST_F(SqlSetOps, RunningTwiceGivesTheSameRowsAndLeavesTheOperandsAlone) {
  // With three 1s against two, the statements give one, two and three rows, so a run that kept
  // rows or counts from the one before would show as a different number.
  Numbers("a", {1, 1, 1});
  Numbers("b", {1, 1});
  for (const char* text : {"SELECT v FROM a EXCEPT ALL SELECT v FROM b", "SELECT v FROM a INTERSECT ALL SELECT v FROM b",
                           "SELECT v FROM a INTERSECT SELECT v FROM b UNION ALL SELECT v FROM b"}) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    const std::vector<std::string> first = RunStatement(compiled->Statement()).Rows;
    EXPECT_EQ(RunStatement(compiled->Statement()).Rows, first) << text;
    // The kept result of a derived use is rebuilt the same way.
    auto& expression = dynamic_cast<TzbSqlTableExp&>(compiled->Statement());
    EXPECT_EQ(ReadAll(*expression.GetResultTable(Context.get(), true)).Rows, first) << text;
    // The second call meets the result that the first one left in the expression, which the first
    // call could not show.
    EXPECT_EQ(ReadAll(*expression.GetResultTable(Context.get(), true)).Rows, first) << text;
  }
  // Matching copies off against each other must not delete them from the stored tables.
  EXPECT_EQ(RowCount("a"), 3);
  EXPECT_EQ(RowCount("b"), 2);
}

TEST_F(SqlSetOps, UniqueOverAQueryExpressionAsksForDuplicates) {
  // Row (1, 2) is in both tables. UNION folds its three copies into one and leaves (1, NULL)
  // beside it, so there are no duplicates; UNION ALL keeps all three.
  Table("t", {"a", "b"}, {{1, 2}, {1, 2}});
  Table("u", {"a", "b"}, {{1, 2}, {1, std::nullopt}});
  struct TCase {
    const char* Text;
    bool NoDups;
  };
  const TCase cases[] = {
      {"SELECT a, b FROM t", false},
      {"SELECT a, b FROM u", true},
      {"SELECT a, b FROM t UNION SELECT a, b FROM u", true},
      {"SELECT a, b FROM t UNION ALL SELECT a, b FROM u", false},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    EXPECT_EQ(dynamic_cast<TzbSqlTableExp&>(compiled->Statement()).CheckNoDups(Context.get()), c.NoDups) << c.Text;
  }
}

// --- Errors ---------------------------------------------------------------------------------

TEST_F(SqlSetOps, BadOperandsFailWithTheirTextBeforeAnyRowIsWritten) {
  Table("t", {"a", "b"}, {{1, 2}});
  Table("u", {"a", "b", "c"}, {{1, 2, 3}});
  // docs has no rows here, so the memo error has to come from the column's type and not from
  // comparing values.
  ASSERT_EQ(0u, BuildTable("docs", {{"id", zbtInt32}, {"memo", zbtBlobMemo}}));
  struct TCase {
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"SELECT a, b FROM t UNION SELECT a, b, c FROM u",
       "Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\""},
      {"SELECT a, b FROM t EXCEPT SELECT a, b, c FROM u",
       "Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\""},
      {"SELECT a, b FROM t INTERSECT SELECT a, b, c FROM u",
       "Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\""},
      {"SELECT id, memo FROM docs EXCEPT SELECT id, memo FROM docs",
       "All columns participating in an EXCEPT statement must be sortable (memo)"},
  };
  // Failure gives the error text, empty when the statement succeeds, so a case that wrongly runs
  // fails here too. Only a part is searched for, since the mismatch message goes on after the
  // opening quote.
  for (const TCase& c : cases) EXPECT_NE(Failure(c.Text).find(c.Error), std::string::npos) << c.Text;
}

TEST_F(SqlSetOps, ASetQueryIsNoFilter) {
  Numbers("t", {1});
  // The first operand has a WHERE of its own, so the refusal is due to the set operation and not
  // to a missing condition.
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v FROM t WHERE v = 1 UNION SELECT v FROM t");
  auto& expression = dynamic_cast<TzbSqlTableExp&>(compiled->Statement());
  EXPECT_FALSE(expression.WhereIsValidFilterStatement());
  EXPECT_NE(zbSqlErrorText([&] { expression.EvaluateWhere(Context.get()); })
                .find("Set operations are not supported in this context"),
            std::string::npos);
}

// --- Transactions ---------------------------------------------------------------------------

// A UNION whose distinct step fails after the first rows went in.
constexpr const char* kFailingUnion = "SELECT id, memo FROM docs UNION SELECT id, memo FROM docs";

TEST_F(SqlSetOps, AFailureInsideAnExplicitTransactionLeavesItOpenWithItsRows) {
  Numbers("t", {1});
  ASSERT_EQ(0u, BuildTable("docs", {{"id", zbtInt32}, {"memo", zbtBlobMemo}}));
  {
    // One row is enough to make the UNION compare memo values, since both operands read it. The
    // block closes this proxy before the first transaction starts.
    std::unique_ptr<TzbSqlTableProxy> docs(fProxy->TableByName(nullptr, "", "docs", "", somWriteShared, true));
    docs->Insert();
    docs->FieldC(0)->SetValue(Variant(1), false, false);
    docs->FieldC(1)->SetValue(Variant("text"), false, false);
    ASSERT_EQ(docs->Post(), 0u);
  }
  // The aborting pass must come first: it takes t back to one row, so the committing pass also
  // counts 1 + 1 = 2. The other way round the second pass would count three.
  for (const bool commit : {false, true}) {
    ASSERT_EQ(fProxy->StartTransaction(false, false, false), 0u);
    // The flag is set and cleared by the test itself, apart from starting and ending the
    // transaction. The check after the failures shows that a failing statement does not clear it.
    fProxy->SetExplicitTransInProgress(true);
    Insert("t", {{7}});
    EXPECT_FALSE(Failure(kFailingUnion).empty());
    // INTERSECT, whose copy runs in a transaction of its own, matches
    // BLOB values by their bytes; a UNION after it fails the same way.
    EXPECT_FALSE(Failure("SELECT id, memo FROM docs INTERSECT SELECT id, memo FROM docs UNION "
                         "SELECT id, memo FROM docs").empty());
    EXPECT_TRUE(fProxy->ExplicitTransInProgress());
    // The 7 is still there, so neither failing statement rolled back work done before it in the
    // same transaction.
    EXPECT_EQ(RowCount("t"), 2);
    if (commit)
      fProxy->Commit();
    else
      fProxy->AbortTransaction();
    fProxy->SetExplicitTransInProgress(false);
    EXPECT_EQ(RowCount("t"), commit ? 2 : 1);
  }
  // Outside one the statement's own transaction goes and nothing stays open.
  EXPECT_FALSE(Failure(kFailingUnion).empty());
  EXPECT_FALSE(fProxy->ExplicitTransInProgress());
  // The aborted 7 is gone and the committed one stayed, so t holds 1 and 7.
  EXPECT_EQ(Rows("SELECT v FROM t UNION SELECT v FROM t"), Sorted(Texts({"1", "7"})));
}

// --- Where sessions meet ----------------------------------------------------------------------

TEST_F(SqlSetOps, ARerunSeesWhatAnotherSessionAddedToAnOperand) {
  Numbers("a", {1, 2});
  Numbers("b", {2});
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v FROM a EXCEPT SELECT v FROM b");
  EXPECT_EQ(RunStatement(compiled->Statement()).Rows, Texts({"1"}));
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  // Both sessions open the same directory, and shared mode lets them use its tables side by side.
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  // This local proxy is destroyed when the test body ends, before the fixture's TearDown runs.
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  Insert("b", {{1}}, other.get());
  Insert("a", {{3}}, other.get());
  // a now holds 1, 2, 3 and b holds 2, 1, so only 3 is left, where the first run gave 1.
  EXPECT_EQ(Rows("SELECT v FROM a EXCEPT SELECT v FROM b"), Texts({"3"}));
  EXPECT_EQ(Sorted(Rows("SELECT v FROM a UNION SELECT v FROM b")), Texts({"1", "2", "3"}));
}

}  // namespace
