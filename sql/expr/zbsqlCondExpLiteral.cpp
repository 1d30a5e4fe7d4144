// The literal base, the character-string and Unicode-escape literals, the
// integer, float, Boolean and null literals, the date, time, timestamp and
// interval literals, and the BLOB and GUID literals.
//
// A literal's text is kept in its source form and its value computed from it
// once: a stored routine writes the source form, which reads back to the same
// value and the same SQL text however often it is saved and loaded.
#include <cstring>
#include <typeinfo>

#include "dictionary/zbsdIsoLiterals.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllCollation.h"
#include "foundation/zbllWideString.h"
#include "platform/zbDateTime.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

// These are the Windows identifiers for the user and system default locales. The user's locale
// drives the comparisons made by SameText; the system's is the fallback of zbSqlUpperCaseInLocale
// when it gets no locale descriptor.
constexpr uint32_t kLocaleUserDefault = 0x0400;
constexpr uint32_t kLocaleSystemDefault = 0x0800;

// A token's text without one pair of enclosing quotes, as UTF-16.
std::u16string TokenWideName(PTokenRecord aToken) {
  // A missing token and one of zero length both give an empty text, so callers need no test of
  // their own.
  if (!aToken || aToken->Len2 == 0) return {};
  const char16_t* text = aToken->BufferStart;
  const uint32_t length = aToken->Len2;
  // At least two units are required, since a lone quote is both first and last and would otherwise
  // be cut to a negative length. The closing unit must equal the opening one. Quotes doubled
  // inside the text stay doubled here: 'it''s' gives it''s, and ReduceQuotes finishes the job
  // later.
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
    // The second quote of a pair is skipped, so it cannot start a pair of its own. Three quotes in
    // a row become two: the first two collapse into one and the third has no partner left.
    if (aText[i] == u'\'' && i + 1 < aText.size() && aText[i + 1] == u'\'') ++i;
  }
  return result;
}

// The types a character literal may stand for without any conversion of its value. The MatchType
// methods of both string literals rely on this list, so a type added here becomes acceptable to
// both.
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
  // The collation decides, not the code units, so two texts that differ in their units can still
  // count as equal. Without flags case is significant; NORM_IGNORECASE makes it irrelevant.
  return zbSharedCollation(kLocaleUserDefault, aFlags).Compare(a, b) == 0;
}

}  // namespace

// --- Shared routines ---------------------------------------------------------

std::u16string zbSqlQuotedWideStr(std::u16string_view aText) { return zbQuotedWideStr(aText, u'\''); }

std::u16string zbSqlUpperCaseInLocale(std::u16string_view aText, const TzbLocaleDescriptor* aLocale) {
  // The Windows mapping function treats a source of length zero as an error, so an empty text is
  // answered before the call.
  if (aText.empty()) return {};
  return zbWideLCMapString(aText, aLocale ? aLocale->Locale() : kLocaleSystemDefault, LCMAP_UPPERCASE);
}

// --- TzbSqlLiteral -----------------------------------------------------------

TDateTime TzbSqlLiteral::AddIntervalTo(TzbSqlContext*, TDateTime) { SQLError("Type mismatch"); }

// A literal refuses date arithmetic unless its class overrides this pair of methods, as the
// interval literal does. There is no return statement: the code depends on SQLError raising.
TDateTime TzbSqlLiteral::SubtractIntervalFrom(TzbSqlContext*, TDateTime) {
  SQLError("Type mismatch");
}

TzbLocaleDescriptor* TzbSqlLiteral::GetLocaleDesc(TzbSqlContext*) { return nullptr; }

// The callback gets this node and nothing below it, so the flag for nested nodes has no effect
// here.
void TzbSqlLiteral::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) {
  aCallback(this, aUserData);
}

// --- TzbSqlLiteralTokens -----------------------------------------------------

void TzbSqlLiteralTokens::Add(PTokenRecord aToken) { fTokens.push_back(aToken); }

// Adjacent pieces are joined in the order they were added, each without its own quotes: 'ab'
// followed by 'cd' gives abcd. The tokens are held as plain pointers and read anew at each call,
// so they and the source buffer they point into must stay readable until the list is cleared.
std::u16string TzbSqlLiteralTokens::Text() const {
  std::u16string text;
  for (PTokenRecord token : fTokens) text += TokenWideName(token);
  return text;
}

// Errors point at the first piece of a literal written in several pieces. Once the tokens are gone
// there is no position to report and the result is empty.
std::string TzbSqlLiteralTokens::Location() const {
  return fTokens.empty() ? std::string() : zbTokenLocation(fTokens.front());
}

// --- TzbSQLStringLiteral -----------------------------------------------------

void TzbSQLStringLiteral::AddValue(PTokenRecord aToken) {
  fTokens.Add(aToken);
  Converted = false;
}

// A text that was set takes precedence; the tokens are read while none is held. The result is the
// source form, with doubled quotes still doubled, and it is what gets stored, copied and compared.
std::u16string TzbSQLStringLiteral::ValueStr() const {
  if (!FValueStr.empty() || fTokens.Empty()) return FValueStr;
  return fTokens.Text();
}

void TzbSQLStringLiteral::SetValueStr(const std::u16string& aText) {
  // Setting the text the literal already has changes nothing, which keeps the tokens and with them
  // the location used in error messages.
  if (aText == ValueStr()) return;
  FValueStr = aText;
  // The tokens must go together with the old text. ValueStr falls back to them when FValueStr is
  // empty, so setting an empty text would otherwise bring the old one back.
  fTokens.Clear();
  Converted = false;
}

