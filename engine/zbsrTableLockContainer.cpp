/*
 * Decides under one gate whether a cursor gets a read, write or record lock, and keeps calls that
 * have to wait in a FIFO. GetLock runs one of the Evaluate methods, which either enters the lock
 * or reports the conflict; a call that may wait queues a request, sleeps outside the gate and
 * evaluates afresh when woken. The release and clear methods drop locks and signal the head of the
 * FIFO, and a request that leaves signals the next head, so a wake travels along the queue.
 * Releasing a record lock for a transaction can also bind the container to that transaction, which
 * turns new locks of others away until EndTransaction.
 */
#include "engine/zbsrTableLockContainer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrTimeoutHandling.h"
#include "engine/zbsrTypes.h"
#include "foundation/zbllException.h"
#include "platform/zbEvent.h"
#include "storage/zbsrBufferManager.h"

#define ZB_LOCK_CONTAINER_CHECK(aCondition) ((aCondition) ? (void)0 : zbAssertionFailure("zbsrTableLockContainer", __LINE__))

namespace {

// A wait leaves this much of the deadline, at least.
constexpr uint32_t kTableLockContainerMinimumWaitMs = 5;
// A waiting thread looks at its cancel flag this often.
constexpr uint32_t kCancelCheckMs = 50;
// The arrays grow by this many entries.
constexpr size_t kGrowBy = 4;

// std::less gives a total order even for pointers to unrelated objects, where a plain < does not
// guarantee one. The binary search in tlcReadLockList depends on it.
bool CursorBefore(const TzbAbstractCursor* a, const TzbAbstractCursor* b) noexcept {
  return std::less<const TzbAbstractCursor*>()(a, b);
}

// Null means the session is unknown: GetLock then cannot tell that a conflict is with the caller's
// own session, and WriteFailureReason reports an unknown session.
TzbAbstractSession* SessionOf(const TzbAbstractCursor* aCursor) noexcept {
  if (aCursor == nullptr || aCursor->Database() == nullptr) return nullptr;
  return aCursor->Database()->Session();
}

// The bound transaction's owner when it is a session.
TzbAbstractSession* TableLockContainerOwnerOf(const TzbBaseTransaction* aTrans) noexcept {
  return aTrans ? dynamic_cast<TzbAbstractSession*>(aTrans->OwningSession()) : nullptr;
}

// aEntry must not refer to an element of aList, because the reserve may move the elements before
// the insert reads it.
template <class T>
void InsertAt(std::vector<T>& aList, size_t aIndex, const T& aEntry) {
  // Reserving first replaces the vector's own growth: a full list of 4 entries asks for room for
  // 8, a full list of 8 for 12.
  if (aList.size() == aList.capacity()) aList.reserve(aList.capacity() + kGrowBy);
  aList.insert(aList.begin() + static_cast<std::ptrdiff_t>(aIndex), aEntry);
}

}  // namespace

const char* zbLockRequestTypeName(TzbLockRequestType aType) noexcept {
  static const char* const kNames[] = {"lrtRecordLock", "lrtReadLock", "lrtWriteLock"};
  // The value is the index, so the names must stay in the order of the enumerators; a value past
  // the last one gives an empty string.
  return aType <= lrtWriteLock ? kNames[aType] : "";
}

const char* zbLockResultName(TzbLockResult aResult) noexcept {
  static const char* const kNames[] = {"lrGrantedNew",
                                       "lrGrantedExisting",
                                       "lrConflictUnknown",
                                       "lrConflictCursorWriteLock",
                                       "lrConflictCursorReadLockSingle",
                                       "lrConflictCursorReadLockMultiple",
                                       "lrConflictCursorRecordLockSingle",
                                       "lrConflictCursorRecordLockMultiple",
                                       "lrConflictTransaction"};
  return aResult <= lrConflictTransaction ? kNames[aResult] : "";
}

// ---------------------------------------------------------------------------
// TzbWaitingLockRequest

