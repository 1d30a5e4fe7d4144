/*
 * Checks a day-count date library together with its number conversions and locale settings. Inputs
 * pass through encode, decode, format and parse calls, and the results are compared with literals,
 * with values built by the encoder, or with the input after a round trip. Small helpers turn
 * out-parameters and thrown errors into single values that an expectation can compare. Two guard
 * classes replace process-wide state, the clock source and the time zone, and put the earlier
 * state back when they go out of scope, so tests that depend on either hold a guard for as long as
 * they need it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/zbDateTime.h"
#include "platform/zbRtl.h"

namespace {

// The defaulted comparison lets an expectation compare a whole date at once instead of three
// fields.
struct Ymd {
  uint16_t y, m, d;
  bool operator==(const Ymd&) const = default;
};

Ymd Decoded(TDateTime aValue) {
  Ymd r{};
  DecodeDate(aValue, r.y, r.m, r.d);
  return r;
}

// The parts are joined without padding, so 06:00 reads "6:0:0.0" and 8 milliseconds would read
// ".8", not ".008".
std::string HmsOf(TDateTime aValue) {
  uint16_t h, n, s, z;
  DecodeTime(aValue, h, n, s, z);
  return std::to_string(h) + ":" + std::to_string(n) + ":" + std::to_string(s) + "." + std::to_string(z);
}

// Returns the message so that a test can compare the exact text. A call that does not throw yields
// a fixed text that matches no expected message, and an exception of another type passes through
// and fails the test.
template <class F>
std::string ConvertErrorOf(F&& aCall) {
  try {
    aCall();
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "no EConvertError";
}

// The clock reads 2031-12-31 23:59:59 while it lives: the last second of a
// year, so that a reading of the real clock could not pass unnoticed.
class TFixedClock {
 public:
  // Installs the fixed source and keeps the one it replaces. Guards must therefore end in the
  // reverse order of their creation, which block scope ensures.
  TFixedClock() noexcept : fPrevious(zbSetNowSource(&Now)) {}
  ~TFixedClock() { zbSetNowSource(fPrevious); }
  // A copy would restore the previous source a second time, possibly while another guard is still
  // active.
  TFixedClock(const TFixedClock&) = delete;
  TFixedClock& operator=(const TFixedClock&) = delete;
  static constexpr int kYear = 2031;
  static TDateTime Now() { return EncodeDate(kYear, 12, 31) + EncodeTime(23, 59, 59, 0); }

 private:
  TzbNowSource fPrevious;
};

}  // namespace

// ---- calendar --------------------------------------------------------------

TEST(DateTime, EncodeDateKnownDays) {
  // Day 0 is 1899-12-30. The 31st is day 1, so 1900-01-01 is day 2, and dates before day 0 are
  // negative.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526);
  // This and the next line are the two ends of the supported calendar, the same bounds that the
  // full walk below uses.
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1);
}

// Walks every day of the supported range: each day number decodes to the
// calendar successor of the one before and encodes back to itself.
TEST(DateTime, EveryDayRoundTripsAndFollowsTheCalendar) {
  Ymd expected{1, 1, 1};
  for (int day = -693593; day <= 2958465; ++day) {
    const Ymd got = Decoded(day);
    // Assertions rather than expectations, so one wrong day ends the walk instead of reporting up
    // to 3.6 million follow-on failures.
    ASSERT_EQ(got, expected) << "day " << day;
    ASSERT_EQ(EncodeDate(got.y, got.m, got.d), day);
    // The length is taken from the decoded date, which the assertion above has already shown to
    // equal the expected one.
    const int monthLength =
        got.m == 2 ? (IsLeapYear(got.y) ? 29 : 28) : (got.m == 4 || got.m == 6 || got.m == 9 || got.m == 11 ? 30 : 31);
    // Advances the expected date for the next round. From 2024-02-29 the day becomes 30, which
    // exceeds 29, so the date turns into 2024-03-01. After the last round it stands at
    // 10000-01-01, which is not compared.
    if (++expected.d > monthLength) {
      expected.d = 1;
      if (++expected.m > 12) {
        expected.m = 1;
        ++expected.y;
      }
    }
  }
}

TEST(DateTime, LeapYearsAndInvalidDates) {
  for (int y : {4, 400, 1600, 2000, 2024}) EXPECT_TRUE(IsLeapYear(y)) << y;
  // Years divisible by 100 but not by 400 are common years, which is why 1900 and 2100 stand here
  // and 2000 above.
  for (int y : {1, 100, 1700, 1900, 2023, 2100}) EXPECT_FALSE(IsLeapYear(y)) << y;

  TDateTime d;
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, d));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, d));
  // Each row breaks one field: a day past the end of its month, month 13 or 0, day 0, or a year
  // outside 1 to 9999.
  const int bad[][3] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1}, {2024, 0, 1},
                        {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
  for (const auto& b : bad) EXPECT_FALSE(TryEncodeDate(b[0], b[1], b[2], d)) << b[0] << "-" << b[1] << "-" << b[2];
  // The Try form reports a bad date by its result; the plain form throws with this text.
  EXPECT_EQ(ConvertErrorOf([] { EncodeDate(2023, 2, 29); }), "Invalid argument to date encode");

  // The upper limits are exclusive: 24:00 is not accepted as the end of a day, nor is a 60th
  // second as a leap second.
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, d));
  EXPECT_FALSE(TryEncodeTime(0, 60, 0, 0, d));
  EXPECT_FALSE(TryEncodeTime(0, 0, 0, 1000, d));
  EXPECT_EQ(ConvertErrorOf([] { EncodeTime(0, 0, 60, 0); }), "Invalid argument to time encode");
}

TEST(DateTime, TimesRoundTripAndRoundToTheMillisecond) {
  for (int h : {0, 1, 12, 23})
    for (int ms : {0, 1, 499, 999}) EXPECT_EQ(HmsOf(EncodeTime(h, 59, 58, ms)), std::to_string(h) + ":59:58." + std::to_string(ms));
  // A fraction that rounds to a full day moves on to the next midnight.
  const TDateTime almost = EncodeDate(2024, 2, 28) + (86400000.0 - 0.4) / 86400000.0;
  // The value lies 0.4 ms before midnight and rounds to the full 86400000 ms. Date and time must
  // carry together: if only the time rounded, the result would be 00:00 on the 28th, a whole day
  // early.
  EXPECT_EQ(Decoded(almost), (Ymd{2024, 2, 29}));
  EXPECT_EQ(HmsOf(almost), "0:0:0.0");
}

// The whole part of a negative value counts days back, while the size of the fraction still counts
// forward from midnight. So -1.25 is day -1 plus a quarter day, not day -2 at 18:00. Numeric order
// thus differs from time order within such a day: -1.25 is later than -1.0.
TEST(DateTime, NegativeValuesKeepAPositiveTimeOfDay) {
  // -1.25: the day before 1899-12-30, at 06:00.
  EXPECT_EQ(Decoded(-1.25), (Ymd{1899, 12, 29}));
  EXPECT_EQ(HmsOf(-1.25), "6:0:0.0");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -1.25), "1899-12-29 06:00");
  EXPECT_EQ(StrToDateTime("12/29/1899 6:00 AM"), -1.25);
  // Noon on the first supported day. The number is below -693593, yet its whole part is still in
  // range, so a range check must look at the whole part.
  EXPECT_EQ(Decoded(-693593.5), (Ymd{1, 1, 1}));
  // Late on a negative day rounds forward into the next day.
  EXPECT_EQ(Decoded(-1.9999999999), (Ymd{1899, 12, 30}));
}

TEST(DateTime, ValuesOutsideTheCalendarDecodeToZeros) {
  const double kInf = std::numeric_limits<double>::infinity();
  // The last two values are the day before 0001-01-01 and the day after 9999-12-31.
  for (double v : {std::nan(""), kInf, -kInf, 1e300, -693594.0, 2958466.0}) {
    EXPECT_EQ(Decoded(v), (Ymd{0, 0, 0})) << v;
    EXPECT_EQ(DayOfWeek(v), 0) << v;
    // The four names come out empty and the three spaces between them remain.
    EXPECT_EQ(FormatDateTime("mmm mmmm ddd dddd", v), "   ") << v;
  }
  EXPECT_EQ(HmsOf(std::nan("")), "0:0:0.0");
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
  // Results run from 1 for Sunday to 7 for Saturday, which leaves 0 free for values outside the
  // calendar.
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 2, 29)), 5);
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);
  // The whole part, -1, is Friday 1899-12-29. Rounding down to -2 would give Thursday, 5.
  EXPECT_EQ(DayOfWeek(-1.25), 6);
}

TEST(DateTime, ClockReadingsAgreeWithTheBias) {
  const int bias = zbTimeZoneBias();
  // The bias is the number of minutes to add to local time to get UTC, so zones east of Greenwich
  // are negative: UTC+14 gives -840 and UTC-12 gives 720.
  EXPECT_GE(bias, -14 * 60);
  EXPECT_LE(bias, 12 * 60);
  const TDateTime local = zbNow();
  const TDateTime utc = zbNowUTC();
  // The two clocks are read one after the other, so a minute of difference is allowed.
  EXPECT_NEAR(local + bias / 1440.0, utc, 60.0 / 86400.0);
  EXPECT_GE(Decoded(utc).y, 2024);
}

// The DOS form in a fixed zone; the zone is restored afterwards.
class DosDateTimeZone {
 public:
  explicit DosDateTimeZone(const char* aZone) {
    // The text is copied because the setenv below may invalidate the pointer that getenv returned.
    // The flag tells a variable that was unset from one that was set to an empty text.
    if (const char* old = getenv("TZ")) fOld = old, fHadOld = true;
    setenv("TZ", aZone, 1);
    // Makes the C library read the changed variable again.
    tzset();
  }
  ~DosDateTimeZone() {
    if (fHadOld)
      setenv("TZ", fOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string fOld;
  bool fHadOld = false;
};

TEST(DateTime, DosDateTimeOfFileTimes) {
  const DosDateTimeZone utc("UTC0");
  // The upper 16 bits hold years since 1980, month and day in 7, 4 and 5 bits; the lower 16 hold
  // hour, minute and half the seconds in 5, 6 and 5 bits. In 0x5D91B96F, 0x5D91 is 46, 12, 17 and
  // 0xB96F is 23, 11, 15. Second 31 is stored as 15, which reads back as 30.
  struct Case {
    int64_t UnixTime;
    uint32_t Dos;
  } cases[] = {
      {315532800, 0x00210000},   // 1980-01-01 00:00:00, the first DOS time
      {315532800 - 1, 0x00210000},  // 1979 clamps to it
      {-86400LL * 365 * 30, 0x00210000},
      {1797549091, 0x5D91B96F},  // 2026-12-17 23:11:31: odd seconds round down
      {1797549090, 0x5D91B96F},
      {4354819199, 0xFF9FBF7D},  // 2107-12-31 23:59:59
      {4354819200, 0xFF9FBF7D},  // later clamps to the last DOS time
  };
  for (const Case& c : cases) EXPECT_EQ(zbUnixTimeToDosDateTime(c.UnixTime), c.Dos) << c.UnixTime;
}

TEST(DateTime, DosDateTimeIsLocalTime) {
  // The sign in a TZ text is the reverse of the usual notation: it is the offset to add to local
  // time to reach UTC.
  const DosDateTimeZone plusTwo("XXX-2");  // two hours east of UTC
  // Hour 2 in the top five bits of the time half is 0x1000; the date half is the same as in UTC.
  EXPECT_EQ(zbUnixTimeToDosDateTime(315532800), 0x00211000u);  // 02:00 local
}

TEST(DateTime, AClockReadingBecomesLocalTimeWhenAsked) {
  const DosDateTimeZone plusTwo("XXX-2");  // two hours east of UTC
  TzbClockReading reading;
  reading.Seconds = 1797549091;  // 2026-12-17 23:11:31 UTC
  reading.Nanoseconds = 250999999;
  // Two hours later falls on the next day. The nanoseconds are cut to 250 ms, not rounded to 251.
  EXPECT_EQ(zbClockReadingTime(reading), EncodeDate(2026, 12, 18) + EncodeTime(1, 11, 31, 250));
  {
    // A fixed clock's time is kept whole, whenever it is asked for.
    const TFixedClock fixed;
    const TzbClockReading fixedReading = zbReadClock();
    EXPECT_TRUE(fixedReading.Fixed);
    // The zone two hours east is still in force, so this also shows that a fixed time is not
    // shifted.
    EXPECT_EQ(zbClockReadingTime(fixedReading), TFixedClock::Now());
  }
  // The inner guard has ended, so the earlier source is in use again.
  EXPECT_FALSE(zbReadClock().Fixed);
}

// ---- FormatDateTime --------------------------------------------------------

TEST(DateTime, FormatLetters) {
  const TDateTime dt = EncodeDate(2024, 2, 9) + EncodeTime(13, 5, 7, 8);  // a Friday
  // Hour 0 has to show as 12 with an am/pm marker and as 00 without one.
  const TDateTime earlyMorning = EncodeDate(2024, 2, 9) + EncodeTime(0, 5, 0, 0);
  const TDateTime midnight = EncodeDate(2024, 2, 9);
  struct Case {
    const char* format;
    TDateTime value;
    const char* expected;
  };
  // The rows pin context rules. A lone "mm" is the month, the marker's letter case follows the
  // format, and quoted text of either kind is copied, even without a closing quote. An empty
  // format acts as "c", which leaves out the time at exact midnight. Milliseconds are a padded
  // count, so 8 gives "8" for z and "08" for zz.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", dt, "2024-02-09 13:05:07.008"},
      {"d/m/yy", dt, "9/2/24"},
      {"dd mmm yyyy", dt, "09 Feb 2024"},
      {"dddd, mmmm d", dt, "Friday, February 9"},
      {"ddd", dt, "Fri"},
      {"ddddd", dt, "2/9/2024"},
      {"dddddd", dt, "Friday, February 9, 2024"},
      {"mm", dt, "02"},
      {"h:mm", dt, "13:05"},  // m right after h is the minute
      {"hh:mm am/pm", dt, "01:05 pm"},
      {"h AM/PM", dt, "1 PM"},
      {"h a/p|h A/P", earlyMorning, "12 a|12 A"},
      {"h:nn ampm", dt, "1:05 PM"},
      {"hh:nn", earlyMorning, "00:05"},
      {"t|tt", dt, "1:05 PM|1:05:07 PM"},
      {"c", dt, "2/9/2024 1:05:07 PM"},
      {"", dt, "2/9/2024 1:05:07 PM"},
      {"c", midnight, "2/9/2024"},
      {"s.z|s.zz", dt, "7.8|7.08"},
      {"'yyyy' \"hh\" yy", dt, "yyyy hh 24"},
      {"'unterminated", dt, "unterminated"},
      {"x = y", dt, "x = 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, c.value), c.expected) << c.format;
}

TEST(DateTime, FormatUsesTheGivenSettings) {
  TzbFormatSettings fs = zbDefaultFormatSettings();
  // The "/" and ":" in a format stand for these separators, so "dd/mm/yyyy" prints with dots.
  fs.DateSeparator = ".";
  fs.TimeSeparator = "-";
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  const TDateTime dt = EncodeDate(2024, 2, 9) + EncodeTime(13, 5, 7, 0);
  EXPECT_EQ(DateTimeToStr(dt, fs), "09.02.2024 13-05-07");
  EXPECT_EQ(DateToStr(dt, fs), "09.02.2024");
  EXPECT_EQ(TimeToStr(dt, fs), "13-05-07");

  // A format that names itself is expanded a bounded number of times.
  fs.ShortDateFormat = "c";
  fs.LongTimeFormat = "tt";
  // The resulting text is left open; what counts is that the call returns without throwing.
  EXPECT_NO_THROW(FormatDateTime("c", dt, fs));
}

// ---- reading dates and times -----------------------------------------------

TEST(DateTime, StrToDate) {
  const TFixedClock clock;
  constexpr int kThisYear = TFixedClock::kYear;
  EXPECT_EQ(StrToDate("2/9/2024"), EncodeDate(2024, 2, 9));
  EXPECT_EQ(StrToDate(" 2 / 9 / 2024 "), EncodeDate(2024, 2, 9));
  // A missing year is taken from the clock, which is why the clock is fixed for this test.
  EXPECT_EQ(StrToDate("2/9"), EncodeDate(kThisYear, 2, 9));

  // Two-digit years: window 0 keeps the current century; window 50 takes the
  // year within 50 years before now or the rest of the century after.
  TzbFormatSettings fs = zbDefaultFormatSettings();
  fs.TwoDigitYearCenturyWindow = 0;
  // With the clock in 2031, 99 becomes 2099.
  EXPECT_EQ(Decoded(StrToDate("2/9/99", fs)).y, kThisYear / 100 * 100 + 99);
  fs.TwoDigitYearCenturyWindow = 50;
  for (int yy : {0, 24, 49, 50, 99}) {
    // The window starts at 1981 and covers 100 years. 99 becomes 1999, which is inside; 50 becomes
    // 1950, which is too early and moves to 2050.
    const int base = kThisYear - 50;
    int expected = base / 100 * 100 + yy;
    if (expected < base) expected += 100;
    EXPECT_EQ(Decoded(StrToDate("2/9/" + std::to_string(yy), fs)).y, expected) << yy;
  }

  TzbFormatSettings german = zbDefaultFormatSettings();
  // The order of the fields in the short date format decides how input is read, so "9.2" is 9
  // February here.
  german.ShortDateFormat = "dd/mm/yyyy";
  german.DateSeparator = ".";
  EXPECT_EQ(StrToDate("09.02.2024", german), EncodeDate(2024, 2, 9));
  EXPECT_EQ(StrToDate("9.2", german), EncodeDate(kThisYear, 2, 9));
  TzbFormatSettings iso = zbDefaultFormatSettings();
  iso.ShortDateFormat = "yyyy-mm-dd";
  iso.DateSeparator = "-";
  EXPECT_EQ(StrToDate("2024-02-09", iso), EncodeDate(2024, 2, 9));

  TDateTime d;
  for (const char* bad : {"", "abc", "2/30/2024", "2/9/2024x", "12345/1/1", "2//2024", "2/9/", "2/9/2024 10:00"})
    EXPECT_FALSE(TryStrToDate(bad, d)) << bad;
  // The default order puts the month first, so 13 is out of range.
  EXPECT_EQ(ConvertErrorOf([] { StrToDate("13/1/2024"); }), "'13/1/2024' is not a valid date");
}

TEST(DateTime, StrToTime) {
  struct Case {
    const char* text;
    int h, n, s, ms;
  };
  // The marker may stand before or after the time. The digits after the dot are a count of
  // milliseconds, not a decimal fraction: "07.8" means 8 ms, not 800.
  const Case cases[] = {
      {"13:05", 13, 5, 0, 0},     {"1:05 PM", 13, 5, 0, 0},    {"PM 1:05", 13, 5, 0, 0},
      {"12:00 am", 0, 0, 0, 0},   {"12:30 PM", 12, 30, 0, 0},  {"13:05:07", 13, 5, 7, 0},
      {"13:05:07.8", 13, 5, 7, 8}, {" 7 ", 7, 0, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToTime(c.text), EncodeTime(c.h, c.n, c.s, c.ms)) << c.text;

  TDateTime t;
  // With a marker the hour must be from 1 to 12, so both "13:00 PM" and "0:30 AM" fail.
  for (const char* bad : {"", "13:00 PM", "0:30 AM", "24:00", "1:60", "1:05:", "1:05 XM", "1.05"})
    EXPECT_FALSE(TryStrToTime(bad, t)) << bad;
  EXPECT_EQ(ConvertErrorOf([] { StrToTime("x"); }), "'x' is not a valid time");
}

TEST(DateTime, StrToDateTimeAndBack) {
  const TDateTime dt = EncodeDate(2024, 2, 9) + EncodeTime(13, 5, 7, 0);
  EXPECT_EQ(StrToDateTime("2/9/2024 13:05:07"), dt);
  // The default long time stops at seconds, so this round trip is exact because the value has no
  // milliseconds.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(dt)), dt);
  EXPECT_EQ(StrToDateTime("2/9/2024"), EncodeDate(2024, 2, 9));
  // A time alone gives a value on day 0, that is, a plain fraction of a day.
  EXPECT_EQ(StrToDateTime("1:05 PM"), EncodeTime(13, 5, 0, 0));

  TDateTime v;
  for (const char* bad : {"", "2/9/2024 junk", "2/9/2024 25:00", "junk"}) EXPECT_FALSE(TryStrToDateTime(bad, v)) << bad;
  EXPECT_EQ(ConvertErrorOf([] { StrToDateTime("2/9/2024 x"); }), "'2/9/2024 x' is not a valid date and time");
}

// ---- numbers ---------------------------------------------------------------

TEST(Numbers, FloatToStr) {
  const long double kInf = std::numeric_limits<long double>::infinity();
  struct Case {
    long double value;
    const char* expected;
  };
  // Output has up to 15 significant digits. Plain notation covers sizes from 0.0001 up to but not
  // including 1E15, and the choice must follow rounding: a value just below 1e15 rounds up to it
  // and so needs an exponent. Negative zero loses its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0L, "0"},
      {1, "1"},
      {100, "100"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e14, "100000000000000"},
      {999999999999999.0L, "999999999999999"},
      {1e15, "1E15"},
      {0.0001, "0.0001"},
      {1e-5, "1E-5"},
      {1.5e-10, "1.5E-10"},
      {-1.25e300, "-1.25E300"},
      {123456789012345678.0L, "1.23456789012346E17"},
      {9.9999999999999999e14L, "1E15"},  // rounding carries into the exponent
      {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
      {kInf, "INF"},
      {-kInf, "-INF"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.expected) << c.expected;

  TzbFormatSettings fs = zbDefaultFormatSettings();
  fs.DecimalSeparator = ",";
  EXPECT_EQ(FloatToStr(2.5, fs), "2,5");
}

TEST(Numbers, FloatToStrF) {
  struct Case {
    long double value;
    TFloatFormat format;
    int precision, digits;
    const char* expected;
  };
  // Precision limits the significant digits; digits sets the decimals, or the least width of the
  // exponent. Precision applies first: 1.23456789 with 4 becomes 1.235 and is then padded to
  // 1.235000. Halves round away from zero, as 0.125 shows, and a result that rounds to zero drops
  // its minus.
  const Case cases[] = {
      {1234.5678, ffFixed, 15, 2, "1234.57"},
      {1234.5678, ffNumber, 15, 2, "1,234.57"},
      {1234567.0, ffNumber, 15, 0, "1,234,567"},
      {1234.5678, ffExponent, 4, 2, "1.235E+03"},
      {0.0, ffExponent, 3, 0, "0.00E+0"},
      {-0.00123, ffExponent, 2, 4, "-1.2E-0003"},
      {1e20, ffFixed, 15, 2, "1E20"},  // more integer digits than the precision
      {0.125, ffFixed, 15, 2, "0.13"},
      {-0.004, ffFixed, 15, 2, "0.00"},
      {9.999, ffFixed, 15, 2, "10.00"},
      {1.23456789, ffFixed, 4, 6, "1.235000"},
      {1234.5, ffCurrency, 15, 2, "$1,234.50"},
      {-1234.5, ffCurrency, 15, 2, "($1,234.50)"},
      {1e15, ffGeneral, 15, 2, "1E15"},
      {1e-7, ffGeneral, 15, 3, "1E-007"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), c.expected) << c.expected;

  // Currency layouts follow the settings.
  TzbFormatSettings fs = zbDefaultFormatSettings();
  fs.CurrencyString = "EUR";
  fs.DecimalSeparator = ",";
  fs.ThousandSeparator = ".";
  // The layout numbers place symbol, space and sign: 3 puts the symbol after a space, 8 does the
  // same with a leading minus, and 14 puts symbol, space and amount in parentheses.
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  EXPECT_EQ(FloatToStrF(1234.5, ffCurrency, 15, 2, fs), "1.234,50 EUR");
  EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 15, 2, fs), "-1.234,50 EUR");
  fs.NegCurrFormat = 14;
  EXPECT_EQ(FloatToStrF(-1.0, ffCurrency, 15, 0, fs), "(EUR 1)");
}

TEST(Numbers, StrToFloat) {
  struct Case {
    const char* text;
    long double value;
  };
  // An exponent too small for the type gives zero, and a zero mantissa stays zero however large
  // its exponent is. Too large a value is an error, as "1e99999" shows below.
  const Case cases[] = {
      {"1.5", 1.5L},   {" -2.5e3 ", -2500.0L}, {"1E-5", 1e-5L}, {".5", 0.5L},    {"5.", 5.0L},
      {"+7", 7.0L},    {"1e-99999", 0.0L},     {"0e99999", 0.0L}, {"00012", 12.0L},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToFloat(c.text), c.value) << c.text;
  EXPECT_EQ(StrToFloat(" INF"), std::numeric_limits<long double>::infinity());
  EXPECT_EQ(StrToFloat("-inf"), -std::numeric_limits<long double>::infinity());
  // NaN differs from itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(StrToFloat("NaN")));

  long double v;
  for (const char* bad : {"", " ", "1,5", "1e", "e5", "--1", "1.5x", ".", "1e99999", "1 2", "INFINITY"})
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
  EXPECT_EQ(ConvertErrorOf([] { StrToFloat("abc"); }), "'abc' is not a valid floating point value");

  double d;
  EXPECT_TRUE(TryStrToFloat("1e300", d));
  // The double overload checks its own range instead of returning infinity.
  EXPECT_FALSE(TryStrToFloat("1e400", d));  // fits a long double, not a double

  TzbFormatSettings fs = zbDefaultFormatSettings();
  fs.DecimalSeparator = ",";
  EXPECT_EQ(StrToFloat("2,5", fs), 2.5L);
  // The dot is not accepted as a fallback once another separator is set.
  EXPECT_FALSE(TryStrToFloat("2.5", v, fs));

  for (double x : {0.1, 1.0 / 3, 123456.789, 1e-300, 6.02214076e23}) {
    ASSERT_TRUE(TryStrToFloat(FloatToStr(x), d));
    // Texts are compared because 15 digits need not restore the same double: 1/3 comes back as
    // 0.333333333333333.
    EXPECT_EQ(FloatToStr(d), FloatToStr(x));
  }
}

TEST(Numbers, Currency) {
  EXPECT_EQ(CurrToStr(0), "0");
  // A currency value is an integer count of ten-thousandths, so 12345 is 1.2345.
  EXPECT_EQ(CurrToStr(12345), "1.2345");
  EXPECT_EQ(CurrToStr(10000), "1");
  EXPECT_EQ(CurrToStr(-5000), "-0.5");
  // The lowest value has no positive counterpart in 64 bits, so simply negating it before printing
  // would overflow.
  EXPECT_EQ(CurrToStr(INT64_MIN), "-922337203685477.5808");

  struct Case {
    const char* text;
    TzbCurrency value;
  };
  // Ties go to the even neighbour after scaling by 10000: 0.00005 is 0.5 and gives 0, 0.00015 is
  // 1.5 and gives 2, -0.00025 is -2.5 and gives -2. Anything above the tie, such as 0.51, rounds
  // up.
  const Case cases[] = {
      {"1.2345", 12345},
      {"-0.5", -5000},
      {"0.00005", 0},  // half to even
      {"0.00015", 2},
      {"0.000051", 1},
      {"-0.00025", -2},
      {"1e3", 10000000},
      {"12.5e-2", 1250},
      {"922337203685477.5807", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
      {"0.000000000000000000000000001", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToCurr(c.text), c.value) << c.text;
  // The first text is one unit above the largest value; its negative is still valid above.
  for (const char* bad : {"922337203685477.5808", "1e20", "abc", "", "1e999999999999"})
    EXPECT_EQ(ConvertErrorOf([&] { StrToCurr(bad); }), "'" + std::string(bad) + "' is not a valid floating point value");
}

TEST(Numbers, Integers) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // Hexadecimal digits fill the bit pattern of the result, so "$FFFFFFFF" is -1, while the decimal
  // text 2147483648 is out of range. Leading spaces are accepted, trailing ones are not.
  const Case cases[] = {
      {"42", 42},    {" -42", -42},          {"+7", 7},      {"$FF", 255},
      {"0x1f", 31},  {"$FFFFFFFF", -1},      {"-$10", -16},  {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  for (const char* bad : {"", "-", "$", "0x", "1 ", "12a", "2147483648", "-2147483649", "$100000000", "1.0"})
    EXPECT_EQ(ConvertErrorOf([&] { StrToInt(bad); }), "'" + std::string(bad) + "' is not a valid integer value");

  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  // The same eight digits that give -1 in 32 bits are a positive number in 64.
  EXPECT_EQ(StrToInt64("$FFFFFFFF"), 0xFFFFFFFF);
  int64_t v = 5;
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", v));
  EXPECT_FALSE(TryStrToInt64("99999999999999999999999", v));
  // Failed calls leave the output variable as it was.
  EXPECT_EQ(v, 5);

  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum: shorter numbers are padded with zeros, longer ones are not cut.
  EXPECT_EQ(IntToHex(0xABCDu, 2), "ABCD");
  // The width of a negative number comes from the argument's type: 8 digits for int, 16 for
  // int64_t and 4 for int16_t.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 0), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(int16_t{-1}, 0), "FFFF");
  EXPECT_EQ(IntToHex(0, 0), "0");
}

// ---- locale settings -------------------------------------------------------

TEST(FormatSettings, DefaultsAreUnitedStatesEnglish) {
  const TzbFormatSettings& fs = zbDefaultFormatSettings();
  EXPECT_EQ(fs.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(fs.LongDateFormat, "dddd, MMMM d, yyyy");
  EXPECT_EQ(fs.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(fs.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(fs.DecimalSeparator + fs.ThousandSeparator + fs.DateSeparator + fs.TimeSeparator, ".,/:");
  EXPECT_EQ(fs.CurrencyString, "$");
  EXPECT_EQ(fs.CurrencyDecimals, 2);
  // The name lists count from 0, so December is at 11 and Sunday at 0.
  EXPECT_EQ(fs.LongMonthNames[11], "December");
  EXPECT_EQ(fs.ShortDayNames[0], "Sun");
}

TEST(FormatSettings, FromIcuLocales) {
  const TDateTime dt = EncodeDate(2024, 2, 9) + EncodeTime(13, 5, 7, 0);

  const TzbFormatSettings us = zbFormatSettingsForLocale("en_US");
  EXPECT_EQ(us.ShortDateFormat, "m/d/yyyy");
  // Minutes are written "nn" here, whereas the built-in defaults use "mm" and rely on its place
  // after the hour.
  EXPECT_EQ(us.LongTimeFormat, "h:nn:ss AMPM");
  EXPECT_EQ(DateTimeToStr(dt, us), "2/9/2024 1:05:07 PM");
  EXPECT_EQ(FormatDateTime("dddddd", dt, us), "Friday, February 9, 2024");
  EXPECT_EQ(FloatToStrF(1234.5, ffCurrency, 18, us.CurrencyDecimals, us), "$1,234.50");

  const TzbFormatSettings de = zbFormatSettingsForLocale("de_DE");
  EXPECT_EQ(de.DecimalSeparator, ",");
  EXPECT_EQ(de.ThousandSeparator, ".");
  EXPECT_EQ(de.DateSeparator, ".");
  // Names are UTF-8, and the two escaped bytes are one letter.
  EXPECT_EQ(de.LongMonthNames[2], "M\xC3\xA4rz");
  EXPECT_EQ(DateTimeToStr(dt, de), "09.02.2024 13:05:07");
  EXPECT_EQ(FormatDateTime("dddddd", dt, de), "Freitag, 9. Februar 2024");
  EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 18, de.CurrencyDecimals, de), "-1.234,50 \xE2\x82\xAC");
  // Reading back needs the same settings, since both the field order and the separators differ
  // from the defaults.
  EXPECT_EQ(StrToDateTime(DateTimeToStr(dt, de), de), dt);
  EXPECT_EQ(StrToFloat(FloatToStr(2.5, de), de), 2.5L);

  // Letters inside a locale's literal text are quoted, so they stay text.
  const TzbFormatSettings es = zbFormatSettingsForLocale("es_ES");
  // Unquoted, the d in "de" would be replaced by the day number.
  EXPECT_EQ(FormatDateTime("dddddd", dt, es), "viernes, 9 de febrero de 2024");

  const TzbFormatSettings ja = zbFormatSettingsForLocale("ja_JP");
  EXPECT_EQ(ja.CurrencyDecimals, 0);
  EXPECT_EQ(DateToStr(dt, ja), "2024/02/09");
}

TEST(DateTime, IncMonthKeepsTheTimeAndLimitsTheDay) {
  const TDateTime jan31 = EncodeDate(2024, 1, 31) + EncodeTime(6, 30, 0, 0);
  EXPECT_EQ(IncMonth(jan31, 1), EncodeDate(2024, 2, 29) + EncodeTime(6, 30, 0, 0));
  // Two months back crosses the year end to November, whose last day is the 30th.
  EXPECT_EQ(IncMonth(jan31, -2), EncodeDate(2023, 11, 30) + EncodeTime(6, 30, 0, 0));
  // 37 months lead to February 2027, a common year, so the day is limited to 28.
  EXPECT_EQ(IncMonth(jan31, 12 * 3 + 1), EncodeDate(2027, 2, 28) + EncodeTime(6, 30, 0, 0));
  // Before 1899-12-30 the time of day stays a time of day.
  const TDateTime old = EncodeDate(1850, 3, 31) - EncodeTime(12, 0, 0, 0);
  // The day number is negative here, so the half day is subtracted to mean noon on that date.
  EXPECT_EQ(IncMonth(old, 1), EncodeDate(1850, 4, 30) - EncodeTime(12, 0, 0, 0));
  // The first two lead to years past 9999 and before 1. The extreme 64-bit counts must be rejected
  // without overflowing the month arithmetic.
  for (int64_t months : {int64_t{12} * 8000, int64_t{-12} * 2030, INT64_MAX, INT64_MIN})
    EXPECT_THROW(IncMonth(jan31, months), EConvertError) << months;
}
