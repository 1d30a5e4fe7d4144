#include "engine/zbsrServerFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "platform/zbFile.h"
#include "platform/zbStringList.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"
#include "storage/zbseJournalEngine.h"
#include "storage/zbsrFileHandling.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

class ServerFolderTest : public TEngineTest {
 protected:
  void TearDown() override {
    zbFileRoutines = zbSystemFileRoutines;
    TEngineTest::TearDown();
  }

  std::string FilePath(const std::string& aName) const { return fTemp.Path() + "/" + aName; }
  void WriteBytes(const std::string& aName, const std::vector<uint8_t>& aBytes) const {
    std::ofstream(FilePath(aName), std::ios::binary)
        .write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
  }
  std::vector<uint8_t> ReadBytes(const std::string& aName) const {
    std::ifstream in(FilePath(aName), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static std::vector<uint8_t> Int64Bytes(int64_t aValue, size_t aOffset, size_t aSize) {
    std::vector<uint8_t> bytes(aSize, 0);
    std::memcpy(bytes.data() + aOffset, &aValue, sizeof aValue);
    return bytes;
  }
  // A table file whose header carries aLSN where every block keeps its LSN.
  void WriteTableFile(const std::string& aName, int64_t aLSN) const {
    WriteBytes(aName, Int64Bytes(aLSN, 8, 4096));
  }
  void SetModified(const std::string& aName, time_t aTime) const {
    const timespec times[2] = {{0, UTIME_OMIT}, {aTime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, FilePath(aName).c_str(), times, 0), 0);
  }
  static int64_t LSNIn(const std::vector<uint8_t>& aBytes) {
    int64_t value = 0;
    std::memcpy(&value, aBytes.data(), sizeof value);
    return value;
  }

  // Folders are created and freed under the engine's seFoldersPadlock.
  TzbServerFolder* NewFolder(const std::string& aKey) {
    TzbPadlockHold hold(fEngine->seFoldersPadlock);
    return zbCreateServerObject<TzbServerFolder>(fEngine.get(), aKey);
  }
  void FreeFolder(TzbServerFolder* aFolder) {
    TzbPadlockHold hold(fEngine->seFoldersPadlock);
    TzbAbstractServerObject::FreeObject(aFolder);
  }
  int64_t CurrentLSN() { return fEngine->BufferManager()->CurrentLSN(); }
};

TEST_F(ServerFolderTest, ANewFolderOnDiskWritesEightByteSequenceFile) {
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  EXPECT_FALSE(folder->InMemOnly());
  EXPECT_FALSE(folder->ReadOnly());
  EXPECT_EQ(fEngine->FolderCount(), 1);
  std::vector<uint8_t> bytes = ReadBytes(zbTransConfigFile);
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_GE(LSNIn(bytes), 1);
  EXPECT_EQ(LSNIn(bytes), CurrentLSN());

  FreeFolder(folder);
  EXPECT_EQ(fEngine->FolderCount(), 0);
  EXPECT_TRUE(fEngine->seFolders.empty());
  bytes = ReadBytes(zbTransConfigFile);
  ASSERT_EQ(bytes.size(), 8u);
  EXPECT_EQ(LSNIn(bytes), CurrentLSN());  // the final write
}

// The counter starts from the file when it can be believed, else from the
// largest header LSN of the table files plus one; the start-up write then
// takes the next number. The stamps are fixed local times: the packed
// date-time form compares the date first, so a table stamped a few minutes
// after the file but on the next day is not believed.
TEST_F(ServerFolderTest, SequenceFileIsTrustedOrRebuiltFromTableHeaders) {
  struct Case {
    const char* Name;
    size_t ConfigSize;     // 0: no file
    int ConfigHour;        // the file's stamp, 2024-06-15 at this hour and minute
    int ConfigMinute;
    time_t TableLaterBy;   // seconds after the file's stamp
    int64_t Expected;      // the counter after start-up
  } cases[] = {
      {"trusted file", 8, 12, 0, -3600, 101},
      {"nine bytes", 9, 12, 0, -3600, 7002},
      {"no file", 0, 12, 0, -3600, 7002},
      {"table stamped 20 minutes later", 8, 12, 0, 20 * 60, 101},
      {"table stamped two hours later", 8, 12, 0, 2 * 3600, 7002},
      {"table stamped 20 minutes later, past midnight", 8, 23, 50, 20 * 60, 7002},
      {"table stamped 5 minutes earlier, before midnight", 8, 0, 2, -5 * 60, 101},
  };
  for (const Case& c : cases) {
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = c.ConfigHour;
    local.tm_min = c.ConfigMinute;
    local.tm_isdst = -1;
    const time_t base = mktime(&local);
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    std::filesystem::remove(FilePath(zbTransConfigFile));
    WriteTableFile("Orders.zb1", 5000);
    WriteTableFile("Lines.ZB1", 7000);  // the extension in any case
    WriteTableFile("Notes.txt", 90000);  // not a table
    SetModified("Orders.zb1", base + c.TableLaterBy);
    SetModified("Lines.ZB1", base - 3600);
    if (c.ConfigSize != 0) {
      WriteBytes(zbTransConfigFile, Int64Bytes(100, 0, c.ConfigSize));
      SetModified(zbTransConfigFile, base);
    }
    TzbServerFolder* folder = NewFolder(fTemp.Key());
    EXPECT_EQ(CurrentLSN(), c.Expected);
    EXPECT_FALSE(folder->ReadOnly());
    const std::vector<uint8_t> bytes = ReadBytes(zbTransConfigFile);
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(LSNIn(bytes), c.Expected);
    FreeFolder(folder);
  }
}

TEST_F(ServerFolderTest, EmptyFolderStartsTheCounterAtOne) {
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  EXPECT_EQ(CurrentLSN(), 2);  // rebuilt as 1, then the start-up write
  FreeFolder(folder);
}

// Opening "zbTrans.cfg" for writing fails, and no such file exists.
int RefuseConfigFileWrites(const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare, bool aWriteThru,
                           bool aCreate) {
  const std::string config = zbTransConfigFile;
  if (aName.size() >= config.size() && aName.compare(aName.size() - config.size(), config.size(), config) == 0 &&
      (aAccess != TzbFileAccess::Read || aCreate))
    throw EOSError("open refused", EACCES);
  return zbSystemFileRoutines.OpenFile(aName, aAccess, aShare, aWriteThru, aCreate);
}

TEST_F(ServerFolderTest, FolderWhoseSequenceFileCannotBeCreatedIsReadOnly) {
  zbFileRoutines.OpenFile = &RefuseConfigFileWrites;
  WriteTableFile("Orders.zb1", 5000);
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  EXPECT_TRUE(folder->ReadOnly());
  EXPECT_FALSE(zbFileExists(FilePath(zbTransConfigFile)));
  EXPECT_EQ(CurrentLSN(), 5001);  // rebuilt, nothing written

  TzbDataDictionary dict;
  EXPECT_EQ(folder->sfTableBuild(true, "Fresh", "", false, &dict, tsPersistent), 10501u);
  EXPECT_EQ(folder->sfTableDelete("Orders", {}, false), 10501u);
  EXPECT_EQ(folder->sfTableEmpty("Orders", {}, false), 10501u);
  EXPECT_EQ(folder->sfTableRename("Orders", "Sales", {}, false), 10501u);
  TzbServerRootTable* table = nullptr;
  EXPECT_EQ(folder->sfCreateTable("Fresh", "", false, &dict, tsPersistent, table), 10501u);
  EXPECT_EQ(table, nullptr);
  EXPECT_TRUE(zbFileExists(FilePath("Orders.zb1")));
  EXPECT_EQ(folder->sfTableExists("Orders"), 0u);  // reading still works
  FreeFolder(folder);
}

TEST_F(ServerFolderTest, ReadOnlyFolderWithAnUntrustedSequenceFileCannotBeCreated) {
  fEngine->SetActive(false);
  fEngine->SetOptions(zbEngineOption(seoReadOnly));
  fEngine->SetActive(true);
  WriteBytes(zbTransConfigFile, Int64Bytes(100, 0, 9));
  const std::string message = zbMessageOf([&] { NewFolder(fTemp.Key()); });
  EXPECT_TRUE(zbContains(message, zbTransConfigFile)) << message;
  EXPECT_EQ(fEngine->FolderCount(), 0);
  EXPECT_TRUE(fEngine->seFolders.empty());

  // A trusted file is only read.
  WriteBytes(zbTransConfigFile, Int64Bytes(100, 0, 8));
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  EXPECT_TRUE(folder->ReadOnly());
  EXPECT_EQ(CurrentLSN(), 100);
  FreeFolder(folder);
  EXPECT_EQ(LSNIn(ReadBytes(zbTransConfigFile)), 100);
}

TEST_F(ServerFolderTest, InMemoryFoldersNeverTouchTheDisk) {
  for (const std::string key : {"#Scratch", ""}) {
    SCOPED_TRACE("folder \"" + key + "\"");
    TzbServerFolder* folder = NewFolder(key);
    EXPECT_TRUE(folder->InMemOnly());
    EXPECT_EQ(folder->sfTableExists("Orders"), 8712u);
    TStringList list;
    list.Add("stale");
    EXPECT_EQ(folder->sfTableGetList(list), 0u);
    EXPECT_EQ(list.Count(), 0);
    TzbDataDictionary dict;
    EXPECT_EQ(folder->sfTableGetDictionary("Orders", {}, false, &dict), 10024u);
    uint32_t code = 0;
    std::string text;
    EzbBaseException::GetLastConvertedException(code, text);
    EXPECT_TRUE(zbContains(text, " Root table \"Orders\" not found")) << text;
    TzbServerRootTable* table = nullptr;
    EXPECT_EQ(folder->sfCreateTable("Orders", "", false, &dict, tsPersistent, table), 12289u);
    EzbBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(text, "TableScope tsPersistent is not supported for in-memory database");
    EXPECT_EQ(folder->stTransManager->CreateJournal(1), nullptr);
    FreeFolder(folder);
  }
  EXPECT_FALSE(zbFileExists(FilePath(zbTransConfigFile)));
}

TEST_F(ServerFolderTest, TableExistsByFileNameWithOrWithoutItsExtension) {
  WriteTableFile("Orders.zb1", 1);
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  struct Case {
    const char* Name;
    uint32_t Expected;
  } cases[] = {
      {"Orders", 0},       {"Orders.zb1", 0},   {"orders.ZB1", 0}, {"ORDERS", 0},
      {"Lines", 8712},     {"Orders.txt", 8712}, {"##Orders", 8712}, {"###Orders", 8712},
      {"../Orders", 8712},  // a path never probes the disk
  };
  for (const Case& c : cases) EXPECT_EQ(folder->sfTableExists(c.Name), c.Expected) << c.Name;
  FreeFolder(folder);
}

TEST_F(ServerFolderTest, UniqueNameCountsPastExistingTables) {
  WriteTableFile("Orders.zb1", 1);
  WriteTableFile("Orders1.zb1", 1);
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  std::string name;
  EXPECT_EQ(folder->sfTableMakeUniqueName("Orders", name), 0u);
  EXPECT_EQ(name, "Orders2");
  EXPECT_EQ(folder->sfTableMakeUniqueName("Lines", name), 0u);
  EXPECT_EQ(name, "Lines");
  FreeFolder(folder);
}

TEST_F(ServerFolderTest, TableListNamesTheTableFilesOfTheFolder) {
  WriteTableFile("Orders.zb1", 1);
  WriteTableFile("lines.ZB1", 1);
  WriteTableFile("Notes.txt", 1);
  fTemp.MakeDir("Sub.zb1");
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  TStringList list;
  EXPECT_EQ(folder->sfTableGetList(list), 0u);
  EXPECT_EQ(list.Text(), "lines\r\nOrders\r\n");
  FreeFolder(folder);
}

TEST_F(ServerFolderTest, JournalsAreNamedInTheFolder) {
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  std::unique_ptr<TzbBaseJournalEngine> journal = folder->stTransManager->CreateJournal(42);
  if (JournalEngineClass) {
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->bjeFileName, fTemp.Key() + "42.n$2");
  } else {
    EXPECT_EQ(journal, nullptr);
  }
  FreeFolder(folder);
}


// --- Table operations on real table files ---------------------------------------

// A cursor that only joins and leaves its table.
class TCursorDouble : public TzbServerTableCursor {
  ZB_CLASS(TCursorDouble, TzbServerTableCursor)

