#pragma once
// The settings page of remote administration: its port, authentication
// method, listen address and connection limit. The edits lie outside the
// settings panel and stay usable while the component runs. The component
// lives in the web units, which this folder does not see: the page reads
// and writes its "Port", "AuthenticationMethod", "ListenAddress" and
// "MaxConnections" settings through the component's own configuration
// load and save. A load that refuses the page's values leaves the
// component with those it had.

#include <string>

#include "host/zbuiStateComponentSettings.h"

class TzbRemoteAdminSettings : public TzbStateComponentSettings {
  ZB_CLASS(TzbRemoteAdminSettings, TzbStateComponentSettings)

 public:
  TzbRemoteAdminSettings();

  void Apply() override;

  // Backspace and digits, 1..65535.
  TzbUiControl edPort{this, TzbUiControlKind::Edit, "edPort", &plClient};
  TzbUiControl edAuthenticationMethod{this, TzbUiControlKind::Edit, "edAuthenticationMethod", &plClient};
  // A dotted IPv4 address, or "*" for every address.
  TzbUiControl edListenAddress{this, TzbUiControlKind::Edit, "edListenAddress", &plClient};
  // Backspace and digits; 0: no limit.
  TzbUiControl edMaxConnections{this, TzbUiControlKind::Edit, "edMaxConnections", &plClient};

 protected:
  void RefreshControls() override;

 private:
  // The component's value of aName as its save gives it; empty without one.
  std::string SettingText(const std::string& aName) const;
};
