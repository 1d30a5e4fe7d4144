#include "engine/zbsdCursorWrapper.h"

#include "dictionary/zbsdDictionaryItem.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include <algorithm>
#include <cstring>
#include "platform/zbCodePage.h"
#include "platform/zbUnicode.h"

namespace {

constexpr const char* kAlreadyEditing = "Already in Insert or Edit mode";
constexpr const char* kNotEditing = "Not in Insert or Edit mode";

void CheckCursor(uint32_t aResult) {
  if (aResult != 0) throw EzbBaseDictionaryException(static_cast<int64_t>(aResult));
}

void CheckBlob(uint32_t aResult) {
  if (aResult != 0) throw EzbBaseException(static_cast<int64_t>(aResult));
}

// True when a record was read; false at either end of the table. Any other
// failure is no end of the table and raises.
bool ReadRecord(uint32_t aResult) {
  if (aResult == 0) return true;
  if (aResult == zbErr::AtEndOfTable || aResult == zbErr::AtBeginningOfTable) return false;
  throw EzbBaseDictionaryException(static_cast<int64_t>(aResult));
}

// The code page of an 8-bit memo: the field's storage code page, else ANSI.
uint16_t MemoCodePage(TzbFieldDescriptor& aField) {
  const uint16_t codePage = aField.ldiOuterGetUsedStorageCodePage();
  return codePage != 0 ? codePage : zbGetAnsiCodePage();
}

TzbInterOpBool InterOpBool(bool aValue) noexcept { return aValue ? -1 : 0; }

// Runs a native operation for an IzbCursor method: any exception becomes the
// failure result and is dropped.
template <class F>
HRESULT Guarded(F&& aOperation) noexcept {
  try {
    aOperation();
    return S_OK;
  } catch (...) {
    return zbCursorCallFailed;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBasewrapper

HRESULT TzbBasewrapper::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbErrorInt>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

std::u16string TzbBasewrapper::LastError() {
  std::lock_guard guard(bwLock);
  std::u16string result;
  result.swap(fLastError);
  return result;
}

HRESULT TzbBasewrapper::LastError(std::u16string& aText) {
  aText = LastError();
  return S_OK;
}

void TzbBasewrapper::SetLastError(const std::string& aText) {
  std::u16string text = zbUtf8ToUtf16(aText);
  std::lock_guard guard(bwLock);
  fLastError = std::move(text);
}

void TzbBasewrapper::SetLastError(std::exception_ptr aException) {
  try {
    std::rethrow_exception(aException);
  } catch (const std::exception& e) {
    SetLastError(std::string(e.what()));
  } catch (...) {
    SetLastError(std::string("Unknown exception"));
  }
}

// ---------------------------------------------------------------------------
// TzbsdCursorWrapper: life

TzbsdCursorWrapper::TzbsdCursorWrapper(TzbAbstractCursor* aCursor, const std::string& aTableName, bool aDoFirst)
    : cwCursor(aCursor), cwTableName(aTableName) {
  try {
    // The cursor may go with its database while the hosted side still holds us.
    cwCursor->SetDestroyFlag(&cwCursorGone);
    if (TzbBaseTableDescriptor* table = cwCursor->TableDescriptor()) cwFieldsDescriptor = table->FieldsDescriptor();
    cwRecordBuffer = cwCursor->RecordBufferAlloc();
    if (aDoFirst) _First();
  } catch (...) {
    cwFree();
    throw;
  }
}

TzbsdCursorWrapper::~TzbsdCursorWrapper() { cwFree(); }

void TzbsdCursorWrapper::cwFree() noexcept {
  if (cwCursorGone.load()) {
    // The cursor went with its database; the buffer came from the engine's
    // allocator all the same.
    if (cwRecordBuffer) zbFreeMem(cwRecordBuffer);
    cwRecordBuffer = nullptr;
    return;
  }
  try {
    if (cwRecordBuffer) cwCursor->RecordBufferFree(cwRecordBuffer);
  } catch (...) {
  }
  cwRecordBuffer = nullptr;
  cwCursor->SetDestroyFlag(nullptr);
  cwCursorGone.store(true);
  if (!fOwnCursor) return;
  // A session busy on another thread refuses the close; the cursor then
  // goes with its database.
  cwCursor->Close();
}

HRESULT TzbsdCursorWrapper::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbCursor, IzbExtendableServerObject>(this, aIID, aObj)) return S_OK;
  return TzbBasewrapper::QueryInterface(aIID, aObj);
}

TzbAbstractCursor& TzbsdCursorWrapper::cwLiveCursor() const {
  if (cwCursorGone.load())
    throw EzbBaseException(static_cast<int64_t>(zbErr::InvalidHandle),
                           std::string("The cursor of this wrapper was closed by the server"));
  return *cwCursor;
}

TzbFieldsDescriptor& TzbsdCursorWrapper::cwFields() const {
  if (!cwFieldsDescriptor) throw EzbBaseException(static_cast<int64_t>(zbErr::NotSupported));
  return *cwFieldsDescriptor;
}

int32_t TzbsdCursorWrapper::FieldCount() const { return cwFieldsDescriptor ? cwFieldsDescriptor->FieldCount() : 0; }

int32_t TzbsdCursorWrapper::cwFieldNumber(const std::string& aFieldName) const {
  const int32_t field = cwFields().GetFieldFromName(aFieldName);
  if (field < 0) throw EzbBaseException(static_cast<int64_t>(zbErr::InvalidFieldName));
  return field;
}

void TzbsdCursorWrapper::cwCheckFieldIndex(int32_t aFieldIndex) const {
  if (aFieldIndex < 0 || aFieldIndex >= cwFields().FieldCount())
    throw EzbBaseException(static_cast<int64_t>(zbErr::InvalidFieldName));
}

// ---------------------------------------------------------------------------
// State and navigation

void TzbsdCursorWrapper::cwSetState(TzbsdCursorWrapperState aState) {
  if (aState == cwState) return;
  const TzbsdCursorWrapperState left = cwState;
  cwState = aState;
  if (left == zbdsEdit) cwLiveCursor().RecordLockRelease(true);
}

void TzbsdCursorWrapper::cwCheckBrowse() const {
  if (cwState != zbdsBrowse) throw EzbBaseException(kAlreadyEditing);
}

void TzbsdCursorWrapper::cwCheckInsertOrEdit() const {
  if (cwState == zbdsBrowse) throw EzbBaseException(kNotEditing);
}

void TzbsdCursorWrapper::_First() {
  cwEof = false;
  cwBof = true;
  cwSetState(zbdsBrowse);
  TzbAbstractCursor& cursor = cwLiveCursor();
  CheckCursor(cursor.SetToBegin());
  if (!ReadRecord(cursor.RecordGetNext(zbltNoLock, cwRecordBuffer))) cwEof = true;
}

void TzbsdCursorWrapper::_Last() {
  cwEof = false;
  cwBof = false;
  cwSetState(zbdsBrowse);
  TzbAbstractCursor& cursor = cwLiveCursor();
  CheckCursor(cursor.SetToEnd());
  if (!ReadRecord(cursor.RecordGetPrior(zbltNoLock, cwRecordBuffer))) cwBof = true;
  cwEof = true;
}

void TzbsdCursorWrapper::_Next() {
  cwEof = false;
  cwBof = false;
  cwSetState(zbdsBrowse);
  if (!ReadRecord(cwLiveCursor().RecordGetNext(zbltNoLock, cwRecordBuffer))) cwEof = true;
}

void TzbsdCursorWrapper::_Prior() {
  cwEof = false;
  cwBof = false;
  cwSetState(zbdsBrowse);
  if (!ReadRecord(cwLiveCursor().RecordGetPrior(zbltNoLock, cwRecordBuffer))) cwBof = true;
}

void TzbsdCursorWrapper::_Insert() {
  cwCheckBrowse();
  TzbFieldsDescriptor& fields = cwFields();
  std::fill_n(cwRecordBuffer, static_cast<size_t>(fields.RecordLength()), uint8_t{0});
  fields.InitRecord(cwRecordBuffer);
  cwSetState(zbdsInsert);
}

void TzbsdCursorWrapper::_Edit() {
  cwCheckBrowse();
  // A record that cannot be locked now shows when it is posted.
  cwLiveCursor().RecordGet(zbltWriteLock, cwRecordBuffer);
  cwSetState(zbdsEdit);
}

void TzbsdCursorWrapper::_EditBuffer() {
  cwCheckBrowse();
  cwSetState(zbdsEdit);
}

void TzbsdCursorWrapper::cwPost(bool aReread) {
  cwCheckInsertOrEdit();
  TzbAbstractCursor& cursor = cwLiveCursor();
  // A failure raises before the state changes: the caller keeps its buffer
  // and can mend it.
  if (cwState == zbdsInsert)
    CheckCursor(cursor.RecordInsert(zbltNoLock, cwRecordBuffer));
  else
    CheckCursor(cursor.RecordModify(cwRecordBuffer, true));
  if (aReread) cursor.RecordGet(zbltNoLock, cwRecordBuffer);
  cwSetState(zbdsBrowse);
}

void TzbsdCursorWrapper::_Post() { cwPost(true); }

void TzbsdCursorWrapper::_PostBuffer() { cwPost(false); }

void TzbsdCursorWrapper::_Cancel() {
  cwCheckInsertOrEdit();
  cwSetState(zbdsBrowse);
  cwLiveCursor().RecordGet(zbltNoLock, cwRecordBuffer);
}

void TzbsdCursorWrapper::_Delete() {
  TzbAbstractCursor& cursor = cwLiveCursor();
  CheckCursor(cursor.RecordDelete(nullptr));
  if (!ReadRecord(cursor.RecordGetPrior(zbltNoLock, cwRecordBuffer))) {
    cwBof = true;
    if (!ReadRecord(cursor.RecordGetNext(zbltNoLock, cwRecordBuffer))) cwEof = true;
  }
}

uint32_t TzbsdCursorWrapper::_RecordCount() {
  uint32_t count = 0;
  cwLiveCursor().GetRecordCount(count, false);
  return count;
}

void TzbsdCursorWrapper::_EmptyTable() {
  CheckCursor(cwLiveCursor().DeleteRecords());
  _First();
}

// ---------------------------------------------------------------------------
// Fields

Variant TzbsdCursorWrapper::_GetFieldByName(const std::string& aFieldName) {
  return _GetFieldByIndex(cwFieldNumber(aFieldName));
}

Variant TzbsdCursorWrapper::_GetFieldByIndex(int32_t aFieldIndex) {
  cwCheckFieldIndex(aFieldIndex);
  return cwFields().fsdGetFieldByIndexAsVariant(cwRecordBuffer, aFieldIndex);
}

void TzbsdCursorWrapper::_SetFieldByName(const std::string& aFieldName, const Variant& aValue) {
  cwCheckInsertOrEdit();
  _SetFieldByIndex(cwFieldNumber(aFieldName), aValue);
}

void TzbsdCursorWrapper::_SetFieldByIndex(int32_t aFieldIndex, const Variant& aValue) {
  cwCheckInsertOrEdit();
  cwCheckFieldIndex(aFieldIndex);
  cwFields().fsdSetFieldByIndexAsVariant(cwRecordBuffer, aFieldIndex, aValue);
}

std::string TzbsdCursorWrapper::_GetFieldName(int32_t aIndex) {
  cwCheckFieldIndex(aIndex);
  return cwFields().FieldDescriptor(aIndex)->Name();
}

// ---------------------------------------------------------------------------
// Keys and BLOBs

bool TzbsdCursorWrapper::FindKey(const std::string& /*aIndexName*/, const std::vector<Variant>& aValues) {
  // The key is always the first two fields; fewer values would leave a key
  // field unset.
  if (aValues.size() < 2) throw EzbBaseException(static_cast<int64_t>(zbErr::InvalidParameter));
  TzbAbstractCursor& cursor = cwLiveCursor();
  uint8_t* key = cursor.RecordBufferAlloc();
  struct TKeyGuard {
    TzbAbstractCursor& Cursor;
    uint8_t* Key;
    ~TKeyGuard() { Cursor.RecordBufferFree(Key); }
  } guard{cursor, key};
  cursor.SetFieldAsVariant(key, 0, aValues[0]);
  cursor.SetFieldAsVariant(key, 1, aValues[1]);
  if (cursor.SetToKey(skaEqualFirst, 2, 0, false, key) != 0) return false;
  CheckCursor(cursor.RecordGetNext(zbltReadLock, cwRecordBuffer));
  return true;
}

std::string TzbsdCursorWrapper::GetBlob(const std::string& aFieldName) {
  const int32_t field = cwFieldNumber(aFieldName);
  TzbFieldDescriptor& desc = *cwFields().FieldDescriptor(field);
  const TzbFieldType type = desc.FieldType();
  if (type != zbtBlobMemo && type != zbtBlobWideMemo)
    throw EzbBaseException(static_cast<int64_t>(zbErr::InvalidFieldType));
  int64_t blobNr = 0;
  std::memcpy(&blobNr, cwRecordBuffer + desc.Offset(), sizeof(blobNr));
  if (blobNr == 0) return {};
  TzbAbstractCursor& cursor = cwLiveCursor();
  uint32_t length = 0;
  CheckBlob(cursor.BlobGetLength(field, blobNr, length, false));
  if (length == 0) return {};
  if (type == zbtBlobWideMemo && length % 2 != 0)
    throw EzbBaseException(static_cast<int64_t>(zbErr::IncompatibleStream));
  std::string bytes(length, '\0');
  TzbStaticMemoryStream stream(bytes.data(), static_cast<int32_t>(length));
  CheckBlob(cursor.BlobRead(field, blobNr, 0, length, &stream, false));
  if (type == zbtBlobWideMemo) {
    std::u16string text(length / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), length);
    return zbUtf16ToUtf8(text);
  }
  std::u16string text;
  if (!zbCodePageToUtf16(MemoCodePage(desc), bytes, text))
    throw EzbBaseException(static_cast<int64_t>(zbErr::IncompatibleStream));
  return zbUtf16ToUtf8(text);
}

