// Server tasks: status and percentage, cancel, freeing a running task, the
// task thread, the asynchronous record count (also when the client drops
// during a long count) and the checksum verification of plain tables.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "dictionary/zbsdFilterEngineBase.h"
#include "engine/zbsrServerTasks.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"
#include <fstream>
#include "tests/engine/zbsrTableCursorTestSupport.h"

using namespace zbCursorTest;

namespace {

// Task threads free themselves just after their task ended: the tests wait
// for them before the engine goes.
void WaitForTaskThreads() {
  // The wait is bounded, so a thread that never ends gives a failed expectation below instead of a
  // hanging test run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (TzbServerTaskThread::LiveCount() != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(TzbServerTaskThread::LiveCount(), 0);
}

// GetStatus must itself answer 0 even when the task has failed: the task's own error comes back in
// tsErrorCode, which the callers check.
TzbTaskStatus StatusOf(TzbAbstractTaskInfo* aTask, bool* aCompleted = nullptr) {
  TzbTaskStatus status;
  bool completed = false;
  EXPECT_EQ(aTask->GetStatus(completed, status), 0u);
  if (aCompleted) *aCompleted = completed;
  return status;
}

// A task whose work goes on, step by step, until it is cancelled; it notes
// that Init ran on its thread before Execute, and when it has left.
class TEndlessTask : public TzbServerTaskInfo {
 public:
  explicit TEndlessTask(TzbAbstractSession* aSession) : TzbServerTaskInfo(aSession, 1000, zbThreadPriorityNormal) {}
  void Init() override { fInitThread = zbGetCurrentThreadId(); }
  uint32_t Execute() override {
    // Set before the task shows as executing, which the starter waits for.
    fExecuteThread = zbGetCurrentThreadId();
    stiBeginExecute();
    uint32_t step = 0;
    // MakeSnapshot answers true once the task is cancelled, and that is the only way out of the
    // loop. The modulo keeps the reported count below the total of 1000 given to the constructor:
    // step 1000 reports 0 again.
    while (!MakeSnapshot(step % 1000, 0, 0)) {
      ++step;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Set before the execution is shown as ended, so that whoever waits for that end finds the
    // flag already true.
    fLeft->store(true);
    stiEndExecute();
    return zbErr::UpdateAborted;
  }
  std::atomic<uint32_t> fInitThread{0};
  std::atomic<uint32_t> fExecuteThread{0};
  // Shared, because the tests look at the flag after the task has been freed: they copy the
  // pointer first and never go through the task again.
  std::shared_ptr<std::atomic<bool>> fLeft = std::make_shared<std::atomic<bool>>(false);
};

class ServerTaskStatusTest : public TEngineTest {};

TEST_F(ServerTaskStatusTest, PercentDoneStaysWithin32BitsAndAt100) {
  struct TCase {
    uint32_t Read, Total;
    uint8_t Percent;
  };
  // A total of 0 gives 0 percent whatever was read, and 200 of 100 is held at 100. 4000000000
  // times 100 would not fit in 32 bits, so that row fails if the product is simply taken in a
  // uint32_t. In the last row the huge read count makes the small total vanish, and the answer is
  // 0, not 100.
  const TCase cases[] = {
      {0, 0, 0},         {100, 0, 0},  {5, 10, 50},
      {20000000, 40000000, 50},        {16777216, 33554432, 50},
      {200, 100, 100},   {4000000000u, 4000000000u, 100}, {16777216, 100, 0},  // total shifted to 0
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TzbServerTaskInfo::PercentDone(c.Read, c.Total), c.Percent) << c.Read << " of " << c.Total;
}

TEST_F(ServerTaskStatusTest, ADoNothingTaskIsFinishedAtOnceWithItsCount) {
  // The task is never started: the count given at creation appears at once as total, read and
  // written.
  auto* task = zbCreateServerObject<TzbServerDoNothingTaskInfo>(fSession, 40000000);
  bool completed = false;
  const TzbTaskStatus status = StatusOf(task, &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsTotalRecs, 40000000u);
  EXPECT_EQ(status.tsRecsRead, 40000000u);
  EXPECT_EQ(status.tsRecsWritten, 40000000u);
  EXPECT_EQ(status.tsPercentDone, 100);
  EXPECT_EQ(status.tsErrorCode, 0u);
  TzbAbstractServerObject::FreeObject(task);

  // With nothing to do the percentage is 0, not 100, as in the row for 0 of 0 above.
  auto* empty = zbCreateServerObject<TzbServerDoNothingTaskInfo>(fSession, 0);
  EXPECT_EQ(StatusOf(empty).tsPercentDone, 0);
  TzbAbstractServerObject::FreeObject(empty);
}

TEST_F(ServerTaskStatusTest, CancelAbortsOnceAndStopsTheSnapshots) {
  auto* task = zbCreateServerObject<TEndlessTask>(fSession);
  // False means that the work may go on. The 20 recorded here is the value that must survive the
  // cancel.
  EXPECT_FALSE(task->MakeSnapshot(20, 10, 0));
  EXPECT_EQ(task->Cancel(), 0u);
  bool completed = false;
  TzbTaskStatus first = StatusOf(task, &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(first.tsErrorCode, 13062u);
  EXPECT_EQ(first.tsErrorMessage, "");
  // The reply carries the task's error.
  EXPECT_EQ(LastConvertedText(), "");
  uint32_t code = 0;
  std::string text;
  // GetStatus also leaves the task's code as the last converted exception, here with an empty
  // text.
  EzbBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 13062u);

  // A second cancel also succeeds but changes nothing: the snapshot time stays that of the first.
  EXPECT_EQ(task->Cancel(), 0u);
  // True tells the caller to stop, and the values passed are dropped: the status below still shows
  // 20 records read, not 30.
  EXPECT_TRUE(task->MakeSnapshot(30, 30, 0));
  const TzbTaskStatus second = StatusOf(task);
  EXPECT_EQ(second.tsSnapshotTime, first.tsSnapshotTime);
  EXPECT_EQ(second.tsRecsRead, 20u);
  EXPECT_EQ(second.tsErrorCode, 13062u);
  TzbAbstractServerObject::FreeObject(task);
}

TEST_F(ServerTaskStatusTest, ASnapshotTakesTheMessageOfItsOwnCodeOnly) {
  auto* task = zbCreateServerObject<TzbServerDoNothingTaskInfo>(fSession, 10);
  // The message is planted by hand. The snapshot takes it because both carry code 9729, and the
  // line break in it must be kept.
  EzbBaseException::SetLastConvertedException(9729, "Key violation.\nIndex: A");
  EXPECT_FALSE(task->MakeSnapshot(3, 2, 9729));
  EXPECT_EQ(StatusOf(task).tsErrorMessage, "Key violation.\nIndex: A");
  // Another code's message is not taken: the error gets its code's
  // standard text, so that no task error is without one.
  EzbBaseException::SetLastConvertedException(8961, "other");
  EXPECT_FALSE(task->MakeSnapshot(3, 2, 9729));
  EXPECT_EQ(StatusOf(task).tsErrorMessage, zbErrorCodeToText(9729));
  EXPECT_FALSE(StatusOf(task).tsErrorMessage.empty());
  // A snapshot without an error clears the text left by the one before.
  EXPECT_FALSE(task->MakeSnapshot(3, 2, 0));
  EXPECT_EQ(StatusOf(task).tsErrorMessage, "");
  TzbAbstractServerObject::FreeObject(task);
}

class ServerTaskThreadTest : public TEngineTest {
 protected:
  void TearDown() override {
    WaitForTaskThreads();
    TEngineTest::TearDown();
  }
};

TEST_F(ServerTaskThreadTest, FreeingARunningTaskCancelsItAndReturnsAfterItStopped) {
  auto* task = zbCreateServerObject<TEndlessTask>(fSession);
  // Copied before the free, as task must not be used afterwards.
  const std::shared_ptr<std::atomic<bool>> left = task->fLeft;
  zbStartServerTask(task);
  ASSERT_TRUE(task->Executing());
  // Both ids are noted by the task itself, so equality shows that Init ran on the executing
  // thread, and the next check that this is not the caller's thread.
  EXPECT_EQ(task->fInitThread.load(), task->fExecuteThread.load());
  EXPECT_NE(task->fExecuteThread.load(), zbGetCurrentThreadId());
  TzbAbstractServerObject::FreeObject(task);
  // Read without any wait: FreeObject may return only after Execute has left its loop. If it
  // returned earlier, this check would fail.
  EXPECT_TRUE(left->load());
}

TEST_F(ServerTaskThreadTest, TheSessionsCleanupCancelsAndFreesItsRunningTasks) {
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session), 0u);
  // The task belongs to the second session, so freeing that session has to stop it, with no cancel
  // or free of the task by the test.
  auto* task = zbCreateServerObject<TEndlessTask>(session);
  const std::shared_ptr<std::atomic<bool>> left = task->fLeft;
  zbStartServerTask(task);
  TzbAbstractServerObject::FreeObject(session);
  EXPECT_TRUE(left->load());
}

