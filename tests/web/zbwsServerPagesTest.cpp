// Server pages: conversion, execution, includes and redirection, the
// bindings of both page processors, and the server link.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "engine/zbsdServerEngine.h"
#include "foundation/zbllOutputCache.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "tests/script/zbscrBindingHarness.h"
#include "tests/web/zbwsTestSupport.h"
#include "web/zbServerLink.h"
#include "web/zbwsWebScriptProcessor.h"

namespace {

// Answers a request with no login set, on an adapter of its own, so several threads may call it at
// once.
TReply ServePage(TzbBaseWebServer& aServer, const std::string& aRaw) {
  TFakeAdapter adapter;
  aServer.ServeRequests(adapter, aRaw);
  return TReply(adapter.Sent);
}

// A request answered with aUser logged in.
TReply ServeAs(TzbBaseWebServer& aServer, const std::string& aRaw, TzbIntf<IInterface> aUser) {
  TFakeAdapter adapter;
  TzbHTTPRequest request(&aServer, aRaw, aServer.BaseDir());
  // The steps are taken one by one instead of through ServeRequests, because the user has to be
  // set after parsing and before ProcessRequest runs the page.
  request.ParseRequest(adapter, nullptr);
  request.SetUser(std::move(aUser));
  request.ProcessRequest(adapter);
  return TReply(adapter.Sent);
}

// Base of the page tests and, through TLinkFixture, of the server link tests. Each test starts
// with an empty document folder.
struct TPagesFixture : ::testing::Test {
  TPagesFixture() { Server.SetBaseDir(Scratch.DocRoot); }
  TScratch Scratch;
  TTestWebServer Server;
};

// --- Conversion ------------------------------------------------------------------------------

TEST(ServerPageConversion, PagesConvertLineByLine) {
  // Text outside the marks becomes an Output.Write call with its quotes doubled. An Output.Write
  // with a blank before it turns into WriteLn, while one at the start of a line stays as it is;
  // later tests depend on this when they compare output exactly. Reading Session('user') becomes
  // Server.GetVar and assigning to it Server.SetVar. A call that already says Server.Request does
  // not get a second prefix.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b><%=Name%></b>", "Output.Write('<b>');\r\n\r\nOutput.Write(Name);\r\n\r\nOutput.Write('</b>');"},
      {"O'Brien", "Output.Write('O''Brien');"},
      {"<%\nx := Session('user');\n%>", "\r\n\r\nx := Server.GetVar('user');\r\n\r\n"},
      {"<%\n  Output.Write(x);\nOutput.Write(x);\n%>", "\r\n\r\n  Output.WriteLn(x);\r\nOutput.Write(x);\r\n\r\n"},
      {"<%\nv := request('a');\nv := request ('b');\nv := Server.Request('c');\n%>",
       "\r\n\r\nv := Server.Request('a');\r\nv := Server.Request('b');\r\nv := Server.Request('c');\r\n\r\n"},
      {"<%\nSession('name') := 'bob';\n%>", "\r\n\r\nServer.SetVar('name', 'bob');\r\n\r\n"},
      {"<%\n  ' a comment line\n%>", "\r\n\r\n  ' a comment line\r\n\r\n"},
  };
  for (const auto& [page, script] : cases) EXPECT_EQ(TzbBaseROPSProcessor::ConvertPage(page), script) << page;
}

// --- Bindings --------------------------------------------------------------------------------

TEST(ServerPageBindings, BothProcessorsBindTheirUnitsAsTheTablesSay) {
  // Both processors are held to the same list of units, each under its own host constant.
  zbCheckBindingConformance(kzbHostROPSProcessor, zbServerPageUnits());
  zbCheckBindingConformance(kzbHostScriptProcessor, zbServerPageUnits());
}

TEST_F(TPagesFixture, ConstructorsAndTheRequestSessionDoNotCompile) {
  // The first two try to create objects that only the server makes; the third tries to reach the
  // session through the request, which pages know as Server.
  for (const char* code : {"var r: TzbHTTPRequest; begin r := TzbHTTPRequest.Create(nil, '', ''); end.",
                           "var s: TzbBaseSession; begin s := TzbBaseSession.Create(nil); end.",
                           "begin Server.Session.Touch; end."}) {
    Scratch.Write("c.rops", std::string("<%\n") + code + "\n%>");
    const TReply reply = ServePage(Server, "GET /c.rops HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.Status, 500) << code;
    // The <pre> tells a page error from other 500 replies, such as the plain text sent for a HEAD
    // request.
    EXPECT_NE(reply.Body.find("<pre>"), std::string::npos) << code;
  }
}

// --- Execution ------------------------------------------------------------------------------

TEST_F(TPagesFixture, APageWritesItsReplyAndReadsTheRequest) {
  // The script is split around the markup: begin and end stand in their own marks, and the text
  // between them becomes Output.Write calls inside the block.
  Scratch.Write("p.rops", "<%begin%><h1>Hi <%=Server.Request('who')%>!</h1><%end.%>");
  const TReply reply = ServePage(Server, "GET /p.rops?who=ann HTTP/1.1\r\n\r\n");
  // The body is printed on failure because it holds the compile or run error.
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_NE(reply.Body.find("<h1>Hi ann!</h1>"), std::string::npos) << reply.Body;
  // A page of plain text does not compile: nothing is added around it.
  Scratch.Write("plain.rops", "<h1>x</h1>");
  EXPECT_EQ(ServePage(Server, "GET /plain.rops HTTP/1.1\r\n\r\n").Status, 500);
}

TEST_F(TPagesFixture, ErrorPagesNameTheLineAndEscapeWhatTheyShow) {
  // The third converted line does not compile.
  Scratch.Write("e<x>.rops", "<%begin x := ; end.%>");
  const TReply compile = ServePage(Server, "GET /e%3Cx%3E.rops HTTP/1.1\r\n\r\n");
  EXPECT_EQ(compile.Status, 500);
  // rfind with position 0 looks only at the start, so this asks whether the body begins with
  // <pre>.
  EXPECT_EQ(compile.Body.rfind("<pre>", 0), 0u);
  // Lines of the converted script are counted from zero, so the third one is reported as 2.
  EXPECT_NE(compile.Body.find("Line: 2, Column: "), std::string::npos) << compile.Body;
  EXPECT_NE(compile.Body.find("e&lt;x&gt;.rops"), std::string::npos) << compile.Body;
  EXPECT_EQ(compile.Body.find("e<x>"), std::string::npos);

  // A run error raised with request text: the text is escaped, the reply is 500.
  Scratch.Write("r.rops", "<%begin\nStrToInt(Server.Request('m'));\nend.%>");
  // StrToInt fails on the parameter and its message quotes the text, which is how request text
  // gets into the error page.
  const TReply run = ServePage(Server, "GET /r.rops?m=<script> HTTP/1.1\r\n\r\n");
  EXPECT_EQ(run.Status, 500);
  EXPECT_NE(run.Body.find("&lt;script&gt;"), std::string::npos) << run.Body;
  EXPECT_EQ(run.Body.find("<script>"), std::string::npos);
  EXPECT_NE(run.Body.find("Line: 3"), std::string::npos) << run.Body;
  EXPECT_NE(run.Body.find("StrToInt(Server.Request('m'));"), std::string::npos) << run.Body;
}

TEST_F(TPagesFixture, OutputSoFarIsSavedWhenTheRunFails) {
  Scratch.Write("f.rops", "<%\nbegin\nOutput.Write('kept');\nStrToInt('stop');\nend.\n%>");
  TzbHTTPRequest request(&Server, "GET /f.rops HTTP/1.1\r\n\r\n", Server.BaseDir());
  TFakeAdapter adapter;
  request.ParseRequest(adapter, nullptr);
  // The processor is used directly because this test is about the result file, which a reply does
  // not show.
  TzbROPSProcessor processor(&request);
  processor.SetBaseDir(Scratch.DocRoot);
  const std::string result = Scratch.Root + "/result.txt";
  // A failing run leaves ProcessFile as an exception and not as a return code. The output written
  // before the failure has to be in the result file all the same.
  EXPECT_THROW(processor.ProcessFile(Scratch.DocRoot + "f.rops", "", result, &request), Exception);
  std::ifstream in(result, std::ios::binary);
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("kept"), std::string::npos);
}

