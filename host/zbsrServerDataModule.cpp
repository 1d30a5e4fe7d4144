#include "host/zbsrServerDataModule.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "command/zbServerCommandHandler.h"
#include "host/zbsrAuditMonitor.h"
#include "dictionary/zbsdSqlFunctionServices.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllThread.h"
#include "foundation/zbllUtils.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrHostedASPApp.h"
#include "host/zbsrHostedApplication.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerSettings.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/engine/zbsqlEngine.h"
#include "platform/zbSystem.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"
#include "transport/zbptTCPRequestTransport.h"
#include "transport/zbsmSharedMemoryTransport.h"
#include "transport/zbtnNamedPipeTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

constexpr uint32_t kRetryInterval = 10000;  // ms
constexpr uint32_t kMaxRetryTicks = 6;
constexpr const char* kServerName = "ZorbeDB";
constexpr uint16_t kSecuredPort = 17000;

TdmServer::TzbDataModuleCreator gCreator = nullptr;
// Made on first use, which may come from page threads at once: made once,
// under gInstanceLock (re-entrant: the module's making may ask for it).
std::atomic<TdmServer*> gInstance{nullptr};
std::recursive_mutex gInstanceLock;

// A listening transport of the default set-up.
void SetUpListener(TzbBaseTransport& aTransport, const char* aDisplayName, const char* aCategory,
                   TzbBaseCommandHandler* aHandler, TzbBaseLog* aLog, bool aAnswerBroadcasts = true) {
  aTransport.SetDisplayName(aDisplayName);
  aTransport.SetDisplayCategory(aCategory);
  aTransport.SetMode(zbtmListen);
  if (aAnswerBroadcasts) {
    aTransport.SetRespondToBroadcasts(true);
    aTransport.SetServerNameRuntime(kServerName);
  }
  aTransport.SetEventLog(aLog);
  aTransport.SetCommandHandler(aHandler);
}

void SetUpPlugin(TzbBasePluginCommandHandler& aHandler, TzbBaseCommandHandler* aCommandHandler,
                 TzbBasePluginEngine* aEngine, TzbBaseLog* aLog) {
  aHandler.SetEventLog(aLog);
  aHandler.SetCommandHandler(aCommandHandler);
  aHandler.SetPluginEngine(aEngine);
}

template <class T>
T* Make(TComponent* aOwner, const char* aName) {
  T* component = new T(aOwner);
  component->SetName(aName);
  return component;
}

// A component of a class that its unit registered by name.
template <class T>
T* MakeRegistered(TComponent* aOwner, const char* aClassName, const char* aName) {
  const TzbRegisterableComponentClass* found = TzbRegisterableComponent::FindRegisteredClass(aClassName);
  if (!found) throw EzbBaseException(zbErr::NotSupported, std::string("The class \"") + aClassName +
                                                             "\" is not registered");
  TzbRegisterableComponent* made = found->Create(aOwner);
  T* component = dynamic_cast<T*>(made);
  if (!component) {
    made->Free();
    throw EzbBaseException(zbErr::NotSupported, std::string("The class \"") + aClassName + "\" is of another kind");
  }
  component->SetName(aName);
  return component;
}

std::map<std::string, TdmServer::TzbPartCreator>& PartCreators() {
  static std::map<std::string, TdmServer::TzbPartCreator> sCreators;
  return sCreators;
}

// A component of a class another folder provides; nil when its units are
// not part of the program.
template <class T>
T* MakePart(TdmServer& aModule, const char* aClassName) {
  const auto found = PartCreators().find(aClassName);
  if (found == PartCreators().end()) return nullptr;
  TComponent* made = found->second(aModule);
  T* component = dynamic_cast<T*>(made);
  if (!component && made) {
    made->Free();
    throw EzbBaseException(zbErr::NotSupported, std::string("The class \"") + aClassName + "\" is of another kind");
  }
  return component;
}

template <class T>
void FreeTaken(T*& aField) noexcept {
  T* taken = std::atomic_ref<T*>(aField).exchange(nullptr);
  if (taken) taken->Free();
}

}  // namespace

// ---------------------------------------------------------------------------
// Timers

TzbMainThreadTimer::TzbMainThreadTimer() = default;

TzbMainThreadTimer::~TzbMainThreadTimer() {
  // A tick the main thread serves while it waits for the thread does nothing.
  TzbHostTimer::SetEnabled(false);
  mttThread.reset();
  mttEnding.reset();
}

