// The option, time-out and close requests of sessions, databases,
// statements, tasks and transaction contexts against the fake engine, whose
// objects keep their options as the server's do.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllReaderWriter.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

// Upper-case hex without leading zeros, as the log entries print ids: 250 gives "FA". Eight digits
// and the terminator fit the buffer.
std::string Hex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

class ObjectsRequestTest : public ::testing::Test {
 protected:
  // The statement belongs to the database; the database, the task and the context belong to the
  // session. The parents matter to the effective option requests and to a close.
  void SetUp() override {
    session = h.Engine->Open();
    database = session->NewDatabase();
    statement = database->NewStatement();
    task = session->NewTask();
    context = session->NewTransContext();
    h.Engine->Calls.Clear();
  }
  // Insists on a single reply under the request's own number. With no reply, at(0) throws and the
  // test fails instead of reading past the end.
  TReply One(TzbMsgID aMsgID, Bytes aBody = {}) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    EXPECT_EQ(replies.at(0).MsgID, aMsgID);
    return replies.at(0);
  }
  // The kinds: the first id of the option block, the object (nil for the
  // session, whose requests name no object).
  struct TKind {
    // The other five ids follow by offset: for 755, set is 756, get 757, effective get 758, list
    // 759 and effective list 760.
    TzbMsgID OptionClear;
    TzbExtendableServerObject* Object;
  };
  std::vector<TKind> Kinds() {
    return {{499, nullptr}, {755, database}, {1267, statement}, {1523, task}, {2547, context}};
  }
  // The object's id (none for the session), then the texts.
  static Bytes Head(TzbExtendableServerObject* aObject, std::initializer_list<std::string> aTexts = {}) {
    TValues values;
    // Integer takes a signed value; the cast keeps the id's bits. With no object and no texts the
    // body stays empty, as the session's list requests need it.
    if (aObject) values.Integer(static_cast<int32_t>(aObject->RemoteID()));
    for (const std::string& text : aTexts) values.String(text);
    return values.Get();
  }
  static std::string Text(const TReply& aReply) {
    TReplyReader reader(aReply.Data);
    return reader->ReadString();
  }
  // Reads the strings between the list's begin and end marks. An empty list must still carry both
  // marks and gives an empty vector.
  static std::vector<std::string> List(const TReply& aReply) {
    TReplyReader reader(aReply.Data);
    std::vector<std::string> lines;
    reader->ReadListBegin();
    while (!reader->EndOfList()) lines.push_back(reader->ReadString());
    reader->ReadListEnd();
    return lines;
  }

  TCommandHarness h;
  // These pointers do not own their objects. A close request frees the object behind one, so a
  // test that closes reads the ids it needs beforehand.
  TFakeSession* session = nullptr;
  TFakeDatabase* database = nullptr;
  TFakeStatement* statement = nullptr;
  TFakeTaskInfo* task = nullptr;
  TFakeTransContext* context = nullptr;
};

TEST_F(ObjectsRequestTest, EveryKindSetsGetsListsAndClearsItsOwnOptions) {
  for (const TKind& kind : Kinds()) {
    const TzbMsgID clear = kind.OptionClear, set = clear + 1, get = clear + 2, getEffective = clear + 3,
                   list = clear + 4, listEffective = clear + 5;
    TzbExtendableServerObject* object = kind.Object ? kind.Object : session;
    const TReply setReply = One(set, Head(kind.Object, {"X", "Y"}));
    EXPECT_EQ(setReply.ErrorCode, 0u) << set;
    EXPECT_TRUE(setReply.Data.empty());
    std::string value;
    EXPECT_EQ(object->OptionGet("X", value), 0u) << set;
    EXPECT_EQ(value, "Y");

    const TReply got = One(get, Head(kind.Object, {"X"}));
    EXPECT_EQ(got.ErrorCode, 0u) << get;
    EXPECT_EQ(Text(got), "Y");
    EXPECT_EQ(Text(One(getEffective, Head(kind.Object, {"X"}))), "Y") << getEffective;
    // The session's lists have no body at all.
    EXPECT_EQ(List(One(list, Head(kind.Object))), std::vector<std::string>{"X=Y"}) << list;
    EXPECT_EQ(List(One(listEffective, Head(kind.Object))).front(), "X=Y") << listEffective;

    // The first clear succeeds; the loop then wants 8712 from both clear and get for the option
    // just removed. Clearing here also keeps X out of the parents, so a later kind's "Y" can only
    // be its own.
    EXPECT_EQ(One(clear, Head(kind.Object, {"X"})).ErrorCode, 0u) << clear;
    for (TzbMsgID id : {clear, get}) {
      const TReply missing = One(id, Head(kind.Object, {"X"}));
      EXPECT_EQ(missing.ErrorCode, 8712u) << id;
      EXPECT_TRUE(missing.Data.empty()) << id;
    }
  }
}

