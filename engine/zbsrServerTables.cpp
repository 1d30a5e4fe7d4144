#include "engine/zbsrServerTables.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTableLockContainer.h"
#include "foundation/zbllExceptionData.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbFile.h"
#include "storage/zbsrAutoIncEngineBase.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrEncryptionEngineBase.h"
#include "storage/zbsrFulltextEngineBase.h"
#include "storage/zbsrIndexEngineBase.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrStreamEngineBase.h"

namespace {

// A password key kept for a rollback, wiped when no longer needed.
struct TSavedKey {
  explicit TSavedKey(std::string aKey) : Key(std::move(aKey)) {}
  ~TSavedKey() { std::fill(Key.begin(), Key.end(), '\0'); }
  std::string Key;
};

// The dictionary form this engine writes.
constexpr int32_t kDictionaryVersion = 41201;
// The version stamped into a new file before its header is laid out.
constexpr int32_t kNewFileVersion = 30000;
constexpr const char* kDefaultEncryptionEngine = "zb1xDefault";
constexpr const char* kTableNameStream = "$TableName";

thread_local bool tOpensTableForRecovery = false;

// An auto-increment field numbers rows through the table's auto-increment
// descriptor: a table (or nested table) that has the field but was described
// without one gets the default descriptor.
void ServerTablesAddAutoIncDescriptors(TzbBaseTableDescriptor& aTable) {
  int32_t field = -1;
  if (!aTable.AutoIncDescriptor() && aTable.FieldsDescriptor() && aTable.FieldsDescriptor()->HasAutoIncField(field))
    aTable.AddAutoIncDescriptor();
  if (TzbTablesDescriptor* tables = aTable.TablesDescriptor())
    for (int32_t i = 0; i < tables->TableCount(); ++i) ServerTablesAddAutoIncDescriptors(*tables->TableDescriptor(i));
}

std::atomic<int64_t> gUnnamedTableCounter{0};

std::string UnnamedTableName(const void* aTable) {
  return " UnnamedTable_" + std::to_string(reinterpret_cast<uintptr_t>(aTable)) + "_" +
         std::to_string(gUnnamedTableCounter.fetch_add(1) + 1);
}

bool SameNameIgnoringCase(const std::string& aLeft, const std::string& aRight) {
  return !TzbTableNameLess{}(aLeft, aRight) && !TzbTableNameLess{}(aRight, aLeft);
}

const char* ScopeName(TzbTableScope aScope) {
  switch (aScope) {
    case tsPersistent: return "tsPersistent";
    case tsTempGlobal: return "tsTempGlobal";
    case tsTempDatabase: return "tsTempDatabase";
    case tsTempUnnamed: return "tsTempUnnamed";
  }
  return "";
}

const char* OpenModeName(TzbOpenMode aMode) {
  switch (aMode) {
    case omReadOnly: return "omReadOnly";
    case omWriteOnly: return "omWriteOnly";
    case omReadWrite: return "omReadWrite";
  }
  return "";
}

std::string Quoted(const std::string& aText) { return "\"" + aText + "\""; }

// The file name without folder and extension.
std::string BaseNameOf(const std::string& aFileName) {
  const size_t slash = aFileName.find_last_of('/');
  std::string name = slash == std::string::npos ? aFileName : aFileName.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

TzbBlockSignature SignatureOf(const std::string& aText) {
  TzbBlockSignature signature{};
  std::memcpy(signature.data(), aText.data(), std::min<size_t>(aText.size(), signature.size()));
  return signature;
}

bool HasPassword(const std::vector<std::string>& aPasswords) {
  for (const std::string& password : aPasswords)
    if (!password.empty()) return true;
  return false;
}

TzbServerEngine* EngineOf(TzbExtendableServerObject* aParent) {
  if (!aParent) return nullptr;
  if (aParent->InheritsFrom(TzbServerFolder::StaticClass()))
    return static_cast<TzbServerFolder*>(aParent)->ServerEngine();
  return static_cast<TzbServerEngine*>(aParent->GetServerEngine());
}

// Every granted link on aTable goes, with the shared link an upgrade
// shadows in an outer level: nothing may point to a table that is freed.
void FreeGrantedTransLinks(TzbServerRootTable& aTable) {
  TzbPadlockHold guard(aTable.srtTransLinksPadlock);
  while (TzbServerTransactionLevelTableLink* link = aTable.srtTransLinksGrantedHead) {
    TzbServerTransactionLevelTableLink* shadowed = link->ttlConvertFrom;
    delete link;
    delete shadowed;
  }
}

}  // namespace

const char* zbShareModeName(TzbShareMode aMode) noexcept {
  switch (aMode) {
    case smExclusive: return "smExclusive";
    case smShared: return "smShared";
    case smShareRead: return "smShareRead";
  }
  return "";
}

bool zbThreadOpensTableForRecovery() noexcept { return tOpensTableForRecovery; }
void zbSetThreadOpensTableForRecovery(bool aValue) noexcept { tOpensTableForRecovery = aValue; }

// ---------------------------------------------------------------------------
// TzbServerBaseTable

TzbServerBaseTable::TzbServerBaseTable(TzbExtendableServerObject* aParent, const std::string& aName,
                                       TzbBaseTableDescriptor* aTableDescriptor)
    : TzbLockedOptionsExtendableServerObject(aParent),
      sbtNameInScope(aName),
      sbtLocks(std::make_unique<TzbTableLockContainer>()),
      sbtServerEngine(EngineOf(aParent)) {
  if (aParent && aParent->InheritsFrom(TzbServerBaseTable::StaticClass())) {
    sbtParent = static_cast<TzbServerBaseTable*>(aParent);
    sbtRoot = sbtParent->sbtRoot;
  }
  if (aTableDescriptor) {
    sbtTableDescriptor = aTableDescriptor;
    sbtFieldsDescriptor = aTableDescriptor->FieldsDescriptor();
  }
  if (sbtServerEngine) {
    sbtServerEngine->seTableCount.fetch_add(1);
    sbtLockedIncDone = true;
  }
}

TzbServerBaseTable::~TzbServerBaseTable() {
  assert(sbtLockIsInactive.load() == 0);
  sbtFreeCursors();
  sbtFreeChildren();
  sbtFreeEngines();
  sbtFreeBlockAccess();
  if (sbtLockedIncDone) sbtServerEngine->seTableCount.fetch_sub(1);
}

std::string TzbServerBaseTable::FullName() {
  return sbtParent ? sbtParent->FullName() + ":" + sbtNameInScope : sbtNameInScope;
}

TzbBaseServerEngine* TzbServerBaseTable::GetServerEngine() {
  return sbtRoot ? sbtRoot->GetServerEngine() : sbtServerEngine;
}

uint32_t TzbServerBaseTable::GetChild(const std::string& aChildName, TzbServerBaseTable*& aTable) {
  aTable = nullptr;
  TzbServerBaseTable* table = this;
  std::string rest = aChildName;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string head = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (head == ".") continue;
    if (head == "..") {
      if (!table->sbtParent)
        return EzbBaseException::zbSetMessage(zbErr::TableDoesNotExist,
                                              "<[!Org!]> No parent for table " + Quoted(table->sbtRoot->FullName()));
      table = table->sbtParent;
      continue;
    }
    const auto found = table->sbtChildNames.find(head);
    if (found == table->sbtChildNames.end())
      return EzbBaseException::zbSetMessage(
          zbErr::TableDoesNotExist,
          "<[!Org!]> No child table called " + Quoted(head) + " in table " + Quoted(table->FullName()));
    table = found->second;
  }
  aTable = table;
  return 0;
}

