#include "host/zbuiBaseSettingsForm.h"

#include <map>
#include <mutex>

#include "foundation/zbllComponent.h"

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
}

void TzbBaseSettingsForm::RefreshControls() {
  lblCaption.SetCaption(GetCaption());
  lblVersion.SetCaption("Version: " + (bsfObject ? bsfObject->Version() : std::string()));
}

void TzbBaseSettingsForm::RefreshButtons() { btnApply.SetEnabled(bsfChanged); }

void TzbBaseSettingsForm::Apply() {
  bsfChanged = false;
  Refresh();
  RefreshButtons();
  if (bsfOnChanged) bsfOnChanged(this);
}

namespace {
const TzbUiPageRegistration<TzbBaseSettingsForm> sBaseSettingsPage;
}  // namespace
