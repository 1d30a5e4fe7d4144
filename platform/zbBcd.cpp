#include "platform/zbBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/zbFormat.h"

namespace {

[[noreturn]] void RaiseBcdOverflow() { throw EBcdOverflowException("BCD overflow"); }

// A value as decimal digit texts: the integer part without leading zeros, the
// fraction without trailing zeros; zero is never negative.
struct TDecimal {
  bool Negative = false;
  std::string Int;
  std::string Frac;
  bool IsZero() const noexcept { return Int.empty() && Frac.empty(); }
};

TDecimal Decode(const TzbBcd& aBcd) {
  zbCheckBcd(aBcd);
  TDecimal d;
  const int n = aBcd.Precision;
  const int intCount = n - aBcd.Places();
  for (int i = 0; i < intCount; ++i) {
    uint8_t digit = aBcd.Digit(i);
    if (digit != 0 || !d.Int.empty()) d.Int.push_back(static_cast<char>('0' + digit));
  }
  for (int i = intCount; i < n; ++i) d.Frac.push_back(static_cast<char>('0' + aBcd.Digit(i)));
  while (!d.Frac.empty() && d.Frac.back() == '0') d.Frac.pop_back();
  d.Negative = aBcd.IsNegative() && !d.IsZero();
  return d;
}

TDecimal DecodeForCompare(const TzbBcd& aBcd) {
  if (zbIsZeroFilledBcd(aBcd)) return {};
  return Decode(aBcd);
}

// Builds a record from an integer part without leading zeros and a fraction
// kept as given (its trailing zeros set the places); fraction digits beyond
// what the record holds are cut.
TzbBcd Encode(bool aNegative, std::string_view aInt, std::string_view aFrac) {
  if (aInt.size() > static_cast<size_t>(zbMaxBcdPrecision)) RaiseBcdOverflow();
  size_t fracKeep = aFrac.size();
  fracKeep = std::min(fracKeep, zbMaxBcdPrecision - aInt.size());
  fracKeep = std::min(fracKeep, static_cast<size_t>(zbMaxBcdPlaces));
  TzbBcd b;
  const size_t precision = aInt.size() + fracKeep;
  if (precision == 0) return b;  // zero: one digit, no places
  b.Precision = static_cast<uint8_t>(precision);
  b.SignSpecialPlaces = static_cast<uint8_t>(fracKeep);
  bool nonZero = false;
  int i = 0;
  for (char c : aInt) {
    nonZero |= c != '0';
    b.SetDigit(i++, static_cast<uint8_t>(c - '0'));
  }
  for (size_t k = 0; k < fracKeep; ++k) {
    nonZero |= aFrac[k] != '0';
    b.SetDigit(i++, static_cast<uint8_t>(aFrac[k] - '0'));
  }
  if (aNegative && nonZero) b.SignSpecialPlaces |= 0x80;
  return b;
}

enum class TParseResult { Ok, Invalid, Overflow };

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

TParseResult Parse(std::string_view aText, std::string_view aSep, TzbBcd& aBcd) {
  size_t first = 0, last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  std::string_view s = aText.substr(first, last - first);
  size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) negative = s[pos++] == '-';
  std::string digits;
  size_t intCount = 0;
  while (pos < s.size() && IsDigit(s[pos])) digits.push_back(s[pos++]);
  intCount = digits.size();
  if (!aSep.empty() && s.substr(pos, aSep.size()) == aSep) {
    pos += aSep.size();
    while (pos < s.size() && IsDigit(s[pos])) digits.push_back(s[pos++]);
  }
  if (digits.empty()) return TParseResult::Invalid;
  // The exponent is capped: anything beyond a few hundred only decides
  // between zero and overflow.
  int64_t exponent = 0;
  if (pos < s.size() && (s[pos] == 'E' || s[pos] == 'e')) {
    ++pos;
    bool expNegative = false;
    if (pos < s.size() && (s[pos] == '-' || s[pos] == '+')) expNegative = s[pos++] == '-';
    if (pos >= s.size() || !IsDigit(s[pos])) return TParseResult::Invalid;
    while (pos < s.size() && IsDigit(s[pos])) {
      if (exponent < 100000) exponent = exponent * 10 + (s[pos] - '0');
      ++pos;
    }
    if (expNegative) exponent = -exponent;
  }
  if (pos != s.size()) return TParseResult::Invalid;