TzbWaitingLockRequest::TzbWaitingLockRequest(TzbTableLockContainer* aContainer, TzbLockRequestType aType,
                                             TzbAbstractCursor* aCursor, int64_t aRefNr)
    : wlrContainer(aContainer), wlrType(aType), wlrCursor(aCursor), wlrRefNr(aRefNr) {
  // The new request goes to the tail. The links have no guard of their own, so the request is made
  // with the container's gate held, as GetLock does.
  wlrPrev = aContainer->tlcWaitingTail;
  if (wlrPrev) {
    wlrPrev->wlrNext = this;
  } else {
    aContainer->tlcWaitingHead = this;
  }
  aContainer->tlcWaitingTail = this;
  wlrLinked = true;
}

TzbWaitingLockRequest::~TzbWaitingLockRequest() {
  // Covers a request that is destroyed while still queued, for instance when a check in Unlink
  // raises. The unchecked form is used so that no check can raise out of a destructor.
  if (wlrLinked) Unlink(false);
}

// The gate must be held. A missing neighbour means the request is at that end of the FIFO, so the
// container's head or tail is changed in place of the neighbour's pointer.
void TzbWaitingLockRequest::Unlink(bool aChecked) {
  TzbTableLockContainer* c = wlrContainer;
  if (aChecked) {
    // Both checks come before the first change, so a failure leaves the list as it was found.
    ZB_LOCK_CONTAINER_CHECK(wlrPrev ? wlrPrev->wlrNext == this : c->tlcWaitingHead == this);
    ZB_LOCK_CONTAINER_CHECK(wlrNext ? wlrNext->wlrPrev == this : c->tlcWaitingTail == this);
  }
  (wlrPrev ? wlrPrev->wlrNext : c->tlcWaitingHead) = wlrNext;
  (wlrNext ? wlrNext->wlrPrev : c->tlcWaitingTail) = wlrPrev;
  wlrPrev = wlrNext = nullptr;
  // Keeps the destructor from unlinking a second time, which would overwrite the head and tail
  // with null.
  wlrLinked = false;
}

// True means only that the request was signalled, not that the lock is granted: GetLock has to
// evaluate again. Runs without the gate, since otherwise no other thread could release the lock
// waited for.
bool TzbWaitingLockRequest::WaitFor() noexcept {
  try {
    // In slices, so that a cancellation ends the wait too.
    for (;;) {
      const uint32_t left = zbGetRemainingTime();  // 0: no deadline; 1: passed or cancelled
      // The 0 for no deadline also falls under this limit, so a thread without a deadline does not
      // sleep here at all; GetLock makes one more pass and returns.
      if (left <= kTableLockContainerMinimumWaitMs) return false;
      // With 120 ms left the slices are 50, 50 and about 20 ms; the remaining time is read anew
      // before each one, which is where a cancellation shows up.
      if (wlrEvent.WaitForQuietly(std::min(left, kCancelCheckMs)) == zbWaitObject0) return true;
    }
  } catch (...) {
    // An exception counts as an ended wait, so the caller still makes its last pass and takes the
    // request out of the FIFO.
    return false;
  }
}

void TzbWaitingLockRequest::GetExceptionData(IzbExceptionDataContainer* aContainer) {
  aContainer->AddString("Type", zbLockRequestTypeName(wlrType));
  aContainer->AddObject("Cursor", static_cast<TObject*>(wlrCursor), 0);
  // The table lock calls pass a RefNr of 0 that has no meaning, so it is left out for them.
  if (wlrType == lrtRecordLock) aContainer->AddInteger("RefNr", wlrRefNr);
}

// ---------------------------------------------------------------------------
// TzbTableLockContainer

TzbTableLockContainer::~TzbTableLockContainer() = default;

