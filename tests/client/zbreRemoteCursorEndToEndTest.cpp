// The remote cursor over TCP on 127.0.0.1 against the command handler over
// the real engine: what it reads equals what an in-process cursor reads on
// the same table.

#include <gtest/gtest.h>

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
  const std::vector<uint8_t> seven = KeyOf(fTable, 0, {std::nullopt, 7, std::nullopt});
  ASSERT_EQ(fCursor->SetToKey(skaEqualFirst, 1, 0, true, seven.data()), 0u) << zbCursorTest::LastConvertedText();
  ASSERT_EQ(fLocal->SetToKey(skaEqualFirst, 1, 0, true, seven.data()), 0u);
  std::vector<uint8_t> local = Buffer(fTable);
  EXPECT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), fLocal->RecordGetNext(zbltNoLock, local.data()));
  EXPECT_EQ(RowOf(fTable, buffer.data()).A.value_or(-1), RowOf(fTable, local.data()).A.value_or(-2));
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