  // Position of the decimal point within the digits, leading zeros dropped.
  int64_t point = static_cast<int64_t>(intCount) + exponent;
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  if (lead == digits.size()) {
    aBcd = TzbBcd{};
    return TParseResult::Ok;
  }
  std::string_view sig = std::string_view(digits).substr(lead);
  point -= static_cast<int64_t>(lead);
  if (point > zbMaxBcdPrecision) return TParseResult::Overflow;
  if (point <= -zbMaxBcdPlaces) {  // every significant digit lies beyond the places kept
    aBcd = TzbBcd{};
    return TParseResult::Ok;
  }
  std::string intPart, fracPart;
  if (point <= 0) {
    fracPart.assign(static_cast<size_t>(-point), '0');
    fracPart.append(sig);
  } else {
    const size_t p = static_cast<size_t>(point);
    if (sig.size() >= p) {
      intPart.assign(sig.substr(0, p));
      fracPart.assign(sig.substr(p));
    } else {
      intPart.assign(sig);
      intPart.append(p - sig.size(), '0');
    }
  }
  aBcd = Encode(negative, intPart, fracPart);
  return TParseResult::Ok;
}

// Magnitude of aDigits (an integer digit text, then the digits that follow
// it) rounded to an integer, ties to even. False when it exceeds aLimit.
bool RoundedMagnitude(std::string_view aDigits, std::string_view aRest, uint64_t aLimit,
                      uint64_t& aValue) {
  unsigned __int128 v = 0;
  for (char c : aDigits) {
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > aLimit) return false;
  }
  if (!aRest.empty()) {
    const char first = aRest[0];
    const bool beyondHalf = aRest.find_first_not_of('0', 1) != std::string_view::npos;
    if (first > '5' || (first == '5' && (beyondHalf || (v & 1) != 0))) ++v;
  }
  if (v > aLimit) return false;
  aValue = static_cast<uint64_t>(v);
  return true;
}

bool ToScaledInt64(const TzbBcd& aBcd, size_t aPlaces, int64_t& aValue) {
  TDecimal d = Decode(aBcd);
  std::string digits = d.Int;
  std::string_view frac = d.Frac;
  const size_t taken = std::min(aPlaces, frac.size());
  digits.append(frac.substr(0, taken));
  digits.append(aPlaces - taken, '0');
  const uint64_t limit = d.Negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t magnitude = 0;
  if (!RoundedMagnitude(digits, frac.substr(taken), limit, magnitude)) return false;
  aValue = d.Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::string MagnitudeDigits(int64_t aValue) {
  const uint64_t magnitude = aValue < 0 ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
  return std::string(buf, res.ptr);
}

}  // namespace

void zbCheckBcd(const TzbBcd& aBcd) {
  const int n = aBcd.Precision;
  if (n < 1 || n > zbMaxBcdPrecision || aBcd.Places() > n) RaiseBcdOverflow();
  for (int i = 0; i < n; ++i)
    if (aBcd.Digit(i) > 9) RaiseBcdOverflow();
}

bool TryStrToBcd(std::string_view aText, TzbBcd& aBcd, std::string_view aDecimalSeparator) {
  TzbBcd result;
  if (Parse(aText, aDecimalSeparator, result) != TParseResult::Ok) return false;
  aBcd = result;
  return true;
}

TzbBcd StrToBcd(std::string_view aText, std::string_view aDecimalSeparator) {
  TzbBcd result;
  switch (Parse(aText, aDecimalSeparator, result)) {
    case TParseResult::Ok:
      return result;
    case TParseResult::Overflow:
      RaiseBcdOverflow();
    case TParseResult::Invalid:
      break;
  }
  throw EBcdException(Format("'%s' is not a valid BCD value", {aText}));
}

TzbBcd StrToBcd(std::string_view aText, const TzbFormatSettings& aSettings) {
  return StrToBcd(aText, aSettings.DecimalSeparator);
}

std::string BcdToStr(const TzbBcd& aBcd, std::string_view aDecimalSeparator) {
  TDecimal d = Decode(aBcd);
  std::string s;
  if (d.Negative) s.push_back('-');
  s.append(d.Int.empty() ? std::string_view("0") : std::string_view(d.Int));
  if (!d.Frac.empty()) {
    s.append(aDecimalSeparator);
    s.append(d.Frac);
  }
  return s;
}

std::string BcdToStr(const TzbBcd& aBcd, const TzbFormatSettings& aSettings) {
  return BcdToStr(aBcd, aSettings.DecimalSeparator);
}

TzbBcd IntegerToBcd(int64_t aValue) {
  if (aValue == 0) return TzbBcd{};
  return Encode(aValue < 0, MagnitudeDigits(aValue), {});
}

