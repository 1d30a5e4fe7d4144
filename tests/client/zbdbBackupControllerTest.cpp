// The backup controller over in-process engines and over loopback TCP: what
// a backup and its restore keep, compared table by table with the source,
// and how a run reports, skips and cleans up.

#include "client/zbdbBackupController.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/zbBlobStream.h"
#include "client/zbTable.h"
#include "client/zbdb.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/routines/zbsqlPSMDictionaryTables.h"
#include "tests/client/zbreRemoteComponentsSupport.h"
#include "tests/client/zbreRemoteEndToEnd.h"
#include "tests/engine/zbsrEngineTestSupport.h"

namespace {

// Waits without waiting, and fails the source's batch read when told to.
class TTestController : public TzbBackupController {
 public:
  // Keeps the requested delays in milliseconds in call order, so a case can compare both their
  // number and their length.
  std::vector<uint32_t> Waits;
  int FailAtBatch = 0;  // 1-based; 0 never
  // Counts calls to ReadBatch over the controller's life, the failing one included. It is raised
  // before OnBatch runs, so the hook sees 1 during the first batch.
  int Batches = 0;
  std::function<void()> OnBatch;
  int Commits = 0;

 protected:
  // Leaves out the base call, so a run that retries goes through its attempts without any real
  // delay.
  void Wait(uint32_t aMilliseconds) override { Waits.push_back(aMilliseconds); }
  // Counts first and then hands over to the base class, so the batches are really committed and
  // the copied data can still be compared afterwards.
  void CommitBatches(TzbDatabase& aTarget) override {
    ++Commits;
    TzbBackupController::CommitBatches(aTarget);
  }
  // The order matters: count, hook, injected failure, real read. A failure is returned as an error
  // code, not thrown, and leaves aStream untouched. With FailAtBatch = 3 the first two batches
  // carry real data and the third returns 10030.
  uint32_t ReadBatch(TzbAbstractCursor* aSource, TzbMemoryStream& aStream) override {
    ++Batches;
    if (OnBatch) OnBatch();
    if (FailAtBatch != 0 && Batches == FailAtBatch) return 10030;
    return TzbBackupController::ReadBatch(aSource, aStream);
  }
};

// The engine is returned without being activated here. Whoever holds it calls SetActive(false) at
// the end, once the sessions using it are gone.
std::unique_ptr<TzbServerEngine> NewEngine(const std::string& aTemp) {
  auto engine = std::make_unique<TzbServerEngine>(nullptr);
  engine->SetMaxRAM(32);
  engine->SetTempStoreSize(0);
  engine->SetTempStorePath(aTemp);
  return engine;
}

// The session gets its engine as a raw pointer and does not share ownership, so callers keep the
// engine alive for longer than the session.
std::unique_ptr<TzbSession> NewSession(TzbBaseServerEngine* aEngine, const std::string& aName) {
  auto session = std::make_unique<TzbSession>();
  session->SetName(aName);
  session->SetServerEngine(aEngine);
  session->SetUserName("alice");
  session->SetPassword("secret");
  return session;
}

// Returns the database closed and tied to aSession by address. FillSource, Describe and IndexCount
// open it themselves, and so does a controller run.
std::unique_ptr<TzbDatabase> NewDatabase(TzbBaseSession& aSession, const std::string& aName,
                                         const std::string& aPath) {
  auto database = std::make_unique<TzbDatabase>();
  database->SetName(aName);
  database->SetSession(&aSession);
  database->SetAliasPath(aPath);
  return database;
}

// Items: ID (auto-increment), Name, Data (BLOB), an index on Name, a nested
// table Child (Text) with its own nested table Grand (Text).
void ItemsDictionary(TzbDataDictionary& dictionary, bool aNested) {
  TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
  fields->AddField("ID", "", zbtAutoInc, 0, 0, false);
  fields->AddField("Name", "", zbtNullString, 20, 0, false);
  fields->AddField("Data", "", zbtBlob, 0, 0, false);
  dictionary.AddAutoIncDescriptor();
  dictionary.AddBlobDescriptor();
  // The cast relies on the key class passed to AddIndex: the index is created with a
  // TzbCompKeyDescriptor, so its key descriptor can be used as one.
  auto* key = static_cast<TzbCompKeyDescriptor*>(
      dictionary.EnsureIndicesDescriptor()
          ->AddIndex("ByName", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
          ->KeyDescriptor());
  key->Add("Name");
  // The nested tables get record and field descriptors only, with no auto-increment or BLOB
  // descriptor, which is why Describe tests for the former before reading a value.
  if (aNested) {
    TzbNestedTableDescriptor* child = dictionary.TablesDescriptor()->AddTable("Child");
    child->AddRecordDescriptor();
    child->FieldsDescriptor()->AddField("Text", "", zbtShortString, 10, 0, false);
    TzbNestedTableDescriptor* grand = child->TablesDescriptor()->AddTable("Grand");
    grand->AddRecordDescriptor();
    grand->FieldsDescriptor()->AddField("Text", "", zbtShortString, 10, 0, false);
  }
}

// Each row is {text} or {text, BLOB bytes}. A missing or empty second item leaves Data unwritten.
// Nested tables are addressed by their full name, such as "Items:Child:Grand".
void Append(TzbDatabase& aDatabase, const std::string& aTable, const std::vector<std::vector<std::string>>& aRows) {
  TzbTable table;
  table.SetDatabase(&aDatabase);
  table.SetTableName(aTable);
  table.Open();
  for (const auto& row : aRows) {
    table.Append();
    // Nested tables have a Text field and no Name, the main tables the reverse, so one lookup lets
    // the same helper fill both kinds.
    table.FieldByName(table.FindField("Text") ? "Text" : "Name")->SetAsString(row[0]);
    if (row.size() > 1 && !row[1].empty()) {
      // The stream lives only inside this block, so it is closed before Post stores the record it
      // belongs to.
      TzbBlobStream blob(table.FieldByName("Data"), bmWrite);
      blob.Write(row[1].data(), static_cast<int32_t>(row[1].size()));
    }
    table.Post();
  }
}

void WriteStream(TzbDatabase& aDatabase, const std::string& aTable, const std::string& aName,
                 const std::string& aBytes) {
  TzbTable table;
  table.SetDatabase(&aDatabase);
  table.SetTableName(aTable);
  table.Open();
  TzbMemoryStream stream;
  stream.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  // Writing leaves the position behind the last byte, so the stream is rewound before the table
  // receives it.
  stream.SetPosition(0);
  table.WriteStream(aName, stream);
}

// A source of three tables: Items (nested, 40 rows, every fifth with a
// BLOB, a stream "Notes"), Plain (a few rows, its auto-increment value
// moved past its last row) and "$SQL$ROUTINES" (indexed).
void FillSource(TzbDatabase& aDatabase, bool aSqlTable = false) {
  aDatabase.Open();
  aDatabase.AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "1");
  for (const char* name : {"Items", "Plain", "$SQL$ROUTINES"}) {
    // Without aSqlTable the source has two top-level tables, the number that the cases expect in
    // ProcessedNoError.
    if (!aSqlTable && name[0] == '$') continue;
    TzbDataDictionary dictionary;
    ItemsDictionary(dictionary, std::string(name) == "Items");
    aDatabase.CreateTable(false, name, "", &dictionary, tsPersistent);
  }
  // Row 5, for instance, becomes "n5" with 3005 bytes of 'f', and row 40 has 3040 bytes of 'o'.
  // Differing lengths and letters make a swapped or shortened BLOB show up in the comparison. The
  // eight BLOBs come to 24,180 bytes.
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 40; ++i)
    rows.push_back({"n" + std::to_string(i), i % 5 == 0 ? std::string(3000 + i, char('a' + i % 26)) : ""});
  Append(aDatabase, "Items", rows);
  Append(aDatabase, "Items:Child", {{"c1"}, {"c2"}});
  Append(aDatabase, "Items:Child:Grand", {{"g1"}});
  Append(aDatabase, "Plain", {{"p1"}, {"p2", "blob"}});
  if (aSqlTable) Append(aDatabase, "$SQL$ROUTINES", {{"r1"}});
  WriteStream(aDatabase, "Items", "Notes", "kept bytes");
  TzbTable plain;
  plain.SetDatabase(&aDatabase);
  plain.SetTableName("Plain");
  plain.Open();
  // Two rows were inserted, so 77 cannot be worked out from the copied records. The "autoinc" line
  // of Describe matches only if the value itself is carried over.
  plain.SetAutoIncValue(77);
}

