// The task requests against the fake engine: the short status record, the
// status stream with its 64-bit counters, cancelling and unknown tasks.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllReaderWriter.h"
#include "tests/command/zbCommandTestHarness.h"

using namespace zbCommandFake;

namespace {

using Bytes = std::vector<uint8_t>;

// Upper-case digits without prefix or leading zeros, so 0xAB12 gives "AB12".
std::string TasksHex(uint32_t aValue) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", aValue);
  return text;
}

// A task whose status a test sets; cancelling does what the server's task
// does: code 13062, no text, finished, once.
class TStatusTask : public TzbAbstractTaskInfo {
  ZB_CLASS(TStatusTask, TzbAbstractTaskInfo)

 public:
  TStatusTask(TzbAbstractSession* aSession, TCallList& aCalls) : TzbAbstractTaskInfo(aSession), Calls(aCalls) {}
  // Completion is derived from tsFinished, so a test sets Status alone and both results agree. The
  // returned 0 is the result of the call itself; a failure of the task travels inside the status.
  uint32_t GetStatus(bool& aCompleted, TzbTaskStatus& aStatus) override {
    Calls.Add("Task.GetStatus");
    aStatus = Status;
    aCompleted = Status.tsFinished;
    return 0;
  }
  uint32_t Cancel() override {
    Calls.Add("Task.Cancel");
    // A second cancel is journaled as well but leaves the status of the first one untouched.
    if (!Status.tsFinished) {
      Status.tsErrorCode = 13062;
      Status.tsErrorMessage.clear();
      Status.tsSnapshotTime = Status.tsStartTime + 1;
      Status.tsFinished = true;
    }
    return 0;
  }

  TCallList& Calls;
  TzbTaskStatus Status;
};

class TasksRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = h.Engine->Open();
    task = zbCreateServerObject<TStatusTask>(session, h.Engine->Calls);
    // Unfinished and with error code 0, so a cancel has something to change.
    task->Status = {1000, 2000, 300, 150, 140, 0, 50, false, ""};
  }
  // Sends one request and hands back its single reply. With no reply at all, at(0) throws and the
  // test fails there instead of reading past the end.
  TReply One(TzbMsgID aMsgID, Bytes aBody) {
    auto replies = h.Send(session, aMsgID, std::move(aBody));
    EXPECT_EQ(replies.size(), 1u) << aMsgID;
    EXPECT_EQ(replies.at(0).MsgID, aMsgID);
    return replies.at(0);
  }
  // 1281 and 1282 take the task ID as four raw bytes, while 1283 reads it as a tagged value from a
  // stream.
  Bytes Fixed() const { return TFixed().U32(task->RemoteID()); }
  Bytes Values() const { return TValues().Integer(static_cast<int32_t>(task->RemoteID())); }

  TCommandHarness h;
  TFakeSession* session = nullptr;
  TStatusTask* task = nullptr;
};

TEST_F(TasksRequestTest, TheShortStatusIsTheFirst26BytesAlsoForATaskThatFailed) {
  task->Status = {0x11223344, 0x55667788, 0x80000001, 7, 6, 10024, 100, true, "Table does not exist."};
  const TReply reply = One(1281, Fixed());
  EXPECT_EQ(reply.ErrorCode, 0u);
  // Six 4-byte values and two single bytes make 6 * 4 + 2 = 26; the message text is left out. The
  // task's 10024 is data here, so the reply's own code stays 0.
  EXPECT_EQ(reply.Data,
            TFixed().U32(0x11223344).U32(0x55667788).U32(0x80000001).U32(7).U32(6).U32(10024).U8(100).U8(1).Get());
}

