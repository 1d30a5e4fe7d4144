/*
 * Works a dataset through an index: switching indexes, key searches, ranges, master-detail links
 * and Locate. Key values go, mostly through the fields, into the key buffer that idKeyBuffer
 * points to in the dsSetKey state; searches and ranges hand the buffers to the cursor. A range is
 * built in the start and end buffers and, once the cursor accepts it, copied to the applied pair,
 * which records what is in force. Buffer layout depends on the index, so ChangeIndex drops range
 * and buffers before rebuilding them. Locate may keep a second cursor on another index until
 * ResetLookupCursor frees it.
 */
#include "client/zbIndexDataSet.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFilter.h"
#include "platform/zbUnicode.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdTokenIndex.h"

namespace {

// The casts to unsigned char are needed: tolower is undefined for negative values, which bytes
// above 127 give where char is signed.
bool SameName(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Partial keys and the case rule matter for these types alone. IsTextZbType asks the same of the
// dictionary's own types.
bool IsTextFieldType(TFieldType aType) noexcept {
  return aType == ftString || aType == ftFixedChar || aType == ftWideString;
}

bool IsTextZbType(TzbFieldType aType) noexcept {
  return aType == zbtChar || aType == zbtWideChar || aType == zbtShortString || aType == zbtNullString ||
         aType == zbtWideString;
}

std::string JoinNames(const std::vector<std::string>& aNames) {
  std::string result;
  for (const std::string& name : aNames) {
    if (!result.empty()) result += ';';
    result += name;
  }
  return result;
}

bool ContainsName(const std::vector<std::string>& aNames, std::string_view aName) {
  return std::any_of(aNames.begin(), aNames.end(), [&](const std::string& n) { return SameName(n, aName); });
}

// The text a direct key takes from a value; false for a value of a kind no
// direct key takes.
bool DirectKeyText(const Variant& aValue, bool aIntegers, std::u16string& aText) {
  const TzbVarType type = aValue.VarType() & varTypeMask;
  // Null is refused here, while an unassigned value passes below as empty text.
  if (aValue.IsArray() || aValue.IsNull()) return false;
  if (aValue.IsEmpty()) {  // nil: no text
    aText.clear();
    return true;
  }
  if (type == varString || type == varUString || type == varOleStr) {
    aText = aValue.AsWideString();
    return true;
  }
  // Integers are taken for token keys. The reference number key passes false, as it reads 64-bit
  // integers itself and accepts other values as text.
  if (aIntegers && (type == varSmallint || type == varInteger || type == varShortInt || type == varByte ||
                    type == varWord || type == varLongWord || type == varInt64 || type == varUInt64)) {
    aText = aValue.AsWideString();
    return true;
  }
  return false;
}

}  // namespace

// A token key holds a 16-bit count and then UTF-16 units, so the room of one unit goes to the
// count: a key of 10 bytes takes 10 / 2 - 1 = 4 units. Key sizes under 4 bytes give 0.
int32_t zbTokenKeyLength(const std::u16string& aText, int32_t aKeySize) noexcept {
  int32_t length = std::min<int32_t>(static_cast<int32_t>(aText.size()), std::max(0, aKeySize / 2 - 1));
  // A cut right behind a high surrogate would leave half a character, so that unit is dropped as
  // well: four units ending in 0xD83D become three.
  if (length > 0 && aText[static_cast<size_t>(length - 1)] >= 0xD800 && aText[static_cast<size_t>(length - 1)] <= 0xDBFF)
    --length;
  return length;
}

void TzbIndexDef::AssignIndexDef(const TIndexDef& aSource) {
  TIndexDef::AssignIndexDef(aSource);
  // A plain TIndexDef carries no filter, and the filter members here then keep their values.
  if (const auto* source = dynamic_cast<const TzbIndexDef*>(&aSource)) {
    FilterType = source->FilterType;
    FilterExpression = source->FilterExpression;
  }
}

// ---------------------------------------------------------------------------

TzbIndexDataSet::TzbIndexDataSet(TComponent* aOwner) : TzbDataset(aOwner), idMasterLink(this) {
  // Both handlers capture this object. The link is a member of it, so they do not outlive it.
  idMasterLink.OnMasterChange = [this] { MasterChanged(); };
  idMasterLink.OnMasterDisable = [this] { MasterDisabled(); };
}

TzbIndexDataSet::~TzbIndexDataSet() {
  FreeKeyBuffers();
  ResetLookupCursor();
}

// The name and the field list exclude each other: the getter for the way not used gives an empty
// string. For the default index both are empty, although idIndexName holds the resolved name while
// the dataset is open.
std::string TzbIndexDataSet::IndexName() const { return idFieldsIndex || idDefaultIndex ? std::string() : idIndexName; }

std::string TzbIndexDataSet::IndexFieldNames() const {
  return idFieldsIndex && !idDefaultIndex ? idIndexFieldNames : std::string();
}

// Turns a name, a field list or an empty value into the index name as the table has it. Empty asks
// for the default index, and gives an empty name when the table has none. An unknown name raises
// IndexDoesNotExist.
std::string TzbIndexDataSet::ResolveIndexName(const std::string& aValue, bool aFieldsFlag) {
  UpdateIndexDefs();
  if (aValue.empty()) {
    TzbMainIndicesDescriptor* indices = TableDescriptor() ? TableDescriptor()->IndicesDescriptor() : nullptr;
    if (!indices || indices->DefaultIndex() < 0) return {};
    return indices->IndexDescriptor(indices->DefaultIndex())->Name();
  }
  if (aFieldsFlag) return idIndexDefs.FindIndexForFields(aValue)->Name;
  const int i = idIndexDefs.IndexOf(aValue);
  if (i < 0) RaiseError(zbErr::IndexDoesNotExist);
  return idIndexDefs.Items(i)->Name;
}

// On an open dataset the cursor is switched first and the way of choosing is recorded once that
// has worked. On a closed one the request is stored unresolved, without consulting the table.
void TzbIndexDataSet::SetIndex(const std::string& aValue, bool aFieldsFlag) {
  if (aFieldsFlag == idFieldsIndex && aValue == (aFieldsFlag ? idIndexFieldNames : idIndexName) &&
      (aValue.empty() == idDefaultIndex))
    return;
  if (Active()) {
    CheckBrowseMode();
    ChangeIndex(ResolveIndexName(aValue, aFieldsFlag));
    idDefaultIndex = aValue.empty();
    // ChangeIndex has dropped the range, so a master link sets its own again before the Resync
    // below reads records.
    AfterCursorOpened();
  } else {
    idDefaultIndex = aValue.empty();
    idIndexName = aFieldsFlag ? std::string() : aValue;
  }
  idFieldsIndex = aFieldsFlag;
  idIndexFieldNames = aFieldsFlag ? aValue : std::string();
  if (Active()) Resync(0);
}

void TzbIndexDataSet::ChangeIndex(const std::string& aIndexName) {
  // The range is made of the old index's keys, so it goes before the switch. The cursor is then
  // put on the current record, for the switch to keep the place.
  ResetCursorRange();
  UpdateCursorPos();
  FreeKeyBuffers();
  uint32_t result = AbstractCursor()->SwitchToIndex(aIndexName, -1, true);
  // These results mean there is no record to hold on to, so the switch is tried again without
  // keeping the place.
  if (result == zbErr::AtBeginningOfTable || result == zbErr::AtEndOfTable || result == zbErr::RecordDeleted ||
      result == zbErr::NoCurrentRecord)
    result = AbstractCursor()->SwitchToIndex(aIndexName, -1, false);
  CheckError(result);
  // Set before the buffers are rebuilt, because InitBookmarkSize finds the index by this name.
  idIndexName = aIndexName;
  // The bookmark size follows the index, so the record buffers are freed, measured and allocated
  // again, in this order. When a step fails the cursor is already on the new index without
  // matching buffers, and the dataset is closed instead of left half switched.
  try {
    FreeRecordBuffers();
    InitBookmarkSize();
    InitRecordBuffers();
    AllocKeyBuffers();
    UpdateBufferCount();
  } catch (...) {
    SetState(dsInactive);
    CloseCursor();
    throw;
  }
}

// Maps a position within the index, counted from 0, to the dataset's field object. Fields of other
// kinds than fkData are passed over even if their number matches.
TField* TzbIndexDataSet::idGetIndexField(int32_t aInx) {
  if (aInx < 0 || aInx >= IndexFieldCount()) DatabaseError("Field index out of range", this);
  const int32_t fieldNo = idIndexFieldMap[static_cast<size_t>(aInx)];
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields(i)->FieldNo == fieldNo && Fields(i)->FieldKind == fkData) return Fields(i);
  // The index may use a column for which the dataset has no field object. The field definitions
  // then supply the name for the message.
  std::string name;
  for (int i = 0; i < FieldDefs().Count(); ++i)
    if (FieldDefs().Items(i)->FieldNo == fieldNo) name = FieldDefs().Items(i)->Name;
  DatabaseErrorFmt("Cannot access index field '%s'", {name}, this);
}

