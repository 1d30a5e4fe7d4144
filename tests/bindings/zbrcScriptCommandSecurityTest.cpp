// "cmdExecScript" on a server with a started security monitor: only an
// administrator's login runs scripts, whatever AllowUnsecuredScripts says,
// and what the plugin logs of requests and refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrSystemStorage.h"
#include "tests/host/zbsrHostTestLog.h"
#include "tests/bindings/zbrcScriptCommandTestSupport.h"

namespace {

using zbrcTest::TOutcome;

// The password every test client sends.
constexpr char kPassword[] = "secret";

class ScriptCommandSecurity : public zbrcTest::TScriptCommandTest {
 protected:
  void SetUp() override {
    TScriptCommandTest::SetUp();
    if (HasFatalFailure()) return;
    zbCloseSystemStorage();
    ASSERT_TRUE(zbSetSystemDatabaseFolder(fTemp.Path() + "/$SYSTEM"));
    fMonitor = std::make_unique<TzbSecurityMonitor>();
    fMonitor->SetInitialAdministratorPassword("first admin secret");
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
    auto admin = fMonitor->LogIn("Administrator", "first admin secret").Query<IzbLoggedInAdministrator31000>();
    ASSERT_TRUE(admin);
    admin->AddUser("boss", kPassword, true, true, true);
    admin->AddUser("worker", kPassword, false, true, true);
    fPlugin->SetEventLog(&fLog);
    fPlugin->SetEventLogEnabled(true);
    // Only the login decides from here on.
    fPlugin->SetAllowUnsecuredScripts(false);
  }
  void TearDown() override {
    fClients.clear();
    if (fPlugin) fPlugin->SetEventLog(nullptr);
    if (fMonitor) fMonitor->SetActive(false);
    fMonitor.reset();
    zbCloseSystemStorage();
    TScriptCommandTest::TearDown();
  }

  std::unique_ptr<TzbSecurityMonitor> fMonitor;
  THostTestLog fLog;
};

TEST_F(ScriptCommandSecurity, OnlyAnAdministratorsLoginRunsScripts) {
  WriteScript("ok.rops", "begin Output.Write('ran'); end.");
  struct TCase {
    const char* User;
    bool Unsecured;
    bool Admitted;
  };
  const TCase cases[] = {{"boss", false, true}, {"worker", false, false}, {"worker", true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.User) + (c.Unsecured ? " unsecured" : ""));
    fPlugin->SetAllowUnsecuredScripts(c.Unsecured);
    auto& client = AddClient(c.User);
    const TOutcome outcome = Exec(client, "cmdExecScript", "ok.rops", "");
    EXPECT_EQ(outcome.Reply, 0u);
    EXPECT_EQ(outcome.ErrorCode, c.Admitted ? 0 : -1);
    EXPECT_EQ(outcome.ErrorString, c.Admitted ? "" : "Not allowed.");
    EXPECT_EQ(outcome.Task != 0, c.Admitted);
    if (outcome.Task) {
      EXPECT_EQ(WaitFinished(client, outcome.Task).ErrorCode, 0u);
      EXPECT_EQ(Records(outcome.Task), (std::vector<std::string>{"ran", ""}));
    }
    // The echo command keeps its own admission.
    EXPECT_EQ(Exec(client, "cmdEcho", "a", "b").ErrorString, "a, b");
  }
}

TEST_F(ScriptCommandSecurity, LogsEachRequestByNameAndEachRefusalButNeverScriptTextOrValues) {
  auto& boss = AddClient("boss");
  auto& worker = AddClient("worker");
  const TOutcome direct = Exec(boss, "cmdExecScript", "", "/Direct=begin Output.Write('hidden text'); end.");
  ASSERT_NE(direct.Task, 0u);
  WaitFinished(boss, direct.Task);
  const TOutcome named = Exec(boss, "cmdExecScript", "", "/Script=job.rops\r\nkey=hidden value");
  if (named.Task) WaitFinished(boss, named.Task);
  EXPECT_EQ(Exec(worker, "cmdExecScript", "", "/Script=job.rops\r\nkey=hidden value").ErrorCode, -1);
  fPlugin->SetAllowDirectScripts(false);
  EXPECT_EQ(Exec(boss, "cmdExecScript", "", "/Direct=begin Output.Write('hidden text'); end.").ErrorCode, -1);

  const std::vector<std::string> infos = fLog.Texts(lpInfo);
  auto logged = [&](const std::string& aUser, const std::string& aScript) {
    for (const std::string& line : infos)
      if (line.find("\"cmdExecScript\"") != std::string::npos &&
          line.find("user \"" + aUser + "\"") != std::string::npos &&
          line.find("\"127.0.0.1:") != std::string::npos &&
          line.find("script \"" + aScript + "\"") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(logged("boss", ""));
  EXPECT_TRUE(logged("boss", "job.rops"));
  EXPECT_TRUE(logged("worker", "job.rops"));
  const std::vector<std::string> warnings = fLog.Texts(lpWarn);
  auto refused = [&](const std::string& aReason) {
    for (const std::string& line : warnings)
      if (line.find("refused") != std::string::npos && line.find(aReason) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(refused("administrator"));
  EXPECT_TRUE(refused("AllowDirectScripts"));
  for (const auto& entry : fLog.Entries()) {
    EXPECT_EQ(entry.Text.find("hidden"), std::string::npos) << entry.Text;
  }
}

}  // namespace