// --- Asynchronous counts ------------------------------------------------------------

class AsyncCountTest : public TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    // An ASSERT that fails in the base SetUp leaves only that function, so without this check the
    // set-up would go on with what is not there.
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u);
    ASSERT_EQ(OpenCursor(fCursor, "T"), 0u);
    ASSERT_EQ(fCursor->SwitchToIndex("ByA", -1, false), 0u);
    std::vector<TRow> rows;
    // A runs from 1 to 40 and B is A modulo 4, so B is 0 in 10 rows: 4, 8 and so on up to 40. The
    // counts expected below rest on this.
    for (int32_t i = 1; i <= 40; ++i) rows.push_back({"r", i, i % 4});
    Fill(fCursor->Table(), rows);
  }
  void TearDown() override {
    WaitForTaskThreads();
    TTableCursorTest::TearDown();
  }

  // Adds and activates a filter of aCallback with aCookie.
  void FilterBy(void* aCookie, TzbFilterCallback aCallback) {
    TzbCallbackFilterDescriptor descriptor(aCookie, aCallback);
    TzbFilterID id = 0;
    ASSERT_EQ(fCursor->FilterAddCustom(&descriptor, id), 0u);
    ASSERT_EQ(fCursor->FilterActivate(id), 0u);
  }
  // Lets records with B = 0 pass.
  void FilterBZero() { FilterBy(fCursor->Table(), PassBZero); }
  // A static function has no fixture to ask, so the cookie carries the table, which RowOf needs to
  // read the raw record.
  static bool PassBZero(void* aTable, PzbByteArray aRecord) {
    return RowOf(static_cast<TzbServerBaseTable*>(aTable), aRecord).B == 0;
  }

  uint32_t Count(TzbRecordCountOption aOption, TzbAbstractTaskInfo*& aTask) {
    return fCursor->GetRecordCountExAsync(aOption, aTask);
  }

  TzbServerTableCursor* fCursor = nullptr;
};

