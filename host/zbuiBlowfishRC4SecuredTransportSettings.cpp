#include "host/zbuiBlowfishRC4SecuredTransportSettings.h"

#include "host/zbuiDialogService.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"

TzbBlowfishRC4SecuredTransportSettings::TzbBlowfishRC4SecuredTransportSettings()
    : TzbBaseTransportSettings("TzbBlowfishRC4SecuredTransportSettings") {
  plSecurity.SetCaption("Security");
  edKeyPhrase.SetCaption("Key phrase");
  edConfirm.SetCaption("Confirm");
  for (TzbUiControl* edit : {&edKeyPhrase, &edConfirm}) {
    edit->SetMasked(true);
    edit->OnChange = [this] { ControlChanged(); };
  }
}

TzbBlowfishRC4SecuredTransport* TzbBlowfishRC4SecuredTransportSettings::SecuredTransport() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbBlowfishRC4SecuredTransport::StaticClass())
             ? static_cast<TzbBlowfishRC4SecuredTransport*>(bsfObject)
             : nullptr;
}

void TzbBlowfishRC4SecuredTransportSettings::RefreshControls() {
  TzbBaseTransportSettings::RefreshControls();
  edKeyPhrase.SetText(zbuiKeyPlaceholder);
  edConfirm.SetText(zbuiKeyPlaceholder);
}

void TzbBlowfishRC4SecuredTransportSettings::Apply() {
  if (edKeyPhrase.Text() != edConfirm.Text()) {
    zbDialogService().MessageDialog("Key confirmation not valid. Key will not be applied.", mtError, mbOK);
    return;
  }
  if (TzbBlowfishRC4SecuredTransport* transport = SecuredTransport())
    if (edKeyPhrase.Text() != zbuiKeyPlaceholder) transport->SetKey(edKeyPhrase.Text());
  TzbBaseTransportSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbBlowfishRC4SecuredTransportSettings> sSecuredTransportPage;
}  // namespace
