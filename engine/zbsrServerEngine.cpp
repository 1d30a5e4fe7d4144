/*
 * Runs a database server engine: it keeps the settings, creates and drops the working objects as
 * the engine changes state, opens sessions and checks the paths that clients name. Settings come
 * in through setters, called directly or from a saved configuration or stream, and the state hooks
 * turn them into live objects. scInitializing builds the buffer manager, scStarting hands the
 * file-BLOB settings to the storage and starts the cleanup timer, and scStopping and
 * scDeactivating take these down again. The file-BLOB settings and the journal engine class belong
 * to the whole process, so engines running side by side share them.
 */
#include "engine/zbsrServerEngine.h"


#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrAliasHandler.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrSqlEngineBase.h"
#include "engine/zbsrTimeoutHandling.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllThread.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbFile.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrBufferManager.h"
#include "storage/zbsrFileHandling.h"

// The position of a name is the bit number of its option: index 5, seoIsSecure, is mask value 32.
// SaveConfig and SaveSettingsToStream write these names out, so reordering or renaming them
// changes how settings already saved are read back.
const char* const zbServerEngineOptionNames[8] = {
    "seoReadOnly",  "seoForceFailSafe", "seoCloseInactiveFolders", "seoCloseInactiveTables",
    "seoInMemOnly", "seoIsSecure",      "seoVerifyTableNames",     "seoCloseAllWhenInactive"};

namespace {

constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001);
constexpr int32_t kCleanupInterval = 1000;  // ms
// Free bytes per MB of the computed TempStoreSize: the store, whose size is
// its limit, takes at most a third of the free space and of the largest file.
constexpr int64_t kTempStoreUnit = 3145728;

// The option of an enumeration name; -1 for none.
int OptionOfName(const std::string& aName) {
  // The bound must match the length of zbServerEngineOptionNames. Callers skip a result of -1, so
  // an unknown name in saved settings is dropped and the rest still load.
  for (int i = 0; i < 8; ++i)
    if (zbSameTextAscii(aName, zbServerEngineOptionNames[i])) return i;
  return -1;
}

TGUID NewServerGuid() noexcept { return zbCreateGUID(); }

// Gives "" while no class is chosen. ApplyJournalEngineClass ignores an empty name, so loading
// settings saved in that state leaves the current class alone.
std::string JournalEngineClassName() { return JournalEngineClass ? JournalEngineClass->Name : std::string(); }


// The folders of a root setting: split at ";", blanks trimmed, empty parts
// dropped, trailing "/" removed (but from "/" itself). A folder that is not
// absolute raises 9986 naming aSetting.
std::vector<std::string> RootsOf(const TzbComponent& aOwner, const char* aSetting, const std::string& aValue) {
  // For example " /a/ ;;/b" gives "/a" and "/b". The setters call this only for the check it makes
  // and store the text as it was given; it is split again wherever the folders are needed.
  std::vector<std::string> roots;
  size_t start = 0;
  // Equality is let through so that the part after the last ";" is handled too; start then becomes
  // size + 1 and ends the loop. An empty value makes one pass and yields no folder.
  while (start <= aValue.size()) {
    size_t end = aValue.find(';', start);
    if (end == std::string::npos) end = aValue.size();
    std::string root = zbTrimBlanks(std::string_view(aValue).substr(start, end - start));
    start = end + 1;
    if (root.empty()) continue;
    if (root.front() != '/')
      aOwner.zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" holds a folder that is not absolute: \"%s\"",
                              {aSetting, root});
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    roots.push_back(std::move(root));
  }
  return roots;
}

// The real form of the absolute path aPath: links followed and ".."
// resolved as far as the path exists, the rest appended as it stands; ""
// when a component cannot be looked at.
std::string RealPathOf(std::string aPath) {
  while (aPath.size() > 1 && aPath.back() == '/') aPath.pop_back();
  // Collects the names cut off the end until the remaining path exists. With only "/data" present,
  // "/data/new/x" fails twice, tail grows to "new/x", and the result is the real form of "/data"
  // followed by "/new/x".
  std::string tail;
  for (;;) {
    // Given a null buffer, realpath allocates the result itself, which is why it is released with
    // free.
    if (char* real = ::realpath(aPath.c_str(), nullptr)) {
      std::string result(real);
      std::free(real);
      // A result of "/" already ends in the separator; adding another would give "//x", which
      // IsAtOrBelow would not match against a root.
      if (!tail.empty()) result += (result == "/" ? "" : "/") + tail;
      return result;
    }
    // Only a missing component, or a file where a folder is expected, justifies trying the parent.
    // Any other error, such as a denied lookup, gives "", which seCheckClientPath matches to no
    // root.
    if (errno != ENOENT && errno != ENOTDIR) return "";
    const size_t slash = aPath.find_last_of('/');
    // The test for "/" ends the loop, since the parent of "/" would be "/" again.
    if (slash == std::string::npos || aPath == "/") return "";
    const std::string name = aPath.substr(slash + 1);
    // Only a lexical "." or ".." could change what the rest means.
    if (name == "." || name == "..") return "";
    tail = tail.empty() ? name : name + "/" + tail;
    // A slash at position 0 means the parent is the root itself; cutting there would leave an
    // empty path.
    aPath = slash == 0 ? "/" : aPath.substr(0, slash);
  }
}

