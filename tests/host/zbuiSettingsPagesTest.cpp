// The settings pages by component: which page each component of the server
// gets, and what each page loads, checks and writes.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsdServerEngine.h"
#include "foundation/zbllEventLog.h"
#include "command/zbServerCommandHandler.h"
#include "host/zbsrAuditMonitor.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerSettings.h"
#include "sql/engine/zbSqlTriggerExtender.h"
#include "sql/engine/zbsqlEngine.h"
#include "host/zbuiBasePooledTransportSettings.h"
#include "host/zbuiBlowfishRC4SecuredTransportSettings.h"
#include "host/zbuiDialogService.h"
#include "host/zbuiEventLogSettings.h"
#include "host/zbuiRemoteAdminSettings.h"
#include "host/zbuiSQLEngineSettings.h"
#include "host/zbuiSecurityMonitorSettings.h"
#include "host/zbuiServerEngineSettings.h"
#include "host/zbuiServerSettings.h"
#include "host/zbuiTCPRequestTransportSettings.h"
#include "host/zbuiWinsockTransportSettings.h"
#include "platform/zbStringList.h"
#include "storage/zbseJournalEngine.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/zbTestSupport.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbptTCPRequestTransport.h"

namespace {

// A transport that carries nothing: only its state and settings matter.
class TUiIdleTransport : public TzbBaseTransport {
  ZB_CLASS(TUiIdleTransport, TzbBaseTransport)

 public:
  explicit TUiIdleTransport(const std::string& aName) : TzbBaseTransport(nullptr) {
    SetName(aName);
    // Gives each transport a known name to start from, so a later rename by the engine page can be
    // seen.
    SetServerName("Old");
  }
  std::string GetName() override { return "Idle"; }
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler*, uint32_t) override { return nullptr; }
  bool IsConnected() override { return false; }
  int32_t ConnectionCount() override { return 0; }
  // Returns 0 and leaves both output arguments unwritten, so a caller must not read them
  // afterwards.
  uint32_t EstablishConnection(TzbTransportID, const std::string&, const std::string&, uint32_t, int32_t,
                               int32_t&, TzbSessionID&) override {
    return 0;
  }
  void Request(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t,
               TzbReplyCallback, void*) override {}
  void Post(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) override {}
  void Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) override {}
  void TerminateConnection(TzbTransportID, TzbSessionID, uint32_t) override {}
};

// A security monitor that answers HasAdmins as told.
class TUiStandInMonitor : public TzbAbstractSecurityMonitor {
  ZB_CLASS(TUiStandInMonitor, TzbAbstractSecurityMonitor)

 public:
  explicit TUiStandInMonitor(bool aHasAdmins) : fHasAdmins(aHasAdmins) { SetName("StandInMonitor"); }
  bool IsAdmin(const std::string&, const std::string&) override { return false; }
  bool IsUser(const std::string&, const std::string&) override { return false; }
  bool HasUsers() override { return fHasAdmins; }
  bool HasAdmins() override { return fHasAdmins; }
  TzbIntf<IzbLoggedInUser31000> LogIn(const std::string&, const std::string&) override { return nullptr; }

 private:
  bool fHasAdmins;
};

// For classes whose constructor can be called with a single nullptr. The caller owns the result.
template <class T>
std::unique_ptr<T> New() {
  return std::unique_ptr<T>(new T(nullptr));
}

// Installs a scripted dialog service for the test and checks that it was
// asked exactly what it was told to answer.
class TScriptedDialogs {
 public:
  TScriptedDialogs() : fPrevious(zbSetDialogService(fService)) {}
  ~TScriptedDialogs() {
    // The earlier service is put back before the script is checked. Questions without a scripted
    // answer are reported one by one, and an answer that nobody asked for fails the test through
    // ScriptDone.
    zbSetDialogService(fPrevious);
    for (const std::string& unexpected : fService->Unexpected()) ADD_FAILURE() << unexpected;
    EXPECT_TRUE(fService->ScriptDone());
  }
  TzbScriptedDialogService& operator*() const { return *fService; }
  TzbScriptedDialogService* operator->() const { return fService.get(); }

 private:
  // Must stay declared before fPrevious: members are initialised in declaration order, and the
  // initialiser of fPrevious already passes fService to zbSetDialogService. In the other order it
  // would pass a pointer that is not yet constructed.
  std::shared_ptr<TzbScriptedDialogService> fService = std::make_shared<TzbScriptedDialogService>();
  std::shared_ptr<TzbDialogService> fPrevious;
};

