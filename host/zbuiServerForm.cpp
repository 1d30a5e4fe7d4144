/*
 * Runs the server's main window, from loading the settings to the orderly stop. The constructor
 * builds menus, panel and timers, then takes the shared data module, connects the server's events,
 * loads the settings and only then shows the engine in the panel; the destructor undoes this in an
 * order that keeps callbacks off freed objects. Menu commands act on the server and mostly end in
 * ChangeCheck, which offers unsaved page changes and renews the caption. Clearing the server's
 * user name is how the window locks itself, and Restore asks for a login again. In service mode
 * questions are logged and get a default answer instead of a dialog.
 */
#include "host/zbuiServerForm.h"

#include <unistd.h>

#include <fstream>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllEventLog.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllUtils.h"
#include "host/zbpvAboutFrm.h"
#include "host/zbpvLoginFrm.h"
#include "host/zbpvPlatformImplementation.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbsrServerSettings.h"
#include "host/zbsrSystemStorage.h"
#include "host/zbuiDialogService.h"
#include "host/zbuiMainLoop.h"
#include "platform/zbFile.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"

namespace {

constexpr uint32_t kUpdateInterval = 1000;
constexpr uint32_t kSecurityCheckInterval = 60000;
constexpr const char* kProductCaption = "ZorbeDB Database Server";
constexpr const char* kEditionCaption = " Standard Edition";
constexpr const char* kSettingsExtension = ".settings";
// What the first line of the remote administration's file must begin with; the port follows
// directly.
constexpr const char* kAdminPortKey = "CURRENTADMINPORT=";

bool StartsWithText(const std::string& aText, const std::string& aPrefix) {
  // The length is tested first, so a line shorter than the prefix never matches.
  return aText.size() >= aPrefix.size() && zbCompareTextAscii(aText.substr(0, aPrefix.size()), aPrefix) == 0;
}

// A port as the remote administration writes it: decimal digits only, so
// that nothing else in the file can reach the address that is shown.
bool ParsePort(std::string aText, uint16_t& aPort) {
  while (!aText.empty() && (aText.back() == '\r' || aText.back() == ' ')) aText.pop_back();
  // Five digits at most keep the sum below within 99999, so it cannot overflow before the range is
  // tested.
  if (aText.empty() || aText.size() > 5) return false;
  uint32_t value = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // "8080" with a trailing carriage return gives 8080, while "0" and "70000" are refused. aPort is
  // written only on success, so a caller's value survives a refusal.
  if (value == 0 || value > 65535) return false;
  aPort = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

TzbuiServerForm::TzbuiServerForm(TzbUiMainLoop& aLoop) : TzbUiForm("TzbuiServerForm"), fLoop(aLoop) {
  // Must come before FormCreate, which uses the panel built here.
  FormLoading();
  FormCreate();
}

TzbuiServerForm::~TzbuiServerForm() {
  // Put back first, because the action set in FormCreate holds a pointer to this window.
  zbSetTerminateAction(std::move(fPreviousTerminateAction));
  // The panel shows the components freed below: it lets go of them first.
  fModulePanel->SetServerEngine(nullptr);
  // Both ticks use the panel or the server, so they must stop before those go away.
  tmrUpdate->SetEnabled(false);
  tmrSecurityCheck->SetEnabled(false);
  if (TzbBaseServer* server = Server()) {
    ReportStopping();
    // An exception leaving a destructor would end the program, so a failed save is only noted and
    // the shut-down goes on.
    try {
      if (server->AutoSaveConfig()) server->SaveSettings(fConfigFileName, nullptr);
    } catch (const std::exception& e) {
      LogNote(std::string("The settings could not be saved: ") + e.what(), true);
    }
    // Comes after the save, so the settings are written while the modules are still as the
    // operator left them.
    server->DeActivateAll();
  }
  // The whole data module goes, not only its server component: its other
  // components and its handlers refer to that server.
  if (fDataModule) {
    // Cleared before the module is freed, so that Server() already gives nil should anything ask
    // for it meanwhile.
    fDataModule = nullptr;
    zbFreeServerDataModule();
  }
}

TzbBaseServer* TzbuiServerForm::Server() const noexcept { return fDataModule ? fDataModule->Server : nullptr; }

void TzbuiServerForm::FormLoading() {
  SetupMenus();
  fModulePanel = std::make_unique<TzbUIModulePanel>();
  // A change reported by the panel goes through the same question and caption update as a menu
  // command.
  fModulePanel->OnChanged = [this] { ChangeCheck(); };
  fModulePanel->OnCanShowPage = [this](TzbComponent* aComponent, bool aIsSettings, bool& aCanShow) {
    CanShowPage(aComponent, aIsSettings, aCanShow);
  };
  fModulePanel->SetDetailContainer(&plRight);
  tmrUpdate = fLoop.CreateTimer(kUpdateInterval);
  tmrUpdate->OnTimer = [this] { UpdateTick(); };
  tmrSecurityCheck = fLoop.CreateTimer(kSecurityCheckInterval);
  tmrSecurityCheck->OnTimer = [this] { SecurityCheckTick(); };
  // The idle lock needs someone at a window, so in service mode it stays off, and NoteInput leaves
  // it off.
  if (!zbServiceMode) tmrSecurityCheck->SetEnabled(true);
}

void TzbuiServerForm::FormCreate() {
  // The engine's request to end (a journal that cannot be processed) ends
  // the window's loop as its Exit does.
  fPreviousTerminateAction = zbSetTerminateAction([this] { Terminate(); });
  zbSetSystemDatabaseFolder(zbGetAppHomeDirectory(zbAppSubFolder) + "$SYSTEM");
  fDataModule = zbGetServerDataModule();
  TzbBaseServer* server = Server();
  // The handlers are connected before the settings load, so a login request or module error raised
  // while loading already reaches the window.
  server->SetOnShowLogin(
      [this](TzbBaseServer*, std::string& aUserName, std::string& aPassword) { ServerShowLogin(aUserName, aPassword); });
  server->SetOnLoginError([this](TObject*) { ServerLoginError(); });
  server->SetOnError([this](TzbComponent* aComponent, const std::string& aMessage) { ServerError(aComponent, aMessage); });
  // A settings load that fails is reported; what did load keeps running.
  try {
    LoadSettings();
  } catch (const std::exception& e) {
    Ask(e.what(), mtError, mbOK);
  }
  // Follows the load, because the report lists the addresses on which the loaded modules listen.
  ReportStarted();
  fModulePanel->SetServerEngine(server->ServerEngine());
  fModulePanel->RefreshSettings();
  RefreshCaption();
  // Returning here means that STOP is not looked at together with NOICON or in service mode.
  if (zbFindSwitch("NOICON") || zbServiceMode) return;
  // /STOP: the program ends after its normal shut-down, right after loading.
  if (zbFindSwitch("STOP")) fLoop.Terminate();
}

void TzbuiServerForm::SetupMenus() {
  struct TItem {
    TzbUiControl* Control;
    const char* Caption;
    std::function<void()> Action;
  };
  // One row for each menu item that carries a command. A nil action, as for the tree's Exit,
  // leaves the item without an effect. Loading and the server configuration are wrapped in Guarded
  // because they let their exceptions through; FormCreate calls LoadSettings with its own handling
  // instead.
  const TItem items[] = {
      {&mniStartServer, "&Start stopped modules", [this] { StartStoppedModules(); }},
      {&mniStopServer, "Sto&p started modules", [this] { StopStartedModules(); }},
      {&Clearall1, "Reset Stat&istics", [this] { ClearAllStats(); }},
      {&mniActivateAllModules, "&Activate all modules", [this] { ActivateAllModules(); }},
      {&mniDeactivateAllModules, "&Deactivate all modules", [this] { DeactivateAllModules(); }},
      {&mniClose, "E&xit", [this] { Close(); }},
      {&mniLoadSettings, "Load Settings", [this] { Guarded([this] { LoadSettings(); }); }},
      {&mniSaveSettings, "Save Settings", [this] { SaveSettings(); }},
      {&mniImportSettings, "Load settings from ...", [this] { ImportSettings(); }},
      {&mniExportSettings, "Save Settings to ...", [this] { ExportSettings(); }},
      {&Opensystemfolder1, "Open Log folder", [this] { OpenLogFolder(); }},
      {&mniAbout, "&About", [this] { About(); }},
      {&mniExpandAll, "E&xpand all", [this] { ExpandAll(); }},
      {&mniCollapseAll, "&Collapse All", [this] { CollapseAll(); }},
      {&mniShowAllActive, "Show all activate", [this] { ShowAllByState(true); }},
      {&mniShowAllInactive, "Show all inactive", [this] { ShowAllByState(false); }},
      {&mniTreeExit, "&Exit", nullptr},
      {&Config1, "Server Configuration", [this] { Guarded([this] { ServerConfiguration(); }); }},
      {&OpenLogfolder1, "Open Log folder", [this] { OpenLogFolder(); }},
      {&About1, "About...", [this] { About(); }},
      {&F1, "Exit", [this] { TrayExit(); }},
  };
  for (const TItem& item : items) {
    item.Control->SetCaption(item.Caption);
    item.Control->OnClick = item.Action;
  }
  // This item only displays the server's name; RefreshCaption keeps its text current.
  mniServerName.SetEnabled(false);
  // Both stay in fMenus with their actions and are merely not visible.
  mniSaveSettings.SetVisible(false);
  mniExportSettings.SetVisible(false);
  fMenus = {
      {"mniServer", "&Server",
       {&mniStartServer, &mniStopServer, nullptr, &Clearall1, nullptr, &mniActivateAllModules,
        &mniDeactivateAllModules, nullptr, &mniClose}},
      {"mniSettings", "Se&ttings",
       {&mniLoadSettings, &mniSaveSettings, nullptr, &mniImportSettings, &mniExportSettings, nullptr,
        &Opensystemfolder1}},
      {"mniHelp", "&Help", {&mniAbout}},
      {"pmuPopup", "T&ree", {&mniExpandAll, &mniCollapseAll, &mniShowAllActive, &mniShowAllInactive, nullptr,
                              &mniTreeExit}},
      {"mnuTray", "Tr&ay", {&mniServerName, nullptr, &Config1, &OpenLogfolder1, nullptr, &About1, nullptr, &F1}},
  };
}

// --- Caption --------------------------------------------------------------------

void TzbuiServerForm::RefreshCaption() {
  SetCaption(CaptionText());
  TzbBaseServer* server = Server();
  // Server and engine may each be missing; the tray text then ends in empty brackets, without a
  // version.
  TzbBaseServerEngine* engine = server ? server->ServerEngine() : nullptr;
  mniServerName.SetCaption(std::string(kProductCaption) + (engine ? " " + engine->Version().substr(0, 4) : "") + " [" +
                           (engine ? engine->ServerName() : std::string()) + "]");
}

std::string TzbuiServerForm::CaptionText() {
  TzbBaseServer* server = Server();
  TzbBaseServerEngine* engine = server ? server->ServerEngine() : nullptr;
  std::string caption = kProductCaption;
  if (engine) {
    // The first four characters: a version "7.51.2" shows as "7.51".
    const std::string version = engine->Version().substr(0, 4);
    const std::string name = engine->ServerName();
    // The server's state decides first and the engine's second: an engine named "main" gives
    // "[main / Active]" or "[main / Inactive]" on an active server, and "[main / Stopped]" on any
    // other. Without an engine only the product and edition remain.
    if (server->IsServerActive())
      caption += " " + version + " [" + name + " / " + (engine->Active() ? "Active" : "Inactive") + "]";
    else
      caption += " " + version + " [" + name + " / Stopped]";
  }
  return caption + kEditionCaption;
}

// --- Show, close, end of session ------------------------------------------------

void TzbuiServerForm::FormShow() {
  SetVisible(true);
  if (!zbFindSwitch("NOICON")) {
    TzbBaseServer* server = Server();
    // A secure server starts minimized whatever the setting says, so its pages appear only after
    // the login in Restore.
    const bool minimize = (server && server->SecureServer()) ||
                          (fDataModule && fDataModule->ServerSettings && fDataModule->ServerSettings->MinimizeOnStart());
    if (minimize) Minimize();
  }
  tmrUpdate->SetEnabled(true);
}

bool TzbuiServerForm::CloseQuery() {
  // Without a user to ask, or once Terminate or QueryEndSession has decided, closing may not be
  // held up by the tests below.
  if (zbServiceMode || isShuttingDown) return true;
  if (fDataModule && fDataModule->ServerSettings && fDataModule->ServerSettings->CloseServerFromTrayOnly()) {
    // Closing from the window only minimizes under this setting; TrayExit gets round it by not
    // calling this method.
    Minimize();
    return false;
  }
  TzbBaseServer* server = Server();
  // With no started engine there is nothing to interrupt, so the question about closing is left
  // out, though pending page changes are still offered.
  if (!server || !server->ServerEngine() || server->ServerEngine()->State() != zbsStarted || zbFindSwitch("STOP")) {
    ChangeCheck();
    return true;
  }
  // Answer 0 is Yes. Changes are offered only after it, so someone who stays is not asked about
  // them.
  if (Ask(zbCloseServerQuestion, mtConfirmation, mbYes | mbNo) != 0) return false;
  ChangeCheck();
  return true;
}

bool TzbuiServerForm::Close() {
  if (!CloseQuery()) return false;
  // The window is closed down before the loop is told to end; a refusal in CloseQuery leaves both
  // running.
  FormClose();
  fLoop.Terminate();
  return true;
}

void TzbuiServerForm::FormClose() {
  tmrUpdate->SetEnabled(false);
  // Forgets the login, because ServerShowLogin gives none while a user name is still set.
  if (TzbBaseServer* server = Server()) server->SetUsername("");
  SetVisible(false);
}

void TzbuiServerForm::TrayExit() {
  if (Ask(zbCloseServerQuestion, mtConfirmation, mbYes | mbNo) != 0) return;
  // Sets the shut-down flag as well, so a CloseQuery that follows agrees at once.
  Terminate();
}

void TzbuiServerForm::Terminate() {
  // Set before the loop is told to end, so that no later close request asks a question.
  isShuttingDown = true;
  fLoop.Terminate();
}

void TzbuiServerForm::QueryEndSession() {
  isShuttingDown = true;
  LogNote("The session ends: the server closes", false);
  TzbBaseServer* server = Server();
  // The system is ending the session, so nothing is asked and a failed save is only noted. The
  // destructor saves again if it still gets to run.
  try {
    if (server && server->AutoSaveConfig()) server->SaveSettings(fConfigFileName, nullptr);
  } catch (const std::exception& e) {
    LogNote(std::string("The settings could not be saved: ") + e.what(), true);
  }
}

// --- Idle lock --------------------------------------------------------------------

void TzbuiServerForm::NoteInput() {
  // Enabling the running timer again is what puts the idle lock off: it relies on this starting
  // the interval anew. A timer that is off stays off.
  if (tmrSecurityCheck->Enabled()) tmrSecurityCheck->SetEnabled(true);
}

void TzbuiServerForm::UserInput() {
  NoteInput();
  if (fMinimized) Restore();
}

void TzbuiServerForm::Minimize() {
  // Dropping the user name makes the next Restore ask for a login; hiding the right side alone
  // would leave the old one valid.
  if (TzbBaseServer* server = Server()) server->SetUsername("");
  fMinimized = true;
  plRight.SetVisible(false);
}

bool TzbuiServerForm::Restore() {
  TzbBaseServer* server = Server();
  // A login that fails or is cancelled ends minimized again, with the user name cleared. Without a
  // server there is nothing to log in to and the window just opens.
  if (server && !server->Authenticate(1, false)) {
    Minimize();
    return false;
  }
  fMinimized = false;
  plRight.SetVisible(true);
  // The pages may be out of date after the time spent minimized, so they are read again.
  fModulePanel->RefreshSettings();
  return true;
}

void TzbuiServerForm::SecurityCheckTick() {
  // Off while the tick works, so that it cannot run into itself, and on again at the end for a
  // full new interval.
  tmrSecurityCheck->SetEnabled(false);
  TzbBaseServer* server = Server();
  if (server && server->SecureServer()) {
    // Only a secure server locks the window; for others the tick merely restarts the timer.
    server->SetUsername("");
    Minimize();
  }
  tmrSecurityCheck->SetEnabled(true);
}

void TzbuiServerForm::UpdateTick() {
  tmrUpdate->SetEnabled(false);
  try {
    fModulePanel->RefreshTree();
    fModulePanel->RefreshStats();
  } catch (...) {
    // The next tick tries again.
  }
  tmrUpdate->SetEnabled(true);
}

// --- Checks and filters -----------------------------------------------------------

void TzbuiServerForm::ChangeCheck() {
  // The question appears only for a modified page. Answering No does not discard the changes, and
  // the caption is renewed either way.
  if (fModulePanel->Modified() && Ask(zbApplyChangesQuestion, mtConfirmation, mbYes | mbNo) == 0)
    fModulePanel->ApplyChanges();
  RefreshCaption();
}

void TzbuiServerForm::CanShowPage(TzbComponent* aComponent, bool, bool& aCanShow) {
  // aCanShow is only ever set to false here, so without a match the panel's own decision stands.
  if (!aComponent || !fDataModule || !fDataModule->ServerSettings) return;
  // The names keep their blanks: "Event Log, Users" hides "Event Log" and
  // " Users", which no component is called.
  const std::string& hidden = fDataModule->ServerSettings->HiddenUIPages();
  if (hidden.empty()) return;
  const std::string name = aComponent->DisplayName();
  size_t start = 0;
  // For "A,B" the passes compare "A" (start 0, comma 1) and "B" (start 2, end 3), then start 4
  // ends the loop. The "<=" admits one empty name after a trailing comma, where substr at the very
  // end is still valid.
  while (start <= hidden.size()) {
    size_t comma = hidden.find(',', start);
    if (comma == std::string::npos) comma = hidden.size();
    if (zbCompareTextAscii(hidden.substr(start, comma - start), name) == 0) {
      aCanShow = false;
      return;
    }
    start = comma + 1;
  }
}

// --- Server events ------------------------------------------------------------------

void TzbuiServerForm::ServerShowLogin(std::string& aUserName, std::string& aPassword) {
  // In service mode no login can be shown: none is given and the login fails.
  if (zbServiceMode) return;
  TzbBaseServer* server = Server();
  // Someone is logged in already, so no dialog opens and the caller's values stay as they are.
  if (server && !server->Username().empty()) return;
  std::string userName = aUserName;
  std::string password = aPassword;
  // The dialog works on copies, so cancelling returns the caller's name and password untouched.
  if (RunLoginDialog(userName, password)) {
    aUserName = userName;
    aPassword = password;
  }
}

bool TzbuiServerForm::RunLoginDialog(std::string& aUserName, std::string& aPassword) {
  TfrmLogin login;
  if (zbDialogService().ShowModal(login) != TzbModalResult::OK) return false;
  aUserName = login.UserName();
  aPassword = login.Password();
  return true;
}

void TzbuiServerForm::ServerLoginError() {
  if (zbServiceMode) return;
  zbDialogService().MessageDialog(zbLogonFailedText, mtError, mbOK);
}

void TzbuiServerForm::ServerError(TzbComponent* aComponent, const std::string& aMessage) {
  const std::string text = "Module " + (aComponent ? aComponent->DisplayName() : std::string()) + "\r" + aMessage;
  // Nobody could close a dialog in service mode and the server would wait on it, so the text goes
  // to the log.
  if (zbServiceMode) {
    LogNote(text, true);
    return;
  }
  zbDialogService().MessageDialog(text, mtError, mbOK);
}

// --- Commands ------------------------------------------------------------------------

void TzbuiServerForm::Guarded(const std::function<void()>& aAction) {
  // Used for commands started from a menu: a standard exception becomes a message here instead of
  // leaving the handler.
  try {
    aAction();
  } catch (const std::exception& e) {
    Ask(e.what(), mtError, mbOK);
  }
}

void TzbuiServerForm::StartStoppedModules() {
  if (TzbBaseServer* server = Server()) server->StartStoppedModules();
  ChangeCheck();
}

void TzbuiServerForm::StopStartedModules() {
  if (TzbBaseServer* server = Server()) server->StopStartedModules();
  ChangeCheck();
}

void TzbuiServerForm::ClearAllStats() {
  if (TzbBaseServer* server = Server()) server->ClearAllStats();
}

void TzbuiServerForm::ActivateAllModules() {
  // Offered before the start, so that the modules come up with the changed settings; the second
  // call renews the caption.
  ChangeCheck();
  if (TzbBaseServer* server = Server()) {
    // The statistics are reset before the modules start, so nothing counted after the start is
    // lost.
    if (fDataModule->ServerSettings && fDataModule->ServerSettings->ResetsStatsOnActivate()) server->ClearAllStats();
    server->ActivateAll();
  }
  ChangeCheck();
}

void TzbuiServerForm::DeactivateAllModules() {
  ChangeCheck();
  if (TzbBaseServer* server = Server()) server->DeActivateAll();
  ChangeCheck();
}

void TzbuiServerForm::LoadSettings() {
  TzbBaseServer* server = Server();
  if (!server) return;
  // Set before the load, so that after a failed one the saves still know their file.
  fConfigFileName = server->SettingsFileName();
  zbLoadStartupSettings(*server);
}

void TzbuiServerForm::SaveSettings() {
  TzbBaseServer* server = Server();
  if (!server) return;
  Guarded([&] { server->SaveSettings(fConfigFileName, nullptr); });
}

void TzbuiServerForm::ImportSettings() {
  ChangeCheck();
  TzbBaseServer* server = Server();
  if (!server || zbServiceMode) return;
  std::string path = zbGetAppHomeDirectory(zbAppSubFolder);
  if (!zbDialogService().PromptPath("Load settings from", path)) return;
  // The open dialog takes existing files only.
  if (!zbFileExists(path)) {
    zbDialogService().MessageDialog(path + "\rFile not found.", mtError, mbOK);
    return;
  }
  // The modules are down while their settings are replaced, and both ways out below start them
  // again. The imported path is not stored in fConfigFileName, so later saves still go to the
  // usual file.
  server->StopStartedModules();
  try {
    server->LoadSettings(path, nullptr);
  } catch (const std::exception& e) {
    // Restarted before the message, so the server is not down while the dialog waits for an
    // answer.
    server->StartStoppedModules();
    fModulePanel->RefreshSettings();
    zbDialogService().MessageDialog(e.what(), mtError, mbOK);
    ChangeCheck();
    return;
  }
  server->StartStoppedModules();
  fModulePanel->RefreshSettings();
  ChangeCheck();
}

void TzbuiServerForm::ExportSettings() {
  TzbBaseServer* server = Server();
  if (!server || zbServiceMode) return;
  std::string path = zbGetAppHomeDirectory(zbAppSubFolder);
  if (!zbDialogService().PromptPath("Save Settings to", path) || path.empty()) return;
  const size_t slash = path.find_last_of('/');
  // The dot is looked for after the last slash only: "/data/v1.2/backup" has none from position 11
  // on and becomes "/data/v1.2/backup.settings", although its folder has one.
  if (path.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) path += kSettingsExtension;
  // Tested with the extension added, so the question is about the file that is really written.
  if (zbFileExists(path) &&
      zbDialogService().MessageDialog(path + " already exists.\rDo you want to replace it?", mtConfirmation,
                                      mbYes | mbNo) != 0)
    return;
  Guarded([&] { server->SaveSettings(path, nullptr); });
}

void TzbuiServerForm::OpenLogFolder() {
  if (zbServiceMode) return;
  zbDialogService().Notify(zbGetAppHomeDirectory(zbAppSubFolder));
}

void TzbuiServerForm::ServerConfiguration() {
  // The file lies in the data folder and is named after the program, with its extension exchanged.
  const std::string fileName = zbGetAppHomeDirectory(zbAppSubFolder) + zbChangeFileExt(zbProgramFileName(), ".remoteadmin");
  std::ifstream file(fileName);
  if (!file) throw Exception(zbRemoteAdminMissingText);
  std::string line;
  std::getline(file, line);
  uint16_t port = 0;
  // The prefix is tested first, so substr cannot start past the end of a short line. An empty file
  // gives an empty line and ends in the same exception as a missing file.
  if (!StartsWithText(line, kAdminPortKey) || !ParsePort(line.substr(std::char_traits<char>::length(kAdminPortKey)), port))
    throw Exception(zbRemoteAdminMissingText);
  // Comes after the checks, so a missing or unusable file is reported in service mode too.
  if (zbServiceMode) return;
  zbDialogService().Notify("http://localhost:" + std::to_string(port) + "/");
}

void TzbuiServerForm::About() {
  if (zbServiceMode) return;
  TzbAboutFrm about;
  about.IsServer = true;
  zbDialogService().ShowModal(about);
}

void TzbuiServerForm::ExpandAll() { fModulePanel->TreeView().FullExpand(); }

void TzbuiServerForm::CollapseAll() { fModulePanel->TreeView().FullCollapse(); }

void TzbuiServerForm::ShowAllByState(bool aActive) {
  TzbTreeView& tree = fModulePanel->TreeView();
  // Collapsed first, so that afterwards only the branches leading to matching nodes are open.
  // Nodes that hold no state component are passed over.
  tree.FullCollapse();
  for (TzbTreeNode* node : tree.AllNodes()) {
    auto* component = dynamic_cast<TzbStateComponent*>(node->Data());
    if (component && component->Active() == aActive) tree.MakeVisible(node);
  }
  tree.Repaint();
}

// --- Logs and questions -------------------------------------------------------------

void TzbuiServerForm::ReportStarted() {
  TzbBaseServer* server = Server();
  if (!server) return;
  TzbEventLog* log = fDataModule->EventLog;
  TzbBaseServerEngine* engine = server->ServerEngine();
  std::string home;
  try {
    // A data folder that cannot be had must not prevent the report, which then shows it empty.
    home = zbGetAppHomeDirectory(zbAppSubFolder);
  } catch (const std::exception&) {
  }
  const std::string version = engine ? " " + engine->Version() : std::string();
  zbOperatorLog(log,
                std::string(kProductCaption) + version + " starts: program " + zbProgramFolder() +
                    zbProgramFileName() + ", process " + std::to_string(::getpid()) + ", data folder " + home,
                lpInfo);
  // Collects the addresses of the loggable modules that listen, joined with "; ". If it stays
  // empty, the log says that no transport started.
  std::string listening;
  if (const auto modules = server->ModuleList())
    for (int32_t i = 0; i < modules->Count(); ++i)
      if (auto* component = dynamic_cast<TzbLoggableComponent*>(modules->Items(i)))
        if (const std::string on = component->ListeningOn(); !on.empty())
          listening += (listening.empty() ? "" : "; ") + on;
  zbOperatorLog(log,
                listening.empty() ? std::string("The server is ready but listens nowhere: no transport started")
                                  : "The server is ready and listens on " + listening,
                lpInfo);
}

void TzbuiServerForm::ReportStopping() {
  TzbBaseServer* server = Server();
  if (!server) return;
  // The destructor calls this while the data module still exists, since the event log belongs to
  // it.
  zbOperatorLog(fDataModule->EventLog,
                std::string(kProductCaption) + " stops (process " + std::to_string(::getpid()) + ")", lpInfo);
}

void TzbuiServerForm::LogNote(const std::string& aText, bool aError) {
  TzbEventLog* log = fDataModule ? fDataModule->EventLog : nullptr;
  // A log without a file (a first start, before any settings named one)
  // would drop the line.
  if (log && log->Enabled() && !log->GetCurrentFileName().empty()) {
    log->WriteString(aText, 0, aError ? lpError : lpInfo, "default", 0, zbUnknownTimeBias);
    return;
  }
  // In service mode without a log file the note is dropped, as there is no window to show it.
  if (!zbServiceMode) zbDialogService().Notify(aText);
}

int32_t TzbuiServerForm::Ask(const std::string& aText, uint8_t aType, uint32_t aButtons) {
  // Callers test the answer against 0, the first button, so in service mode DefaultAnswer decides
  // for them without waiting. The text is logged, as an error only when the question was one.
  if (zbServiceMode) {
    LogNote(aText, aType == mtError);
    return TzbHeadlessDialogService::DefaultAnswer(aButtons);
  }
  return zbDialogService().MessageDialog(aText, static_cast<TzbMsgDlgType>(aType), aButtons);
}