// Compares byte by byte, so both arguments need the form RealPathOf returns, without links or a
// trailing slash.
bool IsAtOrBelow(const std::string& aPath, const std::string& aRoot) {
  // The root folder needs its own case: the general test would look for a slash at index 1, where
  // "/data" has a "d".
  if (aRoot == "/") return !aPath.empty() && aPath.front() == '/';
  // The character after the prefix decides: "/data/x" is below "/data", while "/data2" only begins
  // with the same letters.
  return aPath.size() >= aRoot.size() && aPath.compare(0, aRoot.size(), aRoot) == 0 &&
         (aPath.size() == aRoot.size() || aPath[aRoot.size()] == '/');
}

// Where the storage reports refused file BLOBs: the log of the engine that
// handed its file-BLOB settings over last, while it runs.
class TzbFileBlobLogForwarder : public IzbLogWriter {
 public:
  void WriteString(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority,
                   const std::string& aCategory, TDateTime aWhen, int32_t aWhenBias) override {
    // The lock stays held during the call into the engine, so Detach waits for a message being
    // written and the engine cannot go away in the middle of it. The mutex is not recursive: code
    // reached from lcLog must not call back into the forwarder.
    std::lock_guard guard(fLock);
    if (fEngine) fEngine->lcLog(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  void Attach(TzbServerEngine* aEngine) {
    // The last engine to attach wins; the one it replaces gets no notice and learns of it when its
    // own Detach returns false.
    std::lock_guard guard(fLock);
    fEngine = aEngine;
  }
  // Whether aEngine was the attached one (then nothing is any more).
  bool Detach(TzbServerEngine* aEngine) {
    std::lock_guard guard(fLock);
    if (fEngine != aEngine) return false;
    fEngine = nullptr;
    return true;
  }

 private:
  // Guards fEngine, which storage threads may read while an engine starts or stops.
  std::mutex fLock;
  // Not owned. While it is null, messages are dropped.
  TzbServerEngine* fEngine = nullptr;
};

TzbFileBlobLogForwarder& FileBlobLogForwarder() {
  // One instance for the process, built at first use. It outlives the engines that attach to it,
  // so the pointer given to zbSetFileBlobLog stays valid after an engine is gone.
  static TzbFileBlobLogForwarder sForwarder;
  return sForwarder;
}

}  // namespace

// Every byte up to and including the space counts as blank, so tabs, line ends and NULs at either
// end go as well. The unsigned cast keeps UTF-8 bytes from 0x80 up from turning negative and being
// trimmed. Text made only of blanks gives "".
std::string zbTrimBlanks(std::string_view aText) {
  size_t first = 0;
  size_t last = aText.size();
  while (first < last && static_cast<unsigned char>(aText[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(aText[last - 1]) <= ' ') --last;
  return std::string(aText.substr(first, last - first));
}

// ---------------------------------------------------------------------------
// Default memory sizes

int32_t zbEngineDefaultMaxRAM(int32_t aSetting, int32_t aTotalPhysMB) noexcept {
  // Zero and negative settings ask for the computed size; a setting of 1 or more is taken
  // unchanged, even above the physical memory.
  if (aSetting >= 1) return aSetting;
  const int64_t total = aTotalPhysMB;
  // Leaves the larger of a fifth of the memory and 2048 MB to the rest of the system, but never
  // takes less than half. With 16384 MB, 3276 are left and 13108 result; with 3000 MB, 952 would
  // remain, so the half, 1500, is used.
  int64_t result = total - std::max<int64_t>(total * 2 / 10, 2048);
  if (result < total / 2) result = total / 2;
  return static_cast<int32_t>(result);
}

int32_t zbEngineDefaultTempStoreSize(int32_t aSetting, int32_t aMaxRAM, int64_t aFreeBytes,
                                     int64_t aMaxFileBytes) noexcept {
  // Unlike in zbEngineDefaultMaxRAM, 0 is a setting of its own here and is kept; only negative
  // values ask for the computed size.
  if (aSetting >= 0) return aSetting;
  // A negative count means the free space is unknown, and then no temporary store is planned.
  if (aFreeBytes < 0) return 0;
  // The smallest of three limits wins. With 30 GiB free this is 10240; ten times a MaxRAM of 1000
  // lowers it to 10000; a largest file of 4 GiB lowers it to 1365. The cap at INT32_MAX keeps the
  // final narrowing from overflowing.
  const int64_t byFree = std::min<int64_t>(aFreeBytes / kTempStoreUnit, INT32_MAX);
  const int64_t inner = std::min<int64_t>(int64_t{10} * aMaxRAM, byFree);
  return static_cast<int32_t>(std::max<int64_t>(0, std::min(aMaxFileBytes / kTempStoreUnit, inner)));
}

// ---------------------------------------------------------------------------
// Construction

TzbServerEngine::TzbServerEngine(TComponent* aOwner) : TzbServerEngine(aOwner, seCreateAliasHandler()) {}

TzbServerEngine::TzbServerEngine(TComponent* aOwner, std::unique_ptr<TzbBaseAliasHandler> aAliasHandler)
    : TzbBaseServerEngine(aOwner), seServerGuid(NewServerGuid()) {
  // A null handler is accepted: the engine then has none, and requests for "<AliasHandler>" are
  // answered with E_NOINTERFACE.
  SetAliasHandler(std::move(aAliasHandler));
}

TzbServerEngine::~TzbServerEngine() {
  // Comes first so that a file-BLOB message from another thread cannot reach an engine that is
  // being taken apart.
  FileBlobLogForwarder().Detach(this);
  // The state component closed the engine before destruction began; what is
  // left are the objects it owns whatever its state, the thread first.
  seCleanupThread.reset();
  // The same order as an ordinary shutdown, where scStopping frees the folders and scDeactivating
  // drops the buffer manager afterwards.
  FreeAllFolders();
  seBufferManager.reset();
  SetAliasHandler(nullptr);
}

std::unique_ptr<TzbBaseAliasHandler> TzbServerEngine::seCreateAliasHandler() {
  return std::unique_ptr<TzbBaseAliasHandler>(new TzbSimpleAliasHandler(nullptr));
}

void TzbServerEngine::SetAliasHandler(std::unique_ptr<TzbBaseAliasHandler> aValue) {
  if (seAliasHandler) {
    // Off the member first, so its destruction notice finds no link to clear.
    std::unique_ptr<TzbBaseAliasHandler> old = std::move(seAliasHandler);
    zbcUnlinkComponent(old.get());
  }
  seAliasHandler = std::move(aValue);
  if (!seAliasHandler) return;
  seAliasHandler->SetDisplayName("Aliases");
  // The handler's name is derived from the engine's, and an unnamed engine has an unnamed handler.
  // SetName repeats this rule when the engine is renamed later.
  seAliasHandler->SetName(Name().empty() ? std::string() : Name() + "_AliasHandler");
  zbcLinkComponent(seAliasHandler.get());
}

// ---------------------------------------------------------------------------
// Settings

void TzbServerEngine::SetMaxRAM(int32_t aValue) {
  // Comparing before the state check lets the present value be assigned again while the engine is
  // active.
  if (aValue == seMaxRAM) return;
  scCheckInactive();
  seMaxRAM = aValue;
}

void TzbServerEngine::SetTempStorePath(const std::string& aValue) {
  if (aValue == seTempStorePath) return;
  scCheckInactive();
  seTempStorePath = aValue;
}

void TzbServerEngine::SetTempStoreSize(int32_t aValue) {
  if (aValue == seTempStoreSize) return;
  scCheckInactive();
  seTempStoreSize = aValue;
}

void TzbServerEngine::SetServerName(const std::string& aValue) {
  // There is no comparison first, so even the present name is refused while the engine is active.
  // LoadConfig and LoadSettingsFromStream both pass through here and therefore need an inactive
  // engine.
  scCheckInactive();
  seServerName = aValue;
}

void TzbServerEngine::SetOptions(TzbServerEngineOptions aValue) {
  scCheckInactive();
  seOptions = aValue;
}

void TzbServerEngine::SetTableExtension(const std::string& aValue) {
  if (aValue == seTableExtension) return;
  scCheckInactive();
  // The code is raised before the field is assigned, so a refused extension leaves the old one in
  // place.
  if (const uint32_t code = zbCheckValidIdentifier(aValue, zbErr::InvalidFileExtension, false, true)) bseRaise(code);
  seTableExtension = aValue;
}

void TzbServerEngine::SetDatabaseRoots(const std::string& aValue) {
  if (aValue == seDatabaseRoots) return;
  scCheckInactive();
  // Called for its check alone: a folder that is not absolute raises here, before the field
  // changes.
  RootsOf(*this, "DatabaseRoots", aValue);
  seDatabaseRoots = aValue;
}

void TzbServerEngine::SetDefaultDatabaseRoot(const std::string& aValue) {
  if (aValue == seDefaultDatabaseRoot) return;
  scCheckInactive();
  RootsOf(*this, "DefaultDatabaseRoot", aValue);
  seDefaultDatabaseRoot = aValue;
}

void TzbServerEngine::SetFileBlobs(bool aValue) {
  if (aValue == seFileBlobs) return;
  scCheckInactive();
  seFileBlobs = aValue;
}

void TzbServerEngine::SetFileBlobRoots(const std::string& aValue) {
  if (aValue == seFileBlobRoots) return;
  scCheckInactive();
  RootsOf(*this, "FileBlobRoots", aValue);
  seFileBlobRoots = aValue;
}

// Returns 0 when the path may be used, otherwise an error code whose message has been set. If
// neither root setting names a folder, there is no restriction.
uint32_t TzbServerEngine::seCheckClientPath(const std::string& aPath, const std::string& aWho) {
  const std::string path = zbTrimBlanks(aPath);
  // The system would see only the part before it.
  if (path.find('\0') != std::string::npos)
    return EzbBaseException::zbSetMessage(zbErr::InvalidParameter, "A database path holds a NUL character");
  // Empty paths and paths starting with "#" are not compared with the roots at all.
  if (path.empty() || path[0] == '#') return 0;
  std::vector<std::string> roots = RootsOf(*this, "DatabaseRoots", seDatabaseRoots);
  // The default root counts only when DatabaseRoots yields no folder; the two settings are never
  // combined.
  if (roots.empty()) roots = RootsOf(*this, "DefaultDatabaseRoot", seDefaultDatabaseRoot);
  if (roots.empty()) return 0;
  std::string expanded = zbExpandFileName(path);
  try {
    // The spelling on disk, as the folder will be opened; an ambiguous one
    // is refused when the folder is looked up.
    expanded = zbResolveFileNameCase(expanded);
  } catch (const EOSError&) {
  }
  // A path that cannot be resolved gives "" and skips the loop, so it is refused just like one
  // outside the roots.
  const std::string real = RealPathOf(expanded);
  if (!real.empty())
    for (const std::string& root : roots) {
      // The roots are resolved at every check, so a root that is itself a link is compared by its
      // target: with "/db" linking to "/mnt/db", the path "/db/a" becomes "/mnt/db/a" and is
      // accepted.
      const std::string realRoot = RealPathOf(root);
      if (!realRoot.empty() && IsAtOrBelow(real, realRoot)) return 0;
    }
  lcSecurityWarning("A database path outside the database roots was refused: \"%s\" (%s)", {path, aWho},
                    zbErr::InsufficientRights);
  return EzbBaseException::zbSetMessage(zbErr::InsufficientRights,
                                        "%s The path \"%s\" lies outside the folders databases may be opened in",
                                        {zbErrorCodeToText(zbErr::InsufficientRights), path});
}

void TzbServerEngine::SetSqlEngine(TzbBaseSqlEngine* aValue) {
  if (aValue == seSqlEngine) return;
  // The SQL engine is not owned; only the link moves from the old one to the new. Through it
  // zbcNotification hears of the destruction and clears the pointer.
  if (seSqlEngine) zbcUnlinkComponent(seSqlEngine);
  seSqlEngine = aValue;
  if (seSqlEngine) zbcLinkComponent(seSqlEngine);
}

// An empty name keeps the current class. For an unknown name the caller chooses: LoadConfig
// ignores it, LoadSettingsFromStream lets it raise.
void TzbServerEngine::ApplyJournalEngineClass(const std::string& aName, bool aRaiseUnknown) {
  if (aName.empty()) return;
  if (TzbJournalEngineClass found = zbFindJournalEngineClass(aName)) {
    JournalEngineClass = found;
    return;
  }
  if (aRaiseUnknown) throw EClassNotFound("Class " + aName + " not found");
}

// ---------------------------------------------------------------------------
// States

bool TzbServerEngine::scDependsOn(TzbStateComponent* aOther) {
  // The null test keeps an unset seSqlEngine from matching a null aOther.
  if (aOther && aOther == static_cast<TzbStateComponent*>(seSqlEngine)) return true;
  return TzbBaseServerEngine::scDependsOn(aOther);
}

void TzbServerEngine::scInitializing() {
  // The effective path and sizes live in locals and go to the buffer manager only. The fields keep
  // what was set, so a saved configuration still says "compute it" and another machine works out
  // its own values.
  std::string path = zbTrimBlanks(seTempStorePath);
  if (path.empty()) {
    // The error_code form reports failure without throwing, for instance when TMPDIR names a
    // folder that does not exist; "/tmp" is used then.
    std::error_code ec;
    path = std::filesystem::temp_directory_path(ec).string();
    if (ec) path = "/tmp";
  }
  TzbMemoryStatusEx status;
  zbQueryMemoryStatus(status);
  // Bytes become MB, capped before the cast so that a huge total cannot turn negative.
  const int32_t totalMB = static_cast<int32_t>(std::min<uint64_t>(status.ullTotalPhys / 1048576, INT32_MAX));
  const int32_t maxRAM = zbEngineDefaultMaxRAM(seMaxRAM, totalMB);
  // Stays at -1 when the file system gives no answer, which makes zbEngineDefaultTempStoreSize
  // return 0. The disk is asked only if the size has to be computed.
  int64_t freeBytes = -1;
  int64_t maxFile = 0;
  if (seTempStoreSize < 0) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(path, ec);
    // The standard library marks a figure it could not determine with this value, which would
    // otherwise read as an enormous amount of free space.
    if (!ec && space.available != static_cast<std::uintmax_t>(-1)) {
      freeBytes = static_cast<int64_t>(std::min<std::uintmax_t>(space.available, INT64_MAX));
      maxFile = zbCalcMaxFileSize(path);
    }
  }
  const int32_t tempStoreSize = zbEngineDefaultTempStoreSize(seTempStoreSize, maxRAM, freeBytes, maxFile);
  seBufferManager = std::make_unique<TzbBufferManager>(path);
  seBufferManager->SetMaxRAM(maxRAM);
  seBufferManager->SetTempStoreSize(tempStoreSize);
  // Called last, so the base's part of initializing already finds a buffer manager with its limits
  // set.
  TzbBaseServerEngine::scInitializing();
}

void TzbServerEngine::scStarting() {
  TzbBaseServerEngine::scStarting();
  // The roots are handed over before the switch, so that turning file BLOBs on for this engine
  // does not leave them under the roots of an earlier one.
  zbSetFileBlobRoots(RootsOf(*this, "FileBlobRoots", seFileBlobRoots));
  zbSetFileBlobsEnabled(seFileBlobs);
  FileBlobLogForwarder().Attach(this);
  // The storage is given the forwarder and not the engine, so stopping need not withdraw it: after
  // Detach its messages simply go nowhere.
  zbSetFileBlobLog(&FileBlobLogForwarder());
  // Started last, because its passes work on this engine through the captured pointer. Both
  // scStopping and the destructor drop the thread before they free the folders.
  seCleanupThread.reset(zbNew<TzbSimpleTimerThread>(kCleanupInterval, zbThreadPriorityHighest,
                                                    [this](TObject*) { seCleanupPass(); }));
}

void TzbServerEngine::scStopping() {
  // The file-BLOB settings go back to off, unless a later engine handed
  // over its own.
  if (FileBlobLogForwarder().Detach(this)) {
    // If engine A starts, then B, and A stops, Detach returns false for A and B's settings stay in
    // force; they are cleared when B stops.
    zbSetFileBlobsEnabled(false);
    zbSetFileBlobRoots({});
  }
  seCleanupThread.reset();
  if (seSqlEngine) seSqlEngine->PrepareShutdown();
  TzbBaseServerEngine::scStopping();
  FreeAllFolders();
  seExecutedStatements.store(0);
}

void TzbServerEngine::scDeactivating() {
  TzbBaseServerEngine::scDeactivating();
  // The buffer manager survives scStopping and goes only here, so it is still there while the
  // folders are being freed.
  seBufferManager.reset();
  seExecutedStatements.store(0);
}

void TzbServerEngine::FreeAllFolders() noexcept {
  TzbPadlockHold guard(seFoldersPadlock);
  // Looks up the last entry afresh in each round, since freeing a folder changes the map and would
  // invalidate a running iterator.
  while (!seFolders.empty()) {
    auto last = std::prev(seFolders.end());
    TzbServerFolder* folder = last->second;
    // A copy, because the map entry holding the key may disappear while the folder is freed.
    const std::string key = last->first;
    // The method is noexcept, so an escaping exception would end the process. Swallowing it also
    // lets the remaining folders be freed.
    try {
      TzbAbstractServerObject::FreeObject(folder);
    } catch (...) {
    }
    // A folder leaves the list itself; one that failed to is taken off here.
    auto it = seFolders.find(key);
    // Without this removal a folder that failed to leave would be picked again and the loop would
    // not end. The pointer comparison spares a different folder entered under the same key.
    if (it != seFolders.end() && it->second == folder) seFolders.erase(it);
  }
}

// ---------------------------------------------------------------------------
// Sessions

const TzbServerExceptionClass* TzbServerEngine::bseExceptionClass() {
  return zbServerExceptionClassOf<EzbServerEngineException>();
}

uint32_t TzbServerEngine::seCreateSession(TzbAbstractSession*& aSession, const std::string& aUserName,
                                          const std::string& aPassword, const std::string& aConnectedFrom,
                                          uint32_t aTimeout, int32_t aClientVersion) {
  // Failure to create the session shows as an exception, which SessionOpenEx turns into an error
  // code; the return value here is always 0.
  aSession =
      zbCreateServerObject<TzbServerSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom, aClientVersion);
  return 0;
}

uint32_t TzbServerEngine::SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName,
                                        const std::string& aPassword, const std::string& aConnectedFrom,
                                        uint32_t aTimeout, int32_t aClientVersion) {
  // Cleared first, so the caller finds null after any failure, including an exception.
  aSession = nullptr;
  try {
    scCheckStarted();
    zbSetDeadline(aTimeout);
    // Kept in a local until it has passed the check below, so a refused session never reaches the
    // caller.
    TzbAbstractSession* session = nullptr;
    uint32_t result = seCreateSession(session, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion);
    // The session has to exist before it can be asked whether it is authenticated, so a refused
    // one is freed again here. Without seoIsSecure it is handed out whatever Authenticated
    // answers.
    if (result == 0 && HasOption(seoIsSecure) && session && !session->Authenticated()) {
      TzbAbstractServerObject::FreeObject(session);
      session = nullptr;
      result = zbErr::UnknownUserOrPassword;
    }
    aSession = session;
    return result;
  } catch (...) {
    return bseConvertException(std::current_exception(), nullptr);
  }
}

