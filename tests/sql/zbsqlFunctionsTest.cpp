// The built-in scalar functions: what is registered, each function's value
// and errors, what it reads of the context and the session, and the size of
// a call, also with many statements binding the shared nodes at once.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <thread>

#include "sql/expr/zbsqlFunctions.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"

namespace {

// Calls the registered scalar functions directly, without parsing any SQL, and compares the value,
// its variant type and the exact error text with what is expected. The fixture rebuilds the
// process-wide hub before each test; a helper then looks a function up by name and runs it on a
// typed argument list packed from these structs. Most tests walk tables of cases, while later ones
// hand over a context and an owner node so that functions can reach statement and session state.
// Size tests build expression nodes instead of plain values, and the last test drives the same
// function nodes from several threads.
struct TArg {
  Variant Value;
  TzbFieldType Type;
  // Not owned: a test that sets it keeps the locale alive in a local variable for the length of
  // the call. With null, LOWER and UPPER map only the plain letters.
  TzbLocaleDescriptor* Locale = nullptr;
};

// Every test starts with a process-wide hub holding exactly the built-ins.
class BuiltinFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old hub has to go first, because the registration test counts the enabled functions and
    // anything left from an earlier test would change that count.
    zbFreeServerWideResolverHub();
    zbRegisterBuiltinFunctions(*zbSqlServerWideResolverHub()->InternalFunctions());
  }

  // Looks a function up in the hub. A miss is recorded with ADD_FAILURE because the fatal ASSERT
  // macros need a void function; the caller then gets an empty reference, which the registration
  // test checks before using it.
  static TzbSqlFuncRef Node(const std::string& aName) {
    TzbBaseSqlFunctionResolver* storage = nullptr;
    TzbSqlFuncRef node = zbSqlServerWideResolverHub()->LookupFunction(aName, nullptr, storage);
    if (!node) ADD_FAILURE() << aName << " is not registered";
    return node;
  }
  // Packs the arguments and runs the function on them. The declared type travels apart from the
  // variant, so a test can make the two disagree: a date value declared as zbtInt32 is how
  // TOSTRING is brought to return an empty text. Owner and context stay null for functions that
  // read neither.
  static Variant Call(const std::string& aName, const std::vector<TArg>& aArgs,
                      TzbSqlContext* aContext = nullptr, TObject* aOwner = nullptr) {
    auto list = zbCreateTypedVariantList(static_cast<int32_t>(aArgs.size()));
    for (size_t i = 0; i < aArgs.size(); ++i)
      list->SetValue(static_cast<int32_t>(i), aArgs[i].Value, aArgs[i].Locale, aArgs[i].Type, 0);
    return Node(aName)->GetValue(list.Get(), aOwner, aContext);
  }
};

TArg I(int32_t aValue) { return {Variant(aValue), zbtInt32}; }
TArg D(double aValue) { return {Variant(aValue), zbtDouble}; }
TArg S(const char16_t* aText) { return {Variant(aText), zbtWideString}; }
// A null still carries a declared type, Int32 unless told otherwise. That matters where a function
// checks types: ORD refuses the integer 5 but returns null for this Int32 null, so the null test
// has to come before the type check.
TArg Null(TzbFieldType aType = zbtInt32) { return {Variant::Null(), aType}; }

