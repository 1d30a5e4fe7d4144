/*
 * Reads a check script into a TScript: an ordered list of steps that declare a table, add rows or
 * hold one statement, next to a list of errors. ReadScript and ReadScriptText both go through
 * ReadLines, which cuts the input into bounded lines for one TReader and calls Finish after the
 * last. The reader parses '@' directives with a TLineReader and gathers other lines into
 * statements; marks wait until a statement takes them. A bad line adds an error and reading goes
 * on, so a script with errors can still hold steps. GenerateRows makes repeatable rows from a
 * seed, and SqliteText turns a leading TOP into LIMIT.
 */
#include "tools/sqlcheck/zbSqlCheckScript.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace zbSqlCheck {

namespace {

// The casts to unsigned char here and below are needed because the cctype functions are undefined
// for negative char values, which bytes above 127 can be.
std::string Trim(const std::string& aText) {
  size_t first = 0, last = aText.size();
  while (first < last && std::isspace(static_cast<unsigned char>(aText[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(aText[last - 1]))) --last;
  return aText.substr(first, last - first);
}

std::string Lower(std::string aText) {
  for (char& c : aText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return aText;
}

bool IsName(const std::string& aText) {
  // Word yields just letters, digits and '_', so for its results this catches an empty word, a
  // leading digit and a length over 64.
  if (aText.empty() || aText.size() > 64 || !(std::isalpha(static_cast<unsigned char>(aText[0])) || aText[0] == '_'))
    return false;
  for (char c : aText)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// A cursor over one line of values or declarations.
class TLineReader {
 public:
  // Keeps a reference, not a copy: the string must outlive the reader, so a temporary must not be
  // passed.
  explicit TLineReader(const std::string& aText) : fText(aText) {}
  void Skip() {
    while (fAt < fText.size() && std::isspace(static_cast<unsigned char>(fText[fAt]))) ++fAt;
  }
  bool AtEnd() {
    Skip();
    return fAt >= fText.size();
  }
  // Skips blanks, then consumes aChar if it comes next. On a mismatch the character stays for the
  // next call, which lets callers test for optional parts.
  bool Take(char aChar) {
    Skip();
    if (fAt < fText.size() && fText[fAt] == aChar) {
      ++fAt;
      return true;
    }
    return false;
  }
  // Gives an empty string when no name character follows; callers treat that as a missing word.
  std::string Word() {
    Skip();
    const size_t from = fAt;
    while (fAt < fText.size() && (std::isalnum(static_cast<unsigned char>(fText[fAt])) || fText[fAt] == '_')) ++fAt;
    return fText.substr(from, fAt - from);
  }
  // A literal: NULL, a number or a quoted text with '' for a quote.
  std::optional<TValue> Value() {
    Skip();
    if (fAt >= fText.size()) return std::nullopt;
    if (fText[fAt] == '\'') {
      std::string text;
      for (++fAt; fAt < fText.size(); ++fAt) {
        if (fText[fAt] == '\'') {
          // A doubled quote stands for one and does not end the text: 'it''s' gives it's.
          if (fAt + 1 < fText.size() && fText[fAt + 1] == '\'') {
            text += '\'';
            ++fAt;
            continue;
          }
          ++fAt;
          return TValue::Of(text);
        }
        text += fText[fAt];
      }
      // The line ended before the closing quote.
      return std::nullopt;
    }
    // Letters are taken along with digits, so 12abc is read as one word and refused as a whole
    // instead of passing as 12 with a rest.
    const size_t from = fAt;
    if (fText[fAt] == '-' || fText[fAt] == '+') ++fAt;
    while (fAt < fText.size() && (std::isalnum(static_cast<unsigned char>(fText[fAt])) || fText[fAt] == '.')) ++fAt;
    const std::string word = fText.substr(from, fAt - from);
    if (Lower(word) == "null") return TValue::Null();
    char* end = nullptr;
    const double number = std::strtod(word.c_str(), &end);
    // strtod must use up the whole word. The isfinite test refuses inf, nan and overflows such as
    // 1e400, so later range checks never meet them.
    if (word.empty() || end != word.c_str() + word.size() || !std::isfinite(number)) return std::nullopt;
    return TValue::Of(number);
  }
  std::string Rest() { return Trim(fText.substr(std::min(fAt, fText.size()))); }
  size_t At() const { return fAt; }

 private:
  const std::string& fText;
  size_t fAt = 0;
};

// Holds the state between lines: the statement being gathered, the marks waiting for it and the
// totals checked against the limits. Lines must come in script order, since rows need a table
// declared before them.
class TReader {
 public:
  explicit TReader(TScript& aScript) : fScript(aScript) {}

  void Line(size_t aNumber, const std::string& aRaw) {
    fLine = aNumber;
    if (aRaw.size() > MaxLineLength) {
      Error(ceLineTooLong, "line longer than " + std::to_string(MaxLineLength) + " bytes");
      return;
    }
    const std::string line = Trim(aRaw);
    // An open statement comes first: inside it, lines starting with '#', '--' or '@' and blank
    // lines are statement text, not comments or directives.
    if (!fPending.empty()) {
      Continue(line);
      return;
    }
    if (line.empty() || line[0] == '#' || line.rfind("--", 0) == 0) return;
    if (line[0] == '@') {
      Directive(line);
      return;
    }
    fStatementLine = fLine;
    Continue(line);
  }

  // Reports what the end of the input cuts off: a statement still open, or marks that no statement
  // took.
  void Finish() {
    if (!fPending.empty()) {
      // Error reports fLine, so it is moved back to where the statement began.
      fLine = fStatementLine;
      Error(ceBadTable, "statement without its closing ';'");
      fPending.clear();
    }
    if (fMarks.Any()) Error(ceMarkWithoutStatement, "mark at the end of the script with no statement after it");
  }

 private:
  void Error(TCheckError aCode, const std::string& aText) { fScript.Errors.push_back({fLine, aCode, aText}); }

  // Adds one trimmed line to the open statement and closes it when that line ends with ';'. A ';'
  // within a line does not split it: "SELECT a" and "FROM t;" give one step with the text "SELECT
  // a\nFROM t".
  void Continue(const std::string& aLine) {
    if (fPending.size() + aLine.size() + 1 > MaxStatementLength) {
      fLine = fStatementLine;
      Error(ceStatementTooLong, "statement longer than " + std::to_string(MaxStatementLength) + " bytes");
      fPending.clear();
      fMarks = {};
      // Unless this line already ends the statement, the lines that follow must be dropped up to
      // the one ending with ';', or the tail would be taken for a new statement.
      fSkipping = aLine.empty() || aLine.back() != ';';
      return;
    }
    if (fSkipping) {
      fSkipping = aLine.empty() || aLine.back() != ';';
      return;
    }
    fPending += (fPending.empty() ? "" : "\n") + aLine;
    if (fPending.back() != ';') return;
    fPending.pop_back();
    TStep step;
    step.Kind = TStep::skStatement;
    step.Line = fStatementLine;
    step.Text = Trim(fPending);
    step.Marks = fMarks;
    fPending.clear();
    // Marks apply to one statement, so they are cleared once the step has its copy.
    fMarks = {};
    fScript.Steps.push_back(std::move(step));
  }

  // Names match without regard to case. Rows steps carry a table name too, so the kind is checked
  // as well. The pointer goes into fScript.Steps and is good only until the next step is pushed.
  const TTable* Find(const std::string& aName) const {
    for (const TStep& step : fScript.Steps)
      if (step.Kind == TStep::skTable && Lower(step.Table.Name) == Lower(aName)) return &step.Table;
    return nullptr;
  }

  void Directive(const std::string& aLine) {
    TLineReader reader(aLine);
    reader.Take('@');
    const std::string word = Lower(reader.Word());
    if (word == "table") return Table(reader);
    if (word == "row") return Row(reader);
    if (word == "generate") return Generate(reader);
    const std::string rest = reader.Rest();
    // The marks from here on are just stored; a repeated one replaces the earlier, and table or
    // row directives in between do not clear them.
    if (word == "ordered" && rest.empty()) {
      fMarks.Ordered = true;
    } else if (word == "sqlite" && !rest.empty()) {
      fMarks.Sqlite = rest.back() == ';' ? Trim(rest.substr(0, rest.size() - 1)) : rest;
    } else if (word == "refused" && !rest.empty()) {
      fMarks.Refused = rest;
    } else if (word == "dialect" && !rest.empty()) {
      fMarks.Dialect = rest;
    } else {
      Error(ceUnknownDirective, "unknown directive or missing reason: @" + word);
    }
  }

  // Parses name(column type, ...) and pushes the step only when the whole line is good. After an
  // error nothing is declared, so later rows for that name are reported as an unknown table.
  void Table(TLineReader& aReader) {
    TTable table;
    table.Name = aReader.Word();
    if (!IsName(table.Name)) return Error(ceBadTable, "table name expected");
    if (Find(table.Name)) return Error(ceBadTable, "table " + table.Name + " is declared twice");
    if (fTables >= MaxTables) return Error(ceLimit, "more than " + std::to_string(MaxTables) + " tables");
    if (!aReader.Take('(')) return Error(ceBadTable, "'(' expected after the table name");
    do {
      TColumn column;
      column.Name = aReader.Word();
      const std::string type = Lower(aReader.Word());
      if (!IsName(column.Name)) return Error(ceBadTable, "column name expected");
      for (const TColumn& other : table.Columns)
        if (Lower(other.Name) == Lower(column.Name)) return Error(ceBadTable, "column " + column.Name + " twice");
      if (type == "int") {
        column.Kind = ckInt;
      } else if (type == "float") {
        column.Kind = ckFloat;
      } else if (type == "text") {
        column.Kind = ckText;
        // Without '(' the length stays empty and fails the same test as a bad one. The range is
        // checked before the cast to int32_t below.
        const std::optional<TValue> units = aReader.Take('(') ? aReader.Value() : std::nullopt;
        if (!units || units->Kind != TValue::vkNumber || units->Number < 1 || units->Number > MaxTextUnits ||
            !aReader.Take(')'))
          return Error(ceBadTable, "text needs its length from 1 to " + std::to_string(MaxTextUnits));
        column.Units = static_cast<int32_t>(units->Number);
      } else {
        return Error(ceBadTable, "column type int, float or text(n) expected");
      }
      if (table.Columns.size() >= MaxColumns) return Error(ceLimit, "more than " + std::to_string(MaxColumns) + " columns");
      table.Columns.push_back(column);
    } while (aReader.Take(','));
    if (!aReader.Take(')') || !aReader.AtEnd()) return Error(ceBadTable, "')' expected at the end");
    ++fTables;
    TStep step;
    step.Kind = TStep::skTable;
    step.Line = fLine;
    step.Table = std::move(table);
    fScript.Steps.push_back(std::move(step));
  }

  // The step that adds rows to aName, merged with the one before it.
  TStep& RowsOf(const TTable& aDeclared) {
    // A copy: the step pushed below may move the declaration.
    const TTable aTable{aDeclared.Name, aDeclared.Columns, {}};
    // Rows for the same table in a row share one step, while a statement or another table between
    // them starts a new one, which keeps the script's order. The exact comparison is enough, as
    // both names are copied from the declaration.
    if (fScript.Steps.empty() || fScript.Steps.back().Kind != TStep::skRows ||
        fScript.Steps.back().Table.Name != aTable.Name) {
      TStep step;
      step.Kind = TStep::skRows;
      step.Line = fLine;
      step.Table.Name = aTable.Name;
      step.Table.Columns = aTable.Columns;
      fScript.Steps.push_back(std::move(step));
    }
    return fScript.Steps.back();
  }

  // Counts the rows as well as checking them, so it is called once, after the other checks. A
  // refused request leaves the total unchanged.
  bool RoomFor(size_t aRows) {
    if (fRows + aRows > MaxRows) {
      Error(ceLimit, "more than " + std::to_string(MaxRows) + " rows in the script");
      return false;
    }
    fRows += aRows;
    return true;
  }

  void Row(TLineReader& aReader) {
    const std::string name = aReader.Word();
    const TTable* table = Find(name);
    if (!table) return Error(ceUnknownTable, "no table " + name + " is declared");
    TRow row;
    do {
      std::optional<TValue> value = aReader.Value();
      if (!value) return Error(ceBadRow, "value expected: NULL, a number or a quoted text");
      // Must come before the column is looked up, since row.size() is the index.
      if (row.size() >= table->Columns.size()) return Error(ceBadRow, "more values than columns");
      const TColumn& column = table->Columns[row.size()];
      // NULL passes for any column. Text length is counted in bytes.
      if (value->Kind == TValue::vkText && (column.Kind != ckText || value->Text.size() > size_t(column.Units)))
        return Error(ceBadRow, "text does not fit column " + column.Name);
      if (value->Kind == TValue::vkNumber && column.Kind == ckText)
        return Error(ceBadRow, "number given for text column " + column.Name);
      // Whole numbers from -2147483647 to 2147483647 pass, however written: 1e3 is taken as 1000,
      // 2.5 is refused.
      if (value->Kind == TValue::vkNumber && column.Kind == ckInt &&
          (value->Number != std::floor(value->Number) || std::fabs(value->Number) > 2147483647.0))
        return Error(ceBadRow, "integer expected for column " + column.Name);
      row.push_back(*value);
    } while (aReader.Take(','));
    if (!aReader.AtEnd()) return Error(ceBadRow, "',' or the end of the line expected");
    if (row.size() != table->Columns.size()) return Error(ceBadRow, "fewer values than columns");
    if (!RoomFor(1)) return;
    RowsOf(*table).Table.Rows.push_back(std::move(row));
  }

  void Generate(TLineReader& aReader) {
    const std::string name = aReader.Word();
    const TTable* table = Find(name);
    if (!table) return Error(ceUnknownTable, "no table " + name + " is declared");
    const std::optional<TValue> count = aReader.Value();
    const std::optional<TValue> seed = aReader.Value();
    // Both numbers are bounded before the casts below; 4294967295 is the largest uint32_t.
    if (!count || !seed || count->Kind != TValue::vkNumber || seed->Kind != TValue::vkNumber || count->Number < 0 ||
        count->Number > double(MaxRows) || seed->Number < 0 || seed->Number > 4294967295.0 || !aReader.AtEnd())
      return Error(ceBadGenerate, "@generate <table> <rows> <seed> expected");
    const auto rows = static_cast<size_t>(count->Number);
    if (!RoomFor(rows)) return;
    // Must run before RowsOf, which may push a step and leave table dangling.
    std::vector<TRow> generated = GenerateRows(*table, rows, static_cast<uint32_t>(seed->Number));
    std::vector<TRow>& into = RowsOf(*table).Table.Rows;
    for (TRow& row : generated) into.push_back(std::move(row));
  }

  TScript& fScript;
  size_t fLine = 0;
  size_t fStatementLine = 0;
  size_t fTables = 0;
  size_t fRows = 0;
  std::string fPending;
  bool fSkipping = false;
  TMarks fMarks;
};

void ReadLines(TScript& aScript, std::istream& aInput) {
  TReader reader(aScript);
  std::string line;
  size_t number = 0;
  // Lines are read in bounded pieces, so that a file without line ends
  // does not become one huge string.
  while (aInput.good()) {
    line.clear();
    bool tooLong = false;
    char c;
    while (aInput.get(c) && c != '\n') {
      // Keeps up to one character more than the limit. That lets Line see that a line is too long,
      // and leaves room for the '\r' of a line that just fits.
      if (line.size() <= MaxLineLength) {
        line += c;
      } else {
        tooLong = true;
      }
    }
    // After a final line end there is no further line to count; a last line without one is still
    // read.
    if (!aInput && line.empty() && !tooLong) break;
    if (++number > MaxLines) {
      aScript.Errors.push_back({number, ceTooManyLines, "more than " + std::to_string(MaxLines) + " lines"});
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    reader.Line(number, line);
  }
  reader.Finish();
}

}  // namespace

std::string TValue::Show() const {
  if (Kind == vkNull) return "NULL";
  if (Kind == vkText) return "'" + Text + "'";
  char buffer[40];
  // Twelve significant digits hide small rounding differences, so 0.1 + 0.2 shows as 0.3. The test
  // turns -0 into 0.
  std::snprintf(buffer, sizeof(buffer), "%.12g", Number == 0 ? 0.0 : Number);
  return buffer;
}

// Differs from Show in doubling quotes inside text, so it's becomes 'it''s'.
std::string TValue::SqlLiteral() const {
  if (Kind != vkText) return Show();
  std::string text = "'";
  for (char c : Text) text += c == '\'' ? std::string("''") : std::string(1, c);
  return text + "'";
}

TScript ReadScript(const std::string& aPath) {
  TScript script;
  script.Name = aPath;
  // Binary mode leaves line ends as they are; ReadLines drops the '\r' itself.
  std::ifstream input(aPath, std::ios::binary);
  if (!input) {
    script.Errors.push_back({0, ceCannotOpen, "cannot open " + aPath});
    return script;
  }
  ReadLines(script, input);
  return script;
}

TScript ReadScriptText(const std::string& aName, const std::string& aText) {
  TScript script;
  script.Name = aName;
  std::istringstream input(aText);
  ReadLines(script, input);
  return script;
}

std::vector<TRow> GenerateRows(const TTable& aTable, size_t aCount, uint32_t aSeed) {
  std::mt19937 random(aSeed);
  // The standard fixes the sequence of mt19937 but not the results of its distributions, so the
  // plain remainder gives the same rows with every library. The signed result lets callers
  // subtract below zero. Adding, removing or reordering a pick changes the rows made from existing
  // seeds.
  const auto pick = [&](uint32_t aRange) { return static_cast<int32_t>(random() % aRange); };
  std::vector<TRow> rows;
  for (size_t r = 0; r < aCount; ++r) {
    TRow row;
    for (size_t c = 0; c < aTable.Columns.size(); ++c) {
      const TColumn& column = aTable.Columns[c];
      // The first column is a unique key, the others few values and NULLs.
      if (c == 0 && column.Kind == ckInt) {
        row.push_back(TValue::Of(double(r + 1)));
      } else if (pick(6) == 0) {
        row.push_back(TValue::Null());
      } else if (column.Kind == ckInt) {
        // Gives -2 to 4.
        row.push_back(TValue::Of(double(pick(7) - 2)));
      } else if (column.Kind == ckFloat) {
        // Gives -1 to 1 in steps of 0.25, which a double holds exactly.
        row.push_back(TValue::Of(double(pick(9) - 4) / 4));
      } else {
        static const char* const texts[] = {"a", "b", "ab", "B", "", "ba"};
        std::string text = texts[pick(6)];
        // Cut to the column's length, as Row would refuse longer text: for text(1), "ab" becomes
        // "a".
        if (text.size() > size_t(column.Units)) text.resize(size_t(column.Units));
        row.push_back(TValue::Of(text));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Returns the text unchanged unless it starts with SELECT, an optional DISTINCT and a TOP with
// plain numbers. "SELECT DISTINCT TOP 5, 11 a FROM t" becomes "SELECT DISTINCT a FROM t LIMIT 5
// OFFSET 10".
std::string SqliteText(const std::string& aOurs) {
  TLineReader reader(aOurs);
  if (Lower(reader.Word()) != "select") return aOurs;
  std::string text;
  // The position after SELECT [DISTINCT].
  size_t at = aOurs.find_first_not_of(" \t\n", 6);
  std::string head = "SELECT ";
  if (at != std::string::npos && Lower(aOurs.substr(at, 9)) == "distinct ") {
    head += "DISTINCT ";
    at = aOurs.find_first_not_of(" \t\n", at + 9);
  }
  if (at == std::string::npos || Lower(aOurs.substr(at, 4)) != "top ") return aOurs;
  // A named string, because the reader below refers to it.
  const std::string rest = aOurs.substr(at + 4);
  TLineReader numbers(rest);
  const std::optional<TValue> count = numbers.Value();
  if (!count || count->Kind != TValue::vkNumber) return aOurs;
  std::optional<TValue> start;
  if (numbers.Take(',')) {
    start = numbers.Value();
    if (!start || start->Kind != TValue::vkNumber) return aOurs;
  }
  // Taken before the next word is read, so that testing for PERCENT does not lose the first word
  // of the select list.
  const size_t select = numbers.At();
  if (Lower(numbers.Word()) == "percent") return aOurs;
  const std::string after = Trim(rest.substr(select));
  text = head + after + " LIMIT " + count->Show();
  // The start counts from 1 and OFFSET from 0, so 11 gives OFFSET 10.
  if (start) text += " OFFSET " + TValue::Of(start->Number - 1).Show();
  return text;
}

}  // namespace zbSqlCheck
