/*
 * Pins down how a Variant becomes the bytes of a table field and how those bytes become a Variant
 * again. Many tests go through a small helper that first lets the field setup work out the
 * attributes and the length, then stores into or loads from a buffer of plain bytes; others call
 * the conversion functions directly, to pass lengths, settings or types that a proper field would
 * not have. A third path, conversion to a byte vector of variable size, is tested near the end
 * together with its looser rules. Errors are caught and compared by code or by message text.
 */
#include "dictionary/zbsdValueConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "platform/zbBcd.h"
#include "platform/zbDateTime.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"

namespace {

using TBytes = std::vector<uint8_t>;

TBytes ConversionBytes(std::initializer_list<int> aValues) {
  TBytes v;
  for (int b : aValues) v.push_back(static_cast<uint8_t>(b));
  return v;
}

// The field's own normalised attributes and stored length, as a field
// descriptor passes them.
struct TField {
  TzbFieldType type;
  int32_t units = 0;
  int32_t decPl = 0;
  uint16_t codePage = 0;
  // In bytes, worked out by the constructor; it is not the same as units. A wide string of 3 units
  // takes 8 bytes: 3 characters of 2 bytes and a terminator of 2.
  int32_t length = 0;

  TField(TzbFieldType aType, int32_t aUnits = 0, int32_t aDecPl = 0, uint16_t aCodePage = 0)
      : type(aType), units(aUnits), decPl(aDecPl), codePage(aCodePage) {
    bool required = false;
    zbSetupFieldType(type, units, decPl, required, length);
  }

