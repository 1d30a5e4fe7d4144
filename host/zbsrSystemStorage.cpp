#include "host/zbsrSystemStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "dictionary/zbsdDictionaryItem.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllException.h"
#include "platform/zbFile.h"
#include "platform/zbRtl.h"
#include "platform/zbSystem.h"

const char* const zbSystemFolderInUseText =
    "ZorbeDB Server is already active from this folder. You can not have more than one instance running "
    "accessing the same settings and systems files. If you need more than one server, please start it from a "
    "different location and make sure to set the transport ports to different values to avoid collisions";

namespace {

constexpr uint32_t kTimeout = 10000;
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// The process-wide state. The folder is set once at start-up, before any
// system database exists; the engine and the lock file live from the first
// open to zbCloseSystemStorage.
struct TStorage {
  std::mutex Lock;  // guards Folder changes and the engine's creation and end
  std::string Folder;
  std::atomic<TzbServerEngine*> Engine{nullptr};
  int LockFd = -1;
};

TStorage& Storage() {
  static TStorage storage;
  return storage;
}

// Creates aFolder and its missing parents, each 0700, and narrows the folder
// itself to 0700 before any file is made in it. False when the folder is not
// there afterwards.
bool ForceFolder(const std::string& aFolder) {
  if (aFolder.empty()) return false;
  std::string path;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = aFolder.find('/', pos + 1);
    path = aFolder.substr(0, pos);
    if (path.empty() || path == "/") continue;
    if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (::stat(aFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & 0777) != kFolderMode) ::chmod(aFolder.c_str(), kFolderMode);
  return true;
}

// The folder holds wrapped keys and password settings: only the server's
// user may enter it or read its files. The engine creates its files with
// the default mode, so they are narrowed here, after each open, build and
// close (the folder itself is 0700 before any of them exists).
void SecureFiles(const std::string& aFolder) {
  std::vector<TzbFolderEntry> entries;
  try {
    entries = zbListFolder(aFolder);
  } catch (const EOSError&) {
    return;
  }
  for (const TzbFolderEntry& entry : entries) {
    if (entry.IsFolder) continue;
    const std::string name = aFolder + "/" + entry.Name;
    struct stat st {};
    // Symbolic links are left alone: chmod would follow them out of the folder.
    if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != kFileMode)
      ::chmod(name.c_str(), kFileMode);
  }
}

