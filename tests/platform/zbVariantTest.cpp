/*
 * Checks how Variants are built, converted, compared, kept in arrays and turned into raw bytes,
 * largely through tables of cases. Convert turns a conversion's result or its error into one text,
 * so a table can hold successes and failures side by side; CastText and OverflowText build the
 * expected error texts. VarAsType gets its own table because it returns a Variant of the wanted
 * kind and not a C++ value. The default code page is shared by the whole process: several cases
 * rely on it being 1252, so the test that changes it puts it back.
 */
#include <cstring>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

// Names the accessor that Convert calls. A failing table row prints the target as a number,
// counted from Integer = 0 in this order.
enum class TTarget { Integer, Int64, Double, Boolean, Currency, Date, String, Wide, Ansi1252, Bcd, Guid, Bytes };

// std::to_chars gives the shortest text that reads back as the same double and ignores the locale,
// so the expected texts are the same on every machine.
std::string DoubleText(double aValue) {
  // The shortest form of a double takes at most 24 characters, so the call cannot run out of room
  // and its error code needs no check.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, aValue);
  // to_chars writes no terminating zero; res.ptr marks the end of the text.
  return std::string(buf, res.ptr);
}

// The converted value as text, or "!" and the error message.
std::string Convert(const Variant& aValue, TTarget aTarget) {
  // Only the Exception family becomes text. Anything else that is thrown leaves Convert and fails
  // the test.
  try {
    switch (aTarget) {
      case TTarget::Integer:
        return std::to_string(aValue.AsInteger());
      case TTarget::Int64:
        return std::to_string(aValue.AsInt64());
      case TTarget::Double:
        return DoubleText(aValue.AsDouble());
      case TTarget::Boolean:
        return aValue.AsBoolean() ? "true" : "false";
      case TTarget::Currency:
        // AsCurrency gives the value as an integer count of ten-thousandths, so 1.2345 shows up
        // here as "12345" and True, which is -1, as "-10000".
        return std::to_string(aValue.AsCurrency());
      case TTarget::Date:
        return DoubleText(aValue.AsDate());
      case TTarget::String:
        return aValue.AsString();
      case TTarget::Wide:
        // Going back to UTF-8 lets wide results share the table's std::string column with the
        // others.
        return zbUtf16ToUtf8(aValue.AsWideString());
      case TTarget::Ansi1252:
        return aValue.AsAnsiString(1252);
      case TTarget::Bcd:
        return BcdToStr(aValue.AsBcd());
      case TTarget::Guid:
        return aValue.AsGuid().ToString();
      case TTarget::Bytes: {
        std::string s;
        // A comma follows every byte, the last one too: {1, 2, 255} gives "1,2,255," and an empty
        // array gives an empty text.
        for (uint8_t b : aValue.AsBytes()) s += std::to_string(b) + ",";
        return s;
      }
    }
  } catch (const Exception& e) {
    return "!" + e.Message();
  }
  // Each enumerator returns or throws inside the switch, so only a number cast to TTarget that
  // matches no enumerator gets here.
  return "?";
}

// The type names must be spelled as VarTypeAsText spells them, for example "UnicodeString" for
// varUString. The leading "!" matches the mark that Convert puts before an error message.
std::string CastText(const char* aFrom, const char* aTo) {
  return std::string("!Could not convert variant of type (") + aFrom + ") into type (" + aTo + ")";
}

// Used where the value can be read as a number but does not fit the target; text that cannot be
// read at all gives the CastText message instead.
std::string OverflowText(const char* aFrom, const char* aTo) {
  return std::string("!Overflow while converting variant of type (") + aFrom + ") into type (" + aTo + ")";
}

// Braces and upper-case digits are the form a GUID is written in, so this text serves both as
// input and as the expected output, also for a GUID read from lower-case digits.
const char* const kGuidText = "{7137B921-9BBE-4943-90D7-69FE38DF7994}";

}  // namespace

// Overload resolution picks the kind from the C++ type of the argument. Where int64_t is long,
// long long is a type of its own, so the 1LL row checks that it too ends up as Int64. Currency,
// date and 8-bit text have no C++ type of their own to tell them apart and go through named
// functions.
TEST(Variant, EachCppTypeGivesItsKind) {
  struct Case {
    Variant value;
    TzbVarType type;
    const char* name;
  } cases[] = {
      {Variant(), varEmpty, "Empty"},
      {Variant::Null(), varNull, "Null"},
      {Variant(int16_t{1}), varSmallint, "Smallint"},
      {Variant(int32_t{1}), varInteger, "Integer"},
      {Variant(1.5f), varSingle, "Single"},
      {Variant(1.5), varDouble, "Double"},
      {Variant::FromCurrency(1), varCurrency, "Currency"},
      {Variant::FromDate(1), varDate, "Date"},
      {Variant(u"x"), varOleStr, "OleStr"},
      {Variant(true), varBoolean, "Boolean"},
      {Variant(int8_t{1}), varShortInt, "ShortInt"},
      {Variant(uint8_t{1}), varByte, "Byte"},
      {Variant(uint16_t{1}), varWord, "Word"},
      {Variant(uint32_t{1}), varLongWord, "LongWord"},
      {Variant(int64_t{1}), varInt64, "Int64"},
      {Variant(1LL), varInt64, "Int64"},
      {Variant(uint64_t{1}), varUInt64, "UInt64"},
      {Variant::FromAnsiString("x", 1252), varString, "String"},
      {Variant("x"), varUString, "UnicodeString"},
      {Variant(std::string("x")), varUString, "UnicodeString"},
      {Variant(StrToBcd("1")), varBcd, "FMTBcdVariantType"},
      {Variant(TGUID(kGuidText)), varGuid, "GuidVariantType"},
      {Variant(std::vector<uint8_t>{1}), varArray | varByte, "Array Byte"},
  };
  // The name is both the label of a failing row and the expected VarTypeAsText result.
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.VarType(), c.type) << c.name;
    EXPECT_EQ(VarTypeAsText(c.value.VarType()), c.name);
  }
  // A kind without a name is shown as "$" and four hex digits, and the by-reference flag becomes a
  // prefix before the name of the base kind.
  EXPECT_EQ(VarTypeAsText(0x0200), "$0200");
  EXPECT_EQ(VarTypeAsText(varByRef | varInteger), "ByRef Integer");
  EXPECT_TRUE(VarIsEmpty(Variant()));
  EXPECT_TRUE(VarIsNull(Variant::Null()));
  // An array without elements is still an array and is not taken for Empty.
  EXPECT_TRUE(VarIsArray(Variant::FromBytes({})));
  EXPECT_FALSE(VarIsArray(Variant("x")));
}

