// The rebuild-index task: an index emptied behind the table's back comes
// back complete and in key order; slices commit one by one, so a key
// violation rolls back only the open slice; a cancel rolls back; and the
// task works beside a client that keeps calling into the same session.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/zbsrServerTaskRebuildIndex.h"
#include "storage/zbsrIndexEngineBase.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

using namespace zbCursorTest;

namespace {

// A rebuild with one slice per inserted key.
class TSlicedRebuild : public TzbServerRebuildIndexTaskInfo {
 public:
  using TzbServerRebuildIndexTaskInfo::TzbServerRebuildIndexTaskInfo;

 protected:
  int32_t riiSliceBlocks() override { return 0; }
};

class RebuildIndexTaskTest : public TTableCursorTest {
 protected:
  void TearDown() override {
    for (int i = 0; i < 3000 && TzbServerTaskThread::LiveCount() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(TzbServerTaskThread::LiveCount(), 0);
    TTableCursorTest::TearDown();
  }

  // Table T with index aIndex on A, filled with aCount rows whose A runs
  // downwards (so key order is not physical order).
  void MakeTable(int32_t aCount, TzbIndexDups aDups = idAll, const std::string& aName = "T") {
    fName = aName;
    ASSERT_EQ(BuildTable(aName, {{"ByA", {"A"}, aDups}}), 0u);
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, aName), 0u);
    fTable = cursor->Table();
    std::vector<TRow> rows;
    for (int32_t i = 0; i < aCount; ++i) rows.push_back({"r", aCount - i, i});
    fRefs = Fill(fTable, rows);
    FreeCursor(cursor);
  }
  // The index's keys go, behind the table's back.
  void EmptyIndex() {
    ASSERT_EQ(Change(fEngine.get(), fTable, [&](TzbBaseTransaction* aTrans) {
                fTable->IndicesEngine()->Index(ByA())->DeleteAllKeys(aTrans);
                return 0u;
              }),
              0u);
    ASSERT_EQ(KeyCount(), 0u);
  }
  int32_t ByA() { return fTable->IndicesEngine()->Descriptor()->GetIndexFromName("ByA"); }
  // Keys of aIndex, through a cursor of the fixture's database.
  uint32_t KeyCount(const std::string& aIndex = "ByA") {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, fName), 0u);
    EXPECT_EQ(cursor->SwitchToIndex(aIndex, -1, false), 0u);
    uint32_t count = 0;
    EXPECT_EQ(cursor->GetRecordCountEx(rcoTotalKeyCount, count, false), 0u);
    FreeCursor(cursor);
    return count;
  }
  // The A values in ByA's order.
  std::vector<int32_t> AInKeyOrder() {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, fName), 0u);
    EXPECT_EQ(cursor->SwitchToIndex("ByA", -1, false), 0u);
    std::vector<uint8_t> buffer = Buffer(fTable);
    std::vector<int32_t> values;
    while (cursor->RecordGetNext(zbltNoLock, buffer.data()) == 0) values.push_back(*RowOf(fTable, buffer.data()).A);
    FreeCursor(cursor);
    return values;
  }
  // A private database of the session with an exclusive cursor on T, as the
  // database's TableRebuildIndex hands them to the task.
  TzbServerTableCursor* ExclusiveCursor() {
    TzbServerDatabase* db = nullptr;
    EXPECT_EQ(OpenPath(db, fTemp.Path()), 0u);
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, fName, omReadWrite, smExclusive, db), 0u);
    return cursor;
  }

  std::string fName;
  TzbServerBaseTable* fTable = nullptr;
  std::vector<int64_t> fRefs;
};

