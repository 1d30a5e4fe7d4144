// The dataset: states, the record window and navigation, editing and events.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "client/zbDB.h"

// The window as it was before a navigation, to put back when a read fails.
struct TDataSet::TWindow {
  std::vector<uint8_t*> Buffers;
  int RecordCount = 0;
  int ActiveRecord = 0;
  int CurrentRecord = -1;
  bool Bof = true;
  bool Eof = true;
};

TDataSet::TDataSet(TComponent* aOwner) : TComponent(aOwner) {}

void TDataSet::BeforeDestruction() {
  // Closing may call the descendant's overrides: the object is still whole.
  try {
    SetActive(false);
  } catch (...) {
  }
  while (!fDataSources.empty()) fDataSources.back()->SetDataSet(nullptr);
  for (TField* f : std::vector<TField*>(fFields)) f->fDataSet = nullptr;
  fFields.clear();
  TComponent::BeforeDestruction();
}

TDataSet::~TDataSet() = default;

// --- guards -------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (fState == dsInactive) DatabaseError(SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (fState != dsInactive) DatabaseError(SComponentInactive, this);
}

void TDataSet::CheckBiDirectional() const {
  if (IsUniDirectional()) DatabaseError(SDataSetUnidirectional, this);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (fState) {
    case dsEdit:
    case dsInsert:
      DataEvent(deUpdateRecord, 0);
      Post();
      break;
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsOldValue:
    case dsInternalCalc:
      DatabaseError(SNotEditing, this);
    default:
      break;
  }
}

void TDataSet::SetUniDirectional(bool aValue) {
  CheckInactive();
  fUniDirectional = aValue;
}

TDataSetState TDataSet::SetTempState(TDataSetState aValue) {
  const TDataSetState old = fState;
  fState = aValue;
  return old;
}

void TDataSet::RestoreState(TDataSetState aValue) { fState = aValue; }

void TDataSet::SetState(TDataSetState aValue) {
  if (aValue == fState) return;
  fState = aValue;
  fModified = false;
  CheckInvariants();
  DataEvent(deUpdateState, 0);
}

void TDataSet::CheckInvariants() const {
#ifndef NDEBUG
  assert(fRecordCount >= 0 && fRecordCount <= fBufferCount);
  assert(fRecordCount == 0 || (fActiveRecord >= 0 && fActiveRecord < fRecordCount));
  assert(fState != dsInactive || fRecordCount == 0);
  assert(static_cast<int>(fBuffers.size()) == fBufferCount);
  for (size_t i = 0; i < fBuffers.size(); ++i) {
    assert(fBuffers[i] && fBuffers[i] != fSpare);
    for (size_t j = i + 1; j < fBuffers.size(); ++j) assert(fBuffers[i] != fBuffers[j]);
  }
#endif
}

// --- opening and closing --------------------------------------------------------

void TDataSet::SetActive(bool aValue) {
  if (aValue == Active()) return;
  if (aValue) {
    DoBeforeOpen();
    try {
      OpenCursor(false);
    } catch (...) {
      try {
        CloseCursor();
      } catch (...) {
      }
      fState = dsInactive;
      throw;
    }
    SetState(fBlockReadSize > 0 ? dsBlockRead : dsBrowse);
    // The window is laid out; read the first records.
    try {
      First();
    } catch (...) {
      ClearBuffers();
      SetState(dsInactive);
      CloseCursor();
      throw;
    }
    DoAfterOpen();
    return;
  }
  DoBeforeClose();
  if (fState == dsEdit || fState == dsInsert) Cancel();
  ClearBuffers();
  SetState(dsInactive);
  CloseCursor();
  DoAfterClose();
}

void TDataSet::OpenCursor(bool aInfoQuery) {
  InternalOpen();
  if (aInfoQuery) return;
  fBOF = fEOF = true;
  UpdateBufferCount();
}

