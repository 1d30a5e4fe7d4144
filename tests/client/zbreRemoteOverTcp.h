#pragma once
// The remote engine reaching a server over TCP on 127.0.0.1, as a client on
// another computer reaches it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "client/zbreRemoteServerEngine.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbreTest {

// aClient: a sending transport to aServerName at 127.0.0.1:aPort without
// heartbeats; aRemote: the remote engine over it, started.
inline void ConnectRemote(std::unique_ptr<TzbWinsockTransport>& aClient,
                          std::unique_ptr<TzbRemoteServerEngine>& aRemote, const std::string& aServerName,
                          uint16_t aPort) {
  aClient = std::make_unique<TzbWinsockTransport>(nullptr);
  aClient->SetName("ClientTransport");
  aClient->SetMode(zbtmSend);
  aClient->SetServerName(aServerName + "@127.0.0.1");
  aClient->SetPort(aPort);
  aClient->SetHeartbeatInterval(0);
  aRemote = std::make_unique<TzbRemoteServerEngine>(nullptr);
  aRemote->SetName("RemoteEngine");
  aRemote->SetTransport(aClient.get());
  aRemote->SetActive(true);
  ASSERT_EQ(aRemote->State(), zbsStarted);
}

}  // namespace zbreTest