void TzbMainThreadTimer::SetEnabled(bool aValue) {
  if (aValue == Enabled()) return;
  TzbHostTimer::SetEnabled(aValue);
  // Freeing a timer thread waits for it to end, and the thread of a running
  // tick waits for the main thread to finish that tick: from inside the
  // tick, the thread is only told to end.
  if (mttEnding && mttInTick == 0) mttEnding.reset();
  if (!aValue) {
    if (mttInTick == 0) {
      mttThread.reset();
    } else if (mttThread) {
      mttThread->Terminate();
      mttEnding = std::move(mttThread);
    }
    return;
  }
  mttThread.reset(zbNew<TzbSimpleTimerThread>(static_cast<int32_t>(Interval()), zbThreadPriorityNormal,
                                              [this](TObject*) {
                                                zbCallInMainThread([this] {
                                                  ++mttInTick;
                                                  struct TLeave {
                                                    int& InTick;
                                                    ~TLeave() { --InTick; }
                                                  } leave{mttInTick};
                                                  Fire();
                                                });
                                              }));
}

// ---------------------------------------------------------------------------
// TdmServer

TdmServer::TdmServer(TComponent* aOwner, TzbHostTimerFactory aTimerFactory)
    : TComponent(aOwner), dmTimerFactory(std::move(aTimerFactory)) {
  SetName("dmServer");
  // The components of the module, in order; linked once all exist.
  Server = Make<TzbServerManager>(this, "Server");
  ServerEngine = Make<TzbServerEngine>(this, "ServerEngine");
  SqlEngine = Make<TzbSqlEngine>(this, "SqlEngine");
  ServerCommandHandler = Make<TzbServerCommandHandler>(this, "ServerCommandHandler");
  TCPIPv4Transport = Make<TzbWinsockTransport>(this, "TCPIPv4Transport");
  NamedPipeTransport = Make<TzbNamedPipeTransport>(this, "NamedPipeTransport");
  EventLog = Make<TzbEventLog>(this, "EventLog");
  SecurityMonitor = Make<TzbSecurityMonitor>(this, "SecurityMonitor");
  zbWinsockTransport1 = Make<TzbWinsockTransport>(this, "zbWinsockTransport1");
  zbNamedPipeTransport1 = Make<TzbNamedPipeTransport>(this, "zbNamedPipeTransport1");
  zbSecuredCommandHandler1 = Make<TzbSecuredCommandHandler>(this, "zbSecuredCommandHandler1");
  zbBlowfishRC4SecuredTransport1 = Make<TzbBlowfishRC4SecuredTransport>(this, "zbBlowfishRC4SecuredTransport1");
  SharedMemoryTransport = Make<TzbSharedMemoryTransport>(this, "SharedMemoryTransport");
  zbRemotingCommandHandler1 =
      MakeRegistered<TzbBasePluginCommandHandler>(this, "TzbRemotingCommandHandler", "zbRemotingCommandHandler1");
  zbRemotingServer1 = MakeRegistered<TzbBasePluginEngine>(this, "TzbRemotingServer", "zbRemotingServer1");
  kvzbServerMessagingPlugin1 =
      MakeRegistered<TzbBasePluginEngine>(this, "TkvzbServerMessagingPlugin", "kvzbServerMessagingPlugin1");
  kvzbMessagingPluginCmdHandler1 = MakeRegistered<TzbBasePluginCommandHandler>(
      this, "TkvzbMessagingPluginCmdHandler", "kvzbMessagingPluginCmdHandler1");
  ServerInfoPlugin = MakeRegistered<TzbBasePluginEngine>(this, "TzbServerInfoPlugin", "ServerInfoPlugin");
  ServerInfoPluginCommandHandler = MakeRegistered<TzbBasePluginCommandHandler>(
      this, "TzbServerInfoPluginCommandHandler", "ServerInfoPluginCommandHandler");

  Server->SetAutoSaveConfig(true);
  Server->SetLoginTries(3);
  Server->SetMaxUserCount(-1);
  Server->SetServerEngine(ServerEngine);

  // The engine keeps its fail-safe default options: an engine without a
  // journal can leave a commit half-written when the process is killed.
  ServerEngine->SetDisplayName("Server Engine");
  ServerEngine->SetServerName(kServerName);
  ServerEngine->SetTableExtension("zb1");
  // Clients open databases by path only below the data folder, unless the
  // settings name other roots.
  ServerEngine->SetDefaultDatabaseRoot(zbGetAppHomeDirectory(zbAppSubFolder));
  ServerEngine->SetOnStateChanged([this](TObject* aSender) { ServerEngineStateChanged(aSender); });
  ServerEngine->SetOnStateTransChanged([this](TObject* aSender) { ServerEngineStateTransChanged(aSender); });
  ServerEngine->SetEventLog(EventLog);
  ServerEngine->SetSqlEngine(SqlEngine);

  SqlEngine->SetDisplayName("SQL Engine");
  SqlEngine->SetStmtLogging(false);
  SqlEngine->SetStmtLogTableName("QueryLog");
  SqlEngine->SetUseFieldCache(false);
  SqlEngine->SetOnStateChanged([this](TObject* aSender) { SqlEngineStateChanged(aSender); });
  SqlEngine->SetEventLog(EventLog);

  ServerCommandHandler->SetDisplayName("Command Handler");
  ServerCommandHandler->SetEventLog(EventLog);
  ServerCommandHandler->SetServerEngine(ServerEngine);

  SetUpListener(*TCPIPv4Transport, "TCP/IPv4 Transport", "Transports", ServerCommandHandler, EventLog);
  SetUpListener(*NamedPipeTransport, "Named Pipe Transport", "Transports", ServerCommandHandler, EventLog);

  EventLog->SetDisplayName("Event Log");
  EventLog->SetEnabled(true);
  EventLog->SetNumRotations(0);
  EventLog->SetRotationSize(32);
  EventLog->SetMaxSize(0);
  EventLog->SetOnSettingsLoaded([this](TObject* aSender) { EventLogSettingsLoaded(aSender); });

  SecurityMonitor->SetDisplayName("Users");
  SecurityMonitor->SetMaxSessionCount(-1);
  SecurityMonitor->SetAlwaysLoginAdmins(false);
  SecurityMonitor->SetEventLog(EventLog);
  SecurityMonitor->SetServerEngine(ServerEngine);

  const char* securedCategory = "Transports,Secured,Blowfish/RC4 Secured Transport";
  SetUpListener(*zbWinsockTransport1, "TCP/IPv4 Transport (Blowfish)", securedCategory, zbSecuredCommandHandler1,
                EventLog);
  zbWinsockTransport1->SetPort(kSecuredPort);
  SetUpListener(*zbNamedPipeTransport1, "Named Pipe Transport (Blowfish)", securedCategory,
                zbSecuredCommandHandler1, EventLog);
  zbNamedPipeTransport1->SetPort(kSecuredPort);

  zbSecuredCommandHandler1->SetDisplayName("Secured CommandHandler");
  zbSecuredCommandHandler1->SetEventLog(EventLog);
  zbSecuredCommandHandler1->SetSecuredTransport(zbBlowfishRC4SecuredTransport1);

  SetUpListener(*zbBlowfishRC4SecuredTransport1, "Blowfish/RC4 Secured Transport", "Transports,Secured",
                ServerCommandHandler, EventLog, false);

  SetUpListener(*SharedMemoryTransport, "Shared Memory Transport", "Transports", ServerCommandHandler, EventLog);

  zbRemotingCommandHandler1->SetDisplayName("Remoting Command Handler");
  SetUpPlugin(*zbRemotingCommandHandler1, ServerCommandHandler, zbRemotingServer1, EventLog);
  // Kept as the module's stored value; the handler starts with the server
  // command handler, once the settings are loaded.
  zbRemotingCommandHandler1->BeginLoading();
  zbRemotingCommandHandler1->SetActiveRuntime(true);
  zbRemotingCommandHandler1->TComponent::Loaded();

  zbRemotingServer1->SetDisplayName("Server Remoting");
  zbRemotingServer1->SetDisplayCategory("Plugins");
  zbRemotingServer1->SetEventLog(EventLog);
  kvzbServerMessagingPlugin1->SetDisplayName("Server Messaging Plugin");
  kvzbServerMessagingPlugin1->SetDisplayCategory("Plugins");
  kvzbServerMessagingPlugin1->SetEventLog(EventLog);
  SetUpPlugin(*kvzbMessagingPluginCmdHandler1, ServerCommandHandler, kvzbServerMessagingPlugin1, EventLog);
  ServerInfoPlugin->SetDisplayName("Server Info Plugin");
  ServerInfoPlugin->SetDisplayCategory("Plugins");
  ServerInfoPlugin->SetEventLog(EventLog);
  ServerInfoPluginCommandHandler->SetDisplayName("Server Info Plugin Command Handler");
  SetUpPlugin(*ServerInfoPluginCommandHandler, ServerCommandHandler, ServerInfoPlugin, EventLog);

  DataModuleCreate();

  RemoteAdmin = MakePart<TzbStateComponent>(*this, "TzbRemoteAdmin");

  dmSqlTriggerMonitor = new TzbSqlTriggerMonitor(nullptr);
  dmSqlTriggerMonitor->SetSqlEngine(SqlEngine);
  dmSqlTriggerMonitor->SetServerEngine(ServerEngine);
  dmSqlTriggerMonitor->SetEventLog(EventLog);
  dmSqlTriggerMonitor->SetDisplayCategory("SQL Engine");
  dmSqlTriggerMonitor->SetDisplayName("SQL Triggers");

  dmAuditMonitor = new TzbAuditMonitor(nullptr);
  dmAuditMonitor->SetServerEngine(ServerEngine);
  dmAuditMonitor->SetEventLog(EventLog);

  webApplications = MakePart<TzbLoggableComponent>(*this, "TzbsrWebApplications");
  aspApplications = new TzbsrHostedASPApplications(this);
  aspApplications->SetServerEngine(ServerEngine);
  aspApplications->SetEventLog(EventLog);
  netApplications = new TzbsrHostedNETApplications(this);
  netApplications->SetServerEngine(ServerEngine);
  netApplications->SetEventLog(EventLog);

  RemoteCommands = MakeRegistered<TzbBasePluginEngine>(this, "TzbServerRemoteCommandsPlugin", "RemoteCommands");
  RemoteCommands->SetDisplayName("Remote Commands Plugin");
  RemoteCommands->SetEventLog(EventLog);
  RemoteCommandsHandler =
      MakeRegistered<TzbBasePluginCommandHandler>(this, "TzbRemoteCommandsPluginCommandHandler", "");
  SetUpPlugin(*RemoteCommandsHandler, ServerCommandHandler, RemoteCommands, EventLog);
  RemoteCommands->SetActive(true);

  TzbAbstractServerWideResolverHub* hub = zbGetServerWideResolverHub();
  if (hub) hub->LoadFromStorage();

  ServerSettings = new TzbServerSettings(this);
  ServerSettings->SetServerEngine(ServerEngine);
  ServerSettings->SetOnChanged([this](TObject* aSender) { ServerSettingChanged(aSender); });

  if (hub) hub->SetServerEngine(ServerEngine);

  auto* direct = Make<TzbptTCPRequestTransport>(this, "zbDirectTCPProtocol");
  direct->SetServerEngine(ServerEngine);

  Server->SetOnRetryTransport([this](TzbStateComponent* aTransport) { RetryTransport(aTransport); });
}

