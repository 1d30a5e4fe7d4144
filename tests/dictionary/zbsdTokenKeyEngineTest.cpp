#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdTokenIndex.h"
#include "dictionary/zbsdTokenKeyEngine.h"
#include "foundation/zbllWideString.h"
#include "platform/zbClasses.h"
#include "platform/zbVariant.h"
#include "tests/zbTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEnglish = 1033;

// Engines keep their descriptor: the descriptors live as long as the tests.
template <class T>
T* Kept(std::unique_ptr<T> aKey) {
  static std::vector<std::unique_ptr<TzbBaseKeyDescriptor>> sKeys;
  T* key = aKey.get();
  sKeys.push_back(std::move(aKey));
  return key;
}

TzbBitArrayTokenKeyDescriptor* BitArrayKey(int32_t aSize, bool aPerField = false,
                                           bool aReverse = false, uint32_t aLocale = 0,
                                           uint32_t aFlags = 0) {
  auto key = std::make_unique<TzbBitArrayTokenKeyDescriptor>(nullptr);
  key->SetMaxTokenSize(aSize);
  key->SetPerFieldIndex(aPerField);
  key->SetReverse(aReverse);
  key->SetLocale(aLocale);
  key->SetFlags(aFlags);
  return Kept(std::move(key));
}

TzbMainIndexTokenKeyDescriptor* MainKey(int32_t aSize, bool aLocation = false, uint32_t aLocale = 0,
                                        uint32_t aFlags = 0) {
  auto key = std::make_unique<TzbMainIndexTokenKeyDescriptor>(nullptr);
  key->SetMaxTokenSize(aSize);
  key->SetIncludeLocation(aLocation);
  key->SetLocale(aLocale);
  key->SetFlags(aFlags);
  return Kept(std::move(key));
}

// A key buffer of the engine's length, filled with aFill so that untouched
// bytes show.
Bytes KeyOf(const TzbBaseKeyEngine& aEngine, uint8_t aFill = 0) {
  return Bytes(aEngine.KeyLength(), aFill);
}

Bytes BitKey(const TzbBitArrayTokenKeyEngine& aEngine, uint16_t aSegment,
             std::u16string_view aToken, int16_t aField = 0) {
  Bytes key = KeyOf(aEngine);
  aEngine.InternalBuildKey(aSegment, aToken, aField, key.data());
  return key;
}

Bytes MainKeyBytes(const TzbMainIndexTokenKeyEngine& aEngine, std::u16string_view aToken,
                   uint32_t aLocation = 0) {
  Bytes key = KeyOf(aEngine);
  aEngine.InternalBuildKey(aToken, aLocation, key.data());
  return key;
}

std::u16string StoredUnits(const Bytes& aKey, size_t aOffset, size_t aUnits) {
  std::u16string units(aUnits, u'\0');
  std::memcpy(units.data(), aKey.data() + aOffset, aUnits * 2);
  return units;
}

uint16_t WordAt(const Bytes& aKey, size_t aOffset) {
  uint16_t v;
  std::memcpy(&v, aKey.data() + aOffset, 2);
  return v;
}

// ---------------------------------------------------------------------------
// Layouts

TEST(TokenKeyEngine, EnginesAreFoundByTheirDescriptorsClassNames) {
  TzbBaseKeyDescriptor* bitKey = BitArrayKey(20);
  TzbBaseKeyDescriptor* mainKey = MainKey(20);
  auto refKey = std::make_unique<TzbRefKeyDescriptor>(nullptr);
  EXPECT_EQ(TzbBaseKeyEngine::CreateFor(bitKey)->ClassType(),
            TzbBitArrayTokenKeyEngine::StaticClass());
  EXPECT_EQ(TzbBaseKeyEngine::CreateFor(mainKey)->ClassType(),
            TzbMainIndexTokenKeyEngine::StaticClass());
  EXPECT_THROW(TzbBitArrayTokenKeyEngine{refKey.get()}, EInvalidCast);
  EXPECT_THROW(TzbMainIndexTokenKeyEngine{bitKey}, EInvalidCast);
  EXPECT_THROW(TzbBitArrayTokenKeyEngine::CheckDescriptor(mainKey), EInvalidCast);
  // The dictionary check reaches each engine class's own check.
  EXPECT_NO_THROW(TzbBaseKeyEngine::CheckValidBaseFromDescriptor(bitKey));
  EXPECT_NO_THROW(TzbBaseKeyEngine::CheckValidBaseFromDescriptor(mainKey));
  // Sizes a key cannot hold are refused, not wrapped.
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBitArrayTokenKeyEngine{BitArrayKey(0)}; }), 10004u);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbMainIndexTokenKeyEngine{MainKey(-3)}; }), 10004u);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBitArrayTokenKeyEngine{BitArrayKey(40000)}; }), 15494u);
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBitArrayTokenKeyEngine{BitArrayKey(0x7FFFFFFF)}; }), 15494u);
}

