/*
 * Checks the server's window settings object and the alias import that takes its file and password
 * from it. Six settings travel as one TValues: SetValues puts them into a settings object, a
 * binary stream or an INI section carries them over, and ValuesOf reads them back for a single
 * comparison. The stream tests build older layouts by hand, while the store test goes through a
 * real file in a temporary application-data folder. The import tests run against a live engine
 * with a log attached, and judge each import by the alias list, the session count, the warnings
 * and whether the file still exists.
 */
#include "host/zbsrServerSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/zbsrAliasHandler.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFile.h"
#include "platform/zbSystem.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbsrHostTestLog.h"

namespace {

// The six values of the window settings, in stream order.
struct TValues {
  // Tests fill this by position, and five neighbouring Booleans can be swapped without a compile
  // error. {false, false, false, false, true, "Event Log"} turns on TrayOnly alone.
  bool BringUp, Minimize, Reset, Autosave, TrayOnly;
  std::string Hidden;
  bool operator==(const TValues&) const = default;
};

TValues ValuesOf(const TzbServerSettings& aSettings) {
  return {aSettings.BringUpServerOnStart(), aSettings.MinimizeOnStart(),      aSettings.ResetsStatsOnActivate(),
          aSettings.AutosaveConfig(),       aSettings.CloseServerFromTrayOnly(), aSettings.HiddenUIPages()};
}

// Goes through the public setters, so a handler set with SetOnChanged would run during this call.
void SetValues(TzbServerSettings& aSettings, const TValues& aValues) {
  aSettings.SetBringUpServerOnStart(aValues.BringUp);
  aSettings.SetMinimizeOnStart(aValues.Minimize);
  aSettings.SetResetsStatsOnActivate(aValues.Reset);
  aSettings.SetAutosaveConfig(aValues.Autosave);
  aSettings.SetCloseServerFromTrayOnly(aValues.TrayOnly);
  aSettings.SetHiddenUIPages(aValues.Hidden);
}

// GoogleTest picks this up to print a failed comparison. The Booleans come out as digits, so the
// example {false, false, false, false, true, "Event Log"} reads 00001 "Event Log".
std::ostream& operator<<(std::ostream& aOut, const TValues& aValues) {
  return aOut << aValues.BringUp << aValues.Minimize << aValues.Reset << aValues.Autosave << aValues.TrayOnly << " \""
              << aValues.Hidden << "\"";
}

// The application-data folder in a temporary folder for the test's life.
class THomeFolder {
 public:
  // fTemp is built before this body runs and destroyed after the destructor body, so both calls
  // happen while the folder object exists. Create a THomeFolder before the settings object,
  // because the default import file path is derived from this folder.
  THomeFolder() { zbSetAppDataFolder(fTemp.Path() + "/data"); }
  ~THomeFolder() { zbSetAppDataFolder(""); }
  const std::string& Path() const { return fTemp.Path(); }

