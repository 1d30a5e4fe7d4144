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
#include <string>
#include <vector>

#include "dictionary/zbsdTypes.h"

class Variant;
struct TzbFormatSettings;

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
// A zbtDateTime from a number of 0 raises "0 (zero) is not a valid
// timestamp"; a zbtChar without a code page takes an integer as its code.
void zbVariantToNative(TzbFieldType aType, uint16_t aCodePage, int32_t aUnits, int32_t aDecPl,
                       const Variant& aValue, void* aBuffer, int32_t aLength);
// zbVariantToNative reading text with aFormatSettings; with aTruncate, text
// and byte arrays too wide for the field are cut (text in whole characters)
// instead of raising.
void zbVariantToNativeEx(const TzbFormatSettings& aFormatSettings, TzbFieldType aType, uint16_t aCodePage,
                         int32_t aUnits, int32_t aDecPl, const Variant& aValue, void* aBuffer, int32_t aLength,
                         bool aTruncate);

// The stored bytes of aValue as a parameter carries them; a Null Variant gives
// none. Unlike zbVariantToNative: True is 0xFF; the small integers take the
// low bytes of the value without a range check; text dates and times are ISO
// literals; text keeps its own length (a length byte or terminator follows
// or leads, a short string holds at most 255 bytes); a byte array holds the
// Variant's bytes, anything else gives none; zbtBlob gives none.
// aFormatSettings is read by no conversion but those zbVariantToNative makes.
void zbVariantToBytesEx(const TzbFormatSettings& aFormatSettings, TzbFieldType aType, uint16_t aCodePage,
                        int32_t aUnits, int32_t aDecPl, const Variant& aValue, std::vector<uint8_t>& aBytes);
void zbVariantToBytes(TzbFieldType aType, uint16_t aCodePage, int32_t aUnits, int32_t aDecPl, const Variant& aValue,
                      std::vector<uint8_t>& aBytes);

// True when aValue lies in the type's range; otherwise false, or with aRaise
// the error "Value out of range for the target column type: <value>".
bool zbCheckByteRange(int64_t aValue, bool aRaise);
bool zbCheckWord16Range(int64_t aValue, bool aRaise);
bool zbCheckWord32Range(int64_t aValue, bool aRaise);
bool zbCheckInt8Range(int64_t aValue, bool aRaise);
bool zbCheckInt16Range(int64_t aValue, bool aRaise);
bool zbCheckInt32Range(int64_t aValue, bool aRaise);

bool zbVarIsNullOrEmpty(const Variant& aValue) noexcept;
// True only for a Boolean Variant holding True.
bool zbVarIsTrue(const Variant& aValue) noexcept;
// One character per element of a byte-array Variant, the byte as it is, for
// the SQL text functions that count in bytes.
std::string zbVarArrayToRawString(const Variant& aValue);