  // Stored through a buffer of exactly the field's length, so that the
  // sanitizer sees any write past it.
  TBytes Store(const Variant& aValue) const {
    // The 0xCC filling shows up any byte the conversion forgets to write: "abc" in a short string
    // of 5 must end in two zero bytes, not in 0xCC.
    TBytes buffer(static_cast<size_t>(length), 0xCC);
    zbVariantToNative(type, codePage, units, decPl, aValue, buffer.data(), length);
    return buffer;
  }
  // Passes the size of the given bytes, not the field's length, so a test can load values that are
  // shorter or longer than the field.
  Variant Load(const TBytes& aStored) const {
    return zbNativeToVariant(type, codePage, units, decPl, aStored.data(),
                             static_cast<int32_t>(aStored.size()));
  }
};

// Returns the message of the engine error, or "no error", which matches none of the texts searched
// for. aCode is left alone when nothing is raised.
std::string ErrorOf(const std::function<void()>& aAction, uint32_t* aCode = nullptr) {
  try {
    aAction();
  } catch (const EzbBaseException& e) {
    if (aCode) *aCode = e.GetErrorCode();
    return e.Message();
  }
  return "no error";
}

uint32_t CodeOf(const std::function<void()>& aAction) {
  // A value that no test expects: it survives when aAction raises nothing, so a missing error
  // cannot pass for code 0.
  uint32_t code = 0xFFFFFFFF;
  ErrorOf(aAction, &code);
  return code;
}

TDateTime Date(int aYear, int aMonth, int aDay) { return EncodeDate(aYear, aMonth, aDay); }

// ---------------------------------------------------------------------------
// Stored bytes: these go into files, keys and client records, so they are
// fixed byte for byte.

struct TGoldenCase {
  const char* name;
  TField field;
  Variant value;
  TBytes stored;
  // The Variant type that reading gives, which can differ from the one stored: a Single comes back
  // as a Double and a BCD as a Currency.
  TzbVarType readKind;
};

TEST(ValueConversion, StoresTheGoldenBytesOfEveryTypeAndReadsThemBack) {
  const TGUID guid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  // Several numbers can be checked by hand. A BCD is stored in ten-thousandths: 12.34 is 123400 or
  // 0x1E208. A date counts days from 1 for the first day of year 1, so 1899-12-30 is 693594 or
  // 0x0A955A. A time is in milliseconds: 12:00:00.500 is 43200500. A date-time is the same two as
  // one Double of milliseconds, 693594.5 * 86400000 for noon on 1899-12-30. Formatted BCD has a
  // precision byte, a byte with the places and 0x80 for minus, then packed digits: -0.5 in (3, 1)
  // is 3, 0x81, 0x00, 0x50.
  const TGoldenCase cases[] = {
      {"boolean", TField(zbtBoolean), Variant(true), ConversionBytes({1}), varBoolean},
      {"char", TField(zbtChar, 0, 0, 1252), Variant(u"\u00E9"), ConversionBytes({0xE9}), varOleStr},
      {"wide char", TField(zbtWideChar), Variant(u"\u03A9"), ConversionBytes({0xA9, 0x03}), varOleStr},
      {"byte", TField(zbtByte), Variant(200), ConversionBytes({0xC8}), varByte},
      {"word16", TField(zbtWord16), Variant(0x1234), ConversionBytes({0x34, 0x12}), varWord},
      {"word32", TField(zbtWord32), Variant(int64_t{4000000000}), ConversionBytes({0x00, 0x28, 0x6B, 0xEE}),
       varLongWord},
      {"int8", TField(zbtInt8), Variant(-2), ConversionBytes({0xFE}), varShortInt},
      {"int16", TField(zbtInt16), Variant(-2), ConversionBytes({0xFE, 0xFF}), varSmallint},
      {"int32", TField(zbtInt32), Variant(-123456), ConversionBytes({0xC0, 0x1D, 0xFE, 0xFF}), varInteger},
      {"int64", TField(zbtInt64), Variant(int64_t{-2}),
       ConversionBytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), varInt64},
      {"autoinc", TField(zbtAutoInc), Variant(7), ConversionBytes({7, 0, 0, 0}), varLongWord},
      {"recrev", TField(zbtRecRev), Variant(0x01020304), ConversionBytes({4, 3, 2, 1}), varLongWord},
      {"single", TField(zbtSingle), Variant(1.5), ConversionBytes({0, 0, 0xC0, 0x3F}), varDouble},
      {"double", TField(zbtDouble), Variant(1.5), ConversionBytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F}),
       varDouble},
      {"extended", TField(zbtExtended), Variant(1.5),
       ConversionBytes({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}), varDouble},
      {"extended -0.75", TField(zbtExtended), Variant(-0.75),
       ConversionBytes({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFE, 0xBF}), varDouble},
      {"currency", TField(zbtCurrency, 10, 4), Variant::FromCurrency(123456),
       ConversionBytes({0x40, 0xE2, 0x01, 0, 0, 0, 0, 0}), varCurrency},
      {"bcd", TField(zbtBCD, 6, 2), Variant(12.34), ConversionBytes({0x08, 0xE2, 0x01, 0, 0, 0, 0, 0}),
       varCurrency},
      {"date, first day", TField(zbtDate), Variant::FromDate(Date(1, 1, 1)), ConversionBytes({1, 0, 0, 0}),
       varDate},
      {"date 1899-12-30", TField(zbtDate), Variant::FromDate(0), ConversionBytes({0x5A, 0x95, 0x0A, 0}),
       varDate},
      {"time", TField(zbtTime), Variant::FromDate(EncodeTime(12, 0, 0, 500)),
       ConversionBytes({0xF4, 0x2F, 0x93, 0x02}), varDate},
      {"date-time", TField(zbtDateTime), Variant::FromDate(0.5),
       ConversionBytes({0x00, 0x00, 0xC3, 0xCD, 0x5E, 0x40, 0xCB, 0x42}), varDate},
      // Before 1899-12-30 the fraction is still the positive time of day.
      {"date-time 1899-12-29 06:00", TField(zbtDateTime), Variant::FromDate(-1.25),
       ConversionBytes({0x00, 0x80, 0xC9, 0x95, 0x5B, 0x40, 0xCB, 0x42}), varDate},
      {"guid", TField(zbtGuid), Variant(guid),
       ConversionBytes({0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD,
              0xEE, 0xFF}),
       varGuid},
      {"fmtbcd", TField(zbtFmtBCD, 10, 2), Variant(StrToBcd("123.45")),
       ConversionBytes({10, 2, 0x00, 0x00, 0x01, 0x23, 0x45}), varBcd},
      {"fmtbcd negative, odd precision", TField(zbtFmtBCD, 3, 1), Variant(StrToBcd("-0.5")),
       ConversionBytes({3, 0x81, 0x00, 0x50}), varBcd},
      {"short string", TField(zbtShortString, 5), Variant("abc"),
       ConversionBytes({3, 'a', 'b', 'c', 0, 0}), varOleStr},
      {"null string", TField(zbtNullString, 5), Variant("abc"), ConversionBytes({'a', 'b', 'c', 0, 0, 0}),
       varOleStr},
      {"null string, UTF-8 storage", TField(zbtNullString, 4, 0, 65001), Variant(u"\u00E9"),
       ConversionBytes({0xC3, 0xA9, 0, 0, 0}), varOleStr},
      {"wide string", TField(zbtWideString, 3), Variant(u"ab"), ConversionBytes({'a', 0, 'b', 0, 0, 0, 0, 0}),
       varOleStr},
      {"byte array", TField(zbtByteArray, 4), Variant(ConversionBytes({1, 2})), ConversionBytes({1, 2, 0, 0}),
       varArray | varByte},
  };
  for (const TGoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.field.Store(c.value), c.stored);
    const Variant back = c.field.Load(c.stored);
    EXPECT_EQ(back.VarType(), c.readKind);
    // A byte array has no length of its own: {1, 2} comes back as the whole field with its zero
    // padding, so it cannot be compared with the value stored.
    if (c.readKind == (varArray | varByte))
      EXPECT_EQ(back.AsBytes(), TBytes({1, 2, 0, 0}));
    else
      EXPECT_TRUE(VarSameValue(back, c.value)) << back.AsString() << " vs " << c.value.AsString();
  }
}

