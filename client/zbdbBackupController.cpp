// The backup controller: the database copy, the copy of one table and the
// copy of one table's records, in batches or inside the server.

#include "client/zbdbBackupController.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "client/zbTable.h"
#include "client/zbdb.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrSqlEngineBase.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

constexpr int kOpenAttempts = 50;
constexpr uint32_t kOpenRetryMs = 200;
constexpr uint32_t kStatusPollMs = 250;
constexpr int32_t kServerCopyTimeout = 3600000;
const char* const kOrgDictStream = "zbBackupOrgDict";
const char* const kDictStream = "DICT";

struct TControllerUnit {
  TControllerUnit() { TzbRegisterableComponent::zbcRegister<TzbBackupController>(); }
  ~TControllerUnit() {
    try {
      TzbRegisterableComponent::zbcUnregister<TzbBackupController>();
    } catch (...) {
    }
  }
} sControllerUnit;

bool SameAscii(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Catches what a component writes to its configuration, for the one
// setting asked for.
class TSettingCapture : public TzbBaseComponentConfiguration {
 public:
  explicit TSettingCapture(const char* aName) : TzbBaseComponentConfiguration(nullptr), fName(aName) {}
  void SetValue(const std::string& aName, const Variant& aValue) override {
    if (SameAscii(aName, fName)) {
      Value = VarToStr(aValue);
      Found = true;
    }
  }
  std::string Value;
  bool Found = false;

 private:
  const char* fName;
};

// The password the in-process SQL engine of aEngine protects its "$SQL$"
// tables with; empty when aEngine runs elsewhere or has no SQL engine.
std::string InProcessSqlSystemPassword(TzbBaseServerEngine* aEngine) {
  auto* server = dynamic_cast<TzbServerEngine*>(aEngine);
  TzbBaseSqlEngine* sql = server ? server->SqlEngine() : nullptr;
  if (!sql) return {};
  TSettingCapture capture("SqlSystemPassword");
  sql->SaveConfig(capture);
  return capture.Found ? capture.Value : std::string();
}

// Wherever the original table has an auto-increment descriptor, the
// compact one gets one of the same class, nested tables pairwise in order.
// The same holds for the BLOB descriptor, which the compact form drops: its
// BLOB fields would have no BLOB engine to go to.
void CopyAutoIncDescriptors(TzbBaseTableDescriptor& aOriginal, TzbBaseTableDescriptor& aCompact) {
  if (TzbBaseAutoIncDescriptor* autoInc = aOriginal.AutoIncDescriptor())
    aCompact.AddAutoIncDescriptor(TzbBaseAutoIncDescriptor::FindDescriptorClass(autoInc->ClassName()));
  if (TzbBaseBlobDescriptor* blob = aOriginal.BlobDescriptor(); blob && !aCompact.BlobDescriptor())
    aCompact.AddBlobDescriptor(TzbBaseBlobDescriptor::FindDescriptorClass(blob->ClassName()))->Assign(blob);
  TzbTablesDescriptor* from = aOriginal.TablesDescriptor();
  TzbTablesDescriptor* to = aCompact.TablesDescriptor();
  if (!from || !to) return;
  const int32_t count = std::min(from->TableCount(), to->TableCount());
  for (int32_t i = 0; i < count; ++i) CopyAutoIncDescriptors(*from->TableDescriptor(i), *to->TableDescriptor(i));
}

// The full names of aTable's nested tables, depth first.
void NestedNames(TzbBaseTableDescriptor& aTable, std::vector<std::string>& aNames) {
  TzbTablesDescriptor* tables = aTable.TablesDescriptor();
  if (!tables) return;
  for (int32_t i = 0; i < tables->TableCount(); ++i) {
    TzbBaseTableDescriptor* child = tables->TableDescriptor(i);
    aNames.push_back(child->btdFullName());
    NestedNames(*child, aNames);
  }
}

uint32_t FirstFileBlockBytes(TzbDataDictionary& aDictionary) {
  TzbFilesDescriptor* files = aDictionary.FilesDescriptor();
  if (!files || files->FileCount() == 0) return zbBlockSizeBytes[zbbs4k];
  return files->FileDescriptor(0)->GetBlockSizeBytes();
}

void CloseAndClear(TzbTable& aTable) {
  aTable.Close();
  aTable.SetTableName({});
}

}  // namespace

