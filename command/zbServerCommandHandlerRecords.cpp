// Cursor record requests of the server command handler: read, insert,
// modify and delete records, test and release record locks, read and set the
// auto-increment value, move records in batches, copy and delete record sets.
//
// The single-record reads and writes answer with combined replies, built in
// one buffer that the cursor writes into:
//
//   read with a bookmark (801, 802, 803, 884), RecordSize + BookmarkSize + 24:
//     [id, 12 + RecordSize, 0][record] [785, 12 + BookmarkSize, code][bookmark]
//   write (817, 818), RecSize + BMSize + 36, always three parts:
//     [id, 12, 0] [801, 12 + RecSize, code][record read back]
//     [785, 12 + BMSize, code][bookmark]
//
// A part whose call failed keeps its length, zero-filled, with its own code.
// A read or write that fails answers with its own id and no data instead.
//
// Sizes come from the client. A record or bookmark buffer shorter than the
// cursor's own length is never handed to the cursor, which writes its whole
// record or bookmark: such a request answers 9986. A larger one only makes
// the reply larger, the surplus zero.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"

namespace {

constexpr size_t kRecordReadSize = 9;
constexpr size_t kGetForKeySize = 19;
constexpr size_t kRecordDeleteSize = 8;
constexpr size_t kLockSize = 5;
constexpr size_t kCursorIDSize = 4;
constexpr size_t kAutoIncSetSize = 8;
constexpr size_t kGetBatchSize = 9;
constexpr size_t kGetBatch2Size = 13;
constexpr size_t kCopyRecordsSize = 13;
constexpr size_t kCopyRecordsExSize = 14;

constexpr uint32_t kHeader = zbSubMessageHeaderSize;

}  // namespace

// ---------------------------------------------------------------------------
// Reading single records

