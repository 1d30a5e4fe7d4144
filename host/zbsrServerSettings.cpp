#include "host/zbsrServerSettings.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFile.h"
#include "platform/zbIniFile.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "platform/zbVariant.h"

namespace {

constexpr const char* kHomeSubFolder = "ZorbeDB4/zbServer";
constexpr const char* kNameSuffix = "_ServerSettings";
constexpr const char* kAliasSection = "Alias";
constexpr const char* kAdminUserName = "admin";
constexpr uint32_t kSessionTimeout = 10000;  // ms
constexpr int32_t kStreamVersion = 3;

void Declare(TzbBaseSettings& aSettings, const std::string& aName, TzbSettingType aType, const Variant& aDefault,
             const std::string& aPropertyName) {
  aSettings.AddSetting(std::make_unique<TzbSetting>(aName, aType, aDefault, aPropertyName));
}

bool ReadBoolean(TzbComponent& aComponent, TzbBaseComponentConfiguration& aConfig, const std::string& aName,
                 bool aCurrent) {
  const Variant value = aConfig.GetValue(aName, Variant(aCurrent));
  try {
    return value.AsBoolean();
  } catch (const EVariantError&) {
    aComponent.zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                                {aName, "a Boolean", VarToStr(value)});
  }
}

// The session of the import; closed however the import ends.
struct TSessionHold {
  TzbAbstractSession* Session = nullptr;
  ~TSessionHold() {
    if (Session) Session->Close();
  }
};

// Deletes the import file however the import ends, so that a failed import
// is not repeated at every start.
struct TFileRemoval {
  const std::string& FileName;
  ~TFileRemoval() {
    try {
      zbRemoveFile(FileName);
    } catch (...) {
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TzbServerSettings

TzbServerSettings::TzbServerSettings(TComponent* aOwner) : TzbComponent(aOwner) { SetDisplayName("GUI Settings"); }

TzbServerSettings::~TzbServerSettings() = default;

void TzbServerSettings::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue != ssServerEngine) {
    if (ssServerEngine) zbcUnlinkComponent(ssServerEngine);
    ssServerEngine = aValue;
    if (ssServerEngine) zbcLinkComponent(ssServerEngine);
  }
  SetName(ssServerEngine ? ssServerEngine->Name() + kNameSuffix : std::string());
}

void TzbServerSettings::SetAutosaveConfig(bool aValue) {
  ssAutosaveConfig = aValue;
  if (ssOnChanged) ssOnChanged(this);
}

namespace {

// Asked only when needed: the home directory is made on first use.
std::string DerivedAliasImportFile() { return zbGetAppHomeDirectory(kHomeSubFolder) + zbAliasImportFileName; }

}  // namespace

std::string TzbServerSettings::AliasImportFile() const {
  return ssAliasImportFile ? *ssAliasImportFile : DerivedAliasImportFile();
}

void TzbServerSettings::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbComponent::GetConfigSettings(aSettings);
  Declare(aSettings, "BringUpServerOnStart", zbstBoolean, Variant("true"), "BringUpServerOnStart");
  // The window keeps its geometry elsewhere and passes its own as default.
  for (const char* name : {"ServerWin.Top", "ServerWin.Left", "ServerWin.Width", "ServerWin.Height"})
    Declare(aSettings, name, zbstInteger, Variant("0"), "");
  Declare(aSettings, "MinimizeOnStart", zbstBoolean, Variant("false"), "MinimizeOnStart");
  Declare(aSettings, "ResetsStatsOnActivate", zbstBoolean, Variant("false"), "ResetsStatsOnActivate");
  Declare(aSettings, "AutoSaveConfig", zbstBoolean, Variant("true"), "AutosaveConfig");
  Declare(aSettings, "CloseServerFromTrayOnly", zbstBoolean, Variant("false"), "CloseServerFromTrayOnly");
  Declare(aSettings, "HiddenUIPages", zbstString, Variant(std::string()), "HiddenUIPages");
  Declare(aSettings, "AliasImportFile", zbstString, Variant(AliasImportFile()), "AliasImportFile");
  Declare(aSettings, "AliasImportPassword", zbstPasswordString, Variant(zbDefaultAliasImportPassword),
          "AliasImportPassword");
}

void TzbServerSettings::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbComponent::LoadConfig(aConfig);
  SetBringUpServerOnStart(ReadBoolean(*this, aConfig, "BringUpServerOnStart", ssBringUpServerOnStart));
  SetMinimizeOnStart(ReadBoolean(*this, aConfig, "MinimizeOnStart", ssMinimizeOnStart));
  SetResetsStatsOnActivate(ReadBoolean(*this, aConfig, "ResetsStatsOnActivate", ssResetsStatsOnActivate));
  SetAutosaveConfig(ReadBoolean(*this, aConfig, "AutoSaveConfig", ssAutosaveConfig));
  SetCloseServerFromTrayOnly(ReadBoolean(*this, aConfig, "CloseServerFromTrayOnly", ssCloseServerFromTrayOnly));
  SetHiddenUIPages(VarToStr(aConfig.GetValue("HiddenUIPages", Variant(ssHiddenUIPages))));
  // Stored as not set, the file is the configuration folder's of this start;
  // missing, it stays what it is.
  const std::string importFile =
      VarToStr(aConfig.GetValue("AliasImportFile", Variant(std::string(zbMissingSettingValue))));
  if (importFile != zbMissingSettingValue) SetAliasImportFile(importFile);
  SetAliasImportPassword(VarToStr(aConfig.GetValue("AliasImportPassword", Variant(ssAliasImportPassword))));
}