 public:
  explicit TCursorDouble(TzbServerBaseTable* aTable) : TzbServerTableCursor(nullptr, 1000) { stcLinkToTable(aTable); }
};

class ServerFolderTablesTest : public ServerFolderTest {
 protected:
  void SetUp() override {
    ServerFolderTest::SetUp();
    fFolder = NewFolder(fTemp.Key());
    fDict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  }
  void TearDown() override {
    FreeFolder(fFolder);
    ServerFolderTest::TearDown();
  }

  std::vector<std::string> FilesOnDisk() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
      if (entry.path().filename().string() != zbTransConfigFile) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The table opened as a database would open it, nil when it cannot be.
  TzbServerRootTable* OpenTable(const std::string& aName, const std::vector<std::string>& aPasswords = {}) {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    auto* table = zbCreateServerObject<TzbServerRootTable>(fFolder, aName, omReadWrite, smShared, tsPersistent);
    bool readOnly = false;
    if (table->srtOpen(nullptr, aPasswords, false, 0, readOnly) != 0) {
      TzbAbstractServerObject::FreeObject(table);
      return nullptr;
    }
    return table;
  }
  static std::string LastText() {
    uint32_t code = 0;
    std::string text;
    EzbBaseException::GetLastConvertedException(code, text);
    return text;
  }