TEST_F(ObjectsRequestTest, RepliesMapNoMemoryAfterWarmUp) {
  // Every request of the option block builds its reply in a memory stream;
  // a small one is a heap block, so a run of them maps, protects and
  // unmaps nothing.
  for (const TKind& kind : Kinds()) {
    const TzbMsgID clear = kind.OptionClear;
    ASSERT_EQ(One(clear + 1, Head(kind.Object, {"X", std::string(3000, 'y')})).ErrorCode, 0u);
    const struct {
      TzbMsgID Id;
      Bytes Body;
    } requests[] = {{static_cast<TzbMsgID>(clear + 2), Head(kind.Object, {"X"})},
                    {static_cast<TzbMsgID>(clear + 4), Head(kind.Object)},
                    {static_cast<TzbMsgID>(clear + 5), Head(kind.Object)}};
    for (const auto& r : requests) {
      for (int i = 0; i < 10; ++i) One(r.Id, r.Body);  // warm-up
      // The counter belongs to the class, not to one stream, so earlier mappings are in it.
      // Comparing with a value taken after the warm-up leaves out one-time set-up and demands that
      // a hundred requests add nothing.
      const uint64_t before = TzbMemoryStream::MappingCalls();
      for (int i = 0; i < 100; ++i) {
        const TReply reply = One(r.Id, r.Body);
        ASSERT_EQ(reply.ErrorCode, 0u) << r.Id;
        ASSERT_GT(reply.Data.size(), 3000u) << r.Id;
      }
      EXPECT_EQ(TzbMemoryStream::MappingCalls(), before) << r.Id;
    }
  }
}

TEST_F(ObjectsRequestTest, GetAsksTheObjectAloneAndGetEffectiveItsParentsToo) {
  // 500 is the session's set (499 + 1). The database has no Lang of its own, so 757 answers 8712
  // while 758 goes up to the session and finds "de".
  ASSERT_EQ(One(500, TValues().String("Lang").String("de")).ErrorCode, 0u);
  const TReply own = One(757, Head(database, {"Lang"}));
  EXPECT_EQ(own.ErrorCode, 8712u);
  EXPECT_TRUE(own.Data.empty());
  const TReply effective = One(758, Head(database, {"Lang"}));
  EXPECT_EQ(effective.ErrorCode, 0u);
  EXPECT_EQ(Text(effective), "de");
  // The database's own list stays empty: the effective get did not copy the inherited value into
  // it.
  EXPECT_TRUE(List(One(759, Head(database))).empty());
}

TEST_F(ObjectsRequestTest, TimeOutsAnswerTheLookupsCode) {
  EXPECT_EQ(One(496, TFixed().U32(7000)).ErrorCode, 0u);
  EXPECT_EQ(session->Timeout(), 7000u);
  const struct {
    TzbMsgID Id;
    TzbAbstractTimeoutObject* Object;
  } cases[] = {{752, database}, {1264, statement}, {2544, context}};
  for (const auto& c : cases) {
    const TReply reply = One(c.Id, TFixed().U32(c.Object->RemoteID()).U32(0xFFFFFFFF));
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    EXPECT_TRUE(reply.Data.empty());
    EXPECT_EQ(c.Object->Timeout(), 0xFFFFFFFFu) << c.Id;
    EXPECT_EQ(One(c.Id, TFixed().U32(0x7777).U32(5)).ErrorCode, 9990u) << c.Id;
    // The id is valid but the four bytes of the time-out are missing: 9986, where the unknown id
    // 0x7777 with a full record gives 9990.
    EXPECT_EQ(One(c.Id, TFixed().U32(c.Object->RemoteID())).ErrorCode, 9986u) << c.Id;
  }
  // Two bytes cannot hold the four-byte time-out. The request is refused and the 7000 set above
  // stays.
  EXPECT_EQ(One(496, TFixed().U16(1)).ErrorCode, 9986u);
  EXPECT_EQ(session->Timeout(), 7000u);
}

