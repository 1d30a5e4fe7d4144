#pragma once
// The tables the server has open. A root table is the one object of one
// table file set, shared by every session: it owns the files, their
// registration with the block cache, the dictionary, the stream engine and
// the locks that order commits against readers. A base table is what every
// table has, the root itself or a nested table inside the root's files: its
// cursors, its lock container, its descriptors and its sub-engines.
//
// A root table's life:
//
//   constructed --srtOpen / srtCreateFiles--> open --last cursor closes--> inactive
//        ^  (listed in its folder,             |  ^                          |
//        |   no files)                         |  +----a cursor opens--------+
//        +---- a failed open or create --------+
//   freed: by the cleanup pass, a close-inactive request, its folder's end,
//   the last cursor of an unnamed temporary table, or the caller after a
//   failed open or create.
//
// Lock order: the folder's sfTablesPadlock, a child's sbtCursorsPadlock, the
// root's sbtCursorsPadlock; srtCommitPadlock before the write side of
// srtContentPortal. No one waits for the table's content lock (either side
// of srtContentPortal, or a transaction link) while holding a
// sbtCursorsPadlock: an index change takes the padlock while it holds the
// content lock exclusively. The engine's seInactiveTablesPadlock and
// srtTransLinksPadlock are taken last and never held while waiting.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrServerFolder.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrSubEngineBase.h"

class TzbServerEngine;
class TzbServerRootTable;
class TzbServerTableCursor;
class TzbServerDataDict;
class TzbTableLockContainer;
class TzbServerTransactionLevelTableLink;
class TzbBaseAutoIncEngine;
class TzbBaseRecordEngine;
class TzbBaseBlobEngine;
class TzbBaseIndicesEngine;
class TzbBaseFulltextTableEngine;
class TzbBaseStreamEngine;
class TzbInternalReadWritePortal;
class TzbBaseTempStorage;

// Set while the calling thread opens a damaged table for recovery: the
// table then gets no indices or full-text engine.
bool zbThreadOpensTableForRecovery() noexcept;
void zbSetThreadOpensTableForRecovery(bool aValue) noexcept;

// "smExclusive", "smShared" or "smShareRead".
const char* zbShareModeName(TzbShareMode aMode) noexcept;

// Statistics of one table.
struct TzbServerTableStats {
  uint32_t stsUsedBlocks = 0;
  uint32_t stsAvailableBlocks = 0;
  uint32_t stsHeaderSignature = 0;
  std::string stsMainFileName;
  int64_t stsMainFileSize = 0;
  uint32_t stsFileVersion = 0;
  uint32_t stsOpenCursors = 0;
  uint32_t stsOpenByDatabases = 0;
  uint32_t stsOpenBySessions = 0;
  uint32_t stsNamedStreamCount = 0;
};

// Any thread of any session may use a table; the table holds no session
// lock. Descriptors, block accesses, engines and children change only while
// the root opens, creates or closes its files, which its folder's
// sfTablesPadlock orders (a table not yet listed has its creator alone).
class TzbServerBaseTable : public TzbLockedOptionsExtendableServerObject {
  ZB_CLASS(TzbServerBaseTable, TzbLockedOptionsExtendableServerObject)

 public:
  // aParent: the folder for a root table, the parent table for a child.
  // Counts itself into the engine's seTableCount.
  TzbServerBaseTable(TzbExtendableServerObject* aParent, const std::string& aName,
                     TzbBaseTableDescriptor* aTableDescriptor);
  ~TzbServerBaseTable() override;

  TzbServerRootTable* Root() const noexcept { return sbtRoot; }
  TzbServerBaseTable* ParentTable() const noexcept { return sbtParent; }
  const std::string& NameInScope() const noexcept { return sbtNameInScope; }
  virtual std::string FullName();
  // Resolves a ":"-separated path below this table ("." itself, ".." its
  // parent); 10024 with a message naming what is missing.
  uint32_t GetChild(const std::string& aChildName, TzbServerBaseTable*& aTable);

  TzbBaseServerEngine* GetServerEngine() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  // "<Table>" and "<Root>" lead to this table and its root.
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

