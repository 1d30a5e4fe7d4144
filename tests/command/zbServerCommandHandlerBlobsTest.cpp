// The cursor BLOB and table stream requests against the fake engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

constexpr int64_t kBlobNr = (int64_t{1} << 33) + 7;

Bytes Text(const std::string& aText) { return Bytes(aText.begin(), aText.end()); }

class BlobRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    cursor = session->NewDatabase()->NewCursor();
    cursor->IdxBlobNr = kBlobNr;
    cursor->IdxBlob = Text("0123456789");
    h.Engine->Calls.Clear();
  }

  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    return replies.at(0);
  }
  Strings Calls() { return h.Engine->Calls.Get(); }
  uint32_t ID() const { return cursor->RemoteID(); }
  int32_t IntID() const { return static_cast<int32_t>(cursor->RemoteID()); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
  TFakeCursor* cursor = nullptr;
};

TEST_F(BlobRequestTest, EachRequestCallsItsOperationAndAnswersItsLayout) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    std::string Call;
    Bytes Reply;
  };
  const std::string nr = std::to_string(kBlobNr);
  const Bytes blobNr = TFixed().I64(kBlobNr);
  cursor->IdxStreamNames = {"Layout", "Notes"};
  cursor->IdxStream = Text("content");
  const std::vector<Case> cases = {
      {913, TFixed().U32(ID()), "Cursor.BlobCreate(-1)", blobNr},
      {2193, TValues().Integer(IntID()).Integer(1), "Cursor.BlobCreate(1)", blobNr},
      {914, TFixed().U32(ID()).ShortString("data.bin"), "Cursor.BlobCreateFile(-1,data.bin)", blobNr},
      {2194, TValues().Integer(IntID()).Integer(2).String("data.bin"), "Cursor.BlobCreateFile(2,data.bin)", blobNr},
      {915, TFixed().U32(ID()).I64(kBlobNr), "Cursor.BlobDelete(-1," + nr + ")", {}},
      {2195, TValues().Integer(IntID()).Integer(1).Int64(kBlobNr), "Cursor.BlobDelete(1," + nr + ")", {}},
      {916, TFixed().U32(ID()).I64(kBlobNr), "Cursor.BlobFree(-1," + nr + ")", {}},
      {2196, TValues().Integer(IntID()).Integer(1).Int64(kBlobNr), "Cursor.BlobFree(1," + nr + ")", {}},
      {917, TFixed().U32(ID()).I64(kBlobNr).U32(2).U32(3), "Cursor.BlobRead(-1," + nr + ",2,3,False)",
       TFixed().U32(3).Bytes(Text("234"))},
      {2197, TValues().Integer(IntID()).Integer(1).Int64(kBlobNr).Integer(8).Integer(5).Boolean(true),
       "Cursor.BlobRead(1," + nr + ",8,5,True)", Text("89")},
      {918, TFixed().U32(ID()).I64(kBlobNr).U32(4).U32(3).Bytes(Text("abc")), "Cursor.BlobWrite(-1," + nr + ",4,3)",
       {}},
      {2198, TFixed().Bytes(TValues().Integer(IntID()).Integer(1).Int64(kBlobNr).Integer(4).Integer(3)).Bytes(Text("xyz")),
       "Cursor.BlobWrite(1," + nr + ",4,3)", {}},
      {919, TFixed().U32(ID()).I64(kBlobNr).U32(6), "Cursor.BlobTruncate(-1," + nr + ",6)", {}},
      {2199, TValues().Integer(IntID()).Integer(1).Int64(kBlobNr).Integer(6), "Cursor.BlobTruncate(1," + nr + ",6)", {}},
      {920, TFixed().U32(ID()).I64(kBlobNr), "Cursor.BlobGetLength(-1," + nr + ",False)", {10, 0, 0, 0}},
      {922, TFixed().U32(ID()).I64(kBlobNr).Bool(true), "Cursor.BlobGetLength(-1," + nr + ",True)", {10, 0, 0, 0}},
      {2202, TValues().Integer(IntID()).Integer(2).Int64(kBlobNr).Boolean(true),
       "Cursor.BlobGetLength(2," + nr + ",True)", {10, 0, 0, 0}},
      {929, TFixed().U32(ID()), "Cursor.TableStreamGetList", Text("Layout\r\nNotes\r\n")},
      {935, TFixed().U32(ID()), "Cursor.TableStreamGetList",
       TValues().ListBegin().String("Layout").String("Notes").ListEnd()},
      {931, TFixed().U32(ID()).ShortString("Notes"), "Cursor.TableStreamRead(Notes)", Text("content")},
      {934, TValues().Integer(IntID()).String("Notes"), "Cursor.TableStreamRead(Notes)", Text("content")},
      {930, TFixed().Bytes(TValues().Integer(IntID()).String("Notes").Integer(3)).Bytes(Text("abc")),
       "Cursor.TableStreamWrite(Notes,0,616263)", {}},
      {932, TFixed().U32(ID()).ShortString("Notes"), "Cursor.TableStreamDelete(Notes)", {}},
      {933, TValues().Integer(IntID()).String("Notes"), "Cursor.TableStreamDelete(Notes)", {}},
  };
  for (const Case& c : cases) {
    h.Engine->Calls.Clear();
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.MsgID, c.Id);
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    EXPECT_EQ(reply.Data, c.Reply) << c.Id;
    EXPECT_EQ(Calls(), Strings{c.Call}) << c.Id;
  }
  EXPECT_EQ(cursor->IdxWritten, Text("xyz"));
}

