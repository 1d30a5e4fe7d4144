#pragma once
// What the named-pipe tests share: a runtime folder of the test's own, a
// listening and a sending named-pipe transport with the echoing test
// handlers, and a wait that bounds polling.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/zbSystem.h"
#include "tests/transport/zbptTestMedium.h"
#include "transport/zbtnNamedPipeTransport.h"
#include "tests/zbTestWaits.h"

namespace zbPipeTest {

// Generous: only bounds a wait that fails the test when it runs out.
constexpr auto cLongWait = std::chrono::seconds(20);

// Points the runtime folder at a short folder of its own (socket paths
// are limited to 107 bytes) and removes it afterwards.
class TRuntimeFolder {
 public:
  TRuntimeFolder() {
    static std::atomic<int> counter{0};
    fPath = "/tmp/zbnp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1)) + "/";
    std::filesystem::remove_all(fPath);
    zbSetRuntimeFolder(fPath);
  }
  ~TRuntimeFolder() {
    zbSetRuntimeFolder("");
    std::error_code ignored;
    std::filesystem::remove_all(fPath, ignored);
  }
  const std::string& Path() const noexcept { return fPath; }

 private:
  std::string fPath;
};

inline std::unique_ptr<TzbNamedPipeTransport> NewPipeTransport(TzbTransportMode aMode, const std::string& aName,
                                                               zbTestMedium::TTestHandler* aHandler) {
  std::unique_ptr<TzbNamedPipeTransport> transport(new TzbNamedPipeTransport(nullptr));
  transport->SetName(aName);
  transport->SetMode(aMode);
  transport->SetServerName("TestServer");
  transport->SetCommandHandler(aHandler);
  transport->SetHeartbeatInterval(0);
  transport->SetWatchdogInterval(0);
  return transport;
}

// A listening named-pipe transport and a sending one that reaches it.
struct TPipePair {
  TRuntimeFolder Folder;
  std::unique_ptr<zbTestMedium::TTestHandler> ServerHandler{new zbTestMedium::TTestHandler("ServerHandler")};
  std::unique_ptr<zbTestMedium::TTestHandler> ClientHandler{new zbTestMedium::TTestHandler("ClientHandler")};
  std::unique_ptr<TzbNamedPipeTransport> Server = NewPipeTransport(zbtmListen, "Server", ServerHandler.get());
  std::unique_ptr<TzbNamedPipeTransport> Client = NewPipeTransport(zbtmSend, "Client", ClientHandler.get());

  ~TPipePair() {
    Client.reset();
    Server.reset();
  }
  void Start() {
    Server->SetActive(true);
    Client->SetActive(true);
  }
  // A session of the client on the server.
  TzbSessionID Logon(TzbBasePooledTransport& aClient) {
    TzbSessionID session = 0;
    int32_t serverVersion = 0;
    EXPECT_EQ(aClient.EstablishConnection(0, "user", "pw", 5000, 41201, serverVersion, session), 0u);
    return session;
  }
};

}  // namespace zbPipeTest