// A copied table that waits for its restructure into Original.
struct TzbBackupController::TPending {
  std::string Name;
  std::unique_ptr<TzbDataDictionary> Original;
  std::vector<std::pair<std::string, uint32_t>> AutoIncValues;
};

// The state of one run, set up step by step so that the clean-up undoes
// exactly what was done.
struct TzbBackupController::TRun {
  TzbDatabase* Source = nullptr;
  TzbDatabase* Target = nullptr;
  uint64_t MaxTransBytes = 0;
  std::unique_ptr<TzbTable> SourceTable;
  std::unique_ptr<TzbTable> TargetTable;
  std::vector<std::pair<std::string, uint32_t>> AutoIncValues;
  std::unique_ptr<TzbMemoryStream> Buffer;
  uint32_t CompactBlockBytes = 0;
  // Tables copied that wait for their restructure.
  std::vector<TPending> Pending;
  // Half-filled target tables (name, password) that could not be deleted
  // while the source's snapshot was open.
  std::vector<std::pair<std::string, std::string>> DeleteAfterSnapshot;
};

TzbBackupController::TzbBackupController(TComponent* aOwner) : TzbDataAccessStateComponent(aOwner) {}

TzbBackupController::~TzbBackupController() {
  try {
    scSetActive(false);
  } catch (...) {
  }
  SetOriginalDatabase(nullptr);
  SetCloneDatabase(nullptr);
}

void TzbBackupController::SetOriginalDatabase(TzbDatabase* aValue) {
  if (aValue == bcOriginalDatabase) return;
  scCheckInactive();
  if (bcOriginalDatabase) zbcUnlinkComponent(bcOriginalDatabase);
  bcOriginalDatabase = aValue;
  if (bcOriginalDatabase) zbcLinkComponent(bcOriginalDatabase);
}

void TzbBackupController::SetCloneDatabase(TzbDatabase* aValue) {
  if (aValue == bcCloneDatabase) return;
  scCheckInactive();
  if (bcCloneDatabase) zbcUnlinkComponent(bcCloneDatabase);
  bcCloneDatabase = aValue;
  if (bcCloneDatabase) zbcLinkComponent(bcCloneDatabase);
}

void TzbBackupController::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbDataAccessStateComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || aSender == nullptr) return;
  if (aSender == bcOriginalDatabase || aSender == bcCloneDatabase) {
    TzbDataAccessStateComponent::scSetActive(false);
    if (aSender == bcOriginalDatabase) bcOriginalDatabase = nullptr;
    if (aSender == bcCloneDatabase) bcCloneDatabase = nullptr;
  }
}

bool TzbBackupController::scDependsOn(TzbStateComponent* aOther) {
  return (aOther != nullptr && (aOther == bcOriginalDatabase || aOther == bcCloneDatabase)) ||
         TzbDataAccessStateComponent::scDependsOn(aOther);
}

void TzbBackupController::scInitializing() {
  TzbDataAccessStateComponent::scInitializing();
  if (!bcOriginalDatabase) zbcRaiseError("OriginalDatabase must be assigned");
  if (!bcCloneDatabase) zbcRaiseError("CloneDatabase must be assigned");
}

void TzbBackupController::Wait(uint32_t aMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(aMilliseconds));
}

uint32_t TzbBackupController::ReadBatch(TzbAbstractCursor* aSource, TzbMemoryStream& aStream) {
  return aSource->RecordGetBatch(static_cast<int32_t>(bcBatchSize), TzbRecordGetBatchExOptions{gboBlobs}, &aStream,
                                 -1, true);
}

void TzbBackupController::CommitBatches(TzbDatabase& aTarget) { aTarget.Commit(); }

void TzbBackupController::Backup() { Run(bcmBackup); }

void TzbBackupController::Restore() { Run(bcmRestore); }

