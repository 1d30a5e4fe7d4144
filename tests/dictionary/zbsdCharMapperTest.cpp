/*
 * Checks the mappings from a single Char or WideChar to numbers, booleans, byte arrays and text.
 * Each test creates a TMapping for a loss level and passes one character through MapValue. With
 * dlaBestFit an unsuitable character turns into a default or a substitute, with dlaFail it is
 * refused with InvalidFieldTransformation, and some target shapes are declined by Create at either
 * level. Text targets also depend on whether the two code pages differ, since only then is the
 * character converted.
 */
#include "dictionary/zbsdCharMapper.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/dictionary/zbsdFieldMapperTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

// One conversion with its expected outcome at both loss levels: BestFit for dlaBestFit, Check for
// dlaFail. A value counts only when the result beside it is 0.
struct TCharCase {
  TzbFieldType Source;
  char16_t Char;
  TzbFieldType Target;
  uint32_t BestFitResult;
  int64_t BestFitValue;
  uint32_t CheckResult;
  int64_t CheckValue;
};

}  // namespace

TEST(CharMapper, NumbersAndBooleans) {
  // Currency is stored in ten-thousandths, so '9' becomes 90000, and true is stored as 0xFF. The
  // strict level takes 'Y', 'N' and '0' as booleans but refuses 't' and '5', which the best fit
  // reads as true.
  const TCharCase cases[] = {
      {zbtChar, '7', zbtInt32, 0, 7, 0, 7},
      {zbtChar, 'A', zbtInt32, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtChar, ' ', zbtInt32, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtChar, '9', zbtCurrency, 0, 90000, 0, 90000},
      {zbtChar, 't', zbtBoolean, 0, 0xFF, zbErr::InvalidFieldTransformation, 0},
      {zbtChar, 'N', zbtBoolean, 0, 0, 0, 0},
      {zbtChar, 'Y', zbtBoolean, 0, 0xFF, 0, 0xFF},
      {zbtWideChar, u'5', zbtBoolean, 0, 0xFF, zbErr::InvalidFieldTransformation, 0},
      {zbtWideChar, u'0', zbtBoolean, 0, 0, 0, 0},
      {zbtWideChar, u'x', zbtBoolean, 0, 0, zbErr::InvalidFieldTransformation, 0},
      {zbtWideChar, u'5', zbtInt16, 0, 5, 0, 5},
      {zbtWideChar, u'\u0665', zbtInt16, 0, 0, zbErr::InvalidFieldTransformation, 0},  // a digit, but not an ASCII one
  };
  for (const TCharCase& c : cases) {
    TMapping m({c.Source}, {c.Target});
    for (bool bestFit : {true, false}) {
      SCOPED_TRACE(testing::Message() << int(c.Char) << " -> " << int(c.Target) << (bestFit ? " best fit" : " check"));
      ASSERT_TRUE(m.Create(bestFit ? dlaBestFit : dlaFail));
      // These conversions need no mapper instance, unlike the text targets below.
      EXPECT_EQ(m.Instance, nullptr);
      // The cast picks the one-byte form for a Char source; the char16_t form would pass two
      // bytes.
      const uint32_t result = c.Source == zbtChar ? m.MapValue(static_cast<char>(c.Char)) : m.MapValue(c.Char);
      EXPECT_EQ(result, bestFit ? c.BestFitResult : c.CheckResult);
      // After a refusal there is no converted value to read.
      if (result != 0) continue;
      // The target is read at its own width. uint8_t keeps a boolean true at 255, where a signed
      // byte would give -1.
      const int64_t value = c.Target == zbtBoolean   ? m.Result<uint8_t>()
                            : c.Target == zbtInt16   ? m.Result<int16_t>()
                            : c.Target == zbtInt32   ? m.Result<int32_t>()
                                                     : m.Result<int64_t>();
      EXPECT_EQ(value, bestFit ? c.BestFitValue : c.CheckValue);
    }
  }
}

TEST(CharMapper, ByteArraysAndDeclinedTargets) {
  TMapping bytes({zbtWideChar}, {zbtByteArray, 4});
  ASSERT_TRUE(bytes.Create(dlaFail));
  ASSERT_EQ(bytes.MapValue(char16_t{0x1234}), 0u);
  // The character is copied as its two bytes, low byte first, and the rest of the array stays
  // untouched.
  EXPECT_EQ(bytes.TargetBuffer, (Bytes{0x34, 0x12, 0xCC, 0xCC}));
  for (TzbFieldType target : {zbtDate, zbtGuid, zbtFmtBCD}) {
    TMapping m({zbtChar}, {target, 10, 2});
    EXPECT_FALSE(m.Create(dlaBestFit)) << int(target);
  }
  TMapping narrow({zbtWideChar}, {zbtByteArray, 1});
  EXPECT_FALSE(narrow.Create(dlaBestFit)) << "a byte array narrower than the character";
}

