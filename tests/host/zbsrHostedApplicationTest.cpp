/*
 * Checks the lists of hosted .NET and ASP.NET applications, which keep their setting's text as
 * given and refuse to run what it asks to start. A table of functions per list class lets one
 * fixture drive both: a text goes in through a configuration, errors come back from its store and
 * from the log, and the text is saved again for comparison. Later tests call the list classes
 * directly, load one list from two threads, and take both settings through the whole data module,
 * its settings file and an export.
 */
#include "host/zbsrHostedApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllSettings.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrHostedASPApp.h"
#include "platform/zbIniFile.h"
#include "platform/zbStringList.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/host/zbsrHostTestLog.h"
#include "tests/zbTestConfiguration.h"

using ::testing::HasSubstr;

namespace {

// The last field makes this entry active, so each load of it must report kReportsRefused and still
// keep the entry.
const std::string kReports = "Reports=Sales.Reports.Host,Sales.Reports,v4.0.30319,interval=5,True";
const std::string kReportsRefused =
    "ERROR: hosted .NET applications are not supported on this server; \"Reports\" was not started";
// Here the fourth field, True, makes the entry active; the third is the SSL flag.
const std::string kShop = "Shop=/srv/shop/,8081,False,True,v4.0.30319";
const std::string kShopRefused =
    "ERROR: hosted ASP.NET applications are not supported on this server; \"Shop\" was not started";

// An entry with nothing before its equals sign is reported by its whole text, as the "=A.Host"
// case shows.
std::string Malformed(const std::string& aName) {
  return "ERROR: hosted application entry \"" + aName + "\" is malformed";
}

// One list as the tests drive it, whichever its class.
struct TListKind {
  // The key the text is loaded from and saved under; the declared setting uses it as its name and
  // its property name.
  const char* Setting;
  const char* DisplayName;
  // Follows the engine's name in the list's own: an engine "Main" gives "Main_HostedNETApps_".
  const char* NameSuffix;
  std::function<std::unique_ptr<TzbLoggableComponent>()> Make;
  std::function<void(TzbLoggableComponent&, TzbBaseServerEngine*)> SetEngine;
  std::function<std::string(TzbLoggableComponent&)> Text;
  std::function<std::vector<std::string>(TzbLoggableComponent&)> Names;
  std::function<void(TzbLoggableComponent&, const std::string&)> SetTextSetttings;
  std::function<std::string(TzbLoggableComponent&)> TextSetttings;
};

// Builds the functions for one list class. They take the common base and cast down unchecked, so a
// component must only be passed to the kind whose Make created it. The getter comes in as a member
// pointer because the two classes name it differently.
template <class T>
TListKind KindOf(const char* aSetting, const char* aDisplayName, const char* aSuffix,
                 std::string (T::*aText)() const) {
  return {aSetting,
          aDisplayName,
          aSuffix,
          [] { return std::unique_ptr<TzbLoggableComponent>(new T(nullptr)); },
          [](TzbLoggableComponent& c, TzbBaseServerEngine* e) { static_cast<T&>(c).SetServerEngine(e); },
          [aText](TzbLoggableComponent& c) { return (static_cast<T&>(c).*aText)(); },
          [](TzbLoggableComponent& c) {
            std::vector<std::string> names;
            for (int i = 0; i < static_cast<T&>(c).Count(); ++i) names.push_back(static_cast<T&>(c).ApplicationName(i));
            return names;
          },
          [](TzbLoggableComponent& c, const std::string& v) { static_cast<T&>(c).SetTextSetttings(v); },
          [](TzbLoggableComponent& c) { return static_cast<T&>(c).TextSetttings(); }};
}

const TListKind& NETKind() {
  // Built at the first call and kept until the program ends, so the fixture may hold a pointer to
  // it.
  static const TListKind kind = KindOf<TzbsrHostedNETApplications>(
      "HostedNETApplication", "AppServer - .NET Apps", "_HostedNETApps_",
      &TzbsrHostedNETApplications::HostedNETApplication);
  return kind;
}

const TListKind& ASPKind() {
  static const TListKind kind = KindOf<TzbsrHostedASPApplications>(
      "HostedASPApplication", "AppServer - ASP.NET", "_HostedASPApps_",
      &TzbsrHostedASPApplications::HostedASPApplication);
  return kind;
}

// A list with a log, loaded from and saved to stores of its own.
class HostedApplicationListTest : public ::testing::Test {
 protected:
  // A new list of aKind with a new log and an empty store.
  void Use(const TListKind& aKind) {
    fKind = &aKind;
    // The old list goes before its log is replaced, because it still points to that log.
    fList.reset();
    fLog = std::make_unique<THostTestLog>();
    // The store lives as long as the test, so errors of the previous case would otherwise count
    // for this one.
    fStore.Errors().Clear();
    fList = aKind.Make();
    fList->SetEventLog(fLog.get());
  }
  void TearDown() override { fList.reset(); }
  std::vector<std::string> LoggedErrors() { return fLog->Texts(lpError); }

