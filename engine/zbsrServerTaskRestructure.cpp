#include "engine/zbsrServerTaskRestructure.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdMapperEngineBase.h"
#include "dictionary/zbsdValidationEngine.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransContext.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFile.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileHandling.h"
#include "storage/zbsrFulltextEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"

namespace {

constexpr const char* kInUseText = "Object cannot be opened for exclusive use.";
constexpr const char* kTableNameStream = "$TableName";
// The status is brought up to date every so many records.
constexpr uint32_t kSnapshotEvery = 10;

void ServerTaskRestructureFreeQuietly(TzbAbstractServerObject* aObject) noexcept {
  try {
    TzbAbstractServerObject::FreeObject(aObject);
  } catch (...) {
  }
}

TzbServerDatabase* ServerTaskRestructureDatabaseOf(TzbServerTableCursor* aCursor) {
  return static_cast<TzbServerDatabase*>(aCursor->Database());
}

// A cursor of a node: read-only and exclusive, with the table's password;
// raises the open's error.
TzbServerTableCursor* ServerTaskRestructureOpenCursor(TzbServerDatabase* aDatabase, const std::string& aName,
                                 const std::string& aPassword) {
  TzbAbstractCursor* cursor = nullptr;
  const uint32_t result = aDatabase->sdCursorOpen(cursor, aName, aPassword, false, omReadOnly, smExclusive, false,
                                                  aDatabase->Timeout(), true);
  if (result != 0) throw EzbServerEngineException(result);
  return static_cast<TzbServerTableCursor*>(cursor);
}

// --- Markers -----------------------------------------------------------------

constexpr const char* kMarkerHeader = "zbrestructure 1";
constexpr const char* kMarkerEnd = "end";
// No marker this system writes comes near; a larger one is damaged.
constexpr int64_t kMarkerMaxBytes = 64 * 1024;
constexpr size_t kMarkerMaxExtensions = 256;
constexpr size_t kMarkerMaxExtensionLength = 64;

// What a marker says: the tables' names and their files' extensions (the
// main file's first).
struct TServerTaskRestructureMarkerFacts {
  std::string Source;
  std::string Target;
  std::string Backup;
  std::vector<std::string> Old;
  std::vector<std::string> New;
};

std::string ServerTaskRestructureJoin(const std::vector<std::string>& aParts) {
  std::string text;
  for (const std::string& part : aParts) text += (text.empty() ? "" : ",") + part;
  return text;
}

bool ServerTaskRestructureValidExtension(const std::string& aExtension) {
  return !aExtension.empty() && aExtension.size() <= kMarkerMaxExtensionLength && zbIsPlainName(aExtension);
}

std::string ServerTaskRestructureMarkerText(const TServerTaskRestructureMarkerFacts& aFacts) {
  return std::string(kMarkerHeader) + "\nsource=" + aFacts.Source + "\ntarget=" + aFacts.Target +
         "\nbackup=" + aFacts.Backup + "\nold=" + ServerTaskRestructureJoin(aFacts.Old) +
         "\nnew=" + ServerTaskRestructureJoin(aFacts.New) + "\n" + kMarkerEnd + "\n";
}

// The facts of a marker's text; false for a marker cut short or damaged.
bool ServerTaskRestructureParseMarker(const std::string& aText, TServerTaskRestructureMarkerFacts& aFacts) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < aText.size();) {
    const size_t end = aText.find('\n', start);
    if (end == std::string::npos) return false;
    lines.push_back(aText.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != 7 || lines.front() != kMarkerHeader || lines.back() != kMarkerEnd) return false;
  auto value = [&](size_t aLine, const char* aKey, std::string& aValue) {
    const std::string prefix = std::string(aKey) + "=";
    if (lines[aLine].compare(0, prefix.size(), prefix) != 0) return false;
    aValue = lines[aLine].substr(prefix.size());
    return true;
  };
  auto extensions = [&](size_t aLine, const char* aKey, std::vector<std::string>& aList) {
    std::string text;
    if (!value(aLine, aKey, text)) return false;
    aList.clear();
    for (size_t start = 0; !text.empty() && start <= text.size();) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      aList.push_back(text.substr(start, end - start));
      if (!ServerTaskRestructureValidExtension(aList.back()) || aList.size() > kMarkerMaxExtensions) return false;
      start = end + 1;
    }
    return true;
  };
  TServerTaskRestructureMarkerFacts facts;
  if (!value(1, "source", facts.Source) || !value(2, "target", facts.Target) || !value(3, "backup", facts.Backup) ||
      !extensions(4, "old", facts.Old) || !extensions(5, "new", facts.New))
    return false;
  if (!zbIsRootTableName(facts.Source) || !zbIsRootTableName(facts.Target) ||
      (!facts.Backup.empty() && !zbIsRootTableName(facts.Backup)) || facts.New.empty())
    return false;
  aFacts = std::move(facts);
  return true;
}

std::string ServerTaskRestructureReadAll(int aFd) {
  const int64_t size = zbFileSizeOf(aFd);
  if (size < 0 || size > kMarkerMaxBytes) return {};
  std::string text(static_cast<size_t>(size), '\0');
  text.resize(zbReadAt(aFd, text.data(), text.size(), 0));
  return text;
}

