// The session requests against the fake engine: what reaches the session,
// what the client gets back and what the event log shows.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

std::string SessionHex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

uint32_t U32Of(const Bytes& aData) {
  uint32_t value = 0;
  if (aData.size() >= 4) std::memcpy(&value, aData.data(), 4);
  return value;
}

class SessionRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    h.Engine->Calls.Clear();
  }

  // The one reply to a request (the test fails when there are more).
  TReply One(TzbMsgID aMsgID, Bytes aBody = {}) { return One(session, aMsgID, std::move(aBody)); }
  TReply One(TzbAbstractServerObject* aSession, TzbMsgID aMsgID, Bytes aBody = {}) {
    auto replies = h.Send(aSession, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    EXPECT_EQ(replies.at(0).MsgID, aMsgID);
    return replies.at(0);
  }
  std::vector<std::string> Calls() { return h.Engine->Calls.Get(); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
};

// ---------------------------------------------------------------------------
// Aliases, in both generations

TEST_F(SessionRequestTest, AliasRequestsCallTheSessionInEitherForm) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    std::string Call;
  };
  const std::vector<Case> cases = {
      {257, TFixed().ShortString("Data").ShortString("/srv/data"), "Session.AliasAdd(Data,/srv/data,False)"},
      {262, TValues().String("Data").String("/srv/data").Boolean(true), "Session.AliasAdd(Data,/srv/data,True)"},
      {258, TFixed().ShortString("Data"), "Session.AliasDelete(Data)"},
      {263, TValues().String("Data"), "Session.AliasDelete(Data)"},
      {259, TFixed().ShortString("Data").ShortString("Main").ShortString("/srv/main"),
       "Session.AliasModify(Data,Main,/srv/main,False)"},
      {264, TValues().String("Data").String("Main").String("/srv/main").Boolean(true),
       "Session.AliasModify(Data,Main,/srv/main,True)"},
      {273, {}, "Session.CloseInactiveFolders"},
      {274, {}, "Session.CloseInactiveTables"},
      {323, {}, "Session.PasswordRemoveAll"},
  };
  for (const Case& c : cases) {
    h.Engine->Calls.Clear();
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    EXPECT_TRUE(reply.Data.empty()) << c.Id;
    EXPECT_EQ(Calls(), std::vector<std::string>{c.Call}) << c.Id;
  }
  // The session's own code passes through unchanged.
  session->ReqResult = 10009;
  EXPECT_EQ(One(262, TValues().String("Data").String("/x").Boolean(false)).ErrorCode, 10009u);
}

