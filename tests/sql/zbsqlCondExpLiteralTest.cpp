#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zbDateTime.h"
#include "platform/zbUnicode.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

// A literal saved and read back as a node record.
template <class T>
std::unique_ptr<T> RoundTrip(const T& aLiteral) {
  std::unique_ptr<TzbSqlNode> node = zbSqlReadBytes(zbSqlNodeBytes(aLiteral), nullptr);
  EXPECT_NE(dynamic_cast<T*>(node.get()), nullptr);
  return std::unique_ptr<T>(static_cast<T*>(node.release()));
}

// A string literal of the string tokens of aText, in order.
struct StringLiteralOf {
  explicit StringLiteralOf(const std::string& aText) : Tokens(aText) {
    for (int32_t i = 0; i < Tokens.Tokens->TokenCount(); ++i)
      if (zbTokenText(Tokens[i]).starts_with("'")) Literal.AddValue(Tokens[i]);
  }
  TzbSqlTestTokens Tokens;
  TzbSQLStringLiteral Literal{nullptr};
};

std::u16string WideValue(TzbSqlLiteral& aLiteral) { return aLiteral.GetValue(nullptr).AsWideString(); }

}  // namespace

// ---------------------------------------------------------------------------
// Character-string literals

TEST(SqlStringLiteral, ValueTypeSizeAndText) {
  StringLiteralOf quoted("'it''s'");
  EXPECT_EQ(WideValue(quoted.Literal), u"it's");
  EXPECT_EQ(quoted.Literal.GetValue(nullptr).VarType(), varOleStr);
  EXPECT_EQ(quoted.Literal.GetSize(nullptr), 4);
  EXPECT_EQ(quoted.Literal.GetDecimals(nullptr), 4);
  EXPECT_EQ(quoted.Literal.GetType(nullptr), zbtNullString);
  EXPECT_EQ(quoted.Literal.ToString(), "'it''s'");
  EXPECT_EQ(quoted.Literal.LocationStr(), " at line 1, pos 1");
  quoted.Literal.SetIsUnicode(true);
  EXPECT_EQ(quoted.Literal.GetType(nullptr), zbtWideString);

  StringLiteralOf pieces("'ab' 'cd'");
  EXPECT_EQ(WideValue(pieces.Literal), u"abcd");
  EXPECT_EQ(pieces.Literal.ToString(), "'abcd'");

  StringLiteralOf empty("''");
  EXPECT_EQ(empty.Literal.GetSize(nullptr), 0);
  EXPECT_EQ(WideValue(empty.Literal), u"");

  StringLiteralOf wide("'\xE2\x82\xAC\xF0\x9F\x98\x80'");  // a euro sign and a surrogate pair
  EXPECT_EQ(WideValue(wide.Literal), u"\u20AC\U0001F600");
  EXPECT_EQ(wide.Literal.GetSize(nullptr), 3);

  auto locale = zbTestLocale(1033, 0, true);
  TzbSqlContext context(nullptr, 0, locale.get());
  EXPECT_EQ(quoted.Literal.GetLocaleDesc(&context), locale.get());
  EXPECT_EQ(quoted.Literal.GetLocaleDesc(nullptr), nullptr);
}

TEST(SqlStringLiteral, MatchTypeAcceptsTextAndBlobTypes) {
  StringLiteralOf literal("'x'");
  for (TzbFieldType t : {zbtNullString, zbtChar, zbtWideChar, zbtBlob, zbtBlobMemo, zbtBlobGraphic,
                         zbtShortString, zbtWideString, zbtBlobWideMemo})
    EXPECT_NO_THROW(literal.Literal.MatchType(nullptr, t)) << t;
  for (TzbFieldType t : {zbtInt32, zbtDate, zbtBoolean, zbtGuid, zbtByteArray})
    EXPECT_EQ(zbSqlErrorText([&] { literal.Literal.MatchType(nullptr, t); }),
              "Error in statement: Type mismatch at line 1, pos 1 ['x']")
        << t;
}

