#include "engine/zbsrServerEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "engine/zbsrAliasHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStringList.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrBlobEngineBase.h"
#include "storage/zbsrBufferManager.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestConfiguration.h"

namespace {

// --- Default memory sizes ----------------------------------------------------

TEST(EngineMemoryDefaults, MaxRAMLeavesAFifthOrTwoGigabytesButNeverLessThanHalf) {
  struct Case {
    int32_t Setting, TotalMB, Expected;
  };
  const Case cases[] = {
      {-1, 16384, 13108}, {-1, 8192, 6144}, {-1, 2048, 1024},  // half: 2048 - 2048 is smaller
      {0, 16384, 13108},                                       // 0 counts as "computed"
      {1, 16384, 1},      {500, 2048, 500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zbEngineDefaultMaxRAM(c.Setting, c.TotalMB), c.Expected) << c.Setting << " of " << c.TotalMB;
}

TEST(EngineMemoryDefaults, TempStoreSizeIsTheSmallestOfFileLimitTenTimesMaxRAMAndFreeSpace) {
  constexpr int64_t MB3 = 3145728;
  struct Case {
    int32_t Setting, MaxRAM;
    int64_t FreeBytes, MaxFileBytes;
    int32_t Expected;
  };
  const Case cases[] = {
      {0, 1000, 100000 * MB3, INT64_MAX, 0},            // 0 stays 0
      {7, 1000, -1, INT64_MAX, 7},                      // a setting is taken as it is
      {-1, 1000, -1, INT64_MAX, 0},                     // free space unknown
      {-1, 1000, 100000 * MB3, INT64_MAX, 10000},       // ten times MaxRAM
      {-1, 1000, 500 * MB3 + 17, INT64_MAX, 500},       // the free space
      {-1, 1000, 100000 * MB3, 4294967294LL, 1365},     // a 4 GB file limit
      {-1, 1000, 100000 * MB3, 0, 0},                   // no file allowed
  };
  for (const Case& c : cases)
    EXPECT_EQ(zbEngineDefaultTempStoreSize(c.Setting, c.MaxRAM, c.FreeBytes, c.MaxFileBytes), c.Expected)
        << c.Setting << " " << c.FreeBytes << " " << c.MaxFileBytes;
}

// --- States, sessions and folders --------------------------------------------

using ServerEngine = TEngineTest;

TEST_F(ServerEngine, StartsWithACacheAndStopsFreeingSessionsAndFolders) {
  ASSERT_NE(fEngine->BufferManager(), nullptr);
  EXPECT_EQ(fEngine->BufferManager()->MaxRAM(), 16);
  EXPECT_EQ(fEngine->SessionCount(), 1);
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  EXPECT_EQ(fEngine->seFolders.size(), 1u);
  fEngine->SetState(zbsStopped);
  EXPECT_EQ(fEngine->SessionCount(), 0);
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
  EXPECT_TRUE(fEngine->seFolders.empty());
  EXPECT_NE(fEngine->BufferManager(), nullptr);
  fEngine->SetActive(false);
  EXPECT_EQ(fEngine->BufferManager(), nullptr);
  // Sessions need a started engine.
  TzbServerSession* session = nullptr;
  EXPECT_NE(OpenSession(session), 0u);
  EXPECT_EQ(session, nullptr);
}

TEST_F(ServerEngine, ComputedSizesGoToTheCacheAndTheSettingsKeepTheirValues) {
  fEngine->SetActive(false);
  fEngine->SetMaxRAM(-1);
  fEngine->SetTempStoreSize(-1);
  fEngine->SetActive(true);
  EXPECT_EQ(fEngine->MaxRAM(), -1);
  EXPECT_EQ(fEngine->TempStoreSize(), -1);
  EXPECT_GT(fEngine->BufferManager()->MaxRAM(), 0);
}

TEST_F(ServerEngine, SettingsChangeOnlyWhileInactive) {
  EXPECT_NE(zbMessageOf([&] { fEngine->SetServerName("Other"); }), "");
  EXPECT_NE(zbMessageOf([&] { fEngine->SetMaxRAM(32); }), "");
  EXPECT_NE(zbMessageOf([&] { fEngine->SetOptions(zbEngineOption(seoReadOnly)); }), "");
  // An unchanged value is no change.
  EXPECT_EQ(zbMessageOf([&] { fEngine->SetMaxRAM(16); }), "");
  EXPECT_EQ(zbMessageOf([&] { fEngine->SetTableExtension("zb1"); }), "");
  fEngine->SetActive(false);
  fEngine->SetServerName("Other");
  EXPECT_EQ(fEngine->ServerName(), "Other");
  EXPECT_EQ(fEngine->GetServerName(), "Other");
}

TEST(ServerEngineSettings, TableExtensionMustBeAnIdentifier) {
  TzbServerEngine engine(nullptr);
  struct Case {
    std::string Extension;
    uint32_t Expected;
  };
  const Case cases[] = {
      {"db", 0}, {"$tmp", 0}, {std::string(128, 'x'), 0},
      {"", 10042}, {" db", 10042}, {"db ", 10042}, {"d*b", 10042}, {"d/b", 10042}, {std::string(129, 'x'), 10042},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zbErrorCodeOf([&] { engine.SetTableExtension(c.Extension); }), c.Expected) << '"' << c.Extension << '"';
    if (c.Expected == 0) {
      EXPECT_EQ(engine.TableExtension(), c.Extension);
    }
  }
}

TEST(ServerEngineSettings, EachEngineHasItsOwnGuid) {
  TzbServerEngine a(nullptr), b(nullptr);
  EXPECT_NE(a.GetServerGuid(), TGUID());
  EXPECT_NE(a.GetServerGuid(), b.GetServerGuid());
}

// The process-wide journal class, put back at the end of a test.
class TJournalClassRestore {
 public:
  ~TJournalClassRestore() { JournalEngineClass = fSaved; }

