/*
 * Gives callers byte access to a field's BLOB from four sources: the server, a block already
 * received, a batch append's memory, and a memo text buffer. The base constructor links each
 * stream into the dataset's list and the base destructor takes it out, also when a derived
 * constructor throws. Server streams work on the active record buffer, which holds the BLOB
 * number, and a reader may replace that number when the record has changed underneath. A memo
 * stream collects text in its buffer and passes it to its inner stream on destruction, so that
 * inner stream must live until then.
 */
#include "client/zbBlobStream.h"

#include <algorithm>
#include <cstring>

#include "client/zbDataset.h"
#include "client/zbdbBase.h"
#include "client/zbdbConversion.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllWideString.h"
#include "platform/zbClasses.h"

// Read when a TzbBlobStream is constructed: a change reaches streams opened later, while open ones
// keep their own bsChunkSize.
int32_t zbDefaultBlobChunkSize = 524288;

namespace {

// Receives a BLOB chunk straight into the caller's buffer: writes past the
// capacity are cut off.
class TBufferView : public TStream {
 public:
  TBufferView(void* aMemory, int32_t aCapacity) : fMemory(static_cast<uint8_t*>(aMemory)), fCapacity(aCapacity) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* aBuffer, int32_t aCount) override {
    // With capacity 10, position 8 and a count of 5, two bytes are copied and 2 is returned. A
    // negative count copies nothing.
    const int32_t n = std::clamp(fCapacity - fPosition, 0, std::max(aCount, 0));
    if (n > 0) std::memcpy(fMemory + fPosition, aBuffer, static_cast<size_t>(n));
    fPosition += n;
    return n;
  }
  int32_t Seek(int32_t aOffset, int32_t aOrigin) override {
    if (aOrigin == soFromBeginning) fPosition = aOffset;
    else if (aOrigin == soFromCurrent) fPosition += aOffset;
    else if (aOrigin == soFromEnd) fPosition = fCapacity + aOffset;
    // The position stays within 0 and the capacity, so Write never copies in front of the buffer.
    fPosition = std::clamp(fPosition, 0, fCapacity);
    return fPosition;
  }

 private:
  uint8_t* fMemory;
  int32_t fCapacity;
  int32_t fPosition = 0;
};

// A null field and a field of some other dataset class both raise EInvalidCast. This happens in
// the base's initialiser list, before the stream has touched any dataset's list.
TzbDataset* DatasetOf(TField* aField) {
  auto* dataset = aField ? dynamic_cast<TzbDataset*>(aField->DataSet()) : nullptr;
  if (!dataset) throw EInvalidCast();
  return dataset;
}

}  // namespace

// ---------------------------------------------------------------------------
// The base stream

TzbBaseBlobStream::TzbBaseBlobStream(TField* aField, TBlobStreamMode aMode)
    : bbsField(aField), bbsFieldNo(aField ? aField->FieldNo - 1 : -1), bbsDataset(DatasetOf(aField)), bbsMode(aMode) {
  // Appended at the tail, so the list keeps the order of opening.
  bbsDataSetPrev = bbsDataset->dsBlobStreamsTail;
  if (bbsDataSetPrev) bbsDataSetPrev->bbsDataSetNext = this;
  else bbsDataset->dsBlobStreamsHead = this;
  bbsDataset->dsBlobStreamsTail = this;
}

TzbBaseBlobStream::~TzbBaseBlobStream() {
  // A missing neighbour means this stream was an end of the list, so the dataset's head or tail
  // pointer moves instead.
  if (bbsDataSetPrev) bbsDataSetPrev->bbsDataSetNext = bbsDataSetNext;
  else bbsDataset->dsBlobStreamsHead = bbsDataSetNext;
  if (bbsDataSetNext) bbsDataSetNext->bbsDataSetPrev = bbsDataSetPrev;
  else bbsDataset->dsBlobStreamsTail = bbsDataSetPrev;
}

void TzbBaseBlobStream::CheckFieldError(uint32_t aErrorCode) {
  bbsDataset->CheckFieldError(bbsField, aErrorCode);
}