// Some rows worked through: currency 25000 is 2.5 and the tie goes to the even 2, while 35000 is
// 3.5 and goes to 4. The text "1.00005" is 10000.5 ten-thousandths and gives 10000; "1.00015" is
// 10001.5 and gives 10002. "922337203685477.5808" would be 9223372036854775808, one more than an
// int64 holds, so it overflows. The double 1e15 overflows as currency for the same reason, since
// it needs 1e19.
TEST(Variant, ConversionTable) {
  const Variant bcd(StrToBcd("12.345"));
  // The braces matter: with TGUID(kGuidText) the line would declare a function named guid that
  // takes a TGUID parameter called kGuidText.
  const Variant guid(TGUID{kGuidText});
  const Variant bytes(std::vector<uint8_t>{1, 2, 255});
  // NaN compares false with every bound, so a check of the form "below minimum or above maximum"
  // would let it through; the table expects an overflow error.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Variant value;
    TTarget target;
    // Holds what Convert returns, either the value's text or "!" and the message. For Ansi1252 it
    // holds raw code page bytes, so the euro sign is the single byte 0x80 and a character the page
    // lacks is "?".
    std::string expected;
  } cases[] = {
      // Empty is zero, False and the empty text; Null converts to nothing.
      {Variant(), TTarget::Integer, "0"},
      {Variant(), TTarget::Double, "0"},
      {Variant(), TTarget::Boolean, "false"},
      {Variant(), TTarget::String, ""},
      {Variant(), TTarget::Bytes, CastText("Empty", "Array Byte")},
      {Variant::Null(), TTarget::Integer, CastText("Null", "Integer")},
      {Variant::Null(), TTarget::String, CastText("Null", "UnicodeString")},
      {Variant::Null(), TTarget::Wide, CastText("Null", "OleStr")},
      {Variant::Null(), TTarget::Ansi1252, CastText("Null", "String")},
      {Variant::Null(), TTarget::Boolean, CastText("Null", "Boolean")},
      {Variant::Null(), TTarget::Currency, CastText("Null", "Currency")},
      {Variant::Null(), TTarget::Date, CastText("Null", "Date")},
      {Variant::Null(), TTarget::Bcd, CastText("Null", "FMTBcdVariantType")},
      // Booleans: True is -1.
      {Variant(true), TTarget::Integer, "-1"},
      {Variant(true), TTarget::Currency, "-10000"},
      {Variant(true), TTarget::String, "True"},
      {Variant(false), TTarget::String, "False"},
      {Variant(true), TTarget::Bcd, "-1"},
      // Integers.
      {Variant(int16_t{-7}), TTarget::String, "-7"},
      {Variant(int16_t{-7}), TTarget::Currency, "-70000"},
      {Variant(uint32_t{4000000000u}), TTarget::Integer, OverflowText("LongWord", "Integer")},
      {Variant(uint32_t{4000000000u}), TTarget::Int64, "4000000000"},
      {Variant(std::numeric_limits<uint64_t>::max()), TTarget::String, "18446744073709551615"},
      {Variant(std::numeric_limits<uint64_t>::max()), TTarget::Int64, OverflowText("UInt64", "Int64")},
      {Variant(std::numeric_limits<uint64_t>::max()), TTarget::Bcd, "18446744073709551615"},
      {Variant(std::numeric_limits<int64_t>::max()), TTarget::Currency, OverflowText("Int64", "Currency")},
      {Variant(int64_t{922337203685477}), TTarget::Currency, "9223372036854770000"},
      {Variant(int32_t{0}), TTarget::Boolean, "false"},
      {Variant(uint8_t{2}), TTarget::Boolean, "true"},
      // Floats round ties to even and check the target's range.
      {Variant(2.5), TTarget::Integer, "2"},
      {Variant(3.5), TTarget::Integer, "4"},
      {Variant(-2.5), TTarget::Integer, "-2"},
      {Variant(1e10), TTarget::Integer, OverflowText("Double", "Integer")},
      {Variant(1e10), TTarget::Int64, "10000000000"},
      {Variant(nan), TTarget::Int64, OverflowText("Double", "Int64")},
      {Variant(1e15), TTarget::Currency, OverflowText("Double", "Currency")},
      {Variant(1.23456), TTarget::Currency, "12346"},
      {Variant(0.1), TTarget::String, "0.1"},
      {Variant(1e15), TTarget::String, "1E15"},
      {Variant(0.1f), TTarget::String, "0.100000001490116"},
      {Variant(0.1), TTarget::Bcd, "0.1"},
      {Variant(0.0), TTarget::Boolean, "false"},
      // Currency.
      {Variant::FromCurrency(12345), TTarget::String, "1.2345"},
      {Variant::FromCurrency(12345), TTarget::Double, "1.2345"},
      {Variant::FromCurrency(25000), TTarget::Integer, "2"},
      {Variant::FromCurrency(35000), TTarget::Integer, "4"},
      {Variant::FromCurrency(-15000), TTarget::Integer, "-2"},
      {Variant::FromCurrency(12345), TTarget::Bcd, "1.2345"},
      // Dates.
      {Variant::FromDate(EncodeDate(2024, 2, 29)), TTarget::String, "2/29/2024"},
      {Variant::FromDate(EncodeDate(2024, 2, 29)), TTarget::Int64, "45351"},
      {Variant::FromDate(1.5), TTarget::Currency, "15000"},
      // Texts are read with the default format settings.
      {Variant("123"), TTarget::Integer, "123"},
      {Variant("$FF"), TTarget::Integer, "255"},
      {Variant("12.5"), TTarget::Integer, "12"},
      {Variant("13.5"), TTarget::Integer, "14"},
      {Variant("3000000000"), TTarget::Integer, OverflowText("UnicodeString", "Integer")},
      {Variant("3000000000"), TTarget::Int64, "3000000000"},
      {Variant("99999999999999999999"), TTarget::Int64, OverflowText("UnicodeString", "Int64")},
      {Variant("abc"), TTarget::Integer, CastText("UnicodeString", "Integer")},
      {Variant(u"abc"), TTarget::Double, CastText("OleStr", "Double")},
      {Variant("1.5"), TTarget::Double, "1.5"},
      {Variant("True"), TTarget::Boolean, "true"},
      {Variant("false"), TTarget::Boolean, "false"},
      {Variant("0"), TTarget::Boolean, "false"},
      {Variant("-2"), TTarget::Boolean, "true"},
      {Variant("yes"), TTarget::Boolean, CastText("UnicodeString", "Boolean")},
      {Variant("1.00005"), TTarget::Currency, "10000"},
      {Variant("1.00015"), TTarget::Currency, "10002"},
      {Variant("922337203685477.5808"), TTarget::Currency, OverflowText("UnicodeString", "Currency")},
      {Variant("x"), TTarget::Currency, CastText("UnicodeString", "Currency")},
      {Variant("2/29/2024"), TTarget::Date, DoubleText(EncodeDate(2024, 2, 29))},
      {Variant("soon"), TTarget::Date, CastText("UnicodeString", "Date")},
      {Variant("-0012.50"), TTarget::Bcd, "-12.5"},
      {Variant("x"), TTarget::Bcd, "!'x' is not a valid BCD value"},
      {Variant(u"h\u00e9llo"), TTarget::String, "h\u00e9llo"},
      {Variant("h\u00e9llo"), TTarget::Wide, "h\u00e9llo"},
      // 8-bit texts decode from their code page and encode into another.
      {Variant::FromAnsiString("caf\xE9", 1252), TTarget::String, "caf\u00e9"},
      {Variant::FromAnsiString("caf\xE9", 0), TTarget::Wide, "caf\u00e9"},
      {Variant::FromAnsiString("\xE9", 1251), TTarget::String, "\u0439"},
      {Variant::FromAnsiString("caf\xC3\xA9", 65001), TTarget::Ansi1252, "caf\xE9"},
      {Variant::FromAnsiString("\x81", 1252), TTarget::Ansi1252, "\x81"},  // unchanged bytes
      {Variant::FromAnsiString("42", 1252), TTarget::Integer, "42"},
      {Variant::FromAnsiString("x", 9999), TTarget::String, CastText("String", "UnicodeString")},
      {Variant(u"\u20ac"), TTarget::Ansi1252, "\x80"},
      {Variant(u"\u4e2d!"), TTarget::Ansi1252, "?!"},
      {Variant(int32_t{-5}), TTarget::Ansi1252, "-5"},
      // Packed decimals convert like numbers.
      {bcd, TTarget::String, "12.345"},
      {bcd, TTarget::Integer, "12"},
      {bcd, TTarget::Double, "12.345"},
      {bcd, TTarget::Currency, "123450"},
      {bcd, TTarget::Boolean, "true"},
      {Variant(StrToBcd("0.00")), TTarget::Boolean, "false"},
      {Variant(StrToBcd("1e30")), TTarget::Int64, OverflowText("FMTBcdVariantType", "Int64")},
      {Variant(StrToBcd("1e30")), TTarget::Currency, OverflowText("FMTBcdVariantType", "Currency")},
      {bcd, TTarget::Guid, CastText("FMTBcdVariantType", "GuidVariantType")},
      // GUIDs convert to and from their registry text only.
      {guid, TTarget::String, kGuidText},
      {guid, TTarget::Wide, kGuidText},
      {guid, TTarget::Integer, CastText("GuidVariantType", "Integer")},
      {guid, TTarget::Bytes, CastText("GuidVariantType", "Array Byte")},
      {Variant("{7137b921-9bbe-4943-90d7-69fe38df7994}"), TTarget::Guid, kGuidText},
      {Variant("7137B921-9BBE-4943-90D7-69FE38DF7994"), TTarget::Guid,
       "!'7137B921-9BBE-4943-90D7-69FE38DF7994' is not a valid GUID value"},
      {Variant(int32_t{1}), TTarget::Guid, CastText("Integer", "GuidVariantType")},
      // Byte arrays hold bytes and nothing else.
      {bytes, TTarget::Bytes, "1,2,255,"},
      {bytes, TTarget::String, CastText("Array Byte", "UnicodeString")},
      {bytes, TTarget::Integer, CastText("Array Byte", "Integer")},
      {bytes, TTarget::Boolean, CastText("Array Byte", "Boolean")},
      {Variant("abc"), TTarget::Bytes, CastText("UnicodeString", "Array Byte")},
  };
  for (const Case& c : cases) {
    // All rows fail on this same line, so the source kind and target number are added to tell
    // which one it was.
    EXPECT_EQ(Convert(c.value, c.target), c.expected)
        << VarTypeAsText(c.value.VarType()) << " -> target " << static_cast<int>(c.target);
  }
}

