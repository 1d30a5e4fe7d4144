/*
 * Turns day-count date-times, floating-point numbers, scaled currency amounts and integers into
 * text and back, following a settings record that is built in or derived from ICU locale data.
 * Date and time text is produced by a recursive formatter that expands pattern letters and is read
 * back by a small scanner; both rest on the calendar arithmetic at the top. Number output goes
 * through a decimal digit string, so rounding happens once, before layout. The Try functions
 * report bad text by returning false, and their plain counterparts throw EConvertError. The clock
 * functions read either the system clock or an installed source.
 */
#include "platform/zbDateTime.h"

#include <atomic>

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include "platform/zbFormat.h"

namespace {

// ---------------------------------------------------------------------------
// Calendar arithmetic. Day numbers count from 0001-01-01 = 1.

constexpr int64_t kMSecsPerDay = 86400000;
// Adding this to the whole part of a TDateTime gives the day number, and TryEncodeDate subtracts
// it again. For example 1900-01-01 is day number 693596 and so TDateTime 2.
constexpr int kDateDelta = 693594;    // day number of 1899-12-30
constexpr int kMaxDayNumber = 3652059;  // 9999-12-31
// Row 0 holds common years and row 1 leap years; the month index starts at 0 for January.
constexpr uint8_t kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                       {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// The whole-number form of a TDateTime. Date uses the day numbers above, not the TDateTime's own
// day count, and Time is never negative, even for days before 1899-12-30.
struct TTimeStamp {
  int Date;  // day number
  int Time;  // milliseconds since midnight
};

// The time of day is rounded to the millisecond; a fraction that rounds up to
// a full day moves on to the next day's midnight.
bool ToTimeStamp(TDateTime aValue, TTimeStamp& aStamp) noexcept {
  // The range test keeps the casts below well inside their integer types, and isfinite comes first
  // because a NaN would slip through both comparisons. The two days of slack at either end mean a
  // day just outside the calendar can still pass here; DecodeDayNumber and DayOfWeek check the
  // exact bounds.
  if (!std::isfinite(aValue) || aValue < -kDateDelta - 2.0 || aValue > kMaxDayNumber - kDateDelta + 2.0)
    return false;
  // The whole part is cut toward zero and the fraction taken as a magnitude, since the time of day
  // counts forward on negative days too. -1.25 gives day -1 (1899-12-29) and 21600000 ms, which is
  // 06:00.
  const double day = std::trunc(aValue);
  int64_t ms = std::llround(std::fabs(aValue - day) * static_cast<double>(kMSecsPerDay));
  int64_t date = static_cast<int64_t>(day) + kDateDelta;
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++date;
  }
  aStamp.Date = static_cast<int>(date);
  aStamp.Time = static_cast<int>(ms);
  return true;
}

// Peels off whole cycles of 400, 100, 4 and 1 years (146097, 36524, 1461 and 365 days), working
// from a zero-based day so that the divisions line up with year 1. The outputs are left untouched
// when the day is out of range.
bool DecodeDayNumber(int aDay, uint16_t& aYear, uint16_t& aMonth, uint16_t& aDayOfMonth) noexcept {
  if (aDay < 1 || aDay > kMaxDayNumber) return false;
  constexpr int D1 = 365, D4 = D1 * 4 + 1, D100 = D4 * 25 - 1, D400 = D100 * 4 + 1;
  int t = aDay - 1;
  int y = 1;
  y += (t / D400) * 400;
  t %= D400;
  int i = t / D100, d = t % D100;
  // The last day of a 400-year cycle lies beyond four full centuries, because the fourth century
  // is one day longer. With t = 146096 the division gives i = 4 and d = 0; it is put back as
  // century 3, day 36524, and ends up as December 31 of year 400.
  if (i == 4) {
    --i;
    d += D100;
  }
  y += i * 100;
  y += (d / D4) * 4;
  d %= D4;
  i = d / D1;
  d %= D1;
  // The same correction for December 31 of a leap year: day 1460 of a 4-year cycle divides to year
  // 4, day 0, and becomes year 3, day 365.
  if (i == 4) {
    --i;
    d += D1;
  }
  y += i;
  const uint8_t* days = kMonthDays[IsLeapYear(y) ? 1 : 0];
  // d is now the zero-based day of the year and smaller than the year's length, so the walk ends
  // within the twelve months.
  int m = 0;
  while (d >= days[m]) d -= days[m++];
  aYear = static_cast<uint16_t>(y);
  aMonth = static_cast<uint16_t>(m + 1);
  aDayOfMonth = static_cast<uint16_t>(d + 1);
  return true;
}

// A date and a time of day as one value, keeping the time positive for days
// before 1899-12-30.
TDateTime ComposeDateTime(TDateTime aDate, TDateTime aTime) noexcept {
  // aTime must be a magnitude of zero or more. Before day 0 it is subtracted so that ToTimeStamp
  // reads it back as the same time: 1899-12-29 06:00 is -1 - 0.25 = -1.25.
  return aDate < 0 ? aDate - aTime : aDate + aTime;
}

// Goes through zbNow, so an installed time source also decides how dates without a full year are
// read.
int CurrentYear() {
  uint16_t y, m, d;
  DecodeDate(zbNow(), y, m, d);
  return y;
}

// ---------------------------------------------------------------------------
// Small text helpers.

bool IsAsciiLetter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The min keeps the subtraction from wrapping when aPos lies past the end, and the length test
// keeps the loop in bounds. Case is folded for ASCII letters only; other UTF-8 bytes have to match
// exactly.
bool StartsWithNoCase(std::string_view aText, size_t aPos, std::string_view aWhat) noexcept {
  if (aWhat.size() > aText.size() - std::min(aPos, aText.size())) return false;
  for (size_t i = 0; i < aWhat.size(); ++i)
    if (AsciiUpper(aText[aPos + i]) != AsciiUpper(aWhat[i])) return false;
  return true;
}

// aDigits is a minimum width and nothing is cut: 7 with 2 digits gives "07", 123 with 2 digits
// gives "123".
void AppendNumber(std::string& aOut, unsigned aValue, int aDigits) {
  std::string s = std::to_string(aValue);
  if (static_cast<int>(s.size()) < aDigits) aOut.append(aDigits - s.size(), '0');
  aOut += s;
}

// Since it never returns, callers can use it as a guard and read their result variable right after
// it.
[[noreturn]] void RaiseConvert(const char* aFormat, const std::string& aText) {
  throw EConvertError(Format(aFormat, {aText}));
}

// ---------------------------------------------------------------------------
// FormatDateTime

class TDateTimeFormatter {
 public:
  TDateTimeFormatter(TDateTime aValue, const TzbFormatSettings& aSettings)
      : fValue(aValue), fSettings(aSettings) {}

  // Meant for one call per object, because the collected text is moved out and the nested Append
  // calls all write to the same fOut. An empty format acts as "C".
  std::string Run(std::string_view aFormat) {
    Append(aFormat.empty() ? std::string_view("C") : aFormat);
    return std::move(fOut);
  }

 private:
  // Decodes on first use, so a pure time format never does the date arithmetic. For a value
  // outside the calendar the fields come out as zero, which is why the month and weekday names are
  // guarded before being indexed.
  void NeedDate() {
    if (fDateDone) return;
    fDateDone = true;
    DecodeDate(fValue, fYear, fMonth, fDay);
  }
  void NeedTime() {
    if (fTimeDone) return;
    fTimeDone = true;
    DecodeTime(fValue, fHour, fMin, fSec, fMSec);
  }