// When the cursor is not found, the result is the position at which inserting it keeps the list
// sorted; EvaluateRead uses it for that. The gate must be held, and the index holds only until the
// list changes.
size_t TzbTableLockContainer::FindReadLock(TzbAbstractCursor* aCursor, bool& aFound) const noexcept {
  auto it = std::lower_bound(tlcReadLockList.begin(), tlcReadLockList.end(), aCursor,
                             [](const TzbCursorLock& aLock, TzbAbstractCursor* aKey) {
                               return CursorBefore(aLock.clCursor, aKey);
                             });
  aFound = it != tlcReadLockList.end() && it->clCursor == aCursor;
  return static_cast<size_t>(it - tlcReadLockList.begin());
}

// Each RefNr has at most one entry, whichever cursor owns it. With RefNrs 3, 7 and 9, a search for
// 8 gives index 2 and not found, and an insert there yields 3, 7, 8, 9.
size_t TzbTableLockContainer::FindRecordLock(int64_t aRefNr, bool& aFound) const noexcept {
  auto it = std::lower_bound(tlcRecordLockList.begin(), tlcRecordLockList.end(), aRefNr,
                             [](const TzbRecordLock& aLock, int64_t aKey) { return aLock.rlRefNr < aKey; });
  aFound = it != tlcRecordLockList.end() && it->rlRefNr == aRefNr;
  return static_cast<size_t>(it - tlcRecordLockList.begin());
}

// Any record lock blocks a read lock, even one held by aCursor itself, while its own write lock
// does not. On a grant the lock is already entered on return; on a conflict nothing has changed.
// aConflict stays unset for lrConflictTransaction, as no cursor is to blame.
TzbLockResult TzbTableLockContainer::EvaluateRead(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor,
                                                  TzbAbstractCursor*& aConflict) {
  // A relaxed load is enough because the gate orders the accesses; only the early look in
  // EndTransaction happens outside it.
  TzbBaseTransaction* bound = tlcTrans.load(std::memory_order_relaxed);
  if (bound && bound != aTrans) return lrConflictTransaction;
  if (!tlcRecordLockList.empty()) {
    aConflict = tlcRecordLockList.front().rlCursor;
    return tlcRecordLockList.size() == 1 ? lrConflictCursorRecordLockSingle : lrConflictCursorRecordLockMultiple;
  }
  if (tlcWriteLockPresent > 0 && tlcWriteLockCursor != aCursor) {
    aConflict = tlcWriteLockCursor;
    return lrConflictCursorWriteLock;
  }
  bool found = false;
  const size_t index = FindReadLock(aCursor, found);
  if (found) {
    // Read locks are counted per cursor: a second grant raises the count to 2, and two calls of
    // ReleaseReadLock are needed before the entry goes.
    ++tlcReadLockList[index].clCount;
    return lrGrantedExisting;
  }
  InsertAt(tlcReadLockList, index, TzbCursorLock{aCursor, 1});
  return lrGrantedNew;
}

