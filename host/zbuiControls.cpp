#include "host/zbuiControls.h"

TzbUiControl::TzbUiControl(TzbUiForm* aForm, TzbUiControlKind aKind, std::string aName,
                           TzbUiControl* aParentPanel)
    : fForm(aForm), fKind(aKind), fName(std::move(aName)), fParentPanel(aParentPanel) {
  if (fForm) fForm->fControls.push_back(this);
}

bool TzbUiControl::IsEnabled() const noexcept {
  for (const TzbUiControl* control = this; control; control = control->fParentPanel)
    if (!control->fEnabled) return false;
  return !fForm || fForm->Enabled();
}

bool TzbUiControl::IsVisible() const noexcept {
  for (const TzbUiControl* control = this; control; control = control->fParentPanel)
    if (!control->fVisible) return false;
  return true;
}

std::string TzbUiControl::DisplayText() const {
  return fMasked ? std::string(fText.size(), '*') : fText;
}

void TzbUiControl::ClearItems() {
  fItems.clear();
  fItemChecks.clear();
  fSubItems.clear();
  fItemIndex = -1;
}

void TzbUiControl::AddItem(std::string aText, bool aChecked, std::vector<std::string> aCells) {
  fItems.push_back(std::move(aText));
  fItemChecks.push_back(aChecked);
  fSubItems.push_back(std::move(aCells));
}

std::string TzbUiControl::SelectedText() const {
  if (fItemIndex < 0 || static_cast<size_t>(fItemIndex) >= fItems.size()) return {};
  return fItems[static_cast<size_t>(fItemIndex)];
}

bool TzbUiControl::Click() {
  if (!Reachable()) return false;
  if (fKind == TzbUiControlKind::CheckBox) fChecked = !fChecked;
  if (OnClick) OnClick();
  return true;
}

bool TzbUiControl::EditText(std::string aValue) {
  if (!Reachable()) return false;
  fText = std::move(aValue);
  if (OnChange) OnChange();
  return true;
}

bool TzbUiControl::ToggleCheck() {
  if (!Reachable()) return false;
  fChecked = !fChecked;
  if (OnClick) OnClick();
  return true;
}

bool TzbUiControl::ToggleItemCheck(int32_t aIndex) {
  if (!Reachable() || aIndex < 0 || static_cast<size_t>(aIndex) >= fItemChecks.size()) return false;
  fItemChecks[static_cast<size_t>(aIndex)] = !fItemChecks[static_cast<size_t>(aIndex)];
  fItemIndex = aIndex;
  if (OnClick) OnClick();
  return true;
}

bool TzbUiControl::Select(int32_t aIndex) {
  if (!Reachable() || aIndex < -1 || (aIndex >= 0 && static_cast<size_t>(aIndex) >= fItems.size()))
    return false;
  fItemIndex = aIndex;
  if (fKind == TzbUiControlKind::ComboBox) fText = SelectedText();
  if (OnChange) OnChange();
  return true;
}

TzbUiControl* TzbUiForm::FindControl(const std::string& aName) const {
  for (TzbUiControl* control : fControls)
    if (control->Name() == aName) return control;
  return nullptr;
}