void TzbServerEngine::bseAllSessionsClosed() {
  TzbBaseServerEngine::bseAllSessionsClosed();
  if (HasOption(seoCloseAllWhenInactive)) {
    seCloseInactiveTables();
    seCloseInactiveFolders();
  }
}

HRESULT TzbServerEngine::bseCreateInstanceFor(TzbAbstractSession* aSession, const std::string& aName,
                                              const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                              void** aInterface) {
  if (zbSameTextAscii(aName, "<AliasHandler>")) {
    *aInterface = nullptr;
    // The output pointer was cleared beforehand, so this early return leaves null in it, as COM
    // callers expect of a failed creation.
    if (!seAliasHandler) return E_NOINTERFACE;
    return seAliasHandler->zbcCreateInstance(aSession, aClassID, aOuter, aInterfaceID, aInterface);
  }
  if (zbSameTextAscii(aName, "<Registry>")) {
    *aInterface = nullptr;
    const TzbClassActivatorHook hook = zbGetClassActivatorHook();
    if (!hook) return kNotImplemented;  // no remoting layer runs in this process
    const TzbIntf<IzbClassActivator> activator = hook();
    if (!activator) return kNotImplemented;
    return activator->CreateInstance(aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TzbBaseServerEngine::bseCreateInstanceFor(aSession, aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// The component

void TzbServerEngine::SetName(const std::string& aName) {
  TzbBaseServerEngine::SetName(aName);
  if (seAliasHandler) seAliasHandler->SetName(aName.empty() ? std::string() : aName + "_AliasHandler");
}

void TzbServerEngine::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseServerEngine::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender) return;
  if (seSqlEngine && aSender == static_cast<TzbComponent*>(seSqlEngine)) {
    // Told from the SQL engine's destructor: stopping must not call into it.
    seSqlEngine = nullptr;
    SetActive(false);
  }
  if (seAliasHandler && aSender == static_cast<TzbComponent*>(seAliasHandler.get())) {
    // Freed by someone else: not ours to free again.
    SetActive(false);
    (void)seAliasHandler.release();
  }
}

void TzbServerEngine::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseServerEngine::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("ServerName", zbstString, Variant("ZorbeDB"), "ServerName"));
  // The default of -1 leaves the size to zbEngineDefaultMaxRAM, which works it out when the engine
  // initializes.
  TzbBaseSetting& maxRAM = aSettings.AddSetting(std::make_unique<TzbSetting>("MaxRam", zbstInteger, Variant(-1), "MaxRam"));
  maxRAM.SetMin(Variant(-1));
  maxRAM.SetMax(Variant(131072));
  TzbBaseSetting& tempStoreSize =
      aSettings.AddSetting(std::make_unique<TzbSetting>("TempStoreSize", zbstInteger, Variant(-1), "TempStoreSize"));
  tempStoreSize.SetMin(Variant(-1));
  aSettings.AddSetting(std::make_unique<TzbSetting>("TempStorePath", zbstString, Variant(""), "TempStorePath"));
  TzbBaseSetting& journal =
      aSettings.AddSetting(std::make_unique<TzbSetting>("JournalEngineClass", zbstString, Variant("")));
  journal.SetEnforceValues(true);
  journal.SetValueList(zbJournalEngineClassNames);
  TzbBaseSetting& options = aSettings.AddSetting(std::make_unique<TzbSetting>("Options", zbstMultiOption, Variant("")));
  // The names follow the order of zbServerEngineOptionNames without the "seo" prefix; an option
  // added to one list has to be added to the other.
  options.SetValueList(
      "ReadOnly,ForceFailSafe,CloseInactiveFolders,CloseInactiveTables,InMemOnly,IsSecure,VerifyTableNames,"
      "CloseAllWhenInactive");
  aSettings.AddSetting(std::make_unique<TzbSetting>("DatabaseRoots", zbstString, Variant(""), "DatabaseRoots"))
      .SetLabel("Database Roots");
  aSettings.AddSetting(std::make_unique<TzbSetting>("FileBlobs", zbstBoolean, Variant("false"), "FileBlobs"))
      .SetLabel("File BLOBs");
  aSettings.AddSetting(std::make_unique<TzbSetting>("FileBlobRoots", zbstString, Variant(""), "FileBlobRoots"))
      .SetLabel("File BLOB Roots");
  // Holds no stored value: its text comes from GetDisplayOnlyValue, which answers to this same
  // name.
  TzbBaseSetting& active = aSettings.AddSetting(std::make_unique<TzbSetting>("ActiveOptions", zbstCaption, Variant("")));
  active.SetLabel("Active Options");
}

