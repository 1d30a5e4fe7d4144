#include "engine/zbsrServerTaskRestructure.h"

#include <exception>
#include <utility>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdMapperEngineBase.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFulltextEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

constexpr const char* kInUseText = "Object cannot be opened for exclusive use.";
constexpr const char* kTableNameStream = "$TableName";
// The status is brought up to date every so many records.
constexpr uint32_t kSnapshotEvery = 10;

void ServerTaskRestructureFreeQuietly(TzbAbstractServerObject* aObject) noexcept {
  try {
    TzbAbstractServerObject::FreeObject(aObject);
  } catch (...) {
  }
}

TzbServerDatabase* ServerTaskRestructureDatabaseOf(TzbServerTableCursor* aCursor) {
  return static_cast<TzbServerDatabase*>(aCursor->Database());
}

// A cursor of a node: read-only and exclusive, with the table's password;
// raises the open's error.
TzbServerTableCursor* ServerTaskRestructureOpenCursor(TzbServerDatabase* aDatabase, const std::string& aName,
                                 const std::string& aPassword) {
  TzbAbstractCursor* cursor = nullptr;
  const uint32_t result = aDatabase->sdCursorOpen(cursor, aName, aPassword, false, omReadOnly, smExclusive, false,
                                                  aDatabase->Timeout(), true);
  if (result != 0) throw EzbServerEngineException(result);
  return static_cast<TzbServerTableCursor*>(cursor);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerRestructureNode

TzbServerRestructureNode::TzbServerRestructureNode(TzbServerRestructureContainer* aOwner,
                                                   TzbServerTableCursor* aSourceCursor,
                                                   TzbServerTableCursor* aTargetCursor,
                                                   const TzbBaseRecordMapperDescriptor* aMapperDesc)
    : srnOwner(aOwner), srnSourceCursor(aSourceCursor), srnTargetCursor(aTargetCursor), srnMapperDesc(aMapperDesc) {
  if (srnMapperDesc) {
    const uint32_t result = srnSourceCursor->sbcGetRecordCount(rcoTotalRecordCount, srnRecordCount, false);
    if (result != 0) throw EzbServerEngineException(result);
  }
}

TzbServerRestructureNode::~TzbServerRestructureNode() {
  srnRecordMapper.reset();
  ServerTaskRestructureFreeQuietly(std::exchange(srnTargetCursor, nullptr));
  ServerTaskRestructureFreeQuietly(std::exchange(srnSourceCursor, nullptr));
}

void TzbServerRestructureNode::ReleaseCursors() noexcept {
  srnTargetCursor = nullptr;
  srnSourceCursor = nullptr;
}

TzbIteratorResult TzbServerRestructureNode::RecordStep(void* aCookie, uint8_t* aRecord) {
  return static_cast<TzbServerRestructureNode*>(aCookie)->CopyRecord(aRecord) ? irContinue : irStop;
}

bool TzbServerRestructureNode::CopyRecord(const uint8_t* aRecord) {
  ++srnRecordsRead;
  TzbServerBaseTable* target = srnTargetCursor->Table();
  uint8_t* record = srnTargetRecord.data();
  // The mapper fills a record whose fields are all null.
  target->FieldsDescriptor()->InitRecord(record);
  srnError = srnRecordMapper->MapRecord(aRecord, record);
  if (srnError == 0) {
    if (TzbValidationsHandler* validations = srnTargetCursor->ValidationsHandler()) {
      try {
        validations->ValidateRecord(nullptr, record);
      } catch (...) {
        srnError = srnTargetCursor->asoConvertException(std::current_exception());
      }
    }
  }
  if (srnError == 0) {
    TzbServerTransaction* trans = srnTargetCursor->ActiveTrans();
    target->sbtInitRecRev(record);
    int64_t refNr = 0;
    target->RecordEngine()->AddRecord(trans, refNr, record);
    if (srnBulkBuilder) srnError = srnBulkBuilder->InsertKey(&refNr, record, trans);
    if (srnError == 0 && srnTargetCursor->stcFulltextEngine)
      srnError = srnTargetCursor->stcFulltextEngine->UpdateIndex(trans, nullptr, 0, record, refNr);
  }
  if (srnError == 0 && zbRestructureRecordHook) zbRestructureRecordHook(srnRecordsRead);
  if (srnError == 0 && srnRecordsRead % kSnapshotEvery == 0 &&
      srnOwner->MakeSnapshot(srnRecordsRead, srnRecordsWritten, 0))
    srnError = zbErr::UpdateAborted;
  return srnError == 0;
}

uint32_t TzbServerRestructureNode::CopyInTransaction() {
  bool locked = false;
  std::unique_ptr<TzbBaseBulkBuilder> bulkBuilder;
  uint32_t error = 0;
  try {
    error = srnTargetCursor->sbcBeginContentLock(true, false);
    locked = error == 0;
    if (error == 0) error = srnTargetCursor->stcCreateBulkBuilder(bulkBuilder);
    srnBulkBuilder = bulkBuilder.get();
    if (error == 0) {
      srnRecordMapper->BeforeFirstRecord();
      error = srnSourceCursor->sbcSetToBegin();
    }
    if (error == 0) {
      srnSourceRecord.assign(static_cast<size_t>(srnSourceCursor->Table()->FieldsDescriptor()->RecordLength()), 0);
      srnTargetRecord.assign(static_cast<size_t>(srnTargetCursor->Table()->FieldsDescriptor()->RecordLength()), 0);
      srnBuffer = srnSourceRecord.data();
      srnError = 0;
      try {
        error = srnSourceCursor->sbcIterate(&srnBuffer, nullptr, &RecordStep, false, this);
        if (error == 0) error = srnError;
      } catch (...) {
        error = srnError != 0 ? srnError : srnTargetCursor->asoConvertException(std::current_exception());
      }
      if (error == zbErr::AtEndOfTable) error = 0;
    }
    if (error == 0 && srnBulkBuilder) {
      try {
        error = srnBulkBuilder->Finalize(srnTargetCursor->ActiveTrans());
      } catch (...) {
        error = srnTargetCursor->asoConvertException(std::current_exception());
      }
    }
    if (error == 0) srnRecordMapper->BeforeCommit();
  } catch (...) {
    error = srnTargetCursor->asoConvertException(std::current_exception());
  }
  srnBulkBuilder = nullptr;
  srnBuffer = nullptr;
  bulkBuilder.reset();
  // The commit ends the transaction's links; the cursor lets go first.
  if (locked) srnTargetCursor->sbcEndContentLock();
  return error;
}

uint32_t TzbServerRestructureNode::Execute() {
  if (!srnMapperDesc) return 0;
  srnError = 0;
  srnRecordsRead = 0;
  srnRecordsWritten = 0;
  srnTransactionStarted = false;
  uint32_t error = 0;
  try {
    error = srnSourceCursor->sbcSwitchToIndex(std::string(), -1, false);
    if (error == 0)
      srnRecordMapper = TzbBaseRecordMapperEngine::CreateFor(srnMapperDesc, srnSourceCursor, srnTargetCursor);
  } catch (...) {
    error = srnTargetCursor->asoConvertException(std::current_exception());
  }
  if (error == 0 && srnRecordMapper) {
    // The context's own start: no session lock is taken on this thread.
    TzbServerTransContext* context = srnTargetCursor->TransContext();
    error = context ? context->stcTransactionStart(false, false, false, false, false)
                    : EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress, std::string());
    srnTransactionStarted = error == 0;
    if (error == 0) error = CopyInTransaction();
    if (error == 0) {
      error = context->stcTransactionCommit();
      if (error == 0) {
        srnTransactionStarted = false;
        srnRecordsWritten = srnRecordsRead;
      }
    }
    if (srnTransactionStarted) {
      // The error keeps its message: the rollback may leave one of its own.
      TzbKeepLastConvertedException keep;
      try {
        context->stcTransactionRollback();
      } catch (...) {
      }
      srnTransactionStarted = false;
    }
  }
  if (error == 0) {
    // Every record must have arrived.
    uint32_t sourceCount = 0;
    uint32_t targetCount = 0;
    error = srnSourceCursor->sbcGetRecordCount(rcoTotalRecordCount, sourceCount, false);
    if (error == 0) error = srnTargetCursor->sbcGetRecordCount(rcoTotalRecordCount, targetCount, false);
    if (error == 0 && sourceCount != targetCount)
      error = EzbBaseException::zbSetMessage(
          zbErr::CorruptFile, "Corrupt file - other than header. Table %s holds %d records, its copy %d.",
          {srnOwner->SourceName(), static_cast<int64_t>(sourceCount), static_cast<int64_t>(targetCount)});
  }
  if (srnOwner->MakeSnapshot(srnRecordsRead, srnRecordsWritten, 0) && error == 0)
    error = zbErr::UpdateAborted;
  srnRecordMapper.reset();
  return error;
}