bool TryBcdToInt64(const TzbBcd& aBcd, int64_t& aValue) { return ToScaledInt64(aBcd, 0, aValue); }

int64_t BcdToInt64(const TzbBcd& aBcd) {
  int64_t v = 0;
  if (!TryBcdToInt64(aBcd, v)) RaiseBcdOverflow();
  return v;
}

TzbBcd DoubleToBcd(double aValue) {
  if (!std::isfinite(aValue)) RaiseBcdOverflow();
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue, std::chars_format::general, 15);
  TzbBcd result;
  if (Parse(std::string_view(buf, res.ptr), ".", result) != TParseResult::Ok) RaiseBcdOverflow();
  return result;
}

double BcdToDouble(const TzbBcd& aBcd) {
  const std::string s = BcdToStr(aBcd, ".");
  double v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);  // at most 64 digits: always in range
  return v;
}

TzbBcd CurrToBcd(TzbCurrency aCurrency, int aPrecision, int aPlaces) {
  std::string digits = MagnitudeDigits(aCurrency);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  const size_t intCount = digits.size() - 4;
  std::string_view all(digits);
  std::string_view intPart = all.substr(0, intCount);
  while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
  TzbBcd exact = Encode(aCurrency < 0, intPart, all.substr(intCount));
  TzbBcd result;
  if (NormalizeBcd(exact, result, aPrecision, aPlaces) & zbBcdIntegerOverflow) RaiseBcdOverflow();
  return result;
}

bool TryBcdToCurr(const TzbBcd& aBcd, TzbCurrency& aCurrency) { return ToScaledInt64(aBcd, 4, aCurrency); }

TzbCurrency BcdToCurr(const TzbBcd& aBcd) {
  int64_t v = 0;
  if (!TryBcdToCurr(aBcd, v)) RaiseBcdOverflow();
  return v;
}

uint8_t NormalizeBcd(const TzbBcd& aSource, TzbBcd& aTarget, int aPrecision, int aPlaces) {
  zbCheckBcd(aSource);
  if (aPrecision < 1 || aPrecision > zbMaxBcdPrecision || aPlaces < 0 || aPlaces > zbMaxBcdPlaces ||
      aPlaces > aPrecision)
    RaiseBcdOverflow();
  TzbBcd target;
  target.Precision = static_cast<uint8_t>(aPrecision);
  target.SignSpecialPlaces =
      static_cast<uint8_t>(aPlaces | (aSource.SignSpecialPlaces & 0xC0));
  uint8_t flags = 0;
  const int n = aSource.Precision;
  int i = aPrecision + aSource.Places() - aPlaces - n;
  for (int j = 0; j < n; ++j, ++i) {
    const uint8_t digit = aSource.Digit(j);
    if (i >= 0 && i < aPrecision)
      target.SetDigit(i, digit);
    else if (digit != 0)
      flags |= i < 0 ? zbBcdIntegerOverflow : zbBcdFractionLoss;
  }
  aTarget = target;
  return flags;
}

int BcdCompare(const TzbBcd& aLeft, const TzbBcd& aRight) {
  const TDecimal l = DecodeForCompare(aLeft);
  const TDecimal r = DecodeForCompare(aRight);
  if (l.Negative != r.Negative) return l.Negative ? -1 : 1;
  int magnitude = 0;
  if (l.Int.size() != r.Int.size())
    magnitude = l.Int.size() < r.Int.size() ? -1 : 1;
  else if (int c = l.Int.compare(r.Int); c != 0)
    magnitude = c < 0 ? -1 : 1;
  else if (int f = l.Frac.compare(r.Frac); f != 0)
    magnitude = f < 0 ? -1 : 1;
  return l.Negative ? -magnitude : magnitude;
}

// --- Arithmetic -------------------------------------------------------------