// Two families meet here. A failed conversion to a number raises an EVariantError descendant,
// while text that is no GUID or BCD raises EConvertError from the parsing. A handler for
// EVariantError alone does not see the second group by this test's evidence of types.
TEST(Variant, ErrorsBelongToTheVariantFamily) {
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant(1e300).AsInt64(), EVariantOverflowError);
  EXPECT_THROW(VarCompareValue(Variant::FromBytes({}), Variant(1)), EVariantInvalidOpError);
  // Catching by a reference to the base class shows both that the error belongs to the family and
  // that ClassName still reports the class that was thrown. FAIL ends the test if nothing is
  // thrown.
  try {
    Variant("abc").AsDouble();
    FAIL();
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.ClassName(), "EVariantTypeCastError");
  }
  EXPECT_THROW(Variant("zz").AsGuid(), EConvertError);
  EXPECT_THROW(Variant("zz").AsBcd(), EConvertError);
  // The conversion table accepts 1e30 as a BCD, so this is about size: 1e70 is well-formed text
  // but too large, and has an error class of its own.
  EXPECT_THROW(Variant("1e70").AsBcd(), EBcdOverflowException);
}

// The integers sit at the ends of their ranges, where a conversion through a narrower or signed
// type would show. 0.375 is 3/8 and exact in binary, so the Single comes back without rounding.
// The long BCD has more digits than a double can keep, so it fails if the path goes through
// floating point.
TEST(Variant, ValuesSurviveATripThroughText) {
  const Variant values[] = {
      Variant(int16_t{-32768}),
      Variant(int32_t{2147483647}),
      Variant(int8_t{-128}),
      Variant(uint8_t{255}),
      Variant(uint16_t{65535}),
      Variant(uint32_t{4294967295u}),
      Variant(std::numeric_limits<int64_t>::min()),
      Variant(std::numeric_limits<uint64_t>::max()),
      Variant(0.375f),
      Variant(-1234.5678),
      Variant::FromCurrency(-9223372036854775807LL),
      Variant::FromDate(EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 58, 0)),
      Variant(true),
      Variant(false),
      Variant(StrToBcd("-123456789012345678901234567890.123456789")),
      Variant(TGUID(kGuidText)),
      Variant(u"\u00fcber"),
      Variant::FromAnsiString("\xFC" "ber", 1252),
      Variant("\xF0\x9F\x98\x80 text"),
  };
  for (const Variant& v : values) {
    // Names the kind and value in each failure message of this pass, because the loop's checks
    // share the same lines.
    SCOPED_TRACE(VarTypeAsText(v.VarType()) + " " + v.AsString());
    const Variant text = VarAsType(v, varUString);
    EXPECT_EQ(text.VarType(), varUString);
    const Variant back = VarAsType(text, v.VarType());
    // The kind is checked apart from the value, since VarCompareValue also calls values of
    // different kinds equal, such as the integer 1 and the double 1.0.
    EXPECT_EQ(back.VarType(), v.VarType());
    EXPECT_EQ(VarCompareValue(back, v), vrEqual);
    // Equality may come from a rule that converts or rounds one side; equal texts show that
    // nothing visible was lost on the way.
    EXPECT_EQ(back.AsString(), v.AsString());
  }
}

