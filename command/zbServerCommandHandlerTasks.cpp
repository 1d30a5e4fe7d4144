// Task requests of the server command handler: a client polls the progress
// of a long operation it started (table maintenance, asynchronous counts)
// and may cancel it. A task's own failure travels inside its status; the
// reply's code only tells whether the task was found and asked.

#include <cstdint>
#include <cstring>
#include <string>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllReaderWriter.h"

namespace {

constexpr size_t kTaskIDSize = 4;
// The short status: the counters, the percentage and the finished flag,
// packed, without the error text.
constexpr size_t kShortStatusSize = 26;

void PutU32(uint8_t* aAt, uint32_t aValue) { std::memcpy(aAt, &aValue, sizeof(aValue)); }

}  // namespace

uint32_t TzbServerCommandHandler::schTaskGetStatus(const TzbDataMessage& aMsg, uint32_t aTaskID,
                                                   TzbTaskStatus& aStatus) {
  if (schLogging()) schLogRequest(aMsg, {schLogHex("TaskID", aTaskID)});
  TzbServerObjectRef<TzbAbstractTaskInfo> task;
  uint32_t code = schLookup(aMsg, aTaskID, task);
  bool completed = false;
  if (code == 0) code = task->GetStatus(completed, aStatus);
  schLogResult(code);
  return code;
}

void TzbServerCommandHandler::nmTaskGetStatus(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTaskIDSize)) return;
  TzbTaskStatus status;
  const uint32_t code = schTaskGetStatus(aMsg, TzbFixedRecord(aMsg).U32(0), status);
  // Always the 26 bytes, also when the task was not found.
  uint8_t reply[kShortStatusSize];
  PutU32(reply, status.tsStartTime);
  PutU32(reply + 4, status.tsSnapshotTime);
  PutU32(reply + 8, status.tsTotalRecs);
  PutU32(reply + 12, status.tsRecsRead);
  PutU32(reply + 16, status.tsRecsWritten);
  PutU32(reply + 20, status.tsErrorCode);
  reply[24] = status.tsPercentDone;
  reply[25] = status.tsFinished ? 1 : 0;
  schReply(aMsg, code, reply, sizeof(reply));
}

void TzbServerCommandHandler::nmTaskGetStatus30500(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const auto taskID = static_cast<uint32_t>(reader.ReadInteger());
  TzbTaskStatus status;
  const uint32_t code = schTaskGetStatus(aMsg, taskID, status);
  TzbReplyWriter& reply = reader.Reply();
  if (code == 0) {
    // The counters are unsigned: from 2^31 on they take the 64-bit form
    // rather than turning negative.
    for (uint32_t value : {status.tsStartTime, status.tsSnapshotTime, status.tsTotalRecs, status.tsRecsRead,
                           status.tsRecsWritten, status.tsErrorCode})
      reply.WriteInteger(int64_t{value});
    reply.WriteInteger(int32_t{status.tsPercentDone});
    reply.WriteBoolean(status.tsFinished);
    reply.WriteString(status.tsErrorMessage);
  }
  reply.SetError(code);
  reply.Send();
}

void TzbServerCommandHandler::nmTaskCancel(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTaskIDSize)) return;
  const uint32_t taskID = TzbFixedRecord(aMsg).U32(0);
  if (schLogging()) schLogRequest(aMsg, {schLogHex("TaskID", taskID)});
  TzbServerObjectRef<TzbAbstractTaskInfo> task;
  uint32_t code = schLookup(aMsg, taskID, task);
  if (code == 0) code = task->Cancel();
  schLogResult(code);
  schReply(aMsg, code);
}
