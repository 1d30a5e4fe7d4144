/*
 * Salvages a damaged table by walking its files block by block and storing the records that still
 * decode in one of two other tables. The container keeps a node for the root and for each nested
 * table, and maps file number and sub-engine ID to a node. Execute walks the files in one
 * transaction: BlockStep finds the node of a block, the node's record engine takes the block
 * apart, and RecordStep stores the records. Errors and cancels come back through the cookies and
 * stop the walk. The nodes own the cursors and must go before the container frees the databases.
 */
#include "engine/zbsrServerTaskRecover.h"

#include <functional>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

// A recovery may read for hours.
constexpr uint32_t kRecoverDeadline = 86400000;

// Used in destructors and in catch blocks that rethrow: an exception escaping here would end the
// process or replace the error being reported.
void FreeQuietly(TzbAbstractServerObject* aObject) noexcept {
  try {
    TzbAbstractServerObject::FreeObject(aObject);
  } catch (...) {
  }
}

// The cursor a node or container gets from a database open; raises the
// open's error.
TzbServerTableCursor* OpenCursor(TzbServerDatabase* aDatabase, const std::string& aName,
                                 const std::string& aPassword, TzbOpenMode aOpenMode) {
  TzbAbstractCursor* cursor = nullptr;
  const uint32_t result = aDatabase->sdCursorOpen(cursor, aName, aPassword, false, aOpenMode, smExclusive, false,
                                                  aDatabase->Timeout(), true);
  if (result != 0) throw EzbServerEngineException(result);
  return static_cast<TzbServerTableCursor*>(cursor);
}