// Every table of aDatabase (nested ones included, by their full names) as
// text: its records with BLOBs, its streams other than the dictionaries
// and its auto-increment value.
std::map<std::string, std::string> Describe(TzbDatabase& aDatabase) {
  // Opening here lets a case describe a database that no one has opened yet. The system table
  // option set next is left on when the function returns.
  aDatabase.Open();
  aDatabase.AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "1");
  std::map<std::string, std::string> tables;
  TStringList names;
  aDatabase.GetTableNames(&names);
  // A work list in place of recursion: opening Items adds "Items:Child", and opening that adds
  // "Items:Child:Grand". The order of visits does not affect the result, because the map sorts by
  // name.
  std::vector<std::string> pending;
  for (int i = 0; i < names.Count(); ++i) pending.push_back(names.Strings(i));
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    TzbTable table;
    table.SetDatabase(&aDatabase);
    table.SetTableName(name);
    table.Open();
    std::string text;
    for (table.First(); !table.Eof(); table.Next()) {
      for (int f = 0; f < table.FieldCount(); ++f) {
        TField* field = table.Fields(f);
        // Data is read as raw bytes through a stream instead of as field text, so the comparison
        // covers the whole BLOB.
        if (field->FieldName != "Data") {
          text += field->AsString() + "|";
          continue;
        }
        TzbBlobStream blob(field, bmRead);
        // Seeking to the end returns the BLOB's length, which sizes the buffer. The position then
        // has to go back to 0, or the read would start behind the data.
        std::string bytes(static_cast<size_t>(blob.Seek(0, soFromEnd)), '\0');
        blob.SetPosition(0);
        // A record without a BLOB adds just the separator, so a null BLOB and an empty one look
        // the same in this text.
        if (!bytes.empty()) blob.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
        text += bytes + "|";
      }
      text += "\n";
    }
    TStringList streams;
    table.GetStreamList(streams);
    for (int s = 0; s < streams.Count(); ++s) {
      const std::string& stream = streams.Strings(s);
      // The dictionary streams may rightly differ: a backup without KeepIndexes drops indexes and
      // stores the original dictionary separately. Including them would make a correct backup
      // compare as unequal.
      if (stream == "DICT" || stream == "zbBackupOrgDict") continue;
      TzbMemoryStream bytes;
      table.ReadStream(stream, bytes);
      text += "stream " + stream + "=" + std::string(static_cast<const char*>(bytes.Memory()), bytes.Size()) + "\n";
    }
    if (table.TableDescriptor()->AutoIncDescriptor()) {
      uint32_t value = 0;
      table.GetAutoIncValue(value);
      text += "autoinc " + std::to_string(value) + "\n";
    }
    TzbTablesDescriptor* nested = table.TableDescriptor()->TablesDescriptor();
    // A table without nested descriptors can return null here, which ends the loop at once.
    for (int32_t c = 0; nested && c < nested->TableCount(); ++c)
      pending.push_back(name + ":" + nested->TableDescriptor(c)->Name());
    tables[name] = text;
  }
  return tables;
}