// The page the page-per-class rule gives aComponent, showing it.
template <class TPage>
std::unique_ptr<TPage> SettingsPage(TzbComponent& aComponent) {
  std::unique_ptr<TzbUiPage> page = zbCreateComponentPage(aComponent, "Settings");
  auto* typed = dynamic_cast<TPage*>(page.get());
  if (!typed) return nullptr;
  // Ownership is given up only once the cast has succeeded. On a page of another class the early
  // return above lets the unique_ptr destroy it, and the caller sees null.
  page.release();
  // Connecting the component is what fills the page's controls, so settings a test wants to see
  // loaded must be made before this call. The tests declare the component ahead of the page, so
  // the page is destroyed first.
  typed->SetzbObject(&aComponent);
  return std::unique_ptr<TPage>(typed);
}

// Keeps the process-wide journal class as a test found it.
struct TJournalClassGuard {
  // Read when the guard is constructed, so the guard has to exist before a test assigns
  // JournalEngineClass or applies an engine page.
  TzbJournalEngineClass Saved = JournalEngineClass;
  ~TJournalClassGuard() { JournalEngineClass = Saved; }
};

}  // namespace

using SettingsPagesOfTheServer = TDataModuleTest;

TEST_F(SettingsPagesOfTheServer, EachComponentGetsThePageOfItsClassOrNearestAncestor) {
  TdmServer& m = *fModule;
  struct TCase {
    TzbComponent* Component;
    const char* PageClass;
  };
  // Where a class has no page of its own, the nearest ancestor's is expected: the last two rows
  // fall back to the general state component page. Registering a closer page for one of these
  // classes changes its row.
  const TCase cases[] = {
      {m.NamedPipeTransport, "TzbBasePooledTransportSettings"},
      {m.SharedMemoryTransport, "TzbBasePooledTransportSettings"},
      {m.TCPIPv4Transport, "TzbWinsockTransportSettings"},
      {m.zbBlowfishRC4SecuredTransport1, "TzbBlowfishRC4SecuredTransportSettings"},
      {m.ServerEngine, "TzbServerEngineSettings"},
      {m.SqlEngine, "TzbSqlEngineSettings"},
      {m.SecurityMonitor, "TzbSecurityMonitorSettings"},
      {m.EventLog, "TzbEventLogSettings"},
      {m.ServerSettings, "TzbServerSettingsSettings"},
      {m.ServerCommandHandler, "TzbStateComponentSettings"},
      {m.dmAuditMonitor, "TzbStateComponentSettings"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Component->Name());
    std::unique_ptr<TzbUiPage> page = zbCreateComponentPage(*c.Component, "Settings");
    ASSERT_NE(page, nullptr);
    EXPECT_STREQ(page->ClassType()->ClassName(), c.PageClass);
  }
  // A named-pipe transport's page shows its port.
  auto page = SettingsPage<TzbBasePooledTransportSettings>(*m.NamedPipeTransport);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->edPort.Text(), std::to_string(m.NamedPipeTransport->Port()));
  EXPECT_TRUE(page->edPort.IsVisible());
}

// The engine's setters refuse while it runs: Apply ends there and the page
// stays changed.
using SettingsPagesServerThreads = TDataModuleTest;

TEST_F(SettingsPagesServerThreads, ARefusedSettingLeavesThePageChanged) {
  TScriptedDialogs dialogs;
  fModule->ServerEngine->SetActive(true);
  // Moves the running engine to stopped, which is not the same as inactive: the server name setter
  // still refuses in this state, and the test depends on that.
  fModule->ServerEngine->SetState(zbsStopped);
  ASSERT_EQ(fModule->ServerEngine->State(), zbsStopped);
  auto page = SettingsPage<TzbServerEngineSettings>(*fModule->ServerEngine);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->edServerName.EditText("Elsewhere"));
  // The refusal is an exception that passes through Click to the caller. Apply therefore never
  // reaches the point where the page is marked unchanged, and the button stays enabled for another
  // try.
  EXPECT_ANY_THROW(page->btnApply.Click());
  EXPECT_TRUE(page->Changed());
  EXPECT_TRUE(page->btnApply.Enabled());
  EXPECT_NE(fModule->ServerEngine->ServerName(), "Elsewhere");
}