TEST(TokenKeyEngine, BitArrayKeyLayout) {
  TzbBitArrayTokenKeyEngine engine(BitArrayKey(4, true));
  ASSERT_EQ(engine.KeyLength(), 14);
  Bytes key = KeyOf(engine, 0xEE);
  engine.InternalBuildKey(0x1234, u"ab", -2, key.data());
  const Bytes expected{0x34, 0x12, 0x02, 0x00, 'a', 0, 'b', 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xFE, 0xFF};
  EXPECT_EQ(key, expected);
  engine.ClearKey(key.data());
  EXPECT_EQ(key, Bytes(14, 0));
}

TEST(TokenKeyEngine, MainIndexKeyLayout) {
  TzbMainIndexTokenKeyEngine engine(MainKey(3, true));
  ASSERT_EQ(engine.KeyLength(), 12);
  Bytes key = KeyOf(engine, 0xEE);
  engine.InternalBuildKey(u"x", 0x01020304, key.data());
  const Bytes expected{0x01, 0x00, 'x', 0, 0xEE, 0xEE, 0xEE, 0xEE, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(key, expected);
}

TEST(TokenKeyEngine, LongTokensAreCutOutsideSurrogatePairs) {
  TzbBitArrayTokenKeyEngine bit(BitArrayKey(20));
  TzbMainIndexTokenKeyEngine main(MainKey(20));
  const std::u16string plain(25, u'q');
  std::u16string pairAt20(19, u'q');
  pairAt20 += u"\xD83D\xDE00";  // units 20 and 21
  pairAt20 += u"qqqq";
  std::u16string loneHigh = u"ab";
  loneHigh += u'\xD800';
  struct Case {
    std::u16string token;
    uint16_t units;
  };
  for (const Case& c : {Case{plain, 20}, Case{pairAt20, 19}, Case{loneHigh, 2}, Case{u"", 0}}) {
    EXPECT_EQ(WordAt(BitKey(bit, 0, c.token), 2), c.units);
    const Bytes mainKey = MainKeyBytes(main, c.token);
    EXPECT_EQ(WordAt(mainKey, 0), c.units);
    EXPECT_EQ(StoredUnits(mainKey, 2, c.units), c.token.substr(0, c.units));
  }
}

TEST(TokenKeyEngine, ReverseKeysKeepSurrogatePairsInOrder) {
  TzbBitArrayTokenKeyEngine engine(BitArrayKey(20, false, true));
  EXPECT_EQ(StoredUnits(BitKey(engine, 0, u"abc"), 4, 3), u"cba");
  EXPECT_EQ(StoredUnits(BitKey(engine, 0, u"x\xD83D\xDE00"), 4, 3), u"\xD83D\xDE00x");
  EXPECT_EQ(StoredUnits(BitKey(engine, 0, u"\xD83D\xDE00yz\xD801\xDC37"), 4, 6),
            u"\xD801\xDC37zy\xD83D\xDE00");
  // A reversed token reads back reversed.
  EXPECT_EQ(engine.KeyAsVariant(BitKey(engine, 0, u"abc").data(), 1).AsWideString(), u"cba");
}

// ---------------------------------------------------------------------------
// Order

TEST(TokenKeyEngine, BitArrayOrderWithoutLocale) {
  TzbBitArrayTokenKeyEngine engine(BitArrayKey(8, true));
  struct Case {
    Bytes a;
    Bytes b;
    int8_t expected;
  };
  const Case cases[] = {
      // Segments first, unsigned.
      {BitKey(engine, 1, u"zzz"), BitKey(engine, 0xFFFF, u"a"), -1},
      // Little-endian bytes, not code units: U+0100 (00 01) before U+00FF (FF 00).
      {BitKey(engine, 0, u"\u0100"), BitKey(engine, 0, u"\u00FF"), -1},
      {BitKey(engine, 0, u"ab"), BitKey(engine, 0, u"abc"), -1},
      {BitKey(engine, 0, u""), BitKey(engine, 0, u"a"), -1},
      {BitKey(engine, 0, u""), BitKey(engine, 0, u""), 0},
      // Field numbers break ties, signed.
      {BitKey(engine, 0, u"ab", -1), BitKey(engine, 0, u"ab", 1), -1},
      {BitKey(engine, 0, u"ab", 7), BitKey(engine, 0, u"ab", 7), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.CompareKey(c.a.data(), c.b.data()), c.expected);
    EXPECT_EQ(engine.CompareKey(c.b.data(), c.a.data(), 1, 1), -c.expected);
  }
}

TEST(TokenKeyEngine, TokensWithALocaleCompareThroughTheCollation) {
  TzbBitArrayTokenKeyEngine ordinal(BitArrayKey(8));
  TzbBitArrayTokenKeyEngine english(BitArrayKey(8, false, false, kEnglish));
  TzbBitArrayTokenKeyEngine noCase(BitArrayKey(8, false, false, kEnglish, NORM_IGNORECASE));
  const Bytes lowerA = BitKey(ordinal, 0, u"a");
  const Bytes upperB = BitKey(ordinal, 0, u"B");
  EXPECT_EQ(ordinal.CompareKey(lowerA.data(), upperB.data()), 1);
  EXPECT_EQ(english.CompareKey(lowerA.data(), upperB.data()), -1);
  const Bytes upper = BitKey(ordinal, 0, u"ABC");
  const Bytes lower = BitKey(ordinal, 0, u"abc");
  EXPECT_NE(english.CompareKey(upper.data(), lower.data()), 0);
  EXPECT_EQ(noCase.CompareKey(upper.data(), lower.data()), 0);
  // An empty token sorts first whatever the locale.
  const Bytes empty = BitKey(ordinal, 0, u"");
  EXPECT_EQ(english.CompareKey(empty.data(), lowerA.data()), -1);

  TzbMainIndexTokenKeyEngine main(MainKey(8, false, kEnglish, NORM_IGNORECASE));
  EXPECT_EQ(main.CompareKey(MainKeyBytes(main, u"Word").data(), MainKeyBytes(main, u"wORD").data()),
            0);
  ASSERT_NE(main.LocaleDescriptor(), nullptr);
  EXPECT_EQ(main.LocaleDescriptor()->Locale(), kEnglish);
  EXPECT_EQ(main.GetFieldDescriptor(0)->ldiOuterGetUsedLocaleDescriptor(), main.LocaleDescriptor());
}

TEST(TokenKeyEngine, MainIndexOrderIgnoresTheLocation) {
  TzbMainIndexTokenKeyEngine engine(MainKey(8, true));
  EXPECT_EQ(engine.CompareKey(MainKeyBytes(engine, u"word", 1).data(),
                              MainKeyBytes(engine, u"word", 99).data()),
            0);
  const Bytes abcd = MainKeyBytes(engine, u"abcd");
  const Bytes abce = MainKeyBytes(engine, u"abce");
  EXPECT_EQ(engine.CompareKey(abcd.data(), abce.data()), -1);
  EXPECT_EQ(engine.CompareKey(abcd.data(), abce.data(), 1, 3), 0);
  EXPECT_EQ(engine.CompareKey(MainKeyBytes(engine, u"ab").data(), abce.data(), 0, 3), -1);
}

// ---------------------------------------------------------------------------
// Values, fields, records

TEST(TokenKeyEngine, BitArrayKeyValues) {
  TzbBitArrayTokenKeyEngine engine(BitArrayKey(8, true));
  const Bytes key = BitKey(engine, 7, u"tok", -3);
  const std::vector<Variant> values = engine.KeyAsValues(key.data());
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].VarType(), varWord);
  EXPECT_EQ(values[0].AsInteger(), 7);
  EXPECT_EQ(values[1].AsWideString(), u"tok");
  EXPECT_EQ(values[2].VarType(), varSmallint);
  EXPECT_EQ(values[2].AsInteger(), -3);
  EXPECT_TRUE(engine.KeyAsVariant(BitKey(engine, 0, u"").data(), 1).IsEmpty());
  EXPECT_EQ(zbErrorCodeOf([&] { engine.KeyAsVariant(key.data(), 3); }), 9999u);
  const Variant whole = engine.KeyAsVariant(key.data(), -1);
  ASSERT_EQ(VarArrayHighBound(whole, 1), 2);
  EXPECT_EQ(VarArrayGet(whole, 0).VarType(), varWord);
  EXPECT_EQ(VarArrayGet(whole, 1).AsWideString(), u"tok");
  EXPECT_EQ(VarArrayGet(whole, 2).AsInteger(), -3);
  TzbBitArrayTokenKeyEngine plain(BitArrayKey(8));
  EXPECT_EQ(plain.KeyAsValues(BitKey(plain, 0, u"x").data()).size(), 2u);
  EXPECT_EQ(zbErrorCodeOf([&] { plain.KeyAsVariant(key.data(), 2); }), 9999u);
  // Its keys name no fields.
  EXPECT_EQ(zbMessageOf([&] { engine.GetFieldCount(); }), "Abstract Error");
  EXPECT_EQ(zbMessageOf([&] { engine.GetFieldFromName("Token"); }), "Abstract Error");
}