 private:
  TTempFolder fTemp{"zbsrSettings"};
};

TEST(ServerSettings, IsNamedAfterItsEngineAndLinkedToIt) {
  auto engine = std::make_unique<TzbServerEngine>(nullptr);
  engine->SetName("ServerEngine");
  TzbServerSettings settings;
  EXPECT_EQ(settings.Name(), "");
  EXPECT_EQ(settings.DisplayName(), "GUI Settings");
  settings.SetServerEngine(engine.get());
  EXPECT_EQ(settings.Name(), "ServerEngine_ServerSettings");
  // The link is held from both ends: the settings list the engine as a dependent, and the engine
  // reaches the settings through IterateDependents. Relinking has to undo the old engine's side as
  // well, which the checks after each SetServerEngine confirm.
  EXPECT_TRUE(settings.zbcHasDependent(engine.get()));
  // Among the engine's components, so saved with them.
  const auto reachable = engine->IterateDependents();
  bool listed = false;
  for (int32_t i = 0; i < reachable->Count(); ++i) listed |= reachable->Items(i) == &settings;
  EXPECT_TRUE(listed);

  TzbServerEngine other(nullptr);
  other.SetName("Other");
  settings.SetServerEngine(&other);
  EXPECT_EQ(settings.Name(), "Other_ServerSettings");
  EXPECT_FALSE(settings.zbcHasDependent(engine.get()));
  settings.SetServerEngine(nullptr);
  EXPECT_EQ(settings.Name(), "");
  EXPECT_FALSE(settings.zbcHasDependent(&other));

  settings.SetServerEngine(engine.get());
  // The settings outlive the engine here. Destroying the engine must clear their pointer, or
  // ServerEngine() would return a dangling one.
  engine.reset();
  EXPECT_EQ(settings.ServerEngine(), nullptr);
}

TEST(ServerSettings, TheAutosaveSetterRaisesOnChangedEveryTime) {
  TzbServerSettings settings;
  EXPECT_TRUE(settings.AutosaveConfig());
  std::vector<bool> seen;
  // The handler reads the property back instead of receiving the value, so the test also fixes the
  // order: store first, then raise the event. The second false changes nothing and still counts,
  // which gives false, false, true.
  settings.SetOnChanged([&](TObject* aSender) {
    EXPECT_EQ(aSender, &settings);
    seen.push_back(settings.AutosaveConfig());
  });
  settings.SetAutosaveConfig(false);
  settings.SetAutosaveConfig(false);
  settings.SetAutosaveConfig(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
  // Loading goes through the setter, so the server learns of it at once.
  seen.clear();
  TzbINIServerConfiguration ini("");
  ini.GetComponentConfiguration("S")->SetValue("AutoSaveConfig", Variant(false));
  settings.LoadConfig(*ini.GetComponentConfiguration("S"));
  EXPECT_EQ(seen, (std::vector<bool>{false}));
}

// Streams of the older versions: the base component's part, then
// aVersion's values (version 1 has no version number).
std::unique_ptr<TzbMemoryStream> StreamOf(const std::string& aName, int aVersion, const TValues& aValues) {
  // Version 2, for example, comes out as 1, the name, 2 and five Booleans, without the string.
  // Version 1 goes from the name straight to its three Booleans.
  auto stream = std::make_unique<TzbMemoryStream>();
  TzbWriter writer(*stream);
  writer.WriteInteger(int32_t{1});
  writer.WriteString(aName);
  if (aVersion > 1) writer.WriteInteger(int32_t{aVersion});
  writer.WriteBoolean(aValues.BringUp);
  writer.WriteBoolean(aValues.Minimize);
  writer.WriteBoolean(aValues.Reset);
  if (aVersion >= 2) {
    writer.WriteBoolean(aValues.Autosave);
    writer.WriteBoolean(aValues.TrayOnly);
  }
  if (aVersion >= 3) writer.WriteString(aValues.Hidden);
  // The writer buffers, so its bytes must reach the stream before the rewind. Without the rewind a
  // reader would start at the end.
  writer.FlushBuffer();
  stream->SetPosition(0);
  return stream;
}

TEST(ServerSettings, OlderStreamsLeaveTheLaterValuesUnchanged) {
  // The two sets differ in all six values, so each field of a result shows whether it was read or
  // left alone. With version 1 the first three come from stored and the last three from before.
  const TValues before{false, false, false, false, true, "Event Log"};
  const TValues stored{true, true, true, true, false, "SQL Engine,Users"};
  const struct {
    int Version;
    TValues Expected;
  } cases[] = {
      {1, {true, true, true, false, true, "Event Log"}},
      {2, {true, true, true, true, false, "Event Log"}},
      {3, stored},
  };
  for (const auto& c : cases) {
    TzbServerSettings settings;
    settings.SetName("ServerEngine_ServerSettings");
    SetValues(settings, before);
    auto stream = StreamOf(settings.Name(), c.Version, stored);
    TzbReader reader(*stream);
    settings.LoadSettingsFromStream(reader);
    EXPECT_EQ(ValuesOf(settings), c.Expected) << "version " << c.Version;
  }
}

TEST(ServerSettings, WritesVersionThreeAndAShortStreamKeepsWhatWasRead) {
  TzbServerSettings source;
  source.SetName("E_ServerSettings");
  const TValues values{false, true, true, false, true, "A,B"};
  SetValues(source, values);
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    source.SaveSettingsToStream(writer);
    writer.FlushBuffer();
  }
  // Equal length with the hand-built version 3 stream guards against an added or dropped field.
  // The values themselves are compared by the round trip that follows.
  EXPECT_EQ(stream.Size(), StreamOf("E_ServerSettings", 3, values)->Size());
  stream.SetPosition(0);
  TzbServerSettings copy;
  copy.SetName("E_ServerSettings");
  {
    TzbReader reader(stream);
    copy.LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(ValuesOf(copy), values);

  // Cut after the version and two Booleans: the rest stays, silently.
  TzbMemoryStream cut;
  {
    TzbWriter writer(cut);
    writer.WriteInteger(int32_t{1});
    writer.WriteString("E_ServerSettings");
    writer.WriteInteger(int32_t{3});
    writer.WriteBoolean(false);
    writer.WriteBoolean(true);
    writer.FlushBuffer();
  }
  cut.SetPosition(0);
  TzbServerSettings partial;
  partial.SetName("E_ServerSettings");
  // Taken before loading, because the load overwrites the first two values. The cut stream holds
  // false and true for these, the opposite of their declared defaults, so values that were not
  // read would show.
  const TValues defaults = ValuesOf(partial);
  TzbReader reader(cut);
  EXPECT_NO_THROW(partial.LoadSettingsFromStream(reader));
  EXPECT_EQ(ValuesOf(partial),
            (TValues{false, true, defaults.Reset, defaults.Autosave, defaults.TrayOnly, defaults.Hidden}));
}

TEST(ServerSettings, DeclaresLoadsAndSavesItsSettingsThroughAStore) {
  THomeFolder home;
  TzbServerSettings settings;
  TzbSettings declared;
  settings.GetConfigSettings(declared);
  std::map<std::string, const TzbBaseSetting*> byName;
  // The map keeps addresses of entries inside declared, so declared must stay alive and unchanged
  // while the map is in use.
  for (int i = 0; i < declared.Count(); ++i) byName[declared.Setting(i).Name()] = &declared.Setting(i);
  const struct {
    const char* Name;
    TzbSettingType Type;
    const char* Default;
    const char* Property;
  } expected[] = {
      {"BringUpServerOnStart", zbstBoolean, "true", "BringUpServerOnStart"},
      {"MinimizeOnStart", zbstBoolean, "false", "MinimizeOnStart"},
      {"ResetsStatsOnActivate", zbstBoolean, "false", "ResetsStatsOnActivate"},
      {"AutoSaveConfig", zbstBoolean, "true", "AutosaveConfig"},
      {"CloseServerFromTrayOnly", zbstBoolean, "false", "CloseServerFromTrayOnly"},
      {"HiddenUIPages", zbstString, "", "HiddenUIPages"},
      {"ServerWin.Top", zbstInteger, "0", ""},
      {"ServerWin.Height", zbstInteger, "0", ""},
      {"AliasImportPassword", zbstPasswordString, zbDefaultAliasImportPassword, "AliasImportPassword"},
  };
  for (const auto& e : expected) {
    // Has to stop the test on a missing name: operator[] would insert a null pointer, and the next
    // lines dereference it.
    ASSERT_TRUE(byName.count(e.Name)) << e.Name;
    EXPECT_EQ(byName[e.Name]->SettingType(), e.Type) << e.Name;
    EXPECT_EQ(VarToStr(byName[e.Name]->DefaultValue()), e.Default) << e.Name;
    EXPECT_EQ(byName[e.Name]->PropertyName(), e.Property) << e.Name;
  }
  // The import file defaults to the server's home directory.
  const std::string homeFile = zbGetAppHomeDirectory("ZorbeDB4/zbServer") + "kServer.ini";
  // rfind with start position 0 can match only at the beginning, so this is a "starts with" test.
  EXPECT_EQ(homeFile.rfind(home.Path() + "/data/ZorbeDB4/zbServer/", 0), 0u) << homeFile;
  EXPECT_EQ(VarToStr(byName["AliasImportFile"]->DefaultValue()), homeFile);
  EXPECT_EQ(settings.AliasImportFile(), homeFile);

  // Each Boolean is the opposite of its declared default, so a setting lost on the way to the file
  // or back cannot pass unnoticed.
  SetValues(settings, {false, true, true, false, true, "Users"});
  settings.SetAliasImportFile(home.Path() + "/drop.ini");
  settings.SetAliasImportPassword("own password");
  const std::string file = home.Path() + "/settings.ini";
  {
    TzbINIServerConfiguration ini(file);
    // SaveConfig fills the section in memory and Save then writes the file. The load below uses a
    // second configuration object, so its values can come only from disk.
    ini.EnsureComponentConfiguration("S", declared);
    settings.SaveConfig(*ini.GetComponentConfiguration("S"));
    ini.Save();
  }
  // The file holds a password: its owner alone may read it.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The octal mask 077 covers the group and other permission bits. Mode 0600 leaves 0 and passes;
  // 0640 leaves 040 and fails.
  EXPECT_EQ(st.st_mode & 077, 0u);
  TzbINIServerConfiguration ini(file);
  TzbServerSettings loaded;
  loaded.LoadConfig(*ini.GetComponentConfiguration("S"));
  EXPECT_EQ(ValuesOf(loaded), ValuesOf(settings));
  EXPECT_EQ(loaded.AliasImportFile(), home.Path() + "/drop.ini");
  EXPECT_EQ(loaded.AliasImportPassword(), "own password");
  // A Boolean setting that holds no Boolean is named in the error.
  ini.GetComponentConfiguration("S")->SetValue("MinimizeOnStart", Variant(std::string("often")));
  // Written as try and catch because the message is checked too, which EXPECT_THROW cannot do.
  try {
    loaded.LoadConfig(*ini.GetComponentConfiguration("S"));
    ADD_FAILURE() << "\"often\" was read as a Boolean";
  } catch (const EzbBaseException& e) {
    EXPECT_NE(std::string(e.what()).find("MinimizeOnStart"), std::string::npos) << e.what();
  }
}

// --- Alias import ------------------------------------------------------------------

class AliasImport : public TEngineTest {
 protected:
  // The base SetUp must run first, since the lines after it use its engine and temporary folder.
  void SetUp() override {
    TEngineTest::SetUp();
    fEngine->SetEventLog(&fLog);
    fEngine->SetEventLogEnabled(true);
    fFile = fTemp.Path() + "/kServer.ini";
  }
  void TearDown() override {
    // fLog belongs to this class and is destroyed before the base part of the fixture, so the
    // engine must let go of it here.
    fEngine->SetEventLog(nullptr);
    TEngineTest::TearDown();
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before an
  // import opens the file. An earlier file is overwritten.
  void WriteFile(const std::string& aText) { std::ofstream(fFile) << aText; }
  // Name=path of every alias, in the handler's order.
  std::vector<std::string> Aliases() {
    std::vector<std::unique_ptr<TzbAliasDescriptor>> list;
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // this method returns one.
    EXPECT_EQ(fSession->AliasGetList(list), 0u);
    std::vector<std::string> result;
    for (const auto& alias : list) result.push_back(alias->adAlias + "=" + alias->adPath);
    return result;
  }
  size_t Warnings() { return fLog.Texts(lpWarn).size(); }

  THostTestLog fLog;
  std::string fFile;
};

TEST_F(AliasImport, ReplacesTheAliasesItNamesKeepsTheOthersAndDeletesTheFile) {
  ASSERT_EQ(fSession->AliasAdd("Data", "/old/data", false), 0u);
  ASSERT_EQ(fSession->AliasAdd("Keep", "/keep", false), 0u);
  // DATA matches the existing Data regardless of case and replaces both its path and its spelling.
  // Keep stands under another section, so its alias stays /keep.
  WriteFile("[Other]\nKeep=/not/this\n[Alias]\nDATA=/new/data\nFresh=/fresh path\n");
  zbImportAliases(*fEngine, fFile, "own password");
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"DATA=/new/data", "Fresh=/fresh path", "Keep=/keep"}));
  EXPECT_FALSE(zbFileExists(fFile));
  // The session of the import is gone with it.
  EXPECT_EQ(fEngine->SessionCount(), 1);
  EXPECT_EQ(Warnings(), 0u);
}

