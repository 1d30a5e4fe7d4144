// Positioning and reading of the table cursor: every operation works on the
// current index (or the record engine's physical order without one), keeps
// to the cursor's range and applies its record and key filters. Reads run
// under the content lock, one call at a time.

#include <exception>

#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "engine/zbsrServerCursorSources.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTableLockContainer.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSync.h"
#include "platform/zbRtl.h"
#include "platform/zbVariant.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

TzbBaseFilterEngine* Active(const std::unique_ptr<TzbBaseFilterEngine>& aFilter) {
  return aFilter && aFilter->GetActive() ? aFilter.get() : nullptr;
}

// BLOBs a record filter reads come as they were before the transaction's
// changes while this lives.
class TReadOrgOverride {
 public:
  explicit TReadOrgOverride(TzbServerBaseCursor& aCursor) : fCursor(aCursor) { fCursor.sbcBeginReadOrgOverride(); }
  ~TReadOrgOverride() { fCursor.sbcEndReadOrgOverride(); }
  TReadOrgOverride(const TReadOrgOverride&) = delete;
  TReadOrgOverride& operator=(const TReadOrgOverride&) = delete;

 private:
  TzbServerBaseCursor& fCursor;
};

bool RecordPassesFilter(TzbServerBaseCursor& aCursor, TzbBaseFilterEngine* aFilter, uint8_t* aData) {
  TReadOrgOverride readOrg(aCursor);
  return aFilter->MatchesBuffer(aData);
}

// Ends a content lock that began successfully.
class TContentLockHold {
 public:
  explicit TContentLockHold(TzbServerBaseCursor& aCursor) : fCursor(aCursor) {}
  ~TContentLockHold() { fCursor.sbcEndContentLock(); }
  TContentLockHold(const TContentLockHold&) = delete;
  TContentLockHold& operator=(const TContentLockHold&) = delete;

 private:
  TzbServerBaseCursor& fCursor;
};

// An index change of another cursor replaces this one's path and index
// under the table's cursor padlock: a look at them without the content
// lock holds it too. A stand-in cursor has no table and no one to fear.
class TPathGuard {
 public:
  explicit TPathGuard(TzbServerBaseTable* aTable) noexcept : fTable(aTable) {
    if (fTable) fTable->sbtCursorsPadlock.Lock();
  }
  ~TPathGuard() {
    if (fTable) fTable->sbtCursorsPadlock.Unlock();
  }
  TPathGuard(const TPathGuard&) = delete;
  TPathGuard& operator=(const TPathGuard&) = delete;

 private:
  TzbServerBaseTable* fTable;
};

// The SQL layer's iterators behind the engines' iterator signatures.
struct TIterateCookie {
  TzbSqlAbstractCursor::TzbKeyIterator KeyIterator;
  TzbSqlAbstractCursor::TzbRecIterator RecIterator;
  void* Cookie;
  // In record order the path follows each record, so that the iterator
  // asks the cursor for the current record's reference.
  TzbBaseIndexPath* RecordPath = nullptr;
};

TzbKeyIteratorResult IterateKey(void* aCookie, int64_t, const uint8_t* aKey) {
  auto* c = static_cast<TIterateCookie*>(aCookie);
  return c->KeyIterator(c->Cookie, aKey) == irStop ? kirStop : kirContinue;
}

TzbRecordIteratorResult IterateRecord(void* aCookie, int64_t aRefNr, PzbByteArray aRecord) {
  auto* c = static_cast<TIterateCookie*>(aCookie);
  if (c->RecordPath) c->RecordPath->SetToRecord(nullptr, aRefNr);
  return c->RecIterator(c->Cookie, aRecord) == irStop ? rirStop : rirContinue;
}

bool IsBackwardAction(TzbSearchKeyAction aAction) {
  return aAction == skaEqualLast || aAction == skaSmallerEqual || aAction == skaSmaller;
}

}  // namespace

// A stand-in cursor that only takes part in the lists has no path.
uint32_t TzbServerTableCursor::sbcSetToBegin() {
  TPathGuard guard(stcTable);
  if (stcIndexPath) stcIndexPath->SetToBof();
  return 0;
}

