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
#include "sql/zbSQLParse.h"
#include "sql/zbsqlDatabaseProxy.h"
#include "sql/zbsqlProxies.h"
#include "sql/zbsqlTableExp.h"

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

// Runs the statement aText over aProxy and reads its result cursor to the
// end: the row count.
inline int64_t RunAndCount(TzbSqlDatabaseProxy* aProxy, const std::string& aText) {
  const std::u16string text = zbUtf8ToUtf16(aText);
  TzbSqlParseResult parsed = zbSqlParseText(text, TzbSqlParseCaller::StatementPreparation);
  TzbSqlBlock* block = parsed.Parser->Compile();
  block->SetDatabase(aProxy);
  TzbSqlContext context(aProxy, 0, nullptr);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0, affected = 0;
  if (block->Statement(0)->Execute(&context, live, cursor, read, affected) != 0) Fail("execute");
  auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
  if (!result) Fail("no result cursor");
  std::unique_ptr<TzbSqlTableProxy> reader(
      zbNew<TzbSqlTableProxy>(nullptr, aProxy, result, "result", "", somReadOnly, false));
  int64_t rows = 0;
  for (bool more = reader->First(); more; more = reader->Next()) ++rows;
  return rows;
}

}  // namespace zbBench