// Read through the open table: asking for a dictionary by name refuses the
// reserved "$SQL$" names even where system tables may be opened.
int32_t IndexCount(TzbDatabase& aDatabase, const std::string& aTable) {
  aDatabase.Open();
  aDatabase.AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "1");
  TzbTable table;
  table.SetDatabase(&aDatabase);
  table.SetTableName(aTable);
  table.Open();
  // The expectation below records a failure but does not stop the function, so the return line
  // tests the pointer again before using it.
  auto* dictionary = dynamic_cast<TzbDataDictionary*>(table.TableDescriptor());
  EXPECT_NE(dictionary, nullptr);
  // A dictionary with no indices descriptor counts as 0 indexes, the value the cases expect from a
  // backup made without KeepIndexes.
  return dictionary && dictionary->IndicesDescriptor() ? dictionary->IndicesDescriptor()->IndexCount() : 0;
}

// The source, the backup and the restored database, each in its own folder,
// over engines and sessions as a case arranges them.
class BackupControllerTest : public ::testing::Test {
 protected:
  // Says how the clone's session relates to the source's: the same one, another on the same
  // engine, or another on an engine of its own. SessionFor turns the value into objects.
  enum class TLayout { OneSession, TwoSessions, TwoEngines };

  void SetUp() override {
    fEngine = NewEngine(fTempStore.Path());
    fSession = NewSession(fEngine.get(), "S1");
  }
  // Releases users before what they use: the controller points at databases, databases at
  // sessions, and sessions at engines. The engines are deactivated only when no session is left on
  // them.
  void TearDown() override {
    fController.reset();
    fDatabases.clear();
    fSessions.clear();
    fSession.reset();
    for (auto& engine : fEngines) engine->SetActive(false);
    fEngine->SetActive(false);
  }
  // Except for OneSession, each call makes a new session, and TwoEngines makes a new engine as
  // well. Two calls with the same layout therefore never return the same session, so a backup and
  // its restore run over separate ones.
  TzbBaseSession& SessionFor(TLayout aLayout) {
    if (aLayout == TLayout::OneSession) return *fSession;
    TzbBaseServerEngine* engine = fEngine.get();
    if (aLayout == TLayout::TwoEngines) {
      fEngines.push_back(NewEngine(fTempStore.Path()));
      engine = fEngines.back().get();
    }
    // Numbering starts at S2 because the fixture's own session is S1. The vector is not emptied
    // between the rounds of a loop, so names stay distinct within a case.
    fSessions.push_back(NewSession(engine, "S" + std::to_string(fSessions.size() + 2)));
    return *fSessions.back();
  }
  // The returned reference stays valid when more databases are added, since the vector moves only
  // the owning pointers. It ends with fDatabases.clear(), after which names start again at D0.
  TzbDatabase& Database(TzbBaseSession& aSession, const TTempFolder& aFolder) {
    fDatabases.push_back(NewDatabase(aSession, "D" + std::to_string(fDatabases.size()), aFolder.Path()));
    return *fDatabases.back();
  }
  // Replaces and destroys the previous controller, so a reference from an earlier call must not be
  // used after this one.
  TTestController& Controller(TzbDatabase& aOriginal, TzbDatabase& aClone) {
    fController = std::make_unique<TTestController>();
    fController->SetOriginalDatabase(&aOriginal);
    fController->SetCloneDatabase(&aClone);
    return *fController;
  }

  // Declared first and so destroyed last: the folders outlive the engines, sessions and databases
  // below that were given their paths.
  TTempFolder fTempStore, fSourceFolder, fBackupFolder, fRestoredFolder;
  std::unique_ptr<TzbServerEngine> fEngine;
  std::vector<std::unique_ptr<TzbServerEngine>> fEngines;
  std::unique_ptr<TzbSession> fSession;
  std::vector<std::unique_ptr<TzbSession>> fSessions;
  std::vector<std::unique_ptr<TzbDatabase>> fDatabases;
  std::unique_ptr<TTestController> fController;
};