  // Nested formats (c, ddddd, t) are expanded two levels deep at most, so a
  // format that names itself cannot recurse without end.
  void Append(std::string_view aFormat) {
    // Run's own format is level 1 and a format named by it level 2. Should ShortDateFormat itself
    // contain "ddddd", "c" reaches that as a third level and it adds nothing.
    if (fLevel >= 2) return;
    ++fLevel;
    // These are local to one level, so a nested time format decides about minutes and the 12-hour
    // clock by itself and does not disturb the format that named it.
    char lastToken = ' ';
    bool use12Hour = false;
    size_t p = 0;
    const size_t n = aFormat.size();
    while (p < n) {
      const char starter = aFormat[p++];
      char token = AsciiUpper(starter);
      if (IsAsciiLetter(starter)) {
        // An m after an hour field means minutes. Separators leave lastToken alone, so "h:mm"
        // works, and once the minutes are taken lastToken is N, so a further m in "h:mm m" is the
        // month again.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      // Consumes the rest of the run and returns its length including the starter. The comparison
      // is with the exact character, so "Mm" is two fields of one letter, not one of two.
      auto count = [&] {
        const size_t from = p;
        while (p < n && aFormat[p] == starter) ++p;
        return static_cast<int>(p - from) + 1;
      };
      switch (token) {
        case 'Y': {
          const int c = count();
          NeedDate();
          // One or two letters give the year within its century, always as two digits (2005
          // becomes "05"); three or more give at least four digits.
          if (c <= 2)
            AppendNumber(fOut, fYear % 100, 2);
          else
            AppendNumber(fOut, fYear, 4);
          break;
        }
        case 'M': {
          const int c = count();
          NeedDate();
          if (c <= 2)
            AppendNumber(fOut, fMonth, c);
          else if (fMonth >= 1)
            fOut += c == 3 ? fSettings.ShortMonthNames[fMonth - 1] : fSettings.LongMonthNames[fMonth - 1];
          break;
        }
        case 'D': {
          const int c = count();
          NeedDate();
          // DayOfWeek returns 1 for Sunday to 7 for Saturday, and 0 when the value is not a valid
          // date, in which case the name is left out.
          const int dow = DayOfWeek(fValue);
          switch (c) {
            case 1:
            case 2:
              AppendNumber(fOut, fDay, c);
              break;
            case 3:
              if (dow >= 1) fOut += fSettings.ShortDayNames[dow - 1];
              break;
            case 4:
              if (dow >= 1) fOut += fSettings.LongDayNames[dow - 1];
              break;
            case 5:
              Append(fSettings.ShortDateFormat);
              break;
            default:
              Append(fSettings.LongDateFormat);
          }
          break;
        }
        case 'H': {
          const int c = count();
          NeedTime();
          // The hour is on the 12-hour clock when an am/pm marker follows
          // before the next hour field.
          bool quoted = false;
          // Looks ahead without moving p. Quoted text is skipped so that an "a" in a literal is
          // not taken for a marker, and the search ends at the first unquoted a or h.
          for (size_t q = p; q < n; ++q) {
            const char ch = aFormat[q];
            if (ch == '\'' || ch == '"') {
              quoted = !quoted;
            } else if (!quoted && (ch == 'a' || ch == 'A')) {
              if (StartsWithNoCase(aFormat, q, "AM/PM") || StartsWithNoCase(aFormat, q, "A/P") ||
                  StartsWithNoCase(aFormat, q, "AMPM"))
                use12Hour = true;
              break;
            } else if (!quoted && (ch == 'h' || ch == 'H')) {
              break;
            }
          }
          // On the 12-hour clock midnight is 12, not 0, and noon stays 12; 15 becomes 3.
          unsigned h = fHour;
          if (use12Hour) {
            if (h == 0)
              h = 12;
            else if (h > 12)
              h -= 12;
          }
          AppendNumber(fOut, h, std::min(c, 2));
          break;
        }
        case 'N': {
          const int c = count();
          NeedTime();
          AppendNumber(fOut, fMin, std::min(c, 2));
          break;
        }
        case 'S': {
          const int c = count();
          NeedTime();
          AppendNumber(fOut, fSec, std::min(c, 2));
          break;
        }
        case 'Z': {
          const int c = count();
          NeedTime();
          AppendNumber(fOut, fMSec, std::min(c, 3));
          break;
        }
        case 'T': {
          const int c = count();
          Append(c == 1 ? fSettings.ShortTimeFormat : fSettings.LongTimeFormat);
          break;
        }
        case 'C': {
          count();
          // The time part is left out at exactly midnight, so a value that is a pure date prints
          // as a date alone. The test is on the rounded milliseconds.
          Append(fSettings.ShortDateFormat);
          NeedTime();
          if (fHour != 0 || fMin != 0 || fSec != 0 || fMSec != 0) {
            fOut += ' ';
            Append(fSettings.LongTimeFormat);
          }
          break;
        }
        case 'A': {
          NeedTime();
          // p already stands behind the letter, so the marker begins one earlier. The first two
          // forms copy the letters from the format and thereby keep its case: "am/pm" gives "pm"
          // where "AM/PM" gives "PM". AMPM takes the settings' strings instead, and an "a" that
          // starts no marker is copied as text.
          const size_t at = p - 1;
          const bool pm = fHour >= 12;
          if (StartsWithNoCase(aFormat, at, "AM/PM")) {
            fOut.append(aFormat.substr(pm ? at + 3 : at, 2));
            p = at + 5;
            use12Hour = true;
          } else if (StartsWithNoCase(aFormat, at, "A/P")) {
            fOut += aFormat[pm ? at + 2 : at];
            p = at + 3;
            use12Hour = true;
          } else if (StartsWithNoCase(aFormat, at, "AMPM")) {
            fOut += pm ? fSettings.TimePMString : fSettings.TimeAMString;
            p = at + 4;
            use12Hour = true;
          } else {
            fOut += starter;
          }
          break;
        }
        case '/':
          fOut += fSettings.DateSeparator;
          break;
        case ':':
          fOut += fSettings.TimeSeparator;
          break;
        case '\'':
        case '"': {
          // A quote closes only with the same quote character, so each kind can enclose the other;
          // an unclosed one runs to the end of the format. An empty pair writes nothing but still
          // ends a run of letters, which ConvertIcuPattern relies on.
          const size_t end = aFormat.find(starter, p);
          const size_t stop = end == std::string_view::npos ? n : end;
          fOut.append(aFormat.substr(p, stop - p));
          p = stop == n ? n : stop + 1;
          break;
        }
        default:
          fOut += starter;
      }
    }
    --fLevel;
  }

  TDateTime fValue;
  // Held by reference: the settings must outlive the formatter.
  const TzbFormatSettings& fSettings;
  std::string fOut;
  int fLevel = 0;
  bool fDateDone = false, fTimeDone = false;
  uint16_t fYear = 0, fMonth = 0, fDay = 0, fHour = 0, fMin = 0, fSec = 0, fMSec = 0;
};

// ---------------------------------------------------------------------------
// Reading dates and times.

class TScanner {
 public:
  // Only a view is kept, so the text must outlive the scanner. The reading methods step past what
  // they recognise and return true; on false they may still have skipped blanks, but nothing else.
  TScanner(std::string_view aText) : fText(aText) {}

  bool AtEnd() const noexcept { return fPos >= fText.size(); }
  size_t Pos() const noexcept { return fPos; }
  void SetPos(size_t aPos) noexcept { fPos = aPos; }

  void Blanks() noexcept {
    while (fPos < fText.size() && fText[fPos] == ' ') ++fPos;
  }

  // Up to the first four-digit value, as the runtime reads date parts.
  bool Number(unsigned& aValue, int& aLength) noexcept {
    // Reading stops once the value reaches 1000, so "20240131" yields 2024 and leaves "0131", and
    // no result exceeds 9999. aLength counts the digits as typed, leading zeros included, which
    // lets ScanDate tell "05" from "0005".
    Blanks();
    size_t i = fPos;
    unsigned v = 0;
    while (i < fText.size() && fText[i] >= '0' && fText[i] <= '9' && v < 1000) {
      v = v * 10 + static_cast<unsigned>(fText[i] - '0');
      ++i;
    }
    if (i == fPos) return false;
    aLength = static_cast<int>(i - fPos);
    aValue = v;
    fPos = i;
    return true;
  }

  bool Char(const std::string& aSeparator) noexcept {
    Blanks();
    // An empty separator is refused; it would otherwise match at any position and let run-together
    // digits pass as separate fields.
    if (aSeparator.empty() || fText.compare(fPos, aSeparator.size(), aSeparator) != 0) return false;
    fPos += aSeparator.size();
    return true;
  }

  bool Symbol(std::string_view aSymbol) noexcept {
    // A settings string may be empty. Without this test it would match everywhere, and a time
    // would be taken as AM.
    if (aSymbol.empty()) return false;
    Blanks();
    if (!StartsWithNoCase(fText, fPos, aSymbol)) return false;
    fPos += aSymbol.size();
    return true;
  }

