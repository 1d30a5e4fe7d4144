/*
 * Checks how bookmarks are built, verified, restamped, compared and turned into variants, both for
 * handlers with a key engine and for the shared sequential one. The fixture builds a dictionary
 * with two indices and makes a key engine for each; tests turn field values into a key with KeyOf,
 * wrap it with Make and pass the bytes to a handler. A bookmark is a 24-byte header followed by
 * the key, and a checksum at its front covers the remaining header and the key. Tests that aim at
 * a check behind the checksum therefore change a byte and then call RestampBookmark.
 */
#include "dictionary/zbsdBookmarkHandling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "foundation/zbllUtils.h"
#include "platform/zbVariant.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two keys: (A Int32, B NullString 6), 12 bytes, and (A) alone.
class BookmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("B", "", zbtNullString, 6, 0, false);
    TzbCompKeyDescriptor* two = AddIndex();
    // Taken before the second AddIndex, while the last position still belongs to the two-field
    // index.
    twoFieldsIndex = dict.IndicesDescriptor()->IndexCount() - 1;
    AddKeyField(two, "A");
    AddKeyField(two, "B");
    TzbCompKeyDescriptor* one = AddIndex();
    AddKeyField(one, "A");
    // The engines are created last because the key length depends on the fields added above.
    twoFields = TzbBaseKeyEngine::CreateFor(two);
    oneField = TzbBaseKeyEngine::CreateFor(one);
  }

  // The name takes its number from the current index count, so successive calls in SetUp give
  // different names. The static_cast is unchecked and holds because the class handed to AddIndex
  // is TzbCompKeyDescriptor.
  TzbCompKeyDescriptor* AddIndex() {
    return static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("I" + std::to_string(dict.IndicesDescriptor()->IndexCount()), 0, idAll, "",
                       TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
  }
  static void AddKeyField(TzbCompKeyDescriptor* aKey, const std::string& aField) {
    aKey->Add(aField, TzbKeyFieldDescriptor::TzbFamilyClass::For<TzbTextKeyFieldDescriptor>());
  }
  // The key of a record with A = aA and B = aB ("" for null).
  Bytes KeyOf(const TzbBaseKeyEngine& aEngine, int32_t aA, const std::string& aB = "") {
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    Bytes record(static_cast<size_t>(fields->RecordLength()), 0);
    // InitRecord prepares the whole record, so it has to run before the two field values are
    // written. Both fields are set even when the engine is the one-field one, whose key takes only
    // A.
    fields->InitRecord(record.data());
    fields->fsdSetFieldByNameAsVariant(record.data(), "A", Variant(aA));
    fields->fsdSetFieldByNameAsVariant(record.data(), "B", aB.empty() ? Variant::Null() : Variant(aB));
    Bytes key(aEngine.KeyLength());
    EXPECT_EQ(aEngine.BuildKey(record.data(), key.data(), 0, true), 0u);
    return key;
  }
  static Bytes Make(const TzbBookmarkHandler& aHandler, TzbIndexPathPosition aPosition, int64_t aRefNr,
                    const Bytes& aKey = {}, bool aDeleted = false) {
    // The 0xCC fill makes a byte that MakeBookmark leaves unwritten show up in a comparison, such
    // as the zero expected at byte 11 of the layout.
    Bytes b(aHandler.BookmarkSize(), 0xCC);
    // The key-valid flag follows from aKey: an empty key gives a false flag and a null key
    // pointer.
    EXPECT_EQ(aHandler.MakeBookmark(b.data(), static_cast<uint32_t>(b.size()), aPosition, !aKey.empty(),
                                    aDeleted, aRefNr, aKey.empty() ? nullptr : aKey.data()),
              0u);
    return b;
  }
  static uint32_t Compare(const TzbBookmarkHandler& aHandler, const Bytes& a1, const Bytes& a2,
                          int8_t& aResult) {
    // 99 is no comparison result, so a caller can see whether a failed compare left aResult alone.
    aResult = 99;
    return aHandler.CompareBookmarks(a1.data(), a2.data(), static_cast<uint32_t>(a1.size()), aResult);
  }

  // Declared before the engines and so destroyed after them; they were created from key
  // descriptors that live in this dictionary.
  TzbDataDictionary dict;
  std::unique_ptr<TzbBaseKeyEngine> twoFields;
  int32_t twoFieldsIndex = 0;  // the main indices descriptor brings a default index
  std::unique_ptr<TzbBaseKeyEngine> oneField;
};

