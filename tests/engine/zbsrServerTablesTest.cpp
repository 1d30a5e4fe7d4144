/*
 * Tests tables on a real engine and a temporary folder: creating, opening, encrypting and freeing
 * root tables, walking nested ones, checking record revisions and deciding when a table counts as
 * inactive. The fixture opens a database on the folder, and its helpers make a table object, run
 * the creation or opening on it and free it again. Creating the object touches no file, so a test
 * can have a table listed in the folder before it exists on disk. The folder's padlock is held
 * whenever a root table is made, freed or asked whether it is inactive. Cursor doubles stand in
 * for sessions, so cursor counts can change without any record being read.
 */
#include "engine/zbsrServerTables.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTransaction.h"
#include "foundation/zbllExceptionData.h"
#include "platform/zbFile.h"
#include "storage/zbsrRecordEngineBase.h"
#include "storage/zbsrStreamEngineBase.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/zbTestSupport.h"

namespace {

// A cursor that only joins and leaves its table; a close request makes it
// leave when it was told to obey.
class TTableCursorDouble : public TzbServerTableCursor {
  ZB_CLASS(TTableCursorDouble, TzbServerTableCursor)

 public:
  // The link is made in the constructor, so a double counts as an open cursor of its table from
  // creation until it is freed. No other set-up call is needed.
  explicit TTableCursorDouble(TzbServerBaseTable* aTable) : TzbServerTableCursor(nullptr, 1000) { stcLinkToTable(aTable); }
  // With ObeyClose set the object is gone when this returns, so neither the caller nor the test
  // may use the pointer afterwards, not even to read CloseRequests. Without it the cursor stays
  // linked and keeps its table active.
  void sbcRequestClose() override {
    ++CloseRequests;
    if (ObeyClose) delete this;
  }
  bool ObeyClose = false;
  int CloseRequests = 0;
};

// The text the calling thread holds for aCode, as an exception of that code
// would show it.
std::string MessageFor(uint32_t aCode) { return EzbBaseException(aCode).Message(); }

// The order of the fields matters: Rev gets index 1, and the revision tests read and write the
// field by that number and expect it in sbtRecRevField.
void Describe(TzbDataDictionary& aDict) {
  aDict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  aDict.FieldsDescriptor()->AddField("Rev", "", zbtRecRev, 0, 0, false);
}

// A nested table of aParent with one field and its own records.
TzbNestedTableDescriptor* AddNested(TzbBaseTableDescriptor& aParent, const std::string& aName) {
  // Returning the new descriptor lets a call be the parent of the next one:
  // AddNested(*AddNested(dict, "Orders"), "Lines") puts Lines inside Orders, not beside it.
  TzbNestedTableDescriptor* table = aParent.TablesDescriptor()->AddTable(aName);
  table->AddRecordDescriptor();
  table->FieldsDescriptor()->AddField("Text", "", zbtShortString, 10, 0, false);
  return table;
}

// A started engine, a database on its temporary folder (which keeps the
// folder open) and helpers that create, open and free root tables there.
class ServerTablesTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    // The folder can be looked up only after the database has opened it. The assertion on fFolder
    // guards the helpers below, which use the pointer without a check.
    ASSERT_EQ(OpenPath(fDatabase, fTemp.Path()), 0u);
    fFolder = FolderOf(fTemp.Key());
    ASSERT_NE(fFolder, nullptr);
  }
  void TearDown() override {
    while (!fTables.empty()) {
      // A copy is passed because Free takes its argument by reference and erases that value from
      // fTables. A reference to the last element would point at a removed slot when Free goes on
      // to use it. Tables go before the database, which keeps their folder open.
      TzbServerRootTable* table = fTables.back();
      Free(table);
    }
    TzbAbstractServerObject::FreeObject(fDatabase);
    TEngineTest::TearDown();
  }

  TzbServerRootTable* NewTable(const std::string& aName, TzbTableScope aScope = tsPersistent) {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    // Each table is remembered here, so one that a failed assertion leaves behind is still freed
    // by TearDown.
    fTables.push_back(zbCreateServerObject<TzbServerRootTable>(fFolder, aName, omReadWrite, smExclusive, aScope));
    return fTables.back();
  }
  void Free(TzbServerRootTable*& aTable) {
    // Erased by value while the pointer is still set. After the reset to null below there would be
    // nothing left to match, and TearDown would free the table a second time.
    std::erase(fTables, aTable);
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    TzbAbstractServerObject::FreeObject(aTable);
    aTable = nullptr;
  }

  uint32_t Create(TzbServerRootTable* aTable, TzbDataDictionary& aDict,
                  const std::vector<std::string>& aPasswords = {}, const std::string& aTableName = {}) {
    // Every creation runs in a transaction of its own, ended by exactly one Commit or Rollback
    // depending on the result, so a failed creation is rolled back before the caller looks at the
    // files.
    TzbServerTransaction& trans = *new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, false);
    const uint32_t result = aTable->srtCreateFiles(&trans, aPasswords, false, &aDict, 0, nullptr, aTableName);
    if (result == 0)
      trans.Commit();
    else
      trans.Rollback();
    return result;
  }
  // A persistent table of aDict, created and freed again.
  void CreateOnDisk(const std::string& aName, TzbDataDictionary& aDict) {
    TzbServerRootTable* table = NewTable(aName);
    // A fatal failure here returns from this helper only, not from the test that called it. The
    // table then stays in fTables until TearDown, and the test goes on without the file.
    ASSERT_EQ(Create(table, aDict), 0u) << MessageFor(0);
    Free(table);
  }
  uint32_t Open(TzbServerRootTable* aTable, const std::vector<std::string>& aPasswords = {}) {
    bool readOnly = false;
    return aTable->srtOpen(nullptr, aPasswords, false, 0, readOnly);
  }
  std::vector<std::string> FilesOnDisk() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
      if (entry.path().filename().string() != zbTransConfigFile) names.push_back(entry.path().filename().string());
    // A directory is iterated in no defined order, so the names are sorted before tests compare
    // them with a literal list. The engine's own configuration file is left out above, which lets
    // an empty result mean that no table file exists.
    std::sort(names.begin(), names.end());
    return names;
  }

  TzbServerDatabase* fDatabase = nullptr;
  TzbServerFolder* fFolder = nullptr;
  std::vector<TzbServerRootTable*> fTables;
};

