// The statement requests against the fake engine, with a fake statement
// behind the abstract statement: what it writes into its streams must reach
// the client unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "platform/zbUnicode.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

std::string Describe(const TzbSqlParamList& aParams) {
  std::string text;
  for (const TzbSqlParamDesc& p : aParams)
    text += "[" + p.piParamName + "," + std::to_string(p.piParamType) + "," + std::to_string(p.piDataType) + "," +
            TFakeCursor::Hex(p.piData.data(), p.piData.size()) + "]";
  return text;
}

// Writes the bytes a test gives it into each stream, records its arguments
// and answers Result; GetParams gives each output parameter OutValue.
class TStreamStatement : public TFakeStatement {
  ZB_CLASS(TStreamStatement, TFakeStatement)

 public:
  TStreamStatement(TzbAbstractDatabase* aDatabase, TCallList& aCalls) : TFakeStatement(aDatabase, aCalls) {}
  uint32_t Prepare(TzbStatementType aType, const std::u16string& aQuery, TStream* aStream) override {
    Write(aStream);
    Calls.Add("Statement.Prepare(" + std::to_string(aType) + "," + zbUtf16ToUtf8(aQuery) + ")");
    return Result;
  }
  uint32_t Exec(TzbAbstractCursor*& aCursor, TzbOpenMode aOpenMode, TStream* aStream) override {
    aCursor = nullptr;
    Write(aStream);
    Calls.Add("Statement.Exec(" + std::to_string(aOpenMode) + ")");
    return Result;
  }
  uint32_t SetParams(const TzbSqlParamList& aParams, TStream* aStream) override {
    Write(aStream);
    Calls.Add("Statement.SetParams(" + Describe(aParams) + ")");
    return Result;
  }
  uint32_t GetParams(TzbSqlParamList& aParams, TStream* aStream) override {
    Write(aStream);
    Calls.Add("Statement.GetParams(" + Describe(aParams) + ")");
    for (TzbSqlParamDesc& p : aParams) p.piData = OutValue;
    return Result;
  }
  void Write(TStream* aStream) {
    if (!Stream.empty()) aStream->WriteBuffer(Stream.data(), static_cast<int32_t>(Stream.size()));
  }

  Bytes Stream;
  Bytes OutValue;
  uint32_t Result = 0;
};

class StatementRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    database = session->NewDatabase();
    statement = zbCreateServerObject<TStreamStatement>(database, h.Engine->Calls);
    h.Engine->Calls.Clear();
  }

  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    return replies.at(0);
  }
  Strings Calls() { return h.Engine->Calls.Get(); }
  int32_t StmtID() const { return static_cast<int32_t>(statement->RemoteID()); }
  int32_t DbID() const { return static_cast<int32_t>(database->RemoteID()); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
  TFakeDatabase* database = nullptr;
  TStreamStatement* statement = nullptr;
};

TEST_F(StatementRequestTest, StreamsPassThroughUnchangedAlsoOnFailure) {
  statement->Stream = {0xDE, 0xAD, 0xBE, 0xEF};
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    std::string Call;
  };
  const std::vector<Case> cases = {
      {1025, TValues().Integer(StmtID()).WideString(u"SELECT 1"), "Statement.Prepare(0,SELECT 1)"},
      {1025, TValues().Integer(StmtID()).Integer(stStoredProcedure).WideString(u"P"), "Statement.Prepare(1,P)"},
      {1026, TFixed().U32(statement->RemoteID()).U8(omReadWrite), "Statement.Exec(2)"},
      {1027, TValues().Integer(StmtID()).Integer(0), "Statement.SetParams()"},
  };
  for (uint32_t result : {0u, 11013u}) {
    statement->Result = result;
    for (const Case& c : cases) {
      h.Engine->Calls.Clear();
      const TReply reply = One(c.Id, c.Body);
      EXPECT_EQ(reply.ErrorCode, result) << c.Id;
      EXPECT_EQ(reply.Data, statement->Stream) << c.Id;
      EXPECT_EQ(Calls(), Strings{c.Call}) << c.Id;
    }
  }
}

