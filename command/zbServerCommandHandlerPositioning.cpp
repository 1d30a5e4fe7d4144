// Cursor positioning requests of the server command handler: move a cursor
// (beginning, end, another cursor, a bookmark, a record number, a filter),
// read and compare bookmarks, duplicate a cursor, set its time-out, close it.
// Every request names a cursor of the caller's session first.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdFilterEngineBase.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "platform/zbFormat.h"

namespace {

constexpr size_t kServerCommandHandlerPositioningCursorIDSize = 4;
constexpr size_t kServerCommandHandlerPositioningTwoIDsSize = 8;
constexpr size_t kGetBookmarkSize = 8;
constexpr size_t kRecNoGetSize = 5;
constexpr size_t kRecNoSetSize = 9;
constexpr size_t kDuplicateSize = 5;
constexpr size_t kSetTimeoutSize = 8;

}  // namespace

// ---------------------------------------------------------------------------
// Shared steps of the cursor requests

void TzbServerCommandHandler::schLogCursorRequest(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                                  std::vector<std::string> aLines, const char* aTitle) {
  if (!schLogging()) return;
  aLines.insert(aLines.begin(), schLogHex("CursorID", aCursorID));
  schLogRequest(aMsg, aLines, true, aTitle);
}

void TzbServerCommandHandler::schCursorCall(TzbDataMessage& aMsg, size_t aSize,
                                            uint32_t (*aCall)(TzbAbstractCursor& aCursor,
                                                              const TzbFixedRecord& aRecord)) {
  if (!schCheckFixedSize(aMsg, aSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = aCall(*cursor.Get(), rec);
  schLogResult(code);
  schReply(aMsg, code);
}

uint32_t TzbServerCommandHandler::schCheckBlockSize(int64_t aSize) {
  if (aSize >= 0) return 0;
  return EzbBaseException::zbSetMessage(zbErr::InvalidParameter,
                                        Format("A block of %d bytes is not a size", {aSize}));
}

// ---------------------------------------------------------------------------
// Moving the cursor

void TzbServerCommandHandler::nmCursorSetToBegin(TzbDataMessage& aMsg) {
  schCursorCall(aMsg, kServerCommandHandlerPositioningCursorIDSize,
                [](TzbAbstractCursor& aCursor, const TzbFixedRecord&) { return aCursor.SetToBegin(); });
}

void TzbServerCommandHandler::nmCursorSetToEnd(TzbDataMessage& aMsg) {
  schCursorCall(aMsg, kServerCommandHandlerPositioningCursorIDSize,
                [](TzbAbstractCursor& aCursor, const TzbFixedRecord&) { return aCursor.SetToEnd(); });
}

void TzbServerCommandHandler::nmCursorSetToCursor(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kServerCommandHandlerPositioningTwoIDsSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t sourceID = rec.U32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogHex("SourceID", sourceID)});
  TzbServerObjectRef<TzbAbstractCursor> cursor, source;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = schLookup(aMsg, sourceID, source);
  if (code == 0) code = cursor->SetToCursor(source.Get());
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorSetToFilter(TzbDataMessage& aMsg) {
  // The cursor id as raw bytes, then a filter descriptor and an optional
  // direction byte.
  if (!schCheckFixedSize(aMsg, kServerCommandHandlerPositioningCursorIDSize)) return;
  const uint32_t cursorID = TzbFixedRecord(aMsg).U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) {
    TzbDataMessageStream stream(aMsg);
    stream.Seek(static_cast<int32_t>(kServerCommandHandlerPositioningCursorIDSize), 0);
    std::unique_ptr<TzbBaseFilterDescriptor> filter;
    code = TzbBaseFilterDescriptor::CreateFromStream(stream, filter);
    if (code == 0) {
      // Without a direction byte the cursor moves forward.
      uint8_t forward = 0xFF;
      if (stream.Position() < stream.Size()) stream.ReadBuffer(&forward, 1);
      code = cursor->SetToFilter(filter.get(), nullptr, forward != 0);
    }
  }
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorRecNoGet(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kRecNoGetSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t recNo = 0;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->RecNoGet(recNo, rec.Bool(4));
  if (code != 0) recNo = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("RecNo", recNo));
  schReply(aMsg, code, &recNo, sizeof(recNo));
}

void TzbServerCommandHandler::nmCursorRecNoSet(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kRecNoSetSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t recNo = rec.U32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("RecNo", recNo)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->RecNoSet(recNo, rec.Bool(8));
  schLogResult(code);
  schReply(aMsg, code);
}

// ---------------------------------------------------------------------------
// Bookmarks

