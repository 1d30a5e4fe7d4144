/*
 * Runs pack, restructure and backup tasks against a server database and checks the final status,
 * the folder's table list, the stored rows and often the bytes of the files on disk. The fixture
 * builds an "Orders" table, a test starts a task through the database, and RunOut polls it to its
 * end before the results are compared. A mapper engine registered here can hold the copy or add a
 * record to its target, while two hook pointers let a test step into a backup's set-up or a
 * restructure's swap. The gate, the meeting and the swap pin are globals because engine and hooks
 * get no parameter from the test, so a test prepares them before it starts the task.
 */
#include "engine/zbsrServerTaskRestructure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrMapperEngines.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "engine/zbsrServerTransaction.h"
#include "engine/zbsrTableMapper.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "storage/zbsrRecordEngineBase.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

namespace {

using namespace zbCursorTest;

// SetUp and ExpectedRows both count up to this, and the task's counters and the key count of the
// unique index are compared with it.
constexpr int kRows = 120;

// A record mapper that maps by name like the plain one, and lets a test
// hold the copy at its first record and add a stray record before the
// commit.
struct TGate {
  // MapRecord reads Closed and sets Reached under this lock, on the copy's side, while the test
  // closes and opens the gate from its own thread.
  std::mutex Lock;
  std::condition_variable Changed;
  // While true, MapRecord waits. It has to be set before the task starts, or the copy may already
  // be past its first record.
  bool Closed = false;
  // Stays true once the first record has arrived, so a test that begins to wait late still sees
  // it. TearDown clears it.
  bool Reached = false;
  bool StrayRecord = false;
};
// One object for the process: the engine's constructor takes just a descriptor and two cursors, so
// a test cannot hand it a gate of its own.
TGate gGate;

// Adds no data or behaviour. Its own class identity is what StartGated names to get the gated
// engine in place of the plain one.
class TGateRecordMapperDescriptor : public TzbRecordMapperDescriptor {
  ZB_CLASS(TGateRecordMapperDescriptor, TzbRecordMapperDescriptor)
};

// Leaves the mapping itself to the base class and adds only the waiting and the extra record
// around it, so a gated copy converts fields as a plain one does.
class TGateRecordMapperEngine : public TzbRecordMapperEngine {
  ZB_CLASS(TGateRecordMapperEngine, TzbRecordMapperEngine)

 public:
  TGateRecordMapperEngine(const TzbBaseRecordMapperDescriptor* aDescriptor, TzbAbstractCursor* aSourceCursor,
                          TzbAbstractCursor* aTargetCursor)
      : TzbRecordMapperEngine(aDescriptor, aSourceCursor, aTargetCursor),
        fTarget(static_cast<TzbServerTableCursor*>(aTargetCursor)) {}
  // Arrival is reported before the wait, so a test that sees Reached on a closed gate knows that
  // no record has been mapped yet. A gate left closed delays a record by up to 30 seconds instead
  // of blocking it for good.
  uint32_t MapRecord(const uint8_t* aSource, uint8_t* aTarget) override {
    std::unique_lock hold(gGate.Lock);
    gGate.Reached = true;
    gGate.Changed.notify_all();
    // With an open gate the predicate holds at once and the call returns without sleeping. While
    // it does sleep the lock is released, which lets the test change Closed.
    gGate.Changed.wait_for(hold, std::chrono::seconds(30), [] { return !gGate.Closed; });
    // The gate's lock is not held during the real mapping, so the test can take it while the copy
    // works.
    hold.unlock();
    return TzbRecordMapperEngine::MapRecord(aSource, aTarget);
  }
  // The extra record goes in under the copy's own transaction and past the task's copying, so the
  // target holds more records than the task has counted.
  void BeforeCommit() override {
    TzbRecordMapperEngine::BeforeCommit();
    if (!gGate.StrayRecord) return;
    TzbServerBaseTable* table = fTarget->Table();
    std::vector<uint8_t> record(static_cast<size_t>(table->FieldsDescriptor()->RecordLength()), 0);
    table->FieldsDescriptor()->InitRecord(record.data());
    int64_t refNr = 0;
    table->RecordEngine()->AddRecord(fTarget->ActiveTrans(), refNr, record.data());
  }

 private:
  // The constructor's target cursor under its concrete type, which gives BeforeCommit the table
  // and the active transaction. This class does not free it.
  TzbServerTableCursor* fTarget;
};

// The constructors of these two objects run during static initialisation, so both classes are
// registered before the first test asks for a gated mapper.
const TzbRegistration<TGateRecordMapperDescriptor> sGateDescriptor;
const TzbRegistration<TGateRecordMapperEngine> sGateEngine;

// Logs the table builds, renames and deletes its object is asked for, with
// the names, before they happen.
class TTableNamesExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TTableNamesExtender, TzbBaseEngineExtender)

 public:
  // The log is kept by reference and must outlive every notification. The test that attaches the
  // extender frees its database before its log goes out of scope.
  TTableNamesExtender(TzbExtendableServerObject* aObject, std::vector<std::string>& aLog)
      : TzbBaseEngineExtender(nullptr, aObject), fLog(aLog) {}
  // Where the name stands depends on the action: a build has it in the second argument, a delete
  // in the first, and a rename has the old name and then the new one. Renaming _PACK to Orders is
  // thus logged as "rename _PACK Orders". The call after an action is skipped, so an action is
  // logged once.
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs aArgs) override {
    if (!aBefore) return 0;
    const TzbActionArg* a = aArgs.begin();
    if (aAction == eaTableBuild) fLog.push_back("build " + a[1].S);
    if (aAction == eaTableRename) fLog.push_back("rename " + a[0].S + " " + a[1].S);
    if (aAction == eaTableDelete) fLog.push_back("delete " + a[0].S);
    return 0;
  }

 private:
  std::vector<std::string>& fLog;
};

