#pragma once
// The administration window as a model. Creating it creates and starts the
// server: the system database folder, the data module, the start-up load
// of the settings, the module tree. Destroying it saves the settings (when
// the server saves automatically), deactivates every module and frees the
// data module. In between it offers the menus that act on all components
// and locks itself after a minute without input on a secure server.
//
// Screens: the terminal UI draws the caption, the module panel's tree and
// the page, and the menus below; every menu item is a button whose Click
// runs its command, so the screen and the tests drive the same calls. A
// terminal has no tray: the tray's Exit, Server Configuration, Open Log
// folder and About are the items of the "Tray" menu, and minimising the
// window means locking it (the pages hidden until the next key restores
// it, which asks for the login on a secure server).
//
//   shown --(60 s idle, secure)--> minimised --(key; login ok)--> shown
//                                      ^  \--(login fails)--/
//
// In service mode nothing is drawn, the idle lock never starts and no
// dialog is asked: what would be asked is logged to the event log.
//
// Threads: created, used and freed on the thread that runs the loop (the
// main thread, or the service thread); the timers fire there.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/zbuiControls.h"
#include "host/zbuiServerPanel.h"

class TdmServer;
class TzbComponent;
class TzbBaseServer;
class TzbUiMainLoop;
class TzbUiTimer;

// A menu as a screen offers it: its caption and its items (nil: a
// separator).
struct TzbUiMenu {
  std::string Name;
  std::string Caption;
  std::vector<TzbUiControl*> Items;
};

inline constexpr const char* zbCloseServerQuestion =
    "Are you sure you want to close the server and disconnect all clients?";
inline constexpr const char* zbApplyChangesQuestion =
    "You have made changes to this components' settings. "
    "Do you want to apply them. If you answer no, the changes made will be lost.";
inline constexpr const char* zbLogonFailedText = "Could not logon to Server. Please try again.";
inline constexpr const char* zbRemoteAdminMissingText =
    "Remote admin settings are missing! Ensure the Remote Admin Plugin is activated.";

class TzbuiServerForm : public TzbUiForm {
 public:
  // Runs the creation (see the unit comment) on aLoop's thread; an error of
  // the settings load is reported and the form is created anyway.
  explicit TzbuiServerForm(TzbUiMainLoop& aLoop);
  ~TzbuiServerForm() override;

  TzbUIModulePanel& ModulePanel() noexcept { return *fModulePanel; }
  TdmServer* DataModule() const noexcept { return fDataModule; }
  TzbBaseServer* Server() const noexcept;
  const std::string& ConfigFileName() const noexcept { return fConfigFileName; }
  bool IsShuttingDown() const noexcept { return isShuttingDown; }

  // The window's caption from the server's state.
  std::string CaptionText();
  // The caption and the server-name item of the tray's menu.
  void RefreshCaption();

  // The screen shows the window: the update timer starts, and a secure
  // server (or MinimizeOnStart) starts minimised.
  void FormShow() override;
  // Whether the window may close (asks while the engine runs).
  bool CloseQuery();
  // CloseQuery, then FormClose and the end of the loop; answers whether it
  // closed.
  bool Close();
  void FormClose() override;
  // The tray's Exit: asks, and on Yes marks shutting down and ends the loop.
  void TrayExit();
  // A signal to end (SIGINT, SIGTERM): the tray's Exit without asking.
  void Terminate();
  // The session ends (the system shuts down): saves when the server saves
  // automatically and lets the session end; logged.
  void QueryEndSession();

  // Every key or mouse action on the window: restarts the idle lock; on a
  // minimised window, restores it.
  void UserInput();
  // Restarts the idle lock only (keys inside dialogs).
  void NoteInput();
  bool Minimized() const noexcept { return fMinimized; }
  // Forgets the administrator and hides the pages.
  void Minimize();
  // Asks the server to authenticate once, not forced; minimises again when
  // that fails. Answers whether the window is shown.
  bool Restore();

  // The module panel's changed event and the check around menu actions:
  // offers to apply unapplied page changes, refreshes the caption.
  void ChangeCheck();
  // The module panel's can-show-page event: hides the pages named in
  // HiddenUIPages.
  void CanShowPage(TzbComponent* aComponent, bool aIsSettings, bool& aCanShow);

  // Menu commands.
  void StartStoppedModules();
  void StopStartedModules();
  void ClearAllStats();
  void ActivateAllModules();
  void DeactivateAllModules();
  void LoadSettings();
  void SaveSettings();
  void ImportSettings();
  void ExportSettings();
  void OpenLogFolder();
  void ServerConfiguration();
  void About();
  void ExpandAll();
  void CollapseAll();
  // Collapses the tree, then shows every component that is (not) active.
  void ShowAllByState(bool aActive);

