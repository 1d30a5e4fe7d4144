// A remote cursor reading a table over TCP while an in-process session
// inserts and deletes in it: every record comes whole, at most once, in
// index order, and the records nobody touched all come.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/zbreRemoteEndToEnd.h"

namespace {

constexpr int32_t kRows = 120;

class RemoteCursorThreads : public zbreTest::TRemoteEndToEndTest {
 protected:
  static zbCursorTest::TRow RowFor(int32_t aA) { return {"r" + std::to_string(aA), aA, aA * 3}; }
};

TEST_F(RemoteCursorThreads, AGetNextLoopReadsWholeRecordsWhileAnotherSessionInsertsAndDeletes) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}, 0), 0u) << zbCursorTest::LastConvertedText();
  TzbServerTableCursor* writer = nullptr;
  ASSERT_EQ(OpenCursor(writer, "T"), 0u);
  TzbServerBaseTable* table = writer->Table();
  std::vector<zbCursorTest::TRow> rows;
  for (int32_t a = 0; a < 2 * kRows; a += 2) rows.push_back(RowFor(a));
  Fill(table, rows);
  ASSERT_EQ(writer->SwitchToIndex("ByA", -1, false), 0u);

  ASSERT_EQ(fRemote->SessionOpen(fSession, "alice", "secret", "", 10000), 0u);
  TzbAbstractDatabase* database = nullptr;
  ASSERT_EQ(fSession->DatabaseOpen(database, "Path", fTemp.Path(), nullptr, omReadWrite, smShared, 10000), 0u);
  TzbAbstractCursor* opened = nullptr;
  ASSERT_EQ(database->CursorOpen(opened, "T", "", omReadOnly, smShared, 10000, false), 0u);
  auto* reader = dynamic_cast<TzbRemoteCursor*>(opened);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->SwitchToIndex("ByA", -1, false), 0u);
  int32_t byA = -1;
  ASSERT_EQ(reader->GetIndexID(byA), 0u);

  // Odd values are inserted; every fourth of the first rows is deleted.
  std::set<int32_t> deleted;
  uint32_t writeFailure = 0;
  std::thread changes([&] {
    std::vector<uint8_t> buffer = Buffer(table);
    for (int32_t i = 0; i < kRows && writeFailure == 0; ++i) {
      std::vector<uint8_t> record = Record(table, RowFor(2 * i + 1));
      writeFailure = writer->RecordInsert(zbltNoLock, record.data());
      if (writeFailure != 0 || i % 2 != 0) continue;
      const int32_t victim = 4 * (i / 2);
      const std::vector<uint8_t> key = KeyOf(table, byA, {std::nullopt, victim, std::nullopt});
      writeFailure = writer->SetToKey(skaEqualFirst, 1, 0, true, key.data());
      // The key puts the cursor just before its record.
      if (writeFailure == 0) writeFailure = writer->RecordGetNext(zbltNoLock, buffer.data());
      if (writeFailure == 0 && RowOf(table, buffer.data()).A != victim) writeFailure = 8710;
      if (writeFailure == 0) writeFailure = writer->RecordDelete(buffer.data());
      if (writeFailure == 0) deleted.insert(victim);
    }
  });

  std::vector<zbCursorTest::TRow> read;
  uint32_t readResult = reader->SetToBegin();
  std::vector<uint8_t> buffer = Buffer(table);
  while (readResult == 0) {
    readResult = reader->RecordGetNext(zbltNoLock, buffer.data());
    if (readResult == 0) read.push_back(RowOf(table, buffer.data()));
  }
  changes.join();
  EXPECT_EQ(writeFailure, 0u) << zbCursorTest::LastConvertedText();
  EXPECT_EQ(readResult, 8706u);

  std::set<int32_t> seen;
  int32_t last = -1;
  for (const zbCursorTest::TRow& row : read) {
    ASSERT_TRUE(row.A.has_value());
    EXPECT_EQ(row, RowFor(*row.A)) << "a torn record";
    EXPECT_GT(*row.A, last) << "out of order or read twice";
    last = *row.A;
    seen.insert(*row.A);
  }
  for (int32_t a = 0; a < 2 * kRows; a += 2)
    if (!deleted.count(a)) { EXPECT_TRUE(seen.count(a)) << a << " was never changed and not read"; }

  delete reader;
  delete database;
  FreeCursor(writer);
}

}  // namespace