// The value is computed once and the written form is stored: neither a later
// type match nor saving and loading again loses a quote.
TEST(SqlStringLiteral, SavedAndLoadedThreeTimesKeepsValueAndText) {
  StringLiteralOf source("'it''''s'");
  EXPECT_EQ(WideValue(source.Literal), u"it''s");
  source.Literal.MatchType(nullptr, zbtWideString);
  EXPECT_EQ(WideValue(source.Literal), u"it''s");
  EXPECT_EQ(source.Literal.ToString(), "'it''''s'");

  std::unique_ptr<TzbSQLStringLiteral> literal = RoundTrip(source.Literal);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(literal);
    EXPECT_EQ(WideValue(*literal), u"it''s");
    EXPECT_EQ(literal->ToString(), "'it''''s'");
    literal->MatchType(nullptr, zbtNullString);
    EXPECT_EQ(WideValue(*literal), u"it''s");
    EXPECT_TRUE(literal->Equals(&source.Literal));
    literal = RoundTrip(*literal);
  }

  // The payload: WString of the written form, then the N flag.
  TzbBytes expected;
  zbPutHeader(expected, "TzbSQLStringLiteral");
  zbPutInt(expected, 7);
  for (char16_t c : std::u16string(u"it''''s")) {
    expected.push_back(static_cast<uint8_t>(c));
    expected.push_back(0);
  }
  expected.push_back(0);
  EXPECT_EQ(zbSqlNodeBytes(source.Literal), expected);
}

// A stream that holds a text already converted reads as it always did.
TEST(SqlStringLiteral, OldStreamsReadAsBefore) {
  struct Case {
    std::u16string stored, value;
  };
  const Case cases[] = {{u"it's", u"it's"}, {u"it''s", u"it's"}, {u"", u""}};
  for (const Case& c : cases) {
    TzbSQLStringLiteral literal(nullptr);
    literal.SetValueStr(c.stored);
    literal.SetIsUnicode(true);
    const auto back = RoundTrip(literal);
    EXPECT_EQ(WideValue(*back), c.value);
    EXPECT_TRUE(back->IsUnicode());
  }
}

TEST(SqlStringLiteral, CopyAndEquality) {
  StringLiteralOf a("'abc'");
  a.Literal.SetIsUnicode(true);
  const auto copy = a.Literal.Clone(nullptr);
  EXPECT_TRUE(a.Literal.Equals(copy.get()));
  auto* literal = static_cast<TzbSQLStringLiteral*>(copy.get());
  EXPECT_TRUE(literal->IsUnicode());
  EXPECT_EQ(WideValue(*literal), u"abc");
  StringLiteralOf upper("'ABC'");
  EXPECT_FALSE(a.Literal.Equals(&upper.Literal));  // case counts
  TzbSqlIntegerLiteral integer(nullptr);
  EXPECT_FALSE(a.Literal.Equals(&integer));
  EXPECT_FALSE(zbSqlErrorText([&] { a.Literal.Assign(integer); }).empty());
  std::vector<TzbSqlNode*> seen;
  a.Literal.Traverse([&](TzbSqlNode* aNode, TObject*) { seen.push_back(aNode); }, nullptr, true);
  EXPECT_EQ(seen, std::vector<TzbSqlNode*>{&a.Literal});
  EXPECT_EQ(zbSqlErrorText([&] { a.Literal.AddIntervalTo(nullptr, 0); }), "Error in statement: Type mismatch");
  EXPECT_EQ(zbSqlErrorText([&] { a.Literal.SubtractIntervalFrom(nullptr, 0); }),
            "Error in statement: Type mismatch");
}

// ---------------------------------------------------------------------------
// Unicode-escape literals