void TzbServerBaseTable::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbLockedOptionsExtendableServerObject::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddString("FullName", FullName());
  if (sbtParent) aContainer->AddObject("Root", sbtRoot, 0);
  {
    TzbPadlockHold guard(sbtCursorsPadlock);
    aContainer->AddString("OpenCursors", sbtCursorCount == 0 ? "None" : sbtCursorCount == 1 ? "One" : "Multiple");
    if (aIncludeChildren) {
      TzbIntf<IzbExceptionDataContainer> cursors = aContainer->AddContainer("Cursors");
      int index = 0;
      for (TzbServerTableCursor* c = sbtCursorsHead; c; c = c->stcTableNext)
        cursors->AddObject("[" + std::to_string(index++) + "]", c, 0);
    }
    TzbIntf<IzbExceptionDataContainer> locks = aContainer->AddContainer("Locks");
    sbtLocks->GetExceptionData(locks.Get());
  }
  if (aIncludeChildren) {
    TzbIntf<IzbExceptionDataContainer> children = aContainer->AddContainer("Children");
    int index = 0;
    for (const auto& child : sbtChilds) children->AddObject("[" + std::to_string(index++) + "]", child.get(), 0);
  }
}

HRESULT TzbServerBaseTable::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                              const TGUID& aInterfaceID, void** aInterface) {
  const size_t dot = aName.find('.');
  const std::string head = aName.substr(0, dot);
  std::string rest = dot == std::string::npos ? std::string() : aName.substr(dot + 1);
  if (rest.empty()) rest = "<Self>";
  if (zbSameTextAscii(head, "<Table>")) return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (zbSameTextAscii(head, "<Root>") && sbtRoot)
    return sbtRoot->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TzbLockedOptionsExtendableServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

TzbBlockAccessList TzbServerBaseTable::BlockAccessList() const {
  TzbBlockAccessList list;
  list.reserve(sbtBlockAccess.size());
  for (const auto& access : sbtBlockAccess) list.push_back(access.get());
  return list;
}

TzbLSN TzbServerBaseTable::sbtCurrentLSN(TzbBaseTransaction* aTrans) {
  TzbInternalReadWritePortal& portal = sbtRoot->ContentPortal();
  portal.BeginRead();
  struct TLeave {
    TzbInternalReadWritePortal& Portal;
    ~TLeave() { Portal.EndRead(); }
  } leave{portal};
  return sbtBlockAccess.at(0)->baGetCurrentLSN(aTrans);
}

TzbServerTableStats TzbServerBaseTable::sbtGetStats(TzbBaseTransaction* aTrans) {
  TzbServerTableStats stats;
  {
    std::unique_ptr<TzbBaseFileHeaderAccess> header(sbtBlockAccess.at(0)->HeaderAccess(aTrans, false));
    stats.stsUsedBlocks = header->UsedBlocks();
    stats.stsAvailableBlocks = header->AvailableBlocks();
    std::memcpy(&stats.stsHeaderSignature, header->Header, sizeof(stats.stsHeaderSignature));
  }
  TzbBaseFile* mainFile = sbtRoot->MainFile();
  stats.stsMainFileName = mainFile->FileName();
  stats.stsMainFileSize = mainFile->FileSize();
  stats.stsFileVersion = static_cast<uint32_t>(mainFile->fiZorbeVersion);
  {
    TzbPadlockHold guard(sbtCursorsPadlock);
    std::set<TzbAbstractDatabase*> databases;
    std::set<TzbAbstractSession*> sessions;
    for (TzbServerTableCursor* c = sbtCursorsHead; c; c = c->stcTableNext) {
      ++stats.stsOpenCursors;
      if (TzbAbstractDatabase* database = c->Database(); database && databases.insert(database).second)
        sessions.insert(database->Session());
    }
    stats.stsOpenByDatabases = static_cast<uint32_t>(databases.size());
    sessions.erase(nullptr);
    stats.stsOpenBySessions = static_cast<uint32_t>(sessions.size());
  }
  const uint32_t result = sbtRoot->StreamEngine()->GetNamedStreamCount(aTrans, stats.stsNamedStreamCount);
  if (result != 0) throw EzbServerEngineException(result);
  return stats;
}

void TzbServerBaseTable::sbtSetDescriptors(TzbBaseTableDescriptor* aTableDescriptor) {
  sbtTableDescriptor = aTableDescriptor;
  sbtFieldsDescriptor = aTableDescriptor->FieldsDescriptor();
  sbtRecordAllocator = zbGetMemoryPool(sbtFieldsDescriptor->RecordLength() + 8);
  sbtBlobFields.clear();
  sbtHasBlobFields = sbtFieldsDescriptor->HasBlobFields(&sbtBlobFields);
  if (!sbtFieldsDescriptor->HasAutoIncField(sbtAutoIncField)) sbtAutoIncField = -1;
  if (!sbtFieldsDescriptor->HasRecRevField(sbtRecRevField)) sbtRecRevField = -1;
}

void TzbServerBaseTable::sbtCreateBlockAccess() {
  const std::vector<std::unique_ptr<TzbBaseFile>>& files = sbtRoot->Files();
  // A child's blocks carry its descriptor's identifier; the root's own
  // accesses are the main ones.
  const int32_t id = sbtParent ? sbtTableDescriptor->ID() : 0;
  const std::string fullName = FullName();
  for (size_t i = sbtBlockAccess.size(); i < files.size(); ++i) {
    TzbBlockAccess* main = sbtRoot == this ? nullptr : sbtRoot->sbtBlockAccess.at(i).get();
    sbtBlockAccess.emplace_back(zbNew<TzbBlockAccess>(files[i].get(), main, fullName, id));
  }
}

void TzbServerBaseTable::sbtCreateEngines(TzbBaseTransaction* aTrans) {
  const TzbBlockAccessList files = BlockAccessList();
  sbtBlobEngine = TzbBaseBlobEngine::CreateEngine(*sbtTableDescriptor, files, aTrans);
  sbtRecordEngine = TzbBaseRecordEngine::CreateEngine(*sbtTableDescriptor, files, aTrans);
  sbtAutoIncEngine = TzbBaseAutoIncEngine::CreateEngine(*sbtTableDescriptor, files, aTrans);
  if (zbThreadOpensTableForRecovery()) return;
  sbtIndicesEngine = TzbBaseIndicesEngine::CreateEngine(sbtTableDescriptor->IndicesDescriptor(), files,
                                                        sbtRecordEngine.get(), aTrans, false);
  sbtFulltextEngine =
      TzbBaseFulltextTableEngine::CreateFor(*sbtTableDescriptor, files, sbtIndicesEngine.get(), aTrans).release();
}

void TzbServerBaseTable::sbtCreateChildren(TzbBaseTransaction* aTrans) {
  TzbTablesDescriptor* tables = sbtTableDescriptor->TablesDescriptor();
  if (!tables) return;
  for (int32_t i = 0; i < tables->TableCount(); ++i) {
    TzbNestedTableDescriptor* descriptor = tables->TableDescriptor(i);
    sbtChilds.emplace_back(zbCreateServerObject<TzbServerBaseTable>(this, descriptor->Name(), descriptor));
    TzbServerBaseTable* child = sbtChilds.back().get();
    if (!sbtChildNames.emplace(descriptor->Name(), child).second)
      throw EzbServerEngineException(zbErr::NameNotUnique, "Duplicate nested table name %s", {descriptor->Name()});
    child->sbtSetDescriptors(descriptor);
    child->sbtCreateBlockAccess();
    child->sbtCreateEngines(aTrans);
    child->sbtCreateChildren(aTrans);
  }
}

void TzbServerBaseTable::sbtFreeEngines() noexcept {
  delete sbtFulltextEngine;
  sbtFulltextEngine = nullptr;
  sbtBlobEngine.reset();
  sbtRecordEngine.reset();
  sbtAutoIncEngine.reset();
  sbtIndicesEngine.reset();
}

void TzbServerBaseTable::sbtFreeBlockAccess() noexcept { sbtBlockAccess.clear(); }

void TzbServerBaseTable::sbtFreeChildren() noexcept {
  for (auto& child : sbtChilds) {
    child->sbtFreeChildren();
    child->sbtFreeEngines();
    child->sbtFreeBlockAccess();
    child.reset();
  }
  sbtChilds.clear();
  sbtChildNames.clear();
}

void TzbServerBaseTable::sbtRollbackEngines(TzbBaseTransaction* aTrans) {
  if (sbtBlobEngine) sbtBlobEngine->Rollback(aTrans);
  if (sbtRecordEngine) sbtRecordEngine->Rollback(aTrans);
  for (const auto& child : sbtChilds) child->sbtRollbackEngines(aTrans);
}

void TzbServerBaseTable::sbtEndTransaction(TzbBaseTransaction* aTrans) {
  sbtLocks->EndTransaction(aTrans);
  for (const auto& child : sbtChilds) child->sbtEndTransaction(aTrans);
}

bool TzbServerBaseTable::sbtRequestCloseCursors(bool aRequestClose) {
  {
    TzbPadlockHold guard(sbtCursorsPadlock);
    while (TzbServerTableCursor* first = sbtCursorsHead) {
      if (aRequestClose) first->sbcRequestClose();
      if (sbtCursorsHead == first) return false;
      // Let the cursor's own thread finish closing before looking again.
      sbtCursorsPadlock.Unlock();
      sbtCursorsPadlock.Lock();
    }
  }
  for (const auto& child : sbtChilds)
    if (!child->sbtRequestCloseCursors(aRequestClose)) return false;
  return true;
}

void TzbServerBaseTable::sbtInitRecRev(uint8_t* aRecord) {
  if (sbtRecRevField < 0 || !aRecord) return;
  if (!sbtFieldsDescriptor->IsRecordFieldNull(sbtRecRevField, aRecord)) return;
  const int32_t zero = 0;
  sbtFieldsDescriptor->SetRecordField(sbtRecRevField, aRecord, &zero);
}

uint32_t TzbServerBaseTable::sbtCheckRecRev(const uint8_t* aOldRecord, uint8_t* aNewRecord) {
  if (sbtRecRevField < 0 || !aOldRecord || !aNewRecord) return 0;
  auto revisionOf = [this](const uint8_t* aRecord) {
    bool isNull = false;
    int32_t value = 0;
    sbtFieldsDescriptor->GetRecordField(sbtRecRevField, aRecord, isNull, &value);
    return isNull ? 0 : value;
  };
  const int32_t stored = revisionOf(aOldRecord);
  const int32_t edited = revisionOf(aNewRecord);
  if (stored != edited) return zbErr::RecordChangedByOther;
  // Wraps like the signed 32-bit field it is.
  const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(edited) + 1u);
  sbtFieldsDescriptor->SetRecordField(sbtRecRevField, aNewRecord, &next);
  return 0;
}

