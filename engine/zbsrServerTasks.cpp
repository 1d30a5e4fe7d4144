/*
 * Runs long table work on threads of its own while other threads poll or cancel it.
 * zbStartServerTask marks a task started, creates its thread and waits on an event the task
 * shares; the thread calls Init, then Execute, which reports progress through MakeSnapshot. Status
 * passes between the threads under stiPadlock, and cancelling only sets a flag that the work looks
 * at between steps. A running task finishes in a fixed order: marked finished, executing flag
 * cleared, finished event signalled. Once that flag clears the task may be freed, so whatever is
 * needed later is copied out first.
 */
#include "engine/zbsrServerTasks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllException.h"
#include "platform/zbRtl.h"
#include "platform/zbSystem.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "foundation/zbllUtils.h"

namespace {

// Keeps the low 32 bits, so values wrap to 0. Take differences in unsigned arithmetic: from
// 4294967290 to 4 is 10 ticks.
uint32_t TickCount32() noexcept { return static_cast<uint32_t>(zbGetTickCount64()); }

// What the destructor waits between looks at a task that still executes.
constexpr uint32_t kFreeWaitStepMs = 100;

// Counts thread objects, not executing tasks: a thread still counts after its task has signalled
// the finished event, until the thread object itself is destroyed.
std::atomic<int32_t> gLiveTaskThreads{0};

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerTaskInfo

TzbServerTaskInfo::TzbServerTaskInfo(TzbAbstractSession* aSession, uint32_t aTotalRecords,
                                     TzbThreadPriority aThreadPriority)
    : TzbSqlAbstractTaskInfo(aSession),
      stiThreadPriority(aThreadPriority),
      stiStartEvt(std::make_shared<TzbEvent>()),
      stiFinishedEvt(std::make_shared<TzbEvent>()) {
  stiStatus.tsTotalRecs = aTotalRecords;
  stiStatus.tsStartTime = TickCount32();
}

TzbServerTaskInfo::~TzbServerTaskInfo() = default;

void TzbServerTaskInfo::BeforeDestruction() {
  // Before any destructor runs: the work may use what a derived task owns.
  // A task freed on its own thread (its session's clean-up, run by the
  // task's last unlock) has nothing to wait for.
  while (stiExecuting.load() && stiExecutingThread.load() != zbGetCurrentThreadId()) {
    // Sets the flag directly instead of calling Cancel, so the status gets no 13062 here. The work
    // sees the flag at its next check, and this loop notices the end up to one wait step later.
    stiCancelled.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFreeWaitStepMs));
  }
  TzbSqlAbstractTaskInfo::BeforeDestruction();
}

// Multiplies before dividing, so small totals keep their precision: 3 of 8 gives 37. The cap
// matters because a total is only an estimate and aRead can pass it.
uint8_t TzbServerTaskInfo::PercentDone(uint32_t aRead, uint32_t aTotal) noexcept {
  uint64_t percent;
  if (aRead < 0x1000000u) {
    percent = aTotal == 0 ? 0 : uint64_t{aRead} * 100 / aTotal;
  } else {
    // Both scaled down, as the product must stay within 32 bits.
    const uint32_t divisor = aTotal >> 7;
    // With aRead 3000000000 of 4000000000 the shifted values are 23437500 and 31250000; 2343750000
    // / 31250000 is 75. The largest aRead shifts to 33554431, whose product with 100 still fits in
    // 32 bits. A total below 128 shifts to 0 and would divide by zero, hence the test.
    percent = divisor == 0 ? 0 : uint64_t{(aRead >> 7) * 100u} / divisor;
  }
  return static_cast<uint8_t>(percent > 100 ? 100 : percent);
}

