/*
 * Creates and configures the transports but leaves them inactive: a caller still has to attach a
 * command handler or an inner transport before activating them, and owns what it gets.
 */
#pragma once
// Transports of the tunnel tests on 127.0.0.1: a TCP listener or sender
// under a server name, and a secured tunnel under a key.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/zbStringList.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbTunnelTest {

inline std::unique_ptr<TzbWinsockTransport> NewTcp(TzbTransportMode aMode, uint16_t aPort, const std::string& aName,
                                                   const std::string& aServerName) {
  auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
  transport->SetName(aName);
  transport->SetMode(aMode);
  transport->SetServerName(aMode == zbtmListen ? aServerName : aServerName + "@127.0.0.1");
  transport->SetPort(aPort);
  // These settings concern the listening side alone. Listing the loopback address keeps the
  // listener off the machine's other interfaces.
  if (aMode == zbtmListen) {
    transport->SetRespondToBroadcasts(false);
    transport->SetWatchdogInterval(0);
    TStringList addresses;
    addresses.Add("127.0.0.1");
    transport->SetListenAddresses(addresses);
  }
  return transport;
}

inline std::unique_ptr<TzbBlowfishRC4SecuredTransport> NewTunnel(TzbTransportMode aMode, const std::string& aName,
                                                                 const std::string& aKey) {
  auto tunnel = std::make_unique<TzbBlowfishRC4SecuredTransport>(nullptr);
  tunnel->SetName(aName);
  tunnel->SetMode(aMode);
  tunnel->SetKey(aKey);
  return tunnel;
}

}  // namespace zbTunnelTest
