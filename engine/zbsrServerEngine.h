#pragma once
// The local server engine: owns the block cache, the folders in use and the
// engine-wide lists of inactive folders and root tables with the cleanup
// thread that frees them, and the alias handler; creates the sessions.
//
//               scInitializing                scStarting
//   Inactive -------------------> Stopped ------------------> Started
//            <-------------------         <------------------
//               scDeactivating                scStopping
//
// Initializing creates the buffer manager; starting starts the cleanup
// thread; stopping stops it, frees every session and then every folder (and
// with them their root tables); deactivating frees the buffer manager.
// Settings change only while the engine is inactive.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "dictionary/zbsdServerServices.h"
#include "platform/zbDateTime.h"

class TzbBufferManager;
class TzbSimpleTimerThread;
class TzbBaseAliasHandler;
class TzbBaseSqlEngine;
class TzbServerFolder;
class TzbServerRootTable;
class TzbServerSession;


enum TzbServerEngineOption : uint8_t {
  seoReadOnly,
  seoForceFailSafe,
  seoCloseInactiveFolders,
  seoCloseInactiveTables,
  seoInMemOnly,
  seoIsSecure,
  seoVerifyTableNames,
  seoCloseAllWhenInactive
};
// Bit n stands for option n.
using TzbServerEngineOptions = uint8_t;
constexpr TzbServerEngineOptions zbEngineOption(TzbServerEngineOption aOption) noexcept {
  return static_cast<TzbServerEngineOptions>(1u << aOption);
}
// The options of an engine that no saved settings have configured.
inline constexpr TzbServerEngineOptions zbEngineDefaultOptions = zbEngineOption(seoForceFailSafe);
// The enumeration names, in bit order ("seoReadOnly" ...).
extern const char* const zbServerEngineOptionNames[8];

// The default memory sizes of the initializing step, in MB. aTotalPhysMB is
// the machine's physical memory; the result is the setting when it is at
// least 1, else the total less a fifth (at least 2048), but never below half.
int32_t zbEngineDefaultMaxRAM(int32_t aSetting, int32_t aTotalPhysMB) noexcept;
// The setting when it is at least 0; else 0 when the free space of the
// temporary folder is unknown (aFreeBytes < 0), else the smallest of the
// largest file (aMaxFileBytes), ten times aMaxRAM and the free space, each
// in units of 3 MB.
int32_t zbEngineDefaultTempStoreSize(int32_t aSetting, int32_t aMaxRAM, int64_t aFreeBytes,
                                     int64_t aMaxFileBytes) noexcept;

// aText without leading and trailing blanks and control characters.
std::string zbTrimBlanks(std::string_view aText);

class TzbServerEngine : public TzbBaseServerEngine {
  ZB_CLASS(TzbServerEngine, TzbBaseServerEngine)

 public:
  // Installs a simple alias handler (seCreateAliasHandler).
  explicit TzbServerEngine(TComponent* aOwner = nullptr);
  ~TzbServerEngine() override;

  // --- Used by folders, root tables and sessions -------------------------

  // Nil while the engine is inactive.
  TzbBufferManager* BufferManager() const noexcept { return seBufferManager.get(); }
  TzbServerEngineOptions Options() const noexcept { return seOptions; }
  bool HasOption(TzbServerEngineOption aOption) const noexcept { return (seOptions & zbEngineOption(aOption)) != 0; }
  const std::string& TableExtension() const noexcept { return seTableExtension; }
  TzbBaseAliasHandler* AliasHandler() const noexcept { return seAliasHandler.get(); }
  int32_t FolderCount() const noexcept { return seFolderCount.load(); }
  int32_t TableCount() const noexcept { return seTableCount.load(); }

  // The current local time as a day fraction; the inactive lists stamp and
  // age their entries with it. Tests replace the clock.
  TDateTime seNow() const { return seClock ? seClock() : zbNow(); }
  void SetClock(std::function<TDateTime()> aClock) { seClock = std::move(aClock); }

  uint32_t seCloseInactiveFolders();
  uint32_t seCloseInactiveTables();
  // One pass of the cleanup thread (public so that tests can drive it).
  void seCleanupPass();

  // Re-entrant. Folders enter and leave seFolders themselves, under it.
  TzbPadlock seFoldersPadlock;
  // Key: the folder's path (sfPath); compared exactly (the paths are already
  // resolved to the spelling on disk).
  std::map<std::string, TzbServerFolder*> seFolders;

  TzbPadlock seInactiveTablesPadlock;
  TzbServerRootTable* seInactiveTablesHead = nullptr;
  TzbServerRootTable* seInactiveTablesTail = nullptr;
  std::atomic<int32_t> seInactiveTablesCount{0};

  TzbPadlock seInactiveFoldersPadlock;
  TzbServerFolder* seInactiveFoldersHead = nullptr;
  TzbServerFolder* seInactiveFoldersTail = nullptr;
  std::atomic<int32_t> seInactiveFoldersCount{0};

  std::atomic<int32_t> seFolderCount{0};
  std::atomic<int32_t> seTableCount{0};
  std::atomic<int32_t> seExecutingStatements{0};
  std::atomic<int32_t> seExecutedStatements{0};

  // --- Settings (changed only while inactive; see the .cpp) ---------------