// Grants only when no other cursor holds a read, write or record lock. The cursor's own read and
// record locks do not stand in the way and stay in their lists beside the write lock.
TzbLockResult TzbTableLockContainer::EvaluateWrite(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor,
                                                   TzbAbstractCursor*& aConflict) {
  TzbBaseTransaction* bound = tlcTrans.load(std::memory_order_relaxed);
  if (bound && bound != aTrans) return lrConflictTransaction;
  if (tlcWriteLockPresent > 0) {
    if (tlcWriteLockCursor == aCursor) {
      // A nested grant only counts. After three grants the count is 3, and the third
      // ReleaseWriteLock is the one that frees the lock.
      ++tlcWriteLockPresent;
      return lrGrantedExisting;
    }
    aConflict = tlcWriteLockCursor;
    return lrConflictCursorWriteLock;
  }
  // The other cursors in the way, from the last entry back: the first gives
  // the single form, a second cursor the multiple one.
  auto scan = [&](auto& aList, auto aCursorOf, TzbLockResult aSingle, TzbLockResult aMultiple,
                  TzbLockResult& aResult) {
    TzbAbstractCursor* first = nullptr;
    for (auto it = aList.rbegin(); it != aList.rend(); ++it) {
      TzbAbstractCursor* other = aCursorOf(*it);
      // Several entries of one other cursor count as one conflict. With record locks of B, B and A
      // and requester A, the result is the single form with B; an entry of C as well would make it
      // the multiple form.
      if (other == aCursor || other == first) continue;
      aConflict = other;
      if (first) {
        aResult = aMultiple;
        return true;
      }
      first = other;
      aResult = aSingle;
    }
    return first != nullptr;
  };
  TzbLockResult result = lrGrantedNew;
  // Past this test a lone reader is known to be another cursor, which is why the size check
  // further down can report it without comparing.
  if (tlcReadLockList.empty() || (tlcReadLockList.size() == 1 && tlcReadLockList.front().clCursor == aCursor)) {
    if (scan(tlcRecordLockList, [](const TzbRecordLock& aLock) { return aLock.rlCursor; },
             lrConflictCursorRecordLockSingle, lrConflictCursorRecordLockMultiple, result))
      return result;
    tlcWriteLockPresent = 1;
    tlcWriteLockCursor = aCursor;
    return lrGrantedNew;
  }
  if (tlcReadLockList.size() == 1) {
    aConflict = tlcReadLockList.front().clCursor;
    return lrConflictCursorReadLockSingle;
  }
  // At least two entries with different cursors are in the list here, so the scan always finds
  // another cursor. Were that not so, result would stay lrGrantedNew without a write lock having
  // been entered.
  scan(tlcReadLockList, [](const TzbCursorLock& aLock) { return aLock.clCursor; }, lrConflictCursorReadLockSingle,
       lrConflictCursorReadLockMultiple, result);
  return result;
}

// A read lock blocks a record lock even when aCursor itself holds it; its own write lock does not.
// Record locks conflict only on the same RefNr, so different cursors can hold different records at
// once.
TzbLockResult TzbTableLockContainer::EvaluateRecord(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor,
                                                    int64_t aRefNr, TzbAbstractCursor*& aConflict) {
  if (tlcWriteLockPresent > 0 && tlcWriteLockCursor != aCursor) {
    aConflict = tlcWriteLockCursor;
    return lrConflictCursorWriteLock;
  }
  if (!tlcReadLockList.empty()) {
    aConflict = tlcReadLockList.front().clCursor;
    return tlcReadLockList.size() == 1 ? lrConflictCursorReadLockSingle : lrConflictCursorReadLockMultiple;
  }
  bool found = false;
  const size_t index = FindRecordLock(aRefNr, found);
  if (found) {
    // Record locks are not counted: asking again adds nothing, and a single ReleaseRecordLock
    // frees the record however often it was granted. This also comes before the test of the bound
    // transaction, so a lock already held is confirmed even when another transaction is bound.
    if (tlcRecordLockList[index].rlCursor == aCursor) return lrGrantedExisting;
    aConflict = tlcRecordLockList[index].rlCursor;
    return lrConflictCursorRecordLockSingle;
  }
  TzbBaseTransaction* bound = tlcTrans.load(std::memory_order_relaxed);
  if (bound && bound != aTrans) return lrConflictTransaction;
  InsertAt(tlcRecordLockList, index, TzbRecordLock{aCursor, aRefNr});
  // The neighbours must be strictly smaller and larger, because FindRecordLock relies on ascending
  // RefNrs without duplicates.
  ZB_LOCK_CONTAINER_CHECK((index == 0 || tlcRecordLockList[index - 1].rlRefNr < aRefNr) &&
           (index + 1 == tlcRecordLockList.size() || aRefNr < tlcRecordLockList[index + 1].rlRefNr));
  return lrGrantedNew;
}

