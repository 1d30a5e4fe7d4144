// The remote cursor's records: reads with their read-ahead, writes, batches,
// filters and key filters, and what the cursor does on the client while a
// filter the server cannot evaluate is active.

#include <cstring>
#include <functional>

#include "client/zbreRemoteServerEngine.h"
#include "dictionary/zbsdBookmarkHandling.h"
#include "dictionary/zbsdRequestNumbers.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"

namespace {

namespace rq = zbsdRequest;

// Extra room behind a record buffer, as the cursors allocate them.
constexpr uint32_t kBufferSlack = 8;

// Owns the reply memory that Send hands back through Data. The destructor frees it on every return
// path and when an exception passes through, so records must be copied out before the block goes
// out of scope.
struct TRecordsBlock {
  void* Data = nullptr;
  ~TRecordsBlock() { zbFreeMem(Data); }
};

uint32_t RemoteCursorRecordsSetCode(uint32_t aCode) { return EzbBaseException::zbSetMessage(aCode, zbErrorCodeToText(aCode)); }

// Appends the four bytes in the order this machine stores them. On a little-endian host 0x01020304
// goes out as 04 03 02 01, the same low-byte-first order that PutU16 spells out.
void PutU32(std::vector<uint8_t>& aBody, uint32_t aValue) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&aValue);
  aBody.insert(aBody.end(), bytes, bytes + 4);
}
void PutI32(std::vector<uint8_t>& aBody, int32_t aValue) { PutU32(aBody, static_cast<uint32_t>(aValue)); }
// Low byte first, whatever the host: 0x0123 is appended as 23 01. The field has two bytes, so a
// size written here has to be at most 65535.
void PutU16(std::vector<uint8_t>& aBody, uint16_t aValue) {
  aBody.push_back(static_cast<uint8_t>(aValue));
  aBody.push_back(static_cast<uint8_t>(aValue >> 8));
}

}  // namespace

// ---------------------------------------------------------------------------
// Filter state

bool TzbRemoteCursor::LocalFilterActive() const {
  // False without a filter, with an inactive one, and with one that is not evaluated here. The
  // reads depend on this answer: when it is true they fetch the whole record even if the caller
  // gave no buffer, because the filter needs the fields.
  return rcFilter && rcFilter->GetActive() && rcFilter->IsEvalLocal();
}

// Without an active filter every record passes, so callers need no test of their own. aRecord must
// hold rcRecordLength bytes, since that many are copied whatever the filter looks at.
bool TzbRemoteCursor::FilterMatches(const uint8_t* aRecord) {
  if (!rcFilter || !rcFilter->GetActive()) return true;
  // The engines read fields through the cursor from a whole record buffer.
  std::vector<uint8_t> buffer(rcRecordLength + kBufferSlack, 0);
  std::memcpy(buffer.data(), aRecord, rcRecordLength);
  return rcFilter->MatchesBuffer(buffer.data());
}

uint32_t TzbRemoteCursor::RefuseLocal(const char* aOperation) {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, std::string(aOperation) + " is not supported by " +
                                                                 ClassName() + " when a local filter is active");
}

// Sets the deadline for one scan, where 0 means no deadline. With a tick of 10000 and a timeout of
// 500 the limit is 10500, and FilterExpired first answers true at 10501. While the lock count is
// above zero nothing is set, so the 0 left by FilterSuspend stays.
void TzbRemoteCursor::FilterStart() {
  if (rcFilterTimeoutLock != 0) return;
  rcFilterUntil = rcFilterTimeout == 0 ? 0 : zbreFilterTick() + rcFilterTimeout;
}

bool TzbRemoteCursor::FilterExpired() const { return rcFilterUntil != 0 && zbreFilterTick() > rcFilterUntil; }

// Calls may nest: only the first one clears the deadline, the others just raise the count. Until
// the count is back at zero FilterStart does nothing, so FilterExpired stays false.
void TzbRemoteCursor::FilterSuspend() {
  if (rcFilterTimeoutLock++ == 0) rcFilterUntil = 0;
}

// Must be called once for each FilterSuspend. It does not bring the old deadline back; the next
// FilterStart sets a new one.
void TzbRemoteCursor::FilterResume() { --rcFilterTimeoutLock; }

// ---------------------------------------------------------------------------
// Reading records