void TDataSet::CloseCursor() {
  ClearBuffers();
  FreeAllBuffers();
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::CreateFields() {
  fDefaultFields = true;
  for (int i = 0; i < fFieldDefs.Count(); ++i) {
    const TFieldDef* def = fFieldDefs.Items(i);
    if (def->Hidden) continue;
    const TFieldClass make = GetFieldClass(def->DataType);
    TField* field = make ? make(this, def->DataType, def->Size) : nullptr;
    if (!field) continue;
    field->FieldName = def->Name;
    field->FieldNo = def->FieldNo;
    field->Required = def->Required;
    field->ReadOnly = def->ReadOnly;
    if (def->InternalCalcField) field->FieldKind = fkInternalCalc;
    AddField(field);
    field->fDataSet = this;
  }
}

void TDataSet::DestroyFields() {
  for (TField* f : std::vector<TField*>(fFields)) {
    f->fDataSet = nullptr;
    RemoveField(f);
    f->Free();
  }
  fDefaultFields = false;
}

void TDataSet::BindFields(bool aBinding) {
  fCalcFieldsSize = 0;
  for (TField* f : fFields) f->Bind(aBinding);
  if (!aBinding) return;
  for (TField* f : fFields) {
    if (f->FieldKind == fkData) {
      // A field made by the program shows the definition of its name.
      const int i = fFieldDefs.IndexOf(f->FieldName);
      if (i >= 0) {
        CheckFieldCompatibility(f, fFieldDefs.Items(i));
        f->FieldNo = fFieldDefs.Items(i)->FieldNo;
      }
    }
    if (!f->Calculated()) continue;
    // One slot per field: a flag byte, then the value.
    f->Offset = fCalcFieldsSize;
    fCalcFieldsSize += 1 + f->DataSize();
  }
}

// --- buffers --------------------------------------------------------------------

uint8_t* TDataSet::Buffer(int aIndex) const {
  if (aIndex == fBufferCount) return fSpare;
  return fBuffers.at(static_cast<size_t>(aIndex));
}

uint8_t* TDataSet::ActiveBuffer() const {
  if (fRecordCount == 0 || fBuffers.empty()) return nullptr;
  return fBuffers[static_cast<size_t>(fActiveRecord)];
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int wanted = 1;
  for (TDataSource* s : fDataSources)
    for (TDataLink* l : s->Links())
      if (l->Active()) wanted = std::max(wanted, l->BufferCount());
  SetBufferCount(wanted);
}

uint8_t* TDataSet::TakeFreeBuffer() {
  if (!fFree.empty()) {
    uint8_t* b = fFree.back();
    fFree.pop_back();
    return b;
  }
  return AllocRecordBuffer();
}

void TDataSet::SetBufferCount(int aValue) {
  if (aValue == fBufferCount && fSpare) return;
  // Shrinking keeps the records around the active one.
  while (fBufferCount > aValue) {
    uint8_t* drop;
    if (fRecordCount == fBufferCount && fActiveRecord > 0) {
      drop = fBuffers.front();
      fBuffers.erase(fBuffers.begin());
      --fActiveRecord;
      if (fCurrentRecord >= 0) --fCurrentRecord;
      --fRecordCount;
    } else {
      drop = fBuffers.back();
      fBuffers.pop_back();
      if (fRecordCount == fBufferCount) --fRecordCount;
      if (fCurrentRecord >= fRecordCount) fCurrentRecord = -1;
    }
    FreeRecordBuffer(drop);
    --fBufferCount;
  }
  while (fBufferCount < aValue) {
    fBuffers.push_back(TakeFreeBuffer());
    ++fBufferCount;
  }
  if (!fSpare) fSpare = AllocRecordBuffer();
  // Growing reads the records that now fit.
  if (fRecordCount > 0 && fRecordCount < fBufferCount) {
    GetNextRecords();
    GetPriorRecords();
  }
  CheckInvariants();
}

void TDataSet::FreeAllBuffers() noexcept {
  for (uint8_t*& b : fBuffers) FreeRecordBuffer(b);
  for (uint8_t*& b : fFree) FreeRecordBuffer(b);
  for (uint8_t*& b : fEvicted) FreeRecordBuffer(b);
  fEvicted.clear();
  if (fSpare) FreeRecordBuffer(fSpare);
  fBuffers.clear();
  fFree.clear();
  fSpare = nullptr;
  fBufferCount = 0;
  fRecordCount = 0;
  fActiveRecord = 0;
  fCurrentRecord = -1;
}

void TDataSet::ClearBuffers() noexcept {
  fRecordCount = 0;
  fActiveRecord = 0;
  fCurrentRecord = -1;
  fBOF = fEOF = true;
}

void TDataSet::ActivateBuffers() {
  fRecordCount = 1;
  fActiveRecord = 0;
  fCurrentRecord = 0;
  fBOF = fEOF = false;
}

TDataSet::TWindow TDataSet::SaveWindow() {
  ++fWindowDepth;
  return TWindow{fBuffers, fRecordCount, fActiveRecord, fCurrentRecord, fBOF, fEOF};
}

void TDataSet::Evict(uint8_t* aBuffer) {
  if (fWindowDepth > 0)
    fEvicted.push_back(aBuffer);
  else
    fFree.push_back(aBuffer);
}

void TDataSet::CommitWindow() noexcept {
  if (--fWindowDepth > 0) return;
  fWindowDepth = 0;
  fFree.insert(fFree.end(), fEvicted.begin(), fEvicted.end());
  fEvicted.clear();
}

void TDataSet::RestoreWindow(const TWindow& aWindow) noexcept {
  // The buffers read since are not part of the old window: back to the pool.
  for (uint8_t* b : fBuffers)
    if (std::find(aWindow.Buffers.begin(), aWindow.Buffers.end(), b) == aWindow.Buffers.end())
      fFree.push_back(b);
  std::erase_if(fEvicted, [&](uint8_t* b) {
    return std::find(aWindow.Buffers.begin(), aWindow.Buffers.end(), b) != aWindow.Buffers.end();
  });
  fBuffers = aWindow.Buffers;
  fRecordCount = aWindow.RecordCount;
  fActiveRecord = aWindow.ActiveRecord;
  fBOF = aWindow.Bof;
  fEOF = aWindow.Eof;
  // The cursor moved while reading: the next read positions it again.
  fCurrentRecord = -1;
  CommitWindow();
}

void TDataSet::SetCurrentRecord(int aIndex) {
  if (fCurrentRecord == aIndex) return;
  if (aIndex >= 0 && aIndex < fRecordCount) InternalSetToRecord(fBuffers[static_cast<size_t>(aIndex)]);
  fCurrentRecord = aIndex;
}

void TDataSet::UpdateCursorPos() {
  if (fRecordCount > 0) SetCurrentRecord(fActiveRecord);
}

// Reads the record after the window's last into a fresh buffer; on success
// it joins the window at the end (the first record leaves a full window).
bool TDataSet::GetNextRecord() {
  if (fRecordCount > 0) SetCurrentRecord(fRecordCount - 1);
  uint8_t* buffer = TakeFreeBuffer();
  TGetResult result;
  try {
    result = GetRecord(buffer, gmNext, true);
  } catch (...) {
    fFree.push_back(buffer);
    fCurrentRecord = -1;
    throw;
  }
  if (result != grOK) {
    fFree.push_back(buffer);
    // The cursor stands past the last record now.
    fCurrentRecord = -1;
    return false;
  }
  if (fRecordCount == fBufferCount) {
    Evict(fBuffers.front());
    fBuffers.erase(fBuffers.begin());
    fBuffers.push_back(buffer);
    if (fActiveRecord > 0) --fActiveRecord;
  } else {
    // The unused buffer at the window's end takes the read one's place.
    fFree.push_back(fBuffers[static_cast<size_t>(fRecordCount)]);
    fBuffers[static_cast<size_t>(fRecordCount)] = buffer;
    ++fRecordCount;
  }
  fCurrentRecord = fRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (fRecordCount > 0) SetCurrentRecord(0);
  uint8_t* buffer = TakeFreeBuffer();
  TGetResult result;
  try {
    result = GetRecord(buffer, gmPrior, true);
  } catch (...) {
    fFree.push_back(buffer);
    fCurrentRecord = -1;
    throw;
  }
  if (result != grOK) {
    fFree.push_back(buffer);
    fCurrentRecord = -1;
    return false;
  }
  if (fRecordCount == fBufferCount) {
    Evict(fBuffers.back());
    fBuffers.pop_back();
  } else {
    fFree.push_back(fBuffers[static_cast<size_t>(fRecordCount)]);
    fBuffers.erase(fBuffers.begin() + fRecordCount);
    ++fRecordCount;
  }
  fBuffers.insert(fBuffers.begin(), buffer);
  if (fRecordCount > 1) ++fActiveRecord;
  if (fActiveRecord >= fRecordCount) fActiveRecord = fRecordCount - 1;
  fCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (fRecordCount < fBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (fRecordCount < fBufferCount && GetPriorRecord()) ++n;
  return n;
}

// --- navigation -----------------------------------------------------------------

void TDataSet::First() {
  CheckActive();
  const bool restartBlock = fState == dsBlockRead;
  if (!restartBlock) CheckBrowseMode();
  DoBeforeScroll();
  const TWindow saved = SaveWindow();
  try {
    ClearBuffers();
    InternalFirst();
    if (restartBlock) {
      if (GetNextRecord()) fActiveRecord = 0;
    } else {
      GetNextRecords();
    }
  } catch (...) {
    RestoreWindow(saved);
    throw;
  }
  CommitWindow();
  fActiveRecord = 0;
  fBOF = true;
  fEOF = fRecordCount == 0;
  CheckInvariants();
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckActive();
  CheckBiDirectional();
  CheckBrowseMode();
  DoBeforeScroll();
  const TWindow saved = SaveWindow();
  try {
    ClearBuffers();
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    RestoreWindow(saved);
    throw;
  }
  CommitWindow();
  fActiveRecord = fRecordCount > 0 ? fRecordCount - 1 : 0;
  fEOF = true;
  fBOF = fRecordCount == 0;
  CheckInvariants();
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TDataSet::MoveBy(int aDistance) {
  CheckActive();
  if (aDistance < 0) CheckBiDirectional();
  CheckBrowseMode();
  if (aDistance == 0) return 0;
  if (fState == dsBlockRead) {
    // A block read serves one record at a time, forwards only.
    DoBeforeScroll();
    int moved = 0;
    while (moved < aDistance && !fEOF) {
      BlockReadNext();
      if (fRecordCount == 0) {
        fEOF = true;
        break;
      }
      ++moved;
    }
    if (moved) fBOF = false;
    DoAfterScroll();
    return moved;
  }
  DoBeforeScroll();
  const TWindow saved = SaveWindow();
  int moved = 0;
  int shifted = 0;  // how far the window itself moved
  try {
    if (aDistance > 0) {
      while (moved < aDistance) {
        if (fActiveRecord < fRecordCount - 1) {
          ++fActiveRecord;
        } else {
          const int before = fRecordCount;
          if (!GetNextRecord()) break;
          if (fRecordCount == before) ++shifted;
          fActiveRecord = fRecordCount - 1;
        }
        ++moved;
      }
      if (moved) fBOF = false;
      fEOF = moved < aDistance;
    } else {
      while (moved > aDistance) {
        if (fActiveRecord > 0) {
          --fActiveRecord;
        } else {
          const int before = fRecordCount;
          if (!GetPriorRecord()) break;
          if (fRecordCount == before) --shifted;
          fActiveRecord = 0;
        }
        --moved;
      }
      if (moved) fEOF = false;
      fBOF = moved > aDistance;
    }
  } catch (...) {
    RestoreWindow(saved);
    throw;
  }
  CommitWindow();
  CheckInvariants();
  if (moved) {
    DataEvent(shifted ? deDataSetScroll : deDataSetScroll, shifted);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Resync(TResyncMode aMode) {
  CheckActive();
  if (fState == dsBlockRead) return;
  const TWindow saved = SaveWindow();
  // The record under the cursor becomes the window's anchor. It is read
  // whole (bookmark, flags and calculated area) into a buffer of its own.
  uint8_t* anchor = TakeFreeBuffer();
  bool anchorPlaced = false;
  try {
    if (aMode & rmExact) {
      CursorPosChanged();
      if (GetRecord(anchor, gmCurrent, true) != grOK) DatabaseError(SRecordNotFound, this);
    } else if (GetRecord(anchor, gmCurrent, false) != grOK && GetRecord(anchor, gmNext, false) != grOK &&
               GetRecord(anchor, gmPrior, false) != grOK) {
      fFree.push_back(anchor);
      ClearBuffers();
      CommitWindow();
      DataEvent(deDataSetChange, 0);
      return;
    }
    for (size_t i = 0; i < fBuffers.size(); ++i)
      if (std::find(saved.Buffers.begin(), saved.Buffers.end(), fBuffers[i]) != saved.Buffers.end()) {
        // Old window buffers stay untouched until the new window stands.
        fBuffers[i] = TakeFreeBuffer();
      }
    fFree.push_back(fBuffers[0]);
    fBuffers[0] = anchor;
    anchorPlaced = true;
    fRecordCount = 1;
    fActiveRecord = 0;
    fCurrentRecord = 0;
    const int before = (aMode & rmCenter) ? (fBufferCount - 1) / 2 : 0;
    for (int i = 0; i < before && GetPriorRecord(); ++i) {
    }
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    if (!anchorPlaced) fFree.push_back(anchor);
    RestoreWindow(saved);
    throw;
  }
  // Buffers of the old window that the new one does not use are free again.
  for (uint8_t* b : saved.Buffers)
    if (std::find(fBuffers.begin(), fBuffers.end(), b) == fBuffers.end() &&
        std::find(fEvicted.begin(), fEvicted.end(), b) == fEvicted.end())
      Evict(b);
  CommitWindow();
  fBOF = fEOF = false;
  CheckInvariants();
  DataEvent(deDataSetChange, 0);
}

void TDataSet::BlockReadNext() {
  // The base reads the next record into the one window buffer.
  const TWindow saved = SaveWindow();
  try {
    fRecordCount = 0;
    if (GetNextRecord()) {
      fActiveRecord = 0;
    } else {
      ClearBuffers();
    }
  } catch (...) {
    RestoreWindow(saved);
    throw;
  }
  CommitWindow();
  DataEvent(deDataSetScroll, -1);
}

void TDataSet::SetBlockReadSize(int32_t aValue) {
  if (aValue < 0) aValue = 0;
  if (aValue == fBlockReadSize) return;
  const bool wasBlock = fBlockReadSize > 0;
  fBlockReadSize = aValue;
  if (!Active()) return;
  if (aValue > 0 && !wasBlock) {
    CheckBrowseMode();
    SetBufferCount(1);
    SetState(dsBlockRead);
  } else if (aValue == 0 && wasBlock) {
    SetState(dsBrowse);
    UpdateBufferCount();
    if (fRecordCount > 0) Resync(0);
  }
}

// --- bookmarks ------------------------------------------------------------------

std::string TDataSet::GetBookmarkStr() {
  const TBookmark b = GetBookmark();
  return std::string(b.begin(), b.end());
}

TDataSet::TBookmark TDataSet::GetBookmark() {
  uint8_t* active = ActiveBuffer();
  if (!active || GetBookmarkFlag(active) != bfCurrent || fBookmarkSize <= 0) return {};
  TBookmark b(static_cast<size_t>(fBookmarkSize));
  GetBookmarkData(active, b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& aBookmark) {
  if (aBookmark.empty()) return;
  CheckBrowseMode();
  CheckBiDirectional();
  if (static_cast<int>(aBookmark.size()) != fBookmarkSize) DatabaseError("Bookmarks do not match table.", this);
  DoBeforeScroll();
  InternalGotoBookmark(aBookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  const int r = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// --- editing --------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& aOperation, const TDataSetErrorEvent& aHandler) {
  for (;;) {
    try {
      aOperation();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (aHandler) aHandler(this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
      // daRetry: run the operation again.
    }
  }
}

void TDataSet::Edit() {
  if (fState == dsEdit || fState == dsInsert) return;
  CheckActive();
  CheckBiDirectional();
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  CheckBrowseMode();
  if (fRecordCount == 0) {
    Insert();
    return;
  }
  DoBeforeEdit();
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(this);
}

void TDataSet::DoInsertAppend(bool aAppend) {
  CheckActive();
  CheckBiDirectional();
  if (!CanModify()) DatabaseError(SDataSetReadOnly, this);
  CheckBrowseMode();
  DoBeforeInsert();
  DoBeforeScroll();
  // The new record takes a fresh buffer at the active position.
  uint8_t* buffer = TakeFreeBuffer();
  try {
    InternalInitRecord(buffer);
    SetBookmarkFlag(buffer, aAppend ? bfEOF : bfInserted);
  } catch (...) {
    fFree.push_back(buffer);
    throw;
  }
  if (aAppend) {
    fActiveRecord = fRecordCount > 0 ? fRecordCount - 1 : 0;
    if (fRecordCount == fBufferCount) {
      Evict(fBuffers.front());
      fBuffers.erase(fBuffers.begin());
      fBuffers.push_back(buffer);
      fActiveRecord = fRecordCount - 1;
    } else {
      fFree.push_back(fBuffers[static_cast<size_t>(fRecordCount)]);
      fBuffers[static_cast<size_t>(fRecordCount)] = buffer;
      fActiveRecord = fRecordCount;
      ++fRecordCount;
    }
  } else {
    const int at = fRecordCount > 0 ? fActiveRecord : 0;
    if (fRecordCount == fBufferCount) {
      Evict(fBuffers.back());
      fBuffers.pop_back();
    } else {
      fFree.push_back(fBuffers[static_cast<size_t>(fRecordCount)]);
      fBuffers.erase(fBuffers.begin() + fRecordCount);
      ++fRecordCount;
    }
    fBuffers.insert(fBuffers.begin() + at, buffer);
    fActiveRecord = at;
  }
  fCurrentRecord = -1;
  fBOF = fEOF = false;
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    Cancel();
    throw;
  }
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() { DoInsertAppend(false); }
void TDataSet::Append() { DoInsertAppend(true); }

void TDataSet::PostRecord() {
  // Required data fields must have a value before the descendant writes.
  for (TField* f : fFields)
    if (f->Required && !f->ReadOnly && f->FieldKind == fkData && f->IsNull())
      DatabaseErrorFmt(SFieldRequired, {f->FieldName}, this);
  InternalPost();
}

void TDataSet::Post() {
  DataEvent(deCheckBrowseMode, 0);
  if (fState != dsEdit && fState != dsInsert) {
    if (fState == dsBrowse || fState == dsBlockRead) return;
    DatabaseError(SNotEditing, this);
  }
  DataEvent(deUpdateRecord, 0);
  DoBeforePost();
  CheckOperation([this] { PostRecord(); }, OnPostError);
  SetState(dsBrowse);
  Resync(0);
  DoAfterPost();
}

void TDataSet::UpdateRecord() {
  if (fState != dsEdit && fState != dsInsert && fState != dsSetKey) DatabaseError(SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoAfterRefresh();
}

void TDataSet::InitRecord(uint8_t* aBuffer) {
  InternalInitRecord(aBuffer);
  ClearCalcFields(aBuffer);
  SetBookmarkFlag(aBuffer, bfInserted);
}

void TDataSet::Cancel() {
  if (fState != dsEdit && fState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  const bool inserting = fState == dsInsert;
  InternalCancel();
  SetState(dsBrowse);
  if (inserting) {
    // The new record leaves the window; the others are reread around it.
    fCurrentRecord = -1;
    Resync(0);
  } else {
    Resync(0);
  }
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  CheckBiDirectional();
  if (fState == dsInsert) {
    Cancel();
    return;
  }
  if (fRecordCount == 0) DatabaseError(SDataSetEmpty, this);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError);
  SetState(dsBrowse);
  Resync(0);
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::CalculateFields(uint8_t* aBuffer) {
  if (fCalcFieldsSize == 0 && !OnCalcFields) return;
  uint8_t* const savedBuffer = fCalcBuffer;
  const TDataSetState saved = SetTempState(dsCalcFields);
  fCalcBuffer = aBuffer;
  try {
    ClearCalcFields(aBuffer);
    RefreshInternalCalcFields(aBuffer);
    for (TField* f : fFields) {
      if (f->FieldKind != fkLookup || !f->LookupDataSet || !f->LookupDataSet->Active()) continue;
      const Variant keys = GetFieldValues(f->KeyFields);
      // A key with a null part matches nothing: the field stays null.
      bool complete = !keys.IsNull();
      if (complete && VarIsArray(keys))
        for (int i = VarArrayLowBound(keys, 1); i <= VarArrayHighBound(keys, 1); ++i)
          if (VarArrayGet(keys, i).IsNull()) complete = false;
      if (complete)
        f->SetAsVariant(f->LookupDataSet->Lookup(f->LookupKeyFields, keys, f->LookupResultField));
    }
    if (AutoCalcFields && OnCalcFields) OnCalcFields(this);
  } catch (...) {
    fCalcBuffer = savedBuffer;
    RestoreState(saved);
    throw;
  }
  fCalcBuffer = savedBuffer;
  RestoreState(saved);
}

bool TDataSet::GetCalcSlot(const uint8_t* aCalcArea, const TField* aField, void* aBuffer) {
  const uint8_t* slot = aCalcArea + aField->Offset;
  if ((slot[0] & 1) == 0) return false;
  if (aBuffer) std::memcpy(aBuffer, slot + 1, static_cast<size_t>(aField->DataSize()));
  return true;
}

void TDataSet::SetCalcSlot(uint8_t* aCalcArea, const TField* aField, const void* aBuffer) {
  uint8_t* slot = aCalcArea + aField->Offset;
  if (!aBuffer) {
    slot[0] = 0;
    std::memset(slot + 1, 0, static_cast<size_t>(aField->DataSize()));
    return;
  }
  slot[0] = 1;
  std::memcpy(slot + 1, aBuffer, static_cast<size_t>(aField->DataSize()));
}

void TDataSet::CheckFieldCompatibility(TField* aField, const TFieldDef* aFieldDef) {
  if (aField->DataType() != aFieldDef->DataType)
    DatabaseErrorFmt(SFieldTypeMismatch,
                     {aField->FieldName, FieldTypeName(aField->DataType()), FieldTypeName(aFieldDef->DataType)},
                     this);
}

TDataSet::TFieldClass TDataSet::GetFieldClass(TFieldType /*aType*/) { return &CreateFieldOfType; }

// --- fields ---------------------------------------------------------------------

void TDataSet::AddField(TField* aField) { fFields.push_back(aField); }

void TDataSet::RemoveField(TField* aField) noexcept { std::erase(fFields, aField); }

TField* TDataSet::FindField(std::string_view aName) const noexcept {
  for (TField* f : fFields)
    if (zbCompareTextAscii(f->FieldName, aName) == 0) return f;
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view aName) const {
  TField* f = FindField(aName);
  if (!f) DatabaseErrorFmt(SFieldNotFound, {std::string(aName)}, this);
  return f;
}

void TDataSet::InitFieldDefsFromFields() {
  CheckInactive();
  fFieldDefs.Clear();
  for (TField* f : fFields) {
    if (f->FieldKind != fkData) continue;
    TFieldDef* def = fFieldDefs.Add(f->FieldName, f->DataType(), f->Size(), f->Required);
    def->ReadOnly = f->ReadOnly;
    if (auto* bcd = dynamic_cast<TBCDField*>(f)) def->Precision = bcd->Precision;
  }
}

Variant TDataSet::GetFieldValues(std::string_view aNames) const {
  const std::vector<TField*> fields = GetFieldList(aNames);
  if (fields.size() == 1) return fields[0]->AsVariant();
  std::vector<Variant> values;
  values.reserve(fields.size());
  for (const TField* f : fields) values.push_back(f->AsVariant());
  return VarArrayOf(values);
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view aNames) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitFieldNames(aNames)) list.push_back(FieldByName(name));
  return list;
}

// --- filters --------------------------------------------------------------------

void TDataSet::SetFilterText(const std::string& aValue) { fFilterText = aValue; }
void TDataSet::SetFiltered(bool aValue) { fFiltered = aValue; }
void TDataSet::SetFilterOptions(TFilterOptions aValue) { fFilterOptions = aValue; }

// --- data sources -----------------------------------------------------------------

void TDataSet::AddDataSource(TDataSource* aSource) {
  fDataSources.push_back(aSource);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* aSource) noexcept {
  std::erase(fDataSources, aSource);
  try {
    UpdateBufferCount();
  } catch (...) {
  }
}

bool TDataSet::IsLinkedTo(TDataSource* aSource) {
  // Each dataset is visited once, so a loop elsewhere in the chain ends too.
  std::vector<TDataSet*> seen;
  while (aSource) {
    TDataSet* ds = aSource->DataSet();
    if (!ds) return false;
    if (ds == this) return true;
    if (std::find(seen.begin(), seen.end(), ds) != seen.end()) return false;
    seen.push_back(ds);
    aSource = ds->GetDataSource();
  }
  return false;
}

void TDataSet::EnableControls() {
  if (fDisableCount == 0) return;
  if (--fDisableCount == 0) {
    if (fDisabledState != fState) DataEvent(deUpdateState, 0);
    DataEvent(deDataSetChange, 0);
  }
}

void TDataSet::DataEvent(TDataEvent aEvent, intptr_t aInfo) {
  if (aEvent == deFieldChange) fModified = true;
  if (fDisableCount != 0 && aEvent != deUpdateState) return;
  if (fDisableCount == 0) fDisabledState = fState;
  for (TDataSource* s : std::vector<TDataSource*>(fDataSources)) s->DataEvent(aEvent, aInfo);
}