TEST_F(StatementRequestTest, SetParamsReadsEachVersionOfTheParameterList) {
  struct Case {
    Bytes Body;
    std::string Params;
  };
  const std::vector<Case> cases = {
      // Version 1 (no version value, no types): every parameter is an input.
      {TValues().Integer(StmtID()).Integer(2).String("A").Integer(zbtInt32).Integer(4).Block({1, 0, 0, 0})
           .String("B").Integer(zbtInt32).Integer(0),
       "[A,1," + std::to_string(zbtInt32) + ",01000000][B,1," + std::to_string(zbtInt32) + ",]"},
      {TValues().Integer(StmtID()).Integer(1).Integer(1).String("A").Integer(zbtInt32).Integer(0),
       "[A,1," + std::to_string(zbtInt32) + ",]"},
      // Version 2: types travel; a value of 5 bytes between list markers.
      {TValues().Integer(StmtID()).Integer(2).Integer(2).String("A").Integer(zbptOutput).Integer(zbtInt32)
           .Integer(0).String("B").Integer(zbptInputOutput).Integer(zbtShortString).Integer(5)
           .Block({5, 'h', 'e', 'l', 'o'}),
       "[A,2," + std::to_string(zbtInt32) + ",][B,3," + std::to_string(zbtShortString) + ",0568656C6F]"},
  };
  for (const Case& c : cases) {
    h.Engine->Calls.Clear();
    EXPECT_EQ(One(1027, c.Body).ErrorCode, 0u);
    EXPECT_EQ(Calls(), Strings{"Statement.SetParams(" + c.Params + ")"});
  }
}