TEST_F(TPagesFixture, OnBeforeProcessAndOnFlushSeeTheirTexts) {
  // Got puts each text it receives in brackets. With one Flush after 'a' and another after 'b',
  // seen is "[a][b]", which shows that a flush hands over only what was written since the last
  // one.
  Scratch.Write("h.rops",
                "<%\nvar seen: string;\nprocedure Got(sender: TObject; aText: String);\nbegin\n"
                "seen := seen + '[' + aText + ']';\nend;\nbegin\nOutput.OnFlush := @Got;\nOutput.Write('a');\n"
                "Output.Flush;\nOutput.Write('b');\nOutput.Flush;\nOutput.Write(seen);\nend.\n%>");
  TzbHTTPRequest request(&Server, "GET /h.rops HTTP/1.1\r\n\r\n", Server.BaseDir());
  TFakeAdapter adapter;
  request.ParseRequest(adapter, nullptr);
  TzbROPSProcessor processor(&request);
  processor.SetBaseDir(Scratch.DocRoot);
  std::string given;
  // The handler gets the converted script by reference before it runs. This one only copies it,
  // and given must outlive ProcessFile because it is captured by reference.
  processor.SetOnBeforeProcess([&](TzbWebScriptProcessor*, std::string& aScript) { given = aScript; });
  const std::string result = Scratch.Root + "/result.txt";
  // 0 means that the page compiled and ran; on another value the script's text says what went
  // wrong.
  ASSERT_EQ(processor.ProcessFile(Scratch.DocRoot + "h.rops", "", result, &request), 0) << processor.Script().Text();
  EXPECT_NE(given.find("Output.OnFlush := @Got;"), std::string::npos);
  // "[a][b]" does not occur in the page's source, so finding it here shows that Script().Text()
  // holds the output after a run.
  EXPECT_NE(processor.Script().Text().find("[a][b]"), std::string::npos) << processor.Script().Text();
}

