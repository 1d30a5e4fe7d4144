// The dataset's changes: edit, insert, post, cancel and delete over the
// server cursor's record locks or optimistic locking, posting without
// leaving the edit state, the batch append and the table-wide operations.
//
// Batch stream, little-endian, as RecordInsertBatch takes it: 32-bit 0,
// 32-bit record count, then per record its 32-bit length L, the engine
// record and, for every BLOB field with data, in field order, a 32-bit byte
// count and the bytes; L counts the record and those BLOBs, and each such
// field holds the stream position of its byte count.

#include <cstring>

#include "client/zbBlobStream.h"
#include "client/zbDataset.h"
#include "client/zbQuery.h"
#include "dictionary/zbsdDefaultValueEngine.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdValidationEngine.h"
#include "foundation/zbllStreams.h"

namespace {

constexpr uint32_t kNotFoundCategory = 0x22;

int32_t Read32At(TzbMemoryStream& aStream, int64_t aAt) {
  int32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(aStream.Memory()) + aAt, 4);
  return value;
}

void Write32At(TzbMemoryStream& aStream, int64_t aAt, int32_t aValue) {
  std::memcpy(static_cast<uint8_t*>(aStream.Memory()) + aAt, &aValue, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Edit, post, cancel, delete

void TzbDataset::Validate(const uint8_t* aOldRecord, const uint8_t* aRecord) {
  try {
    dsValidationsHandler->ValidateRecord(aOldRecord, aRecord);
  } catch (const EzbBaseException& e) {
    throw EzbDatabaseError::zbcCreate(this, e);
  }
}

void TzbDataset::InternalEdit() {
  if (dsInternalWriteOnly) RaiseError(zbErr::NoCurrentRecord);
  uint32_t result;
  if (dsOptions.Contains(dsoOptimisticLocks)) {
    if (!dsRecRevField) RaiseError(zbErr::NotSupported, "A RecRev field is required for optimistic locking");
    result = dsAbstractCursor->RecordGet(zbltNoLock, ActiveBuffer());
  } else {
    result = dsAbstractCursor->RecordGet(zbltWriteLock, ActiveBuffer());
  }
  CheckError(result);
}

void TzbDataset::CheckRequiredFields() {
  for (int i = 0; i < FieldCount(); ++i) {
    TField* f = Fields(i);
    if (f->Required && !f->ReadOnly && f->FieldKind == fkData && f->IsNull())
      DatabaseErrorFmt(SFieldRequired, {f->FieldName}, this);
  }
}

void TzbDataset::InternalPostEx(bool aKeepLock) {
  CheckRequiredFields();
  uint8_t* active = ActiveBuffer();
  if (State() == dsEdit) {
    if (dsDefaultValueHandler) dsDefaultValueHandler->SetDefaultValuesModify(active);
    if (dsValidationsHandler)
      Validate(dsOldValuesBuffer.empty() ? nullptr : dsOldValuesBuffer.data(), active);
    uint32_t result = dsAbstractCursor->RecordModify(active, !aKeepLock);
    if (dsOptions.Contains(dsoOptimisticLocks) && (result == zbErr::RecordDeleted || result == zbErr::NoCurrentRecord))
      result = zbErr::RecordDeletedByOther;
    CheckError(result);
  } else if (State() == dsInsert) {
    if (dsValidationsHandler) Validate(nullptr, active);
    CheckError(dsAbstractCursor->RecordInsert(aKeepLock ? zbltWriteLock : zbltNoLock, active));
  }
  SetModified(false);
}

void TzbDataset::InternalCancel() {
  if (State() != dsEdit) return;
  uint32_t result = dsAbstractCursor->RecordLockRelease(false);
  if (dsOptions.Contains(dsoOptimisticLocks) && (result == zbErr::RecordDeleted || result == zbErr::NoCurrentRecord))
    result = 0;
  if (!dsDeactivating) CheckError(result);
}

void TzbDataset::InternalDelete() {
  if (!dsInternalWriteOnly) {
    const uint32_t result = dsAbstractCursor->RecordDelete(nullptr);
    if (result != 0 && (result >> 8) != kNotFoundCategory) CheckError(result);
  }
  if (State() == dsEdit && ActiveBuffer()) InitRecord(ActiveBuffer());
}

void TzbDataset::InternalAddRecord(uint8_t* aBuffer, bool) {
  CheckError(dsAbstractCursor->RecordInsert(zbltNoLock, aBuffer));
}

void TzbDataset::Post() {
  if (dsBatchAppend > 0) BatchPost();
  else TDataSet::Post();
}

void TzbDataset::PostAndEdit() {
  if (dsBatchAppend > 0) return;
  UpdateRecord();
  if (State() != dsEdit && State() != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation([this] { InternalPostKeepLock(); }, OnPostError);
  SetState(dsEdit);
  Resync(rmExact);
  DoAfterPost();
  DoBeforeEdit();
  CalculateFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

// ---------------------------------------------------------------------------
// Batch append

void TzbDataset::BeginBatchAppend(int32_t aCutoffSize) {
  CheckBiDirectional();
  ++dsBatchAppend;
  dsBatchAppendStartOffset.resize(static_cast<size_t>(dsBatchAppend), 0);
  dsBatchAppendRecordCount.resize(static_cast<size_t>(dsBatchAppend), 0);
  if (dsBatchAppendData) {
    const auto level = static_cast<size_t>(dsBatchAppend - 1);
    dsBatchAppendStartOffset[level] = dsBatchAppendData->Size();
    dsBatchAppendRecordCount[level] = Read32At(*dsBatchAppendData, 4);
    dsBatchAppendData->Seek(0, soFromEnd);
  }
  dsBatchAppendCutoff = aCutoffSize;
  if (dsBatchAppendData && dsBatchAppendData->Size() > dsBatchAppendCutoff) FlushBatchAppend();
}

void TzbDataset::BatchPost() {
  CheckBiDirectional();
  CheckActive();
  if (dsBatchAppend <= 0) RaiseError("BeginBatchAppend was not called");
  if (State() != dsInsert) {
    // Only inserts are collected; an edit posts as usual.
    TDataSet::Post();
    return;
  }
  DataEvent(deCheckBrowseMode, 0);
  DataEvent(deUpdateRecord, 0);
  DoBeforePost();
  CheckRequiredFields();
  uint8_t* active = ActiveBuffer();
  if (dsValidationsHandler) Validate(nullptr, active);
  if (!dsBatchAppendData) {
    dsBatchAppendData = std::make_unique<TzbMemoryStream>(dsBatchAppendCutoff);
    const int32_t header[2] = {0, 1};
    dsBatchAppendData->WriteBuffer(header, 8);
    dsBatchAppendStartOffset.assign(dsBatchAppendStartOffset.size(), 0);
    if (!dsBatchAppendStartOffset.empty()) dsBatchAppendStartOffset[0] = 8;
  } else {
    Write32At(*dsBatchAppendData, 4, Read32At(*dsBatchAppendData, 4) + 1);
    dsBatchAppendData->Seek(0, soFromEnd);
  }
  // The record goes in as a copy: each BLOB field with data holds the stream
  // position of its byte count.
  TzbMemoryStream& out = *dsBatchAppendData;
  const int64_t start = out.Size();
  std::vector<uint8_t> record(active, active + dsRecordLength);
  int32_t length = dsRecordLength;
  int64_t at = start + 4 + dsRecordLength;
  std::vector<std::pair<int32_t, TzbMemoryStream*>> blobs;
  for (size_t i = 0; i < dsBatchAppendBlobs.size(); ++i) {
    TzbMemoryStream* blob = dsBatchAppendBlobs[i].get();
    if (!blob || blob->Size() == 0) continue;
    const auto field = static_cast<int32_t>(i);
    int64_t position = at;
    dsFieldsDescriptor->SetRecordField(field, record.data(), &position);
    blobs.emplace_back(field, blob);
    length += 4 + blob->Size();
    at += 4 + blob->Size();
  }
  out.WriteBuffer(&length, 4);
  out.WriteBuffer(record.data(), dsRecordLength);
  for (auto& [field, blob] : blobs) {
    const int32_t size = blob->Size();
    out.WriteBuffer(&size, 4);
    out.WriteBuffer(blob->Memory(), size);
  }
  SetState(dsBrowse);
  FreeBatchAppendBlobs();
  Resync(0);
  DoAfterPost();
  if (out.Size() > dsBatchAppendCutoff) FlushBatchAppend();
}

void TzbDataset::EndBatchAppend() {
  CheckBiDirectional();
  --dsBatchAppend;
  if (dsBatchAppend <= 0) {
    dsBatchAppend = 0;
    FlushBatchAppend();
    dsBatchAppendStartOffset.clear();
    dsBatchAppendRecordCount.clear();
  }
}

void TzbDataset::FlushBatchAppend() {
  CheckBiDirectional();
  if (!dsBatchAppendData) return;
  // The stream goes whatever the server answers.
  std::unique_ptr<TzbMemoryStream> batch = std::move(dsBatchAppendData);
  batch->SetPosition(0);
  const uint32_t result = SendBatch(*batch);
  batch.reset();
  dsBatchAppendStartOffset.assign(dsBatchAppendStartOffset.size(), 0);
  dsBatchAppendRecordCount.assign(dsBatchAppendRecordCount.size(), 0);
  CheckError(result);
}

void TzbDataset::CancelBatchAppend() {
  if (!dsBatchAppendData) return;
  --dsBatchAppend;
  if (dsBatchAppend > 0) {
    const auto level = static_cast<size_t>(dsBatchAppend);
    const int64_t size = dsBatchAppendStartOffset[level];
    const int32_t count = dsBatchAppendRecordCount[level];
    dsBatchAppendStartOffset.resize(level);
    dsBatchAppendRecordCount.resize(level);
    if (size < 8) {
      // The level began before anything was collected.
      dsBatchAppendData.reset();
      return;
    }
    dsBatchAppendData->SetSize(static_cast<int32_t>(size));
    Write32At(*dsBatchAppendData, 4, count);
    dsBatchAppendData->Seek(0, soFromEnd);
    return;
  }
  dsBatchAppend = 0;
  dsBatchAppendData.reset();
  dsBatchAppendStartOffset.clear();
  dsBatchAppendRecordCount.clear();
}

// ---------------------------------------------------------------------------
// Table operations

TzbLockPresent TzbDataset::IsRecordLocked() {
  CheckBiDirectional();
  CheckActive();
  if (ActiveRecord() >= RecordCount()) return lpNotAtAll;
  UpdateCursorPos();
  TzbLockPresent present = lpNotAtAll;
  CheckError(dsAbstractCursor->RecordIsLocked(zbltWriteLock, present));
  return present;
}

TzbLockPresent TzbDataset::IsTableLocked(TzbLockType aLockType) {
  CheckActive();
  TzbLockPresent present = lpNotAtAll;
  CheckError(dsAbstractCursor->TableIsLocked(aLockType, present));
  return present;
}

void TzbDataset::DoLockTable(TzbLockType aLockType, bool aLock) {
  CheckActive();
  CheckError(aLock ? dsAbstractCursor->TableLockAcquire(aLockType) : dsAbstractCursor->TableLockRelease(aLockType, false));
}

void TzbDataset::UnlockTableAll() {
  CheckActive();
  CheckError(dsAbstractCursor->TableLockRelease(zbltNoLock, true));
}

void TzbDataset::CopyRecordsFrom(TzbDataset* aSrcTable, bool aCopyBLOBs, int32_t aMaxTransSize,
                                 const bool* aCheckValFields) {
  CheckBiDirectional();
  CheckBrowseMode();
  aSrcTable->CheckBrowseMode();
  if (aSrcTable->Session() != Session()) RaiseError(zbErr::NotSameSession);
  const TzbBlobCopyMode mode = aCopyBLOBs ? zbbcmCopyFull : zbbcmNoCopy;
  TzbAbstractCursor* source = aSrcTable->AbstractCursor();
  CheckError(aCheckValFields ? source->CopyRecordsEx(dsAbstractCursor, mode, aMaxTransSize, *aCheckValFields)
                             : source->CopyRecords(dsAbstractCursor, mode, aMaxTransSize));
  Resync(0);
}

void TzbDataset::CopyRecords(TzbDataset* aSrcTable, bool aCopyBLOBs, int32_t aMaxTransSize) {
  CopyRecordsFrom(aSrcTable, aCopyBLOBs, aMaxTransSize, nullptr);
}

void TzbDataset::CopyRecordsEx(TzbDataset* aSrcTable, bool aCopyBLOBs, int32_t aMaxTransSize, bool aCheckValFields) {
  CopyRecordsFrom(aSrcTable, aCopyBLOBs, aMaxTransSize, &aCheckValFields);
}

void TzbDataset::DeleteRecords() {
  if (State() == dsInsert || State() == dsSetKey) Cancel();
  CheckBiDirectional();
  CheckBrowseMode();
  if (dsInternalWriteOnly) return;
  DoBeforeScroll();
  CheckError(dsAbstractCursor->DeleteRecords());
  InternalFirst();
  Resync(0);
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TzbDataset::GetAutoIncValue(uint32_t& aValue) {
  CheckActive();
  CheckError(dsAbstractCursor->AutoIncGet(aValue));
}

void TzbDataset::SetAutoIncValue(uint32_t aValue) {
  CheckActive();
  CheckError(dsAbstractCursor->AutoIncSet(aValue));
}

uint32_t TzbDataset::ReadStreamEx(const std::string& aName, TStream& aStream) {
  CheckActive();
  return dsAbstractCursor->TableStreamRead(aName, &aStream);
}

void TzbDataset::ReadStream(const std::string& aName, TStream& aStream) { CheckError(ReadStreamEx(aName, aStream)); }

void TzbDataset::WriteStream(const std::string& aName, TStream& aStream) {
  CheckActive();
  CheckError(dsAbstractCursor->TableStreamWrite(aName, &aStream));
}

void TzbDataset::DeleteStream(const std::string& aName) {
  CheckActive();
  CheckError(dsAbstractCursor->TableStreamDelete(aName));
}

void TzbDataset::GetStreamList(TStringList& aStreams) {
  CheckActive();
  CheckError(dsAbstractCursor->TableStreamGetList(aStreams));
}

void TzbDataset::RecordCountAsync(TzbAbstractTaskInfo*& aTaskInfo) {
  CheckActive();
  aTaskInfo = nullptr;
  CheckError(dsAbstractCursor->GetRecordCountAsync(aTaskInfo));
}

// ---------------------------------------------------------------------------
// Data-provider support

void TzbDataset::PSStartTransaction() {
  if (TzbDatabase* db = Database()) db->StartTransaction();
}

void TzbDataset::PSEndTransaction(bool aCommit) {
  TzbDatabase* db = Database();
  if (!db) return;
  if (aCommit) db->Commit();
  else db->Rollback();
}

bool TzbDataset::PSInTransaction() {
  TzbDatabase* db = Database();
  return db && db->Active() && db->InTransaction();
}

void TzbDataset::PSReset() {
  if (Active()) First();
}

int TzbDataset::PSExecuteStatement(const std::string& aSQL, const TParams& aParams,
                                   std::unique_ptr<TzbQuery>& aResultSet) {
  aResultSet.reset();
  auto query = std::make_unique<TzbQuery>();
  query->SetDatabase(Database());
  // Question marks inside literals and comments are text, not placeholders.
  query->SetSQLText(zbNumberSqlPlaceholders(aSQL));
  query->SetParams(aParams);
  query->Open();
  const int rows = query->RowsAffected();
  aResultSet = std::move(query);
  return rows;
}

int TzbDataset::PSExecuteStatement(const std::string& aSQL, const TParams& aParams) {
  std::unique_ptr<TzbQuery> query;
  return PSExecuteStatement(aSQL, aParams, query);
}
