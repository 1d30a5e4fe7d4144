// The cursor positioning requests against the fake engine.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdSqlFilter.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

// Upper-case hex without leading zeros, as the log prints ids; eight digits at most fit the
// buffer.
std::string PositioningHex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

// A bookmark on key 0x0A0B0C0D of index 3, record reference 2^32 + 5.
Bytes Bookmark(uint8_t aHash = 0x11) {
  // 4 + 4 + 1 + 1 + 1 + 1 + 8 + 4 bytes of head and the 4 key bytes make 28, the size the tests
  // below pass as BMSize. aHash fills only the first field, so Bookmark(0x22) differs from the
  // default in nothing else.
  Bytes bm = TFixed().I32(aHash).I32(3).U8(ippOnKey).Bool(true).Bool(false).U8(0).I64((int64_t{1} << 32) + 5).I32(4);
  bm.insert(bm.end(), {0x0D, 0x0C, 0x0B, 0x0A});
  return bm;
}

// A filter descriptor as a client sends it.
Bytes PositioningFilter(const std::u16string& aExpression) {
  TzbSqlFilterDescriptor filter(aExpression);
  TzbMemoryStream stream;
  EXPECT_EQ(filter.WriteToStream(stream, zbVersionNumber), 0u);
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  // Copies the bytes out, because the stream's memory goes with the stream when the function
  // returns.
  return Bytes(bytes, bytes + stream.Size());
}

class PositioningRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    database = session->NewDatabase();
    cursor = database->NewCursor();
    // What the fake cursor hands out for a bookmark request. The calls are cleared last, so that a
    // test's exact comparison sees nothing of the set-up.
    cursor->ReqBookmark = Bookmark();
    h.Engine->Calls.Clear();
  }

  // Checks for exactly one reply under the request's own number; a missing one makes at(0) throw.
  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    EXPECT_EQ(replies.at(0).MsgID, aMsgID);
    return replies.at(0);
  }
  std::vector<std::string> Calls() { return h.Engine->Calls.Get(); }
  uint32_t ID() const { return cursor->RemoteID(); }
  // The same id for bodies written as typed values, whose Integer is signed; the fixed records
  // take ID().
  int32_t IntID() const { return static_cast<int32_t>(cursor->RemoteID()); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
  TFakeDatabase* database = nullptr;
  TFakeCursor* cursor = nullptr;
};

TEST_F(PositioningRequestTest, MovesReachTheCursorWithTheirArguments) {
  TFakeCursor* source = database->NewCursor();
  // Comes back from 790 as four bytes, the low one first: 42, 0, 0, 0.
  cursor->ReqRecNo = 42;
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    std::string Call;
    Bytes Reply;
  };
  const std::vector<Case> cases = {
      {769, TFixed().U32(ID()), "Cursor.SetToBegin", {}},
      {771, TFixed().U32(ID()), "Cursor.SetToEnd", {}},
      {770, TFixed().U32(ID()).U32(source->RemoteID()), "Cursor.SetToCursor(" + std::to_string(source->RemoteID()) + ")",
       {}},
      {790, TFixed().U32(ID()).Bool(true), "Cursor.RecNoGet(True)", {42, 0, 0, 0}},
      {791, TFixed().U32(ID()).U32(7).Bool(false), "Cursor.RecNoSet(7,False)", {}},
      {1008, TFixed().U32(ID()).U32(60000), "Cursor.SetTimeout(60000)", {}},
      {787, TValues().Integer(IntID()).Integer(28).Block(Bookmark()),
       "Cursor.SetToBookmark(" + TFakeCursor::Hex(Bookmark().data(), 28) + ")", {}},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so comparing with a one-element list also proves that the request
    // made no further call.
    h.Engine->Calls.Clear();
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    EXPECT_EQ(reply.Data, c.Reply) << c.Id;
    EXPECT_EQ(Calls(), std::vector<std::string>{c.Call}) << c.Id;
  }
  EXPECT_EQ(cursor->Timeout(), 60000u);
  // The cursor's own code passes through, except for the time-out, which
  // answers the lookup's.
  cursor->ReqResult = 8706;
  EXPECT_EQ(One(769, TFixed().U32(ID())).ErrorCode, 8706u);
  EXPECT_EQ(One(1008, TFixed().U32(ID()).U32(1)).ErrorCode, 0u);
  const TReply recNo = One(790, TFixed().U32(ID()).Bool(false));
  EXPECT_EQ(recNo.ErrorCode, 8706u);
  EXPECT_EQ(recNo.Data, Bytes(4, 0));
}