TEST_F(StatementRequestTest, CountsLengthsAndTypesBeyondTheBodyOrRangeAre9986WithNoDataAndNoCall) {
  const std::vector<std::pair<TzbMsgID, Bytes>> bad = {
      {1027, TValues().Integer(StmtID()).Integer(1000000).Integer(2)},
      {1027, TValues().Integer(StmtID()).Integer(-1)},
      {1027, TValues().Integer(StmtID()).Integer(1).Integer(2).String("A").Integer(1).Integer(zbtInt32)
                 .Integer(1 << 30).Block({1, 2})},
      {1027, TValues().Integer(StmtID()).Integer(1).Integer(2).String("A").Integer(1).Integer(zbtInt32).Integer(-3)},
      // 257 would narrow to an input parameter.
      {1027, TValues().Integer(StmtID()).Integer(1).Integer(2).String("A").Integer(257).Integer(zbtInt32).Integer(0)},
      {1027, TValues().Integer(StmtID()).Integer(1).Integer(2).String("A").Integer(1).Integer(4000).Integer(0)},
      {1028, TValues().Integer(StmtID()).Integer(1 << 30)},
      {1028, TValues().Integer(StmtID()).Integer(-5)},
      {1025, TValues().Integer(StmtID()).Integer(7).WideString(u"x")},
      {578, TValues().Integer(DbID()).Integer(0).WideString(u"x").Integer(1 << 28).Integer(2)},
      {578, TValues().Integer(DbID()).Integer(0).WideString(u"x").Integer(0).Integer(9)},  // open mode
      {577, TFixed().U32(database->RemoteID())},
      {1026, TFixed().U32(statement->RemoteID())},
      {1026, TFixed().U32(statement->RemoteID()).U8(omReadWrite + 1)},  // open mode
      {1026, TFixed().U32(statement->RemoteID()).U8(0xFF)},
  };
  for (const auto& [id, body] : bad) {
    const TReply reply = One(id, body);
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
  // A body that ends early raises: the transport answers without data.
  const TReply cut = One(1027, TValues().Integer(StmtID()).Integer(1).Integer(2).String("A"));
  EXPECT_NE(cut.ErrorCode, 0u);
  EXPECT_TRUE(cut.Data.empty());
  EXPECT_TRUE(Calls().empty());
}

TEST_F(StatementRequestTest, GetParamsWritesTheOutputListFromTheParametersTheOperationLeft) {
  statement->Stream = {9, 9, 9};
  statement->OutValue = {0x2A, 0, 0, 0};
  const Bytes body = TValues().Integer(StmtID()).Integer(3).String("In").Integer(zbptInput).Integer(zbtInt32)
                         .String("Out").Integer(zbptOutput).Integer(zbtInt32)
                         .String("Res").Integer(zbptResult).Integer(zbtInt64);
  TReply reply = One(1028, body);
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(Calls(), Strings{"Statement.GetParams([In,1," + std::to_string(zbtInt32) + ",][Out,2," +
                             std::to_string(zbtInt32) + ",][Res,4," + std::to_string(zbtInt64) + ",])"});
  // An input parameter: its type and Integer 0; the others their values.
  EXPECT_EQ(reply.Data, TValues().Integer(3).Integer(zbtInt32).Integer(0)
                            .Integer(zbtInt32).Integer(4).Block({0x2A, 0, 0, 0})
                            .Integer(zbtInt64).Integer(4).Block({0x2A, 0, 0, 0}).Get());
  // An output parameter without a value: length 0, no markers.
  statement->OutValue.clear();
  reply = One(1028, TValues().Integer(StmtID()).Integer(1).String("Out").Integer(zbptOutput).Integer(zbtInt32));
  EXPECT_EQ(reply.Data, TValues().Integer(1).Integer(zbtInt32).Integer(0).Get());
  // On failure whatever the operation left.
  statement->Result = 11013;
  reply = One(1028, body);
  EXPECT_EQ(reply.ErrorCode, 11013u);
  EXPECT_EQ(reply.Data, (Bytes{9, 9, 9}));
}

TEST_F(StatementRequestTest, StatementAllocAnswersTheNewStatementsIDOrFourZeroBytes) {
  TReply reply = One(577, TFixed().U32(database->RemoteID()).U32(3000));
  ASSERT_EQ(reply.ErrorCode, 0u);
  ASSERT_EQ(reply.Data.size(), 4u);
  uint32_t id = 0;
  std::memcpy(&id, reply.Data.data(), 4);
  TzbServerObjectRef<TzbAbstractStatement> allocated;
  EXPECT_EQ(TzbAbstractServerObject::LookupByID<TzbAbstractStatement>(session->RemoteID(), id, allocated), 0u);
  EXPECT_EQ(Calls(), Strings{"Database.StatementAlloc(3000)"});
  database->ReqResult = 10247;
  reply = One(577, TFixed().U32(database->RemoteID()).U32(3000));
  EXPECT_EQ(reply.ErrorCode, 10247u);
  EXPECT_EQ(reply.Data, Bytes(4, 0));
  reply = One(577, TFixed().U32(0x4444).U32(3000));
  EXPECT_EQ(reply.ErrorCode, 9990u);
  EXPECT_EQ(reply.Data, Bytes(4, 0));
  // The other requests of an unknown statement or database: no data.
  h.Engine->Calls.Clear();
  for (const auto& [msgID, body] : std::vector<std::pair<TzbMsgID, Bytes>>{
           {1025, TValues().Integer(0x4444).WideString(u"x")},
           {1026, TFixed().U32(0x4444).U8(0)},
           {1027, TValues().Integer(0x4444).Integer(0)},
           {1028, TValues().Integer(0x4444).Integer(0)},
           {578, TValues().Integer(0x4444).Integer(0).WideString(u"x").Integer(0).Integer(0)},
       }) {
    reply = One(msgID, body);
    EXPECT_EQ(reply.ErrorCode, 9990u) << msgID;
    EXPECT_TRUE(reply.Data.empty()) << msgID;
  }
  EXPECT_TRUE(Calls().empty());
}

// --- Direct execution ---------------------------------------------------------

class ExecDirectTest : public StatementRequestTest {
 protected:
  void SetUp() override {
    StatementRequestTest::SetUp();
    database->StmtStreams[0] = {0xA1};
    database->StmtStreams[1] = {0xB1, 0xB2};
    database->StmtStreams[2] = {0xC1, 0xC2, 0xC3};
    database->StmtStreams[3] = {0xD1};
  }
  // A request with one Int32 input parameter of value 5 and aParamsVersion
  // (0: no version value).
  Bytes Request(int32_t aParamsVersion, int32_t aCount = 1) {
    TValues values;
    values.Integer(DbID()).Integer(2500).WideString(u"SELECT * FROM T").Integer(aCount);
    if (aCount > 0 && aParamsVersion) values.Integer(aParamsVersion);
    for (int32_t i = 0; i < aCount; ++i) {
      values.String("P");
      if (aParamsVersion >= 2) values.Integer(zbptInput);
      values.Integer(zbtInt32).Integer(4).Block({5, 0, 0, 0});
    }
    return values.Integer(omReadOnly);
  }
};

TEST_F(ExecDirectTest, AllFourSectionsInGoldenBytes) {
  const TReply reply = One(578, Request(3));
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, (Bytes{sedFree,
                               1, 0, 0, 0, 0xA1,
                               2, 0, 0, 0, 0xB1, 0xB2,
                               3, 0, 0, 0, 0xC1, 0xC2, 0xC3,
                               1, 0, 0, 0, 0xD1}));
  EXPECT_EQ(Calls(), Strings{"Database.StatementExecDirect(2500,0,SELECT * FROM T,[P,1," + std::to_string(zbtInt32) +
                             ",05000000],0,get)"});
}

