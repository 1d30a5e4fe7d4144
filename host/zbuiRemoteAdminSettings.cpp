#include "host/zbuiRemoteAdminSettings.h"

#include <charconv>

#include "host/zbsrServerStandIns.h"

using zbStandIn::TzbRemoteAdmin;

namespace {

constexpr int32_t kPortMin = 1, kPortMax = 32767;

}  // namespace

TzbRemoteAdminSettings::TzbRemoteAdminSettings() : TzbStateComponentSettings("TzbRemoteAdminSettings") {
  edPort.SetCaption("Port:");
  edAuthenticationMethod.SetCaption("Authentication Method: ");
  AcceptOnly(edPort, "0123456789");
  edAuthenticationMethod.OnChange = [this] { ControlChanged(); };
}

TzbRemoteAdmin* TzbRemoteAdminSettings::RemoteAdmin() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbRemoteAdmin::StaticClass())
             ? static_cast<TzbRemoteAdmin*>(bsfObject)
             : nullptr;
}

int32_t TzbRemoteAdminSettings::PortValue(int32_t aFallback) const {
  const std::string& text = RemoteAdmin()->GetPort();
  int32_t port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() ? port : aFallback;
}

void TzbRemoteAdminSettings::RefreshControls() {
  TzbStateComponentSettings::RefreshControls();
  TzbRemoteAdmin* admin = RemoteAdmin();
  if (!admin) return;
  SetUpDownValue(edPort, kPortMin, kPortMax, PortValue(kPortMin));
  edAuthenticationMethod.SetText(admin->GetAuthenticationMethod());
}

void TzbRemoteAdminSettings::Apply() {
  if (TzbRemoteAdmin* admin = RemoteAdmin()) {
    admin->SetPort(std::to_string(UpDownValue(edPort, kPortMin, kPortMax, PortValue(kPortMin))));
    admin->SetAuthenticationMethod(edAuthenticationMethod.Text());
  }
  TzbStateComponentSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbRemoteAdminSettings> sRemoteAdminPage;
}  // namespace