// ---------------------------------------------------------------------------
// TzbServerRestructureContainer

TzbServerRestructureContainer::TzbServerRestructureContainer(
    TzbServerTableCursor* aSourceCursor, TzbServerTableCursor* aTargetCursor,
    std::unique_ptr<TzbBaseTableMapperDescriptor> aMapperDesc)
    : srcMapperDesc(std::move(aMapperDesc)) {
  if (!srcMapperDesc || !aSourceCursor || !aTargetCursor)
    throw EzbServerEngineException(zbErr::InvalidParameter, "Invalid parameter.");
  srcSourceDatabase = ServerTaskRestructureDatabaseOf(aSourceCursor);
  srcTargetDatabase = ServerTaskRestructureDatabaseOf(aTargetCursor);
  TzbServerRootTable* sourceRoot = aSourceCursor->Table()->Root();
  TzbServerRootTable* targetRoot = aTargetCursor->Table()->Root();
  srcPassword = sourceRoot->GetExtractPassword();
  srcSourceName = sourceRoot->NameInScope();
  srcTargetName = targetRoot->NameInScope();
  srcNodes.push_back(std::make_unique<TzbServerRestructureNode>(this, aSourceCursor, aTargetCursor,
                                                                srcMapperDesc->RecordMapper()));
  try {
    // The copy may be far larger than the cache: its commits write through.
    TzbBaseFile* mainFile = targetRoot->MainFile();
    if (mainFile && (mainFile->fiAttributes & (zbfaTemporary | zbfaMemTable)) == 0) {
      for (const auto& file : targetRoot->Files())
        if (file) file->fiAttributes |= zbfaTransWriteThrough;
    }
    // The new table of a swap is this task's alone until the swap frees it
    // and opens it anew under the old name: another session's snapshot must
    // keep no images of it, or it could be neither renamed nor deleted.
    if (srcSourceDatabase == srcTargetDatabase)
      for (const auto& file : targetRoot->Files())
        if (file) file->fiAttributes |= zbfaPrivate;
    AddNodes(*srcMapperDesc, std::string());
  } catch (...) {
    // The root cursors (and with them the databases) stay the caller's.
    srcNodes.front()->ReleaseCursors();
    throw;
  }
  srcOwnsDatabases = true;
}

