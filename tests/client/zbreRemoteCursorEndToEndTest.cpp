// The remote cursor over TCP on 127.0.0.1 against the command handler over
// the real engine: what it reads equals what an in-process cursor reads on
// the same table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "tests/client/zbreRemoteEndToEnd.h"

namespace {

class RemoteCursorEndToEnd : public zbreTest::TRemoteEndToEndTest {
 protected:
  void SetUp() override {
    TRemoteEndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}, 0), 0u) << zbCursorTest::LastConvertedText();
    ASSERT_EQ(OpenCursor(fLocal, "T"), 0u);
    fTable = fLocal->Table();
    ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
    ASSERT_EQ(fSession->DatabaseOpen(fDatabase, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
    TzbAbstractCursor* cursor = nullptr;
    ASSERT_EQ(fDatabase->CursorOpen(cursor, "T", "", omReadWrite, smShared, 10000, false), 0u)
        << zbCursorTest::LastConvertedText();
    fCursor = dynamic_cast<TzbRemoteCursor*>(cursor);
    ASSERT_NE(fCursor, nullptr);
  }
  void TearDown() override {
    delete fCursor;
    delete fDatabase;
    FreeCursor(fLocal);
    TRemoteEndToEndTest::TearDown();
  }
  // The A values of a cursor read to its end.
  std::vector<int32_t> ReadA(TzbAbstractCursor* aCursor) {
    std::vector<int32_t> values;
    std::vector<uint8_t> buffer = Buffer(fTable);
    if (aCursor->SetToBegin() != 0) return values;
    while (aCursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) values.push_back(RowOf(fTable, buffer.data()).A.value_or(-1));
    return values;
  }

  TzbServerTableCursor* fLocal = nullptr;
  TzbServerBaseTable* fTable = nullptr;
  TzbAbstractDatabase* fDatabase = nullptr;
  TzbRemoteCursor* fCursor = nullptr;
};

