#pragma once
// Dates, times and numbers as text, with the runtime's conventions:
// TDateTime counts days since 1899-12-30 with the time of day as the fraction
// (a negative value's integer part is a day before 1899-12-30, its fraction
// still the positive time of day), format letters as in FormatDateTime below,
// and numbers in the general, exponent, fixed, number and currency forms.
// Texts are UTF-8.

#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/zbRtl.h"

// Number and date conventions of one locale. Day-name arrays start with
// Sunday; month-name arrays with January.
struct TzbFormatSettings {
  std::string CurrencyString;
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t CurrencyFormat = 0;
  // 0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-", 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-",
  // 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-", 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)"
  uint8_t NegCurrFormat = 0;
  std::string ThousandSeparator;
  std::string DecimalSeparator;
  uint8_t CurrencyDecimals = 2;
  std::string DateSeparator;
  std::string TimeSeparator;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string ShortMonthNames[12];
  std::string LongMonthNames[12];
  std::string ShortDayNames[7];
  std::string LongDayNames[7];
  // Two-digit years read by StrToDate fall within this many years before
  // the current year and the rest of the century after it; 0: current century.
  uint16_t TwoDigitYearCenturyWindow = 50;
};

// The process defaults (English, United States).
const TzbFormatSettings& zbDefaultFormatSettings();
// The settings of an ICU locale name such as "de_DE"; an unknown name gets
// ICU's fallback data. Raises EConvertError when ICU fails.
TzbFormatSettings zbFormatSettingsForLocale(const std::string& aIcuLocaleName);

// ---- dates and times -------------------------------------------------------

bool IsLeapYear(int aYear) noexcept;
// Years 1..9999. EncodeDate/EncodeTime raise EConvertError on bad arguments.
bool TryEncodeDate(int aYear, int aMonth, int aDay, TDateTime& aDate) noexcept;
TDateTime EncodeDate(int aYear, int aMonth, int aDay);
bool TryEncodeTime(int aHour, int aMin, int aSec, int aMSec, TDateTime& aTime) noexcept;
TDateTime EncodeTime(int aHour, int aMin, int aSec, int aMSec);
// A value outside 0001-01-01 .. 9999-12-31 (or not finite) decodes to zeros.
void DecodeDate(TDateTime aDate, uint16_t& aYear, uint16_t& aMonth, uint16_t& aDay) noexcept;
void DecodeTime(TDateTime aTime, uint16_t& aHour, uint16_t& aMin, uint16_t& aSec,
                uint16_t& aMSec) noexcept;
// aDate moved by aMonths calendar months, its time of day kept; the day of
// month is kept, limited to the last day of the month reached. A result
// outside the years 1..9999 raises EConvertError, as EncodeDate does.
TDateTime IncMonth(TDateTime aDate, int64_t aMonths = 1);
// 1 = Sunday .. 7 = Saturday; 0 for a value that is no date.
int DayOfWeek(TDateTime aDate) noexcept;

TDateTime zbNow();     // local time
// Tests fix the clock: zbNow answers aSource's time until it is set back to
// nil. Returns the source it replaces.
using TzbNowSource = TDateTime (*)();
TzbNowSource zbSetNowSource(TzbNowSource aSource) noexcept;
TDateTime zbNowUTC();
// A reading of the local clock kept raw: cheap to take, turned into local
// time only when asked for (zbClockReadingTime), so that code that stamps
// every step pays for the date only when one is read. Under a source of
// zbSetNowSource the reading holds that source's time.
struct TzbClockReading {
  int64_t Seconds = 0;  // since 1970-01-01 UTC
  int32_t Nanoseconds = 0;
  bool Fixed = false;   // Time holds the source's answer
  TDateTime Time = 0;
};
TzbClockReading zbReadClock();
// The local time of aReading, as zbNow would have answered when it was taken.
TDateTime zbClockReadingTime(const TzbClockReading& aReading);
// Minutes to add to local time to get UTC (-60 for UTC+1).
int zbTimeZoneBias();
// A file time (seconds since 1970-01-01 UTC, as st_mtime) in the 32-bit DOS
// form of local time that directory searches report: the date in the high 16
// bits (years since 1980 << 9 | month << 5 | day), the time in the low 16 bits
// (hour << 11 | minute << 5 | second / 2). Times before 1980 give 1980-01-01
// 00:00:00, times after 2107 give 2107-12-31 23:59:58.
uint32_t zbUnixTimeToDosDateTime(int64_t aUnixTime) noexcept;