TEST(TokenKeyEngine, MainIndexKeyFields) {
  TzbMainIndexTokenKeyEngine engine(MainKey(8, true));
  const Bytes key = MainKeyBytes(engine, u"tok", 0xFFFFFFF0u);
  EXPECT_EQ(engine.KeyAsVariant(key.data(), -1).AsWideString(), u"tok");
  EXPECT_EQ(engine.KeyAsVariant(key.data(), 0).AsWideString(), u"tok");
  EXPECT_EQ(engine.KeyAsVariant(key.data(), 1).AsInt64(), 0xFFFFFFF0);
  EXPECT_EQ(zbErrorCodeOf([&] { engine.KeyAsVariant(key.data(), 2); }), 9999u);
  EXPECT_EQ(engine.GetFieldCount(), 2);
  EXPECT_EQ(engine.GetFieldFromName("location"), 1);
  EXPECT_EQ(engine.GetFieldDescriptor(1)->GetFieldName(), "Location");
  EXPECT_EQ(engine.GetFieldDescriptor(1)->GetFieldType(), zbtAutoInc);
  EXPECT_EQ(engine.GetFieldDescriptor(0)->GetFieldUnits(), 8);
  EXPECT_EQ(engine.GetFieldDescriptor(2).Get(), nullptr);

  uint16_t type = 0, size = 0, codePage = 1;
  bool isNull = true;
  const uint8_t* value = nullptr;
  ASSERT_TRUE(
      engine.GetFieldForFilter(-1, "TOKEN", key.data(), type, size, isNull, value, codePage));
  EXPECT_EQ(type, zbtWideString);
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(value, key.data() + 2);
  ASSERT_TRUE(engine.GetFieldForFilter(1, "", key.data(), type, size, isNull, value, codePage));
  EXPECT_EQ(value, key.data() + key.size() - 4);
  const Bytes empty = MainKeyBytes(engine, u"");
  ASSERT_TRUE(engine.GetFieldForFilter(0, "", empty.data(), type, size, isNull, value, codePage));
  EXPECT_TRUE(isNull);
  EXPECT_FALSE(
      engine.GetFieldForFilter(-1, "Other", key.data(), type, size, isNull, value, codePage));

  TzbMainIndexTokenKeyEngine tokenOnly(MainKey(8));
  EXPECT_EQ(tokenOnly.GetFieldFromName("Location"), -1);
  EXPECT_EQ(zbErrorCodeOf([&] { tokenOnly.KeyAsVariant(key.data(), 1); }), 9999u);
  // No location bytes to point at.
  EXPECT_FALSE(tokenOnly.GetFieldForFilter(1, "", key.data(), type, size, isNull, value, codePage));
}

TEST(TokenKeyEngine, KeysAreNotBuiltFromRecords) {
  TzbBitArrayTokenKeyEngine bit(BitArrayKey(8));
  TzbMainIndexTokenKeyEngine main(MainKey(8));
  Bytes record(16, 0);
  Bytes key = KeyOf(bit);
  EXPECT_EQ(bit.BuildKey(record.data(), key.data(), 1, false), 12289u);
  EXPECT_EQ(main.BuildKey(record.data(), key.data(), 1, false), zbKeyFiltered);
  const std::string message = zbMessageOf([&] { bit.CompareRecord(record.data(), record.data()); });
  EXPECT_TRUE(zbContains(message, "BuildKey is not supported by TzbBitArrayTokenKeyEngine"))
      << message;
  EXPECT_EQ(zbErrorCodeOf([&] { main.CompareRecord(record.data(), record.data()); }), 1u);
  EXPECT_FALSE(TzbMainIndexTokenKeyEngine::SupportsReindex());
}

}  // namespace