  int32_t MaxRAM() const noexcept { return seMaxRAM; }
  void SetMaxRAM(int32_t aValue);
  const std::string& TempStorePath() const noexcept { return seTempStorePath; }
  void SetTempStorePath(const std::string& aValue);
  int32_t TempStoreSize() const noexcept { return seTempStoreSize; }
  void SetTempStoreSize(int32_t aValue);
  const std::string& ServerName() const noexcept { return seServerName; }
  void SetServerName(const std::string& aValue);
  void SetOptions(TzbServerEngineOptions aValue);
  // Raises 10042 for a name that is not a valid extension.
  void SetTableExtension(const std::string& aValue);
  TzbBaseSqlEngine* SqlEngine() const noexcept { return seSqlEngine; }
  void SetSqlEngine(TzbBaseSqlEngine* aValue);
  // The folders below which a client may open a database by path, ";"
  // between them, each absolute (9986 naming the setting otherwise). Empty:
  // the default root alone, and without one (embedded use) any folder.
  // Aliases are the operator's and may point anywhere.
  const std::string& DatabaseRoots() const noexcept { return seDatabaseRoots; }
  void SetDatabaseRoots(const std::string& aValue);
  // The root that stands in for empty DatabaseRoots; the server program
  // gives its data folder. Not saved.
  const std::string& DefaultDatabaseRoot() const noexcept { return seDefaultDatabaseRoot; }
  void SetDefaultDatabaseRoot(const std::string& aValue);
  // Whether tables may name external files as BLOBs (off by default), and
  // the folders besides a table's own they may lie below, ";" between them
  // (absolute, as for DatabaseRoots). Handed to the storage when the engine
  // starts, together with the engine's log for refused files; switched off
  // again when it stops.
  bool FileBlobs() const noexcept { return seFileBlobs; }
  void SetFileBlobs(bool aValue);
  const std::string& FileBlobRoots() const noexcept { return seFileBlobRoots; }
  void SetFileBlobRoots(const std::string& aValue);

  // 0 when a client may open aPath as a database folder: an in-memory name,
  // an engine without roots, or a path whose real form (".." resolved, links
  // followed, as far as it exists) lies at or below the real form of a root.
  // Otherwise 10498 with a message naming the path, logged as a warning
  // naming aWho; 9986 for a path holding a NUL. Nothing is created either way.
  uint32_t seCheckClientPath(const std::string& aPath, const std::string& aWho);

  // --- The component ------------------------------------------------------

  void SetName(const std::string& aName) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;
  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;
  std::string GetDisplayOnlyValue(const std::string& aValueName) override;

  // --- The abstract engine ------------------------------------------------

  const TzbServerExceptionClass* bseExceptionClass() override;
  TGUID GetServerGuid() override { return seServerGuid; }
  std::string GetServerName() override { return seServerName; }
  HRESULT bseCreateInstanceFor(TzbAbstractSession* aSession, const std::string& aName, const TGUID& aClassID,
                               IInterface* aOuter, const TGUID& aInterfaceID, void** aInterface) override;
  void bseAllSessionsClosed() override;
  uint32_t SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName, const std::string& aPassword,
                         const std::string& aConnectedFrom, uint32_t aTimeout, int32_t aClientVersion) override;

 protected:
  // For a descendant that supplies its own alias handler, or none (nil): a
  // constructor cannot reach a descendant's override, so the handler is
  // handed in.
  TzbServerEngine(TComponent* aOwner, std::unique_ptr<TzbBaseAliasHandler> aAliasHandler);
  // The handler the engine installs by default: a simple handler.
  static std::unique_ptr<TzbBaseAliasHandler> seCreateAliasHandler();
  // Creates the session (a descendant engine creates its own class); 0 on success.
  virtual uint32_t seCreateSession(TzbAbstractSession*& aSession, const std::string& aUserName,
                                   const std::string& aPassword, const std::string& aConnectedFrom, uint32_t aTimeout,
                                   int32_t aClientVersion);

  bool scDependsOn(TzbStateComponent* aOther) override;
  void scInitializing() override;
  void scDeactivating() override;
  void scStarting() override;
  void scStopping() override;

 private:
  // Frees the current handler (unlinked first) and links aValue.
  void SetAliasHandler(std::unique_ptr<TzbBaseAliasHandler> aValue);
  // Frees every folder, last first, under seFoldersPadlock.
  void FreeAllFolders() noexcept;
  // Applies the stored class name of the journal engine; an unknown name is
  // ignored, or raises when aRaiseUnknown.
  static void ApplyJournalEngineClass(const std::string& aName, bool aRaiseUnknown);

  std::unique_ptr<TzbBufferManager> seBufferManager;
  std::unique_ptr<TzbSimpleTimerThread> seCleanupThread;
  TGUID seServerGuid{};
  int32_t seMaxRAM = -1;
  std::string seTempStorePath;
  int32_t seTempStoreSize = -1;
  std::string seTableExtension = "zb1";
  // Linked; nil only when a descendant supplies none.
  std::unique_ptr<TzbBaseAliasHandler> seAliasHandler;
  TzbBaseSqlEngine* seSqlEngine = nullptr;
  std::string seServerName;
  std::string seDatabaseRoots;
  std::string seDefaultDatabaseRoot;
  bool seFileBlobs = false;
  std::string seFileBlobRoots;
  // A new server commits fail-safe: without a journal a killed process can
  // leave a commit half-written. Settings saved by an engine replace this.
  TzbServerEngineOptions seOptions = zbEngineDefaultOptions;
  std::function<TDateTime()> seClock;
};