 private:
  TzbJournalEngineClass fSaved = JournalEngineClass;
};

TEST(ServerEngineSettings, DeclaresTheSettingsInOrder) {
  TzbServerEngine engine(nullptr);
  TzbSettings settings;
  engine.GetConfigSettings(settings);
  std::vector<std::string> names;
  for (int i = 0; i < settings.Count(); ++i) names.push_back(settings.Setting(i).Name());
  const std::vector<std::string> ours(names.end() - 10, names.end());
  EXPECT_EQ(ours, (std::vector<std::string>{"ServerName", "MaxRam", "TempStoreSize", "TempStorePath",
                                            "JournalEngineClass", "Options", "DatabaseRoots", "FileBlobs",
                                            "FileBlobRoots", "ActiveOptions"}));
  const TzbBaseSetting& maxRam = settings.Setting(settings.Count() - 9);
  EXPECT_EQ(maxRam.PropertyName(), "MaxRam");
  EXPECT_EQ(maxRam.Max().AsInteger(), 131072);
  EXPECT_EQ(settings.Setting(settings.Count() - 1).GetLabel(), "Active Options");
}

TEST(ServerEngineSettings, SavesKeysAndOptionsBothWays) {
  TJournalClassRestore restore;
  TzbServerEngine engine(nullptr);
  engine.SetServerName("Main");
  engine.SetMaxRAM(512);
  engine.SetTempStorePath("/var/tmp");
  engine.SetTempStoreSize(0);
  engine.SetOptions(zbEngineOption(seoReadOnly) | zbEngineOption(seoIsSecure));
  JournalEngineClass = zbFindJournalEngineClass("Tzb1xCommitJournalEngine");
  ASSERT_NE(JournalEngineClass, nullptr);
  TMapConfiguration config;
  config.Values["OptionsCount"] = "3";
  config.Values["Options3"] = "seoInMemOnly";
  engine.SaveConfig(config);
  EXPECT_EQ(config.Values["ServerName"], "Main");
  EXPECT_EQ(config.Values["MaxRAM"], "512");
  EXPECT_EQ(config.Values.count("MaxRam"), 0u);
  EXPECT_EQ(config.Values["TempStorePath"], "/var/tmp");
  EXPECT_EQ(config.Values["TempStoreSize"], "0");
  EXPECT_EQ(config.Values["JournalEngineClass"], "Tzb1xCommitJournalEngine");
  EXPECT_EQ(config.Values["Options1"], "seoReadOnly");
  EXPECT_EQ(config.Values["Options2"], "seoIsSecure");
  EXPECT_EQ(config.Values["Options3"], "");  // the old third key is emptied
  EXPECT_EQ(config.Values["OptionsCount"], "2");
  EXPECT_EQ(config.Values["Options"], "33");
  EXPECT_EQ(config.Values["NewOptionsLogic"], "1");
  EXPECT_EQ(config.Values["ServerEngine Version"], engine.Version());

  JournalEngineClass = zbFindJournalEngineClass("Tzb1xRollbackJournalEngine");
  TzbServerEngine loaded(nullptr);
  loaded.LoadConfig(config);
  EXPECT_EQ(loaded.ServerName(), "Main");
  EXPECT_EQ(loaded.MaxRAM(), 512);
  EXPECT_EQ(loaded.TempStorePath(), "/var/tmp");
  EXPECT_EQ(loaded.TempStoreSize(), 0);
  EXPECT_EQ(loaded.Options(), 0x21);
  EXPECT_STREQ(JournalEngineClass->Name, "Tzb1xCommitJournalEngine");

  // Without the new logic the numbered names count; unknown names are skipped.
  TMapConfiguration old;
  old.Values = {{"OptionsCount", "3"}, {"Options", "255"},        {"Options1", "seoInMemOnly"},
                {"Options2", "nonsense"}, {"Options3", "seoVerifyTableNames"}, {"JournalEngineClass", "TNoSuchClass"}};
  loaded.LoadConfig(old);
  EXPECT_EQ(loaded.Options(), zbEngineOption(seoInMemOnly) | zbEngineOption(seoVerifyTableNames));
  EXPECT_STREQ(JournalEngineClass->Name, "Tzb1xCommitJournalEngine");  // an unknown class is ignored

  TMapConfiguration edited;
  edited.Values = {{"MaxRAM", "lots"}};
  EXPECT_EQ(zbErrorCodeOf([&] { loaded.LoadConfig(edited); }), zbErr::InvalidParameter);
}

TEST(ServerEngineSettings, FolderSettingsAreOffByDefaultAndRoundTrip) {
  TzbServerEngine engine(nullptr);
  EXPECT_EQ(engine.DatabaseRoots(), "");
  EXPECT_EQ(engine.DefaultDatabaseRoot(), "");
  EXPECT_FALSE(engine.FileBlobs());
  EXPECT_EQ(engine.FileBlobRoots(), "");
  TMapConfiguration config;
  engine.SaveConfig(config);
  EXPECT_EQ(config.Values["DatabaseRoots"], "");
  EXPECT_EQ(config.Values.count("FileBlobs"), 1u);
  EXPECT_EQ(config.Values["FileBlobRoots"], "");

  engine.SetDatabaseRoots("/srv/db;/srv/more");
  engine.SetFileBlobs(true);
  engine.SetFileBlobRoots("/srv/files");
  engine.SaveConfig(config);
  TzbServerEngine loaded(nullptr);
  loaded.LoadConfig(config);
  EXPECT_EQ(loaded.DatabaseRoots(), "/srv/db;/srv/more");
  EXPECT_TRUE(loaded.FileBlobs());
  EXPECT_EQ(loaded.FileBlobRoots(), "/srv/files");
}

TEST(ServerEngineSettings, RootsThatAreNotAbsoluteFoldersAreRefusedNamingTheSetting) {
  struct Case {
    const char* Key;
    const char* Value;
  };
  const Case cases[] = {
      {"DatabaseRoots", "data"},
      {"DatabaseRoots", "/srv/db;./other"},
      {"FileBlobRoots", "~/files"},
      {"FileBlobRoots", "/srv/files; files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Key) + "=" + c.Value);
    TzbServerEngine engine(nullptr);
    TMapConfiguration config;
    config.Values[c.Key] = c.Value;
    const std::string message = zbMessageOf([&] { engine.LoadConfig(config); });
    EXPECT_EQ(zbErrorCodeOf([&] { engine.LoadConfig(config); }), zbErr::InvalidParameter);
    EXPECT_TRUE(zbContains(message, c.Key)) << message;
    EXPECT_EQ(engine.DatabaseRoots(), "");  // nothing half-taken
    EXPECT_EQ(engine.FileBlobRoots(), "");
  }
}

TEST(ServerEngineSettings, FileBlobSettingsReachTheStorageWhileTheEngineRuns) {
  TTempFolder temp;
  TzbServerEngine engine(nullptr);
  engine.SetMaxRAM(16);
  engine.SetTempStoreSize(0);
  engine.SetTempStorePath(temp.Path());
  TMapConfiguration config;
  config.Values = {{"FileBlobs", "True"}, {"FileBlobRoots", temp.Path() + "/a ; " + temp.Path() + "/b/"}};
  engine.LoadConfig(config);
  EXPECT_FALSE(zbFileBlobsEnabled());  // read at start
  engine.SetActive(true);
  EXPECT_TRUE(zbFileBlobsEnabled());
  EXPECT_EQ(zbFileBlobRoots(), (std::vector<std::string>{temp.Path() + "/a", temp.Path() + "/b"}));
  engine.SetActive(false);
  EXPECT_FALSE(zbFileBlobsEnabled());
  EXPECT_TRUE(zbFileBlobRoots().empty());
}

TEST(ServerEngineSettings, StreamRoundTripsAndRefusesOtherVersions) {
  TJournalClassRestore restore;
  TzbServerEngine engine(nullptr);
  engine.SetName("Main");
  engine.SetServerName("Srv");
  engine.SetMaxRAM(64);
  engine.SetTempStoreSize(3);
  engine.SetTempStorePath("/tmp/x");
  engine.SetOptions(zbEngineOption(seoInMemOnly) | zbEngineOption(seoCloseAllWhenInactive));
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    engine.SaveSettingsToStream(writer);
  }
  stream.SetPosition(0);
  TzbServerEngine copy(nullptr);
  copy.SetName("Main");
  {
    TzbReader reader(stream);
    copy.LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy.ServerName(), "Srv");
  EXPECT_EQ(copy.MaxRAM(), 64);
  EXPECT_EQ(copy.TempStoreSize(), 3);
  EXPECT_EQ(copy.TempStorePath(), "/tmp/x");
  EXPECT_EQ(copy.Options(), engine.Options());

  const auto load = [&](int32_t aVersion, const std::string& aJournal) {
    stream.Clear();
    {
      TzbWriter writer(stream);
      engine.TzbStateComponent::SaveSettingsToStream(writer);
      writer.WriteInteger(aVersion);
      writer.WriteString("Srv");
      writer.WriteInteger(int32_t{64});
      writer.WriteInteger(int32_t{3});
      writer.WriteString("/tmp/x");
      writer.WriteString(aJournal);
      writer.WriteListBegin();
      writer.WriteString("seoReadOnly");
      writer.WriteString("seoUnknown");
      writer.WriteListEnd();
    }
    stream.SetPosition(0);
    TzbReader reader(stream);
    copy.LoadSettingsFromStream(reader);
  };
  EXPECT_EQ(zbErrorCodeOf([&] { load(2, "Tzb1xJournalEngine"); }), zbErr::IncompatibleStream);
  EXPECT_NE(zbMessageOf([&] { load(1, "TNoSuchJournal"); }), "");  // class not found
  load(1, "Tzb1xJournalEngine");
  EXPECT_EQ(copy.Options(), zbEngineOption(seoReadOnly));
  EXPECT_STREQ(JournalEngineClass->Name, "Tzb1xJournalEngine");
}

TEST_F(ServerEngine, StatisticsFollowTheirCaptions) {
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  TStringList captions, values;
  fEngine->GetStatsCaptions(captions);
  fEngine->GetStatsValues(values);
  ASSERT_EQ(captions.Count(), values.Count());
  const int active = captions.IndexOf("Active Folders");
  ASSERT_GE(active, 0);
  EXPECT_EQ(values.Strings(active), "1");
  ASSERT_GE(active, 0);
  EXPECT_EQ(captions.Strings(active - 2), "Executing Statements");
  EXPECT_EQ(captions.Strings(active + 3), "Inactive Tables");
  // Without a cache the class-level placeholders stand in.
  fEngine->SetActive(false);
  values.Clear();
  fEngine->GetStatsValues(values);
  EXPECT_EQ(captions.Count(), values.Count());
}

TEST(ServerEngineSettings, ActiveOptionsNameTheBuildOptions) {
  TzbServerEngine engine(nullptr);
  EXPECT_TRUE(zbStartsWith(engine.GetDisplayOnlyValue("activeOPTIONS"),
                           "SecureServer, ZB_PROTECT_SERVER_ON_CRITICAL_ERROR"));
  EXPECT_NE(engine.GetDisplayOnlyValue("Other"), engine.GetDisplayOnlyValue("ActiveOptions"));
}

TEST(ServerEngineSettings, TheAliasHandlerIsNamedAfterTheEngine) {
  TzbServerEngine engine(nullptr);
  TzbComponent* handler = engine.AliasHandler();
  ASSERT_NE(engine.AliasHandler(), nullptr);
  EXPECT_EQ(handler->DisplayName(), "Aliases");
  engine.SetName("Main");
  EXPECT_EQ(handler->Name(), "Main_AliasHandler");
  engine.SetName("");
  EXPECT_EQ(handler->Name(), "");
  EXPECT_TRUE(engine.zbcHasDependent(handler));
  // "<AliasHandler>" reaches the handler's own information object.
  void* intf = nullptr;
  EXPECT_EQ(engine.bseCreateInstanceFor(nullptr, "<aliashandler>", zbComponentInfoClassID, nullptr,
                                        IzbComponentInfo31000::IID, &intf),
            S_OK);
  ASSERT_NE(intf, nullptr);
  auto* info = static_cast<IzbComponentInfo31000*>(intf);
  EXPECT_EQ(info->GetDisplayName(), "Aliases");
  info->_Release();
}

TEST(ServerEngineSettings, TheRegistryIsNotInstalled) {
  TzbServerEngine engine(nullptr);
  void* intf = reinterpret_cast<void*>(1);
  EXPECT_EQ(engine.bseCreateInstanceFor(nullptr, "<registry>", TGUID(), nullptr, TGUID(), &intf),
            static_cast<HRESULT>(0x80004001));
  EXPECT_EQ(intf, nullptr);
}

// --- Secured engines -----------------------------------------------------------

// Authenticates the sessions whose password is "right", as the host's
// security monitor does when it accepts a login.
class TAuthenticatingMonitor : public TzbBaseEngineMonitor {
 public:
  void ExtendableObjectCreated(TzbExtendableServerObject* aObject) override {
    if (auto* session = dynamic_cast<TzbAbstractSession*>(aObject))
      if (session->Password() == "right") session->SetAuthenticated(true);
  }
};

TEST_F(ServerEngine, ASecuredEngineKeepsOnlyAuthenticatedSessions) {
  fEngine->SetActive(false);
  fEngine->SetOptions(zbEngineOption(seoIsSecure));
  fEngine->SetActive(true);
  TzbServerSession* session = nullptr;
  EXPECT_EQ(OpenSession(session, "bob", "right"), 10036u);  // no monitor at all
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(fEngine->SessionCount(), 0);

  TAuthenticatingMonitor monitor;
  monitor.SetServerEngine(fEngine.get());
  monitor.SetActive(true);
  EXPECT_EQ(OpenSession(session, "bob", "wrong"), 10036u);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(fEngine->SessionCount(), 0);
  ASSERT_EQ(OpenSession(session, "bob", "right"), 0u);
  EXPECT_TRUE(session->Authenticated());
  EXPECT_EQ(fEngine->SessionCount(), 1);
  fEngine->SetActive(false);
  monitor.SetServerEngine(nullptr);
}

TEST_F(ServerEngine, ClosingTheLastSessionClosesInactiveFoldersWhenAskedTo) {
  TzbServerDatabase* db = nullptr;
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  TzbAbstractServerObject::FreeObject(fSession);
  EXPECT_EQ(fEngine->seFolders.size(), 1u);  // kept for a reopen

  fEngine->SetActive(false);
  fEngine->SetOptions(zbEngineOption(seoCloseAllWhenInactive));
  fEngine->SetActive(true);
  ASSERT_EQ(OpenSession(fSession), 0u);
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u);
  TzbAbstractServerObject::FreeObject(fSession);
  EXPECT_TRUE(fEngine->seFolders.empty());
}