TEST_F(TPagesFixture, ARedirectionRunsTheNamedPageWithItsParameters) {
  // A page redirects by writing the mark followed by a page name and its parameters. The server
  // runs that page itself and answers 200, so the browser sees no redirection.
  Scratch.Write("go.rops", "<%\nbegin\nOutput.Write('%%REDIRECT%%sub/target.rops?a=1');\nend.\n%>");
  Scratch.Write("sub/target.rops", "<%\nbegin\nOutput.Write('target a=' + Server.Request('a'));\nend.\n%>");
  const TReply reply = ServePage(Server, "GET /go.rops HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.Status, 200);
  // The first request had no query, so a=1 can only come from the redirection.
  EXPECT_NE(reply.Body.find("target a=1"), std::string::npos) << reply.Body;
}

TEST_F(TPagesFixture, IncludesAndRedirectionsStayInsideTheDocumentFolder) {
  std::ofstream(Scratch.Root + "/secret.inc") << "TOPSECRET";
  Scratch.Write("part.inc", "Output.Write('included');");
  // Includes itself, so without a limit on depth the expansion would not end.
  Scratch.Write("self.inc", "<!--#include file=\"self.inc\"-->");
  std::filesystem::create_symlink(Scratch.Root + "/secret.inc", Scratch.DocRoot + "link.inc");
  // The include stands inside the script marks, so the text of part.inc is compiled as script and
  // not sent as markup.
  const std::string inside = "<%\nbegin\n<!--#include file=\"part.inc\"-->\nend.\n%>";
  Scratch.Write("in.rops", inside);
  const TReply ok = ServePage(Server, "GET /in.rops HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ok.Status, 200);
  EXPECT_NE(ok.Body.find("included"), std::string::npos);

  // Each page is paired with a word that its error must contain, so that a page failing for
  // another reason does not pass. The paths leave the folder by "..", by an absolute name and by a
  // symbolic link. The fifth page never closes its include, and the last redirects to itself and
  // has to be stopped by a limit on redirections.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"<!--#include file=\"../secret.inc\"-->", "outside"},
      {"<!--#include file=\"" + Scratch.Root + "/secret.inc\"-->", "outside"},
      {"<!--#include file=\"link.inc\"-->", "outside"},
      {"<!--#include file=\"self.inc\"-->", "deeper"},
      {"<!--#include file=\"part.inc\"", "-->"},
      {"<%\nbegin\nOutput.Write('%%REDIRECT%%../secret.inc');\nend.\n%>", "outside"},
      {"<%\nbegin\nOutput.Write('%%REDIRECT%%x.rops');\nend.\n%>", "times"},
  };
  for (const auto& [page, reason] : refused) {
    // The pages all use the name x.rops; the last one depends on it, as it names itself as its
    // target.
    Scratch.Write("x.rops", page);
    const TReply reply = ServePage(Server, "GET /x.rops HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.Status, 500) << page;
    EXPECT_NE(reply.Body.find(reason), std::string::npos) << page << "\n" << reply.Body;
    // Checked apart from the status, since an error page quoting the included text would give the
    // secret away as well.
    EXPECT_EQ(reply.Body.find("TOPSECRET"), std::string::npos) << page;
  }
}

// --- The server link ------------------------------------------------------------------------

// A component with a setting of each kind the link treats apart.
class TLinkComponent : public TzbStateComponent {
  ZB_CLASS(TLinkComponent, TzbStateComponent)

 public:
  using TzbStateComponent::TzbStateComponent;
  // The inherited settings come first. Active, which the tests look for, is not added here and so
  // comes from the base class.
  void GetConfigSettings(TzbBaseSettings& aSettings) override {
    TzbStateComponent::GetConfigSettings(aSettings);
    aSettings.AddSetting(std::make_unique<TzbSetting>("Port", zbstInteger, Variant("80"), "Port"));
    aSettings.AddSetting(std::make_unique<TzbSetting>("Secret", zbstPasswordString, Variant(""), "Secret"));
    // Status is for display only: LoadConfig and SaveConfig leave it out, and its value comes from
    // GetDisplayOnlyValue.
    aSettings.AddSetting(std::make_unique<TzbSetting>("Status", zbstCaption, Variant(""), ""));
  }
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override {
    TzbStateComponent::LoadConfig(aConfig);
    Port = VarToStr(aConfig.GetValue("Port", Variant("80")));
    Secret = VarToStr(aConfig.GetValue("Secret", Variant("")));
    // Notes whether the component was running when its settings were loaded, which is how a test
    // sees the order of switching and reloading.
    Events.push_back(std::string("load ") + (GetActive() ? "active" : "inactive"));
    // Port already holds "bad" at this point, so only a further load with the old value brings the
    // old port back. The message has two lines to show how line ends are reported.
    if (Port == "bad") aConfig.Config()->Errors().Add("bad port\r\nsecond line");
  }
  // Writes what the component holds now, so a value set on the object gets into the store only
  // when this runs.
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override {
    TzbStateComponent::SaveConfig(aConfig);
    aConfig.SetValue("Port", Variant(Port));
    aConfig.SetValue("Secret", Variant(Secret));
  }
  std::string GetDisplayOnlyValue(const std::string& aName) override { return aName == "Status" ? "running" : ""; }
  // The same default as in the setting and in LoadConfig, so a load from an empty store changes
  // nothing.
  std::string Port = "80";
  std::string Secret;
  std::vector<std::string> Events;
};

// Linked to the engine like any other component, but it answers that its settings are not to be
// shown, so the link must leave it out of its list.
class THiddenComponent : public TzbComponent {
  ZB_CLASS(THiddenComponent, TzbComponent)

 public:
  using TzbComponent::TzbComponent;
  bool UISettingsVisible() override { return false; }
};

// Changes one user of TFakeAdmin in place: what is set here is seen in the Users map at once, with
// no step to store it.
class TFakeModify : public TzbInterfacedObject, public IzbModifyUser31000 {
 public:
  struct TUser {
    std::string Password;
    bool Admin = false, Read = false, Write = false;
  };
  explicit TFakeModify(TUser* aUser) : fUser(aUser) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbModifyUser31000>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // The interface and TzbInterfacedObject both declare the reference counting, so these overrides
  // send calls through either one to the same count.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void AddTablePassword(const std::string&, const std::string&, const std::string&) override {}
  void RemoveTablePassword(const std::string&, const std::string&, const std::string&) override {}
  void RemoveAllTablePasswords() override {}
  bool GetIsAdmin() override { return fUser->Admin; }
  bool GetHasReadAccess() override { return fUser->Read; }
  void SetHasReadAccess(bool aValue) override { fUser->Read = aValue; }
  bool GetHasWriteAccess() override { return fUser->Write; }
  void SetHasWriteAccess(bool aValue) override { fUser->Write = aValue; }

 private:
  // Not owned. It points into the Users map, whose entries stay where they are when others are
  // added or removed, so it is valid until this user is erased.
  TUser* fUser;
};

// The users of a security monitor, behind the administrator interface.
class TFakeAdmin : public TzbInterfacedObject, public IzbLoggedInUser31000, public IzbLoggedInAdministrator31000 {
 public:
  // With false the object is a login without administrator rights.
  explicit TFakeAdmin(bool aIsAdmin) : fIsAdmin(aIsAdmin) {}
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbLoggedInUser31000>(this, aIID, aObj)) return S_OK;
    // An object made without administrator rights does not offer this interface, so a caller that
    // asks for it learns from the query alone that the user may not administer.
    if (fIsAdmin && zbQueryInterfaces<IzbLoggedInAdministrator31000>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  std::string GetUserName() override { return "root"; }
  bool GetIsUser() override { return true; }
  bool GetIsAdmin() override { return fIsAdmin; }
  bool GetHasReadAccess() override { return true; }
  bool GetHasWriteAccess() override { return true; }
  void ChangePassword(const std::string&) override {}
  // The map is sorted by name, so the names come in a fixed order, which the text expected from
  // GetUsers depends on.
  std::vector<std::string> UserList() override {
    std::vector<std::string> names;
    for (const auto& [name, user] : Users) names.push_back(name);
    return names;
  }
  std::vector<std::string> AdminList() override { return {}; }
  bool UserExists(const std::string& aName) override { return Users.count(aName) > 0; }
  void AddUser(const std::string& aName, const std::string& aPassword, bool aAdmin, bool aRead, bool aWrite) override {
    // One name that always fails, so that a test can see how the link reports an error raised by
    // the security monitor.
    if (aName == "refused") throw Exception("The user name is not allowed");
    // An existing user of that name is overwritten, password included.
    Users[aName] = {aPassword, aAdmin, aRead, aWrite};
  }
  void RemoveUser(const std::string& aName) override { Users.erase(aName); }
  TzbIntf<IzbModifyUser31000> ModifyUser(const std::string& aName) override {
    // at throws for an unknown name instead of making an empty user.
    return TzbIntf<IzbModifyUser31000>(zbNew<TFakeModify>(&Users.at(aName)));
  }
  void GrantAdminKey(const std::string& aName) override { Users.at(aName).Admin = true; }
  void RevokeAdminKey(const std::string& aName) override { Users.at(aName).Admin = false; }
  void SetUserDisabled(const std::string&, bool) override {}
  void SetUserPassword(const std::string& aName, const std::string& aPassword) override {
    Users.at(aName).Password = aPassword;
  }
  // Passwords and flags by user name. Tests fill and read it directly, and TFakeModify objects
  // hold pointers to its entries.
  std::map<std::string, TFakeModify::TUser> Users;

 private:
  bool fIsAdmin;
};

// Counts saves, so that a test sees whether the store was made lasting.
class TCountingStore : public TzbINIServerConfiguration {
 public:
  using TzbINIServerConfiguration::TzbINIServerConfiguration;
  void Save() override {
    ++Saves;
    TzbINIServerConfiguration::Save();
  }
  // Atomic because a save runs on whichever thread changes a setting, and that need not be the
  // thread reading the count.
  std::atomic<int> Saves{0};
};

// Makes its child anew at each reload, as the application list makes its
// applications' servers.
class TParentComponent : public TLinkComponent {
  ZB_CLASS(TParentComponent, TLinkComponent)

 public:
  using TLinkComponent::TLinkComponent;
  // The base class loads the port first; then the child is replaced, so each reload frees an
  // object that links may still have in their lists.
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override {
    TLinkComponent::LoadConfig(aConfig);
    ReplaceChild();
  }
  // The old child is freed before the new one is made. Names count up from Child1, so a test can
  // tell a new child from the one it listed earlier.
  void ReplaceChild() {
    if (Child) Child->Free();
    // Owned by this component, so it goes when the parent is freed.
    Child = new TLinkComponent(this);
    Child->SetName("Child" + std::to_string(++Made));
    zbcLinkComponent(Child);
  }
  TLinkComponent* Child = nullptr;
  int Made = 0;
};

// Sets up an engine with one visible and one hidden component, a store in the scratch folder and a
// link with an administrator logged in. In the link's list the engine comes first and Web second,
// so scripts reach Web at index 1.
struct TLinkFixture : TPagesFixture {

  TLinkFixture() {
    Engine.SetName("Engine");
    Web.SetName("Web");
    Web.SetDisplayName("Web Server");
    Web.SetDisplayCategory("Servers,Web");
    Hidden.SetName("Hidden");
    Engine.zbcLinkComponent(&Web);
    Engine.zbcLinkComponent(&Hidden);
    // The source is global: links made by pages or by other threads find this engine and store
    // through it. It captures the fixture and therefore must not outlive it.
    zbSetServerLinkSource([this] { return TzbServerLinkSource{&Engine, &Store}; });
    Admin = TzbIntf<TFakeAdmin>(zbNew<TFakeAdmin>(true));
    // The values are password, administrator, read and write. The user idle has none of the three
    // rights, which matters for the list of users.
    Admin->Users["root"] = {"pw", true, true, true};
    Admin->Users["ann"] = {"annpw", false, true, false};
    Admin->Users["idle"] = {"x", false, false, false};
    // The cast picks one of the object's interface bases for the conversion to IInterface.
    Link.SetUser(TzbIntf<IInterface>(static_cast<IzbLoggedInUser31000*>(Admin.Get())));
  }
  // The source goes first, so that no new link finds the engine while it is taken apart. The
  // components are unlinked here because the members are destroyed only after this body.
  ~TLinkFixture() override {
    zbSetServerLinkSource(nullptr);
    Engine.zbcUnlinkComponent(&Web);
    Engine.zbcUnlinkComponent(&Hidden);
  }
  int32_t WebID() { return static_cast<int32_t>(Web.GetComponentID()); }
  // Finds a setting's position by its exact name, or gives -1. Positions are looked up because
  // inherited settings are in the list too.
  int32_t IndexOf(const std::string& aSetting) {
    for (int32_t i = 0; i < Link.SettingCount(WebID()); ++i)
      if (VarToStr(Link.SettingName(WebID(), i)) == aSetting) return i;
    return -1;
  }

  // Scratch belongs to the base class and is built earlier, so its path can be used here.
  TCountingStore Store{Scratch.Root + "/settings.ini"};
  TzbComponent Engine{nullptr};
  // Made without an owner: the fixture holds the components itself, and linking them to the engine
  // does not hand them over.
  TLinkComponent Web{nullptr};
  THiddenComponent Hidden{nullptr};
  TzbIntf<TFakeAdmin> Admin;
  TTZBServerLink Link;
};

TEST_F(TLinkFixture, ComponentsAndSettingsReadAsTheyAreDeclaredAndStored) {
  // The list is taken at this call; the reads by index below answer from it.
  Link.RefreshComponents();
  std::set<std::string> names;
  // Stays -1 when Web is not listed, and the ASSERT below then stops the test before it is used as
  // an index.
  int32_t web = -1;
  for (int32_t i = 0; i < Link.ComponentCount(); ++i) {
    names.insert(VarToStr(Link.ComponentName(i)));
    if (VarToStr(Link.ComponentName(i)) == "Web") web = i;
  }
  EXPECT_EQ(names.count("Hidden"), 0u);
  ASSERT_GE(web, 0);
  EXPECT_EQ(VarToStr(Link.ComponentDisplayName(web)), "Web Server");
  EXPECT_EQ(VarToStr(Link.ComponentCategory(web)), "Servers,Web");
  EXPECT_EQ(Link.ComponentID(web), WebID());
  EXPECT_EQ(Link.GetComponent(web), &Web);

  // Written to the store only. Web.Port is still "80", so reading "8080" below shows that the link
  // answers with the stored value.
  Store.GetComponentConfiguration("Web")->SetValue("Port", Variant("8080"));
  Store.GetComponentConfiguration("Web")->SetValue("Secret", Variant("hunter2"));
  // The password shows as the mask and never as its text. Status has no stored value and is asked
  // of the component.
  const std::vector<std::tuple<std::string, std::string, std::string>> settings = {
      {"Port", "zbstInteger", "8080"},
      {"Secret", "zbstPasswordString", zbPasswordMask},
      {"Status", "zbstCaption", "running"},
      {"Active", "zbstBoolean", "false"},
  };
  for (const auto& [name, type, value] : settings) {
    const int32_t i = IndexOf(name);
    ASSERT_GE(i, 0) << name;
    EXPECT_EQ(VarToStr(Link.SettingType(WebID(), i)), type) << name;
    EXPECT_EQ(VarToStr(Link.SettingValueFromIndex(WebID(), i)), value) << name;
  }
  // An unknown name gives the caller's default, while a bad index or id raises an exception.
  EXPECT_EQ(VarToStr(Link.SettingValueFromName(WebID(), "nosuch", Variant("dflt"))), "dflt");
  // Bad ids and indexes are the page's error.
  EXPECT_THROW(Link.SettingCount(-12345), Exception);
  EXPECT_THROW(Link.SettingName(WebID(), 99), Exception);
  EXPECT_THROW(Link.ComponentName(99), Exception);
}

TEST_F(TLinkFixture, AComponentFreedSinceTheRefreshIsNeverReachedAgain) {
  // Made without an owner, so the test frees it itself.
  auto* apps = new TParentComponent(nullptr);
  apps->SetName("Apps");
  apps->ReplaceChild();
  Engine.zbcLinkComponent(apps);
  // A second link with its own list, to show that a reload started through one link is noticed by
  // the other.
  TTZBServerLink other;
  other.SetUser(Link.User());
  auto indexOf = [](TTZBServerLink& aLink, const std::string& aName) {
    for (int32_t i = 0; i < aLink.ComponentCount(); ++i)
      if (VarToStr(aLink.ComponentName(i)) == aName) return i;
    return -1;
  };
  for (TTZBServerLink* link : {&Link, &other}) link->RefreshComponents();
  // Both links listed the same components in the same order, so these positions hold for the two
  // of them.
  const int32_t child = indexOf(Link, "Child1"), web = indexOf(Link, "Web"), count = Link.ComponentCount();
  ASSERT_GE(child, 0);
  const int32_t childID = Link.ComponentID(child);

  // The reload frees the child that both links list.
  ASSERT_TRUE(Link.SetSettingValue(Link.ComponentID(indexOf(Link, "Apps")), "Port", Variant("81")).AsBoolean());
  // The members that take a position in the list; each has to notice on its own that the entry's
  // component is gone.
  const std::vector<std::pair<const char*, std::function<void(TTZBServerLink&, int32_t)>>> members = {
      {"ComponentName", [](TTZBServerLink& l, int32_t i) { l.ComponentName(i); }},
      {"ComponentDisplayName", [](TTZBServerLink& l, int32_t i) { l.ComponentDisplayName(i); }},
      {"ComponentCategory", [](TTZBServerLink& l, int32_t i) { l.ComponentCategory(i); }},
      {"ComponentID", [](TTZBServerLink& l, int32_t i) { l.ComponentID(i); }},
      {"GetComponent", [](TTZBServerLink& l, int32_t i) { l.GetComponent(i); }},
  };
  for (TTZBServerLink* link : {&Link, &other}) {
    // The freed component keeps its place in the list, so the positions after it do not shift
    // until the next refresh.
    EXPECT_EQ(link->ComponentCount(), count);
    for (const auto& [name, member] : members) {
      try {
        member(*link, child);
        ADD_FAILURE() << name << " answered for a freed component";
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), "The component at index " + std::to_string(child) + " no longer exists")
            << name;
      }
      // The same member still works for a live entry, so the exception above belongs to the freed
      // one alone.
      EXPECT_NO_THROW(member(*link, web)) << name;
    }
    // The other entries answer for their components as before.
    EXPECT_EQ(VarToStr(link->ComponentDisplayName(web)), "Web Server");
    EXPECT_EQ(link->ComponentID(web), WebID());
    EXPECT_EQ(link->GetComponent(web), &Web);
  }
  try {
    // The id was read while the child lived. Members that take an id look it up again, so they
    // fail with a message of their own.
    Link.SettingCount(childID);
    ADD_FAILURE() << "the id of a freed component resolved";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "No component has the id " + std::to_string(childID));
  }
  // A new refresh lists the new child in its place.
  Link.RefreshComponents();
  EXPECT_EQ(indexOf(Link, "Child1"), -1);
  // Child2 takes the position that Child1 had, but only after the refresh.
  EXPECT_EQ(indexOf(Link, "Child2"), child);
  EXPECT_EQ(Link.GetComponent(child), apps->Child);

  // Freeing the parent frees its child too; neither is reached afterwards.
  const int32_t parent = indexOf(Link, "Apps");
  apps->Free();
  // The list still holds both entries, yet each of them raises.
  EXPECT_THROW(Link.ComponentName(parent), Exception);
  EXPECT_THROW(Link.ComponentName(child), Exception);
  EXPECT_EQ(VarToStr(Link.ComponentName(web)), "Web");
}

