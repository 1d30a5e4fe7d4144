// The cursor lock, count, option and password requests against the fake
// engine, and the enumeration values of every request refused out of range.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// The fixture opens a session, a database and a cursor on the fake engine and then forgets the
// calls this recorded. Tests steer the cursor's answers through its fields and judge a request by
// its reply and by the calls that reached the engine.
class LockRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    database = session->NewDatabase();
    cursor = database->NewCursor();
    // 1234 is 0x04D2, so a count reply reads D2 04 00 00, low byte first.
    cursor->IdxRecCount = 1234;
    h.Engine->Calls.Clear();
  }

  // A missing reply is reported by the expectation and then ends the test through the exception of
  // at(0), with no read beyond the vector.
  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    return replies.at(0);
  }
  Strings Calls() { return h.Engine->Calls.Get(); }
  uint32_t ID() const { return cursor->RemoteID(); }
  // Value streams write signed integers; the cast keeps the 32 bits of the id, so both forms name
  // the same cursor.
  int32_t IntID() const { return static_cast<int32_t>(cursor->RemoteID()); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
  TFakeDatabase* database = nullptr;
  TFakeCursor* cursor = nullptr;
};

TEST_F(LockRequestTest, EachRequestCallsItsOperationAndAnswersItsLayout) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    Strings Calls;
    Bytes Reply;
  };
  // A value other than zero, so that the reply to 945 can't be mistaken for the zero-filled one of
  // a failure.
  cursor->ReqLockPresent = lpYesByAnother;
  // The order of the option cases matters, as they share the cursor's state: 1012 stores
  // Mode=fast, 1013 to 1016 read it back, 1011 removes it, and the last 1015 then finds an empty
  // list. They expect no calls, because the fake doesn't record options. For 979 the byte 0x82
  // splits into flag 0x80 and option 2. The password of 962 arrives as UTF-16 and is shown in
  // UTF-8, where the accented letter takes the two bytes C3 A9.
  const std::vector<Case> cases = {
      {945, TFixed().U32(ID()).U8(zbltWriteLock), {"Cursor.TableIsLocked(2)"}, {lpYesByAnother}},
      {946, TFixed().U32(ID()).U8(zbltReadLock), {"Cursor.TableLockAcquire(1)"}, {}},
      {947, TFixed().U32(ID()).U8(zbltReadLock).Bool(true), {"Cursor.TableLockRelease(1,True)"}, {}},
      {977, TFixed().U32(ID()), {"Cursor.GetRecordCount(False)"}, {0xD2, 0x04, 0, 0}},
      // Bit 7: an estimate of the option in bits 0 to 6.
      {979, TFixed().U32(ID()).U8(0x82), {"Cursor.GetRecordCountEx(2,True)"}, {0xD2, 0x04, 0, 0}},
      {979, TFixed().U32(ID()).U8(rcoTotalKeyCount), {"Cursor.GetRecordCountEx(1,False)"}, {0xD2, 0x04, 0, 0}},
      {962, TValues().Integer(IntID()).WideString(u"n\u00e9w"), {"Cursor.ChangePassword(n\xc3\xa9w)"}, {}},
      {1012, TValues().Integer(IntID()).String("Mode").String("fast"), {}, {}},
      {1013, TValues().Integer(IntID()).String("Mode"), {}, TValues().String("fast")},
      {1014, TValues().Integer(IntID()).String("Mode"), {}, TValues().String("fast")},
      {1015, TValues().Integer(IntID()), {}, TValues().ListBegin().String("Mode=fast").ListEnd()},
      {1016, TValues().Integer(IntID()), {}, TValues().ListBegin().String("Mode=fast").ListEnd()},
      {1011, TValues().Integer(IntID()).String("Mode"), {}, {}},
      {1015, TValues().Integer(IntID()), {}, TValues().ListBegin().ListEnd()},
  };
  for (const Case& c : cases) {
    // Clears the recorded calls but not the options, which have to last from one case to the next.
    h.Engine->Calls.Clear();
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.MsgID, c.Id);
    EXPECT_EQ(reply.ErrorCode, 0u) << c.Id;
    EXPECT_EQ(reply.Data, c.Reply) << c.Id;
    EXPECT_EQ(Calls(), c.Calls) << c.Id;
  }
  // Cleared: the cursor's own value is gone.
  EXPECT_NE(One(1013, TValues().Integer(IntID()).String("Mode")).ErrorCode, 0u);
}

