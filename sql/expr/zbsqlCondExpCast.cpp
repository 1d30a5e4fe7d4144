// CAST: the conversion of a value to a declared type, the result's locale,
// folding, copying, text and the versioned stream payload.
#include <cmath>
#include <limits>

#include "dictionary/zbsdFmtBcd.h"
#include "dictionary/zbsdIsoLiterals.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllUtils.h"
#include "platform/zbDateTime.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

// Announces that a layout number follows; an older record starts with the
// type instead.
constexpr int32_t kLayoutFollows = 2147483647;
// LoadFromStream accepts exactly this number, so raising it makes records already written with 1
// unreadable unless the reader keeps a branch for them.
constexpr int32_t kLayout = 1;

// Numbers and dates are read and written in one fixed form, never in the
// process's conventions: "." decimals, no grouping, ":" in times.
const TzbFormatSettings& FixedSettings() {
  // Built once on first use and shared by every conversion here; C++ makes the initialisation of a
  // local static thread-safe. It starts from the defaults so that the fields not set below still
  // hold usable values.
  static const TzbFormatSettings settings = [] {
    TzbFormatSettings s = zbDefaultFormatSettings();
    s.DecimalSeparator = ".";
    s.ThousandSeparator = "";
    s.DateSeparator = "-";
    s.TimeSeparator = ":";
    return s;
  }();
  return settings;
}

bool IsIntegerKind(TzbVarType aType) noexcept { return zbVarIsInt64Kind(aType); }

// The kinds that ToText may cut without an error and that the other converters parse. A GUID
// target is narrower and takes varOleStr alone.
bool IsTextKind(TzbVarType aType) noexcept {
  return aType == varOleStr || aType == varString || aType == varUString;
}

bool IsRealKind(TzbVarType aType) noexcept {
  return aType == varSingle || aType == varDouble || aType == varCurrency;
}

// The time of day of a date-time value: the fraction's magnitude, since a
// value before 1899-12-30 still holds a positive time of day.
double TimeOfDay(double aValue) noexcept { return std::fabs(aValue - std::trunc(aValue)); }

// A text that is no number fails as a coded engine error, with the
// conversion's own words, not as the platform's uncoded one.
template <typename F>
auto CastConverted(F&& aConvert) {
  // Only EConvertError is translated; any other exception passes through unchanged. The return
  // type is that of the callable.
  try {
    return aConvert();
  } catch (const EConvertError& e) {
    throw EzbSqlException(zbErr::ConversionFailed, e.Message());
  }
}

// Both bounds are inclusive. Name is the word used in the range error and may be null only for a
// range that no int64_t can leave.
struct TzbIntegerRange {
  int64_t Low;
  int64_t High;
  const char* Name;
};

}  // namespace

// Defined here rather than in the header because the header only forward-declares
// TzbLocaleDescriptor, and destroying the unique_ptr to it needs the complete type.
TzbSqlsfCast::~TzbSqlsfCast() = default;

// Takes ownership and makes this node the parent; null removes the argument, which turns the
// expression into CAST(NULL AS ...).
void TzbSqlsfCast::SetExp(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  if (aValue) aValue->SetParent(this);
  FExp = std::move(aValue);
}

void TzbSqlsfCast::SetCompareFlags(std::unique_ptr<TzbSqlCompareFlags> aValue) {
  if (aValue) aValue->SetParent(this);
  FCompareFlags = std::move(aValue);
}

// The number is cached through mutable members, so a const call may write to the node. An empty
// name leaves the resolved flag clear, so a name set later is still looked up; a number that is
// already nonzero is returned without looking at the name.
int32_t TzbSqlsfCast::CodePage() const {
  if (FCodepage == 0 && !fCodePageResolved) {
    const std::string name = CharacterSetStr();
    if (!name.empty()) {
      FCodepage = zbCodePageFromName(name);
      fCodePageResolved = true;
    }
  }
  return FCodepage;
}

// Follows the same caching rule as CodePage, with the collation name as its source.
int32_t TzbSqlsfCast::Locale() const {
  if (FLocale == 0 && !fLocaleResolved) {
    const std::string name = CollationNameStr();
    if (!name.empty()) {
      FLocale = zbLocaleIdFromName(name);
      fLocaleResolved = true;
    }
  }
  return FLocale;
}

void TzbSqlsfCast::InvalidCastError() const {
  SQLError("Invalid cast" + zbTokenLocation(FLocation));
}

