#pragma once
// The explicit locks that cursors take on one table's content: a counted
// table read lock per cursor, one counted table write lock (re-entrant for
// its holder) and record locks, each held by one cursor. The container also
// remembers the one transaction that changed records of the table and has
// not ended; until it ends, every lock request of another transaction is
// refused. Every table object owns one container.
//
// A request that conflicts with another session waits in a FIFO until a
// release signals it or the calling thread's deadline (zbsrTimeoutHandling.h)
// leaves 5 ms or less; a conflict with the caller's own session, or a
// conditional request, never waits. The FIFO only orders wake-ups: a request
// that can be granted is granted at once, even while others wait.
//
// Compatibility (besides the bound transaction):
//   read    conflicts with any record lock (the caller's own included) and
//           with another cursor's write lock;
//   write   conflicts with another cursor's write lock, any other cursor's
//           read lock and any other cursor's record lock;
//   record  conflicts with another cursor's write lock, any read lock (the
//           caller's own included) and another cursor's lock on the record.
//
// Any thread may call. tlcGate guards every field and the waiting requests'
// links; it is never held while a request waits, and nothing but the
// cursors' and sessions' fields is read while it is held.

#include <atomic>
#include <cstdint>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/zbllSync.h"

class IzbExceptionDataContainer;
class TzbAbstractCursor;
class TzbBaseTransaction;
class TzbLockFailureReason;
class TzbTableLockContainer;

// The value names: "lrtRecordLock", ... and "lrGrantedNew", ...
const char* zbLockRequestTypeName(TzbLockRequestType aType) noexcept;
const char* zbLockResultName(TzbLockResult aResult) noexcept;
constexpr bool zbLockGranted(TzbLockResult aResult) noexcept { return aResult <= lrGrantedExisting; }

struct TzbCursorLock {
  TzbAbstractCursor* clCursor;
  int32_t clCount;  // how often the cursor took the read lock
};

struct TzbRecordLock {
  TzbAbstractCursor* rlCursor;
  int64_t rlRefNr;
};

// A Get call waiting for a conflict to go. It lives only during that call,
// on the calling thread; it is created, linked, unlinked and freed under its
// container's gate, and other threads only signal it (under the gate).
class TzbWaitingLockRequest : public TzbObject {
 public:
  // Appends the request at the FIFO's tail.
  TzbWaitingLockRequest(TzbTableLockContainer* aContainer, TzbLockRequestType aType, TzbAbstractCursor* aCursor,
                        int64_t aRefNr);
  // Unlinks the request from the FIFO.
  ~TzbWaitingLockRequest() override;

  void Signal() noexcept { wlrEvent.SignalEvent(); }
  // Outside the gate. Waits while the thread's deadline leaves more than
  // 5 ms; true when signalled, false at once without a deadline and when the
  // deadline passes or the thread is cancelled meanwhile.
  bool WaitFor() noexcept;
  void GetExceptionData(IzbExceptionDataContainer* aContainer);

  TzbTableLockContainer* wlrContainer;
  TzbLockRequestType wlrType;
  TzbAbstractCursor* wlrCursor;
  int64_t wlrRefNr;  // record requests only
  TzbWaitingLockRequest* wlrPrev = nullptr;
  TzbWaitingLockRequest* wlrNext = nullptr;

 private:
  TzbEvent wlrEvent;  // auto-reset, from the event pool
};

class TzbTableLockContainer : public TzbObject {
 public:
  TzbTableLockContainer() noexcept = default;
  // No request may be waiting any more.
  ~TzbTableLockContainer() override;

  // The Get operations never raise for a conflict: they answer it, and with
  // aReason (optional) explain a conflict that ended the call. aTrans is the
  // caller's transaction or nil.
  TzbLockResult GetReadLock(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor, bool aConditional,
                            TzbLockFailureReason* aReason);
  TzbLockResult GetWriteLock(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor, bool aConditional,
                             TzbLockFailureReason* aReason);
  TzbLockResult GetRecordLock(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor, int64_t aRefNr,
                              bool aConditional, TzbLockFailureReason* aReason);

  // True when the cursor held the lock; the count goes down by one.
  bool ReleaseReadLock(TzbAbstractCursor* aCursor);
  bool ReleaseWriteLock(TzbAbstractCursor* aCursor);
  // True when the cursor held the record's lock. With aTrans, the container
  // is first bound to it (found or not), unless its innermost level is
  // corrupted or deadlocked; another bound transaction is a program error.
  bool ReleaseRecordLock(TzbAbstractCursor* aCursor, int64_t aRefNr, TzbBaseTransaction* aTrans);
  // The cursor's read and write locks, whatever their counts.
  void ClearCursorLocks(TzbAbstractCursor* aCursor);
  void ClearRecordLocks(TzbAbstractCursor* aCursor);
  // Both; for a cursor that goes.
  void ClearAllLocks(TzbAbstractCursor* aCursor);
  // Unbinds aTrans when it is bound; at its commit or rollback.
  void EndTransaction(TzbBaseTransaction* aTrans);

  TzbLockPresent IsReadLocked(TzbAbstractCursor* aCursor);
  TzbLockPresent IsWriteLocked(TzbAbstractCursor* aCursor);
  TzbLockPresent IsRecordLocked(TzbAbstractCursor* aCursor, int64_t aRefNr);

  // "ActiveLocks" (table and record locks) and "WaitingLockRequest" (the
  // FIFO in order).
  void GetExceptionData(IzbExceptionDataContainer* aContainer);

 private:
  friend class TzbWaitingLockRequest;

  // One evaluation of a request under the gate: grants it or answers the
  // conflict, with the cursor in the way in aConflict (nil for none).
  TzbLockResult EvaluateRead(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor, TzbAbstractCursor*& aConflict);
  TzbLockResult EvaluateWrite(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor, TzbAbstractCursor*& aConflict);
  TzbLockResult EvaluateRecord(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor, int64_t aRefNr,
                               TzbAbstractCursor*& aConflict);
  TzbLockResult GetLock(TzbLockRequestType aType, TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor,
                        int64_t aRefNr, bool aConditional, TzbLockFailureReason* aReason);
  void WriteFailureReason(TzbLockRequestType aType, TzbLockResult aResult, TzbAbstractCursor* aCursor,
                          TzbAbstractCursor* aConflict, TzbLockFailureReason* aReason);
  // Index of aCursor's read lock, or where it would go (aFound false).
  size_t FindReadLock(TzbAbstractCursor* aCursor, bool& aFound) const noexcept;
  size_t FindRecordLock(int64_t aRefNr, bool& aFound) const noexcept;
  bool DropReadLock(TzbAbstractCursor* aCursor, bool aWhole) noexcept;
  bool DropWriteLock(TzbAbstractCursor* aCursor, bool aWhole) noexcept;
  bool DropRecordLocks(TzbAbstractCursor* aCursor) noexcept;
  void SignalHead() noexcept;

  TzbPadlock tlcGate;
  std::atomic<TzbBaseTransaction*> tlcTrans{nullptr};  // read once without the gate by EndTransaction
  TzbWaitingLockRequest* tlcWaitingHead = nullptr;
  TzbWaitingLockRequest* tlcWaitingTail = nullptr;
  int32_t tlcWriteLockPresent = 0;
  TzbAbstractCursor* tlcWriteLockCursor = nullptr;
  std::vector<TzbCursorLock> tlcReadLockList;    // by cursor identity, one entry per cursor
  std::vector<TzbRecordLock> tlcRecordLockList;  // by record reference, strictly ascending
};
