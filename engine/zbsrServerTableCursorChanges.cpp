// Record changes and locks of the table cursor. A change holds, in this
// order, the record lock (the table-write lock for inserts), its transaction
// level and the exclusive content lock; whichever step fails, the records,
// every index and the auto-increment counter stay consistent: the implicit
// level is rolled back, or in the caller's transaction the change is put
// back, or the transaction is marked corrupted.

#include <cstring>
#include <exception>
#include <memory>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrBlobHandlerBase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTableLockContainer.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSync.h"
#include "foundation/zbllStreams.h"
#include "storage/zbsrAutoIncEngineBase.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrFulltextEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrServerServices.h"

namespace {

// Folds a missing filter and a switched-off one into null, so callers have one pointer to test.
TzbBaseFilterEngine* Active(const std::unique_ptr<TzbBaseFilterEngine>& aFilter) {
  return aFilter && aFilter->GetActive() ? aFilter.get() : nullptr;
}

// While the override is on, BLOB fields the filter looks at are read in their stored state on a
// caching cursor. The override has to end on both ways out: left on after an exception, later BLOB
// reads of this cursor would also miss its unsaved changes.
bool RecordPassesFilter(TzbServerBaseCursor& aCursor, TzbBaseFilterEngine* aFilter, uint8_t* aData) {
  aCursor.sbcBeginReadOrgOverride();
  try {
    const bool passes = aFilter->MatchesBuffer(aData);
    aCursor.sbcEndReadOrgOverride();
    return passes;
  } catch (...) {
    aCursor.sbcEndReadOrgOverride();
    throw;
  }
}

// 10258 with the standard text and aReason after it.
uint32_t NotInserted(const char* aReason) {
  // aReason is appended directly to the marker, which is why the texts passed in start with a
  // blank.
  return EzbBaseException::zbSetMessage(zbErr::RecordLockFailed, zbStandardTextMarker() + aReason);
}

// The auto-increment field of aData: 0 for null.
uint32_t AutoIncOf(const TzbFieldsDescriptor& aFields, int32_t aField, const uint8_t* aData) {
  // Null and 0 come out alike, so a record holding either counts as having no number yet and is
  // given the next one on insert.
  bool isNull = true;
  uint32_t value = 0;
  aFields.GetRecordField(aField, aData, isNull, &value);
  return isNull ? 0 : value;
}

// Copied byte by byte because batch entries have varying lengths, so an integer in the stream need
// not lie on an address suited to a direct access.
int32_t ReadInt32(const uint8_t* aData) {
  int32_t value;
  std::memcpy(&value, aData, sizeof(value));
  return value;
}

}  // namespace

// --- Shared steps ------------------------------------------------------------------

uint32_t TzbServerTableCursor::stcTableWriteLock(bool& aNew) {
  // The table-write lock is a record lock on the table's own reference number, stcSelfRefNr. An
  // exclusively opened table needs none. aNew is true just when this call brought the lock in, so
  // a lock held from earlier, such as by a previous change in the same transaction, is not
  // released by stcTableWriteUnlock.
  aNew = false;
  if (stcShareMode == smExclusive) return 0;
  const TzbLockResult lock =
      stcTable->Locks()->GetRecordLock(ActiveTrans(), this, stcSelfRefNr, false, &sbcLockFailureReason);
  if (!zbLockGranted(lock)) return sbcLockFailureResult(zbErr::FileLocked);
  aNew = lock == lrGrantedNew;
  return 0;
}

void TzbServerTableCursor::stcTableWriteUnlock(bool aNew) noexcept {
  if (!aNew) return;
  try {
    stcTable->Locks()->ReleaseRecordLock(this, stcSelfRefNr, nullptr);
  } catch (...) {
  }
}

// Decides how a failed change is undone. With true the change gets a level that can be rolled back
// as a whole; with false it goes straight into the caller's transaction and has to be put back
// step by step. The test for a missing transaction must stay before the access to stForceNested.
bool TzbServerTableCursor::stcNeedsImplicitLevel(bool aAskBlobHandler) {
  TzbServerTransaction* trans = ActiveTrans();
  return UseNestedTransaction() || (aAskBlobHandler && stcBlobHandler && stcBlobHandler->NeedNested()) || !trans ||
         trans->stForceNested > 0;
}

namespace {

// Exempts aContext from the rights checks while it lives, when aExempt.
class TUncheckedLevel {
 public:
  // A null fContext means that nothing is exempted, so the destructor ends exactly what this
  // constructor began.
  TUncheckedLevel(TzbServerTransContext* aContext, bool aExempt) noexcept : fContext(aExempt ? aContext : nullptr) {
    if (fContext) fContext->BeginIgnoreSecurity();
  }
  ~TUncheckedLevel() {
    if (fContext) fContext->EndIgnoreSecurity();
  }
  // A copy would end the exemption a second time when it is destroyed.
  TUncheckedLevel(const TUncheckedLevel&) = delete;
  TUncheckedLevel& operator=(const TUncheckedLevel&) = delete;

 private:
  TzbServerTransContext* fContext;
};

}  // namespace

// Unnamed tables have their changes exempted from the rights checks, whether the cursor itself is
// unnamed or its root table has the unnamed temporary scope.
bool TzbServerTableCursor::stcUncheckedChanges() const {
  if (IsUnnamed) return true;
  TzbServerBaseTable* table = Table();
  return table && table->Root() && table->Root()->TableScope() == tsTempUnnamed;
}

uint32_t TzbServerTableCursor::stcStartImplicitLevel() {
  if (!sbcTransContext)
    return EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress,
                                          "No user transaction is currently in progress.");
  // Lives until the method returns, so the exemption covers the start of the level and not the
  // changes made in it afterwards.
  const TUncheckedLevel unchecked(sbcTransContext, stcUncheckedChanges());
  return sbcTransContext->stcTransactionStart(false, false, false, !UseNestedTransaction(), false);
}

