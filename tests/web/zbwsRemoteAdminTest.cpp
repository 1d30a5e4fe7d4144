// Remote administration and the web applications over the whole data
// module: real sockets on 127.0.0.1, the security monitor and the system
// database in a temporary folder, the administration pages of the
// repository.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "engine/zbsdCursorWrapper.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllSettings.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrSystemStorage.h"
#include "host/zbuiBaseSettingsForm.h"
#include "host/zbuiRemoteAdminSettings.h"
#include "platform/zbUnicode.h"
#include "sql/engine/zbsqlEngine.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/web/zbwsTLSTestSupport.h"
#include "tests/web/zbwsTestSupport.h"
#include "tests/zbTestWaits.h"
#include "transport/zbServerSocket.h"
#include "web/zbServerLink.h"
#include "web/zbsrWebApplications.h"
#include "web/zbwsRemoteAdmin.h"

namespace {

// Used both as the monitor's initial password and as the credentials of "Administrator" in the
// requests.
constexpr const char* kAdminPassword = "admin pw";

// Three bytes become four digits of six bits: "a:b" is 61 3A 62 in hex, giving 24, 19, 41, 34 and
// so "YTpi".
std::string Base64(const std::string& aText) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap round for a text shorter than two bytes.
  // The casts to uint8_t keep bytes from 80 hex upward from being widened as negative numbers.
  for (; i + 2 < aText.size(); i += 3) {
    const uint32_t v = (uint8_t(aText[i]) << 16) | (uint8_t(aText[i + 1]) << 8) | uint8_t(aText[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += digits[(v >> s) & 63];
  }
  // One byte left gives two digits and "==", two bytes give three digits and "=": "a" becomes
  // "YQ==" and "a:" becomes "YTo=". With nothing left neither branch runs.
  if (i + 1 == aText.size()) {
    const uint32_t v = uint8_t(aText[i]) << 16;
    out += std::string{digits[(v >> 18) & 63], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == aText.size()) {
    const uint32_t v = (uint8_t(aText[i]) << 16) | (uint8_t(aText[i + 1]) << 8);
    out += std::string{digits[(v >> 18) & 63], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// Encodes byte by byte, so UTF-8 text comes out as one %XX per byte. "web/a b" becomes
// "web%2Fa%20b".
std::string UrlEncode(const std::string& aText) {
  std::string out;
  // Room for "%", two hex digits and the closing zero.
  char hex[4];
  // unsigned char is needed twice: isalnum does not accept negative values, and %02X would print
  // more than two digits for them.
  for (unsigned char c : aText) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// "&amp;" is replaced last. Done first, "&amp;lt;" would turn into "&lt;" and then wrongly into
// "<".
std::string Unescape(std::string aText) {
  for (const auto& [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    // The search goes on behind the character just put in, so "&amp;amp;" becomes "&amp;" and is
    // not unescaped twice.
    for (size_t at = aText.find(from); at != std::string::npos; at = aText.find(from, at + 1))
      aText.replace(at, std::strlen(from), to);
  }
  return aText;
}

// One request on a connection of its own; empty user: no credentials.
// aHeaders: more header lines, each with its CR LF.
TReply Get(uint16_t aPort, const std::string& aPath, const std::string& aUser = "",
           const std::string& aPassword = "", const std::string& aCAFile = "", const std::string& aBody = "",
           const std::string& aHeaders = "") {
  // An empty aCAFile gives a plain connection; the TLS tests pass the server's certificate file
  // here. A body that is not empty turns the request into a form POST.
  TTLSClient client(aPort, aCAFile);
  std::string request = (aBody.empty() ? "GET " : "POST ") + aPath + " HTTP/1.1\r\nHost: localhost\r\n" + aHeaders;
  if (!aUser.empty()) request += "Authorization: Basic " + Base64(aUser + ":" + aPassword) + "\r\n";
  if (!aBody.empty())
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(aBody.size()) + "\r\n";
  request += "\r\n" + aBody;
  // A failed send is returned as an empty reply and not reported here, because one test keeps
  // requesting while the server reloads.
  if (!client.Send(request)) return TReply("");
  return TReply(client.Reply());
}

// Holds a data module with a started security monitor, two extra users and the administration
// pages, but leaves the administration itself stopped until StartAdmin. Load applies settings
// through the store, as the server does. Form and Post play the browser with its session cookie
// and form token, and StoredSettings and TableRows read the system database directly, so a test
// can compare what runs with what was saved.
class RemoteAdministration : public TDataModuleTest {
 protected:
  void SetUp() override {
    TDataModuleTest::SetUp();
    // A failed ASSERT in the base class returns from that function alone, so without this line the
    // setup would go on with a module that may not exist.
    if (HasFatalFailure()) return;
    std::filesystem::copy(ZB_ADMIN_ROOT, ProgramFolder() + "AdminRoot", std::filesystem::copy_options::recursive);
    Admin().WebServer().SetBaseDir(ProgramFolder() + "AdminRoot/");
    Admin().SetEventLog(&Log);
    Apps().SetEventLog(&Log);
    // Set before the monitor is activated; the logon a few lines down uses it.
    fModule->SecurityMonitor->SetInitialAdministratorPassword(kAdminPassword);
    fModule->SecurityMonitor->SetActive(true);
    ASSERT_EQ(fModule->SecurityMonitor->State(), zbsStarted);
    TzbIntf<IzbLoggedInAdministrator31000> admin =
        fModule->SecurityMonitor->LogIn("Administrator", kAdminPassword).Query<IzbLoggedInAdministrator31000>();
    ASSERT_TRUE(admin);
    // "boss" is a second administrator. "reader" has just the right to read and appears on the
    // users page as "reader=R".
    admin->AddUser("boss", "boss pw", true, true, true);
    admin->AddUser("reader", "reader pw", false, true, false);
    // A free port is chosen for each test, so that tests do not meet on the default one.
    fAdminPort = FreeTcpPort();
    // The function captures this fixture and looks at fModule each time it is called, so TearDown
    // has to withdraw it before the module goes.
    zbSetServerLinkSource([this] { return TzbServerLinkSource{fModule->ServerEngine, &Store()}; });
  }
  void TearDown() override {
    zbSetServerLinkSource(nullptr);
    // The module may be missing here: SetUp can stop early, and some tests free it themselves.
    if (fModule) {
      Admin().SetEventLog(nullptr);
      Apps().SetEventLog(nullptr);
    }
    TDataModuleTest::TearDown();
  }

  // This and Apps go through fModule, so neither may be called after FreeModule.
  TzbRemoteAdmin& Admin() const { return *dynamic_cast<TzbRemoteAdmin*>(fModule->RemoteAdmin); }
  TzbsrWebApplications& Apps() const { return *dynamic_cast<TzbsrWebApplications*>(fModule->webApplications); }
  TzbBaseServerConfiguration& Store() const { return Server().ServerConfiguration(); }

  // Loads aComponent's section after storing aValues in it.
  void Load(TzbComponent& aComponent, const std::vector<std::pair<std::string, std::string>>& aValues) {
    auto config = Store().GetComponentConfiguration(aComponent.Name());
    for (const auto& [name, value] : aValues) config->SetValue(name, Variant(value));
    // An exception from here reaches the caller, which the tests of refused values depend on. By
    // then the values are already in the component's configuration, as if the server had read a
    // bad setting. Settings that are not listed are read as the store has them.
    aComponent.LoadConfig(*config);
  }
  // "Active" is given explicitly, so the component starts whatever the store held before. The
  // ASSERT leaves this helper alone, and the calling test goes on after a failure.
  void StartAdmin(const std::string& aMethod = "BASIC") {
    Load(Admin(), {{"Port", std::to_string(fAdminPort)}, {"AuthenticationMethod", aMethod}, {"Active", "1"}});
    ASSERT_TRUE(Admin().Active());
  }
  // The id of the component the server link lists under aDisplayName.
  int32_t ComponentID(const std::string& aDisplayName) {
    TTZBServerLink link;
    link.RefreshComponents();
    for (int32_t i = 0; i < link.ComponentCount(); ++i)
      if (VarToStr(link.ComponentDisplayName(i)) == aDisplayName) return link.ComponentID(i);
    ADD_FAILURE() << aDisplayName;
    return -1;
  }
  // The id of the component that declares aSetting.
  int32_t ComponentWithSetting(const std::string& aSetting) {
    TTZBServerLink link;
    link.RefreshComponents();
    for (int32_t i = 0; i < link.ComponentCount(); ++i) {
      const int32_t id = link.ComponentID(i);
      for (int32_t k = 0; k < link.SettingCount(id); ++k)
        if (VarToStr(link.SettingName(id, k)) == aSetting) return id;
    }
    ADD_FAILURE() << aSetting;
    return -1;
  }
  // Every row of the settings table, as stored.
  std::vector<std::string> StoredSettings() {
    std::unique_ptr<TzbSystemDatabase> database;
    EXPECT_TRUE(zbOpenSystemDatabase(database));
    std::vector<std::string> rows;
    // Before anything was saved the table may be missing, which counts as no rows.
    if (!database->TableExists(zbSystemSettingsTableName)) return rows;
    // Declared after the database and therefore released before it.
    TzbIntf<TzbsdCursorWrapper> table = database->GetTable(zbSystemSettingsTableName);
    for (; !table->_Eof(); table->_Next())
      rows.push_back(VarToStr(table->_GetFieldByName("Component")) + "|" + VarToStr(table->_GetFieldByName("Name")) +
                     "|" + table->GetBlob("Value"));
    return rows;
  }
  // A settings page of aID as an administrator's browser gets it: the page,
  // its form token and the session cookie that goes with the token.
  struct TForm {
    TReply Page{""};
    std::string Token;
    std::string Cookie;
  };
  // Without aCookie the request opens a new session; with one it continues that session.
  TForm Form(int32_t aID, const std::string& aCookie = "") {
    TForm form;
    form.Page = Get(fAdminPort, "/settings.zbscript?id=" + std::to_string(aID), "Administrator", kAdminPassword, "",
                    "", aCookie.empty() ? "" : "Cookie: " + aCookie + "\r\n");
    EXPECT_EQ(form.Page.Status, 200) << form.Page.Body;
    std::smatch token;
    // Depends on the exact order of the attributes in the page, name before value.
    const std::regex tokenField("name=\"AdminFormToken\" value=\"([0-9a-f]+)\"");
    if (std::regex_search(form.Page.Body, token, tokenField)) form.Token = token[1];
    EXPECT_FALSE(form.Token.empty()) << form.Page.Body;
    form.Cookie = aCookie;
    // 11 is the length of "Set-Cookie:". From "Set-Cookie: S=7; Path=/" it takes " S=7", with the
    // leading blank, which does no harm in the Cookie line. Without a ";" the rest of the header
    // block is taken.
    if (const size_t at = form.Page.Head.find("Set-Cookie:"); at != std::string::npos)
      form.Cookie = form.Page.Head.substr(at + 11, form.Page.Head.find(';', at) - at - 11);
    return form;
  }
  // aBody posted to aID's page with aForm's cookie and token (unless
  // aToken is given) and aHeaders.
  TReply Post(int32_t aID, const TForm& aForm, const std::string& aBody, const std::string& aHeaders = "",
              const std::string* aToken = nullptr) {
    // The token is appended as the last field, so aBody must not be empty and must not carry one
    // itself. Passing aToken by pointer lets a caller send any text, while nullptr stands for the
    // form's own token.
    return Get(fAdminPort, "/settings.zbscript?id=" + std::to_string(aID), "Administrator", kAdminPassword, "",
               aBody + "&AdminFormToken=" + (aToken ? *aToken : aForm.Token),
               "Cookie: " + aForm.Cookie + "\r\n" + aHeaders);
  }

  // The records of the application table: display name and fields.
  std::vector<std::string> TableRows() {
    std::unique_ptr<TzbSystemDatabase> database;
    EXPECT_TRUE(zbOpenSystemDatabase(database));
    std::vector<std::string> rows;
    if (!database->TableExists(zbWebApplicationsTableName)) return rows;
    TzbIntf<TzbsdCursorWrapper> table = database->GetTable(zbWebApplicationsTableName);
    for (; !table->_Eof(); table->_Next()) {
      std::string row;
      // A row reads like "Docs,NONE,8081,False,False,web/docs/": five fields, each followed by a
      // comma, then the folder, which is stored as a blob.
      for (const char* field : {"DisplayName", "AuthenticationMethod", "Port", "SSL", "Active"})
        row += VarToStr(table->_GetFieldByName(field)) + ",";
      row += table->GetBlob("BaseDir");
      rows.push_back(row);
    }
    return rows;
  }

  TTestLog Log;
  uint16_t fAdminPort = 0;
};

TEST_F(RemoteAdministration, ComponentsKeepTheirNamesAndDefaults) {
  const std::string engine = fModule->ServerEngine->Name();
  EXPECT_EQ(Admin().DisplayName(), "Remote Administration");
  EXPECT_EQ(Admin().Name(), engine + "_RemoteAdmin");
  EXPECT_EQ(Apps().DisplayName(), "AppServer - WebScripts");
  EXPECT_EQ(Apps().DisplayCategory(), "AppServer");
  EXPECT_EQ(Apps().Name(), engine + "_WebApps_");
  // Made outside the module and without loading any settings, so these are the defaults of the
  // constructor alone.
  TzbRemoteAdmin fresh;
  EXPECT_EQ(fresh.Port(), zbRemoteAdminDefaultPort);
  EXPECT_EQ(fresh.AuthenticationMethod(), "BASIC");
  EXPECT_EQ(fresh.WebServer().BaseDir(), zbProgramFolder() + "AdminRoot/");
  EXPECT_FALSE(fresh.Active());
  TzbsrInternalWebApp app;
  EXPECT_EQ(app.Port(), 88);
  EXPECT_EQ(app.AuthenticationMethod(), "BASIC");
  EXPECT_EQ(app.BaseDir(), "DemoWebBase");
  EXPECT_FALSE(app.SSL());
  EXPECT_FALSE(app.UISettingsVisible());
  // rfind with position 0 looks at the start of the text only, so this tests for a prefix.
  EXPECT_EQ(app.Name().rfind("WebServer_", 0), 0u);
  EXPECT_EQ(Apps().TextSetttings(), "");
  // The text reads as empty but cannot be set to empty; any other text is accepted.
  EXPECT_THROW(Apps().SetTextSetttings(""), Exception);
  EXPECT_NO_THROW(Apps().SetTextSetttings("x"));
}

TEST_F(RemoteAdministration, TakesTheFirstFreePortUpwardAndWritesThePortFile) {
  TPortHolder held;
  ASSERT_GT(held.Port(), 0);
  // "Active" is not among the values, yet the load is expected to start the administration.
  Load(Admin(), {{"Port", std::to_string(held.Port())}});
  ASSERT_TRUE(Admin().Active());
  EXPECT_GT(Admin().Port(), held.Port());
  EXPECT_EQ(ReadFile(TzbRemoteAdmin::PortFileName()), "CurrentAdminPort=" + std::to_string(Admin().Port()) + "\r\n");
  Admin().SetActive(false);
  EXPECT_FALSE(Admin().Active());

  // Fifty ports in a row held: it gives up 50 above the start.
  std::vector<std::unique_ptr<TPortHolder>> holders;
  uint16_t base = 0;
  // Looks for a run of free ports by really holding them: 20011 and up, then 20322 and up, and so
  // on. The upper bound keeps candidate + i within 16 bits.
  for (uint16_t candidate = 20011; candidate < 60000 && !base; candidate += 311) {
    holders.clear();
    for (int i = 0; i < zbRemoteAdminPortTries; ++i) {
      holders.push_back(std::make_unique<TPortHolder>(static_cast<uint16_t>(candidate + i)));
      // A holder that reports port 0 did not get its port, so this run is given up.
      if (holders.back()->Port() == 0) break;
    }
    // Both checks are needed: the loop may have ended early, or with the last port refused. Once
    // base is set the outer loop ends and the holders keep their ports.
    if (holders.back()->Port() != 0 && static_cast<int>(holders.size()) == zbRemoteAdminPortTries) base = candidate;
  }
  ASSERT_NE(base, 0);
  Admin().SetPort(base);
  Admin().SetActive(true);
  EXPECT_FALSE(Admin().Active());
  // The port property is left one past the last port tried. With 20011 and 50 tries, 20011 to
  // 20060 are tried and 20061 is reported, also in the port file.
  EXPECT_EQ(Admin().Port(), base + zbRemoteAdminPortTries);
  EXPECT_EQ(ReadFile(TzbRemoteAdmin::PortFileName()),
            "CurrentAdminPort=" + std::to_string(base + zbRemoteAdminPortTries) + "\r\n");
  // Releases the ports before the next activation.
  holders.clear();

  // A port file that cannot be written fails the activation.
  std::filesystem::remove(TzbRemoteAdmin::PortFileName());
  // A folder under the file's name cannot be opened for writing, whatever rights the test runs
  // with.
  std::filesystem::create_directory(TzbRemoteAdmin::PortFileName());
  Admin().SetPort(fAdminPort);
  EXPECT_THROW(Admin().SetActive(true), EzbBaseException);
  std::filesystem::remove(TzbRemoteAdmin::PortFileName());
}

TEST_F(RemoteAdministration, ASecureServerForcesBasic) {
  fModule->SecurityMonitor->SetActive(false);
  fModule->ServerEngine->SetActive(false);
  // The option is added to those already set, so the engine otherwise stays as the fixture made
  // it.
  fModule->ServerEngine->SetOptions(fModule->ServerEngine->Options() | zbEngineOption(seoIsSecure));
  Store().Errors().Clear();
  // "NONE" is replaced and the store's error list says so. The component is kept inactive because
  // only the setting matters here.
  Load(Admin(), {{"Port", std::to_string(fAdminPort)}, {"AuthenticationMethod", "NONE"}, {"Active", "0"}});
  EXPECT_EQ(Admin().AuthenticationMethod(), "BASIC");
  EXPECT_GE(Store().Errors().IndexOf(zbRemoteAdminSecureText), 0) << Store().Errors().Text();
  // On an ordinary engine this method raises an exception; on a secure one it is replaced as well,
  // without any.
  Load(Admin(), {{"AuthenticationMethod", "DIGEST"}});
  EXPECT_EQ(Admin().AuthenticationMethod(), "BASIC");
}

TEST_F(RemoteAdministration, OnlyAdministratorsAreAdmittedEachAsItself) {
  StartAdmin();
  struct TCase {
    const char* User;
    const char* Password;
    int Status;
  };
  // "reader" gives the right password and is still refused: being a known user is not enough here.
  const TCase cases[] = {
      {"", "", 401},
      {"reader", "reader pw", 401},
      {"Administrator", "wrong", 401},
      {"Administrator", kAdminPassword, 200},
      {"boss", "boss pw", 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.User);
    const TReply reply = Get(fAdminPort, "/index.zbscript", c.User, c.Password);
    EXPECT_EQ(reply.Status, c.Status) << reply.Body;
    if (c.Status == 200) {
      EXPECT_NE(reply.Body.find("Remote Administration"), std::string::npos) << reply.Body;
      EXPECT_NE(reply.Body.find("AppServer - WebScripts"), std::string::npos);
      EXPECT_NE(reply.Body.find("zbsStarted"), std::string::npos);
    }
  }
  // Each administrator's change is its own: both logins reach the users page.
  for (const char* user : {"Administrator", "boss"}) {
    // The comparison goes through std::string because user is a plain pointer.
    const TReply users = Get(fAdminPort, "/users.zbscript", user, user == std::string("boss") ? "boss pw" : kAdminPassword);
    EXPECT_NE(users.Body.find("Administrator=ARW"), std::string::npos) << users.Body;
    EXPECT_NE(users.Body.find("reader=R"), std::string::npos) << users.Body;
  }
  // An unknown method is refused and leaves the method as it was.
  EXPECT_THROW(Load(Admin(), {{"AuthenticationMethod", "DIGEST"}}), Exception);
  // The refused load changed nothing: the server still listens with its old method.
  EXPECT_EQ(Admin().AuthenticationMethod(), "BASIC");
  EXPECT_TRUE(Admin().Active());
  // Without a started monitor nobody is admitted.
  fModule->SecurityMonitor->SetActive(false);
  // The port stays open and answers, but no logon can succeed any more.
  EXPECT_EQ(Get(fAdminPort, "/index.zbscript", "Administrator", kAdminPassword).Status, 401);
}

// Every failed Basic logon is warned of, once a minute per user and peer; as
// failures from a peer repeat, its requests wait their turn on their
// connection's own thread before their credentials are checked, and the
// right credentials work once the turn comes.
TEST_F(RemoteAdministration, FailedBasicLogonsAreWarnedOfAndWaitTheirTurn) {
  StartAdmin();
  // The throttle's clock is driven by hand, so the test does not have to wait for real time. It is
  // atomic because the server's threads read it while the test advances it.
  std::atomic<uint64_t> now{1000000};
  TzbWebServer& web = Admin().WebServer();
  web.LogonThrottle().SetClock([&] { return now.load(); });
  web.SetEventLog(&Log);
  // Runs once more than there are free failures, so that the request after the loop is the first
  // that has to wait.
  for (int i = 0; i <= TzbLogonThrottle::kFreeFailures; ++i)
    EXPECT_EQ(Get(fAdminPort, "/index.zbscript", "Administrator", "wrong").Status, 401);
  auto warnings = [this] {
    int count = 0;
    for (const auto& entry : Log.Entries())
      if (entry.Text.find("Failed logon of user \"Administrator\" from 127.0.0.1") != std::string::npos) ++count;
    return count;
  };
  // The clock stood still, so all the failures fall into the same minute and give a single
  // warning.
  EXPECT_EQ(warnings(), 1);
  std::atomic<int> status{0};
  // Get blocks until the reply comes, so the request needs a thread of its own while this one
  // watches it wait.
  std::thread late([&] { status = Get(fAdminPort, "/index.zbscript", "Administrator", kAdminPassword).Status; });
  ASSERT_TRUE(zbEventually([&] { return web.LogonWaiting() == 1; }));
  // Status 0 means that no reply has arrived yet, although the credentials are right.
  EXPECT_EQ(status.load(), 0);
  // Moves the clock past the first delay, which lets the waiting request go on.
  now += TzbLogonThrottle::kFirstDelay;
  late.join();
  EXPECT_EQ(status.load(), 200);
  EXPECT_EQ(web.LogonWaiting(), 0);
  // Switched off, nothing waits.
  web.SetFailedLogonDelay(false);
  EXPECT_EQ(Get(fAdminPort, "/index.zbscript", "Administrator", kAdminPassword).Status, 200);
  // TearDown detaches the logs of the two components; this one was set on the web server itself.
  web.SetEventLog(nullptr);
}

// Shows that the settings page can be sent back unchanged without damage, that a changed value
// reaches the running component, and that the same post is refused when nobody has logged on.
TEST_F(RemoteAdministration, SettingsPageChangesValuesAndKeepsAMaskedPassword) {
  StartAdmin();
  // The form of a component, posted back as a browser would with aChanges.
  auto post = [&](int32_t aID, const std::map<std::string, std::string>& aChanges) {
    const TForm form = Form(aID);
    const TReply& page = form.Page;
    std::string body = "save=1&id=" + std::to_string(aID);
    // Values are escaped in the page and so contain no bare quote, which lets the match stop at
    // the next one.
    const std::regex input("<input name=\"s_([^\"]*)\" value=\"([^\"]*)\">");
    for (std::sregex_iterator it(page.Body.begin(), page.Body.end(), input), end; it != end; ++it) {
      const auto change = aChanges.find((*it)[1]);
      // The page's value is first unescaped for HTML and then encoded for the form, as a browser
      // does: "a&amp;b" becomes "a&b" and is sent as "a%26b".
      const std::string value = change != aChanges.end() ? change->second : Unescape((*it)[2]);
      body += "&s_" + UrlEncode((*it)[1]) + "=" + UrlEncode(value);
    }
    // The pair holds its own copy of the page, so the reference into form does not outlive this
    // function.
    return std::pair{page, Post(aID, form, body)};
  };
  // A password shows masked and is kept when the form comes back.
  const auto [usersPage, usersSaved] = post(ComponentID("Users"), {});
  // Nothing was changed in the form, so the eight asterisks themselves were posted back; the
  // stored password must still be the real one afterwards.
  EXPECT_NE(usersPage.Body.find("name=\"s_InitialAdministratorPassword\" value=\"********\""), std::string::npos)
      << usersPage.Body;
  EXPECT_EQ(usersPage.Body.find(kAdminPassword), std::string::npos);
  EXPECT_EQ(usersSaved.Status, 200) << usersSaved.Body;
  EXPECT_EQ(fModule->SecurityMonitor->InitialAdministratorPassword(), kAdminPassword);
  // A changed value is stored and loaded.
  const int32_t apps = ComponentID("AppServer - WebScripts");
  const auto [appsPage, appsSaved] = post(apps, {{"TLSKeyFile", "key.pem"}});
  EXPECT_NE(appsSaved.Body.find("Saved"), std::string::npos) << appsSaved.Body;
  EXPECT_EQ(Apps().TLSKeyFile(), "key.pem");

  // Under "NONE" the same post, with the session's token, changes nothing.
  Admin().SetAuthenticationMethod("NONE");
  // Form cannot be used here because it sends credentials. The page still hands out a valid token,
  // so the refusal below is due to the method and not to the token.
  const TReply none = Get(fAdminPort, "/settings.zbscript?id=" + std::to_string(apps));
  std::smatch token;
  ASSERT_TRUE(std::regex_search(none.Body, token, std::regex("name=\"AdminFormToken\" value=\"([0-9a-f]+)\"")))
      << none.Body;
  const size_t at = none.Head.find("Set-Cookie:");
  ASSERT_NE(at, std::string::npos);
  const std::string cookie = none.Head.substr(at + 11, none.Head.find(';', at) - at - 11);
  const TReply refused =
      Get(fAdminPort, "/settings.zbscript", "", "", "",
          "save=1&s_TLSKeyFile=other.pem&id=" + std::to_string(apps) + "&AdminFormToken=" + std::string(token[1]),
          "Cookie: " + cookie + "\r\n");
  EXPECT_NE(refused.Body.find("Not allowed"), std::string::npos) << refused.Body;
  EXPECT_EQ(Apps().TLSKeyFile(), "key.pem");
}

TEST_F(RemoteAdministration, ARefusedSaveAndAFormWithoutFieldsLeaveTheStoredSettingsAsTheyWere) {
  StartAdmin();
  const int32_t sql = ComponentWithSetting("StmtLogTableName");
  const int32_t tcp = ComponentWithSetting("ListenAddresses");
  const int32_t apps = ComponentID("AppServer - WebScripts");
  std::filesystem::create_directories(ProgramFolder() + "web/a");
  // The application is stored as inactive, so the tries are not disturbed by a web server that
  // restarts.
  Load(Apps(), {{"WebApplication", "A=web/a,NONE," + std::to_string(FreeTcpPort()) + ",False,False"},
                {"TLSKeyFile", "key.pem"}});
  // Every component's values as stored once: what the tries below must leave.
  Server().SaveSettings(Server().SettingsFileName(), nullptr);
  // Taken from the running components, to show later that a refused save did not reach them
  // either.
  const std::string table = fModule->SqlEngine->StmtLogTableName();
  const std::string port = std::to_string(fModule->TCPIPv4Transport->Port());
  struct TCase {
    const char* What;
    int32_t ID;
    std::string Body;
    const char* Said;  // in the reply's body
  };
  // The first and the last case put a valid value beside a bad one: saving must take all of a form
  // or nothing. The encoded list in the last one reads "B=web/a,DIGEST,1,False,True", whose method
  // is refused.
  const TCase cases[] = {
      {"a value the engine refuses beside one it takes", sql,
       "save=1&id=" + std::to_string(sql) + "&s_StmtLogTableName=Other&s_StmtLogging=maybe", "Not saved"},
      {"a form without fields", sql, "save=1&id=" + std::to_string(sql), "Nothing to save"},
      {"a port that is no number", tcp, "save=1&id=" + std::to_string(tcp) + "&s_Port=abc&s_ListenAddresses=*",
       "Not saved"},
      {"an application list that does not parse", apps,
       "save=1&id=" + std::to_string(apps) +
           "&s_TLSKeyFile=other.pem&s_WebApplication=B%3Dweb%2Fa%2CDIGEST%2C1%2CFalse%2CTrue",
       "Not saved"},
  };
  const std::vector<std::string> before = StoredSettings();
  // With an empty list the comparisons below would prove nothing.
  ASSERT_FALSE(before.empty());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TForm form = Form(c.ID);
    const TReply reply = Post(c.ID, form, c.Body);
    // A refused save is still answered with the page itself, so the text in the body is what tells
    // the cases apart.
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    EXPECT_NE(reply.Body.find(c.Said), std::string::npos) << reply.Body;
    EXPECT_EQ(StoredSettings(), before);
    // And what runs is what was stored.
    EXPECT_EQ(fModule->SqlEngine->StmtLogTableName(), table);
    EXPECT_EQ(std::to_string(fModule->TCPIPv4Transport->Port()), port);
    EXPECT_EQ(Apps().TLSKeyFile(), "key.pem");
    EXPECT_EQ(Apps().Count(), 1);
  }
  // An empty id in the body (the page's query keeps its own) saves nothing either.
  const TForm form = Form(sql);
  const TReply empty = Get(fAdminPort, "/settings.zbscript?id=" + std::to_string(sql), "Administrator", kAdminPassword,
                           "", "save=1&id=&AdminFormToken=" + form.Token, "Cookie: " + form.Cookie + "\r\n");
  EXPECT_EQ(StoredSettings(), before) << empty.Body;
  // A form the engine takes is stored whole.
  const TReply saved = Post(sql, Form(sql), "save=1&id=" + std::to_string(sql) + "&s_StmtLogTableName=Other");
  // The whole element is compared because "Not saved" or a label on the page could otherwise be
  // taken for success.
  EXPECT_NE(saved.Body.find("<p class=\"saved\">Saved</p>"), std::string::npos) << saved.Body;
  EXPECT_NE(StoredSettings(), before);
  EXPECT_EQ(fModule->SqlEngine->StmtLogTableName(), "Other");
}

TEST_F(RemoteAdministration, AFormThatAnotherSitesPageSendsIsRefused) {
  StartAdmin();
  const int32_t apps = ComponentID("AppServer - WebScripts");
  // Both calls go without a cookie, so they open two sessions, each with its own token.
  const TForm form = Form(apps);
  const TForm other = Form(apps);  // a session of its own
  ASSERT_NE(form.Token, other.Token);
  const std::string change = "save=1&id=" + std::to_string(apps) + "&s_TLSKeyFile=taken.pem";
  const std::string wrong = std::string(form.Token.size(), '0');
  struct TCase {
    const char* What;
    std::string Headers;
    const std::string* Token;  // nil: the form's
  };
  // Each header is sent along with valid credentials, the right cookie and the right token, so it
  // alone causes the refusal. The requests name the host "localhost"; the same host with port 9999
  // already counts as another site.
  const TCase refusals[] = {
      {"Origin of another site", "Origin: http://evil.example\r\n", nullptr},
      {"Referer of another site", "Referer: http://evil.example/page.html\r\n", nullptr},
      {"Origin of another port", "Origin: http://localhost:9999\r\n", nullptr},
      {"an opaque Origin", "Origin: null\r\n", nullptr},
      {"a token of another session", "", &other.Token},
      {"a wrong token", "", &wrong},
  };
  for (const TCase& c : refusals) {
    SCOPED_TRACE(c.What);
    const TReply reply = Post(apps, form, change, c.Headers, c.Token);
    EXPECT_EQ(reply.Status, 403) << reply.Body;
    // Still empty, the value before the first try: the refusal comes before anything is applied.
    EXPECT_EQ(Apps().TLSKeyFile(), "");
  }
  // No token at all.
  const TReply bare = Get(fAdminPort, "/settings.zbscript?id=" + std::to_string(apps), "Administrator", kAdminPassword,
                          "", change, "Cookie: " + form.Cookie + "\r\n");
  EXPECT_EQ(bare.Status, 403);
  EXPECT_EQ(bare.Body, zbRemoteAdminTokenRefusedText);
  // A link followed to a page that would save changes nothing: only a POST saves.
  const TReply link = Get(fAdminPort, "/settings.zbscript?" + change + "&AdminFormToken=" + form.Token,
                          "Administrator", kAdminPassword, "", "", "Cookie: " + form.Cookie + "\r\n");
  EXPECT_EQ(link.Status, 200);
  EXPECT_EQ(Apps().TLSKeyFile(), "");
  // Each refusal is a security warning.
  const std::string all = Log.All();
  EXPECT_NE(all.find("names another site"), std::string::npos) << all;
  EXPECT_NE(all.find("carries no form token"), std::string::npos) << all;
  EXPECT_NE(all.find("form token is not its session's"), std::string::npos) << all;
  // The administrator's own page, from this site, saves.
  const TReply own =
      Post(apps, form, change, "Origin: http://localhost\r\nReferer: http://localhost/settings.zbscript\r\n");
  EXPECT_EQ(own.Status, 200) << own.Body;
  EXPECT_NE(own.Body.find("Saved"), std::string::npos) << own.Body;
  EXPECT_EQ(Apps().TLSKeyFile(), "taken.pem");
  // Another administrator in the same browser session gets a token of his own.
  const TReply boss = Get(fAdminPort, "/settings.zbscript?id=" + std::to_string(apps), "boss", "boss pw", "", change,
                          "Cookie: " + form.Cookie + "\r\n");
  EXPECT_EQ(boss.Status, 403);
}

// Follows both web servers from the default address over a wider one to refused texts, and then
// fills an application's connections up to its limit.
TEST_F(RemoteAdministration, EachWebServerListensWhereItsSettingSaysAndServesAtMostMaxConnections) {
  // Asks the system for the address the socket is bound to and does not trust the component's own
  // property.
  auto bound = [](int aHandle) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(aHandle, reinterpret_cast<sockaddr*>(&address), &length);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text);
  };
  std::filesystem::create_directories(ProgramFolder() + "web/a");
  const uint16_t appPort = FreeTcpPort();
  // This one-entry list is repeated in each Load below, since the setting always describes the
  // whole list.
  const std::string app = "A=web/a,NONE," + std::to_string(appPort) + ",False,True";
  // The defaults: this computer only.
  StartAdmin();
  Load(Apps(), {{"WebApplication", app}});
  EXPECT_EQ(Admin().ListenAddress(), "127.0.0.1");
  EXPECT_EQ(bound(Admin().WebServer().Socket().Socket().SocketHandle()), "127.0.0.1");
  ASSERT_TRUE(Apps().GetApplication(0)->Active());
  EXPECT_EQ(bound(Apps().GetApplication(0)->WebServer()->Socket().Socket().SocketHandle()), "127.0.0.1");
  EXPECT_EQ(Admin().MaxConnections(), zbwsDefaultMaxConnections);
  // Both settings are on each component's settings page.
  for (const char* component : {"Remote Administration", "AppServer - WebScripts"}) {
    SCOPED_TRACE(component);
    const std::string page = Form(ComponentID(component)).Page.Body;
    EXPECT_NE(page.find("<input name=\"s_ListenAddress\" value=\"127.0.0.1\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<input name=\"s_MaxConnections\" value=\"" + std::to_string(zbwsDefaultMaxConnections) +
                        "\">"),
              std::string::npos)
        << page;
  }
  // Every address, when asked for; a security warning says so for the administration.
  Load(Admin(), {{"ListenAddress", "*"}});
  Load(Apps(), {{"WebApplication", app}, {"ListenAddress", "0.0.0.0"}});
  ASSERT_TRUE(Admin().Active());
  EXPECT_EQ(bound(Admin().WebServer().Socket().Socket().SocketHandle()), "0.0.0.0");
  EXPECT_EQ(bound(Apps().GetApplication(0)->WebServer()->Socket().Socket().SocketHandle()), "0.0.0.0");
  EXPECT_NE(Log.All().find("where other computers reach it"), std::string::npos) << Log.All();
  // A text that is no address changes nothing.
  EXPECT_THROW(Load(Admin(), {{"ListenAddress", "here"}}), Exception);
  // The last number exceeds 255, so this has the form of an address but is none.
  EXPECT_THROW(Load(Apps(), {{"WebApplication", app}, {"ListenAddress", "10.0.0.256"}}), Exception);
  EXPECT_EQ(Admin().ListenAddress(), "*");
  EXPECT_EQ(Apps().ListenAddress(), "*");
  // The saved values come back.
  auto config = Store().GetComponentConfiguration(Admin().Name());
  // Writes into the configuration object, so the value checked next comes from the component and
  // not from the earlier Load.
  Admin().SaveConfig(*config);
  EXPECT_EQ(VarToStr(config->GetValue("ListenAddress", Variant())), "*");

  // At most MaxConnections connections at once: the next is closed at
  // accept, and the operator hears of it.
  Load(Apps(), {{"WebApplication", app}, {"ListenAddress", "127.0.0.1"}, {"MaxConnections", "2"}});
  ASSERT_TRUE(Apps().GetApplication(0)->Active());
  // Taken after the last Load, because loading the list makes new applications and a reference
  // from before would be stale.
  TzbWebServer& server = *Apps().GetApplication(0)->WebServer();
  EXPECT_EQ(server.MaxConnections(), 2);
  std::vector<std::unique_ptr<TTLSClient>> idle;
  // These connections send nothing; being open is enough to count against the limit.
  for (int i = 0; i < 2; ++i) idle.push_back(std::make_unique<TTLSClient>(appPort, ""));
  // Connecting returns as soon as the system has queued the connection, so the test waits until
  // the server has counted both.
  ASSERT_TRUE(zbEventually([&] { return server.Socket().Socket().ActiveConnections() == 2; }));
  TTLSClient refused(appPort, "");
  char byte = 0;
  // The connection is established and then closed by the server: recv gives 0 for an orderly
  // close, where a reply would give 1.
  EXPECT_EQ(::recv(refused.Handle, &byte, 1, 0), 0);  // closed unanswered
  EXPECT_EQ(server.Socket().Socket().ActiveConnections(), 2);
  EXPECT_LE(server.Socket().Socket().ActiveThreads(), 2);
  EXPECT_TRUE(zbEventually([&] { return Log.All().find("MaxConnections is 2") != std::string::npos; })) << Log.All();
  // Once one goes, the next is served.
  idle.pop_back();
  // Without this wait the next request could arrive before the server has noticed the free place,
  // and be refused.
  ASSERT_TRUE(zbEventually([&] { return server.Socket().Socket().ActiveConnections() == 1; }));
  // The folder is empty, so 404 is the proper answer and proves that the connection was served.
  EXPECT_EQ(Get(appPort, "/index.html").Status, 404);
}

TEST_F(RemoteAdministration, NoneIsServedOnlyToThisComputer) {
  StartAdmin("NONE");
  EXPECT_EQ(Get(fAdminPort, "/index.zbscript").Status, 200);
  // The test itself connects from this computer, so a foreign peer is imitated by a check that
  // trusts nobody.
  Admin().WebServer().SetPeerTrust([](IzbSocketAdapter&) { return false; });
  const TReply refused = Get(fAdminPort, "/index.zbscript");
  EXPECT_EQ(refused.Status, 403);
  EXPECT_EQ(refused.Body, zbRemoteAdminNoneRefusedText);
  EXPECT_NE(Log.All().find("the method \"NONE\" is served only to this computer"), std::string::npos) << Log.All();
  // An empty function takes the replaced check away again.
  Admin().WebServer().SetPeerTrust({});
}

TEST_F(RemoteAdministration, TheWindowPageWorksThroughTheSettings) {
  StartAdmin();
  // The page comes from the same factory as the real settings window; the unique_ptr takes over
  // its ownership.
  auto page = std::unique_ptr<TzbUiPage>(zbCreateComponentPage(Admin(), "Settings"));
  auto* settings = dynamic_cast<TzbRemoteAdminSettings*>(page.get());
  ASSERT_NE(settings, nullptr);
  settings->SetzbObject(&Admin());
  EXPECT_EQ(settings->edPort.Text(), std::to_string(fAdminPort));
  EXPECT_EQ(settings->edAuthenticationMethod.Text(), "BASIC");
  const uint16_t other = FreeTcpPort();
  // Editing changes the field alone; the component gets the new values with Apply.
  ASSERT_TRUE(settings->edPort.EditText(std::to_string(other)));
  ASSERT_TRUE(settings->edAuthenticationMethod.EditText("NONE"));
  EXPECT_EQ(settings->edListenAddress.Text(), "127.0.0.1");
  EXPECT_EQ(settings->edMaxConnections.Text(), std::to_string(zbwsDefaultMaxConnections));
  ASSERT_TRUE(settings->edMaxConnections.EditText("8"));
  settings->Apply();
  // One Apply carries the port, the method and the connection limit, and the administration runs
  // again afterwards.
  EXPECT_EQ(Admin().Port(), other);
  EXPECT_EQ(Admin().AuthenticationMethod(), "NONE");
  EXPECT_EQ(Admin().MaxConnections(), 8);
  EXPECT_TRUE(Admin().Active());
  // A listen address that is none refuses the whole page: the method set
  // beside it goes back too.
  ASSERT_TRUE(settings->edAuthenticationMethod.EditText("BASIC"));
  ASSERT_TRUE(settings->edListenAddress.EditText("here"));
  // The method "BASIC" was valid by itself, but it must not stay in force when another field of
  // the same page is refused.
  EXPECT_ANY_THROW(settings->Apply());
  EXPECT_EQ(Admin().AuthenticationMethod(), "NONE");
  EXPECT_EQ(Admin().ListenAddress(), "127.0.0.1");
  EXPECT_EQ(Admin().Port(), other);
  EXPECT_TRUE(Admin().Active());
}

TEST_F(RemoteAdministration, AnAdministrationThatCannotListenTellsWhereAndWhyWhateverTheLoggingSwitch) {
  StartAdmin();
  // Switched off on purpose: the failure to listen has to be logged all the same.
  Admin().SetEventLogEnabled(false);
  // An address this computer does not have (a documentation network's).
  Load(Admin(), {{"ListenAddress", "192.0.2.1"}});
  EXPECT_FALSE(Admin().Active());
  // The ports named are those really tried: with 20000 and 50 tries the text says "20000 to
  // 20049". The system's reason follows the colon and varies, so only this beginning is compared.
  const std::string where = "Remote administration cannot listen on 192.0.2.1, ports " + std::to_string(fAdminPort) +
                            " to " + std::to_string(fAdminPort + zbRemoteAdminPortTries - 1) + ": ";
  const std::vector<std::string> errors = Log.Texts(lpError);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [&](const std::string& aLine) { return aLine.rfind(where, 0) == 0; }))
      << Log.All();
  // Shows that the failure is not lasting: a usable address starts the administration again.
  Load(Admin(), {{"ListenAddress", "127.0.0.1"}});
  EXPECT_TRUE(Admin().Active());
}

// --- Web applications --------------------------------------------------------------------------

TEST_F(RemoteAdministration, TheSettingMakesTheApplicationsAndTheirTable) {
  std::filesystem::create_directories(ProgramFolder() + "web/shop");
  WriteFile(ProgramFolder() + "web/shop/index.html", "<p>shop</p>");
  // Both ports are chosen before either application listens, so they have to be free at this
  // moment only.
  const uint16_t shop = FreeTcpPort(), docs = FreeTcpPort();
  Store().Errors().Clear();
  // An entry reads name=folder,method,port,SSL,active, and entries are separated by ";". The
  // second is inactive and its folder does not exist.
  const std::string text = "Shop=web/shop,BASIC," + std::to_string(shop) + ",False,True;Docs=web/docs,NONE," +
                           std::to_string(docs) + ",False,False";
  Load(Apps(), {{"WebApplication", text}});
  ASSERT_EQ(Apps().Count(), 2);
  EXPECT_EQ(Apps().ApplicationName(0), "Shop");
  EXPECT_TRUE(Apps().GetApplication(0)->Active());
  EXPECT_FALSE(Apps().GetApplication(1)->Active());
  // The web server gets the full path with a closing slash, while the table checked below keeps
  // the folder relative to the program folder.
  EXPECT_EQ(Apps().GetApplication(0)->WebServer()->BaseDir(), ProgramFolder() + "web/shop/");
  const std::string errors = Store().Errors().Text();
  // A missing folder is a warning: the list is loaded and the entry is kept.
  EXPECT_NE(errors.find("WARNING: Application directory does not exist: \"" + ProgramFolder() + "web/docs/"),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("WARNING: Application \"Shop\" uses BASIC without SSL: logins are accepted only from this "
                        "computer"),
            std::string::npos)
      << errors;
  EXPECT_EQ(TableRows(), (std::vector<std::string>{"Shop,BASIC," + std::to_string(shop) + ",False,True,web/shop/",
                                                   "Docs,NONE," + std::to_string(docs) + ",False,False,web/docs/"}));
  // Users are checked with IsUser; a wrong password is refused.
  EXPECT_EQ(Get(shop, "/index.html", "reader", "reader pw").Status, 200);
  // "reader" was admitted just before, though the administration refuses that user: applications
  // need no administrator.
  EXPECT_EQ(Get(shop, "/index.html", "reader", "wrong").Status, 401);
  // The text is saved as it was loaded.
  auto config = Store().GetComponentConfiguration(Apps().Name());
  Apps().SaveConfig(*config);
  // Identical to the text that was loaded, without the closing slashes the table adds to the
  // folders.
  EXPECT_EQ(VarToStr(config->GetValue("WebApplication", Variant())), text);

  // Changing SSL of a running application stops it.
  Apps().GetApplication(0)->SetSSL(true);
  // The setter does not restart the server by itself.
  EXPECT_FALSE(Apps().GetApplication(0)->Active());

  // An empty text removes every application and empties the table.
  Load(Apps(), {{"WebApplication", ""}});
  EXPECT_EQ(Apps().Count(), 0);
  EXPECT_TRUE(TableRows().empty());
}

// Separates two kinds of mistake: a text that cannot be read leaves the former list running, while
// an entry that can be read but not started replaces it and stays inactive.
TEST_F(RemoteAdministration, BadTextsFailWholeAndBadEntriesStayInactive) {
  std::filesystem::create_directories(ProgramFolder() + "web/a");
  const uint16_t port = FreeTcpPort();
  const std::string good = "A=web/a,NONE," + std::to_string(port) + ",False,True";
  Load(Apps(), {{"WebApplication", good}});
  ASSERT_TRUE(Apps().GetApplication(0)->Active());
  // In turn: too few fields, an SSL value that is neither True nor False, an unknown method, and
  // no "=" at all.
  for (const char* bad : {"B=web/a,NONE", "B=web/a,NONE,1,maybe,True", "B=web/a,DIGEST,1,False,True", "B"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Load(Apps(), {{"WebApplication", bad}}), Exception);
    ASSERT_EQ(Apps().Count(), 1);
    // The former application was not even stopped, so the new text is checked before the old list
    // is given up.
    EXPECT_TRUE(Apps().GetApplication(0)->Active());
    EXPECT_EQ(Apps().WebApplication(), good);
  }
  TPortHolder busy;
  // A missing or unreadable last field means inactive and is no error, unlike the same mistake in
  // the SSL field. The third entry is correct, but its port is held by busy.
  for (const std::string& inactive : {"B=web/a,NONE," + std::to_string(FreeTcpPort()) + ",False",
                                      "B=web/a,NONE," + std::to_string(FreeTcpPort()) + ",False,perhaps",
                                      "B=web/a,NONE," + std::to_string(busy.Port()) + ",False,True"}) {
    SCOPED_TRACE(inactive);
    Load(Apps(), {{"WebApplication", inactive}});
    ASSERT_EQ(Apps().Count(), 1);
    EXPECT_FALSE(Apps().GetApplication(0)->Active());
  }
  // The one whose port is taken was asked for: the operator hears why.
  const std::string taken = "Web application \"B\" cannot listen on (127.0.0.1:" + std::to_string(busy.Port()) + "): ";
  // Only the error priority is looked at, and only the start of the line, as the reason after the
  // colon comes from the system.
  const std::vector<std::string> errors = Log.Texts(lpError);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [&](const std::string& aLine) { return aLine.rfind(taken, 0) == 0; }))
      << Log.All();
}

// Goes from no certificate over a key file with too many rights to a working HTTPS server, with
// the same application text throughout.
TEST_F(RemoteAdministration, AnSSLApplicationServesHTTPSWithTheListsCertificate) {
  std::filesystem::create_directories(ProgramFolder() + "web/tls");
  WriteFile(ProgramFolder() + "web/tls/index.html", "<p>secure</p>");
  const std::string cert = fTemp.Path() + "/cert.pem", key = fTemp.Path() + "/key.pem";
  // The files exist from here on but are not named in the settings until later, so the first load
  // finds no certificate.
  zbMakeCertificate(cert, key);
  const uint16_t port = FreeTcpPort();
  const std::string text = "Shop=web/tls,BASIC," + std::to_string(port) + ",True,True";
  Store().Errors().Clear();
  Load(Apps(), {{"WebApplication", text}});
  ASSERT_EQ(Apps().Count(), 1);
  // The entry is kept in the list although it cannot start.
  EXPECT_FALSE(Apps().GetApplication(0)->Active());
  EXPECT_NE(Store().Errors().Text().find("WARNING: TLS certificate or key cannot be loaded for application \"Shop\": "),
            std::string::npos)
      << Store().Errors().Text();
  bool logged = false;
  // Collects over all entries, since other messages may stand before or after the one looked for.
  for (const auto& entry : Log.Entries())
    logged |= entry.Priority == lpError && entry.Text.find("application \"Shop\"") != std::string::npos;
  EXPECT_TRUE(logged) << Log.All();

  // A key that others may read keeps it down too, and the operator hears
  // why whatever the list's logging switch says.
  Apps().SetEventLogEnabled(false);
  // 0644 lets group and others read the key. The certificate and the key match, so these rights
  // are the only reason to stay down.
  ASSERT_EQ(::chmod(key.c_str(), 0644), 0);
  Load(Apps(), {{"WebApplication", text}, {"TLSCertificateFile", cert}, {"TLSKeyFile", key}});
  EXPECT_FALSE(Apps().GetApplication(0)->Active());
  const std::string down = "Web application \"Shop\" does not listen on (127.0.0.1:" + std::to_string(port) + "): ";
  const std::vector<std::string> errors = Log.Texts(lpError);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& aLine) {
    return aLine.rfind(down, 0) == 0 && aLine.find("readable by group or others") != std::string::npos;
  })) << Log.All();
  // With 0600 just the owner can read it, and the same settings now start the application.
  ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  Load(Apps(), {{"WebApplication", text}, {"TLSCertificateFile", cert}, {"TLSKeyFile", key}});
  ASSERT_TRUE(Apps().GetApplication(0)->Active());
  // The server's certificate is also given as the one the client trusts, so the connection is
  // verified and not merely encrypted.
  const TReply reply = Get(port, "/index.html", "reader", "reader pw", cert);
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "<p>secure</p>");
}

