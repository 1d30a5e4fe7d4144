// Cursor BLOB and table stream requests of the server command handler:
// create, read, write, truncate, measure, free and delete the BLOBs of a
// cursor's table, and list, read, write and delete the named streams stored
// with it. Every request names a cursor of the caller's session first.
//
// Two generations of BLOB requests: fixed records without a field number
// (913 to 922; the cursor gets field -1) and value streams with one (2193 to
// 2202), which the current client sends.
//
// Lengths come from the client. Data to write must lie within the body
// (9986 otherwise, nothing called); it goes to the cursor in place. A read
// never sizes a buffer by the length asked for: the reply grows by what the
// cursor actually reads, so a length of 2^32 - 1 costs no more than the
// BLOB's own bytes. The reply of a read goes out from a stream its thread
// keeps for the next one.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command/zbServerCommandHandler.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"

namespace {

// Each fixed record starts with the cursor ID at offset 0. The larger sizes add up from the fields
// read behind it: 4 + 8 bytes of BLOB number make 12, a length behind that makes 16, a one-byte
// flag instead makes 13, and an offset plus a length make 20. The two 260s are the ID plus a
// 256-byte name field starting at offset 4. A size must change together with the offsets its
// handler reads.
constexpr size_t kCursorIDSize = 4;
constexpr size_t kCreateFileSize = 260;
constexpr size_t kBlobNrSize = 12;
constexpr size_t kTruncateSize = 16;
constexpr size_t kGetLengthExSize = 13;
constexpr size_t kReadWriteSize = 20;
constexpr size_t kNameSize = 260;

// Stands in wherever the request carried no field number. The cursor cannot tell it from a -1 sent
// in a value stream; only the log can, because it prints FieldNo just for requests that had one.
constexpr int32_t kOlderFieldNo = -1;

// The bytes a stream holds behind a reader, from its logical position.
int64_t BytesLeft(TzbReader& aReader, TStream& aStream) { return int64_t{aStream.Size()} - aReader.Position(); }

// The reply stream of a BLOB read, kept by its thread for the next one. A
// small reply stays on the heap; a larger one moves once into address space
// reserved large enough that growing never moves it again. Only the pages
// written to are committed, and one that grew past kKeptReplyBytes is not
// kept.
constexpr int32_t kReplyReserve = 64 << 20;
// Compared with the committed size by a strict greater-than, so a stream with exactly 2,097,152
// committed bytes is still kept.
constexpr int32_t kKeptReplyBytes = 2 << 20;

// Makes the stream when the thread has none to reuse. The argument is the address space to
// reserve, not a first size: the stream starts out empty.
std::unique_ptr<TzbMemoryStream> NewBlobReply() { return std::make_unique<TzbMemoryStream>(kReplyReserve); }

// Decides whether a used stream may serve again; false rejects it. Size and position go back to 0
// because the read handlers derive the number of bytes read from Size(), so bytes left from the
// previous reply would be counted as part of the next.
bool RecycleBlobReply(TzbMemoryStream& aStream) {
  if (aStream.Commited() > kKeptReplyBytes) return false;
  aStream.SetSize(0);
  aStream.SetPosition(0);
  return true;
}

// Holder a read handler declares as a local. The reference taken from it is good only while the
// holder lives, so the holder has to stay in scope until schReply has been given the stream.
class TBlobReply : public TzbThreadKept<TzbMemoryStream> {
 public:
  TBlobReply() : TzbThreadKept(NewBlobReply, RecycleBlobReply) {}
};

// Sets the message and hands back its error code, so a caller can assign the result straight to
// its own code. With 100 bytes announced and 60 present the text reads "100 bytes of data do not
// fit the 60 bytes behind the request".
uint32_t DataBeyondBody(int64_t aLen, int64_t aLeft) {
  return EzbBaseException::zbSetMessage(
      zbErr::InvalidParameter, Format("%d bytes of data do not fit the %d bytes behind the request", {aLen, aLeft}));
}

}  // namespace

// ---------------------------------------------------------------------------
// Creating BLOBs

