// The remote statement and task information over the scripted transport:
// the bytes of every request as the server's handler reads them, and what
// is made of the replies.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/zbStatementDataSet.h"
#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "tests/client/zbreRemoteCursorTestSupport.h"
#include "tests/client/zbreTestMakers.h"

namespace {

using namespace zbreTest;

// The ID fits in a signed byte (0x61 is 97), so a tagged request carries it as a tag and one byte,
// as the golden bytes below spell out.
constexpr uint32_t kStatementID = 0x61;

// Reads the stream from its start and then puts the position back, because the Exec test compares
// the bytes first and checks afterwards where Exec left the stream. An empty stream skips the read
// and gives an empty vector.
Bytes StreamBytes(TStream& aStream) {
  Bytes out(static_cast<size_t>(aStream.Size()));
  const int64_t at = aStream.Position();
  aStream.SetPosition(0);
  if (!out.empty()) aStream.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  aStream.SetPosition(at);
  return out;
}

Bytes Concat(std::vector<Bytes> aParts) {
  Bytes out;
  for (const Bytes& part : aParts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Writes the dictionary with the current version number. The Exec cases use the result both as
// reply data and, by its size, to work out the expected stream position.
Bytes DictionaryBytes(TzbDataDictionary& aDictionary) {
  TzbMemoryStream stream;
  aDictionary.WriteToStream(stream, zbVersionNumber, true);
  return StreamBytes(stream);
}

// Builds one parameter from the four members these tests use. Leaving out the data gives an empty
// value, which the request cases expect to go out as length 0.
TzbSqlParamDesc Param(const std::string& aName, TzbParamType aType, TzbFieldType aDataType, Bytes aData = {}) {
  TzbSqlParamDesc param;
  param.piParamName = aName;
  param.piParamType = aType;
  param.piDataType = aDataType;
  param.piData = std::move(aData);
  return param;
}

// Owns one statement, allocated on the database of the inherited fixture. A test that deletes the
// statement itself has to set the pointer to null or call SetUp again, since TearDown deletes
// whatever the pointer holds.
class RemoteStatement : public ::testing::Test, public TRealMakers, public TCursorFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(Database, nullptr);
    // The reply is scripted before the allocation that consumes it. Its body is the server's ID
    // for the new statement, which the later requests must carry.
    Transport.Then({{0, 0, U32(kStatementID)}});
    TzbAbstractStatement* statement = nullptr;
    // The timeout of 40 matters later: cursors from Exec are expected to report it, and setting
    // the same value again must send nothing.
    ASSERT_EQ(Database->StatementAlloc(statement, 40), 0u);
    Statement = dynamic_cast<TzbRemoteStatement*>(statement);
    ASSERT_NE(Statement, nullptr);
    // Drops the requests of the setup, so that a test can count its own from zero.
    Transport.Sent.clear();
  }
  void TearDown() override { delete Statement; }

  TzbRemoteStatement* Statement = nullptr;
};

// Runs each operation once and compares message number and body with what is expected. Prepare,
// SetParams and GetParams send tagged values, while Exec sends a packed body.
TEST_F(RemoteStatement, RequestsCarryTheBytesTheHandlerReads) {
  // B holds the value 9 although it is only an output. The expected SetParams body gives it length
  // 0 and no bytes, so an output's old value must not travel. C may carry a value but is empty,
  // and is written the same way.
  const TzbSqlParamList inAndOut = {Param("A", zbptInput, zbtInt32, U32(5)), Param("B", zbptOutput, zbtInt32, U32(9)),
                                    Param("C", zbptInputOutput, zbtInt32, {})};
  struct TCase {
    const char* Name;
    std::function<uint32_t()> Call;
    TzbMsgID MsgID;
    Bytes Body;
  };
  const std::vector<TCase> cases = {
      {"prepare",
       [&] {
         TzbMemoryStream s;
         return Statement->Prepare(stStoredProcedure, u"SELECT \u00e9", &s);
       },
       1025, Tagged({I(kStatementID), I(stStoredProcedure), W(u"SELECT \u00e9")})},
      // Golden: vaInt8 0x61 for the id, vaInt8 0 for the count, no format.
      {"set no parameters",
       [&] {
         TzbMemoryStream s;
         return Statement->SetParams({}, &s);
       },
       1027, Bytes{2, 0x61, 2, 0}},
      {"set an input, an output and an empty in-out",
       [&] {
         TzbMemoryStream s;
         return Statement->SetParams(inAndOut, &s);
       },
       1027,
       Tagged({I(kStatementID), I(3), I(2), S("A"), I(zbptInput), I(zbtInt32), I(4), ListBegin(), Raw(U32(5)),
               ListEnd(), S("B"), I(zbptOutput), I(zbtInt32), I(0), S("C"), I(zbptInputOutput), I(zbtInt32), I(0)})},
      {"exec",
       [&] {
         TzbMemoryStream s;
         TzbAbstractCursor* cursor = nullptr;
         // A cursor ID of 0 means that the statement gave no result. Exec then creates no cursor,
         // and the lambda has nothing to free.
         Transport.Then({{0, 0, U32(0)}});
         return Statement->Exec(cursor, omReadWrite, &s);
       },
       1026, Packed({U32(kStatementID), Bytes{static_cast<uint8_t>(omReadWrite)}})},
      {"get parameters",
       [&] {
         // GetParams writes the returned values into the list it is given, so it works on a copy
         // and the shared list stays as it was for the other case.
         TzbSqlParamList params = inAndOut;
         TzbMemoryStream s;
         // The reply repeats the count and then gives a type and a length for each parameter.
         // Bytes follow in a list only where the length is not 0: here just for B, with 4 bytes
         // holding 7.
         Transport.Then({{0, 0, Tagged({I(3), I(zbtInt32), I(0), I(zbtInt32), I(4), ListBegin(), Raw(U32(7)),
                                        ListEnd(), I(zbtInt32), I(0)})}});
         return Statement->GetParams(params, &s);
       },
       1028,
       Tagged({I(kStatementID), I(3), S("A"), I(zbptInput), I(zbtInt32), S("B"), I(zbptOutput), I(zbtInt32), S("C"),
               I(zbptInputOutput), I(zbtInt32)})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // SetUp and the previous case share this transport, so the log is emptied to make a count of 1
    // mean exactly this call.
    Transport.Sent.clear();
    EXPECT_EQ(c.Call(), 0u) << LastText();
    ASSERT_EQ(Transport.Sent.size(), 1u);
    EXPECT_EQ(Transport.Sent[0].MsgID, c.MsgID);
    EXPECT_EQ(Transport.Sent[0].Body, c.Body);
  }
}

// Exec copies the whole reply into the caller's stream and builds the cursor from its front: the
// cursor ID, then the dictionary, then the index part if there are indices. The table checks where
// the stream stands afterwards, because a caller may go on reading from there.
TEST_F(RemoteStatement, ExecReadsTheCursorPartAndLeavesTheStreamBehindTheDictionary) {
  TzbDataDictionary plain;
  plain.FieldsDescriptor()->AddField("V", "", zbtInt32, 0, 0, false);
  plain.CheckValid(true);
  // A result without indices (a valid dictionary gets a default index).
  plain.RemoveIndicesDescriptor();
  const Bytes indexedDict = DictionaryBytes(Dictionary);
  const Bytes plainDict = DictionaryBytes(plain);
  // Twelve further bytes behind the part that Exec uses. They have to stay in the stream unread;
  // without a result the position is therefore 4, right behind the zero ID.
  const Bytes tail = Concat({U32(3), U32(0), U32(0)});
  struct TCase {
    const char* Name;
    Bytes Reply;
    bool Cursor;
    int32_t IndexID;
    size_t Position;  // where the stream is left
  };
  // In the last case the index ID 1 lies behind the dictionary and one more byte. The cursor must
  // report it, yet the stream is left at 4 plus the dictionary's size, so reading the index part
  // must not move the final position.
  const std::vector<TCase> cases = {
      {"no result", Concat({U32(0), tail}), false, 0, 4},
      // Nothing after a dictionary without indices is read: not even there.
      {"no indices", Concat({U32(0x71), plainDict}), true, -1, 4 + plainDict.size()},
      {"indices", Concat({U32(0x72), indexedDict, Bytes{1}, U32(0), tail}), true, 0, 4 + indexedDict.size()},
      {"second index", Concat({U32(0x73), indexedDict, Bytes{0}, U32(1)}), true, 1, 4 + indexedDict.size()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbMemoryStream stream;
    // Old content that Exec has to remove. If it stayed, the comparison with the reply would find
    // five bytes too many.
    stream.WriteBuffer("stale", 5);
    Transport.Then({{0, 0, c.Reply}});
    // A pointer that is not null and is never used as a cursor. It proves that Exec itself sets
    // the result to null when the reply carries no cursor.
    TzbAbstractCursor* cursor = reinterpret_cast<TzbAbstractCursor*>(&stream);
    ASSERT_EQ(Statement->Exec(cursor, omReadOnly, &stream), 0u) << LastText();
    EXPECT_EQ(StreamBytes(stream), c.Reply);
    EXPECT_EQ(static_cast<size_t>(stream.Position()), c.Position);
    ASSERT_EQ(cursor != nullptr, c.Cursor);
    if (!cursor) continue;
    auto* remote = dynamic_cast<TzbRemoteCursor*>(cursor);
    ASSERT_NE(remote, nullptr);
    // A value no case expects, so an ID that is never written would be noticed. A cursor without
    // indices reports -1.
    int32_t indexID = 99;
    EXPECT_EQ(remote->GetIndexID(indexID), 0u);
    EXPECT_EQ(indexID, c.IndexID);
    EXPECT_EQ(remote->GetRemoteID(), zbGetUInt32(c.Reply.data()));
    EXPECT_EQ(remote->Timeout(), 40u);
    EXPECT_EQ(remote->acGetFullName(), "");
    // The cursor outlives the statement and closes its own server cursor.
    delete Statement;
    Statement = nullptr;
    // Deleting the statement sends its own close request. Clearing the log here leaves the
    // cursor's close as the single message to check.
    Transport.Sent.clear();
    delete cursor;
    ASSERT_EQ(Transport.Sent.size(), 1u);
    EXPECT_EQ(Transport.Sent[0].MsgID, zbsdRequest::CursorClose);
    // Allocates a new statement for the next case, or for the failure check and TearDown after the
    // last one.
    SetUp();
  }
  // A failed execution reads nothing: the server's text stays in the stream.
  TzbMemoryStream stream;
  // The body of a failed reply is a length and the text, 4 and "oops". Exec must return the code
  // and leave the cursor null, without taking those first four bytes for a cursor ID.
  Transport.Then({{0, 10024, Concat({U32(4), Bytes{'o', 'o', 'p', 's'}})}});
  TzbAbstractCursor* cursor = nullptr;
  EXPECT_EQ(Statement->Exec(cursor, omReadOnly, &stream), 10024u);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(zbReadErrorReply(stream), "oops");
}

// The reply has to agree with the list in count and in the type at each place. Any disagreement
// gives 9986, and an input must keep its own value whatever the reply says.
TEST_F(RemoteStatement, GetParamsFillsOutputsAndRefusesAReplyThatDoesNotFit) {
  const TzbSqlParamList list = {Param("In", zbptInput, zbtInt32, U32(1)), Param("Out", zbptOutput, zbtInt32),
                                Param("Res", zbptResult, zbtInt16)};
  // An empty list sends nothing.
  TzbSqlParamList none;
  TzbMemoryStream stream;
  EXPECT_EQ(Statement->GetParams(none, &stream), 0u);
  EXPECT_TRUE(Transport.Sent.empty());

  struct TCase {
    const char* Name;
    Bytes Reply;
    uint32_t Result;
    Bytes Out, Res;
  };
  // The replies are walked in order, which decides what survives an error. With a wrong third
  // type, Out has already received 8 and keeps it while Res stays empty. The last case claims 1 <<
  // 30 bytes with none behind the length, and must fail as a mismatch with Out still empty.
  const std::vector<TCase> cases = {
      {"fits",
       Tagged({I(3), I(zbtInt32), I(0), I(zbtInt32), I(4), ListBegin(), Raw(U32(42)), ListEnd(), I(zbtInt16), I(2),
               ListBegin(), Raw({7, 0}), ListEnd()}),
       0, U32(42), {7, 0}},
      {"second of another type", Tagged({I(3), I(zbtInt32), I(0), I(zbtInt16), I(0), I(zbtInt16), I(0)}), 9986, {}, {}},
      {"another count", Tagged({I(2), I(zbtInt32), I(0), I(zbtInt32), I(0)}), 9986, {}, {}},
      {"a value for an input", Tagged({I(3), I(zbtInt32), I(1), ListBegin(), Raw({1}), ListEnd()}), 9986, {}, {}},
      // Values before the mismatch stay.
      {"third of another type",
       Tagged({I(3), I(zbtInt32), I(0), I(zbtInt32), I(4), ListBegin(), Raw(U32(8)), ListEnd(), I(zbtInt32), I(0)}),
       9986, U32(8), {}},
      {"a length past the end", Tagged({I(3), I(zbtInt32), I(0), I(zbtInt32), I(1 << 30)}), 9986, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh copy for each case, so that a value filled in by one case cannot satisfy the next.
    TzbSqlParamList params = list;
    TzbMemoryStream reply;
    Transport.Then({{0, 0, c.Reply}});
    EXPECT_EQ(Statement->GetParams(params, &reply), c.Result);
    EXPECT_EQ(params[1].piData, c.Out);
    EXPECT_EQ(params[2].piData, c.Res);
    EXPECT_EQ(params[0].piData, U32(1));
    // After a mismatch the caller's stream is emptied as well, so no half-read reply is left in
    // it.
    if (c.Result != 0) { EXPECT_EQ(reply.Size(), 0); }
  }
}

// Refuses one action before it runs.
class TVetoExtender : public TzbBaseEngineExtender {
  ZB_CLASS(TVetoExtender, TzbBaseEngineExtender)

 public:
  TVetoExtender(TzbExtendableServerObject* aObject, TzbEngineAction aVetoed)
      : TzbBaseEngineExtender(nullptr, aObject), fVetoed(aVetoed) {}
  // Answers 10250 only for the chosen action and only in the call before it. Other actions, and
  // the call after an action, get 0 and go on.
  uint32_t Notify(TzbEngineAction aAction, bool aBefore, TzbActionArgs) override {
    return aAction == fVetoed && aBefore ? 10250u : 0u;
  }

 private:
  TzbEngineAction fVetoed;
};

TEST_F(RemoteStatement, AnExtenderStopsEachOperationBeforeAnythingIsSent) {
  // The list needs an entry: GetParams sends nothing for an empty one, and the check that no
  // request went out would then prove nothing about the extender.
  TzbSqlParamList params = {Param("Out", zbptOutput, zbtInt32)};
  TzbMemoryStream stream;
  TzbAbstractCursor* cursor = nullptr;
  const std::vector<std::pair<TzbEngineAction, std::function<uint32_t()>>> cases = {
      {eaStatementPrepare, [&] { return Statement->Prepare(stQuery, u"SELECT 1", &stream); }},
      {eaStatementExec, [&] { return Statement->Exec(cursor, omReadOnly, &stream); }},
      {eaStatementSetParams, [&] { return Statement->SetParams(params, &stream); }},
      {eaStatementGetParams, [&] { return Statement->GetParams(params, &stream); }},
  };
  for (const auto& [action, call] : cases) {
    SCOPED_TRACE(static_cast<int>(action));
    auto* extender = new TVetoExtender(Statement, action);
    extender->Attach();
    Transport.Sent.clear();
    EXPECT_EQ(call(), 10250u);
    EXPECT_TRUE(Transport.Sent.empty());
    // The extender goes before the next case attaches its own, and before the statement it is
    // attached to.
    delete extender;
  }
}

// A new timeout is sent only if it differs from the current one: 40 is the value from the
// allocation, so 900 causes the first request.
TEST_F(RemoteStatement, TheTimeoutAndTheCloseAreSentPacked) {
  Statement->SetTimeout(40);
  EXPECT_TRUE(Transport.Sent.empty());
  Statement->SetTimeout(900);
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 1264u);
  EXPECT_EQ(Transport.Sent[0].Body, Packed({U32(kStatementID), U32(900)}));
  Transport.Sent.clear();
  // With a failing transport the destructor must still try to send the close and must not let the
  // failure out.
  Transport.Failing = true;
  delete Statement;
  Statement = nullptr;
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 1279u);
  EXPECT_EQ(Transport.Sent[0].Body, U32(kStatementID));
  // The inherited fixture is torn down after the test, and gets a working transport again for
  // that.
  Transport.Failing = false;
}

// --- Task information ----------------------------------------------------------

Bytes PackedStatus(uint32_t aErrorCode, uint8_t aPercent, bool aFinished) {
  return Concat({U32(11), U32(12), U32(13), U32(14), U32(15), U32(aErrorCode), Bytes{aPercent, aFinished ? uint8_t{1} : uint8_t{0}}});
}

class RemoteTaskInfo : public ::testing::Test, public TRealMakers, public TRemoteFixture {
 protected:
  // A session of a client that announced aClient to a server of aServer.
  void OpenWith(int32_t aClient, int32_t aServer) {
    // May be called repeatedly in one test. The task is freed before its session, and both
    // pointers are cleared first, so a failed open leaves nothing to be deleted twice.
    delete Task;
    Task = nullptr;
    delete Session;
    Session = nullptr;
    Transport.ServerVersion = aServer;
    TzbAbstractSession* session = nullptr;
    ASSERT_EQ(Engine.SessionOpenEx(session, "alice", "secret", "test", 5000, aClient), 0u);
    Session = static_cast<TzbRemoteSession*>(session);
    Task = dynamic_cast<TzbRemoteTaskInfo*>(Session->CreateRemoteTaskInfo(0x81));
    ASSERT_NE(Task, nullptr);
    Transport.Sent.clear();
  }
  void TearDown() override { delete Task; }

  TzbRemoteTaskInfo* Task = nullptr;
};

TEST_F(RemoteTaskInfo, TheLowerVersionChoosesTheStatusForm) {
  struct TCase {
    int32_t Client, Server;
    TzbMsgID Sent;
  };
  // The limit is 30500 for the lower of both versions. 30900 with 30499 gives 30499 and the packed
  // request 1281, whichever side is older; 30500 with 30900 gives 30500 and the tagged request
  // 1283.
  const std::vector<TCase> cases = {
      {30499, 30900, 1281}, {30900, 30499, 1281}, {30500, 30900, 1283}, {zbVersionNumber, 30500, 1283}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Client) + "/" + std::to_string(c.Server));
    OpenWith(c.Client, c.Server);
    EXPECT_EQ(Session->MinVersion(), std::min(c.Client, c.Server));
    EXPECT_EQ(Task->ServerVersion(), c.Server);
    if (c.Sent == 1281)
      Transport.Then({{0, 0, PackedStatus(10024, 40, true)}});
    else
      Transport.Then({{0, 0, Tagged({I(11), I(12), I(13), I(14), I(15), I(10024), I(40), B(true), S("it broke")})}});
    bool done = false;
    TzbTaskStatus status;
    // The packed form brings no text, so an old one in the caller's structure must be cleared
    // rather than left to look like the task's error.
    status.tsErrorMessage = "stale";
    ASSERT_EQ(Task->GetStatus(done, status), 0u);
    ASSERT_EQ(Transport.Sent.size(), 1u);
    EXPECT_EQ(Transport.Sent[0].MsgID, c.Sent);
    EXPECT_EQ(Transport.Sent[0].Body, c.Sent == 1281 ? U32(0x81) : Tagged({I(0x81)}));
    EXPECT_TRUE(done);
    EXPECT_EQ(status.tsStartTime, 11u);
    EXPECT_EQ(status.tsSnapshotTime, 12u);
    EXPECT_EQ(status.tsTotalRecs, 13u);
    EXPECT_EQ(status.tsRecsRead, 14u);
    EXPECT_EQ(status.tsRecsWritten, 15u);
    EXPECT_EQ(status.tsErrorCode, 10024u);
    EXPECT_EQ(status.tsPercentDone, 40);
    EXPECT_EQ(status.tsErrorMessage, c.Sent == 1281 ? "" : "it broke");
  }
}

