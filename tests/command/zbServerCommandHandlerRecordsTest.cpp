// The cursor record requests against the fake engine, with the combined
// replies compared byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllErrorCodes.h"
#include "tests/command/zbCommandTestHarness.h"
#include "tests/engine/zbsrTableCursorTestSupport.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

// Upper-case digits without prefix or leading zeros, the form in which the log entries show
// session and cursor ids: 255 gives "FF". A 32-bit value needs at most eight digits, so 16
// characters leave room for the terminator.
std::string Hex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

// Joins the parts in the order given. An empty part adds nothing, so a reply part without data
// shrinks to its header in the expected bytes.
Bytes Cat(std::initializer_list<Bytes> aParts) {
  Bytes all;
  for (const Bytes& part : aParts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One part of a combined reply: its header and data.
Bytes Part(TzbMsgID aMsgID, uint32_t aCode, const Bytes& aData) {
  // Three 32-bit fields in this order: message id, length, error code. The length counts its own
  // 12 header bytes, so four data bytes give 16 and a part without data gives 12.
  return Cat({TFixed().I32(static_cast<int32_t>(aMsgID)).I32(static_cast<int32_t>(12 + aData.size())).U32(aCode),
              aData});
}

// Sends raw request bodies through the command harness to one fake cursor. The cursor's Req fields
// prescribe what it answers, and the engine's call list shows what the handler asked of it. A test
// therefore checks both sides: the reply bytes, and whether the cursor was reached at all.
class RecordRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dictionary._BaseName("Orders");
    TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
    fields->AddField("A", "", zbtInt32, 0, 0, false);
    fields->AddField("B", "", zbtInt32, 0, 0, false);
    // Taken after both fields are added, since the record length depends on them. Record() sizes
    // its buffer by it, so this has to come before ReqRecord is filled below.
    length = static_cast<size_t>(fields->RecordLength());
    session = h.Engine->Open();
    database = session->NewDatabase();
    cursor = database->NewCursor();
    cursor->Dictionary = &dictionary;
    cursor->ReqRecord = Record(7);
    // 28 bytes in all: 4 + 4, four single bytes, then 8 + 4 + 4. That is why the tests ask for a
    // bookmark size of 28 when they expect it whole.
    cursor->ReqBookmark = TFixed().I32(1).I32(0).U8(ippOnKey).Bool(true).Bool(false).U8(0).I64(9).I32(4).U32(0x01020304);
    // Must stay last: whatever opening the session, database and cursor has logged is dropped, so
    // the tests can compare the complete call list with their own requests.
    h.Engine->Calls.Clear();
  }

  // A record of the table: A = aValue, B null.
  Bytes Record(int32_t aValue) {
    // InitRecord prepares the image, then the value goes to the offset of field 0 and that field's
    // null flag is cleared. Without the last step A would still count as null although its bytes
    // are set; B is left as InitRecord made it.
    Bytes record(length, 0);
    TzbFieldsDescriptor* fields = dictionary.FieldsDescriptor();
    fields->InitRecord(record.data());
    std::memcpy(record.data() + fields->FieldDescriptor(0)->Offset(), &aValue, 4);
    fields->SetRecordFieldNull(0, record.data(), false);
    return record;
  }

  // For requests answered by exactly one message; a combined reply counts as one, too. If nothing
  // came back, at(0) throws and the test fails instead of reading past the end.
  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    return replies.at(0);
  }
  std::vector<std::string> Calls() { return h.Engine->Calls.Get(); }
  // The same id in two types: unsigned for the fixed-layout bodies, signed for the tagged integers
  // that Write() builds.
  uint32_t ID() const { return cursor->RemoteID(); }
  int32_t IntID() const { return static_cast<int32_t>(cursor->RemoteID()); }
  // Read requests carry the record size in 16 bits, while the delete request takes 32 and uses
  // length directly.
  uint16_t Len() const { return static_cast<uint16_t>(length); }
  // Body of 801, 802 and 803: 4 + 1 + 2 + 2 = 9 bytes. A size of 0 for the record or the bookmark
  // means that it is not wanted.
  Bytes Read(uint32_t aCursorID, TzbLockType aLockType, uint16_t aRecordSize, uint16_t aBookmarkSize) {
    return TFixed().U32(aCursorID).U8(aLockType).U16(aRecordSize).U16(aBookmarkSize);
  }
  // Writes travel as tagged values, not as a fixed layout. The record size is sent apart from the
  // block itself, so the two can disagree, and the bookmark size is signed, so a test can send a
  // negative one.
  Bytes Write(TzbMsgID aMsgID, const Bytes& aRecord, int32_t aBMSize) {
    TValues values;
    values.Integer(IntID());
    // The second value differs by request: an insert (817) names the lock to take, a modify (818)
    // says whether to release the lock.
    if (aMsgID == 817)
      values.Integer(zbltWriteLock);
    else
      values.Boolean(true);
    return values.Integer(static_cast<int32_t>(aRecord.size())).Block(aRecord).Integer(aBMSize);
  }

  // Declared ahead of h and so destroyed after it: the fake cursor keeps a pointer to this
  // dictionary, which stays valid while the harness is torn down.
  TzbDataDictionary dictionary;
  size_t length = 0;
  TCommandHarness h;
  // These three are borrowed from the fake engine in h; the fixture does not delete them.
  TFakeSession* session = nullptr;
  TFakeDatabase* database = nullptr;
  TFakeCursor* cursor = nullptr;
};