TEST_F(BookmarkTest, SizesFollowTheKeyLength) {
  ASSERT_EQ(twoFields->KeyLength(), 12);
  // 24 header bytes plus the 12-byte key give 36, and the dictionary must report the same size for
  // that index. The sequential handler has no key, which leaves the 24.
  EXPECT_EQ(TzbBookmarkHandler(0, twoFields.get()).BookmarkSize(), 36u);
  EXPECT_EQ(TzbBookmarkHandler(0, twoFields.get()).BookmarkSize(),
            static_cast<uint32_t>(dict.BookmarkSize(twoFieldsIndex)));
  EXPECT_EQ(zbSequentialBookmarkHandler().BookmarkSize(), 24u);
  EXPECT_EQ(zbSequentialBookmarkHandler().IndexID(), -1);
  EXPECT_EQ(zbSequentialBookmarkHandler().KeyEngine(), nullptr);
}

TEST_F(BookmarkTest, MadeBookmarkLayout) {
  const TzbBookmarkHandler h(3, twoFields.get());
  const Bytes key = KeyOf(*twoFields, 0x01020304, "xy");
  const Bytes b = Make(h, ippOnKey, 0x1122334455667788, key, true);

  // Little-endian layout: checksum in bytes 0-3, index id in 4-7, position in 8, key-valid in 9,
  // deleted in 10, a zero in 11, record number in 12-19, key length in 20-23, then the key.
  Bytes expected = {0, 0, 0, 0,  3, 0, 0, 0,  ippOnKey, 1, 1, 0,
                    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  12, 0, 0, 0};
  expected.insert(expected.end(), key.begin(), key.end());
  // The checksum skips its own four bytes and covers the other 20 header bytes plus the 12 key
  // bytes, 32 in all.
  const uint32_t hash = zbHashBytes(expected.data() + 4, 20 + 12);
  std::memcpy(expected.data(), &hash, 4);
  EXPECT_EQ(b, expected);

  // Without a valid key the key area holds a cleared key: every field null.
  const Bytes noKey = Make(h, ippOnCrackAfter, 5);
  EXPECT_EQ(noKey[9], 0);
  EXPECT_EQ(Bytes(noKey.begin() + 24, noKey.end()), Bytes({0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(h.CheckBookmark(noKey.data(), 36), 0u);

  Bytes small(35);
  // A buffer one byte short of 36, a null buffer, and a key flagged valid but passed as null are
  // all refused with the same code.
  EXPECT_EQ(h.MakeBookmark(small.data(), 35, ippBof, false, false, 0, nullptr), 9986u);
  EXPECT_EQ(h.MakeBookmark(nullptr, 36, ippBof, false, false, 0, nullptr), 9986u);
  Bytes full(36);
  EXPECT_EQ(h.MakeBookmark(full.data(), 36, ippOnKey, true, false, 0, nullptr), 9986u);
}

TEST_F(BookmarkTest, EveryTamperedByteFailsTheCheck) {
  const TzbBookmarkHandler h(3, twoFields.get());
  const Bytes good = Make(h, ippOnKey, 42, KeyOf(*twoFields, 7, "abc"));
  ASSERT_EQ(h.CheckBookmark(good.data(), 36), 0u);
  for (size_t i = 0; i < good.size(); ++i) {
    // Flips the lowest and the highest bit of each byte, checksum and key included, which makes 72
    // damaged copies of the 36 bytes.
    for (uint8_t flip : {0x01, 0x80}) {
      Bytes b = good;
      b[i] ^= flip;
      EXPECT_EQ(h.CheckBookmark(b.data(), 36), zbErr::BookmarksDoNotMatch) << "byte " << i << " ^ " << int(flip);
    }
  }
}

// Bookmarks whose checksum is right but which belong elsewhere or are cut.
TEST_F(BookmarkTest, ForeignOrShortBookmarksFail) {
  const TzbBookmarkHandler h(3, twoFields.get());
  const Bytes good = Make(h, ippOnKey, 42, KeyOf(*twoFields, 7, "abc"));

  Bytes otherIndex = good;
  // Restamping writes the new index id and renews the checksum, so handler 3 can only object to
  // the id. Handler 2 accepting the same bytes confirms it.
  ASSERT_EQ(TzbBookmarkHandler::RestampBookmark(otherIndex.data(), 36, 2), 0u);
  EXPECT_EQ(h.CheckBookmark(otherIndex.data(), 36), zbErr::BookmarksDoNotMatch);
  EXPECT_EQ(TzbBookmarkHandler(2, twoFields.get()).CheckBookmark(otherIndex.data(), 36), 0u);

  Bytes longer = good;
  // The buffer may be larger than the bookmark: the four extra 0xEE bytes are ignored, whereas one
  // byte too few is refused.
  longer.resize(40, 0xEE);
  EXPECT_EQ(h.CheckBookmark(longer.data(), 40), 0u);
  EXPECT_EQ(h.CheckBookmark(good.data(), 35), zbErr::BookmarksDoNotMatch);
  EXPECT_EQ(h.CheckBookmark(nullptr, 36), zbErr::BookmarksDoNotMatch);

  // A bookmark of a shorter key, even when long enough and with its own
  // checksum right.
  const Bytes oneKey = Make(TzbBookmarkHandler(3, oneField.get()), ippOnKey, 42, KeyOf(*oneField, 7));
  Bytes padded = oneKey;
  // The checksum stays right because it covers only the stored key length, not the padding. What
  // is left to object to is that length, which is not this engine's 12.
  padded.resize(36, 0);
  EXPECT_EQ(h.CheckBookmark(padded.data(), 36), zbErr::BookmarksDoNotMatch);

  // Right checksum over a position ordinal that does not exist.
  Bytes badPosition = good;
  // ippEof is the last valid position, so one more is the smallest ordinal past the range.
  badPosition[8] = ippEof + 1;
  ASSERT_EQ(TzbBookmarkHandler::RestampBookmark(badPosition.data(), 36, 3), 0u);
  EXPECT_EQ(h.CheckBookmark(badPosition.data(), 36), zbErr::BookmarksDoNotMatch);
  // So do the key-valid and deleted flags other than 0 and 1.
  for (size_t flag : {size_t{9}, size_t{10}}) {
    Bytes badFlag = good;
    badFlag[flag] = 2;
    ASSERT_EQ(TzbBookmarkHandler::RestampBookmark(badFlag.data(), 36, 3), 0u);
    EXPECT_EQ(h.CheckBookmark(badFlag.data(), 36), zbErr::BookmarksDoNotMatch) << flag;
  }
  // The counterpart to the loop above: with both flags at 1 the bookmark passes, so it was the
  // value 2 that failed.
  EXPECT_EQ(h.CheckBookmark(Make(h, ippOnCrackBefore, 42, KeyOf(*twoFields, 7, "abc"), true).data(), 36), 0u);

  // The shared handler takes only index -1 bookmarks without a key.
  EXPECT_EQ(zbSequentialBookmarkHandler().CheckBookmark(good.data(), 36), zbErr::BookmarksDoNotMatch);
  Bytes minusOne = good;
  // The index id now matches the shared handler, yet the bookmark still carries a 12-byte key and
  // is refused for it.
  ASSERT_EQ(TzbBookmarkHandler::RestampBookmark(minusOne.data(), 36, -1), 0u);
  EXPECT_EQ(zbSequentialBookmarkHandler().CheckBookmark(minusOne.data(), 36), zbErr::BookmarksDoNotMatch);
  const Bytes seq = Make(zbSequentialBookmarkHandler(), ippOnKey, 1);
  EXPECT_EQ(zbSequentialBookmarkHandler().CheckBookmark(seq.data(), 24), 0u);
  EXPECT_EQ(zbSequentialBookmarkHandler().CheckBookmark(seq.data(), 23), zbErr::BookmarksDoNotMatch);

  // A stored key length beyond the buffer is refused before it is used.
  Bytes hugeKeyLen = seq;
  // Byte 23 is the high byte of the key length, so the length turns from 0 into 0x7F000000.
  // Hashing that many bytes would run far past the 24-byte buffer, so the length must be checked
  // first.
  hugeKeyLen[23] = 0x7F;
  EXPECT_EQ(TzbBookmarkHandler::RestampBookmark(hugeKeyLen.data(), 24, -1), zbErr::BookmarksDoNotMatch);
}

TEST_F(BookmarkTest, ComparePositionsAroundTheIndex) {
  const TzbBookmarkHandler h(0, twoFields.get());
  const Bytes k5 = KeyOf(*twoFields, 5, "m");
  // B is smaller here than in k5 ("a" against "m"), so k6 sorts higher only if A is compared
  // first.
  const Bytes k6 = KeyOf(*twoFields, 6, "a");
  const Bytes bof = Make(h, ippBof, 0), eof = Make(h, ippEof, 0), unknown = Make(h, ippUnknown, 0);
  const Bytes before = Make(h, ippOnCrackBefore, 10, k5), on = Make(h, ippOnKey, 10, k5),
              after = Make(h, ippOnCrackAfter, 10, k5);
  const Bytes onLowerRef = Make(h, ippOnKey, 9, k5), onHigherKey = Make(h, ippOnKey, 1, k6);
  const Bytes onNoKey = Make(h, ippOnKey, 10);

  // The rows hold references to the bookmarks above, which outlive the table. Bof and eof decide
  // first, even against an unknown position; then come key, record number and position. In "key
  // decides before record", key 6 beats key 5 although record 1 is below record 10. Failing rows
  // expect the preset 99, so the result must stay untouched.
  struct {
    const char* Name;
    const Bytes& B1;
    const Bytes& B2;
    uint32_t Code;
    int8_t Result;
  } const cases[] = {
      {"bof bof", bof, bof, 0, 0},
      {"bof on", bof, on, 0, -1},
      {"bof eof", bof, eof, 0, -1},
      {"eof eof", eof, eof, 0, 0},
      {"eof on", eof, on, 0, 1},
      {"on bof", on, bof, 0, 1},
      {"on eof", on, eof, 0, -1},
      {"before on", before, on, 0, -1},
      {"on before", on, before, 0, 1},
      {"on after", on, after, 0, -1},
      {"after on", after, on, 0, 1},
      {"before after", before, after, 0, -1},
      {"after after", after, after, 0, 0},
      {"on on", on, on, 0, 0},
      {"record decides before position", after, onLowerRef, 0, 1},
      {"key decides before record", onHigherKey, after, 0, 1},
      {"unknown first", unknown, on, zbErr::BookmarksDoNotMatch, 99},
      {"unknown second", on, unknown, zbErr::BookmarksDoNotMatch, 99},
      {"bof before unknown", bof, unknown, 0, -1},
      {"key not valid", on, onNoKey, zbErr::BookmarksDoNotMatch, 99},
      {"key not valid first", onNoKey, on, zbErr::BookmarksDoNotMatch, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    int8_t result;
    EXPECT_EQ(Compare(h, c.B1, c.B2, result), c.Code);
    EXPECT_EQ(result, c.Result);
  }

  Bytes tampered = on;
  // Byte 30 lies inside the key area. The damaged bookmark is tried on both sides because each
  // argument needs its own check.
  tampered[30] ^= 1;
  int8_t result;
  EXPECT_EQ(Compare(h, on, tampered, result), zbErr::BookmarksDoNotMatch);
  EXPECT_EQ(Compare(h, tampered, on, result), zbErr::BookmarksDoNotMatch);
}

TEST_F(BookmarkTest, SequentialBookmarksCompareByRecordThenPosition) {
  const TzbBookmarkHandler& h = zbSequentialBookmarkHandler();
  int8_t result;
  EXPECT_EQ(Compare(h, Make(h, ippOnKey, 5), Make(h, ippOnKey, 7), result), 0u);
  EXPECT_EQ(result, -1);
  // Record numbers compare as signed values; read as unsigned, -1 would be the largest and the
  // result would flip.
  EXPECT_EQ(Compare(h, Make(h, ippOnKey, -1), Make(h, ippOnKey, 0), result), 0u);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(Compare(h, Make(h, ippOnCrackAfter, 5), Make(h, ippOnKey, 5), result), 0u);
  EXPECT_EQ(result, 1);
}

TEST_F(BookmarkTest, BookmarkAsVariant) {
  const TzbBookmarkHandler& seq = zbSequentialBookmarkHandler();
  Variant v;
  // Without a key the record number is the value, and this one needs more than 32 bits.
  EXPECT_EQ(seq.BookmarkAsVariant(Make(seq, ippOnKey, 1234567890123).data(), 24, v), 0u);
  EXPECT_EQ(v.VarType(), varInt64);
  EXPECT_EQ(v.AsInt64(), 1234567890123);
  EXPECT_EQ(seq.BookmarkAsVariant(Make(seq, ippEof, 3).data(), 24, v), 0u);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(seq.BookmarkAsVariant(Make(seq, ippUnknown, 3).data(), 24, v), zbErr::BookmarksDoNotMatch);
  // A failure also resets the output: v held Null from the call before and is Empty now.
  EXPECT_TRUE(v.IsEmpty());

  const TzbBookmarkHandler one(1, oneField.get());
  const uint32_t size = one.BookmarkSize();
  // With a key the value comes from the key field, -17, and not from record number 9. A position
  // on a crack still yields it.
  EXPECT_EQ(one.BookmarkAsVariant(Make(one, ippOnCrackBefore, 9, KeyOf(*oneField, -17)).data(), size, v), 0u);
  EXPECT_EQ(v.AsInt64(), -17);
  EXPECT_EQ(one.BookmarkAsVariant(Make(one, ippBof, 9).data(), size, v), 0u);
  EXPECT_TRUE(v.IsNull());
  // A position on a key needs a valid key to read, whereas ippBof above gave Null without one.
  EXPECT_EQ(one.BookmarkAsVariant(Make(one, ippOnKey, 9).data(), size, v), zbErr::BookmarksDoNotMatch);
  EXPECT_TRUE(v.IsEmpty());
  Bytes tampered = Make(one, ippOnKey, 9, KeyOf(*oneField, 1));
  tampered[size - 1] ^= 1;
  EXPECT_EQ(one.BookmarkAsVariant(tampered.data(), size, v), zbErr::BookmarksDoNotMatch);

  // Several key fields: one value each, Null for a null field.
  const TzbBookmarkHandler two(0, twoFields.get());
  const Bytes b = Make(two, ippOnKey, 9, KeyOf(*twoFields, 4));
  EXPECT_EQ(two.BookmarkAsVariant(b.data(), 36, v), 0u);
  // Two key fields give a variant array with bounds 0 and 1, in key order; BookmarkAsValues
  // returns the same values as a vector.
  ASSERT_EQ(v.VarType(), varArray | varVariant);
  EXPECT_EQ(VarArrayLowBound(v, 1), 0);
  EXPECT_EQ(VarArrayHighBound(v, 1), 1);
  EXPECT_EQ(VarArrayGet(v, 0).AsInt64(), 4);
  EXPECT_TRUE(VarArrayGet(v, 1).IsNull());
  std::vector<Variant> values;
  EXPECT_EQ(two.BookmarkAsValues(b.data(), 36, values), 0u);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].AsInt64(), 4);
  EXPECT_TRUE(values[1].IsNull());
}

}  // namespace