// The value is worked out at the first request and kept until the source text changes. Although
// the method is const it writes the cached value and its flag, so a first call is not a pure read.
// The returned reference shows later changes of the literal, not a snapshot.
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
  // The literal's own type is tested first, then the character and BLOB types. Anything else, a
  // number or a date for instance, is an error reported with the position of the literal.
  if (aExpected == GetType(aContext) || IsCharacterOrBlobType(aExpected)) return;
  TypeMismatchError(LocationStr());
}

TzbFieldType TzbSQLStringLiteral::GetType(TzbSqlContext*) {
  return FIsUnicode ? zbtWideString : zbtNullString;
}

// The size counts UTF-16 units of the final value, after doubled quotes are reduced: 'it''s' has
// size 4, not 5. A character outside the basic plane counts as two.
int32_t TzbSQLStringLiteral::GetSize(TzbSqlContext*) { return static_cast<int32_t>(Value().size()); }

int32_t TzbSQLStringLiteral::GetDecimals(TzbSqlContext* aContext) { return GetSize(aContext); }

void TzbSQLStringLiteral::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSQLStringLiteral>(aSource);
  // The text is copied, not the tokens. A clone therefore does not depend on the parser's tokens
  // or on the SQL buffer, but it also has no location for its error messages.
  SetValueStr(source.ValueStr());
  FIsUnicode = source.FIsUnicode;
}

std::unique_ptr<TzbSqlNode> TzbSQLStringLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSQLStringLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSQLStringLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSQLStringLiteral*>(aNode);
  return other && SameText(ValueStr(), other->ValueStr(), 0);
}

void TzbSQLStringLiteral::LoadFromStream(TzbSqlPSMReader& aReader) {
  SetValueStr(aReader.ReadWString());
  FIsUnicode = aReader.ReadBool();
}

void TzbSQLStringLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const {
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
  // A text set earlier would win over the token in EscapeStr, so it is cleared here. The value has
  // to be computed again because the same source text means something else under another escape
  // character.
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

// The order of choice is a text that was set, then the token, then the backslash that SQL uses
// when no UESCAPE clause is given. Setting an empty escape through SetEscapeStr therefore selects
// the backslash again.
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
  // The subtraction is unsigned, so aAt must not lie beyond the end of the text. Both calls below
  // satisfy this: they start one unit after an existing escape character, or one unit after an
  // existing "+". A start exactly at the end leaves zero units and raises the syntax error.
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
    // Eight digits would be the most a 32-bit value can hold; the calls below ask for four or six.
    value = value * 16 + digit;
  }
  return value;
}

std::u16string ResolveUnicodeEscapes(std::u16string_view aText, std::u16string_view aEscape) {
  if (aEscape.size() != 1)
    throw EzbSqlException("A Unicode escape sequence must be a single character");
  const char16_t escape = aEscape[0];
  // These characters would make a sequence ambiguous or clash with the quoting: a hexadecimal
  // digit could be data or escape, "+" marks the six-digit form, and control characters, blanks
  // and quotes are refused as well. Characters from 256 up are not in the refused set, so they
  // need no search.
  if (escape < 256) {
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
    // The "+" form is tested before the four-digit form, because "+" is no hexadecimal digit and
    // would end in a syntax error there. Since "+" cannot be the escape character, this test
    // cannot take a doubled escape for itself.
    if (i + 1 < aText.size() && aText[i + 1] == u'+') {
      const uint32_t value = HexDigits(aText, i + 2, 6);
      // Zero is refused, as is anything above the last Unicode code point, 10FFFF. Six digits
      // could otherwise reach FFFFFF, for which no surrogate pair exists.
      if (value < 1 || value > 0x10FFFF) UnicodeSyntaxError();
      if (value <= 0xFFFF) {
        result += static_cast<char16_t>(value);
      } else {
        // A code point above FFFF becomes two units. The constant D7C0 is D800 less 40, which
        // takes off the 10000 offset already shifted right by ten bits. For 1F600 the high part is
        // 7D, giving D83D, and the low ten bits are 200, giving DE00.
        result += static_cast<char16_t>(0xD7C0 + (value >> 10));
        result += static_cast<char16_t>(0xDC00 | (value & 0x3FF));
      }
      // Eight units are consumed: the escape character, the "+" and six digits.
      i += 8;
    } else if (i + 1 < aText.size() && aText[i + 1] == escape) {
      result += escape;
      i += 2;
    } else {
      // Four digits name one UTF-16 unit, which is stored as it is. A character outside the basic
      // plane can thus also be written as two escapes, \D83D\DE00 for the code point 1F600. Fewer
      // than four digits before the end of the text is a syntax error.
      const uint32_t value = HexDigits(aText, i + 1, 4);
      if (value < 1) UnicodeSyntaxError();
      result += static_cast<char16_t>(value);
      i += 5;
    }
  }
  // The source text still carries its quotes doubled, as in a plain string literal. The search
  // merely spares a second copy of the text when it holds no quote at all.
  if (result.find(u'\'') != std::u16string::npos) return ReduceQuotes(result);
  return result;
}

}  // namespace