// ---------------------------------------------------------------------------
// The server's BLOB

TzbBlobStream::TzbBlobStream(TField* aField, TBlobStreamMode aMode, bool aReadOrg) : TzbBaseBlobStream(aField, aMode) {
  bsChunkSize = zbDefaultBlobChunkSize;
  // A throw from this constructor runs the base destructor but not ~TzbBlobStream: the stream
  // leaves the list and no field change is signalled.
  auto fail = [&](const char* aText) { throw EzbDatabaseError::zbcCreate(bbsField, aText); };
  const TDataSetState state = bbsDataset->State();
  if (state == dsFilter) fail("No access to field whilst DataSet is being filtered");
  if (aMode != bmRead) {
    // IgnoringReadOnly lifts the field's own flag only; a stream on the original BLOB is refused
    // for writing in either case.
    if ((bbsField->ReadOnly && !bbsDataset->IgnoringReadOnly()) || aReadOrg)
      fail("The field is readonly but BLOB stream is being opened for read/write access");
    if (state != dsEdit && state != dsInsert)
      fail("The BLOB stream is being opened for read/write access but the DataSet is not being edited");
  }
  bsReadOrg = aReadOrg;
  // Without a record buffer a read stream still opens and behaves as empty: its size is 0 and Read
  // returns 0.
  bsOpened = bbsDataset->GetActiveRecBuf(bsBuffer);
  if (!bsOpened && aMode != bmRead) fail("No access to field buffer");
  // The position is still 0 here, so the old content goes at once. This also sets bsModified, so
  // opening for bmWrite signals a change even if nothing is written.
  if (aMode == bmWrite) Truncate();
}

TzbBlobStream::~TzbBlobStream() {
  // The change is signalled once, at the end of the stream, not for each Write. A destructor must
  // not throw, hence the catch.
  if (bsOpened && bsModified) {
    try {
      bbsDataset->SetModified(true);
      bbsDataset->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(bbsField));
    } catch (...) {
    }
  }
}

uint32_t TzbBlobStream::GetBlobSize() {
  if (!bsOpened) return 0;
  // The BLOB number is fetched again on each pass, because a retry has just replaced it in
  // bsBuffer.
  for (;;) {
    bool isNull;
    int64_t nr;
    CheckFieldError(bbsDataset->GetBlobNr(bsBuffer, bbsField, isNull, nr));
    if (isNull) return 0;
    uint32_t length = 0;
    uint32_t result = bbsDataset->AbstractCursor()->BlobGetLength(bbsFieldNo, nr, length, bsReadOrg);
    if (result == 0) return length;
    if (ShouldRetry(result)) continue;
    CheckFieldError(result);
  }
}

int32_t TzbBlobStream::Read(void* aBuffer, int32_t aCount) {
  if (!bsOpened || aCount <= 0) return 0;
  bool isNull;
  int64_t nr;
  if (bbsDataset->GetBlobNr(bsBuffer, bbsField, isNull, nr) != 0 || isNull) return 0;
  TBufferView view(aBuffer, aCount);
  while (aCount > 0) {
    // With the default chunk size a read of 1200000 bytes becomes calls of 524288, 524288 and
    // 151424 bytes. A chunk size of 0 or less asks for everything in one call.
    const int32_t chunk = bsChunkSize <= 0 || bsChunkSize >= aCount ? aCount : bsChunkSize;
    const int32_t before = view.Position();
    auto read = [&] {
      return ServerBlobRead(nr, static_cast<uint32_t>(bsPosition), static_cast<uint32_t>(chunk), &view);
    };
    uint32_t result = read();
    if (result != 0 && ShouldRetry(result)) {
      // The failed call may have delivered part of the chunk; going back makes the second attempt
      // overwrite it. Each chunk gets one retry.
      view.SetPosition(before);
      // A record that went took its BLOB with it.
      if (bbsDataset->GetBlobNr(bsBuffer, bbsField, isNull, nr) != 0 || isNull) result = zbErr::InvalidBlobOffset;
      else result = read();
    }
    const int32_t bytes = view.Position() - before;
    // The position advances only after success. The three codes below end the read with a short
    // count instead of raising, as the record or its BLOB is gone.
    if (result == 0) bsPosition += static_cast<uint64_t>(bytes);
    else if (result == zbErr::RecordDeleted || result == zbErr::NoCurrentRecord || result == zbErr::InvalidBlobOffset)
      break;
    else CheckFieldError(result);
    aCount -= bytes;
    // Fewer bytes than asked for mean the end of the BLOB, which saves a further call.
    if (bytes < chunk) break;
  }
  return view.Position();
}

