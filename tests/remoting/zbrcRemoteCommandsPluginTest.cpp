// The remote commands plugin: the command registry, the allow lists, and
// 2560 over loopback TCP with its codes and its admission rules.

#include <gtest/gtest.h>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "platform/zbStringList.h"
#include "remoting/zbrcBaseCommand.h"
#include "tests/remoting/zbrcRemoteCommandsTestSupport.h"

namespace {

using zbrcTest::Bytes;
using zbrcTest::ExecBody;
using zbrcTest::TOutcome;

// A command that raises inside the request.
class TRaisingCommand : public TzbrcBaseCommand {
  ZB_CLASS(TRaisingCommand, TzbrcBaseCommand)

 public:
  void Execute(const std::string&, const std::string&, int32_t&, std::string&) override {
    throw Exception("boom");
  }
};

struct TRaisingUnit {
  TRaisingUnit() { TzbrcBaseCommand::Register<TRaisingCommand>("cmdTestRaise"); }
  ~TRaisingUnit() { TzbrcBaseCommand::Unregister("cmdTestRaise"); }
} gRaisingUnit;

TEST(RemoteCommandRegistry, FindsByDescriptorIgnoringCaseAndRefusesASecondRegistration) {
  for (const char* name : {"cmdEcho", "CMDECHO", "cmdecho"}) {
    const TzbrcBaseCommandClass* found = TzbrcBaseCommand::FindCommand(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->Descriptor, "cmdEcho");
    EXPECT_TRUE(found->Block);
    EXPECT_FALSE(found->RunsScripts);
  }
  EXPECT_EQ(TzbrcBaseCommand::FindCommand("cmdNothing"), nullptr);
  try {
    TzbrcBaseCommand::Register<TzbrcEchoCommand>("CmdEcho");
    FAIL() << "registered twice";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The descriptor \"CmdEcho\" is already registered");
  }
  // The first registration stands.
  EXPECT_EQ(TzbrcBaseCommand::FindCommand("cmdEcho")->Descriptor, "cmdEcho");
}

TEST(RemoteCommandRegistry, ScriptNamesComeFromTheCommandOrTheScriptLineAndMustBePlain) {
  EXPECT_EQ(zbrcScriptName("", "a=1\r\n/Script=job.rops\r\nb=2"), "job.rops");
  EXPECT_EQ(zbrcScriptName("first.rops", "/Script=job.rops"), "first.rops");
  EXPECT_EQ(zbrcScriptName("", "/Direct=begin end"), "");
  struct TCase {
    const char* Name;
    bool Plain;
  };
  const TCase cases[] = {{"job.rops", true},  {"a.b.c", true},     {"", false},        {"../x", false},
                         {"..", false},       {"a/b", false},      {"a\\b", false},    {"/etc/passwd", false},
                         {"x..y", false}};
  for (const TCase& c : cases) EXPECT_EQ(zbrcIsPlainScriptName(c.Name), c.Plain) << c.Name;
  EXPECT_FALSE(zbrcIsPlainScriptName(std::string("a\0b", 3)));
}

TEST(RemoteCommandAllowLists, ParseIntoSortedEntriesAndCutOriginsBeforeTheirPort) {
  struct TCase {
    const char* Text;
    std::vector<std::string> Entries;
  };
  const TCase cases[] = {{"127.0.0.1; 10.0.0.5", {"10.0.0.5", "127.0.0.1"}},
                         {"", {}},
                         {" ; host ;;", {"host"}},
                         {"b;a;B", {"a", "b", "B"}}};
  for (const TCase& c : cases) {
    TStringList list;
    zbrcParseAllowList(c.Text, list);
    std::vector<std::string> entries;
    for (int i = 0; i < list.Count(); ++i) entries.push_back(list.Strings(i));
    EXPECT_EQ(entries, c.Entries) << c.Text;
    EXPECT_FALSE(list.CaseSensitive());
  }
  EXPECT_EQ(zbrcOriginHost("10.0.0.5:4711"), "10.0.0.5");
  EXPECT_EQ(zbrcOriginHost("pipe-host"), "pipe-host");
  EXPECT_EQ(zbrcOriginHost(""), "");
}

