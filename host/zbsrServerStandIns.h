#pragma once
// Placeholders for the server components whose units are not part of this
// build yet: the SQL engine and its trigger monitor.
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

// Settings "StmtLogging" and "UseFieldCache" (Booleans, default false),
// "StmtLogTableName" (default "QueryLog") and "StmtLogPathName" (empty).
// Statements cannot be made: every allocation answers 12289.
class TzbSqlEngine : public TzbBaseSqlEngine {
  ZB_CLASS(TzbSqlEngine, TzbBaseSqlEngine)

 public:
  explicit TzbSqlEngine(TComponent* aOwner = nullptr) : TzbBaseSqlEngine(aOwner) {}

  bool StmtLogging() const noexcept { return sqStmtLogging; }
  void SetStmtLogging(bool aValue) noexcept { sqStmtLogging = aValue; }
  const std::string& StmtLogTableName() const noexcept { return sqStmtLogTableName; }
  void SetStmtLogTableName(const std::string& aValue) { sqStmtLogTableName = aValue; }
  const std::string& StmtLogPathName() const noexcept { return sqStmtLogPathName; }
  void SetStmtLogPathName(const std::string& aValue) { sqStmtLogPathName = aValue; }
  bool UseFieldCache() const noexcept { return sqUseFieldCache; }
  void SetUseFieldCache(bool aValue) noexcept { sqUseFieldCache = aValue; }

  void PrepareShutdown() override {}
  uint32_t StatementAlloc(TzbAbstractDatabase* aDatabase, TzbAbstractStatement*& aStatement,
                          uint32_t aTimeout) override;

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;

 private:
  bool sqStmtLogging = false;
  std::string sqStmtLogTableName = "QueryLog";
  std::string sqStmtLogPathName;
  bool sqUseFieldCache = false;
};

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
