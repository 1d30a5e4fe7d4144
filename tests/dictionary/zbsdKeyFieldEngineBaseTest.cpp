/*
 * Checks the engines that handle a single field of a key: building its bytes, ordering them,
 * comparing prefixes and converting text between code pages. A test adds a field, puts a key field
 * over it, sets options on that key field and then creates the engine from it. Value makes the
 * field's record bytes, KeyOf passes them through BuildKey, and Cmp compares two keys built that
 * way. CompareFieldDirect takes the record bytes themselves and must order them as the keys would.
 * After changing an option the tests create a new engine.
 */
#include "dictionary/zbsdKeyFieldEngineBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllCollation.h"
#include "platform/zbBcd.h"
#include "platform/zbDateTime.h"
#include "platform/zbVariant.h"
#include "tests/zbTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A table of a real dictionary, with one index per key asked for.
class KeyFieldEngineTest : public ::testing::Test {
 protected:
  // The name comes from the present number of fields, F0, F1 and so on, so a test can add fields
  // without clashes.
  TzbFieldDescriptor* Field(TzbFieldType aType, int32_t aUnits = 0, int32_t aDecPl = 0) {
    return dict.FieldsDescriptor()->AddField("F" + std::to_string(dict.FieldsDescriptor()->FieldCount()),
                                             "", aType, aUnits, aDecPl, false);
  }
  // A text key field over aField in a key of its own.
  TzbTextKeyFieldDescriptor* KeyField(TzbFieldDescriptor* aField) {
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("I" + std::to_string(++indexCount), 0, idAll, "",
                       TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    return static_cast<TzbTextKeyFieldDescriptor*>(
        key->Add(aField->Number(), TzbKeyFieldDescriptor::TzbFamilyClass::For<TzbTextKeyFieldDescriptor>()));
  }
  std::unique_ptr<TzbCompositeKeyFieldEngine> Engine(TzbKeyFieldDescriptor* aKeyField) {
    return TzbCompositeKeyFieldEngine::CreateEngine(aKeyField);
  }
  // The field's bytes holding aValue.
  Bytes Value(TzbFieldDescriptor* aField, const Variant& aValue) {
    Bytes b(static_cast<size_t>(aField->Length()), 0);
    aField->fdSetBufferAsVariant(b.data(), aValue);
    return b;
  }
  // There is no null flag at this level: the key is just the field's own part. The buffer starts
  // as zeros, so text shorter than its room compares equal to expected bytes padded with zeros.
  static Bytes KeyOf(const TzbCompositeKeyFieldEngine& aEngine, const Bytes& aField) {
    Bytes key(static_cast<size_t>(aEngine.KeyLength()), 0);
    aEngine.BuildKey(aField.data(), key.data());
    return key;
  }
  static int8_t Cmp(const TzbCompositeKeyFieldEngine& aEngine, const Bytes& a, const Bytes& b) {
    return aEngine.CompareKey(KeyOf(aEngine, a).data(), KeyOf(aEngine, b).data());
  }

  TzbDataDictionary dict;
  int indexCount = 0;
};

// Low must sort strictly before High in ascending order; the test derives the swapped and the
// descending results from that.
struct TOrderCase {
  const char* Name;
  TzbFieldType Type;
  Variant Low;
  Variant High;
};

// Ascending orders low before high, descending the reverse, and record
// fields compare as their keys do.
TEST_F(KeyFieldEngineTest, ValueTypesOrderByValueInBothDirections) {
  // Many pairs would come out wrong if the bytes were read as another type. Word32 0xFFFFFFFF read
  // as signed is -1 and would fall below 1, and Byte 200 would become -56. The doubles are both
  // negative, where the larger magnitude is the smaller number. The two DateTime values share a
  // day and differ by half a day.
  const TOrderCase cases[] = {
      {"Int8", zbtInt8, Variant(-1), Variant(1)},
      {"Int16", zbtInt16, Variant(-300), Variant(2)},
      {"Int32", zbtInt32, Variant(-5), Variant(3)},
      {"Int64", zbtInt64, Variant(int64_t{-5000000000}), Variant(int64_t{3})},
      {"Byte", zbtByte, Variant(1), Variant(200)},
      {"Word16", zbtWord16, Variant(1), Variant(65000)},
      {"Word32", zbtWord32, Variant(1), Variant(int64_t{0xFFFFFFFF})},
      {"Single", zbtSingle, Variant(-0.5), Variant(0.25)},
      {"Double", zbtDouble, Variant(-1e300), Variant(-1e-300)},
      {"Extended", zbtExtended, Variant(-2.5), Variant(1.5)},
      {"Currency", zbtCurrency, Variant::FromCurrency(TzbCurrency{-10000}), Variant::FromCurrency(TzbCurrency{5})},
      {"Date", zbtDate, Variant::FromDate(EncodeDate(1899, 1, 1)), Variant::FromDate(EncodeDate(2024, 5, 15))},
      {"DateTime", zbtDateTime, Variant::FromDate(EncodeDate(2024, 5, 15)),
       Variant::FromDate(EncodeDate(2024, 5, 15) + 0.5)},
      {"FmtBCD", zbtFmtBCD, Variant(StrToBcd("-1.5")), Variant(StrToBcd("1.25"))},
      {"Char", zbtChar, Variant("A"), Variant("a")},
      {"WideChar", zbtWideChar, Variant(u"A"), Variant(u"a")},
  };
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only the BCD type is given units and decimals, ten digits with two places, enough for -1.5
    // and 1.25.
    TzbFieldDescriptor* f = Field(c.Type, c.Type == zbtFmtBCD ? 10 : 0, c.Type == zbtFmtBCD ? 2 : 0);
    TzbTextKeyFieldDescriptor* kf = KeyField(f);
    const Bytes low = Value(f, c.Low);
    const Bytes high = Value(f, c.High);
    const auto asc = Engine(kf);
    EXPECT_EQ(Cmp(*asc, low, high), -1);
    EXPECT_EQ(Cmp(*asc, high, low), 1);
    EXPECT_EQ(Cmp(*asc, high, high), 0);
    EXPECT_EQ(asc->CompareFieldDirect(low.data(), high.data()), -1);
    // For these types the key part is a plain copy of the field's bytes, so keys and records can
    // be compared by the same code.
    EXPECT_TRUE(asc->KeySameAsRecordFormat());
    kf->SetAscend(false);
    const auto desc = Engine(kf);
    // Descending order turns the result of the comparison; the low and high bytes passed in are
    // the same as before.
    EXPECT_EQ(Cmp(*desc, low, high), 1);
    EXPECT_EQ(desc->CompareFieldDirect(high.data(), low.data()), -1);
  }
}

