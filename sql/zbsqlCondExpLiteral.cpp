// The literal base, the character-string and Unicode-escape literals, and the
// integer, float, Boolean and null literals.
//
// A literal's text is kept in its source form and its value computed from it
// once: a stored routine writes the source form, which reads back to the same
// value and the same SQL text however often it is saved and loaded.
#include <cstring>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllCollation.h"
#include "foundation/zbllWideString.h"
#include "platform/zbDateTime.h"
#include "platform/zbUnicode.h"
#include "sql/zbsqlCondExp.h"

namespace {

// The same value as the Windows LOCALE_USER_DEFAULT identifier. Literal comparison collates with
// it, while uppercasing falls back to the system default below when it gets no locale descriptor.
constexpr uint32_t kLocaleUserDefault = 0x0400;
constexpr uint32_t kLocaleSystemDefault = 0x0800;

// A token's text without one pair of enclosing quotes, as UTF-16.
std::u16string TokenWideName(PTokenRecord aToken) {
  // A null or zero-length token gives an empty string here, before text[0] is read below.
  if (!aToken || aToken->Len2 == 0) return {};
  const char16_t* text = aToken->BufferStart;
  const uint32_t length = aToken->Len2;
  // The length test keeps a lone quote from counting as both the opening and the closing one. Only
  // the outer pair goes: quotes doubled inside the text stay doubled until ReduceQuotes runs.
  if (length >= 2 && (text[0] == u'\'' || text[0] == u'"') && text[length - 1] == text[0])
    return std::u16string(text + 1, length - 2);
  return std::u16string(text, length);
}

// Every pair of adjacent quotes becomes one, left to right.
std::u16string ReduceQuotes(std::u16string_view aText) {
  std::u16string result;
  result.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    result += aText[i];
    // Skipping the second quote of a pair means it cannot start another pair, so four quotes in a
    // row become two, and three also become two.
    if (aText[i] == u'\'' && i + 1 < aText.size() && aText[i + 1] == u'\'') ++i;
  }
  return result;
}

bool IsCharacterOrBlobType(TzbFieldType aType) noexcept {
  switch (aType) {
    case zbtChar:
    case zbtWideChar:
    case zbtBlob:
    case zbtBlobMemo:
    case zbtBlobGraphic:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
    case zbtBlobWideMemo:
      return true;
    default:
      return false;
  }
}

// Equal under the user's default collation, with aFlags.
bool SameText(std::u16string_view a, std::u16string_view b, uint32_t aFlags) {
  // aFlags takes the NLS comparison flags, such as NORM_IGNORECASE; 0 asks for a plain comparison.
  return zbSharedCollation(kLocaleUserDefault, aFlags).Compare(a, b) == 0;
}

}  // namespace

// --- Shared routines ---------------------------------------------------------

std::u16string zbSqlQuotedWideStr(std::u16string_view aText) { return zbQuotedWideStr(aText, u'\''); }

std::u16string zbSqlUpperCaseInLocale(std::u16string_view aText, const TzbLocaleDescriptor* aLocale) {
  if (aText.empty()) return {};
  // Without a descriptor the system default locale decides the case mapping.
  return zbWideLCMapString(aText, aLocale ? aLocale->Locale() : kLocaleSystemDefault, LCMAP_UPPERCASE);
}

// --- TzbSqlLiteral -----------------------------------------------------------

TDateTime TzbSqlLiteral::AddIntervalTo(TzbSqlContext*, TDateTime) { SQLError("Type mismatch"); }

TDateTime TzbSqlLiteral::SubtractIntervalFrom(TzbSqlContext*, TDateTime) {
  SQLError("Type mismatch");
}

// Null means the literal brings no locale of its own; the string and Unicode literals override
// this with the context's default.
TzbLocaleDescriptor* TzbSqlLiteral::GetLocaleDesc(TzbSqlContext*) { return nullptr; }

// A literal has no child nodes, so the callback runs exactly once, on the literal itself.
void TzbSqlLiteral::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) {
  aCallback(this, aUserData);
}

// --- TzbSqlLiteralTokens -----------------------------------------------------

void TzbSqlLiteralTokens::Add(PTokenRecord aToken) { fTokens.push_back(aToken); }

