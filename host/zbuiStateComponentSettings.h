#pragma once
// The settings page of every state component without a page of its own, and
// the base of the pages of those that have one: the "Active" and "Logging"
// switches, the current state, and the lock of the settings panel while the
// component runs (Started or Unsupported).
//
// While it shows a component the page holds the component's state-changed
// and transition-changed handlers: its own refresh the page and then call
// the ones it found, which it gives back when it lets the component go.

#include "foundation/zbllComponent.h"
#include "host/zbuiBaseSettingsForm.h"

class TzbStateComponent;

class TzbStateComponentSettings : public TzbBaseSettingsForm {
  ZB_CLASS(TzbStateComponentSettings, TzbBaseSettingsForm)

 public:
  TzbStateComponentSettings() : TzbStateComponentSettings("TzbStateComponentSettings") {}
  ~TzbStateComponentSettings() override;

  void SetzbObject(TzbComponent* aValue) override;
  // zbObject as a state component; nil when it is none.
  TzbStateComponent* StateComponent() const noexcept;

  // The actions of the two switches. Activating with unapplied edits asks
  // whether to apply them first; No discards them. An error of the switch
  // passes on to the caller.
  void acStateComponentActivateExecute();
  // An error is shown in an error box.
  void acStateComponentLogEnabledExecute();

  TzbUiControl clStates{this, TzbUiControlKind::CheckList, "clStates", &plHeader};
  TzbUiControl lblCurrentStateCaption{this, TzbUiControlKind::Label, "lblCurrentStateCaption", &plBottom};
  TzbUiControl lblCurrentState{this, TzbUiControlKind::Label, "lblCurrentState", &plBottom};
  TzbUiControl lblReadOnly{this, TzbUiControlKind::Label, "lblReadOnly", &paButton};
  // Holds the component-specific controls of derived pages.
  TzbUiControl plSettings{this, TzbUiControlKind::Panel, "plSettings", &plClient};

 protected:
  explicit TzbStateComponentSettings(std::string aFormClassName);

  void RefreshControls() override;
  // The component's state changed or its transition did.
  void OnStateChanged(TObject* aSender);
  void OnTransitionChanged(TObject* aSender);

  // Both the check and the click of clStates: runs the switch whose check
  // differs from the component, then fires OnChanged.
  virtual void clStatesClickCheck();

  TNotifyEvent OldStateChanged;
  TNotifyEvent OldStateTransChanged;

 private:
  // Whether the component shown still lives: a page freed after its
  // component (the window closing after the server) has nothing to give
  // back.
  TzbIntf<IzbLifetimeMonitorRef> fComponentLifetime;
  // Gives the shown component back the handlers the page found on it.
  void RestoreHandlers() noexcept;
};
