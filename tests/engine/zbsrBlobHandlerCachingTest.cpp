// The caching BLOB handler through a table cursor's edits: stored BLOBs
// change on private copies until the record is posted.

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "platform/zbFormat.h"

#include "tests/engine/zbsrBlobTestSupport.h"

namespace zbBlobTest {
namespace {

// Drives BLOB edits through fCached, whose handler keeps its changes in a cache table, and
// compares them with the table as Stored() and the cursor fPlain see it. Edits of an existing
// record start with Locate, go on with calls such as BlobWrite, BlobTruncate or BlobDelete, and
// end in a post or a record deletion, which carries the noted changes into the table. BlobFree
// drops a noted change instead. Counting the cache entries shows whether a finished edit left
// something behind.
class CachingBlobHandlerTest : public TBlobCursorTest {
 protected:
  // The cast is unchecked, so this holds only while fCached is the cursor opened with the caching
  // handler.
  TzbCachingBlobHandler* Handler() const { return static_cast<TzbCachingBlobHandler*>(fCached->stcBlobHandler); }
  // The committed record aId as a cursor without caching reads it.
  std::vector<uint8_t> Committed(int32_t aId) {
    std::vector<uint8_t> record;
    Locate(fPlain, aId, record);
    return record;
  }
  uint32_t CacheEntries() {
    TzbServerTableCursor* cache = Handler()->Cache();
    // A handler without a cache table counts as zero entries, so the helper can be asked before an
    // edit has noted anything.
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
  // Offset 3 is the end of "old", so the 4 bytes are appended: 3 + 4 = 7 bytes, "old-new". They go
  // to the private copy, and the stored BLOB stays at 3 bytes.
  ASSERT_EQ(fCached->BlobWrite(kData, blobNr, 3, 4, "-new"), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(blobNr), "old");
  EXPECT_EQ(Content(fCached, blobNr), "old-new");
  EXPECT_EQ(Content(fCached, blobNr, true), "old") << "the stored state";
  EXPECT_EQ(Content(fPlain, blobNr), "old") << "other cursors see the table";
  bool modified = false;
  EXPECT_EQ(fCached->BlobModified(kData, blobNr, modified), 0u);
  EXPECT_TRUE(modified);
  EXPECT_TRUE(Handler()->NeedNested());

  // The buffer is posted unchanged: it still names blobNr, and the post brings the copy's bytes
  // into the stored BLOB under that same number.
  ASSERT_EQ(fCached->RecordModify(record.data(), false), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(blobNr), "old-new");
  EXPECT_EQ(Field(Committed(1), kData), blobNr);
  // modified is still true from the earlier call, so false here shows that the handler also sets
  // it for a BLOB without an entry.
  EXPECT_EQ(fCached->BlobModified(kData, blobNr, modified), 0u);
  EXPECT_FALSE(modified);
  EXPECT_FALSE(Handler()->NeedNested()) << "the post leaves no entry";
  EXPECT_EQ(CacheEntries(), 0u);
}

TEST_F(CachingBlobHandlerTest, TruncatingAStoredBlobToNothingDeletesItAtThePost) {
  const int64_t blobNr = StoredRecord(1, "abc");
  std::vector<uint8_t> record;
  Locate(fCached, 1, record);
  // Truncation to 0 is not a deletion mark: within the edit the BLOB still reads, as "". The post
  // then makes the field null and removes the stored BLOB, although the buffer passed in still
  // names it.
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
  // The caller has to clear the field itself, because a record that still names a BLOB marked
  // deleted is refused with 11896.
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
  // The old BLOB is only marked, so its number is still taken and the replacement gets another
  // one. The buffer must name that number before the post.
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
  // Both fields name existing BLOBs, but Data's has length 0 and becomes null in the stored
  // record, while Extra keeps its number and its 4 bytes.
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
  // One entry, not two: Data was written through fCached and has a copy, Extra was not touched by
  // this edit. The deletion has to cover both kinds.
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
  // The refusal must come without side effects, so the bytes and the field are both checked
  // against their state before the edit.
  EXPECT_EQ(Stored(blobNr), "old");
  EXPECT_EQ(Field(Committed(1), kData), blobNr);
  ASSERT_EQ(fCached->BlobFree(kData, blobNr), 0u);
  EXPECT_EQ(CacheEntries(), 0u);
}

TEST_F(CachingBlobHandlerTest, ReadOldInTheCallersTransactionSeesTheLengthBeforeTheChange) {
  const int64_t blobNr = StoredRecord(1, "four");
  // The test opens the transaction itself, so the handler works inside it, and the later rollback
  // undoes the cache entry along with the write.
  ASSERT_EQ(Context()->stcTransactionStart(false, false, false, false, false), 0u);
  ASSERT_EQ(fCached->BlobWrite(kData, blobNr, 4, 3, "+12"), 0u) << LastConvertedText();
  uint32_t length = 0;
  // The last argument picks the state: true gives the 4 bytes of "four" from before the write,
  // false the copy's 4 + 3 = 7 bytes.
  EXPECT_EQ(fCached->BlobGetLength(kData, blobNr, length, true), 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(fCached->BlobGetLength(kData, blobNr, length, false), 0u);
  EXPECT_EQ(length, 7u);
  ASSERT_EQ(Context()->stcTransactionRollback(), 0u);
  EXPECT_EQ(Stored(blobNr), "four");
  EXPECT_EQ(CacheEntries(), 0u) << "the cache rolls back with the transaction";
}

TEST_F(CachingBlobHandlerTest, AFieldOtherThanTheOneTheEditNotedIsRefusedWith9999AndChangesNothing) {
  // Data: created in the edit; Extra's stored BLOB: copied once written.
  const int64_t created = NewBlob(fCached, "new");
  const int64_t stored = NewBlob(fPlain, "old", kExtra);
  // Number 0 leaves Data null in the stored record, so created belongs to the edit alone while
  // stored is named by record 1.
  std::vector<uint8_t> record = Rec(1, 0, stored);
  ASSERT_EQ(fPlain->RecordInsert(zbltNoLock, record.data()), 0u);
  Locate(fCached, 1, record);
  ASSERT_EQ(fCached->BlobWrite(kExtra, stored, 3, 1, "+"), 0u) << LastConvertedText();
  ASSERT_EQ(CacheEntries(), 2u);

  struct TCase {
    const char* Name;
    std::function<uint32_t(int32_t aField, int64_t aBlobNr)> Call;
  };
  // Each lambda brings one call to the same shape, field and BLOB number, so one loop covers them.
  // A write, truncation or free that got through would show in the content or the entry count
  // after the loop.
  const std::vector<TCase> cases = {
      {"Delete", [&](int32_t f, int64_t b) { return fCached->BlobDelete(f, b); }},
      {"Free", [&](int32_t f, int64_t b) { return fCached->BlobFree(f, b); }},
      {"Truncate", [&](int32_t f, int64_t b) { return fCached->BlobTruncate(f, b, 0); }},
      {"Write", [&](int32_t f, int64_t b) { return fCached->BlobWrite(f, b, 0, 1, "x"); }},
      {"GetLength",
       [&](int32_t f, int64_t b) {
         uint32_t length = 0;
         return fCached->BlobGetLength(f, b, length, false);
       }},
      {"Read",
       [&](int32_t f, int64_t b) {
         TzbMemoryStream stream;
         return fCached->BlobRead(f, b, 0, 8, &stream, false);
       }},
      {"Modified",
       [&](int32_t f, int64_t b) {
         bool modified = false;
         return fCached->BlobModified(f, b, modified);
       }},
  };
  // Three wrong pairs times seven calls make 21 refusals: the new BLOB under Extra and under field
  // 7, and the copied BLOB under Data.
  for (const auto& [blobNr, wrong] : {std::pair{created, kExtra}, std::pair{created, 7}, std::pair{stored, kData}}) {
    for (const TCase& c : cases) {
      EXPECT_EQ(c.Call(wrong, blobNr), 9999u) << c.Name << " " << blobNr << " " << wrong;
      EXPECT_NE(LastConvertedText().find(Format("BLOB %d belongs to field", {blobNr})), std::string::npos)
          << c.Name << ": " << LastConvertedText();
    }
  }
  EXPECT_EQ(CacheEntries(), 2u);
  EXPECT_EQ(Content(fCached, created), "new");
  EXPECT_EQ(Content(fCached, stored, false, kExtra), "old+");
  EXPECT_EQ(Stored(created), "new");
  EXPECT_EQ(Stored(stored), "old");
  // Field -1, of the older requests, goes with any field.
  EXPECT_EQ(Content(fCached, created, false, -1), "new");
  EXPECT_EQ(Content(fCached, stored, false, -1), "old+");

  // A record naming a BLOB under another field than the edit's is not posted.
  const int64_t none = 0;
  // Extra's BLOB moves into Data and Extra gets number 0, so the BLOB number is a valid one and
  // just the field disagrees with the entry.
  fTable->FieldsDescriptor()->SetRecordField(kData, record.data(), &stored);
  fTable->FieldsDescriptor()->SetRecordField(kExtra, record.data(), &none);
  EXPECT_EQ(fCached->RecordModify(record.data(), false), 9999u);
  std::vector<uint8_t> inserted = Rec(2, 0, created);
  EXPECT_EQ(fCached->RecordInsert(zbltNoLock, inserted.data()), 9999u);
  EXPECT_EQ(Stored(stored), "old");
  EXPECT_EQ(Field(Committed(1), kData), std::nullopt);
  EXPECT_EQ(Field(Committed(1), kExtra), stored);
}


// Another cursor deletes the record whose BLOB this edit marked deleted: the
// BLOB's block is free, and the table hands its number out again. The edit's
// stale mark must not shadow the new BLOB.
TEST_F(CachingBlobHandlerTest, ABlobNumberFreedByAnotherCursorServesTheEditsNewBlob) {
  UseTable("SimpleBlobs", "zb1xSimple");
  // A failed ASSERT inside UseTable returns from that helper alone, so the test has to look for it
  // and stop itself.
  if (HasFatalFailure()) return;
  const int64_t blobNr = StoredRecord(1, "old");
  std::vector<uint8_t> mine;
  Locate(fCached, 1, mine);
  ASSERT_EQ(fCached->BlobDelete(kData, blobNr), 0u) << LastConvertedText();
  std::vector<uint8_t> theirs;
  Locate(fPlain, 1, theirs);
  ASSERT_EQ(fPlain->RecordDelete(theirs.data()), 0u) << LastConvertedText();
  ASSERT_EQ(Stored(blobNr), std::nullopt);

  int64_t reused = 0;
  ASSERT_EQ(fCached->BlobCreate(kData, reused), 0u) << LastConvertedText();
  // The rest depends on the two numbers being equal: with a different one no stale mark could get
  // in the way and the test would prove nothing.
  ASSERT_EQ(reused, blobNr) << "the freed number is handed out again";
  EXPECT_EQ(CacheEntries(), 1u) << "the stale mark is gone";
  EXPECT_EQ(fCached->BlobWrite(kData, reused, 0, 3, "new"), 0u) << LastConvertedText();
  EXPECT_EQ(Content(fCached, reused), "new");
  std::vector<uint8_t> record = Rec(2, reused);
  ASSERT_EQ(fCached->RecordInsert(zbltNoLock, record.data()), 0u) << LastConvertedText();
  EXPECT_EQ(CacheEntries(), 0u);
  EXPECT_EQ(Content(fCached, reused), "new");
  TzbServerTableCursor* fresh = OpenOn(fTable, false);
  EXPECT_EQ(Content(fresh, reused), "new");
  FreeCursor(fresh);
  EXPECT_EQ(Stored(reused), "new");
  EXPECT_EQ(Field(Committed(2), kData), reused);
}

TEST_F(CachingBlobHandlerTest, DeletingABlobAnotherCursorAlreadyFreedNotesNothing) {
  UseTable("SimpleBlobs", "zb1xSimple");
  if (HasFatalFailure()) return;
  const int64_t blobNr = StoredRecord(1, "old");
  std::vector<uint8_t> mine;
  Locate(fCached, 1, mine);
  std::vector<uint8_t> theirs;
  Locate(fPlain, 1, theirs);
  ASSERT_EQ(fPlain->RecordDelete(theirs.data()), 0u) << LastConvertedText();
  const uint32_t result = fCached->BlobDelete(kData, blobNr);
  EXPECT_NE(result, 0u);
  EXPECT_NE(result, 11896u) << "a coded error of the BLOB engine, not the general one";
  EXPECT_FALSE(LastConvertedText().empty());
  EXPECT_EQ(CacheEntries(), 0u);

  // A mark noted for the failed deletion could block the number once it is handed out again, so
  // the edit goes on to create, write and insert a BLOB.
  int64_t reused = 0;
  ASSERT_EQ(fCached->BlobCreate(kData, reused), 0u) << LastConvertedText();
  EXPECT_EQ(fCached->BlobWrite(kData, reused, 0, 3, "new"), 0u) << LastConvertedText();
  std::vector<uint8_t> record = Rec(2, reused);
  ASSERT_EQ(fCached->RecordInsert(zbltNoLock, record.data()), 0u) << LastConvertedText();
  EXPECT_EQ(Stored(reused), "new");
}

}  // namespace
}  // namespace zbBlobTest