TEST_F(ServerTablesTest, UnnamedTablesGetUniqueNamesWithALeadingBlank) {
  TzbServerRootTable* first = NewTable("", tsTempUnnamed);
  TzbServerRootTable* second = NewTable("", tsTempUnnamed);
  // The name is a blank, the fixed word, the object's address and a running number. If the first
  // table gets number 1, the second ends in "_2" behind its own, different address.
  const std::string prefix = " UnnamedTable_" + std::to_string(reinterpret_cast<uintptr_t>(first)) + "_";
  ASSERT_EQ(first->Name().rfind(prefix, 0), 0u) << first->Name();
  // The starting number is read from the name and not assumed, so the test relies only on it being
  // at least 1 and rising by one for the next unnamed table.
  const int64_t count = std::stoll(first->Name().substr(prefix.size()));
  EXPECT_GE(count, 1);
  EXPECT_EQ(second->Name(), " UnnamedTable_" + std::to_string(reinterpret_cast<uintptr_t>(second)) + "_" +
                                std::to_string(count + 1));
  EXPECT_EQ(first->FullName(), first->Name());
  // Both are listed, and not persistent: counted as in-memory tables.
  EXPECT_EQ(fFolder->sfTables.count(first->Name()), 1u);
  EXPECT_EQ(fFolder->sfInMemoryCount.load(), 2);
  Free(first);
  EXPECT_EQ(fFolder->sfInMemoryCount.load(), 1);
  // The key is rebuilt from the saved prefix and number because Free has set first to null, and
  // its name went with the object.
  EXPECT_EQ(fFolder->sfTables.count(prefix + std::to_string(count)), 0u);
}

TEST_F(ServerTablesTest, EveryTableObjectCountsIntoTheEngine) {
  const int32_t before = fEngine->TableCount();
  TzbDataDictionary dict;
  Describe(dict);
  AddNested(*AddNested(dict, "Orders"), "Lines");
  TzbServerRootTable* table = NewTable("Counted");
  EXPECT_EQ(fEngine->TableCount(), before + 1);
  ASSERT_EQ(Create(table, dict), 0u) << MessageFor(10004);
  EXPECT_EQ(fEngine->TableCount(), before + 3);  // the root and its two nested tables
  // Closing the files drops the nested tables, which exist only while the dictionary is loaded, so
  // the count falls by two. The root object stays counted until it is freed.
  table->srtCloseFiles();
  EXPECT_EQ(fEngine->TableCount(), before + 1);
  Free(table);
  EXPECT_EQ(fEngine->TableCount(), before);
}