// ---------------------------------------------------------------------------
// Reads

TEST_F(RecordRequestTest, AReadWithoutBookmarkAnswersTheRecordAlone) {
  TReply reply = One(801, Read(ID(), zbltReadLock, Len(), 0));
  EXPECT_EQ(reply.MsgID, 801u);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, Record(7));
  EXPECT_EQ(Calls(), std::vector<std::string>{"Cursor.RecordGet(1,buffer)"});
  // A larger RecordSize only enlarges the reply, zero behind the record.
  reply = One(803, Read(ID(), zbltNoLock, Len() + 5, 0));
  EXPECT_EQ(reply.Data, Cat({Record(7), Bytes(5, 0)}));
  // RecordSize 0: the cursor moves without copying; an empty reply.
  h.Engine->Calls.Clear();
  reply = One(802, Read(ID(), zbltNoLock, 0, 0));
  EXPECT_EQ(reply.MsgID, 802u);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_TRUE(reply.Data.empty());
  // "nil" instead of "buffer" shows that the cursor was given no place to copy to, yet was still
  // told to move.
  EXPECT_EQ(Calls(), std::vector<std::string>{"Cursor.RecordGetNext(0,nil)"});
}

TEST_F(RecordRequestTest, AReadWithABookmarkAnswersRecordAndBookmarkInOneCombinedReply) {
  // Asking for a bookmark changes the shape of the reply: the outer id becomes 255, and the parts
  // inside carry 801 for the record and 785, the id of the separate bookmark request.
  TReply reply = One(801, Read(ID(), zbltNoLock, Len(), 28));
  EXPECT_EQ(reply.MsgID, 255u);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, Cat({Part(801, 0, Record(7)), Part(785, 0, cursor->ReqBookmark)}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Cursor.RecordGet(0,buffer)", "Cursor.GetBookmark(28)"}));

  // The bookmark fails: the record still arrives, the bookmark part carries
  // the error over zero bytes.
  cursor->ReqBookmarkResult = 10021;
  // The size of the failed part comes from the request, not from the bookmark: 30 zero bytes here
  // although the fake's bookmark has 28, which makes the part 42 bytes long.
  reply = One(803, Read(ID(), zbltNoLock, Len(), 30));
  EXPECT_EQ(reply.Data, Cat({Part(803, 0, Record(7)), Part(785, 10021, Bytes(30, 0))}));
}

TEST_F(RecordRequestTest, AFailedReadAnswersItsOwnIdWithoutData) {
  cursor->ReqResult = 8706;
  // A bookmark is asked for each time, but once the read itself fails there is no combined reply:
  // the answer keeps the request's id and has no bookmark part.
  for (TzbMsgID id : {801u, 802u, 803u}) {
    const TReply reply = One(id, Read(ID(), zbltNoLock, Len(), 28));
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 8706u);
    EXPECT_TRUE(reply.Data.empty());
  }
}