TEST(SettingsPages, PooledTransportEditsTakeDigitsAndHoldTheirRanges) {
  TScriptedDialogs dialogs;
  auto transport = New<TzbNamedPipeTransport>();
  transport->SetPort(17000);
  transport->SetServerThreadPriority(zbThreadPriorityNormal);
  auto page = SettingsPage<TzbBasePooledTransportSettings>(*transport);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->cbServerThreadPriority.Items(),
            (std::vector<std::string>{"tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest",
                                      "tpTimeCritical"}));
  EXPECT_EQ(page->cbServerThreadPriority.Text(), "tpNormal");

  // A refused key is dropped and does not make the page changed.
  ASSERT_TRUE(page->edPort.EditText("17a00"));
  EXPECT_EQ(page->edPort.Text(), "17000");
  EXPECT_FALSE(page->Changed());

  // The field accepts five digits even above the port range; the limit is enforced on Apply. So
  // 99999 becomes 65535, the 0 below becomes 1, and the page then shows the corrected port.
  ASSERT_TRUE(page->edPort.EditText("99999"));
  ASSERT_TRUE(page->edCompressLimit.EditText("0"));
  ASSERT_TRUE(page->edConcurrentIOCPThreads.EditText("4"));
  ASSERT_TRUE(page->edWatchdogInterval.EditText("2500"));
  // The index counts from zero through the item list checked above, so 5 is "tpHighest".
  ASSERT_TRUE(page->cbServerThreadPriority.Select(5));
  ASSERT_TRUE(page->clRespondToBroadcasts.ToggleItemCheck(0));
  EXPECT_TRUE(page->Changed());
  // Read after the toggle but before Apply. The toggle has changed just the page, so this is still
  // the transport's old value, and the check below expects its opposite.
  const bool responded = transport->RespondToBroadcasts();
  ASSERT_TRUE(page->btnApply.Click());
  EXPECT_EQ(transport->Port(), 65535);
  EXPECT_EQ(transport->CompressLimit(), 1u);
  EXPECT_EQ(transport->ConcurrentIOCPThreads(), 4);
  EXPECT_EQ(transport->WatchdogInterval(), 2500u);
  EXPECT_EQ(transport->ServerThreadPriority(), zbThreadPriorityHighest);
  EXPECT_EQ(transport->RespondToBroadcasts(), !responded);
  EXPECT_EQ(page->edPort.Text(), "65535");
  EXPECT_FALSE(page->Changed());
}

TEST(SettingsPages, PooledTransportPageHoldsTheLimitsBeforeALogon) {
  TScriptedDialogs dialogs;
  auto transport = New<TzbNamedPipeTransport>();
  auto page = SettingsPage<TzbBasePooledTransportSettings>(*transport);
  ASSERT_NE(page, nullptr);
  // These three are the values of a freshly made transport, so a change of the defaults shows up
  // here.
  EXPECT_EQ(page->edMaxLogonMessageSize.Text(), "65536");
  EXPECT_EQ(page->edLogonTimeout.Text(), "10000");
  EXPECT_EQ(page->edMaxConnections.Text(), "4096");
  ASSERT_TRUE(page->edMaxLogonMessageSize.EditText("8"));
  ASSERT_TRUE(page->edLogonTimeout.EditText("2500"));
  // Above the upper limit, as the 8 two lines up is below the lower one. Apply brings them to
  // 1000000 and 32, while the timeout of 2500 lies within its range and passes unchanged.
  ASSERT_TRUE(page->edMaxConnections.EditText("99999999"));
  ASSERT_TRUE(page->edLogonTimeout.EditText("25x00"));
  // The refused text leaves the 2500 typed before it, not the loaded 10000: a refusal goes back to
  // the last accepted entry.
  EXPECT_EQ(page->edLogonTimeout.Text(), "2500");
  ASSERT_TRUE(page->btnApply.Click());
  // Each is held to its range: a message has at least its header.
  EXPECT_EQ(transport->MaxLogonMessageSize(), 32u);
  EXPECT_EQ(transport->LogonTimeout(), 2500u);
  EXPECT_EQ(transport->MaxConnections(), 1000000u);
  EXPECT_FALSE(page->Changed());
}

TEST(SettingsPages, WinsockPageShowsAnEmptyAddressListAsAStar) {
  TScriptedDialogs dialogs;
  auto transport = New<TzbWinsockTransport>();
  transport->SetListenAddresses(TStringList());
  auto page = SettingsPage<TzbWinsockTransportSettings>(*transport);
  ASSERT_NE(page, nullptr);
  // The star is more than a display: the Apply below writes it back, so a list that had no entries
  // afterwards holds one, "*".
  EXPECT_EQ(page->edAddresses.Text(), "*");
  // Zero-based positions in the priority list: 0 is the idle priority and 6 the time-critical one.
  ASSERT_TRUE(page->cbListenThreadPriority.Select(0));
  ASSERT_TRUE(page->cbBroadcastThreadPriority.Select(6));
  page->Apply();
  ASSERT_EQ(transport->ListenAddresses().Count(), 1);
  EXPECT_EQ(transport->ListenAddresses().Strings(0), "*");
  EXPECT_EQ(transport->ListenThreadPriority(), zbThreadPriorityIdle);
  EXPECT_EQ(transport->BroadcastThreadPriority(), zbThreadPriorityTimeCritical);

  ASSERT_TRUE(page->edAddresses.EditText("127.0.0.1, 10.0.0.1"));
  page->Apply();
  EXPECT_EQ(transport->ListenAddresses().Count(), 2);
  // The blank typed after the comma is gone, because Apply parses the text into the list and the
  // page then shows the list written out again.
  EXPECT_EQ(page->edAddresses.Text(), "127.0.0.1,10.0.0.1");
}

