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

}  // namespace zbStandIn