void TzbServerEngine::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseServerEngine::LoadConfig(aConfig);
  // Settings files are edited by hand: a number that does not convert is
  // refused naming its key.
  auto integer = [&](const char* aName, int32_t aDefault) {
    // The engine's present value is the default, so a key missing from the configuration changes
    // nothing.
    const Variant value = aConfig.GetValue(aName, Variant(aDefault));
    try {
      return value.AsInteger();
    } catch (const EVariantError&) {
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a number: \"%s\"",
                       {aName, VarToStr(value)});
    }
  };
  // The folder settings are checked before anything is taken.
  const std::string databaseRoots = aConfig.GetValue("DatabaseRoots", Variant(seDatabaseRoots)).AsString();
  const std::string fileBlobRoots = aConfig.GetValue("FileBlobRoots", Variant(seFileBlobRoots)).AsString();
  RootsOf(*this, "DatabaseRoots", databaseRoots);
  RootsOf(*this, "FileBlobRoots", fileBlobRoots);
  const Variant fileBlobsValue = aConfig.GetValue("FileBlobs", Variant(seFileBlobs));
  bool fileBlobs = false;
  try {
    // Converted ahead of the first setter, so a value that is no Boolean raises while the fields
    // set below are still untouched.
    fileBlobs = fileBlobsValue.AsBoolean();
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                     {"FileBlobs", "a Boolean", VarToStr(fileBlobsValue)});
  }
  SetDatabaseRoots(databaseRoots);
  SetFileBlobRoots(fileBlobRoots);
  SetFileBlobs(fileBlobs);
  SetServerName(aConfig.GetValue("ServerName", Variant(seServerName)).AsString());
  SetMaxRAM(integer("MaxRAM", seMaxRAM));
  SetTempStorePath(aConfig.GetValue("TempStorePath", Variant(seTempStorePath)).AsString());
  SetTempStoreSize(integer("TempStoreSize", seTempStoreSize));
  ApplyJournalEngineClass(aConfig.GetValue("JournalEngineClass", Variant(JournalEngineClassName())).AsString(),
                          false);
  // Every saved configuration holds these keys: without them no options
  // were ever saved, and the engine's defaults stay.
  if (aConfig.GetValue("OptionsCount", Variant()).IsEmpty() && aConfig.GetValue("NewOptionsLogic", Variant()).IsEmpty())
    return;
  TzbServerEngineOptions options = 0;
  const int32_t count = integer("OptionsCount", 0);
  // Options are stored in two ways. With NewOptionsLogic at 1, "Options" is a bit mask, cut to the
  // eight known bits: 33 means bits 0 and 5, seoReadOnly and seoIsSecure. Otherwise the names
  // stand in "Options1", "Options2" and so on.
  if (integer("NewOptionsLogic", 0) == 1) {
    options = static_cast<TzbServerEngineOptions>(integer("Options", 0) & 0xFF);
  } else {
    // A count from a hand-edited file is bounded by the keys it can name.
    for (int32_t i = 1; i <= std::min<int32_t>(count, 256); ++i) {
      // Empty and unknown names give -1 and are passed over; SaveConfig leaves empty ones behind
      // when fewer options are set than before.
      const int option = OptionOfName(aConfig.GetValue("Options" + std::to_string(i), Variant("")).AsString());
      if (option >= 0) options |= zbEngineOption(static_cast<TzbServerEngineOption>(option));
    }
  }
  // Assigned directly, since SetServerName above has already made sure that the engine is
  // inactive.
  seOptions = options;
}