TEST_F(KeyFieldEngineTest, BooleanNonZeroBytesAreEqualAndNaNIsBelowEveryNumber) {
  // Comparing the raw bytes would put 1 before 2, so an index would treat two true values as
  // different keys.
  const auto boolean = Engine(KeyField(Field(zbtBoolean)));
  const Bytes zero{0}, one{1}, two{2};
  EXPECT_EQ(boolean->CompareKey(one.data(), two.data()), 0);
  EXPECT_EQ(boolean->CompareKey(zero.data(), one.data()), -1);

  const auto dbl = Engine(KeyField(Field(zbtDouble)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double one1 = 1.0;
  Bytes a(8), b(8);
  std::memcpy(a.data(), &nan, 8);
  std::memcpy(b.data(), &one1, 8);
  // Below every number whichever side it is on, and equal to another NaN,
  // so that an index holding NaNs keeps one order.
  EXPECT_EQ(dbl->CompareKey(a.data(), b.data()), -1);
  // With IEEE numbers both < and > are false when a NaN takes part, so a comparison built from
  // them alone would call NaN equal to 1.0. Both argument orders are tried because the results
  // have to mirror each other.
  EXPECT_EQ(dbl->CompareKey(b.data(), a.data()), 1);
  EXPECT_EQ(dbl->CompareKey(a.data(), a.data()), 0);
  const double minusInf = -std::numeric_limits<double>::infinity();
  std::memcpy(b.data(), &minusInf, 8);
  EXPECT_EQ(dbl->CompareKey(a.data(), b.data()), -1);
  EXPECT_EQ(dbl->CompareKey(b.data(), a.data()), 1);

  const auto sgl = Engine(KeyField(Field(zbtSingle)));
  const float nanF = std::numeric_limits<float>::quiet_NaN();
  const float twoF = 2.0f;
  Bytes c(4), d(4);
  std::memcpy(c.data(), &nanF, 4);
  std::memcpy(d.data(), &twoF, 4);
  EXPECT_EQ(sgl->CompareKey(c.data(), d.data()), -1);
  EXPECT_EQ(sgl->CompareKey(d.data(), c.data()), 1);
}

TEST_F(KeyFieldEngineTest, ShortStringByCode) {
  TzbFieldDescriptor* f = Field(zbtShortString, 10);
  TzbTextKeyFieldDescriptor* kf = KeyField(f);
  const auto e = Engine(kf);
  ASSERT_TRUE(e->UseByteOrder());
  EXPECT_EQ(Cmp(*e, Value(f, "ABC"), Value(f, "ABCD")), -1);
  // The third character decides, D against C. Comparing the length byte first would give the
  // opposite, since 3 is less than 4; length counts only when one text is the start of the other.
  EXPECT_EQ(Cmp(*e, Value(f, "ABD"), Value(f, "ABCD")), 1);
  EXPECT_EQ(Cmp(*e, Value(f, "abc"), Value(f, "ABC")), 1);
  // The key part is the record form: length byte and characters.
  EXPECT_EQ(KeyOf(*e, Value(f, "AB")), (Bytes{2, 'A', 'B', 0, 0, 0, 0, 0, 0, 0, 0}));
  kf->SetIgnoreCase(true);
  const auto noCase = Engine(kf);
  EXPECT_EQ(Cmp(*noCase, Value(f, "abc"), Value(f, "ABC")), 0);
  EXPECT_EQ(Cmp(*noCase, Value(f, "abd"), Value(f, "ABC")), 1);
}

TEST_F(KeyFieldEngineTest, ShortenedShortStringBuildsKeysForRecordComparison) {
  TzbFieldDescriptor* f = Field(zbtShortString, 10);
  TzbTextKeyFieldDescriptor* kf = KeyField(f);
  kf->SetOverrideLengthChars(3);
  const auto e = Engine(kf);
  // Three characters and the length byte make 4 bytes. The length byte has to be cut along with
  // the text: "ABCDE" is stored with 5 in the record but with 3 in the key.
  EXPECT_EQ(e->KeyLength(), 4);
  EXPECT_FALSE(e->KeySameAsRecordFormat());
  const Bytes abcde = Value(f, "ABCDE");
  const Bytes abcxy = Value(f, "ABCXY");
  EXPECT_EQ(KeyOf(*e, abcde), (Bytes{3, 'A', 'B', 'C'}));
  EXPECT_EQ(KeyOf(*e, abcxy), KeyOf(*e, abcde));
  EXPECT_EQ(e->CompareFieldDirect(abcde.data(), abcxy.data()), 0);
  EXPECT_EQ(e->CompareFieldDirect(abcde.data(), Value(f, "ABD").data()), -1);
}

TEST_F(KeyFieldEngineTest, NullStringByCode) {
  TzbFieldDescriptor* f = Field(zbtNullString, 10);
  TzbTextKeyFieldDescriptor* kf = KeyField(f);
  const auto e = Engine(kf);
  EXPECT_EQ(Cmp(*e, Value(f, "Abc"), Value(f, "abc")), -1);
  // The underscore is 95, between the capitals, which end at 90, and the small letters, which
  // start at 97. Its place against a letter therefore depends on whether case is ignored.
  EXPECT_EQ(Cmp(*e, Value(f, "_"), Value(f, "a")), -1);
  kf->SetIgnoreCase(true);
  const auto noCase = Engine(kf);
  EXPECT_EQ(Cmp(*noCase, Value(f, "Abc"), Value(f, "abc")), 0);
  // Letters are upper-cased, so the underscore sorts after every letter.
  EXPECT_EQ(Cmp(*noCase, Value(f, "_"), Value(f, "z")), 1);
}

TEST_F(KeyFieldEngineTest, PartialComparisonByCode) {
  for (TzbFieldType type : {zbtShortString, zbtNullString, zbtWideString}) {
    SCOPED_TRACE(zbFieldTypeMemberNames[type]);
    TzbFieldDescriptor* f = Field(type, 10);
    const auto e = Engine(KeyField(f));
    ASSERT_TRUE(e->HasPartialCompareKey());
    const Bytes ab = KeyOf(*e, Value(f, "Ab"));
    const Bytes abc = KeyOf(*e, Value(f, "Abc"));
    const Bytes ac = KeyOf(*e, Value(f, "Ac"));
    // zbPartialLenFirst takes the length of the first text: two characters, and "Ab" equals the
    // start of "Abc". zbPartialLenSecond takes the second's, three characters, and the missing
    // third makes "Ab" smaller. The order of the arguments therefore matters for prefix searches.
    EXPECT_EQ(e->PartialCompareKey(ab.data(), abc.data(), zbPartialLenFirst), 0);
    EXPECT_EQ(e->PartialCompareKey(ab.data(), abc.data(), zbPartialLenSecond), -1);
    EXPECT_EQ(e->PartialCompareKey(ab.data(), ac.data(), zbPartialLenFirst), -1);
    EXPECT_EQ(e->PartialCompareKey(ab.data(), abc.data(), 2), 0);
    // The length counts characters, also for wide strings. Three bytes of UTF-16 would end inside
    // the b and give 0 instead of -1.
    EXPECT_EQ(e->PartialCompareKey(ab.data(), abc.data(), 3), -1);
    EXPECT_EQ(e->CompareKey(ab.data(), abc.data()), -1);
  }
  TzbFieldDescriptor* bytes = Field(zbtByteArray, 4);
  const auto e = Engine(KeyField(bytes));
  // A byte array counts in bytes and has no shorter length inside it, so zbPartialLenFirst covers
  // its four bytes and reaches 3 against 9.
  const Bytes x{1, 2, 3, 4}, y{1, 2, 9, 9};
  EXPECT_EQ(e->PartialCompareKey(x.data(), y.data(), 2), 0);
  EXPECT_EQ(e->PartialCompareKey(x.data(), y.data(), zbPartialLenFirst), -1);
}

// By locale the letters' case is a tie-breaker; by code every capital comes
// before every small letter.
TEST_F(KeyFieldEngineTest, LocaleOrderAndPartialByLocale) {
  for (uint32_t locale : {1033u, 1041u}) {  // single-byte and multi-byte compare code pages
    for (TzbFieldType type : {zbtShortString, zbtNullString, zbtWideString}) {
      SCOPED_TRACE(std::to_string(locale) + " " + zbFieldTypeMemberNames[type]);
      TzbFieldDescriptor* f = Field(type, 10);
      f->AddLocaleDescriptor()->SetLocale(locale);
      TzbTextKeyFieldDescriptor* kf = KeyField(f);
      const auto e = Engine(kf);
      ASSERT_FALSE(e->UseByteOrder());
      // By code "a" is 97 and "B" is 66, which would give 1; the locale puts the letter a before b
      // whatever the case.
      EXPECT_EQ(Cmp(*e, Value(f, "a"), Value(f, "B")), -1);
      const Bytes ab = KeyOf(*e, Value(f, "Ab"));
      const Bytes abc = KeyOf(*e, Value(f, "Abc"));
      EXPECT_EQ(e->PartialCompareKey(ab.data(), abc.data(), zbPartialLenFirst), 0);
      EXPECT_EQ(e->PartialCompareKey(ab.data(), abc.data(), 2), 0);
      EXPECT_EQ(e->CompareKey(ab.data(), abc.data()), -1);
      kf->SetAscend(false);
      const auto desc = Engine(kf);
      EXPECT_EQ(Cmp(*desc, Value(f, "a"), Value(f, "B")), 1);
      // Equality on a prefix is the same in both directions; only a result other than 0 is turned.
      EXPECT_EQ(desc->PartialCompareKey(ab.data(), abc.data(), zbPartialLenFirst), 0);
      // The key field is shared by the three engines of this loop, so the direction is set back
      // before case is ignored.
      kf->SetAscend(true);
      kf->SetIgnoreCase(true);
      const auto noCase = Engine(kf);
      EXPECT_EQ(noCase->CompareFlags() & NORM_IGNORECASE, NORM_IGNORECASE);
      EXPECT_EQ(Cmp(*noCase, Value(f, "abc"), Value(f, "ABC")), 0);
    }
  }
  TzbFieldDescriptor* multi = Field(zbtShortString, 10);
  multi->AddLocaleDescriptor()->SetLocale(1041);
  const auto e = Engine(KeyField(multi));
  const Bytes x = KeyOf(*e, Value(multi, u"\u65E5\u672C\u8A9E"));  // two bytes a character
  const Bytes y = KeyOf(*e, Value(multi, u"\u65E5\u672C"));
  // The length byte counts bytes, 6 for three characters, while the partial length counts
  // characters. A length of 2 covers the two characters both texts share; a length of 3 reaches
  // the third, which only x has.
  EXPECT_EQ(x[0], 6);
  EXPECT_EQ(e->PartialCompareKey(x.data(), y.data(), 2), 0);
  EXPECT_EQ(e->PartialCompareKey(x.data(), y.data(), zbPartialLenSecond), 0);
  EXPECT_EQ(e->PartialCompareKey(x.data(), y.data(), 3), 1);
}

// Restores the command-line setting that dictionaries start from.
struct TLocaleFixesGuard {
  explicit TLocaleFixesGuard(bool aDisable) { zbSetDisable30900LocaleFixes(aDisable); }
  // The destructor also runs when an ASSERT leaves the test early, so later tests do not start
  // with the setting switched on.
  ~TLocaleFixesGuard() { zbSetDisable30900LocaleFixes(false); }
};

TEST_F(KeyFieldEngineTest, WideStringWithoutLocaleFollowsTheDictionaryFlag) {
  TzbFieldDescriptor* f = Field(zbtWideString, 10);
  const auto byCode = Engine(KeyField(f));
  ASSERT_TRUE(dict.UseByteOrderForWideString());
  EXPECT_TRUE(byCode->UseByteOrder());
  EXPECT_EQ(Cmp(*byCode, Value(f, "a"), Value(f, "B")), 1);

  // The guard has to stand before the second dictionary, which takes the setting when it is
  // constructed. The fixture's own dictionary was made earlier, with the setting off.
  const TLocaleFixesGuard guard(true);
  TzbDataDictionary old;
  ASSERT_FALSE(old.UseByteOrderForWideString());
  // Field and KeyField work on the fixture's dictionary, so these steps are written out here.
  // Engine and Value go by the descriptor passed to them and can be used for both.
  TzbFieldDescriptor* w = old.FieldsDescriptor()->AddField("W", "", zbtWideString, 10, 0, false);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      old.EnsureIndicesDescriptor()
          ->AddIndex("I", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  const auto byLocale = Engine(key->Add(w->Number()));
  EXPECT_FALSE(byLocale->UseByteOrder());
  EXPECT_EQ(byLocale->Locale(), 0u);
  // The same pair gave 1 by code above. Locale 0 still compares by locale rules, so a is before B.
  EXPECT_EQ(Cmp(*byLocale, Value(w, "a"), Value(w, "B")), -1);
}

// The storage code page is not the compare code page: key text is converted.
TEST_F(KeyFieldEngineTest, ConvertedAndTruncatedText) {
  TzbFieldDescriptor* f = Field(zbtShortString, 10);
  TzbLocaleDescriptor* ld = f->AddLocaleDescriptor();
  ld->SetLocale(1033);
  // Locale 1033 sets the compare code page, 1252, and the override changes only how the record
  // stores the text. An é is then 0x82 in the record and 0xE9 in the key, so the key cannot be a
  // copy of the field.
  ld->SetOverrideStorageCodepage(850);
  const auto e = Engine(KeyField(f));
  EXPECT_EQ(e->StorageCodepage(), 850);
  EXPECT_EQ(e->CompareCodepage(), 1252);
  EXPECT_FALSE(e->KeySameAsRecordFormat());
  const Bytes stored = Value(f, u"\u00E9t\u00E9");
  EXPECT_EQ(stored[1], 0x82);  // é in code page 850
  EXPECT_EQ(KeyOf(*e, stored), (Bytes{3, 0xE9, 't', 0xE9, 0, 0, 0, 0, 0, 0, 0}));
  // Reading the key back has to decode it by the compare code page; by the storage code page 0xE9
  // would be another character.
  EXPECT_EQ(e->KeyAsVariant(KeyOf(*e, stored).data()).AsWideString(), u"\u00E9t\u00E9");

  // A multi-byte storage code page is cut by characters, never inside one.
  TzbFieldDescriptor* j = Field(zbtNullString, 10);
  j->AddLocaleDescriptor()->SetLocale(1041);
  TzbTextKeyFieldDescriptor* kf = KeyField(j);
  kf->SetOverrideLengthChars(2);
  // Two kanji of two bytes and the closing zero need 5 bytes, which the count of two characters
  // alone would not provide.
  kf->SetOverrideLengthBytes(5);
  const auto cut = Engine(kf);
  EXPECT_EQ(cut->KeyLength(), 5);
  const Bytes key = KeyOf(*cut, Value(j, u"\u65E5\u672C\u8A9E"));
  EXPECT_EQ(cut->KeyAsVariant(key.data()).AsWideString(), u"\u65E5\u672C");
  // Without the room, the conversion fails rather than split a character.
  kf->SetOverrideLengthBytes(0);
  // An override of 0 bytes sets no length of its own, so the key has room for two characters as
  // single bytes and the closing zero. The two kanji take 4 bytes and do not fit.
  const auto tight = Engine(kf);
  EXPECT_EQ(tight->KeyLength(), 3);
  const Bytes value = Value(j, u"\u65E5\u672C");
  EXPECT_EQ(zbErrorCodeOf([&] { KeyOf(*tight, value); }), 11047u);
}

// Text stored in a multi-byte code page and compared in another is converted
// first and shortened after: the key holds characters of the compare code
// page, cut to the key's characters, whatever room the storage bytes need.
TEST_F(KeyFieldEngineTest, ShortenedKeysOfConvertedMultiByteTextConvertFirst) {
  // One text has two expected keys: the short string form starts with a length byte, the null
  // string form ends with a zero. Both take 4 bytes for three characters.
  struct Golden {
    std::u16string Text;
    Bytes ShortKey;
    Bytes NullKey;
  };
  const Golden golden[] = {
      // Two bytes each in 932, one each in 1252.
      {u"\u00A7\u00D7\u00F7\u00B0", {3, 0xA7, 0xD7, 0xF7}, {0xA7, 0xD7, 0xF7, 0}},
      // Half-width katakana: one byte each in 932, none of them in 1252.
      {u"\uFF71\uFF72", {2, '?', '?', 0}, {'?', '?', 0, 0}},
      // Kanji: six bytes in 932 for three characters, more than the key holds.
      {u"\u65E5\u672C\u8A9E", {3, '?', '?', '?'}, {'?', '?', '?', 0}},
      {u"abcd", {3, 'a', 'b', 'c'}, {'a', 'b', 'c', 0}},
      {u"ab", {2, 'a', 'b', 0}, {'a', 'b', 0, 0}},
  };
  for (const TzbFieldType type : {zbtShortString, zbtNullString}) {
    SCOPED_TRACE(type == zbtShortString ? "ShortString" : "NullString");
    TzbFieldDescriptor* f = Field(type, 10);
    TzbLocaleDescriptor* ld = f->AddLocaleDescriptor();
    ld->SetLocale(1033);
    ld->SetOverrideStorageCodepage(932);
    TzbTextKeyFieldDescriptor* kf = KeyField(f);
    kf->SetOverrideLengthChars(3);
    // Cutting before converting would break the first text: its four signs take 8 bytes in 932,
    // and a cut after 3 bytes would fall inside the second sign.
    const auto e = Engine(kf);
    ASSERT_EQ(e->StorageCodepage(), 932);
    ASSERT_EQ(e->CompareCodepage(), 1252);
    ASSERT_EQ(e->KeyLength(), 4);
    EXPECT_FALSE(e->KeySameAsRecordFormat());
    for (const Golden& g : golden) {
      const Bytes key = KeyOf(*e, Value(f, g.Text));
      EXPECT_EQ(key, type == zbtShortString ? g.ShortKey : g.NullKey);
    }
    const Bytes symbols = Value(f, golden[0].Text);
    EXPECT_EQ(e->KeyAsVariant(KeyOf(*e, symbols).data()).AsWideString(), u"\u00A7\u00D7\u00F7");
    // The keys order as the compare code page's text by the locale.
    EXPECT_EQ(Cmp(*e, symbols, Value(f, u"ab")), -1);
    EXPECT_EQ(Cmp(*e, Value(f, u"ab"), Value(f, u"abcd")), -1);
    // Both texts shorten to "abc", so they are equal as keys, and the records must be found equal
    // too although their fourth characters differ.
    EXPECT_EQ(Cmp(*e, Value(f, u"abcd"), Value(f, u"abcZ")), 0);
    EXPECT_EQ(Cmp(*e, Value(f, u"abcd"), Value(f, u"abd")), -1);
    EXPECT_EQ(e->CompareFieldDirect(Value(f, u"abcd").data(), Value(f, u"abcZ").data()), 0);
  }
  // Stored text that decodes to nothing (a UTF-7 shift without a character)
  // gives an empty key, as an empty value does.
  TzbFieldDescriptor* u = Field(zbtNullString, 10);
  TzbLocaleDescriptor* ld = u->AddLocaleDescriptor();
  ld->SetLocale(1033);
  ld->SetOverrideStorageCodepage(65000);
  const auto utf7 = Engine(KeyField(u));
  Bytes shift(11, 0);
  shift[0] = '+';
  EXPECT_EQ(KeyOf(*utf7, shift), Bytes(11, 0));
  // In UTF-7 the é is stored as "+AOk-", five bytes, and the key holds the single byte 0xE9. This
  // shows that the empty key before it comes from the lone shift and not from the code page.
  EXPECT_EQ(KeyOf(*utf7, Value(u, u"\u00E9")), (Bytes{0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(KeyFieldEngineTest, RefusedConstructions) {
  TzbTextKeyFieldDescriptor* blob = KeyField(Field(zbtBlobMemo));
  EXPECT_EQ(zbErrorCodeOf([&] { Engine(blob); }), 12289u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { Engine(blob); }), "BLOB Memo"));

  TzbTextKeyFieldDescriptor* kf = KeyField(Field(zbtInt32));
  // The name is accepted here without a check. It is looked up when an engine is created or
  // CheckValidBase is called, so a wrong name shows up only then.
  kf->SetKeyFieldEngine("NoSuchEngine");
  EXPECT_EQ(zbErrorCodeOf([&] { Engine(kf); }), 15503u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { Engine(kf); }), "NoSuchEngine"));
  EXPECT_EQ(zbErrorCodeOf([&] { TzbCompositeKeyFieldEngine::CheckValidBase(kf); }), 15503u);

  kf->SetKeyFieldEngine("dateonly");  // names ignore case
  // The field is an Int32, which DateOnly does not take, so creation fails although the name is
  // known. Only a code other than 0 is asked for.
  EXPECT_NE(zbErrorCodeOf([&] { Engine(kf); }), 0u);
}

TEST_F(KeyFieldEngineTest, DateEnginesReduceToDayWeekAndMonth) {
  TzbFieldDescriptor* f = Field(zbtDateTime);
  const Bytes value = Value(f, Variant::FromDate(EncodeDate(2024, 5, 15) + EncodeTime(12, 30, 0, 0)));
  // 15 May 2024 is a Wednesday. Its week is reduced to the Monday, 13 May, and its month to the
  // first day, so one key stands for the whole period.
  struct {
    const char* Name;
    TDateTime Expected;
  } const cases[] = {
      {"DateOnly", EncodeDate(2024, 5, 15)},
      {"DateOnlyWeek", EncodeDate(2024, 5, 13)},
      {"DateOnlyMonth", EncodeDate(2024, 5, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbTextKeyFieldDescriptor* kf = KeyField(f);
    kf->SetKeyFieldEngine(c.Name);
    const auto e = Engine(kf);
    // The key has the length and type of the field but not its bytes, so a key must not be taken
    // for a record value or the other way round.
    EXPECT_FALSE(e->KeySameAsRecordFormat());
    EXPECT_EQ(KeyOf(*e, value), Value(f, Variant::FromDate(c.Expected)));
    // Records compare as their keys: values of one period are equal.
    const Bytes sameDay = Value(f, Variant::FromDate(EncodeDate(2024, 5, 15)));
    EXPECT_EQ(e->CompareFieldDirect(value.data(), sameDay.data()), 0);
  }
  TzbTextKeyFieldDescriptor* wrong = KeyField(Field(zbtDate));
  // The engine asks for a field with a time part to drop, so a plain date field is refused.
  wrong->SetKeyFieldEngine("DateOnly");
  EXPECT_NE(zbErrorCodeOf([&] { Engine(wrong); }), 0u);
}

TEST_F(KeyFieldEngineTest, NumbersOnlyKeepsDigits) {
  TzbFieldDescriptor* s = Field(zbtShortString, 8);
  TzbTextKeyFieldDescriptor* kf = KeyField(s);
  kf->SetKeyFieldEngine("NumbersOnly");
  const auto e = Engine(kf);
  EXPECT_EQ(KeyOf(*e, Value(s, "a1b2c3")), (Bytes{3, '1', '2', '3', 0, 0, 0, 0, 0}));
  // Records are compared by their digits too: "(12) 3-4" reduces to "1234" and equals it, although
  // the stored bytes and lengths differ.
  EXPECT_EQ(e->CompareFieldDirect(Value(s, "(12) 3-4").data(), Value(s, "1234").data()), 0);

  TzbFieldDescriptor* n = Field(zbtNullString, 8);
  TzbTextKeyFieldDescriptor* kn = KeyField(n);
  kn->SetKeyFieldEngine("NumbersOnly");
  EXPECT_EQ(KeyOf(*Engine(kn), Value(n, "(12) 3-4")), (Bytes{'1', '2', '3', '4', 0, 0, 0, 0, 0}));

  TzbFieldDescriptor* w = Field(zbtWideString, 8);
  TzbTextKeyFieldDescriptor* kw = KeyField(w);
  kw->SetKeyFieldEngine("NumbersOnly");
  // Four characters of two bytes and a two-byte closing zero give the 10 bytes expected.
  kw->SetOverrideLengthChars(4);
  // Room for four digits: the fifth is dropped.
  EXPECT_EQ(KeyOf(*Engine(kw), Value(w, "1x2345")), (Bytes{'1', 0, '2', 0, '3', 0, '4', 0, 0, 0}));
}

TEST_F(KeyFieldEngineTest, GuidsOfTextKeyFieldsCompareAsText) {
  TzbFieldDescriptor* f = Field(zbtGuid);
  // Data1 is little-endian: its last byte leads its text.
  Bytes a(16, 0), b(16, 0);
  a[3] = 0x01;  // {01000000-...
  b[0] = 0xFF;  // {000000FF-...
  TzbTextKeyFieldDescriptor* text = KeyField(f);
  // As text, a starts with 01 and b with 00, so a is the greater. Compared byte by byte, the first
  // byte decides, 0 in a against 0xFF in b, and the order is the opposite.
  EXPECT_EQ(Engine(text)->CompareKey(a.data(), b.data()), 1);
  auto* key = static_cast<TzbCompKeyDescriptor*>(text->GetOwner());
  // Add without a class makes a key field that is not the text kind; that choice alone switches
  // the comparison to bytes.
  const auto bytes = Engine(key->Add(f->Number()));
  EXPECT_EQ(bytes->CompareKey(a.data(), b.data()), -1);
}

// Adds no behaviour of its own; its class name is how the test sees that the registered engine was
// picked.
class TDigitsCKFE : public TzbNumbersOnlyCKFE {
  ZB_CLASS(TDigitsCKFE, TzbNumbersOnlyCKFE)

 public:
  using TzbNumbersOnlyCKFE::TzbNumbersOnlyCKFE;
};

TEST_F(KeyFieldEngineTest, EnginesRegisterUnderNames) {
  TzbTextKeyFieldDescriptor* kf = KeyField(Field(zbtNullString, 8));
  kf->SetKeyFieldEngine("Digits");
  // Registration may come after the key field was given the name, since the name is resolved when
  // the engine is created.
  TzbCompositeKeyFieldEngine::Register<TDigitsCKFE>("Digits");
  EXPECT_EQ(Engine(kf)->ClassName(), std::string("TDigitsCKFE"));
  // Names are compared without regard to case, so "DIGITS" is already taken and a second
  // registration throws.
  EXPECT_THROW(TzbCompositeKeyFieldEngine::Register<TDigitsCKFE>("DIGITS"), Exception);
  // The register belongs to the class and not to the test, so the entry has to be taken out again
  // or it would stay for later tests.
  TzbCompositeKeyFieldEngine::Unregister<TDigitsCKFE>();
  EXPECT_EQ(zbErrorCodeOf([&] { Engine(kf); }), 15503u);
}

TEST_F(KeyFieldEngineTest, AnswersAsFieldDescriptor) {
  TzbFieldDescriptor* f = Field(zbtShortString, 10);
  f->AddLocaleDescriptor()->SetLocale(1033);
  TzbTextKeyFieldDescriptor* kf = KeyField(f);
  kf->SetOverrideLengthChars(4);
  const auto e = Engine(kf);
  IzbFieldDescriptor& d = *e;
  EXPECT_EQ(d.GetFieldName(), f->Name());
  EXPECT_EQ(d.GetFieldType(), zbtShortString);
  // The engine answers for the key part, not for the field: four characters after the override,
  // although the field itself has ten.
  EXPECT_EQ(d.GetFieldUnits(), 4);
  EXPECT_EQ(d.ldiOuterGetUsedStorageCodePage(), 1252);
  EXPECT_NE(d.ldiOuterGetUsedLocaleDescriptor(), nullptr);
}

}  // namespace
