#include "dictionary/zbsdStringMapper.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/zbCodePage.h"
#include "tests/dictionary/zbsdFieldMapperTestSupport.h"

using namespace zbFieldMapperTest;

namespace {

// Two Japanese characters of two bytes each in code page 932, then a third.
const std::u16string kKana = u"\u3042\u3044\u3046";

std::string InCodePage(uint16_t aCodePage, const std::u16string& aText) {
  std::string bytes;
  EXPECT_TRUE(zbUtf16ToCodePage(aCodePage, aText, bytes));
  return bytes;
}

class AnsiCodePageGuard {
 public:
  explicit AnsiCodePageGuard(uint16_t aCodePage) : fSaved(zbGetAnsiCodePage()) { zbSetAnsiCodePage(aCodePage); }
  ~AnsiCodePageGuard() { zbSetAnsiCodePage(fSaved); }

 private:
  uint16_t fSaved;
};

}  // namespace

TEST(StringMapper, SameCodePageCopiesCutOrRefuse) {
  TMapping m({zbtShortString, 10}, {zbtShortString, 5});
  ASSERT_TRUE(m.Create(dlaBestFit));
  EXPECT_EQ(m.MapShortString("abcdefg"), 0u);
  EXPECT_EQ(m.ShortResult(), "abcde");
  ASSERT_TRUE(m.Create(dlaFail));
  EXPECT_EQ(m.MapShortString("abcdef"), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(m.TargetBuffer[0], 0xCC) << "a refused copy leaves the target alone";
  EXPECT_EQ(m.MapShortString("abcde"), 0u);
  EXPECT_EQ(m.ShortResult(), "abcde");

  TMapping n({zbtNullString, 10}, {zbtShortString, 4});
  ASSERT_TRUE(n.Create(dlaBestFit));
  EXPECT_EQ(n.MapNullString("123456"), 0u);
  EXPECT_EQ(n.ShortResult(), "1234");
}

TEST(StringMapper, TrailingBlanksGoOnlyForAFixedLengthTargetOfAVariableSource) {
  const struct {
    int SourceDecPl, TargetDecPl;
    const char* Expected;
  } cases[] = {{0, 0, "abc  "}, {0, 20, "abc"}, {10, 20, "abc  "}};
  for (const auto& c : cases) {
    TMapping m({zbtShortString, 10, c.SourceDecPl}, {zbtShortString, 20, c.TargetDecPl});
    for (auto action : {dlaBestFit, dlaFail}) {
      ASSERT_TRUE(m.Create(action));
      EXPECT_EQ(m.MapShortString("abc  "), 0u);
      EXPECT_EQ(m.ShortResult(), c.Expected) << c.SourceDecPl << "/" << c.TargetDecPl;
    }
  }
  TMapping blanks({zbtWideString, 5}, {zbtShortString, 10, 10});
  ASSERT_TRUE(blanks.Create(dlaFail));
  EXPECT_EQ(blanks.MapWideString(u"     "), 0u);
  EXPECT_EQ(blanks.ShortResult(), "");
}

TEST(StringMapper, CodePagesConvertThroughUtf16) {
  TMapping m({zbtNullString, 10, 0, 1252}, {zbtNullString, 10, 0, 1251});
  ASSERT_TRUE(m.Create(dlaBestFit));
  // e acute is not in the Cyrillic code page: best fit stores the default
  // character, the check refuses to alter the text.
  EXPECT_EQ(m.MapNullString("caf\xE9"), 0u);
  EXPECT_EQ(m.NullResult(), "caf?");
  ASSERT_TRUE(m.Create(dlaFail));
  EXPECT_EQ(m.MapNullString("caf\xE9"), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(m.NullResult(), "") << "a refused conversion leaves an empty target";
  EXPECT_EQ(m.MapNullString("cafe"), 0u);
  EXPECT_EQ(m.NullResult(), "cafe");

  // A locale-less side: byte for byte.
  TMapping raw({zbtNullString, 10, 0, 1252}, {zbtNullString, 10});
  ASSERT_TRUE(raw.Create(dlaFail));
  EXPECT_EQ(raw.MapNullString("caf\xE9"), 0u);
  EXPECT_EQ(raw.NullResult(), "caf\xE9");
}

TEST(StringMapper, AMultiByteTargetNeverGetsHalfACharacter) {
  const std::string kana932 = InCodePage(932, kKana);
  ASSERT_EQ(kana932.size(), 6u);
  TMapping wide({zbtWideString, 10}, {zbtNullString, 3, 0, 932});
  ASSERT_TRUE(wide.Create(dlaBestFit));
  EXPECT_EQ(wide.MapWideString(kKana), 0u);
  EXPECT_EQ(wide.NullResult(), kana932.substr(0, 2));
  ASSERT_TRUE(wide.Create(dlaFail));
  EXPECT_EQ(wide.MapWideString(kKana), zbErr::InvalidFieldTransformation);

  // Same code page, shorter target: the converting routine cuts whole
  // characters.
  TMapping same({zbtNullString, 10, 0, 932}, {zbtNullString, 3, 0, 932});
  ASSERT_TRUE(same.Create(dlaBestFit));
  EXPECT_EQ(same.MapNullString(kana932), 0u);
  EXPECT_EQ(same.NullResult(), kana932.substr(0, 2));

  // The ANSI code page stands for code page 0 and may be multi-byte too.
  AnsiCodePageGuard ansi(932);
  TMapping plain({zbtShortString, 10}, {zbtShortString, 3});
  ASSERT_TRUE(plain.Create(dlaBestFit));
  EXPECT_EQ(plain.MapShortString(kana932), 0u);
  EXPECT_EQ(plain.ShortResult(), kana932.substr(0, 2));
}

TEST(StringMapper, CutsKeepSurrogatePairsWhole) {
  const std::u16string text = u"ab\U0001F600c";  // a, b, a pair, c
  TMapping wide({zbtWideString, 10}, {zbtWideString, 3});
  ASSERT_TRUE(wide.Create(dlaBestFit));
  EXPECT_EQ(wide.MapWideString(text), 0u);
  EXPECT_EQ(wide.WideResult(), u"ab");
  TMapping utf8({zbtWideString, 10}, {zbtShortString, 5, 0, 65001});
  ASSERT_TRUE(utf8.Create(dlaBestFit));
  EXPECT_EQ(utf8.MapWideString(text), 0u);
  EXPECT_EQ(utf8.ShortResult(), "ab");
  TMapping toWide({zbtNullString, 10, 0, 65001}, {zbtWideString, 3});
  ASSERT_TRUE(toWide.Create(dlaBestFit));
  EXPECT_EQ(toWide.MapNullString("ab\xF0\x9F\x98\x80" "c"), 0u);
  EXPECT_EQ(toWide.WideResult(), u"ab");
}

TEST(StringMapper, WideTargets) {
  TMapping copy({zbtWideString, 10}, {zbtWideString, 20});
  ASSERT_TRUE(copy.Create(dlaFail));
  EXPECT_EQ(copy.Instance, nullptr);
  EXPECT_EQ(copy.MapWideString(u"hello"), 0u);
  EXPECT_EQ(copy.WideResult(), u"hello");

  TMapping cut({zbtWideString, 10}, {zbtWideString, 4});
  ASSERT_TRUE(cut.Create(dlaBestFit));
  ASSERT_NE(cut.Instance, nullptr);
  EXPECT_EQ(cut.MapWideString(u"abcdef"), 0u);
  EXPECT_EQ(cut.WideResult(), u"abcd");
  ASSERT_TRUE(cut.Create(dlaFail));
  EXPECT_EQ(cut.MapWideString(u"abcdef"), zbErr::InvalidFieldTransformation);

  TMapping fromShort({zbtShortString, 10}, {zbtWideString, 3});
  ASSERT_TRUE(fromShort.Create(dlaBestFit));
  EXPECT_EQ(fromShort.MapShortString("abcdef"), 0u);
  EXPECT_EQ(fromShort.WideResult(), u"abc");
  ASSERT_TRUE(fromShort.Create(dlaFail));
  EXPECT_EQ(fromShort.MapShortString("abcdef"), zbErr::InvalidFieldTransformation);
  EXPECT_EQ(fromShort.WideResult(), u"");
  EXPECT_EQ(fromShort.MapShortString("\xE9t\xE9"), 0u);
  EXPECT_EQ(fromShort.WideResult(), u"\u00E9t\u00E9");
}

TEST(StringMapper, EmptySourcesGiveEmptyTargets) {
  const struct {
    TFieldSpec Source, Target;
  } pairs[] = {
      {{zbtShortString, 10, 0, 1252}, {zbtShortString, 5, 0, 1251}},
      {{zbtNullString, 10}, {zbtShortString, 5}},
      {{zbtWideString, 10}, {zbtNullString, 5}},
      {{zbtShortString, 10}, {zbtWideString, 5}},
      {{zbtWideString, 10}, {zbtWideString, 5}},
  };
  for (const auto& p : pairs)
    for (auto action : {dlaBestFit, dlaFail}) {
      TMapping m(p.Source, p.Target);
      ASSERT_TRUE(m.Create(action));
      const Bytes empty(16, 0);
      EXPECT_EQ(m.Map(empty.data(), empty.size()), 0u);
      EXPECT_EQ(m.TargetBuffer[0], 0) << int(p.Source.Type) << " -> " << int(p.Target.Type);
    }
}
