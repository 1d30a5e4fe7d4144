// Cursor index, key, range and filter requests of the server command
// handler: switch a cursor to another index, position it by a key, limit it
// to a key range, compare keys, and attach, switch and remove record and key
// filters. Every request names a cursor of the caller's session first.
//
// Key data comes from the client. A key that the cursor reads is checked
// against what the cursor reads (a whole key of its index, or a whole record
// to build the key from) and key lengths against the body: a request that
// would make the cursor read beyond the body answers 9986 and calls nothing.
//
// The range set answers with a combined reply of two parts, always:
//
//   [886, 12, code of the range set] [769, 12, code of the move to the beginning]
//
// The second part answers the client's next request, which moves to the
// range's beginning; the move is made whatever the range set answered.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "platform/zbFormat.h"

namespace {

constexpr size_t kCursorIDSize = 4;
constexpr size_t kTwoIDsSize = 8;
constexpr size_t kSwitchToIndexSize = 265;
constexpr size_t kSetToKeySize = 14;
constexpr size_t kRangeSetSize = 32;
constexpr size_t kCompareKeysSize = 22;

constexpr int32_t kHeader = zbSubMessageHeaderSize;

const char* SearchKeyActionName(uint8_t aValue) {
  static const char* const kNames[] = {"skaEqualFirst",      "skaGreaterEqual",   "skaGreater",       "skaEqualLast",
                                       "skaSmallerEqual",    "skaSmaller",        "skaAnyEqual",      "skaAnyGreaterEqual",
                                       "skaAnyGreater",      "skaAnySmallerEqual", "skaAnySmaller"};
  return aValue < std::size(kNames) ? kNames[aValue] : "?";
}

uint32_t KeyBeyondBody(int64_t aKeyLen1, int64_t aKeyLen2, size_t aLeft) {
  return EzbBaseException::zbSetMessage(
      zbErr::InvalidParameter, Format("Keys of %d and %d bytes do not fit the %d bytes behind the request",
                                      {aKeyLen1, aKeyLen2, static_cast<int64_t>(aLeft)}));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared steps

uint32_t TzbServerCommandHandler::schCheckKeyData(TzbAbstractCursor& aCursor, bool aDirectKey, int64_t aKeyLen) {
  size_t needed = 0;
  if (aDirectKey) {
    const uint32_t bookmarkLength = schBookmarkLength(aCursor);
    needed = bookmarkLength > zbBookmarkHeaderSize ? bookmarkLength - zbBookmarkHeaderSize : 0;
  } else {
    needed = schRecordLength(aCursor);
  }
  if (aKeyLen > 0 && static_cast<uint64_t>(aKeyLen) >= needed) return 0;
  return EzbBaseException::zbSetMessage(
      zbErr::InvalidParameter,
      Format("The key data of %d bytes is shorter than the %d the cursor reads", {aKeyLen, static_cast<int64_t>(needed)}));
}

// ---------------------------------------------------------------------------
// Indices

uint32_t TzbServerCommandHandler::schSwitchToIndex(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                                   const std::string& aIndexName, int32_t aIndexID, bool aPosnOnRec,
                                                   int32_t& aNewIndexID) {
  if (schLogging())
    schLogCursorRequest(aMsg, aCursorID,
                        {schLogLine("IndexName", aIndexName), schLogInt("IndexID", aIndexID),
                         schLogBool("PosnOnRec", aPosnOnRec)});
  aNewIndexID = 0;
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, aCursorID, cursor);
  if (code == 0) code = cursor->SwitchToIndex(aIndexName, aIndexID, aPosnOnRec);
  // The index the cursor reports afterwards, asked only after a switch.
  if (code == 0) code = cursor->GetIndexID(aNewIndexID);
  if (code != 0) aNewIndexID = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("IndexID", aNewIndexID));
  return code;
}

