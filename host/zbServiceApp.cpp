#include "host/zbServiceApp.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <mutex>

#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "host/zbService.h"
#include "host/zbpvJournalFrm.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrServiceAccounts.h"
#include "host/zbsrServiceInstallFrm.h"
#include "host/zbuiDialogService.h"
#include "platform/zbAccountManager.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbServiceManager.h"

namespace {

constexpr const char* kLocalSystem = "LOCALSYSTEM";
constexpr const char* kAccountDescription =
    "The account has to be in the form \"Domain\\UserAccount\". "
    "Please note that the account needs the \"Logon as Service\" rights assigned. "
    "Look in the Getting Started Guide or Manual for more information.";

std::mutex gLogLock;

std::string Trim(const std::string& aText) {
  const size_t first = aText.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = aText.find_last_not_of(" \t");
  return aText.substr(first, last - first + 1);
}

// A list switch's value split at every "," with each item trimmed.
std::vector<std::string> SplitList(const std::string& aValue) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = aValue.find(',', start);
    items.push_back(Trim(aValue.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

std::string SwitchValue(const char* aName) {
  std::string value;
  return zbGetSwitchValue(aName, value) ? value : std::string();
}

bool IsLocalSystemName(const std::string& aUser) { return zbCompareTextAscii(aUser, kLocalSystem) == 0; }

// The account runs as root: "LOCALSYSTEM", "root" or ".\root".
bool ServiceAppIsRootAccount(const std::string& aUser) {
  const std::string name = aUser.rfind(".\\", 0) == 0 ? aUser.substr(2) : aUser;
  return IsLocalSystemName(name) || name == "root";
}

bool ServiceAppHasConfig() {
  std::string config;
  return zbGetSwitchValue("CONFIG", config) && !config.empty();
}

// The first line of standard input; on a terminal asked for and read
// without echo.
std::string ReadLineFromStandardInput() {
  const bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved{};
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    std::cerr << "Password: " << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << std::endl;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// An error that a command run reports as missing rights.
bool IsAccessDenied(const std::exception& aError) {
  if (const auto* os = dynamic_cast<const EOSError*>(&aError))
    return os->ErrorCode == EACCES || os->ErrorCode == EPERM;
  if (const auto* engine = dynamic_cast<const EzbBaseException*>(&aError))
    return engine->GetOSError() == EACCES || engine->GetOSError() == EPERM;
  return false;
}

TzbServiceApp* gInstalled = nullptr;

// The service log-on dialog for an installation without an account. systemd
// starts a unit as its user without a password, so only the account is
// asked for. False when cancelled.
bool AskServiceAccount(std::string& aUser, bool& aLocal) {
  TfrmServiceInstall dialog;
  dialog.SetCaption(zbServiceAccountCaption);
  dialog.laDescription.SetCaption(kAccountDescription);
  dialog.SetUserName(aUser);
  dialog.laPassword.SetVisible(false);
  dialog.edPassword.SetVisible(false);
  if (zbDialogService().ShowModal(dialog) != TzbModalResult::OK) return false;
  aLocal = dialog.cxLocalHost.Checked();
  aUser = aLocal ? std::string(kLocalSystem) : dialog.UserName();
  return true;
}

}  // namespace

void zbCheckServiceAppError(uint32_t aCode, const std::string& aStep) {
  if (aCode == 0) return;
  zbSetLastOSError(aCode);
  zbRaiseLastOSError("zbServiceApp / " + aStep, 0);
}

void zbServiceLog(const std::string& aLine) {
  std::string fileName;
  if (!zbGetSwitchValue("LOGFILE", fileName) || fileName.empty()) return;
  std::lock_guard guard(gLogLock);
  std::ofstream out(fileName, std::ios::app | std::ios::binary);
  out << aLine << "\n";
}

// --- TzbServiceApp ---------------------------------------------------------------

TzbServiceApp::TzbServiceApp() : fKnownParams(zbKnownParamsText()) {
  RunService = [](TzbService& aService) { return aService.Run(); };
  ReadPassword = &ReadLineFromStandardInput;
}

TzbServiceApp::~TzbServiceApp() = default;

void TzbServiceApp::DoNotification(const std::string& aText) {
  zbDialogService().MessageDialog(aText, mtInformation, mbOK);
}

bool TzbServiceApp::ServiceExists(const std::string& aName) { return zbGetServiceManager().Exists(aName); }

bool TzbServiceApp::ServiceRunning(const std::string& aName) {
  return zbGetServiceManager().Status(aName) == TzbServiceStatus::Running;
}

bool TzbServiceApp::ServiceStart(const std::string& aName) { return zbGetServiceManager().Start(aName); }

bool TzbServiceApp::ServiceStop(const std::string& aName) { return zbGetServiceManager().Stop(aName); }

std::string TzbServiceApp::ServiceDisplayName(const std::string& aName) {
  try {
    return zbGetServiceManager().DisplayName(aName);
  } catch (const std::exception&) {
    return aName;
  }
}

bool TzbServiceApp::CheckService(const std::string& aName, const std::string& aTitle, const TzbFormClass& aFormClass,
                                 bool aHidden, bool aAllowSystem) {
  fFailed = false;
  zbServiceLog("CheckService");
  std::string displayName = SwitchValue("DISPLAYNAME");
  if (displayName.empty()) displayName = aTitle;
  std::string serviceName = SwitchValue("SERVICENAME");
  if (serviceName.empty()) serviceName = aName;
  fUser = SwitchValue("USERNAME");
  fPassword.clear();
  if (zbFindSwitch("INTERACTIVE")) return false;

  const bool install = zbFindSwitch("INSTALL");
  const bool uninstall = zbFindSwitch("UNINSTALL");
  const bool start = zbFindSwitch("START");
  const bool stop = zbFindSwitch("STOP");
  std::string unused;
  const bool accountSwitch = zbFindSwitch("ADDUSER") || zbFindSwitch("REMOVEUSER") ||
                             zbGetSwitchValue("ADDGROUP", unused) || zbGetSwitchValue("REMOVEGROUP", unused) ||
                             zbGetSwitchValue("SETPRIVILEGES", unused) || zbGetSwitchValue("REMOVEPRIVILEGES", unused) ||
                             zbGetSwitchValue("SETFULLACCESS", unused);
  const bool command = install || uninstall || start || stop || accountSwitch;
  IServiceManager& services = zbGetServiceManager();
  if (!command) {
    if (!zbIsServiceProcess()) return false;
    aAllowSystem = aAllowSystem || zbFindSwitch("ALLOWSYSTEM") || zbFindSwitch("LOCALSYSTEMACCOUNT");
    zbServiceLog("check for LocalSystem");
    if (!aAllowSystem && zbIsLocalSystem()) {
      zbServiceLog("can't start as LocalSystem");
      return true;
    }
  }

  zbServiceLog("init service");
  zbServiceMode = true;
  // The old module first: its end clears the progress hook the new one sets.
  fService.reset();
  fService = std::make_unique<TzbService>(*this);
  zbClearJournalPromptForService();
  const bool silent = zbFindSwitch("SILENT");
  // The password: "-" reads it from standard input, so that it need not
  // stand on the command line. Only /ADDUSER uses one: systemd starts a
  // unit's account without a password.
  if (zbFindSwitch("ADDUSER") && zbGetSwitchValue("PASSWORD", fPassword) && fPassword == "-")
    fPassword = ReadPassword ? ReadPassword() : std::string();

  try {
    zbServiceLog("check cmdline");
    bool carriedOut = false;
    CarryOutAccountSwitches(carriedOut);
    if (carriedOut && !install && !uninstall && !start && !stop) return true;

    if (install && !Install(serviceName, displayName)) return true;
    if (uninstall) {
      zbServiceLog("un-Install service");
      const std::string unit = zbServiceUnitName(serviceName);
      if (ServiceExists(unit) && ServiceRunning(unit)) {
        if (silent)
          ServiceStop(unit);
        else if (zbDialogService().MessageDialog(zbServiceRunningQuestion, mtConfirmation, mbYes | mbNo) == 0)
          ServiceStop(unit);
      }
    }

    fService->ServiceApp = this;
    fService->Hidden = aHidden;
    fService->DisplayName = displayName;
    fService->Name = zbServiceUnitName(serviceName);
    fService->MainFormClass = aFormClass;
    zbServiceLog("run service");
    const std::string& unit = fService->Name;

    if (start && !install) {
      if (!ServiceExists(unit)) {
        fFailed = true;
        if (!silent) zbDialogService().MessageDialog(zbServiceNotExistText, mtInformation, mbOK);
        return true;
      }
      try {
        ServiceStart(unit);
      } catch (const std::exception&) {
        if (!silent) throw;
        fFailed = true;
      }
      if (!silent && !fFailed) DoNotification(zbServiceStartedText);
    } else if (stop && !install) {
      // A missing service cannot have been stopped: saying so would report
      // a failure as success.
      if (!ServiceExists(unit)) {
        fFailed = true;
        if (!silent) zbDialogService().MessageDialog(zbServiceNotExistText, mtInformation, mbOK);
        return true;
      }
      bool stopped = false;
      try {
        stopped = ServiceStop(unit);
      } catch (const std::exception&) {
        if (!silent) throw;
      }
      if (!stopped) fFailed = true;
      if (!silent && stopped) DoNotification(zbServiceStoppedText);
    } else {
      WasInstalled = false;
      if (install) {
        TzbServiceInstallation installation;
        installation.UnitName = unit;
        installation.DisplayName = displayName;
        installation.Description = SwitchValue("DESCRIPTION");
        installation.Account = fUser;
        installation.Program = zbProgramFolder() + zbProgramFileName();
        // The unit starts the program with its own service name (which
        // selects its home directory), the /CONFIG: and the permission to
        // run as root it was installed with.
        installation.Arguments.push_back("/ServiceName:" + unit);
        if (ServiceAppHasConfig()) {
          installation.Arguments.push_back("/CONFIG:" + SwitchValue("CONFIG"));
          installation.DataFolder = zbGetAppHomeDirectory(zbAppSubFolder);
        } else if (!ServiceAppIsRootAccount(fUser)) {
          // An account's own home may be missing or not its to write (a
          // system user's): it gets a folder below /var/lib that the
          // manager makes and gives to it at every start.
          installation.StateDirectory = unit;
          installation.DataFolder = "/var/lib/" + unit;
          installation.Arguments.push_back("/CONFIG:" + installation.DataFolder);
        } else {
          installation.DataFolder = std::string("/var/lib/") + zbAppSubFolder;  // root's application data
        }
        if (zbFindSwitch("ALLOWSYSTEM") || zbFindSwitch("LOCALSYSTEMACCOUNT"))
          installation.Arguments.push_back("/ALLOWSYSTEM");
        services.Install(installation);
        WasInstalled = true;
      } else if (uninstall) {
        services.Uninstall(unit);
      } else if (zbIsServiceProcess()) {
        const int code = RunService ? RunService(*fService) : 0;
        if (code != 0) fFailed = true;
      }
    }
  } catch (const std::exception& e) {
    ReportFailure(e);
    return true;
  }

  if (WasInstalled && install && !zbFindSwitch("NOSTART") && ServiceExists(fService->Name)) {
    bool startNow = false;
    if (start)
      startNow = true;
    else if (!silent)
      startNow = zbDialogService().MessageDialog(zbStartServiceQuestion, mtConfirmation, mbYes | mbNo) == 0;
    if (startNow) {
      try {
        ServiceStart(fService->Name);
      } catch (const std::exception& e) {
        fFailed = true;
        if (!silent) zbDialogService().MessageDialog(std::string(zbErrorRunningServiceText) + e.what(), mtError, mbOK);
      }
    }
  }
  return true;
}

void TzbServiceApp::CarryOutAccountSwitches(bool& aCarriedOut) {
  const std::string user = fUser;
  if (zbFindSwitch("ADDUSER")) {
    zbServiceLog("Add user");
    zbCheckServiceAppError(zbAddUserAccount(user, fPassword, "."), "AddUserAccount");
    aCarriedOut = true;
  }
  if (zbFindSwitch("REMOVEUSER")) {
    zbServiceLog("Remove user");
    zbCheckServiceAppError(zbDeleteUserAccount(user, "."), "DeleteUserAccount");
    aCarriedOut = true;
  }
  std::string value;
  if (zbGetSwitchValue("ADDGROUP", value)) {
    zbServiceLog("Add user to group");
    zbCheckServiceAppError(zbAddToLocalGroup(user, value, "."), "AddToLocalGroup");
    aCarriedOut = true;
  }
  if (zbGetSwitchValue("REMOVEGROUP", value)) {
    zbServiceLog("Remove user from group");
    zbCheckServiceAppError(zbRemoveFromLocalGroup(user, value, "."), "RemoveFromLocalGroup");
    aCarriedOut = true;
  }
  if (zbGetSwitchValue("SETPRIVILEGES", value)) {
    zbServiceLog("Set user privileges");
    for (const std::string& item : SplitList(value)) zbCheckServiceAppError(zbAddPrivilege(user, item), "AddPrivilege");
    aCarriedOut = true;
  }
  if (zbGetSwitchValue("REMOVEPRIVILEGES", value)) {
    zbServiceLog("Remove user privileges");
    for (const std::string& item : SplitList(value))
      zbCheckServiceAppError(zbRemovePrivilege(user, item), "RemovePrivilege");
    aCarriedOut = true;
  }
  if (zbGetSwitchValue("SETFULLACCESS", value)) {
    zbServiceLog("Set access rights");
    for (const std::string& item : SplitList(value))
      zbCheckServiceAppError(zbSetAccessRights(item, user, zbGenericAllAccess), "SetAccessRights");
    aCarriedOut = true;
  }
}

bool TzbServiceApp::Install(const std::string& aServiceName, const std::string& aDisplayName) {
  (void)aServiceName;
  (void)aDisplayName;
  zbServiceLog("Install service");
  bool local = false;
  if (zbFindSwitch("LOCALSYSTEMACCOUNT")) {
    local = true;
    fUser = kLocalSystem;
    fPassword.clear();
  }
  // systemd starts a unit as its user without a password: only the account
  // is asked for.
  if (Trim(fUser).empty() && !zbFindSwitch("SILENT")) {
    // Nothing is installed: the command did not do what it was asked.
    if (!AskServiceAccount(fUser, local)) {
      fFailed = true;
      return false;
    }
  }
  fUser = Trim(fUser);
  if (IsLocalSystemName(fUser)) local = true;
  if (fUser.empty()) throw Exception(zbServiceNoAccountText);
  if (!local && !fUser.empty() && fUser.find('\\') == std::string::npos) fUser = ".\\" + fUser;
  // A service account needs the log-on right; what it answers does not
  // stop the installation.
  zbAddPrivilege(fUser, "SeServiceLogonRight");
  // Without /CONFIG: such an account gets a state folder of its own from
  // the manager (see CheckService): this process's home is not its.
  if (!local && ServiceAppHasConfig())
    zbCheckServiceAppError(zbSetAccessRights(zbGetAppHomeDirectory(zbAppSubFolder), fUser, zbGenericAllAccess),
                           "SetAccessRights(AppHomeDirectory)");
  zbServiceLog("Install service done");
  return true;
}

void TzbServiceApp::ReportFailure(const std::exception& aError) {
  fFailed = true;
  if (zbFindSwitch("SILENT")) return;
  std::string text = aError.what();
  // No elevated copy is started: the user is told to run as root.
  if (IsAccessDenied(aError)) text += "\n" + std::string(zbRootHintText);
  zbDialogService().MessageDialog(text, mtError, mbOK);
}

TzbServiceApp& zbServiceApp() {
  static TzbServiceApp defaultApp;
  return gInstalled ? *gInstalled : defaultApp;
}

TzbServiceApp* zbSetServiceApp(TzbServiceApp* aApp) {
  TzbServiceApp* previous = gInstalled;
  gInstalled = aApp;
  return previous;
}

bool zbIsServiceProcess() { return zbGetServiceManager().IsServiceProcess(); }

bool zbIsLocalSystem() { return zbGetServiceManager().IsLocalSystem(); }
