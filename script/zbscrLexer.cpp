/*
 * Turns UTF-8 script text into tokens one at a time, as the caller asks for them. Peek fills a
 * queue by calling Scan and Next hands out its front, so a token is scanned once however often it
 * is peeked at. Scan skips blanks and comments, picks a reader by the first character, and the
 * readers move through the text with Advance, which keeps row and column in step with the byte
 * position. Errors leave as exceptions through zbScriptFail and carry their place in the text.
 */
#include "script/zbscrLexer.h"

#include <array>
#include <limits>

#include "platform/zbUnicode.h"

namespace {

// Indexed by the token's enumeration value, so a new entry must take the same position in both;
// the assertion below checks the count, not the order.
constexpr const char* kSymbolSpelling[] = {
    "end of text", "identifier", "integer", "real", "string", "+", "-", "*", "/", "=", "<>", "<",
    "<=", ">", ">=", "(", ")", "[", "]", ",", ";", ":", ":=", ".", "..", "@", "^"};

// Must stay sorted by upper-case key, because ReservedKind searches it by halving, and in the
// order of the kw values, because the position of a hit is added to kFirstReserved to make the
// token kind.
constexpr const char* kReserved[] = {
    "and",    "array",     "as",      "begin",  "case",   "const", "div",    "do",   "downto",
    "else",   "end",       "except",  "finally", "for",   "forward", "function", "if", "in",
    "is",     "mod",       "nil",     "not",    "of",     "on",    "or",     "out",  "procedure",
    "program", "record",   "repeat",  "set",    "shl",    "shr",   "then",   "to",   "try",
    "type",   "unit",      "until",   "uses",   "var",    "while", "xor"};

constexpr size_t kFirstReserved = static_cast<size_t>(TzbScriptTok::kwAnd);
static_assert(std::size(kSymbolSpelling) == kFirstReserved);
static_assert(kFirstReserved + std::size(kReserved) == static_cast<size_t>(TzbScriptTok::kwXor) + 1);

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
// The value 0 to 15 of a hex digit in either case, or -1. Callers loop while the result is not
// negative, and the '\0' that At gives at the end of the text stops them.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reserved word of an identifier's upper-case key, or Ident. The words'
// keys are made once: every identifier scanned is looked up here.
TzbScriptTok ReservedKind(const std::string& aKey) {
  static const std::array<std::string, std::size(kReserved)> keys = [] {
    std::array<std::string, std::size(kReserved)> made;
    for (size_t i = 0; i < made.size(); ++i) made[i] = zbScriptKey(kReserved[i]);
    return made;
  }();
  // The range searched runs from lo up to but not including hi; when the two meet, the name is an
  // ordinary identifier.
  size_t lo = 0, hi = keys.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = aKey.compare(keys[mid]);
    if (c == 0) return static_cast<TzbScriptTok>(kFirstReserved + mid);
    if (c < 0) hi = mid; else lo = mid + 1;
  }
  return TzbScriptTok::Ident;
}

}  // namespace

const char* zbScriptTokSpelling(TzbScriptTok aKind) noexcept {
  size_t i = static_cast<size_t>(aKind);
  if (i < kFirstReserved) return kSymbolSpelling[i];
  return kReserved[i - kFirstReserved];
}

void zbScriptFail(TzbScriptMsg aKind, uint32_t aRow, uint32_t aCol, std::string aArg1, std::string aArg2) {
  throw TzbScriptError{aKind, std::move(aArg1), std::move(aArg2), aRow, aCol, {}};
}

std::string zbScriptKey(std::string_view aName) {
  std::string key(aName);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

TzbScriptLexer::TzbScriptLexer(std::string_view aText) : fText(aText) {
  if (fText.size() > kScriptMaxText) zbScriptFail(TzbScriptMsg::ProgramTooLong, 1, 1);
}

// Scans until the queue holds aAhead + 1 tokens. The returned reference survives further peeks,
// since push_back on a deque leaves its elements in place, but it ends when Next removes that
// token.
const TzbScriptToken& TzbScriptLexer::Peek(size_t aAhead) {
  while (fAhead.size() <= aAhead) fAhead.push_back(Scan());
  return fAhead[aAhead];
}

TzbScriptToken TzbScriptLexer::Next() {
  Peek(0);
  TzbScriptToken t = std::move(fAhead.front());
  fAhead.pop_front();
  return t;
}

// The only method that changes fPos, fRow and fCol. It stops at the end of the text even if aBytes
// asks for more.
void TzbScriptLexer::Advance(size_t aBytes) {
  for (size_t i = 0; i < aBytes && fPos < fText.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(fText[fPos]);
    if (c == '\r') {
      ++fRow;
      fCol = 1;
    } else if (c == '\n') {
      // In a CR LF pair the CR has already begun the new row, so the LF must not count again.
      if (fPos == 0 || fText[fPos - 1] != '\r') {
        ++fRow;
        fCol = 1;
      }
    } else if ((c & 0xC0) != 0x80) {
      // UTF-8 continuation bytes (10xxxxxx) are skipped, so a two-byte letter moves the column by
      // one.
      ++fCol;
    }
    ++fPos;
  }
}

void TzbScriptLexer::SkipBlanks() {
  for (;;) {
    char c = At(0);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      Advance(1);
    } else if (c == '/' && At(1) == '/') {
      while (fPos < fText.size() && At(0) != '\r' && At(0) != '\n') Advance(1);
    } else if (c == '{') {
      // Kept before moving on, so that an unclosed comment is reported where it opens.
      uint32_t row = fRow, col = fCol;
      if (At(1) == '$' && (At(2) == 'I' || At(2) == 'i') && !IsIdentChar(At(3)))
        zbScriptFail(TzbScriptMsg::NoInclude, row, col);
      if (At(1) == '$' && zbScriptKey(fText.substr(fPos + 2, std::min<size_t>(7, fText.size() - fPos - 2))) ==
                              "INCLUDE")
        zbScriptFail(TzbScriptMsg::NoInclude, row, col);
      size_t end = fText.find('}', fPos);
      if (end == std::string_view::npos) zbScriptFail(TzbScriptMsg::UnterminatedComment, row, col);
      Advance(end + 1 - fPos);
    } else if (c == '(' && At(1) == '*') {
      uint32_t row = fRow, col = fCol;
      // The search starts past the opening pair, so "(*)" does not close itself.
      size_t end = fText.find("*)", fPos + 2);
      if (end == std::string_view::npos) zbScriptFail(TzbScriptMsg::UnterminatedComment, row, col);
      Advance(end + 2 - fPos);
    } else {
      return;
    }
  }
}