 private:
  std::string_view fText;
  size_t fPos = 0;
};

enum class TDateOrder { MDY, DMY, YMD };

// The first unquoted y, m or d decides the order, so "M/d/yyyy" is MDY and "dd.mm.yyyy" is DMY.
// Quoted text is skipped, as a literal may contain these letters. A format with none of them
// counts as MDY.
TDateOrder GetDateOrder(const std::string& aFormat) noexcept {
  bool quoted = false;
  char quote = 0;
  for (char c : aFormat) {
    if (quoted) {
      if (c == quote) quoted = false;
      continue;
    }
    if (c == '\'' || c == '"') {
      quoted = true;
      quote = c;
      continue;
    }
    switch (AsciiUpper(c)) {
      case 'Y':
        return TDateOrder::YMD;
      case 'M':
        return TDateOrder::MDY;
      case 'D':
        return TDateOrder::DMY;
      default:
        break;
    }
  }
  return TDateOrder::MDY;
}

// Reads two or three numbers with the date separator between them and assigns them by the order of
// ShortDateFormat. Range checking, including the length of the month, is left to TryEncodeDate.
bool ScanDate(TScanner& s, TDateTime& aDate, const TzbFormatSettings& fs) {
  const TDateOrder order = GetDateOrder(fs.ShortDateFormat);
  unsigned n1, n2, n3;
  int l1, l2, l3;
  if (!(s.Number(n1, l1) && s.Char(fs.DateSeparator) && s.Number(n2, l2))) return false;
  int y, m, d;
  if (s.Char(fs.DateSeparator)) {
    if (!s.Number(n3, l3)) return false;
    int yearLength;
    switch (order) {
      case TDateOrder::MDY:
        y = n3, m = n1, d = n2, yearLength = l3;
        break;
      case TDateOrder::DMY:
        y = n3, m = n2, d = n1, yearLength = l3;
        break;
      default:
        y = n1, m = n2, d = n3, yearLength = l1;
    }
    // Decided by the digits typed, not the value, so "0024" stays year 24. With a current year of
    // 2024 and a window of 50, base is 1974: "80" becomes 1980, while "30" first becomes 1930,
    // lies below base and moves to 2030. A window of 0 keeps the current century.
    if (yearLength <= 2) {
      const int base = CurrentYear() - fs.TwoDigitYearCenturyWindow;
      y += base / 100 * 100;
      if (fs.TwoDigitYearCenturyWindow > 0 && y < base) y += 100;
    }
  } else {
    // Two numbers are a day and month of the current year; only DMY puts the day first.
    y = CurrentYear();
    if (order == TDateOrder::DMY)
      d = n1, m = n2;
    else
      m = n1, d = n2;
  }
  // A closing separator is optional, as in "1.2." where the separator is a dot, so the result is
  // ignored. The call also skips trailing blanks, which lets the callers' AtEnd test accept them.
  s.Char(fs.DateSeparator);
  return TryEncodeDate(y, m, d, aDate);
}

// The am/pm marker may stand before or after the time, in the settings' spelling or as plain AM
// and PM. Minutes, seconds and milliseconds are optional, so "14" alone is 14:00, but a separator
// must be followed by a number.
bool ScanTime(TScanner& s, TDateTime& aTime, const TzbFormatSettings& fs) {
  int baseHour = -1;
  if (s.Symbol(fs.TimeAMString) || s.Symbol("AM"))
    baseHour = 0;
  else if (s.Symbol(fs.TimePMString) || s.Symbol("PM"))
    baseHour = 12;
  unsigned hour, min = 0, sec = 0, msec = 0;
  int len;
  if (!s.Number(hour, len)) return false;
  if (s.Char(fs.TimeSeparator)) {
    if (!s.Number(min, len)) return false;
    if (s.Char(fs.TimeSeparator)) {
      if (!s.Number(sec, len)) return false;
      // The digits here are a count of milliseconds, not a decimal fraction: after the seconds,
      // "250" means 250 ms and "5" means 5 ms.
      if (s.Char(fs.DecimalSeparator) && !s.Number(msec, len)) return false;
    }
  }
  if (baseHour < 0) {
    if (s.Symbol(fs.TimeAMString) || s.Symbol("AM"))
      baseHour = 0;
    else if (s.Symbol(fs.TimePMString) || s.Symbol("PM"))
      baseHour = 12;
  }
  // With a marker the hour must be 1 to 12, and 12 counts as 0 before the base is added: 12 AM
  // becomes 0, 12 PM becomes 12 and 3 PM becomes 15. Without a marker the hour goes on unchanged,
  // to be checked against 0 to 23.
  if (baseHour >= 0) {
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += baseHour;
  }
  s.Blanks();
  return TryEncodeTime(static_cast<int>(hour), static_cast<int>(min), static_cast<int>(sec),
                       static_cast<int>(msec), aTime);
}

// ---------------------------------------------------------------------------
// Floating-point text.

// value = 0.Digits * 10^Exponent; Digits carries no trailing zeros and is
// empty for zero.
struct TFloatDecimal {
  // As an example, 123.45 is Digits "12345" with Exponent 3, and 0.005 is "5" with Exponent -2. A
  // positive Exponent is the number of integer digits.
  bool Negative = false;
  int Exponent = 0;
  std::string Digits;
};

constexpr int kMaxPrecision = 18;

// At most aPrecision significant digits and at most aDecimals digits after
// the decimal point, rounded half away from zero on the value's first 18
// significant digits.
TFloatDecimal FloatToDecimal(long double aValue, int aPrecision, int aDecimals) {
  // The value must be finite, since the parsing below expects digits and an exponent; FloatToStrF
  // deals with NaN and infinities before it gets here.
  TFloatDecimal r;
  if (aValue == 0) return r;
  char buf[64];
  // Prints one digit, the decimal point and 17 more digits, then the exponent. The sign is left
  // out by fabs and kept separately, so the digits start at buf[0] and continue at buf + 2.
  std::snprintf(buf, sizeof buf, "%.*Le", kMaxPrecision - 1, std::fabs(aValue));
  std::string digits;
  digits.reserve(kMaxPrecision + 1);
  digits += buf[0];
  const char* p = buf + 2;
  while (*p >= '0' && *p <= '9') digits += *p++;
  // The printed form has one digit before the point and ours has none, hence the added 1:
  // 1.2345e+02 becomes 0.12345 * 10^3.
  int exponent = std::atoi(p + 1) + 1;  // p at 'e'
  // The stricter of the two limits wins. 123.456 with 2 decimals keeps 3 + 2 = 5 digits and rounds
  // to 123.46. A keep of 0 can still round up: 0.006 with 2 decimals drops its 6 and becomes 0.01.
  // Below 0 the value is too small to matter and the result is zero.
  const int keep = std::min(aPrecision, exponent + aDecimals);
  if (keep < 0) return r;
  const bool roundUp = keep < static_cast<int>(digits.size()) && digits[keep] >= '5';
  digits.resize(std::min<size_t>(keep, digits.size()));
  if (roundUp) {
    // Carries through trailing nines. If all kept digits were nines, or none were kept, a new
    // leading 1 is put in front and the exponent grows: 9.96 to two digits goes from "99" to "100"
    // with Exponent 2, which is 10.
    int i = static_cast<int>(digits.size()) - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');
      ++exponent;
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // A value rounded away to nothing is returned as plain zero. Negative is set only after this
  // test, so -0.001 with 2 decimals prints without a minus sign.
  if (digits.empty()) return r;
  r.Negative = aValue < 0;
  r.Exponent = exponent;
  r.Digits = std::move(digits);
  return r;
}

void AppendExponent(std::string& aOut, int aExponent, int aMinDigits, bool aPlusSign) {
  aOut += 'E';
  if (aExponent < 0) {
    aOut += '-';
    aExponent = -aExponent;
  } else if (aPlusSign) {
    aOut += '+';
  }
  AppendNumber(aOut, static_cast<unsigned>(aExponent), aMinDigits);
}

// The 9999 decimals switch that limit off for any long double, leaving the precision as the only
// one.
std::string FormatGeneral(long double aValue, int aPrecision, int aExpDigits, const TzbFormatSettings& fs) {
  const TFloatDecimal r = FloatToDecimal(aValue, aPrecision, 9999);
  if (r.Digits.empty()) return "0";
  std::string s = r.Negative ? "-" : "";
  const int len = static_cast<int>(r.Digits.size());
  // Scientific form is used when the integer part has more digits than the precision, or when more
  // than three zeros follow the decimal separator: 0.00012 (Exponent -3) stays as it is, 0.000012
  // becomes "1.2E-5". The exponent is reduced by 1 because one digit moves in front of the
  // separator.
  if (r.Exponent > aPrecision || r.Exponent < -3) {
    s += r.Digits[0];
    if (len > 1) {
      s += fs.DecimalSeparator;
      s.append(r.Digits, 1);
    }
    AppendExponent(s, r.Exponent - 1, aExpDigits, false);
  } else if (r.Exponent <= 0) {
    s += '0';
    s += fs.DecimalSeparator;
    s.append(-r.Exponent, '0');
    s += r.Digits;
  } else if (len <= r.Exponent) {
    // Trailing zeros were stripped from Digits, so an integer gets them back here: 1200 is "12"
    // with Exponent 4 and needs two.
    s += r.Digits;
    s.append(r.Exponent - len, '0');
  } else {
    s.append(r.Digits, 0, r.Exponent);
    s += fs.DecimalSeparator;
    s.append(r.Digits, r.Exponent);
  }
  return s;
}

std::string FormatExponent(long double aValue, int aPrecision, int aExpDigits, const TzbFormatSettings& fs) {
  const TFloatDecimal r = FloatToDecimal(aValue, aPrecision, 9999);
  std::string digits = r.Digits.empty() ? "0" : r.Digits;
  // FloatToDecimal returns at most aPrecision digits, so this only pads. 1234 with precision 5
  // gives "1.2340E+3" when no minimum exponent width is asked for.
  digits.resize(aPrecision, '0');
  std::string s = r.Negative ? "-" : "";
  s += digits[0];
  if (aPrecision > 1) {
    s += fs.DecimalSeparator;
    s.append(digits, 1);
  }
  AppendExponent(s, r.Digits.empty() ? 0 : r.Exponent - 1, aExpDigits, true);
  return s;
}

// The unsigned fixed or grouped text; false when the value has more integer
// digits than the precision can show.
bool FormatFixedAbs(const TFloatDecimal& r, int aPrecision, int aDigits, bool aGroup,
                    const TzbFormatSettings& fs, std::string& aOut) {
  // aOut is left alone in this case; FloatToStrF then falls back to the general format.
  if (r.Exponent > aPrecision) return false;
  std::string intPart;
  if (r.Exponent <= 0) {
    intPart = "0";
  } else {
    for (int i = 0; i < r.Exponent; ++i)
      intPart += i < static_cast<int>(r.Digits.size()) ? r.Digits[i] : '0';
  }
  aOut.clear();
  if (aGroup && !fs.ThousandSeparator.empty()) {
    const size_t len = intPart.size();
    // A separator goes in front of a digit when a multiple of three digits remains, but never
    // before the first: "1234567" is split at positions 1 and 4 into 1,234,567.
    for (size_t i = 0; i < len; ++i) {
      if (i > 0 && (len - i) % 3 == 0) aOut += fs.ThousandSeparator;
      aOut += intPart[i];
    }
  } else {
    aOut = intPart;
  }
  if (aDigits > 0) {
    aOut += fs.DecimalSeparator;
    for (int i = 0; i < aDigits; ++i) {
      // The position is negative for the zeros between the separator and the first digit, and past
      // the end for stripped trailing zeros; both print as '0'. For 0.005 with Exponent -2 the
      // positions run -2, -1, 0.
      const int pos = r.Exponent + i;
      aOut += pos >= 0 && pos < static_cast<int>(r.Digits.size()) ? r.Digits[pos] : '0';
    }
  }
  return true;
}

// In the patterns $ stands for the currency string and 1 for the unsigned amount; other characters
// are copied. The array order is the meaning of CurrencyFormat and NegCurrFormat, and
// CurrencyLayout picks its numbers by it, so the two must change together. An index out of range
// uses pattern 0.
std::string FormatCurrency(bool aNegative, const std::string& aAmount, const TzbFormatSettings& fs) {
  static const char* const kPositive[] = {"$1", "1$", "$ 1", "1 $"};
  static const char* const kNegative[] = {"($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-",
                                          "-1 $", "-$ 1", "1 $-", "$ 1-", "$ -1", "1- $", "($ 1)", "(1 $)"};
  const char* pattern = aNegative ? kNegative[fs.NegCurrFormat < 16 ? fs.NegCurrFormat : 0]
                                  : kPositive[fs.CurrencyFormat < 4 ? fs.CurrencyFormat : 0];
  std::string s;
  for (const char* p = pattern; *p; ++p) {
    if (*p == '$')
      s += fs.CurrencyString;
    else if (*p == '1')
      s += aAmount;
    else
      s += *p;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Reading numbers.

// The parts of "[blanks][sign]digits[sep digits][E[sign]digits][blanks]".
struct TNumberText {
  bool Negative = false;
  std::string IntDigits, FracDigits;
  int64_t Exponent = 0;
};

// Appends to r, so r must be freshly made. The digits are kept as text, leaving StrToCurr free to
// work exactly and TryStrToFloat to convert in its own way.
bool ParseNumberText(std::string_view aText, const TzbFormatSettings& fs, TNumberText& r) {
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n && aText[i] == ' ') ++i;
  if (i < n && (aText[i] == '+' || aText[i] == '-')) r.Negative = aText[i++] == '-';
  while (i < n && aText[i] >= '0' && aText[i] <= '9') r.IntDigits += aText[i++];
  const std::string& sep = fs.DecimalSeparator;
  if (!sep.empty() && aText.compare(i, sep.size(), sep) == 0) {
    i += sep.size();
    while (i < n && aText[i] >= '0' && aText[i] <= '9') r.FracDigits += aText[i++];
  }
  // One side may be empty, so both "5." and ".5" are numbers, but a lone separator or sign is not.
  if (r.IntDigits.empty() && r.FracDigits.empty()) return false;
  if (i < n && (aText[i] == 'e' || aText[i] == 'E')) {
    ++i;
    bool negExp = false;
    if (i < n && (aText[i] == '+' || aText[i] == '-')) negExp = aText[i++] == '-';
    const size_t from = i;
    int64_t e = 0;
    while (i < n && aText[i] >= '0' && aText[i] <= '9') {
      // Beyond this size further digits are still consumed but no longer added, so a very long
      // exponent cannot overflow and stays below 10000000.
      if (e < 1000000) e = e * 10 + (aText[i] - '0');  // beyond any range either way
      ++i;
    }
    if (i == from) return false;
    r.Exponent = negExp ? -e : e;
  }
  while (i < n && aText[i] == ' ') ++i;
  return i == n;
}

// Accepts INF and NAN in any case, with an optional sign and surrounding blanks, which covers what
// FloatToStrF writes for them. A sign on NAN is accepted without effect, and aValue is written
// only on success.
bool ParseSpecialFloat(std::string_view aText, long double& aValue) {
  size_t b = 0, e = aText.size();
  while (b < e && aText[b] == ' ') ++b;
  while (e > b && aText[e - 1] == ' ') --e;
  std::string_view t = aText.substr(b, e - b);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.size() == 3 && StartsWithNoCase(t, 0, "INF")) {
    aValue = negative ? -std::numeric_limits<long double>::infinity()
                      : std::numeric_limits<long double>::infinity();
    return true;
  }
  if (t.size() == 3 && StartsWithNoCase(t, 0, "NAN")) {
    aValue = std::numeric_limits<long double>::quiet_NaN();
    return true;
  }
  return false;
}

// Integers in the runtime's syntax, within aBits bits.
bool ParseInteger(std::string_view aText, int aBits, int64_t& aValue) noexcept {
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n && aText[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (aText[i] == '+' || aText[i] == '-')) negative = aText[i++] == '-';
  bool hex = false;
  // Hexadecimal may be written "$1F", "x1F" or "0x1F". A prefix with no digits after it fails at
  // the end test below, as does empty text.
  if (i < n && (aText[i] == '$' || aText[i] == 'x' || aText[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && aText[i] == '0' && (aText[i + 1] == 'x' || aText[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return false;
  // Decimal text is held to the signed range, which reaches one further on the negative side: for
  // 32 bits 2147483647 or, after a minus, 2147483648. Hexadecimal may use all the bits. The 64-bit
  // case is written separately because shifting a 64-bit value by 64 is undefined.
  const uint64_t hexLimit = aBits == 64 ? ~uint64_t(0) : (uint64_t(1) << aBits) - 1;
  const uint64_t decLimit = (uint64_t(1) << (aBits - 1)) - (negative ? 0 : 1);
  const uint64_t limit = hex ? hexLimit : decLimit;
  const unsigned base = hex ? 16 : 10;
  uint64_t v = 0;
  for (; i < n; ++i) {
    const char c = aText[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Asks before multiplying whether v * base + d would pass the limit, so v itself can never
    // wrap.
    if (v > (limit - d) / base) return false;
    v = v * base + d;
  }
  // Hexadecimal fills the width: the bit pattern is the value.
  if (hex && aBits == 32) v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v))));
  // Negated as an unsigned value, because the magnitude of the lowest 64-bit integer does not fit
  // the signed type.
  const uint64_t magnitude = negative ? ~v + 1 : v;
  aValue = static_cast<int64_t>(magnitude);
  return true;
}

// ---------------------------------------------------------------------------
// ICU locale data.

std::string Utf8Of(const icu::UnicodeString& aText) {
  std::string s;
  aText.toUTF8String(s);
  return s;
}

// Besides the plain space these are the no-break space and the narrow no-break space. They are
// turned into plain spaces in patterns because TScanner skips no other kind, so text formatted
// with them could not be read back.
bool IsSpaceUnit(char16_t c) noexcept { return c == u' ' || c == 0x00A0 || c == 0x202F; }

struct TPatternItem {
  char16_t Letter = 0;  // 0: literal
  int Count = 0;
  std::u16string Text;  // literal text, spaces made plain
};

// Splits a pattern into runs of one letter and the literal text between them. "d 'de' MMMM" gives
// d, " de " and MMMM: quoted and unquoted literal characters join into one item. Two apostrophes
// in a row stand for one, inside quotes as well as outside.
std::vector<TPatternItem> SplitIcuPattern(const icu::UnicodeString& aPattern) {
  std::vector<TPatternItem> items;
  auto literal = [&](char16_t c) {
    if (items.empty() || items.back().Letter != 0) items.push_back({});
    items.back().Text += IsSpaceUnit(c) ? u' ' : c;
  };
  const int32_t n = aPattern.length();
  bool quoted = false;
  for (int32_t i = 0; i < n; ++i) {
    const char16_t c = aPattern.charAt(i);
    if (c == u'\'') {
      if (i + 1 < n && aPattern.charAt(i + 1) == u'\'') {
        literal(u'\'');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))) {
      int count = 1;
      while (i + 1 < n && aPattern.charAt(i + 1) == c) ++count, ++i;
      items.push_back({c, count, {}});
    } else {
      literal(c);
    }
  }
  return items;
}

// The runtime's letters for one ICU field; empty for fields it has none for
// (eras, time zones, week numbers, ...).
std::string RuntimeField(char16_t aLetter, int aCount) {
  // Years become four digits whatever the count, so a locale's two-digit short year is widened.
  // All four hour letters map to h; in the runtime's format it is the AMPM field that selects the
  // 12-hour clock.
  switch (aLetter) {
    case u'y':
    case u'Y':
    case u'u':
    case u'r':
      return "yyyy";
    case u'M':
    case u'L':
      return aCount == 1 ? "m" : aCount == 2 ? "mm" : aCount == 3 ? "mmm" : "mmmm";
    case u'd':
      return aCount == 1 ? "d" : "dd";
    case u'E':
      return aCount == 4 ? "dddd" : "ddd";
    case u'c':
    case u'e':
      // One or two letters mean a numeric weekday here, which the runtime's format cannot express,
      // so the field is dropped.
      return aCount <= 2 ? "" : aCount == 4 ? "dddd" : "ddd";
    case u'h':
    case u'H':
    case u'k':
    case u'K':
      return aCount == 1 ? "h" : "hh";
    case u'm':
      return aCount == 1 ? "n" : "nn";
    case u's':
      return aCount == 1 ? "s" : "ss";
    case u'S':
      return aCount == 1 ? "z" : "zzz";
    case u'a':
    case u'b':
    case u'B':
      return "AMPM";
    default:
      return "";
  }
}

// The separator a pattern puts between its fields: the first non-blank
// character of the first literal that stands between two fields.
std::u16string PatternSeparator(const std::vector<TPatternItem>& aItems) {
  // A literal at either end of the pattern, such as a closing dot, does not count. "d. M. y" gives
  // ".", as blanks are passed over.
  for (size_t i = 1; i + 1 < aItems.size(); ++i) {
    if (aItems[i].Letter != 0 || aItems[i - 1].Letter == 0 || aItems[i + 1].Letter == 0) continue;
    for (size_t k = 0; k < aItems[i].Text.size(); ++k) {
      const char16_t c = aItems[i].Text[k];
      if (c == u' ') continue;
      // A character outside the 16-bit range takes two units; both are taken so that it is not cut
      // in half.
      if (c >= 0xD800 && c <= 0xDBFF && k + 1 < aItems[i].Text.size())
        return aItems[i].Text.substr(k, 2);
      return std::u16string(1, c);
    }
  }
  return {};
}

// Converts an ICU pattern to the runtime's format letters. The separator
// becomes aSeparatorToken ('/' or ':') so that it follows the settings;
// letters and the runtime's own marks in literals are quoted.
std::string ConvertIcuPattern(const std::vector<TPatternItem>& aItems, const std::u16string& aSeparator,
                              char aSeparatorToken) {
  std::string out;
  for (const TPatternItem& item : aItems) {
    if (item.Letter != 0) {
      const std::string field = RuntimeField(item.Letter, item.Count);
      if (field.empty()) continue;
      // Two fields of one letter side by side would read as one longer field.
      if (!out.empty() && AsciiUpper(out.back()) == AsciiUpper(field[0])) out += "\"\"";
      out += field;
      continue;
    }
    std::u16string quoted;
    auto flush = [&] {
      if (quoted.empty()) return;
      // The runtime's quotes have no escape, so a text that holds a double quote is enclosed in
      // single ones.
      const char q = quoted.find(u'"') == std::u16string::npos ? '"' : '\'';
      out += q;
      out += Utf8Of(icu::UnicodeString(quoted.data(), static_cast<int32_t>(quoted.size())));
      out += q;
      quoted.clear();
    };
    const std::u16string& t = item.Text;
    for (size_t k = 0; k < t.size(); ++k) {
      // The separator is looked for before anything else, so it becomes the token even when it is
      // a letter or a character that would otherwise be quoted. Text collected so far is flushed
      // first to keep the order.
      if (!aSeparator.empty() && t.compare(k, aSeparator.size(), aSeparator) == 0) {
        flush();
        out += aSeparatorToken;
        k += aSeparator.size() - 1;
        continue;
      }
      const char16_t c = t[k];
      const bool special = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'/' ||
                           c == u':' || c == u'\'' || c == u'"';
      if (special) {
        quoted += c;
      } else {
        flush();
        out += Utf8Of(icu::UnicodeString(c));
      }
    }
    flush();
  }
  // Dropped fields such as a time zone can leave blanks at the ends, which are trimmed here.
  const size_t b = out.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(' ') - b + 1);
}

void CurrencyLayout(const icu::UnicodeString& aPattern, TzbFormatSettings& fs) {
  // Positive and negative sub-patterns; ICU writes the negative one only when
  // it is not simply "-" before the positive one.
  const int32_t semi = aPattern.indexOf(u';');
  const icu::UnicodeString pos = semi < 0 ? aPattern : icu::UnicodeString(aPattern, 0, semi);
  const icu::UnicodeString neg = semi < 0 ? icu::UnicodeString() : icu::UnicodeString(aPattern, semi + 1);
  const int32_t sym = pos.indexOf(u'\u00A4');
  int32_t firstDigit = -1;
  for (int32_t i = 0; i < pos.length() && firstDigit < 0; ++i) {
    const char16_t c = pos.charAt(i);
    if (c == u'#' || c == u'0' || c == u',' || c == u'.') firstDigit = i;
  }
  // Without a currency sign or a digit place the layout cannot be told, so the formats already in
  // fs stay.
  if (sym < 0 || firstDigit < 0) return;
  const bool before = sym < firstDigit;
  const bool spaced = before ? (sym + 1 < pos.length() && IsSpaceUnit(pos.charAt(sym + 1)))
                             : (sym > 0 && IsSpaceUnit(pos.charAt(sym - 1)));
  // Builds the index into FormatCurrency's positive patterns: 1 for a sign behind the amount, plus
  // 2 for a space between. "#,##0.00 ¤" gives 3, "1 $", and then 8, "-1 $", for negatives.
  fs.CurrencyFormat = static_cast<uint8_t>((before ? 0 : 1) + (spaced ? 2 : 0));
  // Parentheses are the one negative form taken from the pattern; otherwise the minus goes in
  // front of the whole, in the same arrangement as the positive form.
  if (neg.indexOf(u'(') >= 0)
    fs.NegCurrFormat = before ? (spaced ? 14 : 0) : (spaced ? 15 : 4);
  else
    fs.NegCurrFormat = before ? (spaced ? 9 : 1) : (spaced ? 8 : 5);
}

// Also the starting point for zbFormatSettingsForLocale, so whatever ICU does not supply, such as
// the century window, keeps the value given here.
TzbFormatSettings MakeDefaultSettings() {
  TzbFormatSettings fs;
  fs.CurrencyString = "$";
  fs.CurrencyFormat = 0;
  fs.NegCurrFormat = 0;
  fs.ThousandSeparator = ",";
  fs.DecimalSeparator = ".";
  fs.CurrencyDecimals = 2;
  fs.DateSeparator = "/";
  fs.TimeSeparator = ":";
  fs.ShortDateFormat = "M/d/yyyy";
  fs.LongDateFormat = "dddd, MMMM d, yyyy";
  fs.TimeAMString = "AM";
  fs.TimePMString = "PM";
  fs.ShortTimeFormat = "h:mm AMPM";
  fs.LongTimeFormat = "h:mm:ss AMPM";
  static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  static const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (int i = 0; i < 12; ++i) {
    fs.LongMonthNames[i] = kMonths[i];
    fs.ShortMonthNames[i] = fs.LongMonthNames[i].substr(0, 3);
  }
  for (int i = 0; i < 7; ++i) {
    fs.LongDayNames[i] = kDays[i];
    fs.ShortDayNames[i] = fs.LongDayNames[i].substr(0, 3);
  }
  fs.TwoDigitYearCenturyWindow = 50;
  return fs;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

const TzbFormatSettings& zbDefaultFormatSettings() {
  // Built once, on first use, with the language guarding against two threads doing so together;
  // the reference stays valid until the program ends.
  static const TzbFormatSettings settings = MakeDefaultSettings();
  return settings;
}

TzbFormatSettings zbFormatSettingsForLocale(const std::string& aIcuLocaleName) {
  const icu::Locale locale(aIcuLocaleName.c_str());
  if (locale.isBogus()) RaiseConvert("'%s' is not a valid locale", aIcuLocaleName);
  // ICU calls that are handed a failed status do nothing, so one check after all of them is
  // enough. The date and time creators take no status and are checked for null instead. Falling
  // back to another locale's data is a warning in ICU, which U_FAILURE does not count.
  UErrorCode status = U_ZERO_ERROR;
  TzbFormatSettings fs = MakeDefaultSettings();

  const icu::DecimalFormatSymbols symbols(locale, status);
  std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createCurrencyInstance(locale, status));
  const icu::DateFormatSymbols dateSymbols(locale, status);
  std::unique_ptr<icu::DateFormat> shortDate(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
  std::unique_ptr<icu::DateFormat> longDate(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, locale));
  std::unique_ptr<icu::DateFormat> shortTime(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
  // The medium style has seconds but not the time zone that ICU's longer styles add.
  std::unique_ptr<icu::DateFormat> longTime(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
  if (U_FAILURE(status) || !currency || !shortDate || !longDate || !shortTime || !longTime)
    RaiseConvert("'%s' is not a valid locale", aIcuLocaleName);

  fs.DecimalSeparator = Utf8Of(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  fs.ThousandSeparator = Utf8Of(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
  fs.CurrencyString = Utf8Of(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
  // The clamp keeps the count within what FloatToStrF can show and within the byte it is stored
  // in.
  fs.CurrencyDecimals = static_cast<uint8_t>(std::clamp(currency->getMaximumFractionDigits(), 0, 18));
  if (auto* decimal = dynamic_cast<icu::DecimalFormat*>(currency.get())) {
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    CurrencyLayout(pattern, fs);
  }

  int32_t count = 0;
  // The name arrays belong to dateSymbols and must not be freed. Some calendars have more than
  // twelve months, so the loops are bounded by our arrays as well as by count.
  const icu::UnicodeString* names =
      dateSymbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  for (int32_t i = 0; i < 12 && i < count; ++i) fs.LongMonthNames[i] = Utf8Of(names[i]);
  names = dateSymbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  for (int32_t i = 0; i < 12 && i < count; ++i) fs.ShortMonthNames[i] = Utf8Of(names[i]);
  // Weekday arrays are indexed from 1 (Sunday).
  names = dateSymbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) fs.LongDayNames[i] = Utf8Of(names[i + 1]);
  names = dateSymbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::ABBREVIATED);
  for (int32_t i = 0; i < 7 && i + 1 < count; ++i) fs.ShortDayNames[i] = Utf8Of(names[i + 1]);
  names = dateSymbols.getAmPmStrings(count);
  if (count >= 2) {
    fs.TimeAMString = Utf8Of(names[0]);
    fs.TimePMString = Utf8Of(names[1]);
  }

  // With aDetect the separator is taken from this pattern and stored for the caller; without it
  // the one passed in is used as it stands, and an empty one turns no text into a token.
  auto convert = [](icu::DateFormat* aFormat, std::u16string& aSeparator, bool aDetect, char aToken) {
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(aFormat);
    icu::UnicodeString pattern;
    if (simple) simple->toPattern(pattern);
    const std::vector<TPatternItem> items = SplitIcuPattern(pattern);
    if (aDetect) aSeparator = PatternSeparator(items);
    return ConvertIcuPattern(items, aSeparator, aToken);
  };
  // Only the short date's separator is the date separator; the long date's
  // punctuation stays as written.
  std::u16string dateSep, timeSep, none;
  fs.ShortDateFormat = convert(shortDate.get(), dateSep, true, '/');
  fs.LongDateFormat = convert(longDate.get(), none, false, '/');
  // The long time has to be converted before the short one, which reuses the separator found here.
  // The other way round the short time's colon would be quoted as fixed text and no longer follow
  // TimeSeparator.
  fs.LongTimeFormat = convert(longTime.get(), timeSep, true, ':');
  fs.ShortTimeFormat = convert(shortTime.get(), timeSep, false, ':');
  // A pattern with no separator between its fields keeps the default one.
  if (!dateSep.empty())
    fs.DateSeparator = Utf8Of(icu::UnicodeString(dateSep.data(), static_cast<int32_t>(dateSep.size())));
  if (!timeSep.empty())
    fs.TimeSeparator = Utf8Of(icu::UnicodeString(timeSep.data(), static_cast<int32_t>(timeSep.size())));
  return fs;
}

// ---------------------------------------------------------------------------
// Dates and times

bool IsLeapYear(int aYear) noexcept {
  return aYear % 4 == 0 && (aYear % 100 != 0 || aYear % 400 == 0);
}

// aDate is written only on success. The checks come before the table lookup, which would otherwise
// be indexed with a bad month.
bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aDate) noexcept {
  if (aYear < 1 || aYear > 9999 || aMonth < 1 || aMonth > 12 || aDay < 1) return false;
  if (aDay > kMonthDays[IsLeapYear(aYear) ? 1 : 0][aMonth - 1]) return false;
  const uint8_t* days = kMonthDays[IsLeapYear(aYear) ? 1 : 0];
  int d = aDay;
  for (int m = 0; m < aMonth - 1; ++m) d += days[m];
  const int y = aYear - 1;
  // y counts the full years before this one, and the divisions add their leap days. For 1900-01-01
  // that is 693135 + 474 - 18 + 4 + 1 - 693594 = 2.
  aDate = static_cast<TDateTime>(y * 365 + y / 4 - y / 100 + y / 400 + d - kDateDelta);
  return true;
}

TDateTime EncodeDate(int aYear, int aMonth, int aDay) {
  TDateTime result;
  if (!TryEncodeDate(aYear, aMonth, aDay, result)) throw EConvertError("Invalid argument to date encode");
  return result;
}

// 24:00 and a second of 60 are refused, so a result is always below one day; aTime is written only
// on success. 06:00 is 21600000 / 86400000 = 0.25.
bool TryEncodeTime(int aHour, int aMin, int aSec, int aMSec, TDateTime& aTime) noexcept {
  if (aHour < 0 || aHour > 23 || aMin < 0 || aMin > 59 || aSec < 0 || aSec > 59 || aMSec < 0 || aMSec > 999)
    return false;
  aTime = static_cast<TDateTime>(((aHour * 60 + aMin) * 60 + aSec) * 1000 + aMSec) /
          static_cast<TDateTime>(kMSecsPerDay);
  return true;
}

TDateTime EncodeTime(int aHour, int aMin, int aSec, int aMSec) {
  TDateTime result;
  if (!TryEncodeTime(aHour, aMin, aSec, aMSec, result)) throw EConvertError("Invalid argument to time encode");
  return result;
}

// A year of 0 tells the caller that the date was invalid, as real years start at 1. Rounding
// follows ToTimeStamp, so a time that rounds up to midnight moves the date here while DecodeTime
// returns zero.
void DecodeDate(TDateTime aDate, uint16_t& aYear, uint16_t& aMonth, uint16_t& aDay) noexcept {
  TTimeStamp stamp;
  if (!ToTimeStamp(aDate, stamp) || !DecodeDayNumber(stamp.Date, aYear, aMonth, aDay)) aYear = aMonth = aDay = 0;
}

// An unusable value gives 0:00:00.000, the same as midnight; DecodeDate is the one that tells them
// apart.
void DecodeTime(TDateTime aTime, uint16_t& aHour, uint16_t& aMin, uint16_t& aSec, uint16_t& aMSec) noexcept {
  TTimeStamp stamp;
  if (!ToTimeStamp(aTime, stamp)) {
    aHour = aMin = aSec = aMSec = 0;
    return;
  }
  int t = stamp.Time;
  aMSec = static_cast<uint16_t>(t % 1000);
  t /= 1000;
  aSec = static_cast<uint16_t>(t % 60);
  t /= 60;
  aMin = static_cast<uint16_t>(t % 60);
  aHour = static_cast<uint16_t>(t / 60);
}

TDateTime IncMonth(TDateTime aDate, int64_t aMonths) {
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(aDate, year, month, day);
  if (year == 0) throw EConvertError("Invalid argument to date encode");
  // Months counted from year 0 in 64 bits: any count lands in or out of
  // range without overflowing.
  const int64_t limit = int64_t{10000} * 12;
  // Checked before the addition, so the sum below cannot overflow. No larger step could stay
  // within years 1 to 9999.
  if (aMonths > limit || aMonths < -limit) throw EConvertError("Invalid argument to date encode");
  // January 2023 plus one month is 24276 + 1 = 24277, which divides back into year 2023 and
  // remainder 1, February.
  const int64_t index = int64_t{year} * 12 + (month - 1) + aMonths;
  const int newYear = static_cast<int>(index / 12);
  const int newMonth = static_cast<int>(index % 12) + 1;
  if (index < 0 || newYear < 1 || newYear > 9999) throw EConvertError("Invalid argument to date encode");
  // The day is cut to the length of the new month, so January 31 plus one month is February 28 or
  // 29. Going back a month does not restore the 31.
  const int lastDay = kMonthDays[IsLeapYear(newYear) ? 1 : 0][newMonth - 1];
  const TDateTime date = EncodeDate(newYear, newMonth, std::min<int>(day, lastDay));
  // The time of day is taken as a magnitude and signed anew, since the month step may cross day 0.
  return ComposeDateTime(date, std::fabs(aDate - std::trunc(aDate)));
}

int DayOfWeek(TDateTime aDate) noexcept {
  TTimeStamp stamp;
  if (!ToTimeStamp(aDate, stamp) || stamp.Date < 1 || stamp.Date > kMaxDayNumber) return 0;
  // Day number 1 is a Monday, hence the shift that makes Sunday 1 and Saturday 7. TDateTime 0 has
  // day number 693594, remainder 6, and so gives 7.
  return stamp.Date % 7 + 1;
}

namespace {
TDateTime FromTm(const std::tm& aTm, long aNanoseconds) {
  // Start at zero because the results of the Try calls are not looked at: a part that cannot be
  // encoded stays 0.
  TDateTime date = 0, time = 0;
  TryEncodeDate(aTm.tm_year + 1900, aTm.tm_mon + 1, aTm.tm_mday, date);
  // A leap second reads as the last millisecond of its minute.
  const int sec = std::min(aTm.tm_sec, 59);
  TryEncodeTime(aTm.tm_hour, aTm.tm_min, sec, static_cast<int>(aNanoseconds / 1000000), time);
  return ComposeDateTime(date, time);
}
}  // namespace

namespace {
// Null means the system clock. The source is called by whichever thread reads the clock, so it
// must be fit for use from several threads.
std::atomic<TzbNowSource> gNowSource{nullptr};
}  // namespace

// Returns the previous source, so a caller can put it back afterwards.
TzbNowSource zbSetNowSource(TzbNowSource aSource) noexcept { return gNowSource.exchange(aSource); }

// Takes the reading without turning it into local time; zbClockReadingTime does that when the
// value is needed. With an installed source the reading already holds a finished TDateTime and is
// marked Fixed.
TzbClockReading zbReadClock() {
  TzbClockReading reading;
  if (const TzbNowSource source = gNowSource.load(std::memory_order_acquire)) {
    reading.Fixed = true;
    reading.Time = source();
    return reading;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  reading.Seconds = ts.tv_sec;
  reading.Nanoseconds = static_cast<int32_t>(ts.tv_nsec);
  return reading;
}

TDateTime zbClockReadingTime(const TzbClockReading& aReading) {
  if (aReading.Fixed) return aReading.Time;
  const std::time_t seconds = static_cast<std::time_t>(aReading.Seconds);
  // localtime_r takes the C library's time-zone lock, which every session's
  // statements met on; readings within one second share their broken-down time.
  thread_local std::time_t tLastSeconds = std::numeric_limits<std::time_t>::min();
  thread_local std::tm tLastTm{};
  // The cache is per thread and needs no lock. The starting value is the lowest time_t, which
  // stands for nothing cached yet.
  if (seconds != tLastSeconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    tLastTm = tm;
    tLastSeconds = seconds;
  }
  // The fraction comes from this reading, not from the cache, so readings within one second still
  // differ by their milliseconds.
  return FromTm(tLastTm, aReading.Nanoseconds);
}

TDateTime zbNow() { return zbClockReadingTime(zbReadClock()); }

// Asks the system clock directly: a source installed with zbSetNowSource affects zbNow, not this
// value.
TDateTime zbNowUTC() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  gmtime_r(&ts.tv_sec, &tm);
  return FromTm(tm, ts.tv_nsec);
}

int zbTimeZoneBias() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_gmtoff counts seconds east of UTC, while the bias counts minutes west of it: two hours
  // ahead of UTC gives -120. Daylight saving is included as it applies now.
  return static_cast<int>(-tm.tm_gmtoff / 60);
}

// Packs local time into 32 bits: above, 7 bits of years since 1980, 4 of month and 5 of day;
// below, 5 bits of hour, 6 of minute and 5 of seconds halved. An odd second is rounded down, so 31
// is stored as 15 and reads back as 30. Times outside 1980 to 2107 are clamped to the nearer end.
uint32_t zbUnixTimeToDosDateTime(int64_t aUnixTime) noexcept {
  constexpr uint32_t kFirst = (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
  constexpr uint32_t kLast = ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  const std::time_t t = static_cast<std::time_t>(aUnixTime);
  std::tm tm{};
  // localtime_r fails when the year does not fit its field; the sign of the time then tells which
  // end is nearer.
  if (localtime_r(&t, &tm) == nullptr) return aUnixTime < 0 ? kFirst : kLast;
  const int year = tm.tm_year + 1900;
  if (year < 1980) return kFirst;
  if (year > 2107) return kLast;
  const uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // A leap second (tm_sec 60) stays within the minute.
  const uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | std::min(tm.tm_sec, 59) / 2);
  return date << 16 | time;
}

std::string FormatDateTime(const std::string& aFormat, TDateTime aDateTime, const TzbFormatSettings& aSettings) {
  return TDateTimeFormatter(aDateTime, aSettings).Run(aFormat);
}

std::string DateToStr(TDateTime aDate, const TzbFormatSettings& aSettings) {
  // Five d's name ShortDateFormat, as "tt" names LongTimeFormat and "c" the short date followed by
  // the time in the functions below.
  return FormatDateTime("ddddd", aDate, aSettings);
}

std::string TimeToStr(TDateTime aTime, const TzbFormatSettings& aSettings) {
  return FormatDateTime("tt", aTime, aSettings);
}

std::string DateTimeToStr(TDateTime aDateTime, const TzbFormatSettings& aSettings) {
  return FormatDateTime("c", aDateTime, aSettings);
}

bool TryStrToDate(const std::string& aText, TDateTime& aDate, const TzbFormatSettings& aSettings) {
  TScanner s(aText);
  // Text left over makes the call fail, but aDate has then already been written, so it must not be
  // used after false.
  return ScanDate(s, aDate, aSettings) && s.AtEnd();
}

bool TryStrToTime(const std::string& aText, TDateTime& aTime, const TzbFormatSettings& aSettings) {
  TScanner s(aText);
  return ScanTime(s, aTime, aSettings) && s.AtEnd();
}

bool TryStrToDateTime(const std::string& aText, TDateTime& aDateTime, const TzbFormatSettings& aSettings) {
  TScanner s(aText);
  TDateTime date, time = 0;
  // A date alone, a date with a time, or a time alone are accepted, tried in that order, so the
  // date reading wins where both would fit. "10:30" fails as a date for want of a date separator
  // and is read as the time 0.4375.
  if (ScanDate(s, date, aSettings) && (s.AtEnd() || (ScanTime(s, time, aSettings) && s.AtEnd()))) {
    aDateTime = ComposeDateTime(date, time);
    return true;
  }
  return TryStrToTime(aText, aDateTime, aSettings);
}

TDateTime StrToDate(const std::string& aText, const TzbFormatSettings& aSettings) {
  TDateTime result;
  if (!TryStrToDate(aText, result, aSettings)) RaiseConvert("'%s' is not a valid date", aText);
  return result;
}

TDateTime StrToTime(const std::string& aText, const TzbFormatSettings& aSettings) {
  TDateTime result;
  if (!TryStrToTime(aText, result, aSettings)) RaiseConvert("'%s' is not a valid time", aText);
  return result;
}

TDateTime StrToDateTime(const std::string& aText, const TzbFormatSettings& aSettings) {
  TDateTime result;
  if (!TryStrToDateTime(aText, result, aSettings)) RaiseConvert("'%s' is not a valid date and time", aText);
  return result;
}

// ---------------------------------------------------------------------------
// Numbers

std::string FloatToStrF(long double aValue, TFloatFormat aFormat, int aPrecision, int aDigits,
                        const TzbFormatSettings& aSettings) {
  if (std::isnan(aValue)) return "NAN";
  if (std::isinf(aValue)) return aValue < 0 ? "-INF" : "INF";
  // Brought into range rather than refused; the lower bound of 1 matters because the exponent
  // format reads its first digit unconditionally.
  const int precision = std::clamp(aPrecision, 1, kMaxPrecision);
  if (aFormat == ffGeneral) return FormatGeneral(aValue, precision, std::clamp(aDigits, 0, 4), aSettings);
  if (aFormat == ffExponent) return FormatExponent(aValue, precision, std::clamp(aDigits, 0, 4), aSettings);
  const int digits = std::clamp(aDigits, 0, kMaxPrecision);
  const TFloatDecimal r = FloatToDecimal(aValue, precision, digits);
  std::string amount;
  // Formats other than ffFixed are grouped in thousands. A value with more integer digits than the
  // precision is shown in the general format instead of with invented digits.
  if (!FormatFixedAbs(r, precision, digits, aFormat != ffFixed, aSettings, amount))
    return FormatGeneral(aValue, precision, 0, aSettings);
  const bool negative = r.Negative && !r.Digits.empty();
  if (aFormat == ffCurrency) return FormatCurrency(negative, amount, aSettings);
  return negative ? "-" + amount : amount;
}

std::string FloatToStr(long double aValue, const TzbFormatSettings& aSettings) {
  // Fifteen digits hide the error of a double widened to long double: 0.1 prints as "0.1" and not
  // with a tail of further digits.
  return FloatToStrF(aValue, ffGeneral, 15, 0, aSettings);
}

bool TryStrToFloat(const std::string& aText, long double& aValue, const TzbFormatSettings& aSettings) {
  if (ParseSpecialFloat(aText, aValue)) return true;
  TNumberText t;
  if (!ParseNumberText(aText, aSettings, t)) return false;
  // Rebuilds the number in the form from_chars expects, with a dot whatever the settings'
  // separator is and without the sign, which is applied at the end.
  std::string normal = t.IntDigits.empty() ? "0" : t.IntDigits;
  if (!t.FracDigits.empty()) normal += "." + t.FracDigits;
  normal += "e" + std::to_string(t.Exponent);
  long double v = 0;
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too small becomes zero; too large is no value.
    const size_t firstNonZero = (t.IntDigits + t.FracDigits).find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
      v = 0;
    } else {
      // The place of the first nonzero digit, counted like TFloatDecimal's Exponent, shows which
      // end was passed. "1E5000" gives 5001 and is refused; "0.001E-5000" gives 1 - 3 - 5000 =
      // -5002 and becomes zero.
      const int64_t magnitude = static_cast<int64_t>(t.IntDigits.size()) - static_cast<int64_t>(firstNonZero) + t.Exponent;
      if (magnitude > 0) return false;
      v = 0;
    }
  } else if (ec != std::errc() || end != normal.data() + normal.size()) {
    return false;
  }
  aValue = t.Negative ? -v : v;
  return true;
}

bool TryStrToFloat(const std::string& aText, double& aValue, const TzbFormatSettings& aSettings) {
  long double v;
  if (!TryStrToFloat(aText, v, aSettings)) return false;
  // Infinities typed as such pass through, but a finite value too large for a double is refused
  // instead of turning into infinity.
  if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<double>::max()) return false;
  aValue = static_cast<double>(v);
  return true;
}

long double StrToFloat(const std::string& aText, const TzbFormatSettings& aSettings) {
  long double v;
  if (!TryStrToFloat(aText, v, aSettings)) RaiseConvert("'%s' is not a valid floating point value", aText);
  return v;
}

std::string CurrToStr(TzbCurrency aValue, const TzbFormatSettings& aSettings) {
  const bool negative = aValue < 0;
  // Unsigned arithmetic, because the lowest amount has no positive counterpart in the signed type.
  const uint64_t magnitude = negative ? ~static_cast<uint64_t>(aValue) + 1 : static_cast<uint64_t>(aValue);
  std::string s = negative ? "-" : "";
  s += std::to_string(magnitude / kzbCurrencyScale);
  // Adding the scale puts a 1 in front that keeps the leading zeros and is then cut off. An amount
  // of 10500 has remainder 500, which becomes "10500", then "0500", and ends as "1.05".
  std::string frac = std::to_string(magnitude % kzbCurrencyScale + kzbCurrencyScale).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) s += aSettings.DecimalSeparator + frac;
  return s;
}