TEST_F(BuiltinFunctionsTest, RegistersTheNamesWithTheirSignatures) {
  struct TRow {
    const char* Name;
    const char* Class;
    int32_t ArgCount;
    TzbSqlReturnTypeType Rtt;
    TzbFieldType Type;
    int32_t Decimals, Size;
  };
  // For the rttAsArg1x and rttAsArg2x rows the last three columns are only fillers, since the type
  // then follows an argument; they are compared for rttExplicit rows alone.
  const TRow rows[] = {
      {"ABS", "TsfABS", 1, rttAsArg1x, zbtBoolean, 0, 0},
      {"ATAN", "TsfARCTAN", 1, rttExplicit, zbtDouble, 5, 0},
      {"ATAN2", "TsfARCTAN2", 2, rttExplicit, zbtDouble, 5, 0},
      {"ATN2", "TsfARCTAN2", 2, rttExplicit, zbtDouble, 5, 0},
      {"CEILING", "TsfCEILING", 1, rttAsArg1x, zbtBoolean, 0, 0},
      {"CHR", "TsfCHR", 1, rttExplicit, zbtChar, 0, 1},
      {"CURRENT_DATE", "TsfCURRENTDATE", 0, rttExplicit, zbtDate, 0, 1},
      {"CURRENT_TIME", "TsfCURRENTTIME", 0, rttExplicit, zbtTime, 0, 1},
      {"@@FETCH_STATUS", "TsfFETCH_STATUS", 0, rttExplicit, zbtInt32, 0, 0},
      {"LOCALTIME", "TsfCURRENTTIME", 0, rttExplicit, zbtTime, 0, 1},
      {"CURRENT_TIMESTAMP", "TsfCURRENTDATETIME", 0, rttExplicit, zbtDateTime, 0, 1},
      {"LOCALTIMESTAMP", "TsfCURRENTDATETIME", 0, rttExplicit, zbtDateTime, 0, 1},
      {"CURRENT_USER", "TsfCURRENTUSER", 0, rttExplicit, zbtNullString, 0, 256},
      {"COS", "TsfCOS", 1, rttExplicit, zbtDouble, 5, 0},
      {"DELETING", "TsfDELETING", 0, rttExplicit, zbtBoolean, 0, 0},
      {"EQUIVALENT", "TsfEQUIVALENT", 2, rttExplicit, zbtBoolean, 0, 0},
      {"ERROR_MESSAGE", "TsfEXCEPTIONMESSAGE", 0, rttExplicit, zbtNullString, 0, 256},
      {"ERROR_CODE", "TsfEXCEPTIONErrorCode", 0, rttExplicit, zbtInt32, 0, 0},
      {"EXP", "TsfEXP", 1, rttExplicit, zbtDouble, 5, 0},
      {"FLOOR", "TsfFLOOR", 1, rttAsArg1x, zbtBoolean, 0, 0},
      {"IDENTITY", "TsfIDENTITY", 0, rttExplicit, zbtWord32, 0, 0},
      {"LASTAUTOINC", "TsfIDENTITY", 0, rttExplicit, zbtWord32, 0, 0},
      {"INSERTING", "TsfINSERTING", 0, rttExplicit, zbtBoolean, 0, 0},
      {"LN", "TsfLOG", 1, rttExplicit, zbtDouble, 5, 0},
      {"LOWER", "TsfLOWER", 1, rttAsArg1x, zbtBoolean, 0, 0},
      {"MOD", "TsfMOD", 2, rttAsArg2x, zbtBoolean, 0, 0},
      {"NCHR", "TsfNCHR", 1, rttExplicit, zbtWideChar, 0, 2},
      {"NEWGUID", "TsfNEWGUID", 0, rttExplicit, zbtGuid, 0, 0},
      {"ODD", "TsfODD", 1, rttExplicit, zbtBoolean, 0, 0},
      {"ORD", "TsfORD", 1, rttExplicit, zbtInt32, 0, 0},
      {"PI", "TsfPI", 0, rttExplicit, zbtDouble, 5, 0},
      {"POWER", "TsfPOWER", 2, rttExplicit, zbtDouble, 5, 0},
      {"RAND", "TsfRAND", 0, rttExplicit, zbtDouble, 5, 0},
      {"BROUND", "TsfBROUND", 1, rttAsArg1x, zbtBoolean, 0, 0},
      {"ROUND", "TsfROUND", 1, rttAsArg1x, zbtBoolean, 0, 0},
      {"ROWSAFFECTED", "TsfROWSAFFECTED", 0, rttExplicit, zbtInt64, 0, 0},
      {"ROWSREAD", "TsfROWSREAD", 0, rttExplicit, zbtInt64, 0, 0},
      {"SESSION_USER", "TsfCURRENTUSER", 0, rttExplicit, zbtNullString, 0, 256},
      {"SIN", "TsfSIN", 1, rttExplicit, zbtDouble, 5, 0},
      {"SQRT", "TsfSQRT", 1, rttExplicit, zbtDouble, 5, 0},
      {"TOSTRING", "TsfTOSTRING", 1, rttExplicit, zbtNullString, 0, 8192},
      {"TOSTRINGLEN", "TsfTOSTRINGLEN", 2, rttExplicit, zbtNullString, 0, 8192},
      {"UPPER", "TsfUPPER", 1, rttAsArg1x, zbtBoolean, 0, 0},
      {"UPDATING", "TsfUPDATING", 0, rttExplicit, zbtBoolean, 0, 0},
      {"USER", "TsfCURRENTUSER", 0, rttExplicit, zbtNullString, 0, 256},
      {"OPTION", "TsfOPTION", 1, rttExplicit, zbtNullString, 0, 8192},
  };
  // The two counts close the table in both directions: each row must be found in the hub, and the
  // hub may hold no more than the rows. A newly registered function therefore needs a row here and
  // both numbers raised.
  ASSERT_EQ(std::size(rows), 46u);
  TStringList map;
  zbSqlServerWideResolverHub()->InternalFunctions()->GetEnabledMap(map);
  EXPECT_EQ(map.Count(), 46);

  // Holds addresses only to tell nodes apart. If two names such as LN and another shared one node,
  // the set would end up with fewer than 46 entries.
  std::set<TzbSqlAbstractFunc*> nodes;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string lower = row.Name;
    // The lookup uses the lower-case name while FuncNameStr must still give the registered
    // upper-case one, which shows that lookup ignores case. The cast to unsigned char is needed
    // because std::tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    TzbSqlFuncRef node = Node(lower);
    ASSERT_TRUE(node);
    nodes.insert(node.Get());
    EXPECT_EQ(node->ClassName(), row.Class);
    EXPECT_EQ(node->FuncNameStr(), row.Name);
    EXPECT_EQ(node->ArgCount(), row.ArgCount);
    EXPECT_EQ(node->ReturnTypeType(), row.Rtt);
    if (row.Rtt == rttExplicit) {
      EXPECT_EQ(node->ReturnType(), row.Type);
      EXPECT_EQ(node->ReturnDecimals(), row.Decimals);
      EXPECT_EQ(node->ReturnSize(), row.Size);
    }
    const std::string name = row.Name;
    EXPECT_EQ(node->CanOptimizeOn(), name == "LOWER" || name == "UPPER" || name == "OPTION");
    // Only the two row counters are expected to report false. All other names, RAND and NEWGUID
    // included, are expected to report true, so a change to that set has to be made here as well.
    EXPECT_EQ(node->IsDeterministic(), name != "ROWSAFFECTED" && name != "ROWSREAD");
  }
  // An alias is a node of its own.
  EXPECT_EQ(nodes.size(), 46u);
}

