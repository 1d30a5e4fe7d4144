#pragma once
// The server component that knows every other one: TzbBaseServer walks the
// graph of components reachable from the server engine (the module list)
// to activate, deactivate, stop and restart them together, loads and saves
// their settings, and checks an administrator's login; TzbServerManager
// adds the engine links the data module sets.
//
// The module list: the components reachable over the links from the server
// engine, once per display name, sorted by it; the client-side session,
// database and cursor components are not entered. Without a server engine
// every all-component operation does nothing.
//
// Settings sources (LoadSettings / SaveSettings):
//   the work-settings file name  -> the settings table of the system
//                                   database; an INI file of that exact name
//                                   is migrated into a new (or still empty)
//                                   table once
//   any other name               -> an INI file (export, import, seed);
//                                   a load from it into a new table stores
//                                   the table, never the file
//   a file whose first byte < 10 -> the old binary settings stream, read at
//                                   every load
// Settings files the server writes hold password settings, so they are
// readable by their owner only. Each save is whole or not at all: a file is
// written aside and renamed over the old one, and a save to the table is one
// transaction.
//
// Threads: everything here runs on the thread that owns the data module,
// except the automatic save of one component, which runs on the thread whose
// session changed its settings (an alias added by a client).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllComponent.h"

class TzbAbstractSecurityMonitor;
class TzbBaseServerEngine;
class TzbBaseServerConfiguration;
class TzbBaseSqlEngine;
class TzbDBServerConfiguration;
class TzbIterationList;
class TzbStateComponent;

// The sub-folder of the application home directory everywhere in the host.
inline constexpr const char* zbAppSubFolder = "ZorbeDB4/zbServer";
// True once the process took the service path: no dialogs, no tray icon.
extern bool zbServiceMode;

// The program's file name without its folder (the running executable's).
std::string zbProgramFileName();
// aFileName with its extension (from the last "." of its last component)
// replaced by aExtension.
std::string zbChangeFileExt(const std::string& aFileName, const std::string& aExtension);

class TzbBaseServer : public TzbComponent {
  ZB_CLASS(TzbBaseServer, TzbComponent)

 public:
  using TzbErrorEvent = std::function<void(TzbComponent* aComponent, const std::string& aMessage)>;
  using TzbShowLoginEvent = std::function<void(TzbBaseServer* aServer, std::string& aUserName, std::string& aPassword)>;
  // Told of a Winsock transport that was saved active but did not start
  // while the settings were loaded.
  using TzbRetryTransportEvent = std::function<void(TzbStateComponent* aTransport)>;

  explicit TzbBaseServer(TComponent* aOwner);
  ~TzbBaseServer() override;

  bool AutoSaveConfig() const noexcept { return bsAutoSaveConfig.load(); }
  void SetAutoSaveConfig(bool aValue) noexcept { bsAutoSaveConfig.store(aValue); }
  int32_t LoginTries() const noexcept { return bsLoginTries; }
  void SetLoginTries(int32_t aValue) noexcept { bsLoginTries = aValue; }
  const TzbShowLoginEvent& OnShowLogin() const noexcept { return bsOnShowLogin; }
  void SetOnShowLogin(TzbShowLoginEvent aValue) { bsOnShowLogin = std::move(aValue); }
  const TNotifyEvent& OnLoginError() const noexcept { return bsOnLoginError; }
  void SetOnLoginError(TNotifyEvent aValue) { bsOnLoginError = std::move(aValue); }
  const std::string& Username() const noexcept { return bsUserName; }
  void SetUsername(const std::string& aValue) { bsUserName = aValue; }
  const std::string& Password() const noexcept { return bsPassword; }
  void SetPassword(const std::string& aValue) { bsPassword = aValue; }
  // -1: no limit.
  int32_t MaxUserCount() const noexcept { return bsMaxUserCount; }
  void SetMaxUserCount(int32_t aValue) noexcept { bsMaxUserCount = aValue; }
  const TzbErrorEvent& OnError() const noexcept { return bsOnError; }
  void SetOnError(TzbErrorEvent aValue) { bsOnError = std::move(aValue); }
  const TzbRetryTransportEvent& OnRetryTransport() const noexcept { return bsOnRetryTransport; }
  void SetOnRetryTransport(TzbRetryTransportEvent aValue) { bsOnRetryTransport = std::move(aValue); }

  // The engine is active and so is at least one transport of the module list.
  bool IsServerActive();
  // The database listeners (transports in listen mode) that the last load
  // or ActivateAll meant to start, and the names of those that did not.
  int32_t ListenersMeant() const noexcept { return bsListenersMeant; }
  const std::vector<std::string>& ListenersFailed() const noexcept { return bsListenersFailed; }
  TzbDBServerConfiguration& ServerConfiguration() const noexcept { return *bsConfiguration; }
  bool SecureServer() { return GetSecureServer(); }
  // The name the last load read from the engine's section.
  const std::string& LoadedServerName() const noexcept { return bsServerName; }
  // The last security monitor of the module list, or nil.
  TzbAbstractSecurityMonitor* SecurityMonitor();
  // Home directory + program file name with the extension ".zbdbworksettings".
  const std::string& SettingsFileName() const noexcept { return bsSettingsFileName; }
  TzbBaseServerEngine* ServerEngine() const noexcept { return bsServerEngine; }
  TzbBaseSqlEngine* SQLEngine() const noexcept { return bsSqlEngine; }

