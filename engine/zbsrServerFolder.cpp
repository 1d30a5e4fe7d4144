/*
 * Keeps one database folder of the engine: its open root tables, its table files on disk and the
 * sequence counter its changes are numbered with. The constructor sets the folder's mode, builds
 * the transaction manager, which settles the counter and may still turn the folder read-only, and
 * then enters the folder in the engine's map. Table operations share one pattern: extenders may
 * refuse first, then the table list is locked, an unused open table is freed, the files are
 * changed, and extenders hear of the success after the lock. The list's lock is re-entrant, so
 * operations such as sfTableEmpty can call others while holding it. Unused folders join the
 * engine's inactive list, from which the cleanup pass frees them.
 */
#include "engine/zbsrServerFolder.h"

// "zbTrans.cfg" (in every folder on disk), little-endian:
//   offset 0, 8 bytes: the last sequence number handed out (signed 64-bit).
// Any other size makes the file untrusted. A table file's header block holds
// the LSN of its last change at offset 8 (TzbBlockCommonHeader.bchLSN); the
// largest of them, plus 1, rebuilds the counter when the file cannot be
// believed.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dictionary/zbsdFilesDescriptor.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerEngine.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTaskRestructure.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllUtils.h"
#include "platform/zbDateTime.h"
#include "platform/zbFile.h"
#include "platform/zbStringList.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrFileHandling.h"
#include "storage/zbsrFileImplWin32.h"

namespace {

constexpr int32_t kConfigFileSize = 8;
// How much later (in DOS date-time units) a table file may be stamped than
// "zbTrans.cfg" before the file is no longer believed.
constexpr int64_t kStampTolerance = 1000;

// Compares without regard to ASCII case, so "A.ZB1" ends with ".zb1". A text equal to the suffix
// passes too, which is why sfHasTableExtension adds its own length test.
bool EndsWithText(const std::string& aText, const std::string& aSuffix) {
  return aText.size() >= aSuffix.size() &&
         zbCompareTextAscii(std::string_view(aText).substr(aText.size() - aSuffix.size()), aSuffix) == 0;
}

// 13060 with a text of its own, never the text of an earlier error.
uint32_t TableExistsError(const std::string& aTableName) {
  return EzbBaseException::zbSetMessage(zbErr::TableAlreadyExists,
                                        zbStandardTextMarker() + " Table \"" + aTableName + "\" already exists");
}

// An empty password becomes an empty list, not a list holding one empty string, so the table code
// sees that no password was given.
std::vector<std::string> PasswordList(const std::string& aPassword) {
  if (aPassword.empty()) return {};
  return {aPassword};
}

// The name a table has within its parent belongs to the table unit; a
// temporary table renamed in memory changes it through this derived view.
struct TzbRootTableNameAccess : TzbServerRootTable {
  // Naming the member through the derived class is what the access rules allow. The resulting
  // pointer belongs to the base class, so it works on a plain TzbServerRootTable without casting
  // the object to a type it does not have.
  static std::string& NameInScope(TzbServerRootTable& aTable) {
    return aTable.*(&TzbRootTableNameAccess::sbtNameInScope);
  }
};

}  // namespace

// Names that differ only in ASCII case are equivalent under this order, so a container sorted by
// it finds "Orders" when asked for "ORDERS" and cannot hold both.
bool TzbTableNameLess::operator()(const std::string& aLeft, const std::string& aRight) const noexcept {
  return zbCompareTextAscii(aLeft, aRight) < 0;
}

// ---------------------------------------------------------------------------
// TzbServerTransactionMgr

TzbServerTransactionMgr::TzbServerTransactionMgr(TzbServerFolder* aFolder, bool aCreateConfigFile)
    : TzbBaseTransactionMgr(aFolder->ServerEngine()->BufferManager()), stmFolder(aFolder) {
  // The engine has a buffer manager only while it is not inactive, so a folder cannot be opened
  // before the engine is initialized. The test comes before any file is touched.
  if (!btmBufferManager) throw EzbServerEngineException(zbErr::NotSupported, "The server engine has no buffer manager");
  // An in-memory folder skips the whole block below and starts counting here, with no file behind
  // it.
  int64_t value = 1;
  if (!aFolder->sfInMemOnly) {
    const std::string name = zbJoinPath(aFolder->sfPath, zbTransConfigFile);
    stmConfigFile.reset(TzbBaseFile::Alloc(false, name, nullptr));
    // Judged once, before the file is opened or created, because both the writing and the
    // read-only path below depend on the state in which it was found.
    const bool trusted = stmConfigFileTrusted();
    if (!aFolder->sfReadOnly) {
      bool opened = false;
      if (trusted) {
        try {
          stmConfigFile->OpenFile(omReadWrite, smExclusive, false, false);
          opened = true;
        } catch (...) {
        }
        // A file that passed the size and date checks can still fail to be read. It stays open
        // then, the counter comes from the table headers, and the start-up write at the end
        // replaces the content.
        if (opened) {
          try {
            value = stmReadLSN();
          } catch (...) {
            value = stmRebuildLSN();
          }
        }
      }
      // A caller that asked for no files gets none: the counter is still worked out from the table
      // headers, but creating the file is left to stmCreateConfigFile. An existing file that is
      // not believed, or did not open, takes the next branch instead.
      if (!opened && !aCreateConfigFile && !zbFileExists(zbResolveFileNameCase(name))) {
        value = stmRebuildLSN();
        stmConfigFileDeferred = true;
      } else if (!opened) {
        try {
          stmConfigFile->OpenFile(omReadWrite, smExclusive, false, true);
          value = stmRebuildLSN();
        } catch (...) {
          // Neither readable nor creatable: the folder can still be read.
          stmConfigFile->CloseFile();
          // Set on the folder itself, so the folder's other operations refuse changes as well, and
          // the block below then runs in this same construction.
          aFolder->sfReadOnly = true;
        }
      }
    }
    // Tested afresh and not as an else, since the failure above may just have set the flag. The
    // open in here is not caught: if it fails, the folder cannot be constructed.
    if (aFolder->sfReadOnly) {
      if (zbFileExists(zbResolveFileNameCase(name))) {
        stmConfigFile->OpenFile(omReadOnly, smShareRead, false, false);
        bool read = false;
        if (trusted) {
          try {
            value = stmReadLSN();
            read = true;
          } catch (...) {
          }
        }
        // A read-only folder cannot repair the file, and a guessed counter
        // could repeat numbers the tables already carry.
        if (!read) throw EzbServerEngineException(zbErr::DatabaseReadOnly, name);
      } else {
        // Without a file there is nothing to contradict the table headers, so their largest number
        // is enough, and it stays in memory.
        value = stmRebuildLSN();
      }
    }
  }
  // The counter is raised before the start-up write, so that the file never
  // holds a number below what the table files already carry.
  btmBufferManager->SetNextLSN(value);
  // Skipped for in-memory and read-only folders and while the file's creation is deferred, because
  // the file is not open then.
  if (stmWritable()) stmWriteLSN();
}