TEST_F(AsyncCountTest, CountsByOptionFinishedWhenTheCallReturns) {
  FilterBZero();
  struct TCase {
    TzbRecordCountOption Option;
    bool Ranged;
    uint32_t Count;
    bool CountingTask;
  };
  // The total counts ignore range and filter and stay at 40. The range from 10 to 20 includes both
  // ends and holds 11 keys, and of these 12, 16 and 20 have B = 0, which makes 3. CountingTask is
  // false where the number is given without a TzbServerGetRecCountTaskInfo.
  const TCase cases[] = {
      {rcoTotalRecordCount, false, 40, false},       {rcoTotalKeyCount, false, 40, false},
      {rcoRangedKeyCount, false, 40, true},          {rcoServerFilteredKeyCount, false, 10, true},
      {rcoClientFilteredKeyCount, false, 10, true},  {rcoRangedKeyCount, true, 11, true},
      {rcoServerFilteredKeyCount, true, 3, true},    {rcoTotalKeyCount, true, 40, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Option) + (c.Ranged ? " ranged" : ""));
    if (c.Ranged) {
      const std::vector<uint8_t> low = Record(fCursor->Table(), {"r", 10, 0});
      const std::vector<uint8_t> high = Record(fCursor->Table(), {"r", 20, 0});
      // Both ends are inclusive, which is why 11 keys are expected and not 9. The B of 0 in the
      // two records plays no part, as the index ByA holds only A.
      ASSERT_EQ(fCursor->RangeSet(1, 0, false, low.data(), true, 1, 0, false, high.data(), true), 0u);
    } else {
      ASSERT_EQ(fCursor->RangeReset(), 0u);
    }
    // The count leaves the cursor where it stood.
    ASSERT_EQ(fCursor->SetToBegin(), 0u);
    std::vector<uint8_t> buffer = Buffer(fCursor->Table());
    ASSERT_EQ(fCursor->RecordGetNext(zbltNoLock, buffer.data()), 0u);
    const TRow before = RowOf(fCursor->Table(), buffer.data());

    TzbAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(Count(c.Option, task), 0u);
    ASSERT_NE(task, nullptr);
    // Tells a real count from a total that needed none, which the status alone would not show.
    EXPECT_EQ(dynamic_cast<TzbServerGetRecCountTaskInfo*>(task) != nullptr, c.CountingTask);
    bool completed = false;
    const TzbTaskStatus status = StatusOf(task, &completed);
    // Checked with no wait in between: for a table this small the task has to be complete when the
    // call returns.
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsErrorCode, 0u);
    EXPECT_EQ(status.tsRecsRead, c.Count);

    // Reads the record the cursor stands on, without a move, and it must be the row noted before
    // the count.
    ASSERT_EQ(fCursor->RecordGet(zbltNoLock, buffer.data()), 0u);
    EXPECT_EQ(RowOf(fCursor->Table(), buffer.data()), before);
    TzbAbstractServerObject::FreeObject(task);
  }
}