  // Loads aText through a store; the store's errors.
  std::vector<std::string> Load(const std::string& aText) {
    // The configuration reports into fStore, which is where the errors returned below come from.
    TMapConfiguration config(&fStore);
    config.Values[fKind->Setting] = aText;
    fList->LoadConfig(config);
    return fStore.Errors().ToVector();
  }
  std::string Saved() {
    TMapConfiguration config;
    fList->SaveConfig(config);
    // Throws if nothing was saved under the setting, so an empty text has to be written as well.
    return config.Values.at(fKind->Setting);
  }

  const TListKind* fKind = nullptr;
  TzbBaseServerConfiguration fStore{""};
  std::unique_ptr<THostTestLog> fLog;
  // Declared after fLog, so that it is destroyed before the log it points to.
  std::unique_ptr<TzbLoggableComponent> fList;
};

struct TEntryCase {
  std::string Text;
  std::vector<std::string> Names;   // the entries the list keeps
  std::vector<std::string> Errors;  // the configuration errors, also logged
};

}  // namespace

// Runs each list through its identity, its tie to an engine, its one declared setting and its text
// settings. The same steps serve both classes, so a difference shows up under the display name in
// the trace.
TEST_F(HostedApplicationListTest, BothListsKeepTheirNamesSettingAndTextSettings) {
  for (const TListKind* kind : {&NETKind(), &ASPKind()}) {
    SCOPED_TRACE(kind->DisplayName);
    Use(*kind);
    EXPECT_EQ(std::string(fList->ClassType()->ClassParent()->ClassName()), "TzbLoggableComponent");
    EXPECT_EQ(fList->DisplayName(), kind->DisplayName);
    EXPECT_EQ(fList->DisplayCategory(), "AppServer");

    TzbServerEngine engine(nullptr);
    engine.SetName("Main");
    kind->SetEngine(*fList, &engine);
    EXPECT_EQ(fList->Name(), std::string("Main") + kind->NameSuffix);
    // Reachable from the engine, so the server loads and saves its settings.
    EXPECT_TRUE(engine.zbcHasDependent(fList.get()));
    // The engine ends with this pass of the loop while the list lives on until the next Use, so
    // the tie is cut first.
    kind->SetEngine(*fList, nullptr);
    EXPECT_FALSE(engine.zbcHasDependent(fList.get()));

    TzbSettings declared;
    fList->GetConfigSettings(declared);
    ASSERT_EQ(declared.Count(), 1);
    EXPECT_EQ(declared.Setting(0).Name(), kind->Setting);
    EXPECT_EQ(declared.Setting(0).PropertyName(), kind->Setting);
    EXPECT_EQ(declared.Setting(0).SettingType(), zbstExtended);
    EXPECT_EQ(VarToStr(declared.Setting(0).DefaultValue()), "");

    EXPECT_EQ(kind->TextSetttings(*fList), "");
    try {
      // An empty text throws, which the catch below checks by its exact message.
      kind->SetTextSetttings(*fList, "");
      ADD_FAILURE() << "an empty text was taken";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "error");
    }
    // A text that is not empty is taken without effect, even a well-formed entry: both the text
    // settings and the list's own text stay empty.
    kind->SetTextSetttings(*fList, kReports);
    EXPECT_EQ(kind->TextSetttings(*fList), "");
    EXPECT_EQ(kind->Text(*fList), "");
  }
}

// A .NET entry needs four fields after its name, and the fifth, the active flag, may be missing.
// "Short" has three and is malformed; "Four" has four and is kept as inactive; "One" has an empty
// fourth field and "1" as the fifth, which reads as true, so it is kept and refused.
TEST_F(HostedApplicationListTest, NETEntriesAreKeptAndActiveOnesRefused) {
  const std::string idle = "Idle=A.Host,A,v2.0.50727,x=1,False";
  const TEntryCase cases[] = {
      {"", {}, {}},
      {kReports, {"Reports"}, {kReportsRefused}},
      {idle, {"Idle"}, {}},
      // Four fields ask for nothing; a fifth that is no Boolean neither.
      {"Four=A.Host,A,v4.0.30319,s", {"Four"}, {}},
      {"Odd=A.Host,A,v4.0.30319,s,maybe", {"Odd"}, {}},
      {"One=A.Host,A,v4.0.30319,,1", {"One"}, {"ERROR: hosted .NET applications are not supported on this server; "
                                                "\"One\" was not started"}},
      {"Short=A.Host,A,v4.0.30319", {}, {Malformed("Short")}},
      {"NoEquals", {}, {Malformed("NoEquals")}},
      {"=A.Host,A,v4.0.30319,s,True", {}, {Malformed("=A.Host,A,v4.0.30319,s,True")}},
      // The rest of the text loads past a malformed entry; the first of a
      // name counts; line breaks part entries too.
      {"Short=A;" + kReports + ";" + idle + ";;", {"Reports", "Idle"}, {Malformed("Short"), kReportsRefused}},
      {kReports + ";reports=A.Host,A,v4.0.30319,s,False", {"Reports"}, {kReportsRefused}},
      {idle + "\r\n" + kReports + "\n", {"Idle", "Reports"}, {kReportsRefused}},
  };
  // Each case gets a new list and log. The errors are compared in order, once as the store holds
  // them and once as they were logged.
  for (const TEntryCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Use(NETKind());
    EXPECT_EQ(Load(c.Text), c.Errors);
    EXPECT_EQ(NETKind().Names(*fList), c.Names);
    EXPECT_EQ(LoggedErrors(), c.Errors);
    // Saved back exactly as it came, malformed entries and all.
    EXPECT_EQ(Saved(), c.Text);
  }
}

