#pragma once
// The local server engine: owns the block cache, the folders in use and the
// engine-wide lists of inactive folders and root tables with the cleanup
// thread that frees them, and the alias handler; creates the sessions.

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

class TzbServerEngine : public TzbBaseServerEngine {
  ZB_CLASS(TzbServerEngine, TzbBaseServerEngine)

 public:
  explicit TzbServerEngine(TComponent* aOwner = nullptr);
  ~TzbServerEngine() override;

  // --- Used by folders, root tables and sessions -------------------------

  // Nil while the engine is inactive.
  TzbBufferManager* BufferManager() const noexcept { return seBufferManager.get(); }
  TzbServerEngineOptions Options() const noexcept { return seOptions; }
  bool HasOption(TzbServerEngineOption aOption) const noexcept { return (seOptions & zbEngineOption(aOption)) != 0; }
  const std::string& TableExtension() const noexcept { return seTableExtension; }
  TzbBaseAliasHandler* AliasHandler() const noexcept { return seAliasHandler; }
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

  // --- The rest of the engine's own interface (settings, states, sessions)
  // is completed with its implementation.

 private:
  std::unique_ptr<TzbBufferManager> seBufferManager;
  std::unique_ptr<TzbSimpleTimerThread> seCleanupThread;
  TGUID seServerGuid{};
  int32_t seMaxRAM = -1;
  std::string seTempStorePath;
  int32_t seTempStoreSize = -1;
  std::string seTableExtension = "zb1";
  TzbBaseAliasHandler* seAliasHandler = nullptr;  // owned
  TzbBaseSqlEngine* seSqlEngine = nullptr;
  std::string seServerName;
  TzbServerEngineOptions seOptions = 0;
  std::function<TDateTime()> seClock;
};