void TzbServerEngine::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseServerEngine::SaveConfig(aConfig);
  aConfig.SetValue("ServerName", Variant(seServerName));
  aConfig.SetValue("MaxRAM", Variant(seMaxRAM));
  aConfig.SetValue("TempStorePath", Variant(seTempStorePath));
  aConfig.SetValue("TempStoreSize", Variant(seTempStoreSize));
  aConfig.SetValue("JournalEngineClass", Variant(JournalEngineClassName()));
  aConfig.SetValue("DatabaseRoots", Variant(seDatabaseRoots));
  aConfig.SetValue("FileBlobs", Variant(seFileBlobs));
  aConfig.SetValue("FileBlobRoots", Variant(seFileBlobRoots));
  const int32_t oldCount = std::min<int32_t>(aConfig.GetValue("OptionsCount", Variant(0)).AsInteger(), 256);
  // Blanks the names of the previous save first. Going from five options to two would otherwise
  // leave three stale names in "Options3" to "Options5".
  for (int32_t i = 1; i <= oldCount; ++i) aConfig.SetValue("Options" + std::to_string(i), Variant(""));
  // Writes the names and the mask side by side. With seoReadOnly and seoIsSecure set, count ends
  // at 2, "Options1" and "Options2" hold the two names, and the mask is 1 + 32 = 33.
  int32_t count = 0;
  int32_t mask = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (!HasOption(static_cast<TzbServerEngineOption>(bit))) continue;
    ++count;
    aConfig.SetValue("Options" + std::to_string(count), Variant(zbServerEngineOptionNames[bit]));
    mask += 1 << bit;
  }
  // Written even when it is 0; this is how LoadConfig tells "no options chosen" from "options
  // never saved".
  aConfig.SetValue("OptionsCount", Variant(count));
  aConfig.SetValue("Options", Variant(mask));
  aConfig.SetValue("NewOptionsLogic", Variant(1));
  aConfig.SetValue("ServerEngine Version", Variant(Version()));
}