TEST_F(ServerTablesTest, OpeningAdoptsTheNameOnDiskThatDiffersInCase) {
  TzbDataDictionary dict;
  Describe(dict);
  CreateOnDisk("Orders", dict);
  TzbServerRootTable* table = NewTable("ORDERS");
  ASSERT_EQ(Open(table), 0u) << MessageFor(0);
  EXPECT_EQ(table->Name(), "Orders");
  EXPECT_EQ(table->FullName(), "Orders");
  EXPECT_EQ(table->Dictionary()->BaseName(), "Orders");
  // Checks the spelling stored in the list and not just that the lookup succeeds. Together with
  // the size of 1 it shows that the entry made as "ORDERS" was replaced, not joined by a second
  // one.
  auto listed = fFolder->sfTables.find("Orders");
  ASSERT_NE(listed, fFolder->sfTables.end());
  EXPECT_EQ(listed->first, "Orders");
  EXPECT_EQ(listed->second, table);
  EXPECT_EQ(fFolder->sfTables.size(), 1u);
  EXPECT_EQ(FilesOnDisk(), std::vector<std::string>{"Orders.zb1"});
}

TEST_F(ServerTablesTest, CreateThenOpenReadsTheDictionaryAndBuildsTheEngines) {
  TzbDataDictionary dict;
  Describe(dict);
  dict.FilesDescriptor()->AddFile("zbb", zbbs8k, "Second file");
  TzbServerRootTable* table = NewTable("Items");
  // The table name is passed explicitly here, unlike in the other tests. The statistics further
  // down then find one named stream, "$TableName".
  ASSERT_EQ(Create(table, dict, {}, "Items"), 0u) << MessageFor(0);
  EXPECT_EQ(FilesOnDisk(), (std::vector<std::string>{"Items.zb1", "Items.zbb"}));
  Free(table);

  table = NewTable("Items");
  ASSERT_EQ(Open(table), 0u) << MessageFor(0);
  ASSERT_EQ(table->Files().size(), 2u);
  EXPECT_EQ(table->Files()[1]->fiBlockSize, zbbs8k);
  EXPECT_EQ(table->Files()[1]->fiLogFile, "zbb");
  EXPECT_EQ(table->MainFile()->fiMaxID, table->Dictionary()->CurrentID());
  EXPECT_TRUE(table->Dictionary()->ReadOnly());
  EXPECT_EQ(table->Dictionary()->FieldsDescriptor()->FieldCount(), 2);
  EXPECT_NE(table->RecordEngine(), nullptr);
  EXPECT_NE(table->IndicesEngine(), nullptr);
  EXPECT_EQ(table->FulltextEngine(), nullptr);
  // These are field indexes: Rev is the second field, so 1, while -1 means that the table has no
  // field of that kind.
  EXPECT_EQ(table->sbtRecRevField, 1);
  EXPECT_EQ(table->sbtAutoIncField, -1);
  EXPECT_GT(table->sbtCurrentLSN(nullptr), 0u);

  // Opened for recovery, a table gets no indices engine.
  Free(table);
  table = NewTable("Items");
  zbSetThreadOpensTableForRecovery(true);
  const uint32_t recoveryOpen = Open(table);
  // Switched off before the result is asserted. A failed assertion returns at once, and the flag
  // would otherwise still be set on this thread for the tests that follow.
  zbSetThreadOpensTableForRecovery(false);
  ASSERT_EQ(recoveryOpen, 0u) << MessageFor(0);
  EXPECT_NE(table->RecordEngine(), nullptr);
  EXPECT_EQ(table->IndicesEngine(), nullptr);

  TzbServerTransaction& trans = *new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, false);
  const TzbServerTableStats stats = table->sbtGetStats(&trans);
  EXPECT_GT(stats.stsUsedBlocks, 1u);
  // The signature is held as an integer, so its bytes are compared in memory order with the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stats.stsHeaderSignature), 4), "ZB!2");
  EXPECT_EQ(stats.stsMainFileName, table->MainFile()->FileName());
  EXPECT_EQ(stats.stsMainFileSize, static_cast<int64_t>(std::filesystem::file_size(fTemp.Path() + "/Items.zb1")));
  EXPECT_EQ(stats.stsFileVersion, static_cast<uint32_t>(zbVersionNumber));
  EXPECT_EQ(stats.stsNamedStreamCount, 1u);  // "$TableName"
  EXPECT_EQ(stats.stsOpenCursors, 0u);
  trans.Rollback();
}

TEST_F(ServerTablesTest, ACreateFailingOnTheSecondFileLeavesNoFile) {
  TzbDataDictionary dict;
  Describe(dict);
  dict.FilesDescriptor()->AddFile("zbb", zbbs4k, "Second file");
  const TzbFileRoutines saved = zbFileRoutines;
  zbFileRoutines.OpenFile = [](const std::string& aName, TzbFileAccess aAccess, TzbFileShare aShare,
                               bool aWriteThru, bool aCreate) -> int {
    // Only the second file is refused. The main file is opened for real, so the empty folder
    // checked below means that a file already made was removed again.
    if (aName.ends_with(".zbb")) throw EOSError("open refused by the test", ENOSPC);
    // Goes to the system routines directly. A call through zbFileRoutines.OpenFile would come
    // straight back to this lambda and never end.
    return zbSystemFileRoutines.OpenFile(aName, aAccess, aShare, aWriteThru, aCreate);
  };
  TzbServerRootTable* table = NewTable("Broken");
  const uint32_t result = Create(table, dict);
  // Put back before the checks, since the routines are global and other tests, as well as this
  // one's teardown, use them too.
  zbFileRoutines = saved;
  EXPECT_EQ(result, 9221u);
  EXPECT_TRUE(FilesOnDisk().empty());
  EXPECT_EQ(table->MainFile(), nullptr);
  EXPECT_TRUE(table->Files().empty());
}