// Each pass evaluates the request under the gate; a conflict that may wait
// puts the call into the FIFO and waits outside the gate for a release, its
// deadline or a cancellation (after which one more pass ends the call).
//
// A request that waited signals the new head of the FIFO whenever it leaves
// it, granted or not: a release signals only the head, and a head that
// leaves on its deadline, on its own session or on a lock it already held
// would otherwise leave the next waiter asleep beside a free lock. Results
// are the same either way.
TzbLockResult TzbTableLockContainer::GetLock(TzbLockRequestType aType, TzbBaseTransaction* aTrans,
                                             TzbAbstractCursor* aCursor, int64_t aRefNr, bool aConditional,
                                             TzbLockFailureReason* aReason) {
  TzbWaitingLockRequest* waiting = nullptr;
  // A conditional request starts out as if its wait had already ended, so it gets exactly one pass
  // and never enters the FIFO.
  bool stop = aConditional;
  TzbLockResult result;
  for (;;) {
    {
      TzbPadlockHold gate(tlcGate);
      try {
        TzbAbstractCursor* conflict = nullptr;
        switch (aType) {
          case lrtReadLock: result = EvaluateRead(aTrans, aCursor, conflict); break;
          case lrtWriteLock: result = EvaluateWrite(aTrans, aCursor, conflict); break;
          default: result = EvaluateRecord(aTrans, aCursor, aRefNr, conflict); break;
        }
        const bool granted = zbLockGranted(result);
        if (!granted) {
          // A conflict within one session ends the call at once, as the waiting thread would be
          // the one expected to release. For example, a cursor that holds a read lock and asks for
          // a record lock conflicts with itself and gets the failure without waiting.
          TzbAbstractSession* own = SessionOf(aCursor);
          TzbAbstractSession* other = result == lrConflictTransaction
                                          ? TableLockContainerOwnerOf(tlcTrans.load(std::memory_order_relaxed))
                                          : SessionOf(conflict);
          // The test of own matters: two unknown sessions are both null and must not pass for the
          // same one.
          if (own && other == own) stop = true;
        }
        if (granted || stop) {
          // Frees the request before the reason is written. FreeRequest clears waiting, so the
          // handler below does not free it twice if writing the reason raises.
          if (waiting) FreeRequest(waiting);
          if (!granted && aReason) WriteFailureReason(aType, result, aCursor, conflict, aReason);
        } else if (!waiting) {
          // The request is queued under the same hold of the gate as the evaluation that failed. A
          // release that follows therefore finds it in the FIFO, and its signal is not lost
          // between the check and the wait.
          waiting = zbNew<TzbWaitingLockRequest>(this, aType, aCursor, aRefNr);
        } else if (aType == lrtRecordLock && waiting->wlrNext) {
          // Still blocked: requests for other records behind it need not be.
          waiting->wlrNext->Signal();
        }
      } catch (...) {
        if (waiting) FreeRequest(waiting);
        throw;
      }
    }
    // No request is left exactly when the call was granted or told to stop; as long as one is
    // queued, the loop goes on.
    if (!waiting) return result;
    // A timeout does not return directly: the last pass may still find the lock free, and
    // otherwise it removes the request and writes the reason.
    if (!waiting->WaitFor()) stop = true;
  }
}

TzbLockResult TzbTableLockContainer::GetReadLock(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor,
                                                 bool aConditional, TzbLockFailureReason* aReason) {
  // The RefNr of 0 is a filler; only the record branch of GetLock evaluates it.
  return GetLock(lrtReadLock, aTrans, aCursor, 0, aConditional, aReason);
}

TzbLockResult TzbTableLockContainer::GetWriteLock(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor,
                                                  bool aConditional, TzbLockFailureReason* aReason) {
  return GetLock(lrtWriteLock, aTrans, aCursor, 0, aConditional, aReason);
}

TzbLockResult TzbTableLockContainer::GetRecordLock(TzbBaseTransaction* aTrans, TzbAbstractCursor* aCursor,
                                                   int64_t aRefNr, bool aConditional, TzbLockFailureReason* aReason) {
  return GetLock(lrtRecordLock, aTrans, aCursor, aRefNr, aConditional, aReason);
}