class RestructureTaskTest : public TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // set-up would go on without the server and database it needs.
    if (HasFatalFailure()) return;
    // idNone makes ByA unique, which fits A with its values 0 to 119. ByB needs idAll, because B
    // holds just 0 to 4 over and over.
    ASSERT_EQ(BuildTable("Orders", {{"ByA", {"A"}, idNone}, {"ByB", {"B"}, idAll}}), 0u) << LastConvertedText();
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, "Orders"), 0u);
    std::vector<TRow> rows;
    // B repeats: a unique index on it cannot be built.
    for (int i = 0; i < kRows; ++i) rows.push_back({"r" + std::to_string(i), i, i % 5});
    Fill(cursor->Table(), rows);
    TzbMemoryStream notes;
    notes.Write("kept", 4);
    // Writing left the position behind the four bytes, so it goes back to the start before the
    // stream is handed on to be read.
    notes.SetPosition(0);
    ASSERT_EQ(cursor->sbcTableStreamWrite("Notes", &notes, true), 0u) << LastConvertedText();
    FreeCursor(cursor);
  }

  void TearDown() override {
    {
      // The gate outlives the fixture object, so a flag left set would hold or spoil the copy of
      // the next gated test.
      std::lock_guard hold(gGate.Lock);
      gGate.Closed = false;
      gGate.Reached = false;
      gGate.StrayRecord = false;
    }
    TTableCursorTest::TearDown();
  }

  // Waits for aTask's end and frees it; its status.
  static TzbTaskStatus RunOut(TzbAbstractTaskInfo* aTask) {
    TzbTaskStatus status;
    // A start that was refused leaves the task null. The caller then gets a default status, and
    // the failed start has been reported where it happened.
    if (!aTask) return status;
    auto* task = static_cast<TzbServerTaskInfo*>(aTask);
    bool completed = false;
    // 12000 polls 10 ms apart give a task about two minutes to end.
    for (int i = 0; i < 12000; ++i) {
      EXPECT_EQ(task->GetStatus(completed, status), 0u);
      // Completion in the status is not enough: the task must also have stopped executing, because
      // it is freed right after the loop.
      if (completed && !task->Executing()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(completed && !task->Executing()) << "the task did not end";
    // The task belongs to RunOut from the call on, so a caller must not touch the pointer
    // afterwards.
    TzbAbstractServerObject::FreeObject(task);
    return status;
  }

  // The fields S, A and B of the fixture's tables, S as asked.
  static void Describe(TzbBaseTableDescriptor& aTable, TzbFieldType aSType = zbtNullString, int32_t aSUnits = 8) {
    // The order of these calls matters: S becomes field 0, and the tests read the width of field 0
    // to see which structure is stored.
    aTable.FieldsDescriptor()->AddField("S", "", aSType, aSUnits, 0, false);
    aTable.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    aTable.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
  }
  static void AddIndex(TzbDataDictionary& aDict, const std::string& aName, const std::string& aField,
                       TzbIndexDups aDups) {
    // The cast holds because the same call asks for TzbCompKeyDescriptor as the key class. The key
    // consists of the one field added below.
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        aDict.EnsureIndicesDescriptor()
            ->AddIndex(aName, 0, aDups, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add(aField);
  }
  void DictionaryOf(const std::string& aName, TzbDataDictionary& aDictionary, TzbServerDatabase* aDb = nullptr) {
    EXPECT_EQ((aDb ? aDb : fDb)->TableGetDictionary(aName, "", &aDictionary), 0u) << LastConvertedText();
  }
  // Restructures aName into aNew, mapping by name; the final status.
  TzbTaskStatus Restructure(TzbDataDictionary& aNew, const std::string& aName = "Orders") {
    // Mapping by name needs both sides, so the present structure is read from the server first and
    // each table and field of aNew is matched against it.
    TzbDataDictionary old;
    DictionaryOf(aName, old);
    TzbTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(old, aNew, dlaFail);
    TzbAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(fDb->TableRestructure(aName, "", &aNew, &mapper, false, task), 0u) << LastConvertedText();
    return RunOut(task);
  }
  std::vector<TRow> RowsOf(const std::string& aName, TzbServerDatabase* aDb = nullptr) {
    TzbServerTableCursor* cursor = nullptr;
    EXPECT_EQ(OpenCursor(cursor, aName, omReadOnly, smShared, aDb), 0u) << aName << ": " << LastConvertedText();
    // The failed open is already recorded. An empty result lets the caller's comparison fail too,
    // instead of using a null cursor.
    if (!cursor) return {};
    // Callers mostly compare the result as a vector, so a copy has to keep the order of the
    // records as well as their values.
    std::vector<TRow> rows = StoredRows(cursor->Table());
    FreeCursor(cursor);
    return rows;
  }
  static std::vector<std::string> List(TzbServerDatabase* aDb) {
    TStringList names;
    EXPECT_EQ(aDb->TableGetList(names), 0u);
    return names.ToVector();
  }
  // The bytes of every file of the folder, by name.
  std::map<std::string, std::string> FilesOnDisk() {
    // Tables nobody uses are closed before their files are read, so that the files of two calls
    // are compared in the same settled state. A table still open elsewhere is not covered by this.
    EXPECT_EQ(fDb->Folder()->sfCloseInactiveTables(), 0u);
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(fTemp.Path())) {
      // Binary mode keeps the bytes as stored. Text mode would change line ends on Windows and
      // make the comparison unreliable.
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
  }
  static std::set<std::string> Names(const std::map<std::string, std::string>& aFiles) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : aFiles) names.insert(name);
    return names;
  }
  std::vector<TRow> ExpectedRows() const {
    std::vector<TRow> rows;
    // Has to produce the same rows in the same order as SetUp: row 7, for example, is "r7", 7, 2.
    for (int i = 0; i < kRows; ++i) rows.push_back({"r" + std::to_string(i), i, i % 5});
    return rows;
  }
};

