// The database cursor-open and information requests against the fake
// engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdRefIntegrityDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

std::string Hex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

// The ASCII text in 8-bit or in UTF-16LE form.
bool Contains(const Bytes& aHaystack, const std::string& aNeedle) {
  Bytes wide;
  for (char c : aNeedle) wide.insert(wide.end(), {static_cast<uint8_t>(c), 0});
  return std::search(aHaystack.begin(), aHaystack.end(), aNeedle.begin(), aNeedle.end()) != aHaystack.end() ||
         std::search(aHaystack.begin(), aHaystack.end(), wide.begin(), wide.end()) != aHaystack.end();
}

// The dictionary as a client of aClientVersion gets it.
Bytes ClientForm(TzbDataDictionary& aDictionary, int32_t aClientVersion, bool aOmitSecrets = true) {
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    writer.SetOmitSecrets(aOmitSecrets);
    aDictionary.WriteToWriter(writer, aClientVersion);
    writer.FlushBuffer();
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return Bytes(bytes, bytes + stream.Size());
}

// A table "Orders" (A, B) whose referential integrity opens table "Items"
// with a password.
class DatabaseRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dictionary._BaseName("Orders");
    dictionary.FieldsDescriptor()->AddField("A", "", zbtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField("B", "", zbtInt32, 0, 0, false);
    session = h.Engine->Open("alice", 41000);
    database = session->NewDatabase();
    database->ReqDictionary = &dictionary;
    database->ReqCursorDestroyed = &cursorDestroyed;
    h.Engine->Calls.Clear();
  }

  void AddReferencePassword(const std::string& aPassword) {
    TzbReferenceDescriptor* reference = zbEnsureRefIntegrityDescriptor(&dictionary)->AddReference();
    auto* target = static_cast<TzbTableTargetCursorDescriptor*>(reference->TargetCursor());
    target->SetTableName("Items");
    target->SetPassword(aPassword);
  }

  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    EXPECT_EQ(replies.at(0).MsgID, aMsgID);
    return replies.at(0);
  }
  std::vector<std::string> Calls() { return h.Engine->Calls.Get(); }
  int32_t DatabaseID() const { return static_cast<int32_t>(database->RemoteID()); }
  Bytes Open561(const std::string& aTable) {
    return TFixed().U32(database->RemoteID()).ShortString(aTable).U8(omReadWrite).U8(smShared).U32(5000);
  }
  Bytes Open562(const std::string& aTable, const std::u16string& aPassword) {
    return TValues().Integer(DatabaseID()).String(aTable).WideString(aPassword).Integer(omReadOnly).Integer(
        smExclusive).Integer(250);
  }

  TzbDataDictionary dictionary;
  std::atomic<bool> cursorDestroyed{false};
  TCommandHarness h;
  TFakeSession* session = nullptr;
  TFakeDatabase* database = nullptr;
};

// ---------------------------------------------------------------------------
// Cursor open

TEST_F(DatabaseRequestTest, CursorOpenAnswersIdIndexAndTheDictionaryForTheClientsVersion) {
  for (TzbMsgID id : {561u, 562u}) {
    h.Engine->Calls.Clear();
    const TReply reply = One(id, id == 561 ? Open561("Orders") : Open562("Orders", u"pw"));
    ASSERT_EQ(reply.ErrorCode, 0u) << id;
    TFakeCursor* cursor = database->ReqCursor;
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Calls(), (std::vector<std::string>{id == 561 ? "Database.CursorOpen(Orders,,2,1,5000,False)"
                                                           : "Database.CursorOpen(Orders,pw,0,0,250,False)",
                                                 "Cursor.GetIndexID"}))
        << id;
    TReplyReader reader(reply.Data);
    EXPECT_EQ(static_cast<uint32_t>(reader->ReadInteger()), cursor->RemoteID());
    EXPECT_EQ(reader->ReadInteger(), cursor->ReqIndexID);
    const int32_t at = reader->Position();
    // The rest is the dictionary as the session's client (41000) reads it.
    EXPECT_EQ(Bytes(reply.Data.begin() + at, reply.Data.end()), ClientForm(dictionary, 41000)) << id;
  }
}

TEST_F(DatabaseRequestTest, TheDictionaryGoesOutWithoutTheReferencePassword) {
  AddReferencePassword("s3cr3tPW");
  ASSERT_TRUE(Contains(ClientForm(dictionary, 41000, false), "s3cr3tPW"));
  h.SetLogging(true);
  const TReply reply = One(562, Open562("Orders", u"tablePW"));
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_FALSE(Contains(reply.Data, "s3cr3tPW"));
  TReplyReader reader(reply.Data);
  reader->ReadInteger();
  reader->ReadInteger();
  const int32_t at = reader->Position();
  EXPECT_EQ(Bytes(reply.Data.begin() + at, reply.Data.end()), ClientForm(dictionary, 41000));
  // Neither password reaches the log.
  const std::string sessionLine = "  SessionID [" + Hex(session->RemoteID()) + "]";
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{
                              "DatabaseCursorOpen2\n" + sessionLine + "\n  DBaseID   [" + Hex(database->RemoteID()) +
                                  "]\n  TableName [Orders]\n  OpenMode  [omReadOnly]\n  ShareMode [smExclusive]"
                                  "\n  Timeout   [250]",
                              "-OK-", "  CursorID  [" + Hex(database->ReqCursor->RemoteID()) + "]"}));
}

