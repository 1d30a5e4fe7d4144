/*
 * Holds a value of one of many kinds as a type tag plus a storage alternative, and converts,
 * compares, indexes and calculates with such values. Several kinds share one alternative
 * (booleans, most integers, currencies and error codes are all int64_t), so the tag must be tested
 * before the storage is read and the two must change together. The accessors lead to
 * TzbVariantImpl, which switches on the tag; VarAsType, VarCompareValue and the arithmetic choose
 * a common kind and then use those accessors. Arrays lie either in a plain vector or, with general
 * bounds, in a boxed store, and the array routines handle both.
 */
#include "platform/zbVariant.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/zbCodePage.h"
#include "platform/zbFormat.h"
#include "platform/zbInterface.h"
#include "platform/zbUnicode.h"

namespace {

using TInt128 = __int128;
using TGuidBytes = std::array<uint8_t, 16>;

// For a kind that has no conversion to the target, or a text that cannot be parsed as one.
// OverflowError is for a value that was understood but does not fit the target.
[[noreturn]] void CastError(TzbVarType aFrom, TzbVarType aTo) {
  throw EVariantTypeCastError(Format("Could not convert variant of type (%s) into type (%s)",
                                     {VarTypeAsText(aFrom), VarTypeAsText(aTo)}));
}

[[noreturn]] void OverflowError(TzbVarType aFrom, TzbVarType aTo) {
  throw EVariantOverflowError(Format("Overflow while converting variant of type (%s) into type (%s)",
                                     {VarTypeAsText(aFrom), VarTypeAsText(aTo)}));
}

[[noreturn]] void InvalidOpError() { throw EVariantInvalidOpError("Invalid variant operation"); }

const std::string& DecimalSeparator() { return zbDefaultFormatSettings().DecimalSeparator; }

// ---- 8-bit text --------------------------------------------------------------

uint16_t ResolveCodePage(uint16_t aCodePage) noexcept {
  // Resolved at each use and not when a value is made, so text carrying the zbCP_ACP marker
  // follows a later change of the default code page.
  return aCodePage == zbCP_ACP ? zbGetAnsiCodePage() : aCodePage;
}

constexpr uint16_t kUtf8CodePage = zbCP_UTF8;

// Bytes the code page cannot decode become U+FFFD.
std::u16string DecodeAnsi(std::string_view aBytes, uint16_t aCodePage, TzbVarType aTarget) {
  const uint16_t cp = ResolveCodePage(aCodePage);
  if (cp == kUtf8CodePage) return zbUtf8ToUtf16(aBytes);
  std::u16string text;
  if (!zbCodePageToUtf16(cp, aBytes, text)) CastError(varString, aTarget);
  return text;
}

// Characters the code page lacks become "?", as the platform's conversion does.
std::string EncodeAnsi(std::u16string_view aText, uint16_t aCodePage, TzbVarType aFrom) {
  const uint16_t cp = ResolveCodePage(aCodePage);
  if (cp == kUtf8CodePage) return zbUtf16ToUtf8(aText);
  std::string bytes;
  if (!zbUtf16ToCodePage(cp, aText, bytes)) CastError(aFrom, varString);
  return bytes;
}

// ---- GUIDs -------------------------------------------------------------------

int CompareGuids(const TGUID& aLeft, const TGUID& aRight) {
  // The first three fields are compared as numbers. One memcmp over the whole structure would
  // order them by their lowest byte on a little-endian machine.
  auto cmp = [](auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); };
  if (int c = cmp(aLeft.D1, aRight.D1)) return c;
  if (int c = cmp(aLeft.D2, aRight.D2)) return c;
  if (int c = cmp(aLeft.D3, aRight.D3)) return c;
  const int c = std::memcmp(aLeft.D4, aRight.D4, sizeof aLeft.D4);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- numbers -----------------------------------------------------------------

constexpr double kTwoTo64 = 18446744073709551616.0;

// Ties to even, as the runtime rounds; false beyond +-2^64 and for NaN.
bool RoundToInteger(double aValue, TInt128& aResult) {
  if (!std::isfinite(aValue)) return false;
  // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
  const double r = std::nearbyint(aValue);
  // Tested before the cast, as converting a double outside the target's range is undefined.
  if (std::fabs(r) >= kTwoTo64) return false;
  aResult = static_cast<TInt128>(r);
  return true;
}

int64_t RoundCurrencyToUnits(int64_t aCurrency) noexcept {
  // Division truncates toward zero, so the remainder has the sign of the amount. 25000 (2.5) gives
  // q = 2 with the half exactly reached, and stays 2 because q is even; 35000 gives 4, and -35000
  // gives -4.
  int64_t q = aCurrency / 10000;
  const int64_t r = aCurrency % 10000;
  const int64_t half = r < 0 ? -r : r;
  if (half > 5000 || (half == 5000 && (q & 1) != 0)) q += aCurrency < 0 ? -1 : 1;
  return q;
}

// Ties to even; false beyond +-2^64.
bool BcdToInteger(const TzbBcd& aBcd, TInt128& aResult) {
  // Works on the decimal text with a fixed point, so the user's separator setting plays no part
  // and no digit passes through a double.
  const std::string text = BcdToStr(aBcd, ".");
  std::string_view s(text);
  const bool negative = s.front() == '-';
  if (negative) s.remove_prefix(1);
  const size_t point = s.find('.');
  const std::string_view intPart = s.substr(0, point);
  const std::string_view frac = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  // 2^64 has 20 digits; anything longer is out of range, and 20 digits cannot overflow the 128-bit
  // sum.
  if (intPart.size() > 20) return false;
  TInt128 v = 0;
  for (char c : intPart) v = v * 10 + (c - '0');
  if (!frac.empty()) {  // no trailing zeros: more than one digit means beyond the half
    // "2.5" stays 2 because 2 is even, "3.5" becomes 4, and "2.51" becomes 3 because a second
    // digit puts it beyond the half. The sign is applied afterwards, so negative values round
    // alike.
    if (frac[0] > '5' || (frac[0] == '5' && (frac.size() > 1 || (v & 1) != 0))) ++v;
  }
  if (v > static_cast<TInt128>(kTwoTo64)) return false;
  aResult = negative ? -v : v;
  return true;
}

bool IsIntegerKind(TzbVarType aType) noexcept { return zbVarIsInt64Kind(aType) || aType == varUInt64; }

bool IsTextKind(TzbVarType aType) noexcept {
  return aType == varOleStr || aType == varString || aType == varUString;
}

// Folds A to Z only, so the result does not depend on the locale; other bytes must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <class T>
int Compare3(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

TVariantRelationship Relation(int aCompare) noexcept {
  return aCompare < 0 ? vrLessThan : (aCompare > 0 ? vrGreaterThan : vrEqual);
}

TVariantRelationship CompareDoubles(double a, double b) noexcept {
  // A NaN is unequal even to itself and has no order, so VarSameValue answers false for two NaNs.
  if (std::isnan(a) || std::isnan(b)) return vrNotEqual;
  return Relation(Compare3(a, b));
}

}  // namespace

// The conversions, with access to the storage.
struct TzbVariantImpl {
  // These readers do not look at the tag. std::get throws std::bad_variant_access when another
  // alternative is held, so call them only where fType has been tested.
  static int64_t I(const Variant& v) { return std::get<int64_t>(v.fValue); }
  static uint64_t U(const Variant& v) { return std::get<uint64_t>(v.fValue); }
  static double D(const Variant& v) { return std::get<double>(v.fValue); }
  static const std::string& S(const Variant& v) { return std::get<std::string>(v.fValue); }
  static const std::u16string& W(const Variant& v) { return std::get<std::u16string>(v.fValue); }
  static const std::vector<uint8_t>& A(const Variant& v) {
    return std::get<std::vector<uint8_t>>(v.fValue);
  }
  static const TzbBcd& B(const Variant& v) { return std::get<TzbBcd>(v.fValue); }
  static int32_t Low(const Variant& v) { return v.fLowBound; }
  static const TGuidBytes& G(const Variant& v) { return std::get<TGuidBytes>(v.fValue); }