void TzbBackupController::Run(TzbbcMode aMode) {
  SetActive(true);
  if (bcMode != bcmNone) zbAssertionFailure(__FILE__, __LINE__);
  bcMode = aMode;
  struct TResetMode {
    TzbbcMode& Mode;
    ~TResetMode() { Mode = bcmNone; }
  } reset{bcMode};
  if (aMode == bcmBackup) CopyDatabase(bcOriginalDatabase, bcCloneDatabase);
  else CopyDatabase(bcCloneDatabase, bcOriginalDatabase);
}

void TzbBackupController::Progress(int32_t aPercent) {
  if (OnTableProgress) OnTableProgress(this, aPercent);
}

void TzbBackupController::OpenTargetExclusively(TzbDatabase* aTarget) {
  aTarget->Close();
  aTarget->SetExclusive(true);
  for (int attempt = 1;; ++attempt) {
    try {
      aTarget->Open();
      return;
    } catch (const EDatabaseError&) {
      if (attempt >= kOpenAttempts)
        throw Exception("Could not open target database \"" + aTarget->AliasName() + aTarget->AliasPath() +
                        "\" exclusively, ensure database is not in use.");
    }
    Wait(kOpenRetryMs);
  }
}

void TzbBackupController::AddSqlSystemPassword(TzbDatabase* aSource) {
  TzbBaseSession* session = aSource->Session();
  std::string password = InProcessSqlSystemPassword(session->ServerEngine());
  if (password.empty()) password = bcSqlSystemPassword;
  // Without a password a protected "$SQL$" table fails like any other.
  if (password.empty()) return;
  try {
    session->PasswordAdd(password);
  } catch (const EzbDatabaseError& e) {
    if (e.ErrorCode() != zbErr::NameNotUnique) throw;
  }
}