// Each token loses its own quotes before joining, so the adjacent tokens 'ab' and 'cd' give abcd.
// Doubled quotes inside a token are still in source form here.
std::u16string TzbSqlLiteralTokens::Text() const {
  std::u16string text;
  for (PTokenRecord token : fTokens) text += TokenWideName(token);
  return text;
}

// The first token stands for the whole literal. Once SetValueStr has replaced the tokens by text
// there is no position left, and the result is empty.
std::string TzbSqlLiteralTokens::Location() const {
  return fTokens.empty() ? std::string() : zbTokenLocation(fTokens.front());
}

// --- TzbSQLStringLiteral -----------------------------------------------------

void TzbSQLStringLiteral::AddValue(PTokenRecord aToken) {
  fTokens.Add(aToken);
  Converted = false;
}

std::u16string TzbSQLStringLiteral::ValueStr() const {
  // Text set explicitly wins over tokens. An empty FValueStr with tokens present means the text
  // still lives in the tokens and is rebuilt on each call.
  if (!FValueStr.empty() || fTokens.Empty()) return FValueStr;
  return fTokens.Text();
}

void TzbSQLStringLiteral::SetValueStr(const std::u16string& aText) {
  // Setting the same text again keeps the tokens, and with them the source position, as well as
  // the value already computed.
  if (aText == ValueStr()) return;
  FValueStr = aText;
  fTokens.Clear();
  Converted = false;
}

// The value is computed on first use and cached. Whatever changes the source text must reset
// Converted, or this keeps returning the old value. The reference points at the cache, so a later
// recomputation changes what it shows.
const std::u16string& TzbSQLStringLiteral::Value() const {
  if (!Converted) {
    fValue = ReduceQuotes(ValueStr());
    Converted = true;
  }
  return fValue;
}

Variant TzbSQLStringLiteral::GetValue(TzbSqlContext*) { return Variant(Value()); }

TzbLocaleDescriptor* TzbSQLStringLiteral::GetLocaleDesc(TzbSqlContext* aContext) {
  return aContext ? aContext->DefaultStringLiteralLocale() : nullptr;
}

// The value was computed once from the source text; accepting another
// character type leaves it as it is.
void TzbSQLStringLiteral::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  if (aExpected == GetType(aContext) || IsCharacterOrBlobType(aExpected)) return;
  TypeMismatchError(LocationStr());
}

TzbFieldType TzbSQLStringLiteral::GetType(TzbSqlContext*) {
  return FIsUnicode ? zbtWideString : zbtNullString;
}

// Counts UTF-16 code units of the value, not of the source: the source text it''s has five units,
// but the size is 4.
int32_t TzbSQLStringLiteral::GetSize(TzbSqlContext*) { return static_cast<int32_t>(Value().size()); }

int32_t TzbSQLStringLiteral::GetDecimals(TzbSqlContext* aContext) { return GetSize(aContext); }

void TzbSQLStringLiteral::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSQLStringLiteral>(aSource);
  // The joined text is copied, not the token pointers, so a clone does not depend on the source's
  // tokens staying alive.
  SetValueStr(source.ValueStr());
  FIsUnicode = source.FIsUnicode;
}

std::unique_ptr<TzbSqlNode> TzbSQLStringLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSQLStringLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSQLStringLiteral::Equals(const TzbSqlNode* aNode) const {
  // The cast yields null both for a null node and for a node of another class, so either compares
  // unequal.
  const auto* other = dynamic_cast<const TzbSQLStringLiteral*>(aNode);
  return other && SameText(ValueStr(), other->ValueStr(), 0);
}

// The reads must follow the order of the writes in SaveToStream: text first, then the Unicode
// flag.
void TzbSQLStringLiteral::LoadFromStream(TzbSqlPSMReader& aReader) {
  SetValueStr(aReader.ReadWString());
  FIsUnicode = aReader.ReadBool();
}

void TzbSQLStringLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // Writes the source text, not the value. If the source holds four quotes in a row, the value
  // holds two; storing the value would make the next load reduce those two to one.
  aWriter.WriteWString(ValueStr());
  aWriter.WriteBool(FIsUnicode);
}

