/*
 * Edits the ports, the server name and the further settings of a TCP request transport.
 * RefreshControls loads them from the transport and Apply stores them there, each through
 * RequestTransport, which gives null for any other object. The state switches come from the base
 * class; a click on them also updates the error label.
 */
#include "host/zbuiTCPRequestTransportSettings.h"

#include "transport/zbptTCPRequestTransport.h"

namespace {

// Both port edits share these limits, and loading and storing must use the same pair.
constexpr int32_t kPortMin = 1024, kPortMax = 32767;

}  // namespace

TzbptTCPRequestTransportSettings::TzbptTCPRequestTransportSettings()
    : TzbBaseTransportSettings("TzbptTCPRequestTransportSettings") {
  clRespondToBroadcasts.SetVisible(false);
  edLocalPort.SetCaption("Local Port: ");
  edServerPort.SetCaption("Server Port: ");
  edServerName.SetCaption("Server Name: ");
  edOtherSettings.SetCaption("Other Settings:");
  // The filter keeps out signs and letters but not numbers outside the range, so the limits are
  // passed again in Apply.
  AcceptOnly(edLocalPort, "0123456789");
  AcceptOnly(edServerPort, "0123456789");
  edServerName.OnChange = [this] { ControlChanged(); };
  edOtherSettings.OnChange = [this] { ControlChanged(); };
}

TzbptTCPRequestTransport* TzbptTCPRequestTransportSettings::RequestTransport() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbptTCPRequestTransport::StaticClass())
             ? static_cast<TzbptTCPRequestTransport*>(bsfObject)
             : nullptr;
}

void TzbptTCPRequestTransportSettings::RefreshControls() {
  TzbBaseTransportSettings::RefreshControls();
  TzbptTCPRequestTransport* transport = RequestTransport();
  if (!transport) return;
  SetUpDownValue(edLocalPort, kPortMin, kPortMax, transport->Port());
  SetUpDownValue(edServerPort, kPortMin, kPortMax, transport->RemoteServerPort());
  edServerName.SetText(transport->RemoteServerName());
  edOtherSettings.SetText(transport->AdditionalSettings());
}

void TzbptTCPRequestTransportSettings::clStatesClickCheck() {
  // The base call runs the switch, so it must come first for Error to tell the outcome of this
  // click.
  TzbBaseTransportSettings::clStatesClickCheck();
  if (TzbptTCPRequestTransport* transport = RequestTransport()) lblError.SetCaption(transport->Error());
}

void TzbptTCPRequestTransportSettings::Apply() {
  if (TzbptTCPRequestTransport* transport = RequestTransport()) {
    transport->SetPort(UpDownValue(edLocalPort, kPortMin, kPortMax, transport->Port()));
    transport->SetRemoteServerPort(UpDownValue(edServerPort, kPortMin, kPortMax, transport->RemoteServerPort()));
    transport->SetRemoteServerName(edServerName.Text());
    transport->SetAdditionalSettings(edOtherSettings.Text());
  }
  // The transport holds the new values before the base class finishes the apply.
  TzbBaseTransportSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbptTCPRequestTransportSettings> sTCPRequestTransportPage;
}  // namespace