// A marker's facts read from aName; false when it is missing, in use or not
// whole.
bool ServerTaskRestructureReadMarker(const std::string& aName, TServerTaskRestructureMarkerFacts& aFacts) {
  int fd = -1;
  bool whole = false;
  try {
    if (!zbFileExists(aName)) return false;
    fd = zbOpenFile(aName, TzbFileAccess::Read, TzbFileShare::ShareRead, false, false);
    whole = ServerTaskRestructureParseMarker(ServerTaskRestructureReadAll(fd), aFacts);
  } catch (const EOSError&) {
    whole = false;
  }
  if (fd >= 0) zbCloseFd(fd);
  return whole;
}

// Creates aName holding aText, synced: once it returns, the marker survives
// a crash. The descriptor stays open when aKeep gets it.
void ServerTaskRestructureWriteMarker(const std::string& aName, const std::string& aText, int* aKeep = nullptr) {
  // A create syncs the folder: the name is durable, the text once synced.
  const int fd = zbOpenFile(aName, TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  try {
    zbWriteAt(fd, aText.data(), aText.size(), 0);
    zbSyncFile(fd);
  } catch (...) {
    zbCloseFd(fd);
    try {
      zbRemoveFile(aName);
    } catch (...) {
    }
    throw;
  }
  if (aKeep) {
    *aKeep = fd;
  } else {
    zbCloseFdChecked(fd);
  }
}

// The files of the tables a marker names, in its folder.
class TServerTaskRestructureFiles {
 public:
  explicit TServerTaskRestructureFiles(const std::string& aPath) : fPath(aPath) {}
  std::string Name(const std::string& aTable, const std::string& aExtension) const {
    return zbJoinPath(fPath, zbMakeFileName(aTable, aExtension));
  }
  bool Exists(const std::string& aTable, const std::string& aExtension) const {
    return zbFileExists(zbResolveFileNameCase(Name(aTable, aExtension)));
  }
  void Move(const std::string& aFrom, const std::string& aTo, const std::string& aExtension) const {
    zbMoveFile(Name(aFrom, aExtension), Name(aTo, aExtension));
  }
  void Remove(const std::string& aTable, const std::string& aExtension) const {
    if (Exists(aTable, aExtension)) zbDeleteFile(Name(aTable, aExtension));
  }
  // Every file of a table, the main file first (it makes the table exist).
  void RemoveTable(const std::string& aTable, const std::vector<std::string>& aExtensions) const {
    for (const std::string& extension : aExtensions) Remove(aTable, extension);
  }

 private:
  std::string fPath;
};

// The new table a marker file aEntry names when it ends with aSuffix.
bool ServerTaskRestructureMarkerOf(const TzbFolderEntry& aEntry, const std::string& aSuffix, std::string& aTarget) {
  const std::string& name = aEntry.Name;
  if (aEntry.IsFolder || name.size() <= aSuffix.size() ||
      name.compare(name.size() - aSuffix.size(), aSuffix.size(), aSuffix) != 0)
    return false;
  aTarget = name.substr(0, name.size() - aSuffix.size());
  return true;
}

[[noreturn]] void ServerTaskRestructureRaiseUnsettled(const std::string& aWhat) {
  throw EzbServerEngineException(zbErr::CorruptFile, "Corrupt file - other than header. " + aWhat);
}

// The old table's files back under its name from the backup, then the new
// table deleted. A swap is undone only once the new table is whole again.
void ServerTaskRestructureRollBack(const TServerTaskRestructureFiles& aFiles,
                                   const TServerTaskRestructureMarkerFacts& aFacts) {
  const std::string& main = aFacts.Old.front();
  if (aFiles.Exists(aFacts.Backup, main)) {
    if (aFiles.Exists(aFacts.Source, main))
      ServerTaskRestructureRaiseUnsettled("Both " + aFacts.Source + " and its backup " + aFacts.Backup + " exist.");
    aFiles.Move(aFacts.Backup, aFacts.Source, main);
  }
  for (size_t i = 1; i < aFacts.Old.size(); ++i) {
    const std::string& extension = aFacts.Old[i];
    if (!aFiles.Exists(aFacts.Backup, extension)) continue;
    if (aFiles.Exists(aFacts.Source, extension))
      ServerTaskRestructureRaiseUnsettled("Both " + aFacts.Source + "." + extension + " and its backup exist.");
    aFiles.Move(aFacts.Backup, aFacts.Source, extension);
  }
  aFiles.RemoveTable(aFacts.Target, aFacts.New);
}

// The swap completed in the order the task makes it: the old table's files
// to the backup name (the main file first), the new table's to the old name
// (the main file first), the backup deleted.
void ServerTaskRestructureRollForward(const TServerTaskRestructureFiles& aFiles,
                                      const TServerTaskRestructureMarkerFacts& aFacts) {
  const std::string& main = aFacts.New.front();
  const bool newMain = aFiles.Exists(aFacts.Target, main);
  const bool oldMain = aFiles.Exists(aFacts.Source, main);
  const bool backupMain = aFiles.Exists(aFacts.Backup, main);
  if (!newMain && !oldMain) {
    // No new table to complete with: the old one comes back.
    if (backupMain) ServerTaskRestructureRollBack(aFiles, aFacts);
    return;
  }
  auto isOld = [&](const std::string& aExtension) {
    return std::find(aFacts.Old.begin(), aFacts.Old.end(), aExtension) != aFacts.Old.end();
  };
  if (newMain) {
    // The new table never moved: the old one's first.
    if (oldMain) {
      if (backupMain)
        ServerTaskRestructureRaiseUnsettled("Both " + aFacts.Source + " and its backup " + aFacts.Backup + " exist.");
      aFiles.Move(aFacts.Source, aFacts.Backup, main);
    }
    for (size_t i = 1; i < aFacts.Old.size(); ++i) {
      const std::string& extension = aFacts.Old[i];
      if (!aFiles.Exists(aFacts.Source, extension)) continue;
      // A file under the backup name beside the old one belongs to no table.
      aFiles.Remove(aFacts.Backup, extension);
      aFiles.Move(aFacts.Source, aFacts.Backup, extension);
    }
    aFiles.Move(aFacts.Target, aFacts.Source, main);
  }
  for (size_t i = 1; i < aFacts.New.size(); ++i) {
    const std::string& extension = aFacts.New[i];
    if (!aFiles.Exists(aFacts.Target, extension)) continue;
    if (aFiles.Exists(aFacts.Source, extension)) {
      // Not the new table's, which is still to move: the old one's or no
      // table's.
      if (isOld(extension) && !aFiles.Exists(aFacts.Backup, extension)) {
        aFiles.Move(aFacts.Source, aFacts.Backup, extension);
      } else {
        aFiles.Remove(aFacts.Source, extension);
      }
    }
    aFiles.Move(aFacts.Target, aFacts.Source, extension);
  }
  aFiles.RemoveTable(aFacts.Backup, aFacts.Old);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbRestructureMarker

TzbRestructureMarker::TzbRestructureMarker(TzbServerFolder& aFolder, const std::string& aSource,
                                           const std::string& aTarget, std::vector<std::string> aNewExtensions)
    : rmPath(aFolder.Path()), rmSource(aSource), rmTarget(aTarget), rmNewExtensions(std::move(aNewExtensions)) {
  TServerTaskRestructureMarkerFacts facts{rmSource, rmTarget, {}, {}, rmNewExtensions};
  ServerTaskRestructureWriteMarker(zbJoinPath(rmPath, rmTarget + zbRestructureMarkerSuffix),
                                   ServerTaskRestructureMarkerText(facts), &rmFd);
}

TzbRestructureMarker::~TzbRestructureMarker() {
  if (rmFd >= 0) zbCloseFd(rmFd);
}

void TzbRestructureMarker::BeginSwap(const std::string& aBackup, std::vector<std::string> aOldExtensions) {
  rmBackup = aBackup;
  rmOldExtensions = std::move(aOldExtensions);
  TServerTaskRestructureMarkerFacts facts{rmSource, rmTarget, rmBackup, rmOldExtensions, rmNewExtensions};
  ServerTaskRestructureWriteMarker(zbJoinPath(rmPath, rmTarget + zbRestructureSwapSuffix),
                                   ServerTaskRestructureMarkerText(facts));
}

void TzbRestructureMarker::BeginUndo() {
  TServerTaskRestructureMarkerFacts facts{rmSource, rmTarget, rmBackup, rmOldExtensions, rmNewExtensions};
  ServerTaskRestructureWriteMarker(zbJoinPath(rmPath, rmTarget + zbRestructureUndoSuffix),
                                   ServerTaskRestructureMarkerText(facts));
}

void TzbRestructureMarker::Done() noexcept {
  // The marker that starts it all goes last.
  for (const char* suffix : {zbRestructureUndoSuffix, zbRestructureSwapSuffix, zbRestructureMarkerSuffix}) {
    const std::string name = zbJoinPath(rmPath, rmTarget + suffix);
    try {
      if (suffix == zbRestructureMarkerSuffix && rmFd >= 0) zbCloseFd(std::exchange(rmFd, -1));
      if (zbFileExists(name)) zbRemoveFile(name);
    } catch (...) {
      // Found finished by the next start.
    }
  }
}

void zbRecoverRestructures(TzbServerFolder& aFolder) noexcept {
  if (aFolder.InMemOnly() || aFolder.ReadOnly()) return;
  const std::string& path = aFolder.Path();
  std::vector<TzbFolderEntry> entries;
  try {
    entries = zbListFolder(path);
  } catch (...) {
    return;
  }
  const TServerTaskRestructureFiles files(path);
  std::string target;
  for (const TzbFolderEntry& entry : entries) {
    if (!ServerTaskRestructureMarkerOf(entry, zbRestructureMarkerSuffix, target)) continue;
    const std::string marker = zbJoinPath(path, entry.Name);
    const std::string swap = zbJoinPath(path, target + zbRestructureSwapSuffix);
    const std::string undo = zbJoinPath(path, target + zbRestructureUndoSuffix);
    int fd = -1;
    try {
      // A running task holds its marker.
      fd = zbOpenFile(marker, TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, false);
      TServerTaskRestructureMarkerFacts facts;
      TServerTaskRestructureMarkerFacts swapFacts;
      // A swap's marker names the backup and the old table's files.
      auto swapMarker = [&](const std::string& aName) {
        return ServerTaskRestructureReadMarker(aName, swapFacts) && swapFacts.Target == target &&
               !swapFacts.Backup.empty() && !swapFacts.Old.empty() && swapFacts.Old.front() == swapFacts.New.front();
      };
      if (swapMarker(undo)) {
        ServerTaskRestructureRollBack(files, swapFacts);
      } else if (swapMarker(swap)) {
        ServerTaskRestructureRollForward(files, swapFacts);
      } else if (ServerTaskRestructureParseMarker(ServerTaskRestructureReadAll(fd), facts) && facts.Target == target) {
        // The old table was never touched: the new one goes. Should the old
        // one be missing, a marker was lost, and the new table may be all
        // that is left: it stays, and so does its marker.
        if (!files.Exists(facts.Source, facts.New.front()))
          ServerTaskRestructureRaiseUnsettled("Table " + facts.Source + " of the restructure into " + facts.Target +
                                              " is missing.");
        files.RemoveTable(facts.Target, facts.New);
      }
      // A marker cut short before its sync came before the step it announces.
      for (const std::string& name : {undo, swap})
        if (zbFileExists(name)) zbRemoveFile(name);
      zbCloseFd(std::exchange(fd, -1));
      zbRemoveFile(marker);
    } catch (...) {
      // In use, or left for the next start.
    }
    if (fd >= 0) zbCloseFd(fd);
  }
  // A swap or undo marker without its first one belongs to a restructure
  // that ended.
  for (const TzbFolderEntry& entry : entries) {
    for (const char* suffix : {zbRestructureSwapSuffix, zbRestructureUndoSuffix}) {
      if (!ServerTaskRestructureMarkerOf(entry, suffix, target)) continue;
      try {
        if (!zbFileExists(zbJoinPath(path, target + zbRestructureMarkerSuffix)))
          zbRemoveFile(zbJoinPath(path, entry.Name));
      } catch (...) {
      }
    }
  }
}

std::vector<std::string> zbTablesInRestructure(const TzbServerFolder& aFolder,
                                               const std::vector<TzbFolderEntry>& aEntries) {
  std::vector<std::string> names;
  std::string target;
  for (const TzbFolderEntry& entry : aEntries) {
    if (!ServerTaskRestructureMarkerOf(entry, zbRestructureMarkerSuffix, target)) continue;
    names.push_back(target);
    TServerTaskRestructureMarkerFacts facts;
    if (ServerTaskRestructureReadMarker(zbJoinPath(aFolder.Path(), target + zbRestructureSwapSuffix), facts) &&
        !facts.Backup.empty())
      names.push_back(facts.Backup);
  }
  return names;
}

bool zbHasRestructureMarker(const TzbServerFolder& aFolder, const std::string& aTable) {
  for (const char* suffix : {zbRestructureMarkerSuffix, zbRestructureSwapSuffix, zbRestructureUndoSuffix})
    if (zbFileExists(zbJoinPath(aFolder.Path(), aTable + suffix))) return true;
  return false;
}

std::vector<std::string> zbTableFileExtensions(const TzbServerFolder& aFolder, const TzbDataDictionary& aDictionary) {
  std::vector<std::string> extensions{aFolder.ServerEngine()->TableExtension()};
  if (const TzbFilesDescriptor* files = aDictionary.FilesDescriptor())
    for (int32_t i = 1; i < files->FileCount(); ++i) extensions.push_back(files->FileDescriptor(i)->Extension());
  return extensions;
}

// ---------------------------------------------------------------------------
// TzbServerRestructureNode

TzbServerRestructureNode::TzbServerRestructureNode(TzbServerRestructureContainer* aOwner,
                                                   TzbServerTableCursor* aSourceCursor,
                                                   TzbServerTableCursor* aTargetCursor,
                                                   const TzbBaseRecordMapperDescriptor* aMapperDesc)
    : srnOwner(aOwner), srnSourceCursor(aSourceCursor), srnTargetCursor(aTargetCursor), srnMapperDesc(aMapperDesc) {
  if (srnMapperDesc) {
    const uint32_t result = srnSourceCursor->sbcGetRecordCount(rcoTotalRecordCount, srnRecordCount, false);
    if (result != 0) throw EzbServerEngineException(result);
  }
}

TzbServerRestructureNode::~TzbServerRestructureNode() {
  srnRecordMapper.reset();
  ServerTaskRestructureFreeQuietly(std::exchange(srnTargetCursor, nullptr));
  ServerTaskRestructureFreeQuietly(std::exchange(srnSourceCursor, nullptr));
}

void TzbServerRestructureNode::ReleaseCursors() noexcept {
  srnTargetCursor = nullptr;
  srnSourceCursor = nullptr;
}

TzbIteratorResult TzbServerRestructureNode::RecordStep(void* aCookie, uint8_t* aRecord) {
  return static_cast<TzbServerRestructureNode*>(aCookie)->CopyRecord(aRecord) ? irContinue : irStop;
}

bool TzbServerRestructureNode::CopyRecord(const uint8_t* aRecord) {
  ++srnRecordsRead;
  TzbServerBaseTable* target = srnTargetCursor->Table();
  uint8_t* record = srnTargetRecord.data();
  // The mapper fills a record whose fields are all null.
  target->FieldsDescriptor()->InitRecord(record);
  srnError = srnRecordMapper->MapRecord(aRecord, record);
  if (srnError == 0) {
    if (TzbValidationsHandler* validations = srnTargetCursor->ValidationsHandler()) {
      try {
        validations->ValidateRecord(nullptr, record);
      } catch (...) {
        srnError = srnTargetCursor->asoConvertException(std::current_exception());
      }
    }
  }
  if (srnError == 0) {
    TzbServerTransaction* trans = srnTargetCursor->ActiveTrans();
    target->sbtInitRecRev(record);
    int64_t refNr = 0;
    target->RecordEngine()->AddRecord(trans, refNr, record);
    if (srnBulkBuilder) srnError = srnBulkBuilder->InsertKey(&refNr, record, trans);
    if (srnError == 0 && srnTargetCursor->stcFulltextEngine)
      srnError = srnTargetCursor->stcFulltextEngine->UpdateIndex(trans, nullptr, 0, record, refNr);
  }
  if (srnError == 0 && zbRestructureRecordHook) zbRestructureRecordHook(srnRecordsRead);
  if (srnError == 0 && srnRecordsRead % kSnapshotEvery == 0 &&
      srnOwner->MakeSnapshot(srnRecordsRead, srnRecordsWritten, 0))
    srnError = zbErr::UpdateAborted;
  return srnError == 0;
}

uint32_t TzbServerRestructureNode::CopyInTransaction() {
  bool locked = false;
  std::unique_ptr<TzbBaseBulkBuilder> bulkBuilder;
  uint32_t error = 0;
  try {
    error = srnTargetCursor->sbcBeginContentLock(true, false);
    locked = error == 0;
    if (error == 0) error = srnTargetCursor->stcCreateBulkBuilder(bulkBuilder);
    srnBulkBuilder = bulkBuilder.get();
    if (error == 0) {
      srnRecordMapper->BeforeFirstRecord();
      error = srnSourceCursor->sbcSetToBegin();
    }
    if (error == 0) {
      srnSourceRecord.assign(static_cast<size_t>(srnSourceCursor->Table()->FieldsDescriptor()->RecordLength()), 0);
      srnTargetRecord.assign(static_cast<size_t>(srnTargetCursor->Table()->FieldsDescriptor()->RecordLength()), 0);
      srnBuffer = srnSourceRecord.data();
      srnError = 0;
      try {
        error = srnSourceCursor->sbcIterate(&srnBuffer, nullptr, &RecordStep, false, this);
        if (error == 0) error = srnError;
      } catch (...) {
        error = srnError != 0 ? srnError : srnTargetCursor->asoConvertException(std::current_exception());
      }
      if (error == zbErr::AtEndOfTable) error = 0;
    }
    if (error == 0 && srnBulkBuilder) {
      try {
        error = srnBulkBuilder->Finalize(srnTargetCursor->ActiveTrans());
      } catch (...) {
        error = srnTargetCursor->asoConvertException(std::current_exception());
      }
    }
    if (error == 0) srnRecordMapper->BeforeCommit();
  } catch (...) {
    error = srnTargetCursor->asoConvertException(std::current_exception());
  }
  srnBulkBuilder = nullptr;
  srnBuffer = nullptr;
  bulkBuilder.reset();
  // The commit ends the transaction's links; the cursor lets go first.
  if (locked) srnTargetCursor->sbcEndContentLock();
  return error;
}

uint32_t TzbServerRestructureNode::Execute() {
  if (!srnMapperDesc) return 0;
  srnError = 0;
  srnRecordsRead = 0;
  srnRecordsWritten = 0;
  srnTransactionStarted = false;
  uint32_t error = 0;
  try {
    error = srnSourceCursor->sbcSwitchToIndex(std::string(), -1, false);
    if (error == 0)
      srnRecordMapper = TzbBaseRecordMapperEngine::CreateFor(srnMapperDesc, srnSourceCursor, srnTargetCursor);
  } catch (...) {
    error = srnTargetCursor->asoConvertException(std::current_exception());
  }
  if (error == 0 && srnRecordMapper) {
    // The context's own start: no session lock is taken on this thread.
    TzbServerTransContext* context = srnTargetCursor->TransContext();
    error = context ? context->stcTransactionStart(false, false, false, false, false)
                    : EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress, std::string());
    srnTransactionStarted = error == 0;
    if (error == 0) error = CopyInTransaction();
    if (error == 0) {
      error = context->stcTransactionCommit();
      if (error == 0) {
        srnTransactionStarted = false;
        srnRecordsWritten = srnRecordsRead;
      }
    }
    if (srnTransactionStarted) {
      // The error keeps its message: the rollback may leave one of its own.
      TzbKeepLastConvertedException keep;
      try {
        context->stcTransactionRollback();
      } catch (...) {
      }
      srnTransactionStarted = false;
    }
  }
  if (error == 0) {
    // Every record must have arrived.
    uint32_t sourceCount = 0;
    uint32_t targetCount = 0;
    error = srnSourceCursor->sbcGetRecordCount(rcoTotalRecordCount, sourceCount, false);
    if (error == 0) error = srnTargetCursor->sbcGetRecordCount(rcoTotalRecordCount, targetCount, false);
    if (error == 0 && sourceCount != targetCount)
      error = EzbBaseException::zbSetMessage(
          zbErr::CorruptFile, "Corrupt file - other than header. Table %s holds %d records, its copy %d.",
          {srnOwner->SourceName(), static_cast<int64_t>(sourceCount), static_cast<int64_t>(targetCount)});
  }
  if (srnOwner->MakeSnapshot(srnRecordsRead, srnRecordsWritten, 0) && error == 0)
    error = zbErr::UpdateAborted;
  srnRecordMapper.reset();
  return error;
}

// ---------------------------------------------------------------------------
// TzbServerRestructureContainer

TzbServerRestructureContainer::TzbServerRestructureContainer(
    TzbServerTableCursor* aSourceCursor, TzbServerTableCursor* aTargetCursor,
    std::unique_ptr<TzbBaseTableMapperDescriptor> aMapperDesc)
    : srcMapperDesc(std::move(aMapperDesc)) {
  if (!srcMapperDesc || !aSourceCursor || !aTargetCursor)
    throw EzbServerEngineException(zbErr::InvalidParameter, "Invalid parameter.");
  srcSourceDatabase = ServerTaskRestructureDatabaseOf(aSourceCursor);
  srcTargetDatabase = ServerTaskRestructureDatabaseOf(aTargetCursor);
  TzbServerRootTable* sourceRoot = aSourceCursor->Table()->Root();
  TzbServerRootTable* targetRoot = aTargetCursor->Table()->Root();
  srcPassword = sourceRoot->GetExtractPassword();
  srcSourceName = sourceRoot->NameInScope();
  srcTargetName = targetRoot->NameInScope();
  srcNodes.push_back(std::make_unique<TzbServerRestructureNode>(this, aSourceCursor, aTargetCursor,
                                                                srcMapperDesc->RecordMapper()));
  try {
    // The copy may be far larger than the cache: its commits write through.
    TzbBaseFile* mainFile = targetRoot->MainFile();
    if (mainFile && (mainFile->fiAttributes & (zbfaTemporary | zbfaMemTable)) == 0) {
      for (const auto& file : targetRoot->Files())
        if (file) file->fiAttributes |= zbfaTransWriteThrough;
    }
    // The new table of a swap is this task's alone until the swap frees it
    // and opens it anew under the old name: another session's snapshot must
    // keep no images of it, or it could be neither renamed nor deleted.
    if (srcSourceDatabase == srcTargetDatabase)
      for (const auto& file : targetRoot->Files())
        if (file) file->fiAttributes |= zbfaPrivate;
    AddNodes(*srcMapperDesc, std::string());
  } catch (...) {
    // The root cursors (and with them the databases) stay the caller's.
    srcNodes.front()->ReleaseCursors();
    throw;
  }
  srcOwnsDatabases = true;
}

void TzbServerRestructureContainer::AddNodes(const TzbBaseTableMapperDescriptor& aMapping, const std::string& aPath) {
  for (int32_t i = 0; i < aMapping.TableCount(); ++i) {
    const TzbBaseTableMapperDescriptor& child = *aMapping.TableDescriptor(i);
    const std::string path = aPath + ":" + child.Name();
    const std::string mapTo = child.MapTo().empty() ? std::string(".") : child.MapTo();
    // "." and ".." are resolved by the table names themselves.
    const std::string targetName =
        mapTo.front() == '.' ? srcTargetName + path + ":" + mapTo : srcTargetName + ":" + mapTo;
    TzbServerTableCursor* source = ServerTaskRestructureOpenCursor(srcSourceDatabase, srcSourceName + path, srcPassword);
    TzbServerTableCursor* target = nullptr;
    try {
      target = ServerTaskRestructureOpenCursor(srcTargetDatabase, targetName, srcPassword);
      srcNodes.push_back(std::make_unique<TzbServerRestructureNode>(this, source, target, child.RecordMapper()));
    } catch (...) {
      ServerTaskRestructureFreeQuietly(target);
      ServerTaskRestructureFreeQuietly(source);
      throw;
    }
    AddNodes(child, path);
  }
}

TzbServerRestructureContainer::~TzbServerRestructureContainer() {
  if (!srcExecuted && srcOwnsDatabases) {
    // Never ran (its thread could not start): the new table of a
    // restructure or pack goes again, as after any failure.
    try {
      Finish(zbErr::UpdateAborted);
    } catch (...) {
    }
  }
  srcNodes.clear();
  FreeDatabases();
}

void TzbServerRestructureContainer::FreeDatabases() noexcept {
  if (!srcOwnsDatabases) return;
  srcOwnsDatabases = false;
  if (srcTargetDatabase != srcSourceDatabase) ServerTaskRestructureFreeQuietly(srcTargetDatabase);
  ServerTaskRestructureFreeQuietly(srcSourceDatabase);
  srcTargetDatabase = nullptr;
  srcSourceDatabase = nullptr;
}

uint32_t TzbServerRestructureContainer::GetRecordCount() const noexcept {
  uint32_t total = 0;
  for (const auto& node : srcNodes) total += node->RecordCount();
  return total;
}

TzbAbstractSession* TzbServerRestructureContainer::GetSession() const { return srcSourceDatabase->Session(); }

bool TzbServerRestructureContainer::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten,
                                                 uint32_t aErrorCode) {
  srcCurrentRecordsRead = static_cast<uint32_t>(srcBaseRecordsRead) + aRecordsRead;
  srcCurrentRecordsWritten = static_cast<uint32_t>(srcBaseRecordsWritten) + aRecordsWritten;
  return srcOwner && srcOwner->MakeSnapshot(srcCurrentRecordsRead, srcCurrentRecordsWritten, aErrorCode);
}

