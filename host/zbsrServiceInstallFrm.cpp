#include "host/zbsrServiceInstallFrm.h"

#include <mutex>

#include "foundation/zbllPlatformInterface.h"
#include "host/zbuiDialogService.h"

namespace {

std::mutex gLock;
int gInstallCount = 0;              // guarded by gLock
TzbLoginPrompt gReplaced = nullptr;  // guarded by gLock
std::string gHelpAddress;           // guarded by gLock

}  // namespace

void zbSetServiceInstallHelpAddress(std::string aAddress) {
  std::lock_guard guard(gLock);
  gHelpAddress = std::move(aAddress);
}

std::string zbServiceInstallHelpAddress() {
  std::lock_guard guard(gLock);
  return gHelpAddress;
}

TfrmServiceInstall::TfrmServiceInstall() : TzbUiForm("TfrmServiceInstall") {
  SetCaption("ZorbeDB Server Log On");
  laUserName.SetCaption("&User name: ");
  laPassword.SetCaption("&Password: ");
  edPassword.SetMasked(true);
  cxLocalHost.SetCaption("Install with LOCALSYSTEM account");
  laLocalHostNote.SetCaption(
      "(If installing as LOCALSYSTEM the ZorbeDB server will run under a high privilege account. This can have "
      "severe security implications and is NOT recommended!)");
  btnOK.SetCaption("&OK");
  btnCancel.SetCaption("Cancel");
  Button1.SetCaption("Online installation instructions");
  btnOK.OnClick = [this] { btnOKClick(); };
  btnCancel.OnClick = [this] { SetModalResult(TzbModalResult::Cancel); };
  Button1.OnClick = [this] { Button1Click(); };
  ActiveControl = &edUserName;
}

void TfrmServiceInstall::FormShow() {
  paTop.SetVisible(!laDescription.Caption().empty());
  Button1.SetVisible(!zbServiceInstallHelpAddress().empty());
  if (!edUserName.Text().empty()) ActiveControl = &edPassword;
}

void TfrmServiceInstall::btnOKClick() {
  if (cxLocalHost.IsVisible() && cxLocalHost.Checked()) {
    SetModalResult(TzbModalResult::OK);
  } else if (edUserName.Text().empty()) {
    ActiveControl = &edUserName;
    ++fBeeps;
  } else if (edPassword.IsVisible() && edPassword.Text().empty()) {
    ActiveControl = &edPassword;
    ++fBeeps;
  } else {
    SetModalResult(TzbModalResult::OK);
  }
}

void TfrmServiceInstall::Button1Click() {
  const std::string address = zbServiceInstallHelpAddress();
  if (!address.empty()) zbDialogService().Notify(address);
}

void TfrmServiceInstall::KeyPress(char aKey) {
  if (aKey == 27) btnCancel.Click();
}

bool zbServiceLogonPrompt(std::string& aUserName, std::string& aPassword) {
  if (!zbIsMainThread()) return false;
  TfrmServiceInstall dialog;
  dialog.cxLocalHost.SetVisible(false);
  dialog.laLocalHostNote.SetVisible(false);
  dialog.SetUserName(aUserName);
  dialog.SetPassword(aPassword);
  if (zbDialogService().ShowModal(dialog) != TzbModalResult::OK) return false;
  aUserName = dialog.UserName();
  aPassword = dialog.Password();
  return true;
}

void zbInstallServiceLogonPrompt() {
  std::lock_guard guard(gLock);
  if (++gInstallCount != 1) return;
  gReplaced = zbLoginPrompt == &zbServiceLogonPrompt ? nullptr : zbLoginPrompt;
  zbLoginPrompt = &zbServiceLogonPrompt;
}

void zbUninstallServiceLogonPrompt() {
  std::lock_guard guard(gLock);
  if (gInstallCount == 0 || --gInstallCount != 0) return;
  if (zbLoginPrompt == &zbServiceLogonPrompt) zbLoginPrompt = gReplaced;
  gReplaced = nullptr;
}
