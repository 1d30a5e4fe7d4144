#include "host/zbuiBaseSettingsForm.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

#include "foundation/zbllComponent.h"
#include "foundation/zbllThread.h"

namespace {

struct TPageCreators {
  std::mutex Lock;
  std::map<const TMetaClass*, TzbUiPageCreator> Creators;  // guarded by Lock
};

TPageCreators& PageCreators() {
  static TPageCreators creators;
  return creators;
}

}  // namespace

void zbRegisterUiPage(const TMetaClass* aClass, TzbUiPageCreator aCreator) {
  if (!aClass || !aCreator) return;
  RegisterClass(aClass);
  TPageCreators& p = PageCreators();
  std::lock_guard guard(p.Lock);
  p.Creators[aClass] = aCreator;
}

void zbUnregisterUiPage(const TMetaClass* aClass) {
  if (!aClass) return;
  {
    TPageCreators& p = PageCreators();
    std::lock_guard guard(p.Lock);
    p.Creators.erase(aClass);
  }
  UnRegisterClass(aClass);
}

std::unique_ptr<TzbUiPage> zbCreateUiPage(const TMetaClass* aClass) {
  TzbUiPageCreator creator = nullptr;
  {
    TPageCreators& p = PageCreators();
    std::lock_guard guard(p.Lock);
    const auto at = p.Creators.find(aClass);
    if (at != p.Creators.end()) creator = at->second;
  }
  return creator ? creator() : nullptr;
}

std::unique_ptr<TzbUiPage> zbCreateComponentPage(TzbComponent& aComponent, const std::string& aSuffix) {
  return zbCreateUiPage(aComponent.FindClassRecursive(aSuffix));
}

// --- TzbBaseSettingsForm ---------------------------------------------------------

TzbBaseSettingsForm::TzbBaseSettingsForm(std::string aFormClassName) : TzbUiPage(std::move(aFormClassName)) {
  btnApply.SetCaption("A&pply");
  btnApply.SetEnabled(false);
  btnApply.OnClick = [this] { btnApplyClick(); };
}

void TzbBaseSettingsForm::SetzbObject(TzbComponent* aValue) {
  bsfObject = aValue;
  Refresh();
}

void TzbBaseSettingsForm::SetChanged(bool aValue) {
  if (bsfRefreshing) return;
  bsfChanged = aValue;
  bsfChangeSet = aValue;
  RefreshButtons();
}

std::string TzbBaseSettingsForm::GetCaption() { return bsfObject ? bsfObject->DisplayName() : std::string(); }

void TzbBaseSettingsForm::Refresh() {
  bsfRefreshing = true;
  try {
    RefreshControls();
  } catch (...) {
    bsfRefreshing = false;
    throw;
  }
  bsfRefreshing = false;
  for (const auto& filter : bsfEditFilters) filter->Last = filter->Edit->Text();
  TakeSnapshot();
}

TzbBaseSettingsForm::TControlValue TzbBaseSettingsForm::ValueOf(const TzbUiControl& aControl) {
  const bool choice = aControl.Kind() == TzbUiControlKind::ComboBox;
  return TControlValue{&aControl,        aControl.Text(),       aControl.Checked(), choice ? aControl.ItemIndex() : -1,
                       aControl.Items(), aControl.ItemChecks(), aControl.SubItems()};
}

void TzbBaseSettingsForm::TakeSnapshot() {
  bsfSnapshot.clear();
  for (const TzbUiControl* control : Controls()) bsfSnapshot.push_back(ValueOf(*control));
}

bool TzbBaseSettingsForm::ControlsDiffer() const noexcept {
  if (bsfSnapshot.size() != Controls().size()) return true;
  for (size_t i = 0; i < bsfSnapshot.size(); ++i) {
    const TControlValue& was = bsfSnapshot[i];
    const TzbUiControl& control = *Controls()[i];
    const bool choice = control.Kind() == TzbUiControlKind::ComboBox;
    if (was.Control != &control || was.Text != control.Text() || was.Checked != control.Checked() ||
        was.ItemIndex != (choice ? control.ItemIndex() : -1) || was.Items != control.Items() ||
        was.ItemChecks != control.ItemChecks() || was.SubItems != control.SubItems())
      return true;
  }
  return false;
}

