#pragma once
// The settings page of the pooled transports (named-pipe and shared-memory
// ones included): port, compression limit, the threads of the pool and the
// limits on connections before a logon.

#include "host/zbuiBaseTransportSettings.h"

class TzbBasePooledTransport;

class TzbBasePooledTransportSettings : public TzbBaseTransportSettings {
  ZB_CLASS(TzbBasePooledTransportSettings, TzbBaseTransportSettings)

 public:
  TzbBasePooledTransportSettings() : TzbBasePooledTransportSettings("TzbBasePooledTransportSettings") {}

  TzbBasePooledTransport* PooledTransport() const noexcept;
  // Port, compression limit, IOCP threads, watchdog, server thread priority,
  // the limits before a logon, then the transport base page's settings. A port the transport refuses
  // (it is not Inactive) ends Apply there.
  void Apply() override;

  // Edits take backspace and digits; each is held to its up-down's range.
  TzbUiControl edPort{this, TzbUiControlKind::Edit, "edPort", &plGeneral};  // 1024..65535
  TzbUiControl edCompressLimit{this, TzbUiControlKind::Edit, "edCompressLimit", &plGeneral};  // 1..32767
  TzbUiControl lblCompressLimitUnit{this, TzbUiControlKind::Label, "lblCompressLimitUnit", &plGeneral};
  TzbUiControl plThreads{this, TzbUiControlKind::Panel, "plThreads", &plSettings};
  TzbUiControl edConcurrentIOCPThreads{this, TzbUiControlKind::Edit, "edConcurrentIOCPThreads", &plThreads};  // 0..255
  // 0..30000, step 100.
  TzbUiControl edWatchdogInterval{this, TzbUiControlKind::Edit, "edWatchdogInterval", &plThreads};
  TzbUiControl cbServerThreadPriority{this, TzbUiControlKind::ComboBox, "cbServerThreadPriority", &plThreads};
  TzbUiControl plLogon{this, TzbUiControlKind::Panel, "plLogon", &plSettings};
  // Bytes, 32..67108864.
  TzbUiControl edMaxLogonMessageSize{this, TzbUiControlKind::Edit, "edMaxLogonMessageSize", &plLogon};
  // Milliseconds, 0 (none)..3600000.
  TzbUiControl edLogonTimeout{this, TzbUiControlKind::Edit, "edLogonTimeout", &plLogon};
  // 0 (none)..1000000.
  TzbUiControl edMaxConnections{this, TzbUiControlKind::Edit, "edMaxConnections", &plLogon};

 protected:
  explicit TzbBasePooledTransportSettings(std::string aFormClassName);
  void RefreshControls() override;
};
