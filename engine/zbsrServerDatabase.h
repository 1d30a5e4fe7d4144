#pragma once
// The local engine's database on a folder. It resolves table names (its own
// list of database-scoped temporary tables first, then the folder's open
// tables, then the table files), applies the table passwords, checks open
// and share modes and opens table cursors; it reports the tables that
// changed since it last looked. Every database of a folder is in the
// folder's database list; the first writable one of a folder on disk checks
// the folder's commit journals.
//
// Lock order: the session's lock (public operations), the folder's
// sfTablesPadlock, the table list (LockList), a table's sbtCursorsPadlock.
// A cursor on a table already open takes the folder's list only shared; a
// new cursor's create step (the monitors' hooks) runs with none of these.

#include <functional>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrTableMapper.h"

class TzbBlobLinkHandler;
class TzbServerBaseTable;
class TzbServerFolder;
class TzbServerDatabaseCursorSourceContainer;
class TzbServerSession;
class TzbServerTableCursor;

class TzbServerDatabase : public TzbSqlAbstractDatabase, public IzbAbstractDatabase31000 {
  ZB_CLASS(TzbServerDatabase, TzbSqlAbstractDatabase)

 public:
  // The class identifier CreateSelfInstance answers for.
  static constexpr TGUID ClassID{"{5C00AAC9-F6CE-4ECB-BE82-FBED01C2CCE6}"};

  // Create with zbCreateServerObject: the after-construction step links the
  // database into aFolder's database list (checking the folder's commit
  // journals first when it is the first writable database of a folder on
  // disk); the caller holds the folder's sfDatabasesPadlock.
  TzbServerDatabase(TzbServerSession* aSession, TzbAbstractTransContext* aTransContext, const std::string& aAlias,
                    TzbServerFolder* aFolder, uint32_t aTimeout, TzbOpenMode aOpenMode, TzbShareMode aShareMode);
  ~TzbServerDatabase() override;