uint32_t TzbRemoteCursor::ReadRecord(TzbMsgID aMsgID, const void* aBody, uint32_t aLength, uint32_t aRecordSize,
                                     std::vector<uint8_t>& aRecord, bool& aGotRecord) {
  // Cleared first so that a result of 0 has two clear meanings: with the flag set aRecord holds a
  // record, without it the server answered with success but sent none.
  aGotRecord = false;
  TRecordsBlock block;
  uint32_t length = 0;
  const uint32_t result = Send(aMsgID, aBody, aLength, &block.Data, &length);
  if (result != 0) return result;
  // The record asked for, or none; a record read back after a write answers
  // a read that asked for none as well.
  const bool fits = length == aRecordSize || (aRecordSize == 0 && length == rcRecordLength);
  // With a record length of 100, a request for 100 accepts a reply of exactly 100, and a request
  // for 0 accepts 0 or 100. As callers ask for 0 or rcRecordLength, a record that is reported as
  // got is a full one, which FilterMatches and the copies to aData rely on.
  if (!fits || (length > 0 && !block.Data)) zbreReplySizeViolation(aMsgID, aRecordSize, length);
  if (length == 0) return 0;
  aRecord.assign(static_cast<const uint8_t*>(block.Data), static_cast<const uint8_t*>(block.Data) + length);
  aGotRecord = true;
  return 0;
}

uint32_t TzbRemoteCursor::RecordGet(TzbLockType aLockType, uint8_t* aData) {
  // The condition groups as (LocalFilterActive() || aData) ? rcRecordLength : 0. A size of 0 lets
  // the server answer without sending a record.
  const uint32_t recordSize = LocalFilterActive() || aData ? rcRecordLength : 0;
  std::vector<uint8_t> body;
  PutU32(body, rcCursorID);
  body.push_back(aLockType);
  PutU16(body, static_cast<uint16_t>(recordSize));
  PutU16(body, static_cast<uint16_t>(CurrentBookmarkSize()));
  std::vector<uint8_t> record;
  bool got = false;
  uint32_t result =
      ReadRecord(rq::CursorRecordGet, body.data(), static_cast<uint32_t>(body.size()), recordSize, record, got);
  if (result == 0 && got) {
    // The server does not know the local filter, so a rejected record is reported as if there were
    // no current one. The lock this read may have taken is released, since the caller sees a
    // failure and would not release it. aData is filled all the same.
    if (!FilterMatches(record.data())) {
      result = RemoteCursorRecordsSetCode(zbErr::NoCurrentRecord);
      if (aLockType != zbltNoLock) RecordLockRelease(false);
    }
    if (aData) std::memcpy(aData, record.data(), rcRecordLength);
  }
  if (result == 0)
    NotifyExtenders(eaRecordGet, false, {TzbActionArg::Int(aLockType), TzbActionArg::Ptr(aData), TzbActionArg::Int(0)});
  return result;
}

// Shared by RecordGetNext and RecordGetPrior, which differ only in the message ID. It repeats the
// step until a record passes the filter, the server reports an error such as the end of the table,
// or the time runs out.
uint32_t TzbRemoteCursor::ReadStep(TzbMsgID aMsgID, TzbLockType aLockType, uint8_t* aData) {
  // Started once, ahead of the loop, so the timeout covers the whole search and not each record.
  if (rcFilter) FilterStart();
  const uint32_t recordSize = LocalFilterActive() || aData ? rcRecordLength : 0;
  std::vector<uint8_t> body;
  PutU32(body, rcCursorID);
  body.push_back(aLockType);
  PutU16(body, static_cast<uint16_t>(recordSize));
  PutU16(body, static_cast<uint16_t>(CurrentBookmarkSize()));
  std::vector<uint8_t> record;
  uint32_t result = 0;
  for (;;) {
    bool got = false;
    // The same body serves for each pass: it names only the cursor, and the server's position
    // moves on with each step.
    result = ReadRecord(aMsgID, body.data(), static_cast<uint32_t>(body.size()), recordSize, record, got);
    if (result != 0) {
      // The server's own filter ran out of time: a count goes on.
      if (result == zbErr::FilterTimedOut && rcFilterTimeoutLock > 0 && !FilterExpired()) continue;
      return result;
    }
    // Happens only when no record was asked for, as ReadRecord treats an empty reply to any other
    // request as a violation. The step itself succeeded.
    if (!got) break;
    if (!FilterMatches(record.data())) {
      // Unlock before stepping on, or a search with a lock type would leave a lock behind on each
      // record it skipped.
      if (aLockType != zbltNoLock) RecordLockRelease(false);
      // The time is looked at only after a rejected record, so a match is still returned when it
      // arrives late, and each call examines at least one record before giving up.
      if (FilterExpired()) {
        // The cursor stands on the last record examined.
        if (aData) std::memcpy(aData, record.data(), rcRecordLength);
        return RemoteCursorRecordsSetCode(zbErr::FilterTimedOut);
      }
      continue;
    }
    if (aData) std::memcpy(aData, record.data(), rcRecordLength);
    break;
  }
  NotifyExtenders(eaRecordGet, false, {TzbActionArg::Int(aLockType), TzbActionArg::Ptr(aData), TzbActionArg::Int(0)});
  return result;
}