std::string TzbSQLStringLiteral::ToString() const { return zbUtf16ToUtf8(zbSqlQuotedWideStr(Value())); }

// --- TzbSqlUnicodeLiteral ----------------------------------------------------

void TzbSqlUnicodeLiteral::AddValue(PTokenRecord aToken) {
  fTokens.Add(aToken);
  Converted = false;
}

void TzbSqlUnicodeLiteral::SetEscape(PTokenRecord aToken) {
  FEscape = aToken;
  // EscapeStr prefers the string over the token, so an older string has to be cleared or the new
  // token would have no effect.
  FEscapeStr.clear();
  Converted = false;
}

std::u16string TzbSqlUnicodeLiteral::ValueStr() const {
  if (!FValueStr.empty() || fTokens.Empty()) return FValueStr;
  return fTokens.Text();
}

void TzbSqlUnicodeLiteral::SetValueStr(const std::u16string& aText) {
  if (aText == ValueStr()) return;
  FValueStr = aText;
  fTokens.Clear();
  Converted = false;
}

// Three sources in order: a string set explicitly, the UESCAPE token without its quotes, and the
// backslash as default. Setting an empty string therefore brings the backslash back.
std::u16string TzbSqlUnicodeLiteral::EscapeStr() const {
  if (!FEscapeStr.empty()) return FEscapeStr;
  if (FEscape) return TokenWideName(FEscape);
  return u"\\";
}

void TzbSqlUnicodeLiteral::SetEscapeStr(const std::u16string& aText) {
  if (aText == EscapeStr()) return;
  FEscapeStr = aText;
  FEscape = nullptr;
  Converted = false;
}

namespace {

[[noreturn]] void UnicodeSyntaxError() {
  throw EzbSqlException("Syntax error in Unicode escape sequence");
}

// aCount hexadecimal digits of aText from aAt.
uint32_t HexDigits(std::u16string_view aText, size_t aAt, size_t aCount) {
  // aAt must not exceed the text's length, or the unsigned subtraction wraps around. The callers
  // keep to this: they pass i + 1 with i inside the text, or i + 2 after checking that i + 1 is
  // inside it.
  if (aText.size() - aAt < aCount) UnicodeSyntaxError();
  uint32_t value = 0;
  for (size_t i = aAt; i < aAt + aCount; ++i) {
    const char16_t c = aText[i];
    uint32_t digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      UnicodeSyntaxError();
    // Callers ask for at most six digits, which fit in 24 bits, so the value cannot overflow. For
    // 0041 it runs 0, 0, 4, 65.
    value = value * 16 + digit;
  }
  return value;
}

// Turns source text into the value. After the escape character come four hex digits, or a plus
// sign and six hex digits, or the escape character again, which stands for itself. Anything else
// raises a syntax error. The escape character itself is checked first, even when the text contains
// no escapes.
std::u16string ResolveUnicodeEscapes(std::u16string_view aText, std::u16string_view aEscape) {
  if (aEscape.size() != 1)
    throw EzbSqlException("A Unicode escape sequence must be a single character");
  const char16_t escape = aEscape[0];
  if (escape < 256) {
    // Hex digits, the plus sign, quotes and the space cannot serve as escape character. With a
    // plus or a digit allowed, a doubled escape character could not be told from the start of a
    // numeric escape.
    constexpr std::u16string_view kRefused = u" \"'+0123456789ABCDEFabcdef";
    if (escape < 32 || kRefused.find(escape) != std::u16string_view::npos)
      throw EzbSqlException("Invalid Unicode escape character specified");
  }
  std::u16string result;
  result.reserve(aText.size());
  size_t i = 0;
  while (i < aText.size()) {
    const char16_t c = aText[i];
    if (c != escape) {
      result += c;
      ++i;
      continue;
    }
    if (i + 1 < aText.size() && aText[i + 1] == u'+') {
      const uint32_t value = HexDigits(aText, i + 2, 6);
      // Zero is refused, and so is everything above 0x10FFFF, the last Unicode code point.
      if (value < 1 || value > 0x10FFFF) UnicodeSyntaxError();
      if (value <= 0xFFFF) {
        result += static_cast<char16_t>(value);
      } else {
        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset of a surrogate pair in
        // the same step. For 0x1F600 the high half is 0xD7C0 + 0x7D = 0xD83D and the low half is
        // 0xDC00 | 0x200 = 0xDE00.
        result += static_cast<char16_t>(0xD7C0 + (value >> 10));
        result += static_cast<char16_t>(0xDC00 | (value & 0x3FF));
      }
      // Escape character, plus sign and six digits make eight units; the short form below takes
      // five.
      i += 8;
    } else if (i + 1 < aText.size() && aText[i + 1] == escape) {
      result += escape;
      i += 2;
    } else {
      const uint32_t value = HexDigits(aText, i + 1, 4);
      if (value < 1) UnicodeSyntaxError();
      // Four digits give one UTF-16 unit, taken as it is, so a character beyond 0xFFFF can also be
      // written as two escapes: \D83D\DE00 gives the same pair as \+01F600.
      result += static_cast<char16_t>(value);
      i += 5;
    }
  }
  // Quotes are reduced after decoding, so a quote written as \0027 takes part in the pairing too.
  // The search spares texts without quotes a second copy.
  if (result.find(u'\'') != std::u16string::npos) return ReduceQuotes(result);
  return result;
}

}  // namespace

