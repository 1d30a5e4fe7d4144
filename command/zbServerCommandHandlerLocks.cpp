// Cursor lock, count, option and password requests of the server command
// handler: test, take and release table locks, count records at once or as
// a server task, read and change the cursor's options and change the
// table's password. Every request names a cursor of the caller's session
// first. The new password is never logged, nor the values option reads
// return.

#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"

namespace {

constexpr size_t kServerCommandHandlerLocksCursorIDSize = 4;
constexpr size_t kLockSize = 5;
constexpr size_t kLockReleaseSize = 6;
constexpr size_t kCountExSize = 5;

// Bit 7 of the option byte of 979 asks for an estimate.
constexpr uint8_t kEstimateFlag = 0x80;

constexpr int64_t kRecordCountOptionCount = rcoClientFilteredKeyCount + 1;

const char* RecordCountOptionName(uint8_t aValue) {
  static const char* const kNames[] = {"rcoTotalRecordCount", "rcoTotalKeyCount", "rcoRangedKeyCount",
                                       "rcoServerFilteredKeyCount", "rcoClientFilteredKeyCount"};
  return aValue < std::size(kNames) ? kNames[aValue] : "?";
}

}  // namespace

// ---------------------------------------------------------------------------
// Table locks

void TzbServerCommandHandler::nmCursorTableIsLocked(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kLockSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const auto lockType = static_cast<TzbLockType>(rec.U8(4));
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("LockType", schLockTypeName(lockType))});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  TzbLockPresent present = lpNotAtAll;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // A lock type the cursor does not know is refused without data.
  const uint32_t refused = code == 0 ? schCheckLockType(rec.U8(4)) : 0;
  if (refused != 0) code = refused;
  if (code == 0) code = cursor->TableIsLocked(lockType, present);
  // One byte, zero when the lookup or the call failed.
  uint8_t reply = code == 0 ? static_cast<uint8_t>(present) : 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogLine("LockPrsnt", schLockPresentName(present)));
  schReply(aMsg, code, refused != 0 ? nullptr : &reply, refused != 0 ? 0 : sizeof(reply));
}

void TzbServerCommandHandler::nmCursorTableLockAcquire(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kLockSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const auto lockType = static_cast<TzbLockType>(rec.U8(4));
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("LockType", schLockTypeName(lockType))});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = schCheckLockType(rec.U8(4));
  if (code == 0) code = cursor->TableLockAcquire(lockType);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorTableLockRelease(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kLockReleaseSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const auto lockType = static_cast<TzbLockType>(rec.U8(4));
  const bool allLocks = rec.Bool(5);
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogLine("LockType", schLockTypeName(lockType)), schLogBool("AllLocks", allLocks)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = schCheckLockType(rec.U8(4));
  if (code == 0) code = cursor->TableLockRelease(lockType, allLocks);
  schLogResult(code);
  schReply(aMsg, code);
}

// ---------------------------------------------------------------------------
// Record counts

void TzbServerCommandHandler::nmCursorGetRecordCount(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kServerCommandHandlerLocksCursorIDSize)) return;
  const uint32_t cursorID = TzbFixedRecord(aMsg).U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t count = 0;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->GetRecordCount(count, false);
  if (code != 0) count = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("RecCount", count));
  schReply(aMsg, code, &count, sizeof(count));
}

void TzbServerCommandHandler::nmCursorGetRecordCountEx(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCountExSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  // Split before logging and calling: the option in bits 0 to 6, the
  // estimate flag in bit 7.
  const uint8_t option = rec.U8(4) & static_cast<uint8_t>(~kEstimateFlag);
  const bool estimate = (rec.U8(4) & kEstimateFlag) != 0;
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogLine("Option", RecordCountOptionName(option)), schLogBool("Estimate", estimate)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t count = 0;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // An option the cursor does not know is refused without data.
  const uint32_t refused = code == 0 ? schCheckRange("record count option", option, kRecordCountOptionCount) : 0;
  if (refused != 0) code = refused;
  if (code == 0) code = cursor->GetRecordCountEx(static_cast<TzbRecordCountOption>(option), count, estimate);
  if (code != 0) count = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("RecCount", count));
  schReply(aMsg, code, refused != 0 ? nullptr : &count, refused != 0 ? 0 : sizeof(count));
}

