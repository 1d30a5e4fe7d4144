// TzbBaseServer: loading and saving the settings of every component, and
// the start-up load of the administration window.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrSqlEngineBase.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "foundation/zbllUtils.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbFile.h"
#include "platform/zbIniFile.h"
#include "platform/zbStream.h"
#include "platform/zbSystem.h"
#include "platform/zbVariant.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

constexpr const char* kOpenOldFileText =
    "Can't open old work settings file. Please delete it and restart the server.";
constexpr const char* kSecureOptionName = "seoIsSecure";
// A binary settings stream begins with a tag below this byte; INI text never does.
constexpr uint8_t kBinaryFirstByteLimit = 10;

std::string ComponentKey(const TzbComponent& aComponent) {
  return aComponent.Name().empty() ? std::string(aComponent.ClassName()) : aComponent.Name();
}

// The first byte of the file; raises when the file cannot be opened or read.
uint8_t ReadFirstByte(const std::string& aFileName) {
  try {
    TFileStream stream(aFileName, fmOpenRead | fmShareDenyWrite);
    uint8_t first = 0;
    if (stream.Read(&first, 1) != 1) throw Exception(kOpenOldFileText);
    return first;
  } catch (const Exception&) {
    throw Exception(kOpenOldFileText);
  }
}

bool IsLoopback(const std::string& aAddress) { return aAddress.rfind("127.", 0) == 0; }

// One component's part of a save to the settings table: its values are
// gathered and stored together by TPendingSettings::Save; reads go to the
// table.
class TPendingComponentSettings : public TzbDBComponentConfiguration {
 public:
  TPendingComponentSettings(TzbDBServerConfiguration* aStore, std::string aComponent,
                            std::vector<TzbSettingRow>& aRows)
      : TzbDBComponentConfiguration(aStore, std::move(aComponent)), fRows(aRows) {}

  void SetValue(const std::string& aName, const Variant& aValue) override {
    if (Component().empty()) return;
    fRows.push_back(TzbSettingRow{Component(), aName + "_Value", VarToStr(aValue)});
  }

 private:
  std::vector<TzbSettingRow>& fRows;
};

// A save to the settings table as one transaction: a process killed in the
// middle of it leaves the table as it was, never half of a save. No lock of
// the store is held while the components write their values.
class TPendingSettings : public TzbBaseServerConfiguration {
 public:
  explicit TPendingSettings(TzbDBServerConfiguration& aStore) : TzbBaseServerConfiguration({}), fStore(aStore) {}

  std::unique_ptr<TzbBaseComponentConfiguration> GetComponentConfiguration(const std::string& aComponent) override {
    return std::make_unique<TPendingComponentSettings>(&fStore, aComponent, fRows);
  }
  void Save() override {
    std::vector<TzbSettingRow> rows;
    rows.swap(fRows);
    if (!rows.empty()) fStore.WriteRows(rows);
  }

 private:
  TzbDBServerConfiguration& fStore;
  std::vector<TzbSettingRow> fRows;
};

// A component's view of a save target that stores a setting still holding
// its derived value as not set.
class TDerivedValueFilter : public TzbBaseComponentConfiguration {
 public:
  TDerivedValueFilter(std::unique_ptr<TzbBaseComponentConfiguration> aTarget,
                      std::map<std::string, std::string> aDerived)
      : TzbBaseComponentConfiguration(aTarget->Config()), fTarget(std::move(aTarget)), fDerived(std::move(aDerived)) {}

  void SetValue(const std::string& aName, const Variant& aValue) override {
    const auto derived = fDerived.find(aName);
    if (derived != fDerived.end() && VarToStr(aValue) == derived->second)
      fTarget->SetValue(aName, Variant(std::string(zbMissingSettingValue)));
    else
      fTarget->SetValue(aName, aValue);
  }
  Variant GetValue(const std::string& aName, const Variant& aDefault) override {
    return fTarget->GetValue(aName, aDefault);
  }
  void SetValueStream(const std::string& aName, TStream& aStream) override { fTarget->SetValueStream(aName, aStream); }
  void GetValueStream(const std::string& aName, TStream& aStream) override { fTarget->GetValueStream(aName, aStream); }

 private:
  std::unique_ptr<TzbBaseComponentConfiguration> fTarget;
  std::map<std::string, std::string> fDerived;  // setting -> derived value
};

}  // namespace