  TzbServerFolder* fFolder = nullptr;
  TzbDataDictionary fDict;
};

TEST_F(ServerFolderTablesTest, BuildCreatesTheFilesAndLeavesNoTableOpen) {
  fDict.FilesDescriptor()->AddFile("zbb", zbbs4k, "Second file");
  const int32_t generation = fFolder->StructureGeneration();
  ASSERT_EQ(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 0u) << LastText();
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Orders.zb1", "Orders.zbb"}));
  EXPECT_TRUE(fFolder->sfTables.empty());
  EXPECT_EQ(fFolder->StructureGeneration(), generation + 1);
  EXPECT_EQ(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 13060u);
  EXPECT_EQ(fFolder->sfTableBuild(false, "Bad/Name", "", false, &fDict, tsPersistent), 10039u);
  EXPECT_EQ(fFolder->sfTableBuild(false, "", "", false, &fDict, tsTempGlobal), 10039u);

  TzbDataDictionary read;
  bool isLink = true;
  ASSERT_EQ(fFolder->sfTableGetDictionary("orders", {}, false, &read, &isLink), 0u);
  EXPECT_FALSE(isLink);
  EXPECT_EQ(read.FieldsDescriptor()->FieldCount(), 1);
  EXPECT_EQ(read.FilesDescriptor()->FileCount(), 2);
  EXPECT_EQ(fFolder->sfTableGetDictionary("Missing", {}, false, &read), 10024u);
  EXPECT_EQ(fFolder->sfTableGetDictionary("../Orders", {}, false, &read), 10039u);
  EXPECT_TRUE(fFolder->sfTables.empty());

  // Overwriting builds the table anew; an empty table stays.
  ASSERT_EQ(fFolder->sfTableBuild(true, "Orders", "", false, &fDict, tsPersistent), 0u) << LastText();
  ASSERT_EQ(fFolder->sfTableEmpty("Orders", {}, false), 0u) << LastText();
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Orders.zb1", "Orders.zbb"}));
}

// A build makes its files under build names and renames them into place,
// the main file last: a failure on the way leaves no file of the table.
TEST_F(ServerFolderTablesTest, ABuildWhoseRenameFailsLeavesNoTableAndNoFiles) {
  fDict.FilesDescriptor()->AddFile("zbb", zbbs4k, "Second file");
  static int renames;
  static std::vector<std::string> renamed;
  for (const int failAt : {1, 2}) {
    SCOPED_TRACE("failing rename " + std::to_string(failAt));
    renames = 0;
    renamed.clear();
    static int fail;
    fail = failAt;
    zbFileRoutines.RenameFile = [](const std::string& aOld, const std::string& aNew) {
      if (++renames == fail) throw EOSError("rename refused by the test", EIO);
      zbSystemFileRoutines.RenameFile(aOld, aNew);
      renamed.push_back(aNew.substr(aNew.find_last_of('/') + 1));
    };
    EXPECT_NE(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 0u);
    zbFileRoutines = zbSystemFileRoutines;
    EXPECT_TRUE(FilesOnDisk().empty()) << FilesOnDisk().front();
    EXPECT_NE(fFolder->sfTableExists("Orders"), 0u);
    EXPECT_TRUE(fFolder->sfTables.empty());
  }
  EXPECT_EQ(renamed, std::vector<std::string>{"Orders.zbb"}) << "the second file first, the main file last";

  // An orphan of an earlier build under the second file's name does not
  // stop the next one.
  WriteBytes("Orders.zbb", std::vector<uint8_t>(100, 0x5A));
  ASSERT_EQ(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 0u) << LastText();
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Orders.zb1", "Orders.zbb"}));
  TzbServerRootTable* table = OpenTable("Orders");
  ASSERT_NE(table, nullptr) << LastText();
  TzbAbstractServerObject::FreeObject(table);

  // Its own text, whatever the thread's last error said.
  EzbBaseException::SetLastConvertedException(9217, "a text of an earlier error");
  EXPECT_EQ(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 13060u);
  EXPECT_TRUE(zbContains(LastText(), "Table \"Orders\" already exists")) << LastText();
}

TEST_F(ServerFolderTest, OpeningAFolderRemovesTheLeftoversOfBuildsAndListingsNeverShowThem) {
  WriteTableFile("Orders.zb1", 1);
  WriteTableFile("Lost.zb1.zbbuild", 1);
  WriteTableFile("Lost.zbb.zbbuild", 1);
  WriteTableFile("Busy.zb1.zbbuild", 1);
  // A build of another process holds its file.
  const int held =
      zbOpenFile(FilePath("Busy.zb1.zbbuild"), TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, false);
  TzbServerFolder* folder = NewFolder(fTemp.Key());
  EXPECT_FALSE(zbFileExists(FilePath("Lost.zb1.zbbuild")));
  EXPECT_FALSE(zbFileExists(FilePath("Lost.zbb.zbbuild")));
  EXPECT_TRUE(zbFileExists(FilePath("Busy.zb1.zbbuild")));
  EXPECT_TRUE(zbFileExists(FilePath("Orders.zb1")));
  TStringList list;
  EXPECT_EQ(folder->sfTableGetList(list), 0u);
  EXPECT_EQ(list.Text(), "Orders\r\n");
  EXPECT_NE(folder->sfTableExists("Busy"), 0u);
  EXPECT_NE(folder->sfTableExists("Busy.zb1"), 0u);
  FreeFolder(folder);
  zbCloseFd(held);
}

TEST_F(ServerFolderTablesTest, DeletingATableInUseGivesTableOpenAndDeletesNothing) {
  ASSERT_EQ(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 0u) << LastText();
  TzbServerRootTable* table = OpenTable("Orders");
  ASSERT_NE(table, nullptr);
  auto* cursor = new TCursorDouble(table);
  EXPECT_EQ(fFolder->sfTableDelete("Orders", {}, false), 10031u);
  EXPECT_EQ(fFolder->sfTableEmpty("Orders", {}, false), 10031u);
  EXPECT_EQ(fFolder->sfTableRename("Orders", "Sales", {}, false), 10031u);
  EXPECT_EQ(fFolder->sfTableBuild(true, "Orders", "", false, &fDict, tsPersistent), 10031u);
  EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{"Orders.zb1"});
  EXPECT_EQ(fFolder->sfTables.count("Orders"), 1u);