const std::u16string& TzbSqlUnicodeLiteral::Value() const {
  if (!Converted) {
    // A bad escape raises here, before the flag is set, so a failed literal has no half-made value
    // and raises again at the next request. GetValue and GetSize both come through this method and
    // can raise in the same way.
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
  // Text and escape are copied separately because neither is enough alone: the same text resolves
  // differently under another escape character. A bad sequence is copied without an error, since
  // nothing is resolved here.
  SetValueStr(source.ValueStr());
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
  // The reads must follow the order in SaveToStream, text first and then escape. The escape is
  // written even when it is the default backslash, so a stored literal does not depend on that
  // default.
  SetValueStr(aReader.ReadWString());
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
  // The first test is a range over the field type enumeration, so it depends on the declared order
  // of the types between zbtByte and zbtCurrency. Character types are accepted as well, apart from
  // the BCD types listed at the end.
  if ((aExpected >= zbtByte && aExpected <= zbtCurrency) || aExpected == zbtShortString ||
      aExpected == zbtNullString || aExpected == zbtWideString || aExpected == zbtBCD ||
      aExpected == zbtFmtBCD)
    return;
  if (aExpected == zbtBoolean) {
    // An integer may stand for a Boolean just when the NONSTRICTASSIGNMENT option is set. The
    // database of the owning statement is asked first; the one of the context serves when there is
    // no owner or the owner has no database.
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
  // The type follows from the value, so the literal 2147483647 is a 32-bit integer and 2147483648
  // a 64-bit one. The range is symmetrical: -2147483648 is reported as 64-bit although it would
  // fit into 32 bits.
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

std::string TzbSqlIntegerLiteral::ToString() const { return " " + std::to_string(FValue); }

// --- TzbSqlFloatLiteral ------------------------------------------------------

std::string TzbSqlFloatLiteral::ValueStr() const { return FValue ? zbTokenText(FValue) : FValueStr; }

void TzbSqlFloatLiteral::SetValueStr(const std::string& aText) {
  if (aText == ValueStr()) return;
  FValueStr = aText;
  FValue = nullptr;
  Converted = false;
}

// Parses the source text with fixed separators. The settings are built once, at the first call,
// and shared by the literals from then on; they must not be changed afterwards. The type is set
// before parsing, so GetType can rely on FType once this has run.
void TzbSqlFloatLiteral::Convert() {
  // SQL writes numbers with "." whatever the server's locale.
  static const TzbFormatSettings settings = [] {
    TzbFormatSettings s = zbDefaultFormatSettings();
    s.DecimalSeparator = ".";
    s.ThousandSeparator.clear();
    return s;
  }();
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
  // Unlike an integer, a float literal is not accepted where a character type or a Boolean is
  // expected. The range test depends on the order of the field type enumeration, as it does for
  // integers.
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
  // The source texts are compared, not the numbers: 1E5 equals 1e5, but 1.0 and 1.00 count as
  // different literals.
  return other && SameText(zbUtf8ToUtf16(ValueStr()), zbUtf8ToUtf16(other->ValueStr()), NORM_IGNORECASE);
}

void TzbSqlFloatLiteral::LoadFromStream(TzbSqlPSMReader& aReader) { SetValueStr(aReader.ReadLString()); }

// The text is stored rather than the double, so the digits as written survive saving and loading
// without any rounding.
void TzbSqlFloatLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const { aWriter.WriteLString(ValueStr()); }

std::string TzbSqlFloatLiteral::ToString() const { return ValueStr(); }

// --- TzbSqlBooleanLiteral ----------------------------------------------------

void TzbSqlBooleanLiteral::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  // The test is for zbtBoolean alone; there is no option here that loosens it, as there is for
  // integers.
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

void TzbSqlBooleanLiteral::LoadFromStream(TzbSqlPSMReader& aReader) { FValue = Variant(aReader.ReadBool()); }

// The stream has no form for UNKNOWN: refusing it here fails the CREATE
// instead of leaving a routine that cannot be read back.
void TzbSqlBooleanLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (FValue.IsNull()) SQLError("The Boolean literal UNKNOWN cannot be stored in a routine");
  aWriter.WriteBool(FValue.AsBoolean());
}

std::string TzbSqlBooleanLiteral::ToString() const {
  // A Null value stands for UNKNOWN. It has to be tested before AsBoolean, which can tell just
  // true from false.
  if (FValue.IsNull()) return " NULL";
  return FValue.AsBoolean() ? " TRUE" : " FALSE";
}

// --- TzbSqlNullLiteral -------------------------------------------------------

TzbFieldType TzbSqlNullLiteral::GetType(TzbSqlContext* aContext) {
  if (!aContext || !aContext->AllowNull)
    throw EzbInternalSQLException("Literal NULL cannot be used in this context");
  return zbtBoolean;
}

// There is no state to copy; the call serves to check that the source is a null literal.
void TzbSqlNullLiteral::Assign(const TzbSqlNode& aSource) { SourceAs<TzbSqlNullLiteral>(aSource); }

std::unique_ptr<TzbSqlNode> TzbSqlNullLiteral::Clone(TzbSqlNode* aParent) const {
  return std::make_unique<TzbSqlNullLiteral>(aParent);
}

bool TzbSqlNullLiteral::Equals(const TzbSqlNode* aNode) const {
  return dynamic_cast<const TzbSqlNullLiteral*>(aNode) != nullptr;
}

// --- Date, time and timestamp literals ---------------------------------------

namespace {

bool SameText8(const std::string& a, const std::string& b) {
  return SameText(zbUtf8ToUtf16(a), zbUtf8ToUtf16(b), NORM_IGNORECASE);
}

// NotCompatibleError unless aSource is of aNode's very class.
template <class T>
const T& SameClassSource(const T& aNode, const TzbSqlNode& aSource) {
  // Date, time and timestamp literals share Assign and Equals through their base class. A cast to
  // that base would accept a date where a time is wanted, so the exact runtime class is compared.
  // The static cast below relies on this check having passed.
  if (typeid(aSource) != typeid(aNode)) aNode.NotCompatibleError(aSource);
  return static_cast<const T&>(aSource);
}

template <class T>
const T* SameClassNode(const T& aNode, const TzbSqlNode* aOther) {
  // The same test for comparisons: a missing node or one of another class gives nil, which Equals
  // reads as not equal rather than as an error.
  return aOther && typeid(*aOther) == typeid(aNode) ? static_cast<const T*>(aOther) : nullptr;
}

}  // namespace

// The token is read as long as the literal holds one, and must stay valid for that time.
// SetValueStr drops the token when it stores a text, since the token would otherwise hide the new
// text.
std::string TzbSqlDateTimeLiteralBase::ValueStr() const { return FValue ? zbTokenText(FValue) : FValueStr; }

void TzbSqlDateTimeLiteralBase::SetValueStr(const std::string& aText) {
  if (aText == ValueStr()) return;
  FValueStr = aText;
  FValue = nullptr;
  Converted = false;
}

std::string TzbSqlDateTimeLiteralBase::LocationStr() const { return FValue ? zbTokenLocation(FValue) : std::string(); }

// The syntax is checked before the conversion, so Convert of the derived class receives just texts
// that its IsValidText has accepted. The result is kept until the text changes; a text that fails
// leaves the flag unset and fails again next time.
TDateTime TzbSqlDateTimeLiteralBase::Value() {
  if (!Converted) {
    const std::string text = ValueStr();
    if (!IsValidText(text)) SQLError(SyntaxErrorText());
    fDateTime = Convert(text);
    Converted = true;
  }
  return fDateTime;
}

Variant TzbSqlDateTimeLiteralBase::GetValue(TzbSqlContext*) { return Variant::FromDate(Value()); }

void TzbSqlDateTimeLiteralBase::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  // The expected type is checked first, then the value is computed for its side effect: a badly
  // written date or time is reported while types are matched, not at the first row.
  if (!Accepts(aExpected)) TypeMismatchError(LocationStr());
  Value();
}

void TzbSqlDateTimeLiteralBase::Assign(const TzbSqlNode& aSource) {
  SetValueStr(SameClassSource(*this, aSource).ValueStr());
}

bool TzbSqlDateTimeLiteralBase::Equals(const TzbSqlNode* aNode) const {
  const auto* other = SameClassNode(*this, aNode);
  return other && SameText8(ValueStr(), other->ValueStr());
}

void TzbSqlDateTimeLiteralBase::LoadFromStream(TzbSqlPSMReader& aReader) { SetValueStr(aReader.ReadLString()); }

void TzbSqlDateTimeLiteralBase::SaveToStream(TzbSqlPSMWriter& aWriter) const { aWriter.WriteLString(ValueStr()); }

std::string TzbSqlDateTimeLiteralBase::ToString() const { return Keyword() + ValueStr(); }

bool TzbSqlDateLiteral::Accepts(TzbFieldType aExpected) const {
  return aExpected == zbtDate || aExpected == zbtDateTime;
}
bool TzbSqlDateLiteral::IsValidText(std::string_view aText) const { return zbIsValidIsoDate(aText); }
TDateTime TzbSqlDateLiteral::Convert(std::string_view aText) const { return zbIsoStrToDate(aText); }
std::string TzbSqlDateLiteral::SyntaxErrorText() const { return "Syntax error in date literal" + LocationStr(); }
std::unique_ptr<TzbSqlNode> TzbSqlDateLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlDateLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlTimeLiteral::Accepts(TzbFieldType aExpected) const {
  return aExpected == zbtTime || aExpected == zbtDateTime;
}
bool TzbSqlTimeLiteral::IsValidText(std::string_view aText) const { return zbIsValidIsoTime(aText); }
TDateTime TzbSqlTimeLiteral::Convert(std::string_view aText) const { return zbIsoStrToTime(aText); }
std::unique_ptr<TzbSqlNode> TzbSqlTimeLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTimeLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlTimestampLiteral::Accepts(TzbFieldType aExpected) const {
  return aExpected == zbtTime || aExpected == zbtDateTime;
}
bool TzbSqlTimestampLiteral::IsValidText(std::string_view aText) const { return zbIsValidIsoDateTime(aText); }
TDateTime TzbSqlTimestampLiteral::Convert(std::string_view aText) const { return zbIsoStrToDateTime(aText); }
std::unique_ptr<TzbSqlNode> TzbSqlTimestampLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlTimestampLiteral>(aParent);
  node->Assign(*this);
  return node;
}

