// CAST: the conversions of every value kind to the target types with their
// exact errors, Null, folding, type matching, the result locale, copies,
// text and the versioned stream payload.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllUtils.h"
#include "platform/zbBcd.h"
#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

// The parent for every tree built here. Both objects are function statics, created on the first
// call and then shared by the tests. The log comes first because the root keeps a pointer to it,
// and statics are destroyed in reverse order.
TzbSqlNode* CastRoot() {
  static TzbCallLog log;
  static TzbFakeStatement root(nullptr, &log, "root");
  return &root;
}

// CAST(v AS type) with v a value factor of aArgType.
struct CastFixture {
  // Target type, size and decimals are set before the argument is attached, and nothing is
  // evaluated here, so a bad combination such as DECIMAL(2,4) only shows when a test calls
  // GetValue. Value is taken before the expression is moved into the node; the move passes on
  // ownership without relocating the object, so the pointer stays good.
  CastFixture(Variant aValue, TzbFieldType aArgType, TzbFieldType aTarget, int32_t aSize = 0,
              int32_t aDecimals = 0)
      : Node(std::make_unique<TzbSqlsfCast>(CastRoot())) {
    Node->SetDataType(aTarget);
    Node->SetSize(aSize);
    Node->SetDecimalPlaces(aDecimals);
    auto expression = std::make_unique<TzbSqlSimpleExpression>(Node.get());
    Value = zbTestAddValue(*zbTestAddTerm(*expression), std::move(aValue), aArgType);
    Node->SetExp(std::move(expression));
  }

  std::unique_ptr<TzbSqlsfCast> Node;
  // Not owned: it points into the expression that Node holds and is valid only as long as Node
  // keeps that expression. Tests use it to mark the argument constant, give it a locale or count
  // its evaluations.
  TzbTestValueFac* Value;
};

// Builds expression, term, factor and integer literal from the outside in, because each
// constructor needs its parent, then hands each child to its owner. The stream test uses these
// real literal nodes so that the argument can be written, read back and evaluated.
std::unique_ptr<TzbSqlSimpleExpression> IntLiteralExpression(TzbSqlNode* aParent, int64_t aValue) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbSqlTerm* term = zbTestAddTerm(*expression);
  auto factor = std::make_unique<TzbSqlFacLit>(term);
  auto literal = std::make_unique<TzbSqlIntegerLiteral>(factor.get());
  literal->FValue = aValue;
  factor->SetChild(std::move(literal));
  term->AddFactor(std::move(factor));
  return expression;
}