TEST_F(TasksRequestTest, TheStatusStreamCarriesCountsFrom2To31AsSixtyFourBitValuesAndTheText) {
  task->Status = {0xFFFFFFF0, 0x80000000, 0x7FFFFFFF, 3, 0, 10024, 1, true, "Table does not exist."};
  const TReply reply = One(1283, Values());
  ASSERT_EQ(reply.ErrorCode, 0u);
  TReplyReader reader(reply.Data);
  const struct {
    TValueType Tag;
    // Each counter takes the smallest tag that holds it as a signed number: 10024 fits 16 bits,
    // 0x7FFFFFFF still fits 32, and 0x80000000 needs 64 to stay positive.
    int64_t Value;
  } counters[] = {{vaInt64, 0xFFFFFFF0}, {vaInt64, 0x80000000}, {vaInt32, 0x7FFFFFFF},
                  {vaInt8, 3},          {vaInt8, 0},           {vaInt16, 10024}};
  for (const auto& counter : counters) {
    // The tag is looked at without being consumed, so ReadInt64 can still read the same value.
    EXPECT_EQ(reader->NextValue(), counter.Tag) << counter.Value;
    EXPECT_EQ(reader->ReadInt64(), counter.Value);
  }
  EXPECT_EQ(reader->ReadInteger(), 1);
  EXPECT_TRUE(reader->ReadBoolean());
  EXPECT_EQ(reader->ReadString(), "Table does not exist.");
  // Nothing may follow the text.
  EXPECT_EQ(reader->Position(), static_cast<int32_t>(reply.Data.size()));
}

TEST_F(TasksRequestTest, ACancelledTaskReports13062FinishedAndNoText) {
  const TReply cancel = One(1282, Fixed());
  EXPECT_EQ(cancel.ErrorCode, 0u);
  EXPECT_TRUE(cancel.Data.empty());
  // A second cancel answers 0 again.
  EXPECT_EQ(One(1282, Fixed()).ErrorCode, 0u);
  const TReply status = One(1283, Values());
  ASSERT_EQ(status.ErrorCode, 0u);
  TReplyReader reader(status.Data);
  // Skips the five counters in front of the error code.
  for (int i = 0; i < 5; ++i) reader->ReadInt64();
  EXPECT_EQ(reader->ReadInt64(), 13062);
  reader->ReadInteger();
  EXPECT_TRUE(reader->ReadBoolean());
  EXPECT_EQ(reader->ReadString(), "");
  EXPECT_EQ(h.Engine->Calls.Get(), (std::vector<std::string>{"Task.Cancel", "Task.Cancel", "Task.GetStatus"}));
}

TEST_F(TasksRequestTest, AnUnknownTaskIs9990WithTheShortRecordZeroedAndNoOtherData) {
  TFakeSession* other = h.Engine->Open("mallory");
  auto* foreign = zbCreateServerObject<TStatusTask>(other, h.Engine->Calls);
  // One ID that names nothing and one that names a live task of another session must look the same
  // to the caller.
  for (uint32_t id : {0x7777u, static_cast<uint32_t>(foreign->RemoteID())}) {
    const TReply status = One(1281, TFixed().U32(id));
    EXPECT_EQ(status.ErrorCode, 9990u);
    EXPECT_EQ(status.Data, Bytes(26, 0));
    for (TzbMsgID msg : {1282u, 1283u}) {
      const TReply reply = One(msg, msg == 1282 ? TFixed().U32(id).Get() : TValues().Integer(static_cast<int32_t>(id)).Get());
      EXPECT_EQ(reply.ErrorCode, 9990u) << msg;
      EXPECT_TRUE(reply.Data.empty()) << msg;
    }
  }
  // Too short a record is refused before anything is looked at.
  for (TzbMsgID msg : {1281u, 1282u}) {
    // One byte less than the ID needs. Unlike the unknown task, this answer has no zeroed record.
    const TReply reply = One(msg, Bytes(3, 0));
    EXPECT_EQ(reply.ErrorCode, 9986u);
    EXPECT_TRUE(reply.Data.empty());
  }
  // The foreign task writes to this same journal, so an empty list shows that it was not called
  // either.
  EXPECT_TRUE(h.Engine->Calls.Empty());
  EXPECT_FALSE(foreign->Status.tsFinished);
}

TEST_F(TasksRequestTest, TheLogNamesTheTaskAndNoStatusLine) {
  h.SetLogging(true);
  One(1281, Fixed());
  One(1283, Values());
  One(1282, Fixed());
  const std::string lines = "\n  SessionID [" + TasksHex(session->RemoteID()) + "]\n  TaskID    [" + TasksHex(task->RemoteID()) + "]";
  EXPECT_EQ(h.Log->Get(), (std::vector<std::string>{"TaskGetStatus" + lines, "-OK-", "TaskGetStatus30500" + lines,
                                                     "-OK-", "TaskCancel" + lines, "-OK-"}));
}

}  // namespace
