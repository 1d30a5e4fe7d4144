// The administration window over a whole server: creation, caption, closing,
// the idle lock, hidden pages and service mode, with a scripted dialog
// service and a fake clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllEventLog.h"
#include "foundation/zbllSysLog.h"
#include "host/zbpvLoginFrm.h"
#include "host/zbuiBaseSettingsForm.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerSettings.h"
#include "host/zbuiDialogService.h"
#include "host/zbuiMainLoop.h"
#include "host/zbuiServerForm.h"
#include "platform/zbUnicode.h"
#include "tests/host/zbsrDataModuleTestSupport.h"

namespace {

// The whole caption is compared; the two texts differ only in the state of the server.
constexpr const char* kActiveCaption = "ZorbeDB Database Server 4.12 [ZorbeDB / Active] Standard Edition";
constexpr const char* kStoppedCaption = "ZorbeDB Database Server 4.12 [ZorbeDB / Stopped] Standard Edition";

// Gives each test its own folders, clock and dialog service, and leaves the window to be made by
// Create, so that a test can write a seed file or set service mode first. The window builds its
// data module through the registered factory and owns it from then on. Dialogs are answered from a
// queue; a dialog nobody queued and an answer nobody used both fail the test.
class UiServerForm : public TDataModuleTest {
 protected:
  void SetUp() override {
    TDataModuleTest::SetUp();
    // The window makes the data module and sets the system folder itself.
    FreeModule();
    zbCloseSystemStorage();
    // The factory captures nothing and finds the running test through this pointer, so it must be
    // set before a window is made.
    sCurrent = this;
    TdmServer::RegisterClassRef([]() -> TdmServer* { return sCurrent->MakeModule(); });
    fDialogs = std::make_shared<TzbScriptedDialogService>();
    fPreviousDialogs = zbSetDialogService(fDialogs);
  }
  void TearDown() override {
    // The window goes first, while the dialog service it may still call is in place.
    fForm.reset();
    TdmServer::RegisterClassRef(nullptr);
    zbSetDialogService(fPreviousDialogs);
    // Service mode is a global, and left on it would silence the dialogs of the tests that follow.
    zbServiceMode = false;
    for (const std::string& question : fDialogs->Unexpected()) ADD_FAILURE() << "unexpected " << question;
    EXPECT_TRUE(fDialogs->ScriptDone());
    TDataModuleTest::TearDown();
  }

  // Can be called again in one test after fForm.reset() and zbCloseSystemStorage(); the new window
  // then reads what the earlier one saved in the same folders.
  void Create() {
    fForm = std::make_unique<TzbuiServerForm>(fLoop);
    fModule = nullptr;  // the window's, freed with it
  }
  // Needs a window from Create; the reference ends with that window.
  TdmServer& Module() { return *fForm->DataModule(); }
  TzbBaseServer& FormServer() { return *fForm->Server(); }
  // Moves the fake clock and lets the loop fire what is due.
  void Pass(uint64_t aMs) {
    // Advancing the clock fires nothing by itself; the timers that have become due run in
    // ProcessPending.
    fClock->Advance(aMs);
    fLoop.ProcessPending();
  }
  // Searches closed branches too, so it tells whether a page exists in the tree, not whether it
  // can be seen.
  bool TreeHas(const std::string& aText) {
    for (TzbTreeNode* node : fForm->ModulePanel().TreeView().AllNodes())
      if (node->Text() == aText) return true;
    return false;
  }
  // A seed whose engine is started, secured, with its users' monitor on.
  void SeedSecureServer() {
    // Must be written before Create, because the window loads it while starting up.
    WriteFile(zbSeedFileName(),
              "[ServerEngine]\nActive_Value=1\nOptionsCount_Value=1\nOptions1_Value=seoIsSecure\n"
              "[SecurityMonitor]\nActive_Value=1\n");
  }
  void AnswerLogin(const std::string& aUser, const std::string& aPassword) {
    // Runs later, when the form is shown, hence the copies of both strings. The cast to a
    // reference throws if some other form turns up.
    fDialogs->AnswerForm([aUser, aPassword](TzbUiForm& aForm) {
      auto& login = dynamic_cast<TfrmLogin&>(aForm);
      login.edUserName.EditText(aUser);
      login.edPassword.EditText(aPassword);
      login.btnOK.Click();
    });
  }