TEST_F(RestructureTaskTest, PackCopiesEveryRecordStreamAndIndexAndLeavesNoOtherTable) {
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(fDb->TablePack("Orders", "", task), 0u) << LastConvertedText();
  const TzbTaskStatus status = RunOut(task);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsTotalRecs, static_cast<uint32_t>(kRows));
  EXPECT_EQ(status.tsRecsRead, static_cast<uint32_t>(kRows));
  EXPECT_EQ(status.tsRecsWritten, static_cast<uint32_t>(kRows));
  EXPECT_EQ(status.tsPercentDone, 100);
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
  // The table list could hide a file that was left behind, so the file names are searched for
  // traces of a backup or work table as well.
  for (const std::string& name : Names(FilesOnDisk())) {
    EXPECT_EQ(name.find("_Backup"), std::string::npos) << name;
    EXPECT_EQ(name.find("_PACK"), std::string::npos) << name;
  }
  EXPECT_EQ(RowsOf("Orders"), ExpectedRows());

  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Orders", omReadOnly), 0u);
  // The indices were filled: the unique one finds a record by its key.
  ASSERT_EQ(cursor->sbcSwitchToIndex("ByA", -1, false), 0u);
  uint32_t count = 0;
  // With ByA as the current index this counts keys, so 120 shows that the index received an entry
  // for every row and not just that the records were copied.
  ASSERT_EQ(cursor->sbcGetRecordCount(rcoTotalKeyCount, count, false), 0u);
  EXPECT_EQ(count, static_cast<uint32_t>(kRows));
  TzbMemoryStream notes;
  EXPECT_EQ(cursor->sbcTableStreamRead("Notes", &notes, true), 0u) << LastConvertedText();
  EXPECT_EQ(notes.Size(), 4);
  // The table's own name stream is the old name's.
  TzbMemoryStream name;
  // The new table is built under a work name, which this stream would still show if taking over
  // the old name did not bring it up to date.
  ASSERT_EQ(cursor->sbcTableStreamRead("$TableName", &name, true), 0u);
  // The reader takes the string from the stream's current position, so the stream is rewound
  // first.
  name.SetPosition(0);
  TzbReader reader(name);
  EXPECT_EQ(reader.ReadString(), "Orders");
  FreeCursor(cursor);
}

// Checks that the mapping, the counters and the stored structure reach into a nested table, with
// different row counts for the two tables so that they cannot be mixed up.
TEST_F(RestructureTaskTest, ANestedTableIsASecondNodeAndItsRecordsCount) {
  TzbDataDictionary dict;
  Describe(dict, zbtNullString, 40);
  TzbNestedTableDescriptor* lines = dict.TablesDescriptor()->AddTable("Lines");
  lines->AddRecordDescriptor();
  Describe(*lines, zbtNullString, 40);
  ASSERT_EQ(fDb->TableBuild(false, "Tree", "", &dict, tsPersistent, false), 0u) << LastConvertedText();
  TzbServerTableCursor* root = nullptr;
  ASSERT_EQ(OpenCursor(root, "Tree"), 0u) << LastConvertedText();
  TzbServerTableCursor* nested = nullptr;
  // A nested table is opened by its parent's name, a colon and its own name.
  ASSERT_EQ(OpenCursor(nested, "Tree:Lines"), 0u) << LastConvertedText();
  std::vector<TRow> rows;
  for (int i = 0; i < 30; ++i) rows.push_back({"line" + std::to_string(i), i, 1});
  Fill(nested->Table(), rows);
  Fill(root->Table(), {{"order", 1, 2}, {"other", 3, 4}});
  FreeCursor(nested);
  FreeCursor(root);

  // The new structure widens the nested table's text.
  TzbDataDictionary wider;
  Describe(wider, zbtNullString, 40);
  TzbNestedTableDescriptor* widerLines = wider.TablesDescriptor()->AddTable("Lines");
  widerLines->AddRecordDescriptor();
  Describe(*widerLines, zbtNullString, 80);
  const TzbTaskStatus status = Restructure(wider, "Tree");
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  // 30 nested rows and 2 rows of the main table: the task adds up the counts of both nodes.
  EXPECT_EQ(status.tsTotalRecs, 32u);
  EXPECT_EQ(status.tsRecsRead, 32u);
  EXPECT_EQ(RowsOf("Tree").size(), 2u);
  EXPECT_EQ(RowsOf("Tree:Lines"), rows);
  TzbDataDictionary stored;
  DictionaryOf("Tree", stored);
  EXPECT_EQ(stored.TablesDescriptor()->GetTableDescriptorFromName("Lines")->FieldsDescriptor()->FieldDescriptor(0)
                ->Units(),
            80);
  EXPECT_EQ(List(fDb), (std::vector<std::string>{"Orders", "Tree"}));
}

// A copy that fails leaves the old table byte for byte and no new table.
TEST_F(RestructureTaskTest, AFailedCopyLeavesTheOldTableUntouched) {
  // Taken once, before the first case. The second case is compared with the same bytes, so it
  // would also show anything the first one left behind.
  const std::map<std::string, std::string> before = FilesOnDisk();
  struct TCase {
    const char* What;
    TzbFieldType SType;
    const char* UniqueOn;  // a unique index on this field; empty: none
    uint32_t Expected;
  };
  // The first case fails while a value is mapped, the second while a key is added: B runs 0, 1, 2,
  // 3, 4 and starts again, so the row with A = 5 brings the value 0 a second time.
  const TCase cases[] = {
      // "r0" is no number.
      {"conversion", zbtInt32, "", 10002},
      {"unique index violated", zbtNullString, "B", 9729},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TzbDataDictionary changed;
    Describe(changed, c.SType);
    AddIndex(changed, "ByA", "A", idNone);
    if (*c.UniqueOn) AddIndex(changed, "Unique", c.UniqueOn, idNone);
    const TzbTaskStatus status = Restructure(changed);
    EXPECT_EQ(status.tsErrorCode, c.Expected) << status.tsErrorMessage;
    // A task that ends in an error still has to report itself finished, or a client that polls it
    // would wait on.
    EXPECT_TRUE(status.tsFinished);
    EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
    EXPECT_EQ(FilesOnDisk(), before);
  }
}