void TzbsdCursorWrapper::SetBlobValue(const std::string& aFieldName, const std::string& aValue) {
  const int32_t field = cwFieldNumber(aFieldName);
  TzbFieldsDescriptor& fields = cwFields();
  TzbFieldDescriptor& desc = *fields.FieldDescriptor(field);
  const TzbFieldType type = desc.FieldType();
  std::string bytes;
  if (type == zbtBlobMemo) {
    if (!zbUtf16ToCodePage(MemoCodePage(desc), zbUtf8ToUtf16(aValue), bytes))
      throw EzbBaseException(static_cast<int64_t>(zbErr::IncompatibleStream));
  } else if (type == zbtBlobWideMemo) {
    const std::u16string text = zbUtf8ToUtf16(aValue);
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  } else {
    throw EzbBaseException(static_cast<int64_t>(zbErr::InvalidFieldType));
  }
  if (bytes.size() > UINT32_MAX / 2) throw EzbBaseException(static_cast<int64_t>(zbErr::InvalidParameter));
  const auto length = static_cast<uint32_t>(bytes.size());
  TzbAbstractCursor& cursor = cwLiveCursor();
  int64_t blobNr = 0;
  std::memcpy(&blobNr, cwRecordBuffer + desc.Offset(), sizeof(blobNr));
  if (length == 0) {
    // The BLOB is left as it is: the engine refuses a post that drops a
    // BLOB changed in the same edit, so it is not cut to nothing first.
    fields.SetRecordFieldNull(field, cwRecordBuffer, true);
    return;
  }
  if (blobNr != 0) {
    uint32_t current = 0;
    CheckBlob(cursor.BlobGetLength(field, blobNr, current, false));
    if (length < current) CheckBlob(cursor.BlobTruncate(field, blobNr, length));
    CheckBlob(cursor.BlobWrite(field, blobNr, 0, length, bytes.data()));
    return;
  }
  CheckBlob(cursor.BlobCreate(field, blobNr));
  CheckBlob(cursor.BlobWrite(field, blobNr, 0, length, bytes.data()));
  fields.SetRecordField(field, cwRecordBuffer, &blobNr);
}