TEST_F(ServerEngine, AnOpenEngineTakesAnySession) {
  TzbServerSession* session = nullptr;
  ASSERT_EQ(OpenSession(session, "nobody", "anything"), 0u);
  EXPECT_FALSE(session->Authenticated());
  EXPECT_EQ(session->GetClientVersion(), zbVersionNumber);
}

}  // namespace

namespace {

// Sessions on many threads open and free databases on one directory in
// several spellings while folders are closed beside them: every database
// finds the one folder of its directory, and nothing is left behind.
TEST_F(ServerEngine, ThreadsOpeningOneDirectoryMeetInOneFolder) {
  const std::string data = fTemp.MakeDir("Data");
  const std::string spellings[] = {data, fTemp.Path() + "/data/", fTemp.Path() + "/DATA/./"};
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TzbServerSession* session = nullptr;
      if (OpenSession(session, "user" + std::to_string(t)) != 0) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        TzbServerDatabase* db = nullptr;
        if (OpenPath(db, spellings[(t + i) % 3], omReadWrite, smShared, session) != 0 ||
            db->Folder()->Path() != fTemp.Key() + "Data/")
          ++failures;
        TzbAbstractServerObject::FreeObject(db);
      }
      TzbAbstractServerObject::FreeObject(session);
    });
  }
  std::thread closer([&] {
    while (!done.load()) {
      fEngine->seCloseInactiveFolders();
      fEngine->seCleanupPass();
      std::this_thread::yield();
    }
  });
  for (std::thread& t : threads) t.join();
  done.store(true);
  closer.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(fEngine->seFolders.size(), 1u);
  EXPECT_EQ(fEngine->DatabaseCount(), 0);
}

}  // namespace