TEST_F(RestructureTaskTest, ARestructureKeepsAReferencePasswordTheClientSentEmpty) {
  // Both dictionaries get one reference to the same table and differ in the width of S and in the
  // reference's password. The test builds no table Items itself.
  auto describe = [](TzbDataDictionary& aDict, int32_t aSUnits, const std::string& aPassword) {
    Describe(aDict, zbtNullString, aSUnits);
    TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&aDict)->AddReference();
    auto* target = static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor());
    target->SetTableName("Items");
    target->SetPassword(aPassword);
  };
  TzbDataDictionary dict;
  describe(dict, 8, "ItemsPassword");
  ASSERT_EQ(fDb->TableBuild(false, "Linked", "", &dict, tsPersistent, false), 0u) << LastConvertedText();

  // What a client sends back: its reference passwords came to it empty.
  TzbDataDictionary incoming;
  describe(incoming, 30, "");
  const TzbTaskStatus status = Restructure(incoming, "Linked");
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  TzbDataDictionary stored;
  DictionaryOf("Linked", stored);
  // The new width proves that the incoming structure was really stored. Without this check the
  // password below could be right simply because nothing had been changed.
  EXPECT_EQ(stored.FieldsDescriptor()->FieldDescriptor(0)->Units(), 30);
  auto* kept = static_cast<TzbTableTargetCursorDescriptor*>(
      zbFindRefIntegrityDescriptor(&stored)->Reference(0)->TargetCursor());
  EXPECT_EQ(kept->Password(), "ItemsPassword");
}

TEST_F(RestructureTaskTest, ABackupKeepsItsCopyAndRenamesNothing) {
  TTempFolder backupFolder("zbsrBackup");
  TzbServerDatabase* target = nullptr;
  ASSERT_EQ(OpenPath(target, backupFolder.Path()), 0u);
  // The source folder alone: a backup just reads there, so the same names and bytes have to be
  // found afterwards.
  const std::map<std::string, std::string> before = FilesOnDisk();
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(fDb->TableBackup("Orders", "", target, task), 0u) << LastConvertedText();
  const TzbTaskStatus status = RunOut(task);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  EXPECT_EQ(status.tsRecsWritten, static_cast<uint32_t>(kRows));
  EXPECT_EQ(List(target), std::vector<std::string>{"Orders"});
  EXPECT_EQ(RowsOf("Orders", target), ExpectedRows());
  // The copy has the fields only.
  TzbDataDictionary copied;
  DictionaryOf("Orders", copied, target);
  // The source has ByA and ByB, yet the copy has no indices descriptor at all, which is why the
  // rows are compared without going through an index.
  EXPECT_EQ(copied.IndicesDescriptor(), nullptr);
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
  EXPECT_EQ(FilesOnDisk(), before);
  // The test opened this database itself and frees it while backupFolder, which leaves scope
  // later, still exists.
  TzbAbstractServerObject::FreeObject(target);
}

TEST_F(RestructureTaskTest, InAMemoryFolderTheNewTableTakesTheOldName) {
  TzbServerDatabase* memory = nullptr;
  ASSERT_EQ(OpenPath(memory, "#restructure"), 0u);
  TzbDataDictionary dict;
  DictionaryOf("Orders", dict);
  // The memory folder starts without tables, so Orders is built there from the structure of the
  // one on disk and filled with the same rows.
  ASSERT_EQ(memory->TableBuild(false, "Orders", "", &dict, tsPersistent, false), 0u) << LastConvertedText();
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Orders", omReadWrite, smShared, memory), 0u);
  Fill(cursor->Table(), ExpectedRows());
  FreeCursor(cursor);
  // Every name the pack asks the folder for: a backup name made and
  // deleted again would show here.
  std::vector<std::string> log;
  (new TTableNamesExtender(memory->Folder(), log))->Attach();
  TzbAbstractTaskInfo* task = nullptr;
  ASSERT_EQ(memory->TablePack("Orders", "", task), 0u) << LastConvertedText();
  const TzbTaskStatus status = RunOut(task);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  // The old table has to be deleted before the work table can take its name, as the two cannot
  // share it. The log is compared whole, so an extra step or another order fails too.
  EXPECT_EQ(log, (std::vector<std::string>{"build _PACK", "delete Orders", "rename _PACK Orders"}));
  EXPECT_EQ(List(memory), std::vector<std::string>{"Orders"});
  EXPECT_EQ(RowsOf("Orders", memory), ExpectedRows());
  TzbAbstractServerObject::FreeObject(memory);
}

TEST_F(RestructureTaskTest, ASetUpThatCannotMapItsTablesDeletesTheNewTable) {
  TzbDataDictionary dict;
  DictionaryOf("Orders", dict);
  TzbAbstractTaskInfo* task = nullptr;
  // A nested table the table does not have.
  TzbTableMapperDescriptor mapper;
  // Mapping the structure onto itself would succeed, so the refusal can only come from the table
  // added next.
  mapper.MapAllTablesAndFieldsByName(dict, dict, dlaFail);
  mapper.AddTable("NoSuch");
  EXPECT_NE(fDb->TableRestructure("Orders", "", &dict, &mapper, false, task), 0u);
  // The set-up fails before a task is handed out, so there is nothing to wait for or to free.
  EXPECT_EQ(task, nullptr);
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
  // No task thread and no database opened for the copy may outlive the refused set-up. The one
  // database still counted is fDb.
  EXPECT_EQ(TzbServerTaskThread::LiveCount(), 0);
  EXPECT_EQ(fEngine->DatabaseCount(), 1);
}

