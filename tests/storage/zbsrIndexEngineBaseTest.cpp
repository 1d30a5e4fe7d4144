/*
 * Exercises a table's index engines and checks both the codes they report and the bytes they leave
 * in the file's blocks. One call on fIndices works on several indices, so a key refused by a later
 * index must undo what the earlier ones took. Further tests remove an index, save and restore
 * bookmarks, and follow the number in block 0 to the indices header block. The last test reads
 * blocks through zbReadIndexBlock without a table. Key and bookmark calls report failure by return
 * code, while opening, adding or removing an index and reading a block throw.
 */
#include "storage/zbsrIndexEngineBase.h"

#include <gtest/gtest.h>

#include "dictionary/zbsdBookmarkHandling.h"
#include "foundation/zbllUtils.h"
#include "tests/storage/zbIndexTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

using namespace zbIndexTest;

// Index 0: record references; 1: A unique; 2: B unique.
class IndexContractTest : public TIndexTable {
 protected:
  // Index 0 is not in the list passed here, so "ByA" becomes number 1 and "ByB" number 2, and the
  // table ends up with three indices.
  void SetUp() override { Start({{"ByA", {"A"}, idNone}, {"ByB", {"B"}, idNone}}); }
  uint32_t KeyCount(int32_t aIndex) {
    uint32_t n = 0;
    fIndices->Index(aIndex)->GetKeyCount(fTrans.get(), n);
    return n;
  }
  // A found key is not enough: the path must also carry aRefNr, so an equal key that belongs to
  // another record counts as absent.
  bool Has(int32_t aIndex, const TValues& aValues, int64_t aRefNr) {
    auto path = PathOf(aIndex);
    Bytes k = KeyOf(aIndex, aValues, aRefNr);
    return fIndices->Index(aIndex)->FindKey(fTrans.get(), k.data(), 0, 0, aRefNr, path.get(), skaEqualFirst,
                                            nullptr) &&
           path->RefNr == aRefNr;
  }
  // Callers expect the operation, index name and reference in the text although only the code is
  // passed, so those details come from what the failed call left behind.
  static std::string PendingMessage(uint32_t aCode) {
    return EzbBaseException(aCode).Message();
  }
};

TEST_F(IndexContractTest, ViolationAtTheLastIndexTakesTheEarlierKeysOut) {
  const TValues first{1, 1};
  const int64_t r1 = AddRecord(first);
  ASSERT_EQ(0u, fIndices->InsertKeys(fTrans.get(), r1, Record(first).data(), nullptr));
  const TValues clash{2, 1};
  // A = 2 is free in index 1 but B = 1 is taken in index 2, so the refusal comes after the earlier
  // indices have accepted their entries.
  const int64_t r2 = AddRecord(clash);
  const uint32_t code = fIndices->InsertKeys(fTrans.get(), r2, Record(clash).data(), nullptr);
  ASSERT_EQ(9729u, code);
  const std::string message = PendingMessage(code);
  EXPECT_TRUE(zbContains(message, "Key violation.")) << message;
  EXPECT_TRUE(zbContains(message, "\r\nOperation: Insert\r\nFile: \"")) << message;
  EXPECT_TRUE(zbContains(message, "\r\nIndex: \"ByB\"\r\nKey: 1\r\nRefNr: " + std::to_string(r2))) << message;
  // One entry per index is what the first record alone accounts for; a leftover of r2 would show
  // as a count of 2.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(1u, KeyCount(i)) << i;
  EXPECT_FALSE(Has(1, clash, r2));
  EXPECT_EQ(0u, fTrans->CheckState()) << "the transaction stays usable";
}

