#pragma once
// "cmdExecScript" over loopback TCP: the remote commands fixture with a
// script folder of its own and both script settings on, the task status a
// client polls, and the records of a task's progress table read in-process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsrServerSession.h"
#include "tests/remoting/zbrcRemoteCommandsTestSupport.h"
#include "tests/zbTestWaits.h"
#include "bindings/zbrcRopsScriptCommand.h"

namespace zbrcTest {

struct TStatus {
  uint32_t Reply = 0;
  uint32_t ErrorCode = 0;
  bool Finished = false;
};

class TScriptCommandTest : public TRemoteCommandsTest {
 protected:
  void SetUp() override {
    TRemoteCommandsTest::SetUp();
    if (HasFatalFailure()) return;
    fScripts = std::filesystem::temp_directory_path() /
               ("zbrc_scripts_" + std::to_string(::getpid()) + "_" + std::to_string(fPort));
    std::filesystem::create_directories(fScripts);
    fPlugin->SetScriptDir(fScripts.string());
    fPlugin->SetAllowUnsecuredScripts(true);
    fPlugin->SetAllowDirectScripts(true);
  }
  void TearDown() override {
    zbrcSetScriptFileReader(nullptr);
    TRemoteCommandsTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(fScripts, ignored);
  }

  void WriteScript(const std::string& aName, const std::string& aText) {
    std::ofstream(fScripts / aName, std::ios::binary) << aText;
  }

  static TStatus Status(zbCommandEngine::TEngineClient& aClient, uint32_t aTask) {
    const auto reply = aClient.Request(1281, zbCommandFake::TFixed().U32(aTask));
    TStatus status;
    status.Reply = reply.ErrorCode;
    if (reply.Data.size() == 26) {
      std::memcpy(&status.ErrorCode, reply.Data.data() + 20, 4);
      status.Finished = reply.Data[25] != 0;
    }
    return status;
  }
  static TStatus WaitFinished(zbCommandEngine::TEngineClient& aClient, uint32_t aTask) {
    TStatus status;
    EXPECT_TRUE(zbEventually([&] {
      status = Status(aClient, aTask);
      return status.Reply != 0 || status.Finished;
    }));
    EXPECT_EQ(status.Reply, 0u);
    return status;
  }

  // The records of a task's progress table, read in-process; nullopt when
  // the table cannot be opened.
  std::optional<std::vector<std::string>> Records(uint32_t aTask) {
    TzbServerSession* session =
        zbCreateServerObject<TzbServerSession>(fEngine.get(), 0, std::string(), std::string(), std::string(), 27000);
    std::optional<std::vector<std::string>> lines;
    TzbAbstractDatabase* database = nullptr;
    if (session->DatabaseOpen(database, "Name", "ServerRemoteCommand", nullptr, omReadWrite, smShared, 0) == 0) {
      TzbAbstractCursor* cursor = nullptr;
      const std::string table = "ServerRemoteCommand_" + std::to_string(aTask);
      if (database->CursorOpen(cursor, table, std::string(), omReadOnly, smShared, 0, false) == 0 && cursor) {
        std::unique_ptr<TzbsdCursorWrapper> wrapper(zbNew<TzbsdCursorWrapper>(cursor, table, true));
        lines.emplace();
        while (!wrapper->Eof()) {
          lines->push_back(wrapper->GetBlob("Lines"));
          wrapper->_Next();
        }
      }
    }
    TzbAbstractServerObject::FreeObject(database);
    TzbAbstractServerObject::FreeObject(session);
    return lines;
  }

  std::filesystem::path fScripts;
};

}  // namespace zbrcTest