void TzbServerRestructureContainer::AddNodes(const TzbBaseTableMapperDescriptor& aMapping, const std::string& aPath) {
  for (int32_t i = 0; i < aMapping.TableCount(); ++i) {
    const TzbBaseTableMapperDescriptor& child = *aMapping.TableDescriptor(i);
    const std::string path = aPath + ":" + child.Name();
    const std::string mapTo = child.MapTo().empty() ? std::string(".") : child.MapTo();
    // "." and ".." are resolved by the table names themselves.
    const std::string targetName =
        mapTo.front() == '.' ? srcTargetName + path + ":" + mapTo : srcTargetName + ":" + mapTo;
    TzbServerTableCursor* source = ServerTaskRestructureOpenCursor(srcSourceDatabase, srcSourceName + path, srcPassword);
    TzbServerTableCursor* target = nullptr;
    try {
      target = ServerTaskRestructureOpenCursor(srcTargetDatabase, targetName, srcPassword);
      srcNodes.push_back(std::make_unique<TzbServerRestructureNode>(this, source, target, child.RecordMapper()));
    } catch (...) {
      ServerTaskRestructureFreeQuietly(target);
      ServerTaskRestructureFreeQuietly(source);
      throw;
    }
    AddNodes(child, path);
  }
}

TzbServerRestructureContainer::~TzbServerRestructureContainer() {
  if (!srcExecuted && srcOwnsDatabases) {
    // Never ran (its thread could not start): the new table of a
    // restructure or pack goes again, as after any failure.
    try {
      Finish(zbErr::UpdateAborted);
    } catch (...) {
    }
  }
  srcNodes.clear();
  FreeDatabases();
}

void TzbServerRestructureContainer::FreeDatabases() noexcept {
  if (!srcOwnsDatabases) return;
  srcOwnsDatabases = false;
  if (srcTargetDatabase != srcSourceDatabase) ServerTaskRestructureFreeQuietly(srcTargetDatabase);
  ServerTaskRestructureFreeQuietly(srcSourceDatabase);
  srcTargetDatabase = nullptr;
  srcSourceDatabase = nullptr;
}