void TzbServerCommandHandler::nmCursorGetBookmark(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kGetBookmarkSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t bmSize = rec.U32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("BMSize", bmSize)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code != 0) {
    // No cursor: no data.
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  // The reply's size comes from the request: never beyond a message.
  code = schCheckReplySize(bmSize);
  if (code != 0) {
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  std::vector<uint8_t> bookmark(bmSize, 0);
  code = schCheckBookmarkSize(*cursor.Get(), bmSize);
  if (code == 0) code = cursor->GetBookmark(bmSize ? bookmark.data() : nullptr, bmSize);
  // BMSize bytes whatever the result, zero when it failed.
  if (code != 0) std::fill(bookmark.begin(), bookmark.end(), 0);
  schLogResult(code);
  if (code == 0) schLogBookmark(cursor.Get(), bookmark.data(), bookmark.size());
  schReply(aMsg, code, bookmark.data(), bookmark.size());
}

void TzbServerCommandHandler::nmCursorCompareBookmarks(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int64_t bmSize = 0;
  std::vector<uint8_t> bookmark1, bookmark2;
  // The one-byte result, zero unless the comparison succeeds.
  int8_t result = 0;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    bmSize = reader.ReadInteger();
    if (const uint32_t code = schCheckBlockSize(bmSize)) {
      if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("BMSize", bmSize)});
      schLogResult(code);
      schReply(aMsg, code, &result, sizeof(result));
      return;
    }
    bookmark1 = schReadBlock(reader, reader.Stream(), bmSize);
    bookmark2 = schReadBlock(reader, reader.Stream(), bmSize);
  }
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("BMSize", bmSize)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // The bookmarks are decoded only through a cursor that was found.
  schLogBookmark(cursor.Get(), bookmark1.data(), bookmark1.size());
  schLogBookmark(cursor.Get(), bookmark2.data(), bookmark2.size());
  int32_t compResult = 0;
  if (code == 0)
    code = cursor->CompareBookmarks(bookmark1.data(), bookmark2.data(), static_cast<uint32_t>(bmSize), compResult);
  if (code == 0) result = static_cast<int8_t>(compResult < 0 ? -1 : compResult > 0 ? 1 : 0);
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("CompRslt", result));
  schReply(aMsg, code, &result, sizeof(result));
}

void TzbServerCommandHandler::nmCursorSetToBookmark(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int64_t bmSize = 0;
  std::vector<uint8_t> bookmark;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    bmSize = reader.ReadInteger();
    if (const uint32_t code = schCheckBlockSize(bmSize)) {
      if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("BMSize", bmSize)});
      schLogResult(code);
      schReply(aMsg, code);
      return;
    }
    bookmark = schReadBlock(reader, reader.Stream(), bmSize);
  }
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("BMSize", bmSize)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  schLogBookmark(cursor.Get(), bookmark.data(), bookmark.size());
  if (code == 0) code = cursor->SetToBookmark(bookmark.data(), static_cast<uint32_t>(bmSize));
  schLogResult(code);
  schReply(aMsg, code);
}

// ---------------------------------------------------------------------------
// The cursor itself

void TzbServerCommandHandler::nmCursorDuplicate(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kDuplicateSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint8_t openMode = rec.U8(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("OpenMode", schOpenModeName(openMode))});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  TzbAbstractCursor* newCursor = nullptr;
  // Eight bytes once the open mode is one: the new cursor's id and its index id.
  struct {
    uint32_t NewCursorID = 0;
    int32_t IndexID = 0;
  } reply;
  static_assert(sizeof(reply) == 8);
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // An open mode the cursor does not know is refused without data.
  const uint32_t refused = code == 0 ? schCheckOpenMode(openMode) : 0;
  if (refused != 0) code = refused;
  if (code == 0) code = cursor->Duplicate(static_cast<TzbOpenMode>(openMode), newCursor);
  if (code == 0 && !newCursor) code = zbErr::InvalidHandle;
  if (code == 0) code = newCursor->GetIndexID(reply.IndexID);
  if (code == 0) {
    reply.NewCursorID = newCursor->RemoteID();
  } else {
    reply.IndexID = 0;
    // The client never learns the new cursor's id: it would stay open,
    // unreachable, until its database closes.
    if (newCursor) {
      try {
        TzbKeepLastConvertedException keep;
        TzbAbstractServerObject::FreeObject(newCursor);
      } catch (...) {
        TzbKeepLastConvertedException keep;
        zbConvertException(std::current_exception(), schLogging() ? EventLog() : nullptr);
      }
    }
  }
  schLogResult(code);
  if (code == 0 && schLogging()) {
    schLogValue(schLogHex("NewCurID", reply.NewCursorID));
    schLogValue(schLogInt("IndexID", reply.IndexID));
  }
  schReply(aMsg, code, refused != 0 ? nullptr : &reply, refused != 0 ? 0 : sizeof(reply));
}

void TzbServerCommandHandler::nmCursorSetTimeout(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kSetTimeoutSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t timeout = rec.U32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("Timeout", timeout)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  // The setter answers nothing: the code is the lookup's.
  const uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) cursor->SetTimeout(timeout);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorClose(TzbDataMessage& aMsg) {
  // The cursor is freed; its id names nothing afterwards.
  schCursorCall(aMsg, kServerCommandHandlerPositioningCursorIDSize,
                [](TzbAbstractCursor& aCursor, const TzbFixedRecord&) { return aCursor.Close(); });
}
