// The transaction requests of databases and transaction contexts against the
// fake engine.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

std::string B(bool aValue) { return aValue ? "True" : "False"; }

// A context that keeps a nesting level as the server's does: commit and
// rollback without a transaction answer 10257, as does the level.
class TLevelContext : public TFakeTransContext {
  ZB_CLASS(TLevelContext, TFakeTransContext)

 public:
  using TFakeTransContext::TFakeTransContext;

  uint32_t TransactionStart(bool aFailSafe, bool aSnapshot) override {
    Calls.Add("TransContext.TransactionStart(" + B(aFailSafe) + "," + B(aSnapshot) + ")");
    ++Level;
    return 0;
  }
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapshot,
                                const std::vector<TzbAbstractCursor*>& aCursors) override {
    std::string ids;
    for (TzbAbstractCursor* cursor : aCursors) ids += (ids.empty() ? "" : " ") + Hex(cursor->RemoteID());
    Calls.Add("TransContext.TransactionStartWith(" + B(aFailSafe) + "," + B(aSnapshot) + ",[" + ids + "])");
    ++Level;
    return 0;
  }
  uint32_t TransactionCommit() override { return End("TransContext.TransactionCommit"); }
  uint32_t TransactionRollback() override { return End("TransContext.TransactionRollback"); }
  uint32_t TransactionGetLevel(int32_t& aLevel) override {
    Calls.Add("TransContext.TransactionGetLevel");
    aLevel = Level;
    return Level ? 0 : 10257;
  }

  int32_t Level = 0;

 private:
  uint32_t End(const char* aCall) {
    Calls.Add(aCall);
    if (!Level) return 10257;
    --Level;
    return 0;
  }
};

class TransactionsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    context = zbCreateServerObject<TLevelContext>(session, 1000u, h.Engine->Calls);
    // The database works on the shared context.
    database = zbCreateServerObject<TFakeDatabase>(session, context, h.Engine->Calls);
    cursor1 = database->NewCursor();
    cursor2 = database->NewCursor();
    h.Engine->Calls.Clear();
  }
  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    EXPECT_EQ(replies.at(0).MsgID, aMsgID);
    return replies.at(0);
  }
  uint32_t ObjectID(bool aContext) const { return aContext ? context->RemoteID() : database->RemoteID(); }
  static int32_t I(TzbAbstractServerObject* aObject) { return static_cast<int32_t>(aObject->RemoteID()); }
  std::vector<std::string> Calls() { return h.Engine->Calls.Get(); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
  TLevelContext* context = nullptr;
  TFakeDatabase* database = nullptr;
  TFakeCursor* cursor1 = nullptr;
  TFakeCursor* cursor2 = nullptr;
};

TEST_F(TransactionsRequestTest, BothFamiliesReachTheContextsOperations) {
  for (const bool onContext : {false, true}) {
    const TzbMsgID base = onContext ? 2305 : 513;
    const uint32_t id = ObjectID(onContext);
    const struct {
      TzbMsgID Id;
      Bytes Body;
      uint32_t Code;
      std::string Call;
      Bytes Data;
    } cases[] = {
        {base + 5, TFixed().U32(id), 10257, "TransactionGetLevel", Bytes(4, 0)},
        {base, TFixed().U32(id).Bool(true).Bool(false), 0, "TransactionStart(True,False)", {}},
        {base + 1,
         TValues().Integer(static_cast<int32_t>(id)).Boolean(false).Boolean(true).Integer(2).Integer(I(cursor2)).Integer(
             I(cursor1)),
         0, "TransactionStartWith(False,True,[" + Hex(cursor2->RemoteID()) + " " + Hex(cursor1->RemoteID()) + "])",
         {}},
        {base + 5, TFixed().U32(id), 0, "TransactionGetLevel", TFixed().I32(2)},
        {base + 2, TFixed().U32(id), 0, "TransactionCommit", {}},
        {base + 3, TFixed().U32(id), 0, "TransactionRollback", {}},
        {base + 3, TFixed().U32(id), 10257, "TransactionRollback", {}},
        {base + 4, TFixed().U32(id), 0, "TransactionCorrupted", {}},
        // No cursors: started like the plain start.
        {base + 1, TValues().Integer(static_cast<int32_t>(id)).Boolean(true).Boolean(true).Integer(0), 0,
         "TransactionStartWith(True,True,[])", {}},
    };
    for (const auto& c : cases) {
      h.Engine->Calls.Clear();
      const TReply reply = One(c.Id, c.Body);
      EXPECT_EQ(reply.ErrorCode, c.Code) << c.Id << " " << c.Call;
      EXPECT_EQ(reply.Data, c.Data) << c.Id << " " << c.Call;
      EXPECT_EQ(Calls(), std::vector<std::string>{"TransContext." + c.Call}) << c.Id;
    }
    context->Level = 0;
  }
}

