// SELECT statements from text over stored tables: binding errors, the
// names of the result columns, WHERE, DISTINCT, ORDER BY, TOP and START AT,
// the reuse of a kept result, INTO, the node stream of a run statement,
// results against SQLite on the same rows, and two sessions on one table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/access/zbsqlTableProxy.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

using TCell = std::optional<int32_t>;
using TRow = std::vector<TCell>;

// Cells are joined with a bar and a null cell prints as N, so {1, null, 3} becomes "1|N|3". Both
// engines' rows pass through here, which is what makes them comparable as plain text.
std::string RowText(const TRow& aRow) {
  std::string text;
  for (const TCell& value : aRow) text += (text.empty() ? "" : "|") + (value ? std::to_string(*value) : "N");
  return text;
}

// The SELECT of a statement that is one plain query expression.
TzbSqlSELECT& SelectOf(TzbSqlRootNode& aStatement) {
  // A cast that fails and an expression with no plain SELECT both leave the pointer null, so the
  // two cases end in the same exception. The reference returned points into the statement's tree
  // and is valid only as long as the compiled statement lives.
  auto* expression = dynamic_cast<TzbSqlTableExp*>(&aStatement);
  TzbSqlSELECT* select = expression ? expression->PlainSelect() : nullptr;
  if (!select) throw EInvalidCast("no plain SELECT");
  return *select;
}

// A result read back: its visible column names and its rows.
struct TResult {
  std::vector<std::string> Columns;
  std::vector<std::string> Rows;
};

// Collects the fields that are not hidden first, then walks the rows from First to Next and reads
// just those fields. Columns a statement adds for its own sorting are hidden, so they show up in
// neither the names nor the row texts.
TResult ReadAll(TzbSqlTableProxy& aTable) {
  TResult result;
  std::vector<TzbSqlFieldProxy*> visible;
  for (int32_t i = 0; i < aTable.FieldCount(); ++i)
    if (!aTable.FieldC(i)->IsHidden()) {
      visible.push_back(aTable.FieldC(i));
      result.Columns.push_back(aTable.FieldC(i)->Name());
    }
  for (bool more = aTable.First(); more; more = aTable.Next()) {
    TRow row;
    for (TzbSqlFieldProxy* field : visible) {
      const Variant value = field->GetValue(false);
      // Null and empty both become an empty cell, printed as N. Every other value is read as an
      // integer, so a result passed here needs visible columns that convert to one.
      row.push_back(value.IsNull() || value.IsEmpty() ? TCell() : TCell(value.AsInteger()));
    }
    result.Rows.push_back(RowText(row));
  }
  return result;
}

// A database with integer tables kept alike in SQLite.
class SqlSelect : public zbProxyTest::TProxyTest {
 protected:
  void SetUp() override {
    zbProxyTest::TProxyTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so the failure has to
    // be asked for here before fProxy is used to build the context.
    if (HasFatalFailure()) return;
    ASSERT_EQ(sqlite3_open(":memory:", &fLite), SQLITE_OK);
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  }
  void TearDown() override {
    // The context was built on fProxy, which belongs to the base fixture, so it goes before the
    // base tears down. Closing a null SQLite handle does nothing, which covers a SetUp that
    // stopped early.
    Context.reset();
    sqlite3_close(fLite);
    zbProxyTest::TProxyTest::TearDown();
  }

