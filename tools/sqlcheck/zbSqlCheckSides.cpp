/*
 * Runs the same tables, rows and statements on a scratch database of the engine and on an
 * in-memory SQLite database, and puts what both give into the same outcome form so that a caller
 * can compare them. On the engine side a session bundles a database, a proxy and a context.
 * Statements go through the compiled block, while table work goes through table proxies that are
 * closed before the method returns. Values are brought down to NULL, double or text on the way
 * out, so the two sides differ by value and not by storage type. Errors come back as refused
 * outcomes and not as exceptions, except from the constructors, OpenSession and ReadTable. A
 * session from OpenSession has to be handed to CloseSession before the engine side is destroyed.
 */
#include "tools/sqlcheck/zbSqlCheckSides.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllException.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlTableProxy.h"
#include "tests/sql/zbSQLParseTestSupport.h"

namespace zbSqlCheck {

namespace {

// Runs aWork; an exception becomes a refusal with its code and text.
template <typename F>
TOutcome Guarded(F&& aWork) {
  // The handlers are tried in order and the first match wins, so the type that carries an error
  // code stands first. The other two leave Code at 0 and give text alone. Something thrown that is
  // none of the three passes on to the caller.
  try {
    return aWork();
  } catch (const EzbBaseException& e) {
    TOutcome outcome;
    outcome.Refused = true;
    outcome.Code = e.GetErrorCode();
    outcome.Error = e.GetErrorString();
    return outcome;
  } catch (const Exception& e) {
    TOutcome outcome;
    outcome.Refused = true;
    outcome.Error = std::string(e.ClassName()) + ": " + e.Message();
    return outcome;
  } catch (const std::exception& e) {
    TOutcome outcome;
    outcome.Refused = true;
    outcome.Error = e.what();
    return outcome;
  }
}

// For failures that arrive as a code instead of an exception. Affected stays 0 in the result, even
// when rows were changed before the failing one.
TOutcome Refusal(uint32_t aCode, const std::string& aText) {
  TOutcome outcome;
  outcome.Refused = true;
  outcome.Code = aCode;
  outcome.Error = aText;
  return outcome;
}

// Integers, floats and Booleans all become doubles, so 3 from an int column equals 3.0 from an
// expression and true equals 1. The mask strips the flag bits, leaving the base type to choose by.
// A type that does not convert to double throws in AsDouble.
TValue ValueOf(const Variant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) return TValue::Null();
  switch (aValue.VarType() & varTypeMask) {
    case varString:
    case varUString:
    case varOleStr:
      return TValue::Of(aValue.AsString());
    case varBoolean:
      return TValue::Of(aValue.AsBoolean() ? 1.0 : 0.0);
    default:
      return TValue::Of(aValue.AsDouble());
  }
}

// The way back from ValueOf, with the column's kind choosing the number type. The cast to int32_t
// cuts towards zero, 2.9 giving 2, and needs a number within the range of int32_t.
Variant VariantOf(const TValue& aValue, TColumnKind aKind) {
  if (aValue.Kind == TValue::vkNull) return Variant::Null();
  if (aValue.Kind == TValue::vkText) return Variant(aValue.Text);
  if (aKind == ckInt) return Variant(static_cast<int32_t>(aValue.Number));
  return Variant(aValue.Number);
}

// Collects the visible fields first and then walks the table once, so that hidden fields appear
// neither in the rows nor in the column count. aColumns is filled before the walk, which lets an
// empty result still report its width.
std::vector<TRow> ReadProxy(TzbSqlTableProxy& aTable, size_t* aColumns = nullptr) {
  std::vector<TzbSqlFieldProxy*> visible;
  for (int32_t i = 0; i < aTable.FieldCount(); ++i)
    if (!aTable.FieldC(i)->IsHidden()) visible.push_back(aTable.FieldC(i));
  if (aColumns) *aColumns = visible.size();
  std::vector<TRow> rows;
  for (bool more = aTable.First(); more; more = aTable.Next()) {
    TRow row;
    for (TzbSqlFieldProxy* field : visible) row.push_back(ValueOf(field->GetValue(false)));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

// --- Our side ----------------------------------------------------------------------------

TOurSide::TOurSide() {
  // mkdtemp replaces the six X characters in place, so fFolder holds the real folder name
  // afterwards. The engine's temporary files and the database both live there, and the destructor
  // removes them together.
  fFolder = (std::filesystem::temp_directory_path() / "zbsqlcheckXXXXXX").string();
  if (mkdtemp(fFolder.data()) == nullptr) throw EOSError("cannot create " + fFolder, static_cast<uint32_t>(errno));
  fEngine = std::make_unique<TzbServerEngine>(nullptr);
  fEngine->SetMaxRAM(64);
  fEngine->SetTempStoreSize(0);
  fEngine->SetTempStorePath(fFolder);
  fEngine->SetActive(true);
  if (fEngine->State() != zbsStarted) throw Exception("the engine did not start");
  TSession session = OpenSession("check");
  // The context moves into a unique_ptr while the proxy stays a raw pointer that the destructor
  // deletes. The session and database pointers are borrowed from the engine.
  fSession = session.Session;
  fDatabase = session.Database;
  fProxy = session.Proxy;
  fContext.reset(session.Context);
}

TOurSide::~TOurSide() {
  // The order matters: the context was built on the proxy and goes first, and open transactions
  // are rolled back while the database still exists. The engine is stopped and destroyed before
  // its folder is removed, so no files are deleted under a running engine.
  fContext.reset();
  // A rollback undoes one level, so the loop goes on until the level can no longer be read. With
  // three nested levels open it rolls back three times.
  if (fDatabase && fDatabase->TransContext()) {
    int32_t level = 0;
    while (fDatabase->TransactionGetLevel(level) == 0) fDatabase->TransactionRollback();
  }
  delete fProxy;
  fEngine->SetActive(false);
  fEngine.reset();
  std::error_code ignored;
  std::filesystem::remove_all(fFolder, ignored);
}

// Opens the session, then the database over the scratch folder, then the proxy and context over
// that database, each step needing the one before it. Failures are thrown, not returned as
// outcomes. The caller owns Proxy and Context and gives them back through CloseSession.
TOurSide::TSession TOurSide::OpenSession(const std::string& aUser) {
  TSession result;
  TzbAbstractSession* session = nullptr;
  if (const uint32_t code = fEngine->SessionOpen(session, aUser, "check", "127.0.0.1", 10000))
    throw Exception("cannot open a session: error " + std::to_string(code));
  result.Session = static_cast<TzbServerSession*>(session);
  TzbAbstractDatabase* database = nullptr;
  if (const uint32_t code =
          result.Session->DatabaseOpen(database, "Path", fFolder, nullptr, omReadWrite, smShared, 10000))
    throw Exception("cannot open the scratch database: error " + std::to_string(code));
  result.Database = static_cast<TzbServerDatabase*>(database);
  result.Proxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, result.Database, 0);
  result.Context = new TzbSqlContext(result.Proxy, 0, nullptr);
  return result;
}

// The session and its database go with the engine; a transaction left open
// is rolled back.
void TOurSide::CloseSession(TSession& aSession) {
  // Same order as in the destructor: context, open transactions, proxy. The two deleted pointers
  // are set to null, but aSession is one copy of the struct, and other copies still hold the old
  // addresses.
  delete aSession.Context;
  aSession.Context = nullptr;
  if (aSession.Database && aSession.Database->TransContext()) {
    int32_t level = 0;
    while (aSession.Database->TransactionGetLevel(level) == 0) aSession.Database->TransactionRollback();
  }
  delete aSession.Proxy;
  aSession.Proxy = nullptr;
}

TOutcome TOurSide::Begin(const TSession& aSession, bool aSnapshot) {
  return Guarded([&] {
    // A nonzero code from StartTransaction becomes a refusal here, whereas Commit and Rollback
    // below become refusals through the exceptions that Guarded catches.
    if (const uint32_t code = aSession.Proxy->StartTransaction(aSnapshot, false, false))
      return Refusal(code, "cannot start a transaction");
    return TOutcome();
  });
}

TOutcome TOurSide::Commit(const TSession& aSession) {
  return Guarded([&] {
    aSession.Proxy->Commit();
    return TOutcome();
  });
}

TOutcome TOurSide::Rollback(const TSession& aSession) {
  return Guarded([&] {
    aSession.Proxy->AbortTransaction();
    return TOutcome();
  });
}

namespace {

// A NULL or text key matches nothing. Keys compare as doubles, so an int key 5 is found by 5.0.
bool KeyIn(const Variant& aValue, const std::vector<double>& aKeys) {
  const TValue key = ValueOf(aValue);
  return key.Kind == TValue::vkNumber && std::find(aKeys.begin(), aKeys.end(), key.Number) != aKeys.end();
}

}  // namespace

TOutcome TOurSide::UpdateRows(const TTable& aTable, size_t aColumn, double aAdd, const std::vector<double>& aKeys,
                              const TSession& aSession) {
  return Guarded([&] {
    std::unique_ptr<TzbSqlTableProxy> table(
        aSession.Proxy->TableByName(nullptr, "", aTable.Name, "", somWriteShared, true));
    TOutcome outcome;
    for (bool more = table->First(); more; more = table->Next()) {
      // The first column is taken as the key, whatever its name.
      if (!KeyIn(table->FieldC(0)->GetValue(false), aKeys)) continue;
      TzbSqlFieldProxy* field = table->FieldC(static_cast<int32_t>(aColumn));
      const TValue value = ValueOf(field->GetValue(false));
      // NULL plus a number stays NULL, so such a field is left as it is. The row is still written
      // and counted, as an SQL UPDATE would count it: with aAdd 3, the values 5 and NULL become 8
      // and NULL, and Affected is 2.
      if (value.Kind == TValue::vkNumber)
        field->SetValue(VariantOf(TValue::Of(value.Number + aAdd), aTable.Columns[aColumn].Kind), false, false);
      if (const uint32_t code = table->Update()) return Refusal(code, "cannot change a row of " + aTable.Name);
      ++outcome.Affected;
    }
    return outcome;
  });
}

TOutcome TOurSide::DeleteRows(const TTable& aTable, const std::vector<double>& aKeys, const TSession& aSession) {
  return Guarded([&] {
    std::unique_ptr<TzbSqlTableProxy> table(
        aSession.Proxy->TableByName(nullptr, "", aTable.Name, "", somWriteShared, true));
    TOutcome outcome;
    // Each deletion starts the walk again rather than trust the position of
    // a deleted record.
    for (bool more = table->First(); more;) {
      // The walk moves on past rows that do not match. It ends because every restart follows a
      // deletion, which leaves one matching row fewer to find.
      if (!KeyIn(table->FieldC(0)->GetValue(false), aKeys)) {
        more = table->Next();
        continue;
      }
      if (const uint32_t code = table->Delete()) return Refusal(code, "cannot delete a row of " + aTable.Name);
      ++outcome.Affected;
      more = table->First();
    }
    return outcome;
  });
}

TOutcome TOurSide::CreateTable(const TTable& aTable) {
  return Guarded([&] {
    TzbDataDictionary dict;
    for (const TColumn& column : aTable.Columns) {
      // An int column becomes a 32-bit integer, a float a double, and a text column a short string
      // whose length is Units. Units is 0 for a column that declares no length.
      const TzbFieldType type = column.Kind == ckInt ? zbtInt32 : column.Kind == ckFloat ? zbtDouble : zbtShortString;
      dict.FieldsDescriptor()->AddField(column.Name, "", type, column.Units, 0, false);
    }
    dict.RemoveIndicesDescriptor();
    if (const uint32_t code = fDatabase->Folder()->sfTableBuild(false, aTable.Name, "", false, &dict, tsPersistent))
      return Refusal(code, "cannot build table " + aTable.Name);
    return TOutcome();
  });
}

// A null aProxy means the first session's proxy. Row values are matched to fields and column kinds
// by position, so aTable.Columns must describe the stored table in the same order and a row may
// not be longer than it.
TOutcome TOurSide::InsertRows(const TTable& aTable, TzbSqlDatabaseProxy* aProxy) {
  return Guarded([&] {
    std::unique_ptr<TzbSqlTableProxy> table(
        (aProxy ? aProxy : fProxy)->TableByName(nullptr, "", aTable.Name, "", somWriteShared, true));
    TOutcome outcome;
    for (const TRow& row : aTable.Rows) {
      table->Insert();
      for (size_t c = 0; c < row.size(); ++c)
        table->FieldC(static_cast<int32_t>(c))->SetValue(VariantOf(row[c], aTable.Columns[c].Kind), false, false);
      // The new record is written by Post, after its fields are set. A failure ends the loop,
      // leaving the remaining rows unread.
      if (const uint32_t code = table->Post()) return Refusal(code, "cannot add a row to " + aTable.Name);
      ++outcome.Affected;
    }
    return outcome;
  });
}

std::vector<TRow> TOurSide::ReadTable(const TTable& aTable, TzbSqlDatabaseProxy* aProxy) {
  // There is no outcome to put a refusal in, so an exception from opening or reading goes to the
  // caller.
  std::unique_ptr<TzbSqlTableProxy> table(
      (aProxy ? aProxy : fProxy)->TableByName(nullptr, "", aTable.Name, "", somReadOnly, true));
  return ReadProxy(*table);
}

// The pointers are borrowed: TOurSide still owns the proxy and the context. Handing this session
// to CloseSession would delete both, and the destructor would delete them again.
TOurSide::TSession TOurSide::MainSession() const {
  TSession session;
  session.Session = fSession;
  session.Database = fDatabase;
  session.Proxy = fProxy;
  session.Context = fContext.get();
  return session;
}

TOutcome TOurSide::Run(const std::string& aText) { return Run(aText, MainSession()); }

TOutcome TOurSide::Run(const std::string& aText, const TSession& aSession) {
  return Guarded([&] {
    // The compiled statement outlives the reading of its rows: it is declared first and so
    // destroyed after the reader below. Text that does not parse throws here and becomes a refusal
    // through Guarded.
    TzbSqlCompiled compiled(aText);
    compiled.Block->SetDatabase(aSession.Proxy);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    TOutcome outcome;
    if (const uint32_t code = compiled.Statement().Execute(aSession.Context, live, cursor, read, affected))
      return Refusal(code, "the statement failed");
    outcome.Affected = affected;
    // The cast gives null when the statement left no cursor, so HasRows stays false and Affected
    // alone describes the result. A query with no rows still has a cursor and sets HasRows.
    if (auto* result = dynamic_cast<TzbSqlAbstractCursor*>(cursor)) {
      std::unique_ptr<TzbSqlTableProxy> reader(
          zbNew<TzbSqlTableProxy>(nullptr, aSession.Proxy, result, "result", "", somReadOnly, false));
      outcome.HasRows = true;
      outcome.Rows = ReadProxy(*reader, &outcome.Columns);
    }
    return outcome;
  });
}

// --- SQLite -------------------------------------------------------------------------------

TSqliteSide::TSqliteSide() {
  if (sqlite3_open(":memory:", &fDb) != SQLITE_OK) throw Exception("cannot open SQLite in memory");
}

// sqlite3_close refuses to close while prepared statements are open, which is why InsertRows and
// Run finalize theirs before each return that follows a successful prepare.
TSqliteSide::~TSqliteSide() { sqlite3_close(fDb); }

// Builds the text from the declaration: p with id int and s text(8) gives CREATE TABLE p(id
// INTEGER, s TEXT). The text length is dropped, and names go in unquoted, so they must be plain
// identifiers.
TOutcome TSqliteSide::CreateTable(const TTable& aTable) {
  std::string text = "CREATE TABLE " + aTable.Name + "(";
  for (size_t i = 0; i < aTable.Columns.size(); ++i) {
    const TColumn& column = aTable.Columns[i];
    text += (i ? ", " : "") + column.Name +
            (column.Kind == ckInt ? " INTEGER" : column.Kind == ckFloat ? " REAL" : " TEXT");
  }
  return Run(text + ")");
}

TOutcome TSqliteSide::InsertRows(const TTable& aTable) {
  TOutcome outcome;
  if (aTable.Rows.empty()) return outcome;
  std::string text = "INSERT INTO " + aTable.Name + " VALUES(";
  // One placeholder per declared column, three columns giving VALUES(?, ?, ?). The statement is
  // prepared once and run again for each row.
  for (size_t i = 0; i < aTable.Columns.size(); ++i) text += i ? ", ?" : "?";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(fDb, (text + ")").c_str(), -1, &statement, nullptr) != SQLITE_OK)
    return Refusal(static_cast<uint32_t>(sqlite3_errcode(fDb)), sqlite3_errmsg(fDb));
  for (const TRow& row : aTable.Rows) {
    // Reset makes the statement runnable again but keeps the old bindings. Every row therefore
    // needs a value for each column, or the previous row's value would be stored.
    sqlite3_reset(statement);
    for (size_t c = 0; c < row.size(); ++c) {
      // SQLite counts parameters from 1, so column 0 binds at 1.
      const int at = static_cast<int>(c + 1);
      if (row[c].Kind == TValue::vkNull) {
        sqlite3_bind_null(statement, at);
      } else if (row[c].Kind == TValue::vkText) {
        // SQLITE_TRANSIENT makes SQLite take its own copy of the text. The size is passed along,
        // so the length does not depend on a terminating zero.
        sqlite3_bind_text(statement, at, row[c].Text.data(), static_cast<int>(row[c].Text.size()), SQLITE_TRANSIENT);
      } else if (aTable.Columns[c].Kind == ckInt) {
        sqlite3_bind_int64(statement, at, static_cast<sqlite3_int64>(row[c].Number));
      } else {
        sqlite3_bind_double(statement, at, row[c].Number);
      }
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
      // The code and message are read before the statement is finalized, since they describe the
      // connection's latest call.
      TOutcome refused = Refusal(static_cast<uint32_t>(sqlite3_errcode(fDb)), sqlite3_errmsg(fDb));
      sqlite3_finalize(statement);
      return refused;
    }
    ++outcome.Affected;
  }
  sqlite3_finalize(statement);
  return outcome;
}

TOutcome TSqliteSide::Run(const std::string& aText) {
  TOutcome outcome;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(fDb, aText.c_str(), static_cast<int>(aText.size()), &statement, &tail) != SQLITE_OK)
    return Refusal(static_cast<uint32_t>(sqlite3_errcode(fDb)), sqlite3_errmsg(fDb));
  // Text that is empty or holds just a comment prepares without an error but gives no statement.
  // It counts as a refusal here.
  if (!statement) return Refusal(SQLITE_MISUSE, "no statement");
  // The rows this statement changed: sqlite3_changes keeps the count of the
  // last INSERT, UPDATE or DELETE across a CREATE INDEX.
  const sqlite3_int64 changedBefore = sqlite3_total_changes64(fDb);
  const int columns = sqlite3_column_count(statement);
  // A statement with result columns is a query even when it returns no rows. One without columns,
  // such as INSERT, reports Affected instead.
  outcome.HasRows = columns > 0;
  outcome.Columns = static_cast<size_t>(columns);
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    TRow row;
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(statement, c)) {
        case SQLITE_NULL:
          row.push_back(TValue::Null());
          break;
        case SQLITE_INTEGER:
          row.push_back(TValue::Of(static_cast<double>(sqlite3_column_int64(statement, c))));
          break;
        case SQLITE_FLOAT:
          row.push_back(TValue::Of(sqlite3_column_double(statement, c)));
          break;
        default: {
          // The text is asked for before its byte count, because the first call may convert the
          // value and the count has to be that of the converted form. A blob takes this branch too
          // and is compared as text.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          row.push_back(TValue::Of(std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, c)))));
        }
      }
    }
    outcome.Rows.push_back(std::move(row));
  }
  // The loop also ends on an error partway through. The rows read so far are then dropped and the
  // refusal is returned alone.
  if (step != SQLITE_DONE) {
    TOutcome refused = Refusal(static_cast<uint32_t>(sqlite3_errcode(fDb)), sqlite3_errmsg(fDb));
    sqlite3_finalize(statement);
    return refused;
  }
  sqlite3_finalize(statement);
  // The difference of the two running totals belongs to this statement: 40 before and 43 after
  // gives 3, and CREATE TABLE gives 0.
  if (!outcome.HasRows) outcome.Affected = sqlite3_total_changes64(fDb) - changedBefore;
  return outcome;
}

}  // namespace zbSqlCheck