// A counter above 0x7FFFFFFF does not fit the signed 32-bit form and comes as a 64-bit value. The
// reader must accept both forms at each counter, even a small 7 in the wide form, and keep
// 0xFFFFFFFF as unsigned.
TEST_F(RemoteTaskInfo, CountersComeInEitherIntegerForm) {
  OpenWith(zbVersionNumber, 30900);
  auto big = [](int64_t aValue) {
    return [aValue](TzbWriter& w) {
      const uint8_t tag = vaInt64;
      w.Write(&tag, 1);
      w.Write(&aValue, 8);
    };
  };
  Transport.Then({{0, 0,
                   Tagged({big(0x80000000LL), I(2), big(0xFFFFFFFFLL), big(7), I(0x7FFFFFFF), I(0), I(100), B(false),
                           S("")})}});
  // Starts as true, so that the false from the reply has to be written.
  bool done = true;
  TzbTaskStatus status;
  ASSERT_EQ(Task->GetStatus(done, status), 0u);
  EXPECT_FALSE(done);
  EXPECT_EQ(status.tsStartTime, 0x80000000u);
  EXPECT_EQ(status.tsSnapshotTime, 2u);
  EXPECT_EQ(status.tsTotalRecs, 0xFFFFFFFFu);
  EXPECT_EQ(status.tsRecsRead, 7u);
  EXPECT_EQ(status.tsRecsWritten, 0x7FFFFFFFu);
  EXPECT_EQ(status.tsPercentDone, 100);
}

