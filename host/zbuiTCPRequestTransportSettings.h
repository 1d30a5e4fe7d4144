#pragma once
// The settings page of the TCP request transport (the external connector):
// its local port, the remote server and further connector settings, and the
// error of its last activation. It answers no broadcasts: that switch is
// hidden.

#include "host/zbuiBaseTransportSettings.h"

class TzbptTCPRequestTransport;

class TzbptTCPRequestTransportSettings : public TzbBaseTransportSettings {
  ZB_CLASS(TzbptTCPRequestTransportSettings, TzbBaseTransportSettings)

 public:
  TzbptTCPRequestTransportSettings();

  TzbptTCPRequestTransport* RequestTransport() const noexcept;
  void Apply() override;

  // Port edits take backspace and digits, 1024..32767.
  TzbUiControl edLocalPort{this, TzbUiControlKind::Edit, "edLocalPort", &plGeneral};
  TzbUiControl edServerPort{this, TzbUiControlKind::Edit, "edServerPort", &plGeneral};
  TzbUiControl edServerName{this, TzbUiControlKind::Edit, "edServerName", &plGeneral};
  TzbUiControl edOtherSettings{this, TzbUiControlKind::Edit, "edOtherSettings", &plGeneral};
  // The transport's Error, updated after each click on the state switches.
  TzbUiControl lblError{this, TzbUiControlKind::Label, "lblError", &plSettings};

 protected:
  void RefreshControls() override;
  void clStatesClickCheck() override;
};
