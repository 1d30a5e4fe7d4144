/*
 * Pins which ISO date, time and combined literals are accepted and what they convert to, from
 * plain strings and from variants. The validity checks answer with a bool, whereas the conversions
 * throw on bad input.
 */
#include "dictionary/zbsdIsoLiterals.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zbllException.h"
#include "platform/zbDateTime.h"
#include "platform/zbVariant.h"

TEST(IsoLiterals, Validity) {
  const struct {
    const char* Text;
    bool Date, Time, DateTime;
  } cases[] = {
      {"2017-07-28", true, false, false},
      {"'2017-07-28'", true, false, false},
      {"2017-7-28", false, false, false},
      {"2017/07/28", false, false, false},
      {"2017-02-29", false, false, false},
      {"2016-02-29", true, false, false},
      {"1900-02-29", false, false, false},
      {"2000-02-29", true, false, false},
      {"0000-01-01", false, false, false},
      {"2a17-07-28", true, false, false},  // other characters are skipped: year 217
      {"23:59:59.999", false, true, false},
      {"24:00:00", false, false, false},
      {"12:30:45,250", false, true, false},
      {"'00:00:00'", false, true, false},
      {"2017-07-28 12:30:45", false, false, true},
      {"2017-07-28 12:30:45.500", false, false, true},
      {"2017-07-28 12:30:45.5", false, false, false},
      {"2017-07-28T12:30:45", false, false, false},
      {"2017-02-29 12:30:45", false, false, false},
      {"", false, false, false},
      {"'", false, false, false},
  };
  // Each text goes to all three checks, so a valid date must also be refused as a time and as a
  // date with time. Fractions need three digits: .500 passes and .5 does not.
  for (const auto& c : cases) {
    EXPECT_EQ(zbIsValidIsoDate(c.Text), c.Date) << c.Text;
    EXPECT_EQ(zbIsValidIsoTime(c.Text), c.Time) << c.Text;
    EXPECT_EQ(zbIsValidIsoDateTime(c.Text), c.DateTime) << c.Text;
  }
}

TEST(IsoLiterals, Conversions) {
  EXPECT_EQ(zbIsoStrToDate("'2017-07-28'"), EncodeDate(2017, 7, 28));
  EXPECT_EQ(zbIsoStrToDate("2a17-07-28"), EncodeDate(217, 7, 28));
  // Both separators are accepted, but only the dot carries milliseconds over: the comma form gives
  // 0, the dot form 250.
  EXPECT_EQ(zbIsoStrToTime("12:30:45,250"), EncodeTime(12, 30, 45, 0));
  EXPECT_EQ(zbIsoStrToTime("12:30:45.250"), EncodeTime(12, 30, 45, 250));
  EXPECT_EQ(zbIsoStrToDateTime("2017-07-28 12:00:00.001"), EncodeDate(2017, 7, 28) + EncodeTime(12, 0, 0, 1));
  EXPECT_THROW(zbIsoStrToDate("2017-02-29"), EConvertError);
  // Characters that are not digits are skipped and do not end the number, so a1b2 reads as 12.
  EXPECT_EQ(zbDigitsToInt("a1b2", 1, 4), 12);

  // A TDateTime counts days, so noon adds 0.5.
  EXPECT_EQ(zbIsoVarToDateTime(Variant(u"2017-07-28 12:00:00")), EncodeDate(2017, 7, 28) + 0.5);
  const struct {
    TDateTime (*Convert)(const Variant&);
    const char* Message;
  } bad[] = {{zbIsoVarToDate, "Invalid date format 2017-13-01"},
             {zbIsoVarToTime, "Invalid time format 2017-13-01"},
             {zbIsoVarToDateTime, "Invalid date/time format 2017-13-01"}};
  for (const auto& b : bad) {
    try {
      b.Convert(Variant(u"2017-13-01"));
      // Reached only when the conversion did not throw.
      ADD_FAILURE() << b.Message;
    } catch (const EzbBaseException& e) {
      // The message must quote the rejected text; searching for a part of it leaves room for other
      // text around it.
      EXPECT_NE(e.Message().find(b.Message), std::string::npos) << e.Message();
    }
  }
}