TEST_F(BuiltinFunctionsTest, NumericValuesAndErrors) {
  TzbBcd negative = StrToBcd("-1.25");
  struct TCase {
    const char* Name;
    std::vector<TArg> Args;
    Variant Expected;
    std::string Error;
  };
  // The word before this tail is the function's own name for itself, not the name it was called
  // by: ATAN reports ARCTAN and ATN2 reports ARCTAN2.
  const std::string numeric = " function only accepts numeric argument values";
  // ROUND takes halves away from zero (2.5 gives 3, -0.5 gives -1), while BROUND takes them to the
  // even neighbour (2.5 gives 2, -3.5 gives -4). MOD keeps the sign of the dividend, so -7 by 3 is
  // -1 and 7 by -3 is 1. INT64_MIN by -1 must give 0 although the quotient does not fit in 64
  // bits. CEILING and FLOOR refuse results outside the 32-bit range; -2147483649 is one below it.
  // A null argument wins over a wrong type, as in MOD of a text and a null.
  const TCase cases[] = {
      {"ABS", {I(-5)}, Variant(int64_t{5}), ""},
      {"ABS", {D(-2.5)}, Variant(2.5), ""},
      {"ABS", {{Variant::FromCurrency(-15000), zbtCurrency}}, Variant::FromCurrency(15000), ""},
      {"ABS", {{Variant(negative), zbtFmtBCD}}, Variant(StrToBcd("1.25")), ""},
      {"ABS", {S(u"x")}, Variant(), "The ABS" + numeric},
      {"ABS", {Null(zbtWideString)}, Variant::Null(), ""},  // Null before the check
      {"ABS", {{Variant(INT64_MIN), zbtInt64}}, Variant(), "Overflow while converting variant of type (Int64) into type (Int64)"},
      {"CEILING", {D(2.1)}, Variant(int32_t{3}), ""},
      {"FLOOR", {D(-2.1)}, Variant(-3.0), ""},
      {"CEILING", {D(3000000000.0)}, Variant(), "The CEILING function only accepts argument values in the INTEGER range"},
      {"FLOOR", {D(-2147483649.0)}, Variant(), "The FLOOR function only accepts argument values in the INTEGER range"},
      {"ROUND", {D(0.5)}, Variant(1.0), ""},
      {"ROUND", {D(-0.5)}, Variant(-1.0), ""},
      {"ROUND", {D(2.5)}, Variant(3.0), ""},
      {"ROUND", {D(-2.4)}, Variant(-2.0), ""},
      {"BROUND", {D(0.5)}, Variant(int64_t{0}), ""},
      {"BROUND", {D(1.5)}, Variant(int64_t{2}), ""},
      {"BROUND", {D(2.5)}, Variant(int64_t{2}), ""},
      {"BROUND", {D(-3.5)}, Variant(int64_t{-4}), ""},
      {"BROUND", {D(1e300)}, Variant(), "Invalid floating point operation"},
      {"MOD", {I(7), I(3)}, Variant(int64_t{1}), ""},
      {"MOD", {I(-7), I(3)}, Variant(int64_t{-1}), ""},
      {"MOD", {I(7), I(-3)}, Variant(int64_t{1}), ""},
      {"MOD", {D(5000000001.0), I(7)}, Variant(int64_t{5000000001LL % 7}), ""},
      {"MOD", {{Variant(INT64_MIN), zbtInt64}, {Variant(int64_t{-1}), zbtInt64}}, Variant(int64_t{0}), ""},
      {"MOD", {I(7), I(0)}, Variant(), "Division by zero"},
      {"MOD", {I(7), S(u"3")}, Variant(), "The MOD" + numeric},
      {"MOD", {S(u"7"), Null()}, Variant::Null(), ""},
      {"POWER", {I(2), I(10)}, Variant(1024.0), ""},
      {"POWER", {I(2), I(-2)}, Variant(0.25), ""},
      {"POWER", {I(-2), I(3)}, Variant(-8.0), ""},
      {"POWER", {I(0), I(0)}, Variant(1.0), ""},
      {"POWER", {I(0), D(2.5)}, Variant(0.0), ""},
      {"POWER", {I(4), D(0.5)}, Variant(2.0), ""},
      {"POWER", {I(-8), D(0.5)}, Variant(), "Invalid floating point operation"},
      {"POWER", {I(0), I(-1)}, Variant(), "Floating point division by zero"},
      {"POWER", {I(10), I(400)}, Variant(), "Floating point overflow"},
      {"SQRT", {I(9)}, Variant(3.0), ""},
      {"SQRT", {D(-1)}, Variant(), "The SQRT function only accepts argument values greater or equal to zero"},
      {"LN", {I(1)}, Variant(0.0), ""},
      {"LN", {I(0)}, Variant(), "Floating point division by zero"},
      {"LN", {I(-1)}, Variant(), "Invalid floating point operation"},
      {"EXP", {I(0)}, Variant(1.0), ""},
      {"EXP", {I(1000)}, Variant(), "Floating point overflow"},
      {"COS", {I(0)}, Variant(1.0), ""},
      {"SIN", {I(0)}, Variant(0.0), ""},
      {"ATAN", {I(0)}, Variant(0.0), ""},
      {"ATAN", {S(u"1")}, Variant(), "The ARCTAN" + numeric},
      {"ATAN2", {I(1), I(0)}, Variant(M_PI / 2), ""},
      {"ATN2", {I(0), I(-1)}, Variant(M_PI), ""},
      {"ATN2", {I(0), S(u"1")}, Variant(), "The ARCTAN2" + numeric},
      {"PI", {}, Variant(3.141592653589793), ""},
      {"ODD", {I(3)}, Variant(true), ""},
      {"ODD", {I(-4)}, Variant(false), ""},
  };
  for (const TCase& c : cases) {
    // The case number comes from pointer arithmetic, which works only because c is a reference
    // into the array; a copy would have an unrelated address.
    SCOPED_TRACE(std::string(c.Name) + " case " + std::to_string(&c - cases));
    Variant result;
    const std::string error = zbSqlErrorText([&] { result = Call(c.Name, c.Args); });
    EXPECT_EQ(error, c.Error);
    // A case that expects an error has no value to compare, and its Expected is just an empty
    // variant.
    if (!c.Error.empty()) continue;
    // The type is compared on its own because the number alone would not show it: CEILING of 2.1
    // must be an int32 3, whereas FLOOR of -2.1 must be a double -3.
    EXPECT_EQ(result.VarType(), c.Expected.VarType());
    // For an expected null the type comparison has already settled the matter.
    if (!c.Expected.IsNull()) {
      EXPECT_TRUE(VarSameValue(result, c.Expected)) << result.AsString();
    }
  }
}

