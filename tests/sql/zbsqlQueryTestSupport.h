/*
 * Engine and SQLite are loaded with the same int32 or NULL rows, and a query's answer from either
 * side is turned into plain strings that can be compared. Table and Insert write each row to both
 * databases. On the engine side Rows passes a text through Compile, RunStatement and ReadAll; on
 * the SQLite side LiteRows steps a prepared statement. Both paths end in RowText, so equal rows
 * give equal strings. SetUp must have run first, because the helpers share its SQLite handle, its
 * statement context and the inherited database proxy.
 */
#pragma once
// Statements from text over stored tables, compared with SQLite on the same
// rows: the fixture the query-expression and joined-table tests share.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/access/zbsqlTableProxy.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlProxiesTestSupport.h"

namespace zbQueryTest {

using TCell = std::optional<int32_t>;
using TRow = std::vector<TCell>;

// The cells 1, NULL, 3 give "1|N|3". Each cell adds at least one character, so text is empty only
// before the first cell and no leading bar appears.
inline std::string RowText(const TRow& aRow) {
  std::string text;
  for (const TCell& value : aRow) text += (text.empty() ? "" : "|") + (value ? std::to_string(*value) : "N");
  return text;
}

// Columns and Types run in parallel, one entry per field; Rows keeps the order in which the cursor
// delivered the rows.
struct TResult {
  std::vector<std::string> Columns;
  std::vector<TzbFieldType> Types;
  std::vector<std::string> Rows;
};

// Names and types are collected before the first row is sought, so an empty result still reports
// its columns. Cells are read as integers; BracketedRows is the reader for text values.
inline TResult ReadAll(TzbSqlTableProxy& aTable) {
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

// For queries without an ORDER BY. The order is that of text, with "10" before "2", so both sides
// of a comparison have to be sorted.
inline std::vector<std::string> Sorted(std::vector<std::string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

class TQueryTest : public zbProxyTest::TProxyTest {
 protected:
  void SetUp() override {
    zbProxyTest::TProxyTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before fProxy is used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(sqlite3_open(":memory:", &fLite), SQLITE_OK);
    Context = std::make_unique<TzbSqlContext>(fProxy, 0, nullptr);
  }
  void TearDown() override {
    // The context was built on fProxy, so it goes before the base class takes its own state down.
    // Closing a null SQLite handle does nothing, which covers a SetUp that stopped early.
    Context.reset();
    sqlite3_close(fLite);
    zbProxyTest::TProxyTest::TearDown();
  }

  // The names are spliced into the SQLite text without quotes, so they must be plain identifiers.
  // Columns a and b of t give "CREATE TABLE t(a INTEGER, b INTEGER)".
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
  // A null aProxy means the fixture's own proxy. With another proxy the rows still go to the one
  // SQLite database.
  void Insert(const std::string& aName, const std::vector<TRow>& aRows, TzbSqlDatabaseProxy* aProxy = nullptr) {
    InsertRows(aName, aRows, aProxy, false);
  }
  // The rows posted as one batch, so that a fixture of many rows is not
  // committed row by row.
  void InsertBatch(const std::string& aName, const std::vector<TRow>& aRows) {
    InsertRows(aName, aRows, nullptr, true);
  }
  // Cells are matched to columns by position, and SQLite's INSERT names no columns, so a row needs
  // one cell for each column of the table. Each row is posted to the engine first and repeated in
  // SQLite after the post succeeded.
  void InsertRows(const std::string& aName, const std::vector<TRow>& aRows, TzbSqlDatabaseProxy* aProxy,
                  bool aBatch) {
    std::unique_ptr<TzbSqlTableProxy> table(
        (aProxy ? aProxy : fProxy)->TableByName(nullptr, "", aName, "", somWriteShared, true));
    if (aBatch) table->BeginBatchPostMode();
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
    if (aBatch) table->EndBatchPostMode(false);
  }
  int64_t RowCount(const std::string& aName) {
    std::unique_ptr<TzbSqlTableProxy> table(fProxy->TableByName(nullptr, "", aName, "", somReadOnly, true));
    return table->GetRecordCount();
  }
  void Lite(const std::string& aSql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(fLite, aSql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error << ": " << aSql;
  }
  // If the text does not prepare, the statement stays null: the test is marked failed, the loop is
  // skipped and an empty list comes back. Finalizing a null statement is harmless.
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

  // A join of the thread tests takes seconds under the thread sanitizer on a
  // loaded machine: their databases get an operation limit far beyond that,
  // not the fixture's ten seconds, which a slow run could reach.
  static void GenerousLimits(std::initializer_list<TzbServerDatabase*> aDatabases) {
    for (TzbServerDatabase* database : aDatabases) database->SetTimeout(600000);
  }
  // The block gets its database here, before any caller executes the statement.
  std::unique_ptr<TzbSqlCompiled> Compile(const std::string& aText) {
    auto compiled = std::make_unique<TzbSqlCompiled>(aText);
    compiled->Block->SetDatabase(fProxy);
    return compiled;
  }
  // The caller keeps the compiled statement alive during the call. The reader over its cursor is
  // local, so it is gone before Run releases the statement.
  TResult RunStatement(TzbSqlRootNode& aStatement) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(aStatement.Execute(Context.get(), live, cursor, read, affected), 0u);
    EXPECT_FALSE(live);
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    // A null cursor and one of another class both end here. An exception is used because the fatal
    // assertions of the test library cannot return from a function with a result.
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
  // The result's rows as the client reads them, each value in brackets so
  // that blanks show (N for NULL), a row's values joined by aSeparator.
  std::vector<std::string> BracketedRows(const std::string& aText, const char* aSeparator = "") {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u) << aText;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) throw EInvalidCast("no result cursor");
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    std::vector<std::string> rows;
    for (bool more = reader->First(); more; more = reader->Next()) {
      std::string row;
      for (int32_t i = 0; i < reader->FieldCount(); ++i) {
        const Variant value = reader->FieldC(i)->GetValue(false);
        // NULL stands outside the brackets, so it differs from a string holding the letter N,
        // which reads "[N]". With the separator "," the values "a " and NULL give "[a ],N".
        row += (i ? aSeparator : "") + (value.IsNull() || value.IsEmpty() ? std::string("N") : "[" + value.AsString() + "]");
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Returns the error text whether compiling or executing raised it, and checks that the failure
  // left no cursor behind.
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
    // Still null when compiling itself raised the error; there is then no statement to inspect.
    // Otherwise a table expression must not have kept a partly built result table.
    if (compiled) {
      if (auto* expression = dynamic_cast<TzbSqlTableExp*>(&compiled->Statement())) {
        EXPECT_EQ(expression->ResultTable(), nullptr) << aText;
      }
    }
    return text;
  }

  std::unique_ptr<TzbSqlContext> Context;
  sqlite3* fLite = nullptr;
};

// Turns literals into the type that Rows and LiteRows return, so that an expected list can be
// compared directly.
inline std::vector<std::string> Texts(std::initializer_list<const char*> aRows) {
  return {aRows.begin(), aRows.end()};
}

}  // namespace zbQueryTest
