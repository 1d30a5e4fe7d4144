#pragma once
// The local engine's database on a folder. For now it is what sessions and
// folders need of it: it joins its folder's database list when created and
// leaves it (making the folder inactive when it was the last) when freed;
// its table, cursor and statement operations follow with the transactions
// and answer 12289 until then.

#include <string>

#include "dictionary/zbsdServerServices.h"

class TzbServerFolder;
class TzbServerDatabaseCursorSourceContainer;
class TzbServerSession;

class TzbServerDatabase : public TzbSqlAbstractDatabase {
  ZB_CLASS(TzbServerDatabase, TzbSqlAbstractDatabase)

 public:
  // Create with zbCreateServerObject: the after-construction step links the
  // database into aFolder's database list (checking the folder's commit
  // journals first when it is the first writable database of a folder on
  // disk); the caller holds the folder's sfDatabasesPadlock.
  TzbServerDatabase(TzbServerSession* aSession, TzbAbstractTransContext* aTransContext, const std::string& aAlias,
                    TzbServerFolder* aFolder, uint32_t aTimeout, TzbOpenMode aOpenMode, TzbShareMode aShareMode);
  ~TzbServerDatabase() override;

  TzbServerFolder* Folder() const noexcept { return sdFolder; }
  std::string GetAlias() override { return sdAlias; }

  void AfterConstruction() override;
  void BeforeDestruction() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;

  uint32_t GetPath(std::string& aPath) override;
  uint32_t sdTableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                               const std::string& aIndexName, int32_t aIndexID,
                               TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t sdTableRestructure(const std::string& aTableName, const std::string& aPassword,
                              TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                              TzbAbstractTaskInfo*& aTaskInfo) override;
  // Raises 12289 until result sets land.
  TzbSqlAbstractCursor* sadCreateResultSet(TzbDataDictionary* aDictionary, uint32_t aTimeout) override;
  // Visits nothing until tables can be opened.
  TzbIteratorResult sdIterateDictionaries(TzbDictionaryIterator aIterator, bool aAllowSystem, bool aIgnoreError,
                                          void* aCookie) override;
  uint32_t sadLockTables() override;
  uint32_t sadUnlockTables() override;

  std::string sdAlias;
  // Nil after the database left the folder.
  TzbServerFolder* sdFolder = nullptr;
  TzbServerDatabase* sdFolderPrev = nullptr;
  TzbServerDatabase* sdFolderNext = nullptr;

  // --- Statements and cursor sources (zbsrServerStatement.cpp,
  // zbsrServerCursorSources.cpp).
  // Registered cursor sources, asked in order when a table name is not found.
  TzbServerDatabaseCursorSourceContainer* sdCursorSourceHead = nullptr;
  TzbServerDatabaseCursorSourceContainer* sdCursorSourceTail = nullptr;

 private:
  void sdAddToFolder();
  void sdRemoveFromFolder() noexcept;

  bool sdInFolder = false;
};
