#include "transport/zbptTCPRequestTransport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStateComponent.h"
#include "platform/zbDynamicLibrary.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "tests/zbTestConfiguration.h"
#include "tests/zbTestSupport.h"

namespace {

class TEngine : public TzbServerEngine {
 public:
  TEngine() : TzbServerEngine(nullptr) {}
  TGUID GetServerGuid() override { return TGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}"); }
  const TzbServerExceptionClass* bseExceptionClass() override {
    return zbServerExceptionClassOf<EzbServerEngineException>();
  }
  uint32_t SessionOpenEx(TzbAbstractSession*&, const std::string&, const std::string&, const std::string&, uint32_t,
                         int32_t) override {
    return zbErr::NotSupported;
  }
};

const std::string cStubs = ZB_CONNECTOR_STUB_FOLDER;
const std::string cFull = cStubs + "/full";        // complete, first name
const std::string cSecond = cStubs + "/second";    // complete, second name
const std::string cNoStart = cStubs + "/nostart";  // no "Start", first name
const std::string cSetupX = "Port=17080;ServerPort=16000;ServerName=X;";

// The test's handle on one stub library: the host's load of the same file
// hands back the same library, so both see one call log.
class TStub {
 public:
  TStub(const std::string& aFolder, const char* aName) {
    fHandle = zbLoadLibraryFrom(aFolder, zbLibraryFileName(aName));
    EXPECT_NE(fHandle, nullptr) << zbLibraryError();
    fLog = reinterpret_cast<const char* (*)()>(zbGetProcAddress(fHandle, "StubLog"));
    fReset = reinterpret_cast<void (*)(int32_t, int32_t, int32_t)>(zbGetProcAddress(fHandle, "StubReset"));
    Reset();
  }
  ~TStub() { zbFreeLibrary(fHandle); }
  std::string Log() const { return fLog(); }
  void Reset(int32_t aStart = 0, int32_t aStop = 0, int32_t aStatsVersion = 1) { fReset(aStart, aStop, aStatsVersion); }

 private:
  void* fHandle = nullptr;
  const char* (*fLog)() = nullptr;
  void (*fReset)(int32_t, int32_t, int32_t) = nullptr;
};

// Every test starts with no connector held and a program folder that has
// none, so that only what the test names is found.
class TCPRequestTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    zbForgetConnector();
    zbSetProgramFolder("/nonexistent-program-folder/");
  }
  void TearDown() override {
    Transport.reset();
    zbForgetConnector();
    zbSetProgramFolder("");
  }
  // With a folder, loads from it as a host does after loading the settings.
  TzbptTCPRequestTransport& Make(const std::string& aConnectorFolder = {}) {
    Transport = std::make_unique<TzbptTCPRequestTransport>(nullptr);
    Transport->SetConnectorFolder(aConnectorFolder);
    if (!aConnectorFolder.empty()) Transport->LoadConnector();
    Transport->SetPort(17080);
    Transport->SetRemoteServerPort(16000);
    Transport->SetRemoteServerName("X");
    return *Transport;
  }
  std::unique_ptr<TzbptTCPRequestTransport> Transport;
};

TEST_F(TCPRequestTransport, WithoutTheLibraryActivationFailsQuietlyAndSucceedsOnceItIsThere) {
  TStub stub(cFull, zbConnectorLibrary64);
  auto& transport = Make();
  EXPECT_FALSE(transport.DllLoaded());
  EXPECT_EQ(transport.Error(), "");
  EXPECT_EQ(stub.Log(), "");

  transport.SetActive(true);
  EXPECT_EQ(transport.State(), zbsInactive);
  EXPECT_EQ(transport.Error(), "Transport DLL (TarvenlinkV4_64.dll) not found!");

  // The same component, once the library can be found.
  transport.SetConnectorFolder(cFull);
  transport.SetActive(true);
  EXPECT_EQ(transport.State(), zbsStarted);
  EXPECT_TRUE(transport.DllLoaded());
  EXPECT_EQ(transport.Error(), "");
  EXPECT_EQ(stub.Log(), "Initialize();ChangeSetup(" + cSetupX + ");Start;");
}