  // Creates the table in both engines with integer columns, then fills both through Insert. The
  // indices are built on the zbsql side alone; they can change how rows are found there but not
  // which rows SQLite should return.
  void Table(const std::string& aName, const std::vector<std::string>& aColumns, const std::vector<TRow>& aRows,
             const std::vector<zbProxyTest::TIndexDef>& aIndices = {}) {
    std::vector<zbProxyTest::TFieldDef> fields;
    for (const std::string& column : aColumns) fields.push_back({column, zbtInt32});
    ASSERT_EQ(0u, BuildTable(aName, fields, aIndices));
    std::string create = "CREATE TABLE " + aName + "(";
    for (size_t i = 0; i < aColumns.size(); ++i) create += (i ? ", " : "") + aColumns[i] + " INTEGER";
    Lite(create + ")");
    Insert(aName, aRows);
  }
  // Values are matched to columns by position. With aProxy the rows are written through another
  // database proxy, such as that of a second session, while SQLite gets the same rows either way.
  void Insert(const std::string& aName, const std::vector<TRow>& aRows, TzbSqlDatabaseProxy* aProxy = nullptr) {
    std::unique_ptr<TzbSqlTableProxy> table(
        (aProxy ? aProxy : fProxy)->TableByName(nullptr, "", aName, "", somWriteShared, true));
    for (const TRow& row : aRows) {
      table->Insert();
      std::string values;
      for (size_t c = 0; c < row.size(); ++c) {
        table->FieldC(static_cast<int32_t>(c))->SetValue(row[c] ? Variant(*row[c]) : Variant::Null(), false, false);
        values += (c ? ", " : "") + (row[c] ? std::to_string(*row[c]) : std::string("NULL"));
      }
      ASSERT_EQ(table->Post(), 0u);
      // SQLite gets the row after Post has succeeded. A failed Post leaves the function first, so
      // SQLite does not gain a row that the table lacks.
      Lite("INSERT INTO " + aName + " VALUES(" + values + ")");
    }
  }
  void Lite(const std::string& aSql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(fLite, aSql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << ": " << aSql;
  }
  // Runs the text in SQLite and renders each row with RowText, the form ReadAll gives. EXPECT is
  // used because a fatal assertion cannot stand in a function that returns a value; if preparing
  // fails the statement stays null, the loop is skipped and finalizing null does nothing.
  std::vector<std::string> LiteRows(const std::string& aSql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(fLite, aSql.c_str(), -1, &statement, nullptr), SQLITE_OK) << aSql;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      TRow row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c)
        row.push_back(sqlite3_column_type(statement, c) == SQLITE_NULL ? TCell()
                                                                        : TCell(sqlite3_column_int(statement, c)));
      rows.push_back(RowText(row));
    }
    sqlite3_finalize(statement);
    return rows;
  }

  // Gives the block its database but runs nothing. The caller keeps the returned object for as
  // long as it uses the statement or a SELECT taken from it, since both are parts of its tree.
  std::unique_ptr<TzbSqlCompiled> Compile(const std::string& aText) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(fProxy);
    return compiled;
  }
  // The client's side of a run: the cursor handed out, read through a
  // proxy of its own.
  TResult ReadCursor(TzbAbstractCursor* aCursor) {
    // A null cursor fails the cast just as a cursor of another kind does, so a run that handed out
    // nothing ends in this exception instead of a null access.
    auto* cursor = dynamic_cast<TzbSqlAbstractCursor*>(aCursor);
    if (!cursor) throw EInvalidCast("no result cursor");
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, cursor, "result", "", somReadOnly, false));
    return ReadAll(*reader);
  }
  // Executes in the shared context, expects success and a result that is not live, and reads the
  // rows through the cursor. The count of records read is passed on before the cursor is opened,
  // so reading the result back does not add to it.
  TResult RunStatement(TzbSqlRootNode& aStatement, int32_t* aRecordsRead = nullptr) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(aStatement.Execute(Context.get(), live, cursor, read, affected), 0u);
    EXPECT_FALSE(live);
    if (aRecordsRead) *aRecordsRead = read;
    return ReadCursor(cursor);
  }
  TResult Run(const std::string& aText, int32_t* aRecordsRead = nullptr) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    return RunStatement(compiled->Statement(), aRecordsRead);
  }
  std::vector<std::string> Rows(const std::string& aText) { return Run(aText).Rows; }
  // The failure of a run, which hands out no cursor.
  std::string Failure(const std::string& aText) {
    // Declared outside the lambda so that the tree survives the error and can be checked
    // afterwards.
    std::unique_ptr<TzbSqlCompiled> compiled;
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    // Compiling and executing are both inside the captured call, so an error counts the same
    // whether the parser or the binding raises it.
    const std::string text = zbSqlErrorText([&] {
      compiled = Compile(aText);
      compiled->Statement().Execute(Context.get(), live, cursor, read, affected);
    });
    EXPECT_EQ(cursor, nullptr) << aText;
    // If compiling itself threw there is no tree to look at, and the cursor check above is the
    // whole test. Otherwise the SELECT must not have kept a half-built result.
    if (compiled) EXPECT_EQ(SelectOf(compiled->Statement()).ResultTable(), nullptr) << aText;
    return text;
  }

  // Builds a table with the single column v. The order of the values is the order of insertion,
  // which tests without ORDER BY rely on.
  void Numbers(const std::string& aName, const std::vector<int32_t>& aValues,
               const std::vector<zbProxyTest::TIndexDef>& aIndices = {}) {
    std::vector<TRow> rows;
    for (int32_t value : aValues) rows.push_back({value});
    Table(aName, {"v"}, rows, aIndices);
  }

  // One context serves every run in a test, so its generation carries over from one statement to
  // the next. That is what lets a kept result be reused or rebuilt.
  std::unique_ptr<TzbSqlContext> Context;
  sqlite3* fLite = nullptr;
};

// Gives the expected rows of a one-column result without nulls, so Texts({3, 1}) stands for the
// rows "3" and "1" in that order.
std::vector<std::string> Texts(std::initializer_list<int32_t> aValues) {
  std::vector<std::string> texts;
  for (int32_t value : aValues) texts.push_back(std::to_string(value));
  return texts;
}

// --- Binding ------------------------------------------------------------------------------

TEST_F(SqlSelect, BadStatementsFailAtBindingWithTheirTextAndLeaveNoResult) {
  Table("t", {"a", "b"}, {{1, 2}});
  // Both tables have a column a, which makes the unqualified name ambiguous over t and u, while b
  // and c each belong to one table and still resolve.
  Table("u", {"a", "c"}, {{3, 4}});
  ASSERT_EQ(0u, BuildTable("docs", {{"id", zbtInt32}, {"memo", zbtBlobMemo}}));
  struct TCase {
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"SELECT a FROM t, t", "Ambiguous table reference: t"},
      {"SELECT t.a FROM t x, t y", "Invalid column reference:t.a"},
      {"SELECT a FROM t, u", "Ambiguous column reference:\"a\" - member of u and t"},
      {"SELECT * FROM t, (SELECT a FROM u)", "Correlation name for subquery expected:"},
      {"SELECT DISTINCT memo FROM docs", "has a data type (CHARACTER LARGE OBJECT), which is not supported in "
                                         "DISTINCT operations"},
      {"SELECT TOP -5 a FROM t", "TOP must specify a value >= 0"},
      {"SELECT TOP 5, 0 a FROM t", "The optional start value on TOP must be 1 or greater"},
      {"SELECT a, b FROM t ORDER BY 3", "Column index in ORDER BY out of range: 3"},
      {"SELECT a, b FROM t ORDER BY 0", "Column index in ORDER BY out of range: 0"},
      {"SELECT a FROM t WHERE b", "Type mismatch"},
      {"SELECT NULL FROM t", "NULL must be cast to a specific type in this context"},
      {"SELECT x.* FROM t", "Unable to resolve table or alias x."},
      {"SELECT nosuch FROM t", "Unable to resolve the identifier \"nosuch\""},
      {"SELECT t.nosuch FROM t", "Unknown column: t.nosuch at line 1, pos 10"},
      {"SELECT a FROM nosuch", "Unable to open table: \"nosuch\""},
      {"SELECT DISTINCT a FROM t ORDER BY b",
       "For DISTINCT queries, ORDER BY can list only items present in the selection list"},
  };
  for (const TCase& c : cases) {
    // The expected text is looked for inside the message, so a prefix or a position around it does
    // not matter. Where the position is part of the rule, as with t.nosuch, it is written into the
    // case.
    const std::string text = Failure(c.Text);
    EXPECT_NE(text.find(c.Error), std::string::npos) << c.Text << "\n" << text;
  }
  // What binds: the alias names an aliased table, and the rows are read.
  EXPECT_EQ(Rows("SELECT x.a FROM t x, t y"), Texts({1}));
  // With one row in each table the product is a single row: b is 2 from t and c is 4 from u.
  EXPECT_EQ(Rows("SELECT b, c FROM t, u"), std::vector<std::string>{"2|4"});
}