TEST(Variant, CopyAndMove) {
  // A text longer than the usual small-string buffer makes copy and move deal with heap storage,
  // where a shared or twice freed block would show.
  Variant text("some longer text that does not fit a small buffer");
  Variant copy = text;
  EXPECT_EQ(copy.AsString(), text.AsString());
  Variant moved = std::move(text);
  EXPECT_EQ(moved.AsString(), copy.AsString());
  EXPECT_TRUE(text.IsEmpty());  // a moved-from Variant is Empty

  Variant bytes = Variant::FromBytes(std::vector<uint8_t>{9, 8, 7});
  Variant target(int32_t{5});
  // The target holds an integer before and a byte array after, so move assignment has to change
  // the kind along with the value.
  target = std::move(bytes);
  EXPECT_EQ(target.AsBytes(), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_TRUE(bytes.IsEmpty());
  // Here the old byte array must be released and a text built in its place. copy stays usable
  // because this is a copy assignment.
  target = copy;
  EXPECT_EQ(target.VarType(), varUString);

  Variant ansi = Variant::FromAnsiString("x", 1251);
  Variant ansiCopy = ansi;
  // The code page has to travel with the bytes, as they have no meaning without it: 0xE9 is U+00E9
  // in 1252 but U+0439 in 1251.
  EXPECT_EQ(ansiCopy.CodePage(), 1251);
  EXPECT_EQ(Variant("x").CodePage(), 0);
}

// Dimensions count from 1, and both bounds are inclusive: three bytes have the bounds 0 and 2.
TEST(Variant, ByteArrayBounds) {
  const Variant bytes = Variant::FromBytes(std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(VarArrayLowBound(bytes, 1), 0);
  EXPECT_EQ(VarArrayHighBound(bytes, 1), 2);
  // The high bound of an empty array is one below the low bound, so a loop from low to high runs
  // zero times.
  EXPECT_EQ(VarArrayHighBound(Variant::FromBytes({}), 1), -1);
  EXPECT_EQ(Convert(Variant::FromBytes({}), TTarget::Bytes), "");
  try {
    VarArrayHighBound(Variant("abc"), 1);
    FAIL();
  } catch (const EVariantNotAnArrayError& e) {
    EXPECT_EQ(e.Message(), "Variant is not an array");
  }
  try {
    // A byte array has one dimension, so asking for the second is an index error and not a "not an
    // array" error.
    VarArrayLowBound(bytes, 2);
    FAIL();
  } catch (const EVariantBadIndexError& e) {
    EXPECT_EQ(e.Message(), "Variant or safe array index out of bounds");
  }
}

// Rounding comes before the range check: 255.5 is a tie that goes to the even 256 and no longer
// fits a Byte, while 254.5 goes to 254 and does. For a negative integer an unsigned target
// overflows and does not wrap around. Single is checked as well, as 3.4e39 is above the largest
// float of about 3.4e38.
TEST(Variant, VarAsTypeChecksEachTargetRange) {
  struct Case {
    Variant value;
    TzbVarType type;
    std::string expected;
  } cases[] = {
      {Variant(int32_t{300}), varByte, OverflowText("Integer", "Byte")},
      {Variant(int32_t{-1}), varWord, OverflowText("Integer", "Word")},
      {Variant(int32_t{-1}), varUInt64, OverflowText("Integer", "UInt64")},
      {Variant(int32_t{70000}), varSmallint, OverflowText("Integer", "Smallint")},
      {Variant(int32_t{-129}), varShortInt, OverflowText("Integer", "ShortInt")},
      {Variant(int64_t{1} << 32), varLongWord, OverflowText("Int64", "LongWord")},
      {Variant(3.4e39), varSingle, OverflowText("Double", "Single")},
      {Variant("7"), varByte, "7"},
      {Variant("18446744073709551615"), varUInt64, "18446744073709551615"},
      {Variant(255.5), varByte, OverflowText("Double", "Byte")},
      {Variant(254.5), varByte, "254"},
      {Variant(1), varNull, "!Could not convert variant of type (Null) into type (UnicodeString)"},
      {Variant(1), 0x0200, "!Invalid variant type"},
      {Variant(1), varArray | varInteger, "!Invalid variant type"},
  };
  for (const Case& c : cases) {
    std::string result;
    try {
      const Variant v = VarAsType(c.value, c.type);
      // Reached only when VarAsType did not throw; rows that expect an error jump straight to the
      // handler.
      EXPECT_EQ(v.VarType(), c.type);
      // The varNull row gets its error here and not from VarAsType: the conversion to Null
      // succeeds, and reading that Null as text then fails. This is why the expected message names
      // Null as the source and UnicodeString as the target.
      result = v.AsString();
    } catch (const Exception& e) {
      result = "!" + e.Message();
    }
    EXPECT_EQ(result, c.expected) << VarTypeAsText(c.type);
  }
  // Asking for Empty drops the value and is not an error.
  EXPECT_TRUE(VarAsType(Variant(1), varEmpty).IsEmpty());
  // An 8-bit text that is already of the wanted kind keeps its own code page and is not encoded
  // again into the default one.
  EXPECT_EQ(VarAsType(Variant::FromAnsiString("\xE9", 1251), varString).CodePage(), 1251);
  // Text of another kind is encoded when it becomes an 8-bit text, here to the single byte 0xE9.
  EXPECT_EQ(VarAsType(Variant(u"\u00e9"), varString).AsAnsiString(1252), "\xE9");
  EXPECT_EQ(VarAsType(Variant("\xC3\xA9"), varOleStr).AsWideString(), u"\u00e9");
}

// Null is the one special case compared with AsString, which raises for it. Other failures still
// come through, so a byte array raises a cast error even when it is empty.
TEST(Variant, VarToStrTurnsNullIntoEmptyText) {
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_EQ(VarToStr(Variant(int32_t{12})), "12");
  EXPECT_THROW(VarToStr(Variant::FromBytes({})), EVariantTypeCastError);
}

// The kinds on both sides choose the rule. "10" is above the integer 9 as a number but below the
// text "9", because the character 1 comes before 9. The double 1.00004 is 10000.4 ten-thousandths,
// rounds to 10000 and so equals that currency. U+1F600 starts with the code unit 0xD83D and
// therefore sorts below U+FFFD, although its code point is higher. A text that is a prefix of
// another comes first, also when the extra unit is a zero.
TEST(Variant, ComparisonRules) {
  const TGUID low("{00000001-0000-0000-0000-000000000000}");
  // Differs from low in the last digit only, so the comparison cannot stop after the first group.
  const TGUID high("{00000001-0000-0000-0000-000000000001}");
  struct Case {
    Variant left;
    Variant right;
    // vrNotEqual means that the two have no order, as with Null against a number or NaN against
    // 1.0.
    TVariantRelationship expected;
  } cases[] = {
      // Null equals only Null; Empty equals Empty and comes before the rest.
      {Variant(), Variant(), vrEqual},
      {Variant::Null(), Variant::Null(), vrEqual},
      {Variant(), Variant::Null(), vrNotEqual},
      {Variant::Null(), Variant(int32_t{1}), vrNotEqual},
      {Variant(int32_t{0}), Variant(), vrGreaterThan},
      {Variant(int64_t{INT64_MIN}), Variant(), vrGreaterThan},
      {Variant(""), Variant(), vrGreaterThan},
      {Variant(), Variant(false), vrLessThan},
      {Variant(), Variant::FromDate(-700000), vrLessThan},
      {Variant(), Variant(StrToBcd("-1")), vrLessThan},
      {Variant(), Variant::FromBytes({}), vrLessThan},
      // Numbers by value across kinds, integers exactly.
      {Variant(int32_t{1}), Variant(1.0), vrEqual},
      {Variant(uint8_t{200}), Variant(int8_t{-1}), vrGreaterThan},
      {Variant(uint32_t{4000000000u}), Variant(int32_t{-1}), vrGreaterThan},
      {Variant(std::numeric_limits<uint64_t>::max()), Variant(int64_t{-1}), vrGreaterThan},
      {Variant(std::numeric_limits<uint64_t>::max() - 1), Variant(std::numeric_limits<uint64_t>::max()),
       vrLessThan},
      {Variant(0.5f), Variant(0.5), vrEqual},
      {Variant(std::nan("")), Variant(1.0), vrNotEqual},
      // A currency on either side compares as currency (the double is rounded to it).
      {Variant::FromCurrency(15000), Variant(1.5), vrEqual},
      {Variant::FromCurrency(10000), Variant(1.00004), vrEqual},
      {Variant::FromCurrency(20000), Variant("2"), vrEqual},
      // A date on either side compares as dates.
      {Variant::FromDate(EncodeDate(2024, 2, 29)), Variant("2/29/2024"), vrEqual},
      {Variant::FromDate(2), Variant(int32_t{3}), vrLessThan},
      // A text against a number compares as numbers, two texts by UTF-16
      // code unit (a surrogate before U+E000 and above).
      {Variant("10"), Variant(int32_t{9}), vrGreaterThan},
      {Variant("10"), Variant("9"), vrLessThan},
      {Variant("abc"), Variant("abd"), vrLessThan},
      {Variant("Z"), Variant("a"), vrLessThan},
      {Variant(u"\u00e9"), Variant("z"), vrGreaterThan},
      {Variant(u"\U0001F600"), Variant(u"\uFFFD"), vrLessThan},
      {Variant(u"\U0001F600"), Variant("\uE000"), vrLessThan},
      {Variant(u"\uD7FF"), Variant(u"\U0001F600"), vrLessThan},
      {Variant(u"ab"), Variant(std::u16string(u"ab\0", 3)), vrLessThan},
      {Variant::FromAnsiString("caf\xE9", 1252), Variant("caf\u00e9"), vrEqual},
      // Booleans: False before True, True = -1 against integers.
      {Variant(false), Variant(true), vrLessThan},
      {Variant("True"), Variant(true), vrEqual},
      {Variant(true), Variant(int32_t{0}), vrLessThan},
      {Variant(true), Variant(int64_t{-1}), vrEqual},
      // Packed decimals and GUIDs by their own order.
      {Variant(StrToBcd("1.50")), Variant(1.5), vrEqual},
      {Variant(StrToBcd("0.1")), Variant(0.1), vrEqual},
      {Variant(StrToBcd("2")), Variant("10"), vrLessThan},
      {Variant(StrToBcd("99999999999999999999")), Variant(std::numeric_limits<uint64_t>::max()), vrGreaterThan},
      {Variant(low), Variant(high), vrLessThan},
      {Variant(low), Variant("{00000001-0000-0000-0000-000000000000}"), vrEqual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.left.VarType()) + " vs " + VarTypeAsText(c.right.VarType()));
    EXPECT_EQ(VarCompareValue(c.left, c.right), c.expected);
    // Swapping the sides turns less into greater and back, while equal and not equal stay as they
    // are. Running each row both ways catches a rule that looks at the kind of the left side only.
    const TVariantRelationship mirrored = c.expected == vrLessThan      ? vrGreaterThan
                                          : c.expected == vrGreaterThan ? vrLessThan
                                                                        : c.expected;
    EXPECT_EQ(VarCompareValue(c.right, c.left), mirrored);
    // VarSameValue is true for vrEqual alone, so pairs without an order count as different.
    EXPECT_EQ(VarSameValue(c.left, c.right), c.expected == vrEqual);
  }
}

TEST(Variant, ComparisonFailures) {
  // Gives the message of the error that the comparison raises. Both returns must deduce to the
  // same type, hence the explicit std::string in the last one, whose text makes a comparison that
  // unexpectedly succeeds show up as a mismatch.
  auto failure = [](const Variant& a, const Variant& b) {
    try {
      VarCompareValue(a, b);
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("no error");
  };
  // Even two empty byte arrays do not count as equal; arrays are refused before their contents
  // matter.
  EXPECT_EQ(failure(Variant::FromBytes({}), Variant::FromBytes({})), "Invalid variant operation");
  // The number on the other side is an integer, yet the text is read as a Double, as the message
  // shows.
  EXPECT_EQ(failure(Variant("abc"), Variant(int32_t{1})),
            "Could not convert variant of type (UnicodeString) into type (Double)");
  // With a GUID on one side it is the other value that has to become a GUID, so the message names
  // Integer as the source.
  EXPECT_EQ(failure(Variant(TGUID(kGuidText)), Variant(int32_t{1})),
            "Could not convert variant of type (Integer) into type (GuidVariantType)");
  EXPECT_EQ(failure(Variant("maybe"), Variant(true)),
            "Could not convert variant of type (UnicodeString) into type (Boolean)");
}

// The same byte 0xE9 is read under two settings: as U+0439 with 1251 and as U+00E9 with 1252.
// FromAnsiString and AsAnsiString without a code page both follow the setting.
TEST(Variant, DefaultCodePageIsAProcessSetting) {
  EXPECT_EQ(zbVarDefaultCodePage(), 1252);
  zbVarSetDefaultCodePage(1251);
  EXPECT_EQ(Variant::FromAnsiString("\xE9").AsString(), "\u0439");
  EXPECT_EQ(Variant(u"\u0439").AsAnsiString(), "\xE9");
  // Must run before the test ends, because rows in other tests leave the code page open and expect
  // 1252. The checks above are EXPECT and not ASSERT, so a failed one still lets the test reach
  // this line.
  zbVarSetDefaultCodePage(0);  // back to the default
  EXPECT_EQ(zbVarDefaultCodePage(), 1252);
  EXPECT_EQ(Variant::FromAnsiString("\xE9").AsString(), "\u00e9");
}

TEST(Variant, ArrayOfVariantsKeepsElementKindsAndBounds) {
  // Both bounds are inclusive, so 2 to 5 makes four elements, which start out Empty.
  Variant a = VarArrayCreate(2, 5, varVariant);
  EXPECT_EQ(a.VarType(), varArray | varVariant);
  EXPECT_EQ(VarTypeAsText(a.VarType()), "Array Variant");
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a, 1), 2);
  EXPECT_EQ(VarArrayHighBound(a, 1), 5);
  EXPECT_TRUE(VarArrayGet(a, 2).IsEmpty());
  VarArrayPut(a, 2, Variant(u"ole"));
  VarArrayPut(a, 3, Variant::FromAnsiString("ansi", 1251));
  VarArrayPut(a, 4, Variant("native"));
  // An element may itself be an array. VarArrayOf counts from 0, so the nested array is read with
  // the indexes 0 and 1 whatever the outer bounds are.
  VarArrayPut(a, 5, VarArrayOf({Variant(int32_t{7}), Variant::Null()}));
  EXPECT_EQ(VarArrayGet(a, 2).VarType(), varOleStr);
  EXPECT_EQ(VarArrayGet(a, 3).VarType(), varString);
  // The element keeps its code page as well as its kind; storing does not turn it into a common
  // text form.
  EXPECT_EQ(VarArrayGet(a, 3).CodePage(), 1251);
  EXPECT_EQ(VarArrayGet(a, 4).VarType(), varUString);
  const Variant inner = VarArrayGet(a, 5);
  EXPECT_EQ(VarArrayGet(inner, 0).AsInteger(), 7);
  EXPECT_TRUE(VarArrayGet(inner, 1).IsNull());

  // A copy is deep: changing it leaves the original alone.
  Variant copy = a;
  VarArrayPut(copy, 4, Variant(int32_t{1}));
  EXPECT_EQ(VarArrayGet(a, 4).AsString(), "native");
  EXPECT_EQ(VarArrayLowBound(copy, 1), 2);
  // Assigning an element to its own array replaces the array safely.
  copy = (*copy.ArrayItems())[3];
  // ArrayItems counts from 0, so item 3 is index 5 of an array that starts at 2: the nested one.
  // The source lives inside the storage being replaced, so it must be taken out before the old
  // array is freed. ASSERT is used because the next line reads an element.
  ASSERT_TRUE(copy.IsArray());
  EXPECT_EQ(VarArrayGet(copy, 0).AsInteger(), 7);
  // Moving leaves the source Empty.
  Variant moved = std::move(a);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(VarArrayHighBound(moved, 1), 5);
}