TEST_F(TLinkFixture, SetSettingValueStoresReloadsAndReportsErrorsOnce) {

  // The setting is declared as "Port"; its name is found without regard to case. The component has
  // the new value as soon as the call returns.
  EXPECT_TRUE(Link.SetSettingValue(WebID(), "port", Variant("9000")).AsBoolean());
  EXPECT_EQ(Web.Port, "9000");

  // Copied as a number, so later saves do not change what is compared.
  const int saves = Store.Saves;
  EXPECT_FALSE(Link.SetSettingValue(WebID(), "NoSuchSetting", Variant("1")).AsBoolean());
  EXPECT_EQ(Store.Saves, saves);  // nothing to store
  EXPECT_EQ(Link.LastErrorMessage(), "No setting is named \"NoSuchSetting\"<br>");

  // A value the component refuses is not stored: the component runs on with
  // the value it had, and the store keeps it.
  EXPECT_FALSE(Link.SetSettingValue(WebID(), "Port", Variant("bad")).AsBoolean());
  EXPECT_EQ(Web.Port, "9000");
  EXPECT_EQ(Store.Saves, saves);
  EXPECT_EQ(VarToStr(Store.GetComponentConfiguration(Web.Name())->GetValue("Port", Variant())), "9000");
  // Each line of the message ends in <br>, whichever line ends the component used.
  EXPECT_EQ(Link.LastErrorMessage(), "bad port<br>second line<br>");
  // Reading the message clears it, so an error is shown once.
  EXPECT_EQ(Link.LastErrorMessage(), "");

  // Posting back the mask keeps the password; another text replaces it.
  ASSERT_TRUE(Link.SetSettingValue(WebID(), "Port", Variant("9000")).AsBoolean());
  // Set on the object and not in the store. LoadConfig takes Secret from the store, so this value
  // gets through a reload only if SaveConfig has put it there first.
  Web.Secret = "hunter2";
  EXPECT_TRUE(Link.SetSettingValue(WebID(), "Secret", Variant(std::string(zbPasswordMask))).AsBoolean());
  EXPECT_EQ(Web.Secret, "hunter2");
  EXPECT_TRUE(Link.SetSettingValue(WebID(), "Secret", Variant("new")).AsBoolean());
  EXPECT_EQ(Web.Secret, "new");
}