// One table-driven comparison: a backup and its restore give back every
// table as it was, over each arrangement of sessions and engines.
TEST_F(BackupControllerTest, ABackupAndItsRestoreKeepEveryTable) {
  for (TLayout layout : {TLayout::OneSession, TLayout::TwoSessions, TLayout::TwoEngines}) {
    SCOPED_TRACE(static_cast<int>(layout));
    // Each layout gets fresh folders, so no round finds tables left by the one before.
    TTempFolder source, backup, restored;
    TzbDatabase& original = Database(*fSession, source);
    FillSource(original);
    // Taken before the backup runs, so the same text serves as the measure for both the backup and
    // the restored database.
    const auto expected = Describe(original);
    TzbDatabase& clone = Database(SessionFor(layout), backup);
    TTestController& controller = Controller(original, clone);
    controller.Backup();
    // Only top-level tables count. Describe lists four names here, but Items:Child and
    // Items:Child:Grand are copied as part of Items.
    EXPECT_EQ(controller.ProcessedNoError(), 2);
    // Within one session the copy does not go through ReadBatch at all, while any layout with a
    // second session reads in batches. This confirms that both ways of copying are covered.
    EXPECT_EQ(controller.Batches > 0, layout != TLayout::OneSession);
    EXPECT_EQ(IndexCount(clone, "Items"), 0);
    EXPECT_EQ(Describe(clone), expected);

    TzbDatabase& target = Database(SessionFor(layout), restored);
    // In a restore the roles are turned round: the original database is the destination and the
    // clone is the one read from.
    TTestController& restore = Controller(target, clone);
    restore.Restore();
    EXPECT_EQ(restore.ProcessedNoError(), 2);
    EXPECT_EQ(Describe(target), expected);
    // The backup held no index for Items, so the index must come from the original dictionary
    // stored with it.
    EXPECT_EQ(IndexCount(target, "Items"), IndexCount(original, "Items"));
    EXPECT_TRUE(target.Active());
    EXPECT_FALSE(target.Exclusive());
    // The databases use folders local to this round, so they are released before the folders go
    // out of scope, and the controller that points at them goes first.
    fController.reset();
    fDatabases.clear();
  }
}

TEST_F(BackupControllerTest, KeepIndexesAndARestoreWithoutTheOriginalDictionary) {
  TzbDatabase& original = Database(*fSession, fSourceFolder);
  FillSource(original);
  const auto expected = Describe(original);
  TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), fBackupFolder);
  TTestController& controller = Controller(original, clone);
  controller.SetKeepIndexes(true);
  controller.Backup();
  EXPECT_EQ(IndexCount(clone, "Items"), IndexCount(original, "Items"));
  // Without "zbBackupOrgDict" the backup's own "DICT" is the original.
  {
    // The block closes the table before Restore works on the same database.
    TzbTable table;
    table.SetDatabase(&clone);
    table.SetTableName("Plain");
    table.Open();
    // Only Plain loses the stream. Items keeps its own, so a single restore goes through both
    // sources of the dictionary.
    table.DeleteStream("zbBackupOrgDict");
  }
  TzbDatabase& target = Database(SessionFor(TLayout::TwoSessions), fRestoredFolder);
  Controller(target, clone).Restore();
  EXPECT_EQ(Describe(target), expected);
  // This can hold only because KeepIndexes was set: with the stream gone, Plain's indexes are
  // known from the backup's "DICT" alone.
  EXPECT_EQ(IndexCount(target, "Plain"), IndexCount(original, "Plain"));
}

TEST_F(BackupControllerTest, SqlTablesAreRestructuredWithoutKeepIndexes) {
  TzbDatabase& original = Database(*fSession, fSourceFolder);
  FillSource(original, true);
  TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), fBackupFolder);
  TTestController& controller = Controller(original, clone);
  controller.Backup();
  // Items, Plain and "$SQL$ROUTINES".
  EXPECT_EQ(controller.ProcessedNoError(), 3);
  EXPECT_EQ(IndexCount(clone, "Items"), 0);
  // Without this check the next comparison would also pass as 0 == 0.
  EXPECT_GT(IndexCount(original, "$SQL$ROUTINES"), 0);
  EXPECT_EQ(IndexCount(clone, "$SQL$ROUTINES"), IndexCount(original, "$SQL$ROUTINES"));
  const auto expected = Describe(original);
  // Makes sure that the description includes the system table, so that the equality below really
  // covers its records.
  EXPECT_EQ(expected.count("$SQL$ROUTINES"), 1u);
  EXPECT_EQ(Describe(clone), expected);
}

// 3 MB of batches across two sessions: a commit falls about every
// MaxTransSizeMB megabytes, computed in 64 bits (4096 MB does not wrap to a
// commit per batch), and every record arrives.
TEST_F(BackupControllerTest, BatchCopiesCommitAboutEveryMaxTransSizeMB) {
  TzbDatabase& original = Database(*fSession, fSourceFolder);
  original.Open();
  TzbDataDictionary dictionary;
  ItemsDictionary(dictionary, false);
  original.CreateTable(false, "Big", "", &dictionary, tsPersistent);
  std::vector<std::vector<std::string>> rows;
  // 30 rows of 102,400 bytes make 3,072,000 bytes, a little under 3 MiB. With a 1 MB limit that
  // gives two commits on the way and one at the end, which is the minimum of the first case.
  for (int i = 0; i < 30; ++i) rows.push_back({"b" + std::to_string(i), std::string(100 * 1024, char('a' + i % 26))});
  Append(original, "Big", rows);
  const auto expected = Describe(original);
  struct Case {
    uint32_t MaxTransSizeMB;
    int MinCommits;
    int MaxCommits;  // the last batch's commit included
  };
  // Taken as 2^20 bytes each, 4096 MB is 2^32 bytes, which is 0 in 32 bits. A limit of 0 would be
  // reached by every batch, and the upper bound of one commit would catch it.
  for (const Case& c : {Case{1, 3, 4}, Case{10, 1, 1}, Case{4096, 1, 1}}) {
    SCOPED_TRACE(c.MaxTransSizeMB);
    TTempFolder backup;
    TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), backup);
    TTestController& controller = Controller(original, clone);
    controller.SetMaxTransSizeMB(c.MaxTransSizeMB);
    controller.Backup();
    // More than eight batches against at most four commits: a commit after each batch could not
    // stay within the bounds below.
    EXPECT_GT(controller.Batches, 8);
    EXPECT_GE(controller.Commits, c.MinCommits);
    EXPECT_LE(controller.Commits, c.MaxCommits);
    // Compared as a plain truth value, so a mismatch does not print two descriptions of about 3 MB
    // each.
    EXPECT_TRUE(Describe(clone) == expected);
    fController.reset();
  }
}

