#pragma once
// The built server program in a process of its own, as an operator runs it,
// and the remote engine reaching it over TCP on 127.0.0.1. A deriving
// fixture frees its sessions and databases before this TearDown.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/client/zbreRemoteOverTcp.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbServerProgramSupport.h"
#include "tests/host/zbsrHostTestPorts.h"

namespace zbreTest {

class TServerProgramTest : public ::testing::Test {
 protected:
  // aPrefix names the program's scratch folder.
  explicit TServerProgramTest(const std::string& aPrefix) : fRoot(aPrefix) {}

  void SetUp() override {
    std::filesystem::create_directories(fHome);
    zbHostTest::WriteSettings(fHome + "/zbserver.zbdbworksettings", fRoot.Path(), fPort);
    fPid = zbHostTest::SpawnProgram(fRoot.Path(), {"/INTERACTIVE", "/CONFIG:" + fHome});
    ASSERT_GT(fPid, 0);
    ASSERT_TRUE(zbHostTest::WaitUntilListening(fPid, fPort));
    ConnectRemote(fClient, fRemote, "Program", fPort);
  }
  void TearDown() override {
    if (fRemote) fRemote->SetActive(false);
    fRemote.reset();
    fClient.reset();
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      EXPECT_EQ(zbHostTest::WaitForExit(fPid, 60000), 0);
    }
  }

  TTempFolder fRoot;
  const std::string fHome = fRoot.Path() + "/home";
  const uint16_t fPort = FreeTcpPort();
  pid_t fPid = -1;
  std::unique_ptr<TzbWinsockTransport> fClient;
  std::unique_ptr<TzbRemoteServerEngine> fRemote;
};

}  // namespace zbreTest