TEST(ValueConversion, FixedLengthTextIsTrimmedOnWritingAndPaddedOnReading) {
  // A decPl other than 0 makes a text field fixed in length. Blanks at the end are dropped on
  // storing, so the length byte is 2, and loading adds them again up to the units: "ab" and four
  // blanks make 6.
  const TField shortString(zbtShortString, 6, 1);
  EXPECT_EQ(shortString.Store(Variant("ab  ")), ConversionBytes({2, 'a', 'b', 0, 0, 0, 0}));
  EXPECT_EQ(shortString.Load(ConversionBytes({2, 'a', 'b', 0, 0, 0, 0})).AsWideString(), u"ab    ");
  const TField wide(zbtWideString, 4, 1);
  EXPECT_EQ(wide.Load(wide.Store(Variant(u"x "))).AsWideString(), u"x   ");
  // Variable-length text keeps its blanks while they fit and loses only
  // those that do not.
  const TField variable(zbtNullString, 3);
  EXPECT_EQ(variable.Load(variable.Store(Variant("a "))).AsWideString(), u"a ");
  // The value has six characters for three places; as the last three are blanks, it is stored and
  // not refused as too wide.
  EXPECT_EQ(variable.Store(Variant("abc   ")), ConversionBytes({'a', 'b', 'c', 0}));
}

TEST(ValueConversion, BcdValuesFitPrecisionAndScale) {
  const TField bcd(zbtBCD, 6, 2);
  // Rounded to the scale, ties to even.
  EXPECT_EQ(bcd.Load(bcd.Store(Variant(12.345))).AsCurrency(), 123400);
  EXPECT_EQ(bcd.Load(bcd.Store(Variant(12.355))).AsCurrency(), 123600);
  EXPECT_EQ(bcd.Load(bcd.Store(Variant(-12.345))).AsCurrency(), -123400);
  const TField small(zbtBCD, 4, 2);
  EXPECT_EQ(small.Load(small.Store(Variant(99.99))).AsCurrency(), 999900);
  // Precision 4 with 2 places leaves two integer digits, so 99.99 is the largest value and 100
  // overflows. The check has to cover both signs.
  EXPECT_EQ(CodeOf([&] { small.Store(Variant(100)); }), 9985u);
  EXPECT_EQ(CodeOf([&] { small.Store(Variant(-100)); }), 9985u);
  // Formatted BCD cuts the fraction and refuses integer digits that do not fit.
  const TField fmt(zbtFmtBCD, 5, 2);
  EXPECT_EQ(BcdToStr(fmt.Load(fmt.Store(Variant(StrToBcd("1.239")))).AsBcd()), "1.23");
  EXPECT_EQ(CodeOf([&] { fmt.Store(Variant(1000)); }), 9985u);
}