TEST(Variant, ArrayErrors) {
  Variant a = VarArrayOf({Variant(int32_t{1}), Variant("x")});
  // Runs the call and tells whether it raised the index error with the exact message. It is false
  // when nothing is thrown, and an error of another class leaves the lambda and fails the test.
  auto badIndex = [](auto aCall) {
    try {
      aCall();
    } catch (const EVariantBadIndexError& e) {
      return e.Message() == "Variant or safe array index out of bounds";
    }
    return false;
  };
  // Two elements have the indexes 0 and 1, so 2 and -1 are the nearest ones outside.
  EXPECT_TRUE(badIndex([&] { VarArrayGet(a, 2); }));
  EXPECT_TRUE(badIndex([&] { VarArrayGet(a, -1); }));
  EXPECT_TRUE(badIndex([&] { VarArrayPut(a, 2, Variant()); }));
  EXPECT_TRUE(badIndex([] { VarArrayCreate(3, 1, varVariant); }));
  // Through this routine a byte array has to start at 0; a low bound of 1 is refused although the
  // shape itself is sound.
  EXPECT_TRUE(badIndex([] { VarArrayCreate(1, 3, varByte); }));
  // VarArrayCreate refuses Integer elements, which VarArrayCreateBounds accepts.
  EXPECT_THROW(VarArrayCreate(0, 1, varInteger), EVariantBadVarTypeError);
  EXPECT_THROW(VarArrayGet(Variant(int32_t{1}), 0), EVariantNotAnArrayError);
  // An array has no scalar value and no order.
  EXPECT_THROW(a.AsString(), EVariantTypeCastError);
  EXPECT_THROW(a.AsInteger(), EVariantTypeCastError);
  // The same array on both sides is still an error, so there is no shortcut for identical
  // operands.
  EXPECT_THROW(VarCompareValue(a, a), EVariantInvalidOpError);
  // A high bound one below the low bound is valid and gives -1 - 0 + 1 = 0 elements, unlike 3 to 1
  // above, which would give -1.
  EXPECT_TRUE(VarArrayCreate(0, -1, varVariant).ArrayItems()->empty());
  // Byte arrays take the same element routines.
  Variant bytes = VarArrayCreate(0, 1, varByte);
  // The integer is converted to the array's element kind when it is stored, so it reads back as a
  // Byte; 256 below does not fit and is refused.
  VarArrayPut(bytes, 1, Variant(int32_t{200}));
  EXPECT_EQ(VarArrayGet(bytes, 1).VarType(), varByte);
  EXPECT_EQ(VarArrayGet(bytes, 1).AsInteger(), 200);
  EXPECT_THROW(VarArrayPut(bytes, 0, Variant(int32_t{256})), EVariantOverflowError);
  const Variant asVariants = VarAsType(bytes, varArray | varVariant);
  EXPECT_EQ(VarArrayGet(asVariants, 1).AsInteger(), 200);
  // Element 0 is 0 because new byte arrays are filled with zeros and the refused write of 256 left
  // it unchanged.
  EXPECT_EQ(VarAsType(asVariants, varArray | varByte).AsBytes(), (std::vector<uint8_t>{0, 200}));
}

