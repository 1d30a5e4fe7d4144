// "cmdExecScript" end to end over loopback TCP: the admission rules for
// scripts, the task and its progress table, cancellation, the script name
// rules (with every opened path seen through the file-reader seam), and
// two script tasks of two sessions at once.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsrServerSession.h"
#include "platform/zbSystem.h"
#include "tests/bindings/zbrcScriptCommandTestSupport.h"
#include "bindings/zbrcRopsScriptCommand.h"

namespace {

using zbrcTest::TOutcome;
using zbrcTest::TStatus;

class ScriptCommand : public zbrcTest::TScriptCommandTest {};

TEST_F(ScriptCommand, ADirectScriptRunsAsATaskWritingItsOutputAndAnEmptyRecord) {
  auto& client = AddClient("admin");
  const TOutcome outcome =
      Exec(client, "cmdExecScript", "", "/Direct=begin Output.Write('one'); Output.Write(' two'); end.");
  ASSERT_EQ(outcome.Reply, 0u);
  EXPECT_EQ(outcome.ErrorCode, 0);
  EXPECT_EQ(outcome.ErrorString, "");
  ASSERT_NE(outcome.Task, 0u);
  const TStatus status = WaitFinished(client, outcome.Task);
  EXPECT_EQ(status.ErrorCode, 0u);
  EXPECT_EQ(Records(outcome.Task), (std::vector<std::string>{"one two", ""}));

  // A second task finds the alias in place.
  const TOutcome second = Exec(client, "cmdExecScript", "", "/Direct=begin Output.Write('again'); end.");
  ASSERT_EQ(second.ErrorCode, 0);
  EXPECT_EQ(WaitFinished(client, second.Task).ErrorCode, 0u);
  EXPECT_EQ(Records(second.Task), (std::vector<std::string>{"again", ""}));
}

TEST_F(ScriptCommand, ScriptFailuresEndTheTaskWithCodeFourAndAScriptErrorRecord) {
  auto& client = AddClient("admin");
  WriteScript("ok.rops", "begin Output.Write('from file'); end.");
  WriteScript("raise.rops", "begin Raise(7, 'bad'); end.");
  std::filesystem::create_symlink("/etc/hostname", fScripts / "outside.rops");
  struct TCase {
    const char* Command;
    const char* CmdLine;
    uint32_t Code;
    const char* Contains;
  };
  const TCase cases[] = {{"ok.rops", "", 0, "from file"},
                         {"", "/Script=ok.rops", 0, "from file"},
                         {"missing.rops", "", 4, "Script Error: "},
                         {"raise.rops", "", 4, "bad"},
                         {"../ok.rops", "", 4, "Script Error: Script name not allowed"},
                         {"", "/Script=/etc/passwd", 4, "Script Error: Script name not allowed"},
                         {"outside.rops", "", 4, "Script Error: Script name not allowed"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Command) + c.CmdLine);
    const TOutcome outcome = Exec(client, "cmdExecScript", c.Command, c.CmdLine);
    ASSERT_EQ(outcome.ErrorCode, 0);
    ASSERT_NE(outcome.Task, 0u);
    EXPECT_EQ(WaitFinished(client, outcome.Task).ErrorCode, c.Code);
    const auto records = Records(outcome.Task);
    ASSERT_TRUE(records);
    std::string all;
    for (const std::string& line : *records) all += line + "|";
    EXPECT_NE(all.find(c.Contains), std::string::npos) << all;
    if (c.Code != 0) EXPECT_EQ(records->back().rfind("Script Error: ", 0), 0u) << all;
  }
}

TEST_F(ScriptCommand, ScriptsNeedTheirSettingsAndNothingStartsWhenRefused) {
  auto& client = AddClient("user");
  WriteScript("ok.rops", "begin end.");
  struct TCase {
    bool Unsecured;
    bool Direct;
    const char* Command;
    const char* CmdLine;
    bool Admitted;
  };
  const TCase cases[] = {{false, true, "ok.rops", "", false},
                         {false, true, "", "/Direct=begin end.", false},
                         {true, false, "", "/Direct=begin end.", false},
                         {true, false, "ok.rops", "", true},
                         {true, true, "", "/Direct=begin end.", true}};
  for (const TCase& c : cases) {
    fPlugin->SetAllowUnsecuredScripts(c.Unsecured);
    fPlugin->SetAllowDirectScripts(c.Direct);
    const TOutcome outcome = Exec(client, "cmdExecScript", c.Command, c.CmdLine);
    SCOPED_TRACE(std::to_string(c.Unsecured) + std::to_string(c.Direct) + c.Command);
    EXPECT_EQ(outcome.ErrorCode, c.Admitted ? 0 : -1);
    EXPECT_EQ(outcome.ErrorString, c.Admitted ? "" : "Not allowed.");
    EXPECT_EQ(outcome.Task != 0, c.Admitted);
    if (outcome.Task) WaitFinished(client, outcome.Task);
  }
  // The echo command keeps its own admission.
  fPlugin->SetAllowUnsecuredScripts(false);
  EXPECT_EQ(Exec(client, "cmdEcho", "a", "b").ErrorCode, 0);
}