// Writes the string form of the stream: a 32-bit count of UTF-16 units, not bytes, then each unit
// low byte first. "en_US" gives the count 5 and then ten bytes starting 65 00 6E 00 in hex.
void PutWString(TzbBytes& aBytes, const std::u16string& aText) {
  zbPutInt(aBytes, static_cast<int32_t>(aText.size()));
  for (char16_t unit : aText) {
    aBytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    aBytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

// One row of the conversion table. A non-empty Error makes the row a failure case, and Expected is
// then ignored.
struct CastCase {
  const char* Name;
  // Currency values are given in ten-thousandths, so FromCurrency(-27500) is -2.75 and
  // FromCurrency(25000) is 2.5.
  Variant Value;
  TzbFieldType ArgType;
  TzbFieldType Target;
  int32_t Size;
  // The scale for decimal targets. For zbtNullString it separates the two text forms: with 0 the
  // number 12 in size 5 stays "12", with 1 the text "ab" in size 5 is padded to "ab   ".
  int32_t Decimals;
  Variant Expected;  // compared by kind and value when Error is empty
  std::string Error;
};

TEST(SqlCast, ConversionsTable) {
  const std::string invalid = "Error in statement: Invalid cast";
  const std::string truncated = invalid + " string data truncation";
  // A date-time counts days, with the time as the fraction, so this is a whole number and may6 +
  // 0.5 is noon of the same day.
  const TDateTime may6 = EncodeDate(2024, 5, 6);
  // Several rows pin cutting rather than rounding: 2.9 gives 2, -2.9 gives -2, and 123.456 AS
  // DECIMAL(5,2) gives 1234500 ten-thousandths, which is 123.45. DECIMAL(5,2) leaves three digits
  // before the point, so 1234.5 overflows. Null passes even where the target is invalid, as in
  // DECIMAL(2,4). Text that is too long is cut silently, while numbers, booleans and dates that do
  // not fit raise the truncation error. A double as a date keeps its whole days, 5.75 giving 5; as
  // a time it keeps the fraction, 5.25 giving 0.25.
  const CastCase cases[] = {
      {"2.9 AS INT", Variant(2.9), zbtDouble, zbtInt32, 0, 0, Variant(int32_t{2}), ""},
      {"-2.9 AS INT", Variant(-2.9), zbtDouble, zbtInt32, 0, 0, Variant(int32_t{-2}), ""},
      {"255 AS TINYINT", Variant(int32_t{255}), zbtInt32, zbtByte, 0, 0, Variant(uint8_t{255}), ""},
      {"256 AS TINYINT", Variant(int32_t{256}), zbtInt32, zbtByte, 0, 0, Variant(),
       "Range error while casting: byte value out of range:256"},
      {"-1 AS TINYINT", Variant(int32_t{-1}), zbtInt32, zbtByte, 0, 0, Variant(),
       "Range error while casting: byte value out of range:-1"},
      {"-128 AS SHORTINT", Variant(int32_t{-128}), zbtInt32, zbtInt8, 0, 0, Variant(int8_t{-128}),
       ""},
      {"-129 AS SHORTINT", Variant(int32_t{-129}), zbtInt32, zbtInt8, 0, 0, Variant(),
       "Range error while casting: shortint value out of range:-129"},
      {"70000 AS WORD", Variant(int32_t{70000}), zbtInt32, zbtWord16, 0, 0, Variant(),
       "Range error while casting: word value out of range:70000"},
      {"4294967295 AS DWORD", Variant(int64_t{4294967295LL}), zbtInt64, zbtWord32, 0, 0,
       Variant(4294967295.0), ""},
      {"-1 AS DWORD", Variant(int32_t{-1}), zbtInt32, zbtWord32, 0, 0, Variant(),
       "Range error while casting: dword value out of range:-1"},
      {"2^31 AS INT", Variant(int64_t{2147483648LL}), zbtInt64, zbtInt32, 0, 0, Variant(),
       "Range error while casting: integer value out of range:2147483648"},
      {"1e30 AS LARGEINT", Variant(1e30), zbtDouble, zbtInt64, 0, 0, Variant(), invalid},
      {"'42' AS SMALLINT", Variant(u"42"), zbtWideString, zbtInt16, 0, 0, Variant(int16_t{42}), ""},
      {"'abc' AS INT", Variant(u"abc"), zbtWideString, zbtInt32, 0, 0, Variant(),
       "'abc' is not a valid integer value"},
      {"TRUE AS INT", Variant(true), zbtBoolean, zbtInt32, 0, 0, Variant(int32_t{1}), ""},
      {"money AS INT", Variant::FromCurrency(-27500), zbtCurrency, zbtInt32, 0, 0,
       Variant(int32_t{-2}), ""},
      {"0.0 AS BOOL", Variant(0.0), zbtDouble, zbtBoolean, 0, 0, Variant(false), ""},
      {"'true' AS BOOL", Variant(u"true"), zbtWideString, zbtBoolean, 0, 0, Variant(true), ""},
      {"'yes' AS BOOL", Variant(u"yes"), zbtWideString, zbtBoolean, 0, 0, Variant(), invalid},
      {"date AS BOOL", Variant::FromDate(may6), zbtDate, zbtBoolean, 0, 0, Variant(), invalid},
      {"'1.5' AS DOUBLE", Variant(u"1.5"), zbtWideString, zbtDouble, 0, 0, Variant(1.5), ""},
      {"'1,5' AS DOUBLE", Variant(u"1,5"), zbtWideString, zbtDouble, 0, 0, Variant(),
       "'1,5' is not a valid floating point value"},
      {"0.1 AS FLOAT", Variant(0.1), zbtDouble, zbtSingle, 0, 0, Variant(static_cast<double>(0.1f)),
       ""},
      {"1e300 AS FLOAT", Variant(1e300), zbtDouble, zbtSingle, 0, 0, Variant(), invalid},
      {"123.456 AS DECIMAL(5,2)", Variant(123.456), zbtDouble, zbtBCD, 5, 2,
       Variant::FromCurrency(1234500), ""},
      {"1234.5 AS DECIMAL(5,2)", Variant(1234.5), zbtDouble, zbtBCD, 5, 2, Variant(),
       "BCD overflow"},
      {"1 AS DECIMAL(2,2)", Variant(int32_t{1}), zbtInt32, zbtBCD, 2, 2, Variant(),
       "DECIMAL precision must be greater than scale"},
      {"1 AS DECIMAL(2,4)", Variant(int32_t{1}), zbtInt32, zbtBCD, 2, 4, Variant(),
       "DECIMAL precision must be greater than scale"},
      {"NULL AS DECIMAL(2,4)", Variant::Null(), zbtInt32, zbtBCD, 2, 4, Variant::Null(), ""},
      {"2.5 AS MONEY", Variant(2.5), zbtDouble, zbtCurrency, 16, 4, Variant::FromCurrency(25000),
       ""},
      {"'2024-02-30' AS DATE", Variant(u"2024-02-30"), zbtWideString, zbtDate, 0, 0, Variant(),
       "Error in statement: Cast error: The string \"2024-02-30\" does not represent a valid SQL "
       "date"},
      {"quoted AS DATE", Variant(u"'2024-02-29'"), zbtWideString, zbtDate, 0, 0,
       Variant(EncodeDate(2024, 2, 29)), ""},
      {"5.75 AS DATE", Variant(5.75), zbtDouble, zbtDate, 0, 0, Variant::FromDate(5), ""},
      {"1.5f AS DATE", Variant(1.5f), zbtSingle, zbtDate, 0, 0, Variant(), invalid},
      {"5 AS TIME", Variant(int32_t{5}), zbtInt32, zbtTime, 0, 0, Variant(), invalid},
      {"5.25 AS TIME", Variant(5.25), zbtDouble, zbtTime, 0, 0, Variant::FromDate(0.25), ""},
      {"'25:00:00' AS TIME", Variant(u"25:00:00"), zbtWideString, zbtTime, 0, 0, Variant(),
       "Error in statement: Cast error: The string \"25:00:00\" does not represent a valid SQL "
       "time"},
      {"'2024-01-02 03:04' AS TIMESTAMP", Variant(u"2024-01-02 03:04"), zbtWideString, zbtDateTime,
       0, 0, Variant(),
       "Error in statement: Cast error: The string \"2024-01-02 03:04\" does not represent a "
       "valid SQL timestamp"},
      {"12 AS VARCHAR(5)", Variant(int32_t{12}), zbtInt32, zbtNullString, 5, 0, Variant(u"12"), ""},
      {"123456 AS VARCHAR(5)", Variant(int32_t{123456}), zbtInt32, zbtNullString, 5, 0, Variant(),
       truncated},
      {"'abcdef' AS VARCHAR(3)", Variant(u"abcdef"), zbtWideString, zbtNullString, 3, 0,
       Variant(u"abc"), ""},
      {"1.5 AS CHAR(5)", Variant(1.5), zbtDouble, zbtNullString, 5, 1, Variant(u"1.5  "), ""},
      {"'ab' AS CHAR(5)", Variant(u"ab"), zbtWideString, zbtNullString, 5, 1, Variant(u"ab   "),
       ""},
      {"'abcdefg' AS CHAR(5)", Variant(u"abcdefg"), zbtWideString, zbtNullString, 5, 1,
       Variant(u"abcde"), ""},
      {"TRUE AS VARCHAR(3)", Variant(true), zbtBoolean, zbtNullString, 3, 0, Variant(), truncated},
      {"FALSE AS NVARCHAR(9)", Variant(false), zbtBoolean, zbtWideString, 9, 0, Variant(u"FALSE"),
       ""},
      {"12 AS TEXT", Variant(int32_t{12}), zbtInt32, zbtBlobMemo, 0, 0, Variant(), truncated},
      {"date AS VARCHAR(20)", Variant::FromDate(may6), zbtDate, zbtNullString, 20, 0,
       Variant(u"DATE'2024-05-06'"), ""},
      {"date AS VARCHAR(10)", Variant::FromDate(may6), zbtDate, zbtNullString, 10, 0, Variant(),
       truncated},
      {"time AS VARCHAR(20)", Variant::FromDate(EncodeTime(10, 5, 6, 0)), zbtTime, zbtNullString,
       20, 0, Variant(u"TIME'10:05:06'"), ""},
      {"timestamp AS VARCHAR(40)", Variant::FromDate(may6 + 0.5), zbtDateTime, zbtNullString, 40, 0,
       Variant(u"TIMESTAMP'2024-05-06 12:00:00'"), ""},
      {"decimal AS VARCHAR(3)", Variant(StrToBcd("12.345")), zbtBCD, zbtNullString, 3, 0, Variant(),
       truncated},
      {"decimal AS VARCHAR(9)", Variant(StrToBcd("12.345")), zbtFmtBCD, zbtNullString, 9, 0,
       Variant(u"12.345"), ""},
      {"1.5e-7 AS VARCHAR(20)", Variant(1.5e-7), zbtDouble, zbtNullString, 20, 0,
       Variant(u"1.5E-0007"), ""},
      {"1 AS BYTEARRAY(4)", Variant(int32_t{1}), zbtInt32, zbtByteArray, 4, 0, Variant(), invalid},
      {"NULL AS BYTEARRAY(4)", Variant::Null(), zbtInt32, zbtByteArray, 4, 0, Variant::Null(), ""},
      {"1 AS INTERVAL", Variant(int32_t{1}), zbtInt32, zbtInterval, 0, 0, Variant(), invalid},
      {"text AS BLOB", Variant(u"ab"), zbtWideString, zbtBlob, 0, 0, Variant(), invalid},
      {"bytes AS BLOB", Variant(std::vector<uint8_t>{1, 2}), zbtBlob, zbtBlob, 0, 0,
       Variant(std::vector<uint8_t>{1, 2}), ""},
      {"text AS GUID", Variant(u"{x}"), zbtWideString, zbtGuid, 0, 0, Variant(u"{x}"), ""},
      {"8-bit text AS GUID", Variant::FromAnsiString("{x}"), zbtNullString, zbtGuid, 0, 0,
       Variant(), invalid},
  };
  // Each row gets a fresh node, so no result or setting of one conversion can reach the next.
  for (const CastCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CastFixture cast(c.Value, c.ArgType, c.Target, c.Size, c.Decimals);
    if (!c.Error.empty()) {
      // The whole message is compared, so prefixes count too: range errors and invalid numbers
      // come without "Error in statement", which invalid casts do carry.
      EXPECT_EQ(zbSqlErrorText([&] { cast.Node->GetValue(nullptr); }), c.Error);
      continue;
    }
    Variant result;
    // An ASSERT, because the checks below need a result; a throw here ends the whole test, not
    // just this row.
    ASSERT_NO_THROW(result = cast.Node->GetValue(nullptr));
    // The kind is checked on its own because it is part of the contract: 4294967295 AS DWORD must
    // come back as a double although the argument was a 64-bit integer.
    EXPECT_EQ(result.VarType(), c.Expected.VarType());
    // Byte arrays are compared by content through AsBytes. For Null the kind check above already
    // says everything.
    if (result.IsArray()) {
      EXPECT_EQ(result.AsBytes(), c.Expected.AsBytes());
    } else if (!result.IsNull()) {
      EXPECT_TRUE(VarSameValue(result, c.Expected)) << result.AsString();
    }
    // The declared type is the target even when the value is held differently: DECIMAL(5,2) yields
    // a currency value but still reports zbtBCD, and a Null result reports its target as well.
    EXPECT_EQ(cast.Node->GetType(nullptr), c.Target);
  }
}

// A string from a statement shown in an error carries no exception data:
// its markers are shown escaped, never read as custom information, also
// once the error is converted for a client and raised again there.
TEST(SqlCast, StatementTextInAnErrorAddsNoData) {
  struct Case {
    std::u16string Text;
    std::string Shown;  // the string as the error shows it
  };
  // A backslash goes between "<" and "[" where an opening marker starts; closing markers stay as
  // they are. The fourth text has doubled brackets, and only the inner "<[" pair is split. The
  // last is already escaped and must not gain a second backslash.
  const Case cases[] = {
      {u"<[--!OSError=5!--]>", "<\\[--!OSError=5!--]>"},
      {u"a<[--!\u00FEAction=x\u00FE!--]>b", "a<\\[--!\u00FEAction=x\u00FE!--]>b"},
      {u"<[!Org!]><[--!x=y", "<\\[!Org!]><\\[--!x=y"},
      {u"<<[[--!x=y!--]>", "<<\\[[--!x=y!--]>"},
      {u"<\\[--!x=y!--]>", "<\\[--!x=y!--]>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Shown);
    CastFixture cast(Variant(c.Text), zbtWideString, zbtDate);
    const std::string expected =
        "Error in statement: Cast error: The string \"" + c.Shown + "\" does not represent a valid SQL date";
    // Keeps the exception alive after the catch block ends, so that it can be converted below.
    std::exception_ptr failure;
    try {
      cast.Node->GetValue(nullptr);
    } catch (const EzbBaseException& e) {
      EXPECT_EQ(e.GetErrorString(), expected);
      EXPECT_FALSE(e.HasCustomInfos());
      failure = std::current_exception();
    }
    // Still null if GetValue did not throw, so this also proves that the cast failed.
    ASSERT_TRUE(failure);
    // The conversion has to come first: the next call fetches the text it left behind, and code
    // and text together rebuild the error as the receiving side would.
    const uint32_t code = zbConvertException(failure);
    uint32_t lastCode = 0;
    std::string sent;
    EzbBaseException::GetLastConvertedException(lastCode, sent);
    EzbBaseException received(code, sent);
    // A search rather than an equality test, since the rebuilt error may carry more text around
    // the original message.
    EXPECT_NE(received.GetErrorString().find(expected), std::string::npos)
        << received.GetErrorString();
    // These are the keys that the texts above try to plant: OSError in the first, Action in the
    // second and x in the other three.
    EXPECT_EQ(received.GetCustomInfos().Value("OSError"), "");
    EXPECT_EQ(received.GetCustomInfos().Value("Action"), "");
    EXPECT_EQ(received.GetCustomInfos().Value("x"), "");
  }
}

TEST(SqlCast, DecimalTargetsAndErrorKinds) {
  // FMTBCD gives the DECIMAL value of the same precision and scale, held as
  // a decimal.
  CastFixture fmt(Variant(123.456), zbtDouble, zbtFmtBCD, 5, 2);
  const Variant value = fmt.Node->GetValue(nullptr);
  // Checked before AsBcd is used. The table row with zbtBCD gives a currency value for the same
  // input, so the kind is what sets FMTBCD apart.
  ASSERT_EQ(value.VarType(), varBcd);
  EXPECT_EQ(BcdToStr(value.AsBcd()), "123.45");
  // With five digits, two of them after the point, the largest value is 999.99, and FMTBCD keeps
  // to that limit as well.
  CastFixture fmtOverflow(Variant(1234.5), zbtDouble, zbtFmtBCD, 5, 2);
  EXPECT_EQ(zbSqlErrorText([&] { fmtOverflow.Node->GetValue(nullptr); }), "BCD overflow");

  // The overflow is the coded engine error.
  CastFixture overflow(Variant(1234.5), zbtDouble, zbtBCD, 5, 2);
  // Caught by hand because the helper yields only the text and the code is wanted here. Without
  // the ADD_FAILURE a cast that succeeds would pass unnoticed.
  try {
    overflow.Node->GetValue(nullptr);
    ADD_FAILURE() << "no overflow";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 9985u);
  }
  // The location of the CAST goes into its cast errors.
  TzbSqlTestTokens tokens("SELECT CAST(1 AS BYTEARRAY(4))");
  CastFixture located(Variant(int32_t{1}), zbtInt32, zbtByteArray, 4);
  // Tokens count from 0, so this is CAST. "SELECT " fills positions 1 to 7, which puts it at
  // position 8. A node without a location, as in the table, gives the same message without the
  // suffix.
  located.Node->SetLocation(tokens[1]);
  EXPECT_EQ(zbSqlErrorText([&] { located.Node->GetValue(nullptr); }),
            "Error in statement: Invalid cast at line 1, pos 8");
}

TEST(SqlCast, TimeBecomesTodayAndNullNeverFails) {
  // Static so that the lambda can use it without a capture.
  static const TDateTime kNow = EncodeDate(2025, 3, 4) + EncodeTime(17, 0, 0, 0);
  // The clock is replaced for all code that asks for the current time, so the previous source is
  // kept and put back once the value has been read.
  const TzbNowSource previous = zbSetNowSource([] { return kNow; });
  CastFixture cast(Variant::FromDate(EncodeTime(10, 0, 0, 0)), zbtTime, zbtDateTime);
  // The argument has no date part, so today's date is added to its 10:00. The 17:00 of the clock
  // must not show in the result.
  EXPECT_DOUBLE_EQ(cast.Node->GetValue(nullptr).AsDate(),
                   EncodeDate(2025, 3, 4) + EncodeTime(10, 0, 0, 0));
  zbSetNowSource(previous);
  // A date-time with a date is kept; a text is read in the ISO form.
  CastFixture kept(Variant::FromDate(EncodeDate(2020, 1, 1) + 0.25), zbtDateTime, zbtDateTime);
  // A quarter of a day is 06:00; neither the date nor the time may change.
  EXPECT_DOUBLE_EQ(kept.Node->GetValue(nullptr).AsDate(), EncodeDate(2020, 1, 1) + 0.25);

  // CAST(NULL AS ...) has no argument: Null, not deterministic, never typed
  // against anything.
  TzbSqlsfCast bare(CastRoot());
  // Precision 2 with scale 4 is refused for a real value, so this shows that Null is returned
  // before the target is checked.
  bare.SetDataType(zbtBCD);
  bare.SetSize(2);
  bare.SetDecimalPlaces(4);
  EXPECT_TRUE(bare.GetValue(nullptr).IsNull());
  // The two answers differ on purpose: the node has a static value, yet it does not count as
  // deterministic.
  EXPECT_FALSE(bare.IsDeterministic(nullptr, false));
  EXPECT_TRUE(bare.HasStaticValue(nullptr));
  EXPECT_EQ(bare.ToString(), " CAST(NULL AS  DECIMAL(2, 4) )");
}

TEST(SqlCast, FoldingTypeMatchingAndLocale) {
  CastFixture folded(Variant(int32_t{7}), zbtInt32, zbtNullString, 5);
  // Must be set before the first GetValue, because that call decides whether the result is folded.
  folded.Value->Static = true;
  EXPECT_EQ(folded.Node->GetValue(nullptr).AsString(), "7");
  EXPECT_EQ(folded.Node->GetValue(nullptr).AsString(), "7");
  // Two reads but one evaluation: the second came from the folded result.
  EXPECT_EQ(folded.Value->Evaluations, 1);

  // A constant that cannot convert fails when folded and each time after.
  CastFixture failing(Variant(int32_t{256}), zbtInt32, zbtByte);
  failing.Value->Static = true;
  const std::string range = "Range error while casting: byte value out of range:256";
  EXPECT_EQ(zbSqlErrorText([&] { failing.Node->GetValue(nullptr); }), range);
  // A failed fold must leave no static value behind, otherwise the next call would return an empty
  // result instead of raising the error again.
  EXPECT_FALSE(failing.Node->HasStaticValue(nullptr));
  EXPECT_EQ(zbSqlErrorText([&] { failing.Node->GetValue(nullptr); }), range);

  // Numbers match numbers, dates dates, texts texts and BLOBs.
  CastFixture toInt(Variant(1.5), zbtDouble, zbtInt32);
  // What counts is the target, not the argument: this CAST takes a double, and so does the text
  // CAST below, which nevertheless matches a BLOB.
  EXPECT_NO_THROW(toInt.Node->MatchType(nullptr, zbtFmtBCD));
  // The message quotes the node's own text, in which the test value appears as v.
  EXPECT_EQ(zbSqlErrorText([&] { toInt.Node->MatchType(nullptr, zbtNullString); }),
            "Error in statement: Type mismatch [ CAST( v AS  INT )]");
  CastFixture toText(Variant(1.5), zbtDouble, zbtWideString, 8);
  EXPECT_NO_THROW(toText.Node->MatchType(nullptr, zbtBlob));
  EXPECT_ANY_THROW(toText.Node->MatchType(nullptr, zbtDate));
  CastFixture toDate(Variant(1.5), zbtDouble, zbtDate);
  EXPECT_NO_THROW(toDate.Node->MatchType(nullptr, zbtDateTime));
  EXPECT_ANY_THROW(toDate.Node->MatchType(nullptr, zbtGuid));

  // Without a locale of its own the result has the argument's.
  auto argumentLocale = zbTestLocale(1031);
  // The node gets a plain pointer; argumentLocale stays the owner and has to outlive the lookups
  // below.
  toText.Value->Locale = argumentLocale.get();
  EXPECT_EQ(toText.Node->GetLocaleDesc(nullptr), argumentLocale.get());
  // With one, a descriptor of its own, kept.
  toText.Node->SetLocale(1033);
  // Locale, code page and flags are all in place before the next GetLocaleDesc, since the
  // descriptor made there is kept and handed out again.
  toText.Node->SetCodePage(1252);
  auto flags = std::make_unique<TzbSqlCompareFlags>(toText.Node.get());
  flags->FIgnoreSymbols = true;
  toText.Node->SetCompareFlags(std::move(flags));
  TzbLocaleDescriptor* own = toText.Node->GetLocaleDesc(nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, argumentLocale.get());
  EXPECT_EQ(own->Locale(), 1033u);
  EXPECT_EQ(own->OverrideStorageCodepage(), 1252);
  EXPECT_TRUE(own->IgnoreSymbols());
  // A flag that was not set stays off, so the flags are carried over one by one.
  EXPECT_FALSE(own->IgnoreWidth());
  // The same pointer again: callers may hold on to it, and no second descriptor is made.
  EXPECT_EQ(toText.Node->GetLocaleDesc(nullptr), own);
}

TEST(SqlCast, CopiesEqualityAndStream) {
  TzbSqlsfCast cast(CastRoot());
  cast.SetDataType(zbtWideString);
  cast.SetSize(10);
  cast.SetExp(IntLiteralExpression(&cast, 7));
  // Names and ids are both given, so nothing has to be looked up and the expected bytes below are
  // fixed by this test alone.
  cast.SetCharacterSetStr("WIN1252");
  cast.SetCodePage(1252);
  cast.SetCollationNameStr("en_US");
  cast.SetLocale(1033);
  auto flags = std::make_unique<TzbSqlCompareFlags>(&cast);
  flags->FIgnoreWidth = true;
  cast.SetCompareFlags(std::move(flags));
  // Only type and size appear in the text; character set, collation, locale and flags do not.
  EXPECT_EQ(cast.ToString(), " CAST( 7 AS  NVARCHAR(10) )");
  EXPECT_EQ(cast.GetTitle(false), "CAST");

  std::unique_ptr<TzbSqlNode> copy = cast.Clone(CastRoot());
  auto& copied = static_cast<TzbSqlsfCast&>(*copy);
  EXPECT_TRUE(copied.Equals(&cast));
  // The copy is deep: it has an argument of its own whose parent is the copy. A shared argument
  // would have two owners.
  EXPECT_NE(copied.Exp(), cast.Exp());
  EXPECT_EQ(copied.Exp()->Parent(), &copied);
  EXPECT_EQ(copied.CollationNameStr(), "en_US");
  // Names compare without regard to case; compare flags must be identical.
  copied.SetCollationNameStr("EN_us");
  EXPECT_TRUE(copied.Equals(&cast));
  // The copy also has flags of its own. The original keeps its width flag, which the stream bytes
  // below rely on.
  copied.CompareFlags()->FIgnoreWidth = false;
  EXPECT_FALSE(copied.Equals(&cast));
  EXPECT_EQ(zbSqlErrorText([&] { cast.Assign(TzbSqlTerm(CastRoot())); }),
            "TzbSqlTerm not compatible with TzbSqlsfCast");

  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlsfCast");
  // The largest 32-bit integer marks the versioned layout. The older layout has the type in this
  // place, so the marker must be a number that can never be a type. The layout number, 1, follows
  // it.
  zbPutInt(expected, 2147483647);
  zbPutInt(expected, 1);
  zbPutInt(expected, zbtWideString);
  // The decimal places, 0 here.
  zbPutInt(expected, 0);
  // Says that an argument follows; a CAST(NULL AS ...) has 0 here and no child record.
  expected.push_back(1);
  const TzbBytes argument = zbSqlNodeBytes(*cast.Exp());
  expected.insert(expected.end(), argument.begin(), argument.end());
  zbPutInt(expected, 10);
  PutWString(expected, u"WIN1252");
  zbPutInt(expected, 1252);
  PutWString(expected, u"en_US");
  zbPutInt(expected, 1033);
  // Says that compare flags follow, one byte for each flag.
  expected.push_back(1);
  for (uint8_t flag : {0, 0, 0, 1, 0})
    expected.push_back(flag);  // kana, non-space, symbols, width, sort
  EXPECT_EQ(zbSqlNodeBytes(cast), expected);

  std::unique_ptr<TzbSqlNode> back = zbSqlReadBytes(expected, CastRoot());
  // Guards the static_cast below and shows that the class name in the header selects the node to
  // create.
  ASSERT_NE(dynamic_cast<TzbSqlsfCast*>(back.get()), nullptr);
  EXPECT_TRUE(back->Equals(&cast));
  // Evaluating the node read back shows that the argument tree was restored too, not just the
  // fields of the CAST.
  EXPECT_EQ(static_cast<TzbSqlsfCast&>(*back).GetValue(nullptr).AsString(), "7");

  // The older layout starts with the type and stops after the size.
  TzbBytes older;
  zbPutHeader(older, "TzbSqlsfCast");
  // A real type stands where the versioned layout has its marker, and that is how the reader tells
  // the two apart.
  zbPutInt(older, zbtInt32);
  zbPutInt(older, 0);
  older.push_back(1);
  older.insert(older.end(), argument.begin(), argument.end());
  zbPutInt(older, 4);
  std::unique_ptr<TzbSqlNode> old = zbSqlReadBytes(older, CastRoot());
  auto& oldCast = static_cast<TzbSqlsfCast&>(*old);
  EXPECT_EQ(oldCast.DataType(), zbtInt32);
  EXPECT_EQ(oldCast.Size(), 4);
  // The older layout has none of these fields, so they keep their defaults. The ids are 0, not the
  // -1 of a name that could not be resolved.
  EXPECT_EQ(oldCast.CharacterSetStr(), "");
  EXPECT_EQ(oldCast.CollationNameStr(), "");
  EXPECT_EQ(oldCast.CodePage(), 0);
  EXPECT_EQ(oldCast.Locale(), 0);
  EXPECT_EQ(oldCast.CompareFlags(), nullptr);
  EXPECT_EQ(oldCast.ToString(), " CAST( 7 AS  INT )");

  // A type out of range, an unknown layout or a child that is no value
  // expression is a damaged stream.
  TzbBytes badType;
  zbPutHeader(badType, "TzbSqlsfCast");
  // The rest of this record is well formed, with no argument and size 0, so the type is the only
  // thing to refuse.
  zbPutInt(badType, 31);
  zbPutInt(badType, 0);
  badType.push_back(0);
  zbPutInt(badType, 0);
  TzbBytes badLayout;
  zbPutHeader(badLayout, "TzbSqlsfCast");
  zbPutInt(badLayout, 2147483647);
  // The marker is right but layout 7 is unknown, and the record ends here because nothing after it
  // could be interpreted.
  zbPutInt(badLayout, 7);
  TzbBytes badChild;
  zbPutHeader(badChild, "TzbSqlsfCast");
  zbPutInt(badChild, zbtInt32);
  zbPutInt(badChild, 0);
  badChild.push_back(1);
  // A valid record of a real node, so reading the child itself works; it is refused because
  // compare flags are not a value expression.
  const TzbBytes flagsRecord = zbSqlNodeBytes(TzbSqlCompareFlags(CastRoot()));
  badChild.insert(badChild.end(), flagsRecord.begin(), flagsRecord.end());
  zbPutInt(badChild, 0);
  // Searching backwards from position 0 can only match at the start, so this compares the prefix
  // and leaves the rest of each message open.
  for (const TzbBytes* bytes : {&badType, &badLayout, &badChild})
    EXPECT_EQ(
        zbSqlErrorText([&] { zbSqlReadBytes(*bytes, CastRoot()); }).rfind("Incompatible stream", 0),
        0u);

  // Names resolve to their ids on first demand; an unknown name gives -1.
  TzbSqlsfCast named(CastRoot());
  // The names are made from the ids, so the test does not depend on how they are spelled, and
  // resolving them must lead back to 1252 and 1033.
  named.SetCharacterSetStr(zbCodePageNameFromId(1252));
  named.SetCollationNameStr(zbLocaleNameFromId(1033));
  EXPECT_EQ(named.CodePage(), 1252);
  EXPECT_EQ(named.Locale(), 1033);
  std::unique_ptr<TzbSqlNode> namedCopy = named.Clone(CastRoot());
  EXPECT_EQ(static_cast<TzbSqlsfCast&>(*namedCopy).Locale(), 1033);
  named.SetCollationNameStr("no such collation");
  // Setting another name does not clear an id that was already resolved. Code that changes the
  // collation of a used node must set the locale too.
  EXPECT_EQ(named.Locale(), 1033);  // kept once resolved
  // A new node is needed here, because the one above would still answer with its resolved id.
  TzbSqlsfCast unknown(CastRoot());
  unknown.SetCollationNameStr("no such collation");
  EXPECT_EQ(unknown.Locale(), -1);

  std::vector<TzbSqlNode*> visited;
  cast.Traverse([&](TzbSqlNode* aNode, TObject*) { visited.push_back(aNode); }, nullptr, true);
  // Checked before indexing. The term, factor and literal below the argument may be visited as
  // well, so only the order of the first two is fixed: the node itself, then its argument.
  ASSERT_GE(visited.size(), 2u);
  EXPECT_EQ(visited[0], &cast);
  EXPECT_EQ(visited[1], cast.Exp());
}

}  // namespace
