/*
 * Runs single integer and boolean values through the mapper chosen for a source and a target field
 * type, and pins the result code and the bytes written. A TMapping is built from two field
 * specifications, Create selects the routine for a loss action and MapValue runs it, so a change
 * of action needs another Create before the next value. Under dlaBestFit the out-of-range values
 * here are clamped or cut, apart from one BCD case that asks for null; under dlaFail they are
 * refused with InvalidFieldTransformation. ReadAs and MapOne translate between the tables' 64-bit
 * numbers and the real field widths.
 */
#include "dictionary/zbsdIntegerMapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dictionary/zbsdFmtBcd.h"
#include "platform/zbExtended.h"
#include "tests/dictionary/zbsdFieldMapperTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

// One source value into one target under best fit and under the check: the
// result code and, for 0, the target's value (as a 64-bit number, read in
// the target's width and sign).
struct TNumericCase {
  TzbFieldType Source;
  int64_t Value;
  TzbFieldType Target;
  uint32_t BestFitResult;
  int64_t BestFitValue;
  uint32_t CheckResult;
  int64_t CheckValue;
};

// Reads the target at its own width, since a wider read would also pick up bytes the mapper did
// not write. Types without a case, such as zbtInt64 and zbtCurrency, are read as the raw 64-bit
// number, so a currency of 7 shows up as 70000. A double loses its fraction here, so the table
// holds whole numbers for it.
int64_t ReadAs(const TMapping& aMapping, TzbFieldType aType) {
  switch (aType) {
    case zbtBoolean:
    case zbtByte:
      return aMapping.Result<uint8_t>();
    case zbtInt8:
      return aMapping.Result<int8_t>();
    case zbtInt16:
      return aMapping.Result<int16_t>();
    case zbtWord16:
      return aMapping.Result<uint16_t>();
    case zbtInt32:
      return aMapping.Result<int32_t>();
    case zbtWord32:
    case zbtAutoInc:
    case zbtRecRev:
      return aMapping.Result<uint32_t>();
    case zbtDouble:
      return static_cast<int64_t>(aMapping.Result<double>());
    case zbtChar:
      return aMapping.Result<char>();
    case zbtWideChar:
      return aMapping.Result<char16_t>();
    default:
      return aMapping.Result<int64_t>();
  }
}

// The cast sets the argument type and so the width of the source value handed to MapValue. A
// boolean travels as one unsigned byte, which makes true 0xFF and not 1.
uint32_t MapOne(TMapping& aMapping, TzbFieldType aSource, int64_t aValue) {
  switch (aSource) {
    case zbtBoolean:
    case zbtByte:
      return aMapping.MapValue(static_cast<uint8_t>(aValue));
    case zbtInt8:
      return aMapping.MapValue(static_cast<int8_t>(aValue));
    case zbtInt16:
      return aMapping.MapValue(static_cast<int16_t>(aValue));
    case zbtWord16:
      return aMapping.MapValue(static_cast<uint16_t>(aValue));
    case zbtInt32:
      return aMapping.MapValue(static_cast<int32_t>(aValue));
    case zbtWord32:
      return aMapping.MapValue(static_cast<uint32_t>(aValue));
    default:
      return aMapping.MapValue(aValue);
  }
}

}  // namespace

