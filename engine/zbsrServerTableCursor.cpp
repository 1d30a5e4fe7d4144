#include "engine/zbsrServerTableCursor.h"

#include <atomic>
#include <optional>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyEngineBase.h"
#include "engine/zbsrServerCursorSources.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTableLockContainer.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSync.h"
#include "storage/zbsrFulltextEngineBase.h"
#include "storage/zbsrRefIntEngineBase.h"

namespace {

// Lock errors keep their code when a switch cannot read the current record.
constexpr uint32_t kFirstLockError = 10240;
constexpr uint32_t kLastLockError = 10495;

constexpr const char* kTableNLSMessage =
    "Table contains one or more indices where NLS version of stored keys differs from current NLS version. "
    "Table must be packed to enable write access";
constexpr const char* kTableExtendedMessage =
    "Table contains one or more indices with extended fields. The extended data type is not supported under "
    "64bit. Table must be restructured to change extended fields to double fields to enable write access";
constexpr const char* kIndexNLSMessage =
    "Current NLS version differs from NLS version of stored keys. Table must be packed before index can be used";
constexpr const char* kIndexExtendedMessage =
    "Index contains extended fields. The extended data type is not supported under 64bit. Table must be "
    "restructured to change extended fields to double fields before index can be used";

// The low half of a cursor's own lock reference: unique among the cursors
// alive at one time (it wraps only after 2^32 cursors).
std::atomic<uint32_t> gCursorSerial{0};

uint8_t* Writable(const TzbRangeInfo& aEnd) noexcept { return const_cast<uint8_t*>(aEnd.riKey); }

}  // namespace

TzbServerTableCursor::TzbServerTableCursor(TzbServerDatabase* aDatabase, TzbServerBaseTable* aTable,
                                           uint32_t aTimeout, TzbOpenMode aOpenMode, TzbShareMode aShareMode,
                                           bool aBlobCache, bool aDeferStartIndex)
    : TzbServerBaseCursor(aDatabase, aTimeout, aTable->Root()->srtOpenMode == omReadOnly ? omReadOnly : aOpenMode),
      stcOpenMode(sbcOpenMode),
      stcShareMode(aShareMode),
      stcBlobCache(aBlobCache) {
  stcSelfRefNr = static_cast<int64_t>((uint64_t{0x7FFFFFFF} << 32) | gCursorSerial.fetch_add(1));
  try {
    sbcRecordBuffer = aTable->sbtAllocRecord();
    stcRecordTable = aTable;
    stcCreateBlobHandler(aDatabase, aTable);
    stcFulltextEngine = TzbBaseFulltextCursorEngine::CreateFor(aTable->FulltextEngine(), this).release();
    stcRefIntEngine = TzbBaseRefIntegrityEngine::CreateFor(aTable->TableDescriptor(), this).release();
    stcLinkToTable(aTable);
    if (aDeferStartIndex) {
      stcIndexPath = TzbBaseIndexPath::CreateStandalone();
    } else if (const uint32_t result = stcSwitchToStartIndex()) {
      zbServerExceptionClassOf<EzbServerEngineException>()->Raise(result, {});
    }
  } catch (...) {
    stcFreeResources();
    throw;
  }
}

