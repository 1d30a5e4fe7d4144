#include "host/zbuiWinsockTransportSettings.h"

#include "platform/zbStringList.h"
#include "transport/zbtwWinsockTransport.h"

TzbWinsockTransport* TzbWinsockTransportSettings::WinsockTransport() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbWinsockTransport::StaticClass())
             ? static_cast<TzbWinsockTransport*>(bsfObject)
             : nullptr;
}

void TzbWinsockTransportSettings::RefreshControls() {
  TzbBasePooledTransportSettings::RefreshControls();
  TzbWinsockTransport* transport = WinsockTransport();
  if (!transport) return;
  ShowPriority(cbListenThreadPriority, transport->ListenThreadPriority());
  ShowPriority(cbBroadcastThreadPriority, transport->BroadcastThreadPriority());
  const std::string addresses = zbuiCommaText(transport->ListenAddresses());
  edAddresses.SetText(addresses.empty() ? "*" : addresses);
}

void TzbWinsockTransportSettings::Apply() {
  if (TzbWinsockTransport* transport = WinsockTransport()) {
    TzbThreadPriority priority = 0;
    if (ChosenPriority(cbListenThreadPriority, priority)) transport->SetListenThreadPriority(priority);
    if (ChosenPriority(cbBroadcastThreadPriority, priority)) transport->SetBroadcastThreadPriority(priority);
    TStringList addresses;
    zbuiSetCommaText(addresses, edAddresses.Text());
    transport->SetListenAddresses(addresses);
  }
  TzbBasePooledTransportSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbWinsockTransportSettings> sWinsockTransportPage;
}  // namespace