TEST_F(LockRequestTest, AsyncCountsAnswerTheTaskOfTheCallersSession) {
  // Lets the fake create a task for an asynchronous count and keep it in IdxTask; the reply then
  // carries the task's id in place of a count.
  cursor->IdxMakeTask = true;
  TReply reply = One(978, TFixed().U32(ID()).U8(0x55));  // a fifth byte is ignored
  ASSERT_EQ(reply.ErrorCode, 0u);
  // Stops here if no task was made, since the following lines dereference it.
  ASSERT_NE(cursor->IdxTask, nullptr);
  EXPECT_EQ(reply.Data, TFixed().U32(cursor->IdxTask->RemoteID()).Get());
  TzbServerObjectRef<TzbAbstractTaskInfo> task;
  // Looking the task up under the caller's session id proves where it belongs: a client may ask
  // for it later with the id it was given.
  EXPECT_EQ(TzbAbstractServerObject::LookupByID<TzbAbstractTaskInfo>(session->RemoteID(), cursor->IdxTask->RemoteID(),
                                                                     task),
            0u);
  reply = One(980, TFixed().U32(ID()).U8(rcoRangedKeyCount));
  ASSERT_EQ(reply.ErrorCode, 0u);
  // IdxTask is read again after the second request, so the id compared is the one that belongs to
  // 980.
  EXPECT_EQ(reply.Data, TFixed().U32(cursor->IdxTask->RemoteID()).Get());
  EXPECT_EQ(Calls(), (Strings{"Cursor.GetRecordCountAsync", "Cursor.GetRecordCountExAsync(2)"}));
  // A failed count: four zero bytes.
  cursor->ReqResult = 10245;
  // The trailing zero byte is the option for 979 and 980 and is surplus for 977 and 978, so one
  // body suits all four. The cursor still has its count of 1234 and would make a task, yet on
  // failure neither may show in the reply.
  for (TzbMsgID id : {977, 978, 979, 980}) {
    reply = One(id, TFixed().U32(ID()).U8(0));
    EXPECT_EQ(reply.ErrorCode, 10245u) << id;
    EXPECT_EQ(reply.Data, Bytes(4, 0)) << id;
  }
}

TEST_F(LockRequestTest, AnUnknownCursorAnswers9990WithThePartsZeroFilledSizesAndCallsNothing) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    size_t Size;
  };
  // The sizes depend on the reply's layout: one byte for the lock state, four for a count or task
  // id, none for requests without an answer. The option requests that answer a value stream send
  // nothing either, as an empty stream has no fixed size to fill.
  const std::vector<Case> cases = {
      {945, TFixed().U32(0x4444).U8(1), 1},
      {946, TFixed().U32(0x4444).U8(1), 0},
      {947, TFixed().U32(0x4444).U8(1).Bool(false), 0},
      {977, TFixed().U32(0x4444), 4},
      {978, TFixed().U32(0x4444), 4},
      {979, TFixed().U32(0x4444).U8(0), 4},
      {980, TFixed().U32(0x4444).U8(0), 4},
      {962, TValues().Integer(0x4444).WideString(u"pw"), 0},
      {1011, TValues().Integer(0x4444).String("Mode"), 0},
      {1012, TValues().Integer(0x4444).String("Mode").String("v"), 0},
      {1013, TValues().Integer(0x4444).String("Mode"), 0},
      {1014, TValues().Integer(0x4444).String("Mode"), 0},
      {1015, TValues().Integer(0x4444), 0},
      {1016, TValues().Integer(0x4444), 0},
  };
  for (const Case& c : cases) {
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.ErrorCode, 9990u) << c.Id;
    EXPECT_EQ(reply.Data, Bytes(c.Size, 0)) << c.Id;
  }
  EXPECT_TRUE(Calls().empty());
  // Records shorter than their layout: 9986, nothing called.
  for (TzbMsgID id : {945, 946, 947, 979, 980}) EXPECT_EQ(One(id, TFixed().U32(ID())).ErrorCode, 9986u) << id;
  EXPECT_TRUE(Calls().empty());
}