TEST_F(PositioningRequestTest, SetToFilterReadsTheDescriptorAndTheOptionalDirection) {
  struct Case {
    Bytes Tail;
    std::string Call;
  };
  const Bytes filter = PositioningFilter(u"A > 1");
  // An absent direction byte counts as True, 0 as False, and another value such as 7 as True.
  for (const Case& c : std::vector<Case>{{{}, "Cursor.SetToFilter(filter,nil,True)"},
                                        {{0}, "Cursor.SetToFilter(filter,nil,False)"},
                                        {{7}, "Cursor.SetToFilter(filter,nil,True)"}}) {
    h.Engine->Calls.Clear();
    const TReply reply = One(772, TFixed().U32(ID()).Bytes(filter).Bytes(c.Tail));
    EXPECT_EQ(reply.ErrorCode, 0u);
    EXPECT_EQ(Calls(), std::vector<std::string>{c.Call});
  }
  h.Engine->Calls.Clear();
  // Without a descriptor, or with one of an unknown class: its error, no call.
  EXPECT_EQ(One(772, TFixed().U32(ID())).ErrorCode, 9986u);
  // The descriptor starts with its class name, here a length byte of 15 and the 15 letters. The
  // reader does not know the name, which ends in 12289 before the cursor is called.
  Bytes unknown{15};
  for (char c : std::string("TzbNoSuchFilter")) unknown.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(One(772, TFixed().U32(ID()).Bytes(unknown)).ErrorCode, 12289u);
  // No cursor: nothing of the body behind the id is read.
  EXPECT_EQ(One(772, TFixed().U32(0x4444).Bytes(unknown)).ErrorCode, 9990u);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PositioningRequestTest, GetBookmarkAnswersBMSizeBytesWhenTheCursorIsFound) {
  TReply reply = One(785, TFixed().U32(ID()).U32(32));
  ASSERT_EQ(reply.ErrorCode, 0u);
  Bytes expected = Bookmark();
  // The bookmark has 28 bytes and the request asks for 32: the four behind it must be zero.
  expected.resize(32, 0);
  EXPECT_EQ(reply.Data, expected);
  // A failed call: BMSize zero bytes. BMSize 0: the call's code, no data.
  cursor->ReqBookmarkResult = 10021;
  reply = One(785, TFixed().U32(ID()).U32(28));
  EXPECT_EQ(reply.ErrorCode, 10021u);
  EXPECT_EQ(reply.Data, Bytes(28, 0));
  cursor->ReqBookmarkResult = 0;
  reply = One(785, TFixed().U32(ID()).U32(0));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_TRUE(reply.Data.empty());
  // No cursor: no data.
  reply = One(785, TFixed().U32(0x4444).U32(28));
  EXPECT_EQ(reply.ErrorCode, 9990u);
  EXPECT_TRUE(reply.Data.empty());
}

