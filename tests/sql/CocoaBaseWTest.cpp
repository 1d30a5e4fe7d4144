#include "sql/parse/CocoaBaseW.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLTok.h"
#include "tests/zbTestSupport.h"

namespace {

// A tokenized text that keeps its source alive beside the list.
struct TTokenized {
  std::u16string Text;
  std::unique_ptr<TTokenList> List;

  explicit TTokenized(std::u16string aText) : Text(std::move(aText)) {
    TzbSQLTokenizer tokenizer;
    EXPECT_TRUE(tokenizer.Tokenize(Text.data(), static_cast<int64_t>(Text.size()), false, false, List));
  }
};

struct TPlace {
  int32_t StartLine, StartPos, EndLine, EndPos;
  bool operator==(const TPlace&) const = default;
};

void PrintTo(const TPlace& p, std::ostream* aOut) {
  *aOut << p.StartLine << ":" << p.StartPos << "-" << p.EndLine << ":" << p.EndPos;
}

TPlace PlaceOf(TTokenList& aList, int32_t aIndex) {
  return {aList.GetTokenStartLine(aIndex), aList.GetTokenStartPos(aIndex),
          aList.GetTokenEndLine(aIndex), aList.GetTokenEndPos(aIndex)};
}

TEST(SqlTokenStore, LinesAndPositions) {
  TTokenized t(u"  ab cd\r\nSELECT 'x\ny' z");
  TTokenList& list = *t.List;
  ASSERT_EQ(list.TokenCount(), 6);
  EXPECT_EQ(PlaceOf(list, 0), (TPlace{1, 3, 1, 6}));  // after two blanks; one line: start + length + 1
  EXPECT_EQ(PlaceOf(list, 1), (TPlace{1, 6, 1, 9}));
  EXPECT_EQ(PlaceOf(list, 2), (TPlace{2, 1, 2, 8}));  // CR counted as a character of line 1
  // A two-line string: the end position counts from 1 after the LF.
  EXPECT_EQ(PlaceOf(list, 3), (TPlace{2, 8, 3, 4}));
  EXPECT_EQ(PlaceOf(list, 4), (TPlace{3, 4, 3, 6}));
  // The record helpers agree with the list.
  PTokenRecord z = list.TokenPtr(4);
  EXPECT_EQ(zbTokenLocation(z), " at line 3, pos 4");
  EXPECT_EQ(zbTokenLength(z), 1);
  EXPECT_EQ(zbTokenLocation(nullptr), "");
  EXPECT_EQ(list.TokenIndexFromLineAndPos(2, 9), 3);
  EXPECT_EQ(list.TokenIndexFromLineAndPos(1, 4), 0);
  EXPECT_EQ(list.TokenIndexFromLineAndPos(1, 1), -1);
}

TEST(SqlTokenStore, SecondPageKeepsLinesAndPositions) {
  // 4,700 tokens over several lines: the 4,680th starts the second page.
  std::u16string text;
  for (int i = 0; i < 4700; ++i) text += (i % 7 == 6) ? u"a\n" : u"bb ";
  TTokenized t(text);
  TTokenList& list = *t.List;
  ASSERT_EQ(list.TokenCount(), 4701);
  PTokenRecord first = list.TokenPtr(0);
  PTokenRecord onSecond = list.TokenPtr(zbTokensPerPage);
  EXPECT_NE(zbTokenPage(first), zbTokenPage(onSecond));
  EXPECT_EQ(zbTokenPage(onSecond)->StartLineFirst, list.GetTokenStartLine(zbTokensPerPage));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zbTokenPage(onSecond)) & 0xFFFF, 0u);
  // The same places as counting the whole text from the start gives.
  int32_t line = 1;
  int32_t pos = 1;
  int32_t index = 0;
  for (size_t c = 0; c < text.size(); ++c) {
    if (text[c] != u' ' && text[c] != u'\n' && (c == 0 || text[c - 1] == u' ' || text[c - 1] == u'\n')) {
      ASSERT_EQ(list.GetTokenStartLine(index), line) << index;
      ASSERT_EQ(list.GetTokenStartPos(index), pos) << index;
      ++index;
    }
    if (text[c] == u'\n') {
      ++line;
      pos = 1;
    } else {
      ++pos;
    }
  }
  EXPECT_EQ(index, 4700);
  // Random access back and forth across pages.
  EXPECT_EQ(list.TokenStr(4696), "a");
  EXPECT_EQ(list.TokenStr(1), "bb");
  EXPECT_EQ(list.TokenStr(4680), list.TokenStr(4680 % 7 == 6 ? 6 : 0));
  EXPECT_EQ(zbMessageOf([&] { list.GetTokenType(list.TokenCount()); }), "Invalid token index");
  EXPECT_EQ(zbMessageOf([&] { list.TokenPtr(-1); }), "Invalid token index");
}

TEST(SqlTokenStore, TextsAndNumbers) {
  TTokenized t(u"abc 'abc' \"abc\" 'it''s' /* c */ x\n 4294967297 1234567890 ''");
  TTokenList& list = *t.List;
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(zbTokenName(list.TokenPtr(i)), "abc") << i;
  EXPECT_EQ(zbTokenName(list.TokenPtr(3)), "it''s");
  EXPECT_EQ(zbTokenName(list.TokenPtr(7)), "");
  EXPECT_EQ(zbTokenName(nullptr), "");
  // Comments and line breaks between the two tokens are kept.
  EXPECT_EQ(list.TokenStr(3, 4), "'it''s' /* c */ x");
  EXPECT_EQ(list.TokenStr(4, 5), "x\n 4294967297");
  EXPECT_EQ(list.TokenAsInt64(5), 4294967297LL);
  EXPECT_EQ(list.TokenAsInt(5), 1);  // wraps in 32 bits
  EXPECT_EQ(list.TokenAsInt64(6), 1234567890LL);
  EXPECT_EQ(zbTokenAsInteger(list.TokenPtr(6)), 1234567890);
  EXPECT_EQ(list.TokenStr(list.TokenCount() - 1), "");  // "<eof>"

  EXPECT_TRUE(zbTokenSameText(list.TokenPtr(0), list.TokenPtr(0)));
  EXPECT_FALSE(zbTokenSameText(list.TokenPtr(0), list.TokenPtr(1)));
  EXPECT_FALSE(zbTokenSameText(list.TokenPtr(0), nullptr));
  TTokenized other(u"ABC abc");
  EXPECT_TRUE(zbTokenSameText(list.TokenPtr(0), other.List->TokenPtr(1)));
  EXPECT_FALSE(zbTokenSameText(list.TokenPtr(0), other.List->TokenPtr(0)));  // case counts
}

TEST(SqlTokenStore, RecordNotOnItsPageIsAnAssertionFailure) {
  TTokenized t(u"a b");
  // Inside the page's block, but past the records in use.
  PTokenRecord unused = t.List->TokenPtr(0) + 100;
  EXPECT_TRUE(zbContains(zbMessageOf([&] { zbTokenPage(unused); }), "CocoaBaseW"));
}

}  // namespace
