// The record copier with its field copiers, and the record-ID hash.
#include <cstring>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/access/zbsqlRecordCopier.h"

namespace {

[[noreturn]] void ProxiesCopierAssertionFailure(int aLine) { zbAssertionFailure("zbsqlProxies", aLine); }

// Needs an owner table with a cursor that has a table descriptor; anything else is an assertion
// failure, so a copier cannot be built on a table without a cursor.
TzbFieldsDescriptor* FieldsOf(TzbSqlFieldProxy* aField) {
  TzbSqlAbstractCursor* cursor = aField->OwnerTable() ? aField->OwnerTable()->Cursor() : nullptr;
  if (!cursor || !cursor->TableDescriptor()) ProxiesCopierAssertionFailure(__LINE__);
  return cursor->TableDescriptor()->FieldsDescriptor();
}

bool IsBlobType(TzbFieldType aType) {
  return aType == zbtBlob || aType == zbtBlobMemo || aType == zbtBlobGraphic || aType == zbtBlobWideMemo;
}

// The bytes travel through a Variant, so the target gets a BLOB of its own instead of the source's
// BLOB number, which means something only in the source table.
void CopyBlobByValue(TzbSqlFieldProxy* aSource, TzbSqlFieldProxy* aTarget) {
  const Variant value = aSource->GetBLOBValue();
  aTarget->SetBLOBValue(value);
}

}  // namespace

// --- Field copiers --------------------------------------------------------------

TzbSqlMapFieldCopier::TzbSqlMapFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField)
    : TzbSqlAbstractFieldCopier(aSourceField, aTargetField) {
  // The target's buffer addresses are taken once here, while the source buffer is asked for again
  // at each Execute. The target table must therefore keep the same record buffer for as long as
  // the copier is used.
  FSIx = aSourceField->Index();
  FSourceDesc = FieldsOf(aSourceField);
  FSBaseRecordLength = FSourceDesc->LogicalRecordLength();
  FSourceTable = aSourceField->OwnerTable();
  FSOffset = aSourceField->FieldBufferOffset();
  FTIx = aTargetField->Index();
  FTargetDesc = FieldsOf(aTargetField);
  FTRecBuf = aTargetField->OwnerTable()->RecordBuffer();
  // The null bits start right behind the logical record, one bit per field index.
  FTNullArea = FTRecBuf + FTargetDesc->LogicalRecordLength();
  FTRecBufData = FTRecBuf + aTargetField->FieldBufferOffset();
  FTLength = aTargetField->FieldBufferLength();
  FMapperDesc = std::make_unique<TzbFieldMapperDescriptor>(aSourceField->Name(), aTargetField->Name(), dlaFail);
  // CreateMapper hands the conversion routine back through Mapper. When it stays unassigned the
  // constructor raises, and TzbSqlRecordCopier::Add catches that to fall back to a copy through a
  // Variant.
  FBaseFieldMapper = TzbBaseFieldMapper::CreateMapper(aSourceField->Descriptor(), FSourceTable->Cursor(),
                                                      aTargetField->Descriptor(),
                                                      aTargetField->OwnerTable()->Cursor(), FMapperDesc.get(), Mapper);
  if (!Mapper.Assigned())
    throw EzbSqlMapFieldCopierException(static_cast<int64_t>(zbErr::InvalidFieldTransformation),
                                        "No conversion from column " + aSourceField->Name() + " to column " +
                                            aTargetField->Name());
}

TzbSqlMapFieldCopier::~TzbSqlMapFieldCopier() = default;

// Converts the field's bytes straight into the target buffer. False means a value was stored, True
// means the caller must make the target Null; every other mapper result is raised as an error
// code.
bool TzbSqlMapFieldCopier::MapValue(const uint8_t* aSource) {
  const uint32_t result = Mapper(aSource + FSOffset, FTRecBufData);
  if (result == 0) return false;
  if (result == zbMapStoreNull) return true;
  throw EzbSqlMapFieldCopierException(static_cast<int64_t>(result));
}