void TzbServerCommandHandler::schRecordCountAsync(TzbDataMessage& aMsg, size_t aSize, bool aEx) {
  // Bytes behind the record are ignored.
  if (!schCheckFixedSize(aMsg, aSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  TzbAbstractTaskInfo* task = nullptr;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // An option the cursor does not know is refused without data.
  const uint32_t refused =
      code == 0 && aEx ? schCheckRange("record count option", rec.U8(4), kRecordCountOptionCount) : 0;
  if (refused != 0) code = refused;
  if (code == 0)
    code = aEx ? cursor->GetRecordCountExAsync(static_cast<TzbRecordCountOption>(rec.U8(4)), task)
               : cursor->GetRecordCountAsync(task);
  if (code == 0 && !task) code = zbErr::InvalidHandle;
  // The task lives in the caller's session; the client follows it by id.
  uint32_t taskID = code == 0 ? static_cast<uint32_t>(task->RemoteID()) : 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogHex("TaskID", taskID));
  schReply(aMsg, code, refused != 0 ? nullptr : &taskID, refused != 0 ? 0 : sizeof(taskID));
}

void TzbServerCommandHandler::nmCursorGetRecordCountAsync(TzbDataMessage& aMsg) {
  schRecordCountAsync(aMsg, kServerCommandHandlerLocksCursorIDSize, false);
}

void TzbServerCommandHandler::nmCursorGetRecordCountExAsync(TzbDataMessage& aMsg) {
  schRecordCountAsync(aMsg, kCountExSize, true);
}

// ---------------------------------------------------------------------------
// Options

void TzbServerCommandHandler::nmCursorOptionClear(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  std::string name;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    name = reader.ReadString();
  }
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("Name", name)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->OptionClear(name);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorOptionSet(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  std::string name, value;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    name = reader.ReadString();
    value = reader.ReadString();
  }
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("Name", name), schLogLine("Value", value)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->OptionSet(name, value);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::schCursorOptionGet(TzbDataMessage& aMsg, bool aEffective) {
  uint32_t cursorID = 0;
  std::string name;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    name = reader.ReadString();
  }
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("Name", name)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  std::string value;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = aEffective ? cursor->OptionGetEffective(name, value) : cursor->OptionGet(name, value);
  // The value is not logged; it is written only on success.
  schLogResult(code);
  TzbReplyWriter reply(aMsg.dmMsg);
  if (code == 0) reply.WriteString(value);
  reply.SetError(code);
  reply.Send();
}

void TzbServerCommandHandler::nmCursorOptionGet(TzbDataMessage& aMsg) { schCursorOptionGet(aMsg, false); }

void TzbServerCommandHandler::nmCursorOptionGetEffective(TzbDataMessage& aMsg) { schCursorOptionGet(aMsg, true); }

void TzbServerCommandHandler::schCursorOptionList(TzbDataMessage& aMsg, bool aEffective) {
  uint32_t cursorID = 0;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
  }
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  TStringList list;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = aEffective ? cursor->OptionListEffective(list) : cursor->OptionList(list);
  schLogResult(code);
  TzbReplyWriter reply(aMsg.dmMsg);
  // "name=value" entries as 8-bit texts, between the list markers.
  if (code == 0) reply.WriteAnsiStrings(list);
  reply.SetError(code);
  reply.Send();
}

void TzbServerCommandHandler::nmCursorOptionList(TzbDataMessage& aMsg) { schCursorOptionList(aMsg, false); }

void TzbServerCommandHandler::nmCursorOptionListEffective(TzbDataMessage& aMsg) { schCursorOptionList(aMsg, true); }

// ---------------------------------------------------------------------------
// The table's password

void TzbServerCommandHandler::nmCursorChangePassword(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  std::string password;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    password = zbUtf16ToUtf8(reader.ReadWideString());
  }
  // Never the password.
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->ChangePassword(password);
  schLogResult(code);
  schReply(aMsg, code);
}