TEST(ValueConversion, IntegersAreTruncatedAndRangeChecked) {
  const TField int32(zbtInt32);
  // Fractions are dropped toward zero for both signs: 2.9 gives 2 and -2.9 gives -2.
  EXPECT_EQ(int32.Load(int32.Store(Variant(2.9))).AsInteger(), 2);
  EXPECT_EQ(int32.Load(int32.Store(Variant(-2.9))).AsInteger(), -2);
  EXPECT_EQ(int32.Load(int32.Store(Variant("-17"))).AsInteger(), -17);
  const TField int64(zbtInt64);
  // Must not go by way of a Double, whose 53 bits cannot hold this number exactly.
  EXPECT_EQ(int64.Load(int64.Store(Variant(u"9223372036854775807"))).AsInt64(), INT64_MAX);
  EXPECT_EQ(int64.Load(int64.Store(Variant::FromCurrency(-25999))).AsInt64(), -2);

  struct TCase {
    TzbFieldType type;
    Variant value;
  };
  // Values just past a limit, such as 256 for a byte or 2^32 for an AutoInc, catch checks that are
  // off by one. NaN needs a case of its own because it is neither below nor above a limit, and
  // UINT64_MAX because it would turn into -1 as a signed number.
  const TCase outOfRange[] = {
      {zbtByte, Variant(256)},
      {zbtByte, Variant(-1)},
      {zbtInt8, Variant(-129)},
      {zbtWord16, Variant(65536.0)},
      {zbtWord32, Variant(-1)},
      {zbtAutoInc, Variant(int64_t{1} << 32)},
      {zbtInt32, Variant("2147483648")},
      {zbtInt64, Variant(1e19)},
      {zbtInt64, Variant(std::numeric_limits<double>::quiet_NaN())},
      {zbtInt64, Variant(UINT64_MAX)},
      {zbtSingle, Variant(1e300)},
  };
  for (const TCase& c : outOfRange)
    EXPECT_NE(ErrorOf([&] { TField(c.type).Store(c.value); })
                  .find("Value out of range for the target column type"),
              std::string::npos)
        << zbFieldTypeMemberNames[c.type] << " " << c.value.AsString();
}

TEST(ValueConversion, TextIsReadWithTheThreadLocale) {
  // The locale belongs to the thread and would leak into later tests. The destructor sets 1033, US
  // English, also when an exception ends the test early.
  struct TLocaleScope {
    TLocaleScope() { zbSetThreadLocale(1031); }  // German: decimal comma, day.month.year
    ~TLocaleScope() { zbSetThreadLocale(1033); }
  } german;
  const TField dbl(zbtDouble);
  EXPECT_EQ(dbl.Load(dbl.Store(Variant("1,5"))).AsDouble(), 1.5);
  const TField date(zbtDate);
  EXPECT_EQ(date.Load(date.Store(Variant("28.07.2017"))).AsDate(), Date(2017, 7, 28));
}

TEST(ValueConversion, ValuesThatCannotBeStoredRaiseEngineErrors) {
  struct TCase {
    const char* name;
    TField field;
    Variant value;
    const char* message;
  };
  // The widths in the messages are bytes, not characters: u"abc" needs 6 where two wide characters
  // give 4, and one accented e in UTF-8 needs 2. The dates tested are one day before the first and
  // one day after the last valid day.
  const TCase cases[] = {
      {"text too wide", TField(zbtShortString, 3), Variant("abcd"),
       "Source string data is too wide (4) for the target field (3)"},
      {"wide text too wide", TField(zbtWideString, 2), Variant(u"abc"),
       "Source string data is too wide (6) for the target field (4)"},
      {"multi-byte text too wide", TField(zbtNullString, 1, 0, 65001), Variant(u"\u00E9"),
       "Source string data is too wide (2) for the target field (1)"},
      {"bytes too wide", TField(zbtByteArray, 1), Variant(ConversionBytes({1, 2})),
       "Source string data is too wide (2) for the target field (1)"},
      {"two characters", TField(zbtChar), Variant("AB"), "Invalid char format"},
      {"no character", TField(zbtWideChar), Variant(""), "Invalid char format"},
      {"character beyond one byte", TField(zbtChar, 0, 0, 65001), Variant(u"\u00E9"),
       "Invalid char format"},
      {"bad GUID", TField(zbtGuid), Variant("{nonsense}"), "is not a valid GUID value"},
      {"year 0", TField(zbtDate), Variant::FromDate(Date(1, 1, 1) - 1),
       "Value out of range for the target column type"},
      {"year 10000", TField(zbtDateTime), Variant::FromDate(Date(9999, 12, 31) + 1),
       "Value out of range for the target column type"},
      {"infinite time", TField(zbtTime), Variant(HUGE_VAL),
       "Value out of range for the target column type"},
      {"not a number", TField(zbtDouble), Variant("many"), "not a valid"},
      {"Null", TField(zbtInt32), Variant::Null(), "Could not convert variant"},
      {"text into bytes", TField(zbtByteArray, 4), Variant("ab"), "Could not convert variant"},
  };
  for (const TCase& c : cases)
    EXPECT_NE(ErrorOf([&] { c.field.Store(c.value); }).find(c.message), std::string::npos)
        << c.name << ": " << ErrorOf([&] { c.field.Store(c.value); });
}

