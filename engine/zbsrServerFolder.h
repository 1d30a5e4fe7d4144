#pragma once
// A database directory as the server sees it: every database opened on one
// directory shares its folder, and with it the open root tables, the
// transaction manager that seeds sequence numbers, and the folder-level table
// operations. A folder with an empty path or one beginning with "#" lives in
// memory only.

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "storage/zbsrBufferManager.h"

class TzbServerEngine;
class TzbServerDatabase;
class TzbServerRootTable;
class TzbDataDictionary;
class TzbBaseFile;

// Name of the sequence-number file of a folder on disk.
inline constexpr const char* zbTransConfigFile = "zbTrans.cfg";
// Appended to the name of every file of a table while it is being built: the
// files come under their own names only once they are whole and synced. A
// file of that form is a leftover of a build that never ended; opening the
// folder removes it, and no listing shows it.
inline constexpr const char* zbTableBuildSuffix = ".zbbuild";

class TzbServerFolder;

// The lock of a folder's table list, a reader/writer lock.
//
// Exclusive: whatever adds a table to the list, removes, renames, opens,
// closes or frees one, or changes a table's files, descriptors or engines
// (those change only while the root opens, creates or closes its files).
// Shared: whatever only finds a table that is already listed and uses it as
// it is: opening a cursor on an open table, asking whether a table exists,
// so that sessions doing that do not queue behind each other.
//
// Re-entrant both ways for one thread: the exclusive holder may take it
// again, either way (a shared request then counts as exclusive); a shared
// holder may take it shared again. A thread that holds it only shared must
// never ask for it exclusively, it would wait for itself: that aborts with a
// message instead of hanging. So nothing that may add, free or close a table
// runs under a shared hold; in particular a new cursor's create hooks (the
// monitors) run with no hold at all.
class TzbTablesPadlock {
 public:
  TzbTablesPadlock() = default;
  TzbTablesPadlock(const TzbTablesPadlock&) = delete;
  TzbTablesPadlock& operator=(const TzbTablesPadlock&) = delete;

  void Lock() noexcept;
  // True when taken (or taken again by its holder) without waiting; false
  // too when the thread holds it only shared.
  bool TryLock() noexcept;
  void Unlock() noexcept;
  void LockShared() noexcept;
  void UnlockShared() noexcept;
  bool HeldExclusivelyByThisThread() const noexcept {
    return tplOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // How often the exclusive hold was taken (re-entries not counted).
  uint64_t ExclusiveLocks() const noexcept { return tplExclusiveLocks.load(std::memory_order_relaxed); }

 private:
  void Took() noexcept;

  std::shared_mutex tplMutex;
  std::atomic<std::thread::id> tplOwner{};
  int32_t tplDepth = 0;  // the owner's holds, either way
  std::atomic<uint64_t> tplExclusiveLocks{0};
};

// Holds a folder's table list exclusively for a scope.
class TzbTablesPadlockHold {
 public:
  explicit TzbTablesPadlockHold(TzbTablesPadlock& aLock) noexcept : fLock(aLock) { fLock.Lock(); }
  ~TzbTablesPadlockHold() { fLock.Unlock(); }
  TzbTablesPadlockHold(const TzbTablesPadlockHold&) = delete;
  TzbTablesPadlockHold& operator=(const TzbTablesPadlockHold&) = delete;

 private:
  TzbTablesPadlock& fLock;
};

// Holds a folder's table list shared for a scope; Release ends it early.
class TzbTablesSharedHold {
 public:
  explicit TzbTablesSharedHold(TzbTablesPadlock& aLock) noexcept : fLock(&aLock) { fLock->LockShared(); }
  ~TzbTablesSharedHold() { Release(); }
  void Release() noexcept {
    if (fLock) fLock->UnlockShared();
    fLock = nullptr;
  }
  TzbTablesSharedHold(const TzbTablesSharedHold&) = delete;
  TzbTablesSharedHold& operator=(const TzbTablesSharedHold&) = delete;