TEST_F(RemoteAdministration, TheModuleStopsWithEveryPortClosedAndTheTableSaved) {
  std::filesystem::create_directories(ProgramFolder() + "web/a");
  const uint16_t port = FreeTcpPort();
  StartAdmin();
  Load(Apps(), {{"WebApplication", "A=web/a,NONE," + std::to_string(port) + ",False,True"}});
  // Deactivated while the module still exists, because the next line asks the component for its
  // state.
  Server().DeActivateAll();
  EXPECT_FALSE(Admin().Active());
  FreeModule();
  for (const uint16_t closed : {fAdminPort, port}) {
    // Taking the port again is the proof that it was released; a holder that fails reports 0.
    TPortHolder again(closed);
    EXPECT_EQ(again.Port(), closed);
  }
  zbCloseSystemStorage();
  // The module is gone, so the test opens the system database in the same folder by itself to see
  // what was left on disk.
  ASSERT_TRUE(zbSetSystemDatabaseFolder(Home() + "$SYSTEM"));
  EXPECT_EQ(TableRows().size(), 1u);
  // Closed again so that nothing keeps the database open when the temporary folder goes.
  zbCloseSystemStorage();
}

TEST_F(RemoteAdministration, TheModuleWithItsDefaultsServesAdministrationAndTwoApplicationsOneOverTLS) {
  for (const char* folder : {"shop", "docs"}) {
    std::filesystem::create_directories(ProgramFolder() + "web/" + folder);
    WriteFile(ProgramFolder() + "web/" + folder + "/index.html", std::string("<p>") + folder + "</p>");
  }
  const std::string cert = fTemp.Path() + "/cert.pem", key = fTemp.Path() + "/key.pem";
  zbMakeCertificate(cert, key);
  const uint16_t shop = FreeTcpPort(), docs = FreeTcpPort();
  const std::string text = "Shop=web/shop,BASIC," + std::to_string(shop) + ",True,True;Docs=web/docs,NONE," +
                           std::to_string(docs) + ",False,True";
  // Loaded without any value of its own, so the defaults decide whether and where the
  // administration runs.
  Load(Admin(), {});
  ASSERT_TRUE(Admin().Active());
  // Not compared for equality: if the default port is taken, the next free one above it is used.
  EXPECT_GE(Admin().Port(), zbRemoteAdminDefaultPort);
  EXPECT_EQ(Admin().AuthenticationMethod(), "BASIC");
  Load(Apps(), {{"WebApplication", text}, {"TLSCertificateFile", cert}, {"TLSKeyFile", key}});
  ASSERT_EQ(Apps().Count(), 2);

  const TReply index = Get(static_cast<uint16_t>(Admin().Port()), "/index.zbscript", "Administrator", kAdminPassword);
  EXPECT_EQ(index.Status, 200) << index.Body;
  EXPECT_NE(index.Body.find("AppServer - WebScripts"), std::string::npos) << index.Body;
  const TReply secure = Get(shop, "/index.html", "reader", "reader pw", cert);
  EXPECT_EQ(secure.Status, 200);
  EXPECT_EQ(secure.Body, "<p>shop</p>");
  // The client speaks plain HTTP here and gets no reply at all, which reads as status 0.
  EXPECT_EQ(Get(shop, "/index.html").Status, 0);  // nothing in clear on the TLS port
  const TReply open = Get(docs, "/index.html");
  EXPECT_EQ(open.Status, 200);
  EXPECT_EQ(open.Body, "<p>docs</p>");

  // Saved while both applications run; the rows read after the restart are expected to show them
  // as active.
  Server().SaveSettings(Server().SettingsFileName(), nullptr);
  // Read now, since the component is gone after FreeModule and the port may differ from the
  // default.
  const uint16_t adminPort = static_cast<uint16_t>(Admin().Port());
  Server().DeActivateAll();
  FreeModule();
  for (const uint16_t closed : {adminPort, shop, docs}) {
    TPortHolder again(closed);
    EXPECT_EQ(again.Port(), closed);
  }
  // A new module over the same folders reads back what was saved.
  Restart();
  std::vector<std::string> rows = TableRows();
  std::sort(rows.begin(), rows.end());  // the table's own order
  EXPECT_EQ(rows, (std::vector<std::string>{"Docs,NONE," + std::to_string(docs) + ",False,True,web/docs/",
                                            "Shop,BASIC," + std::to_string(shop) + ",True,True,web/shop/"}));
  auto config = Store().GetComponentConfiguration(Apps().Name());
  // The list's text and the key's path come back exactly as they were set before the restart.
  EXPECT_EQ(VarToStr(config->GetValue("WebApplication", Variant())), text);
  EXPECT_EQ(VarToStr(config->GetValue("TLSKeyFile", Variant())), key);
}

