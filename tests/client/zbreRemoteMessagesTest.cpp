// Every request the remote session, its transaction contexts and databases
// send, as one table: the call, the message id and body the server's handler
// reads (or that nothing is sent), and the call's result. The bodies are
// written here value by value in the handler's reading order.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/zbStringList.h"
#include "tests/client/zbreTestMakers.h"
#include "tests/client/zbreTestTransport.h"
#include "tests/client/zbreTestValues.h"

namespace {

using namespace zbreTest;

// Marks a row whose call must be answered on the client, without any request. The loops below test
// for it before they look at what was sent.
constexpr TzbMsgID kNothing = 0;

// One row of the table. Call captures the test's locals by reference and leaves its outputs in
// them, so a row must not outlive the test body.
struct TCase {
  const char* Name;
  std::function<uint32_t()> Call;
  std::vector<TReply> Replies;  // empty: one reply of the request's id, code 0, no data
  TzbMsgID MsgID;               // kNothing: no request may go out
  Bytes Body;
  uint32_t Result;
};

// Holds two sessions with a context each, so that a test can mix objects of different sessions.
// The transport is scripted: a reply is queued with Then before the call that reads it, and every
// request lands in Transport.Sent.
class RemoteMessages : public ::testing::Test, protected TRemoteFixture {
 protected:
  void SetUp() override {
    Session = Open();
    Other = Open();
    ASSERT_TRUE(Session && Other);
    // The reply is the id the server gives the new context. Session's context is therefore 9 and
    // Other's 0x19, and the expected bodies name the context by that number.
    Transport.Then({{0, 0, U32(9)}});
    ASSERT_EQ(Session->TransContextCreate(Context, 10), 0u);
    Transport.Then({{0, 0, U32(0x19)}});
    ASSERT_EQ(Other->TransContextCreate(OtherContext, 10), 0u);
    // The ids differ so that a body shows which object was meant: 0x21 and 0x31 belong to Session
    // and context 9, 0x41 to Other and context 0x19.
    Database = OpenDatabase(Session, Context, 0x21);
    Target = OpenDatabase(Session, Context, 0x31);
    OtherDatabase = OpenDatabase(Other, OtherContext, 0x41);
    ASSERT_TRUE(Database && Target && OtherDatabase);
    FillDictionary(Dictionary);
    // As the build checks it, so that it writes the same bytes before and after.
    Dictionary.CheckValid(true);
    // The index lives in a dictionary of its own, so adding it does not change Dictionary, whose
    // bytes other rows compare.
    IndexOwner.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    Index = IndexOwner.EnsureIndicesDescriptor()->AddIndex("ByA", 0, false, "");
    // Field number 0 is the field A added above; the key needs it to exist first.
    static_cast<TzbCompKeyDescriptor*>(Index->KeyDescriptor())->Add(0);
    static_cast<TzbRecordMapperDescriptor*>(MapperDesc.AddRecordMapper())->AddMapping("Old", "New", dlaNull);
    // Drops the requests of the set-up, so that Sent[0] in a test is the first request of the test
    // itself.
    Transport.Sent.clear();
  }
  // Frees from the inside out: tasks, then databases, then the contexts they were opened in, then
  // the second session. Session comes from TRemoteFixture and is not deleted here. If SetUp
  // stopped early the pointers are still null, and deleting null does nothing.
  void TearDown() override {
    for (TzbAbstractTaskInfo* task : Tasks) delete task;
    for (TzbAbstractDatabase* database : Opened) delete database;
    delete Database;
    delete Target;
    delete OtherDatabase;
    delete Context;
    delete OtherContext;
    delete Other;
  }
  TzbAbstractDatabase* OpenDatabase(TzbRemoteSession* aSession, TzbAbstractTransContext* aContext, int32_t aID) {
    // The false says that the server made no context, which is the only answer accepted when a
    // context was sent; one id follows. With 0x21 the reply is false, 0x21.
    Transport.Then({{0, 0, Tagged({B(false), I(aID)})}});
    TzbAbstractDatabase* database = nullptr;
    // The result is not returned. A failed open shows as a null database, which SetUp asserts on.
    aSession->DatabaseOpen(database, "Name", "Data", aContext, omReadWrite, smShared, 10);
    return database;
  }
  // Keeps what a call made, for the tear-down.
  uint32_t Task(uint32_t aResult, TzbAbstractTaskInfo* aTask) {
    if (aTask) Tasks.push_back(aTask);
    return aResult;
  }