TzbServerDatabase* DatabaseOf(TzbServerTableCursor* aCursor) {
  return static_cast<TzbServerDatabase*>(aCursor->Database());
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerRecoverNode

TzbServerRecoverNode::TzbServerRecoverNode(TzbServerRecoverContainer* aOwner, TzbServerTableCursor* aSourceCursor,
                                           TzbServerTableCursor* aTargetCursor, TzbServerTableCursor* aFailedCursor)
    : srnOwner(aOwner),
      srnSourceCursor(aSourceCursor),
      srnTargetCursor(aTargetCursor),
      srnFailedCursor(aFailedCursor) {
  // If anything in this body raises, the node's destructor does not run and the three cursors are
  // still the caller's to free.
  TzbServerBaseTable* source = srnSourceCursor->Table();
  // Without a record engine the ID stays 0.
  if (TzbBaseRecordEngine* engine = source->RecordEngine()) srnID = static_cast<uint32_t>(engine->GetRecoverID());
  if (TzbBaseRecordDescriptor* record = source->TableDescriptor()->RecordDescriptor())
    srnFileNumber = static_cast<uint32_t>(record->FileNumber());
  // Called for the list of BLOB fields it fills; whether the fields are the same is not looked at.
  source->FieldsDescriptor()->HasSameFields(*srnTargetCursor->Table()->FieldsDescriptor(), &srnBlobFields);
  // The recovered tables go on counting where the damaged one stopped.
  const uint32_t autoInc = srnSourceCursor->sbcAutoIncGet();
  for (TzbServerTableCursor* cursor : {srnTargetCursor, srnFailedCursor}) {
    const uint32_t result = cursor->sbcAutoIncSet(autoInc);
    // A table that does not support an auto-increment value is no obstacle; any other error gives
    // up the node.
    if (result != 0 && result != zbErr::NotSupported) throw EzbServerEngineException(result);
  }
}

TzbServerRecoverNode::~TzbServerRecoverNode() {
  FreeQuietly(srnFailedCursor);
  FreeQuietly(srnTargetCursor);
  FreeQuietly(srnSourceCursor);
}

namespace {

// What the record step needs for each salvaged record.
struct TzbRecoverRecordCookie {
  TzbServerTableCursor* Source;
  TzbServerTableCursor::TzbRecoverCopyContext Context;
};

TzbRecordIteratorResult RecordStep(void* aCookie, int64_t, PzbByteArray aRecord) {
  auto& cookie = *static_cast<TzbRecoverRecordCookie*>(aCookie);
  // An engine that could not decode the record hands out nothing.
  if (!aRecord) return rirContinue;
  // The context is shared by all records of a block, so the target cursors and a result set by one
  // record are still there for the next; only the record changes.
  cookie.Context.Record = aRecord;
  return TzbServerTableCursor::zbRecoverCopyRecord(cookie.Source, cookie.Context) ? rirStop : rirContinue;
}

}  // namespace

// aError is written only on failure, so the caller must pass it in as 0: a value left from before
// would stop the walk here.
TzbBlockIteratorResult TzbServerRecoverNode::IterateBlock(TzbBlockNumber aBlockNr, PzbBlock aBlock,
                                                          uint32_t& aError) {
  TzbRecoverRecordCookie cookie{srnSourceCursor, {}};
  cookie.Context.TargetCursor = srnTargetCursor;
  cookie.Context.FailedCursor = srnFailedCursor;
  cookie.Context.BlobFields = srnBlobFields;
  cookie.Context.BlockNumber = aBlockNr;
  TzbRecordIteratorResult answer;
  // The engine lends a buffer (or the record in the block) for each record.
  PzbByteArray data = nullptr;
  try {
    answer = srnSourceCursor->Table()->RecordEngine()->RecoverIterate(aBlock, aBlockNr, &data, RecordStep, &cookie);
  } catch (...) {
    // An exception from the record engine ends the whole recovery, not just this block: the error
    // reaches Execute, which then opens no further file.
    aError = srnSourceCursor->asoConvertException(std::current_exception());
    return birStop;
  }
  if (cookie.Context.Result != 0) aError = cookie.Context.Result;
  return answer == rirStop || aError != 0 ? birStop : birContinue;
}

// ---------------------------------------------------------------------------
// TzbServerRecoverContainer

TzbServerRecoverContainer::TzbServerRecoverContainer(TzbServerTableCursor* aSourceCursor,
                                                     TzbServerTableCursor* aTargetCursor,
                                                     TzbServerTableCursor* aFailedCursor) {
  srcSourceDatabase = DatabaseOf(aSourceCursor);
  srcTargetDatabase = DatabaseOf(aTargetCursor);
  // Only one target database is remembered and freed, so both result tables have to live in it.
  if (DatabaseOf(aFailedCursor) != srcTargetDatabase) zbAssertionFailure("zbsrServerTaskRecover", __LINE__);
  srcSourceRootTable = aSourceCursor->Table()->Root();
  // The nested tables of all three roots are opened with this one password.
  srcPassword = srcSourceRootTable->GetExtractPassword();
  srcSourceName = aSourceCursor->Table()->Root()->NameInScope();
  srcTargetName = aTargetCursor->Table()->Root()->NameInScope();
  srcFailedName = aFailedCursor->Table()->Root()->NameInScope();
  try {
    // The root node comes first and stays at the front: CopyNamedStreams and Execute take the root
    // cursors from there.
    srcNodes.push_back(std::make_unique<TzbServerRecoverNode>(this, aSourceCursor, aTargetCursor, aFailedCursor));
  } catch (...) {
    FreeQuietly(aFailedCursor);
    FreeQuietly(aTargetCursor);
    FreeQuietly(aSourceCursor);
    // The result tables may lie in the damaged table's own database, which must then be freed only
    // once.
    if (srcTargetDatabase != srcSourceDatabase) FreeQuietly(srcTargetDatabase);
    FreeQuietly(srcSourceDatabase);
    throw;
  }
  try {
    // Depth first, as the nested tables lie in the dictionary.
    AddNodes(srcNodes.front().get(), std::string());
    const std::vector<std::unique_ptr<TzbBaseFile>>& files = srcSourceRootTable->Files();
    for (const auto& node : srcNodes) {
      // Records in a file the table does not have cannot be found.
      if (node->FileNumber() >= files.size()) continue;
      // When two nodes share a file and an ID, the later one takes the entry.
      srcIDMap[{node->FileNumber(), static_cast<int32_t>(node->ID())}] = node.get();
      // The list grows to the highest file number in use. A single node in file 2 makes it three
      // long, with nil at 0 and 1, and the walk passes those over.
      if (srcFiles.size() <= node->FileNumber()) srcFiles.resize(node->FileNumber() + 1, nullptr);
      srcFiles[node->FileNumber()] = files[node->FileNumber()].get();
    }
    // Large recoveries may commit blocks early instead of holding them all.
    for (TzbServerTableCursor* cursor : {aTargetCursor, aFailedCursor}) {
      TzbServerRootTable* root = cursor->Table()->Root();
      if (root->TableScope() != tsPersistent || root->Folder()->InMemOnly()) continue;
      for (const auto& file : root->Files()) file->fiAttributes |= zbfaTransWriteThrough;
    }
  } catch (...) {
    // A constructor that raises gets no destructor call, and the members would be destroyed only
    // after this block. The nodes are cleared by hand so that their cursors close while the
    // databases still exist.
    srcNodes.clear();
    if (srcTargetDatabase != srcSourceDatabase) FreeQuietly(srcTargetDatabase);
    FreeQuietly(srcSourceDatabase);
    throw;
  }
}

// The path grows by one name per level: a child A of the root gets ":A" and its child B ":A:B",
// put behind each of the three root names. aParent stays valid while srcNodes grows, because the
// vector moves the owning pointers and not the nodes.
void TzbServerRecoverContainer::AddNodes(TzbServerRecoverNode* aParent, const std::string& aPath) {
  for (const auto& child : aParent->SourceCursor()->Table()->Childs()) {
    const std::string path = aPath + ":" + child->NameInScope();
    // Opened outside the try: if this raises, there is nothing of this level to free yet.
    TzbServerTableCursor* source = OpenCursor(srcSourceDatabase, srcSourceName + path, srcPassword, omReadOnly);
    TzbServerTableCursor* target = nullptr;
    TzbServerTableCursor* failed = nullptr;
    try {
      target = OpenCursor(srcTargetDatabase, srcTargetName + path, srcPassword, omWriteOnly);
      failed = OpenCursor(srcTargetDatabase, srcFailedName + path, srcPassword, omWriteOnly);
      srcNodes.push_back(std::make_unique<TzbServerRecoverNode>(this, source, target, failed));
    } catch (...) {
      FreeQuietly(failed);
      FreeQuietly(target);
      FreeQuietly(source);
      throw;
    }
    AddNodes(srcNodes.back().get(), path);
  }
}

TzbServerRecoverContainer::~TzbServerRecoverContainer() {
  // The order matters: the cursors close first, which lets the folder close tables that are now
  // unused, and the folder is reached through the target database, so that is freed after it.
  srcNodes.clear();
  TzbServerFolder* folder = srcTargetDatabase ? srcTargetDatabase->Folder() : nullptr;
  if (folder) folder->sfCloseInactiveTables();
  if (srcTargetDatabase != srcSourceDatabase) FreeQuietly(srcTargetDatabase);
  FreeQuietly(srcSourceDatabase);
}

// A file shared by several nodes has one slot in srcFiles and is counted once.
uint32_t TzbServerRecoverContainer::GetTotalBlockCount() {
  uint32_t total = 0;
  for (TzbBaseFile* file : srcFiles)
    if (file) total += file->PhysicalBlockCount();
  return total;
}

bool TzbServerRecoverContainer::MakeSnapshot(uint32_t aBlocksRead, uint32_t aBlocksWritten, uint32_t aErrorCode) {
  // The arguments count within the current file only. After a first file of 100 blocks the base is
  // 100, so block 5 of the next reports 105.
  srcCurrentBlocksRead = srcBaseBlocksRead + aBlocksRead;
  srcCurrentBlocksWritten = srcBaseBlocksWritten + aBlocksWritten;
  // Without an owner nothing is reported and the recovery cannot be cancelled.
  return srcOwner && srcOwner->MakeSnapshot(srcCurrentBlocksRead, srcCurrentBlocksWritten, aErrorCode);
}

void TzbServerRecoverContainer::CopyNamedStreams() noexcept {
  // A broken stream must not stop the recovery: nothing here is checked.
  try {
    TzbServerTableCursor* source = srcNodes.front()->SourceCursor();
    TzbServerTableCursor* target = srcNodes.front()->TargetCursor();
    TStringList names;
    source->sbcTableStreamGetList(names, true);
    TzbMemoryStream stream;
    for (int i = 0; i < names.Count(); ++i) {
      const std::string& name = names.Strings(i);
      // These two belong to the recovered table itself; copying them would put the damaged table's
      // dictionary and name over its own.
      if (zbSameTextAscii(name, "DICT") || zbSameTextAscii(name, "$TableName")) continue;
      // The inner try gives up one stream only; the outer one ends the copying, for example when
      // the list cannot be read.
      try {
        // One buffer serves all streams, so what the previous one left must go first.
        stream.Clear();
        source->sbcTableStreamRead(name, &stream, true);
        stream.SetPosition(0);
        target->sbcTableStreamWrite(name, &stream, true);
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

// Error tells Execute why the walk stopped; 0 with a stop means that no reason was given.
struct TzbServerRecoverContainer::TzbRecoverBlockCookie {
  TzbServerRecoverContainer* Container;
  uint32_t FileNumber;
  TzbBaseFile* File;
  uint32_t Error = 0;
};

TzbBlockIteratorResult TzbServerRecoverContainer::BlockStep(void* aCookie, TzbBlockNumber aBlockNumber,
                                                            PzbBlock aBlock) {
  auto& cookie = *static_cast<TzbRecoverBlockCookie*>(aCookie);
  TzbServerRecoverContainer& self = *cookie.Container;
  TzbBlockIteratorResult answer = birContinue;
  ++self.srcBlocksRead;
  // Block 0 is the file's header: no records live there.
  if (aBlock && aBlockNumber != 0) {
    // Counts the blocks that came with data, whether or not a record was found in them. Of 100
    // blocks with 3 unreadable, 100 are read and 97 written.
    ++self.srcBlocksWritten;
    int32_t id = -1;
    try {
      id = cookie.File->HeaderAccessFactory()->GetID(aBlock);
    } catch (...) {
      // A header that cannot be read makes the block nobody's: it is skipped and the walk goes on.
      id = -1;
    }
    if (id >= 0) {
      const auto it = self.srcIDMap.find({cookie.FileNumber, id});
      if (it != self.srcIDMap.end()) answer = it->second->IterateBlock(aBlockNumber, aBlock, cookie.Error);
    }
  } else if (aBlock) {
    ++self.srcBlocksWritten;
  }
  // Asked after every block, also one that was skipped. A cancel takes precedence over an error
  // the same block caused.
  if (self.MakeSnapshot(static_cast<uint32_t>(self.srcBlocksRead), static_cast<uint32_t>(self.srcBlocksWritten), 0)) {
    cookie.Error = zbErr::UpdateAborted;
    return birStop;
  }
  return answer;
}

uint32_t TzbServerRecoverContainer::Execute() {
  // Done before the transaction starts, so a later rollback is not meant to cover the streams.
  CopyNamedStreams();
  zbSetDeadline(kRecoverDeadline, true);
  zbHoldDeadline();
  uint32_t result = 0;
  TzbServerTableCursor* target = srcNodes.front()->TargetCursor();
  TzbServerTransContext* context = target->TransContext();
  // Either 0 or 1. It stays 0 when there is no context, which keeps the commit and the rollback
  // below from using a null pointer.
  int32_t openLevels = 0;
  try {
    result = context ? context->stcTransactionStart(false, false, false, false, false)
                     : EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress,
                                                      "No user transaction is currently in progress.");
    if (result == 0) ++openLevels;
    for (uint32_t fileNumber = 0; result == 0 && fileNumber < srcFiles.size(); ++fileNumber) {
      TzbBaseFile* file = srcFiles[fileNumber];
      if (!file) continue;
      // The counters start anew for each file; the base carries the files already done.
      srcBlocksRead = 0;
      srcBlocksWritten = 0;
      TzbRecoverBlockCookie cookie{this, fileNumber, file};
      try {
        if (file->IterateBlocks(&cookie, BlockStep) == birStop)
          result = cookie.Error != 0 ? cookie.Error
                                     : EzbBaseException::zbSetMessage(zbErr::RecoveryFailed, "Recovery failed.");
      } catch (...) {
        result = target->asoConvertException(std::current_exception());
      }
      // Also done after a stop, so the final report includes the part of the file that was read.
      srcBaseBlocksRead = srcCurrentBlocksRead;
      srcBaseBlocksWritten = srcCurrentBlocksWritten;
    }
    // What was found stays, also when the walk stopped with an error.
    if (openLevels > 0) {
      // A successful commit leaves the walk's result alone: a cancelled task still returns
      // UpdateAborted although its records are stored. A failed commit replaces that result.
      const uint32_t committed = context->stcTransactionCommit();
      if (committed == 0)
        --openLevels;
      else
        result = committed;
    }
    if (openLevels > 0 && result == 0) result = zbErr::NoErrorCode;
  } catch (...) {
    result = target->asoConvertException(std::current_exception());
  }
  // Reached with an open level only after a failed commit or an exception. Errors of the rollback
  // are dropped so that the first one is returned.
  for (; openLevels > 0; --openLevels) {
    try {
      context->stcTransactionRollback();
    } catch (...) {
    }
  }
  zbReleaseDeadline();
  // The base already holds all blocks counted, so zeros report the final totals along with the
  // result.
  MakeSnapshot(0, 0, result);
  return result;
}

// ---------------------------------------------------------------------------
// TzbServerRecoverTaskInfo

TzbServerRecoverTaskInfo::TzbServerRecoverTaskInfo(std::unique_ptr<TzbServerRecoverContainer> aContainer)
    : TzbServerTaskInfo(aContainer->SourceDatabase()->Session(), aContainer->GetTotalBlockCount(), zbThreadPriorityNormal),
      rtiContainer(std::move(aContainer)) {
  // The base class has already read the session and the block count from aContainer, since bases
  // are initialised before the member takes the pointer. From here on progress and cancels pass
  // through this task.
  rtiContainer->SetOwner(this);
}

// The container goes with the task, not at the end of Execute: until then the exclusive cursors
// and the databases stay open.
TzbServerRecoverTaskInfo::~TzbServerRecoverTaskInfo() = default;

uint32_t TzbServerRecoverTaskInfo::Execute() {
  stiBeginExecute();
  uint32_t result;
  try {
    result = rtiContainer->Execute();
  } catch (...) {
    result = asoConvertException(std::current_exception());
    // The container reports its own result at its end; an exception that got past it has skipped
    // that, so the error is reported here.
    MakeSnapshot(0, 0, result);
  }
  stiEndExecute();
  return result;
}