void TzbSqlsfCast::TruncationError() const {
  SQLError("Invalid cast" + zbTokenLocation(FLocation) + " string data truncation");
}

// --- Typing and structure ------------------------------------------------------------

TzbFieldType TzbSqlsfCast::GetType(TzbSqlContext* aContext) {
  // The argument is typed first so that its own type errors surface even though its type does not
  // affect the result. The answer is then kept until Unbind, Assign or LoadFromStream clears
  // TypeKnown.
  if (!TypeKnown) {
    if (FExp) FExp->GetType(aContext);
    FType = FDataType;
    TypeKnown = true;
  }
  return FType;
}

// The descriptor is built on first demand, and this node keeps ownership of it. When the
// argument's descriptor is returned instead it is not cached here, so it is asked for anew on each
// call.
TzbLocaleDescriptor* TzbSqlsfCast::GetLocaleDesc(TzbSqlContext* aContext) {
  if (FLocaleDesc) return FLocaleDesc.get();
  const int32_t codePage = CodePage();
  const int32_t locale = Locale();
  // Compare flags alone do not give the cast a descriptor of its own: without a code page, a
  // locale or either name the argument decides.
  if (codePage == 0 && locale == 0 && CollationNameStr().empty() && CharacterSetStr().empty())
    return FExp ? FExp->GetLocaleDesc(aContext) : nullptr;
  auto desc = std::make_unique<TzbLocaleDescriptor>(nullptr);
  if (locale != 0) desc->SetLocale(static_cast<uint32_t>(locale));
  if (codePage != 0) desc->SetOverrideStorageCodepage(static_cast<uint16_t>(codePage));
  // Applied last, on top of the locale and code page already set.
  if (FCompareFlags) FCompareFlags->ApplyTo(*desc);
  FLocaleDesc = std::move(desc);
  return FLocaleDesc.get();
}

// Accepts any type of the same family: a numeric target passes where a different numeric type is
// expected. Outside the string/blob, date-time and numeric families the types must be equal.
void TzbSqlsfCast::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  const TzbFieldType own = GetType(aContext);
  const bool accepted = (zbSqlIsStringOrBlobType(aExpected) && zbSqlIsStringOrBlobType(own)) ||
                        (zbSqlIsDateTimeType(aExpected) && zbSqlIsDateTimeType(own)) ||
                        (zbSqlIsNumericType(aExpected) && zbSqlIsNumericType(own)) ||
                        aExpected == own;
  if (!accepted) TypeMismatchError("");
}

// This and the queries below pass the question to the argument; without one the answer is false,
// as CAST(NULL AS ...) holds nothing to refer to.
bool TzbSqlsfCast::RefersTo(const std::string& aTableName) {
  return FExp && FExp->RefersTo(aTableName);
}

bool TzbSqlsfCast::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return FExp && FExp->RefersTo2(aTableName, aColumnName);
}

bool TzbSqlsfCast::RefersToContextVars(TzbSqlContext* aContext) {
  return FExp && FExp->RefersToContextVars(aContext);
}

bool TzbSqlsfCast::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return FExp && FExp->DependsOn(aContext, aTable);
}

// Only the argument is simplified. The cast node itself stays in place even when its value is
// constant; folding happens through CheckIfStatic.
bool TzbSqlsfCast::Simplify() { return FExp && FExp->Simplify(); }

bool TzbSqlsfCast::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return FExp && FExp->IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlsfCast::IsAggregate(bool aStrict) { return FExp && FExp->IsAggregate(aStrict); }

void TzbSqlsfCast::Unbind() {
  if (FExp) FExp->Unbind();
  // The next GetType must check the argument again, since its type may differ once it is bound
  // anew.
  TypeKnown = false;
}

// --- Value -------------------------------------------------------------------

