#pragma once
// The remote commands plugin over TCP on 127.0.0.1: a listening Winsock
// transport with the command handler over the real engine and the plugin
// plugged into it, and logged-on clients that send 2560 and read its reply.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "remoting/zbrcRemoteCommandsPluginCommandHandler.h"
#include "remoting/zbrcRemoteCommandsPluginMessages.h"
#include "remoting/zbrcRemoteCommandsPluginServer.h"
#include "tests/command/zbCommandEngineFixture.h"
#include "transport/zbtwWinsockTransport.h"

namespace zbrcTest {

using Bytes = std::vector<uint8_t>;

// What 2560 answered: the reply's code and, when it is 0, its body.
struct TOutcome {
  uint32_t Reply = 0;
  int32_t ErrorCode = 0;
  std::string ErrorString;
  uint32_t Task = 0;
};

inline Bytes ExecBody(const std::string& aType, const std::string& aCommand, const std::string& aCmdLine) {
  return zbCommandFake::TValues().String(aType).String(aCommand).String(aCmdLine);
}

class TRemoteCommandsTest : public zbCommandEngine::TCommandEngineTest {
 protected:
  void SetUp() override {
    TCommandEngineTest::SetUp();
    if (HasFatalFailure()) return;
    fPlugin = std::make_unique<TzbServerRemoteCommandsPlugin>(nullptr);
    fPlugin->SetName("RemoteCommands");
    fPlugin->SetDisplayName("Remote Commands Plugin");
    fPluginHandler = std::make_unique<TzbRemoteCommandsPluginCommandHandler>(nullptr);
    fPluginHandler->SetCommandHandler(fHandler.get());
    fPluginHandler->SetPluginEngine(fPlugin.get());
    fPluginHandler->SetActive(true);
    ASSERT_EQ(fPluginHandler->State(), zbsStarted);

    ListenOnTcp("Commands", fPort);
  }
  void TearDown() override {
    fClients.clear();
    fServer.reset();
    fPluginHandler.reset();
    fPlugin.reset();
    TCommandEngineTest::TearDown();
  }

  // A client logged on as aName.
  zbCommandEngine::TEngineClient& AddClient(const std::string& aName) {
    auto transport = std::make_unique<TzbWinsockTransport>(nullptr);
    transport->SetName(aName);
    transport->SetMode(zbtmSend);
    transport->SetServerName("Commands@127.0.0.1");
    transport->SetPort(fPort);
    fClients.push_back(std::make_unique<zbCommandEngine::TEngineClient>(std::move(transport), aName));
    EXPECT_EQ(fClients.back()->LogOn(aName), 0u);
    return *fClients.back();
  }

  static TOutcome Exec(zbCommandEngine::TEngineClient& aClient, const Bytes& aBody) {
    const auto reply = aClient.Request(nmExecRemoteCommand, aBody);
    TOutcome outcome;
    outcome.Reply = reply.ErrorCode;
    EXPECT_EQ(reply.MsgID, nmExecRemoteCommand);
    if (reply.ErrorCode != 0) return outcome;
    zbCommandFake::TReplyReader reader(reply.Data);
    outcome.ErrorCode = reader->ReadInteger();
    outcome.ErrorString = reader->ReadString();
    outcome.Task = static_cast<uint32_t>(reader->ReadInteger());
    return outcome;
  }
  static TOutcome Exec(zbCommandEngine::TEngineClient& aClient, const std::string& aType,
                       const std::string& aCommand, const std::string& aCmdLine) {
    return Exec(aClient, ExecBody(aType, aCommand, aCmdLine));
  }

  uint16_t fPort = zbCommandEngine::FreePort();
  std::unique_ptr<TzbServerRemoteCommandsPlugin> fPlugin;
  std::unique_ptr<TzbRemoteCommandsPluginCommandHandler> fPluginHandler;
  std::vector<std::unique_ptr<zbCommandEngine::TEngineClient>> fClients;
};

}  // namespace zbrcTest
