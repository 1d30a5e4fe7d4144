#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zbDateTime.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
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

// ---------------------------------------------------------------------------
// Date, time, timestamp and interval literals

namespace {

// A literal of class T on the first token of aText that begins with aFirst
// (the quoted string after the keyword, or a bracketed binary string).
template <class T>
struct LiteralOn {
  LiteralOn(const std::string& aText, char aFirst = '\'') : Tokens(aText) {
    for (int32_t i = 0; i < Tokens.Tokens->TokenCount(); ++i)
      if (zbTokenText(Tokens[i]).starts_with(std::string(1, aFirst))) {
        Literal.SetToken(Tokens[i]);
        break;
      }
  }
  TzbSqlTestTokens Tokens;
  T Literal{nullptr};
};

TDateTime At(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0, int aSecond = 0, int aMSec = 0) {
  return EncodeDate(aYear, aMonth, aDay) + EncodeTime(aHour, aMinute, aSecond, aMSec);
}

std::string DateText(TDateTime aValue) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", aValue); }

}  // namespace

TEST(SqlDateTimeLiterals, ValuesErrorsTypesAndText) {
  LiteralOn<TzbSqlDateLiteral> date("DATE '2024-02-29'");
  EXPECT_EQ(date.Literal.GetValue(nullptr).VarType(), varDate);
  EXPECT_EQ(DateText(date.Literal.GetValue(nullptr).AsDate()), "2024-02-29 00:00:00.000");
  EXPECT_EQ(date.Literal.ToString(), " DATE '2024-02-29'");
  EXPECT_EQ(date.Literal.GetType(nullptr), zbtDate);
  LiteralOn<TzbSqlTimeLiteral> time("TIME '12:30:15.250'");
  EXPECT_EQ(DateText(time.Literal.GetValue(nullptr).AsDate()), "1899-12-30 12:30:15.250");
  EXPECT_EQ(time.Literal.ToString(), " TIME '12:30:15.250'");
  LiteralOn<TzbSqlTimestampLiteral> stamp("TIMESTAMP '2024-01-31 23:59:59'");
  EXPECT_EQ(DateText(stamp.Literal.GetValue(nullptr).AsDate()), "2024-01-31 23:59:59.000");
  EXPECT_EQ(stamp.Literal.GetType(nullptr), zbtDateTime);

  LiteralOn<TzbSqlDateLiteral> badDate("DATE '2024-02-30'");
  EXPECT_EQ(zbSqlErrorText([&] { badDate.Literal.GetValue(nullptr); }),
            "Error in statement: Syntax error in date literal at line 1, pos 6");
  // Bound through MatchType, a malformed text is reported then.
  EXPECT_EQ(zbSqlErrorText([&] { badDate.Literal.MatchType(nullptr, zbtDate); }),
            "Error in statement: Syntax error in date literal at line 1, pos 6");
  LiteralOn<TzbSqlTimeLiteral> badTime("TIME '24:00:00'");
  EXPECT_EQ(zbSqlErrorText([&] { badTime.Literal.GetValue(nullptr); }),
            "Error in statement: Syntax error in time literal");
  LiteralOn<TzbSqlTimestampLiteral> badStamp("TIMESTAMP '2024-01-31'");
  EXPECT_EQ(zbSqlErrorText([&] { badStamp.Literal.GetValue(nullptr); }),
            "Error in statement: Syntax error in time stamp literal");

  struct Match {
    TzbSqlLiteral* literal;
    TzbFieldType type;
    bool accepted;
  };
  const Match matches[] = {
      {&date.Literal, zbtDate, true},      {&date.Literal, zbtDateTime, true},  {&date.Literal, zbtTime, false},
      {&time.Literal, zbtTime, true},      {&time.Literal, zbtDateTime, true},  {&time.Literal, zbtDate, false},
      {&stamp.Literal, zbtTime, true},     {&stamp.Literal, zbtDateTime, true}, {&stamp.Literal, zbtDate, false},
      {&date.Literal, zbtNullString, false}};
  for (const Match& m : matches) {
    const std::string error = zbSqlErrorText([&] { m.literal->MatchType(nullptr, m.type); });
    EXPECT_EQ(error.empty(), m.accepted) << m.literal->ToString() << " " << m.type << ": " << error;
    if (!m.accepted) {
      EXPECT_TRUE(error.starts_with("Error in statement: Type mismatch at line 1")) << error;
    }
  }
}