void TzbSqlsfCast::CheckIfStatic(TzbSqlContext* aContext) {
  // Both flags are set before the evaluation, which may throw. After a failed conversion the node
  // therefore counts as checked and not static, and never as holding a half-made constant.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  // A missing argument counts as constant, because Evaluate then gives Null whatever the row.
  if (FExp && !FExp->HasStaticValue(aContext)) return;
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

Variant TzbSqlsfCast::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

// Null is returned before Convert is reached, so the converters below never see a Null value and
// may rely on FExp being set.
Variant TzbSqlsfCast::Evaluate(TzbSqlContext* aContext) {
  if (!FExp) return Variant::Null();
  // Typing runs before the argument is evaluated, so a type error is raised ahead of any value
  // error.
  GetType(aContext);
  const Variant value = FExp->GetValue(aContext);
  if (value.IsNull()) return value;
  return Convert(aContext, value);
}

// Dispatches on the target type alone; each converter then chooses by the kind of the value.
// InvalidCastError does not return, so the paths that end in it need no result.
Variant TzbSqlsfCast::Convert(TzbSqlContext* aContext, const Variant& aValue) {
  switch (FDataType) {
    case zbtBoolean:
      return ToBoolean(aValue);
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtAutoInc:
    case zbtRecRev:
      return ToInteger(aValue);
    case zbtSingle:
    case zbtDouble:
    case zbtExtended:
    case zbtCurrency:
    case zbtBCD:
    case zbtFmtBCD:
      return ToReal(aValue);
    case zbtDate:
      return ToDate(aValue);
    case zbtTime:
      return ToTime(aValue);
    case zbtDateTime:
      return ToDateTime(aValue);
    case zbtChar:
    case zbtWideChar:
    case zbtBlobMemo:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
    case zbtBlobWideMemo:
      return ToText(aContext, aValue);
    case zbtBlob:
    case zbtBlobGraphic: {
      // The argument's declared type is tested here, not the value's kind. A blob is passed on
      // unchanged and text is not turned into one.
      const TzbFieldType argType = FExp->GetType(aContext);
      if (argType != zbtBlob && argType != zbtBlobGraphic) InvalidCastError();
      return aValue;
    }
    case zbtGuid:
      if (aValue.VarType() != varOleStr) InvalidCastError();
      return aValue;
    default:  // Interval, ByteArray
      InvalidCastError();
  }
}

Variant TzbSqlsfCast::ToBoolean(const Variant& aValue) const {
  const TzbVarType kind = aValue.VarType();
  if (kind == varBoolean) return aValue;
  if (IsIntegerKind(kind)) return Variant(aValue.AsInt64() != 0);
  if (kind == varSingle || kind == varDouble) return Variant(aValue.AsDouble() != 0);
  if (kind == varCurrency) return Variant(aValue.AsCurrency() != 0);
  if (IsTextKind(kind)) {
    // Upper-casing lets "true" match. Only these two words convert: the text "1" is refused,
    // although the integer 1 gives true.
    const std::u16string text = zbSqlUpperCaseInLocale(aValue.AsWideString(), nullptr);
    if (text == u"TRUE") return Variant(true);
    if (text == u"FALSE") return Variant(false);
  }
  InvalidCastError();
}

// Works in two steps: any accepted kind is first brought to a 64-bit integer, then checked against
// the target's range and stored in the target's width.
Variant TzbSqlsfCast::ToInteger(const Variant& aValue) const {
  const TzbVarType kind = aValue.VarType();
  int64_t a = 0;
  if (IsIntegerKind(kind)) {
    a = aValue.AsInt64();
  } else if (kind == varSingle || kind == varDouble || kind == varDate) {
    // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2. The test that follows is
    // written as a negated "in range" so that NaN, for which every comparison is false, is refused
    // too. Its upper bound is exclusive because 2^63 itself does not fit.
    const double x = std::trunc(kind == varDate ? aValue.AsDate() : aValue.AsDouble());
    // Beyond 64 bits there is no integer to check against the target.
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) InvalidCastError();
    a = static_cast<int64_t>(x);
  } else if (kind == varCurrency) {
    // AsCurrency gives the scaled amount, so dividing by the scale leaves whole units; the
    // fraction is dropped toward zero as for reals.
    a = aValue.AsCurrency() / kzbCurrencyScale;
  } else if (IsTextKind(kind)) {
    // Parsed directly as an integer and not by way of a double, which would lose digits above
    // 2^53.
    a = CastConverted([&] { return StrToInt64(aValue.AsString()); });
  } else if (kind == varBoolean) {
    a = aValue.AsBoolean() ? 1 : 0;
  } else {
    InvalidCastError();
  }
  // The default covers all of int64_t, so the range check cannot fail for it and the null name
  // never reaches the message. A target given a narrower range needs a name as well.
  TzbIntegerRange range{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                        nullptr};
  switch (FDataType) {
    case zbtByte:
      range = {0, 255, "byte"};
      break;
    case zbtWord16:
      range = {0, 65535, "word"};
      break;
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      range = {0, 4294967295LL, "dword"};
      break;
    case zbtInt8:
      range = {-128, 127, "shortint"};
      break;
    case zbtInt16:
      range = {-32768, 32767, "smallint"};
      break;
    case zbtInt32:
      range = {-2147483648LL, 2147483647LL, "integer"};
      break;
    default:
      break;
  }
  // For a byte target 255 passes, while 300 fails with "byte value out of range:300". The check
  // must come before the narrowing casts below, which would otherwise wrap 300 to 44.
  if (a < range.Low || a > range.High)
    throw EzbInternalSQLException(std::string("Range error while casting: ") + range.Name +
                                  " value out of range:" + std::to_string(a));
  switch (FDataType) {
    case zbtByte:
      return Variant(static_cast<uint8_t>(a));
    case zbtWord16:
      return Variant(static_cast<uint16_t>(a));
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      // Unsigned 32-bit results travel as a double, which holds every integer up to 2^53 exactly,
      // so 4294967295 arrives unchanged.
      return Variant(static_cast<double>(a));
    case zbtInt8:
      return Variant(static_cast<int8_t>(a));
    case zbtInt16:
      return Variant(static_cast<int16_t>(a));
    case zbtInt32:
      return Variant(static_cast<int32_t>(a));
    default:
      return Variant(a);
  }
}

