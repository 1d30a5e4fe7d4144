#pragma once
// What the script and .NET function loaders take from the SQL engine: the
// folder below which script assemblies lie, whether assemblies stored in the
// system database are loaded at start, and the rule every assembly name
// obeys before a file is touched.
//
// The SQL engine (a TzbBaseSqlEngine hung off the server engine) offers the
// settings by also deriving from TzbSqlLoaderSettingsSource; its
// GetConfigSettings, LoadConfig and SaveConfig pass them on to the helpers
// here after its ancestor's.

#include <string>

class TzbBaseServerEngine;
class TzbBaseSqlEngine;
class TzbBaseSettings;
class TzbBaseComponentConfiguration;

inline constexpr const char* zbSqlScriptFolderSetting = "SQLScriptFolder";
inline constexpr const char* zbSqlScriptFolderDefault = "SQLScripts";
// Off by default: the assemblies table is unprotected, and loading a row
// brings outside code into the process.
inline constexpr const char* zbSqlLoadAssembliesSetting = "LoadAssemblies";

class TzbSqlLoaderSettingsSource {
 public:
  virtual ~TzbSqlLoaderSettingsSource() = default;

  // Empty means the default folder.
  const std::string& SQLScriptFolder() const noexcept { return lssScriptFolder; }
  void SetSQLScriptFolder(const std::string& aValue) { lssScriptFolder = aValue; }
  bool LoadAssemblies() const noexcept { return lssLoadAssemblies; }
  void SetLoadAssemblies(bool aValue) noexcept { lssLoadAssemblies = aValue; }

 protected:
  void DeclareLoaderSettings(TzbBaseSettings& aSettings);
  void LoadLoaderSettings(TzbBaseComponentConfiguration& aConfig);
  void SaveLoaderSettings(TzbBaseComponentConfiguration& aConfig);

 private:
  std::string lssScriptFolder = zbSqlScriptFolderDefault;
  bool lssLoadAssemblies = false;
};

// The SQL engine of aEngine (a server engine), nil when it has none.
TzbBaseSqlEngine* zbSqlEngineOf(TzbBaseServerEngine* aEngine);
// The settings of the SQL engine behind aEngine (a server engine), nil when
// it has none or its SQL engine offers no loader settings.
TzbSqlLoaderSettingsSource* zbSqlLoaderSettingsOf(TzbBaseServerEngine* aEngine);
TzbSqlLoaderSettingsSource* zbSqlLoaderSettingsOf(TzbBaseSqlEngine* aEngine);

// The script folder to use: the setting, else the default, with a trailing
// "/". A relative folder stays relative (to the current directory).
std::string zbSqlScriptFolder(const TzbSqlLoaderSettingsSource* aSettings);

// aFolder (ending in "/") joined with aName, a name relative to it with "/"
// or "\" between its parts. An empty name, an absolute or network path, a
// drive prefix (any ":") or a ".." part raises EzbInternalSQLException
// naming both, before any file is touched: names come from statements and
// from an unprotected table.
std::string zbSqlLoaderPath(const std::string& aFolder, const std::string& aName);