TEST_F(RecordRequestTest, ARecordBufferShorterThanTheTablesIsNeverHandedToTheCursor) {
  // One byte less than the table's record is enough to be refused. A size of 0 is different: it
  // asks for no copy and is accepted.
  for (TzbMsgID id : {801u, 802u, 803u}) {
    const TReply reply = One(id, Read(ID(), zbltNoLock, Len() - 1, 0));
    EXPECT_EQ(reply.ErrorCode, 9986u);
    EXPECT_TRUE(reply.Data.empty());
  }
  // The key image is a whole record here, so the refusal comes from the record size of 1.
  EXPECT_EQ(One(884, TFixed().U32(ID()).I32(1).I32(0).Bool(true).Bool(true).U16(1).U16(0).Bool(false).Bytes(Record(3)))
                .ErrorCode,
            9986u);
  // The delete request keeps its reply at the requested size even when it is refused, so length -
  // 1 zero bytes come back. The cursor is still not called, as the empty call list below shows.
  EXPECT_EQ(One(819, TFixed().U32(ID()).I32(static_cast<int32_t>(length) - 1)).Data, Bytes(length - 1, 0));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(RecordRequestTest, GetForKeyChecksItsKeyDataAgainstWhatTheCursorReads) {
  // A record image to build the key from: a whole record, no less.
  const Bytes image = Record(3);
  // The flag right before the key bytes tells what they are: false means a record image, true a
  // finished index key. In the logged call it moves ahead of the key, and the two flags sent
  // earlier follow behind it.
  TReply reply = One(884, TFixed().U32(ID()).I32(1).I32(2).Bool(true).Bool(false).U16(Len()).U16(28).Bool(false)
                              .Bytes(image));
  ASSERT_EQ(reply.MsgID, 255u);
  EXPECT_EQ(reply.Data, Cat({Part(884, 0, Record(7)), Part(785, 0, cursor->ReqBookmark)}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Cursor.RecordGetForKey(1,2,False," +
                                                   TFakeCursor::Hex(image.data(), image.size()) + ",True,False)",
                                               "Cursor.GetBookmark(28)"}));
  h.Engine->Calls.Clear();
  // The image lacks one byte, while record and bookmark size are both 0 in the request, so only
  // the key data can cause the refusal.
  const Bytes cut(image.begin(), image.end() - 1);
  reply = One(884, TFixed().U32(ID()).I32(1).I32(0).Bool(true).Bool(true).U16(0).U16(0).Bool(false).Bytes(cut));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_TRUE(reply.Data.empty());
  EXPECT_TRUE(Calls().empty());
  // A direct key of the index.
  cursor->ReqKeyLength = 4;
  // The flag is sent as 0xFF and logged as True: a value other than 0 counts as true, not just 1.
  // The four key bytes match the ReqKeyLength set above.
  reply = One(884, TFixed().U32(ID()).I32(1).I32(0).Bool(false).Bool(true).U16(0).U16(0).U8(0xFF)
                       .Bytes({1, 2, 3, 4}));
  EXPECT_EQ(reply.MsgID, 884u);
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Cursor.RecordGetForKey(1,0,True,01020304,False,True)"});
}

// ---------------------------------------------------------------------------
// Writes

TEST_F(RecordRequestTest, AWriteAnswersThreePartsEvenWithoutABookmark) {
  // The bookmark size is 0, yet the reply is combined, unlike that of a read. A client can rely on
  // three parts whenever the write succeeded.
  TReply reply = One(817, Write(817, Record(5), 0));
  EXPECT_EQ(reply.MsgID, 255u);
  // The record part holds 7, the fake's ReqRecord, and not the 5 just written: it is read back
  // from the cursor after the write, not echoed from the request. The bookmark was asked for with
  // size 0, so its part carries 9986 and no data.
  EXPECT_EQ(reply.Data, Cat({Part(817, 0, {}), Part(801, 0, Record(7)), Part(785, 9986, {})}));
  // Header only: the length field still counts its 12 bytes.
  EXPECT_EQ(SplitCombined(reply.Data).at(2).Length, 12);
  EXPECT_EQ(cursor->ReqWritten, Record(5));
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "Cursor.RecordInsert(2," + TFakeCursor::Hex(Record(5).data(), length) + ")",
                         "Cursor.RecordGet(0,buffer)", "Cursor.GetBookmark(0)"}));

  reply = One(818, Write(818, Record(6), 28));
  EXPECT_EQ(reply.Data, Cat({Part(818, 0, {}), Part(801, 0, Record(7)), Part(785, 0, cursor->ReqBookmark)}));
  EXPECT_EQ(cursor->ReqWritten, Record(6));
}

