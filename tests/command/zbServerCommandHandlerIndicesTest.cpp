// The cursor index, key, range and filter requests against the fake engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFilter.h"
#include "foundation/zbllStreams.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Serializes a filter the way requests 865 and 874 expect it behind the cursor id. The bytes are
// copied out of the stream's memory before the local stream goes away, so the result can be kept
// in a case table.
Bytes Filter(const std::u16string& aExpression) {
  TzbSqlFilterDescriptor filter(aExpression);
  TzbMemoryStream stream;
  EXPECT_EQ(filter.WriteToStream(stream, zbVersionNumber), 0u);
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  return Bytes(bytes, bytes + stream.Size());
}

// A fixed record of 886: both keys described, then their bytes.
Bytes RangeSet(uint32_t aCursorID, const Bytes& aKey1, const Bytes& aKey2, int32_t aKeyLen1, int32_t aKeyLen2,
               bool aDirect = true) {
  // The two keys get different field counts, part lengths and inclusive flags (1, 0, True against
  // 2, 3, False), so that a handler mixing up the sides shows in the recorded call. The key
  // lengths are parameters of their own and not taken from the byte vectors, which lets a test
  // claim more or fewer bytes than follow.
  return TFixed()
      .U32(aCursorID).I32(1).I32(0).I32(aKeyLen1).Bool(true).Bool(aDirect)
      .I32(2).I32(3).I32(aKeyLen2).Bool(false).Bool(aDirect)
      .Bytes(aKey1).Bytes(aKey2);
}

// A fixed record of 887.
Bytes CompareKeys(uint32_t aCursorID, const Bytes& aKey1, const Bytes& aKey2, int32_t aKeyLen1, int32_t aKeyLen2,
                  bool aDirect = true) {
  // Unlike the range record, one field count and one part length serve both keys; just the length
  // and the direct flag are given per key. As there, the lengths are independent of the bytes
  // appended.
  return TFixed().U32(aCursorID).I32(1).I32(0).I32(aKeyLen1).Bool(aDirect).I32(aKeyLen2).Bool(aDirect)
      .Bytes(aKey1).Bytes(aKey2);
}

// Every test starts with one session holding one database and one cursor of the fake engine. A
// test sets what the cursor shall answer through its Req and Idx fields, sends a request through
// One, and compares the reply and the list of calls the fake recorded.
class IndexRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    database = session->NewDatabase();
    cursor = database->NewCursor();
    // The same length as key1 and key2, so those pass as direct keys.
    cursor->ReqKeyLength = 4;
    // The id the fake gives for an added filter; it comes back in the replies to 865 and 874 as 51
    // 00 00 00.
    cursor->IdxFilterID = 0x51;
    // Last in the set-up, so that nothing recorded while the objects were created counts against a
    // test.
    h.Engine->Calls.Clear();
  }

  // Requires exactly one reply message. EXPECT_EQ doesn't stop the test, so at(0) is used: with no
  // reply it throws instead of reading past the vector. The combined reply to 886 counts as one
  // message and is taken apart by SplitCombined.
  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    return replies.at(0);
  }
  Strings Calls() { return h.Engine->Calls.Get(); }
  uint32_t ID() const { return cursor->RemoteID(); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
  TFakeDatabase* database = nullptr;
  TFakeCursor* cursor = nullptr;
  const Bytes key1{0x0D, 0x0C, 0x0B, 0x0A};
  const Bytes key2{0x01, 0x02, 0x03, 0x04};
};

