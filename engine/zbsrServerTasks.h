#pragma once
// Server tasks: long maintenance work (record counts, checksum verification,
// index rebuilds, restructures, recovery) that runs on a thread of its own
// while the client polls the task's status and may cancel it.
//
//   created (request thread, under the session's lock)
//      |  zbStartServerTask: a free-on-terminate TzbServerTaskThread
//      v
//   executing (stiExecuting; task thread) --MarkFinished--> finished
//      |   Cancel (any thread): 13062 at once; the work stops at its next
//      |   MakeSnapshot, and the task is finished once its thread has
//      |   undone it (at once for a task that was never started)
//      v
//   freed (by the client, the cursor or the session; waits while the task
//          executes on another thread, never for itself)
//
// Threads: GetStatus and Cancel come from request threads while Execute runs
// on the task thread; the status is guarded by stiPadlock, the two flags are
// atomics. Nothing of a task is touched by its thread after Execute returned:
// the task may be freed the moment stiExecuting clears.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllThread.h"

class TzbBaseFile;
class TzbServerDatabase;
class TzbServerRootTable;
class TzbServerTableCursor;

// The base of the engine's tasks. Owned by the session through its task
// list; its thread does not own it.
class TzbServerTaskInfo : public TzbSqlAbstractTaskInfo {
  ZB_CLASS(TzbServerTaskInfo, TzbSqlAbstractTaskInfo)

 public:
  // Create with zbCreateServerObject. aTotalRecords: the work expected
  // (records or blocks); the start time is now.
  TzbServerTaskInfo(TzbAbstractSession* aSession, uint32_t aTotalRecords, TzbThreadPriority aThreadPriority);
  ~TzbServerTaskInfo() override;
  // While the task executes on another thread: cancels it and waits until
  // it has left Execute.
  void BeforeDestruction() override;

  // A copy of the status; a task error also becomes the calling thread's
  // last converted exception, so that the reply carries its message.
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) override;
  // 13062 at once; a second call changes nothing. A started task reports
  // finished only when its thread is done, so that a client that sees it
  // finds the tables as the task left them.
  uint32_t Cancel() override;
  // On the task thread, before Execute.
  virtual void Init() {}
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;

  // Records progress: true (nothing stored) when the task was cancelled and
  // its work must stop. The calling thread's last converted exception
  // becomes the message when its code is aErrorCode.
  bool MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode);
  void MarkFinished();

  bool Cancelled() const noexcept { return stiCancelled.load(); }
  bool Executing() const noexcept { return stiExecuting.load(); }
  TzbThreadPriority ThreadPriority() const noexcept { return stiThreadPriority; }
  // The events a starter waits for; shared, so that a wait survives the
  // task being freed meanwhile (its session failing on the task thread).
  std::shared_ptr<TzbEvent> StartEvent() const noexcept { return stiStartEvt; }
  std::shared_ptr<TzbEvent> FinishedEvent() const noexcept { return stiFinishedEvt; }

  // aRead as a percentage of aTotal, within 32 bits; 0 for a total of 0,
  // at most 100.
  static uint8_t PercentDone(uint32_t aRead, uint32_t aTotal) noexcept;

 protected:
  // The frame of every Execute: executing (on this thread), start event.
  void stiBeginExecute();
  // MarkFinished, executing cleared, the finished event signalled: the
  // task may be gone afterwards.
  void stiEndExecute();

  TzbThreadPriority stiThreadPriority;
  TzbPadlock stiPadlock;
  TzbTaskStatus stiStatus;  // under stiPadlock
  std::atomic<bool> stiCancelled{false};
  // Set before the task's thread is made, before any client knows the task.
  std::atomic<bool> stiStarted{false};
  std::atomic<bool> stiExecuting{false};
  // The thread inside Execute, while stiExecuting.
  std::atomic<uint32_t> stiExecutingThread{0};
  std::shared_ptr<TzbEvent> stiStartEvt;
  // Signalled once the task's thread is done with the task and has let go
  // of every lock it took for it.
  std::shared_ptr<TzbEvent> stiFinishedEvt;

  friend void zbStartServerTask(TzbServerTaskInfo* aTask, uint32_t aWaitMs, bool aWaitForFinish);
};

// The thread of one task: frees itself when the task's Execute returned.
// Create with zbNew; it starts at once, at the task's priority, and must
// not be touched after creation.
class TzbServerTaskThread : public TzbInitThread {
  ZB_CLASS(TzbServerTaskThread, TzbInitThread)

 public:
  explicit TzbServerTaskThread(TzbServerTaskInfo* aTaskInfo);
  ~TzbServerTaskThread() override;

  // Task threads alive in the process (for an orderly end of tests and
  // shut-down).
  static int32_t LiveCount() noexcept;

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;

 private:
  TzbServerTaskInfo* sttTaskInfo;  // not owned; gone once Execute returned
};

// The start protocol: aTask was made under the session's lock, which the
// caller has released. Starts its thread and waits up to aWaitMs for the
// task's start (aWaitForFinish: its end) without error on a time-out. When
// the thread cannot be started, aTask is freed and the exception passes on.
void zbStartServerTask(TzbServerTaskInfo* aTask, uint32_t aWaitMs = 2000, bool aWaitForFinish = false);

// A result known at once: finished on creation, with aCount read and
// written; no thread.
class TzbServerDoNothingTaskInfo : public TzbServerTaskInfo {
  ZB_CLASS(TzbServerDoNothingTaskInfo, TzbServerTaskInfo)

 public:
  TzbServerDoNothingTaskInfo(TzbAbstractSession* aSession, uint32_t aCount);
  uint32_t Execute() override { return 0; }
};

// Counts a cursor's records on a task thread, holding the session's lock
// for the whole count (the session's other calls get 8455 meanwhile).
// Registers itself with the cursor, which frees it.
class TzbServerGetRecCountTaskInfo : public TzbServerTaskInfo {
  ZB_CLASS(TzbServerGetRecCountTaskInfo, TzbServerTaskInfo)

 public:
  // The cursor must have no task.
  TzbServerGetRecCountTaskInfo(TzbRecordCountOption aOption, uint32_t aRecordCount, TzbServerTableCursor* aCursor);
  ~TzbServerGetRecCountTaskInfo() override;
  uint32_t Execute() override;

 private:
  TzbServerDatabase* rciDatabase;
  TzbServerTableCursor* rciCursor;  // not owned
  TzbRecordCountOption rciOption;
};

// Folds every block of a table's files into a checksum and compares it
// with the checksum each file stores; a mismatch is 8961.
class TzbServerVerifyChecksumTaskInfo : public TzbServerTaskInfo {
  ZB_CLASS(TzbServerVerifyChecksumTaskInfo, TzbServerTaskInfo)

 public:
  // Takes aCursor over (freed with the task). aRaw: the stored block bytes
  // instead of the blocks' checksum cookies; aForceRecheck: also files
  // already verified.
  TzbServerVerifyChecksumTaskInfo(TzbServerTableCursor* aCursor, bool aRaw, bool aForceRecheck);
  ~TzbServerVerifyChecksumTaskInfo() override;
  uint32_t Execute() override;

 private:
  bool vctiRaw;
  bool vctiForceRecheck;
  TzbServerTableCursor* vctiCursor;  // owned
  TzbServerRootTable* vctiTable;
  std::vector<TzbBaseFile*> vctiFiles;
  TzbBaseFile* vctiFile = nullptr;
  uint32_t vctiError = 0;
  uint32_t vctiCount = 0;
  std::vector<uint8_t> vctiChecksum;
};