TEST_F(TransactionsRequestTest, AnUnknownObjectIs9990WithTheLevelZeroedAndNothingCalled) {
  TFakeSession* other = h.Engine->Open("mallory");
  TFakeDatabase* foreignDatabase = other->NewDatabase();
  TFakeTransContext* foreignContext = other->NewTransContext();
  h.Engine->Calls.Clear();
  for (const bool onContext : {false, true}) {
    const TzbMsgID base = onContext ? 2305 : 513;
    // Another session's object, and one of the other family.
    for (uint32_t id : {static_cast<uint32_t>(onContext ? foreignContext->RemoteID() : foreignDatabase->RemoteID()),
                        ObjectID(!onContext)}) {
      for (TzbMsgID msg = base; msg <= base + 5; ++msg) {
        const Bytes body = msg == base       ? TFixed().U32(id).Bool(false).Bool(false).Get()
                           : msg == base + 1 ? TValues().Integer(static_cast<int32_t>(id)).Boolean(false).Boolean(
                                                   false).Integer(1).Integer(I(cursor1)).Get()
                                             : TFixed().U32(id).Get();
        const TReply reply = One(msg, body);
        EXPECT_EQ(reply.ErrorCode, 9990u) << msg;
        EXPECT_EQ(reply.Data, msg == base + 5 ? Bytes(4, 0) : Bytes()) << msg;
      }
    }
    // Too short a record: 9986.
    for (TzbMsgID msg : {base, base + 2, base + 5}) {
      const TReply reply = One(msg, Bytes(msg == base ? 5 : 3, 0));
      EXPECT_EQ(reply.ErrorCode, 9986u) << msg;
      EXPECT_TRUE(reply.Data.empty()) << msg;
    }
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(TransactionsRequestTest, StartWithAnUnknownSecondCursorLogsOnlyTheResultAndStartsNothing) {
  h.SetLogging(true);
  TFakeCursor* foreign = h.Engine->Open("mallory")->NewDatabase()->NewCursor();
  h.Engine->Calls.Clear();
  for (TzbMsgID msg : {514u, 2306u}) {
    h.Log->Clear();
    const TReply reply = One(msg, TValues()
                                      .Integer(static_cast<int32_t>(ObjectID(msg == 2306)))
                                      .Boolean(true)
                                      .Boolean(false)
                                      .Integer(3)
                                      .Integer(I(cursor1))
                                      .Integer(I(foreign))
                                      .Integer(I(cursor2)));
    EXPECT_EQ(reply.ErrorCode, 9990u);
    EXPECT_TRUE(reply.Data.empty());
    const auto log = h.Log->Get();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("*ERROR* $2706", 0), 0u) << log[0];
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(context->Level, 0);
}

TEST_F(TransactionsRequestTest, ACursorCountBeyondTheBytesLeftIs9986BeforeAnythingIsLookedUpOrLogged) {
  h.SetLogging(true);
  for (TzbMsgID msg : {514u, 2306u}) {
    for (const int32_t count : {-1, 1000, 0x7FFFFFFF}) {
      h.Log->Clear();
      const TReply reply = One(msg, TValues()
                                        .Integer(static_cast<int32_t>(ObjectID(msg == 2306)))
                                        .Boolean(false)
                                        .Boolean(false)
                                        .Integer(count)
                                        .Integer(I(cursor1)));
      EXPECT_EQ(reply.ErrorCode, 9986u) << msg << " " << count;
      EXPECT_TRUE(reply.Data.empty()) << msg << " " << count;
      EXPECT_TRUE(h.Log->Get().empty()) << msg << " " << count;
    }
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(context->Level, 0);
}

TEST_F(TransactionsRequestTest, AContextsTransactionIsCommittedThroughItsDatabase) {
  EXPECT_EQ(One(2305, TFixed().U32(context->RemoteID()).Bool(false).Bool(false)).ErrorCode, 0u);
  EXPECT_EQ(One(515, TFixed().U32(database->RemoteID())).ErrorCode, 0u);
  EXPECT_EQ(context->Level, 0);
}

TEST_F(TransactionsRequestTest, TheLogShowsTheObjectTheFlagsAndTheLevel) {
  h.SetLogging(true);
  One(513, TFixed().U32(database->RemoteID()).Bool(true).Bool(false));
  One(2306, TValues().Integer(I(context)).Boolean(false).Boolean(true).Integer(1).Integer(I(cursor1)));
  One(2310, TFixed().U32(context->RemoteID()));
  const std::string session = "\n  SessionID [" + Hex(this->session->RemoteID()) + "]";
  const std::string db = "\n  DBaseID   [" + Hex(database->RemoteID()) + "]";
  const std::string ctx = "\n  TransCtx  [" + Hex(context->RemoteID()) + "]";
  EXPECT_EQ(h.Log->Get(),
            (std::vector<std::string>{
                "DatabaseTransactionStart" + session + db + "\n  FailSafe  [True]\n  Snapshot  [False]", "-OK-",
                "TransContextTransactionStartWith" + session + ctx + "\n  FailSafe  [False]\n  Snapshot  [True]",
                "-OK-", "TransContextTransactionGetLevel" + session + ctx, "-OK-", "  TransLvl  [2]"}));
}

}  // namespace
