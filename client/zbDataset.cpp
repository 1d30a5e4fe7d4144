/*
 * Presents a server cursor as a TDataSet, turning its records into buffers, bookmarks, field
 * values and BLOB streams. Opening creates the server cursor and the field mappers before
 * InternalOpen binds the fields and sizes the buffers. Records then arrive singly through
 * GetRecord or in blocks through BlockReadNext, and GetActiveRecBuf picks the buffer the field
 * accessors work on in the current state. dsFlipOrder reverses both ways of reading, and
 * dsInternalWriteOnly makes the table look empty to them. Cursor calls return error codes, which
 * CheckError and its relatives turn into exceptions.
 */
#include "client/zbDataset.h"

#include "client/zbBlobStream.h"
#include "client/zbMemoField.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdValidationEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllTypes.h"
#include "platform/zbFormat.h"

namespace {

// Compared with the high byte of an error code: a result of 0x2801, shifted right by 8, belongs to
// this category.
constexpr uint32_t kLockCategory = 0x28;

// Copies the bytes because values inside a block stream may lie at unaligned addresses.
int32_t Read32(const uint8_t* aAt) {
  int32_t v;
  std::memcpy(&v, aAt, 4);
  return v;
}

bool IsBlobType(TzbFieldType aType) {
  return aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtBlobWideMemo;
}

}  // namespace

// ---------------------------------------------------------------------------
// BLOB fields

TBlobField::TBlobField(TComponent* aOwner, TFieldType aType) : TField(aOwner, aType, 0) {}

// The record buffer holds the 8-byte number of the BLOB, not its content; the content is reached
// through a BLOB stream.
Variant TBlobField::FromBuffer(const void* aBuffer) const {
  int64_t nr;
  std::memcpy(&nr, aBuffer, 8);
  return Variant(nr);
}

void TBlobField::ToBuffer(const Variant& aValue, void* aBuffer) const {
  const int64_t nr = aValue.AsInt64();
  std::memcpy(aBuffer, &nr, 8);
}

std::string TBlobField::GetAsString() const {
  auto* dataset = dynamic_cast<TzbDataset*>(DataSet());
  if (!dataset) return TField::GetAsString();
  // CreateBlobStream hands over a new stream that the caller has to free, hence the unique_ptr.
  std::unique_ptr<TStream> stream(dataset->CreateBlobStream(const_cast<TBlobField*>(this), bmRead));
  const int32_t size = stream->Size();
  // A size beyond the int range reads as nothing rather than as a huge
  // allocation.
  if (size <= 0) return {};
  stream->SetPosition(0);
  std::string bytes(static_cast<size_t>(size), '\0');
  // A read may deliver fewer bytes than Size promised, so the string is cut to what really came.
  bytes.resize(static_cast<size_t>(stream->Read(bytes.data(), size)));
  return bytes;
}

void TBlobField::SetAsStringValue(const std::string& aValue) {
  auto* dataset = dynamic_cast<TzbDataset*>(DataSet());
  if (!dataset) {
    TField::SetAsStringValue(aValue);
    return;
  }
  // An empty text clears the field to null instead of storing an empty BLOB.
  if (aValue.empty()) {
    Clear();
    return;
  }
  std::unique_ptr<TStream> stream(dataset->CreateBlobStream(this, bmWrite));
  stream->WriteBuffer(aValue.data(), static_cast<int32_t>(aValue.size()));
}

void TBlobField::SetVarValue(const Variant& aValue) {
  // Strings are content and go through the stream. Other variants go to the base class, whose
  // value in this field is the BLOB number.
  const TzbVarType type = aValue.VarType();
  if (type == varOleStr || type == varUString || type == varString) {
    SetAsStringValue(aValue.AsString());
    return;
  }
  TField::SetVarValue(aValue);
}

// ---------------------------------------------------------------------------
// The block stream

uint32_t zbCheckBlockStream(const uint8_t* aData, int32_t aSize, const TzbFieldsDescriptor& aFields,
                            int32_t aBookmarkSize, TzbRecordGetBatchExOptions aOptions, TzbBlockStreamInfo& aInfo,
                            std::string& aDamage) {
  // The stream is a 4-byte status, a 4-byte count and the entries. An entry is its 4-byte length,
  // the record, the bookmark if asked for, and then the BLOBs, each with its own 4-byte length. A
  // return of 0 says that the layout holds; the status may still carry an error, which the caller
  // has to look at.
  aInfo = {};
  // aInfo is cleared on failure so that a half-filled entry list cannot be used.
  auto fail = [&](const char* aWhat) {
    aDamage = aWhat;
    aInfo = {};
    return zbErr::InvalidParameter;
  };
  if (aSize < 8) return fail("short header");
  aInfo.Status = static_cast<uint32_t>(Read32(aData));
  const int32_t count = Read32(aData + 4);
  if (count < 0) return fail("negative record count");
  const int32_t recordLength = aFields.RecordLength();
  // Lengths and positions are summed in 64 bits, so a damaged length cannot overflow past the
  // bounds tests.
  const int64_t baseLength = recordLength + (aOptions.Contains(gboBookmarks) ? int64_t{aBookmarkSize} : 0);
  std::vector<int32_t> blobFields;
  if (aOptions.Contains(gboBlobs)) aFields.HasBlobFields(&blobFields);
  // Each entry takes at least its 4-byte length, so a count beyond that is
  // damage before anything is reserved for it.
  if (count > (aSize - 8) / 4) return fail("record count beyond the stream");
  aInfo.Entries.reserve(static_cast<size_t>(count));
  int64_t pos = 8;
  for (int32_t i = 0; i < count; ++i) {
    if (pos + 4 > aSize) return fail("entry length beyond the stream");
    const int32_t length = Read32(aData + pos);
    if (length < baseLength) return fail("entry shorter than a record");
    const int64_t data = pos + 4;
    const int64_t end = data + length;
    if (end > aSize) return fail("entry beyond the stream");
    // The BLOBs follow the record and bookmark in field order, each where
    // its field says; together they fill the entry exactly.
    int64_t next = data + baseLength;
    for (const int32_t field : blobFields) {
      bool isNull = true;
      int64_t at = 0;
      // In a batch with BLOBs the field holds a position counted from the start of the stream.
      // With data at 12, a 20-byte record and an 8-byte bookmark, the first BLOB must be at 40; if
      // it has 5 bytes, the next position is 49 and the entry length must be 37.
      aFields.GetRecordField(field, aData + data, isNull, &at);
      if (isNull) continue;
      if (at != next || at + 4 > end) return fail("BLOB position outside its entry");
      // Read as unsigned, so a length with the top bit set stays large and fails the bounds test
      // instead of turning negative.
      const int64_t blobLength = static_cast<uint32_t>(Read32(aData + at));
      // A length of zero is damage too, because a field without content is marked null and was
      // skipped above.
      if (blobLength == 0 || at + 4 + blobLength > end) return fail("BLOB length beyond its entry");
      next = at + 4 + blobLength;
    }
    if (next != end) return fail("entry length disagrees with its contents");
    // The entry is remembered by the position of its length, so BlockRecord has to add 4 to reach
    // the record.
    aInfo.Entries.push_back(static_cast<int32_t>(pos));
    pos = end;
  }
  // A failed status leaves the size field of the failed entry behind.
  const int64_t rest = aSize - pos;
  if (!(rest == 0 || (aInfo.Status != 0 && rest == 4))) return fail("bytes after the last entry");
  aInfo.Count = count;
  return 0;
}

// ---------------------------------------------------------------------------
// Construction and connection

