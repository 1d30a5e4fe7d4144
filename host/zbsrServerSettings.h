#pragma once
// The settings of the administration window as a component of the server
// data module, and the import of aliases from a drop-in file.
//
// TzbServerSettings is linked to the server engine, so it is among the
// components whose settings are loaded and saved with all others; its key is
// the engine's name + "_ServerSettings".
//
// Stream form, after the base component's: integer 3 (version), Booleans
// BringUpServerOnStart, MinimizeOnStart, ResetsStatsOnActivate,
// AutosaveConfig, CloseServerFromTrayOnly, text HiddenUIPages. Version 1
// holds the first three Booleans only, version 2 also AutosaveConfig and
// CloseServerFromTrayOnly. The alias-import settings are not in the stream.
//
// Alias import file: an INI file whose section "Alias" holds one key per
// alias, the alias name, with the alias's path as value.

#include <optional>
#include <string>

#include "foundation/zbllComponent.h"

class TzbBaseServerEngine;

// The default password of the alias import's "admin" log-on.
inline constexpr const char* zbDefaultAliasImportPassword = "41morvel";
// The file name of the alias import file in the home directory.
inline constexpr const char* zbAliasImportFileName = "kServer.ini";

class TzbServerSettings : public TzbComponent {
  ZB_CLASS(TzbServerSettings, TzbComponent)

 public:
  explicit TzbServerSettings(TComponent* aOwner = nullptr);
  ~TzbServerSettings() override;

  bool BringUpServerOnStart() const noexcept { return ssBringUpServerOnStart; }
  void SetBringUpServerOnStart(bool aValue) noexcept { ssBringUpServerOnStart = aValue; }
  bool ResetsStatsOnActivate() const noexcept { return ssResetsStatsOnActivate; }
  void SetResetsStatsOnActivate(bool aValue) noexcept { ssResetsStatsOnActivate = aValue; }
  bool MinimizeOnStart() const noexcept { return ssMinimizeOnStart; }
  void SetMinimizeOnStart(bool aValue) noexcept { ssMinimizeOnStart = aValue; }
  TzbBaseServerEngine* ServerEngine() const noexcept { return ssServerEngine; }
  // Unlinks the old engine, links aValue and takes the name
  // aValue's name + "_ServerSettings" (empty without an engine).
  void SetServerEngine(TzbBaseServerEngine* aValue);
  bool AutosaveConfig() const noexcept { return ssAutosaveConfig; }
  // Stores the value and raises OnChanged, also when it is unchanged.
  void SetAutosaveConfig(bool aValue);
  const TNotifyEvent& OnChanged() const noexcept { return ssOnChanged; }
  void SetOnChanged(TNotifyEvent aValue) { ssOnChanged = std::move(aValue); }
  bool CloseServerFromTrayOnly() const noexcept { return ssCloseServerFromTrayOnly; }
  void SetCloseServerFromTrayOnly(bool aValue) noexcept { ssCloseServerFromTrayOnly = aValue; }
  // Comma-separated display names whose pages are hidden.
  const std::string& HiddenUIPages() const noexcept { return ssHiddenUIPages; }
  void SetHiddenUIPages(const std::string& aValue) { ssHiddenUIPages = aValue; }
  // The alias import file; until set, the home directory + "kServer.ini".
  // That default is saved as not set: every start derives it from its own
  // configuration folder.
  std::string AliasImportFile() const;
  void SetAliasImportFile(const std::string& aValue) { ssAliasImportFile = aValue; }
  // The password of the alias import's "admin" log-on.
  const std::string& AliasImportPassword() const noexcept { return ssAliasImportPassword; }
  void SetAliasImportPassword(const std::string& aValue) { ssAliasImportPassword = aValue; }

  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  // Any read error after the base's part ends the reading silently.
  void LoadSettingsFromStream(TzbReader& aReader) override;
  void SaveSettingsToStream(TzbWriter& aWriter) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  bool ssBringUpServerOnStart = true;
  bool ssResetsStatsOnActivate = false;
  bool ssMinimizeOnStart = false;
  TzbBaseServerEngine* ssServerEngine = nullptr;  // linked
  bool ssAutosaveConfig = true;
  TNotifyEvent ssOnChanged;
  bool ssCloseServerFromTrayOnly = false;
  std::string ssHiddenUIPages;
  std::optional<std::string> ssAliasImportFile;
  std::string ssAliasImportPassword = zbDefaultAliasImportPassword;
};

// Imports the aliases of aFileName into aEngine through a session logged on
// as "admin" with aPassword, then deletes the file, also when the import
// fails (the failure passes on). Aliases named in the file are replaced,
// others stay. Nothing happens when the file does not exist; when it does
// and aPassword is the default, the engine logs a warning.
void zbImportAliases(TzbBaseServerEngine& aEngine, const std::string& aFileName, const std::string& aPassword);
// The same with the file and password of aSettings.
void zbImportAliases(TzbBaseServerEngine& aEngine, const TzbServerSettings& aSettings);