// Needs a transaction context, which holds because callers come here after a level was started
// successfully. The commit gets the same exemption as the start.
uint32_t TzbServerTableCursor::stcCommitImplicitLevel() {
  const TUncheckedLevel unchecked(sbcTransContext, stcUncheckedChanges());
  return sbcTransContext->stcTransactionCommit();
}

// Does the first steps of an insert in their fixed order: transaction state, table-write lock,
// level. On failure nothing stays held and the caller just returns. On success the caller must end
// the level, if aImplicit, and then call stcTableWriteUnlock. The content lock is not taken here.
uint32_t TzbServerTableCursor::stcBeginChange(bool aAskBlobHandler, bool& aNewTableLock, bool& aImplicit) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  result = stcTableWriteLock(aNewTableLock);
  if (result != 0) return result;
  aImplicit = stcNeedsImplicitLevel(aAskBlobHandler);
  if (aImplicit) {
    result = stcStartImplicitLevel();
    if (result != 0) stcTableWriteUnlock(aNewTableLock);
  }
  return result;
}

// Returns true when a level was rolled back. aCorrupt matters just without a level of its own: a
// rollback undoes even half-made changes, while in the caller's transaction they would stay, so
// that transaction is marked to keep them from being committed.
bool TzbServerTableCursor::stcAbandonChangeLevel(bool aImplicit, bool aCorrupt) {
  if (aImplicit) {
    sbcTransContext->stcTransactionRollback();
    return true;
  }
  if (aCorrupt && sbcTransContext) sbcTransContext->stcTransactionMarkCorrupted();
  return false;
}

// Opens a level even inside a running transaction, so a failing aChange is undone alone and the
// caller's earlier work remains. That is why callers need no undo code of their own.
uint32_t TzbServerTableCursor::stcSingleChange(const std::function<uint32_t()>& aChange) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  bool newLock = false;
  result = stcTableWriteLock(newLock);
  if (result != 0) return result;
  // Without a context stcStartImplicitLevel returns its error, so the block below, which uses the
  // context unchecked, is entered just when there is one.
  if (sbcTransContext) {
    const TUncheckedLevel unchecked(sbcTransContext, stcUncheckedChanges());
    result = sbcTransContext->stcTransactionStart(false, false, false, true, false);
  } else {
    result = stcStartImplicitLevel();
  }
  if (result == 0) {
    // A refused content lock takes the same way out as a failed change: the level is already open
    // and has to be rolled back.
    result = sbcBeginContentLock(true, false);
    if (result == 0) {
      try {
        result = aChange();
      } catch (...) {
        result = asoConvertException(std::current_exception());
      }
      sbcEndContentLock();
    }
    if (result == 0)
      result = stcCommitImplicitLevel();
    else
      sbcTransContext->stcTransactionRollback();
  }
  // Released after the level has ended, so the change is committed or gone before another cursor
  // can get the table-write lock.
  stcTableWriteUnlock(newLock);
  return result;
}