// Narrowed into their one-byte enumerations, such values would be read as
// another member (256 as 0) or as none.
TEST_F(LockRequestTest, AnEnumerationValueOutOfRangeAnswers9986WithoutDataAndCallsNothing) {
  const uint32_t dbID = database->RemoteID();
  const auto intDbID = static_cast<int32_t>(dbID);
  // A second cursor as the target of the copy requests, so that the copy mode is the only thing
  // wrong with them.
  const uint32_t destID = database->NewCursor()->RemoteID();
  const Bytes record(8, 0x5A);
  // These builders vary the modes and keep the rest valid, so a 9986 can be blamed on the mode.
  // The records of 289 and 561 hold a mode in one byte.
  const auto open289 = [](uint8_t aOpenMode, uint8_t aShareMode) {
    return TFixed().ShortString("Path").ShortString("/srv").U8(aOpenMode).U8(aShareMode).U32(100).Get();
  };
  // In a value stream a mode is a 32-bit integer and can hold numbers no byte can. The 0 in front
  // of the modes is an object id left out; another number there is looked up, as the 0x4444 case
  // further down shows.
  const auto open290 = [](int32_t aOpenMode, int32_t aShareMode) {
    return TValues().String("Path").String("/srv").Integer(0).Integer(aOpenMode).Integer(aShareMode).Integer(100).Get();
  };
  const auto open561 = [&](uint8_t aOpenMode, uint8_t aShareMode) {
    return TFixed().U32(dbID).ShortString("Orders").U8(aOpenMode).U8(aShareMode).U32(100).Get();
  };
  const auto open562 = [&](int32_t aOpenMode, int32_t aShareMode) {
    return TValues().Integer(intDbID).String("Orders").WideString(u"").Integer(aOpenMode).Integer(aShareMode)
        .Integer(100).Get();
  };
  // The 8 agrees with the size of the record, leaving the lock type as the only doubtful value.
  const auto insert817 = [&](int32_t aLockType) {
    return TValues().Integer(IntID()).Integer(aLockType).Integer(8).Block(record).Integer(0).Get();
  };
  // Just past the last member is the closest wrong value, and 0xFF or -1 the farthest. 256 and 257
  // must be tested before narrowing: as bytes they would be 0 and 1, both valid modes. The byte
  // 0x82 is refused by 980 although 979 takes it as option 2 with the estimate flag.
  const std::vector<std::pair<TzbMsgID, Bytes>> cases = {
      {945, TFixed().U32(ID()).U8(zbltWriteLock + 1)},
      {945, TFixed().U32(ID()).U8(0xFF)},
      {946, TFixed().U32(ID()).U8(zbltWriteLock + 1)},
      {947, TFixed().U32(ID()).U8(0x80).Bool(true)},
      // Bits 0 to 6 out of range, with and without the estimate flag.
      {979, TFixed().U32(ID()).U8(rcoClientFilteredKeyCount + 1)},
      {979, TFixed().U32(ID()).U8(0xFF)},
      // 980 has no flag: the whole byte is the option.
      {980, TFixed().U32(ID()).U8(0x82)},
      {980, TFixed().U32(ID()).U8(rcoClientFilteredKeyCount + 1)},
      // Open and share modes of databases and cursors.
      {289, open289(omReadWrite + 1, smShared)},
      {289, open289(omReadOnly, smShareRead + 1)},
      {290, open290(256, smShared)},
      {290, open290(omReadOnly, 257)},
      {290, open290(-1, smShared)},
      {561, open561(0xFF, smShared)},
      {561, open561(omReadOnly, smShareRead + 1)},
      {562, open562(omReadWrite + 1, smShared)},
      {562, open562(omReadOnly, 256)},
      // Lock types of record reads, inserts and lock tests.
      {801, TFixed().U32(ID()).U8(zbltWriteLock + 1).U16(8).U16(0)},
      {802, TFixed().U32(ID()).U8(0xFF).U16(8).U16(0)},
      {803, TFixed().U32(ID()).U8(zbltWriteLock + 1).U16(0).U16(0)},
      {817, insert817(256)},
      {817, insert817(zbltWriteLock + 1)},
      {817, insert817(-1)},
      {833, TFixed().U32(ID()).U8(zbltWriteLock + 1)},
      // The open mode of a duplicate and the BLOB copy mode of record copies.
      {961, TFixed().U32(ID()).U8(omReadWrite + 1)},
      {899, TFixed().U32(ID()).U32(destID).U8(zbbcmCreateLink + 1).I32(0)},
      {902, TFixed().U32(ID()).U32(destID).U8(0xFF).I32(0).Bool(true)},
  };
  // Together with the record set next, this makes the cursor ready to succeed, so a request that
  // got past the range check would leave a trace in the calls or in IdxTask.
  cursor->IdxMakeTask = true;
  cursor->ReqRecord = record;
  h.Engine->Calls.Clear();
  for (const auto& [id, body] : cases) {
    const TReply reply = One(id, body);
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
  // Checked apart from the calls: no background count may have been started by the refused 980
  // requests.
  EXPECT_EQ(cursor->IdxTask, nullptr);

  // The lookup comes first: an unknown object still answers 9990 with its
  // reply's zero-filled size.
  const struct {
    TzbMsgID Id;
    Bytes Body;
    size_t Size;
  } unknown[] = {
      {945, TFixed().U32(0x4444).U8(0xFF), 1},
      {561, TFixed().U32(0x4444).ShortString("Orders").U8(0xFF).U8(0xFF).U32(0), 0},
      {562, TValues().Integer(0x4444).String("Orders").WideString(u"").Integer(256).Integer(256).Integer(0), 0},
      {290, TValues().String("Path").String("/srv").Integer(0x4444).Integer(256).Integer(256).Integer(0), 0},
      {801, TFixed().U32(0x4444).U8(0xFF).U16(8).U16(0), 0},
      {817, TValues().Integer(0x4444).Integer(256).Integer(8).Block(record).Integer(0), 0},
      {833, TFixed().U32(0x4444).U8(0xFF), 1},
      {899, TFixed().U32(ID()).U32(0x4444).U8(0xFF).I32(0), 0},
      {961, TFixed().U32(0x4444).U8(0xFF), 8},
  };
  // For 899 the source cursor exists and the target doesn't, which shows that the second object is
  // also looked up before the copy mode is judged. For 961 the reply has eight zero bytes,
  // although its open mode is out of range too.
  for (const auto& c : unknown) {
    const TReply reply = One(c.Id, c.Body);
    EXPECT_EQ(reply.ErrorCode, 9990u) << c.Id;
    EXPECT_EQ(reply.Data, Bytes(c.Size, 0)) << c.Id;
  }
  EXPECT_TRUE(Calls().empty());

  // The last member of each is still taken.
  EXPECT_EQ(One(946, TFixed().U32(ID()).U8(zbltWriteLock)).ErrorCode, 0u);
  // 0x80 | 4 is 0x84, the highest option with the flag set; masking the flag off must leave 4,
  // which is in range.
  EXPECT_EQ(One(979, TFixed().U32(ID()).U8(0x80 | rcoClientFilteredKeyCount)).Data, TFixed().U32(1234).Get());
  EXPECT_EQ(One(980, TFixed().U32(ID()).U8(rcoClientFilteredKeyCount)).ErrorCode, 0u);
  EXPECT_EQ(One(289, open289(omReadWrite, smShareRead)).ErrorCode, 0u);
  One(562, open562(omReadWrite, smShareRead));  // opened; the fake's cursor has no dictionary to send
  // The reply is the record alone: 8 bytes were asked for, with a bookmark size of 0.
  EXPECT_EQ(One(801, TFixed().U32(ID()).U8(zbltWriteLock).U16(8).U16(0)).Data, record);
  EXPECT_EQ(One(833, TFixed().U32(ID()).U8(zbltWriteLock)).ErrorCode, 0u);
  EXPECT_EQ(One(899, TFixed().U32(ID()).U32(destID).U8(zbbcmCreateLink).I32(0)).ErrorCode, 0u);
  // The recorded numbers show each value arriving unchanged: lock type 2, options 4, open and
  // share modes 2 and 2, copy mode 2. The order is that of the requests, and the opened cursor is
  // also asked for its index id.
  EXPECT_EQ(Calls(), (Strings{"Cursor.TableLockAcquire(2)", "Cursor.GetRecordCountEx(4,True)",
                              "Cursor.GetRecordCountExAsync(4)", "Session.DatabaseOpen(Path,/srv,nil,2,2,100)",
                              "Database.CursorOpen(Orders,,2,2,100,False)", "Cursor.GetIndexID", "Cursor.RecordGet(2,buffer)",
                              "Cursor.RecordIsLocked(2)", "Cursor.CopyRecords(" + std::to_string(destID) + ",2,0)"}));
  // The fake's task never ends: freed here, the session need not wait for it.
  TzbAbstractServerObject::FreeObject(cursor->IdxTask);
}

// Expects enumeration values by name and leaves out the password. For options the two directions
// differ: the value a client sets with 1012 is logged, while the value answered to 1013 is not.
TEST_F(LockRequestTest, LogEntriesShowTheEstimateAndNeverThePasswordNorOptionValues) {
  h.SetLogging(true);
  const std::string head = "\n  SessionID [" + Format("%x", {static_cast<int64_t>(session->RemoteID())}) +
                           "]\n  CursorID  [" + Format("%x", {static_cast<int64_t>(ID())}) + "]";
  cursor->ReqLockPresent = lpYesByUs;
  One(979, TFixed().U32(ID()).U8(0x82));
  One(945, TFixed().U32(ID()).U8(zbltWriteLock));
  // The expected entry for this request ends after the cursor id, so neither the password nor a
  // sign of its length gets into the log.
  One(962, TValues().Integer(IntID()).WideString(u"TopSecret"));
  One(1012, TValues().Integer(IntID()).String("Mode").String("fast"));
  One(1013, TValues().Integer(IntID()).String("Mode"));
  // The byte 0x82 is logged as its two meanings, the option's name and the estimate flag. Counts
  // are decimal, unlike the ids in the head, and the lock state is written by name.
  EXPECT_EQ(h.Log->Get(),
            (Strings{"CursorGetRecordCountEx" + head + "\n  Option    [rcoRangedKeyCount]\n  Estimate  [True]", "-OK-",
                     "  RecCount  [1234]", "CursorTableIsLocked" + head + "\n  LockType  [zbltWriteLock]", "-OK-",
                     "  LockPrsnt [lpYesByUs]", "CursorChangePassword" + head, "-OK-",
                     "CursorOptionSet" + head + "\n  Name      [Mode]\n  Value     [fast]", "-OK-",
                     "CursorOptionGet" + head + "\n  Name      [Mode]", "-OK-"}));
}

}  // namespace
