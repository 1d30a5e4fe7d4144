/*
 * Checks the mappings from byte arrays to byte arrays, GUIDs and text, and from one FmtBCD shape
 * to another. Each TMapping pairs a source and a target field; Create picks a routine for a loss
 * level, and Map runs it on the given bytes. dlaFail refuses loss, in Create when the field shapes
 * already rule the mapping out and in Map when it depends on the value, while dlaBestFit cuts or
 * substitutes. Target bytes that a routine leaves alone keep the 0xCC they were filled with.
 */
#include "dictionary/zbsdByteArrayMapper.h"

#include <gtest/gtest.h>

#include <string>

#include "dictionary/zbsdFmtBcd.h"
#include "tests/dictionary/zbsdFieldMapperTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

// The stored zbtFmtBCD bytes of aText at aPrecision and aScale.
Bytes StoredBcd(const char* aText, int32_t aPrecision, int32_t aScale) {
  TzbBcd buffer;
  zbBcdToFmtBcd(buffer, zbStrToBcdProc(aText), aPrecision, aScale, zbBcdFractionLoss | zbBcdIntegerOverflow);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&buffer);
  // Only the bytes a field of this precision stores are returned, so the result can be compared
  // with a whole target buffer.
  return Bytes(bytes, bytes + zbFmtBcdStoredLength(aPrecision));
}

}  // namespace

TEST(ByteArrayMapper, CopiesIntoByteArraysAndGuids) {
  const Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  TMapping guid({zbtByteArray, 8}, {zbtGuid});
  // Refused without loss allowed even though 8 bytes fit into the 16 of a GUID; the best fit
  // copies them and leaves the rest as it was.
  EXPECT_FALSE(guid.Create(dlaFail));
  EXPECT_NE(guid.Instance, nullptr) << "an instance without a routine";
  ASSERT_TRUE(guid.Create(dlaBestFit));
  ASSERT_EQ(guid.Map(eight.data(), eight.size()), 0u);
  EXPECT_EQ(Bytes(guid.TargetBuffer.begin(), guid.TargetBuffer.begin() + 9), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xCC}));

  TMapping narrow({zbtByteArray, 20}, {zbtByteArray, 10});
  EXPECT_FALSE(narrow.Create(dlaFail));
  ASSERT_TRUE(narrow.Create(dlaBestFit));
  TMapping wide({zbtByteArray, 8}, {zbtByteArray, 10});
  ASSERT_TRUE(wide.Create(dlaFail));
  ASSERT_EQ(wide.Map(eight.data(), eight.size()), 0u);
  // The two bytes past the source are not cleared, so a shorter source does not blank the end of
  // the target.
  EXPECT_EQ(wide.TargetBuffer, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xCC, 0xCC}));
}

TEST(ByteArrayMapper, TextTargets) {
  const std::string ten = "abcdefghij";
  TMapping plain({zbtByteArray, 10}, {zbtNullString, 20});
  ASSERT_TRUE(plain.Create(dlaFail));
  ASSERT_EQ(plain.Map(ten.data(), ten.size()), 0u);
  EXPECT_EQ(plain.NullResult(), ten);
  TMapping cut({zbtByteArray, 10}, {zbtNullString, 9});  // 10 bytes with the terminator
  EXPECT_FALSE(cut.Create(dlaFail));
  ASSERT_TRUE(cut.Create(dlaBestFit));
  ASSERT_EQ(cut.Map(ten.data(), ten.size()), 0u);
  EXPECT_EQ(cut.NullResult(), "abcdefghi");
  // The cut leaves room for the terminator: nine characters in bytes 0-8 and the zero in byte 9,
  // the last one.
  EXPECT_EQ(cut.TargetBuffer[9], 0);

  TMapping shortText({zbtByteArray, 4}, {zbtShortString, 10});
  ASSERT_TRUE(shortText.Create(dlaFail));
  ASSERT_EQ(shortText.Map("abcd", 4), 0u);
  EXPECT_EQ(shortText.ShortResult(), "abcd");

  TMapping wide({zbtByteArray, 4, 0, 1252}, {zbtWideString, 10});
  ASSERT_TRUE(wide.Create(dlaFail));
  // The literal is split because a hex escape takes every hex digit that follows, and "\xE9c"
  // would be read as one character.
  ASSERT_EQ(wide.Map("a\xE9" "c", 3), 0u);
  EXPECT_EQ(wide.WideResult(), u"a\u00E9c");
  ASSERT_TRUE(wide.Create(dlaBestFit));
  // A leading zero byte ends the text at once, whatever follows it.
  const uint8_t zeroFirst[] = {0, 'x', 'y', 'z'};
  ASSERT_EQ(wide.Map(zeroFirst, sizeof zeroFirst), 0u);
  EXPECT_EQ(wide.WideResult(), u"");
  TMapping wideCut({zbtByteArray, 8}, {zbtWideString, 3});
  EXPECT_FALSE(wideCut.Create(dlaFail));
  ASSERT_TRUE(wideCut.Create(dlaBestFit));
  ASSERT_EQ(wideCut.Map("abcdefgh", 8), 0u);
  EXPECT_EQ(wideCut.WideResult(), u"abc");
}