TEST(SqlUnicodeLiteral, EscapeTable) {
  const std::string kSyntax = "Syntax error in Unicode escape sequence";
  const std::string kSingle = "A Unicode escape sequence must be a single character";
  const std::string kInvalid = "Invalid Unicode escape character specified";
  struct Case {
    std::u16string text, escape;
    std::u16string value;
    std::string error;
  };
  const Case cases[] = {
      {u"\\0041", u"", u"A", ""},
      {u"\\+01F600", u"", u"\U0001F600", ""},
      {u"\\+00FFFF", u"", u"\uFFFF", ""},
      {u"\\+10FFFF", u"", u"\U0010FFFF", ""},
      {u"a\\\\b", u"", u"a\\b", ""},
      {u"!0041", u"!", u"A", ""},
      {u"x\u01000041y", u"\u0100", u"xAy", ""},  // any escape from 256 up
      {u"it''s\\0021", u"", u"it's!", ""},
      {u"\\004", u"", u"", kSyntax},
      {u"\\0000", u"", u"", kSyntax},
      {u"\\+110000", u"", u"", kSyntax},
      {u"\\+000000", u"", u"", kSyntax},
      {u"\\+01F60", u"", u"", kSyntax},
      {u"\\00G1", u"", u"", kSyntax},
      {u"ab\\", u"", u"", kSyntax},
      {u"a", u"ab", u"", kSingle},
      {u"a", u"+", u"", kInvalid},
      {u"a", u"'", u"", kInvalid},
      {u"a", u"F", u"", kInvalid},
      {u"a", u"7", u"", kInvalid},
      {u"a", u" ", u"", kInvalid},
      {u"a", u"\t", u"", kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(zbUtf16ToUtf8(c.text) + " UESCAPE " + zbUtf16ToUtf8(c.escape));
    TzbSqlUnicodeLiteral literal(nullptr);
    literal.SetValueStr(c.text);
    if (!c.escape.empty()) literal.SetEscapeStr(c.escape);
    EXPECT_EQ(zbSqlErrorText([&] { EXPECT_EQ(WideValue(literal), c.value); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(literal.GetSize(nullptr), static_cast<int32_t>(c.value.size()));
    } else {
      EXPECT_THROW(literal.GetValue(nullptr), EzbSqlException);
    }
  }
}

TEST(SqlUnicodeLiteral, TokensStreamAndText) {
  TzbSqlTestTokens tokens("U&'!0041' '!0042' UESCAPE '!'");
  TzbSqlUnicodeLiteral literal(nullptr);
  std::vector<PTokenRecord> strings;
  for (int32_t i = 0; i < tokens.Tokens->TokenCount(); ++i)
    if (zbTokenText(tokens[i]).starts_with("'")) strings.push_back(tokens[i]);
  ASSERT_EQ(strings.size(), 3u);
  literal.AddValue(strings[0]);
  literal.AddValue(strings[1]);
  literal.SetEscape(strings[2]);
  EXPECT_EQ(WideValue(literal), u"AB");
  EXPECT_EQ(literal.GetType(nullptr), zbtWideString);
  EXPECT_EQ(literal.EscapeStr(), u"!");
  EXPECT_EQ(literal.ToString(), "'!0041!0042'");

  // Written form and escape survive repeated saving and loading.
  TzbSqlUnicodeLiteral doubled(nullptr);
  doubled.SetValueStr(u"a\\\\b it''s");
  EXPECT_EQ(WideValue(doubled), u"a\\b it's");
  std::unique_ptr<TzbSqlUnicodeLiteral> back = RoundTrip(doubled);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(back);
    EXPECT_EQ(WideValue(*back), u"a\\b it's");
    EXPECT_EQ(back->EscapeStr(), u"\\");
    EXPECT_TRUE(back->Equals(&doubled));
    back->MatchType(nullptr, zbtNullString);
    back = RoundTrip(*back);
  }
  const auto withBang = RoundTrip(literal);
  EXPECT_EQ(WideValue(*withBang), u"AB");
  EXPECT_FALSE(withBang->Equals(&doubled));
  EXPECT_EQ(zbSqlErrorText([&] { literal.MatchType(nullptr, zbtInt32); }),
            "Error in statement: Type mismatch at line 1, pos 3 ['!0041!0042']");
}

// ---------------------------------------------------------------------------
// Integer, float, Boolean and null literals

TEST(SqlIntegerLiteral, TypesTextAndStream) {
  struct Case {
    int64_t value;
    TzbFieldType type;
  };
  const Case cases[] = {{2147483647, zbtInt32}, {2147483648, zbtInt64}, {-2147483647, zbtInt32},
                        {-2147483648LL, zbtInt64}, {0, zbtInt32}, {INT64_MIN, zbtInt64}};
  for (const Case& c : cases) {
    TzbSqlIntegerLiteral literal(nullptr);
    literal.FValue = c.value;
    EXPECT_EQ(literal.GetType(nullptr), c.type) << c.value;
    EXPECT_EQ(literal.GetValue(nullptr).VarType(), varInt64);
    EXPECT_EQ(literal.GetValue(nullptr).AsInt64(), c.value);
    EXPECT_EQ(literal.ToString(), " " + std::to_string(c.value));
    const auto back = RoundTrip(literal);
    EXPECT_EQ(back->FValue, c.value);
    EXPECT_TRUE(back->Equals(&literal));
  }
  TzbSqlIntegerLiteral five(nullptr);
  five.FValue = 5;
  EXPECT_EQ(five.ToString(), " 5");
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlIntegerLiteral");
  for (uint8_t b : {5, 0, 0, 0, 0, 0, 0, 0}) expected.push_back(b);
  EXPECT_EQ(zbSqlNodeBytes(five), expected);
}

TEST(SqlIntegerLiteral, MatchTypeAndTheBooleanOption) {
  TzbSqlIntegerLiteral literal(nullptr);
  literal.FValue = 1;
  for (int t = zbtByte; t <= zbtCurrency; ++t) EXPECT_NO_THROW(literal.MatchType(nullptr, static_cast<TzbFieldType>(t)));
  for (TzbFieldType t : {zbtShortString, zbtNullString, zbtWideString, zbtBCD, zbtFmtBCD})
    EXPECT_NO_THROW(literal.MatchType(nullptr, t));
  for (TzbFieldType t : {zbtDate, zbtGuid, zbtRecRev, zbtChar})
    EXPECT_EQ(zbSqlErrorText([&] { literal.MatchType(nullptr, t); }), "Error in statement: Type mismatch [ 1]");

  const std::string refused =
      "Error in statement: Type mismatch(Boolean is not compatible with integer. Use NONSTRICTASSIGNMENT option for "
      "query if needed.) [ 1]";
  EXPECT_EQ(zbSqlErrorText([&] { literal.MatchType(nullptr, zbtBoolean); }), refused);
  TzbBatchWorld world;
  TzbSqlContext context(world.Proxy.get(), 0, nullptr);
  EXPECT_EQ(zbSqlErrorText([&] { literal.MatchType(&context, zbtBoolean); }), refused);
  ASSERT_EQ(world.Session->esoOptionSet("NONSTRICTASSIGNMENT", "1"), 0u);
  EXPECT_NO_THROW(literal.MatchType(&context, zbtBoolean));
  // The statement's database decides when the literal has one.
  TzbSqlBlock batch(nullptr);
  batch.SetDatabase(world.Proxy.get());
  TzbSqlIntegerLiteral owned(&batch);
  EXPECT_NO_THROW(owned.MatchType(nullptr, zbtBoolean));
}

TEST(SqlFloatLiteral, ConversionEqualityAndStream) {
  TzbSqlTestTokens tokens("1.5 1.5E0 1e5 1E5 1.0 1.00");
  std::vector<std::unique_ptr<TzbSqlFloatLiteral>> literals;
  for (int32_t i = 0; i < tokens.Tokens->TokenCount(); ++i) {
    if (zbTokenText(tokens[i]).empty()) continue;
    literals.push_back(std::make_unique<TzbSqlFloatLiteral>(nullptr));
    literals.back()->SetToken(tokens[i]);
  }
  ASSERT_EQ(literals.size(), 6u);
  const double values[] = {1.5, 1.5, 1e5, 1e5, 1.0, 1.0};
  for (size_t i = 0; i < literals.size(); ++i) {
    TzbSqlFloatLiteral& f = *literals[i];
    EXPECT_EQ(f.GetType(nullptr), zbtDouble);
    EXPECT_EQ(f.GetSize(nullptr), 4);
    EXPECT_EQ(f.GetDecimals(nullptr), 4);
    EXPECT_EQ(f.GetValue(nullptr).VarType(), varDouble);
    EXPECT_EQ(f.GetValue(nullptr).AsDouble(), values[i]);
    EXPECT_EQ(f.ToString(), zbTokenText(tokens[static_cast<int32_t>(i)]));
    const auto back = RoundTrip(f);
    EXPECT_EQ(back->ValueStr(), f.ValueStr());
    EXPECT_EQ(back->GetValue(nullptr).AsDouble(), values[i]);
  }
  EXPECT_TRUE(literals[2]->Equals(literals[3].get()));   // 1e5 and 1E5
  EXPECT_FALSE(literals[4]->Equals(literals[5].get()));  // 1.0 and 1.00
  EXPECT_FALSE(literals[0]->Equals(literals[1].get()));

  TzbSqlFloatLiteral f(nullptr);
  f.SetValueStr("2.5");
  for (TzbFieldType t : {zbtByte, zbtDouble, zbtCurrency, zbtRecRev, zbtBCD, zbtFmtBCD})
    EXPECT_NO_THROW(f.MatchType(nullptr, t));
  for (TzbFieldType t : {zbtBoolean, zbtNullString, zbtDate})
    EXPECT_EQ(zbSqlErrorText([&] { f.MatchType(nullptr, t); }), "Error in statement: Type mismatch [2.5]");
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlFloatLiteral");
  zbPutLString(expected, "2.5");
  EXPECT_EQ(zbSqlNodeBytes(f), expected);
  // A text that does not read gives 0 and is read again at the next use.
  TzbSqlFloatLiteral bad(nullptr);
  bad.SetValueStr("1.5x");
  EXPECT_EQ(bad.GetValue(nullptr).AsDouble(), 0.0);
  bad.SetValueStr("3.25");
  EXPECT_EQ(bad.GetValue(nullptr).AsDouble(), 3.25);
}

TEST(SqlBooleanLiteral, TextMatchAndStream) {
  TzbSqlBooleanLiteral yes(nullptr), no(nullptr), unknown(nullptr);
  yes.FValue = Variant(true);
  no.FValue = Variant(false);
  unknown.FValue = Variant::Null();
  EXPECT_EQ(yes.ToString(), " TRUE");
  EXPECT_EQ(no.ToString(), " FALSE");
  EXPECT_EQ(unknown.ToString(), " NULL");
  EXPECT_TRUE(unknown.GetValue(nullptr).IsNull());
  EXPECT_EQ(yes.GetType(nullptr), zbtBoolean);
  EXPECT_NO_THROW(yes.MatchType(nullptr, zbtBoolean));
  EXPECT_FALSE(zbSqlErrorText([&] { yes.MatchType(nullptr, zbtInt32); }).empty());
  EXPECT_FALSE(yes.Equals(&no));
  EXPECT_TRUE(unknown.Equals(unknown.Clone(nullptr).get()));
  EXPECT_FALSE(unknown.Equals(&no));
  EXPECT_TRUE(RoundTrip(yes)->GetValue(nullptr).AsBoolean());
  EXPECT_FALSE(RoundTrip(no)->GetValue(nullptr).AsBoolean());
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlBooleanLiteral");
  expected.push_back(1);
  EXPECT_EQ(zbSqlNodeBytes(yes), expected);
  // UNKNOWN has no stored form: storing it is refused with its name.
  EXPECT_TRUE(zbContains(zbSqlErrorText([&] { zbSqlNodeBytes(unknown); }), "UNKNOWN"));
  EXPECT_THROW(zbSqlNodeBytes(unknown), EzbInternalSQLException);
}

TEST(SqlNullLiteral, TypeTextAndVisitors) {
  TzbSqlNullLiteral literal(nullptr);
  EXPECT_TRUE(literal.GetValue(nullptr).IsNull());
  EXPECT_EQ(literal.ToString(), "NULL");
  EXPECT_EQ(zbSqlErrorText([&] { literal.GetType(nullptr); }), "Literal NULL cannot be used in this context");
  TzbSqlContext context(nullptr, 0, nullptr);
  EXPECT_EQ(zbSqlErrorText([&] { literal.GetType(&context); }), "Literal NULL cannot be used in this context");
  context.AllowNull = true;
  EXPECT_EQ(literal.GetType(&context), zbtBoolean);
  EXPECT_NO_THROW(literal.MatchType(nullptr, zbtGuid));
  int visits = 0;
  literal.Traverse([&](TzbSqlNode*, TObject*) { ++visits; }, nullptr, true);
  EXPECT_EQ(visits, 0);
  EXPECT_TRUE(literal.Equals(RoundTrip(literal).get()));
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlNullLiteral");
  EXPECT_EQ(zbSqlNodeBytes(literal), expected);
  TzbSqlBooleanLiteral other(nullptr);
  EXPECT_FALSE(literal.Equals(&other));
}

TEST(SqlLiteralRoutines, QuotingAndUpperCase) {
  EXPECT_EQ(zbSqlQuotedWideStr(u"it's"), u"'it''s'");
  EXPECT_EQ(zbSqlQuotedWideStr(u""), u"''");
  EXPECT_EQ(zbSqlUpperCaseInLocale(u"stra\u00DFe", nullptr), u"STRA\u00DFE");  // one to one
  EXPECT_EQ(zbSqlUpperCaseInLocale(u"abc\u00E9", nullptr), u"ABC\u00C9");
  auto locale = zbTestLocale(1033);
  EXPECT_EQ(zbSqlUpperCaseInLocale(u"x", locale.get()), u"X");
  EXPECT_EQ(zbSqlUpperCaseInLocale(u"", locale.get()), u"");
}
