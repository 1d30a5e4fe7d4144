#pragma once
// What the SQL benchmarks share: one id, name, qty table filled on both
// sides, and a statement run from its text with its result read to the end.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench/zbBenchEngine.h"
#include "bench/zbBenchSupport.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"

namespace zbBench {

// Rows aFirst .. aFirst + aRows - 1 of (id, aNameOf(id), aQtyOf(id)) into
// the table aName of AddIdNameQty's fields through aProxy, and into
// SQLite's table of that name, each side in one transaction.
template <class N, class Q>
void FillIdNameQty(TzbSqlDatabaseProxy* aProxy, sqlite3* aSqlite, const std::string& aName, int32_t aFirst,
                   int32_t aRows, N&& aNameOf, Q&& aQtyOf) {
  {
    std::unique_ptr<TzbSqlTableProxy> table(aProxy->TableByName(nullptr, "", aName, "", somWriteShared, true));
    aProxy->StartTransaction({}, false, false, false, true);
    table->BeginBatchPostMode();
    for (int32_t id = aFirst; id < aFirst + aRows; ++id) {
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(id), false, false);
      table->FieldNC(1)->SetValue(Variant(aNameOf(id)), false, false);
      table->FieldNC(2)->SetValue(Variant(aQtyOf(id)), false, false);
      table->Post();
    }
    table->EndBatchPostMode(false);
    aProxy->Commit();
  }
  sqlite3_stmt* insert = nullptr;
  const std::string text = "INSERT INTO " + aName + " VALUES(?, ?, ?)";
  if (sqlite3_prepare_v2(aSqlite, text.c_str(), -1, &insert, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  SqlExec(aSqlite, "BEGIN");
  for (int32_t id = aFirst; id < aFirst + aRows; ++id) {
    const std::string name = aNameOf(id);
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, aQtyOf(id));
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  SqlExec(aSqlite, "COMMIT");
  sqlite3_finalize(insert);
}

// Runs the one statement of aText over aProxy, asking for a live result
// with aLive (which then says whether the result is live); when it ran, it
// hands aRead the cursor it answered (nil without one) while the statement
// still stands: the statement's result code.
template <class F>
uint32_t RunStatement(TzbSqlDatabaseProxy* aProxy, const std::u16string& aText, bool& aLive, F&& aRead) {
  TzbSqlParseResult parsed = zbSqlParseText(aText, TzbSqlParseCaller::StatementPreparation);
  TzbSqlBlock* block = parsed.Parser->Compile();
  block->SetDatabase(aProxy);
  TzbSqlContext context(aProxy, 0, nullptr);
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  const uint32_t code = block->Statement(0)->Execute(&context, aLive, cursor, read, affected);
  if (code == 0) aRead(cursor);
  return code;
}

// The one statement of aText over aProxy without a live result; anything
// but result code 0 stops the run.
inline void RunStatement(TzbSqlDatabaseProxy* aProxy, const std::u16string& aText) {
  bool live = false;
  if (RunStatement(aProxy, aText, live, [](TzbAbstractCursor*) {}) != 0) Fail("statement");
}

// Reads the result cursor aCursor of a statement over aProxy to the end,
// handing aRow the reader at each row: the row count. No result cursor
// stops the run.
template <class F>
int64_t ReadResult(TzbSqlDatabaseProxy* aProxy, TzbAbstractCursor* aCursor, F&& aRow) {
  auto* result = dynamic_cast<TzbSqlAbstractCursor*>(aCursor);
  if (!result) Fail("no result cursor");
  std::unique_ptr<TzbSqlTableProxy> reader(
      zbNew<TzbSqlTableProxy>(nullptr, aProxy, result, "result", "", somReadOnly, false));
  int64_t rows = 0;
  for (bool more = reader->First(); more; more = reader->Next()) {
    aRow(*reader);
    ++rows;
  }
  return rows;
}

// Runs the statement aText over aProxy and reads its result cursor to the
// end: the row count.
inline int64_t RunAndCount(TzbSqlDatabaseProxy* aProxy, const std::string& aText) {
  bool live = false;
  int64_t rows = 0;
  if (RunStatement(aProxy, zbUtf8ToUtf16(aText), live, [&](TzbAbstractCursor* aCursor) {
        rows = ReadResult(aProxy, aCursor, [](TzbSqlTableProxy&) {});
      }) != 0)
    Fail("execute");
  return rows;
}

}  // namespace zbBench