  const std::vector<TzbUiMenu>& Menus() const noexcept { return fMenus; }

  // The timers, for tests that drive the loop's clock.
  TzbUiTimer& UpdateTimer() noexcept { return *tmrUpdate; }
  TzbUiTimer& SecurityCheckTimer() noexcept { return *tmrSecurityCheck; }

  // The server's events.
  void ServerShowLogin(std::string& aUserName, std::string& aPassword);
  void ServerLoginError();
  void ServerError(TzbComponent* aComponent, const std::string& aMessage);

  // Main menu.
  TzbUiControl mniStartServer{this, TzbUiControlKind::Button, "mniStartServer"};
  TzbUiControl mniStopServer{this, TzbUiControlKind::Button, "mniStopServer"};
  TzbUiControl Clearall1{this, TzbUiControlKind::Button, "Clearall1"};
  TzbUiControl mniActivateAllModules{this, TzbUiControlKind::Button, "mniActivateAllModules"};
  TzbUiControl mniDeactivateAllModules{this, TzbUiControlKind::Button, "mniDeactivateAllModules"};
  TzbUiControl mniClose{this, TzbUiControlKind::Button, "mniClose"};
  TzbUiControl mniLoadSettings{this, TzbUiControlKind::Button, "mniLoadSettings"};
  TzbUiControl mniSaveSettings{this, TzbUiControlKind::Button, "mniSaveSettings"};
  TzbUiControl mniImportSettings{this, TzbUiControlKind::Button, "mniImportSettings"};
  TzbUiControl mniExportSettings{this, TzbUiControlKind::Button, "mniExportSettings"};
  TzbUiControl Opensystemfolder1{this, TzbUiControlKind::Button, "Opensystemfolder1"};
  TzbUiControl mniAbout{this, TzbUiControlKind::Button, "mniAbout"};
  // Tree menu.
  TzbUiControl mniExpandAll{this, TzbUiControlKind::Button, "mniExpandAll"};
  TzbUiControl mniCollapseAll{this, TzbUiControlKind::Button, "mniCollapseAll"};
  TzbUiControl mniShowAllActive{this, TzbUiControlKind::Button, "mniShowAllActive"};
  TzbUiControl mniShowAllInactive{this, TzbUiControlKind::Button, "mniShowAllInactive"};
  TzbUiControl mniTreeExit{this, TzbUiControlKind::Button, "mniTreeExit"};
  // The tray's commands, under the server's name (a disabled item).
  TzbUiControl mniServerName{this, TzbUiControlKind::Button, "mniServerName"};
  TzbUiControl Config1{this, TzbUiControlKind::Button, "Config1"};
  TzbUiControl OpenLogfolder1{this, TzbUiControlKind::Button, "OpenLogfolder1"};
  TzbUiControl About1{this, TzbUiControlKind::Button, "About1"};
  TzbUiControl F1{this, TzbUiControlKind::Button, "F1"};
  // The page area (the module panel's detail container).
  TzbUiControl plRight{this, TzbUiControlKind::Panel, "plRight"};

 private:
  void FormLoading();
  void FormCreate();
  void SetupMenus();
  void SecurityCheckTick();
  void UpdateTick();
  // Writes aText to the server's event log (what service mode and the end
  // of a session leave unasked).
  void LogNote(const std::string& aText, bool aError);
  // The event log's lines of the server's start, readiness (with what it
  // listens on) and stop, whatever the logging switches say.
  void ReportStarted();
  void ReportStopping();
  // A dialog unless in service mode, where the text is logged instead.
  int32_t Ask(const std::string& aText, uint8_t aType, uint32_t aButtons);
  bool RunLoginDialog(std::string& aUserName, std::string& aPassword);
  // Runs aAction and reports what it raises through the server's error
  // event (as the all-component actions do themselves).
  void Guarded(const std::function<void()>& aAction);

  TzbUiMainLoop& fLoop;
  std::unique_ptr<TzbUIModulePanel> fModulePanel;
  TdmServer* fDataModule = nullptr;
  std::string fConfigFileName;
  bool isShuttingDown = false;
  bool fMinimized = false;
  std::unique_ptr<TzbUiTimer> tmrUpdate;
  std::unique_ptr<TzbUiTimer> tmrSecurityCheck;
  std::vector<TzbUiMenu> fMenus;
  // What ending the application did before this window took it over.
  std::function<void()> fPreviousTerminateAction;
};
