#include "engine/zbsrServerDatabase.h"

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "storage/zbseJournalEngine.h"

namespace {
const char* const kOpenModeNames[] = {"omReadOnly", "omWriteOnly", "omReadWrite"};
const char* const kShareModeNames[] = {"smExclusive", "smShared", "smShareRead"};
}  // namespace

TzbServerDatabase::TzbServerDatabase(TzbServerSession* aSession, TzbAbstractTransContext* aTransContext,
                                     const std::string& aAlias, TzbServerFolder* aFolder, uint32_t aTimeout,
                                     TzbOpenMode aOpenMode, TzbShareMode aShareMode)
    : TzbSqlAbstractDatabase(aSession, aTransContext, aTimeout), sdAlias(aAlias), sdFolder(aFolder) {
  sdOpenMode = aOpenMode;
  sdShareMode = aShareMode;
}

TzbServerDatabase::~TzbServerDatabase() { sdRemoveFromFolder(); }

void TzbServerDatabase::AfterConstruction() {
  TzbSqlAbstractDatabase::AfterConstruction();
  sdAddToFolder();
}

void TzbServerDatabase::BeforeDestruction() {
  // Cursors and statements go first (in the abstract database's step), so
  // the folder sees the database leave only once nothing of it is open.
  TzbSqlAbstractDatabase::BeforeDestruction();
  sdRemoveFromFolder();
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

void TzbServerDatabase::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbSqlAbstractDatabase::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddString("Alias", sdAlias);
  aContainer->AddObject("Folder", sdFolder, 0);
  aContainer->AddString("OpenMode", kOpenModeNames[sdOpenMode]);
  aContainer->AddString("ShareMode", kShareModeNames[sdShareMode]);
}

uint32_t TzbServerDatabase::GetPath(std::string& aPath) {
  aPath = sdFolder ? sdFolder->Path() : std::string();
  return 0;
}

uint32_t TzbServerDatabase::sdTableRebuildIndex(const std::string&, const std::string&, const std::string&, int32_t,
                                                TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return asoNotSupported("sdTableRebuildIndex");
}

uint32_t TzbServerDatabase::sdTableRestructure(const std::string&, const std::string&, TzbDataDictionary*,
                                               TzbBaseTableMapperDescriptor*, TzbAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return asoNotSupported("sdTableRestructure");
}

TzbSqlAbstractCursor* TzbServerDatabase::sadCreateResultSet(TzbDataDictionary*, uint32_t) {
  const uint32_t code = asoNotSupported("sadCreateResultSet");
  zbServerExceptionClassOf<EzbServerEngineException>()->Raise(code, {});
  return nullptr;
}

TzbIteratorResult TzbServerDatabase::sdIterateDictionaries(TzbDictionaryIterator, bool, bool, void*) {
  return irContinue;
}

uint32_t TzbServerDatabase::sadLockTables() {
  if (sdFolder) sdFolder->LockTables();
  return 0;
}

uint32_t TzbServerDatabase::sadUnlockTables() {
  if (sdFolder) sdFolder->UnlockTables();
  return 0;
}
