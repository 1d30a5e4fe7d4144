#pragma once
// The settings page of the enciphered tunnel: its key phrase, typed twice.
// The key is never shown: both edits hold ten asterisks after every load,
// and a key phrase left at those asterisks keeps the configured key (so a
// key of exactly ten asterisks cannot be set here).

#include "host/zbuiBaseTransportSettings.h"

class TzbBlowfishRC4SecuredTransport;

inline constexpr const char* zbuiKeyPlaceholder = "**********";

class TzbBlowfishRC4SecuredTransportSettings : public TzbBaseTransportSettings {
  ZB_CLASS(TzbBlowfishRC4SecuredTransportSettings, TzbBaseTransportSettings)

 public:
  TzbBlowfishRC4SecuredTransportSettings();

  TzbBlowfishRC4SecuredTransport* SecuredTransport() const noexcept;
  // Two differing key fields: an error box, and nothing at all is applied
  // (the page stays changed). Otherwise the key, then the transport base
  // page's settings.
  void Apply() override;

  TzbUiControl plSecurity{this, TzbUiControlKind::Panel, "plSecurity", &plSettings};
  TzbUiControl edKeyPhrase{this, TzbUiControlKind::Edit, "edKeyPhrase", &plSecurity};
  TzbUiControl edConfirm{this, TzbUiControlKind::Edit, "edConfirm", &plSecurity};

 protected:
  void RefreshControls() override;
};