TEST(IntegerMapper, NumericTargetsClampOrRefuse) {
  // Currency is stored times 10000, so 1000000000000000 would need 10^19, beyond a signed 64-bit
  // number, and best fit gives 922337203685477 times 10000 instead. 4294967296 and 4294967301 are
  // 2^32 and 2^32 + 5: a routine looking only at the low 32 bits would see 0 and 5. A true boolean
  // depends on its target: -1 for Int8, Int64 and Double, 255 for Byte and Int16, 1 for Word16.
  const TNumericCase cases[] = {
      {zbtInt16, 300, zbtByte, 0, 255, zbErr::InvalidFieldTransformation, 0},
      {zbtInt16, -5, zbtByte, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtInt16, -1, zbtByte, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtWord32, 3000000000, zbtInt32, 0, 2147483647, zbErr::InvalidFieldTransformation, 0},
      {zbtWord16, 40000, zbtInt16, 0, 32767, zbErr::InvalidFieldTransformation, 0},
      {zbtByte, 200, zbtInt8, 0, 127, zbErr::InvalidFieldTransformation, 0},
      {zbtInt8, -7, zbtWord32, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtInt32, 1, zbtBoolean, 0, 0xFF, 0, 0xFF},
      {zbtInt32, 2, zbtBoolean, 0, 0xFF, zbErr::InvalidFieldTransformation, 0},
      {zbtInt32, 0, zbtBoolean, 0, 0, 0, 0},
      {zbtInt64, 4294967296, zbtBoolean, 0, 0xFF, zbErr::InvalidFieldTransformation, 0},
      {zbtInt64, -2, zbtInt64, 0, -2, 0, -2},
      {zbtInt8, -100, zbtInt16, 0, -100, 0, -100},
      {zbtWord32, 4000000000, zbtInt64, 0, 4000000000, 0, 4000000000},
      {zbtInt32, -123, zbtDouble, 0, -123, 0, -123},
      {zbtInt16, 7, zbtCurrency, 0, 70000, 0, 70000},
      {zbtInt64, 1000000000000000, zbtCurrency, 0, 9223372036854770000, zbErr::InvalidFieldTransformation, 0},
      {zbtInt64, -1000000000000000, zbtCurrency, 0, -9223372036854770000, zbErr::InvalidFieldTransformation, 0},
      {zbtInt64, 922337203685477, zbtCurrency, 0, 9223372036854770000, 0, 9223372036854770000},
      {zbtInt8, -7, zbtChar, 0, '-', zbErr::InvalidFieldTransformation, 0},
      {zbtInt8, 7, zbtChar, 0, '7', 0, '7'},
      {zbtInt8, 12, zbtChar, 0, '1', zbErr::InvalidFieldTransformation, 0},
      {zbtInt64, 4294967301, zbtWideChar, 0, u'4', zbErr::InvalidFieldTransformation, 0},
      {zbtBoolean, 0xFF, zbtInt8, 0, -1, 0, -1},
      {zbtBoolean, 0xFF, zbtByte, 0, 255, 0, 255},
      {zbtBoolean, 0xFF, zbtInt16, 0, 255, 0, 255},
      {zbtBoolean, 0xFF, zbtWord16, 0, 1, 0, 1},
      {zbtBoolean, 0xFF, zbtDouble, 0, -1, 0, -1},
      {zbtBoolean, 0xFF, zbtChar, 0, '1', 0, '1'},
      {zbtBoolean, 0xFF, zbtInt64, 0, -1, 0, -1},
      {zbtBoolean, 0xFF, zbtCurrency, 0, -10000, 0, -10000},
  };
  for (const TNumericCase& c : cases) {
    TMapping m({c.Source}, {c.Target});
    for (bool bestFit : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(c.Source) << " " << c.Value << " -> " << int(c.Target)
                                      << (bestFit ? " best fit" : " check"));
      // The second action reuses the mapping that best fit may just have written to, so the 0xCC
      // expected after a refusal also requires the buffer to be refilled in between.
      ASSERT_TRUE(m.Create(bestFit ? dlaBestFit : dlaFail));
      const uint32_t result = MapOne(m, c.Source, c.Value);
      EXPECT_EQ(result, bestFit ? c.BestFitResult : c.CheckResult);
      if (result == 0) {
        EXPECT_EQ(ReadAs(m, c.Target), bestFit ? c.BestFitValue : c.CheckValue);
      } else {
        EXPECT_EQ(m.TargetBuffer[0], 0xCC) << "a refusal leaves the target alone";
      }
    }
  }
}

TEST(IntegerMapper, FloatingTargets) {
  TMapping ext({zbtInt64}, {zbtExtended});
  ASSERT_TRUE(ext.Create(dlaFail));
  // A double cannot hold 2^53 + 1, so both sides of the comparison round 9007199254740993 to
  // 9007199254740992.
  const int64_t big = (int64_t{1} << 53) + 1;
  ASSERT_EQ(ext.MapValue(big), 0u);
  EXPECT_EQ(zbExtendedToDouble(ext.TargetBuffer.data()), static_cast<double>(big));
  TMapping single({zbtInt32}, {zbtSingle});
  ASSERT_TRUE(single.Create(dlaFail));
  // 2^24 + 1 is the first whole number a float cannot hold. Lost precision is not a refusal: even
  // under dlaFail the value is stored, rounded to 16777216.
  ASSERT_EQ(single.MapValue<int32_t>(16777217), 0u);
  EXPECT_EQ(single.Result<float>(), 16777216.0f);
}

TEST(IntegerMapper, TextTargetsCutOrRefuse) {
  TMapping null({zbtInt32}, {zbtNullString, 3});
  ASSERT_TRUE(null.Create(dlaBestFit));
  EXPECT_EQ(null.MapValue<int32_t>(12345), 0u);
  EXPECT_EQ(null.NullResult(), "123");
  ASSERT_TRUE(null.Create(dlaFail));
  EXPECT_EQ(null.MapValue<int32_t>(12345), zbErr::InvalidFieldTransformation);
  // The sign counts as a character, so -12 fills the three units exactly and passes the check.
  EXPECT_EQ(null.MapValue<int32_t>(-12), 0u);
  EXPECT_EQ(null.NullResult(), "-12");

  TMapping wide({zbtInt16}, {zbtWideString, 3});
  ASSERT_TRUE(wide.Create(dlaFail));
  EXPECT_EQ(wide.MapValue<int16_t>(12345), zbErr::InvalidFieldTransformation);
  ASSERT_TRUE(wide.Create(dlaBestFit));
  EXPECT_EQ(wide.MapValue<int16_t>(12345), 0u);
  EXPECT_EQ(wide.WideResult(), u"123");

  // Long enough for every value: the truncating routine whatever the action.
  TMapping shortText({zbtInt64}, {zbtShortString, 20});
  ASSERT_TRUE(shortText.Create(dlaFail));
  // The longest text an Int64 can give: 19 digits and the sign fill all 20 units.
  EXPECT_EQ(shortText.MapValue<int64_t>(INT64_MIN), 0u);
  EXPECT_EQ(shortText.ShortResult(), "-9223372036854775808");

  TMapping boolText({zbtBoolean}, {zbtShortString, 5});
  ASSERT_TRUE(boolText.Create(dlaFail));
  EXPECT_EQ(boolText.MapValue<uint8_t>(0), 0u);
  EXPECT_EQ(boolText.ShortResult(), "0");
}