TEST_F(SqlSelect, AListWithoutColumnsIsRefusedBeforeAnyRowIsRead) {
  Table("t", {"a"}, {{1}});
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT a FROM t");
  TzbSqlSELECT& select = SelectOf(compiled->Statement());
  // The list is emptied on the parsed tree, so the error comes from asking for the result and not
  // from the parser. The zero record count below shows that the refusal comes before the scan.
  select.FSelectionList->Clear();
  EXPECT_EQ(zbSqlErrorText([&] { select.GetResultTable(Context.get(), true); }), "Query has no result columns.");
  EXPECT_EQ(select.ResultTable(), nullptr);
  EXPECT_EQ(Context->RecordsRead, 0);
}

// The same derived table without a name is an error in a plain statement, as the binding cases
// show. Inside a procedure body it must bind and return its rows.
TEST_F(SqlSelect, ADerivedTableWithoutNameIsAcceptedInAProcedure) {
  Table("u", {"a"}, {{3}});
  std::unique_ptr<TzbSqlCompiled> compiled =
      Compile("CREATE PROCEDURE p() BEGIN SELECT * FROM (SELECT a FROM u); END");
  TzbSqlSELECT* outer = nullptr;
  compiled->Block->Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        // The first SELECT met is kept and later ones are ignored. This relies on the traversal
        // visiting a node before its children, so that the derived table's own SELECT comes
        // second.
        if (auto* select = dynamic_cast<TzbSqlSELECT*>(aNode); select && !outer) outer = select;
      },
      nullptr, true);
  ASSERT_NE(outer, nullptr);
  // The SELECT is run by itself and not through the procedure, so it is handed its database
  // directly.
  outer->SetDatabase(fProxy);
  TzbSqlTableProxy* result = outer->GetResultTable(Context.get(), true);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ReadAll(*result).Rows, Texts({3}));
}

TEST_F(SqlSelect, AFilterEvaluatesItsWhereAndRefusesWithoutOne) {
  Table("t", {"a"}, {{1}});
  // The condition consists of constants and names no column, so it can be evaluated without
  // positioning on a row of t.
  std::unique_ptr<TzbSqlCompiled> filter = Compile("SELECT a FROM t WHERE 2 > 1 AND 3 > 2");
  TzbSqlSELECT& select = SelectOf(filter->Statement());
  EXPECT_TRUE(select.WhereIsValidFilterStatement());
  // The WHERE is bound by itself before it is evaluated; no result table is built. EvaluateFirst
  // then gives the same truth as a boolean value.
  select.BindWhere(Context.get());
  EXPECT_EQ(select.EvaluateWhere(Context.get()), tsbTrue);
  EXPECT_TRUE(select.EvaluateFirst(Context.get()).AsBoolean());
  std::unique_ptr<TzbSqlCompiled> plain = Compile("SELECT a FROM t");
  // Without a WHERE the check answers false, and evaluating anyway raises an error. It does not
  // count as true, although a query without WHERE selects every row.
  EXPECT_FALSE(SelectOf(plain->Statement()).WhereIsValidFilterStatement());
  EXPECT_EQ(zbSqlErrorText([&] { SelectOf(plain->Statement()).EvaluateWhere(Context.get()); }),
            "No WHERE clause in SQL expression");
}

// --- The select list -------------------------------------------------------------------------

TEST_F(SqlSelect, ResultColumnsAreNamedUniquelyAndStarExpandsInFromOrder) {
  Table("t", {"a", "b"}, {{1, 2}});
  Table("u", {"a", "c"}, {{3, 4}});
  EXPECT_EQ(Run("SELECT a, a, a FROM t").Columns, (std::vector<std::string>{"a", "a_2", "a_3"}));
  // The name already fills 128 characters, so a suffix has to take room from it: the second column
  // keeps 126 letters and ends in "_2", which is 128 again.
  const std::string longName(128, 'n');
  const std::vector<std::string> cut = Run("SELECT a AS " + longName + ", b AS " + longName + " FROM t").Columns;
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[1], std::string(126, 'n') + "_2");
  // The star gives a, b from t and a, c from u, then u.* repeats a and c. The third a becomes a_3
  // and the second c becomes c_2, each name counting its own repeats. The row repeats 3 and 4 in
  // the same way.
  const TResult star = Run("SELECT *, u.* FROM t, u");
  EXPECT_EQ(star.Columns, (std::vector<std::string>{"a", "b", "a_2", "c", "a_3", "c_2"}));
  EXPECT_EQ(star.Rows, std::vector<std::string>{"1|2|3|4|3|4"});
  EXPECT_EQ(Run("SELECT y.* FROM t x, u y").Columns, (std::vector<std::string>{"a", "c"}));
}

// The join's own result comes with joined tables; the expansion reads its
// operands.
TEST_F(SqlSelect, StarOverAUsingJoinGivesTheCommonColumnOnceThenTheOthersQualified) {
  // The tables stay empty because the statements are bound and not run; what is compared is the
  // expanded list itself.
  Table("a", {"k", "x"}, {});
  Table("b", {"k", "y"}, {});
  struct TCase {
    const char* Text;
    std::vector<std::string> Items;
  };
  const TCase cases[] = {
      {"SELECT * FROM a JOIN b USING (k)", {"k", "a.x", "b.y"}},
      {"SELECT b.* FROM a JOIN b USING (k)", {"b.y"}},
      {"SELECT *, 1 FROM a NATURAL JOIN b", {"k", "a.x", "b.y", "( 1)"}},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    TzbSqlSELECT& select = SelectOf(compiled->Statement());
    // Binding replaces the stars by their columns, so the list has to be read after this call.
    select.Bind(false, Context.get());
    std::vector<std::string> items;
    for (int32_t i = 0; i < select.FSelectionList->Count(); ++i)
      items.push_back(zbSqlTrimmed(select.FSelectionList->GetSelection(i)->ToString()));
    EXPECT_EQ(items, c.Items) << c.Text;
    // The flag is expected on the first item when the text says USING and that item is the common
    // column k. It is not expected for b.*, whose first item is b.y, nor for the NATURAL join,
    // even though its first item is k as well.
    const bool usingColumn = std::string(c.Text).find("USING") != std::string::npos && c.Items[0] == "k";
    EXPECT_EQ(select.FSelectionList->GetSelection(0)->fNotQualifiable, usingColumn) << c.Text;
  }
}

