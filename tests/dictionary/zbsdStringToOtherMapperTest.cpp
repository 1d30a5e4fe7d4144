#include "dictionary/zbsdStringToOtherMapper.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/zbllException.h"
#include "tests/dictionary/zbsdFieldMapperTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

struct TTextCase {
  const char* Text;
  TzbFieldType Target;
  uint32_t BestFitResult;
  int64_t BestFitValue;
  uint32_t CheckResult;
  int64_t CheckValue;
};

int64_t ResultInteger(const TMapping& aMapping, TzbFieldType aTarget) {
  switch (aTarget) {
    case zbtBoolean:
    case zbtByte:
      return aMapping.Result<uint8_t>();
    case zbtInt16:
      return aMapping.Result<int16_t>();
    case zbtWord16:
      return aMapping.Result<uint16_t>();
    case zbtInt32:
    case zbtDate:
    case zbtTime:
      return aMapping.Result<int32_t>();
    case zbtWord32:
      return aMapping.Result<uint32_t>();
    case zbtDouble:
      return static_cast<int64_t>(aMapping.Result<double>());
    default:
      return aMapping.Result<int64_t>();
  }
}

}  // namespace

TEST(StringToOtherMapper, NumbersAndBooleans) {
  const TTextCase cases[] = {
      {"42", zbtInt32, 0, 42, 0, 42},
      {"42 ", zbtInt32, 0, 42, zbErr::InvalidFieldTransformation, 0},
      {" 42", zbtInt32, 0, 42, 0, 42},
      {"$1F", zbtInt32, 0, 31, 0, 31},
      {"0x1f", zbtInt32, 0, 31, 0, 31},
      {"-7abc", zbtInt32, 0, -7, zbErr::InvalidFieldTransformation, 0},
      {"abc", zbtInt32, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {"", zbtInt32, 0, 0, zbErr::InvalidFieldTransformation, 0},
      // Out of range: clamped by best fit, refused by the check.
      {"70000", zbtInt16, 0, 32767, zbErr::InvalidFieldTransformation, 0},
      {"-1", zbtWord16, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {"300", zbtByte, 0, 255, zbErr::InvalidFieldTransformation, 0},
      {"letters", zbtByte, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {"12abc", zbtByte, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {"12abc", zbtWord16, 0, 12, zbErr::InvalidFieldTransformation, 0},
      {"$FFFFFFFF", zbtWord32, 0, 4294967295, 0, 4294967295},
      {"$FFFFFFFF", zbtInt32, 0, -1, 0, -1},
      {"99999999999999999999", zbtInt64, 0, INT64_MAX, zbErr::InvalidFieldTransformation, 0},
      {"yes", zbtBoolean, 0, 0xFF, 0, 0xFF},
      {"FALSE", zbtBoolean, 0, 0, 0, 0},
      {"maybe", zbtBoolean, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {" Yes", zbtBoolean, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {"1,5", zbtDouble, 0, 1, zbErr::InvalidFieldTransformation, 0},
      {"12.34567", zbtCurrency, 0, 123457, 0, 123457},
      {"0.00005", zbtCurrency, 0, 0, 0, 0},
      {"1e30", zbtCurrency, 0, INT64_MAX, zbErr::InvalidFieldTransformation, 0},
      {"-2.5E2", zbtDouble, 0, -250, 0, -250},
  };
  for (const TTextCase& c : cases) {
    for (TzbFieldType source : {zbtShortString, zbtNullString, zbtWideString}) {
      TMapping m({source, 30}, {c.Target});
      for (bool bestFit : {true, false}) {
        SCOPED_TRACE(testing::Message() << '"' << c.Text << "\" " << int(source) << " -> " << int(c.Target)
                                        << (bestFit ? " best fit" : " check"));
        ASSERT_TRUE(m.Create(bestFit ? dlaBestFit : dlaFail));
        const std::string text = c.Text;
        const uint32_t result = source == zbtShortString  ? m.MapShortString(text)
                                : source == zbtNullString ? m.MapNullString(text)
                                                          : m.MapWideString(std::u16string(text.begin(), text.end()));
        EXPECT_EQ(result, bestFit ? c.BestFitResult : c.CheckResult);
        if (result == 0) {
          EXPECT_EQ(ResultInteger(m, c.Target), bestFit ? c.BestFitValue : c.CheckValue);
        }
      }
    }
  }
}

TEST(StringToOtherMapper, Decimals) {
  TMapping m({zbtShortString, 20}, {zbtBCD, 5, 2});
  ASSERT_TRUE(m.Create(dlaFail));
  EXPECT_EQ(m.MapShortString("123.456"), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(m.MapShortString("1234.5"), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(m.MapShortString("12.5"), 0u);
  EXPECT_EQ(m.Result<int64_t>(), 125000);
  ASSERT_TRUE(m.Create(dlaBestFit));
  EXPECT_EQ(m.MapShortString("123.456"), 0u);
  EXPECT_EQ(m.Result<int64_t>(), 1234500);
  EXPECT_EQ(m.MapShortString("1234.5"), 0u);
  EXPECT_EQ(m.Result<int64_t>(), 2345000);
  EXPECT_EQ(m.MapShortString("x"), 0u);
  EXPECT_EQ(m.Result<int64_t>(), 0);
}

TEST(StringToOtherMapper, DatesTimesAndGuids) {
  // No locale: the system default, English (United States), M/d/yyyy.
  TMapping date({zbtNullString, 20}, {zbtDate});
  ASSERT_TRUE(date.Create(dlaFail));
  ASSERT_EQ(date.MapNullString("2/29/2024"), 0u);
  EXPECT_EQ(date.Result<int32_t>(), 738945);
  EXPECT_EQ(date.MapNullString("2/31/2024"), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(date.MapNullString("1/1/0001"), zbErr::InvalidFieldTransformation) << "day 1 is the sentinel";
  ASSERT_TRUE(date.Create(dlaBestFit));
  ASSERT_EQ(date.MapNullString("2/31/2024"), 0u);
  EXPECT_EQ(date.Result<int32_t>(), 1);

  TMapping time({zbtWideString, 20}, {zbtTime});
  ASSERT_TRUE(time.Create(dlaFail));
  ASSERT_EQ(time.MapWideString(u"13:45:00"), 0u);
  EXPECT_EQ(time.Result<int32_t>(), 49500000);
  EXPECT_EQ(time.MapWideString(u"25:00:00"), zbErr::InvalidFieldTransformation);
  ASSERT_TRUE(time.Create(dlaBestFit));
  ASSERT_EQ(time.MapWideString(u"25:00:00"), 0u);
  EXPECT_EQ(time.Result<int32_t>(), 0);

  TMapping dateTime({zbtShortString, 30}, {zbtDateTime});
  ASSERT_TRUE(dateTime.Create(dlaFail));
  ASSERT_EQ(dateTime.MapShortString("2/29/2024 13:45:00"), 0u);
  EXPECT_EQ(dateTime.Result<double>(), 738945.0 * 86400000 + 49500000);
  EXPECT_EQ(dateTime.MapShortString("nonsense"), zbErr::InvalidFieldTransformation);

  const std::string braced = "{7137B921-9BBE-4943-90D7-69FE38DF7994}";
  TMapping guid({zbtShortString, 40}, {zbtGuid});
  ASSERT_TRUE(guid.Create(dlaFail));
  ASSERT_EQ(guid.MapShortString(braced), 0u);
  EXPECT_EQ(guid.Result<TGUID>(), TGUID(braced));
  EXPECT_EQ(guid.MapShortString("abc"), zbErr::InvalidFieldTransformation);
  ASSERT_TRUE(guid.Create(dlaBestFit));
  ASSERT_EQ(guid.MapShortString("abc"), 0u);
  EXPECT_EQ(guid.Result<TGUID>(), TGUID());
}

TEST(StringToOtherMapper, BytesAndCharacters) {
  TMapping bytes({zbtWideString, 10}, {zbtByteArray, 4});
  ASSERT_TRUE(bytes.Create(dlaBestFit));
  ASSERT_EQ(bytes.MapWideString(u"abc"), 0u);
  EXPECT_EQ(bytes.TargetBuffer, (Bytes{'a', 0, 'b', 0}));
  ASSERT_TRUE(bytes.Create(dlaFail));
  EXPECT_EQ(bytes.MapWideString(u"abc"), zbErr::InvalidFieldTransformation);

  TMapping wideChar({zbtWideString, 10}, {zbtWideChar});
  ASSERT_TRUE(wideChar.Create(dlaBestFit));
  ASSERT_EQ(wideChar.MapWideString(u"ab"), 0u);
  EXPECT_EQ(wideChar.Result<char16_t>(), u'a');
  ASSERT_TRUE(wideChar.Create(dlaFail));
  EXPECT_EQ(wideChar.MapWideString(u"ab"), zbErr::InvalidFieldTransformation);

  TMapping empty({zbtShortString, 10}, {zbtChar});
  ASSERT_TRUE(empty.Create(dlaFail));
  ASSERT_EQ(empty.MapShortString(""), 0u);
  EXPECT_EQ(empty.Result<char>(), 0);

  // The first character crosses into the target's code page.
  TMapping across({zbtNullString, 10, 0, 1252}, {zbtChar, 0, 0, 1251});
  ASSERT_TRUE(across.Create(dlaFail));
  ASSERT_EQ(across.MapNullString("\xC0x"), 0u);  // U+00C0 has no place in 1251
  EXPECT_EQ(across.Result<char>(), '?');
}

TEST(StringToOtherMapper, WorkAreaLimitRaises) {
  TMapping m({zbtNullString, 400}, {zbtInt64});
  ASSERT_TRUE(m.Create(dlaBestFit));
  EXPECT_THROW(m.MapNullString(std::string(300, '1')), EzbBaseException);
  for (TzbFieldType target : {zbtFmtBCD, zbtInterval, zbtBlob}) {
    TMapping declined({zbtNullString, 10}, {target, 10, 2});
    EXPECT_FALSE(declined.Create(dlaBestFit)) << int(target);
  }
}