const std::u16string& TzbSqlUnicodeLiteral::Value() const {
  if (!Converted) {
    // Bad escapes are first noticed here, not when the text or the escape is set. An exception
    // leaves Converted false, so the next call tries again and fails the same way. GetSize goes
    // through here and can throw as well.
    fValue = ResolveUnicodeEscapes(ValueStr(), EscapeStr());
    Converted = true;
  }
  return fValue;
}

Variant TzbSqlUnicodeLiteral::GetValue(TzbSqlContext*) { return Variant(Value()); }

TzbLocaleDescriptor* TzbSqlUnicodeLiteral::GetLocaleDesc(TzbSqlContext* aContext) {
  return aContext ? aContext->DefaultStringLiteralLocale() : nullptr;
}

void TzbSqlUnicodeLiteral::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (aExpected == zbtWideString || IsCharacterOrBlobType(aExpected)) return;
  TypeMismatchError(LocationStr());
}

TzbFieldType TzbSqlUnicodeLiteral::GetType(TzbSqlContext*) { return zbtWideString; }

int32_t TzbSqlUnicodeLiteral::GetSize(TzbSqlContext*) { return static_cast<int32_t>(Value().size()); }

int32_t TzbSqlUnicodeLiteral::GetDecimals(TzbSqlContext* aContext) { return GetSize(aContext); }

void TzbSqlUnicodeLiteral::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlUnicodeLiteral>(aSource);
  SetValueStr(source.ValueStr());
  // The effective escape is copied, so a target that had another one set earlier ends up with the
  // source's, including the default backslash.
  SetEscapeStr(source.EscapeStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlUnicodeLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlUnicodeLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlUnicodeLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlUnicodeLiteral*>(aNode);
  return other && SameText(ValueStr(), other->ValueStr(), NORM_IGNORECASE) &&
         SameText(EscapeStr(), other->EscapeStr(), NORM_IGNORECASE);
}

void TzbSqlUnicodeLiteral::LoadFromStream(TzbSqlPSMReader& aReader) {
  SetValueStr(aReader.ReadWString());
  // The escape travels with the text because the stored text is still undecoded and could not be
  // resolved without it.
  SetEscapeStr(aReader.ReadWString());
}

void TzbSqlUnicodeLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteWString(ValueStr());
  aWriter.WriteWString(EscapeStr());
}

// The escapes stay as written: printing never fails on a bad escape.
std::string TzbSqlUnicodeLiteral::ToString() const {
  return zbUtf16ToUtf8(zbSqlQuotedWideStr(ReduceQuotes(ValueStr())));
}

// --- TzbSqlIntegerLiteral ----------------------------------------------------

Variant TzbSqlIntegerLiteral::GetValue(TzbSqlContext*) { return Variant(FValue); }