// Works on the decimal digits throughout, never in floating point, so an amount with up to four
// decimals is converted exactly. Further decimals are rounded, halves to the even neighbour:
// "0.00015" becomes 2 units and "0.00025" also 2.
TzbCurrency StrToCurr(const std::string& aText, const TzbFormatSettings& aSettings) {
  TNumberText t;
  if (!ParseNumberText(aText, aSettings, t)) RaiseConvert("'%s' is not a valid floating point value", aText);
  std::string digits = t.IntDigits + t.FracDigits;
  const size_t firstNonZero = digits.find_first_not_of('0');
  digits = firstNonZero == std::string::npos ? std::string() : digits.substr(firstNonZero);
  // The amount in units of 1/10000 is digits * 10^shift.
  const int64_t shift = t.Exponent + 4 - static_cast<int64_t>(t.FracDigits.size());
  // Tested before the range check, so zero stays zero whatever exponent is written behind it.
  if (digits.empty()) return 0;
  // digits has no leading zeros, so this sum is the number of digits that will remain. Up to 19
  // fit an unsigned 64-bit value, even after rounding up; the exact signed limit is checked at the
  // end.
  if (shift > 19 || static_cast<int64_t>(digits.size()) + shift > 19)
    RaiseConvert("'%s' is not a valid floating point value", aText);
  bool roundUp = false;
  if (shift >= 0) {
    digits.append(static_cast<size_t>(shift), '0');
  } else {
    const int64_t drop = -shift;
    // The value is then below a tenth of a unit and cannot round up. When drop equals the number
    // of digits none remain, yet rounding may still give 1, as for "0.00007".
    if (drop > static_cast<int64_t>(digits.size())) return 0;
    const std::string dropped = digits.substr(digits.size() - static_cast<size_t>(drop));
    digits.resize(digits.size() - static_cast<size_t>(drop));
    const char first = dropped[0];
    const bool rest = dropped.find_first_not_of('0', 1) != std::string::npos;
    const bool odd = !digits.empty() && (digits.back() - '0') % 2 == 1;
    // Above half rounds up; exactly half does so only when the last kept digit is odd. No kept
    // digits counts as even, so "0.00005" becomes 0.
    roundUp = first > '5' || (first == '5' && (rest || odd));
  }
  uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint64_t>(c - '0');  // at most 19 digits
  if (roundUp) ++v;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (t.Negative ? 1 : 0);
  if (v > limit) RaiseConvert("'%s' is not a valid floating point value", aText);
  return static_cast<TzbCurrency>(t.Negative ? ~v + 1 : v);
}

