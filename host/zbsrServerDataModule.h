#pragma once
// The one container of a running server: TdmServer creates every server
// component in the order below, links them, adds the components made at run
// time and reacts to a few of their events. It owns what it creates (the
// trigger and audit monitors aside, which it frees itself).
//
//   name                             class                       links
//   Server                           TzbServerManager            ServerEngine
//   ServerEngine                     TzbServerEngine             EventLog, SqlEngine
//   SqlEngine                        TzbSqlEngine                EventLog
//   ServerCommandHandler             TzbServerCommandHandler     EventLog, ServerEngine
//   TCPIPv4Transport                 TzbWinsockTransport         EventLog, ServerCommandHandler
//   NamedPipeTransport               TzbNamedPipeTransport       EventLog, ServerCommandHandler
//   EventLog                         TzbEventLog
//   SecurityMonitor                  TzbSecurityMonitor          EventLog, ServerEngine
//   zbWinsockTransport1              TzbWinsockTransport         EventLog, zbSecuredCommandHandler1
//   zbNamedPipeTransport1            TzbNamedPipeTransport       EventLog, zbSecuredCommandHandler1
//   zbSecuredCommandHandler1         TzbSecuredCommandHandler    EventLog, zbBlowfishRC4SecuredTransport1
//   zbBlowfishRC4SecuredTransport1   TzbBlowfishRC4SecuredTransport  EventLog, ServerCommandHandler
//   SharedMemoryTransport            TzbSharedMemoryTransport    EventLog, ServerCommandHandler
//   zbRemotingCommandHandler1        TzbRemotingCommandHandler   EventLog, ServerCommandHandler, zbRemotingServer1
//   zbRemotingServer1                TzbRemotingServer           EventLog
//   kvzbServerMessagingPlugin1       TkvzbServerMessagingPlugin  EventLog
//   kvzbMessagingPluginCmdHandler1   TkvzbMessagingPluginCmdHandler  EventLog, ServerCommandHandler, kvzbServerMessagingPlugin1
//   ServerInfoPlugin                 TzbServerInfoPlugin         EventLog
//   ServerInfoPluginCommandHandler   TzbServerInfoPluginCommandHandler  EventLog, ServerCommandHandler, ServerInfoPlugin
// then, made in code: RemoteAdmin, the SQL trigger monitor, the audit
// monitor, the three hosted-application lists, RemoteCommands with its
// command handler, the GUI settings ("ServerEngine_ServerSettings") and the
// connector-hosting transport "zbDirectTCPProtocol".
//
// Each start of the engine first loads the built-in encryption keys of the
// tables without a password from the system database's table
// "$SERVER$SYSTEMKEYS" (drawn at random and stored at the first start); a
// failure is logged and the engine starts without them. Freeing the module
// clears the keys it put in force.
//
// The SQL trigger monitor fires the stored triggers of the databases; it is
// started when the SQL engine starts. The plugins are made through the
// classes their units register by name.
// Remote administration and the web application list belong to the web
// units, which this folder does not depend on: they install a creator under
// their class name when they start, and a program without them has neither.
//
// Threads: created, used and freed on the thread that owns the server (the
// main thread, or the service thread); the retry timer fires there too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/zbClasses.h"

class TzbBlowfishRC4SecuredTransport;
class TzbEventLog;
class TzbNamedPipeTransport;
class TzbSecuredCommandHandler;
class TzbSecurityMonitor;
class TzbServerCommandHandler;
class TzbServerEngine;
class TzbServerManager;
class TzbServerSettings;
class TzbAuditMonitor;
class TzbBasePluginCommandHandler;
class TzbBasePluginEngine;
class TzbSharedMemoryTransport;
class TzbSimpleTimerThread;
class TzbLoggableComponent;
class TzbStateComponent;
class TzbWinsockTransport;
class TzbptTCPRequestTransport;
class TzbsrHostedASPApplications;
class TzbsrHostedNETApplications;

class TzbSqlEngine;
class TzbSqlTriggerMonitor;

// A timer of the owning thread: while enabled, OnTimer runs every Interval
// ms on that thread. This base never fires by itself; Fire runs the handler
// (what a test's fake clock does).
class TzbHostTimer {
 public:
  TzbHostTimer() = default;
  virtual ~TzbHostTimer() = default;
  TzbHostTimer(const TzbHostTimer&) = delete;
  TzbHostTimer& operator=(const TzbHostTimer&) = delete;

  bool Enabled() const noexcept { return htEnabled; }
  virtual void SetEnabled(bool aValue) { htEnabled = aValue; }
  uint32_t Interval() const noexcept { return htInterval; }
  void SetInterval(uint32_t aValue) noexcept { htInterval = aValue; }
  void SetOnTimer(std::function<void()> aValue) { htOnTimer = std::move(aValue); }
  // Runs the handler when enabled.
  void Fire() {
    if (htEnabled && htOnTimer) htOnTimer();
  }

 private:
  bool htEnabled = false;
  uint32_t htInterval = 1000;
  std::function<void()> htOnTimer;
};