  // Once the cursor has gone the open table is freed and its files deleted.
  delete cursor;
  const int32_t generation = fFolder->StructureGeneration();
  EXPECT_EQ(fFolder->sfTableDelete("ORDERS", {}, false), 0u) << LastText();
  EXPECT_TRUE(FilesOnDisk().empty());
  EXPECT_TRUE(fFolder->sfTables.empty());
  EXPECT_EQ(fFolder->StructureGeneration(), generation + 1);
  EXPECT_EQ(fFolder->sfTableDelete("Orders", {}, false), 10024u);
  EXPECT_EQ(fFolder->sfTableDelete("", {}, false), 10039u);
}

TEST_F(ServerFolderTablesTest, ARenameFailingOnTheSecondFileLeavesBothUnderTheOldNames) {
  fDict.FilesDescriptor()->AddFile("zbb", zbbs4k, "Second file");
  ASSERT_EQ(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 0u) << LastText();
  static int renames;
  renames = 0;
  zbFileRoutines.RenameFile = [](const std::string& aOld, const std::string& aNew) {
    if (++renames == 2) throw EOSError("rename refused by the test", EIO);
    zbSystemFileRoutines.RenameFile(aOld, aNew);
  };
  const int32_t generation = fFolder->StructureGeneration();
  EXPECT_EQ(fFolder->sfTableRename("Orders", "Sales", {}, false), 15394u);
  EXPECT_EQ(renames, 3);  // the first file, the refused second, the first back
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Orders.zb1", "Orders.zbb"}));
  EXPECT_EQ(fFolder->StructureGeneration(), generation);

  zbFileRoutines = zbSystemFileRoutines;
  ASSERT_EQ(fFolder->sfTableRename("Orders", "Sales.zb1", {}, false), 0u) << LastText();
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Sales.zb1", "Sales.zbb"}));
  EXPECT_EQ(fFolder->StructureGeneration(), generation + 1);
  ASSERT_EQ(fFolder->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 0u) << LastText();
  EzbBaseException::SetLastConvertedException(9217, "a text of an earlier error");
  EXPECT_EQ(fFolder->sfTableRename("Orders", "Sales", {}, false), 13060u);
  EXPECT_TRUE(zbContains(LastText(), "Table \"Sales\" already exists")) << LastText();
  EXPECT_EQ(fFolder->sfTableRename("Orders", "a:b", {}, false), 10039u);
}