TEST_F(TLinkFixture, ActiveSwitchesAroundTheReload) {
  Web.Events.clear();
  // Scripts may pass a number for a boolean: 1 switches the component on and 0 off.
  EXPECT_TRUE(Link.SetSettingValue(WebID(), "Active", Variant(1)).AsBoolean());
  EXPECT_TRUE(Web.GetActive());
  // One load, made while the component was inactive: it is started after the reload. When it is
  // switched off below, it is stopped before the reload, so that load also finds it inactive.
  EXPECT_EQ(Web.Events, (std::vector<std::string>{"load inactive"}));
  Web.Events.clear();
  EXPECT_TRUE(Link.SetSettingValue(WebID(), "Active", Variant(0)).AsBoolean());
  EXPECT_FALSE(Web.GetActive());
  EXPECT_EQ(Web.Events, (std::vector<std::string>{"load inactive"}));
}

TEST_F(TLinkFixture, OnlyAnAdministratorChangesSettings) {
  // Two users are tried: no login at all, and a login that does not offer the administrator
  // interface.
  for (TzbIntf<IInterface> user :
       {TzbIntf<IInterface>(), TzbIntf<IInterface>(static_cast<IzbLoggedInUser31000*>(zbNew<TFakeAdmin>(false)))}) {
    TTZBServerLink link;
    link.SetUser(user);
    const int saves = Store.Saves;
    EXPECT_FALSE(link.SetSettingValue(WebID(), "Port", Variant("1")).AsBoolean());
    EXPECT_EQ(Web.Port, "80");
    EXPECT_EQ(Store.Saves, saves);
    EXPECT_EQ(link.LastErrorMessage(), "Not allowed: an administrator login is needed");
    EXPECT_EQ(link.GetUsers(), "");
    // The call answers true although no user is added, so the look into Users after the loop is
    // what shows that nothing changed.
    EXPECT_TRUE(link.SetUsers("x=A"));
  }
  EXPECT_EQ(Admin->Users.count("x"), 0u);
}