TEST_F(SqlSelect, AStaticallyFalseWhereGivesTheColumnsAndReadsNoRow) {
  Table("t", {"a", "b"}, {{1, 2}, {3, 4}});
  int32_t read = -1;
  const TResult result = Run("SELECT b, a FROM t WHERE 1 = 0", &read);
  EXPECT_EQ(result.Columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(result.Rows.empty());
  EXPECT_EQ(read, 0);
  // The context's own counter must agree with the count the run returned: the result has its
  // columns but t was not scanned.
  EXPECT_EQ(Context->RecordsRead, 0);
  // A part that is true for every row drops out without taking the rest with it: a > 1 still
  // filters and leaves 3.
  EXPECT_EQ(Rows("SELECT a FROM t WHERE 1 = 1 AND a > 1"), Texts({3}));
}

TEST_F(SqlSelect, ADerivedTableIsReadUnderItsAlias) {
  Table("u", {"a", "c"}, {{3, 4}, {5, 6}});
  // The inner WHERE leaves the row with a = 5 and c = 6. The star follows the derived list, c
  // before a, and not the column order of u, hence "6|5".
  const TResult star = Run("SELECT * FROM (SELECT c, a FROM u WHERE a > 3) d");
  EXPECT_EQ(star.Columns, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(star.Rows, std::vector<std::string>{"6|5"});
  EXPECT_EQ(Rows("SELECT d.a FROM (SELECT a FROM u) AS d ORDER BY d.a DESC"), Texts({5, 3}));
  // Outside the derived table its alias d is the name in scope; the table u it reads from cannot
  // be referred to.
  EXPECT_NE(Failure("SELECT u.a FROM (SELECT a FROM u) d").find("Invalid column reference:u.a"), std::string::npos);
}

// --- TOP and START AT ---------------------------------------------------------------------------

TEST_F(SqlSelect, TopAndStartCutTheOrderedRows) {
  // The values are stored out of order so that a sorted result differs from the stored order 5, 3,
  // 1, 4, 2.
  Numbers("five", {5, 3, 1, 4, 2});
  Numbers("three", {30, 10, 20});
  struct TCase {
    const char* Text;
    std::vector<std::string> Rows;
  };
  // The second number of TOP is a start counted from 1: TOP 2, 3 over 1 to 5 gives 3 and 4. A
  // start past the end gives no rows, and a count past the end gives what is left. Percentages
  // round down: 50 percent of three rows is 1.5 and gives one row, 10 percent of five is 0.5 and
  // gives none.
  const TCase cases[] = {
      {"SELECT TOP 0 v FROM five ORDER BY v", {}},
      {"SELECT TOP 2, 3 v FROM five ORDER BY v", Texts({3, 4})},
      {"SELECT TOP 2, 2 v FROM five", Texts({3, 1})},
      {"SELECT TOP 3, 4 v FROM five ORDER BY v DESC", Texts({2, 1})},
      {"SELECT TOP 2, 6 v FROM five ORDER BY v", {}},
      {"SELECT TOP 2, 6 v FROM five", {}},
      {"SELECT TOP 50 PERCENT v FROM three ORDER BY v", Texts({10})},
      {"SELECT TOP 10 PERCENT v FROM five ORDER BY v", {}},
      {"SELECT TOP 100 PERCENT v FROM five ORDER BY v", Texts({1, 2, 3, 4, 5})},
      {"SELECT TOP 9 v FROM three", Texts({30, 10, 20})},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.Text), c.Rows) << c.Text;
}

TEST_F(SqlSelect, DistinctCutsTheDeduplicatedRows) {
  // This table has an index on v and the next one has none, so duplicates are removed with and
  // without an index to help.
  Numbers("d", {1, 1, 2, 3, 3, 2}, {{"iv", {"v"}}});
  Numbers("plain", {1, 1, 2});
  // Duplicates go before TOP counts. Cutting 1, 1, 2 to two rows first would leave a single 1
  // after removing duplicates.
  EXPECT_EQ(Rows("SELECT DISTINCT TOP 2 v FROM plain"), Texts({1, 2}));
  // The distinct values are 1, 2, 3; a start of 2 and a count of 2 leave 2 and 3.
  EXPECT_EQ(Rows("SELECT DISTINCT TOP 2, 2 v FROM d ORDER BY v"), Texts({2, 3}));
  EXPECT_EQ(Rows("SELECT DISTINCT v FROM d ORDER BY v DESC"), Texts({3, 2, 1}));
  EXPECT_EQ(Rows("SELECT DISTINCT TOP 1 v FROM d ORDER BY v DESC"), Texts({3}));
  // Over a unique index no deduplication is needed, and the rows are the same.
  Table("keyed", {"k", "w"}, {{3, 1}, {1, 1}, {2, 1}}, {{"pk", {"k"}, idNone}});
  EXPECT_EQ(Rows("SELECT DISTINCT k FROM keyed ORDER BY k"), Texts({1, 2, 3}));
  // The unique index is on k, so it says nothing about w. All three rows hold 1 there and must
  // still fold into one.
  EXPECT_EQ(Rows("SELECT DISTINCT w FROM keyed"), Texts({1}));
}

// --- ORDER BY ---------------------------------------------------------------------------------

TEST_F(SqlSelect, OrderByResolvesPositionsQualifiedAndPartialNamesAndHidesItsOwnColumns) {
  // Sorting by k gives the ids 2, 3, 1, unlike sorting by id, so an order taken from the wrong
  // column shows.
  Table("t", {"id", "k"}, {{1, 30}, {2, 10}, {3, 20}});
  struct TCase {
    const char* Text;
    std::vector<std::string> Columns;
    std::vector<std::string> Rows;
  };
  // A sort column that is not selected must not appear among the result columns. SYSTEM_ROW#
  // counts the rows of the sorted result: the row with id 3 is second by k descending and gets 2.
  const TCase cases[] = {
      {"SELECT id, k FROM t ORDER BY 2", {"id", "k"}, {"2|10", "3|20", "1|30"}},
      {"SELECT id FROM t ORDER BY t.k DESC", {"id"}, Texts({1, 3, 2})},
      {"SELECT id FROM t x ORDER BY x.k", {"id"}, Texts({2, 3, 1})},
      {"SELECT id AS \"T.ID\" FROM t ORDER BY ID DESC", {"T.ID"}, Texts({3, 2, 1})},
      {"SELECT k FROM t ORDER BY id DESC", {"k"}, Texts({20, 10, 30})},
      {"SELECT SYSTEM_ROW#, k FROM t ORDER BY k DESC", {"SYSTEM_ROW#", "k"}, {"1|30", "2|20", "3|10"}},
  };
  for (const TCase& c : cases) {
    const TResult result = Run(c.Text);
    EXPECT_EQ(result.Columns, c.Columns) << c.Text;
    EXPECT_EQ(result.Rows, c.Rows) << c.Text;
  }
}

// A qualified order column that is not selected is not the selected column
// of the same name from another table.
TEST_F(SqlSelect, OrderByAQualifiedColumnNotSelectedSortsByThatTable) {
  // The ids of p run against the values of b, and q.id has values of its own. Sorting the first
  // query by y.id in place of x.id would group the rows by q and give another order than SQLite's.
  Table("p", {"id", "b"}, {{5, -1}, {6, 4}, {7, 2}});
  Table("q", {"id"}, {{1}, {2}});
  for (const char* text : {"SELECT x.b, y.id FROM p x, q y ORDER BY x.id DESC, y.id",
                           "SELECT y.id, x.b FROM p x, q y ORDER BY x.id, y.id DESC",
                           "SELECT p.b, q.id FROM p, q ORDER BY p.id DESC, q.id"})
    EXPECT_EQ(Rows(text), LiteRows(text)) << text;
}

TEST_F(SqlSelect, OrderByTextHonoursIgnoreCase) {
  // Built directly because Table makes integer columns only. SQLite gets no copy, so the expected
  // orders are written out by hand.
  ASSERT_EQ(0u, BuildTable("names", {{"id", zbtInt32}, {"s", zbtShortString, 10}}));
  {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "names", "", somWriteShared, true));
    int32_t id = 0;
    // The ids follow this order: b is 1, A is 2, a is 3 and B is 4.
    for (const char* text : {"b", "A", "a", "B"}) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(++id), false, false);
      table->FieldC(1)->SetValue(Variant(std::string(text)), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }
  // Ignoring case gives two groups, ids 2 and 3 for the letter a and ids 1 and 4 for b. The second
  // key id decides inside a group, and DESC on s turns the groups round but leaves id ascending.
  EXPECT_EQ(Rows("SELECT id FROM names ORDER BY s IGNORE CASE, id"), Texts({2, 3, 1, 4}));
  EXPECT_EQ(Rows("SELECT id FROM names ORDER BY s IGNORE CASE DESC, id"), Texts({1, 4, 2, 3}));
  const std::vector<std::string> exact = Rows("SELECT id FROM names ORDER BY s, id");
  ASSERT_EQ(exact.size(), 4u);
  // Without IGNORE CASE the two spellings of a letter are not one key.
  EXPECT_NE(exact, Texts({2, 3, 1, 4}));
}

