#pragma once
// The backup controller: copies every table of one database component into
// another, with its named streams, records, BLOBs, nested tables and
// auto-increment values. Backup copies OriginalDatabase into CloneDatabase,
// Restore the other way round.
//
// A backup table is compact: the original's fields without indices, records
// of variable length with "Smart" compression, and the original dictionary
// in the table stream "zbBackupOrgDict". A restore (and a backup with
// KeepIndexes, and every "$SQL$" table) restructures the copy into the
// original dictionary once all records are in.
//
//   inactive --Backup/Restore--> started, Mode bcmBackup/bcmRestore
//            <-- the run ends, however it ends: Mode bcmNone
//
// A run executes on the caller's thread and blocks it; events are called on
// that thread. During a run the target is open exclusively, the source holds
// a snapshot transaction and both allow system-table access; all three are
// undone at the end, also after an error.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/zbdbBase.h"
#include "dictionary/zbsdTypes.h"

class TzbDatabase;
class TzbTable;
class TzbMemoryStream;
class TzbBaseTableDescriptor;
class TzbAbstractCursor;

enum TzbbcMode : uint8_t { bcmNone, bcmBackup, bcmRestore };
enum TzbbcOption : uint8_t { bcoCloseInactiveOnSource, bcoCloseInactiveOnTarget };
using TzbbcOptions = TzbEnumSet<TzbbcOption, uint8_t>;
enum TzbErrorAction : uint8_t { eaFail, eaAbort, eaTryNext };

class TzbBackupController;
using TzbOnTableNameEvent =
    std::function<void(TzbBackupController* aSender, const std::string& aTableName, bool& aUseTable)>;
using TzbAfterTableOpenEvent = std::function<void(TzbBackupController* aSender, TzbTable* aTable, bool aIsSource)>;
using TzbOnReportErrorEvent = std::function<void(TzbBackupController* aSender, const std::string& aTableName,
                                                 const std::exception& aException, TzbErrorAction& aAction)>;
using TzbOnTableProgressEvent = std::function<void(TzbBackupController* aSender, int32_t aPercentDone)>;
using TzbOnGetPasswordEvent =
    std::function<void(TzbBackupController* aSender, const std::string& aTableName, std::string& aTablePassword)>;
using TzbOnGetEncryptionEngineEvent = std::function<void(TzbBackupController* aSender, const std::string& aTableName,
                                                         std::string& aEncryptionEngine)>;

class TzbBackupController : public TzbDataAccessStateComponent {
  ZB_CLASS(TzbBackupController, TzbDataAccessStateComponent)

 public:
  explicit TzbBackupController(TComponent* aOwner = nullptr);
  ~TzbBackupController() override;