TEST_F(BuiltinFunctionsTest, CharactersAndTexts) {
  struct TCase {
    const char* Name;
    std::vector<TArg> Args;
    std::u16string Expected;
    std::string Error;
  };
  // CHR keeps the low 16 bits, so 0x10041 becomes 0x41, the letter A, whereas NCHR refuses
  // anything outside 0 to 65535. The result of NCHR(0) is one NUL character, and its expected text
  // uses the count constructor because a literal would end at that NUL and be empty. TOSTRINGLEN
  // cuts the finished text, so a null with length 3 turns from "<null>" into "<nu", and a negative
  // length gives an empty text.
  const TCase cases[] = {
      {"CHR", {I(65)}, u"A", ""},
      {"CHR", {I(0x10041)}, u"A", ""},  // the low 16 bits
      {"CHR", {I(0)}, u"", "The CHR function does not accept 0 as an argument."},
      {"CHR", {I(-1)}, u"", "The CHR function does not accept 0 as an argument."},
      {"NCHR", {I(0)}, std::u16string(1, u'\0'), ""},
      {"NCHR", {I(0x20AC)}, u"\u20AC", ""},
      {"NCHR", {I(65536)}, u"", "The NCHR function only accepts argument values in the WORD range"},
      {"NCHR", {I(-1)}, u"", "The NCHR function only accepts argument values in the WORD range"},
      {"LOWER", {S(u"AbC\u00C4")}, u"abc\u00C4", ""},  // without a locale only A to Z
      {"UPPER", {S(u"aBc\u00E4")}, u"ABC\u00E4", ""},
      {"TOSTRING", {Null()}, u"<null>", ""},
      {"TOSTRING", {{Variant(std::vector<uint8_t>{10, 255}), zbtBlob}}, u"[0AFF]", ""},
      {"TOSTRING", {{Variant(std::vector<uint8_t>{}), zbtBlob}}, u"[]", ""},
      {"TOSTRING", {I(-42)}, u"-42", ""},
      {"TOSTRING", {{Variant::FromDate(EncodeDate(2024, 2, 29)), zbtDate}}, u"2024-02-29", ""},
      {"TOSTRING", {{Variant::FromDate(EncodeTime(13, 5, 9, 250)), zbtTime}}, u"13:05:09.250", ""},
      {"TOSTRING",
       {{Variant::FromDate(EncodeDate(2024, 2, 29) + EncodeTime(0, 0, 1, 7)), zbtDateTime}},
       u"2024-02-29 00:00:01.007",
       ""},
      {"TOSTRING", {{Variant::FromDate(EncodeDate(2024, 2, 29)), zbtInt32}}, u"", ""},
      {"TOSTRINGLEN", {I(12345), I(3)}, u"123", ""},
      {"TOSTRINGLEN", {I(12345), I(9)}, u"12345", ""},
      {"TOSTRINGLEN", {I(12345), I(0)}, u"", ""},
      {"TOSTRINGLEN", {Null(), I(-2)}, u"", ""},
      {"TOSTRINGLEN", {Null(), I(3)}, u"<nu", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " case " + std::to_string(&c - cases));
    Variant result;
    EXPECT_EQ(zbSqlErrorText([&] { result = Call(c.Name, c.Args); }), c.Error);
    if (c.Error.empty()) {
      EXPECT_EQ(result.AsWideString(), c.Expected);
    }
  }

  EXPECT_EQ(Call("ORD", {S(u"A")}).AsInteger(), 65);
  // The highest UTF-16 unit must come back as 65535; treated as a signed 16-bit number it would be
  // -1.
  EXPECT_EQ(Call("ORD", {S(u"\uFFFF")}).AsInteger(), 65535);
  EXPECT_EQ(Call("ORD", {{Variant::FromAnsiString("z"), zbtChar}}).AsInteger(), 122);
  EXPECT_EQ(zbSqlErrorText([] { Call("ORD", {S(u"AB")}); }),
            "Error in argument to ORD standard function. A string with length 1 expected");
  // The length must be exactly one, so an empty text is refused with the same message as a text of
  // two characters.
  EXPECT_EQ(zbSqlErrorText([] { Call("ORD", {S(u"")}); }),
            "Error in argument to ORD standard function. A string with length 1 expected");
  EXPECT_EQ(zbSqlErrorText([] { Call("ORD", {I(5)}); }),
            "Error in argument to ORD standard function. String type expected");
  for (const char* name : {"CHR", "NCHR", "ORD", "LOWER", "UPPER", "ODD"})
    EXPECT_TRUE(Call(name, {Null()}).IsNull()) << name;
}