template <class F>
void TzbServerCommandHandler::schRecordReadReply(const TzbDataMessage& aMsg, TzbAbstractCursor& aCursor,
                                                 uint32_t aRecordSize, uint32_t aBookmarkSize, bool aLogRecord,
                                                 F&& aRead) {
  uint32_t code = schCheckRecordSize(aCursor, aRecordSize);
  if (code == 0) code = schCheckBookmarkSize(aCursor, aBookmarkSize);
  const uint64_t total = uint64_t{aRecordSize} + aBookmarkSize + 2 * kHeader;
  if (code == 0) code = schCheckReplySize(total);
  if (code != 0) {
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  // One buffer for the whole reply: the record lands where part 1's data
  // goes, the bookmark where part 2's does.
  std::vector<uint8_t> buffer(static_cast<size_t>(total), 0);
  uint8_t* record = buffer.data() + kHeader;
  code = aRead(aRecordSize ? record : nullptr);
  schLogResult(code);
  if (code != 0) {
    schReply(aMsg, code);
    return;
  }
  if (aLogRecord && aRecordSize) schLogRecord(&aCursor, record, aRecordSize);
  if (aBookmarkSize == 0) {
    schReply(aMsg, 0, record, aRecordSize);
    return;
  }
  uint8_t* bookmark = record + aRecordSize + kHeader;
  if (schLogging()) schLogValue("CursorGetBookmark (multipart)");
  const uint32_t bookmarkCode = aCursor.GetBookmark(bookmark, aBookmarkSize);
  if (bookmarkCode != 0) std::memset(bookmark, 0, aBookmarkSize);
  schLogResult(bookmarkCode);
  if (bookmarkCode == 0 && aLogRecord) schLogBookmark(&aCursor, bookmark, aBookmarkSize);
  uint8_t* pos = zbWriteSubMessage(buffer.data(), aMsg.dmMsg, 0, record, static_cast<int32_t>(aRecordSize));
  zbWriteSubMessage(pos, zbsdRequest::CursorGetBookmark, bookmarkCode, bookmark, static_cast<int32_t>(aBookmarkSize));
  schReplyCombined(buffer.data(), buffer.size());
}

void TzbServerCommandHandler::schRecordRead(TzbDataMessage& aMsg,
                                            uint32_t (*aRead)(TzbAbstractCursor& aCursor, TzbLockType aLockType,
                                                              uint8_t* aRecord)) {
  if (!schCheckFixedSize(aMsg, kRecordReadSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint8_t lockType = rec.U8(4);
  const uint16_t recordSize = rec.U16(5);
  const uint16_t bookmarkSize = rec.U16(7);
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogLine("LockType", schLockTypeName(lockType)), schLogInt("RecordSize", recordSize),
                         schLogInt("BookmkSize", bookmarkSize)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = schCheckLockType(lockType);
  if (code != 0) {
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  TzbAbstractCursor& c = *cursor.Get();
  schRecordReadReply(aMsg, c, recordSize, bookmarkSize, true,
                     [&](uint8_t* aRecord) { return aRead(c, static_cast<TzbLockType>(lockType), aRecord); });
}

void TzbServerCommandHandler::nmCursorRecordGet(TzbDataMessage& aMsg) {
  schRecordRead(aMsg, [](TzbAbstractCursor& aCursor, TzbLockType aLockType, uint8_t* aRecord) {
    return aCursor.RecordGet(aLockType, aRecord);
  });
}

void TzbServerCommandHandler::nmCursorRecordGetNext(TzbDataMessage& aMsg) {
  schRecordRead(aMsg, [](TzbAbstractCursor& aCursor, TzbLockType aLockType, uint8_t* aRecord) {
    return aCursor.RecordGetNext(aLockType, aRecord);
  });
}

void TzbServerCommandHandler::nmCursorRecordGetPrior(TzbDataMessage& aMsg) {
  schRecordRead(aMsg, [](TzbAbstractCursor& aCursor, TzbLockType aLockType, uint8_t* aRecord) {
    return aCursor.RecordGetPrior(aLockType, aRecord);
  });
}

void TzbServerCommandHandler::nmCursorRecordGetForKey(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kGetForKeySize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const int32_t fieldCount = rec.I32(4);
  const int32_t partialLen = rec.I32(8);
  const bool matchFirst = rec.Bool(12);
  const bool firstCall = rec.Bool(13);
  const uint16_t recordSize = rec.U16(14);
  const uint16_t bookmarkSize = rec.U16(16);
  const bool directKey = rec.Bool(18);
  // The key data runs to the end of the body.
  const uint8_t* keyData = rec.At(kGetForKeySize);
  const size_t keyDataLen = rec.Length() - kGetForKeySize;
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogInt("FldCount", fieldCount), schLogInt("PartLen", partialLen),
                         schLogBool("MatchFirst", matchFirst), schLogBool("FirstCall", firstCall),
                         schLogInt("RecordSize", recordSize), schLogInt("BookmkSize", bookmarkSize),
                         schLogBool("DirectKey", directKey)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // The cursor reads a whole key of its index, or a whole record to build
  // the key from: the body must hold it.
  if (code == 0) code = schCheckKeyData(*cursor.Get(), directKey, static_cast<int64_t>(keyDataLen));
  if (code != 0) {
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  TzbAbstractCursor& c = *cursor.Get();
  schRecordReadReply(aMsg, c, recordSize, bookmarkSize, false, [&](uint8_t* aRecord) {
    return c.RecordGetForKey(fieldCount, partialLen, directKey, keyData, aRecord, matchFirst, firstCall);
  });
}

// ---------------------------------------------------------------------------
// Writing single records

void TzbServerCommandHandler::schRecordWrite(const TzbDataMessage& aMsg, uint32_t aCursorID, bool aInsert,
                                             int64_t aLockType, bool aReleaseLock, int64_t aRecSize,
                                             std::vector<uint8_t>& aRecord, int64_t aBMSize) {
  if (schLogging())
    schLogCursorRequest(aMsg, aCursorID,
                        {aInsert ? schLogLine("LockType", schLockTypeName(aLockType))
                                 : schLogBool("ReleaseLck", aReleaseLock),
                         schLogInt("RecSize", aRecSize), schLogInt("BMSize", aBMSize)});
  // Negative sizes are refused before anything is shaped by them.
  uint32_t code = schCheckBlockSize(aRecSize);
  if (code == 0) code = schCheckBlockSize(aBMSize);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  if (code == 0) code = schLookup(aMsg, aCursorID, cursor);
  // Narrowed, a lock type out of range would insert with another lock.
  if (code == 0 && aInsert) code = schCheckLockType(aLockType);
  // The record to write, with field lines when the cursor was found.
  if (aRecSize > 0) schLogRecord(cursor.Get(), aRecord.data(), aRecord.size());
  uint64_t total = 0;
  if (code == 0) {
    TzbAbstractCursor& c = *cursor.Get();
    // The cursor reads a whole record: an empty or short block is refused.
    code = aRecSize == 0 ? EzbBaseException::zbSetMessage(zbErr::InvalidParameter, "An empty record cannot be written")
                         : schCheckRecordSize(c, aRecSize);
    if (code == 0) code = schCheckBookmarkSize(c, aBMSize);
    total = static_cast<uint64_t>(aRecSize) + static_cast<uint64_t>(aBMSize) + 3 * kHeader;
    if (code == 0) code = schCheckReplySize(total);
  }
  if (code == 0)
    code = aInsert ? cursor->RecordInsert(static_cast<TzbLockType>(aLockType), aRecord.data())
                   : cursor->RecordModify(aRecord.data(), aReleaseLock);
  schLogResult(code);
  if (code != 0) {
    schReply(aMsg, code);
    return;
  }
  TzbAbstractCursor& c = *cursor.Get();
  const auto recSize = static_cast<uint32_t>(aRecSize);
  const auto bmSize = static_cast<uint32_t>(aBMSize);
  std::vector<uint8_t> buffer(static_cast<size_t>(total), 0);
  uint8_t* readBack = buffer.data() + 2 * kHeader;
  uint8_t* bookmark = readBack + recSize + kHeader;
  // The record as now stored, read back for the client's next record read.
  if (schLogging()) schLogValue("CursorRecordGet (multipart)");
  const uint32_t readCode = c.RecordGet(zbltNoLock, readBack);
  if (readCode != 0) std::memset(readBack, 0, recSize);
  schLogResult(readCode);
  if (readCode == 0) schLogRecord(&c, readBack, recSize);
  // Its bookmark, for the client's next bookmark read.
  if (schLogging()) schLogValue("CursorGetBookmark (multipart)");
  const uint32_t bookmarkCode = c.GetBookmark(bmSize ? bookmark : nullptr, bmSize);
  if (bookmarkCode != 0 && bmSize) std::memset(bookmark, 0, bmSize);
  schLogResult(bookmarkCode);
  if (bookmarkCode == 0) schLogBookmark(&c, bookmark, bmSize);
  uint8_t* pos = zbWriteSubMessage(buffer.data(), aMsg.dmMsg, 0, nullptr, 0);
  pos = zbWriteSubMessage(pos, zbsdRequest::CursorRecordGet, readCode, readBack, static_cast<int32_t>(recSize));
  zbWriteSubMessage(pos, zbsdRequest::CursorGetBookmark, bookmarkCode, bookmark, static_cast<int32_t>(bmSize));
  schReplyCombined(buffer.data(), buffer.size());
}

void TzbServerCommandHandler::nmCursorRecordInsert(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int64_t lockType = zbltNoLock;
  int64_t recSize = 0, bmSize = 0;
  std::vector<uint8_t> record;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    lockType = reader.ReadInteger();
    recSize = reader.ReadInteger();
    // A negative size ends the reading: the request answers 9986.
    if (recSize >= 0) {
      record = schReadBlock(reader, reader.Stream(), recSize);
      bmSize = reader.ReadInteger();
    }
  }
  schRecordWrite(aMsg, cursorID, true, lockType, false, recSize, record, bmSize);
}

void TzbServerCommandHandler::nmCursorRecordModify(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  bool releaseLock = false;
  int64_t recSize = 0, bmSize = 0;
  std::vector<uint8_t> record;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    releaseLock = reader.ReadBoolean();
    recSize = reader.ReadInteger();
    // A negative size ends the reading: the request answers 9986.
    if (recSize >= 0) {
      record = schReadBlock(reader, reader.Stream(), recSize);
      bmSize = reader.ReadInteger();
    }
  }
  schRecordWrite(aMsg, cursorID, false, zbltNoLock, releaseLock, recSize, record, bmSize);
}

void TzbServerCommandHandler::nmCursorRecordDelete(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kRecordDeleteSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const int32_t recordSize = rec.I32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("RecordSize", recordSize)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // No cursor, or a size that cannot be a reply: no data.
  if (code == 0) code = schCheckBlockSize(recordSize);
  if (code == 0) code = schCheckReplySize(static_cast<uint64_t>(recordSize));
  if (code != 0) {
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  // RecordSize bytes whatever the result, zero when the call failed.
  std::vector<uint8_t> record(static_cast<size_t>(recordSize), 0);
  code = schCheckRecordSize(*cursor.Get(), recordSize);
  if (code == 0) code = cursor->RecordDelete(recordSize ? record.data() : nullptr);
  if (code != 0) std::fill(record.begin(), record.end(), 0);
  schLogResult(code);
  if (code == 0 && recordSize) schLogRecord(cursor.Get(), record.data(), record.size());
  schReply(aMsg, code, record.data(), record.size());
}

// ---------------------------------------------------------------------------
// Record locks and the auto-increment value

void TzbServerCommandHandler::nmCursorRecordIsLocked(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kLockSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint8_t lockType = rec.U8(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("LockType", schLockTypeName(lockType))});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  TzbLockPresent present = lpNotAtAll;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // A lock type the cursor does not know is refused without data.
  const uint32_t refused = code == 0 ? schCheckLockType(lockType) : 0;
  if (refused != 0) code = refused;
  if (code == 0) code = cursor->RecordIsLocked(static_cast<TzbLockType>(lockType), present);
  if (code != 0) present = lpNotAtAll;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogLine("LockPrsnt", schLockPresentName(present)));
  const uint8_t reply = present;
  schReply(aMsg, code, refused != 0 ? nullptr : &reply, refused != 0 ? 0 : sizeof(reply));
}

void TzbServerCommandHandler::nmCursorRecordLockRelease(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kLockSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const bool allLocks = rec.Bool(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogBool("AllLocks", allLocks)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->RecordLockRelease(allLocks);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorAutoIncGet(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCursorIDSize)) return;
  const uint32_t cursorID = TzbFixedRecord(aMsg).U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t value = 0;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->AutoIncGet(value);
  if (code != 0) value = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("AutoInc", value));
  schReply(aMsg, code, &value, sizeof(value));
}

void TzbServerCommandHandler::nmCursorAutoIncSet(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kAutoIncSetSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t value = rec.U32(4);
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogInt("AutoInc", value)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->AutoIncSet(value);
  schLogResult(code);
  schReply(aMsg, code);
}

// ---------------------------------------------------------------------------
// Batches and record sets

void TzbServerCommandHandler::schRecordGetBatch(TzbDataMessage& aMsg, size_t aSize, bool aWithMaxRecords) {
  if (!schCheckFixedSize(aMsg, aSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const int32_t cutoffSize = rec.I32(4);
  const int32_t maxRecords = aWithMaxRecords ? rec.I32(8) : -1;
  const auto options = TzbRecordGetBatchExOptions::FromBits(rec.U8(aWithMaxRecords ? 12 : 8));
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  TzbMemoryStream batch;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  // The direction comes from the options.
  if (code == 0)
    code = cursor->RecordGetBatch(cutoffSize, options, &batch, maxRecords, !options.Contains(gboBackwards));
  schLogResult(code);
  // What the cursor wrote goes out, also when it then failed.
  schReply(aMsg, code, batch);
}

void TzbServerCommandHandler::nmCursorRecordGetBatch(TzbDataMessage& aMsg) {
  schRecordGetBatch(aMsg, kGetBatchSize, false);
}

void TzbServerCommandHandler::nmCursorRecordGetBatch2(TzbDataMessage& aMsg) {
  schRecordGetBatch(aMsg, kGetBatch2Size, true);
}

void TzbServerCommandHandler::nmCursorRecordInsertBatch(TzbDataMessage& aMsg) {
  // The batch's first four bytes are the cursor id; the cursor gets the
  // whole body at position 0 and reads its own layout behind them.
  if (!schCheckFixedSize(aMsg, kCursorIDSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) {
    TzbMemoryStream batch;
    batch.WriteBuffer(rec.At(0), static_cast<int32_t>(rec.Length()));
    batch.SetPosition(0);
    code = cursor->RecordInsertBatch(&batch);
  }
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::schCopyRecords(TzbDataMessage& aMsg, bool aEx) {
  if (!schCheckFixedSize(aMsg, aEx ? kCopyRecordsExSize : kCopyRecordsSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const uint32_t destID = rec.U32(4);
  const uint8_t blobCopyMode = rec.U8(8);
  const int32_t maxTransSize = rec.I32(9);
  const bool checkValFields = aEx && rec.Bool(13);
  if (schLogging()) {
    std::vector<std::string> lines{schLogHex("DestCurID", destID), schLogInt("MaxTransSz", maxTransSize)};
    if (aEx) lines.push_back(schLogBool("ChkValFld", checkValFields));
    // Both forms log under the older one's name.
    schLogCursorRequest(aMsg, cursorID, lines, aEx ? "CursorCopyRecords" : nullptr);
  }
  TzbServerObjectRef<TzbAbstractCursor> cursor, dest;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = schLookup(aMsg, destID, dest);
  // Narrowed, a mode out of range would copy the BLOBs another way.
  if (code == 0) code = schCheckRange("BLOB copy mode", blobCopyMode, zbbcmCreateLink + 1);
  const auto mode = static_cast<TzbBlobCopyMode>(blobCopyMode);
  if (code == 0)
    code = aEx ? cursor->CopyRecordsEx(dest.Get(), mode, maxTransSize, checkValFields)
               : cursor->CopyRecords(dest.Get(), mode, maxTransSize);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorCopyRecords(TzbDataMessage& aMsg) { schCopyRecords(aMsg, false); }

void TzbServerCommandHandler::nmCursorCopyRecordsEx(TzbDataMessage& aMsg) { schCopyRecords(aMsg, true); }

void TzbServerCommandHandler::nmCursorDeleteRecords(TzbDataMessage& aMsg) {
  schCursorCall(aMsg, kCursorIDSize,
                [](TzbAbstractCursor& aCursor, const TzbFixedRecord&) { return aCursor.DeleteRecords(); });
}
