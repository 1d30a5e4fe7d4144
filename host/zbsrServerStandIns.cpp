#include "host/zbsrServerStandIns.h"

#include <memory>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSettings.h"
#include "platform/zbVariant.h"

namespace zbStandIn {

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
