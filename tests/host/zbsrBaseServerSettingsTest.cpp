#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "foundation/zbllReaderWriter.h"
#include "host/zbsrDBServerConfiguration.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerSettings.h"
#include "platform/zbStream.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/host/zbsrHostTestLog.h"

namespace {

constexpr const char* kGuiKey = "ServerEngine_ServerSettings";

// One setting as the settings table gives it back (Booleans as "1"/"0").
std::string StoredValue(const std::string& aComponent, const std::string& aSetting) {
  TzbDBServerConfiguration store;
  return VarToStr(store.GetComponentConfiguration(aComponent)->GetValue(aSetting, Variant("<none>")));
}

std::string Upper(std::string aText) {
  std::transform(aText.begin(), aText.end(), aText.begin(), [](unsigned char c) { return std::toupper(c); });
  return aText;
}

}  // namespace

class ServerHostSettingsTest : public TDataModuleTest {
 protected:
  void StartWith(std::vector<std::string> aParams) {
    zbSetCommandLineParams(std::move(aParams));
    zbLoadStartupSettings(Server());
  }
  bool Minimized() const { return fModule->ServerSettings->MinimizeOnStart(); }
  std::string SeedFile() const { return zbSeedFileName(); }
  // Settings in the table with MinimizeOnStart on.
  void StoreMinimized() {
    fModule->ServerSettings->SetMinimizeOnStart(true);
    Server().SaveSettings(Server().SettingsFileName(), nullptr);
    ASSERT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "1");
  }
};

TEST_F(ServerHostSettingsTest, FirstStartWithoutSettingsOrSeedActivatesDefaultsAndWritesNothing) {
  EXPECT_EQ(SeedFile(), ProgramFolder() + zbProgramFileName() + ".init");
  EXPECT_EQ(Server().SettingsFileName(), Home() + zbProgramFileName() + ".zbdbworksettings");
  StartWith({});
  EXPECT_EQ(fModule->ServerEngine->State(), zbsStarted);
  EXPECT_EQ(fModule->NamedPipeTransport->State(), zbsStarted);
  EXPECT_FALSE(Server().HasSettings(""));
}

TEST_F(ServerHostSettingsTest, SeedFileIsLoadedAndStoredThenTheTableIsRead) {
  WriteFile(SeedFile(), std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n[ServerEngine]\nActive_Value=1\n");
  StartWith({});
  EXPECT_TRUE(Minimized());
  EXPECT_EQ(fModule->ServerEngine->State(), zbsStarted);
  EXPECT_TRUE(Server().HasSettings(""));
  EXPECT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "1");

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
  StartWith({"/WRITECONFIG:" + exportPath});
  EXPECT_FALSE(std::filesystem::exists(exportPath));

  Restart();
  StartWith({"/INTERACTIVE", "/WRITECONFIG:\"" + exportPath + "\""});
  ASSERT_TRUE(std::filesystem::exists(exportPath));
  const std::string text = ReadFile(exportPath);
  EXPECT_NE(text.find(std::string("[") + kGuiKey + "]"), std::string::npos);
  EXPECT_NE(text.find("MinimizeOnStart_Value"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(exportPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ServerHostSettingsTest, OldIniWorkSettingsFileIsMigratedOnceAndThenIgnored) {
  const std::string work = Server().SettingsFileName();
  WriteFile(work, std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n");
  StartWith({});
  EXPECT_TRUE(Minimized());
  EXPECT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "1");
  EXPECT_TRUE(std::filesystem::exists(work));

  WriteFile(work, std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=0\n");
  Restart();
  StartWith({});
  EXPECT_TRUE(Minimized()) << "the table is read, the old file ignored";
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
  ASSERT_LT(static_cast<uint8_t>(ReadFile(work).at(0)), 10);
  Restart();
  StartWith({});
  EXPECT_TRUE(Minimized());

  // The table says otherwise; the binary file still wins at the next start.
  fModule->ServerSettings->SetMinimizeOnStart(false);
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
  const std::string other = (work.parent_path() / Upper(work.filename().string())).string();
  WriteFile(other, std::string("[") + kGuiKey + "]\nMinimizeOnStart_Value=1\n");
  Server().LoadSettings(other, nullptr);
  EXPECT_TRUE(Minimized());
  EXPECT_EQ(StoredValue(kGuiKey, "MinimizeOnStart"), "0");
}

TEST_F(ServerHostSettingsTest, FailingComponentStopsTheLoadWithTheDeleteMessage) {
  const std::string file = fTemp.Path() + "/bad.ini";
  WriteFile(file, std::string("[") + kGuiKey +
                      "]\nMinimizeOnStart_Value=perhaps\n[SecurityMonitor]\nMaxSessionCount_Value=7\n");
  try {
    Server().LoadSettings(file, nullptr);
    FAIL() << "the load went through";
  } catch (const Exception& e) {
    const std::string expected =
        "Error loading GUI Settings settings. Please delete the settings file and restart the server\r\r";
    EXPECT_EQ(e.Message().substr(0, expected.size()), expected) << e.Message();
    EXPECT_NE(e.Message().find("MinimizeOnStart"), std::string::npos) << e.Message();
  }
  // "Users" comes after "GUI Settings": never loaded.
  EXPECT_EQ(fModule->SecurityMonitor->MaxSessionCount(), -1);
}

TEST_F(ServerHostSettingsTest, UnreadableOldWorkSettingsFileRaises) {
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
  WriteFile(file, "[ServerEngine]\nServerName_Value=Named\nOptionsCount_Value=2\nOptions1_Value=seoReadOnly\n"
                  "Options2_Value=seoIsSecure\n");
  EXPECT_FALSE(Server().SecureServer());
  Server().LoadSettings(file, nullptr);
  EXPECT_TRUE(Server().SecureServer());
  EXPECT_EQ(Server().LoadedServerName(), "Named");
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
  fModule->ServerEngine->SetEventLog(log);
  fModule->ServerEngine->SetEventLogEnabled(true);
  fModule->TCPIPv4Transport->SetListenAddresses(any);
  StartWith({});
  EXPECT_EQ(warnings(), 1);
  fModule->ServerEngine->SetEventLog(nullptr);
  FreeModule();
  log->Free();
}
