#include "host/zbuiRemoteAdminSettings.h"

#include <charconv>
#include <map>

#include "foundation/zbllComponent.h"
#include "foundation/zbllSettings.h"
#include "platform/zbRtl.h"

namespace {

constexpr int32_t kPortMin = 1, kPortMax = 65535;

// A section in memory: what the component saves, with the page's changes
// on top, for the component to load again.
class TPageConfiguration : public TzbBaseComponentConfiguration {
 public:
  TPageConfiguration() : TzbBaseComponentConfiguration(nullptr) {}
  void SetValue(const std::string& aName, const Variant& aValue) override { fValues[aName] = aValue; }
  Variant GetValue(const std::string& aName, const Variant& aDefault) override {
    const auto found = fValues.find(aName);
    return found == fValues.end() ? aDefault : found->second;
  }

 private:
  std::map<std::string, Variant> fValues;
};

int32_t PortOf(const std::string& aText, int32_t aFallback) {
  int32_t port = 0;
  const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), port);
  return error == std::errc() && end == aText.data() + aText.size() ? port : aFallback;
}

}  // namespace

TzbRemoteAdminSettings::TzbRemoteAdminSettings() : TzbStateComponentSettings("TzbRemoteAdminSettings") {
  edPort.SetCaption("Port:");
  edAuthenticationMethod.SetCaption("Authentication Method: ");
  AcceptOnly(edPort, "0123456789");
  edAuthenticationMethod.OnChange = [this] { ControlChanged(); };
  edListenAddress.SetCaption("Listen Address: ");
  edListenAddress.OnChange = [this] { ControlChanged(); };
  edMaxConnections.SetCaption("Max Connections: ");
  AcceptOnly(edMaxConnections, "0123456789");
  edMaxConnections.OnChange = [this] { ControlChanged(); };
}

std::string TzbRemoteAdminSettings::SettingText(const std::string& aName) const {
  TzbComponent* component = bsfObject;
  if (!component) return {};
  TPageConfiguration config;
  component->SaveConfig(config);
  return VarToStr(config.GetValue(aName, Variant(std::string())));
}

void TzbRemoteAdminSettings::RefreshControls() {
  TzbStateComponentSettings::RefreshControls();
  if (!bsfObject) return;
  SetUpDownValue(edPort, kPortMin, kPortMax, PortOf(SettingText("Port"), kPortMin));
  edAuthenticationMethod.SetText(SettingText("AuthenticationMethod"));
  edListenAddress.SetText(SettingText("ListenAddress"));
  edMaxConnections.SetText(SettingText("MaxConnections"));
}

void TzbRemoteAdminSettings::Apply() {
  if (TzbComponent* component = bsfObject) {
    TPageConfiguration config;
    component->SaveConfig(config);
    const TPageConfiguration before = config;
    const int32_t current = PortOf(VarToStr(config.GetValue("Port", Variant(std::string()))), kPortMin);
    config.SetValue("Port", Variant(UpDownValue(edPort, kPortMin, kPortMax, current)));
    config.SetValue("AuthenticationMethod", Variant(edAuthenticationMethod.Text()));
    config.SetValue("ListenAddress", Variant(edListenAddress.Text()));
    config.SetValue("MaxConnections", Variant(edMaxConnections.Text()));
    try {
      component->DoLoadConfig(config);
    } catch (...) {
      TPageConfiguration restore = before;
      try {
        component->DoLoadConfig(restore);
      } catch (...) {
      }
      throw;
    }
  }
  TzbStateComponentSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbRemoteAdminSettings> sRemoteAdminPage;
}  // namespace
