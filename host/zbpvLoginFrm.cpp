#include "host/zbpvLoginFrm.h"

#include <mutex>

#include "foundation/zbllPlatformInterface.h"
#include "host/zbuiDialogService.h"

namespace {

std::mutex gInstallLock;
int gInstallCount = 0;

}  // namespace

TfrmLogin::TfrmLogin() : TzbUiForm("TfrmLogin") {
  SetCaption("ZorbeDB Server Log On");
  laUserName.SetCaption("&User name: ");
  laPassword.SetCaption("&Password: ");
  edPassword.SetMasked(true);
  btnOK.SetCaption("&OK");
  btnCancel.SetCaption("Cancel");
  btnOK.OnClick = [this] { btnOKClick(); };
  btnCancel.OnClick = [this] { SetModalResult(TzbModalResult::Cancel); };
  ActiveControl = &edUserName;
}

void TfrmLogin::FormShow() {
  paTop.SetVisible(!laDescription.Caption().empty());
  ActiveControl = edUserName.Text().empty() ? &edUserName : &edPassword;
}

void TfrmLogin::btnOKClick() {
  if (edUserName.Text().empty()) {
    ActiveControl = &edUserName;
    ++fBeeps;
  } else if (edPassword.Text().empty()) {
    ActiveControl = &edPassword;
    ++fBeeps;
  } else {
    SetModalResult(TzbModalResult::OK);
  }
}

void TfrmLogin::KeyPress(char aKey) {
  if (aKey == 27) btnCancel.Click();
}

bool zbLoginPromptDialog(std::string& aUserName, std::string& aPassword) {
  if (!zbIsMainThread()) return false;
  TfrmLogin dialog;
  dialog.SetUserName(aUserName);
  dialog.SetPassword(aPassword);
  if (zbDialogService().ShowModal(dialog) != TzbModalResult::OK) return false;
  aUserName = dialog.UserName();
  aPassword = dialog.Password();
  return true;
}

void zbInstallLoginPrompt() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (++gInstallCount == 1) zbLoginPrompt = &zbLoginPromptDialog;
}

void zbUninstallLoginPrompt() {
  std::lock_guard<std::mutex> guard(gInstallLock);
  if (gInstallCount == 0 || --gInstallCount != 0) return;
  if (zbLoginPrompt == &zbLoginPromptDialog) zbLoginPrompt = nullptr;
}