void TdmServer::DataModuleCreate() {
  tiRetryWinsockTransport = dmTimerFactory ? dmTimerFactory() : std::make_unique<TzbMainThreadTimer>();
  tiRetryWinsockTransport->SetEnabled(false);
  tiRetryWinsockTransport->SetInterval(kRetryInterval);
  tiRetryWinsockTransport->SetOnTimer([this] { tiRetryWinsockTransportTimer(); });
}

TdmServer::~TdmServer() = default;

void TdmServer::BeforeDestruction() {
  tiRetryWinsockTransport.reset();
  // No key outlives the server that loaded it in memory.
  if (dmKeysLoaded) zbClearEncryptionKeys();
  FreeTaken(dmSqlTriggerMonitor);
  FreeTaken(dmAuditMonitor);
  FreeTaken(RemoteAdmin);
  // Their web servers end their requests before the engine goes.
  FreeTaken(webApplications);
  FreeTaken(RemoteCommandsHandler);
  FreeTaken(RemoteCommands);
  if (TzbAbstractServerWideResolverHub* hub = zbGetServerWideResolverHub()) {
    try {
      hub->SaveToStorage();
    } catch (...) {
      // The module goes either way; the hub's own log tells of the failure.
    }
    // The hub outlives the module: it must not keep the engine freed below.
    if (hub->ServerEngine() == ServerEngine) hub->SetServerEngine(nullptr);
  }
  TdmServer* self = this;
  gInstance.compare_exchange_strong(self, nullptr);
  TComponent::BeforeDestruction();
}

