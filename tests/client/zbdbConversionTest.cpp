/*
 * Checks the field mappers, which convert a table field's value between the engine's stored bytes
 * and the bytes a dataset holds, and map field types, sizes and attributes between the two. Most
 * conversion checks build a TField1, which adds one field to a data dictionary, asks for its
 * mapper and two conversion routines, and runs them on byte buffers. Tables of cases drive the
 * tests, with a trace naming the failing row. Text conversion also depends on a dataset field
 * being bound to the mapper before a routine is called, because the bound field decides whether
 * characters are translated.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/zbdbConversion.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFmtBcd.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "platform/zbExtended.h"
#include "tests/zbTestSupport.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Gives the object's bytes as they lie in memory, so expected values follow the byte order of the
// machine running the tests.
template <class T>
TBytes BytesOf(T aValue) {
  TBytes b(sizeof(T));
  std::memcpy(b.data(), &aValue, sizeof(T));
  return b;
}
// Preferred over the template for a std::string, whose object bytes would not be its text. It adds
// no terminator, so callers append a zero where the form needs one.
TBytes BytesOf(const std::string& aText) { return TBytes(aText.begin(), aText.end()); }
TBytes Cat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The code of an engine or dataset error, 0 when none was raised.
template <class F>
uint32_t CodeOf(F&& aCall) {
  try {
    // An exception of a type not caught below leaves this function and fails the calling test, so
    // it cannot pass for a 0.
    aCall();
  } catch (const EDatabaseError& e) {
    return e.ErrorCode();
  } catch (const EzbBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

// One field of a table, its mapper and routines, with buffers of the field's
// stored length and of the dataset form.
struct TField1 {
  // Declared first and so destroyed last, after the mapper and routines that were obtained for its
  // field.
  TzbDataDictionary dict;
  // Comes from the dictionary and is not deleted here.
  TzbFieldDescriptor* field = nullptr;
  // Stays null for types whose routines need no instance, so test it before use. Where it exists,
  // the routines carry its address as their Data and must not be called after it is gone.
  std::unique_ptr<TzbBaseVclFieldMapper> mapper;
  TzbVclMapperMethod toVcl, toZorbe;

  TField1(TzbFieldType aType, int32_t aUnits, int32_t aDecPl, uint16_t aCodePage = 0) {
    field = dict.FieldsDescriptor()->AddField("F", "", aType, aUnits, aDecPl, false);
    // Zero leaves the field without a locale descriptor of its own. The override is set before the
    // mapper is requested, so the descriptor is complete when the routines are chosen.
    if (aCodePage != 0) field->AddLocaleDescriptor()->SetOverrideStorageCodepage(aCodePage);
    mapper = TzbBaseVclFieldMapper::GetMapperForDescriptor(field, toVcl, toZorbe);
  }
  // Engine bytes (padded with zeros to the stored length) to dataset bytes.
  TBytes ToVcl(TBytes aStored, size_t aVclSize) {
    // The routine gets a bare pointer and no length, so the buffer must cover the whole stored
    // field. Taking the larger size means that input is padded but never cut.
    aStored.resize(std::max<size_t>(aStored.size(), static_cast<size_t>(field->Length())), 0);
    // The 0xCC filler exposes bytes the routine failed to write: a missing terminator shows as
    // 0xCC, not as a zero that happened to be there. The result is 8 bytes longer than asked for,
    // so callers trim it with Prefix.
    TBytes out(aVclSize + 8, 0xCC);
    toVcl(aStored.data(), out.data());
    return out;
  }
  TBytes ToZorbe(TBytes aVcl) {
    // The extra zeros end a text that lacks a terminator and keep short reads past the value
    // inside the buffer.
    aVcl.resize(aVcl.size() + 8, 0);
    // Exactly the stored length, with no spare room. Expected values therefore spell out 0xCC
    // where a routine leaves the rest alone: "abc" in a short string of 5 units gives 3, a, b, c,
    // 0xCC, 0xCC.
    TBytes out(static_cast<size_t>(field->Length()), 0xCC);
    toZorbe(aVcl.data(), out.data());
    return out;
  }
};

// Dataset text of n bytes, terminated: the first n + 1 bytes.
TBytes Prefix(const TBytes& aBytes, size_t n) { return TBytes(aBytes.begin(), aBytes.begin() + static_cast<std::ptrdiff_t>(n)); }

// Runs each row in both directions: Stored must read as Vcl, then VclIn, or Vcl if that is empty,
// must store as StoredOut, or Stored if that is empty. The separate output columns serve
// conversions that do not return the bytes they started from.
TEST(FieldMappers, ValuesMoveBetweenStoredAndDatasetForms) {
  struct TCase {
    const char* Name;
    TzbFieldType Type;
    int32_t Units, DecPl;
    TBytes Stored;    // engine form
    TBytes Vcl;       // dataset form it reads as
    TBytes VclIn;     // dataset form written back (empty: Vcl)
    TBytes StoredOut; // engine form that gives (empty: Stored)
  };
  // The first three groups of the text are stored low byte first, so 7137B921 becomes 21 B9 37 71.
  // The last eight bytes keep the order of the text.
  const TBytes guid = {0x21, 0xB9, 0x37, 0x71, 0xBE, 0x9B, 0x43, 0x49, 0x90, 0xD7, 0x69, 0xFE, 0x38, 0xDF, 0x79, 0x94};
  uint8_t ext[zbExtendedSize];
  // Must run before the table is built, because the extended row copies these bytes at that
  // moment.
  zbDoubleToExtended(2.5, ext);
  // Currency is a 64-bit integer scaled by 10000: 12345 reads as 1.2345, and 1.23456 scales to
  // 12345.6 and is stored as 12346. A short string's length byte is capped at the units, so 200 in
  // a field of 3 reads three characters. Text rows whose DecPl equals Units are fixed length:
  // "abc" in 10 units reads with seven blanks added, and those blanks are dropped again on
  // writing.
  const TCase cases[] = {
      {"true reads -1 and stores $FF", zbtBoolean, 0, 0, {1}, BytesOf<int16_t>(-1), {}, {0xFF}},
      {"false", zbtBoolean, 0, 0, {0}, BytesOf<int16_t>(0), {}, {}},
      {"any non-zero word is true", zbtBoolean, 0, 0, {0xFF}, BytesOf<int16_t>(-1), BytesOf<int16_t>(2), {0xFF}},
      {"currency reads divided", zbtCurrency, 0, 0, BytesOf<int64_t>(12345), BytesOf(1.2345), {}, {}},
      {"currency stores rounded", zbtCurrency, 0, 0, BytesOf<int64_t>(12346), BytesOf(1.2346), BytesOf(1.23456), {}},
      {"negative currency", zbtCurrency, 0, 0, BytesOf<int64_t>(-5), BytesOf(-0.0005), {}, {}},
      {"single widens", zbtSingle, 0, 0, BytesOf(1.5f), BytesOf(1.5), {}, {}},
      {"extended narrows", zbtExtended, 0, 0, TBytes(ext, ext + zbExtendedSize), BytesOf(2.5), {}, {}},
      {"ansi char", zbtChar, 1, 0, {'x'}, {'x', 0}, {}, {}},
      {"wide char", zbtWideChar, 1, 0, BytesOf(u'\u00e9'), Cat(BytesOf(u'\u00e9'), BytesOf(u'\0')), {}, {}},
      {"guid as braced text", zbtGuid, 0, 0, guid, Cat(BytesOf(std::string("{7137B921-9BBE-4943-90D7-69FE38DF7994}")), {0}), {}, {}},
      {"guid in lower case", zbtGuid, 0, 0, guid, Cat(BytesOf(std::string("{7137B921-9BBE-4943-90D7-69FE38DF7994}")), {0}),
       Cat(BytesOf(std::string("{7137b921-9bbe-4943-90d7-69fe38df7994}")), {0}), {}},
      {"int32 copies", zbtInt32, 0, 0, BytesOf<int32_t>(-7), BytesOf<int32_t>(-7), {}, {}},
      {"date as day number", zbtDate, 0, 0, BytesOf<int32_t>(738000), BytesOf<int32_t>(738000), {}, {}},
      {"blob number", zbtBlob, 0, 0, BytesOf<int64_t>(99), BytesOf<int64_t>(99), {}, {}},
      {"byte array copies its units", zbtByteArray, 3, 0, {1, 0, 3}, {1, 0, 3}, {}, {}},
      {"short string", zbtShortString, 5, 0, {3, 'a', 'b', 'c'}, {'a', 'b', 'c', 0}, {}, {3, 'a', 'b', 'c', 0xCC, 0xCC}},
      {"short string length byte beyond units", zbtShortString, 3, 0, {200, 'a', 'b', 'c'}, {'a', 'b', 'c', 0},
       {'a', 'b', 'c', 'd', 0}, {3, 'a', 'b', 'c'}},
      {"fixed abc in 10 units reads padded, stores trimmed", zbtShortString, 10, 10, {3, 'a', 'b', 'c'},
       Cat(BytesOf(std::string("abc       ")), {0}), {}, Cat({3, 'a', 'b', 'c'}, TBytes(7, 0xCC))},
      {"fixed empty reads all blanks", zbtNullString, 4, 4, {0}, {' ', ' ', ' ', ' ', 0}, {}, {0, 0xCC, 0xCC, 0xCC, 0xCC}},
      {"fixed null string", zbtNullString, 6, 6, {'a', 'b', 'c', 0}, Cat(BytesOf(std::string("abc   ")), {0}),
       {}, {'a', 'b', 'c', 0, 0xCC, 0xCC, 0xCC}},
      {"null string cut at units", zbtNullString, 3, 0, {'a', 'b', 'c', 0}, {'a', 'b', 'c', 0}, {'a', 'b', 'c', 'd', 0},
       {'a', 'b', 'c', 0}},
      {"wide string", zbtWideString, 4, 0, Cat(BytesOf(u'h'), BytesOf(u'i')), Cat(Cat(BytesOf(u'h'), BytesOf(u'i')), BytesOf(u'\0')),
       {}, Cat(Cat(Cat(BytesOf(u'h'), BytesOf(u'i')), BytesOf(u'\0')), TBytes(4, 0xCC))},
      {"fixed wide string pads and trims", zbtWideString, 3, 3, BytesOf(u'h'),
       Cat(Cat(Cat(BytesOf(u'h'), BytesOf(u' ')), BytesOf(u' ')), BytesOf(u'\0')), {},
       Cat(Cat(BytesOf(u'h'), BytesOf(u'\0')), TBytes(4, 0xCC))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TField1 f(c.Type, c.Units, c.DecPl);
    // Stops the test here, since the next step calls through this routine.
    ASSERT_TRUE(f.toVcl.Assigned());
    EXPECT_EQ(Prefix(f.ToVcl(c.Stored, c.Vcl.size()), c.Vcl.size()), c.Vcl);
    const TBytes expected = c.StoredOut.empty() ? c.Stored : c.StoredOut;
    TBytes stored = f.ToZorbe(c.VclIn.empty() ? c.Vcl : c.VclIn);
    // The smaller of the two sizes keeps Prefix inside the buffer. If the stored field is shorter
    // than expected, the vectors differ in length and the check fails. Stored bytes beyond the
    // expected ones are not compared.
    EXPECT_EQ(Prefix(stored, std::min(stored.size(), expected.size())), expected);
  }
}

TEST(FieldMappers, TextsTranslateBetweenStorageAndAnsiCodePages) {
  // The storage code page is UTF-8, the ANSI code page 1252: é is C3 A9
  // stored and E9 in the dataset.
  struct TCase {
    const char* Name;
    TzbFieldType Type;
    int32_t Units, DecPl;
    bool Transliterate;
    TBytes Stored, Vcl, StoredBack;
  };
  // The short string's length byte counts storage bytes, so it is 4 for three characters. Padding
  // is counted after translation: C3 A9 in 4 units becomes E9 and three blanks. With Transliterate
  // false the same two bytes stay two characters and get only two blanks.
  const TCase cases[] = {
      {"short string", zbtShortString, 6, 0, true, {4, 'a', 0xC3, 0xA9, 'b'}, {'a', 0xE9, 'b', 0}, {4, 'a', 0xC3, 0xA9, 'b'}},
      {"null string", zbtNullString, 6, 0, true, {0xC3, 0xA9, 0}, {0xE9, 0}, {0xC3, 0xA9, 0}},
      {"padded", zbtNullString, 4, 4, true, {0xC3, 0xA9, 0}, {0xE9, ' ', ' ', ' ', 0}, {0xC3, 0xA9, 0}},
      {"padded short", zbtShortString, 4, 4, true, {2, 0xC3, 0xA9}, {0xE9, ' ', ' ', ' ', 0}, {2, 0xC3, 0xA9}},
      {"empty", zbtShortString, 4, 0, true, {0}, {0}, {0}},
      {"Transliterate false copies bytes", zbtShortString, 6, 0, false, {2, 0xC3, 0xA9}, {0xC3, 0xA9, 0}, {2, 0xC3, 0xA9}},
      {"Transliterate false, padded", zbtNullString, 4, 4, false, {0xC3, 0xA9, 0}, {0xC3, 0xA9, ' ', ' ', 0}, {0xC3, 0xA9, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TField1 f(c.Type, c.Units, c.DecPl, 65001);
    auto* m = dynamic_cast<TzbBaseStringVclFieldMapper*>(f.mapper.get());
    // Ends the test before m is dereferenced if the mapper is missing or is not a string mapper.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->StorageCodepage(), 65001);
    TStringField field(nullptr);
    // Set before Bind, so the mapper first meets the field with the flag already in its final
    // state.
    field.Transliterate = c.Transliterate;
    m->Bind(&field);
    EXPECT_EQ(Prefix(f.ToVcl(c.Stored, c.Vcl.size()), c.Vcl.size()), c.Vcl);
    EXPECT_EQ(Prefix(f.ToZorbe(c.Vcl), c.StoredBack.size()), c.StoredBack);
  }
  // Not bound: the translating routines copy.
  TField1 unbound(zbtShortString, 6, 0, 65001);
  // The inner parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(Prefix(unbound.ToVcl({2, 0xC3, 0xA9}, 3), 3), (TBytes{0xC3, 0xA9, 0}));
}

TEST(FieldMappers, TranslatedTextsOfAnyWidthStayInsideTheirBuffers) {
  // Fields wider than 256 and than 65536 units, full of two-byte characters.
  for (int32_t units : {300, 70000}) {
    SCOPED_TRACE(units);
    TField1 f(zbtNullString, units, 0, 65001);
    TStringField field(nullptr);
    f.mapper->Bind(&field);
    TBytes stored;
    // Half as many characters as units, at two bytes each, fill the field exactly: 300 units take
    // 150 characters, and the terminator follows.
    for (int32_t i = 0; i < units / 2; ++i) stored.insert(stored.end(), {0xC3, 0xA9});
    stored.push_back(0);
    // Room for one dataset character per unit and a terminator, although these texts shrink to
    // half that when translated.
    const TBytes vcl = f.ToVcl(stored, static_cast<size_t>(units) + 1);
    EXPECT_EQ(Prefix(vcl, static_cast<size_t>(units / 2) + 1),
              Cat(TBytes(static_cast<size_t>(units / 2), 0xE9), {0}));
    // Whatever ToVcl left behind the terminator is passed along too, so writing has to stop at the
    // first zero to give back the same bytes.
    EXPECT_EQ(Prefix(f.ToZorbe(Prefix(vcl, static_cast<size_t>(units) + 1)), stored.size()), stored);
    // One character more than fits after translation.
    const TBytes tooWide = Cat(TBytes(static_cast<size_t>(units / 2) + 1, 0xE9), {0});
    // For 300 units the text has 151 characters, which need 302 bytes in storage. The conversion
    // must raise an error, not cut the text. The message shows the code in both notations, as
    // hexadecimal 2723 is 10019.
    EXPECT_EQ(zbMessageOf([&] { f.ToZorbe(tooWide); }),
              "ZorbeDB: Insufficient field size after translation into storage codepage [$2723/10019]");
  }
}

TEST(FieldMappers, BadValuesRaiseCodedErrors) {
  struct TCase {
    const char* Name;
    TzbFieldType Type;
    int32_t Units, DecPl;
    uint16_t CodePage;
    TBytes Vcl;
    uint32_t Code;
    // Null where only the code is checked.
    const char* Message;
  };
  // Six digits before the point cannot fit a field of precision 6 with 2 decimals, which leaves
  // room for four.
  TzbBcd big = StrToBcd("123456.7");
  TBytes bigBytes(reinterpret_cast<const uint8_t*>(&big), reinterpret_cast<const uint8_t*>(&big) + sizeof(big));
  // Puts 15 in every half byte, which is no decimal digit.
  const TBytes badBytes(sizeof(TzbBcd), 0xFF);
  // Three places for a field with two decimals. The value is refused, not rounded, while 1.23 is
  // accepted by a field of the same shape in the precision test below.
  const TzbBcd places = StrToBcd("1.239");
  const TBytes placesBytes(reinterpret_cast<const uint8_t*>(&places),
                           reinterpret_cast<const uint8_t*>(&places) + sizeof(places));
  // In the text rows two E9 characters become four bytes, one more than the 3 units. The padded
  // row fails as well, since dropping its blank still leaves four. In the currency rows 1e300
  // exceeds the 64-bit range once scaled, and NaN has no integer value.
  const TCase cases[] = {
      {"too wide after translation",
       zbtShortString,
       3,
       0,
       65001,
       {0xE9, 0xE9, 0},
       zbErr::TranslateError,
       "ZorbeDB: Insufficient field size after translation into storage codepage [$2723/10019]"},
      {"too wide after translation, padded",
       zbtNullString,
       3,
       3,
       65001,
       {0xE9, 0xE9, ' ', 0},
       zbErr::TranslateError,
       "ZorbeDB: Insufficient field size after translation into storage codepage [$2723/10019]"},
      {"RecRev is read-only", zbtRecRev, 0, 0, 0, BytesOf<uint32_t>(1), 10502,
       "ZorbeDB: RecRev fields are read-only [$2906/10502]"},
      {"currency beyond 64 bits", zbtCurrency, 0, 0, 0, BytesOf(1e300), 9985, nullptr},
      {"currency NaN", zbtCurrency, 0, 0, 0, BytesOf(std::nan("")), 9985, nullptr},
      {"no GUID text", zbtGuid, 0, 0, 0, BytesOf(std::string("{nope}") + '\0'), 9986, nullptr},
      {"BCD digits beyond the precision", zbtBCD, 6, 2, 0, bigBytes, zbErr::NumberOutOfRange, nullptr},
      {"malformed BCD", zbtBCD, 20, 4, 0, badBytes, zbErr::NumberOutOfRange, nullptr},
      {"BCD places beyond the decimals", zbtBCD, 10, 2, 0, placesBytes, zbErr::NumberOutOfRange, nullptr},
      {"FmtBCD digits beyond the precision", zbtFmtBCD, 6, 2, 0, bigBytes, zbErr::NumberOutOfRange, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TField1 f(c.Type, c.Units, c.DecPl, c.CodePage);
    TStringField field(nullptr);
    // Some types have routines but no mapper instance, hence the test for null. The text rows need
    // the binding, because without it the bytes would be copied and the translation error would
    // not arise.
    if (f.mapper) f.mapper->Bind(&field);
    EXPECT_EQ(CodeOf([&] { f.ToZorbe(c.Vcl); }), c.Code);
    if (c.Message != nullptr) {
      EXPECT_EQ(zbMessageOf([&] { f.ToZorbe(c.Vcl); }), c.Message);
    }
  }
}

TEST(FieldMappers, BcdFitsTheFieldsPrecision) {
  struct TCase {
    int32_t Precision, Decimals;
    int32_t WantPrecision, WantDecimals;
    bool WantNormalize;
  };
  // Precision 0 asks for the default shape of 20 digits with 4 places. Asking for 2 decimals as
  // well keeps the 16 digits before the point, giving 18 and 2, and 9 decimals are limited to 4.
  // Normalizing is needed in the rows that end up with fewer than four places.
  const TCase shapes[] = {
      {0, 0, 20, 4, false}, {0, 2, 18, 2, true}, {0, 9, 20, 4, false}, {20, 4, 20, 4, false}, {10, 2, 10, 2, true},
  };
  for (const TCase& c : shapes) {
    SCOPED_TRACE(testing::Message() << c.Precision << "/" << c.Decimals);
    const TzbBcdVclFieldMapper m(c.Precision, c.Decimals);
    EXPECT_EQ(m.Precision(), c.WantPrecision);
    EXPECT_EQ(m.Decimals(), c.WantDecimals);
    EXPECT_EQ(m.NeedNormalize(), c.WantNormalize);
  }
  // Reading gives 32 digits and 4 places; writing fits the field's shape.
  TField1 f(zbtBCD, 10, 2);
  TzbBcd read;
  // The temporary buffer lives until the end of this statement, so the value has to be copied out
  // here.
  std::memcpy(&read, f.ToVcl(BytesOf<int64_t>(12345), sizeof(TzbBcd)).data(), sizeof(read));
  EXPECT_EQ(read.Precision, 32);
  EXPECT_EQ(BcdToStr(read), "1.2345");
  const TzbBcd written = StrToBcd("1.23");
  TBytes in(reinterpret_cast<const uint8_t*>(&written), reinterpret_cast<const uint8_t*>(&written) + sizeof(written));
  // The stored integer keeps four implied places whatever the field's decimals are, so 1.23
  // becomes 12300.
  EXPECT_EQ(Prefix(f.ToZorbe(in), 8), BytesOf<int64_t>(12300));
  // Formatted BCD keeps its stored length both ways.
  TField1 fmt(zbtFmtBCD, 8, 3);
  TzbBcd stored;
  // Uses the same precision and decimals as the field, so the bytes can be compared with what the
  // mapper writes.
  zbBcdToFmtBcd(stored, StrToBcd("-12.5"), 8, 3, 0);
  const TBytes storedBytes(reinterpret_cast<const uint8_t*>(&stored),
                           reinterpret_cast<const uint8_t*>(&stored) + fmt.field->Length());
  TzbBcd shown;
  std::memcpy(&shown, fmt.ToVcl(storedBytes, sizeof(TzbBcd)).data(), sizeof(shown));
  EXPECT_EQ(BcdToStr(shown), "-12.5");
  TBytes shownBytes(reinterpret_cast<const uint8_t*>(&shown), reinterpret_cast<const uint8_t*>(&shown) + sizeof(shown));
  // Compares the full stored length without trimming, so a single byte left at the 0xCC filler
  // would fail the check.
  EXPECT_EQ(fmt.ToZorbe(shownBytes), storedBytes);
}

TEST(FieldMappers, DescriptorsMapToDatasetDefinitions) {
  struct TCase {
    const char* Name;
    TzbFieldType Type;
    int32_t Units, DecPl;
    bool Required, NoClientAccess;
    TFieldType WantType;
    int32_t WantSize;
    TFieldAttributes WantAttributes;
    bool WantInstance;
  };
  // A GUID has size 38 because its text form is 32 digits, four hyphens and two braces. Types with
  // a size of their own report 0 here, and so do both BCD types, whose precision and decimals do
  // not appear in the size.
  const TCase cases[] = {
      {"integer", zbtInt32, 0, 0, false, false, ftInteger, 0, 0, false},
      {"required", zbtInt16, 0, 0, true, false, ftSmallint, 0, faRequired, false},
      {"no client access", zbtInt32, 0, 0, false, true, ftInteger, 0, faHiddenCol | faReadonly, false},
      {"RecRev", zbtRecRev, 0, 0, false, false, ftLongWord, 0, faReadonly, false},
      {"GUID", zbtGuid, 0, 0, false, false, ftGuid, 38, 0, false},
      {"ansi char", zbtChar, 1, 0, false, false, ftString, 1, 0, false},
      {"extended", zbtExtended, 0, 0, false, false, ftExtended, 0, 0, false},
      {"interval", zbtInterval, 0, 0, false, false, ftDateTime, 0, 0, false},
      {"wide memo", zbtBlobWideMemo, 0, 0, false, false, ftWideMemo, 0, 0, false},
      {"text", zbtNullString, 30, 0, false, false, ftString, 30, 0, true},
      {"fixed text", zbtShortString, 10, 10, false, false, ftString, 10, faFixed, true},
      {"fixed wide text", zbtWideString, 8, 8, true, false, ftWideString, 8, faFixed | faRequired, true},
      {"bytes", zbtByteArray, 16, 0, false, false, ftBytes, 16, 0, true},
      {"BCD", zbtBCD, 10, 2, false, false, ftBCD, 0, 0, true},
      {"FmtBCD", zbtFmtBCD, 30, 6, false, false, ftFMTBcd, 0, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbDataDictionary dict;
    TzbFieldDescriptor* field = dict.FieldsDescriptor()->AddField("F", "", c.Type, c.Units, c.DecPl, c.Required);
    field->SetNoClientAccess(c.NoClientAccess);
    // Neither this type nor the size of -1 is expected by a row, so an output left unset is
    // noticed.
    TFieldType type = ftFloat;
    int32_t size = -1;
    TFieldAttributes attributes = 0xFF;
    TzbBaseVclFieldMapper::MapZorbeDescriptorToVcl(field, type, size, attributes);
    EXPECT_EQ(type, c.WantType);
    EXPECT_EQ(size, c.WantSize);
    EXPECT_EQ(attributes, c.WantAttributes);
    // Both start out assigned, so the row without client access proves that the call clears them
    // and does not merely leave them empty.
    TzbVclMapperMethod toVcl{&TzbInt32VclFieldMapper::MapZorbeDataToVcl}, toZorbe = toVcl;
    const auto mapper = TzbBaseVclFieldMapper::GetMapperForDescriptor(field, toVcl, toZorbe);
    EXPECT_EQ(mapper != nullptr, c.WantInstance);
    // A field clients may not see gets no routines at all.
    EXPECT_EQ(toVcl.Assigned(), !c.NoClientAccess);
    EXPECT_EQ(toZorbe.Assigned(), !c.NoClientAccess);
    if (mapper) {
      // Ties the routine to the returned instance, which the caller must keep alive while using
      // it.
      EXPECT_EQ(toVcl.Data, mapper.get());
    }
    // Holds for every row, because the parameter type depends on the field type alone and not on
    // attributes or client access.
    EXPECT_EQ(TzbBaseVclFieldMapper::MapZorbeToParamType(c.Type), c.WantType);
  }
}

TEST(FieldMappers, DefinitionsAndParametersBecomeEngineFields) {
  struct TDefCase {
    const char* Name;
    TFieldType Type;
    int32_t Size, Precision;
    bool Required, Fixed;
    // When false, the call must return null and leave the descriptor without a field. The
    // remaining Want columns of such a row are not read.
    bool WantField;
    TzbFieldType WantType;
    int32_t WantUnits, WantDecPl;
  };
  // For the BCD types Size holds the decimals and Precision the digits, so 2 and 10 become 10
  // units with 2 places. Fixed text is marked by giving DecPl the same value as Units, the form
  // that the conversion tests read back padded.
  const TDefCase defs[] = {
      {"string", ftString, 20, 0, true, false, true, zbtNullString, 20, 0},
      {"fixed char pads to its units", ftFixedChar, 10, 0, false, false, true, zbtNullString, 10, 10},
      {"fixed attribute", ftString, 8, 0, false, true, true, zbtNullString, 8, 8},
      {"wide string", ftWideString, 12, 0, false, false, true, zbtWideString, 12, 0},
      {"BCD takes units from Precision", ftBCD, 2, 10, false, false, true, zbtBCD, 10, 2},
      {"FmtBCD", ftFMTBcd, 3, 12, false, false, true, zbtFmtBCD, 12, 3},
      {"time stamp", ftTimeStamp, 0, 0, false, false, true, zbtDateTime, 0, 0},
      {"typed binary is a BLOB", ftTypedBinary, 0, 0, false, false, true, zbtBlob, 0, 0},
      {"var bytes cannot", ftVarBytes, 10, 0, false, false, false, zbtBoolean, 0, 0},
      {"single cannot", ftSingle, 0, 0, false, false, false, zbtBoolean, 0, 0},
  };
  for (const TDefCase& c : defs) {
    SCOPED_TRACE(c.Name);
    TzbDataDictionary dict;
    TFieldDef def;
    def.Name = "F";
    def.DataType = c.Type;
    def.Size = c.Size;
    def.Precision = c.Precision;
    def.Required = c.Required;
    def.Fixed = c.Fixed;
    TzbFieldDescriptor* field = TzbBaseVclFieldMapper::AddDescriptorForFieldDef(dict.FieldsDescriptor(), def);
    ASSERT_EQ(field != nullptr, c.WantField);
    EXPECT_EQ(dict.FieldsDescriptor()->FieldCount(), c.WantField ? 1 : 0);
    if (!field) continue;
    EXPECT_EQ(field->FieldType(), c.WantType);
    // Zero in the table means that the units are not checked.
    if (c.WantUnits != 0) {
      EXPECT_EQ(field->Units(), c.WantUnits);
    }
    EXPECT_EQ(field->DecPl(), c.WantDecPl);
    EXPECT_EQ(field->Required(), c.Required);
  }

  struct TParamCase {
    TFieldType Type;
    int32_t Size;
    TzbFieldType WantType;
    int32_t WantSize;
  };
  // Text sizes are in bytes and include the terminator. An integer gets its own size of 4 whatever
  // was passed, and a fixed char of size 0 is raised to 1.
  const TParamCase params[] = {
      {ftWideString, 42, zbtWideString, 42},  // 20 units and the terminator
      {ftString, 21, zbtNullString, 21},      // 20 units
      {ftBytes, 5, zbtByteArray, 5},
      {ftInteger, 99, zbtInt32, 4},
      {ftFixedChar, 0, zbtNullString, 1},
      {ftVarBytes, 10, zbtGuid, 0},  // no class: the type stays as given
  };
  for (const TParamCase& c : params) {
    SCOPED_TRACE(FieldTypeName(c.Type));
    // No row with a mapped type expects this value, so finding it afterwards shows that the type
    // was not written. The size is written even then: the var bytes row turns -1 into 0.
    TzbFieldType type = zbtGuid;
    int32_t size = -1;
    TzbBaseVclFieldMapper::MapParamTypeAndSizeToZorbe(c.Type, c.Size, type, size);
    EXPECT_EQ(type, c.WantType);
    EXPECT_EQ(size, c.WantSize);
  }
  // 42 bytes hold 21 two-byte units, one of which is the terminator.
  EXPECT_EQ(TzbWideStringVclFieldMapper().UnitsFromParamSize(42), 20);
}

}  // namespace