// ASP.NET entries need five fields, so "Four" is malformed here although four are enough for a
// .NET entry. Both flags must read as Booleans, in upper or lower case: "yes" and "on" make the
// entry malformed, while a port that is no number does not.
TEST_F(HostedApplicationListTest, ASPEntriesAreKeptAndActiveOnesRefused) {
  const std::string off = "Off=/srv/off/,88,True,False,v2.0.50727";
  const TEntryCase cases[] = {
      {"", {}, {}},
      {kShop, {"Shop"}, {kShopRefused}},
      {off, {"Off"}, {}},
      // A port that is no number is read as 0: nothing to report.
      {"Port=/srv/p/,http,False,false,v2.0.50727", {"Port"}, {}},
      {"Four=/srv/f/,88,False,True", {}, {Malformed("Four")}},
      {"BadSSL=/srv/b/,88,yes,False,v2.0.50727", {}, {Malformed("BadSSL")}},
      {"BadActive=/srv/b/,88,False,on,v2.0.50727", {}, {Malformed("BadActive")}},
      {"NoEquals", {}, {Malformed("NoEquals")}},
      {"BadSSL=/srv/b/,88,yes,False,v2.0.50727;" + kShop + ";" + off, {"Shop", "Off"},
       {Malformed("BadSSL"), kShopRefused}},
  };
  for (const TEntryCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Use(ASPKind());
    EXPECT_EQ(Load(c.Text), c.Errors);
    EXPECT_EQ(ASPKind().Names(*fList), c.Names);
    EXPECT_EQ(LoggedErrors(), c.Errors);
    EXPECT_EQ(Saved(), c.Text);
  }
}

// A load replaces what the list held and does not add to it, so loading the same active text twice
// gives one name and one error.
TEST_F(HostedApplicationListTest, LoadsInARowLeaveOneTextAndOneErrorPerActiveEntry) {
  for (const TListKind* kind : {&NETKind(), &ASPKind()}) {
    SCOPED_TRACE(kind->DisplayName);
    Use(*kind);
    const std::string active = kind == &NETKind() ? kReports : kShop;
    const std::string refused = kind == &NETKind() ? kReportsRefused : kShopRefused;
    Load(active);
    EXPECT_EQ(Load(active), std::vector<std::string>{refused});
    EXPECT_EQ(kind->Names(*fList).size(), 1u);
    EXPECT_EQ(Saved(), active);
    // A malformed text then takes its place whole; an empty one empties the list.
    Load("Broken");
    // The text is kept although no entry could be read from it.
    EXPECT_EQ(Saved(), "Broken");
    EXPECT_TRUE(kind->Names(*fList).empty());
    Load("");
    EXPECT_EQ(Saved(), "");
  }
}

// Calls made in code are refused by an exception with the sentence that a load would only report.
TEST_F(HostedApplicationListTest, AddingOrActivatingAnApplicationIsRefused) {
  TzbsrHostedNETApplications net(nullptr);
  EXPECT_THAT([&] { net.AddApplication("Reports", false, "v4.0.30319", "Sales.Reports", "Sales.Reports.Host", ""); },
              ::testing::ThrowsMessage<EzbBaseException>(HasSubstr(kReportsRefused)));
  // The refusal comes before the list changes, so no half-added entry is left.
  EXPECT_EQ(net.Count(), 0);

  TzbsrHostedASPApplications asp(nullptr);
  EXPECT_THAT([&] { asp.AddApplication("Shop", "/srv/shop/", 8081, false, true, "v4.0.30319", "/APP/"); },
              ::testing::ThrowsMessage<EzbBaseException>(HasSubstr(kShopRefused)));
  EXPECT_EQ(asp.Count(), 0);
  asp.SetAllActive();  // nothing to activate
  // An inactive entry is accepted; it is the attempt to activate it that throws.
  asp.SetHostedASPApplication("Shop=/srv/shop/,8081,False,False,v4.0.30319");
  EXPECT_THAT([&] { asp.SetAllActive(); }, ::testing::ThrowsMessage<EzbBaseException>(HasSubstr(kShopRefused)));
  // The active flag in the text is still False after the failed activation.
  EXPECT_EQ(asp.HostedASPApplication(), "Shop=/srv/shop/,8081,False,False,v4.0.30319");
}

