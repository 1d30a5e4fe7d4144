/*
 * Runs the table operations of a server database against a real temporary folder that holds one
 * table, "Orders". Names starting with ## go to a list private to each database, other names to
 * the folder shared by the databases opened on it, and many tests compare how the two behave.
 * Operations that take long hand back a task, which RunOut waits for and frees. Refused calls are
 * checked for what they leave behind as well as for their code: no task, open cursor, extra table
 * or leftover database.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <functional>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "engine/zbsrServerDataDict.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerSession.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTasks.h"
#include "engine/zbsrTableMapper.h"
#include "platform/zbStringList.h"
#include "storage/zbseEncryptionEngineBlowfishRC4.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;

class DatabaseTablesTest : public TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for here before the database is used.
    if (HasFatalFailure()) return;
    fDict.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
    // "Orders" gets its fields from the base fixture; fDict describes the tables that the tests
    // build themselves.
    ASSERT_EQ(BuildTable("Orders", {{"ByA", {"A"}}}), 0u) << LastConvertedText();
  }

  uint32_t BuildWork(bool aOverWrite, TzbServerDatabase* aDb = nullptr, const std::string& aName = "##Work") {
    // tsPersistent is passed even for ## names: the prefix decides, and the table still ends up
    // with the scope tsTempDatabase.
    return (aDb ? aDb : fDb)->TableBuild(aOverWrite, aName, "", &fDict, tsPersistent, false);
  }
  // The root table listed under aName in aDb's table list, nil when none.
  static TzbServerRootTable* Listed(TzbServerDatabase* aDb, const std::string& aName) {
    // The hold covers the search only. The returned pointer is not protected by it and goes stale
    // once the table is deleted, emptied or replaced.
    TzbTableListHold hold(aDb->Tables());
    int index;
    if (!hold.List()->Find(aName, index)) return nullptr;
    return static_cast<TzbServerRootTable*>(hold.List()->Objects(index));
  }
  std::set<std::string> FilesOnDisk() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }
  static std::vector<std::string> List(TzbServerDatabase* aDb) {
    TStringList names;
    EXPECT_EQ(aDb->TableGetList(names), 0u);
    return names.ToVector();
  }
  static std::string Text() { return LastConvertedText(); }

  TzbDataDictionary fDict;
};

TEST_F(DatabaseTablesTest, DatabaseTemporaryTablesBuildReplaceAndStayPrivate) {
  ASSERT_EQ(BuildWork(false), 0u) << Text();
  TzbServerRootTable* first = Listed(fDb, "##Work");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->TableScope(), tsTempDatabase);
  EXPECT_EQ(first->NameInScope(), "##Work");
  // Without the overwrite flag an existing name is refused with 13060, and the listed table stays.
  EXPECT_EQ(BuildWork(false), 13060u);

  // Replaced while nobody uses it.
  ASSERT_EQ(BuildWork(true), 0u) << Text();
  TzbServerRootTable* second = Listed(fDb, "##Work");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->NameInScope(), "##Work");

  // Not while a cursor is open on it: the new table goes, the old one stays.
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "##Work"), 0u) << Text();
  // Taken before the refused build, so that a half-built replacement left in the folder would show
  // as one table too many.
  const size_t tables = fDb->Folder()->sfTables.size();
  EXPECT_EQ(BuildWork(true), 10031u);
  EXPECT_EQ(Listed(fDb, "##Work"), cursor->Table());
  EXPECT_EQ(fDb->Folder()->sfTables.size(), tables);
  FreeCursor(cursor);

  // A second database of the session gets a table of its own.
  TzbServerDatabase* other = nullptr;
  // Same session and same path as fDb, so only the database object tells the two ##Work tables
  // apart.
  ASSERT_EQ(OpenPath(other, fTemp.Path()), 0u);
  ASSERT_EQ(BuildWork(false, other), 0u) << Text();
  EXPECT_NE(Listed(other, "##Work"), Listed(fDb, "##Work"));
  ASSERT_EQ(BuildWork(false, other, "##Mine"), 0u) << Text();
  // "Orders" shows up in both lists because it belongs to the folder, while "##Mine" is seen by
  // its own database only.
  EXPECT_EQ(List(fDb), (std::vector<std::string>{"##Work", "Orders"}));
  EXPECT_EQ(List(other), (std::vector<std::string>{"##Mine", "##Work", "Orders"}));

  // Deleting and emptying work on the list.
  TzbServerTableCursor* mine = nullptr;
  ASSERT_EQ(OpenCursor(mine, "##Mine", omReadWrite, smShared, other), 0u);
  // An open cursor blocks deleting and emptying with 10031, the code that replacing a table in use
  // gives too.
  EXPECT_EQ(other->TableDelete("##Mine", ""), 10031u);
  EXPECT_EQ(other->TableEmpty("##Mine", ""), 10031u);
  FreeCursor(mine);
  // Kept for its address alone. Emptying puts a new root table under the old name, so this one
  // must not be dereferenced afterwards.
  TzbServerRootTable* before = Listed(other, "##Mine");
  ASSERT_EQ(other->TableEmpty("##Mine", ""), 0u) << Text();
  ASSERT_NE(Listed(other, "##Mine"), nullptr);
  EXPECT_NE(Listed(other, "##Mine"), before);
  EXPECT_EQ(Listed(other, "##Mine")->NameInScope(), "##Mine");
  EXPECT_EQ(Listed(other, "##Mine")->TableScope(), tsTempDatabase);
  ASSERT_EQ(other->TableDelete("##Mine", ""), 0u) << Text();
  EXPECT_EQ(Listed(other, "##Mine"), nullptr);
  TzbAbstractServerObject::FreeObject(other);
}

// Logs what its object is told and vetoes one action.
class TLogExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TLogExtender, TzbBaseEngineExtender)

 public:
  TLogExtender(TzbExtendableServerObject* aObject, std::vector<std::string>& aLog, std::string aName)
      : TzbBaseEngineExtender(nullptr, aObject), fLog(aLog), fName(std::move(aName)) {}
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs) override {
    // Other actions are let through unlogged with 0, so the log holds nothing but renames and
    // deletions.
    if (aAction != eaTableRename && aAction != eaTableDelete) return 0;
    fLog.push_back(fName + (aAction == eaTableRename ? " rename " : " delete ") + (aBefore ? "before" : "after"));
    // A non-zero answer before the deletion stops it; the answer after it is 0 whatever Veto says.
    return aAction == eaTableDelete && aBefore ? Veto : 0;
  }
  uint32_t Veto = 0;

 private:
  std::vector<std::string>& fLog;
  std::string fName;
};

TEST_F(DatabaseTablesTest, ExtendersHearOfFolderTablesAndMayVeto) {
  ASSERT_EQ(BuildWork(false), 0u);
  std::vector<std::string> log;
  auto* database = new TLogExtender(fDb, log, "database");
  database->Attach();
  auto* folder = new TLogExtender(fDb->Folder(), log, "folder");
  folder->Attach();
  // The extenders stay silent here: a ## table is renamed in the database's own list, without
  // involving the folder.
  ASSERT_EQ(fDb->TableRename("##Work", "##Renamed", ""), 0u) << Text();
  EXPECT_TRUE(log.empty());
  ASSERT_EQ(fDb->TableRename("Orders", "Sales", ""), 0u) << Text();
  // The calls nest: the database hears first and last, the folder in between, so the database can
  // object before the folder is told.
  EXPECT_EQ(log, (std::vector<std::string>{"database rename before", "folder rename before", "folder rename after",
                                           "database rename after"}));
  log.clear();
  database->Veto = 10245;
  EXPECT_EQ(fDb->TableDelete("Sales", ""), 10245u);
  // The veto ends the operation on the spot. The folder is not asked, no "after" follows, and the
  // table must still exist.
  EXPECT_EQ(log, std::vector<std::string>{"database delete before"});
  bool exists = false;
  ASSERT_EQ(fDb->TableExists("Sales", "", exists, false), 0u);
  EXPECT_TRUE(exists);
}

TEST_F(DatabaseTablesTest, TableExistsAnswersWithoutFailing) {
  ASSERT_EQ(BuildWork(false), 0u);
  struct TCase {
    std::string Name;
    uint32_t Result;
    bool Exists;
  };
  const TCase cases[] = {
      {"", 0, false},         {"Orders", 0, true},  {"orders", 0, true}, {"Missing", 0, false},
      {"##Work", 0, true},    {"##Other", 0, false}, {"Orders:Nested", 0, false},
      {"Missing:Nested", 0, false},
  };
  for (const TCase& c : cases) {
    // Preset to the opposite of the expected answer, so a call that forgot to write it would fail
    // the case.
    bool exists = !c.Exists;
    // A missing table is an answer and not an error: the result is 0 with false. The same goes for
    // an empty name and for a child path, whether or not its parent exists.
    EXPECT_EQ(fDb->TableExists(c.Name, "", exists, false), c.Result) << c.Name << ": " << Text();
    EXPECT_EQ(exists, c.Exists) << c.Name;
  }
  // Looking at a child path leaves no table open for good.
  EXPECT_TRUE(fDb->Folder()->sfTables.count("Orders") == 0 ||
              fDb->Folder()->sfTables.at("Orders")->srtInServerEngineInactiveTables);
}

TEST_F(DatabaseTablesTest, RenamingKeepsToItsScope) {
  ASSERT_EQ(BuildWork(false), 0u);
  TzbServerRootTable* work = Listed(fDb, "##Work");
  const std::set<std::string> files = FilesOnDisk();
  const int32_t folderGeneration = fDb->Folder()->StructureGeneration();
  // The target name is taken by the folder's table, and the answer is the same 13060 as for
  // building over an existing name.
  EXPECT_EQ(fDb->TableRename("##Work", "Orders", ""), 13060u);
  ASSERT_EQ(fDb->TableRename("##Work", "##Renamed", ""), 0u) << Text();
  EXPECT_EQ(Listed(fDb, "##Work"), nullptr);
  // The very same root table is found under the new name, so objects that point to it stay valid.
  EXPECT_EQ(Listed(fDb, "##Renamed"), work);
  EXPECT_EQ(work->NameInScope(), "##Renamed");
  EXPECT_EQ(work->Dictionary()->BaseName(), "##Renamed");
  // No file is touched and the folder's generation stays put, because the rename is a matter of
  // the database's list alone.
  EXPECT_EQ(FilesOnDisk(), files);
  EXPECT_EQ(fDb->Folder()->StructureGeneration(), folderGeneration);

  // A table of the folder moves its files and its name stream follows.
  ASSERT_EQ(fDb->TableRename("Orders", "Sales", ""), 0u) << Text();
  bool exists = false;
  ASSERT_EQ(fDb->TableExists("Sales", "", exists, false), 0u);
  EXPECT_TRUE(exists);
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Sales"), 0u) << Text();
  TzbMemoryStream stream;
  // The table also stores its name inside its own file. Renaming has to rewrite that stream, or
  // the file would still say "Orders".
  ASSERT_EQ(cursor->sbcTableStreamRead("$TableName", &stream, true), 0u) << Text();
  stream.SetPosition(0);
  TzbReader reader(stream);
  EXPECT_EQ(reader.ReadString(), "Sales");
  FreeCursor(cursor);
}

TEST_F(DatabaseTablesTest, RefusalsOfTheTableOperations) {
  TzbServerDatabase* readOnly = nullptr;
  ASSERT_EQ(OpenPath(readOnly, fTemp.Path(), omReadOnly), 0u);
  TzbServerSession* otherSession = nullptr;
  ASSERT_EQ(OpenSession(otherSession, "bob"), 0u);
  TzbServerDatabase* foreign = nullptr;
  TTempFolder backupFolder("zbsrBackup");
  // Opened in bob's session, which is what the backup is refused for with 10760; the folder itself
  // would be a proper target.
  ASSERT_EQ(OpenPath(foreign, backupFolder.Path(), omReadWrite, smShared, otherSession), 0u);
  TzbServerDatabase* sameFolder = nullptr;
  // A different database object on the folder of fDb: the backup compares folders and not objects,
  // and answers 15489.
  ASSERT_EQ(OpenPath(sameFolder, fTemp.Path()), 0u);
  TzbServerDatabase* readOnlyTarget = nullptr;
  ASSERT_EQ(OpenPath(readOnlyTarget, backupFolder.Path(), omReadOnly), 0u);

  TzbAbstractTaskInfo* task = nullptr;
  // Text is a fragment expected in the converted error text; an empty one means that only the code
  // is checked.
  struct TCase {
    const char* What;
    std::function<uint32_t()> Call;
    uint32_t Expected;
    const char* Text;
  };
  const TCase cases[] = {
      {"build read-only", [&] { return readOnly->TableBuild(false, "New", "", &fDict, tsPersistent, false); }, 10501,
       ""},
      {"delete read-only", [&] { return readOnly->TableDelete("Orders", ""); }, 10501, ""},
      {"empty read-only", [&] { return readOnly->TableEmpty("Orders", ""); }, 10501, ""},
      {"rename read-only", [&] { return readOnly->TableRename("Orders", "New", ""); }, 10501, ""},
      {"backup other session", [&] { return fDb->TableBackup("Orders", "", foreign, task); }, 10760, ""},
      {"backup same folder", [&] { return fDb->TableBackup("Orders", "", sameFolder, task); }, 15489, ""},
      {"backup read-only", [&] { return fDb->TableBackup("Orders", "", readOnlyTarget, task); }, 10501, ""},
      {"backup no database", [&] { return fDb->TableBackup("Orders", "", nullptr, task); }, 9986, ""},
      {"rebuild -1", [&] { return fDb->TableRebuildIndex("Orders", "", "", -1, task); }, 9997, ""},
      {"rebuild 2", [&] { return fDb->TableRebuildIndex("Orders", "", "", 2, task); }, 9997, ""},
      {"rebuild unknown", [&] { return fDb->TableRebuildIndex("Orders", "", "NoSuch", 0, task); }, 9997, ""},
      {"verify plain",
       [&] { return fDb->TableVerifyChecksum("Orders", "", false, false, task); }, 12289,
       "Table Orders is not using an encryption engine that supports file checksums."},
      {"recover child path", [&] { return fDb->sdTableRecover("Orders:X", "", task); }, 9986, ""},
      {"recover read-only", [&] { return readOnly->TableRecover("Orders", "", task); }, 10501, ""},
      {"recover missing", [&] { return fDb->TableRecover("Missing", "", task); }, 10024, ""},
      {"pack read-only", [&] { return readOnly->TablePack("Orders", "", task); }, 10501, ""},
      {"add index without descriptor", [&] { return fDb->TableAddIndex("Orders", "", nullptr, false); }, 9986, ""},
      {"exists bad name", [&] {
         bool exists;
         return fDb->TableExists("a/b", "", exists, false);
       }, 10039, ""},
  };
  for (const TCase& c : cases) {
    // The calls share this variable by reference, so it is cleared for each case; a task left from
    // an earlier one would spoil the check below.
    task = nullptr;
    EXPECT_EQ(c.Call(), c.Expected) << c.What << ": " << Text();
    if (*c.Text) {
      EXPECT_NE(Text().find(c.Text), std::string::npos) << c.What << ": " << Text();
    }
    EXPECT_EQ(task, nullptr) << c.What;
  }
  // Nothing of the failed set-ups stays behind.
  EXPECT_EQ(fDb->CursorCount(), 0);
  EXPECT_EQ(TzbServerTaskThread::LiveCount(), 0);
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
}

TEST_F(DatabaseTablesTest, RestructureWhileSnapshotBlocksAreHeldIsRefused) {
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Orders", omReadOnly), 0u);
  TzbServerRootTable* root = cursor->Table()->Root();
  FreeCursor(cursor);
  // A snapshot transaction keeps an image of one of its blocks.
  std::atomic_ref<int32_t>(root->srtSnapshotBlockCount).fetch_add(1);
  // Starts null, and a refused restructure must leave it that way, as there is no task for the
  // caller to free.
  TzbAbstractTaskInfo* task = nullptr;
  TzbDataDictionary dictionary;
  dictionary.Assign(root->Dictionary());
  // With the count at zero the same arguments give 9986 for the missing mapping. Getting 10031
  // shows that the held blocks are checked before that.
  EXPECT_EQ(fDb->TableRestructure("Orders", "", &dictionary, nullptr, false, task), 10031u);
  // The count was raised by hand, so it is taken back before the table is closed.
  std::atomic_ref<int32_t>(root->srtSnapshotBlockCount).fetch_sub(1);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
}

TEST_F(DatabaseTablesTest, AFailedCopySetUpDeletesItsNewTable) {
  // The set-up gets as far as the new table before the missing mapping
  // refuses it: the table must go again.
  TzbAbstractTaskInfo* task = nullptr;
  TzbDataDictionary dictionary;
  ASSERT_EQ(fDb->TableGetDictionary("Orders", "", &dictionary), 0u);
  EXPECT_EQ(fDb->TableRestructure("Orders", "", &dictionary, nullptr, false, task), 9986u);
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
  EXPECT_EQ(TzbServerTaskThread::LiveCount(), 0);
  // Only fDb is left: a database opened for the set-up must be closed again when it fails.
  EXPECT_EQ(fEngine->DatabaseCount(), 1);
}

// Waits for aTask's end and frees it; its status.
TzbTaskStatus RunOut(TzbAbstractTaskInfo* aTask) {
  TzbTaskStatus status;
  auto* task = static_cast<TzbServerTaskInfo*>(aTask);
  bool completed = false;
  // 12000 rounds of 10 ms give the task at least two minutes before the test reports that it did
  // not end.
  for (int i = 0; i < 12000; ++i) {
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    // A task can report completion while its thread is still finishing, so both conditions must
    // hold before the task is freed.
    if (completed && !task->Executing()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(completed) << "the task did not end";
  TzbAbstractServerObject::FreeObject(task);
  return status;
}

TEST_F(DatabaseTablesTest, StartedTasksRunAndTakeTheirPrivateDatabaseAlong) {
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Orders"), 0u);
  // The second values are out of order on purpose for an index on A: rebuilding ByA has to sort 3,
  // 1, 2.
  Fill(cursor->Table(), {{"a", 3}, {"b", 1}, {"c", 2}});
  FreeCursor(cursor);

  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(fDb->TableRebuildIndex("Orders", "", "ByA", 0, task), 0u) << Text();
  ASSERT_NE(task, nullptr);
  TzbTaskStatus status = RunOut(task);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  // One for each of the three rows filled in above.
  EXPECT_EQ(status.tsRecsWritten, 3u);
  // The database opened for the task has to go with it, which leaves fDb alone.
  EXPECT_EQ(fEngine->DatabaseCount(), 1);

  zbSetEncryptionKeys(std::string(64, 'u'), std::string(64, 's'));
  // The keys are global, and a failing ASSERT returns from the test at once. Clearing them in a
  // destructor covers each way out, so later tests do not inherit them.
  struct TCleanup {
    ~TCleanup() { zbClearEncryptionKeys(); }
  } cleanup;
  ASSERT_EQ(fDb->TableBuild(false, "Secret", "open sesame", &fDict, tsPersistent, false), 0u) << Text();
  ASSERT_EQ(fDb->TableVerifyChecksum("Secret", "open sesame", false, false, task), 0u) << Text();
  ASSERT_NE(task, nullptr);
  status = RunOut(task);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(fEngine->DatabaseCount(), 1);
  EXPECT_EQ(fDb->CursorCount(), 0);
}

TEST_F(DatabaseTablesTest, IndexAutoIncAndPasswordOperations) {
  // Starts at 99 so that the expected 0 can only come from the call.
  uint32_t value = 99;
  ASSERT_EQ(fDb->TableAutoIncGet("Orders", "", value), 0u) << Text();
  EXPECT_EQ(value, 0u);
  // The leading blank is not trimmed: " ByA" counts as an unknown index and gives 10022, and ByA
  // is still there for the next call.
  EXPECT_EQ(fDb->TableDropIndex("Orders", "", " ByA", 0), 10022u);
  ASSERT_EQ(fDb->TableDropIndex("Orders", "", "ByA", 0), 0u) << Text();
  TzbDataDictionary dictionary;
  ASSERT_EQ(fDb->TableGetDictionary("Orders", "", &dictionary), 0u);
  // The sequential access index stays.
  EXPECT_EQ(dictionary.IndicesDescriptor()->IndexCount(), 1);
  // -1 means that no index has this name, so the one counted above is not ByA.
  EXPECT_EQ(dictionary.GetIndexFromName("ByA"), -1);
}

}  // namespace