TEST_F(RecordRequestTest, AModifyWhoseReadBackFailsCarriesTheReadErrorInItsSecondPart) {
  // Separate from ReqResult, so the modify succeeds and only the read after it fails.
  cursor->ReqReadBackResult = 10240;
  const TReply reply = One(818, Write(818, Record(6), 28));
  ASSERT_EQ(reply.MsgID, 255u);
  // The modify keeps its success in the first part. The failed read sends a full record of zero
  // bytes under its error, and the bookmark is still fetched, so one failing part does not end the
  // sequence.
  EXPECT_EQ(reply.Data,
            Cat({Part(818, 0, {}), Part(801, 10240, Bytes(length, 0)), Part(785, 0, cursor->ReqBookmark)}));
}

TEST_F(RecordRequestTest, AFailedWriteAnswersItsOwnIdWithoutData) {
  cursor->ReqResult = 9729;
  // After a failed write there is nothing to read back: the reply is the plain one under the
  // request's own id, not the combined 255.
  for (TzbMsgID id : {817u, 818u}) {
    const TReply reply = One(id, Write(id, Record(1), 28));
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 9729u);
    EXPECT_TRUE(reply.Data.empty());
  }
}

TEST_F(RecordRequestTest, WriteSizesAreCheckedBeforeAnythingIsShapedByThem) {
  // Small enough that the bookmark size of 5000 in the cases below exceeds the largest message by
  // itself, without any huge allocation.
  h.Transport->MaxMessage = 4096;
  const Bytes record = Record(1);
  struct Case {
    const char* Label;
    Bytes Body;
    uint32_t Code;  // 0: any error the transport converted
  };
  // Three kinds of bad sizes: a record that does not fit the table, sizes that are negative or too
  // large for the reply, and bodies that end or lose their tags before the values are complete.
  // The claim of 1 << 30 bytes stands over a block of one record, so it has to fail on the body
  // and not be believed.
  const std::vector<Case> cases = {
      {"short record", Write(817, Bytes(record.begin(), record.end() - 1), 0), 9986},
      {"empty record", Write(817, {}, 0), 9986},
      {"negative RecSize", TValues().Integer(IntID()).Integer(0).Integer(-1).Block(record).Integer(0), 9986},
      {"negative BMSize", Write(817, record, -28), 9986},
      {"reply beyond the largest message", Write(817, record, 5000), 9986},
      {"RecSize beyond the body", TValues().Integer(IntID()).Integer(0).Integer(1 << 30).Block(record).Integer(0), 0},
      {"block tags missing", TValues().Integer(IntID()).Integer(0).Integer(4).Integer(1).Integer(0), 0},
      {"BMSize missing", TValues().Integer(IntID()).Integer(0).Integer(static_cast<int32_t>(length)).Block(record), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    // Whatever is wrong with the body, the answer keeps the insert's id and carries no data.
    const TReply reply = One(817, c.Body);
    EXPECT_EQ(reply.MsgID, 817u);
    if (c.Code)
      EXPECT_EQ(reply.ErrorCode, c.Code);
    else
      EXPECT_NE(reply.ErrorCode, 0u);
    EXPECT_TRUE(reply.Data.empty());
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(RecordRequestTest, DeleteAnswersTheDeletedImageAtTheRequestedSize) {
  // Two bytes more than the record: the deleted image comes first and zeros fill the rest, as with
  // the reads.
  TReply reply = One(819, TFixed().U32(ID()).I32(static_cast<int32_t>(length) + 2));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, Cat({Record(7), Bytes(2, 0)}));
  reply = One(819, TFixed().U32(ID()).I32(0));
  EXPECT_EQ(reply.ErrorCode, 0u);
  EXPECT_TRUE(reply.Data.empty());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Cursor.RecordDelete(buffer)", "Cursor.RecordDelete(nil)"}));
  cursor->ReqResult = 8708;
  // A failed delete differs from a failed read: its reply keeps the requested size, filled with
  // zeros.
  reply = One(819, TFixed().U32(ID()).I32(static_cast<int32_t>(length)));
  EXPECT_EQ(reply.ErrorCode, 8708u);
  EXPECT_EQ(reply.Data, Bytes(length, 0));
  // No cursor, or a size that is none: no data.
  reply = One(819, TFixed().U32(0x4444).I32(static_cast<int32_t>(length)));
  EXPECT_EQ(reply.ErrorCode, 9990u);
  EXPECT_TRUE(reply.Data.empty());
  reply = One(819, TFixed().U32(ID()).I32(-8));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_TRUE(reply.Data.empty());
}

// ---------------------------------------------------------------------------
// Locks, auto-increment, batches, record sets

TEST_F(RecordRequestTest, LocksAndAutoIncrement) {
  cursor->ReqLockPresent = lpYesByAnother;
  cursor->ReqAutoInc = 0x01020304;
  // The lock state is sent as a single byte, and lpYesByAnother arrives as 2.
  EXPECT_EQ(One(833, TFixed().U32(ID()).U8(zbltWriteLock)).Data, Bytes{2});
  EXPECT_EQ(One(834, TFixed().U32(ID()).Bool(true)).Data, Bytes{});
  // Low byte first: 0x01020304 is sent as 4, 3, 2, 1.
  EXPECT_EQ(One(849, TFixed().U32(ID())).Data, (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(One(850, TFixed().U32(ID()).U32(99)).ErrorCode, 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Cursor.RecordIsLocked(2)", "Cursor.RecordLockRelease(True)",
                                               "Cursor.AutoIncGet", "Cursor.AutoIncSet(99)"}));
  cursor->ReqResult = 12289;
  TReply reply = One(833, TFixed().U32(ID()).U8(zbltReadLock));
  EXPECT_EQ(reply.ErrorCode, 12289u);
  // ReqLockPresent is still lpYesByAnother, but under an error the byte is 0: the reply keeps its
  // size and not the cursor's answer.
  EXPECT_EQ(reply.Data, Bytes{0});
  reply = One(849, TFixed().U32(ID()));
  EXPECT_EQ(reply.ErrorCode, 12289u);
  EXPECT_EQ(reply.Data, Bytes(4, 0));
}

TEST_F(RecordRequestTest, BatchesTakeTheirDirectionFromTheOptionsAndSendWhatWasWritten) {
  cursor->ReqBatch = {1, 2, 3};
  TReply reply = One(897, TFixed().U32(ID()).I32(65536).U8(3));
  EXPECT_EQ(reply.Data, (Bytes{1, 2, 3}));
  reply = One(901, TFixed().U32(ID()).I32(1000).I32(50).U8(4 | 1));
  EXPECT_EQ(reply.Data, (Bytes{1, 2, 3}));
  // 897 has no count of its own, so the cursor gets -1; 901 passes its 50. The last argument is
  // the direction taken from the options: True for 3, False for 5.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Cursor.RecordGetBatch(65536,3,-1,True)",
                                               "Cursor.RecordGetBatch(1000,5,50,False)"}));
  // A failed batch still sends what the cursor wrote.
  cursor->ReqResult = 10240;
  reply = One(897, TFixed().U32(ID()).I32(1).U8(0));
  EXPECT_EQ(reply.ErrorCode, 10240u);
  EXPECT_EQ(reply.Data, (Bytes{1, 2, 3}));
}

