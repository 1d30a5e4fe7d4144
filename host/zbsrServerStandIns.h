#pragma once
// Placeholders for the server components whose units are not part of this
// build yet: the SQL trigger monitor.
// Each carries its name, its settings and a state, and does no work of its
// own; the data module wires them where the real ones go. They live in their
// own namespace so that the real classes, which bear the same names, can
// replace them one by one.

#include <cstdint>
#include <string>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsrSqlEngineBase.h"
#include "foundation/zbllPlugin.h"
#include "transport/zbllTransport.h"

namespace zbStandIn {

// An engine monitor that also knows the SQL engine.
class TzbSqlTriggerMonitor : public TzbBaseEngineMonitor {
  ZB_CLASS(TzbSqlTriggerMonitor, TzbBaseEngineMonitor)

 public:
  explicit TzbSqlTriggerMonitor(TComponent* aOwner = nullptr) : TzbBaseEngineMonitor(aOwner) {}
  ~TzbSqlTriggerMonitor() override;

  TzbBaseSqlEngine* SqlEngine() const noexcept { return stmSqlEngine; }
  void SetSqlEngine(TzbBaseSqlEngine* aValue);
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  TzbBaseSqlEngine* stmSqlEngine = nullptr;  // linked
};

}  // namespace zbStandIn