TEST_F(AsyncCountTest, ASecondCountOfTheCursorReplacesTheFirst) {
  FilterBZero();
  TzbAbstractTaskInfo* first = nullptr;
  ASSERT_EQ(Count(rcoServerFilteredKeyCount, first), 0u);
  // Noted now, because the second count frees the first task and its pointer is of no use from
  // then on.
  const TzbBaseID firstID = first->GetRemoteID();
  TzbAbstractTaskInfo* second = nullptr;
  ASSERT_EQ(Count(rcoServerFilteredKeyCount, second), 0u);
  EXPECT_EQ(StatusOf(second).tsRecsRead, 10u);
  TzbServerObjectRef<TzbAbstractTaskInfo> lookup;
  // The old id must no longer lead to an object, which shows that the first task is gone and not
  // just set aside.
  EXPECT_NE(TzbAbstractServerObject::LookupByID(fSession->GetRemoteID(), firstID, lookup), 0u);
  // The cursor frees its count with itself.
  FreeCursor(fCursor);
}

// The count blocks in the filter of its first record until released.
struct TTaskGate {
  // Lock guards Entered and Released, and Changed reports both. The tests set Table before the
  // counting starts, and the gate must outlive the count, since the filter holds its address.
  std::mutex Lock;
  std::condition_variable Changed;
  bool Entered = false;
  bool Released = false;
  TzbServerBaseTable* Table = nullptr;
};

bool GatedPassBZero(void* aCookie, PzbByteArray aRecord) {
  auto& gate = *static_cast<TTaskGate*>(aCookie);
  std::unique_lock guard(gate.Lock);
  // Entered is never reset, so only the first record blocks and the later ones are judged at once.
  // The wait gives up the lock, which lets the test set Released, and its condition also covers a
  // release that came first.
  if (!gate.Entered) {
    gate.Entered = true;
    gate.Changed.notify_all();
    gate.Changed.wait(guard, [&] { return gate.Released; });
  }
  return zbCursorTest::TTableCursorTest::RowOf(gate.Table, aRecord).B == 0;
}

