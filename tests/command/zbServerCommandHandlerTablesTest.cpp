// The table maintenance requests against the fake engine: what each request
// calls with which arguments, and what it answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdMapperDescriptor.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

// Upper-case digits with no prefix and no leading zeros, so 12289 gives "3001" and 0 gives "0". A
// 32-bit value needs eight digits at most, which fits the buffer with its terminator.
std::string TablesHex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

// Joins the names in field order, so the fixture's dictionary reads "A+B". A missing dictionary
// and one without a fields descriptor both give an empty string, so a call text cannot tell them
// apart.
std::string FieldNames(TzbDataDictionary* aDictionary) {
  std::string names;
  TzbFieldsDescriptor* fields = aDictionary ? aDictionary->FieldsDescriptor() : nullptr;
  for (int32_t i = 0; fields && i < fields->FieldCount(); ++i)
    names += (i ? "+" : "") + fields->FieldDescriptor(i)->Name();
  return names;
}

// "Source>Target" per mapping of the root's record mapper.
std::string Mappings(TzbBaseTableMapperDescriptor* aMapper) {
  // Three results stay distinct: "nil" for no mapper at all, "none" for a mapper whose record
  // mapper is absent or of another class, and "[]" for a record mapper with no field mappings.
  if (!aMapper) return "nil";
  auto* records = dynamic_cast<TzbRecordMapperDescriptor*>(aMapper->RecordMapper());
  if (!records) return "none";
  std::string text = "[";
  for (int32_t i = 0; i < records->FieldMapperCount(); ++i) {
    TzbFieldMapperDescriptor* mapping = records->FieldMappers(i);
    // The source comes first, though the older restructure request spells its texts target first.
    // A trailing "?" marks any data loss action other than dlaFail, so a mapping from Old to New
    // with dlaNull prints as "Old>New?".
    text += (i ? " " : "") + mapping->SourceName() + ">" + mapping->TargetName() +
            (mapping->DataLossAction() == dlaFail ? "" : "?");
  }
  return text + "]";
}

std::string B(bool aValue) { return aValue ? "True" : "False"; }

// A database with the table operations: each records its call with its
// arguments and answers Result; the task-starting ones make a task of the
// session.
class TTableDatabase : public TFakeDatabase {
  ZB_CLASS(TTableDatabase, TFakeDatabase)

 public:
  using TFakeDatabase::TFakeDatabase;

  // The call is recorded before Result is answered, so an operation that fails still shows up in
  // the list. An empty list therefore means that the request never reached a database.
  uint32_t Op(const std::string& aCall) {
    Calls.Add("Database." + aCall);
    return Result;
  }
  // The task is cleared first and made only when Op answers 0, so a failing operation hands back
  // null and leaves LastTask as it was. The unchecked cast holds because NewDatabase accepts only
  // a TFakeSession.
  uint32_t Task(const std::string& aCall, TzbAbstractTaskInfo*& aTask) {
    aTask = nullptr;
    if (const uint32_t code = Op(aCall)) return code;
    LastTask = static_cast<TFakeSession*>(Session())->NewTask();
    aTask = LastTask;
    return 0;
  }

