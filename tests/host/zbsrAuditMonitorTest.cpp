// The audit monitor over a started engine: which cursors are audited, what an
// audit record holds, how the audit cursor is released and reopened, and what
// a failing or unfitting audit log does to the change.

#include "host/zbsrAuditMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdAuditDescriptor.h"
#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTablesDescriptor.h"
#include "engine/zbsrServerTableCursor.h"
#include "engine/zbsrServerTables.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "platform/zbVariant.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbsrHostTestLog.h"

namespace {

// Exercises an audit monitor that attaches an extender to the cursors of audited tables, which
// writes a record of each change into a log table nested under the audited one. The fixture builds
// tables, changes them through cursors and reads the log back as rows that the tests compare with
// expected lists. Cursors and databases opened through its helpers are kept in lists, so that
// TearDown can free them while the monitor and the engine still exist. The field indexes serve the
// log as well, since its first fields repeat those of the audited table.
constexpr int32_t kID = 0, kName = 1, kMemo = 2;

std::string LastConvertedText() {
  uint32_t code = 0;
  std::string text;
  EzbBaseException::GetLastConvertedException(code, text);
  return text;
}

// One record of an audit log; Memo is the copied BLOB's content.
struct TAuditRow {
  std::string Type;
  // Empty when the ID field of the log record is null.
  std::optional<int32_t> ID;
  std::string Name;
  std::string User;
  std::string Custom;
  // Tells that the change time is not null; the time itself is not compared. Expected rows that
  // leave it out still demand a stamp, because the defaulted comparison covers each member.
  bool Stamped = true;
  std::optional<std::string> Memo = std::nullopt;
  bool operator==(const TAuditRow&) const = default;
};

// GoogleTest picks this up to print the rows of a failed comparison, where it would otherwise show
// raw bytes.
std::ostream& operator<<(std::ostream& aOut, const TAuditRow& aRow) {
  return aOut << "{" << aRow.Type << ", " << (aRow.ID ? std::to_string(*aRow.ID) : "null") << ", " << aRow.Name
              << ", user " << aRow.User << ", custom " << aRow.Custom << (aRow.Stamped ? ", stamped" : ", no time")
              << ", memo " << (aRow.Memo ? *aRow.Memo : "null") << "}";
}

// How a test table "ID Int32, Name WideString 20, Memo BlobMemo" is audited.
struct TTableSetup {
  bool HasDescriptor = true;
  // Build reads this and IncludeBlobFields when HasDescriptor is true; without a descriptor they
  // have no effect.
  bool UseAudit = true;
  bool IncludeBlobFields = false;
  // Runs on the dictionary just before the build.
  std::function<void(TzbDataDictionary&)> Adjust;
};

TzbAuditDescriptor* AuditOf(TzbBaseTableDescriptor* aTable) { return zbFindAuditDescriptor(aTable); }

// Gives null for a cursor without an audit extender, which the tests take as "not audited". The
// cast relies on the lookup having been made by the same class.
TzbAuditExtender* ExtenderOf(TzbServerTableCursor* aCursor) {
  return static_cast<TzbAuditExtender*>(aCursor->GetExtenderOfType(TzbAuditExtender::StaticClass()));
}

// A started engine, a database on its folder and a started audit monitor of
// that engine that logs into fLog.
class AuditMonitorTest : public TEngineTest {
 protected:
  void SetUp() override {
    TEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(OpenPath(fDb, fTemp.Path()), 0u) << LastConvertedText();
    fMonitor = std::make_unique<TzbAuditMonitor>(nullptr);
    fMonitor->SetServerEngine(fEngine.get());
    fMonitor->SetEventLog(fLog.get());
    fMonitor->SetEventLogEnabled(true);
    // The monitor has to be active before a test opens its cursors: one opened earlier gets no
    // extender, even when the monitor starts later.
    fMonitor->SetActive(true);
    ASSERT_EQ(fMonitor->State(), zbsStarted);
  }
  void TearDown() override {
    // Audited cursors first: each frees its audit cursor with its extender.
    for (TzbAbstractCursor* cursor : fCursors) TzbAbstractServerObject::FreeObject(cursor);
    fCursors.clear();
    // Databases follow the cursors, because freeing a database also frees the cursors open in it
    // and would leave fCursors with dead pointers.
    for (TzbServerDatabase* db : fDatabases) TzbAbstractServerObject::FreeObject(db);
    TzbAbstractServerObject::FreeObject(fDb);
    // The monitor is stopped and destroyed before the base class tears down, as it still refers to
    // fEngine.
    if (fMonitor) fMonitor->SetActive(false);
    fMonitor.reset();
    TEngineTest::TearDown();
  }