// The hosted lists through the server link: an active entry is refused, the
// change answers False, the refusal reaches LastErrorMessage and the text
// stays as it was.
TEST_F(RemoteAdministration, TheHostedListsRefuseAnActiveEntryThroughTheServerLink) {
  struct TCase {
    const char* DisplayName;
    const char* Setting;
    const char* Text;
    const char* Error;
  };
  const TCase cases[] = {
      {"AppServer - .NET Apps", "HostedNETApplication",
       "Reports=Sales.Reports.Host,Sales.Reports,v4.0.30319,interval=5,True",
       "ERROR: hosted .NET applications are not supported on this server; \"Reports\" was not started"},
      {"AppServer - ASP.NET", "HostedASPApplication", "Portal=web/portal,8090,False,True,x",
       "ERROR: hosted ASP.NET applications are not supported on this server; \"Portal\" was not started"},
  };
  // The link acts as the logged-in user given to it, so it gets an administrator's login before it
  // changes settings.
  TTZBServerLink link;
  link.SetUser(TzbIntf<IInterface>(static_cast<IInterface*>(
      fModule->SecurityMonitor->LogIn("Administrator", kAdminPassword).Get())));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DisplayName);
    const int32_t id = ComponentID(c.DisplayName);
    // Clears what an earlier case left, so the message checked below belongs to this one.
    link.ClearErrorMessage();
    // The refusal is an answer and not an exception: the result is False and the text waits in the
    // link.
    EXPECT_FALSE(link.SetSettingValue(id, c.Setting, Variant(std::string(c.Text))).AsBoolean());
    EXPECT_NE(link.LastErrorMessage().find(c.Error), std::string::npos);
    EXPECT_EQ(VarToStr(link.SettingValueFromName(id, c.Setting, Variant())), "");
    // An inactive entry is kept.
    std::string inactive = c.Text;
    // rfind picks the last "True", which is the active field in both texts: "8090,False,True,x"
    // becomes "8090,False,False,x".
    inactive.replace(inactive.rfind("True"), 4, "False");
    EXPECT_TRUE(link.SetSettingValue(id, c.Setting, Variant(inactive)).AsBoolean()) << link.LastErrorMessage();
    EXPECT_EQ(VarToStr(link.SettingValueFromName(id, c.Setting, Variant())), inactive);
  }
  // The administration pages list both.
  StartAdmin();
  const TReply index = Get(fAdminPort, "/index.zbscript", "Administrator", kAdminPassword);
  for (const TCase& c : cases) EXPECT_NE(index.Body.find(c.DisplayName), std::string::npos) << index.Body;
}