// Every accepted kind becomes a double first, so an integer beyond 2^53 may be rounded before the
// target is considered.
Variant TzbSqlsfCast::ToReal(const Variant& aValue) const {
  const TzbVarType kind = aValue.VarType();
  double x = 0;
  if (IsIntegerKind(kind)) {
    x = static_cast<double>(aValue.AsInt64());
  } else if (kind == varSingle || kind == varDouble || kind == varCurrency) {
    x = aValue.AsDouble();
  } else if (kind == varDate) {
    x = aValue.AsDate();
  } else if (IsTextKind(kind)) {
    x = CastConverted([&] { return static_cast<double>(StrToFloat(aValue.AsString(), FixedSettings())); });
  } else if (kind == varBoolean) {
    x = aValue.AsBoolean() ? 1 : 0;
  } else {
    InvalidCastError();
  }
  switch (FDataType) {
    case zbtSingle:
      // A finite value beyond single precision's range has no single value.
      if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max()) InvalidCastError();
      // The trip through float rounds the value to single precision although it is stored as a
      // double: 0.1 becomes about 0.100000001. Infinities and NaN pass the check above and stay
      // what they are.
      return Variant(static_cast<double>(static_cast<float>(x)));
    case zbtDouble:
    case zbtExtended:
      return Variant(x);
    default:
      break;
  }
  // Currency, BCD and FmtBCD go through the decimal layout of the declared
  // precision and scale: surplus places are cut, a long integer part is an
  // overflow.
  const double scaled = std::nearbyint(x * kzbCurrencyScale);
  // DECIMAL(5,4) passes and DECIMAL(4,4) is refused. With the initial size and scale of 0 the test
  // fails as well, so both must be set before a Currency, BCD or FmtBCD target is evaluated.
  if (FSize <= FDecimalPlaces)
    throw EzbInternalSQLException(std::string("DECIMAL precision must be greater than scale"));
  // The negated form also catches NaN. It must precede the cast to TzbCurrency, because converting
  // a double that is out of range to an integer is undefined behaviour.
  if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0))
    throw EzbBcdOverflow(zbErr::NumberOutOfRange, "BCD overflow");
  TzbBcd decimal;
  zbCurrencyToFmtBcd(decimal, static_cast<TzbCurrency>(scaled), FSize, FDecimalPlaces,
                     zbBcdFractionLoss);
  // FmtBCD keeps the decimal itself.
  if (FDataType == zbtFmtBCD) return Variant(decimal);
  // Currency and BCD return to a currency value here, after the layout has cut the surplus places:
  // with precision 5 and scale 2, 1.239 ends as 1.23.
  TzbCurrency currency = 0;
  if (!zbBcdToCurrencyProc(decimal, currency))
    throw EzbBcdOverflow(zbErr::NumberOutOfRange, "BCD overflow");
  return Variant::FromCurrency(currency);
}

