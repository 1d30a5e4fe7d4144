#pragma once
// The service log-on dialog: the account a service is installed with (or
// the choice of root), and the program's session login prompt. The
// password edit is masked; nothing here logs or shows a password.

#include <cstdint>
#include <string>

#include "host/zbuiControls.h"

// The address "Online installation instructions" names; empty (the
// default) hides the button. The host sets it from its settings.
void zbSetServiceInstallHelpAddress(std::string aAddress);
std::string zbServiceInstallHelpAddress();

class TfrmServiceInstall : public TzbUiForm {
 public:
  TfrmServiceInstall();

  std::string UserName() const { return edUserName.Text(); }
  void SetUserName(std::string aValue) { edUserName.SetText(std::move(aValue)); }
  std::string Password() const { return edPassword.Text(); }
  void SetPassword(std::string aValue) { edPassword.SetText(std::move(aValue)); }

  // The focus on the password when a user name is already there.
  void FormShow() override;
  // Checked "Install with LOCALSYSTEM account": closes with OK. Otherwise
  // closes only when both visible fields hold something (an installation
  // hides the password: systemd needs none), else puts the focus into
  // the first empty one and beeps.
  void btnOKClick();
  // Tells the address through the dialog service (no browser to open).
  void Button1Click();
  void KeyPress(char aKey) override;

  // The control that has the focus (a screen moves its cursor there).
  TzbUiControl* ActiveControl = nullptr;
  uint32_t Beeps() const noexcept { return fBeeps; }

  TzbUiControl paTop{this, TzbUiControlKind::Panel, "paTop"};
  TzbUiControl laDescription{this, TzbUiControlKind::Label, "laDescription", &paTop};
  TzbUiControl laUserName{this, TzbUiControlKind::Label, "laUserName"};
  TzbUiControl edUserName{this, TzbUiControlKind::Edit, "edUserName"};
  TzbUiControl laPassword{this, TzbUiControlKind::Label, "laPassword"};
  TzbUiControl edPassword{this, TzbUiControlKind::Edit, "edPassword"};
  TzbUiControl cxLocalHost{this, TzbUiControlKind::CheckBox, "cxLocalHost"};
  TzbUiControl laLocalHostNote{this, TzbUiControlKind::Label, "laLocalHostNote"};
  TzbUiControl btnOK{this, TzbUiControlKind::Button, "btnOK"};
  TzbUiControl btnCancel{this, TzbUiControlKind::Button, "btnCancel"};
  TzbUiControl Button1{this, TzbUiControlKind::Button, "Button1"};

 private:
  uint32_t fBeeps = 0;
};

// The session login prompt: the dialog filled with the given values, the
// root choice hidden (a session needs a user and a password). On the main
// thread only (elsewhere it answers false); on OK copies both back and
// answers true.
bool zbServiceLogonPrompt(std::string& aUserName, std::string& aPassword);

// Counted: the first install makes zbServiceLogonPrompt the session login
// prompt, keeping the one it replaces (the client log-on dialog, installed
// earlier); the last uninstall puts that one back while the hook still holds
// this prompt.
void zbInstallServiceLogonPrompt();
void zbUninstallServiceLogonPrompt();

class TzbServiceInstallFrmUnit {
 public:
  TzbServiceInstallFrmUnit() { zbInstallServiceLogonPrompt(); }
  ~TzbServiceInstallFrmUnit() { zbUninstallServiceLogonPrompt(); }
  TzbServiceInstallFrmUnit(const TzbServiceInstallFrmUnit&) = delete;
  TzbServiceInstallFrmUnit& operator=(const TzbServiceInstallFrmUnit&) = delete;
};