  static std::string Text(const Variant& v, TzbVarType aTarget) {
    switch (v.fType) {
      case varEmpty:
        return {};
      case varBoolean:
        // A true boolean is stored as 1 and reads as -1 in the numeric conversions; only its text
        // is a word.
        return I(v) ? "True" : "False";
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return std::to_string(I(v));
      case varUInt64:
        return std::to_string(U(v));
      case varSingle:
      case varDouble:
        return FloatToStr(D(v));
      case varCurrency:
        return CurrToStr(I(v));
      case varDate:
        return DateTimeToStr(D(v));
      case varOleStr:
        return zbUtf16ToUtf8(W(v));
      case varUString:
        return S(v);
      case varString:
        // Text already in UTF-8 is returned byte for byte, without being checked.
        if (ResolveCodePage(v.fCodePage) == kUtf8CodePage) return S(v);
        return zbUtf16ToUtf8(DecodeAnsi(S(v), v.fCodePage, aTarget));
      case varBcd:
        return BcdToStr(B(v), zbDefaultFormatSettings());
      case varGuid:
        return GuidOf(v).ToString();
      default:
        // Null, error codes, interfaces, decimals, references and arrays end here, as they have no
        // text form.
        CastError(v.fType, aTarget);
    }
  }

  static std::u16string WideText(const Variant& v, TzbVarType aTarget) {
    // UTF-16 and code-page text skip the detour through UTF-8. For UTF-16 this also keeps an
    // unpaired surrogate, which the detour would replace by U+FFFD.
    if (v.fType == varOleStr) return W(v);
    if (v.fType == varString) return DecodeAnsi(S(v), v.fCodePage, aTarget);
    return zbUtf8ToUtf16(Text(v, aTarget));
  }

  static TInt128 TextToInteger(const Variant& v, TzbVarType aTarget) {
    const std::string s = Text(v, aTarget);
    int64_t i = 0;
    // The exact parsers come first and the floating one last, because a double cannot tell
    // neighbouring integers apart beyond 2^53. A text that parses but is too large is an overflow;
    // one that no parser accepts is a cast error.
    if (TryStrToInt64(s, i)) return i;
    TInt128 r = 0;
    TzbBcd b;
    if (TryStrToBcd(s, b, DecimalSeparator())) {
      if (!BcdToInteger(b, r)) OverflowError(v.fType, aTarget);
      return r;
    }
    double d = 0;
    if (TryStrToFloat(s, d)) {
      if (!RoundToInteger(d, r)) OverflowError(v.fType, aTarget);
      return r;
    }
    CastError(v.fType, aTarget);
  }

  // The value as an integer (within +-2^64), before the target's range check.
  static TInt128 Integer(const Variant& v, TzbVarType aTarget) {
    TInt128 r = 0;
    switch (v.fType) {
      case varEmpty:
        return 0;
      case varBoolean:
        // True counts as -1 in numbers, although it is stored as 1.
        return I(v) ? -1 : 0;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return I(v);
      case varUInt64:
        // Widening to 128 bits keeps values above INT64_MAX positive.
        return U(v);
      case varSingle:
      case varDouble:
      case varDate:
        if (!RoundToInteger(D(v), r)) OverflowError(v.fType, aTarget);
        return r;
      case varCurrency:
        return RoundCurrencyToUnits(I(v));
      case varOleStr:
      case varString:
      case varUString:
        return TextToInteger(v, aTarget);
      case varBcd:
        if (!BcdToInteger(B(v), r)) OverflowError(v.fType, aTarget);
        return r;
      default:
        CastError(v.fType, aTarget);
    }
  }

  static TInt128 IntegerIn(const Variant& v, TzbVarType aTarget, TInt128 aLow, TInt128 aHigh) {
    // One signed 128-bit comparison serves signed and unsigned targets alike: -1 asked for as
    // varByte is below 0 and raises an overflow instead of becoming 255.
    const TInt128 r = Integer(v, aTarget);
    if (r < aLow || r > aHigh) OverflowError(v.fType, aTarget);
    return r;
  }

  static double Double(const Variant& v, TzbVarType aTarget) {
    switch (v.fType) {
      case varEmpty:
        return 0;
      case varBoolean:
        return I(v) ? -1 : 0;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return static_cast<double>(I(v));
      case varUInt64:
        return static_cast<double>(U(v));
      case varSingle:
      case varDouble:
      case varDate:
        return D(v);
      case varCurrency:
        // The stored integer counts ten-thousandths: 12345 is 1.2345.
        return static_cast<double>(I(v)) / 10000.0;
      case varOleStr:
      case varString:
      case varUString: {
        double d = 0;
        if (!TryStrToFloat(Text(v, aTarget), d)) CastError(v.fType, aTarget);
        return d;
      }
      case varBcd:
        return BcdToDouble(B(v));
      default:
        CastError(v.fType, aTarget);
    }
  }

  static TDateTime Date(const Variant& v) {
    // Text goes to the date parser and not to the number parser; other kinds are taken as the
    // number of days they hold.
    if (IsTextKind(v.fType)) {
      TDateTime d = 0;
      if (!TryStrToDateTime(Text(v, varDate), d)) CastError(v.fType, varDate);
      return d;
    }
    return Double(v, varDate);
  }

  static TzbCurrency CurrencyOfDouble(double aValue, TzbVarType aFrom) {
    TInt128 r = 0;
    // Scaled first and rounded afterwards, ties to even, so 2.5 becomes 25000. NaN and infinities
    // fail in RoundToInteger and are reported as overflow too.
    if (!RoundToInteger(aValue * 10000.0, r) || r < INT64_MIN || r > INT64_MAX)
      OverflowError(aFrom, varCurrency);
    return static_cast<TzbCurrency>(r);
  }

  static TzbCurrency Currency(const Variant& v) {
    TzbCurrency c = 0;
    switch (v.fType) {
      case varCurrency:
        return I(v);
      case varSingle:
      case varDouble:
      case varDate:
        return CurrencyOfDouble(D(v), v.fType);
      case varOleStr:
      case varString:
      case varUString: {
        const std::string s = Text(v, varCurrency);
        TzbBcd b;
        // Packed decimal is tried first so that a decimal fraction such as 0.1 reaches the scaled
        // integer without binary rounding.
        if (TryStrToBcd(s, b, DecimalSeparator())) {
          if (!TryBcdToCurr(b, c)) OverflowError(v.fType, varCurrency);
          return c;
        }
        double d = 0;
        if (TryStrToFloat(s, d)) return CurrencyOfDouble(d, v.fType);
        CastError(v.fType, varCurrency);
      }
      case varBcd:
        if (!TryBcdToCurr(B(v), c)) OverflowError(v.fType, varCurrency);
        return c;
      default: {
        // Serves Empty, booleans and the integer kinds; for what is left Integer raises the cast
        // error. Its result is at most 2^64 in size, so the product fits 128 bits, and the largest
        // whole amount that passes is 922337203685477.
        const TInt128 r = Integer(v, varCurrency) * 10000;
        if (r < INT64_MIN || r > INT64_MAX) OverflowError(v.fType, varCurrency);
        return static_cast<TzbCurrency>(r);
      }
    }
  }