TEST_F(IndexContractTest, FailedModifyPutsTheOldKeysBack) {
  const int64_t r1 = AddRecord({1, 1});
  const int64_t r2 = AddRecord({2, 2});
  ASSERT_EQ(0u, fIndices->InsertKeys(fTrans.get(), r1, Record({1, 1}).data(), nullptr));
  ASSERT_EQ(0u, fIndices->InsertKeys(fTrans.get(), r2, Record({2, 2}).data(), nullptr));
  // A moves 2 -> 3 in index 1, then B 2 -> 1 clashes in index 2.
  const uint32_t code =
      fIndices->UpdateKeys(fTrans.get(), r2, Record({2, 2}).data(), r2, Record({3, 1}).data(), nullptr);
  ASSERT_EQ(9729u, code);
  // The text names the insert half of the modify, the step at which B = 1 met the key of r1.
  EXPECT_TRUE(zbContains(PendingMessage(code), "Operation: Modify/Insert"));
  EXPECT_TRUE(Has(1, {2, 2}, r2));
  EXPECT_FALSE(Has(1, {3, 1}, r2));
  EXPECT_TRUE(Has(2, {2, 2}, r2));
  EXPECT_EQ(2u, KeyCount(1));
  EXPECT_EQ(2u, KeyCount(2));
  // A modify that changes no key touches no index; one of the reference only moves the entries.
  ASSERT_EQ(0u, fIndices->UpdateKeys(fTrans.get(), r2, Record({2, 2}).data(), r2, Record({2, 2}).data(), nullptr));
  ASSERT_EQ(0u, fIndices->DeleteKeys(fTrans.get(), r1, Record({1, 1}).data(), nullptr));
  EXPECT_EQ(1u, KeyCount(0));
  // A delete of keys that are not there corrupts the transaction.
  EXPECT_EQ(9729u, fIndices->DeleteKeys(fTrans.get(), r1, Record({1, 1}).data(), nullptr));
  // The code 9729 is the same as for a refused insert, so the return value cannot tell the two
  // apart. The transaction state does: 0 after the key violation above, 15443 here.
  EXPECT_EQ(15443u, fTrans->CheckState());
}

TEST_F(IndexContractTest, IndexNumbersOutOfRangeAreRefused) {
  // Numbers 0 to 2 are in use and the dictionary has not changed, so number 1 names an existing
  // index. Both calls throw and leave the three engines in place.
  EXPECT_EQ(15425u, zbErrorCodeOf([&] { fIndices->AddIndex(fTrans.get(), 1); }));
  EXPECT_EQ(15425u, zbErrorCodeOf([&] { fIndices->RemoveIndex(fTrans.get(), 1); }));
  EXPECT_EQ(3, fIndices->IndexCount());
}

