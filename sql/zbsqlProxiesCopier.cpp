// The record copier with its field copiers, and the record-ID hash.
#include <cstring>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "sql/zbsqlProxies.h"
#include "sql/zbsqlRecordCopier.h"

namespace {

// Stops with this unit's name and the number of the line that failed. It does not return, so code
// after a check may rely on the condition.
[[noreturn]] void AssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

// Reaches the field layout through the owning table's cursor. A field without a table, a table
// without a cursor or a cursor without a table descriptor stops here.
TzbFieldsDescriptor* FieldsOf(TzbSqlFieldProxy* aField) {
  TzbSqlAbstractCursor* cursor = aField->OwnerTable() ? aField->OwnerTable()->Cursor() : nullptr;
  if (!cursor || !cursor->TableDescriptor()) AssertionFailure(__LINE__);
  return cursor->TableDescriptor()->FieldsDescriptor();
}

// The field's place in the target table's current buffer. It is worked out at each call, because
// SwapRecordBuffer can exchange a table's buffer between two records.
uint8_t* TargetBytes(TzbSqlFieldProxy* aField) {
  return aField->OwnerTable()->RecordBuffer() + aField->FieldBufferOffset();
}

bool IsBlobType(TzbFieldType aType) {
  return aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtBlobWideMemo;
}

// The content travels as a Variant. The BLOB number stays behind, since it has meaning only in the
// source's own table.
void CopyBlobByValue(TzbSqlFieldProxy* aSource, TzbSqlFieldProxy* aTarget) {
  const Variant value = aSource->GetBLOBValue();
  aTarget->SetBLOBValue(value);
}

}  // namespace

// --- Field copiers --------------------------------------------------------------

TzbSqlMapFieldCopier::TzbSqlMapFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField)
    : TzbSqlAbstractFieldCopier(aSourceField, aTargetField) {
  // Both descriptors are looked up once here, since the null flags of each copied record are read
  // and written through them.
  FSourceFields = FieldsOf(aSourceField);
  FTargetFields = FieldsOf(aTargetField);
  FMapper = TzbBaseFieldMapper::CreateMapper(aSourceField->Descriptor(), aSourceField->OwnerTable()->Cursor(),
                                             aTargetField->Descriptor(), aTargetField->OwnerTable()->Cursor(),
                                             nullptr, FMethod);
  // An unassigned FMethod means that no conversion exists for the two columns. Throwing from the
  // constructor lets TzbSqlRecordCopier::Add catch it and fall back to the Variant copier before
  // any record is moved.
  if (!FMethod.Assigned())
    throw EzbSqlMapFieldCopierException(static_cast<int64_t>(zbInvalidFieldTransformation),
                                        "No conversion from column " + aSourceField->Name() + " to column " +
                                            aTargetField->Name());
}

// Shared by both map copiers, which differ only in how they test the source for Null. A Null
// source just sets the target's null flag; the target's data bytes keep what they held.
void TzbSqlMapFieldCopier::MapValue(bool aSourceIsNull) {
  const uint8_t* source = FSourceField->OwnerTable()->RecordBuffer();
  uint8_t* target = FTargetField->OwnerTable()->RecordBuffer();
  const int32_t targetNo = FTargetField->Index();
  if (aSourceIsNull) {
    FTargetFields->SetRecordFieldNull(targetNo, target, true);
    return;
  }
  // The flag is cleared before the conversion and set again when the routine answers
  // zbMapStoreNull, so a source that is not Null can still give a Null target. Zero means success;
  // another code is raised with its number.
  FTargetFields->SetRecordFieldNull(targetNo, target, false);
  const uint32_t result = FMethod(source + FSourceField->FieldBufferOffset(), TargetBytes(FTargetField));
  if (result == zbMapStoreNull) {
    FTargetFields->SetRecordFieldNull(targetNo, target, true);
  } else if (result != 0) {
    throw EzbSqlMapFieldCopierException(static_cast<int64_t>(result));
  }
}

void TzbSqlMapFieldCopier::Execute() {
  MapValue(FSourceFields->IsRecordFieldNull(FSourceField->Index(), FSourceField->OwnerTable()->RecordBuffer()));
}

// Differs from the plain map copier in the quick null test. Add picks it only when both column
// indexes are below 256: index 255 still qualifies, 256 does not.
void TzbSqlNarrowMapFieldCopier::Execute() {
  MapValue(FSourceFields->IsRecordFieldNullFast(FSourceField->Index(), FSourceField->OwnerTable()->RecordBuffer()));
}

