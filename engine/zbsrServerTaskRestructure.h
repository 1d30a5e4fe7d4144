#pragma once
// Restructure, pack and backup: every record of a table (and of each of its
// nested tables) is converted by a record mapper engine and written into a
// new table that the request made; for restructure and pack the new table
// then takes the old one's place, for backup it stays where it was built.
//
//   set-up (request thread, in the database's table operations): the
//      private database(s), the source opened exclusively (backup: shared),
//      the new table and a cursor on it, the table mapper descriptor
//      |  TzbServerRestructureContainer: one node per table to copy
//      v
//   copy (task thread): the named streams, then per node one transaction
//      of the new table (content lock, bulk builder, mapper, commit) and a
//      check of the record counts
//      |
//      v
//   finish, under the folder's tables padlock: on error the new table is
//      deleted and the old one stays untouched; otherwise the old table
//      goes (through a "_Backup" name on disk) and the new one gets its
//      name, both by moving files only; a new table still in use (10253)
//      or a failed move puts the old one back under its name. Backup
//      renames nothing and keeps its copy.
//
// The task owns the cursors and the private databases from the moment the
// container is built; they are freed when the copy ends (or with the task
// when it never ran).
//
// On disk the swap is made crash-safe by markers beside the table files
// (TzbRestructureMarker): whatever a crash cut short, the folder's start
// (zbRecoverRestructures) completes or undoes, so that the table holds its
// old structure or its new one and no work table or backup stays.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsrServerTasks.h"

class TzbBaseBulkBuilder;
class TzbDataDictionary;
class TzbServerFolder;
struct TzbFolderEntry;
class TzbBaseRecordMapperDescriptor;
class TzbBaseRecordMapperEngine;
class TzbBaseTableMapperDescriptor;
class TzbServerDatabase;
class TzbServerTableCursor;
class TzbServerRestructureContainer;
class TzbServerRestructureTaskInfo;

// Test seam: called by a backup's set-up with 1 once its source is open,
// before it takes the target folder's padlock, and with 2 once its target
// is open.
inline void (*zbBackupStepHook)(int32_t aStep) = nullptr;
// Test seam: called on the task thread of a restructure, pack or backup
// with the records read so far, after each record it copied.
inline void (*zbRestructureRecordHook)(uint32_t aRecordsRead) = nullptr;
// Test seam: called by the swap of a restructure or pack on disk under the
// folder's tables padlock, with 1 and the new table's name once the task's
// cursors are closed, and with 2 and the backup name once the old table has
// taken it.
inline void (*zbRestructureSwapHook)(int32_t aStep, const std::string& aTableName) = nullptr;

// The markers of a restructure or pack on disk, named after its new table:
//   "<new>.zbrestructure": written and synced before the new table is built
//      and held open by the running task; alone it means the old table was
//      never touched, and the new one is deleted;
//   "<new>.zbswap": written and synced before the old table's first file
//      moves, naming the backup and the files of both tables; it means the
//      swap is completed (old table to the backup, new table to the old name,
//      backup deleted);
//   "<new>.zbundo": written when a swap that failed is undone; it means the
//      old table's files come back from the backup and the new table goes.
// A marker holds text lines that end with "end": one cut short by a power
// loss counts as not written. The tables a marker names are never listed.
inline constexpr const char* zbRestructureMarkerSuffix = ".zbrestructure";
inline constexpr const char* zbRestructureSwapSuffix = ".zbswap";
inline constexpr const char* zbRestructureUndoSuffix = ".zbundo";

class TzbRestructureMarker {
 public:
  // Writes and syncs the marker of the new table aTarget that is to replace
  // aSource in aFolder (a folder on disk) and holds it open. aNewExtensions:
  // the new table's file extensions, the main file's first. Raises on
  // failure, leaving no marker.
  TzbRestructureMarker(TzbServerFolder& aFolder, const std::string& aSource, const std::string& aTarget,
                       std::vector<std::string> aNewExtensions);
  // Without Done the markers stay for the folder's next start.
  ~TzbRestructureMarker();
  TzbRestructureMarker(const TzbRestructureMarker&) = delete;
  TzbRestructureMarker& operator=(const TzbRestructureMarker&) = delete;