  TzbBaseTableDescriptor* TableDescriptor() const noexcept { return sbtTableDescriptor; }
  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return sbtFieldsDescriptor; }
  const std::vector<std::unique_ptr<TzbServerBaseTable>>& Childs() const noexcept { return sbtChilds; }
  TzbTableLockContainer* Locks() const noexcept { return sbtLocks.get(); }
  TzbBaseRecordEngine* RecordEngine() const noexcept { return sbtRecordEngine.get(); }
  TzbBaseBlobEngine* BlobEngine() const noexcept { return sbtBlobEngine.get(); }
  TzbBaseAutoIncEngine* AutoIncEngine() const noexcept { return sbtAutoIncEngine.get(); }
  TzbBaseIndicesEngine* IndicesEngine() const noexcept { return sbtIndicesEngine.get(); }
  // None exists yet: always nil.
  TzbBaseFulltextTableEngine* FulltextEngine() const noexcept { return sbtFulltextEngine; }
  // The block accesses in file order, as the sub-engines take them.
  TzbBlockAccessList BlockAccessList() const;
  // Record buffers of the record length + 8 bytes, uninitialised.
  uint8_t* sbtAllocRecord() const { return static_cast<uint8_t*>(sbtRecordAllocator.Alloc()); }
  void sbtFreeRecord(uint8_t*& aRecord) const { sbtRecordAllocator.Dispose(aRecord); }
  bool sbtHasBlobFields = false;
  const std::vector<int32_t>& BlobFields() const noexcept { return sbtBlobFields; }
  int32_t sbtAutoIncField = -1;
  int32_t sbtRecRevField = -1;

  // The main file's current sequence number, read inside the root's content
  // portal.
  TzbLSN sbtCurrentLSN(TzbBaseTransaction* aTrans);
  TzbServerTableStats sbtGetStats(TzbBaseTransaction* aTrans);
  void sbtSetDescriptors(TzbBaseTableDescriptor* aTableDescriptor);
  void sbtCreateBlockAccess();
  void sbtCreateEngines(TzbBaseTransaction* aTrans);
  void sbtCreateChildren(TzbBaseTransaction* aTrans);
  void sbtFreeEngines() noexcept;
  void sbtFreeBlockAccess() noexcept;
  void sbtFreeChildren() noexcept;
  void sbtRollbackEngines(TzbBaseTransaction* aTrans);
  void sbtEndTransaction(TzbBaseTransaction* aTrans);
  // A new record starts at revision 0.
  void sbtInitRecRev(uint8_t* aRecord);
  // 10259 when the stored revision differs from the edited one, else the
  // new record's revision goes up by one.
  uint32_t sbtCheckRecRev(const uint8_t* aOldRecord, uint8_t* aNewRecord);

  // --- Used by the engine's cleanup, folders and cursors -----------------

  // Use count of callers deciding whether the table may be freed; changed
  // only atomically; 0 when the table is destroyed.
  std::atomic<int32_t> sbtLockIsInactive{0};
  // Re-entrant. Guards the cursor list and sbtCursorCount.
  TzbPadlock sbtCursorsPadlock;
  TzbServerTableCursor* sbtCursorsHead = nullptr;
  TzbServerTableCursor* sbtCursorsTail = nullptr;
  int32_t sbtCursorCount = 0;
  // True when no cursor is left on the table or its children. With
  // aRequestClose each cursor is asked to close; a cursor that stays where
  // it was makes the answer false.
  bool sbtRequestCloseCursors(bool aRequestClose);

 protected:
  // Frees the cursors still on the table, from the last (their owners let
  // them go without telling the table).
  void sbtFreeCursors() noexcept;

  TzbServerRootTable* sbtRoot = nullptr;
  TzbServerBaseTable* sbtParent = nullptr;
  std::vector<std::unique_ptr<TzbServerBaseTable>> sbtChilds;
  // Child name to child, ignoring case.
  std::map<std::string, TzbServerBaseTable*, TzbTableNameLess> sbtChildNames;
  std::string sbtNameInScope;
  std::unique_ptr<TzbTableLockContainer> sbtLocks;
  TzbBaseTableDescriptor* sbtTableDescriptor = nullptr;
  TzbFieldsDescriptor* sbtFieldsDescriptor = nullptr;
  TzbMemoryPool sbtRecordAllocator;
  std::vector<int32_t> sbtBlobFields;
  std::vector<std::unique_ptr<TzbBlockAccess>> sbtBlockAccess;
  std::unique_ptr<TzbBaseAutoIncEngine> sbtAutoIncEngine;
  std::unique_ptr<TzbBaseRecordEngine> sbtRecordEngine;
  std::unique_ptr<TzbBaseBlobEngine> sbtBlobEngine;
  std::unique_ptr<TzbBaseIndicesEngine> sbtIndicesEngine;
  TzbBaseFulltextTableEngine* sbtFulltextEngine = nullptr;
  bool sbtLockedIncDone = false;

 private:
  // Adding and dropping an index on the open table replaces the indices
  // engine.
  friend class TzbServerTableCursor;
  TzbServerEngine* sbtServerEngine = nullptr;
};