// Makes up for the creation the constructor put off, and does nothing when none is pending. The
// flag is cleared first, so a failed attempt is not repeated; instead of reporting an error, the
// failure turns the folder read-only, which the caller has to check afterwards.
void TzbServerTransactionMgr::stmCreateConfigFile() {
  if (!stmConfigFileDeferred) return;
  stmConfigFileDeferred = false;
  try {
    stmConfigFile->OpenFile(omReadWrite, smExclusive, false, true);
  } catch (...) {
    stmConfigFile->CloseFile();
    stmFolder->sfReadOnly = true;
    return;
  }
  // The counter cannot have fallen below the tables' headers since the
  // folder was opened: nothing was written to them.
  stmWriteLSN();
}

// Writes the final counter while the file is still open. It reads the folder's flags through
// stmFolder, so the manager must go before the folder does; the folder's destructor resets it
// explicitly for that. An in-memory folder has no file object and leaves at once.
TzbServerTransactionMgr::~TzbServerTransactionMgr() {
  if (!stmConfigFile) return;
  if (stmWritable()) stmWriteLSN();
  try {
    stmConfigFile->CloseFile();
  } catch (...) {
  }
}

// The open test is what covers a deferred file: the object exists by then, but there is no file to
// write to yet.
bool TzbServerTransactionMgr::stmWritable() const noexcept {
  return stmConfigFile && !stmFolder->sfInMemOnly && !stmFolder->sfReadOnly && stmConfigFile->FileIsOpen();
}

// Overwrites the same eight bytes in place, so the size stays the one stmConfigFileTrusted
// demands. The lowest byte goes first: 258 is stored as 2, 1 and six zeros. Shifting the unsigned
// form keeps the shift free of sign extension. Failures are swallowed because the destructor calls
// this too.
void TzbServerTransactionMgr::stmWriteLSN() noexcept {
  try {
    const int64_t lsn = btmBufferManager->NextLSN();
    uint8_t bytes[kConfigFileSize];
    for (int i = 0; i < kConfigFileSize; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(lsn) >> (8 * i));
    stmConfigFile->WriteFileExactAt(0, kConfigFileSize, bytes);
  } catch (...) {
  }
}