void TzbSqlMapFieldCopier::Execute() {
  const uint8_t* source = FSourceTable->RecordBuffer();
  if (FSourceDesc->IsRecordFieldNull(FSIx, source)) {
    FTargetDesc->SetRecordFieldNull(FTIx, FTRecBuf, true);
    return;
  }
  // The flag is cleared before mapping, and set again only if the mapper asks for Null. Without
  // the clearing, a Null left by the previous record would hide the new value.
  FTargetDesc->SetRecordFieldNull(FTIx, FTRecBuf, false);
  if (MapValue(source)) FTargetDesc->SetRecordFieldNull(FTIx, FTRecBuf, true);
}

namespace {

// Bit n mod 64 of the 64-bit word n div 64 of a null area. The area is kept
// in whole 32-bit words, so a whole 64-bit word may reach past the record:
// the same bit is reached through its byte (bit n mod 8 of byte n div 8 on
// this little-endian layout).
inline bool NullBit(const uint8_t* aNullArea, int32_t aField) noexcept {
  // Field 10 is bit 2 of byte 1: 10 >> 3 is 1 and 10 & 7 is 2.
  return (aNullArea[aField >> 3] >> (aField & 7)) & 1u;
}

// Setting null also zeroes the field's bytes, as the bit routines do.
inline void SetNullBit(uint8_t* aNullArea, int32_t aField, uint8_t* aData, int32_t aLength) noexcept {
  aNullArea[aField >> 3] = static_cast<uint8_t>(aNullArea[aField >> 3] | (1u << (aField & 7)));
  std::memset(aData, 0, static_cast<size_t>(aLength));
}

// Only the flag changes; the field's bytes stay as they are until the caller writes the value.
inline void ClearNullBit(uint8_t* aNullArea, int32_t aField) noexcept {
  aNullArea[aField >> 3] = static_cast<uint8_t>(aNullArea[aField >> 3] & ~(1u << (aField & 7)));
}

}  // namespace

TzbSqlNarrowMapFieldCopier::TzbSqlNarrowMapFieldCopier(TzbSqlFieldProxy* aSourceField,
                                                       TzbSqlFieldProxy* aTargetField)
    : TzbSqlMapFieldCopier(aSourceField, aTargetField) {
  // Both field indexes must be below 256. Add checks the same limit before it chooses this class,
  // so the assertion guards against other callers.
  if (FSIx >= 256 || FTIx >= 256) ProxiesCopierAssertionFailure(__LINE__);
}

// Takes the same steps as the base class, but reads and writes the null bits directly in the two
// buffers instead of calling the fields descriptors.
void TzbSqlNarrowMapFieldCopier::Execute() {
  const uint8_t* source = FSourceTable->RecordBuffer();
  if (NullBit(source + FSBaseRecordLength, FSIx)) {
    SetNullBit(FTNullArea, FTIx, FTRecBufData, FTLength);
    return;
  }
  ClearNullBit(FTNullArea, FTIx);
  if (MapValue(source)) SetNullBit(FTNullArea, FTIx, FTRecBufData, FTLength);
}

namespace {

// Gives memmove the plain function signature that FMove points to.
void* BlockMove(void* aTarget, const void* aSource, size_t aLength) { return std::memmove(aTarget, aSource, aLength); }

// The copy type of a field type and the length it needs (0 for any).
std::pair<int32_t, int32_t> CopyTypeOf(TzbFieldType aType) {
  // The first number selects the case in TzbSqlBlitFieldCopier::Execute, the second is checked
  // against the field's length. A zbtInt32 column gives {2, 4}: four bytes are moved, and a field
  // of another length fails the constructor's assertion.
  switch (aType) {
    case zbtBoolean: case zbtChar: case zbtByte: case zbtInt8:
      return {0, 1};
    case zbtWideChar: case zbtWord16: case zbtInt16:
      return {1, 2};
    case zbtWord32: case zbtInt32: case zbtAutoInc: case zbtSingle: case zbtDate: case zbtTime: case zbtRecRev:
      return {2, 4};
    case zbtDouble: case zbtCurrency: case zbtDateTime:
      return {3, 8};
    case zbtExtended:
      return {4, 10};
    // All other types, text among them, are moved as a block of the field's own length.
    default:
      return {5, 0};
  }
}

}  // namespace

