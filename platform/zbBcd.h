#pragma once
// Packed decimal values of up to 64 digits, in the runtime's 34-byte record:
//
//   offset width  field
//   0      1      Precision          digits held, 1..64
//   1      1      SignSpecialPlaces  bit 7 negative, bit 6 special (carried
//                                    along, no meaning here), bits 0-5 places
//   2      32     Fraction           two digits per byte, high nibble first;
//                                    digit 0 is the most significant
//
// The first (Precision - places) digits are the integer part, the rest the
// fraction. Records that arrive from files or peers may be malformed: every
// routine checks Precision (1..64), places <= Precision and each digit <= 9
// before it reads digits, and refuses a bad record with "BCD overflow"
// (BcdCompare alone takes precision 0 as zero, below).
//
// Arithmetic is exact while the result fits 64 digits; beyond that the
// fraction is rounded half away from zero, and a result whose integer part
// needs more than 64 digits raises "BCD overflow".

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/zbDateTime.h"
#include "platform/zbRtl.h"

// A text that is not a number (EConvertError family, so callers that catch
// conversion errors catch these too).
ZB_DECLARE_EXCEPTION(EBcdException, EConvertError);
// A value that does not fit, or a malformed record: "BCD overflow".
ZB_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);
// A zero divisor: "Division by zero".
ZB_DECLARE_EXCEPTION(EBcdZeroDivide, EBcdException);

inline constexpr int zbMaxBcdPrecision = 64;
inline constexpr int zbMaxBcdPlaces = 63;

struct TzbBcd {
  uint8_t Precision = 1;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};

  int Places() const noexcept { return SignSpecialPlaces & 0x3F; }
  bool IsNegative() const noexcept { return (SignSpecialPlaces & 0x80) != 0; }
  // Digit aIndex (0 = most significant); aIndex must lie in 0..63.
  uint8_t Digit(int aIndex) const noexcept {
    uint8_t b = Fraction[aIndex >> 1];
    return (aIndex & 1) ? (b & 0x0F) : (b >> 4);
  }
  void SetDigit(int aIndex, uint8_t aDigit) noexcept {
    uint8_t& b = Fraction[aIndex >> 1];
    b = (aIndex & 1) ? static_cast<uint8_t>((b & 0xF0) | (aDigit & 0x0F))
                     : static_cast<uint8_t>((b & 0x0F) | (aDigit << 4));
  }
};
static_assert(sizeof(TzbBcd) == 34, "TzbBcd must keep the runtime's record layout");

// Loss flags of NormalizeBcd.
inline constexpr uint8_t zbBcdIntegerOverflow = 1;  // a non-zero integer digit did not fit
inline constexpr uint8_t zbBcdFractionLoss = 2;     // a non-zero fraction digit was cut

// Raises EBcdOverflowException when aBcd is not a well-formed record.
void zbCheckBcd(const TzbBcd& aBcd);

// Text: optional blanks, optional sign, digits with at most one decimal
// separator, optional exponent (E or e, optional sign, digits), optional
// blanks. Leading integer zeros are dropped; fraction digits beyond what 64
// digits (63 places) hold are cut. Integer digits beyond 64 overflow.
bool TryStrToBcd(std::string_view aText, TzbBcd& aBcd, std::string_view aDecimalSeparator = ".");
// Raises EBcdException "'%s' is not a valid BCD value", or EBcdOverflowException.
TzbBcd StrToBcd(std::string_view aText, std::string_view aDecimalSeparator = ".");
TzbBcd StrToBcd(std::string_view aText, const TzbFormatSettings& aSettings);

// Shortest decimal text: no leading zeros, no trailing fraction zeros, "0"
// for zero, a leading "-" for a negative value.
std::string BcdToStr(const TzbBcd& aBcd, std::string_view aDecimalSeparator = ".");
std::string BcdToStr(const TzbBcd& aBcd, const TzbFormatSettings& aSettings);

TzbBcd IntegerToBcd(int64_t aValue);
// Rounds to an integer, ties to even; EBcdOverflowException when out of range.
int64_t BcdToInt64(const TzbBcd& aBcd);
bool TryBcdToInt64(const TzbBcd& aBcd, int64_t& aValue);

// 15 significant digits, as the float-to-text conversion gives them.
// NaN and infinities raise EBcdOverflowException.
TzbBcd DoubleToBcd(double aValue);
double BcdToDouble(const TzbBcd& aBcd);

// The result is normalised to aPrecision and
// aPlaces: fraction digits beyond aPlaces are cut; integer digits that do not
// fit raise EBcdOverflowException.
TzbBcd CurrToBcd(TzbCurrency aCurrency, int aPrecision = 32, int aPlaces = 4);
// Rounds to 4 places, ties to even; EBcdOverflowException when out of range.
TzbCurrency BcdToCurr(const TzbBcd& aBcd);
bool TryBcdToCurr(const TzbBcd& aBcd, TzbCurrency& aCurrency);

// Fits aSource into aPrecision digits of which aPlaces follow the point,
// aligning the integer parts at the decimal point. Digits are cut, never
// rounded; the sign and special bits are carried over. Returns the loss flags
// (only non-zero lost digits count). A target shape outside 1..64 digits,
// 0..63 places, places <= precision raises EBcdOverflowException.
uint8_t NormalizeBcd(const TzbBcd& aSource, TzbBcd& aTarget, int aPrecision, int aPlaces);

// A record of precision 0 and no places holds no digit: what a zero-filled
// field holds before any value was stored. Readers take it as zero; the
// routines here other than BcdCompare refuse it as malformed.
inline bool zbIsZeroFilledBcd(const TzbBcd& aBcd) noexcept {
  return aBcd.Precision == 0 && aBcd.Places() == 0;
}

// Numeric comparison: -1, 0 or +1. Zero equals zero whatever its sign bit;
// a zero-filled record is zero.
int BcdCompare(const TzbBcd& aLeft, const TzbBcd& aRight);

// Sums and products keep every fraction digit of their operands (a product
// the places of both) as far as 64 digits (63 places) hold them. A quotient
// carries as many fraction digits as 64 significant digits allow, at most
// 63, rounded half away from zero, with trailing zeros dropped. Zero-filled
// records count as zero.
TzbBcd BcdAdd(const TzbBcd& aLeft, const TzbBcd& aRight);
TzbBcd BcdSubtract(const TzbBcd& aLeft, const TzbBcd& aRight);
TzbBcd BcdMultiply(const TzbBcd& aLeft, const TzbBcd& aRight);
// EBcdZeroDivide for a zero divisor.
TzbBcd BcdDivide(const TzbBcd& aLeft, const TzbBcd& aRight);