uint32_t TzbServerTableCursor::sbcSetToEnd() {
  TPathGuard guard(stcTable);
  if (stcIndexPath) stcIndexPath->SetToEof();
  return 0;
}

// --- Helpers -------------------------------------------------------------------

bool TzbServerTableCursor::stcRecordPassesKeyFilter(const uint8_t* aRecord, int64_t aRefNr) {
  TzbBaseFilterEngine* keyFilter = Active(sbcKeyFilter);
  if (!stcIndexEngine || !keyFilter) return true;
  if (stcKeyEngine()->BuildKey(aRecord, stcKeyBuffer, aRefNr, false) != 0) return false;
  return keyFilter->MatchesBuffer(stcKeyBuffer);
}

void TzbServerTableCursor::stcApplyRangeAfterJump() {
  TzbBaseIndexPath& path = *stcIndexPath;
  if (!stcIndexEngine || !path.KeyValid || !(path.IsOnKey() || path.IsOnCrack())) return;
  const int32_t position = stcKeyRangePosition(path.Key);
  if (position < 0)
    path.SetToBof();
  else if (position > 0)
    path.SetToEof();
}

uint32_t TzbServerTableCursor::stcLoadSearchKey(bool aDirectKey, const void* aKeyData) {
  if (!aKeyData) return zbErr::InvalidParameter;
  const auto* data = static_cast<const uint8_t*>(aKeyData);
  if (aDirectKey) {
    stcKeyEngine()->CopyKey(data, stcKeyBuffer);
    return 0;
  }
  return stcKeyEngine()->BuildKey(data, stcKeyBuffer, 0, true);
}

void TzbServerTableCursor::stcNotifyRecordGet(TzbLockType aLockType, uint8_t* aData) {
  // Extenders observe reads; they cannot refuse them.
  NotifyExtenders(eaRecordGet, false,
                  {TzbActionArg::Int(aLockType), TzbActionArg::Ptr(aData), TzbActionArg::Int(stcIndexPath->RefNr)});
}

// --- Reading the current record and stepping -------------------------------------