TzbSqlBlitFieldCopier::TzbSqlBlitFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField)
    : TzbSqlAbstractFieldCopier(aSourceField, aTargetField) {
  // Execute copies the source's length into the target's slot, so a shorter target would be
  // overrun and a longer one would keep stale bytes at its end.
  if (aSourceField->FieldBufferLength() != aTargetField->FieldBufferLength()) AssertionFailure(__LINE__);
  FSourceFields = FieldsOf(aSourceField);
  FTargetFields = FieldsOf(aTargetField);
}

// Carries the null flag over first, then the raw bytes without conversion. For a Null source the
// bytes are not touched, so they mean nothing while the flag is set.
void TzbSqlBlitFieldCopier::Execute() {
  const uint8_t* source = FSourceField->OwnerTable()->RecordBuffer();
  uint8_t* target = FTargetField->OwnerTable()->RecordBuffer();
  const bool isNull = FSourceFields->IsRecordFieldNull(FSourceField->Index(), source);
  FTargetFields->SetRecordFieldNull(FTargetField->Index(), target, isNull);
  if (!isNull)
    std::memcpy(TargetBytes(FTargetField), source + FSourceField->FieldBufferOffset(),
                static_cast<size_t>(FSourceField->FieldBufferLength()));
}

void TzbSqlNarrowBlitFieldCopier::Execute() {
  const uint8_t* source = FSourceField->OwnerTable()->RecordBuffer();
  uint8_t* target = FTargetField->OwnerTable()->RecordBuffer();
  const bool isNull = FSourceFields->IsRecordFieldNullFast(FSourceField->Index(), source);
  FTargetFields->SetRecordFieldNull(FTargetField->Index(), target, isNull);
  if (!isNull)
    std::memcpy(TargetBytes(FTargetField), source + FSourceField->FieldBufferOffset(),
                static_cast<size_t>(FSourceField->FieldBufferLength()));
}

void TzbSqlBLOBFieldCopier::Execute() {
  if (FSourceField->GetType() != FTargetField->GetType()) AssertionFailure(__LINE__);
  if (FSourceField->IsNull()) {
    FTargetField->SetFieldToNull();
    return;
  }
  CopyBlobByValue(FSourceField, FTargetField);
}

// Tries to store a link to the source's BLOB in place of its content. It copies by value when the
// target is permanent, when a source that is not itself a link has no root name or lies in another
// database, or when the link cannot be created.
void TzbSqlBLOBFieldRefCopier::Execute() {
  if (FSourceField->GetType() != FTargetField->GetType()) AssertionFailure(__LINE__);
  if (FSourceField->IsNull()) {
    FTargetField->SetFieldToNull();
    return;
  }
  const int64_t blobNo = FSourceField->GetBLOBNo();
  TzbSqlTableProxy* sourceTable = FSourceField->OwnerTable();
  TzbSqlTableProxy* targetTable = FTargetField->OwnerTable();
  // A permanent table keeps BLOBs of its own: a link would die with the
  // table it points into.
  if (!targetTable->IsTemp()) {
    CopyBlobByValue(FSourceField, FTargetField);
    return;
  }
  TzbSqlAbstractCursor* sourceCursor = sourceTable->Cursor();
  TzbSqlAbstractCursor* targetCursor = targetTable->Cursor();
  std::string linkedTable;
  int64_t linkedBlob = 0;
  if (sourceCursor->sbcBlobIsLink(FSourceField->Index(), blobNo, linkedTable, linkedBlob)) {
    // Links never chain: the new one names the BLOB the source links to.
  } else if (sourceCursor->sbcGetRootName().empty() || sourceTable->Database() != targetTable->Database()) {
    CopyBlobByValue(FSourceField, FTargetField);
    return;
  } else {
    // The source holds the BLOB itself, so the link names that table, by its full name or, when
    // that is empty, by the root name tested above, together with the BLOB number just read.
    linkedTable = sourceCursor->acGetFullName();
    if (linkedTable.empty()) linkedTable = sourceCursor->sbcGetRootName();
    linkedBlob = blobNo;
  }
  int64_t link = 0;
  const uint32_t code = targetCursor->sbcBlobCreateLink(FTargetField->Index(), linkedTable, linkedBlob, link);
  // Success needs both a zero code and a link number other than zero.
  if (code != 0 || link == 0) {
    // A link that cannot be made (no transaction, a read-only result...)
    // leaves no half-set field: the BLOB is copied by value instead, and a
    // failure of that raises.
    FTargetField->SetFieldToNull();
    CopyBlobByValue(FSourceField, FTargetField);
    return;
  }
  FTargetField->SetBLOBNo(link);
}