void TzbTableLockContainer::WriteFailureReason(TzbLockRequestType aType, TzbLockResult aResult,
                                               TzbAbstractCursor* aCursor, TzbAbstractCursor* aConflict,
                                               TzbLockFailureReason* aReason) {
  // Runs while GetLock still holds the gate, so the conflicting lock is in place and the bound
  // transaction cannot change while they are described. Whatever aReason held before is discarded.
  aReason->Clear();
  const bool multiple = aResult == lrConflictCursorReadLockMultiple || aResult == lrConflictCursorRecordLockMultiple;
  const std::string conflictKind = zbLockConflictNames[zbLockResultConflictIndex[aResult]];
  aReason->Add(std::string("The requested content ") + zbLockRequestTypeNames[aType] +
               " could not be granted due to " +
               (multiple ? "multiple " + conflictKind + " conflicts." : "a " + conflictKind + " conflict.") +
               zbExceptionDataMarker("LockError.Type", "content") +
               zbExceptionDataMarker("LockError.Request", zbLockRequestTypeName(aType)) +
               zbExceptionDataMarker("LockError.Result", zbLockResultName(aResult)));
  aReason->Add("");
  // A transaction conflict names no cursor, so the session comes from the owner of the bound
  // transaction instead.
  TzbAbstractSession* session =
      aResult == lrConflictTransaction ? TableLockContainerOwnerOf(tlcTrans.load(std::memory_order_relaxed)) : SessionOf(aConflict);
  if (session == nullptr) {
    aReason->Add("The conflict occurred with an unknown session." +
                 zbExceptionDataMarker("LockError.UnknownSession", "1"));
  } else if (session == SessionOf(aCursor)) {
    aReason->Add(zbExceptionDataMarker("LockError.SameSession", "1"));
    // The caller gets a flag here rather than user details, which are added only for a different
    // session.
    aReason->SameSession = true;
  } else {
    aReason->Add("The conflict occurred with the following session:");
    session->GetUserInfo(*aReason);
  }
}

// The caller's pointer is null afterwards, even when a check in Unlink raises; the request itself
// is then destroyed through its unchecked destructor path. The gate must be held.
void TzbTableLockContainer::FreeRequest(TzbWaitingLockRequest*& aRequest) {
  std::unique_ptr<TzbWaitingLockRequest> request(std::exchange(aRequest, nullptr));
  request->Unlink(true);
  request.reset();
  // Comes after the unlinking so that the signal reaches the request that is now first. If the
  // freed one was not the head, the head merely wakes and evaluates once more.
  SignalHead();
}

// A signal is only a prompt to try again, so a needless one costs a pass but cannot grant a lock
// wrongly. The gate must be held, or the head could be freed while it is being signalled.
void TzbTableLockContainer::SignalHead() noexcept {
  if (tlcWaitingHead) tlcWaitingHead->Signal();
}