TEST_F(BuiltinFunctionsTest, CaseMappingFollowsTheArgumentsLocale) {
  auto turkish = zbTestLocale(0x041F);
  auto english = zbTestLocale(0x0409);
  EXPECT_EQ(Call("LOWER", {{Variant(u"I\u0130"), zbtWideString, turkish.get()}}).AsWideString(),
            u"\u0131i");
  EXPECT_EQ(Call("UPPER", {{Variant(u"i\u0131"), zbtWideString, turkish.get()}}).AsWideString(),
            u"\u0130I");
  EXPECT_EQ(Call("LOWER", {{Variant(u"I\u00C4"), zbtWideString, english.get()}}).AsWideString(),
            u"i\u00E4");
}

TEST_F(BuiltinFunctionsTest, EquivalentTreatsNullAsAValue) {
  // Two nulls are equivalent, where the SQL equals sign would give an unknown result. A null
  // against a value is false, not null.
  EXPECT_TRUE(Call("EQUIVALENT", {Null(), Null()}).AsBoolean());
  EXPECT_FALSE(Call("EQUIVALENT", {I(1), Null()}).AsBoolean());
  EXPECT_FALSE(Call("EQUIVALENT", {Null(), I(1)}).AsBoolean());
  EXPECT_TRUE(Call("EQUIVALENT", {I(1), I(1)}).AsBoolean());
  // Values are compared across numeric types, so the int32 1 matches the double 1.0.
  EXPECT_TRUE(Call("EQUIVALENT", {I(1), D(1.0)}).AsBoolean());
  EXPECT_FALSE(Call("EQUIVALENT", {I(1), I(2)}).AsBoolean());
  // Two different explicit locales do not compare.
  auto turkish = zbTestLocale(0x041F);
  auto english = zbTestLocale(0x0409);
  // Both texts are "a", so the error can only come from the locales; the call fails instead of
  // returning false.
  EXPECT_EQ(zbSqlErrorText([&] {
              Call("EQUIVALENT", {{Variant(u"a"), zbtWideString, turkish.get()},
                                  {Variant(u"a"), zbtWideString, english.get()}});
            }),
            "Incompatible locales");
}