TEST_F(DatabaseRequestTest, AFailedOpenOrIndexLookupLeavesNoCursorAndNoData) {
  database->ReqResult = 10024;
  for (TzbMsgID id : {561u, 562u}) {
    const TReply reply = One(id, id == 561 ? Open561("Missing") : Open562("Missing", u""));
    EXPECT_EQ(reply.ErrorCode, 10024u);
    EXPECT_TRUE(reply.Data.empty());
  }
  EXPECT_EQ(database->CursorCount(), 0);

  database->ReqResult = 0;
  database->ReqIndexIDResult = 12289;
  for (TzbMsgID id : {561u, 562u}) {
    cursorDestroyed = false;
    const TReply reply = One(id, id == 561 ? Open561("Orders") : Open562("Orders", u""));
    EXPECT_EQ(reply.ErrorCode, 12289u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
    EXPECT_TRUE(cursorDestroyed.load()) << id;
    EXPECT_EQ(database->CursorCount(), 0) << id;
  }
}

// ---------------------------------------------------------------------------
// Information requests

TEST_F(DatabaseRequestTest, ChangedTablesFreeSpaceAndPath) {
  database->ReqChangedTables = {"Orders", "Items"};
  const Bytes id = TFixed().U32(database->RemoteID());
  TReply changed = One(550, id);
  ASSERT_EQ(changed.ErrorCode, 0u);
  {
    TReplyReader reader(changed.Data);
    reader->ReadListBegin();
    EXPECT_EQ(reader->ReadString(), "Orders");
    EXPECT_EQ(reader->ReadString(), "Items");
    reader->ReadListEnd();
  }
  // Nothing changed since: an empty list.
  TReply again = One(550, id);
  EXPECT_EQ(again.Data, (Bytes{vaList, vaNull}));

  database->ReqFreeSpace = int64_t{5} << 33;
  TReply free = One(593, id);
  ASSERT_EQ(free.Data.size(), 8u);
  int64_t value = 0;
  std::memcpy(&value, free.Data.data(), 8);
  EXPECT_EQ(value, int64_t{5} << 33);

  // 594: ANSI bytes, 595: UTF-16LE units; neither with length or terminator.
  database->ReqPath = "/srv/d\xC3\xA9j\xC3\xA0\xE2\x82\xAC\xE4\xB8\xAD";  // "/srv/déjà€中"
  TReply ansi = One(594, id);
  ASSERT_EQ(ansi.ErrorCode, 0u);
  EXPECT_EQ(ansi.Data, (Bytes{'/', 's', 'r', 'v', '/', 'd', 0xE9, 'j', 0xE0, 0x80, '?'}));
  TReply wide = One(595, id);
  EXPECT_EQ(wide.Data, (Bytes{'/', 0, 's', 0, 'r', 0, 'v', 0, '/', 0, 'd', 0, 0xE9, 0, 'j', 0, 0xE0, 0, 0xAC, 0x20,
                              0x2D, 0x4E}));
  database->ReqPath.clear();
  for (TzbMsgID pathID : {594u, 595u}) {
    const TReply empty = One(pathID, id);
    EXPECT_EQ(empty.ErrorCode, 0u);
    EXPECT_TRUE(empty.Data.empty());
  }
}

TEST_F(DatabaseRequestTest, FailuresKeepTheFixedSizeOfFreeSpaceOnly) {
  database->ReqResult = 11111;
  const Bytes id = TFixed().U32(database->RemoteID());
  for (auto [msgID, size] : std::vector<std::pair<TzbMsgID, size_t>>{{550, 0}, {593, 8}, {594, 0}, {595, 0}}) {
    const TReply reply = One(msgID, id);
    EXPECT_EQ(reply.ErrorCode, 11111u) << msgID;
    EXPECT_EQ(reply.Data, Bytes(size, 0)) << msgID;
  }
}

TEST_F(DatabaseRequestTest, ADatabaseOfAnotherSessionOrOfNothingIs9990) {
  TFakeSession* other = h.Engine->Open("bob");
  TFakeDatabase* foreign = other->NewDatabase();
  h.Engine->Calls.Clear();
  for (uint32_t dbID : {foreign->RemoteID(), session->RemoteID(), 0x12345u}) {
    for (auto [msgID, size] : std::vector<std::pair<TzbMsgID, size_t>>{{550, 0}, {593, 8}, {594, 0}, {595, 0}}) {
      const TReply reply = One(msgID, TFixed().U32(dbID));
      EXPECT_EQ(reply.ErrorCode, 9990u) << msgID;
      EXPECT_EQ(reply.Data, Bytes(size, 0)) << msgID;
    }
    EXPECT_EQ(One(561, TFixed().U32(dbID).ShortString("T").U8(0).U8(0).U32(0)).ErrorCode, 9990u);
    EXPECT_EQ(One(562, TValues().Integer(static_cast<int32_t>(dbID)).String("T").WideString(u"").Integer(0).Integer(0)
                           .Integer(0)).ErrorCode,
              9990u);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(DatabaseRequestTest, ShortRecordsAndBrokenStreamsCallNothing) {
  for (auto [msgID, size] : std::vector<std::pair<TzbMsgID, size_t>>{
           {550, 3}, {561, 265}, {593, 0}, {594, 2}, {595, 1}}) {
    const TReply reply = One(msgID, Bytes(size, 0));
    EXPECT_EQ(reply.ErrorCode, 9986u) << msgID;
    EXPECT_TRUE(reply.Data.empty()) << msgID;
  }
  const TReply broken = One(562, TValues().Integer(DatabaseID()).String("Orders").Integer(7));
  EXPECT_NE(broken.ErrorCode, 0u);
  EXPECT_TRUE(broken.Data.empty());
  EXPECT_TRUE(Calls().empty());
}

}  // namespace