void TzbBaseSettingsForm::ControlChanged() {
  if (bsfRefreshing) return;
  bsfChanged = bsfChangeSet || ControlsDiffer();
  RefreshButtons();
}

void TzbBaseSettingsForm::RefreshControls() {
  lblCaption.SetCaption(GetCaption());
  lblVersion.SetCaption("Version: " + (bsfObject ? bsfObject->Version() : std::string()));
}

void TzbBaseSettingsForm::RefreshButtons() { btnApply.SetEnabled(bsfChanged); }

void TzbBaseSettingsForm::Apply() {
  ClearChanged();
  Refresh();
  RefreshButtons();
  if (bsfOnChanged) bsfOnChanged(this);
}

// --- Control conventions ----------------------------------------------------------

namespace {

struct TPriorityItem {
  const char* Name;
  TzbThreadPriority Priority;
};
constexpr TPriorityItem kPriorityItems[] = {
    {"tpIdle", zbThreadPriorityIdle},         {"tpLowest", zbThreadPriorityLowest},
    {"tpLower", zbThreadPriorityBelowNormal}, {"tpNormal", zbThreadPriorityNormal},
    {"tpHigher", zbThreadPriorityAboveNormal}, {"tpHighest", zbThreadPriorityHighest},
    {"tpTimeCritical", zbThreadPriorityTimeCritical},
};

}  // namespace

void TzbBaseSettingsForm::AcceptOnly(TzbUiControl& aEdit, std::string aAccepted, bool aChangedOnEveryKey) {
  bsfEditFilters.push_back(
      std::make_unique<TEditFilter>(TEditFilter{&aEdit, std::move(aAccepted), aChangedOnEveryKey, aEdit.Text()}));
  TEditFilter* filter = bsfEditFilters.back().get();
  aEdit.OnChange = [this, filter] { FilterEdit(*filter); };
}

void TzbBaseSettingsForm::FilterEdit(TEditFilter& aFilter) {
  const std::string& text = aFilter.Edit->Text();
  const bool accepted = text.find_first_not_of(aFilter.Accepted) == std::string::npos;
  if (accepted)
    aFilter.Last = text;
  else
    aFilter.Edit->SetText(aFilter.Last);
  if (aFilter.ChangedOnEveryKey)
    SetChanged(true);
  else if (accepted)
    ControlChanged();
}

int32_t TzbBaseSettingsForm::UpDownValue(const TzbUiControl& aEdit, int32_t aMin, int32_t aMax,
                                         int32_t aCurrent) {
  const std::string& text = aEdit.Text();
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) return aCurrent;
  // Out of range of int64 as well: the nearer bound.
  if (error == std::errc::result_out_of_range) return text.front() == '-' ? aMin : aMax;
  return static_cast<int32_t>(std::clamp<int64_t>(value, aMin, aMax));
}

void TzbBaseSettingsForm::SetUpDownValue(TzbUiControl& aEdit, int32_t aMin, int32_t aMax, int32_t aValue) {
  aEdit.SetText(std::to_string(std::clamp(aValue, aMin, aMax)));
}

void TzbBaseSettingsForm::MakePriorityList(TzbUiControl& aComboBox) {
  aComboBox.ClearItems();
  for (const TPriorityItem& item : kPriorityItems) aComboBox.AddItem(item.Name);
  aComboBox.OnChange = [this] { ControlChanged(); };
}

void TzbBaseSettingsForm::ShowPriority(TzbUiControl& aComboBox, TzbThreadPriority aPriority) {
  aComboBox.SetItemIndex(-1);
  for (size_t i = 0; i < std::size(kPriorityItems); ++i)
    if (kPriorityItems[i].Priority == aPriority) aComboBox.SetItemIndex(static_cast<int32_t>(i));
  aComboBox.SetText(aComboBox.SelectedText());
}

bool TzbBaseSettingsForm::ChosenPriority(const TzbUiControl& aComboBox, TzbThreadPriority& aPriority) {
  const int32_t index = aComboBox.ItemIndex();
  if (index < 0 || static_cast<size_t>(index) >= std::size(kPriorityItems)) return false;
  aPriority = kPriorityItems[index].Priority;
  return true;
}

namespace {
const TzbUiPageRegistration<TzbBaseSettingsForm> sBaseSettingsPage;
}  // namespace