TEST_F(RebuildIndexTaskTest, SliceLimitIsAThirdOfTheCacheAtMost256MB) {
  struct TCase {
    uint32_t MaxRAM, BlockSize;
    int32_t Blocks;
  };
  const TCase cases[] = {{600, 8192, 25600}, {3000, 8192, 32768}, {768, 4096, 65536}, {2, 4096, 0}, {16, 0, 0}};
  for (const TCase& c : cases)
    EXPECT_EQ(TzbBaseServerRebuildIndexTaskInfo::MaxTransSize(c.MaxRAM, c.BlockSize), c.Blocks)
        << c.MaxRAM << " MB, " << c.BlockSize;
}

TEST_F(RebuildIndexTaskTest, AnEmptiedIndexComesBackCompleteInKeyOrder) {
  MakeTable(300);
  EmptyIndex();
  auto* task = zbCreateServerObject<TzbServerRebuildIndexTaskInfo>(ExclusiveCursor(), ByA());
  zbStartServerTask(task, 60000, true);
  bool completed = false;
  TzbTaskStatus status;
  ASSERT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsTotalRecs, 300u);
  EXPECT_EQ(status.tsRecsRead, 300u);
  EXPECT_EQ(status.tsRecsWritten, 300u);
  EXPECT_EQ(status.tsPercentDone, 100);
  // The task let go of its cursor and database.
  EXPECT_EQ(fEngine->DatabaseCount(), 1);
  TzbAbstractServerObject::FreeObject(task);
  std::vector<int32_t> expected;
  for (int32_t a = 1; a <= 300; ++a) expected.push_back(a);
  EXPECT_EQ(AInKeyOrder(), expected);
}

TEST_F(RebuildIndexTaskTest, AKeyViolationRollsBackOnlyTheOpenSlice) {
  for (const bool sliced : {false, true}) {
    SCOPED_TRACE(sliced ? "a slice per key" : "one slice");
    ASSERT_NO_FATAL_FAILURE(MakeTable(20, idNone, sliced ? "Sliced" : "Whole"));
    // The sixth record takes the third one's key, past the index.
    ASSERT_EQ(Change(fEngine.get(), fTable, [&](TzbBaseTransaction* aTrans) {
                std::vector<uint8_t> old = Record(fTable, {"r", 15, 5});
                std::vector<uint8_t> dup = Record(fTable, {"r", 18, 5});
                fTable->RecordEngine()->UpdateRecord(aTrans, fRefs[5], dup.data(), old.data());
                return 0u;
              }),
              0u);
    TzbServerTableCursor* cursor = ExclusiveCursor();
    TzbBaseServerRebuildIndexTaskInfo* task =
        sliced ? zbCreateServerObject<TSlicedRebuild>(cursor, ByA())
               : zbCreateServerObject<TzbServerRebuildIndexTaskInfo>(cursor, ByA());
    // Run here, as the SQL layer runs its variant.
    EXPECT_EQ(task->Execute(), zbErr::KeyViolation);
    bool completed = false;
    TzbTaskStatus status;
    ASSERT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsErrorCode, zbErr::KeyViolation);
    EXPECT_NE(status.tsErrorMessage.find("Index"), std::string::npos) << status.tsErrorMessage;
    EXPECT_EQ(status.tsRecsRead, 6u);
    EXPECT_EQ(status.tsRecsWritten, sliced ? 5u : 0u);
    TzbAbstractServerObject::FreeObject(task);
    // Committed slices stay; an open one leaves the old keys.
    EXPECT_EQ(KeyCount(), sliced ? 5u : 20u);
  }
}

TEST_F(RebuildIndexTaskTest, ACancelledRebuildRollsBackWith13062) {
  MakeTable(50);
  auto* task = zbCreateServerObject<TzbServerRebuildIndexTaskInfo>(ExclusiveCursor(), ByA());
  task->Cancel();
  EXPECT_EQ(task->Execute(), zbErr::UpdateAborted);
  bool completed = false;
  TzbTaskStatus status;
  ASSERT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, zbErr::UpdateAborted);
  TzbAbstractServerObject::FreeObject(task);
  EXPECT_EQ(KeyCount(), 50u);
}