uint32_t TzbServerRestructureContainer::GetRecordCount() const noexcept {
  uint32_t total = 0;
  for (const auto& node : srcNodes) total += node->RecordCount();
  return total;
}

TzbAbstractSession* TzbServerRestructureContainer::GetSession() const { return srcSourceDatabase->Session(); }

bool TzbServerRestructureContainer::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten,
                                                 uint32_t aErrorCode) {
  srcCurrentRecordsRead = static_cast<uint32_t>(srcBaseRecordsRead) + aRecordsRead;
  srcCurrentRecordsWritten = static_cast<uint32_t>(srcBaseRecordsWritten) + aRecordsWritten;
  return srcOwner && srcOwner->MakeSnapshot(srcCurrentRecordsRead, srcCurrentRecordsWritten, aErrorCode);
}

uint32_t TzbServerRestructureContainer::ConvertException() {
  if (srcOwner) return srcOwner->asoConvertException(std::current_exception());
  if (srcSourceDatabase) return srcSourceDatabase->asoConvertException(std::current_exception());
  return zbConvertException(std::current_exception());
}

uint32_t TzbServerRestructureContainer::CopyNamedStreams() {
  try {
    TzbServerTableCursor* source = srcNodes.front()->SourceCursor();
    TzbServerTableCursor* target = srcNodes.front()->TargetCursor();
    TStringList names;
    uint32_t result = source->sbcTableStreamGetList(names, true);
    for (int i = 0; result == 0 && i < names.Count(); ++i) {
      const std::string& name = names.Strings(i);
      // The dictionary and the name are the new table's own.
      if (zbSameTextAscii(name, "DICT") || zbSameTextAscii(name, kTableNameStream)) continue;
      TzbMemoryStream stream;
      result = source->sbcTableStreamRead(name, &stream, true);
      if (result != 0) break;
      stream.SetPosition(0);
      result = target->sbcTableStreamWrite(name, &stream, true);
    }
    if (result == 0 && srcSourceDatabase == srcTargetDatabase) {
      // The new table gets the old name by moving its files alone: its name
      // stream says that name already, so the swap writes nothing.
      TzbMemoryStream stream;
      {
        TzbWriter writer(stream);
        writer.WriteString(srcSourceName);
      }
      stream.SetPosition(0);
      result = target->sbcTableStreamWrite(kTableNameStream, &stream, true);
    }
    return result;
  } catch (...) {
    return ConvertException();
  }
}