void TzbServerCommandHandler::nmCursorSwitchToIndex(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kSwitchToIndexSize)) return;
  const TzbFixedRecord rec(aMsg);
  int32_t indexID = 0;
  const uint32_t code = schSwitchToIndex(aMsg, rec.U32(0), rec.ShortString(4), rec.I32(260), rec.Bool(264), indexID);
  schReply(aMsg, code, &indexID, sizeof(indexID));
}

void TzbServerCommandHandler::nmCursorSwitchToIndex3(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const auto cursorID = static_cast<uint32_t>(reader.ReadInteger());
  const std::string indexName = reader.ReadString();
  const int32_t indexID = reader.ReadInteger();
  const bool posnOnRec = reader.ReadBoolean();
  int32_t newIndexID = 0;
  const uint32_t code = schSwitchToIndex(aMsg, cursorID, indexName, indexID, posnOnRec, newIndexID);
  TzbReplyWriter& reply = reader.Reply();
  if (code == 0) reply.WriteInteger(newIndexID);
  reply.SetError(code);
  reply.Send();
}

void TzbServerCommandHandler::nmCursorGetIndexID(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCursorIDSize)) return;
  const uint32_t cursorID = TzbFixedRecord(aMsg).U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  int32_t indexID = 0;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->GetIndexID(indexID);
  if (code != 0) indexID = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("IndexID", indexID));
  schReply(aMsg, code, &indexID, sizeof(indexID));
}

// ---------------------------------------------------------------------------
// Keys and ranges

void TzbServerCommandHandler::nmCursorSetToKey(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kSetToKeySize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const int32_t fieldCount = rec.I32(4);
  const int32_t partialLen = rec.I32(8);
  const uint8_t action = rec.U8(12);
  const bool directKey = rec.Bool(13);
  // The key runs to the end of the body; none is nil.
  const size_t keyLen = rec.Length() - kSetToKeySize;
  const uint8_t* key = keyLen ? rec.At(kSetToKeySize) : nullptr;
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogLine("Action", SearchKeyActionName(action)), schLogInt("FldCount", fieldCount),
                         schLogInt("PartLen", partialLen), schLogBool("DirectKey", directKey)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // An action the cursor does not know would be read as another one.
  if (code == 0 && action > skaAnySmaller)
    code = EzbBaseException::zbSetMessage(zbErr::InvalidParameter,
                                          Format("%d is not a search key action", {static_cast<int64_t>(action)}));
  // A nil key is the cursor's to refuse; a given one must be whole.
  if (code == 0 && key) code = schCheckKeyData(*cursor.Get(), directKey, static_cast<int64_t>(keyLen));
  if (code == 0)
    code = cursor->SetToKey(static_cast<TzbSearchKeyAction>(action), fieldCount, partialLen, directKey, key);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorRangeReset(TzbDataMessage& aMsg) {
  schCursorCall(aMsg, kCursorIDSize,
                [](TzbAbstractCursor& aCursor, const TzbFixedRecord&) { return aCursor.RangeReset(); });
}

void TzbServerCommandHandler::nmCursorRangeSet(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kRangeSetSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const int32_t fieldCount1 = rec.I32(4);
  const int32_t partialLen1 = rec.I32(8);
  const int32_t keyLen1 = rec.I32(12);
  const bool keyIncl1 = rec.Bool(16);
  const bool directKey1 = rec.Bool(17);
  const int32_t fieldCount2 = rec.I32(18);
  const int32_t partialLen2 = rec.I32(22);
  const int32_t keyLen2 = rec.I32(26);
  const bool keyIncl2 = rec.Bool(30);
  const bool directKey2 = rec.Bool(31);
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogInt("FldCount1", fieldCount1), schLogInt("PartLen1", partialLen1),
                         schLogInt("KeyLen1", keyLen1), schLogBool("KeyIncl1", keyIncl1),
                         schLogBool("DirectKey1", directKey1), schLogInt("FldCount2", fieldCount2),
                         schLogInt("PartLen2", partialLen2), schLogInt("KeyLen2", keyLen2),
                         schLogBool("KeyIncl2", keyIncl2), schLogBool("DirectKey2", directKey2)});
  // Keys that do not lie within the body: refused before anything is
  // called, with the request's own id and no data.
  const size_t left = rec.Length() - kRangeSetSize;
  if (keyLen1 < 0 || keyLen2 < 0 || int64_t{keyLen1} + keyLen2 > static_cast<int64_t>(left)) {
    const uint32_t code = KeyBeyondBody(keyLen1, keyLen2, left);
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  const uint8_t* key1 = keyLen1 ? rec.At(kRangeSetSize) : nullptr;
  const uint8_t* key2 = keyLen2 ? rec.At(kRangeSetSize + static_cast<size_t>(keyLen1)) : nullptr;
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) {
    if (key1) code = schCheckKeyData(*cursor.Get(), directKey1, keyLen1);
    if (code == 0 && key2) code = schCheckKeyData(*cursor.Get(), directKey2, keyLen2);
    if (code != 0) {
      schLogResult(code);
      schReply(aMsg, code);
      return;
    }
  }
  uint32_t rangeCode = code;
  if (code == 0)
    rangeCode = cursor->RangeSet(fieldCount1, partialLen1, directKey1, key1, keyIncl1, fieldCount2, partialLen2,
                                 directKey2, key2, keyIncl2);
  schLogResult(rangeCode);
  // The move is made whatever the range set answered.
  uint32_t moveCode = code;
  if (code == 0) moveCode = cursor->SetToBegin();
  if (schLogging()) lcLog("CursorSetToBegin (multipart)");
  schLogResult(moveCode);
  uint8_t parts[2 * kHeader];
  uint8_t* pos = zbWriteSubMessage(parts, zbsdRequest::CursorRangeSet, rangeCode, nullptr, 0);
  zbWriteSubMessage(pos, zbsdRequest::CursorSetToBegin, moveCode, nullptr, 0);
  schReplyCombined(parts, sizeof(parts));
}