void TzbIndexDataSet::idSetIndexField(int32_t aInx, TField* aValue) {
  idGetIndexField(aInx)->SetAsVariant(aValue->AsVariant());
}

bool TzbIndexDataSet::GetIsIndexField(TField* aField) {
  return std::find(idIndexFieldMap.begin(), idIndexFieldMap.end(), aField->FieldNo) != idIndexFieldMap.end();
}

// ---------------------------------------------------------------------------
// Index set-up and key buffers

void TzbIndexDataSet::InitBookmarkSize() {
  // Cleared first, so that the early return for an unknown index leaves an empty map and no direct
  // key. SetKeyFields reports that state as no active index.
  idIndexFieldMap.clear();
  idIndexFieldMapNC.clear();
  idIndexDirectKey = false;
  idDirectKey = TzbDirectKey::None;
  idIndexKeySize = 0;
  TzbMainIndicesDescriptor* indices = TableDescriptor()->IndicesDescriptor();
  const int32_t inx = indices ? indices->GetIndexFromName(idIndexName) : -1;
  if (inx < 0) {
    SetRecordBookmarkSize(TableDescriptor()->BookmarkSize(0));
    return;
  }
  SetRecordBookmarkSize(TableDescriptor()->BookmarkSize(inx));
  TzbBaseKeyDescriptor* key = indices->IndexDescriptor(inx)->KeyDescriptor();
  idIndexKeySize = static_cast<int32_t>(key->KeyLen());
  if (auto* comp = dynamic_cast<TzbCompKeyDescriptor*>(key)) {
    for (int32_t i = 0; i < comp->KeyFieldCount(); ++i) {
      TzbKeyFieldDescriptor* keyField = comp->KeyFields(i);
      // The dictionary numbers fields from 0 and TField::FieldNo from 1, so dictionary field 2 is
      // entered as 3.
      idIndexFieldMap.push_back(keyField->FieldNumber() + 1);
      auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(keyField);
      // Kept parallel to idIndexFieldMap: LocateRecord reads both at the same position.
      idIndexFieldMapNC.push_back(text && text->IgnoreCase());
    }
  } else if (dynamic_cast<TzbMainIndexTokenKeyDescriptor*>(key)) {
    // Token and reference number keys are not put together from record fields. The key's own bytes
    // go to the cursor, and the field map stays empty.
    idDirectKey = TzbDirectKey::Token;
    idIndexDirectKey = true;
  } else if (dynamic_cast<TzbRefKeyDescriptor*>(key)) {
    idDirectKey = TzbDirectKey::RefNr;
    idIndexDirectKey = true;
  }
}

// A zeroed header means not modified, no field count and no partial length. The memory comes raw
// from operator new, and SetCursorRange compares whole buffers byte by byte, so bytes left unset
// could make two equal ranges look different.
void TzbIndexDataSet::InitKeyBuffer(TzbKeyBuffer* aBuffer) {
  std::memset(aBuffer, 0, sizeof(TzbKeyBuffer));
  uint8_t* data = KeyData(aBuffer);
  if (idIndexDirectKey) {
    std::memset(data, 0, static_cast<size_t>(idIndexKeySize));
  } else {
    std::memset(data, 0, static_cast<size_t>(idKeyBufferSize) - sizeof(TzbKeyBuffer));
    InitRecordDefaults(data);
  }
}