TEST_F(ServerTablesTest, ANameLeadingOutOfTheFolderIsRefused) {
  TzbDataDictionary dict;
  Describe(dict);
  // The name is derived from the temporary folder's own, so it is unlikely to meet a file of
  // another run in the shared parent directory. For a folder "abc" the table is "../abcEscaped",
  // and the file that must not appear is abcEscaped.zb1 beside the folder.
  const std::string outside = std::filesystem::path(fTemp.Path()).filename().string() + "Escaped";
  TzbServerRootTable* table = NewTable("../" + outside);
  EXPECT_EQ(Create(table, dict), 10039u);
  EXPECT_EQ(Open(table), 10039u);
  EXPECT_FALSE(std::filesystem::exists(fTemp.Path() + "/../" + outside + ".zb1"));
  EXPECT_TRUE(FilesOnDisk().empty());
}

TEST_F(ServerTablesTest, APasswordWithoutEngineEncryptsWithTheDefaultEngine) {
  TzbDataDictionary dict;
  Describe(dict);
  TzbServerRootTable* table = NewTable("Secret");
  ASSERT_EQ(Create(table, dict, {"open sesame"}), 0u) << MessageFor(0);
  EXPECT_EQ(table->Dictionary()->EncryptionEngine, "zb1xDefault");
  EXPECT_EQ(table->MainFile()->fiEncryptionEngineName, "zb1xDefault");
  Free(table);

  table = NewTable("Secret");
  ASSERT_EQ(Open(table, {"open sesame"}), 0u) << MessageFor(0);
  EXPECT_EQ(table->srtCheckPasswords({"open sesame"}), 0u);
  EXPECT_NE(table->srtCheckPasswords({"wrong"}), 0u);
  EXPECT_EQ(table->GetExtractPassword(), "open sesame");
  {
    TzbServerTransaction& trans = *new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, false);
    ASSERT_EQ(table->srtChangePassword(&trans, "new words"), 0u) << MessageFor(0);
    trans.Commit();
  }
  // The table is freed and opened anew, so the new password has to work against what was written
  // to disk, not against what the old object still held in memory.
  Free(table);
  table = NewTable("Secret");
  ASSERT_EQ(Open(table, {"new words"}), 0u) << MessageFor(0);
  EXPECT_EQ(table->GetExtractPassword(), "new words");
  Free(table);
  // Without the password the table does not open, and nothing stays open.
  table = NewTable("Secret");
  EXPECT_NE(Open(table, {"wrong"}), 0u);
  EXPECT_EQ(table->MainFile(), nullptr);
}

TEST_F(ServerTablesTest, GetChildWalksNestedTablePaths) {
  TzbDataDictionary dict;
  Describe(dict);
  AddNested(*AddNested(dict, "Orders"), "Lines");
  AddNested(dict, "Notes");
  TzbServerRootTable* root = NewTable("Shop");
  ASSERT_EQ(Create(root, dict), 0u) << MessageFor(10004);

  TzbServerBaseTable* ordersTable = nullptr;
  ASSERT_EQ(root->GetChild("Orders", ordersTable), 0u);
  ASSERT_NE(ordersTable, nullptr);
  TzbServerBaseTable* lines = nullptr;
  ASSERT_EQ(ordersTable->GetChild("Lines", lines), 0u);
  EXPECT_EQ(lines->FullName(), "Shop:Orders:Lines");
  EXPECT_EQ(lines->Root(), root);
  EXPECT_EQ(lines->ParentTable(), ordersTable);

  struct TCase {
    std::string Path;
    TzbServerBaseTable* Expected;
  };
  // Parts are separated by colons and followed from left to right, without regard to case: "."
  // stays, ".." goes to the parent, and an empty path is the table itself. "Orders:Lines:..:Lines"
  // goes from Shop to Orders, Lines, back to Orders and to Lines again. Notes is child 1 because
  // it was added after Orders.
  const TCase cases[] = {{"", root},
                         {".", root},
                         {"Orders:Lines:..:Lines", lines},
                         {"orders:LINES", lines},
                         {"Orders:.:Lines:..", ordersTable},
                         {"Notes", root->Childs()[1].get()}};
  for (const TCase& c : cases) {
    TzbServerBaseTable* found = nullptr;
    EXPECT_EQ(root->GetChild(c.Path, found), 0u) << c.Path;
    EXPECT_EQ(found, c.Expected) << c.Path;
  }

  // Starts out non-null on purpose: the null found after the failed call shows that GetChild
  // clears its result and does not leave the old value standing.
  TzbServerBaseTable* found = root;
  EXPECT_EQ(root->GetChild("..", found), 10024u);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(MessageFor(10024), "ZorbeDB: Table does not exist. No parent for table \"Shop\" [$2728/10024]");
  EXPECT_EQ(root->GetChild("Orders:Items", found), 10024u);
  EXPECT_EQ(MessageFor(10024),
            "ZorbeDB: Table does not exist. No child table called \"Items\" in table \"Shop:Orders\" [$2728/10024]");
  // The first ".." reaches Orders and the second Shop; the third has nowhere to go. The error
  // therefore names Shop, the table where the walk stopped, and not Lines, where it started.
  EXPECT_EQ(lines->GetChild("..:..:..", found), 10024u);
  EXPECT_TRUE(zbContains(MessageFor(10024), "No parent for table \"Shop\"")) << MessageFor(10024);
}