class TzbServerRootTable : public TzbServerBaseTable {
  ZB_CLASS(TzbServerRootTable, TzbServerBaseTable)

 public:
  // Enters the folder's table list; the caller holds the folder's
  // sfTablesPadlock. An empty name gets a unique " UnnamedTable_" name.
  // Without aListed the table stays out of the list (no one else can find
  // it, so it is built without the padlock) until srtListInFolder.
  TzbServerRootTable(TzbServerFolder* aFolder, const std::string& aName, TzbOpenMode aOpenMode,
                     TzbShareMode aShareMode, TzbTableScope aTableScope, bool aListed = true);
  ~TzbServerRootTable() override;

  TzbServerFolder* Folder() const noexcept { return srtFolder; }
  const std::string& Name() const noexcept { return srtName; }
  TzbTableScope TableScope() const noexcept { return srtTableScope; }
  TzbServerDataDict* Dictionary() const noexcept { return srtDictionary.get(); }
  TzbBaseStreamEngine* StreamEngine() const noexcept { return srtStreamEngine.get(); }
  TzbBaseFile* MainFile() const noexcept { return srtMainFile; }
  const std::vector<std::unique_ptr<TzbBaseFile>>& Files() const noexcept { return srtFiles; }
  // The blocks of a memory-only table made from now on count against one
  // budget of aBytes over all its files; past it they go to the temporary
  // store (0: no budget of its own, only the cache's).
  void srtSetMemoryBudget(int64_t aBytes);
  const TzbMemoryCharge* MemoryCharge() const noexcept { return srtMemoryCharge.get(); }
  TzbInternalReadWritePortal& ContentPortal() const noexcept { return *srtContentPortal; }