namespace {

// Counts its references; the Variant must hold one while it keeps the value.
class TCountedIntf : public IInterface {
 public:
  // Clears the caller's pointer before refusing, as COM asks of a failed query, so that no stale
  // pointer is used.
  HRESULT QueryInterface(const TGUID&, void** aObj) override {
    *aObj = nullptr;
    return E_NOINTERFACE;
  }
  int32_t _AddRef() override { return ++fRefs; }
  // Counts down without deleting, because the test keeps the object on the stack and reads the
  // count after the last release.
  int32_t _Release() override { return --fRefs; }
  // Starts at 0 and not 1, so the count shows just the references taken by Variants.
  int32_t fRefs = 0;
};

}  // namespace

TEST(Variant, RemotingKindsHoldTheirValues) {
  // Declared outside the block so that it outlives the Variants, which release it when they are
  // destroyed.
  TCountedIntf intf;
  {
    Variant dispatch = Variant::FromInterface(&intf, varDispatch);
    Variant copy = dispatch;
    // One reference for the original and one for the copy: copying takes a reference of its own
    // instead of sharing the first.
    EXPECT_EQ(intf.fRefs, 2);
    EXPECT_EQ(copy.VarType(), varDispatch);
    EXPECT_EQ(copy.AsInterface(), &intf);
    EXPECT_THROW(copy.AsInteger(), EVariantTypeCastError);
  }
  // Both Variants are gone, and neither AsInterface nor the failed AsInteger has left a reference
  // behind.
  EXPECT_EQ(intf.fRefs, 0);
  EXPECT_THROW(Variant::FromInterface(&intf, varInteger), EVariantBadVarTypeError);

  EXPECT_EQ(Variant::FromError(-5).ErrorCode(), -5);
  std::array<uint8_t, 16> dec{};
  // One byte away from the ends is set, so a copy that is cut short or shifted would differ.
  dec[8] = 7;
  EXPECT_EQ(Variant::FromDecimal(dec).DecimalBytes(), dec);

  // Raw forms round-trip every raw kind; a Boolean is a 16-bit -1.
  const Variant values[] = {Variant(int16_t{-3}), Variant(int32_t{-70000}), Variant(1.5f), Variant(2.25),
                            Variant::FromCurrency(15000), Variant::FromDate(45000.5), Variant::FromError(9),
                            Variant(true), Variant(int8_t{-2}), Variant(uint8_t{250}), Variant(uint16_t{65000}),
                            Variant(uint32_t{4000000000u}), Variant(int64_t{-1} << 40), Variant(~uint64_t{0})};
  for (const Variant& value : values) {
    // Zeroed because narrow kinds fill only the first bytes, two for a Smallint for instance,
    // while the comparison below covers all eight.
    uint8_t raw[8] = {};
    // A size of 0 would mean that the kind has no raw form, so the pass must stop before GetRaw is
    // called.
    ASSERT_GT(zbVarRawSize(value.VarType()), 0u);
    value.GetRaw(raw);
    const Variant back = Variant::FromRaw(value.VarType(), raw);
    uint8_t again[8] = {};
    back.GetRaw(again);
    EXPECT_EQ(back.VarType(), value.VarType());
    EXPECT_EQ(std::memcmp(raw, again, sizeof raw), 0) << VarTypeAsText(value.VarType());
    // Error values are left out of the text comparison; the byte comparison above still covers
    // them.
    if (value.VarType() != varError) EXPECT_EQ(VarToStr(back), VarToStr(value));
  }
  int16_t boolRaw = 0;
  Variant(true).GetRaw(&boolRaw);
  EXPECT_EQ(boolRaw, -1);

  // A reference reads and writes the caller's storage.
  int32_t slot = 41;
  // The Variant keeps the address and not the number, so slot has to live as long as ref is used.
  Variant ref = Variant::FromReference(varInteger, &slot);
  EXPECT_EQ(ref.VarType(), varInteger | varByRef);
  EXPECT_EQ(ref.RefData(), &slot);
  int32_t seen = 0;
  // Follows the reference and copies the 41 that slot holds, not the address.
  ref.GetRaw(&seen);
  EXPECT_EQ(seen, 41);
  // A Variant that holds its own value has no outside storage to point to.
  EXPECT_EQ(Variant(int32_t{1}).RefData(), nullptr);
  EXPECT_THROW(Variant::FromReference(varBcd, &slot), EVariantBadVarTypeError);
}