uint32_t TzbRemoteCursor::RecordGetNext(TzbLockType aLockType, uint8_t* aData) {
  return ReadStep(rq::CursorRecordGetNext, aLockType, aData);
}

uint32_t TzbRemoteCursor::RecordGetPrior(TzbLockType aLockType, uint8_t* aData) {
  return ReadStep(rq::CursorRecordGetPrior, aLockType, aData);
}

uint32_t TzbRemoteCursor::RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                          const void* aKeyData, uint8_t* aData, bool aMatchFirst, bool aFirstCall) {
  const uint32_t keyLength = KeyLength(aDirectKey, aKeyData);
  const uint32_t recordSize = LocalFilterActive() || aData ? rcRecordLength : 0;
  std::vector<uint8_t> body;
  PutU32(body, rcCursorID);
  PutI32(body, aFieldCount);
  PutI32(body, aPartialLen);
  body.push_back(aMatchFirst);
  // The offset of the first-call flag, kept because the loop rewrites it in place. The cursor ID,
  // field count and partial length take 4 bytes each and the match flag 1, so the offset is 13. A
  // field added in front moves it without further changes.
  const size_t firstCallAt = body.size();
  body.push_back(aFirstCall);
  PutU16(body, static_cast<uint16_t>(recordSize));
  PutU16(body, static_cast<uint16_t>(recordSize ? CurrentBookmarkSize() : 0));
  body.push_back(aDirectKey ? 0xFF : 0);
  if (keyLength > 0) {
    const auto* key = static_cast<const uint8_t*>(aKeyData);
    body.insert(body.end(), key, key + keyLength);
  }
  if (rcFilter) FilterStart();
  std::vector<uint8_t> record;
  for (;;) {
    bool got = false;
    const uint32_t result =
        ReadRecord(rq::CursorRecordGetForKey, body.data(), static_cast<uint32_t>(body.size()), recordSize, record, got);
    if (result != 0) {
      if (result == zbErr::FilterTimedOut && rcFilterTimeoutLock > 0 && !FilterExpired()) {
        // Clearing the flag makes the repeated request a continuation; left set, it would ask for
        // the first match again.
        body[firstCallAt] = 0;
        continue;
      }
      return result;
    }
    // Unlike ReadStep, this notifies for each successful reply, before the filter is applied, so
    // extenders also see records that are then rejected. The pointer refers to the local vector
    // and is good only during the call.
    NotifyExtenders(eaRecordGet, false,
                    {TzbActionArg::Int(0), TzbActionArg::Ptr(got ? record.data() : nullptr), TzbActionArg::Int(0)});
    if (!got) return 0;
    if (FilterMatches(record.data())) {
      if (aData) std::memcpy(aData, record.data(), rcRecordLength);
      return 0;
    }
    if (FilterExpired()) {
      if (aData) std::memcpy(aData, record.data(), rcRecordLength);
      return RemoteCursorRecordsSetCode(zbErr::FilterTimedOut);
    }
    // The server goes on from where it stopped.
    body[firstCallAt] = 0;
  }
}

// ---------------------------------------------------------------------------
// Writing records

uint32_t TzbRemoteCursor::WriteRecord(TzbMsgID aMsgID, TzbLockType aLockType, bool aReleaseLock,
                                      const uint8_t* aData) {
  TzbMemoryStream stream;
  {
    // The inner scope ends the writer before the stream's memory and size are read. Both request
    // types share one layout and differ in the second value: an insert sends the lock type, a
    // modify the release flag.
    TzbWriter writer(stream);
    writer.WriteInteger(static_cast<int32_t>(rcCursorID));
    if (aMsgID == rq::CursorRecordInsert)
      writer.WriteInteger(static_cast<int32_t>(aLockType));
    else
      writer.WriteBoolean(aReleaseLock);
    writer.WriteInteger(static_cast<int64_t>(rcRecordLength));
    writer.WriteListBegin();
    writer.Write(aData, static_cast<int32_t>(rcRecordLength));
    writer.WriteListEnd();
    writer.WriteInteger(static_cast<int64_t>(CurrentBookmarkSize()));
    writer.FlushBuffer();
  }
  // The record read back and its bookmark wait in the queue.
  return SendFixed(aMsgID, stream.Memory(), static_cast<uint32_t>(stream.Size()), nullptr, 0);
}