// --- Where requests meet -------------------------------------------------------------------------

// Replies with the login name the request carries ("-" without one).
class TWhoAmI : public TAbstractRequestHandler {
 public:
  void DoExecute(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) override {
    // Empty when the request has no login that offers this interface.
    const auto login = aRequest.User().Query<IzbLoggedInUser31000>();
    aRequest.SendTextReply(aAdapter, 200, login ? login->GetUserName() : "-");
  }
};

// Answers with the identity of the request's login object.
class TLoginIdentity : public TAbstractRequestHandler {
 public:
  void DoExecute(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) override {
    const auto login = aRequest.User().Query<IzbLoggedInUser31000>();
    // The address serves as an identity: equal texts mean the same object as long as the session
    // keeps it alive, and it is not turned back into a pointer.
    aRequest.SendTextReply(aAdapter, 200, std::to_string(reinterpret_cast<uintptr_t>(login.Get())));
  }
};

// Sends three requests in one session: twice the same credentials, then another administrator's.
// The first two must meet the same login object, the third a different one.
TEST_F(RemoteAdministration, ALoginIsKeptWithItsWebSessionUntilTheCredentialsChange) {
  TLoginIdentity identity;
  // The handler is a local object the server merely points to, so the server is stopped at the end
  // before it goes. The name makes the path "/login/".
  Admin().WebServer().AddHandler("login", &identity);
  StartAdmin();
  TTLSClient client(fAdminPort, "");
  std::string cookie;
  std::vector<std::string> seen;
  for (const auto& [user, password] : {std::pair<std::string, std::string>{"Administrator", kAdminPassword},
                                       {"Administrator", kAdminPassword}, {"boss", "boss pw"}}) {
    ASSERT_TRUE(client.Send("GET /login/ HTTP/1.1\r\nAuthorization: Basic " + Base64(user + ":" + password) +
                            "\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n"));
    const TReply reply(client.Reply());
    ASSERT_EQ(reply.Status, 200) << reply.Body;
    seen.push_back(reply.Body);
    // Only the first reply starts the session; its cookie then goes with the later requests.
    if (cookie.empty()) {
      const size_t at = reply.Head.find("Set-Cookie:");
      ASSERT_NE(at, std::string::npos) << reply.Head;
      cookie = reply.Head.substr(at + 11, reply.Head.find(';', at) - at - 11);
    }
  }
  EXPECT_EQ(seen[0], seen[1]) << "the second request of the session logs in again";
  EXPECT_NE(seen[1], seen[2]) << "other credentials keep the first login";
  // Stops the server while the handler still exists.
  Admin().SetActive(false);
}