namespace {

// A value as Mag x 10^-Scale: Mag holds decimal digits, least significant
// first, without high zeros (empty for zero).
struct TFixed {
  bool Negative = false;
  std::vector<uint8_t> Mag;
  int Scale = 0;
};

void TrimHigh(std::vector<uint8_t>& aMag) {
  while (!aMag.empty() && aMag.back() == 0) aMag.pop_back();
}

TFixed ToFixed(const TzbBcd& aBcd) {
  TFixed f;
  if (zbIsZeroFilledBcd(aBcd)) return f;
  zbCheckBcd(aBcd);
  for (int i = aBcd.Precision - 1; i >= 0; --i) f.Mag.push_back(aBcd.Digit(i));
  f.Scale = aBcd.Places();
  TrimHigh(f.Mag);
  f.Negative = aBcd.IsNegative() && !f.Mag.empty();
  return f;
}

int CompareMag(const std::vector<uint8_t>& aLeft, const std::vector<uint8_t>& aRight) {
  if (aLeft.size() != aRight.size()) return aLeft.size() < aRight.size() ? -1 : 1;
  for (size_t i = aLeft.size(); i-- > 0;)
    if (aLeft[i] != aRight[i]) return aLeft[i] < aRight[i] ? -1 : 1;
  return 0;
}

std::vector<uint8_t> AddMag(const std::vector<uint8_t>& aLeft, const std::vector<uint8_t>& aRight) {
  std::vector<uint8_t> r;
  r.reserve(std::max(aLeft.size(), aRight.size()) + 1);
  int carry = 0;
  for (size_t i = 0; i < aLeft.size() || i < aRight.size() || carry; ++i) {
    int d = carry + (i < aLeft.size() ? aLeft[i] : 0) + (i < aRight.size() ? aRight[i] : 0);
    carry = d >= 10;
    r.push_back(static_cast<uint8_t>(d - 10 * carry));
  }
  return r;
}

// aLeft - aRight for aLeft >= aRight.
std::vector<uint8_t> SubtractMag(const std::vector<uint8_t>& aLeft, const std::vector<uint8_t>& aRight) {
  std::vector<uint8_t> r(aLeft);
  int borrow = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    int d = r[i] - borrow - (i < aRight.size() ? aRight[i] : 0);
    borrow = d < 0;
    r[i] = static_cast<uint8_t>(d + 10 * borrow);
  }
  TrimHigh(r);
  return r;
}

void ScaleUp(TFixed& aValue, int aScale) {
  if (aValue.Scale >= aScale) return;
  if (!aValue.Mag.empty()) aValue.Mag.insert(aValue.Mag.begin(), static_cast<size_t>(aScale - aValue.Scale), 0);
  aValue.Scale = aScale;
}

// Drops the aCount lowest digits, rounding half away from zero.
void RoundOff(TFixed& aValue, int aCount) {
  if (aCount <= 0) return;
  std::vector<uint8_t>& m = aValue.Mag;
  aValue.Scale -= aCount;
  if (static_cast<size_t>(aCount) > m.size()) {
    m.clear();
    return;
  }
  const bool up = m[static_cast<size_t>(aCount) - 1] >= 5;
  m.erase(m.begin(), m.begin() + aCount);
  for (size_t i = 0; up; ++i) {
    if (i == m.size()) {
      m.push_back(1);
      break;
    }
    if (++m[i] < 10) break;
    m[i] = 0;
  }
  TrimHigh(m);
}

// Fits the value into a record: at most 63 places and 64 digits, fraction
// digits rounded away first; integer digits that do not fit overflow.
TzbBcd FromFixed(TFixed aValue, bool aDropTrailingZeros) {
  RoundOff(aValue, aValue.Scale - zbMaxBcdPlaces);
  for (;;) {
    const int intDigits = std::max(0, static_cast<int>(aValue.Mag.size()) - aValue.Scale);
    if (intDigits > zbMaxBcdPrecision) RaiseBcdOverflow();
    const int excess = intDigits + aValue.Scale - zbMaxBcdPrecision;
    if (excess <= 0) break;
    RoundOff(aValue, excess);  // a carry may add an integer digit: look again
  }
  if (aDropTrailingZeros)
    while (aValue.Scale > 0 && !aValue.Mag.empty() && aValue.Mag.front() == 0) {
      aValue.Mag.erase(aValue.Mag.begin());
      --aValue.Scale;
    }
  if (aValue.Mag.empty() && aDropTrailingZeros) aValue.Scale = 0;
  std::string intPart, fracPart;
  const int n = static_cast<int>(aValue.Mag.size());
  for (int i = n - 1; i >= aValue.Scale; --i) intPart.push_back(static_cast<char>('0' + aValue.Mag[i]));
  for (int i = aValue.Scale - 1; i >= 0; --i)
    fracPart.push_back(static_cast<char>('0' + (i < n ? aValue.Mag[i] : 0)));
  return Encode(aValue.Negative && !aValue.Mag.empty(), intPart, fracPart);
}