// Fetches the stored record for notifications without going through RecordGet, so no lock is asked
// for, the local filter is not applied and no extender hears of the read. The buffer gets the
// slack that whole record buffers have here.
uint32_t TzbRemoteCursor::ReadCurrentRecord(std::vector<uint8_t>& aRecord) {
  std::vector<uint8_t> body;
  PutU32(body, rcCursorID);
  body.push_back(zbltNoLock);
  PutU16(body, static_cast<uint16_t>(rcRecordLength));
  PutU16(body, 0);
  std::vector<uint8_t> record;
  bool got = false;
  const uint32_t result =
      ReadRecord(rq::CursorRecordGet, body.data(), static_cast<uint32_t>(body.size()), rcRecordLength, record, got);
  if (result != 0) return result;
  if (!got) return RemoteCursorRecordsSetCode(zbErr::NoCurrentRecord);
  aRecord.assign(rcRecordLength + kBufferSlack, 0);
  std::memcpy(aRecord.data(), record.data(), rcRecordLength);
  return 0;
}

// Runs aChange and, if it succeeds, aAfter. With an extender watching, a nonzero result or an
// exception from either one rolls the transaction back, so a refused change does not stay. Callers
// send the before-notification themselves, ahead of this call, so a veto there starts no
// transaction.
uint32_t TzbRemoteCursor::WatchedChange(TzbEngineAction aAction, const std::function<uint32_t()>& aChange,
                                        const std::function<uint32_t()>& aAfter) {
  // Inside the server a change its after-notification refuses is taken
  // back with the change's own level; here a transaction level on the
  // cursor's database stands for it, while an extender watches.
  TzbAbstractDatabase* database = Database();
  // Without a database or a watching extender the change goes out alone, which saves the
  // transaction calls. aAfter still runs, but its result cannot undo the change on this path.
  if (!database || !esoHasExtendersFor(aAction)) {
    const uint32_t result = aChange();
    return result != 0 ? result : aAfter();
  }
  uint32_t result = database->TransactionStart(false, false);
  if (result != 0) return result;
  try {
    result = aChange();
    if (result == 0) result = aAfter();
  } catch (...) {
    database->TransactionRollback();
    throw;
  }
  if (result != 0) {
    database->TransactionRollback();
    return result;
  }
  return database->TransactionCommit();
}

uint32_t TzbRemoteCursor::RecordInsert(TzbLockType aLockType, uint8_t* aData) {
  if (!aData) return RemoteCursorRecordsSetCode(zbErr::InvalidParameter);
  // A record outside the filter cannot stay locked for the caller.
  if (aLockType != zbltNoLock && !FilterMatches(aData)) return RemoteCursorRecordsSetCode(zbErr::RecordLockFailed);
  // The before-notification may veto: a nonzero result ends the insert before anything is sent to
  // the server.
  uint32_t result = NotifyExtenders(eaRecordInsert, true,
                                    {TzbActionArg::Int(aLockType), TzbActionArg::Ptr(aData), TzbActionArg::Int(0)});
  if (result != 0) return result;
  return WatchedChange(
      eaRecordInsert, [&] { return WriteRecord(rq::CursorRecordInsert, aLockType, false, aData); },
      [&] {
        return NotifyExtenders(eaRecordInsert, false,
                               {TzbActionArg::Int(aLockType), TzbActionArg::Ptr(aData), TzbActionArg::Int(0)});
      });
}

uint32_t TzbRemoteCursor::RecordModify(uint8_t* aData, bool aReleaseLock) {
  if (!aData) return RemoteCursorRecordsSetCode(zbErr::InvalidParameter);
  if (!aReleaseLock && !FilterMatches(aData)) return RemoteCursorRecordsSetCode(zbErr::RecordLockFailed);
  // The stored record, as the server's notifications get it.
  std::vector<uint8_t> old;
  // The old record costs an extra request, so it is read only when an extender will see it.
  // Otherwise the notification arguments carry a null pointer in its place.
  if (esoHasExtendersFor(eaRecordModify)) {
    const uint32_t read = ReadCurrentRecord(old);
    if (read != 0) return read;
  }
  // The arguments point into aData and old and are used by both notifications. old must not be
  // resized or reassigned from here on, or the second one would get a stale pointer.
  const TzbActionArgs args = {TzbActionArg::Ptr(aData), TzbActionArg::Ptr(old.empty() ? nullptr : old.data()),
                              TzbActionArg::Bool(aReleaseLock), TzbActionArg::Int(0)};
  uint32_t result = NotifyExtenders(eaRecordModify, true, args);
  if (result != 0) return result;
  return WatchedChange(
      eaRecordModify, [&] { return WriteRecord(rq::CursorRecordModify, zbltNoLock, aReleaseLock, aData); },
      [&] { return NotifyExtenders(eaRecordModify, false, args); });
}