TEST(ByteArrayMapper, ConvertsAcrossCodePages) {
  // 1252 to UTF-8 (65001): é takes two bytes there.
  TMapping m({zbtByteArray, 4, 0, 1252}, {zbtShortString, 3, 0, 65001});
  // In UTF-8 the three characters need 1 + 2 + 2 = 5 bytes and the target holds 3, so "a" and one
  // é fill it exactly.
  ASSERT_TRUE(m.Create(dlaBestFit));
  ASSERT_EQ(m.Map("a\xE9\xE9", 3), 0u);
  EXPECT_EQ(m.ShortResult(), "a\xC3\xA9") << "only whole characters";
  // Create accepts the pair even for dlaFail, because the converted length depends on the text:
  // the same mapping refuses one value and takes "ab" next.
  ASSERT_TRUE(m.Create(dlaFail));
  EXPECT_EQ(m.Map("a\xE9\xE9", 3), zbErr::InvalidFieldTransformation);
  ASSERT_EQ(m.Map("ab", 2), 0u);
  EXPECT_EQ(m.ShortResult(), "ab");
  const uint8_t zeroFirst[] = {0, 'x', 'y', 'z'};
  ASSERT_EQ(m.Map(zeroFirst, sizeof zeroFirst), 0u);
  EXPECT_EQ(m.ShortResult(), "");
}

TEST(FmtBCDMapper, NormalisesOrCopies) {
  const Bytes source = StoredBcd("123456.7891", 10, 4);
  TMapping m({zbtFmtBCD, 10, 4}, {zbtFmtBCD, 8, 2});
  ASSERT_TRUE(m.Create(dlaFail));
  EXPECT_EQ(m.Map(source.data(), source.size()), zbErr::InvalidFieldTransformation);
  ASSERT_TRUE(m.Create(dlaBestFit));
  ASSERT_EQ(m.Map(source.data(), source.size()), 0u);
  // The surplus decimals are cut, not rounded: .7891 becomes .78.
  EXPECT_EQ(m.TargetBuffer, StoredBcd("123456.78", 8, 2));
  TMapping small({zbtFmtBCD, 10, 4}, {zbtFmtBCD, 6, 2});
  ASSERT_TRUE(small.Create(dlaBestFit));
  ASSERT_EQ(small.Map(source.data(), source.size()), 0u);
  // Precision 6 with scale 2 leaves four integer digits, so the leading 12 of 123456 is dropped as
  // well.
  EXPECT_EQ(small.TargetBuffer, StoredBcd("3456.78", 6, 2));

  // The same shape is copied byte for byte, without a look at the digits.
  TMapping same({zbtFmtBCD, 10, 4}, {zbtFmtBCD, 10, 4});
  ASSERT_TRUE(same.Create(dlaFail));
  // 0xFF holds no decimal digits, so a routine that decoded the value could not be expected to
  // return it unchanged.
  const Bytes odd = {10, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(same.Map(odd.data(), odd.size()), 0u);
  EXPECT_EQ(same.TargetBuffer, odd);
}