uint32_t TzbServerCommandHandler::schBlobCreate(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                                const int32_t* aFieldNo, const std::string* aFileName) {
  // A null pointer means the request has no such value, which differs from a zero or an empty
  // name. All four create requests end up here, and the log lists just the values that were sent.
  if (schLogging()) {
    std::vector<std::string> lines;
    if (aFieldNo) lines.push_back(schLogInt("FieldNo", *aFieldNo));
    if (aFileName) lines.push_back(schLogLine("FileName", *aFileName));
    schLogCursorRequest(aMsg, aCursorID, lines);
  }
  // The field number is settled before the lookup, so both create calls below get the same one.
  const int32_t fieldNo = aFieldNo ? *aFieldNo : kOlderFieldNo;
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  int64_t blobNr = 0;
  // The reference may be used only after a lookup that returned 0; every cursor call in these
  // handlers is guarded that way.
  uint32_t code = schLookup(aMsg, aCursorID, cursor);
  // A file name goes to the table's BLOB engine, whose rules decide whether
  // the server may open that file at all.
  if (code == 0)
    code = aFileName ? cursor->BlobCreateFile(fieldNo, *aFileName, blobNr) : cursor->BlobCreate(fieldNo, blobNr);
  // The cursor takes blobNr by reference and may have set it before failing. Resetting it keeps a
  // half-made number out of the reply, which carries the variable on failure too.
  if (code != 0) blobNr = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("BlobNr", blobNr));
  // Always eight bytes.
  schReply(aMsg, code, &blobNr, sizeof(blobNr));
  return code;
}

void TzbServerCommandHandler::nmCursorBlobCreate(TzbDataMessage& aMsg) {
  // The size check has to come before any access through TzbFixedRecord, whose fields are fetched
  // by plain offset.
  if (!schCheckFixedSize(aMsg, kCursorIDSize)) return;
  schBlobCreate(aMsg, TzbFixedRecord(aMsg).U32(0), nullptr, nullptr);
}

void TzbServerCommandHandler::nmCursorBlobCreate2(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int32_t fieldNo = 0;
  {
    // Values come out of the reader in the order the client wrote them. Each read is a statement
    // of its own, since C++ leaves the evaluation order of function arguments open and reads
    // placed inside the call could swap the cursor ID and the field number.
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    fieldNo = reader.ReadInteger();
  }
  schBlobCreate(aMsg, cursorID, &fieldNo, nullptr);
}

void TzbServerCommandHandler::nmCursorBlobCreateFile(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCreateFileSize)) return;
  const TzbFixedRecord rec(aMsg);
  // Kept in a local because schBlobCreate takes a pointer to the name; the string has to outlive
  // that call.
  const std::string fileName = rec.ShortString(4);
  schBlobCreate(aMsg, rec.U32(0), nullptr, &fileName);
}

void TzbServerCommandHandler::nmCursorBlobCreateFile2(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int32_t fieldNo = 0;
  std::string fileName;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    fieldNo = reader.ReadInteger();
    fileName = reader.ReadString();
  }
  schBlobCreate(aMsg, cursorID, &fieldNo, &fileName);
}

// ---------------------------------------------------------------------------
// Requests answered with a code alone

void TzbServerCommandHandler::schBlobCall(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                          std::vector<std::string> aLines,
                                          uint32_t (*aCall)(TzbAbstractCursor& aCursor, int32_t aFieldNo,
                                                            int64_t aBlobNr, uint32_t aValue),
                                          int32_t aFieldNo, int64_t aBlobNr, uint32_t aValue) {
  // Delete, free and truncate share this path and differ only in aCall. The lines are moved away
  // here, so aLines must not be used further down.
  if (schLogging()) schLogCursorRequest(aMsg, aCursorID, std::move(aLines));
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, aCursorID, cursor);
  // aCall is a plain function pointer and can capture nothing, so all it needs travels as
  // arguments. aValue matters to truncation alone; the other requests pass 0.
  if (code == 0) code = aCall(*cursor.Get(), aFieldNo, aBlobNr, aValue);
  schLogResult(code);
  schReply(aMsg, code);
}