TEST_F(RemoteTaskInfo, ABrokenOrFailedStatusRequestLeavesTheStatusCleared) {
  struct TCase {
    const char* Name;
    int32_t Client;
    TReply Reply;
    uint32_t Result;  // 0: the assertion error
  };
  // One byte less or more than 26 is refused with an exception, as is an empty body. For the
  // unknown task the 26 bytes are present but must be ignored: read as a status they would give
  // 0x01010101 records and a finished task.
  const std::vector<TCase> cases = {
      {"short packed status", 30499, {0, 0, Bytes(25, 1)}, 0},
      {"long packed status", 30499, {0, 0, Bytes(27, 1)}, 0},
      {"empty packed status", 30499, {0, 0, {}}, 0},
      // The handler sends its 26 bytes also when it did not find the task.
      {"packed status of an unknown task", 30499, {0, 9990, Bytes(26, 1)}, 9990},
      {"tagged status of an unknown task", 30900, {0, 9990, {}}, 9990},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    OpenWith(c.Client, 30900);
    Transport.Then({c.Reply});
    // Both values are set beforehand so that clearing them is visible. They must be cleared even
    // when GetStatus leaves by the exception.
    bool done = true;
    TzbTaskStatus status;
    status.tsRecsRead = 5;
    if (c.Result == 0) {
      EXPECT_THROW(Task->GetStatus(done, status), EAssertionFailed);
    } else {
      EXPECT_EQ(Task->GetStatus(done, status), c.Result);
    }
    EXPECT_FALSE(done);
    EXPECT_EQ(status.tsRecsRead, 0u);
  }
}