TEST_F(IndexRequestTest, EachRequestCallsItsOperationAndAnswersItsLayout) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    Strings Calls;
    Bytes Reply;
  };
  // The comparison answers only the sign in one byte: -7 must arrive as -1, which is 0xFF, where a
  // plain narrowing would give 0xF9.
  cursor->ReqCompResult = -7;
  // Both 881 and 888 switch first and then ask for the index id, here 3, but 881 answers it as
  // four plain bytes and 888 as a tagged value. For 883 the action appears in the call as its
  // number, while the record has it behind the field count and part length.
  const std::vector<Case> cases = {
      {881, TFixed().U32(ID()).ShortString("ByName").I32(-1).Bool(true),
       {"Cursor.SwitchToIndex(ByName,-1,True)", "Cursor.GetIndexID"}, {3, 0, 0, 0}},
      {888, TValues().Integer(static_cast<int32_t>(ID())).String("ByName").Integer(2).Boolean(false),
       {"Cursor.SwitchToIndex(ByName,2,False)", "Cursor.GetIndexID"}, TValues().Integer(3)},
      {882, TFixed().U32(ID()), {"Cursor.GetIndexID"}, {3, 0, 0, 0}},
      {883, TFixed().U32(ID()).I32(2).I32(1).U8(skaGreaterEqual).Bool(true).Bytes(key1),
       {"Cursor.SetToKey(1,2,1,True,0D0C0B0A)"}, {}},
      // No key bytes: the key goes as nil.
      {883, TFixed().U32(ID()).I32(2).I32(1).U8(skaAnySmaller).Bool(true), {"Cursor.SetToKey(10,2,1,True,nil)"}, {}},
      {885, TFixed().U32(ID()), {"Cursor.RangeReset"}, {}},
      {887, CompareKeys(ID(), key1, key2, 4, 4), {"Cursor.CompareKeys(1,0,0D0C0B0A,01020304)"}, {0xFF}},
      {865, TFixed().U32(ID()).Bytes(Filter(u"A > 1")), {"Cursor.FilterAddCustom(TzbSqlFilterDescriptor)"},
       {0x51, 0, 0, 0}},
      {874, TFixed().U32(ID()).Bytes(Filter(u"A > 1")), {"Cursor.KeyFilterAddCustom(TzbSqlFilterDescriptor)"},
       {0x51, 0, 0, 0}},
      {866, TFixed().U32(ID()).U32(500), {"Cursor.FilterSetTimeout(500)"}, {}},
      {867, TFixed().U32(ID()).U32(7), {"Cursor.FilterActivate(7)"}, {}},
      {868, TFixed().U32(ID()).U32(7), {"Cursor.FilterDeactivate(7)"}, {}},
      {869, TFixed().U32(ID()).U32(7), {"Cursor.FilterRemove(7)"}, {}},
      {875, TFixed().U32(ID()).U32(8), {"Cursor.KeyFilterActivate(8)"}, {}},
      {876, TFixed().U32(ID()).U32(8), {"Cursor.KeyFilterDeactivate(8)"}, {}},
      {877, TFixed().U32(ID()).U32(8), {"Cursor.KeyFilterRemove(8)"}, {}},
  };
  for (const Case& c : cases) {
    // The list accumulates over requests, so it is emptied for each case to compare that case's
    // calls alone.
    h.Engine->Calls.Clear();
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.MsgID, c.Id);
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    // Compares length and content, so a case with an empty Reply also demands that no data is
    // sent.
    EXPECT_EQ(reply.Data, c.Reply) << c.Id;
    EXPECT_EQ(Calls(), c.Calls) << c.Id;
  }
}