TEST(SettingsPages, CommaTextRoundTrips) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Items;
    const char* Written;
  };
  // Blanks separate items just as commas do unless they are quoted, and an empty place between two
  // commas yields no item, so "a b,,c" gives three items and is written as "a,b,c". Within quotes
  // a doubled quote stands for one, and an item with blanks or quotes is quoted again on writing.
  const TCase cases[] = {
      {"", {}, ""},
      {"a,b", {"a", "b"}, "a,b"},
      {"a b,,c", {"a", "b", "c"}, "a,b,c"},
      {"\"with blank\",\"say \"\"hi\"\"\"", {"with blank", "say \"hi\""}, "\"with blank\",\"say \"\"hi\"\"\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TStringList list;
    zbuiSetCommaText(list, c.Text);
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i) items.push_back(list.Strings(i));
    EXPECT_EQ(items, c.Items);
    EXPECT_EQ(zbuiCommaText(list), c.Written);
  }
}

TEST(SettingsPages, SecuredTransportNeverShowsItsKeyAndRefusesDifferingFields) {
  TScriptedDialogs dialogs;
  auto transport = New<TzbBlowfishRC4SecuredTransport>();
  transport->SetKey("old secret");
  const bool responded = transport->RespondToBroadcasts();
  auto page = SettingsPage<TzbBlowfishRC4SecuredTransportSettings>(*transport);
  ASSERT_NE(page, nullptr);
  for (TzbUiControl* edit : {&page->edKeyPhrase, &page->edConfirm}) {
    EXPECT_EQ(edit->Text(), "**********");
    EXPECT_TRUE(edit->Masked());
  }

  // Differing fields: an error, and nothing at all is applied.
  ASSERT_TRUE(page->clRespondToBroadcasts.ToggleItemCheck(0));
  ASSERT_TRUE(page->edKeyPhrase.EditText("new secret"));
  ASSERT_TRUE(page->edConfirm.EditText("new secrex"));
  dialogs->AnswerMessage(0, "Key confirmation not valid. Key will not be applied.");
  // Click returns true although nothing was applied; it does not report whether Apply succeeded.
  // The error message and Changed are what tell the outcome.
  ASSERT_TRUE(page->btnApply.Click());
  ASSERT_EQ(dialogs->Questions().size(), 1u);
  EXPECT_EQ(dialogs->Questions()[0].Type, mtError);
  EXPECT_EQ(dialogs->Questions()[0].Buttons, uint32_t{mbOK});
  EXPECT_EQ(transport->Key(), "old secret");
  EXPECT_EQ(transport->RespondToBroadcasts(), responded);
  EXPECT_TRUE(page->Changed());

  // The asterisks left in place keep the key; the other settings apply.
  ASSERT_TRUE(page->edKeyPhrase.EditText("**********"));
  ASSERT_TRUE(page->edConfirm.EditText("**********"));
  ASSERT_TRUE(page->btnApply.Click());
  EXPECT_EQ(transport->Key(), "old secret");
  // The toggle made before the refused Apply was not lost: the page kept it and delivers it now,
  // without a second toggle.
  EXPECT_EQ(transport->RespondToBroadcasts(), !responded);

  // Matching fields set the key; the page shows asterisks again.
  ASSERT_TRUE(page->edKeyPhrase.EditText("new secret"));
  ASSERT_TRUE(page->edConfirm.EditText("new secret"));
  ASSERT_TRUE(page->btnApply.Click());
  EXPECT_EQ(transport->Key(), "new secret");
  EXPECT_EQ(page->edKeyPhrase.Text(), "**********");
  EXPECT_EQ(page->edConfirm.Text(), "**********");
}