uint64_t TzbScriptLexer::ScanCharCode() {
  // After '#': decimal digits or '$' and hex digits; a 16-bit code.
  uint32_t row = fRow, col = fCol;
  Advance(1);
  uint64_t v = 0;
  bool any = false;
  if (At(0) == '$') {
    Advance(1);
    while (HexValue(At(0)) >= 0) {
      v = v * 16 + HexValue(At(0));
      // Tested after each digit, so v cannot overflow however many digits follow.
      if (v > 0xFFFF) zbScriptFail(TzbScriptMsg::IntegerOutOfRange, row, col);
      any = true;
      Advance(1);
    }
  } else {
    while (IsDigit(At(0))) {
      v = v * 10 + (At(0) - '0');
      if (v > 0xFFFF) zbScriptFail(TzbScriptMsg::IntegerOutOfRange, row, col);
      any = true;
      Advance(1);
    }
  }
  if (!any) zbScriptFail(TzbScriptMsg::InvalidCharacter, row, col, "#");
  return v;
}

// Joins pieces that touch each other: 'a'#13'b' gives three characters. The loop ends at the first
// character that opens neither kind of piece.
void TzbScriptLexer::ScanString(TzbScriptToken& aToken) {
  aToken.Kind = TzbScriptTok::String;
  for (;;) {
    if (At(0) == '\'') {
      uint32_t row = fRow, col = fCol;
      Advance(1);
      size_t start = fPos;
      std::string piece;
      for (;;) {
        if (fPos >= fText.size() || At(0) == '\r' || At(0) == '\n')
          zbScriptFail(TzbScriptMsg::UnterminatedString, row, col);
        if (At(0) == '\'') {
          // A quote either closes the piece or is the first of a doubled pair. In 'it''s' the part
          // "it" is copied, one quote is added, and start moves on to the "s".
          piece.append(fText.substr(start, fPos - start));
          Advance(1);
          if (At(0) != '\'') break;
          piece += '\'';
          Advance(1);
          start = fPos;
          continue;
        }
        Advance(1);
      }
      aToken.StrValue += zbUtf8ToUtf16(piece);
    } else if (At(0) == '#') {
      aToken.StrValue += static_cast<char16_t>(ScanCharCode());
    } else {
      break;
    }
    if (aToken.StrValue.size() > kScriptMaxString)
      zbScriptFail(TzbScriptMsg::StringTooLong, aToken.Row, aToken.Col);
  }
}