TEST_F(RemoteCursorEndToEnd, RecordsWrittenRemotelyReadTheSameThroughBothCursors) {
  for (int32_t i = 0; i < 20; ++i) {
    std::vector<uint8_t> record = Record(fTable, {"r" + std::to_string(i), 19 - i, i});
    ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, record.data()), 0u) << zbCursorTest::LastConvertedText();
  }
  std::vector<uint8_t> buffer = Buffer(fTable);

  EXPECT_EQ(ReadA(fCursor), ReadA(fLocal));
  uint32_t remoteCount = 0, localCount = 0;
  ASSERT_EQ(fCursor->GetRecordCount(remoteCount, false), 0u);
  ASSERT_EQ(fLocal->GetRecordCount(localCount, false), 0u);
  EXPECT_EQ(remoteCount, localCount);
  EXPECT_EQ(remoteCount, 20u);
  ASSERT_EQ(fCursor->GetRecordCount(remoteCount, true), 0u);
  EXPECT_GT(remoteCount, 0u);

  // A bookmark taken remotely brings the remote cursor back to its record.
  const uint32_t bmSize = static_cast<uint32_t>(fCursor->TableDescriptor()->BookmarkSize(0));
  std::vector<uint8_t> bookmark(bmSize);
  ASSERT_EQ(fCursor->SetToBegin(), 0u);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, nullptr), 0u);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  const int32_t second = RowOf(fTable, buffer.data()).A.value_or(-1);
  ASSERT_EQ(fCursor->GetBookmark(bookmark.data(), bmSize), 0u);
  ASSERT_EQ(fCursor->SetToEnd(), 0u);
  ASSERT_EQ(fCursor->SetToBookmark(bookmark.data(), bmSize), 0u);
  ASSERT_EQ(fCursor->RecordGet(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, buffer.data()).A.value_or(-1), second);

  // A key and a range, on the index switched to.
  ASSERT_EQ(fCursor->SwitchToIndex("ByA", -1, false), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(fLocal->SwitchToIndex("ByA", -1, false), 0u);
  // Index 0 is the table's record-number index; the switch names ByA's.
  int32_t byA = -1;
  ASSERT_EQ(fCursor->GetIndexID(byA), 0u);
  ASSERT_GT(byA, 0);
  const std::vector<uint8_t> seven = KeyOf(fTable, byA, {std::nullopt, 7, std::nullopt});
  ASSERT_EQ(fCursor->SetToKey(skaEqualFirst, 1, 0, true, seven.data()), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(fLocal->SetToKey(skaEqualFirst, 1, 0, true, seven.data()), 0u);
  std::vector<uint8_t> local = Buffer(fTable);
  EXPECT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), fLocal->RecordGetNext(zbltNoLock, local.data()));
  EXPECT_EQ(RowOf(fTable, buffer.data()).A.value_or(-1), RowOf(fTable, local.data()).A.value_or(-2));
  // Ranges by direct keys and by record buffers, both cursors alike.
  const std::vector<uint8_t> three = KeyOf(fTable, byA, {std::nullopt, 3, std::nullopt});
  const std::vector<uint8_t> six = KeyOf(fTable, byA, {std::nullopt, 6, std::nullopt});
  const std::vector<uint8_t> threeRecord = Record(fTable, {std::nullopt, 3, std::nullopt});
  const std::vector<uint8_t> sixRecord = Record(fTable, {std::nullopt, 6, std::nullopt});
  struct TRangeCase {
    const char* Name;
    bool Direct;
    const uint8_t* Low;
    bool LowIncl;
    const uint8_t* High;
    bool HighIncl;
  };
  const TRangeCase ranges[] = {
      {"direct keys, both included", true, three.data(), true, six.data(), true},
      {"direct keys, both excluded", true, three.data(), false, six.data(), false},
      {"records, both included", false, threeRecord.data(), true, sixRecord.data(), true},
      {"open below", true, nullptr, true, six.data(), false},
  };
  for (const TRangeCase& c : ranges) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(fCursor->RangeSet(1, 0, c.Direct, c.Low, c.LowIncl, 1, 0, c.Direct, c.High, c.HighIncl), 0u)
        << zbCursorTest::LastConvertedText();
    ASSERT_EQ(fLocal->RangeSet(1, 0, c.Direct, c.Low, c.LowIncl, 1, 0, c.Direct, c.High, c.HighIncl), 0u);
    const std::vector<int32_t> local = ReadA(fLocal);
    EXPECT_FALSE(local.empty());
    EXPECT_EQ(ReadA(fCursor), local);
    uint32_t inRangeRemote = 0, inRangeLocal = 0;
    ASSERT_EQ(fCursor->GetRecordCount(inRangeRemote, false), 0u);
    ASSERT_EQ(fLocal->GetRecordCount(inRangeLocal, false), 0u);
    EXPECT_EQ(inRangeRemote, inRangeLocal);
    ASSERT_EQ(fCursor->RangeReset(), 0u);
    ASSERT_EQ(fLocal->RangeReset(), 0u);
  }

  // Keys compared by the server: direct keys, records and one of each.
  struct TCompareCase {
    const char* Name;
    bool Direct1;
    const uint8_t* Key1;
    bool Direct2;
    const uint8_t* Key2;
    int32_t Expected;
  };
  const TCompareCase compares[] = {
      {"direct keys, lower first", true, three.data(), true, six.data(), -1},
      {"direct keys, higher first", true, six.data(), true, three.data(), 1},
      {"direct keys, equal", true, six.data(), true, six.data(), 0},
      {"records", false, sixRecord.data(), false, threeRecord.data(), 1},
      {"a record and a key", false, threeRecord.data(), true, six.data(), -1},
  };
  for (const TCompareCase& c : compares) {
    SCOPED_TRACE(c.Name);
    int32_t remote = 99, local = 98;
    ASSERT_EQ(fCursor->CompareKeys(1, 0, c.Direct1, c.Key1, c.Direct2, c.Key2, remote), 0u)
        << zbCursorTest::LastConvertedText();
    ASSERT_EQ(fLocal->CompareKeys(1, 0, c.Direct1, c.Key1, c.Direct2, c.Key2, local), 0u);
    EXPECT_EQ(remote, c.Expected);
    EXPECT_EQ(local < 0 ? -1 : local > 0 ? 1 : 0, c.Expected);
  }

  // Records deleted remotely, with a buffer (the reply carries the record
  // size asked) and without, are gone for the in-process cursor too.
  ASSERT_EQ(fCursor->SetToKey(skaEqualFirst, 1, 0, true, seven.data()), 0u);
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
  ASSERT_EQ(RowOf(fTable, buffer.data()).A, 7);
  ASSERT_EQ(fCursor->RecordDelete(buffer.data()), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, nullptr), 0u);
  ASSERT_EQ(fCursor->RecordDelete(nullptr), 0u);
  const std::vector<int32_t> afterDelete = ReadA(fLocal);
  EXPECT_EQ(ReadA(fCursor), afterDelete);
  EXPECT_EQ(std::count(afterDelete.begin(), afterDelete.end(), 7), 0);
  EXPECT_EQ(std::count(afterDelete.begin(), afterDelete.end(), 8), 0);
  ASSERT_EQ(fCursor->GetRecordCount(remoteCount, false), 0u);
  ASSERT_EQ(fLocal->GetRecordCount(localCount, false), 0u);
  EXPECT_EQ(remoteCount, localCount);
  EXPECT_EQ(localCount, 18u);

  // Table streams, written and read back.
  TzbMemoryStream out, in;
  out.WriteBuffer("stream bytes", 12);
  ASSERT_EQ(fCursor->TableStreamWrite("Notes", &out), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(fCursor->TableStreamRead("Notes", &in), 0u);
  ASSERT_EQ(in.Size(), 12);
  EXPECT_EQ(std::memcmp(in.Memory(), "stream bytes", 12), 0);
  TStringList streams;
  ASSERT_EQ(fCursor->TableStreamGetList(streams), 0u);
  EXPECT_GE(streams.IndexOf("Notes"), 0);

  // A batch of everything: the server's own layout, passed through.
  TzbMemoryStream batch;
  ASSERT_EQ(fCursor->SetToBegin(), 0u);
  ASSERT_EQ(fCursor->RecordGetBatch(128 * 1024, {}, &batch, 0, true), 0u) << zbCursorTest::LastConvertedText();
  EXPECT_GT(batch.Size(), 19 * static_cast<int32_t>(fCursor->RecordLength()));
}

}  // namespace