namespace {

// The last parameter stays unnamed and unused; it is there so that the signature matches the
// pointer schBlobCall expects.
uint32_t CallDelete(TzbAbstractCursor& aCursor, int32_t aFieldNo, int64_t aBlobNr, uint32_t) {
  return aCursor.BlobDelete(aFieldNo, aBlobNr);
}
uint32_t CallFree(TzbAbstractCursor& aCursor, int32_t aFieldNo, int64_t aBlobNr, uint32_t) {
  return aCursor.BlobFree(aFieldNo, aBlobNr);
}
// The one adapter that uses the fourth argument, as the length to cut the BLOB to.
uint32_t CallTruncate(TzbAbstractCursor& aCursor, int32_t aFieldNo, int64_t aBlobNr, uint32_t aLength) {
  return aCursor.BlobTruncate(aFieldNo, aBlobNr, aLength);
}

}  // namespace

void TzbServerCommandHandler::nmCursorBlobDelete(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kBlobNrSize)) return;
  const TzbFixedRecord rec(aMsg);
  // Eight bytes at offsets 4 to 11, directly behind the cursor ID.
  const int64_t blobNr = rec.I64(4);
  schBlobCall(aMsg, rec.U32(0), {schLogInt("BlobNr", blobNr)}, CallDelete, kOlderFieldNo, blobNr, 0);
}

void TzbServerCommandHandler::nmCursorBlobFree(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kBlobNrSize)) return;
  const TzbFixedRecord rec(aMsg);
  const int64_t blobNr = rec.I64(4);
  schBlobCall(aMsg, rec.U32(0), {schLogInt("BlobNr", blobNr)}, CallFree, kOlderFieldNo, blobNr, 0);
}

void TzbServerCommandHandler::nmCursorBlobTruncate(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kTruncateSize)) return;
  const TzbFixedRecord rec(aMsg);
  const int64_t blobNr = rec.I64(4);
  // Unsigned in this record, so there is no negative case to turn away, unlike in the value stream
  // form of the request.
  const uint32_t length = rec.U32(12);
  schBlobCall(aMsg, rec.U32(0), {schLogInt("BlobNr", blobNr), schLogInt("BlobLength", length)}, CallTruncate,
              kOlderFieldNo, blobNr, length);
}

void TzbServerCommandHandler::nmCursorBlobDelete2(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const auto cursorID = static_cast<uint32_t>(reader.ReadInteger());
  const int32_t fieldNo = reader.ReadInteger();
  const int64_t blobNr = reader.ReadInt64();
  // The braces build the log lines whether or not logging is on; schBlobCall drops them unused
  // when it is off.
  schBlobCall(aMsg, cursorID, {schLogInt("FieldNo", fieldNo), schLogInt("BlobNr", blobNr)}, CallDelete, fieldNo,
              blobNr, 0);
}

void TzbServerCommandHandler::nmCursorBlobFree2(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const auto cursorID = static_cast<uint32_t>(reader.ReadInteger());
  const int32_t fieldNo = reader.ReadInteger();
  const int64_t blobNr = reader.ReadInt64();
  schBlobCall(aMsg, cursorID, {schLogInt("FieldNo", fieldNo), schLogInt("BlobNr", blobNr)}, CallFree, fieldNo,
              blobNr, 0);
}

void TzbServerCommandHandler::nmCursorBlobTruncate2(TzbDataMessage& aMsg) {
  TzbRequestReader reader(aMsg);
  const auto cursorID = static_cast<uint32_t>(reader.ReadInteger());
  const int32_t fieldNo = reader.ReadInteger();
  const int64_t blobNr = reader.ReadInt64();
  const int32_t length = reader.ReadInteger();
  // Caught before the cast to unsigned below, which would turn -1 into 4294967295 and ask for a
  // truncation to almost 4 GB. A length of 0 passes and reaches the cursor.
  if (length < 0) {
    if (schLogging())
      schLogCursorRequest(aMsg, cursorID,
                          {schLogInt("FieldNo", fieldNo), schLogInt("BlobNr", blobNr), schLogInt("BlobLength", length)});
    // This branch does its own logging and replying because it never gets to schBlobCall. The
    // return keeps the request from being answered twice.
    const uint32_t code = schCheckBlockSize(length);
    schLogResult(code);
    schReply(aMsg, code);
    return;
  }
  schBlobCall(aMsg, cursorID,
              {schLogInt("FieldNo", fieldNo), schLogInt("BlobNr", blobNr), schLogInt("BlobLength", length)},
              CallTruncate, fieldNo, blobNr, static_cast<uint32_t>(length));
}

// ---------------------------------------------------------------------------
// Reading and writing