TEST_F(SessionRequestTest, ShortStringsTravelInTheAnsiCodePage) {
  // "Ü" is one byte in the ANSI code page: the fixed form carries it so and
  // the session sees the engine's text.
  Bytes body(512, 0);
  const std::string alias = "M\xDCller";  // ANSI bytes
  body[0] = static_cast<uint8_t>(alias.size());
  std::memcpy(body.data() + 1, alias.data(), alias.size());
  body[256] = 1;
  body[257] = 'p';
  EXPECT_EQ(One(257, body).ErrorCode, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Session.AliasAdd(M\xC3\x9Cller,p,False)"});
}

TEST_F(SessionRequestTest, AliasListAndPathReplies) {
  session->ReqAliases = {{"Data", "/srv/data"}, {"Long", std::string(300, 'x')}};
  TReply list = One(260);
  ASSERT_EQ(list.ErrorCode, 0u);
  TReplyReader reader(list.Data);
  reader->ReadListBegin();
  std::vector<std::string> items;
  while (!reader->EndOfList()) items.push_back(reader->ReadString());
  reader->ReadListEnd();
  EXPECT_EQ(items, (std::vector<std::string>{"Data", "/srv/data", "Long", std::string(300, 'x')}));

  // 261: always 256 bytes, the path as a short string cut to 255 bytes.
  TReply path = One(261, TFixed().ShortString("Data"));
  ASSERT_EQ(path.Data.size(), 256u);
  EXPECT_EQ(path.Data[0], 9);
  EXPECT_EQ(std::string(path.Data.begin() + 1, path.Data.begin() + 10), "/srv/data");
  EXPECT_EQ(path.Data[10], 0);
  TReply longPath = One(261, TFixed().ShortString("Long"));
  ASSERT_EQ(longPath.Data.size(), 256u);
  EXPECT_EQ(longPath.Data[0], 255);
  // 265 answers the path whole.
  TReply longPath3 = One(265, TValues().String("Long"));
  EXPECT_EQ(TReplyReader(longPath3.Data)->ReadString(), std::string(300, 'x'));

  // An unknown alias: the session's error; 261 still 256 zero bytes, 265 and 260 no data.
  session->ReqResult = 10014;
  TReply unknown = One(261, TFixed().ShortString("Nope"));
  EXPECT_EQ(unknown.ErrorCode, 10014u);
  EXPECT_EQ(unknown.Data, Bytes(256, 0));
  TReply unknown3 = One(265, TValues().String("Nope"));
  EXPECT_EQ(unknown3.ErrorCode, 10014u);
  EXPECT_TRUE(unknown3.Data.empty());
  TReply failedList = One(260);
  EXPECT_EQ(failedList.ErrorCode, 10014u);
  EXPECT_TRUE(failedList.Data.empty());
}

// ---------------------------------------------------------------------------
// Databases and transaction contexts

TEST_F(SessionRequestTest, DatabaseOpenAnswersTheNewDatabasesIdInFourBytes) {
  TReply reply = One(289, TFixed().ShortString("Path").ShortString("/srv/data").U8(omReadWrite).U8(smShareRead).U32(
                              2500));
  ASSERT_EQ(reply.ErrorCode, 0u);
  ASSERT_NE(session->ReqDatabase, nullptr);
  EXPECT_EQ(reply.Data.size(), 4u);
  EXPECT_EQ(U32Of(reply.Data), session->ReqDatabase->RemoteID());
  EXPECT_EQ(Calls().at(0), "Session.DatabaseOpen(Path,/srv/data,nil,2,2,2500)");

  session->ReqResult = 12289;
  TReply failed = One(289, TFixed().ShortString("Odd").ShortString("x").U8(0).U8(0).U32(0));
  EXPECT_EQ(failed.ErrorCode, 12289u);
  EXPECT_EQ(failed.Data, Bytes(4, 0));
}

TEST_F(SessionRequestTest, DatabaseOpen2TellsWhetherTheDatabaseMadeItsOwnContext) {
  TReply own = One(290, TValues().String("Name").String("Data").Integer(0).Integer(2).Integer(1).Integer(100));
  ASSERT_EQ(own.ErrorCode, 0u);
  TzbAbstractDatabase* database = session->ReqDatabase;
  ASSERT_NE(database, nullptr);
  {
    TReplyReader reader(own.Data);
    EXPECT_TRUE(reader->ReadBoolean());
    EXPECT_EQ(static_cast<uint32_t>(reader->ReadInteger()), database->TransContext()->RemoteID());
    EXPECT_EQ(static_cast<uint32_t>(reader->ReadInteger()), database->RemoteID());
  }

  TFakeTransContext* shared = session->NewTransContext();
  h.Engine->Calls.Clear();
  TReply onShared = One(290, TValues().String("Name").String("Data").Integer(static_cast<int32_t>(shared->RemoteID()))
                                 .Integer(2).Integer(1).Integer(100));
  ASSERT_EQ(onShared.ErrorCode, 0u);
  EXPECT_EQ(Calls().at(0), "Session.DatabaseOpen(Name,Data," + std::to_string(shared->RemoteID()) + ",2,1,100)");
  {
    TReplyReader reader(onShared.Data);
    EXPECT_FALSE(reader->ReadBoolean());
    EXPECT_EQ(static_cast<uint32_t>(reader->ReadInteger()), session->ReqDatabase->RemoteID());
    EXPECT_EQ(reader->Position(), static_cast<int32_t>(onShared.Data.size()));
  }

  // A context of another session is not found, and nothing is opened.
  TFakeSession* other = h.Engine->Open("bob");
  TFakeTransContext* foreign = other->NewTransContext();
  h.Engine->Calls.Clear();
  TReply refused = One(290, TValues().String("Name").String("Data").Integer(static_cast<int32_t>(foreign->RemoteID()))
                                .Integer(2).Integer(1).Integer(100));
  EXPECT_EQ(refused.ErrorCode, 9990u);
  EXPECT_TRUE(refused.Data.empty());
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SessionRequestTest, TransContextCreateAnswersItsIdAndLogsNoSession) {
  h.SetLogging(true);
  TReply reply = One(337, TFixed().U32(4000));
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Session.TransContextCreate(4000)"});
  const uint32_t id = U32Of(reply.Data);
  EXPECT_EQ(reply.Data.size(), 4u);
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{"SessionTransContextCreate\n  Timeout   [4000]", "-OK-",
                                                    "  TransCtx  [" + SessionHex(id) + "]"}));
}

// ---------------------------------------------------------------------------
// Registered classes, passwords, failing

TEST_F(SessionRequestTest, RegisteredEnginesListsEveryKindButIndicesEngines) {
  for (uint8_t type : {0, 1, 3, 4, 5, 6, 7}) {
    TReply reply = One(305, TFixed().U8(type));
    ASSERT_EQ(reply.ErrorCode, 0u) << int(type);
    TReplyReader reader(reply.Data);
    reader->ReadListBegin();
    EXPECT_EQ(reader->ReadString(), "Class" + std::to_string(type) + "A");
    EXPECT_EQ(reader->ReadString(), "Class" + std::to_string(type) + "B");
    reader->ReadListEnd();
  }
  h.Engine->Calls.Clear();
  for (uint8_t type : {2, 8, 255}) {
    TReply reply = One(305, TFixed().U8(type));
    EXPECT_EQ(reply.ErrorCode, 8712u) << int(type);
    EXPECT_TRUE(reply.Data.empty()) << int(type);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SessionRequestTest, PasswordsReachTheSessionButNeverTheLog) {
  h.SetLogging(true);
  EXPECT_EQ(One(321, TValues().WideString(u"Geheim\u00E9")).ErrorCode, 0u);
  EXPECT_EQ(One(322, TValues().WideString(u"Geheim\u00E9")).ErrorCode, 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Session.PasswordAdd(Geheim\xC3\xA9)",
                                               "Session.PasswordRemove(Geheim\xC3\xA9)"}));
  const std::string sessionLine = "  SessionID [" + SessionHex(session->RemoteID()) + "]";
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{"SessionPasswordAdd\n" + sessionLine, "-OK-",
                                                    "SessionPasswordRemove\n" + sessionLine, "-OK-"}));
}