TEST_F(ServerTablesTest, AMissingDictionaryIs9992) {
  // A table file with a header and its stream engine, but no "DICT".
  {
    // The file is put together by hand, because srtCreateFiles would also write the dictionary
    // whose absence is tested here. The unique_ptr owns the file object until the end of the
    // block.
    std::unique_ptr<TzbBaseFile> file(TzbBaseFile::Alloc(true, fTemp.Path() + "/Bare.zb1", fEngine->BufferManager()));
    file->fiStreamEngineName = "zb1xDefault";
    file->OpenFile(omReadWrite, smExclusive, false, true);
    TzbServerTransaction& trans = *new TzbServerTransaction(fEngine->BufferManager(), nullptr, false, false, false);
    ASSERT_EQ(file->AddHeader(&trans, {}, {'Z', 'B', '!', '2'}), 0u);
    TzbBlockAccess access(file.get(), nullptr, "Bare", 0);
    TzbDataDictionary dict;
    TzbBaseStreamEngine::CreateEngine(dict, &access, &trans);
    trans.Commit();
    // Taken out of the buffer manager after the commit has written its blocks and before the
    // object is closed and destroyed, as the manager outlives this block. Closing it also lets the
    // table below open the same file.
    fEngine->BufferManager()->RemoveFile(file.get());
    file->CloseFile();
  }
  TzbServerRootTable* table = NewTable("Bare");
  EXPECT_EQ(Open(table), 9992u);
  const std::string message = MessageFor(9992);
  EXPECT_TRUE(zbContains(message, "The data dictionary is missing (")) << message;
  EXPECT_TRUE(zbContains(message, "Bare.zb1")) << message;
  EXPECT_EQ(table->MainFile(), nullptr);
  // Closed again: the file can be opened exclusively.
  const int fd = zbOpenFile(fTemp.Path() + "/Bare.zb1", TzbFileAccess::Read, TzbFileShare::Exclusive, false, false);
  EXPECT_GE(fd, 0);
  zbCloseFd(fd);
}

TEST_F(ServerTablesTest, AFileInUseByAnotherProcessIs10024) {
  TzbDataDictionary dict;
  Describe(dict);
  CreateOnDisk("Busy", dict);
  const std::string name = fTemp.Path() + "/Busy.zb1";
  // Two pipes keep the processes in step: over ready the child reports that it has the file, over
  // done the parent tells it to finish. Without the first, the parent could try the table before
  // the child holds it.
  int ready[2];
  int done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child is a copy of the whole test process, so it leaves through _exit on every path.
  // Returning would run the fixture's teardown and the remaining tests a second time.
  if (child == 0) {
    // The other process: holds the table file open until the parent is done.
    int code = 1;
    try {
      // The descriptor is deliberately not kept: the file stays open until the process ends. A
      // refusal arrives as an exception, which leaves code at 1, and the parent's check of the
      // byte then fails.
      zbOpenFile(name, TzbFileAccess::ReadWrite, TzbFileShare::Exclusive, false, false);
      code = 0;
    } catch (...) {
    }
    char byte = static_cast<char>(code);
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    if (read(done[0], &byte, 1) < 0) _exit(3);
    _exit(code);
  }
  char byte = 1;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 0);
  TzbServerRootTable* table = NewTable("Busy");
  const uint32_t result = Open(table);
  // Fetched right after the failed opening, since the thread holds only its latest text for the
  // code and later work may replace it.
  const std::string message = MessageFor(10024);
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  int status = 0;
  // Waits for the child's end, not just for the message to be sent: the file is let go when that
  // process exits, and the second opening below depends on it. That opening uses the same table
  // object, so a failed attempt must leave it usable.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);

  EXPECT_EQ(result, 10024u);
  EXPECT_EQ(message,
            "ZorbeDB: Table does not exist. Error opening files for root table \"Busy\" [$2728/10024]");
  EXPECT_EQ(table->MainFile(), nullptr);
  // Once the other process is gone the table opens.
  EXPECT_EQ(Open(table), 0u) << MessageFor(0);
}