  // A member, so it is in place before SetUp opens anything and stays until TearDown has finished.
  TFakeMakers Makers;
  TzbRemoteSession* Other = nullptr;
  TzbAbstractTransContext* Context = nullptr;
  TzbAbstractTransContext* OtherContext = nullptr;
  TzbAbstractDatabase* Database = nullptr;
  TzbAbstractDatabase* Target = nullptr;
  TzbAbstractDatabase* OtherDatabase = nullptr;
  std::vector<TzbAbstractTaskInfo*> Tasks;
  // Databases opened by table rows, handed over by the keep lambda and freed in TearDown ahead of
  // the contexts.
  std::vector<TzbAbstractDatabase*> Opened;
  TzbDataDictionary Dictionary;
  TzbDataDictionary IndexOwner;
  // Owned by IndexOwner; valid as long as that dictionary is.
  TzbIndexDescriptor* Index = nullptr;
  TzbBaseTableMapperDescriptor MapperDesc;
  TzbAbstractTaskInfo* TaskOut = nullptr;
};

// The rows run in order against the same objects, so some depend on earlier ones: "session timeout
// unchanged" sends nothing only because the row before it has already set 6000. Keep such pairs
// together when adding or moving rows.
TEST_F(RemoteMessages, EachCallSendsItsBodyOrNothing) {
  // Handed to Dict, IndexDesc and Mapper alike, so all descriptors in the expected bodies are
  // written the same way.
  constexpr int32_t v = 30900;
  // The plain form of the id, for bodies that are not tagged. Tagged bodies carry the same id as
  // I(0x21).
  const Bytes dbID = U32(0x21);
  std::string text;
  TStringList lines;
  std::vector<std::unique_ptr<TzbAliasDescriptor>> aliases;
  bool exists = false;
  uint32_t value = 0;
  int32_t level = 0;
  int64_t space = 0;
  TzbAbstractTransContext* context = nullptr;
  TzbAbstractDatabase* database = nullptr;
  TzbAbstractCursor* cursor = nullptr;
  TzbAbstractStatement* statement = nullptr;
  // Takes charge of what a row made and passes the result through. The call is the argument, so it
  // has finished before the body looks at database and context.
  auto keep = [&](uint32_t aResult) {
    // The exchange sets the local back to null, so the next row starts without an object and none
    // is recorded twice.
    if (database) Opened.push_back(std::exchange(database, nullptr));
    if (context) {
      // A context is freed at once. Anything this sends follows the create request, and the loop
      // compares the body of Sent[0] only.
      delete std::exchange(context, nullptr);
    }
    return aResult;
  };
  TzbSqlParamList params(2);
  params[0].piParamName = "In";
  params[0].piParamType = zbptInput;
  params[0].piDataType = zbtInt32;
  // Four bytes of input data. In the expected body they appear as I(4) and a list with the raw
  // bytes, while the output parameter, which has no data, ends with I(0) and no list.
  params[0].piData = {1, 2, 3, 4};
  params[1].piParamName = "Out";
  params[1].piParamType = zbptOutput;
  params[1].piDataType = zbtInt32;
  TzbMemoryStream prepare, setParams, exec, getParams;
  // Starts at a value the reply does not give, so that sedPrepare after the loop must have come
  // from the reply's phase byte.
  TzbStatementExecDirectPhase phase = sedAlloc;
  // One reply shared by the rows that fetch a string list: begin mark, the lines, end mark.
  const Bytes stringList = Tagged({ListBegin(), S("A=1"), ListEnd()});

  const std::vector<TCase> cases = {
      // The session's own requests: no object id, the session names itself.
      {"AliasAdd", [&] { return Session->AliasAdd("Data", "/srv/data", true); }, {}, 262,
       Tagged({S("Data"), S("/srv/data"), B(true)}), 0},
      {"AliasAdd of an invalid name", [&] { return Session->AliasAdd("Bad ", "/x", false); }, {}, kNothing, {},
       10067},
      {"AliasDelete", [&] { return Session->AliasDelete("Data"); }, {}, 263, Tagged({S("Data")}), 0},
      {"AliasDelete of no name", [&] { return Session->AliasDelete(""); }, {}, kNothing, {}, 10014},
      {"AliasModify", [&] { return Session->AliasModify("Data", "New", "/srv/new", false); }, {}, 264,
       Tagged({S("Data"), S("New"), S("/srv/new"), B(false)}), 0},
      {"AliasGetList", [&] { return Session->AliasGetList(aliases); },
       {{0, 0, Tagged({ListBegin(), S("Data"), S("/d"), ListEnd()})}}, 260, {}, 0},
      {"AliasGetPath", [&] { return Session->AliasGetPath("Data", text); }, {{0, 0, Tagged({S("/d")})}}, 265,
       Tagged({S("Data")}), 0},
      {"CloseInactiveFolders", [&] { return Session->CloseInactiveFolders(); }, {}, 273, {}, 0},
      {"CloseInactiveTables", [&] { return Session->CloseInactiveTables(); }, {}, 274, {}, 0},
      {"DatabaseOpen by name in a context",
       [&] { return keep(Session->DatabaseOpen(database, "Name", "Data", Context, omReadWrite, smShared, 11)); },
       {{0, 0, Tagged({B(false), I(0x51)})}}, 290, Tagged({S("Name"), S("Data"), I(9), I(2), I(1), I(11)}), 0},
      {"DatabaseOpen by an unchecked path",
       [&] { return keep(Session->DatabaseOpen(database, "Path", " /a b/ ", nullptr, omReadOnly, smExclusive, 12)); },
       {{0, 0, Tagged({B(true), I(0x52), I(0x53)})}}, 290,
       Tagged({S("Path"), S(" /a b/ "), I(0), I(0), I(0), I(12)}), 0},
      {"DatabaseOpen of no name",
       [&] { return keep(Session->DatabaseOpen(database, "Name", "", nullptr, omReadWrite, smShared, 10)); }, {},
       kNothing, {}, 10014},
      {"DatabaseOpen in another session's context",
       [&] { return keep(Session->DatabaseOpen(database, "Name", "Data", OtherContext, omReadWrite, smShared, 10)); },
       {}, kNothing, {}, 10760},
      {"TransContextCreate", [&] { return keep(Session->TransContextCreate(context, 77)); }, {{0, 0, U32(0x61)}}, 337,
       U32(77), 0},
      {"GetRegisteredClassList", [&] { return Session->GetRegisteredClassList(setBlobEngines, lines); },
       {{0, 0, Tagged({ListBegin(), S("Blob"), ListEnd()})}}, 305, Bytes{1}, 0},
      {"PasswordAdd", [&] { return Session->PasswordAdd("pä"); }, {}, 321, Tagged({W(u"pä")}), 0},
      {"PasswordRemove", [&] { return Session->PasswordRemove("pw"); }, {}, 322, Tagged({W(u"pw")}), 0},
      {"PasswordRemoveAll", [&] { return Session->PasswordRemoveAll(); }, {}, 323, {}, 0},
      {"session OptionClear", [&] { return Session->OptionClear("A"); }, {}, 499, Tagged({S("A")}), 0},
      {"session OptionSet", [&] { return Session->OptionSet("A", "1"); }, {}, 500, Tagged({S("A"), S("1")}), 0},
      {"session OptionGet", [&] { return Session->OptionGet("A", text); }, {{0, 0, Tagged({S("1")})}}, 501,
       Tagged({S("A")}), 0},
      {"session OptionGetEffective", [&] { return Session->OptionGetEffective("A", text); },
       {{0, 0, Tagged({S("1")})}}, 502, Tagged({S("A")}), 0},
      {"session OptionList", [&] { return Session->OptionList(lines); }, {{0, 0, stringList}}, 503, {}, 0},
      {"session OptionListEffective", [&] { return Session->OptionListEffective(lines); }, {{0, 0, stringList}}, 504,
       {}, 0},
      {"session timeout", [&] { return Session->SetTimeout(6000), 0u; }, {}, 496, U32(6000), 0},
      {"session timeout unchanged", [&] { return Session->SetTimeout(6000), 0u; }, {}, kNothing, {}, 0},

      // A transaction context: its id first.
      {"TransactionStart", [&] { return Context->TransactionStart(true, false); }, {}, 2305,
       Packed({U32(9), {1}, {0}}), 0},
      {"TransactionStartWith no cursor", [&] { return Context->TransactionStartWith(false, true, {}); }, {}, 2306,
       Tagged({I(9), B(false), B(true), I(0)}), 0},
      {"TransactionCommit", [&] { return Context->TransactionCommit(); }, {}, 2307, U32(9), 0},
      {"TransactionRollback", [&] { return Context->TransactionRollback(); }, {}, 2308, U32(9), 0},
      {"TransactionCorrupted", [&] { return Context->TransactionCorrupted(); }, {}, 2309, U32(9), 0},
      {"TransactionGetLevel", [&] { return Context->TransactionGetLevel(level); }, {{0, 0, U32(1)}}, 2310, U32(9), 0},
      {"context timeout", [&] { return Context->SetTimeout(33), 0u; }, {}, 2544, Packed({U32(9), U32(33)}), 0},
      {"context OptionSet", [&] { return Context->OptionSet("A", "1"); }, {}, 2548, Tagged({I(9), S("A"), S("1")}), 0},
      {"context OptionGet", [&] { return Context->OptionGet("A", text); }, {{0, 0, Tagged({S("1")})}}, 2549,
       Tagged({I(9), S("A")}), 0},
      {"context OptionList", [&] { return Context->OptionList(lines); }, {{0, 0, stringList}}, 2551, Tagged({I(9)}),
       0},

      // A database: its id first, except where the handler reads a password first.
      {"TableBuild",
       [&] { return Database->TableBuild(true, "T", "pw", &Dictionary, tsPersistent, false); }, {}, 529,
       Tagged({I(0x21), B(true), I(tsPersistent), W(u"pw"), S("T"), Dict(&Dictionary, v)}), 0},
      {"TableAddIndex", [&] { return Database->TableAddIndex("T", "pw", Index, true); }, {}, 533,
       Tagged({W(u"pw"), B(true), I(0x21), S("T"), IndexDesc(Index, v)}), 0},
      {"TableChangePassword", [&] { return Database->TableChangePassword("T", "old", "new"); }, {}, 539,
       Tagged({I(0x21), S("T"), W(u"old"), W(u"new")}), 0},
      {"TableBackup", [&] { return Task(Database->TableBackup("T", "pw", Target, TaskOut), TaskOut); },
       {{0, 0, U32(0x71)}}, 540, Tagged({I(0x21), S("T"), W(u"pw"), I(0x31)}), 0},
      {"TableBackup into another session's database",
       [&] { return Task(Database->TableBackup("T", "pw", OtherDatabase, TaskOut), TaskOut); }, {}, kNothing, {},
       10760},
      {"TableVerifyChecksum",
       [&] { return Task(Database->TableVerifyChecksum("T", "pw", true, false, TaskOut), TaskOut); },
       {{0, 0, U32(0x72)}}, 541, Tagged({I(0x21), S("T"), W(u"pw"), B(true), B(false)}), 0},
      {"TableGetList", [&] { return Database->TableGetList(lines); }, {{0, 0, stringList}}, 547, dbID, 0},
      {"TableAutoIncGet", [&] { return Database->TableAutoIncGet("T", "pw", value); }, {{0, 0, U32(5)}}, 548,
       Tagged({W(u"pw"), I(0x21), S("T")}), 0},
      {"GetChangedTables", [&] { return Database->GetChangedTables(lines); }, {{0, 0, stringList}}, 550, dbID, 0},
      {"CursorOpen",
       [&] { return Database->CursorOpen(cursor, "T", "pw", omReadWrite, smShareRead, 13, false); },
       {{0, 0, Tagged({I(0x81), I(1), Dict(&Dictionary, v)})}}, 562,
       Tagged({I(0x21), S("T"), W(u"pw"), I(2), I(2), I(13)}), 0},
      {"StatementAlloc", [&] { return Database->StatementAlloc(statement, 14); }, {{0, 0, U32(0x91)}}, 577,
       Packed({dbID, U32(14)}), 0},
      {"StatementExecDirect with parameters",
       [&] {
         // The reply is the phase byte 1 and a block length of 0: the server got as far as the
         // prepare phase and had nothing to say. The call therefore leaves prepare empty and
         // reports sedPrepare.
         return Database->StatementExecDirect(15, stStoredProcedure, u"CALL P", &prepare, &params, &setParams, cursor,
                                              omReadOnly, &exec, &getParams, phase);
       },
       {{0, 0, Bytes{1, 0, 0, 0, 0}}}, 578,
       Tagged({I(0x21), I(15), I(stStoredProcedure), W(u"CALL P"), I(2), I(3), S("In"), I(zbptInput), I(zbtInt32),
               I(4), ListBegin(), Raw({1, 2, 3, 4}), ListEnd(), S("Out"), I(zbptOutput), I(zbtInt32), I(0),
               I(omReadOnly)}),
       0},
      {"GetFreespace", [&] { return Database->GetFreespace(space); }, {{0, 0, U64(1) }}, 593, dbID, 0},
      {"GetPath", [&] { return Database->GetPath(text); }, {{0, 0, Bytes{'/', 0}}}, 595, dbID, 0},
      {"database timeout", [&] { return Database->SetTimeout(44), 0u; }, {}, 752, Packed({dbID, U32(44)}), 0},
      {"database OptionSet", [&] { return Database->OptionSet("A", "1"); }, {}, 756,
       Tagged({I(0x21), S("A"), S("1")}), 0},
      {"database OptionGetEffective", [&] { return Database->OptionGetEffective("A", text); },
       {{0, 0, Tagged({S("1")})}}, 758, Tagged({I(0x21), S("A")}), 0},
      {"TablePack", [&] { return Task(Database->TablePack("T", "pw", TaskOut), TaskOut); }, {{0, 0, U32(0x73)}}, 1810,
       Tagged({I(0x21), S("T"), W(u"pw")}), 0},
      {"TableRebuildIndex",
       [&] { return Task(Database->TableRebuildIndex("T", "pw", "ByA", 2, TaskOut), TaskOut); },
       {{0, 0, U32(0x74)}}, 1811, Tagged({I(0x21), S("T"), W(u"pw"), S("ByA"), I(2)}), 0},
      {"TableRestructure",
       [&] { return Task(Database->TableRestructure("T", "pw", &Dictionary, &MapperDesc, false, TaskOut), TaskOut); },
       {{0, 0, U32(0x75)}}, 1812,
       Tagged({I(0x21), S("T"), W(u"pw"), Dict(&Dictionary, v), Mapper(&MapperDesc, v)}), 0},
      {"TableDropIndex", [&] { return Database->TableDropIndex("T", "pw", "ByA", 2); }, {}, 1814,
       Tagged({I(0x21), S("T"), W(u"pw"), S("ByA"), I(2)}), 0},
      {"TableRename", [&] { return Database->TableRename("T", "U", "pw"); }, {}, 1815,
       Tagged({I(0x21), S("T"), S("U"), W(u"pw")}), 0},
      {"TableDelete", [&] { return Database->TableDelete("T", "pw"); }, {}, 1816, Tagged({I(0x21), S("T"), W(u"pw")}),
       0},
      {"TableEmpty", [&] { return Database->TableEmpty("T", "pw"); }, {}, 1817, Tagged({I(0x21), S("T"), W(u"pw")}),
       0},
      {"TableRecover", [&] { return Task(Database->TableRecover("T", "pw", TaskOut), TaskOut); }, {{0, 0, U32(0x76)}},
       1818, Tagged({I(0x21), S("T"), W(u"pw")}), 0},
      {"TableExists", [&] { return Database->TableExists("T", "pw", exists, false); }, {{0, 0, Bytes{1}}}, 1825,
       Tagged({I(0x21), S("T"), W(u"pw")}), 0},
      {"TableExists of no name", [&] {
         // Starts true, so the call has to set it to false. If it does not, the row returns 1 and
         // fails against the expected 0.
         bool none = true;
         const uint32_t result = Database->TableExists("", "pw", none, false);
         return none ? 1u : result;
       }, {}, kNothing, {}, 0},
      {"TableGetDictionary",
       [&] {
         // A dictionary of its own takes the reply, so that Dictionary, which other rows compare
         // against, is not written to.
         TzbDataDictionary read;
         return Database->TableGetDictionary("T", "pw", &read);
       },
       {{0, 0, Tagged({Dict(&Dictionary, v)})}}, 1826, Tagged({I(0x21), S("T"), W(u"pw")}), 0},
  };

  // Gathers the ids over all rows for the check on the old request forms after the loop.
  std::set<TzbMsgID> sent;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Transport.Sent.clear();
    // A row that sends less than expected would leave replies in the script, and the next row
    // would read them as its own.
    Transport.Script.clear();
    // With nothing queued the transport gives its default answer, an empty success, which is
    // enough for calls that read no data.
    if (!c.Replies.empty()) Transport.Then(c.Replies);
    uint32_t lastCode = 0;
    std::string lastText;
    const uint32_t result = c.Call();
    // The text is fetched right after the call and only on a mismatch, to explain the failure. For
    // an expected error such as 10067 nothing is looked up.
    if (result != c.Result) EzbBaseException::GetLastConvertedException(lastCode, lastText);
    EXPECT_EQ(result, c.Result) << lastText;
    if (c.MsgID == kNothing) {
      EXPECT_TRUE(Transport.Sent.empty());
      continue;
    }
    // Has to be an ASSERT: the next lines index the first request, which an empty list does not
    // have.
    ASSERT_FALSE(Transport.Sent.empty());
    EXPECT_EQ(Transport.Sent[0].MsgID, c.MsgID);
    EXPECT_EQ(Transport.Sent[0].Body, c.Body);
    // Takes in follow-up requests as well, although only the first one is compared with the row.
    for (const TSent& s : Transport.Sent) sent.insert(s.MsgID);
  }
  // The outputs of the calls whose replies were read.
  EXPECT_TRUE(exists);
  // These are the numbers the scripted replies carried: 5 for the auto-increment value, 1 for the
  // level and 1 for the free space. All three started at 0.
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(space, 1);
  EXPECT_EQ(phase, sedPrepare);
  EXPECT_EQ(prepare.Size(), 0);
  // The old fixed forms of the alias and database-open requests are never
  // used (260, the list, has no other form).
  for (TzbMsgID old : {257u, 258u, 259u, 261u, 289u}) EXPECT_EQ(sent.count(old), 0u) << old;
}