// Reads the bytes from the highest down, shifting what it has by eight each time, so 2, 1 and six
// zeros give 1 * 256 + 2 = 258. Exceptions pass to the constructor, which rebuilds the number in a
// writable folder and refuses to open a read-only one.
int64_t TzbServerTransactionMgr::stmReadLSN() {
  uint8_t bytes[kConfigFileSize];
  stmConfigFile->ReadFileExactAt(0, kConfigFileSize, bytes);
  uint64_t value = 0;
  for (int i = kConfigFileSize - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return static_cast<int64_t>(value);
}

// Believes the file only when the folder can be listed, the file is there with exactly its
// expected size, and no table file was changed noticeably later than it. A later table suggests
// changes whose numbers never reached the file.
bool TzbServerTransactionMgr::stmConfigFileTrusted() {
  if (stmFolder->sfInMemOnly) return false;
  std::vector<TzbFolderEntry> entries;
  try {
    entries = zbListFolder(stmFolder->sfPath);
  } catch (const EOSError&) {
    return false;
  }
  const std::string tableExt = "." + stmFolder->ServerEngine()->TableExtension();
  // Points into entries, which therefore must not change before the last use below.
  const TzbFolderEntry* config = nullptr;
  for (const TzbFolderEntry& entry : entries)
    if (!entry.IsFolder && zbCompareTextAscii(entry.Name, zbTransConfigFile) == 0) {
      // An exact spelling wins over one that differs in case.
      if (!config || entry.Name == zbTransConfigFile) config = &entry;
    }
  if (!config || config->Size != kConfigFileSize) return false;
  const int32_t configStamp = static_cast<int32_t>(zbUnixTimeToDosDateTime(config->ModifiedTime));
  for (const TzbFolderEntry& entry : entries) {
    if (entry.IsFolder || !EndsWithText(entry.Name, tableExt)) continue;
    const int32_t stamp = static_cast<int32_t>(zbUnixTimeToDosDateTime(entry.ModifiedTime));
    // In DOS stamps one unit is two seconds and a minute takes 32 units. With the file stamped
    // 10:00:00, a table stamped 10:31:16 is 31 * 32 + 8 = 1000 units later and still accepted;
    // 10:31:18 gives 1001 and the file is rejected. The tolerance is 64 bits wide, so the sum
    // cannot overflow.
    if (stamp > configStamp + kStampTolerance) return false;
  }
  return true;
}

// Takes the largest number found in the table headers plus one: headers holding 40, 97 and 12 give
// 98. A folder without table files gives 1. Files that cannot be opened or read are passed over,
// so a single bad table does not keep the folder from opening.
int64_t TzbServerTransactionMgr::stmRebuildLSN() {
  if (stmFolder->sfInMemOnly) return 0;
  std::vector<TzbFolderEntry> entries;
  try {
    entries = zbListFolder(stmFolder->sfPath);
  } catch (const EOSError&) {
    // A folder that cannot be listed counts as one without tables.
    return 1;
  }
  const std::string tableExt = "." + stmFolder->ServerEngine()->TableExtension();
  int64_t largest = 0;
  for (const TzbFolderEntry& entry : entries) {
    if (entry.IsFolder || !EndsWithText(entry.Name, tableExt)) continue;
    int fd = -1;
    try {
      // Read past the share modes: only the header's LSN is wanted, and a
      // table another process holds open must count too.
      fd = zbOpenFileBeneath(stmFolder->sfPath, entry.Name);
      uint8_t bytes[8];
      // A file too short to hold the whole field is ignored, which with the field at offset 8
      // means fewer than 16 bytes.
      if (zbReadAt(fd, bytes, sizeof bytes, offsetof(TzbBlockCommonHeader, bchLSN)) == sizeof bytes) {
        int64_t lsn;
        std::memcpy(&lsn, bytes, sizeof lsn);
        largest = std::max(largest, lsn);
      }
    } catch (const EOSError&) {
    }
    // Placed after the handler so that the descriptor is closed whether or not the read succeeded;
    // it stays -1 when the open itself failed.
    if (fd >= 0) zbCloseFd(fd);
  }
  return largest + 1;
}

// A null result means that transactions of this folder run without a journal. The class is copied
// once, so the test and the call use the same value.
std::unique_ptr<TzbBaseJournalEngine> TzbServerTransactionMgr::CreateJournal(int64_t aJournalNumber) {
  const TzbJournalEngineClass journalClass = JournalEngineClass;
  if (stmFolder->sfInMemOnly || stmFolder->sfReadOnly || !journalClass) return nullptr;
  return journalClass->Create(zbJournalFileName(stmFolder->sfPath, aJournalNumber));
}

// ---------------------------------------------------------------------------
// TzbServerFolder

// ---------------------------------------------------------------------------
// The table list's lock

namespace {

// The shared holds of the calling thread: the lock and how often it took it.
// A thread holds few (one folder's list, seldom two), so a short list does.
struct TServerFolderSharedHold {
  // Serves only as an identity to compare with; it is not used to reach the lock.
  const TzbTablesPadlock* Lock;
  int32_t Depth;
};
// Each thread sees only its own holds, so the list needs no lock. It exists because a shared mutex
// cannot tell which threads hold it, and both re-entry and the refusal in Lock depend on knowing
// that.
thread_local std::vector<TServerFolderSharedHold> tServerFolderSharedHolds;

// The pointer is good only until the list next grows or shrinks, so callers use it at once and do
// not keep it.
TServerFolderSharedHold* ServerFolderSharedHoldOf(const TzbTablesPadlock* aLock) noexcept {
  for (TServerFolderSharedHold& hold : tServerFolderSharedHolds)
    if (hold.Lock == aLock) return &hold;
  return nullptr;
}

}  // namespace

// Called right after the mutex was gained exclusively. Relaxed order is enough for the owner: a
// thread can find its own id there only if it stored it itself, and a stale id of another thread
// gives the same answer, not held. Re-entries do not come here, so tplExclusiveLocks counts real
// acquisitions.
void TzbTablesPadlock::Took() noexcept {
  tplOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  tplDepth = 1;
  tplExclusiveLocks.fetch_add(1, std::memory_order_relaxed);
}

// Re-entry only raises the depth, and each Lock needs its own Unlock. A thread cannot go from a
// shared to an exclusive hold: code that may end up changing the list has to start with the
// exclusive one.
void TzbTablesPadlock::Lock() noexcept {
  if (HeldExclusivelyByThisThread()) {
    ++tplDepth;
    return;
  }
  if (ServerFolderSharedHoldOf(this)) {
    // Waiting would never end: the wait is for this thread's own hold.
    std::fputs("A folder's table list was asked for exclusively by a thread that holds it shared\n", stderr);
    std::abort();
  }
  tplMutex.lock();
  Took();
}

bool TzbTablesPadlock::TryLock() noexcept {
  if (HeldExclusivelyByThisThread()) {
    ++tplDepth;
    return true;
  }
  // A thread with a shared hold gets false here, where Lock would abort. That test must come
  // first, since trying a standard mutex the thread already holds is undefined.
  if (ServerFolderSharedHoldOf(this) || !tplMutex.try_lock()) return false;
  Took();
  return true;
}

// May be called only by the exclusive holder, as nothing here checks it. The owner is cleared
// while the mutex is still held; done afterwards, it could wipe out the id that the next holder
// has just stored.
void TzbTablesPadlock::Unlock() noexcept {
  if (--tplDepth != 0) return;
  tplOwner.store(std::thread::id(), std::memory_order_relaxed);
  tplMutex.unlock();
}

// For the exclusive holder this is one more re-entry, counted in the same depth. That is how
// sfTableExists can take its shared hold while sfTableBuild holds the list exclusively.
void TzbTablesPadlock::LockShared() noexcept {
  if (HeldExclusivelyByThisThread()) {
    ++tplDepth;
    return;
  }
  // Taken again without the mutex: a writer waiting in between would
  // otherwise keep this thread from its second shared hold.
  if (TServerFolderSharedHold* hold = ServerFolderSharedHoldOf(this)) {
    ++hold->Depth;
    return;
  }
  tplMutex.lock_shared();
  tServerFolderSharedHolds.push_back({this, 1});
}

void TzbTablesPadlock::UnlockShared() noexcept {
  // The exclusive holder's shared holds were re-entries (holds end in the
  // reverse order they were taken, so it still owns the lock).
  if (HeldExclusivelyByThisThread()) {
    Unlock();
    return;
  }
  TServerFolderSharedHold* hold = ServerFolderSharedHoldOf(this);
  // A call without a matching hold is ignored, and an inner hold only lowers the depth. The mutex
  // itself is released when the depth reaches zero.
  if (!hold || --hold->Depth != 0) return;
  *hold = tServerFolderSharedHolds.back();
  // The last entry has been copied over the finished one, so dropping the tail removes the right
  // hold. The order of the entries carries no meaning.
  tServerFolderSharedHolds.pop_back();
  tplMutex.unlock_shared();
}

// ---------------------------------------------------------------------------

TzbServerFolder::TzbServerFolder(TzbServerEngine* aServerEngine, const std::string& aPath, bool aCreateFiles)
    : TzbLockedOptionsExtendableServerObject(nullptr), sfServerEngine(aServerEngine), sfPath(aPath) {
  // An empty path or one starting with "#" names an in-memory folder even when the engine option
  // is off. Both flags must be set before the transaction manager is built, because its
  // constructor reads them, and it may change sfReadOnly.
  sfInMemOnly = aServerEngine->HasOption(seoInMemOnly) || aPath.empty() || aPath[0] == '#';
  sfReadOnly = !sfInMemOnly && aServerEngine->HasOption(seoReadOnly);
  stTransManager = std::make_unique<TzbServerTransactionMgr>(this, aCreateFiles);
  // A folder opened only to read is left as it is.
  if (aCreateFiles) sfRemoveBuildLeftovers();
  sfForceFailSafe = aServerEngine->HasOption(seoForceFailSafe);
  // Comes after the files and the counter are ready, since from here on other threads can find the
  // folder in the engine's map. It throws for a path already registered, and the construction then
  // ends without the folder having been counted.
  sfAddToEngine();
  sfServerEngine->seFolderCount.fetch_add(1);
  // Tells the destructor that the engine's folder count includes this folder and has to be lowered
  // again.
  sfLockedIncDone = true;
}

TzbServerFolder::~TzbServerFolder() {
  {
    // The folder leaves both engine lists before its tables are freed, so neither the cleanup pass
    // nor a search of the map can come upon it half empty.
    TzbPadlockHold databases(sfDatabasesPadlock);
    sfRemoveFromInactive();
    sfRemoveFromEngine();
    TzbTablesPadlockHold tables(sfTablesPadlock);
    // Each round removes the entry of the table it tried to free, even when freeing raised, so the
    // loop ends. The pointer is only compared after the free, not followed.
    while (!sfTables.empty()) {
      TzbServerRootTable* table = sfTables.rbegin()->second;
      try {
        TzbAbstractServerObject::FreeObject(table);
      } catch (...) {
        asoConvertException(std::current_exception());
      }
      // A table that failed half-way may still be listed: never free it twice.
      for (auto it = sfTables.begin(); it != sfTables.end(); ++it)
        if (it->second == table) {
          sfTables.erase(it);
          break;
        }
    }
  }
  // Writes the folder's last sequence number.
  stTransManager.reset();
  // A folder that was not counted must not lower the count.
  if (sfLockedIncDone) sfServerEngine->seFolderCount.fetch_sub(1);
}

TzbBaseServerEngine* TzbServerFolder::GetServerEngine() { return sfServerEngine; }

void TzbServerFolder::AddExceptionData(IzbExceptionDataContainer* aContainer, bool aIncludeChildren) {
  TzbLockedOptionsExtendableServerObject::AddExceptionData(aContainer, aIncludeChildren);
  aContainer->AddString("Path", sfPath);
  aContainer->AddBoolean("InMemOnly", sfInMemOnly);
  aContainer->AddBoolean("ReadOnly", sfReadOnly);
  {
    // The database list and the table list are each read under their own lock, and this one is
    // released before the other is taken, so the report may combine two slightly different
    // moments.
    TzbPadlockHold guard(sfDatabasesPadlock);
    const char* open = !sfDatabasesHead ? "None" : (sfDatabasesHead == sfDatabasesTail ? "One" : "Multiple");
    aContainer->AddString("OpenDatabases", open);
    if (aIncludeChildren) {
      TzbIntf<IzbExceptionDataContainer> list = aContainer->AddContainer("Databases");
      int index = 0;
      for (TzbServerDatabase* db = sfDatabasesHead; db; db = db->sdFolderNext)
        list->AddObject("[" + std::to_string(index++) + "]", db, 0);
    }
  }
  TzbTablesPadlockHold guard(sfTablesPadlock);
  aContainer->AddInteger("OpenTables", static_cast<int64_t>(sfTables.size()));
  if (aIncludeChildren) {
    TzbIntf<IzbExceptionDataContainer> list = aContainer->AddContainer("Tables");
    int index = 0;
    for (const auto& [name, table] : sfTables) list->AddObject("[" + std::to_string(index++) + "]", table, 0);
  }
}

// Deletes the files that table builds left behind without publishing them. The transaction manager
// must have run before, because it can still turn the folder read-only, and such a folder is left
// untouched. Errors are passed over, as leftovers do not stop the folder from opening.
void TzbServerFolder::sfRemoveBuildLeftovers() {
  if (sfInMemOnly || sfReadOnly) return;
  std::vector<TzbFolderEntry> entries;
  try {
    entries = zbListFolder(sfPath);
  } catch (const EOSError&) {
    return;
  }
  for (const TzbFolderEntry& entry : entries) {
    if (entry.IsFolder || !EndsWithText(entry.Name, zbTableBuildSuffix)) continue;
    const std::string name = zbJoinPath(sfPath, entry.Name);
    int fd = -1;
    try {
      // A build in progress holds its files exclusively.
      fd = zbOpenFile(name, TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, false);
      // Removed while the exclusive handle is still open, so no build can take the file between
      // the test and the removal. A file in use fails at the open and never gets here.
      zbRemoveFile(name);
    } catch (const EOSError&) {
    }
    if (fd >= 0) zbCloseFd(fd);
  }
}

// --- Names ------------------------------------------------------------------

std::string TzbServerFolder::sfFileName(const std::string& aBaseName, const std::string& aExtension) const {
  return zbJoinPath(sfPath, zbMakeFileName(aBaseName, aExtension));
}

// Something must stand before the extension: with "zb1", "orders.zb1" and "ORDERS.ZB1" qualify,
// while ".zb1" alone does not.
bool TzbServerFolder::sfHasTableExtension(const std::string& aName) const {
  const std::string ext = "." + sfServerEngine->TableExtension();
  return aName.size() > ext.size() && EndsWithText(aName, ext);
}

// Cuts the extension and its dot: "orders.zb1" has 10 characters, less 3, less 1, which leaves
// "orders". Names without the extension come back unchanged.
std::string TzbServerFolder::sfStripTableExtension(const std::string& aName) const {
  if (!sfHasTableExtension(aName)) return aName;
  return aName.substr(0, aName.size() - sfServerEngine->TableExtension().size() - 1);
}

// Takes no lock, so the caller must hold sfTablesPadlock, at least shared, for as long as it uses
// the result.
TzbServerRootTable* TzbServerFolder::sfFindTable(const std::string& aName) const {
  const auto it = sfTables.find(aName);
  return it == sfTables.end() ? nullptr : it->second;
}

// Walks the map from its start, so the cost grows with the index. Loops that may free tables use
// it because a number, unlike an iterator, survives the removal of entries. The caller holds the
// list's lock.
TzbServerRootTable* TzbServerFolder::sfTableAt(int32_t aIndex) const {
  if (aIndex < 0 || static_cast<size_t>(aIndex) >= sfTables.size()) return nullptr;
  return std::next(sfTables.begin(), aIndex)->second;
}

// --- Freeing tables -----------------------------------------------------------

bool TzbServerFolder::sfTableUnused(TzbServerRootTable* aTable, bool aIgnoreKeepInMemory) {
  // The raised counter marks that a check is under way. If the final decrement does not find
  // exactly 1, another check overlapped this one and the table counts as used. The 1 handed to
  // srtIsInactive goes with this raise; sfIsInactive, which does not raise the counter, passes 0.
  aTable->sbtLockIsInactive.fetch_add(1);
  bool inactive;
  try {
    inactive = aTable->srtIsInactive(aIgnoreKeepInMemory, true, 1);
  } catch (...) {
    aTable->sbtLockIsInactive.fetch_sub(1);
    throw;
  }
  return aTable->sbtLockIsInactive.fetch_sub(1) == 1 && inactive;
}

// After true the pointer is dead and may at most be compared. False means that freeing raised; the
// error has been converted, and callers usually answer with TableIsOpen.
bool TzbServerFolder::sfFreeTable(TzbServerRootTable* aTable) {
  try {
    TzbAbstractServerObject::FreeObject(aTable);
    return true;
  } catch (...) {
    asoConvertException(std::current_exception());
    return false;
  }
}

// One open database is enough to keep the folder in use; otherwise every table has to be inactive.
// With aRequestClose the check may close cursors, so it can change the table list while it walks
// it.
bool TzbServerFolder::sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose) {
  {
    TzbPadlockHold guard(sfDatabasesPadlock);
    if (sfDatabasesHead) return false;
  }
  TzbTablesPadlockHold guard(sfTablesPadlock);
  int32_t index = static_cast<int32_t>(sfTables.size()) - 1;
  while (index >= 0) {
    if (!sfTableAt(index)->srtIsInactive(aIgnoreKeepInMemory, aRequestClose, 0)) return false;
    // Closing cursors may free tables.
    index = std::min(index - 1, static_cast<int32_t>(sfTables.size()) - 1);
  }
  return true;
}

