/*
 * Shows five on/off options of the server window as one check list and writes them back when
 * applied. RefreshControls copies the settings object's values into the checks and Apply copies
 * the checks into the settings. Both find that object through ServerSettings and do just the base
 * class's part when there is none.
 */
#include "host/zbuiServerSettings.h"

#include "host/zbsrServerSettings.h"

namespace {

// Each value is the row of its option in clOptions, so the order must match the AddItem calls of
// the constructor: oiAutosave is 3, and the fourth item added is the autosave option.
enum TOptionItem : uint8_t { oiMinimize, oiBringUp, oiResetStats, oiAutosave, oiCloseFromTray };

}  // namespace

TzbServerSettingsSettings::TzbServerSettingsSettings() : TzbBaseSettingsForm("TzbServerSettingsSettings") {
  for (const char* item : {"Minimize Server on application start", "Bring up Server on application start",
                           "Resets statistics on start/activation", "Autosave Configuration on exit",
                           "Close Server from Tray only"})
    clOptions.AddItem(item);
  clOptions.OnClick = [this] { ControlChanged(); };
}

TzbServerSettings* TzbServerSettingsSettings::ServerSettings() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbServerSettings::StaticClass())
             ? static_cast<TzbServerSettings*>(bsfObject)
             : nullptr;
}

void TzbServerSettingsSettings::RefreshControls() {
  TzbBaseSettingsForm::RefreshControls();
  TzbServerSettings* settings = ServerSettings();
  if (!settings) return;
  auto& checks = clOptions.ItemChecks();
  checks[oiMinimize] = settings->MinimizeOnStart();
  checks[oiBringUp] = settings->BringUpServerOnStart();
  checks[oiResetStats] = settings->ResetsStatsOnActivate();
  checks[oiAutosave] = settings->AutosaveConfig();
  checks[oiCloseFromTray] = settings->CloseServerFromTrayOnly();
}

void TzbServerSettingsSettings::Apply() {
  if (TzbServerSettings* settings = ServerSettings()) {
    const auto& checks = clOptions.ItemChecks();
    settings->SetMinimizeOnStart(checks[oiMinimize]);
    settings->SetBringUpServerOnStart(checks[oiBringUp]);
    settings->SetResetsStatsOnActivate(checks[oiResetStats]);
    settings->SetAutosaveConfig(checks[oiAutosave]);
    settings->SetCloseServerFromTrayOnly(checks[oiCloseFromTray]);
  }
  // The base Apply comes last, once the settings object holds the new values, and runs even when
  // there is no such object.
  TzbBaseSettingsForm::Apply();
}

namespace {
const TzbUiPageRegistration<TzbServerSettingsSettings> sServerSettingsPage;
}  // namespace
