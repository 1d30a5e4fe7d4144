// The caching BLOB handler through a table cursor's edits: stored BLOBs
// change on private copies until the record is posted.

#include <gtest/gtest.h>

#include "tests/engine/zbsrBlobTestSupport.h"

namespace zbBlobTest {
namespace {

class CachingBlobHandlerTest : public TBlobCursorTest {
 protected:
  TzbCachingBlobHandler* Handler() const { return static_cast<TzbCachingBlobHandler*>(fCached->stcBlobHandler); }
  // The committed record aId as a cursor without caching reads it.
  std::vector<uint8_t> Committed(int32_t aId) {
    std::vector<uint8_t> record;
    Locate(fPlain, aId, record);
    return record;
  }
  uint32_t CacheEntries() {
    TzbServerTableCursor* cache = Handler()->Cache();
    if (!cache) return 0;
    std::vector<uint8_t> row(static_cast<size_t>(cache->Table()->FieldsDescriptor()->RecordLength()));
    uint32_t count = 0;
    EXPECT_EQ(cache->SetToBegin(), 0u);
    while (cache->RecordGetNext(zbltNoLock, row.data()) == 0) ++count;
    return count;
  }
};

TEST_F(CachingBlobHandlerTest, AStoredBlobChangesOnItsCopyUntilTheRecordIsPosted) {
  const int64_t blobNr = StoredRecord(1, "old");
  std::vector<uint8_t> record;
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobWrite(kData, blobNr, 3, 4, "-new"), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(blobNr), "old");
  EXPECT_EQ(Content(fCached, blobNr), "old-new");
  EXPECT_EQ(Content(fCached, blobNr, true), "old") << "the stored state";
  EXPECT_EQ(Content(fPlain, blobNr), "old") << "other cursors see the table";
  bool modified = false;
  EXPECT_EQ(fCached->BlobModified(kData, blobNr, modified), 0u);
  EXPECT_TRUE(modified);
  EXPECT_TRUE(Handler()->NeedNested());

  ASSERT_EQ(fCached->RecordModify(record.data(), false), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(blobNr), "old-new");
  EXPECT_EQ(Field(Committed(1), kData), blobNr);
  EXPECT_EQ(fCached->BlobModified(kData, blobNr, modified), 0u);
  EXPECT_FALSE(modified);
  EXPECT_FALSE(Handler()->NeedNested()) << "the post leaves no entry";
  EXPECT_EQ(CacheEntries(), 0u);
}

TEST_F(CachingBlobHandlerTest, TruncatingAStoredBlobToNothingDeletesItAtThePost) {
  const int64_t blobNr = StoredRecord(1, "abc");
  std::vector<uint8_t> record;
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobTruncate(kData, blobNr, 0), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(blobNr), "abc");
  EXPECT_EQ(Content(fCached, blobNr), "");
  ASSERT_EQ(fCached->RecordModify(record.data(), false), 0u) << LastConvertedText();
  EXPECT_EQ(Field(Committed(1), kData), std::nullopt);
  EXPECT_EQ(Stored(blobNr), std::nullopt);
  EXPECT_EQ(CacheEntries(), 0u);
}

TEST_F(CachingBlobHandlerTest, ADeletionWaitsForThePostAndACancelledEditKeepsTheBlob) {
  const int64_t kept = StoredRecord(1, "keep me");
  std::vector<uint8_t> record;
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobDelete(kData, kept), 0u);
  EXPECT_EQ(Stored(kept), "keep me");
  EXPECT_EQ(fCached->BlobWrite(kData, kept, 0, 1, "x"), 11896u) << "deleted in this edit";
  // The client cancels: it frees what the edit touched.
  EXPECT_EQ(fCached->BlobFree(kData, kept), 0u);
  EXPECT_EQ(Stored(kept), "keep me");
  EXPECT_EQ(CacheEntries(), 0u);

  // Posted with the field cleared, the deletion happens.
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobDelete(kData, kept), 0u);
  fTable->FieldsDescriptor()->SetRecordFieldNull(kData, record.data(), true);
  ASSERT_EQ(fCached->RecordModify(record.data(), false), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(kept), std::nullopt);
  EXPECT_EQ(Field(Committed(1), kData), std::nullopt);
}