void TzbServerEngine::LoadSettingsFromStream(TzbReader& aReader) {
  TzbBaseServerEngine::LoadSettingsFromStream(aReader);
  // The leading number identifies the layout. Values carry no names in the stream, so the reads
  // below must follow the order of the writes in SaveSettingsToStream exactly.
  if (aReader.ReadInteger() != 1) zbcRaiseError(zbErr::IncompatibleStream);
  SetServerName(aReader.ReadString());
  SetMaxRAM(aReader.ReadInteger());
  SetTempStoreSize(aReader.ReadInteger());
  SetTempStorePath(aReader.ReadString());
  ApplyJournalEngineClass(aReader.ReadString(), true);
  TzbServerEngineOptions options = 0;
  aReader.ReadListBegin();
  // The list ends at a marker and not after a count, so names this engine does not know can be
  // skipped without losing the position in the stream.
  while (!aReader.EndOfList()) {
    const int option = OptionOfName(aReader.ReadString());
    if (option >= 0) options |= zbEngineOption(static_cast<TzbServerEngineOption>(option));
  }
  aReader.ReadListEnd();
  seOptions = options;
}

void TzbServerEngine::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbBaseServerEngine::SaveSettingsToStream(aWriter);
  // The layout number that LoadSettingsFromStream insists on. The folder roots and the file-BLOB
  // switch are not written here, so loading a stream leaves them as they were.
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteString(seServerName);
  aWriter.WriteInteger(seMaxRAM);
  aWriter.WriteInteger(seTempStoreSize);
  aWriter.WriteString(seTempStorePath);
  aWriter.WriteString(JournalEngineClassName());
  aWriter.WriteListBegin();
  for (int bit = 0; bit < 8; ++bit)
    if (HasOption(static_cast<TzbServerEngineOption>(bit))) aWriter.WriteString(zbServerEngineOptionNames[bit]);
  aWriter.WriteListEnd();
}