// ---------------------------------------------------------------------------
// IzbCursor

HRESULT TzbsdCursorWrapper::GetTableName(std::u16string& aName) {
  return Guarded([&] { aName = zbUtf8ToUtf16(cwTableName); });
}

HRESULT TzbsdCursorWrapper::GetFieldCount(int32_t& aCount) {
  return Guarded([&] { aCount = cwFields().FieldCount(); });
}

HRESULT TzbsdCursorWrapper::GetFieldIndex(const std::u16string& aName, int32_t& aIndex) {
  // The cursor's current dictionary may differ from the one taken at
  // construction (a restructured table).
  return Guarded([&] { aIndex = cwLiveCursor().GetFieldFromName(zbUtf16ToUtf8(aName)); });
}

HRESULT TzbsdCursorWrapper::GetFieldName(int32_t aIndex, std::u16string& aName) {
  return Guarded([&] { aName = zbUtf8ToUtf16(_GetFieldName(aIndex)); });
}

HRESULT TzbsdCursorWrapper::Eof(TzbInterOpBool& aEof) {
  aEof = InterOpBool(cwEof);
  return S_OK;
}

HRESULT TzbsdCursorWrapper::Bof(TzbInterOpBool& aBof) {
  aBof = InterOpBool(cwBof);
  return S_OK;
}