TEST(SqlDateTimeLiterals, StreamCopyAndEquality) {
  LiteralOn<TzbSqlTimestampLiteral> stamp("TIMESTAMP '2024-01-31 23:59:59'");
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlTimestampLiteral");
  zbPutLString(expected, "'2024-01-31 23:59:59'");
  EXPECT_EQ(zbSqlNodeBytes(stamp.Literal), expected);
  const auto back = RoundTrip(stamp.Literal);
  EXPECT_TRUE(back->Equals(&stamp.Literal));
  EXPECT_EQ(back->GetValue(nullptr).AsDate(), stamp.Literal.GetValue(nullptr).AsDate());
  const auto copy = stamp.Literal.Clone(nullptr);
  EXPECT_TRUE(copy->Equals(&stamp.Literal));
  // Another class with the same text is neither equal nor assignable.
  TzbSqlDateLiteral date(nullptr);
  date.SetValueStr("'2024-01-31 23:59:59'");
  EXPECT_FALSE(date.Equals(&stamp.Literal));
  EXPECT_FALSE(zbSqlErrorText([&] { date.Assign(stamp.Literal); }).empty());
}

TEST(SqlIntervalLiteral, AmountsByQualifier) {
  struct Case {
    const char* text;
    TzbSqlIntervalDef start, end;
    bool negated;
    TDateTime target;
    const char* added;  // or the error
    const char* subtracted;
  };
  const TDateTime jan31 = At(2024, 1, 31);
  const TDateTime noon = At(2024, 3, 10, 12);
  const Case cases[] = {
      {"'1-6'", iYear, iMonth, false, jan31, "2025-07-31 00:00:00.000", "2022-07-31 00:00:00.000"},
      {"'1'", iMonth, iUnspec, false, jan31, "2024-02-29 00:00:00.000", "2023-12-31 00:00:00.000"},
      {"'2'", iYear, iUnspec, false, At(2024, 2, 29, 6), "2026-02-28 06:00:00.000", "2022-02-28 06:00:00.000"},
      {"'1 02:03:04.5'", iDay, iSecond, false, noon, "2024-03-11 14:03:04.005", "2024-03-09 09:56:55.995"},
      {"'1 02:03:04.500'", iDay, iSecond, false, noon, "2024-03-11 14:03:04.500", "2024-03-09 09:56:55.500"},
      {"'3 4'", iDay, iHour, false, noon, "2024-03-13 16:00:00.000", "2024-03-07 08:00:00.000"},
      {"'1 1:30'", iDay, iMinute, false, noon, "2024-03-11 13:30:00.000", "2024-03-09 10:30:00.000"},
      {"'-5'", iDay, iUnspec, false, noon, "2024-03-15 12:00:00.000", "2024-03-05 12:00:00.000"},
      {"'5'", iDay, iUnspec, true, noon, "2024-03-05 12:00:00.000", "2024-03-15 12:00:00.000"},
      {"'13'", iHour, iUnspec, false, noon, "2024-03-11 01:00:00.000", "2024-03-09 23:00:00.000"},
      {"'10:30'", iHour, iMinute, false, noon, "2024-03-10 22:30:00.000", "2024-03-10 01:30:00.000"},
      {"'1:00:01'", iHour, iSecond, false, noon, "2024-03-10 13:00:01.000", "2024-03-10 10:59:59.000"},
      {"'90'", iMinute, iUnspec, false, noon, "2024-03-10 13:30:00.000", "2024-03-10 10:30:00.000"},
      {"'2:03.5'", iMinute, iSecond, false, noon, "2024-03-10 12:02:03.005", "2024-03-10 11:57:56.995"},
      {"'30.25'", iSecond, iUnspec, false, noon, "2024-03-10 12:00:30.025", "2024-03-10 11:59:29.975"},
      {"'1:30'", iSecond, iUnspec, false, noon,
       "Error in statement: Syntax error in interval literalUse \".\" to specify milliseconds.", nullptr},
      {"'1 6'", iYear, iMonth, false, noon, "Error in statement: Syntax error in interval literal: \"-\" expected",
       nullptr},
      {"'1'", iDay, iHour, false, noon, "Error in statement: Syntax error in interval literal: \" \" expected.",
       nullptr},
      {"'1 2'", iDay, iMinute, false, noon,
       "Error in statement: Syntax error in interval literal: \":\" expected.", nullptr},
      {"'1 2:3'", iDay, iSecond, false, noon,
       "Error in statement: Syntax error in interval literal: \":\" expected.", nullptr},
      {"'1'", iMonth, iDay, false, noon, "Error in statement: Syntax error in interval literal", nullptr},
      {"'1'", iHour, iHour, false, noon, "Error in statement: Syntax error in interval literal", nullptr},
      {"'1'", iUnspec, iUnspec, false, noon, "Error in statement: Syntax error in interval literal", nullptr},
      {"'1x'", iDay, iUnspec, false, noon, "Invalid character in interval literal at line 1, pos 10:x", nullptr},
      // A run of digits too long for any amount wraps and lands outside the
      // calendar: a coded error, never undefined arithmetic.
      {"'99999999999999'", iYear, iUnspec, false, noon, "Invalid argument to date encode", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LiteralOn<TzbSqlIntervalLiteral> interval(std::string("INTERVAL ") + c.text);
    interval.Literal.FStartDef = c.start;
    interval.Literal.FEndDef = c.end;
    interval.Literal.FNegated = c.negated;
    std::string added;
    const std::string error = zbSqlErrorText([&] { added = DateText(interval.Literal.AddIntervalTo(nullptr, c.target)); });
    EXPECT_EQ(error.empty() ? added : error, c.added);
    if (!c.subtracted) continue;
    EXPECT_EQ(DateText(interval.Literal.SubtractIntervalFrom(nullptr, c.target)), c.subtracted);
    // Every evaluation gives the same; the sign flag is never changed.
    EXPECT_EQ(DateText(interval.Literal.AddIntervalTo(nullptr, c.target)), c.added);
    EXPECT_EQ(interval.Literal.FNegated, c.negated);
  }
}

TEST(SqlIntervalLiteral, TypesTextStreamAndTheParameterForm) {
  LiteralOn<TzbSqlIntervalLiteral> interval("INTERVAL '5' DAY");
  interval.Literal.FStartDef = iDay;
  EXPECT_EQ(interval.Literal.GetType(nullptr), zbtInterval);
  EXPECT_EQ(interval.Literal.GetValue(nullptr).AsWideString(), u"");
  EXPECT_NO_THROW(interval.Literal.MatchType(nullptr, zbtDate));
  EXPECT_NO_THROW(interval.Literal.MatchType(nullptr, zbtDateTime));
  EXPECT_TRUE(zbSqlErrorText([&] { interval.Literal.MatchType(nullptr, zbtTime); })
                  .starts_with("Error in statement: Type mismatch at line 1, pos 10"));
  interval.Literal.FNegated = true;
  interval.Literal.FEndDef = iSecond;
  EXPECT_EQ(interval.Literal.ToString(), " INTERVAL - '5' DAY TO SECOND");
  interval.Literal.FEndDef = iUnspec;

  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlIntervalLiteral");
  zbPutInt(expected, iUnspec);
  zbPutInt(expected, iDay);
  zbPutLString(expected, "'5'");
  expected.push_back(1);
  EXPECT_EQ(zbSqlNodeBytes(interval.Literal), expected);
  const auto back = RoundTrip(interval.Literal);
  EXPECT_TRUE(back->Equals(&interval.Literal));
  EXPECT_EQ(back->AddIntervalTo(nullptr, 10), 5);
  // A damaged qualifier is refused as a damaged stream.
  TzbBytes damaged = expected;
  damaged[expected.size() - 1 - 4 - 3 - 4] = 9;  // the start qualifier
  EXPECT_NE(zbSqlErrorText([&] { zbSqlReadBytes(damaged, nullptr); }).find("Incompatible stream"), std::string::npos);

  // INTERVAL ? DAY: the parameter's text is read at every evaluation, and
  // copies keep the parameter.
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  TzbSqlIntervalLiteral parameter(&root);
  parameter.FStartDef = iDay;
  auto value = std::make_unique<TzbTestValueFac>(&parameter, Variant(u"3"), zbtNullString, "?");
  TzbTestValueFac* factor = value.get();
  parameter.SetFactor(std::move(value));
  EXPECT_NO_THROW(parameter.MatchType(nullptr, zbtDate));
  EXPECT_EQ(parameter.AddIntervalTo(nullptr, 10), 13);
  factor->Value = Variant(u"4");
  EXPECT_EQ(parameter.AddIntervalTo(nullptr, 10), 14);
  EXPECT_EQ(parameter.ToString(), " INTERVAL  DAY");
  const auto copy = parameter.Clone(&root);
  EXPECT_TRUE(copy->Equals(&parameter));
  EXPECT_EQ(static_cast<TzbSqlLiteral&>(*copy).AddIntervalTo(nullptr, 10), 14);
  TzbSqlIntervalLiteral plain(nullptr);
  plain.FStartDef = iDay;
  EXPECT_FALSE(plain.Equals(&parameter));
  // The record has no place for the parameter: storing it is refused.
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlNodeBytes(parameter); }),
            "Error in statement: The interval literal INTERVAL ? DAY with a parameter cannot be stored in a routine");
}

