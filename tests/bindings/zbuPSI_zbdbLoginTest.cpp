// A script's own procedure on a session's OnLogin, on an engine that keeps
// only authenticated sessions: the names it gives through its var
// parameters log on, a wrong password reaches the script as the login
// error, and a session that outlives its script asks it nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/zbdb.h"
#include "client/zbdbBase.h"
#include "engine/zbsrServerEngine.h"
#include "tests/bindings/zbuPSI_zbdbTestSupport.h"

namespace {

using zbScriptDatasetTesting::ScriptDatasetTest;

// Authenticates carol with "right" and the fixture's alice; notes every
// session it authenticates.
class TCarolOnly : public TzbBaseEngineMonitor {
 public:
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    auto* session = dynamic_cast<TzbAbstractSession*>(aObject);
    if (!session) return;
    if ((session->UserName() == "carol" && session->Password() == "right") ||
        (session->UserName() == "alice" && session->Password() == "x")) {
      session->SetAuthenticated(true);
      Authenticated.push_back(session->UserName());
    }
  }
  std::vector<std::string> Authenticated;
};

class ScriptLoginTest : public ScriptDatasetTest {
 protected:
  void SetUp() override {
    ScriptDatasetTest::SetUp();
    if (HasFatalFailure()) return;
    fEngine->SetActive(false);
    fEngine->SetOptions(zbEngineOption(seoIsSecure));
    fEngine->SetActive(true);
    fMonitor.SetServerEngine(fEngine.get());
    fMonitor.SetActive(true);
  }
  void TearDown() override {
    fMonitor.SetActive(false);
    fMonitor.SetServerEngine(nullptr);
    ScriptDatasetTest::TearDown();
  }
  // A script whose Login procedure answers with aUser and aPassword, and
  // whose main part runs aBody with S, a TzbSession on ServerEngine that
  // first tries nobody's names.
  static std::string WithLogin(const std::string& aUser, const std::string& aPassword, const std::string& aBody) {
    return "procedure Login(aSender: TzbBaseSession; var aUserName: string; var aPassword: string;"
           " var aResult: Boolean);\n"
           "begin\n  Output.Write('[' + aUserName + '/' + aPassword + ']');\n"
           "  aUserName := '" + aUser + "'; aPassword := '" + aPassword + "'; aResult := True;\nend;\n"
           "var S: TzbSession;\n"
           "begin\n  S := TzbSession.Create(ServerEngine);\n"
           "  S.ServerEngine := ServerEngine; S.UserName := 'nobody'; S.Password := 'none';\n"
           "  S.PasswordRetries := 1; S.OnLogin := @Login;\n" + aBody + "\nend.";
  }
  // The session the script left on the engine, by name.
  TzbSession* Left(const std::string& aName) {
    for (int i = 0; i < fEngine->ComponentCount(); ++i)
      if (auto* s = dynamic_cast<TzbSession*>(fEngine->Components(i)); s && s->Name() == aName) return s;
    return nullptr;
  }
  TCarolOnly fMonitor;
};

TEST_F(ScriptLoginTest, TheScriptsLoginProcedureSuppliesTheNamesTheSessionOpensWith) {
  ASSERT_TRUE(Run(WithLogin("carol", "right",
                            "  try\n    S.Open;\n"
                            "    Output.Write(S.CurrentUserName + ' ' + IntToStr(Ord(S.Active)) + ' ' + S.UserName);\n"
                            "  finally S.Free; end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "[nobody/none]carol 1 nobody");
  EXPECT_EQ(fMonitor.Authenticated, (std::vector<std::string>{"carol"}));
}

TEST_F(ScriptLoginTest, AWrongPasswordFromTheProcedureRaisesTheLoginErrorIntoTheScript) {
  TzbSession native;
  native.SetServerEngine(fEngine.get());
  native.SetUserName("carol");
  native.SetPassword("wrong");
  native.SetPasswordRetries(0);
  std::string message;
  try {
    native.Open();
  } catch (const EzbDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 10036u);
    message = e.Message();
  }
  ASSERT_FALSE(message.empty());
  ASSERT_TRUE(Run(WithLogin("carol", "wrong",
                            "  try\n    try S.Open; Output.Write('opened');\n"
                            "    except on E: Exception do Output.Write(E.Message + '|' + IntToStr(Ord(S.Active))); end;\n"
                            "  finally S.Free; end;")))
      << fScripts->ErrorMessage() << Out();
  EXPECT_EQ(Out(), "[nobody/none]" + message + "|0");
  EXPECT_TRUE(fMonitor.Authenticated.empty());
}

// The session outlives the script that set its OnLogin; once that script's
// program is gone, opening the session asks it nothing, so the names it
// would have given never log on.
TEST_F(ScriptLoginTest, ASessionOutlivingItsScriptCallsNothingOfIt) {
  std::vector<std::string> flushes;
  TzbServerScriptEngine* scripts = NewScripts(flushes);
  ASSERT_TRUE(Run(*scripts, flushes, WithLogin("carol", "right", "  S.Name := 'Left';")))
      << scripts->ErrorMessage();
  TzbSession* left = Left("Left");
  ASSERT_NE(left, nullptr);
  ASSERT_TRUE(left->OnLogin());
  scripts->Free();
  try {
    left->Open();
    ADD_FAILURE() << "opened without the script";
  } catch (const EzbDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode(), 10036u);
  }
  EXPECT_FALSE(left->Active());
  EXPECT_TRUE(fMonitor.Authenticated.empty());
  std::string all;
  for (const std::string& f : flushes) all += f;
  EXPECT_EQ(all, "");
  left->Free();
}

}  // namespace