// The reply of a direct execution: a phase byte, then one length-prefixed
// block per phase reached; the get-params block must match the parameters.
TEST_F(RemoteMessages, ADirectExecutionsGetParamsMustMatchTheParameters) {
  // Puts the length in front of the bytes. block({}) is just a length of 0, and block(U32(0)) is a
  // length of 4 followed by four zero bytes.
  auto block = [](const Bytes& aBytes) { return Packed({U32(static_cast<uint32_t>(aBytes.size())), aBytes}); };
  struct TExec {
    const char* Name;
    Bytes GetParams;
    uint32_t Result;
    Bytes Out;  // the output parameter's data afterwards
  };
  // A get-params block holds the parameter count, then a type and a data length for each, with the
  // data as a list when the length is not 0. The matching row reads: two parameters, the input
  // without data, the output with the two bytes 7 and 8. The other rows each break one of these
  // points and stop there.
  const std::vector<TExec> cases = {
      {"matching", Tagged({I(2), I(zbtInt32), I(0), I(zbtInt32), I(2), ListBegin(), Raw({7, 8}), ListEnd()}), 0,
       {7, 8}},
      {"another count", Tagged({I(1), I(zbtInt32), I(0)}), 9986, {}},
      {"another data type", Tagged({I(2), I(zbtInt16), I(0)}), 9986, {}},
      {"input data sent back", Tagged({I(2), I(zbtInt32), I(4)}), 9986, {}},
  };
  for (const TExec& c : cases) {
    SCOPED_TRACE(c.Name);
    // Made anew for each case, because the matching one writes into the output parameter and would
    // spoil the empty data expected of the next.
    TzbSqlParamList params(2);
    params[0].piParamType = zbptInput;
    params[0].piDataType = zbtInt32;
    params[0].piData = {1, 2, 3, 4};
    params[1].piParamType = zbptOutput;
    params[1].piDataType = zbtInt32;
    // A zero cursor handle in the exec block: no cursor.
    Transport.Then({{0, 0, Packed({{sedGetParams}, block({}), block({}), block(U32(0)), block(c.GetParams)})}});
    TzbMemoryStream prepare, setParams, exec, getParams;
    // A pointer that is not null and must never be followed. It shows that the call itself sets
    // the cursor to null when the handle is zero.
    TzbAbstractCursor* cursor = reinterpret_cast<TzbAbstractCursor*>(1);
    TzbStatementExecDirectPhase phase = sedAlloc;
    EXPECT_EQ(Database->StatementExecDirect(1, stQuery, u"SELECT :In", &prepare, &params, &setParams, cursor,
                                            omReadOnly, &exec, &getParams, phase),
              c.Result);
    // The phase is reported even when the block is refused with 9986, as the server did reach it.
    EXPECT_EQ(phase, sedGetParams);
    EXPECT_EQ(cursor, nullptr);
    // The exec stream receives the block without its length: the four bytes of the zero handle.
    EXPECT_EQ(exec.Size(), 4);
    // The stream gets the whole block on success and stays empty on a mismatch, so a caller never
    // sees a block that was turned down.
    EXPECT_EQ(getParams.Size(), c.Result == 0 ? static_cast<int64_t>(c.GetParams.size()) : 0);
    // On a mismatch the output parameter keeps its empty data; on success it holds 7 and 8.
    EXPECT_EQ(params[1].piData, c.Out);
  }
  // Without a get-params stream the format says so and no block is read.
  TzbSqlParamList one(1);
  one[0].piParamType = zbptOutput;
  one[0].piDataType = zbtInt32;
  // The phase is sedExec, so just three blocks follow, with no fourth for get-params.
  Transport.Then({{0, 0, Packed({{sedExec}, block({}), block({}), block(U32(0))})}});
  TzbMemoryStream exec;
  TzbAbstractCursor* cursor = nullptr;
  TzbStatementExecDirectPhase phase = sedAlloc;
  EXPECT_EQ(Database->StatementExecDirect(1, stQuery, u"Q", nullptr, &one, nullptr, cursor, omReadOnly, &exec,
                                          nullptr, phase),
            0u);
  // Sent still holds the requests of the loop above, so the latest one is compared. After the text
  // come the count 1 and the format 2; the table's direct execution, which passes a get-params
  // stream, sends 2 and 3 there.
  EXPECT_EQ(Transport.Sent.back().Body, Tagged({I(0x21), I(1), I(stQuery), W(u"Q"), I(1), I(2), S(""),
                                                I(zbptOutput), I(zbtInt32), I(0), I(omReadOnly)}));
}