TEST_F(AliasImport, AFileWithoutTheAliasSectionIsOnlyDeleted) {
  ASSERT_EQ(fSession->AliasAdd("Data", "/data", false), 0u);
  // The section name differs from Alias only by its ending, so a match on the beginning of the
  // name would wrongly import Other.
  WriteFile("[Aliases]\nOther=/other\n");
  zbImportAliases(*fEngine, fFile, "own password");
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"Data=/data"}));
  EXPECT_FALSE(zbFileExists(fFile));
}

TEST_F(AliasImport, WarnsOfTheBuiltInPasswordOnlyWhenAFileIsThere) {
  zbImportAliases(*fEngine, fFile, zbDefaultAliasImportPassword);
  EXPECT_EQ(Warnings(), 0u);
  // The one session left is the fixture's own fSession.
  EXPECT_EQ(fEngine->SessionCount(), 1);
  WriteFile("[Alias]\nA=/a\n");
  zbImportAliases(*fEngine, fFile, zbDefaultAliasImportPassword);
  ASSERT_EQ(Warnings(), 1u);
  EXPECT_NE(fLog.Texts(lpWarn)[0].find("AliasImportPassword"), std::string::npos);
  // The warning names the setting to change but must not repeat the password, which would
  // otherwise end up in the log.
  EXPECT_EQ(fLog.Texts(lpWarn)[0].find(zbDefaultAliasImportPassword), std::string::npos);
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"A=/a"}));
}