TEST(SettingsPages, TcpRequestPageHidesBroadcastsAndShowsTheErrorAfterASwitch) {
  TScriptedDialogs dialogs;
  auto transport = New<TzbptTCPRequestTransport>();
  // A folder that does not exist makes the start at the end of this test fail, which is needed to
  // get an error text to show.
  transport->SetConnectorFolder("/nonexistent-connector-folder");
  auto page = SettingsPage<TzbptTCPRequestTransportSettings>(*transport);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->clRespondToBroadcasts.IsVisible());
  EXPECT_EQ(page->edLocalPort.Text(), std::to_string(transport->Port()));
  EXPECT_EQ(page->edServerPort.Text(), std::to_string(transport->RemoteServerPort()));

  ASSERT_TRUE(page->edLocalPort.EditText("17080"));
  // Below the lowest port accepted for the remote server; Apply raises it to 1024. The local port
  // of 17080 is in range and stays as typed.
  ASSERT_TRUE(page->edServerPort.EditText("1000"));
  ASSERT_TRUE(page->edServerName.EditText("db@10.0.0.2"));
  ASSERT_TRUE(page->edOtherSettings.EditText("Trace=1"));
  page->Apply();
  EXPECT_EQ(transport->Port(), 17080);
  EXPECT_EQ(transport->RemoteServerPort(), 1024);
  EXPECT_EQ(transport->RemoteServerName(), "db@10.0.0.2");
  EXPECT_EQ(transport->AdditionalSettings(), "Trace=1");

  EXPECT_EQ(page->lblError.Caption(), "");
  // Checking the first state box tries to start the transport straight away, without Apply. The
  // failure does not come out as an exception here: the transport stays inactive, keeps the text
  // in Error, and the page copies it to its label.
  ASSERT_TRUE(page->clStates.ToggleItemCheck(0));
  EXPECT_FALSE(transport->Active());
  EXPECT_FALSE(transport->Error().empty());
  EXPECT_EQ(page->lblError.Caption(), transport->Error());
}

class ServerEnginePage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TransportA", "TransportB"}) {
      fTransports.emplace_back(new TUiIdleTransport(name));
      fEngine->zbcLinkComponent(fTransports.back().get());
    }
  }
  void TearDown() override {
    // The page goes first because it is connected to the engine. The monitor is then detached and
    // the transports are unlinked, all while the engine still exists; the members are destroyed
    // after that.
    fPage.reset();
    if (fMonitor) fMonitor->SetServerEngine(nullptr);
    for (auto& transport : fTransports) fEngine->zbcUnlinkComponent(transport.get());
  }
  // Loads the engine's settings as they are now, so tests call it after preparing the engine and
  // again to drop unsaved edits. The new page is built before the old one is destroyed. A failed
  // ASSERT here ends just this helper, not the calling test.
  void ShowPage() {
    fPage = SettingsPage<TzbServerEngineSettings>(*fEngine);
    ASSERT_NE(fPage, nullptr);
  }
  void AddMonitor(bool aHasAdmins) {
    fMonitor.reset(new TUiStandInMonitor(aHasAdmins));
    fMonitor->SetServerEngine(fEngine.get());
  }

  // Members are destroyed in reverse order, so declaring the dialogs first keeps them installed
  // until everything else is gone. The journal class is likewise restored after the page and the
  // engine have been destroyed.
  TScriptedDialogs fDialogs;
  TJournalClassGuard fJournal;
  std::unique_ptr<TzbServerEngine> fEngine = New<TzbServerEngine>();
  std::vector<std::unique_ptr<TUiIdleTransport>> fTransports;
  std::unique_ptr<TUiStandInMonitor> fMonitor;
  std::unique_ptr<TzbServerEngineSettings> fPage;
};