TEST_F(RecordRequestTest, AnInsertBatchHandsTheWholeBodyAtPositionZero) {
  // The logged hex covers all 14 bytes, with the cursor id in front: having read the id, the
  // handler must put the stream back to 0 before passing it on.
  const Bytes body = TFixed().U32(ID()).U32(1).U32(2).Raw("\xAA\xBB", 2);
  EXPECT_EQ(One(898, body).ErrorCode, 0u);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Cursor.RecordInsertBatch(0," +
                                              TFakeCursor::Hex(body.data(), body.size()) + ")"});
  // A cursor of another session: nothing inserted.
  TFakeCursor* foreign = h.Engine->Open("bob")->NewDatabase()->NewCursor();
  // Drops what opening the second session has logged, so the empty list below speaks for the
  // request alone.
  h.Engine->Calls.Clear();
  EXPECT_EQ(One(898, TFixed().U32(foreign->RemoteID()).U32(0)).ErrorCode, 9990u);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(RecordRequestTest, CopyAndDeleteRecordSets) {
  TFakeCursor* dest = database->NewCursor();
  const std::string destID = std::to_string(dest->RemoteID());
  // The copy mode reaches the cursor as a number, 1 for zbbcmCopyFull and 2 for zbbcmCreateLink.
  // 902 differs from 899 by one more flag at its end.
  EXPECT_EQ(One(899, TFixed().U32(ID()).U32(dest->RemoteID()).U8(zbbcmCopyFull).I32(500)).ErrorCode, 0u);
  EXPECT_EQ(One(902, TFixed().U32(ID()).U32(dest->RemoteID()).U8(zbbcmCreateLink).I32(0).Bool(true)).ErrorCode, 0u);
  EXPECT_EQ(One(900, TFixed().U32(ID())).ErrorCode, 0u);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Cursor.CopyRecords(" + destID + ",1,500)",
                                               "Cursor.CopyRecordsEx(" + destID + ",2,0,True)",
                                               "Cursor.DeleteRecords"}));
  // A destination of another session: 9990, nothing copied.
  TFakeCursor* foreign = h.Engine->Open("bob")->NewDatabase()->NewCursor();
  h.Engine->Calls.Clear();
  EXPECT_EQ(One(899, TFixed().U32(ID()).U32(foreign->RemoteID()).U8(0).I32(0)).ErrorCode, 9990u);
  EXPECT_EQ(One(902, TFixed().U32(ID()).U32(foreign->RemoteID()).U8(0).I32(0).Bool(false)).ErrorCode, 9990u);
  EXPECT_TRUE(Calls().empty());
}

