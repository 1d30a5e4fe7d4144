#pragma once
// The settings page of remote administration: its port and authentication
// method. Both edits lie outside the settings panel and stay usable while
// the component runs.

#include "host/zbuiStateComponentSettings.h"

namespace zbStandIn {
class TzbRemoteAdmin;
}

class TzbRemoteAdminSettings : public TzbStateComponentSettings {
  ZB_CLASS(TzbRemoteAdminSettings, TzbStateComponentSettings)

 public:
  TzbRemoteAdminSettings();

  zbStandIn::TzbRemoteAdmin* RemoteAdmin() const noexcept;
  void Apply() override;

  // Backspace and digits, 1..32767.
  TzbUiControl edPort{this, TzbUiControlKind::Edit, "edPort", &plClient};
  TzbUiControl edAuthenticationMethod{this, TzbUiControlKind::Edit, "edAuthenticationMethod", &plClient};

 protected:
  void RefreshControls() override;

 private:
  // The port setting is text: as a number, or aFallback when it is none.
  int32_t PortValue(int32_t aFallback) const;
};