TEST(CharMapper, TextTargets) {
  TMapping same({zbtChar, 0, 0, 1252}, {zbtShortString, 5, 0, 1252});
  ASSERT_TRUE(same.Create(dlaFail));
  ASSERT_NE(same.Instance, nullptr);
  EXPECT_EQ(same.MapValue(char{0}), 0u);
  // Byte 0 of a short string is its length. With equal code pages the zero character counts as
  // text and gives length 1; with 1252 to 1251 below it is converted as an empty text and gives 0.
  EXPECT_EQ(same.TargetBuffer[0], 1) << "without conversion byte 0 is a one-character text";
  TMapping other({zbtChar, 0, 0, 1252}, {zbtShortString, 5, 0, 1251});
  ASSERT_TRUE(other.Create(dlaFail));
  EXPECT_EQ(other.MapValue(char{0}), 0u);
  EXPECT_EQ(other.TargetBuffer[0], 0);
  // e acute is not in the Cyrillic page.
  EXPECT_EQ(other.MapValue('\xE9'), zbErr::InvalidFieldTransformation);
  ASSERT_TRUE(other.Create(dlaBestFit));
  EXPECT_EQ(other.MapValue('\xE9'), 0u);
  EXPECT_EQ(other.ShortResult(), "?");

  // 0xE0 has no equivalent in 1252 and is refused rather than copied as a byte, while 'x' exists
  // in both pages.
  TMapping toChar({zbtChar, 0, 0, 1251}, {zbtChar, 0, 0, 1252});
  ASSERT_TRUE(toChar.Create(dlaFail));
  EXPECT_EQ(toChar.MapValue('\xE0'), zbErr::InvalidFieldTransformation);  // Cyrillic a
  EXPECT_EQ(toChar.MapValue('x'), 0u);
  EXPECT_EQ(toChar.Result<char>(), 'x');

  TMapping wide({zbtChar, 0, 0, 1252}, {zbtWideString, 3});
  ASSERT_TRUE(wide.Create(dlaFail));
  EXPECT_EQ(wide.MapValue('\xE9'), 0u);
  EXPECT_EQ(wide.WideResult(), u"\u00E9");
}

TEST(CharMapper, WideCharTextTargets) {
  TMapping lacks({zbtWideChar}, {zbtChar, 0, 0, 1251});
  ASSERT_TRUE(lacks.Create(dlaBestFit));
  EXPECT_EQ(lacks.MapValue(char16_t{0xE9}), 0u);
  EXPECT_EQ(lacks.Result<char>(), '?');
  ASSERT_TRUE(lacks.Create(dlaFail));
  EXPECT_EQ(lacks.MapValue(char16_t{0xE9}), zbErr::InvalidFieldTransformation);

  // In code page 932 this character takes two bytes and a Char holds one. The best fit then stores
  // 0, not the '?' used for a character the page lacks.
  TMapping twoBytes({zbtWideChar}, {zbtChar, 0, 0, 932});
  ASSERT_TRUE(twoBytes.Create(dlaBestFit));
  EXPECT_EQ(twoBytes.MapValue(char16_t{0x3042}), 0u);
  EXPECT_EQ(twoBytes.Result<char>(), 0);
  ASSERT_TRUE(twoBytes.Create(dlaFail));
  EXPECT_EQ(twoBytes.MapValue(char16_t{0x3042}), zbErr::InvalidFieldTransformation);

  // One byte of text plus the terminator cannot hold the two-byte character. The best fit leaves
  // the text empty instead of storing half of it, and a one-byte 'k' still fits.
  TMapping text({zbtWideChar}, {zbtNullString, 1, 0, 932});
  ASSERT_TRUE(text.Create(dlaFail));
  EXPECT_EQ(text.MapValue(char16_t{0x3042}), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(text.TargetBuffer[0], 0xCC) << "a refusal leaves the target as it was";
  ASSERT_TRUE(text.Create(dlaBestFit));
  EXPECT_EQ(text.MapValue(char16_t{0x3042}), 0u);
  EXPECT_EQ(text.NullResult(), "");
  EXPECT_EQ(text.MapValue(char16_t{'k'}), 0u);
  EXPECT_EQ(text.NullResult(), "k");

  TMapping unit({zbtWideChar}, {zbtWideString, 2});
  ASSERT_TRUE(unit.Create(dlaFail));
  // For a wide string the zero character gives an empty text, although no code page conversion is
  // involved.
  EXPECT_EQ(unit.MapValue(char16_t{0}), 0u);
  EXPECT_EQ(unit.WideResult(), u"");
}