  uint32_t Build(const std::string& aName, const TTableSetup& aSetup = {}) {
    TzbDataDictionary dict;
    TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
    fields->AddField("ID", "", zbtInt32, 0, 0, false);
    fields->AddField("Name", "", zbtWideString, 20, 0, false);
    fields->AddField("Memo", "", zbtBlobMemo, 0, 0, false);
    dict.AddBlobDescriptor();
    if (aSetup.HasDescriptor) {
      auto* audit = static_cast<TzbAuditDescriptor*>(dict.CustomDescsDescriptor()->AddCustom(
          zbAuditDescriptorName, TzbCustomDescsDescriptor::TzbCustomClass::For<TzbAuditDescriptor>()));
      audit->SetUseAudit(aSetup.UseAudit);
      audit->SetIncludeBlobFields(aSetup.IncludeBlobFields);
    }
    // Runs last, so that the hook finds the fields, the BLOB descriptor and the audit settings in
    // place and can work on the log table that follows from them.
    if (aSetup.Adjust) aSetup.Adjust(dict);
    return fDb->TableBuild(false, aName, "", &dict, tsPersistent, false);
  }

  // A cursor of aDb (default: the fixture's), freed by the fixture.
  TzbServerTableCursor* Open(const std::string& aName, TzbServerDatabase* aDb = nullptr) {
    TzbAbstractCursor* cursor = nullptr;
    // A failure is recorded without ending the test, and null is returned. Tests that go on to use
    // a doubtful cursor assert on it themselves.
    EXPECT_EQ((aDb ? aDb : fDb)->CursorOpen(cursor, aName, "", omReadWrite, smShared, 10000, false), 0u)
        << aName << ": " << LastConvertedText();
    if (cursor) fCursors.push_back(cursor);
    return static_cast<TzbServerTableCursor*>(cursor);
  }
  void Close(TzbServerTableCursor* aCursor) {
    // The entry is removed before the cursor is freed; left in the list, it would be freed a
    // second time in TearDown.
    fCursors.erase(std::remove(fCursors.begin(), fCursors.end(), aCursor), fCursors.end());
    TzbAbstractServerObject::FreeObject(aCursor);
  }
  // A database on the fixture's folder opened by aSession.
  TzbServerDatabase* OpenDatabase(TzbServerSession* aSession) {
    TzbServerDatabase* db = nullptr;
    EXPECT_EQ(OpenPath(db, fTemp.Path(), omReadWrite, smShared, aSession), 0u) << LastConvertedText();
    if (db) fDatabases.push_back(db);
    return db;
  }