// --- Interval literal ----------------------------------------------------------

namespace {

// The names stand in the order of the enumeration from iUnspec to iSecond, and the definition is
// used as index. A qualifier inserted into the enumeration needs its name at the same place here.
const char* IntervalDefName(TzbSqlIntervalDef aDef) {
  static const char* const kNames[] = {"Unspec", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
  return aDef <= iSecond ? kNames[aDef] : "Unspec";
}

[[noreturn]] void IntervalSyntaxError(const std::string& aDetail) {
  TzbSqlNode::SQLError("Syntax error in interval literal" + aDetail);
}

// An amount with its sign; -INT32_MIN stays in range.
int32_t Signed(int32_t aAmount, bool aNegative) {
  if (!aNegative) return aAmount;
  return aAmount == INT32_MIN ? INT32_MAX : -aAmount;
}

// The quoted interval text cut by its qualifier, positions 1-based as the
// digit routine counts them.
class TIntervalText {
 public:
  explicit TIntervalText(const std::string& aText) : fText(aText) {}

  // The first aChar at or after aFrom; 0 when none.
  size_t Find(char aChar, size_t aFrom) const {
    // Position 0 is raised to 1 before it is turned into a zero-based offset. Because positions
    // start at 1, the result 0 is free to mean that the character was not found.
    if (aFrom < 1) aFrom = 1;
    const size_t at = aFrom - 1 < fText.size() ? fText.find(aChar, aFrom - 1) : std::string::npos;
    return at == std::string::npos ? 0 : at + 1;
  }
  // One past the last position, closing quote included. A range up to here therefore hands that
  // quote to the digit routine together with the digits.
  size_t End() const { return fText.size() + 1; }
  // The digits of the positions aFrom up to aTo (excluded).
  int32_t Digits(size_t aFrom, size_t aTo) const {
    // An empty range counts as zero, so a part left out before a separator is allowed: in ':30'
    // MINUTE TO SECOND the minutes range from 2 to 2 and give 0.
    if (aTo <= aFrom) return 0;
    return zbDigitsToInt(fText, static_cast<int32_t>(aFrom), static_cast<int32_t>(aTo - aFrom));
  }
  // Seconds from aFrom, with milliseconds after an optional ".".
  void SecondsFrom(size_t aFrom, int32_t& aSeconds, int32_t& aMilliseconds) const {
    // Without a dot the seconds run to the end and the milliseconds are zero. For '10.250' the dot
    // is at position 4, so positions 2 and 3 give 10 seconds and the digits from 5 give 250
    // milliseconds.
    const size_t dot = Find('.', aFrom);
    aSeconds = Digits(aFrom, dot ? dot : End());
    aMilliseconds = dot ? Digits(dot + 1, End()) : 0;
  }

 private:
  // A reference, not a copy: the text must outlive this object and keep its length while positions
  // found in it are in use.
  const std::string& fText;
};

}  // namespace

TzbSqlIntervalLiteral::TzbSqlIntervalLiteral(TzbSqlNode* aParent) : TzbSqlLiteral(aParent) {}

TzbSqlIntervalLiteral::~TzbSqlIntervalLiteral() = default;

std::string TzbSqlIntervalLiteral::ValueStr() const { return FValue ? zbTokenText(FValue) : FValueStr; }

void TzbSqlIntervalLiteral::SetValueStr(const std::string& aText) {
  if (aText == ValueStr()) return;
  FValueStr = aText;
  FValue = nullptr;
  Converted = false;
}

std::string TzbSqlIntervalLiteral::LocationStr() const { return FValue ? zbTokenLocation(FValue) : std::string(); }

void TzbSqlIntervalLiteral::SetFactor(std::unique_ptr<TzbSqlFac> aFactor) {
  FFactor = std::move(aFactor);
  Converted = false;
}

// Cuts the text into its amounts as the qualifier demands. '3 04:05:06.250' DAY TO SECOND has its
// blank at 3 and its colons at 6 and 9, giving 3 days, 4 hours, 5 minutes, 6 seconds and 250
// milliseconds. A separator that the qualifier requires but the text lacks raises a syntax error,
// as does a pair of qualifiers not handled here.
void TzbSqlIntervalLiteral::Convert(TzbSqlContext* aContext) {
  std::string text = FFactor ? FFactor->GetValue(aContext).AsString() : ValueStr();
  // A parameter's value usually comes without quotes, while the positions below assume an opening
  // quote at 1 and the first digit at 2. Quoting must happen before the text is handed to
  // TIntervalText, which refers to it.
  if (!text.empty() && text[0] != '\'') text = zbUtf16ToUtf8(zbSqlQuotedWideStr(zbUtf8ToUtf16(text)));
  // The loop leaves out the first and last characters, the enclosing quotes. It checks just the
  // character set; whether the separators stand in the right places is decided by the searches
  // below.
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c != ' ' && c != '-' && c != '.' && c != ':' && (c < '0' || c > '9'))
      throw EzbInternalSQLException(
          Format("Invalid character in interval literal%s:%s", {LocationStr(), std::string(1, c)}));
  }
  // The parts are cleared first because the branches below fill in just those their qualifier
  // names. Apply reads other parts as well, and a value from an earlier parameter would otherwise
  // be added again.
  Y1 = M1 = D1 = H1 = S1 = MS1 = 0;
  const TIntervalText t(text);
  const size_t end = t.End();
  auto colon = [&](size_t aFrom) {
    const size_t at = t.Find(':', aFrom);
    if (!at) IntervalSyntaxError(": \":\" expected.");
    return at;
  };
  auto blank = [&]() {
    const size_t at = t.Find(' ', 2);
    if (!at) IntervalSyntaxError(": \" \" expected.");
    return at;
  };
  switch (FStartDef) {
    case iYear:
      if (FEndDef == iUnspec) {
        Y1 = t.Digits(2, end);
      } else if (FEndDef == iMonth) {
        const size_t dash = t.Find('-', 2);
        // The dash is the separator between years and months here, not a sign; '2-3' gives 2 years
        // and 3 months. The sign of an interval is kept apart in FNegated.
        if (!dash) IntervalSyntaxError(": \"-\" expected");
        Y1 = t.Digits(2, dash);
        M1 = t.Digits(dash + 1, end);
      } else {
        IntervalSyntaxError("");
      }
      break;
    case iMonth:
      if (FEndDef != iUnspec) IntervalSyntaxError("");
      M1 = t.Digits(2, end);
      break;
    case iDay:
      if (FEndDef == iUnspec) {
        D1 = t.Digits(2, end);
      } else if (FEndDef == iHour) {
        const size_t b = blank();
        D1 = t.Digits(2, b);
        H1 = t.Digits(b + 1, end);
      } else if (FEndDef == iMinute) {
        const size_t b = blank();
        const size_t c = colon(b + 1);
        D1 = t.Digits(2, b);
        H1 = t.Digits(b + 1, c);
        M1 = t.Digits(c + 1, end);
      } else if (FEndDef == iSecond) {
        const size_t b = blank();
        const size_t c1 = colon(b + 1);
        const size_t c2 = colon(c1 + 1);
        D1 = t.Digits(2, b);
        H1 = t.Digits(b + 1, c1);
        M1 = t.Digits(c1 + 1, c2);
        t.SecondsFrom(c2 + 1, S1, MS1);
      } else {
        IntervalSyntaxError("");
      }
      break;
    case iHour:
      if (FEndDef == iUnspec) {
        H1 = t.Digits(2, end);
      } else if (FEndDef == iMinute) {
        const size_t c = colon(2);
        H1 = t.Digits(2, c);
        M1 = t.Digits(c + 1, end);
      } else if (FEndDef == iSecond) {
        const size_t c1 = colon(2);
        const size_t c2 = colon(c1 + 1);
        H1 = t.Digits(2, c1);
        M1 = t.Digits(c1 + 1, c2);
        t.SecondsFrom(c2 + 1, S1, MS1);
      } else {
        IntervalSyntaxError("");
      }
      break;
    case iMinute:
      if (FEndDef == iUnspec) {
        M1 = t.Digits(2, end);
      } else if (FEndDef == iSecond) {
        const size_t c = colon(2);
        M1 = t.Digits(2, c);
        t.SecondsFrom(c + 1, S1, MS1);
      } else {
        IntervalSyntaxError("");
      }
      break;
    case iSecond:
      if (FEndDef != iUnspec) IntervalSyntaxError("");
      // A single SECOND qualifier has no place for minutes, so a colon is refused with a hint
      // instead of being passed to the digit routine.
      if (t.Find(':', 2)) IntervalSyntaxError("Use \".\" to specify milliseconds.");
      t.SecondsFrom(2, S1, MS1);
      break;
    default:
      IntervalSyntaxError("");
  }
  // Reached when no step above has raised, so a literal that fails its first conversion is not
  // taken for converted.
  Converted = true;
}