TEST_F(TCPRequestTransport, TheLibraryIsTakenOnlyFromAnAbsoluteConnectorFolderOrTheProgramFolder) {
  {
    // The program's folder.
    TStub stub(cFull, zbConnectorLibrary64);
    zbSetProgramFolder(cFull + "/");
    EXPECT_TRUE(Make().DllLoaded());
    EXPECT_EQ(stub.Log(), "Initialize();");
  }
  TearDown();
  SetUp();
  {
    // The second name when the first is missing.
    TStub stub(cSecond, zbConnectorLibrary);
    EXPECT_TRUE(Make(cSecond).DllLoaded());
    EXPECT_EQ(stub.Log(), "Initialize();");
  }
  TearDown();
  SetUp();
  {
    // A relative folder is never resolved against the working directory.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(cStubs.c_str()), 0);
    const bool loaded = Make("full").DllLoaded();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_FALSE(loaded);
  }
  EXPECT_EQ(zbLoadLibraryFrom("relative", zbLibraryFileName(zbConnectorLibrary64)), nullptr);
  EXPECT_EQ(zbLoadLibraryFrom(cStubs, "full/" + zbLibraryFileName(zbConnectorLibrary64)), nullptr);
}

TEST_F(TCPRequestTransport, ALibraryWithoutARequiredEntryPointIsNotUsedNorKept) {
  TStub incomplete(cNoStart, zbConnectorLibrary64);
  auto& transport = Make(cNoStart);
  EXPECT_FALSE(transport.DllLoaded());
  transport.SetActive(true);
  EXPECT_EQ(transport.State(), zbsInactive);
  EXPECT_EQ(transport.Error(), zbConnectorNotFound);
  EXPECT_EQ(incomplete.Log(), "");

  // Nothing of it is held, so a complete library is found afterwards.
  TStub stub(cFull, zbConnectorLibrary64);
  transport.SetConnectorFolder(cFull);
  transport.SetActive(true);
  EXPECT_EQ(transport.State(), zbsStarted);
}

TEST_F(TCPRequestTransport, TheSetupStringCarriesThePortsNameAndAdditionalSettings) {
  auto& transport = Make();
  EXPECT_EQ(transport.SetupString(), cSetupX);
  transport.SetAdditionalSettings("Threads=4;");
  EXPECT_EQ(transport.SetupString(), cSetupX + "Threads=4;");

  TzbptTCPRequestTransport fresh(nullptr);
  EXPECT_EQ(fresh.ServerName(), "ZorbeDB");
  EXPECT_EQ(fresh.SetupString(), "Port=16080;ServerPort=16000;ServerName=ZorbeDB@127.0.0.1;");
}

TEST_F(TCPRequestTransport, StopAndStartReloadAndInitializeTheConnectorAgain) {
  TStub stub(cFull, zbConnectorLibrary64);
  auto& transport = Make(cFull);
  EXPECT_EQ(stub.Log(), "Initialize();");
  transport.SetActive(true);
  transport.SetActive(false);
  EXPECT_EQ(transport.State(), zbsInactive);
  // A setter reaches the connector only at the next start.
  transport.SetPort(17081);
  transport.SetActive(true);
  EXPECT_EQ(transport.State(), zbsStarted);
  EXPECT_EQ(stub.Log(), "Initialize();ChangeSetup(" + cSetupX + ");Start;Stop;Finalize;Initialize();ChangeSetup(" +
                            "Port=17081;ServerPort=16000;ServerName=X;);Start;");
}

TEST_F(TCPRequestTransport, NegativeStartAndStopResultsFail) {
  TStub stub(cFull, zbConnectorLibrary64);
  auto& transport = Make(cFull);
  stub.Reset(-1);
  transport.SetActive(true);
  EXPECT_EQ(transport.State(), zbsInactive);
  EXPECT_EQ(transport.Error(), "Problem starting Transport");

  stub.Reset(0, -5);
  transport.SetActive(true);
  ASSERT_EQ(transport.State(), zbsStarted);
  EXPECT_EQ(transport.Error(), "");
  EXPECT_EQ(zbMessageOf([&] { transport.SetState(zbsStopped); }), "Error stopping");
  EXPECT_EQ(transport.State(), zbsInactive);
  // No Finalize, and the library stays known: the next start does not
  // initialise it again.
  stub.Reset();
  transport.SetActive(true);
  EXPECT_EQ(transport.State(), zbsStarted);
  EXPECT_EQ(stub.Log(), "ChangeSetup(" + cSetupX + ");Start;");
}