  uint32_t TableBuild(bool aOverwrite, const std::string& aName, const std::string& aPassword,
                      TzbDataDictionary* aDictionary, TzbTableScope aScope, bool aAllowSystem) override {
    // Empty strings leave their place between the commas: "TableBuild(True,Orders,,A+B,0,False)"
    // was called with an empty password. The scope is printed as its number, so tsTempDatabase
    // shows as 2.
    return Op("TableBuild(" + B(aOverwrite) + "," + aName + "," + aPassword + "," + FieldNames(aDictionary) + "," +
              std::to_string(aScope) + "," + B(aAllowSystem) + ")");
  }
  uint32_t TablePack(const std::string& aName, const std::string& aPassword, TzbAbstractTaskInfo*& aTask) override {
    return Task("TablePack(" + aName + "," + aPassword + ")", aTask);
  }
  uint32_t TableBackup(const std::string& aName, const std::string& aPassword, TzbAbstractDatabase* aTarget,
                       TzbAbstractTaskInfo*& aTask) override {
    // The target is printed by its remote id in hex, which lets a row tell which database the
    // handler found; a null target would print as 0.
    return Task("TableBackup(" + aName + "," + aPassword + "," + TablesHex(aTarget ? aTarget->RemoteID() : 0) + ")", aTask);
  }
  uint32_t TableRebuildIndex(const std::string& aName, const std::string& aPassword, const std::string& aIndexName,
                             int32_t aIndexID, TzbAbstractTaskInfo*& aTask) override {
    return Task("TableRebuildIndex(" + aName + "," + aPassword + "," + aIndexName + "," + std::to_string(aIndexID) +
                    ")",
                aTask);
  }
  uint32_t TableRestructure(const std::string& aName, const std::string& aPassword, TzbDataDictionary* aDictionary,
                            TzbBaseTableMapperDescriptor* aMapper, bool aAllowSystem,
                            TzbAbstractTaskInfo*& aTask) override {
    return Task("TableRestructure(" + aName + "," + aPassword + "," + FieldNames(aDictionary) + "," +
                    Mappings(aMapper) + "," + B(aAllowSystem) + ")",
                aTask);
  }
  uint32_t TableAddIndex(const std::string& aName, const std::string& aPassword, TzbIndexDescriptor* aIndex,
                         bool aNewDefault) override {
    // A null index prints as "nil" instead of being dereferenced, so such a call shows up as a
    // text mismatch and not as a crash.
    return Op("TableAddIndex(" + aName + "," + aPassword + "," + (aIndex ? aIndex->Name() : "nil") + "," +
              B(aNewDefault) + ")");
  }
  uint32_t TableDropIndex(const std::string& aName, const std::string& aPassword, const std::string& aIndexName,
                          int32_t aIndexID) override {
    return Op("TableDropIndex(" + aName + "," + aPassword + "," + aIndexName + "," + std::to_string(aIndexID) + ")");
  }
  uint32_t TableRename(const std::string& aOld, const std::string& aNew, const std::string& aPassword) override {
    return Op("TableRename(" + aOld + "," + aNew + "," + aPassword + ")");
  }
  uint32_t TableRecover(const std::string& aName, const std::string& aPassword, TzbAbstractTaskInfo*& aTask) override {
    return Task("TableRecover(" + aName + "," + aPassword + ")", aTask);
  }
  uint32_t TableVerifyChecksum(const std::string& aName, const std::string& aPassword, bool aRaw, bool aForce,
                               TzbAbstractTaskInfo*& aTask) override {
    return Task("TableVerifyChecksum(" + aName + "," + aPassword + "," + B(aRaw) + "," + B(aForce) + ")", aTask);
  }
  uint32_t TableDelete(const std::string& aName, const std::string& aPassword) override {
    return Op("TableDelete(" + aName + "," + aPassword + ")");
  }
  uint32_t TableEmpty(const std::string& aName, const std::string& aPassword) override {
    return Op("TableEmpty(" + aName + "," + aPassword + ")");
  }
  uint32_t TableChangePassword(const std::string& aName, const std::string& aOld, const std::string& aNew) override {
    return Op("TableChangePassword(" + aName + "," + aOld + "," + aNew + ")");
  }
  uint32_t TableExists(const std::string& aName, const std::string& aPassword, bool& aExists,
                       bool aAllowSystem) override {
    // Success means that the table exists, so one field drives both the code and the flag: Result
    // 0 gives true, and 10024 gives false together with the error.
    aExists = Result == 0;
    return Op("TableExists(" + aName + "," + aPassword + "," + B(aAllowSystem) + ")");
  }
  uint32_t TableGetDictionary(const std::string& aName, const std::string& aPassword,
                              TzbDataDictionary* aDictionary) override {
    if (const uint32_t code = Op("TableGetDictionary(" + aName + "," + aPassword + ")")) return code;
    // Thrown only after the call was recorded and Result was found to be 0, so this stands for a
    // failure in the middle of an operation, apart from one reported by its code.
    if (ThrowInDictionary) throw std::runtime_error("broken dictionary");
    // Dictionary has to be set before a successful call gets here. SetUp does so for the fixture's
    // database only; others from NewDatabase keep it null and must not be asked for a dictionary.
    aDictionary->Assign(Dictionary);
    return 0;
  }
  uint32_t TableGetList(TStringList& aList) override {
    // Fills the list also when it then fails.
    for (const std::string& name : Tables) aList.Add(name);
    return Op("TableGetList");
  }
  uint32_t TableAutoIncGet(const std::string& aName, const std::string& aPassword, uint32_t& aValue) override {
    // A recognisable value on success and 0 on failure, matching the four zero bytes expected in a
    // failing reply.
    aValue = Result ? 0 : 4711;
    return Op("TableAutoIncGet(" + aName + "," + aPassword + ")");
  }

  // The code every operation answers with; it stays in force until a test changes it. 0 is
  // success.
  uint32_t Result = 0;
  // The task made by the latest successful Task call, not owned here. Requests that start no task
  // leave it alone, so a test that wants to know whether its own request made one resets it first.
  TzbAbstractTaskInfo* LastTask = nullptr;
  TzbDataDictionary* Dictionary = nullptr;  // what TableGetDictionary gives
  // Has an effect only while Result is 0, because TableGetDictionary returns a failing code before
  // it looks at this flag.
  bool ThrowInDictionary = false;
  std::vector<std::string> Tables;
};