  static inline UiServerForm* sCurrent = nullptr;
  // The order of these members matters: the loop is built from the clock, and the window, declared
  // last, is destroyed before the loop it was given.
  std::shared_ptr<TzbUiFakeClock> fClock = std::make_shared<TzbUiFakeClock>();
  TzbUiMainLoop fLoop{fClock};
  std::shared_ptr<TzbScriptedDialogService> fDialogs;
  std::shared_ptr<TzbDialogService> fPreviousDialogs;
  std::unique_ptr<TzbuiServerForm> fForm;
};

TEST_F(UiServerForm, CreationSetsTheSystemFolderStartsTheServerAndNamesItsStateInTheCaption) {
  Create();
  EXPECT_EQ(zbSystemDatabaseFolder(), Home() + "$SYSTEM");
  EXPECT_EQ(Module().ServerEngine->State(), zbsStarted) << "the start-up load activated the defaults";
  EXPECT_EQ(fForm->ConfigFileName(), FormServer().SettingsFileName());
  EXPECT_EQ(fForm->Caption(), kActiveCaption);
  ASSERT_NE(fForm->ModulePanel().ServerEngineNode(), nullptr);
  EXPECT_EQ(fForm->ModulePanel().ServerEngineNode()->Text(), "Server Engine");
  EXPECT_NE(fForm->ModulePanel().CurrentStats(), nullptr) << "the engine's statistics page is shown";

  fForm->mniDeactivateAllModules.Click();
  EXPECT_EQ(fForm->Caption(), kStoppedCaption);
  fForm->mniActivateAllModules.Click();
  EXPECT_EQ(fForm->Caption(), kActiveCaption);
}

TEST_F(UiServerForm, ClosingAsksOnlyWhileTheEngineRuns) {
  Create();
  // The answer 1 is No, so the window stays, the loop runs on and the engine is left alone.
  fDialogs->AnswerMessage(1, zbCloseServerQuestion);
  EXPECT_FALSE(fForm->Close());
  EXPECT_FALSE(fLoop.Terminated());
  EXPECT_EQ(Module().ServerEngine->State(), zbsStarted);

  // The tray's Exit asks as well; Yes marks the shut-down.
  fDialogs->AnswerMessage(1, zbCloseServerQuestion);
  fForm->F1.Click();
  EXPECT_FALSE(fForm->IsShuttingDown());

  // No answer is queued for this close, so a question would be reported as unexpected.
  Module().ServerSettings->SetCloseServerFromTrayOnly(true);
  EXPECT_FALSE(fForm->Close()) << "minimised instead";
  EXPECT_TRUE(fForm->Minimized());
  Module().ServerSettings->SetCloseServerFromTrayOnly(false);

  Module().ServerEngine->SetActive(false);
  EXPECT_TRUE(fForm->Close()) << "nothing to ask with the engine stopped";
  EXPECT_TRUE(fLoop.Terminated());
}

TEST_F(UiServerForm, TheTraysExitClosesWithoutTheCloseQuestion) {
  Create();
  fDialogs->AnswerMessage(0, zbCloseServerQuestion);
  fForm->F1.Click();
  EXPECT_TRUE(fForm->IsShuttingDown());
  EXPECT_TRUE(fLoop.Terminated());
  // The one queued answer is used up, so asking again would fail the test in TearDown.
  EXPECT_TRUE(fForm->CloseQuery()) << "shutting down: no second question";
}

TEST_F(UiServerForm, ASecureServerStartsLockedAndLocksAgainAfterAMinuteWithoutInput) {
  SeedSecureServer();
  Create();
  ASSERT_TRUE(FormServer().SecureServer());
  // The first password is taken from the module that the window made, so it can be read only after
  // Create.
  const std::string password = Module().SecurityMonitor->InitialAdministratorPassword();
  fForm->FormShow();
  EXPECT_TRUE(fForm->Minimized()) << "pages hidden until a login";
  EXPECT_FALSE(fForm->plRight.IsVisible());

  // Queued ahead of time: the login form appears when input reaches the locked window.
  AnswerLogin("Administrator", password);
  fForm->UserInput();
  EXPECT_FALSE(fForm->Minimized());
  EXPECT_EQ(FormServer().Username(), "Administrator");
  EXPECT_EQ(fDialogs->Forms().size(), 1u);

  // Input restarts the minute; a key on a shown window asks nothing.
  Pass(59000);
  fForm->UserInput();
  Pass(59000);
  EXPECT_FALSE(fForm->Minimized());
  // These 1,000 ms and the 59,000 before them make 60,000 since the last input, and the lock
  // falls. Without the restart it would have fallen during the second wait, at 118,000 ms after
  // the login.
  Pass(1000);
  EXPECT_TRUE(fForm->Minimized());
  EXPECT_TRUE(FormServer().Username().empty()) << "the administrator is forgotten";

  // The next key asks once; a wrong password keeps the window locked.
  AnswerLogin("Administrator", "wrong");
  fDialogs->AnswerMessage(2, zbLogonFailedText);
  fForm->UserInput();
  EXPECT_TRUE(fForm->Minimized());
  // One new form for one key: a failed login is not followed by another form until there is
  // further input.
  EXPECT_EQ(fDialogs->Forms().size(), 2u);
  AnswerLogin("Administrator", password);
  fForm->UserInput();
  EXPECT_FALSE(fForm->Minimized());
  EXPECT_TRUE(fForm->plRight.IsVisible());
}

TEST_F(UiServerForm, AServerThatIsNotSecureNeverLocks) {
  Create();
  fForm->FormShow();
  EXPECT_FALSE(fForm->Minimized());
  // One second past the minute after which a secure server would have locked.
  Pass(61000);
  EXPECT_FALSE(fForm->Minimized());
  EXPECT_TRUE(fDialogs->Questions().empty());
}

TEST_F(UiServerForm, HiddenUIPagesNamesThePagesToLeaveOutWithTheirBlanks) {
  Create();
  struct TCase {
    const char* Hidden;
    bool EventLogShown;
    bool UsersShown;
  };
  // The list is split at commas without trimming, and names are compared without regard to case.
  // That makes "event log,USERS" hide both pages, while " Users" with its blank matches none.
  const TCase cases[] = {
      {"", true, true},
      {"Event Log,Users", false, false},
      {"Event Log, Users", false, true},  // the second name is " Users"
      {"event log,USERS", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Hidden);
    Module().ServerSettings->SetHiddenUIPages(c.Hidden);
    // Setting the engine again rebuilds the tree, which is when the hidden names take effect.
    fForm->ModulePanel().SetServerEngine(Module().ServerEngine);
    EXPECT_EQ(TreeHas("Event Log"), c.EventLogShown);
    EXPECT_EQ(TreeHas("Users"), c.UsersShown);
    EXPECT_TRUE(TreeHas("Server Engine"));
  }
}

TEST_F(UiServerForm, AChangedPageIsOfferedForApplyingBeforeAMenuActionAndWhenLeft) {
  Create();
  TzbUIModulePanel& panel = fForm->ModulePanel();
  // The engine may stand behind a statistics node as well, so the component alone does not
  // identify the settings node.
  TzbTreeNode* engineSettings = nullptr;
  for (TzbTreeNode* node : panel.TreeView().AllNodes())
    if (node->Data() == Module().ServerEngine && !panel.IsStatisticsNode(node)) engineSettings = node;
  ASSERT_NE(engineSettings, nullptr);
  ASSERT_TRUE(panel.TreeView().Select(engineSettings));
  ASSERT_NE(panel.CurrentForm(), nullptr);

  // Marks the page as edited directly; no particular field matters here.
  panel.CurrentForm()->SetChanged(true);
  fDialogs->AnswerMessage(1, zbApplyChangesQuestion);  // No: the edits stay unapplied
  // The question comes before the action, and No does not discard the edits: the page is still
  // modified afterwards.
  fForm->mniStopServer.Click();
  EXPECT_TRUE(panel.Modified());

  fDialogs->AnswerMessage(0, zbApplyChangesQuestion);  // Yes: applied before the page goes
  ASSERT_TRUE(panel.TreeView().Select(panel.ServerEngineNode()));
  EXPECT_FALSE(panel.Modified());
  EXPECT_EQ(fDialogs->Questions().size(), 2u);
  // Nothing is modified any more, so this menu action must raise no third question; none is
  // queued.
  fForm->mniStartServer.Click();
}

TEST_F(UiServerForm, InServiceModeNothingIsAskedAndNoIdleLockRuns) {
  // Set before the window exists, since the idle timer is checked right after creation.
  zbServiceMode = true;
  SeedSecureServer();
  Create();
  EXPECT_FALSE(fForm->SecurityCheckTimer().Enabled());
  EXPECT_EQ(Module().ServerEngine->State(), zbsStarted);
  std::string user;
  std::string password;
  // These calls would bring up a form or a message in a normal window. No answers are queued, and
  // the checks at the end require that nothing was shown at all.
  fForm->ServerShowLogin(user, password);
  fForm->ServerLoginError();
  fForm->ServerError(Module().ServerEngine, "failed");
  fForm->mniAbout.Click();
  EXPECT_FALSE(FormServer().Authenticate(1, false)) << "no login can be given";
  EXPECT_TRUE(fForm->Close()) << "closes without the question";
  EXPECT_TRUE(fDialogs->Questions().empty());
  EXPECT_TRUE(fDialogs->Forms().empty());
}

TEST_F(UiServerForm, SettingsGoOutAndComeBackThroughTypedPaths) {
  Create();
  const std::string typed = fTemp.Path() + "/exported";
  // With true the path box is confirmed with this text; with false, as further down, it is
  // cancelled.
  fDialogs->AnswerPath(true, typed);
  fForm->ExportSettings();
  const std::string file = typed + ".settings";  // the default extension
  ASSERT_TRUE(std::filesystem::exists(file));
  // An existing file is replaced only when the user agrees.
  WriteFile(file, "kept");
  fDialogs->AnswerPath(true, file);
  // The answer 1 refuses the overwrite. The text "kept" is no settings file, so finding it
  // unchanged proves that nothing was written.
  fDialogs->AnswerMessage(1);
  fForm->ExportSettings();
  EXPECT_EQ(ReadFile(file), "kept");
  fDialogs->AnswerPath(true, file);
  fDialogs->AnswerMessage(0);
  fForm->ExportSettings();
  EXPECT_NE(ReadFile(file), "kept");

  // Importing stops the started modules, loads and starts them again.
  Module().ServerSettings->SetHiddenUIPages("");
  std::string text = ReadFile(file);
  text += "\n";
  fDialogs->AnswerPath(true, file);
  fForm->mniImportSettings.Click();
  EXPECT_EQ(Module().ServerEngine->State(), zbsStarted);

  fDialogs->AnswerPath(true, fTemp.Path() + "/missing.settings");
  fDialogs->AnswerMessage(2);
  fForm->mniImportSettings.Click();
  ASSERT_FALSE(fDialogs->Questions().empty());
  EXPECT_NE(fDialogs->Questions().back().Text.find("File not found."), std::string::npos);
  fDialogs->AnswerPath(false);
  fForm->mniImportSettings.Click();
  // Neither the missing file nor the cancelled box may leave the engine stopped.
  EXPECT_EQ(Module().ServerEngine->State(), zbsStarted);
}

TEST_F(UiServerForm, ServerConfigurationPrintsTheRemoteAdministrationAddressOfAValidPortOnly) {
  Create();
  const std::string portFile = Home() + zbChangeFileExt(zbProgramFileName(), ".remoteadmin");
  struct TCase {
    const char* Content;  // nullptr: no file
    const char* Address;  // nullptr: the error box
  };
  // The key is matched without regard to case and the line end is optional. The value must be a
  // number in full, so "80/../x" is refused and not cut to 80, and 70000 is refused because ports
  // end at 65535.
  const TCase cases[] = {
      {nullptr, nullptr},
      {"CurrentAdminPort=8099\r\n", "http://localhost:8099/"},
      {"CURRENTADMINPORT=17001", "http://localhost:17001/"},
      {"CurrentAdminPort=80/../x\r\n", nullptr},
      {"CurrentAdminPort=70000\r\n", nullptr},
      {"Port=8099\r\n", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Content ? c.Content : "(none)");
    // Removing a file that is not there is no error, so the first case needs no special treatment.
    std::filesystem::remove(portFile);
    if (c.Content) WriteFile(portFile, c.Content);
    // Notes pile up over the cases, so each case compares with the count before its own click.
    const size_t notes = fDialogs->Notes().size();
    if (!c.Address) fDialogs->AnswerMessage(2, zbRemoteAdminMissingText);
    fForm->Config1.Click();
    if (c.Address) {
      ASSERT_EQ(fDialogs->Notes().size(), notes + 1);
      EXPECT_EQ(fDialogs->Notes().back(), c.Address);
    } else {
      EXPECT_EQ(fDialogs->Notes().size(), notes);
    }
  }
}

TEST_F(UiServerForm, TheTreeMenuOpensTheNodesOfActiveOrInactiveComponents) {
  Create();
  TzbTreeView& tree = fForm->ModulePanel().TreeView();
  // Only the engine up: the transports' category holds inactive nodes only.
  FormServer().DeActivateAll();
  Module().ServerEngine->SetActive(true);
  // Looks through the visible nodes only, so a component counts as shown when the branches above
  // it are open.
  auto shown = [&](TzbComponent* aComponent) {
    for (TzbTreeNode* node : tree.VisibleNodes())
      if (node->Data() == aComponent) return true;
    return false;
  };
  fForm->mniShowAllInactive.Click();
  EXPECT_TRUE(shown(Module().NamedPipeTransport));
  fForm->mniShowAllActive.Click();
  // The call before opened this category, so the command must also close branches that hold
  // nothing active.
  EXPECT_FALSE(shown(Module().NamedPipeTransport));
  EXPECT_TRUE(shown(Module().ServerEngine));
  fForm->mniExpandAll.Click();
  EXPECT_EQ(tree.VisibleNodes().size(), tree.AllNodes().size());
  fForm->mniCollapseAll.Click();
  // With everything collapsed only the root nodes remain visible.
  EXPECT_EQ(tree.VisibleNodes().size(), static_cast<size_t>(tree.RootCount()));
}

TEST_F(UiServerForm, TheEndOfTheSessionSavesTheSettingsAndIsLogged) {
  Create();
  Module().ServerSettings->SetHiddenUIPages("Users");
  fForm->QueryEndSession();
  EXPECT_TRUE(fForm->IsShuttingDown());
  EXPECT_TRUE(fForm->CloseQuery()) << "no question while shutting down";
  // The first start names no log file yet: the line goes to the notes.
  ASSERT_EQ(fDialogs->Notes().size(), 1u);
  EXPECT_NE(fDialogs->Notes().front().find("The session ends"), std::string::npos);
  // Saved: a new window over the same folders reads it back.
  fForm.reset();
  // Closed so that the second window opens the system storage afresh from the same folders.
  zbCloseSystemStorage();
  Create();
  EXPECT_EQ(Module().ServerSettings->HiddenUIPages(), "Users");
  // With the settings loaded the log has its file, and the line goes there.
  const std::string logFile = Module().EventLog->GetCurrentFileName();
  ASSERT_FALSE(logFile.empty());
  fForm->QueryEndSession();
  fForm.reset();
  // The log writes UTF-16.
  std::string wide;
  // Each ASCII character is followed by a zero byte, low byte first: "T" becomes 54 00.
  for (char c : std::string("The session ends")) wide += std::string{c, '\0'};
  EXPECT_NE(ReadFile(logFile).find(wide), std::string::npos) << logFile;
  // The count is still the one from the first session end, so the second line went to the log file
  // and not to the notes as well.
  EXPECT_EQ(fDialogs->Notes().size(), 1u);
}

// The system log's reports, for the life of one object.
class TFormSysLog : public IzbSysLogSink {
 public:
  // Takes the place of the current sink and hands it back on destruction, so objects of this class
  // must end in reverse order of creation.
  TFormSysLog() : fPrevious(zbSetSysLogSink(this)) {}
  ~TFormSysLog() { zbSetSysLogSink(fPrevious); }
  void Report(const TzbSysLogRecord& aRecord) override { Texts.push_back(aRecord.Text); }
  std::vector<std::string> Texts;