TEST_F(BuiltinFunctionsTest, ContextStateAndTheStartInstant) {
  // The whole part of a TDateTime counts days and the fraction is the time of day, so 0.75 is
  // 18:00. Being exact in binary, it lets the split-off time be compared with plain equality.
  const TDateTime start = EncodeDate(2026, 12, 18) + 0.75;
  TzbSqlContext context(nullptr, start, nullptr);
  EXPECT_EQ(Call("CURRENT_DATE", {}, &context).AsDate(), EncodeDate(2026, 12, 18));
  EXPECT_EQ(Call("CURRENT_TIME", {}, &context).AsDate(), 0.75);
  EXPECT_EQ(Call("LOCALTIME", {}, &context).VarType(), varDate);
  EXPECT_EQ(Call("CURRENT_TIMESTAMP", {}, &context).AsDate(), start);
  EXPECT_EQ(Call("LOCALTIMESTAMP", {}, &context).AsDate(), start);

  // A context starts with -1, before any fetch has set the status.
  EXPECT_EQ(Call("@@FETCH_STATUS", {}, &context).AsInteger(), -1);
  context.FetchStatus = 0;
  EXPECT_EQ(Call("@@FETCH_STATUS", {}, &context).AsInteger(), 0);
  context.RowsAffected = 12;
  context.RowsRead = 34;
  EXPECT_EQ(Call("ROWSAFFECTED", {}, &context).VarType(), varInt64);
  EXPECT_EQ(Call("ROWSAFFECTED", {}, &context).AsInt64(), 12);
  EXPECT_EQ(Call("ROWSREAD", {}, &context).AsInt64(), 34);

  // Has to run before the exception fields below are filled, because the whole test shares one
  // context and the refusal depends on them being unset.
  EXPECT_EQ(zbSqlErrorText([&] { Call("ERROR_MESSAGE", {}, &context); }),
            "The ERROR_MESSAGE function may only be called from within a CATCH phrase");
  // The value has its top bit set and must be read back as 4294967294, not as -2.
  context.ExceptionErrorCode = 0xFFFFFFFEu;
  EXPECT_EQ(Call("ERROR_CODE", {}, &context).AsInt64(), 0xFFFFFFFELL);
  context.ExceptionMessage = "boom";
  EXPECT_EQ(Call("ERROR_MESSAGE", {}, &context).AsString(), "boom");

  // Each action is tried with all three functions, twelve calls in all. The empty name of taNone
  // matches none of them, so outside a trigger all three must be false.
  const std::pair<TzbSqlTriggerAction, const char*> actions[] = {
      {taNone, ""}, {taInserting, "INSERTING"}, {taUpdating, "UPDATING"}, {taDeleting, "DELETING"}};
  for (const auto& [action, name] : actions) {
    context.TriggerAction = action;
    for (const char* function : {"INSERTING", "UPDATING", "DELETING"})
      EXPECT_EQ(Call(function, {}, &context).AsBoolean(), std::string(function) == name)
          << function << " in action " << int(action);
  }
}