TEST_F(ServerEnginePage, ApplyTakesEveryTransportDownRenamesItAndClearsTheHiddenOptions) {
  // Sets eight option bits, of which the page shows six. Apply builds the new value from the six
  // boxes alone, so the bits without a box come out cleared, whatever they were.
  fEngine->SetOptions(0xFF);
  fEngine->SetServerName("Old");
  // One transport runs and the other never started. Both have to end up inactive and renamed, so
  // the rename cannot depend on a transport having been active.
  fTransports[0]->SetActive(true);
  ASSERT_EQ(fTransports[0]->State(), zbsStarted);
  ShowPage();
  EXPECT_EQ(fPage->clOptions.Items(),
            (std::vector<std::string>{"Read Only", "Force FailSafe", "InMem only", "Secure Server",
                                      "Verify Table Names", "Close All When Inactive"}));
  EXPECT_EQ(fPage->clOptions.ItemChecks(), std::vector<bool>(6, true));
  EXPECT_EQ(fPage->edServerName.Text(), "Old");

  ASSERT_TRUE(fPage->clOptions.ToggleItemCheck(0));  // Read Only off
  ASSERT_TRUE(fPage->edServerName.EditText("NewName"));
  ASSERT_TRUE(fPage->edMaxRAM.EditText("64"));
  // A negative size is accepted by the field and reaches the engine as -1, without being raised to
  // a lower limit.
  ASSERT_TRUE(fPage->edTempStoreSize.EditText("-1"));
  ASSERT_TRUE(fPage->btnApply.Click());

  // The six shown options less Read Only, which was switched off above. The comparison is exact,
  // so a leftover hidden bit would fail it.
  const TzbServerEngineOptions shown = zbEngineOption(seoForceFailSafe) | zbEngineOption(seoInMemOnly) |
                                       zbEngineOption(seoIsSecure) | zbEngineOption(seoVerifyTableNames) |
                                       zbEngineOption(seoCloseAllWhenInactive);
  EXPECT_EQ(fEngine->Options(), shown);
  EXPECT_EQ(fEngine->ServerName(), "NewName");
  EXPECT_EQ(fEngine->MaxRAM(), 64);
  EXPECT_EQ(fEngine->TempStoreSize(), -1);
  for (const auto& transport : fTransports) {
    SCOPED_TRACE(transport->Name());
    EXPECT_EQ(transport->State(), zbsInactive);
    EXPECT_EQ(transport->ServerName(), "NewName");
  }
}

TEST_F(ServerEnginePage, JournalChoiceFollowsAndSetsTheDefaultJournalClass) {
  struct TCase {
    const char* Loaded;
    const char* Checked;  // the radio button checked after loading
  };
  const TCase cases[] = {{"Tzb1xJournalEngine", "rbDialog"},
                         {"Tzb1xCommitJournalEngine", "rbAlwaysCommit"},
                         {"Tzb1xRollbackJournalEngine", "rbAlwaysRollback"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Loaded);
    // Must be set before ShowPage: the radio buttons are chosen from the process-wide class while
    // the page loads.
    JournalEngineClass = zbFindJournalEngineClass(c.Loaded);
    ASSERT_NE(JournalEngineClass, nullptr);
    ShowPage();
    for (const char* radio : {"rbDialog", "rbAlwaysCommit", "rbAlwaysRollback"})
      EXPECT_EQ(fPage->FindControl(radio)->Checked(), std::string(radio) == c.Checked) << radio;
  }
  JournalEngineClass = zbFindJournalEngineClass("Tzb1xRollbackJournalEngine");
  ShowPage();
  // Clicking one button clears the other but changes just the page; JournalEngineClass takes the
  // new class on Apply.
  ASSERT_TRUE(fPage->rbAlwaysCommit.Click());
  EXPECT_TRUE(fPage->rbAlwaysCommit.Checked());
  EXPECT_FALSE(fPage->rbAlwaysRollback.Checked());
  EXPECT_TRUE(fPage->Changed());
  fPage->Apply();
  EXPECT_STREQ(JournalEngineClass->Name, "Tzb1xCommitJournalEngine");
}

TEST_F(ServerEnginePage, SecureServerNeedsAnAdministrator) {
  struct TCase {
    const char* Name;
    bool HasMonitor;
    bool HasAdmins;
    bool StaysChecked;
  };
  // The order of the rows matters. The monitor stays attached from one pass to the next, so the
  // case without one has to come first.
  const TCase cases[] = {{"no monitor", false, false, true},
                         {"monitor with admins", true, true, true},
                         {"monitor without admins", true, false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.HasMonitor) AddMonitor(c.HasAdmins);
    ShowPage();
    // The answer is scripted only for the case that should ask. In the others a question would
    // have no answer waiting and would be reported when the dialogs are torn down.
    if (!c.StaysChecked)
      fDialogs->AnswerMessage(0, "You need to have at least one ADMIN user to activate secure server");
    // The list of questions grows over all the cases, so the check below compares with the count
    // before the toggle.
    const size_t asked = fDialogs->Questions().size();
    ASSERT_FALSE(fPage->clOptions.ItemChecks()[3]);
    // The toggle returns true even when the page then takes the check back, so the box has to be
    // read again to see the result. Entry 3 is "Secure Server". No case applies the page, so each
    // one loads the box unchecked.
    ASSERT_TRUE(fPage->clOptions.ToggleItemCheck(3));
    EXPECT_EQ(fPage->clOptions.ItemChecks()[3], c.StaysChecked);
    EXPECT_EQ(fDialogs->Questions().size(), asked + (c.StaysChecked ? 0 : 1));
    if (!c.StaysChecked) {
      EXPECT_EQ(fDialogs->Questions().back().Type, mtError);
      EXPECT_EQ(fDialogs->Questions().back().Buttons, uint32_t{mbOK});
    }
    // Holds for the refused case as well: taking the check back does not reset the changed mark.
    EXPECT_TRUE(fPage->Changed());
  }
}

