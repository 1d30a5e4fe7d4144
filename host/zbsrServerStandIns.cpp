#include "host/zbsrServerStandIns.h"

#include <memory>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSettings.h"
#include "platform/zbVariant.h"

namespace zbStandIn {

namespace {

void Declare(TzbBaseSettings& aSettings, const std::string& aName, TzbSettingType aType, const Variant& aDefault) {
  aSettings.AddSetting(std::make_unique<TzbSetting>(aName, aType, aDefault, aName));
}

bool ReadBoolean(TzbBaseComponentConfiguration& aConfig, const std::string& aName, bool aCurrent) {
  return aConfig.GetValue(aName, Variant(aCurrent)).AsBoolean();
}

std::string ReadText(TzbBaseComponentConfiguration& aConfig, const std::string& aName, const std::string& aCurrent) {
  return VarToStr(aConfig.GetValue(aName, Variant(aCurrent)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbSqlEngine

uint32_t TzbSqlEngine::StatementAlloc(TzbAbstractDatabase*, TzbAbstractStatement*& aStatement, uint32_t) {
  aStatement = nullptr;
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "SQL statements are not available in this server",
                                        {});
}

void TzbSqlEngine::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseSqlEngine::GetConfigSettings(aSettings);
  Declare(aSettings, "StmtLogging", zbstBoolean, Variant("false"));
  Declare(aSettings, "StmtLogTableName", zbstString, Variant("QueryLog"));
  Declare(aSettings, "StmtLogPathName", zbstString, Variant(std::string()));
  Declare(aSettings, "UseFieldCache", zbstBoolean, Variant("false"));
}

void TzbSqlEngine::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseSqlEngine::LoadConfig(aConfig);
  sqStmtLogging = ReadBoolean(aConfig, "StmtLogging", sqStmtLogging);
  sqStmtLogTableName = ReadText(aConfig, "StmtLogTableName", sqStmtLogTableName);
  sqStmtLogPathName = ReadText(aConfig, "StmtLogPathName", sqStmtLogPathName);
  sqUseFieldCache = ReadBoolean(aConfig, "UseFieldCache", sqUseFieldCache);
}

void TzbSqlEngine::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseSqlEngine::SaveConfig(aConfig);
  aConfig.SetValue("StmtLogging", Variant(sqStmtLogging));
  aConfig.SetValue("StmtLogTableName", Variant(sqStmtLogTableName));
  aConfig.SetValue("StmtLogPathName", Variant(sqStmtLogPathName));
  aConfig.SetValue("UseFieldCache", Variant(sqUseFieldCache));
}

// ---------------------------------------------------------------------------
// TzbSqlTriggerMonitor

TzbSqlTriggerMonitor::~TzbSqlTriggerMonitor() = default;

void TzbSqlTriggerMonitor::SetSqlEngine(TzbBaseSqlEngine* aValue) {
  if (aValue == stmSqlEngine) return;
  if (stmSqlEngine) zbcUnlinkComponent(stmSqlEngine);
  stmSqlEngine = aValue;
  if (stmSqlEngine) zbcLinkComponent(stmSqlEngine);
}

void TzbSqlTriggerMonitor::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseEngineMonitor::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == stmSqlEngine) stmSqlEngine = nullptr;
}

// ---------------------------------------------------------------------------
// Engine-linked components

TzbEngineLinkedComponent::~TzbEngineLinkedComponent() = default;

void TzbEngineLinkedComponent::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == elServerEngine) return;
  if (elServerEngine) zbcUnlinkComponent(elServerEngine);
  elServerEngine = aValue;
  if (elServerEngine) zbcLinkComponent(elServerEngine);
}

void TzbEngineLinkedComponent::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == elServerEngine) elServerEngine = nullptr;
}

void TzbRemoteAdmin::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbEngineLinkedComponent::GetConfigSettings(aSettings);
  Declare(aSettings, "Port", zbstString, Variant("8080"));
  Declare(aSettings, "AuthenticationMethod", zbstString, Variant(std::string()));
}

void TzbRemoteAdmin::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbEngineLinkedComponent::LoadConfig(aConfig);
  raPort = ReadText(aConfig, "Port", raPort);
  raAuthenticationMethod = ReadText(aConfig, "AuthenticationMethod", raAuthenticationMethod);
}

void TzbRemoteAdmin::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbEngineLinkedComponent::SaveConfig(aConfig);
  aConfig.SetValue("Port", Variant(raPort));
  aConfig.SetValue("AuthenticationMethod", Variant(raAuthenticationMethod));
}

}  // namespace zbStandIn
