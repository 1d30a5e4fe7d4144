#include "client/zbDBCommon.h"

#include <cctype>
#include <vector>

#include "client/zbDB.h"

namespace {

enum class TKind { Word, Quoted, Number, Symbol };

struct TSqlToken {
  TKind Kind;
  std::string Text;  // as written; a quoted name with its quotes
};

// Words, quoted names ("..." or [...]), strings, numbers and symbols;
// comments (-- and /* */) are skipped.
std::vector<TSqlToken> Tokenize(std::string_view s) {
  std::vector<TSqlToken> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) <= ' ') {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '"' || c == '[' || c == '\'') {
      const char close = c == '[' ? ']' : c;
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == close) {
          if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      const size_t end = std::min(j + 1, s.size());
      out.push_back({c == '\'' ? TKind::Symbol : TKind::Quoted, std::string(s.substr(i, end - i))});
      i = end;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' ||
               static_cast<unsigned char>(c) >= 0x80) {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '#' ||
                              s[j] == '$' || static_cast<unsigned char>(s[j]) >= 0x80))
        ++j;
      out.push_back({TKind::Word, std::string(s.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.push_back({TKind::Number, std::string(s.substr(i, j - i))});
      i = j;
    } else {
      out.push_back({TKind::Symbol, std::string(1, c)});
      ++i;
    }
  }
  return out;
}

bool Is(const TSqlToken& t, const char* aWord) {
  return t.Kind == TKind::Word && zbCompareTextAscii(t.Text, aWord) == 0;
}

bool IsName(const TSqlToken& t) { return t.Kind == TKind::Word || t.Kind == TKind::Quoted; }

std::string Unquoted(const TSqlToken& t) {
  if (t.Kind != TKind::Quoted || t.Text.size() < 2) return t.Text;
  std::string inner = t.Text.substr(1, t.Text.size() - 2);
  if (t.Text[0] == '"') {
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
    return out;
  }
  return inner;
}

// The clause words that end a FROM list.
bool EndsFrom(const TSqlToken& t) {
  for (const char* w : {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "EXCEPT", "INTERSECT", "FOR", "LIMIT",
                        "TOP", "INTO"})
    if (Is(t, w)) return true;
  return t.Kind == TKind::Symbol && t.Text == ";";
}

// The index of the first token at nesting depth 0 from aFrom that satisfies aTest.
template <class F>
size_t FindTop(const std::vector<TSqlToken>& aTokens, size_t aFrom, F aTest) {
  int depth = 0;
  for (size_t i = aFrom; i < aTokens.size(); ++i) {
    const TSqlToken& t = aTokens[i];
    if (t.Kind == TKind::Symbol && t.Text == "(") ++depth;
    else if (t.Kind == TKind::Symbol && t.Text == ")") --depth;
    else if (depth == 0 && aTest(t)) return i;
  }
  return aTokens.size();
}

}  // namespace

std::string GetTableNameFromSQL(std::string_view aSQL) {
  const std::vector<TSqlToken> t = Tokenize(aSQL);
  if (t.empty() || !Is(t[0], "SELECT")) return {};
  const size_t from = FindTop(t, 1, [](const TSqlToken& x) { return Is(x, "FROM"); });
  if (from >= t.size()) return {};
  size_t i = from + 1;
  // A name, perhaps qualified: name { "." name }.
  if (i >= t.size() || !IsName(t[i])) return {};
  std::string name = t[i++].Text;
  while (i + 1 < t.size() && t[i].Kind == TKind::Symbol && t[i].Text == "." && IsName(t[i + 1])) {
    name += "." + t[i + 1].Text;
    i += 2;
  }
  // An optional alias, with or without AS.
  if (i < t.size() && Is(t[i], "AS")) ++i;
  if (i < t.size() && IsName(t[i]) && !EndsFrom(t[i]) && !Is(t[i], "JOIN") && !Is(t[i], "INNER") &&
      !Is(t[i], "LEFT") && !Is(t[i], "RIGHT") && !Is(t[i], "FULL") && !Is(t[i], "CROSS") &&
      !Is(t[i], "NATURAL"))
    ++i;
  // Anything but the end of the FROM list means more than one table.
  if (i < t.size() && !EndsFrom(t[i])) return {};
  return name;
}

bool GetIndexForOrderBy(std::string_view aSQL, TIndexDef& aIndex) {
  const std::vector<TSqlToken> t = Tokenize(aSQL);
  size_t i = FindTop(t, 0, [](const TSqlToken& x) { return Is(x, "ORDER"); });
  if (i + 1 >= t.size() || !Is(t[i + 1], "BY")) return false;
  i += 2;
  std::string fields, desc;
  for (;;) {
    if (i >= t.size() || !IsName(t[i])) return false;
    std::string column = Unquoted(t[i++]);
    while (i + 1 < t.size() && t[i].Kind == TKind::Symbol && t[i].Text == "." && IsName(t[i + 1])) {
      column = Unquoted(t[i + 1]);
      i += 2;
    }
    bool descending = false;
    if (i < t.size() && (Is(t[i], "ASC") || Is(t[i], "DESC") || Is(t[i], "ASCENDING") || Is(t[i], "DESCENDING"))) {
      descending = Is(t[i], "DESC") || Is(t[i], "DESCENDING");
      ++i;
    }
    if (!fields.empty()) fields += ';';
    fields += column;
    if (descending) desc += (desc.empty() ? "" : ";") + column;
    if (i < t.size() && t[i].Kind == TKind::Symbol && t[i].Text == ",") {
      ++i;
      continue;
    }
    // Only the end of the statement may follow.
    if (i < t.size() && !(t[i].Kind == TKind::Symbol && t[i].Text == ";") && !Is(t[i], "LIMIT") &&
        !Is(t[i], "FOR"))
      return false;
    break;
  }
  aIndex.Fields = fields;
  aIndex.DescFields = desc;
  return true;
}
