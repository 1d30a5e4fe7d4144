/*
 * Exercises a server data module: the object that owns the engine, transports, command handlers,
 * plugins and monitors of the database server and links them together. Tests built on the fixture
 * reach the components through fModule and its Server, set them up while the engine is inactive,
 * then start the engine or load a settings file and check states, return codes, stored rows and
 * log texts. Sessions come from the engine as raw pointers and are closed by the test before the
 * engine or the module goes away. The two timer tests need no module; they pump zbCheckSynchronize
 * on the main thread, which is where ticks are delivered. Some tests replace process-wide hooks,
 * such as the function hub source, the registered module class and the system log sink, and put
 * them back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "client/zbdb.h"
#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFunctionServices.h"
#include "engine/zbsrServerSession.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllSysLog.h"
#include "foundation/zbllThread.h"
#include "host/zbsrAuditMonitor.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerSettings.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/engine/zbsqlEngine.h"
#include "remoting/kvzbMessagingPlugin.h"
#include "remoting/zbsiServerInfoPluginCommandHandler.h"
#include "remoting/zbsiServerInfoPluginServer.h"
#include "storage/zbsrBlobEngineBase.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/host/zbsrHostTestLog.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbSecuredCommandHandler.h"

namespace {

// Searches the owned components in index order, and the first one with the name decides. Null
// therefore means either that no component has the name or that the one found is not a
// TzbComponent.
TzbComponent* FindOwned(TdmServer& aModule, const std::string& aName) {
  for (int i = 0; i < aModule.ComponentCount(); ++i)
    if (aModule.Components(i)->Name() == aName) return dynamic_cast<TzbComponent*>(aModule.Components(i));
  return nullptr;
}

// Returns a set, so list order and repeated names are lost; the result suits membership checks and
// comparing the list before and after a step.
std::set<std::string> ModuleNames(TzbBaseServer& aServer) {
  std::set<std::string> names;
  const auto modules = aServer.ModuleList();
  for (int32_t i = 0; i < modules->Count(); ++i) names.insert(modules->Items(i)->Name());
  return names;
}

// The names of the active state components of the module list.
std::set<std::string> ActiveNames(TzbBaseServer& aServer) {
  std::set<std::string> names;
  const auto modules = aServer.ModuleList();
  // The cast drops list items that have no active state at all, so they are missing from the
  // result in the same way as inactive ones.
  for (int32_t i = 0; i < modules->Count(); ++i)
    if (auto* component = dynamic_cast<TzbStateComponent*>(modules->Items(i)); component && component->Active())
      names.insert(component->Name());
  return names;
}

// One expected component. The fields point at string literals, so a row owns nothing and can be
// copied freely.
struct TTableRow {
  const char* Name;
  const char* Class;
  const char* DisplayName;
  const char* Category;
};

}  // namespace

using ServerDataModuleTest = TDataModuleTest;

TEST_F(ServerDataModuleTest, BuildsTheComponentTableInOrderWithNamesClassesAndDisplayNames) {
  // The position of a row is part of the expectation: row 0 must be Components(0) and row 8,
  // zbWinsockTransport1, must be Components(8). Inserting a component in the module means
  // inserting its row at the same place here.
  const TTableRow table[] = {
      {"Server", "TzbServerManager", "Server", ""},
      {"ServerEngine", "TzbServerEngine", "Server Engine", ""},
      {"SqlEngine", "TzbSqlEngine", "SQL Engine", ""},
      {"ServerCommandHandler", "TzbServerCommandHandler", "Command Handler", ""},
      {"TCPIPv4Transport", "TzbWinsockTransport", "TCP/IPv4 Transport", "Transports"},
      {"NamedPipeTransport", "TzbNamedPipeTransport", "Named Pipe Transport", "Transports"},
      {"EventLog", "TzbEventLog", "Event Log", ""},
      {"SecurityMonitor", "TzbSecurityMonitor", "Users", ""},
      {"zbWinsockTransport1", "TzbWinsockTransport", "TCP/IPv4 Transport (Blowfish)",
       "Transports,Secured,Blowfish/RC4 Secured Transport"},
      {"zbNamedPipeTransport1", "TzbNamedPipeTransport", "Named Pipe Transport (Blowfish)",
       "Transports,Secured,Blowfish/RC4 Secured Transport"},
      {"zbSecuredCommandHandler1", "TzbSecuredCommandHandler", "Secured CommandHandler", ""},
      {"zbBlowfishRC4SecuredTransport1", "TzbBlowfishRC4SecuredTransport", "Blowfish/RC4 Secured Transport",
       "Transports,Secured"},
      {"SharedMemoryTransport", "TzbSharedMemoryTransport", "Shared Memory Transport", "Transports"},
      {"zbRemotingCommandHandler1", "TzbRemotingCommandHandler", "Remoting Command Handler", ""},
      {"zbRemotingServer1", "TzbRemotingServer", "Server Remoting", "Plugins"},
      {"kvzbServerMessagingPlugin1", "TkvzbServerMessagingPlugin", "Server Messaging Plugin", "Plugins"},
      {"kvzbMessagingPluginCmdHandler1", "TkvzbMessagingPluginCmdHandler", "kvzbMessagingPluginCmdHandler1", ""},
      {"ServerInfoPlugin", "TzbServerInfoPlugin", "Server Info Plugin", "Plugins"},
      {"ServerInfoPluginCommandHandler", "TzbServerInfoPluginCommandHandler", "Server Info Plugin Command Handler",
       ""},
  };
  // The module may own more than the table lists, because run-time components are added as well,
  // so the count is a lower bound. The assertion also keeps the index in the loop below within
  // range.
  ASSERT_GE(fModule->ComponentCount(), static_cast<int>(std::size(table)));
  for (size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(table[i].Name);
    auto* component = dynamic_cast<TzbComponent*>(fModule->Components(static_cast<int>(i)));
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->Name(), table[i].Name);
    // The std::string wrapper makes this a comparison of text, whatever kind of string ClassName
    // returns.
    EXPECT_EQ(component->ClassName(), std::string(table[i].Class));
    EXPECT_EQ(component->DisplayName(), table[i].DisplayName);
    // An empty Category means that the category is not checked for this row, not that it is
    // expected to be empty.
    if (std::string(table[i].Category) != "") {
      EXPECT_EQ(component->DisplayCategory(), table[i].Category);
    }
  }
  // Everything of the table, and what is made in code, is reachable from the engine.
  const std::set<std::string> modules = ModuleNames(Server());
  for (const TTableRow& row : table) EXPECT_TRUE(modules.count(row.Name)) << row.Name;
  // These four are not in the table, so they are looked up by name without any claim about their
  // position.
  for (const char* name : {"ServerEngine_ServerSettings", "RemoteCommands", "zbDirectTCPProtocol",
                           "ServerEngine_AliasHandler"})
    EXPECT_TRUE(modules.count(name)) << name;
}

// Looks at the module as the fixture hands it over, with no activation and no settings file
// loaded, so the values are the defaults that other tests start from.
TEST_F(ServerDataModuleTest, LinksAndSettingsFollowTheTable) {
  TdmServer& m = *fModule;
  EXPECT_EQ(m.Server->ServerEngine(), m.ServerEngine);
  EXPECT_TRUE(m.Server->AutoSaveConfig());
  EXPECT_EQ(m.Server->LoginTries(), 3);
  EXPECT_EQ(m.Server->MaxUserCount(), -1);
  EXPECT_EQ(m.ServerEngine->ServerName(), "ZorbeDB");
  EXPECT_EQ(m.ServerEngine->TableExtension(), "zb1");
  EXPECT_EQ(m.ServerEngine->SqlEngine(), m.SqlEngine);
  EXPECT_EQ(m.ServerEngine->EventLog(), m.EventLog);
  EXPECT_EQ(m.SqlEngine->StmtLogTableName(), "QueryLog");
  EXPECT_FALSE(m.SqlEngine->StmtLogging());
  EXPECT_FALSE(m.SqlEngine->UseFieldCache());
  EXPECT_EQ(m.ServerCommandHandler->ServerEngine(), m.ServerEngine);

  // The expected wiring of one transport: the handler it passes commands to and whether it answers
  // broadcasts.
  struct TTransportRow {
    TzbBaseTransport* Transport;
    TzbBaseCommandHandler* Handler;
    bool Broadcasts;
  };
  // The two transports labelled Blowfish do not lead straight to ServerCommandHandler. They feed
  // zbSecuredCommandHandler1, which is linked to zbBlowfishRC4SecuredTransport1, and that
  // transport has ServerCommandHandler as its handler. The other three rows are linked to
  // ServerCommandHandler directly.
  const TTransportRow transports[] = {
      {m.TCPIPv4Transport, m.ServerCommandHandler, true},
      {m.NamedPipeTransport, m.ServerCommandHandler, true},
      {m.zbWinsockTransport1, m.zbSecuredCommandHandler1, true},
      {m.zbNamedPipeTransport1, m.zbSecuredCommandHandler1, true},
      {m.zbBlowfishRC4SecuredTransport1, m.ServerCommandHandler, false},
      {m.SharedMemoryTransport, m.ServerCommandHandler, true},
  };
  for (const TTransportRow& row : transports) {
    SCOPED_TRACE(row.Transport->Name());
    EXPECT_EQ(row.Transport->CommandHandler(), row.Handler);
    EXPECT_EQ(row.Transport->EventLog(), m.EventLog);
    EXPECT_EQ(row.Transport->Mode(), zbtmListen);
    EXPECT_EQ(row.Transport->RespondToBroadcasts(), row.Broadcasts);
    // The run-time server name is compared just for transports that answer broadcasts; the row
    // with false makes no statement about it.
    if (row.Broadcasts) {
      EXPECT_EQ(row.Transport->ServerNameRuntime(), "ZorbeDB");
    }
  }
  EXPECT_EQ(m.zbNamedPipeTransport1->Port(), 17000);
  EXPECT_EQ(m.zbSecuredCommandHandler1->SecuredTransport(), m.zbBlowfishRC4SecuredTransport1);
  EXPECT_EQ(m.EventLog->NumRotations(), 0);
  EXPECT_EQ(m.EventLog->RotationSize(), 32);
  EXPECT_TRUE(m.EventLog->Enabled());
  EXPECT_EQ(m.SecurityMonitor->ServerEngine(), m.ServerEngine);
  EXPECT_EQ(m.SecurityMonitor->MaxSessionCount(), -1);
  EXPECT_FALSE(m.SecurityMonitor->AlwaysLoginAdmins());
  EXPECT_EQ(m.zbRemotingCommandHandler1->PluginEngine(), m.zbRemotingServer1);
  EXPECT_TRUE(m.zbRemotingCommandHandler1->ActiveRuntime());
  EXPECT_EQ(m.kvzbMessagingPluginCmdHandler1->PluginEngine(), m.kvzbServerMessagingPlugin1);
  EXPECT_EQ(m.ServerInfoPluginCommandHandler->PluginEngine(), m.ServerInfoPlugin);
  // The casts give the braced list a single element type, which the range-for needs to deduce it
  // from pointers to different classes.
  for (TzbBasePluginCommandHandler* handler : {static_cast<TzbBasePluginCommandHandler*>(m.zbRemotingCommandHandler1),
                                               static_cast<TzbBasePluginCommandHandler*>(m.kvzbMessagingPluginCmdHandler1),
                                               static_cast<TzbBasePluginCommandHandler*>(m.ServerInfoPluginCommandHandler),
                                               static_cast<TzbBasePluginCommandHandler*>(m.RemoteCommandsHandler)})
    EXPECT_EQ(handler->CommandHandler(), m.ServerCommandHandler);

  // The run-time components.
  EXPECT_EQ(m.dmSqlTriggerMonitor->DisplayName(), "SQL Triggers");
  EXPECT_EQ(m.dmSqlTriggerMonitor->DisplayCategory(), "SQL Engine");
  EXPECT_EQ(m.dmSqlTriggerMonitor->SqlEngine(), m.SqlEngine);
  EXPECT_EQ(m.dmAuditMonitor->ServerEngine(), m.ServerEngine);
  EXPECT_EQ(m.RemoteCommands->DisplayName(), "Remote Commands Plugin");
  EXPECT_TRUE(m.RemoteCommands->Active());
  EXPECT_EQ(m.ServerSettings->Name(), "ServerEngine_ServerSettings");
  // The retry timer exists from the start but stays off until a settings load finds a TCP port
  // taken.
  EXPECT_FALSE(m.tiRetryWinsockTransport->Enabled());
  EXPECT_EQ(m.tiRetryWinsockTransport->Interval(), 10000u);
  EXPECT_NE(FindOwned(m, "zbDirectTCPProtocol"), nullptr);
  // Nothing but the plugins runs before the settings are loaded.
  EXPECT_EQ(m.ServerEngine->State(), zbsInactive);
}

TEST_F(ServerDataModuleTest, ActivateAllReportsOnlyTheFirstFailureAndLeavesFailedTransportsEnabled) {
  // Both TCP ports are occupied before the start, so two transports fail while a single report is
  // expected.
  TPortHolder tcp(fTcpPort);
  TPortHolder secured(fSecuredPort);
  // A holder that ended up on another port would leave the transport free to start, and the test
  // would have no failure to observe.
  ASSERT_EQ(tcp.Port(), fTcpPort);
  ASSERT_EQ(secured.Port(), fSecuredPort);
  std::vector<std::string> reported;
  Server().SetOnError([&](TzbComponent* aComponent, const std::string&) { reported.push_back(aComponent->Name()); });

  Server().ActivateAll();

  ASSERT_EQ(reported.size(), 1u);
  // The list runs by display name: "TCP/IPv4 Transport" comes first.
  EXPECT_EQ(reported[0], "TCPIPv4Transport");
  // State and Enabled are separate: a failed start leaves the state inactive but does not switch
  // the component off, so a later attempt can still start it.
  for (TzbWinsockTransport* transport : {fModule->TCPIPv4Transport, fModule->zbWinsockTransport1}) {
    EXPECT_EQ(transport->State(), zbsInactive) << transport->Name();
    EXPECT_TRUE(transport->Enabled()) << transport->Name();
  }
  EXPECT_EQ(fModule->ServerEngine->State(), zbsStarted);
  EXPECT_EQ(fModule->NamedPipeTransport->State(), zbsStarted);
  EXPECT_EQ(fModule->SharedMemoryTransport->State(), zbsStarted);
  EXPECT_EQ(fModule->zbBlowfishRC4SecuredTransport1->State(), zbsStarted);
  // The server counts as active although two of its transports failed; the failures do not stop
  // the rest of the list from starting.
  EXPECT_TRUE(Server().IsServerActive());
  // Started with the engine.
  EXPECT_TRUE(fModule->dmAuditMonitor->Active());
}

TEST_F(ServerDataModuleTest, StartsTheRegisteredInformationAndMessagingPluginsWithTheirHandlers) {
  // Made by class name, as their units registered them.
  for (const char* name : {"TzbServerInfoPlugin", "TzbServerInfoPluginCommandHandler", "TkvzbServerMessagingPlugin",
                           "TkvzbMessagingPluginCmdHandler", "TzbRemoteServerInfoPlugin"})
    EXPECT_NE(TzbRegisterableComponent::FindRegisteredClass(name), nullptr) << name;
  // The downcasts prove that the objects behind the module's pointers really have the registered
  // plugin classes, and give access to methods such as GetServerStatsComponents.
  auto* info = dynamic_cast<TzbServerInfoPlugin*>(fModule->ServerInfoPlugin);
  auto* messaging = dynamic_cast<TkvzbServerMessagingPlugin*>(fModule->kvzbServerMessagingPlugin1);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(messaging, nullptr);
  EXPECT_NE(dynamic_cast<TzbServerInfoPluginCommandHandler*>(fModule->ServerInfoPluginCommandHandler), nullptr);
  EXPECT_NE(dynamic_cast<TkvzbMessagingPluginCmdHandler*>(fModule->kvzbMessagingPluginCmdHandler1), nullptr);

  Server().ActivateAll();
  for (TzbStateComponent* component :
       {static_cast<TzbStateComponent*>(fModule->ServerInfoPlugin), static_cast<TzbStateComponent*>(fModule->ServerInfoPluginCommandHandler),
        static_cast<TzbStateComponent*>(fModule->kvzbServerMessagingPlugin1),
        static_cast<TzbStateComponent*>(fModule->kvzbMessagingPluginCmdHandler1)})
    EXPECT_EQ(component->State(), zbsStarted) << component->Name();
  // The information plugin sees the module's components through its links.
  TStringList names;
  // The call returns an error code, with 0 for success, and fills the list passed in.
  ASSERT_EQ(info->GetServerStatsComponents(names), 0u);
  std::vector<std::string> lines;
  for (int i = 0; i < names.Count(); ++i) lines.push_back(names.Strings(i));
  for (const char* name : {"Server Info Plugin", "Server Messaging Plugin"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), name), lines.end()) << name;
  TStringList captions;
  // The name is given in lower case although the list above holds "Server Messaging Plugin", so
  // the lookup must ignore case.
  ASSERT_EQ(info->GetServerStatsComponentCaptions("server messaging plugin", captions), 0u);
  // Guards the index in the next check, which counts from the end: with 5 captions it reads index
  // 2, with fewer than 3 it would turn negative.
  ASSERT_GE(captions.Count(), 3);
  EXPECT_EQ(captions.Strings(captions.Count() - 3), "Active Clients");
}

TEST_F(ServerDataModuleTest, StopAndStartRestoreExactlyTheActiveSetAndSkipDisabledComponents) {
  // Disabled before ActivateAll, which has to pass over it; it must still be disabled and inactive
  // after the stop and start below.
  fModule->NamedPipeTransport->SetEnabled(false);
  Server().ActivateAll();
  EXPECT_EQ(fModule->NamedPipeTransport->State(), zbsInactive);
  // These two are inactive at the moment of the stop. If StartStoppedModules started more than
  // what StopStartedModules had stopped, they would turn up in the second set and break the
  // equality.
  fModule->kvzbMessagingPluginCmdHandler1->SetActive(false);
  fModule->kvzbServerMessagingPlugin1->SetActive(false);
  const std::set<std::string> before = ActiveNames(Server());
  // Without these two checks the later equality could hold for sets that say nothing, such as two
  // empty ones.
  ASSERT_TRUE(before.count("TCPIPv4Transport"));
  ASSERT_FALSE(before.count("kvzbServerMessagingPlugin1"));

  Server().StopStartedModules();
  EXPECT_TRUE(ActiveNames(Server()).empty());
  Server().StartStoppedModules();
  EXPECT_EQ(ActiveNames(Server()), before);
  EXPECT_EQ(fModule->NamedPipeTransport->State(), zbsInactive);
  EXPECT_FALSE(fModule->NamedPipeTransport->Enabled());

  // A second StartStoppedModules has nothing left to start.
  Server().DeActivateAll();
  // DeActivateAll does not note what it stops, unlike StopStartedModules, and the earlier note was
  // used up by the first StartStoppedModules. Nothing may come back here.
  Server().StartStoppedModules();
  EXPECT_TRUE(ActiveNames(Server()).empty());
}

TEST_F(ServerDataModuleTest, AuthenticateWithoutSecureOptionChecksOnlyTheUserLimit) {
  int shown = 0;
  Server().SetOnShowLogin([&](TzbBaseServer*, std::string&, std::string&) { ++shown; });
  fModule->ServerEngine->SetActive(true);
  // The first argument is the number of login attempts, the second whether a login is demanded. No
  // session is open yet and the default limit is -1, so the call succeeds.
  EXPECT_TRUE(Server().Authenticate(1, false));
  TzbAbstractSession* session = nullptr;
  ASSERT_EQ(fModule->ServerEngine->SessionOpen(session, "alice", "x", "test", 10000), 0u);
  // One session is open now. It exceeds a limit of 0, so the call is refused; it does not exceed a
  // limit of 1, so the next call succeeds. Reaching the limit is allowed, passing it is not.
  Server().SetMaxUserCount(0);
  EXPECT_FALSE(Server().Authenticate(1, false));
  Server().SetMaxUserCount(1);
  EXPECT_TRUE(Server().Authenticate(1, false));
  // The counter covers every call above: without a demanded login the dialog callback is not used,
  // not even when the answer is false.
  EXPECT_EQ(shown, 0);
  session->Close();
}

TEST_F(ServerDataModuleTest, WithAutoSaveConfigAnAddedAliasIsStoredAtOnce) {
  fModule->ServerEngine->SetActive(true);
  TzbAbstractSession* session = nullptr;
  ASSERT_EQ(fModule->ServerEngine->SessionOpen(session, "alice", "x", "test", 10000), 0u);
  const std::string aliasPath = DataFolder("aliasdata");
  // Relies on AutoSaveConfig being on by default; no explicit save follows before the stored row
  // is read.
  ASSERT_EQ(session->AliasAdd("Stored", aliasPath, false), 0u);
  {
    // The store lives in its own block so that it is gone before the server changes aliases again,
    // and the second check reads through a new one.
    TzbDBServerConfiguration store;
    // A row is addressed by component name and by property name with the suffix _Value, the same
    // form that the settings files in these tests use. The last argument is the default, so a
    // missing row reads as an empty string and fails the search below.
    const std::string aliases = store.ReadRow("ServerEngine_AliasHandler", "Aliases_Value", "");
    EXPECT_NE(aliases.find("Stored"), std::string::npos) << aliases;
  }
  // Without it, nothing is written.
  Server().SetAutoSaveConfig(false);
  ASSERT_EQ(session->AliasAdd("NotStored", aliasPath, false), 0u);
  {
    TzbDBServerConfiguration store;
    EXPECT_EQ(store.ReadRow("ServerEngine_AliasHandler", "Aliases_Value", "").find("NotStored"), std::string::npos);
  }
  session->Close();
}

// A client adds aliases on its own thread; each change saves the alias list
// there (with AutoSaveConfig) while aSaveOnMain runs on the main thread.
void AddAliasesWhile(TdmServer& aModule, const std::string& aPath, const std::function<void(bool)>& aSaveOnMain) {
  // The engine is started here on the main thread, so the client thread finds it ready and the two
  // threads compete just over alias changes and saves.
  aModule.ServerEngine->SetActive(true);
  // Written by the client thread and read by the main thread, hence atomic. Failures are counted
  // there and checked here once the client has ended.
  std::atomic<bool> done{false};
  std::atomic<uint32_t> failures{0};
  // The lambda captures locals and parameters by reference, so the thread has to be joined before
  // this function returns.
  std::thread client([&] {
    TzbAbstractSession* session = nullptr;
    if (aModule.ServerEngine->SessionOpen(session, "alice", "x", "test", 10000) == 0) {
      for (int i = 0; i < 12; ++i)
        if (session->AliasAdd("Client" + std::to_string(i), aPath, false) != 0) ++failures;
      session->Close();
    } else {
      ++failures;
    }
    done = true;
  });
  bool on = false;
  // Repeats for as long as the client works and passes false, true, false and so on, so that the
  // client's changes meet AutoSaveConfig in both positions.
  while (!done) {
    aSaveOnMain(on);
    on = !on;
  }
  // Joining comes before the count is read and before the final save, so no alias change can still
  // be under way.
  client.join();
  EXPECT_EQ(failures.load(), 0u);
  // Changes made while AutoSaveConfig was off may not have been stored. Switching it on and saving
  // once more writes the complete alias list, so all 12 aliases can be demanded below whatever the
  // timing was.
  aModule.Server->SetAutoSaveConfig(true);
  aModule.Server->SaveSettings(aModule.Server->SettingsFileName(), nullptr);
  TzbDBServerConfiguration store;
  const std::string aliases = store.ReadRow("ServerEngine_AliasHandler", "Aliases_Value", "");
  for (int i = 0; i < 12; ++i) EXPECT_NE(aliases.find("Client" + std::to_string(i)), std::string::npos) << i;
}

TEST_F(ServerDataModuleTest, AliasesSavedOnAClientThreadWhileTheMainThreadSwitchesAndSaves) {
  AddAliasesWhile(*fModule, DataFolder("aliasdata"), [&](bool aOn) {
    Server().SetAutoSaveConfig(aOn);
    // Passing ServerSettings names one component to save; the test after this one passes null,
    // which walks the module list and so takes locks in a different order.
    Server().SaveSettings(Server().SettingsFileName(), fModule->ServerSettings);
  });
}

// The module list's walk starts at the engine, the alias list's broadcast at
// the alias list: each holds the locks along its path, from opposite ends.
TEST_F(ServerDataModuleTest, AliasesSavedOnAClientThreadWhileTheMainThreadWalksTheModules) {
  AddAliasesWhile(*fModule, DataFolder("aliasdata"), [&](bool aOn) {
    Server().SetAutoSaveConfig(aOn);
    Server().SaveSettings(Server().SettingsFileName(), nullptr);
  });
}

TEST_F(ServerDataModuleTest, GuiSettingsAutoSaveConfigSwitchesTheServersSavingAtOnce) {
  // The setting is on by default, so switching it off first makes both steps real changes. No
  // save, load or restart lies between setter and check: the value is handed straight to the
  // server.
  fModule->ServerSettings->SetAutosaveConfig(false);
  EXPECT_FALSE(Server().AutoSaveConfig());
  fModule->ServerSettings->SetAutosaveConfig(true);
  EXPECT_TRUE(Server().AutoSaveConfig());
}

TEST_F(ServerDataModuleTest, TakenTcpPortIsRetriedEveryTenSecondsAtMostSixTimes) {
  TPortHolder taken(fTcpPort);
  ASSERT_EQ(taken.Port(), fTcpPort);
  const std::string settings = fTemp.Path() + "/retry.ini";
  // Active_Value=1 makes LoadSettings start the transport, which fails on the held port and so
  // sets up the retry.
  WriteFile(settings, "[TCPIPv4Transport]\nActive_Value=1\n");
  Server().LoadSettings(settings, nullptr);

  TzbHostTimer& timer = *fModule->tiRetryWinsockTransport;
  // Each TCP transport has its own retry flag but they share one timer. The secured transport was
  // not asked to start, so its flag stays clear.
  EXPECT_TRUE(fModule->RetryTCPIPv4Transport);
  EXPECT_FALSE(fModule->RetryzbWinsockTransport1);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 10000u);
  EXPECT_FALSE(fModule->TCPIPv4Transport->Active());

  // Fire runs a tick at once, so the ten seconds do not have to pass.
  timer.Fire();  // still taken
  EXPECT_EQ(fModule->RetryWinsockCount, 1u);
  EXPECT_TRUE(fModule->RetryTCPIPv4Transport);
  EXPECT_FALSE(fModule->TCPIPv4Transport->Active());
  EXPECT_TRUE(fModule->TCPIPv4Transport->Enabled());

  // With the port free, the second tick starts the transport and clears its flag.
  taken.Release();
  timer.Fire();
  EXPECT_TRUE(fModule->TCPIPv4Transport->Active());
  EXPECT_FALSE(fModule->RetryTCPIPv4Transport);
  // The timer keeps running although nothing is left to retry. Two ticks are used, so this loop
  // fires four more and the sixth turns the timer off. The bound of 10 ends the loop if it does
  // not.
  for (int i = 0; i < 10 && timer.Enabled(); ++i) timer.Fire();
  EXPECT_EQ(fModule->RetryWinsockCount, 6u);
  EXPECT_FALSE(timer.Enabled());

  // The six ticks are spent for the life of the process.
  Server().DeActivateAll();
  // The transport had to be stopped first, as otherwise the holder could not take its port.
  TPortHolder again(fTcpPort);
  WriteFile(settings, "[TCPIPv4Transport]\nActive_Value=1\n");
  Server().LoadSettings(settings, nullptr);
  // The failure is still noted in the flag, but with the count already at 6 the timer is not
  // switched on again, so no tick will act on it.
  EXPECT_TRUE(fModule->RetryTCPIPv4Transport);
  EXPECT_FALSE(timer.Enabled());
}

// A client's path opens in the data folder; anywhere else it is refused
// and leaves nothing there.
TEST_F(ServerDataModuleTest, ClientsOpenDatabasesBelowTheDataFolderOrTheRootsTheSettingsFileNames) {
  EXPECT_EQ(fModule->ServerEngine->DefaultDatabaseRoot(), Home());
  EXPECT_EQ(fModule->ServerEngine->DatabaseRoots(), "");
  // Home() already ends with a separator, so names are appended to it directly.
  const std::string inside = Home() + "db";
  std::filesystem::create_directories(inside);
  const std::string outside = fTemp.MakeDir("elsewhere");
  const std::string files = fTemp.MakeDir("files");
  // Opens aPath in a session of its own and returns the engine's code. The session is closed
  // before the return, so that the engine can be stopped between attempts. The explicit uint32_t
  // gives both return statements the same type, which a lambda without a declared return type
  // requires.
  const auto open = [&](const std::string& aPath) {
    TzbAbstractSession* session = nullptr;
    EXPECT_EQ(fModule->ServerEngine->SessionOpen(session, "alice", "x", "test", 10000), 0u);
    if (!session) return uint32_t{1};
    TzbAbstractDatabase* db = nullptr;
    const uint32_t code = session->DatabaseOpen(db, "Path", aPath, nullptr, omReadWrite, smShared, 10000);
    session->Close();
    return code;
  };
  fModule->ServerEngine->SetActive(true);
  EXPECT_EQ(open(inside), 0u);
  EXPECT_EQ(open(outside), 10498u);
  // The refusal must come before anything is created in the folder, so the directory is still
  // empty.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(zbFileBlobsEnabled());
  fModule->ServerEngine->SetActive(false);

  const std::string settings = fTemp.Path() + "/roots.ini";
  WriteFile(settings, "[ServerEngine]\nDatabaseRoots_Value=" + outside + "\nFileBlobs_Value=1\nFileBlobRoots_Value=" +
                          files + "\n");
  Server().LoadSettings(settings, nullptr);
  // The property shows the loaded value before the engine runs; the checks on opening and on file
  // blobs follow after the start.
  EXPECT_EQ(fModule->ServerEngine->DatabaseRoots(), outside);
  fModule->ServerEngine->SetActive(true);
  // The file blob switch is process-wide but follows the engine: off before, on while an engine
  // with FileBlobs_Value=1 runs, and off again after the stop below.
  EXPECT_TRUE(zbFileBlobsEnabled());
  EXPECT_EQ(zbFileBlobRoots(), std::vector<std::string>{files});
  EXPECT_EQ(open(outside), 0u);
  // Named roots replace the default root and do not add to it: the folder that opened before is
  // now refused.
  EXPECT_EQ(open(inside), 10498u);
  fModule->ServerEngine->SetActive(false);
  EXPECT_FALSE(zbFileBlobsEnabled());
}

TEST_F(ServerDataModuleTest, EventLogDefaultsToHomeDirectoryProgramNameAndEventLog) {
  const std::string settings = fTemp.Path() + "/empty.ini";
  // The section is there but names no file, so loading has to work out the default. With a program
  // file name of "tests", the result would be "testsEvent.log" in the home directory.
  WriteFile(settings, "[EventLog]\n");
  Server().LoadSettings(settings, nullptr);
  const std::string expected = Home() + zbProgramFileName() + "Event.log";
  EXPECT_EQ(fModule->EventLog->FileName(), expected);
  // Searching backwards from position 0 can match just at the start, so a result of 0 means that
  // the path begins with the test's folder.
  EXPECT_EQ(expected.rfind(fTemp.Path(), 0), 0u) << "the home directory lies in the test's folder";
  fModule->EventLog->WriteString("written to the home folder", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  // Flushing first keeps the check below independent of when the log writes its lines out.
  fModule->EventLog->Flush();
  EXPECT_TRUE(std::filesystem::exists(expected));

  // A name that was loaded stays.
  WriteFile(settings, "[EventLog]\nFileName_Value=" + fTemp.Path() + "/own.log\n");
  Server().LoadSettings(settings, nullptr);
  EXPECT_EQ(fModule->EventLog->FileName(), fTemp.Path() + "/own.log");
}

TEST(ServerDataModuleTimer, TicksRunOnTheMainThreadWhileEnabled) {
  // A real timer, unlike the one the module tests fire by hand. Its ticks arrive while the main
  // thread is inside zbCheckSynchronize, so each wait below has to pump.
  TzbMainThreadTimer timer;
  timer.SetInterval(5);
  const std::thread::id mainThread = std::this_thread::get_id();
  int ticks = 0;
  bool elsewhere = false;
  timer.SetOnTimer([&] {
    ++ticks;
    elsewhere = elsewhere || std::this_thread::get_id() != mainThread;
  });
  timer.SetEnabled(true);
  // The deadline just bounds a failing run; normally the loop ends after the third tick.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ticks < 3 && std::chrono::steady_clock::now() < end) zbCheckSynchronize(50);
  timer.SetEnabled(false);
  EXPECT_GE(ticks, 3);
  EXPECT_FALSE(elsewhere);
  // The pumping that follows would deliver a tick that was already queued when the timer was
  // disabled; the count must not move even then.
  const int stopped = ticks;
  for (int i = 0; i < 5; ++i) zbCheckSynchronize(10);
  EXPECT_EQ(ticks, stopped);
}

namespace {

// Stands for the SQL engine's process-wide function hub.
class TRecordingHub : public TzbAbstractServerWideResolverHub {
 public:
  // Each call leaves one word in Calls, so a test can compare the whole sequence, order included.
  void LoadFromStorage() override { Calls.push_back("Load"); }
  void SaveToStorage() override { Calls.push_back("Save"); }
  TzbBaseServerEngine* ServerEngine() const override { return fEngine; }
  // Null is recorded under a word of its own, which makes detaching the engine visible in the
  // sequence.
  void SetServerEngine(TzbBaseServerEngine* aValue) override {
    Calls.push_back(aValue ? "Engine" : "NoEngine");
    fEngine = aValue;
  }
  void IterateFunctions(const TzbSqlFunctionIterator&) override {}
  void IterateResolvers(const TzbSqlResolverIterator&) override {}

  // Keeps growing until a test clears it, because the hub outlives the modules that use it.
  std::vector<std::string> Calls;

 private:
  // Not owned; the module sets it and takes it away again by passing null.
  TzbBaseServerEngine* fEngine = nullptr;
};

// Has static storage, so the source lambda can return its address without a capture and it remains
// valid for every module made in the test.
TRecordingHub gHub;

}  // namespace

// The retry handler disables its timer at the sixth tick, from the tick.
TEST(ServerDataModuleTimer, ATickMayDisableItsOwnTimer) {
  TzbMainThreadTimer timer;
  timer.SetInterval(5);
  int ticks = 0;
  // Switches the timer off from inside its own callback, so SetEnabled must not wait for the
  // running tick to end.
  timer.SetOnTimer([&] {
    ++ticks;
    timer.SetEnabled(false);
  });
  timer.SetEnabled(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ticks == 0 && std::chrono::steady_clock::now() < end) zbCheckSynchronize(50);
  // Exactly one tick, as the first one already stopped the timer.
  EXPECT_EQ(ticks, 1);
  EXPECT_FALSE(timer.Enabled());
  for (int i = 0; i < 5; ++i) zbCheckSynchronize(10);
  EXPECT_EQ(ticks, 1);
  // And it starts again.
  timer.SetEnabled(true);
  while (ticks == 1 && std::chrono::steady_clock::now() < end) zbCheckSynchronize(50);
  // The callback is still in place and disables the timer again, so enabling it adds one tick and
  // no more. The second wait shares the deadline of the first.
  EXPECT_EQ(ticks, 2);
}

TEST_F(ServerDataModuleTest, TheFunctionHubLoadsGetsTheEngineAndSavesWithTheModule) {
  zbSetServerWideResolverHubSource([]() -> TzbAbstractServerWideResolverHub* { return &gHub; });
  // The fixture's module was made before the source was installed. It is freed first and the
  // record cleared, so that whatever its end leaves in Calls does not count.
  FreeModule();
  gHub.Calls.clear();
  fModule = MakeModule();
  // The functions are loaded before the engine is handed over.
  EXPECT_EQ(gHub.Calls, (std::vector<std::string>{"Load", "Engine"}));
  EXPECT_EQ(gHub.ServerEngine(), fModule->ServerEngine);
  FreeModule();
  // Calls was not cleared in between, so the list is cumulative: freeing the module adds the last
  // two words, with the save coming before the engine is withdrawn.
  EXPECT_EQ(gHub.Calls, (std::vector<std::string>{"Load", "Engine", "Save", "NoEngine"}));
  EXPECT_EQ(gHub.ServerEngine(), nullptr);
  // Removes the source so that modules of later tests do not reach gHub.
  zbSetServerWideResolverHubSource(nullptr);
}

TEST_F(ServerDataModuleTest, TheSingleModuleIsMadeOnFirstUseFromTheRegisteredClass) {
  // Static, because the factory below uses it without a capture.
  static int made;
  made = 0;  // the test may run more than once in a process
  TdmServer::RegisterClassRef([]() -> TdmServer* {
    ++made;
    return new TdmServer(nullptr, [] { return std::make_unique<TzbHostTimer>(); });
  });
  TdmServer* first = zbGetServerDataModule();
  // The second call must return the same object without running the factory again, so made stays
  // at 1.
  EXPECT_EQ(zbGetServerDataModule(), first);
  EXPECT_EQ(made, 1);
  // Making the single module also moves the current directory to the program folder. The path
  // comes back without a trailing separator, so one is added for the comparison.
  EXPECT_EQ(std::filesystem::current_path().string() + "/", ProgramFolder());
  zbFreeServerDataModule();
  TdmServer* second = zbGetServerDataModule();
  EXPECT_EQ(made, 2);
  second->Free();  // forgets itself as the single module
  // If the freed module were still remembered, this call would return the old pointer and made
  // would stay at 2.
  zbGetServerDataModule();
  EXPECT_EQ(made, 3);
  zbFreeServerDataModule();
  // Takes the counting factory out again for the tests that follow.
  TdmServer::RegisterClassRef(nullptr);
}

TEST_F(ServerDataModuleTest, ForcedAuthenticationAsksUntilAnAdministratorLogsOn) {
  fModule->SecurityMonitor->SetActive(true);
  ASSERT_EQ(fModule->SecurityMonitor->State(), zbsStarted);
  EXPECT_EQ(Server().SecurityMonitor(), fModule->SecurityMonitor);
  // Read once the monitor has started; the callback below needs it for its second answer.
  const std::string password = fModule->SecurityMonitor->InitialAdministratorPassword();
  int shown = 0;
  int errors = 0;
  // The callback answers through its reference parameters: a wrong password the first time, the
  // right one the second.
  Server().SetOnShowLogin([&](TzbBaseServer*, std::string& aUser, std::string& aPassword) {
    ++shown;
    aUser = "Administrator";
    aPassword = shown == 1 ? "wrong" : password;
  });
  Server().SetOnLoginError([&](TObject*) { ++errors; });
  // Of three permitted attempts two are used: the first raises one login error, the second
  // succeeds and ends the loop.
  EXPECT_TRUE(Server().Authenticate(3, true));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(errors, 1);

  // The error callback set above stays in place and counts into the same variable, so both
  // counters start again from zero.
  shown = errors = 0;
  Server().SetOnShowLogin([&](TzbBaseServer*, std::string& aUser, std::string& aPassword) {
    ++shown;
    aUser = "Administrator";
    aPassword = "wrong";
  });
  // Both attempts fail, which uses up the limit of 2 and returns false. The credentials tried last
  // must not remain in the server afterwards.
  EXPECT_FALSE(Server().Authenticate(2, true));
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(Server().Username().empty());
  EXPECT_TRUE(Server().Password().empty());
}

TEST_F(ServerDataModuleTest, EngineStartImportsDroppedAliasesAndSqlEngineStartStartsTheTriggers) {
  const std::string aliasPath = fTemp.MakeDir("imported");  // outside the data folder: the operator's file may name any folder
  const std::string importFile = fModule->ServerSettings->AliasImportFile();
  EXPECT_EQ(importFile, Home() + "kServer.ini");
  // Has to be in place before the engine starts, because the import runs as part of the start.
  // Each line maps an alias name to a folder.
  WriteFile(importFile, "[Alias]\nImported=" + aliasPath + "\n");
  fModule->ServerEngine->SetActive(true);
  // The file is removed once imported, so the next start does not import it again.
  EXPECT_FALSE(std::filesystem::exists(importFile));
  TzbAbstractSession* session = nullptr;
  ASSERT_EQ(fModule->ServerEngine->SessionOpen(session, "alice", "x", "test", 10000), 0u);
  // The vector owns the descriptors, so they can still be read after the session is closed.
  std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
  ASSERT_EQ(session->AliasGetList(aliases), 0u);
  session->Close();
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0]->adAlias, "Imported");
  EXPECT_TRUE(fModule->dmAuditMonitor->Active());

  // The engine pulled its SQL engine up, which started the triggers.
  EXPECT_EQ(fModule->SqlEngine->State(), zbsStarted);
  EXPECT_TRUE(fModule->dmSqlTriggerMonitor->Active());
}

TEST_F(ServerDataModuleTest, AFailedAliasImportIsLoggedAndTheEngineStaysStarted) {
  // Made on the heap and released with Free. The engine keeps the pointer, so the log must outlive
  // the module, hence FreeModule before log->Free at the end.
  THostTestLog* log = new THostTestLog();
  fModule->ServerEngine->SetEventLog(log);
  // Logging is off by default, so it is switched on here for the error to be recorded.
  fModule->ServerEngine->SetEventLogEnabled(true);
  const std::string importFile = fModule->ServerSettings->AliasImportFile();
  // The blank and the question mark make the alias name unacceptable, which causes the import to
  // fail.
  WriteFile(importFile, "[Alias]\nbad name ?=" + fTemp.Path() + "\n");
  EXPECT_NO_THROW(fModule->ServerEngine->SetActive(true));
  EXPECT_EQ(fModule->ServerEngine->State(), zbsStarted);
  // A failed import removes the file too, so the error is not repeated at each start.
  EXPECT_FALSE(std::filesystem::exists(importFile));
  const std::vector<std::string> errors = log->Texts(lpError);
  ASSERT_EQ(errors.size(), 1u);
  // The message has to tell the operator which file failed, but must not contain the import
  // password.
  EXPECT_NE(errors[0].find(importFile), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find(zbDefaultAliasImportPassword), std::string::npos) << errors[0];
  FreeModule();
  log->Free();
}

namespace {

// Collects what goes to the system log for as long as it lives. The constructor installs it and
// the destructor puts the previous sink back, so several of them must be destroyed in reverse
// order of creation.
class TRecordingSysLog : public IzbSysLogSink {
 public:
  TRecordingSysLog() : fPrevious(zbSetSysLogSink(this)) {}
  ~TRecordingSysLog() { zbSetSysLogSink(fPrevious); }
  // The lock allows reports from threads other than the one that reads them.
  void Report(const TzbSysLogRecord& aRecord) override {
    std::lock_guard guard(fLock);
    fRecords.push_back(aRecord);
  }
  // The copy is made while the lock is still held, so the caller can walk the result as further
  // reports arrive.
  std::vector<TzbSysLogRecord> Records() {
    std::lock_guard guard(fLock);
    return fRecords;
  }

 private:
  IzbSysLogSink* fPrevious;
  std::mutex fLock;
  std::vector<TzbSysLogRecord> fRecords;
};

}  // namespace

// With the settings a new installation has, every component's logging is
// off; the warnings of built-in secrets and of an open server must reach the
// operator all the same, and none of them may give a secret away.
TEST_F(ServerDataModuleTest, AStartWithTheDefaultSettingsWarnsOfEveryBuiltInSecretInBothLogs) {
  // A local object whose address goes to the components, so the module is freed at the end of the
  // test while the log still exists.
  THostTestLog log;
  for (int i = 0; i < fModule->ComponentCount(); ++i)
    if (auto* component = dynamic_cast<TzbLoggableComponent*>(fModule->Components(i))) {
      // Establishes the premise: no component has logging switched on, so the warnings have to get
      // through regardless of that setting.
      EXPECT_FALSE(component->GetEventLogEnabled()) << component->Name();
      if (component->EventLog()) component->SetEventLog(&log);
    }
  TStringList any;
  any.Add("0.0.0.0");
  // Listening on all addresses is the condition for the last warning in the list below.
  fModule->TCPIPv4Transport->SetListenAddresses(any);
  // An import file has to be present for the warning about AliasImportPassword to be given.
  WriteFile(fModule->ServerSettings->AliasImportFile(), "[Alias]\nImported=" + fTemp.MakeDir("imported") + "\n");
  TRecordingSysLog sysLog;
  // An empty parameter list keeps the command line of the test program from influencing the start.
  zbSetCommandLineParams({});
  zbLoadStartupSettings(Server());
  ASSERT_EQ(fModule->ServerEngine->State(), zbsStarted);

  // Fragments of the expected texts. Each has to occur in some entry of the event log with warning
  // priority and in some system log record of warning type.
  const char* const warnings[] = {
      "\"Administrator\" still logs in with the built-in password",
      "The logon key is the built-in default",
      "The secured transport uses a built-in secret",
      "The secured command handler accepts the built-in TunnelPassword",
      "with the built-in AliasImportPassword",
      "listens on 0.0.0.0: clients log on without a checked password",
  };
  const std::vector<THostTestLog::TEntry> entries = log.Entries();
  const std::vector<TzbSysLogRecord> records = sysLog.Records();
  for (const char* warning : warnings) {
    SCOPED_TRACE(warning);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const THostTestLog::TEntry& aEntry) {
      return aEntry.Priority == lpWarn && aEntry.Text.find(warning) != std::string::npos;
    }));
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const TzbSysLogRecord& aRecord) {
      return aRecord.EventType == zbetWarning && aRecord.Text.find(warning) != std::string::npos;
    }));
  }
  // Every collected line of both logs is searched, not just the warnings, since a secret could
  // appear in a message of any kind.
  for (const char* secret : {"Vorlind", zbDefaultAliasImportPassword, zbDefaultTunnelPassword}) {
    for (const THostTestLog::TEntry& entry : entries) EXPECT_EQ(entry.Text.find(secret), std::string::npos) << entry.Text;
    for (const TzbSysLogRecord& record : records) EXPECT_EQ(record.Text.find(secret), std::string::npos) << record.Text;
  }
  FreeModule();
}

namespace {

// aUse's answer on a database of aFolder, opened by path in a session of
// aEngine; the first error on the way otherwise.
template <class F>
uint32_t WithDatabase(TzbServerEngine& aEngine, const std::string& aFolder, F&& aUse) {
  TzbAbstractSession* session = nullptr;
  uint32_t code = aEngine.SessionOpen(session, "alice", "x", "test", 10000);
  if (code != 0) return code;
  TzbAbstractDatabase* database = nullptr;
  code = session->DatabaseOpen(database, "Path", aFolder, nullptr, omReadWrite, smShared, 10000);
  // aUse is skipped when the open fails, but both paths reach Close, so no session is left behind.
  if (code == 0) code = aUse(*database);
  session->Close();
  return code;
}

// Returns the code of opening a cursor and reads no rows. The cursor pointer stays null unless the
// call sets it, so it is tested before closing.
uint32_t OpenTable(TzbAbstractDatabase& aDatabase, const std::string& aName) {
  TzbAbstractCursor* cursor = nullptr;
  const uint32_t code = aDatabase.CursorOpen(cursor, aName, "", omReadWrite, smShared, 10000, false);
  if (cursor) cursor->Close();
  return code;
}

}  // namespace

// A table without a password that names an encryption engine is enciphered
// under the built-in keys, which the first start draws and keeps in the
// system database: a restart opens the table, another installation does not.
TEST_F(ServerDataModuleTest, TheFirstStartDrawsTheBuiltInKeysAndLaterStartsLoadThem) {
  THostTestLog log;
  // Logging is switched on for the components that have a log, so that the later search for the
  // keys has lines to look through.
  for (int i = 0; i < fModule->ComponentCount(); ++i)
    if (auto* component = dynamic_cast<TzbLoggableComponent*>(fModule->Components(i)); component && component->EventLog()) {
      component->SetEventLog(&log);
      component->SetEventLogEnabled(true);
    }
  const std::string folder = DataFolder("enciphered");
  TzbDataDictionary dict;
  dict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  // Naming an engine without giving a password is what makes the table use the built-in keys.
  dict.EncryptionEngine = "zb1xDefault";
  fModule->ServerEngine->SetActive(true);
  ASSERT_EQ(fModule->ServerEngine->State(), zbsStarted);
  ASSERT_EQ(WithDatabase(*fModule->ServerEngine, folder,
                         [&](TzbAbstractDatabase& aDb) {
                           return aDb.TableBuild(false, "Secret", "", &dict, tsPersistent, false);
                         }),
            0u);
  // The same attempt serves three times: after the build, after a restart, and under another
  // system folder.
  auto open = [](TzbAbstractDatabase& aDb) { return OpenTable(aDb, "Secret"); };
  EXPECT_EQ(WithDatabase(*fModule->ServerEngine, folder, open), 0u);

  // The keys are password settings of the system database, whose files
  // only the owner reads, and no log line holds them.
  std::string keys[2];
  {
    // Opened on the keys table rather than the default one, and closed with the block before the
    // restart.
    TzbDBServerConfiguration store({}, nullptr, zbSystemKeysTableName);
    const auto section = store.GetComponentConfiguration(zbEncryptionKeysComponent);
    keys[0] = VarToStr(section->GetValue(zbUserBuiltInKeySetting, Variant(std::string())));
    keys[1] = VarToStr(section->GetValue(zbServerBuiltInKeySetting, Variant(std::string())));
  }
  // Also rules out the empty default that a missing setting would return.
  for (const std::string& key : keys) EXPECT_EQ(key.size(), zbBuiltInKeyLength);
  EXPECT_NE(keys[0], keys[1]);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Home() + "$SYSTEM")) {
    if (!entry.is_regular_file()) continue;
    // No permission bit for group or others may be set: mode 0600 leaves 0 after the mask and
    // passes, 0640 leaves 0040 and fails.
    EXPECT_EQ(entry.status().permissions() & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none)
        << entry.path();
  }

  Restart();
  fModule->ServerEngine->SetActive(true);
  // The table was enciphered before the restart, so it opens just if the same keys were loaded
  // again and no new ones drawn.
  EXPECT_EQ(WithDatabase(*fModule->ServerEngine, folder, open), 0u);

  // Another installation draws keys of its own.
  FreeModule();
  // The order matters: the module is freed, the storage closed, and then the folder changed, so
  // that the next module finds an empty system database and draws new keys.
  zbCloseSystemStorage();
  ASSERT_TRUE(zbSetSystemDatabaseFolder(fTemp.Path() + "/other$SYSTEM"));
  fModule = MakeModule();
  fModule->ServerEngine->SetActive(true);
  // Same data folder, different keys. Any error code will do; it is success that must not happen.
  EXPECT_NE(WithDatabase(*fModule->ServerEngine, folder, open), 0u);

  for (const THostTestLog::TEntry& entry : log.Entries())
    for (const std::string& key : keys) EXPECT_EQ(entry.Text.find(key), std::string::npos) << entry.Text;
  FreeModule();
}

TEST_F(ServerDataModuleTest, ClientComponentsOnTheEngineStayOutOfTheModuleList) {
  fModule->ServerEngine->SetActive(true);
  // Taken with the engine already running, so the client components are all that changes between
  // the two snapshots.
  const std::set<std::string> before = ModuleNames(Server());
  TzbSession session;
  session.SetName("ClientSession");
  session.SetServerEngine(fModule->ServerEngine);
  session.Open();
  // Declared after the session it refers to, so it is also destroyed first.
  TzbDatabase database;
  database.SetName("ClientDatabase");
  database.SetSession(&session);
  database.SetAliasPath("#ClientMemory");  // in memory: no database root applies
  database.Open();
  // Compared while both are open, when a wrongly registered client component would show in the
  // list.
  EXPECT_EQ(ModuleNames(Server()), before);
  database.Close();
  session.Close();
}
