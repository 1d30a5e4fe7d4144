/*
 * Checks how key engines turn records into keys, compare keys and records, and show what a key
 * holds. A test adds fields to its own dictionary, adds a key over them and lets
 * TzbBaseKeyEngine::CreateFor pick the engine. Records are then filled field by field, BuildKey
 * writes the key bytes, and the tests look at those bytes or at the sign of a comparison. Several
 * tests run CompareRecord beside CompareKey, because both must give one order. Fields have to
 * exist before a key names them or a record is sized.
 */
#include "dictionary/zbsdKeyEngineBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyFieldEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllExceptionData.h"
#include "platform/zbVariant.h"
#include "tests/zbTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

class KeyEngineTest : public ::testing::Test {
 protected:
  TzbFieldDescriptor* Field(const std::string& aName, TzbFieldType aType, int32_t aUnits = 0,
                            bool aRequired = false) {
    return dict.FieldsDescriptor()->AddField(aName, "", aType, aUnits, 0, aRequired);
  }
  // K picks both the class the index is asked to create and the type of the unchecked cast, so the
  // two cannot differ. The counter gives names I1, I2 and so on, so one test can hold several
  // keys.
  template <class K = TzbCompKeyDescriptor>
  K* Key() {
    return static_cast<K*>(dict.EnsureIndicesDescriptor()
                               ->AddIndex("I" + std::to_string(++indexCount), 0, idAll, "",
                                          TzbMainIndicesDescriptor::TzbKeyClass::For<K>())
                               ->KeyDescriptor());
  }
  // A text key field is asked for even over numbers, so that settings such as SetIgnoreCase can be
  // reached. The cast is unchecked and rests on the class passed to Add.
  static TzbTextKeyFieldDescriptor* Add(TzbCompKeyDescriptor* aKey, const std::string& aField) {
    return static_cast<TzbTextKeyFieldDescriptor*>(
        aKey->Add(aField, TzbKeyFieldDescriptor::TzbFamilyClass::For<TzbTextKeyFieldDescriptor>()));
  }
  // The size is read at the time of the call, so a field added later would not fit in a record
  // made earlier. InitRecord leaves the fields null, and tests use a fresh record as their null
  // record.
  Bytes Record() {
    Bytes r(static_cast<size_t>(dict.FieldsDescriptor()->RecordLength()), 0);
    dict.FieldsDescriptor()->InitRecord(r.data());
    return r;
  }
  // Null for a Null variant.
  void Set(Bytes& aRecord, const std::string& aField, const Variant& aValue) {
    dict.FieldsDescriptor()->fsdSetFieldByNameAsVariant(aRecord.data(), aField, aValue);
  }
  // The 0xAA fill makes a byte that BuildKey leaves unwritten show up when whole keys are
  // compared. The last argument is true, which builds the key even where a null filter would leave
  // the record out, so 0 is expected for nulls and values alike.
  static Bytes KeyOf(const TzbBaseKeyEngine& aEngine, const Bytes& aRecord, int64_t aRefNr = 0) {
    Bytes key(aEngine.KeyLength(), 0xAA);
    EXPECT_EQ(aEngine.BuildKey(aRecord.data(), key.data(), aRefNr, true), 0u);
    return key;
  }

  TzbDataDictionary dict;
  int indexCount = 0;
};