uint32_t TzbRemoteCursor::RecordDelete(uint8_t* aData) {
  std::vector<uint8_t> scratch;
  uint8_t* buffer = aData;
  bool holds = false;  // buffer holds the current record
  // The size asked of the server with the delete. It stays nonzero only when the caller wants the
  // record and neither branch below has read it already; buffer is then aData itself.
  uint32_t recordSize = aData ? rcRecordLength : 0;
  if (LocalFilterActive()) {
    // The current record must still pass the filter.
    if (!buffer) {
      scratch.assign(rcRecordLength + kBufferSlack, 0);
      buffer = scratch.data();
    }
    // Reading with a write lock tests the filter and holds the record until the delete. A record
    // outside the filter comes back as NoCurrentRecord, and nothing is deleted.
    const uint32_t check = RecordGet(zbltWriteLock, buffer);
    if (check != 0) return check;
    holds = true;
    recordSize = 0;
  } else if (esoHasExtendersFor(eaRecordDelete)) {
    // The notifications get the record, as the server's do.
    const uint32_t read = ReadCurrentRecord(scratch);
    if (read != 0) return read;
    if (buffer)
      std::memcpy(buffer, scratch.data(), rcRecordLength);
    else
      buffer = scratch.data();
    holds = true;
    recordSize = 0;
  }
  // Extenders get a null pointer when the record was not read beforehand. The after-notification
  // can still carry it, as holds is set once the delete's reply brings the record.
  uint32_t result =
      NotifyExtenders(eaRecordDelete, true, {TzbActionArg::Ptr(holds ? buffer : nullptr), TzbActionArg::Int(0)});
  if (result != 0) return result;
  return WatchedChange(
      eaRecordDelete,
      [&]() -> uint32_t {
        uint8_t body[8];
        zbPutUInt32(body, rcCursorID);
        zbPutUInt32(body + 4, recordSize);
        TRecordsBlock block;
        uint32_t length = 0;
        const uint32_t sent = Send(rq::CursorRecordDelete, body, sizeof body, &block.Data, &length);
        if (sent != 0) return sent;
        if (length != recordSize || (length > 0 && !block.Data))
          zbreReplySizeViolation(rq::CursorRecordDelete, recordSize, length);
        if (length > 0) {
          std::memcpy(buffer, block.Data, length);
          holds = true;
        }
        return 0;
      },
      [&] {
        return NotifyExtenders(eaRecordDelete, false,
                               {TzbActionArg::Ptr(holds ? buffer : nullptr), TzbActionArg::Int(0)});
      });
}

// ---------------------------------------------------------------------------
// Batches

uint32_t TzbRemoteCursor::RecordGetBatch(int32_t aCutoffSize, TzbRecordGetBatchExOptions aOptions,
                                         TzbMemoryStream* aStream, int32_t aMaxRecords, bool aForward) {
  if (LocalFilterActive()) return RefuseLocal("RecordGetBatch");
  if (!aStream) return RemoteCursorRecordsSetCode(zbErr::InvalidParameter);
  // aForward decides the direction, overriding whatever gboBackwards the caller left in the
  // options.
  if (aForward)
    aOptions.Exclude(gboBackwards);
  else
    aOptions.Include(gboBackwards);
  std::vector<uint8_t> body;
  PutU32(body, rcCursorID);
  PutI32(body, aCutoffSize);
  TzbMsgID msgID = rq::CursorRecordGetBatch;
  // A limit of 0 or less means no limit is sent: the request then has no such field and goes out
  // under the other message ID.
  if (aMaxRecords > 0) {
    PutI32(body, aMaxRecords);
    msgID = rq::CursorRecordGetBatch2;
  }
  body.push_back(aOptions.Bits());
  TStream* target = aStream;
  return ProcessRequest(this, rcRemoteThreadPriority, msgID, Timeout(), body.data(), static_cast<uint32_t>(body.size()),
                        &target, nullptr, nmdStream);
}