TEST(ValueConversion, TypesWithoutConversionAndShortBuffersAreRefused) {
  uint8_t buffer[16] = {};
  for (TzbFieldType type : {zbtInterval, zbtBlob, zbtBlobGraphic})
    EXPECT_EQ(CodeOf([&] { zbVariantToNative(type, 0, 0, 0, Variant(1), buffer, 8); }), 10000u);
  EXPECT_EQ(CodeOf([&] { zbNativeToVariant(zbtInterval, 0, 0, 0, buffer, 8); }), 10000u);
  EXPECT_EQ(CodeOf([&] { zbNativeToVariant(static_cast<TzbFieldType>(40), 0, 0, 0, buffer, 8); }),
            10000u);

  struct TCase {
    TzbFieldType type;
    int32_t length;
  };
  // Each length is too small for its type: a GUID needs 16 bytes, an Extended 10, a short string
  // at least its length byte and a formatted BCD its two leading bytes. A negative length counts
  // as too short as well.
  const TCase tooShort[] = {{zbtInt32, 3}, {zbtGuid, 15}, {zbtExtended, 8},
                            {zbtShortString, 0}, {zbtFmtBCD, 1}, {zbtByteArray, -1}};
  for (const TCase& c : tooShort) {
    EXPECT_EQ(CodeOf([&] { zbNativeToVariant(c.type, 0, 0, 0, buffer, c.length); }), 9986u)
        << zbFieldTypeMemberNames[c.type];
    // The value 1 does not suit every type in the list, yet 9986 is expected throughout: the
    // length is checked first.
    EXPECT_EQ(CodeOf([&] { zbVariantToNative(c.type, 0, 0, 0, Variant(1), buffer, c.length); }),
              9986u)
        << zbFieldTypeMemberNames[c.type];
  }
  // Writing text needs room for its terminator.
  EXPECT_EQ(CodeOf([&] { zbVariantToNative(zbtWideString, 0, 0, 0, Variant(""), buffer, 1); }),
            9986u);
  EXPECT_EQ(CodeOf([&] { zbNativeToVariant(zbtInt32, 0, 0, 0, nullptr, 4); }), 9986u);
  EXPECT_EQ(CodeOf([&] { zbVariantToNative(zbtInt32, 0, 0, 0, Variant(1), nullptr, 4); }), 9986u);
}

// ---------------------------------------------------------------------------
// Reading stored values that come from files and peers: never past aLength.