uint32_t TzbBlobStream::ServerBlobRead(int64_t aBlobNr, uint32_t aOffset, uint32_t aLength, TStream* aStream) {
  return bbsDataset->AbstractCursor()->BlobRead(bbsFieldNo, aBlobNr, aOffset, aLength, aStream, bsReadOrg);
}

int32_t TzbBlobStream::Write(const void* aBuffer, int32_t aCount) {
  if (aCount <= 0 || !bsOpened || bbsMode == bmRead) return 0;
  int64_t nr = 0;
  CheckFieldError(bbsDataset->EnsureBlob(bsBuffer, bbsField, nr));
  const auto* from = static_cast<const uint8_t*>(aBuffer);
  const int32_t total = aCount;
  // A failing chunk raises, so the full count is returned only when the server took every chunk.
  // Chunks already written stay written.
  while (aCount > 0) {
    const int32_t chunk = bsChunkSize <= 0 || bsChunkSize >= aCount ? aCount : bsChunkSize;
    CheckFieldError(bbsDataset->AbstractCursor()->BlobWrite(bbsFieldNo, nr, static_cast<uint32_t>(bsPosition),
                                                            static_cast<uint32_t>(chunk), from));
    bsPosition += static_cast<uint64_t>(chunk);
    from += chunk;
    aCount -= chunk;
  }
  bsModified = true;
  return total;
}

int64_t TzbBlobStream::Seek64(int64_t aOffset, int32_t aOrigin) {
  switch (aOrigin) {
    case soFromBeginning: bsPosition = static_cast<uint64_t>(aOffset); break;
    case soFromCurrent: bsPosition += static_cast<uint64_t>(aOffset); break;
    // Needs the BLOB's length from the server, unlike the other origins. The result is not limited
    // to that length.
    case soFromEnd: bsPosition = static_cast<uint64_t>(int64_t{GetBlobSize()} + aOffset); break;
    default: break;
  }
  return static_cast<int64_t>(bsPosition);
}

int32_t TzbBlobStream::Seek(int32_t aOffset, int32_t aOrigin) {
  return static_cast<int32_t>(static_cast<uint32_t>(Seek64(aOffset, aOrigin)));
}

void TzbBlobStream::SetSize64(int64_t aNewSize) {
  if (bbsMode == bmRead) CheckFieldError(zbErr::ReadOnlyField);
  if (bsOpened) CheckFieldError(bbsDataset->TruncateBlob(bsBuffer, bbsField, static_cast<uint32_t>(aNewSize)));
  bsModified = true;
}

void TzbBlobStream::Truncate() { SetSize64(static_cast<uint32_t>(bsPosition)); }

bool TzbBlobStream::ShouldRetry(uint32_t& aErrorCode) {
  // Only readers retry: for the other modes bsBuffer belongs to a record being edited, whose BLOB
  // number must not be swapped for the stored one.
  if (bbsMode != bmRead) return false;
  const bool moved = aErrorCode == zbErr::BlockNumberOutOfRange || aErrorCode == zbErr::NotAHeapBlock ||
                     aErrorCode == zbErr::InvalidSegment || aErrorCode == zbErr::SegmentDeleted ||
                     (aErrorCode >> 8) == 0x23;
  return moved && RefreshBlobNr(aErrorCode);
}

