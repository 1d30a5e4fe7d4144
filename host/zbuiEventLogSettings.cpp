#include "host/zbuiEventLogSettings.h"

#include "foundation/zbllEventLog.h"
#include "platform/zbDateTime.h"

namespace {

constexpr int32_t kMaxSizeMin = -1, kMaxSizeMax = 4000;

}  // namespace

TzbEventLogSettings::TzbEventLogSettings() : TzbBaseSettingsForm("TzbEventLogSettings") {
  edMaxSize.SetCaption("Max. Size:");
  lblMaxSizeUnit.SetCaption("MBytes");
  edFileName.SetCaption("File name:");
  AcceptOnly(edMaxSize, "0123456789");
  edFileName.OnChange = [this] { ControlChanged(); };
}

TzbEventLog* TzbEventLogSettings::EventLog() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbEventLog::StaticClass()) ? static_cast<TzbEventLog*>(bsfObject)
                                                                          : nullptr;
}

void TzbEventLogSettings::RefreshControls() {
  TzbBaseSettingsForm::RefreshControls();
  TzbEventLog* log = EventLog();
  if (!log) return;
  SetUpDownValue(edMaxSize, kMaxSizeMin, kMaxSizeMax, log->MaxSize());
  edFileName.SetText(log->FileName());
}

void TzbEventLogSettings::Apply() {
  if (TzbEventLog* log = EventLog()) {
    log->SetMaxSize(UpDownValue(edMaxSize, kMaxSizeMin, kMaxSizeMax, log->MaxSize()));
    log->SetFileName(edFileName.Text());
    log->WriteString("EventLog changed [File: %s - MaxSize: %d]", {log->FileName(), log->MaxSize()}, 0, lpError,
                     "default", zbNow(), zbUnknownTimeBias);
  }
  TzbBaseSettingsForm::Apply();
}

namespace {
const TzbUiPageRegistration<TzbEventLogSettings> sEventLogPage;
}  // namespace