HRESULT TzbsdCursorWrapper::First() { return Guarded([&] { _First(); }); }
HRESULT TzbsdCursorWrapper::Last() { return Guarded([&] { _Last(); }); }
HRESULT TzbsdCursorWrapper::Next() { return Guarded([&] { _Next(); }); }
HRESULT TzbsdCursorWrapper::Prior() { return Guarded([&] { _Prior(); }); }
HRESULT TzbsdCursorWrapper::Edit() { return Guarded([&] { _Edit(); }); }
HRESULT TzbsdCursorWrapper::EditBuffer() { return Guarded([&] { _EditBuffer(); }); }
HRESULT TzbsdCursorWrapper::Insert() { return Guarded([&] { _Insert(); }); }
HRESULT TzbsdCursorWrapper::Post() { return Guarded([&] { _Post(); }); }
HRESULT TzbsdCursorWrapper::PostBuffer() { return Guarded([&] { _PostBuffer(); }); }
HRESULT TzbsdCursorWrapper::Cancel() { return Guarded([&] { _Cancel(); }); }
HRESULT TzbsdCursorWrapper::Delete() { return Guarded([&] { _Delete(); }); }
HRESULT TzbsdCursorWrapper::EmptyTable() { return Guarded([&] { _EmptyTable(); }); }