// --- Insert ---------------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcRecordInsert(TzbLockType aLockType, TzbInsertOptions aInsertOptions,
                                              uint8_t* aData) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  bool newTableLock = false;
  bool implicit = false;
  // Passes true because the BLOB handler takes part in the insert and may demand a level of its
  // own.
  uint32_t result = stcBeginChange(true, newTableLock, implicit);
  if (result != 0) return result;
  TzbFieldsDescriptor& fields = *stcTable->FieldsDescriptor();
  TzbBaseIndexPath* at = nullptr;  // the path, as the content lock found it
  std::unique_ptr<TzbBaseIndexPath> saved;
  uint32_t autoIncValue = 0;  // assigned by this insert; 0 for none
  int64_t refNr = 0;          // the new record while it is stored
  bool keysIn = false;        // the keys (and full text) of refNr went in
  bool corrupt = false;       // the caller's transaction cannot be put back
  result = sbcBeginContentLock(true, false);
  if (result == 0) {
    TzbBaseTransaction* trans = ActiveTrans();
    at = stcIndexPath.get();
    TzbBaseIndexPath& path = *at;
    try {
      // Defaults go in before the auto-increment test, so a default that fills that field with a
      // value other than 0 is kept and no number is drawn.
      if (aInsertOptions.Contains(ioSetDefault) && sbcDefaultValueHandler)
        sbcDefaultValueHandler->SetDefaultValuesInsert(aData);
      const int32_t autoIncField = stcTable->sbtAutoIncField;
      if (aInsertOptions.Contains(ioSetAutoInc) && autoIncField >= 0 && stcTable->AutoIncEngine() &&
          AutoIncOf(fields, autoIncField, aData) == 0) {
        // Remembered in autoIncValue so that a failure can both turn the counter back and clear
        // the field in the caller's buffer.
        const uint32_t value = stcTable->AutoIncEngine()->NextAutoIncValue(trans);
        fields.SetRecordField(autoIncField, aData, &value);
        autoIncValue = value;
      }
      // The record number is 0 here because the record is not stored yet; the notification after
      // the insert carries the real one.
      result = NotifyExtenders(eaRecordInsert, true,
                               {TzbActionArg::Int(aLockType), TzbActionArg::Ptr(aData), TzbActionArg::Int(0)});
      if (result == 0 && stcBlobHandler) result = stcBlobHandler->BeforeInsert(trans, aData);
      if (result == 0) {
        // Set up before the validation, so that the validations see the record as it will be
        // stored.
        stcTable->sbtInitRecRev(aData);
        if (aInsertOptions.Contains(ioValidate) && sbcValidationsHandler)
          sbcValidationsHandler->ValidateRecord(nullptr, aData);
        // With a lock the cursor is to stand on the new record, so the record must be visible to
        // it: in the conditional index, the range, the filter and the key filter. With zbltNoLock
        // these tests are skipped, and a record outside the view is stored all the same.
        if (aLockType != zbltNoLock) {
          // 0 means inside the range and another value outside it. It counts just when the key
          // could be built, which is why the result of the call is looked at first.
          int32_t position = 0;
          const uint32_t built = stcRecordRangePosition(aData, 0, position);
          if (built == zbKeyFiltered)
            result = NotInserted(" Record does not match filter on conditional index. Record not inserted");
          else if (built != zbKeyBuilt)
            result = built;
          else if (position != 0)
            result = NotInserted(" Record outside current range. Record not inserted");
          else if (TzbBaseFilterEngine* filter = Active(sbcFilter); filter && !RecordPassesFilter(*this, filter, aData))
            result = NotInserted(" Record does not match active filter. Record not inserted");
          else if (!stcRecordPassesKeyFilter(aData, 0))
            result = NotInserted(" Record does not match active key filter. Record not inserted");
        }
      }
      if (result == 0) {
        // From here on refNr is no longer 0, which tells the undo code below that there is a
        // record to remove.
        stcTable->RecordEngine()->AddRecord(trans, refNr, aData);
        // Taken before InsertKeys moves the path to the new key, so that a failed insert can put
        // the cursor back where it stood.
        saved = path.Duplicate();
        TzbBaseIndicesEngine* indices = stcTable->IndicesEngine();
        if (indices) result = indices->InsertKeys(trans, refNr, aData, &path);
        // In physical order no index moves the path.
        if (result == 0 && (!indices || !path.IndexEngine())) result = path.SetToRecord(aData, refNr);
        if (result == 0) {
          // Stays false when InsertKeys fails: such a failure is treated as having left no keys,
          // and removing the record alone is then enough. Once it is true, a later failure can no
          // longer be taken back singly.
          keysIn = indices != nullptr;
          // A null old record with number 0 stands for an insert. A delete passes the null on the
          // other side, and a modify passes both records.
          if (stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, nullptr, 0, aData, refNr);
        }
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    // Locking, notifying and undoing have a block of their own because an exception here, even one
    // thrown by the undo itself, leaves a half-made change that has to mark the caller's
    // transaction.
    try {
      if (result == 0 && aLockType != zbltNoLock) {
        // Locks the new record while the content lock still keeps others away from it. A path that
        // did not end on the key counts as a conflict, since the cursor would hold a lock on a
        // record it does not stand on.
        const TzbLockResult lock =
            path.IsOnKey() ? stcTable->Locks()->GetRecordLock(trans, this, refNr, true, &sbcLockFailureReason)
                           : lrConflictUnknown;
        if (!zbLockGranted(lock)) {
          result = sbcLockFailureResult(zbErr::RecordLockFailed);
          corrupt = true;
        }
      }
      if (result == 0) {
        result = NotifyExtenders(eaRecordInsert, false,
                                 {TzbActionArg::Int(aLockType), TzbActionArg::Ptr(aData), TzbActionArg::Int(refNr)});
        if (result != 0) corrupt = true;
      }
      // Needed just in the caller's transaction; with a level of its own the rollback further down
      // removes the record, the keys and the BLOBs.
      if (result != 0 && !implicit && refNr != 0) {
        // Keys that went in without the full text, or an insert the
        // notification already saw, cannot be taken back one by one.
        if (keysIn) corrupt = true;
        if (!corrupt) {
          stcTable->RecordEngine()->DeleteRecord(trans, refNr);
          refNr = 0;
        }
      }
      // Gives the number back: if 42 was drawn, the counter is set to 41 and the next insert draws
      // 42 again. This also applies when the record was refused before it was stored. A corrupted
      // transaction is left alone, as its changes are not to be kept anyway.
      if (result != 0 && !implicit && autoIncValue != 0 && !corrupt) sbcAutoIncSetDirect(autoIncValue - 1);
    } catch (...) {
      // The first error is kept: a problem while undoing must not hide the reason why the insert
      // failed.
      if (result == 0) result = asoConvertException(std::current_exception());
      corrupt = true;
    }
    sbcEndContentLock();
  }
  if (result == 0) {
    if (implicit) result = stcCommitImplicitLevel();
    if (result == 0) {
      // The level that kept index changes out may be over.
      TzbPadlockHold guard(stcTable->sbtCursorsPadlock);
      stcApplyRangeAfterJump();
    }
  }
  if (result != 0) {
    stcAbandonChangeLevel(implicit, corrupt);
    if (saved) stcRestorePath(at, *saved);
    // aData belongs to the caller. With the number left in it, a second attempt would find a value
    // other than 0 and store a number that was given back.
    if (autoIncValue != 0) fields.SetRecordFieldNull(stcTable->sbtAutoIncField, aData, true);
  }
  stcTableWriteUnlock(newTableLock);
  return result;
}

void TzbServerTableCursor::stcRestorePath(const TzbBaseIndexPath* aAt, TzbBaseIndexPath& aSaved) {
  // Once the level that kept index changes out has ended, one may have
  // replaced the path: the saved one belongs to an index that may be gone.
  TzbPadlockHold guard(stcTable->sbtCursorsPadlock);
  // The address is compared first, so aAt is used just when it is still the live path. The index
  // comparison then catches a new path of another index that happens to lie at the same address,
  // or a path that was switched over.
  if (stcIndexPath.get() == aAt && aAt->IndexEngine() == aSaved.IndexEngine()) stcIndexPath->Assign(&aSaved);
}

// --- Batch insert ---------------------------------------------------------------------

uint32_t TzbServerTableCursor::stcCheckInsertBatch(const uint8_t* aData, size_t aSize,
                                                   const TzbFieldsDescriptor& aFields,
                                                   const std::vector<int32_t>& aBlobFields) {
  // The count lies at byte 4 and the entries start at byte 8, each with a 4-byte length before it.
  // For a 100-byte record with a BLOB of 20 bytes the entry length is 124: the record spans bytes
  // 12 to 111, the BLOB's length lies at 112, its content at 116 to 135, and the next entry starts
  // at 136.
  auto bad = [](const char* aWhat) {
    return EzbBaseException::zbSetMessage(zbErr::InvalidParameter,
                                          std::string("Invalid batch insert stream: ") + aWhat);
  };
  if (aSize < 8) return bad("no record count");
  const int32_t count = ReadInt32(aData + 4);
  const size_t recordLength = static_cast<size_t>(aFields.RecordLength());
  size_t position = 8;
  for (int32_t i = 0; i < count; ++i) {
    // Cannot wrap below zero, because position is at first 8 and later the end of an entry already
    // proven to lie within aSize.
    if (aSize - position < 4) return bad("more records counted than present");
    const int32_t length = ReadInt32(aData + position);
    const size_t start = position + 4;
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    // Comparing with what is left, instead of adding to start, avoids an overflow.
    if (length < 0 || static_cast<size_t>(length) > aSize - start) return bad("an entry runs past the end");
    if (static_cast<size_t>(length) < recordLength) return bad("an entry is shorter than a record");
    const size_t end = start + static_cast<size_t>(length);
    const uint8_t* record = aData + start;
    for (const int32_t field : aBlobFields) {
      bool isNull = true;
      int64_t offset = 0;
      // In the stream a BLOB field holds an offset, counted from the start of the stream and not
      // of the entry. The insert later replaces it by the number of the BLOB it stores.
      aFields.GetRecordField(field, record, isNull, &offset);
      if (isNull) continue;
      // The BLOB's length and content lie in its own entry, after the record.
      if (offset < 0 || static_cast<uint64_t>(offset) < start + recordLength ||
          static_cast<uint64_t>(offset) > end - 4)
        return bad("a BLOB lies outside its entry");
      const int32_t blobLength = ReadInt32(aData + offset);
      // In the example above the end is 136 and the offset 112, which leaves 136 - 112 - 4 = 20
      // bytes, so a BLOB length of 20 just fits and 21 is refused.
      if (blobLength < 0 || static_cast<size_t>(blobLength) > end - static_cast<size_t>(offset) - 4)
        return bad("a BLOB lies outside its entry");
    }
    position = end;
  }
  return 0;
}

uint32_t TzbServerTableCursor::sbcRecordInsertBatch(TzbMemoryStream* aStream) {
  if (!aStream) return EzbBaseException::zbSetMessage(zbErr::InvalidParameter, "Invalid batch insert stream: none");
  auto* data = static_cast<uint8_t*>(aStream->Memory());
  // A size of zero or below becomes 0, which the check refuses before it reads from the data.
  const auto size = static_cast<size_t>(aStream->Size() > 0 ? aStream->Size() : 0);
  // Checks the whole stream before the first record goes in. The loop in stcRecordInsertBatchPrim
  // uses the lengths and offsets as they are and relies on this.
  uint32_t result = stcCheckInsertBatch(data, size, *stcTable->FieldsDescriptor(), stcTable->BlobFields());
  if (result != 0) return result;
  // The count may be 0 or negative: the check runs no entries then, and the batch succeeds without
  // taking a lock.
  if (ReadInt32(data + 4) < 1) return 0;
  return stcRecordInsertBatchPrim(data, size);
}

uint32_t TzbServerTableCursor::stcRecordInsertBatchPrim(uint8_t* aData, size_t /*aSize*/) {
  bool newTableLock = false;
  bool implicit = false;
  // Passes false, unlike the single insert: the BLOBs of a batch go straight to the table's BLOB
  // engine, so the handler is not asked whether it needs a level.
  uint32_t result = stcBeginChange(false, newTableLock, implicit);
  if (result != 0) return result;
  // Becomes true before the first step that may alter the table. A batch has no undo for single
  // records, so in the caller's transaction a later failure marks that transaction corrupted;
  // before any change it stays usable.
  bool changed = false;
  result = sbcBeginContentLock(true, false);
  if (result == 0) {
    TzbBaseTransaction* trans = ActiveTrans();
    TzbFieldsDescriptor& fields = *stcTable->FieldsDescriptor();
    const size_t recordLength = static_cast<size_t>(fields.RecordLength());
    const int32_t autoIncField = stcTable->sbtAutoIncField;
    // Engines may touch the bytes after a record: each record is worked on
    // in a buffer of the table's and written back into its entry.
    uint8_t* record = stcTable->sbtAllocRecord();
    // The appends of one run keep the record file's header and the block
    // being filled from one record to the next: only while nothing else the
    // loop does reaches that file (no keys, BLOBs, full text, auto-increment
    // or referential checks).
    const bool inRun = !stcTable->IndicesEngine() && stcTable->BlobFields().empty() && !stcFulltextEngine &&
                       !stcRefIntEngine && !(autoIncField >= 0 && stcTable->AutoIncEngine());
    try {
      // Declared inside the try block, so it is destroyed before the content lock ends, also after
      // an exception, and what it keeps between appends does not outlive the lock.
      TzbRecordAddRun run;
      int32_t left = ReadInt32(aData + 4);
      size_t position = 8;
      while (result == 0 && left > 0) {
        const size_t length = static_cast<size_t>(ReadInt32(aData + position));
        uint8_t* entry = aData + position + 4;
        std::memcpy(record, entry, recordLength);
        for (const int32_t field : stcTable->BlobFields()) {
          bool isNull = true;
          int64_t offset = 0;
          fields.GetRecordField(field, record, isNull, &offset);
          if (isNull) continue;
          const int32_t blobLength = ReadInt32(aData + offset);
          // An empty BLOB is stored as null, so no BLOB number is used up for it.
          if (blobLength == 0) {
            fields.SetRecordFieldNull(field, record, true);
            continue;
          }
          // A BLOB field whose table has no BLOB descriptor has nowhere to go.
          TzbBaseBlobEngine* blobs = stcTable->BlobEngine();
          if (!blobs) {
            result = stcNoBlobHandler();
            break;
          }
          int64_t blobNr = 0;
          // Set ahead of the call, because an exception from AddBlob or Write may come after part
          // of the work was done.
          changed = true;
          blobs->AddBlob(trans, blobNr);
          blobs->Write(trans, blobNr, 0, static_cast<uint32_t>(blobLength), aData + offset + 4);
          fields.SetRecordField(field, record, &blobNr);
        }
        if (result != 0) break;
        // Takes the cursor's own sbcInsertOptions, as a batch has no options argument like that of
        // sbcRecordInsert.
        if (sbcInsertOptions.Contains(ioSetDefault) && sbcDefaultValueHandler)
          sbcDefaultValueHandler->SetDefaultValuesInsert(record);
        if (sbcInsertOptions.Contains(ioSetAutoInc) && autoIncField >= 0 && stcTable->AutoIncEngine() &&
            AutoIncOf(fields, autoIncField, record) == 0) {
          changed = true;
          const uint32_t value = stcTable->AutoIncEngine()->NextAutoIncValue(trans);
          fields.SetRecordField(autoIncField, record, &value);
        }
        if (stcBlobHandler) result = stcBlobHandler->BeforeInsert(trans, record);
        if (result == 0)
          result = NotifyExtenders(eaRecordInsert, true,
                                   {TzbActionArg::Int(0), TzbActionArg::Ptr(record), TzbActionArg::Int(0)});
        if (result != 0) break;
        stcTable->sbtInitRecRev(record);
        if (sbcInsertOptions.Contains(ioValidate) && sbcValidationsHandler)
          sbcValidationsHandler->ValidateRecord(nullptr, record);
        int64_t refNr = 0;
        changed = true;
        // The run is used when nothing but the record file is written. In the other case each
        // append stands alone, since index, BLOB or counter changes in between may touch the
        // header the run holds on to.
        if (inRun)
          stcTable->RecordEngine()->AddRecordInRun(trans, refNr, record, run);
        else
          stcTable->RecordEngine()->AddRecord(trans, refNr, record);
        // No path is passed, so the cursor stays where it was however many records go in.
        if (TzbBaseIndicesEngine* indices = stcTable->IndicesEngine())
          result = indices->InsertKeys(trans, refNr, record, nullptr);
        if (result == 0 && stcFulltextEngine)
          result = stcFulltextEngine->UpdateIndex(trans, nullptr, 0, record, refNr);
        if (result == 0)
          result = NotifyExtenders(eaRecordInsert, false,
                                   {TzbActionArg::Int(0), TzbActionArg::Ptr(record), TzbActionArg::Int(refNr)});
        // Writes the finished record back into the caller's stream, where assigned numbers,
        // defaults and BLOB numbers then replace what was sent. Just the record's own bytes are
        // copied; the BLOB content after it stays as it is.
        std::memcpy(entry, record, recordLength);
        position += 4 + length;
        --left;
        // Counts by what is left: a batch of 250 is checked when 200, 100 and 0 records remain. An
        // exception from the check is converted and ends the batch like another failure.
        if (result == 0 && left % 100 == 0) zbCheckDeadline();
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    stcTable->sbtFreeRecord(record);
    sbcEndContentLock();
  }
  if (result == 0 && implicit) result = stcCommitImplicitLevel();
  if (result != 0) {
    stcAbandonChangeLevel(implicit, changed);
  }
  stcTableWriteUnlock(newTableLock);
  return result;
}

// --- Modify ---------------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcRecordModify(uint8_t* aData, bool aReleaseLock) {
  if (sbcIsWriteOnly) return zbErr::NoCurrentRecord;
  if (sbcIsReadOnly) return sbcReadOnlyError();
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  int64_t refNr = 0;
  try {
    if (sbcDefaultValueHandler) sbcDefaultValueHandler->SetDefaultValuesModify(aData);
    // Until the content lock, path, index and keys are looked at as an index
    // change elsewhere leaves them.
    TzbPadlockHold guard(stcTable->sbtCursorsPadlock);
    // The record number is noted while index changes are kept out. After the record lock is
    // granted, the path is compared with it again, as waiting for the lock gives others time to
    // move things.
    result = stcIndexPath->CheckCurrentState();
    refNr = stcIndexPath->RefNr;
    // To keep the lock the cursor has to stay on the record, so a new content outside the range or
    // the filters is refused up front. If the lock is to be released, such a record may be stored,
    // and the cursor loses sight of it further down.
    if (!aReleaseLock) {
      int32_t position = 0;
      const uint32_t built = stcRecordRangePosition(aData, 0, position);
      TzbBaseFilterEngine* filter = Active(sbcFilter);
      if (built == zbKeyFiltered || (built == zbKeyBuilt && position != 0))
        return EzbBaseException::zbSetMessage(zbErr::RecordLockFailed, std::string());
      if (built != zbKeyBuilt) return built;
      if ((filter && !RecordPassesFilter(*this, filter, aData)) || !stcRecordPassesKeyFilter(aData, refNr))
        return EzbBaseException::zbSetMessage(zbErr::RecordLockFailed, std::string());
    }
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  if (result != 0) return result;
  // Requested after the padlock is released, so a wait for this lock does not block the index
  // changes of other cursors.
  const TzbLockResult lock =
      stcTable->Locks()->GetRecordLock(ActiveTrans(), this, refNr, false, &sbcLockFailureReason);
  if (!zbLockGranted(lock)) return sbcLockFailureResult(zbErr::RecordLockFailed);
  // On failure just a lock that this call brought in is given back; one the caller already held
  // remains.
  bool releaseLock = lock == lrGrantedNew;
  const bool implicit = stcNeedsImplicitLevel(true);
  if (implicit) {
    result = stcStartImplicitLevel();
    if (result != 0) {
      if (releaseLock) stcTable->Locks()->ReleaseRecordLock(this, refNr, nullptr);
      return result;
    }
  }
  TzbBaseIndexPath* at = nullptr;  // the path, as the content lock found it
  std::unique_ptr<TzbBaseIndexPath> saved;
  bool contentLocked = false;
  bool stored = false;   // aData is the stored record
  bool keysIn = false;   // the keys were changed too
  bool corrupt = false;  // the caller's transaction cannot be put back
  result = sbcBeginContentLock(true, false);
  if (result == 0) {
    contentLocked = true;
    TzbBaseTransaction* trans = ActiveTrans();
    // Read again: an index change while the lock was awaited replaced it.
    at = stcIndexPath.get();
    TzbBaseIndexPath& path = *at;
    TzbBaseRecordEngine* records = stcTable->RecordEngine();
    try {
      if (stcIndexEngine) stcIndexEngine->ValidateIndexPath(trans, &path);
      result = path.CheckCurrentState();
      // A path that moved away leaves the locked record behind.
      if (result == 0 && path.RefNr != refNr) result = zbErr::NoCurrentRecord;
      TzbBaseFilterEngine* keyFilter = Active(sbcKeyFilter);
      if (result == 0 && keyFilter && (!path.KeyValid || !keyFilter->MatchesBuffer(path.Key)))
        result = zbErr::NoCurrentRecord;
      if (result == 0) {
        // sbcRecordBuffer now holds the stored state. It serves for the filter test, the revision
        // check, the old keys and, if something fails, for putting the record back.
        records->ReadRecord(trans, refNr, sbcRecordBuffer);
        TzbBaseFilterEngine* filter = Active(sbcFilter);
        if (filter && !RecordPassesFilter(*this, filter, sbcRecordBuffer)) result = zbErr::NoCurrentRecord;
      }
      // Compares the stored record with the caller's before anything is written, so a record
      // changed by someone else in the meantime is not overwritten.
      if (result == 0) result = stcTable->sbtCheckRecRev(sbcRecordBuffer, aData);
      if (result == 0)
        result = NotifyExtenders(eaRecordModify, true,
                                 {TzbActionArg::Ptr(aData), TzbActionArg::Ptr(sbcRecordBuffer),
                                  TzbActionArg::Bool(aReleaseLock), TzbActionArg::Int(refNr)});
      if (result == 0 && stcBlobHandler) result = stcBlobHandler->BeforeModify(trans, aData);
      if (result == 0) {
        // The record is written before it is validated, so a validation that throws relies on the
        // stored flag: the code below then writes the old record back or the level is rolled back.
        records->UpdateRecord(trans, refNr, aData, nullptr);
        stored = true;
        if (sbcValidationsHandler) sbcValidationsHandler->ValidateRecord(sbcRecordBuffer, aData);
        saved = path.Duplicate();
        if (TzbBaseIndicesEngine* indices = stcTable->IndicesEngine())
          result = indices->UpdateKeys(trans, refNr, sbcRecordBuffer, refNr, aData, &path);
        if (result == 0) {
          // Also set for a table without indices, which is why the undo below asks for the indices
          // engine as well before it gives up on putting the record back.
          keysIn = true;
          if (stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, sbcRecordBuffer, refNr, aData, refNr);
        }
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    try {
      if (result != 0 && stored && !implicit) {
        // Keys changed without the full text cannot be put back one by one.
        if (keysIn && stcTable->IndicesEngine()) corrupt = true;
        if (!corrupt) {
          records->UpdateRecord(trans, refNr, sbcRecordBuffer, nullptr);
          stored = false;
        }
      }
      if (result == 0) {
        // The changed record left the cursor's view: the cursor stays where
        // it was, as after a delete.
        bool leaves = false;
        // UpdateKeys has moved the path to the new key, so this tests where the record stands now.
        // The filters are asked just if the key is still in range and the path is on it.
        if (stcIndexEngine && path.KeyValid && stcKeyRangePosition(path.Key) != 0) leaves = true;
        if (!leaves && path.IsOnKey()) {
          TzbBaseFilterEngine* filter = Active(sbcFilter);
          TzbBaseFilterEngine* keyFilter = Active(sbcKeyFilter);
          if ((filter && !RecordPassesFilter(*this, filter, aData)) ||
              (keyFilter && path.KeyValid && !keyFilter->MatchesBuffer(path.Key)))
            leaves = true;
        }
        if (leaves) {
          // Goes back to the old position and marks it as deleted, so the next step of the cursor
          // continues from there and does not jump to the place of the new key.
          path.Assign(saved.get());
          path.SetToDeleted();
        }
        if (!aReleaseLock) {
          // Asked again because the path may have left the record: a cursor not on its key cannot
          // keep the lock. By now the keys are changed, so a failure marks the caller's
          // transaction.
          const TzbLockResult again =
              path.IsOnKey() ? stcTable->Locks()->GetRecordLock(trans, this, refNr, true, &sbcLockFailureReason)
                             : lrConflictUnknown;
          if (!zbLockGranted(again)) {
            result = sbcLockFailureResult(zbErr::RecordLockFailed);
            corrupt = true;
          }
        }
      }
      if (result == 0) {
        result = NotifyExtenders(eaRecordModify, false,
                                 {TzbActionArg::Ptr(aData), TzbActionArg::Ptr(sbcRecordBuffer),
                                  TzbActionArg::Bool(aReleaseLock), TzbActionArg::Int(refNr)});
        // Runs after the extenders have agreed. With a failure at either step the record and its
        // keys are already changed, hence the corrupt flag.
        if (result == 0 && stcBlobHandler) result = stcBlobHandler->AfterModify(trans, sbcRecordBuffer, aData);
        if (result != 0) corrupt = true;
      }
    } catch (...) {
      if (result == 0) result = asoConvertException(std::current_exception());
      corrupt = true;
    }
    sbcEndContentLock();
  }
  if (result == 0 && implicit) result = stcCommitImplicitLevel();
  bool rolledBack = false;
  if (result != 0) {
    rolledBack = stcAbandonChangeLevel(implicit, corrupt);
    if (saved) stcRestorePath(at, *saved);
  } else if (aReleaseLock) {
    releaseLock = true;
  }
  if (releaseLock) {
    // A transaction is passed with the release if the change may still stand in it. After a
    // rollback, or when the content lock was never granted, nothing is left that would depend on
    // it, and null is passed.
    TzbBaseTransaction* trans = contentLocked && !rolledBack ? ActiveTrans() : nullptr;
    stcTable->Locks()->ReleaseRecordLock(this, refNr, trans);
  }
  return result;
}

// --- Delete ---------------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcRecordDelete(uint8_t* /*aData*/) {
  if (sbcIsWriteOnly) return zbErr::NoCurrentRecord;
  if (sbcIsReadOnly) return sbcReadOnlyError();
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  int64_t refNr = 0;
  {
    // Until the content lock the path is looked at as an index change
    // elsewhere leaves it.
    TzbPadlockHold guard(stcTable->sbtCursorsPadlock);
    result = stcIndexPath->CheckCurrentState();
    refNr = stcIndexPath->RefNr;
  }
  if (result != 0) return result;
  const TzbLockResult lock =
      stcTable->Locks()->GetRecordLock(ActiveTrans(), this, refNr, false, &sbcLockFailureReason);
  if (!zbLockGranted(lock)) return sbcLockFailureResult(zbErr::RecordLocked);
  const bool newLock = lock == lrGrantedNew;
  // Passes false, so a delete does not ask the BLOB handler whether it needs a level, although the
  // handler's AfterDelete runs below.
  const bool implicit = stcNeedsImplicitLevel(false);
  if (implicit) {
    result = stcStartImplicitLevel();
    if (result != 0) {
      if (newLock) stcTable->Locks()->ReleaseRecordLock(this, refNr, nullptr);
      return result;
    }
  }
  TzbBaseIndexPath* at = nullptr;  // the path, as the content lock found it
  std::unique_ptr<TzbBaseIndexPath> saved;
  bool contentLocked = false;
  bool corrupt = false;
  result = sbcBeginContentLock(true, false);
  if (result == 0) {
    contentLocked = true;
    TzbBaseTransaction* trans = ActiveTrans();
    // Read again: an index change while the lock was awaited replaced it.
    at = stcIndexPath.get();
    TzbBaseIndexPath& path = *at;
    bool keysOut = false;
    try {
      if (stcIndexEngine) stcIndexEngine->ValidateIndexPath(trans, &path);
      result = path.CheckCurrentState();
      // A path that moved away leaves the locked record behind.
      if (result == 0 && path.RefNr != refNr) result = zbErr::NoCurrentRecord;
      TzbBaseFilterEngine* keyFilter = Active(sbcKeyFilter);
      if (result == 0 && keyFilter && (!path.KeyValid || !keyFilter->MatchesBuffer(path.Key)))
        result = zbErr::NoCurrentRecord;
      if (result == 0) {
        // The stored record is read because its old values are needed to find its keys and its
        // full text entries, and to tell AfterDelete which BLOBs went with it. The caller's aData
        // is not used.
        stcTable->RecordEngine()->ReadRecord(trans, refNr, sbcRecordBuffer);
        TzbBaseFilterEngine* filter = Active(sbcFilter);
        if (filter && !RecordPassesFilter(*this, filter, sbcRecordBuffer)) result = zbErr::NoCurrentRecord;
      }
      if (result == 0)
        result = NotifyExtenders(eaRecordDelete, true, {TzbActionArg::Ptr(sbcRecordBuffer), TzbActionArg::Int(refNr)});
      if (result == 0) {
        saved = path.Duplicate();
        if (TzbBaseIndicesEngine* indices = stcTable->IndicesEngine()) {
          // Keys go before the record. If this fails, the record is still there, and the caller's
          // transaction stays usable as nothing counts as removed yet.
          result = indices->DeleteKeys(trans, refNr, sbcRecordBuffer, &path);
          keysOut = result == 0;
        }
        if (result == 0 && stcFulltextEngine) {
          result = stcFulltextEngine->UpdateIndex(trans, sbcRecordBuffer, refNr, nullptr, 0);
          if (result != 0 && keysOut) corrupt = true;
        }
      }
      if (result == 0) {
        corrupt = true;  // from here on the keys are gone
        stcTable->RecordEngine()->DeleteRecord(trans, refNr);
        // With an index DeleteKeys has already adjusted the path; in physical order no index does
        // so and it has to be marked here.
        if (!path.IndexEngine()) path.SetToDeleted();
        result = NotifyExtenders(eaRecordDelete, false,
                                 {TzbActionArg::Ptr(sbcRecordBuffer), TzbActionArg::Int(refNr)});
        if (result == 0 && stcBlobHandler) result = stcBlobHandler->AfterDelete(trans, sbcRecordBuffer);
        // Cleared once all steps have succeeded. Setting the flag early and taking it back here
        // covers error codes and exceptions alike.
        if (result == 0) corrupt = false;
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
      if (keysOut) corrupt = true;
    }
    sbcEndContentLock();
  }
  if (result == 0 && implicit) result = stcCommitImplicitLevel();
  bool rolledBack = false;
  if (result != 0) {
    rolledBack = stcAbandonChangeLevel(implicit, corrupt);
    if (saved) stcRestorePath(at, *saved);
  }
  // A successful delete releases the lock even if the caller held it before, since the record it
  // protected is gone. After a failure an older lock stays and a new one is given back.
  if (result == 0 || newLock) {
    TzbBaseTransaction* trans = contentLocked && !rolledBack ? ActiveTrans() : nullptr;
    stcTable->Locks()->ReleaseRecordLock(this, refNr, trans);
  }
  return result;
}

// --- Auto-increment and defaults --------------------------------------------------------

uint32_t TzbServerTableCursor::sbcAutoIncGet() {
  // Gives 0 for a table without an auto-increment engine, so 0 does not tell whether a counter
  // exists.
  TzbBaseAutoIncEngine* engine = stcTable ? stcTable->AutoIncEngine() : nullptr;
  return engine ? engine->ReadAutoIncValue(ActiveTrans()) : 0;
}

uint32_t TzbServerTableCursor::sbcAutoIncSet(uint32_t aAutoInc) {
  TzbBaseAutoIncEngine* engine = stcTable ? stcTable->AutoIncEngine() : nullptr;
  if (!engine)
    return EzbBaseException::zbSetMessage(zbErr::NotSupported,
                                          "AutoIncSet is only supported for tables with autoinc engines");
  return stcSingleChange([&] {
    engine->SetAutoIncValue(ActiveTrans(), aAutoInc);
    return 0u;
  });
}

// Sets the counter in the active transaction with no lock or level of its own. sbcRecordInsert
// calls it while it holds the exclusive content lock; sbcAutoIncSet would try to take the locks
// and open a level again. Without an engine it does nothing.
void TzbServerTableCursor::sbcAutoIncSetDirect(uint32_t aAutoInc) {
  if (TzbBaseAutoIncEngine* engine = stcTable ? stcTable->AutoIncEngine() : nullptr)
    engine->SetAutoIncValue(ActiveTrans(), aAutoInc);
}

void TzbServerTableCursor::sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) {
  TzbServerBaseCursor::sacSetDefault(aRecordBuffer, aIndex);
}

void TzbServerTableCursor::sacSetDefaultsInsert(uint8_t* aRecordBuffer) {
  TzbServerBaseCursor::sacSetDefaultsInsert(aRecordBuffer);
}

// --- Record and table locks -------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcRecordIsLocked(TzbLockType /*aLockType*/, TzbLockPresent& aLockPresent) {
  // The lock type is not looked at: the answer is for the current record, and lpNotAtAll stays in
  // place when there is none.
  aLockPresent = lpNotAtAll;
  const uint32_t result = stcIndexPath->CheckCurrentState();
  if (result != 0) return result;
  aLockPresent = stcTable->Locks()->IsRecordLocked(this, stcIndexPath->RefNr);
  return 0;
}

uint32_t TzbServerTableCursor::sbcRecordLockRelease(bool aAllLocks) {
  // Releasing all record locks needs no current record, so it also works when the cursor stands
  // between records; the release of a single lock below does not.
  if (aAllLocks) {
    stcTable->Locks()->ClearRecordLocks(this);
    return 0;
  }
  const uint32_t result = stcIndexPath->CheckCurrentState();
  if (result != 0) return result;
  stcTable->Locks()->ReleaseRecordLock(this, stcIndexPath->RefNr, nullptr);
  return 0;
}

TzbLockPresent TzbServerTableCursor::sbcTableIsLocked(TzbLockType aLockType) {
  switch (aLockType) {
    case zbltReadLock:
      return stcTable->Locks()->IsReadLocked(this);
    case zbltWriteLock:
      return stcTable->Locks()->IsWriteLocked(this);
    default:
      return lpNotAtAll;
  }
}

uint32_t TzbServerTableCursor::sbcTableLockAcquire(TzbLockType aLockType) {
  // Starts as a conflict, so a lock type that is neither read nor write ends in FileLocked without
  // asking the lock container.
  TzbLockResult lock = lrConflictUnknown;
  if (aLockType == zbltReadLock)
    lock = stcTable->Locks()->GetReadLock(ActiveTrans(), this, false, &sbcLockFailureReason);
  else if (aLockType == zbltWriteLock)
    lock = stcTable->Locks()->GetWriteLock(ActiveTrans(), this, false, &sbcLockFailureReason);
  return zbLockGranted(lock) ? 0 : sbcLockFailureResult(zbErr::FileLocked);
}

uint32_t TzbServerTableCursor::sbcTableLockRelease(TzbLockType aLockType, bool aAllLocks) {
  // With aAllLocks the lock type is ignored. The result is 0 on each way through, also for a type
  // that matches no branch.
  if (aAllLocks)
    stcTable->Locks()->ClearCursorLocks(this);
  else if (aLockType == zbltReadLock)
    stcTable->Locks()->ReleaseReadLock(this);
  else if (aLockType == zbltWriteLock)
    stcTable->Locks()->ReleaseWriteLock(this);
  return 0;
}