// Only tries the lock. RecordLocked tells the engine's seCloseInactiveTables to wait and try
// again, and after its last attempt the engine turns that code into success. The lock is handled
// by hand here, so each path after taking it must reach the Unlock at the end.
uint32_t TzbServerFolder::sfCloseInactiveTables() {
  if (!sfTablesPadlock.TryLock()) return zbErr::RecordLocked;
  uint32_t result;
  try {
    result = NotifyExtenders(eaCloseInactiveTables, true, {});
    if (result == 0) {
      // Another pass follows whenever one freed something, so the loop ends only after a full pass
      // that found nothing to free.
      bool freed;
      do {
        freed = false;
        int32_t index = static_cast<int32_t>(sfTables.size()) - 1;
        while (index >= 0) {
          TzbServerRootTable* table = sfTableAt(index);
          try {
            table->sbtLockIsInactive.fetch_add(1);
            bool inactive = false;
            try {
              // The first argument is false, so tables that are to be kept in memory are not
              // closed here, whereas deleting, emptying and building over a table ignore that
              // setting.
              inactive = table->srtIsInactive(false, true, 1);
            } catch (...) {
              table->sbtLockIsInactive.fetch_sub(1);
              throw;
            }
            if (table->sbtLockIsInactive.fetch_sub(1) == 1 && inactive) {
              TzbAbstractServerObject::FreeObject(table);
              freed = true;
            }
          } catch (...) {
            // A table that cannot be checked or freed does not stop the others, and its error does
            // not become the result.
            asoConvertException(std::current_exception());
          }
          index = std::min(index - 1, static_cast<int32_t>(sfTables.size()) - 1);
        }
      } while (freed);
      result = NotifyExtenders(eaCloseInactiveTables, false, {});
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  sfTablesPadlock.Unlock();
  return result;
}

// --- Table operations ---------------------------------------------------------

uint32_t TzbServerFolder::sfCreateTable(const std::string& aTableName, const std::string& aPassword,
                                        bool aForServer, TzbDataDictionary* aDictionary, TzbTableScope aTableScope,
                                        TzbServerRootTable*& aTable, bool aUnlisted) {
  // Stays null until the table is complete, so a caller never receives a half-built one. The steps
  // are: make the object, write its files in a transaction of its own, publish them, and on any
  // failure discard the build and free the object. On success the caller takes over the open
  // table.
  aTable = nullptr;
  try {
    // Database and unnamed temporary tables remain possible in a read-only folder.
    if (sfReadOnly && (aTableScope == tsPersistent || aTableScope == tsTempGlobal)) return zbErr::DatabaseReadOnly;
    if (sfInMemOnly && aTableScope == tsPersistent)
      return EzbBaseException::zbSetMessage(zbErr::NotSupported,
                                            "TableScope tsPersistent is not supported for in-memory database");
    // A table no one else can find yet is built without the table list.
    const bool unlisted = aUnlisted && aTableScope == tsTempUnnamed;
    // Optional, so that the lock is taken only when needed and still released on every return.
    std::optional<TzbTablesPadlockHold> guard;
    if (!unlisted) guard.emplace(sfTablesPadlock);
    TzbServerRootTable* table =
        zbCreateServerObject<TzbServerRootTable>(this, aTableName, omReadWrite, smExclusive, aTableScope, !unlisted);
    uint32_t result;
    try {
      // Ending its only level frees the transaction.
      TzbServerTransaction& trans = *new TzbServerTransaction(sfServerEngine->BufferManager(), nullptr, false,
                                                              false, aTableScope != tsPersistent);
      try {
        TzbFileAttributes attributes = 0;
        // Persistent tables get neither flag, unnamed temporary ones only zbfaTemporary, and
        // global and database temporary ones get both.
        if (aTableScope != tsPersistent) attributes |= zbfaTemporary;
        if (aTableScope == tsTempGlobal || aTableScope == tsTempDatabase) attributes |= zbfaMemTable;
        result = table->srtCreateFiles(&trans, PasswordList(aPassword), aForServer, aDictionary, attributes, nullptr,
                                       aTableName, true);
        if (result == 0)
          trans.Commit();
        else
          trans.Rollback();
      } catch (...) {
        trans.Rollback();
        throw;
      }
      // The files take their own names only once they are whole.
      if (result == 0) result = table->srtPublishFiles();
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    if (result != 0) {
      {
        // Discarding can raise errors of its own, and the one that made the creation fail is the
        // one to report. It must come before the table is freed, since the build is reached
        // through the object.
        TzbKeepLastConvertedException keep;
        table->srtDiscardBuild();
      }
      sfFreeTable(table);
      return result;
    }
    aTable = table;
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerFolder::sfTableBuild(bool aOverWrite, const std::string& aTableName, const std::string& aPassword,
                                       bool aForServer, TzbDataDictionary* aDictionary, TzbTableScope aTableScope) {
  try {
    // Extenders receive a pointer to this copy and may change it, so the code below must use scope
    // and not aTableScope.
    TzbTableScope scope = aTableScope;
    uint32_t result = NotifyExtenders(
        eaTableBuild, true,
        {TzbActionArg::Bool(aOverWrite), TzbActionArg::Str(aTableName), TzbActionArg::Obj(aDictionary),
         TzbActionArg::Ptr(&scope)});
    if (result != 0) return result;
    if (sfReadOnly) return zbErr::DatabaseReadOnly;
    {
      TzbTablesPadlockHold guard(sfTablesPadlock);
      if (TzbServerRootTable* open = sfFindTable(aTableName)) {
        // An idle table that is merely still open does not block the build: it is freed here, and
        // the check for its file follows. One in use ends the call.
        if (!sfTableUnused(open, true) || !sfFreeTable(open)) return zbErr::TableIsOpen;
      }
      if (aTableName.empty() || (scope == tsPersistent && !zbIsRootTableName(aTableName)))
        return zbErr::InvalidTableName;
      // Zero means that the table exists. This call and the deletion take the list's lock again,
      // which re-entry allows, so nobody can create the same name between the check and the
      // creation.
      if (sfTableExists(aTableName) == 0) {
        if (!aOverWrite) return TableExistsError(aTableName);
        if (sfTableDelete(aTableName, PasswordList(aPassword), aForServer) != 0) return zbErr::TableReadOnly;
      }
      TzbServerRootTable* table = nullptr;
      result = sfCreateTable(aTableName, aPassword, aForServer, aDictionary, scope, table);
      if (result != 0) return result;
      // Nothing uses a new persistent table yet: its files stay, the object goes.
      if (table->srtIsInactive(false, false, 0)) sfFreeTable(table);
      // Raised under the lock and only after the new table is in place, so failed builds leave the
      // generation alone.
      sfStructureGeneration.fetch_add(1);
    }
    // Sent after the lock is released, and its result is ignored because the table already exists
    // by now.
    NotifyExtenders(eaTableBuild, false,
                    {TzbActionArg::Bool(aOverWrite), TzbActionArg::Str(aTableName), TzbActionArg::Obj(aDictionary),
                     TzbActionArg::Ptr(&scope)});
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// The dictionary is needed to know which files belong to the table, so it is fetched first, from
// the open table or by opening the file. What happens next depends on that result, since a table
// that merely could not be unlocked must be kept while a damaged one may go.
uint32_t TzbServerFolder::sfTableDelete(const std::string& aTableName, const std::vector<std::string>& aPasswords,
                                        bool aForServer) {
  try {
    uint32_t result = NotifyExtenders(eaTableDelete, true, {TzbActionArg::Str(aTableName)});
    if (result != 0) return result;
    if (sfReadOnly) return zbErr::DatabaseReadOnly;
    if (aTableName.empty()) return zbErr::InvalidTableName;
    {
      TzbTablesPadlockHold guard(sfTablesPadlock);
      TzbDataDictionary dictionary;
      bool isLink = false;
      std::string baseName = aTableName;
      if (TzbServerRootTable* open = sfFindTable(aTableName)) {
        isLink = open->srtFileIsLink;
        if (!sfTableUnused(open, true)) return zbErr::TableIsOpen;
        const TzbTableScope scope = open->srtTableScope;
        if (scope == tsPersistent) {
          // Copied before the table is freed, as its own dictionary goes with it. The name is
          // taken from the table too, so that the files are addressed by its spelling and not by
          // the caller's.
          dictionary.Assign(open->Dictionary());
          baseName = open->srtName;
        }
        if (!sfFreeTable(open)) return zbErr::TableIsOpen;
        // A temporary table has no files.
        if (scope != tsPersistent) return 0;
      } else {
        result = sfTableGetDictionary(aTableName, aPasswords, aForServer, &dictionary, &isLink);
      }
      if (result == 0) {
        if (isLink) return zbErr::TableReadOnly;
        const TzbFilesDescriptor* files = dictionary.FilesDescriptor();
        // At least the main file is deleted, even when there is no descriptor. With a count of 3,
        // index 0 uses the engine's table extension, and 1 and 2 use the extensions in their
        // descriptors.
        const int32_t count = files ? files->FileCount() : 1;
        for (int32_t i = 0; i < std::max(count, 1); ++i)
          zbDeleteFile(sfFileName(baseName, i == 0 ? sfServerEngine->TableExtension()
                                                  : files->FileDescriptor(i)->Extension()));
      } else if (result == zbErr::InvalidTableName || result == zbErr::TableDoesNotExist) {
        return result;
      } else if (result == zbErr::InvalidPassword || result == zbErr::NotSupported) {
        // The table could not be unlocked (a wrong password, or an encryption
        // engine that cannot serve it): it is not damaged, and deleting its
        // main file would destroy it and orphan its other files.
        return result;
      } else {
        // A damaged dictionary: the main file is all that can be named.
        zbDeleteFile(sfFileName(baseName, sfServerEngine->TableExtension()));
      }
      sfStructureGeneration.fetch_add(1);
    }
    NotifyExtenders(eaTableDelete, false, {TzbActionArg::Str(aTableName)});
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Empties a table by building it anew with the same dictionary, password and scope, so the work is
// that of sfTableBuild with overwriting on. The exclusive hold spans both steps, which keeps
// others from opening the table in between. The extenders are also told of the inner build.
uint32_t TzbServerFolder::sfTableEmpty(const std::string& aTableName, const std::vector<std::string>& aPasswords,
                                       bool aForServer) {
  try {
    uint32_t result = NotifyExtenders(eaTableEmpty, true, {TzbActionArg::Str(aTableName)});
    if (result != 0) return result;
    if (sfReadOnly) return zbErr::DatabaseReadOnly;
    if (aTableName.empty()) return zbErr::InvalidTableName;
    {
      TzbTablesPadlockHold guard(sfTablesPadlock);
      TzbDataDictionary dictionary;
      std::string password;
      TzbTableScope scope = tsPersistent;
      bool isLink = false;
      if (TzbServerRootTable* open = sfFindTable(aTableName)) {
        if (!sfTableUnused(open, true)) return zbErr::TableIsOpen;
        // Everything the rebuild needs is read before the table is freed.
        dictionary.Assign(open->Dictionary());
        password = open->GetExtractPassword();
        scope = open->srtTableScope;
        isLink = open->srtFileIsLink;
        if (!sfFreeTable(open)) return zbErr::TableIsOpen;
      } else {
        result = sfTableGetDictionary(aTableName, aPasswords, aForServer, &dictionary, &isLink, &password);
        if (result != 0) return result;
      }
      if (isLink) return zbErr::TableReadOnly;
      result = sfTableBuild(true, aTableName, password, aForServer, &dictionary, scope);
      if (result != 0) return result;
    }
    NotifyExtenders(eaTableEmpty, false, {TzbActionArg::Str(aTableName)});
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Frees the table objects involved, so that nothing holds the files, and then moves the files one
// by one. If one move fails, those already made are undone and the first error is returned.
uint32_t TzbServerFolder::sfTableRename(const std::string& aOldName, const std::string& aNewName,
                                        const std::vector<std::string>& aPasswords, bool aForServer) {
  try {
    uint32_t result =
        NotifyExtenders(eaTableRename, true, {TzbActionArg::Str(aOldName), TzbActionArg::Str(aNewName)});
    if (result != 0) return result;
    if (sfReadOnly) return zbErr::DatabaseReadOnly;
    {
      TzbTablesPadlockHold guard(sfTablesPadlock);
      TzbDataDictionary dictionary;
      TzbServerRootTable* old = sfFindTable(aOldName);
      bool isLink = old ? old->srtFileIsLink : false;
      if (TzbServerRootTable* target = sfFindTable(aNewName)) {
        if (!sfTableUnused(target, false) || !sfFreeTable(target)) return TableExistsError(aNewName);
        // Both names led to the same table, which has just been freed, so the old pointer must not
        // be used any more.
        if (target == old) old = nullptr;
      }
      if (sfTableExists(aNewName) == 0) return TableExistsError(aNewName);
      std::string oldBase = sfStripTableExtension(aOldName);
      if (old && old->srtTableScope != tsPersistent) {
        // A temporary table has no files: it changes its name in memory only.
        for (auto it = sfTables.begin(); it != sfTables.end(); ++it)
          if (it->second == old) {
            // The map is sorted by name and its keys cannot change, so the entry is taken out and
            // put back under the new name. The loop must stop here because the iterator is no
            // longer valid.
            sfTables.erase(it);
            break;
          }
        // The name is kept in the table, in its scope name and in its dictionary, besides the map
        // key, and all of them have to agree.
        old->srtName = aNewName;
        TzbRootTableNameAccess::NameInScope(*old) = aNewName;
        old->Dictionary()->_BaseName(aNewName);
        sfTables.emplace(aNewName, old);
        return 0;
      }
      if (old) {
        // Keep-in-memory is not ignored here, unlike in sfTableDelete and sfTableEmpty, so such a
        // table can make the rename return TableIsOpen.
        if (!sfTableUnused(old, false)) return zbErr::TableIsOpen;
        dictionary.Assign(old->Dictionary());
        oldBase = old->srtName;
        if (!sfFreeTable(old)) return zbErr::TableIsOpen;
      } else {
        result = sfTableGetDictionary(aOldName, aPasswords, aForServer, &dictionary, &isLink);
      }
      if (result != 0) return result;
      if (isLink) return zbErr::TableReadOnly;
      const std::string newBase = sfStripTableExtension(aNewName);
      // Checked before the first move, so a name that is not a plain table name cannot carry files
      // elsewhere. The extension was stripped first, so "orders.zb1" is accepted as "orders".
      if (!zbIsRootTableName(newBase)) return zbErr::InvalidTableName;
      const TzbFilesDescriptor* files = dictionary.FilesDescriptor();
      const int32_t count = std::max(files ? files->FileCount() : 1, 1);
      auto extensionOf = [&](int32_t aIndex) {
        return aIndex == 0 ? sfServerEngine->TableExtension() : files->FileDescriptor(aIndex)->Extension();
      };
      // Declared outside the loop so that the handler knows how many moves succeeded. If the third
      // file fails, moved is 2 and the files 1 and 0 are moved back, in that order.
      int32_t moved = 0;
      try {
        for (; moved < count; ++moved)
          zbMoveFile(sfFileName(oldBase, extensionOf(moved)), sfFileName(newBase, extensionOf(moved)));
      } catch (...) {
        // Converted before the undo, whose own failures are swallowed and do not keep the
        // remaining files from being moved back.
        result = asoConvertException(std::current_exception());
        // Back under the old names, last moved first.
        for (int32_t i = moved - 1; i >= 0; --i) {
          try {
            zbMoveFile(sfFileName(newBase, extensionOf(i)), sfFileName(oldBase, extensionOf(i)));
          } catch (...) {
          }
        }
        return result;
      }
      sfStructureGeneration.fetch_add(1);
    }
    NotifyExtenders(eaTableRename, false, {TzbActionArg::Str(aOldName), TzbActionArg::Str(aNewName)});
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Answers 0 when the table exists and ObjectNotFound when not, so callers compare with 0. Open
// tables are looked up first, and the disk is asked only for plain names that are not temporary
// ones.
uint32_t TzbServerFolder::sfTableExists(const std::string& aTableName) {
  try {
    const std::string name = sfStripTableExtension(aTableName);
    // Only a look: the list and the folder's files change under the
    // exclusive hold alone.
    TzbTablesSharedHold guard(sfTablesPadlock);
    if (TzbServerRootTable* open = sfFindTable(name)) {
      const TzbTableScope scope = open->srtTableScope;
      // Database and unnamed temporary tables are private, so they are reported as missing
      // although they are in the list.
      return scope == tsTempDatabase || scope == tsTempUnnamed ? zbErr::ObjectNotFound : 0;
    }
    if (sfInMemOnly || zbTableNameIsTempGlobal(name) || zbTableNameIsTempDatabase(name)) return zbErr::ObjectNotFound;
    // Only a plain name can be a file of this folder; anything else (a path)
    // must not probe the disk.
    if (!zbIsRootTableName(name)) return zbErr::ObjectNotFound;
    const std::string fileName = sfFileName(name, sfServerEngine->TableExtension());
    return zbFileExists(zbResolveFileNameCase(fileName)) ? 0 : zbErr::ObjectNotFound;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// An open table supplies its dictionary directly. Otherwise the file is opened just for this call
// and closed again. aPassword and a true link flag are set only on that second path; callers that
// find the table open read both from the table itself.
uint32_t TzbServerFolder::sfTableGetDictionary(const std::string& aTableName,
                                               const std::vector<std::string>& aPasswords, bool aForServer,
                                               TzbDataDictionary* aDict, bool* aFileIsLink, std::string* aPassword) {
  try {
    if (aFileIsLink) *aFileIsLink = false;
    TzbTablesPadlockHold guard(sfTablesPadlock);
    if (TzbServerRootTable* open = sfFindTable(aTableName)) {
      aDict->Assign(open->Dictionary());
      return 0;
    }
    auto notFound = [&] {
      return EzbBaseException::zbSetMessage(
          zbErr::TableDoesNotExist, zbStandardTextMarker() + " Root table \"" + aTableName + "\" not found");
    };
    if (sfInMemOnly) return notFound();
    if (!zbIsRootTableName(aTableName)) return zbErr::InvalidTableName;
    if (!zbFileExists(zbResolveFileNameCase(sfFileName(aTableName, sfServerEngine->TableExtension()))))
      return notFound();
    // Opened for reading only, and freed below whatever the result is. The caller's dictionary
    // must hold its own copy by then.
    TzbServerRootTable* table =
        zbCreateServerObject<TzbServerRootTable>(this, aTableName, omReadOnly, smShareRead, tsPersistent);
    uint32_t result;
    try {
      bool isReadOnly = false;
      result = table->srtOpen(nullptr, aPasswords, aForServer, 0, isReadOnly);
      if (result == 0) {
        aDict->Assign(table->Dictionary());
        if (aPassword) *aPassword = table->GetExtractPassword();
        if (aFileIsLink) *aFileIsLink = table->srtFileIsLink;
      }
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    sfFreeTable(table);
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

uint32_t TzbServerFolder::sfTableGetList(TStringList& aList) {
  // Paired with EndUpdate at the end, which is reached after an error as well because the handler
  // does not return.
  aList.BeginUpdate();
  uint32_t result = 0;
  try {
    aList.Clear();
    // Names are gathered here and handed over only at the end, so an error on the way leaves aList
    // empty and not half filled.
    TStringList names;
    names.SetSorted(true);
    // A table that is both open and on disk is met twice but listed once.
    names.SetDuplicates(dupIgnore);
    TzbTablesPadlockHold guard(sfTablesPadlock);
    for (const auto& [name, table] : sfTables) names.Add(name);
    std::vector<TzbFolderEntry> entries;
    if (!sfInMemOnly) {
      entries = zbListFolder(sfPath);
      for (const TzbFolderEntry& entry : entries)
        if (!entry.IsFolder && sfHasTableExtension(entry.Name)) names.Add(sfStripTableExtension(entry.Name));
    }
    // Runs after the file names were added, so the name of a private temporary table stays hidden
    // even when a file carries the same name.
    for (const auto& [name, table] : sfTables) {
      if (table->srtTableScope != tsTempDatabase && table->srtTableScope != tsTempUnnamed) continue;
      const int index = names.IndexOf(name);
      if (index >= 0) names.Delete(index);
    }
    // A restructure's work tables are no one's to use.
    for (const std::string& name : zbTablesInRestructure(*this, entries)) {
      const int index = names.IndexOf(name);
      if (index >= 0) names.Delete(index);
    }
    for (int i = 0; i < names.Count(); ++i) aList.Add(names.Strings(i));
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  aList.EndUpdate();
  return result;
}

// Tries the base name itself, then "Temp1", "Temp2" and so on for "Temp". The name is certain to
// be free only while the table list stays locked, so a caller that wants to create the table must
// hold sfTablesPadlock around both calls.
uint32_t TzbServerFolder::sfTableMakeUniqueName(const std::string& aBaseName, std::string& aTableName) {
  try {
    TzbTablesPadlockHold guard(sfTablesPadlock);
    aTableName = aBaseName;
    // A name a restructure's marker still names is taken too: a new marker
    // under it would meet the old one's other markers.
    for (int64_t i = 1; sfTableExists(aTableName) == 0 || (!sfInMemOnly && zbHasRestructureMarker(*this, aTableName));
         ++i)
      aTableName = aBaseName + std::to_string(i);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// --- The engine's lists --------------------------------------------------------

void TzbServerFolder::sfAddToEngine() {
  // The map keeps one folder per path, and emplace leaves an existing entry as it is, so a second
  // folder for the same path fails and does not displace the first.
  TzbPadlockHold guard(sfServerEngine->seFoldersPadlock);
  if (!sfServerEngine->seFolders.emplace(sfPath, this).second)
    throw EStringListError("String list does not allow duplicates");
}

void TzbServerFolder::sfRemoveFromEngine() {
  TzbPadlockHold guard(sfServerEngine->seFoldersPadlock);
  const auto it = sfServerEngine->seFolders.find(sfPath);
  // Removes the entry only when it is this folder's own; one belonging to another folder under the
  // same path stays.
  if (it != sfServerEngine->seFolders.end() && it->second == this) sfServerEngine->seFolders.erase(it);
}

// Entries are stamped as they are appended, so the head is the one that has waited longest, and
// the cleanup pass relies on this by looking at the head alone. A folder already listed keeps its
// place and its stamp, and one being destroyed is not taken in again.
void TzbServerFolder::sfAddToInactive() {
  TzbPadlockHold guard(sfServerEngine->seInactiveFoldersPadlock);
  if (Destroying() || sfInServerEngineInactiveFolders) return;
  sfInactiveSince = sfServerEngine->seNow();
  zbListAppend(sfServerEngine->seInactiveFoldersHead, sfServerEngine->seInactiveFoldersTail, this,
               &TzbServerFolder::sfServerEngineInactiveFoldersPrev, &TzbServerFolder::sfServerEngineInactiveFoldersNext);
  sfInServerEngineInactiveFolders = true;
  sfServerEngine->seInactiveFoldersCount.fetch_add(1);
}

// Can be called at any time, since a folder that is not listed is left as it is. The flag and the
// links change together under the list's lock.
void TzbServerFolder::sfRemoveFromInactive() {
  TzbPadlockHold guard(sfServerEngine->seInactiveFoldersPadlock);
  if (!sfInServerEngineInactiveFolders) return;
  zbListRemove(sfServerEngine->seInactiveFoldersHead, sfServerEngine->seInactiveFoldersTail, this,
               &TzbServerFolder::sfServerEngineInactiveFoldersPrev, &TzbServerFolder::sfServerEngineInactiveFoldersNext);
  sfInServerEngineInactiveFolders = false;
  sfServerEngine->seInactiveFoldersCount.fetch_sub(1);
}

// Brings the list into line with the folder's present use. The cheap tests come first, so the
// table list is locked only when no database is open and the in-memory count is zero. No closing
// is requested, so the check does not disturb open cursors.
void TzbServerFolder::sfUpdateInactive() {
  if (!sfDatabasesHead && sfInMemoryCount.load() == 0 && sfIsInactive(false, false))
    sfAddToInactive();
  else
    sfRemoveFromInactive();
}
