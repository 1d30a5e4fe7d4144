/*
 * Turns a record into a shorter stored form and back, in one pass over the fields in both
 * directions. The constructor copies each field's kind and length out of the fields descriptor and
 * notes where the null flags lie; both passes rely on that copy, so the descriptor's fields must
 * match the records handed in. Compression answers 0 when a text does not fit the form, while
 * decompression checks each size against the remaining input and the field before it copies, and
 * raises on any mismatch.
 */
#include "storage/zbseRecordCompressionEngineSmart.h"

#include <algorithm>
#include <cstring>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"

namespace {

const TzbSubEngineRegistration<TzbSmartRecordCompressionEngine> sRegistration({"Smart"});

// A set bit means null. Field 10 is bit 2 of byte 1 (10 >> 3 = 1, 10 & 7 = 2).
bool IsNull(const uint8_t* aFlags, uint32_t aField) noexcept { return (aFlags[aField >> 3] >> (aField & 7)) & 1; }

// Fixed values of the common widths move as single words.
void MoveValue(uint8_t* aTarget, const uint8_t* aSource, uint32_t aLength) noexcept {
  // memcpy with a constant size needs no alignment, which matters because values lie packed one
  // behind the other. A length of 0 falls to the default branch and copies nothing.
  switch (aLength) {
    case 1:
      *aTarget = *aSource;
      break;
    case 2:
      std::memcpy(aTarget, aSource, 2);
      break;
    case 4:
      std::memcpy(aTarget, aSource, 4);
      break;
    case 8:
      std::memcpy(aTarget, aSource, 8);
      break;
    default:
      std::memcpy(aTarget, aSource, aLength);
  }
}

// The bytes of a zero-terminated 8-bit text within aRoom, terminator
// included; 0 when it does not end there.
uint32_t NullTextSize(const uint8_t* aText, uint32_t aRoom) noexcept {
  // For "AB" and its zero the distance is 2 and the result 3. A terminator counts as at least 1,
  // so 0 is free to mean that none was found.
  const void* end = std::memchr(aText, 0, aRoom);
  return end ? static_cast<uint32_t>(static_cast<const uint8_t*>(end) - aText) + 1 : 0;
}

// The same for 16-bit characters in aRoom bytes (whole characters only).
uint32_t WideTextSize(const uint8_t* aText, uint32_t aRoom) noexcept {
  // The step of 2 keeps the test on character borders, so two zero bytes that belong to
  // neighbouring characters do not end the text. With 5 bytes of room only offsets 0 and 2 are
  // tested.
  for (uint32_t at = 0; at + 2 <= aRoom; at += 2)
    if (aText[at] == 0 && aText[at + 1] == 0) return at + 2;
  return 0;
}

}  // namespace

TzbSmartRecordCompressionEngine::TzbSmartRecordCompressionEngine(TzbBaseRecordCompressionDescriptor* aDescriptor,
                                                                 int32_t aTableVersion)
    : TzbBaseRecordCompressionEngine(aDescriptor, aTableVersion),
      srceFieldsDescriptor(aDescriptor ? static_cast<TzbFieldsDescriptor*>(aDescriptor->GetRelatedDescriptorOfType(
                                             TzbFieldsDescriptor::StaticClass()))
                                       : nullptr) {
  if (!srceFieldsDescriptor)
    throw EzbSmartRecordCompressionEngineException(zbErr::InvalidDescriptor, "A FieldsDescriptor is required");
  const int32_t count = srceFieldsDescriptor->FieldCount();
  srceFields.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TzbFieldDescriptor* field = srceFieldsDescriptor->FieldDescriptor(i);
    TKind kind = kFixed;
    switch (field->FieldType()) {
      case zbtShortString:
        kind = kShort;
        break;
      case zbtNullString:
        kind = kNull;
        break;
      case zbtWideString:
        kind = kWide;
        break;
      default:
        break;
    }
    // A negative length counts as 0. The lengths are also the steps from one value to the next, so
    // null fields must be in this list too.
    srceFields.push_back({kind, static_cast<uint32_t>(std::max(field->Length(), 0))});
  }
  srceFlagsOffset = static_cast<uint32_t>(srceFieldsDescriptor->LogicalRecordLength());
  // Rounds up to whole bytes: 8 fields take 1 byte, 9 fields take (9 + 7) / 8 = 2.
  srceFlagBytes = static_cast<uint32_t>(count + 7) / 8;
}

