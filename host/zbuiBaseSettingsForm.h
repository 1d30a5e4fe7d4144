#pragma once
// The pages of the administration window and how one is found for a
// component.
//
// Page per class: every page class registers its class reference in the class
// registry (platform/zbClasses.h) and a creator here when the program starts.
// A component's FindClassRecursive("Settings") or ("Statistics") then names
// the page of its own class or of its nearest ancestor that has one, and
// zbCreateUiPage makes an instance of it.
//
// TzbBaseSettingsForm is the base of every settings page: the component's
// caption and version, the Apply button and the changed flag.
//
//   clean --edit (SetChanged(true))--> changed --Apply / state switch--> clean
//   changed by edits only --every control back to its loaded value--> clean
//
// Loading values (Refresh) never leaves clean: SetChanged is ignored while
// the controls are being loaded.
//
// Pages run on the main thread only and take no locks. The component shown
// must outlive the page, or be taken off it first (SetzbObject(nil)).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/zbllTypes.h"
#include "host/zbuiControls.h"
#include "platform/zbClasses.h"

class TzbComponent;

// What the module panel holds of any page: a form that shows one component.
// A TObject, so that it can be the sender of the events it fires.
class TzbUiPage : public TzbUiForm, public TObject {
  ZB_CLASS(TzbUiPage, TObject)

 public:
  explicit TzbUiPage(std::string aFormClassName) : TzbUiForm(std::move(aFormClassName)) {}

  virtual TzbComponent* zbObject() const noexcept = 0;
  virtual void SetzbObject(TzbComponent* aValue) = 0;
};

using TzbUiPageCreator = std::unique_ptr<TzbUiPage> (*)();

// Registers aClass in the class registry and its creator beside it;
// registering a class again replaces its creator.
void zbRegisterUiPage(const TMetaClass* aClass, TzbUiPageCreator aCreator);
void zbUnregisterUiPage(const TMetaClass* aClass);
// A new page of aClass; nil when aClass has no creator.
std::unique_ptr<TzbUiPage> zbCreateUiPage(const TMetaClass* aClass);
// The page the page-per-class rule finds for aComponent with aSuffix
// ("Settings" or "Statistics"), not yet given its component; nil when there
// is none.
std::unique_ptr<TzbUiPage> zbCreateComponentPage(TzbComponent& aComponent, const std::string& aSuffix);

// For a unit's start: registers T and unregisters it when the program ends.
template <class T>
struct TzbUiPageRegistration {
  TzbUiPageRegistration() {
    zbRegisterUiPage(T::StaticClass(), []() -> std::unique_ptr<TzbUiPage> { return std::make_unique<T>(); });
  }
  ~TzbUiPageRegistration() { zbUnregisterUiPage(T::StaticClass()); }
  TzbUiPageRegistration(const TzbUiPageRegistration&) = delete;
  TzbUiPageRegistration& operator=(const TzbUiPageRegistration&) = delete;
};

class TzbBaseSettingsForm : public TzbUiPage {
  ZB_CLASS(TzbBaseSettingsForm, TzbUiPage)

 public:
  TzbBaseSettingsForm() : TzbBaseSettingsForm("TzbBaseSettingsForm") {}
  ~TzbBaseSettingsForm() override = default;

  TzbComponent* zbObject() const noexcept override { return bsfObject; }
  // Keeps the component and loads the controls from it.
  void SetzbObject(TzbComponent* aValue) override;
  bool Changed() const noexcept { return bsfChanged; }
  // Ignored while the controls are being loaded.
  virtual void SetChanged(bool aValue);
  bool Refreshing() const noexcept { return bsfRefreshing; }
  // Fired after Apply and after a state switch, with the page as sender.
  const TNotifyEvent& OnChanged() const noexcept { return bsfOnChanged; }
  void SetOnChanged(TNotifyEvent aValue) { bsfOnChanged = std::move(aValue); }

