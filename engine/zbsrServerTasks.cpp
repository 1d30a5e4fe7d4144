#include "engine/zbsrServerTasks.h"

#include <chrono>
#include <thread>

#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllException.h"
#include "platform/zbRtl.h"
#include "platform/zbSystem.h"

namespace {

uint32_t TickCount32() noexcept { return static_cast<uint32_t>(zbGetTickCount64()); }

// What the destructor waits between looks at a task that still executes.
constexpr uint32_t kFreeWaitStepMs = 100;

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
    stiCancelled.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFreeWaitStepMs));
  }
  TzbSqlAbstractTaskInfo::BeforeDestruction();
}

uint8_t TzbServerTaskInfo::PercentDone(uint32_t aRead, uint32_t aTotal) noexcept {
  uint64_t percent;
  if (aRead < 0x1000000u) {
    percent = aTotal == 0 ? 0 : uint64_t{aRead} * 100 / aTotal;
  } else {
    // Both scaled down, as the product must stay within 32 bits.
    const uint32_t divisor = aTotal >> 7;
    percent = divisor == 0 ? 0 : uint64_t{(aRead >> 7) * 100u} / divisor;
  }
  return static_cast<uint8_t>(percent > 100 ? 100 : percent);
}

uint32_t TzbServerTaskInfo::GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) {
  try {
    {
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
  if (stiCancelled.exchange(true)) return 0;
  stiStatus.tsErrorCode = zbsrTaskErr::UpdateAborted;
  stiStatus.tsErrorMessage.clear();
  stiStatus.tsSnapshotTime = TickCount32();
  stiStatus.tsFinished = true;
  return 0;
}

bool TzbServerTaskInfo::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode) {
  uint32_t lastCode = 0;
  std::string lastText;
  EzbBaseException::GetLastConvertedException(lastCode, lastText);
  TzbPadlockHold guard(stiPadlock);
  if (stiCancelled.load()) return true;
  stiStatus.tsRecsRead = aRecordsRead;
  stiStatus.tsRecsWritten = aRecordsWritten;
  stiStatus.tsErrorCode = aErrorCode;
  stiStatus.tsErrorMessage = lastCode == aErrorCode ? lastText : std::string();
  stiStatus.tsSnapshotTime = TickCount32();
  stiStatus.tsPercentDone = PercentDone(aRecordsRead, stiStatus.tsTotalRecs);
  return false;
}

void TzbServerTaskInfo::MarkFinished() {
  {
    TzbPadlockHold guard(stiPadlock);
    stiStatus.tsFinished = true;
  }
  stiFinishedEvt->SignalEvent();
}

void TzbServerTaskInfo::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbSqlAbstractTaskInfo::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddBoolean("Cancelled", stiCancelled.load());
  aContainer->AddBoolean("Executing", stiExecuting.load());
}

void TzbServerTaskInfo::stiBeginExecute() {
  stiExecutingThread.store(zbGetCurrentThreadId());
  stiExecuting.store(true);
  stiStartEvt->SignalEvent();
}

void TzbServerTaskInfo::stiEndExecute() {
  MarkFinished();
  stiExecuting.store(false);
}

// ---------------------------------------------------------------------------
// TzbServerTaskThread

TzbServerTaskThread::TzbServerTaskThread(TzbServerTaskInfo* aTaskInfo)
    : TzbInitThread(aTaskInfo->ThreadPriority()), sttTaskInfo(aTaskInfo) {
  gLiveTaskThreads.fetch_add(1);
}

TzbServerTaskThread::~TzbServerTaskThread() { gLiveTaskThreads.fetch_sub(1); }

int32_t TzbServerTaskThread::LiveCount() noexcept { return gLiveTaskThreads.load(); }

void TzbServerTaskThread::DoBeforeExecute() { sttTaskInfo->Init(); }

void TzbServerTaskThread::InnerExecute() {
  // Started: from here on the thread frees itself when it ends.
  SetFreeOnTerminate(true);
  zbSetDeadline(0, false);
  zbHoldDeadline();
  struct TRelease {
    ~TRelease() { zbReleaseDeadline(); }
  } release;
  TzbServerTaskInfo* task = std::exchange(sttTaskInfo, nullptr);
  task->Execute();
}

void zbStartServerTask(TzbServerTaskInfo* aTask, uint32_t aWaitMs, bool aWaitForFinish) {
  const std::shared_ptr<TzbEvent> event = aWaitForFinish ? aTask->FinishedEvent() : aTask->StartEvent();
  try {
    zbNew<TzbServerTaskThread>(aTask);
  } catch (...) {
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
      rciOption(aOption) {}

TzbServerGetRecCountTaskInfo::~TzbServerGetRecCountTaskInfo() = default;

uint32_t TzbServerGetRecCountTaskInfo::Execute() {
  stiBeginExecute();
  MakeSnapshot(0, 0, asoNotSupported("TzbServerGetRecCountTaskInfo.Execute"));
  stiEndExecute();
  return 0;
}

// ---------------------------------------------------------------------------
// TzbServerVerifyChecksumTaskInfo

TzbServerVerifyChecksumTaskInfo::TzbServerVerifyChecksumTaskInfo(TzbServerTableCursor* aCursor, bool aRaw,
                                                                 bool aForceRecheck)
    : TzbServerTaskInfo(aCursor->Session(), 0, zbThreadPriorityNormal),
      vctiRaw(aRaw),
      vctiForceRecheck(aForceRecheck),
      vctiCursor(aCursor),
      vctiTable(nullptr) {}

TzbServerVerifyChecksumTaskInfo::~TzbServerVerifyChecksumTaskInfo() {
  TzbAbstractServerObject::FreeObject(vctiCursor);
}

uint32_t TzbServerVerifyChecksumTaskInfo::Execute() {
  stiBeginExecute();
  MakeSnapshot(0, 0, asoNotSupported("TzbServerVerifyChecksumTaskInfo.Execute"));
  stiEndExecute();
  return 0;
}

// ---------------------------------------------------------------------------

uint32_t zbRestructureTaskNotBuiltYet(TzbAbstractServerObject* aCaller, const char* aOperation) {
  return EzbBaseException::zbSetMessage(zbsdErr::NotSupported, "%s is not supported by %s",
                                        {aOperation, aCaller->ClassName()});
}
