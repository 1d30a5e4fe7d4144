#pragma once
// The two sides a statement runs on: a scratch database of our engine,
// reached through the tree builder, the statement block and the database
// proxy, and an SQLite database in memory holding the same rows.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/sqlcheck/zbSqlCheckScript.h"

class TzbServerEngine;
class TzbServerSession;
class TzbServerDatabase;
class TzbSqlDatabaseProxy;
class TzbSqlContext;

namespace zbSqlCheck {

// What a statement gave: its rows, or the count of rows it changed, or its
// refusal with the code and text of the error.
struct TOutcome {
  bool Refused = false;
  uint32_t Code = 0;
  std::string Error;
  bool HasRows = false;
  size_t Columns = 0;
  std::vector<TRow> Rows;
  int64_t Affected = 0;
};

// Our engine over a fresh folder, with one session and its database.
class TOurSide {
 public:
  TOurSide();
  ~TOurSide();
  TOurSide(const TOurSide&) = delete;
  TOurSide& operator=(const TOurSide&) = delete;

  // Refused when the table cannot be made.
  TOutcome CreateTable(const TTable& aTable);
  TOutcome InsertRows(const TTable& aTable, TzbSqlDatabaseProxy* aProxy = nullptr);
  TOutcome Run(const std::string& aText);

  // A second session on the same database, for work beside the first.
  struct TSession {
    TzbServerSession* Session = nullptr;
    TzbServerDatabase* Database = nullptr;
    TzbSqlDatabaseProxy* Proxy = nullptr;
    TzbSqlContext* Context = nullptr;
  };
  TSession OpenSession(const std::string& aUser);
  // The first session, the one Run uses.
  TSession MainSession() const;
  void CloseSession(TSession& aSession);
  // A statement run in aSession.
  TOutcome Run(const std::string& aText, const TSession& aSession);
  // Transactions of aSession: a start while one runs opens a nested level;
  // a rollback undoes the innermost level.
  TOutcome Begin(const TSession& aSession, bool aSnapshot);
  TOutcome Commit(const TSession& aSession);
  TOutcome Rollback(const TSession& aSession);
  // Adds aAdd to column aColumn of the rows whose first column holds one of
  // aKeys, or deletes those rows; Affected counts them.
  TOutcome UpdateRows(const TTable& aTable, size_t aColumn, double aAdd, const std::vector<double>& aKeys,
                      const TSession& aSession);
  TOutcome DeleteRows(const TTable& aTable, const std::vector<double>& aKeys, const TSession& aSession);
  // The rows of a table read through a proxy, in stored order.
  std::vector<TRow> ReadTable(const TTable& aTable, TzbSqlDatabaseProxy* aProxy = nullptr);

 private:
  std::string fFolder;
  std::unique_ptr<TzbServerEngine> fEngine;
  TzbServerSession* fSession = nullptr;
  TzbServerDatabase* fDatabase = nullptr;
  TzbSqlDatabaseProxy* fProxy = nullptr;
  std::unique_ptr<TzbSqlContext> fContext;
};

class TSqliteSide {
 public:
  TSqliteSide();
  ~TSqliteSide();
  TSqliteSide(const TSqliteSide&) = delete;
  TSqliteSide& operator=(const TSqliteSide&) = delete;

  TOutcome CreateTable(const TTable& aTable);
  TOutcome InsertRows(const TTable& aTable);
  TOutcome Run(const std::string& aText);

 private:
  sqlite3* fDb = nullptr;
};

}  // namespace zbSqlCheck