TEST(ValueConversion, StoredTextIsReadWithinItsLength) {
  // A length byte beyond the bytes that follow is clamped to them ...
  const TBytes longer = ConversionBytes({200, 'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(zbNativeToVariant(zbtShortString, 0, 0, 0, longer.data(), 6).AsWideString(),
            u"abcde");
  // ... and to the field's units.
  const TBytes beyondUnits = ConversionBytes({4, 'a', 'b', 'c', 'd', 'e'});
  EXPECT_EQ(zbNativeToVariant(zbtShortString, 0, 2, 0, beyondUnits.data(), 6).AsWideString(),
            u"ab");
  // Unterminated text ends with the buffer; an odd byte of wide text is ignored.
  const TBytes unterminated = ConversionBytes({'x', 'y', 'z'});
  // The field has 2 units but its stored size is 3, terminator included. With no terminator
  // present all three bytes count as text.
  EXPECT_EQ(TField(zbtNullString, 2).Load(unterminated).AsWideString(), u"xyz");
  const TBytes wide = ConversionBytes({'p', 0, 'q', 0, 'r'});
  EXPECT_EQ(TField(zbtWideString, 1).Load(wide).AsWideString(), u"pq");
  // A huge decimals value pads no further than the stored bytes could hold.
  EXPECT_EQ(zbNativeToVariant(zbtNullString, 0, 3, INT32_MAX, unterminated.data(), 3)
                .AsWideString(),
            u"xyz");
  EXPECT_EQ(zbNativeToVariant(zbtWideString, 0, 1, INT32_MAX, wide.data(), 5).AsWideString(),
            u"pq");
  EXPECT_EQ(TField(zbtByteArray, 3).Load(unterminated).AsBytes(), unterminated);
}

TEST(ValueConversion, DamagedStoredNumbersRaiseInsteadOfMisreading) {
  double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN passes a plain test for below or above a limit, so it needs its own check; 1e300 below is
  // an ordinary number far outside the range.
  TBytes stored(8);
  std::memcpy(stored.data(), &nan, 8);
  EXPECT_EQ(CodeOf([&] { TField(zbtDateTime).Load(stored); }), 9985u);
  const double huge = 1e300;
  std::memcpy(stored.data(), &huge, 8);
  EXPECT_EQ(CodeOf([&] { TField(zbtDateTime).Load(stored); }), 9985u);
  // Places above a precision of 0, a digit above 9, places above precision,
  // a precision above 64.
  for (const TBytes& bcd : {ConversionBytes({0, 1, 0x00}), ConversionBytes({3, 1, 0xA0, 0x00}), ConversionBytes({2, 5, 0x12}),
                            ConversionBytes({65, 0, 0x12})})
    EXPECT_EQ(CodeOf([&] { TField(zbtFmtBCD, 3, 1).Load(bcd); }), 9985u);
  // Precision 0 holds no digit: the zero-filled value of a field that was
  // never stored (or whose store failed) reads as zero, whatever its sign.
  for (const TBytes& bcd : {ConversionBytes({0, 0, 0x00}), ConversionBytes({0, 0x80, 0x12})}) {
    // Precision 0 makes the sign bit 0x80 and the digits 0x12 meaningless, so no minus sign and no
    // 12 may show up.
    const Variant zero = TField(zbtFmtBCD, 3, 1).Load(bcd);
    EXPECT_EQ(BcdToStr(zero.AsBcd()), "0");
    EXPECT_EQ(VarToStr(zero), "0");
  }
  // A stored value shorter than the record is completed with zero digits.
  EXPECT_EQ(BcdToStr(TField(zbtFmtBCD, 6, 2).Load(ConversionBytes({6, 2, 0x00, 0x12})).AsBcd()), "12");
}

TEST(ValueConversion, UnknownCodePageRaisesTheOperatingSystemErrorOfItsAction) {
  const TBytes stored = ConversionBytes({'a', 0});
  uint32_t code = 0;
  // Char text and null-terminated text report the same 11047; the message names the function that
  // failed and tells the two paths apart.
  std::string message = ErrorOf([&] { zbNativeToVariant(zbtChar, 1, 0, 0, stored.data(), 1); },
                                &code);
  EXPECT_EQ(code, 11047u);
  EXPECT_NE(message.find("VariantFromPAnsiChar/MultiByteToWideChar"), std::string::npos)
      << message;
  message = ErrorOf([&] { zbNativeToVariant(zbtNullString, 1, 1, 0, stored.data(), 2); }, &code);
  EXPECT_EQ(code, 11047u);
  EXPECT_NE(message.find("VariantFromNullStringPtr/MultiByteToWideChar/1"), std::string::npos)
      << message;
}

// UTF-7 text whose only content is a shift into base64 decodes to nothing:
// an empty value, not a conversion error.
TEST(ValueConversion, StoredTextThatDecodesToNothingIsEmpty) {
  const TBytes stored = ConversionBytes({'+', 0});
  EXPECT_EQ(zbNativeToVariant(zbtNullString, 65000, 1, 0, stored.data(), 2).AsString(), "");
  // Reading is more lenient than writing here: empty text stored into a wide character field is
  // refused, but one stored byte that decodes to nothing is read as empty.
  EXPECT_EQ(zbNativeToVariant(zbtChar, 65000, 1, 0, stored.data(), 1).AsString(), "");
}

TEST(ValueConversion, NullOrEmpty) {
  EXPECT_TRUE(zbVarIsNullOrEmpty(Variant()));
  EXPECT_TRUE(zbVarIsNullOrEmpty(Variant::Null()));
  // Only a missing value counts. "Empty" means the unassigned Variant, so zero and empty text are
  // values like others.
  EXPECT_FALSE(zbVarIsNullOrEmpty(Variant(0)));
  EXPECT_FALSE(zbVarIsNullOrEmpty(Variant("")));
}

}  // namespace