  TzbServerFolder* Folder() const noexcept { return sdFolder; }
  std::string GetAlias() override { return sdAlias; }
  // The database's table list; never nil while the database lives.
  IzbTableMapper* Tables() const noexcept { return sdTables.Get(); }
  // Shares another database's table list (a private database opened for a
  // maintenance task); before any table is opened.
  void SetTables(TzbIntf<IzbTableMapper> aTables);

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbSqlAbstractDatabase::_AddRef(); }
  int32_t _Release() override { return TzbSqlAbstractDatabase::_Release(); }

  void AfterConstruction() override;
  void BeforeDestruction() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  // The database's own class identifier answers the database itself.
  HRESULT CreateSelfInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                             void** aInterface) override;
  // "<Folder>" (any case), alone or followed by "." and a name, goes to the folder.
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;
  // The folder's options come before the session's.
  uint32_t esoOptionGetParent(const std::string& aName, std::string& aValue) override;
  uint32_t esoOptionListParent(TStringList& aList) override;

  // Adds the names of the tables that this database's cursors use and that
  // changed since the last call (each once).
  uint32_t GetChangedTables(TStringList& aTables) override;
  uint32_t CursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName, const std::string& aPassword,
                      TzbOpenMode aOpenMode, TzbShareMode aShareMode, uint32_t aTimeout, bool aAllowSystem) override;
  // In units of 1024 bytes; 11047 when the system cannot tell (in-memory folders).
  uint32_t GetFreespace(int64_t& aFreeSpace) override;
  uint32_t GetPath(std::string& aPath) override;

  // A table cursor on a new unnamed temporary table of aDictionary; raises
  // the table creation's error.
  TzbSqlAbstractCursor* sadCreateResultSet(TzbDataDictionary* aDictionary, uint32_t aTimeout,
                                           int64_t aMemoryBudget = 0) override;
  // Hands each table's dictionary to aIterator (tables of the list in name
  // order); irStop ends the walk. A dictionary that cannot be read raises
  // unless aIgnoreError. Answers aIterator's last answer.
  TzbIteratorResult sdIterateDictionaries(TzbDictionaryIterator aIterator, bool aAllowSystem, bool aIgnoreError,
                                          void* aCookie) override;
  uint32_t sadLockTables() override;
  uint32_t sadUnlockTables() override;
  // The tables whose dictionary asks for a pack (system tables only when the
  // database allows them explicitly; unreadable tables are left out).
  std::vector<std::string> GetTablesNeedingPack() override;

  // Opens a cursor without the name check, deadline and session lock of
  // CursorOpen. aForServer: the table's server-only files may be opened.
  // aIgnoreExcl: no sharing check. aInternal: the engine's own open (no
  // table-name verification). Never leaves a half-made cursor.
  uint32_t sdCursorOpen(TzbAbstractCursor*& aCursor, const std::string& aTableName, const std::string& aPassword,
                        bool aForServer, TzbOpenMode aOpenMode, TzbShareMode aShareMode, bool aIgnoreExcl,
                        uint32_t aTimeout, bool aInternal);
  // The table of aTableName (a root name, optionally ":" and a child path):
  // the table list's, the folder's open one, or opened from its files.
  // aIsReadOnly: the passwords allow only reading.
  uint32_t sdGetTable(TzbServerBaseTable*& aTable, const std::string& aTableName, const std::string& aPassword,
                      bool aForServer, bool& aIsReadOnly, bool aInternal);
  // The table of aTableName when its root is already open (in the table
  // list or the folder) and is no unnamed table, aPasswords allow it and its
  // child path leads somewhere; nil otherwise. The caller holds the folder's
  // sfTablesPadlock, shared is enough: nothing is opened, listed or freed.
  TzbServerBaseTable* sdFindOpenTable(const std::string& aTableName, const std::vector<std::string>& aPasswords,
                                      bool& aIsReadOnly);
  // The passwords to open aTable with: the session's, aPassword, and what
  // the extenders add.
  std::vector<std::string> sdBuildPasswords(const std::string& aTable, const std::string& aPassword);
  uint32_t sdGetChangedTables(TStringList& aTables);
  // The names of the folder's tables and of the table list, sorted, without
  // names a client could not use (system names only with aAllowSystem).
  uint32_t sdTableGetList(TStringList& aList, bool aAllowSystem);
  // The dictionary of a listed table (its passwords must allow full access)
  // or of the folder's table.
  uint32_t sdTableGetDictionary(const std::string& aTableName, const std::string& aPassword,
                                TzbDataDictionary* aDictionary);

  // --- Table operations (zbsrServerDatabaseTables.cpp).
  // The public forms check the names first, then run under the database's
  // deadline and the session's lock. A database opened read-only refuses
  // every change of a table with 10501. Database temporary tables ("##"
  // names) are looked up in the table list before the folder. The task
  // operations answer a started task: its thread runs once the session's
  // lock is released; a failed set-up deletes the table it made and starts
  // no thread.
  uint32_t TableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                      TzbDataDictionary* aDictionary, TzbTableScope aTableScope, bool aAllowSystem) override;
  uint32_t TablePack(const std::string& aTableName, const std::string& aPassword,
                     TzbAbstractTaskInfo*& aTaskInfo) override;
  // aTargetDatabase: a database of this session on another folder.
  uint32_t TableBackup(const std::string& aTableName, const std::string& aPassword,
                       TzbAbstractDatabase* aTargetDatabase, TzbAbstractTaskInfo*& aTaskInfo) override;
  // A non-empty aIndexName wins over aIndexID.
  uint32_t TableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                             const std::string& aIndexName, int32_t aIndexID,
                             TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableRestructure(const std::string& aTableName, const std::string& aPassword,
                            TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                            bool aAllowSystem, TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableAddIndex(const std::string& aTableName, const std::string& aPassword, TzbIndexDescriptor* aIndexDesc,
                         bool aNewDefault) override;
  uint32_t TableDropIndex(const std::string& aTableName, const std::string& aPassword,
                          const std::string& aIndexName, int32_t aIndexID) override;
  uint32_t TableRename(const std::string& aOldName, const std::string& aNewName,
                       const std::string& aPassword) override;
  // Reads the damaged table block by block into "<name>_Recovered" and
  // "<name>_Failed".
  uint32_t TableRecover(const std::string& aTableName, const std::string& aPassword,
                        TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableVerifyChecksum(const std::string& aTableName, const std::string& aPassword, bool aRaw,
                               bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t TableDelete(const std::string& aTableName, const std::string& aPassword) override;
  // Replaces the table by an empty one of the same dictionary, password
  // and scope.
  uint32_t TableEmpty(const std::string& aTableName, const std::string& aPassword) override;
  uint32_t TableChangePassword(const std::string& aTableName, const std::string& aOldPassword,
                               const std::string& aNewPassword) override;
  // An empty name, a missing table or a missing child answer 0 with
  // aExists false.
  uint32_t TableExists(const std::string& aTableName, const std::string& aPassword, bool& aExists,
                       bool aAllowSystem) override;
  uint32_t TableGetDictionary(const std::string& aTableName, const std::string& aPassword,
                              TzbDataDictionary* aDictionary) override;
  uint32_t TableGetList(TStringList& aList) override;
  uint32_t TableAutoIncGet(const std::string& aTableName, const std::string& aPassword, uint32_t& aValue) override;

  // The forms without name check, deadline and session lock (the SQL layer
  // calls some of them directly). A requested tsPersistent scope becomes
  // tsTempGlobal in a memory folder or for a global temporary name, and
  // tsTempDatabase for a database temporary name.
  uint32_t sdTableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                        TzbDataDictionary* aDictionary, TzbTableScope aTableScope);
  uint32_t sdTableDelete(const std::string& aTableName, const std::string& aPassword);
  // 0 when the table (and the child of a ":" path) exists, 8712 when not.
  uint32_t sdTableExists(const std::string& aTableName, const std::string& aPassword, bool aForServer);
  // A database temporary table is renamed in the list only; a folder's table
  // also gets its "$TableName" stream rewritten, unless aWriteName is false
  // (its files are only moved, and the table is not opened).
  uint32_t sdTableRename(const std::string& aOldName, const std::string& aNewName, const std::string& aPassword,
                         bool aWriteName = true);
  // The task operations below only make the task (not started): nil on
  // any error, with everything the set-up made undone.
  uint32_t sdTableRebuildIndex(const std::string& aTableName, const std::string& aPassword,
                               const std::string& aIndexName, int32_t aIndexID,
                               TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t sdTableRestructure(const std::string& aTableName, const std::string& aPassword,
                              TzbDataDictionary* aDictionary, TzbBaseTableMapperDescriptor* aMapperDesc,
                              TzbAbstractTaskInfo*& aTaskInfo) override;
  uint32_t sdTableRecover(const std::string& aTableName, const std::string& aPassword,
                          TzbAbstractTaskInfo*& aTaskInfo);
  uint32_t sdTableVerifyChecksum(const std::string& aTableName, const std::string& aPassword, bool aRaw,
                                 bool aForceRecheck, TzbAbstractTaskInfo*& aTaskInfo);
  // A second database on this database's folder for a maintenance task,
  // sharing this database's table list; aTransContext nil gives it a
  // context of its own.
  uint32_t sdOpenPrivateDatabase(TzbServerDatabase*& aDatabase, TzbAbstractTransContext* aTransContext);
  // Makes a task with aCreate under the session's lock and starts it
  // after the lock was released; a task of a failed creation is freed.
  uint32_t sdStartTask(const std::function<uint32_t(TzbAbstractTaskInfo*&)>& aCreate,
                       TzbAbstractTaskInfo*& aTaskInfo);
  // The folder's extenders, then the database's; a veto of the folder's
  // ends it.
  uint32_t sdNotifyFolderAndDatabase(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs);
  // --- End of table operations.

  // Counts structure changes this database saw, its own and its folder's.
  int32_t StructureGeneration() { return GetStructureGeneration(); }
  int32_t GetStructureGeneration();
  // After an index was added or dropped; aAlsoFolder tells the other
  // databases of the folder too.
  void sdStructureChanged(bool aAlsoFolder);

  std::string sdAlias;
  // Nil after the database left the folder.
  TzbServerFolder* sdFolder = nullptr;
  TzbIntf<IzbTableMapper> sdTables;
  // Reads BLOB links for the BLOB engines of the database's cursors; made
  // with the database and freed before its cursors.
  TzbBlobLinkHandler* sdBlobLinkHandler = nullptr;
  // The sequence number up to which GetChangedTables has reported; with the
  // generations below read and written under the session's lock.
  int64_t sdLastCheckLSN = 0;
  int32_t sdStructureGeneration = 0;
  // The folder's generation when last compared.
  int32_t sdFolderStructureGeneration = 0;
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
  void sdFreeBlobLinkHandler() noexcept;

  // The sharing check of a new cursor against those on aTable; the caller
  // holds aTable's sbtCursorsPadlock. Frees leading SQL-cached cursors when
  // aShareMode is exclusive.
  uint32_t sdCheckSharing(TzbServerBaseTable* aTable, TzbOpenMode aOpenMode, TzbShareMode aShareMode);
  // The walk behind sdIterateDictionaries, with each table's name.
  TzbIteratorResult sdForEachDictionary(
      const std::function<TzbIteratorResult(const std::string&, TzbDataDictionary*)>& aProc, bool aAllowSystem,
      bool aIgnoreError);

  bool sdInFolder = false;
};