class AsyncCountThreadTest : public AsyncCountTest {};

TEST_F(AsyncCountThreadTest, TheSessionsOtherCallsAreRefusedWhileTheCountRuns) {
  TTaskGate gate;
  gate.Table = fCursor->Table();
  FilterBy(&gate, GatedPassBZero);
  TzbAbstractTaskInfo* task = nullptr;
  // Starts as an error, so that only a real answer of 0 from the request passes the check after
  // the join.
  uint32_t result = 1;
  // The call needs a thread of its own: the filter holds the count at its first record until this
  // thread opens the gate.
  std::thread request([&] { result = Count(rcoServerFilteredKeyCount, task); });
  {
    std::unique_lock guard(gate.Lock);
    // Once the filter has been entered the count is certainly running, so the call below cannot
    // slip in ahead of it.
    gate.Changed.wait(guard, [&] { return gate.Entered; });
  }
  uint32_t count = 0;
  // The call must be refused at once. If it waited for the count instead, it would wait for a gate
  // that only this thread can open.
  EXPECT_EQ(fCursor->GetRecordCount(count, false), zbErr::IllegalReentry);
  {
    std::lock_guard guard(gate.Lock);
    gate.Released = true;
  }
  gate.Changed.notify_all();
  // The request writes result and task by reference, so neither may be read before the join.
  request.join();
  ASSERT_EQ(result, 0u);
  // Polling needs no lock; the count is complete once the task finished.
  const std::shared_ptr<TzbEvent> finished = static_cast<TzbServerTaskInfo*>(task)->FinishedEvent();
  bool completed = false;
  TzbTaskStatus status = StatusOf(task, &completed);
  // The count may or may not have ended by now, so the wait is needed only in the second case, and
  // the status is then read again.
  if (!completed) {
    finished->WaitForQuietly(30000);
    status = StatusOf(task, &completed);
  }
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsRecsRead, 10u);
  // The same call that was refused above succeeds once the task thread is gone, and gives the 10
  // rows with B = 0.
  WaitForTaskThreads();
  EXPECT_EQ(fCursor->GetRecordCount(count, false), 0u);
  EXPECT_EQ(count, 10u);
}

TEST_F(AsyncCountThreadTest, AClientThatDropsDuringALongCountIsCleanedUpWithoutHanging) {
  TTaskGate gate;
  gate.Table = fCursor->Table();
  FilterBy(&gate, GatedPassBZero);
  TzbAbstractTaskInfo* task = nullptr;
  // Starts at 0 here, so that the 9990 expected below can only come from the call.
  uint32_t result = 0;
  std::thread request([&] { result = Count(rcoServerFilteredKeyCount, task); });
  {
    std::unique_lock guard(gate.Lock);
    gate.Changed.wait(guard, [&] { return gate.Entered; });
  }
  // The connection is lost: the count holds the session's lock, so the
  // clean-up is left to its last unlock, on the task thread, where it frees
  // the task, the cursor and the database.
  TzbAbstractSession::Failed(fSession, true);
  {
    std::lock_guard guard(gate.Lock);
    gate.Released = true;
  }
  gate.Changed.notify_all();
  request.join();
  // The caller gets the error and no task, as a pointer would lead to an object that the clean-up
  // frees.
  EXPECT_EQ(result, 9990u);
  EXPECT_EQ(task, nullptr);
  auto* lock = dynamic_cast<TzbSimpleLock*>(fSession->SharedLock());
  ASSERT_NE(lock, nullptr);
  // The clean-up runs on another thread, so its results can be checked only after this wait.
  EXPECT_TRUE(lock->WaitFailedCleanupDone(30000));
  EXPECT_TRUE(fSession->CleanedUp());
  WaitForTaskThreads();
  EXPECT_EQ(fEngine->CursorCount(), 0);
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
}

// --- Checksum verification -------------------------------------------------------------