TEST_F(SessionRequestTest, FailedMarksTheSessionAndStillAnswersZero) {
  EXPECT_EQ(One(497).ErrorCode, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Session.Failed(False)"});
  h.Engine->Calls.Clear();
  EXPECT_EQ(One(498).ErrorCode, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Session.Failed(True)"});
}

// ---------------------------------------------------------------------------
// Lookups, short records and broken streams

TEST_F(SessionRequestTest, AnUnknownSessionIs9990AndFixedRepliesKeepTheirSize) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    size_t ReplySize;
  };
  const std::vector<Case> cases = {
      {257, TFixed().ShortString("a").ShortString("b"), 0}, {260, {}, 0},
      {261, TFixed().ShortString("a"), 256},                {265, TValues().String("a"), 0},
      {289, Bytes(518, 0), 4},                              {290, TValues().String("Path").String("p").Integer(0)
                                                                      .Integer(0).Integer(0).Integer(0), 0},
      {305, TFixed().U8(0), 0},                              {321, TValues().WideString(u"pw"), 0},
      {337, TFixed().U32(1), 4},                             {497, {}, 0},
  };
  for (const Case& c : cases) {
    auto replies = h.Send(TzbSessionID(0x7777), c.Id, c.Body);
    ASSERT_EQ(replies.size(), 1u) << c.Id;
    EXPECT_EQ(replies[0].ErrorCode, 9990u) << c.Id;
    EXPECT_EQ(replies[0].Data, Bytes(c.ReplySize, 0)) << c.Id;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SessionRequestTest, AShortFixedRecordIs9986WithoutDataOrCalls) {
  for (auto [id, size] : std::vector<std::pair<TzbMsgID, size_t>>{
           {257, 511}, {258, 255}, {259, 767}, {261, 0}, {289, 517}, {305, 0}, {337, 3}}) {
    const TReply reply = One(id, Bytes(size, 1));
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SessionRequestTest, AStreamThatEndsEarlyOrHoldsAnotherValueIsAnsweredWithoutData) {
  for (TzbMsgID id : {262u, 263u, 264u, 265u, 290u, 321u, 322u}) {
    for (const Bytes& body : {Bytes(), TValues().Integer(5).Get()}) {
      const TReply reply = One(id, body);
      EXPECT_NE(reply.ErrorCode, 0u) << id;
      EXPECT_TRUE(reply.Data.empty()) << id;
    }
  }
  for (TzbMsgID id : {262u, 264u, 290u}) {
    const TReply reply = One(id, TValues().String("only"));
    EXPECT_NE(reply.ErrorCode, 0u) << id;
  }
  EXPECT_TRUE(Calls().empty());
}

// ---------------------------------------------------------------------------
// Log entries

TEST_F(SessionRequestTest, LogEntriesFollowTheLabelPattern) {
  h.SetLogging(true);
  const std::string sessionLine = "  SessionID [" + SessionHex(session->RemoteID()) + "]";
  One(262, TValues().String("Data").String("/srv").Boolean(true));
  session->ReqAliases = {{"Data", "/srv"}};
  One(265, TValues().String("Data"));
  One(289, TFixed().ShortString("Path").ShortString("/srv").U8(omReadWrite).U8(smShared).U32(77));
  const uint32_t databaseID = session->ReqDatabase->RemoteID();
  One(305, TFixed().U8(setBlobEngines));
  session->ReqResult = 10009;
  EzbBaseException::zbSetMessage(10009, "Alias 'Data' exists");
  One(263, TValues().String("Data"));
  EXPECT_EQ(h.Log->Get(),
            (std::vector<std::string>{
                "SessionAliasAdd3\n" + sessionLine + "\n  Alias     [Data]\n  Path      [/srv]\n  Enforce   [True]",
                "-OK-",
                "SessionAliasGetPath3\n" + sessionLine + "\n  Alias     [Data]",
                "-OK-",
                "  Path      [/srv]",
                "SessionDatabaseOpen\n" + sessionLine +
                    "\n  AliasType [Path]\n  Alias     [/srv]\n  OpenMode  [omReadWrite]\n  ShareMode [smShared]"
                    "\n  Timeout   [77]",
                "-OK-",
                "  DBaseID   [" + SessionHex(databaseID) + "]",
                "SessionGetRegisteredEngines\n" + sessionLine + "\n  SubEngine [setBlobEngines]",
                "-OK-",
                "SessionAliasDelete3\n" + sessionLine + "\n  Alias     [Data]",
                "*ERROR* $2719 [Alias 'Data' exists]",
            }));
}

}  // namespace