void TzbSmartRecordCompressionEngine::RaiseDamaged(const char* aWhat, int32_t aField) const {
  throw EzbSmartRecordCompressionEngineException(zbErr::CorruptFile, "Compressed record is damaged: %s (field %d)",
                                                 {aWhat, aField});
}

// The return value 0 tells the caller that no stored form exists; aTarget may by then hold a part
// of one and must not be used.
uint16_t TzbSmartRecordCompressionEngine::CompressRecord(const uint8_t* aSource, uint8_t* aTarget) {
  const uint8_t* flags = aSource + srceFlagsOffset;
  std::memcpy(aTarget, flags, srceFlagBytes);
  uint32_t length = srceFlagBytes;
  const uint8_t* value = aSource;
  // The step runs on continue as well: a null field is passed over in the source but takes no room
  // in the target.
  for (uint32_t i = 0; i < srceFields.size(); value += srceFields[i].Length, ++i) {
    if (IsNull(flags, i)) continue;
    const TField& field = srceFields[i];
    uint32_t size = field.Length;
    switch (field.Kind) {
      case kFixed:
        break;
      case kShort:
        // In a field of 11 bytes a length byte of 3 stores 4 bytes and drops 7. A length byte of
        // 200 gives 201, which the test against the field length below turns down.
        size = field.Length == 0 ? 0 : uint32_t{value[0]} + 1;
        break;
      case kNull:
        size = NullTextSize(value, field.Length);
        break;
      case kWide:
        size = WideTextSize(value, field.Length);
        break;
    }
    // A text that does not end within its field has no stored form.
    if (size == 0 && field.Length != 0) return 0;
    if (size > field.Length) return 0;
    MoveValue(aTarget + length, value, size);
    length += size;
  }
  return static_cast<uint16_t>(length);
}

void TzbSmartRecordCompressionEngine::DecompressRecord(const uint8_t* aSource, uint16_t aSize, uint8_t* aTarget) {
  // Must come first: the loop writes nothing for null fields and nothing behind the end of a
  // shorter text, so those bytes keep what is set here.
  srceFieldsDescriptor->InitRecord(aTarget);
  if (aSize < srceFlagBytes) RaiseDamaged("the null flags are cut short", -1);
  const uint8_t* flags = aSource;
  std::memcpy(aTarget + srceFlagsOffset, flags, srceFlagBytes);
  uint32_t read = srceFlagBytes;
  uint8_t* value = aTarget;
  for (uint32_t i = 0; i < srceFields.size(); value += srceFields[i].Length, ++i) {
    if (IsNull(flags, i)) continue;
    const TField& field = srceFields[i];
    const uint8_t* at = aSource + read;
    // Cannot wrap below 0, since every branch makes sure that size is at most left before read
    // grows by it.
    const uint32_t left = aSize - read;
    uint32_t size = field.Length;
    switch (field.Kind) {
      case kFixed:
        if (size > left) RaiseDamaged("a value is cut short", static_cast<int32_t>(i));
        break;
      case kShort:
        // The length byte itself must exist before at[0] is read.
        if (left == 0 || field.Length == 0) RaiseDamaged("a text is cut short", static_cast<int32_t>(i));
        size = uint32_t{at[0]} + 1;
        if (size > field.Length) RaiseDamaged("a text is longer than its field", static_cast<int32_t>(i));
        if (size > left) RaiseDamaged("a text is cut short", static_cast<int32_t>(i));
        break;
      case kNull:
        // The search is bounded by the input as well as by the field, so a found terminator proves
        // both limits at once and no further test is needed.
        size = NullTextSize(at, std::min(left, field.Length));
        if (size == 0) RaiseDamaged("a text has no terminator within its field", static_cast<int32_t>(i));
        break;
      case kWide:
        size = WideTextSize(at, std::min(left, field.Length));
        if (size == 0) RaiseDamaged("a text has no terminator within its field", static_cast<int32_t>(i));
        break;
    }
    MoveValue(value, at, size);
    read += size;
  }
}
