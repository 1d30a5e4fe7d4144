/*
 * Holds the list of ASP.NET applications as a component whose one setting is kept as text.
 * Parsing, reporting and locking are left to haText, which learns from EntryForm how an entry is
 * laid out; loading and saving run the base class first and then haText. AddApplication and
 * SetAllActive raise a refusal instead of starting anything.
 */
#include "host/zbsrHostedASPApp.h"

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"

namespace {

constexpr const char* kASPSetting = "HostedASPApplication";
constexpr const char* kASPNameSuffix = "_HostedASPApps_";

}  // namespace

TzbsrHostedASPApplications::TzbsrHostedASPApplications(TComponent* aOwner)
    : TzbLoggableComponent(aOwner), haText(EntryForm()) {
  SetDisplayName("AppServer - ASP.NET");
  SetDisplayCategory("AppServer");
}

TzbsrHostedASPApplications::~TzbsrHostedASPApplications() = default;

const TzbHostedEntryForm& TzbsrHostedASPApplications::EntryForm() {
  // Field numbers count from 1: five fields are required, and the third and the fourth, Active,
  // must read as Booleans. "Shop=web,8080,false,true,4" passes these tests and asks to be active,
  // so it is both listed and refused.
  static const TzbHostedEntryForm sForm{"ASP.NET", 5, 4, true, {3}};
  return sForm;
}

void TzbsrHostedASPApplications::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue != haServerEngine) {
    if (haServerEngine) zbcUnlinkComponent(haServerEngine);
    haServerEngine = aValue;
    if (haServerEngine) zbcLinkComponent(haServerEngine);
  }
  // Runs even when the engine is unchanged, so a second call with the same engine picks up its
  // current name.
  SetName(haServerEngine ? haServerEngine->Name() + kASPNameSuffix : std::string());
}

void TzbsrHostedASPApplications::SetTextSetttings(const std::string& aValue) {
  if (aValue.empty()) throw Exception("error");
}

void TzbsrHostedASPApplications::AddApplication(const std::string& aName, const std::string&, int32_t, bool, bool,
                                                const std::string&, const std::string&) {
  zbcRaiseErrorRes(zbErr::NotSupported, "%s", {zbHostedRefusalText(EntryForm(), aName)});
}

void TzbsrHostedASPApplications::SetAllActive() {
  const std::vector<std::string> names = haText.Names();
  if (!names.empty()) zbcRaiseErrorRes(zbErr::NotSupported, "%s", {zbHostedRefusalText(EntryForm(), names.front())});
}

void TzbsrHostedASPApplications::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbLoggableComponent::GetConfigSettings(aSettings);
  zbDeclareHostedSetting(aSettings, kASPSetting);
}

void TzbsrHostedASPApplications::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::LoadConfig(aConfig);
  haText.Load(*this, aConfig, kASPSetting);
}

void TzbsrHostedASPApplications::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbLoggableComponent::SaveConfig(aConfig);
  haText.Save(aConfig, kASPSetting);
}

void TzbsrHostedASPApplications::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbLoggableComponent::zbcNotification(aSender, aOp, aParam);
  // The link to the engine brings this notice; the pointer is dropped so that it is not used after
  // the engine is gone. The component's name stays as it was.
  if (aOp == zbnoDestroying && aSender && aSender == haServerEngine) haServerEngine = nullptr;
}