uint32_t TzbRemoteCursor::RecordInsertBatch(TzbMemoryStream* aStream) {
  // The batch keeps four bytes in front for the cursor's id.
  if (!aStream || aStream->Size() < 4) return RemoteCursorRecordsSetCode(zbErr::InvalidParameter);
  // Overwrites the first four bytes with the cursor ID, whatever they held, and then sends the
  // stream whole. The records must therefore start at offset 4; a stream of exactly 4 bytes passes
  // the check.
  aStream->SetPosition(0);
  const uint32_t id = rcCursorID;
  aStream->WriteBuffer(&id, 4);
  return Send(rq::CursorRecordInsertBatch, aStream->Memory(), static_cast<uint32_t>(aStream->Size()));
}

// ---------------------------------------------------------------------------
// Filters and key filters

void TzbRemoteCursor::Attach(std::unique_ptr<TzbBaseFilterEngine>& aHolder,
                             std::unique_ptr<TzbBaseFilterEngine> aEngine) {
  // The first engine is held directly, the second makes a hub that takes over both, and later ones
  // join that hub. The caller gives up ownership in each case.
  if (!aHolder) {
    aHolder = std::move(aEngine);
  } else if (auto* hub = dynamic_cast<TzbFilterEngineHub*>(aHolder.get())) {
    hub->AddFilter(std::move(aEngine));
  } else {
    aHolder = std::make_unique<TzbFilterEngineHub>(std::move(aHolder), std::move(aEngine));
  }
}

uint32_t TzbRemoteCursor::FilterAddCustom(TzbBaseFilterDescriptor* aFilter, TzbFilterID& aFilterID) {
  aFilterID = 0;
  if (!aFilter) return RemoteCursorRecordsSetCode(zbErr::InvalidParameter);
  std::unique_ptr<TzbBaseFilterEngine> engine;
  try {
    TzbMemoryStream body;
    const uint32_t id = rcCursorID;
    body.WriteBuffer(&id, 4);
    // The server is tried first, with the cursor ID in front of the filter's own data. A
    // descriptor that cannot be written and a request that fails both leave engine empty, which
    // leads to evaluation on the client.
    if (aFilter->WriteToStream(body, rcServerVersion) == 0) {
      uint32_t serverID = 0;
      if (SendFixed(rq::CursorFilterAddCustom, body.Memory(), static_cast<uint32_t>(body.Size()), &serverID, 4) == 0)
        engine = std::make_unique<TzbRemoteFilterEngine>(this, serverID);
    }
    // What the server cannot take is evaluated here; its refusal is not
    // the caller's concern.
    if (!engine) engine = TzbBaseFilterEngine::CreateFor(aFilter, this);
  } catch (const EzbBaseException&) {
    return zbConvertException(std::current_exception());
  }
  // The ID is taken before the engine is moved into the holder, after which the local pointer is
  // empty. On the failure paths it stays 0, the value that activation and removal read as all
  // filters.
  aFilterID = engine->FilterID();
  Attach(rcFilter, std::move(engine));
  return 0;
}

uint32_t TzbRemoteCursor::KeyFilterAddCustom(TzbBaseFilterDescriptor* aKeyFilter, TzbKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  if (!aKeyFilter) return RemoteCursorRecordsSetCode(zbErr::InvalidParameter);
  std::unique_ptr<TzbBaseFilterEngine> engine;
  try {
    TzbMemoryStream body;
    const uint32_t id = rcCursorID;
    body.WriteBuffer(&id, 4);
    if (aKeyFilter->WriteToStream(body, rcServerVersion) == 0) {
      uint32_t serverID = 0;
      if (SendFixed(rq::CursorKeyFilterAddCustom, body.Memory(), static_cast<uint32_t>(body.Size()), &serverID, 4) == 0)
        engine = std::make_unique<TzbRemoteKeyFilterEngine>(this, serverID);
    }
  } catch (const EzbBaseException&) {
    // An exception ends like a refusal: no engine, and the NotSupported message below.
    engine.reset();
  }
  // Key filters are never evaluated here.
  if (!engine)
    return EzbBaseException::zbSetMessage(
        zbErr::NotSupported, std::string(aKeyFilter->ClassName()) + " was not supported as a KeyFilter by the server");
  aKeyFilterID = engine->FilterID();
  Attach(rcKeyFilter, std::move(engine));
  return 0;
}