 private:
  IzbSysLogSink* fPrevious;
};

TEST_F(UiServerForm, TheEventLogTellsTheStartWhereTheServerListensAndTheStop) {
  // The first start names the log's file in the settings it saves.
  Create();
  fForm.reset();
  zbCloseSystemStorage();
  // Installed after the first window has gone, so it collects the reports of the second run alone.
  TFormSysLog sysLog;
  Create();
  const std::string logFile = Module().EventLog->GetCurrentFileName();
  ASSERT_FALSE(logFile.empty());
  fForm.reset();
  // The file holds UTF-16LE text.
  const std::string bytes = ReadFile(logFile);
  std::u16string wide;
  // Joins two bytes into one unit, low byte first, and ignores an odd byte at the end. The casts
  // to uint8_t matter where char is signed: E4 would otherwise widen to FFE4 and spoil the upper
  // half.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
  const std::string text = zbUtf16ToUtf8(wide);
  const std::string listens = "The server is ready and listens on ";
  const std::string tcp = "TCP 127.0.0.1:" + std::to_string(fTcpPort);
  // The file may hold lines of the first run too, so the search goes from the end to find the
  // latest start, ready and stop.
  const size_t starts = text.rfind(" starts: program ");
  const size_t ready = text.rfind(listens);
  const size_t stops = text.rfind(" stops (process ");
  ASSERT_NE(starts, std::string::npos) << text;
  ASSERT_NE(ready, std::string::npos) << text;
  ASSERT_NE(stops, std::string::npos) << text;
  EXPECT_LT(starts, ready);
  EXPECT_LT(ready, stops);
  // If the line has no line feed, find gives npos and the huge length makes substr run to the end
  // of the text.
  const std::string readyLine = text.substr(ready, text.find('\n', ready) - ready);
  EXPECT_NE(readyLine.find(tcp), std::string::npos) << readyLine;
  EXPECT_NE(readyLine.find("pipe "), std::string::npos) << readyLine;
  // The system log has the same lines, as plain text.
  auto toldSysLog = [&](const std::string& aPart) {
    return std::any_of(sysLog.Texts.begin(), sysLog.Texts.end(),
                       [&](const std::string& aLine) { return aLine.find(aPart) != std::string::npos; });
  };
  EXPECT_TRUE(toldSysLog(" starts: program "));
  EXPECT_TRUE(toldSysLog(listens));
  EXPECT_TRUE(toldSysLog(tcp));
  EXPECT_TRUE(toldSysLog(" stops (process "));
}

}  // namespace