// One byte of null flags comes first, then the fields in key order: 4 bytes of integer, and 11 for
// ten characters plus a closing zero. A set bit means null, with bit 0 for the first field; bits
// without a field stay set.
TEST_F(KeyEngineTest, CompositeLayoutNullFlagsAndClearedKey) {
  Field("A", zbtInt32);
  Field("B", zbtNullString, 10);
  TzbCompKeyDescriptor* key = Key();
  Add(key, "A");
  Add(key, "B");
  const auto e = TzbBaseKeyEngine::CreateFor(key);
  ASSERT_EQ(e->ClassName(), std::string("TzbCompKeyEngine"));
  ASSERT_EQ(e->KeyLength(), 1 + 4 + 11);

  uint8_t* cleared = e->AllocKey();
  EXPECT_EQ(Bytes(cleared, cleared + 16), (Bytes{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  e->FreeKey(cleared);
  EXPECT_EQ(cleared, nullptr);

  Bytes r = Record();
  Set(r, "A", Variant(0x01020304));
  Set(r, "B", Variant::Null());
  // A has a value, so bit 0 is cleared and 0xFF becomes 0xFE; B stays null and its 11 bytes are
  // zeroed. The integer is stored low byte first. Once B is set too, bit 1 goes and the flags are
  // 0xFC.
  EXPECT_EQ(KeyOf(*e, r), (Bytes{0xFE, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(e->KeyContainsNulls(KeyOf(*e, r).data()));
  Set(r, "B", Variant("xy"));
  EXPECT_EQ(KeyOf(*e, r), (Bytes{0xFC, 4, 3, 2, 1, 'x', 'y', 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(e->KeyContainsNulls(KeyOf(*e, r).data()));

  Bytes k(16);
  EXPECT_EQ(e->BuildKey(nullptr, k.data(), 0, false), 9986u);
}

// nbTop and nbBottom keep the null's place whatever the direction, while nbAsAscend turns it with
// the direction: first when ascending, last when descending. NullVersusValue is the result with
// the null on the left, and swapping the sides must negate it.
TEST_F(KeyEngineTest, NullPlacementByBehaviourAndDirection) {
  struct {
    TzbNullBehaviour Behaviour;
    bool Ascend;
    int8_t NullVersusValue;
  } const cases[] = {
      {nbTop, true, -1},     {nbTop, false, -1},     {nbBottom, true, 1},
      {nbBottom, false, 1},  {nbAsAscend, true, -1}, {nbAsAscend, false, 1},
  };
  Field("A", zbtInt32);
  Bytes value = Record();
  // A negative value tells the flag from the slot. A null's slot holds zeros and 0 is above -7, so
  // comparing the slots would give 1 where ascending nbTop expects -1.
  Set(value, "A", Variant(-7));
  const Bytes null = Record();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Behaviour) + (c.Ascend ? " asc" : " desc"));
    TzbCompKeyDescriptor* key = Key();
    TzbKeyFieldDescriptor* kf = Add(key, "A");
    kf->SetNullBehaviour(c.Behaviour);
    kf->SetAscend(c.Ascend);
    const auto e = TzbBaseKeyEngine::CreateFor(key);
    EXPECT_EQ(e->CompareKey(KeyOf(*e, null).data(), KeyOf(*e, value).data()), c.NullVersusValue);
    EXPECT_EQ(e->CompareKey(KeyOf(*e, value).data(), KeyOf(*e, null).data()), -c.NullVersusValue);
    EXPECT_EQ(e->CompareKey(KeyOf(*e, null).data(), KeyOf(*e, null).data()), 0);
    EXPECT_EQ(e->CompareRecord(null.data(), value.data()), c.NullVersusValue);
  }
}

// A filter makes BuildKey turn a record away instead of placing it: nbFilterNull turns away nulls,
// nbFilterNonNull values. The return value tells the two outcomes apart, so callers have to look
// at it.
TEST_F(KeyEngineTest, NullFilters) {
  Field("A", zbtInt32);
  Bytes value = Record();
  Set(value, "A", Variant(1));
  const Bytes null = Record();
  for (TzbNullBehaviour b : {nbFilterNull, nbFilterNonNull}) {
    TzbCompKeyDescriptor* key = Key();
    Add(key, "A")->SetNullBehaviour(b);
    const auto e = TzbBaseKeyEngine::CreateFor(key);
    const Bytes& filtered = b == nbFilterNull ? null : value;
    const Bytes& kept = b == nbFilterNull ? value : null;
    Bytes k(e->KeyLength());
    EXPECT_EQ(e->BuildKey(filtered.data(), k.data(), 0, false), zbKeyFiltered);
    EXPECT_EQ(e->BuildKey(kept.data(), k.data(), 0, false), zbKeyBuilt);
    // With true the filter is passed over and k holds the filtered record's key. Bit 0 is then 1
    // for the null under nbFilterNull and 0 for the value under nbFilterNonNull.
    EXPECT_EQ(e->BuildKey(filtered.data(), k.data(), 0, true), zbKeyBuilt);
    EXPECT_EQ(k[0] & 1, b == nbFilterNull ? 1 : 0);
  }
}

// CompareKey takes a number of whole fields and then a length for the field after them. The
// records differ only in the fourth character of C, so with A and B whole a length of 3 gives 0
// and a length of 4 gives -1.
TEST_F(KeyEngineTest, FieldCountsAndPartialLengths) {
  Field("A", zbtInt32);
  Field("B", zbtInt32);
  Field("C", zbtNullString, 10);
  TzbCompKeyDescriptor* three = Key();
  Add(three, "A");
  Add(three, "B");
  Add(three, "C");
  TzbCompKeyDescriptor* two = Key();
  Add(two, "A");
  Add(two, "C");
  Bytes r1 = Record();
  Set(r1, "A", Variant(1));
  Set(r1, "B", Variant(2));
  Set(r1, "C", Variant("Abcd"));
  Bytes r2 = r1;
  Set(r2, "C", Variant("Abcx"));
  for (bool noNull : {false, true}) {
    SCOPED_TRACE(noNull ? "no-null" : "composite");
    std::unique_ptr<TzbBaseKeyEngine> e3, e2;
    if (noNull) {
      auto* k3 = Key<TzbNoNullCompKeyDescriptor>();
      for (const char* f : {"A", "B", "C"}) Add(k3, f);
      auto* k2 = Key<TzbNoNullCompKeyDescriptor>();
      for (const char* f : {"A", "C"}) Add(k2, f);
      e3 = TzbBaseKeyEngine::CreateFor(k3);
      e2 = TzbBaseKeyEngine::CreateFor(k2);
      // This kind of key has no flag byte: it takes 19 bytes where the composite key takes 20.
      EXPECT_EQ(e3->KeyLength(), 4 + 4 + 11);
    } else {
      e3 = TzbBaseKeyEngine::CreateFor(three);
      e2 = TzbBaseKeyEngine::CreateFor(two);
    }
    const Bytes a3 = KeyOf(*e3, r1), b3 = KeyOf(*e3, r2);
    EXPECT_EQ(e3->CompareKey(a3.data(), b3.data()), -1);
    EXPECT_EQ(e3->CompareKey(a3.data(), b3.data(), 2, 0), 0);
    EXPECT_EQ(e3->CompareKey(a3.data(), b3.data(), 2, 3), 0);
    EXPECT_EQ(e3->CompareKey(a3.data(), b3.data(), 2, 4), -1);
    EXPECT_EQ(e3->CompareKey(a3.data(), b3.data(), 2, -1), 0);
    EXPECT_EQ(e3->CompareRecord(r1.data(), 0, r2.data(), 0, 2, 3), 0);
    EXPECT_EQ(e3->CompareRecord(r1.data(), 0, r2.data(), 0, 2, 4), -1);
    const Bytes a2 = KeyOf(*e2, r1), b2 = KeyOf(*e2, r2);
    // The count 5 exceeds the two fields, and the length then applies to the last one, C. Three
    // characters are equal; the full length of the second text reaches the differing d and x.
    EXPECT_EQ(e2->CompareKey(a2.data(), b2.data(), 5, 3), 0);
    EXPECT_EQ(e2->CompareKey(a2.data(), b2.data(), 5, zbPartialLenSecond), -1);
    // Field count 0 with a partial length compares the first field partly.
    EXPECT_EQ(e2->CompareKey(a2.data(), b2.data(), 0, 1), 0);
    const Variant whole = e3->KeyAsVariant(a3.data(), -1);
    ASSERT_EQ(VarArrayHighBound(whole, 1), 2);
    EXPECT_EQ(VarArrayGet(whole, 0).AsInteger(), 1);
    EXPECT_EQ(VarArrayGet(whole, 1).AsInteger(), 2);
    EXPECT_EQ(VarArrayGet(whole, 2).AsString(), "Abcd");
  }
}

// The standard engines compare records in place exactly as they compare the
// keys built from them, nulls included.
TEST_F(KeyEngineTest, CompareRecordAgreesWithCompareKey) {
  Field("I", zbtInt16);
  Field("S", zbtShortString, 6);
  Field("N", zbtNullString, 6);
  Field("W", zbtWideString, 6);
  Field("D", zbtDouble);
  Field("L", zbtNullString, 6)->AddLocaleDescriptor()->SetLocale(1033);
  TzbCompKeyDescriptor* key = Key();
  Add(key, "I")->SetNullBehaviour(nbBottom);
  Add(key, "S")->SetAscend(false);
  Add(key, "N")->SetIgnoreCase(true);
  Add(key, "W")->SetOverrideLengthChars(2);
  Add(key, "D")->SetNullBehaviour(nbAsAscend);
  Add(key, "L");
  const auto e = TzbBaseKeyEngine::CreateFor(key);
  // The fixed seed and the plain modulo repeat the same pairs on any platform; the standard fixes
  // what mt19937 returns, but not what its distributions return.
  std::mt19937 rng(7);
  const char* texts[] = {"", "a", "A", "ab", "aB", "b", "_x", "abc"};
  auto random = [&] {
    Bytes r = Record();
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // One draw in four leaves the field null. The few values, here -1 to 1, make equal fields
    // common, so that comparisons also get to the later fields.
    if (pick(4)) Set(r, "I", Variant(pick(3) - 1));
    for (const char* f : {"S", "N", "W", "L"})
      if (pick(4)) Set(r, f, Variant(texts[pick(8)]));
    if (pick(4)) Set(r, "D", Variant(pick(3) * 0.5));
    return r;
  };
  for (int i = 0; i < 400; ++i) {
    const Bytes r1 = random(), r2 = random();
    const Bytes k1 = KeyOf(*e, r1), k2 = KeyOf(*e, r2);
    ASSERT_EQ(e->CompareRecord(r1.data(), r2.data()), e->CompareKey(k1.data(), k2.data())) << i;
    // Four whole fields leave the length to D, a double, so both ways must also agree when the
    // partly compared field is not text.
    ASSERT_EQ(e->CompareRecord(r1.data(), 0, r2.data(), 0, 4, 1), e->CompareKey(k1.data(), k2.data(), 4, 1))
        << i;
  }
}

// A formatted BCD field made non-null without a value holds zero bytes:
// records and keys take it as zero. Odd bytes from a client give the
// engine's BCD overflow.
TEST_F(KeyEngineTest, FormattedBcdOfZeroFilledAndOddRecords) {
  Field("P", zbtFmtBCD, 10);
  TzbCompKeyDescriptor* key = Key();
  Add(key, "P");
  const auto e = TzbBaseKeyEngine::CreateFor(key);
  Bytes empty = Record();
  dict.FieldsDescriptor()->SetRecordFieldNull(0, empty.data(), false);
  Bytes zero = Record(), one = Record(), minus = Record();
  Set(zero, "P", Variant(0));
  Set(one, "P", Variant(1));
  Set(minus, "P", Variant(-1));
  EXPECT_EQ(e->CompareRecord(empty.data(), zero.data()), 0);
  EXPECT_EQ(e->CompareRecord(empty.data(), one.data()), -1);
  EXPECT_EQ(e->CompareRecord(minus.data(), empty.data()), -1);
  EXPECT_EQ(e->CompareKey(KeyOf(*e, empty).data(), KeyOf(*e, one).data()), -1);
  EXPECT_EQ(e->CompareKey(KeyOf(*e, empty).data(), KeyOf(*e, zero).data()), 0);

  // A precision above the field's reads the digits it lacks as zero:
  // 1 followed by 54 zeros.
  Bytes wide = one;
  // Byte 0 is the precision, and P starts the record. The value 1 is stored in ten digits with the
  // 1 as the tenth, so a precision of 64 puts 54 digits behind it.
  wide[0] = 64;
  EXPECT_EQ(e->CompareRecord(wide.data(), one.data()), 1);

  struct TOdd {
    const char* What;
    size_t At;
    uint8_t Byte;
  };
  // Byte 1 counts the decimal places, and from byte 2 on a byte holds two digits. 0xAB therefore
  // means the digits 10 and 11, and 12 places are more than the ten digits of the field.
  const TOdd odd[] = {{"digit above 9", 2, 0xAB}, {"precision above 64", 0, 65},
                      {"places above precision", 1, 12}, {"places without digits", 0, 0}};
  for (const TOdd& o : odd) {
    SCOPED_TRACE(o.What);
    Bytes bad = one;
    bad[o.At] = o.Byte;
    if (o.At == 0 && o.Byte == 0) bad[1] = 1;
    EXPECT_EQ(zbErrorCodeOf([&] { e->CompareRecord(bad.data(), one.data()); }), 9985u);
    EXPECT_EQ(zbErrorCodeOf([&] { e->CompareRecord(one.data(), bad.data()); }), 9985u);
  }
}

// Text stored in the multi-byte code page 932 and compared in 1252, with
// keys shortened to three characters: the stored keys hold 1252 bytes and
// order as that text does, for records and keys alike.
TEST_F(KeyEngineTest, ShortenedKeysOfConvertedMultiByteText) {
  for (const char* name : {"S", "N"}) {
    TzbLocaleDescriptor* ld =
        Field(name, name[0] == 'S' ? zbtShortString : zbtNullString, 10)->AddLocaleDescriptor();
    ld->SetLocale(1033);
    ld->SetOverrideStorageCodepage(932);
  }
  TzbCompKeyDescriptor* key = Key();
  Add(key, "S")->SetOverrideLengthChars(3);
  Add(key, "N")->SetOverrideLengthChars(3);
  const auto e = TzbBaseKeyEngine::CreateFor(key);
  ASSERT_EQ(e->KeyLength(), 1 + 4 + 4);
  auto record = [&](const char16_t* aS, const char16_t* aN) {
    Bytes r = Record();
    Set(r, "S", Variant(aS));
    Set(r, "N", Variant(aN));
    return r;
  };
  // The fourth sign of S is cut off. The half-width kana have no 1252 form and turn into question
  // marks, and the places left over are zero.
  EXPECT_EQ(KeyOf(*e, record(u"\u00A7\u00D7\u00F7\u00B0", u"\uFF71\uFF72")),
            (Bytes{0xFC, 3, 0xA7, 0xD7, 0xF7, '?', '?', 0, 0}));
  EXPECT_EQ(KeyOf(*e, record(u"abcd", u"\u65E5\u672C\u8A9E\u3042")),
            (Bytes{0xFC, 3, 'a', 'b', 'c', '?', '?', '?', 0}));
  // Ascending; characters past the third do not count.
  const Bytes ordered[] = {
      record(u"\u00A7\u00D7\u00F7\u00B0", u"b"), record(u"ab", u"x"), record(u"abcd", u"a"),
      record(u"abcZ", u"b"), record(u"abd", u""),
  };
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e->CompareKey(KeyOf(*e, ordered[i]).data(), KeyOf(*e, ordered[i + 1]).data()), -1);
    EXPECT_EQ(e->CompareRecord(ordered[i].data(), ordered[i + 1].data()), -1);
  }
  const Bytes same = record(u"abcQ", u"a");
  EXPECT_EQ(e->CompareKey(KeyOf(*e, ordered[2]).data(), KeyOf(*e, same).data()), 0);
  EXPECT_EQ(e->CompareRecord(ordered[2].data(), same.data()), 0);
}

// The key is built from the reference number alone, as a signed 64-bit value. So -1 is eight bytes
// of 0xFF and sorts before 0; read as unsigned it would sort after it.
TEST_F(KeyEngineTest, ReferenceKeys) {
  TzbRefKeyDescriptor* key = Key<TzbRefKeyDescriptor>();
  const auto e = TzbBaseKeyEngine::CreateFor(key);
  ASSERT_EQ(e->KeyLength(), 8);
  const Bytes r = Record();
  const Bytes minus = KeyOf(*e, r, -1), zero = KeyOf(*e, r, 0);
  EXPECT_EQ(minus, Bytes(8, 0xFF));
  EXPECT_EQ(e->CompareKey(minus.data(), zero.data()), -1);
  EXPECT_EQ(e->CompareRecord(r.data(), 5, r.data(), 2), 1);
  EXPECT_EQ(e->CompareRecord(r.data(), r.data()), 0);
  EXPECT_EQ(e->KeyAsVariant(minus.data(), -1).AsInt64(), -1);
  EXPECT_EQ(zbErrorCodeOf([&] { e->KeyAsVariant(minus.data(), 1); }), 9999u);
  EXPECT_EQ(e->GetFieldFromName("refnr"), 0);
  EXPECT_EQ(e->GetFieldFromName(""), -1);
  EXPECT_EQ(e->GetFieldDescriptor(0)->GetFieldName(), "RefNr");
}

TEST_F(KeyEngineTest, RenderingAsValuesTextAndExceptionData) {
  Field("Qty", zbtInt32);
  Field("Name", zbtNullString, 10);
  TzbCompKeyDescriptor* key = Key();
  Add(key, "Qty");
  Add(key, "Name");
  TzbCompKeyDescriptor* single = Key();
  Add(single, "Name");
  const auto e = TzbBaseKeyEngine::CreateFor(key);
  const auto one = TzbBaseKeyEngine::CreateFor(single);
  Bytes r = Record();
  Set(r, "Qty", Variant(12));
  Set(r, "Name", Variant("O'Hara"));
  const Bytes k = KeyOf(*e, r);
  EXPECT_EQ(e->KeyAsString(k.data()), "12, 'O''Hara'");
  EXPECT_EQ(e->KeyAsValues(k.data()).size(), 2u);
  EXPECT_EQ(e->KeyAsVariant(k.data(), 1).AsString(), "O'Hara");
  EXPECT_EQ(zbErrorCodeOf([&] { e->KeyAsVariant(k.data(), 2); }), 9999u);
  // The whole key of several fields is an array of their values in key order.
  const Variant whole = e->KeyAsVariant(k.data(), -1);
  ASSERT_EQ(whole.VarType(), varArray | varVariant);
  EXPECT_EQ(VarArrayHighBound(whole, 1), 1);
  EXPECT_EQ(VarArrayGet(whole, 0).AsInteger(), 12);
  EXPECT_EQ(VarArrayGet(whole, 1).AsString(), "O'Hara");
  Bytes nullName = Record();
  Set(nullName, "Qty", Variant(3));
  const Variant withNull = e->KeyAsVariant(KeyOf(*e, nullName).data(), -1);
  EXPECT_EQ(VarArrayGet(withNull, 0).AsInteger(), 3);
  EXPECT_TRUE(VarArrayGet(withNull, 1).IsNull());
  // For index -1 a key of one field gives the plain value, not an array of one element, so callers
  // have to handle both forms.
  EXPECT_EQ(one->KeyAsVariant(KeyOf(*one, r).data(), -1).AsString(), "O'Hara");
  EXPECT_EQ(one->KeyAsString(one->AllocKey()), "NULL");

  const TzbIntf<IzbExceptionDataContainer> data = zbCreateExceptionDataContainer("Key");
  e->KeyAsExceptionData(k.data(), data.Get());
  ASSERT_EQ(data->GetCount(), 2);
  EXPECT_EQ(data->GetValue(0)->GetName(), "Qty");
  EXPECT_EQ(data->GetValue(1)->AsVariant().AsString(), "O'Hara");

  const TzbIntf<IzbExceptionDataContainer> info = zbCreateExceptionDataContainer("Engine");
  e->AddExceptionData(info.Get());
  EXPECT_TRUE(zbContains(info->ToString(), "KeyLength"));
  EXPECT_TRUE(zbContains(info->ToString(), "zbtNullString"));
}

TEST_F(KeyEngineTest, FieldsSourceForKeyFilters) {
  Field("Birth", zbtDateTime);
  Field("Code", zbtShortString, 8);
  TzbCompKeyDescriptor* key = Key();
  // The engine's name becomes part of the key field's name, Birth_DateOnly, and the plain field
  // name is no longer found. Lookups ignore case.
  Add(key, "Birth")->SetKeyFieldEngine("DateOnly");
  Add(key, "Code");
  Add(key, "CODE");  // the same name again: lookups find the first
  const auto e = TzbBaseKeyEngine::CreateFor(key);
  EXPECT_EQ(e->GetFieldFromName("birth_dateonly"), 0);
  EXPECT_EQ(e->GetFieldFromName("Birth"), -1);
  EXPECT_EQ(e->GetFieldFromName("code"), 1);
  EXPECT_EQ(e->GetFieldsOffset(), 1);
  Bytes r = Record();
  Set(r, "Code", Variant("XYZ"));
  const Bytes k = KeyOf(*e, r);
  uint16_t type = 0, size = 0, codePage = 0;
  bool isNull = false;
  const uint8_t* value = nullptr;
  // Index -1 leaves the choice to the name. For a short string the value pointer is already past
  // the length byte: size is 3 and the first byte is X.
  ASSERT_TRUE(e->GetFieldForFilter(-1, "Code", k.data(), type, size, isNull, value, codePage));
  EXPECT_EQ(type, zbtShortString);
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), 3), "XYZ");
  // Birth was not set, so the call succeeds but reports null. The value pointer is null then and
  // must not be read.
  ASSERT_TRUE(e->GetFieldForFilter(0, "", k.data(), type, size, isNull, value, codePage));
  EXPECT_TRUE(isNull);
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(e->GetFieldForFilter(3, "", k.data(), type, size, isNull, value, codePage));
}

// A descriptor class without an engine of its name.
class TOddKeyDescriptor : public TzbCompKeyDescriptor {
  // The engine is looked up by a name made from this one, with Descriptor replaced by Engine: here
  // TOddKeyEngine.
  ZB_CLASS(TOddKeyDescriptor, TzbCompKeyDescriptor)

 public:
  using TzbCompKeyDescriptor::TzbCompKeyDescriptor;
};

TEST_F(KeyEngineTest, RefusedEngines) {
  const auto oddKey = std::make_unique<TOddKeyDescriptor>(nullptr);
  TOddKeyDescriptor& odd = *oddKey;
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseKeyEngine::CreateFor(&odd); }), 15503u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { TzbBaseKeyEngine::CreateFor(&odd); }),
                         "Unknown Key engine: \"TOddKeyEngine\""));
  std::unique_ptr<TzbBaseKeyEngine> engine;
  EXPECT_EQ(TzbBaseKeyEngine::TryCreateFor(&odd, engine), 15503u);
  EXPECT_EQ(engine, nullptr);

  // Two wide strings of 20,000 characters make a key beyond 16-bit lengths.
  Field("W1", zbtWideString, 20000);
  Field("W2", zbtWideString, 20000);
  TzbCompKeyDescriptor* big = Key();
  Add(big, "W1");
  Add(big, "W2");
  // At two bytes a character each field takes at least 40,000 bytes, so both together pass 65,535
  // although one alone would not.
  ASSERT_GT(big->KeyLen(), 0xFFFFu);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseKeyEngine::CreateFor(big); }), 15494u);

  Field("Blob", zbtBlob);
  TzbCompKeyDescriptor* blob = Key();
  Add(blob, "Blob");
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseKeyEngine::CheckValidBaseFromDescriptor(blob); }), 12289u);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseKeyEngine::CreateFor(blob); }), 12289u);
}

}  // namespace
