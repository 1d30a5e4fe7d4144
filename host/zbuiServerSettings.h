#pragma once
// The settings page of the window's own settings: one check list.

#include "host/zbuiBaseSettingsForm.h"

class TzbServerSettings;

class TzbServerSettingsSettings : public TzbBaseSettingsForm {
  ZB_CLASS(TzbServerSettingsSettings, TzbBaseSettingsForm)

 public:
  TzbServerSettingsSettings();

  TzbServerSettings* ServerSettings() const noexcept;
  void Apply() override;

  // "Minimize Server on application start", "Bring up Server on application
  // start", "Resets statistics on start/activation", "Autosave
  // Configuration on exit", "Close Server from Tray only".
  TzbUiControl clOptions{this, TzbUiControlKind::CheckList, "clOptions", &plClient};

 protected:
  void RefreshControls() override;
};