  static bool Boolean(const Variant& v) {
    switch (v.fType) {
      case varEmpty:
        return false;
      case varBoolean:
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
      case varCurrency:
        // Any nonzero stored value is true, so a currency of 0.0001, stored as 1, is true as well.
        return I(v) != 0;
      case varUInt64:
        return U(v) != 0;
      case varSingle:
      case varDouble:
      case varDate:
        return D(v) != 0;
      case varOleStr:
      case varString:
      case varUString: {
        const std::string s = Text(v, varBoolean);
        // The two words are accepted in any ASCII case. Other text must parse as a number, so "0"
        // is false and "2" is true.
        if (SameTextAscii(s, "True")) return true;
        if (SameTextAscii(s, "False")) return false;
        double d = 0;
        if (!TryStrToFloat(s, d)) CastError(v.fType, varBoolean);
        return d != 0;
      }
      case varBcd:
        return BcdCompare(B(v), TzbBcd{}) != 0;
      default:
        CastError(v.fType, varBoolean);
    }
  }

  static TzbBcd Bcd(const Variant& v) {
    switch (v.fType) {
      case varEmpty:
        return TzbBcd{};
      case varBoolean:
        return IntegerToBcd(I(v) ? -1 : 0);
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return IntegerToBcd(I(v));
      case varUInt64:
        // Passed on as decimal digits, which keeps values above INT64_MAX exact.
        return StrToBcd(std::to_string(U(v)));
      case varSingle:
      case varDouble:
      case varDate:
        return DoubleToBcd(D(v));
      case varCurrency:
        return CurrToBcd(I(v));
      case varOleStr:
      case varString:
      case varUString:
        return StrToBcd(Text(v, varBcd), DecimalSeparator());
      case varBcd:
        return B(v);
      default:
        CastError(v.fType, varBcd);
    }
  }

  static TGUID GuidOf(const Variant& v) {
    TGUID g;
    // The bytes are copied into a real TGUID rather than reinterpreted in place, so neither
    // alignment nor aliasing matters.
    std::memcpy(&g, G(v).data(), sizeof g);
    return g;
  }

  // Texts in the registry form only; others raise EConvertError.
  static TGUID Guid(const Variant& v) {
    if (v.fType == varGuid) return GuidOf(v);
    if (!IsTextKind(v.fType)) CastError(v.fType, varGuid);
    return TGUID(std::string_view(Text(v, varGuid)));
  }