TzbDataset::TzbDataset(TComponent* aOwner) : TDataSet(aOwner), dsCursor(std::make_unique<TzbCursor>(this)) {
  // dsCursor must exist by now, as the default database is attached to it.
  AssignDefaultConnection();
}


void TzbDataset::BeforeDestruction() {
  // Closing happens while the whole object still exists, so overridden methods and events work. A
  // failure is swallowed because destruction goes on regardless.
  try {
    Close();
  } catch (...) {
  }
  TDataSet::BeforeDestruction();
}

TzbDataset::~TzbDataset() {
  // Normally Close has freed the server cursor already and FreeServerCursor finds nothing left; it
  // matters when that close failed.
  dsCursor.reset();
  FreeServerCursor();
}

void TzbDataset::AssignDefaultConnection() {
  // Fills gaps and leaves settings in place: a session already chosen stays, and a dataset with an
  // alias or a database gets no default one.
  if (!dsSession) dsSession = TzbBaseSession::DefaultSession();
  if (dsAliasName.empty() && dsSession && !dsCursor->Database()) dsCursor->SetDatabase(dsSession->DefaultDatabase());
}

TzbBaseSession* TzbDataset::Session() {
  // The session of an attached database wins over the stored one, which is brought up to date
  // here.
  if (TzbDatabase* db = dsCursor->Database(); db && db->Session() != dsSession) dsSession = db->Session();
  return dsSession;
}

void TzbDataset::SetSession(TzbBaseSession* aValue) {
  if (aValue == dsSession) return;
  TzbDatabase* db = dsCursor->Database();
  // The attached database already belongs to the new session, so just the stored pointer changes.
  // That is why this path works on an open dataset.
  if (db && db->Session() == aValue) {
    dsSession = aValue;
    DataEvent(dePropertyChange, 0);
    return;
  }
  CheckInactive();
  // A dataset with an alias gets no database here; ResolveAliasDatabase looks the alias up in the
  // new session when it is next needed.
  TzbDatabase* next = dsAliasName.empty() && aValue ? aValue->DefaultDatabase() : nullptr;
  dsCursor->SetDatabase(next);
  if (next) dsAliasName = next->Implicit() ? next->AliasName() : std::string();
  dsSession = aValue;
  DataEvent(dePropertyChange, 0);
}

TzbDatabase* TzbDataset::Database() {
  // Asking for the database can open it, because an alias not yet resolved is resolved here.
  ResolveAliasDatabase();
  return dsCursor->Database();
}

void TzbDataset::SetDatabase(TzbDatabase* aValue) {
  TzbDatabase* old = dsCursor->Database();
  if (aValue == old) return;
  CheckInactive();
  if (aValue) {
    dsSession = aValue->Session();
    dsCursor->SetDatabase(nullptr);
    // An implicit database is remembered by its alias. An explicit one leaves the alias empty,
    // which makes ResolveAliasDatabase return at once and keep this database.
    dsAliasName = aValue->Implicit() ? aValue->AliasName() : std::string();
    dsCursor->SetDatabase(aValue);
  } else {
    // The session of the departing database is kept, so the dataset does not lose it along with
    // the database.
    if (old) dsSession = old->Session();
    dsCursor->SetDatabase(nullptr);
    dsAliasName.clear();
  }
  DataEvent(dePropertyChange, 0);
}

void TzbDataset::SetAliasName(const std::string& aValue) {
  size_t from = 0, to = aValue.size();
  while (from < to && static_cast<unsigned char>(aValue[from]) <= ' ') ++from;
  while (to > from && static_cast<unsigned char>(aValue[to - 1]) <= ' ') --to;
  const std::string value = aValue.substr(from, to - from);
  // A change of case or of surrounding blanks still means the same database, so it is stored even
  // while the dataset is open.
  if (zbSameTextAscii(value, dsAliasName)) {
    dsAliasName = value;
    return;
  }
  CheckInactive();
  // The old database is dropped at once, and the one for the new alias is attached on demand by
  // ResolveAliasDatabase.
  if (!value.empty()) dsCursor->SetDatabase(nullptr);
  dsAliasName = value;
  DataEvent(dePropertyChange, 0);
}

void TzbDataset::ResolveAliasDatabase() {
  if (dsAliasName.empty() || !dsSession) return;
  TzbDatabase* db = dsCursor->Database();
  // An attached database that already matches the alias is kept. Otherwise one known to the
  // session is preferred to opening another.
  if (db && zbSameTextAscii(db->AliasName(), dsAliasName)) return;
  TzbDatabase* found = dsSession->FindDatabase(dsAliasName);
  if (!found) found = dsSession->OpenDatabase(dsAliasName);
  dsCursor->SetDatabase(found);
}

void TzbDataset::SetTimeout(int32_t aValue) {
  if (aValue == dsTimeout) return;
  dsTimeout = aValue;
  UpdateCursorTimeout();
}

uint32_t TzbDataset::GetEffectiveTimeout() {
  // Zero counts as a setting of the dataset's own. A negative value defers to the database, then
  // to the session, then to the client default.
  if (dsTimeout >= 0) return static_cast<uint32_t>(dsTimeout);
  if (TzbDatabase* db = dsCursor->Database()) return db->GetEffectiveTimeout();
  if (dsSession) return dsSession->GetEffectiveTimeout();
  return kDefaultClientTimeout;
}

void TzbDataset::UpdateCursorTimeout() {
  // Without a server cursor nothing is sent; OpenCursor applies the timeout when there is one.
  if (dsAbstractCursor) dsAbstractCursor->SetTimeout(GetEffectiveTimeout());
}

void TzbDataset::SetOptions(TzbDataSetOptions aValue) {
  if (aValue == dsOptions) return;
  // The options present in just one of the two sets, so the checks below react to a real change in
  // either direction.
  const TzbDataSetOptions changed = (aValue - dsOptions) | (dsOptions - aValue);
  if (changed.Contains(dsoOptimisticLocks) && (State() == dsEdit || State() == dsInsert || State() == dsSetKey))
    RaiseError("DataSet in editing mode");
  // CreateFields reads this option while it builds the fields, so a change on an open dataset
  // would not show.
  if (changed.Contains(dsoAddKeyAsVariantField)) CheckInactive();
  dsOptions = aValue;
}

void TzbDataset::SetFlipOrder(bool aValue) {
  if (aValue == dsFlipOrder) return;
  if (!Active()) {
    dsFlipOrder = aValue;
    return;
  }
  CheckBrowseMode();
  // A block is read in one direction and cannot be turned round, so reading restarts at the first
  // record of the new order.
  if (State() == dsBlockRead) {
    dsFlipOrder = aValue;
    First();
    return;
  }
  // The cursor is put on the current record before the direction changes; Resync then reads the
  // surrounding rows in the new order and the dataset keeps its place.
  UpdateCursorPos();
  dsFlipOrder = aValue;
  Resync(0);
}

std::string TzbDataset::Version() const {
  // The number carries four implied decimals: 12345 would show as 1.2345.
  return Format("%5.4f %s", {zbVersionNumber / 10000.0, std::string("kServer client")});
}

void TzbDataset::CursorStopping() {
  // The two closing paths can call each other, and the flags break the circle. With disClosing
  // set, the dataset started the close itself and there is nothing to do. Otherwise
  // disShutdownFromCursor tells CloseCursor not to close the cursor a second time.
  if (dsInternalState.Contains(disClosing)) return;
  dsInternalState.Include(disShutdownFromCursor);
  try {
    Close();
  } catch (...) {
    dsInternalState = dsInternalState - TzbDataSetInternalStates{disShutdownFromCursor};
    throw;
  }
  dsInternalState = dsInternalState - TzbDataSetInternalStates{disShutdownFromCursor};
}

