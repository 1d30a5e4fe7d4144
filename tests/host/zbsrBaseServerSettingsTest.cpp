/*
 * Checks how the server finds, reads, stores and exports its settings, over real files and a real
 * system database in a temporary folder. A test prepares a seed file, a work settings file or the
 * settings table, sets command-line parameters, runs the start-up load on a data module, and
 * compares the live properties with what the table holds. Restart() or StartIn() puts a new module
 * in place between two starts, so a value that survives must have come from disk. Interrupted
 * saves run in a child process that ends itself inside SaveConfig, after the parent has given up
 * the system storage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/zbllEventLog.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerSettings.h"
#include "platform/zbStream.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/host/zbsrHostTestLog.h"
#include "tests/host/zbsrHostTestChild.h"


namespace {

// Serves both as the section name in the INI files written here and as the component key for
// lookups in the settings table.
constexpr const char* kGuiKey = "ServerEngine_ServerSettings";

// One setting as the settings table gives it back (Booleans as "1"/"0").
std::string StoredValue(const std::string& aComponent, const std::string& aSetting) {
  TzbDBServerConfiguration store;
  return VarToStr(store.GetComponentConfiguration(aComponent)->GetValue(aSetting, Variant("<none>")));
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char above 127 can have.
std::string Upper(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return std::toupper(c); });
  return aText;
}

// The exit status of a child process that was killed in the middle of a save.
constexpr int kKilledStatus = 37;

// A module-list component whose SaveConfig ends the process on the spot, as
// a kill in the middle of a save would. Its display name places it in the
// module list: "Kill Switch" comes after "GUI Settings" and before "Server
// Engine".
class TKillSwitch : public TzbComponent {
  ZB_CLASS(TKillSwitch, TzbComponent)

 public:
  TKillSwitch(TComponent* aOwner, TzbComponent* aEngine) : TzbComponent(aOwner) {
    SetName("KillSwitch");
    SetDisplayName("Kill Switch");
    zbcLinkComponent(aEngine);
  }
  // The base class writes its part first, so the save is truly under way when the process ends.
  // _exit runs no destructors and no exit handlers and flushes no stdio buffers, so nothing gets
  // the chance to finish or tidy up the save.
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override {
    TzbComponent::SaveConfig(aConfig);
    ::_exit(kKilledStatus);
  }
};

// Runs ServerHostSettingsChild.SavesUntilKilled in a new process over the
// folders of aRoot: aAction "export" saves all settings to aFile, "load"
// loads aFile. Its exit status, or -1.
int RunKilledSave(const std::string& aRoot, const std::string& aAction, const std::string& aFile) {
  // The arguments travel as environment variables, because the child is a fresh run of the test
  // program and shares no memory with this one. All three must be set, or the child test skips
  // itself and the status is not kKilledStatus.
  return zbHostTest::RunTestInChild("ServerHostSettingsChild.SavesUntilKilled",
                                    {"ZB_HOST_KILL_ROOT=" + aRoot, "ZB_HOST_KILL_ACTION=" + aAction,
                                     "ZB_HOST_KILL_FILE=" + aFile});
}

}  // namespace

// The child of RunKilledSave; skipped when run by itself.
TEST(ServerHostSettingsChild, SavesUntilKilled) {
  const char* root = std::getenv("ZB_HOST_KILL_ROOT");
  const char* action = std::getenv("ZB_HOST_KILL_ACTION");
  const char* file = std::getenv("ZB_HOST_KILL_FILE");
  if (!root || !action || !file) GTEST_SKIP() << "run by the killed-save tests";
  // The folders of TDataModuleTest under the parent's temporary folder.
  zbSetAppDataFolder(std::string(root) + "/data/");
  // The folders have to match those of the parent's fixture, and they are set before the module is
  // created, so that the child works on the same system database and seed file as the parent.
  zbSetRuntimeFolder(std::string(root) + "/run/");
  zbSetProgramFolder(std::string(root) + "/prog/");
  ASSERT_TRUE(zbSetSystemDatabaseFolder(zbGetAppHomeDirectory(zbAppSubFolder) + "$SYSTEM"));
  auto* module = new TdmServer(nullptr, [] { return std::make_unique<TzbHostTimer>(); });
  // Linking it to the engine makes it part of the saves below. Nothing here frees the module,
  // since the process is expected to end inside SaveConfig.
  new TKillSwitch(module, module->ServerEngine);
  // Both branches end in SaveConfig: an export writes all components to the file, and loading the
  // work settings file or the seed stores what was read in the table. Any action other than
  // "export" is taken as a load.
  if (std::string(action) == "export")
    module->Server->SaveSettings(file, nullptr);
  else
    module->Server->LoadSettings(file, nullptr);
  // Reached only if no save got as far as the kill switch. The failure gives an exit status other
  // than 37, so the parent's comparison fails as well.
  FAIL() << "the save was not killed";
}

// Adds the start-up sequence and the killed save to the data module fixture. A test that starts
// twice calls Restart() in between, so that the second start begins with a new module instead of
// the values left by the first.
class ServerHostSettingsTest : public TDataModuleTest {
 protected:
  // The parameters must be in place before the load, which decides by them whether to skip the
  // table or to write an export.
  void StartWith(std::vector<std::string> aParams) {
    zbSetCommandLineParams(std::move(aParams));
    zbLoadStartupSettings(Server());
  }
  // Reads the live property; StoredValue reads the same setting from the table. Tests compare the
  // two to see whether a value was only loaded or also stored.
  bool Minimized() const { return fModule->ServerSettings->MinimizeOnStart(); }
  // RunKilledSave over this test's folders; the system storage belongs to
  // one process at a time, so the module goes first.
  int KilledSave(const std::string& aAction, const std::string& aFile) {
    // The module is freed before the storage under it is closed. Afterwards there is no module, so
    // a test must call Restart() before it uses Server() or fModule again.
    FreeModule();
    zbCloseSystemStorage();
    return RunKilledSave(fTemp.Path(), aAction, aFile);
  }
  std::string SeedFile() const { return zbSeedFileName(); }
  // Settings in the table with MinimizeOnStart on.
  void StoreMinimized() {
    fModule->ServerSettings->SetMinimizeOnStart(true);
    // Saving under the work settings name goes to the table, while another file name gives an
    // export file. The null component means all components.
    Server().SaveSettings(Server().SettingsFileName(), nullptr);
    ASSERT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "1");
  }
};

TEST_F(ServerHostSettingsTest, FirstStartWithoutSettingsOrSeedActivatesDefaultsAndWritesNothing) {
  // The seed lies beside the program and the work settings file in the home folder, so one seed
  // can serve several homes.
  EXPECT_EQ(SeedFile(), ProgramFolder() + zbProgramFileName() + ".init");
  EXPECT_EQ(Server().SettingsFileName(), Home() + zbProgramFileName() + ".zbdbworksettings");
  StartWith({});
  EXPECT_EQ(fModule->ServerEngine->State(), zbsStarted);
  EXPECT_EQ(fModule->NamedPipeTransport->State(), zbsStarted);
  EXPECT_FALSE(Server().HasSettings(""));
}

TEST_F(ServerHostSettingsTest, SeedFileIsLoadedAndStoredThenTheTableIsRead) {
  // An INI key is the property name followed by "_Value". The engine section has to say Active,
  // because once settings are loaded the engine follows them instead of being started by default.
  WriteFile(SeedFile(), std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n[ServerEngine]\nActive_Value=1\n");
  StartWith({});
  EXPECT_TRUE(Minimized());
  EXPECT_EQ(fModule->ServerEngine->State(), zbsStarted);
  EXPECT_TRUE(Server().HasSettings(""));
  EXPECT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "1");

  // With the seed gone, the second start can get the value 1 only from the table.
  std::filesystem::remove(SeedFile());
  Restart();
  StartWith({});
  EXPECT_TRUE(Minimized());
}

TEST_F(ServerHostSettingsTest, ResetWithInteractiveIgnoresTheTable) {
  StoreMinimized();
  struct TCase {
    std::vector<std::string> Params;
    bool Minimized;
  };
  // StoreMinimized saved the table while the engine was not running, so a start that reads it
  // gives Minimized true and an inactive engine. With both switches the table is skipped, and the
  // outcome is that of a first start: Minimized false and the engine started.
  const TCase cases[] = {
      {{"/RESET", "/INTERACTIVE"}, false},
      {{"/RESET"}, true},  // without /INTERACTIVE the switch is ignored
      {{"-interactive"}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Params.front());
    Restart();
    StartWith(c.Params);
    EXPECT_EQ(Minimized(), c.Minimized);
    EXPECT_EQ(fModule->ServerEngine->State(), c.Minimized ? zbsInactive : zbsStarted);
  }
}

TEST_F(ServerHostSettingsTest, WriteConfigWithInteractiveExportsTheIniFormWithoutQuotesReadableByOwnerOnly) {
  StoreMinimized();
  const std::string exportPath = fTemp.Path() + "/export dir/exported.ini";
  Restart();
  // Without /INTERACTIVE the export switch has no effect, so no file may appear.
  StartWith({"/WRITECONFIG:" + exportPath});
  EXPECT_FALSE(std::filesystem::exists(exportPath));

  Restart();
  // The path contains a space and is given in quotes, which must not become part of the file name.
  // The test does not create "export dir", so the export has to.
  StartWith({"/INTERACTIVE", "/WRITECONFIG:\"" + exportPath + "\""});
  ASSERT_TRUE(std::filesystem::exists(exportPath));
  const std::string text = ReadFile(exportPath);
  EXPECT_NE(text.find(std::string("[") + kGuiKey + "]"), std::string::npos);
  EXPECT_NE(text.find("MinimizeOnStart_Value"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(exportPath.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions; 0600 is read and
  // write for the owner and nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ServerHostSettingsTest, OldIniWorkSettingsFileIsMigratedOnceAndThenIgnored) {
  const std::string work = Server().SettingsFileName();
  WriteFile(work, std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n");
  StartWith({});
  EXPECT_TRUE(Minimized());
  EXPECT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "1");
  EXPECT_TRUE(std::filesystem::exists(work));

  // The old file now contradicts the table, 0 against 1, so reading it a second time would show up
  // as Minimized() being false.
  WriteFile(work, std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=0\n");
  Restart();
  StartWith({});
  EXPECT_TRUE(Minimized()) << "the table is read, the old file ignored";
}

TEST_F(ServerHostSettingsTest, AnExportKilledHalfWayLeavesTheFileItWasToReplace) {
  const std::string exportPath = fTemp.Path() + "/exported.ini";
  const std::string before = "[Earlier]\nKept_Value=1\n";
  WriteFile(exportPath, before);
  // The status must be exactly 37. Any other value means the child did not reach the kill, and the
  // checks on the file would then prove nothing.
  ASSERT_EQ(KilledSave("export", exportPath), kKilledStatus);
  EXPECT_EQ(ReadFile(exportPath), before);
  // Nor is a half-written copy left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path())) {
    // rfind with position 0 is a test for a prefix. "exported.ini" itself passes and so do
    // unrelated names, but a leftover such as "exported.ini.tmp" fails.
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "exported.ini" || name.rfind("exported.ini", 0) != 0) << name;
  }
}

TEST_F(ServerHostSettingsTest, AMigrationKilledHalfWayIsDoneAgainAtTheNextStart) {
  // The first settings stored by the killed migration would be the GUI
  // settings', the engine's (with the secure option) come after the kill.
  const std::string work = Server().SettingsFileName();
  // A list property is stored as a count followed by numbered entries, here one entry, Options1.
  WriteFile(work, std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n" +
                      "[ServerEngine]\nOptionsCount_Value=1\nOptions1_Value=seoIsSecure\n");
  ASSERT_EQ(KilledSave("load", work), kKilledStatus);
  Restart();
  // The store has to be all or nothing. If the GUI settings alone had reached the table, the next
  // start would find settings there, ignore the old INI file and run without seoIsSecure.
  EXPECT_FALSE(Server().HasSettings("")) << "the killed save stored nothing";
  StartWith({});
  EXPECT_TRUE(Server().SecureServer()) << "a secured server must not start unsecured";
  EXPECT_TRUE(Minimized());
  EXPECT_EQ(StoredValue("ServerEngine", "Options1"), "seoIsSecure");
}

TEST_F(ServerHostSettingsTest, ASeedStoreKilledHalfWayIsDoneAgainAtTheNextStart) {
  WriteFile(SeedFile(), std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n");
  // The same interruption with the seed as the source. The next start must find the table still
  // without settings, so that it goes back to the seed and stores it in full.
  ASSERT_EQ(KilledSave("load", SeedFile()), kKilledStatus);
  Restart();
  StartWith({});
  EXPECT_TRUE(Minimized());
  EXPECT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "1");
}

TEST_F(ServerHostSettingsTest, DamagedBinarySettingsRaiseAClearErrorAndNeverCrash) {
  fModule->ServerSettings->SetHiddenUIPages("Users,Event Log");
  TzbMemoryStream good;
  {
    TzbWriter writer(good);
    Server().ModuleList()->SaveSettingsToStream(writer);
    // The writer buffers its output, so the stream lacks the tail of the settings until this
    // flush. The memory is read only after it.
    writer.FlushBuffer();
  }
  const auto* base = static_cast<const uint8_t*>(good.Memory());
  const std::string image(reinterpret_cast<const char*>(base), static_cast<size_t>(good.Size()));
  // Makes sure there is enough to cut. The cuts advance by 1 + length / 16, so every length from 0
  // to 16 is tried, then 18, 20 and so on with growing steps.
  ASSERT_GT(image.size(), 64u);
  // A damaged event-log file name would be created relative to here.
  std::filesystem::current_path(fTemp.Path());
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 random(42);
  auto load = [&](const std::string& aBytes) {
    TzbMemoryStream stream;
    if (!aBytes.empty()) stream.WriteBuffer(aBytes.data(), static_cast<int32_t>(aBytes.size()));
    // Writing leaves the position at the end, and the reader has to begin at the first byte. For
    // an empty input nothing was written and the reader meets the end at once.
    stream.SetPosition(0);
    TzbReader reader(stream);
    // Only Exception counts as a proper refusal. Another exception type escapes and fails the
    // test, while a load that goes through is accepted, since some changed bytes still make valid
    // settings.
    try {
      Server().ModuleList()->LoadSetttingsFromStream(reader);
    } catch (const Exception&) {
      // A clear error is what damaged input gets.
    }
  };
  // Every cut of the stream; then bytes overwritten at random, and noise.
  for (size_t length = 0; length < image.size(); length += 1 + length / 16) load(image.substr(0, length));
  for (int round = 0; round < 300; ++round) {
    std::string bytes = image;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) {
      const size_t at = random() % bytes.size();
      // Every third round writes 0xFF, the largest byte value, which pushes a length or count it
      // hits towards its extreme. The other rounds write random bytes. The same position may be
      // hit twice, so one to four bytes differ at most.
      bytes[at] = static_cast<char>(round % 3 == 0 ? 0xFF : random() & 0xFF);
    }
    load(bytes);
  }
  for (int round = 0; round < 100; ++round) {
    std::string bytes(1 + random() % 256, '\0');
    for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
    bytes[0] = static_cast<char>(random() % 10);  // read as the binary form
    load(bytes);
  }
  // The host's own path: a cut binary work-settings file raises, it does not crash.
  const std::string work = Server().SettingsFileName();
  // The first half keeps the leading byte, so the file is still taken for the binary form and
  // fails only when the data runs out.
  WriteFile(work, image.substr(0, image.size() / 2));
  EXPECT_THROW(Server().LoadSettings(work, nullptr), Exception);
}

TEST_F(ServerHostSettingsTest, BinaryWorkSettingsFileIsReadAtEveryStart) {
  const std::string work = Server().SettingsFileName();
  fModule->ServerSettings->SetMinimizeOnStart(true);
  {
    TFileStream stream(work, fmCreate);
    TzbWriter writer(stream);
    Server().ModuleList()->SaveSettingsToStream(writer);
    writer.FlushBuffer();
  }
  // The first byte tells the two forms apart: below 10 it is the binary form, while an INI file as
  // written in these tests begins with "[", which is 91.
  ASSERT_LT(static_cast<uint8_t>(ReadFile(work).at(0)), 10);
  Restart();
  StartWith({});
  EXPECT_TRUE(Minimized());

  // The table says otherwise; the binary file still wins at the next start.
  fModule->ServerSettings->SetMinimizeOnStart(false);
  // This save goes to the table although it names the work file, so the binary file keeps its
  // value 1 while the table now holds 0. Unlike an old INI file, the binary file is not ignored
  // once the table exists.
  Server().SaveSettings(work, nullptr);
  ASSERT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "0");
  Restart();
  StartWith({});
  EXPECT_TRUE(Minimized());
}

TEST_F(ServerHostSettingsTest, WorkSettingsNameInAnotherLetterCaseIsReadAsIni) {
  Server().SaveSettings(Server().SettingsFileName(), nullptr);  // the table exists
  ASSERT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "0");
  const std::filesystem::path work(Server().SettingsFileName());
  // Only the file name changes case; the folder stays as it is, because on a case-sensitive file
  // system another spelling would be another folder.
  const std::string other = (work.parent_path() / Upper(work.filename().string())).string();
  WriteFile(other, std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n");
  Server().LoadSettings(other, nullptr);
  EXPECT_TRUE(Minimized());
  // The live value is now 1 while the table still holds 0. The file was therefore really read, and
  // loading it did not store it as the work settings name would have done.
  EXPECT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "0");
}

TEST_F(ServerHostSettingsTest, FailingComponentStopsTheLoadWithTheDeleteMessage) {
  const std::string file = fTemp.Path() + "/bad.ini";
  // "perhaps" is not a Boolean, so the GUI section fails. The section after it is valid, and its 7
  // would be seen if the load carried on past the failure.
  WriteFile(file, std::string("[") + kGuiKey +
                      "]\nMinimizeOnStart_Value=perhaps\n[SecurityMonitor]\nMaxSessionCount_Value=7\n");
  try {
    Server().LoadSettings(file, nullptr);
    FAIL() << "the load went through";
  } catch (const Exception& e) {
    const std::string expected =
        "Error loading GUI Settings settings. Please delete the settings file and restart the server\r\r";
    // Only the beginning is compared, because the cause follows the fixed text. That cause has to
    // name the setting, which the next check looks for.
    EXPECT_EQ(e.Message().substr(0, expected.size()), expected) << e.Message();
    EXPECT_NE(e.Message().find("MinimizeOnStart"), std::string::npos) << e.Message();
  }
  // "Users" comes after "GUI Settings": never loaded.
  EXPECT_EQ(fModule->SecurityMonitor->MaxSessionCount(), -1);
}

TEST_F(ServerHostSettingsTest, UnreadableOldWorkSettingsFileRaises) {
  // A folder exists under its name but cannot be read as a file. This brings about the failure
  // without changing permissions, which would not stop a test run as root.
  const std::string folder = fTemp.MakeDir("not-a-file");
  try {
    Server().LoadSettings(folder, nullptr);
    FAIL() << "the load went through";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't open old work settings file. Please delete it and restart the server.");
  }
}

TEST_F(ServerHostSettingsTest, SecureOptionInTheEngineSectionMakesTheServerSecure) {
  const std::string file = fTemp.Path() + "/secure.ini";
  // The secure option is the second of two entries, so it is found only if the list is read up to
  // its count.
  WriteFile(file, "[ServerEngine]\nServerName_Value=Named\nOptionsCount_Value=2\nOptions1_Value=seoReadOnly\n"
                  "Options2_Value=seoIsSecure\n");
  EXPECT_FALSE(Server().SecureServer());
  Server().LoadSettings(file, nullptr);
  EXPECT_TRUE(Server().SecureServer());
  EXPECT_EQ(Server().LoadedServerName(), "Named");
  // The name from the engine section must also reach the transports, not just the server object.
  EXPECT_EQ(fModule->TCPIPv4Transport->ServerNameRuntime(), "Named");
}

TEST_F(ServerHostSettingsTest, SavingOneComponentStoresOnlyItsSettings) {
  fModule->ServerSettings->SetHiddenUIPages("Users");
  fModule->SecurityMonitor->SetMaxSessionCount(9);
  Server().SaveSettings(Server().SettingsFileName(), fModule->ServerSettings);
  EXPECT_EQ(StoredValue(kGuiKey, "HiddenUIPages"), "Users");
  EXPECT_EQ(StoredValue("SecurityMonitor", "MaxSessionCount"), "<none>");
}

TEST_F(ServerHostSettingsTest, UnsecuredServerListeningBeyondLoopbackWarns) {
  // The test keeps ownership of the log: it outlives the module that Restart() replaces and is
  // freed at the end.
  THostTestLog* log = new THostTestLog();
  fModule->ServerEngine->SetEventLog(log);
  fModule->ServerEngine->SetEventLogEnabled(true);
  auto warnings = [&] {
    int count = 0;
    for (const std::string& text : log->Texts(lpWarn))
      if (text.find("without a checked password") != std::string::npos) ++count;
    return count;
  };
  StartWith({});  // 127.0.0.1 only
  EXPECT_EQ(warnings(), 0);

  Server().DeActivateAll();
  TStringList any;
  any.Add("0.0.0.0");
  fModule->TCPIPv4Transport->SetListenAddresses(any);
  Restart();
  // The new module has a new engine, so the log is attached again. It still holds the texts of the
  // first start, so the 1 expected below counts both starts together.
  fModule->ServerEngine->SetEventLog(log);
  fModule->ServerEngine->SetEventLogEnabled(true);
  fModule->TCPIPv4Transport->SetListenAddresses(any);
  StartWith({});
  EXPECT_EQ(warnings(), 1);
  // The engine lets go of the log and the module is freed before the log itself, so nothing can
  // write to it after it is gone.
  fModule->ServerEngine->SetEventLog(nullptr);
  FreeModule();
  log->Free();
}

namespace {

// A new data module started as the program is with /CONFIG:aFolder, its
// system database in that folder.
class ServerHostConfigFolderTest : public ServerHostSettingsTest {
 protected:
  // The order matters: the old module and its storage go first, then the parameter is set, because
  // Home() is expected to follow /CONFIG. Only then can the database folder be chosen and the new
  // module be made over it.
  void StartIn(const std::string& aFolder) {
    FreeModule();
    zbCloseSystemStorage();
    zbSetCommandLineParams({"/CONFIG:" + aFolder});
    ASSERT_TRUE(zbSetSystemDatabaseFolder(Home() + "$SYSTEM"));
    fModule = MakeModule();
    zbLoadStartupSettings(Server());
  }
  static bool Under(const std::string& aPath, const std::string& aFolder) {
    // The added slash keeps a folder from matching a longer name: "/t/A" contains "/t/A/x.log" but
    // not "/t/AB/x.log".
    return aPath.rfind(aFolder + "/", 0) == 0;
  }
};

}  // namespace

TEST_F(ServerHostConfigFolderTest, EachFolderKeepsItsOwnPathsAndTheSeedIsNeverWritten) {
  const std::string seed = std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n[ServerEngine]\nActive_Value=1\n";
  WriteFile(SeedFile(), seed);
  const std::string a = fTemp.Path() + "/A";
  const std::string b = fTemp.Path() + "/B";
  const std::string c = fTemp.Path() + "/C";

  StartIn(a);
  EXPECT_TRUE(Minimized());
  EXPECT_TRUE(Under(fModule->EventLog->FileName(), a)) << fModule->EventLog->FileName();
  EXPECT_TRUE(Under(fModule->ServerSettings->AliasImportFile(), a)) << fModule->ServerSettings->AliasImportFile();
  Server().SaveSettings(Server().SettingsFileName(), nullptr);  // as the shut-down does
  FreeModule();
  EXPECT_TRUE(ReadFile(SeedFile()) == seed) << "a start never writes the seed";
  // What A keeps: its log and an alias file the next import of A is to read.
  const std::string aliasesOfA = a + "/" + zbAliasImportFileName;
  WriteFile(aliasesOfA, "[Alias]\nSales=/data/sales\n");
  const std::string logOfA = a + "/" + zbProgramFileName() + "Event.log";
  // Known text replaces A's log once its module is gone, so a single line written there by B would
  // show in the later comparison.
  WriteFile(logOfA, "A's lines\n");

  StartIn(b);
  EXPECT_TRUE(Minimized()) << "B starts from the seed too";
  EXPECT_EQ(fModule->ServerEngine->State(), zbsStarted);
  EXPECT_TRUE(Under(fModule->EventLog->FileName(), b)) << fModule->EventLog->FileName();
  EXPECT_TRUE(Under(fModule->ServerSettings->AliasImportFile(), b)) << fModule->ServerSettings->AliasImportFile();
  fModule->EventLog->WriteString("B's line", 0, lpInfo, "default", 0, zbUnknownTimeBias);
  // The line has to reach the disk before A's files are compared, or a write to the wrong log
  // could go unnoticed.
  fModule->EventLog->Flush();
  FreeModule();
  EXPECT_EQ(ReadFile(aliasesOfA), "[Alias]\nSales=/data/sales\n");
  EXPECT_EQ(ReadFile(logOfA), "A's lines\n");
  EXPECT_TRUE(ReadFile(SeedFile()) == seed);

  // A's folder moved elsewhere: what A derived is derived again there, what
  // the operator set stays.
  zbCloseSystemStorage();
  std::filesystem::remove(aliasesOfA);
  std::filesystem::copy(a, c, std::filesystem::copy_options::recursive);
  // The copied table was saved while the paths pointed into A. Paths under C show that derived
  // names are worked out again instead of being taken from the table.
  StartIn(c);
  EXPECT_TRUE(Under(fModule->EventLog->FileName(), c)) << fModule->EventLog->FileName();
  EXPECT_TRUE(Under(fModule->ServerSettings->AliasImportFile(), c)) << fModule->ServerSettings->AliasImportFile();
  // Both names lie outside A, B and C, so they cannot be mistaken for derived ones.
  const std::string ownLog = fTemp.Path() + "/own.log";
  const std::string ownAliases = fTemp.Path() + "/own.ini";
  fModule->EventLog->SetFileName(ownLog);
  fModule->ServerSettings->SetAliasImportFile(ownAliases);
  Server().SaveSettings(Server().SettingsFileName(), nullptr);
  FreeModule();
  zbCloseSystemStorage();
  // The old B is removed first, so that the copy is exactly C and not a mixture of the two.
  std::filesystem::remove_all(b);
  std::filesystem::copy(c, b, std::filesystem::copy_options::recursive);
  StartIn(b);
  EXPECT_EQ(fModule->EventLog->FileName(), ownLog);
  EXPECT_EQ(fModule->ServerSettings->AliasImportFile(), ownAliases);
}

TEST_F(ServerHostSettingsTest, AnExportOverAFileOthersCouldReadHoldsThePasswordsAsStoredForItsOwnerOnly) {
  fModule->ServerSettings->SetAliasImportPassword("own-import-secret");
  Server().SaveSettings(Server().SettingsFileName(), nullptr);
  const std::string stored = StoredValue(kGuiKey, "AliasImportPassword");
  const std::string exportPath = fTemp.Path() + "/exported.ini";
  WriteFile(exportPath, "[Earlier]\n");
  // Set explicitly, because the mode of a newly written file depends on the umask. With 0644 group
  // and others can read the file, and the export must not keep that mode.
  ASSERT_EQ(::chmod(exportPath.c_str(), 0644), 0);
  Restart();
  StartWith({"/INTERACTIVE", "/WRITECONFIG:" + exportPath});
  const std::string text = ReadFile(exportPath);
  // The export carries the password in the same form as the table. The line break in the search
  // makes the whole value match, not just its beginning.
  EXPECT_NE(text.find("AliasImportPassword_Value=" + stored + "\n"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(exportPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Read back, the export gives the same password.
  Restart();
  Server().LoadSettings(exportPath, nullptr);
  EXPECT_EQ(fModule->ServerSettings->AliasImportPassword(), "own-import-secret");
}