// Each test gets its own harness, one session and one database of that session. Requests go out
// through One, and the texts recorded by the fake databases come back through Calls, so a test can
// compare both the reply and what was called.
class TablesRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dictionary._BaseName("Orders");
    dictionary.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
    // The same 41000 is passed to WriteToStream where the expected dictionary reply is built. The
    // two belong together, since the bytes of a reply are compared with a stream written for that
    // number.
    session = h.Engine->Open("alice", 41000);
    database = NewDatabase(session);
    database->Dictionary = &dictionary;
    // Cleared as the last step, so that a test starts from an empty list whatever the setup has
    // recorded.
    h.Engine->Calls.Clear();
  }

  // The new database records into the call list of its session, the one that Calls reads. A check
  // for no calls therefore also covers the second databases that tests create, including those of
  // other sessions.
  static TTableDatabase* NewDatabase(TFakeSession* aSession) {
    return zbCreateServerObject<TTableDatabase>(aSession, aSession->NewTransContext(), aSession->Calls);
  }

  // Sends as the fixture's session and insists on exactly one reply carrying the id of the
  // request. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value; without any reply, at(0) throws and the test fails instead of reading past the end.
  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    EXPECT_EQ(replies.at(0).MsgID, aMsgID);
    return replies.at(0);
  }
  std::vector<std::string> Calls() { return h.Engine->Calls.Get(); }
  // The signed form for value streams, whose Integer takes an int32_t; the fixed records take
  // RemoteID directly as U32.
  int32_t ID() const { return static_cast<int32_t>(database->RemoteID()); }

  // A value stream followed by a dictionary (and whatever follows it).
  Bytes WithDictionary(Bytes aHead, TzbDataDictionary& aDictionary) {
    TzbMemoryStream stream;
    TzbWriter writer(stream);
    aDictionary.WriteToWriter(writer, zbVersionNumber);
    // Flushed before the memory is read, since bytes still waiting in the writer's buffer would be
    // missing from the request.
    writer.FlushBuffer();
    const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
    aHead.insert(aHead.end(), bytes, bytes + stream.Size());
    return aHead;
  }
  // Joins two encoded parts without a separator or length, so the order of the arguments is the
  // order in which the handler reads them.
  static Bytes Cat(Bytes aHead, const Bytes& aTail) {
    aHead.insert(aHead.end(), aTail.begin(), aTail.end());
    return aHead;
  }
  // An index needs a dictionary with fields to refer to, so a throwaway owner with the single
  // field A is built around it. Only the index is written to the stream, and only its name shows
  // in the recorded call.
  static Bytes IndexStream(const std::string& aName) {
    TzbDataDictionary owner;
    owner.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    TzbIndexDescriptor* index = owner.EnsureIndicesDescriptor()->AddIndex(aName, 0, false, "");
    // Key on field number 0, which is A. The cast is unchecked and relies on AddIndex having made
    // a composite key.
    static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())->Add(0);
    TzbMemoryStream stream;
    TzbWriter writer(stream);
    index->SaveStandalone(writer, zbVersionNumber);
    writer.FlushBuffer();
    const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
    return Bytes(bytes, bytes + stream.Size());
  }
  static Bytes MapperStream() {
    TzbBaseTableMapperDescriptor mapper;
    // Uses dlaNull and not dlaFail so that the recorded text carries the "?" mark: "[Old>New?]"
    // shows that the data loss action travelled along with the two names.
    static_cast<TzbRecordMapperDescriptor*>(mapper.AddRecordMapper())->AddMapping("Old", "New", dlaNull);
    TzbMemoryStream stream;
    TzbWriter writer(stream);
    mapper.WriteToWriter(writer, zbVersionNumber);
    writer.FlushBuffer();
    const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
    return Bytes(bytes, bytes + stream.Size());
  }

  // Declared before the harness and so destroyed after it: the fake database keeps a bare pointer
  // to this dictionary, which must stay valid as long as the engine's objects exist.
  TzbDataDictionary dictionary;
  TCommandHarness h;
  TFakeSession* session = nullptr;
  TTableDatabase* database = nullptr;
};

// The shape of the reply data. It also decides what a failure looks like: rkTask and rkAutoInc
// keep four zero bytes, rkExists keeps one, and the others have no fixed size to fill.
enum TReplyKind { rkEmpty, rkTask, rkExists, rkAutoInc, rkDictionary, rkList };

// Body is a complete request that names the fixture's database; the failure pass patches that id
// inside a copy. Call leaves out the "Database." prefix, which is added on comparison.
struct TCase {
  TzbMsgID Id;
  Bytes Body;
  std::string Call;
  TReplyKind Kind;
};

// ---------------------------------------------------------------------------
// One row per request: what it calls and what it answers