void TzbServerSettings::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbComponent::SaveConfig(aConfig);
  aConfig.SetValue("BringUpServerOnStart", Variant(ssBringUpServerOnStart));
  aConfig.SetValue("MinimizeOnStart", Variant(ssMinimizeOnStart));
  aConfig.SetValue("ResetsStatsOnActivate", Variant(ssResetsStatsOnActivate));
  aConfig.SetValue("AutoSaveConfig", Variant(ssAutosaveConfig));
  aConfig.SetValue("CloseServerFromTrayOnly", Variant(ssCloseServerFromTrayOnly));
  aConfig.SetValue("HiddenUIPages", Variant(ssHiddenUIPages));
  // The folder's own file is stored as not set, so that another folder
  // started on these settings imports from its own.
  const bool ownFile = ssAliasImportFile && *ssAliasImportFile != DerivedAliasImportFile();
  aConfig.SetValue("AliasImportFile", Variant(ownFile ? *ssAliasImportFile : std::string(zbMissingSettingValue)));
  aConfig.SetValue("AliasImportPassword", Variant(ssAliasImportPassword));
}

void TzbServerSettings::LoadSettingsFromStream(TzbReader& aReader) {
  TzbComponent::LoadSettingsFromStream(aReader);
  try {
    const TValueType next = aReader.NextValue();
    const int32_t version = next == vaInt8 || next == vaInt16 || next == vaInt32 ? aReader.ReadInteger() : 1;
    SetBringUpServerOnStart(aReader.ReadBoolean());
    SetMinimizeOnStart(aReader.ReadBoolean());
    SetResetsStatsOnActivate(aReader.ReadBoolean());
    if (version < 2) return;
    SetAutosaveConfig(aReader.ReadBoolean());
    SetCloseServerFromTrayOnly(aReader.ReadBoolean());
    if (version < 3) return;
    SetHiddenUIPages(aReader.ReadString());
  } catch (const Exception&) {
    // An older or damaged block keeps what was read so far.
  }
}

void TzbServerSettings::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbComponent::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(kStreamVersion);
  aWriter.WriteBoolean(ssBringUpServerOnStart);
  aWriter.WriteBoolean(ssMinimizeOnStart);
  aWriter.WriteBoolean(ssResetsStatsOnActivate);
  aWriter.WriteBoolean(ssAutosaveConfig);
  aWriter.WriteBoolean(ssCloseServerFromTrayOnly);
  aWriter.WriteString(ssHiddenUIPages);
}

void TzbServerSettings::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == ssServerEngine) ssServerEngine = nullptr;
}

// ---------------------------------------------------------------------------
// Alias import

void zbImportAliases(TzbBaseServerEngine& aEngine, const std::string& aFileName, const std::string& aPassword) {
  if (aFileName.empty() || !zbFileExists(aFileName)) return;
  TFileRemoval removal{aFileName};
  if (aPassword == zbDefaultAliasImportPassword)
    aEngine.lcSecurityWarning("The alias import logs on as \"admin\" with the built-in AliasImportPassword; set your own");
  TSessionHold hold;
  aEngine.zbcRaiseIfError(aEngine.SessionOpen(hold.Session, kAdminUserName, aPassword, "alias import",
                                              kSessionTimeout));
  TMemIniFile ini(aFileName);
  if (!ini.SectionExists(kAliasSection)) return;
  // The aliases come from the operator's file: they may point anywhere, as
  // the operator's own aliases do, also where the log-on is not a user.
  hold.Session->BeginIgnoreSecurity();
  std::vector<std::unique_ptr<TzbAliasDescriptor>> existing;
  aEngine.zbcRaiseIfError(hold.Session->AliasGetList(existing));
  TStringList keys;
  ini.ReadSection(kAliasSection, keys);
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string& name = keys.Strings(i);
    // The engine compares alias names without regard to case.
    const auto found = std::find_if(existing.begin(), existing.end(), [&](const auto& aAlias) {
      return zbCompareTextLocale(aAlias->adAlias, name) == 0;
    });
    if (found == existing.end()) continue;
    aEngine.zbcRaiseIfError(hold.Session->AliasDelete(name));
    existing.erase(found);
  }
  for (int i = 0; i < keys.Count(); ++i) {
    const std::string& name = keys.Strings(i);
    aEngine.zbcRaiseIfError(hold.Session->AliasAdd(name, ini.ReadString(kAliasSection, name, std::string()), false));
  }
}

void zbImportAliases(TzbBaseServerEngine& aEngine, const TzbServerSettings& aSettings) {
  zbImportAliases(aEngine, aSettings.AliasImportFile(), aSettings.AliasImportPassword());
}