  // Before the old table's first file moves to aBackup; raises on failure.
  void BeginSwap(const std::string& aBackup, std::vector<std::string> aOldExtensions);
  // Before a swap that failed is undone: the old table is under its backup
  // name and the new table whole. Raises on failure.
  void BeginUndo();
  // The tables are settled: removes the markers (a marker the file system
  // keeps is found finished by the next start).
  void Done() noexcept;

 private:
  std::string rmPath;  // the folder's
  std::string rmSource;
  std::string rmTarget;
  std::vector<std::string> rmNewExtensions;
  std::string rmBackup;
  std::vector<std::string> rmOldExtensions;
  int rmFd = -1;  // the held marker
};

// The folder's start, before any table of it opens: completes or undoes the
// restructure of every marker no running task holds, and removes what it no
// longer needs. Failures leave the markers for the next start.
void zbRecoverRestructures(TzbServerFolder& aFolder) noexcept;
// The tables the markers among aEntries (aFolder's) show in the middle of a
// restructure: new tables and backups.
std::vector<std::string> zbTablesInRestructure(const TzbServerFolder& aFolder,
                                               const std::vector<TzbFolderEntry>& aEntries);
// Whether a marker of any kind names the new table aTable in aFolder.
bool zbHasRestructureMarker(const TzbServerFolder& aFolder, const std::string& aTable);
// The file extensions of a table of aDictionary in aFolder, the main file's
// first.
std::vector<std::string> zbTableFileExtensions(const TzbServerFolder& aFolder, const TzbDataDictionary& aDictionary);

// One table of the copy: the root or a nested table, with a cursor on its
// source and one on its new table.
class TzbServerRestructureNode : public TzbObject {
  ZB_CLASS(TzbServerRestructureNode, TzbObject)

 public:
  // Takes both cursors over (freed with the node). aMapperDesc belongs to
  // the container's table mapper descriptor; nil copies nothing. Reads the
  // source's record count when there is something to copy; raises on
  // failure, and the cursors stay the caller's then.
  TzbServerRestructureNode(TzbServerRestructureContainer* aOwner, TzbServerTableCursor* aSourceCursor,
                           TzbServerTableCursor* aTargetCursor, const TzbBaseRecordMapperDescriptor* aMapperDesc);
  ~TzbServerRestructureNode() override;

  // Copies every source record into the new table in one transaction of
  // the new table's context; on failure that transaction is rolled back.
  // 0 or the error, its message left as the thread's last converted
  // exception; 13062 when the task was cancelled.
  uint32_t Execute();

  // The cursors go back to whoever gave them (a container whose building
  // failed hands the root cursors back to its caller).
  void ReleaseCursors() noexcept;

  TzbServerTableCursor* SourceCursor() const noexcept { return srnSourceCursor; }
  TzbServerTableCursor* TargetCursor() const noexcept { return srnTargetCursor; }
  uint32_t RecordCount() const noexcept { return srnRecordCount; }
  uint32_t RecordsRead() const noexcept { return srnRecordsRead; }
  uint32_t RecordsWritten() const noexcept { return srnRecordsWritten; }

 private:
  // The record step of the source iteration; stops it on an error.
  static TzbIteratorResult RecordStep(void* aCookie, uint8_t* aRecord);
  bool CopyRecord(const uint8_t* aRecord);
  // The copy inside the transaction (steps a to f); 0 or the error.
  uint32_t CopyInTransaction();

  TzbServerRestructureContainer* srnOwner;
  TzbServerTableCursor* srnSourceCursor;  // owned
  TzbServerTableCursor* srnTargetCursor;  // owned
  const TzbBaseRecordMapperDescriptor* srnMapperDesc;
  uint32_t srnRecordCount = 0;
  // While copying.
  TzbBaseBulkBuilder* srnBulkBuilder = nullptr;
  uint8_t* srnBuffer = nullptr;
  std::vector<uint8_t> srnSourceRecord;
  std::vector<uint8_t> srnTargetRecord;
  uint32_t srnError = 0;
  bool srnTransactionStarted = false;
  uint32_t srnRecordsWritten = 0;
  uint32_t srnRecordsRead = 0;
  std::unique_ptr<TzbBaseRecordMapperEngine> srnRecordMapper;
};

class TzbServerRestructureContainer : public TzbObject {
  ZB_CLASS(TzbServerRestructureContainer, TzbObject)

