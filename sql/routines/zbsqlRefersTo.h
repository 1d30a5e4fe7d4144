#pragma once
// Which stored object of a database refers to a routine, a view, a table or
// a column of a table. The triggers, functions, procedures and views of the
// database's routine dictionary are read back one by one and asked whether
// their definitions name it (a CALL or a function call names a routine, a
// FROM item a table or view); for a table or a column, the other tables'
// foreign keys and checks are asked after them. The removing statements
// (DROP ROUTINE, DROP VIEW, DROP TABLE, ALTER TABLE's drop, rename and
// recast) refuse with the first one found, all through this search.
//
// Threads: the search holds the dictionary's lock throughout (nested when
// the caller holds it already, as a DROP does from its existence test to
// the removal).

#include <functional>
#include <string>

#include "sql/routines/zbsqlPSMDictionary.h"

class TzbSqlDatabaseProxy;
class TzbSqlNode;

struct TzbSqlReferrer {
  TzbSqlRoutineKind Kind = TzbSqlRoutineKind::Trigger;
  std::string Name;
};

// A referrer that does not count: the object being removed itself, or the
// procedure whose own body runs the removal. Asked before the referrer is
// read, so a skipped definition is never loaded.
using TzbSqlReferrerSkip = std::function<bool(const TzbSqlReferrer& aReferrer)>;

struct TzbSqlRefersToSearch {
  // A routine, view or table name; with HasColumn the column Column of the
  // table Name.
  std::string Name;
  std::string Column;
  bool HasColumn = false;
  TzbSqlReferrerSkip Skip;  // none: every stored object counts
};

// The first referrer, by kind in the order trigger, function, procedure,
// view, and within a kind in the dictionary's name order; False when none
// (also in dmDisabled). Every referrer that is not skipped is looked at, so
// a skipped one never hides a later one. A stored definition that cannot be
// read raises, except a view in a search without a column (a view that
// cannot be read refers to no table).
bool zbSqlFindReferrer(TzbSqlPSMDictionary& aDictionary, const TzbSqlRefersToSearch& aSearch,
                       TzbSqlReferrer& aFound);

// "trigger", "user-defined function", "stored procedure" or "view".
const char* zbSqlReferrerText(TzbSqlRoutineKind aKind);

// With a referrer found, raises EzbInternalSQLException "The <aWhat>
// \"<aWho>\" cannot be <aVerb>. It is referred to from the <kind>
// \"<referrer>\"", e.g. aWhat "routine", aWho "p", aVerb "dropped"; for a
// column aWhat "column" and aWho "t.c".
void zbSqlRefuseWhenReferred(TzbSqlPSMDictionary& aDictionary, const TzbSqlRefersToSearch& aSearch,
                             const std::string& aWhat, const std::string& aWho, const std::string& aVerb);

// The same for another table of aDatabase whose foreign key or check refers
// to the table (or column) searched for; aFrom stands before that table's
// name ("the table"; DROP VIEW's text says "The table"). Skip is not asked.
void zbSqlRefuseWhenTableRefers(TzbSqlDatabaseProxy& aDatabase, const TzbSqlRefersToSearch& aSearch,
                                const std::string& aWhat, const std::string& aWho, const std::string& aVerb,
                                const char* aFrom = "the table");

// Both in turn: the routine dictionary of aDatabase (when it has one), then
// its tables.
void zbSqlRefuseWhenAnyRefers(TzbSqlDatabaseProxy& aDatabase, const TzbSqlRefersToSearch& aSearch,
                              const std::string& aWhat, const std::string& aWho, const std::string& aVerb,
                              const char* aTableFrom = "the table");

// The name of the nearest CREATE PROCEDURE on aNode's parent chain (the
// stored procedure whose body aNode runs in); empty when there is none.
std::string zbSqlEnclosingProcedureName(const TzbSqlNode& aNode);