using RemoteAdminThreads = RemoteAdministration;

// Two administrators and a visitor send requests while the application list is reloaded three
// times. Only the administrators' replies are counted, since the reload does not touch their
// server.
TEST_F(RemoteAdminThreads, AdministratorsAtOnceAndAReloadUnderRequests) {
  StartAdmin();
  std::filesystem::create_directories(ProgramFolder() + "web/a");
  WriteFile(ProgramFolder() + "web/a/index.html", "a");
  const uint16_t appPort = FreeTcpPort();
  const std::string text = "A=web/a,NONE," + std::to_string(appPort) + ",False,True";
  Load(Apps(), {{"WebApplication", text}});
  // Atomic, because several threads write it and gtest checks it after they have ended.
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  // The threads get their own copies of name and password, as the loop's variables are gone before
  // the threads end.
  for (const auto& [user, password] : {std::pair{"Administrator", kAdminPassword}, std::pair{"boss", "boss pw"}})
    threads.emplace_back([&, user = std::string(user), password = std::string(password)] {
      for (int k = 0; k < 5; ++k)
        if (Get(fAdminPort, "/index.zbscript", user, password).Status != 200) ++failures;
    });
  threads.emplace_back([&] {
    while (!done) Get(appPort, "/index.html");  // may meet a reload: any outcome but a crash
  });
  // Reloaded as an administration page does, through the server link.
  TTZBServerLink link;
  link.SetUser(TzbIntf<IInterface>(static_cast<IInterface*>(
      fModule->SecurityMonitor->LogIn("Administrator", kAdminPassword).Get())));
  const int32_t apps = ComponentID("AppServer - WebScripts");
  // The second pass adds a ";", so the text changes and then changes back, and the reload is not
  // always one to the same text.
  for (int k = 0; k < 3; ++k)
    EXPECT_TRUE(link.SetSettingValue(apps, "WebApplication", Variant(k == 1 ? text + ";" : text)).AsBoolean())
        << link.LastErrorMessage();
  // The administrators finish by themselves. The visitor runs until done is set, so it has to be
  // joined after that; joined earlier, it would never return.
  threads[0].join();
  threads[1].join();
  done = true;
  threads[2].join();
  EXPECT_EQ(failures, 0);
}