// Raw bytes are moved without conversion, so both fields must have the same type and the same
// length; a longer source would overwrite what follows the target field.
TzbSqlBlitFieldCopier::TzbSqlBlitFieldCopier(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField)
    : TzbSqlAbstractFieldCopier(aSourceField, aTargetField) {
  if (aSourceField->GetType() != aTargetField->GetType()) ProxiesCopierAssertionFailure(__LINE__);
  if (aSourceField->FieldBufferLength() != aTargetField->FieldBufferLength()) ProxiesCopierAssertionFailure(__LINE__);
  FSIx = aSourceField->Index();
  FSourceDesc = FieldsOf(aSourceField);
  FSBaseRecordLength = FSourceDesc->LogicalRecordLength();
  FSourceTable = aSourceField->OwnerTable();
  FSOffset = aSourceField->FieldBufferOffset();
  FTIx = aTargetField->Index();
  FTargetDesc = FieldsOf(aTargetField);
  FTRecBuf = aTargetField->OwnerTable()->RecordBuffer();
  FTNullArea = FTRecBuf + FTargetDesc->LogicalRecordLength();
  FTRecBufData = FTRecBuf + aTargetField->FieldBufferOffset();
  FMove = &BlockMove;
  FMoveSize = aSourceField->FieldBufferLength();
  const auto [copyType, length] = CopyTypeOf(aSourceField->GetType());
  // Execute copies a fixed number of bytes for types 0 to 4, so a field of a different length
  // would be cut short or overrun.
  if (length != 0 && length != FMoveSize) ProxiesCopierAssertionFailure(__LINE__);
  FCopyType = copyType;
}

void TzbSqlBlitFieldCopier::Execute() {
  const uint8_t* source = FSourceTable->RecordBuffer();
  if (FSourceDesc->IsRecordFieldNull(FSIx, source)) {
    FTargetDesc->SetRecordFieldNull(FTIx, FTRecBuf, true);
    return;
  }
  FTargetDesc->SetRecordFieldNull(FTIx, FTRecBuf, false);
  const uint8_t* value = source + FSOffset;
  // memcpy is used instead of typed assignments because a field may start at an offset that is not
  // aligned for its type.
  switch (FCopyType) {
    case 0:
      *FTRecBufData = *value;
      break;
    case 1:
      std::memcpy(FTRecBufData, value, 2);
      break;
    case 2:
      std::memcpy(FTRecBufData, value, 4);
      break;
    case 3:
      std::memcpy(FTRecBufData, value, 8);
      break;
    case 4:
      // The 80-bit float as its ten stored bytes.
      std::memcpy(FTRecBufData, value, 10);
      break;
    default:
      FMove(FTRecBufData, value, static_cast<size_t>(FMoveSize));
  }
}

TzbSqlNarrowBlitFieldCopier::TzbSqlNarrowBlitFieldCopier(TzbSqlFieldProxy* aSourceField,
                                                         TzbSqlFieldProxy* aTargetField)
    : TzbSqlBlitFieldCopier(aSourceField, aTargetField) {
  if (FSIx >= 256 || FTIx >= 256) ProxiesCopierAssertionFailure(__LINE__);
}

