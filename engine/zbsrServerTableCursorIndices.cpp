// Index changes, counts and the operations on every record of a range:
// adding and dropping an index on an open table, bulk builders, record
// counts, copying and deleting records, renaming a result set's field and
// the recover task's record callback.

#include <cstring>
#include <exception>
#include <utility>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrBlobHandlerBase.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTasks.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTableLockContainer.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbRtl.h"
#include "platform/zbStream.h"
#include "storage/zbsrAutoIncEngineBase.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrFulltextEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrServerServices.h"

namespace {

// The stream version the dictionary is written in.
constexpr int32_t kDictionaryVersion = 41201;
// Index changes need the dictionary layout that keeps index numbers.
constexpr int32_t kIndexChangeVersion = 3;

TzbBaseFilterEngine* ServerTableCursorIndicesActive(const std::unique_ptr<TzbBaseFilterEngine>& aFilter) {
  return aFilter && aFilter->GetActive() ? aFilter.get() : nullptr;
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

// The write side of the root's content portal: no reader outside a
// transaction is inside while the table's in-memory index structures change.
class TPortalWriteHold {
 public:
  explicit TPortalWriteHold(TzbServerRootTable* aRoot) : fPortal(aRoot->ContentPortal()) { fPortal.BeginWrite(); }
  ~TPortalWriteHold() { fPortal.EndWrite(); }
  TPortalWriteHold(const TPortalWriteHold&) = delete;
  TPortalWriteHold& operator=(const TPortalWriteHold&) = delete;

 private:
  TzbInternalReadWritePortal& fPortal;
};

void Step(int32_t aStep) {
  if (TzbServerTableCursor::stcIndexChangeStepHook) TzbServerTableCursor::stcIndexChangeStepHook(aStep);
}

}  // namespace

// The index list as it was, in its own stream form (identifiers included, so
// that the index blocks still belong to their indices).
struct TzbServerTableCursor::TzbIndicesSnapshot {
  bool HadIndices = false;
  // Read from the start by each restore.
  mutable TzbMemoryStream Stream;
};

// --- Index changes -----------------------------------------------------------------

void TzbServerTableCursor::stcSaveIndices(TzbIndicesSnapshot& aSnapshot) {
  TzbMainIndicesDescriptor* indices = stcTable->TableDescriptor()->IndicesDescriptor();
  aSnapshot.HadIndices = indices != nullptr;
  if (!indices) return;
  TzbWriter writer(aSnapshot.Stream);
  indices->SaveToWriter(writer, kDictionaryVersion);
  writer.FlushBuffer();
}

void TzbServerTableCursor::stcRestoreIndices(const TzbIndicesSnapshot& aSnapshot) {
  TzbServerRootTable* root = stcTable->Root();
  TzbServerDataDict* dict = root->Dictionary();
  TzbBaseTableDescriptor* table = stcTable->TableDescriptor();
  TPortalWriteHold hold(root);
  dict->ForceOffReadOnlyFor(table->IndicesDescriptor());
  try {
    if (aSnapshot.HadIndices) {
      aSnapshot.Stream.SetPosition(0);
      TzbReader reader(aSnapshot.Stream);
      table->EnsureIndicesDescriptor()->LoadFromReader(reader);
    } else if (table->IndicesDescriptor()) {
      table->RemoveIndicesDescriptor();
    }
  } catch (...) {
    dict->ForceOnReadOnlyFor(table->IndicesDescriptor());
    throw;
  }
  dict->ForceOnReadOnlyFor(table->IndicesDescriptor());
  // The old engine's index engines may belong to descriptors that are gone:
  // a new engine over the restored list, read from the file as it was.
  std::unique_ptr<TzbBaseIndicesEngine> fresh = TzbBaseIndicesEngine::CreateEngine(
      table->IndicesDescriptor(), stcTable->BlockAccessList(), stcTable->RecordEngine(), nullptr, false);
  TzbBaseIndicesEngine* old = stcTable->IndicesEngine();
  if (old) stcRetargetCursors(old, fresh.get(), -1);
  stcTable->sbtIndicesEngine = std::move(fresh);
}

void TzbServerTableCursor::stcRetargetTo(TzbBaseIndexEngine* aIndex) {
  // Keys of the old index go back to its key engine while it still exists.
  stcFreeKeys();
  if (sbcKeyFilter) sbcKeyFilter->SetActive(false);
  stcIndexEngine = aIndex;
  stcIndexPath = aIndex ? aIndex->CreateIndexPath() : TzbBaseIndexPath::CreateStandalone();
  stcIndexPath->SetToBof();
  stcRangeStart.riValid = false;
  stcRangeEnd.riValid = false;
  if (TzbBaseKeyEngine* keys = stcKeyEngine()) {
    stcKeyBuffer = keys->AllocKey();
    stcRangeStart.riKey = keys->AllocKey();
    stcRangeEnd.riKey = keys->AllocKey();
  }
}

void TzbServerTableCursor::stcRetargetCursors(TzbBaseIndicesEngine* aOld, TzbBaseIndicesEngine* aNew,
                                              int32_t aIndexID) {
  TzbPadlockHold guard(stcTable->sbtCursorsPadlock);
  for (TzbServerTableCursor* c = stcTable->sbtCursorsHead; c; c = c->stcTableNext) {
    if (!c->stcIndexEngine || c->stcIndexEngine->IndicesEngine() != aOld) continue;
    const int32_t number = c->stcIndexEngine->IndexNumber();
    if (aIndexID >= 0 && number != aIndexID) continue;
    TzbBaseIndexEngine* next = nullptr;
    if (aIndexID < 0 && aNew && number < aNew->IndexCount()) next = aNew->Index(number);
    c->stcRetargetTo(next);
  }
}

int32_t TzbServerTableCursor::stcTransLevelNumber() const noexcept {
  TzbServerTransaction* trans = ActiveTrans();
  const TzbBaseTransactionLevel* level = trans ? trans->TransLevel() : nullptr;
  return level ? level->Level() : -1;
}

uint32_t TzbServerTableCursor::stcBeginIndexChange(int32_t& aLevel) {
  auto* context = dynamic_cast<TzbServerTransContext*>(TransContext());
  if (!context) return asoNotSupported("stcBeginIndexChange");
  uint32_t result = context->stcTransactionStart(false, false, false, true, false);
  if (result != 0) return result;
  aLevel = stcTransLevelNumber();
  result = sbcBeginContentLock(true, false);
  if (result != 0) context->stcTransactionRollback();
  return result;
}

uint32_t TzbServerTableCursor::stcEndIndexChange(uint32_t aResult, int32_t aLevel,
                                                 const TzbIndicesSnapshot* aSnapshot) {
  auto* context = static_cast<TzbServerTransContext*>(TransContext());
  sbcEndContentLock();
  if (aResult == 0) {
    aResult = context->stcTransactionCommit();
    if (aResult == 0) return 0;
  }
  // Restored while the level still keeps other transactions out of the
  // table; its rollback then brings the file back to what the snapshot
  // describes.
  if (aSnapshot) {
    try {
      stcRestoreIndices(*aSnapshot);
    } catch (...) {
      asoConvertException(std::current_exception());
    }
  }
  // A commit that failed on its way may have ended the level already: the
  // caller's level is never rolled back in its place.
  if (stcTransLevelNumber() == aLevel) context->stcTransactionRollback();
  return aResult;
}

void TzbServerTableCursor::stcStructureChanged() {
  auto* database = dynamic_cast<TzbServerDatabase*>(Database());
  if (!database) return;
  const TzbTableScope scope = stcTable->Root()->TableScope();
  if (scope == tsPersistent || scope == tsTempGlobal || scope == tsTempDatabase)
    database->sdStructureChanged(scope != tsTempDatabase);
}

bool TzbServerTableCursor::stcServersOwnTable() const noexcept {
  return IsUnnamed || (stcTable && stcTable->Root() && stcTable->Root()->TableScope() == tsTempUnnamed);
}

namespace {

// The transaction context's rights set aside while the server changes an
// index of a table of its own making (a sort of a result).
class TServerTableCursorIndicesOwnTable {
 public:
  TServerTableCursorIndicesOwnTable(const TzbServerTableCursor& aCursor, TzbAbstractTransContext* aContext)
      : fContext(aCursor.stcServersOwnTable() ? aContext : nullptr) {
    if (fContext) fContext->BeginIgnoreSecurity();
  }
  ~TServerTableCursorIndicesOwnTable() {
    if (fContext) fContext->EndIgnoreSecurity();
  }
  TServerTableCursorIndicesOwnTable(const TServerTableCursorIndicesOwnTable&) = delete;
  TServerTableCursorIndicesOwnTable& operator=(const TServerTableCursorIndicesOwnTable&) = delete;