TEST_F(BackupControllerTest, DefaultsAndMissingDatabases) {
  TTestController controller;
  // 131,072 bytes are 128 KiB.
  EXPECT_EQ(controller.BatchSize(), 131072u);
  EXPECT_EQ(controller.MaxTransSizeMB(), 10u);
  EXPECT_EQ(controller.Mode(), bcmNone);
  TzbDatabase& database = Database(*fSession, fSourceFolder);
  struct Case {
    TzbDatabase* Original;
    TzbDatabase* Clone;
    const char* Text;
  };
  for (const Case& c : {Case{nullptr, &database, "OriginalDatabase must be assigned"},
                        Case{&database, nullptr, "CloneDatabase must be assigned"}}) {
    TTestController run;
    run.SetOriginalDatabase(c.Original);
    run.SetCloneDatabase(c.Clone);
    try {
      run.Backup();
      ADD_FAILURE() << "no error";
    } catch (const EzbDatabaseError& e) {
      // Searches for the text instead of comparing the whole message, so wording around it does
      // not matter.
      EXPECT_NE(std::string(e.what()).find(c.Text), std::string::npos) << e.what();
    }
    // A run refused for a missing database must leave the controller idle again, not in backup
    // mode.
    EXPECT_EQ(run.Mode(), bcmNone);
  }
}

TEST_F(BackupControllerTest, ATargetInUseFailsAfterFiftyAttemptsAndIsReopenedShared) {
  TzbDatabase& original = Database(*fSession, fSourceFolder);
  FillSource(original);
  TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), fBackupFolder);
  TzbDatabase& other = Database(SessionFor(TLayout::TwoSessions), fBackupFolder);
  // An open database in a second session on the same folder is enough to keep the clone from being
  // opened exclusively.
  other.Open();
  TTestController& controller = Controller(original, clone);
  try {
    controller.Backup();
    ADD_FAILURE() << "no error";
  } catch (const EzbDatabaseError&) {
    // The more specific handler stands first: an error of the database family ends here as a
    // failure, and the message below is checked only for other exceptions.
    ADD_FAILURE() << "a database error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Could not open target database \"" + fBackupFolder.Path() +
                               "\" exclusively, ensure database is not in use.");
  }
  // Waits fall between attempts, so 50 attempts give 49 of them and none follows the last. At 200
  // ms each they would take 9.8 seconds if Wait were not overridden.
  EXPECT_EQ(controller.Waits, std::vector<uint32_t>(49, 200));
  EXPECT_TRUE(clone.Active());
  EXPECT_FALSE(clone.Exclusive());
  EXPECT_EQ(controller.Mode(), bcmNone);
}

TEST_F(BackupControllerTest, TablesRejectedOrNotOverwrittenAreSkipped) {
  TzbDatabase& original = Database(*fSession, fSourceFolder);
  FillSource(original);
  TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), fBackupFolder);
  TTestController& controller = Controller(original, clone);
  // The handler says no by clearing aUse, and the table then counts as skipped, not as processed.
  controller.OnIncludeTable = [](TzbBackupController*, const std::string&, bool& aUse) { aUse = false; };
  controller.Backup();
  EXPECT_EQ(controller.SkippedTablesCount(), 2);
  EXPECT_EQ(controller.ProcessedNoError(), 0);
  EXPECT_TRUE(Describe(clone).empty());

  // An existing Plain answered no keeps its one row.
  TzbDataDictionary dictionary;
    ItemsDictionary(dictionary, false);
  clone.CreateTable(false, "Plain", "", &dictionary, tsPersistent);
  Append(clone, "Plain", {{"mine"}});
  // The same controller runs again. Clearing the handler lets both tables in, so that only the
  // overwrite question can keep one out.
  controller.OnIncludeTable = nullptr;
  std::vector<std::string> asked;
  controller.OnOverwriteTable = [&](TzbBackupController*, const std::string& aName, bool& aUse) {
    asked.push_back(aName);
    aUse = false;
  };
  controller.Backup();
  // Items is missing from the clone after the first run, so the question is asked for Plain alone.
  EXPECT_EQ(asked, std::vector<std::string>{"Plain"});
  // The counters start afresh with each run: 1 here, not 3 with the two tables skipped before.
  EXPECT_EQ(controller.SkippedTablesCount(), 1);
  EXPECT_EQ(controller.ProcessedNoError(), 1);
  EXPECT_NE(Describe(clone)["Plain"].find("mine"), std::string::npos);
}

