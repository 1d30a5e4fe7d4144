#include "dictionary/zbsdFloatMapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/zbExtended.h"
#include "platform/zbRtl.h"
#include "tests/dictionary/zbsdFieldMapperTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

struct TNumberCase {
  TzbFieldType Source;
  double Value;  // the scaled sources take it times 10,000
  TzbFieldType Target;
  uint32_t BestFitResult;
  double BestFitValue;
  uint32_t CheckResult;
  double CheckValue;
};

uint32_t MapNumber(TMapping& aMapping, TzbFieldType aSource, double aValue) {
  switch (aSource) {
    case zbtSingle:
      return aMapping.MapValue(static_cast<float>(aValue));
    case zbtExtended: {
      uint8_t bytes[zbExtendedSize];
      zbDoubleToExtended(aValue, bytes);
      return aMapping.Map(bytes, sizeof bytes);
    }
    case zbtCurrency:
    case zbtBCD:
      return aMapping.MapValue(static_cast<int64_t>(std::llround(aValue * 10000)));
    default:
      return aMapping.MapValue(aValue);
  }
}

double ResultNumber(const TMapping& aMapping, TzbFieldType aTarget) {
  switch (aTarget) {
    case zbtBoolean:
    case zbtByte:
      return aMapping.Result<uint8_t>();
    case zbtInt8:
      return aMapping.Result<int8_t>();
    case zbtInt16:
      return aMapping.Result<int16_t>();
    case zbtInt32:
      return aMapping.Result<int32_t>();
    case zbtWord32:
      return aMapping.Result<uint32_t>();
    case zbtInt64:
    case zbtCurrency:
    case zbtBCD:
      return static_cast<double>(aMapping.Result<int64_t>());
    case zbtSingle:
      return aMapping.Result<float>();
    case zbtExtended:
      return zbExtendedToDouble(aMapping.TargetBuffer.data());
    default:
      return aMapping.Result<double>();
  }
}

}  // namespace

TEST(FloatMapper, NumericTargets) {
  const TNumberCase cases[] = {
      // Halves go to the even neighbour; the check refuses what is not whole.
      {zbtDouble, 2.5, zbtInt32, 0, 2, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 3.5, zbtInt32, 0, 4, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, -2.5, zbtInt32, 0, -2, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 2.4999, zbtInt32, 0, 2, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 3.0000000000001, zbtInt32, 0, 3, 0, 3},
      {zbtDouble, -5, zbtByte, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 300, zbtByte, 0, 255, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 1e30, zbtInt64, 0, 9223372036854775807.0, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 4e9, zbtWord32, 0, 4e9, 0, 4e9},
      {zbtDouble, -1e300, zbtSingle, 0, -3.4028234663852886e38, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 1e-50, zbtSingle, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtSingle, 0.1, zbtCurrency, 0, 1000, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 1e300, zbtCurrency, 0, 9223372036854775807.0, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 12.5, zbtCurrency, 0, 125000, 0, 125000},
      {zbtDouble, 12.3456, zbtCurrency, 0, 123456, zbErr::InvalidFieldTransformation,
       0},  // 123455.99999999999 is not whole
      {zbtSingle, 1.5, zbtExtended, 0, 1.5, 0, 1.5},
      {zbtExtended, 1.25, zbtDouble, 0, 1.25, 0, 1.25},
      {zbtSingle, 0.00005, zbtBoolean, 0, 0, 0, 0},
      {zbtDouble, 0.00005, zbtBoolean, 0, 0xFF, zbErr::InvalidFieldTransformation, 0},
      {zbtDouble, 1.0, zbtBoolean, 0, 0xFF, 0, 0xFF},
      {zbtExtended, 7, zbtInt8, 0, 7, 0, 7},
      // Scaled sources.
      {zbtCurrency, 2.5, zbtByte, 0, 2, zbErr::InvalidFieldTransformation, 0},
      {zbtCurrency, 3.5, zbtByte, 0, 4, zbErr::InvalidFieldTransformation, 0},
      {zbtCurrency, 255.4, zbtByte, 0, 255, zbErr::InvalidFieldTransformation, 0},
      {zbtCurrency, -2.5, zbtInt16, 0, -2, zbErr::InvalidFieldTransformation, 0},
      {zbtCurrency, 70000, zbtInt16, 0, 32767, zbErr::InvalidFieldTransformation, 0},
      {zbtCurrency, 1, zbtBoolean, 0, 0xFF, 0, 0xFF},
      {zbtCurrency, 2, zbtBoolean, 0, 0xFF, zbErr::InvalidFieldTransformation, 0},
      {zbtCurrency, 42, zbtInt64, 0, 42, 0, 42},
      {zbtBCD, 1.5, zbtDouble, 0, 1.5, 0, 1.5},
      {zbtBCD, 0.5, zbtSingle, 0, 0.5, 0, 0.5},
      {zbtCurrency, 12.5, zbtCurrency, 0, 125000, 0, 125000},
  };
  for (const TNumberCase& c : cases) {
    TMapping m({c.Source}, {c.Target});
    for (bool bestFit : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(c.Source) << " " << c.Value << " -> " << int(c.Target)
                                      << (bestFit ? " best fit" : " check"));
      ASSERT_TRUE(m.Create(bestFit ? dlaBestFit : dlaFail));
      EXPECT_EQ(m.Instance, nullptr);
      const uint32_t result = MapNumber(m, c.Source, c.Value);
      EXPECT_EQ(result, bestFit ? c.BestFitResult : c.CheckResult);
      if (result == 0) {
        EXPECT_DOUBLE_EQ(ResultNumber(m, c.Target), bestFit ? c.BestFitValue : c.CheckValue);
      }
    }
  }
}