TEST_F(TablesRequestTest, EachRequestCallsItsOperationWithItsArgumentsAndAnswersItsReply) {
  TFakeSession* other = h.Engine->Open("bob");
  (void)other;
  // In the same session as the source, as the backup row requires; a target from another session
  // is refused, which has its own test.
  TTableDatabase* target = NewDatabase(session);
  database->Tables = {"Orders", "Items"};
  h.Engine->Calls.Clear();
  const std::string trg = TablesHex(target->RemoteID());
  const uint32_t db = database->RemoteID();
  // Two encodings are mixed here: TFixed rows are records of fixed size, TValues rows are streams
  // of typed values. The fixed ones carry no password, so 530 expects "TablePack(Orders,)" where
  // 1810 expects "TablePack(Orders,pw)". Message 538 has no row because it calls nothing. The
  // allow-system argument is False throughout, as the option is not set in this test.
  const std::vector<TCase> cases = {
      {529, WithDictionary(TValues().Integer(ID()).Boolean(true).String("Orders"), dictionary),
       "TableBuild(True,Orders,,A+B,0,False)", rkEmpty},
      {530, TFixed().U32(db).ShortString("Orders"), "TablePack(Orders,)", rkTask},
      {531, TFixed().U32(db).ShortString("Orders").ShortString("ByA").I32(2), "TableRebuildIndex(Orders,,ByA,2)",
       rkTask},
      {532,
       Cat(WithDictionary(TValues().Integer(ID()).String("Orders"), dictionary),
           TValues().ListBegin().String("A=X").String("B=Y").ListEnd()),
       "TableRestructure(Orders,,A+B,[X>A Y>B],False)", rkTask},
      {533, Cat(TValues().WideString(u"pw").Boolean(true).Integer(ID()).String("Orders"), IndexStream("ByA")),
       "TableAddIndex(Orders,pw,ByA,True)", rkEmpty},
      {534, TFixed().U32(db).ShortString("Orders").ShortString("ByA").I32(-1), "TableDropIndex(Orders,,ByA,-1)",
       rkEmpty},
      {535, TFixed().U32(db).ShortString("Orders").ShortString("Sales"), "TableRename(Orders,Sales,)", rkEmpty},
      {536, TFixed().U32(db).ShortString("Orders"), "TableDelete(Orders,)", rkEmpty},
      {537, TFixed().U32(db).ShortString("Orders"), "TableEmpty(Orders,)", rkEmpty},
      {539, TValues().Integer(ID()).String("Orders").WideString(u"old").WideString(u"new"),
       "TableChangePassword(Orders,old,new)", rkEmpty},
      {540, TValues().Integer(ID()).String("Orders").WideString(u"pw").Integer(static_cast<int32_t>(target->RemoteID())),
       "TableBackup(Orders,pw," + trg + ")", rkTask},
      {541, TValues().Integer(ID()).String("Orders").WideString(u"pw").Boolean(true).Boolean(false),
       "TableVerifyChecksum(Orders,pw,True,False)", rkTask},
      {545, TFixed().U32(db).ShortString("Orders"), "TableExists(Orders,,False)", rkExists},
      {546, TFixed().U32(db).ShortString("Orders"), "TableGetDictionary(Orders,)", rkDictionary},
      {547, TFixed().U32(db), "TableGetList", rkList},
      {548, TValues().WideString(u"pw").Integer(ID()).String("Orders"), "TableAutoIncGet(Orders,pw)", rkAutoInc},
      {1810, TValues().Integer(ID()).String("Orders").WideString(u"pw"), "TablePack(Orders,pw)", rkTask},
      {1811, TValues().Integer(ID()).String("Orders").WideString(u"pw").String("ByA").Integer(5),
       "TableRebuildIndex(Orders,pw,ByA,5)", rkTask},
      {1812, Cat(WithDictionary(TValues().Integer(ID()).String("Orders").WideString(u"pw"), dictionary), MapperStream()),
       "TableRestructure(Orders,pw,A+B,[Old>New?],False)", rkTask},
      {1814, TValues().Integer(ID()).String("Orders").WideString(u"pw").String("ByA").Integer(5),
       "TableDropIndex(Orders,pw,ByA,5)", rkEmpty},
      {1815, TValues().Integer(ID()).String("Orders").String("Sales").WideString(u"pw"), "TableRename(Orders,Sales,pw)",
       rkEmpty},
      {1816, TValues().Integer(ID()).String("Orders").WideString(u"pw"), "TableDelete(Orders,pw)", rkEmpty},
      {1817, TValues().Integer(ID()).String("Orders").WideString(u"pw"), "TableEmpty(Orders,pw)", rkEmpty},
      {1818, TValues().Integer(ID()).String("Orders").WideString(u"pw"), "TableRecover(Orders,pw)", rkTask},
      {1825, TValues().Integer(ID()).String("Orders").WideString(u"pw"), "TableExists(Orders,pw,False)", rkExists},
      {1826, TValues().Integer(ID()).String("Orders").WideString(u"pw"), "TableGetDictionary(Orders,pw)",
       rkDictionary},
  };
  for (const TCase& c : cases) {
    h.Engine->Calls.Clear();
    // Reset so that a task found after the request must come from this very request and not from
    // an earlier row.
    database->LastTask = nullptr;
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    // Compares the whole list, so a second or additional call fails the row just as a wrong
    // argument does.
    EXPECT_EQ(Calls(), std::vector<std::string>{"Database." + c.Call}) << c.Id;
    switch (c.Kind) {
      case rkEmpty: EXPECT_TRUE(reply.Data.empty()) << c.Id; break;
      case rkTask: {
        ASSERT_NE(database->LastTask, nullptr) << c.Id;
        const uint32_t taskID = database->LastTask->RemoteID();
        EXPECT_EQ(reply.Data, TFixed().U32(taskID).Get()) << c.Id;
        // The task is the caller's to follow.
        TzbServerObjectRef<TzbAbstractTaskInfo> task;
        EXPECT_EQ(TzbAbstractServerObject::LookupByID(session->RemoteID(), taskID, task), 0u) << c.Id;
        break;
      }
      case rkExists: EXPECT_EQ(reply.Data, Bytes{1}) << c.Id; break;
      case rkAutoInc: EXPECT_EQ(reply.Data, TFixed().U32(4711).Get()) << c.Id; break;
      case rkDictionary: {
        TzbMemoryStream expected;
        // The expected bytes are written from the same dictionary the fake hands out, so the reply
        // must be exactly that stream with nothing before or after it.
        dictionary.WriteToStream(expected, 41000, true);
        const auto* bytes = static_cast<const uint8_t*>(expected.Memory());
        EXPECT_EQ(reply.Data, Bytes(bytes, bytes + expected.Size())) << c.Id;
        break;
      }
      case rkList:
        EXPECT_EQ(reply.Data, TValues().ListBegin().String("Orders").String("Items").ListEnd().Get()) << c.Id;
        break;
    }
  }

  // Failures: the operation's code passes on, with the fixed replies
  // zero-filled at their size and no data otherwise; an unknown database
  // (or one of another session) calls nothing.
  TTableDatabase* foreign = NewDatabase(h.Engine->Open("mallory"));
  // The first pass keeps the valid id and lets the operation fail with 10024. The second puts in
  // the id of another session's database, whose own Result is still 0: if it were reached, the
  // reply would show success and a recorded call instead of 9990 and none.
  for (const bool unknown : {false, true}) {
    database->Result = 10024;
    // Taken by value, because the second pass overwrites the id inside Body and the table itself
    // is const.
    for (TCase c : cases) {
      if (unknown) {
        // The database's id stands first, after the password of 548 and
        // the password and new-default flag of 533.
        const auto at = c.Id == 533   ? TValues().WideString(u"pw").Boolean(true).Get().size()
                        : c.Id == 548 ? TValues().WideString(u"pw").Get().size()
                                      : 0;
        // True for 530, 531, 534 to 537 and 545 to 547, the rows built with TFixed. All others,
        // including everything from 1810 on, hold the id as a typed integer. A new row between 530
        // and 547 has to agree with this condition.
        const bool fixed = c.Id >= 530 && c.Id <= 547 && c.Id != 532 && c.Id != 533 && (c.Id < 539 || c.Id > 541);
        const Bytes own = fixed ? TFixed().U32(db).Get() : TValues().Integer(ID()).Get();
        // Four bytes stand for the fixed form here, so the choice works only as long as a typed
        // integer is not four bytes long itself.
        const Bytes alien = own.size() == 4 ? TFixed().U32(foreign->RemoteID()).Get()
                                            : TValues().Integer(static_cast<int32_t>(foreign->RemoteID())).Get();
        // The id is replaced in place, so both encodings must have the same length; otherwise the
        // values behind it would shift and the request would fail for another reason.
        ASSERT_EQ(own.size(), alien.size()) << c.Id;
        // Makes sure that the offset really points at the database's id before anything is
        // overwritten.
        ASSERT_TRUE(std::equal(own.begin(), own.end(), c.Body.begin() + static_cast<ptrdiff_t>(at))) << c.Id;
        std::copy(alien.begin(), alien.end(), c.Body.begin() + static_cast<ptrdiff_t>(at));
      }
      h.Engine->Calls.Clear();
      const TReply reply = One(c.Id, c.Body);
      EXPECT_EQ(reply.ErrorCode, unknown ? 9990u : 10024u) << c.Id;
      if (unknown) {
        EXPECT_TRUE(Calls().empty()) << c.Id;
      }
      const size_t size = c.Kind == rkTask || c.Kind == rkAutoInc ? 4 : c.Kind == rkExists ? 1 : 0;
      // The fake fills the list before it fails, and those names are expected in the reply next to
      // the error code. With an unknown database nothing was called, so that reply is empty.
      if (c.Kind == rkList && !unknown)
        EXPECT_EQ(reply.Data, TValues().ListBegin().String("Orders").String("Items").ListEnd().Get());
      else
        EXPECT_EQ(reply.Data, Bytes(size, 0)) << c.Id << (unknown ? " unknown" : " failing");
    }
  }
}

