#include "platform/zbBcd.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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