void TzbSqlIntegerLiteral::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  // The range test relies on the order of TzbFieldType: a type inserted between zbtByte and
  // zbtCurrency is accepted here without further change.
  if ((aExpected >= zbtByte && aExpected <= zbtCurrency) || aExpected == zbtShortString ||
      aExpected == zbtNullString || aExpected == zbtWideString || aExpected == zbtBCD ||
      aExpected == zbtFmtBCD)
    return;
  if (aExpected == zbtBoolean) {
    // The owner's database comes first and the context's proxy is the fallback; with neither, the
    // option is looked up with a null database.
    TzbSqlDatabaseProxy* database = Owner() ? Owner()->Database() : nullptr;
    if (!database && aContext) database = aContext->DatabaseProxy();
    if (zbSqlOptionSet(database, "NONSTRICTASSIGNMENT")) return;
    TypeMismatchError(
        "(Boolean is not compatible with integer. Use NONSTRICTASSIGNMENT option for query if "
        "needed.)");
  }
  TypeMismatchError("");
}

TzbFieldType TzbSqlIntegerLiteral::GetType(TzbSqlContext*) {
  // The 32-bit range is symmetric, so -2147483648 is already typed zbtInt64, as is 2147483648.
  return (FValue >= -2147483647 && FValue <= 2147483647) ? zbtInt32 : zbtInt64;
}

void TzbSqlIntegerLiteral::Assign(const TzbSqlNode& aSource) {
  FValue = SourceAs<TzbSqlIntegerLiteral>(aSource).FValue;
}

std::unique_ptr<TzbSqlNode> TzbSqlIntegerLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlIntegerLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlIntegerLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlIntegerLiteral*>(aNode);
  return other && other->FValue == FValue;
}

void TzbSqlIntegerLiteral::LoadFromStream(TzbSqlPSMReader& aReader) { FValue = aReader.ReadInt64(); }

void TzbSqlIntegerLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const { aWriter.WriteInt64(FValue); }

// The leading space keeps a negative value from joining a minus sign printed just before it, since
// two adjacent minus signs start an SQL comment.
std::string TzbSqlIntegerLiteral::ToString() const { return " " + std::to_string(FValue); }

// --- TzbSqlFloatLiteral ------------------------------------------------------

std::string TzbSqlFloatLiteral::ValueStr() const { return FValue ? zbTokenText(FValue) : FValueStr; }

void TzbSqlFloatLiteral::SetValueStr(const std::string& aText) {
  if (aText == ValueStr()) return;
  FValueStr = aText;
  // ValueStr prefers the token to the string, the reverse of the character literals, so the token
  // must be dropped for the new text to count.
  FValue = nullptr;
  Converted = false;
}

void TzbSqlFloatLiteral::Convert() {
  // SQL writes numbers with "." whatever the server's locale.
  static const TzbFormatSettings settings = [] {
    TzbFormatSettings s = zbDefaultFormatSettings();
    s.DecimalSeparator = ".";
    s.ThousandSeparator.clear();
    return s;
  }();
  // Set before parsing, so GetType reports zbtDouble whatever the text holds.
  FType = zbtDouble;
  double value = 0;
  if (TryStrToFloat(ValueStr(), value, settings)) {
    DoubleValue = value;
    Converted = true;
  }
}

Variant TzbSqlFloatLiteral::GetValue(TzbSqlContext*) {
  if (!Converted) Convert();
  return Variant(DoubleValue);
}

void TzbSqlFloatLiteral::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  // Like the integer literal's test this depends on the enum order, but here the string types are
  // refused and zbtRecRev is accepted.
  if ((aExpected >= zbtByte && aExpected <= zbtCurrency) || aExpected == zbtRecRev ||
      aExpected == zbtBCD || aExpected == zbtFmtBCD)
    return;
  TypeMismatchError("");
}

TzbFieldType TzbSqlFloatLiteral::GetType(TzbSqlContext*) {
  if (!Converted) Convert();
  return FType;
}