TzbBcd AddSigned(const TzbBcd& aLeft, const TzbBcd& aRight, bool aNegateRight) {
  TFixed l = ToFixed(aLeft);
  TFixed r = ToFixed(aRight);
  if (aNegateRight) r.Negative = !r.Negative && !r.Mag.empty();
  const int scale = std::max(l.Scale, r.Scale);
  ScaleUp(l, scale);
  ScaleUp(r, scale);
  TFixed sum;
  sum.Scale = scale;
  if (l.Negative == r.Negative) {
    sum.Mag = AddMag(l.Mag, r.Mag);
    sum.Negative = l.Negative;
  } else if (CompareMag(l.Mag, r.Mag) >= 0) {
    sum.Mag = SubtractMag(l.Mag, r.Mag);
    sum.Negative = l.Negative;
  } else {
    sum.Mag = SubtractMag(r.Mag, l.Mag);
    sum.Negative = r.Negative;
  }
  return FromFixed(std::move(sum), false);
}

// Schoolbook long division of magnitudes; the remainder is left in aLeft.
std::vector<uint8_t> DivideMag(std::vector<uint8_t>& aLeft, const std::vector<uint8_t>& aRight) {
  std::vector<uint8_t> quotient(aLeft.size(), 0);
  std::vector<uint8_t> rest;
  for (size_t i = aLeft.size(); i-- > 0;) {
    rest.insert(rest.begin(), aLeft[i]);
    TrimHigh(rest);
    uint8_t digit = 0;
    while (CompareMag(rest, aRight) >= 0) {
      rest = SubtractMag(rest, aRight);
      ++digit;
    }
    quotient[i] = digit;
  }
  aLeft = std::move(rest);
  TrimHigh(quotient);
  return quotient;
}

}  // namespace

TzbBcd BcdAdd(const TzbBcd& aLeft, const TzbBcd& aRight) { return AddSigned(aLeft, aRight, false); }

TzbBcd BcdSubtract(const TzbBcd& aLeft, const TzbBcd& aRight) { return AddSigned(aLeft, aRight, true); }

TzbBcd BcdMultiply(const TzbBcd& aLeft, const TzbBcd& aRight) {
  const TFixed l = ToFixed(aLeft);
  const TFixed r = ToFixed(aRight);
  TFixed product;
  product.Scale = l.Scale + r.Scale;
  product.Negative = l.Negative != r.Negative;
  if (!l.Mag.empty() && !r.Mag.empty()) {
    std::vector<uint32_t> acc(l.Mag.size() + r.Mag.size(), 0);
    for (size_t i = 0; i < l.Mag.size(); ++i)
      for (size_t j = 0; j < r.Mag.size(); ++j) acc[i + j] += uint32_t{l.Mag[i]} * r.Mag[j];
    uint32_t carry = 0;
    product.Mag.resize(acc.size());
    for (size_t k = 0; k < acc.size(); ++k) {
      const uint32_t d = acc[k] + carry;
      product.Mag[k] = static_cast<uint8_t>(d % 10);
      carry = d / 10;
    }
    TrimHigh(product.Mag);
  }
  return FromFixed(std::move(product), false);
}

TzbBcd BcdDivide(const TzbBcd& aLeft, const TzbBcd& aRight) {
  TFixed l = ToFixed(aLeft);
  TFixed r = ToFixed(aRight);
  if (r.Mag.empty()) throw EBcdZeroDivide("Division by zero");
  if (l.Mag.empty()) return TzbBcd{};
  // The quotient's integer digits are at most this many, so the places
  // below leave room for 64 significant digits and one more to round on.
  const int intDigits = std::max(0, (static_cast<int>(l.Mag.size()) - l.Scale) -
                                        (static_cast<int>(r.Mag.size()) - r.Scale) + 1);
  if (intDigits > zbMaxBcdPrecision + 1) RaiseBcdOverflow();
  const int places = std::max(0, std::min(zbMaxBcdPlaces, zbMaxBcdPrecision - intDigits));
  // l / r = (L / R) x 10^(r.Scale - l.Scale); with Q x 10^-(places + 1):
  // Q = L x 10^(places + 1 - l.Scale + r.Scale) / R.
  const int shift = places + 1 - l.Scale + r.Scale;
  if (shift > 0) l.Mag.insert(l.Mag.begin(), static_cast<size_t>(shift), 0);
  if (shift < 0) r.Mag.insert(r.Mag.begin(), static_cast<size_t>(-shift), 0);
  TFixed quotient;
  quotient.Negative = l.Negative != r.Negative;
  quotient.Mag = DivideMag(l.Mag, r.Mag);
  quotient.Scale = places + 1;
  RoundOff(quotient, 1);
  return FromFixed(std::move(quotient), true);
}