class VerifyChecksumTaskTest : public TTableCursorTest {
 protected:
  void TearDown() override {
    WaitForTaskThreads();
    TTableCursorTest::TearDown();
  }
};

TEST_F(VerifyChecksumTaskTest, FilesWithoutChecksumsFinishAtOnceWithTheirBlocksCounted) {
  ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}}}), 0u);
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "T"), 0u);
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= 200; ++i) rows.push_back({"r", i, i});
  Fill(cursor->Table(), rows);
  uint32_t used = 0;
  // Sums the blocks of all files of the table, because the task reports one total over all of
  // them.
  for (const auto& file : cursor->Table()->Root()->Files()) used += file->fiUsedBlocks;
  ASSERT_GT(used, 1u);

  // The first true hands the cursor over to the task, which frees it, and the second asks for a
  // check even of files already verified.
  auto* task = zbCreateServerObject<TzbServerVerifyChecksumTaskInfo>(cursor, true, true);
  const std::shared_ptr<TzbEvent> finished = task->FinishedEvent();
  zbStartServerTask(task, 30000, true);
  bool completed = false;
  const TzbTaskStatus status = StatusOf(task, &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsTotalRecs, used);
  EXPECT_EQ(status.tsRecsRead, used);
  EXPECT_EQ(status.tsPercentDone, 100);
  TzbAbstractServerObject::FreeObject(task);  // frees the cursor too
}

// An engine that keeps a 4-byte checksum: each block adds a hash of its
// bytes (or cookie) and its number.
uint32_t FoldBytes(const uint8_t* aBytes, size_t aLength, uint32_t aRandomizer) {
  // Unsigned arithmetic wraps, which is wanted here. The number is mixed in last, so equal blocks
  // at different places add different values: a hash h gives h ^ 1 for block 1 and h ^ 2 for block
  // 2.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < aLength; ++i) hash = (hash ^ aBytes[i]) * 16777619u;
  return hash ^ aRandomizer;
}
// The checksum must hold at least 4 bytes. It is copied in and out because a byte vector need not
// be aligned for a uint32_t. As a wrapping sum, the result does not depend on the order of the
// blocks.
void AddTo(std::vector<uint8_t>& aChecksum, uint32_t aValue) {
  uint32_t sum = 0;
  std::memcpy(&sum, aChecksum.data(), 4);
  sum += aValue;
  std::memcpy(aChecksum.data(), &sum, 4);
}

class TChecksumEngine : public TzbUserBlowfishRC4EncryptionEngine {
  ZB_CLASS(TChecksumEngine, TzbUserBlowfishRC4EncryptionEngine)

 public:
  using TzbUserBlowfishRC4EncryptionEngine::TzbUserBlowfishRC4EncryptionEngine;
  // Must match the 4 bytes that AddTo reads and writes. The test finds the same value in
  // fiCheckSumSize.
  static uint32_t beeChecksumSize() { return 4; }
  static void beeAddChecksumForBlock(const void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer,
                                     std::vector<uint8_t>& aChecksum) {
    AddTo(aChecksum, FoldBytes(static_cast<const uint8_t*>(aBlock), aBlockLen, aRandomizer));
  }
  static void beeAddChecksumForCookie(const std::vector<uint8_t>& aCookie, uint32_t aRandomizer,
                                      std::vector<uint8_t>& aChecksum) {
    AddTo(aChecksum, FoldBytes(aCookie.data(), aCookie.size(), aRandomizer));
  }
};

// The raw checksum of a file's blocks 1 to aUsedBlocks - 1, read from disk.
std::vector<uint8_t> RawChecksumOnDisk(const std::string& aFileName, uint32_t aUsedBlocks, uint32_t aBlockBytes) {
  std::vector<uint8_t> checksum(4, 0);
  std::ifstream in(aFileName, std::ios::binary);
  std::vector<uint8_t> block(aBlockBytes);
  // Block 0 is left out. With 3 used blocks, blocks 1 and 2 are read, at one and two block lengths
  // into the file, each with its own number as randomizer.
  for (uint32_t n = 1; n < aUsedBlocks; ++n) {
    in.seekg(static_cast<std::streamoff>(n) * aBlockBytes);
    in.read(reinterpret_cast<char*>(block.data()), aBlockBytes);
    AddTo(checksum, FoldBytes(block.data(), block.size(), n));
  }
  return checksum;
}