// ---------------------------------------------------------------------------
// Lookups and short records

TEST_F(RecordRequestTest, AnUnknownCursorIs9990AndOnlyFixedRepliesKeepTheirSize) {
  const uint32_t none = 0x4444;
  // Each entry is a body, its message id and the number of zero bytes expected. Just 833 with its
  // one lock byte and 849 with its four-byte value keep a size here. In the 899 entry the
  // destination exists, so the error must come from the unknown source.
  const std::vector<std::pair<Bytes, std::pair<TzbMsgID, size_t>>> cases = {
      {Read(none, zbltNoLock, Len(), 28), {801, 0}},
      {Read(none, zbltNoLock, Len(), 0), {802, 0}},
      {TFixed().U32(none).I32(1).I32(0).Bool(true).Bool(true).U16(Len()).U16(0).Bool(false).Bytes(Record(1)),
       {884, 0}},
      {TValues().Integer(0x4444).Integer(0).Integer(4).Block({1, 2, 3, 4}).Integer(0), {817, 0}},
      {TValues().Integer(0x4444).Boolean(false).Integer(4).Block({1, 2, 3, 4}).Integer(0), {818, 0}},
      {TFixed().U32(none).U8(0), {833, 1}},
      {TFixed().U32(none).Bool(false), {834, 0}},
      {TFixed().U32(none), {849, 4}},
      {TFixed().U32(none).U32(1), {850, 0}},
      {TFixed().U32(none).I32(1).U8(0), {897, 0}},
      {TFixed().U32(none).I32(1).I32(1).U8(0), {901, 0}},
      {TFixed().U32(none).U32(ID()).U8(0).I32(0), {899, 0}},
      {TFixed().U32(none), {900, 0}},
  };
  for (const auto& [body, expected] : cases) {
    const TReply reply = One(expected.first, body);
    EXPECT_EQ(reply.MsgID, expected.first);
    EXPECT_EQ(reply.ErrorCode, 9990u) << expected.first;
    EXPECT_EQ(reply.Data, Bytes(expected.second, 0)) << expected.first;
  }
  EXPECT_TRUE(Calls().empty());
}