// ---------------------------------------------------------------------------
// BLOB and GUID literals

TEST(SqlBlobLiteral, FormsBytesAndRefusals) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  const Case cases[] = {
      {"X'0aFF'", {0x0A, 0xFF}, nullptr},
      {"X'0A' 'FF'", {0x0A, 0xFF}, nullptr},
      {"[0aff]", {0x0A, 0xFF}, nullptr},
      {"[]", {}, nullptr},
      {"X'ABC'", {}, "BLOB literal does not have an even number of characters"},
      {"X''", {}, "BLOB literal can't be empty"},
      {"X'0G'", {}, "Invalid character in BLOB literal: G"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TzbSqlTestTokens tokens(c.text);
    TzbSqlBlobLiteral literal(nullptr);
    // Empty brackets are no token (the tokenizer refuses them); a stored
    // routine can still hold them.
    if (std::string_view(c.text) == "[]") literal.SetValueOldFormatStr("[]");
    for (int32_t i = 0; i < tokens.Tokens->TokenCount(); ++i) {
      const std::string token = zbTokenText(tokens[i]);
      if (token.starts_with("'")) literal.AddValueNewFormat(tokens[i]);
      if (token.starts_with("[")) literal.SetValueOldFormat(tokens[i]);
    }
    const std::string error = zbSqlErrorText([&] { literal.GetValue(nullptr); });
    if (c.error) {
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(literal.GetValue(nullptr).AsBytes(), c.bytes);
    EXPECT_EQ(literal.GetSize(nullptr), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(literal.GetType(nullptr), zbtBlob);
    EXPECT_EQ(literal.ToString(), c.bytes.empty() ? "[]" : "[0AFF]");
    const auto back = RoundTrip(literal);
    EXPECT_TRUE(back->Equals(&literal));
    EXPECT_EQ(back->GetValue(nullptr).AsBytes(), c.bytes);
  }

  // The payload: the joined new format, then the old format.
  TzbSqlTestTokens pieces("X'0A' 'ff'");
  TzbSqlBlobLiteral joined(nullptr);
  joined.AddValueNewFormat(pieces[1]);
  joined.AddValueNewFormat(pieces[2]);
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlBlobLiteral");
  zbPutLString(expected, "'0Aff'");
  zbPutLString(expected, "");
  EXPECT_EQ(zbSqlNodeBytes(joined), expected);

  // Texts from a damaged routine are refused, never read past their end.
  for (const char* stored : {"[0A", "0A]", "[0G]", "[0A1]"}) {
    TzbSqlBlobLiteral damaged(nullptr);
    damaged.SetValueOldFormatStr(stored);
    EXPECT_FALSE(zbSqlErrorText([&] { damaged.GetValue(nullptr); }).empty()) << stored;
  }
}

TEST(SqlGuidLiteral, ValueTextTypeAndStream) {
  LiteralOn<TzbSqlGuidLiteral> guid("GUID '{00000000-0000-0000-0000-00000000000a}'");
  EXPECT_EQ(guid.Literal.ValueStr(), "{00000000-0000-0000-0000-00000000000A}");
  EXPECT_EQ(guid.Literal.GetValue(nullptr).AsWideString(), u"{00000000-0000-0000-0000-00000000000A}");
  EXPECT_EQ(guid.Literal.ToString(), " GUID '{00000000-0000-0000-0000-00000000000A}'");
  LiteralOn<TzbSqlGuidLiteral> upper("GUID '{00000000-0000-0000-0000-00000000000A}'");
  EXPECT_TRUE(guid.Literal.Equals(&upper.Literal));
  EXPECT_NO_THROW(guid.Literal.MatchType(nullptr, zbtGuid));
  EXPECT_TRUE(zbSqlErrorText([&] { guid.Literal.MatchType(nullptr, zbtNullString); })
                  .starts_with("Error in statement: Type mismatch"));
  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlGuidLiteral");
  zbPutLString(expected, "{00000000-0000-0000-0000-00000000000A}");
  EXPECT_EQ(zbSqlNodeBytes(guid.Literal), expected);
  EXPECT_TRUE(RoundTrip(guid.Literal)->Equals(&guid.Literal));

  for (const char* text : {"GUID '00000000-0000-0000-0000-00000000000A'", "GUID '{0000}'",
                           "GUID '{00000000-0000-0000-0000-00000000000G}'", "GUID ''"}) {
    LiteralOn<TzbSqlGuidLiteral> bad(text);
    EXPECT_FALSE(zbSqlErrorText([&] { bad.Literal.GetValue(nullptr); }).empty()) << text;
  }
}

// ---------------------------------------------------------------------------
// Literal defaults of locals

TEST(SqlLiteralDefaults, LocalsTakeTheLiteralsValueThroughTheInstalledReader) {
  TzbSqlIntegerLiteral integer(nullptr);
  integer.FValue = 42;
  StringLiteralOf text("'it''s'");
  TzbSqlNullLiteral null(nullptr);
  TzbSqlBooleanLiteral boolean(nullptr);
  boolean.FValue = Variant(true);
  struct Case {
    const char* name;
    TzbSqlNode* literal;
    Variant expected;
  };
  const Case cases[] = {
      {"i", &integer, Variant(int64_t{42})},
      {"s", &text.Literal, Variant(u"it's")},
      {"z", &null, Variant::Null()},
      {"b", &boolean, Variant(true)},
  };
  std::vector<std::unique_ptr<TzbSqlParmDef>> defs;
  TzbFastStringListIC list(dupError);
  for (const Case& c : cases) {
    auto def = std::make_unique<TzbSqlParmDef>();
    def->NameStr = c.name;
    def->DefaultType = dtLiteral;
    def->DefaultValue = c.literal;
    list.AddObject(c.name, def.get());
    defs.push_back(std::move(def));
  }
  TzbSqlContext context(nullptr, 0, nullptr);
  context.DefineLocals(list);
  for (const Case& c : cases) {
    const Variant value = context.GetValue(c.name);
    EXPECT_EQ(value.VarType(), c.expected.VarType()) << c.name;
    EXPECT_TRUE(c.expected.IsNull() ? value.IsNull() : VarSameValue(value, c.expected)) << c.name;
  }
  // SET then the default again: the literal is read anew.
  context.SetValue("i", Variant(int32_t{1}), nullptr);
  context.SetToDefault("i");
  EXPECT_EQ(context.GetValue("i").AsInt64(), 42);

  // A default node that is no literal is refused, not read as one.
  TzbSqlBlock batch(nullptr);
  TzbSqlColumn column(&batch);
  auto odd = std::make_unique<TzbSqlParmDef>();
  odd->NameStr = "c";
  odd->DefaultType = dtLiteral;
  odd->DefaultValue = &column;
  TzbFastStringListIC oddList(dupError);
  oddList.AddObject("c", odd.get());
  TzbSqlContext other(nullptr, 0, nullptr);
  EXPECT_EQ(zbSqlErrorText([&] { other.DefineLocals(oddList); }),
            "Error in statement: Method not implemented:literal default values");
}