  static const std::vector<uint8_t>& Bytes(const Variant& v) {
    // No conversion is made here: text, numbers and Variant arrays are refused. VarAsType is the
    // way from a Variant array to bytes.
    if (v.fType != (varArray | varByte)) CastError(v.fType, varArray | varByte);
    return A(v);
  }
};

using Impl = TzbVariantImpl;

// ---- construction --------------------------------------------------------------

Variant Variant::Null() noexcept {
  Variant v;
  v.fType = varNull;
  return v;
}

Variant::Variant(bool aValue) noexcept : fType(varBoolean), fValue(int64_t{aValue ? 1 : 0}) {}
Variant::Variant(float aValue) noexcept : fType(varSingle), fValue(static_cast<double>(aValue)) {}
Variant::Variant(double aValue) noexcept : fType(varDouble), fValue(aValue) {}
Variant::Variant(std::string aText) noexcept : fType(varUString), fValue(std::move(aText)) {}
Variant::Variant(std::string_view aText) : Variant(std::string(aText)) {}
// A null pointer gives an empty text, not an Empty or Null variant.
Variant::Variant(const char* aText) : Variant(std::string(aText ? aText : "")) {}
Variant::Variant(std::u16string aText) noexcept : fType(varOleStr), fValue(std::move(aText)) {}
Variant::Variant(std::u16string_view aText) : Variant(std::u16string(aText)) {}
Variant::Variant(const char16_t* aText) : Variant(std::u16string(aText ? aText : u"")) {}
Variant::Variant(const TzbBcd& aValue) noexcept : fType(varBcd), fValue(aValue) {}

Variant::Variant(const TGUID& aValue) noexcept : fType(varGuid) {
  // The copy below relies on both types having the same size.
  static_assert(sizeof(TGUID) == sizeof(TGuidBytes));
  TGuidBytes bytes;
  std::memcpy(bytes.data(), &aValue, bytes.size());
  fValue = bytes;
}

Variant::Variant(std::vector<uint8_t> aBytes) noexcept
    : fType(varArray | varByte), fValue(std::move(aBytes)) {}

Variant Variant::FromCurrency(TzbCurrency aCurrency) noexcept {
  Variant v;
  // aCurrency is already scaled: 12345 stands for 1.2345, and nothing is multiplied here.
  v.SetInt(varCurrency, aCurrency);
  return v;
}

Variant Variant::FromDate(TDateTime aDate) noexcept {
  Variant v;
  v.fType = varDate;
  v.fValue = aDate;
  return v;
}

Variant Variant::FromAnsiString(std::string aBytes, uint16_t aCodePage) noexcept {
  Variant v;
  v.fType = varString;
  v.fCodePage = aCodePage;
  // The bytes are stored unconverted and unchecked; the code page beside them matters only when
  // the text is read in another form.
  v.fValue = std::move(aBytes);
  return v;
}

Variant Variant::FromBytes(std::span<const uint8_t> aBytes) {
  return Variant(std::vector<uint8_t>(aBytes.begin(), aBytes.end()));
}

Variant Variant::FromArray(std::vector<Variant> aItems, int32_t aLowBound) {
  // The highest index must fit an int32_t. With a low bound of INT32_MAX one item is accepted and
  // two are refused; the sum is made in 64 bits so that it cannot wrap itself.
  if (static_cast<int64_t>(aLowBound) + static_cast<int64_t>(aItems.size()) - 1 > INT32_MAX)
    throw EVariantBadIndexError("Variant or safe array index out of bounds");
  Variant v;
  v.fType = varArray | varVariant;
  v.fLowBound = aLowBound;
  v.fValue = std::move(aItems);
  return v;
}

const std::vector<Variant>* Variant::ArrayItems() const noexcept {
  // The tag alone does not settle the storage: an array of Variants with several dimensions has
  // the same tag but lies in a boxed store, and get_if then gives null. ArrayElements covers both
  // forms.
  return fType == (varArray | varVariant) ? std::get_if<std::vector<Variant>>(&fValue) : nullptr;
}

std::vector<Variant>* Variant::ArrayItems() noexcept {
  return fType == (varArray | varVariant) ? std::get_if<std::vector<Variant>>(&fValue) : nullptr;
}

Variant& Variant::operator=(const Variant& aOther) {
  if (this != &aOther) {
    // The copy is finished before this value is touched. aOther may be an element of this very
    // array, and a copy that throws leaves this value as it was.
    Variant copy(aOther);
    *this = std::move(copy);
  }
  return *this;
}

Variant::Variant(Variant&& aOther) noexcept
    : fType(aOther.fType),
      fCodePage(aOther.fCodePage),
      fLowBound(aOther.fLowBound),
      fValue(std::move(aOther.fValue)) {
  // The source becomes a proper Empty, since its old tag would no longer describe the storage that
  // was moved out.
  aOther.fType = varEmpty;
  aOther.fCodePage = 0;
  aOther.fLowBound = 0;
  aOther.fValue = std::monostate{};
}

Variant& Variant::operator=(Variant&& aOther) noexcept {
  if (this != &aOther) {
    // aOther may be an element of this array: take its value out first.
    TStorage value = std::move(aOther.fValue);
    fType = aOther.fType;
    fCodePage = aOther.fCodePage;
    fLowBound = aOther.fLowBound;
    aOther.fType = varEmpty;
    aOther.fCodePage = 0;
    aOther.fLowBound = 0;
    aOther.fValue = std::monostate{};
    // Comes last because it destroys the old value, and aOther with it when aOther was one of its
    // elements. Nothing may touch aOther after this.
    fValue = std::move(value);
  }
  return *this;
}

// ---- the remoting kinds ----------------------------------------------------------

namespace {

// Kinds with a fixed size in bytes, which arrays keep packed one after another.
bool IsRawKind(TzbVarType aType) noexcept { return zbVarRawSize(aType) > 0; }

// Element kinds kept as Variants in an array.
bool IsItemKind(TzbVarType aType) noexcept {
  switch (aType) {
    case varVariant:
    case varOleStr:
    case varString:
    case varUString:
    case varDispatch:
    case varUnknown:
    case varDecimal:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void BadVarType() { throw EVariantBadVarTypeError("Invalid variant type"); }
[[noreturn]] void BadArrayIndex() { throw EVariantBadIndexError("Variant or safe array index out of bounds"); }

template <class T>
T LoadRaw(const void* aData) {
  T value;
  // A byte copy puts no alignment demand on aData.
  std::memcpy(&value, aData, sizeof value);
  return value;
}

template <class T>
void StoreRaw(void* aData, T aValue) {
  std::memcpy(aData, &aValue, sizeof aValue);
}

}  // namespace

Variant Variant::FromInterface(IInterface* aIntf, TzbVarType aKind) {
  if (aKind != varDispatch && aKind != varUnknown) BadVarType();
  Variant v;
  v.fType = aKind;
  v.fValue = TzbIntf<IInterface>(aIntf);
  return v;
}

Variant Variant::FromError(int32_t aCode) noexcept {
  Variant v;
  v.SetInt(varError, aCode);
  return v;
}

Variant Variant::FromDecimal(const std::array<uint8_t, 16>& aBytes) noexcept {
  Variant v;
  v.fType = varDecimal;
  v.fValue = aBytes;
  return v;
}

Variant Variant::FromRaw(TzbVarType aType, const void* aData) {
  // aType decides how many bytes are read, so aData must point to at least that many. GetRaw
  // writes the same layout back.
  switch (aType) {
    case varSmallint:
      return LoadRaw<int16_t>(aData);
    case varInteger:
      return LoadRaw<int32_t>(aData);
    case varSingle:
      return LoadRaw<float>(aData);
    case varDouble:
      return LoadRaw<double>(aData);
    case varCurrency:
      return FromCurrency(LoadRaw<int64_t>(aData));
    case varDate:
      return FromDate(LoadRaw<double>(aData));
    case varError:
      return FromError(LoadRaw<int32_t>(aData));
    case varBoolean:
      // Any nonzero 16-bit value counts as true and is normalised to the stored 1; GetRaw turns it
      // back into -1.
      return Variant(LoadRaw<int16_t>(aData) != 0);
    case varShortInt:
      return LoadRaw<int8_t>(aData);
    case varByte:
      return LoadRaw<uint8_t>(aData);
    case varWord:
      return LoadRaw<uint16_t>(aData);
    case varLongWord:
      return LoadRaw<uint32_t>(aData);
    case varInt64:
      return LoadRaw<int64_t>(aData);
    case varUInt64:
      return LoadRaw<uint64_t>(aData);
    default:
      BadVarType();
  }
}

void Variant::GetRaw(void* aData) const {
  // A reference hands on the bytes it points to without going through the storage. One holding a
  // null address falls through to the switch, where its tag matches no case and raises the type
  // error.
  if (void* ref = RefData()) {
    const TzbVarType base = fType & varTypeMask;
    if (!IsRawKind(base)) BadVarType();
    std::memcpy(aData, ref, zbVarRawSize(base));
    return;
  }
  switch (fType) {
    case varSmallint:
    case varBoolean:
      // True is written as -1, with all 16 bits set, hence the negation of the stored 1.
      StoreRaw(aData, static_cast<int16_t>(fType == varBoolean ? -Impl::I(*this) : Impl::I(*this)));
      return;
    case varInteger:
    case varError:
    case varLongWord:
      // These kinds are four bytes wide and differ only in how the bits are read, so one unsigned
      // store does for all: an integer of -1 is written as FFFFFFFF.
      StoreRaw(aData, static_cast<uint32_t>(Impl::I(*this)));
      return;
    case varSingle:
      StoreRaw(aData, static_cast<float>(Impl::D(*this)));
      return;
    case varDouble:
    case varDate:
      StoreRaw(aData, Impl::D(*this));
      return;
    case varCurrency:
    case varInt64:
      StoreRaw(aData, Impl::I(*this));
      return;
    case varShortInt:
    case varByte:
      StoreRaw(aData, static_cast<uint8_t>(Impl::I(*this)));
      return;
    case varWord:
      StoreRaw(aData, static_cast<uint16_t>(Impl::I(*this)));
      return;
    case varUInt64:
      StoreRaw(aData, Impl::U(*this));
      return;
    default:
      BadVarType();
  }
}

Variant Variant::FromReference(TzbVarType aType, void* aData) {
  // Flag bits are dropped first, so passing a type that already has varByRef makes no difference.
  aType &= varTypeMask;
  if (!IsRawKind(aType) && !IsItemKind(aType)) BadVarType();
  Variant v;
  v.fType = aType | varByRef;
  // Only the address is kept: the data must outlive this Variant and each copy of it.
  v.fValue = aData;
  return v;
}

void* Variant::RefData() const noexcept {
  if (!(fType & varByRef)) return nullptr;
  const auto* ref = std::get_if<void*>(&fValue);
  return ref ? *ref : nullptr;
}

void* Variant::ValueAddress() noexcept {
  // Answers only for kinds whose storage already has the width and layout of the raw value. Narrow
  // integers and booleans are held as int64_t and singles as double, so a pointer to them would
  // show the wrong size; they give null. The address is good only while this value keeps its kind
  // and place.
  switch (fType) {
    case varDouble:
    case varDate:
      return std::get_if<double>(&fValue);
    case varCurrency:
    case varInt64:
      return std::get_if<int64_t>(&fValue);
    case varUInt64:
      return std::get_if<uint64_t>(&fValue);
    case varOleStr:
      return std::get_if<std::u16string>(&fValue);
    case varString:
    case varUString:
      return std::get_if<std::string>(&fValue);
    case varDispatch:
    case varUnknown:
      return std::get_if<TzbIntf<IInterface>>(&fValue);
    case varDecimal:
      return std::get_if<std::array<uint8_t, 16>>(&fValue);
    default:
      return nullptr;
  }
}

IInterface* Variant::AsInterface() const {
  if (fType != varDispatch && fType != varUnknown) CastError(fType, varUnknown);
  return std::get<TzbIntf<IInterface>>(fValue).Get();
}

int32_t Variant::ErrorCode() const {
  if (fType != varError) CastError(fType, varError);
  return static_cast<int32_t>(Impl::I(*this));
}

std::array<uint8_t, 16> Variant::DecimalBytes() const {
  if (fType != varDecimal) CastError(fType, varDecimal);
  return Impl::G(*this);
}

Variant::TArrayStore* Variant::Store() noexcept {
  auto* box = std::get_if<TArrayBox>(&fValue);
  // Null for scalars and for arrays kept in a plain vector, which is how the array methods tell
  // the two forms apart.
  return box ? box->abStore.get() : nullptr;
}

const Variant::TArrayStore* Variant::Store() const noexcept { return const_cast<Variant*>(this)->Store(); }

int Variant::ArrayDimCount() const noexcept {
  if (!IsArray()) return 0;
  if (const auto* store = Store()) return static_cast<int>(store->asBounds.size());
  // The plain vector forms have exactly one dimension.
  return 1;
}

TzbVarArrayBound Variant::ArrayBound(int aDim) const {
  if (!IsArray()) throw EVariantNotAnArrayError("Variant is not an array");
  if (const auto* store = Store()) {
    // Dimensions count from 1, while the vector of bounds counts from 0.
    if (aDim < 1 || static_cast<size_t>(aDim) > store->asBounds.size()) BadArrayIndex();
    return store->asBounds[static_cast<size_t>(aDim - 1)];
  }
  if (aDim != 1) BadArrayIndex();
  if (const auto* items = std::get_if<std::vector<Variant>>(&fValue))
    return {fLowBound, static_cast<int32_t>(fLowBound + static_cast<int64_t>(items->size()) - 1)};
  // Plain byte arrays start at 0: three bytes give 0 to 2, and an empty array gives 0 to -1.
  return {0, static_cast<int32_t>(static_cast<int64_t>(std::get<std::vector<uint8_t>>(fValue).size()) - 1)};
}

std::span<uint8_t> Variant::ArrayData() noexcept {
  // The span is empty for arrays whose elements are Variants as well as for scalars, so an empty
  // span does not mean an empty array. It is a view that ends when the array is replaced or
  // resized.
  if (!IsArray()) return {};
  if (auto* store = Store()) return store->asFlat;
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&fValue)) return *bytes;
  return {};
}

std::span<const uint8_t> Variant::ArrayData() const noexcept { return const_cast<Variant*>(this)->ArrayData(); }

std::vector<Variant>* Variant::ArrayElements() noexcept {
  if (!IsArray()) return nullptr;
  // A boxed array of a raw kind gives null, which sends the caller to ArrayData.
  if (auto* store = Store()) return IsItemKind(fType & varTypeMask) ? &store->asItems : nullptr;
  return std::get_if<std::vector<Variant>>(&fValue);
}

const std::vector<Variant>* Variant::ArrayElements() const noexcept {
  return const_cast<Variant*>(this)->ArrayElements();
}

Variant VarArrayCreateBounds(std::span<const TzbVarArrayBound> aBounds, TzbVarType aElementType) {
  if (!IsRawKind(aElementType) && !IsItemKind(aElementType)) BadVarType();
  if (aBounds.empty()) BadArrayIndex();
  uint64_t count = 1;
  for (const TzbVarArrayBound& bound : aBounds) {
    // Taken in 64 bits, as the distance between two int32_t bounds can exceed 32. High = Low - 1
    // gives an empty dimension and is allowed; anything lower is an error.
    const int64_t n = static_cast<int64_t>(bound.High) - bound.Low + 1;
    if (n < 0) BadArrayIndex();
    // Tested by division before the multiplication, so count never wraps. Bounds 0..2 and 1..4
    // give 3 * 4 = 12 elements, and one empty dimension makes the whole array empty.
    if (n > 0 && count > PTRDIFF_MAX / static_cast<uint64_t>(n)) BadArrayIndex();
    count *= static_cast<uint64_t>(n);
  }
  const size_t rawSize = zbVarRawSize(aElementType);
  if (rawSize && count > PTRDIFF_MAX / rawSize) BadArrayIndex();
  // These two shapes get the plain vectors that FromArray and FromBytes make, so that ArrayItems
  // and AsBytes work on them; every other shape goes into a boxed store.
  if (aBounds.size() == 1 && aElementType == varVariant)
    return Variant::FromArray(std::vector<Variant>(static_cast<size_t>(count)), aBounds[0].Low);
  if (aBounds.size() == 1 && aElementType == varByte && aBounds[0].Low == 0)
    return Variant(std::vector<uint8_t>(static_cast<size_t>(count)));
  Variant::TArrayStore store;
  // Exactly one of the two element vectors is filled: packed zero bytes for raw kinds, Empty
  // variants for the others.
  store.asBounds.assign(aBounds.begin(), aBounds.end());
  if (rawSize)
    store.asFlat.resize(static_cast<size_t>(count) * rawSize);
  else
    store.asItems.resize(static_cast<size_t>(count));
  Variant v;
  v.fType = varArray | aElementType;
  v.fValue = Variant::TArrayBox(std::move(store));
  return v;
}

// ---- accessors -------------------------------------------------------------------

std::string Variant::AsString() const { return Impl::Text(*this, varUString); }
std::u16string Variant::AsWideString() const { return Impl::WideText(*this, varOleStr); }

std::string Variant::AsAnsiString(uint16_t aCodePage) const {
  // Bytes already in the wanted code page are returned unchanged, since a round trip through
  // UTF-16 would replace those that do not decode. Both sides are resolved first, so the zbCP_ACP
  // marker matches the page it stands for.
  if (fType == varString && ResolveCodePage(fCodePage) == ResolveCodePage(aCodePage))
    return Impl::S(*this);
  return EncodeAnsi(Impl::WideText(*this, varString), aCodePage, fType);
}

int32_t Variant::AsInteger() const {
  return static_cast<int32_t>(Impl::IntegerIn(*this, varInteger, INT32_MIN, INT32_MAX));
}

int64_t Variant::AsInt64() const {
  return static_cast<int64_t>(Impl::IntegerIn(*this, varInt64, INT64_MIN, INT64_MAX));
}

double Variant::AsDouble() const { return Impl::Double(*this, varDouble); }
bool Variant::AsBoolean() const { return Impl::Boolean(*this); }
TzbCurrency Variant::AsCurrency() const { return Impl::Currency(*this); }
TDateTime Variant::AsDate() const { return Impl::Date(*this); }
TzbBcd Variant::AsBcd() const { return Impl::Bcd(*this); }
TGUID Variant::AsGuid() const { return Impl::Guid(*this); }
std::vector<uint8_t> Variant::AsBytes() const { return Impl::Bytes(*this); }

// ---- free routines -----------------------------------------------------------------

std::string VarTypeAsText(TzbVarType aType) {
  // Indexed by the type number, so the order and the filler at position 15 must stay as they are.
  static const char* const kNames[] = {
      "Empty",   "Null",     "Smallint", "Integer", "Single",  "Double", "Currency", "Date",
      "OleStr",  "Dispatch", "Error",    "Boolean", "Variant", "Unknown", "Decimal", "$0F",
      "ShortInt", "Byte",    "Word",     "LongWord", "Int64",  "UInt64"};
  const TzbVarType base = aType & varTypeMask;
  std::string name;
  if (base < std::size(kNames))
    name = kNames[base];
  else if (base == varString)
    name = "String";
  else if (base == 0x0101)
    name = "Any";
  else if (base == varUString)
    name = "UnicodeString";
  else if (base == varBcd)
    name = "FMTBcdVariantType";
  else if (base == varGuid)
    name = "GuidVariantType";
  else {
    char buf[8];
    std::snprintf(buf, sizeof buf, "$%04X", static_cast<unsigned>(base));
    name = buf;
  }
  // The prefixes go in front one after the other, so a type with both flags reads "ByRef Array
  // Byte".
  if (aType & varArray) name.insert(0, "Array ");
  if (aType & varByRef) name.insert(0, "ByRef ");
  return name;
}

std::string VarToStr(const Variant& aValue) {
  // AsString would raise a cast error for Null.
  return aValue.IsNull() ? std::string() : aValue.AsString();
}

Variant VarAsType(const Variant& aValue, TzbVarType aType) {
  // A value already of the kind is copied as it is, so a varString keeps its own code page and an
  // array keeps its bounds.
  if (aValue.VarType() == aType) return aValue;
  switch (aType) {
    // Empty and Null can be made from any value, which is simply dropped.
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varSmallint:
      return static_cast<int16_t>(Impl::IntegerIn(aValue, aType, INT16_MIN, INT16_MAX));
    case varInteger:
      return aValue.AsInteger();
    case varShortInt:
      return static_cast<int8_t>(Impl::IntegerIn(aValue, aType, INT8_MIN, INT8_MAX));
    case varByte:
      return static_cast<uint8_t>(Impl::IntegerIn(aValue, aType, 0, UINT8_MAX));
    case varWord:
      return static_cast<uint16_t>(Impl::IntegerIn(aValue, aType, 0, UINT16_MAX));
    case varLongWord:
      return static_cast<uint32_t>(Impl::IntegerIn(aValue, aType, 0, UINT32_MAX));
    case varInt64:
      return aValue.AsInt64();
    case varUInt64:
      return static_cast<uint64_t>(Impl::IntegerIn(aValue, aType, 0, UINT64_MAX));
    case varSingle: {
      const double d = Impl::Double(aValue, aType);
      // Finite doubles beyond the range of float raise an overflow; infinities and NaN pass
      // through unchanged.
      if (std::isfinite(d) && std::fabs(d) > FLT_MAX) OverflowError(aValue.VarType(), aType);
      return static_cast<float>(d);
    }
    case varDouble:
      return aValue.AsDouble();
    case varCurrency:
      return Variant::FromCurrency(aValue.AsCurrency());
    case varDate:
      return Variant::FromDate(aValue.AsDate());
    case varOleStr:
      return aValue.AsWideString();
    case varBoolean:
      return aValue.AsBoolean();
    case varString:
      // The same code page is given for the encoding and for the tag, so the bytes and their label
      // agree.
      return Variant::FromAnsiString(aValue.AsAnsiString(0), 0);
    case varUString:
      return aValue.AsString();
    case varBcd:
      return aValue.AsBcd();
    case varGuid:
      return aValue.AsGuid();
    case varArray | varByte:
      // Each element is converted and range-checked on its own; a single one outside 0 to 255
      // raises, and no partial result comes back.
      if (const std::vector<Variant>* items = aValue.ArrayItems()) {
        std::vector<uint8_t> bytes;
        bytes.reserve(items->size());
        for (const Variant& item : *items)
          bytes.push_back(static_cast<uint8_t>(Impl::IntegerIn(item, varByte, 0, UINT8_MAX)));
        return Variant(std::move(bytes));
      }
      return Variant(aValue.AsBytes());
    case varArray | varVariant: {
      if (aValue.VarType() != (varArray | varByte)) CastError(aValue.VarType(), aType);
      std::vector<Variant> items;
      for (uint8_t byte : aValue.AsBytes()) items.emplace_back(byte);
      return VarArrayOf(std::move(items));
    }
    default:
      throw EVariantBadVarTypeError("Invalid variant type");
  }
}

Variant VarArrayCreate(int32_t aLowBound, int32_t aHighBound, TzbVarType aElementType) {
  const int64_t count = static_cast<int64_t>(aHighBound) - aLowBound + 1;
  if (aElementType != varVariant && aElementType != varByte)
    throw EVariantBadVarTypeError("Invalid variant type");
  // A count of 0 is allowed, so bounds 0 to -1 make an empty array. Byte arrays must begin at 0
  // because their plain vector is reported with a low bound of 0.
  if (count < 0 || (aElementType == varByte && aLowBound != 0))
    throw EVariantBadIndexError("Variant or safe array index out of bounds");
  if (aElementType == varByte) return Variant(std::vector<uint8_t>(static_cast<size_t>(count)));
  return Variant::FromArray(std::vector<Variant>(static_cast<size_t>(count)), aLowBound);
}

Variant VarArrayOf(std::vector<Variant> aItems) { return Variant::FromArray(std::move(aItems)); }

int VarArrayDimCount(const Variant& aValue) noexcept { return aValue.ArrayDimCount(); }

namespace {

[[noreturn]] void BadIndex() { throw EVariantBadIndexError("Variant or safe array index out of bounds"); }

// Lower bound and element count of dimension aDim of an array.
std::pair<int64_t, size_t> ArrayShape(const Variant& aValue, int aDim) {
  if (!aValue.IsArray()) throw EVariantNotAnArrayError("Variant is not an array");
  // Several dimensions exist only in the boxed store, so their shape comes from the recorded
  // bounds; a dimension of 1 to 4 gives a low bound of 1 and a count of 4.
  if (aValue.ArrayDimCount() != 1) {
    const TzbVarArrayBound bound = aValue.ArrayBound(aDim);
    return {bound.Low, static_cast<size_t>(static_cast<int64_t>(bound.High) - bound.Low + 1)};
  }
  if (aDim != 1) BadIndex();
  // The low bound is read from the variant and the count from the vector, with no need to form a
  // high bound.
  if (const std::vector<Variant>* items = aValue.ArrayItems()) return {Impl::Low(aValue), items->size()};
  if (aValue.VarType() == (varArray | varByte) && aValue.ArrayBound(1).Low == 0) return {0, Impl::Bytes(aValue).size()};
  const TzbVarArrayBound bound = aValue.ArrayBound(1);
  return {bound.Low, static_cast<size_t>(static_cast<int64_t>(bound.High) - bound.Low + 1)};
}

// The 0-based position of aIndex in the array, or the index error.
size_t ArrayPosition(const Variant& aValue, int aIndex) {
  // One index cannot name an element of several dimensions. A value that is no array passes this
  // line and gets the not-an-array error from ArrayShape.
  if (aValue.IsArray() && aValue.ArrayDimCount() != 1) BadIndex();
  const auto [low, count] = ArrayShape(aValue, 1);
  // With a low bound of -2, index 0 is position 2. The 64-bit difference cannot overflow, whatever
  // the index.
  const int64_t at = static_cast<int64_t>(aIndex) - low;
  if (at < 0 || static_cast<uint64_t>(at) >= count) BadIndex();
  return static_cast<size_t>(at);
}

}  // namespace

int VarArrayLowBound(const Variant& aValue, int aDim) {
  return static_cast<int>(ArrayShape(aValue, aDim).first);
}

int VarArrayHighBound(const Variant& aValue, int aDim) {
  const auto [low, count] = ArrayShape(aValue, aDim);
  // An empty array answers one less than its low bound, so a loop from low to high does not run.
  const int64_t high = low + static_cast<int64_t>(count) - 1;
  if (high > INT32_MAX) BadIndex();
  return static_cast<int>(high);
}

Variant VarArrayGet(const Variant& aArray, int aIndex) {
  const size_t at = ArrayPosition(aArray, aIndex);
  // Elements held as Variants come back as copies; changing the result does not change the array.
  if (const std::vector<Variant>* items = aArray.ArrayElements()) return (*items)[at];
  const TzbVarType element = aArray.VarType() & varTypeMask;
  // Packed elements are rebuilt from their bytes: with four-byte elements, position 3 starts at
  // byte 12. Plain byte arrays take this way too.
  return Variant::FromRaw(element, aArray.ArrayData().data() + at * zbVarRawSize(element));
}

void VarArrayPut(Variant& aArray, int aIndex, const Variant& aValue) {
  const size_t at = ArrayPosition(aArray, aIndex);
  // A plain Variant array takes the value as it is, whatever its kind.
  if (std::vector<Variant>* items = aArray.ArrayItems()) {
    (*items)[at] = aValue;
    return;
  }
  if (aArray.VarType() == (varArray | varByte) && std::holds_alternative<std::vector<uint8_t>>(aArray.fValue)) {
    // Converted before the store, so a value that does not fit raises and leaves the array
    // unchanged.
    const auto byte = static_cast<uint8_t>(Impl::IntegerIn(aValue, varByte, 0, UINT8_MAX));
    std::get<std::vector<uint8_t>>(aArray.fValue)[at] = byte;
    return;
  }
  const TzbVarType element = aArray.VarType() & varTypeMask;
  if (std::vector<Variant>* items = aArray.ArrayElements()) {
    // A typed array converts the value to its element kind first; only an array of varVariant
    // keeps it as given.
    Variant item = element == varVariant ? aValue : VarAsType(aValue, element);
    (*items)[at] = std::move(item);
    return;
  }
  // The conversion yields a value of exactly the element kind, so GetRaw writes no more than one
  // element's bytes at this position.
  VarAsType(aValue, element).GetRaw(aArray.ArrayData().data() + at * zbVarRawSize(element));
}

TVariantRelationship VarCompareValue(const Variant& aLeft, const Variant& aRight) {
  const TzbVarType l = aLeft.VarType();
  const TzbVarType r = aRight.VarType();
  // Null equals only Null. Against anything else the answer is "not equal", with no order, so a
  // caller that sorts must deal with Null itself.
  if (l == varNull) return r == varNull ? vrEqual : vrNotEqual;
  if (r == varNull) return vrNotEqual;
  // Empty comes before every other value but Null, even before negative numbers and empty texts.
  if (l == varEmpty) return r == varEmpty ? vrEqual : vrLessThan;
  if (r == varEmpty) return vrGreaterThan;
  if (aLeft.IsArray() || aRight.IsArray()) InvalidOpError();
  auto either = [&](TzbVarType t) { return l == t || r == t; };
  // From here on the order of the tests picks the common kind: the first kind found on either side
  // decides, and the other operand is converted to it, which may raise.
  if (either(varGuid)) return Relation(CompareGuids(aLeft.AsGuid(), aRight.AsGuid()));
  if (either(varBcd)) return Relation(BcdCompare(aLeft.AsBcd(), aRight.AsBcd()));
  if (either(varDate)) return CompareDoubles(aLeft.AsDate(), aRight.AsDate());
  // The other side is rounded to four decimals first: a double of 1.00004 becomes 10000 and so
  // equals a currency of 1.
  if (either(varCurrency)) return Relation(Compare3(aLeft.AsCurrency(), aRight.AsCurrency()));
  if (either(varDouble) || either(varSingle))
    return CompareDoubles(aLeft.AsDouble(), aRight.AsDouble());
  const bool lText = IsTextKind(l), rText = IsTextKind(r);
  // Text meets an integer as a number, so "10" equals 10 although the texts might differ. Both go
  // through double, so neighbouring integers beyond 2^53 may compare equal.
  if ((lText && IsIntegerKind(r)) || (rText && IsIntegerKind(l)))
    return CompareDoubles(aLeft.AsDouble(), aRight.AsDouble());
  if (lText && rText) {
    const std::u16string* a = aLeft.OleStr();
    const std::u16string* b = aRight.OleStr();
    // Two UTF-16 texts are compared in place, without copies. The order is that of the code units,
    // case-sensitive and without any locale rules.
    if (a && b) return Relation(a->compare(*b));
    return Relation(aLeft.AsWideString().compare(aRight.AsWideString()));
  }
  // Two texts were dealt with above, so at least one side is a boolean here and the text must read
  // as one. False sorts before true.
  if ((lText || l == varBoolean) && (rText || r == varBoolean))
    return Relation(Compare3(aLeft.AsBoolean(), aRight.AsBoolean()));
  // What is left are integers, and booleans against integers, compared in 128 bits so that large
  // unsigned values keep their order. True counts as -1 here: it equals -1 and is less than 1.
  // Kinds without an integer form raise a cast error.
  return Relation(Compare3(Impl::Integer(aLeft, varInt64), Impl::Integer(aRight, varInt64)));
}

bool VarSameValue(const Variant& aLeft, const Variant& aRight) {
  return VarCompareValue(aLeft, aRight) == vrEqual;
}

// The setting itself lives in the code-page layer, one for the whole process.
uint16_t zbVarDefaultCodePage() noexcept { return zbGetAnsiCodePage(); }

void zbVarSetDefaultCodePage(uint16_t aCodePage) noexcept { zbSetAnsiCodePage(aCodePage); }

// --- Arithmetic -------------------------------------------------------------

namespace {

enum class TArithClass : uint8_t { Integer, Currency, Date, Real };
enum class TArithOp : uint8_t { Add, Subtract, Multiply };

TArithClass ArithClass(const Variant& aValue) {
  const TzbVarType type = aValue.VarType();
  // Empty counts as 0 and a boolean as 0 or -1, so both take part in integer arithmetic.
  if (IsIntegerKind(type) || type == varBoolean || type == varEmpty) return TArithClass::Integer;
  switch (type) {
    case varCurrency:
      return TArithClass::Currency;
    case varDate:
      return TArithClass::Date;
    case varSingle:
    case varDouble:
    // Packed decimals and texts are classed as Real, but ComputesAsBcd is asked before the double
    // path is taken, so a packed decimal reaches that path only beside a float or a date.
    case varBcd:
    case varOleStr:
    case varString:
    case varUString:
      return TArithClass::Real;
    default:
      InvalidOpError();
  }
}

// A packed decimal meets an integer, a currency, a numeric text or another
// packed decimal: the result is exact, in BCD. With a Single or Double the
// result is a Double, and dates keep their own rules.
bool ComputesAsBcd(const Variant& aLeft, TArithClass aLeftClass, const Variant& aRight, TArithClass aRightClass) {
  if (aLeft.VarType() != varBcd && aRight.VarType() != varBcd) return false;
  if (aLeftClass == TArithClass::Date || aRightClass == TArithClass::Date) return false;
  auto isFloat = [](TzbVarType aType) { return aType == varSingle || aType == varDouble; };
  return !isFloat(aLeft.VarType()) && !isFloat(aRight.VarType());
}

// The 128-bit result back in 64 bits, or the overflow error of the kind.
int64_t Checked(TInt128 aValue, TzbVarType aType) {
  // The operands already have the result's kind, so the message names that kind on both sides.
  if (aValue > INT64_MAX || aValue < INT64_MIN) OverflowError(aType, aType);
  return static_cast<int64_t>(aValue);
}

Variant Arith(const Variant& aLeft, const Variant& aRight, TArithOp aOp) {
  // Null on either side makes the result Null before any kind is looked at, so even Null plus a
  // text is Null.
  if (aLeft.IsNull() || aRight.IsNull()) return Variant::Null();
  const TzbVarType lt = aLeft.VarType();
  const TzbVarType rt = aRight.VarType();
  // Adding two texts joins them: "1" + "2" is "12". The other operations read texts as numbers, so
  // "5" - "2" is 3.
  if (aOp == TArithOp::Add && IsTextKind(lt) && IsTextKind(rt)) {
    // Only equal code page tags keep the 8-bit form; any other pair is joined in UTF-16, which can
    // hold both sides.
    if (lt == varString && rt == varString && aLeft.CodePage() == aRight.CodePage())
      return Variant::FromAnsiString(aLeft.AsAnsiString(aLeft.CodePage()) +
                                         aRight.AsAnsiString(aRight.CodePage()),
                                     aLeft.CodePage());
    return Variant(aLeft.AsWideString() + aRight.AsWideString());
  }
  const TArithClass lc = ArithClass(aLeft);
  const TArithClass rc = ArithClass(aRight);
  if (lc == TArithClass::Integer && rc == TArithClass::Integer) {
    // An unsigned operand above INT64_MAX raises its overflow here. The operation itself cannot
    // overflow, as the product of two 64-bit values fits 128 bits; Checked then tests the result.
    const TInt128 a = aLeft.AsInt64();
    const TInt128 b = aRight.AsInt64();
    const TInt128 r = aOp == TArithOp::Add ? a + b : aOp == TArithOp::Subtract ? a - b : a * b;
    return Variant(Checked(r, varInt64));
  }
  // Must come before the currency and double branches, which would round the decimal operand.
  if (ComputesAsBcd(aLeft, lc, aRight, rc)) {
    const TzbBcd a = aLeft.AsBcd();
    const TzbBcd b = aRight.AsBcd();
    return Variant(aOp == TArithOp::Add        ? BcdAdd(a, b)
                   : aOp == TArithOp::Subtract ? BcdSubtract(a, b)
                                               : BcdMultiply(a, b));
  }
  const bool currencies = (lc == TArithClass::Currency || lc == TArithClass::Integer) &&
                          (rc == TArithClass::Currency || rc == TArithClass::Integer);
  if (currencies) {
    // Scaled integers: a sum keeps the scale, a product of two scaled
    // values drops one scale, rounded half away from zero.
    if (aOp != TArithOp::Multiply) {
      // An integer partner is scaled by AsCurrency: 1.5 + 2 is 15000 + 20000 = 35000, which is
      // 3.5.
      const TInt128 a = aLeft.AsCurrency();
      const TInt128 b = aRight.AsCurrency();
      return Variant::FromCurrency(Checked(aOp == TArithOp::Add ? a + b : a - b, varCurrency));
    }
    // Two integers returned earlier, so at most one side is an integer here. It is used unscaled,
    // and 1.5 * 2 is 15000 * 2 = 30000. The integer itself need not fit the currency range, only
    // the product.
    if (lc == TArithClass::Integer || rc == TArithClass::Integer) {
      const TInt128 scaled = lc == TArithClass::Currency ? aLeft.AsCurrency() : aRight.AsCurrency();
      const TInt128 factor = lc == TArithClass::Currency ? aRight.AsInt64() : aLeft.AsInt64();
      return Variant::FromCurrency(Checked(scaled * factor, varCurrency));
    }
    // The product carries the scale twice: 1.5 * 2.5 is 15000 * 25000 = 375000000, and dividing
    // once by 10000 leaves 37500, which is 3.75.
    const TInt128 product = static_cast<TInt128>(aLeft.AsCurrency()) * aRight.AsCurrency();
    const TInt128 half = kzbCurrencyScale / 2;
    return Variant::FromCurrency(Checked(
        (product >= 0 ? product + half : product - half) / kzbCurrencyScale, varCurrency));
  }
  const double a = aLeft.AsDouble();
  const double b = aRight.AsDouble();
  if (aOp != TArithOp::Multiply && (lc == TArithClass::Date || rc == TArithClass::Date)) {
    // The difference of two dates is a plain number of days. A date with a number on either side
    // stays a date, while a product involving a date is an ordinary double.
    if (aOp == TArithOp::Subtract && lc == TArithClass::Date && rc == TArithClass::Date)
      return Variant(a - b);
    return Variant::FromDate(aOp == TArithOp::Add ? a + b : a - b);
  }
  return Variant(aOp == TArithOp::Add ? a + b : aOp == TArithOp::Subtract ? a - b : a * b);
}

}  // namespace

Variant VarAdd(const Variant& aLeft, const Variant& aRight) {
  return Arith(aLeft, aRight, TArithOp::Add);
}

Variant VarSubtract(const Variant& aLeft, const Variant& aRight) {
  return Arith(aLeft, aRight, TArithOp::Subtract);
}

Variant VarMultiply(const Variant& aLeft, const Variant& aRight) {
  return Arith(aLeft, aRight, TArithOp::Multiply);
}

Variant VarDivide(const Variant& aLeft, const Variant& aRight) {
  if (aLeft.IsNull() || aRight.IsNull()) return Variant::Null();
  const TArithClass lc = ArithClass(aLeft);
  const TArithClass rc = ArithClass(aRight);
  // Apart from packed decimals the quotient is a double even for two integers: 7 divided by 2 is
  // 3.5. VarIntDivide is the one that drops the fraction.
  if (ComputesAsBcd(aLeft, lc, aRight, rc)) return Variant(BcdDivide(aLeft.AsBcd(), aRight.AsBcd()));
  return Variant(aLeft.AsDouble() / aRight.AsDouble());
}

Variant VarIntDivide(const Variant& aLeft, const Variant& aRight) {
  if (aLeft.IsNull() || aRight.IsNull()) return Variant::Null();
  // Operands with a fraction are rounded to integers first, ties to even, so 7.5 counts as 8.
  const TInt128 a = aLeft.AsInt64();
  const TInt128 b = aRight.AsInt64();
  // Tested after the rounding, so a divisor of 0.4 is refused as well.
  if (b == 0) InvalidOpError();
  // The quotient is cut toward zero: -7 by 2 is -3. Only INT64_MIN by -1 leaves the 64-bit range;
  // it is formed without trouble in 128 bits, and Checked then raises the overflow.
  return Variant(Checked(a / b, varInt64));
}