namespace {

// Table W: S, A, B and the BLOB field Data, a unique index on A, and the
// nested table Lines (Text, N), shorter than its parent's records.
class RemoteCursorEndToEndCases : public zbreTest::TRemoteEndToEndTest {
 protected:
  static constexpr int32_t kData = 3;

  void SetUp() override {
    TRemoteEndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("S", "", zbtNullString, 8, 0, false);
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    fields->AddField("Data", "", zbtBlob, 0, 0, false);
    if (!dict.BlobDescriptor()) dict.AddBlobDescriptor();
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("ByA", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("A");
    dict.EnsureIndicesDescriptor()->SetDefaultIndex(0);
    TzbNestedTableDescriptor* lines = dict.TablesDescriptor()->AddTable("Lines");
    lines->AddRecordDescriptor();
    lines->FieldsDescriptor()->AddField("Text", "", zbtShortString, 3, 0, false);
    lines->FieldsDescriptor()->AddField("N", "", zbtInt32, 0, 0, false);
    ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "W", "", false, &dict, tsPersistent), 0u)
        << zbCursorTest::LastConvertedText();
    ASSERT_EQ(OpenCursor(fLocal, "W"), 0u);
    fTable = fLocal->Table();
    ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
    ASSERT_EQ(fSession->DatabaseOpen(fDatabase, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
    ASSERT_EQ(OpenRemote("W", fCursor), 0u);
  }
  void TearDown() override {
    delete fCursor;
    delete fDatabase;
    FreeCursor(fLocal);
    TRemoteEndToEndTest::TearDown();
  }
  uint32_t OpenRemote(const std::string& aName, TzbRemoteCursor*& aCursor) {
    TzbAbstractCursor* cursor = nullptr;
    const uint32_t result = fDatabase->CursorOpen(cursor, aName, "", omReadWrite, smShared, 10000, false);
    aCursor = dynamic_cast<TzbRemoteCursor*>(cursor);
    EXPECT_TRUE(result != 0 || aCursor);
    return result;
  }
  std::vector<uint8_t> Row(int32_t aA, int64_t aBlobNr = 0) {
    std::vector<uint8_t> record = Record(fTable, {"r" + std::to_string(aA), aA, 0});
    fTable->FieldsDescriptor()->SetRecordField(kData, record.data(), aBlobNr != 0 ? &aBlobNr : nullptr);
    return record;
  }

  TzbServerTableCursor* fLocal = nullptr;
  TzbServerBaseTable* fTable = nullptr;
  TzbAbstractDatabase* fDatabase = nullptr;
  TzbRemoteCursor* fCursor = nullptr;
};

TEST_F(RemoteCursorEndToEndCases, AKeyViolationIsTheServersCodeAndTheNextReadAsksTheServer) {
  std::vector<uint8_t> record = Row(1);
  ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, record.data()), 0u) << zbCursorTest::LastConvertedText();
  std::vector<uint8_t> again = Row(1);
  const uint32_t local = fLocal->RecordInsert(zbltNoLock, again.data());
  ASSERT_NE(local, 0u);
  EXPECT_EQ(fCursor->RecordInsert(zbltNoLock, again.data()), local);
  // Nothing of the refused insert answers the reads that follow.
  std::vector<uint8_t> other = Row(2);
  ASSERT_EQ(fLocal->RecordInsert(zbltNoLock, other.data()), 0u);
  ASSERT_EQ(fCursor->SetToEnd(), 0u);
  std::vector<uint8_t> buffer = Buffer(fTable);
  ASSERT_EQ(fCursor->RecordGetPrior(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, buffer.data()).A, 2);
  int32_t indexID = -1;
  ASSERT_EQ(fCursor->GetIndexID(indexID), 0u);
  const uint32_t bmSize = static_cast<uint32_t>(fCursor->TableDescriptor()->BookmarkSize(indexID));
  std::vector<uint8_t> bookmark(bmSize);
  ASSERT_EQ(fCursor->GetBookmark(bookmark.data(), bmSize), 0u);
  ASSERT_EQ(fCursor->SetToBegin(), 0u);
  ASSERT_EQ(fCursor->SetToBookmark(bookmark.data(), bmSize), 0u);
  ASSERT_EQ(fCursor->RecordGet(zbltNoLock, buffer.data()), 0u);
  EXPECT_EQ(RowOf(fTable, buffer.data()).A, 2);
}