TEST(IntegerMapper, BcdTargetsScaleOrPack) {
  // Units counts all digits and DecPl those behind the point, while the expected value is scaled
  // by 10000. BCD(4,2) leaves two digits before the point, so best fit turns 123456 into 56,
  // stored as 560000. BCD(20,0) has room for the 19-digit value, but that value times 10000 does
  // not fit in 64 bits, and best fit answers zbMapStoreNull.
  struct {
    TzbFieldType Source;
    int64_t Value;
    int Units, DecPl;
    uint32_t BestFitResult;
    int64_t BestFitValue;
    uint32_t CheckResult;
  } cases[] = {
      {zbtInt8, 123, 2, 0, 0, 230000, zbErr::InvalidFieldTransformation},
      {zbtInt8, 123, 3, 0, 0, 1230000, 0},
      {zbtInt8, -128, 3, 0, 0, -1280000, 0},
      {zbtInt64, 12, 4, 2, 0, 120000, 0},
      {zbtInt64, 123456, 4, 2, 0, 560000, zbErr::InvalidFieldTransformation},
      {zbtInt64, 1234567890123456789, 4, 0, 0, 67890000, zbErr::InvalidFieldTransformation},
      {zbtInt64, 1234567890123456789, 20, 0, zbMapStoreNull, 0, zbErr::InvalidFieldTransformation},
  };
  for (const auto& c : cases) {
    TMapping m({c.Source}, {zbtBCD, c.Units, c.DecPl});
    for (bool bestFit : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.Value << " BCD(" << c.Units << "," << c.DecPl << ")" << bestFit);
      ASSERT_TRUE(m.Create(bestFit ? dlaBestFit : dlaFail));
      const uint32_t result = MapOne(m, c.Source, c.Value);
      EXPECT_EQ(result, bestFit ? c.BestFitResult : c.CheckResult);
      // The table has no value column for the check, so there only the result code is compared.
      if (result == 0 && bestFit) {
        EXPECT_EQ(m.Result<int64_t>(), c.BestFitValue);
      }
    }
  }
}

TEST(IntegerMapper, DeclinedPairs) {
  const struct {
    TFieldSpec Source, Target;
  } pairs[] = {
      {{zbtInt16}, {zbtByteArray, 1}},  // narrower than the source
      {{zbtInt32}, {zbtDate}},
      {{zbtInt32}, {zbtFmtBCD, 10, 2}},
      {{zbtBoolean}, {zbtGuid}},
  };
  for (const auto& p : pairs) {
    TMapping m(p.Source, p.Target);
    // An unsupported pair is already turned down by Create, even under the lenient action, so no
    // value is ever mapped.
    EXPECT_FALSE(m.Create(dlaBestFit)) << int(p.Source.Type) << " -> " << int(p.Target.Type);
  }
  TMapping bytes({zbtInt16}, {zbtByteArray, 4});
  ASSERT_TRUE(bytes.Create(dlaFail));
  ASSERT_EQ(bytes.MapValue<int16_t>(0x1234), 0u);
  // The two source bytes are copied as they lie in memory, low byte first, and the rest of the
  // array is neither cleared nor padded.
  EXPECT_EQ(bytes.TargetBuffer, (Bytes{0x34, 0x12, 0xCC, 0xCC}));
}

TEST(IntegerMapper, InstancesOnlyForTargetsThatNeedTheirSize) {
  TMapping numeric({zbtInt32}, {zbtInt64});
  ASSERT_TRUE(numeric.Create(dlaFail));
  EXPECT_EQ(numeric.Instance, nullptr);
  TMapping text({zbtInt32}, {zbtNullString, 5});
  ASSERT_TRUE(text.Create(dlaFail));
  // Stops the test here if there is no instance, because the next lines dereference it.
  ASSERT_NE(text.Instance, nullptr);
  EXPECT_EQ(text.Instance->ClassName(), "TzbInt32Mapper");
  // The length is one more than the five units of the null-terminated target.
  EXPECT_EQ(static_cast<TzbInt32Mapper*>(text.Instance.get())->TargetLength(), 6);
}
