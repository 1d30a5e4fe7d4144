// The whole server as the program runs it: a data module on a temporary
// folder with its defaults (the TCP transports on 127.0.0.1, on ports of
// this test's own), started by the start-up load, serving one client each
// over TCP, the Blowfish/RC4 tunnel, a named pipe and shared memory, then
// shut down as the administration window does it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "host/zbsrDBServerConfiguration.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "transport/zbBlowfishRC4SecuredTransport.h"

namespace {

using zbCommandEngine::TEngineClient;

// The threads of this process.
size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Waits a bounded time for the process to be down to aCount threads.
bool ThreadsEndTo(size_t aCount) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ThreadCount() > aCount) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::unique_ptr<TzbWinsockTransport> TcpClient(uint16_t aPort, const std::string& aName) {
  auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
  transport->SetName(aName);
  transport->SetMode(zbtmSend);
  transport->SetServerName("ZorbeDB@127.0.0.1");
  transport->SetPort(aPort);
  return transport;
}

}  // namespace

class ServerHostIntegrationTest : public TDataModuleTest {};

TEST_F(ServerHostIntegrationTest, ServesTcpTunnelPipeAndSharedMemoryClientsAndStopsCleanly) {
  const size_t threadsBefore = ThreadCount();
  zbLoadStartupSettings(Server());
  ASSERT_TRUE(Server().IsServerActive());
  for (TzbStateComponent* c : std::initializer_list<TzbStateComponent*>{
           fModule->TCPIPv4Transport, fModule->zbWinsockTransport1, fModule->NamedPipeTransport,
           fModule->SharedMemoryTransport, fModule->zbBlowfishRC4SecuredTransport1})
    ASSERT_EQ(c->State(), zbsStarted) << c->Name();

  // Clients open databases by path only within the server's data folder.
  const std::string dataPath = Home() + "clientdata";
  std::filesystem::create_directories(dataPath);
  {
    std::vector<std::unique_ptr<TEngineClient>> clients;
    clients.push_back(std::make_unique<TEngineClient>(TcpClient(fTcpPort, "TcpClient"), "Tcp"));

    auto carrier = TcpClient(fSecuredPort, "TunnelCarrier");
    auto tunnel = std::make_unique<TzbBlowfishRC4SecuredTransport>(nullptr);
    tunnel->SetName("TunnelClient");
    tunnel->SetMode(zbtmSend);
    tunnel->SetKey(fModule->zbBlowfishRC4SecuredTransport1->Key());
    tunnel->SetTransport(carrier.get());
    clients.push_back(std::make_unique<TEngineClient>(std::move(tunnel), std::move(carrier), "Tunnel"));

    auto pipe = std::make_unique<TzbNamedPipeTransport>(nullptr);
    pipe->SetName("PipeClient");
    pipe->SetMode(zbtmSend);
    pipe->SetServerName("ZorbeDB");
    pipe->SetPort(fModule->NamedPipeTransport->Port());
    clients.push_back(std::make_unique<TEngineClient>(std::move(pipe), "Pipe"));

    auto shared = std::make_unique<TzbSharedMemoryTransport>(nullptr);
    shared->SetName("SharedMemoryClient");
    shared->SetMode(zbtmSend);
    shared->SetTransportScope(fModule->SharedMemoryTransport->TransportScope());
    shared->SetServerName("ZorbeDB");
    shared->SetPort(fModule->SharedMemoryTransport->Port());
    clients.push_back(std::make_unique<TEngineClient>(std::move(shared), "SharedMemory"));

    for (auto& client : clients) {
      SCOPED_TRACE(client->Outer().Name());
      ASSERT_EQ(client->LogOn("alice"), 0u);
      EXPECT_NE(client->OpenDatabase(dataPath), 0u);
    }
    EXPECT_EQ(fModule->ServerEngine->SessionCount(), 4);
  }

  // Shut-down as the window does it: save, deactivate everything, free.
  ASSERT_TRUE(Server().AutoSaveConfig());
  Server().SaveSettings(Server().SettingsFileName(), nullptr);
  Server().DeActivateAll();
  EXPECT_FALSE(Server().IsServerActive());
  EXPECT_EQ(fModule->ServerEngine->State(), zbsInactive);
  FreeModule();
  {
    TzbDBServerConfiguration store;
    const auto transport = store.GetComponentConfiguration("TCPIPv4Transport");
    EXPECT_EQ(VarToStr(transport->GetValue("Active", Variant("<none>"))), "1");
  }
  zbCloseSystemStorage();
  EXPECT_TRUE(ThreadsEndTo(threadsBefore)) << ThreadCount() << " threads, " << threadsBefore << " before";
}
