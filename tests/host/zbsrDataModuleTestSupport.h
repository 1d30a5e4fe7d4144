#pragma once
// A fixture for tests over the whole server data module: the application
// data, runtime and program folders and the system database all lie in a
// temporary folder, the retry timer is a fake that fires only when told, the
// engine runs with a small cache, and the TCP transports listen on
// 127.0.0.1 on ports no other test takes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllUtils.h"
#include "host/zbsrBaseServer.h"
#include "host/zbsrServerDataModule.h"
#include "host/zbsrSystemStorage.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbsrHostTestPorts.h"
#include "tests/transport/zbsmSharedMemoryTestSupport.h"
#include "transport/zbsmSharedMemoryTransport.h"
#include "transport/zbtnNamedPipeTransport.h"
#include "transport/zbtwWinsockTransport.h"


class TDataModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // zbGetServerDataModule moves into the program folder, which goes with
    // the test: later tests (and the processes they start) need a real one.
    fWorkingFolder = std::filesystem::current_path();
    zbsmTest::InstallWindowHooks();
    zbSetCommandLineParams({});
    std::filesystem::create_directories(ProgramFolder());
    std::filesystem::create_directories(fTemp.Path() + "/run");
    zbSetAppDataFolder(fTemp.Path() + "/data/");
    zbSetRuntimeFolder(fTemp.Path() + "/run/");
    zbSetProgramFolder(ProgramFolder());
    zbCloseSystemStorage();
    ASSERT_TRUE(zbSetSystemDatabaseFolder(Home() + "$SYSTEM"));
    fTcpPort = FreeTcpPort();
    fSecuredPort = FreeTcpPort();
    fModule = MakeModule();
  }
  void TearDown() override {
    FreeModule();
    zbCloseSystemStorage();
    zbSetCommandLineParams({});
    zbSetAppDataFolder("");
    zbSetRuntimeFolder("");
    zbSetProgramFolder("");
    std::filesystem::current_path(fWorkingFolder);
  }

  // A data module set up for a test run (see the class comment).
  TdmServer* MakeModule() {
    auto* module = new TdmServer(nullptr, [] { return std::make_unique<TzbHostTimer>(); });
    Configure(*module);
    return module;
  }
  void Configure(TdmServer& aModule) {
    aModule.ServerEngine->SetMaxRAM(16);
    aModule.ServerEngine->SetTempStoreSize(0);
    aModule.ServerEngine->SetTempStorePath(fTemp.Path());
    TStringList loopback;
    loopback.Add("127.0.0.1");
    aModule.TCPIPv4Transport->SetListenAddresses(loopback);
    aModule.TCPIPv4Transport->SetPort(fTcpPort);
    aModule.zbWinsockTransport1->SetListenAddresses(loopback);
    aModule.zbWinsockTransport1->SetPort(fSecuredPort);
    // Shared-memory names are machine-wide: a port of this process's own.
    aModule.SharedMemoryTransport->SetPort(fSharedMemoryPort);
  }
  void FreeModule() {
    if (!fModule) return;
    fModule->Server->DeActivateAll();
    fModule->Free();
    fModule = nullptr;
  }
  // A new data module over the same folders (the old one freed first).
  void Restart() {
    FreeModule();
    zbCloseSystemStorage();
    ASSERT_TRUE(zbSetSystemDatabaseFolder(Home() + "$SYSTEM"));
    fModule = MakeModule();
  }

  std::string Home() const { return zbGetAppHomeDirectory(zbAppSubFolder); }
  // A new folder beneath the data folder, where a client may open databases.
  std::string DataFolder(const std::string& aName) const {
    const std::string path = Home() + aName;
    std::filesystem::create_directories(path);
    return path;
  }
  std::string ProgramFolder() const { return fTemp.Path() + "/prog/"; }
  TzbBaseServer& Server() const { return *fModule->Server; }

  static void WriteFile(const std::string& aName, const std::string& aContent) {
    std::ofstream out(aName, std::ios::binary | std::ios::trunc);
    out << aContent;
  }
  static std::string ReadFile(const std::string& aName) {
    std::ifstream in(aName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::filesystem::path fWorkingFolder;
  TTempFolder fTemp{"zbsrDataModule"};
  uint16_t fTcpPort = 0;
  uint16_t fSecuredPort = 0;
  uint16_t fSharedMemoryPort = zbsmTest::NextPort();
  TdmServer* fModule = nullptr;
};