uint32_t TzbServerRestructureContainer::Finish(uint32_t aResult) {
  uint32_t result = aResult;
  try {
    if (srcSourceDatabase == srcTargetDatabase) {
      TzbServerFolder* folder = srcSourceDatabase->Folder();
      // No other session may open the tables between the steps.
      TzbPadlockHold hold(folder->sfTablesPadlock);
      const bool persistent =
          srcNodes.empty() || srcNodes.front()->TargetCursor()->Table()->Root()->TableScope() == tsPersistent;
      // Every cursor closed: the tables can be renamed and deleted.
      srcNodes.clear();
      TzbServerDatabase* database = srcSourceDatabase;
      // Whether nobody but this task uses the open table aName (its cursors
      // are asked to close); a table that is not open is only files.
      auto unused = [&](const std::string& aName) {
        const auto it = folder->sfTables.find(aName);
        if (it == folder->sfTables.end()) return true;
        TzbServerRootTable* table = it->second;
        table->sbtLockIsInactive.fetch_add(1);
        bool inactive;
        try {
          inactive = table->srtIsInactive(false, true, 1);
        } catch (...) {
          table->sbtLockIsInactive.fetch_sub(1);
          throw;
        }
        return table->sbtLockIsInactive.fetch_sub(1) == 1 && inactive;
      };
      auto deleteQuietly = [&](const std::string& aName) {
        // The error that got here keeps its message.
        TzbKeepLastConvertedException keep;
        try {
          database->sdTableDelete(aName, srcPassword);
        } catch (...) {
        }
      };
      if (result != 0) {
        deleteQuietly(srcTargetName);
      } else if (folder->InMemOnly() || !persistent) {
        // Nothing on disk to protect: no backup name.
        result = database->sdTableDelete(srcSourceName, srcPassword);
        if (result == 0) result = database->sdTableRename(srcTargetName, srcSourceName, srcPassword);
      } else {
        // Every step that can fail comes before the old table moves, and the
        // renames only move files: nothing reopens the old table under its
        // backup name, so it can always move back.
        if (zbRestructureSwapHook) zbRestructureSwapHook(1, srcTargetName);
        std::string backupName;
        if (!unused(srcTargetName)) {
          result = EzbBaseException::zbSetMessage(zbErr::CannotOpenExclusive, kInUseText);
        } else {
          result = folder->sfTableMakeUniqueName(srcSourceName + "_Backup", backupName);
          if (result == 0) result = database->sdTableRename(srcSourceName, backupName, srcPassword, false);
        }
        if (result != 0) {
          deleteQuietly(srcTargetName);
        } else {
          if (zbRestructureSwapHook) zbRestructureSwapHook(2, backupName);
          result = database->sdTableRename(srcTargetName, srcSourceName, srcPassword, false);
          if (result == zbErr::TableIsOpen)
            result = EzbBaseException::zbSetMessage(zbErr::CannotOpenExclusive, kInUseText);
          if (result != 0) {
            {
              TzbKeepLastConvertedException keep;
              try {
                database->sdTableRename(backupName, srcSourceName, srcPassword, false);
              } catch (...) {
              }
            }
            deleteQuietly(srcTargetName);
          } else {
            deleteQuietly(backupName);
          }
        }
      }
    } else {
      // A backup keeps its copy, also after an error.
      while (!srcNodes.empty()) srcNodes.pop_back();
      if (TzbServerFolder* folder = srcTargetDatabase->Folder()) {
        TzbKeepLastConvertedException keep;
        folder->sfCloseInactiveTables();
      }
    }
  } catch (...) {
    const uint32_t converted = ConvertException();
    if (result == 0) result = converted;
  }
  srcNodes.clear();
  FreeDatabases();
  return result;
}

uint32_t TzbServerRestructureContainer::Execute() {
  if (srcExecuted) return 0;
  srcExecuted = true;
  uint32_t result = 0;
  TzbServerTransContext* snapshot = nullptr;
  if (srcReadsSnapshot) {
    // The context's own start: no session lock is taken on this thread.
    auto* context = dynamic_cast<TzbServerTransContext*>(srcSourceDatabase->TransContext());
    try {
      result = context ? context->stcTransactionStart(false, true, true, false, false)
                       : EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress, std::string());
    } catch (...) {
      result = ConvertException();
    }
    if (result == 0) snapshot = context;
  }
  if (result == 0) result = CopyNamedStreams();
  if (result == 0) {
    try {
      for (const auto& node : srcNodes) {
        result = node->Execute();
        if (result != 0) break;
        srcBaseRecordsRead = static_cast<int32_t>(srcCurrentRecordsRead);
        srcBaseRecordsWritten = static_cast<int32_t>(srcCurrentRecordsWritten);
      }
    } catch (...) {
      result = ConvertException();
    }
  }
  if (snapshot) {
    // The snapshot only read; the error that got here keeps its message.
    TzbKeepLastConvertedException keep;
    try {
      snapshot->stcTransactionRollback();
    } catch (...) {
    }
  }
  result = Finish(result);
  MakeSnapshot(0, 0, result);
  return result;
}

// ---------------------------------------------------------------------------
// TzbServerRestructureTaskInfo

TzbServerRestructureTaskInfo::TzbServerRestructureTaskInfo(std::unique_ptr<TzbServerRestructureContainer> aContainer)
    : TzbServerTaskInfo(aContainer->GetSession(), aContainer->GetRecordCount(), zbThreadPriorityNormal),
      rtiContainer(std::move(aContainer)) {
  rtiContainer->SetOwner(this);
}

TzbServerRestructureTaskInfo::~TzbServerRestructureTaskInfo() {
  // The container's clean-up converts its errors without this task.
  rtiContainer->SetOwner(nullptr);
  rtiContainer.reset();
}

uint32_t TzbServerRestructureTaskInfo::Execute() {
  stiBeginExecute();
  uint32_t result;
  try {
    result = rtiContainer->Execute();
  } catch (...) {
    result = asoConvertException(std::current_exception());
    MakeSnapshot(0, 0, result);
  }
  stiEndExecute();
  return result;
}