TEST_F(RemoteCursorEndToEndCases, AMegabyteBlobWrittenAndReadInPiecesIsTheSameForTheInProcessCursor) {
  std::vector<uint8_t> blob(1024 * 1024);
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
  int64_t blobNr = 0;
  ASSERT_EQ(fCursor->BlobCreate(kData, blobNr), 0u) << zbCursorTest::LastConvertedText();
  const uint32_t writePiece = 64 * 1024;
  for (uint32_t at = 0; at < blob.size(); at += writePiece)
    ASSERT_EQ(fCursor->BlobWrite(kData, blobNr, at, writePiece, blob.data() + at), 0u)
        << at << ": " << zbCursorTest::LastConvertedText();
  std::vector<uint8_t> record = Row(5, blobNr);
  ASSERT_EQ(fCursor->RecordInsert(zbltNoLock, record.data()), 0u) << zbCursorTest::LastConvertedText();

  uint32_t length = 0;
  ASSERT_EQ(fCursor->BlobGetLength(kData, blobNr, length, false), 0u);
  EXPECT_EQ(length, blob.size());
  ASSERT_EQ(fLocal->BlobGetLength(kData, blobNr, length, false), 0u);
  EXPECT_EQ(length, blob.size());
  // Pieces that do not divide the BLOB: the last one reads what is left.
  for (TzbAbstractCursor* cursor : {static_cast<TzbAbstractCursor*>(fCursor), static_cast<TzbAbstractCursor*>(fLocal)}) {
    TzbMemoryStream read;
    const uint32_t readPiece = 100000;
    for (uint32_t at = 0; at < blob.size(); at += readPiece)
      ASSERT_EQ(cursor->BlobRead(kData, blobNr, at, readPiece, &read, false), 0u) << at;
    ASSERT_EQ(read.Size(), static_cast<int64_t>(blob.size()));
    EXPECT_EQ(std::memcmp(read.Memory(), blob.data(), blob.size()), 0);
  }
}