// Every size is the full record, sent one byte short. The id takes 4 bytes and each name 256, so
// 530 needs 4 + 256 = 260, 535 needs 4 + 256 + 256 = 516, and 531 needs 4 more for the index
// number, 520.
TEST_F(TablesRequestTest, ShortFixedRecordsAre9986WithoutDataOrCalls) {
  for (const auto& [id, size] : std::vector<std::pair<TzbMsgID, size_t>>{
           {530, 260}, {531, 520}, {534, 520}, {535, 516}, {536, 260}, {537, 260}, {538, 260}, {545, 260},
           {546, 260}, {547, 4}}) {
    // The body is all zeros, so it names no database of the test either. Getting 9986 and not 9990
    // shows that the length is checked before the database is looked up; for 538 it also comes
    // before the refusal.
    const TReply reply = One(id, Bytes(size - 1, 0));
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
}

// ---------------------------------------------------------------------------
// Layouts told apart by the kind of a value

TEST_F(TablesRequestTest, BuildReadsScopeAndPasswordOnlyWhenAnIntegerFollowsOverwrite) {
  // After the overwrite flag, a string is taken as the table name, with scope 0 and an empty
  // password. An integer there is the scope, and password and name follow it.
  const struct {
    Bytes Head;
    std::string Call;
  } cases[] = {
      {TValues().Integer(ID()).Boolean(false).String("Orders"), "TableBuild(False,Orders,,A+B,0,True)"},
      {TValues().Integer(ID()).Boolean(false).Integer(tsTempDatabase).WideString(u"pw").String("Orders"),
       "TableBuild(False,Orders,pw,A+B,2,True)"},
  };
  // Turns the last argument of the expected calls to True; the same request without the option
  // expects False in the table of rows.
  database->OptionSet("ALLOWSYSTEMTABLEACCESS", "1");
  for (const auto& c : cases) {
    h.Engine->Calls.Clear();
    EXPECT_EQ(One(529, WithDictionary(c.Head, dictionary)).ErrorCode, 0u);
    EXPECT_EQ(Calls(), std::vector<std::string>{"Database." + c.Call});
  }
  // A scope out of range would narrow to another one (256 to tsPersistent).
  h.Engine->Calls.Clear();
  // The values sit just above the last scope, below zero, and where cutting off high bits would
  // give a valid one: 258 is 256 + 2 and would become tsTempDatabase, and 1 << 40 has 32 zero bits
  // at its low end. Int64 is used because that last value does not fit Integer.
  for (int64_t scope : {int64_t{tsTempUnnamed + 1}, int64_t{256}, int64_t{258}, int64_t{-1}, int64_t{1} << 40}) {
    const TReply reply = One(
        529, WithDictionary(TValues().Integer(ID()).Boolean(false).Int64(scope).WideString(u"pw").String("Orders"),
                            dictionary));
    EXPECT_EQ(reply.ErrorCode, 9986u) << scope;
    EXPECT_TRUE(reply.Data.empty()) << scope;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(TablesRequestTest, AddIndexAndAutoIncGetWithoutALeadingStringAreTheOlderForms) {
  // The first value is the database's id and not a password, so the handler must fill in an empty
  // password and, for the index, False for the new default.
  EXPECT_EQ(One(533, Cat(TValues().Integer(ID()).String("Orders"), IndexStream("ByB"))).ErrorCode, 0u);
  EXPECT_EQ(One(548, TValues().Integer(ID()).String("Orders")).Data, TFixed().U32(4711).Get());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Database.TableAddIndex(Orders,,ByB,False)",
                                               "Database.TableAutoIncGet(Orders,)"}));
}