  // Gives a record as InitRecord leaves it, so that a field the caller does not set, such as Memo
  // in an insert without a text, is stored as null.
  static std::vector<uint8_t> Buffer(TzbServerTableCursor* aCursor) {
    TzbFieldsDescriptor* fields = aCursor->TableDescriptor()->FieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()) + 8, 0);
    fields->InitRecord(record.data());
    return record;
  }
  // Returns the first code that is not 0. The BLOB is created and written before the record,
  // because the record stores the BLOB's number; if either step fails, no record is inserted.
  static uint32_t Insert(TzbServerTableCursor* aCursor, int32_t aID, const std::string& aName,
                         const std::optional<std::string>& aMemo = std::nullopt) {
    TzbFieldsDescriptor* fields = aCursor->TableDescriptor()->FieldsDescriptor();
    std::vector<uint8_t> record = Buffer(aCursor);
    fields->SetRecordField(kID, record.data(), &aID);
    fields->fsdSetFieldByIndexAsVariant(record.data(), kName, Variant(aName));
    if (aMemo) {
      int64_t blobNr = 0;
      if (const uint32_t result = aCursor->BlobCreate(kMemo, blobNr)) return result;
      if (const uint32_t result =
              aCursor->BlobWrite(kMemo, blobNr, 0, static_cast<uint32_t>(aMemo->size()), aMemo->data()))
        return result;
      fields->SetRecordField(kMemo, record.data(), &blobNr);
    }
    return aCursor->RecordInsert(zbltNoLock, record.data());
  }
  // Moves aCursor onto record aID and reads it into aRecord.
  static void Locate(TzbServerTableCursor* aCursor, int32_t aID, std::vector<uint8_t>& aRecord) {
    aRecord = Buffer(aCursor);
    // Scans from the start and returns with the cursor on the match, the position Rename and
    // Delete depend on. The record comes back through a parameter because GoogleTest's fatal
    // assertions need a function returning void.
    ASSERT_EQ(aCursor->SetToBegin(), 0u);
    TzbFieldsDescriptor* fields = aCursor->TableDescriptor()->FieldsDescriptor();
    while (aCursor->RecordGetNext(zbltNoLock, aRecord.data()) == 0)
      if (fields->fsdGetFieldByIndexAsVariant(aRecord.data(), kID).AsInteger() == aID) return;
    FAIL() << "no record " << aID;
  }
  static uint32_t Rename(TzbServerTableCursor* aCursor, int32_t aID, const std::string& aName) {
    std::vector<uint8_t> record;
    Locate(aCursor, aID, record);
    // Changes the name in the record just read, so that ID and Memo keep their stored values.
    aCursor->TableDescriptor()->FieldsDescriptor()->fsdSetFieldByIndexAsVariant(record.data(), kName, Variant(aName));
    return aCursor->RecordModify(record.data(), true);
  }
  static uint32_t Delete(TzbServerTableCursor* aCursor, int32_t aID) {
    std::vector<uint8_t> record;
    Locate(aCursor, aID, record);
    return aCursor->RecordDelete(nullptr);
  }
  // The IDs the table holds, in physical order.
  std::vector<int32_t> IDs(const std::string& aTable) {
    std::vector<int32_t> ids;
    // Reads through a cursor of its own, so that the position of the test's cursor does not move,
    // and closes it again so that it does not add to later cursor counts.
    TzbServerTableCursor* cursor = Open(aTable);
    std::vector<uint8_t> record = Buffer(cursor);
    EXPECT_EQ(cursor->SetToBegin(), 0u);
    TzbFieldsDescriptor* fields = cursor->TableDescriptor()->FieldsDescriptor();
    while (cursor->RecordGetNext(zbltNoLock, record.data()) == 0)
      ids.push_back(fields->fsdGetFieldByIndexAsVariant(record.data(), kID).AsInteger());
    Close(cursor);
    return ids;
  }

  // The audit log of aTable in the order written.
  std::vector<TAuditRow> AuditRows(const std::string& aTable) {
    std::vector<TAuditRow> rows;
    // A nested table is opened by its path: for "Orders" the name is "Orders:Audit Log".
    TzbServerTableCursor* log = Open(aTable + ":" + zbAuditTableName);
    // Expected lists are compared by position, so the log is read without a named index. This
    // matters where a test gives the log an index of its own.
    EXPECT_EQ(log->SwitchToIndex("", -1, false), 0u) << LastConvertedText();
    TzbFieldsDescriptor& fields = *log->TableDescriptor()->FieldsDescriptor();
    std::vector<uint8_t> record = Buffer(log);
    EXPECT_EQ(log->SetToBegin(), 0u);
    // Captures the buffer by reference, so each call reads the record that RecordGetNext loaded
    // last.
    auto text = [&](const char* aField) {
      return VarToStr(fields.fsdGetFieldByNameAsVariant(record.data(), aField));
    };
    while (log->RecordGetNext(zbltNoLock, record.data()) == 0) {
      TAuditRow row;
      row.Type = text("Audit Update Type");
      if (!fields.IsRecordFieldNull(kID, record.data()))
        row.ID = fields.fsdGetFieldByIndexAsVariant(record.data(), kID).AsInteger();
      row.Name = text("Name");
      row.User = text("Audit User ID");
      row.Custom = text("Audit Custom Data");
      row.Stamped = !fields.IsRecordFieldNull(fields.GetFieldFromName("Audit Changed At"), record.data());
      bool isNull = true;
      int64_t blobNr = 0;
      // A null field leaves Memo without a value. Otherwise the content is fetched through the
      // log's own cursor and BLOB number, which proves that the copy does not lean on the audited
      // table.
      fields.GetRecordField(kMemo, record.data(), isNull, &blobNr);
      if (!isNull) {
        uint32_t length = 0;
        TzbMemoryStream stream;
        EXPECT_EQ(log->BlobGetLength(kMemo, blobNr, length, false), 0u) << LastConvertedText();
        EXPECT_EQ(log->BlobRead(kMemo, blobNr, 0, length, &stream, false), 0u) << LastConvertedText();
        row.Memo = std::string(static_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
      }
      rows.push_back(row);
    }
    Close(log);
    return rows;
  }
  // The nested audit log table of aCursor's (root) table.
  static TzbServerBaseTable* AuditTableOf(TzbServerTableCursor* aCursor) {
    // Compares full names and lends out a pointer that the parent table goes on owning, so it must
    // not be freed or kept beyond the table. The tests check for null, the answer when no child
    // matches.
    for (const auto& child : aCursor->Table()->Childs())
      if (child->FullName() == aCursor->FullName() + ":" + zbAuditTableName) return child.get();
    return nullptr;
  }

  TzbServerDatabase* fDb = nullptr;
  std::unique_ptr<THostTestLog> fLog = std::make_unique<THostTestLog>();
  std::unique_ptr<TzbAuditMonitor> fMonitor;
  // Holds the cursors that Open returned and Close has not freed; the fixture owns them.
  std::vector<TzbAbstractCursor*> fCursors;
  // Holds the databases from OpenDatabase. One that a test frees itself must not be entered here.
  std::vector<TzbServerDatabase*> fDatabases;
};