uint32_t TzbServerCommandHandler::schBlobRead(const TzbDataMessage& aMsg, uint32_t aCursorID, int32_t aFieldNo,
                                              int64_t aBlobNr, uint32_t aOffset, uint32_t aLen, bool aReadOrg,
                                              TzbMemoryStream& aStream, int32_t aStart) {
  // aStart is the number of bytes the caller has already put in front of the data: 4 for the older
  // read, 0 for the newer one. On success the stream holds those bytes plus the data; on failure
  // it is empty, the caller's bytes included.
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, aCursorID, cursor);
  if (code == 0) {
    // The cursor writes from the current position, so this keeps it from overwriting the caller's
    // leading bytes.
    aStream.SetPosition(aStart);
    code = cursor->BlobRead(aFieldNo, aBlobNr, aOffset, aLen, &aStream, aReadOrg);
  }
  // Never more than was asked for, whatever the cursor wrote.
  const int64_t read = std::min<int64_t>(std::max<int64_t>(int64_t{aStream.Size()} - aStart, 0), aLen);
  // With aStart 4 and aLen 100, a cursor that wrote 60 bytes leaves a size of 64, so read is 60
  // and the reply 64 bytes. Had it written 150, read would be capped at 100 and the stream cut to
  // 104. The check covers the leading bytes as well and comes before the narrowing to int32_t.
  if (code == 0) code = schCheckReplySize(static_cast<uint64_t>(aStart + read));
  if (code == 0)
    aStream.SetSize(aStart + static_cast<int32_t>(read));
  else
    aStream.Clear();
  // Neither logs the result nor replies: the two callers lay out their answers differently and do
  // both themselves.
  return code;
}

void TzbServerCommandHandler::nmCursorBlobRead(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kReadWriteSize)) return;
  const TzbFixedRecord rec(aMsg);
  const uint32_t cursorID = rec.U32(0);
  const int64_t blobNr = rec.I64(4);
  const uint32_t offset = rec.U32(12);
  const uint32_t len = rec.U32(16);
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogInt("BlobNr", blobNr), schLogInt("Offset", offset), schLogInt("Len", len)});
  // BytesRead in front, then the bytes read.
  const TBlobReply reply;
  // The count is known only after the read, so four zero bytes hold its place and are overwritten
  // later.
  TzbMemoryStream& stream = *reply;
  const uint32_t zero = 0;
  stream.WriteBuffer(&zero, sizeof(zero));
  const uint32_t code =
      schBlobRead(aMsg, cursorID, kOlderFieldNo, blobNr, offset, len, false, stream, static_cast<int32_t>(sizeof(zero)));
  // The stream's size includes the count itself: a size of 64 means 60 bytes read. The subtraction
  // is done only on success, as a failed read leaves a size of 0.
  const uint32_t bytesRead = code == 0 ? static_cast<uint32_t>(stream.Size()) - sizeof(zero) : 0;
  // Must stay conditional: schBlobRead clears the stream on failure, so the four bytes to patch
  // are no longer there. A failed read therefore answers without even a count.
  if (code == 0) std::memcpy(stream.Memory(), &bytesRead, sizeof(bytesRead));
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("BytesRead", bytesRead));
  schReply(aMsg, code, stream);
}

void TzbServerCommandHandler::nmCursorBlobRead2(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int32_t fieldNo = 0;
  int64_t blobNr = 0;
  int32_t offset = 0;
  int32_t len = 0;
  bool readOrg = false;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    fieldNo = reader.ReadInteger();
    blobNr = reader.ReadInt64();
    // Read as signed and converted to unsigned for the cursor with the same 32 bits, so
    // -1294967296 becomes 3000000000. The log shows the signed form.
    offset = reader.ReadInteger();
    len = reader.ReadInteger();
    readOrg = reader.ReadBoolean();
  }
  if (schLogging())
    schLogCursorRequest(aMsg, cursorID,
                        {schLogInt("FieldNo", fieldNo), schLogInt("BlobNr", blobNr), schLogInt("Offset", offset),
                         schLogInt("Len", len), schLogBool("ReadOrg", readOrg)});
  const TBlobReply reply;
  TzbMemoryStream& stream = *reply;
  // Tested while still signed, before the cast. If it fails, the cursor is not looked up and the
  // stream goes out as empty as it was handed over.
  uint32_t code = schCheckBlockSize(len);
  if (code == 0)
    code = schBlobRead(aMsg, cursorID, fieldNo, blobNr, static_cast<uint32_t>(offset), static_cast<uint32_t>(len),
                       readOrg, stream, 0);
  schLogResult(code);
  // Nothing was put in front of the data here, so the stream's size is the count itself.
  if (code == 0 && schLogging()) schLogValue(schLogInt("BytesRead", stream.Size()));
  // The bytes read without a count; a failed read answers no data.
  schReply(aMsg, code, stream);
}