uint32_t TzbServerTableCursor::stcSwitchToStartIndex() {
  // An index change of another cursor replaces the indices engine: it is
  // looked at under the content lock only.
  bool portal = false;
  uint32_t result = stcBeginIndicesLook(portal);
  if (result != 0) return result;
  try {
    int32_t startIndex = -1;
    if (TzbBaseIndicesEngine* indices = stcTable->IndicesEngine()) {
      if (indices->NLSVersionChanged())
        sbcSetReadOnly(zbErr::HigherTableLevelRequired, kTableNLSMessage);
      else if (indices->ContainsExtended())
        sbcSetReadOnly(zbErr::HigherTableLevelRequired, kTableExtendedMessage);
      if (auto* main = dynamic_cast<TzbMainIndicesDescriptor*>(indices->Descriptor()))
        startIndex = main->DefaultIndex();
    }
    // A table whose default index cannot be used opens in physical order.
    if (stcSwitchToIndexLocked(std::string(), startIndex, false) != 0)
      result = stcSwitchToIndexLocked(std::string(), -1, false);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  stcEndIndicesLook(portal);
  // The failed switch's message is no one's concern.
  if (result == 0) EzbBaseException::SetLastConvertedException(0, std::string());
  return result;
}

TzbServerTableCursor::TzbServerTableCursor(TzbAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzbServerBaseCursor(aDatabase, aTimeout), stcIndexPath(TzbBaseIndexPath::CreateStandalone()) {
  stcSelfRefNr = static_cast<int64_t>((uint64_t{0x7FFFFFFF} << 32) | gCursorSerial.fetch_add(1));
}

TzbServerTableCursor::~TzbServerTableCursor() {
  // No iteration can be running (stcInUseCount is 0): both hold the
  // session's lock.
  if (sbcTaskInfo) {
    try {
      TzbAbstractServerObject::FreeObject(sbcTaskInfo);
    } catch (...) {
    }
    sbcTaskInfo = nullptr;
  }
  if (stcTable && stcTable->Locks()) {
    try {
      stcTable->Locks()->ClearAllLocks(this);
    } catch (...) {
    }
  }
  stcUnlinkFromTransLink();
  stcTransLink = nullptr;
  stcFreeResources();
}

void TzbServerTableCursor::stcFreeKeys() noexcept {
  if (TzbBaseKeyEngine* keys = stcKeyEngine()) {
    keys->FreeKey(stcKeyBuffer);
    uint8_t* start = Writable(stcRangeStart);
    uint8_t* end = Writable(stcRangeEnd);
    keys->FreeKey(start);
    keys->FreeKey(end);
  }
  stcKeyBuffer = nullptr;
  stcRangeStart.riKey = nullptr;
  stcRangeEnd.riKey = nullptr;
}

void TzbServerTableCursor::stcFreeResources() noexcept {
  {
    // An index change of another session retargets the table's cursors
    // under this padlock, this one included until it leaves the list.
    std::optional<TzbPadlockHold> guard;
    if (stcTable) guard.emplace(stcTable->sbtCursorsPadlock);
    stcFreeKeys();
    stcIndexPath.reset();
    stcIndexEngine = nullptr;
  }
  if (sbcRecordBuffer && stcRecordTable) stcRecordTable->sbtFreeRecord(sbcRecordBuffer);
  sbcRecordBuffer = nullptr;
  stcRecordTable = nullptr;
  stcUnlinkFromTable();
  stcFreeEngines();
}

void TzbServerTableCursor::stcFreeEngines() noexcept {
  stcFreeBlobHandler();
  stcBlobHandler = nullptr;
  delete stcFulltextEngine;
  stcFulltextEngine = nullptr;
  delete stcRefIntEngine;
  stcRefIntEngine = nullptr;
}

void TzbServerTableCursor::PrepareDestroy() {
  TzbServerBaseCursor::PrepareDestroy();
  stcFreeEngines();
}

// --- The table's cursor list ---------------------------------------------------

void TzbServerTableCursor::stcLinkToTable(TzbServerBaseTable* aTable) {
  TzbServerRootTable* root = aTable->Root();
  TzbPadlockHold guard(aTable->sbtCursorsPadlock);
  stcTable = aTable;
  zbListAppend(aTable->sbtCursorsHead, aTable->sbtCursorsTail, this, &TzbServerTableCursor::stcTablePrev,
               &TzbServerTableCursor::stcTableNext);
  ++aTable->sbtCursorCount;
  // A child's padlock, then the root's (re-entrant for the root itself).
  TzbPadlockHold rootGuard(root->sbtCursorsPadlock);
  root->srtCursorOpened();
}

void TzbServerTableCursor::stcUnlinkFromTable() noexcept {
  TzbServerBaseTable* table = stcTable;
  if (!table) return;
  TzbServerRootTable* root = table->Root();
  // An unnamed table is counted in until the decision is made, so that no
  // one else frees it under the cursor.
  const bool unnamed = root->TableScope() == tsTempUnnamed;
  if (unnamed) root->sbtLockIsInactive.fetch_add(1);
  bool mayFree = false;
  {
    TzbPadlockHold guard(table->sbtCursorsPadlock);
    zbListRemove(table->sbtCursorsHead, table->sbtCursorsTail, this, &TzbServerTableCursor::stcTablePrev,
                 &TzbServerTableCursor::stcTableNext);
    stcTablePrev = stcTableNext = nullptr;
    stcTable = nullptr;
    --table->sbtCursorCount;
    {
      TzbPadlockHold rootGuard(root->sbtCursorsPadlock);
      root->srtCursorClosed();
    }
    if (unnamed && !root->Destroying()) {
      try {
        mayFree = root->srtIsInactive(false, false, 1);
      } catch (...) {
        mayFree = false;
      }
    }
  }
  if (!mayFree) {
    if (unnamed) root->sbtLockIsInactive.fetch_sub(1);
    return;
  }
  // An unnamed temporary table lives exactly as long as its cursors. It is
  // decided and unlisted under the folder's table list; once unlisted no
  // one can reach it, and its files are closed outside the list's lock.
  TzbServerFolder* folder = root->Folder();
  bool unlisted = false;
  {
    TzbTablesPadlockHold tablesGuard(folder->sfTablesPadlock);
    root->sbtLockIsInactive.fetch_sub(1);
    try {
      if (root->srtIsInactive(false, false, 0)) {
        root->srtRemoveFromFolder();
        unlisted = true;
      }
    } catch (...) {
      asoConvertException(std::current_exception());
    }
  }
  if (!unlisted) return;
  try {
    TzbAbstractServerObject::FreeObject(root);
  } catch (...) {
    asoConvertException(std::current_exception());
  }
}

void TzbServerTableCursor::sbcSetOnRequestClose(TzbIntf<IzbRequestCloseHandler> aHandler) {
  if (!stcTable) {
    TzbServerBaseCursor::sbcSetOnRequestClose(std::move(aHandler));
    return;
  }
  // The table asks its cursors to close under the same padlock.
  TzbPadlockHold guard(stcTable->sbtCursorsPadlock);
  TzbServerBaseCursor::sbcSetOnRequestClose(std::move(aHandler));
}

// --- Result sets ---------------------------------------------------------------

TzbServerTableCursor* TzbServerTableCursor::CreateResultSet(TzbServerDatabase* aDatabase,
                                                            TzbDataDictionary* aDictionary, uint32_t aTimeout,
                                                            int64_t aMemoryBudget) {
  TzbServerFolder* folder = aDatabase->Folder();
  if (!folder) zbServerExceptionClassOf<EzbServerEngineException>()->Raise(zbErr::TableDoesNotExist, {});
  if (TzbFilesDescriptor* files = aDictionary->FilesDescriptor())
    for (int32_t i = 0; i < files->FileCount(); ++i) files->FileDescriptor(i)->SetBlockSize(zbbs4k);
  // The result's table belongs to this call until it is listed: its files
  // and its cursor are made without the folder's table list, which is held
  // only to enter the finished table.
  TzbServerRootTable* table = nullptr;
  const uint32_t result =
      folder->sfCreateTable(std::string(), std::string(), false, aDictionary, tsTempUnnamed, table, true);
  if (result != 0) zbServerExceptionClassOf<EzbServerEngineException>()->Raise(result, {});
  // Before any row: only the headers made with the files stay outside it.
  table->srtSetMemoryBudget(aMemoryBudget);
  // Held until the table is listed, so that neither a failing cursor nor a
  // walk of the folder frees the table under this call.
  table->sbtLockIsInactive.fetch_add(1);
  auto discard = [table]() noexcept {
    table->sbtLockIsInactive.fetch_sub(1);
    try {
      if (table->srtIsInactive(false, false, 0)) TzbAbstractServerObject::FreeObject(table);
    } catch (...) {
    }
  };
  TzbServerTableCursor* cursor = nullptr;
  try {
    cursor = zbCreateServerObject<TzbServerTableCursor>(aDatabase, table, aTimeout, omReadWrite, smExclusive, false);
  } catch (...) {
    discard();
    throw;
  }
  if (!table->srtListInFolder()) {
    // Unnamed tables have names of their own: a clash is a broken table list.
    FreeObject(cursor);
    discard();
    zbServerExceptionClassOf<EzbServerEngineException>()->Raise(zbErr::TableAlreadyExists, {});
  }
  table->sbtLockIsInactive.fetch_sub(1);
  cursor->IsResultSet = true;
  return cursor;
}

// --- Index switching ---------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcSwitchToIndex(const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec) {
  // The table's index list and engines change only under the exclusive
  // content lock: under the shared one they stay while the cursor moves.
  // Staying on the record reads it: that is a read of the content.
  bool portal = false;
  uint32_t result = aPosnOnRec ? sbcBeginContentLock(false, false) : stcBeginIndicesLook(portal);
  if (result != 0) return result;
  try {
    result = stcSwitchToIndexLocked(aIndexName, aIndexID, aPosnOnRec);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  stcEndIndicesLook(portal);
  return result;
}

uint32_t TzbServerTableCursor::stcSwitchToIndexLocked(const std::string& aIndexName, int32_t aIndexID,
                                                      bool aPosnOnRec) {
  std::unique_ptr<TzbBaseIndexPath> path;
  try {
    TzbBaseIndexEngine* next = nullptr;
    TzbBaseIndicesEngine* indices = stcTable ? stcTable->IndicesEngine() : nullptr;
    if (indices) {
      if (!aIndexName.empty()) {
        aIndexID = indices->Descriptor()->GetIndexFromName(aIndexName);
        if (aIndexID < 0) return zbErr::IndexDoesNotExist;
      }
      if (aIndexID < -1 || aIndexID >= indices->IndexCount()) return zbErr::IndexDoesNotExist;
      if (aIndexID >= 0) next = indices->Index(aIndexID);
    } else if (!aIndexName.empty() || (aIndexID != -1 && aIndexID != 0)) {
      return zbErr::IndexDoesNotExist;
    }
    if (next) {
      if (next->GetNLSVersionChanged())
        return EzbBaseException::zbSetMessage(zbErr::HigherTableLevelRequired, kIndexNLSMessage);
      if (next->GetContainsExtended())
        return EzbBaseException::zbSetMessage(zbErr::HigherTableLevelRequired, kIndexExtendedMessage);
    }
    if (aPosnOnRec) {
      uint32_t result = stcIndexPath ? sbcRecordGet(zbltNoLock, sbcRecordBuffer) : zbErr::NoCurrentRecord;
      if (result != 0) {
        const bool keep =
            (result >= kFirstLockError && result <= kLastLockError) || result == zbErr::TimedOut;
        return keep ? result : zbErr::NoCurrentRecord;
      }
    }
    path = next ? next->CreateIndexPath() : TzbBaseIndexPath::CreateStandalone();
    uint32_t result = 0;
    if (aPosnOnRec) {
      result = path->SetToRecord(sbcRecordBuffer, stcIndexPath->RefNr);
      if (result == 0 && next) {
        next->ValidateIndexPath(ActiveTrans(), path.get());
        result = path->CheckCurrentState();
      } else if (result == zbKeyFiltered) {
        result = zbErr::NoCurrentRecord;
      }
    } else {
      path->SetToBof();
    }
    // Key filters belong to one index.
    sbcKeyFilterDeactivate(0);
    if (result != 0) return result;
    stcFreeKeys();
    stcIndexEngine = next;
    stcIndexPath = std::move(path);
    stcRangeStart.riValid = false;
    stcRangeEnd.riValid = false;
    if (TzbBaseKeyEngine* keys = stcKeyEngine()) {
      stcKeyBuffer = keys->AllocKey();
      stcRangeStart.riKey = keys->AllocKey();
      stcRangeEnd.riKey = keys->AllocKey();
    }
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerTableCursor::sbcGetIndexID(int32_t& aIndexID) {
  // An index change of another cursor moves this one under the padlock.
  aIndexID = -1;
  if (!stcTable) return 0;
  TzbPadlockHold guard(stcTable->sbtCursorsPadlock);
  if (stcIndexEngine) aIndexID = stcIndexEngine->IndexNumber();
  return 0;
}

TzbIndexPathPosition TzbServerTableCursor::sbcGetPosition() {
  return stcIndexPath ? stcIndexPath->Position : ippUnknown;
}

// --- Ranges ------------------------------------------------------------------------

uint32_t TzbServerTableCursor::stcSetRangeEnd(TzbRangeInfo& aEnd, int32_t aFieldCount, int32_t aPartialLen,
                                              bool aDirectKey, const void* aKeyData, bool aKeyIncl) {
  TzbBaseKeyEngine* keys = stcKeyEngine();
  aEnd.riValid = aKeyData != nullptr;
  if (aKeyData) {
    const auto* data = static_cast<const uint8_t*>(aKeyData);
    if (aDirectKey) {
      keys->CopyKey(data, Writable(aEnd));
    } else if (const uint32_t result = keys->BuildKey(data, Writable(aEnd), 0, true)) {
      return result;
    }
  }
  aEnd.riFieldCount = aFieldCount;
  aEnd.riPartitial = aPartialLen;
  aEnd.riExclusive = !aKeyIncl;
  return 0;
}

uint32_t TzbServerTableCursor::sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                                           const void* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                                           int32_t aPartialLen2, bool aDirectKey2, const void* aKeyData2,
                                           bool aKeyIncl2) {
  if (!stcKeyEngine()) return EzbBaseException::zbSetMessage(zbErr::NoAssociatedIndex, "No associated index.");
  uint32_t result;
  try {
    result = stcSetRangeEnd(stcRangeStart, aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1);
    if (result == 0)
      result = stcSetRangeEnd(stcRangeEnd, aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2, aKeyIncl2);
    if (result == 0) stcIndexPath->SetToBof();
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // No half-set range remains.
  if (result != 0) stcRangeStart.riValid = stcRangeEnd.riValid = false;
  return result;
}

uint32_t TzbServerTableCursor::sbcRangeReset() {
  stcRangeStart.riValid = false;
  stcRangeEnd.riValid = false;
  return 0;
}

TzbBaseKeyEngine* TzbServerTableCursor::stcKeyEngine() const noexcept {
  return stcIndexEngine ? stcIndexEngine->KeyEngine() : nullptr;
}

int32_t TzbServerTableCursor::stcKeyRangePosition(const uint8_t* aKey) const {
  TzbBaseKeyEngine* keys = stcKeyEngine();
  if (!keys) return 0;
  if (stcRangeStart.riValid) {
    const int8_t c = keys->CompareKey(stcRangeStart.riKey, aKey, stcRangeStart.riFieldCount, stcRangeStart.riPartitial);
    if (c > 0 || (c == 0 && stcRangeStart.riExclusive)) return -1;
  }
  if (stcRangeEnd.riValid) {
    const int8_t c = keys->CompareKey(stcRangeEnd.riKey, aKey, stcRangeEnd.riFieldCount, stcRangeEnd.riPartitial);
    if (c < 0 || (c == 0 && stcRangeEnd.riExclusive)) return 1;
  }
  return 0;
}

uint32_t TzbServerTableCursor::stcRecordRangePosition(const uint8_t* aRecord, int64_t aRefNr, int32_t& aPosition) {
  aPosition = 0;
  TzbBaseKeyEngine* keys = stcKeyEngine();
  if (!keys) return 0;
  const uint32_t result = keys->BuildKey(aRecord, stcKeyBuffer, aRefNr, false);
  if (result == zbKeyBuilt) aPosition = stcKeyRangePosition(stcKeyBuffer);
  return result;
}

// --- Duplicates ----------------------------------------------------------------------

uint32_t TzbServerTableCursor::sbcDuplicate(TzbOpenMode aOpenMode, TzbAbstractCursor*& aNewCursor, bool aForceWrite) {
  aNewCursor = nullptr;
  TzbAbstractCursor* created = nullptr;
  uint32_t result;
  try {
    const int32_t index = stcIndexEngine ? stcIndexEngine->IndexNumber() : -1;
    if (!aForceWrite && stcOpenMode == omReadOnly) aOpenMode = omReadOnly;
    auto* database = static_cast<TzbServerDatabase*>(Database());
    if (!stcTable) return EzbBaseException::zbSetMessage(zbErr::InvalidHandle, "The cursor has no table.");
    TzbServerRootTable* root = stcTable->Root();
    result = database->sdCursorOpen(created, stcTable->FullName(), root->GetExtractPassword(), root->srtForServer,
                                    aOpenMode, smShared, true, Timeout(), false);
    if (result == 0) {
      auto* copy = static_cast<TzbServerTableCursor*>(created);
      result = copy->sbcSwitchToIndex(std::string(), index, false);
      if (result == 0) result = copy->stcTakePlaceOf(*this);
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (result != 0) {
    if (created) {
      try {
        TzbAbstractServerObject::FreeObject(created);
      } catch (...) {
      }
    }
    return result;
  }
  aNewCursor = created;
  return 0;
}

uint32_t TzbServerTableCursor::stcTakePlaceOf(TzbServerTableCursor& aSource) {
  stcIndexPath->Assign(aSource.stcIndexPath.get());
  TzbBaseKeyEngine* keys = stcKeyEngine();
  auto copyEnd = [keys](const TzbRangeInfo& aFrom, TzbRangeInfo& aTo) {
    aTo.riFieldCount = aFrom.riFieldCount;
    aTo.riPartitial = aFrom.riPartitial;
    aTo.riExclusive = aFrom.riExclusive;
    aTo.riValid = aFrom.riValid;
    if (!keys) return;
    if (aFrom.riValid)
      keys->CopyKey(aFrom.riKey, Writable(aTo));
    else
      keys->ClearKey(Writable(aTo));
  };
  copyEnd(aSource.stcRangeStart, stcRangeStart);
  copyEnd(aSource.stcRangeEnd, stcRangeEnd);
  if (aSource.sbcFilter) {
    std::unique_ptr<TzbBaseFilterEngine> filter = aSource.sbcFilter->Duplicate(static_cast<IzbFieldsSource*>(this));
    TzbFilterID id = 0;
    return sbcFilterAddCustom(std::move(filter), id);
  }
  return 0;
}

// --- Names, statistics, options ----------------------------------------------------------

std::string TzbServerTableCursor::sbcGetRootName() { return stcTable ? stcTable->Root()->NameInScope() : std::string(); }

std::string TzbServerTableCursor::acGetFullName() { return stcTable ? stcTable->FullName() : std::string(); }

TzbDataDictionary* TzbServerTableCursor::GetDictionary() {
  return stcTable ? stcTable->Root()->Dictionary() : nullptr;
}

TzbBaseTableDescriptor* TzbServerTableCursor::TableDescriptor() const {
  return stcTable ? stcTable->TableDescriptor() : nullptr;
}

std::string TzbServerTableCursor::sbcExtractPassword() {
  return stcTable ? stcTable->Root()->GetExtractPassword() : std::string();
}

TzbServerTableStats TzbServerTableCursor::sbcGetStats() {
  return stcTable ? stcTable->sbtGetStats(ActiveTrans()) : TzbServerTableStats{};
}

HRESULT TzbServerTableCursor::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                                const TGUID& aInterfaceID, void** aInterface) {
  const size_t dot = aName.find('.');
  const std::string head = aName.substr(0, dot);
  if (stcTable && zbSameTextAscii(head, "<Table>")) {
    std::string rest = dot == std::string::npos ? std::string() : aName.substr(dot + 1);
    if (rest.empty()) rest = "<Self>";
    return stcTable->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TzbServerBaseCursor::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

uint32_t TzbServerTableCursor::esoOptionGetParent(const std::string& aName, std::string& aValue) {
  if (stcTable) {
    const uint32_t result = stcTable->esoOptionGetEffective(aName, aValue);
    if (result != zbErr::ObjectNotFound) return result;
  }
  return TzbServerBaseCursor::esoOptionGetParent(aName, aValue);
}

uint32_t TzbServerTableCursor::esoOptionListParent(TStringList& aList) {
  if (!stcTable) return TzbServerBaseCursor::esoOptionListParent(aList);
  if (const uint32_t result = stcTable->esoOptionList(aList)) return result;
  TStringList parentList;
  if (const uint32_t result = TzbServerBaseCursor::esoOptionListParent(parentList)) return result;
  return esoOptionListMerge(aList, parentList);
}

uint32_t TzbServerTableCursor::NotifyExtenders(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) {
  // The referential-integrity engine comes first; its work on other tables
  // must not run out of the caller's time.
  if (stcRefIntEngine) {
    uint32_t result = 0;
    zbHoldDeadline();
    try {
      result = stcRefIntEngine->Notify(aAction, aBefore, aArgs);
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    zbReleaseDeadline();
    if (result != 0) return result;
  }
  return TzbServerBaseCursor::NotifyExtenders(aAction, aBefore, aArgs);
}

// --- Exception data ---------------------------------------------------------------------

void TzbServerTableCursor::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbServerBaseCursor::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddObject("Table", stcTable, 0);
  aContainer->AddString("ShareMode", zbShareModeName(stcShareMode));
  if (stcIndexPath)
    aContainer->AddObject("IndexPath", stcIndexPath.get(), 0);
  else
    aContainer->AddObject("IndexEngine", stcIndexEngine, 0);
  TzbIntf<IzbExceptionDataContainer> range = aContainer->AddContainer("Range");
  TzbBaseKeyEngine* keys = stcKeyEngine();
  auto addEnd = [&](const char* aName, const TzbRangeInfo& aEnd) {
    TzbIntf<IzbExceptionDataContainer> end = range->AddContainer(aName);
    end->AddBoolean("Valid", aEnd.riValid);
    end->AddInteger("FieldCount", aEnd.riFieldCount);
    end->AddInteger("Partitial", aEnd.riPartitial);
    end->AddBoolean("Exclusive", aEnd.riExclusive);
    if (aEnd.riKey && keys) keys->KeyAsExceptionData(aEnd.riKey, end->AddContainer("Key").Get());
  };
  addEnd("Start", stcRangeStart);
  addEnd("End", stcRangeEnd);
}