// ---------------------------------------------------------------------------
// Errors

void TzbDataset::CheckError(uint32_t aErrorCode) {
  if (aErrorCode != 0) throw EzbDatabaseError::zbcCreate(this, aErrorCode);
}

void TzbDataset::CheckFieldError(TField* aField, uint32_t aErrorCode) {
  if (aErrorCode != 0) throw EzbDatabaseError::zbcCreate(aField, aErrorCode);
}

void TzbDataset::RaiseError(uint32_t aErrorCode) { throw EzbDatabaseError::zbcCreate(this, aErrorCode); }

void TzbDataset::RaiseError(uint32_t aErrorCode, const std::string& aMessage) {
  throw EzbDatabaseError::zbcCreate(this, aErrorCode, aMessage);
}

void TzbDataset::RaiseError(const std::string& aMessage) { throw EzbDatabaseError::zbcCreate(this, aMessage); }

// ---------------------------------------------------------------------------
// Opening and closing

void TzbDataset::SetActive(bool aValue) {
  // The flag is set for a real close alone. Both ways out reset it together with dsInsideScroll,
  // since an exception can leave a scroll unfinished.
  if (Active() && !aValue) dsDeactivating = true;
  try {
    TDataSet::SetActive(aValue);
  } catch (...) {
    dsActiveRuntime = Active();
    dsInsideScroll = dsDeactivating = false;
    throw;
  }
  dsActiveRuntime = Active();
  dsInsideScroll = dsDeactivating = false;
}

void TzbDataset::OpenCursor(bool aInfoQuery) {
  dsCursor->Open();
  OpenServerCursor();
  // Without a server cursor the method returns before the base class opens anything, so no
  // handlers or mappers are built.
  if (!dsAbstractCursor) return;
  dsAbstractCursor->SetTimeout(GetEffectiveTimeout());
  dsDefaultValueHandler = TzbDefaultValueHandler::CreateFor(dsFieldsDescriptor, aaClient, dsAbstractCursor);
  dsValidationsHandler = TzbValidationsHandler::CreateFor(dsFieldsDescriptor, aaClient, dsAbstractCursor);
  // The mappers have to exist before the base class goes on, because InternalOpen binds the fields
  // to them.
  CreateFieldMappers();
  TDataSet::OpenCursor(aInfoQuery);
}