Variant TzbSqlsfCast::ToDate(const Variant& aValue) const {
  const TzbVarType kind = aValue.VarType();
  // An integer is taken as a day number. Single and currency values have no branch and end in the
  // error.
  if (IsIntegerKind(kind)) return Variant::FromDate(static_cast<double>(aValue.AsInt64()));
  if (kind == varDouble) return Variant::FromDate(std::trunc(aValue.AsDouble()));
  // Cutting the fraction removes the time of day: 45000.75 becomes 45000.
  if (kind == varDate) return Variant::FromDate(std::trunc(aValue.AsDate()));
  if (IsTextKind(kind)) {
    const std::string text = aValue.AsString();
    // The text is validated before it is parsed, so a malformed one fails with a message that
    // quotes it.
    if (!zbIsValidIsoDate(text))
      SQLError("Cast error: The string \"" + text + "\" does not represent a valid SQL date");
    return Variant(std::trunc(zbIsoStrToDate(text)));
  }
  InvalidCastError();
}

Variant TzbSqlsfCast::ToTime(const Variant& aValue) const {
  const TzbVarType kind = aValue.VarType();
  // The value -1.25 leaves -0.25 after its whole part is removed, and the magnitude 0.25 is 06:00.
  // Integers are not accepted here, unlike in ToDate and ToDateTime.
  if (kind == varDouble) return Variant::FromDate(TimeOfDay(aValue.AsDouble()));
  if (kind == varDate) return Variant::FromDate(TimeOfDay(aValue.AsDate()));
  if (IsTextKind(kind)) {
    const std::string text = aValue.AsString();
    if (!zbIsValidIsoTime(text))
      SQLError("Cast error: The string \"" + text + "\" does not represent a valid SQL time");
    return Variant(TimeOfDay(zbIsoStrToTime(text)));
  }
  InvalidCastError();
}

Variant TzbSqlsfCast::ToDateTime(const Variant& aValue) const {
  const TzbVarType kind = aValue.VarType();
  if (IsIntegerKind(kind)) return Variant::FromDate(static_cast<double>(aValue.AsInt64()));
  // A double is taken as it stands: 0.5 remains noon on 1899-12-30 and is not moved to today as a
  // date value would be.
  if (kind == varDouble) return Variant::FromDate(aValue.AsDouble());
  if (kind == varDate) {
    // A whole part of 0 is what marks a time alone, so 0.5 becomes noon today. Midnight of
    // 1899-12-30 has the same value and is treated alike.
    const double value = aValue.AsDate();
    // A time alone falls on today.
    if (std::trunc(value) == 0) return Variant::FromDate(std::trunc(zbNow()) + value);
    return aValue;
  }
  if (IsTextKind(kind)) {
    const std::string text = aValue.AsString();
    if (!zbIsValidIsoDateTime(text))
      SQLError("Cast error: The string \"" + text + "\" does not represent a valid SQL timestamp");
    return Variant::FromDate(zbIsoStrToDateTime(text));
  }
  InvalidCastError();
}