uint32_t TzbServerCommandHandler::schBlobWrite(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                               const int32_t* aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                               int64_t aLen, const uint8_t* aData, int64_t aBytesLeft) {
  // aLen is a signed 64-bit value because it arrives from an unsigned field in the older request
  // and a signed one in the newer. Both 4294967295 and -1 fit in it and stay distinct until
  // checked.
  if (schLogging()) {
    std::vector<std::string> lines;
    if (aFieldNo) lines.push_back(schLogInt("FieldNo", *aFieldNo));
    lines.push_back(schLogInt("BlobNr", aBlobNr));
    lines.push_back(schLogInt("Offset", aOffset));
    lines.push_back(schLogInt("Len", aLen));
    schLogCursorRequest(aMsg, aCursorID, lines);
  }
  // The cursor reads Len bytes in place: they must all lie in the body.
  uint32_t code = schCheckBlockSize(aLen);
  // Equal is allowed: 60 bytes announced with 60 left pass, 61 fail. Surplus bytes behind the data
  // are ignored. Both length checks come before the lookup, so a request with a bad length never
  // touches a cursor.
  if (code == 0 && aLen > aBytesLeft) code = DataBeyondBody(aLen, aBytesLeft);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  if (code == 0) code = schLookup(aMsg, aCursorID, cursor);
  // aData points into the message body rather than to a copy, so the body must stay alive and
  // unchanged until the call returns.
  if (code == 0)
    code = cursor->BlobWrite(aFieldNo ? *aFieldNo : kOlderFieldNo, aBlobNr, aOffset, static_cast<uint32_t>(aLen),
                             aData);
  schLogResult(code);
  schReply(aMsg, code);
  return code;
}

void TzbServerCommandHandler::nmCursorBlobWrite(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kReadWriteSize)) return;
  const TzbFixedRecord rec(aMsg);
  // The data begins at offset 20, so a 120-byte body has 100 bytes for it. The subtraction is
  // unsigned and would wrap to a huge number for a shorter body; the size check above has to run
  // first.
  schBlobWrite(aMsg, rec.U32(0), nullptr, rec.I64(4), rec.U32(12), rec.U32(16), rec.At(kReadWriteSize),
               static_cast<int64_t>(rec.Length() - kReadWriteSize));
}

void TzbServerCommandHandler::nmCursorBlobWrite2(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int32_t fieldNo = 0;
  int64_t blobNr = 0;
  int32_t offset = 0;
  int32_t len = 0;
  int64_t position = 0;
  int64_t left = 0;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    fieldNo = reader.ReadInteger();
    blobNr = reader.ReadInt64();
    offset = reader.ReadInteger();
    len = reader.ReadInteger();
    // The raw bytes start right behind the last value read.
    position = reader.Position();
    left = BytesLeft(reader, reader.Stream());
  }
  // The position counts from the start of the body, and left was taken at the same point, so data
  // plus left is the body's end. For a body of 90 bytes with the reader at 30, 60 bytes may be
  // written. Both were saved inside the block because the reader is gone here.
  const uint8_t* data = static_cast<const uint8_t*>(aMsg.dmData) + position;
  schBlobWrite(aMsg, cursorID, &fieldNo, blobNr, static_cast<uint32_t>(offset), len, data, left);
}

// ---------------------------------------------------------------------------
// Lengths

