#pragma once
// The "Smart" record compression: drops null fields and the unused tails of
// text fields. Stored form, for a table of n fields:
//
//   (n + 7) div 8 bytes   the first bytes of the record's null flags (bit
//                         i mod 8 of byte i div 8 set: field i is null)
//   then, for each field that is not null, in field order:
//     zbtShortString      the length byte b, then b characters
//     zbtNullString       the 8-bit characters and the terminating zero
//     zbtWideString       the 16-bit characters and the terminating zero
//     any other type      the field's bytes as they are
//
// The form has no lengths of its own; it is read back with the fields
// descriptor. Decompression reads no further than the stored form's size
// and writes no value longer than its field, so a damaged form (a length
// byte larger than its field, a text without terminator, a form that ends
// early) raises 8962. A record whose text does not end within its field
// cannot be written in this form and is left to be stored as it is.

#include <cstdint>
#include <vector>

#include "storage/zbsrRecordCompressionEngineBase.h"

class TzbFieldsDescriptor;

ZB_DECLARE_EXCEPTION(EzbSmartRecordCompressionEngineException, EzbBaseRecordCompressionEngineException);

class TzbSmartRecordCompressionEngine : public TzbBaseRecordCompressionEngine {
  ZB_CLASS(TzbSmartRecordCompressionEngine, TzbBaseRecordCompressionEngine)

 public:
  // The fields are those related to aDescriptor; it fails without them.
  TzbSmartRecordCompressionEngine(TzbBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion);

  TzbFieldsDescriptor* FieldsDescriptor() const noexcept { return srceFieldsDescriptor; }

  // Never 0 for a record whose text fields end within their fields.
  uint16_t CompressRecord(const uint8_t* aSource, uint8_t* aTarget) override;
  void DecompressRecord(const uint8_t* aSource, uint16_t aSize, uint8_t* aTarget) override;

 private:
  enum TKind : uint8_t { kFixed, kShort, kNull, kWide };
  struct TField {
    TKind Kind;
    uint32_t Length;
  };

  [[noreturn]] void RaiseDamaged(const char* aWhat, int32_t aField) const;

  TzbFieldsDescriptor* srceFieldsDescriptor;
  // The fields' kinds and lengths, taken once.
  std::vector<TField> srceFields;
  uint32_t srceFlagsOffset;
  uint32_t srceFlagBytes;
};
