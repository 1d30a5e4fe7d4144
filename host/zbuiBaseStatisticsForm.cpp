#include "host/zbuiBaseStatisticsForm.h"

#include <cstdio>

#include "foundation/zbllComponent.h"
#include "platform/zbStringList.h"

TzbComponentStatistics::TzbComponentStatistics() : TzbUiPage("TzbComponentStatistics") {}

void TzbComponentStatistics::SetzbObject(TzbComponent* aValue) {
  csObject = aValue;
  TStringList captions;
  if (csObject) csObject->GetStatsCaptions(captions);
  Rebuild(captions);
  Refresh();
}

void TzbComponentStatistics::Rebuild(const TStringList& aCaptions) {
  lvStatistics.ClearItems();
  for (int i = 0; i < aCaptions.Count(); ++i)
    lvStatistics.AddItem(aCaptions.Strings(i), false, std::vector<std::string>(static_cast<size_t>(csSubItems), "0"));
}

void TzbComponentStatistics::Refresh() { RefreshControls(); }

std::string TzbComponentStatistics::GetCaption() { return csObject ? csObject->DisplayName() : std::string(); }

void TzbComponentStatistics::RefreshControls() {
  lblCaption.SetCaption(GetCaption());
  lblVersion.SetCaption("Version: " + (csObject ? csObject->Version() : std::string()));
  if (!csObject) return;
  TStringList captions;
  csObject->GetStatsCaptions(captions);
  // Rebuilt from the captions just read, not by asking again: a component
  // whose count changes from one call to the next cannot keep this going.
  if (static_cast<size_t>(captions.Count()) != lvStatistics.Items().size()) Rebuild(captions);
  TStringList values;
  csObject->GetStatsValues(values);
  auto& rows = lvStatistics.SubItems();
  // A component that reports fewer values than captions leaves the rest as
  // they were.
  for (int i = 0; i < values.Count() && static_cast<size_t>(i) < rows.size(); ++i) {
    if (rows[static_cast<size_t>(i)].empty()) rows[static_cast<size_t>(i)].emplace_back();
    rows[static_cast<size_t>(i)][0] = values.Strings(i);
  }
}

void TzbComponentStatistics::AddStandardStat(const std::string& aName, const std::string& aValue) {
  lvStatistics.AddItem(aName, false, {aValue});
}

void TzbComponentStatistics::AddStandardStat(const std::string& aName, int32_t aValue) {
  AddStandardStat(aName, std::to_string(aValue));
}

void TzbComponentStatistics::AddStandardStat(const std::string& aName, long double aValue) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.2Lf", aValue);
  AddStandardStat(aName, std::string(text));
}

void TzbComponentStatistics::AddStandardStat(const std::string& aName, int64_t aValue) {
  AddStandardStat(aName, std::to_string(aValue));
}

namespace {
const TzbUiPageRegistration<TzbComponentStatistics> sStatisticsPage;
}  // namespace
