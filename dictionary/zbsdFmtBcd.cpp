/*
 * Fits currency, Variant and BCD values to a precision and scale on top of the platform's BCD
 * routines. Fitting goes through zbNormalizeBcd, which reports losses as flags; the two FmtBcd
 * converters raise for a flag their caller did not allow. The exported slots point at thin
 * adapters, whose parsers without a separator argument read the process's default at each call.
 * Currency rounding works on the scaled integer alone.
 */
#include "dictionary/zbsdFmtBcd.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/zbDateTime.h"
#include "platform/zbVariant.h"

namespace {

[[noreturn]] void RaiseBcdOverflow() { throw EzbBcdOverflow(zbErr::NumberOutOfRange, "BCD overflow"); }

// The platform's BCD routines speak its own overflow exception.
template <class F>
auto Engine(F&& aCall) {
  try {
    return aCall();
  } catch (const EBcdOverflowException&) {
    RaiseBcdOverflow();
  }
}

const std::string& ProcessSeparator() { return zbDefaultFormatSettings().DecimalSeparator; }

int CompareBcd(const TzbBcd& aLeft, const TzbBcd& aRight) { return BcdCompare(aLeft, aRight); }
double BcdToDoubleService(const TzbBcd& aBcd) { return BcdToDouble(aBcd); }
TzbBcd StrToBcdService(std::string_view aText) { return StrToBcd(aText, ProcessSeparator()); }
TzbBcd StrToBcdSepService(std::string_view aText, char aSep) {
  return StrToBcd(aText, std::string_view(&aSep, 1));
}
TzbBcd DoubleToBcdService(double aValue) { return DoubleToBcd(aValue); }
bool TryStrToBcdService(std::string_view aText, TzbBcd& aBcd) {
  return TryStrToBcd(aText, aBcd, ProcessSeparator());
}
bool TryStrToBcdSepService(std::string_view aText, char aSep, TzbBcd& aBcd) {
  return TryStrToBcd(aText, aBcd, std::string_view(&aSep, 1));
}
bool BcdToCurrencyService(const TzbBcd& aBcd, TzbCurrency& aValue) {
  try {
    return TryBcdToCurr(aBcd, aValue);
  } catch (const EBcdOverflowException&) {
    return false;  // a malformed record fits nowhere
  }
}

}  // namespace

// Addresses of functions are constants, so the slots are set before the constructor of a static
// object in another unit can call through them.
TzbBcdCompareProc zbBcdCompareProc = CompareBcd;
TzbBcdToDoubleProc zbBcdToDoubleProc = BcdToDoubleService;
TzbStrToBcdProc zbStrToBcdProc = StrToBcdService;
TzbStrToBcdSepProc zbStrToBcdSepProc = StrToBcdSepService;
TzbDoubleToBcdProc zbDoubleToBcdProc = DoubleToBcdService;
TzbTryStrToBcdProc zbTryStrToBcdProc = TryStrToBcdService;
TzbTryStrToBcdSepProc zbTryStrToBcdSepProc = TryStrToBcdSepService;
TzbBcdToCurrencyProc zbBcdToCurrencyProc = BcdToCurrencyService;

TzbBcdLosses zbNormalizeBcd(const TzbBcd& aSource, TzbBcd& aTarget, int32_t aPrecision, int32_t aScale) {
  return Engine([&] { return NormalizeBcd(aSource, aTarget, aPrecision, aScale); });
}

TzbBcd& zbBcdToFmtBcd(TzbBcd& aBuffer, const TzbBcd& aBcd, int32_t aPrecision, int32_t aScale,
                      TzbBcdLosses aAllowedLosses) {
  if (zbNormalizeBcd(aBcd, aBuffer, aPrecision, aScale) & ~aAllowedLosses) RaiseBcdOverflow();
  return aBuffer;
}

