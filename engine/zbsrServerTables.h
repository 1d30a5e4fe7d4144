#pragma once
// The tables the server has open. A root table is the one object of one
// table file set, shared by every session: it owns the files, their
// registration with the block cache, the dictionary, the stream engine and
// the locks that order commits against readers. A base table is what every
// table has, the root itself or a nested table inside the root's files: its
// cursors, its lock container, its descriptors and its sub-engines.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "storage/zbsrBufferManager.h"

class TzbServerEngine;
class TzbServerFolder;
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

class TzbServerBaseTable : public TzbLockedOptionsExtendableServerObject {
  ZB_CLASS(TzbServerBaseTable, TzbLockedOptionsExtendableServerObject)

 public:
  // aParent: the folder for a root table, the parent table for a child.
  TzbServerBaseTable(TzbExtendableServerObject* aParent, const std::string& aName,
                     TzbBaseTableDescriptor* aTableDescriptor);
  ~TzbServerBaseTable() override;

  TzbServerRootTable* Root() const noexcept { return sbtRoot; }
  TzbServerBaseTable* ParentTable() const noexcept { return sbtParent; }
  virtual std::string FullName();
  uint32_t GetChild(const std::string& aChildName, TzbServerBaseTable*& aTable);

  // --- Used by the engine's cleanup, folders and cursors -----------------

  // Use count of callers deciding whether the table may be freed; changed
  // only atomically; 0 when the table is destroyed.
  std::atomic<int32_t> sbtLockIsInactive{0};
  TzbPadlock sbtCursorsPadlock;
  TzbServerTableCursor* sbtCursorsHead = nullptr;
  TzbServerTableCursor* sbtCursorsTail = nullptr;
  int32_t sbtCursorCount = 0;
  bool sbtRequestCloseCursors(bool aRequestClose);

  // --- The rest (descriptors, engines, children, statistics, record
  // revisions) is completed with the implementation.

 protected:
  TzbServerRootTable* sbtRoot = nullptr;
  TzbServerBaseTable* sbtParent = nullptr;
  std::string sbtNameInScope;
};

class TzbServerRootTable : public TzbServerBaseTable {
  ZB_CLASS(TzbServerRootTable, TzbServerBaseTable)

 public:
  // Enters the folder's table list; the caller holds the folder's
  // sfTablesPadlock. An empty name gets a unique " UnnamedTable_" name.
  TzbServerRootTable(TzbServerFolder* aFolder, const std::string& aName, TzbOpenMode aOpenMode,
                     TzbShareMode aShareMode, TzbTableScope aTableScope);
  ~TzbServerRootTable() override;

  TzbServerFolder* Folder() const noexcept { return srtFolder; }
  const std::string& Name() const noexcept { return srtName; }
  TzbTableScope TableScope() const noexcept { return srtTableScope; }
  TzbServerDataDict* Dictionary() const noexcept { return srtDictionary; }

  uint32_t srtCreateFiles(TzbBaseTransaction* aTrans, const std::vector<std::string>& aPasswords, bool aForServer,
                          TzbDataDictionary* aDictionary, TzbFileAttributes aAttributes,
                          TzbBaseTempStorage* aTempStore, const std::string& aTableName);
  uint32_t srtOpen(TzbBaseTransaction* aTrans, const std::vector<std::string>& aPasswords, bool aForServer,
                   TzbFileAttributes aAttributes, bool& aIsReadOnly);
  uint32_t srtCloseFiles();
  void srtDeleteFiles();
  bool srtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose, int32_t aExpectedUseCount);
  void srtCursorOpened();
  void srtCursorClosed();
  // The engine's inactive-table list (guarded by its seInactiveTablesPadlock).
  void srtAddToInactive();
  void srtRemoveFromInactive();
  uint32_t srtCheckPasswords(const std::vector<std::string>& aPasswords);
  std::string GetExtractPassword();

  TzbServerFolder* srtFolder = nullptr;
  bool srtForServer = false;
  TzbTableScope srtTableScope = tsPersistent;
  std::string srtName;
  TzbOpenMode srtOpenMode = omReadOnly;
  TzbShareMode srtShareMode = smExclusive;
  int32_t srtCursorCount = 0;
  TDateTime srtInactiveSince = 0;
  bool srtInServerEngineInactiveTables = false;
  TzbServerRootTable* srtServerEngineInactiveTablesPrev = nullptr;
  TzbServerRootTable* srtServerEngineInactiveTablesNext = nullptr;
  TzbPadlock srtCommitPadlock;
  bool srtFileIsLink = false;
  // Counted into by every file of the table (the block cache changes it
  // atomically through fiSnapshotBlockCount); read with std::atomic_ref.
  int32_t srtSnapshotBlockCount = 0;

  // --- The rest (files, dictionary, stream engine, content portal,
  // transaction links, commit steps, passwords) is completed with the
  // implementation.

 protected:
  TzbServerDataDict* srtDictionary = nullptr;  // owned
};