// A table whose target cannot be created (an unknown encryption engine for
// Plain), under each answer of OnReportError.
TEST_F(BackupControllerTest, ReportErrorDecidesWhatFollowsAFailedTable) {
  struct Case {
    bool Handler;
    int Answer;  // a TzbErrorAction or another value
    const char* Raises;  // "db", "abort" or ""
    int32_t Processed;
  };
  // A missing handler and eaFail both raise the database error, eaTryNext goes on quietly, and
  // eaAbort raises EAbort. Any other value, such as 7, copies the table again, so both tables end
  // up processed.
  const Case cases[] = {
      // Plain comes last: Items before it is copied.
      {false, eaFail, "db", 1},    {true, eaFail, "db", 1}, {true, eaTryNext, "", 1},
      {true, eaAbort, "abort", 1}, {true, 7, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    TTempFolder source, backup;
    TzbDatabase& original = Database(*fSession, source);
    FillSource(original);
    TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), backup);
    TTestController& controller = Controller(original, clone);
    // Shared by both handlers: the encryption handler names the unknown engine only while this is
    // 0, so the first report also lifts the cause of the error.
    int reports = 0;
    controller.OnGetEncryptionEngine = [&](TzbBackupController*, const std::string& aName, std::string& aEngine) {
      // Fails once; copied again it succeeds.
      if (aName == "Plain" && reports == 0) aEngine = "NoSuchCipher";
    };
    if (c.Handler)
      controller.OnReportError = [&](TzbBackupController*, const std::string& aName, const std::exception&,
                                     TzbErrorAction& aAction) {
        EXPECT_EQ(aName, "Plain");
        // The action arrives set to eaFail, so a handler that leaves it alone gets the same result
        // as having no handler.
        EXPECT_EQ(aAction, eaFail);
        ++reports;
        aAction = static_cast<TzbErrorAction>(c.Answer);
      };
    std::string raised;
    try {
      controller.Backup();
    } catch (const EzbDatabaseError&) {
      raised = "db";
    } catch (const EAbort&) {
      raised = "abort";
    }
    EXPECT_EQ(raised, c.Raises);
    EXPECT_EQ(controller.ProcessedNoError(), c.Processed);
    EXPECT_EQ(reports, c.Handler ? 1 : 0);
    EXPECT_TRUE(clone.Active());
    EXPECT_FALSE(clone.Exclusive());
    fController.reset();
    fDatabases.clear();
  }
}

TEST_F(BackupControllerTest, AnExceptionOutsideTheDatabaseFamilyPropagatesAtOnce) {
  TzbDatabase& original = Database(*fSession, fSourceFolder);
  FillSource(original);
  TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), fBackupFolder);
  TTestController& controller = Controller(original, clone);
  bool reported = false;
  controller.OnReportError = [&](TzbBackupController*, const std::string&, const std::exception&,
                                 TzbErrorAction& aAction) {
    reported = true;
    aAction = eaTryNext;
  };
  // Thrown from inside the run, but not derived from EzbDatabaseError. It must therefore reach the
  // caller without OnReportError being asked, although the handler above would answer eaTryNext.
  controller.OnAfterTableOpen = [](TzbBackupController*, TzbTable*, bool) { throw std::runtime_error("mine"); };
  EXPECT_THROW(controller.Backup(), std::runtime_error);
  EXPECT_FALSE(reported);
  // Leaving through a foreign exception must still bring the clone back from exclusive to shared
  // use.
  EXPECT_TRUE(clone.Active());
  EXPECT_FALSE(clone.Exclusive());
}

// A source cursor failing at its third batch: the target table is rolled
// back and deleted. Across engines it is gone before the error reaches
// OnReportError; on the source's engine its snapshot holds the table until
// the run ends, and the table is gone then.
TEST_F(BackupControllerTest, AFailedBatchCopyDeletesTheTargetTable) {
  struct Case {
    TLayout Layout;
    bool GoneWhenReported;
    TzbErrorAction Answer;
  };
  for (const Case& c : {Case{TLayout::TwoEngines, true, eaFail}, Case{TLayout::TwoSessions, false, eaFail},
                        Case{TLayout::TwoSessions, false, eaTryNext}}) {
    // The layout alone would not tell the last two cases apart, so the answer is added to the
    // trace value.
    SCOPED_TRACE(static_cast<int>(c.Layout) * 10 + c.Answer);
    TTempFolder source, backup;
    TzbDatabase& original = Database(*fSession, source);
    FillSource(original);
    TzbDatabase& clone = Database(SessionFor(c.Layout), backup);
    TTestController& controller = Controller(original, clone);
    // A small batch splits Items into enough reads to get to the third. With the default of
    // 131,072 bytes its data of about 24 KB could end sooner.
    controller.SetBatchSize(4096);
    controller.FailAtBatch = 3;
    // Starts as true, so if the handler were not called, the GoneWhenReported check would fail
    // instead of passing by accident.
    bool existed = true;
    controller.OnReportError = [&](TzbBackupController*, const std::string& aName, const std::exception&,
                                   TzbErrorAction& aAction) {
      EXPECT_EQ(aName, "Items");
      existed = clone.TableExists(aName);
      aAction = c.Answer;
    };
    std::string raised;
    try {
      controller.Backup();
    } catch (const EzbDatabaseError& e) {
      // The code returned by ReadBatch has to come out unchanged in the exception, and an empty
      // string means that the run ended without one.
      raised = std::to_string(e.ErrorCode());
    }
    EXPECT_EQ(raised, c.Answer == eaFail ? "10030" : "");
    // Checked in one direction only: for sessions on one engine, the case makes no claim about the
    // moment of the report, just about the end of the run.
    if (c.GoneWhenReported) EXPECT_FALSE(existed);
    EXPECT_FALSE(clone.TableExists("Items"));
    // Plain, copied after the failed table, stays.
    EXPECT_EQ(clone.TableExists("Plain"), c.Answer == eaTryNext);
    EXPECT_TRUE(clone.Active());
    EXPECT_FALSE(clone.Exclusive());
    fController.reset();
    fDatabases.clear();
  }
}