TEST_F(ServerFolderTablesTest, AWrongPasswordDeletesNothing) {
  zbSetEncryptionKeys(std::string(64, 'u'), std::string(64, 's'));
  fDict.FilesDescriptor()->AddFile("zbb", zbbs4k, "Second file");
  ASSERT_EQ(fFolder->sfTableBuild(false, "Secret", "open sesame", false, &fDict, tsPersistent), 0u) << LastText();
  EXPECT_EQ(fFolder->sfTableDelete("Secret", {"wrong"}, false), 10015u);
  EXPECT_EQ(fFolder->sfTableDelete("Secret", {}, false), 10015u);
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Secret.zb1", "Secret.zbb"}));
  // Overwriting it without the password is refused the same way.
  EXPECT_EQ(fFolder->sfTableBuild(true, "Secret", "wrong", false, &fDict, tsPersistent), 10763u);
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Secret.zb1", "Secret.zbb"}));
  // Nor does an engine that cannot try its built-in keys.
  zbClearEncryptionKeys();
  EXPECT_EQ(fFolder->sfTableDelete("Secret", {"wrong"}, false), 12289u);
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Secret.zb1", "Secret.zbb"}));

  ASSERT_EQ(fFolder->sfTableDelete("Secret", {"open sesame"}, false), 0u) << LastText();
  EXPECT_TRUE(FilesOnDisk().empty());
}