TEST(ValueConversion, TruncatingAndExplicitSettings) {
  const TField shortText(zbtShortString, 5);  // capacity 5
  // The number becomes the text "123456", six characters for five places. Without truncation this
  // is an error; the last argument of zbVariantToNativeEx turns it into a cut.
  EXPECT_NE(ErrorOf([&] { shortText.Store(Variant(123456)); }).find("too wide (6) for the target field (5)"),
            std::string::npos);
  TBytes buffer(static_cast<size_t>(shortText.length), 0xCC);
  zbVariantToNativeEx(zbDefaultFormatSettings(), zbtShortString, 0, 5, 0, Variant(123456), buffer.data(),
                      shortText.length, true);
  EXPECT_EQ(buffer, ConversionBytes({5, '1', '2', '3', '4', '5'}));

  const TField nullText(zbtNullString, 5);
  TBytes nullBuffer(static_cast<size_t>(nullText.length), 0xCC);
  zbVariantToNativeEx(zbDefaultFormatSettings(), zbtNullString, 0, 5, 0, Variant(u"abcdefgh"), nullBuffer.data(),
                      nullText.length, true);
  // Cutting leaves room for the terminator: five characters and a zero fill the 6 bytes.
  EXPECT_EQ(nullBuffer, ConversionBytes({'a', 'b', 'c', 'd', 'e', 0}));
  const TField wide(zbtWideString, 2);
  TBytes wideBuffer(static_cast<size_t>(wide.length), 0xCC);
  zbVariantToNativeEx(zbDefaultFormatSettings(), zbtWideString, 0, 2, 0, Variant(u"abc"), wideBuffer.data(),
                      wide.length, true);
  EXPECT_EQ(wideBuffer, ConversionBytes({'a', 0, 'b', 0, 0, 0}));
  TBytes bytes(2, 0xCC);
  zbVariantToNativeEx(zbDefaultFormatSettings(), zbtByteArray, 0, 2, 0, Variant(ConversionBytes({1, 2, 3})), bytes.data(), 2,
                      true);
  EXPECT_EQ(bytes, ConversionBytes({1, 2}));

  // Text read with the settings given, not the thread's.
  TzbFormatSettings comma = zbDefaultFormatSettings();
  comma.DecimalSeparator = ",";
  double number = 0;
  zbVariantToNativeEx(comma, zbtDouble, 0, 0, 0, Variant(u"1,5"), &number, 8, false);
  EXPECT_EQ(number, 1.5);
}

TEST(ValueConversion, CharactersFromCodesAndZeroTimestamps) {
  EXPECT_EQ(TField(zbtChar).Store(Variant(65)), ConversionBytes({'A'}));
  EXPECT_NE(ErrorOf([] { TField(zbtChar).Store(Variant(u"AB")); }).find("Invalid char format (length must be exactly 1)"),
            std::string::npos);
  // A numeric zero is refused whether it is an integer, a Double or a Currency; only a Variant of
  // the date type may hold 0.
  for (const Variant& zero : {Variant(0), Variant(0.0), Variant::FromCurrency(0)})
    EXPECT_NE(ErrorOf([&] { TField(zbtDateTime).Store(zero); }).find("0 (zero) is not a valid timestamp"),
              std::string::npos);
  // A date Variant of 0 is 1899-12-30, a valid day.
  EXPECT_EQ(TField(zbtDateTime).Store(Variant::FromDate(0)), TField(zbtDateTime).Store(Variant::FromDate(Date(1899, 12, 30))));
}