// Rereads the record and compares BLOB numbers. True means bsBuffer was updated: with the new
// number, or with 0 when the record is gone, and then aErrorCode names that reason. False leaves
// the caller to handle the first error.
bool TzbBlobStream::RefreshBlobNr(uint32_t& aErrorCode) {
  // The record read below may leave its own pending error; the error raised
  // later for the same code must carry the server's text for it.
  uint32_t pendingCode = 0;
  std::string pendingText;
  EzbBaseException::GetLastConvertedException(pendingCode, pendingText);
  // Its destructor runs on every return below. It refers to aErrorCode itself, so when that has
  // become the code for a missing record, the old text is not put back.
  struct TPutBack {
    const uint32_t& Code;
    uint32_t Pending;
    const std::string& Text;
    ~TPutBack() {
      if (Code == Pending) EzbBaseException::SetLastConvertedException(Pending, Text);
    }
  } putBack{aErrorCode, pendingCode, pendingText};
  bbsDataset->UpdateCursorPos();
  // Read into a buffer of its own: only the BLOB number is carried over, and the other fields of
  // the active record stay as they are.
  std::vector<uint8_t> fresh(static_cast<size_t>(bbsDataset->RecordBufferSize()));
  const uint32_t result = bbsDataset->AbstractCursor()->RecordGet(zbltNoLock, fresh.data());
  if (result == zbErr::RecordDeleted || result == zbErr::NoCurrentRecord) {
    aErrorCode = result;
    bbsDataset->SetBlobNr(bsBuffer, bbsField, 0);
    return true;
  }
  if (result != 0) return false;
  bool isNull;
  int64_t had = 0, now = 0;
  bbsDataset->GetBlobNr(bsBuffer, bbsField, isNull, had);
  bbsDataset->GetBlobNr(fresh.data(), bbsField, isNull, now);
  // An unchanged number means the BLOB was not replaced, so another attempt would use the same
  // number again.
  if (had == now) return false;
  bbsDataset->SetBlobNr(bsBuffer, bbsField, now);
  return true;
}

// ---------------------------------------------------------------------------
// The BLOB inside the block

TzbBlockModeBlobStream::TzbBlockModeBlobStream(TField* aField, TBlobStreamMode aMode)
    : TzbBaseBlobStream(aField, aMode) {
  if (aMode != bmRead) throw EzbDatabaseError::zbcCreate(aField, int64_t{zbErr::ReadOnlyField});
  uint8_t* record;
  if (bbsDataset->GetActiveRecBuf(record)) {
    bool isNull;
    int64_t nr;
    CheckFieldError(bbsDataset->GetBlobNr(record, bbsField, isNull, nr));
    // The block's check placed every BLOB position inside its entry.
    if (!isNull) bmbsBlob = bbsDataset->BlockStreamMemory() + nr;
  }
}

int32_t TzbBlockModeBlobStream::Length() const noexcept {
  if (!bmbsBlob) return 0;
  int32_t length;
  // Copied rather than dereferenced, as the count may sit at an unaligned address in the block.
  std::memcpy(&length, bmbsBlob, 4);
  return length;
}

int32_t TzbBlockModeBlobStream::Read(void* aBuffer, int32_t aCount) {
  // A position sought before the start reads nothing, as one past the end.
  if (!bmbsBlob || bmbsPosition < 0) return 0;
  // With 10 bytes and position 8, a request for 5 gives 2. At position 12 the difference is
  // negative and the result is 0.
  const int32_t n = std::max(0, std::min(aCount, Length() - bmbsPosition));
  if (n > 0) std::memcpy(aBuffer, bmbsBlob + 4 + bmbsPosition, static_cast<size_t>(n));
  bmbsPosition += n;
  return n;
}

int32_t TzbBlockModeBlobStream::Seek(int32_t aOffset, int32_t aOrigin) {
  switch (aOrigin) {
    case soFromBeginning: bmbsPosition = aOffset; break;
    case soFromCurrent: bmbsPosition += aOffset; break;
    case soFromEnd: bmbsPosition = Length() + aOffset; break;
    default: break;
  }
  return bmbsPosition;
}

void TzbBlockModeBlobStream::Truncate() { CheckFieldError(zbErr::ReadOnlyField); }

// ---------------------------------------------------------------------------
// The BLOB a batch append collects