TEST_F(IndexRequestTest, AnUnknownCursorAnswers9990WithThePartsZeroFilledSizesAndCallsNothing) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    size_t Size;
  };
  // The bodies are built per id, since the cursor id sits inside each of them, as plain bytes or
  // as a tagged integer. The sizes follow the kind of reply: 881 has a fixed layout and keeps its
  // four bytes on failure, while 888 answers a value stream and so sends nothing.
  auto casesFor = [&](uint32_t aID) {
    return std::vector<Case>{
        {881, TFixed().U32(aID).ShortString("ByName").I32(0).Bool(false), 4},
        {888, TValues().Integer(static_cast<int32_t>(aID)).String("ByName").Integer(0).Boolean(false), 0},
        {882, TFixed().U32(aID), 4},
        {883, TFixed().U32(aID).I32(1).I32(0).U8(0).Bool(true).Bytes(key1), 0},
        {885, TFixed().U32(aID), 0},
        {887, CompareKeys(aID, key1, key2, 4, 4), 1},
        {865, TFixed().U32(aID).Bytes(Filter(u"A > 1")), 4},
        {874, TFixed().U32(aID).Bytes(Filter(u"A > 1")), 4},
        {866, TFixed().U32(aID).U32(1), 0},
        {867, TFixed().U32(aID).U32(1), 0},
        {877, TFixed().U32(aID).U32(1), 0},
    };
  };
  // Another session's cursor is as unknown as one that never was.
  TFakeCursor* foreign = h.Engine->Open("mallory")->NewDatabase()->NewCursor();
  // Drops whatever creating the second session and its objects recorded; the check at the end
  // wants an empty list.
  h.Engine->Calls.Clear();
  for (uint32_t id : {0x4444u, static_cast<uint32_t>(foreign->RemoteID())}) {
    for (const Case& c : casesFor(id)) {
      const TReply reply = One(c.Id, c.Body);
      EXPECT_EQ(reply.ErrorCode, 9990u) << c.Id;
      EXPECT_EQ(reply.Data, Bytes(c.Size, 0)) << c.Id;
    }
    // Kept out of the table because its answer is a combined message: the outer id is
    // nmCombinedReply, and the 9990 stands in both parts, since neither the range nor the move
    // finds the cursor.
    const TReply range = One(886, RangeSet(id, key1, key2, 4, 4));
    ASSERT_EQ(range.MsgID, nmCombinedReply);
    const auto parts = SplitCombined(range.Data);
    // An ASSERT, because the next lines index both parts.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].ErrorCode, 9990u);
    EXPECT_EQ(parts[1].ErrorCode, 9990u);
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(IndexRequestTest, RangeSetAlwaysAnswersTwoPartsAndMovesToTheBeginning) {
  // Both keys nil.
  TReply reply = One(886, RangeSet(ID(), {}, {}, 0, 0));
  ASSERT_EQ(reply.MsgID, nmCombinedReply);
  EXPECT_EQ(reply.ErrorCode, 0u);
  // Each part is three 32-bit numbers: the message id, the part's size and its error code. The
  // size counts these twelve bytes themselves, so 12 means a part without data. The second part
  // carries 769, the id of the request that moves to the beginning.
  EXPECT_EQ(reply.Data, TFixed().I32(886).I32(12).I32(0).I32(769).I32(12).I32(0).Get());
  // The call lists, for each key, field count, part length, direct flag, key and inclusive flag,
  // an order that differs from the record's. A key length of 0 reaches the cursor as nil and not
  // as an empty key.
  EXPECT_EQ(Calls(), (Strings{"Cursor.RangeSet(1,0,True,nil,True,2,3,True,nil,False)", "Cursor.SetToBegin"}));
  // Key 2 right behind key 1.
  h.Engine->Calls.Clear();
  // With lengths 4 and 4 the second key starts at offset 4 of the key bytes. Reading it from the
  // start again would show 0D0C0B0A twice.
  reply = One(886, RangeSet(ID(), key1, key2, 4, 4));
  EXPECT_EQ(Calls(),
            (Strings{"Cursor.RangeSet(1,0,True,0D0C0B0A,True,2,3,True,01020304,False)", "Cursor.SetToBegin"}));
  // A failed range set still moves; each part carries its own code.
  h.Engine->Calls.Clear();
  // Fails the range set alone: the first part must carry 10024 and the second 0, while the outer
  // message stays at 0. A client therefore has to look into the parts to notice the failure.
  cursor->IdxRangeResult = 10024;
  reply = One(886, RangeSet(ID(), key1, {}, 4, 0));
  ASSERT_EQ(reply.MsgID, nmCombinedReply);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, TFixed().I32(886).I32(12).I32(10024).I32(769).I32(12).I32(0).Get());
  EXPECT_EQ(Calls().back(), "Cursor.SetToBegin");
  cursor->IdxRangeResult = 0;
  // Now the move fails, and its code belongs in the second part.
  cursor->ReqResult = 8705;
  reply = One(886, RangeSet(ID(), {}, {}, 0, 0));
  EXPECT_EQ(SplitCombined(reply.Data).at(1).ErrorCode, 8705u);
}