TDateTime TzbSqlIntervalLiteral::Apply(TzbSqlContext* aContext, TDateTime aTarget, bool aSubtract) {
  // A parameter may hold another text at every execution.
  if (!Converted || FFactor) Convert(aContext);
  // The sign is applied to the amounts at this point and the stored parts stay unsigned, so one
  // literal can be added and subtracted in turn without another conversion. It is 64 bits wide,
  // which also widens the products below.
  const int64_t sign = aSubtract ? -1 : 1;
  auto time = [&](int32_t aHours, int32_t aMinutes, int32_t aSeconds, int32_t aMilliseconds) {
    return zbSqlAddTimeParts(aTarget, Signed(aHours, aSubtract), Signed(aMinutes, aSubtract),
                             Signed(aSeconds, aSubtract), Signed(aMilliseconds, aSubtract));
  };
  // A date value counts days, so the day part is added as a plain number; hours and smaller parts
  // go through zbSqlAddTimeParts instead.
  const double days = static_cast<double>(sign * D1);
  switch (FStartDef) {
    case iYear:
      // Years are turned into months: 2 years and 3 months move the date by 27 months, or by -27
      // when subtracting. The years are widened before the multiplication, since twelve times a
      // large 32-bit amount would overflow.
      return IncMonth(aTarget, sign * (int64_t{Y1} * 12 + (FEndDef == iMonth ? M1 : 0)));
    case iMonth:
      return IncMonth(aTarget, sign * M1);
    case iDay:
      if (FEndDef == iHour) return time(H1, 0, 0, 0) + days;
      if (FEndDef == iMinute) return time(H1, M1, 0, 0) + days;
      if (FEndDef == iSecond) return time(H1, M1, S1, MS1) + days;
      return aTarget + days;
    case iHour:
      // Seconds and milliseconds need no test of the end qualifier: Convert left them at zero
      // unless the qualifier reaches down to seconds.
      return time(H1, FEndDef == iUnspec ? 0 : M1, S1, MS1);
    case iMinute:
      return time(0, M1, S1, MS1);
    default:
      return time(0, 0, S1, MS1);
  }
}

