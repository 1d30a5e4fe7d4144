#include "engine/zbsrServerDatabase.h"

#include <filesystem>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrBlobLinkHandler.h"
#include "engine/zbsrServerCursorSources.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTaskRestructure.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrStreamEngineBase.h"

namespace {

// Clients from this version on cache the BLOBs of the record they edit.
constexpr int32_t kBlobCacheClientVersion = 20000;
constexpr const char* kTableNameStream = "$TableName";

const char* const kOpenModeNames[] = {"omReadOnly", "omWriteOnly", "omReadWrite"};
const char* const kShareModeNames[] = {"smExclusive", "smShared", "smShareRead"};

TzbAnsiCharSet CharSet(char aChar) {
  TzbAnsiCharSet set;
  set.set(static_cast<unsigned char>(aChar));
  return set;
}

// The root table listed under aName, nil when none. Under the list's lock.
TzbServerRootTable* ListedTable(TzbFastStringList* aList, const std::string& aName) {
  int index;
  if (!aList || !aList->Find(aName, index)) return nullptr;
  return static_cast<TzbServerRootTable*>(aList->Objects(index));
}

// The folder's open root table of aName, nil when none. Under its sfTablesPadlock.
TzbServerRootTable* FolderTable(TzbServerFolder* aFolder, const std::string& aName) {
  const auto it = aFolder->sfTables.find(aName);
  return it == aFolder->sfTables.end() ? nullptr : it->second;
}

void FreeTableQuietly(TzbServerRootTable*& aTable) noexcept {
  try {
    TzbAbstractServerObject::FreeObject(aTable);
  } catch (...) {
  }
  aTable = nullptr;
}

}  // namespace

TzbServerDatabase::TzbServerDatabase(TzbServerSession* aSession, TzbAbstractTransContext* aTransContext,
                                     const std::string& aAlias, TzbServerFolder* aFolder, uint32_t aTimeout,
                                     TzbOpenMode aOpenMode, TzbShareMode aShareMode)
    : TzbSqlAbstractDatabase(aSession, aTransContext, aTimeout), sdAlias(aAlias), sdFolder(aFolder) {
  if (aFolder)
    if (TzbBufferManager* bufferManager = aFolder->ServerEngine()->BufferManager())
      sdLastCheckLSN = bufferManager->CurrentLSN();
  sdTables = TzbIntf<IzbTableMapper>(zbNew<TzbTableMapper>());
  sdOpenMode = aOpenMode;
  sdShareMode = aShareMode;
}

TzbServerDatabase::~TzbServerDatabase() {
  sdFreeBlobLinkHandler();
  sdTables.Reset();
  sdRemoveFromFolder();
}

void TzbServerDatabase::SetTables(TzbIntf<IzbTableMapper> aTables) {
  if (aTables) sdTables = std::move(aTables);
}

HRESULT TzbServerDatabase::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbAbstractDatabase31000>(this, aIID, aObj)) return S_OK;
  return TzbSqlAbstractDatabase::QueryInterface(aIID, aObj);
}

void TzbServerDatabase::AfterConstruction() {
  TzbSqlAbstractDatabase::AfterConstruction();
  sdBlobLinkHandler = zbCreateServerObject<TzbBlobLinkHandler>(this);
  sdAddToFolder();
  // A database's own context commits as its folder demands.
  if (auto* context = dynamic_cast<TzbServerTransContext*>(OwnedTransContext()))
    if (sdFolder) context->stcForceFailSafe = sdFolder->sfForceFailSafe;
}

void TzbServerDatabase::BeforeDestruction() {
  // Remote references go first, while the object is still whole but already
  // known to be going.
  asoDestroying.store(true);
  zbDisconnectObject(this);
  // Cursors and statements go first (in the abstract database's step), then
  // the table list, so the folder sees the database leave only once nothing
  // of it is open. The link handler's cursors go before the others.
  sdFreeBlobLinkHandler();
  TzbSqlAbstractDatabase::BeforeDestruction();
  sdTables.Reset();
  sdRemoveFromFolder();
}

void TzbServerDatabase::sdFreeBlobLinkHandler() noexcept {
  TzbBlobLinkHandler* handler = sdBlobLinkHandler;
  sdBlobLinkHandler = nullptr;
  try {
    TzbAbstractServerObject::FreeObject(handler);
  } catch (...) {
  }
}