void TzbServerCommandHandler::schBlobGetLength(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                               const int32_t* aFieldNo, int64_t aBlobNr, const bool* aReadOrg) {
  // Null pointers again mark values the request did not carry. A missing ReadOrg reaches the
  // cursor as false but leaves no line in the log.
  if (schLogging()) {
    std::vector<std::string> lines;
    if (aFieldNo) lines.push_back(schLogInt("FieldNo", *aFieldNo));
    lines.push_back(schLogInt("BlobNr", aBlobNr));
    if (aReadOrg) lines.push_back(schLogBool("ReadOrg", *aReadOrg));
    schLogCursorRequest(aMsg, aCursorID, lines);
  }
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t length = 0;
  uint32_t code = schLookup(aMsg, aCursorID, cursor);
  if (code == 0)
    code = cursor->BlobGetLength(aFieldNo ? *aFieldNo : kOlderFieldNo, aBlobNr, length, aReadOrg && *aReadOrg);
  // The reply is always four bytes, unlike that of a failed read; on failure they are zero
  // whatever the cursor stored.
  if (code != 0) length = 0;
  schLogResult(code);
  if (code == 0 && schLogging()) schLogValue(schLogInt("Length", length));
  schReply(aMsg, code, &length, sizeof(length));
}

void TzbServerCommandHandler::nmCursorBlobGetLength(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kBlobNrSize)) return;
  const TzbFixedRecord rec(aMsg);
  schBlobGetLength(aMsg, rec.U32(0), nullptr, rec.I64(4), nullptr);
}

void TzbServerCommandHandler::nmCursorBlobGetLengthEx(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kGetLengthExSize)) return;
  const TzbFixedRecord rec(aMsg);
  // One byte at offset 12, right behind the BLOB number. It is copied to a local because
  // schBlobGetLength takes its address.
  const bool readOrg = rec.Bool(12);
  schBlobGetLength(aMsg, rec.U32(0), nullptr, rec.I64(4), &readOrg);
}

void TzbServerCommandHandler::nmCursorBlobGetLength2(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  int32_t fieldNo = 0;
  int64_t blobNr = 0;
  bool readOrg = false;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    fieldNo = reader.ReadInteger();
    blobNr = reader.ReadInt64();
    readOrg = reader.ReadBoolean();
  }
  schBlobGetLength(aMsg, cursorID, &fieldNo, blobNr, &readOrg);
}

// ---------------------------------------------------------------------------
// Table streams

uint32_t TzbServerCommandHandler::schTableStreamGetList(const TzbDataMessage& aMsg, TStringList& aList) {
  // Reads the body without checking it, so both callers test the size first. They also send the
  // reply, each in its own format.
  const uint32_t cursorID = TzbFixedRecord(aMsg).U32(0);
  schLogCursorRequest(aMsg, cursorID);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) code = cursor->TableStreamGetList(aList);
  // Drops names the cursor may have added before it failed. nmCursorTableStreamGetList depends on
  // this, since it walks the list without looking at the code.
  if (code != 0) aList.Clear();
  schLogResult(code);
  return code;
}

void TzbServerCommandHandler::nmCursorTableStreamGetList(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCursorIDSize)) return;
  TStringList list;
  const uint32_t code = schTableStreamGetList(aMsg, list);
  // Each name followed by CR LF in the ANSI code page; empty on failure.
  std::string text;
  // Streams named A and B give the six bytes "A\r\nB\r\n". The last name has its line end too, and
  // no terminating zero is sent, as the size is that of the text.
  for (int i = 0; i < list.Count(); ++i) {
    text += zbTextToAnsi(list.Strings(i));
    text += "\r\n";
  }
  schReply(aMsg, code, text.data(), text.size());
}

void TzbServerCommandHandler::nmCursorTableStreamGetList3(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kCursorIDSize)) return;
  TStringList list;
  const uint32_t code = schTableStreamGetList(aMsg, list);
  TzbReplyWriter reply(aMsg.dmMsg);
  // A table without streams still answers a begin and an end mark, so an empty list differs from a
  // failure, which writes neither.
  if (code == 0) {
    reply.WriteListBegin();
    for (int i = 0; i < list.Count(); ++i) reply.WriteString(list.Strings(i));
    reply.WriteListEnd();
  }
  reply.SetError(code);
  reply.Send();
}