TEST_F(ServerEnginePage, PathButtonAsksForAFolder) {
  ShowPage();
  // Stands for a cancelled dialog: the path field must stay as it is and the page must not count
  // as changed.
  fDialogs->AnswerPath(false);
  ASSERT_TRUE(fPage->btnTempStorePath.Click());
  EXPECT_FALSE(fPage->Changed());
  fDialogs->AnswerPath(true, "/var/tmp/zb");
  ASSERT_TRUE(fPage->btnTempStorePath.Click());
  EXPECT_EQ(fPage->edTempStorePath.Text(), "/var/tmp/zb");
  EXPECT_TRUE(fPage->Changed());
}

TEST_F(ServerEnginePage, FolderSettingsLoadAndApply) {
  fEngine->SetDatabaseRoots("/srv/db");
  fEngine->SetFileBlobRoots("/srv/files");
  ShowPage();
  EXPECT_EQ(fPage->edDatabaseRoots.Text(), "/srv/db");
  EXPECT_FALSE(fPage->cbFileBlobs.Checked());
  EXPECT_EQ(fPage->edFileBlobRoots.Text(), "/srv/files");

  ASSERT_TRUE(fPage->edDatabaseRoots.EditText("/srv/a;/srv/b"));
  EXPECT_TRUE(fPage->Changed());
  ASSERT_TRUE(fPage->cbFileBlobs.Click());
  ASSERT_TRUE(fPage->edFileBlobRoots.EditText("/srv/blobs"));
  fPage->Apply();
  EXPECT_EQ(fEngine->DatabaseRoots(), "/srv/a;/srv/b");
  EXPECT_TRUE(fEngine->FileBlobs());
  EXPECT_EQ(fEngine->FileBlobRoots(), "/srv/blobs");

  // A root that is not absolute is refused, and nothing of the page is taken.
  struct TCase {
    const char* DatabaseRoots;
    const char* FileBlobRoots;
  };
  // Each row has one relative root and one absolute one. In the second row "/srv/c" would be
  // acceptable by itself, yet must not be stored, so both roots have to be checked before either
  // is written.
  const TCase cases[] = {{"db", "/srv/blobs"}, {"/srv/c", "blobs"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.DatabaseRoots) + " | " + c.FileBlobRoots);
    ShowPage();
    ASSERT_TRUE(fPage->edDatabaseRoots.EditText(c.DatabaseRoots));
    ASSERT_TRUE(fPage->edFileBlobRoots.EditText(c.FileBlobRoots));
    // An unrelated setting, edited to show that a refused root holds back the rest of the page
    // too.
    ASSERT_TRUE(fPage->edServerName.EditText("Other"));
    // The refusal leaves Apply as an exception, and the helper turns it into its code. The values
    // checked next are those from the successful Apply above.
    EXPECT_EQ(zbErrorCodeOf([&] { fPage->Apply(); }), zbErr::InvalidParameter);
    EXPECT_EQ(fEngine->DatabaseRoots(), "/srv/a;/srv/b");
    EXPECT_EQ(fEngine->FileBlobRoots(), "/srv/blobs");
    EXPECT_NE(fEngine->ServerName(), "Other");
  }
}

TEST(SettingsPages, SecurityMonitorPageSetsChangedOnEveryKey) {
  TScriptedDialogs dialogs;
  auto monitor = New<TzbSecurityMonitor>();
  auto page = SettingsPage<TzbSecurityMonitorSettings>(*monitor);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->lblReadOnly.Caption(),
            "Component currently active. Please stop it to change Session settings. Users can be changed while "
            "active!");
  EXPECT_EQ(page->edMaxSessions.Text(), std::to_string(monitor->MaxSessionCount()));
  EXPECT_EQ(page->cbAlwaysLoginAdmins.Checked(), monitor->AlwaysLoginAdmins());
  // The refused entry leaves the old number in the field but still marks the page changed. The
  // pooled transport page behaves differently: there a refused entry leaves Changed false.
  ASSERT_TRUE(page->edMaxSessions.EditText("12x"));
  EXPECT_EQ(page->edMaxSessions.Text(), std::to_string(monitor->MaxSessionCount()));
  EXPECT_TRUE(page->Changed());
  ASSERT_TRUE(page->edMaxSessions.EditText("20000"));
  ASSERT_TRUE(page->cbAlwaysLoginAdmins.Click());
  // Read from the box after the click and before Apply, so the test works whichever value the
  // monitor starts with.
  const bool always = page->cbAlwaysLoginAdmins.Checked();
  page->Apply();
  // The 20000 typed above is over the upper limit and is cut to 10000.
  EXPECT_EQ(monitor->MaxSessionCount(), 10000);
  EXPECT_EQ(monitor->AlwaysLoginAdmins(), always);
}