TEST(ValueConversion, VariantToBytes) {
  auto bytesOf = [](TzbFieldType aType, const Variant& aValue, int32_t aUnits = 0, int32_t aDecPl = 0) {
    // The byte already in the vector must be gone afterwards, which shows that the result replaces
    // the old content and is not appended.
    TBytes bytes = {0xEE};
    zbVariantToBytes(aType, 0, aUnits, aDecPl, aValue, bytes);
    return bytes;
  };
  // True is 0xFF here but 1 in a stored record. Loading accepts both, so the two forms must not be
  // compared as bytes.
  EXPECT_EQ(bytesOf(zbtBoolean, Variant(true)), ConversionBytes({0xFF}));
  EXPECT_EQ(TField(zbtBoolean).Store(Variant(true)), ConversionBytes({1}));
  EXPECT_EQ(TField(zbtBoolean).Load(ConversionBytes({0xFF})).AsBoolean(), true);
  EXPECT_EQ(bytesOf(zbtInt32, Variant::Null()), TBytes());
  // 300 keeps its low eight bits, 300 - 256 = 44, where Store raises an error for a byte of 256.
  // The Word32 below is cut in the same way to 2.
  EXPECT_EQ(bytesOf(zbtByte, Variant(300)), ConversionBytes({44})) << "no range check";
  EXPECT_EQ(bytesOf(zbtWord32, Variant(int64_t{0x100000002})), ConversionBytes({2, 0, 0, 0}));
  // Only the used bytes are returned, with no padding up to the 5 units, even for a fixed-length
  // text.
  EXPECT_EQ(bytesOf(zbtShortString, Variant(u"ab  "), 5, 5), ConversionBytes({2, 'a', 'b'}));
  EXPECT_EQ(bytesOf(zbtShortString, Variant(u"")), ConversionBytes({0}));
  EXPECT_EQ(bytesOf(zbtNullString, Variant(u"ab")), ConversionBytes({'a', 'b', 0}));
  EXPECT_EQ(bytesOf(zbtWideString, Variant(u"ab")), ConversionBytes({'a', 0, 'b', 0, 0, 0}));
  // Text has no conversion to a byte array. This function gives no bytes for it, where Store
  // raises an error; a blob below gives none either, instead of 10000.
  EXPECT_EQ(bytesOf(zbtByteArray, Variant(u"ab")), TBytes());
  EXPECT_EQ(bytesOf(zbtByteArray, Variant(ConversionBytes({7, 8}))), ConversionBytes({7, 8}));
  EXPECT_EQ(bytesOf(zbtBlob, Variant(ConversionBytes({7, 8}))), TBytes());
  // With 0 units the limit is what the length byte can count, 255.
  EXPECT_NE(ErrorOf([&] { bytesOf(zbtShortString, Variant(std::u16string(256, u'x'))); })
                .find("too wide (256) for the target field (255)"),
            std::string::npos);

  // Dates as ISO literals, whatever the thread's locale.
  EXPECT_EQ(bytesOf(zbtDateTime, Variant(u"2017-07-28 12:00:00")),
            TField(zbtDateTime).Store(Variant::FromDate(Date(2017, 7, 28) + 0.5)));
  EXPECT_EQ(bytesOf(zbtDate, Variant(u"'2017-07-28'")), TField(zbtDate).Store(Variant::FromDate(Date(2017, 7, 28))));
  EXPECT_EQ(bytesOf(zbtTime, Variant(u"06:00:00")), TField(zbtTime).Store(Variant::FromDate(0.25)));
  EXPECT_NE(ErrorOf([&] { bytesOf(zbtDate, Variant(u"7/28/2017")); }).find("Invalid date format 7/28/2017"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { bytesOf(zbtDateTime, Variant(0)); }).find("0 (zero) is not a valid timestamp"),
            std::string::npos);
  EXPECT_EQ(bytesOf(zbtFmtBCD, Variant(u"12.5"), 4, 1).size(), 4u);
  EXPECT_EQ(bytesOf(zbtGuid, Variant(u"{7137B921-9BBE-4943-90D7-69FE38DF7994}")).size(), 16u);
  EXPECT_EQ(CodeOf([&] { bytesOf(zbtInterval, Variant(1)); }), 10000u);
}

TEST(ValueConversion, RangeChecksAndVariantTests) {
  // The second argument chooses how a failure is reported: true raises an error that names the
  // value, false only returns false. High + 1 and Low - 1 cannot overflow, as the widest range
  // tested ends at 2^32 - 1, far inside an int64_t.
  const struct {
    bool (*Check)(int64_t, bool);
    int64_t Low, High;
  } checks[] = {{zbCheckByteRange, 0, 255},          {zbCheckWord16Range, 0, 65535},
                {zbCheckWord32Range, 0, 4294967295}, {zbCheckInt8Range, -128, 127},
                {zbCheckInt16Range, -32768, 32767},  {zbCheckInt32Range, INT32_MIN, INT32_MAX}};
  for (const auto& c : checks) {
    EXPECT_TRUE(c.Check(c.Low, true));
    EXPECT_TRUE(c.Check(c.High, true));
    EXPECT_FALSE(c.Check(c.High + 1, false));
    EXPECT_FALSE(c.Check(c.Low - 1, false));
    EXPECT_NE(ErrorOf([&] { c.Check(c.High + 1, true); })
                  .find("Value out of range for the target column type: " + std::to_string(c.High + 1)),
              std::string::npos);
  }
  EXPECT_TRUE(zbVarIsTrue(Variant(true)));
  // Only a Variant of boolean type counts as true, so 1 does not, although it is not zero.
  EXPECT_FALSE(zbVarIsTrue(Variant(1)));
  EXPECT_FALSE(zbVarIsTrue(Variant(false)));
  // The length 3 is given because a std::string made from the literal alone would stop at the
  // embedded zero.
  EXPECT_EQ(zbVarArrayToRawString(Variant(ConversionBytes({'a', 0, 0xFF}))), std::string("a\0\xFF", 3));
}