void TzbSqlFloatLiteral::Assign(const TzbSqlNode& aSource) {
  SetValueStr(SourceAs<TzbSqlFloatLiteral>(aSource).ValueStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlFloatLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlFloatLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlFloatLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlFloatLiteral*>(aNode);
  // Compares the spelling, not the number: 1e5 equals 1E5, but 1.0 and 1.00 differ.
  return other && SameText(zbUtf8ToUtf16(ValueStr()), zbUtf8ToUtf16(other->ValueStr()), NORM_IGNORECASE);
}

void TzbSqlFloatLiteral::LoadFromStream(TzbSqlPSMReader& aReader) { SetValueStr(aReader.ReadLString()); }

// Storing the text instead of the double keeps the spelling and avoids any rounding from
// formatting the number again.
void TzbSqlFloatLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const { aWriter.WriteLString(ValueStr()); }

std::string TzbSqlFloatLiteral::ToString() const { return ValueStr(); }

// --- TzbSqlBooleanLiteral ----------------------------------------------------

void TzbSqlBooleanLiteral::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (aExpected != zbtBoolean) TypeMismatchError("");
}

void TzbSqlBooleanLiteral::Assign(const TzbSqlNode& aSource) {
  FValue = SourceAs<TzbSqlBooleanLiteral>(aSource).FValue;
}

std::unique_ptr<TzbSqlNode> TzbSqlBooleanLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlBooleanLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlBooleanLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlBooleanLiteral*>(aNode);
  return other && VarSameValue(other->FValue, FValue);
}

// Yields TRUE or FALSE only, which suffices because SaveToStream refuses UNKNOWN.
void TzbSqlBooleanLiteral::LoadFromStream(TzbSqlPSMReader& aReader) { FValue = Variant(aReader.ReadBool()); }

// The stream has no form for UNKNOWN: refusing it here fails the CREATE
// instead of leaving a routine that cannot be read back.
void TzbSqlBooleanLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (FValue.IsNull()) SQLError("The Boolean literal UNKNOWN cannot be stored in a routine");
  aWriter.WriteBool(FValue.AsBoolean());
}

std::string TzbSqlBooleanLiteral::ToString() const {
  // A null FValue is UNKNOWN and must be handled before AsBoolean; it prints as NULL.
  if (FValue.IsNull()) return " NULL";
  return FValue.AsBoolean() ? " TRUE" : " FALSE";
}

// --- TzbSqlNullLiteral -------------------------------------------------------

TzbFieldType TzbSqlNullLiteral::GetType(TzbSqlContext* aContext) {
  // NULL has no type of its own, so it is accepted only where the context has AllowNull set, and
  // is then reported as Boolean. A missing context counts as not allowed.
  if (!aContext || !aContext->AllowNull)
    throw EzbInternalSQLException("Literal NULL cannot be used in this context");
  return zbtBoolean;
}

void TzbSqlNullLiteral::Assign(const TzbSqlNode& aSource) { SourceAs<TzbSqlNullLiteral>(aSource); }

std::unique_ptr<TzbSqlNode> TzbSqlNullLiteral::Clone(TzbSqlNode* aParent) const {
  return std::make_unique<TzbSqlNullLiteral>(aParent);
}

bool TzbSqlNullLiteral::Equals(const TzbSqlNode* aNode) const {
  // Two NULL literals are equal as nodes of the tree; this is not the SQL comparison, where NULL =
  // NULL is unknown.
  return dynamic_cast<const TzbSqlNullLiteral*>(aNode) != nullptr;
}

// --- Literal defaults ----------------------------------------------------------

namespace {

// The value of a literal default of a local variable.
Variant ReadLiteralValue(TzbSqlNode& aLiteral, TzbSqlContext& aContext) {
  auto* literal = dynamic_cast<TzbSqlLiteral*>(&aLiteral);
  // A default that is not a literal, such as a compound expression, ends in the not-implemented
  // error instead of being evaluated.
  if (!literal) TzbSqlNode::NotImplementedError("literal default values");
  return literal->GetValue(&aContext);
}

// Ties the reader to the lifetime of a static object: it is installed during static initialization
// and reset to null at shutdown.
struct TzbLiteralUnit {
  TzbLiteralUnit() { zbSqlSetLiteralValueReader(&ReadLiteralValue); }
  ~TzbLiteralUnit() { zbSqlSetLiteralValueReader(nullptr); }
};

// Nothing refers to this object by name; its construction and destruction do the work.
TzbLiteralUnit sLiteralUnit;

}  // namespace