// Another session changes the source while the run copies it: the backup
// has the state of the snapshot, which is that of the run's first read (the
// engine's snapshot fixes the state at its first read, not at its start).
// Items is being read, Plain not yet.
TEST_F(BackupControllerTest, ABackupCopiesTheStateOfItsSnapshot) {
  TzbDatabase& original = Database(*fSession, fSourceFolder);
  FillSource(original);
  const auto expected = Describe(original);
  // Opens the source folder through a session of its own, so its changes come from outside the
  // transaction the run reads in.
  TzbDatabase& writer = Database(SessionFor(TLayout::TwoSessions), fSourceFolder);
  TzbDatabase& clone = Database(SessionFor(TLayout::TwoSessions), fBackupFolder);
  TTestController& controller = Controller(original, clone);
  controller.OnBatch = [&] {
    // OnBatch fires for each batch, and without this test the changes would be repeated every
    // time. They are made before the first batch is actually read, and still must not show in the
    // backup.
    if (controller.Batches != 1) return;
    Append(writer, "Items", {{"late"}});
    TzbTable table;
    table.SetDatabase(&writer);
    table.SetTableName("Plain");
    table.Open();
    table.First();
    table.Delete();
  };
  controller.Backup();
  EXPECT_EQ(Describe(clone), expected);
  // Shows that the writer's changes did reach the source. Otherwise the comparison above would
  // prove nothing about the snapshot.
  EXPECT_NE(Describe(original), expected);
}

// The "$SQL$" password: the in-process SQL engine's setting, else the
// controller's property; with neither the protected table fails.
TEST_F(BackupControllerTest, TheSqlTablesPasswordComesFromTheEngineOrTheProperty) {
  const std::string password = "{0B5A1C8E-2F4D-4E6A-9B3C-7D8E9F0A1B2C}";
  struct Case {
    bool Engine;
    bool Property;
    bool Copied;
  };
  TzbSqlEngine sql(nullptr);
  sql.SetSqlSystemPassword(password);
  for (const Case& c : {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    SCOPED_TRACE(std::to_string(c.Engine) + std::to_string(c.Property));
    TTempFolder source, backup;
    if (c.Engine) fEngine->SetSqlEngine(&sql);
    // A session of its own: a session keeps the passwords a run added.
    TzbDatabase& original = Database(SessionFor(TLayout::TwoSessions), source);
    original.Open();
    original.AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "1");
    TzbDataDictionary dictionary;
    ItemsDictionary(dictionary, false);
    original.CreateTable(false, "$SQL$PROCS", password, &dictionary, tsPersistent);
    // The clone's engine is a new one without an SQL engine, so in the first case only the
    // source's engine can supply the password.
    TzbDatabase& clone = Database(SessionFor(TLayout::TwoEngines), backup);
    TTestController& controller = Controller(original, clone);
    if (c.Property) controller.SetSqlSystemPassword(password);
    bool reported = false;
    controller.OnReportError = [&](TzbBackupController*, const std::string&, const std::exception& aError,
                                   TzbErrorAction& aAction) {
      reported = true;
      // The text of the error must not give away the password, whatever the outcome of the case.
      EXPECT_EQ(std::string(aError.what()).find(password), std::string::npos);
      EXPECT_FALSE(c.Copied) << aError.what();
      aAction = eaTryNext;
    };
    controller.Backup();
    EXPECT_EQ(reported, !c.Copied);
    // Asking for a reserved name by name is refused: the listing shows it.
    EXPECT_EQ(Describe(clone).count("$SQL$PROCS"), c.Copied ? 1u : 0u);
    fController.reset();
    fDatabases.clear();
    // Detached after each round, or the later cases would still find the password in the engine
    // and the property would not be tested.
    fEngine->SetSqlEngine(nullptr);
  }
  // The local SQL engine is destroyed on return, while fEngine belongs to the fixture and lives
  // on, so it is deactivated before that.
  fEngine->SetActive(false);
}

// From an in-process engine into a remote one over loopback TCP, and back.
class BackupControllerRemoteTest : public zbreTest::TRemoteEndToEndTest {};

TEST_F(BackupControllerRemoteTest, ABackupIntoARemoteEngineAndItsRestoreKeepEveryTable) {
  zbreTest::TPollingTasks tasks;
  TTempFolder store, source, backup, restored;
  auto local = NewEngine(store.Path());
  auto localSession = NewSession(local.get(), "Local");
  auto remoteSession = NewSession(fRemote.get(), "Remote");
  auto original = NewDatabase(*localSession, "O", source.Path());
  FillSource(*original);
  const auto expected = Describe(*original);
  {
    // The inner block destroys the controllers and then the remote clone and the target, while the
    // sessions they depend on still exist.
    auto clone = NewDatabase(*remoteSession, "C", backup.Path());
    TTestController controller;
    controller.SetOriginalDatabase(original.get());
    controller.SetCloneDatabase(clone.get());
    controller.Backup();
    EXPECT_EQ(controller.ProcessedNoError(), 2);
    EXPECT_EQ(Describe(*clone), expected);
    auto target = NewDatabase(*localSession, "R", restored.Path());
    TTestController restore;
    restore.SetOriginalDatabase(target.get());
    restore.SetCloneDatabase(clone.get());
    restore.Restore();
    EXPECT_EQ(Describe(*target), expected);
    EXPECT_EQ(IndexCount(*target, "Items"), IndexCount(*original, "Items"));
  }
  // Outside the fixture's TearDown the order has to be kept by hand: database, then sessions, then
  // the local engine.
  original.reset();
  remoteSession.reset();
  localSession.reset();
  local->SetActive(false);
}

