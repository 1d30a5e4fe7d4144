// The cursor lock, count, option and password requests against the fake
// engine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

class LockRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    cursor = session->NewDatabase()->NewCursor();
    cursor->IdxRecCount = 1234;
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

TEST_F(LockRequestTest, EachRequestCallsItsOperationAndAnswersItsLayout) {
  struct Case {
    TzbMsgID Id;
    Bytes Body;
    Strings Calls;
    Bytes Reply;
  };
  cursor->ReqLockPresent = lpYesByAnother;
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
  cursor->IdxMakeTask = true;
  TReply reply = One(978, TFixed().U32(ID()).U8(0x55));  // a fifth byte is ignored
  ASSERT_EQ(reply.ErrorCode, 0u);
  ASSERT_NE(cursor->IdxTask, nullptr);
  EXPECT_EQ(reply.Data, TFixed().U32(cursor->IdxTask->RemoteID()).Get());
  TzbServerObjectRef<TzbAbstractTaskInfo> task;
  EXPECT_EQ(TzbAbstractServerObject::LookupByID<TzbAbstractTaskInfo>(session->RemoteID(), cursor->IdxTask->RemoteID(),
                                                                     task),
            0u);
  reply = One(980, TFixed().U32(ID()).U8(rcoRangedKeyCount));
  ASSERT_EQ(reply.ErrorCode, 0u);
  EXPECT_EQ(reply.Data, TFixed().U32(cursor->IdxTask->RemoteID()).Get());
  EXPECT_EQ(Calls(), (Strings{"Cursor.GetRecordCountAsync", "Cursor.GetRecordCountExAsync(2)"}));
  // A failed count: four zero bytes.
  cursor->ReqResult = 10245;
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

TEST_F(LockRequestTest, ALockTypeOrCountOptionOutOfRangeAnswers9986WithoutDataAndCallsNothing) {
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
  };
  cursor->IdxMakeTask = true;
  for (const auto& [id, body] : cases) {
    const TReply reply = One(id, body);
    EXPECT_EQ(reply.MsgID, id);
    EXPECT_EQ(reply.ErrorCode, 9986u) << id;
    EXPECT_TRUE(reply.Data.empty()) << id;
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(cursor->IdxTask, nullptr);
  // The last member of each is still taken.
  EXPECT_EQ(One(946, TFixed().U32(ID()).U8(zbltWriteLock)).ErrorCode, 0u);
  EXPECT_EQ(One(979, TFixed().U32(ID()).U8(0x80 | rcoClientFilteredKeyCount)).Data, TFixed().U32(1234).Get());
  EXPECT_EQ(One(980, TFixed().U32(ID()).U8(rcoClientFilteredKeyCount)).ErrorCode, 0u);
  EXPECT_EQ(Calls(), (Strings{"Cursor.TableLockAcquire(2)", "Cursor.GetRecordCountEx(4,True)",
                              "Cursor.GetRecordCountExAsync(4)"}));
  // The fake's task never ends: freed here, the session need not wait for it.
  TzbAbstractServerObject::FreeObject(cursor->IdxTask);
}

TEST_F(LockRequestTest, LogEntriesShowTheEstimateAndNeverThePasswordNorOptionValues) {
  h.SetLogging(true);
  const std::string head = "\n  SessionID [" + Format("%x", {static_cast<int64_t>(session->RemoteID())}) +
                           "]\n  CursorID  [" + Format("%x", {static_cast<int64_t>(ID())}) + "]";
  cursor->ReqLockPresent = lpYesByUs;
  One(979, TFixed().U32(ID()).U8(0x82));
  One(945, TFixed().U32(ID()).U8(zbltWriteLock));
  One(962, TValues().Integer(IntID()).WideString(u"TopSecret"));
  One(1012, TValues().Integer(IntID()).String("Mode").String("fast"));
  One(1013, TValues().Integer(IntID()).String("Mode"));
  EXPECT_EQ(h.Log->Get(),
            (Strings{"CursorGetRecordCountEx" + head + "\n  Option    [rcoRangedKeyCount]\n  Estimate  [True]", "-OK-",
                     "  RecCount  [1234]", "CursorTableIsLocked" + head + "\n  LockType  [zbltWriteLock]", "-OK-",
                     "  LockPrsnt [lpYesByUs]", "CursorChangePassword" + head, "-OK-",
                     "CursorOptionSet" + head + "\n  Name      [Mode]\n  Value     [fast]", "-OK-",
                     "CursorOptionGet" + head + "\n  Name      [Mode]", "-OK-"}));
}

}  // namespace