void TdmServer::RegisterClassRef(TzbDataModuleCreator aCreator) { gCreator = aCreator; }

void TdmServer::RegisterPartCreator(const std::string& aClassName, TzbPartCreator aCreator) {
  PartCreators()[aClassName] = aCreator;
}

// ---------------------------------------------------------------------------
// Events

void TdmServer::EventLogSettingsLoaded(TObject*) {
  if (!EventLog->FileName().empty()) return;
  const std::string stem = std::filesystem::path(zbProgramFileName()).stem().string();
  EventLog->SetFileName(zbGetAppHomeDirectory(zbAppSubFolder) + stem + "Event.log");
  if (Server) Server->SetDerivedValue(*EventLog, "FileName", EventLog->FileName());
}

void TdmServer::ServerEngineStateTransChanged(TObject*) {
  if (ServerEngine->StateTransition() != zbstInitializing) return;
  try {
    // Opened for the load alone: the keys are kept in memory, and the
    // system database may be closed while the engine is down.
    TzbDBServerConfiguration store(std::string(), ServerEngine, zbSystemKeysTableName);
    zbLoadEncryptionKeys(store);
    dmKeysLoaded = true;
  } catch (const std::exception& e) {
    // Only the tables under the built-in keys need them; their opening says
    // so. The error texts name settings, never their values.
    ServerEngine->lcLog("The built-in encryption keys could not be loaded: %s", {std::string(e.what())}, 0, lpError);
  }
}