TEST_F(TLinkFixture, UsersReadAndWriteAsFlagLines) {
  // Flags come in the order A, R, W. The user idle has none and is left out.
  EXPECT_EQ(Link.GetUsers(), "ann=R\r\nroot=ARW\r\n");
  // A line may give a password after a comma, as bob's does, and flags may be in small letters.
  // The text is the complete list: users it does not name are removed, so ann, bob and root are
  // left.
  ASSERT_TRUE(Link.SetUsers("bob=RW,pw;ann=A;root=arw"));
  EXPECT_EQ(Admin->Users.size(), 3u);
  const auto& bob = Admin->Users.at("bob");
  EXPECT_EQ(bob.Password, "pw");
  EXPECT_TRUE(bob.Read && bob.Write && !bob.Admin);
  const auto& ann = Admin->Users.at("ann");
  // Without a password in the text the old one stays, while the flags are replaced and not added
  // to: ann loses R when she gets A.
  EXPECT_EQ(ann.Password, "annpw");
  EXPECT_TRUE(ann.Admin && !ann.Read && !ann.Write);
  // Removed too, though GetUsers never showed this user.
  EXPECT_EQ(Admin->Users.count("idle"), 0u);

  // A malformed text changes nothing; a refused change is reported.
  const auto before = Admin->Users.size();
  // The first entry is well formed, but carl is not added: the whole text is checked before the
  // first change.
  EXPECT_FALSE(Link.SetUsers("carl=R;nonsense"));
  EXPECT_EQ(Admin->Users.size(), before);
  // This read also clears the message, so the next one stands alone. A line feed separates users
  // just as ";" does.
  EXPECT_NE(Link.LastErrorMessage(), "");
  EXPECT_FALSE(Link.SetUsers("root=ARW\nrefused=R"));
  EXPECT_EQ(Link.LastErrorMessage(), "The user name is not allowed");
}

TEST_F(TLinkFixture, AZbscriptPageListsComponentsAndChangesSettings) {
  // The page finds Web by name and sets its port from the request's parameter, working through the
  // link it is given as ZBServer.
  Scratch.Write("admin.zbscript",
                "<%\nvar i, w: Integer;\nbegin\nZBServer.RefreshComponents;\nfor i := 0 to ZBServer.ComponentCount - 1 do begin\n"
                "Output.Write('[' + ZBServer.ComponentName(i) + ']');\nif ZBServer.ComponentName(i) = 'Web' then w := i;\nend;\n"
                "if ZBServer.SetSettingValue(ZBServer.ComponentID(w), 'Port', Server.Request('port')) then "
                "Output.Write('set');\nOutput.Write(ZBServer.LastErrorMessage);\nend.\n%>");
  // The page's link works with the rights of the user set on the request, so the same page behaves
  // differently for the request without a login below.
  const TReply admin = ServeAs(Server, "GET /admin.zbscript?port=7000 HTTP/1.1\r\n\r\n",
                               TzbIntf<IInterface>(static_cast<IzbLoggedInUser31000*>(Admin.Get())));
  EXPECT_EQ(admin.Status, 200) << admin.Body;
  EXPECT_NE(admin.Body.find("[Web]"), std::string::npos) << admin.Body;
  EXPECT_NE(admin.Body.find("set"), std::string::npos) << admin.Body;
  EXPECT_EQ(Web.Port, "7000");
  // Without a login the same page changes nothing.
  const TReply anonymous = ServePage(Server, "GET /admin.zbscript?port=6000 HTTP/1.1\r\n\r\n");
  EXPECT_NE(anonymous.Body.find("Not allowed"), std::string::npos) << anonymous.Body;
  EXPECT_EQ(Web.Port, "7000");
  // A bad id is an exception in the page.
  Scratch.Write("bad.zbscript", "<%\nbegin\nZBServer.SettingCount(-5);\nend.\n%>");
  EXPECT_EQ(ServePage(Server, "GET /bad.zbscript HTTP/1.1\r\n\r\n").Status, 500);
}

TEST_F(TLinkFixture, EnumeratedPropertiesReadAndWriteByName) {
  // Reads the state, sets it and reads it again. The writes stand at the start of their lines and
  // so add no line ends, which is why the reply holds "zbsInactive/zbsStarted" in one piece.
  Scratch.Write("enum.zbscript",
                "<%\nbegin\nZBServer.RefreshComponents;\n"
                "Output.Write(GetEnumProp(ZBServer.GetComponent(1), 'State'));\n"
                "SetEnumProp(ZBServer.GetComponent(1), 'State', 'zbsStarted');\n"
                "Output.Write('/' + GetEnumProp(ZBServer.GetComponent(1), 'State'));\nend.\n%>");
  const TReply reply = ServePage(Server, "GET /enum.zbscript HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_NE(reply.Body.find("zbsInactive/zbsStarted"), std::string::npos) << reply.Body;
  // Setting the property started the component itself and did not just change a displayed value.
  EXPECT_TRUE(Web.GetActive());
  // One call names a property that does not exist and the other a value that does not exist; both
  // must be refused by name.
  for (const char* call : {"GetEnumProp(ZBServer.GetComponent(1), 'NoSuch')",
                           "SetEnumProp(ZBServer.GetComponent(1), 'State', 'zbsNoSuch')"}) {
    Scratch.Write("enum.zbscript", std::string("<%\nbegin\nZBServer.RefreshComponents;\n") + call + ";\nend.\n%>");
    const TReply bad = ServePage(Server, "GET /enum.zbscript HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bad.Status, 500) << call;
    EXPECT_NE(bad.Body.find("Unknown"), std::string::npos) << bad.Body;
  }
  // The page left Web running, so it is stopped before the fixture takes the engine apart.
  Web.SetActive(false);
}

// --- Where requests meet ----------------------------------------------------------------------

using ServerPagesThreads = TLinkFixture;

TEST_F(ServerPagesThreads, PagesRunAtOnceWhileAnotherRequestChangesASetting) {
  // The write has a blank before it and so becomes WriteLn: each of the 200 numbers is followed by
  // CR LF.
  Scratch.Write("count.rops",
                "<%\nvar i: Integer;\nbegin\nfor i := 1 to 200 do Output.Write(Server.Request('n'));\nend.\n%>");
  Scratch.Write("list.zbscript",
                "<%\nvar c, i: Integer;\nbegin\nZBServer.RefreshComponents;\nc := ZBServer.ComponentID(1);\n"
                "for i := 0 to ZBServer.SettingCount(c) - 1 do\n"
                "Output.Write('[' + ZBServer.SettingName(c, i) + '=' + ZBServer.SettingValueFromIndex(c, i) + ']');\n"
                "end.\n%>");
  Scratch.Write("set.zbscript",
                "<%\nvar c: Integer;\nbegin\nZBServer.RefreshComponents;\nc := ZBServer.ComponentID(1);\n"
                "if ZBServer.SetSettingValue(c, 'Port', Server.Request('port')) then Output.Write('set');\nend.\n%>");
  // The port before the first change and the five that the third thread sets. Another text would
  // mean that a value was read halfway through a change.
  const std::set<std::string> ports = {"[Port=80]", "[Port=100]", "[Port=101]", "[Port=102]", "[Port=103]", "[Port=104]"};
  std::vector<std::thread> threads;
  // The thread's number is captured by value because the loop goes on changing it; the rest is
  // captured by reference and has to last until the threads are joined.
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      const std::string n = std::to_string(t);
      std::string expected = "\xEF\xBB\xBF";  // results are saved as UTF-8 with its mark
      // Two hundred lines of this thread's own number, so a single character from the other
      // thread's page would show.
      for (int i = 0; i < 200; ++i) expected += n + "\r\n";
      for (int k = 0; k < 5; ++k) {
        // Each request has its own processor, script and cache: nothing of the other's output.
        const TReply reply = ServePage(Server, "GET /count.rops?n=" + n + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, expected);
        // The listing sees the port before or after a change, never a half-made one.
        const TReply list = ServePage(Server, "GET /list.zbscript HTTP/1.1\r\n\r\n");
        EXPECT_EQ(list.Status, 200) << list.Body;
        const size_t port = list.Body.find("[Port=");
        // Inside a thread an ASSERT ends only that thread's function; the other threads go on.
        ASSERT_NE(port, std::string::npos) << list.Body;
        // Cuts out the text from "[Port=" to its closing bracket, for example "[Port=101]".
        EXPECT_EQ(ports.count(list.Body.substr(port, list.Body.find(']', port) + 1 - port)), 1u) << list.Body;
      }
    });
  // The only thread that changes the port. It does so in order, from 100 to 104, which fixes the
  // value expected at the end.
  threads.emplace_back([&] {
    for (int k = 0; k < 5; ++k) {
      const TReply reply = ServeAs(Server, "GET /set.zbscript?port=" + std::to_string(100 + k) + " HTTP/1.1\r\n\r\n",
                                   TzbIntf<IInterface>(static_cast<IzbLoggedInUser31000*>(Admin.Get())));
      EXPECT_EQ(reply.Status, 200) << reply.Body;
      // The write follows "then" and a blank, so it is a WriteLn and ends in CR LF.
      EXPECT_EQ(reply.Body, "\xEF\xBB\xBFset\r\n");
    }
  });
  // All threads must have ended before Web.Port is read and before the locals they refer to go
  // away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Web.Port, "104");
}