TEST_F(VerifyChecksumTaskTest, ADamagedBlockGives8961AndLeavesTheFileUnverified) {
  zbSetEncryptionKeys(std::string(64, 'u'), std::string(64, 's'));
  TzbBaseEncryptionEngine::Register<TChecksumEngine>("zb1xDefault", false, 1);
  // The destructor takes back the registration and the keys even when an ASSERT leaves the test
  // early, so that later tests do not meet them.
  struct TCleanup {
    ~TCleanup() {
      TzbBaseEncryptionEngine::Unregister<TChecksumEngine>();
      zbClearEncryptionKeys();
    }
  } cleanup;
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 8, 0, false);
  dict.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
  dict.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
  ASSERT_EQ(fDb->Folder()->sfTableBuild(false, "Sealed", "pw", false, &dict, tsPersistent), 0u) << LastConvertedText();
  auto open = [&]() {
    TzbAbstractCursor* cursor = nullptr;
    EXPECT_EQ(fDb->CursorOpen(cursor, "Sealed", "pw", omReadWrite, smShared, 10000, false), 0u) << LastConvertedText();
    return static_cast<TzbServerTableCursor*>(cursor);
  };
  // Stays open for the whole test, so that file below remains valid and its verified mark lasts
  // from one check to the next.
  TzbServerTableCursor* keeper = open();
  std::vector<TRow> rows;
  for (int32_t i = 1; i <= 300; ++i) rows.push_back({"sealed", i, i});
  Fill(keeper->Table(), rows);
  TzbBaseFile* file = keeper->Table()->Root()->MainFile();
  ASSERT_EQ(file->fiCheckSumSize, 4u);
  ASSERT_GT(file->fiUsedBlocks, 2u);
  // The test itself sets the expected checksum, from the blocks as they are on disk now. The first
  // check must therefore pass, and a later change to the file must not.
  file->fiChecksum = RawChecksumOnDisk(file->fiName, file->fiUsedBlocks, file->fiBlockSizeBytes);

  auto verify = [&](bool aForceRecheck) {
    // Each check opens a cursor of its own, since the task frees the one it is given. The keeper
    // must not be passed here.
    auto* task = zbCreateServerObject<TzbServerVerifyChecksumTaskInfo>(open(), true, aForceRecheck);
    zbStartServerTask(task, 30000, true);
    const TzbTaskStatus status = StatusOf(task);
    EXPECT_TRUE(status.tsFinished);
    TzbAbstractServerObject::FreeObject(task);
    return status.tsErrorCode;
  };
  EXPECT_EQ(verify(true), 0u);
  EXPECT_TRUE(file->fiCheckSumVerified);

  // One byte of block 1 changes on disk.
  {
    std::fstream io(file->fiName, std::ios::binary | std::ios::in | std::ios::out);
    // Byte 100 of block 1: with blocks of 4096 bytes this would be offset 4196. Block 0 would be
    // no use, as the checksum set above leaves it out.
    io.seekg(file->fiBlockSizeBytes + 100);
    char byte = 0;
    io.read(&byte, 1);
    // An exclusive or with a value other than 0 changes the byte whatever it was.
    byte = static_cast<char>(byte ^ 0x5A);
    // The read moved the position on by one, and a file stream also needs a seek between reading
    // and writing.
    io.seekp(file->fiBlockSizeBytes + 100);
    io.write(&byte, 1);
  }
  // A file already verified is not read again unless asked.
  EXPECT_EQ(verify(false), 0u);
  EXPECT_EQ(verify(true), 8961u);
  // The failed check takes back the mark that the first one set.
  EXPECT_FALSE(file->fiCheckSumVerified);
  FreeCursor(keeper);
}

}  // namespace