void TzbServerBaseTable::sbtFreeCursors() noexcept {
  TzbPadlockHold guard(sbtCursorsPadlock);
  while (TzbServerTableCursor* cursor = sbtCursorsTail) {
    sbtCursorsTail = cursor->stcTablePrev;
    if (sbtCursorsTail)
      sbtCursorsTail->stcTableNext = nullptr;
    else
      sbtCursorsHead = nullptr;
    --sbtCursorCount;
    if (sbtRoot && sbtRoot->srtCursorCount > 0) --sbtRoot->srtCursorCount;
    cursor->stcTable = nullptr;
    cursor->stcTablePrev = nullptr;
    cursor->stcTableNext = nullptr;
    TzbAbstractServerObject::FreeObject(cursor);
  }
}

// ---------------------------------------------------------------------------
// TzbServerRootTable

TzbServerRootTable::TzbServerRootTable(TzbServerFolder* aFolder, const std::string& aName, TzbOpenMode aOpenMode,
                                       TzbShareMode aShareMode, TzbTableScope aTableScope, bool aListed)
    : TzbServerBaseTable(aFolder, aName.empty() ? UnnamedTableName(this) : aName, nullptr),
      srtFolder(aFolder),
      srtTableScope(aTableScope),
      srtName(sbtNameInScope),
      srtOpenMode(aOpenMode),
      srtShareMode(aShareMode),
      srtContentPortal(zbNew<TzbInternalReadWritePortal>()),
      srtDictionary(std::make_unique<TzbServerDataDict>()) {
  sbtRoot = this;
  sbtTableDescriptor = srtDictionary.get();
  sbtFieldsDescriptor = srtDictionary->FieldsDescriptor();
  if (aListed) srtAddToFolder();
}