TEST_F(ServerPagesThreads, PagesListComponentsWhileReloadsFreeAndMakeThem) {
  auto* apps = new TParentComponent(nullptr);
  apps->SetName("Apps");
  apps->ReplaceChild();
  Engine.zbcLinkComponent(apps);
  // Apps itself stays alive through its reloads and only its child is replaced, so this id holds
  // for the whole test.
  const int32_t appsID = static_cast<int32_t>(apps->GetComponentID());
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      // Each thread has its own link, so no list is shared; only the components behind the lists
      // are.
      TTZBServerLink link;
      // The check comes last, so each reader makes at least one pass even if the changes are
      // already over.
      do {
        link.RefreshComponents();
        for (int32_t i = 0; i < link.ComponentCount(); ++i) {
          // Each read answers for a live component or raises: the child may go between any two calls.
          try {
            const std::string name = VarToStr(link.ComponentName(i));
            // Hidden is not among the allowed names, so seeing it here would fail the test as
            // well.
            EXPECT_TRUE(name == "Apps" || name == "Engine" || name == "Web" || name.rfind("Child", 0) == 0) << name;
            const int32_t id = link.ComponentID(i);
            // Count and value are separate calls, and the child may be freed between them.
            for (int32_t s = 0; s < link.SettingCount(id); ++s) link.SettingValueFromIndex(id, s);
          } catch (const Exception& e) {
            const std::string what = e.what();
            // The first text comes from reads by position, the second from those by id. Any other
            // exception is a failure.
            EXPECT_TRUE(what.find("no longer exists") != std::string::npos ||
                        what.rfind("No component has the id", 0) == 0)
                << what;
          }
        }
      } while (!done);
    });
  threads.emplace_back([&] {
    TTZBServerLink link;
    link.SetUser(TzbIntf<IInterface>(static_cast<IzbLoggedInUser31000*>(Admin.Get())));
    // Each change reloads Apps and so frees one child and makes the next, while the readers go
    // through their lists.
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(link.SetSettingValue(appsID, "Port", Variant(std::to_string(k))).AsBoolean());
    done = true;
  });
  for (std::thread& thread : threads) thread.join();
  // One child was made before the threads started and one at each of the 20 reloads.
  EXPECT_EQ(apps->Made, 21);
  apps->Free();
}

}  // namespace

namespace {

TEST_F(TPagesFixture, MembersRunOnlyOnObjectsOfTheirOwnClass) {
  // Output is not a session, but the cast compiles. The class is checked when Touch is called, so
  // the error is one of the run and not of the compiler.
  Scratch.Write("cls.rops", "<%begin\nTzbBaseSession(Output).Touch;\nend.%>");
  const TReply reply = ServePage(Server, "GET /cls.rops HTTP/1.1\r\n\r\n");
  EXPECT_EQ(reply.Status, 500);
  EXPECT_NE(reply.Body.find("Invalid class"), std::string::npos) << reply.Body;
}

// The ".zbscript" processor with the request's web session handed to the
// page as WebSession.
class TWebSessionPages : public TzbScriptProcessor {
 public:
  using TzbScriptProcessor::TzbScriptProcessor;