TEST_F(ObjectsRequestTest, CloseFreesTheObjectAndAnswersWithItsOwnNumber) {
  const uint32_t sessionID = session->RemoteID();
  // The ids go into the table before the first request. The database comes last: closed earlier,
  // it would free the statement before 1279 could reach it.
  const struct {
    TzbMsgID Id;
    uint32_t ObjectID;
    const TMetaClass* Class;
  } cases[] = {{1279, statement->RemoteID(), TzbAbstractStatement::StaticClass()},
               {1535, task->RemoteID(), TzbAbstractTaskInfo::StaticClass()},
               {2559, context->RemoteID(), TzbAbstractTransContext::StaticClass()},
               {8703, database->RemoteID(), TzbAbstractDatabase::StaticClass()}};
  for (const auto& c : cases) {
    const TReply reply = One(c.Id, TFixed().U32(c.ObjectID));
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    TzbServerObjectHold gone;
    EXPECT_EQ(TzbAbstractServerObject::LookupByID(c.Class, sessionID, c.ObjectID, gone), 9990u) << c.Id;
    // Once gone, the id names nothing.
    EXPECT_EQ(One(c.Id, TFixed().U32(c.ObjectID)).ErrorCode, 9990u) << c.Id;
  }
  // The 8703 case has already closed the first database, so after 767 closes this one the session
  // must count none.
  TFakeDatabase* second = session->NewDatabase();
  EXPECT_EQ(One(767, TFixed().U32(second->RemoteID())).ErrorCode, 0u);
  int databases = 0;
  session->ForEachDatabase([&](TzbAbstractDatabase*) { ++databases; });
  EXPECT_EQ(databases, 0);
}

TEST_F(ObjectsRequestTest, AnotherSessionsObjectIs9990AndKeepsItsOptions) {
  TFakeDatabase* foreign = h.Engine->Open("mallory")->NewDatabase();
  ASSERT_EQ(foreign->OptionSet("X", "keep"), 0u);
  // The body carries both texts for the four ids. A handler that found the object would clear X or
  // set it to "changed", so reading "keep" at the end shows that neither took effect.
  for (TzbMsgID id : {755u, 756u, 757u, 758u}) {
    const TReply reply = One(id, Head(foreign, {"X", "changed"}));
    EXPECT_EQ(reply.ErrorCode, 9990u) << id;
    EXPECT_TRUE(reply.Data.empty());
  }
  for (TzbMsgID id : {759u, 760u}) EXPECT_EQ(One(id, Head(foreign)).ErrorCode, 9990u) << id;
  EXPECT_EQ(One(767, TFixed().U32(foreign->RemoteID())).ErrorCode, 9990u);
  std::string value;
  EXPECT_EQ(foreign->OptionGet("X", value), 0u);
  EXPECT_EQ(value, "keep");
}

TEST_F(ObjectsRequestTest, TheLogShowsNameAndSetValueButNotTheValuesRead) {
  h.SetLogging(true);
  // Closing the database frees its statement.
  const std::string stmtID = Hex(statement->RemoteID()), dbID = Hex(database->RemoteID());
  // Sent before the log is cleared, so the entry with the set value stays out of the comparison.
  // "fast" could then turn up only if the get logged what it read.
  One(1268, Head(statement, {"Mode", "fast"}));
  h.Log->Clear();
  One(1269, Head(statement, {"Mode"}));
  One(503);
  One(2544, TFixed().U32(context->RemoteID()).U32(250));
  One(8703, TFixed().U32(database->RemoteID()));
  const std::string sid = "\n  SessionID [" + Hex(session->RemoteID()) + "]";
  const auto log = h.Log->Get();
  // A successful request leaves two entries here, the request and "-OK-". Ids are printed in hex,
  // the time-out in decimal.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "StatementOptionGet" + sid + "\n  StmtID    [" + stmtID + "]\n  Name      [Mode]",
                     "-OK-", "SessionOptionList" + sid, "-OK-",
                     "TransContextSetTimeout" + sid + "\n  TransCtx  [" + Hex(context->RemoteID()) +
                         "]\n  Timeout   [250]",
                     "-OK-", "DatabaseCloseV1" + sid + "\n  DBaseID   [" + dbID + "]", "-OK-"}));
  for (const std::string& entry : log) EXPECT_EQ(entry.find("fast"), std::string::npos);
}

}  // namespace