void TzbServerEngine::GetStatsCaptions(TStringList& aList) {
  TzbBaseServerEngine::GetStatsCaptions(aList);
  // Captions and values are matched by position: the base's first, then these six, then the buffer
  // manager's. GetStatsValues must add its figures in the same order.
  for (const char* caption : {"Executing Statements", "Executed Statements", "Active Folders", "Inactive Folders",
                              "Active Tables", "Inactive Tables"})
    aList.Add(caption);
  TzbBufferManager::GetStatsCaptions(aList);
}

void TzbServerEngine::GetStatsValues(TStringList& aList) {
  TzbBaseServerEngine::GetStatsValues(aList);
  // Read once and used twice, so the active and inactive figures agree: 10 folders with 3 inactive
  // show as 7 and 3. The counters are read one after another without a common lock, so a change in
  // between can put a figure off for a moment.
  const int32_t inactiveFolders = seInactiveFoldersCount.load();
  const int32_t inactiveTables = seInactiveTablesCount.load();
  for (int64_t value : {int64_t{seExecutingStatements.load()}, int64_t{seExecutedStatements.load()},
                        int64_t{seFolderCount.load()} - inactiveFolders, int64_t{inactiveFolders},
                        int64_t{seTableCount.load()} - inactiveTables, int64_t{inactiveTables}})
    aList.Add(zbFormatCount(value));
  // Before scInitializing and after scDeactivating there is no buffer manager, and its static form
  // supplies the figures.
  if (seBufferManager) seBufferManager->GetStatsValues(aList);
  else TzbBufferManager::GetStatsValuesStatic(aList);
}

std::string TzbServerEngine::GetDisplayOnlyValue(const std::string& aValueName) {
  if (!zbSameTextAscii(aValueName, "ActiveOptions")) return TzbBaseServerEngine::GetDisplayOnlyValue(aValueName);
  // The first two names are fixed text and do not depend on the engine's options; the ones added
  // below depend on process-wide switches.
  std::string result = "SecureServer, ZB_PROTECT_SERVER_ON_CRITICAL_ERROR";
  if (zbMemoryManagerUsesAWE()) result += ", ZB_MM_SUPPORT_AWE";
  if (zbDisable30900LocaleFixes()) result += ", Disable30900LocaleFixes";
  return result;
}