TEST_F(ServerTablesTest, RecordRevisionsCountEdits) {
  TzbServerDataDict dict;
  Describe(dict);
  TzbServerRootTable* table = NewTable("Revisions");
  // The table has no files in this test. It gets its layout from a dictionary on the stack, which
  // is enough to allocate records and work with their revision.
  table->sbtSetDescriptors(&dict);
  ASSERT_EQ(table->sbtRecRevField, 1);
  TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
  uint8_t* stored = table->sbtAllocRecord();
  uint8_t* edited = table->sbtAllocRecord();
  // A null pointer stores a null field, so the cases below can tell a missing revision from one of
  // 0.
  auto set = [&](uint8_t* aRecord, const int32_t* aRevision) { fields->SetRecordField(1, aRecord, aRevision); };
  auto revisionOf = [&](const uint8_t* aRecord) {
    bool isNull = false;
    int32_t value = -1;
    fields->GetRecordField(1, aRecord, isNull, &value);
    return isNull ? std::string("null") : std::to_string(value);
  };

  fields->InitRecord(stored);
  table->sbtInitRecRev(stored);
  EXPECT_EQ(revisionOf(stored), "0");
  const int32_t five = 5;
  set(stored, &five);
  table->sbtInitRecRev(stored);  // a set revision stays
  EXPECT_EQ(revisionOf(stored), "5");

  struct TCase {
    const int32_t* Stored;
    const int32_t* Edited;
    uint32_t Result;
    std::string After;  // the edited record's revision afterwards
  };
  const int32_t zero = 0, four = 4, max = INT32_MAX;
  // The rule behind the cases: a null revision counts as 0, and the two must be equal. Then the
  // edited record gets the next number, so 5 and 5 give 6, and null and 0 give 1. Otherwise the
  // answer is 10259 and the edited record is left alone, so 5 against 4 keeps 4. After INT32_MAX
  // the number wraps to INT32_MIN and the edit still succeeds.
  const TCase cases[] = {{&five, &five, 0, "6"},       {&five, &four, 10259, "4"},
                         {nullptr, nullptr, 0, "1"},   {nullptr, &zero, 0, "1"},
                         {&zero, nullptr, 0, "1"},     {nullptr, &five, 10259, "5"},
                         {&max, &max, 0, std::to_string(INT32_MIN)}};
  for (const TCase& c : cases) {
    fields->InitRecord(stored);
    fields->InitRecord(edited);
    set(stored, c.Stored);
    set(edited, c.Edited);
    EXPECT_EQ(table->sbtCheckRecRev(stored, edited), c.Result);
    EXPECT_EQ(revisionOf(edited), c.After);
  }
  EXPECT_EQ(MessageFor(10259), "ZorbeDB: Couldn't perform the edit because another user changed the record. "
                               "[$2813/10259]");
  table->sbtFreeRecord(stored);
  table->sbtFreeRecord(edited);
  // Freeing also resets the caller's pointer, which is passed by reference.
  EXPECT_EQ(stored, nullptr);
  // Without a revision field nothing is checked.
  TzbServerDataDict plain;
  table->sbtSetDescriptors(&plain);
  EXPECT_EQ(table->sbtRecRevField, -1);
  EXPECT_EQ(table->sbtCheckRecRev(edited, edited), 0u);
  // The table's own dictionary is put back because dict and plain are locals: they are destroyed
  // when the test body ends, while the table lives on until TearDown frees it.
  table->sbtSetDescriptors(table->Dictionary());
}