TEST_F(BuiltinFunctionsTest, SessionUserOptionsAndIdentity) {
  // Declared first so that it is destroyed last: the statement holds its proxy, and the owner node
  // is built on the statement.
  TzbBatchWorld world;
  TzbColumnsStatement statement;
  statement.SetDatabase(world.Proxy.get());
  // The owner's statement names the database; the context has none.
  TzbSqlFieldRef owner(&statement);
  TzbSqlContext context(nullptr, 0, nullptr);
  for (const char* name : {"USER", "CURRENT_USER", "SESSION_USER"})
    EXPECT_EQ(Call(name, {}, &context, &owner).AsString(), "alice") << name;

  ASSERT_EQ(world.Session->OptionSet("DATEFORMAT", "ymd"), 0u);
  // The option was set in upper case and is asked for in lower case, so the name lookup ignores
  // case. An unknown option gives an empty text, while a null name gives null.
  EXPECT_EQ(Call("OPTION", {S(u"dateformat")}, &context, &owner).AsString(), "ymd");
  EXPECT_EQ(Call("OPTION", {S(u"NOSUCHOPTION")}, &context, &owner).AsString(), "");
  EXPECT_TRUE(Call("OPTION", {Null()}, &context, &owner).IsNull());

  // Without a value of its own, the proxy asks a database that has none.
  EXPECT_TRUE(Call("IDENTITY", {}, &context, &owner).IsNull());
  // Comes after the null check above, since it changes the proxy that both names read. 4000000000
  // exceeds the signed 32-bit maximum of 2147483647, so the result has to be an unsigned variant.
  world.Proxy->SetLastAutoInc(4000000000u);
  const Variant identity = Call("LASTAUTOINC", {}, &context, &owner);
  EXPECT_EQ(identity.VarType(), varLongWord);
  EXPECT_EQ(identity.AsInt64(), 4000000000LL);
}

TEST_F(BuiltinFunctionsTest, NewGuidAndRand) {
  const std::string first = Call("NEWGUID", {}).AsString();
  const std::string second = Call("NEWGUID", {}).AsString();
  // Braces, upper-case hex digits, a 4 opening the third group and 8, 9, A or B opening the
  // fourth: the form of a random (version 4) GUID.
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(first, second);

  std::set<double> seen;
  for (int i = 0; i < 1000; ++i) {
    const double value = Call("RAND", {}).AsDouble();
    ASSERT_GE(value, 0.0);
    ASSERT_LT(value, 1.0);
    seen.insert(value);
  }
  // A few repeats among the 1000 draws are tolerated, but a generator that is stuck or has a short
  // cycle fails.
  EXPECT_GT(seen.size(), 990u);
}