TEST(AuditMonitorComponent, ShowsNoSettingsAndIsRegistered) {
  TzbAuditMonitor monitor(nullptr);
  EXPECT_EQ(monitor.DisplayName(), "Audit Monitor");
  EXPECT_EQ(monitor.DisplayCategory(), "Server Engine");
  EXPECT_FALSE(monitor.UISettingsVisible());
  EXPECT_NE(TzbRegisterableComponent::FindRegisteredClass("TzbAuditMonitor"), nullptr);
}

TEST_F(AuditMonitorTest, ChangesWriteTheirImageKindUserAndCustomData) {
  ASSERT_EQ(Build("Orders"), 0u) << LastConvertedText();
  // A session with a user name: its AuditUserID option is not asked.
  ASSERT_EQ(fSession->OptionSet("AuditUserID", "not used"), 0u);
  ASSERT_EQ(fSession->OptionSet("AuditCustomData", "from session"), 0u);
  TzbServerTableCursor* orders = Open("Orders");
  ASSERT_NE(ExtenderOf(orders), nullptr);
  ASSERT_EQ(Insert(orders, 1, "first"), 0u) << LastConvertedText();
  ASSERT_EQ(Rename(orders, 1, "second"), 0u) << LastConvertedText();
  // The nearest option wins: the cursor's over the session's.
  ASSERT_EQ(orders->OptionSet("AuditCustomData", "from cursor"), 0u);
  ASSERT_EQ(Delete(orders, 1), 0u) << LastConvertedText();
  EXPECT_TRUE(IDs("Orders").empty());
  // An insert or a modify logs the record as it is afterwards, a delete the record that went away.
  // So the rename and the delete both show "second", and "first" stays in the insert's row alone.
  EXPECT_EQ(AuditRows("Orders"), (std::vector<TAuditRow>{
                                     {"I", 1, "first", "alice", "from session"},
                                     {"U", 1, "second", "alice", "from session"},
                                     {"D", 1, "second", "alice", "from cursor"},
                                 }));
}

// The audit record is written in the change's transaction and shares its fate.
TEST_F(AuditMonitorTest, AuditRecordsAreRolledBackWithTheirChange) {
  ASSERT_EQ(Build("Orders"), 0u) << LastConvertedText();
  TzbServerTableCursor* orders = Open("Orders");
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u) << LastConvertedText();
  ASSERT_EQ(Insert(orders, 1, "undone"), 0u) << LastConvertedText();
  ASSERT_EQ(fDb->TransactionRollback(), 0u) << LastConvertedText();
  ASSERT_EQ(fDb->TransactionStart(false, false), 0u) << LastConvertedText();
  // A different ID from the undone insert, so that anything left over from the rollback would show
  // up as ID 1 in the table or in the log.
  ASSERT_EQ(Insert(orders, 2, "kept"), 0u) << LastConvertedText();
  ASSERT_EQ(fDb->TransactionCommit(), 0u) << LastConvertedText();
  EXPECT_EQ(IDs("Orders"), (std::vector<int32_t>{2}));
  EXPECT_EQ(AuditRows("Orders"), (std::vector<TAuditRow>{{"I", 2, "kept", "alice", ""}}));
}