TEST_F(RemoteTaskInfo, AFailedTasksTextIsShownWhenItsCodeIsRaised) {
  OpenWith(zbVersionNumber, 30900);
  Transport.Then({{0, 0, Tagged({I(1), I(1), I(9), I(3), I(3), I(10024), I(33), B(true), S("Pack of T failed: disk")})}});
  bool done = false;
  TzbTaskStatus status;
  ASSERT_EQ(Task->GetStatus(done, status), 0u);
  EXPECT_EQ(status.tsErrorCode, 10024u);
  try {
    // The exception is given the code alone. The task's text can appear in its message only if
    // GetStatus has kept it for that code, so the status has to be read before the code is raised.
    throw EzbBaseException(status.tsErrorCode);
  } catch (const EzbBaseException& e) {
    EXPECT_NE(std::string(e.Message()).find("Pack of T failed: disk"), std::string::npos) << e.Message();
  }
}

TEST_F(RemoteTaskInfo, CancelAndFreeOnALostConnection) {
  OpenWith(zbVersionNumber, 30900);
  EXPECT_EQ(Task->Cancel(), 0u);
  ASSERT_EQ(Transport.Sent.size(), 1u);
  EXPECT_EQ(Transport.Sent[0].MsgID, 1282u);
  EXPECT_EQ(Transport.Sent[0].Body, U32(0x81));
  Transport.Sent.clear();
  Transport.Failing = true;
  EXPECT_EQ(Task->Cancel(), 11276u);
  Transport.Sent.clear();
  // The abstract part cancels a task freed before its end; then the close.
  delete Task;
  Task = nullptr;
  ASSERT_FALSE(Transport.Sent.empty());
  // Looks at the last message instead of a fixed count, because the cancel may be logged before
  // the close. Both are attempted although the connection is lost.
  EXPECT_EQ(Transport.Sent.back().MsgID, 1535u);
  EXPECT_EQ(Transport.Sent.back().Body, U32(0x81));
  Transport.Failing = false;
}

}  // namespace