void TzbServerCommandHandler::nmCursorCompareKeys(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCompareKeysSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const int32_t fieldCount = rec.I32(4);
  const int32_t partialLen = rec.I32(8);
  const int32_t keyLen1 = rec.I32(12);
  const bool directKey1 = rec.Bool(16);
  const int32_t keyLen2 = rec.I32(17);
  const bool directKey2 = rec.Bool(21);
  // No result entry at all for this request.
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogInt("FldCount", fieldCount), schLogInt("PartLen", partialLen),
                         schLogInt("KeyLen1", keyLen1), schLogBool("DirectKey1", directKey1),
                         schLogInt("KeyLen2", keyLen2), schLogBool("DirectKey2", directKey2)});
  const size_t left = rec.Length() - kCompareKeysSize;
  if (keyLen1 < 0 || keyLen2 < 0 || int64_t{keyLen1} + keyLen2 > static_cast<int64_t>(left)) {
    KeyBeyondBody(keyLen1, keyLen2, left);
    schReply(aMsg, zbErr::InvalidParameter);
    return;
  }
  const uint8_t* key1 = keyLen1 ? rec.At(kCompareKeysSize) : nullptr;
  const uint8_t* key2 = keyLen2 ? rec.At(kCompareKeysSize + static_cast<size_t>(keyLen1)) : nullptr;
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) {
    if (key1) code = schCheckKeyData(*cursor.Get(), directKey1, keyLen1);
    if (code == 0 && key2) code = schCheckKeyData(*cursor.Get(), directKey2, keyLen2);
    if (code != 0) {
      schReply(aMsg, code);
      return;
    }
  }
  // One signed byte, zero when the lookup or the call failed.
  int8_t result = 0;
  int32_t compResult = 0;
  if (code == 0) code = cursor->CompareKeys(fieldCount, partialLen, directKey1, key1, directKey2, key2, compResult);
  if (code == 0) result = static_cast<int8_t>(compResult < 0 ? -1 : compResult > 0 ? 1 : 0);
  schReply(aMsg, code, &result, sizeof(result));
}