Variant TzbSqlsfCast::ToText(TzbSqlContext* aContext, const Variant& aValue) const {
  const TzbVarType kind = aValue.VarType();
  // A BCD argument is recognised by its declared type, and that test comes before the tests on the
  // value's kind.
  const TzbFieldType argType = FExp->GetType(aContext);
  std::u16string text;
  bool isText = false;
  if (argType == zbtBCD || argType == zbtFmtBCD) {
    text = zbUtf8ToUtf16(FloatToStrF(aValue.AsDouble(), ffGeneral, 15, 0, FixedSettings()));
  } else if (IsIntegerKind(kind)) {
    text = zbUtf8ToUtf16(IntToStr(aValue.AsInt64()));
  } else if (IsRealKind(kind)) {
    const double x = aValue.AsDouble();
    // As many exponent digits at least as the plain text has places.
    const std::string plain = FloatToStr(x, FixedSettings());
    const size_t point = plain.find('.');
    // For "2.5" the point is at index 1 of 3 characters, which gives 3 - 1 - 1 = 1 place. The
    // count is capped at 4 below.
    const int places = point == std::string::npos ? 0 : static_cast<int>(plain.size() - point - 1);
    text = zbUtf8ToUtf16(FloatToStrF(x, ffGeneral, 15, std::min(places, 4), FixedSettings()));
  } else if (kind == varDate) {
    // The form follows from the value, not from the argument's type: 0.5 gives TIME'12:00:00',
    // 45000 gives DATE'2023-03-15' and 45000.5 gives TIMESTAMP'2023-03-15 12:00:00'. Zero is
    // tested first because it is also a whole number. The keyword and quotes count toward the
    // length, so a date needs 16 characters.
    const double value = aValue.AsDate();
    std::string form;
    if (std::trunc(value) == 0)
      form = "TIME'" + FormatDateTime("hh:nn:ss", value, FixedSettings()) + "'";
    else if (value == std::trunc(value))
      form = "DATE'" + FormatDateTime("yyyy-mm-dd", value, FixedSettings()) + "'";
    else
      form = "TIMESTAMP'" + FormatDateTime("yyyy-mm-dd hh:nn:ss", value, FixedSettings()) + "'";
    text = zbUtf8ToUtf16(form);
  } else if (kind == varBoolean) {
    text = aValue.AsBoolean() ? u"TRUE" : u"FALSE";
  } else if (IsTextKind(kind)) {
    text = aValue.AsWideString();
    isText = true;
  } else {
    InvalidCastError();
  }
  // A negative size counts as 0; cast directly to size_t it would become a huge limit.
  const size_t size = FSize > 0 ? static_cast<size_t>(FSize) : 0;
  // The text 'abcde' cast to 3 characters becomes 'abc', but the number 12345 raises the
  // truncation error, since a shortened number would be a different value. Lengths are counted in
  // UTF-16 units.
  if (isText) {
    // A text is cut to the declared length without complaint.
    if (size > 0 && text.size() > size) text.resize(size);
  } else if (text.size() > size) {
    TruncationError();
  }
  // Fixed-length CHAR is padded.
  if (FDataType == zbtNullString && FDecimalPlaces > 0 && text.size() < size)
    text.append(size - text.size(), u' ');
  // A fixed CHAR of size 5 holding 'ab' leaves with three trailing spaces. A zbtNullString whose
  // DecimalPlaces is 0 is not padded.
  return Variant(std::move(text));
}

// --- Copying, text and stream --------------------------------------------------

void TzbSqlsfCast::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfCast>(aSource);
  // The exact class must match, so a derived class is refused even though it is a cast too.
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  // The old children go before the source's are cloned, so the source must be a different node.
  FExp.reset();
  FCompareFlags.reset();
  FCharacterSet.SetStr("");
  FCollationName.SetStr("");
  if (source.FExp)
    SetExp(std::unique_ptr<TzbSqlSimpleExpression>(
        static_cast<TzbSqlSimpleExpression*>(source.FExp->Clone(this).release())));
  if (source.FCompareFlags)
    SetCompareFlags(std::unique_ptr<TzbSqlCompareFlags>(
        static_cast<TzbSqlCompareFlags*>(source.FCompareFlags->Clone(this).release())));
  FDataType = source.FDataType;
  FDecimalPlaces = source.FDecimalPlaces;
  FSize = source.FSize;
  FCharacterSet.SetStr(source.CharacterSetStr());
  FCollationName.SetStr(source.CollationNameStr());
  // The getters resolve the source's names if that has not happened yet, so the copy receives
  // final numbers and need not look them up again.
  FCodepage = source.CodePage();
  FLocale = source.Locale();
  // The source's resolution stands for its names.
  fCodePageResolved = !CharacterSetStr().empty();
  fLocaleResolved = !CollationNameStr().empty();
  // The descriptor, the type and the folded value were derived from the old contents, so all three
  // must be worked out again.
  FLocaleDesc.reset();
  TypeKnown = false;
  ResetStaticCheck();
}

// The copy starts without a location, because Assign does not carry it over.
std::unique_ptr<TzbSqlNode> TzbSqlsfCast::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfCast>(aParent);
  node->Assign(*this);
  return node;
}

// Null or a node of another class gives false. Comparing through CodePage and Locale makes a cast
// whose names are still unresolved equal to one with the same names already resolved.
bool TzbSqlsfCast::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfCast*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FExp.get(), other->FExp.get()) && FDataType == other->FDataType &&
         FDecimalPlaces == other->FDecimalPlaces && FSize == other->FSize &&
         zbCompareTextAscii(CharacterSetStr(), other->CharacterSetStr()) == 0 &&
         zbCompareTextAscii(CollationNameStr(), other->CollationNameStr()) == 0 &&
         CodePage() == other->CodePage() && Locale() == other->Locale() &&
         NodesIdentical(FCompareFlags.get(), other->FCompareFlags.get());
}