TEST_F(RemoteCursorEndToEndCases, RecordAndTableLocksTakenRemotelyHoldAgainstTheInProcessSession) {
  std::vector<uint8_t> record = Row(1);
  ASSERT_EQ(fLocal->RecordInsert(zbltNoLock, record.data()), 0u);
  std::vector<uint8_t> buffer = Buffer(fTable);
  ASSERT_EQ(fCursor->SetToBegin(), 0u);
  ASSERT_EQ(fCursor->RecordGetNext(zbltWriteLock, buffer.data()), 0u) << zbCursorTest::LastConvertedText();
  TzbLockPresent present = lpNotAtAll;
  ASSERT_EQ(fCursor->RecordIsLocked(zbltWriteLock, present), 0u);
  EXPECT_EQ(present, lpYesByUs);
  ASSERT_EQ(fLocal->SetToBegin(), 0u);
  ASSERT_EQ(fLocal->RecordGetNext(zbltNoLock, nullptr), 0u);
  ASSERT_EQ(fLocal->RecordIsLocked(zbltWriteLock, present), 0u);
  EXPECT_EQ(present, lpYesByAnother);
  fLocal->SetTimeout(0);
  EXPECT_NE(fLocal->RecordGet(zbltWriteLock, buffer.data()), 0u);
  ASSERT_EQ(fCursor->RecordLockRelease(true), 0u);
  ASSERT_EQ(fLocal->RecordIsLocked(zbltWriteLock, present), 0u);
  EXPECT_EQ(present, lpNotAtAll);

  ASSERT_EQ(fCursor->TableLockAcquire(zbltWriteLock), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(fCursor->TableIsLocked(zbltWriteLock, present), 0u);
  EXPECT_EQ(present, lpYesByUs);
  ASSERT_EQ(fLocal->TableIsLocked(zbltWriteLock, present), 0u);
  EXPECT_EQ(present, lpYesByAnother);
  ASSERT_EQ(fCursor->TableLockRelease(zbltWriteLock, true), 0u);
  ASSERT_EQ(fLocal->TableIsLocked(zbltWriteLock, present), 0u);
  EXPECT_EQ(present, lpNotAtAll);
}

TEST_F(RemoteCursorEndToEndCases, ANestedTableCursorReadsAndWritesItsOwnRecords) {
  TzbRemoteCursor* nested = nullptr;
  ASSERT_EQ(OpenRemote("W:Lines", nested), 0u) << zbCursorTest::LastConvertedText();
  TzbServerTableCursor* local = nullptr;
  ASSERT_EQ(OpenCursor(local, "W:Lines"), 0u);
  TzbServerBaseTable* lines = local->Table();
  TzbFieldsDescriptor* fields = lines->FieldsDescriptor();
  ASSERT_LT(fields->RecordLength(), fTable->FieldsDescriptor()->RecordLength());
  EXPECT_EQ(nested->RecordLength(), static_cast<uint32_t>(fields->RecordLength()));
  for (int32_t n = 0; n < 3; ++n) {
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()), 0);
    fields->InitRecord(record.data());
    fields->fsdSetFieldByNameAsVariant(record.data(), "Text", Variant("t" + std::to_string(n)));
    fields->fsdSetFieldByNameAsVariant(record.data(), "N", Variant(n));
    EXPECT_EQ(nested->RecordInsert(zbltNoLock, record.data()), 0u) << zbCursorTest::LastConvertedText();
  }
  std::vector<int32_t> remote, inProcess;
  std::vector<uint8_t> buffer(static_cast<size_t>(fields->RecordLength()) + 8, 0);
  ASSERT_EQ(nested->SetToBegin(), 0u);
  while (nested->RecordGetNext(zbltNoLock, buffer.data()) == 0)
    remote.push_back(fields->fsdGetFieldByNameAsVariant(buffer.data(), "N").AsInteger());
  ASSERT_EQ(local->SetToBegin(), 0u);
  while (local->RecordGetNext(zbltNoLock, buffer.data()) == 0)
    inProcess.push_back(fields->fsdGetFieldByNameAsVariant(buffer.data(), "N").AsInteger());
  EXPECT_EQ(remote, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(remote, inProcess);
  // A record read with its lock, modified and deleted by its own size.
  ASSERT_EQ(nested->SetToBegin(), 0u);
  ASSERT_EQ(nested->RecordGetNext(zbltWriteLock, buffer.data()), 0u) << zbCursorTest::LastConvertedText();
  fields->fsdSetFieldByNameAsVariant(buffer.data(), "N", Variant(10));
  EXPECT_EQ(nested->RecordModify(buffer.data(), true), 0u) << zbCursorTest::LastConvertedText();
  EXPECT_EQ(nested->RecordDelete(buffer.data()), 0u) << zbCursorTest::LastConvertedText();
  uint32_t count = 0;
  ASSERT_EQ(local->GetRecordCount(count, false), 0u);
  EXPECT_EQ(count, 2u);
  delete nested;
  FreeCursor(local);
}

}  // namespace