uint32_t TzbServerTableCursor::sbcRecordGet(TzbLockType aLockType, uint8_t* aData) {
  if (sbcIsWriteOnly) return zbErr::NoCurrentRecord;
  TzbBaseTransaction* trans = ActiveTrans();
  int64_t refNr = 0;
  uint32_t result = 0;
  bool newLock = false;
  if (aLockType != zbltNoLock) {
    {
      // The record lock comes before the content lock: the path is looked
      // at as an index change elsewhere leaves it.
      TPathGuard guard(stcTable);
      result = stcIndexPath->CheckCurrentState();
      refNr = stcIndexPath->RefNr;
    }
    if (result != 0) return result;
    const TzbLockResult lock = stcTable->Locks()->GetRecordLock(trans, this, refNr, false, &sbcLockFailureReason);
    if (!zbLockGranted(lock)) return sbcLockFailureResult(zbErr::RecordLocked);
    newLock = lock == lrGrantedNew;
  }
  result = sbcBeginContentLock(false, false);
  if (result == 0) {
    TContentLockHold hold(*this);
    // Read again: an index change while the lock was awaited replaced it.
    TzbBaseIndexPath& path = *stcIndexPath;
    try {
      if (stcIndexEngine) stcIndexEngine->ValidateIndexPath(trans, &path);
      // A path off a record in physical order says so too, rather than
      // handing the record engine a reference of 0.
      result = path.CheckCurrentState();
      // The path that moved away leaves the locked record behind.
      if (result == 0 && aLockType != zbltNoLock && path.RefNr != refNr) result = zbErr::NoCurrentRecord;
      TzbBaseFilterEngine* keyFilter = Active(sbcKeyFilter);
      if (result == 0 && keyFilter && (!path.KeyValid || !keyFilter->MatchesBuffer(path.Key)))
        result = zbErr::NoCurrentRecord;
      TzbBaseFilterEngine* filter = Active(sbcFilter);
      if (result == 0 && !aData && filter) aData = sbcRecordBuffer;
      if (result == 0 && aData) {
        stcTable->RecordEngine()->ReadRecord(trans, path.RefNr, aData);
        if (filter && !RecordPassesFilter(*this, filter, aData)) result = zbErr::NoCurrentRecord;
        if (result == 0) stcNotifyRecordGet(aLockType, aData);
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
  }
  // A lock this call took goes again when the read failed.
  if (result != 0 && newLock) stcTable->Locks()->ReleaseRecordLock(this, refNr, nullptr);
  return result;
}

uint32_t TzbServerTableCursor::sbcRecordGetNext(TzbLockType aLockType, uint8_t* aData) {
  return stcRecordGetStep(aLockType, aData, true);
}

uint32_t TzbServerTableCursor::sbcRecordGetPrior(TzbLockType aLockType, uint8_t* aData) {
  return stcRecordGetStep(aLockType, aData, false);
}

uint32_t TzbServerTableCursor::stcRecordGetStep(TzbLockType aLockType, uint8_t* aData, bool aForward) {
  const uint32_t farCode = aForward ? zbErr::AtEndOfTable : zbErr::AtBeginningOfTable;
  if (sbcIsWriteOnly) return farCode;
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TContentLockHold hold(*this);
  // Only under the content lock: an index change replaces path and index.
  TzbBaseIndexPath& path = *stcIndexPath;
  if (aForward ? path.IsEof() : path.IsBof()) return farCode;
  TzbBaseTransaction* trans = ActiveTrans();
  TzbBaseRecordEngine* records = stcTable->RecordEngine();
  auto toFar = [&] { aForward ? path.SetToEof() : path.SetToBof(); };
  try {
    const TzbRangeInfo& nearEnd = aForward ? stcRangeStart : stcRangeEnd;
    const TzbRangeInfo& farEnd = aForward ? stcRangeEnd : stcRangeStart;
    TzbBaseFilterEngine* keyFilter = sbcKeyFilter.get();
    // Entering the range from its near side.
    if (stcIndexEngine && nearEnd.riValid && (aForward ? path.IsBof() : path.IsEof())) {
      const TzbSearchKeyAction action = aForward ? (nearEnd.riExclusive ? skaGreater : skaGreaterEqual)
                                                : (nearEnd.riExclusive ? skaSmaller : skaSmallerEqual);
      const bool found = stcIndexEngine->FindKey(trans, nearEnd.riKey, nearEnd.riFieldCount, nearEnd.riPartitial, 0,
                                                 &path, action, keyFilter);
      if (!found || (aForward ? path.IsEof() : path.IsBof())) {
        toFar();
        result = farCode;
      } else {
        aForward ? path.SetToCrackBefore() : path.SetToCrackAfter();
      }
    }
    TzbBaseFilterEngine* filter = Active(sbcFilter);
    if (!aData && (filter || farEnd.riValid)) aData = sbcRecordBuffer;
    if (filter) sbcFilterBeginTimeout();
    while (result == 0) {
      if (stcIndexEngine) {
        const bool stepped = aForward ? stcIndexEngine->NextKey(trans, &path, keyFilter)
                                      : stcIndexEngine->PrevKey(trans, &path, keyFilter);
        if (!stepped) {
          result = farCode;
        } else {
          if (!path.KeyValid) zbAssertionFailure("zbsrServerTableCursorRead", __LINE__);
          if (farEnd.riValid) {
            const int8_t c = stcKeyEngine()->CompareKey(farEnd.riKey, path.Key, farEnd.riFieldCount,
                                                        farEnd.riPartitial);
            if ((aForward ? c < 0 : c > 0) || (c == 0 && farEnd.riExclusive)) result = farCode;
          }
          if (result == 0 && aData) records->ReadRecord(trans, path.RefNr, aData);
        }
      } else {
        // In physical order a path on the crack in front of a record (a
        // refused lock) steps onto that record again: from its neighbour.
        int64_t from = path.IsBof() || path.IsEof() || path.Position == ippUnknown ? 0 : path.RefNr;
        if (from != 0 && path.Position == (aForward ? ippOnCrackBefore : ippOnCrackAfter)) {
          int64_t neighbour = 0;
          aForward ? records->ReadPrevRecord(trans, from, neighbour, nullptr)
                   : records->ReadNextRecord(trans, from, neighbour, nullptr);
          from = neighbour;
        }
        int64_t refNr = 0;
        aForward ? records->ReadNextRecord(trans, from, refNr, aData)
                 : records->ReadPrevRecord(trans, from, refNr, aData);
        if (refNr != 0) {
          path.Clear();
          path.RefNr = refNr;
          path.Position = ippOnKey;
        } else {
          result = farCode;
        }
      }
      if (result == farCode) toFar();
      if (result != 0 || !filter || RecordPassesFilter(*this, filter, aData)) break;
      if (sbcFilterCheckTimeout(result)) break;
    }
    if (result == 0 && aLockType != zbltNoLock) {
      const TzbLockResult lock =
          stcTable->Locks()->GetRecordLock(trans, this, path.RefNr, false, &sbcLockFailureReason);
      if (!zbLockGranted(lock)) {
        // The next call in the same direction tries this record again.
        aForward ? path.SetToCrackBefore() : path.SetToCrackAfter();
        result = sbcLockFailureResult(zbErr::RecordLocked);
      }
    }
    if (result == 0) stcNotifyRecordGet(aLockType, aData);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  return result;
}

// --- Key searches ------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                                  const void* aKeyData, uint8_t* aData, bool aMatchFirst,
                                                  bool aFirstCall) {
  if (sbcIsWriteOnly) return zbErr::NotFound;
  // Index, key buffer and path are the content lock's: an index change
  // replaces them.
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TContentLockHold hold(*this);
  if (!stcIndexEngine) return zbErr::NoAssociatedIndex;
  result = stcLoadSearchKey(aDirectKey, aKeyData);
  if (result != 0) return result;
  TzbBaseFilterEngine* filter = Active(sbcFilter);
  if (filter && !aData) aData = sbcRecordBuffer;
  TzbBaseIndexPath& path = *stcIndexPath;
  TzbBaseTransaction* trans = ActiveTrans();
  try {
    if (filter) sbcFilterBeginTimeout();
    for (;;) {
      bool found;
      if (aFirstCall) {
        aFirstCall = false;
        found = stcIndexEngine->FindKey(trans, stcKeyBuffer, aFieldCount, aPartialLen, 0, &path,
                                        aMatchFirst ? skaEqualFirst : skaEqualLast, sbcKeyFilter.get()) &&
                path.KeyValid;
      } else {
        found = (aMatchFirst ? stcIndexEngine->NextKey(trans, &path, sbcKeyFilter.get())
                             : stcIndexEngine->PrevKey(trans, &path, sbcKeyFilter.get())) &&
                path.KeyValid && stcKeyEngine()->CompareKey(stcKeyBuffer, path.Key, aFieldCount, aPartialLen) == 0;
      }
      if (found && stcKeyRangePosition(path.Key) != 0) found = false;
      if (found) {
        stcTable->RecordEngine()->ReadRecord(trans, path.RefNr, aData);
        stcNotifyRecordGet(zbltNoLock, aData);
      } else {
        result = zbErr::NotFound;
        aMatchFirst ? path.SetToEof() : path.SetToBof();
      }
      if (result != 0 || !filter || RecordPassesFilter(*this, filter, aData)) break;
      if (sbcFilterCheckTimeout(result)) break;
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  return result;
}

uint32_t TzbServerTableCursor::sbcSetToKey(TzbSearchKeyAction aSearchAction, int32_t aFieldCount,
                                           int32_t aPartialLen, bool aDirectKey, const void* aKeyData) {
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TContentLockHold hold(*this);
  if (!stcIndexEngine) return zbErr::NoAssociatedIndex;
  result = stcLoadSearchKey(aDirectKey, aKeyData);
  if (result != 0) return result;
  TzbBaseIndexPath& path = *stcIndexPath;
  try {
    const bool found = stcIndexEngine->FindKey(ActiveTrans(), stcKeyBuffer, aFieldCount, aPartialLen, 0, &path,
                                               aSearchAction, sbcKeyFilter.get());
    const bool backward = IsBackwardAction(aSearchAction);
    bool onCrack = false;
    if (found) {
      stcApplyRangeAfterJump();
      // The next step in the search's direction returns the record found.
      if (path.IsOnKey()) {
        backward ? path.SetToCrackAfter() : path.SetToCrackBefore();
        onCrack = true;
      }
    } else {
      backward ? path.SetToBof() : path.SetToEof();
    }
    if (!onCrack && (aSearchAction == skaEqualFirst || aSearchAction == skaEqualLast)) result = zbErr::NotFound;
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  return result;
}

uint32_t TzbServerTableCursor::sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                                              const void* aKeyData1, bool aDirectKey2, const void* aKeyData2,
                                              int32_t& aResult) {
  aResult = 0;
  if (!stcIndexEngine) return zbErr::NoAssociatedIndex;
  if (!aKeyData1 || !aKeyData2) return zbErr::InvalidParameter;
  TzbBaseKeyEngine* keys = stcKeyEngine();
  // Keys built from record buffers live in temporary key buffers.
  struct TTempKey {
    TzbBaseKeyEngine* Keys;
    uint8_t* Key = nullptr;
    ~TTempKey() {
      if (Key) Keys->FreeKey(Key);
    }
  } temp1{keys}, temp2{keys};
  auto keyOf = [&](bool aDirect, const void* aData, TTempKey& aTemp, const uint8_t*& aKey) -> uint32_t {
    if (aDirect) {
      aKey = static_cast<const uint8_t*>(aData);
      return 0;
    }
    aTemp.Key = keys->AllocKey();
    aKey = aTemp.Key;
    return keys->BuildKey(static_cast<const uint8_t*>(aData), aTemp.Key, 0, true);
  };
  const uint8_t* key1 = nullptr;
  const uint8_t* key2 = nullptr;
  uint32_t result = keyOf(aDirectKey1, aKeyData1, temp1, key1);
  if (result == 0) result = keyOf(aDirectKey2, aKeyData2, temp2, key2);
  if (result != 0) return result;
  aResult = keys->CompareKey(key1, key2, aFieldCount, aPartialLen);
  return 0;
}

bool TzbServerTableCursor::sacHasKey(int32_t aIndex, const Variant& aValue) {
  const uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) throw EzbServerEngineException(result);
  TContentLockHold hold(*this);
  if (!stcIndexEngine) return false;
  SetFieldAsVariant(sbcRecordBuffer, aIndex, aValue);
  if (stcKeyEngine()->BuildKey(sbcRecordBuffer, stcKeyBuffer, 0, true) != 0) return false;
  return stcIndexEngine->FindKey(ActiveTrans(), stcKeyBuffer, 1, 0, 0, stcIndexPath.get(), skaAnyEqual, nullptr);
}

TzbIntf<IzbFieldsSource> TzbServerTableCursor::sbcGetKeyFieldsSource() {
  return TzbIntf<IzbFieldsSource>(zbNew<TzbKeyFieldsSource>(this));
}

// --- Filters ---------------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcSetToFilter(TzbBaseFilterEngine* aFilter, TzbBaseFilterEngine* aKeyFilter,
                                              bool aForward) {
  if (sbcIsWriteOnly) return zbErr::NoCurrentRecord;
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TzbBaseIndexPath& path = *stcIndexPath;
  {
    TContentLockHold hold(*this);
    TzbBaseTransaction* trans = ActiveTrans();
    try {
      TzbSetToFilterCookie cookie{aFilter, aKeyFilter};
      // The engines read the records they visit into the cursor's buffer.
      PzbByteArray data = sbcRecordBuffer;
      if (!stcIndexEngine || dynamic_cast<TzbRefKeyEngine*>(stcKeyEngine())) {
        // An order by record reference: the record engine's own scan, from
        // the first (or last) record.
        path.SetToRecord(nullptr, 0);
        int64_t refNr = path.RefNr;
        TzbBaseRecordEngine* records = stcTable->RecordEngine();
        aForward ? records->Iterate(trans, refNr, &data, &sbcSetToFilterRecIterator, &cookie, sbcFilter.get())
                 : records->IterateBackward(trans, refNr, &data, &sbcSetToFilterRecIterator, &cookie,
                                            sbcFilter.get());
        if (refNr == 0) {
          aForward ? path.SetToEof() : path.SetToBof();
        } else {
          path.SetToRecord(nullptr, refNr);
          if (stcIndexEngine) stcIndexEngine->ValidateIndexPath(trans, &path);
        }
      } else if (aForward) {
        stcIndexEngine->Iterate(trans, &path, &data, &sbcSetToFilterKeyIterator, &sbcSetToFilterRecIterator, &cookie,
                                stcRangeStart, stcRangeEnd, sbcFilter.get(), sbcKeyFilter.get());
      } else {
        stcIndexEngine->IterateBackward(trans, &path, &data, &sbcSetToFilterKeyIterator, &sbcSetToFilterRecIterator,
                                        &cookie, stcRangeStart, stcRangeEnd, sbcFilter.get(), sbcKeyFilter.get());
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
  }
  if (result == 0 && path.Position != ippOnKey) result = zbErr::NoCurrentRecord;
  return result;
}

// --- Moving to another cursor's record, bookmarks ------------------------------------

uint32_t TzbServerTableCursor::sbcSetToCursor(TzbAbstractCursor* aCursor) {
  auto* other = dynamic_cast<TzbServerTableCursor*>(aCursor);
  if (!other) return zbErr::InvalidHandle;
  if (other == this) return 0;
  if (other->stcTable != stcTable) return zbErr::CannotSetCursor;
  if (other->SharedLock() != SharedLock()) return zbErr::NotSameSession;
  // Both cursors' paths and indices are the table's content lock's (one
  // session, so one lock): an index change replaces them.
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TContentLockHold hold(*this);
  TzbBaseIndexPath& path = *stcIndexPath;
  if (other->stcIndexEngine == stcIndexEngine) {
    path.Assign(other->stcIndexPath.get());
  } else {
    result = other->sbcRecordGet(zbltNoLock, sbcRecordBuffer);
    if (result != 0) return result;
    try {
      result = path.SetToRecord(sbcRecordBuffer, other->stcIndexPath->RefNr);
    } catch (...) {
      return asoConvertException(std::current_exception());
    }
    // A record without a key in this index (the index's own filter) has no
    // place here.
    if (result == zbKeyFiltered) result = zbErr::NoCurrentRecord;
    if (result != 0) return result;
  }
  stcApplyRangeAfterJump();
  return 0;
}

// Bookmarks work on the path alone, without the content lock.
uint32_t TzbServerTableCursor::sbcGetBookmarkSize(uint32_t& aSize) {
  TPathGuard guard(stcTable);
  aSize = stcIndexPath->BookmarkSize();
  return 0;
}

uint32_t TzbServerTableCursor::sbcGetBookmark(void* aBookmark, uint32_t aSize) {
  TPathGuard guard(stcTable);
  return stcIndexPath->GetBookmark(aBookmark, aSize);
}

uint32_t TzbServerTableCursor::sbcCompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                                   int32_t& aCompResult) {
  int8_t comp = 0;
  TPathGuard guard(stcTable);
  const uint32_t result = stcIndexPath->CompareBookmarks(aBookmark1, aBookmark2, aSize, comp);
  aCompResult = comp;
  return result;
}

uint32_t TzbServerTableCursor::sbcSetToBookmark(const void* aBookmark, uint32_t aSize) {
  // The bookmark check refuses bookmarks of other indices and damaged ones;
  // a well-formed one names a place that the next read validates against
  // the index (or the record engine) like any other position.
  TPathGuard guard(stcTable);
  const uint32_t result = stcIndexPath->SetToBookmark(aBookmark, aSize);
  if (result == 0) stcApplyRangeAfterJump();
  return result;
}

uint32_t TzbServerTableCursor::sbcBookmarkAsVariant(const void* aBookmark, uint32_t aSize, Variant& aVariant) {
  aVariant = Variant();
  TPathGuard guard(stcTable);
  return stcIndexPath->BookmarkAsVariant(aBookmark, aSize, aVariant);
}

// --- Record numbers --------------------------------------------------------------------

// Counting walks the index and the path: both under the content lock.
uint32_t TzbServerTableCursor::sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) {
  aRecNo = 0;
  if (!stcTable) return zbErr::NoCurrentRecord;
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TContentLockHold hold(*this);
  TzbBaseIndexPath& path = *stcIndexPath;
  try {
    if (stcIndexEngine)
      return stcIndexEngine->RecNoGet(ActiveTrans(), &path, stcRangeStart, stcRangeEnd, sbcFilter.get(),
                                      sbcKeyFilter.get(), aRecNo, aFlipOrder);
    // Off a record in physical order there is no ordinal to count to.
    if (const uint32_t state = path.CheckCurrentState()) return state;
    return stcTable->RecordEngine()->RecNoGet(ActiveTrans(), path.RefNr, sbcFilter.get(), aRecNo, aFlipOrder);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerTableCursor::sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) {
  if (!stcTable) return zbErr::NoCurrentRecord;
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TContentLockHold hold(*this);
  TzbBaseIndexPath& path = *stcIndexPath;
  int64_t refNr = 0;
  try {
    if (stcIndexEngine)
      return stcIndexEngine->RecNoSet(ActiveTrans(), aRecNo, &path, stcRangeStart, stcRangeEnd, sbcFilter.get(),
                                      sbcKeyFilter.get(), aFlipOrder);
    result = stcTable->RecordEngine()->RecNoSet(ActiveTrans(), aRecNo, refNr, sbcFilter.get(), aFlipOrder);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  if (result == 0)
    path.SetToRecord(nullptr, refNr);
  else if (result == zbErr::AtBeginningOfTable)
    path.SetToBof();
  else if (result == zbErr::AtEndOfTable)
    path.SetToEof();
  return result;
}

// --- Iteration and record references ----------------------------------------------------

uint32_t TzbServerTableCursor::sbcIterate(uint8_t** aData, TzbKeyIterator aKeyIterator, TzbRecIterator aRecIterator,
                                          bool aBackward, void* aCookie) {
  if (sbcIsWriteOnly) return 0;
  const uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) throw EzbServerEngineException(result);
  TContentLockHold hold(*this);
  // The cursor must not go while an iteration runs on it.
  struct TInUse {
    int32_t& Count;
    explicit TInUse(int32_t& aCount) : Count(aCount) { ++Count; }
    ~TInUse() { --Count; }
  } inUse(stcInUseCount);
  TIterateCookie cookie{aKeyIterator, aRecIterator, aCookie};
  ::TzbKeyIterator keyIterator = aKeyIterator ? &IterateKey : nullptr;
  TzbRecordIterator recIterator = aRecIterator ? &IterateRecord : nullptr;
  TzbBaseIndexPath& path = *stcIndexPath;
  TzbBaseTransaction* trans = ActiveTrans();
  if (stcIndexEngine) {
    aBackward ? stcIndexEngine->IterateBackward(trans, &path, aData, keyIterator, recIterator, &cookie,
                                                stcRangeStart, stcRangeEnd, sbcFilter.get(), sbcKeyFilter.get())
              : stcIndexEngine->Iterate(trans, &path, aData, keyIterator, recIterator, &cookie, stcRangeStart,
                                        stcRangeEnd, sbcFilter.get(), sbcKeyFilter.get());
  } else {
    // The record engine visits records only; keys have no part here.
    path.SetToRecord(nullptr, 0);
    cookie.RecordPath = &path;
    int64_t refNr = 0;
    TzbBaseRecordEngine* records = stcTable->RecordEngine();
    if (recIterator) {
      aBackward ? records->IterateBackward(trans, refNr, aData, recIterator, &cookie, sbcFilter.get())
                : records->Iterate(trans, refNr, aData, recIterator, &cookie, sbcFilter.get());
    }
    if (refNr == 0)
      aBackward ? path.SetToBof() : path.SetToEof();
    else
      path.SetToRecord(nullptr, refNr);
  }
  return 0;
}

// The path alone, as with bookmarks.
int64_t TzbServerTableCursor::sacGetRefNr() {
  TPathGuard guard(stcTable);
  return stcIndexPath->RefNr;
}

void TzbServerTableCursor::sacSetRefNr(int64_t aRefNr) {
  TPathGuard guard(stcTable);
  stcIndexPath->SetToRecord(nullptr, aRefNr);
}

void TzbServerTableCursor::sacGetRecordByID(int64_t aRefNr, uint8_t* aRecordBuffer) {
  const uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) throw EzbServerEngineException(result);
  TContentLockHold hold(*this);
  stcIndexPath->SetToRecord(nullptr, aRefNr);
  stcTable->RecordEngine()->ReadRecord(ActiveTrans(), aRefNr, aRecordBuffer);
}
