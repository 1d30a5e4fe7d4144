#pragma once
// The settings page of the SQL engine: the query log.

#include "host/zbuiStateComponentSettings.h"

class TzbSqlEngine;

class TzbSqlEngineSettings : public TzbStateComponentSettings {
  ZB_CLASS(TzbSqlEngineSettings, TzbStateComponentSettings)

 public:
  TzbSqlEngineSettings();

  TzbSqlEngine* SqlEngine() const noexcept;
  void Apply() override;

  TzbUiControl cbStmtLogging{this, TzbUiControlKind::CheckBox, "cbStmtLogging", &plSettings};
  TzbUiControl edTableName{this, TzbUiControlKind::Edit, "edTableName", &plSettings};
  TzbUiControl edPath{this, TzbUiControlKind::Edit, "edPath", &plSettings};

 protected:
  void RefreshControls() override;
};
