/*
 * Pins down the decimal record of up to 64 digits: text, normalisation, integers, currency,
 * doubles, comparison and arithmetic. Many tests parse a text, apply one operation and print the
 * result again. Printing gives the shortest form, so the precision and places stored in the record
 * are checked separately where they matter. Records that parsing would not produce, such as a
 * negative zero or a digit above 9, are built field by field, and exceptions are turned into text
 * so that kind and message are compared together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/zbBcd.h"

namespace {

// A record written digit by digit, as a file or a peer would hand it over.
TzbBcd Record(int aPrecision, int aPlaces, bool aNegative, std::string_view aDigits) {
  // Nothing is checked here, which is what lets tests build malformed records.
  TzbBcd b;
  b.Precision = static_cast<uint8_t>(aPrecision);
  // Places and sign share one byte: two places and a minus give 0x82.
  b.SignSpecialPlaces = static_cast<uint8_t>(aPlaces | (aNegative ? 0x80 : 0));
  // A character's distance from '0' is stored unchecked, so ':' becomes 10, which is no decimal
  // digit.
  for (size_t i = 0; i < aDigits.size(); ++i) b.SetDigit(static_cast<int>(i), static_cast<uint8_t>(aDigits[i] - '0'));
  return b;
}

// Runs the call and returns the error as a prefix and its message, or "no error". The overflow
// handler comes first so that an overflow keeps its own prefix even where the general handler
// would accept it too. Division by zero falls to the general one and reads "invalid: ...". Other
// exceptions pass through and fail the test.
template <class F>
std::string ErrorOf(F&& aCall) {
  try {
    aCall();
  } catch (const EBcdOverflowException& e) {
    return "overflow: " + e.Message();
  } catch (const EBcdException& e) {
    return "invalid: " + e.Message();
  }
  return "no error";
}

}  // namespace

TEST(Bcd, TextRoundTripsKeepTypedPlacesAndPrintShortest) {
  // Precision counts the stored digits, places those after the separator. "12.50" is stored as
  // 1250 with precision 4 and places 2, although it prints as 12.5. A zero before the separator is
  // not stored, so "-0.5" has precision 1, but "1.5E-3" needs the digits 0015 to reach four
  // places.
  struct Case {
    const char* text;
    int precision;
    int places;
    const char* printed;
  } cases[] = {
      {"0", 1, 0, "0"},
      {"12.50", 4, 2, "12.5"},
      {"-0.5", 1, 1, "-0.5"},
      {"  +7 ", 1, 0, "7"},
      {"000123.4500", 7, 4, "123.45"},
      {"-0", 1, 0, "0"},
      {"0.000", 1, 0, "0"},
      {"1e3", 4, 0, "1000"},
      {"1.5E-3", 4, 4, "0.0015"},
      {"-2.5e+1", 2, 0, "-25"},
      {".5", 1, 1, "0.5"},
      {"5.", 1, 0, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TzbBcd b = StrToBcd(c.text);
    EXPECT_EQ(b.Precision, c.precision);
    EXPECT_EQ(b.Places(), c.places);
    EXPECT_EQ(BcdToStr(b), c.printed);
    EXPECT_EQ(BcdToStr(StrToBcd(BcdToStr(b))), c.printed);
  }
  // The minus is dropped from the record itself, not just from its text.
  EXPECT_FALSE(StrToBcd("-0").IsNegative());
}

TEST(Bcd, SixtyFourDigitsRoundTripAndMoreOverflow) {
  const std::string digits64(64, '9');
  EXPECT_EQ(BcdToStr(StrToBcd("-" + digits64)), "-" + digits64);
  EXPECT_EQ(ErrorOf([&] { StrToBcd(digits64 + "9"); }), "overflow: BCD overflow");
  // 1e64 needs 65 digits, one too many; 1e63 below needs exactly 64.
  EXPECT_EQ(ErrorOf([] { StrToBcd("1e64"); }), "overflow: BCD overflow");
  EXPECT_EQ(BcdToStr(StrToBcd("1e63")), "1" + std::string(63, '0'));

  // Fraction digits beyond what the record holds are cut, not refused.
  TzbBcd b = StrToBcd("0." + std::string(70, '1'));
  // 63 is the most places a record takes, so 7 of the 70 digits are dropped.
  EXPECT_EQ(b.Places(), 63);
  EXPECT_EQ(BcdToStr(b), "0." + std::string(63, '1'));
  // 60 integer digits leave room for 4 of the 6 fraction digits. The result ends in .1234 where
  // rounding would give .1235.
  TzbBcd mixed = StrToBcd(std::string(60, '2') + ".123456");
  EXPECT_EQ(mixed.Precision, 64);
  EXPECT_EQ(BcdToStr(mixed), std::string(60, '2') + ".1234");
  // All significant digits lie beyond the last place, which gives zero and no error.
  EXPECT_EQ(BcdToStr(StrToBcd("1e-100")), "0");
}

TEST(Bcd, DecimalSeparatorIsTheCallersChoice) {
  EXPECT_EQ(BcdToStr(StrToBcd("12,5", ","), ","), "12,5");
  TzbBcd b;
  // The separator is never guessed: a comma fails under the default one, and a dot fails when a
  // comma was asked for.
  EXPECT_FALSE(TryStrToBcd("12,5", b));
  EXPECT_FALSE(TryStrToBcd("12.5", b, ","));

  TzbFormatSettings settings = zbDefaultFormatSettings();
  settings.DecimalSeparator = "\xD9\xAB";  // a separator of more than one byte
  // The literal is split because a hexadecimal escape takes in all hex digits that follow, so an
  // unbroken "\xAB25" would swallow the 25.
  EXPECT_EQ(BcdToStr(StrToBcd("-3\xD9\xAB" "25", settings), settings), "-3\xD9\xAB" "25");
}

TEST(Bcd, BadTextIsAConversionError) {
  // Among these are exponents without digits, a separator or sign alone, and a blank between
  // digits. Blanks around a number are accepted, as "  +7 " showed above.
  for (const char* text : {"", " ", "abc", "1.2.3", "--1", "1e", "1e+", ".", "+", "1 2", "0x10", "1,5"}) {
    SCOPED_TRACE(text);
    // Starts with a known value so that a partial write would show.
    TzbBcd b = StrToBcd("7");
    EXPECT_FALSE(TryStrToBcd(text, b));
    EXPECT_EQ(BcdToStr(b), "7");  // untouched on failure
    EXPECT_EQ(ErrorOf([&] { StrToBcd(text); }), std::string("invalid: '") + text + "' is not a valid BCD value");
  }
  // The error that ErrorOf caught as a BCD exception can also be caught as a general conversion
  // error.
  EXPECT_THROW(StrToBcd("x"), EConvertError);
}

TEST(Bcd, MalformedRecordsAreRefused) {
  // In turn: no digits, more than 64 digits, more places than digits, a record whose digit is
  // spoiled below, and a place without any digit.
  TzbBcd bad[] = {Record(0, 0, false, ""), Record(65, 0, false, ""), Record(2, 3, false, "12"),
                  Record(2, 0, false, "1"), Record(0, 1, false, "")};
  // With precision 2 both nibbles of the first byte are digits in use, so the A counts.
  bad[3].Fraction[0] = 0x1A;  // a nibble above 9
  for (const TzbBcd& b : bad) {
    EXPECT_EQ(ErrorOf([&] { zbCheckBcd(b); }), "overflow: BCD overflow");
    EXPECT_EQ(ErrorOf([&] { BcdToStr(b); }), "overflow: BCD overflow");
    // Comparison takes a zero-filled record (precision 0, no places) as zero.
    if (b.Precision != 0 || b.Places() != 0) {
      EXPECT_EQ(ErrorOf([&] { BcdCompare(b, TzbBcd{}); }), "overflow: BCD overflow");
    }
    EXPECT_EQ(ErrorOf([&] { BcdToDouble(b); }), "overflow: BCD overflow");
    TzbBcd target;
    // 10 and 2 are valid limits, so the refusal can come only from the source record.
    EXPECT_EQ(ErrorOf([&] { NormalizeBcd(b, target, 10, 2); }), "overflow: BCD overflow");
  }
}

TEST(Bcd, TextOfRecordsDropsLeadingAndTrailingZeros) {
  // Zeros go only where they carry no value: 00120 keeps its last zero and prints 120, and 050
  // with three places is .050 and prints 0.05. A record of zeros prints without its sign.
  EXPECT_EQ(BcdToStr(Record(4, 3, false, "0000")), "0");
  EXPECT_EQ(BcdToStr(Record(4, 3, true, "0000")), "0");
  EXPECT_EQ(BcdToStr(Record(4, 2, true, "1250")), "-12.5");
  EXPECT_EQ(BcdToStr(Record(3, 3, false, "050")), "0.05");
  EXPECT_EQ(BcdToStr(Record(5, 0, false, "00120")), "120");
}

TEST(Bcd, NormalisationCutsAndReportsLosses) {
  const TzbBcd source = Record(10, 4, false, "1234567891");  // 123456.7891
  // Losing digits is reported through the returned flags and does not throw. Precision 6 with 2
  // places leaves four integer digits, so 123456.7891 becomes 3456.78 and sets both flags. With 8
  // and 2 the integer part fits and only the fraction is cut.
  struct Case {
    int precision, places;
    const char* printed;
    uint8_t flags;
  } cases[] = {
      {8, 2, "123456.78", zbBcdFractionLoss},
      {6, 2, "3456.78", zbBcdFractionLoss | zbBcdIntegerOverflow},
      {12, 6, "123456.7891", 0},
      {10, 4, "123456.7891", 0},
  };
  for (const Case& c : cases) {
    TzbBcd target;
    EXPECT_EQ(NormalizeBcd(source, target, c.precision, c.places), c.flags);
    // The target takes on the requested limits even when the value needs fewer digits.
    EXPECT_EQ(target.Precision, c.precision);
    EXPECT_EQ(target.Places(), c.places);
    EXPECT_EQ(BcdToStr(target), c.printed);
  }
  // Lost digits that are zero are no loss; the sign bit survives an empty integer part.
  TzbBcd target;
  // The source is -00.50. Three digits with three places leave no integer part, and the digits
  // dropped are all zero.
  EXPECT_EQ(NormalizeBcd(Record(4, 2, true, "0050"), target, 3, 3), 0);
  EXPECT_TRUE(target.IsNegative());
  EXPECT_EQ(BcdToStr(target), "-0.5");
  // The digits sit where the target's integer part ends.
  EXPECT_EQ(NormalizeBcd(StrToBcd("7.5"), target, 5, 2), 0);
  // Precision 5 with 2 places has three integer digits, so 7.5 is laid out as 00750 with the 7 at
  // index 2.
  EXPECT_EQ(target.Digit(2), 7);
  EXPECT_EQ(target.Digit(3), 5);

  // Impossible limits do throw: precision outside 1 to 64, places negative or above the precision,
  // or more than 63 places.
  for (auto [p, s] : std::initializer_list<std::pair<int, int>>{{0, 0}, {65, 2}, {5, 6}, {10, -1}, {64, 64}}) {
    EXPECT_EQ(ErrorOf([&] { NormalizeBcd(source, target, p, s); }), "overflow: BCD overflow");
  }
}

TEST(Bcd, IntegersRoundTiesToEvenAndCheckTheirRange) {
  // The smallest int64_t has no positive counterpart in the type, so a plain negation on the way
  // would break it.
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1234567890123},
                    std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(BcdToInt64(IntegerToBcd(v)), v);
    EXPECT_EQ(BcdToStr(IntegerToBcd(v)), std::to_string(v));
  }
  // A tie goes to the even neighbour, 2.5 to 2 and 3.5 to 4. Anything beyond the half, such as
  // 2.51, is no longer a tie and goes up.
  struct Case {
    const char* text;
    int64_t rounded;
  } cases[] = {{"2.5", 2}, {"3.5", 4}, {"-2.5", -2}, {"-3.5", -4}, {"2.51", 3}, {"2.4999", 2}, {"0.5", 0}};
  for (const Case& c : cases) EXPECT_EQ(BcdToInt64(StrToBcd(c.text)), c.rounded) << c.text;

  int64_t v = 0;
  EXPECT_FALSE(TryBcdToInt64(StrToBcd("9223372036854775808"), v));
  // The range applies after rounding: this tie goes to the even ...808, one above the largest
  // value. With a minus, ...808 just fits.
  EXPECT_FALSE(TryBcdToInt64(StrToBcd("9223372036854775807.5"), v));
  EXPECT_TRUE(TryBcdToInt64(StrToBcd("-9223372036854775808"), v));
  EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ErrorOf([] { BcdToInt64(StrToBcd("1e30")); }), "overflow: BCD overflow");
}

TEST(Bcd, CurrencyConversions) {
  // A currency value counts ten-thousandths, so 123456789 is 12345.6789 and -1 is -0.0001.
  EXPECT_EQ(BcdToStr(CurrToBcd(123456789)), "12345.6789");
  EXPECT_EQ(BcdToStr(CurrToBcd(-1)), "-0.0001");
  EXPECT_EQ(BcdToStr(CurrToBcd(0)), "0");
  TzbBcd b = CurrToBcd(12345678, 6, 2);  // 1234.5678 cut to two places
  EXPECT_EQ(b.Precision, 6);
  EXPECT_EQ(b.Places(), 2);
  EXPECT_EQ(BcdToStr(b), "1234.56");
  // The largest currency value, 922337203685477.5807, has 15 integer digits, but precision 10 with
  // 4 places leaves six. Fraction digits are cut silently, as above, while lost integer digits
  // throw.
  EXPECT_EQ(ErrorOf([] { CurrToBcd(std::numeric_limits<int64_t>::max(), 10, 4); }), "overflow: BCD overflow");
  const int64_t extremes[] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (int64_t c : extremes) EXPECT_EQ(BcdToCurr(CurrToBcd(c)), c);

  // Ties to even at the fourth place: 1.00005 is 10000.5 units and becomes 10000, 1.00015 is
  // 10001.5 and becomes 10002. The extra digit in 1.000051 puts it past the tie.
  struct Case {
    const char* text;
    int64_t currency;
  } cases[] = {{"1.00005", 10000}, {"1.00015", 10002}, {"-1.00005", -10000}, {"1.000051", 10001}, {"12", 120000}};
  for (const Case& c : cases) EXPECT_EQ(BcdToCurr(StrToBcd(c.text)), c.currency) << c.text;
  int64_t c = 0;
  // One unit above the largest value; the same digits with a minus are the smallest one.
  EXPECT_FALSE(TryBcdToCurr(StrToBcd("922337203685477.5808"), c));
  EXPECT_TRUE(TryBcdToCurr(StrToBcd("-922337203685477.5808"), c));
  EXPECT_EQ(c, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(ErrorOf([] { BcdToCurr(StrToBcd("1e15")); }), "overflow: BCD overflow");
}

TEST(Bcd, DoublesGoThroughFifteenSignificantDigits) {
  // A double such as 0.1 is not exact in binary, and stopping at fifteen significant digits keeps
  // the tail out of the text. A negative zero loses its sign.
  struct Case {
    double value;
    const char* printed;
  } cases[] = {{0.1, "0.1"}, {-1.5, "-1.5"}, {1e20, "100000000000000000000"}, {1.5e-7, "0.00000015"},
               {1.0 / 3.0, "0.333333333333333"}, {0.0, "0"}, {-0.0, "0"}};
  for (const Case& c : cases) EXPECT_EQ(BcdToStr(DoubleToBcd(c.value)), c.printed) << c.printed;
  // Compared exactly, without a tolerance: the result must be the same double the literal gives.
  EXPECT_EQ(BcdToDouble(StrToBcd("123.456")), 123.456);
  EXPECT_EQ(BcdToDouble(StrToBcd("-1e-30")), -1e-30);
  // Not-a-number and the infinities have no decimal form, and 1e70 needs 71 digits; all report an
  // overflow.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e70})
    EXPECT_EQ(ErrorOf([&] { DoubleToBcd(bad); }), "overflow: BCD overflow");
}

TEST(Bcd, ComparisonIsNumeric) {
  // The pairs differ in precision, places or leading zeros, so comparing stored digits one by one
  // would go wrong: 1e40 has more digits than 9.9e39 but a smaller first one.
  struct Case {
    const char* left;
    const char* right;
    int expected;
  } cases[] = {
      {"1.50", "1.5", 0},   {"-0", "0", 0},        {"-1", "0.5", -1},   {"10", "9.99", 1},
      {"-10", "-9.99", -1}, {"0.001", "0.01", -1}, {"123", "0123.000", 0}, {"1e40", "9.9e39", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BcdCompare(StrToBcd(c.left), StrToBcd(c.right)), c.expected) << c.left << " " << c.right;
    // Swapping the sides must flip the sign of the result.
    EXPECT_EQ(BcdCompare(StrToBcd(c.right), StrToBcd(c.left)), -c.expected) << c.right << " " << c.left;
  }
  // A negative zero equals a default record.
  EXPECT_EQ(BcdCompare(Record(4, 2, true, "0000"), TzbBcd{}), 0);
}

// A field of a record that was never given a value holds only zero bytes.
TEST(Bcd, AZeroFilledRecordComparesAsZero) {
  TzbBcd zeroFilled;
  // A default record is a valid zero with a precision of its own, so the field has to be cleared
  // by hand.
  zeroFilled.Precision = 0;  // every other byte is zero already
  TzbBcd negativeEmpty = Record(0, 0, true, "");
  negativeEmpty.Fraction[0] = 0x12;  // no digit is held, so none is read
  for (const TzbBcd& empty : {zeroFilled, negativeEmpty}) {
    EXPECT_EQ(BcdCompare(empty, TzbBcd{}), 0);
    EXPECT_EQ(BcdCompare(empty, empty), 0);
    EXPECT_EQ(BcdCompare(empty, StrToBcd("-0.00")), 0);
    EXPECT_EQ(BcdCompare(empty, StrToBcd("0.001")), -1);
    EXPECT_EQ(BcdCompare(StrToBcd("-0.001"), empty), -1);
    EXPECT_EQ(BcdCompare(empty, StrToBcd("-5")), 1);
  }
}

// Expected results come from an independent model: Python's decimal module
// at 400 digits, rounded half up (away from zero) to the record's limits of
// 63 places and 64 digits; a quotient to as many places as 64 significant
// digits leave beside its integer digits. Texts print shortest.
TEST(BcdArithmetic, AgreesWithTheDecimalModel) {
  struct Case {
    const char* Left;
    const char* Right;
    const char* Sum;
    const char* Difference;
    const char* Product;
    const char* Quotient;
  };
  // Results are rounded where parsing cuts: 2 / 3 ends in 7. The product of 63 nines after the
  // point and 1e-63 would need 126 places and is rounded up to 1e-63. "overflow" stands for a
  // result whose integer part needs more than 64 digits.
  const Case cases[] = {
      {"12345678901234567890.12", "0.01", "12345678901234567890.13", "12345678901234567890.11", "123456789012345678.9012", "1234567890123456789012"},
      {"99999999999999999999999999999999.99", "0.01", "100000000000000000000000000000000", "99999999999999999999999999999999.98", "999999999999999999999999999999.9999", "9999999999999999999999999999999999"},
      {"-1.5", "1.25", "-0.25", "-2.75", "-1.875", "-1.2"},
      {"0.1", "0.2", "0.3", "-0.1", "0.02", "0.5"},
      {"123456789012345678901234567890", "-123456789012345678901234567890", "0", "246913578024691357802469135780", "-15241578753238836750495351562536198787501905199875019052100", "-1"},
      {"9999999999999999999999999999999999999999999999999999999999999999", "1", "overflow", "9999999999999999999999999999999999999999999999999999999999999998", "9999999999999999999999999999999999999999999999999999999999999999", "9999999999999999999999999999999999999999999999999999999999999999"},
      {"0.999999999999999999999999999999999999999999999999999999999999999", "0.000000000000000000000000000000000000000000000000000000000000001", "1", "0.999999999999999999999999999999999999999999999999999999999999998", "0.000000000000000000000000000000000000000000000000000000000000001", "999999999999999999999999999999999999999999999999999999999999999"},
      {"1", "3", "4", "-2", "3", "0.333333333333333333333333333333333333333333333333333333333333333"},
      {"2", "3", "5", "-1", "6", "0.666666666666666666666666666666666666666666666666666666666666667"},
      {"-2", "3", "1", "-5", "-6", "-0.666666666666666666666666666666666666666666666666666666666666667"},
      {"1", "7", "8", "-6", "7", "0.142857142857142857142857142857142857142857142857142857142857143"},
      {"10", "4", "14", "6", "40", "2.5"},
      {"123456789.123456789", "987654321.987654321", "1111111111.11111111", "-864197532.864197532", "121932631356500531.347203169112635269", "0.124999998860937500014238281249822021484377224731445284690856934"},
      {"10000000000000000000000000000000000000000", "3", "10000000000000000000000000000000000000003", "9999999999999999999999999999999999999997", "30000000000000000000000000000000000000000", "3333333333333333333333333333333333333333.33333333333333333333333"},
      {"0.000001", "7", "7.000001", "-6.999999", "0.000007", "0.000000142857142857142857142857142857142857142857142857142857143"},
      {"-7.5", "2.5", "-5", "-10", "-18.75", "-3"},
  };
  // Turns a result or an error into text so that one table can hold both. All returns must have
  // the same type for the lambda's to be deduced, hence the explicit std::string.
  auto text = [](auto aCall) {
    try {
      return BcdToStr(aCall());
    } catch (const EBcdOverflowException&) {
      return std::string("overflow");
    } catch (const EBcdZeroDivide&) {
      return std::string("zerodiv");
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Left) + " and " + c.Right);
    const TzbBcd l = StrToBcd(c.Left);
    const TzbBcd r = StrToBcd(c.Right);
    EXPECT_EQ(text([&] { return BcdAdd(l, r); }), c.Sum);
    EXPECT_EQ(text([&] { return BcdSubtract(l, r); }), c.Difference);
    EXPECT_EQ(text([&] { return BcdMultiply(l, r); }), c.Product);
    EXPECT_EQ(text([&] { return BcdDivide(l, r); }), c.Quotient);
  }
}

TEST(BcdArithmetic, SumsAndProductsKeepTheirPlacesAndZeroIsNeverNegative) {
  TzbBcd sum = BcdAdd(StrToBcd("1.10"), StrToBcd("2"));
  // A sum keeps the larger number of places, a product the total of both, 2 + 1 = 3 below.
  // Printing would hide this, since 3.10 shows as 3.1.
  EXPECT_EQ(sum.Places(), 2);
  EXPECT_EQ(BcdToStr(sum), "3.1");
  EXPECT_EQ(BcdMultiply(StrToBcd("1.10"), StrToBcd("0.5")).Places(), 3);
  const TzbBcd zero = BcdSubtract(StrToBcd("-2.5"), StrToBcd("-2.5"));
  // Two equal negative values leave no sign behind, nor does -3 times zero.
  EXPECT_FALSE(zero.IsNegative());
  EXPECT_EQ(BcdCompare(zero, IntegerToBcd(0)), 0);
  EXPECT_FALSE(BcdMultiply(StrToBcd("-3"), StrToBcd("0")).IsNegative());
  // A zero-filled field is zero, as comparison takes it.
  TzbBcd zeroFilled;
  zeroFilled.Precision = 0;
  EXPECT_EQ(BcdToStr(BcdAdd(zeroFilled, StrToBcd("4.5"))), "4.5");
}

TEST(BcdArithmetic, ErrorsAreCodedNeverCrashes) {
  // A divisor written with places is still zero.
  EXPECT_EQ(ErrorOf([] { BcdDivide(StrToBcd("1"), StrToBcd("0.000")); }), "invalid: Division by zero");
  // 40 nines times 30 nines has 70 digits. Dividing 64 nines by 0.01 below adds two digits, making
  // 66.
  EXPECT_EQ(ErrorOf([] { BcdMultiply(StrToBcd(std::string(40, '9')), StrToBcd(std::string(30, '9'))); }),
            "overflow: BCD overflow");
  EXPECT_EQ(ErrorOf([] { BcdDivide(StrToBcd(std::string(64, '9')), StrToBcd("0.01")); }), "overflow: BCD overflow");
  // Malformed records from a file or a peer are refused before any digit is used.
  EXPECT_EQ(ErrorOf([] { BcdAdd(Record(65, 0, false, "1"), StrToBcd("1")); }), "overflow: BCD overflow");
  EXPECT_EQ(ErrorOf([] { BcdMultiply(StrToBcd("1"), Record(2, 3, false, "12")); }), "overflow: BCD overflow");
  // The ':' is stored as the digit 10.
  EXPECT_EQ(ErrorOf([] { BcdDivide(StrToBcd("1"), Record(1, 0, false, ":")); }), "overflow: BCD overflow");
}