TEST_F(RecordRequestTest, AShortRecordIs9986WithoutDataOrCalls) {
  // Many of these sizes are one byte below the request's fixed part: 801 needs 9, 850 needs 8, 901
  // needs 13, and 884 needs 19 ahead of its key. The bodies are all zero, and 9986 instead of 9990
  // shows that the size is judged before the cursor is looked up.
  for (auto [id, size] : std::vector<std::pair<TzbMsgID, size_t>>{{801, 8},  {802, 4},  {803, 0},  {884, 18},
                                                                  {819, 7},  {833, 4},  {834, 4},  {849, 3},
                                                                  {850, 7},  {897, 8},  {901, 12}, {898, 3},
                                                                  {899, 12}, {902, 13}, {900, 3}}) {
    const TReply reply = One(id, Bytes(size, 0));
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    // Even 833 and 849 send no data here, although they keep their size for an unknown cursor.
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
}

// ---------------------------------------------------------------------------
// Log entries

TEST_F(RecordRequestTest, LogEntriesOfReadsAndWrites) {
  h.SetLogging(true);
  const std::string head = "\n  SessionID [" + Hex(session->RemoteID()) + "]\n  CursorID  [" + Hex(ID()) + "]";
  // Both fields belong to one log entry with a line break inside, so they count as a single string
  // in the comparisons below.
  const std::string fields = "    Field #0 \"A\" zbtInt32 [7]\n    Field #1 \"B\" zbtInt32 [*** NULL ***]";
  const std::string recordBlock = "  Record<block " + std::to_string(length) + " bytes>";
  One(802, Read(ID(), zbltReadLock, Len(), 28));
  const auto entries = h.Log->Get();
  // The range of the first seven entries is built right after this; with fewer of them, begin() +
  // 7 would point past the end.
  ASSERT_GE(entries.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 7),
            (std::vector<std::string>{"CursorRecordGetNext" + head +
                                          "\n  LockType  [zbltReadLock]\n  RecordSize[" + std::to_string(length) +
                                          "]\n  BookmkSize[28]",
                                      "-OK-", recordBlock, fields, "CursorGetBookmark (multipart)", "-OK-",
                                      "  Bookmark<block 28 bytes>"}));

  h.Log->Clear();
  One(818, Write(818, Record(7), 0));
  const auto write = h.Log->Get();
  ASSERT_GE(write.size(), 9u);
  // A write logs the record block before "-OK-" because it came with the request; a read can show
  // its record only after the result. The read-back and the bookmark follow as "(multipart)"
  // entries of the same request.
  EXPECT_EQ(std::vector<std::string>(write.begin(), write.begin() + 9),
            (std::vector<std::string>{"CursorRecordModify" + head + "\n  ReleaseLck[True]\n  RecSize   [" +
                                          std::to_string(length) + "]\n  BMSize    [0]",
                                      recordBlock, fields, "-OK-", "CursorRecordGet (multipart)", "-OK-", recordBlock,
                                      fields, "CursorGetBookmark (multipart)"}));
  // $2702 is 9986 in hex, the error for the bookmark size of 0. rfind from position 0 compares
  // just the start, which leaves the message text in the brackets open.
  EXPECT_EQ(write.at(9).rfind("*ERROR* $2702 [", 0), 0u) << write.at(9);

  h.Log->Clear();
  TFakeCursor* dest = database->NewCursor();
  One(902, TFixed().U32(ID()).U32(dest->RemoteID()).U8(0).I32(100).Bool(true));
  One(849, TFixed().U32(ID()));
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{"CursorCopyRecords" + head + "\n  DestCurID [" +
                                                        Hex(dest->RemoteID()) + "]\n  MaxTransSz[100]\n  ChkValFld [True]",
                                                    "-OK-", "CursorAutoIncGet" + head, "-OK-", "  AutoInc   [0]"}));
}

}  // namespace

// ---------------------------------------------------------------------------
// The size checks against a server cursor of the real engine, which knows
// its bookmark and key lengths.

namespace {

// Table T (S, A, B) with index 1 "ByA" (A, unique) and A = 1, 2, 3; the
// cursor on ByA.
class RecordRequestServerCursorTest : public zbCursorTest::TTableCursorTest {
 protected:
  void SetUp() override {
    TTableCursorTest::SetUp();
    // An ASSERT in the base SetUp leaves only that function, so the failure has to be checked here
    // before its results are used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(BuildTable("T", {{"ByA", {"A"}, idNone}}), 0u) << zbCursorTest::LastConvertedText();
    ASSERT_EQ(OpenCursor(fCursor, "T"), 0u) << zbCursorTest::LastConvertedText();
    fTable = fCursor->Table();
    Fill(fTable, {{"x", 1}, {"y", 2}, {"z", 3}});
    ASSERT_EQ(fCursor->sbcSwitchToIndex("ByA", 0, false), 0u);
    // Asked after the switch to ByA, because the size depends on the index: the bookmark holds the
    // header and a key of the current index. The check below makes sure that there is a key part.
    ASSERT_EQ(fCursor->sbcGetBookmarkSize(fBookmarkSize), 0u);
    ASSERT_GT(fBookmarkSize, zbBookmarkHeaderSize);
    fRecordSize = static_cast<uint16_t>(fTable->FieldsDescriptor()->RecordLength());
  }
  void TearDown() override {
    // fCursor is null if SetUp stopped early. The cursor is freed before the base class takes down
    // what it was opened on.
    if (fCursor) FreeCursor(fCursor);
    TTableCursorTest::TearDown();
  }

  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(fSession->RemoteID(), aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    return replies.at(0);
  }
  uint32_t ID() const { return fCursor->RemoteID(); }
  // Key search with a finished key, flagged by 0xFF. The record size is the table's own, so a
  // refusal can be put down to the key.
  Bytes GetForKey(const Bytes& aKey, uint16_t aBookmarkSize) {
    return TFixed().U32(ID()).I32(1).I32(0).Bool(true).Bool(true).U16(fRecordSize).U16(aBookmarkSize).U8(0xFF)
        .Bytes(aKey);
  }

