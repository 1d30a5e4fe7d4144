#pragma once
// The settings page of the file event log: its file and its maximum size.
// Applying writes a change entry into the log itself.

#include "host/zbuiBaseSettingsForm.h"

class TzbEventLog;

class TzbEventLogSettings : public TzbBaseSettingsForm {
  ZB_CLASS(TzbEventLogSettings, TzbBaseSettingsForm)

 public:
  TzbEventLogSettings();

  TzbEventLog* EventLog() const noexcept;
  void Apply() override;

  // Backspace and digits, -1..4000, step 5.
  TzbUiControl edMaxSize{this, TzbUiControlKind::Edit, "edMaxSize", &plClient};
  TzbUiControl lblMaxSizeUnit{this, TzbUiControlKind::Label, "lblMaxSizeUnit", &plClient};
  TzbUiControl edFileName{this, TzbUiControlKind::Edit, "edFileName", &plClient};

 protected:
  void RefreshControls() override;
};
