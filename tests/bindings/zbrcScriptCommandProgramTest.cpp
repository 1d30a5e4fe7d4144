// The remote commands of the built server program over loopback TCP: the
// script command's unit starts with the program, so "cmdExecScript" is known
// there and, with the script settings on, runs a direct script as a task.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "remoting/zbrcRemoteCommandsPluginMessages.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbServerProgramSupport.h"
#include "tests/zbTestWaits.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

class ScriptCommandProgram : public ::testing::Test {
 protected:
  // The program with aPluginSettings as the remote commands plugin's section
  // of its work settings (further sections may follow), and a client logged
  // on to it as aUser.
  void Start(const std::string& aPluginSettings, const std::string& aUser = "alice") {
    std::filesystem::create_directories(fHome);
    const std::string settings = fHome + "/zbserver.zbdbworksettings";
    zbHostTest::WriteSettings(settings, fRoot.Path(), fPort);
    std::ofstream(settings, std::ios::app) << "[RemoteCommands]\n" << aPluginSettings;
    fPid = zbHostTest::SpawnProgram(fRoot.Path(), {"/INTERACTIVE", "/CONFIG:" + fHome});
    ASSERT_GT(fPid, 0);
    ASSERT_TRUE(zbHostTest::WaitUntilListening(fPid, fPort));
    auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
    transport->SetName("ProgramClient");
    transport->SetMode(zbtmSend);
    transport->SetServerName("Program@127.0.0.1");
    transport->SetPort(fPort);
    fClient = std::make_unique<zbCommandEngine::TEngineClient>(std::move(transport), "ProgramClient");
    ASSERT_EQ(fClient->LogOn(aUser), 0u);
  }
  void TearDown() override {
    fClient.reset();
    if (fPid > 0) {
      ::kill(fPid, SIGTERM);
      EXPECT_EQ(zbHostTest::WaitForExit(fPid, 60000), 0);
    }
  }

  struct TOutcome {
    uint32_t Reply = 0;
    int32_t ErrorCode = 0;
    std::string ErrorString;
    uint32_t Task = 0;
  };
  TOutcome Exec(const std::string& aType, const std::string& aCommand, const std::string& aCmdLine) {
    const auto reply =
        fClient->Request(nmExecRemoteCommand, zbCommandFake::TValues().String(aType).String(aCommand).String(aCmdLine));
    TOutcome outcome;
    outcome.Reply = reply.ErrorCode;
    if (reply.ErrorCode != 0) return outcome;
    zbCommandFake::TReplyReader reader(reply.Data);
    outcome.ErrorCode = reader->ReadInteger();
    outcome.ErrorString = reader->ReadString();
    outcome.Task = static_cast<uint32_t>(reader->ReadInteger());
    return outcome;
  }

  TTempFolder fRoot{"zbrcProgram"};
  const std::string fHome = fRoot.Path() + "/home";
  const uint16_t fPort = zbCommandEngine::FreePort();
  pid_t fPid = -1;
  std::unique_ptr<zbCommandEngine::TEngineClient> fClient;
};

TEST_F(ScriptCommandProgram, KnowsTheScriptCommandAndRefusesItUnderTheDefaultSettings) {
  Start("");
  if (HasFatalFailure()) return;
  struct TCase {
    const char* Type;
    int32_t Code;
    const char* Text;
  };
  // Refused, not unknown: the command is registered.
  const TCase cases[] = {{"cmdExecScript", -1, "Not allowed."},
                         {"cmdEcho", 0, "a, b"},
                         {"cmdNothing", -2, "Command Type not supported."}};
  for (const TCase& c : cases) {
    const TOutcome outcome = Exec(c.Type, "a", "b");
    EXPECT_EQ(outcome.Reply, 0u) << c.Type;
    EXPECT_EQ(outcome.ErrorCode, c.Code) << c.Type;
    EXPECT_EQ(outcome.ErrorString, c.Text) << c.Type;
  }
}

TEST_F(ScriptCommandProgram, RunsAnAdministratorsDirectScriptAsATaskThatTheClientFrees) {
  // The program's security monitor makes the Administrator with the
  // password the client sends.
  Start("AllowDirectScripts_Value=True\n[SecurityMonitor]\nInitialAdministratorPassword_Value=secret\n",
        "Administrator");
  if (HasFatalFailure()) return;
  const TOutcome outcome = Exec("cmdExecScript", "", "/Direct=begin Output.Write('ran'); end.");
  ASSERT_EQ(outcome.Reply, 0u);
  ASSERT_EQ(outcome.ErrorCode, 0) << outcome.ErrorString;
  ASSERT_NE(outcome.Task, 0u);
  uint32_t reply = 0, code = 0;
  bool finished = false;
  EXPECT_TRUE(zbEventually([&] {
    const auto status = fClient->Request(1281, zbCommandFake::TFixed().U32(outcome.Task));
    reply = status.ErrorCode;
    if (status.Data.size() == 26) {
      std::memcpy(&code, status.Data.data() + 20, 4);
      finished = status.Data[25] != 0;
    }
    return reply != 0 || finished;
  }));
  EXPECT_EQ(reply, 0u);
  EXPECT_EQ(code, 0u);
  // Freed over the wire, the task is gone.
  EXPECT_EQ(fClient->Request(1535, zbCommandFake::TFixed().U32(outcome.Task)).ErrorCode, 0u);
  EXPECT_NE(fClient->Request(1281, zbCommandFake::TFixed().U32(outcome.Task)).ErrorCode, 0u);
}

}  // namespace
