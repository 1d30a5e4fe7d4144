/*
 * Converts decimal text, doubles, variants and currency into BCD values limited to a given
 * precision and scale. Digits that do not fit come back as loss flags or, where the caller does
 * not allow the loss, raise an error. The cases set two ways of shortening apart: normalising and
 * storing cut digits off, while conversion to currency rounds half to even.
 */
#include "dictionary/zbsdFmtBcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dictionary/zbsdValueConversion.h"
#include "platform/zbVariant.h"
#include "tests/zbTestSupport.h"

namespace {

TzbBcd Bcd(const std::string& aText) { return StrToBcd(aText); }
std::string Text(const TzbBcd& aBcd) { return BcdToStr(aBcd); }

}  // namespace

TEST(FmtBcd, NormalisationCutsAndReportsLosses) {
  // Precision counts all digits and Scale those after the point, so Precision - Scale digits are
  // left for the integer part. With 6 and 2 only four fit, and 123456.7891 keeps its low ones:
  // 3456.78.
  struct {
    int Precision, Scale;
    const char* Expected;
    TzbBcdLosses Losses;
  } cases[] = {
      {8, 2, "123456.78", zbBcdFractionLoss},
      {6, 2, "3456.78", zbBcdIntegerOverflow | zbBcdFractionLoss},
      {12, 6, "123456.7891", 0},
  };
  TzbBcd source;
  ASSERT_EQ(zbNormalizeBcd(Bcd("123456.7891"), source, 10, 4), 0);
  for (const auto& c : cases) {
    TzbBcd target;
    EXPECT_EQ(zbNormalizeBcd(source, target, c.Precision, c.Scale), c.Losses) << c.Precision;
    EXPECT_EQ(Text(target), c.Expected);
    EXPECT_EQ(target.Precision, c.Precision);
    EXPECT_EQ(target.Places(), c.Scale);
  }
  TzbBcd negative;
  zbNormalizeBcd(Bcd("-0.50"), negative, 4, 2);
  EXPECT_TRUE(negative.IsNegative());
  EXPECT_EQ(zbErrorCodeOf([&] { zbNormalizeBcd(source, negative, 65, 2); }), zbErr::NumberOutOfRange);
}

TEST(FmtBcd, FmtBcdRefusesLossesNotAllowed) {
  TzbBcd buffer;
  EXPECT_EQ(Text(zbBcdToFmtBcd(buffer, Bcd("1.239"), 5, 2, zbBcdFractionLoss)), "1.23");
  EXPECT_EQ(zbErrorCodeOf([&] { zbBcdToFmtBcd(buffer, Bcd("1.239"), 5, 2, 0); }), zbErr::NumberOutOfRange);
  EXPECT_EQ(zbMessageOf([&] { zbBcdToFmtBcd(buffer, Bcd("1234"), 5, 2, zbBcdFractionLoss); }),
            "ZorbeDB: BCD overflow [$2701/9985]");
  // A currency integer carries four implied decimals, so 123456789 means 12345.6789. Precision 6
  // with scale 2 drops the leading 1 and the trailing 89, which sets both flags.
  EXPECT_EQ(zbCurrencyToBcdChecked(123456789, buffer, 6, 2), zbBcdIntegerOverflow | zbBcdFractionLoss);
  EXPECT_EQ(Text(buffer), "2345.67");
  EXPECT_EQ(Text(zbCurrencyToFmtBcd(buffer, -12345, 4, 2, zbBcdFractionLoss)), "-1.23");
}

TEST(FmtBcd, VariantToBcdCurrencyRoundsHalfToEvenAndLimitsIntegerDigits) {
  const auto toBcd = [](double aValue, int aPrecision, int aScale) {
    return zbVariantToBcdCurrency(Variant(aValue), aPrecision, aScale);
  };
  // As decimals both values are ties at two places: 12.345 goes down to the even 12.34 and 12.355
  // up to 12.36, each then scaled by 10000.
  EXPECT_EQ(toBcd(12.345, 6, 2), 123400);
  EXPECT_EQ(toBcd(12.355, 6, 2), 123600);
  EXPECT_EQ(toBcd(99.99, 4, 2), 999900);
  EXPECT_EQ(zbErrorCodeOf([&] { toBcd(100, 4, 2); }), zbErr::NumberOutOfRange);
  // Equal precision and scale leave no integer digit, and then even zero is refused.
  EXPECT_EQ(zbErrorCodeOf([&] { toBcd(0, 2, 2); }), zbErr::NumberOutOfRange);
}

TEST(FmtBcd, VariantToStoredFmtBcdCutsPlacesAndChecksTheBuffer) {
  uint8_t buffer[7];
  std::memset(buffer, 0xCC, sizeof buffer);
  // Five digits packed two to a byte take three bytes; with the precision byte and the sign and
  // places byte that makes the size of 5. A size of 4 is refused below.
  zbVariantToStoredFmtBcd(Variant(1.239), 5, 2, 5, buffer);
  TzbBcd stored{};
  stored.Precision = buffer[0];
  stored.SignSpecialPlaces = buffer[1];
  std::memcpy(stored.Fraction, buffer + 2, 3);
  EXPECT_EQ(Text(stored), "1.23");
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1], 2);
  EXPECT_EQ(zbErrorCodeOf([&] { zbVariantToStoredFmtBcd(Variant(1), 5, 2, 4, buffer); }), zbErr::NumberOutOfRange);
  EXPECT_EQ(zbErrorCodeOf([&] { zbVariantToStoredFmtBcd(Variant(1000), 5, 2, 5, buffer); }), zbErr::NumberOutOfRange);
  // The value conversion stores through the same routine.
  uint8_t field[7];
  zbVariantToNative(zbtFmtBCD, 0, 10, 2, Variant(std::string("-12.349")), field, sizeof field);
  EXPECT_EQ(zbNativeToVariant(zbtFmtBCD, 0, 10, 2, field, sizeof field).AsString(), "-12.34");
}

TEST(FmtBcd, ServicesDecimalTextAndCurrency) {
  EXPECT_EQ(zbBcdToDoubleProc(Bcd("-12.50")), -12.5);
  TzbBcd zero;
  zbNormalizeBcd(Bcd("0"), zero, 4, 3);
  EXPECT_EQ(zbBcdToDoubleProc(zero), 0.0);
  EXPECT_LT(zbBcdCompareProc(Bcd("-1"), Bcd("0.5")), 0);
  EXPECT_EQ(Text(zbStrToBcdSepProc("3,25", ',')), "3.25");
  TzbBcd parsed;
  EXPECT_FALSE(zbTryStrToBcdProc("abc", parsed));
  EXPECT_TRUE(zbTryStrToBcdSepProc("7;5", ';', parsed));
  EXPECT_EQ(Text(parsed), "7.5");
  EXPECT_EQ(Text(zbDoubleToBcdProc(0.1)), "0.1");
  TzbCurrency value = 0;
  EXPECT_TRUE(zbBcdToCurrencyProc(Bcd("1.00005"), value));
  EXPECT_EQ(value, 10000);  // half to even
  EXPECT_TRUE(zbBcdToCurrencyProc(Bcd("1.00015"), value));
  EXPECT_EQ(value, 10002);
  EXPECT_FALSE(zbBcdToCurrencyProc(Bcd("1e20"), value));
  EXPECT_EQ(Text(zbVariantToBcd(zbBcdToVariant(Bcd("4.5")))), "4.5");
}