// The server makes a database's context exactly when none was sent; a reply
// that says otherwise is refused before any object is made.
TEST_F(RemoteMessages, ADatabaseOpenReplyThatDisagreesOnTheContextIsRefused) {
  struct TOpen {
    TzbAbstractTransContext* Sent;
    Bytes Reply;
  };
  // Each pair contradicts itself. Without a context the reply should be true and two ids, yet it
  // is false and one; with Context it should be false and one id, yet it is true and two.
  for (const TOpen& c : {TOpen{nullptr, Tagged({B(false), I(0x51)})}, TOpen{Context, Tagged({B(true), I(1), I(2)})}}) {
    Transport.Sent.clear();
    Transport.Then({{0, 0, c.Reply}});
    TzbAbstractDatabase* database = nullptr;
    // The disagreement reaches the caller as an exception and not as a result code, unlike the
    // refusals in the table above.
    EXPECT_THROW(Session->DatabaseOpen(database, "Name", "Data", c.Sent, omReadWrite, smShared, 10), EAssertionFailed);
    EXPECT_EQ(database, nullptr);
    // Nothing was made: no context asked for, no database to close.
    EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{290}));
    int databases = 0;
    Session->ForEachDatabase([&](TzbAbstractDatabase*) { ++databases; });
    // These are Database and Target from SetUp. OtherDatabase belongs to the other session and is
    // not counted.
    EXPECT_EQ(databases, 2);
  }
}