  // RefreshControls with SetChanged ignored meanwhile.
  void Refresh();
  // Derived pages write their controls into the component, then call this
  // one: it makes the page clean, reloads it and fires OnChanged. An error of
  // a component's setter leaves the page changed and passes on.
  virtual void Apply();

  // Header, client area with the button bar, footer.
  TzbUiControl plHeader{this, TzbUiControlKind::Panel, "plHeader"};
  TzbUiControl lblCaption{this, TzbUiControlKind::Label, "lblCaption", &plHeader};
  TzbUiControl plClient{this, TzbUiControlKind::Panel, "plClient"};
  TzbUiControl paButton{this, TzbUiControlKind::Panel, "paButton", &plClient};
  TzbUiControl btnApply{this, TzbUiControlKind::Button, "btnApply", &paButton};
  TzbUiControl plBottom{this, TzbUiControlKind::Panel, "plBottom"};
  TzbUiControl lblVersion{this, TzbUiControlKind::Label, "lblVersion", &plBottom};

 protected:
  explicit TzbBaseSettingsForm(std::string aFormClassName);

  virtual std::string GetCaption();
  // Loads the component's values into the controls; derived pages call the
  // inherited one first.
  virtual void RefreshControls();
  virtual void RefreshButtons();
  // For the change events of edit controls: the page is changed while a
  // control holds another value than at the last load, so an edit taken
  // back leaves it unchanged (unless SetChanged(true) said otherwise).
  void ControlChanged();
  // Keeps what every control holds as the values ControlChanged compares
  // with.
  void TakeSnapshot();
  // Makes the page clean.
  void ClearChanged() noexcept {
    bsfChanged = false;
    bsfChangeSet = false;
  }

  // Control conventions shared by the pages.
  //
  // An edit that takes only the characters of aAccepted: text with any other
  // character is dropped and the edit keeps what it held. An accepted edit
  // sets the page changed; with aChangedOnEveryKey a dropped one does too.
  void AcceptOnly(TzbUiControl& aEdit, std::string aAccepted, bool aChangedOnEveryKey = false);
  // The value of a numeric edit paired with an up-down of aMin..aMax: its
  // number held to the range; text that is no number gives aCurrent.
  static int32_t UpDownValue(const TzbUiControl& aEdit, int32_t aMin, int32_t aMax, int32_t aCurrent);
  // Loads aValue as the up-down shows it, held to aMin..aMax.
  static void SetUpDownValue(TzbUiControl& aEdit, int32_t aMin, int32_t aMax, int32_t aValue);
  // A thread-priority drop-down: the seven items "tpIdle" .. "tpTimeCritical".
  void MakePriorityList(TzbUiControl& aComboBox);
  // Chooses the item of aPriority; none for a priority between the items.
  static void ShowPriority(TzbUiControl& aComboBox, TzbThreadPriority aPriority);
  // False when no item is chosen.
  static bool ChosenPriority(const TzbUiControl& aComboBox, TzbThreadPriority& aPriority);

  bool bsfRefreshing = false;
  TzbComponent* bsfObject = nullptr;
  bool bsfChanged = false;
  TNotifyEvent bsfOnChanged;

 private:
  struct TEditFilter {
    TzbUiControl* Edit;
    std::string Accepted;
    bool ChangedOnEveryKey;
    std::string Last;  // what the edit held after its last accepted change
  };
  void FilterEdit(TEditFilter& aFilter);

  std::vector<std::unique_ptr<TEditFilter>> bsfEditFilters;
  // What a control held at the last load or Apply.
  struct TControlValue {
    const TzbUiControl* Control;
    std::string Text;
    bool Checked;
    int32_t ItemIndex;  // a drop-down's choice; -1 for others
    std::vector<std::string> Items;
    std::vector<bool> ItemChecks;
    std::vector<std::vector<std::string>> SubItems;
  };
  static TControlValue ValueOf(const TzbUiControl& aControl);
  std::vector<TControlValue> bsfSnapshot;
  bool bsfChangeSet = false;  // SetChanged(true) since the page was clean
  bool ControlsDiffer() const noexcept;
  void btnApplyClick() { Apply(); }
};