TzbBcdLosses zbCurrencyToBcdChecked(TzbCurrency aValue, TzbBcd& aBuffer, int32_t aPrecision, int32_t aScale) {
  // A 64-bit currency has at most 15 digits before the point and 32 digits with 4 places leave
  // room for 28, so losses can arise only in the second step.
  const TzbBcd exact = Engine([&] { return CurrToBcd(aValue, 32, 4); });
  return zbNormalizeBcd(exact, aBuffer, aPrecision, aScale);
}

TzbBcd& zbCurrencyToFmtBcd(TzbBcd& aBuffer, TzbCurrency aValue, int32_t aPrecision, int32_t aScale,
                           TzbBcdLosses aAllowedLosses) {
  if (zbCurrencyToBcdChecked(aValue, aBuffer, aPrecision, aScale) & ~aAllowedLosses) RaiseBcdOverflow();
  return aBuffer;
}

TzbCurrency zbVariantToBcdCurrency(const Variant& aValue, int32_t aPrecision, int32_t aScale) {
  static constexpr int64_t kPow10[] = {1,         10,         100,         1000,
                                       10000,     100000,     1000000,     10000000,
                                       100000000, 1000000000, 10000000000, 100000000000,
                                       1000000000000, 10000000000000, 100000000000000};
  TzbCurrency value = 0;
  try {
    value = aValue.AsCurrency();
  } catch (const EVariantOverflowError&) {
    RaiseBcdOverflow();
  }
  if (aScale >= 0 && aScale < 4) {
    // Integer arithmetic: the halves are exact, unlike in a double.
    const int64_t unit = kPow10[4 - aScale];
    // With scale 2 the unit is 100: 1.2350 is held as 12350, giving quotient 123 and rest 50, a
    // tie; 123 is odd, so it becomes 124 and the result 1.24. 1.2450 gives 124, which is even and
    // stays.
    int64_t quotient = value / unit;
    const int64_t twiceRest = 2 * std::abs(value % unit);
    // The sign comes from value, as the quotient may be 0: -0.6 at scale 0 is -6000, quotient 0,
    // and must become -1.
    if (twiceRest > unit || (twiceRest == unit && (quotient & 1) != 0)) quotient += value < 0 ? -1 : 1;
    // Rounding away from zero can leave the 64-bit range: 922337203685477.5807 at scale 0 would
    // become 922337203685478.
    if (__builtin_mul_overflow(quotient, unit, &value)) RaiseBcdOverflow();
  }
  const int64_t integerPlaces = int64_t{aPrecision} - std::max(aScale, 0);
  if (integerPlaces <= 0) RaiseBcdOverflow();
  // The table ends at index 14, and 15 integer places hold any currency, so larger counts skip the
  // test. Precision 5 with scale 2 gives a limit of 1000: 999.99 passes, 1000.00 raises.
  if (integerPlaces < 15 && std::abs(value / kzbCurrencyScale) >= kPow10[integerPlaces]) RaiseBcdOverflow();
  return value;
}

void zbVariantToStoredFmtBcd(const Variant& aValue, int32_t aPrecision, int32_t aScale, int32_t aLength,
                             void* aBuffer) {
  if (aPrecision < 1 || aPrecision > zbMaxBcdPrecision || aScale < 0 || aScale > aPrecision ||
      aScale > zbMaxBcdPlaces || aLength < zbFmtBcdStoredLength(aPrecision))
    RaiseBcdOverflow();
  TzbBcd work;
  zbBcdToFmtBcd(work, zbVariantToBcd(aValue), aPrecision, aScale, zbBcdFractionLoss);
  std::memset(aBuffer, 0, static_cast<size_t>(aLength));
  // The copy is capped at the record's size; in a longer buffer the bytes behind it keep the zeros
  // just written.
  std::memcpy(aBuffer, &work, static_cast<size_t>(std::min<int32_t>(aLength, sizeof work)));
}

TzbBcd zbVariantToBcd(const Variant& aValue) {
  return Engine([&] { return aValue.AsBcd(); });
}

Variant zbBcdToVariant(const TzbBcd& aBcd) { return Variant(aBcd); }
