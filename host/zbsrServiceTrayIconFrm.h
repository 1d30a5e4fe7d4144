#pragma once
// The front end of the installed service, run when the program is started
// without a server mode: it shows whether the service is installed and
// running, and installs, starts, stops and uninstalls it. It keeps no handle
// to the service: it polls the service manager and acts only by starting
// this program again with the service switches, each as one argument of its
// own and without a shell.
//
//   status       pnlStatus                 Install  Uninstall  Start     Stop, Stop and Exit
//   Stopped      yellow "Stopped"          hidden   enabled    enabled   shown, disabled
//   Started      green  "Started"          hidden   hidden     disabled  enabled
//   None         red    "Service not installed" enabled hidden hidden   hidden
//
// A command runs with the front end busy: the poll timer stops and every
// action item is disabled; afterwards, also on failure, the status is
// forgotten and polled at once, which restores the items.
//
// Single-threaded: everything runs on the thread of the main loop given.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/zbuiControls.h"
#include "host/zbuiMainLoop.h"
#include "platform/zbServiceManager.h"

enum TServiceStatus : uint8_t { ssUninitialized = 0, ssStopped = 1, ssStarted = 2, ssNone = 3 };

enum class TzbStatusColour : uint8_t { None, Red, Yellow, Green };

class TfrmServiceTrayIcon : public TzbUiForm {
 public:
  // The service manager is the process-wide one; aRunner runs the commands
  // (unset: zbRunProgram, sharing the terminal). Polls once and starts the
  // 500 ms poll timer on aLoop.
  explicit TfrmServiceTrayIcon(TzbUiMainLoop& aLoop, TzbProgramRunner aRunner = {});

  // From /SERVICENAME:, else "kServer".
  std::string ServiceName;
  // The program the commands start: this executable unless set.
  std::string ProgramPath;
  TServiceStatus ServiceStatus = ssUninitialized;
  bool NotInstalledOnStart = true;
  uint64_t ProgramStart = 0;  // the loop clock's milliseconds at creation
  TzbStatusColour StatusColour = TzbStatusColour::None;

  // "ZorbeDB Standard edition" and " 4.1201" for the engine version 41201.
  static std::string ProductCaption();
  static std::string VersionText();

  // Asks the service manager and sets the items when the status changed;
  // then, still not installed more than 3 s after the start, asks once
  // whether to install.
  void Poll();
  // The commands of the items.
  void InstallService();
  void StartService();
  void StopService();
  void UninstallService();
  // Stops the service, then ends the loop.
  void StopServiceAndExit();
  void Exit();

  TzbUiControl pnlStatus{this, TzbUiControlKind::Panel, "pnlStatus"};
  TzbUiControl mniServerName{this, TzbUiControlKind::Label, "mniServerName"};
  TzbUiControl mniInstall{this, TzbUiControlKind::Button, "mniInstall"};
  TzbUiControl mniUninstall{this, TzbUiControlKind::Button, "mniUninstall"};
  TzbUiControl mniStart{this, TzbUiControlKind::Button, "mniStart"};
  TzbUiControl mniStop{this, TzbUiControlKind::Button, "mniStop"};
  TzbUiControl mniStopServiceAndExit{this, TzbUiControlKind::Button, "mniStopServiceAndExit"};
  TzbUiControl mniAbout{this, TzbUiControlKind::Button, "mniAbout"};
  TzbUiControl mniExit{this, TzbUiControlKind::Button, "mniExit"};

  std::unique_ptr<TzbUiTimer> tmrUpdate;

 private:
  // Runs this program with "/SERVICENAME:<name>", aSwitch and aExtra.
  void RunCommand(const std::string& aSwitch, const std::vector<std::string>& aExtra = {});
  void SetItems(TServiceStatus aStatus);

  TzbUiMainLoop& fLoop;
  TzbProgramRunner fRunner;
};