// Loads of one list from two threads, as a change through a session meets
// the load of the thread that owns the server: each load is whole.
TEST(HostedApplicationThreads, ConcurrentLoadsLeaveOneWholeText) {
  // Declared before the list, so that it outlives it.
  THostTestLog log;
  TzbsrHostedNETApplications list(nullptr);
  list.SetEventLog(&log);
  const std::string other = "Idle=A.Host,A,v2.0.50727,x=1,False;Batch=B.Host,B,v4.0.30319,,True";
  // One store per thread keeps the errors of the two texts apart for the checks at the end.
  TzbBaseServerConfiguration mainStore(""), sessionStore("");
  auto loads = [&](TzbBaseServerConfiguration& aStore, const std::string& aText) {
    for (int i = 0; i < 200; ++i) {
      TMapConfiguration config(&aStore);
      config.Values["HostedNETApplication"] = aText;
      list.LoadConfig(config);
    }
  };
  // std::thread copies its arguments, so the store needs std::ref to reach the lambda as a
  // reference.
  std::thread session(loads, std::ref(sessionStore), other);
  loads(mainStore, kReports);
  // Joined before the list is read, so the checks see the final state.
  session.join();

  TMapConfiguration saved;
  list.SaveConfig(saved);
  const std::string text = saved.Values.at("HostedNETApplication");
  // Either thread may load last, so both texts are right, but a mixture is not.
  ASSERT_TRUE(text == kReports || text == other) << text;
  // The count has to fit the text that won: one entry in kReports, two in the other. Text and
  // entries from different loads would fail here.
  EXPECT_EQ(list.Count(), text == kReports ? 1 : 2);
  // Two hundred loads of one text leave its error in the store once.
  EXPECT_EQ(mainStore.Errors().ToVector(), std::vector<std::string>{kReportsRefused});
  EXPECT_EQ(sessionStore.Errors().ToVector(),
            std::vector<std::string>{
                "ERROR: hosted .NET applications are not supported on this server; \"Batch\" was not started"});
}

// Through the server: the settings table, the export file and back.
using HostedApplicationServerTest = TDataModuleTest;

TEST_F(HostedApplicationServerTest, TheServerKeepsTheTextsAndReportsActiveEntriesAtLoad) {
  const std::string net = kReports + ";Idle=A.Host,A,v2.0.50727,x=1,False";
  const std::string asp = kShop;
  // These names are also the section names that the export is read by below.
  ASSERT_EQ(fModule->netApplications->Name(), "ServerEngine_HostedNETApps_");
  ASSERT_EQ(fModule->aspApplications->Name(), "ServerEngine_HostedASPApps_");
  EXPECT_EQ(fModule->netApplications->EventLog(), fModule->EventLog);
  EXPECT_EQ(fModule->aspApplications->EventLog(), fModule->EventLog);
  fModule->netApplications->SetHostedNETApplication(net);
  fModule->aspApplications->SetHostedASPApplication(asp);
  Server().SaveSettings(Server().SettingsFileName(), nullptr);

  // The old module is freed, so the texts can only come back from the settings file.
  Restart();
  Server().LoadSettings(Server().SettingsFileName(), nullptr);
  EXPECT_EQ(fModule->netApplications->HostedNETApplication(), net);
  EXPECT_EQ(fModule->aspApplications->HostedASPApplication(), asp);
  const std::vector<std::string> errors = Server().ServerConfiguration().Errors().ToVector();
  // Counted and not compared as a whole list, since the server's configuration gathers errors of
  // other components too.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), kReportsRefused), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), kShopRefused), 1);

  // The export file holds the texts as they were, read by another reader.
  const std::string exported = fTemp.Path() + "/export.ini";
  Server().SaveSettings(exported, nullptr);
  TMemIniFile ini(exported);
  // Read with a plain INI reader: the section is the component's name, the key the setting's name
  // with "_Value" behind it.
  EXPECT_EQ(ini.ReadString("ServerEngine_HostedNETApps_", "HostedNETApplication_Value", ""), net);
  EXPECT_EQ(ini.ReadString("ServerEngine_HostedASPApps_", "HostedASPApplication_Value", ""), asp);
}
