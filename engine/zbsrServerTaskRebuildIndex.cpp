#include "engine/zbsrServerTaskRebuildIndex.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllException.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

// Below the slice limit the status is brought up to date every so many records.
constexpr uint32_t kSnapshotEvery = 10;

uint32_t RecordCountOf(TzbServerTableCursor* aCursor) {
  uint32_t count = 0;
  if (TzbServerBaseTable* table = aCursor->Table()) table->RecordEngine()->GetRecordCount(aCursor->ActiveTrans(), count);
  return count;
}

}  // namespace

TzbBaseServerRebuildIndexTaskInfo::TzbBaseServerRebuildIndexTaskInfo(TzbServerTableCursor* aCursor,
                                                                     uint32_t aIndexID)
    : TzbServerTaskInfo(aCursor->Database()->Session(), RecordCountOf(aCursor), zbThreadPriorityNormal),
      riiDatabase(static_cast<TzbServerDatabase*>(aCursor->Database())),
      riiCursor(aCursor),
      riiIndexID(aIndexID) {}

TzbBaseServerRebuildIndexTaskInfo::~TzbBaseServerRebuildIndexTaskInfo() = default;

int32_t TzbBaseServerRebuildIndexTaskInfo::MaxTransSize(uint32_t aMaxRAM, uint32_t aBlockSize) noexcept {
  if (aBlockSize == 0) return 0;
  const uint64_t megabytes = std::min<uint64_t>(aMaxRAM / 3, 256);
  return static_cast<int32_t>(megabytes * 1048576 / aBlockSize);
}

int32_t TzbBaseServerRebuildIndexTaskInfo::riiSliceBlocks() {
  TzbBaseFile* main = riiCursor->Table()->Root()->MainFile();
  return MaxTransSize(static_cast<uint32_t>(std::max(main->fiBufMgr->MaxRAM(), 0)), main->fiBlockSizeBytes);
}

