#include "host/zbuiSQLEngineSettings.h"

#include "sql/engine/zbsqlEngine.h"

TzbSqlEngineSettings::TzbSqlEngineSettings() : TzbStateComponentSettings("TzbSqlEngineSettings") {
  cbStmtLogging.SetCaption("Log Queries to Table");
  edTableName.SetCaption("Table Name");
  edPath.SetCaption("Path");
  cbStmtLogging.OnClick = [this] { ControlChanged(); };
  edTableName.OnChange = [this] { ControlChanged(); };
  edPath.OnChange = [this] { ControlChanged(); };
}

TzbSqlEngine* TzbSqlEngineSettings::SqlEngine() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbSqlEngine::StaticClass()) ? static_cast<TzbSqlEngine*>(bsfObject)
                                                                           : nullptr;
}

void TzbSqlEngineSettings::RefreshControls() {
  TzbStateComponentSettings::RefreshControls();
  TzbSqlEngine* engine = SqlEngine();
  if (!engine) return;
  cbStmtLogging.SetChecked(engine->StmtLogging());
  edTableName.SetText(engine->StmtLogTableName());
  edPath.SetText(engine->StmtLogPathName());
}

void TzbSqlEngineSettings::Apply() {
  if (TzbSqlEngine* engine = SqlEngine()) {
    engine->SetStmtLogging(cbStmtLogging.Checked());
    engine->SetStmtLogTableName(edTableName.Text());
    engine->SetStmtLogPathName(edPath.Text());
  }
  TzbStateComponentSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbSqlEngineSettings> sSqlEnginePage;
}  // namespace