uint32_t TzbServerRestructureContainer::ConvertException() {
  if (srcOwner) return srcOwner->asoConvertException(std::current_exception());
  if (srcSourceDatabase) return srcSourceDatabase->asoConvertException(std::current_exception());
  return zbConvertException(std::current_exception());
}

uint32_t TzbServerRestructureContainer::CopyNamedStreams() {
  try {
    TzbServerTableCursor* source = srcNodes.front()->SourceCursor();
    TzbServerTableCursor* target = srcNodes.front()->TargetCursor();
    TStringList names;
    uint32_t result = source->sbcTableStreamGetList(names, true);
    for (int i = 0; result == 0 && i < names.Count(); ++i) {
      const std::string& name = names.Strings(i);
      // The dictionary and the name are the new table's own.
      if (zbSameTextAscii(name, "DICT") || zbSameTextAscii(name, kTableNameStream)) continue;
      TzbMemoryStream stream;
      result = source->sbcTableStreamRead(name, &stream, true);
      if (result != 0) break;
      stream.SetPosition(0);
      result = target->sbcTableStreamWrite(name, &stream, true);
    }
    if (result == 0 && srcSourceDatabase == srcTargetDatabase) {
      // The new table gets the old name by moving its files alone: its name
      // stream says that name already, so the swap writes nothing.
      TzbMemoryStream stream;
      {
        TzbWriter writer(stream);
        writer.WriteString(srcSourceName);
      }
      stream.SetPosition(0);
      result = target->sbcTableStreamWrite(kTableNameStream, &stream, true);
    }
    return result;
  } catch (...) {
    return ConvertException();
  }
}