// The return value tells only whether the query worked; a failed task still answers 0 here and has
// its error in aStatus.
uint32_t TzbServerTaskInfo::GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) {
  try {
    {
      // The padlock covers just the copy. Code, message and counters therefore belong together,
      // and the rest works on the caller's copy without holding up the task thread.
      TzbPadlockHold guard(stiPadlock);
      aStatus = stiStatus;
    }
    aCompleted = aStatus.tsFinished;
    if (aStatus.tsErrorCode != 0)
      EzbBaseException::SetLastConvertedException(aStatus.tsErrorCode, aStatus.tsErrorMessage);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerTaskInfo::Cancel() {
  if (stiCancelled.load()) return 0;
  TzbPadlockHold guard(stiPadlock);
  // The test above is a shortcut without the padlock; this exchange decides. Of two callers that
  // both passed the shortcut, one gets false and writes the status, the other leaves it alone.
  if (stiCancelled.exchange(true)) return 0;
  stiStatus.tsErrorCode = zbErr::UpdateAborted;
  stiStatus.tsErrorMessage.clear();
  stiStatus.tsSnapshotTime = TickCount32();
  // A running task still holds its tables: its thread marks it finished.
  if (!stiStarted.load()) stiStatus.tsFinished = true;
  return 0;
}

bool TzbServerTaskInfo::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode) {
  // Read first, on the calling thread, because the last converted exception belongs to that
  // thread; any later conversion could replace it.
  uint32_t lastCode = 0;
  std::string lastText;
  EzbBaseException::GetLastConvertedException(lastCode, lastText);
  TzbPadlockHold guard(stiPadlock);
  // Tested under the padlock that Cancel also holds while it sets the flag and the error. A late
  // snapshot, even the final one with code 0, therefore cannot overwrite 13062.
  if (stiCancelled.load()) return true;
  stiStatus.tsRecsRead = aRecordsRead;
  stiStatus.tsRecsWritten = aRecordsWritten;
  stiStatus.tsErrorCode = aErrorCode;
  // An error always carries a text: its own, else the code's standard one.
  stiStatus.tsErrorMessage = lastCode == aErrorCode && !lastText.empty() ? lastText
                             : aErrorCode != 0                          ? zbErrorCodeToText(aErrorCode)
                                                                        : std::string();
  stiStatus.tsSnapshotTime = TickCount32();
  stiStatus.tsPercentDone = PercentDone(aRecordsRead, stiStatus.tsTotalRecs);
  return false;
}

void TzbServerTaskInfo::MarkFinished() {
  TzbPadlockHold guard(stiPadlock);
  stiStatus.tsFinished = true;
}

void TzbServerTaskInfo::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbSqlAbstractTaskInfo::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddBoolean("Cancelled", stiCancelled.load());
  aContainer->AddBoolean("Executing", stiExecuting.load());
}

void TzbServerTaskInfo::stiBeginExecute() {
  // Stored before the flag, so a thread that sees stiExecuting set also reads the id that
  // BeforeDestruction compares with its own.
  stiExecutingThread.store(zbGetCurrentThreadId());
  stiExecuting.store(true);
  stiStartEvt->SignalEvent();
}

void TzbServerTaskInfo::stiEndExecute() {
  MarkFinished();
  // The copy keeps the event alive: clearing the flag ends the wait in BeforeDestruction, and the
  // member may vanish with the task before the signal.
  const std::shared_ptr<TzbEvent> done = stiFinishedEvt;
  stiExecuting.store(false);
  // The task may be gone by now.
  done->SignalEvent();
}

// ---------------------------------------------------------------------------
// TzbServerTaskThread

TzbServerTaskThread::TzbServerTaskThread(TzbServerTaskInfo* aTaskInfo)
    : TzbInitThread(aTaskInfo->ThreadPriority()), sttTaskInfo(aTaskInfo) {
  gLiveTaskThreads.fetch_add(1);
}

TzbServerTaskThread::~TzbServerTaskThread() { gLiveTaskThreads.fetch_sub(1); }

int32_t TzbServerTaskThread::LiveCount() noexcept { return gLiveTaskThreads.load(); }

// sttTaskInfo is still set at this point; InnerExecute empties it.
void TzbServerTaskThread::DoBeforeExecute() { sttTaskInfo->Init(); }

