/*
 * Checks cursor operations that handle many records in one call: deleting a range, copying a range
 * into another table, and the callback that salvages one record with its BLOBs. The base fixture
 * supplies the table T, its cursor fCursor and the row helpers; the fixtures here add more
 * cursors, a second session on the same folder and BLOB helpers. A test fills a table, runs the
 * bulk call, and compares the stored rows or BLOB texts with a model, after refusals as well.
 * Cursors opened on the way are collected in fCursors and freed at teardown, before the second
 * session they may depend on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrTimeoutHandling.h"
#include "tests/engine/zbsrTableCursorChangesTestSupport.h"

namespace {

using namespace zbCursorTest;

// Of tables built with BLOBs and without a revision field.
constexpr int32_t kDataField = 4;

class TableCursorBulkTest : public TTableChangesTest {
 protected:
  void TearDown() override {
    // Cursors go first because some stand on a database of the second session, which is freed
    // next; the base fixture's own teardown has to run last.
    for (TzbServerTableCursor*& cursor : fCursors)
      if (cursor) FreeCursor(cursor);
    if (fSession2) TzbAbstractServerObject::FreeObject(fSession2);
    TTableChangesTest::TearDown();
  }
  TzbServerTableCursor* Open(const std::string& aName, TzbServerDatabase* aDb = nullptr,
                             TzbOpenMode aMode = omReadWrite) {
    TzbServerTableCursor* cursor = nullptr;
    // A helper that returns a value cannot use ASSERT_EQ, so the failure is recorded here and the
    // throw below ends the test before a null cursor is used.
    EXPECT_EQ(OpenCursor(cursor, aName, aMode, smShared, aDb), 0u) << LastConvertedText();
    if (!cursor) throw std::runtime_error("no cursor on " + aName);
    fCursors.push_back(cursor);
    return cursor;
  }
  // A database of a second session on the same folder.
  TzbServerDatabase* OtherDb() {
    // Created on first use and then reused, so all cursors opened through OtherDb() share one
    // session, "bob".
    if (!fDb2) {
      EXPECT_EQ(OpenSession(fSession2, "bob"), 0u);
      EXPECT_EQ(OpenPath(fDb2, fTemp.Path(), omReadWrite, smShared, fSession2), 0u) << LastConvertedText();
    }
    return fDb2;
  }
  // The rows of aCursor's table, read by the record engine.
  std::vector<TRow> RowsOf(TzbServerTableCursor* aCursor) { return Sorted(StoredRows(aCursor->Table())); }
  // Reads through the cursor itself, so its index and range decide which IDs come back. It leaves
  // the cursor at the end: a test that needs a place must set it again afterwards.
  std::vector<uint32_t> IDsOf(TzbServerTableCursor* aCursor) {
    std::vector<uint32_t> ids;
    std::vector<uint8_t> buffer = Buffer(aCursor->Table());
    EXPECT_EQ(aCursor->SetToBegin(), 0u);
    while (aCursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) ids.push_back(IDOf(buffer.data()));
    return ids;
  }
  // A record of a BLOB table with Data holding aBytes (empty: null).
  uint32_t InsertWithBlob(TzbServerTableCursor* aCursor, const TRow& aRow, const std::string& aBytes) {
    // The BLOB has to be created and written before the record is inserted, because the record
    // stores the BLOB's number and that is known only after BlobCreate. The first error code ends
    // the method and is returned, in which case no record is inserted.
    TzbServerBaseTable* table = aCursor->Table();
    std::vector<uint8_t> r = Buffer(table);
    std::vector<uint8_t> filled = Record(table, aRow);
    std::copy(filled.begin(), filled.end(), r.begin());
    if (!aBytes.empty()) {
      int64_t blobNr = 0;
      if (const uint32_t result = aCursor->BlobCreate(kDataField, blobNr)) return result;
      if (const uint32_t result =
              aCursor->BlobWrite(kDataField, blobNr, 0, static_cast<uint32_t>(aBytes.size()), aBytes.data()))
        return result;
      // The record receives the eight-byte number, not the contents.
      table->FieldsDescriptor()->SetRecordField(kDataField, r.data(), &blobNr);
    }
    return aCursor->RecordInsert(zbltNoLock, r.data());
  }
  // Each record's BLOB number (0 for null) and contents, in physical order.
  std::vector<std::pair<int64_t, std::string>> BlobsOf(TzbServerTableCursor* aCursor) {
    std::vector<std::pair<int64_t, std::string>> blobs;
    TzbServerBaseTable* table = aCursor->Table();
    std::vector<uint8_t> buffer = Buffer(table);
    // Physical order makes the lists of two tables comparable position by position. The cursor is
    // left in that order and at its end, whatever index it had before.
    EXPECT_EQ(aCursor->SwitchToIndex("", -1, false), 0u);
    EXPECT_EQ(aCursor->SetToBegin(), 0u);
    while (aCursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) {
      int64_t blobNr = 0;
      bool isNull = false;
      table->FieldsDescriptor()->GetRecordField(kDataField, buffer.data(), isNull, &blobNr);
      std::string bytes;
      // A null field has no BLOB to ask about, so it yields the pair of 0 and an empty text.
      // Otherwise the length is fetched first, since BlobRead is told how many bytes to read.
      if (!isNull) {
        uint32_t length = 0;
        EXPECT_EQ(aCursor->BlobGetLength(kDataField, blobNr, length, false), 0u) << LastConvertedText();
        TzbMemoryStream stream;
        EXPECT_EQ(aCursor->BlobRead(kDataField, blobNr, 0, length, &stream, false), 0u) << LastConvertedText();
        bytes.assign(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
      }
      blobs.emplace_back(isNull ? 0 : blobNr, bytes);
    }
    return blobs;
  }

  // Whatever is in here is freed by TearDown, so a test must not free it as well. A cursor opened
  // without Open() has to be added by hand.
  std::vector<TzbServerTableCursor*> fCursors;
  TzbServerSession* fSession2 = nullptr;
  TzbServerDatabase* fDb2 = nullptr;
};

// --- Deleting all records of a range --------------------------------------------------------------

TEST_F(TableCursorBulkTest, DeleteRecordsTakesExactlyTheRangeAndInPhysicalOrderEverything) {
  for (int32_t a = 1; a <= 6; ++a) ASSERT_EQ(Insert({"r", a, a % 2}), 0u) << LastConvertedText();
  Switch(fCursor, kByA);
  const std::vector<uint8_t> from = Rec({"", 2});
  const std::vector<uint8_t> to = Rec({"", 5});
  // Both bounds belong to the range: of the records 1 to 6, those with A 2, 3, 4 and 5 go, while 1
  // and 6 stay.
  ASSERT_EQ(fCursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
  ASSERT_EQ(fCursor->DeleteRecords(), 0u) << LastConvertedText();
  ExpectHolds({{"r", 1, 1}, {"r", 6, 0}});
  // In physical order everything goes.
  Switch(fCursor, -1);
  // The two records left, 1 and 6, lie outside the range set before, so their removal also shows
  // that the range does not survive the switch to physical order.
  ASSERT_EQ(fCursor->DeleteRecords(), 0u) << LastConvertedText();
  ExpectHolds({});
  // Nothing to delete is no error.
  EXPECT_EQ(fCursor->DeleteRecords(), 0u);
}

TEST_F(TableCursorBulkTest, ALockedRecordStopsDeleteRecordsWithNothingDeletedInItsLevel) {
  std::vector<TRow> rows;
  for (int32_t a = 1; a <= 4; ++a) {
    rows.push_back({"r", a, a});
    ASSERT_EQ(Insert(rows.back()), 0u);
  }
  // The holder works in another session, so its record lock conflicts with the deleter's.
  TzbServerTableCursor* holder = Open("T", OtherDb());
  ASSERT_EQ(holder->sbcSwitchToIndex("", kByA, false), 0u);
  const std::vector<uint8_t> three = Rec({"", 3});
  // The search leaves the cursor just before the match, so the following RecordGetNext delivers
  // record 3 itself and locks it.
  ASSERT_EQ(holder->SetToKey(skaEqualFirst, 1, 0, false, three.data()), 0u) << LastConvertedText();
  std::vector<uint8_t> buffer = Buffer(fTable);
  ASSERT_EQ(holder->RecordGetNext(zbltWriteLock, buffer.data()), 0u) << LastConvertedText();
  ASSERT_EQ(RowOf(fTable, buffer.data()).A, 3);

  // A deleter that waits for a record lock only briefly.
  TzbAbstractCursor* opened = nullptr;
  // Opened directly because Open() has no parameter for the timeout of 100; the cursor is
  // therefore added to fCursors by hand.
  ASSERT_EQ(fDb->CursorOpen(opened, "T", "", omReadWrite, smShared, 100, false), 0u) << LastConvertedText();
  auto* deleter = static_cast<TzbServerTableCursor*>(opened);
  fCursors.push_back(deleter);
  Switch(deleter, kByA);
  // By A the deleter meets 1 and 2 before the locked 3. Those two deletions belong to the call's
  // own level and vanish with it, so all four rows are still there.
  EXPECT_EQ(deleter->DeleteRecords(), 10241u);
  ExpectHolds(rows);

  // In the caller's transaction what went before the locked record can
  // only go back with the whole transaction.
  ASSERT_EQ(Context()->TransactionStart(false, false), 0u);
  EXPECT_EQ(deleter->DeleteRecords(), 10241u);
  // The failed call has spoilt the caller's transaction: the commit is refused, yet the
  // transaction stays open until the rollback, which brings back 1 and 2.
  EXPECT_EQ(Context()->TransactionCommit(), 15443u);
  EXPECT_EQ(Context()->TransactionRollback(), 0u);
  ExpectHolds(rows);

  ASSERT_EQ(holder->RecordLockRelease(true), 0u);
  // The same deleter now succeeds, so the two failures left it usable.
  EXPECT_EQ(deleter->DeleteRecords(), 0u) << LastConvertedText();
  ExpectHolds({});
}

TEST_F(TableCursorBulkTest, DeleteRecordsOfAReadOnlyCursorIsRefused) {
  ASSERT_EQ(Insert({"r", 1}), 0u);
  TzbServerTableCursor* reader = Open("T", nullptr, omReadOnly);
  // The open mode of the cursor decides, not the table: fCursor has just written to the same
  // table.
  EXPECT_EQ(reader->DeleteRecords(), 10763u);
  ExpectHolds({{"r", 1}});
}

TEST_F(TableCursorBulkTest, DeleteRecordsPastTheDeadlineDeletesNothingInItsLevel) {
  for (int32_t a = 1; a <= 3; ++a) ASSERT_EQ(Insert({"r", a}), 0u);
  // The deadline of 1 ms is long past after a sleep of 20 ms, so the call starts with its time
  // used up. The primitive sbcDeleteRecords is called because it runs under the deadline set for
  // this thread.
  zbSetDeadline(1, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t result = fCursor->sbcDeleteRecords();
  // Cleared before anything is checked; otherwise the reads in ExpectHolds would run under the
  // expired deadline too.
  zbSetDeadline(0, true);
  EXPECT_EQ(result, 15461u);
  ExpectHolds({{"r", 1}, {"r", 2}, {"r", 3}});
}

// --- Copying records ----------------------------------------------------------------------------

TEST_F(TableCursorBulkTest, CopyRecordsRefusesWhatItCannotCopyInto) {
  ASSERT_EQ(Insert({"r", 1}), 0u);
  TzbServerTableCursor* same = Open("T");
  ASSERT_EQ(BuildTable("Other", {}), 0u) << LastConvertedText();
  TzbServerTableCursor* otherFields = Open("Other");
  ASSERT_EQ(BuildChangesTable("D", true), 0u) << LastConvertedText();
  // D can take T's records, as the next test shows, so the session alone is the reason for this
  // refusal, and the open mode alone for that of the read-only cursor below.
  TzbServerTableCursor* foreignSession = Open("D", OtherDb());
  TzbServerTableCursor* readOnly = Open("D", nullptr, omReadOnly);
  struct TCase {
    const char* Name;
    TzbAbstractCursor* Dest;
    uint32_t Code;
  };
  for (const TCase& c : {TCase{"nil", nullptr, 9990}, TCase{"same table", same, 15489},
                         TCase{"other fields", otherFields, 15488}, TCase{"other session", foreignSession, 10760},
                         TCase{"read only", readOnly, 10763}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(fCursor->CopyRecordsEx(c.Dest, zbbcmCopyFull, 0, true), c.Code);
  }
  // D was the target of two refused copies, and neither may have written a record.
  EXPECT_TRUE(StoredRows(readOnly->Table()).empty());
}

TEST_F(TableCursorBulkTest, CopyRecordsAppendsTheRangeKeepingValuesAndRaisesTheCounter) {
  for (int32_t a = 1; a <= 5; ++a) ASSERT_EQ(Insert({"r", a, a * 10}), 0u);
  ASSERT_EQ(BuildChangesTable("D", true), 0u) << LastConvertedText();
  TzbServerTableCursor* dest = Open("D");
  // Takes ID 1 in the target. The source's own ID 1 belongs to A = 1, which the range below leaves
  // out, so the copied IDs 2 to 5 do not meet it.
  ASSERT_EQ(Insert({"old", 100}, zbltNoLock, dest), 0u);
  Switch(fCursor, kByA);
  const std::vector<uint8_t> from = Rec({"", 2});
  // There is no upper key, so the range runs from A = 2 to the end of the index.
  ASSERT_EQ(fCursor->RangeSet(1, 0, false, from.data(), true, 0, 0, false, nullptr, true), 0u);
  // Both cursors stand somewhere, and stay there.
  std::vector<uint8_t> buffer = Buffer(fTable);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  const std::vector<uint32_t> sourceIDs = IDsOf(fCursor);
  // IDsOf has moved the source to its end; it is put back on A = 2 so that the copy has a place to
  // keep.
  ASSERT_EQ(fCursor->SetToBegin(), 0u);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);

  ASSERT_EQ(fCursor->CopyRecords(dest, zbbcmNoCopy, 0), 0u) << LastConvertedText();
  ASSERT_EQ(fCursor->RecordGet(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, buffer.data()).A, 2) << "the source's place is kept";
  EXPECT_EQ(RowsOf(dest), Sorted({{"old", 100}, {"r", 2, 20}, {"r", 3, 30}, {"r", 4, 40}, {"r", 5, 50}}));
  std::vector<uint32_t> destIDs = IDsOf(dest);
  // The source IDs 2 to 5 plus the old record's 1 give 1 to 5. Both lists are sorted because the
  // order in which the cursors deliver them is of no interest here.
  std::vector<uint32_t> expectedIDs = sourceIDs;
  expectedIDs.insert(expectedIDs.begin(), 1);
  std::sort(destIDs.begin(), destIDs.end());
  std::sort(expectedIDs.begin(), expectedIDs.end());
  EXPECT_EQ(destIDs, expectedIDs) << "copied records keep their counter values";
  uint32_t counter = 0;
  // The target's counter stood at 1 after its one insert. Without the raise, its next insert would
  // hand out 2, an ID that a copied record already has.
  ASSERT_EQ(dest->AutoIncGet(counter), 0u);
  EXPECT_EQ(counter, 5u) << "raised to the largest copied value";

  // A copy in parts of a few blocks each ends with the same records.
  ASSERT_EQ(BuildChangesTable("E", true), 0u) << LastConvertedText();
  TzbServerTableCursor* parts = Open("E");
  // RowsOf reads the whole table and ignores a cursor's range, so the two sides match only if the
  // copy runs without one and takes all five records.
  ASSERT_EQ(fCursor->RangeReset(), 0u);
  ASSERT_EQ(fCursor->CopyRecords(parts, zbbcmNoCopy, 1), 0u) << LastConvertedText();
  EXPECT_EQ(RowsOf(parts), RowsOf(fCursor));
}

TEST_F(TableCursorBulkTest, CopyRecordsCopiesLinksOrDropsBlobsAsAsked) {
  ASSERT_EQ(BuildChangesTable("S", false, true), 0u) << LastConvertedText();
  TzbServerTableCursor* source = Open("S");
  // The three records cover a short BLOB, a null field and a longer BLOB of 3000 bytes.
  ASSERT_EQ(InsertWithBlob(source, {"a", 1}, "first blob"), 0u) << LastConvertedText();
  ASSERT_EQ(InsertWithBlob(source, {"b", 2}, ""), 0u) << LastConvertedText();
  ASSERT_EQ(InsertWithBlob(source, {"c", 3}, std::string(3000, 'x')), 0u) << LastConvertedText();
  // Taken before the copies, this list serves twice: as the model for each target and, at the end,
  // as proof that the source did not change.
  const auto sourceBlobs = BlobsOf(source);
  ASSERT_EQ(sourceBlobs.size(), 3u);

  struct TCase {
    const char* Name;
    TzbBlobCopyMode Mode;
  };
  for (const TCase& c : {TCase{"no copy", zbbcmNoCopy}, TCase{"full", zbbcmCopyFull}, TCase{"link", zbbcmCreateLink}}) {
    SCOPED_TRACE(c.Name);
    // Every mode gets a target of its own, named after the mode's number, so one mode's records
    // cannot mix with another's.
    const std::string name = std::string("D") + std::to_string(static_cast<int>(c.Mode));
    ASSERT_EQ(BuildChangesTable(name, false, true), 0u) << LastConvertedText();
    TzbServerTableCursor* dest = Open(name);
    // Copied in physical order into an empty table, record i of the target corresponds to record i
    // of the source.
    ASSERT_EQ(source->SwitchToIndex("", -1, false), 0u);
    ASSERT_EQ(source->CopyRecords(dest, c.Mode, 0), 0u) << LastConvertedText();
    const auto destBlobs = BlobsOf(dest);
    ASSERT_EQ(destBlobs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      if (c.Mode == zbbcmNoCopy) {
        // The records arrive all the same, but with a null BLOB field, including the two that had
        // contents.
        EXPECT_EQ(destBlobs[i].first, 0) << i;
      } else {
        EXPECT_EQ(destBlobs[i].second, sourceBlobs[i].second) << i;
        EXPECT_EQ(destBlobs[i].first == 0, sourceBlobs[i].first == 0) << i;
        std::string linkedTable;
        int64_t linkedNr = 0;
        if (destBlobs[i].first != 0) {
          // A link reads exactly like a full copy, so comparing contents cannot tell the two modes
          // apart; this question can.
          EXPECT_EQ(dest->sbcBlobIsLink(kDataField, destBlobs[i].first, linkedTable, linkedNr),
                    c.Mode == zbbcmCreateLink)
              << i;
        }
      }
    }
  }
  // The source's records are untouched.
  EXPECT_EQ(BlobsOf(source), sourceBlobs);
}

// --- Salvaging records ---------------------------------------------------------------------------

class TableCursorRecoverTest : public TableCursorBulkTest {
 protected:
  // S, A and the BLOB fields D1 and D2.
  uint32_t BuildBlobTable(const std::string& aName) {
    // Fields are numbered in the order they are added: S 0, A 1, D1 2, D2 3. The field numbers 2
    // and 3 used further down depend on that order.
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, 8, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("D1", "", zbtBlob, 0, 0, false);
    fields->AddField("D2", "", zbtBlob, 0, 0, false);
    if (!dict.BlobDescriptor()) dict.AddBlobDescriptor();
    return fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent);
  }
  // Creates a BLOB that no record refers to yet; the caller puts the returned number into a record
  // buffer.
  int64_t NewBlob(TzbServerTableCursor* aCursor, int32_t aField, const std::string& aBytes) {
    int64_t blobNr = 0;
    EXPECT_EQ(aCursor->BlobCreate(aField, blobNr), 0u) << LastConvertedText();
    EXPECT_EQ(aCursor->BlobWrite(aField, blobNr, 0, static_cast<uint32_t>(aBytes.size()), aBytes.data()), 0u);
    return blobNr;
  }
  std::string BlobText(TzbServerTableCursor* aCursor, int32_t aField, const uint8_t* aRecord) {
    bool isNull = false;
    int64_t blobNr = 0;
    aCursor->Table()->FieldsDescriptor()->GetRecordField(aField, aRecord, isNull, &blobNr);
    // The marker keeps a null field distinct from a BLOB of length zero, which gives an empty
    // text.
    if (isNull) return "<null>";
    uint32_t length = 0;
    EXPECT_EQ(aCursor->BlobGetLength(aField, blobNr, length, false), 0u);
    TzbMemoryStream stream;
    EXPECT_EQ(aCursor->BlobRead(aField, blobNr, 0, length, &stream, false), 0u);
    return std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
  }
  // "S:D1:D2" of every record of aCursor's table.
  std::vector<std::string> Contents(TzbServerTableCursor* aCursor) {
    std::vector<std::string> contents;
    std::vector<uint8_t> buffer = Buffer(aCursor->Table());
    EXPECT_EQ(aCursor->SetToBegin(), 0u);
    while (aCursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) {
      const Variant s = aCursor->Table()->FieldsDescriptor()->fsdGetFieldByNameAsVariant(buffer.data(), "S");
      contents.push_back(s.AsString() + ":" + BlobText(aCursor, 2, buffer.data()) + ":" +
                         BlobText(aCursor, 3, buffer.data()));
    }
    return contents;
  }
};

TEST_F(TableCursorRecoverTest, ASalvagedRecordGoesToTheTargetOrWithTheBlobsThatCouldBeCopiedToTheFailedTable) {
  for (const char* name : {"RS", "RT", "RF"}) ASSERT_EQ(BuildBlobTable(name), 0u) << LastConvertedText();
  TzbServerTableCursor* source = Open("RS");
  TzbServerTableCursor* target = Open("RT");
  TzbServerTableCursor* failed = Open("RF");
  TzbFieldsDescriptor* fields = source->Table()->FieldsDescriptor();
  // Builds a record as a salvage run would find it. A BLOB number of 0 leaves its field as
  // InitRecord set it.
  auto salvaged = [&](const std::string& aS, int64_t aD1, int64_t aD2) {
    std::vector<uint8_t> r = Buffer(source->Table());
    fields->InitRecord(r.data());
    fields->fsdSetFieldByNameAsVariant(r.data(), "S", Variant(aS));
    if (aD1) fields->SetRecordField(2, r.data(), &aD1);
    if (aD2) fields->SetRecordField(3, r.data(), &aD2);
    return r;
  };
  const int64_t one = NewBlob(source, 2, "one");
  const int64_t two = NewBlob(source, 3, "two");
  const int64_t three = NewBlob(source, 2, "three");
  // Lies far beyond the three numbers just handed out, so no BLOB answers to it and copying it has
  // to fail.
  const int64_t missing = two + 1000;
  // The callback opens and closes levels inside a transaction that its caller has already started;
  // this one plays that part.
  ASSERT_EQ(Context()->TransactionStart(false, false), 0u);
  TzbServerTableCursor::TzbRecoverCopyContext context;
  context.TargetCursor = target;
  context.FailedCursor = failed;
  context.BlobFields = {2, 3};

  std::vector<uint8_t> good = salvaged("good", one, two);
  // The context holds just a pointer to the buffer, so the vector has to live until the callback
  // returns.
  context.Record = good.data();
  EXPECT_FALSE(TzbServerTableCursor::zbRecoverCopyRecord(source, context));
  EXPECT_EQ(context.Result, 0u) << LastConvertedText();
  EXPECT_EQ(context.Depth, 1);

  std::vector<uint8_t> bad = salvaged("bad", three, missing);
  context.Record = bad.data();
  EXPECT_FALSE(TzbServerTableCursor::zbRecoverCopyRecord(source, context));
  // One BLOB that cannot be copied is no error of the run: the record is diverted to the failed
  // table, and the result and depth are the same as for the good one.
  EXPECT_EQ(context.Result, 0u) << LastConvertedText();
  EXPECT_EQ(context.Depth, 1);
  int32_t level = -1;
  EXPECT_EQ(Context()->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, 0) << "the callback leaves only the task's level open";
  ASSERT_EQ(Context()->TransactionCommit(), 0u);

  // The bad record left no trace in the target although its first BLOB could be copied. In the
  // failed table it kept "three", and the field with the missing BLOB became null.
  EXPECT_EQ(Contents(target), (std::vector<std::string>{"good:one:two"}));
  EXPECT_EQ(Contents(failed), (std::vector<std::string>{"bad:three:<null>"}));
}

}  // namespace