uint32_t TzbServerRestructureContainer::Finish(uint32_t aResult) {
  uint32_t result = aResult;
  try {
    if (srcSourceDatabase == srcTargetDatabase) {
      TzbServerFolder* folder = srcSourceDatabase->Folder();
      // No other session may open the tables between the steps.
      TzbTablesPadlockHold hold(folder->sfTablesPadlock);
      const bool persistent =
          srcNodes.empty() || srcNodes.front()->TargetCursor()->Table()->Root()->TableScope() == tsPersistent;
      // The files the old table's dictionary names, for the swap's marker.
      std::vector<std::string> oldExtensions;
      if (srcMarker && !srcNodes.empty())
        oldExtensions = zbTableFileExtensions(*folder, *srcNodes.front()->SourceCursor()->Table()->Root()->Dictionary());
      // Every cursor closed: the tables can be renamed and deleted.
      srcNodes.clear();
      TzbServerDatabase* database = srcSourceDatabase;
      // Whether nobody but this task uses the open table aName (its cursors
      // are asked to close); a table that is not open is only files.
      auto unused = [&](const std::string& aName) {
        const auto it = folder->sfTables.find(aName);
        if (it == folder->sfTables.end()) return true;
        TzbServerRootTable* table = it->second;
        table->sbtLockIsInactive.fetch_add(1);
        bool inactive;
        try {
          inactive = table->srtIsInactive(false, true, 1);
        } catch (...) {
          table->sbtLockIsInactive.fetch_sub(1);
          throw;
        }
        return table->sbtLockIsInactive.fetch_sub(1) == 1 && inactive;
      };
      // Whether aName went.
      auto deleteQuietly = [&](const std::string& aName) {
        // The error that got here keeps its message.
        TzbKeepLastConvertedException keep;
        try {
          return database->sdTableDelete(aName, srcPassword) == 0;
        } catch (...) {
          return false;
        }
      };
      // The markers go once the tables are settled; a new table another
      // session still holds stays as an ordinary table. A backup that would
      // not go keeps them: it stays unlisted, and the folder's next start
      // removes it.
      auto settled = [&](bool aSettled) {
        if (srcMarker && aSettled) srcMarker->Done();
      };
      if (result != 0) {
        deleteQuietly(srcTargetName);
        settled(true);
      } else if (folder->InMemOnly() || !persistent) {
        // Nothing on disk to protect: no backup name.
        result = database->sdTableDelete(srcSourceName, srcPassword);
        if (result == 0) result = database->sdTableRename(srcTargetName, srcSourceName, srcPassword);
      } else {
        // Every step that can fail comes before the old table moves, and the
        // renames only move files: nothing reopens the old table under its
        // backup name, so it can always move back.
        if (zbRestructureSwapHook) zbRestructureSwapHook(1, srcTargetName);
        std::string backupName;
        if (!unused(srcTargetName)) {
          result = EzbBaseException::zbSetMessage(zbErr::CannotOpenExclusive, kInUseText);
        } else {
          result = folder->sfTableMakeUniqueName(srcSourceName + "_Backup", backupName);
          // From here on a crash completes the swap at the folder's start.
          if (result == 0 && srcMarker) {
            try {
              srcMarker->BeginSwap(backupName, oldExtensions);
            } catch (...) {
              result = ConvertException();
            }
          }
          if (result == 0) result = database->sdTableRename(srcSourceName, backupName, srcPassword, false);
        }
        // The name of a file of aTable exists.
        auto exists = [&](const std::string& aTable) {
          return zbFileExists(zbResolveFileNameCase(
              zbJoinPath(folder->Path(), zbMakeFileName(aTable, folder->ServerEngine()->TableExtension()))));
        };
        if (result != 0) {
          // The old table never moved (a failed move moves back).
          deleteQuietly(srcTargetName);
          settled(true);
        } else {
          if (zbRestructureSwapHook) zbRestructureSwapHook(2, backupName);
          result = database->sdTableRename(srcTargetName, srcSourceName, srcPassword, false);
          if (result == zbErr::TableIsOpen)
            result = EzbBaseException::zbSetMessage(zbErr::CannotOpenExclusive, kInUseText);
          if (result != 0) {
            bool undone = false;
            {
              TzbKeepLastConvertedException keep;
              try {
                // A crash from here on puts the old table back too.
                if (srcMarker && exists(srcTargetName) && !exists(srcSourceName)) srcMarker->BeginUndo();
              } catch (...) {
              }
              try {
                database->sdTableRename(backupName, srcSourceName, srcPassword, false);
                undone = exists(srcSourceName) && !exists(backupName);
              } catch (...) {
              }
            }
            deleteQuietly(srcTargetName);
            // Else the folder's next start completes what is left.
            settled(undone);
          } else {
            settled(deleteQuietly(backupName));
          }
        }
      }
    } else {
      // A backup keeps its copy, also after an error.
      while (!srcNodes.empty()) srcNodes.pop_back();
      if (TzbServerFolder* folder = srcTargetDatabase->Folder()) {
        TzbKeepLastConvertedException keep;
        folder->sfCloseInactiveTables();
      }
    }
  } catch (...) {
    const uint32_t converted = ConvertException();
    if (result == 0) result = converted;
  }
  srcNodes.clear();
  FreeDatabases();
  return result;
}