void TzbBaseServer::SetDerivedValue(const TzbComponent& aComponent, const std::string& aSetting,
                                    const std::string& aValue) {
  std::lock_guard guard(bsDerivedLock);
  bsDerivedValues[ComponentKey(aComponent) + "\n" + aSetting] = aValue;
}

bool TzbBaseServer::HasSettings(const std::string&) {
  std::unique_ptr<TzbSystemDatabase> database;
  if (!zbOpenSystemDatabase(database)) return false;
  // An empty table holds no settings: a first save that did not get through
  // (the process was killed) leaves one.
  bool has = database->TableExists(zbSystemSettingsTableName);
  if (has) has = database->GetTable(zbSystemSettingsTableName)->_RecordCount() != 0;
  database->Close();
  return has;
}

void TzbBaseServer::LoadSettings(const std::string& aFileName, TzbComponent*) {
  if (!bsServerEngine) return;
  // A table left empty by a first save that did not get through is filled
  // as a new one would be.
  const bool created = bsConfiguration->EnsureStorage() || bsConfiguration->IsEmpty();
  const auto modules = ModuleList();
  bool legacy = false;
  if (zbFileExists(aFileName)) legacy = ReadFirstByte(aFileName) < kBinaryFirstByteLimit;
  if (legacy) {
    bsLoadFromBinary(*modules, aFileName);
  } else if (aFileName != bsSettingsFileName || created) {
    TzbINIServerConfiguration source(aFileName);
    bsLoadFromConfiguration(*modules, source);
  } else {
    bsLoadFromConfiguration(*modules, *bsConfiguration);
  }
  bsSwitchToSavedActive(*modules);
  // A new table gets what was loaded; the file it came from (the seed next
  // to the program, shared by every configuration folder) stays as it is.
  if (created) SaveSettings(bsSettingsFileName, nullptr);
}

void TzbBaseServer::bsLoadFromBinary(TzbIterationList& aModules, const std::string& aFileName) {
  TFileStream stream(aFileName, fmOpenRead | fmShareDenyWrite);
  TzbReader reader(stream);
  aModules.LoadSetttingsFromStream(reader);
}

void TzbBaseServer::bsLoadFromConfiguration(TzbIterationList& aModules, TzbBaseServerConfiguration& aSource) {
  {
    const auto engine = aSource.GetComponentConfiguration(ComponentKey(*bsServerEngine));
    bsServerEngine->DoLoadConfig(*engine);
    bsServerName = VarToStr(engine->GetValue("ServerName", Variant(std::string())));
    bsIsSecure = false;
    const Variant countValue = engine->GetValue("OptionsCount", Variant(0));
    int32_t count = 0;
    try {
      count = countValue.AsInteger();
    } catch (const Exception&) {
      count = 0;
    }
    // The engine's own load has checked the list; a count beyond the names
    // there are cannot name more options.
    count = std::min<int32_t>(count, 256);
    for (int32_t i = 1; i <= count; ++i)
      if (VarToStr(engine->GetValue("Options" + std::to_string(i), Variant(std::string()))) == kSecureOptionName)
        bsIsSecure = true;
  }
  for (int32_t i = 0; i < aModules.Count(); ++i) {
    TzbComponent* component = aModules.Items(i);
    const std::string displayName = component->DisplayName();
    try {
      const auto config = aSource.GetComponentConfiguration(ComponentKey(*component));
      component->DoLoadConfig(*config);
    } catch (const std::exception& e) {
      throw Exception("Error loading " + displayName + " settings. Please " +
                      "delete the settings file and restart the server" + "\r\r" + e.what());
    }
  }
}

void TzbBaseServer::bsSwitchToSavedActive(TzbIterationList& aModules) {
  bsListenersMeant = 0;
  bsListenersFailed.clear();
  for (int32_t i = 0; i < aModules.Count(); ++i) {
    auto* component = dynamic_cast<TzbStateComponent*>(aModules.Items(i));
    if (!component) continue;
    if (auto* transport = dynamic_cast<TzbBaseTransport*>(component)) transport->SetServerName(bsServerName);
    const bool savedActive = component->SavedActive() != 0;
    try {
      component->SwitchToSavedActive();
    } catch (const std::exception&) {
      bsForceInactive(*component);
    }
    if (savedActive) bsNoteListener(*component);
    if (!zbServiceMode && savedActive && !component->Active() && dynamic_cast<TzbWinsockTransport*>(component) &&
        bsOnRetryTransport)
      bsOnRetryTransport(component);
  }
}