  TCommandHarness h;
  TzbServerTableCursor* fCursor = nullptr;
  TzbServerBaseTable* fTable = nullptr;
  uint32_t fBookmarkSize = 0;
  uint16_t fRecordSize = 0;
};

TEST_F(RecordRequestServerCursorTest, ABookmarkBufferShorterThanTheCursorsIsRefused) {
  // Places the cursor ahead of the first record. The refused 802 below must not move it: if it
  // did, the accepted one would return "y" instead of "x".
  ASSERT_EQ(One(769, TFixed().U32(ID())).ErrorCode, 0u);
  const auto bookmarkSize = static_cast<uint16_t>(fBookmarkSize);
  TReply reply = One(802, TFixed().U32(ID()).U8(zbltNoLock).U16(fRecordSize).U16(bookmarkSize - 1));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_TRUE(reply.Data.empty());
  // The bookmark request by itself keeps its size under the error, while the refused 802 above
  // sends nothing.
  reply = One(785, TFixed().U32(ID()).U32(fBookmarkSize - 1));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_EQ(reply.Data, Bytes(fBookmarkSize - 1, 0));

  // At its own size: the first record and its bookmark, which takes the
  // cursor back there.
  reply = One(802, TFixed().U32(ID()).U8(zbltNoLock).U16(fRecordSize).U16(bookmarkSize));
  ASSERT_EQ(reply.MsgID, 255u);
  const std::vector<TPart> parts = SplitCombined(reply.Data);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(RowOf(fTable, parts[0].Data.data()), (zbCursorTest::TRow{"x", 1}));
  EXPECT_EQ(parts[1].ErrorCode, 0u);
  // Moves on to the second record without copying it. Otherwise the cursor would still stand on
  // "x", and the last check would pass even if 787 did nothing.
  ASSERT_EQ(One(802, TFixed().U32(ID()).U8(zbltNoLock).U16(0).U16(0)).ErrorCode, 0u);
  EXPECT_EQ(One(787, TValues().Integer(static_cast<int32_t>(ID())).Integer(static_cast<int32_t>(fBookmarkSize))
                         .Block(parts[1].Data))
                .ErrorCode,
            0u);
  reply = One(801, TFixed().U32(ID()).U8(zbltNoLock).U16(fRecordSize).U16(0));
  EXPECT_EQ(RowOf(fTable, reply.Data.data()), (zbCursorTest::TRow{"x", 1}));
}

TEST_F(RecordRequestServerCursorTest, ADirectKeyShorterThanTheIndexsKeyIsRefused) {
  const Bytes key = KeyOf(fTable, 1, {std::nullopt, 2});
  // Ties the key to the bookmark: header plus index key make up its size, so the key built here
  // has the full length and the next request is short by exactly one byte.
  ASSERT_EQ(key.size(), fBookmarkSize - zbBookmarkHeaderSize);
  TReply reply = One(884, GetForKey(Bytes(key.begin(), key.end() - 1), 0));
  EXPECT_EQ(reply.ErrorCode, 9986u);
  EXPECT_TRUE(reply.Data.empty());
  // The same request with the last byte restored: the whole key is accepted and finds the row with
  // A = 2.
  reply = One(884, GetForKey(key, 0));
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(RowOf(fTable, reply.Data.data()), (zbCursorTest::TRow{"y", 2}));
}

}  // namespace