TDateTime TzbSqlIntervalLiteral::AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget) {
  // The literal's own minus sign turns an addition into a subtraction. SubtractIntervalFrom passes
  // the opposite, so subtracting a negated interval adds it.
  return Apply(aContext, aTarget, FNegated);
}

TDateTime TzbSqlIntervalLiteral::SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget) {
  return Apply(aContext, aTarget, !FNegated);
}

Variant TzbSqlIntervalLiteral::GetValue(TzbSqlContext*) { return Variant(std::u16string()); }

// The parameter form is converted when it is applied: its value is not set
// while the statement is bound.
void TzbSqlIntervalLiteral::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  if (aExpected != zbtDate && aExpected != zbtDateTime) TypeMismatchError(LocationStr());
  if (!Converted && !FFactor) Convert(aContext);
}

void TzbSqlIntervalLiteral::Assign(const TzbSqlNode& aSource) {
  const auto& source = SameClassSource(*this, aSource);
  SetValueStr(source.ValueStr());
  FStartDef = source.FStartDef;
  FEndDef = source.FEndDef;
  FNegated = source.FNegated;
  std::unique_ptr<TzbSqlFac> factor;
  if (source.FFactor) {
    // The copy is made with this literal as its parent, so source and target share no nodes. Clone
    // returns the general node type; ownership passes through release and the cast relies on a
    // clone having the class of its original.
    std::unique_ptr<TzbSqlNode> copy = source.FFactor->Clone(this);
    factor.reset(static_cast<TzbSqlFac*>(copy.release()));
  }
  SetFactor(std::move(factor));
  Converted = false;
}