void TzbDataset::CloseCursor() {
  // The size is put back after closing, so a dataset in block mode returns to it when it is opened
  // again.
  const int32_t blockReadSize = dsBlockReadSize;
  // Runs on success and on failure alike, so the cursor is closed and the block size restored even
  // if the server refuses part of the close.
  auto finish = [&] {
    if (!dsInternalState.Contains(disShutdownFromCursor)) {
      dsInternalState.Include(disClosing);
      try {
        dsCursor->Close();
      } catch (...) {
        dsInternalState = dsInternalState - TzbDataSetInternalStates{disClosing};
        throw;
      }
      dsInternalState = dsInternalState - TzbDataSetInternalStates{disClosing};
    }
    dsBlockReadSize = blockReadSize;
  };
  try {
    // The base class closes first, while the descriptors and mappers that the fields rely on still
    // exist.
    TDataSet::CloseCursor();
    FreeServerCursor();
    FreeFieldMappers();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Can be called repeatedly: pointers are set to null as they are released. The dictionary and
// descriptor pointers are merely dropped here.
void TzbDataset::FreeServerCursor() {
  ds_Dictionary = nullptr;
  dsTableDescriptor = nullptr;
  dsFieldsDescriptor = nullptr;
  dsRecRevField = false;
  dsExprFilter = dsFuncFilter = 0;
  ResetLookupCursor();
  // The handlers were created with the server cursor, so they go before it does.
  dsDefaultValueHandler.reset();
  dsValidationsHandler.reset();
  if (dsAbstractCursor) TzbAbstractServerObject::FreeObject(dsAbstractCursor);
  dsAbstractCursor = nullptr;
  dsBlockReadStream.reset();
  dsBlockInfo = {};
  dsBlockReadCount = dsBlockReadPos = 0;
  dsBlockReadEof = false;
}

// The order matters: the record length and bookmark size feed the buffer layout, the field
// definitions come before the fields, and the fields are bound before InitRecordBuffers asks for
// the size of the calculated ones.
void TzbDataset::InternalOpen() {
  dsRecordLength = dsFieldsDescriptor->RecordLength();
  InitBookmarkSize();
  InternalInitFieldDefs();
  if (FieldCount() == 0) CreateFields();
  else BindPersistentFields();
  BindFieldsEx(true);
  InitRecordBuffers();
  AllocKeyBuffers();
  AfterCursorOpened();
  // In block mode the dataset counts as write-only while it opens, so no single records are
  // fetched that the first block would bring again. DoAfterOpen restores the real setting.
  dsInternalWriteOnly = dsWriteOnly || dsBlockReadSize > 0;
  InternalFirst();
  // The filters the properties describe go to the new cursor.
  ApplyFilterText(dsFilterType, Filter(), FilterOptions());
  if (OnFilterRecord()) ApplyFilterCallback(true);
  if (dsFilterTimeout != 500) dsAbstractCursor->FilterSetTimeout(dsFilterTimeout);
  // Activation comes last, when the text filter, the callback and the timeout have been handed to
  // the cursor.
  if (Filtered()) ActivateFilters();
}

void TzbDataset::BindPersistentFields() {
  // Persistent fields take what the table now says of them.
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    if (field->FieldKind != fkData) continue;
    const int d = FieldDefs().IndexOf(field->FieldName);
    // A persistent field unknown to the table is left unbound here.
    if (d < 0) continue;
    const TFieldDef* def = FieldDefs().Items(d);
    CheckFieldCompatibility(field, def);
    if (field->DataType() == ftString) field->SetSize(def->Size);
    field->FieldNo = def->FieldNo;
    // Field numbers start at 1, so slot 0 of dsMappers is unused, and a null slot means that no
    // mapper exists for the field.
    if (def->FieldNo < static_cast<int>(dsMappers.size()) && dsMappers[static_cast<size_t>(def->FieldNo)])
      dsMappers[static_cast<size_t>(def->FieldNo)]->Bind(field);
  }
}

void TzbDataset::DoAfterOpen() {
  // The real write-only setting has to be back before ResetBlockRead, which would otherwise fetch
  // nothing.
  dsInternalWriteOnly = dsWriteOnly;
  if (dsBlockReadSize > 0) ResetBlockRead();
  TDataSet::DoAfterOpen();
}

void TzbDataset::InternalClose() {
  BindFieldsEx(false);
  // Fields made by CreateFields go with the close; persistent ones stay for the next opening.
  if (DefaultFields()) DestroyFields();
  FreeKeyBuffers();
}

void TzbDataset::InitBookmarkSize() {
  // The bookmark size depends on the current index. A table without indices keeps -1, and the
  // descriptor gives the size for that.
  int32_t indexID = -1;
  if (dsTableDescriptor->IndicesDescriptor()) dsAbstractCursor->GetIndexID(indexID);
  dsBookmarkSize = dsTableDescriptor->BookmarkSize(indexID);
  SetBookmarkSize(dsBookmarkSize);
}

void TzbDataset::InitRecordBuffers() {
  // Buffers still in use have the old size and layout; moving the offsets under them would send
  // later writes to the wrong place.
  if (dsRecordBufferCount != 0) RaiseError("Record buffers are still in use");
  // A buffer is the record, the bookmark, the calculated fields and 5 bytes of state. With a
  // record of 100, a bookmark of 20 and calculated fields of 8, the offsets are 100, 120 and 128
  // and the size is 133. The last state byte holds the bookmark flag.
  dsOffsetBookmark = dsRecordLength;
  dsOffsetCalcFlds = dsOffsetBookmark + dsBookmarkSize;
  dsOffsetRecInfos = dsOffsetCalcFlds + CalcFieldsSize();
  dsRecordBufferSize = dsOffsetRecInfos + 5;
  dsRecordBufferPool = zbGetMemoryPool(dsRecordBufferSize);
}

// ---------------------------------------------------------------------------
// Record buffers and reading

uint8_t* TzbDataset::AllocRecordBuffer() {
  auto* buffer = static_cast<uint8_t*>(dsRecordBufferPool.Alloc());
  std::memset(buffer, 0, static_cast<size_t>(dsRecordBufferSize));
  ++dsRecordBufferCount;
  return buffer;
}

void TzbDataset::FreeRecordBuffer(uint8_t*& aBuffer) {
  // A null pointer is not counted, so the number stays equal to the buffers handed out.
  // InitRecordBuffers depends on that.
  if (aBuffer) --dsRecordBufferCount;
  dsRecordBufferPool.Dispose(aBuffer);
}

uint32_t TzbDataset::CursorGetNext(TzbLockType aLockType, uint8_t* aData) {
  // A write-only dataset reports the end at once, so it looks empty without asking the server.
  if (dsInternalWriteOnly) return zbErr::AtEndOfTable;
  uint32_t result;
  // A filter timeout repeats the read until the handler cancels, and then the timeout code itself
  // is returned. Without a handler the read goes on.
  do result = dsAbstractCursor->RecordGetNext(aLockType, aData);
  while (result == zbErr::FilterTimedOut && !DoServerFilterTimeout());
  return result;
}

uint32_t TzbDataset::CursorGetPrior(TzbLockType aLockType, uint8_t* aData) {
  if (dsInternalWriteOnly) return zbErr::AtBeginningOfTable;
  uint32_t result;
  do result = dsAbstractCursor->RecordGetPrior(aLockType, aData);
  while (result == zbErr::FilterTimedOut && !DoServerFilterTimeout());
  return result;
}

uint32_t TzbDataset::CursorGetCurrent(TzbLockType aLockType, uint8_t* aData) {
  if (dsInternalWriteOnly) return zbErr::AtBeginningOfTable;
  return dsAbstractCursor->RecordGet(aLockType, aData);
}

bool TzbDataset::DoServerFilterTimeout() {
  bool cancel = false;
  if (OnServerFilterTimeout) OnServerFilterTimeout(this, cancel);
  return cancel;
}

TGetResult TzbDataset::GetRecord(uint8_t* aBuffer, TGetMode aGetMode, bool aDoCheck) {
  if (State() == dsBlockRead) {
    // The block serves the record in place; the window buffer only marks it.
    if (!BlockRecord()) return grEOF;
    std::memset(aBuffer + dsOffsetRecInfos, 0, 5);
    return grOK;
  }
  uint32_t result;
  switch (aGetMode) {
    // In flipped order the next record is the one before it in the table, so directions are
    // exchanged here and the two ends below.
    case gmNext: result = dsFlipOrder ? CursorGetPrior(zbltNoLock, aBuffer) : CursorGetNext(zbltNoLock, aBuffer); break;
    case gmPrior: result = dsFlipOrder ? CursorGetNext(zbltNoLock, aBuffer) : CursorGetPrior(zbltNoLock, aBuffer); break;
    default: result = CursorGetCurrent(zbltNoLock, aBuffer); break;
  }
  if (result == zbErr::AtBeginningOfTable) return dsFlipOrder ? grEOF : grBOF;
  if (result == zbErr::AtEndOfTable) return dsFlipOrder ? grBOF : grEOF;
  if (result != 0) {
    // Lock errors and timeouts raise even if the caller asked for no check. Other errors then come
    // back as grError.
    if (aDoCheck || (result >> 8) == kLockCategory || result == zbErr::TimedOut) CheckError(result);
    return grError;
  }
  std::memset(aBuffer + dsOffsetRecInfos, 0, 5);
  // The bookmark is taken from the cursor's position, so it has to be read before anything moves
  // the cursor off this record.
  CheckError(dsAbstractCursor->GetBookmark(aBuffer + dsOffsetBookmark, static_cast<uint32_t>(dsBookmarkSize)));
  CalculateFields(aBuffer);
  return grOK;
}

bool TzbDataset::GetCurrentRecord(uint8_t* aBuffer) {
  if (dsInternalWriteOnly || RecordCount() == 0) return false;
  uint8_t* active = ActiveBuffer();
  // A buffer without bfCurrent, such as that of a record being inserted, has no stored record
  // behind it to read.
  if (!active || GetBookmarkFlag(active) != bfCurrent) return false;
  // The cursor may stand on another row of the window, so it is brought to the active record
  // first.
  UpdateCursorPos();
  return dsAbstractCursor->RecordGet(zbltNoLock, aBuffer) == 0;
}

void TzbDataset::InternalFirst() {
  // The cursor is placed before the first record in reading order, which for a flipped dataset is
  // the end of the table.
  if (!dsInternalWriteOnly) CheckError(dsFlipOrder ? dsAbstractCursor->SetToEnd() : dsAbstractCursor->SetToBegin());
  ResetBlockRead();
}

void TzbDataset::InternalLast() {
  if (!dsInternalWriteOnly) CheckError(dsFlipOrder ? dsAbstractCursor->SetToBegin() : dsAbstractCursor->SetToEnd());
}

void TzbDataset::InternalInitRecord(uint8_t* aBuffer) {
  // Clearing comes before the defaults, which it would otherwise wipe out. The area behind the
  // record is zeroed last, which also resets bookmark and flag.
  dsAbstractCursor->RecordBufferClear(aBuffer);
  if (dsDefaultValueHandler) dsDefaultValueHandler->SetDefaultValuesInsert(aBuffer);
  std::memset(aBuffer + dsRecordLength, 0, static_cast<size_t>(dsRecordBufferSize - dsRecordLength));
}

void TzbDataset::InitRecordDefaults(uint8_t* aRecord) {
  // Touches the record part alone, so unlike InternalInitRecord it also works on memory without
  // room for bookmark and state.
  dsAbstractCursor->RecordBufferClear(aRecord);
  if (dsDefaultValueHandler) dsDefaultValueHandler->SetDefaultValuesInsert(aRecord);
}

void TzbDataset::InternalGotoBookmark(const uint8_t* aBookmark) {
  if (dsInternalWriteOnly) return;
  if (!aBookmark) RaiseError(zbErr::BookmarksDoNotMatch);
  CheckError(dsAbstractCursor->SetToBookmark(aBookmark, static_cast<uint32_t>(dsBookmarkSize)));
}

// Relies on the bookmark that GetRecord stored behind the record.
void TzbDataset::InternalSetToRecord(uint8_t* aBuffer) { InternalGotoBookmark(aBuffer + dsOffsetBookmark); }

void TzbDataset::GetBookmarkData(const uint8_t* aBuffer, uint8_t* aData) {
  std::memcpy(aData, aBuffer + dsOffsetBookmark, static_cast<size_t>(dsBookmarkSize));
}

void TzbDataset::SetBookmarkData(uint8_t* aBuffer, const uint8_t* aData) {
  if (!aData) {
    // No bookmark: the buffer stands for the end.
    std::memset(aBuffer + dsOffsetBookmark, 0, static_cast<size_t>(dsBookmarkSize));
    SetBookmarkFlag(aBuffer, bfEOF);
    return;
  }
  std::memcpy(aBuffer + dsOffsetBookmark, aData, static_cast<size_t>(dsBookmarkSize));
}

TBookmarkFlag TzbDataset::GetBookmarkFlag(const uint8_t* aBuffer) {
  // In block mode the window buffer is just a marker, so asking for its flag raises, while
  // SetBookmarkFlag ignores the call.
  if (State() == dsBlockRead) RaiseError(zbErr::NotSupported, "GetBookmarkFlag is not supported in BlockRead mode");
  return static_cast<TBookmarkFlag>(aBuffer[dsOffsetRecInfos + 4]);
}

void TzbDataset::SetBookmarkFlag(uint8_t* aBuffer, TBookmarkFlag aValue) {
  if (State() == dsInactive || State() == dsBlockRead) return;
  aBuffer[dsOffsetRecInfos + 4] = static_cast<uint8_t>(aValue);
}

void TzbDataset::ClearCalcFields(uint8_t* aBuffer) {
  std::memset(aBuffer + dsOffsetCalcFlds, 0, static_cast<size_t>(CalcFieldsSize()));
}

// ---------------------------------------------------------------------------
// Block reads

uint8_t* TzbDataset::BlockRecord() const noexcept {
  // The position counts from 1, and 0 means that no record has been reached.
  if (!dsBlockReadStream || dsBlockReadPos < 1 || dsBlockReadPos > dsBlockReadCount) return nullptr;
  // The pointer leads into the block's own memory past the 4-byte length, and is valid until the
  // next block is swapped in or the stream is reset.
  return static_cast<uint8_t*>(dsBlockReadStream->Memory()) + dsBlockInfo.Entries[static_cast<size_t>(dsBlockReadPos - 1)] + 4;
}

void TzbDataset::ResetBlockRead() {
  dsBlockReadStream.reset();
  dsBlockInfo = {};
  dsBlockReadCount = dsBlockReadPos = 0;
  dsBlockReadEof = false;
  // Outside block mode dropping the old block is enough; within it, the first block of the new
  // pass is fetched right away.
  if (State() != dsBlockRead) return;
  try {
    ActivateBuffers();
    SetBof(true);
    if (!dsInternalWriteOnly)
      CheckError(dsFlipOrder ? dsAbstractCursor->SetToEnd() : dsAbstractCursor->SetToBegin());
    BlockReadNext();
  } catch (...) {
    ClearBuffers();
    // If the first block fails, the dataset leaves block mode rather than stay in it without a
    // record. First is an attempt to give it a position, and its failure must not hide the
    // original error.
    dsBlockReadSize = 0;
    TDataSet::SetBlockReadSize(0);
    try {
      First();
    } catch (...) {
    }
    throw;
  }
}

void TzbDataset::BlockReadNext() {
  // Stepping within the loaded block needs no server call.
  if (dsBlockReadPos < dsBlockReadCount) {
    ++dsBlockReadPos;
  } else {
    if (dsInternalWriteOnly || dsBlockReadEof) {
      ClearBuffers();
      return;
    }
    // The next block goes into a stream of its own: a block that fails its
    // check leaves the current record where it was.
    if (!dsBlockReadSpare) dsBlockReadSpare = std::make_unique<TzbMemoryStream>();
    TzbMemoryStream& next = *dsBlockReadSpare;
    next.SetSize(0);
    // The writer counts its 8-byte header against the cut-off: below 9 bytes
    // no block would ever hold a record.
    const int32_t cutoff = std::max(dsBlockReadSize, 9);
    uint32_t result;
    // The stream's direction follows the flip order. The loop repeats after a filter timeout, just
    // as in the single reads.
    do result = dsAbstractCursor->RecordGetBatch(cutoff, dsBlockReadOptions, &next, -1, !dsFlipOrder);
    while (result == zbErr::FilterTimedOut && !DoServerFilterTimeout());
    CheckError(result);
    TzbBlockStreamInfo info;
    std::string damage;
    // Offsets in the block are later used without further tests, so the whole stream is checked
    // before it replaces the current one.
    if (const uint32_t bad = zbCheckBlockStream(static_cast<const uint8_t*>(next.Memory()), next.Size(),
                                                *dsFieldsDescriptor, dsBookmarkSize, dsBlockReadOptions, info, damage))
      RaiseError(bad, "Invalid block stream: " + damage);
    uint32_t status = info.Status;
    // The server names the ends of the table in its own order; swapping them leaves AtEndOfTable
    // as the one sign that reading is over.
    if (dsFlipOrder && status == zbErr::AtBeginningOfTable) status = zbErr::AtEndOfTable;
    else if (dsFlipOrder && status == zbErr::AtEndOfTable) status = zbErr::AtBeginningOfTable;
    // A block cut short by a filter timeout is accepted with the records it holds, and the next
    // call goes on from there.
    if (status != 0 && status != zbErr::AtEndOfTable && status != zbErr::FilterTimedOut) RaiseError(status);
    // The old block becomes the spare, so two streams take turns and their memory is used again.
    std::swap(dsBlockReadStream, dsBlockReadSpare);
    dsBlockInfo = std::move(info);
    dsBlockReadCount = dsBlockInfo.Count;
    dsBlockReadPos = 1;
    if (status == zbErr::AtEndOfTable) {
      // Records that came with the end status are still served. The flag makes the call after the
      // last of them end the read without asking the server.
      dsBlockReadEof = true;
      if (dsBlockReadCount == 0) {
        ClearBuffers();
        return;
      }
    }
    if (dsBlockReadCount == 0) {
      // Nothing came and nothing more is said: the read ends here.
      dsBlockReadEof = true;
      ClearBuffers();
      return;
    }
  }
  // The buffers may have been cleared earlier, and without them the dataset would count as empty.
  if (RecordCount() == 0) ActivateBuffers();
  if (CalcFieldsSize() > 0) {
    // The calculated fields see the record through a copy in the spare.
    uint8_t* spare = SpareBuffer();
    std::memcpy(spare, BlockRecord(), static_cast<size_t>(dsRecordLength));
    CalculateFields(spare);
  }
  // The distance of -1 is just a notice that the record changed, as no window of rows moves in
  // block mode.
  DataEvent(deDataSetScroll, -1);
}

void TzbDataset::SetBlockReadSize(int32_t aValue) {
  if (aValue < 0) aValue = 0;
  const int32_t old = dsBlockReadSize;
  dsBlockReadSize = aValue;
  // On a closed dataset the size is simply remembered, and DoAfterOpen starts the block read.
  if (!Active() || State() == dsInactive) {
    TDataSet::SetBlockReadSize(aValue);
    return;
  }
  if (aValue == 0 && old > 0) {
    // The cursor goes back to the record the block showed, which the
    // resynchronisation then reads.
    const uint8_t* record = BlockRecord();
    // The bookmark lies right behind the record in the entry, provided the blocks were read with
    // gboBookmarks. It must be used before ResetBlockRead frees the block.
    const bool placed = record && dsBlockReadOptions.Contains(gboBookmarks) &&
                        dsAbstractCursor->SetToBookmark(record + dsRecordLength,
                                                        static_cast<uint32_t>(dsBookmarkSize)) == 0;
    if (!placed) ClearBuffers();
    TDataSet::SetBlockReadSize(0);
    ResetBlockRead();
    // Without a bookmark the place is lost and the dataset starts again at the first record.
    if (!placed) First();
    return;
  }
  TDataSet::SetBlockReadSize(aValue);
  // Changing from one positive size to another keeps the loaded block; the new size applies from
  // the next fetch.
  if (old == 0 && aValue > 0) ResetBlockRead();
}

// A false result means that the state has no record to offer, and callers treat that as null or as
// an error. The buffers differ in extent: the block record and the filter record are not window
// buffers, so what lies behind the record cannot be assumed.
bool TzbDataset::GetActiveRecBuf(uint8_t*& aBuffer) {
  aBuffer = nullptr;
  switch (State()) {
    case dsBrowse:
      if (RecordCount() == 0) return false;
      aBuffer = ActiveBuffer();
      return true;
    case dsEdit:
    case dsInsert:
      aBuffer = ActiveBuffer();
      return aBuffer != nullptr;
    case dsSetKey: return GetKeyRecBuf(aBuffer);
    case dsCalcFields:
    case dsInternalCalc:
      // Calculations for a lookup have no calculation buffer and work on the lookup record.
      aBuffer = CalcBuffer() ? CalcBuffer() : dsLookupRecord;
      return aBuffer != nullptr;
    case dsFilter:
      aBuffer = dsRecordToFilter;
      return aBuffer != nullptr;
    case dsOldValue:
      // The old values exist during an edit alone; DataEvent fills and clears them.
      if (dsOldValuesBuffer.empty()) return false;
      aBuffer = dsOldValuesBuffer.data();
      return true;
    case dsBlockRead:
      if (RecordCount() == 0) return false;
      aBuffer = BlockRecord();
      return aBuffer != nullptr;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Events

void TzbDataset::CheckNoBlobStreams() {
  if (dsBlobStreamsHead) RaiseError(SzbBlobStreamsOpen);
}

void TzbDataset::CheckBlobStreamsThenFire(const TDataSetNotifyEvent& aEvent) {
  // Open BLOB streams work on the current record, so the step is refused before the handler has
  // run or anything has changed.
  CheckNoBlobStreams();
  if (aEvent) aEvent(this);
}

void TzbDataset::DoBeforeCancel() { CheckBlobStreamsThenFire(BeforeCancel); }
void TzbDataset::DoBeforeClose() { CheckBlobStreamsThenFire(BeforeClose); }
void TzbDataset::DoBeforeDelete() { CheckBlobStreamsThenFire(BeforeDelete); }
void TzbDataset::DoBeforeEdit() { CheckBlobStreamsThenFire(BeforeEdit); }
void TzbDataset::DoBeforeInsert() { CheckBlobStreamsThenFire(BeforeInsert); }
void TzbDataset::DoBeforePost() { CheckBlobStreamsThenFire(BeforePost); }
void TzbDataset::DoBeforeRefresh() { CheckBlobStreamsThenFire(BeforeRefresh); }

void TzbDataset::DoBeforeScroll() {
  CheckBlobStreamsThenFire(BeforeScroll);
  // Set after the check and the event, so that a scroll refused by either leaves no flag behind.
  dsInsideScroll = true;
}

void TzbDataset::DoAfterScroll() {
  dsInsideScroll = false;
  TDataSet::DoAfterScroll();
}

void TzbDataset::DataEvent(TDataEvent aEvent, intptr_t aInfo) {
  // Done before the test below, so that the flag follows the state even while events are switched
  // off.
  if (aEvent == deUpdateState) dsActiveRuntime = Active();
  if (dsIgnoreDataEvents) return;
  TDataSet::DataEvent(aEvent, aInfo);
  if (aEvent != deUpdateState) return;
  // Leaving the insert drops what batch-append BLOB streams collected.
  if (State() != dsInsert) dsBatchAppendBlobs.clear();
  if (State() == dsEdit && ActiveBuffer()) {
    const uint8_t* active = ActiveBuffer();
    // The whole buffer is saved as editing starts, so the record as it was can be read in the
    // dsOldValue state.
    dsOldValuesBuffer.assign(active, active + dsRecordBufferSize);
  } else {
    dsOldValuesBuffer.clear();
  }
}

// ---------------------------------------------------------------------------
// Fields

void TzbDataset::CreateFieldMappers() {
  FreeFieldMappers();
  const int32_t count = dsFieldsDescriptor->FieldCount();
  // One slot more than there are fields, so a field number, which starts at 1, is the index
  // directly. Slot 0 stays empty.
  const auto entries = static_cast<size_t>(count + 1);
  dsMapperZorbeToVcl.assign(entries, {});
  dsMapperVclToZorbe.assign(entries, {});
  dsMapperFieldOffset.assign(entries, 0);
  dsMappers.assign(entries, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    TzbFieldDescriptor* descriptor = dsFieldsDescriptor->FieldDescriptor(i);
    const auto n = static_cast<size_t>(i + 1);
    std::unique_ptr<TzbBaseVclFieldMapper> mapper =
        TzbBaseVclFieldMapper::GetMapperForDescriptor(descriptor, dsMapperZorbeToVcl[n], dsMapperVclToZorbe[n]);
    dsMapperFieldOffset[n] = descriptor->Offset();
    if (mapper) {
      // dsMappers borrows the pointer for lookup by number, while dsMapperList owns the object.
      dsMappers[n] = mapper.get();
      dsMapperList.push_back(std::move(mapper));
    }
  }
}

void TzbDataset::FreeFieldMappers() {
  dsMapperZorbeToVcl.clear();
  dsMapperVclToZorbe.clear();
  dsMapperFieldOffset.clear();
  dsMappers.clear();
  dsMapperList.clear();
}

void TzbDataset::InternalInitFieldDefs() {
  FieldDefs().Clear();
  for (int32_t i = 0; i < dsFieldsDescriptor->FieldCount(); ++i) {
    TzbFieldDescriptor* descriptor = dsFieldsDescriptor->FieldDescriptor(i);
    TFieldType type = ftUnknown;
    int32_t size = 0;
    TFieldAttributes attributes = 0;
    TzbBaseVclFieldMapper::MapZorbeDescriptorToVcl(descriptor, type, size, attributes);
    // A skipped type still uses up its number: if the second of three fields is unknown, the
    // definitions carry the numbers 1 and 3. So FieldNo matches the descriptor and not the
    // position in the list.
    if (type == ftUnknown) continue;
    TFieldDef* def = FieldDefs().Add(descriptor->Name(), type, size, descriptor->Required());
    def->FieldNo = i + 1;
    def->Hidden = (attributes & faHiddenCol) != 0;
    def->ReadOnly = (attributes & faReadonly) != 0;
    def->Fixed = (attributes & faFixed) != 0;
    SetFieldDefPropsFromDescriptor(def, descriptor);
  }
  FieldDefs().SetUpdated(true);
}

void TzbDataset::SetFieldDefPropsFromDescriptor(TFieldDef* aFieldDef, TzbFieldDescriptor* aFieldDescriptor) {
  if (aFieldDescriptor->FieldType() == zbtRecRev) aFieldDef->InternalCalcField = true;
  if (aFieldDef->DataType == ftBCD || aFieldDef->DataType == ftFMTBcd) {
    aFieldDef->Precision = aFieldDescriptor->Units();
    // For BCD fields Size means the decimal places, so the size from the mapping is replaced here.
    aFieldDef->Size = aFieldDescriptor->DecPl();
  }
}

void TzbDataset::CheckFieldCompatibility(TField* aField, const TFieldDef* aFieldDef) {
  // The types must be identical, which is checked before the base class makes its own test: the
  // mappers write values in the exact layout of the table's type.
  if (aField->DataType() != aFieldDef->DataType)
    DatabaseErrorFmt(SFieldTypeMismatch,
                     {aField->FieldName, FieldTypeName(aField->DataType()), FieldTypeName(aFieldDef->DataType)}, this);
  TDataSet::CheckFieldCompatibility(aField, aFieldDef);
}

TDataSet::TFieldClass TzbDataset::GetFieldClass(TFieldType aType) {
  switch (aType) {
    case ftMemo:
    case ftWideMemo:
      return [](TComponent* aOwner, TFieldType aFieldType, int32_t) -> TField* {
        return new TzbMemoField(aOwner, aFieldType);
      };
    case ftBlob:
    case ftGraphic:
    case ftFmtMemo:
      return [](TComponent* aOwner, TFieldType aFieldType, int32_t) -> TField* {
        return new TBlobField(aOwner, aFieldType);
      };
    default: return TDataSet::GetFieldClass(aType);
  }
}

void TzbDataset::CreateFields() {
  TDataSet::CreateFields();
  // The new field has the dataset as its owner, which frees it. Persistent fields get no such
  // addition, as InternalOpen does not call CreateFields for them.
  if (dsOptions.Contains(dsoAddKeyAsVariantField)) (new TzbKeyAsVariantField(this))->SetDataSet(this);
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    if (field->FieldNo >= 1 && field->FieldNo < static_cast<int>(dsMappers.size()))
      if (TzbBaseVclFieldMapper* mapper = dsMappers[static_cast<size_t>(field->FieldNo)]) mapper->Bind(field);
  }
}

void TzbDataset::BindFieldsEx(bool aBinding) {
  BindFields(aBinding);
  CollectBlobFields(aBinding);
}

void TzbDataset::CollectBlobFields(bool aBinding) {
  // The list is rebuilt at binding and left empty at unbinding, so no pointers remain to fields
  // about to be destroyed.
  dsBlobFields.clear();
  if (!aBinding) return;
  for (int i = 0; i < FieldCount(); ++i)
    if (auto* blob = dynamic_cast<TBlobField*>(Fields(i))) dsBlobFields.push_back(blob);
}

TzbFieldDescriptor* TzbDataset::DescriptorOf(const TField* aField) const noexcept {
  // Field numbers start at 1 and descriptors at 0. Calculated fields and a closed dataset give
  // null, which callers take as not being a data field.
  if (!aField || !dsFieldsDescriptor || aField->FieldNo < 1 || aField->FieldNo > dsFieldsDescriptor->FieldCount())
    return nullptr;
  return dsFieldsDescriptor->FieldDescriptor(aField->FieldNo - 1);
}

bool TzbDataset::IsBlobDataField(const TField* aField) const noexcept {
  const TzbFieldDescriptor* descriptor = DescriptorOf(aField);
  // Decided by the type in the table and not by the field's class.
  return descriptor && IsBlobType(descriptor->FieldType());
}

bool TzbDataset::GetFieldData(TField* aField, void* aBuffer) {
  uint8_t* record;
  if (!GetActiveRecBuf(record)) return false;
  if (aField->FieldNo >= 1) {
    const auto n = static_cast<size_t>(aField->FieldNo);
    // A field the mappers give no conversion (hidden from clients) reads null.
    if (n >= dsMapperZorbeToVcl.size() || !dsMapperZorbeToVcl[n].Assigned()) return false;
    if (dsFieldsDescriptor->IsRecordFieldNullFast(aField->FieldNo - 1, record)) return false;
    // A null buffer asks just whether there is a value, so the conversion is left out.
    if (aBuffer) dsMapperZorbeToVcl[n](record + dsMapperFieldOffset[n], aBuffer);
    return true;
  }
  const TDataSetState state = State();
  if (state != dsBrowse && state != dsEdit && state != dsInsert && state != dsCalcFields && state != dsBlockRead)
    return false;
  // A block entry has no room for calculated fields. BlockReadNext computes them in the spare
  // buffer, and they are read from there.
  const uint8_t* calc = state == dsBlockRead ? SpareBuffer() + dsOffsetCalcFlds : record + dsOffsetCalcFlds;
  return GetCalcSlot(calc, aField, aBuffer);
}

bool TzbDataset::GetFieldData(TField* aField, std::vector<uint8_t>& aBuffer) {
  if (aBuffer.empty()) return GetFieldData(aField, static_cast<void*>(nullptr));
  // The conversion writes the field's full data size, so it goes through a buffer at least that
  // large. With a field of 8 bytes and a caller's buffer of 4, 8 are fetched and 4 copied.
  std::vector<uint8_t> value(std::max<size_t>(aBuffer.size(), static_cast<size_t>(aField->DataSize())));
  const bool has = GetFieldData(aField, static_cast<void*>(value.data()));
  if (has) std::memcpy(aBuffer.data(), value.data(), aBuffer.size());
  return has;
}

void TzbDataset::SetFieldData(TField* aField, const std::vector<uint8_t>& aBuffer) {
  // An empty vector becomes a null pointer, which sets the field to null.
  SetFieldData(aField, aBuffer.empty() ? nullptr : static_cast<const void*>(aBuffer.data()));
}

void TzbDataset::SetFieldData(TField* aField, const void* aBuffer) {
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue && state != dsInternalCalc)
    RaiseError(SzbNotEditing);
  uint8_t* record;
  if (!GetActiveRecBuf(record)) RaiseError(SzbNoActiveBuffer);
  if (aField->FieldNo < 1) {
    SetCalcSlot(record + dsOffsetCalcFlds, aField, aBuffer);
  } else {
    // While calculated fields are computed, the table's own fields must stay as they are.
    if (state == dsCalcFields) CheckFieldError(aField, zbErr::ReadOnlyField);
    // Keys and filters are no changes to the record, so read-only fields may be set there.
    // dsIgnoreReadOnly above zero lifts the rule for the dataset's own writes.
    if (aField->ReadOnly && state != dsSetKey && state != dsFilter && dsIgnoreReadOnly <= 0)
      CheckFieldError(aField, zbErr::ReadOnlyField);
    if (aField->FieldKind == fkInternalCalc && state != dsSetKey) CheckFieldError(aField, zbErr::ReadOnlyField);
    const auto n = static_cast<size_t>(aField->FieldNo);
    if (n >= dsMapperVclToZorbe.size() || !dsMapperVclToZorbe[n].Assigned())
      CheckFieldError(aField, zbErr::ReadOnlyField);
    // Validation runs before the record is touched, so a refusal leaves nothing to undo.
    aField->Validate(aBuffer);
    // A BLOB the field drops goes with the post: the server refuses a record
    // that lets go of a BLOB it was not told to delete.
    if (!aBuffer && (state == dsEdit || state == dsInsert) && IsBlobDataField(aField)) {
      bool isNull;
      int64_t nr;
      if (GetBlobNr(record, aField, isNull, nr) == 0 && !isNull)
        CheckFieldError(aField, dsAbstractCursor->BlobDelete(aField->FieldNo - 1, nr));
    }
    // A value the field cannot hold leaves the record as it was.
    dsFieldUndo.assign(record, record + dsRecordLength);
    try {
      // The null flag is set first and the value converted after it. If the conversion raises,
      // both are undone from the saved copy.
      dsFieldsDescriptor->SetRecordFieldNull(aField->FieldNo - 1, record, aBuffer == nullptr);
      if (aBuffer) dsMapperVclToZorbe[n](aBuffer, record + dsMapperFieldOffset[n]);
    } catch (...) {
      std::memcpy(record, dsFieldUndo.data(), dsFieldUndo.size());
      throw;
    }
  }
  // Calculations, filters and new-value access do not announce the change; the first would
  // otherwise set off another calculation.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(aField));
}

// ---------------------------------------------------------------------------
// BLOB access

uint32_t TzbDataset::GetBlobNr(const uint8_t* aData, TField* aField, bool& aIsNull, int64_t& aBlobNr) {
  // The outputs are set before the type test, so they are defined even when an error is returned.
  aIsNull = true;
  aBlobNr = 0;
  if (!IsBlobDataField(aField)) return zbErr::FieldNotABlob;
  dsFieldsDescriptor->GetRecordField(aField->FieldNo - 1, aData, aIsNull, &aBlobNr);
  if (aIsNull) aBlobNr = 0;
  // A number of 0 counts as no BLOB even if the field is not marked null.
  aIsNull = aIsNull || aBlobNr == 0;
  return 0;
}

uint32_t TzbDataset::EnsureBlob(uint8_t* aData, TField* aField, int64_t& aBlobNr) {
  bool isNull;
  if (const uint32_t result = GetBlobNr(aData, aField, isNull, aBlobNr)) return result;
  // An existing BLOB is kept; a new one is created just for an empty field, and its number is
  // written into the record at once.
  if (!isNull) return 0;
  if (const uint32_t result = dsAbstractCursor->BlobCreate(aField->FieldNo - 1, aBlobNr)) return result;
  return SetBlobNr(aData, aField, aBlobNr);
}

uint32_t TzbDataset::FreeBlob(uint8_t* aData, TField* aField) {
  bool isNull;
  int64_t nr;
  if (const uint32_t result = GetBlobNr(aData, aField, isNull, nr)) return result;
  if (isNull) return 0;
  const uint32_t result = dsAbstractCursor->BlobFree(aField->FieldNo - 1, nr);
  // The release deleted the BLOB: the field no longer holds one.
  if (result == zbErr::BlobModified) return SetBlobNr(aData, aField, 0);
  return result;
}

uint32_t TzbDataset::TruncateBlob(uint8_t* aData, TField* aField, uint32_t aLength) {
  bool isNull;
  int64_t nr;
  if (const uint32_t result = GetBlobNr(aData, aField, isNull, nr)) return result;
  // Cutting a missing BLOB to length 0 changes nothing and succeeds; a longer length has nothing
  // to refer to.
  if (isNull) return aLength == 0 ? 0 : zbErr::InvalidBlobOffset;
  return dsAbstractCursor->BlobTruncate(aField->FieldNo - 1, nr, aLength);
}

uint32_t TzbDataset::SetBlobNr(uint8_t* aData, TField* aField, int64_t aBlobNr) {
  if (!IsBlobDataField(aField)) return zbErr::FieldNotABlob;
  // The number 0 is stored as null, in keeping with the way GetBlobNr reads it.
  if (aBlobNr == 0) dsFieldsDescriptor->SetRecordFieldNull(aField->FieldNo - 1, aData, true);
  else dsFieldsDescriptor->SetRecordField(aField->FieldNo - 1, aData, &aBlobNr);
  return 0;
}

void TzbDataset::CloseBlob(TField* aField) {
  uint8_t* record;
  if (!GetActiveRecBuf(record)) return;
  CheckFieldError(aField, FreeBlob(record, aField));
}

uint32_t TzbDataset::AddFileBlobEx(TField* aField, const std::string& aFileName) {
  if (aFileName.empty()) RaiseError(zbErr::InvalidParameter);
  CheckActive();
  if (State() != dsEdit && State() != dsInsert) RaiseError(SzbNotEditing);
  uint8_t* record;
  if (!GetActiveRecBuf(record)) RaiseError(SzbNoActiveBuffer);
  if (!IsBlobDataField(aField)) return zbErr::FieldNotABlob;
  bool isNull;
  int64_t nr;
  if (const uint32_t result = GetBlobNr(record, aField, isNull, nr)) return result;
  // The old content is emptied and then released before the field takes the number of the file
  // BLOB, which would otherwise overwrite the last reference to it.
  if (!isNull) {
    if (const uint32_t result = TruncateBlob(record, aField, 0)) return result;
    if (const uint32_t result = FreeBlob(record, aField)) return result;
  }
  if (const uint32_t result = dsAbstractCursor->BlobCreateFile(aField->FieldNo - 1, aFileName, nr)) return result;
  if (const uint32_t result = SetBlobNr(record, aField, nr)) return result;
  // The record was changed directly and not through SetFieldData, so the modified mark and the
  // field event have to be given here.
  SetModified(true);
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(aField));
  return 0;
}