void TdmServer::ServerEngineStateChanged(TObject*) {
  if (ServerEngine->State() != zbsStarted) return;
  if (dmAuditMonitor && dmAuditMonitor->State() == zbsInactive) dmAuditMonitor->SetActive(true);
  // A dropped file that cannot be imported must not keep the engine from
  // starting; the file is gone either way.
  const std::string importFile = ServerSettings->AliasImportFile();
  try {
    zbImportAliases(*ServerEngine, importFile, ServerSettings->AliasImportPassword());
  } catch (const std::exception& e) {
    ServerEngine->lcLog("The aliases of \"%s\" could not be imported: %s", {importFile, std::string(e.what())}, 0,
                        lpError);
  }
}

void TdmServer::SqlEngineStateChanged(TObject*) {
  if (SqlEngine->State() == zbsStarted && dmSqlTriggerMonitor) dmSqlTriggerMonitor->SetActive(true);
}

void TdmServer::ServerSettingChanged(TObject*) { Server->SetAutoSaveConfig(ServerSettings->AutosaveConfig()); }

void TdmServer::RetryTransport(TzbStateComponent* aTransport) {
  if (aTransport == zbWinsockTransport1)
    RetryzbWinsockTransport1 = true;
  else
    RetryTCPIPv4Transport = true;
  // At most six ticks for the life of the process.
  if (RetryWinsockCount < kMaxRetryTicks) tiRetryWinsockTransport->SetEnabled(true);
}

void TdmServer::RetryOne(TzbWinsockTransport* aTransport, bool& aFlag) {
  if (!aFlag || !aTransport || aTransport->Active()) return;
  try {
    aTransport->SetEnabled(true);
    aTransport->SetState(zbsInactive);
    aTransport->SetActive(true);
    aFlag = false;
  } catch (const std::exception&) {
    try {
      aTransport->SetEnabled(true);
      aTransport->SetState(zbsInactive);
    } catch (...) {
    }
  }
}

void TdmServer::tiRetryWinsockTransportTimer() {
  RetryOne(TCPIPv4Transport, RetryTCPIPv4Transport);
  RetryOne(zbWinsockTransport1, RetryzbWinsockTransport1);
  ++RetryWinsockCount;
  if (RetryWinsockCount >= kMaxRetryTicks) tiRetryWinsockTransport->SetEnabled(false);
}

// ---------------------------------------------------------------------------
// The single instance

TdmServer* zbGetServerDataModule() {
  if (TdmServer* instance = gInstance.load()) return instance;
  std::lock_guard guard(gInstanceLock);
  if (!gInstance.load()) {
    if (chdir(zbProgramFolder().c_str()) != 0) {
      // The folder of the running program exists; a failure leaves the
      // current directory as it was.
    }
    gInstance = gCreator ? gCreator() : new TdmServer(nullptr);
  }
  return gInstance.load();
}

void zbFreeServerDataModule() {
  std::lock_guard guard(gInstanceLock);
  if (TdmServer* instance = gInstance.load()) instance->Free();
  gInstance = nullptr;
}