void TzbServerCommandHandler::schTableStreamRead(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                                 const std::string& aName) {
  // Uses a stream of its own instead of the one the thread keeps for BLOB reads.
  if (schLogging()) schLogCursorRequest(aMsg, aCursorID, {schLogLine("Name", aName)});
  // The stream's bytes go out whatever the result.
  TzbMemoryStream stream;
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, aCursorID, cursor);
  if (code == 0) code = cursor->TableStreamRead(aName, &stream);
  schLogResult(code);
  // Checked even when the read failed, because a partial stream is sent along with the error. The
  // max keeps a negative size from turning into an enormous unsigned one.
  const uint32_t sizeCode = schCheckReplySize(static_cast<uint64_t>(std::max(stream.Size(), 0)));
  if (sizeCode != 0) {
    stream.Clear();
    // The cursor's own error takes precedence; the size error is reported only if the read itself
    // succeeded.
    if (code == 0) code = sizeCode;
  }
  schReply(aMsg, code, stream);
}

void TzbServerCommandHandler::nmCursorTableStreamRead(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kNameSize)) return;
  // The name field starts at offset 4 and fills the rest of the 260 bytes.
  const TzbFixedRecord rec(aMsg);
  schTableStreamRead(aMsg, rec.U32(0), rec.ShortString(4));
}

void TzbServerCommandHandler::nmCursorTableStreamRead3(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  std::string name;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    name = reader.ReadString();
  }
  schTableStreamRead(aMsg, cursorID, name);
}

void TzbServerCommandHandler::nmCursorTableStreamWrite(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  std::string name;
  int32_t size = 0;
  // The cursor takes table stream content as a stream rather than a pointer and length, so unlike
  // a BLOB write the data is copied out of the body.
  TzbMemoryStream content;
  bool fits = false;
  int64_t left = 0;
  {
    TzbRequestReader reader(aMsg);
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    name = reader.ReadString();
    size = reader.ReadInteger();
    left = BytesLeft(reader, reader.Stream());
    // Copied before the lookup, and only what the body holds.
    fits = size >= 0 && size <= left;
    // For a size of 0 nothing is copied and the cursor is given an empty stream. For -5, or for
    // 100 with 60 bytes left, fits is false and content stays empty until the checks below reject
    // the request.
    if (fits && size > 0) {
      // Sizing comes first so that Memory() has room for all the bytes read into it.
      content.SetSize(size);
      reader.Read(content.Memory(), size);
    }
  }
  if (schLogging()) schLogCursorRequest(aMsg, cursorID, {schLogLine("Name", name)});
  // The order picks the error: a size that is unacceptable in itself gets the code from this
  // check, and one that merely exceeds the body gets the other.
  uint32_t code = schCheckBlockSize(size);
  if (code == 0 && !fits) code = DataBeyondBody(size, left);
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  if (code == 0) code = schLookup(aMsg, cursorID, cursor);
  if (code == 0) {
    // Makes the cursor start at the first byte, wherever filling the stream left the position.
    content.SetPosition(0);
    code = cursor->TableStreamWrite(name, &content);
  }
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::schTableStreamDelete(const TzbDataMessage& aMsg, uint32_t aCursorID,
                                                   const std::string& aName) {
  // Shared by the fixed record and the value stream request, which differ only in how the ID and
  // the name are decoded. The reply carries the code and no data.
  if (schLogging()) schLogCursorRequest(aMsg, aCursorID, {schLogLine("Name", aName)});
  TzbServerObjectRef<TzbAbstractCursor> cursor;
  uint32_t code = schLookup(aMsg, aCursorID, cursor);
  if (code == 0) code = cursor->TableStreamDelete(aName);
  schLogResult(code);
  schReply(aMsg, code);
}

void TzbServerCommandHandler::nmCursorTableStreamDelete(TzbDataMessage& aMsg) {
  if (!schCheckFixedSize(aMsg, kNameSize)) return;
  const TzbFixedRecord rec(aMsg);
  // Fields are fetched by offset and leave no read position behind, so the evaluation order of
  // these two arguments does not matter.
  schTableStreamDelete(aMsg, rec.U32(0), rec.ShortString(4));
}

void TzbServerCommandHandler::nmCursorTableStreamDelete3(TzbDataMessage& aMsg) {
  uint32_t cursorID = 0;
  std::string name;
  {
    TzbRequestReader reader(aMsg);
    // The ID is read before the name, as in the other value streams that carry a name.
    cursorID = static_cast<uint32_t>(reader.ReadInteger());
    name = reader.ReadString();
  }
  schTableStreamDelete(aMsg, cursorID, name);
}