// A call's size comes from that call's arguments.
TEST_F(BuiltinFunctionsTest, ReturnSizeOfACall) {
  TzbColumnsStatement statement;
  // Builds an expression around one value and overrides the size and constant flag on its only
  // factor. The cast relies on zbTestValueExpr putting a TzbTestValueFac in the first factor of
  // the first term.
  auto sized = [&](Variant aValue, TzbFieldType aType, int32_t aSize, bool aStatic) {
    auto expression = zbTestValueExpr(&statement, std::move(aValue), aType);
    auto* factor = static_cast<TzbTestValueFac*>(expression->GetTerm(0)->GetFactor(0));
    factor->Size = aSize;
    factor->Static = aStatic;
    return expression;
  };
  auto size = [&](const char* aName, std::vector<std::unique_ptr<TzbSqlNode>> aArgs) {
    return Node(aName)->CalcReturnSize(aArgs, nullptr);
  };
  // The nodes are moved in one by one because a vector's initializer list would have to copy its
  // elements, and unique_ptr cannot be copied.
  auto args = [](auto... aNodes) {
    std::vector<std::unique_ptr<TzbSqlNode>> list;
    (list.push_back(std::move(aNodes)), ...);
    return list;
  };
  // The text has one character but the declared size is 17, so the answer must come from the
  // argument's size and not from its value.
  EXPECT_EQ(size("UPPER", args(sized(Variant(u"x"), zbtWideString, 17, false))), 17);
  EXPECT_EQ(size("LOWER", args(sized(Variant(u"x"), zbtWideString, 23, true))), 23);
  // A constant's text length; otherwise by type.
  EXPECT_EQ(size("TOSTRING", args(sized(Variant(int32_t{-1234}), zbtInt32, 4, true))), 5);
  // A constant null is measured as the text "<null>", hence 6.
  EXPECT_EQ(size("TOSTRING", args(sized(Variant::Null(), zbtInt32, 4, true))), 6);
  EXPECT_EQ(size("TOSTRING", args(sized(Variant(u"x"), zbtNullString, 33, false))), 33);
  EXPECT_EQ(size("TOSTRING", args(sized(Variant(1), zbtInt32, 4, false))), 40);
  EXPECT_EQ(size("TOSTRING", args(sized(Variant(1.0), zbtTime, 8, false))), 30);
  // A non-constant type without a rule of its own falls back to the registered 8192.
  EXPECT_EQ(size("TOSTRING", args(sized(Variant(true), zbtBoolean, 1, false))), 8192);
  // The size is the value of the second argument, 12 here; a negative length counts as 0.
  EXPECT_EQ(size("TOSTRINGLEN", args(sized(Variant(1), zbtInt32, 4, false),
                                     sized(Variant(int32_t{12}), zbtInt32, 4, false))),
            12);
  EXPECT_EQ(size("TOSTRINGLEN", args(sized(Variant(1), zbtInt32, 4, false),
                                     sized(Variant(int32_t{-5}), zbtInt32, 4, false))),
            0);
  EXPECT_EQ(size("ABS", args(sized(Variant(1), zbtInt32, 4, false))), 0);
  // The shared nodes keep their own sizes.
  EXPECT_EQ(Node("TOSTRING")->ReturnSize(), 8192);
  EXPECT_EQ(Node("TOSTRINGLEN")->ReturnSize(), 8192);
}

// Many statements bind and run the same shared nodes at once; each sees
// the size of its own call and its own values.
class BuiltinFunctionThreads : public BuiltinFunctionsTest {};

TEST_F(BuiltinFunctionThreads, EachStatementGetsItsOwnSize) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The thread number is captured by value because the loop changes it while earlier threads run.
  // The failure counter is shared by reference and therefore atomic.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      TzbColumnsStatement statement;
      TzbSqlContext context(nullptr, 0, nullptr);
      // Text length and declared size both depend on the thread: thread 3 has "aaaa" with size 13.
      // A size or value leaking through a shared node from another thread would therefore not
      // match.
      const std::u16string text(static_cast<size_t>(t + 1), u'a');
      TzbSqlFieldRef upper(&statement);
      upper.SetFieldNameStr("UPPER");
      auto arg = zbTestValueExpr(&upper, Variant(text), zbtWideString);
      static_cast<TzbTestValueFac*>(arg->GetTerm(0)->GetFactor(0))->Size = 10 + t;
      upper.AddArg(std::move(arg));
      TzbSqlFieldRef cut(&statement);
      cut.SetFieldNameStr("TOSTRINGLEN");
      cut.AddArg(zbTestValueExpr(&cut, Variant(int32_t{123456789}), zbtInt32));
      // The cut runs from 1 to 8 characters of the nine digits, so each thread expects a
      // different, shortened text. More threads than that would need a longer number.
      cut.AddArg(zbTestValueExpr(&cut, Variant(int32_t{t + 1}), zbtInt32));
      for (int round = 0; round < kRounds; ++round) {
        if (upper.GetSize(&context) != 10 + t) ++failures;
        if (cut.GetSize(&context) != t + 1) ++failures;
        if (upper.GetValue(&context).AsWideString() != std::u16string(text.size(), u'A')) ++failures;
        if (cut.GetValue(&context).AsString() != std::string("123456789").substr(0, t + 1)) ++failures;
        // Goes through the hub lookup again in each round, so lookups and the random generator
        // also run concurrently.
        const double random = Call("RAND", {}).AsDouble();
        if (random < 0 || random >= 1) ++failures;
      }
    });
  // All threads must finish before the counter is read, and before it goes out of scope while they
  // still refer to it.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