TEST_F(IndexRequestTest, KeysBeyondTheBodyOrShorterThanTheCursorReadsAre9986WithNoDataAndNoCall) {
  TzbDataDictionary dictionary;
  dictionary.FieldsDescriptor()->AddField("ID", "", zbtInt32, 0, 0, true);
  dictionary.FieldsDescriptor()->AddField("Name", "", zbtShortString, 20, 0, false);
  // Keys that aren't direct are built from a whole record, so their least length comes from the
  // dictionary's record length and not from ReqKeyLength.
  cursor->Dictionary = &dictionary;
  const size_t recordLength = static_cast<size_t>(dictionary.FieldsDescriptor()->RecordLength());
  // Ensures that a record one byte short still has the 4 bytes of a direct key. Its refusal then
  // shows that the record length was checked.
  ASSERT_GT(recordLength, 4u);
  const Bytes record(recordLength, 0x11);
  const Bytes shortRecord(recordLength - 1, 0x11);
  // The two keys supply 8 bytes, so lengths of 4 and 5 ask for one too many, and 9 alone does as
  // well. Two lengths of 0x7FFFFFFF add up to 0xFFFFFFFE, which is -2 in signed 32 bits, so a
  // check on a wrapped sum would let them through. The case with action 11 carries a complete
  // record, leaving the action as its one error.
  const std::vector<std::pair<TzbMsgID, Bytes>> bad = {
      {886, RangeSet(ID(), key1, key2, 4, 5)},                // key 2 runs past the body
      {886, RangeSet(ID(), key1, key2, 9, 0)},                // key 1 runs past the body
      {886, RangeSet(ID(), key1, key2, -1, 4)},               // a negative length
      {886, RangeSet(ID(), key1, key2, 0x7FFFFFFF, 0x7FFFFFFF)},
      {886, RangeSet(ID(), shortRecord, {}, static_cast<int32_t>(shortRecord.size()), 0, false)},
      {887, CompareKeys(ID(), key1, key2, 4, 5)},
      {887, CompareKeys(ID(), key1, key2, -4, 4)},
      {887, CompareKeys(ID(), shortRecord, shortRecord, static_cast<int32_t>(shortRecord.size()),
                        static_cast<int32_t>(shortRecord.size()), false)},
      {883, TFixed().U32(ID()).I32(1).I32(0).U8(0).Bool(false).Bytes(shortRecord)},
      // An action the cursor does not know.
      {883, TFixed().U32(ID()).I32(1).I32(0).U8(11).Bool(false).Bytes(record)},
  };
  for (const auto& [id, body] : bad) {
    const TReply reply = One(id, body);
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  // The refusal must come before the cursor is touched, whichever field was wrong.
  EXPECT_TRUE(Calls().empty());
  // A whole record builds the key.
  EXPECT_EQ(One(883, TFixed().U32(ID()).I32(1).I32(0).U8(0).Bool(false).Bytes(record)).ErrorCode, 0u);
  // The same request as the short one above with one more byte per key, which shows that the limit
  // is exactly the record length.
  EXPECT_EQ(One(887, CompareKeys(ID(), record, record, static_cast<int32_t>(recordLength),
                                 static_cast<int32_t>(recordLength), false))
                .ErrorCode,
            0u);
  // Records shorter than their fixed part: 9986 too.
  for (TzbMsgID id : {881, 883, 886, 887})
    EXPECT_EQ(One(id, TFixed().U32(ID())).ErrorCode, 9986u) << id;
}

TEST_F(IndexRequestTest, FailuresOfSwitchingAndOfFilterDescriptors) {
  // An unknown index: 881 keeps its four bytes, 888 answers no data; the
  // index id is not asked for.
  cursor->ReqResult = 10051;
  TReply reply = One(881, TFixed().U32(ID()).ShortString("Nope").I32(-1).Bool(false));
  EXPECT_EQ(reply.ErrorCode, 10051u);
  EXPECT_EQ(reply.Data, Bytes(4, 0));
  reply = One(888, TValues().Integer(static_cast<int32_t>(ID())).String("Nope").Integer(-1).Boolean(false));
  EXPECT_EQ(reply.ErrorCode, 10051u);
  EXPECT_TRUE(reply.Data.empty());
  // Two switches and no Cursor.GetIndexID: after a failed switch the cursor is still on some
  // index, whose id would mislead the client.
  EXPECT_EQ(Calls(), (Strings{"Cursor.SwitchToIndex(Nope,-1,False)", "Cursor.SwitchToIndex(Nope,-1,False)"}));
  cursor->ReqResult = 0;
  h.Engine->Calls.Clear();
  // A descriptor class nobody registered, or none at all: its error, nothing
  // attached, four zero bytes.
  Bytes unknown{15};
  // The braces above make a vector of one byte with the value 15, not fifteen zeros. It is the
  // length in front of the class name, and the loop appends the 15 characters of TzbNoSuchFilter.
  for (char c : std::string("TzbNoSuchFilter")) unknown.push_back(static_cast<uint8_t>(c));
  for (TzbMsgID id : {865, 874}) {
    reply = One(id, TFixed().U32(ID()).Bytes(unknown));
    EXPECT_EQ(reply.ErrorCode, 12289u);
    EXPECT_EQ(reply.Data, Bytes(4, 0));
    reply = One(id, TFixed().U32(ID()));
    // A missing descriptor gives the same code as a record that is too short, but here the four
    // reply bytes are kept, because the cursor id was read and the reply's layout applies.
    EXPECT_EQ(reply.ErrorCode, 9986u);
    EXPECT_EQ(reply.Data, Bytes(4, 0));
  }
  // The cursor refuses: its code, four zero bytes.
  cursor->ReqResult = 12289;
  reply = One(865, TFixed().U32(ID()).Bytes(Filter(u"A > 1")));
  EXPECT_EQ(reply.ErrorCode, 12289u);
  EXPECT_EQ(reply.Data, Bytes(4, 0));
  // The code equals the one for an unregistered class, so the call list tells the two apart: this
  // time the cursor was asked. Being the sole entry since the list was cleared, it also shows that
  // the four requests before it attached nothing.
  EXPECT_EQ(Calls(), Strings{"Cursor.FilterAddCustom(TzbSqlFilterDescriptor)"});
}

TEST_F(IndexRequestTest, LogEntries) {
  h.SetLogging(true);
  // Session and cursor ids are logged in hexadecimal, so the expected text is formatted from the
  // live ids.
  const std::string head = "\n  SessionID [" + Format("%x", {static_cast<int64_t>(session->RemoteID())}) +
                           "]\n  CursorID  [" + Format("%x", {static_cast<int64_t>(ID())}) + "]";
  One(886, RangeSet(ID(), key1, {}, 4, 0));
  // One request gives two pairs of entries, one pair per part of the reply. The lengths of the
  // keys are logged but not their bytes.
  EXPECT_EQ(h.Log->Get(),
            (Strings{"CursorRangeSet" + head +
                         "\n  FldCount1 [1]\n  PartLen1  [0]\n  KeyLen1   [4]\n  KeyIncl1  [True]\n  DirectKey1[True]"
                         "\n  FldCount2 [2]\n  PartLen2  [3]\n  KeyLen2   [0]\n  KeyIncl2  [False]\n  DirectKey2[True]",
                     "-OK-", "CursorSetToBegin (multipart)", "-OK-"}));
  // 887 writes no result entry at all, also when it fails.
  h.Log->Clear();
  // Sent to a cursor that doesn't exist, so the request fails; the log must still end after the
  // entry describing it.
  One(887, CompareKeys(0x4444, key1, key2, 4, 4));
  EXPECT_EQ(h.Log->Get(), (Strings{"CursorCompareKeys\n  SessionID [" +
                                   Format("%x", {static_cast<int64_t>(session->RemoteID())}) +
                                   "]\n  CursorID  [4444]\n  FldCount  [1]\n  PartLen   [0]\n  KeyLen1   [4]"
                                   "\n  DirectKey1[True]\n  KeyLen2   [4]\n  DirectKey2[True]"}));
  h.Log->Clear();
  One(883, TFixed().U32(ID()).I32(2).I32(1).U8(skaAnyGreater).Bool(true).Bytes(key1));
  One(881, TFixed().U32(ID()).ShortString("ByName").I32(-1).Bool(true));
  One(874, TFixed().U32(ID()).Bytes(Filter(u"A > 1")));
  One(867, TFixed().U32(ID()).U32(0xAB));
  // Result values follow the -OK- as entries of their own, and only for requests that answer one.
  // Filter ids are written in hexadecimal (0x51 as 51, 0xAB as AB), whereas the index id is
  // decimal, as the -1 shows.
  EXPECT_EQ(h.Log->Get(),
            (Strings{"CursorSetToKey" + head +
                         "\n  Action    [skaAnyGreater]\n  FldCount  [2]\n  PartLen   [1]\n  DirectKey [True]",
                     "-OK-", "CursorSwitchToIndex" + head + "\n  IndexName [ByName]\n  IndexID   [-1]\n  PosnOnRec [True]",
                     "-OK-", "  IndexID   [3]", "CursorKeyFilterAddCustom" + head, "-OK-", "  KeyFltrID [51]",
                     "CursorFilterActivate" + head + "\n  FilterID  [AB]", "-OK-"}));
}

}  // namespace