TEST(Variant, ArraysOfAnyDimensionAndKind) {
  const TzbVarArrayBound bounds[] = {{1, 2}, {0, 2}};
  Variant ints = VarArrayCreateBounds(bounds, varInteger);
  EXPECT_EQ(ints.VarType(), varArray | varInteger);
  EXPECT_EQ(VarArrayDimCount(ints), 2);
  EXPECT_EQ(VarArrayLowBound(ints, 1), 1);
  EXPECT_EQ(VarArrayHighBound(ints, 2), 2);
  // The bounds are inclusive, 1 to 2 and 0 to 2, which makes 2 * 3 = 6 elements of 4 bytes each.
  EXPECT_EQ(ints.ArrayData().size(), 24u);
  // Integers lie as plain bytes in ArrayData, so the list of Variant elements does not exist and
  // the pointer is null.
  EXPECT_EQ(ints.ArrayElements(), nullptr);
  EXPECT_THROW(VarArrayGet(ints, 1), EVariantBadIndexError);  // one index for two dimensions
  EXPECT_THROW(VarArrayLowBound(ints, 3), EVariantBadIndexError);
  Variant copy = ints;
  copy.ArrayData()[0] = 9;
  EXPECT_EQ(ints.ArrayData()[0], 0);  // copies do not share storage

  // One dimension of a raw kind takes the element routines, converting.
  const TzbVarArrayBound one[] = {{-1, 1}};
  Variant doubles = VarArrayCreateBounds(one, varDouble);
  // The index -1 is the first element here, and the text is converted to the Double that the array
  // holds.
  VarArrayPut(doubles, -1, Variant("2.5"));
  EXPECT_EQ(VarArrayGet(doubles, -1).VarType(), varDouble);
  EXPECT_DOUBLE_EQ(VarArrayGet(doubles, -1).AsDouble(), 2.5);
  Variant texts = VarArrayCreateBounds(one, varOleStr);
  VarArrayPut(texts, 1, Variant(int32_t{12}));
  EXPECT_EQ(VarArrayGet(texts, 1).VarType(), varOleStr);
  // Texts have no fixed size and are kept as separate elements, three for the bounds -1 to 1.
  EXPECT_EQ(texts.ArrayElements()->size(), 3u);
  // The shapes the older routines know keep their forms.
  EXPECT_NE(VarArrayCreateBounds(one, varVariant).ArrayItems(), nullptr);
  const TzbVarArrayBound fromZero[] = {{0, 3}};
  EXPECT_EQ(VarArrayCreateBounds(fromZero, varByte).AsBytes().size(), 4u);

  const TzbVarArrayBound badShape[] = {{3, 1}};
  // Each dimension has 2^32 elements. The product of two is already 2^64, which wraps to 0 in 64
  // bits, so the size must be checked while multiplying and before anything is allocated.
  const TzbVarArrayBound huge[] = {{INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MAX}};
  EXPECT_THROW(VarArrayCreateBounds(badShape, varInteger), EVariantBadIndexError);
  EXPECT_THROW(VarArrayCreateBounds(huge, varInteger), EVariantBadIndexError);
  // An array needs at least one dimension; an empty list of bounds is refused as a bad index.
  EXPECT_THROW(VarArrayCreateBounds(std::span<const TzbVarArrayBound>(), varInteger), EVariantBadIndexError);
  EXPECT_THROW(VarArrayCreateBounds(one, varBcd), EVariantBadVarTypeError);
}
