/*
 * Drives a state component from two switches and shows its state, locking the settings panel
 * unless the component is inactive or stopped. SetzbObject puts the page's own handlers on the
 * component, so a state change from elsewhere refreshes the page as well. A click goes through
 * clStatesClickCheck, which compares the checks with the component and runs the action of a switch
 * that differs. RestoreHandlers must run before the page takes another object or goes away,
 * because the handlers it installed capture the page.
 */
#include "host/zbuiStateComponentSettings.h"

#include <exception>

#include "foundation/zbllStateComponent.h"
#include "host/zbuiDialogService.h"

namespace {

constexpr const char* kApplyBeforeActivating =
    "You have changed some settings. Activating the module without applying them, will cancel the "
    "changes. Do you want to apply them now?";

}  // namespace

TzbStateComponentSettings::TzbStateComponentSettings(std::string aFormClassName)
    : TzbBaseSettingsForm(std::move(aFormClassName)) {
  // Row 0 is Active and row 1 is Logging; RefreshControls and clStatesClickCheck use these
  // numbers.
  clStates.AddItem("Active");
  clStates.AddItem("Logging");
  clStates.OnClick = [this] { clStatesClickCheck(); };
  lblCurrentStateCaption.SetCaption("Current state: ");
  lblReadOnly.SetCaption("  Component currently active. Please stop it to change settings.");
}

TzbStateComponentSettings::~TzbStateComponentSettings() { RestoreHandlers(); }

TzbStateComponent* TzbStateComponentSettings::StateComponent() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbStateComponent::StaticClass())
             ? static_cast<TzbStateComponent*>(bsfObject)
             : nullptr;
}

void TzbStateComponentSettings::RestoreHandlers() noexcept {
  // The lifetime monitor is asked before StateComponent, which calls into the object and would
  // touch freed memory if the component were gone. With no monitor held nothing is restored, so a
  // second call does no harm.
  const bool alive = fComponentLifetime && fComponentLifetime->IsAlive();
  fComponentLifetime = nullptr;
  if (TzbStateComponent* component = alive ? StateComponent() : nullptr) {
    component->SetOnStateChanged(std::move(OldStateChanged));
    component->SetOnStateTransChanged(std::move(OldStateTransChanged));
  }
  OldStateChanged = nullptr;
  OldStateTransChanged = nullptr;
}

void TzbStateComponentSettings::SetzbObject(TzbComponent* aValue) {
  // Must come before the base call, while the page still points to the old component. It also
  // matters when the same component is set again: otherwise the page would save its own handler as
  // the old one, and the handler would call itself without end.
  RestoreHandlers();
  TzbBaseSettingsForm::SetzbObject(aValue);
  if (TzbStateComponent* component = StateComponent()) {
    fComponentLifetime = component->GetLifetimeMontior();
    OldStateChanged = component->OnStateChanged();
    OldStateTransChanged = component->OnStateTransChanged();
    component->SetOnStateChanged([this](TObject* aSender) { OnStateChanged(aSender); });
    component->SetOnStateTransChanged([this](TObject* aSender) { OnTransitionChanged(aSender); });
  }
}

void TzbStateComponentSettings::OnStateChanged(TObject*) {
  Refresh();
  if (OldStateChanged) OldStateChanged(this);
}

void TzbStateComponentSettings::OnTransitionChanged(TObject*) {
  Refresh();
  if (OldStateTransChanged) OldStateTransChanged(this);
}

void TzbStateComponentSettings::RefreshControls() {
  TzbBaseSettingsForm::RefreshControls();
  TzbStateComponent* component = StateComponent();
  // A component without states (a stand-in of one that has them) gets no
  // switches that could do nothing.
  for (TzbUiControl* control : {&clStates, &lblCurrentStateCaption, &lblCurrentState})
    control->SetVisible(component != nullptr);
  if (!component) return;
  const TzbState state = component->State();
  clStates.ItemChecks()[0] = component->Active();
  clStates.ItemChecks()[1] = component->GetEventLogEnabled();
  // Any state but these two locks the panel, and the read-only notice is shown exactly when it is
  // locked.
  plSettings.SetEnabled(state == zbsInactive || state == zbsStopped);
  lblReadOnly.SetVisible(!plSettings.Enabled());
  const TzbStateTransition transition = component->StateTransition();
  // A transition under way takes precedence over the state; the state's name is shown once the
  // transition is zbstNone.
  lblCurrentState.SetCaption(transition != zbstNone ? zbStateTransitionNames[transition] : zbStateNames[state]);
}

void TzbStateComponentSettings::clStatesClickCheck() {
  TzbStateComponent* component = StateComponent();
  if (!component) return;
  // Comparing with the component makes a repeated call harmless: if the check and the click both
  // arrive, the second finds no difference and just fires bsfOnChanged.
  if (clStates.ItemChecks()[0] != component->Active()) acStateComponentActivateExecute();
  if (clStates.ItemChecks()[1] != component->GetEventLogEnabled()) acStateComponentLogEnabledExecute();
  if (bsfOnChanged) bsfOnChanged(this);
}

void TzbStateComponentSettings::acStateComponentActivateExecute() {
  TzbStateComponent* component = StateComponent();
  // Does nothing during a refresh, when the page is loading its checks from the component and not
  // taking an order from the user.
  if (bsfRefreshing || !component) return;
  if (Changed() && zbDialogService().MessageDialog(kApplyBeforeActivating, mtConfirmation, mbYes | mbNo) == 0)
    Apply();
  // The edits are settled before the switch, applied or given up, because SetActive can fire the
  // state-changed handler and so refresh the page in the middle of this method.
  ClearChanged();
  TakeSnapshot();
  RefreshButtons();
  // Reloading drops the edits not applied; the state-changed events reload
  // too, but a switch that changes nothing fires none.
  try {
    component->SetActive(!component->Active());
  } catch (...) {
    // Sets the Active check back to what the component reports after the failed switch, then lets
    // the caller handle the error.
    Refresh();
    throw;
  }
  Refresh();
}

void TzbStateComponentSettings::acStateComponentLogEnabledExecute() {
  TzbStateComponent* component = StateComponent();
  if (bsfRefreshing || !component) return;
  try {
    component->SetEventLogEnabled(!component->GetEventLogEnabled());
  } catch (const std::exception& e) {
    zbDialogService().MessageDialog(e.what(), mtError, mbOK);
  }
  // Reached after a failure as well, so the Logging check shows what the component really has.
  Refresh();
}

namespace {
const TzbUiPageRegistration<TzbStateComponentSettings> sStateComponentPage;
}  // namespace
