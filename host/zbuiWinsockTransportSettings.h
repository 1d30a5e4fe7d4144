#pragma once
// The settings page of the TCP transport: the listen and broadcast thread
// priorities and the listen addresses, then the pooled transport's page.

#include "host/zbuiBasePooledTransportSettings.h"

class TzbWinsockTransport;

class TzbWinsockTransportSettings : public TzbBasePooledTransportSettings {
  ZB_CLASS(TzbWinsockTransportSettings, TzbBasePooledTransportSettings)

 public:
  TzbWinsockTransportSettings() : TzbBasePooledTransportSettings("TzbWinsockTransportSettings") {
    cbListenThreadPriority.SetCaption("Listen Thread Priority");
    cbBroadcastThreadPriority.SetCaption("Broadcast Thread Priority");
    edAddresses.SetCaption("Addresses: ");
    MakePriorityList(cbListenThreadPriority);
    MakePriorityList(cbBroadcastThreadPriority);
    edAddresses.OnChange = [this] { ControlChanged(); };
  }

  TzbWinsockTransport* WinsockTransport() const noexcept;
  void Apply() override;

  TzbUiControl cbListenThreadPriority{this, TzbUiControlKind::ComboBox, "cbListenThreadPriority", &plThreads};
  TzbUiControl cbBroadcastThreadPriority{this, TzbUiControlKind::ComboBox, "cbBroadcastThreadPriority",
                                         &plThreads};
  // The listen addresses as comma text; "*" for an empty list.
  TzbUiControl edAddresses{this, TzbUiControlKind::Edit, "edAddresses", &plGeneral};

 protected:
  void RefreshControls() override;
};