TEST_F(ExecDirectTest, ThePhaseDecidesTheSections) {
  struct Case {
    int32_t ParamsVersion;
    int32_t Count;
    TzbStatementExecDirectPhase Phase;
    uint32_t Result;
    Bytes Reply;
  };
  const std::vector<Case> cases = {
      // Version 2: no get-parameters stream.
      {2, 1, sedFree, 0, {sedFree, 1, 0, 0, 0, 0xA1, 2, 0, 0, 0, 0xB1, 0xB2, 3, 0, 0, 0, 0xC1, 0xC2, 0xC3}},
      // No parameters: no version read, so no get-parameters stream either.
      {3, 0, sedFree, 0, {sedFree, 1, 0, 0, 0, 0xA1, 2, 0, 0, 0, 0xB1, 0xB2, 3, 0, 0, 0, 0xC1, 0xC2, 0xC3}},
      // The preparation failed: its section and the code.
      {3, 1, sedPrepare, 11013, {sedPrepare, 1, 0, 0, 0, 0xA1}},
      // The allocation failed: the phase alone.
      {3, 1, sedAlloc, 10247, {sedAlloc}},
      {0, 1, sedExec, 11013, {sedExec, 1, 0, 0, 0, 0xA1, 2, 0, 0, 0, 0xB1, 0xB2, 3, 0, 0, 0, 0xC1, 0xC2, 0xC3}},
  };
  for (const Case& c : cases) {
    database->StmtPhase = c.Phase;
    database->StmtResult = c.Result;
    h.Engine->Calls.Clear();
    const TReply reply = One(578, Request(c.ParamsVersion, c.Count));
    EXPECT_EQ(reply.ErrorCode, c.Result);
    EXPECT_EQ(reply.Data, c.Reply) << c.ParamsVersion << "/" << c.Count << "/" << int(c.Phase);
    ASSERT_EQ(Calls().size(), 1u);
    const bool withGet = c.ParamsVersion >= 3 && c.Count > 0;
    EXPECT_EQ(Calls()[0].substr(Calls()[0].size() - 5), withGet ? ",get)" : ",nil)");
  }
  // An empty section is its length 0 and nothing behind it.
  database->StmtPhase = sedFree;
  database->StmtResult = 0;
  database->StmtStreams[1].clear();
  EXPECT_EQ(One(578, Request(2)).Data, (Bytes{sedFree, 1, 0, 0, 0, 0xA1, 0, 0, 0, 0, 3, 0, 0, 0, 0xC1, 0xC2, 0xC3}));
}

TEST_F(ExecDirectTest, LogEntriesNameTheDatabaseAndTheQueryButNoValues) {
  h.SetLogging(true);
  const std::string session = "\n  SessionID [" + Format("%x", {static_cast<int64_t>(this->session->RemoteID())}) + "]";
  One(578, Request(2));
  One(577, TFixed().U32(database->RemoteID()).U32(100));
  One(1026, TFixed().U32(statement->RemoteID()).U8(omReadOnly));
  const auto log = h.Log->Get();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[0], "DatabaseStatementExecDirect" + session + "\n  DBaseID   [" +
                        Format("%x", {static_cast<int64_t>(database->RemoteID())}) +
                        "]\n  QueryText [SELECT * FROM T]");
  EXPECT_EQ(log[1], "-OK-");
  EXPECT_EQ(log[2], "DatabaseStatementAlloc" + session + "\n  DBaseID   [" +
                        Format("%x", {static_cast<int64_t>(database->RemoteID())}) + "]\n  Timeout   [100]");
  EXPECT_EQ(log[3], "-OK-");
  EXPECT_EQ(log[4].substr(0, 13), "  StmtID    [");
  EXPECT_EQ(log[5], "StatementExec" + session + "\n  StmtID    [" +
                        Format("%x", {static_cast<int64_t>(statement->RemoteID())}) + "]\n  OpenMode  [omReadOnly]");
  EXPECT_EQ(log[6], "-OK-");
}

}  // namespace
