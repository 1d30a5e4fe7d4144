#pragma once
// A live-result fixture over stored tables: the table t(a, b, c) with
// indexes ab and c, a stand-in filter statement over this layer's own
// condition nodes, and statements run as a client asking for a live result.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdSqlFilter.h"
#include "dictionary/zbsdSqlServices.h"
#include "engine/zbsrServerCursorMapping.h"
#include "engine/zbsrServerTables.h"
#include "sql/exec/zbsqlProxiesMapping.h"
#include "tests/sql/zbsqlLiveFilterStandIn.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace zbLiveTest {

using namespace zbQueryTest;

struct TLive {
  bool Live = false;
  bool Mapped = false;
  std::vector<std::string> Log;
  TResult Result;
};

// What a client sees: the columns it has access to.
inline TResult ReadVisible(TzbSqlTableProxy& aTable) {
  TResult result;
  std::vector<int32_t> shown;
  for (int32_t i = 0; i < aTable.FieldCount(); ++i)
    if (!aTable.FieldC(i)->IsHidden()) {
      shown.push_back(i);
      result.Columns.push_back(aTable.FieldC(i)->Name());
    }
  for (bool more = aTable.First(); more; more = aTable.Next()) {
    TRow row;
    for (int32_t i : shown) {
      const Variant value = aTable.FieldC(i)->GetValue(false);
      row.push_back(value.IsNull() || value.IsEmpty() ? TCell() : TCell(value.AsInteger()));
    }
    result.Rows.push_back(RowText(row));
  }
  return result;
}

class SqlLive : public TQueryTest {
 protected:
  void SetUp() override {
    TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    const TzbSqlFilterStatementClass* none = nullptr;
    fInstalled = SqlFilterStatementClass.compare_exchange_strong(none, &sFilterClass);
    ASSERT_EQ(0u, BuildTable("t", {{"a", zbtInt32}, {"b", zbtInt32}, {"c", zbtInt32}},
                             {{"ab", {"a", "b"}}, {"c", {"c"}}}));
    Lite("CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER)");
    std::vector<TRow> rows;
    for (int32_t a = 1; a <= 6; ++a)
      for (int32_t b = 1; b <= 3; ++b) rows.push_back({a, b, a * 10 + b});
    rows.push_back({TCell(), 1, 0});
    Insert("t", rows);
  }
  void TearDown() override {
    if (fInstalled) SqlFilterStatementClass.store(nullptr);
    TQueryTest::TearDown();
  }

  // The statement run as a client asking for a live result; the cursor it
  // hands out is read and then freed (or kept in aKeep).
  TLive RunLive(const std::string& aText, bool aLogging = true, TzbAbstractCursor** aKeep = nullptr) {
    TLive live;
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    if (aLogging) compiled->Block->SetVerboseLogging(true);
    live.Live = true;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live.Live, cursor, read, affected), 0u) << aText;
    live.Mapped = dynamic_cast<TzbServerMappingCursor*>(cursor) != nullptr;
    if (TzbSqlLogList* log = compiled->Block->LogList())
      for (int i = 0; i < log->Count(); ++i) {
        const std::string& line = log->Strings(i);
        live.Log.push_back(line.substr(line.find(']') + 2));
      }
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) return live;
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    reader->SetLeaveCursorOpen(aKeep != nullptr);
    live.Result = ReadVisible(*reader);
    if (aKeep) *aKeep = cursor;
    return live;
  }
  static bool Logged(const TLive& aLive, const std::string& aLine) {
    return std::find(aLive.Log.begin(), aLive.Log.end(), aLine) != aLive.Log.end();
  }
  int32_t OpenCursors() {
    std::unique_ptr<TzbSqlTableProxy> table(Open("t", somReadOnly));
    auto* cursor = dynamic_cast<TzbServerTableCursor*>(table->Cursor());
    return cursor->Table()->sbtCursorCount - 1;
  }

  bool fInstalled = false;
};

}  // namespace zbLiveTest