uint32_t TzbBaseServerRebuildIndexTaskInfo::Execute() {
  stiBeginExecute();
  riiError = 0;
  riiRecordsRead = 0;
  riiRecordsWritten = 0;
  riiTransactionStarted = false;
  riiIndexEngine = nullptr;
  TzbServerTransContext* context = riiCursor->TransContext();
  // A table of the server's own making (a result being sorted) is no user's:
  // rights never refuse the transactions of its rebuild.
  struct TOwnTable {
    TzbServerTransContext* Context;
    ~TOwnTable() {
      if (Context) Context->EndIgnoreSecurity();
    }
  } ownTable{context && riiCursor->stcServersOwnTable() ? context : nullptr};
  if (ownTable.Context) ownTable.Context->BeginIgnoreSecurity();
  TzbBaseKeyEngine* keyEngine = nullptr;
  std::vector<uint8_t> buffer;
  // The context's own operations: the public ones would take the session's
  // lock on this thread and fail with 8455 whenever the client is inside a
  // call. The arguments are those the public start passes.
  auto startTransaction = [&]() -> uint32_t {
    const uint32_t result = context->stcTransactionStart(false, false, false, false, false);
    riiTransactionStarted = result == 0;
    return result;
  };
  // One record under the cursor: its key into the index, a commit when the
  // slice is full. False ends the walk (riiError set).
  auto recordStep = [&]() -> bool {
    ++riiRecordsRead;
    if (!riiKey) riiKey = keyEngine->AllocKey();
    const int64_t refNr = riiCursor->sacGetRefNr();
    uint32_t result = keyEngine->BuildKey(riiBuffer, riiKey, refNr, false);
    bool inserted = false;
    if (result == zbKeyBuilt) {
      if (!riiIndexEngine->InsertKey(riiCursor->ActiveTrans(), riiKey, refNr, nullptr)) {
        riiError = riiIndexEngine->GetKeyError(etInsert, riiKey, refNr);
        return false;
      }
      inserted = true;
    } else if (result != zbKeyFiltered) {
      riiError = result;
      return false;
    }
    TzbServerTransaction* trans = riiCursor->ActiveTrans();
    if (inserted && riiTransactionStarted && trans && trans->TransLevel() &&
        trans->TransLevel()->BlockCount() > riiMaxTransSize) {
      // The slice is full: commit it (which ends the content lock) and go
      // on in a new transaction.
      result = context->stcTransactionCommit();
      if (result == 0) {
        riiRecordsWritten = riiRecordsRead;
        riiTransactionStarted = false;
        result = startTransaction();
        if (result == 0) result = riiCursor->sbcBeginContentLock(true, false);
      }
      if (result != 0) {
        riiError = result;
        return false;
      }
      if (MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0)) riiError = zbErr::UpdateAborted;
    } else if (riiRecordsRead % kSnapshotEvery == 0 && MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0)) {
      riiError = zbErr::UpdateAborted;
    }
    return riiError == 0;
  };
  try {
    riiMaxTransSize = riiSliceBlocks();
    riiError = context ? startTransaction() : zbErr::NoTransactionInProgress;
    if (riiTransactionStarted) riiError = riiCursor->sbcBeginContentLock(true, false);
    if (riiTransactionStarted && riiError == 0) {
      TzbBaseIndicesEngine* indices = riiCursor->Table()->IndicesEngine();
      if (!indices || riiIndexID >= static_cast<uint32_t>(indices->IndexCount())) {
        riiError = EzbBaseException::zbSetMessage(zbErr::IndexDoesNotExist, std::string());
      } else {
        riiIndexEngine = indices->Index(static_cast<int32_t>(riiIndexID));
        keyEngine = riiIndexEngine->KeyEngine();
        riiIndexEngine->DeleteAllKeys(riiCursor->ActiveTrans());
        riiError = riiCursor->stcSwitchToIndexLocked(std::string(), -1, false);
      }
      if (riiError == 0) {
        buffer.assign(static_cast<size_t>(riiCursor->TableDescriptor()->FieldsDescriptor()->RecordLength()), 0);
        riiBuffer = buffer.data();
        riiCursor->IndexPath()->SetToBof();
        const uint32_t result = riiCursor->stcReadingEveryRecord([&] {
          uint32_t read;
          while ((read = riiCursor->sbcRecordGetNext(zbltNoLock, riiBuffer)) == 0 && recordStep()) {
          }
          return read;
        });
        if (riiError == 0 && result != zbErr::AtEndOfTable) riiError = result;
      }
    }
  } catch (...) {
    riiError = asoConvertException(std::current_exception());
  }
  if (riiKey) keyEngine->FreeKey(riiKey);
  riiBuffer = nullptr;
  if (riiError == 0 && riiTransactionStarted) {
    riiError = context->stcTransactionCommit();
    if (riiError == 0) {
      riiRecordsWritten = riiRecordsRead;
      riiTransactionStarted = false;
    }
  }
  if (riiError != 0 && riiTransactionStarted) {
    // Keep the error's message: the rollback may leave one of its own.
    TzbKeepLastConvertedException keep;
    try {
      context->stcTransactionRollback();
    } catch (...) {
    }
    riiTransactionStarted = false;
  }
  if (MakeSnapshot(riiRecordsRead, riiRecordsWritten, riiError) && riiError == 0)
    riiError = zbErr::UpdateAborted;
  const uint32_t result = riiError;
  try {
    riiAfterWork();
  } catch (...) {
  }
  stiEndExecute();
  return result;
}

// ---------------------------------------------------------------------------

TzbServerRebuildIndexTaskInfo::TzbServerRebuildIndexTaskInfo(TzbServerTableCursor* aCursor, uint32_t aIndexID)
    : TzbBaseServerRebuildIndexTaskInfo(aCursor, aIndexID) {}

TzbServerRebuildIndexTaskInfo::~TzbServerRebuildIndexTaskInfo() {
  // Never ran: the cursor and the database are still here.
  if (riiCursor) TzbAbstractServerObject::FreeObject(riiCursor);
  if (riiDatabase) TzbAbstractServerObject::FreeObject(riiDatabase);
}

void TzbServerRebuildIndexTaskInfo::riiAfterWork() {
  TzbAbstractServerObject::FreeObject(std::exchange(riiCursor, nullptr));
  TzbAbstractServerObject::FreeObject(std::exchange(riiDatabase, nullptr));
}