std::unique_ptr<TzbSqlNode> TzbSqlIntervalLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlIntervalLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlIntervalLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = SameClassNode(*this, aNode);
  // Texts are compared, not durations: '60' MINUTE and '1' HOUR are different literals although
  // they move a time by the same amount.
  return other && SameText8(ValueStr(), other->ValueStr()) && FStartDef == other->FStartDef &&
         FEndDef == other->FEndDef && FNegated == other->FNegated &&
         NodesIdentical(FFactor.get(), other->FFactor.get());
}

void TzbSqlIntervalLiteral::LoadFromStream(TzbSqlPSMReader& aReader) {
  // The end qualifier precedes the start qualifier in the record, as SaveToStream writes them.
  // Both numbers are checked against the enumeration before the casts, because IntervalDefName and
  // the conversion rely on known values.
  const int32_t endDef = aReader.ReadInt();
  const int32_t startDef = aReader.ReadInt();
  for (int32_t def : {endDef, startDef})
    if (def < iUnspec || def > iSecond) aReader.StreamError("an interval qualifier " + std::to_string(def));
  FEndDef = static_cast<TzbSqlIntervalDef>(endDef);
  FStartDef = static_cast<TzbSqlIntervalDef>(startDef);
  SetValueStr(aReader.ReadLString());
  FNegated = aReader.ReadBool();
  // SetValueStr leaves the flag alone when the text is unchanged, yet the same text cut by other
  // qualifiers gives other amounts: '5' may have been days and now be hours.
  Converted = false;
}

// The record has no place for the parameter, which would load as a zero
// interval: refusing it here fails the CREATE instead.
void TzbSqlIntervalLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (FFactor) {
    std::string text = "INTERVAL ";
    if (FNegated) text += "- ";
    text += std::string("? ") + IntervalDefName(FStartDef);
    if (FEndDef != iUnspec) text += std::string(" TO ") + IntervalDefName(FEndDef);
    SQLError("The interval literal " + text + " with a parameter cannot be stored in a routine");
  }
  aWriter.WriteInt(FEndDef);
  aWriter.WriteInt(FStartDef);
  aWriter.WriteLString(ValueStr());
  aWriter.WriteBool(FNegated);
}

std::string TzbSqlIntervalLiteral::ToString() const {
  std::string text = " INTERVAL ";
  if (FNegated) text += "- ";
  text += (FFactor ? std::string() : ValueStr()) + " " + IntervalDefName(FStartDef);
  if (FEndDef != iUnspec) text += std::string(" TO ") + IntervalDefName(FEndDef);
  return text;
}

// --- BLOB literal --------------------------------------------------------------

namespace {

[[noreturn]] void InvalidBlobCharacter(char aChar) {
  throw EzbInternalSQLException(Format("Invalid character in BLOB literal: %s", {std::string(1, aChar)}));
}

// Digits of either case are accepted. There is no return after the last test: the function depends
// on InvalidBlobCharacter raising.
int HexValue(char aChar) {
  if (aChar >= '0' && aChar <= '9') return aChar - '0';
  if (aChar >= 'a' && aChar <= 'f') return aChar - 'a' + 10;
  if (aChar >= 'A' && aChar <= 'F') return aChar - 'A' + 10;
  InvalidBlobCharacter(aChar);
}

}  // namespace

void TzbSqlBlobLiteral::AddValueNewFormat(PTokenRecord aToken) {
  // The joined text, if any, came from earlier pieces: start again from it.
  if (ValueNewFormatList.empty() && !FValueNewFormatStr.empty()) FValueNewFormatStr.clear();
  ValueNewFormatList.push_back(aToken);
  Converted = false;
}

// Reading the text also settles it: the collected tokens are turned into one text, stored and then
// dropped from the list, although the method is const. One token keeps its source form; several
// are joined by their names inside a single pair of quotes. Later calls return the stored text,
// and a token added afterwards begins a new one.
std::string TzbSqlBlobLiteral::ValueNewFormatStr() const {
  if (!ValueNewFormatList.empty()) {
    if (ValueNewFormatList.size() == 1) {
      FValueNewFormatStr = zbTokenText(ValueNewFormatList.front());
    } else {
      std::string text = "'";
      for (PTokenRecord token : ValueNewFormatList) text += zbTokenName(token);
      FValueNewFormatStr = text + "'";
    }
    ValueNewFormatList.clear();
  }
  return FValueNewFormatStr;
}

void TzbSqlBlobLiteral::SetValueNewFormatStr(const std::string& aText) {
  // The comparison has a needed side effect: ValueNewFormatStr empties the token list, so no old
  // token can override the text stored next.
  if (aText == ValueNewFormatStr()) return;
  FValueNewFormatStr = aText;
  Converted = false;
}

std::string TzbSqlBlobLiteral::ValueOldFormatStr() const {
  return FValueOldFormat ? zbTokenText(FValueOldFormat) : FValueOldFormatStr;
}

void TzbSqlBlobLiteral::SetValueOldFormatStr(const std::string& aText) {
  if (aText == ValueOldFormatStr()) return;
  FValueOldFormatStr = aText;
  FValueOldFormat = nullptr;
  Converted = false;
}