 private:
  TzbTablesPadlock* fLock;
};

// The folder's transaction manager: keeps "zbTrans.cfg" and names the
// folder's commit journals.
class TzbServerTransactionMgr : public TzbBaseTransactionMgr {
 public:
  // Raises when a read-only folder's sequence file exists but cannot be
  // trusted or read (the folder cannot be created then).
  // Without aCreateConfigFile a missing "zbTrans.cfg" is not created yet
  // (the folder was opened for reading): stmCreateConfigFile does that.
  explicit TzbServerTransactionMgr(TzbServerFolder* aFolder, bool aCreateConfigFile = true);
  ~TzbServerTransactionMgr() override;

  // Creates the sequence file put off by the constructor, if it was; a file
  // that cannot be created makes the folder read-only, as at construction.
  // Under the folder's sfDatabasesPadlock.
  void stmCreateConfigFile();

  std::unique_ptr<TzbBaseJournalEngine> CreateJournal(int64_t aJournalNumber) override;

  TzbServerFolder* stmFolder;
  std::unique_ptr<TzbBaseFile> stmConfigFile;  // nil for an in-memory folder
  bool stmConfigFileDeferred = false;

 private:
  // Whether "zbTrans.cfg" may be believed: it exists with exactly 8 bytes and
  // no table file of the folder is stamped more than 1000 (DOS date-time
  // units) after it.
  bool stmConfigFileTrusted();
  // The largest sequence number in the headers of the folder's table files,
  // plus 1 (1 for a folder without tables).
  int64_t stmRebuildLSN();
  // 8 bytes at offset 0; raises when they cannot be read.
  int64_t stmReadLSN();
  // A fresh sequence number at offset 0; failures are ignored.
  void stmWriteLSN() noexcept;
  bool stmWritable() const noexcept;
};

// Case-insensitive ordering for the folder's table list.
struct TzbTableNameLess {
  bool operator()(const std::string& aLeft, const std::string& aRight) const noexcept;
};

class TzbServerFolder : public TzbLockedOptionsExtendableServerObject {
  ZB_CLASS(TzbServerFolder, TzbLockedOptionsExtendableServerObject)

 public:
  // Created (with zbCreateServerObject) and freed only by a thread that holds
  // the engine's seFoldersPadlock; enters seFolders itself. aPath is the key:
  // the resolved absolute path with a trailing "/", "" or a "#..." name.
  // Without aCreateFiles a missing sequence file waits for the first writer
  // (see TzbServerTransactionMgr).
  TzbServerFolder(TzbServerEngine* aServerEngine, const std::string& aPath, bool aCreateFiles = true);
  ~TzbServerFolder() override;

  TzbServerEngine* ServerEngine() const noexcept { return sfServerEngine; }
  const std::string& Path() const noexcept { return sfPath; }
  bool InMemOnly() const noexcept { return sfInMemOnly; }
  bool ReadOnly() const noexcept { return sfReadOnly.load(); }
  int32_t StructureGeneration() const noexcept { return sfStructureGeneration.load(); }

  TzbBaseServerEngine* GetServerEngine() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;

  void LockTables() { sfTablesPadlock.Lock(); }
  void UnlockTables() { sfTablesPadlock.Unlock(); }