// Moves every type with one memcpy of FMoveSize bytes, so the copy type is not consulted here.
// FMoveSize also serves for zeroing the target, since the base constructor made sure both lengths
// are equal.
void TzbSqlNarrowBlitFieldCopier::Execute() {
  const uint8_t* source = FSourceTable->RecordBuffer();
  if (NullBit(source + FSBaseRecordLength, FSIx)) {
    SetNullBit(FTNullArea, FTIx, FTRecBufData, FMoveSize);
    return;
  }
  ClearNullBit(FTNullArea, FTIx);
  std::memcpy(FTRecBufData, source + FSOffset, static_cast<size_t>(FMoveSize));
}

// Null is handled first, because a null field has BLOB number 0 and no BLOB to read.
void TzbSqlBLOBFieldCopier::Execute() {
  if (FSourceField->GetType() != FTargetField->GetType()) ProxiesCopierAssertionFailure(__LINE__);
  if (FSourceField->IsNull()) {
    FTargetField->SetFieldToNull();
    return;
  }
  CopyBlobByValue(FSourceField, FTargetField);
}

// Puts a link to the source's BLOB into a temporary target instead of copying its bytes. It falls
// back to a copy by value when the target is permanent, when the source table cannot be named from
// the target's database, or when the link cannot be made.
void TzbSqlBLOBFieldRefCopier::Execute() {
  if (FSourceField->GetType() != FTargetField->GetType()) ProxiesCopierAssertionFailure(__LINE__);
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
  // If the source field is itself a link, this call fills in the table and BLOB it points to, and
  // those are used unchanged. A link to BLOB 7 of table A is thus copied as another link to BLOB 7
  // of A, not to the table in between.
  if (sourceCursor->sbcBlobIsLink(FSourceField->Index(), blobNo, linkedTable, linkedBlob)) {
    // Links never chain: the new one names the BLOB the source links to.
  } else if (sourceCursor->sbcGetRootName().empty() || sourceTable->Database() != targetTable->Database()) {
    CopyBlobByValue(FSourceField, FTargetField);
    return;
  } else {
    linkedTable = sourceCursor->acGetFullName();
    // The full name is preferred, with the root name as a substitute; the branch above has already
    // turned away sources whose root name is empty.
    if (linkedTable.empty()) linkedTable = sourceCursor->sbcGetRootName();
    linkedBlob = blobNo;
  }
  int64_t link = 0;
  const uint32_t code = targetCursor->sbcBlobCreateLink(FTargetField->Index(), linkedTable, linkedBlob, link);
  if (code != 0 || link == 0) {
    // A link that cannot be made (no transaction, a read-only result...)
    // leaves no half-set field: the BLOB is copied by value instead, and a
    // failure of that raises.
    FTargetField->SetFieldToNull();
    CopyBlobByValue(FSourceField, FTargetField);
    return;
  }
  // The field's bytes now hold the number of the link in the target table, not the number of the
  // source's BLOB.
  FTargetField->SetBLOBNo(link);
}

// The slow path that works for differing types and calculated columns: the source value is read
// padded without a cast, and SetValue converts it. Truncation is off, so a value the target cannot
// hold raises instead of being shortened.
void TzbSqlCalcFieldCopier::Execute() {
  const Variant value = FSourceField->GetValue(nullptr, false, FSourceField->GetType(), true);
  FTargetField->SetValue(value, false, true);
}

// --- Record copier --------------------------------------------------------------