void TzbIndexDataSet::AllocKeyBuffers() {
  // The record takes the cursor's 8 bytes of slack as well.
  idKeyBufferSize = static_cast<int32_t>(sizeof(TzbKeyBuffer)) +
                    (idIndexDirectKey ? idIndexKeySize : RecordLength() + 8);
  try {
    for (auto& buffer : idKeyBuffers) {
      buffer = static_cast<TzbKeyBuffer*>(::operator new(static_cast<size_t>(idKeyBufferSize)));
      InitKeyBuffer(buffer);
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
  // The flag is cleared before ChangeIndex, which calls AllocKeyBuffers again. Left set, the two
  // would call each other without end.
  if (InternalState().Contains(disIndexInvalid)) {
    InternalState().Exclude(disIndexInvalid);
    ChangeIndex(idIndexName);
  }
}

// The pointers are nulled, so a repeated call deletes null pointers, which has no effect.
// AllocKeyBuffers relies on this when it has made just some of the buffers.
void TzbIndexDataSet::FreeKeyBuffers() {
  for (auto& buffer : idKeyBuffers) {
    ::operator delete(buffer);
    buffer = nullptr;
  }
  idKeyBuffer = nullptr;
}

// Gives out the record part of the key buffer in use. A direct key holds no record, so the answer
// is false there as well as when no key is being set.
bool TzbIndexDataSet::GetKeyRecBuf(uint8_t*& aBuffer) {
  aBuffer = nullptr;
  if (!idKeyBuffer || idIndexDirectKey) return false;
  aBuffer = KeyData(idKeyBuffer);
  return true;
}

// The key properties below go through here, so reading or writing them outside a key edit raises
// an error instead of touching a null buffer.
TzbKeyBuffer* TzbIndexDataSet::EditedKeyBuffer() const {
  if (State() != dsSetKey || !idKeyBuffer) DatabaseError(SNotEditing, this);
  return idKeyBuffer;
}

bool TzbIndexDataSet::KeyExclusive() const { return EditedKeyBuffer()->kbExclusive; }
void TzbIndexDataSet::SetKeyExclusive(bool aValue) { EditedKeyBuffer()->kbExclusive = aValue; }
int32_t TzbIndexDataSet::KeyFieldCount() const { return EditedKeyBuffer()->kbFieldCount; }
void TzbIndexDataSet::SetKeyFieldCount(int32_t aValue) { EditedKeyBuffer()->kbFieldCount = aValue; }
int32_t TzbIndexDataSet::KeyPartialLen() const { return EditedKeyBuffer()->kbPartialLen; }
void TzbIndexDataSet::SetKeyPartialLen(int32_t aValue) { EditedKeyBuffer()->kbPartialLen = aValue; }

// ---------------------------------------------------------------------------
// Setting keys

void TzbIndexDataSet::SetDirectKey(TzbKeyBuffer* aBuffer, const TzbKeyValues& aValues1, const TzbKeyValues& aValues2,
                                   TzbSetKeyOptions aOptions) {
  const char* label = idDirectKey == TzbDirectKey::RefNr ? "<RefNr>" : "<Token>";
  auto invalid = [&] { DatabaseErrorFmt("Invalid value for field '%s'", {std::string(label)}, this); };
  // A direct key is one value. It may come from either list, so SetRangeShared works with it as
  // SetRange does.
  if (aValues1.size() + aValues2.size() != 1) invalid();
  const Variant& value = aValues1.empty() ? aValues2.front() : aValues1.front();
  uint8_t* data = KeyData(aBuffer);
  if (idDirectKey == TzbDirectKey::RefNr) {
    int64_t nr = 0;
    const TzbVarType type = value.VarType() & varTypeMask;
    if (value.IsEmpty()) {
      nr = 0;
    } else if (type == varInt64 || type == varUInt64) {
      nr = value.AsInt64();
    } else {
      std::u16string text;
      if (!DirectKeyText(value, false, text)) invalid();
      try {
        nr = Variant(text).AsInt64();
      } catch (const Exception&) {
        invalid();
      }
    }
    // The number fills the first 8 bytes of the key. 0 counts as no key: kbModified stays false
    // and a range is then open at that end. Exclusive and partial options have no part in this
    // kind of key.
    std::memcpy(data, &nr, sizeof nr);
    aBuffer->kbModified = nr != 0;
    return;
  }
  std::u16string text;
  if (!DirectKeyText(value, true, text)) invalid();
  const int32_t length = zbTokenKeyLength(text, idIndexKeySize);
  // Empty text leaves the buffer as InitKeyBuffer made it, not modified, so as a range end it sets
  // no limit.
  if (length <= 0) return;
  const uint16_t count = static_cast<uint16_t>(length);
  // The count comes first, then the units: the text abc is stored as the count 3 followed by 6
  // bytes.
  std::memcpy(data, &count, sizeof count);
  std::memcpy(data + 2, text.data(), static_cast<size_t>(length) * 2);
  aBuffer->kbModified = true;
  aBuffer->kbFieldCount = 1;
  aBuffer->kbExclusive = aOptions.Contains(skoExclusive);
  if (aOptions.Contains(skoPartialMatch)) aBuffer->kbPartialLen = kzbPartialKeyLength;
}

void TzbIndexDataSet::SetKeyFields(TzbKeyBufferKind aKind, const TzbKeyValues& aValues1,
                                   const TzbKeyValues& aValues2, TzbSetKeyOptions aOptions) {
  if (!idIndexDirectKey && idIndexFieldMap.empty()) DatabaseError("No index currently active", this);
  // The temporary dsSetKey state together with idKeyBuffer makes the fields write into this key
  // instead of the current record. Both are undone on either way out.
  const TDataSetState saved = SetTempState(dsSetKey);
  TzbKeyBuffer* buffer = Buffer(aKind);
  try {
    InitKeyBuffer(buffer);
    idKeyBuffer = buffer;
    if (idIndexDirectKey) {
      SetDirectKey(buffer, aValues1, aValues2, aOptions);
    } else {
      // Modified serves here to learn whether a value was written: it is cleared, the field writes
      // set it, and the outcome goes to kbModified. With no values given the key stays unmodified.
      SetModified(false);
      int32_t count = 0;
      TField* last = nullptr;
      // The two lists fill the index fields one after the other: 7 in the first and 5 in the
      // second give index field 0 = 7, field 1 = 5 and a field count of 2.
      for (const TzbKeyValues* values : {&aValues1, &aValues2})
        for (const Variant& value : *values) {
          last = idGetIndexField(count);
          last->SetAsVariant(value);
          ++count;
        }
      buffer->kbFieldCount = count;
      buffer->kbExclusive = aOptions.Contains(skoExclusive);
      buffer->kbModified = Modified();
      buffer->kbPartialLen = 0;
      // A partial match concerns the last value given and needs a text field. For another type the
      // option is ignored and the whole value is compared.
      if (aOptions.Contains(skoPartialMatch) && last && IsTextFieldType(last->DataType()))
        buffer->kbPartialLen = kzbPartialKeyLength;
    }
  } catch (...) {
    idKeyBuffer = nullptr;
    RestoreState(saved);
    throw;
  }
  idKeyBuffer = nullptr;
  RestoreState(saved);
}

void TzbIndexDataSet::StartKeyEdit(TzbKeyBufferKind aKind, bool aClear) {
  CheckBrowseMode();
  TzbKeyBuffer* buffer = Buffer(aKind);
  // The whole buffer, header included, is kept for Cancel. One saved copy is enough, because a key
  // edit starts from browse mode.
  std::memcpy(Buffer(kbkSaved), buffer, static_cast<size_t>(idKeyBufferSize));
  if (aClear) InitKeyBuffer(buffer);
  idKeyBuffer = buffer;
  SetState(dsSetKey);
  // Carried over from the key, so that an edit which changes nothing and is then posted leaves a
  // set key set and an empty one empty.
  SetModified(buffer->kbModified);
  DataEvent(deDataSetChange, 0);
}

// Committing records whether the key holds anything; otherwise the copy made by StartKeyEdit is
// put back.
void TzbIndexDataSet::EndKeyEdit(bool aCommit) {
  if (aCommit) {
    idKeyBuffer->kbModified = Modified();
  } else {
    std::memcpy(idKeyBuffer, Buffer(kbkSaved), static_cast<size_t>(idKeyBufferSize));
  }
  DataEvent(deCheckBrowseMode, 0);
  SetState(dsBrowse);
  // Dropped after the state is back at dsBrowse, so during the edit dsSetKey does not go without a
  // buffer.
  idKeyBuffer = nullptr;
  DataEvent(deDataSetChange, 0);
}

void TzbIndexDataSet::Post() {
  if (State() == dsSetKey) {
    EndKeyEdit(true);
    return;
  }
  TzbDataset::Post();
}

void TzbIndexDataSet::Cancel() {
  if (State() == dsSetKey) {
    EndKeyEdit(false);
    return;
  }
  TzbDataset::Cancel();
}

void TzbIndexDataSet::SetFieldData(TField* aField, const void* aBuffer) {
  if (State() == dsSetKey) {
    // While a key is set, just the index's fields may be written. With an empty map there is
    // nothing to compare with, and the test of the field number alone remains.
    if (aField->FieldNo < 0 || (!idIndexFieldMap.empty() && !GetIsIndexField(aField)))
      DatabaseErrorFmt("Field '%s' is not indexed and cannot be modified", {aField->FieldName}, this);
  }
  TzbDataset::SetFieldData(aField, aBuffer);
}

// ---------------------------------------------------------------------------
// Key search

int32_t TzbIndexDataSet::SearchFieldCount(const TzbKeyBuffer* aBuffer) const noexcept {
  // Counts the fields compared in full. A count of 0 stands for the whole index, and a field
  // matched by its beginning is not counted: three values with a partial length give 2.
  int32_t count = aBuffer->kbFieldCount == 0 ? IndexFieldCount() : aBuffer->kbFieldCount;
  if (aBuffer->kbPartialLen > 0) --count;
  return count;
}

bool TzbIndexDataSet::GotoKey() {
  CheckBiDirectional();
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  // Paired with AfterKeySearch, which therefore also runs when the search throws.
  BeforeKeySearch();
  TzbKeyBuffer* key = Buffer(kbkSearch);
  uint32_t result = 0;
  try {
    bool first = true;
    for (;;) {
      result = AbstractCursor()->RecordGetForKey(SearchFieldCount(key), key->kbPartialLen, idIndexDirectKey,
                                                 KeyData(key), nullptr, !FlipOrder(), first);
      // A filter timeout does not end the search by itself. Unless DoServerFilterTimeout says to
      // stop, the call is repeated with first set to false, which marks it as going on with the
      // same search.
      if (result != zbErr::FilterTimedOut || DoServerFilterTimeout()) break;
      first = false;
    }
  } catch (...) {
    AfterKeySearch();
    throw;
  }
  AfterKeySearch();
  if (result == zbErr::NotFound || result == zbErr::FilterTimedOut) return false;
  CheckError(result);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

void TzbIndexDataSet::GotoNearest() {
  CheckBiDirectional();
  CheckBrowseMode();
  CursorPosChanged();
  if (InternalWriteOnly()) return;
  TzbKeyBuffer* key = Buffer(kbkSearch);
  // In a flipped dataset the records after a key are the smaller ones, so greater turns into
  // smaller. Exclusive leaves out the key itself: searching 10 among 10 and 12 lands on 12,
  // inclusive on 10.
  const TzbSearchKeyAction action = !FlipOrder() ? (key->kbExclusive ? skaGreater : skaGreaterEqual)
                                                 : (key->kbExclusive ? skaSmaller : skaSmallerEqual);
  uint32_t result = AbstractCursor()->SetToKey(action, SearchFieldCount(key), key->kbPartialLen, idIndexDirectKey,
                                               KeyData(key));
  if (result == zbErr::FilterTimedOut && DoServerFilterTimeout()) result = 0;
  CheckError(result == zbErr::FilterTimedOut ? 0 : result);
  // The search leaves the cursor before the record found: step onto it.
  std::vector<uint8_t> record(static_cast<size_t>(RecordBufferSize()) + 8);
  result = FlipOrder() ? CursorGetPrior(zbltNoLock, record.data()) : CursorGetNext(zbltNoLock, record.data());
  if (result == zbErr::AtEndOfTable || result == zbErr::AtBeginningOfTable) {
    if (result == zbErr::AtEndOfTable) Last();
    else First();
    return;
  }
  CheckError(result);
  Resync(rmExact | rmCenter);
}

// Runs the same search with the order flipped for its duration. The former order is restored on an
// exception too, otherwise the dataset would stay turned round.
void TzbIndexDataSet::GotoNearestBackward() {
  const bool flip = FlipOrder();
  SetFlipOrder(!flip);
  try {
    GotoNearest();
  } catch (...) {
    SetFlipOrder(flip);
    throw;
  }
  SetFlipOrder(flip);
}

bool TzbIndexDataSet::FindKey(const TzbKeyValues& aKeyValues, TzbSetKeyOptions aOptions) {
  CheckBiDirectional();
  CheckBrowseMode();
  // The values stay in the search buffer, so a later GotoKey looks for the same key again.
  SetKeyFields(kbkSearch, aKeyValues, {}, aOptions);
  return GotoKey();
}

void TzbIndexDataSet::FindNearest(const TzbKeyValues& aKeyValues, TzbSetKeyOptions aOptions) {
  CheckBiDirectional();
  CheckBrowseMode();
  SetKeyFields(kbkSearch, aKeyValues, {}, aOptions);
  GotoNearest();
}

// ---------------------------------------------------------------------------
// Ranges

bool TzbIndexDataSet::RangeApplied() const noexcept {
  // One modified end is enough, as a range may be open at the other. The buffers are allocated and
  // freed together, so testing the first pointer covers both.
  return idKeyBuffers[kbkAppliedRangeStart] &&
         (idKeyBuffers[kbkAppliedRangeStart]->kbModified || idKeyBuffers[kbkAppliedRangeEnd]->kbModified);
}

// Copies whole buffers, headers included, so that RestoreRange gets back the field count, partial
// length and exclusive flag along with the values.
void TzbIndexDataSet::SaveAppliedRange(std::vector<uint8_t>& aStart, std::vector<uint8_t>& aEnd) const {
  const auto* start = reinterpret_cast<const uint8_t*>(Buffer(kbkAppliedRangeStart));
  const auto* end = reinterpret_cast<const uint8_t*>(Buffer(kbkAppliedRangeEnd));
  aStart.assign(start, start + idKeyBufferSize);
  aEnd.assign(end, end + idKeyBufferSize);
}

void TzbIndexDataSet::RestoreRange(const std::vector<uint8_t>& aStart, const std::vector<uint8_t>& aEnd) {
  // Another size means that the key buffers have been laid out differently since the copies were
  // taken, so the copies are ignored and the range stays as it is.
  if (aStart.size() != static_cast<size_t>(idKeyBufferSize) || aEnd.size() != aStart.size()) return;
  std::memcpy(Buffer(kbkRangeStart), aStart.data(), aStart.size());
  std::memcpy(Buffer(kbkRangeEnd), aEnd.data(), aEnd.size());
  if (SetCursorRange()) First();
}

// Both ends are filled in before ApplyRange touches the cursor, so a value that a field refuses
// raises while the range in force is still the old one.
void TzbIndexDataSet::SetRange(const TzbKeyValues& aStartValues, const TzbKeyValues& aEndValues,
                               TzbSetKeyOptions aStartOptions, TzbSetKeyOptions aEndOptions) {
  CheckBrowseMode();
  SetKeyFields(kbkRangeStart, aStartValues, {}, aStartOptions);
  SetKeyFields(kbkRangeEnd, aEndValues, {}, aEndOptions);
  ApplyRange();
}

void TzbIndexDataSet::SetRangeSimple(const Variant& aValue, TzbSetKeyOptions aOptions) {
  SetRange({aValue}, {aValue}, aOptions, aOptions);
}

// The shared values stand in front at both ends: shared 7 with start 1 and end 5 gives the range
// from (7, 1) to (7, 5).
void TzbIndexDataSet::SetRangeShared(const TzbKeyValues& aSharedValues, const TzbKeyValues& aStartValues,
                                     const TzbKeyValues& aEndValues, TzbSetKeyOptions aStartOptions,
                                     TzbSetKeyOptions aEndOptions) {
  CheckBrowseMode();
  SetKeyFields(kbkRangeStart, aSharedValues, aStartValues, aStartOptions);
  SetKeyFields(kbkRangeEnd, aSharedValues, aEndValues, aEndOptions);
  ApplyRange();
}

void TzbIndexDataSet::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TzbIndexDataSet::CancelRange() {
  CheckBrowseMode();
  // The cursor is put on the current record first, so that Resync can keep the place once the
  // range is lifted.
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(0);
}

bool TzbIndexDataSet::SetCursorRange() {
  if (InternalWriteOnly()) return false;
  const size_t size = static_cast<size_t>(idKeyBufferSize);
  // The same range again needs no call to the cursor, and the result false spares the callers
  // their jump to the first record.
  if (std::memcmp(Buffer(kbkRangeStart), Buffer(kbkAppliedRangeStart), size) == 0 &&
      std::memcmp(Buffer(kbkRangeEnd), Buffer(kbkAppliedRangeEnd), size) == 0)
    return false;
  TzbKeyBuffer* lower = Buffer(kbkRangeStart);
  TzbKeyBuffer* upper = Buffer(kbkRangeEnd);
  // The start of a flipped dataset's range is the cursor's upper end: start 9 and end 3 become
  // lower 3 and upper 9. Just the local pointers are swapped, and the applied copies below keep
  // the dataset's order.
  if (FlipOrder()) std::swap(lower, upper);
  // An end whose key was not modified is passed without key data, so the range has no limit there.
  CheckError(AbstractCursor()->RangeSet(SearchFieldCount(lower), lower->kbPartialLen, idIndexDirectKey,
                                        lower->kbModified ? KeyData(lower) : nullptr, !lower->kbExclusive,
                                        SearchFieldCount(upper), upper->kbPartialLen, idIndexDirectKey,
                                        upper->kbModified ? KeyData(upper) : nullptr, !upper->kbExclusive));
  // Copied after the cursor has accepted the range, so RangeApplied and the comparison above
  // describe what is in force even if RangeSet failed.
  std::memcpy(Buffer(kbkAppliedRangeStart), Buffer(kbkRangeStart), size);
  std::memcpy(Buffer(kbkAppliedRangeEnd), Buffer(kbkRangeEnd), size);
  // LocateRecord opens no lookup cursor while a range applies, so one made before has to go.
  ResetLookupCursor();
  return true;
}

// Just the applied pair is cleared. The start and end buffers keep their values, so ApplyRange can
// put the same range in force again.
bool TzbIndexDataSet::ResetCursorRange() {
  if (InternalWriteOnly() || !RangeApplied()) return false;
  CheckError(AbstractCursor()->RangeReset());
  InitKeyBuffer(Buffer(kbkAppliedRangeStart));
  InitKeyBuffer(Buffer(kbkAppliedRangeEnd));
  ResetLookupCursor();
  return true;
}

// ---------------------------------------------------------------------------
// Master and detail

void TzbIndexDataSet::SetMasterFields(const std::string& aValue) {
  idMasterLink.FieldNames = aValue;
  if (Active() && idMasterLink.Active()) MasterChanged();
}

void TzbIndexDataSet::SetMasterSource(TDataSource* aValue) {
  // A link that leads back to this dataset would make its own changes trigger MasterChanged on
  // itself, so it is refused before it is set.
  if (aValue && IsLinkedTo(aValue))
    DatabaseErrorFmt("Circular data link with data source [%s]", {aValue->Name()}, this);
  idMasterLink.SetDataSource(aValue);
}

// Builds a range whose two ends are the same key, the master's values in the order of the index
// fields: a master value of 42 selects the detail records with 42 in the first index field.
void TzbIndexDataSet::SetLinkRange() {
  const std::vector<TField*> master = idMasterLink.Fields();
  const TDataSetState saved = SetTempState(dsSetKey);
  TzbKeyBuffer* buffer = Buffer(kbkRangeStart);
  try {
    InitKeyBuffer(buffer);
    idKeyBuffer = buffer;
    // Set outright instead of being taken from Modified: the range has to hold whatever the
    // master's values are.
    buffer->kbModified = true;
    for (size_t i = 0; i < master.size(); ++i) idGetIndexField(static_cast<int32_t>(i))->SetAsVariant(master[i]->AsVariant());
    buffer->kbFieldCount = static_cast<int32_t>(master.size());
  } catch (...) {
    idKeyBuffer = nullptr;
    RestoreState(saved);
    throw;
  }
  idKeyBuffer = nullptr;
  RestoreState(saved);
  // The header is copied with the values, so both ends agree in field count and flags as well.
  std::memcpy(Buffer(kbkRangeEnd), buffer, static_cast<size_t>(idKeyBufferSize));
}

void TzbIndexDataSet::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  SetLinkRange();
  ApplyRange();
}

void TzbIndexDataSet::MasterDisabled() {
  if (Active()) CancelRange();
}

// Puts the link's range on a cursor just opened or switched. Unlike ApplyRange it does not go to
// the first record; SetIndex, for one, resynchronises afterwards.
void TzbIndexDataSet::AfterCursorOpened() {
  if (idMasterLink.Active() && !idMasterLink.FieldNames.empty()) {
    SetLinkRange();
    SetCursorRange();
  }
}

void TzbIndexDataSet::DoOnNewRecord() {
  // The link values are stored before the inherited method runs, so an OnNewRecord handler already
  // sees them and may change them.
  if (idMasterLink.Active() && !idMasterLink.FieldNames.empty()) {
    const std::vector<TField*> master = idMasterLink.Fields();
    for (size_t i = 0; i < master.size(); ++i)
      idGetIndexField(static_cast<int32_t>(i))->SetAsVariant(master[i]->AsVariant());
  }
  TzbDataset::DoOnNewRecord();
}

// ---------------------------------------------------------------------------
// Index definitions

void TzbIndexDataSet::SetIndexDefs(const TIndexDefs& aValue) {
  idIndexDefs.Clear();
  for (int i = 0; i < aValue.Count(); ++i) idIndexDefs.AddIndexDef()->AssignIndexDef(*aValue.Items(i));
  // Marked as out of date, so the next UpdateIndexDefs replaces the assigned definitions with the
  // table's own.
  idIndexDefs.SetUpdated(false);
}

void TzbIndexDataSet::UpdateIndexDefs() {
  if (idIndexDefs.Updated()) return;
  if (!TableDescriptor()) {
    // Without a table descriptor the cursor is opened just for the definitions. The nested call
    // then finds the descriptor and fills the list below, and the cursor is closed again whether
    // that works or not.
    OpenCursor(true);
    try {
      UpdateIndexDefs();
    } catch (...) {
      CloseCursor();
      throw;
    }
    CloseCursor();
    // Set once more after the close, so that the list just read counts as current whatever closing
    // did to the flag.
    idIndexDefs.SetUpdated(true);
    return;
  }
  idIndexDefs.Clear();
  TzbMainIndicesDescriptor* indices = TableDescriptor()->IndicesDescriptor();
  TzbFieldsDescriptor* fields = FieldsDescriptor();
  for (int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
    TzbIndexDescriptor* index = indices->IndexDescriptor(i);
    auto* def = static_cast<TzbIndexDef*>(idIndexDefs.AddIndexDef());
    def->Name = index->Name();
    std::vector<std::string> all, caseIns, desc;
    if (auto* comp = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor())) {
      for (int32_t k = 0; k < comp->KeyFieldCount(); ++k) {
        TzbKeyFieldDescriptor* keyField = comp->KeyFields(k);
        const std::string name = fields->FieldDescriptor(keyField->FieldNumber())->Name();
        all.push_back(name);
        auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(keyField);
        if (text && text->IgnoreCase()) caseIns.push_back(name);
        if (!keyField->Ascend()) desc.push_back(name);
      }
    }
    // An index whose key is not composite gets empty lists here and is still entered by name.
    def->Fields = JoinNames(all);
    def->CaseInsFields = JoinNames(caseIns);
    def->DescFields = JoinNames(desc);
    TIndexOptions options = 0;
    // Every setting other than idAll counts as unique here.
    if (index->Dups() != idAll) options |= ixUnique;
    if (indices->DefaultIndex() == i) options |= ixPrimary;
    // The option speaks for the whole key: with Fields A;B and CaseInsFields A it stays off, and
    // the list carries the detail. Two empty lists would compare equal, hence the first test. The
    // same goes for descending.
    if (!all.empty() && def->CaseInsFields == def->Fields) options |= ixCaseInsensitive;
    if (!all.empty() && def->DescFields == def->Fields) options |= ixDescending;
    def->Options = options;
    // The text of a filter can be taken from an SQL filter. For other filters just the type is
    // noted.
    if (TzbBaseFilterDescriptor* filter = index->KeyDescriptor()->Filter()) {
      if (auto* sql = dynamic_cast<TzbBaseSqlFilterDescriptor*>(filter)) {
        def->FilterType = ftSqlWhere;
        def->FilterExpression = zbUtf16ToUtf8(sql->Expression());
      } else {
        def->FilterType = ftSimple;
      }
    }
  }
  idIndexDefs.SetUpdated(true);
}

void TzbIndexDataSet::GetIndexNames(std::vector<std::string>& aList) {
  UpdateIndexDefs();
  aList.clear();
  for (int i = 0; i < idIndexDefs.Count(); ++i) aList.push_back(idIndexDefs.Items(i)->Name);
}

void TzbIndexDataSet::AddIndexDefsToDictionary(const TIndexDefs& aIndexDefs, TzbFieldsDescriptor* aFields,
                                               TzbMainIndicesDescriptor* aIndicesDescriptor) {
  for (int i = 0; i < aIndexDefs.Count(); ++i) {
    const TIndexDef* def = aIndexDefs.Items(i);
    if (SameName(def->Name, SzbSequentialAccessIndex)) continue;
    const std::vector<std::string> names = SplitFieldNames(def->Fields);
    if (names.empty()) continue;
    // The names are resolved before the index is added, so an unknown field raises without leaving
    // an index for this definition. Those added in earlier rounds stay in the dictionary.
    std::vector<int32_t> numbers;
    for (const std::string& name : names) {
      const int32_t number = aFields->GetFieldFromName(name);
      if (number < 0) throw EzbDatabaseError::zbcCreate(nullptr, zbErr::InvalidFieldName);
      numbers.push_back(number);
    }
    TzbIndexDescriptor* index =
        aIndicesDescriptor->AddIndex(def->Name, 0, (def->Options & ixUnique) ? idNone : idAll, "");
    auto* comp = static_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
    const std::vector<std::string> caseIns = SplitFieldNames(def->CaseInsFields);
    const std::vector<std::string> desc = SplitFieldNames(def->DescFields);
    for (size_t k = 0; k < numbers.size(); ++k) {
      // Text fields get a key field class that can ignore case, and the others the default that
      // null stands for. The cast below depends on this choice, so both use the same test.
      const bool text = IsTextZbType(aFields->FieldDescriptor(numbers[k])->FieldType());
      TzbKeyFieldDescriptor* keyField =
          comp->Add(numbers[k], text ? TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>()
                                     : nullptr);
      if (text)
        static_cast<TzbTextKeyFieldDescriptor*>(keyField)->SetIgnoreCase((def->Options & ixCaseInsensitive) ||
                                                                         ContainsName(caseIns, names[k]));
      // A field is descending if the option covers the whole index or its name is in the list, the
      // same rule as for case above.
      keyField->SetAscend(!((def->Options & ixDescending) || ContainsName(desc, names[k])));
    }
    // The index just added is the last one, so its number is the count less one: 2 for the third
    // index.
    if (def->Options & ixPrimary) aIndicesDescriptor->SetDefaultIndex(aIndicesDescriptor->IndexCount() - 1);
  }
}

void TzbIndexDataSet::DataEvent(TDataEvent aEvent, intptr_t aInfo) {
  // A changed property may mean another table, so the definitions are read again when next asked
  // for.
  if (aEvent == dePropertyChange) idIndexDefs.SetUpdated(false);
  TzbDataset::DataEvent(aEvent, aInfo);
}

void TzbIndexDataSet::InternalClose() {
  idIndexDefs.SetUpdated(false);
  // The lookup cursor was duplicated from the dataset's own, so it is freed before the base class
  // closes.
  ResetLookupCursor();
  TzbDataset::InternalClose();
}

// ---------------------------------------------------------------------------
// Locate through an index

void TzbIndexDataSet::ResetLookupCursor() {
  if (idLookupCursorID) TzbAbstractServerObject::FreeObject(idLookupCursorID);
  idLookupCursorID = nullptr;
  idLookupFieldNames.clear();
  idLookupMade = false;
}

// Finds an integer whose digits begin with the one searched: 12 matches 120 or 1299. Each round
// multiplies by ten, seeks that key, 120 and then 1200, and tests the one record it steps onto.
// The leading key fields are already in SpareBuffer, put there by LocateRecord.
uint32_t TzbIndexDataSet::IntegerPrefixSearch(TzbAbstractCursor* aCursor, const std::vector<TField*>& aFields,
                                              const Variant& aKeyValues, bool aOwnCursor) {
  TField* last = aFields.back();
  const TFieldType type = last->DataType();
  if (type != ftSmallint && type != ftInteger && type != ftWord && type != ftShortint && type != ftByte &&
      type != ftLargeint)
    return zbErr::NotFound;
  const Variant lastValue = aKeyValues.IsArray() ? aKeyValues.ArrayItems()->back() : aKeyValues;
  int64_t value = 0;
  try {
    value = lastValue.AsInt64();
  } catch (const Exception&) {
    return zbErr::NotFound;
  }
  const std::string searched = std::to_string(value);
  int64_t low = 0, high = 0;
  switch (type) {
    case ftSmallint: low = -32768, high = 32767; break;
    case ftInteger: low = INT32_MIN, high = INT32_MAX; break;
    case ftWord: low = 0, high = 65535; break;
    case ftShortint: low = -128, high = 127; break;
    case ftByte: low = 0, high = 255; break;
    default: low = INT64_MIN, high = INT64_MAX; break;
  }
  // Dividing the limits lets the test before each multiplication rule out an overflow: for ftByte
  // the upper limit becomes 25, so 25 goes on to 250 while 26 ends the search.
  low /= 10;
  high /= 10;
  const bool flip = FlipOrder() && aOwnCursor;
  // In flipped order the search comes from above: 12 becomes 13, the seek goes to 130, and the
  // nearest smaller key is 129 at most.
  if (flip) value += 1;
  const TzbSearchKeyAction action = flip ? skaSmaller : skaGreaterEqual;
  uint8_t* record = SpareBuffer();
  for (;;) {
    if (value < low || value > high) return zbErr::NotFound;
    value *= 10;
    // Goes into the record passed to SetToKey, because LocateRecord still has the fields directed
    // at that buffer.
    last->SetAsVariant(Variant(value));
    uint32_t result = aCursor->SetToKey(action, static_cast<int32_t>(aFields.size()), 0, false, record);
    if (result == zbErr::FilterTimedOut && !DoServerFilterTimeout()) result = zbErr::NoCurrentRecord;
    if (result != 0) return result;
    std::vector<uint8_t> read(static_cast<size_t>(RecordBufferSize()) + 8);
    result = flip ? aCursor->RecordGetPrior(zbltNoLock, read.data()) : aCursor->RecordGetNext(zbltNoLock, read.data());
    if (result == 0) {
      // The cursor counts fields from 0, FieldNo from 1.
      const Variant found = aCursor->GetFieldAsVariant(read.data(), last->FieldNo - 1);
      if (!found.IsNull() && found.AsString().substr(0, searched.size()) == searched) {
        return 0;  // the cursor stands on the record read
      }
    }
  }
}

// GetFieldList raises for a name the dataset does not have; here that exception is the answer no.
bool TzbIndexDataSet::FieldsOfDataSet(const std::string& aFields) {
  try {
    GetFieldList(aFields);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Tries three ways in turn: the own cursor if the fields lead the current index, a lookup cursor
// on another index that fits, and last a filter search. idLastLocatePath tells which one ran. With
// aPositionOnly the dataset's cursor ends on the match, otherwise the record is read into
// SpareBuffer.
bool TzbIndexDataSet::LocateRecord(const std::string& aKeyFields, const Variant& aKeyValues,
                                   TLocateOptions aOptions, bool aPositionOnly) {
  CheckBrowseMode();
  CursorPosChanged();
  idLastLocatePath = TzbLocatePath::None;
  if (InternalWriteOnly()) return false;
  const std::vector<TField*> fields = GetFieldList(aKeyFields);
  const bool caseIns = (aOptions & loCaseInsensitive) != 0;
  // A text field fits if the index treats case as the caller asked; for other types case does not
  // matter.
  auto fits = [&](size_t i, int32_t fieldNo, bool nc) {
    return fields[i]->FieldNo == fieldNo && (!IsTextFieldType(fields[i]->DataType()) || nc == caseIns);
  };
  TzbAbstractCursor* cursor = nullptr;
  bool own = false;
  // The fields must be a leading part of the index, in its order: an index on A;B;C serves A or
  // A;B, but not B.
  if (!fields.empty() && idIndexFieldMap.size() >= fields.size()) {
    own = true;
    for (size_t i = 0; i < fields.size(); ++i)
      if (!fits(i, idIndexFieldMap[i], idIndexFieldMapNC[i])) own = false;
  }
  if (own) {
    cursor = AbstractCursor();
  } else if (idLookupMade && SameName(idLookupFieldNames, aKeyFields) && idLookupCaseIns == caseIns) {
    cursor = idLookupCursorID;
  } else {
    ResetLookupCursor();
    // A cursor on another index would not be bound by the range and could find records outside it.
    // With a range applied, the filter search on the own cursor is used instead.
    if (!RangeApplied()) {
      // Set before looking for an index: the flag with a null cursor means that none fits, so the
      // next search for the same fields goes straight to the filter.
      idLookupMade = true;
      idLookupFieldNames = aKeyFields;
      idLookupCaseIns = caseIns;
      TzbMainIndicesDescriptor* indices = TableDescriptor()->IndicesDescriptor();
      for (int32_t i = 0; indices && i < indices->IndexCount() && !fields.empty(); ++i) {
        auto* comp = dynamic_cast<TzbCompKeyDescriptor*>(indices->IndexDescriptor(i)->KeyDescriptor());
        if (!comp || comp->KeyFieldCount() < static_cast<int32_t>(fields.size())) continue;
        bool match = true;
        for (size_t k = 0; k < fields.size() && match; ++k) {
          TzbKeyFieldDescriptor* keyField = comp->KeyFields(static_cast<int32_t>(k));
          auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(keyField);
          const bool textField = IsTextZbType(FieldsDescriptor()->FieldDescriptor(keyField->FieldNumber())->FieldType());
          match = fields[k]->FieldNo == keyField->FieldNumber() + 1 &&
                  (!textField || (text && text->IgnoreCase()) == caseIns);
        }
        if (!match) continue;
        TzbAbstractCursor* duplicate = nullptr;
        uint32_t result = AbstractCursor()->Duplicate(omReadOnly, duplicate);
        if (result == 0) {
          idLookupCursorID = duplicate;
          result = duplicate->SwitchToIndex(indices->IndexDescriptor(i)->Name(), -1, false);
        }
        if (result != 0) {
          // Frees the duplicate if it was made and clears the flag, so a later call tries again
          // instead of taking the failure for no fitting index.
          ResetLookupCursor();
          CheckError(result);
        }
        break;
      }
      cursor = idLookupCursorID;
    }
  }
  uint32_t result = 0;
  if (cursor) {
    idLastLocatePath = own ? TzbLocatePath::OwnCursor : TzbLocatePath::LookupCursor;
    uint8_t* record = SpareBuffer();
    // The dsFilter state and SetRecordToFilter direct the fields to the spare record, so the key
    // values below do not touch the current one.
    const TDataSetState saved = SetTempState(dsFilter);
    SetRecordToFilter(record);
    try {
      InitRecordDefaults(record);
      for (size_t i = 0; i < fields.size(); ++i)
        fields[i]->SetAsVariant(aKeyValues.IsArray() ? (*aKeyValues.ArrayItems())[i] : aKeyValues);
      int32_t partial = 0;
      if ((aOptions & loPartialKey) && IsTextFieldType(fields.back()->DataType())) partial = kzbPartialKeyLength;
      // The field matched by its beginning is not counted: A;B with loPartialKey and a text field
      // B compares A in full and B in part.
      const int32_t count = static_cast<int32_t>(fields.size()) - (partial > 0 ? 1 : 0);
      bool first = true;
      for (;;) {
        // The flip concerns the own cursor; a lookup cursor is searched forward.
        result = cursor->RecordGetForKey(count, partial, false, record, nullptr, !(own && FlipOrder()), first);
        if (result != zbErr::FilterTimedOut || DoServerFilterTimeout()) break;
        first = false;
      }
      // A partial key on an integer field was compared as a whole value above, so 12 finds 12
      // there. If that fails and the option allows it, numbers that begin with those digits are
      // tried.
      if (result != 0 && Options().Contains(dsoAllowPartialMatchIndexedLocateForIntegers) &&
          (aOptions & loPartialKey))
        result = IntegerPrefixSearch(cursor, fields, aKeyValues, own);
    } catch (...) {
      SetRecordToFilter(nullptr);
      RestoreState(saved);
      throw;
    }
    SetRecordToFilter(nullptr);
    RestoreState(saved);
    if (result == 0 && !aPositionOnly) result = cursor->RecordGet(zbltNoLock, SpareBuffer());
    // For Locate the dataset's own cursor takes over the place found. For Lookup the record has
    // been read already and the own cursor stays where it was.
    if (result == 0 && !own && aPositionOnly) result = AbstractCursor()->SetToCursor(cursor);
  } else {
    idLastLocatePath = TzbLocatePath::Filter;
    std::unique_ptr<TzbBaseFilterDescriptor> descriptor = LocateFilter(aKeyFields, aKeyValues, aOptions);
    result = AbstractCursor()->SetToFilter(descriptor.get(), nullptr, !FlipOrder());
    descriptor.reset();
    if (result == 0 && !aPositionOnly) result = AbstractCursor()->RecordGet(zbltNoLock, SpareBuffer());
  }
  if (result == zbErr::NoCurrentRecord || result == zbErr::NotFound || result == zbErr::AtEndOfTable ||
      result == zbErr::AtBeginningOfTable)
    return false;
  CheckError(result);
  return true;
}

// ---------------------------------------------------------------------------
// Provider support

std::string TzbIndexDataSet::PSGetKeyFields() {
  if (!Exists() && TableDescriptor() == nullptr) {
    // Exists asks the server; a closed dataset answers from its definitions.
  }
  UpdateIndexDefs();
  for (int i = 0; i < idIndexDefs.Count(); ++i) {
    const TIndexDef* def = idIndexDefs.Items(i);
    // The first unique index whose fields the dataset has is taken. Without field objects there is
    // nothing to check against, and the first unique one with fields counts.
    if (!(def->Options & ixUnique) || def->Fields.empty()) continue;
    if (FieldCount() == 0 || FieldsOfDataSet(def->Fields)) return def->Fields;
  }
  return {};
}

// Returns a copy owned by the caller, because the list's own definitions are cleared whenever they
// are read again. Null means that no index qualifies.
std::unique_ptr<TIndexDef> TzbIndexDataSet::PSGetDefaultOrder() {
  UpdateIndexDefs();
  auto copy = [](const TIndexDef* aDef) {
    auto result = std::make_unique<TzbIndexDef>();
    result->AssignIndexDef(*aDef);
    return std::unique_ptr<TIndexDef>(std::move(result));
  };
  const TIndexDef* chosen = nullptr;
  if (!IndexName().empty()) {
    const int i = idIndexDefs.IndexOf(IndexName());
    if (i >= 0) chosen = idIndexDefs.Items(i);
  } else if (!IndexFieldNames().empty()) {
    chosen = idIndexDefs.GetIndexForFields(IndexFieldNames(), false);
  }
  if (chosen && FieldsOfDataSet(chosen->Fields)) return copy(chosen);
  // Reached when no index was chosen or the dataset lacks one of its fields. The outer loop puts a
  // primary index before a merely unique one, wherever they stand in the list.
  for (TIndexOptions wanted : {TIndexOptions(ixPrimary), TIndexOptions(ixUnique)})
    for (int i = 0; i < idIndexDefs.Count(); ++i) {
      const TIndexDef* def = idIndexDefs.Items(i);
      if ((def->Options & wanted) && !def->Fields.empty() && FieldsOfDataSet(def->Fields)) return copy(def);
    }
  return nullptr;
}

std::unique_ptr<TIndexDefs> TzbIndexDataSet::PSGetIndexDefs(TIndexOptions aIndexTypes) {
  UpdateIndexDefs();
  auto result = std::make_unique<TzbIndexDefs>();
  for (int i = 0; i < idIndexDefs.Count(); ++i) {
    const TIndexDef* def = idIndexDefs.Items(i);
    if (SameName(def->Name, SzbSequentialAccessIndex)) continue;
    // 0 asks for every type; otherwise one matching option is enough.
    if (aIndexTypes != 0 && (def->Options & aIndexTypes) == 0) continue;
    result->AddIndexDef()->AssignIndexDef(*def);
  }
  return result;
}

// The parameters become a range with the same values at both ends, which opens the dataset if need
// be. Without parameters an existing range is lifted, unless the options keep it.
void TzbIndexDataSet::PSSetParams(const std::vector<TParam*>& aParams) {
  if (!aParams.empty()) {
    Open();
    auto assign = [&] {
      // Holds the highest index position that got a value: with A = 1, B = 2 and C null on an
      // index A;B;C it ends at 1, so the field count becomes 2 and C is left out of the
      // comparison. With nulls alone it stays at -1 and the count becomes 0.
      int32_t lastNotNull = -1;
      for (size_t i = 0; i < aParams.size(); ++i) {
        // A parameter without a name is matched with the index field at its own position.
        TField* field = aParams[i]->Name.empty() ? idGetIndexField(static_cast<int32_t>(i))
                                                 : FieldByName(aParams[i]->Name);
        field->SetAsVariant(aParams[i]->Value());
        if (!aParams[i]->IsNull()) {
          for (int32_t k = 0; k < IndexFieldCount(); ++k)
            if (idIndexFieldMap[static_cast<size_t>(k)] == field->FieldNo) lastNotNull = std::max(lastNotNull, k);
        }
      }
      if (Options().Contains(dsoSetKeyFieldCountForPSSetParams)) SetKeyFieldCount(lastNotNull + 1);
    };
    SetRangeStart();
    // Has to run between SetRangeStart and Post, as SetKeyFieldCount raises outside the dsSetKey
    // state. The end of the range repeats the same steps.
    assign();
    Post();
    SetRangeEnd();
    assign();
    Post();
    ApplyRange();
  } else if (Active() && !Options().Contains(dsoKeepExistingRangeForPSSetParams)) {
    CancelRange();
  }
  PSReset();
}