  bool sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose);
  uint32_t sfCloseInactiveTables();
  uint32_t sfTableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                        bool aForServer, TzbDataDictionary* aDictionary, TzbTableScope aTableScope);
  uint32_t sfTableDelete(const std::string& aTableName, const std::vector<std::string>& aPasswords,
                         bool aForServer);
  uint32_t sfTableEmpty(const std::string& aTableName, const std::vector<std::string>& aPasswords,
                        bool aForServer);
  uint32_t sfTableRename(const std::string& aOldName, const std::string& aNewName,
                         const std::vector<std::string>& aPasswords, bool aForServer);
  uint32_t sfTableExists(const std::string& aTableName);
  uint32_t sfTableGetDictionary(const std::string& aTableName, const std::vector<std::string>& aPasswords,
                                bool aForServer, TzbDataDictionary* aDict, bool* aFileIsLink = nullptr,
                                std::string* aPassword = nullptr);
  uint32_t sfTableGetList(TStringList& aList);
  uint32_t sfTableMakeUniqueName(const std::string& aBaseName, std::string& aTableName);
  // Called with sfTablesPadlock held. With aUnlisted an unnamed temporary
  // table is built without the padlock and left out of the table list: the
  // caller enters it (srtListInFolder) or frees it.
  uint32_t sfCreateTable(const std::string& aTableName, const std::string& aPassword, bool aForServer,
                         TzbDataDictionary* aDictionary, TzbTableScope aTableScope, TzbServerRootTable*& aTable,
                         bool aUnlisted = false);

  // Under the engine's seFoldersPadlock: enter seFolders under sfPath (a
  // duplicate raises) / leave it.
  void sfAddToEngine();
  void sfRemoveFromEngine();
  void sfAddToInactive();
  void sfRemoveFromInactive();
  // Under sfDatabasesPadlock, whenever a database is added or removed.
  void sfUpdateInactive();
  // Removes the files a build left under their build names; one a build of
  // another process still holds open stays. Failures are ignored.
  void sfRemoveBuildLeftovers();

  TzbServerEngine* sfServerEngine;
  std::string sfPath;
  bool sfInMemOnly = false;
  std::atomic<bool> sfReadOnly{false};
  bool sfJournalChecked = false;
  // The restructures a crash cut short were completed or undone.
  bool sfRestructuresChecked = false;
  std::atomic<int32_t> sfInMemoryCount{0};
  std::unique_ptr<TzbServerTransactionMgr> stTransManager;
  bool sfForceFailSafe = false;
  TzbPadlock sfDatabasesPadlock;
  TzbServerDatabase* sfDatabasesHead = nullptr;
  TzbServerDatabase* sfDatabasesTail = nullptr;
  // Exclusive to change the list or a listed table's files, shared to find
  // and use a listed table; see TzbTablesPadlock.
  TzbTablesPadlock sfTablesPadlock;
  std::map<std::string, TzbServerRootTable*, TzbTableNameLess> sfTables;
  // The engine's inactive-folder list (guarded by its seInactiveFoldersPadlock).
  TDateTime sfInactiveSince = 0;
  bool sfInServerEngineInactiveFolders = false;
  TzbServerFolder* sfServerEngineInactiveFoldersPrev = nullptr;
  TzbServerFolder* sfServerEngineInactiveFoldersNext = nullptr;
  bool sfLockedIncDone = false;
  std::atomic<int32_t> sfStructureGeneration{0};

 private:
  // The file of a table: the folder path, aBaseName, "." and aExtension.
  std::string sfFileName(const std::string& aBaseName, const std::string& aExtension) const;
  // aName without a trailing "." plus the table extension (any case).
  std::string sfStripTableExtension(const std::string& aName) const;
  bool sfHasTableExtension(const std::string& aName) const;
  // The open root table of that name (any case); nil when none. Under sfTablesPadlock.
  TzbServerRootTable* sfFindTable(const std::string& aName) const;
  // The table at aIndex in name order; nil past the end. Under sfTablesPadlock.
  TzbServerRootTable* sfTableAt(int32_t aIndex) const;
  // Whether nobody but the caller uses aTable, so that it may be freed now
  // (asks srtIsInactive with a request to close its cursors). Under sfTablesPadlock.
  bool sfTableUnused(TzbServerRootTable* aTable, bool aIgnoreKeepInMemory);
  // Frees aTable; false (the exception converted) when that failed.
  bool sfFreeTable(TzbServerRootTable* aTable);
};