  TzbDatabase* OriginalDatabase() const noexcept { return bcOriginalDatabase; }
  void SetOriginalDatabase(TzbDatabase* aValue);
  TzbDatabase* CloneDatabase() const noexcept { return bcCloneDatabase; }
  void SetCloneDatabase(TzbDatabase* aValue);
  uint32_t BatchSize() const noexcept { return bcBatchSize; }
  void SetBatchSize(uint32_t aValue) noexcept { bcBatchSize = aValue; }
  TzbbcMode Mode() const noexcept { return bcMode; }
  uint32_t MaxTransSizeMB() const noexcept { return bcMaxTransSizeMB; }
  void SetMaxTransSizeMB(uint32_t aValue) noexcept { bcMaxTransSizeMB = aValue; }
  int32_t ProcessedNoError() const noexcept { return bcProcessedNoError; }
  int32_t SkippedTablesCount() const noexcept { return bcSkippedTablesCount; }
  void SetSkippedTablesCount(int32_t aValue) noexcept { bcSkippedTablesCount = aValue; }
  const std::string& CurrentAction() const noexcept { return bcCurrentAction; }
  bool KeepIndexes() const noexcept { return bcKeepIndexes; }
  void SetKeepIndexes(bool aValue) noexcept { bcKeepIndexes = aValue; }
  const std::string& EncryptionEngine() const noexcept { return bcEncryptionEngine; }
  void SetEncryptionEngine(const std::string& aValue) { bcEncryptionEngine = aValue; }
  const std::string& BackupPassword() const noexcept { return bcBackupPassword; }
  void SetBackupPassword(const std::string& aValue) { bcBackupPassword = aValue; }
  TzbbcOptions Options() const noexcept { return bcOptions; }
  void SetOptions(TzbbcOptions aValue) noexcept { bcOptions = aValue; }
  TzbThreadPriority SourceThreadPriority() const noexcept { return bcSourceThreadPriority; }
  void SetSourceThreadPriority(TzbThreadPriority aValue) noexcept { bcSourceThreadPriority = aValue; }
  TzbThreadPriority TargetThreadPriority() const noexcept { return bcTargetThreadPriority; }
  void SetTargetThreadPriority(TzbThreadPriority aValue) noexcept { bcTargetThreadPriority = aValue; }
  // The password of the SQL engine's "$SQL$" tables for a source whose
  // engine runs in another process; an in-process engine's own setting
  // wins. Write only: never read back, logged or shown.
  void SetSqlSystemPassword(const std::string& aValue) { bcSqlSystemPassword = aValue; }

  TzbOnTableNameEvent OnIncludeTable;
  TzbOnTableNameEvent OnOverwriteTable;
  TzbAfterTableOpenEvent OnAfterTableOpen;
  TzbOnReportErrorEvent OnReportError;
  TzbOnTableProgressEvent OnTableProgress;
  TzbOnGetPasswordEvent OnGetPasswordEvent;
  TzbOnGetEncryptionEngineEvent OnGetEncryptionEngine;

  void Backup();
  void Restore();

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  bool scDependsOn(TzbStateComponent* aOther) override;
  void scInitializing() override;
  // The waits between attempts to open the target and between status polls.
  virtual void Wait(uint32_t aMilliseconds);
  // One batch of the source cursor into aStream: RecordGetBatch forward,
  // with BLOBs, cut at BatchSize.
  virtual uint32_t ReadBatch(TzbAbstractCursor* aSource, TzbMemoryStream& aStream);
  // Commits the target's transaction of a batch copy: once the batches
  // since the last commit reach MaxTransSizeMB, and after the last batch.
  virtual void CommitBatches(TzbDatabase& aTarget);

 private:
  struct TPending;
  struct TRun;
  void Run(TzbbcMode aMode);
  void CopyDatabase(TzbDatabase* aSource, TzbDatabase* aTarget);
  void OpenTargetExclusively(TzbDatabase* aTarget);
  void AddSqlSystemPassword(TzbDatabase* aSource);
  void CopyTable(TRun& aRun, const std::string& aName, bool aRestructure);
  void CopyRecords(TRun& aRun, const std::string& aName, TzbBaseTableDescriptor& aCompact);
  void CopyBatches(TRun& aRun);
  void DeleteHalfFilled(TRun& aRun);
  void RestructureTarget(TRun& aRun, TPending& aPending);
  void Progress(int32_t aPercent);

  TzbDatabase* bcOriginalDatabase = nullptr;  // linked
  TzbDatabase* bcCloneDatabase = nullptr;     // linked
  uint32_t bcBatchSize = 131072;
  TzbbcMode bcMode = bcmNone;
  uint32_t bcMaxTransSizeMB = 10;
  int32_t bcProcessedNoError = 0;
  int32_t bcSkippedTablesCount = 0;
  std::string bcCurrentAction;
  bool bcKeepIndexes = false;
  std::string bcEncryptionEngine;
  std::string bcBackupPassword;
  TzbbcOptions bcOptions;
  TzbThreadPriority bcSourceThreadPriority = 0;
  TzbThreadPriority bcTargetThreadPriority = 0;
  std::string bcSqlSystemPassword;
};
