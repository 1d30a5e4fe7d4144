#pragma once
// The settings page of every transport without a page of its own: whether
// it answers broadcasts, and the addresses it is bound to.

#include <string>

#include "host/zbuiStateComponentSettings.h"

class TStringList;
class TzbBaseTransport;

// A list as comma text: items joined with ",", an item holding a blank, a
// comma or a quote written in double quotes (quotes doubled).
std::string zbuiCommaText(const TStringList& aList);
// The reverse: items end at a comma or a blank outside quotes; empty items
// between separators are dropped.
void zbuiSetCommaText(TStringList& aList, const std::string& aText);

class TzbBaseTransportSettings : public TzbStateComponentSettings {
  ZB_CLASS(TzbBaseTransportSettings, TzbStateComponentSettings)

 public:
  TzbBaseTransportSettings() : TzbBaseTransportSettings("TzbBaseTransportSettings") {}

  TzbBaseTransport* Transport() const noexcept;
  void Apply() override;

  TzbUiControl plGeneral{this, TzbUiControlKind::Panel, "plGeneral", &plSettings};
  // One item: "Respond to broadcasts?".
  TzbUiControl clRespondToBroadcasts{this, TzbUiControlKind::CheckList, "clRespondToBroadcasts", &plGeneral};
  TzbUiControl plServerAddresses{this, TzbUiControlKind::Panel, "plServerAddresses", &plSettings};
  // The bound addresses as comma text; shown only when there are any.
  TzbUiControl lblServerAddresses{this, TzbUiControlKind::Label, "lblServerAddresses", &plServerAddresses};

 protected:
  explicit TzbBaseTransportSettings(std::string aFormClassName);
  void RefreshControls() override;
};