// A copy through the gate mapper of "Orders" onto its own structure.
class GatedRestructureTaskTest : public RestructureTaskTest {
 protected:
  // Returns a task that may still be running, which the caller must pass to RunOut. The dictionary
  // and the mapper go out of scope on return, so the task must not depend on them after
  // TableRestructure has come back.
  TzbAbstractTaskInfo* StartGated() {
    TzbDataDictionary dict;
    DictionaryOf("Orders", dict);
    TzbTableMapperDescriptor mapper;
    auto* records = static_cast<TzbRecordMapperDescriptor*>(
        mapper.AddRecordMapper(TzbTableMapperDescriptor::TzbRecordMapperClass::For<TGateRecordMapperDescriptor>()));
    // Source and target are the same fields, so the mapping itself gives no reason to fail and the
    // outcome depends on what the test does with the gate.
    records->MapAllFieldsByName(*dict.FieldsDescriptor(), *dict.FieldsDescriptor(), dlaFail);
    TzbAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(fDb->TableRestructure("Orders", "", &dict, &mapper, false, task), 0u) << LastConvertedText();
    return task;
  }
};

// While the copy runs its new table is nobody's to use: the folder lists
// the old table alone. A cancelled copy leaves the folder as it was.
TEST_F(GatedRestructureTaskTest, ACancelRollsBackAndDeletesTheNewTable) {
  const std::map<std::string, std::string> before = FilesOnDisk();
  {
    std::lock_guard hold(gGate.Lock);
    // Closed before StartGated, since the copy can reach its first record before that call
    // returns.
    gGate.Closed = true;
  }
  TzbAbstractTaskInfo* task = StartGated();
  ASSERT_NE(task, nullptr);
  {
    // The copy stands at its first record.
    std::unique_lock hold(gGate.Lock);
    // The predicate also covers a copy that arrived before this wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(gGate.Changed.wait_for(hold, std::chrono::seconds(30), [] { return gGate.Reached; }));
  }
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
  // The cancel has to arrive while the gate still holds the copy. If the gate were opened first,
  // the copy might be complete before it is cancelled.
  EXPECT_EQ(static_cast<TzbServerTaskInfo*>(task)->Cancel(), 0u);
  {
    std::lock_guard hold(gGate.Lock);
    gGate.Closed = false;
  }
  // Wakes the copy out of its wait in MapRecord. Without it the copy could sleep on until its 30
  // seconds are over.
  gGate.Changed.notify_all();
  const TzbTaskStatus status = RunOut(task);
  EXPECT_EQ(status.tsErrorCode, 13062u);
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
  EXPECT_EQ(FilesOnDisk(), before);
  EXPECT_EQ(RowsOf("Orders"), ExpectedRows());
}

TEST_F(GatedRestructureTaskTest, CountsThatDifferAfterTheCopyAre8962) {
  const std::map<std::string, std::string> before = FilesOnDisk();
  gGate.StrayRecord = true;
  // The gate stays open here, so the copy runs through and the added record alone makes the counts
  // differ.
  const TzbTaskStatus status = RunOut(StartGated());
  EXPECT_EQ(status.tsErrorCode, 8962u) << status.tsErrorMessage;
  // The error says what it found.
  EXPECT_NE(status.tsErrorMessage.find("Corrupt file - other than header."), std::string::npos)
      << status.tsErrorMessage;
  EXPECT_EQ(List(fDb), std::vector<std::string>{"Orders"});
  EXPECT_EQ(FilesOnDisk(), before);
}

}  // namespace

namespace {

// Nulls are spelled out, so a null number cannot be taken for 0. S comes first in the text, which
// lets a test tell rows apart by their first character. Row 7 of the fixture becomes "r7|7|2".
std::string RowText(const TRow& aRow) {
  return (aRow.S ? *aRow.S : std::string("<null>")) + "|" + (aRow.A ? std::to_string(*aRow.A) : "<null>") + "|" +
         (aRow.B ? std::to_string(*aRow.B) : "<null>");
}

// The order of rows is dropped but repeated rows still count, so a row copied twice makes a
// difference that a plain set would hide.
std::multiset<std::string> RowSet(const std::vector<TRow>& aRows) {
  std::multiset<std::string> set;
  for (const TRow& row : aRows) set.insert(RowText(row));
  return set;
}

}  // namespace