void TzbServerTaskThread::InnerExecute() {
  // Started: from here on the thread frees itself when it ends.
  SetFreeOnTerminate(true);
  zbSetDeadline(0, false);
  zbHoldDeadline();
  struct TRelease {
    ~TRelease() { zbReleaseDeadline(); }
  } release;
  // The thread gives up its pointer before the work starts, as the task can be freed before
  // Execute has returned. The deadline hold is released by a destructor, so it also ends when
  // Execute throws, and it touches nothing of the task.
  TzbServerTaskInfo* task = std::exchange(sttTaskInfo, nullptr);
  task->Execute();
}

void zbStartServerTask(TzbServerTaskInfo* aTask, uint32_t aWaitMs, bool aWaitForFinish) {
  const std::shared_ptr<TzbEvent> event = aWaitForFinish ? aTask->FinishedEvent() : aTask->StartEvent();
  // Must precede the thread. A Cancel arriving before Execute begins would otherwise report the
  // task finished although its thread is still going to run.
  aTask->stiStarted.store(true);
  try {
    zbNew<TzbServerTaskThread>(aTask);
  } catch (...) {
    // No thread took the task over, and stiExecuting was never set, so freeing it does not wait.
    // The caller must not use aTask after the exception.
    TzbAbstractServerObject::FreeObject(aTask);
    throw;
  }
  // The task may already be gone; the event is shared.
  event->WaitForQuietly(aWaitMs);
}

// ---------------------------------------------------------------------------
// TzbServerDoNothingTaskInfo

TzbServerDoNothingTaskInfo::TzbServerDoNothingTaskInfo(TzbAbstractSession* aSession, uint32_t aCount)
    : TzbServerTaskInfo(aSession, aCount, zbThreadPriorityNormal) {
  // 250 of 250 reads as 100 percent, but 0 of 0 reads as 0, so completion shows in the finished
  // mark and not in the percentage.
  MakeSnapshot(aCount, aCount, 0);
  MarkFinished();
}

// ---------------------------------------------------------------------------
// TzbServerGetRecCountTaskInfo

TzbServerGetRecCountTaskInfo::TzbServerGetRecCountTaskInfo(TzbRecordCountOption aOption, uint32_t aRecordCount,
                                                           TzbServerTableCursor* aCursor)
    : TzbServerTaskInfo(aCursor->Session(), aRecordCount, zbThreadPriorityNormal),
      rciDatabase(static_cast<TzbServerDatabase*>(aCursor->Database())),
      rciCursor(aCursor),
      rciOption(aOption) {
  // A cursor holds one count task at a time; a second registration would drop the link to the
  // first.
  if (aCursor->stcCountTask()) zbAssertionFailure("zbsrServerTasks", __LINE__);
  aCursor->stcSetCountTask(this);
}

TzbServerGetRecCountTaskInfo::~TzbServerGetRecCountTaskInfo() {
  // Clears the link only if it still points here. The cursor is dereferenced, so it must outlive
  // the task.
  if (rciCursor->stcCountTask() == this) rciCursor->stcSetCountTask(nullptr);
}