HRESULT TzbsdCursorWrapper::RecordCount(uint32_t& aCount) {
  return Guarded([&] { aCount = _RecordCount(); });
}

HRESULT TzbsdCursorWrapper::GetFieldByName(const std::u16string& aName, Variant& aValue) {
  return Guarded([&] { aValue = _GetFieldByName(zbUtf16ToUtf8(aName)); });
}

HRESULT TzbsdCursorWrapper::SetFieldByName(const std::u16string& aName, const Variant& aValue) {
  return Guarded([&] { _SetFieldByName(zbUtf16ToUtf8(aName), aValue); });
}

HRESULT TzbsdCursorWrapper::GetFieldByIndex(int32_t aIndex, Variant& aValue) {
  return Guarded([&] { aValue = _GetFieldByIndex(aIndex); });
}

HRESULT TzbsdCursorWrapper::SetFieldByIndex(int32_t aIndex, const Variant& aValue) {
  return Guarded([&] { _SetFieldByIndex(aIndex, aValue); });
}

HRESULT TzbsdCursorWrapper::GetFieldType(int32_t aIndex, int32_t& aType) {
  return Guarded([&] {
    cwCheckFieldIndex(aIndex);
    aType = static_cast<int32_t>(cwFields().FieldDescriptor(aIndex)->FieldType()) + 100;
  });
}

HRESULT TzbsdCursorWrapper::GetFieldLength(int32_t aIndex, int32_t& aLength) {
  return Guarded([&] {
    cwCheckFieldIndex(aIndex);
    aLength = cwFields().FieldDescriptor(aIndex)->Units();
  });
}

HRESULT TzbsdCursorWrapper::GetFieldRequired(int32_t aIndex, TzbInterOpBool& aRequired) {
  return Guarded([&] {
    cwCheckFieldIndex(aIndex);
    aRequired = InterOpBool(cwFields().FieldDescriptor(aIndex)->Required());
  });
}