TzbServerRootTable::~TzbServerRootTable() {
  srtRemoveFromFolder();
  srtRemoveFromInactive();
  sbtFreeCursors();
  srtCloseFiles();
}

std::string TzbServerRootTable::FullName() { return sbtNameInScope; }

TzbBaseServerEngine* TzbServerRootTable::GetServerEngine() {
  return srtFolder ? srtFolder->ServerEngine() : nullptr;
}

void TzbServerRootTable::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbServerBaseTable::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddObject("Folder", srtFolder, 0);
  aContainer->AddBoolean("ForServer", srtForServer);
  aContainer->AddString("TableScope", ScopeName(srtTableScope));
  aContainer->AddString("OpenMode", OpenModeName(srtOpenMode));
  aContainer->AddString("ShareMode", zbShareModeName(srtShareMode));
}

HRESULT TzbServerRootTable::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                              const TGUID& aInterfaceID, void** aInterface) {
  const size_t dot = aName.find('.');
  if (zbSameTextAscii(aName.substr(0, dot), "<Folder>") && srtFolder) {
    std::string rest = dot == std::string::npos ? std::string() : aName.substr(dot + 1);
    if (rest.empty()) rest = "<Self>";
    return srtFolder->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TzbServerBaseTable::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

TzbBufferManager* TzbServerRootTable::BufferManager() const {
  TzbBufferManager* bufferManager = srtFolder->ServerEngine()->BufferManager();
  if (!bufferManager) throw EzbServerEngineException(zbErr::InvalidFileData, "The server engine is not started");
  return bufferManager;
}

std::string TzbServerRootTable::FilePath(const std::string& aExtension) const {
  // The name comes from clients: it must not lead out of the folder.
  if (srtName.find_first_of(std::string("/\0", 2)) != std::string::npos)
    throw EzbServerEngineException(zbErr::InvalidTableName);
  return srtFolder->Path() + srtName + "." + aExtension;
}

std::string TzbServerRootTable::TableFilePath(int32_t aIndex, bool aBuildName) const {
  const std::string path = FilePath(aIndex == 0 ? srtFolder->ServerEngine()->TableExtension()
                                                : srtDictionary->FilesDescriptor()->FileDescriptor(aIndex)->Extension());
  return aBuildName ? path + zbTableBuildSuffix : path;
}

std::unique_ptr<TzbBaseFile> TzbServerRootTable::AllocFile(const std::string& aName, TzbFileAttributes aAttributes) {
  std::unique_ptr<TzbBaseFile> file(TzbBaseFile::Alloc(true, aName, BufferManager()));
  file->fiSnapshotBlockCount = &srtSnapshotBlockCount;
  file->fiAttributes = aAttributes;
  file->fiForServer = srtForServer;
  file->fiLogTable = srtName;
  return file;
}

void TzbServerRootTable::AdoptNameOnDisk() {
  const std::string onDisk = BaseNameOf(srtMainFile->fiName);
  if (onDisk == srtName || !SameNameIgnoringCase(onDisk, srtName)) return;
  TzbTablesPadlockHold guard(srtFolder->sfTablesPadlock);
  srtRemoveFromFolder();
  srtName = onDisk;
  if (SameNameIgnoringCase(sbtNameInScope, onDisk)) {
    sbtNameInScope = onDisk;
    srtDictionary->_BaseName(onDisk);
  }
  srtAddToFolder();
}

void TzbServerRootTable::RegisterFile(TzbBaseFile* aFile, TzbBaseTransaction* aTrans,
                                      const std::vector<std::string>& aPasswords, bool& aIsReadOnly) {
  TzbReleaseMethod release;
  PzbBlock header = nullptr;
  const uint32_t result = BufferManager()->AddFile(aFile, aTrans, aPasswords, false, release, header, aIsReadOnly);
  if (header && release) release(header);
  if (result != 0) throw EzbServerEngineException(result);
}

uint32_t TzbServerRootTable::srtOpen(TzbBaseTransaction* aTrans, const std::vector<std::string>& aPasswords,
                                     bool aForServer, TzbFileAttributes aAttributes, bool& aIsReadOnly) {
  aIsReadOnly = false;
  srtFileIsLink = false;
  srtCloseFiles();
  srtForServer = aForServer;
  uint32_t result = 0;
  try {
    srtFiles.push_back(AllocFile(FilePath(srtFolder->ServerEngine()->TableExtension()), aAttributes));
    srtMainFile = srtFiles[0].get();
    srtMainFile->OpenFile(srtOpenMode, srtShareMode, aForServer, false);
    if (srtMainFile->fiOpenMode == omReadOnly) srtOpenMode = omReadOnly;
    if (srtMainFile->fiIsLink) srtFileIsLink = true;
    NotifyExtenders(eaOpenFile, false, {TzbActionArg::Obj(srtMainFile)});
    AdoptNameOnDisk();
    RegisterFile(srtMainFile, aTrans, aPasswords, aIsReadOnly);
    if (aIsReadOnly) srtOpenMode = omReadOnly;

    sbtCreateBlockAccess();
    srtStreamEngine = TzbBaseStreamEngine::CreateEngine(nullptr, sbtBlockAccess[0].get(), nullptr);
    srtDictionary->ReadFromFile(*srtStreamEngine, aTrans);
    srtStreamEngine->Initialize(*srtDictionary);

    TzbFilesDescriptor* files = srtDictionary->FilesDescriptor();
    const int32_t fileCount = files->FileCount();
    const int32_t maxID = srtDictionary->CurrentID();
    srtMainFile->fiInitialSize = files->FileDescriptor(0)->InitialSize();
    srtMainFile->fiGrowSize = files->FileDescriptor(0)->GrowSize();
    srtMainFile->fiMaxID = maxID;
    for (int32_t i = 1; i < fileCount; ++i) {
      TzbFileDescriptor* descriptor = files->FileDescriptor(i);
      srtFiles.push_back(AllocFile(FilePath(descriptor->Extension()), aAttributes));
      TzbBaseFile* file = srtFiles.back().get();
      file->fiInitialSize = descriptor->InitialSize();
      file->fiGrowSize = descriptor->GrowSize();
      file->fiMaxID = maxID;
      file->fiLogFile = descriptor->Extension();
    }
    for (int32_t i = 1; i < fileCount; ++i) {
      TzbBaseFile* file = srtFiles[static_cast<size_t>(i)].get();
      file->OpenFile(srtMainFile->fiOpenMode, srtMainFile->fiShareMode, srtMainFile->fiWriteThru, false);
      if (file->fiIsLink) srtFileIsLink = true;
      NotifyExtenders(eaOpenFile, false, {TzbActionArg::Obj(file)});
      bool isReadOnly = false;
      RegisterFile(file, aTrans, aPasswords, isReadOnly);
      if (isReadOnly != aIsReadOnly) zbAssertionFailure("zbsrServerTables", __LINE__);
    }
    sbtCreateBlockAccess();
    sbtSetDescriptors(srtDictionary.get());
    sbtCreateEngines(nullptr);
    sbtCreateChildren(nullptr);
    NotifyExtenders(eaOpenFiles, false, {});
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (result == 0) return 0;
  {
    TzbKeepLastConvertedException keep;
    srtCloseFiles();
  }
  if (result == zbErr::CannotAccessFile)
    result = EzbBaseException::zbSetMessage(
        zbErr::TableDoesNotExist, "<[!Org!]> Error opening files for root table " + Quoted(FullName()));
  return result;
}

uint32_t TzbServerRootTable::srtCreateFiles(TzbBaseTransaction* aTrans, const std::vector<std::string>& aPasswords,
                                            bool aForServer, TzbDataDictionary* aDictionary,
                                            TzbFileAttributes aAttributes, TzbBaseTempStorage* aTempStore,
                                            const std::string& aTableName, bool aUnderBuildNames) {
  srtCloseFiles();
  srtForServer = aForServer;
  // Only files on disk have names to publish.
  srtUnderBuildNames = aUnderBuildNames && srtTableScope == tsPersistent && !srtFolder->InMemOnly();
  const std::string buildSuffix = srtUnderBuildNames ? zbTableBuildSuffix : "";
  uint32_t result = 0;
  try {
    const int32_t fileCount = aDictionary->FilesDescriptor()->FileCount();
    srtFiles.resize(static_cast<size_t>(fileCount));
    srtFiles[0] = AllocFile(FilePath(srtFolder->ServerEngine()->TableExtension()) + buildSuffix, aAttributes);
    srtMainFile = srtFiles[0].get();
    srtDictionary->ForceOffReadOnly();
    // Checked for the build below: the copy's own check would only repeat it.
    srtDictionary->AssignUnchecked(aDictionary);
    if (HasPassword(aPasswords) && srtDictionary->EncryptionEngine.empty())
      srtDictionary->EncryptionEngine = kDefaultEncryptionEngine;
    ServerTablesAddAutoIncDescriptors(*srtDictionary);
    srtDictionary->CheckValid(true);

    TzbFilesDescriptor* files = srtDictionary->FilesDescriptor();
    auto setUp = [&](TzbBaseFile* aFile, TzbFileDescriptor* aDescriptor) {
      aFile->fiEncryptionEngineName = srtDictionary->EncryptionEngine;
      aFile->fiStreamEngineName =
          srtDictionary->StreamDescriptor() ? srtDictionary->StreamDescriptor()->StreamEngine() : std::string();
      aFile->fiTempStore = aTempStore;
      aFile->fiInitialSize = aDescriptor->InitialSize();
      aFile->fiGrowSize = aDescriptor->GrowSize();
      aFile->fiMaxID = srtDictionary->CurrentID();
    };
    setUp(srtMainFile, files->FileDescriptor(0));
    const TzbBlockSignature signature = SignatureOf(srtDictionary->HeaderSignature);
    for (int32_t i = 0; i < fileCount && result == 0; ++i) {
      TzbFileDescriptor* descriptor = files->FileDescriptor(i);
      if (i > 0) {
        srtFiles[static_cast<size_t>(i)] = AllocFile(FilePath(descriptor->Extension()) + buildSuffix, aAttributes);
        srtFiles[static_cast<size_t>(i)]->fiLogFile = descriptor->Extension();
        setUp(srtFiles[static_cast<size_t>(i)].get(), descriptor);
      }
      TzbBaseFile* file = srtFiles[static_cast<size_t>(i)].get();
      file->OpenFile(srtOpenMode, srtShareMode, true, true);
      if (file->fiOpenMode == omReadOnly) srtOpenMode = omReadOnly;
      file->SetBlockSize(descriptor->BlockSize());
      file->fiZorbeVersion = kNewFileVersion;
      result = file->AddHeader(aTrans, aPasswords, signature);
      if (result != 0) {
        BufferManager()->RemoveFile(file);
        file->CloseFile();
        if (i > 0) srtFiles[static_cast<size_t>(i)].reset();
      }
    }
    if (result == 0) {
      sbtCreateBlockAccess();
      srtStreamEngine = TzbBaseStreamEngine::CreateEngine(*srtDictionary, sbtBlockAccess[0].get(), aTrans);
      // No one ever opens an unnamed table from its files: its dictionary
      // lives in memory only (a result set's creation would otherwise spend
      // a third of its time writing it out).
      if (srtTableScope == tsTempUnnamed)
        srtDictionary->NameAndFreeze(*srtStreamEngine);
      else
        srtDictionary->WriteToFile(*srtStreamEngine, aTrans, kDictionaryVersion);
      sbtSetDescriptors(srtDictionary.get());
      sbtCreateEngines(aTrans);
      sbtCreateChildren(aTrans);
      if (!aTableName.empty()) {
        TzbMemoryStream stream;
        {
          TzbWriter writer(stream);
          writer.WriteString(aTableName);
          writer.FlushBuffer();
        }
        stream.SetPosition(0);
        const uint32_t written = srtStreamEngine->WriteNamedStream(aTrans, kTableNameStream, stream);
        if (written != 0) throw EzbServerEngineException(written);
      }
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (result == 0) return 0;
  TzbKeepLastConvertedException keep;
  if (srtUnderBuildNames) {
    srtDiscardBuild();
  } else {
    srtCloseFiles();
    if (srtTableScope == tsPersistent) srtDeleteFiles();
  }
  return result;
}

void TzbServerRootTable::srtSetMemoryBudget(int64_t aBytes) {
  if (aBytes <= 0 || srtMemoryCharge) return;
  srtMemoryCharge = std::make_unique<TzbMemoryCharge>(aBytes);
  for (const auto& file : srtFiles)
    if (file) BufferManager()->SetMemoryCharge(file.get(), srtMemoryCharge.get());
}

uint32_t TzbServerRootTable::srtPublishFiles() {
  if (!srtUnderBuildNames) return 0;
  const int32_t fileCount = static_cast<int32_t>(srtFiles.size());
  int32_t published = 0;  // the files from the last one down already under their own names
  uint32_t result = 0;
  try {
    // Whole on disk before any name says so.
    for (const auto& file : srtFiles) {
      std::lock_guard<std::recursive_mutex> lock(file->fiFlushLock);
      file->FlushFile(true, nullptr);
    }
    if (zbFileExists(TableFilePath(0, false)))
      throw EzbServerEngineException(
          zbErr::TableAlreadyExists, zbStandardTextMarker() + " Table " + Quoted(FullName()) + " already exists");
    for (int32_t i = fileCount - 1; i > 0; --i) {
      const std::string name = TableFilePath(i, false);
      // No main file: nothing owns it.
      if (zbFileExists(name)) zbRemoveFile(name);
    }
    // The main file last: its name makes the table exist.
    for (int32_t i = fileCount - 1; i >= 0; --i) {
      zbRenameFile(TableFilePath(i, true), TableFilePath(i, false));
      srtFiles[static_cast<size_t>(i)]->fiName = TableFilePath(i, false);
      ++published;
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (result == 0) {
    srtUnderBuildNames = false;
    return 0;
  }
  TzbKeepLastConvertedException keep;
  srtCloseFiles();
  for (int32_t i = 0; i < fileCount; ++i) {
    const bool underOwnName = i >= fileCount - published && published > 0;
    try {
      const std::string name = TableFilePath(i, !underOwnName);
      if (zbFileExists(name)) zbRemoveFile(name);
    } catch (...) {
      // Whatever the file system refuses stays; a build name goes when the folder opens.
    }
  }
  srtUnderBuildNames = false;
  return result;
}

void TzbServerRootTable::srtDiscardBuild() noexcept {
  if (!srtUnderBuildNames) return;
  srtCloseFiles();
  TzbFilesDescriptor* files = srtDictionary->FilesDescriptor();
  const int32_t fileCount = std::max(files ? files->FileCount() : 1, 1);
  for (int32_t i = 0; i < fileCount; ++i) {
    try {
      const std::string name = TableFilePath(i, true);
      if (zbFileExists(name)) zbRemoveFile(name);
    } catch (...) {
      // A build name left behind goes when the folder opens.
    }
  }
  srtUnderBuildNames = false;
}

uint32_t TzbServerRootTable::srtCloseFiles() {
  srtStreamEngine.reset();
  sbtFreeChildren();
  sbtFreeEngines();
  sbtFreeBlockAccess();
  for (size_t i = srtFiles.size(); i-- > 0;) {
    std::unique_ptr<TzbBaseFile>& file = srtFiles[i];
    if (!file) continue;
    try {
      if (file->FileIsOpen()) file->CloseFile();
    } catch (...) {
      asoConvertException(std::current_exception());
    }
    try {
      if (file->fiBufMgr) file->fiBufMgr->RemoveFile(file.get());
    } catch (...) {
      asoConvertException(std::current_exception());
    }
    file.reset();
  }
  srtFiles.clear();
  srtMainFile = nullptr;
  return 0;
}

void TzbServerRootTable::srtDeleteFiles() {
  // An in-memory folder has no files; its paths are no places on disk.
  if (!srtFolder || !srtFolder->ServerEngine() || srtFolder->InMemOnly()) return;
  TzbFilesDescriptor* files = srtDictionary->FilesDescriptor();
  const int32_t fileCount = files ? files->FileCount() : 1;
  for (int32_t i = 0; i < std::max(fileCount, 1); ++i) {
    try {
      const std::string name = FilePath(i == 0 ? srtFolder->ServerEngine()->TableExtension()
                                               : files->FileDescriptor(i)->Extension());
      if (zbFileExists(name)) zbRemoveFile(name);
    } catch (...) {
      // Whatever the file system refuses stays.
    }
  }
}

void TzbServerRootTable::srtAddToFolder() {
  if (!srtListInFolder()) zbAssertionFailure("zbsrServerTables", __LINE__);
}

bool TzbServerRootTable::srtListInFolder() {
  if (!srtFolder) return true;
  TzbTablesPadlockHold guard(srtFolder->sfTablesPadlock);
  const auto [entry, added] = srtFolder->sfTables.emplace(srtName, this);
  if (!added) return entry->second == this;
  srtListed.store(true);
  if (srtTableScope != tsPersistent) srtFolder->sfInMemoryCount.fetch_add(1);
  return true;
}

void TzbServerRootTable::srtRemoveFromFolder() {
  // Only this table lists itself: one that is not listed needs no lock.
  if (!srtFolder || !srtListed.load()) return;
  TzbTablesPadlockHold guard(srtFolder->sfTablesPadlock);
  const auto entry = srtFolder->sfTables.find(srtName);
  if (entry == srtFolder->sfTables.end() || entry->second != this) return;
  srtFolder->sfTables.erase(entry);
  srtListed.store(false);
  if (srtTableScope != tsPersistent) srtFolder->sfInMemoryCount.fetch_sub(1);
}

bool TzbServerRootTable::srtIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose, int32_t aExpectedUseCount) {
  const int32_t useCount = sbtLockIsInactive.load();
  // An unnamed temporary table belongs to its cursors alone: once they are
  // gone, no transaction needs its hold on it any more.
  if (srtTableScope == tsTempUnnamed && useCount == aExpectedUseCount) {
    bool noCursors;
    {
      TzbPadlockHold guard(sbtCursorsPadlock);
      noCursors = srtCursorCount == 0;
    }
    if (noCursors) FreeGrantedTransLinks(*this);
  }
  auto inactive = [&] {
    TzbPadlockHold guard(srtTransLinksPadlock);
    return !srtTransLinksPendingUpgrade && !srtTransLinksPendingHead && !srtTransLinksGrantedHead &&
           !srtTransLinksSnapshotGrantedHead && std::atomic_ref<int32_t>(srtSnapshotBlockCount).load() <= 0 &&
           sbtLockIsInactive.load() == aExpectedUseCount &&
           (aIgnoreKeepInMemory || srtTableScope == tsPersistent || srtTableScope == tsTempUnnamed);
  };
  if (useCount != aExpectedUseCount || !inactive()) return false;
  if (!sbtRequestCloseCursors(aRequestClose)) return false;
  if (!inactive()) {
    // A closing cursor of an unnamed table counts itself in without the
    // folder's padlock: that is no broken invariant.
    if (sbtLockIsInactive.load() != aExpectedUseCount) return false;
    zbAssertionFailure("zbsrServerTables", __LINE__);
  }
  // A table in the middle of a commit is never freed.
  if (!srtCommitPadlock.TryLock()) return false;
  srtCommitPadlock.Unlock();
  return true;
}

void TzbServerRootTable::srtCursorOpened() {
  if (srtCursorCount == 0) srtRemoveFromInactive();
  ++srtCursorCount;
}

void TzbServerRootTable::srtCursorClosed() {
  --srtCursorCount;
  if (srtCursorCount == 0 && srtTableScope == tsPersistent) srtAddToInactive();
}

void TzbServerRootTable::srtAddToInactive() {
  TzbServerEngine* engine = srtFolder ? srtFolder->ServerEngine() : nullptr;
  // A table being destroyed must not enter the list it is leaving.
  if (!engine || Destroying()) return;
  const TDateTime now = engine->seNow();
  TzbPadlockHold guard(engine->seInactiveTablesPadlock);
  if (srtInServerEngineInactiveTables) return;
  srtInactiveSince = now;
  zbListAppend(engine->seInactiveTablesHead, engine->seInactiveTablesTail, this,
               &TzbServerRootTable::srtServerEngineInactiveTablesPrev,
               &TzbServerRootTable::srtServerEngineInactiveTablesNext);
  engine->seInactiveTablesCount.fetch_add(1);
  srtInServerEngineInactiveTables = true;
}

void TzbServerRootTable::srtRemoveFromInactive() {
  TzbServerEngine* engine = srtFolder ? srtFolder->ServerEngine() : nullptr;
  if (!engine) return;
  TzbPadlockHold guard(engine->seInactiveTablesPadlock);
  if (!srtInServerEngineInactiveTables) return;
  zbListRemove(engine->seInactiveTablesHead, engine->seInactiveTablesTail, this,
               &TzbServerRootTable::srtServerEngineInactiveTablesPrev,
               &TzbServerRootTable::srtServerEngineInactiveTablesNext);
  engine->seInactiveTablesCount.fetch_sub(1);
  srtInServerEngineInactiveTables = false;
}

void TzbServerRootTable::srtBeginCommit() {
  srtCommitPadlock.Lock();
  srtContentPortal->BeginWrite();
}

void TzbServerRootTable::srtEndCommitContent(TzbBaseTransaction* aTrans) {
  struct TLeave {
    TzbInternalReadWritePortal& Portal;
    ~TLeave() { Portal.EndWrite(); }
  } leave{*srtContentPortal};
  sbtEndTransaction(aTrans);
}

void TzbServerRootTable::srtEndCommit() { srtCommitPadlock.Unlock(); }

uint32_t TzbServerRootTable::srtCheckPasswords(const std::vector<std::string>& aPasswords) {
  if (!srtMainFile || !srtMainFile->fiEncryptionEngine) return 0;
  try {
    return srtMainFile->fiEncryptionEngine->AuthenticatePassword(aPasswords);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

std::string TzbServerRootTable::GetExtractPassword() {
  if (!srtMainFile || !srtMainFile->fiEncryptionEngine) return {};
  return srtMainFile->fiEncryptionEngine->ExtractPassword();
}

uint32_t TzbServerRootTable::srtChangePassword(TzbBaseTransaction* aTrans, const std::string& aNewPassword) {
  try {
    auto* level = dynamic_cast<TzbServerTransactionLevel*>(aTrans ? aTrans->TransLevel() : nullptr);
    for (const auto& access : sbtBlockAccess) {
      // The engine keeps the new key in memory; a rollback of the level
      // brings block 0 back under the old one, so the old key comes back too.
      if (TzbBaseEncryptionEngine* engine = access->_File()->fiEncryptionEngine; engine && level) {
        auto saved = std::make_shared<TSavedKey>(engine->SavePasswordKey());
        level->stlOnRollback([engine, saved] { engine->RestorePasswordKey(saved->Key); });
      }
      access->ChangePassword(aTrans, aNewPassword);
    }
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  return 0;
}

void TzbServerRootTable::srtUpdateFilesMaxID() {
  const int32_t maxID = srtDictionary->CurrentID();
  // Another session's commit may be validating blocks of the file against
  // it meanwhile, outside the cache lock.
  for (const auto& file : srtFiles)
    if (file) std::atomic_ref(file->fiMaxID).store(maxID, std::memory_order_relaxed);
}