// The folder as the storage uses it: below the program's folder unless it
// begins with "/", without a trailing "/".
std::string ResolveFolder(const std::string& aPath) {
  std::string path = aPath;
  if (path.empty() || path[0] != '/') path = zbProgramFolder() + path;
  path = zbExpandFileName(path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Takes the process's lock of the folder; another process holding it gives
// the "already active" text.
int TakeFolderLock(const std::string& aFolder) {
  const std::string name = aFolder + "/" + zbSystemLockFileName;
  int fd = -1;
  try {
    fd = zbOpenFile(name, TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, true);
  } catch (const EOSError& e) {
    if (e.ErrorCode == static_cast<uint32_t>(zbFileInUseError)) throw EzbBaseException(zbSystemFolderInUseText);
    throw;
  }
  ::fchmod(fd, kFileMode);
  return fd;
}

// The private engine, created with the folder's lock on first use.
TzbServerEngine& PrivateEngine(const std::string& aFolder) {
  TStorage& storage = Storage();
  if (TzbServerEngine* engine = storage.Engine.load(std::memory_order_acquire)) return *engine;
  std::lock_guard guard(storage.Lock);
  if (TzbServerEngine* engine = storage.Engine.load(std::memory_order_relaxed)) return *engine;
  // The lock is taken once per process: share modes also hold between two
  // opens in one process.
  const int lockFd = TakeFolderLock(aFolder);
  std::unique_ptr<TzbServerEngine> engine;
  try {
    engine = std::make_unique<TzbServerEngine>(nullptr);
    engine->SetMaxRAM(1);
    engine->SetTempStoreSize(0);
    engine->SetActive(true);
  } catch (...) {
    zbCloseFd(lockFd);
    throw;
  }
  storage.LockFd = lockFd;
  storage.Engine.store(engine.get(), std::memory_order_release);
  return *engine.release();
}

}  // namespace

// ---------------------------------------------------------------------------
// Routines

bool zbSetSystemDatabaseFolder(const std::string& aFolder) {
  TStorage& storage = Storage();
  std::lock_guard guard(storage.Lock);
  if (storage.Engine.load()) return false;
  storage.Folder = aFolder;
  return true;
}

std::string zbSystemDatabaseFolder() {
  TStorage& storage = Storage();
  std::lock_guard guard(storage.Lock);
  return storage.Folder;
}

bool zbOpenSystemDatabase(std::unique_ptr<TzbSystemDatabase>& aDatabase) {
  aDatabase.reset();
  const std::string folder = zbSystemDatabaseFolder();
  if (folder.empty()) return false;
  const std::string path = ResolveFolder(folder);
  if (!ForceFolder(path)) throw EzbBaseException("Could not create system database folder: " + folder);
  PrivateEngine(path);
  aDatabase = std::make_unique<TzbSystemDatabase>(folder);
  aDatabase->Open();
  return true;
}

void zbCloseSystemStorage() {
  TStorage& storage = Storage();
  std::lock_guard guard(storage.Lock);
  std::unique_ptr<TzbServerEngine> engine(storage.Engine.exchange(nullptr));
  if (engine) {
    engine->seCloseInactiveTables();
    engine->seCloseInactiveFolders();
    // Every system database must have been freed by now.
    assert(engine->TableCount() == 0);
    assert(engine->DatabaseCount() == 0);
    assert(engine->SessionCount() == 0);
    engine->SetActive(false);
    engine.reset();
  }
  if (storage.LockFd >= 0) zbCloseFd(std::exchange(storage.LockFd, -1));
  storage.Folder.clear();
}

// ---------------------------------------------------------------------------
// TzbDatabaseWrapper

bool TzbDatabaseWrapper::EnsureTable(const std::string& aTableName, TzbDataDictionary& aDict) {
  Open();
  bool exists = false;
  // The question's own result is not checked: a failed question reads as a
  // missing table, and the build then reports what is wrong.
  sdDatabase->TableExists(aTableName, std::string(), exists, true);
  if (exists) return false;
  const uint32_t result = sdDatabase->TableBuild(false, aTableName, std::string(), &aDict, tsPersistent, true);
  if (result != 0) throw EzbBaseDictionaryException(static_cast<int64_t>(result));
  sdTableBuilt();
  return true;
}

bool TzbDatabaseWrapper::TableExists(const std::string& aTableName) {
  Open();
  bool exists = false;
  sdDatabase->TableExists(aTableName, std::string(), exists, true);
  return exists;
}

TzbIntf<TzbsdCursorWrapper> TzbDatabaseWrapper::GetTable(const std::string& aTableName) {
  Open();
  TzbAbstractCursor* cursor = nullptr;
  const uint32_t result = sdDatabase->CursorOpen(cursor, aTableName, std::string(), omReadWrite, smShared, kTimeout, true);
  if (result != 0) {
    TzbAbstractServerObject::FreeObject(cursor);
    throw EzbBaseDictionaryException(static_cast<int64_t>(result));
  }
  // The wrapper owns the cursor from its constructor on, also when it fails.
  return TzbIntf<TzbsdCursorWrapper>(zbNew<TzbsdCursorWrapper>(cursor, std::string(), true));
}

// ---------------------------------------------------------------------------
// TzbSystemDatabase

TzbSystemDatabase::TzbSystemDatabase(const std::string& aPath)
    : TzbDatabaseWrapper(nullptr), sdPath(ResolveFolder(aPath)) {
  ForceFolder(sdPath);
}

TzbSystemDatabase::~TzbSystemDatabase() {
  try {
    Close();
  } catch (...) {
  }
}

void TzbSystemDatabase::Open() {
  if (sdDatabase) return;
  TzbServerEngine& engine = PrivateEngine(sdPath);
  if (!sdSession) engine.SessionOpen(sdSession, std::string(), std::string(), "internal system database", kTimeout);
  TzbAbstractDatabase* database = nullptr;
  const uint32_t result =
      sdSession ? sdSession->DatabaseOpen(database, "Path", sdPath, nullptr, omReadWrite, smShared, kTimeout) : 1;
  if (result != 0) {
    TzbAbstractServerObject::FreeObject(database);
    throw EzbBaseException(zbSystemFolderInUseText);
  }
  sdDatabase = database;
  SecureFiles(sdPath);
}

void TzbSystemDatabase::sdTableBuilt() { SecureFiles(sdPath); }

void TzbSystemDatabase::Close() {
  TzbAbstractDatabase* database = std::exchange(sdDatabase, nullptr);
  if (database) database->Close();
  if (TzbAbstractSession* session = std::exchange(sdSession, nullptr)) session->Close();
  // Tables restructured or built through the database itself.
  if (database) SecureFiles(sdPath);
}