TEST_F(CachingBlobHandlerTest, ABlobReplacedInAnEditGoesAtThePost) {
  const int64_t old = StoredRecord(1, "old");
  std::vector<uint8_t> record;
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobDelete(kData, old), 0u);
  const int64_t replacement = NewBlob(fCached, "new");
  fTable->FieldsDescriptor()->SetRecordField(kData, record.data(), &replacement);
  ASSERT_EQ(fCached->RecordModify(record.data(), false), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(old), std::nullopt);
  EXPECT_EQ(Stored(replacement), "new");
  EXPECT_EQ(Field(Committed(1), kData), replacement);
  EXPECT_EQ(CacheEntries(), 0u);
}

TEST_F(CachingBlobHandlerTest, AnInsertStoresNullForAnEmptyNewBlobAndDeletesIt) {
  const int64_t empty = NewBlob(fCached, "");
  const int64_t full = NewBlob(fCached, "full", kExtra);
  std::vector<uint8_t> record = Rec(5, empty, full);
  ASSERT_EQ(fCached->RecordInsert(zbltNoLock, record.data()), 0u) << LastConvertedText();
  const std::vector<uint8_t> stored = Committed(5);
  EXPECT_EQ(Field(stored, kData), std::nullopt);
  EXPECT_EQ(Field(stored, kExtra), full);
  EXPECT_EQ(Stored(empty), std::nullopt);
  EXPECT_EQ(Stored(full), "full");
  EXPECT_EQ(CacheEntries(), 0u);
}

TEST_F(CachingBlobHandlerTest, DeletingARecordDeletesItsBlobsAlsoCachedOnes) {
  const int64_t data = NewBlob(fPlain, "data");
  const int64_t extra = NewBlob(fPlain, "extra", kExtra);
  std::vector<uint8_t> record = Rec(1, data, extra);
  ASSERT_EQ(fPlain->RecordInsert(zbltNoLock, record.data()), 0u);
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobWrite(kData, data, 0, 1, "D"), 0u);
  EXPECT_EQ(CacheEntries(), 1u);
  ASSERT_EQ(fCached->RecordDelete(record.data()), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(data), std::nullopt);
  EXPECT_EQ(Stored(extra), std::nullopt);
  EXPECT_EQ(CacheEntries(), 0u) << "the copy went with its entry";
}

TEST_F(CachingBlobHandlerTest, ABlobInAnUnexpectedStateFailsThePostAndLeavesTheTable) {
  const int64_t blobNr = StoredRecord(1, "old");
  std::vector<uint8_t> record;
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobDelete(kData, blobNr), 0u);
  // The record still names the BLOB its edit deleted.
  EXPECT_EQ(fCached->RecordModify(record.data(), false), 11896u);
  EXPECT_EQ(Stored(blobNr), "old");
  EXPECT_EQ(Field(Committed(1), kData), blobNr);
  ASSERT_EQ(fCached->BlobFree(kData, blobNr), 0u);
  EXPECT_EQ(CacheEntries(), 0u);
}

TEST_F(CachingBlobHandlerTest, ReadOldInTheCallersTransactionSeesTheLengthBeforeTheChange) {
  const int64_t blobNr = StoredRecord(1, "four");
  ASSERT_EQ(Context()->stcTransactionStart(false, false, false, false, false), 0u);
  ASSERT_EQ(fCached->BlobWrite(kData, blobNr, 4, 3, "+12"), 0u) << LastConvertedText();
  uint32_t length = 0;
  EXPECT_EQ(fCached->BlobGetLength(kData, blobNr, length, true), 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(fCached->BlobGetLength(kData, blobNr, length, false), 0u);
  EXPECT_EQ(length, 7u);
  ASSERT_EQ(Context()->stcTransactionRollback(), 0u);
  EXPECT_EQ(Stored(blobNr), "four");
  EXPECT_EQ(CacheEntries(), 0u) << "the cache rolls back with the transaction";
}

}  // namespace
}  // namespace zbBlobTest