TEST_F(PositioningRequestTest, ABookmarkSizeBeyondTheLargestMessageIsRefusedBeforeAnyAllocation) {
  h.Transport->MaxMessage = 1 << 20;
  // 1048577 is one byte over the limit set above, 0xFFFFFFFF the largest size the field can hold.
  // With no call recorded, the refusal comes before the cursor is asked.
  for (uint32_t size : {(1u << 20) + 1, 0xFFFFFFFFu}) {
    const TReply reply = One(785, TFixed().U32(ID()).U32(size));
    EXPECT_EQ(reply.ErrorCode, 9986u);
    EXPECT_TRUE(reply.Data.empty());
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PositioningRequestTest, CompareBookmarksAnswersOneSignedByte) {
  Bytes other = Bookmark(0x22);
  // Only the sign travels: -5 becomes 0xFF, which is -1 as a signed byte, 9 becomes 1 and 0 stays
  // 0. The differing hashes let the recorded call show that the two bookmarks kept their order.
  for (int32_t result : {-5, 0, 9}) {
    cursor->ReqCompResult = result;
    h.Engine->Calls.Clear();
    const TReply reply = One(786, TValues().Integer(IntID()).Integer(28).Block(Bookmark()).Block(other));
    ASSERT_EQ(reply.ErrorCode, 0u);
    EXPECT_EQ(reply.Data, Bytes{static_cast<uint8_t>(result < 0 ? 0xFF : result > 0 ? 1 : 0)});
    EXPECT_EQ(Calls(), std::vector<std::string>{"Cursor.CompareBookmarks(" + TFakeCursor::Hex(Bookmark().data(), 28) +
                                                "," + TFakeCursor::Hex(other.data(), 28) + ")"});
  }
}

TEST_F(PositioningRequestTest, BookmarkStreamsAreBoundedByTheirBody) {
  const std::vector<Bytes> bad = {
      // a negative size: 9986 (786 keeps its one byte)
      TValues().Integer(IntID()).Integer(-1).Block({}).Block({}),
      // a size beyond the body
      TValues().Integer(IntID()).Integer(1 << 30).Block(Bookmark()).Block(Bookmark()),
      // the block tags missing
      TValues().Integer(IntID()).Integer(4).Integer(1).Integer(2),
      // the second bookmark cut short
      TValues().Integer(IntID()).Integer(28).Block(Bookmark()),
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    const TReply compare = One(786, bad[i]);
    EXPECT_NE(compare.ErrorCode, 0u) << i;
    // Case 0 answers 9986 with a zero byte, the other three an error without data. A zero byte
    // also means equal, so the error code has to be read before the data.
    if (i == 0) {
      EXPECT_EQ(compare.ErrorCode, 9986u);
      EXPECT_EQ(compare.Data, Bytes{0});
    } else {
      EXPECT_TRUE(compare.Data.empty()) << i;
    }
  }
  EXPECT_EQ(One(787, TValues().Integer(IntID()).Integer(-3).Block({})).ErrorCode, 9986u);
  // 29 bytes announced, 28 sent: one byte short is enough to fail.
  EXPECT_NE(One(787, TValues().Integer(IntID()).Integer(29).Block(Bookmark())).ErrorCode, 0u);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PositioningRequestTest, DuplicateAnswersEightBytesInEveryCase) {
  TReply reply = One(961, TFixed().U32(ID()).U8(omReadWrite));
  ASSERT_EQ(reply.ErrorCode, 0u);
  ASSERT_NE(cursor->ReqDuplicate, nullptr);
  // The new cursor's id, then its index, four bytes each.
  EXPECT_EQ(reply.Data, TFixed().U32(cursor->ReqDuplicate->RemoteID()).I32(3).Get());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Cursor.Duplicate(2)", "Cursor.GetIndexID"}));

  // The new cursor cannot tell its index: that error, NewCursorID 0, and
  // the cursor the client never learns of is freed again.
  cursor->ReqIndexIDResult = 12289;
  reply = One(961, TFixed().U32(ID()).U8(omReadOnly));
  EXPECT_EQ(reply.ErrorCode, 12289u);
  EXPECT_EQ(reply.Data, Bytes(8, 0));
  // The original and the first duplicate. A count of three would mean that the failed duplicate
  // was left behind.
  EXPECT_EQ(database->CursorCount(), 2);

  reply = One(961, TFixed().U32(0x4444).U8(omReadOnly));
  EXPECT_EQ(reply.ErrorCode, 9990u);
  EXPECT_EQ(reply.Data, Bytes(8, 0));
}

TEST_F(PositioningRequestTest, CloseFreesTheCursorAndItsIdNamesNothingAfterwards) {
  std::atomic<bool> destroyed{false};
  cursor->Destroyed = &destroyed;
  // Read now, because the cursor is gone after the close; the flag raised on its destruction shows
  // that this happened before the reply was back.
  const uint32_t id = ID();
  EXPECT_EQ(One(1023, TFixed().U32(id)).ErrorCode, 0u);
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(Calls(), std::vector<std::string>{"Cursor.Close"});
  EXPECT_EQ(One(769, TFixed().U32(id)).ErrorCode, 9990u);
}

TEST_F(PositioningRequestTest, CursorsOfAnotherSessionOrFamilyAre9990AndFixedRepliesKeepTheirSize) {
  TFakeSession* other = h.Engine->Open("bob");
  TFakeCursor* foreign = other->NewDatabase()->NewCursor();
  h.Engine->Calls.Clear();
  // A cursor of another session, an object of this session that is no cursor, and 0, which names
  // nothing: 9990 for the three of them.
  for (uint32_t id : {foreign->RemoteID(), database->RemoteID(), 0u}) {
    // Body, then request number and reply size. 790, 961 and 786 keep their 4, 8 and 1 bytes,
    // filled with zeros; 785 sends none although 28 were asked for.
    const std::vector<std::pair<Bytes, std::pair<TzbMsgID, size_t>>> cases = {
        {TFixed().U32(id), {769, 0}},
        {TFixed().U32(id), {771, 0}},
        {TFixed().U32(id), {1023, 0}},
        {TFixed().U32(id).U32(28), {785, 0}},
        {TFixed().U32(id).Bool(false), {790, 4}},
        {TFixed().U32(id).U32(1).Bool(false), {791, 0}},
        {TFixed().U32(id).U8(0), {961, 8}},
        {TFixed().U32(id).U32(5), {1008, 0}},
        {TValues().Integer(static_cast<int32_t>(id)).Integer(28).Block(Bookmark()).Block(Bookmark()), {786, 1}},
        {TValues().Integer(static_cast<int32_t>(id)).Integer(28).Block(Bookmark()), {787, 0}},
    };
    for (const auto& [body, expected] : cases) {
      const TReply reply = One(expected.first, body);
      EXPECT_EQ(reply.ErrorCode, 9990u) << expected.first;
      EXPECT_EQ(reply.Data, Bytes(expected.second, 0)) << expected.first;
    }
    // A source cursor of another session is not found either.
    EXPECT_EQ(One(770, TFixed().U32(ID()).U32(id)).ErrorCode, 9990u);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PositioningRequestTest, AShortRecordIs9986WithoutDataOrCalls) {
  // The sizes fall short of the record: for 770 seven of eight bytes, for 791 eight of nine. A
  // zero id alone would give 9990, so 9986 shows that the length is checked before the lookup.
  // Unlike a cursor not found, a short record gets no zero-filled data even for 790 and 961.
  for (auto [id, size] : std::vector<std::pair<TzbMsgID, size_t>>{
           {769, 3}, {770, 7}, {771, 0}, {772, 3}, {785, 7}, {790, 4}, {791, 8}, {961, 4}, {1008, 7}, {1023, 2}}) {
    const TReply reply = One(id, Bytes(size, 0));
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(PositioningRequestTest, LogEntriesShowBookmarksByTheirParts) {
  h.SetLogging(true);
  const std::string head = "\n  SessionID [" + PositioningHex(session->RemoteID()) + "]\n  CursorID  [" + PositioningHex(ID()) + "]";
  // The decoded form of Bookmark(): 0x11 prints as 17, and 4294967301 is 2^32 + 5, shown again as
  // its high and low halves, 1:5.
  const std::string parts =
      "    bmHash    [17]\n    bmIndexID [3]\n    bmPos     [ippOnKey]\n    bmKeyValid[True]\n"
      "    bmDeleted [False]\n    bmFill1   [0]\n    bmRefNr   [4294967301 -> 1:5]\n    bmKeyLen  [4]";
  One(785, TFixed().U32(ID()).U32(28));
  One(961, TFixed().U32(ID()).U8(omReadWrite));
  One(790, TFixed().U32(ID()).Bool(true));
  // RecNo is 0 because this test leaves ReqRecNo alone. The flag sent with 790 does not appear in
  // its entry.
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{
                              "CursorGetBookmark" + head + "\n  BMSize    [28]", "-OK-", "  Bookmark<block 28 bytes>",
                              parts, "    bmKey<block 4 bytes>",
                              "CursorDuplicate" + head + "\n  OpenMode  [omReadWrite]", "-OK-",
                              "  NewCurID  [" + PositioningHex(cursor->ReqDuplicate->RemoteID()) + "]", "  IndexID   [3]",
                              "CursorRecNoGet" + head, "-OK-", "  RecNo     [0]"}));

  // A cursor not found: both bookmarks are still logged, not decoded.
  h.Log->Clear();
  One(786, TValues().Integer(0x4444).Integer(28).Block(Bookmark()).Block(Bookmark()));
  const auto entries = h.Log->Get();
  // One entry for the request, three for each bookmark, starting at 1 and at 4, and the error at
  // 7.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0], "CursorCompareBookmarks\n  SessionID [" + PositioningHex(session->RemoteID()) +
                            "]\n  CursorID  [4444]\n  BMSize    [28]");
  EXPECT_EQ(entries[1], "  Bookmark<block 28 bytes>");
  EXPECT_EQ(entries[4], "  Bookmark<block 28 bytes>");
  // $2706 is 9990 in hex. rfind from position 0 can match at the start only, so the text inside
  // the brackets is left open.
  EXPECT_EQ(entries[7].rfind("*ERROR* $2706 [", 0), 0u) << entries[7];
}

}  // namespace