TEST_F(TCPRequestTransport, ConnectorCountersJoinTheStatisticsOnlyFromAVersion1Record) {
  TStub stub(cFull, zbConnectorLibrary64);
  auto& transport = Make(cFull);
  TStringList baseCaptions;
  transport.TzbBaseDirectTransport::GetStatsCaptions(baseCaptions);

  TStringList captions, values;
  transport.GetStatsCaptions(captions);
  transport.GetStatsValues(values);
  ASSERT_EQ(captions.Count(), baseCaptions.Count() + 3);
  ASSERT_EQ(values.Count(), captions.Count());
  const int n = baseCaptions.Count();
  EXPECT_EQ(captions.Strings(n), "Command Count");
  EXPECT_EQ(captions.Strings(n + 1), "Messages received");
  EXPECT_EQ(captions.Strings(n + 2), "Messages sent");
  EXPECT_EQ(values.Strings(n), "7");
  EXPECT_EQ(values.Strings(n + 1), "1234567890123");
  EXPECT_EQ(values.Strings(n + 2), "-2");
  EXPECT_TRUE(zbContains(stub.Log(), "GetStatsValues(1);"));

  for (int32_t version : {0, 2}) {
    stub.Reset(0, 0, version);
    TStringList other;
    transport.GetStatsCaptions(other);
    EXPECT_EQ(other.Count(), n) << version;
    other.Clear();
    transport.GetStatsValues(other);
    EXPECT_EQ(other.Count(), n) << version;
  }
}

TEST_F(TCPRequestTransport, SettingsLeaveOutBroadcastsAndKeepTheConnectorsValues) {
  auto& transport = Make();
  TzbSettings declared;
  transport.GetConfigSettings(declared);
  std::map<std::string, std::string> defaults;
  for (int i = 0; i < declared.Count(); ++i)
    defaults[declared.Setting(i).Name()] = VarToStr(declared.Setting(i).DefaultValue());
  EXPECT_EQ(defaults.count("RespondToBroadCasts"), 0u);
  EXPECT_EQ(defaults["Port"], "16080");
  EXPECT_EQ(defaults["RemoteServerPort"], "16000");
  EXPECT_EQ(defaults["RemoteServerName"], "ZorbeDB@127.0.0.1");
  EXPECT_EQ(defaults["AdditionalSettings"], "");
  EXPECT_EQ(defaults["ConnectorFolder"], "");

  transport.SetAdditionalSettings("A=1;");
  transport.SetConnectorFolder(cFull);
  TMapConfiguration config;
  transport.SaveConfig(config);
  TzbptTCPRequestTransport copy(nullptr);
  copy.LoadConfig(config);
  EXPECT_EQ(copy.SetupString(), cSetupX + "A=1;");
  EXPECT_EQ(copy.ConnectorFolder(), cFull);

  TMapConfiguration bad = config;
  bad.Values["Port"] = "99999999999";
  EXPECT_TRUE(zbContains(zbMessageOf([&] { copy.LoadConfig(bad); }), "Port"));
}

TEST_F(TCPRequestTransport, ServerNamesAreNeverDiscovered) {
  auto& transport = Make();
  TStringList names;
  names.Add("left over");
  transport.GetServerNames(names, 100);
  EXPECT_EQ(names.Count(), 0);
}

TEST_F(TCPRequestTransport, TheServerEngineIsLinkedBothWaysAndForgottenWhenItGoes) {
  auto& transport = Make();
  auto engine = std::make_unique<TEngine>();
  auto reaches = [](TzbComponent& aFrom, TzbComponent* aTo) {
    const auto list = aFrom.IterateDependents();
    for (int32_t i = 0; i < list->Count(); ++i)
      if (list->Items(i) == aTo) return true;
    return false;
  };
  transport.SetServerEngine(engine.get());
  EXPECT_TRUE(reaches(transport, engine.get()));
  EXPECT_TRUE(reaches(*engine, &transport));
  engine.reset();
  EXPECT_EQ(transport.ServerEngine(), nullptr);
}

}  // namespace