void TzbSqlRecordCopier::Add(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField, bool aCanonicalText) {
  // Pairs can be added only before the first Execute, because that call decides once whether the
  // whole record can be moved as a block.
  if (!aSourceField || !aTargetField || FInitialized) ProxiesCopierAssertionFailure(__LINE__);
  TzbSqlTableProxy* source = aSourceField->OwnerTable();
  TzbSqlTableProxy* target = aTargetField->OwnerTable();
  if (!source || !target) ProxiesCopierAssertionFailure(__LINE__);
  const TzbFieldType sourceType = aSourceField->GetType();
  const TzbFieldType targetType = aTargetField->GetType();
  const bool narrow = aSourceField->Index() < 256 && aTargetField->Index() < 256;
  std::unique_ptr<TzbSqlAbstractFieldCopier> copier;

  // Applies only to target text with decimals above 0, which marks a fixed length; variable-length
  // text keeps its trailing blanks and goes through the ordinary choices below.
  if (aCanonicalText && !aTargetField->IsBlob() && aTargetField->GetDecimals() > 0 &&
      (targetType == zbtShortString || targetType == zbtNullString || targetType == zbtWideString)) {
    // Read padded and written trimmed: 'a' and 'a ' become the same bytes.
    copier = std::make_unique<TzbSqlCalcFieldCopier>(aSourceField, aTargetField);
    CantBlit = true;
  } else if (source->IsMetaTable() || target->IsMetaTable()) {
    CantBlit = true;
    if (aSourceField->CanBlitTo(aTargetField)) {
      if (sourceType == zbtBlob || sourceType == zbtBlobGraphic) {
        if (FCopyBlobs)
          copier = std::make_unique<TzbSqlBLOBFieldCopier>(aSourceField, aTargetField);
        else
          copier = std::make_unique<TzbSqlBLOBFieldRefCopier>(aSourceField, aTargetField, IsView);
      } else if (sourceType == zbtBlobMemo || sourceType == zbtBlobWideMemo) {
        // Memos of catalogue tables are copied by value even when FCopyBlobs is off; only the
        // other two BLOB types may become links here.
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
    // A link is made only within one database, and only if the source is a permanent table or the
    // field already is a link. A BLOB that a temporary table owns itself would vanish with that
    // table, so it is copied by value.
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
        // The constructor raises when no mapper exists for the two types, which is an expected
        // outcome here. Only that exception is caught; others leave Add with the pair not added.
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
      if (!CantBlit) {
        if (!FirstSource) {
          FirstSource = source;
          FirstTarget = target;
        }
        // LastIndex is the number of leading columns matched so far, so pairs must arrive as
        // (0,0), (1,1), (2,2) with identical layout. After those three LastIndex is 3; a following
        // pair (4,4) leaves a gap and rules out the block move for good.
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
  // FirstSource is still null only when every pair so far took a branch that set CantBlit itself,
  // so nothing needs to be done in that case.
  if (source != FirstSource || target != FirstTarget) {
    // Pairs over more than one source or target table never move as a block.
    if (FirstSource) CantBlit = true;
  }
  FFieldCopierList.push_back(std::move(copier));
}

void TzbSqlRecordCopier::Execute() {
  if (!FInitialized) {
    FInitialized = true;
    // A block move needs an unbroken run of matching pairs over all columns of both tables, not
    // just the first few; otherwise it would overwrite target columns that nobody asked to copy.
    // An empty list never qualifies.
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
    // One move of the whole record replaces all field copiers. The buffers are asked for on each
    // call, so they may change between records.
    Mover(FirstTarget->RecordBuffer(), FirstSource->RecordBuffer(), static_cast<size_t>(RecLen));
    return;
  }
  // The copiers run in the order they were added. If one raises, the fields before it are already
  // written to the target record.
  for (const std::unique_ptr<TzbSqlAbstractFieldCopier>& copier : FFieldCopierList) copier->Execute();
}

// --- Record-ID hash -------------------------------------------------------------

namespace {

// Each size is roughly double the one before, so growing costs little per added key when spread
// over many additions.
constexpr int32_t kHashSizes[16] = {59,    127,   257,    521,    1049,   2099,    4201,    8419,
                                    16843, 33703, 67409, 134837, 269683, 539389, 1078787, 2157587};

}  // namespace

TzbNRecordHash::TzbNRecordHash() { bhtTable.assign(static_cast<size_t>(kHashSizes[bhtHashSizeIndex]), nullptr); }

// The table owns its nodes, and each node owns its key, so walking every chain once frees
// everything. The next pointer is read before its node is deleted.
TzbNRecordHash::~TzbNRecordHash() {
  for (TzbNRecordHashNode* node : bhtTable) {
    while (node) {
      TzbNRecordHashNode* next = node->hnNext;
      delete node;
      node = next;
    }
  }
}

// All tables must be added before the first key is stored: the key has one slot per table, and a
// later table would make the stored keys too short to compare.
void TzbNRecordHash::AddTable(TzbSqlTableProxy* aSourceTable) {
  if (!aSourceTable || bhtCount > 0) ProxiesCopierAssertionFailure(__LINE__);
  FSourceTables.push_back(aSourceTable);
  EntrySlots = static_cast<int32_t>(FSourceTables.size());
}

// Writes the current record ID of each table, in the order the tables were added. The caller
// provides room for EntrySlots values and must have the tables positioned on the wanted records.
void TzbNRecordHash::BuildKey(int64_t* aKey) {
  for (int32_t i = 0; i < EntrySlots; ++i) aKey[i] = FSourceTables[static_cast<size_t>(i)]->GetCurrentRecordID();
}

// Each 64-bit ID is folded to 32 bits by XOR of its halves, and the running hash is rotated left
// by one bit before the next ID goes in. The rotation makes the order count: IDs (1, 2) give 2 ^ 2
// = 0, while (2, 1) give 4 ^ 1 = 5.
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

// Compares the full IDs, since different keys can share a bucket or even a hash. Without any table
// all keys are equal, so the hash then holds one entry at most.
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

// Stores the current combination of records; one that is already there is left alone and not
// counted again.
void TzbNRecordHash::Add() {
  // At least one slot is allocated, so that the key pointer is valid even when no table was added.
  auto key = std::make_unique<int64_t[]>(static_cast<size_t>(EntrySlots > 0 ? EntrySlots : 1));
  BuildKey(key.get());
  if (Find(key.get())) return;
  auto* node = new TzbNRecordHashNode;
  node->hnValue = EntrySlots * static_cast<int32_t>(sizeof(int64_t));
  node->hnKey = std::move(key);
  // The new node goes to the head of its chain. The reference points into bhtTable, which Grow
  // replaces, so it must not be used after that call.
  TzbNRecordHashNode*& bucket = bhtTable[HashOf(node->hnKey.get()) % bhtTable.size()];
  node->hnNext = bucket;
  bucket = node;
  ++bhtCount;
  // Grows at more than four keys per bucket on average: with 59 buckets the limit is 236, so the
  // 237th key triggers it. The 64-bit arithmetic keeps the product from overflowing.
  if (static_cast<int64_t>(bhtCount) > 4 * static_cast<int64_t>(bhtTable.size())) Grow();
}

// Builds the key from the tables' current records just as Add does, so both must see the same
// tables in the same order; nothing is stored.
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
    // Past the last listed size the table about doubles, staying odd and not divisible by 3:
    // 2157587 buckets become 4315175. If twice the size plus 1 is a multiple of 3, plus 3 is used
    // instead.
    size = 2 * static_cast<int64_t>(bhtTable.size()) + 1;
    if (size % 3 == 0) size = 2 * static_cast<int64_t>(bhtTable.size()) + 3;
  }
  bhtAtMin = false;
  // The new table is allocated before any node is relinked, so if memory runs out the old chains
  // are still whole.
  std::vector<TzbNRecordHashNode*> table(static_cast<size_t>(size), nullptr);
  for (TzbNRecordHashNode* node : bhtTable) {
    while (node) {
      TzbNRecordHashNode* next = node->hnNext;
      // The bucket depends on the table's size, so every node is placed anew. Nodes are relinked,
      // not copied, which is why the next pointer is saved before hnNext is overwritten.
      TzbNRecordHashNode*& bucket = table[HashOf(node->hnKey.get()) % table.size()];
      node->hnNext = bucket;
      bucket = node;
      node = next;
    }
  }
  bhtTable.swap(table);
}
