#pragma once
// The settings page of the security monitor: its two session settings. (The
// user list above the settings panel stays usable while the monitor runs.)

#include "host/zbuiStateComponentSettings.h"

class TzbAbstractSecurityMonitor;

class TzbSecurityMonitorSettings : public TzbStateComponentSettings {
  ZB_CLASS(TzbSecurityMonitorSettings, TzbStateComponentSettings)

 public:
  TzbSecurityMonitorSettings();

  TzbAbstractSecurityMonitor* SecurityMonitor() const noexcept;
  void Apply() override;

  TzbUiControl cbAlwaysLoginAdmins{this, TzbUiControlKind::CheckBox, "cbAlwaysLoginAdmins", &plSettings};
  // Backspace, "-" and digits, -1..10000; every key sets the page changed.
  TzbUiControl edMaxSessions{this, TzbUiControlKind::Edit, "edMaxSessions", &plSettings};

 protected:
  void RefreshControls() override;
};