uint32_t TzbRemoteCursor::SwitchFilters(std::unique_ptr<TzbBaseFilterEngine>& aHolder, TzbFilterID aFilterID,
                                        bool aActivate, TzbMsgID aAllMsgID) {
  if (!aHolder) return RemoteCursorRecordsSetCode(zbErr::InvalidFilterHandle);
  const uint32_t result = aActivate ? aHolder->ActivateFilter(aFilterID) : aHolder->DeactivateFilter(aFilterID);
  // A single filter is finished with the engine's own result. Only ID 0 goes on to the request
  // that covers all filters, and only if the holder has a remote part.
  if (result != 0 || aFilterID != 0) return result;
  // All of them: the server switches all of its filters at once.
  if (!aHolder->IsEvalRemote()) return 0;
  uint8_t body[8];
  zbPutUInt32(body, rcCursorID);
  zbPutUInt32(body + 4, 0);
  return Send(aAllMsgID, body, sizeof body);
}

uint32_t TzbRemoteCursor::RemoveFilters(std::unique_ptr<TzbBaseFilterEngine>& aHolder, TzbFilterID aFilterID,
                                        TzbMsgID aAllMsgID) {
  if (aFilterID != 0) {
    if (!aHolder) return RemoteCursorRecordsSetCode(zbErr::InvalidFilterHandle);
    const uint32_t result = aHolder->RemoveFilter(aFilterID, aHolder);
    return result == zbErr::InvalidFilterHandle ? RemoteCursorRecordsSetCode(result) : result;
  }
  // Removing all filters when there are none succeeds, while removing one by its ID without a
  // holder is an error.
  if (!aHolder) return 0;
  // Asked before Disconnect, while the engines are still attached. The result of the request is
  // not used: the client drops its engines whatever the server answers.
  const bool remote = aHolder->IsEvalRemote();
  aHolder->Disconnect();
  if (remote) {
    uint8_t body[8];
    zbPutUInt32(body, rcCursorID);
    zbPutUInt32(body + 4, 0);
    Send(aAllMsgID, body, sizeof body);
  }
  aHolder.reset();
  return 0;
}

uint32_t TzbRemoteCursor::FilterActivate(TzbFilterID aFilterID) {
  return SwitchFilters(rcFilter, aFilterID, true, rq::CursorFilterActivate);
}

uint32_t TzbRemoteCursor::FilterDeactivate(TzbFilterID aFilterID) {
  return SwitchFilters(rcFilter, aFilterID, false, rq::CursorFilterDeactivate);
}

uint32_t TzbRemoteCursor::FilterRemove(TzbFilterID aFilterID) {
  return RemoveFilters(rcFilter, aFilterID, rq::CursorFilterRemove);
}

uint32_t TzbRemoteCursor::KeyFilterActivate(TzbKeyFilterID aKeyFilterID) {
  return SwitchFilters(rcKeyFilter, aKeyFilterID, true, rq::CursorKeyFilterActivate);
}

uint32_t TzbRemoteCursor::KeyFilterDeactivate(TzbKeyFilterID aKeyFilterID) {
  return SwitchFilters(rcKeyFilter, aKeyFilterID, false, rq::CursorKeyFilterDeactivate);
}

uint32_t TzbRemoteCursor::KeyFilterRemove(TzbKeyFilterID aKeyFilterID) {
  return RemoveFilters(rcKeyFilter, aKeyFilterID, rq::CursorKeyFilterRemove);
}

uint32_t TzbRemoteCursor::SetToFilter(TzbBaseFilterDescriptor* aFilter, TzbBaseFilterDescriptor* aKeyFilter,
                                      bool aForward) {
  uint32_t result = 0;
  if (!aFilter || aKeyFilter) {
    result = EzbBaseException::zbSetMessage(zbErr::NotSupported, std::string(ClassName()) +
                                                                     ".SetToFilter requires aFilter and does not "
                                                                     "support aKeyFilter");
  } else if (LocalFilterActive()) {
    result = RefuseLocal("SetToFilter");
  } else {
    TzbMemoryStream body;
    const uint32_t id = rcCursorID;
    body.WriteBuffer(&id, 4);
    result = aFilter->WriteToStream(body, rcServerVersion);
    if (result == 0) {
      const uint8_t forward = aForward ? 0xFF : 0;
      body.WriteBuffer(&forward, 1);
      result = Send(rq::CursorSetToFilter, body.Memory(), static_cast<uint32_t>(body.Size()));
    }
  }
  // The refusals set above count here as well, so an active local filter leads to the client
  // search instead of an error. Other errors go back to the caller unchanged.
  if (result == zbErr::NotSupported || result == zbErr::IncompatibleStream)
    return SetToFilterLocal(aFilter, aKeyFilter, aForward);
  return result;
}

