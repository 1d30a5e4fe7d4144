#include "host/zbsrServiceTrayIconFrm.h"

#include <unistd.h>

#include <cstdio>

#include "foundation/zbllTypes.h"
#include "foundation/zbllUtils.h"
#include "host/zbpvAboutFrm.h"
#include "host/zbuiDialogService.h"
#include "platform/zbRtl.h"

namespace {

constexpr const char* kDefaultServiceName = "kServer";
constexpr const char* kInstallQuestion = "The service is not installed. Do you want to install the service now?";
// Installing writes the unit into the system's folders, which only root
// may; there is no elevation to ask for.
constexpr const char* kRootHint =
    "Installing the service needs root rights: run this program as root (for example with sudo) to install it.";
constexpr uint64_t kInstallQuestionDelayMs = 3000;

std::string ThisProgram() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string TfrmServiceTrayIcon::ProductCaption() { return "ZorbeDB Standard edition"; }

std::string TfrmServiceTrayIcon::VersionText() {
  char decimals[8];
  std::snprintf(decimals, sizeof decimals, "%04d", zbVersionNumber % 10000);
  return " " + std::to_string(zbVersionNumber / 10000) + "." + decimals;
}

TfrmServiceTrayIcon::TfrmServiceTrayIcon(TzbUiMainLoop& aLoop, TzbProgramRunner aRunner)
    : TzbUiForm("TfrmServiceTrayIcon"),
      fLoop(aLoop),
      fRunner(aRunner ? std::move(aRunner) : TzbProgramRunner([](const TzbProgramRun& aRun) {
        TzbProgramRun shared = aRun;
        shared.Capture = false;
        return zbRunProgram(shared);
      })) {
  ProgramStart = fLoop.NowMs();
  if (!zbGetSwitchValue("SERVICENAME", ServiceName)) ServiceName = kDefaultServiceName;
  ProgramPath = ThisProgram();
  SetCaption(ProductCaption() + VersionText());
  mniServerName.SetEnabled(false);
  mniInstall.SetCaption("Install Service");
  mniUninstall.SetCaption("Uninstall Service");
  mniStart.SetCaption("Start Service");
  mniStop.SetCaption("Stop Service");
  mniStopServiceAndExit.SetCaption("Stop Service and Exit");
  mniAbout.SetCaption("About...");
  mniExit.SetCaption("Exit");
  mniUninstall.SetVisible(false);
  mniUninstall.SetEnabled(false);
  mniInstall.OnClick = [this] { InstallService(); };
  mniUninstall.OnClick = [this] { UninstallService(); };
  mniStart.OnClick = [this] { StartService(); };
  mniStop.OnClick = [this] { StopService(); };
  mniStopServiceAndExit.OnClick = [this] { StopServiceAndExit(); };
  mniAbout.OnClick = [] {
    TzbAboutFrm about;
    about.IsServer = true;
    zbDialogService().ShowModal(about);
  };
  mniExit.OnClick = [this] { Exit(); };
  Poll();
  tmrUpdate = fLoop.CreateTimer(500);
  tmrUpdate->OnTimer = [this] { Poll(); };
  tmrUpdate->SetEnabled(true);
}

void TfrmServiceTrayIcon::SetItems(TServiceStatus aStatus) {
  struct TRow {
    TzbStatusColour Colour;
    const char* Text;
    bool Install, Uninstall, StartShown, StartEnabled, StopShown, StopEnabled;
  };
  static constexpr TRow kRows[4] = {
      {TzbStatusColour::None, "", false, false, false, false, false, false},
      {TzbStatusColour::Yellow, "Stopped", false, true, true, true, true, false},
      {TzbStatusColour::Green, "Started", false, false, true, false, true, true},
      {TzbStatusColour::Red, "Service not installed", true, false, false, false, false, false},
  };
  const TRow& row = kRows[aStatus];
  StatusColour = row.Colour;
  pnlStatus.SetCaption(row.Text);
  mniInstall.SetVisible(row.Install);
  mniInstall.SetEnabled(row.Install);
  mniUninstall.SetVisible(row.Uninstall);
  mniUninstall.SetEnabled(row.Uninstall);
  mniStart.SetVisible(row.StartShown);
  mniStart.SetEnabled(row.StartEnabled);
  for (TzbUiControl* stop : {&mniStop, &mniStopServiceAndExit}) {
    stop->SetVisible(row.StopShown);
    stop->SetEnabled(row.StopEnabled);
  }
}

void TfrmServiceTrayIcon::Poll() {
  IServiceManager& services = zbGetServiceManager();
  const std::string unit = zbServiceUnitName(ServiceName);
  TServiceStatus status = ssStopped;
  switch (services.Status(unit)) {
    case TzbServiceStatus::NotInstalled:
      status = ssNone;
      break;
    case TzbServiceStatus::Running:
      status = ssStarted;
      break;
    default:
      break;
  }
  if (status != ServiceStatus) {
    ServiceStatus = status;
    SetItems(status);
    if (status != ssNone) NotInstalledOnStart = false;
    mniServerName.SetCaption(status == ssNone ? ServiceName : services.DisplayName(unit));
  }
  if (NotInstalledOnStart && fLoop.NowMs() - ProgramStart > kInstallQuestionDelayMs) {
    NotInstalledOnStart = false;
    if (zbDialogService().MessageDialog(kInstallQuestion, mtConfirmation, mbYes | mbNo) == 0) InstallService();
  }
}

void TfrmServiceTrayIcon::RunCommand(const std::string& aSwitch, const std::vector<std::string>& aExtra) {
  if (tmrUpdate) tmrUpdate->SetEnabled(false);
  for (TzbUiControl* item : {&mniInstall, &mniUninstall, &mniStart, &mniStop, &mniStopServiceAndExit})
    item->SetEnabled(false);
  std::string failure;
  try {
    TzbProgramRun run;
    run.Argv = {ProgramPath, "/SERVICENAME:" + ServiceName, aSwitch};
    run.Argv.insert(run.Argv.end(), aExtra.begin(), aExtra.end());
    run.Capture = false;
    fRunner(run);  // what the command reports is its own to show
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (tmrUpdate) tmrUpdate->SetEnabled(true);
  ServiceStatus = ssUninitialized;
  Poll();
  if (!failure.empty()) zbDialogService().MessageDialog(failure, mtError, mbOK);
}

void TfrmServiceTrayIcon::InstallService() {
  if (!zbGetServiceManager().IsLocalSystem()) {
    zbDialogService().Notify(kRootHint);
    return;
  }
  std::vector<std::string> extra;
  std::string displayName;
  if (zbGetSwitchValue("DISPLAYNAME", displayName)) extra.push_back("/DISPLAYNAME:" + displayName);
  RunCommand("/INSTALL", extra);
}

void TfrmServiceTrayIcon::StartService() { RunCommand("/START"); }

void TfrmServiceTrayIcon::StopService() { RunCommand("/STOP"); }

void TfrmServiceTrayIcon::UninstallService() { RunCommand("/UNINSTALL"); }

void TfrmServiceTrayIcon::StopServiceAndExit() {
  StopService();
  Exit();
}

void TfrmServiceTrayIcon::Exit() { fLoop.Terminate(); }