// True only when the entry is gone, which is the moment waiters may profit. With a count of 2 and
// aWhole false, the first call leaves 1 and returns false, the second erases the entry and returns
// true; aWhole drops any count at once.
bool TzbTableLockContainer::DropReadLock(TzbAbstractCursor* aCursor, bool aWhole) noexcept {
  bool found = false;
  const size_t index = FindReadLock(aCursor, found);
  if (!found) return false;
  if (!aWhole && --tlcReadLockList[index].clCount > 0) return false;
  tlcReadLockList.erase(tlcReadLockList.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

bool TzbTableLockContainer::DropWriteLock(TzbAbstractCursor* aCursor, bool aWhole) noexcept {
  if (tlcWriteLockPresent <= 0 || tlcWriteLockCursor != aCursor) return false;
  // With aWhole set the count is not decremented but goes straight to the reset below, which also
  // clears the cursor so that no pointer to it stays behind.
  if (!aWhole && --tlcWriteLockPresent > 0) return false;
  tlcWriteLockPresent = 0;
  tlcWriteLockCursor = nullptr;
  return true;
}

bool TzbTableLockContainer::DropRecordLocks(TzbAbstractCursor* aCursor) noexcept {
  // remove_if keeps the remaining entries in their order, so the list stays sorted by RefNr. All
  // entries have to be visited, since the order says nothing about cursors.
  const auto kept = std::remove_if(tlcRecordLockList.begin(), tlcRecordLockList.end(),
                                   [aCursor](const TzbRecordLock& aLock) { return aLock.rlCursor == aCursor; });
  if (kept == tlcRecordLockList.end()) return false;
  tlcRecordLockList.erase(kept, tlcRecordLockList.end());
  return true;
}

// The result tells whether the cursor held a read lock, not whether it is now free: releasing one
// of two counts returns true but signals nobody.
bool TzbTableLockContainer::ReleaseReadLock(TzbAbstractCursor* aCursor) {
  TzbPadlockHold gate(tlcGate);
  bool found = false;
  FindReadLock(aCursor, found);
  if (found && DropReadLock(aCursor, false)) SignalHead();
  return found;
}

bool TzbTableLockContainer::ReleaseWriteLock(TzbAbstractCursor* aCursor) {
  TzbPadlockHold gate(tlcGate);
  // Taken before the drop, because DropWriteLock clears the cursor that this compares with.
  const bool held = tlcWriteLockPresent > 0 && tlcWriteLockCursor == aCursor;
  if (held && DropWriteLock(aCursor, false)) SignalHead();
  return held;
}

bool TzbTableLockContainer::ReleaseRecordLock(TzbAbstractCursor* aCursor, int64_t aRefNr, TzbBaseTransaction* aTrans) {
  TzbPadlockHold gate(tlcGate);
  if (aTrans) {
    const TzbBaseTransactionLevel* level = aTrans->TransLevel();
    // A transaction without a level, or whose level is corrupted or deadlocked, is not bound; the
    // record lock is still released below.
    if (!level || !(level->State() & (tlsCorrupted | tlsDeadlocked))) {
      TzbBaseTransaction* bound = tlcTrans.load(std::memory_order_relaxed);
      ZB_LOCK_CONTAINER_CHECK(bound == nullptr || bound == aTrans);
      // After transaction T releases record 7 this way, a new request under transaction U gets
      // lrConflictTransaction, even for record 9, until EndTransaction runs for T. The binding is
      // made before the lookup, so it stands even when the record turns out not to be locked by
      // aCursor.
      tlcTrans.store(aTrans, std::memory_order_relaxed);
    }
  }
  bool found = false;
  const size_t index = FindRecordLock(aRefNr, found);
  if (!found || tlcRecordLockList[index].rlCursor != aCursor) return false;
  tlcRecordLockList.erase(tlcRecordLockList.begin() + static_cast<std::ptrdiff_t>(index));
  SignalHead();
  return true;
}

// Drops the cursor's read and write locks whatever their counts; its record locks stay.
void TzbTableLockContainer::ClearCursorLocks(TzbAbstractCursor* aCursor) {
  TzbPadlockHold gate(tlcGate);
  const bool read = DropReadLock(aCursor, true);
  // The drop must be the left operand: with read first, a true value would skip it and leave the
  // write lock in place. The same holds for the record locks in ClearAllLocks.
  if (DropWriteLock(aCursor, true) || read) SignalHead();
}

void TzbTableLockContainer::ClearRecordLocks(TzbAbstractCursor* aCursor) {
  TzbPadlockHold gate(tlcGate);
  if (DropRecordLocks(aCursor)) SignalHead();
}

void TzbTableLockContainer::ClearAllLocks(TzbAbstractCursor* aCursor) {
  TzbPadlockHold gate(tlcGate);
  const bool read = DropReadLock(aCursor, true);
  const bool write = DropWriteLock(aCursor, true);
  if (DropRecordLocks(aCursor) || read || write) SignalHead();
}

// Lifts only the binding; locks that cursors still hold are not touched.
void TzbTableLockContainer::EndTransaction(TzbBaseTransaction* aTrans) {
  // A quick way out without the gate when nothing is bound. A binding made earlier by the calling
  // thread is visible here; the test is repeated under the gate because another thread may have
  // changed it meanwhile.
  if (tlcTrans.load(std::memory_order_acquire) == nullptr) return;
  TzbPadlockHold gate(tlcGate);
  // The binding of another transaction must survive, or that transaction would lose its protection
  // early.
  if (tlcTrans.load(std::memory_order_relaxed) != aTrans) return;
  tlcTrans.store(nullptr, std::memory_order_release);
  SignalHead();
}

// The cursor's own lock takes precedence: with readers A and B, A gets lpYesByUs and a third
// cursor gets lpYesByAnother.
TzbLockPresent TzbTableLockContainer::IsReadLocked(TzbAbstractCursor* aCursor) {
  TzbPadlockHold gate(tlcGate);
  if (tlcReadLockList.empty()) return lpNotAtAll;
  bool found = false;
  FindReadLock(aCursor, found);
  return found ? lpYesByUs : lpYesByAnother;
}

TzbLockPresent TzbTableLockContainer::IsWriteLocked(TzbAbstractCursor* aCursor) {
  TzbPadlockHold gate(tlcGate);
  if (tlcWriteLockPresent <= 0) return lpNotAtAll;
  return tlcWriteLockCursor == aCursor ? lpYesByUs : lpYesByAnother;
}

// Looks only at the record's own entry; a read or write lock on the whole table does not show in
// the answer.
TzbLockPresent TzbTableLockContainer::IsRecordLocked(TzbAbstractCursor* aCursor, int64_t aRefNr) {
  TzbPadlockHold gate(tlcGate);
  bool found = false;
  const size_t index = FindRecordLock(aRefNr, found);
  if (!found) return lpNotAtAll;
  return tlcRecordLockList[index].rlCursor == aCursor ? lpYesByUs : lpYesByAnother;
}

void TzbTableLockContainer::GetExceptionData(IzbExceptionDataContainer* aContainer) {
  // Held for the whole report, so that locks and waiting requests belong to one moment and no
  // request is freed while the list is walked.
  TzbPadlockHold gate(tlcGate);
  auto index = [](size_t i) { return "[" + std::to_string(i) + "]"; };
  auto active = aContainer->AddContainer("ActiveLocks");
  auto tableLocks = active->AddContainer("TableLocks");
  auto writeLock = tableLocks->AddContainer("WriteLock");
  writeLock->AddInteger("Count", tlcWriteLockPresent);
  writeLock->AddObject("Cursor", static_cast<TObject*>(tlcWriteLockCursor), 0);
  auto readLocks = tableLocks->AddContainer("ReadLocks");
  for (size_t i = 0; i < tlcReadLockList.size(); ++i) {
    auto entry = readLocks->AddContainer(index(i));
    entry->AddInteger("Count", tlcReadLockList[i].clCount);
    entry->AddObject("Cursor", static_cast<TObject*>(tlcReadLockList[i].clCursor), 0);
  }
  auto recordLocks = active->AddContainer("RecordLocks");
  for (size_t i = 0; i < tlcRecordLockList.size(); ++i) {
    auto entry = recordLocks->AddContainer(index(i));
    entry->AddInteger("RefNr", tlcRecordLockList[i].rlRefNr);
    entry->AddObject("Cursor", static_cast<TObject*>(tlcRecordLockList[i].rlCursor), 0);
  }
  auto waiting = aContainer->AddContainer("WaitingLockRequest");
  size_t i = 0;
  // Follows the FIFO, so entry [0] is the request that the next release signals.
  for (TzbWaitingLockRequest* r = tlcWaitingHead; r; r = r->wlrNext)
    r->GetExceptionData(waiting->AddContainer(index(i++)).Get());
}