// The timer of a running server: a timer thread that hands every tick to
// the main thread (zbCallInMainThread), which runs it while it waits or
// checks for such calls. A tick may disable its own timer: the thread that
// waits for the tick is then only told to end, and is collected later.
// Not to be freed from its own tick.
class TzbMainThreadTimer : public TzbHostTimer {
 public:
  TzbMainThreadTimer();
  ~TzbMainThreadTimer() override;
  void SetEnabled(bool aValue) override;

 private:
  std::unique_ptr<TzbSimpleTimerThread> mttThread;
  // A thread told to end from inside its own tick; it ends once the tick is over.
  std::unique_ptr<TzbSimpleTimerThread> mttEnding;
  int mttInTick = 0;  // main thread only
};

using TzbHostTimerFactory = std::function<std::unique_ptr<TzbHostTimer>()>;

class TdmServer : public TComponent {
  ZB_CLASS(TdmServer, TComponent)

 public:
  // aTimerFactory makes the retry timer (default: a TzbMainThreadTimer).
  explicit TdmServer(TComponent* aOwner = nullptr, TzbHostTimerFactory aTimerFactory = {});
  ~TdmServer() override;
  void BeforeDestruction() override;

  // The class zbGetServerDataModule creates; registered before first use.
  using TzbDataModuleCreator = TdmServer* (*)();
  static void RegisterClassRef(TzbDataModuleCreator aCreator);
  // Makes a component of the module that another folder provides (linked to
  // the module's engine, monitor and log as its class needs); registered
  // under the class name when that folder's units start.
  using TzbPartCreator = TComponent* (*)(TdmServer& aModule);
  static void RegisterPartCreator(const std::string& aClassName, TzbPartCreator aCreator);

  // The data-module components, in creation order.
  TzbServerManager* Server = nullptr;
  TzbServerEngine* ServerEngine = nullptr;
  TzbSqlEngine* SqlEngine = nullptr;
  TzbServerCommandHandler* ServerCommandHandler = nullptr;
  TzbWinsockTransport* TCPIPv4Transport = nullptr;
  TzbNamedPipeTransport* NamedPipeTransport = nullptr;
  TzbEventLog* EventLog = nullptr;
  TzbSecurityMonitor* SecurityMonitor = nullptr;
  TzbWinsockTransport* zbWinsockTransport1 = nullptr;
  TzbNamedPipeTransport* zbNamedPipeTransport1 = nullptr;
  TzbSecuredCommandHandler* zbSecuredCommandHandler1 = nullptr;
  TzbBlowfishRC4SecuredTransport* zbBlowfishRC4SecuredTransport1 = nullptr;
  TzbSharedMemoryTransport* SharedMemoryTransport = nullptr;
  TzbBasePluginCommandHandler* zbRemotingCommandHandler1 = nullptr;
  TzbBasePluginEngine* zbRemotingServer1 = nullptr;
  TzbBasePluginEngine* kvzbServerMessagingPlugin1 = nullptr;
  TzbBasePluginCommandHandler* kvzbMessagingPluginCmdHandler1 = nullptr;
  TzbBasePluginEngine* ServerInfoPlugin = nullptr;
  TzbBasePluginCommandHandler* ServerInfoPluginCommandHandler = nullptr;

  // Made in code.
  TzbStateComponent* RemoteAdmin = nullptr;  // a TzbRemoteAdmin; nil without the web units
  TzbSqlTriggerMonitor* dmSqlTriggerMonitor = nullptr;  // owned here, not by the module
  TzbAuditMonitor* dmAuditMonitor = nullptr;             // owned here, not by the module
  TzbLoggableComponent* webApplications = nullptr;  // a TzbsrWebApplications; nil without the web units
  TzbsrHostedASPApplications* aspApplications = nullptr;
  TzbsrHostedNETApplications* netApplications = nullptr;
  TzbBasePluginEngine* RemoteCommands = nullptr;
  TzbBasePluginCommandHandler* RemoteCommandsHandler = nullptr;
  TzbServerSettings* ServerSettings = nullptr;
  std::unique_ptr<TzbHostTimer> tiRetryWinsockTransport;
  uint32_t RetryWinsockCount = 0;  // retry ticks so far; never reset
  bool RetryTCPIPv4Transport = false;
  bool RetryzbWinsockTransport1 = false;

  // The event handlers (public so that the wiring can be checked).
  void EventLogSettingsLoaded(TObject* aSender);
  // Loads the built-in encryption keys (drawn at the first start) from the
  // system database before the engine opens a table.
  void ServerEngineStateTransChanged(TObject* aSender);
  void ServerEngineStateChanged(TObject* aSender);
  void SqlEngineStateChanged(TObject* aSender);
  void ServerSettingChanged(TObject* aSender);
  void tiRetryWinsockTransportTimer();

 private:
  void DataModuleCreate();
  // LoadSettings found aTransport saved active but not running.
  void RetryTransport(TzbStateComponent* aTransport);
  void RetryOne(TzbWinsockTransport* aTransport, bool& aFlag);

  TzbHostTimerFactory dmTimerFactory;
  bool dmKeysLoaded = false;  // this module put the built-in keys in force
};

// The single data module, created on first use from the registered class;
// the first call also makes the program's folder the current directory.
TdmServer* zbGetServerDataModule();
// Frees the single data module (at program end).
void zbFreeServerDataModule();