void TzbServerDatabase::sdAddToFolder() {
  if (!sdFolder) return;
  TzbPadlockHold hold(sdFolder->sfDatabasesPadlock);
  // The check runs before the database joins, so a failing check leaves the
  // folder's list as it was.
  if (!sdFolder->InMemOnly() && !sdFolder->ReadOnly() && !sdFolder->sfJournalChecked && JournalEngineClass) {
    JournalEngineClass->Check(sdAlias, sdFolder->Path());
    sdFolder->sfJournalChecked = true;
  }
  // Once the journals brought every table file up to date, a restructure a
  // crash cut short is completed or undone, before any table opens.
  if (!sdFolder->sfRestructuresChecked && (sdFolder->sfJournalChecked || !JournalEngineClass)) {
    zbRecoverRestructures(*sdFolder);
    sdFolder->sfRestructuresChecked = true;
  }
  zbListAppend(sdFolder->sfDatabasesHead, sdFolder->sfDatabasesTail, this, &TzbServerDatabase::sdFolderPrev,
               &TzbServerDatabase::sdFolderNext);
  sdInFolder = true;
  sdFolder->sfUpdateInactive();
}

void TzbServerDatabase::sdRemoveFromFolder() noexcept {
  TzbServerFolder* folder = sdFolder;
  if (!folder) return;
  TzbPadlockHold hold(folder->sfDatabasesPadlock);
  if (sdInFolder) {
    zbListRemove(folder->sfDatabasesHead, folder->sfDatabasesTail, this, &TzbServerDatabase::sdFolderPrev,
                 &TzbServerDatabase::sdFolderNext);
    sdInFolder = false;
    try {
      folder->sfUpdateInactive();
    } catch (...) {
      // Leaving never fails; a folder that could not join the inactive list
      // is found by the next close request.
    }
  }
  sdFolder = nullptr;
}

// ---------------------------------------------------------------------------
// Server-object services

void TzbServerDatabase::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbSqlAbstractDatabase::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddString("Alias", sdAlias);
  aContainer->AddObject("Folder", sdFolder, 0);
  aContainer->AddString("OpenMode", kOpenModeNames[sdOpenMode]);
  aContainer->AddString("ShareMode", kShareModeNames[sdShareMode]);
}

HRESULT TzbServerDatabase::CreateSelfInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                              void** aInterface) {
  if (!(aClassID == ClassID)) return TzbSqlAbstractDatabase::CreateSelfInstance(aClassID, aOuter, aInterfaceID, aInterface);
  *aInterface = nullptr;
  return QueryInterface(aInterfaceID, aInterface) == S_OK ? S_OK : E_NOINTERFACE;
}