uint32_t TzbRemoteCursor::SetToFilterLocal(TzbBaseFilterDescriptor* aFilter, TzbBaseFilterDescriptor* aKeyFilter,
                                           bool aForward) {
  if (!aFilter || aKeyFilter)
    return EzbBaseException::zbSetMessage(zbErr::NotSupported, std::string(ClassName()) +
                                                                   ".SetToFilterLocal requires aFilter and does not "
                                                                   "support aKeyFilter");
  // Adds the filter for the length of one search, steps from the matching end of the table to the
  // first record that passes, and removes it again. Reaching the far end means nothing matched,
  // which is reported as NoCurrentRecord.
  TzbFilterID id = 0;
  uint32_t result = FilterAddCustom(aFilter, id);
  if (result != 0) return result;
  result = FilterActivate(id);
  if (result == 0) {
    if (aForward) {
      result = SetToBegin();
      if (result == 0) result = RecordGetNext(zbltNoLock, nullptr);
      if (result == zbErr::AtEndOfTable) result = RemoteCursorRecordsSetCode(zbErr::NoCurrentRecord);
    } else {
      result = SetToEnd();
      if (result == 0) result = RecordGetPrior(zbltNoLock, nullptr);
      if (result == zbErr::AtBeginningOfTable) result = RemoteCursorRecordsSetCode(zbErr::NoCurrentRecord);
    }
  }
  TzbKeepLastConvertedException keep;
  // Runs after a failed search too, so the temporary filter does not stay on the cursor. Its own
  // result is dropped in favour of the search's.
  FilterRemove(id);
  return result;
}

// ---------------------------------------------------------------------------
// Counting and deleting on the client

uint32_t TzbRemoteCursor::CountLocally(uint32_t& aRecCount) {
  aRecCount = 0;
  // A count has to see the whole table, so the filter timeout is off until the matching
  // FilterResume, which runs on the normal path and on an exception.
  FilterSuspend();
  uint32_t result = 0;
  try {
    std::vector<uint8_t> bookmark(CurrentBookmarkSize(), 0);
    const uint32_t size = static_cast<uint32_t>(bookmark.size());
    result = GetBookmark(bookmark.data(), size);
    if (result == 0) {
      uint32_t count = 0;
      result = SetToBegin();
      while (result == 0) {
        result = RecordGetNext(zbltNoLock, nullptr);
        if (result == 0) ++count;
      }
      // The end of the table is how the loop finishes normally: with three matches the read
      // succeeds three times, then returns AtEndOfTable, and the count is 3. After any other error
      // aRecCount stays 0.
      if (result == zbErr::AtEndOfTable) result = 0;
      if (result == 0) aRecCount = count;
      // The caller's position is restored even when the count failed, and the earlier error takes
      // precedence over one from the move back.
      const uint32_t back = SetToBookmark(bookmark.data(), size);
      if (result == 0) result = back;
    }
  } catch (...) {
    FilterResume();
    throw;
  }
  FilterResume();
  return result;
}

// Deletes the records that pass the filter, one by one inside a single transaction. If the fifth
// delete fails with an error not listed below, the four before it are rolled back too.
uint32_t TzbRemoteCursor::DeleteLocally() {
  std::vector<uint8_t> buffer(rcRecordLength + kBufferSlack, 0);
  uint32_t result = SetToBegin();
  if (result != 0) return result;
  TzbAbstractDatabase* database = Database();
  result = database->TransactionStart(false, false);
  if (result != 0) return result;
  try {
    for (;;) {
      // A timeout does not end the work. The next call sets a new deadline and goes on from the
      // last record examined, so no record is skipped.
      do {
        result = RecordGetNext(zbltWriteLock, buffer.data());
      } while (result == zbErr::FilterTimedOut);
      if (result != 0) break;
      const uint32_t deleted = RecordDelete(buffer.data());
      // Another user got there first: on with the next record.
      if (deleted == 0 || deleted == zbErr::RecordDeleted || deleted == zbErr::NoCurrentRecord ||
          deleted == zbErr::NotFound)
        continue;
      result = deleted;
      break;
    }
    if (result == zbErr::AtEndOfTable) result = 0;
  } catch (...) {
    // The exception goes no further; it becomes an error code so that the rollback below is
    // reached.
    result = zbErr::UnexpectedException;
  }
  if (result == 0) return database->TransactionCommit();
  TzbKeepLastConvertedException keep;
  database->TransactionRollback();
  return result;
}