TEST_F(ServerFolderTablesTest, ADamagedDictionaryStillLetsTheMainFileBeDeleted) {
  WriteBytes("Broken.zb1", std::vector<uint8_t>(100, 0x5A));
  WriteBytes("Broken.zbb", std::vector<uint8_t>(100, 0x5A));
  EXPECT_EQ(fFolder->sfTableDelete("Broken", {}, false), 0u) << LastText();
  EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{"Broken.zbb"});  // no dictionary names it
}

TEST_F(ServerFolderTablesTest, TemporaryTablesLiveInMemoryAndRenameThere) {
  TzbServerFolder* memory = NewFolder("#Scratch");
  ASSERT_EQ(memory->sfTableBuild(false, "###Totals", "", false, &fDict, tsTempGlobal), 0u) << LastText();
  EXPECT_EQ(memory->sfTables.count("###Totals"), 1u);  // kept while the folder lives
  EXPECT_EQ(memory->sfTableExists("###Totals"), 0u);
  TStringList list;
  ASSERT_EQ(memory->sfTableGetList(list), 0u);
  EXPECT_EQ(list.Text(), "###Totals\r\n");
  TzbDataDictionary read;
  ASSERT_EQ(memory->sfTableGetDictionary("###Totals", {}, false, &read), 0u);

  ASSERT_EQ(memory->sfTableRename("###Totals", "###Sums", {}, false), 0u) << LastText();
  ASSERT_EQ(memory->sfTables.count("###Sums"), 1u);
  TzbServerRootTable* table = memory->sfTables.at("###Sums");
  EXPECT_EQ(table->Name(), "###Sums");
  EXPECT_EQ(table->FullName(), "###Sums");
  EXPECT_EQ(table->Dictionary()->BaseName(), "###Sums");
  EXPECT_EQ(memory->sfTableExists("###Totals"), 8712u);

  // Deleting frees it; it had no files.
  ASSERT_EQ(memory->sfTableDelete("###Sums", {}, false), 0u) << LastText();
  EXPECT_TRUE(memory->sfTables.empty());
  EXPECT_EQ(memory->sfTableBuild(false, "Orders", "", false, &fDict, tsPersistent), 12289u);
  FreeFolder(memory);
  EXPECT_TRUE(FilesOnDisk().empty());
}

}  // namespace