// Format letters (case-insensitive): c, d, dd, ddd, dddd, ddddd, dddddd, m, mm,
// mmm, mmmm (minutes right after h/hh), yy, yyyy, h, hh, n, nn, s, ss, z, zzz,
// t, tt, am/pm, a/p, ampm, / (date separator), : (time separator), text in
// '...' or "..."; an empty format means "c".
std::string FormatDateTime(const std::string& aFormat, TDateTime aDateTime,
                           const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
std::string DateToStr(TDateTime aDate, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
std::string TimeToStr(TDateTime aTime, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
// The date, then the time unless it is exactly midnight.
std::string DateTimeToStr(TDateTime aDateTime,
                          const TzbFormatSettings& aSettings = zbDefaultFormatSettings());

bool TryStrToDate(const std::string& aText, TDateTime& aDate,
                  const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
bool TryStrToTime(const std::string& aText, TDateTime& aTime,
                  const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
bool TryStrToDateTime(const std::string& aText, TDateTime& aDateTime,
                      const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
TDateTime StrToDate(const std::string& aText, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
TDateTime StrToTime(const std::string& aText, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
TDateTime StrToDateTime(const std::string& aText,
                        const TzbFormatSettings& aSettings = zbDefaultFormatSettings());

// ---- numbers ---------------------------------------------------------------

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// aPrecision: significant digits (1..18). aDigits: minimum exponent digits
// (0..4) for ffGeneral and ffExponent, decimals (0..18) for the others.
// Rounds half away from zero; NaN and infinities give "NAN", "INF", "-INF".
std::string FloatToStrF(long double aValue, TFloatFormat aFormat, int aPrecision, int aDigits,
                        const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
// General form with 15 significant digits: "0.1", "1E15", "1E-5".
std::string FloatToStr(long double aValue, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());

// Accepts blanks around, a sign, digits with the decimal separator, an
// exponent, and "NAN" / "INF" / "-INF".
bool TryStrToFloat(const std::string& aText, long double& aValue,
                   const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
bool TryStrToFloat(const std::string& aText, double& aValue,
                   const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
long double StrToFloat(const std::string& aText, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());

// Currency: a fixed-point amount in units of 1/10000.
using TzbCurrency = int64_t;
constexpr TzbCurrency kzbCurrencyScale = 10000;
// General form: up to four decimals, no trailing zeros.
std::string CurrToStr(TzbCurrency aValue, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());
// Rounds to four decimals (half to even); raises EConvertError out of range.
TzbCurrency StrToCurr(const std::string& aText, const TzbFormatSettings& aSettings = zbDefaultFormatSettings());

// Integers: optional sign, decimal digits, or hexadecimal after "$" or "0x";
// leading blanks are skipped. Hexadecimal fills the whole width, so "$FFFFFFFF"
// is -1 for StrToInt.
int32_t StrToInt(const std::string& aText);
int64_t StrToInt64(const std::string& aText);
bool TryStrToInt64(const std::string& aText, int64_t& aValue) noexcept;
std::string IntToStr(int64_t aValue);

std::string zbIntToHexBits(uint64_t aValue, int aDigits);
// Upper-case hexadecimal, at least aDigits digits; a negative value shows the
// two's complement of its own type's width.
template <class T,
          std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::string IntToHex(T aValue, int aDigits) {
  return zbIntToHexBits(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(aValue)), aDigits);
}