TEST(FloatMapper, SmallestScaledValueIsLimited) {
  TMapping m({zbtCurrency}, {zbtCurrency});
  ASSERT_TRUE(m.Create(dlaFail));
  ASSERT_EQ(m.MapValue(std::numeric_limits<int64_t>::min()), 0u);
  EXPECT_EQ(m.Result<int64_t>(), -std::numeric_limits<int64_t>::max());
}

TEST(FloatMapper, DecimalPacking) {
  TMapping m({zbtDouble}, {zbtBCD, 5, 2});
  ASSERT_TRUE(m.Create(dlaFail));
  ASSERT_NE(m.Instance, nullptr);
  EXPECT_EQ(m.MapValue(123.456), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(m.MapValue(123.45), 0u);
  EXPECT_EQ(m.Result<int64_t>(), 1234500);
  ASSERT_TRUE(m.Create(dlaBestFit));
  EXPECT_EQ(m.MapValue(1234.567), 0u);
  EXPECT_EQ(m.Result<int64_t>(), 2345600) << "leading digit dropped, decimals cut";

  TMapping wide({zbtCurrency}, {zbtBCD, 20, 4});
  ASSERT_TRUE(wide.Create(dlaFail));
  EXPECT_EQ(wide.MapValue(int64_t{123456789}), 0u);
  EXPECT_EQ(wide.Result<int64_t>(), 123456789);
  TMapping narrow({zbtCurrency}, {zbtBCD, 4, 1});
  ASSERT_TRUE(narrow.Create(dlaFail));
  EXPECT_EQ(narrow.MapValue(int64_t{123450000}), zbErr::InvalidFieldTransformation);
  ASSERT_TRUE(narrow.Create(dlaBestFit));
  EXPECT_EQ(narrow.MapValue(int64_t{123450000}), 0u);
  EXPECT_EQ(narrow.Result<int64_t>(), 3450000) << "345.0";
}

TEST(FloatMapper, TextTargets) {
  TMapping ten({zbtDouble}, {zbtNullString, 10});
  ASSERT_TRUE(ten.Create(dlaFail));
  ASSERT_EQ(ten.MapValue(1.0 / 3), 0u);
  EXPECT_EQ(ten.NullResult(), "0.33333333") << "the reference text fits, so the value is cut";

  TMapping shortText({zbtCurrency}, {zbtShortString, 8});
  ASSERT_TRUE(shortText.Create(dlaFail));
  EXPECT_EQ(shortText.MapValue(int64_t{123456789}), zbErr::InvalidFieldTransformation)
      << "12345.6789 does not fit 7 characters";
  EXPECT_EQ(shortText.MapValue(int64_t{15000}), 0u);
  EXPECT_EQ(shortText.ShortResult(), "1.5");

  TMapping wide({zbtSingle}, {zbtWideString, 3});
  ASSERT_TRUE(wide.Create(dlaBestFit));
  ASSERT_EQ(wide.MapValue(-1.5f), 0u);
  EXPECT_EQ(wide.WideResult(), u"-1.");

  TMapping character({zbtDouble}, {zbtChar});
  ASSERT_TRUE(character.Create(dlaBestFit));
  ASSERT_EQ(character.MapValue(1.5), 0u);
  EXPECT_EQ(character.Result<char>(), '1');
  ASSERT_TRUE(character.Create(dlaFail));
  EXPECT_EQ(character.MapValue(1.5), zbErr::InvalidFieldTransformation);
  ASSERT_EQ(character.MapValue(7.0), 0u);
  EXPECT_EQ(character.Result<char>(), '7');
  TMapping wideChar({zbtCurrency}, {zbtWideChar});
  ASSERT_TRUE(wideChar.Create(dlaFail));
  ASSERT_EQ(wideChar.MapValue(int64_t{90000}), 0u);
  EXPECT_EQ(wideChar.Result<char16_t>(), u'9');
  EXPECT_EQ(wideChar.MapValue(int64_t{100000}), zbErr::InvalidFieldTransformation);
}

TEST(FloatMapper, DoubleToDateTimeAndByteArrays) {
  TMapping m({zbtDouble}, {zbtDateTime});
  ASSERT_TRUE(m.Create(dlaFail));
  ASSERT_EQ(m.MapValue(0.0), 0u);
  EXPECT_EQ(m.Result<double>(), 693594.0 * 86400000);
  ASSERT_EQ(m.MapValue(-1.25), 0u);
  EXPECT_EQ(m.Result<double>(), 693593.0 * 86400000 + 21600000) << "1899-12-29 06:00";
  EXPECT_THROW(m.MapValue(-700000.0), EConvertError);

  TMapping bytes({zbtExtended}, {zbtByteArray, 10});
  ASSERT_TRUE(bytes.Create(dlaFail));
  uint8_t ext[zbExtendedSize];
  zbDoubleToExtended(2.5, ext);
  ASSERT_EQ(bytes.Map(ext, sizeof ext), 0u);
  EXPECT_EQ(zbExtendedToDouble(bytes.TargetBuffer.data()), 2.5);
  TMapping narrow({zbtDouble}, {zbtByteArray, 7});
  EXPECT_FALSE(narrow.Create(dlaBestFit));
  for (TzbFieldType target : {zbtDate, zbtGuid, zbtFmtBCD, zbtInterval}) {
    TMapping declined({zbtCurrency}, {target, 10, 2});
    EXPECT_FALSE(declined.Create(dlaBestFit)) << int(target);
  }
}