int32_t StrToInt(const std::string& aText) {
  int64_t v;
  if (!ParseInteger(aText, 32, v)) RaiseConvert("'%s' is not a valid integer value", aText);
  return static_cast<int32_t>(v);
}

int64_t StrToInt64(const std::string& aText) {
  int64_t v;
  // Hexadecimal fills 64 bits here, so "$FFFFFFFF" is 4294967295, where StrToInt reads the same
  // text as -1.
  if (!ParseInteger(aText, 64, v)) RaiseConvert("'%s' is not a valid integer value", aText);
  return v;
}

bool TryStrToInt64(const std::string& aText, int64_t& aValue) noexcept {
  return ParseInteger(aText, 64, aValue);
}

std::string IntToStr(int64_t aValue) { return std::to_string(aValue); }

// Digits are collected lowest first and reversed at the end, with the padding added in between so
// that it lands in front. The loop runs at least once, so 0 gives "0". aDigits is a minimum: 255
// with 4 gives "00FF", and a longer value is not cut.
std::string zbIntToHexBits(uint64_t aValue, int aDigits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  do {
    s += kHex[aValue & 0xF];
    aValue >>= 4;
  } while (aValue != 0);
  if (aDigits > static_cast<int>(s.size())) s.append(static_cast<size_t>(aDigits) - s.size(), '0');
  return std::string(s.rbegin(), s.rend());
}
