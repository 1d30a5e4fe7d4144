// The SQL checker: runs each statement of the scripts named on the command
// line through our engine and through SQLite on equal tables, and reports
// every difference of rows, row counts or refusals with the statement's
// line. With --generate it makes random queries over random small tables
// from a fixed seed instead, checks each against SQLite and, for some, the
// partition of their rows by a predicate, and shrinks a failing one before
// reporting it (see "The generated mode").
//
//   zb_sqlcheck SCRIPT...
//   zb_sqlcheck --generate SEED [--count N] [--seconds S]
//   zb_sqlcheck --sessions SEED SCRIPT...
//
// With --sessions a second session changes the tables in transactions while
// the first runs the script's statements (see RunSessions).
//
// The exit status is 0 when every statement agreed and every line read.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <unistd.h>

#if defined(ZB_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif

#include "tools/sqlcheck/zbSqlCheckScript.h"
#include "tools/sqlcheck/zbSqlCheckSides.h"

namespace zbSqlCheck {
namespace {

using TClock = std::chrono::steady_clock;

std::string RowText(const TRow& aRow) {
  std::string text;
  for (size_t i = 0; i < aRow.size(); ++i) text += (i ? " | " : "") + aRow[i].Show();
  return text;
}

// The difference of two outcomes, empty when they agree.
std::string Difference(const TOutcome& aOurs, const TOutcome& aTheirs, bool aOrdered) {
  if (aOurs.HasRows != aTheirs.HasRows) return "one side gave rows, the other a row count";
  if (!aOurs.HasRows)
    return aOurs.Affected == aTheirs.Affected ? std::string()
                                              : "rows changed: ours " + std::to_string(aOurs.Affected) + ", SQLite " +
                                                    std::to_string(aTheirs.Affected);
  if (aOurs.Columns != aTheirs.Columns)
    return "columns: ours " + std::to_string(aOurs.Columns) + ", SQLite " + std::to_string(aTheirs.Columns);
  std::vector<std::string> ours, theirs;
  for (const TRow& row : aOurs.Rows) ours.push_back(RowText(row));
  for (const TRow& row : aTheirs.Rows) theirs.push_back(RowText(row));
  if (aOrdered) {
    if (ours == theirs) return {};
    size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
    return "rows differ from row " + std::to_string(at + 1) + ": ours " +
           (at < ours.size() ? "(" + ours[at] + ")" : "end") + ", SQLite " +
           (at < theirs.size() ? "(" + theirs[at] + ")" : "end") + "; ours " + std::to_string(ours.size()) +
           " rows, SQLite " + std::to_string(theirs.size());
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  if (ours == theirs) return {};
  std::vector<std::string> onlyOurs, onlyTheirs;
  std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(onlyOurs));
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(onlyTheirs));
  std::string text = "ours " + std::to_string(ours.size()) + " rows, SQLite " + std::to_string(theirs.size());
  const auto list = [&](const char* aWho, const std::vector<std::string>& aRows) {
    for (size_t i = 0; i < aRows.size() && i < 5; ++i) text += std::string("\n    only ") + aWho + ": (" + aRows[i] + ")";
    if (aRows.size() > 5) text += "\n    ...";
  };
  list("ours", onlyOurs);
  list("SQLite", onlyTheirs);
  return text;
}

std::string RefusalText(const TOutcome& aOutcome) {
  return "[" + std::to_string(aOutcome.Code) + "] " + aOutcome.Error;
}

// The statement our side runs, printed when the process dies in it (a
// sanitizer's report, which names no statement, ends there).
std::string gInFlight;
void PrintInFlight() {
  const std::string text = "zb_sqlcheck: died running: " + gInFlight + "\n";
  [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
}

// The two sides with the time each spent on statements.
struct TPair {
  TOurSide Ours;
  TSqliteSide Theirs;
  TClock::duration OurTime{};
  TClock::duration TheirTime{};

  TOutcome RunOurs(const std::string& aText) {
    gInFlight = aText;
    const TClock::time_point start = TClock::now();
    TOutcome outcome = Ours.Run(aText);
    OurTime += TClock::now() - start;
    return outcome;
  }
  TOutcome RunTheirs(const std::string& aText) {
    const TClock::time_point start = TClock::now();
    TOutcome outcome = Theirs.Run(aText);
    TheirTime += TClock::now() - start;
    return outcome;
  }
  bool Setup(const TTable& aTable, bool aCreate, std::string& aError) {
    const TOutcome ours = aCreate ? Ours.CreateTable(aTable) : Ours.InsertRows(aTable);
    const TOutcome theirs = aCreate ? Theirs.CreateTable(aTable) : Theirs.InsertRows(aTable);
    if (ours.Refused) aError = "ours refused setting up " + aTable.Name + ": " + RefusalText(ours);
    if (theirs.Refused) aError = "SQLite refused setting up " + aTable.Name + ": " + RefusalText(theirs);
    return !ours.Refused && !theirs.Refused;
  }
};

struct TTally {
  size_t Statements = 0;
  size_t Failures = 0;
};

void Report(const std::string& aWhere, TCheckError aCode, const std::string& aText) {
  std::cout << aWhere << ": error " << aCode << ": " << aText << "\n";
}

// Runs one statement of a script on both sides and reports what differs.
void RunStatement(TPair& aPair, const TScript& aScript, const TStep& aStep, TTally& aTally) {
  const std::string where = aScript.Name + ":" + std::to_string(aStep.Line);
  const TMarks& marks = aStep.Marks;
  ++aTally.Statements;
  const TOutcome ours = aPair.RunOurs(aStep.Text);
  if (marks.Refused) {
    // Refused here today; SQLite does not run it either, so that the two
    // databases stay equal.
    if (ours.Refused) {
      std::cout << where << ": refused here as expected (" << *marks.Refused << "): " << RefusalText(ours) << "\n";
      return;
    }
    std::cout << where << ": runs now although marked refused (" << *marks.Refused << "); compared with SQLite\n";
  }
  const std::string theirText = marks.Sqlite ? *marks.Sqlite : SqliteText(aStep.Text);
  const TOutcome theirs = aPair.RunTheirs(theirText);
  if (marks.Dialect) std::cout << where << ": dialect-specific: " << *marks.Dialect << "\n";
  if (ours.Refused && theirs.Refused) {
    Report(where, ceBothRefused,
           "both sides refuse: ours " + RefusalText(ours) + "; SQLite " + RefusalText(theirs) + "\n  " + aStep.Text);
    return;
  }
  if (ours.Refused != theirs.Refused) {
    if (marks.Dialect) {
      std::cout << where << ": " << (ours.Refused ? "ours" : "SQLite") << " refuses: "
                << RefusalText(ours.Refused ? ours : theirs) << "\n";
      return;
    }
    ++aTally.Failures;
    Report(where, ceRefusalMismatch,
           std::string(ours.Refused ? "ours refuses " + RefusalText(ours) : "SQLite refuses " + RefusalText(theirs)) +
               ", the other side runs it\n  " + aStep.Text);
    return;
  }
  const std::string difference = Difference(ours, theirs, marks.Ordered);
  if (difference.empty()) return;
  ++aTally.Failures;
  Report(where, ceMismatch,
         difference + "\n  ours:   " + aStep.Text + (theirText != aStep.Text ? "\n  SQLite: " + theirText : ""));
}

bool RunScript(TPair& aPair, const TScript& aScript, TTally& aTally) {
  for (const TScriptError& error : aScript.Errors) {
    ++aTally.Failures;
    Report(aScript.Name + ":" + std::to_string(error.Line), error.Code, error.Text);
  }
  for (const TStep& step : aScript.Steps) {
    if (step.Kind == TStep::skStatement) {
      RunStatement(aPair, aScript, step, aTally);
      continue;
    }
    std::string error;
    if (!aPair.Setup(step.Table, step.Kind == TStep::skTable, error)) {
      ++aTally.Failures;
      Report(aScript.Name + ":" + std::to_string(step.Line), ceBadTable, error);
    }
  }
  return true;
}

double Milliseconds(TClock::duration aTime) {
  return std::chrono::duration<double, std::milli>(aTime).count();
}

// --- The generated mode ----------------------------------------------------------------------
//
// Random queries over small tables with NULLs, duplicates and indices: FROM
// lists with the joins written in WHERE, chains and trees of inner, outer
// and cross joins whose operands are tables, joins and derived tables, and
// ABS, MOD, UPPER, CHAR_LENGTH, CASE, CAST, BETWEEN and IN in select lists
// and conditions. Each query is compared with SQLite. A query without
// WHERE, DISTINCT or TOP also gets the ternary-logic partition check, on
// our side alone: its rows are those of WHERE p, WHERE NOT p and WHERE
// (p) IS NULL together, whatever p is. Every round of queries has tables of
// its own, made from the seed and the round.

// A text in our dialect and in SQLite's.
struct TSql {
  std::string Ours, Lite;
  TSql() = default;
  TSql(const char* aBoth) : Ours(aBoth), Lite(aBoth) {}
  TSql(std::string aBoth) : Ours(aBoth), Lite(std::move(aBoth)) {}
  TSql(std::string aOurs, std::string aLite) : Ours(std::move(aOurs)), Lite(std::move(aLite)) {}
  const std::string& Of(bool aSqlite) const { return aSqlite ? Lite : Ours; }
};
TSql operator+(const TSql& aLeft, const TSql& aRight) { return {aLeft.Ours + aRight.Ours, aLeft.Lite + aRight.Lite}; }

// The columns a name in the query may reach: each source by its alias.
struct TScopeColumn {
  std::string Name;
  TColumnKind Kind = ckInt;
};
struct TSource {
  std::string Alias;
  std::vector<TScopeColumn> Columns;
};
using TScope = std::vector<TSource>;

struct TGenTable {
  std::string Name;
  std::vector<TColumn> Columns;
};

// A generated query. Every source keeps a column id unique in it, so that
// an order over all of them is unique for the cut of a TOP.
struct TQuery {
  bool Distinct = false;
  std::vector<TSql> Items;
  std::vector<TColumnKind> ItemKinds;
  TSql From;
  TScope Scope;
  std::vector<TSql> Where;
  bool Order = false;
  std::vector<std::string> OrderBy;
  int Top = -1;
  int Start = 1;

  std::string Text(bool aSqlite) const {
    std::string text = "SELECT ";
    if (Distinct) text += "DISTINCT ";
    if (Top >= 0 && !aSqlite) text += "TOP " + std::to_string(Top) + (Start > 1 ? ", " + std::to_string(Start) : "") + " ";
    for (size_t i = 0; i < Items.size(); ++i) {
      // After TOP n a leading minus would continue the count.
      const std::string& item = Items[i].Of(aSqlite);
      text += (i ? ", " : "") + (i == 0 && Top >= 0 && item[0] == '-' ? "(" + item + ")" : item);
    }
    text += " FROM " + From.Of(aSqlite);
    for (size_t i = 0; i < Where.size(); ++i) text += (i ? " AND " : " WHERE ") + Where[i].Of(aSqlite);
    if (Order || Top >= 0)
      for (size_t i = 0; i < OrderBy.size(); ++i) text += (i ? ", " : " ORDER BY ") + OrderBy[i];
    if (Top >= 0 && aSqlite)
      text += " LIMIT " + std::to_string(Top) + (Start > 1 ? " OFFSET " + std::to_string(Start - 1) : "");
    return text;
  }
  bool Ordered() const { return Top >= 0; }
  // The ids of every source in the order; NULL, which an outer join gives
  // them, first as both sides order it.
  void OrderByIds(std::mt19937& aRandom) {
    OrderBy.clear();
    for (const TSource& source : Scope) OrderBy.push_back(source.Alias + ".id" + (aRandom() % 2 ? " DESC" : "") + " NULLS FIRST");
  }
};

class TGenerator {
 public:
  TGenerator(uint32_t aSeed, const std::vector<TGenTable>& aTables) : fRandom(aSeed), fTables(aTables) {}

  TQuery Make() {
    TQuery query;
    fAliases = 0;
    fSources = 0;
    query.From = FromClause(query.Scope);
    const size_t items = 1 + Pick(3);
    for (size_t i = 0; i < items; ++i) {
      TColumnKind kind = ckInt;
      query.Items.push_back(Value(query.Scope, kind, 1));
      query.ItemKinds.push_back(kind);
    }
    // Comma lists join in WHERE, the others filter there now and then.
    const size_t conditions = query.Scope.size() > 1 && fCommaList ? Pick(4) : Pick(3) == 0 ? 1 : 0;
    for (size_t i = 0; i < conditions; ++i) query.Where.push_back(Condition(query.Scope, 1));
    query.Distinct = Pick(4) == 0;
    query.Order = Pick(2) == 0;
    bool topAllowed = true;
    if (query.Distinct) {
      // Every item in the order makes the distinct rows' order unique.
      for (size_t i = 0; i < query.Items.size(); ++i)
        query.OrderBy.push_back(std::to_string(i + 1) + (Pick(2) ? " DESC NULLS LAST" : " NULLS FIRST"));
      // Text sorts by each side's own collation; no cut is made over it.
      for (TColumnKind kind : query.ItemKinds)
        if (kind == ckText) topAllowed = false;
    } else {
      query.OrderByIds(fRandom);
    }
    if (topAllowed && Pick(3) == 0) {
      query.Top = static_cast<int>(Pick(6));
      query.Start = 1 + static_cast<int>(Pick(4));
    }
    return query;
  }

  // A query for the partition check: no WHERE, DISTINCT or TOP.
  TQuery MakePlain() {
    TQuery query = Make();
    query.Where.clear();
    query.Distinct = false;
    query.Top = -1;
    query.OrderByIds(fRandom);
    return query;
  }
  TSql Predicate(const TQuery& aQuery) { return Condition(aQuery.Scope, 2); }

 private:
  size_t Pick(size_t aRange) { return fRandom() % aRange; }
  std::string NewAlias(const char* aStem) { return aStem + std::to_string(++fAliases); }

  // --- FROM -----------------------------------------------------------------

  TSql FromClause(TScope& aScope) {
    fCommaList = false;
    switch (Pick(5)) {
      case 0: {
        fCommaList = true;
        const size_t tables = 1 + Pick(3) / 2;  // one table more often than two
        TSql text;
        for (size_t i = 0; i < tables; ++i) text = text + (i ? ", " : "") + Table(aScope);
        return text;
      }
      case 1: {
        bool join = false;
        return Operand(aScope, 0, join);
      }
      case 2:
      case 3:
        return Chain(aScope);
      default:
        return Joined(aScope, 1);
    }
  }
  TSql Table(TScope& aScope) {
    const TGenTable& table = fTables[Pick(fTables.size())];
    TSource source{NewAlias("x"), {}};
    for (const TColumn& column : table.Columns) source.Columns.push_back({column.Name, column.Kind});
    aScope.push_back(source);
    ++fSources;
    return table.Name + " " + source.Alias;
  }
  // A query over one table in parentheses: its id and computed columns.
  TSql Derived(TScope& aScope) {
    TScope inner;
    TSql from = Table(inner);
    const std::string& alias = inner.front().Alias;
    TSource source{NewAlias("d"), {{"id", ckInt}}};
    TSql text = "(SELECT " + alias + ".id AS id";
    const size_t columns = 1 + Pick(2);
    for (size_t i = 0; i < columns; ++i) {
      TColumnKind kind = ckInt;
      const TSql value = Value(inner, kind, 2);
      const std::string name = "c" + std::to_string(i + 1);
      text = text + ", " + value + " AS " + name;
      source.Columns.push_back({name, kind});
    }
    text = text + " FROM " + from;
    if (Pick(2)) text = text + " WHERE " + Condition(inner, 1);
    aScope.push_back(source);
    return text + ") AS " + source.Alias;
  }
  // A table, a derived table or, below aDepth 0, a join in parentheses;
  // aJoin receives which it is.
  TSql Operand(TScope& aScope, int aDepth, bool& aJoin) {
    const size_t kind = Pick(aDepth > 0 && fSources < 3 ? 5 : 4);
    aJoin = kind == 4;
    if (kind < 2) return Table(aScope);
    if (kind < 4) return Derived(aScope);
    return "(" + Joined(aScope, aDepth - 1) + ")";
  }
  std::string JoinWord() {
    static const char* const words[] = {"JOIN", "JOIN", "INNER JOIN", "LEFT JOIN", "LEFT JOIN",
                                        "LEFT JOIN", "RIGHT JOIN", "FULL JOIN", "CROSS JOIN"};
    return words[Pick(9)];
  }
  // The right operand joined to aLeft (a join itself when aLeftJoin), the
  // ON condition over both scopes.
  TSql JoinTo(const TSql& aLeft, bool aLeftJoin, TScope& aScope, int aDepth) {
    TScope right;
    bool rightJoin = false;
    const TSql operand = Operand(right, aDepth, rightJoin);
    aScope.insert(aScope.end(), right.begin(), right.end());
    std::string word = JoinWord();
    const bool outer = word == "RIGHT JOIN" || word == "FULL JOIN";
    // SQLite 3.40 loses the rows of a RIGHT or FULL join whose left operand
    // holds an inner join with a constant false ON: its text has the join
    // on the right (RIGHT as LEFT with the operands swapped), and a FULL
    // join has no join on both sides.
    if (word == "FULL JOIN" && aLeftJoin && rightJoin) word = "LEFT JOIN";
    const TSql on = word == "CROSS JOIN" ? TSql() : " ON " + OnCondition(aScope);
    TSql text = aLeft + " " + word + " " + operand + on;
    if (outer && aLeftJoin && word != "LEFT JOIN")
      text.Lite = operand.Lite + (word == "RIGHT JOIN" ? " LEFT JOIN (" : " FULL JOIN (") + aLeft.Lite + ")" + on.Lite;
    return text;
  }
  TSql Joined(TScope& aScope, int aDepth) {
    bool join = false;
    const TSql left = Operand(aScope, aDepth, join);
    return JoinTo(left, join, aScope, aDepth);
  }
  TSql Chain(TScope& aScope) {
    bool join = false;
    TSql text = Operand(aScope, 0, join);
    const size_t joins = 1 + Pick(3);
    for (size_t j = 0; j < joins && fSources < 4; ++j) {
      text = JoinTo(text, join, aScope, 1);
      join = true;
    }
    return text;
  }
  TSql OnCondition(const TScope& aScope) {
    switch (Pick(8)) {
      case 0:
        return "TRUE";
      case 1:
        return Pick(2) ? "FALSE" : "(ABS(1) > 0)";
      case 2:
        return Condition(aScope, 1) + " AND " + Condition(aScope, 1);
      default: {
        // An equality between the last operand and one before it, mostly.
        TColumnKind kind = ckInt;
        const TSql left = Column(aScope, kind, false, aScope.size() - 1);
        if (kind == ckText) return left + (Pick(4) ? " = " : " <> ") + Column(aScope, kind, true);
        return left + (Pick(4) ? " = " : " <> ") + Numeric(aScope, 1, true);
      }
    }
  }

  // --- Values and conditions -------------------------------------------------

  // A column of a source (of aFrom's, mostly, when that is a source's
  // index); with aSameKind one of aKind's family (text, or a number), or a
  // literal of it when no source has one. aKind receives the kind.
  TSql Column(const TScope& aScope, TColumnKind& aKind, bool aSameKind, size_t aFrom = SIZE_MAX) {
    for (int tries = 0; tries < 40; ++tries) {
      const TSource& source = aScope[aFrom < aScope.size() && tries < 8 ? aFrom : Pick(aScope.size())];
      const TScopeColumn& column = source.Columns[Pick(source.Columns.size())];
      if (aSameKind && (aKind == ckText) != (column.Kind == ckText)) continue;
      aKind = column.Kind;
      return source.Alias + "." + column.Name;
    }
    return aKind == ckText ? TextLiteral() : IntLiteral();
  }
  TSql IntLiteral() { return std::to_string(static_cast<int>(Pick(6)) - 2); }
  TSql TextLiteral() {
    static const char* const texts[] = {"'a'", "'b'", "'ab'", "'B'", "''"};
    return texts[Pick(5)];
  }
  TSql FloatLiteral() {
    static const char* const numbers[] = {"0.5", "-1.25", "3.25", "2.0"};
    return numbers[Pick(4)];
  }
  // A number: a column, a literal or a function of them. One matched to
  // the type of the other side of a comparison (aMatched) holds no
  // CHAR_LENGTH, which is refused there as a type mismatch today unless
  // the other side has exactly its type.
  TSql Numeric(const TScope& aScope, int aDepth, bool aMatched = false) {
    TColumnKind kind = ckInt;
    const bool before = fNoCharLength;
    fNoCharLength = fNoCharLength || aMatched;
    const TSql value = Value(aScope, kind, aDepth, true);
    fNoCharLength = before;
    return value;
  }
  // A value of any kind; aKind receives it. With aNumeric a number.
  TSql Value(const TScope& aScope, TColumnKind& aKind, int aDepth, bool aNumeric = false) {
    const size_t choice = Pick(aDepth > 0 ? 12 : 4);
    if (choice < 3 || choice > 9) {
      aKind = ckInt;
      return Column(aScope, aKind, aNumeric);
    }
    if (choice == 3) {
      aKind = aNumeric || Pick(3) ? ckInt : ckText;
      if (aKind == ckInt && Pick(3) == 0) {
        aKind = ckFloat;
        return FloatLiteral();
      }
      return aKind == ckInt ? IntLiteral() : TextLiteral();
    }
    switch (choice) {
      case 4: {
        const TSql value = Value(aScope, aKind, aDepth - 1, true);
        return "ABS(" + value + ")";
      }
      case 5: {
        // MOD of whole numbers only, by a divisor that is never 0.
        aKind = ckInt;
        TColumnKind kind = ckInt;
        TSql value = Column(aScope, kind, true);
        if (kind != ckInt) value = IntLiteral();
        return "MOD(" + value + ", " + std::to_string(2 + Pick(2)) + ")";
      }
      case 6: {
        TColumnKind kind = ckText;
        const TSql text = Column(aScope, kind, true);
        if (!aNumeric || fNoCharLength) {
          aKind = aNumeric ? ckInt : ckText;
          return aNumeric ? IntLiteral() : "UPPER(" + text + ")";
        }
        aKind = ckInt;
        return TSql("CHAR_LENGTH(" + text.Ours + ")", "LENGTH(" + text.Lite + ")");
      }
      case 7: {
        // Both branches of one kind: a whole number, or text.
        const bool text = !aNumeric && Pick(3) == 0;
        aKind = text ? ckText : ckInt;
        const auto branch = [&] {
          if (text) {
            TColumnKind textKind = ckText;
            return Pick(2) ? Column(aScope, textKind, true) : TextLiteral();
          }
          TColumnKind whole = ckInt;
          TSql value = Column(aScope, whole, true);
          return whole == ckInt && Pick(2) ? value : IntLiteral();
        };
        const TSql condition = Condition(aScope, 0);
        const TSql then = branch();
        return "CASE WHEN " + condition + " THEN " + then + " ELSE " + branch() + " END";
      }
      case 8: {
        aKind = ckFloat;
        return "CAST(" + Numeric(aScope, aDepth - 1, true) + " AS DOUBLE PRECISION)";
      }
      default: {
        const TSql value = Value(aScope, aKind, aDepth - 1, true);
        return "(" + value + " + " + std::to_string(Pick(3)) + ")";
      }
    }
  }
  TSql Literal(TColumnKind aKind) {
    if (aKind == ckText) return TextLiteral();
    return Pick(4) == 0 ? FloatLiteral() : IntLiteral();
  }
  TSql Condition(const TScope& aScope, int aDepth) {
    static const char* const numeric[] = {" = ", " <> ", " < ", " <= ", " > ", " >= "};
    const size_t choice = Pick(aDepth > 0 ? 11 : 7);
    TColumnKind kind = ckInt;
    switch (choice) {
      case 0: {
        const TSql value = Value(aScope, kind, aDepth);
        return value + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      }
      case 1: {
        const TSql value = Value(aScope, kind, aDepth, true);
        return value + (Pick(4) ? " BETWEEN " : " NOT BETWEEN ") + Literal(ckInt) + " AND " +
               (Pick(3) ? Literal(ckInt) : Numeric(aScope, 0, true));
      }
      case 2: {
        const TSql value = Value(aScope, kind, aDepth);
        TSql list = Pick(4) ? Literal(kind) : TSql("NULL");
        for (size_t i = 0, more = 1 + Pick(2); i < more; ++i) list = list + ", " + Literal(kind);
        return value + (Pick(4) ? " IN (" : " NOT IN (") + list + ")";
      }
      case 3:
      case 4: {
        const TSql left = Value(aScope, kind, aDepth);
        if (kind == ckText) {
          TColumnKind other = ckText;
          return left + (Pick(2) ? " = " : " <> ") + (Pick(2) ? Column(aScope, other, true) : TextLiteral());
        }
        return left + numeric[Pick(6)] + (Pick(2) ? Numeric(aScope, aDepth - 1, true) : Literal(ckInt));
      }
      case 5: {
        const TSql column = Column(aScope, kind, false);
        return column + numeric[Pick(2)] + Literal(kind);
      }
      case 6:
        return Pick(2) ? "TRUE" : "FALSE";
      case 7:
        return "NOT (" + Condition(aScope, aDepth - 1) + ")";
      case 8:
        return "(" + Condition(aScope, aDepth - 1) + " OR " + Condition(aScope, aDepth - 1) + ")";
      case 9:
        return "(" + Condition(aScope, aDepth - 1) + " AND " + Condition(aScope, aDepth - 1) + ")";
      default:
        return "(" + Condition(aScope, aDepth - 1) + ") IS " + (Pick(2) ? "NULL" : "NOT NULL");
    }
  }

  std::mt19937 fRandom;
  const std::vector<TGenTable>& fTables;
  int fAliases = 0;
  int fSources = 0;
  bool fCommaList = false;
  bool fNoCharLength = false;
};

// The difference of a query's runs, empty when they agree.
std::string Check(TPair& aPair, const TQuery& aQuery) {
  const TOutcome ours = aPair.RunOurs(aQuery.Text(false));
  const TOutcome theirs = aPair.RunTheirs(aQuery.Text(true));
  if (ours.Refused || theirs.Refused) {
    if (ours.Refused && theirs.Refused) return {};
    return ours.Refused ? "ours refuses " + RefusalText(ours) : "SQLite refuses " + RefusalText(theirs);
  }
  return Difference(ours, theirs, aQuery.Ordered());
}

// The partition check of a plain query over aPredicate, on our side alone:
// empty when the three parts hold the query's rows, and when the query is
// refused (the comparison with SQLite tells of that).
std::string CheckPartition(TPair& aPair, const TQuery& aQuery, const TSql& aPredicate) {
  const TOutcome whole = aPair.RunOurs(aQuery.Text(false));
  if (whole.Refused) return {};
  TOutcome parts;
  parts.HasRows = true;
  parts.Columns = whole.Columns;
  const TSql forms[] = {aPredicate, "NOT (" + aPredicate + ")", "(" + aPredicate + ") IS NULL"};
  for (const TSql& form : forms) {
    TQuery part = aQuery;
    part.Where = {form};
    const TOutcome rows = aPair.RunOurs(part.Text(false));
    if (rows.Refused) return "WHERE " + form.Ours + " refused: " + RefusalText(rows);
    parts.Rows.insert(parts.Rows.end(), rows.Rows.begin(), rows.Rows.end());
  }
  const std::string difference = Difference(parts, whole, false);
  if (difference.empty()) return {};
  // Difference names the sides for SQLite: here the parts stand first.
  return "the partitions give other rows than the query (\"ours\" the parts, \"SQLite\" the query): " + difference;
}

// The shortest form still failing that dropping parts one at a time finds.
TQuery Shrink(const std::function<bool(const TQuery&)>& aFails, TQuery aQuery) {
  for (int round = 0; round < 50; ++round) {
    std::vector<TQuery> smaller;
    for (size_t i = 0; i < aQuery.Where.size(); ++i) {
      TQuery less = aQuery;
      less.Where.erase(less.Where.begin() + static_cast<std::ptrdiff_t>(i));
      smaller.push_back(less);
    }
    for (size_t i = 0; aQuery.Items.size() > 1 && i < aQuery.Items.size(); ++i) {
      TQuery less = aQuery;
      less.Items.erase(less.Items.begin() + static_cast<std::ptrdiff_t>(i));
      less.ItemKinds.erase(less.ItemKinds.begin() + static_cast<std::ptrdiff_t>(i));
      if (less.Distinct) less.OrderBy.resize(less.Items.size());
      smaller.push_back(less);
    }
    if (aQuery.Top >= 0) {
      TQuery less = aQuery;
      less.Top = -1;
      smaller.push_back(less);
    }
    if (aQuery.Order) {
      TQuery less = aQuery;
      less.Order = false;
      smaller.push_back(less);
    }
    if (aQuery.Distinct && aQuery.Top < 0) {
      TQuery less = aQuery;
      less.Distinct = false;
      less.OrderBy.clear();
      for (const TSource& source : less.Scope) less.OrderBy.push_back(source.Alias + ".id NULLS FIRST");
      smaller.push_back(less);
    }
    bool shrunk = false;
    for (const TQuery& candidate : smaller)
      if (aFails(candidate)) {
        aQuery = candidate;
        shrunk = true;
        break;
      }
    if (!shrunk) break;
  }
  return aQuery;
}

// The queries of one round run over tables of its own.
inline constexpr size_t RoundQueries = 250;
// Failures past this many are counted, not shown.
inline constexpr size_t ShownFailures = 20;

// The tables of a round: a few rows each (the last now and then none) and
// indices on some of their columns, made on both sides; aHeader receives
// them as script lines, so that a failure can be replayed as a script.
bool MakeRoundTables(TPair& aPair, uint32_t aSeed, const std::vector<TGenTable>& aTables, std::string& aHeader) {
  std::mt19937 random(aSeed);
  aHeader.clear();
  for (size_t i = 0; i < aTables.size(); ++i) {
    TTable table;
    table.Name = aTables[i].Name;
    table.Columns = aTables[i].Columns;
    const size_t rows = i + 1 == aTables.size() && random() % 2 ? 0 : 1 + random() % 14;
    table.Rows = GenerateRows(table, rows, aSeed + static_cast<uint32_t>(i));
    std::string error;
    if (!aPair.Setup(table, true, error) || !aPair.Setup(table, false, error)) {
      Report("generate", ceBadTable, error);
      return false;
    }
    aHeader += "@table " + table.Name + " (";
    for (size_t c = 0; c < table.Columns.size(); ++c)
      aHeader += (c ? ", " : "") + table.Columns[c].Name +
                 (table.Columns[c].Kind == ckInt     ? " int"
                  : table.Columns[c].Kind == ckFloat ? " float"
                                                     : " text(" + std::to_string(table.Columns[c].Units) + ")");
    aHeader += ")\n";
    for (const TRow& row : table.Rows) {
      aHeader += "@row " + table.Name + " ";
      for (size_t c = 0; c < row.size(); ++c) aHeader += (c ? ", " : "") + row[c].SqlLiteral();
      aHeader += "\n";
    }
    // An index on one or two of the columns after the key, now and then.
    const size_t indices = random() % 3;
    for (size_t n = 0; n < indices; ++n) {
      const size_t first = 1 + random() % (table.Columns.size() - 1);
      std::string columns = table.Columns[first].Name;
      if (random() % 3 == 0) columns += ", " + table.Columns[(first % (table.Columns.size() - 1)) + 1].Name;
      if (random() % 4 == 0) columns = table.Columns[0].Name + ", " + columns;
      const std::string text =
          "CREATE INDEX " + table.Name + "i" + std::to_string(n) + " ON " + table.Name + " (" + columns + ")";
      const TOutcome ours = aPair.RunOurs(text), theirs = aPair.RunTheirs(text);
      if (ours.Refused || theirs.Refused) {
        Report("generate", ceBadTable, text + ": " + RefusalText(ours.Refused ? ours : theirs));
        return false;
      }
      aHeader += text + ";\n";
    }
  }
  return true;
}

int Generate(uint32_t aSeed, size_t aCount, int aSeconds) {
  const std::vector<TGenTable> tables = {
      {"g1", {{"id", ckInt}, {"a", ckInt}, {"b", ckInt}, {"s", ckText, 3}}},
      {"g2", {{"id", ckInt}, {"a", ckInt}, {"f", ckFloat}}},
      {"g3", {{"id", ckInt}, {"a", ckInt}, {"s", ckText, 3}}},
      {"g4", {{"id", ckInt}, {"b", ckInt}, {"f", ckFloat}, {"s", ckText, 2}}},
  };
  TGenerator generator(aSeed, tables);
  const TClock::time_point deadline = TClock::now() + std::chrono::seconds(aSeconds);
  size_t made = 0, checks = 0, partitions = 0, failures = 0;
  TClock::duration ourTime{}, theirTime{};
  std::unique_ptr<TPair> pair;
  std::string header;
  bool headerShown = false;
  const auto fail = [&](const std::string& aText) {
    ++failures;
    if (failures > ShownFailures) return;
    Report("generate seed " + std::to_string(aSeed) + " query " + std::to_string(made + 1), ceMismatch, aText);
    if (!headerShown) std::cout << "  the tables:\n" << header;
    headerShown = true;
  };
  for (; made < aCount; ++made) {
    if (TClock::now() >= deadline) {
      std::cout << "generate: time limit reached\n";
      break;
    }
    if (made % RoundQueries == 0) {
      if (pair) {
        ourTime += pair->OurTime;
        theirTime += pair->TheirTime;
      }
      pair.reset();  // the engine of the round before goes first
      pair = std::make_unique<TPair>();
      headerShown = false;
      if (!MakeRoundTables(*pair, aSeed + static_cast<uint32_t>(made / RoundQueries) * 7919u, tables, header)) return 1;
    }
    if (made % 3 == 2) {
      // A partition check, besides the comparison of its plain query.
      const TQuery query = generator.MakePlain();
      const TSql predicate = generator.Predicate(query);
      ++checks;
      ++partitions;
      const std::string difference = CheckPartition(*pair, query, predicate);
      if (!difference.empty())
        fail(difference + "\n  ours:   " + query.Text(false) + "\n  p:      " + predicate.Ours);
      if (!Check(*pair, query).empty()) {
        ++checks;
        const TQuery shrunk = Shrink([&](const TQuery& aQuery) { return !Check(*pair, aQuery).empty(); }, query);
        fail(Check(*pair, shrunk) + "\n  ours:   " + shrunk.Text(false) + "\n  SQLite: " + shrunk.Text(true) +
             "\n  found as: " + query.Text(false));
      }
      continue;
    }
    const TQuery query = generator.Make();
    ++checks;
    if (Check(*pair, query).empty()) continue;
    const TQuery shrunk = Shrink([&](const TQuery& aQuery) { return !Check(*pair, aQuery).empty(); }, query);
    fail(Check(*pair, shrunk) + "\n  ours:   " + shrunk.Text(false) + "\n  SQLite: " + shrunk.Text(true) +
         "\n  found as: " + query.Text(false));
  }
  if (pair) {
    ourTime += pair->OurTime;
    theirTime += pair->TheirTime;
  }
  std::cout << "generate seed " << aSeed << ": " << made << " queries, " << checks << " checks (" << partitions
            << " partition checks), " << failures << " failing\n";
  const double ours = Milliseconds(ourTime), theirs = Milliseconds(theirTime);
  std::printf("time: ours %.3f ms, SQLite %.3f ms, ratio %.2f\n", ours, theirs, theirs > 0 ? ours / theirs : 0.0);
  return failures ? 1 : 0;
}

// --- The two-session mode --------------------------------------------------------------------
//
// A writer session changes the script's tables in transactions that commit,
// roll back, or fail midway (a refused statement, then a rollback; or a
// nested level that fails and is rolled back while the outer one commits).
// The reader session meanwhile runs the script's statements, each in the
// snapshot its SELECT takes, and every third pass all inside one snapshot
// transaction. Afterwards SQLite replays the committed changes one commit at
// a time: each statement the reader ran must equal SQLite's result after one
// of the commits that may have been visible to it (those done before it
// started up to those begun before it ended), and a snapshot pass must
// equal one such state for all its statements at once. At the end both
// sessions read the tables, which must equal SQLite's after every commit.

inline constexpr size_t SessionRounds = 24;
TOutcome Failed(const std::string& aText) {
  TOutcome outcome;
  outcome.Refused = true;
  outcome.Error = aText;
  return outcome;
}
inline constexpr auto SessionWait = std::chrono::seconds(30);
// A statement our side refuses, to fail a transaction midway.
inline constexpr const char* FailingStatement = "SELECT id FROM zbsqlcheck_nosuch";

// One change of the writer.
struct TChange {
  enum TKind { kInsert, kUpdate, kDelete } Kind = kInsert;
  size_t Table = 0;
  std::vector<TRow> Rows;    // kInsert
  size_t Column = 0;         // kUpdate: the column that grows by Add
  double Add = 0;
  std::vector<double> Keys;  // kUpdate, kDelete: the first column's values
};

struct TRound {
  enum TEnd { eCommit, eRollback, eFailMidway, eNestedFails } End = eCommit;
  std::vector<TChange> Outer;
  std::vector<TChange> Inner;  // eNestedFails
  bool Commits() const { return End == eCommit || End == eNestedFails; }
};

std::string KeyList(const std::vector<double>& aKeys) {
  std::string text;
  for (size_t i = 0; i < aKeys.size(); ++i) text += (i ? ", " : "") + TValue::Of(aKeys[i]).SqlLiteral();
  return text;
}

// SQLite's statement for a change.
std::string ChangeText(const TChange& aChange, const std::vector<TTable>& aTables) {
  const TTable& table = aTables[aChange.Table];
  const std::string key = table.Columns[0].Name;
  switch (aChange.Kind) {
    case TChange::kInsert: {
      std::string text = "INSERT INTO " + table.Name + " VALUES ";
      for (size_t r = 0; r < aChange.Rows.size(); ++r) {
        text += r ? ", (" : "(";
        for (size_t c = 0; c < aChange.Rows[r].size(); ++c) text += (c ? ", " : "") + aChange.Rows[r][c].SqlLiteral();
        text += ")";
      }
      return text;
    }
    case TChange::kUpdate: {
      const std::string column = table.Columns[aChange.Column].Name;
      return "UPDATE " + table.Name + " SET " + column + " = " + column + " + " +
             TValue::Of(aChange.Add).SqlLiteral() + " WHERE " + key + " IN (" + KeyList(aChange.Keys) + ")";
    }
    default:
      return "DELETE FROM " + table.Name + " WHERE " + key + " IN (" + KeyList(aChange.Keys) + ")";
  }
}

// The writer's rounds, made from the seed before the sessions start. Only
// tables keyed by a whole number in their first column are changed, and new
// rows get new keys, so that an order over the key stays unique.
std::vector<TRound> PlanRounds(uint32_t aSeed, const std::vector<TTable>& aTables) {
  std::mt19937 random(aSeed);
  const auto pick = [&](size_t aRange) { return static_cast<size_t>(random() % aRange); };
  std::vector<size_t> keyed;
  std::vector<double> next(aTables.size(), 1);
  for (size_t t = 0; t < aTables.size(); ++t) {
    if (aTables[t].Columns.empty() || aTables[t].Columns[0].Kind != ckInt) continue;
    keyed.push_back(t);
    for (const TRow& row : aTables[t].Rows)
      if (row[0].Kind == TValue::vkNumber) next[t] = std::max(next[t], row[0].Number + 1);
  }
  std::vector<TRound> rounds;
  if (keyed.empty()) return rounds;
  const auto change = [&]() {
    TChange made;
    made.Table = keyed[pick(keyed.size())];
    const TTable& table = aTables[made.Table];
    std::vector<size_t> numeric;
    for (size_t c = 1; c < table.Columns.size(); ++c)
      if (table.Columns[c].Kind != ckText) numeric.push_back(c);
    const size_t kind = pick(3);
    if (kind == 0 || (kind == 1 && numeric.empty())) {
      made.Kind = TChange::kInsert;
      made.Rows = GenerateRows(table, 1 + pick(4), static_cast<uint32_t>(random()));
      for (TRow& row : made.Rows) row[0] = TValue::Of(next[made.Table]++);
    } else {
      made.Kind = kind == 1 ? TChange::kUpdate : TChange::kDelete;
      if (made.Kind == TChange::kUpdate) {
        made.Column = numeric[pick(numeric.size())];
        made.Add = static_cast<double>(1 + pick(3));
      }
      const size_t keys = 1 + pick(3);
      for (size_t k = 0; k < keys; ++k)
        made.Keys.push_back(static_cast<double>(1 + pick(static_cast<size_t>(next[made.Table]))));
    }
    return made;
  };
  for (size_t r = 0; r < SessionRounds; ++r) {
    TRound round;
    const size_t end = pick(6);
    round.End = end < 3    ? TRound::eCommit
                : end == 3 ? TRound::eRollback
                : end == 4 ? TRound::eFailMidway
                           : TRound::eNestedFails;
    const size_t changes = 1 + pick(3);
    for (size_t c = 0; c < changes; ++c) round.Outer.push_back(change());
    if (round.End == TRound::eNestedFails)
      for (size_t c = 0; c < 1 + pick(2); ++c) round.Inner.push_back(change());
    rounds.push_back(std::move(round));
  }
  return rounds;
}

// How far each session has got, shared between the two threads.
class TProgress {
 public:
  void Ran() { Change([&] { ++fStatements; }); }
  void CommitBegins() { Change([&] { ++fCommitsBegun; }); }
  void CommitDone() { Change([&] { ++fCommitsDone; }); }
  void RoundDone() { Change([&] { ++fRounds; }); }
  size_t CommitsBegun() {
    std::lock_guard lock(fMutex);
    return fCommitsBegun;
  }
  size_t CommitsDone() {
    std::lock_guard lock(fMutex);
    return fCommitsDone;
  }
  size_t Rounds() {
    std::lock_guard lock(fMutex);
    return fRounds;
  }
  // False when the other session did not get there within the limit.
  bool WaitStatements(size_t aCount) {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, SessionWait, [&] { return fStatements >= aCount; });
  }
  bool WaitRounds(size_t aCount) {
    std::unique_lock lock(fMutex);
    return fChanged.wait_for(lock, SessionWait, [&] { return fRounds >= aCount; });
  }

 private:
  template <typename F>
  void Change(F&& aStep) {
    {
      std::lock_guard lock(fMutex);
      aStep();
    }
    fChanged.notify_all();
  }
  std::mutex fMutex;
  std::condition_variable fChanged;
  size_t fStatements = 0, fCommitsBegun = 0, fCommitsDone = 0, fRounds = 0;
};

// The writer's thread: each round after the reader has run aStride more
// statements, so that the two interleave over several passes on any machine.
void Write(TOurSide& aOurs, TOurSide::TSession& aSession, const std::vector<TTable>& aTables,
           const std::vector<TRound>& aRounds, size_t aStride, TProgress& aProgress,
           std::vector<std::string>& aErrors) {
  const auto apply = [&](const TChange& aChange) {
    const TTable& table = aTables[aChange.Table];
    TOutcome outcome;
    if (aChange.Kind == TChange::kInsert) {
      TTable rows = table;
      rows.Rows = aChange.Rows;
      outcome = aOurs.InsertRows(rows, aSession.Proxy);
    } else if (aChange.Kind == TChange::kUpdate) {
      outcome = aOurs.UpdateRows(table, aChange.Column, aChange.Add, aChange.Keys, aSession);
    } else {
      outcome = aOurs.DeleteRows(table, aChange.Keys, aSession);
    }
    if (outcome.Refused)
      aErrors.push_back("the writer's change refused: " + RefusalText(outcome) + "\n  " + ChangeText(aChange, aTables));
    return !outcome.Refused;
  };
  const auto step = [&](const TOutcome& aOutcome, const char* aWhat) {
    if (aOutcome.Refused) aErrors.push_back(std::string("the writer cannot ") + aWhat + ": " + RefusalText(aOutcome));
    return !aOutcome.Refused;
  };
  for (size_t r = 0; r < aRounds.size(); ++r) {
    const TRound& round = aRounds[r];
    if (!aProgress.WaitStatements(r * aStride + 1)) {
      aErrors.push_back("the reader ran no statement for " + std::to_string(SessionWait.count()) + " s");
      break;
    }
    bool sound = step(aOurs.Begin(aSession, false), "start a transaction");
    for (const TChange& change : round.Outer) sound = sound && apply(change);
    if (sound && round.End == TRound::eNestedFails) {
      sound = step(aOurs.Begin(aSession, false), "start a nested level");
      for (const TChange& change : round.Inner) sound = sound && apply(change);
      if (sound && !aOurs.Run(FailingStatement, aSession).Refused)
        sound = step(Failed("a statement meant to fail ran"), "fail midway");
      sound = sound && step(aOurs.Rollback(aSession), "roll back the nested level");
    }
    if (sound && round.End == TRound::eFailMidway && !aOurs.Run(FailingStatement, aSession).Refused)
      sound = step(Failed("a statement meant to fail ran"), "fail midway");
    if (sound && round.Commits()) {
      aProgress.CommitBegins();
      sound = step(aOurs.Commit(aSession), "commit");
      aProgress.CommitDone();
    } else {
      step(aOurs.Rollback(aSession), "roll back");
    }
    aProgress.RoundDone();
    if (!sound) break;
  }
  // The reader's last pass waits for no more rounds.
  while (aProgress.Rounds() < aRounds.size()) aProgress.RoundDone();
}

// A statement the reader runs, and what it saw.
struct TReadStatement {
  std::string Where;
  std::string Ours, Theirs;
  bool Ordered = false;
  bool Dialect = false;
};
struct TSeen {
  size_t Statement = 0;
  TOutcome Outcome;
  size_t Group = 0;  // statements seen in one snapshot share a group
};
struct TGroup {
  size_t Lowest = 0, Highest = 0;  // the commits that may have been visible
  std::vector<size_t> Seen;
};

// Whether a statement of a script is an INSERT, UPDATE or DELETE.
bool ChangesData(const std::string& aText) {
  size_t start = aText.find_first_not_of(" \t\r\n(");
  if (start == std::string::npos) return false;
  size_t end = start;
  while (end < aText.size() && std::isalpha(static_cast<unsigned char>(aText[end]))) ++end;
  std::string word = aText.substr(start, end - start);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word == "INSERT" || word == "UPDATE" || word == "DELETE";
}

int RunSessions(uint32_t aSeed, const std::string& aPath, TTally& aTally) {
  const TScript script = ReadScript(aPath);
  TPair pair;
  RunScript(pair, TScript{script.Name, {}, script.Errors}, aTally);
  std::vector<TTable> tables;
  std::vector<TReadStatement> statements;
  for (const TStep& step : script.Steps) {
    if (step.Kind == TStep::skStatement) {
      // A refused form, and a SQLite text written for the script's own
      // rows, do not take part.
      if (step.Marks.Refused || step.Marks.Sqlite) continue;
      // The reader only reads: a change of the script's own would change
      // the tables outside the writer's rounds that SQLite replays.
      if (ChangesData(step.Text)) continue;
      statements.push_back({script.Name + ":" + std::to_string(step.Line), step.Text, SqliteText(step.Text),
                            step.Marks.Ordered, step.Marks.Dialect.has_value()});
      continue;
    }
    std::string error;
    if (!pair.Setup(step.Table, step.Kind == TStep::skTable, error)) {
      ++aTally.Failures;
      Report(script.Name + ":" + std::to_string(step.Line), ceBadTable, error);
      continue;
    }
    if (step.Kind == TStep::skTable) {
      tables.push_back(step.Table);
    } else {
      for (TTable& table : tables)
        if (table.Name == step.Table.Name)
          table.Rows.insert(table.Rows.end(), step.Table.Rows.begin(), step.Table.Rows.end());
    }
  }
  for (const TTable& table : tables)
    statements.push_back({script.Name + " table " + table.Name, "SELECT * FROM " + table.Name + ";",
                          "SELECT * FROM " + table.Name, false, false});
  const std::vector<TRound> rounds = PlanRounds(aSeed, tables);

  TProgress progress;
  std::vector<std::string> writerErrors;
  TOurSide::TSession writer = pair.Ours.OpenSession("writer");
  const TOurSide::TSession reader = pair.Ours.MainSession();
  std::vector<TSeen> seen;
  std::vector<TGroup> groups;
  std::vector<std::string> readerErrors;
  {
    // About four rounds a pass.
    const size_t stride = std::max<size_t>(1, statements.size() / 4);
    std::thread writing(Write, std::ref(pair.Ours), std::ref(writer), std::cref(tables), std::cref(rounds), stride,
                        std::ref(progress), std::ref(writerErrors));
    for (size_t pass = 0;; ++pass) {
      const bool last = progress.Rounds() >= rounds.size();
      if (!progress.WaitRounds(std::min(pass, rounds.size()))) {
        readerErrors.push_back("the writer ended no round for " + std::to_string(SessionWait.count()) + " s");
        break;
      }
      const bool snapshot = pass % 3 == 2;
      size_t passLowest = progress.CommitsDone();
      if (snapshot) {
        const TOutcome begun = pair.Ours.Begin(reader, true);
        if (begun.Refused) readerErrors.push_back("the reader cannot start a snapshot: " + RefusalText(begun));
      }
      const size_t passGroup = groups.size();
      if (snapshot) groups.push_back({passLowest, 0, {}});
      for (size_t s = 0; s < statements.size(); ++s) {
        const size_t lowest = progress.CommitsDone();
        TOutcome outcome = pair.RunOurs(statements[s].Ours);
        const size_t highest = progress.CommitsBegun();
        const size_t group = snapshot ? passGroup : groups.size();
        if (!snapshot) groups.push_back({lowest, highest, {}});
        groups[group].Seen.push_back(seen.size());
        seen.push_back({s, std::move(outcome), group});
        progress.Ran();
      }
      if (snapshot) {
        groups[passGroup].Highest = progress.CommitsBegun();
        const TOutcome ended = pair.Ours.Commit(reader);
        if (ended.Refused) readerErrors.push_back("the reader cannot end its snapshot: " + RefusalText(ended));
      }
      if (last || statements.empty()) break;
    }
    // With no statements the writer waits for none.
    if (statements.empty())
      for (size_t r = 0; r < rounds.size() * stride + 1; ++r) progress.Ran();
    writing.join();
  }
  for (const std::string& error : writerErrors) {
    ++aTally.Failures;
    Report(script.Name + " writer", ceMismatch, error);
  }
  for (const std::string& error : readerErrors) {
    ++aTally.Failures;
    Report(script.Name + " reader", ceMismatch, error);
  }

  // SQLite replays the commits; a group agrees with some state in its range.
  std::vector<std::vector<bool>> agrees(groups.size());
  std::vector<std::string> firstDifference(groups.size());
  // Per statement seen: the SQLite row count at each commit of its group's
  // range, with a mark where it agreed, so that a failing pass shows which
  // of its statements saw another state than the rest.
  std::vector<std::string> states(seen.size());
  for (size_t g = 0; g < groups.size(); ++g) agrees[g].assign(groups[g].Highest + 1, true);
  size_t commit = 0;
  for (size_t r = 0;; ++r) {
    for (size_t g = 0; g < groups.size(); ++g) {
      if (commit < groups[g].Lowest || commit > groups[g].Highest) continue;
      for (size_t at : groups[g].Seen) {
        const TReadStatement& statement = statements[seen[at].Statement];
        const TOutcome& ours = seen[at].Outcome;
        const TOutcome theirs = pair.RunTheirs(statement.Theirs);
        std::string difference;
        if (ours.Refused != theirs.Refused) {
          if (!statement.Dialect)
            difference = ours.Refused ? "ours refuses " + RefusalText(ours) : "SQLite refuses " + RefusalText(theirs);
        } else if (!ours.Refused) {
          difference = Difference(ours, theirs, statement.Ordered);
        }
        states[at] += " " + std::to_string(commit) + ":" + std::to_string(theirs.Rows.size()) +
                      (difference.empty() ? "=" : "");
        if (difference.empty()) continue;
        agrees[g][commit] = false;
        if (firstDifference[g].empty())
          firstDifference[g] = statement.Where + ": " + difference + "\n  " + statement.Ours;
      }
    }
    while (r < rounds.size() && !rounds[r].Commits()) ++r;
    if (r >= rounds.size() || commit >= progress.CommitsDone()) break;
    for (const TChange& change : rounds[r].Outer) {
      const TOutcome applied = pair.Theirs.Run(ChangeText(change, tables));
      if (applied.Refused) {
        ++aTally.Failures;
        Report(script.Name + " replay", ceMismatch, "SQLite refuses " + RefusalText(applied));
      }
    }
    ++commit;
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    aTally.Statements += groups[g].Seen.size();
    bool any = false;
    for (size_t c = groups[g].Lowest; c <= groups[g].Highest && c < agrees[g].size(); ++c) any = any || agrees[g][c];
    if (any) continue;
    ++aTally.Failures;
    std::string each;
    if (groups[g].Seen.size() > 1)
      for (size_t at : groups[g].Seen)
        each += "\n  " + statements[seen[at].Statement].Where + ": ours " +
                std::to_string(seen[at].Outcome.Rows.size()) + " rows; SQLite at commit" + states[at];
    Report(script.Name + " reader", ceMismatch,
           std::string(groups[g].Seen.size() > 1 ? "a snapshot pass" : "a statement") +
               " matches no committed state from commit " + std::to_string(groups[g].Lowest) + " to " +
               std::to_string(groups[g].Highest) + "; at the first: " + firstDifference[g] + each);
  }

  // Both sessions read the tables as SQLite holds them after every commit.
  for (const TTable& table : tables) {
    const TOutcome theirs = pair.Theirs.Run("SELECT * FROM " + table.Name);
    const TOurSide::TSession* const sessions[] = {&reader, &writer};
    for (const TOurSide::TSession* session : sessions) {
      TOutcome ours;
      ours.HasRows = true;
      ours.Columns = table.Columns.size();
      ours.Rows = pair.Ours.ReadTable(table, session->Proxy);
      const std::string difference = Difference(ours, theirs, false);
      if (difference.empty()) continue;
      ++aTally.Failures;
      Report(script.Name + " table " + table.Name, ceMismatch,
             std::string("after the writer, read by the ") + (session == &reader ? "reader" : "writer") + ": " +
                 difference);
    }
  }
  pair.Ours.CloseSession(writer);
  std::cout << script.Name << ": " << rounds.size() << " rounds, " << progress.CommitsDone() << " committed, "
            << seen.size() << " statements read beside them\n";
  return 0;
}

bool Number(const char* aText, long aMax, long& aValue) {
  char* end = nullptr;
  aValue = std::strtol(aText, &end, 10);
  return *aText && *end == 0 && aValue >= 0 && aValue <= aMax;
}

int Usage() {
  std::cerr << "usage: zb_sqlcheck SCRIPT...\n       zb_sqlcheck --generate SEED [--count N] [--seconds S]\n"
               "       zb_sqlcheck --sessions SEED SCRIPT...\n";
  return 2;
}

int Main(int aCount, char** aArguments) {
#if defined(ZB_ADDRESS_SANITIZER)
  __sanitizer_set_death_callback(&PrintInFlight);
#endif
  if (aCount < 2) return Usage();
  if (std::string(aArguments[1]) == "--sessions") {
    long seed = 0;
    if (aCount < 4 || !Number(aArguments[2], 4294967295L, seed)) return Usage();
    TTally tally;
    for (int i = 3; i < aCount; ++i) RunSessions(static_cast<uint32_t>(seed), aArguments[i], tally);
    std::cout << tally.Statements << " statements, " << tally.Failures << " failing\n";
    return tally.Failures ? 1 : 0;
  }
  if (std::string(aArguments[1]) == "--generate") {
    long seed = 0, count = 500, seconds = 60;
    if (aCount < 3 || !Number(aArguments[2], 4294967295L, seed)) return Usage();
    for (int i = 3; i + 1 < aCount + 1; i += 2) {
      if (i + 1 >= aCount) return Usage();
      const std::string option = aArguments[i];
      if (option == "--count" && Number(aArguments[i + 1], 100000000, count)) continue;
      if (option == "--seconds" && Number(aArguments[i + 1], 3600, seconds)) continue;
      return Usage();
    }
    return Generate(static_cast<uint32_t>(seed), static_cast<size_t>(count), static_cast<int>(seconds));
  }
  TTally tally;
  TClock::duration ours{}, theirs{};
  for (int i = 1; i < aCount; ++i) {
    // Each script has databases of its own.
    TPair pair;
    const TScript script = ReadScript(aArguments[i]);
    RunScript(pair, script, tally);
    ours += pair.OurTime;
    theirs += pair.TheirTime;
  }
  std::cout << tally.Statements << " statements, " << tally.Failures << " failing\n";
  const double oursMs = Milliseconds(ours), theirsMs = Milliseconds(theirs);
  std::printf("time: ours %.3f ms, SQLite %.3f ms, ratio %.2f\n", oursMs, theirsMs,
              theirsMs > 0 ? oursMs / theirsMs : 0.0);
  return tally.Failures ? 1 : 0;
}

}  // namespace
}  // namespace zbSqlCheck

int main(int argc, char** argv) {
  try {
    return zbSqlCheck::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "zb_sqlcheck: " << e.what() << "\n";
    return 2;
  }
}