// Over TCP against a server with its SQL engine: a database that has run SQL
// holds the "$SQL$" tables, which its backup and restore copy with the rest
// (the remote database answers the option the server holds), and the
// restored database runs its procedures, triggers and views.
class BackupControllerRemoteSqlTest : public zbreTest::TRemoteComponentsTest {};

TEST_F(BackupControllerRemoteSqlTest, ADatabaseThatRanSqlIsCopiedWholeAndItsRoutinesRun) {
  zbreTest::TPollingTasks tasks;
  TTempFolder source, backup, restored;
  TzbSession& session = NewSession();
  TzbDatabase& original = NewDatabase(session, source.Path());
  Exec(original, "CREATE TABLE T (a INTEGER, c INTEGER)");
  Exec(original, "CREATE TABLE Audit (a INTEGER)");
  Exec(original, "CREATE TRIGGER ta AFTER INSERT ON T BEGIN INSERT INTO Audit VALUES (NEW.a); END");
  Exec(original, "CREATE PROCEDURE AddOne(IN x INTEGER) MODIFIES SQL DATA BEGIN INSERT INTO T (a, c) VALUES (x, x + 1); END");
  Exec(original, "CREATE VIEW Big AS SELECT a FROM T WHERE a > 1");
  Exec(original, "INSERT INTO T (a, c) VALUES (1, 2)");
  Exec(original, "CALL AddOne(2)");
  // Row 1 came from a plain INSERT and row 2 from the procedure, so the trigger fires for both
  // before anything is copied.
  ASSERT_EQ(Rows(original, "SELECT a FROM Audit ORDER BY a"), (std::vector<std::string>{"1", "2"}));

  // The option reads as the server holds it.
  TzbAbstractDatabase* remote = original.AbstractDatabase();
  EXPECT_FALSE(remote->ExplicitAllowSystem());
  ASSERT_EQ(remote->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"), 0u);
  EXPECT_TRUE(remote->ExplicitAllowSystem());
  TStringList names;
  // Listed while the option is on, so the names include the "$SQL$" tables. This list is the
  // measure for both runs and for the restored database.
  original.GetTableNames(&names);
  // An empty value turns the option off again. The backup below therefore has to get at the system
  // tables without help from the caller.
  ASSERT_EQ(remote->OptionSet("ALLOWSYSTEMTABLEACCESS", ""), 0u);
  EXPECT_FALSE(remote->ExplicitAllowSystem());
  // T and Audit already account for two names, so a third shows that system tables are listed.
  ASSERT_GT(names.Count(), 2);
  EXPECT_GE(names.IndexOf("$SQL$PROCEDURES"), 0) << names.CommaText();

  TzbDatabase& clone = NewDatabase(NewSession(), backup.Path());
  {
    TTestController controller;
    // The source is reached through a remote engine, so the password is given to the controller as
    // a property.
    controller.SetSqlSystemPassword(zbDefaultSqlSystemPassword);
    controller.SetOriginalDatabase(&original);
    controller.SetCloneDatabase(&clone);
    controller.Backup();
    // Equal to the full list, system tables included, so no table was skipped or failed.
    EXPECT_EQ(controller.ProcessedNoError(), names.Count());
  }
  TzbDatabase& target = NewDatabase(NewSession(), restored.Path());
  {
    TTestController restore;
    restore.SetSqlSystemPassword(zbDefaultSqlSystemPassword);
    restore.SetOriginalDatabase(&target);
    restore.SetCloneDatabase(&clone);
    restore.Restore();
    EXPECT_EQ(restore.ProcessedNoError(), names.Count());
  }
  ASSERT_EQ(target.AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", "1"), 0u);
  TStringList copied;
  target.GetTableNames(&copied);
  ASSERT_EQ(target.AbstractDatabase()->OptionSet("ALLOWSYSTEMTABLEACCESS", ""), 0u);
  // Compares the names and their order in one string.
  EXPECT_EQ(copied.CommaText(), names.CommaText());

  // A session of its own on the restored folder runs what was defined.
  TzbDatabase& fresh = NewDatabase(NewSession(), restored.Path());
  // AddOne(2) stored x and x + 1, hence "2:3" next to the directly inserted "1:2".
  EXPECT_EQ(Rows(fresh, "SELECT a, c FROM T ORDER BY a"), (std::vector<std::string>{"1:2", "2:3"}));
  Exec(fresh, "CALL AddOne(5)");
  // The view filters on a > 1, so row 1 is left out, while the 5 added through the restored
  // procedure appears.
  EXPECT_EQ(Rows(fresh, "SELECT a FROM Big ORDER BY a"), (std::vector<std::string>{"2", "5"}));
  // 1 and 2 were copied and 5 comes from the restored trigger. Had the trigger fired while the
  // restore filled T, the copied values would appear twice.
  EXPECT_EQ(Rows(fresh, "SELECT a FROM Audit ORDER BY a"), (std::vector<std::string>{"1", "2", "5"}));
}

}  // namespace