HRESULT TzbServerDatabase::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                             const TGUID& aInterfaceID, void** aInterface) {
  std::string head;
  std::string rest;
  zbSplitAtChar(aName, CharSet('.'), head, rest);
  if (rest.empty()) rest = "<Self>";
  if (zbSameTextAscii(head, "<Folder>") && sdFolder)
    return sdFolder->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TzbSqlAbstractDatabase::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

uint32_t TzbServerDatabase::esoOptionGetParent(const std::string& aName, std::string& aValue) {
  if (sdFolder) {
    const uint32_t result = sdFolder->esoOptionGetEffective(aName, aValue);
    if (result != zbErr::ObjectNotFound) return result;
  }
  return TzbSqlAbstractDatabase::esoOptionGetParent(aName, aValue);
}

uint32_t TzbServerDatabase::esoOptionListParent(TStringList& aList) {
  if (sdFolder) {
    if (const uint32_t result = sdFolder->esoOptionListEffective(aList)) return result;
  } else {
    aList.Clear();
  }
  TStringList parentList;
  if (const uint32_t result = TzbSqlAbstractDatabase::esoOptionListParent(parentList)) return result;
  return esoOptionListMerge(aList, parentList);
}

// ---------------------------------------------------------------------------
// Paths, free space, structure generations

uint32_t TzbServerDatabase::GetPath(std::string& aPath) {
  aPath = sdFolder ? sdFolder->Path() : std::string();
  return 0;
}

uint32_t TzbServerDatabase::GetFreespace(int64_t& aFreeSpace) {
  aFreeSpace = 0;
  zbSetDeadline(Timeout());
  return RunLocked([&]() -> uint32_t {
    const std::string path = sdFolder ? sdFolder->Path() : std::string();
    if (path.empty() || path[0] == '#') return zbErr::UnknownOSError;
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(path, ec);
    if (ec || space.available == static_cast<std::uintmax_t>(-1)) return zbErr::UnknownOSError;
    aFreeSpace = static_cast<int64_t>(space.available / 1024);
    return 0;
  });
}

int32_t TzbServerDatabase::GetStructureGeneration() {
  if (sdFolder) {
    const int32_t folderGeneration = sdFolder->StructureGeneration();
    if (folderGeneration != sdFolderStructureGeneration) {
      sdFolderStructureGeneration = folderGeneration;
      ++sdStructureGeneration;
    }
  }
  return sdStructureGeneration;
}

void TzbServerDatabase::sdStructureChanged(bool aAlsoFolder) {
  ++sdStructureGeneration;
  if (!sdFolder) return;
  if (aAlsoFolder) sdFolder->sfStructureGeneration.fetch_add(1);
  sdFolderStructureGeneration = sdFolder->StructureGeneration();
}

// ---------------------------------------------------------------------------
// Tables and cursors

std::vector<std::string> TzbServerDatabase::sdBuildPasswords(const std::string& aTable, const std::string& aPassword) {
  std::vector<std::string> passwords;
  if (auto* session = dynamic_cast<TzbServerSession*>(Session())) {
    session->ssBuildPasswords(passwords, sdAlias, aTable, aPassword);
  } else if (!aPassword.empty()) {
    passwords.push_back(aPassword);
  }
  return passwords;
}

uint32_t TzbServerDatabase::sdGetTable(TzbServerBaseTable*& aTable, const std::string& aTableName,
                                       const std::string& aPassword, bool aForServer, bool& aIsReadOnly,
                                       bool aInternal) {
  aIsReadOnly = false;
  aTable = nullptr;
  TzbServerFolder* folder = sdFolder;
  if (!folder) return zbErr::TableDoesNotExist;
  const std::vector<std::string> passwords = sdBuildPasswords(aTableName, aPassword);
  std::string rootName;
  std::string childPath;
  zbSplitAtChar(aTableName, CharSet(':'), rootName, childPath);

  TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
  TzbTableListHold listHold(sdTables.Get());
  TzbServerRootTable* root = ListedTable(listHold.List(), rootName);
  if (!root) root = FolderTable(folder, rootName);
  bool openedHere = false;
  uint32_t result = 0;
  if (root) {
    result = root->srtCheckPasswords(passwords);
    if (result == zbErr::TableReadOnly) {
      result = 0;
      aIsReadOnly = true;
    }
  } else if (folder->InMemOnly() || folder->sfTableExists(rootName) != 0) {
    result = zbErr::TableDoesNotExist;
  } else {
    auto open = [&](TzbOpenMode aOpenMode, TzbShareMode aShareMode) -> uint32_t {
      uint32_t openResult;
      try {
        root = zbCreateServerObject<TzbServerRootTable>(folder, rootName, aOpenMode, aShareMode, tsPersistent);
        openResult = root->srtOpen(nullptr, passwords, aForServer, 0, aIsReadOnly);
      } catch (...) {
        openResult = asoConvertException(std::current_exception());
      }
      if (openResult != 0 && root) FreeTableQuietly(root);
      return openResult;
    };
    const bool readOnlyFolder = folder->ReadOnly();
    result = readOnlyFolder ? open(omReadOnly, smShareRead) : open(omReadWrite, smExclusive);
    // Files another process holds, or that cannot be written, may still be read.
    if (result == zbErr::TableDoesNotExist && !readOnlyFolder) result = open(omReadOnly, smShareRead);
    openedHere = result == 0;
  }
  if (result == zbErr::TableDoesNotExist)
    result = EzbBaseException::zbSetMessage(
        zbErr::TableDoesNotExist, zbStandardTextMarker() + " Root table \"" + rootName + "\" not found");
  if (result != 0) return result;

  try {
    if (openedHere && !aInternal && folder->ServerEngine()->HasOption(seoVerifyTableNames)) {
      TzbMemoryStream stream;
      if (root->StreamEngine()->ReadNamedStream(nullptr, kTableNameStream, stream) == 0) {
        stream.SetPosition(0);
        TzbReader reader(stream);
        const std::string storedName = reader.ReadString();
        if (!zbSameTextAscii(storedName, rootName))
          result = EzbBaseException::zbSetMessage(
              zbErr::InvalidTableName, "Table file name (\"%s\") does not match actual table name (\"%s\")",
              {rootName, storedName});
      }
    }
    if (result == 0) {
      TzbServerBaseTable* table = root;
      if (!childPath.empty()) result = root->GetChild(childPath, table);
      if (result == 0) aTable = table;
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // A table opened only for this call goes again when it cannot be used, so
  // that nothing keeps it open without a cursor.
  if (result != 0 && openedHere) FreeTableQuietly(root);
  return result;
}

TzbServerBaseTable* TzbServerDatabase::sdFindOpenTable(const std::string& aTableName,
                                                       const std::vector<std::string>& aPasswords,
                                                       bool& aIsReadOnly) {
  aIsReadOnly = false;
  TzbServerFolder* folder = sdFolder;
  if (!folder) return nullptr;
  std::string rootName;
  std::string childPath;
  zbSplitAtChar(aTableName, CharSet(':'), rootName, childPath);
  TzbTableListHold listHold(sdTables.Get());
  TzbServerRootTable* root = ListedTable(listHold.List(), rootName);
  if (!root) root = FolderTable(folder, rootName);
  // The last cursor of an unnamed table frees it under the exclusive hold.
  if (!root || root->TableScope() == tsTempUnnamed) return nullptr;
  uint32_t result = root->srtCheckPasswords(aPasswords);
  if (result == zbErr::TableReadOnly) {
    result = 0;
    aIsReadOnly = true;
  }
  if (result != 0) return nullptr;
  TzbServerBaseTable* table = root;
  try {
    if (!childPath.empty() && root->GetChild(childPath, table) != 0) return nullptr;
  } catch (...) {
    EzbBaseException::SetLastConvertedException(0, std::string());
    return nullptr;
  }
  return table;
}

uint32_t TzbServerDatabase::sdCheckSharing(TzbServerBaseTable* aTable, TzbOpenMode aOpenMode,
                                           TzbShareMode aShareMode) {
  TzbServerTableCursor* first = aTable->sbtCursorsHead;
  if (!first) return 0;
  if (first->ShareMode() == smExclusive) return zbErr::CannotOpenExclusive;
  switch (aShareMode) {
    case smExclusive:
      // Cursors the SQL layer only keeps in its cache give way.
      while (first && first->SQLCache()) {
        TzbAbstractServerObject::FreeObject(first);
        first = aTable->sbtCursorsHead;
      }
      if (first) return zbErr::CannotOpenExclusive;
      break;
    case smShared:
      if (aOpenMode == omReadOnly) break;
      for (TzbServerTableCursor* cursor = first; cursor; cursor = cursor->stcTableNext) {
        if (cursor->ShareMode() == smShared && cursor->OpenMode() != omReadOnly) break;
        if (cursor->ShareMode() == smShareRead) return zbErr::CannotOpenExclusive;
      }
      break;
    case smShareRead:
      for (TzbServerTableCursor* cursor = first; cursor; cursor = cursor->stcTableNext) {
        if (cursor->OpenMode() != omReadOnly) return zbErr::CannotOpenExclusive;
        if (cursor->ShareMode() == smShareRead && aOpenMode != omReadOnly) return zbErr::CannotOpenExclusive;
      }
      break;
  }
  return 0;
}

uint32_t TzbServerDatabase::sdCursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName,
                                         const std::string& aPassword, bool aForServer, TzbOpenMode aOpenMode,
                                         TzbShareMode aShareMode, bool aIgnoreExcl, uint32_t aTimeout,
                                         bool aInternal) {
  aCursor = nullptr;
  TzbOpenMode openMode = aOpenMode == omWriteOnly ? omReadWrite : aOpenMode;
  if (sdOpenMode == omReadOnly && openMode != omReadOnly) return zbErr::DatabaseReadOnly;
  TzbServerFolder* folder = sdFolder;
  if (!folder) return zbErr::TableDoesNotExist;

  // A failed open frees its cursor under the padlocks, so that the table it
  // leaves unused stays until it has joined the inactive ones.
  auto failed = [](TzbServerTableCursor* aOpened, TzbServerRootTable* aRoot, uint32_t aResult) {
    // Only a persistent table outlives its last cursor: any other may be
    // gone once the cursor is freed.
    const bool persistent = aRoot && aRoot->TableScope() == tsPersistent;
    if (aOpened) {
      try {
        TzbAbstractServerObject::FreeObject(aOpened);
      } catch (...) {
      }
    }
    // A table that no cursor uses joins the inactive ones, so that the
    // cleanup closes it like any other.
    if (!persistent) return aResult;
    TzbPadlockHold rootHold(aRoot->sbtCursorsPadlock);
    if (aRoot->srtCursorCount == 0) aRoot->srtAddToInactive();
    return aResult;
  };
  // Once the table is found: the sharing check, the read-only check and the
  // new cursor, linked to its table but not yet through its create step.
  // With aConflict a sharing conflict is left to the caller rather than
  // resolved by asking the table's cursors to close.
  TzbServerRootTable* root = nullptr;
  TzbServerTableCursor* cursor = nullptr;
  auto openOn = [&](TzbServerBaseTable* aTable, TzbOpenMode aMode, bool* aConflict) -> uint32_t {
    uint32_t result = 0;
    root = aTable->Root();
    try {
      TzbPadlockHold cursorsHold(aTable->sbtCursorsPadlock);
      if (!aIgnoreExcl) {
        result = sdCheckSharing(aTable, aMode, aShareMode);
        if (result != 0 && aConflict) {
          *aConflict = true;
          return result;
        }
        if (result != 0) {
          // Once: ask every cursor of the table tree to close, then look again.
          root->sbtLockIsInactive.fetch_add(1);
          try {
            root->srtIsInactive(true, true, 1);
          } catch (...) {
            root->sbtLockIsInactive.fetch_sub(1);
            throw;
          }
          root->sbtLockIsInactive.fetch_sub(1);
          EzbBaseException::SetLastConvertedException(0, std::string());
          result = sdCheckSharing(aTable, aMode, aShareMode);
        }
      }
      if (result == 0 && root->srtOpenMode == omReadOnly && aMode != omReadOnly) result = zbErr::TableReadOnly;
      if (result == 0) {
        const bool blobCache = Session() && Session()->ClientVersion() >= kBlobCacheClientVersion;
        cursor = new TzbServerTableCursor(this, aTable, aTimeout, aMode, aShareMode, blobCache, true);
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    return result;
  };

  // A table that is open already needs the folder's table list only shared:
  // nothing is added to it or taken from it. An exclusive open may free
  // cursors the SQL layer keeps, and a conflict asks cursors to close, which
  // may free tables: both take the exclusive way below, as does a table that
  // is not open, not found or not allowed (the exclusive way has the error).
  // Unnamed tables always do: their last cursor frees them.
  bool opened = false;
  if (aShareMode != smExclusive || aIgnoreExcl) {
    const std::vector<std::string> passwords = sdBuildPasswords(aTableName, aPassword);
    TzbTablesSharedHold sharedHold(folder->sfTablesPadlock);
    bool isReadOnly = false;
    if (TzbServerBaseTable* table = sdFindOpenTable(aTableName, passwords, isReadOnly)) {
      bool conflict = false;
      const uint32_t result = openOn(table, isReadOnly ? omReadOnly : openMode, &conflict);
      // No cursor was made: the table stays as it was, in the inactive
      // ones when no cursor uses it, and nothing needs freeing.
      if (!conflict && result != 0) return failed(nullptr, root, result);
      opened = !conflict;
    }
  }
  if (!opened) {
    TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
    TzbTableListHold listHold(sdTables.Get());
    TzbServerBaseTable* table = nullptr;
    bool isReadOnly = false;
    uint32_t result = sdGetTable(table, aTableName, aPassword, aForServer, isReadOnly, aInternal);
    if (result != 0) {
      if (sdCursorSourceHead) sdCursorSourceHead->CursorOpen(aCursor, aTableName, result);
      return result;
    }
    if (isReadOnly) openMode = omReadOnly;
    result = openOn(table, openMode, nullptr);
    if (result != 0) return failed(nullptr, root, result);
  }
  // The create step runs the monitors' hooks, which may look up, open or
  // build tables of this folder themselves (the SQL triggers' routine
  // tables): it runs with neither the table list nor the table's cursors
  // padlock held. The cursor, linked to its table, keeps the table in the
  // folder meanwhile.
  uint32_t result = 0;
  try {
    cursor->AfterConstruction();
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (result != 0) {
    TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
    TzbTableListHold listHold(sdTables.Get());
    // Freed as a cursor whose create step failed is.
    delete cursor;
    return failed(nullptr, root, result);
  }
  // The start index waits for the table's content lock, which another
  // transaction may hold while it opens a cursor of this folder or takes
  // the cursors' padlock for an index change: it waits without the
  // padlocks.
  result = cursor->stcSwitchToStartIndex();
  if (result == 0) {
    aCursor = cursor;
    return 0;
  }
  TzbTablesPadlockHold tablesHold(folder->sfTablesPadlock);
  TzbTableListHold listHold(sdTables.Get());
  return failed(cursor, root, result);
}

uint32_t TzbServerDatabase::CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName,
                                       const std::string& aPassword, TzbOpenMode aOpenMode, TzbShareMode aShareMode,
                                       uint32_t aTimeout, bool aAllowSystem) {
  aCursor = nullptr;
  if (const uint32_t code = zbCheckValidTableName(aTableName, true, aAllowSystem)) return code;
  zbSetDeadline(Timeout());
  return RunLocked([&] {
    return sdCursorOpen(aCursor, aTableName, aPassword, false, aOpenMode, aShareMode, false, aTimeout, false);
  });
}

// ---------------------------------------------------------------------------
// Changed tables

uint32_t TzbServerDatabase::sdGetChangedTables(TStringList& aTables) {
  if (const uint32_t veto = NotifyExtenders(eaGetChangedTables, true, {TzbActionArg::Obj(&aTables)})) return veto;
  TzbServerTransaction* transaction = nullptr;
  if (auto* context = dynamic_cast<TzbServerTransContext*>(TransContext())) transaction = context->Transaction();
  int64_t bound = 0;
  if (transaction) {
    bound = transaction->LSN() - 1;
  } else if (sdFolder && sdFolder->ServerEngine()->BufferManager()) {
    bound = sdFolder->ServerEngine()->BufferManager()->CurrentLSN();
  }
  aTables.BeginUpdate();
  struct TEndUpdate {
    TStringList& List;
    ~TEndUpdate() { List.EndUpdate(); }
  } endUpdate{aTables};
  TzbFastStringList seen(dupIgnore);
  ForEachCursor([&](TzbAbstractCursor* aCursor) {
    auto* cursor = dynamic_cast<TzbServerTableCursor*>(aCursor);
    if (!cursor || !cursor->Table()) return;
    const std::string name = cursor->Table()->FullName();
    int index;
    if (seen.Find(name, index)) return;
    seen.Add(name);
    if (cursor->Table()->sbtCurrentLSN(transaction) > sdLastCheckLSN) aTables.Add(name);
  });
  NotifyExtenders(eaGetChangedTables, false, {TzbActionArg::Obj(&aTables)});
  sdLastCheckLSN = bound;
  return 0;
}

uint32_t TzbServerDatabase::GetChangedTables(TStringList& aTables) {
  zbSetDeadline(Timeout());
  return RunLocked([&] { return sdGetChangedTables(aTables); });
}

// ---------------------------------------------------------------------------
// Table lists and dictionaries

uint32_t TzbServerDatabase::sdTableGetList(TStringList& aList, bool aAllowSystem) {
  aList.BeginUpdate();
  struct TEndUpdate {
    TStringList& List;
    ~TEndUpdate() { List.EndUpdate(); }
  } endUpdate{aList};
  aList.Clear();
  if (const uint32_t veto = NotifyExtenders(eaTableGetList, true, {TzbActionArg::Obj(&aList)})) return veto;
  if (!sdFolder) return 0;
  TzbFastStringList names(dupIgnore);
  TStringList folderNames;
  TzbTablesPadlockHold tablesHold(sdFolder->sfTablesPadlock);
  const uint32_t result = sdFolder->sfTableGetList(folderNames);
  for (int i = 0; i < folderNames.Count(); ++i) names.Add(folderNames.Strings(i));
  {
    TzbTableListHold listHold(sdTables.Get());
    if (TzbFastStringList* list = listHold.List())
      for (int i = 0; i < list->Count(); ++i) names.Add(list->Strings(i));
  }
  {
    TzbKeepLastConvertedException keep;
    for (int i = names.Count() - 1; i >= 0; --i)
      if (zbCheckValidRootTableName(names.Strings(i), false, aAllowSystem) != 0) names.Delete(i);
  }
  for (int i = 0; i < names.Count(); ++i) aList.Add(names.Strings(i));
  if (result == 0) NotifyExtenders(eaTableGetList, false, {TzbActionArg::Obj(&aList)});
  return result;
}

uint32_t TzbServerDatabase::sdTableGetDictionary(const std::string& aTableName, const std::string& aPassword,
                                                 TzbDataDictionary* aDictionary) {
  const TzbActionArgs args = {TzbActionArg::Str(aTableName), TzbActionArg::Obj(aDictionary)};
  if (const uint32_t veto = NotifyExtenders(eaTableGetDictionary, true, args)) return veto;
  if (!sdFolder) return zbErr::TableDoesNotExist;
  const std::vector<std::string> passwords = sdBuildPasswords(aTableName, aPassword);
  uint32_t result;
  {
    TzbTablesPadlockHold tablesHold(sdFolder->sfTablesPadlock);
    TzbTableListHold listHold(sdTables.Get());
    if (TzbServerRootTable* table = ListedTable(listHold.List(), aTableName)) {
      result = table->srtCheckPasswords(passwords);
      if (result == 0) aDictionary->Assign(table->Dictionary());
    } else {
      result = sdFolder->sfTableGetDictionary(aTableName, passwords, false, aDictionary);
    }
  }
  if (result == 0) NotifyExtenders(eaTableGetDictionary, false, args);
  return result;
}

TzbIteratorResult TzbServerDatabase::sdForEachDictionary(
    const std::function<TzbIteratorResult(const std::string&, TzbDataDictionary*)>& aProc, bool aAllowSystem,
    bool aIgnoreError) {
  if (!sdFolder) return irContinue;
  TzbTablesPadlockHold tablesHold(sdFolder->sfTablesPadlock);
  TzbTableListHold listHold(sdTables.Get());
  TStringList names;
  if (const uint32_t result = sdTableGetList(names, aAllowSystem)) throw EzbServerException(result);
  TzbIteratorResult answer = irContinue;
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names.Strings(i);
    TzbServerRootTable* table = ListedTable(listHold.List(), name);
    if (!table) table = FolderTable(sdFolder, name);
    if (table) {
      answer = aProc(name, table->Dictionary());
    } else {
      TzbDataDictionary dictionary;
      if (const uint32_t result = sdTableGetDictionary(name, std::string(), &dictionary)) {
        if (!aIgnoreError) throw EzbServerException(result);
        answer = irContinue;
        continue;
      }
      answer = aProc(name, &dictionary);
    }
    if (answer == irStop) break;
  }
  return answer;
}

TzbIteratorResult TzbServerDatabase::sdIterateDictionaries(TzbDictionaryIterator aIterator, bool aAllowSystem,
                                                           bool aIgnoreError, void* aCookie) {
  return sdForEachDictionary(
      [&](const std::string&, TzbDataDictionary* aDictionary) { return aIterator(aCookie, aDictionary); },
      aAllowSystem, aIgnoreError);
}

std::vector<std::string> TzbServerDatabase::GetTablesNeedingPack() {
  std::vector<std::string> names;
  zbSetDeadline(Timeout());
  RunLocked([&]() -> uint32_t {
    sdForEachDictionary(
        [&](const std::string& aName, TzbDataDictionary* aDictionary) {
          if (aDictionary->RequiresPack()) names.push_back(aName);
          return irContinue;
        },
        ExplicitAllowSystem(), true);
    return 0;
  });
  return names;
}

// ---------------------------------------------------------------------------
// Result sets and the folder's table padlock

TzbSqlAbstractCursor* TzbServerDatabase::sadCreateResultSet(TzbDataDictionary* aDictionary, uint32_t aTimeout,
                                                            int64_t aMemoryBudget) {
  return TzbServerTableCursor::CreateResultSet(this, aDictionary, aTimeout, aMemoryBudget);
}

uint32_t TzbServerDatabase::sadLockTables() {
  if (sdFolder) sdFolder->LockTables();
  return 0;
}

uint32_t TzbServerDatabase::sadUnlockTables() {
  if (sdFolder) sdFolder->UnlockTables();
  return 0;
}