// --- The kept result -----------------------------------------------------------------------------

TEST_F(SqlSelect, AKeptResultIsReusedUntilTheGenerationChanges) {
  Numbers("t", {1, 2});
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v FROM t");
  TzbSqlSELECT& select = SelectOf(compiled->Statement());
  select.RefreshResult(Context.get());
  TzbSqlTableProxy* first = select.ResultTable();
  ASSERT_NE(first, nullptr);
  // The new row does not change the context's generation, so the next refresh keeps the old rows 1
  // and 2 although the table now holds three.
  Insert("t", {{3}});
  select.RefreshResult(Context.get());
  EXPECT_EQ(select.ResultTable(), first);
  EXPECT_EQ(ReadAll(*select.ResultTable()).Rows, Texts({1, 2}));
  // A new generation makes the kept result stale, and the refresh after it reads the table again.
  Context->IncGeneration();
  select.RefreshResult(Context.get());
  // Rebuilt in place: the proxy that outer references hold stays.
  EXPECT_EQ(select.ResultTable(), first);
  EXPECT_EQ(ReadAll(*select.ResultTable()).Rows, Texts({1, 2, 3}));
  // A run as a statement in between hands its own result away; the kept
  // one is still filled right afterwards.
  EXPECT_EQ(RunStatement(compiled->Statement()).Rows, Texts({1, 2, 3}));
  Insert("t", {{4}});
  Context->IncGeneration();
  select.RefreshResult(Context.get());
  EXPECT_EQ(select.ResultTable(), first);
  EXPECT_EQ(ReadAll(*select.ResultTable()).Rows, Texts({1, 2, 3, 4}));
}

TEST_F(SqlSelect, TheCursorHandedOutOutlivesTheStatement) {
  Numbers("t", {4, 5});
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v FROM t ORDER BY v DESC");
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  ASSERT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u);
  // Execute gives its result away with the cursor, so the SELECT holds none afterwards.
  EXPECT_EQ(SelectOf(compiled->Statement()).ResultTable(), nullptr);
  // The whole tree is destroyed before the first row is read, so the cursor must not depend on
  // anything the statement owned.
  compiled.reset();
  EXPECT_EQ(ReadCursor(cursor).Rows, Texts({5, 4}));
}