// Texts may come from a stored routine: the enclosing characters and the
// count of digits are checked before a digit is read.
void TzbSqlBlobLiteral::Convert() const {
  if (Converted) return;
  // The bracketed form takes precedence, and the quoted one is consulted when the bracketed text
  // is empty. Just the delimiters differ; the digits are read in the same way.
  std::string text = ValueOldFormatStr();
  char open = '[', close = ']';
  if (text.empty()) {
    text = ValueNewFormatStr();
    if (text.size() <= 2) throw EzbInternalSQLException("BLOB literal can't be empty");
    open = close = '\'';
  }
  // The two delimiters count as characters too, so an even total means an even number of digits.
  // As the text is not empty here, an even length is also at least 2, which keeps the subtraction
  // below from wrapping.
  if (text.size() % 2 != 0) throw EzbInternalSQLException("BLOB literal does not have an even number of characters");
  if (text.front() != open) InvalidBlobCharacter(text.front());
  if (text.back() != close) InvalidBlobCharacter(text.back());
  const size_t size = (text.size() - 2) / 2;
  std::vector<uint8_t> bytes(size);
  // Two digits make one byte, the first being the high half; the 1 skips the opening delimiter.
  // '0AFF' has six characters and two bytes: positions 1 and 2 give 0A, positions 3 and 4 give FF.
  // A bad digit raises before RawValue is touched.
  for (size_t j = 0; j < size; ++j)
    bytes[j] = static_cast<uint8_t>(HexValue(text[1 + 2 * j]) << 4 | HexValue(text[2 + 2 * j]));
  RawValue = std::move(bytes);
  FSize = static_cast<int32_t>(size);
  Converted = true;
}

Variant TzbSqlBlobLiteral::GetValue(TzbSqlContext*) {
  Convert();
  return Variant(RawValue);
}

int32_t TzbSqlBlobLiteral::GetSize(TzbSqlContext*) {
  Convert();
  return FSize;
}

void TzbSqlBlobLiteral::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlBlobLiteral>(aSource);
  SetValueNewFormatStr(source.ValueNewFormatStr());
  SetValueOldFormatStr(source.ValueOldFormatStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlBlobLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlBlobLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlBlobLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlBlobLiteral*>(aNode);
  // Both source forms must match, ignoring the case of the digits. The same bytes written once in
  // quotes and once in brackets are therefore different literals.
  return other && SameText8(ValueNewFormatStr(), other->ValueNewFormatStr()) &&
         SameText8(ValueOldFormatStr(), other->ValueOldFormatStr());
}

void TzbSqlBlobLiteral::LoadFromStream(TzbSqlPSMReader& aReader) {
  SetValueNewFormatStr(aReader.ReadLString());
  SetValueOldFormatStr(aReader.ReadLString());
}

void TzbSqlBlobLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteLString(ValueNewFormatStr());
  aWriter.WriteLString(ValueOldFormatStr());
}

std::string TzbSqlBlobLiteral::ToString() const {
  // The text is built from the bytes, not from the source, so either form prints in brackets with
  // upper-case digits. This needs a successful conversion, so printing a malformed literal raises.
  Convert();
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "[";
  for (uint8_t b : RawValue) {
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  return text + "]";
}

// --- GUID literal --------------------------------------------------------------

std::string TzbSqlGuidLiteral::ValueStr() const {
  // The text is brought to upper case at each read, for the letters a to z alone and without
  // regard to a locale. Saving, copying and comparing go through here and thus see one spelling.
  std::string text = FValue ? zbTokenName(FValue) : FValueStr;
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

void TzbSqlGuidLiteral::SetValueStr(const std::string& aText) {
  if (aText == ValueStr()) return;
  FValueStr = aText;
  FValue = nullptr;
  Converted = false;
}

void TzbSqlGuidLiteral::Convert() {
  FNativeValue = TGUID(ValueStr());
  Converted = true;
}

Variant TzbSqlGuidLiteral::GetValue(TzbSqlContext*) {
  if (!Converted) Convert();
  // The value handed out is the upper-case text, not the native form; the conversion before it
  // builds FNativeValue from that same text.
  return Variant(zbUtf8ToUtf16(ValueStr()));
}

void TzbSqlGuidLiteral::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  if (aExpected != zbtGuid) TypeMismatchError("");
  // As with dates, the conversion runs while types are matched, after the expected type has been
  // accepted.
  if (!Converted) Convert();
}

void TzbSqlGuidLiteral::Assign(const TzbSqlNode& aSource) {
  SetValueStr(SourceAs<TzbSqlGuidLiteral>(aSource).ValueStr());
}

std::unique_ptr<TzbSqlNode> TzbSqlGuidLiteral::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlGuidLiteral>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlGuidLiteral::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlGuidLiteral*>(aNode);
  return other && SameText8(ValueStr(), other->ValueStr());
}

void TzbSqlGuidLiteral::LoadFromStream(TzbSqlPSMReader& aReader) { SetValueStr(aReader.ReadLString()); }

void TzbSqlGuidLiteral::SaveToStream(TzbSqlPSMWriter& aWriter) const { aWriter.WriteLString(ValueStr()); }

std::string TzbSqlGuidLiteral::ToString() const {
  return " GUID " + zbUtf16ToUtf8(zbSqlQuotedWideStr(zbUtf8ToUtf16(ValueStr())));
}

// --- Literal defaults ----------------------------------------------------------

namespace {

// The value of a literal default of a local variable.
Variant ReadLiteralValue(TzbSqlNode& aLiteral, TzbSqlContext& aContext) {
  // The node arrives under its general type. A default that is not a literal is refused as not
  // implemented, and the call after it relies on that refusal raising.
  auto* literal = dynamic_cast<TzbSqlLiteral*>(&aLiteral);
  if (!literal) TzbSqlNode::NotImplementedError("literal default values");
  return literal->GetValue(&aContext);
}

// Connects the reader to the code that evaluates defaults for as long as this object lives. It is
// registered during static initialization and withdrawn at shutdown, so the stored pointer does
// not outlast this unit.
struct TzbLiteralUnit {
  TzbLiteralUnit() { zbSqlSetLiteralValueReader(&ReadLiteralValue); }
  ~TzbLiteralUnit() { zbSqlSetLiteralValueReader(nullptr); }
};

TzbLiteralUnit sLiteralUnit;

}  // namespace