TEST_F(TablesRequestTest, ExistsPassesFalseInTheOlderFormAndTheDatabasesAllowSystemInTheNewer) {
  // Without this option both forms pass False and could not be told apart.
  database->OptionSet("ALLOWSYSTEMTABLEACCESS", "1");
  One(545, TFixed().U32(database->RemoteID()).ShortString("Orders"));
  One(1825, TValues().Integer(ID()).String("Orders").WideString(u""));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Database.TableExists(Orders,,False)",
                                               "Database.TableExists(Orders,,True)"}));
}

TEST_F(TablesRequestTest, TheOlderRestructureMapsTargetEqualsSourceInListOrder) {
  // Each text reads target, "=", source, while the recorded call prints the source first:
  // "Name=CustName" becomes "CustName>Name". In the last row "A=B=C" gives target A with source
  // "B=C", and "Solo" gives an empty source. That row sends Solo first but expects A's mapping
  // first, so the expected text does not follow the order of sending.
  const struct {
    std::vector<std::string> Texts;
    std::string Mapping;
  } cases[] = {
      {{"Name=CustName"}, "[CustName>Name]"},
      {{}, "[]"},
      // Only the first "=" splits; a text without one has no source.
      {{"Solo", "A=B=C"}, "[B=C>A >Solo]"},
  };
  for (const auto& c : cases) {
    h.Engine->Calls.Clear();
    TValues list;
    list.ListBegin();
    for (const std::string& text : c.Texts) list.String(text);
    // With no texts this is a list of no elements, which still yields a record mapper: the call
    // shows "[]" and not "none" or "nil".
    list.ListEnd();
    const TReply reply = One(532, Cat(WithDictionary(TValues().Integer(ID()).String("Orders"), dictionary), list));
    EXPECT_EQ(reply.ErrorCode, 0u);
    EXPECT_EQ(Calls(), std::vector<std::string>{"Database.TableRestructure(Orders,,A+B," + c.Mapping + ",False)"});
  }
  // A target mapped twice is a malformed request: nothing is called.
  h.Engine->Calls.Clear();
  // The targets "A" and "a" count as the same one, so letter case does not make a target distinct.
  // Only a nonzero code is required, not a particular one.
  const TReply twice = One(532, Cat(WithDictionary(TValues().Integer(ID()).String("Orders"), dictionary),
                                    TValues().ListBegin().String("A=X").String("a=Y").ListEnd()));
  EXPECT_NE(twice.ErrorCode, 0u);
  EXPECT_TRUE(Calls().empty());
}