void TzbBackupController::CopyDatabase(TzbDatabase* aSource, TzbDatabase* aTarget) {
  if (!aSource) throw Exception("OriginalDatabase must be assigned");
  if (!aTarget) throw Exception("CloneDatabase must be assigned");
  aSource->Open();

  bool inTransaction = false;
  bool optionsSet = false;
  TRun run;
  run.Source = aSource;
  run.Target = aTarget;
  auto cleanUp = [&](bool aAfterError) {
    auto step = [&](auto&& aCall) {
      if (!aAfterError) return aCall();
      try {
        aCall();
      } catch (...) {  // the first error is the one reported
      }
    };
    if (optionsSet) {
      step([&] { zbCheckDatabaseError(aSource->AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "")); });
      step([&] { zbCheckDatabaseError(aTarget->AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "")); });
      optionsSet = false;
    }
    run.SourceTable.reset();
    run.TargetTable.reset();
    if (inTransaction) {
      inTransaction = false;
      step([&] { aSource->Rollback(); });
    }
    step([&] { DeleteHalfFilled(run); });
    step([&] {
      aTarget->Close();
      aTarget->SetExclusive(false);
      aTarget->Open();
    });
    if (bcOptions.Contains(bcoCloseInactiveOnSource))
      step([&] {
        aSource->Session()->CloseInactiveTables();
        aSource->Session()->CloseInactiveFolders();
      });
    if (bcOptions.Contains(bcoCloseInactiveOnTarget))
      step([&] {
        aTarget->Session()->CloseInactiveTables();
        aTarget->Session()->CloseInactiveFolders();
      });
  };

  try {
    OpenTargetExclusively(aTarget);
    // In 64 bits: 4096 MB and more must not wrap to a commit per batch.
    run.MaxTransBytes = static_cast<uint64_t>(bcMaxTransSizeMB) << 20;
    bcProcessedNoError = 0;
    bcSkippedTablesCount = 0;
    bcCurrentAction = "Copying data dictionary ...";
    Progress(0);
    aSource->StartTransaction(true);
    inTransaction = true;
    run.SourceTable = std::make_unique<TzbTable>();
    run.SourceTable->SetDatabase(aSource);
    run.TargetTable = std::make_unique<TzbTable>();
    run.TargetTable->SetDatabase(aTarget);
    AddSqlSystemPassword(aSource);
    optionsSet = true;
    zbCheckDatabaseError(aSource->AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"));
    zbCheckDatabaseError(aTarget->AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"));

    TStringList names;
    aSource->GetTableNames(&names);
    for (int i = 0; i < names.Count(); ++i) {
      const std::string name = names.Strings(i);
      bool use = true;
      if (OnIncludeTable) OnIncludeTable(this, name, use);
      if (!use) {
        ++bcSkippedTablesCount;
        continue;
      }
      if (aTarget->TableExists(name, {})) {
        use = true;
        if (OnOverwriteTable) OnOverwriteTable(this, name, use);
        if (!use) {
          ++bcSkippedTablesCount;
          continue;
        }
      }
      const bool restructure = bcKeepIndexes || name.rfind("$SQL$", 0) == 0;
      CopyTable(run, name, restructure);
    }
    inTransaction = false;
    aSource->Rollback();
    DeleteHalfFilled(run);
    for (TPending& pending : run.Pending) RestructureTarget(run, pending);
  } catch (...) {
    cleanUp(true);
    throw;
  }
  cleanUp(false);
}

void TzbBackupController::CopyTable(TRun& aRun, const std::string& aName, bool aRestructure) {
  TzbTable& source = *aRun.SourceTable;
  TzbTable& target = *aRun.TargetTable;
  for (;;) {
    try {
      source.Close();
      source.SetTableName(aName);
      source.Open();
      if (OnAfterTableOpen) OnAfterTableOpen(this, &source, true);

      aRun.Buffer = std::make_unique<TzbMemoryStream>();
      aRun.Buffer->SetCapacity(static_cast<int32_t>(std::min<uint64_t>(uint64_t(bcBatchSize) * 4, 0x40000000)));
      TzbMemoryStream& buffer = *aRun.Buffer;
      auto original = std::make_unique<TzbDataDictionary>();
      TzbDataDictionary compact;
      if (bcMode == bcmRestore && source.ReadStreamEx(kOrgDictStream, buffer) != 0) buffer.SetSize(0);
      if (buffer.Size() == 0) source.ReadStream(kDictStream, buffer);
      buffer.SetPosition(0);
      compact.ReadFromStream(buffer, {});
      buffer.SetPosition(0);
      original->ReadFromStream(buffer, {});
      compact.AssignOnlyFields(original.get());
      CopyAutoIncDescriptors(*original, compact);

      std::string password = bcBackupPassword;
      if (password.empty() && OnGetPasswordEvent) OnGetPasswordEvent(this, aName, password);
      std::string encryption = bcEncryptionEngine;
      if (encryption.empty() && OnGetEncryptionEngine) OnGetEncryptionEngine(this, aName, encryption);
      compact.EncryptionEngine = encryption;
      if (original->FilesDescriptor()->FileCount() > 0 && compact.FilesDescriptor()->FileCount() > 0)
        compact.FilesDescriptor()->FileDescriptor(0)->SetBlockSize(
            original->FilesDescriptor()->FileDescriptor(0)->BlockSize());
      aRun.CompactBlockBytes = FirstFileBlockBytes(compact);

      aRun.Target->CreateTable(true, aName, password, &compact, tsPersistent);
      target.SetTableName(aName);
      target.SetPassword(password);
      target.Open();
      target.First();
      if (OnAfterTableOpen) OnAfterTableOpen(this, &target, false);

      if (bcMode == bcmBackup) {
        buffer.SetPosition(0);
        target.WriteStream(kOrgDictStream, buffer);
      }
      buffer.SetSize(0);
      TStringList streams;
      source.GetStreamList(streams);
      for (int i = 0; i < streams.Count(); ++i) {
        const std::string& stream = streams.Strings(i);
        if (SameAscii(stream, kDictStream) || SameAscii(stream, kOrgDictStream)) continue;
        buffer.SetSize(0);
        source.ReadStream(stream, buffer);
        buffer.SetPosition(0);
        target.WriteStream(stream, buffer);
      }
      buffer.SetSize(0);

      aRun.AutoIncValues.clear();
      CopyRecords(aRun, aName, compact);
      std::vector<std::string> nested;
      NestedNames(compact, nested);
      for (const std::string& child : nested) CopyRecords(aRun, aName + child, compact);

      if (bcMode == bcmRestore || aRestructure) {
        // Restructured once the source's snapshot has ended: a table written
        // while a snapshot of its engine is open keeps block images the
        // restructure refuses to swap out.
        TPending pending{aName, std::make_unique<TzbDataDictionary>(), aRun.AutoIncValues};
        pending.Original->Assign(original.get());
        // The copy keeps the encryption chosen for it: the original's engine
        // without the original's password would need built-in keys.
        pending.Original->EncryptionEngine = encryption;
        aRun.Pending.push_back(std::move(pending));
      }

      CloseAndClear(target);
      CloseAndClear(source);
      std::erase_if(aRun.DeleteAfterSnapshot, [&](const auto& aTable) { return SameAscii(aTable.first, aName.c_str()); });
      bcCurrentAction.clear();
      ++bcProcessedNoError;
      return;
    } catch (const EDatabaseError& e) {
      try {
        CloseAndClear(target);
      } catch (...) {
      }
      try {
        CloseAndClear(source);
      } catch (...) {
      }
      TzbErrorAction action = eaFail;
      if (OnReportError) OnReportError(this, aName, e, action);
      switch (action) {
        case eaFail:
          throw;
        case eaAbort:
          zbRaiseAbort();
        case eaTryNext:
          return;
        default:
          break;  // copy the table again
      }
    }
  }
}

void TzbBackupController::CopyRecords(TRun& aRun, const std::string& aName, TzbBaseTableDescriptor&) {
  TzbTable& source = *aRun.SourceTable;
  TzbTable& target = *aRun.TargetTable;
  struct TEnd {
    TzbBackupController& Self;
    TzbTable& Target;
    ~TEnd() {
      try {
        Self.Progress(100);
        Target.Close();
      } catch (...) {
      }
    }
  } end{*this, target};
  source.Close();
  source.SetTableName(aName);
  source.Open();
  target.Close();
  target.SetTableName(aName);
  target.Open();

  uint32_t autoInc = 0;
  if (source.TableDescriptor()->AutoIncDescriptor()) {
    source.GetAutoIncValue(autoInc);
    target.SetAutoIncValue(autoInc);
  }
  bcCurrentAction = "Copying records...";
  Progress(0);
  source.AbstractCursor()->SetRemoteThreadPriority(bcSourceThreadPriority);
  target.AbstractCursor()->SetRemoteThreadPriority(bcTargetThreadPriority);

  TzbBaseSession* sourceSession = aRun.Source->Session();
  TzbBaseSession* targetSession = aRun.Target->Session();
  if (sourceSession == targetSession && sourceSession->ServerEngine() == targetSession->ServerEngine()) {
    source.SetTimeout(kServerCopyTimeout);
    target.SetTimeout(kServerCopyTimeout);
    const uint64_t blocks = aRun.MaxTransBytes / std::max<uint32_t>(aRun.CompactBlockBytes, 1);
    target.CopyRecordsEx(&source, true, static_cast<int32_t>(std::min<uint64_t>(blocks, INT32_MAX)), false);
  } else {
    CopyBatches(aRun);
  }
  aRun.AutoIncValues.emplace_back(aName, autoInc);
}

void TzbBackupController::CopyBatches(TRun& aRun) {
  TzbTable& source = *aRun.SourceTable;
  TzbTable& target = *aRun.TargetTable;
  TzbDatabase& database = *aRun.Target;
  const int32_t timeout =
      static_cast<int32_t>(std::min<uint64_t>(uint64_t(bcMaxTransSizeMB) * 5000, INT32_MAX));
  source.SetTimeout(timeout);
  target.SetTimeout(timeout);
  const std::vector<IzbCursorDataSet*> tables{&target};
  database.StartTransactionWith(tables, false);
  try {
    zbCheckDatabaseError(source.AbstractCursor()->SetToBegin());
    TzbMemoryStream& buffer = *aRun.Buffer;
    const int32_t recordCount = source.RecordCount();
    uint64_t total = 0;
    uint64_t inTransaction = 0;
    for (bool last = false; !last;) {
      buffer.SetSize(0);
      zbCheckDatabaseError(ReadBatch(source.AbstractCursor(), buffer));
      if (buffer.Size() < 8) zbCheckDatabaseError(zbErr::IncompatibleStream);
      uint32_t header[2];
      std::memcpy(header, buffer.Memory(), sizeof header);
      total += header[1];
      if (header[0] == zbErr::AtEndOfTable) last = true;
      else zbCheckDatabaseError(header[0]);
      std::memset(buffer.Memory(), 0, 4);
      buffer.SetPosition(0);
      zbCheckDatabaseError(target.AbstractCursor()->RecordInsertBatch(&buffer));
      inTransaction += static_cast<uint64_t>(buffer.Size());
      if (inTransaction >= aRun.MaxTransBytes) {
        CommitBatches(database);
        database.StartTransactionWith(tables, false);
        inTransaction = 0;
      }
      if (OnTableProgress && recordCount > 0)
        Progress(static_cast<int32_t>(std::min<uint64_t>(100, total * 100 / static_cast<uint64_t>(recordCount))));
    }
    CommitBatches(database);
  } catch (...) {
    // A target table is never left half filled.
    try {
      database.Rollback();
    } catch (...) {
    }
    for (auto step : {+[](TzbTable& aTable) { aTable.Cancel(); }, +[](TzbTable& aTable) { aTable.Close(); },
                      +[](TzbTable& aTable) { aTable.Database()->Session()->CloseInactiveTables(); }}) {
      try {
        step(target);
      } catch (...) {  // the copy's error is the one reported
      }
    }
    try {
      target.DeleteTable();
    } catch (...) {
      // A source snapshot on the target's engine keeps block images of every
      // table written since it began, and such a table cannot be deleted
      // until the snapshot ends: the run deletes it then.
      const std::string& name = target.TableName();
      aRun.DeleteAfterSnapshot.emplace_back(name.substr(0, name.find(':')), target.Password());
    }
    throw;
  }
}

void TzbBackupController::DeleteHalfFilled(TRun& aRun) {
  while (!aRun.DeleteAfterSnapshot.empty()) {
    const auto [name, password] = aRun.DeleteAfterSnapshot.back();
    aRun.DeleteAfterSnapshot.pop_back();
    aRun.Target->Session()->CloseInactiveTables();
    aRun.Target->DeleteTable(name, password);
  }
}

void TzbBackupController::RestructureTarget(TRun& aRun, TPending& aPending) {
  TzbTable& target = *aRun.TargetTable;
  for (;;) {
    try {
      bcCurrentAction = "Rebuilding Table Indexes...";
      Progress(0);
      TzbTableMapperDescriptor mapper;
      mapper.MapAllTablesAndFieldsByName(*aPending.Original, *aPending.Original, dlaFail);
      CloseAndClear(target);
      // A closed table stays open in the session until told otherwise.
      aRun.Target->Session()->CloseInactiveTables();
      TzbAbstractTaskInfo* task = aRun.Target->RestructureTable(aPending.Name, {}, aPending.Original.get(), &mapper);
      if (task) {
        struct TFree {
          TzbAbstractTaskInfo* Task;
          ~TFree() { TzbAbstractServerObject::FreeObject(Task); }
        } owner{task};
        TzbTaskStatus status;
        for (;;) {
          bool completed = false;
          zbCheckDatabaseError(task->GetStatus(completed, status));
          Progress(status.tsPercentDone);
          if (completed) break;
          Wait(kStatusPollMs);
        }
        zbCheckDatabaseError(status.tsErrorCode);
        Progress(100);
      }
      for (const auto& [table, value] : aPending.AutoIncValues) {
        target.Close();
        target.SetTableName(table);
        target.Open();
        if (target.TableDescriptor()->AutoIncDescriptor()) target.SetAutoIncValue(value);
        target.Close();
      }
      CloseAndClear(target);
      bcCurrentAction.clear();
      return;
    } catch (const EDatabaseError& e) {
      try {
        CloseAndClear(target);
      } catch (...) {
      }
      TzbErrorAction action = eaFail;
      if (OnReportError) OnReportError(this, aPending.Name, e, action);
      switch (action) {
        case eaFail:
          throw;
        case eaAbort:
          zbRaiseAbort();
        case eaTryNext:
          return;
        default:
          break;  // restructure again
      }
    }
  }
}
