// The remote cursor over TCP on 127.0.0.1 against the command handler over
// the real engine: what it reads equals what an in-process cursor reads on
// the same table.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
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