TEST_F(IndexContractTest, RemovingIndexZeroRenumbersIndicesAndBookmarks) {
  const int64_t r1 = AddRecord({5, 6});
  ASSERT_EQ(0u, fIndices->InsertKeys(fTrans.get(), r1, Record({5, 6}).data(), nullptr));
  // The section of block 0 that HeaderSection gives holds the number of the indices header block,
  // not the header itself.
  const uint32_t inxBlock = U32(BlockBytes(0).data() + Simple()->HeaderSection(0));
  const Bytes before = BlockBytes(inxBlock);
  // The dictionary drops its index before the engines do, so names and numbers agree again once
  // both calls are done.
  fDict->IndicesDescriptor()->RemoveIndex(0);
  fIndices->RemoveIndex(fTrans.get(), 0);
  // Every array of the indices header moves down one slot; the last slot is free.
  const Bytes after = BlockBytes(inxBlock);
  // Width is the size of one slot in bytes, and Free is the byte that fills a slot without an
  // index. Roots use 0xFF because 0 could be read as a block number; the other arrays use 0.
  struct TArray {
    uint32_t Offset, Width;
    uint8_t Free;
  } arrays[] = {{zbIndicesKeyLenOffset, 2, 0},
                {zbIndicesKeyCountOffset, 4, 0},
                {zbIndicesRootOffset, 4, 0xFF},
                {zbIndicesPageCountOffset, 4, 0}};
  for (const TArray& a : arrays) {
    // Cuts one slot out of a block image: with Width 4, slot 2 covers the bytes Offset + 8 to
    // Offset + 11.
    const auto at = [&](const Bytes& b, uint32_t aSlot) {
      return Bytes(b.begin() + a.Offset + aSlot * a.Width, b.begin() + a.Offset + (aSlot + 1) * a.Width);
    };
    // Stops one short of the end because the last slot has no successor to take its value from; it
    // is compared with the free pattern instead.
    for (uint32_t slot = 0; slot + 1 < zbIndicesHeaderSlots; ++slot)
      ASSERT_EQ(at(before, slot + 1), at(after, slot)) << a.Offset << " slot " << slot;
    EXPECT_EQ(Bytes(a.Width, a.Free), at(after, zbIndicesHeaderSlots - 1)) << a.Offset;
  }
  ASSERT_EQ(2, fIndices->IndexCount());
  EXPECT_EQ(0, fIndices->Index(0)->IndexNumber());
  EXPECT_EQ("ByA", fIndices->Index(0)->IndexName());
  EXPECT_EQ(1, fIndices->Index(1)->IndexNumber());
  EXPECT_EQ(1u, KeyCount(0));
  // Number 1 is now "ByB", formerly number 2, so this finds the entry for B = 6 under its new
  // number.
  EXPECT_TRUE(Has(1, {5, 6}, r1));
  auto path = PathOf(1);
  Bytes k = KeyOf(1, {5, 6});
  ASSERT_TRUE(fIndices->Index(1)->FindKey(fTrans.get(), k.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
  Bytes bookmark(path->BookmarkSize());
  ASSERT_EQ(0u, path->GetBookmark(bookmark.data(), static_cast<uint32_t>(bookmark.size())));
  int32_t id;
  // Bytes 4 to 7 of a bookmark hold the index number. They are copied out because the byte buffer
  // promises no alignment for an int32_t.
  std::memcpy(&id, bookmark.data() + 4, 4);
  EXPECT_EQ(1, id);
}

TEST_F(IndexContractTest, BookmarksOfPaths) {
  const int64_t r1 = AddRecord({0x01020304, 6});
  ASSERT_EQ(0u, fIndices->InsertKeys(fTrans.get(), r1, Record({0x01020304, 6}).data(), nullptr));
  auto path = PathOf(1);
  Bytes k = KeyOf(1, {0x01020304});
  ASSERT_TRUE(fIndices->Index(1)->FindKey(fTrans.get(), k.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
  const uint32_t size = path->BookmarkSize();
  ASSERT_EQ(24u + 5u, size);
  // The 0xCC fill exposes bytes that GetBookmark leaves unwritten, since the expected image has 0
  // in its unused places.
  Bytes b(size + 3, 0xCC);
  EXPECT_EQ(9986u, path->GetBookmark(b.data(), size - 1));
  ASSERT_EQ(0u, path->GetBookmark(b.data(), size));
  // Golden: checksum, index 1, on key, key valid, not deleted, 0, the
  // reference, key length 5, then the key.
  Bytes golden(24);
  // The number 1 fills bytes 4 to 7 with its low byte first. The position is at 8, the two flags
  // at 9 and 10, the reference at 12 to 19, the key length at 20, and the key starts at 24.
  golden[4] = 1;
  golden[8] = ippOnKey;
  golden[9] = 1;
  std::memcpy(golden.data() + 12, &r1, 8);
  golden[20] = 5;
  golden.insert(golden.end(), k.begin(), k.end());
  // The checksum skips its own 4 bytes and covers the other 20 of the fixed part plus the 5 key
  // bytes, so it can only be computed once the rest is filled in.
  const uint32_t sum = zbHashBytes(golden.data() + 4, 20 + 5);
  std::memcpy(golden.data(), &sum, 4);
  EXPECT_EQ(golden, Bytes(b.begin(), b.begin() + size));

  auto other = PathOf(1);
  ASSERT_EQ(0u, other->SetToBookmark(b.data(), size));
  EXPECT_TRUE(other->IsOnKey());
  EXPECT_EQ(r1, other->RefNr);
  EXPECT_EQ(k, Bytes(other->Key, other->Key + 5));
  // A client's bookmark with a flag other than 0 or 1, or a position beyond
  // the enumeration, is refused even with a correct checksum.
  for (size_t at : {size_t{8}, size_t{9}, size_t{10}}) {
    Bytes forged(b.begin(), b.begin() + size);
    // Byte 8 is the position, whose last valid value is ippEof; bytes 9 and 10 are flags, for
    // which 2 is the first value refused.
    forged[at] = at == 8 ? ippEof + 1 : 2;
    const uint32_t s = zbHashBytes(forged.data() + 4, 20 + 5);
    std::memcpy(forged.data(), &s, 4);
    EXPECT_EQ(10021u, other->SetToBookmark(forged.data(), size)) << at;
  }
  // Moving the path off its key makes the check return 8709, although the bookmark had just put it
  // on one.
  EXPECT_EQ(8709u, [&] {
    other->SetToCrackBefore();
    return other->CheckCurrentState();
  }());
}

// --- indices header -------------------------------------------------------------

class IndicesHeaderTest : public TIndexTable {};

TEST_F(IndicesHeaderTest, NewTableHasOneHeaderBlockWithItsSlots) {
  Start({{"ByA", {"A"}, idNone}});
  const uint16_t section = Simple()->HeaderSection(1);
  // Both index numbers lead to the same section, so one header block serves the two indices.
  EXPECT_EQ(section, Simple()->HeaderSection(0));
  const uint32_t block = U32(BlockBytes(0).data() + section);
  ASSERT_NE(0xFFFFFFFFu, block);
  const Bytes h = BlockBytes(block);
  EXPECT_EQ(0, std::memcmp(h.data(), "ZBIH", 4));
  EXPECT_EQ(block, U32(h.data() + 4));
  EXPECT_EQ(0, h[36]);
  auto keyLen = [&](int i) { return h[40 + 2 * i] | h[41 + 2 * i] << 8; };
  EXPECT_EQ(8, keyLen(0));  // the record reference
  EXPECT_EQ(5, keyLen(1));
  // The arrays have 256 slots and follow each other: key lengths of 2 bytes from 40, then key
  // counts from 552 (40 + 512), roots from 1576 and page counts from 2600, each of 4 bytes. Slots
  // 0 and 1 have a key length from the start, but no keys, pages or root until a key is inserted.
  for (int i = 0; i < 256; ++i) {
    if (i > 1) {
      EXPECT_EQ(0, keyLen(i)) << i;
    }
    EXPECT_EQ(0u, U32(h.data() + 552 + 4 * i)) << i;
    EXPECT_EQ(0xFFFFFFFFu, U32(h.data() + 1576 + 4 * i)) << i;
    EXPECT_EQ(0u, U32(h.data() + 2600 + 4 * i)) << i;
  }
  // A key reaches the counters of its slot.
  const int64_t r = AddRecord({3});
  ASSERT_EQ(0u, fIndices->InsertKeys(fTrans.get(), r, Record({3}).data(), nullptr));
  const Bytes h2 = BlockBytes(block);
  EXPECT_EQ(1u, U32(h2.data() + 552 + 4));
  EXPECT_EQ(1u, U32(h2.data() + 2600 + 4));
  EXPECT_NE(0xFFFFFFFFu, U32(h2.data() + 1576 + 4));
  Reopen();
  uint32_t n = 0;
  fIndices->Index(1)->GetKeyCount(fTrans.get(), n);
  EXPECT_EQ(1u, n);
}

TEST_F(IndicesHeaderTest, OpeningRefusesAMissingHeaderBlockOrAChangedKeyLength) {
  Start({{"ByA", {"A"}, idNone}});
  const uint16_t section = Simple()->HeaderSection(1);
  const uint32_t block = U32(BlockBytes(0).data() + section);
  // A changed key length of index 1.
  Patch(block, [](PzbBlock p) { p[42] = 9; });
  // The patched byte 42 is the low byte of the key length in slot 1 (40 + 2 * 1), so 5 turns into
  // 9. The change must be committed before the table closes, or the next opening would not meet
  // it.
  Commit(*fTrans);
  Close();
  EXPECT_EQ(8961u, zbErrorCodeOf([&] { Open(false); }));
  Close();
  Open(true);  // a fresh table
  const uint16_t again = Simple()->HeaderSection(1);
  ASSERT_EQ(section, again);
  // The header section no longer names a block.
  Patch(0, [&](PzbBlock p) { std::memset(p + section, 0xFF, 4); });
  Commit(*fTrans);
  Close();
  EXPECT_EQ(8961u, zbErrorCodeOf([&] { Open(false); }));
  Close();
  fStarted = false;
}

// Readers find the indices header by the index's hint, without the file
// header; a hint that names anything but that block is passed over and set
// right.
TEST_F(IndicesHeaderTest, AHintNamingAnotherBlockFallsBackToTheFileHeader) {
  Start({{"ByA", {"A"}, idNone}});
  for (int32_t i = 0; i < 3; ++i) {
    const int64_t r = AddRecord({i});
    ASSERT_EQ(0u, fIndices->InsertKeys(fTrans.get(), r, Record({i}).data(), nullptr));
  }
  const uint32_t block = U32(BlockBytes(0).data() + Simple()->HeaderSection(1));
  const uint32_t root = Counters(1).Root;
  TzbBaseIndexEngine& index = *fIndices->Index(1);
  EXPECT_EQ(block, index.HeaderBlockHint());
  // The hints are a block of the index that is not the header, the file header, a number far
  // beyond this small table, and the value for no block. Reading the counters is what corrects the
  // hint, so it is checked after them.
  for (const uint32_t hint : {root, 0u, 99999u, 0xFFFFFFFFu}) {
    index.SetHeaderBlockHint(hint);
    EXPECT_EQ(3u, Counters(1).Keys) << hint;
    EXPECT_EQ(root, Counters(1).Root) << hint;
    EXPECT_EQ(block, index.HeaderBlockHint()) << hint;
  }
}

// --- index blocks ---------------------------------------------------------------

// A file format whose blocks carry no owner leaves it to the index engine to
// tell an index block from any other block of the file.
class IndexBlockReadTest : public ::testing::Test, protected TCache {
 protected:
  void TearDown() override { CloseFiles(); }
};

TEST_F(IndexBlockReadTest, FormatsWithoutOwnersLeaveTheCheckToTheIndexEngine) {
  TMemFile* file = OpenFile(3);
  // Four used blocks make 0 to 3 part of the file and 4 the first number beyond it.
  file->fiUsedBlocks = 4;  // as a table format sets it when it reads the header
  std::memcpy(file->At(2), "ZBIH", 4);
  std::unique_ptr<TzbBlockAccess> access(zbNew<TzbBlockAccess>(file, nullptr, "table", 0));
  TzbReleaseMethod release;
  PzbBlock b = zbReadIndexBlock(nullptr, access.get(), 5, false, 2, release);
  EXPECT_EQ(2u, U32(b + 4));
  release(b);
  auto codeOf = [&](uint32_t aBlock) {
    return zbErrorCodeOf([&] {
      // The release is reached only when the read succeeds; a refused block throws before there is
      // anything to release.
      PzbBlock p = zbReadIndexBlock(nullptr, access.get(), 5, false, aBlock, release);
      release(p);
    });
  };
  EXPECT_EQ(15424u, codeOf(1));  // names itself, but is no index block
  EXPECT_EQ(15424u, codeOf(3));
  EXPECT_EQ(15409u, codeOf(4));  // beyond the file
  // Block 0 lies inside the file, yet it is refused with the code for a number out of range, not
  // the one for a wrong kind of block.
  EXPECT_EQ(15409u, codeOf(0));
}

}  // namespace