TEST(SettingsPages, EventLogPageWritesItsChangeIntoTheLog) {
  TScriptedDialogs dialogs;
  TTempFolder folder{"zbuiEventLogPage"};
  const std::string fileName = folder.Path() + "/events.log";
  auto log = New<TzbEventLog>();
  log->SetCacheEnabled(false);
  // With this format an entry holds just its message and the line end, which lets the test compare
  // the whole file with one string.
  log->SetFormatString("%M");
  log->SetMaxSize(10);
  auto page = SettingsPage<TzbEventLogSettings>(*log);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->edMaxSize.Text(), "10");
  // The entry is refused as a whole; were just the minus dropped, the field would read 5 instead
  // of 10.
  ASSERT_TRUE(page->edMaxSize.EditText("-5"));  // "-" is refused here
  EXPECT_EQ(page->edMaxSize.Text(), "10");
  ASSERT_TRUE(page->edMaxSize.EditText("25"));
  ASSERT_TRUE(page->edFileName.EditText(fileName));
  ASSERT_TRUE(page->btnApply.Click());
  EXPECT_EQ(log->MaxSize(), 25);
  EXPECT_EQ(log->FileName(), fileName);
  // Has to come before the file is opened, so that the entry is surely on disk when it is read.
  log->Flush();

  std::ifstream in(fileName, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string text;  // the file is UTF-16LE; the entry is ASCII
  // Keeps the first byte of each pair, which is the character itself as long as the text is ASCII;
  // a path outside ASCII would come out wrong. The bound i + 1 ignores an odd last byte.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i];
  // The entry carries the new name and size and is found in the new file, so the page must write
  // it after both settings have been applied.
  EXPECT_EQ(text, "EventLog changed [File: " + fileName + " - MaxSize: 25]\r\n");
}

TEST(SettingsPages, ServerSettingsPageWritesEachItem) {
  TScriptedDialogs dialogs;
  auto settings = New<TzbServerSettings>();
  auto page = SettingsPage<TzbServerSettingsSettings>(*settings);
  ASSERT_NE(page, nullptr);
  const std::vector<bool> loaded = page->clOptions.ItemChecks();
  // Ties each position in the list to its setting, in this order; the comparison after Apply
  // relies on the same order.
  EXPECT_EQ(loaded, (std::vector<bool>{settings->MinimizeOnStart(), settings->BringUpServerOnStart(),
                                       settings->ResetsStatsOnActivate(), settings->AutosaveConfig(),
                                       settings->CloseServerFromTrayOnly()}));
  for (int32_t i = 0; i < 5; ++i) ASSERT_TRUE(page->clOptions.ToggleItemCheck(i));
  page->Apply();
  // Each setting is inverted before the comparison, so a setting that was not written, and still
  // has its loaded value, fails the check whatever its default is.
  EXPECT_EQ((std::vector<bool>{!settings->MinimizeOnStart(), !settings->BringUpServerOnStart(),
                               !settings->ResetsStatsOnActivate(), !settings->AutosaveConfig(),
                               !settings->CloseServerFromTrayOnly()}),
            loaded);
}

TEST(SettingsPages, SqlEnginePageWritesItsSettings) {
  TScriptedDialogs dialogs;
  auto sql = New<TzbSqlEngine>();
  auto sqlPage = SettingsPage<TzbSqlEngineSettings>(*sql);
  ASSERT_NE(sqlPage, nullptr);
  EXPECT_EQ(sqlPage->edTableName.Text(), "QueryLog");
  // One click has to turn logging on, so the test relies on a new engine starting with it off.
  ASSERT_TRUE(sqlPage->cbStmtLogging.Click());
  ASSERT_TRUE(sqlPage->edTableName.EditText("Queries"));
  ASSERT_TRUE(sqlPage->edPath.EditText("/var/log"));
  sqlPage->Apply();
  EXPECT_TRUE(sql->StmtLogging());
  EXPECT_EQ(sql->StmtLogTableName(), "Queries");
  EXPECT_EQ(sql->StmtLogPathName(), "/var/log");

}