// ---------------------------------------------------------------------------
// Refusals and failures

TEST_F(TablesRequestTest, TheOlderRecoverIsRefusedWithItsTextUnlessTheDatabaseIsUnknown) {
  h.SetLogging(true);
  const TReply reply = One(538, TFixed().U32(database->RemoteID()).ShortString("Orders"));
  EXPECT_EQ(reply.ErrorCode, 12289u);
  EXPECT_TRUE(reply.Data.empty());
  EXPECT_TRUE(Calls().empty());
  uint32_t code = 0;
  std::string text;
  // The reply carries just the code, so the text is taken from the last converted exception. It is
  // read before the next request is sent, which fails too and could replace it.
  EzbBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 12289u);
  EXPECT_EQ(text, "zbnmDatabaseTableRecover is not supported, use zbnmDatabaseTableRecover2 instead");
  const auto log = h.Log->Get();
  // One entry for the request with all its lines, one for the error. The error entry prints the
  // code in hex: $3001 is 12289.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "DatabaseTableRecover\n  SessionID [" + TablesHex(session->RemoteID()) + "]\n  DBaseID   [" +
                        TablesHex(database->RemoteID()) + "]\n  TableName [Orders]");
  EXPECT_EQ(log[1], "*ERROR* $3001 [" + text + "]");
  // An id that is not a database of this session gives 9990 here, so the lookup comes before the
  // refusal.
  EXPECT_EQ(One(538, TFixed().U32(0x7777).ShortString("Orders")).ErrorCode, 9990u);
}

TEST_F(TablesRequestTest, BackupToADatabaseOfAnotherSessionIs9990AndCallsNothing) {
  // The source database is valid in this request, so the 9990 can only come from the target, which
  // is looked up within the caller's session as well. The reply keeps its four zero bytes where
  // the task id would be.
  TTableDatabase* foreign = NewDatabase(h.Engine->Open("mallory"));
  h.Engine->Calls.Clear();
  const TReply reply = One(
      540, TValues().Integer(ID()).String("Orders").WideString(u"pw").Integer(static_cast<int32_t>(foreign->RemoteID())));
  EXPECT_EQ(reply.ErrorCode, 9990u);
  EXPECT_EQ(reply.Data, Bytes(4, 0));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(TablesRequestTest, ADictionaryGoesOutInTheClientFormAndAFailureWhileMakingItAnswersNoData) {
  // The reference goes into the fixture's dictionary, which the fake assigns to the handler's one,
  // so the table password set below is part of what the handler has to write out.
  TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&dictionary)->AddReference();
  auto* rtarget = static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor());
  rtarget->SetTableName("Items");
  rtarget->SetPassword("s3cr3tPW");
  for (TzbMsgID id : {546u, 1826u}) {
    const Bytes body = id == 546 ? TFixed().U32(database->RemoteID()).ShortString("Orders").Get()
                                 : TValues().Integer(ID()).String("Orders").WideString(u"pw").Get();
    const TReply reply = One(id, body);
    ASSERT_EQ(reply.ErrorCode, 0u);
    const std::string secret = "s3cr3tPW";
    // Searches the raw bytes of the whole reply, so the password is found wherever it might stand
    // in the layout.
    EXPECT_EQ(std::search(reply.Data.begin(), reply.Data.end(), secret.begin(), secret.end()), reply.Data.end());
    // A client reads it back with the password empty.
    TzbStaticMemoryStream stream(const_cast<uint8_t*>(reply.Data.data()), static_cast<int32_t>(reply.Data.size()));
    TzbDataDictionary back;
    back.ReadFromStream(stream, "Orders");
    EXPECT_EQ(FieldNames(&back), "A+B");

    // The operation now throws although its code would be 0. The same body succeeded a moment ago,
    // so the error is due to the exception alone, and no partly written dictionary may be sent.
    database->ThrowInDictionary = true;
    const TReply broken = One(id, body);
    EXPECT_NE(broken.ErrorCode, 0u);
    EXPECT_TRUE(broken.Data.empty());
    // Put back because the second message id starts with a request that has to succeed.
    database->ThrowInDictionary = false;
  }
}