TEST_F(ServerTablesTest, APersistentTableStaysOpenAndInactiveAfterItsLastCursor) {
  TzbDataDictionary dict;
  Describe(dict);
  TzbServerRootTable* table = NewTable("Kept");
  ASSERT_EQ(Create(table, dict), 0u) << MessageFor(10004);
  const TDateTime stamp = 46000.25;
  // A fixed clock lets the time at which the table became inactive be compared exactly.
  fEngine->SetClock([stamp] { return stamp; });
  TzbBaseFile* mainFile = table->MainFile();

  auto* cursor = zbCreateServerObject<TTableCursorDouble>(table);
  EXPECT_EQ(table->srtCursorCount, 1);
  EXPECT_FALSE(table->srtInServerEngineInactiveTables);
  TzbAbstractServerObject::FreeObject(cursor);
  EXPECT_EQ(table->srtCursorCount, 0);
  EXPECT_TRUE(table->srtInServerEngineInactiveTables);
  EXPECT_EQ(table->srtInactiveSince, stamp);
  EXPECT_EQ(fEngine->seInactiveTablesHead, table);
  EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 1);
  {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    EXPECT_TRUE(table->srtIsInactive(false, false, 0));
  }

  // A cursor on a nested table makes the root active again, files untouched.
  TzbDataDictionary nested;
  Describe(nested);
  AddNested(nested, "Child");
  TzbServerRootTable* parent = NewTable("Parent");
  ASSERT_EQ(Create(parent, nested), 0u) << MessageFor(10004);
  cursor = zbCreateServerObject<TTableCursorDouble>(table);
  EXPECT_FALSE(table->srtInServerEngineInactiveTables);
  EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 0);
  EXPECT_EQ(table->MainFile(), mainFile);
  {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    EXPECT_FALSE(table->srtIsInactive(false, false, 0));
  }
  auto* childCursor = zbCreateServerObject<TTableCursorDouble>(parent->Childs()[0].get());
  EXPECT_EQ(parent->srtCursorCount, 1);
  // A cursor on a nested table counts in the root's srtCursorCount, which covers the whole tree,
  // but not in the root's sbtCursorCount, which covers its own cursors only. A check of the latter
  // alone would take the table for unused.
  EXPECT_EQ(parent->sbtCursorCount, 0);
  {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    EXPECT_FALSE(parent->srtIsInactive(false, false, 0));
    // Asked to close, the cursor goes and the table may be freed.
    childCursor->ObeyClose = true;
    // The second argument asks the open cursors to close before the answer is given. The double
    // deletes itself during the call, so childCursor dangles from here on and must not be freed.
    EXPECT_TRUE(parent->srtIsInactive(false, true, 0));
  }
  EXPECT_EQ(parent->srtCursorCount, 0);
  // Parent joined the engine's list when its only cursor went. Kept has a cursor again and is off
  // the list, so parent stands there alone.
  EXPECT_EQ(fEngine->seInactiveTablesTail, parent);
  // A table freed with a cursor still on it frees the cursor.
  Free(table);
  EXPECT_EQ(fEngine->seInactiveTablesHead, parent);
  Free(parent);
  EXPECT_EQ(fEngine->seInactiveTablesHead, nullptr);
  EXPECT_EQ(fEngine->seInactiveTablesCount.load(), 0);
}

TEST_F(ServerTablesTest, WhichScopesMayBeFreed) {
  struct TCase {
    TzbTableScope Scope;
    bool Kept;      // answer with aIgnoreKeepInMemory false
    bool Listed;    // goes on the engine's inactive list after its last cursor
  };
  // Without the first argument of srtIsInactive, the global and database temporary tables refuse
  // to be freed even when unused, as their contents would be lost; with it, every scope may go. Of
  // the four only the persistent table is put on the engine's inactive list.
  const TCase cases[] = {{tsPersistent, true, true},
                         {tsTempGlobal, false, false},
                         {tsTempDatabase, false, false},
                         {tsTempUnnamed, true, false}};
  for (const TCase& c : cases) {
    TzbServerRootTable* table = NewTable("", c.Scope);
    auto* cursor = zbCreateServerObject<TTableCursorDouble>(table);
    // Held, so that an unnamed table outlives its last cursor here.
    table->sbtLockIsInactive.fetch_add(1);
    TzbAbstractServerObject::FreeObject(cursor);
    table->sbtLockIsInactive.fetch_sub(1);
    EXPECT_EQ(table->srtInServerEngineInactiveTables, c.Listed) << c.Scope;
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    EXPECT_EQ(table->srtIsInactive(false, false, 0), c.Kept) << c.Scope;
    EXPECT_TRUE(table->srtIsInactive(true, false, 0)) << c.Scope;
    // A holder that is not expected makes it active.
    table->sbtLockIsInactive.fetch_add(1);
    EXPECT_FALSE(table->srtIsInactive(true, false, 0)) << c.Scope;
    // The last argument is the number of holders the caller knows of, itself included. With one
    // holder registered, expecting 0 finds the table active and expecting 1 finds it inactive.
    EXPECT_TRUE(table->srtIsInactive(true, false, 1)) << c.Scope;
    table->sbtLockIsInactive.fetch_sub(1);
    // So do snapshot blocks kept for it.
    std::atomic_ref<int32_t>(table->srtSnapshotBlockCount).store(1);
    EXPECT_FALSE(table->srtIsInactive(true, false, 0)) << c.Scope;
    std::atomic_ref<int32_t>(table->srtSnapshotBlockCount).store(0);
  }
}

