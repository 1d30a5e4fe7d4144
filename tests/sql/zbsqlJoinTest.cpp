// Joined tables from text over stored tables: CROSS, INNER and outer joins
// with ON over keys with NULLs and duplicates against SQLite (RIGHT and FULL
// against their LEFT forms), the output column names, and the clause
// errors.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include "sql/zbsqlCondExp.h"
#include "sql/zbsqlDatabaseProxy.h"
#include "sql/zbsqlTableExpInternal.h"
#include "sql/zbsqlTableProxy.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace {

using TCell = std::optional<int32_t>;
using TRow = std::vector<TCell>;

std::string RowText(const TRow& aRow) {
  std::string text;
  for (const TCell& value : aRow) text += (text.empty() ? "" : "|") + (value ? std::to_string(*value) : "N");
  return text;
}

struct TResult {
  std::vector<std::string> Columns;
  std::vector<TzbFieldType> Types;
  std::vector<std::string> Rows;
};

TResult ReadAll(TzbSqlTableProxy& aTable) {
  TResult result;
  for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
    result.Columns.push_back(aTable.FieldC(i)->Name());
    result.Types.push_back(aTable.FieldC(i)->GetType());
  }
  for (bool more = aTable.First(); more; more = aTable.Next()) {
    TRow row;
    for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
      const Variant value = aTable.FieldC(i)->GetValue(false);
      row.push_back(value.IsNull() || value.IsEmpty() ? TCell() : TCell(value.AsInteger()));
    }
    result.Rows.push_back(RowText(row));
  }
  return result;
}

std::vector<std::string> Sorted(std::vector<std::string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

class SqlJoinedTable : public zbProxyTest::TProxyTest {
 protected:
  void SetUp() override {
    zbProxyTest::TProxyTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(sqlite3_open(":memory:", &fLite), SQLITE_OK);
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  }
  void TearDown() override {
    Context.reset();
    sqlite3_close(fLite);
    zbProxyTest::TProxyTest::TearDown();
  }

  void Table(const std::string& aName, const std::vector<std::string>& aColumns, const std::vector<TRow>& aRows) {
    std::vector<zbProxyTest::TFieldDef> fields;
    for (const std::string& column : aColumns) fields.push_back({column, zbtInt32});
    ASSERT_EQ(0u, BuildTable(aName, fields));
    std::string create = "CREATE TABLE " + aName + "(";
    for (size_t i = 0; i < aColumns.size(); ++i) create += (i ? ", " : "") + aColumns[i] + " INTEGER";
    Lite(create + ")");
    Insert(aName, aRows);
  }
  void Numbers(const std::string& aName, const std::vector<TCell>& aValues) {
    std::vector<TRow> rows;
    for (const TCell& value : aValues) rows.push_back({value});
    Table(aName, {"v"}, rows);
  }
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
      Lite("INSERT INTO " + aName + " VALUES(" + values + ")");
    }
  }
  int64_t RowCount(const std::string& aName) {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", aName, "", somReadOnly, true));
    return table->GetRecordCount();
  }
  void Lite(const std::string& aSql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(fLite, aSql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << ": " << aSql;
  }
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

  std::unique_ptr<TzbSqlCompiled> Compile(const std::string& aText) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(fProxy);
    return compiled;
  }
  TResult RunStatement(TzbSqlRootNode& aStatement) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(aStatement.Execute(Context.get(), live, cursor, read, affected), 0u);
    EXPECT_FALSE(live);
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) throw EInvalidCast("no result cursor");
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    return ReadAll(*reader);
  }
  TResult Run(const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    return RunStatement(compiled->Statement());
  }
  std::vector<std::string> Rows(const std::string& aText) { return Run(aText).Rows; }
  std::string Failure(const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled;
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const std::string text = zbSqlErrorText([&] {
      compiled = Compile(aText);
      compiled->Statement().Execute(Context.get(), live, cursor, read, affected);
    });
    EXPECT_EQ(cursor, nullptr) << aText;
    if (compiled)
      if (auto* expression = dynamic_cast<TzbSqlTableExp*>(&compiled->Statement()))
        EXPECT_EQ(expression->ResultTable(), nullptr) << aText;
    return text;
  }

  std::unique_ptr<TzbSqlContext> Context;
  sqlite3* fLite = nullptr;
};

std::vector<std::string> Texts(std::initializer_list<const char*> aRows) { return {aRows.begin(), aRows.end()}; }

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