// Another writer commits throughout the backup: each commit deletes one of
// the rows it added first, adds one and every third time one more, so
// every committed state differs from the others in rows and in count. The
// copy must be one of those states, whole, and the task must succeed.
TEST_F(RestructureTaskTest, ABackupCopiesOneCommitWhileAnotherSessionCommits) {
  constexpr int kExtra = 3000;
  TzbServerTableCursor* cursor = nullptr;
  ASSERT_EQ(OpenCursor(cursor, "Orders"), 0u);
  TzbServerBaseTable* table = cursor->Table();
  std::vector<TRow> extra;
  for (int i = 0; i < kExtra; ++i) extra.push_back({"e" + std::to_string(i), 1000 + i, 1});
  // Entry k is the reference number of extra[k], which the writer needs to delete that row in its
  // commit k.
  const std::vector<int64_t> extraRefs = Fill(table, extra);
  ASSERT_EQ(extraRefs.size(), static_cast<size_t>(kExtra));
  // Rebuilds what the table holds after aCommits commits. After 4 of them that is 120 fixture
  // rows, 2996 extra rows, 4 "w" rows and 2 "x" rows (for k = 0 and 3), 3122 in all, against 3120
  // at the start.
  auto stateAt = [&](int aCommits) {
    std::vector<TRow> rows = ExpectedRows();
    for (int i = aCommits; i < kExtra; ++i) rows.push_back(extra[static_cast<size_t>(i)]);
    for (int k = 0; k < aCommits; ++k) {
      rows.push_back({"w" + std::to_string(k), 100000 + k, 2});
      if (k % 3 == 0) rows.push_back({"x" + std::to_string(k), 200000 + k, 3});
    }
    return RowSet(rows);
  };

  // These three are shared between the writer and the test's thread, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::atomic<uint32_t> writerError{0};
  std::thread writer([&] {
    // Each commit uses up one extra row, so the writer ends after kExtra commits at the latest,
    // even if nobody tells it to stop.
    for (int k = 0; k < kExtra && !stop.load(); ++k) {
      // The delete and the inserts share one transaction, so a copy must show all of commit k or
      // nothing of it. A copy with the "w" row and the deleted row together would match no state.
      const uint32_t result = Change(fEngine.get(), table, [&](TzbBaseTransaction* aTrans) -> uint32_t {
        if (const uint32_t r = DeleteRow(aTrans, table, extraRefs[static_cast<size_t>(k)])) return r;
        std::vector<TRow> rows = {{"w" + std::to_string(k), 100000 + k, 2}};
        if (k % 3 == 0) rows.push_back({"x" + std::to_string(k), 200000 + k, 3});
        std::vector<int64_t> refs;
        return InsertRows(aTrans, table, rows, refs);
      });
      if (result != 0) {
        // The writer just stores its error and leaves. The test checks it once the thread has been
        // joined.
        writerError = result;
        return;
      }
      commits.fetch_add(1);
    }
  });
  // The backup starts while the writer is under way.
  for (int i = 0; i < 30000 && commits.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  TTempFolder backupFolder("zbsrBackupWriters");
  TzbServerDatabase* target = nullptr;
  ASSERT_EQ(OpenPath(target, backupFolder.Path()), 0u);
  TzbAbstractTaskInfo* task = nullptr;
  // The result is kept and asserted only after the join: a failing ASSERT returns at once, and
  // destroying a thread that is still joinable ends the process.
  const uint32_t started = fDb->TableBackup("Orders", "", target, task);
  const TzbTaskStatus status = started == 0 ? RunOut(task) : TzbTaskStatus{};
  stop = true;
  writer.join();
  FreeCursor(cursor);
  ASSERT_EQ(started, 0u) << LastConvertedText();
  EXPECT_EQ(writerError.load(), 0u);
  EXPECT_EQ(status.tsErrorCode, 0u) << status.tsErrorMessage;
  const std::multiset<std::string> copied = RowSet(RowsOf("Orders", target));
  int wRows = 0;
  // A commit adds exactly one row that begins with "w", so their number tells how many commits the
  // copy has seen and which single state it must equal.
  for (const std::string& row : copied) wRows += row.front() == 'w' ? 1 : 0;
  // Compared as one truth value, so a failure prints the two counts and not thousands of rows.
  EXPECT_TRUE(copied == stateAt(wRows)) << "the copy is no committed state; it holds " << copied.size()
                                        << " rows with " << wRows << " of the writer's";
  EXPECT_EQ(status.tsRecsWritten, static_cast<uint32_t>(copied.size()));
  TzbAbstractServerObject::FreeObject(target);
}

namespace {

// Both backups wait at each step of their set-up until the other is there
// too (or a generous limit has passed).
struct TBackupMeeting {
  std::mutex Lock;
  std::condition_variable Changed;
  // One counter for each step, indexed by the step number, so steps 0 to 2 fit. Nothing sets them
  // back: after the first pair has met, a later caller would find 2 already reached and pass
  // without waiting.
  int Arrived[3] = {0, 0, 0};
};
TBackupMeeting gMeeting;

// Called on the thread that sets up a backup. The first to arrive raises the counter to 1 and
// sleeps, the second raises it to 2 and wakes the first. The time limit lets a set-up go on alone
// when the other cannot reach the step.
void MeetAtBackupStep(int32_t aStep) {
  std::unique_lock hold(gMeeting.Lock);
  ++gMeeting.Arrived[aStep];
  gMeeting.Changed.notify_all();
  gMeeting.Changed.wait_for(hold, std::chrono::seconds(30), [&] { return gMeeting.Arrived[aStep] >= 2; });
}

}  // namespace

// Two sessions back up a table with a nested table the opposite way round
// between two folders, both past each step of their set-up at once: each
// holds the other's source folder as its target, and neither may wait for
// the other's folder while it keeps its own.
TEST_F(RestructureTaskTest, TwoBackupsTheOppositeWayRoundBothFinishWithWholeCopies) {
  TTempFolder otherFolder("zbsrBackupOpposite");
  TzbServerSession* bob = nullptr;
  ASSERT_EQ(OpenSession(bob, "bob"), 0u);
  TzbServerDatabase* aliceTarget = nullptr;
  TzbServerDatabase* bobSource = nullptr;
  TzbServerDatabase* bobTarget = nullptr;
  // The two folders cross over: fTemp holds Tree1 and receives Tree2, otherFolder holds Tree2 and
  // receives Tree1. Each backup thus works in its own session with its own pair of databases.
  ASSERT_EQ(OpenPath(aliceTarget, otherFolder.Path()), 0u);
  ASSERT_EQ(OpenPath(bobSource, otherFolder.Path(), omReadWrite, smShared, bob), 0u);
  ASSERT_EQ(OpenPath(bobTarget, fTemp.Path(), omReadWrite, smShared, bob), 0u);

  struct TSide {
    TzbServerDatabase* Source;
    TzbServerDatabase* Target;
    std::string Table;
    std::vector<TRow> Rows, Lines;
  };
  // The table names differ because each folder ends up with both tables, its own and the copy of
  // the other side's.
  TSide sides[2] = {{fDb, aliceTarget, "Tree1", {}, {}}, {bobSource, bobTarget, "Tree2", {}, {}}};
  for (int s = 0; s < 2; ++s) {
    TSide& side = sides[s];
    TzbDataDictionary dict;
    Describe(dict);
    TzbNestedTableDescriptor* lines = dict.TablesDescriptor()->AddTable("Lines");
    lines->AddRecordDescriptor();
    Describe(*lines);
    ASSERT_EQ(side.Source->TableBuild(false, side.Table, "", &dict, tsPersistent, false), 0u) << LastConvertedText();
    // A holds the number of the side, so a row that ended up in the wrong copy would show.
    for (int i = 0; i < 40; ++i) side.Rows.push_back({"t" + std::to_string(i), s, i});
    for (int i = 0; i < 70; ++i) side.Lines.push_back({"l" + std::to_string(i), s, i});
    TzbServerTableCursor* root = nullptr;
    ASSERT_EQ(OpenCursor(root, side.Table, omReadWrite, smShared, side.Source), 0u) << LastConvertedText();
    TzbServerTableCursor* nested = nullptr;
    ASSERT_EQ(OpenCursor(nested, side.Table + ":Lines", omReadWrite, smShared, side.Source), 0u)
        << LastConvertedText();
    Fill(root->Table(), side.Rows);
    Fill(nested->Table(), side.Lines);
    FreeCursor(nested);
    FreeCursor(root);
  }

  // Set before either backup starts and cleared after both have ended, because the set-ups use the
  // pointer from their own threads.
  zbBackupStepHook = &MeetAtBackupStep;
  std::future<TzbTaskStatus> runs[2];
  std::future<uint32_t> started[2];
  std::promise<uint32_t> starts[2];
  for (int s = 0; s < 2; ++s) {
    started[s] = starts[s].get_future();
    // std::launch::async forces a thread for each backup. A deferred run would begin only when its
    // result is asked for, and the two would never overlap. The index s is copied, as the loop
    // variable moves on.
    runs[s] = std::async(std::launch::async, [&, s] {
      TzbAbstractTaskInfo* task = nullptr;
      const uint32_t result = sides[s].Source->TableBackup(sides[s].Table, "", sides[s].Target, task);
      // The result of the start travels through its own promise, so a refused start can be told
      // from a task that ran and failed.
      starts[s].set_value(result);
      return result == 0 ? RunOut(task) : TzbTaskStatus{};
    });
  }
  for (int s = 0; s < 2; ++s)
    if (runs[s].wait_for(std::chrono::seconds(150)) != std::future_status::ready) {
      // The two set-ups wait for each other for good: nothing can end them.
      ADD_FAILURE() << "the backup of " << sides[s].Table << " did not finish";
      // Leaving the test normally would block here, since a future from std::async waits for its
      // run when it is destroyed. _Exit skips destructors, but need not write out buffered output,
      // so that is flushed first.
      std::fflush(nullptr);
      std::_Exit(1);
    }
  zbBackupStepHook = nullptr;
  for (int s = 0; s < 2; ++s) {
    const TSide& side = sides[s];
    EXPECT_EQ(started[s].get(), 0u) << side.Table;
    const TzbTaskStatus status = runs[s].get();
    EXPECT_EQ(status.tsErrorCode, 0u) << side.Table << ": " << status.tsErrorMessage;
    // 40 main rows and 70 nested rows, so each side has to report 110 written records.
    EXPECT_EQ(status.tsRecsWritten, static_cast<uint32_t>(side.Rows.size() + side.Lines.size())) << side.Table;
    EXPECT_EQ(RowsOf(side.Table, side.Target), side.Rows);
    EXPECT_EQ(RowsOf(side.Table + ":Lines", side.Target), side.Lines);
  }
  TzbAbstractServerObject::FreeObject(bobTarget);
  TzbAbstractServerObject::FreeObject(bobSource);
  TzbAbstractServerObject::FreeObject(aliceTarget);
}

namespace {

// The table of another session that the swap hook opens at its step.
struct TSwapPin {
  TzbServerDatabase* Database = nullptr;
  int32_t Step = 0;
  // Filled by the hook at step 1. The test needs it later to find the table in the list and to
  // delete it.
  std::string NewTable;
  // The hook leaves this cursor open on purpose, as it is what keeps the new table in use. The
  // test has to free it.
  TzbAbstractCursor* Cursor = nullptr;
  uint32_t Result = 0;
};
TSwapPin gSwapPin;

// The name is taken at step 1 alone, so an opening at step 2 still goes to the new table whatever
// name that step passes. With Step set to 1, one call does both.
void PinNewTableAtSwapStep(int32_t aStep, const std::string& aTableName) {
  if (aStep == 1) gSwapPin.NewTable = aTableName;
  if (aStep != gSwapPin.Step) return;
  gSwapPin.Result = gSwapPin.Database->CursorOpen(gSwapPin.Cursor, gSwapPin.NewTable, "", omReadOnly, smShared,
                                                  10000, false);
}

}  // namespace

// Another session's snapshot, which froze what it read, runs through the
// whole restructure: the copy's commits keep no images of the new table for
// it, so the new table takes the old name. A snapshot that read the old
// table itself still holds it: the restructure is refused and the old table
// stays. Either way no work table or backup stays behind.
TEST_F(RestructureTaskTest, ASnapshotOfAnotherSessionNeitherLosesTheTableNorLeavesWorkTables) {
  ASSERT_EQ(BuildTable("Keep", {}), 0u) << LastConvertedText();
  {
    TzbServerTableCursor* cursor = nullptr;
    ASSERT_EQ(OpenCursor(cursor, "Keep"), 0u);
    Fill(cursor->Table(), {{"k", 1, 1}});
    FreeCursor(cursor);
  }
  TzbServerSession* bob = nullptr;
  ASSERT_EQ(OpenSession(bob, "bob"), 0u);
  // The two cases differ in what the snapshot has read: leaving Orders alone lets the swap pass,
  // reading it makes the restructure fail.
  const struct {
    const char* What;
    std::vector<std::string> Read;  // what the snapshot reads before the restructure
    uint32_t Expected;
  } cases[] = {
      {"another table", {"Keep"}, 0},
      {"the restructured table too", {"Keep", "Orders"}, 10031},
  };
  // The width of S that should be stored at the moment. The first case goes from 8 to 18 and
  // succeeds. The second asks for 28 and is refused, so 18 must still be there.
  int32_t units = 8;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TzbServerDatabase* other = nullptr;
    ASSERT_EQ(OpenPath(other, fTemp.Path(), omReadWrite, smShared, bob), 0u);
    // The transaction stays open until the rollback below, so it spans the copy, the swap and the
    // checks that follow.
    ASSERT_EQ(other->TransContext()->TransactionStart(false, true), 0u) << LastConvertedText();
    for (const std::string& name : c.Read) {
      // Read within the snapshot, which freezes the table's file.
      TzbServerTableCursor* cursor = nullptr;
      ASSERT_EQ(OpenCursor(cursor, name, omReadOnly, smShared, other), 0u) << LastConvertedText();
      std::vector<uint8_t> record(static_cast<size_t>(cursor->Table()->FieldsDescriptor()->RecordLength()));
      EXPECT_EQ(cursor->sbcRecordGetNext(zbltNoLock, record.data()), 0u) << name << ": " << LastConvertedText();
      // The cursor is closed before the restructure starts, so in the second case it is the
      // snapshot and not an open cursor that stands in the way.
      FreeCursor(cursor);
    }

    TzbDataDictionary wider;
    Describe(wider, zbtNullString, units + 10);
    const TzbTaskStatus status = Restructure(wider);
    EXPECT_EQ(status.tsErrorCode, c.Expected) << status.tsErrorMessage;
    if (status.tsErrorCode == 0) units += 10;
    // While the snapshot still runs.
    EXPECT_EQ(List(fDb), (std::vector<std::string>{"Keep", "Orders"}));
    EXPECT_EQ(RowsOf("Orders"), ExpectedRows());
    TzbDataDictionary stored;
    DictionaryOf("Orders", stored);
    EXPECT_EQ(stored.FieldsDescriptor()->FieldDescriptor(0)->Units(), units);

    EXPECT_EQ(other->TransContext()->TransactionRollback(), 0u);
    // The other session, now out of its snapshot, must also find the complete table under the old
    // name, whichever of the two tables that is.
    EXPECT_EQ(RowsOf("Orders", other), ExpectedRows());
    TzbAbstractServerObject::FreeObject(other);
    for (const std::string& name : Names(FilesOnDisk())) {
      EXPECT_EQ(name.find("_Backup"), std::string::npos) << name;
      EXPECT_EQ(name.find("_REST"), std::string::npos) << name;
    }
  }
}