TEST_F(AuditMonitorTest, WithoutAUserNameTheNearestAuditUserIDOptionIsTheUser) {
  ASSERT_EQ(Build("Orders"), 0u) << LastConvertedText();
  TzbServerSession* anonymous = nullptr;
  // With an empty user name the audit has no name to take from the session, so it turns to the
  // AuditUserID option.
  ASSERT_EQ(OpenSession(anonymous, "", ""), 0u) << LastConvertedText();
  TzbServerDatabase* db = OpenDatabase(anonymous);
  ASSERT_NE(db, nullptr);
  // Each step sets the option one level nearer to the cursor.
  struct TCase {
    TzbExtendableServerObject* Where;  // nil: set nowhere
    const char* Value;
  };
  // A null Where has two meanings: with an empty Value no option is set at all, and with a text
  // the option goes to the cursor. Options set in earlier rounds stay in force, so "database user"
  // has to win over "session user", and "cursor user" over both.
  const TCase cases[] = {{nullptr, ""}, {anonymous, "session user"}, {db, "database user"}, {nullptr, "cursor user"}};
  std::vector<TAuditRow> expected;
  int32_t id = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    // Opened before the option is set, so the round also shows that the user is looked up at the
    // change and not fixed when the cursor opens.
    TzbServerTableCursor* orders = Open("Orders", db);
    ASSERT_NE(orders, nullptr);
    if (c.Where) {
      ASSERT_EQ(c.Where->OptionSet("AuditUserID", c.Value), 0u);
    }
    if (!c.Where && *c.Value) {
      ASSERT_EQ(orders->OptionSet("AuditUserID", c.Value), 0u);
    }
    ASSERT_EQ(Insert(orders, ++id, "x"), 0u) << LastConvertedText();
    expected.push_back({"I", id, "x", c.Value, ""});
    Close(orders);
  }
  EXPECT_EQ(AuditRows("Orders"), expected);
}

TEST_F(AuditMonitorTest, BlobsAreCopiedOnlyWithIncludeBlobFields) {
  for (const bool include : {false, true}) {
    SCOPED_TRACE(include ? "with BLOBs" : "without BLOBs");
    const std::string name = include ? "WithBlobs" : "WithoutBlobs";
    TTableSetup setup;
    setup.IncludeBlobFields = include;
    ASSERT_EQ(Build(name, setup), 0u) << LastConvertedText();
    TzbServerTableCursor* cursor = Open(name);
    ASSERT_EQ(Insert(cursor, 1, "a", "memo text"), 0u) << LastConvertedText();
    ASSERT_EQ(Insert(cursor, 2, "b"), 0u) << LastConvertedText();
    // The audit keeps its own copy: it outlives the deleted record's BLOB.
    ASSERT_EQ(Delete(cursor, 1), 0u) << LastConvertedText();
    // With copying on, the insert and the delete of record 1 each carry the text. Record 2 has no
    // BLOB and shows null in both rounds.
    const std::optional<std::string> memo = include ? std::optional<std::string>("memo text") : std::nullopt;
    EXPECT_EQ(AuditRows(name), (std::vector<TAuditRow>{
                                   {"I", 1, "a", "alice", "", true, memo},
                                   {"I", 2, "b", "alice", "", true, std::nullopt},
                                   {"D", 1, "a", "alice", "", true, memo},
                               }));
  }
}

TEST_F(AuditMonitorTest, UnauditedTablesNestedTablesAndEarlierCursorsGetNoExtender) {
  TTableSetup noDescriptor;
  noDescriptor.HasDescriptor = false;
  TTableSetup switchedOff;
  switchedOff.UseAudit = false;
  ASSERT_EQ(Build("Plain", noDescriptor), 0u) << LastConvertedText();
  ASSERT_EQ(Build("Off", switchedOff), 0u) << LastConvertedText();
  ASSERT_EQ(Build("Orders"), 0u) << LastConvertedText();
  // The log is opened here as a table in its own right. It gets no extender, so a record written
  // to it does not cause another audit record. Insert works on it because its first fields match
  // those of "Orders".
  for (const char* table : {"Plain", "Off", "Orders:Audit Log"}) {
    SCOPED_TRACE(table);
    TzbServerTableCursor* cursor = Open(table);
    EXPECT_EQ(ExtenderOf(cursor), nullptr);
    EXPECT_EQ(Insert(cursor, 1, "x"), 0u) << LastConvertedText();
  }
  // The record put into the audit log by hand is all it holds.
  EXPECT_EQ(AuditRows("Orders").size(), 1u);

  // A cursor opened while the monitor was inactive stays unaudited.
  fMonitor->SetActive(false);
  TzbServerTableCursor* early = Open("Orders");
  fMonitor->SetActive(true);
  EXPECT_EQ(ExtenderOf(early), nullptr);
  ASSERT_EQ(Insert(early, 2, "early"), 0u) << LastConvertedText();
  // Stopping the monitor frees the extenders of cursors it audited.
  TzbServerTableCursor* audited = Open("Orders");
  ASSERT_NE(ExtenderOf(audited), nullptr);
  ASSERT_EQ(Insert(audited, 3, "audited"), 0u) << LastConvertedText();
  // Taken while the audit cursor opened by insert 3 still exists, so stopping the monitor must
  // lower the count by exactly one; the audited cursor itself stays open.
  const int32_t cursors = fEngine->CursorCount();
  fMonitor->SetState(zbsStopped);
  EXPECT_EQ(ExtenderOf(audited), nullptr);
  EXPECT_EQ(fMonitor->ExtenderCount(), 0);
  EXPECT_EQ(fEngine->CursorCount(), cursors - 1) << "the audit cursor went with its extender";
  ASSERT_EQ(Insert(audited, 4, "stopped"), 0u) << LastConvertedText();
  const std::vector<TAuditRow> rows = AuditRows("Orders");
  ASSERT_EQ(rows.size(), 2u);
  // Row 0 is the one put in by hand. Inserts 2 and 4 went through a cursor without an extender and
  // left no trace, so ID 3 is the second and last row.
  EXPECT_EQ(rows[1].ID, 3);
}