  // The module list (see the unit comment); nil without a server engine.
  std::unique_ptr<TzbIterationList> ModuleList();

  // Sets the login tries to aTries and asks DoAuthenticate.
  bool Authenticate(int32_t aTries, bool aForce);

  virtual bool GetSecureServer();
  virtual bool DoAuthenticate(bool aForce);
  // Called at the end of construction; nothing here.
  virtual void DoInitialize() {}
  // Each walks the module list's enabled state components; a failing one is
  // left enabled and Inactive, only the first failure of a call reaches
  // OnError, and nothing is raised.
  virtual void ActivateAll();
  virtual void DeActivateAll();
  // Switches every component to the active flag StopStartedModules kept.
  virtual void StartStoppedModules();
  // Keeps which components are active, then deactivates them.
  virtual void StopStartedModules();
  // One component (aComponent) or all of them, to the table or to the INI
  // file aFileName (which is replaced); see the unit comment.
  virtual void SaveSettings(const std::string& aFileName, TzbComponent* aComponent);
  // All components from the table, an INI file or the binary stream, then
  // every state component switched to its saved active state.
  virtual void LoadSettings(const std::string& aFileName, TzbComponent* aComponent);
  // Whether the system database holds the settings table with any row in
  // it (a first save that was killed leaves it empty).
  virtual bool HasSettings(const std::string& aFileName);
  // aValue is what aComponent's setting aSetting was given from the
  // configuration folder, not by the operator: while the setting holds it,
  // saves store it as not set, so that each start derives it again from its
  // own folder.
  void SetDerivedValue(const TzbComponent& aComponent, const std::string& aSetting, const std::string& aValue);
  void ClearAllStats();

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  // The link setters of TzbServerManager: unlink the old engine, link the new.
  void bsSetServerEngine(TzbBaseServerEngine* aValue);
  void bsSetSqlEngine(TzbBaseSqlEngine* aValue);

 private:
  // The first failure of a call goes to OnError; aReported tells whether
  // one was reported already and is set.
  void bsReportFailure(TzbComponent* aComponent, const std::exception& aError, bool& aReported);
  // Switches every enabled module of aModules on or off; one that fails is
  // left inactive, and only the first failure is reported.
  void bsSetEachActive(TzbIterationList& aModules, bool aActive);
  static void bsForceInactive(TzbStateComponent& aComponent) noexcept;
  void bsLoadFromBinary(TzbIterationList& aModules, const std::string& aFileName);
  void bsLoadFromConfiguration(TzbIterationList& aModules, TzbBaseServerConfiguration& aSource);
  void bsSwitchToSavedActive(TzbIterationList& aModules);
  void bsSaveComponent(TzbBaseServerConfiguration& aTarget, TzbComponent& aComponent);

  // A listener that was to start: counted, and named when it is not active.
  void bsNoteListener(TzbStateComponent& aComponent);

  bool bsIsSecure = false;
  int32_t bsListenersMeant = 0;
  std::vector<std::string> bsListenersFailed;
  std::string bsServerName;
  int32_t bsLoginTries = 3;
  TNotifyEvent bsOnLoginError;
  TzbErrorEvent bsOnError;
  TzbBaseServerEngine* bsServerEngine = nullptr;  // linked
  TzbBaseSqlEngine* bsSqlEngine = nullptr;        // linked
  std::unique_ptr<TzbDBServerConfiguration> bsConfiguration;
  TzbShowLoginEvent bsOnShowLogin;
  std::string bsUserName;
  int32_t bsMaxUserCount = -1;
  std::string bsPassword;
  std::atomic<bool> bsAutoSaveConfig{true};  // read by the sessions' threads too
  std::string bsSettingsFileName;
  TzbRetryTransportEvent bsOnRetryTransport;
  // Component key + "\n" + setting -> the derived value; read by the
  // sessions' threads too.
  std::mutex bsDerivedLock;
  std::map<std::string, std::string> bsDerivedValues;
};

class TzbServerManager : public TzbBaseServer {
  ZB_CLASS(TzbServerManager, TzbBaseServer)

 public:
  using TzbBaseServer::TzbBaseServer;

  void SetServerEngine(TzbBaseServerEngine* aValue) { bsSetServerEngine(aValue); }
  void SetSQLEngine(TzbBaseSqlEngine* aValue) { bsSetSqlEngine(aValue); }
};

// The administration window's start-up load: the table or the work-settings
// file when there are settings (then, with /INTERACTIVE and /WRITECONFIG:,
// an INI export to that path); else the seed file "<program>.init", stored
// at once; else every module activated with its defaults. /RESET with
// /INTERACTIVE ignores the settings there are.
void zbLoadStartupSettings(TzbBaseServer& aServer);
// The seed file: the program's full path with the extension ".init".
std::string zbSeedFileName();