// ---------------------------------------------------------------------------
// Filters and key filters

void TzbServerCommandHandler::schFilterAdd(TzbDataMessage& aMsg, bool aKeyFilter) {
  if (!schCheckFixedSize(aMsg, kCursorIDSize)) return;
  const uint32_t cursorID = TzbFixedRecord(aMsg).U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t filterID = 0;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) {
    // The descriptor behind the id is read only for a cursor that was found.
    TzbDataMessageStream stream(aMsg);
    stream.Seek(static_cast<int32_t>(kCursorIDSize), 0);
    std::unique_ptr<TzbBaseFilterDescriptor> filter;
    code = TzbBaseFilterDescriptor::CreateFromStream(stream, filter);
    // The cursor keeps no hold on the descriptor: it is freed here.
    if (code == 0)
      code = aKeyFilter ? cursor->KeyFilterAddCustom(filter.get(), filterID)
                        : cursor->FilterAddCustom(filter.get(), filterID);
  }
  if (code != 0) filterID = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogHex(aKeyFilter ? "KeyFltrID" : "FilterID", filterID));
  schReply(aMsg, code, &filterID, sizeof(filterID));
}

void TzbServerCommandHandler::schFilterCall(TzbDataMessage& aMsg, const char* aLabel,
                                            uint32_t (*aCall)(TzbAbstractCursor& aCursor, uint32_t aFilterID)) {
  if (!schCheckFixedSize(aMsg, kTwoIDsSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t filterID = rec.U32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogHex(aLabel, filterID)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = aCall(*cursor.Get(), filterID);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorFilterAddCustom(TzbDataMessage& aMsg) { schFilterAdd(aMsg, false); }

void TzbServerCommandHandler::nmCursorKeyFilterAddCustom(TzbDataMessage& aMsg) { schFilterAdd(aMsg, true); }

void TzbServerCommandHandler::nmCursorFilterSetTimeout(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTwoIDsSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t timeout = rec.U32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("Timeout", timeout)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->FilterSetTimeout(timeout);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorFilterActivate(TzbDataMessage& aMsg) {
  schFilterCall(aMsg, "FilterID", [](TzbAbstractCursor& aCursor, uint32_t aID) { return aCursor.FilterActivate(aID); });
}

void TzbServerCommandHandler::nmCursorFilterDeactivate(TzbDataMessage& aMsg) {
  schFilterCall(aMsg, "FilterID",
                [](TzbAbstractCursor& aCursor, uint32_t aID) { return aCursor.FilterDeactivate(aID); });
}

void TzbServerCommandHandler::nmCursorFilterRemove(TzbDataMessage& aMsg) {
  schFilterCall(aMsg, "FilterID", [](TzbAbstractCursor& aCursor, uint32_t aID) { return aCursor.FilterRemove(aID); });
}

void TzbServerCommandHandler::nmCursorKeyFilterActivate(TzbDataMessage& aMsg) {
  schFilterCall(aMsg, "KeyFltrID",
                [](TzbAbstractCursor& aCursor, uint32_t aID) { return aCursor.KeyFilterActivate(aID); });
}

void TzbServerCommandHandler::nmCursorKeyFilterDeactivate(TzbDataMessage& aMsg) {
  schFilterCall(aMsg, "KeyFltrID",
                [](TzbAbstractCursor& aCursor, uint32_t aID) { return aCursor.KeyFilterDeactivate(aID); });
}

void TzbServerCommandHandler::nmCursorKeyFilterRemove(TzbDataMessage& aMsg) {
  schFilterCall(aMsg, "KeyFltrID",
                [](TzbAbstractCursor& aCursor, uint32_t aID) { return aCursor.KeyFilterRemove(aID); });
}