 protected:
  // Declares the variable under its script class, so that the page can be compiled with it.
  // InitVariables has to use the same name.
  void AddVariables(TzbScript& aScript) override {
    TzbScriptProcessor::AddVariables(aScript);
    aScript.AddRegisteredVariable("WebSession", "TzbBaseSession");
  }
  // Gives the variable its object for this run. The request must have been parsed by then, since
  // parsing is what provides its session.
  void InitVariables(TzbScript& aScript, TzbHTTPRequest* aRequest) override {
    TzbScriptProcessor::InitVariables(aScript, aRequest);
    aScript.SetVarToInstance("WebSession", aRequest->Session());
  }
};

// The web session and the dataset session share the script name
// TzbBaseSession in ".zbscript" pages; each member runs only on an object of
// its own native class. A refused call raises the run time's class error
// and leaves the page's list as it was (every refused member below would
// clear or fill it), and only a Touch that ran keeps the web session alive.
TEST_F(TPagesFixture, MergedSessionMembersRunOnlyOnTheirOwnNativeClass) {
  // The clock is moved by 50000 before the page runs and by 50000 after it. A session that was
  // touched has then been idle for 50000, less than the 60000 allowed; one that was not has been
  // idle for 100000 and is gone.
  Server.SetSessionIdleTimeout(60000);
  std::atomic<uint64_t> clock{1000000};
  // The server reads this clock instead of real time, so the test lets sessions expire without
  // waiting.
  Server.SetClock([&clock] { return clock.load(); });
  struct TCase {
    const char* Call;
    // True for a call that must run. It also says whether the session is expected to be alive at
    // the end.
    bool Runs;
  };
  // Only the first case calls a member of the web session's own class. The others reach for
  // members of another class, by the shared name or by a cast. Those given L would clear or fill
  // it, so its text shows whether the native member was reached.
  const TCase cases[] = {
      {"WebSession.Touch", true},
      {"WebSession.GetAliasNames(L)", false},
      {"L.Add(WebSession.UserName)", false},
      {"WebSession.Active := True", false},
      {"TzbBaseSession(Server).GetTableNames('A', L)", false},
      {"TzbDatabase(WebSession).GetTableNames(L)", false},
      {"TzbDatabase(Server).GetStoredProcNames(L)", false},
      {"TzbTable(WebSession).GetIndexNames(L)", false},
      {"L.Add(TzbTable(Server).TableName)", false},
      {"TzbBaseSession(S).Touch", false},
  };
  for (const TCase& c : cases) {
    // The call stands in an inner try, so a refused one is written out as its message and the page
    // still ends normally. 'ran' is written only when the call returned, and L.Text comes after a
    // "|" so that the two parts can be told apart.
    Scratch.Write("s.zbscript", std::string("<%\nvar L: TStringList; S: TzbSession;\nbegin\n"
                                            "L := TStringList.Create; S := TzbSession.Create(nil);\n"
                                            "try\nL.Add('kept');\ntry\n") +
                                    c.Call +
                                    ";\nOutput.Write('ran');\n"
                                    "except on E: Exception do Output.Write(E.Message);\nend;\n"
                                    "Output.Write('|' + L.Text);\nfinally S.Free; L.Free; end;\nend.\n%>");
    TzbHTTPRequest request(&Server, "GET /s.zbscript HTTP/1.1\r\n\r\n", Server.BaseDir());
    TFakeAdapter adapter;
    request.ParseRequest(adapter, nullptr);
    // The id is kept and not the pointer, since the session may be gone when it is looked up at
    // the end.
    const int64_t id = request.Session()->ID();
    TWebSessionPages processor(&request);
    processor.SetBaseDir(Scratch.DocRoot);
    const std::string result = Scratch.Root + "/result.txt";
    clock += 50000;
    ASSERT_EQ(processor.ProcessFile(Scratch.DocRoot + "s.zbscript", "", result, &request), 0) << c.Call;
    clock += 50000;
    std::ifstream in(result, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Drops the UTF-8 mark at the start of the result, three bytes, so the comparisons begin at
    // the page's own text.
    if (out.rfind("\xEF\xBB\xBF", 0) == 0) out.erase(0, 3);
    if (c.Runs) {
      // The write of 'ran' stands at the start of its line and adds no line end; the CR LF comes
      // from the list's own text.
      EXPECT_EQ(out, "ran|kept\r\n") << c.Call;
    } else {
      EXPECT_EQ(out.rfind("Invalid class: ", 0), 0u) << c.Call << ": " << out;
      EXPECT_NE(out.find(" expected, "), std::string::npos) << c.Call << ": " << out;
      EXPECT_EQ(out.find("ran"), std::string::npos) << c.Call << ": " << out;
      const size_t list = out.find('|');
      ASSERT_NE(list, std::string::npos) << c.Call << ": " << out;
      // The list still holds just the one entry it had before the refused call.
      EXPECT_EQ(out.substr(list), "|kept\r\n") << c.Call;
    }
    // Looked up in the server's own sessions: the session is there only if the page's Touch ran.
    EXPECT_EQ(zbws::TzbBaseSession::Lookup(&Server, id) != nullptr, c.Runs) << c.Call;
  }
}

// Mutated pages and include trees: no crash, and nothing outside the
// document folder is opened.
TEST_F(TPagesFixture, MutatedPagesAndIncludesOpenNothingOutsideTheFolder) {
  // Lies beside the document folder and includes a file from it, so that following it would lead
  // back inside.
  std::ofstream(Scratch.Root + "/outside.inc") << "<!--#include file=\"a.inc\"-->";
  // Well-formed includes, some of them pointing outside, are mixed with cut-off marks, stray
  // quotes and words that the conversion rewrites. Joined at random they give pages that break off
  // in the middle of a mark or a call.
  const std::vector<std::string> pieces = {
      "<%", "%>", "<!--#include file=\"a.inc\"-->", "<!--#INCLUDE FILE=\"b.inc\"-->", "<!--#include file=\"../outside.inc\"-->",
      "<!--#include file=\"/etc/passwd\"-->", "<!--#include", "file=\"", "-->", "'", "=", "Session('x')", ":=",
      "Output.Write(", "request (", "\r", "\n", "begin", "end.", "\"", "x"};
  // a.inc and b.inc include each other, so a page naming either one relies on the limit on depth
  // to end.
  Scratch.Write("a.inc", "<!--#include file=\"b.inc\"-->a");
  Scratch.Write("b.inc", "<%=1%><!--#include file=\"a.inc\"-->");
  // Resolved in the same way as a real path, so links above the scratch folder do not matter. The
  // closing "/" keeps a folder with a longer name from counting as inside.
  const std::string base = std::filesystem::canonical(Scratch.DocRoot).string() + "/";
  std::vector<std::string> outside;
  // Called with the path of each page file that is opened, so the test sees the access itself and
  // need not judge by the reply.
  zbSetPageFileOpenHook([&](const std::string& aPath) {
    if (aPath.rfind(base, 0) != 0) outside.push_back(aPath);
  });
  // A fixed seed gives the same pages on each run, so a failure can be repeated.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after a few steps, so they are dropped; the
    // multiplication may wrap around, which is well defined for unsigned numbers.
    return seed >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    std::string page;
    // From 0 to 11 pieces, so the empty page is tried too.
    const int n = static_cast<int>(next() % 12);
    for (int k = 0; k < n; ++k) page += pieces[next() % pieces.size()];
    EXPECT_NO_FATAL_FAILURE(TzbBaseROPSProcessor::ConvertPage(page));
    Scratch.Write("m.rops", page);
    // The reply is not looked at: many of these pages cannot compile, and what counts is that the
    // call returns and which files it opened.
    ServePage(Server, "GET /m.rops HTTP/1.1\r\n\r\n");
  }
  // The hook refers to locals of this test, so it has to be removed before they go.
  zbSetPageFileOpenHook(nullptr);
  // The path is read only when the check fails, and then the list has at least one entry.
  EXPECT_TRUE(outside.empty()) << outside.front();
}

}  // namespace