TEST_F(SqlSelect, ABuildFailingMidwayLeavesNoResultAndTheNextRunRebuilds) {
  // The first two rows divide well and the third divides by zero, so the error strikes when the
  // result is already partly filled.
  Numbers("t", {1, 2, 0, 4});
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT 12 / v FROM t");
  TzbSqlSELECT& select = SelectOf(compiled->Statement());
  EXPECT_NE(zbSqlErrorText([&] { select.GetResultTable(Context.get(), true); }), "");
  EXPECT_EQ(select.ResultTable(), nullptr);
  {
    // The block closes this writing proxy before the SELECT runs again.
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", "t", "", somWriteShared, true));
    for (bool more = table->First(); more; more = table->Next())
      if (table->FieldC(0)->GetValue(false).AsInteger() == 0) {
        ASSERT_EQ(table->Delete(), 0u);
        // The loop ends at once, since the position in the table has changed with the deleted row.
        break;
      }
  }
  // The same SELECT object is used again after its failure. Without the zero it gives 12 / 1, 12 /
  // 2 and 12 / 4, that is 12, 6 and 3.
  TzbSqlTableProxy* result = select.GetResultTable(Context.get(), true);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ReadAll(*result).Rows, Texts({12, 6, 3}));
}

// --- INTO ---------------------------------------------------------------------------------------

TEST_F(SqlSelect, IntoReplacesTheTargetAlsoWhenItIsTheSource) {
  Table("t", {"a", "b"}, {{1, 2}, {3, 4}});
  Numbers("old", {7, 8, 9});
  // The target exists with another shape, one column v and three rows. Afterwards it has the two
  // selected columns in list order and the one row that passed the WHERE.
  Run("SELECT b, a INTO old FROM t WHERE a > 1");
  const TResult replaced = Run("SELECT * FROM old");
  EXPECT_EQ(replaced.Columns, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(replaced.Rows, std::vector<std::string>{"4|3"});
  // Source and target are the same table, so its rows must have been read before it is replaced;
  // otherwise the next query would find it empty.
  Run("SELECT * INTO t FROM t");
  EXPECT_EQ(Rows("SELECT a, b FROM t ORDER BY a"), (std::vector<std::string>{"1|2", "3|4"}));
}

// --- The node stream ---------------------------------------------------------------------------

TEST_F(SqlSelect, BindingAndRunningDoNotChangeWhatIsStored) {
  Table("t", {"a", "b"}, {{1, 2}, {3, 4}});
  for (const char* text : {"SELECT TOP 10 a FROM t", "SELECT TOP 1, 2 * FROM t ORDER BY b DESC",
                           "SELECT DISTINCT t.* FROM t WHERE a > 0"}) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    TzbSqlSELECT& select = SelectOf(compiled->Statement());
    // Each call writes the SELECT into a fresh stream, so bytes taken before and after the run can
    // be compared directly.
    const auto bytes = [&] {
      TzbMemoryStream stream;
      TzbSqlPSMWriter writer(stream);
      writer.WriteNode(select);
      return zbSqlStreamBytes(stream);
    };
    const TzbBytes before = bytes();
    // The run binds the tree, which expands stars and resolves names. None of that may leak into
    // the stored form, or a statement stored after use would differ from one stored before it.
    RunStatement(compiled->Statement());
    EXPECT_EQ(bytes(), before) << text;
    TzbMemoryStream stream;
    TzbSqlPSMWriter writer(stream);
    writer.WriteNode(select);
    // Writing leaves the stream at its end, so it has to be rewound before the reader starts.
    stream.SetPosition(0);
    TzbSqlPSMReader reader(stream);
    std::unique_ptr<TzbSqlNode> copy = reader.ReadNode(nullptr);
    ASSERT_NE(copy, nullptr);
    // The copy written after the run must read like a freshly compiled statement. The temporary
    // one lives until the comparison is done, so the reference into it stays valid.
    EXPECT_EQ(copy->ToString(), SelectOf(Compile(text)->Statement()).ToString()) << text;
  }
}