void TzbSqlsfCast::LoadFromStream(TzbSqlPSMReader& aReader) {
  int32_t layout = 0;
  // The marker lies outside the valid field types, so the first integer tells the two layouts
  // apart without ambiguity; layout stays 0 for the older one.
  int32_t dataType = aReader.ReadInt();
  if (dataType == kLayoutFollows) {
    layout = aReader.ReadInt();
    // A layout this reader does not know cannot be read safely.
    if (layout != kLayout) aReader.StreamError(Format("the layout %d", {layout}));
    dataType = aReader.ReadInt();
  }
  // Checked before the cast to the enumeration, so Convert never sees a number outside the known
  // types.
  if (dataType < 0 || dataType >= zbFieldTypeCount)
    aReader.StreamError(Format("the field type %d", {dataType}));
  FDataType = static_cast<TzbFieldType>(dataType);
  FDecimalPlaces = aReader.ReadInt();
  // Held as a plain node until its class is confirmed; only then is the static_cast in the SetExp
  // call valid and ownership handed over.
  std::unique_ptr<TzbSqlNode> argument = aReader.ReadNodeOpt(this);
  if (argument && !dynamic_cast<TzbSqlSimpleExpression*>(argument.get()))
    aReader.StreamError("a child of class " + argument->ClassName() +
                        " where TzbSqlSimpleExpression belongs");
  SetExp(std::unique_ptr<TzbSqlSimpleExpression>(
      static_cast<TzbSqlSimpleExpression*>(argument.release())));
  FSize = aReader.ReadInt();
  // An older record has none of these fields, so they are cleared first; otherwise a node loaded a
  // second time would keep its former names and flags.
  FCharacterSet.SetStr("");
  FCollationName.SetStr("");
  FCodepage = 0;
  FLocale = 0;
  fCodePageResolved = false;
  fLocaleResolved = false;
  FCompareFlags.reset();
  if (layout > 0) {
    FCharacterSet.SetStr(zbUtf16ToUtf8(aReader.ReadWString()));
    // A stored nonzero number is used as it is. A stored 0 leaves the lookup by name open, because
    // the resolved flag was cleared above.
    FCodepage = aReader.ReadInt();
    FCollationName.SetStr(zbUtf16ToUtf8(aReader.ReadWString()));
    FLocale = aReader.ReadInt();
    if (aReader.ReadBool()) {
      SetCompareFlags(std::make_unique<TzbSqlCompareFlags>(this));
      FCompareFlags->LoadFromStream(aReader);
    }
  }
  FLocaleDesc.reset();
  TypeKnown = false;
  ResetStaticCheck();
}

// Writes only the current layout. The order of the writes must match the reads in LoadFromStream,
// as the fields carry no tags.
void TzbSqlsfCast::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(kLayoutFollows);
  aWriter.WriteInt(kLayout);
  aWriter.WriteInt(FDataType);
  aWriter.WriteInt(FDecimalPlaces);
  aWriter.WriteNodeOpt(FExp.get());
  aWriter.WriteInt(FSize);
  aWriter.WriteWString(zbUtf8ToUtf16(CharacterSetStr()));
  // The getter stores the resolved number, so a reader gets the same code page without looking up
  // the name.
  aWriter.WriteInt(CodePage());
  aWriter.WriteWString(zbUtf8ToUtf16(CollationNameStr()));
  aWriter.WriteInt(Locale());
  aWriter.WriteBool(FCompareFlags != nullptr);
  if (FCompareFlags) FCompareFlags->SaveToStream(aWriter);
}

// Character set, collation and compare flags are left out, so two casts that Equals tells apart
// can print the same text.
std::string TzbSqlsfCast::ToString() const {
  return " CAST(" + (FExp ? FExp->ToString() : std::string("NULL")) + " AS " +
         zbSqlFieldTypeDecl(FDataType, FDecimalPlaces, FSize) + " )";
}

void TzbSqlsfCast::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  // The cast is reported before its argument, so a callback sees parents first. The compare flags
  // are not visited.
  aCallback(this, aUserData);
  if (FExp) FExp->Traverse(aCallback, aUserData, aIncludeNested);
}

namespace {
// Constructed during static initialisation for its side effect; nothing else refers to it by name.
const TzbSqlNodeRegistration<TzbSqlsfCast> sRegCast;
}  // namespace
