#pragma once
// The script of the SQL checker: tables declared in a small header, the rows
// they hold, and statements with their marks, read line by line from a file
// named on the command line.
//
//   # a comment                              blank lines and comments are skipped
//   @table p (id int, x int, f float, s text(8))
//   @row p 1, 2, NULL, 'it''s'
//   @generate p 30 7                         30 rows of small values, NULLs and duplicates, seed 7
//   @ordered                                 the next statement's ORDER BY is over a unique key
//   @sqlite SELECT ... LIMIT 2               SQLite's own text of the next statement
//   @refused <reason>                        this side refuses the next statement today
//   @dialect <reason>                        a refusal by one side only is deliberate
//   SELECT ... ;                             a statement, ending with ';' at the end of a line
//
// Limits keep a bad file from growing without bound: lines, statement
// length, tables, columns and rows are checked as they are read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zbSqlCheck {

inline constexpr size_t MaxLineLength = 4096;
inline constexpr size_t MaxLines = 100000;
inline constexpr size_t MaxStatementLength = 65536;
inline constexpr size_t MaxTables = 64;
inline constexpr size_t MaxColumns = 64;
inline constexpr size_t MaxRows = 100000;
inline constexpr int32_t MaxTextUnits = 255;

// The runner's own error codes, printed with each report.
enum TCheckError : uint32_t {
  ceNone = 0,
  ceLineTooLong = 1,
  ceTooManyLines = 2,
  ceUnknownDirective = 3,
  ceBadTable = 4,
  ceBadRow = 5,
  ceUnknownTable = 6,
  ceStatementTooLong = 7,
  ceMarkWithoutStatement = 8,
  ceBadGenerate = 9,
  ceLimit = 10,
  ceMismatch = 20,
  ceRefusalMismatch = 21,
  ceBothRefused = 22,
  ceCannotOpen = 30,
};

enum TColumnKind { ckInt, ckFloat, ckText };

struct TColumn {
  std::string Name;
  TColumnKind Kind = ckInt;
  int32_t Units = 0;  // text length
};

// A value as both sides compare it: NULL, a number by value, or text.
struct TValue {
  enum TKind { vkNull, vkNumber, vkText } Kind = vkNull;
  double Number = 0;
  std::string Text;

  static TValue Null() { return {}; }
  static TValue Of(double aNumber) { return {vkNumber, aNumber, {}}; }
  static TValue Of(std::string aText) { return {vkText, 0, std::move(aText)}; }
  std::string Show() const;      // as a report prints it
  std::string SqlLiteral() const;  // as a statement writes it
};
using TRow = std::vector<TValue>;

struct TTable {
  std::string Name;
  std::vector<TColumn> Columns;
  std::vector<TRow> Rows;
};

// A mark set before a statement.
struct TMarks {
  bool Ordered = false;
  std::optional<std::string> Sqlite;
  std::optional<std::string> Refused;
  std::optional<std::string> Dialect;
  bool Any() const { return Ordered || Sqlite || Refused || Dialect; }
};

// One step of a script, in the order the lines give them.
struct TStep {
  enum TKind { skTable, skRows, skStatement } Kind = skStatement;
  size_t Line = 0;
  TTable Table;         // skTable: the declaration; skRows: the table's name and the rows to add
  std::string Text;     // skStatement
  TMarks Marks;
};

struct TScriptError {
  size_t Line;
  TCheckError Code;
  std::string Text;
};

struct TScript {
  std::string Name;
  std::vector<TStep> Steps;
  std::vector<TScriptError> Errors;
};

// Reads aPath; what does not read is kept in Errors and the rest goes on.
TScript ReadScript(const std::string& aPath);
// The same from text, for the generated mode and for reports.
TScript ReadScriptText(const std::string& aName, const std::string& aText);

// Small random rows for aTable: values from a few, NULL now and then, so
// that rows repeat.
std::vector<TRow> GenerateRows(const TTable& aTable, size_t aCount, uint32_t aSeed);

// SQLite's text for one of ours: a leading TOP n[, s] becomes LIMIT n
// OFFSET s - 1 at the end.
std::string SqliteText(const std::string& aOurs);

}  // namespace zbSqlCheck
