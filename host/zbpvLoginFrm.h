#pragma once
// The log-on dialog: a user name and a password, refused while either is
// empty. It serves the foundation's zbLoginPrompt.

#include <cstdint>
#include <string>

#include "host/zbuiControls.h"

class TfrmLogin : public TzbUiForm {
 public:
  TfrmLogin();

  std::string UserName() const { return edUserName.Text(); }
  void SetUserName(std::string aValue) { edUserName.SetText(std::move(aValue)); }
  std::string Password() const { return edPassword.Text(); }
  void SetPassword(std::string aValue) { edPassword.SetText(std::move(aValue)); }

  // The top panel only with a description; the focus on the password when
  // a user name is already there.
  void FormShow() override;
  // Closes with OK only when both fields hold something; otherwise puts the
  // focus into the first empty one and beeps.
  void btnOKClick();
  void KeyPress(char aKey) override;

  // The control that has the focus (a screen moves its cursor there).
  TzbUiControl* ActiveControl = nullptr;
  // Beeps so far; the terminal UI sounds them.
  uint32_t Beeps() const noexcept { return fBeeps; }

  TzbUiControl paTop{this, TzbUiControlKind::Panel, "paTop"};
  TzbUiControl laDescription{this, TzbUiControlKind::Label, "laDescription", &paTop};
  TzbUiControl laUserName{this, TzbUiControlKind::Label, "laUserName"};
  TzbUiControl edUserName{this, TzbUiControlKind::Edit, "edUserName"};
  TzbUiControl laPassword{this, TzbUiControlKind::Label, "laPassword"};
  TzbUiControl edPassword{this, TzbUiControlKind::Edit, "edPassword"};
  TzbUiControl btnOK{this, TzbUiControlKind::Button, "btnOK"};
  TzbUiControl btnCancel{this, TzbUiControlKind::Button, "btnCancel"};

 private:
  uint32_t fBeeps = 0;
};

// On the main thread only (elsewhere, as the hook says, not confirmed): on
// OK copies both fields back and answers true; otherwise leaves them.
bool zbLoginPromptDialog(std::string& aUserName, std::string& aPassword);

// Counted: the first install fills zbLoginPrompt, the last uninstall clears
// it while it still holds this dialog (the service log-on dialog may have
// taken the hook since).
void zbInstallLoginPrompt();
void zbUninstallLoginPrompt();

class TzbLoginFrmUnit {
 public:
  TzbLoginFrmUnit() { zbInstallLoginPrompt(); }
  ~TzbLoginFrmUnit() { zbUninstallLoginPrompt(); }
  TzbLoginFrmUnit(const TzbLoginFrmUnit&) = delete;
  TzbLoginFrmUnit& operator=(const TzbLoginFrmUnit&) = delete;
};
