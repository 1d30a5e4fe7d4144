#pragma once
// One field value between its stored bytes (the layout of its field type)
// and a Variant: what field descriptors, default values, keys and
// validations use to read and write values in record buffers.
//
// Common arguments: aCodePage is the storage code page of 8-bit text (0 = the
// process's ANSI code page); aUnits and aDecPl are the field's normalised
// units and decimals (precision and scale for the BCD types; for text a
// positive aDecPl marks a fixed-length value); aLength is the field's stored
// length, and no routine touches a byte at or beyond it.

#include <cstdint>

#include "dictionary/zbsdTypes.h"

class Variant;

// The Variant of one stored value:
//   zbtBoolean                          Boolean (any non-zero byte is True)
//   integer types                       an integer of the type's width and sign
//   zbtSingle, zbtDouble, zbtExtended   Double
//   zbtCurrency, zbtBCD                 Currency
//   zbtDate, zbtTime, zbtDateTime       Date
//   8-bit text types, zbtBlobMemo       UTF-16 text decoded from aCodePage
//   zbtWideChar, wide text types        UTF-16 text
//   zbtGuid                             GUID
//   zbtByteArray, zbtBlob,
//   zbtBlobGraphic                      the aLength bytes as a byte array
//   zbtFmtBCD                           BCD
// Text is padded with blanks to aDecPl characters when aDecPl > 0 (never
// beyond what aLength bytes could hold). A short string's length byte is
// clamped to the bytes that follow it and to aUnits when aUnits > 0; text
// without its terminator ends at aLength.
// Raises 9986 when aBuffer is nil or aLength is too small for the type,
// 10000 for zbtInterval (no conversion), 9985 for a stored date-time or BCD
// value that is no valid number, and 11047 (with the action
// "VariantFromPAnsiChar/MultiByteToWideChar" or
// "VariantFromNullStringPtr/MultiByteToWideChar/1" and "/2") when the code
// page cannot be used.
Variant zbNativeToVariant(TzbFieldType aType, uint16_t aCodePage, int32_t aUnits, int32_t aDecPl,
                          const void* aBuffer, int32_t aLength);

// Writes aValue as the stored value of aType into aBuffer. Text is read as
// numbers and dates with the format settings of the calling thread's locale.
// Integers are truncated toward zero; dates must lie in the years 1 to 9999;
// zbtBCD values are rounded to aDecPl places (ties to even); zbtFmtBCD values
// are cut to aDecPl places. Fixed-length text loses its trailing blanks;
// variable-length text loses trailing blanks only as far as it needs to fit.
// A value that cannot be converted, or that does not fit the type's range or
// width, raises an EzbBaseException with the conversion's message (9985 "BCD
// overflow" for the BCD types); the buffer may then be partly written.
// Null and Empty are the caller's to handle (Null fails, Empty converts as
// zero or empty text). zbtInterval, zbtBlob and zbtBlobGraphic raise 10000.
void zbVariantToNative(TzbFieldType aType, uint16_t aCodePage, int32_t aUnits, int32_t aDecPl,
                       const Variant& aValue, void* aBuffer, int32_t aLength);

bool zbVarIsNullOrEmpty(const Variant& aValue) noexcept;
