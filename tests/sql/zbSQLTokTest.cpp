#include "sql/parse/zbSQLTok.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zbUnicode.h"
#include "tests/zbTestSupport.h"

using namespace std::string_literals;

namespace {

struct TTok {
  int32_t Kind;
  std::string Text;
  bool operator==(const TTok&) const = default;
};

void PrintTo(const TTok& aTok, std::ostream* aOut) { *aOut << aTok.Kind << ":" << aTok.Text; }

// The tokens of aText without the final "<eof>", or nothing on failure
// (aOk tells which).
std::vector<TTok> Tokens(const std::u16string& aText, bool& aOk, bool aWhitespace = false) {
  TzbSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> list;
  aOk = tokenizer.Tokenize(aText.data(), static_cast<int64_t>(aText.size()), false, aWhitespace,
                           list);
  std::vector<TTok> result;
  const int32_t count = list->TokenCount() - (aOk ? 1 : 0);
  if (aOk) {
    EXPECT_EQ(list->GetTokenType(count), tkEof);
  }
  for (int32_t i = 0; i < count; ++i) result.push_back({list->GetTokenType(i), list->TokenStr(i)});
  return result;
}

std::vector<TTok> Tokens(const std::string& aText) {
  bool ok = false;
  std::vector<TTok> result = Tokens(zbUtf8ToUtf16(aText), ok);
  EXPECT_TRUE(ok) << aText;
  return result;
}

bool TokenizeFails(const std::u16string& aText) {
  bool ok = true;
  Tokens(aText, ok);
  return !ok;
}

TEST(SqlTokenizer, TableOfTexts) {
  struct TCase {
    std::string Text;
    std::vector<TTok> Expected;
  };
  const TCase cases[] = {
      {"", {}},
      {"select", {{tkSELECT, "select"}}},
      {"Select", {{tkSELECT, "Select"}}},
      {"SELECT", {{tkSELECT, "SELECT"}}},
      {"\"select\"", {{tkQuotedName, "\"select\""}}},
      {"s\xC3\xA9lect", {{tkIdentifier, "s\xC3\xA9lect"}}},
      {"a!=b", {{tkIdentifier, "a!"}, {tkEqual, "="}, {tkIdentifier, "b"}}},
      {"a != b", {{tkIdentifier, "a"}, {tkIdentifier, "!"}, {tkEqual, "="}, {tkIdentifier, "b"}}},
      {"x$y#1", {{tkIdentifier, "x$y#1"}}},
      {"SYSTEM_ROW#", {{tkSYSTEM_ROW, "SYSTEM_ROW#"}}},
      {"#OPT #opt #xyz", {{tkHashOPT, "#OPT"}, {tkHashOPT, "#opt"}, {tkIdentifier, "#xyz"}}},
      {"a.b", {{tkIdentifier, "a"}, {tkDot, "."}, {tkIdentifier, "b"}}},
      {"a<>b", {{tkIdentifier, "a"}, {tkNotEqual, "<>"}, {tkIdentifier, "b"}}},
      {"a< >b", {{tkIdentifier, "a"}, {tkLess, "<"}, {tkGreater, ">"}, {tkIdentifier, "b"}}},
      {"1e", {{tkUnsignedIntegerLiteral, "1"}, {tkIdentifier, "e"}}},
      {"1.2.3", {{tkFloatLiteral, "1.2"}, {tkFloatLiteral, ".3"}}},
      {"1..2", {{tkFloatLiteral, "1."}, {tkFloatLiteral, ".2"}}},
      {"1.e5 1e+5 .5 1. 1e-y",
       {{tkFloatLiteral, "1.e5"}, {tkFloatLiteral, "1e+5"}, {tkFloatLiteral, ".5"},
        {tkFloatLiteral, "1."}, {tkUnsignedIntegerLiteral, "1"}, {tkIdentifier, "e"},
        {tkMinus, "-"}, {tkIdentifier, "y"}}},
      {"123abc", {{tkUnsignedIntegerLiteral, "123"}, {tkIdentifier, "abc"}}},
      {"[0a1B]", {{tkBracketedBinaryStringLiteral, "[0a1B]"}}},
      {"\"\"", {{tkQuotedName, "\"\""}}},
      {"\"<tmp>\"", {{tkQuotedTempName, "\"<tmp>\""}}},
      {"'it''s' 'a\nb'", {{tkCharacterStringLiteral, "'it''s'"}, {tkCharacterStringLiteral, "'a\nb'"}}},
      {"%% % & :: : <= >= || ; ? * ( ) , + =",
       {{tkPercentPercent, "%%"}, {tkPercent, "%"}, {tkAmpersand, "&"}, {tkColonColon, "::"},
        {tkColon, ":"}, {tkLessEqual, "<="}, {tkGreaterEqual, ">="}, {tkConcat, "||"},
        {tkSemicolon, ";"}, {tkQuestion, "?"}, {tkStar, "*"}, {tkLParen, "("}, {tkRParen, ")"},
        {tkComma, ","}, {tkPlus, "+"}, {tkEqual, "="}}},
      {"/* c */ a / b /* rest", {{tkIdentifier, "a"}, {tkSlash, "/"}, {tkIdentifier, "b"},
                                 {tkSlash, "/"}, {tkStar, "*"}, {tkIdentifier, "rest"}}},
      {"@v _x ~y", {{tkIdentifier, "@v"}, {tkIdentifier, "_x"}, {tkIdentifier, "~y"}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Tokens(c.Text), c.Expected) << c.Text;
  // The quoted temporary name alone; "<x" without ">" is no name at all.
  EXPECT_TRUE(TokenizeFails(u"\"<x\""));
}

// Line comments end at LF, CR or the end of the text; the break is not part
// of the comment. CR LF text reads as before.
TEST(SqlTokenizer, LineCommentsEndAtAnyLineBreak) {
  struct TCase {
    std::string Text;
    std::vector<TTok> Expected;
  };
  const TCase cases[] = {
      {"DELETE FROM t --x\nWHERE id=1\r\n",
       {{tkDELETE, "DELETE"}, {tkFROM, "FROM"}, {tkIdentifier, "t"}, {tkWHERE, "WHERE"},
        {tkIdentifier, "id"}, {tkEqual, "="}, {tkUnsignedIntegerLiteral, "1"}}},
      {"--x", {}},
      {"SELECT 5 --3 FROM t", {{tkSELECT, "SELECT"}, {tkUnsignedIntegerLiteral, "5"}}},
      {"a // c\r\nb", {{tkIdentifier, "a"}, {tkIdentifier, "b"}}},
      {"a - -b", {{tkIdentifier, "a"}, {tkMinus, "-"}, {tkMinus, "-"}, {tkIdentifier, "b"}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Tokens(c.Text), c.Expected) << c.Text;

  bool ok = false;
  const std::vector<TTok> withComments = Tokens(u"a --c\r\nb", ok, true);
  ASSERT_TRUE(ok);
  ASSERT_EQ(withComments.size(), 5u);
  EXPECT_EQ(withComments[2], (TTok{tkComment2, "--c"}));
  EXPECT_EQ(withComments[3], (TTok{tkWhiteSpace, "\r\n"}));
}

TEST(SqlTokenizer, RefusedTexts) {
  const std::u16string refused[] = {
      u"[0a1]", u"[]",    u"[0g]", u"]",     u"a | b", u"'open", u"\"a*b\"", u"\"a",
      u"a\x01", u"x\"é\"", u"\"a\0b\""s,
  };
  for (const std::u16string& text : refused) EXPECT_TRUE(TokenizeFails(text)) << zbUtf16ToUtf8(text);
}

TEST(SqlTokenizer, NulsEndTheTextOnlyWhenNothingFollows) {
  bool ok = false;
  // A counted terminator or padding.
  EXPECT_EQ(Tokens(u"SELECT\0\0\0"s, ok), (std::vector<TTok>{{tkSELECT, "SELECT"}}));
  EXPECT_TRUE(ok);
  // Between tokens: refused, the tokens before it kept.
  const std::vector<TTok> before = Tokens(u"DELETE FROM t\0 WHERE id=1"s, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(before.size(), 3u);
  // Inside a string or a comment it is text.
  EXPECT_EQ(Tokens(u"'a\0b'"s, ok).size(), 1u);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Tokens(u"a --\0x\nb /*\0*/"s, ok).size(), 2u);
  EXPECT_TRUE(ok);
}

TEST(SqlTokenizer, KeywordTreeAndReservedWords) {
  EXPECT_EQ(zbSqlTokenName(tkSELECT), "SELECT");
  EXPECT_EQ(zbSqlTokenName(tkEof), "<eof>");
  EXPECT_EQ(zbSqlTokenName(tkComma), ",");
  EXPECT_EQ(zbSqlTokenName(tkX), "X");
  EXPECT_EQ(zbSqlTokenName(327), "");
  EXPECT_TRUE(zbSqlIsReservedWord(u"select"));
  EXPECT_TRUE(zbSqlIsReservedWord(u"SECOND"));
  EXPECT_FALSE(zbSqlIsReservedWord(u"name"));  // non-reserved
  EXPECT_FALSE(zbSqlIsReservedWord(u"selectx"));
  EXPECT_FALSE(zbSqlIsReservedWord(u"sel"));
  EXPECT_FALSE(zbSqlIsReservedWord(u"s\u00c9lect"));
  for (int32_t kind = tkCOUNT; kind < zbSqlTokenKindCount; ++kind)
    EXPECT_EQ(zbSqlKeywordKind(zbUtf8ToUtf16(zbSqlTokenName(kind))), kind) << kind;
}

TEST(SqlTokenizer, TernaryTree) {
  TTernaryTree tree;
  tree.InsertStr(u"AB", 1);
  tree.InsertStr(u"A", 2);
  tree.InsertStr(u"\u00c9T\u00c9", 3);
  tree.InsertStr(u"AB", 4);  // replaces
  EXPECT_EQ(tree.Search(u"AB"), 4);
  EXPECT_EQ(tree.Search(u"ab"), 0);
  EXPECT_EQ(tree.SearchUC(u"ab"), 4);
  EXPECT_EQ(tree.SearchUC(u"a"), 2);
  EXPECT_EQ(tree.SearchUC(u"abc"), 0);
  EXPECT_EQ(tree.SearchUC(u""), 0);
  EXPECT_EQ(tree.SearchUC(u"\u00e9t\u00e9"), 0);  // only a..z fold
  EXPECT_EQ(tree.SearchUC(u"\u00c9t\u00c9"), 3);
}

}  // namespace