TEST_F(RebuildIndexTaskTest, AnUnknownIndexNumberIs9997BeforeAnyKeyGoes) {
  MakeTable(10);
  auto* task = zbCreateServerObject<TzbServerRebuildIndexTaskInfo>(ExclusiveCursor(), 7);
  EXPECT_EQ(task->Execute(), 9997u);
  TzbAbstractServerObject::FreeObject(task);
  EXPECT_EQ(KeyCount(), 10u);
}

// The index on B leaves out every record whose B is null, and no record has
// one; stale keys behind the table's back must go all the same.
TEST_F(RebuildIndexTaskTest, ARebuildThatFiltersOutEveryRecordLeavesAnEmptyIndex) {
  fName = "Conditional";
  TzbDataDictionary dict;
  TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
  fields->AddField("S", "", zbtNullString, 8, 0, false);
  fields->AddField("A", "", zbtInt32, 0, 0, false);
  fields->AddField("B", "", zbtInt32, 0, 0, false);
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dict.EnsureIndicesDescriptor()
          ->AddIndex("BSet", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("B")->SetNullBehaviour(nbFilterNull);
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, fName, "", false, &dict, tsPersistent), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, fName), 0u);
  fTable = cursor->Table();
  FreeCursor(cursor);
  const int32_t bSet = fTable->IndicesEngine()->Descriptor()->GetIndexFromName("BSet");
  std::vector<TRow> rows;
  for (int32_t i = 0; i < 40; ++i) rows.push_back({"r", i, std::nullopt});
  fRefs = Fill(fTable, rows);
  ASSERT_EQ(KeyCount("BSet"), 0u);
  ASSERT_EQ(Change(fEngine.get(), fTable, [&](TzbBaseTransaction* aTrans) {
              for (size_t i = 0; i < rows.size(); ++i) {
                std::vector<uint8_t> stale = KeyOf(fTable, bSet, rows[i]);
                EXPECT_TRUE(fTable->IndicesEngine()->Index(bSet)->InsertKey(aTrans, stale.data(), fRefs[i], nullptr));
              }
              return 0u;
            }),
            0u);
  ASSERT_EQ(KeyCount("BSet"), 40u);

  auto* task = zbCreateServerObject<TzbServerRebuildIndexTaskInfo>(ExclusiveCursor(), bSet);
  EXPECT_EQ(task->Execute(), 0u) << LastConvertedText();
  bool completed = false;
  TzbTaskStatus status;
  ASSERT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsRecsRead, 40u);
  TzbAbstractServerObject::FreeObject(task);
  EXPECT_EQ(KeyCount("BSet"), 0u);
}

class RebuildIndexThreadTest : public RebuildIndexTaskTest {};

TEST_F(RebuildIndexThreadTest, ARebuildGoesOnWhileTheClientKeepsCalling) {
  MakeTable(600);
  ASSERT_EQ(BuildTable("U", {}), 0u);
  TzbServerTableCursor* other = nullptr;
  ASSERT_EQ(OpenCursor(other, "U"), 0u);
  Fill(other->Table(), {{"u", 1, 1}, {"u", 2, 2}});
  EmptyIndex();

  auto* task = zbCreateServerObject<TSlicedRebuild>(ExclusiveCursor(), ByA());
  const std::shared_ptr<TzbEvent> finished = task->FinishedEvent();
  zbStartServerTask(task);
  // The client's calls go on in the same session meanwhile; none is refused.
  uint32_t calls = 0;
  bool done = false;
  while (!done) {
    uint32_t count = 0;
    ASSERT_EQ(other->GetRecordCount(count, false), 0u);
    ASSERT_EQ(count, 2u);
    ++calls;
    done = finished->WaitForQuietly(1) == 0;
  }
  EXPECT_GT(calls, 0u);
  bool completed = false;
  TzbTaskStatus status;
  ASSERT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsRecsWritten, 600u);
  TzbAbstractServerObject::FreeObject(task);
  FreeCursor(other);
  EXPECT_EQ(KeyCount(), 600u);
}

}  // namespace