  std::string FullName() override;
  TzbBaseServerEngine* GetServerEngine() override;
  void AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) override;
  // "<Folder>" leads to the folder.
  HRESULT CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                            const TGUID& aInterfaceID, void** aInterface) override;

  // Creates new table files from aDictionary; on failure the files are
  // closed again, and those of a persistent table deleted. aUnderBuildNames:
  // the files are made under their build names (zbTableBuildSuffix), and
  // srtPublishFiles brings them under their own once aTrans is committed.
  uint32_t srtCreateFiles(TzbBaseTransaction* aTrans, const std::vector<std::string>& aPasswords, bool aForServer,
                          TzbDataDictionary* aDictionary, TzbFileAttributes aAttributes,
                          TzbBaseTempStorage* aTempStore, const std::string& aTableName,
                          bool aUnderBuildNames = false);
  // After the commit of a build under build names: syncs every file, then
  // renames each to its own name, the main file last (each rename syncs the
  // folder). A file the table names that lies under its own name without
  // the main file is an orphan of an earlier build and goes first. On
  // failure every file of the build is deleted, and the table has no files.
  uint32_t srtPublishFiles();
  // Closes and deletes the files of a build that did not end (no-op for
  // files already published).
  void srtDiscardBuild() noexcept;
  // Opens the existing files (aTrans may be nil); on failure they are closed
  // again and the caller frees the table.
  uint32_t srtOpen(TzbBaseTransaction* aTrans, const std::vector<std::string>& aPasswords, bool aForServer,
                   TzbFileAttributes aAttributes, bool& aIsReadOnly);
  // Never fails: an error on one file is converted and the others are still
  // closed. Always 0.
  uint32_t srtCloseFiles();
  // Ignores failures of the file system.
  void srtDeleteFiles();
  // Under the folder's sfTablesPadlock (taken if not held).
  void srtAddToFolder();
  void srtRemoveFromFolder();
  // Enters the list; false when another table holds the name.
  bool srtListInFolder();
  // The caller holds the folder's sfTablesPadlock (or the table is not
  // listed) and has usually counted itself into sbtLockIsInactive
  // (aExpectedUseCount).
  bool srtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose, int32_t aExpectedUseCount);
  // Called by the table cursor holding the root's sbtCursorsPadlock.
  void srtCursorOpened();
  void srtCursorClosed();
  // The engine's inactive-table list (guarded by its seInactiveTablesPadlock).
  void srtAddToInactive();
  void srtRemoveFromInactive();
  // srtCommitPadlock, then the write side of the content portal.
  void srtBeginCommit();
  // Ends the transaction on the lock containers, then leaves the portal.
  void srtEndCommitContent(TzbBaseTransaction* aTrans);
  void srtEndCommit();
  // 0 without encryption, 10763 when the passwords allow reading only.
  uint32_t srtCheckPasswords(const std::vector<std::string>& aPasswords);
  std::string GetExtractPassword();
  // On every file in order; the first failure ends the walk and is returned
  // (the files already changed keep the new password).
  uint32_t srtChangePassword(TzbBaseTransaction* aTrans, const std::string& aNewPassword);
  // After the dictionary gained a descriptor.
  void srtUpdateFilesMaxID();

  TzbServerFolder* srtFolder = nullptr;
  bool srtForServer = false;
  TzbTableScope srtTableScope = tsPersistent;
  std::string srtName;
  TzbOpenMode srtOpenMode = omReadOnly;
  TzbShareMode srtShareMode = smExclusive;
  // Guarded by the root's sbtCursorsPadlock.
  int32_t srtCursorCount = 0;
  // The fields below up to srtServerEngineInactiveTablesNext are guarded by
  // the engine's seInactiveTablesPadlock.
  TDateTime srtInactiveSince = 0;
  bool srtInServerEngineInactiveTables = false;
  TzbServerRootTable* srtServerEngineInactiveTablesPrev = nullptr;
  TzbServerRootTable* srtServerEngineInactiveTablesNext = nullptr;
  // Held from the start of a commit that writes the table until its files
  // are flushed.
  TzbPadlock srtCommitPadlock;
  // Guards the transaction-link slot and lists below.
  TzbPadlock srtTransLinksPadlock;
  // The transaction links on the table (engine/zbsrServerTransaction.h).
  TzbServerTransactionLevelTableLink* srtTransLinksPendingUpgrade = nullptr;
  TzbServerTransactionLevelTableLink* srtTransLinksPendingHead = nullptr;
  TzbServerTransactionLevelTableLink* srtTransLinksPendingTail = nullptr;
  TzbServerTransactionLevelTableLink* srtTransLinksGrantedHead = nullptr;
  TzbServerTransactionLevelTableLink* srtTransLinksGrantedTail = nullptr;
  TzbServerTransactionLevelTableLink* srtTransLinksSnapshotGrantedHead = nullptr;
  TzbServerTransactionLevelTableLink* srtTransLinksSnapshotGrantedTail = nullptr;
  // Under srtTransLinksPadlock. Whether aLink can be granted now (0), must
  // wait (1) or fails at once (2, a conflict with its own session); a
  // conflict is described in the link's reason.
  int srtCheckTransLinkConflict(TzbServerTransactionLevelTableLink* aLink);
  // Under srtTransLinksPadlock: grants or fails the waiting requests in
  // their order, a pending upgrade first, until one must go on waiting.
  void srtGrantPendingTransLinks();
  // Writes the conflict with aConflicting (nil: unknown) into aLink's
  // reason and takes the reason from the link.
  void srtSetTransLinkFailureReason(TzbServerTransactionLevelTableLink* aLink,
                                    TzbServerTransactionLevelTableLink* aConflicting);
  bool srtFileIsLink = false;
  // Counted into by every file of the table (the block cache changes it
  // atomically through fiSnapshotBlockCount); read with std::atomic_ref.
  int32_t srtSnapshotBlockCount = 0;

 protected:
  std::unique_ptr<TzbInternalReadWritePortal> srtContentPortal;
  std::vector<std::unique_ptr<TzbBaseFile>> srtFiles;
  TzbBaseFile* srtMainFile = nullptr;  // srtFiles[0]
  // Named by the files; the destructor closes them before it goes.
  std::unique_ptr<TzbMemoryCharge> srtMemoryCharge;
  std::unique_ptr<TzbServerDataDict> srtDictionary;
  std::unique_ptr<TzbBaseStreamEngine> srtStreamEngine;

 private:
  TzbBufferManager* BufferManager() const;
  // The folder's path, srtName and aExtension.
  std::string FilePath(const std::string& aExtension) const;
  // The path of the table's file aIndex (0: the main file) by the
  // dictionary, under its build name or its own.
  std::string TableFilePath(int32_t aIndex, bool aBuildName) const;
  // Set from a create under build names until the files are published.
  bool srtUnderBuildNames = false;
  // Whether the folder's table list holds the table; changed under the
  // folder's sfTablesPadlock by the table itself.
  std::atomic<bool> srtListed{false};
  // A file object of the table-file class with the settings every file of
  // the table shares.
  std::unique_ptr<TzbBaseFile> AllocFile(const std::string& aName, TzbFileAttributes aAttributes);
  // Takes the name on disk when it differs from srtName only in case.
  void AdoptNameOnDisk();
  void RegisterFile(TzbBaseFile* aFile, TzbBaseTransaction* aTrans, const std::vector<std::string>& aPasswords,
                    bool& aIsReadOnly);
};