TEST_F(ScriptCommand, ACancelledTaskEndsItsScriptAndASessionThatEndsTakesItsTable) {
  auto& client = AddClient("admin");
  const TOutcome outcome = Exec(client, "cmdExecScript", "", "/Direct=begin while True do ; end.");
  ASSERT_NE(outcome.Task, 0u);
  EXPECT_FALSE(Status(client, outcome.Task).Finished);
  EXPECT_EQ(client.Request(1282, zbCommandFake::TFixed().U32(outcome.Task)).ErrorCode, 0u);
  EXPECT_EQ(WaitFinished(client, outcome.Task).ErrorCode, 4u);
  const auto records = Records(outcome.Task);
  ASSERT_TRUE(records);
  ASSERT_FALSE(records->empty());
  EXPECT_EQ(records->back(), "Script Error: Cancelled\r\n");

  // A script still running when its session ends is stopped, and its table
  // goes with the task.
  TzbServerSession* session =
      zbCreateServerObject<TzbServerSession>(fEngine.get(), 0, std::string("leaving"), std::string(), std::string(), 27000);
  auto* task = zbCreateServerObject<TzbServerRemoteCommandTaskInfo>(
      session, *TzbrcBaseCommand::FindCommand("cmdExecScript"), "", "/Direct=begin while True do ; end.", "");
  const uint32_t taskID = task->RemoteID();
  zbStartServerTask(task, 30000);
  ASSERT_TRUE(Records(taskID));
  EXPECT_TRUE(task->Executing());
  TzbAbstractServerObject::FreeObject(session);
  EXPECT_FALSE(Records(taskID));
}

class ScriptCommandThreads : public ScriptCommand {};

TEST_F(ScriptCommandThreads, TwoSessionsRunScriptTasksAtOnceWhileAThirdPolls) {
  auto& a = AddClient("a");
  auto& b = AddClient("b");
  auto& poller = AddClient("poller");
  (void)poller;
  const std::string loop = "/Direct=var i: Integer; begin for i := 1 to 20000 do ; Output.Write('";
  const TOutcome ta = Exec(a, "cmdExecScript", "", loop + "A'); end.");
  const TOutcome tb = Exec(b, "cmdExecScript", "", loop + "B'); end.");
  ASSERT_NE(ta.Task, 0u);
  ASSERT_NE(tb.Task, 0u);
  // Tasks belong to their sessions: another session does not find them.
  EXPECT_NE(Status(poller, ta.Task).Reply, 0u);
  EXPECT_TRUE(zbEventually([&] { return Records(ta.Task) && Records(tb.Task) && Records(ta.Task)->size() == 2 &&
                                        Records(tb.Task)->size() == 2; }));
  EXPECT_EQ(WaitFinished(a, ta.Task).ErrorCode, 0u);
  EXPECT_EQ(WaitFinished(b, tb.Task).ErrorCode, 0u);
  EXPECT_EQ(Records(ta.Task), (std::vector<std::string>{"A", ""}));
  EXPECT_EQ(Records(tb.Task), (std::vector<std::string>{"B", ""}));
}

TEST_F(ScriptCommand, ParsedScriptParametersNeverOpenAFileOutsideTheScriptFolder) {
  auto& client = AddClient("admin");
  std::mutex lock;
  std::set<std::string> opened;
  zbrcSetScriptFileReader([&](const std::string& aPath, std::string& aText) {
    std::lock_guard guard(lock);
    opened.insert(aPath);
    aText = "begin end.";
    return true;
  });
  const std::string folder = std::filesystem::weakly_canonical(fScripts).string() + "/";
  // A deterministic spread of names and command lines around the rules.
  const std::string pieces[] = {"..", "/", "\\", "a", ".", "%2e", "\r\n", "=", "/Script=", "/Direct=", "x.rops",
                                std::string(1, '\0'), "~", " "};
  uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string command, cmdLine;
    for (int i = 0; i < 4; ++i) {
      seed = seed * 1103515245u + 12345u;
      command += pieces[(seed >> 16) % std::size(pieces)];
      seed = seed * 1103515245u + 12345u;
      cmdLine += pieces[(seed >> 16) % std::size(pieces)];
    }
    if (round % 2) command.clear();
    const TOutcome outcome = Exec(client, "cmdExecScript", command, cmdLine);
    if (outcome.Task) WaitFinished(client, outcome.Task);
  }
  std::lock_guard guard(lock);
  for (const std::string& path : opened) EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
}

}  // namespace
