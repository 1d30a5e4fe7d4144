/*
 * Tests and converts date and time literals by fixed character positions. Each public function
 * first strips the quotes, then reads the parts with zbDigitsToInt at a given offset, so a time
 * alone (offset 0) and a time after a date (offset 11) share the same code. The conversions repeat
 * none of the tests; the Variant forms run the test first.
 */
#include "dictionary/zbsdIsoLiterals.h"

#include <string>

#include "foundation/zbllException.h"
#include "platform/zbDateTime.h"
#include "platform/zbVariant.h"

namespace {

// The text between enclosing single quotes, or the text as given.
std::string_view Unquoted(std::string_view aStr) noexcept {
  // A lone quote is both front and back, so it must give an empty text; removing two characters
  // from it would wrap the count.
  if (!aStr.empty() && aStr.front() == '\'' && aStr.back() == '\'')
    return aStr.size() >= 2 ? aStr.substr(1, aStr.size() - 2) : std::string_view();
  return aStr;
}

// aPos is 1-based and not checked against the size, so callers test the length first.
bool At(std::string_view aStr, size_t aPos, char aChar) noexcept { return aStr[aPos - 1] == aChar; }

struct TDateParts {
  int32_t Year, Month, Day;
};
struct TTimeParts {
  int32_t Hour, Minute, Second, MSec;
};

// aOffset: 0-based position where the date or time starts.
TDateParts DateParts(std::string_view s, int32_t aOffset) noexcept {
  // In YYYY-MM-DD the year starts at position 1, the month at 6 and the day at 9.
  return {zbDigitsToInt(s, aOffset + 1, 4), zbDigitsToInt(s, aOffset + 6, 2), zbDigitsToInt(s, aOffset + 9, 2)};
}

TTimeParts TimeParts(std::string_view s, int32_t aOffset, bool aHasMSec) noexcept {
  // With offset 11, "2024-05-06 07:08:09.123" has its hour at 12, minute at 15, second at 18 and
  // milliseconds at 21.
  return {zbDigitsToInt(s, aOffset + 1, 2), zbDigitsToInt(s, aOffset + 4, 2), zbDigitsToInt(s, aOffset + 7, 2),
          aHasMSec ? zbDigitsToInt(s, aOffset + 10, 3) : 0};
}

bool ValidDate(const TDateParts& d) noexcept {
  TDateTime ignored;
  return TryEncodeDate(d.Year, d.Month, d.Day, ignored);
}

// A second of 60 is refused, so leap seconds have no literal.
bool ValidTime(const TTimeParts& t) noexcept {
  return t.Hour >= 0 && t.Hour <= 23 && t.Minute >= 0 && t.Minute <= 59 && t.Second >= 0 && t.Second <= 59 &&
         t.MSec >= 0 && t.MSec <= 999;
}

bool DateShape(std::string_view s, int32_t aOffset) noexcept { return At(s, aOffset + 5, '-') && At(s, aOffset + 8, '-'); }
bool TimeShape(std::string_view s, int32_t aOffset) noexcept { return At(s, aOffset + 3, ':') && At(s, aOffset + 6, ':'); }

TDateTime EncodeParts(const TDateParts& d) { return EncodeDate(d.Year, d.Month, d.Day); }
TDateTime EncodeParts(const TTimeParts& t) { return EncodeTime(t.Hour, t.Minute, t.Second, t.MSec); }

// The text is taken from the Variant once, so test, message and conversion all see the same
// characters.
template <class TTest, class TConvert>
TDateTime FromVariant(const Variant& aValue, TTest aTest, TConvert aConvert, const char* aMessage) {
  const std::string text = aValue.AsString();
  if (!aTest(text)) throw EzbBaseException(aMessage, {text});
  return aConvert(text);
}

}  // namespace

int32_t zbDigitsToInt(std::string_view aStr, int32_t aStart, int32_t aCount) noexcept {
  int32_t value = 0;
  for (int32_t i = aStart; i < aStart + aCount; ++i) {
    // Positions outside the text are skipped like characters that are not digits, so a short text
    // gives a smaller number and no bad read.
    if (i < 1 || static_cast<size_t>(i) > aStr.size()) continue;
    const char c = aStr[static_cast<size_t>(i - 1)];
    // Wraps as 32-bit arithmetic does, never overflows: a long run of
    // digits in a literal is bad input, not undefined behaviour.
    if (c >= '0' && c <= '9') value = static_cast<int32_t>(static_cast<uint32_t>(value) * 10u + static_cast<uint32_t>(c - '0'));
  }
  return value;
}

bool zbIsValidIsoDate(std::string_view aStr) noexcept {
  const std::string_view s = Unquoted(aStr);
  // The size test must stay first: DateShape reads fixed positions without checking them.
  return s.size() == 10 && DateShape(s, 0) && ValidDate(DateParts(s, 0));
}

TDateTime zbIsoStrToDate(std::string_view aStr) { return EncodeParts(DateParts(Unquoted(aStr), 0)); }

bool zbIsValidIsoTime(std::string_view aStr) noexcept {
  const std::string_view s = Unquoted(aStr);
  // 8 characters are HH:MM:SS and 12 add .mmm; the milliseconds are read only behind a point at
  // position 9.
  return (s.size() == 8 || s.size() == 12) && TimeShape(s, 0) &&
         ValidTime(TimeParts(s, 0, s.size() == 12 && At(s, 9, '.')));
}

TDateTime zbIsoStrToTime(std::string_view aStr) {
  const std::string_view s = Unquoted(aStr);
  return EncodeParts(TimeParts(s, 0, s.size() == 12 && At(s, 9, '.')));
}

bool zbIsValidIsoDateTime(std::string_view aStr) noexcept {
  const std::string_view s = Unquoted(aStr);
  return (s.size() == 19 || s.size() == 23) && DateShape(s, 0) && At(s, 11, ' ') && TimeShape(s, 11) &&
         ValidDate(DateParts(s, 0)) && ValidTime(TimeParts(s, 11, s.size() == 23 && At(s, 20, '.')));
}

TDateTime zbIsoStrToDateTime(std::string_view aStr) {
  const std::string_view s = Unquoted(aStr);
  // Whole days plus a fraction of a day: 12:00:00 adds 0.5.
  return EncodeParts(DateParts(s, 0)) + EncodeParts(TimeParts(s, 11, s.size() == 23 && At(s, 20, '.')));
}

TDateTime zbIsoVarToDate(const Variant& aValue) {
  return FromVariant(aValue, zbIsValidIsoDate, zbIsoStrToDate, "Invalid date format %s");
}

TDateTime zbIsoVarToTime(const Variant& aValue) {
  return FromVariant(aValue, zbIsValidIsoTime, zbIsoStrToTime, "Invalid time format %s");
}

TDateTime zbIsoVarToDateTime(const Variant& aValue) {
  return FromVariant(aValue, zbIsValidIsoDateTime, zbIsoStrToDateTime, "Invalid date/time format %s");
}