// Checks that the login belongs to the request, first with two administrators on separate
// connections at once, then with credentials that change within one session.
TEST_F(RemoteAdminThreads, EachAdmittedRequestActsAsItsOwnLogin) {
  TWhoAmI who;
  Admin().WebServer().AddHandler("whoami", &who);
  StartAdmin();
  const std::pair<std::string, std::string> admins[] = {{"Administrator", kAdminPassword}, {"boss", "boss pw"}};
  // First admissions of two administrators at once: each sees itself.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (const auto& [user, password] : admins)
    threads.emplace_back([&, user = user, password = password] {
      for (int k = 0; k < 10; ++k) {
        const TReply reply = Get(fAdminPort, "/whoami/", user, password);
        // Counted and not asserted in the thread, so one check after the joins gives the result.
        if (reply.Status != 200 || reply.Body != user) ++wrong;
      }
    });
  // Both must have ended before wrong is read and the next part reuses the server.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
  // One web session whose credentials change gets the new administrator's login.
  TTLSClient client(fAdminPort, "");
  std::string cookie;
  // Returning to the first administrator shows that a session follows the credentials back as
  // well, and does not just replace its login once.
  for (const auto& [user, password] : {admins[0], admins[1], admins[0]}) {
    SCOPED_TRACE(user);
    ASSERT_TRUE(client.Send("GET /whoami/ HTTP/1.1\r\nAuthorization: Basic " + Base64(user + ":" + password) +
                            "\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n"));
    const TReply reply(client.Reply());
    EXPECT_EQ(reply.Body, user);
    if (cookie.empty()) {
      const size_t at = reply.Head.find("Set-Cookie:");
      ASSERT_NE(at, std::string::npos) << reply.Head;
      cookie = reply.Head.substr(at + 11, reply.Head.find(';', at) - at - 11);
    }
  }
  // The handler is local, so the server has to stop using it before the test returns.
  Admin().SetActive(false);
}

}  // namespace