TEST_F(BlobRequestTest, AnUnknownCursorAnswers9990WithThePartsZeroFilledSizesAndCallsNothing) {
  const uint32_t unknown = 0x4444;
  const int32_t intUnknown = 0x4444;
  const std::vector<std::pair<TzbMsgID, Bytes>> eight = {
      {913, TFixed().U32(unknown)},
      {2193, TValues().Integer(intUnknown).Integer(1)},
      {914, TFixed().U32(unknown).ShortString("f")},
      {2194, TValues().Integer(intUnknown).Integer(1).String("f")}};
  const std::vector<std::pair<TzbMsgID, Bytes>> four = {
      {920, TFixed().U32(unknown).I64(1)},
      {922, TFixed().U32(unknown).I64(1).Bool(false)},
      {2202, TValues().Integer(intUnknown).Integer(1).Int64(1).Boolean(false)}};
  const std::vector<std::pair<TzbMsgID, Bytes>> none = {
      {917, TFixed().U32(unknown).I64(1).U32(0).U32(4)},
      {2197, TValues().Integer(intUnknown).Integer(1).Int64(1).Integer(0).Integer(4).Boolean(false)},
      {931, TFixed().U32(unknown).ShortString("Notes")},
      {934, TValues().Integer(intUnknown).String("Notes")},
      {929, TFixed().U32(unknown)},
      {935, TFixed().U32(unknown)},
      {915, TFixed().U32(unknown).I64(1)},
      {918, TFixed().U32(unknown).I64(1).U32(0).U32(1).U8(1)},
      {930, TFixed().Bytes(TValues().Integer(intUnknown).String("N").Integer(1)).U8(1)}};
  for (const auto& [list, size] : {std::pair{&eight, size_t{8}}, std::pair{&four, size_t{4}}, std::pair{&none, size_t{0}}})
    for (const auto& [id, body] : *list) {
      const TReply reply = One(id, body);
      EXPECT_EQ(reply.ErrorCode, 9990u) << id;
      EXPECT_EQ(reply.Data, Bytes(size, 0)) << id;
    }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(BlobRequestTest, ReadsAnswerOnlyWhatWasReadAndNoDataWhenTheReadFails) {
  // Len 0: four zero bytes.
  TReply reply = One(917, TFixed().U32(ID()).I64(1).U32(0).U32(0));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, Bytes(4, 0));
  // Len 2^32 - 1 costs the BLOB's bytes, no more.
  reply = One(917, TFixed().U32(ID()).I64(1).U32(7).U32(0xFFFFFFFF));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, TFixed().U32(3).Bytes(Text("789")).Get());
  reply = One(2197, TValues().Integer(IntID()).Integer(0).Int64(1).Integer(0).Integer(0x7FFFFFFF).Boolean(false));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, cursor->IdxBlob);
  // A shorter read after a longer one on the same thread: its own bytes only.
  reply = One(2197, TValues().Integer(IntID()).Integer(0).Int64(1).Integer(1).Integer(2).Boolean(false));
  EXPECT_EQ(reply.Data, Bytes(cursor->IdxBlob.begin() + 1, cursor->IdxBlob.begin() + 3));
  reply = One(917, TFixed().U32(ID()).I64(1).U32(8).U32(5));
  EXPECT_EQ(reply.Data, TFixed().U32(2).Bytes(Text("89")).Get());
  // A failing read answers its code and nothing of what it had read.
  cursor->ReqResult = 10266;
  for (TzbMsgID id : {917, 2197}) {
    reply = id == 917 ? One(917, TFixed().U32(ID()).I64(1).U32(0).U32(5))
                      : One(2197, TValues().Integer(IntID()).Integer(0).Int64(1).Integer(0).Integer(5).Boolean(false));
    EXPECT_EQ(reply.ErrorCode, 10266u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  cursor->ReqResult = 0;
  // A negative Len of 2197: 9986, nothing called.
  h.Engine->Calls.Clear();
  reply = One(2197, TValues().Integer(IntID()).Integer(0).Int64(1).Integer(0).Integer(-1).Boolean(false));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_TRUE(reply.Data.empty());
  EXPECT_TRUE(Calls().empty());
  // A BLOB beyond the largest message: refused, not sent.
  h.Transport->MaxMessage = 8;
  reply = One(917, TFixed().U32(ID()).I64(1).U32(0).U32(10));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_TRUE(reply.Data.empty());
}

TEST_F(BlobRequestTest, WritesPassTheirDataInPlaceAndOnlyWhenTheBodyHoldsIt) {
  // The cursor reads the bytes where they lie in the request's body.
  Bytes body = TFixed().U32(ID()).I64(1).U32(0).U32(4).Bytes(Text("abcd"));
  TzbDataMessage msg;
  msg.dmMsg = 918;
  msg.dmSessionID = session->RemoteID();
  msg.dmData = body.data();
  msg.dmDataLen = static_cast<intptr_t>(body.size());
  EXPECT_EQ(h.Transport->Serve(msg).at(0).ErrorCode, 0u);
  EXPECT_EQ(cursor->IdxWriteData, body.data() + 20);
  body = TFixed().Bytes(TValues().Integer(IntID()).Integer(1).Int64(1).Integer(0).Integer(4)).Bytes(Text("abcd"));
  msg.dmMsg = 2198;
  msg.dmData = body.data();
  msg.dmDataLen = static_cast<intptr_t>(body.size());
  EXPECT_EQ(h.Transport->Serve(msg).at(0).ErrorCode, 0u);
  EXPECT_EQ(cursor->IdxWriteData, body.data() + body.size() - 4);
  EXPECT_EQ(cursor->IdxWritten, Text("abcd"));

  h.Engine->Calls.Clear();
  const std::vector<std::pair<TzbMsgID, Bytes>> bad = {
      {918, TFixed().U32(ID()).I64(1).U32(0).U32(5).Bytes(Text("abcd"))},
      {918, TFixed().U32(ID()).I64(1).U32(0).U32(0xFFFFFFFF)},
      {2198, TFixed().Bytes(TValues().Integer(IntID()).Integer(1).Int64(1).Integer(0).Integer(5)).Bytes(Text("abcd"))},
      {2198, TFixed().Bytes(TValues().Integer(IntID()).Integer(1).Int64(1).Integer(0).Integer(-1))},
      {930, TFixed().Bytes(TValues().Integer(IntID()).String("N").Integer(5)).Bytes(Text("abcd"))},
      {930, TFixed().Bytes(TValues().Integer(IntID()).String("N").Integer(-2))},
      {2199, TValues().Integer(IntID()).Integer(1).Int64(1).Integer(-1)},
  };
  for (const auto& [id, body] : bad) {
    const TReply reply = One(id, body);
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
  // Size 0: an empty stream under the name.
  EXPECT_EQ(One(930, TValues().Integer(IntID()).String("Empty").Integer(0)).ErrorCode, 0u);
  EXPECT_EQ(Calls(), Strings{"Cursor.TableStreamWrite(Empty,0,)"});
}

TEST_F(BlobRequestTest, StreamListsAndReadsAlsoWhenEmptyOrFailing) {
  TReply reply = One(929, TFixed().U32(ID()));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_TRUE(reply.Data.empty());
  reply = One(935, TFixed().U32(ID()));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, (Bytes{vaList, vaNull}));
  // A failing list answers no list; a failing read what the cursor wrote.
  cursor->IdxStreamNames = {"A"};
  cursor->IdxStream = Text("part");
  cursor->ReqResult = 12289;
  for (TzbMsgID id : {929, 935}) {
    reply = One(id, TFixed().U32(ID()));
    EXPECT_EQ(reply.ErrorCode, 12289u);
    EXPECT_TRUE(reply.Data.empty());
  }
  reply = One(934, TValues().Integer(IntID()).String("A"));
  EXPECT_EQ(reply.ErrorCode, 12289u);
  EXPECT_EQ(reply.Data, Text("part"));
  // Names in the ANSI code page, each ending with CR LF.
  cursor->ReqResult = 0;
  cursor->IdxStreamNames = {"Größe", ""};
  reply = One(929, TFixed().U32(ID()));
  EXPECT_EQ(std::string(reply.Data.begin(), reply.Data.end()), zbTextToAnsi("Größe") + "\r\n\r\n");
}

TEST_F(BlobRequestTest, LogEntriesNeverShowContents) {
  h.SetLogging(true);
  const std::string head = "\n  SessionID [" + Format("%x", {static_cast<int64_t>(session->RemoteID())}) +
                           "]\n  CursorID  [" + Format("%x", {static_cast<int64_t>(ID())}) + "]";
  One(2197, TValues().Integer(IntID()).Integer(1).Int64(5).Integer(2).Integer(3).Boolean(false));
  One(918, TFixed().U32(ID()).I64(5).U32(0).U32(6).Bytes(Text("SECRET")));
  One(2194, TValues().Integer(IntID()).Integer(1).String("x.bin"));
  One(922, TFixed().U32(ID()).I64(5).Bool(true));
  One(930, TFixed().Bytes(TValues().Integer(IntID()).String("Notes").Integer(6)).Bytes(Text("SECRET")));
  EXPECT_EQ(h.Log->Get(),
            (Strings{"CursorBlobRead2" + head +
                         "\n  FieldNo   [1]\n  BlobNr    [5]\n  Offset    [2]\n  Len       [3]\n  ReadOrg   [False]",
                     "-OK-", "  BytesRead [3]",
                     "CursorBlobWrite" + head + "\n  BlobNr    [5]\n  Offset    [0]\n  Len       [6]", "-OK-",
                     "CursorBlobCreateFile2" + head + "\n  FieldNo   [1]\n  FileName  [x.bin]", "-OK-",
                     "  BlobNr    [" + std::to_string(kBlobNr) + "]",
                     "CursorBlobGetLengthEx" + head + "\n  BlobNr    [5]\n  ReadOrg   [True]", "-OK-",
                     "  Length    [10]", "CursorTableStreamWrite" + head + "\n  Name      [Notes]", "-OK-"}));
}

}  // namespace
