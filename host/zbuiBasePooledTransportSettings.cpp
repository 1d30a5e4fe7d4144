#include "host/zbuiBasePooledTransportSettings.h"

#include <algorithm>

#include "transport/zbptBasePooledTransport.h"

namespace {

constexpr const char* kDigits = "0123456789";
constexpr int32_t kPortMin = 1024, kPortMax = 65535;
constexpr int32_t kCompressLimitMin = 1, kCompressLimitMax = 32767;
constexpr int32_t kIOCPThreadsMin = 0, kIOCPThreadsMax = 255;
constexpr int32_t kWatchdogMin = 0, kWatchdogMax = 30000;
constexpr int32_t kLogonMessageMin = 32, kLogonMessageMax = 64 << 20;
constexpr int32_t kLogonTimeoutMin = 0, kLogonTimeoutMax = 3600000;
constexpr int32_t kConnectionsMin = 0, kConnectionsMax = 1000000;

int32_t Held(uint32_t aValue, int32_t aMax) { return static_cast<int32_t>(std::min<uint32_t>(aValue, aMax)); }

}  // namespace

TzbBasePooledTransportSettings::TzbBasePooledTransportSettings(std::string aFormClassName)
    : TzbBaseTransportSettings(std::move(aFormClassName)) {
  edPort.SetCaption("Port: ");
  edCompressLimit.SetCaption("Compress Limit: ");
  lblCompressLimitUnit.SetCaption("Bytes");
  plThreads.SetCaption("Threads");
  edConcurrentIOCPThreads.SetCaption("Concurrent IOCP Threads");
  edWatchdogInterval.SetCaption("Watchdog Interval");
  cbServerThreadPriority.SetCaption("Server Thread Priority");
  plLogon.SetCaption("Before Logon");
  edMaxLogonMessageSize.SetCaption("Max Message Size (Bytes)");
  edLogonTimeout.SetCaption("Logon Timeout (ms)");
  edMaxConnections.SetCaption("Max Connections");
  for (TzbUiControl* edit : {&edPort, &edCompressLimit, &edConcurrentIOCPThreads, &edWatchdogInterval,
                             &edMaxLogonMessageSize, &edLogonTimeout, &edMaxConnections})
    AcceptOnly(*edit, kDigits);
  MakePriorityList(cbServerThreadPriority);
}

TzbBasePooledTransport* TzbBasePooledTransportSettings::PooledTransport() const noexcept {
  return bsfObject && bsfObject->InheritsFrom(TzbBasePooledTransport::StaticClass())
             ? static_cast<TzbBasePooledTransport*>(bsfObject)
             : nullptr;
}

void TzbBasePooledTransportSettings::RefreshControls() {
  TzbBaseTransportSettings::RefreshControls();
  TzbBasePooledTransport* transport = PooledTransport();
  if (!transport) return;
  SetUpDownValue(edPort, kPortMin, kPortMax, transport->Port());
  SetUpDownValue(edCompressLimit, kCompressLimitMin, kCompressLimitMax,
                 static_cast<int32_t>(std::min<uint32_t>(transport->CompressLimit(), kCompressLimitMax)));
  SetUpDownValue(edConcurrentIOCPThreads, kIOCPThreadsMin, kIOCPThreadsMax, transport->ConcurrentIOCPThreads());
  SetUpDownValue(edWatchdogInterval, kWatchdogMin, kWatchdogMax,
                 static_cast<int32_t>(std::min<uint32_t>(transport->WatchdogInterval(), kWatchdogMax)));
  ShowPriority(cbServerThreadPriority, transport->ServerThreadPriority());
  SetUpDownValue(edMaxLogonMessageSize, kLogonMessageMin, kLogonMessageMax,
                 Held(transport->MaxLogonMessageSize(), kLogonMessageMax));
  SetUpDownValue(edLogonTimeout, kLogonTimeoutMin, kLogonTimeoutMax, Held(transport->LogonTimeout(), kLogonTimeoutMax));
  SetUpDownValue(edMaxConnections, kConnectionsMin, kConnectionsMax,
                 Held(transport->MaxConnections(), kConnectionsMax));
}

void TzbBasePooledTransportSettings::Apply() {
  if (TzbBasePooledTransport* transport = PooledTransport()) {
    transport->SetPort(static_cast<uint16_t>(UpDownValue(edPort, kPortMin, kPortMax, transport->Port())));
    transport->SetCompressLimit(static_cast<uint32_t>(
        UpDownValue(edCompressLimit, kCompressLimitMin, kCompressLimitMax,
                    static_cast<int32_t>(std::min<uint32_t>(transport->CompressLimit(), kCompressLimitMax)))));
    transport->SetConcurrentIOCPThreads(static_cast<uint8_t>(UpDownValue(
        edConcurrentIOCPThreads, kIOCPThreadsMin, kIOCPThreadsMax, transport->ConcurrentIOCPThreads())));
    transport->SetWatchdogInterval(static_cast<uint32_t>(
        UpDownValue(edWatchdogInterval, kWatchdogMin, kWatchdogMax,
                    static_cast<int32_t>(std::min<uint32_t>(transport->WatchdogInterval(), kWatchdogMax)))));
    TzbThreadPriority priority = 0;
    if (ChosenPriority(cbServerThreadPriority, priority)) transport->SetServerThreadPriority(priority);
    transport->SetMaxLogonMessageSize(static_cast<uint32_t>(
        UpDownValue(edMaxLogonMessageSize, kLogonMessageMin, kLogonMessageMax,
                    Held(transport->MaxLogonMessageSize(), kLogonMessageMax))));
    transport->SetLogonTimeout(static_cast<uint32_t>(UpDownValue(
        edLogonTimeout, kLogonTimeoutMin, kLogonTimeoutMax, Held(transport->LogonTimeout(), kLogonTimeoutMax))));
    transport->SetMaxConnections(static_cast<uint32_t>(UpDownValue(
        edMaxConnections, kConnectionsMin, kConnectionsMax, Held(transport->MaxConnections(), kConnectionsMax))));
  }
  TzbBaseTransportSettings::Apply();
}

namespace {
const TzbUiPageRegistration<TzbBasePooledTransportSettings> sPooledTransportPage;
}  // namespace