TEST_F(SqlSelect, TheStoredFormCarriesTopAndStartAndRefusesATopParameter) {
  Numbers("t", {1, 2, 3, 4, 5});
  struct TCase {
    const char* Text;
    int32_t Format;
    std::vector<std::string> Rows;
  };
  const TCase cases[] = {
      {"SELECT TOP 2 v FROM t", -102, Texts({1, 2})},
      {"SELECT TOP 2, 3 v FROM t", -103, Texts({3, 4})},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    TzbMemoryStream stream;
    TzbSqlPSMWriter writer(stream);
    writer.WriteNode(SelectOf(compiled->Statement()));
    const TzbBytes bytes = zbSqlStreamBytes(stream);
    // After the record header and the class name, DISTINCT, then the format.
    const size_t at = zbSqlPSMNodeRecord::HeaderSize + std::string("TzbSqlSELECT").size() + 1;
    // Makes sure that the four bytes of the format lie inside the record before they are copied.
    // The copy goes through memcpy because this offset need not be aligned for an integer.
    ASSERT_GT(bytes.size(), at + 4);
    int32_t format = 0;
    std::memcpy(&format, bytes.data() + at, sizeof(format));
    EXPECT_EQ(format, c.Format) << c.Text;
    stream.SetPosition(0);
    TzbSqlPSMReader reader(stream);
    std::unique_ptr<TzbSqlNode> copy = reader.ReadNode(nullptr);
    auto& select = zbSqlCheckedCast<TzbSqlSELECT>(copy.get());
    // The reloaded tree was not made by Compile, so it has to be given the database before it can
    // run.
    select.SetDatabase(fProxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    ASSERT_EQ(select.Execute(Context.get(), live, cursor, read, affected), 0u);
    EXPECT_EQ(ReadCursor(cursor).Rows, c.Rows) << c.Text;
  }
  // A parameter as the count compiles, but writing the statement must fail, because its value is
  // not known when the statement is stored.
  std::unique_ptr<TzbSqlCompiled> parameter = Compile("SELECT TOP :p v FROM t");
  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  EXPECT_NE(zbSqlErrorText([&] { writer.WriteNode(SelectOf(parameter->Statement())); })
                .find(":-style parameter references cannot be streamed"),
            std::string::npos);
}

TEST_F(SqlSelect, AStoredSelectKeepsTheColumnsItsDerivedComparisonsWentThrough) {
  // Both tables hold a null key. The two nulls must not match each other, so a.v = 0 stays out of
  // the result.
  Table("a", {"k", "v"}, {{1, 10}, {5, 50}, {5, 51}, {std::nullopt, 0}});
  Table("b", {"k"}, {{5}, {1}, {std::nullopt}});
  // Each comparison derived through b.k, with the columns it went through.
  const auto derived = [](TzbSqlNode& aSelect) {
    std::vector<std::string> texts;
    aSelect.Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          auto* factor = dynamic_cast<TzbSqlCondFactor*>(aNode);
          // Comparisons written in the text have an empty list here and are skipped; what remains
          // are those the binding derived.
          if (!factor || factor->DerivedVia.empty()) return;
          std::string text = factor->ToString() + " via";
          for (const auto& via : factor->DerivedVia) text += " " + via->ToString();
          texts.push_back(text);
        },
        nullptr, true);
    return texts;
  };
  // From a.k = b.k and b.k = 5 it follows that a.k = 5, which goes through b.k. The rows are 50
  // and 51.
  const char* text = "SELECT a.v FROM a, b WHERE a.k = b.k AND b.k = 5 ORDER BY a.v";
  std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
  TzbSqlSELECT& original = SelectOf(compiled->Statement());
  const std::vector<std::string> rows = RunStatement(compiled->Statement()).Rows;
  EXPECT_EQ(rows, LiteRows(text));
  // Without this check the comparisons below would also pass on two empty lists and prove nothing.
  ASSERT_FALSE(derived(original).empty());

  TzbMemoryStream stream;
  TzbSqlPSMWriter writer(stream);
  writer.WriteNode(original);
  const TzbBytes bytes = zbSqlStreamBytes(stream);
  stream.SetPosition(0);
  TzbSqlPSMReader reader(stream);
  std::unique_ptr<TzbSqlNode> copy = reader.ReadNode(nullptr);
  auto& reloaded = zbSqlCheckedCast<TzbSqlSELECT>(copy.get());
  EXPECT_EQ(derived(reloaded), derived(original));
  // Written again, the reloaded tree gives the same bytes.
  TzbMemoryStream again;
  TzbSqlPSMWriter rewriter(again);
  rewriter.WriteNode(reloaded);
  EXPECT_EQ(zbSqlStreamBytes(again), bytes);

  reloaded.SetDatabase(fProxy);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  ASSERT_EQ(reloaded.Execute(Context.get(), live, cursor, read, affected), 0u);
  EXPECT_EQ(ReadCursor(cursor).Rows, rows);
  // Running the reloaded SELECT binds it again. The derived comparisons must come out the same and
  // not be added a second time.
  EXPECT_EQ(derived(reloaded), derived(original));
}

// --- Against SQLite ------------------------------------------------------------------------------

TEST_F(SqlSelect, DistinctOrderAndJoinsGiveTheRowsSqliteGives) {
  // The seed is fixed and the values come from the generator by remainder, without a library
  // distribution, so every run builds the same rows.
  std::mt19937 random(20260507);
  const auto value = [&](int aRange) -> TCell {
    // For aRange 6 the number lies between 0 and 6, where 6 stands for null. The column thus holds
    // 0 to 5 and a null in about one row of seven.
    const int n = static_cast<int>(random() % static_cast<unsigned>(aRange + 1));
    return n == aRange ? TCell() : TCell(n);
  };
  std::vector<TRow> p, q;
  for (int32_t id = 1; id <= 40; ++id) p.push_back({id, value(6), value(4)});
  for (int32_t id = 1; id <= 25; ++id) q.push_back({id, value(6), value(10)});
  Table("p", {"id", "x", "y"}, p);
  Table("q", {"qid", "x", "z"}, q);
  struct TCase {
    const char* Ours;
    const char* Theirs;
  };
  // Each ORDER BY settles the order completely, through an id or because DISTINCT leaves no ties,
  // so the row lists can be compared as they are. The pairs differ where TOP is used: its start
  // counts from 1 and OFFSET from 0, so TOP 5, 4 becomes LIMIT 5 OFFSET 3.
  const TCase cases[] = {
      {"SELECT DISTINCT x FROM p ORDER BY x", "SELECT DISTINCT x FROM p ORDER BY x"},
      {"SELECT DISTINCT x, y FROM p ORDER BY x, y", "SELECT DISTINCT x, y FROM p ORDER BY x, y"},
      {"SELECT id, x FROM p ORDER BY x, id", "SELECT id, x FROM p ORDER BY x, id"},
      {"SELECT id, x, y FROM p ORDER BY y DESC NULLS LAST, x, id DESC",
       "SELECT id, x, y FROM p ORDER BY y DESC NULLS LAST, x, id DESC"},
      {"SELECT TOP 7 id FROM p ORDER BY x DESC NULLS LAST, id",
       "SELECT id FROM p ORDER BY x DESC NULLS LAST, id LIMIT 7"},
      {"SELECT TOP 5, 4 id FROM p ORDER BY y, id", "SELECT id FROM p ORDER BY y, id LIMIT 5 OFFSET 3"},
      {"SELECT DISTINCT TOP 3 y FROM p ORDER BY y DESC NULLS LAST",
       "SELECT DISTINCT y FROM p ORDER BY y DESC NULLS LAST LIMIT 3"},
      {"SELECT p.id, q.qid FROM p, q WHERE p.x = q.x AND q.z > 4 ORDER BY p.id, q.qid",
       "SELECT p.id, q.qid FROM p, q WHERE p.x = q.x AND q.z > 4 ORDER BY p.id, q.qid"},
      {"SELECT DISTINCT p.y, q.z FROM p, q WHERE p.x = q.x ORDER BY 1, 2",
       "SELECT DISTINCT p.y, q.z FROM p, q WHERE p.x = q.x ORDER BY 1, 2"},
      {"SELECT a.id, b.id FROM p a, p b WHERE a.x = b.y AND a.id < b.id ORDER BY a.id, b.id",
       "SELECT a.id, b.id FROM p a, p b WHERE a.x = b.y AND a.id < b.id ORDER BY a.id, b.id"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.Ours), LiteRows(c.Theirs)) << c.Ours;
}