// The suites with threads of their own, also run under ThreadSanitizer.
using ServerTablesThreadsTest = ServerTablesTest;

TEST_F(ServerTablesThreadsTest, ATableInTheMiddleOfACommitIsNotInactive) {
  TzbServerRootTable* table = NewTable("Committing");
  std::atomic<bool> locked{false};
  std::atomic<bool> release{false};
  std::thread committer([&] {
    table->srtBeginCommit();
    locked = true;
    while (!release) std::this_thread::yield();
    table->srtEndCommitContent(nullptr);
    table->srtEndCommit();
  });
  while (!locked) std::this_thread::yield();
  {
    TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
    // This must answer at once and not wait for the commit: the committer ends only after release
    // is set below, so a blocking call would hang the test.
    EXPECT_FALSE(table->srtIsInactive(false, false, 0));
  }
  release = true;
  committer.join();
  TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
  EXPECT_TRUE(table->srtIsInactive(false, false, 0));
}

// The cleanup's decision against a session opening a cursor: the opener
// counts itself in under the folder's padlock before it attaches, so a table
// found inactive has no cursor until the folder's padlock is let go.
TEST_F(ServerTablesThreadsTest, IsInactiveRacingACursorOpening) {
  TzbServerRootTable* table = NewTable("Raced");
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> inactiveAnswers{0};
  std::atomic<int> violations{0};
  std::thread cleanup([&] {
    while (!stop) {
      TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
      table->sbtLockIsInactive.fetch_add(1);
      // The cleanup has just counted itself in, hence the 1. If an opener is counted in as well,
      // the total is 2 and the answer is no.
      if (table->srtIsInactive(false, false, 1)) {
        ++inactiveAnswers;
        // Gives the opener a chance to run between the answer and the check, while the folder's
        // padlock is still held. This is the moment at which a cursor could wrongly slip in.
        std::this_thread::yield();
        TzbPadlockHold cursors(table->sbtCursorsPadlock);
        if (table->srtCursorCount != 0 || table->sbtCursorsHead) ++violations;
      }
      table->sbtLockIsInactive.fetch_sub(1);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    {
      TzbTablesPadlockHold hold(fFolder->sfTablesPadlock);
      // Counted in under the padlock, so it falls either before the cleanup's question or after
      // its whole check. The padlock is let go before the cursor is made; the count alone protects
      // the table in between.
      table->sbtLockIsInactive.fetch_add(1);
    }
    auto* cursor = zbCreateServerObject<TTableCursorDouble>(table);
    // Dropped only once the cursor is attached, so there is no gap in which neither the count nor
    // a cursor marks the table as used.
    table->sbtLockIsInactive.fetch_sub(1);
    std::this_thread::yield();
    TzbAbstractServerObject::FreeObject(cursor);
  }
  stop = true;
  cleanup.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(table->srtCursorCount, 0);
  EXPECT_TRUE(table->srtInServerEngineInactiveTables);
}

TEST_F(ServerTablesTest, ExceptionDataDescribesTheTable) {
  TzbServerRootTable* table = NewTable("Described");
  auto* cursor = zbCreateServerObject<TTableCursorDouble>(table);
  TzbIntf<IzbExceptionDataContainer> container = zbCreateExceptionDataContainer("ExceptionData");
  table->AddExceptionData(container.Get(), true);
  std::map<std::string, std::string> values;
  for (int32_t i = 0; i < container->GetCount(); ++i) {
    TzbIntf<IzbExceptionDataValue> value = container->GetValue(i);
    // Values that are not strings are recorded as "-", so for nested data such as Cursors or
    // Folder only the presence and the kind are checked, not the content.
    values[value->GetName()] = value->GetKind() == zbedkString ? value->AsString() : std::string("-");
  }
  const std::map<std::string, std::string> expected = {
      {"FullName", "Described"}, {"OpenCursors", "One"},      {"TableScope", "tsPersistent"},
      {"OpenMode", "omReadWrite"}, {"ShareMode", "smExclusive"}, {"Cursors", "-"},
      {"Locks", "-"},            {"Children", "-"},          {"Folder", "-"},
      {"ForServer", "-"}};
  for (const auto& [name, text] : expected) {
    auto found = values.find(name);
    ASSERT_NE(found, values.end()) << name;
    EXPECT_EQ(found->second, text) << name;
  }
  // The loop above accepts additional names, so this absence needs a check of its own: the table
  // is itself the root and reports none.
  EXPECT_EQ(values.count("Root"), 0u);
  TzbAbstractServerObject::FreeObject(cursor);
}

}  // namespace