// Reads the value as a Variant of the source's type and leaves the conversion to the target's
// SetValue. Add uses it for calculated fields, for a BLOB paired with another type and for pairs
// that no mapper serves.
void TzbSqlCalcFieldCopier::Execute() {
  const Variant value = FSourceField->GetValue(nullptr, false, FSourceField->GetType(), true);
  FTargetField->SetValue(value, false, true);
}

// --- Record copier --------------------------------------------------------------

void TzbSqlRecordCopier::Add(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField) {
  // No pair may join after the first Execute, because that call fixes whether the record moves as
  // one block.
  if (!aSourceField || !aTargetField || FInitialized) AssertionFailure(__LINE__);
  TzbSqlTableProxy* source = aSourceField->OwnerTable();
  TzbSqlTableProxy* target = aTargetField->OwnerTable();
  if (!source || !target) AssertionFailure(__LINE__);
  const TzbFieldType sourceType = aSourceField->GetType();
  const TzbFieldType targetType = aTargetField->GetType();
  const bool narrow = aSourceField->Index() < 256 && aTargetField->Index() < 256;
  std::unique_ptr<TzbSqlAbstractFieldCopier> copier;

  // A meta-table on either side rules out the block move at once. Pairs that CanBlitTo accepts are
  // copied as raw bytes or as BLOBs, the others through a Variant.
  if (source->IsMetaTable() || target->IsMetaTable()) {
    CantBlit = true;
    if (aSourceField->CanBlitTo(aTargetField)) {
      if (sourceType == zbtBlob || sourceType == zbtBlobGraphic) {
        if (FCopyBlobs)
          copier = std::make_unique<TzbSqlBLOBFieldCopier>(aSourceField, aTargetField);
        else
          copier = std::make_unique<TzbSqlBLOBFieldRefCopier>(aSourceField, aTargetField, IsView);
      } else if (sourceType == zbtBlobMemo || sourceType == zbtBlobWideMemo) {
        // Memo BLOBs are copied by value here even while FCopyBlobs is false, unlike the two BLOB
        // types above.
        copier = std::make_unique<TzbSqlBLOBFieldCopier>(aSourceField, aTargetField);
      } else if (narrow) {
        copier = std::make_unique<TzbSqlNarrowBlitFieldCopier>(aSourceField, aTargetField);
      } else {
        copier = std::make_unique<TzbSqlBlitFieldCopier>(aSourceField, aTargetField);
      }
    } else {
      copier = std::make_unique<TzbSqlCalcFieldCopier>(aSourceField, aTargetField);
    }
  } else {
    // A join over a catalogue table holds BLOBs that live only as long as
    // the catalogue's rows: from here on BLOBs are copied by value.
    if (!FCopyBlobs && source->HasMetaTableBase()) FCopyBlobs = true;
    // A link is taken only within one database and, for a temporary source, only when the field
    // already holds a reference. A BLOB that a temporary table owns goes by value instead.
    if (!FCopyBlobs && IsBlobType(sourceType) && source->Database() == target->Database() &&
        (!source->IsTemp() || aSourceField->GetIsBlobRef())) {
      copier = std::make_unique<TzbSqlBLOBFieldRefCopier>(aSourceField, aTargetField, IsView);
      CantBlit = true;
    } else {
      const bool blobs = IsBlobType(sourceType) || IsBlobType(targetType);
      if (blobs) FContainsBLOBFields = true;
      if (blobs || aSourceField->CalculatedField() || aTargetField->CalculatedField()) {
        // A BLOB's bytes are its number in its own table; moving them would
        // share one BLOB between two tables. By value, or through a Variant
        // where the types differ.
        if (sourceType == targetType && IsBlobType(sourceType))
          copier = std::make_unique<TzbSqlBLOBFieldCopier>(aSourceField, aTargetField);
        else
          copier = std::make_unique<TzbSqlCalcFieldCopier>(aSourceField, aTargetField);
      } else {
        try {
          if (narrow)
            copier = std::make_unique<TzbSqlNarrowMapFieldCopier>(aSourceField, aTargetField);
          else
            copier = std::make_unique<TzbSqlMapFieldCopier>(aSourceField, aTargetField);
        } catch (const EzbSqlMapFieldCopierException&) {
          // No mapper serves the pair: the Variant conversion may still.
          copier = std::make_unique<TzbSqlCalcFieldCopier>(aSourceField, aTargetField);
        }
      }
      // Follows whether the pairs added so far form an unbroken run of identical columns from one
      // source to one target. Accepting the pair at index 2 sets LastIndex to 3, so the next pair
      // must have index 3 on both sides. A skipped, reordered or differing column sets CantBlit,
      // and later pairs cannot clear it.
      if (!CantBlit) {
        if (!FirstSource) {
          FirstSource = source;
          FirstTarget = target;
        }
        const bool same = !IsBlobType(sourceType) && aSourceField->Index() == LastIndex &&
                          aTargetField->Index() == LastIndex && sourceType == targetType &&
                          aSourceField->GetRealType() == aTargetField->GetRealType() &&
                          aSourceField->GetSize() == aTargetField->GetSize() &&
                          aSourceField->FieldBufferLength() == aTargetField->FieldBufferLength() &&
                          aSourceField->FieldBufferOffset() == aTargetField->FieldBufferOffset() &&
                          !aSourceField->CalculatedField() && !aTargetField->CalculatedField() &&
                          source == FirstSource && target == FirstTarget;
        if (same)
          LastIndex = aSourceField->Index() + 1;
        else
          CantBlit = true;
      }
    }
  }
  if (source != FirstSource || target != FirstTarget) {
    // Pairs over more than one source or target table never move as a block.
    if (FirstSource) CantBlit = true;
  }
  FFieldCopierList.push_back(std::move(copier));
}