// A database freed with an audited cursor open frees the audit cursor with it.
TEST_F(AuditMonitorTest, AFreedDatabaseTakesTheAuditCursorsWithIt) {
  ASSERT_EQ(Build("Orders"), 0u) << LastConvertedText();
  const int32_t cursors = fEngine->CursorCount();
  TzbServerDatabase* db = nullptr;
  // Opened directly and not through OpenDatabase, because the test frees it; TearDown would
  // otherwise free it again. The same holds for the cursor below.
  ASSERT_EQ(OpenPath(db, fTemp.Path()), 0u) << LastConvertedText();
  TzbAbstractCursor* orders = nullptr;
  ASSERT_EQ(db->CursorOpen(orders, "Orders", "", omReadWrite, smShared, 10000, false), 0u);
  ASSERT_EQ(Insert(static_cast<TzbServerTableCursor*>(orders), 1, "a"), 0u) << LastConvertedText();
  // One is the "Orders" cursor, the other the audit cursor that the insert opened.
  EXPECT_EQ(fEngine->CursorCount(), cursors + 2);
  TzbAbstractServerObject::FreeObject(db);
  EXPECT_EQ(fEngine->CursorCount(), cursors);
  EXPECT_EQ(fMonitor->ExtenderCount(), 0);
  // The audit record was stored before the database was freed, so it is still found through the
  // fixture's own database.
  EXPECT_EQ(AuditRows("Orders").size(), 1u);
}

TEST_F(AuditMonitorTest, ACloseRequestWhileIdleClosesTheAuditCursorAndTheNextChangeReopensIt) {
  ASSERT_EQ(Build("Orders"), 0u) << LastConvertedText();
  TzbServerTableCursor* orders = Open("Orders");
  TzbAuditExtender* extender = ExtenderOf(orders);
  ASSERT_NE(extender, nullptr);
  // Nothing is opened before the first change.
  EXPECT_FALSE(extender->AuditCursorEngine()->HasCursor());
  ASSERT_EQ(Insert(orders, 1, "a"), 0u) << LastConvertedText();
  ASSERT_TRUE(extender->AuditCursorEngine()->HasCursor());
  TzbServerBaseTable* log = AuditTableOf(orders);
  ASSERT_NE(log, nullptr);

  // While an audit is being written the request is ignored.
  extender->AuditCursorEngine()->BeginUse();
  EXPECT_FALSE(log->sbtRequestCloseCursors(true));
  EXPECT_TRUE(extender->AuditCursorEngine()->HasCursor());
  // Ends the use begun above; without it the next request would be refused as well.
  extender->AuditCursorEngine()->EndUse();

  EXPECT_TRUE(log->sbtRequestCloseCursors(true));
  EXPECT_FALSE(extender->AuditCursorEngine()->HasCursor());
  // The prepared state goes with the cursor, since the next change has to work with a newly opened
  // one.
  EXPECT_FALSE(extender->CursorPrepared());
  ASSERT_EQ(Insert(orders, 2, "b"), 0u) << LastConvertedText();
  EXPECT_TRUE(extender->AuditCursorEngine()->HasCursor());

  // The session may close the audit cursor itself (it is one of its
  // objects): the engine forgets it and opens another.
  TzbAuditCursorEngine* engine = extender->AuditCursorEngine();
  // The cursor is fetched inside a use and closed after it, so that the close meets an idle
  // engine.
  engine->BeginUse();
  TzbServerTableCursor* audit = engine->Cursor();
  engine->EndUse();
  ASSERT_EQ(audit->Close(), 0u);
  EXPECT_FALSE(engine->HasCursor());
  ASSERT_EQ(Insert(orders, 3, "c"), 0u) << LastConvertedText();
  EXPECT_TRUE(engine->HasCursor());
  // The log cursor was closed twice between the changes, once by request and once directly. One
  // row for each insert shows that neither reopening lost or repeated a record.
  EXPECT_EQ(AuditRows("Orders"), (std::vector<TAuditRow>{
                                     {"I", 1, "a", "alice", ""},
                                     {"I", 2, "b", "alice", ""},
                                     {"I", 3, "c", "alice", ""},
                                 }));
}

