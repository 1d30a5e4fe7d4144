#include "host/zbServerMain.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>

#include "foundation/zbllSysLog.h"
#include "foundation/zbllThread.h"
#include "foundation/zbllUtils.h"
#include "host/zbServerLocks.h"
#include "host/zbpvJournalFrm.h"
#include "host/zbpvLoginFrm.h"
#include "host/zbpvPickServerFrm.h"
#include "host/zbpvPlatformImplementation.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrServiceInstallFrm.h"
#include "host/zbsrServiceTrayIconFrm.h"
#include "host/zbuiBrowseFolder.h"
#include "host/zbuiConsoleDialogService.h"
#include "host/zbuiMainLoop.h"
#include "host/zbuiServerForm.h"
#include "host/zbuiTerminal.h"
#include "platform/zbServiceManager.h"
#include "platform/zbSystem.h"

TzbFormClass zbServerFormClass() {
  return {"TzbuiServerForm",
          [](TzbUiMainLoop& aLoop) -> std::unique_ptr<TzbUiForm> { return std::make_unique<TzbuiServerForm>(aLoop); }};
}

TzbFormClass zbTrayFormClass() {
  return {"TfrmServiceTrayIcon", [](TzbUiMainLoop& aLoop) -> std::unique_ptr<TzbUiForm> {
            return std::make_unique<TfrmServiceTrayIcon>(aLoop);
          }};
}

TzbFormClass zbMainFormClass = zbServerFormClass();

namespace {

// The lock steps report to syslog as the system's source, and to standard
// error (a process without a terminal has nothing else to show).
void ReportStartError(const std::string& aText, std::ostream& aErr) {
  zbWriteSysLog("System", aText, 1, lpError, "default");
  aErr << "Error: " << aText << std::endl;
}

int RunInteractiveServer(bool aShowWindow) {
  TzbTerminalUIOptions options;
  options.Headless = !aShowWindow;
  return zbRunTerminalUI(options);
}

// The front end on the command line: its status is printed when it changes,
// and a line of standard input names the item to run ("install", "start",
// "stop", "uninstall", "stop and exit", "exit"); an item that is hidden or
// disabled in the current status does nothing. The end of the input exits.
int RunFrontEnd() {
  TzbUiMainLoop loop;
  std::unique_ptr<TzbUiForm> form = zbMainFormClass.Create(loop);
  auto* frontEnd = dynamic_cast<TfrmServiceTrayIcon*>(form.get());
  if (!frontEnd) {
    loop.Run();
    return 0;
  }
  const std::pair<const char*, TzbUiControl*> items[] = {
      {"install", &frontEnd->mniInstall},       {"uninstall", &frontEnd->mniUninstall},
      {"start", &frontEnd->mniStart},           {"stop", &frontEnd->mniStop},
      {"stop and exit", &frontEnd->mniStopServiceAndExit}, {"exit", &frontEnd->mniExit},
  };
  std::string shown;
  loop.Run([&](uint32_t aTimeoutMs) {
    const std::string status = frontEnd->mniServerName.Caption() + ": " + frontEnd->pnlStatus.Caption();
    if (status != shown) {
      shown = status;
      std::string offered;
      for (const auto& [name, control] : items)
        if (control->IsVisible() && control->IsEnabled()) offered += (offered.empty() ? "" : ", ") + std::string(name);
      std::cout << status << " (" << offered << ")" << std::endl;
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, static_cast<int>(std::min<uint32_t>(aTimeoutMs, 500))) <= 0) return;
    std::string line;
    if (!std::getline(std::cin, line)) {
      frontEnd->Exit();
      loop.Terminate();
      return;
    }
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [name, control] : items)
      if (line == name) control->Click();
  });
  form.reset();
  return 0;
}

}  // namespace

TzbProgramRunners& zbProgramRunners() {
  static TzbProgramRunners runners{&RunInteractiveServer, &RunFrontEnd};
  return runners;
}

bool zbCheckServiceSwitches() {
  TzbServiceApp& app = zbServiceApp();
  return app.CheckService(zbServerServiceName, zbServerDisplayName, zbMainFormClass, true, true);
}

int zbRunMainRoutine(std::ostream& aOut, std::ostream& aErr) {
  // An event-log file named without a folder lands in the home directory.
  zbSetAppHomeSubDir(zbAppSubFolder);
  zbMainFormClass = zbServerFormClass();
  const bool interactive = zbFindSwitch("INTERACTIVE");
  const bool serviceProcess = zbIsServiceProcess();
  if (serviceProcess || interactive) {
    try {
      zbCreateServerMutex();
    } catch (const std::exception& e) {
      ReportStartError(e.what(), aErr);
      return 1;
    }
  }
  if (zbCheckServiceSwitches()) return zbServiceApp().Failed() ? 1 : 0;
  if (zbShowCommandLineHelp(aOut)) return 0;
  bool showWindow = true;
  if (!interactive) {
    zbMainFormClass = zbTrayFormClass();
    showWindow = false;
  }
  try {
    zbCreateTrayMutex();
  } catch (const std::exception& e) {
    ReportStartError(e.what(), aErr);
    return 1;
  }
  if (interactive && (zbFindSwitch("STOP") || zbFindSwitch("NOICON"))) showWindow = false;
  TzbProgramRunners& runners = zbProgramRunners();
  if (interactive) return runners.Interactive ? runners.Interactive(showWindow) : 0;
  return runners.FrontEnd ? runners.FrontEnd() : 0;
}

int zbServerMain(int argc, const char* const* argv) {
  zbSetCommandLine(argc, argv);
  // A server holds a descriptor for each connection and each open table:
  // the soft limit (often 1,024) goes up to what the hard limit allows; the
  // transports cap MaxConnections to what is left.
  zbRaiseOpenFileLimit();
  // The dialogs first (journal, log-on, server selection, then the service
  // log-on dialog, which takes the session login over), then the general
  // hooks, in every mode: the daemon's message threads need them too.
  TzbJournalFrmUnit journal;
  TzbLoginFrmUnit login;
  TzbPickServerFrmUnit pickServer;
  TzbBrowseFolderUnit browseFolder;
  TzbServiceInstallFrmUnit serviceInstall;
  TzbPlatformImplementationUnit platform;
  // A command run asks on the terminal; the window's modes install their own.
  zbSetDialogService(std::make_shared<TzbConsoleDialogService>(std::cin, std::cout, std::cerr));
  int code = 1;
  try {
    code = zbRunMainRoutine(std::cout, std::cerr);
  } catch (const std::exception& e) {
    ReportStartError(e.what(), std::cerr);
    code = 1;
  }
  // Nothing of this run is left in the runtime folder.
  zbRemoveProgramLocks();
  zbSetDialogService(nullptr);
  return code;
}