// Vetoes one action before it runs and logs every notification it hears.
class TVetoExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TVetoExtender, TzbBaseEngineExtender)

 public:
  TVetoExtender(TzbExtendableServerObject* aObject, TzbEngineAction aVetoed)
      : TzbBaseEngineExtender(nullptr, aObject), fVetoed(aVetoed) {}
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs) override {
    Heard.push_back(std::string(aBefore ? "before " : "after ") + std::to_string(static_cast<int>(aAction)));
    // The veto is given only beforehand and only for the chosen action. Every other notification,
    // the one after the action included, returns 0.
    return aAction == fVetoed && aBefore ? 10250u : 0u;
  }
  std::vector<std::string> Heard;

 private:
  TzbEngineAction fVetoed;
};

TEST_F(RemoteMessages, AnExtenderStopsAnyOperationButARollback) {
  // Builds the log a case should leave. A stopped action is heard once, before; one that ran is
  // heard before and after.
  auto heard = [](TzbEngineAction aAction, bool aAfter) {
    std::vector<std::string> out{"before " + std::to_string(static_cast<int>(aAction))};
    if (aAfter) out.push_back("after " + std::to_string(static_cast<int>(aAction)));
    return out;
  };
  struct TVeto {
    const char* Name;
    // The object the extender is attached to, which is the one that announces the action: the
    // context for transactions, the database for tables, the session for aliases.
    TzbExtendableServerObject* Object;
    TzbEngineAction Action;
    std::function<uint32_t()> Call;
    TzbMsgID Sent;  // kNothing: stopped
  };
  const std::vector<TVeto> cases = {
      {"commit", Context, eaTransactionCommit, [&] { return Context->TransactionCommit(); }, kNothing},
      {"start", Context, eaTransactionStart, [&] { return Context->TransactionStart(false, false); }, kNothing},
      {"start with cursors", Context, eaTransactionStart,
       [&] { return Context->TransactionStartWith(false, false, {}); }, kNothing},
      {"rollback", Context, eaTransactionRollback, [&] { return Context->TransactionRollback(); }, 2308},
      {"table delete", Database, eaTableDelete, [&] { return Database->TableDelete("T", ""); }, kNothing},
      {"alias add", Session, eaAliasAdd, [&] { return Session->AliasAdd("Data", "/d", false); }, kNothing},
  };
  for (const TVeto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case has its own extender, so its log begins empty and holds nothing from the cases
    // before.
    auto* extender = new TVetoExtender(c.Object, c.Action);
    extender->Attach();
    Transport.Sent.clear();
    const uint32_t result = c.Call();
    if (c.Sent == kNothing) {
      EXPECT_EQ(result, 10250u);
      EXPECT_TRUE(Transport.Sent.empty());
      // There is no entry for afterwards: an action that was stopped is not reported as done.
      EXPECT_EQ(extender->Heard, heard(c.Action, false));
    } else {
      // The veto is not heard: the rollback goes out and is reported done.
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(Transport.SentIDs(), (std::vector<TzbMsgID>{c.Sent}));
      EXPECT_EQ(extender->Heard, heard(c.Action, true));
    }
    // Several cases share Context, so the extender goes before the next one starts and each call
    // meets only its own veto.
    delete extender;
  }
}

}  // namespace