TEST_F(AuditMonitorTest, AFailingAuditInsertFailsTheChangeWithItsCode) {
  TTableSetup setup;
  // The audit log as the descriptor lays it out, with a unique index on the
  // custom data, so that the second audit record violates it.
  setup.Adjust = [](TzbDataDictionary& aDict) {
    // Build does not add the log table itself. CheckValid runs first so that the table exists when
    // it is looked up by name and the key can refer to one of its fields.
    aDict.CheckValid(true);
    TzbNestedTableDescriptor* log = aDict.TablesDescriptor()->GetTableDescriptorFromName(zbAuditTableName);
    ASSERT_NE(log, nullptr);
    auto* key = static_cast<TzbCompKeyDescriptor*>(
        log->EnsureIndicesDescriptor()
            ->AddIndex("UniqueCustomData", 0, idNone, "",
                       TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    key->Add("Audit Custom Data");
  };
  ASSERT_EQ(Build("Orders", setup), 0u) << LastConvertedText();
  // Every change of this session now logs the same custom data. The first insert stores "same",
  // and each later audit record collides with it.
  ASSERT_EQ(fSession->OptionSet("AuditCustomData", "same"), 0u);
  TzbServerTableCursor* orders = Open("Orders");
  ASSERT_EQ(Insert(orders, 1, "a"), 0u) << LastConvertedText();
  // "Orders" has no unique index, so this code can come only from the audit insert, handed on as
  // the result of the change.
  EXPECT_EQ(Insert(orders, 2, "b"), zbErr::KeyViolation);
  EXPECT_EQ(Rename(orders, 1, "c"), zbErr::KeyViolation);
  EXPECT_EQ(Delete(orders, 1), zbErr::KeyViolation);
  // None of the refused changes is left in the table.
  EXPECT_EQ(IDs("Orders"), (std::vector<int32_t>{1}));
  std::vector<uint8_t> record;
  // Read again from the table, because a refused rename must leave the stored name at "a", not
  // just the number of records unchanged.
  Locate(orders, 1, record);
  EXPECT_EQ(VarToStr(orders->TableDescriptor()->FieldsDescriptor()->fsdGetFieldByIndexAsVariant(record.data(), kName)),
            "a");
  EXPECT_EQ(AuditRows("Orders"), (std::vector<TAuditRow>{{"I", 1, "a", "alice", "same"}}));
}

// An audited table whose audit log does not fit it: the dictionary is built
// unaudited and switched on in the open table, as an older file might hold it.
TEST_F(AuditMonitorTest, AnAuditLogThatNoLongerFitsIsSkippedWithOneWarningPerCursor) {
  TTableSetup unfit;
  // Built with auditing off, so that the hook can add a log of its own layout under the audit
  // table's name.
  unfit.UseAudit = false;
  unfit.Adjust = [](TzbDataDictionary& aDict) {
    TzbNestedTableDescriptor* log = aDict.TablesDescriptor()->AddTable(zbAuditTableName);
    log->AddRecordDescriptor();
    TzbFieldsDescriptor* fields = log->FieldsDescriptor();
    fields->AddField("ID", "", zbtInt32, 0, 0, false);
    fields->AddField("Label", "", zbtWideString, 20, 0, false);  // not "Name"
    fields->AddField("Memo", "", zbtBlobMemo, 0, 0, false);
    fields->AddField("Audit Changed At", "", zbtDateTime, 0, 0, false);
    fields->AddField("Audit User ID", "", zbtWideString, 50, 0, false);
    fields->AddField("Audit Custom Data", "", zbtWideString, 50, 0, false);
    fields->AddField("Audit Update Type", "", zbtWideChar, 0, 0, false);
  };
  TTableSetup missing;
  missing.UseAudit = false;
  ASSERT_EQ(Build("Unfit", unfit), 0u) << LastConvertedText();
  ASSERT_EQ(Build("Missing", missing), 0u) << LastConvertedText();
  for (const char* table : {"Unfit", "Missing"}) {
    // Stays open until TearDown, which keeps the table and its altered descriptor in memory for
    // the cursors opened below. The holder itself was opened before the switch.
    TzbServerTableCursor* holder = Open(table);
    AuditOf(holder->TableDescriptor())->SetUseAudit(true);
  }

  TzbServerTableCursor* first = Open("Unfit");
  TzbServerTableCursor* second = Open("Unfit");
  ASSERT_NE(ExtenderOf(first), nullptr);
  ASSERT_NE(ExtenderOf(second), nullptr);
  // A log that does not fit lets the change through: the inserts and the rename return 0, while
  // the log stays empty.
  EXPECT_EQ(Insert(first, 1, "a"), 0u) << LastConvertedText();
  EXPECT_EQ(Insert(first, 2, "b"), 0u) << LastConvertedText();
  EXPECT_EQ(Rename(second, 1, "c"), 0u) << LastConvertedText();
  EXPECT_EQ(IDs("Unfit"), (std::vector<int32_t>{1, 2}));
  EXPECT_TRUE(AuditRows("Unfit").empty());
  const std::vector<std::string> warnings = fLog->Texts(lpWarn);
  // Three changes through two cursors give two warnings: one for both inserts of the first cursor
  // and one for the rename of the second.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("\"Unfit\""), std::string::npos) << warnings[0];

  // A log that cannot be opened at all fails the change with the open's code.
  TzbServerTableCursor* missingLog = Open("Missing");
  EXPECT_EQ(Insert(missingLog, 1, "a"), zbErr::TableDoesNotExist);
  // The insert was refused, so its record must not remain in the table either.
  EXPECT_TRUE(IDs("Missing").empty());
}

// Close requests from another thread while one thread keeps changing: every
// change is audited once, whether its audit cursor was kept or reopened.
TEST_F(AuditMonitorTest, CloseRequestsFromAnotherThreadNeverLoseAnAudit) {
  ASSERT_EQ(Build("Orders"), 0u) << LastConvertedText();
  TzbServerTableCursor* orders = Open("Orders");
  // Opens the audit cursor before the threads start, as nothing is opened before a first change;
  // the requests then have something to close from the beginning.
  ASSERT_EQ(Insert(orders, 0, "first"), 0u) << LastConvertedText();
  TzbServerBaseTable* log = AuditTableOf(orders);
  ASSERT_NE(log, nullptr);
  // Counts the insert above as well: ID 0 comes from the main thread and 1 to 199 from the
  // changer, 200 audit records in all.
  constexpr int32_t kChanges = 200;
  std::atomic<bool> done{false};
  // Failures are counted here and checked after both threads have been joined, so the threads
  // themselves make no test assertions.
  std::atomic<int32_t> failures{0};
  std::thread changer([&] {
    for (int32_t id = 1; id < kChanges; ++id) {
      uint32_t result = 0;
      // A close request holds the session for a moment: the refused call
      // (raised by the session lock) did nothing and is made again.
      for (;;) {
        try {
          result = Insert(orders, id, "x");
        } catch (...) {
          // An exception that left the thread function would end the whole program. Turned into a
          // code, a refusal that was thrown is handled like one that was returned.
          result = zbConvertException(std::current_exception());
        }
        // Success and every other error leave the loop. Repeating on another code could try the
        // same failing insert forever.
        if (result != zbErr::IllegalReentry) break;
        std::this_thread::yield();
      }
      if (result != 0) failures.fetch_add(1);
    }
    // Set after the last insert, whatever its result; the requester loops until it sees this, and
    // its join would otherwise not return.
    done.store(true);
  });
  std::thread requester([&] {
    while (!done.load()) {
      log->sbtRequestCloseCursors(true);
      std::this_thread::yield();
    }
  });
  changer.join();
  requester.join();
  EXPECT_EQ(failures.load(), 0);
  const std::vector<TAuditRow> rows = AuditRows("Orders");
  ASSERT_EQ(rows.size(), static_cast<size_t>(kChanges));
  std::vector<int32_t> audited;
  // A null ID becomes -1, which sorts to the front and makes the comparison below fail.
  for (const TAuditRow& row : rows) audited.push_back(row.ID.value_or(-1));
  std::sort(audited.begin(), audited.end());
  // With exactly 200 rows, finding 0 to 199 in sorted order rules out both a missing and a doubled
  // record; the count alone would not notice one of each.
  for (int32_t id = 0; id < kChanges; ++id) EXPECT_EQ(audited[static_cast<size_t>(id)], id);
}

}  // namespace