// A key range reads only the rows of the range, whatever order the rows
// were stored in, over an integer and a text key, in either direction. A
// text bound also reads its own key, which the row test then refuses.
TEST_F(SqlSelect, AKeyRangeReadsOnlyTheRowsOfTheRange) {
  struct TCase {
    const char* Where;
    const char* Order;
    int32_t Rows;
    int32_t Read;
  };
  // Over n the rows read equal the rows returned: n > 150 is 151 to 200, which is 50 of each. For
  // s > '0150' the key '0150' is read and then refused, giving 50 rows and 51 reads. Keys in an IN
  // list that do not exist, such as 500 or 'x', add nothing to either count.
  const TCase cases[] = {
      {"n > 150", "n", 50, 50},
      {"n >= 150", "n DESC", 51, 51},
      {"n < 20", "n", 19, 19},
      {"n <= 20", "n DESC", 20, 20},
      {"n > 40 AND n <= 60", "n", 20, 20},
      {"n BETWEEN 90 AND 99", "n DESC", 10, 10},
      {"n = 77", "n", 1, 1},
      {"n IN (3, 77, 150, 500)", "n", 3, 3},
      {"n IN (150, 3, 77)", "n DESC", 3, 3},
      {"s > '0150'", "s", 50, 51},
      {"s >= '0150'", "s DESC", 51, 51},
      {"s < '0020'", "s", 19, 20},
      {"s BETWEEN '0090' AND '0099'", "s DESC", 10, 10},
      {"s = '0077'", "s", 1, 1},
      {"s IN ('0077', '0003', 'x')", "s", 2, 2},
      {"s IN ('0003', '0077', 'x')", "s DESC", 2, 2},
  };
  // The first table stores its rows in ascending key order and the second in descending order. The
  // same counts must hold for both, so they cannot come from the stored order.
  for (const bool descending : {false, true}) {
    const std::string name = descending ? "kd" : "ka";
    ASSERT_EQ(0u, BuildTable(name, {{"n", zbtInt32}, {"s", zbtNullString, 8}},
                             {{"iv", {"n"}}, {"it", {"s"}}}));
    Lite("CREATE TABLE " + name + "(n INTEGER, s TEXT)");
    {
      std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", name, "", somWriteShared, true));
      for (int32_t i = 1; i <= 200; ++i) {
        // The second table starts at 201 - 1 = 200 and ends at 1, so both hold the same 200 rows.
        const int32_t n = descending ? 201 - i : i;
        char text[8];
        // Padding to four digits makes the text order equal to the numeric order: '0020' sorts
        // before '0150', while "20" would sort after "150". Four digits and the terminator fit the
        // buffer.
        std::snprintf(text, sizeof text, "%04d", n);
        table->Insert();
        table->FieldC(0)->SetValue(Variant(n), false, false);
        table->FieldC(1)->SetValue(Variant(std::string(text)), false, false);
        ASSERT_EQ(table->Post(), 0u);
        Lite("INSERT INTO " + name + " VALUES(" + std::to_string(n) + ", '" + text + "')");
      }
    }
    for (const TCase& c : cases) {
      const std::string text =
          std::string("SELECT n FROM ") + name + " WHERE " + c.Where + " ORDER BY " + c.Order;
      int32_t read = -1;
      const std::vector<std::string> rows = Run(text, &read).Rows;
      EXPECT_EQ(rows, LiteRows(text)) << text;
      EXPECT_EQ(static_cast<int32_t>(rows.size()), c.Rows) << text;
      // The rows alone would also be right after a full scan of 200 rows; the read count is what
      // shows that the range was used.
      EXPECT_EQ(read, c.Read) << text;
    }
  }
}

// --- Two sessions -------------------------------------------------------------------------------

TEST_F(SqlSelect, AResultKeepsItsRowsWhileAnotherSessionChangesTheTable) {
  Numbers("t", {1, 2, 3});
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "bob"), 0u);
  TzbServerDatabase* database = nullptr;
  ASSERT_EQ(OpenPath(database, fTemp.Path(), omReadWrite, smShared, session), 0u);
  // The second proxy works on a database opened at the same path in bob's session, so its changes
  // come from outside the session that runs the SELECT.
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, database, 0));
  std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT v FROM t WHERE v > 1 ORDER BY v DESC");
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  // The result is complete when Execute returns, but its cursor stays unread until the other
  // session has made its changes.
  ASSERT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u);
  Insert("t", {{9}}, other.get());
  {
    std::unique_ptr<TzbSqlTableProxy> table(other->TableByName(nullptr, "", "t", "", somWriteShared, true));
    ASSERT_TRUE(table->First());
    // First stands on 1 and Next moves to 2, a row the result contains. Deleting it must not take
    // it out of the rows already handed over. The table then holds 1, 3 and 9.
    table->Next();
    ASSERT_EQ(table->Delete(), 0u);
  }
  EXPECT_EQ(ReadCursor(cursor).Rows, Texts({3, 2}));
  // The same statement run again reads the table as it is now.
  EXPECT_EQ(RunStatement(compiled->Statement()).Rows, Texts({9, 3}));
}

}  // namespace