TEST_F(TablesRequestTest, NoPasswordReachesTheLog) {
  h.SetLogging(true);
  TTableDatabase* target = NewDatabase(session);
  const std::u16string pw = u"PW_SECRET";
  // Requests in the forms that carry a password, each with the marker in the password's place; 539
  // has it twice, as old and as new. The older fixed records have no such field and are left out.
  const std::vector<std::pair<TzbMsgID, Bytes>> requests = {
      {529, WithDictionary(TValues().Integer(ID()).Boolean(true).Integer(0).WideString(pw).String("Orders"),
                           dictionary)},
      {533, Cat(TValues().WideString(pw).Boolean(false).Integer(ID()).String("Orders"), IndexStream("ByA"))},
      {539, TValues().Integer(ID()).String("Orders").WideString(pw).WideString(pw)},
      {540, TValues().Integer(ID()).String("Orders").WideString(pw).Integer(static_cast<int32_t>(target->RemoteID()))},
      {541, TValues().Integer(ID()).String("Orders").WideString(pw).Boolean(false).Boolean(true)},
      {548, TValues().WideString(pw).Integer(ID()).String("Orders")},
      {1810, TValues().Integer(ID()).String("Orders").WideString(pw)},
      {1811, TValues().Integer(ID()).String("Orders").WideString(pw).String("ByA").Integer(1)},
      {1812, Cat(WithDictionary(TValues().Integer(ID()).String("Orders").WideString(pw), dictionary), MapperStream())},
      {1814, TValues().Integer(ID()).String("Orders").WideString(pw).String("ByA").Integer(1)},
      {1815, TValues().Integer(ID()).String("Orders").String("Sales").WideString(pw)},
      {1816, TValues().Integer(ID()).String("Orders").WideString(pw)},
      {1817, TValues().Integer(ID()).String("Orders").WideString(pw)},
      {1818, TValues().Integer(ID()).String("Orders").WideString(pw)},
      {1825, TValues().Integer(ID()).String("Orders").WideString(pw)},
      {1826, TValues().Integer(ID()).String("Orders").WideString(pw)},
  };
  for (const auto& [id, body] : requests) {
    // Cleared for each request, so that an entry found below belongs to the id printed with the
    // failure.
    h.Log->Clear();
    EXPECT_EQ(One(id, body).ErrorCode, 0u) << id;
    const auto log = h.Log->Get();
    // Guards the search that follows: with logging off or nothing written, the loop would have no
    // entries to look at and would pass without testing anything.
    ASSERT_GE(log.size(), 2u) << id;
    for (const std::string& entry : log) EXPECT_EQ(entry.find("PW_SECRET"), std::string::npos) << id << ": " << entry;
  }
}

TEST_F(TablesRequestTest, LogLinesFollowTheirLabels) {
  h.SetLogging(true);
  // The two lines that follow the request's name in every entry below; the ids are printed in hex
  // without padding.
  const std::string head = "  SessionID [" + TablesHex(session->RemoteID()) + "]\n  DBaseID   [" +
                           TablesHex(database->RemoteID()) + "]\n";
  One(529, WithDictionary(TValues().Integer(ID()).Boolean(true).Integer(2).WideString(u"pw").String("Orders"),
                          dictionary));
  One(1811, TValues().Integer(ID()).String("Orders").WideString(u"pw").String("ByA").Integer(5));
  One(1825, TValues().Integer(ID()).String("Orders").WideString(u"pw"));
  One(548, TValues().Integer(ID()).String("Orders"));
  // Still the task of the index rebuild, since the two requests sent after it start none.
  const std::string task = TablesHex(database->LastTask->RemoteID());
  // Each request gives one entry with its labels, then "-OK-". The rebuild and the exists request
  // add an entry of their own with the outcome after that; the build and the auto-increment
  // request do not. Spacing inside the labels is part of the comparison, as in "TableScope[",
  // which has no blank before its bracket.
  EXPECT_EQ(h.Log->Get(),
            (std::vector<std::string>{
                "DatabaseTableBuild\n" + head + "  TableScope[tsTempDatabase]\n  Overwrite [True]\n  TableName [Orders]",
                "-OK-",
                "DatabaseTableRebuildIndex2\n" + head + "  TableName [Orders]\n  IndexName [ByA]\n  IndexID   [5]",
                "-OK-", "  TaskID    [" + task + "]",
                "DatabaseTableExists2\n" + head + "  TableName [Orders]", "-OK-", "  Exists    [True]",
                "nmDatabaseTableAutoIncGet\n" + head + "  TableName [Orders]", "-OK-"}));
}

}  // namespace
