#pragma once
// The settings page of the security monitor: the server's users, changed at
// once through an administrator login (they stay editable while the monitor
// runs), and below them the two session settings, written on Apply.
//
// The page keeps no administrator handle between operations: every refresh
// and every button logs in anew with the credentials the administration
// window keeps in the server component, so a login never outlives the
// monitor's start.

#include <string>

#include "engine/zbsdServerEngine.h"
#include "host/zbuiStateComponentSettings.h"

class TzbAbstractSecurityMonitor;

class TzbSecurityMonitorSettings : public TzbStateComponentSettings {
  ZB_CLASS(TzbSecurityMonitorSettings, TzbStateComponentSettings)

 public:
  TzbSecurityMonitorSettings();

  // zbObject as a security monitor; nil when it is none.
  TzbAbstractSecurityMonitor* SecurityMonitor() const noexcept;
  // Only while the monitor is Started: the administrator interface of a
  // login with the server's credentials; when they are not an
  // administrator's, the server asks for them once (forced) and the login
  // is tried again. Nil otherwise.
  TzbIntf<IzbLoggedInAdministrator31000> GetAdministrator();

  // Writes the two session settings directly, then the inherited part.
  void Apply() override;

  void btnAddClick();
  void btnUpdateClick();
  void btnDeleteClick();

  // The token check list's items.
  static constexpr int32_t cAdmin = 0;
  static constexpr int32_t cRead = 1;
  static constexpr int32_t cWrite = 2;

  TzbUiControl paUsers{this, TzbUiControlKind::Panel, "paUsers", &plClient};
  TzbUiControl lvUsers{this, TzbUiControlKind::ListView, "lvUsers", &paUsers};
  TzbUiControl laUserName{this, TzbUiControlKind::Label, "laUserName", &paUsers};
  TzbUiControl edUserName{this, TzbUiControlKind::Edit, "edUserName", &paUsers};
  TzbUiControl laPassword{this, TzbUiControlKind::Label, "laPassword", &paUsers};
  TzbUiControl edPassword{this, TzbUiControlKind::Edit, "edPassword", &paUsers};
  TzbUiControl clbTokens{this, TzbUiControlKind::CheckList, "clbTokens", &paUsers};
  TzbUiControl btnAdd{this, TzbUiControlKind::Button, "btnAdd", &paUsers};
  TzbUiControl btnUpdate{this, TzbUiControlKind::Button, "btnUpdate", &paUsers};
  TzbUiControl btnDelete{this, TzbUiControlKind::Button, "btnDelete", &paUsers};
  // The session settings, locked while the monitor runs.
  TzbUiControl cbAlwaysLoginAdmins{this, TzbUiControlKind::CheckBox, "cbAlwaysLoginAdmins", &plSettings};
  // Backspace, "-" and digits, -1..10000; every key sets the page changed.
  TzbUiControl edMaxSessions{this, TzbUiControlKind::Edit, "edMaxSessions", &plSettings};

 protected:
  // While the monitor is Started, nothing at all without an administrator
  // handle (the state part included): the page keeps what it showed.
  // Otherwise the state part and the session settings, and no users.
  void RefreshControls() override;
  void RefreshButtons() override;

 private:
  void lvUsersChange();
  bool Token(int32_t aIndex) const;
};