// Does not use stiBeginExecute and stiEndExecute, because the session's lock has to be taken
// between the executing flag and the start event, and released between clearing that flag and the
// finished event.
uint32_t TzbServerGetRecCountTaskInfo::Execute() {
  uint32_t count = 0;
  uint32_t result = 0;
  // The task's own counted reference: the last unlock below may free the
  // session's objects, this task among them.
  const TzbIntf<IzbSimpleLock> lock(rciCursor->SharedLock());
  bool locked = false;
  stiExecutingThread.store(zbGetCurrentThreadId());
  stiExecuting.store(true);
  try {
    // The whole count holds the session's lock: the session's other calls
    // get 8455 meanwhile.
    if (lock) lock->Lock();
    // Also set when the cursor has no shared lock: the count then runs without one, and the unlock
    // below is skipped.
    locked = true;
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // Signalled after a failed lock too, so the starter does not sit out its whole wait.
  stiStartEvt->SignalEvent();
  if (locked) {
    zbSetDeadline(0, true);
    const uint32_t total = stiStatus.tsTotalRecs;  // constant after construction
    // Total 250 gives step 2, total 50 gives step 1; without the minimum, totals below 100 would
    // make the modulo divide by zero. A cancel is noticed at the next multiple of step.
    const uint32_t step = std::max<uint32_t>(1, total / 100);
    try {
      result = rciCursor->stcCountRecords(rciOption, count, [&](uint32_t aCount) {
        // A failure of the session cancels the count here.
        zbCheckDeadline();
        return aCount % step == 0 && MakeSnapshot(aCount, aCount, 0);
      });
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
  }
  // Stores the exact count, which the last step may have missed. After a cancel it stores nothing
  // and 13062 stays.
  MakeSnapshot(count, count, result);
  MarkFinished();
  const std::shared_ptr<TzbEvent> done = stiFinishedEvt;
  // From here on the client may free the task (that needs no session lock),
  // and the unlock may run the session's clean-up, which frees it on this
  // thread: nothing of the task is touched after the flag clears.
  stiExecuting.store(false);
  if (locked && lock) {
    try {
      // Unlock works on a copy, so the value returned stays the count's own. An exception from it
      // is dropped so that the finished event is still signalled.
      uint32_t unlockResult = result;
      lock->Unlock(unlockResult);
    } catch (...) {
    }
  }
  // A starter waiting for the count can use the session again.
  done->SignalEvent();
  return result;
}

// ---------------------------------------------------------------------------
// TzbServerVerifyChecksumTaskInfo

namespace {

uint32_t UsedBlocksOf(const std::vector<TzbBaseFile*>& aFiles) noexcept {
  // Summed in 64 bits and capped, since several large files together can exceed 32 bits.
  uint64_t total = 0;
  for (const TzbBaseFile* file : aFiles) total += file->fiUsedBlocks;
  return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

// The pointers are borrowed from the root table. A cursor without a table gives an empty list.
std::vector<TzbBaseFile*> FilesOf(TzbServerTableCursor* aCursor) {
  std::vector<TzbBaseFile*> files;
  if (TzbServerRootTable* root = aCursor->Table() ? aCursor->Table()->Root() : nullptr)
    for (const std::unique_ptr<TzbBaseFile>& file : root->Files())
      if (file) files.push_back(file.get());
  return files;
}

// What the block walk of one file needs.
struct TChecksumWalk {
  TzbEncryptionEngineClass Class;
  uint32_t UsedBlocks;
  uint32_t BlockBytes;
  std::vector<uint8_t>* Checksum;
  const std::atomic<bool>* Cancelled;
  bool Unreadable = false;
  // Carries an exception out of the block iteration, which is stopped normally; Execute rethrows
  // it afterwards.
  std::exception_ptr Error = nullptr;
};

// With UsedBlocks 5, blocks 1 to 4 are folded. A cancel leaves a partial checksum, which Execute
// does not compare.
TzbBlockIteratorResult FoldBlock(void* aCookie, TzbBlockNumber aBlockNumber, PzbBlock aBlock) {
  auto& walk = *static_cast<TChecksumWalk*>(aCookie);
  if (aBlockNumber >= walk.UsedBlocks || walk.Cancelled->load()) return birStop;
  if (aBlockNumber == 0) return birContinue;  // the header
  if (!aBlock) {
    walk.Unreadable = true;
    return birStop;
  }
  try {
    walk.Class->beeAddChecksumForBlock(aBlock, walk.BlockBytes, aBlockNumber, *walk.Checksum);
  } catch (...) {
    walk.Error = std::current_exception();
    return birStop;
  }
  return birContinue;
}

// Keeps the rules of FoldBlock but folds the block's cookie; aBlock is only tested for null.
TzbBlockIteratorResult FoldCookie(void* aCookie, TzbBlockNumber aBlockNumber, PzbBlock aBlock,
                                  const std::vector<uint8_t>& aBlockCookie) {
  auto& walk = *static_cast<TChecksumWalk*>(aCookie);
  if (aBlockNumber >= walk.UsedBlocks || walk.Cancelled->load()) return birStop;
  if (aBlockNumber == 0) return birContinue;
  if (!aBlock) {
    walk.Unreadable = true;
    return birStop;
  }
  try {
    walk.Class->beeAddChecksumForCookie(aBlockCookie, aBlockNumber, *walk.Checksum);
  } catch (...) {
    walk.Error = std::current_exception();
    return birStop;
  }
  return birContinue;
}

}  // namespace

// FilesOf runs twice because the base needs the block total before vctiFiles is built. If
// construction throws, the destructor does not run and the cursor stays with the caller.
TzbServerVerifyChecksumTaskInfo::TzbServerVerifyChecksumTaskInfo(TzbServerTableCursor* aCursor, bool aRaw,
                                                                 bool aForceRecheck)
    : TzbServerTaskInfo(aCursor->Session(), UsedBlocksOf(FilesOf(aCursor)), zbThreadPriorityNormal),
      vctiRaw(aRaw),
      vctiForceRecheck(aForceRecheck),
      vctiCursor(aCursor),
      vctiTable(aCursor->Table() ? aCursor->Table()->Root() : nullptr),
      vctiFiles(FilesOf(aCursor)) {}

TzbServerVerifyChecksumTaskInfo::~TzbServerVerifyChecksumTaskInfo() {
  try {
    TzbAbstractServerObject::FreeObject(vctiCursor);
  } catch (...) {
  }
}

uint32_t TzbServerVerifyChecksumTaskInfo::Execute() {
  stiBeginExecute();
  vctiCount = 0;
  vctiError = 0;
  zbSetDeadline(86400000, true);
  zbHoldDeadline();
  try {
    for (TzbBaseFile* file : vctiFiles) {
      vctiFile = file;
      vctiChecksum.assign(file->fiCheckSumSize, 0);
      // A file without a checksum has nothing to compare, and one already verified is read again
      // only on request.
      const bool skip = file->fiCheckSumSize == 0 || (file->fiCheckSumVerified && !vctiForceRecheck);
      TzbEncryptionEngineClass cls =
          skip ? nullptr : TzbBaseEncryptionEngine::FindEngineClass(file->fiEncryptionEngineName, file->fiForServer);
      if (!skip && cls) {
        TChecksumWalk walk{cls, file->fiUsedBlocks, file->fiBlockSizeBytes, &vctiChecksum, &stiCancelled};
        if (vctiRaw)
          file->IterateBlocksRaw(&walk, FoldBlock);
        else
          file->IterateBlockCookies(&walk, FoldCookie);
        if (walk.Error) std::rethrow_exception(walk.Error);
        // After a cancel the file keeps its earlier verified mark, as the fold may be incomplete.
        if (!stiCancelled.load()) {
          const bool verified = !walk.Unreadable && zbCompareByteArrays(vctiChecksum, file->fiChecksum) == 0;
          file->fiCheckSumVerified = verified;
          if (!verified)
            vctiError = EzbBaseException::zbSetMessage(zbErr::CorruptHeader, std::string());
        }
      } else if (!skip) {
        // A checksum without an engine class to fold it.
        file->fiCheckSumVerified = false;
        vctiError = EzbBaseException::zbSetMessage(zbErr::CorruptHeader, std::string());
      }
      // Skipped files count too, because the total includes them: with files of 300 and 100
      // blocks, progress is 75 percent after the first.
      vctiCount += file->fiUsedBlocks;
      // The first failure ends the run with later files unread; the snapshot after the loop
      // records it.
      if (stiCancelled.load() || vctiError != 0) break;
      MakeSnapshot(vctiCount, vctiCount, vctiError);
    }
  } catch (...) {
    vctiError = asoConvertException(std::current_exception());
  }
  vctiFile = nullptr;
  MakeSnapshot(vctiCount, vctiCount, vctiError);
  // Copied because stiEndExecute may let the task be freed.
  const uint32_t result = vctiError;
  stiEndExecute();
  zbReleaseDeadline();
  return result;
}