TEST_F(AliasImport, AFailedImportPassesOnAndStillDeletesTheFile) {
  // An invalid alias name after a good one: the good one is in.
  WriteFile("[Alias]\nGood=/good\nbad:name=/bad\n");
  try {
    zbImportAliases(*fEngine, fFile, "own password");
    ADD_FAILURE() << "an invalid alias name was imported";
  } catch (const EzbBaseException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
  }
  EXPECT_FALSE(zbFileExists(fFile));
  // Entries go in one by one and are not rolled back: Good stays although the entry after it
  // failed.
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"Good=/good"}));
  EXPECT_EQ(fEngine->SessionCount(), 1);

  // A refused log-on imports nothing.
  fEngine->SetActive(false);
  // Adds the option to those already set, while the engine is inactive.
  fEngine->SetOptions(fEngine->Options() | zbEngineOption(seoIsSecure));
  fEngine->SetActive(true);
  WriteFile("[Alias]\nSecond=/second\n");
  EXPECT_THROW(zbImportAliases(*fEngine, fFile, "own password"), EzbBaseException);
  EXPECT_FALSE(zbFileExists(fFile));
  // Zero rather than one, because the fixture's session did not survive the engine's deactivation.
  EXPECT_EQ(fEngine->SessionCount(), 0);
}

TEST_F(AliasImport, TakesTheFileAndPasswordFromTheSettings) {
  THomeFolder home;
  TzbServerSettings settings;
  const std::string homeFile = settings.AliasImportFile();
  // An ofstream creates no folders, so the server's home directory has to exist by this point.
  std::ofstream(homeFile) << "[Alias]\nHome=/home/data\n";
  zbImportAliases(*fEngine, settings);
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"Home=/home/data"}));
  EXPECT_FALSE(zbFileExists(homeFile));
  EXPECT_EQ(Warnings(), 1u);
  settings.SetAliasImportFile(fFile);
  settings.SetAliasImportPassword("own password");
  WriteFile("[Alias]\nMoved=/moved\n");
  zbImportAliases(*fEngine, settings);
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"Home=/home/data", "Moved=/moved"}));
  // The log gathers warnings over the whole test. The first import used the built-in password and
  // added one; the second used its own and added none.
  EXPECT_EQ(Warnings(), 1u);
}

}  // namespace