 public:
  // aSourceCursor: on the old root table; aTargetCursor: on the new one,
  // writable and exclusive; aMapperDesc: how the old tables and fields map
  // onto the new ones (9986 when nil). Opens a node per nested table the
  // descriptor names, depth first. On success the container owns both
  // cursors and their databases; on failure it raises and leaves them to
  // the caller.
  TzbServerRestructureContainer(TzbServerTableCursor* aSourceCursor, TzbServerTableCursor* aTargetCursor,
                                std::unique_ptr<TzbBaseTableMapperDescriptor> aMapperDesc);
  // A container that never ran deletes the new table of a restructure or
  // pack; then nodes and databases are freed.
  ~TzbServerRestructureContainer() override;

  // The copy, then the swap (or, for a backup, nothing more); the result is
  // the task's error. Runs once.
  uint32_t Execute();
  // Progress of the running node on top of the nodes finished; true when
  // the task was cancelled.
  bool MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode);
  // The sum of the nodes' record counts.
  uint32_t GetRecordCount() const noexcept;
  TzbAbstractSession* GetSession() const;

  void SetOwner(TzbServerRestructureTaskInfo* aOwner) noexcept { srcOwner = aOwner; }
  // The markers of a swap on disk, which the swap keeps up to date.
  void SetMarker(std::unique_ptr<TzbRestructureMarker> aMarker) noexcept { srcMarker = std::move(aMarker); }
  // The source is read under a snapshot transaction of its own database's
  // context for the whole copy, so the copy and its count check see one
  // commit of the table while others write (a backup outside a transaction).
  void SetReadsSnapshot(bool aValue) noexcept { srcReadsSnapshot = aValue; }
  int32_t NodeCount() const noexcept { return static_cast<int32_t>(srcNodes.size()); }
  TzbServerRestructureNode* Node(int32_t aIndex) const { return srcNodes.at(static_cast<size_t>(aIndex)).get(); }
  const std::string& SourceName() const noexcept { return srcSourceName; }
  const std::string& TargetName() const noexcept { return srcTargetName; }

 private:
  void AddNodes(const TzbBaseTableMapperDescriptor& aMapping, const std::string& aPath);
  // Every named stream of the old root table except "DICT" and
  // "$TableName" into the new one; 0 or the first error.
  uint32_t CopyNamedStreams();
  // Frees the nodes and puts the new table in place (or deletes it when
  // aResult is an error); frees the databases. Answers the final result.
  uint32_t Finish(uint32_t aResult);
  void FreeDatabases() noexcept;
  uint32_t ConvertException();

  TzbServerRestructureTaskInfo* srcOwner = nullptr;
  std::vector<std::unique_ptr<TzbServerRestructureNode>> srcNodes;
  // Owned once the container is built; one object when source and new
  // table share a database.
  TzbServerDatabase* srcSourceDatabase = nullptr;
  TzbServerDatabase* srcTargetDatabase = nullptr;
  bool srcOwnsDatabases = false;
  bool srcExecuted = false;
  bool srcReadsSnapshot = false;
  std::unique_ptr<TzbBaseTableMapperDescriptor> srcMapperDesc;
  std::unique_ptr<TzbRestructureMarker> srcMarker;
  std::string srcPassword;
  std::string srcSourceName;
  std::string srcTargetName;
  int32_t srcBaseRecordsRead = 0;
  int32_t srcBaseRecordsWritten = 0;
  uint32_t srcCurrentRecordsRead = 0;
  uint32_t srcCurrentRecordsWritten = 0;
};

class TzbServerRestructureTaskInfo : public TzbServerTaskInfo {
  ZB_CLASS(TzbServerRestructureTaskInfo, TzbServerTaskInfo)

 public:
  // Create with zbCreateServerObject; takes aContainer over. The session is
  // the source database's; the total is the container's record count.
  explicit TzbServerRestructureTaskInfo(std::unique_ptr<TzbServerRestructureContainer> aContainer);
  ~TzbServerRestructureTaskInfo() override;
  uint32_t Execute() override;

  TzbServerRestructureContainer* Container() const noexcept { return rtiContainer.get(); }

 private:
  std::unique_ptr<TzbServerRestructureContainer> rtiContainer;
};
