#include "sql/expr/zbsqlLoaderSettings.h"

#include <memory>

#include "engine/zbsrServerEngine.h"
#include "engine/zbsrSqlEngineBase.h"
#include "foundation/zbllSettings.h"
#include "sql/parse/zbSQLParse.h"

void TzbSqlLoaderSettingsSource::DeclareLoaderSettings(TzbBaseSettings& aSettings) {
  TzbBaseSetting& folder = aSettings.AddSetting(std::make_unique<TzbSetting>(
      zbSqlScriptFolderSetting, zbstString, Variant(zbSqlScriptFolderDefault), zbSqlScriptFolderSetting));
  folder.SetHint("The folder of script assemblies; their names are taken relative to it");
  TzbBaseSetting& load = aSettings.AddSetting(std::make_unique<TzbSetting>(
      zbSqlLoadAssembliesSetting, zbstBoolean, Variant("false"), zbSqlLoadAssembliesSetting));
  load.SetHint("Load the assemblies listed in the system database when the server starts");
}

void TzbSqlLoaderSettingsSource::LoadLoaderSettings(TzbBaseComponentConfiguration& aConfig) {
  lssScriptFolder = aConfig.GetValue(zbSqlScriptFolderSetting, Variant(lssScriptFolder)).AsString();
  // Only a plain yes turns loading on; anything else keeps it off.
  const std::string load =
      aConfig.GetValue(zbSqlLoadAssembliesSetting, Variant(lssLoadAssemblies ? "1" : "0")).AsString();
  lssLoadAssemblies = load == "1";
}

void TzbSqlLoaderSettingsSource::SaveLoaderSettings(TzbBaseComponentConfiguration& aConfig) {
  aConfig.SetValue(zbSqlScriptFolderSetting, Variant(lssScriptFolder));
  aConfig.SetValue(zbSqlLoadAssembliesSetting, Variant(lssLoadAssemblies));
}

TzbSqlLoaderSettingsSource* zbSqlLoaderSettingsOf(TzbBaseSqlEngine* aEngine) {
  return dynamic_cast<TzbSqlLoaderSettingsSource*>(aEngine);
}

TzbBaseSqlEngine* zbSqlEngineOf(TzbBaseServerEngine* aEngine) {
  auto* engine = dynamic_cast<TzbServerEngine*>(aEngine);
  return engine ? engine->SqlEngine() : nullptr;
}

TzbSqlLoaderSettingsSource* zbSqlLoaderSettingsOf(TzbBaseServerEngine* aEngine) {
  return zbSqlLoaderSettingsOf(zbSqlEngineOf(aEngine));
}

std::string zbSqlScriptFolder(const TzbSqlLoaderSettingsSource* aSettings) {
  std::string folder = aSettings ? aSettings->SQLScriptFolder() : std::string();
  if (folder.empty()) folder = zbSqlScriptFolderDefault;
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string zbSqlLoaderPath(const std::string& aFolder, const std::string& aName) {
  auto refuse = [&]() {
    throw EzbInternalSQLException("The assembly \"%s\" must be named relative to the folder \"%s\"",
                                  {aName, aFolder});
  };
  if (aName.empty() || aName.find(':') != std::string::npos || aName.find('\0') != std::string::npos)
    refuse();
  std::string relative = aName;
  for (char& c : relative)
    if (c == '\\') c = '/';
  if (relative.front() == '/') refuse();  // absolute, or a network path
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) refuse();
    start = end + 1;
  }
  return aFolder + relative;
}