void TzbSqlRecordCopier::Execute() {
  if (!FInitialized) {
    FInitialized = true;
    // The run must reach the last field of both tables. With five fields on each side LastIndex
    // has to be 5; four matching pairs leave it at 4, and the record goes field by field, since a
    // block move would overwrite the fifth field too.
    CanBlit = !FFieldCopierList.empty() && !CantBlit && FirstSource && FirstTarget &&
              FirstSource->RecordLen() == FirstTarget->RecordLen() && LastIndex == FirstSource->FieldCount() &&
              LastIndex == FirstTarget->FieldCount();
    if (CanBlit) {
      RecLen = FirstSource->RecordLen();
      Mover = [](void* aTarget, const void* aSource, size_t aLength) {
        return std::memmove(aTarget, aSource, aLength);
      };
    }
  }
  if (CanBlit) {
    // Moves the whole record, null flags included, and leaves the field copiers unused. The
    // buffers are fetched at each call, and memmove allows them to overlap.
    Mover(FirstTarget->RecordBuffer(), FirstSource->RecordBuffer(), static_cast<size_t>(RecLen));
    return;
  }
  for (const std::unique_ptr<TzbSqlAbstractFieldCopier>& copier : FFieldCopierList) copier->Execute();
}

// --- Record-ID hash -------------------------------------------------------------

namespace {

constexpr int32_t kHashSizes[16] = {59,    127,   257,    521,    1049,   2099,    4201,    8419,
                                    16843, 33703, 67409, 134837, 269683, 539389, 1078787, 2157587};

}  // namespace

TzbNRecordHash::TzbNRecordHash() { bhtTable.assign(static_cast<size_t>(kHashSizes[bhtHashSizeIndex]), nullptr); }

// The next pointer is read before its node is deleted; the key goes with the node through hnKey.
TzbNRecordHash::~TzbNRecordHash() {
  for (TzbNRecordHashNode* node : bhtTable) {
    while (node) {
      TzbNRecordHashNode* next = node->hnNext;
      delete node;
      node = next;
    }
  }
}

// Every table must be added before the first key is stored. Each one widens the key by a slot, and
// SameKey would read past the end of keys stored earlier.
void TzbNRecordHash::AddTable(TzbSqlTableProxy* aSourceTable) {
  if (!aSourceTable || bhtCount > 0) AssertionFailure(__LINE__);
  FSourceTables.push_back(aSourceTable);
  EntrySlots = static_cast<int32_t>(FSourceTables.size());
}

