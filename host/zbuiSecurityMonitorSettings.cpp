#include "host/zbuiSecurityMonitorSettings.h"

#include "engine/zbsdServerEngine.h"

namespace {

constexpr int32_t kMaxSessionsMin = -1, kMaxSessionsMax = 10000;

}  // namespace

TzbSecurityMonitorSettings::TzbSecurityMonitorSettings() : TzbStateComponentSettings("TzbSecurityMonitorSettings") {
  lblReadOnly.SetCaption(
      "Component currently active. Please stop it to change Session settings. Users can be changed while active!");
  cbAlwaysLoginAdmins.SetCaption("Always allow Admins to log on");
  edMaxSessions.SetCaption("Max Sessions:");
  cbAlwaysLoginAdmins.OnClick = [this] { ControlChanged(); };
  AcceptOnly(edMaxSessions, "-0123456789", true);
}

TzbAbstractSecurityMonitor* TzbSecurityMonitorSettings::SecurityMonitor() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbAbstractSecurityMonitor::StaticClass())
             ? static_cast<TzbAbstractSecurityMonitor*>(bsfObject)
             : nullptr;
}

void TzbSecurityMonitorSettings::RefreshControls() {
  TzbStateComponentSettings::RefreshControls();
  TzbAbstractSecurityMonitor* monitor = SecurityMonitor();
  if (!monitor) return;
  cbAlwaysLoginAdmins.SetChecked(monitor->AlwaysLoginAdmins());
  SetUpDownValue(edMaxSessions, kMaxSessionsMin, kMaxSessionsMax, monitor->MaxSessionCount());
}

void TzbSecurityMonitorSettings::Apply() {
  if (TzbAbstractSecurityMonitor* monitor = SecurityMonitor()) {
    monitor->aseAlwaysLoginAdmins = cbAlwaysLoginAdmins.Checked();
    monitor->aseMaxSessionCount =
        UpDownValue(edMaxSessions, kMaxSessionsMin, kMaxSessionsMax, monitor->MaxSessionCount());
  }
  TzbStateComponentSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbSecurityMonitorSettings> sSecurityMonitorPage;
}  // namespace