void TzbScriptLexer::ScanNumber(TzbScriptToken& aToken) {
  size_t start = fPos;
  if (At(0) == '$') {
    Advance(1);
    uint64_t v = 0;
    bool any = false;
    while (HexValue(At(0)) >= 0) {
      // One more digit shifts v left by four bits, so its top four bits must still be clear.
      if (v > (std::numeric_limits<uint64_t>::max() >> 4))
        zbScriptFail(TzbScriptMsg::IntegerOutOfRange, aToken.Row, aToken.Col);
      v = v * 16 + HexValue(At(0));
      any = true;
      Advance(1);
    }
    if (!any || IsIdentChar(At(0)))
      zbScriptFail(TzbScriptMsg::InvalidNumber, aToken.Row, aToken.Col,
                   std::string(fText.substr(start, fPos - start + (fPos < fText.size()))));
    aToken.Kind = TzbScriptTok::Integer;
    aToken.IntValue = v;
    aToken.Text.assign(fText.substr(start, fPos - start));
    return;
  }
  while (IsDigit(At(0))) Advance(1);
  bool real = false;
  // A digit must follow the point, so "1..5" is read as 1, ".." and 5.
  if (At(0) == '.' && IsDigit(At(1))) {
    real = true;
    Advance(1);
    while (IsDigit(At(0))) Advance(1);
  }
  // An "e" without digits after it is not taken, and the check for a following letter then refuses
  // the number: "1e+" fails as '1e'.
  if ((At(0) == 'e' || At(0) == 'E') &&
      (IsDigit(At(1)) || ((At(1) == '+' || At(1) == '-') && IsDigit(At(2))))) {
    real = true;
    Advance(2);
    while (IsDigit(At(0))) Advance(1);
  }
  aToken.Text.assign(fText.substr(start, fPos - start));
  if (IsIdentStart(At(0)))
    zbScriptFail(TzbScriptMsg::InvalidNumber, aToken.Row, aToken.Col, aToken.Text + At(0));
  if (real) {
    aToken.Kind = TzbScriptTok::Real;
    aToken.RealValue = std::strtod(aToken.Text.c_str(), nullptr);
    return;
  }
  uint64_t v = 0;
  for (char c : aToken.Text) {
    // For 9223372036854775808 the last step has v = 922337203685477580 and d = 8, which just
    // passes; a last digit of 9 is refused.
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Decimal integers reach 2^63, so that the negated constant fits Int64.
    if (v > ((uint64_t{1} << 63) - d) / 10)
      zbScriptFail(TzbScriptMsg::IntegerOutOfRange, aToken.Row, aToken.Col);
    v = v * 10 + d;
  }
  aToken.Kind = TzbScriptTok::Integer;
  aToken.IntValue = v;
}

TzbScriptToken TzbScriptLexer::Scan() {
  SkipBlanks();
  TzbScriptToken t;
  t.Row = fRow;
  t.Col = fCol;
  // The kind is still Eof here. The end does not count against the token limit, and asking again
  // gives another Eof at the same place.
  if (fPos >= fText.size()) return t;
  if (++fTokens > kScriptMaxTokens) zbScriptFail(TzbScriptMsg::TooManyTokens, t.Row, t.Col);
  char c = At(0);
  if (IsIdentStart(c)) {
    size_t start = fPos;
    while (IsIdentChar(At(0))) Advance(1);
    if (fPos - start > kScriptMaxIdentifier) zbScriptFail(TzbScriptMsg::IdentifierTooLong, t.Row, t.Col);
    t.Text.assign(fText.substr(start, fPos - start));
    t.Kind = ReservedKind(zbScriptKey(t.Text));
    return t;
  }
  if (IsDigit(c) || c == '$') {
    ScanNumber(t);
    return t;
  }
  if (c == '\'' || c == '#') {
    ScanString(t);
    return t;
  }
  // The text is copied before Advance, because it is cut out at the current fPos.
  auto sym = [&](TzbScriptTok aKind, size_t aLen) {
    t.Kind = aKind;
    t.Text.assign(fText.substr(fPos, aLen));
    Advance(aLen);
    return t;
  };
  switch (c) {
    case '+': return sym(TzbScriptTok::Plus, 1);
    case '-': return sym(TzbScriptTok::Minus, 1);
    case '*': return sym(TzbScriptTok::Star, 1);
    case '/': return sym(TzbScriptTok::Slash, 1);
    case '=': return sym(TzbScriptTok::Equal, 1);
    case '<':
      if (At(1) == '>') return sym(TzbScriptTok::NotEqual, 2);
      if (At(1) == '=') return sym(TzbScriptTok::LessEqual, 2);
      return sym(TzbScriptTok::Less, 1);
    case '>':
      if (At(1) == '=') return sym(TzbScriptTok::GreaterEqual, 2);
      return sym(TzbScriptTok::Greater, 1);
    case '(': return sym(TzbScriptTok::LParen, 1);
    case ')': return sym(TzbScriptTok::RParen, 1);
    case '[': return sym(TzbScriptTok::LBracket, 1);
    case ']': return sym(TzbScriptTok::RBracket, 1);
    case ',': return sym(TzbScriptTok::Comma, 1);
    case ';': return sym(TzbScriptTok::Semicolon, 1);
    case ':':
      if (At(1) == '=') return sym(TzbScriptTok::Assign, 2);
      return sym(TzbScriptTok::Colon, 1);
    case '.':
      if (At(1) == '.') return sym(TzbScriptTok::DotDot, 2);
      return sym(TzbScriptTok::Dot, 1);
    case '@': return sym(TzbScriptTok::At, 1);
    case '^': return sym(TzbScriptTok::Caret, 1);
    default: break;
  }
  // Name the offending character whole (all its UTF-8 bytes).
  size_t len = 1;
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0xC0) {
    while (len < 4 && (static_cast<unsigned char>(At(len)) & 0xC0) == 0x80) ++len;
  }
  // A control byte is shown by its number, such as #1, as it has no visible form.
  std::string shown = u < 0x20 ? "#" + std::to_string(u) : std::string(fText.substr(fPos, len));
  zbScriptFail(TzbScriptMsg::InvalidCharacter, t.Row, t.Col, shown);
}