// Takes the ID of the record each table stands on now, in the order of AddTable, so the tables
// must be positioned before Add or Exists is called. aKey needs room for EntrySlots values.
void TzbNRecordHash::BuildKey(int64_t* aKey) {
  for (int32_t i = 0; i < EntrySlots; ++i) aKey[i] = FSourceTables[static_cast<size_t>(i)]->GetCurrentRecordID();
}

// Folds each ID to 32 bits by XOR of its halves and rotates the running hash left by one bit
// before mixing in the next. The rotation makes the order count: IDs (1, 2) give 2 XOR 2 = 0,
// while (2, 1) give 4 XOR 1 = 5.
uint32_t TzbNRecordHash::HashOf(const int64_t* aKey) const noexcept {
  auto fold = [](int64_t aValue) {
    const auto bits = static_cast<uint64_t>(aValue);
    return static_cast<uint32_t>(bits >> 32) ^ static_cast<uint32_t>(bits);
  };
  if (EntrySlots == 0) return 0;
  uint32_t hash = fold(aKey[0]);
  for (int32_t i = 1; i < EntrySlots; ++i) hash = ((hash << 1) | (hash >> 31)) ^ fold(aKey[i]);
  return hash;
}

// Without tables the loop does not run and any two keys are equal, so the first Add stores one
// entry and later calls find it.
bool TzbNRecordHash::SameKey(const int64_t* a, const int64_t* b) const noexcept {
  for (int32_t i = 0; i < EntrySlots; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

TzbNRecordHash::TzbNRecordHashNode* TzbNRecordHash::Find(const int64_t* aKey) const noexcept {
  for (TzbNRecordHashNode* node = bhtTable[HashOf(aKey) % bhtTable.size()]; node; node = node->hnNext)
    if (SameKey(node->hnKey.get(), aKey)) return node;
  return nullptr;
}

void TzbNRecordHash::Add() {
  auto key = std::make_unique<int64_t[]>(static_cast<size_t>(EntrySlots > 0 ? EntrySlots : 1));
  BuildKey(key.get());
  // A combination that is already stored is dropped, so bhtCount counts distinct keys.
  if (Find(key.get())) return;
  auto* node = new TzbNRecordHashNode;
  // The key's length in bytes: 16 for two tables.
  node->hnValue = EntrySlots * static_cast<int32_t>(sizeof(int64_t));
  node->hnKey = std::move(key);
  TzbNRecordHashNode*& bucket = bhtTable[HashOf(node->hnKey.get()) % bhtTable.size()];
  node->hnNext = bucket;
  bucket = node;
  ++bhtCount;
  // Chains may average four nodes before the table grows. With 59 buckets the limit is 236, so the
  // 237th distinct key moves the hash to 127 buckets.
  if (static_cast<int64_t>(bhtCount) > 4 * static_cast<int64_t>(bhtTable.size())) Grow();
}

bool TzbNRecordHash::Exists() {
  std::vector<int64_t> key(static_cast<size_t>(EntrySlots > 0 ? EntrySlots : 1));
  BuildKey(key.data());
  return Find(key.data()) != nullptr;
}

void TzbNRecordHash::Grow() {
  int64_t size = 0;
  if (bhtHashSizeIndex < 15) {
    ++bhtHashSizeIndex;
    size = kHashSizes[bhtHashSizeIndex];
  } else {
    // Past the end of the size list the bucket count roughly doubles and stays odd: 2157587
    // becomes 4315175.
    size = 2 * static_cast<int64_t>(bhtTable.size()) + 1;
    if (size % 3 == 0) size = 2 * static_cast<int64_t>(bhtTable.size()) + 3;
  }
  bhtAtMin = false;
  std::vector<TzbNRecordHashNode*> table(static_cast<size_t>(size), nullptr);
  // The bucket depends on the table's size, so each node's place is worked out anew. Nodes are
  // relinked and not copied, and next is saved first because hnNext is overwritten.
  for (TzbNRecordHashNode* node : bhtTable) {
    while (node) {
      TzbNRecordHashNode* next = node->hnNext;
      TzbNRecordHashNode*& bucket = table[HashOf(node->hnKey.get()) % table.size()];
      node->hnNext = bucket;
      bucket = node;
      node = next;
    }
  }
  bhtTable.swap(table);
}