TzbBatchAppendBlobStream::TzbBatchAppendBlobStream(TField* aField, TBlobStreamMode aMode)
    : TzbBaseBlobStream(aField, aMode) {
  // The memory belongs to the dataset, so the collected bytes outlive this stream and a later
  // stream on the field finds them.
  babsStream = &bbsDataset->BatchAppendBlob(bbsFieldNo);
  if (aMode == bmWrite) babsStream->SetSize(0);
  babsStream->SetPosition(0);
}

TzbBatchAppendBlobStream::~TzbBatchAppendBlobStream() { babsStream->SetPosition(0); }

int32_t TzbBatchAppendBlobStream::Write(const void* aBuffer, int32_t aCount) {
  if (bbsMode == bmRead) return 0;
  return babsStream->Write(aBuffer, aCount);
}

void TzbBatchAppendBlobStream::Truncate() {
  // Cuts only: a position at or past the end leaves the size alone.
  if (babsStream->Position() < babsStream->Size()) babsStream->SetSize(babsStream->Position());
}

// ---------------------------------------------------------------------------
// A memo's text buffer

TzbMemoBlobStream::TzbMemoBlobStream(TField* aField, TBlobStreamMode aMode, TzbBaseBlobStream* aInnerStream,
                                     TStream* aBuffer, bool aIsWide, uint16_t aCodePage)
    : TzbBaseBlobStream(aField, aMode),
      mbsInnerStream(aInnerStream),
      mbsStream(aBuffer),
      mbsIsWide(aIsWide),
      mbsCodePage(aCodePage) {}

// The order matters: WriteBack needs both streams. Deleting the inner stream afterwards lets it
// signal its change and leave the dataset's list.
TzbMemoBlobStream::~TzbMemoBlobStream() {
  try {
    WriteBack();
  } catch (...) {
  }
  delete mbsInnerStream;
  delete mbsStream;
}

int32_t TzbMemoBlobStream::Write(const void* aBuffer, int32_t aCount) {
  if (bbsMode == bmRead) return 0;
  mbsModified = true;
  return mbsStream->Write(aBuffer, aCount);
}

void TzbMemoBlobStream::Truncate() {
  if (bbsMode == bmRead) CheckFieldError(zbErr::ReadOnlyField);
  // A buffer that is itself a BLOB stream cuts its own BLOB directly, so nothing is marked for
  // writing back.
  if (auto* blob = dynamic_cast<TzbBaseBlobStream*>(mbsStream)) {
    blob->Truncate();
    return;
  }
  if (mbsStream->Position() < mbsStream->Size()) {
    mbsStream->SetSize(mbsStream->Position());
    mbsModified = true;
  }
}

// Reads the buffer's bytes in the default code page, turns them into wide text and stores that
// either as it is or in mbsCodePage.
void TzbMemoBlobStream::WriteBack() {
  if (!mbsModified || !mbsInnerStream) return;
  std::string bytes;
  if (auto* ansi = dynamic_cast<TzbAnsiStringStream*>(mbsStream)) bytes = ansi->DataString();
  else if (auto* memory = dynamic_cast<TzbMemoryStream*>(mbsStream))
    bytes.assign(static_cast<const char*>(memory->Memory()), static_cast<size_t>(memory->Size()));
  const TzbWideString text = zbStringToWideString(bytes, 0);
  mbsInnerStream->SetPosition(0);
  if (!text.empty()) {
    if (mbsIsWide) {
      // Two bytes for each character unit: "abc" is written as 6 bytes.
      mbsInnerStream->WriteBuffer(text.data(), static_cast<int32_t>(text.size() * 2));
    } else {
      const std::string converted = zbWideStringToString(text, mbsCodePage);
      if (!converted.empty()) mbsInnerStream->WriteBuffer(converted.data(), static_cast<int32_t>(converted.size()));
    }
  }
  // Removes the rest of a longer old text: 4 bytes written over 10 leave 4. For empty text the
  // position is still 0, so the BLOB ends up empty.
  mbsInnerStream->Truncate();
}