uint32_t TzbServerRestructureContainer::Execute() {
  if (srcExecuted) return 0;
  srcExecuted = true;
  uint32_t result = 0;
  TzbServerTransContext* snapshot = nullptr;
  if (srcReadsSnapshot) {
    // The context's own start: no session lock is taken on this thread.
    auto* context = dynamic_cast<TzbServerTransContext*>(srcSourceDatabase->TransContext());
    try {
      result = context ? context->stcTransactionStart(false, true, true, false, false)
                       : EzbBaseException::zbSetMessage(zbErr::NoTransactionInProgress, std::string());
    } catch (...) {
      result = ConvertException();
    }
    if (result == 0) snapshot = context;
  }
  if (result == 0) result = CopyNamedStreams();
  if (result == 0) {
    try {
      for (const auto& node : srcNodes) {
        result = node->Execute();
        if (result != 0) break;
        srcBaseRecordsRead = static_cast<int32_t>(srcCurrentRecordsRead);
        srcBaseRecordsWritten = static_cast<int32_t>(srcCurrentRecordsWritten);
      }
    } catch (...) {
      result = ConvertException();
    }
  }
  if (snapshot) {
    // The snapshot only read; the error that got here keeps its message.
    TzbKeepLastConvertedException keep;
    try {
      snapshot->stcTransactionRollback();
    } catch (...) {
    }
  }
  result = Finish(result);
  MakeSnapshot(0, 0, result);
  return result;
}

// ---------------------------------------------------------------------------
// TzbServerRestructureTaskInfo

TzbServerRestructureTaskInfo::TzbServerRestructureTaskInfo(std::unique_ptr<TzbServerRestructureContainer> aContainer)
    : TzbServerTaskInfo(aContainer->GetSession(), aContainer->GetRecordCount(), zbThreadPriorityNormal),
      rtiContainer(std::move(aContainer)) {
  rtiContainer->SetOwner(this);
}

TzbServerRestructureTaskInfo::~TzbServerRestructureTaskInfo() {
  // The container's clean-up converts its errors without this task.
  rtiContainer->SetOwner(nullptr);
  rtiContainer.reset();
}

uint32_t TzbServerRestructureTaskInfo::Execute() {
  stiBeginExecute();
  uint32_t result;
  try {
    result = rtiContainer->Execute();
  } catch (...) {
    result = asoConvertException(std::current_exception());
    MakeSnapshot(0, 0, result);
  }
  stiEndExecute();
  return result;
}
