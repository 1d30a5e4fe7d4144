/*
 * Turns SQL with named parameters into the text for the server and keeps Params in step with it.
 * One scanner replaces the names, numbers the placeholders and counts them, so all three agree on
 * what is a quoted run or a comment. A new text passes through SetSQL, which drops the cursor and
 * the prepared statement, and then SqlChanged, which parses it again. CheckParamCount compares the
 * result with Params when the statement runs.
 */
#include "client/zbQuery.h"

#include "client/zbDBCommon.h"
#include "foundation/zbllErrorCodes.h"
#include "platform/zbFormat.h"

namespace {

// Characters not listed stay in the name, so ":a.b" is one parameter called "a.b".
bool EndsName(char aChar) noexcept {
  switch (aChar) {
    case '\t': case '\n': case '\r': case ' ': case '(': case ')': case '*': case '+':
    case ',': case '-': case '/': case ';': case '<': case '=': case '>':
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// The one scan of SQL text both forms use: quoted runs and comments are
// copied as they are; outside them either named parameters become "?"
// (aNumber false) or each "?" becomes ":P" and its 1-based number.
std::string ScanSql(std::string_view aSql, TParams* aParams, bool aNumber, int* aPlaceholders = nullptr) {
  if (const size_t nul = aSql.find('\0'); nul != std::string_view::npos) aSql = aSql.substr(0, nul);
  std::string out;
  out.reserve(aSql.size());
  const size_t end = aSql.size();
  // Gives NUL past the end, which lets the scan look one character ahead without a bounds check.
  // The text was cut at its first NUL, so the value cannot be mistaken for a real character.
  auto at = [&](size_t aIndex) { return aIndex < end ? aSql[aIndex] : '\0'; };
  int blockDepth = 0;
  int placeholders = 0;
  bool lineComment = false;
  size_t i = 0;
  while (i < end) {
    const char c = aSql[i];
    if (lineComment) {
      if (c == '\r' || c == '\n') lineComment = false;
      out += c;
      ++i;
      continue;
    }
    if (blockDepth > 0) {
      if (c == '/' && at(i + 1) == '*') {
        ++blockDepth;
        out += "/*";
        i += 2;
      } else if (c == '*' && at(i + 1) == '/') {
        --blockDepth;
        out += "*/";
        i += 2;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    // Comment starts are tested before quotes, so an apostrophe in a comment opens no literal.
    // Comment marks in a literal do no harm either, as a quoted run is copied in one step.
    if (c == '/' && at(i + 1) == '*') {
      blockDepth = 1;
      out += "/*";
      i += 2;
      continue;
    }
    if ((c == '-' && at(i + 1) == '-') || (c == '/' && at(i + 1) == '/')) {
      lineComment = true;
      out += c;
      out += aSql[i + 1];
      i += 2;
      continue;
    }
    if (c == '\'' || c == '"') {
      // A quoted run ends at the next quote of its own kind; the other kind
      // is an ordinary character inside it. A doubled quote closes the run
      // and opens the next at once, so it stays inside the literal.
      const size_t close = aSql.find(c, i + 1);
      const size_t stop = close == std::string_view::npos ? end : close + 1;
      out.append(aSql.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (aNumber) {
      // "a = ? AND b = ?" becomes "a = :P1 AND b = :P2".
      if (c == '?') out += ":P" + std::to_string(++placeholders);
      else out += c;
      ++i;
      continue;
    }
    // Has to come before the single colon: otherwise "x::int" would yield a parameter named
    // ":int".
    if (c == ':' && at(i + 1) == ':') {
      out += "::";
      i += 2;
      continue;
    }
    if (c == ':') {
      std::string name;
      size_t next = i + 1;
      if (at(next) == '"') {
        const size_t close = aSql.find('"', next + 1);
        const size_t stop = close == std::string_view::npos ? end : close;
        name.assign(aSql.substr(next + 1, stop - next - 1));
        next = close == std::string_view::npos ? end : close + 1;
      } else {
        // The character after the colon always belongs to the name.
        size_t stop = next < end ? next + 1 : end;
        while (stop < end && !EndsName(aSql[stop])) ++stop;
        name.assign(aSql.substr(next, stop - next));
        // The character that ended the name is not consumed; in ":a,:b" the comma is copied on the
        // next round.
        next = stop;
      }
      if (aParams) aParams->CreateParam(ftUnknown, name, ptUnknown);
      out += '?';
      i = next;
      continue;
    }
    out += c;
    ++i;
  }
  if (aPlaceholders) *aPlaceholders = placeholders;
  return out;
}

}  // namespace

std::string TzbQuery::ParseSqlParams(std::string_view aSql, TParams* aParams) {
  return ScanSql(aSql, aParams, false);
}

std::string zbNumberSqlPlaceholders(std::string_view aSql) { return ScanSql(aSql, nullptr, true); }

// Runs the numbering scan for its count alone and drops the text it builds.
int zbCountSqlPlaceholders(std::string_view aSql) {
  int count = 0;
  ScanSql(aSql, nullptr, true, &count);
  return count;
}

// ---------------------------------------------------------------------------
// TzbQuery

TzbQuery::TzbQuery(TComponent* aOwner) : TzbStatementDataSet(aOwner) {}

TzbQuery::~TzbQuery() = default;

TzbStatementType TzbQuery::GetStatementText(std::string& aText) {
  aText = quText;
  return stQuery;
}

void TzbQuery::SetSQL(const TStringList& aValue) {
  // Setting the same text again leaves an open cursor and a prepared statement alone.
  if (aValue.Text() == quSql.Text()) return;
  Cursor().Close();
  Unprepare();
  quSql.BeginUpdate();
  quSql.Assign(aValue);
  quSql.EndUpdate();
  SqlChanged();
}

void TzbQuery::SetSQLText(std::string_view aText) {
  TStringList lines;
  lines.SetText(aText);
  SetSQL(lines);
}

void TzbQuery::SqlChanged() {
  if (ComponentState() & csLoading) {
    // While the component is loading only the text is derived; Params stays as it is and nothing
    // is closed.
    quText = TzbQuery::ParseSqlParams(quSql.Text(), nullptr);
  } else {
    Cursor().Close();
    Unprepare();
    if (quParamCheck || (ComponentState() & csDesigning)) {
      TParams params;
      quText = TzbQuery::ParseSqlParams(quSql.Text(), &params);
      // The new list takes over values from the old one, so this must come before the move that
      // replaces Params.
      params.AssignValues(Params());
      Params() = std::move(params);
    } else {
      // Without ParamCheck the text is not rewritten and Params is left to the caller.
      quText = quSql.Text();
    }
    DataEvent(dePropertyChange, 0);
  }
  // Needed for the unparsed text above; parsed text already ends at the first NUL.
  if (const size_t nul = quText.find('\0'); nul != std::string::npos) quText.resize(nul);
}

void TzbQuery::CheckParamCount() {
  const int placeholders = zbCountSqlPlaceholders(quText);
  // Without ParamCheck a text without "?" goes to the server as written.
  if (!quParamCheck && placeholders == 0) return;
  // Two "?" and one entry in Params raise the error with the numbers 2 and 1.
  if (placeholders != Params().Count())
    RaiseError(zbErr::InvalidParameter, Format("Invalid parameter: the statement has %d parameters, Params %d",
                                               {placeholders, Params().Count()}));
}

std::string TzbQuery::PSGetTableName() const { return GetTableNameFromSQL(quSql.Text()); }

void TzbQuery::PSSetCommandText(const std::string& aText) {
  // An empty text keeps the current statement.
  if (!aText.empty()) SetSQLText(aText);
}

bool TzbQuery::PSGetDefaultOrder(TIndexDef& aIndex) const { return GetIndexForOrderBy(quSql.Text(), aIndex); }