// Another session opens the new table in the middle of the swap, before the
// old table moves or once it has its backup name: the restructure fails with
// 10253 and the old table is there under its own name with its structure and
// records, and no backup remains.
TEST_F(RestructureTaskTest, ANewTableOpenedByAnotherSessionDuringTheSwapLeavesTheOldTableInPlace) {
  TzbServerSession* bob = nullptr;
  ASSERT_EQ(OpenSession(bob, "bob"), 0u);
  TzbServerDatabase* other = nullptr;
  ASSERT_EQ(OpenPath(other, fTemp.Path(), omReadWrite, smShared, bob), 0u);
  for (const int32_t step : {1, 2}) {
    SCOPED_TRACE(step);
    // Each round starts with a fresh pin, so a name or cursor from the round before cannot pass
    // for this one's.
    gSwapPin = TSwapPin{other, step, {}, nullptr, 0};
    zbRestructureSwapHook = &PinNewTableAtSwapStep;
    TzbDataDictionary wider;
    Describe(wider, zbtNullString, 30);
    const TzbTaskStatus status = Restructure(wider);
    // Restructure has waited for the task's end by now, so the swap has run its course and later
    // restructures are not disturbed.
    zbRestructureSwapHook = nullptr;
    EXPECT_EQ(gSwapPin.Result, 0u);
    // An ASSERT, because the cursor is freed below and the remaining checks make sense only if the
    // hook did open the table.
    ASSERT_NE(gSwapPin.Cursor, nullptr);
    EXPECT_EQ(status.tsErrorCode, 10253u) << status.tsErrorMessage;
    EXPECT_NE(status.tsErrorMessage.find("Object cannot be opened for exclusive use."), std::string::npos)
        << status.tsErrorMessage;
    EXPECT_EQ(RowsOf("Orders"), ExpectedRows());
    TzbDataDictionary stored;
    DictionaryOf("Orders", stored);
    // 8 is the fixture's width. 30 would mean that the new table had taken the old name after all.
    EXPECT_EQ(stored.FieldsDescriptor()->FieldDescriptor(0)->Units(), 8);
    // The new table is still open in the other session: only it remains.
    EXPECT_EQ(List(fDb), (std::vector<std::string>{"Orders", gSwapPin.NewTable}));
    // The cursor has to go first, since it holds the table open. Deleting the table leaves Orders
    // alone in the folder, which the list check of the next round relies on.
    FreeCursor(gSwapPin.Cursor);
    EXPECT_EQ(fDb->TableDelete(gSwapPin.NewTable, ""), 0u) << LastConvertedText();
  }
  TzbAbstractServerObject::FreeObject(other);
  for (const std::string& name : Names(FilesOnDisk())) EXPECT_EQ(name.find("_Backup"), std::string::npos) << name;
}