 private:
  TzbAbstractTransContext* fContext;
};

}  // namespace

// Index changes of a named table take the rights of the engine's index
// requests, on every road that reaches them (SQL, scripts); the server's own
// unnamed tables are never checked.
uint32_t TzbServerTableCursor::stcAddIndex(TzbIndexDescriptor* aIndexDesc, bool aIsNewDefault) {
  auto* database = dynamic_cast<TzbServerDatabase*>(Database());
  const bool ask = database && stcTable && !stcServersOwnTable();
  const TServerTableCursorIndicesOwnTable own(*this, TransContext());
  const TzbActionArgs args = {TzbActionArg::Str(stcTable ? stcTable->FullName() : std::string()),
                              TzbActionArg::Obj(aIndexDesc), TzbActionArg::Bool(aIsNewDefault)};
  if (ask)
    if (const uint32_t veto = database->sdNotifyFolderAndDatabase(eaTableAddIndex, true, args)) return veto;
  const uint32_t result = stcAddIndexAsked(aIndexDesc, aIsNewDefault);
  if (ask && result == 0) database->sdNotifyFolderAndDatabase(eaTableAddIndex, false, args);
  return result;
}

uint32_t TzbServerTableCursor::stcDropIndex(const std::string& aIndexName, int32_t aIndexID) {
  auto* database = dynamic_cast<TzbServerDatabase*>(Database());
  const bool ask = database && stcTable && !stcServersOwnTable();
  const TServerTableCursorIndicesOwnTable own(*this, TransContext());
  const TzbActionArgs args = {TzbActionArg::Str(stcTable ? stcTable->FullName() : std::string()),
                              TzbActionArg::Str(aIndexName), TzbActionArg::Int(aIndexID)};
  if (ask)
    if (const uint32_t veto = database->sdNotifyFolderAndDatabase(eaTableDropIndex, true, args)) return veto;
  const uint32_t result = stcDropIndexAsked(aIndexName, aIndexID);
  if (ask && result == 0) database->sdNotifyFolderAndDatabase(eaTableDropIndex, false, args);
  return result;
}

uint32_t TzbServerTableCursor::stcAddIndexAsked(TzbIndexDescriptor* aIndexDesc, bool aIsNewDefault) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  if (!stcTable || !aIndexDesc)
    return EzbBaseException::zbSetMessage(zbErr::InvalidIndexDescriptor, "Invalid index descriptor.");
  TzbServerRootTable* root = stcTable->Root();
  TzbServerDataDict* dict = root->Dictionary();
  TzbBaseTableDescriptor* table = stcTable->TableDescriptor();
  try {
    if (dict->Version() < kIndexChangeVersion)
      return EzbBaseException::zbSetMessage(zbErr::HigherTableLevelRequired, "Higher table level required");
    if (!table->IsIndexDescValid(aIndexDesc))
      return EzbBaseException::zbSetMessage(zbErr::InvalidIndexDescriptor, "Invalid index descriptor.");
    if (TzbMainIndicesDescriptor* indices = table->IndicesDescriptor()) {
      if (indices->GetIndexFromName(aIndexDesc->Name()) >= 0)
        return EzbBaseException::zbSetMessage(zbErr::IndexAlreadyExists, "Index already exists.");
      if (indices->IndexCount() >= zbMaxIndexCount)
        return EzbBaseException::zbSetMessage(zbErr::TooManyIndexes, "Too many indexes on table.");
    }
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  int32_t level = -1;
  result = stcBeginIndexChange(level);
  if (result != 0) return result;
  TzbIndicesSnapshot snapshot;
  // Until the indices engine changes, undoing the dictionary change is
  // enough; from then on the snapshot is restored.
  bool engineTouched = false;
  const bool hadIndices = table->IndicesDescriptor() != nullptr;
  const int32_t oldDefault = hadIndices ? table->IndicesDescriptor()->DefaultIndex() : -1;
  int32_t number = -1;
  auto undoDescriptor = [&]() noexcept {
    try {
      dict->ForceOffReadOnlyFor(table->IndicesDescriptor());
      if (TzbMainIndicesDescriptor* indices = table->IndicesDescriptor()) {
        if (number >= 0) indices->RemoveIndex(number);
        if (!hadIndices)
          table->RemoveIndicesDescriptor();
        else
          indices->SetDefaultIndex(oldDefault);
      }
      dict->ForceOnReadOnlyFor(table->IndicesDescriptor());
    } catch (...) {
      asoConvertException(std::current_exception());
    }
  };
  try {
    // Readers outside transactions keep out while dictionary and engine
    // change under them.
    TPortalWriteHold hold(root);
    stcSaveIndices(snapshot);
    TzbBaseTransaction* trans = ActiveTrans();
    try {
      // Only the index list changes: the fields and the rest of the
      // dictionary keep their cached values for other sessions' readers.
      dict->ForceOffReadOnlyFor(table->IndicesDescriptor());
      TzbMainIndicesDescriptor* indices = table->EnsureIndicesDescriptor();
      number = indices->AddIndex(aIndexDesc)->Number();
      if (aIsNewDefault) indices->SetDefaultIndex(number);
      Step(1);
      dict->ForceOnReadOnlyFor(indices);
      root->srtUpdateFilesMaxID();
      dict->WriteToFile(*root->StreamEngine(), trans, kDictionaryVersion);
      Step(2);
    } catch (...) {
      undoDescriptor();
      throw;
    }
    engineTouched = true;
    if (TzbBaseIndicesEngine* engine = stcTable->IndicesEngine()) {
      engine->AddIndex(trans, number);
    } else {
      stcTable->sbtIndicesEngine =
          TzbBaseIndicesEngine::CreateEngine(table->IndicesDescriptor(), stcTable->BlockAccessList(),
                                             stcTable->RecordEngine(), trans, true);
    }
    Step(3);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  result = stcEndIndexChange(result, level, engineTouched ? &snapshot : nullptr);
  if (result == 0) stcStructureChanged();
  return result;
}

uint32_t TzbServerTableCursor::stcDropIndexAsked(const std::string& aIndexName, int32_t aIndexID) {
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  if (!stcTable) return EzbBaseException::zbSetMessage(zbErr::IndexDoesNotExist, "Index does not exist.");
  TzbServerRootTable* root = stcTable->Root();
  TzbServerDataDict* dict = root->Dictionary();
  TzbBaseTableDescriptor* table = stcTable->TableDescriptor();
  if (!aIndexName.empty()) aIndexID = table->GetIndexFromName(aIndexName);
  if (dict->Version() < kIndexChangeVersion)
    return EzbBaseException::zbSetMessage(zbErr::HigherTableLevelRequired, "Higher table level required");
  if (!table->IndicesDescriptor())
    return EzbBaseException::zbSetMessage(zbErr::TableNotIndexed, "Table is not indexed.");
  if (aIndexID < 0 || aIndexID >= table->IndicesDescriptor()->IndexCount())
    return EzbBaseException::zbSetMessage(zbErr::IndexDoesNotExist, "Index does not exist.");
  int32_t level = -1;
  result = stcBeginIndexChange(level);
  if (result != 0) return result;
  TzbIndicesSnapshot snapshot;
  bool touched = false;
  try {
    result = sbcSwitchToIndex(std::string(), -1, false);
    // Readers outside transactions keep out while dictionary and engine
    // change under them.
    TPortalWriteHold hold(root);
    stcSaveIndices(snapshot);
    TzbBaseTransaction* trans = ActiveTrans();
    if (result == 0) {
      Step(1);
      touched = true;
      dict->ForceOffReadOnlyFor(table->IndicesDescriptor());
      try {
        TzbMainIndicesDescriptor* indices = table->IndicesDescriptor();
        TzbBaseIndicesEngine* engine = stcTable->IndicesEngine();
        // No cursor may keep the index engine that goes now.
        if (engine) stcRetargetCursors(engine, nullptr, aIndexID);
        indices->RemoveIndex(aIndexID);
        if (engine) engine->RemoveIndex(trans, aIndexID);
        if (indices->IndexCount() == 0) {
          stcTable->sbtIndicesEngine.reset();
          table->RemoveIndicesDescriptor();
        }
      } catch (...) {
        dict->ForceOnReadOnlyFor(table->IndicesDescriptor());
        throw;
      }
      dict->ForceOnReadOnlyFor(table->IndicesDescriptor());
      Step(2);
      dict->WriteToFile(*root->StreamEngine(), trans, kDictionaryVersion);
      Step(3);
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  result = stcEndIndexChange(result, level, touched ? &snapshot : nullptr);
  if (result != 0) return result;
  stcStructureChanged();
  if (TzbMainIndicesDescriptor* indices = table->IndicesDescriptor())
    return sbcSwitchToIndex(std::string(), indices->DefaultIndex(), false);
  return 0;
}

uint32_t TzbServerTableCursor::stcCreateBulkBuilder(std::unique_ptr<TzbBaseBulkBuilder>& aBulkBuilder) {
  aBulkBuilder.reset();
  try {
    if (TzbBaseIndicesEngine* engine = stcTable ? stcTable->IndicesEngine() : nullptr)
      aBulkBuilder = engine->CreateBulkBuilder(ActiveTrans());
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// --- Counting --------------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcGetRecordCount(TzbRecordCountOption aOption, uint32_t& aRecCount, bool aEstimate) {
  aRecCount = 0;
  if (sbcIsWriteOnly) return 0;
  uint32_t result = sbcBeginContentLock(false, false);
  if (result != 0) return result;
  TContentLockHold hold(*this);
  try {
    TzbBaseTransaction* trans = ActiveTrans();
    const bool filtered = ServerTableCursorIndicesActive(sbcFilter) || ServerTableCursorIndicesActive(sbcKeyFilter);
    auto recordCount = [&] { stcTable->RecordEngine()->GetRecordCount(trans, aRecCount); };
    if (aOption == rcoTotalRecordCount) {
      recordCount();
    } else if (stcIndexEngine) {
      if (aOption == rcoTotalKeyCount || (!stcRangeStart.riValid && !stcRangeEnd.riValid && !filtered)) {
        stcIndexEngine->GetKeyCount(trans, aRecCount);
      } else if (aEstimate) {
        result = stcIndexEngine->EstimateRecordCount(trans, stcRangeStart, stcRangeEnd, aRecCount, false);
      } else {
        result = stcCountByIteration(aOption, aRecCount);
      }
    } else if (aOption > rcoRangedKeyCount && filtered) {
      result = stcCountByIteration(aOption, aRecCount);
    } else {
      recordCount();
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  return result;
}

uint32_t TzbServerTableCursor::stcCountByIteration(TzbRecordCountOption aOption, uint32_t& aCount) {
  aCount = 0;
  return stcCountSetAside(aOption, [&]() -> uint32_t {
    stcIndexPath->SetToEof();
    uint32_t result = sbcRecordGetPrior(zbltNoLock, nullptr);
    if (result == zbErr::AtBeginningOfTable) return 0;
    if (result == 0 && sbcRecNoGet(aCount, false) != 0) {
      // No ordinal to be had: one step per record.
      aCount = 0;
      stcIndexPath->SetToBof();
      while ((result = sbcRecordGetNext(zbltNoLock, nullptr)) == 0) ++aCount;
      if (result == zbErr::AtEndOfTable) result = 0;
    }
    return result;
  });
}

// --- Asynchronous counting ------------------------------------------------------------

uint32_t TzbServerTableCursor::GetRecordCountExAsync(TzbRecordCountOption aOption, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  zbSetDeadline(Timeout());
  const TzbIntf<IzbSimpleLock> lock = atoLock;  // outlives the cursor
  uint32_t result = 0;
  bool locked = false;
  try {
    if (lock) lock->Lock();
    locked = true;
    if (sbcIsWriteOnly) {
      aTaskInfo = stcCountTaskDone(0);
    } else if ((result = sbcBeginContentLock(false, false)) == 0) {
      uint32_t count = 0;
      bool byRecords;
      {
        TContentLockHold hold(*this);
        TzbBaseTransaction* trans = ActiveTrans();
        const bool filtered = ServerTableCursorIndicesActive(sbcFilter) || ServerTableCursorIndicesActive(sbcKeyFilter);
        if (aOption > rcoTotalRecordCount && stcIndexEngine) {
          stcIndexEngine->GetKeyCount(trans, count);
          byRecords = aOption > rcoTotalKeyCount && (stcRangeStart.riValid || stcRangeEnd.riValid || filtered);
        } else {
          stcTable->RecordEngine()->GetRecordCount(trans, count);
          byRecords = aOption > rcoRangedKeyCount && filtered;
        }
      }
      if (byRecords) {
        // The task takes the session's lock on its own thread.
        locked = false;
        if (lock) lock->Unlock(result);
        if (result == 0) aTaskInfo = stcCountTaskStart(aOption, count);
        // A session that failed for good while the count ran has freed the
        // task with everything else.
        if (lock && lock->IsFailedPermanent()) {
          aTaskInfo = nullptr;
          result = EzbBaseException::zbSetMessage(zbErr::InvalidHandle,
                                                  "This session has been marked as permanently failed");
        }
      } else {
        aTaskInfo = stcCountTaskDone(count);
      }
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (locked && lock) {
    try {
      lock->Unlock(result);
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
  }
  return result;
}

TzbAbstractTaskInfo* TzbServerTableCursor::stcCountTaskDone(uint32_t aCount) {
  return zbCreateServerObject<TzbServerDoNothingTaskInfo>(Session(), aCount);
}

TzbAbstractTaskInfo* TzbServerTableCursor::stcCountTaskStart(TzbRecordCountOption aOption, uint32_t aCount) {
  // An earlier count of this cursor has ended (it held the session's lock
  // while it ran): it gives way to the new one.
  if (TzbAbstractTaskInfo* previous = sbcTaskInfo) {
    try {
      TzbAbstractServerObject::FreeObject(previous);  // clears sbcTaskInfo
    } catch (...) {
    }
    sbcTaskInfo = nullptr;
  }
  auto* task = zbCreateServerObject<TzbServerGetRecCountTaskInfo>(aOption, aCount, this);
  zbStartServerTask(task, 2000, true);
  return task;
}

uint32_t TzbServerTableCursor::stcCountSetAside(TzbRecordCountOption aOption, const std::function<uint32_t()>& aCount) {
  std::unique_ptr<TzbBaseIndexPath> saved = stcIndexPath->Duplicate();
  std::unique_ptr<TzbBaseFilterEngine> filter;
  std::unique_ptr<TzbBaseFilterEngine> keyFilter;
  const bool setAside = aOption <= rcoRangedKeyCount;
  if (setAside) {
    filter = std::move(sbcFilter);
    keyFilter = std::move(sbcKeyFilter);
  }
  sbcDisableFilterTimeout();
  uint32_t result = 0;
  try {
    result = aCount();
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  sbcEnableFilterTimeout();
  stcIndexPath = std::move(saved);
  if (setAside) {
    if (sbcFilter || sbcKeyFilter) zbAssertionFailure("zbsrServerTableCursorIndices", __LINE__);
    sbcFilter = std::move(filter);
    sbcKeyFilter = std::move(keyFilter);
  }
  return result;
}

uint32_t TzbServerTableCursor::stcReadingEveryRecord(const std::function<uint32_t()>& aRead) {
  std::unique_ptr<TzbBaseFilterEngine> filter = std::move(sbcFilter);
  std::unique_ptr<TzbBaseFilterEngine> keyFilter = std::move(sbcKeyFilter);
  const bool writeOnly = std::exchange(sbcIsWriteOnly, false);
  uint32_t result = 0;
  try {
    result = aRead();
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  sbcIsWriteOnly = writeOnly;
  if (sbcFilter || sbcKeyFilter) zbAssertionFailure("zbsrServerTableCursorIndices", __LINE__);
  sbcFilter = std::move(filter);
  sbcKeyFilter = std::move(keyFilter);
  return result;
}

uint32_t TzbServerTableCursor::stcCountRecords(TzbRecordCountOption aOption, uint32_t& aCount,
                                               const std::function<bool(uint32_t aCount)>& aProgress) {
  aCount = 0;
  return stcCountSetAside(aOption, [&]() -> uint32_t {
    stcIndexPath->SetToBof();
    uint32_t result;
    while ((result = sbcRecordGetNext(zbltNoLock, nullptr)) == 0) {
      ++aCount;
      if (aProgress && aProgress(aCount)) return zbErr::UpdateAborted;
    }
    return result == zbErr::AtEndOfTable ? 0 : result;
  });
}

// --- Result sets ------------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcRenameField(int32_t aFieldNo, const std::string& aNewName) {
  if (!stcTable || stcTable->Root()->TableScope() != tsTempUnnamed || stcTable->sbtCursorCount != 1 ||
      stcTable != stcTable->Root())
    return TzbServerBaseCursor::sbcRenameField(aFieldNo, aNewName);
  TzbFieldsDescriptor* fields = stcTable->FieldsDescriptor();
  if (aFieldNo < 0 || aFieldNo >= fields->FieldCount())
    return EzbBaseException::zbSetMessage(zbErr::InvalidDescriptorNumber, "Invalid descriptor number.");
  try {
    const int32_t other = fields->GetFieldFromName(aNewName);
    if (other >= 0 && other != aFieldNo)
      return EzbBaseException::zbSetMessage(zbErr::NameNotUnique, "Name not unique in this context.");
    TzbServerDataDict* dict = stcTable->Root()->Dictionary();
    dict->ForceOffReadOnly();
    try {
      fields->FieldDescriptor(aFieldNo)->ChangeName(aNewName);
    } catch (...) {
      dict->ForceOnReadOnly();
      throw;
    }
    dict->ForceOnReadOnly();
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// --- Copying and deleting records ------------------------------------------------------

namespace {

constexpr uint32_t kWholeBlob = 0xFFFFFFFF;
// The thread's deadline is looked at with the first deleted record and
// every 500 after it.
constexpr uint32_t kDeadlineEvery = 500;

// Puts a cursor's path back as it was when this was made.
class TPathKeeper {
 public:
  explicit TPathKeeper(std::unique_ptr<TzbBaseIndexPath>& aPath) : fPath(aPath), fSaved(aPath->Duplicate()) {}
  ~TPathKeeper() {
    if (fPath) fPath->Assign(fSaved.get());
  }
  TPathKeeper(const TPathKeeper&) = delete;
  TPathKeeper& operator=(const TPathKeeper&) = delete;

 private:
  std::unique_ptr<TzbBaseIndexPath>& fPath;
  std::unique_ptr<TzbBaseIndexPath> fSaved;
};

}  // namespace

uint32_t TzbServerTableCursor::sbcCopyRecords(TzbAbstractCursor* aDestCursor, TzbBlobCopyMode aBlobCopyMode,
                                              int32_t aMaxTransSize, bool aCheckValFields) {
  auto* dest = dynamic_cast<TzbServerTableCursor*>(aDestCursor);
  if (!dest || !dest->stcTable || !stcTable)
    return EzbBaseException::zbSetMessage(zbErr::InvalidHandle, "Invalid handle to the function.");
  if (dest->SharedLock() != SharedLock())
    return EzbBaseException::zbSetMessage(zbErr::NotSameSession, "Objects are not owned by the same session.");
  if (dest->stcTable == stcTable)
    return EzbBaseException::zbSetMessage(zbErr::CursorsOnSameTable,
                                          "The cursors may not reference the same table for this operation.");
  std::vector<int32_t> blobFields;
  const TzbFieldsDescriptor& fields = *stcTable->FieldsDescriptor();
  if (!dest->stcTable->FieldsDescriptor()->HasSameFields(fields, &blobFields))
    return EzbBaseException::zbSetMessage(zbErr::IncompatibleDictionaries,
                                          "The cursor dictionaries are incompatible. Verify the correct field types, "
                                          "lengths, units, and decimal places have been specified.");
  TPathKeeper keepSource(stcIndexPath);
  TPathKeeper keepDest(dest->stcIndexPath);
  if (dest->sbcIsReadOnly) return dest->sbcReadOnlyError();
  uint32_t result = dest->sbcCheckTransactionState();
  if (result != 0) return result;
  if (dest->stcTable->Root()->Dictionary()->Version() <= 1)
    return EzbBaseException::zbSetMessage(zbErr::HigherTableLevelRequired, "Higher table level required");
  bool newTableLock = false;
  result = dest->stcTableWriteLock(newTableLock);
  if (result != 0) return result;
  TzbServerTransContext* context = dest->sbcTransContext;
  result = context ? context->stcTransactionStart(false, false, false, true, false)
                   : EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress,
                                                    "No user transaction is currently in progress.");
  if (result != 0) {
    dest->stcTableWriteUnlock(newTableLock);
    return result;
  }
  const int32_t level = dest->stcTransLevelNumber();
  bool destLocked = false;
  bool sourceLocked = false;
  try {
    result = dest->sbcBeginContentLock(true, false);
    destLocked = result == 0;
    if (result == 0) {
      result = sbcBeginContentLock(false, false);
      sourceLocked = result == 0;
    }
    if (result == 0) {
      stcIndexPath->SetToBof();
      sbcDisableFilterTimeout();
      try {
        const std::string sourceName = aBlobCopyMode == zbbcmCreateLink ? stcTable->FullName() : std::string();
        TzbServerBaseTable* target = dest->stcTable;
        TzbBaseAutoIncEngine* autoInc = target->AutoIncEngine();
        const int32_t autoIncField = target->sbtAutoIncField;
        uint32_t maxAutoInc = autoInc ? autoInc->ReadAutoIncValue(dest->ActiveTrans()) : 0;
        uint8_t* record = sbcRecordBuffer;
        result = sbcRecordGetNext(zbltNoLock, record);
        while (result == 0) {
          TzbBaseTransaction* trans = dest->ActiveTrans();
          if (aCheckValFields && dest->sbcValidationsHandler) dest->sbcValidationsHandler->ValidateRecord(nullptr, record);
          for (const int32_t field : blobFields) {
            if (result != 0 || fields.IsRecordFieldNull(field, record)) continue;
            int64_t blobNr = 0;
            bool isNull = false;
            fields.GetRecordField(field, record, isNull, &blobNr);
            int64_t newNr = 0;
            switch (aBlobCopyMode) {
              case zbbcmNoCopy:
                fields.SetRecordFieldNull(field, record, true);
                continue;
              case zbbcmCopyFull:
                result = dest->sbcBlobCopyPrim(this, field, blobNr, field, newNr, kWholeBlob);
                break;
              case zbbcmCreateLink:
                target->BlobEngine()->AddBlobLink(trans, sourceName, blobNr, newNr);
                break;
            }
            if (result == 0) fields.SetRecordField(field, record, &newNr);
          }
          if (result != 0) break;
          result = dest->NotifyExtenders(eaRecordInsert, true,
                                         {TzbActionArg::Int(0), TzbActionArg::Ptr(record), TzbActionArg::Int(0)});
          if (result != 0) break;
          // The copy keeps every value: no defaults, no new counter values.
          target->sbtInitRecRev(record);
          int64_t refNr = 0;
          target->RecordEngine()->AddRecord(trans, refNr, record);
          if (TzbBaseIndicesEngine* indices = target->IndicesEngine())
            result = indices->InsertKeys(trans, refNr, record, nullptr);
          if (result == 0 && dest->stcFulltextEngine)
            result = dest->stcFulltextEngine->UpdateIndex(trans, nullptr, 0, record, refNr);
          if (result == 0)
            result = dest->NotifyExtenders(eaRecordInsert, false,
                                           {TzbActionArg::Int(0), TzbActionArg::Ptr(record), TzbActionArg::Int(refNr)});
          if (result != 0) break;
          if (autoIncField >= 0 && !fields.IsRecordFieldNull(autoIncField, record)) {
            uint32_t value = 0;
            bool isNull = false;
            fields.GetRecordField(autoIncField, record, isNull, &value);
            if (value > maxAutoInc) maxAutoInc = value;
          }
          // A bounded copy commits what it has and goes on in a new level.
          if (aMaxTransSize > 0 && trans->TransLevel() && trans->TransLevel()->BlockCount() > aMaxTransSize) {
            if (autoInc) autoInc->SetAutoIncValue(trans, maxAutoInc);
            dest->sbcEndContentLock();
            destLocked = false;
            result = context->stcTransactionCommit();
            if (result == 0) result = context->stcTransactionStart(false, false, false, true, false);
            if (result != 0) break;
            result = dest->sbcBeginContentLock(true, false);
            if (result != 0) break;
            destLocked = true;
            if (autoInc) maxAutoInc = autoInc->ReadAutoIncValue(dest->ActiveTrans());
          }
          result = sbcRecordGetNext(zbltNoLock, record);
        }
        if (result == zbErr::AtEndOfTable) result = 0;
        if (result == 0 && autoInc) autoInc->SetAutoIncValue(dest->ActiveTrans(), maxAutoInc);
      } catch (...) {
        result = asoConvertException(std::current_exception());
      }
      sbcEnableFilterTimeout();
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (sourceLocked) sbcEndContentLock();
  if (destLocked) dest->sbcEndContentLock();
  if (result == 0) {
    result = context->stcTransactionCommit();
  } else if (dest->stcTransLevelNumber() == level && level >= 0) {
    context->stcTransactionRollback();
  } else {
    // The level the failure came from is no longer open.
    context->stcTransactionMarkCorrupted();
  }
  dest->stcTableWriteUnlock(newTableLock);
  return result;
}

uint32_t TzbServerTableCursor::sbcDeleteRecords() {
  if (sbcIsWriteOnly) return 0;
  if (sbcIsReadOnly) return sbcReadOnlyError();
  uint32_t result = sbcCheckTransactionState();
  if (result != 0) return result;
  const bool implicit = stcNeedsImplicitLevel(false);
  if (implicit) {
    result = stcStartImplicitLevel();
    if (result != 0) return result;
  }
  uint32_t deleted = 0;
  bool changed = false;  // something of the table is gone
  result = sbcBeginContentLock(true, false);
  if (result == 0) {
    TzbBaseTransaction* trans = ActiveTrans();
    TzbBaseIndexPath& path = *stcIndexPath;
    path.SetToBof();
    sbcDisableFilterTimeout();
    try {
      result = sbcRecordGetNext(zbltNoLock, sbcRecordBuffer);
      while (result == 0) {
        const int64_t refNr = path.RefNr;
        const TzbLockResult lock = stcTable->Locks()->GetRecordLock(trans, this, refNr, false, &sbcLockFailureReason);
        if (!zbLockGranted(lock)) {
          result = sbcLockFailureResult(zbErr::RecordLocked);
          break;
        }
        result = NotifyExtenders(eaRecordDelete, true, {TzbActionArg::Ptr(sbcRecordBuffer), TzbActionArg::Int(refNr)});
        if (result == 0) {
          if (TzbBaseIndicesEngine* indices = stcTable->IndicesEngine()) {
            result = indices->DeleteKeys(trans, refNr, sbcRecordBuffer, &path);
            changed = changed || result == 0;
          }
          if (result == 0 && stcFulltextEngine)
            result = stcFulltextEngine->UpdateIndex(trans, sbcRecordBuffer, refNr, nullptr, 0);
        }
        if (result == 0) {
          changed = true;
          stcTable->RecordEngine()->DeleteRecord(trans, refNr);
          if (!path.IndexEngine()) path.SetToDeleted();
          result = NotifyExtenders(eaRecordDelete, false,
                                   {TzbActionArg::Ptr(sbcRecordBuffer), TzbActionArg::Int(refNr)});
          if (result == 0 && stcBlobHandler) result = stcBlobHandler->AfterDelete(trans, sbcRecordBuffer);
        }
        // A lock this call took goes with the transaction.
        if (lock == lrGrantedNew) stcTable->Locks()->ReleaseRecordLock(this, refNr, trans);
        if (result != 0) break;
        ++deleted;
        if (deleted % kDeadlineEvery == 1) zbCheckDeadline();
        result = sbcRecordGetNext(zbltNoLock, sbcRecordBuffer);
      }
      if (result == zbErr::AtEndOfTable) result = 0;
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    sbcEnableFilterTimeout();
    sbcEndContentLock();
  }
  if (result == 0 && implicit) result = sbcTransContext->stcTransactionCommit();
  // What went already in the caller's transaction goes only with all of it.
  if (result != 0) stcAbandonChangeLevel(implicit, changed);
  return result;
}

// --- Salvaging records ------------------------------------------------------------------

namespace {

// Copies the salvaged BLOBs of aBlobFields into aInto's buffer, each in a
// level of its own; a BLOB that cannot be copied becomes null. With
// aStopAtFailure no BLOB after the first failure is tried. True when all
// were copied.
bool CopySalvagedBlobs(TzbServerTableCursor& aSource, TzbServerTableCursor& aInto, TzbServerTransContext& aContext,
                       const std::vector<int32_t>& aBlobFields, const uint8_t* aSalvaged, uint8_t* aBuffer,
                       bool aStopAtFailure) {
  const TzbFieldsDescriptor& fields = *aInto.Table()->FieldsDescriptor();
  bool allCopied = true;
  for (const int32_t field : aBlobFields) {
    if (!allCopied && aStopAtFailure) break;
    if (fields.IsRecordFieldNull(field, aSalvaged)) continue;
    int64_t blobNr = 0;
    bool isNull = false;
    fields.GetRecordField(field, aSalvaged, isNull, &blobNr);
    uint32_t result = aContext.stcTransactionStart(false, false, false, false, false);
    if (result != 0) {
      fields.SetRecordFieldNull(field, aBuffer, true);
      allCopied = false;
      continue;
    }
    int64_t newNr = 0;
    try {
      result = aInto.sbcBeginContentLock(true, false);
      if (result == 0) {
        try {
          result = aInto.sbcBlobCopyPrim(&aSource, field, blobNr, field, newNr, kWholeBlob);
        } catch (...) {
          result = aSource.asoConvertException(std::current_exception());
        }
        aInto.sbcEndContentLock();
      }
    } catch (...) {
      result = aSource.asoConvertException(std::current_exception());
    }
    if (result == 0) {
      fields.SetRecordField(field, aBuffer, &newNr);
      result = aContext.stcTransactionCommit();
    }
    if (result != 0) {
      fields.SetRecordFieldNull(field, aBuffer, true);
      aContext.stcTransactionRollback();
      allCopied = false;
    }
  }
  return allCopied;
}

}  // namespace

bool TzbServerTableCursor::zbRecoverCopyRecord(TzbServerTableCursor* aSource, TzbRecoverCopyContext& aContext) {
  if (aContext.Depth != 1) zbAssertionFailure("zbsrServerTableCursorIndices", __LINE__);
  TzbServerTableCursor& target = *aContext.TargetCursor;
  TzbServerTransContext* context = target.sbcTransContext;
  uint32_t result = context ? context->stcTransactionStart(false, false, false, false, false)
                            : EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress,
                                                             "No user transaction is currently in progress.");
  if (result != 0) {
    aContext.Result = result;
    return true;
  }
  aContext.Depth = 2;
  try {
    const auto length = static_cast<size_t>(target.Table()->FieldsDescriptor()->RecordLength());
    std::memcpy(target.sbcRecordBuffer, aContext.Record, length);
    const bool blobsCopied = CopySalvagedBlobs(*aSource, target, *context, aContext.BlobFields, aContext.Record,
                                               target.sbcRecordBuffer, true);
    if (blobsCopied) result = target.sbcRecordInsert(zbltNoLock, TzbInsertOptions{ioValidate}, target.sbcRecordBuffer);
    if (!blobsCopied || result != 0) {
      // The record goes to the failed table with what can be copied.
      context->stcTransactionRollback();
      aContext.Depth = 1;
      result = context->stcTransactionStart(false, false, false, false, false);
      if (result == 0) {
        aContext.Depth = 2;
        TzbServerTableCursor& failed = *aContext.FailedCursor;
        std::memcpy(failed.sbcRecordBuffer, aContext.Record, length);
        CopySalvagedBlobs(*aSource, failed, *context, aContext.BlobFields, aContext.Record, failed.sbcRecordBuffer,
                          false);
        result = failed.sbcRecordInsert(zbltNoLock, TzbInsertOptions{}, failed.sbcRecordBuffer);
      }
    }
  } catch (...) {
    result = aSource->asoConvertException(std::current_exception());
  }
  if (aContext.Depth == 2) {
    if (result == 0) result = context->stcTransactionCommit();
    if (result != 0) context->stcTransactionRollback();
    aContext.Depth = 1;
  }
  aContext.Result = result;
  return result != 0;
}