void TzbDataset::AddFileBlob(TField* aField, const std::string& aFileName) {
  CheckFieldError(aField, AddFileBlobEx(aField, aFileName));
}

// ---------------------------------------------------------------------------
// BLOB streams

const uint8_t* TzbDataset::BlockStreamMemory() const noexcept {
  return dsBlockReadStream ? static_cast<const uint8_t*>(dsBlockReadStream->Memory()) : nullptr;
}

TzbMemoryStream& TzbDataset::BatchAppendBlob(int32_t aFieldNo) {
  // The resize keeps streams already there and brings the list to one slot per field after it was
  // cleared. aFieldNo counts from 0 here. The streams are held by pointer, so a returned reference
  // outlives later calls until the insert ends.
  dsBatchAppendBlobs.resize(static_cast<size_t>(dsFieldsDescriptor->FieldCount()));
  std::unique_ptr<TzbMemoryStream>& entry = dsBatchAppendBlobs.at(static_cast<size_t>(aFieldNo));
  if (!entry) entry = std::make_unique<TzbMemoryStream>();
  return *entry;
}

TStream* TzbDataset::CreateBlobStream(TField* aField, TBlobStreamMode aMode) {
  CheckActive();
  if (!aField) RaiseError(zbErr::InvalidParameter);
  // Both sides have to agree: the table's column must be a BLOB and the field object a TBlobField.
  if (aField->FieldKind != fkData || !IsBlobDataField(aField) || !dynamic_cast<TBlobField*>(aField))
    CheckFieldError(aField, zbErr::FieldNotABlob);
  // A block with BLOBs already holds the content, so it is read from there. In a batch append the
  // content is collected on the client. Otherwise the stream works through the server cursor, with
  // the last argument choosing the old values.
  if (State() == dsBlockRead && dsBlockReadOptions.Contains(gboBlobs)) return new TzbBlockModeBlobStream(aField, aMode);
  if (State() == dsInsert && dsBatchAppend > 0) return new TzbBatchAppendBlobStream(aField, aMode);
  return new TzbBlobStream(aField, aMode, State() == dsOldValue);
}

Variant TzbDataset::KeyAsVariant() {
  Variant key;
  if (State() == dsBlockRead) {
    // The key is derived from the bookmark, which a block contains only if it was asked for.
    if (!dsBlockReadOptions.Contains(gboBookmarks))
      RaiseError(zbErr::NotSupported,
                 "KeyAsVariant is not supported in BlockRead mode without specifying gboBookmarks in "
                 "BlockReadOptions");
    const uint8_t* record = BlockRecord();
    if (!record) return key;
    CheckError(dsAbstractCursor->BookmarkAsVariant(record + dsRecordLength, static_cast<uint32_t>(dsBookmarkSize), key));
    return key;
  }
  uint8_t* buffer;
  // Without a stored record, as during an insert, the bookmark means nothing and the key stays
  // empty.
  if (!GetActiveRecBuf(buffer) || GetBookmarkFlag(buffer) != bfCurrent) return key;
  CheckError(dsAbstractCursor->BookmarkAsVariant(buffer + dsOffsetBookmark, static_cast<uint32_t>(dsBookmarkSize), key));
  return key;
}
