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
  // Ends the registrations still on the list as the database goes, so that
  // a control released later finds no database to unlink from.
  struct TzbCursorSourcesDetach {
    TzbServerDatabase* Owner;
    ~TzbCursorSourcesDetach();
  } sdCursorSourcesDetach{this};

  // aSource joins the tail of the source list; aControl ends the
  // registration (so does dropping its last reference).
  uint32_t RegisterCursorSource(IzbDatabaseCursorSource* aSource,
                                TzbIntf<IzbDatabaseCursorSourceControl>& aControl) override;
  uint32_t StatementAlloc(TzbAbstractStatement*& aStatement, uint32_t aTimeout) override;
  // The deadline comes from aTimeout. Without aExecStream (a call from
  // inside the server) an exception of the work reaches the caller.
  uint32_t StatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType, const std::u16string& aQueryText,
                               TStream* aPrepareStream, const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                               TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aExecStream,
                               TStream* aGetParamsStream, TzbStatementExecDirectPhase& aPhase) override;
  // A statement of the engine's SQL engine for this database; 12289 without
  // one. On any error aStatement is nil.
  virtual uint32_t sdStatementAlloc(TzbAbstractStatement*& aStatement, uint32_t aTimeout);
  // Allocates, prepares, sets the parameters of, executes, reads the
  // parameters of and frees a statement; aPhase is the step reached. On
  // an error the cursor is freed and nil.
  virtual uint32_t sdStatementExecDirect(uint32_t aTimeout, TzbStatementType aStatementType,
                                         const std::u16string& aQueryText, TStream* aPrepareStream,
                                         const TzbSqlParamList* aParams, TStream* aSetParamsStream,
                                         TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aExecStream,
                                         TStream* aGetParamsStream, TzbStatementExecDirectPhase& aPhase);

 private:
  void sdAddToFolder();
  void sdRemoveFromFolder() noexcept;

  bool sdInFolder = false;
};