void TzbBaseServer::bsSaveComponent(TzbBaseServerConfiguration& aTarget, TzbComponent& aComponent) {
  const std::string key = ComponentKey(aComponent);
  TzbSettings declarations;
  aComponent.GetConfigSettings(declarations);
  aTarget.EnsureComponentConfiguration(key, declarations);
  std::map<std::string, std::string> derived;
  {
    std::lock_guard guard(bsDerivedLock);
    const std::string prefix = key + "\n";
    for (auto at = bsDerivedValues.lower_bound(prefix); at != bsDerivedValues.end() && at->first.rfind(prefix, 0) == 0;
         ++at)
      derived.emplace(at->first.substr(prefix.size()), at->second);
  }
  auto config = aTarget.GetComponentConfiguration(key);
  if (!derived.empty()) config = std::make_unique<TDerivedValueFilter>(std::move(config), std::move(derived));
  aComponent.SaveConfig(*config);
}

void TzbBaseServer::SaveSettings(const std::string& aFileName, TzbComponent* aComponent) {
  if (!bsServerEngine) return;
  bsConfiguration->EnsureStorage();
  const std::filesystem::path folder = std::filesystem::path(aFileName).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  std::unique_ptr<TzbBaseServerConfiguration> target;
  if (aFileName != bsSettingsFileName) {
    // The file is replaced, not added to; the INI form writes it aside and
    // renames it over the old one, so a process killed meanwhile leaves the
    // old file whole. It is therefore not deleted first.
    auto ini = std::make_unique<TzbINIServerConfiguration>(aFileName);
    ini->IniFile().Clear();
    target = std::move(ini);
  } else {
    target = std::make_unique<TPendingSettings>(*bsConfiguration);
  }
  const auto modules = aComponent ? nullptr : ModuleList();
  try {
    if (aComponent) {
      bsSaveComponent(*target, *aComponent);
    } else {
      for (int32_t i = 0; i < modules->Count(); ++i) bsSaveComponent(*target, *modules->Items(i));
      if (bsSqlEngine) bsSaveComponent(*target, *bsSqlEngine);
    }
  } catch (...) {
    // What was written so far is kept.
    try {
      target->Save();
    } catch (...) {
      // The first failure is the one to pass on.
    }
    throw;
  }
  target->Save();
}

// ---------------------------------------------------------------------------
// Start-up load

std::string zbSeedFileName() { return zbProgramFolder() + zbChangeFileExt(zbProgramFileName(), ".init"); }

namespace {

// While the engine does not check passwords, a transport reachable from
// other machines lets anyone log on.
void WarnUnsecuredListeners(TzbBaseServer& aServer) {
  if (aServer.SecureServer() || !aServer.ServerEngine()) return;
  const auto modules = aServer.ModuleList();
  for (int32_t i = 0; i < modules->Count(); ++i) {
    auto* transport = dynamic_cast<TzbWinsockTransport*>(modules->Items(i));
    if (!transport || transport->State() != zbsStarted) continue;
    for (const std::string& address : transport->EffectiveListenAddresses()) {
      if (IsLoopback(address)) continue;
      aServer.ServerEngine()->lcSecurityWarning(
          "The server is not secure and " + transport->DisplayName() + " listens on " + address +
              ": clients log on without a checked password");
      break;
    }
  }
}

}  // namespace

void zbLoadStartupSettings(TzbBaseServer& aServer) {
  const std::string settingsFile = aServer.SettingsFileName();
  const bool interactive = zbFindSwitch("INTERACTIVE");
  bool have = zbFileExists(settingsFile) || aServer.HasSettings(settingsFile);
  if (zbFindSwitch("RESET") && interactive) have = false;
  if (have) {
    aServer.LoadSettings(settingsFile, nullptr);
    std::string exportPath;
    if (interactive && zbGetSwitchValue("WRITECONFIG", exportPath) && !exportPath.empty()) {
      if (exportPath.size() >= 2 && exportPath.front() == '"' && exportPath.back() == '"')
        exportPath = exportPath.substr(1, exportPath.size() - 2);
      aServer.SaveSettings(exportPath, nullptr);
    }
  } else if (const std::string seed = zbSeedFileName(); zbFileExists(seed)) {
    aServer.LoadSettings(seed, nullptr);
    aServer.SaveSettings(settingsFile, nullptr);
  } else {
    aServer.ActivateAll();
  }
  WarnUnsecuredListeners(aServer);
}