TEST(RemoteCommandSettings, DeclaresStoresAndLoadsItsSettingsInOrder) {
  TzbServerRemoteCommandsPlugin plugin(nullptr);
  EXPECT_EQ(plugin.ScriptDir(), "Scripts");
  EXPECT_EQ(plugin.AllowIP(), "127.0.0.1");
  EXPECT_FALSE(plugin.AllowUnsecuredScripts());
  EXPECT_FALSE(plugin.AllowDirectScripts());
  TzbSettings settings;
  plugin.GetConfigSettings(settings);
  std::vector<std::string> names;
  for (int i = 0; i < settings.Count(); ++i) names.push_back(settings.Setting(i).Name());
  const std::vector<std::string> ours = {"ScriptDir", "AllowIP", "AllowUnsecuredScripts", "AllowDirectScripts"};
  ASSERT_GE(names.size(), ours.size());
  EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()), ours);
}

class RemoteCommands : public zbrcTest::TRemoteCommandsTest {};

TEST_F(RemoteCommands, AnswersEchoUnknownTypesAndCommandFailuresInTheReplyBody) {
  auto& client = AddClient("alice");
  struct TCase {
    const char* Type;
    int32_t Code;
    const char* Text;
  };
  const TCase cases[] = {{"cmdEcho", 0, "a, b"},
                         {"CMDecho", 0, "a, b"},
                         {"cmdNothing", -2, "Command Type not supported."},
                         {"cmdTestRaise", -3, "Execution Error: boom"}};
  for (const TCase& c : cases) {
    const TOutcome outcome = Exec(client, c.Type, "a", "b");
    EXPECT_EQ(outcome.Reply, 0u) << c.Type;
    EXPECT_EQ(outcome.ErrorCode, c.Code) << c.Type;
    EXPECT_EQ(outcome.ErrorString, c.Text) << c.Type;
    EXPECT_EQ(outcome.Task, 0u) << c.Type;
  }
}

TEST_F(RemoteCommands, ABodyThatIsNotThreeStringsIsTheReadersErrorAndRunsNothing) {
  auto& client = AddClient("alice");
  const Bytes bodies[] = {{},
                          zbCommandFake::TValues().String("cmdTestRaise").String("a"),
                          zbCommandFake::TValues().String("cmdTestRaise").Integer(1).String("b"),
                          {0xFF, 0x00, 0x01}};
  for (const Bytes& body : bodies) {
    const auto reply = client.Request(nmExecRemoteCommand, body);
    EXPECT_NE(reply.ErrorCode, 0u);
    EXPECT_TRUE(reply.Data.empty());
  }
  // The connection still serves.
  EXPECT_EQ(Exec(client, "cmdEcho", "x", "y").ErrorString, "x, y");
}

TEST_F(RemoteCommands, AdmitsOnlyAllowedOriginsAndTransports) {
  auto& client = AddClient("alice");
  struct TCase {
    const char* AllowIP;
    const char* AllowTransport;
    bool Admitted;
  };
  const TCase cases[] = {{"127.0.0.1", "", true},
                         {"10.0.0.5; 127.0.0.1", "", true},
                         {"10.0.0.5; 10.0.0.6", "", false},
                         {"", "", true},
                         {"", "TzbWinsockTransport", true},
                         {"", "tzbwinsocktransport", true},
                         {"", "TzbNamedPipeTransport", false},
                         {"127.0.0.1", "TzbNamedPipeTransport; TzbWinsockTransport", true}};
  for (const TCase& c : cases) {
    fPlugin->SetAllowIP(c.AllowIP);
    fPlugin->SetAllowTransport(c.AllowTransport);
    const TOutcome outcome = Exec(client, "cmdEcho", "a", "b");
    SCOPED_TRACE(std::string(c.AllowIP) + " / " + c.AllowTransport);
    EXPECT_EQ(outcome.Reply, 0u);
    EXPECT_EQ(outcome.ErrorCode, c.Admitted ? 0 : -1);
    EXPECT_EQ(outcome.ErrorString, c.Admitted ? "a, b" : "Not allowed.");
  }
}

TEST_F(RemoteCommands, RefusesARequestWithoutASessionOfItsOwn) {
  // Called outside any request: no session callback.
  int32_t code = 0;
  std::string text;
  TzbAbstractTaskInfo* task = nullptr;
  EXPECT_EQ(fPlugin->ExecCommand("cmdEcho", "a", "b", code, text, task), 0u);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(text, "Not allowed.");
  EXPECT_EQ(task, nullptr);
}

}  // namespace
