#pragma once
// Decimal values of fixed precision and scale, as the two decimal field
// types store them:
//
//   zbtBCD     8 bytes: a signed 64-bit integer, the value times 10,000 (the
//              currency form); precision and scale only limit the values.
//   zbtFmtBCD  the first 2 + (P + 1) div 2 bytes of the 34-byte working
//              record (TzbBcd) normalised to precision P and scale S: the
//              precision byte is always P, the places bits always S, the
//              integer part ends at digit P - S - 1, and the last nibble of
//              an odd precision is 0. A stored value turns back into a
//              working record by zero-filling 34 bytes and copying it over
//              their start.
//
// Normalisation and storing cut surplus digits, never round; the conversion
// to currency rounds half to even. Digits that do not fit where no loss is
// allowed raise EzbBcdOverflow, 9985 "BCD overflow".
//
// The BCD services are routine slots filled when the unit starts; mappers
// and the SQL engine call them through the slots.

#include <cstdint>
#include <string_view>

#include "foundation/zbllException.h"
#include "platform/zbBcd.h"

class Variant;

ZB_DECLARE_ENGINE_EXCEPTION(EzbBcdException);
ZB_DECLARE_EXCEPTION(EzbBcdOverflow, EzbBcdException);

// The loss flags of zbNormalizeBcd (zbBcdIntegerOverflow, zbBcdFractionLoss).
using TzbBcdLosses = uint8_t;

// The stored length of a zbtFmtBCD value of aPrecision digits.
constexpr int32_t zbFmtBcdStoredLength(int32_t aPrecision) noexcept { return 2 + (aPrecision + 1) / 2; }

// aSource fitted to aPrecision digits of which aScale are places; the loss
// flags. A malformed source or a shape outside 1..64 digits, 0..63 places,
// places <= digits: EzbBcdOverflow.
TzbBcdLosses zbNormalizeBcd(const TzbBcd& aSource, TzbBcd& aTarget, int32_t aPrecision, int32_t aScale);
// zbNormalizeBcd into aBuffer; EzbBcdOverflow when a loss happened that
// aAllowedLosses does not hold. Returns aBuffer.
TzbBcd& zbBcdToFmtBcd(TzbBcd& aBuffer, const TzbBcd& aBcd, int32_t aPrecision, int32_t aScale,
                      TzbBcdLosses aAllowedLosses);
// aValue (a currency) as a record of 32 digits and 4 places, normalised into
// aBuffer; the loss flags.
TzbBcdLosses zbCurrencyToBcdChecked(TzbCurrency aValue, TzbBcd& aBuffer, int32_t aPrecision, int32_t aScale);
TzbBcd& zbCurrencyToFmtBcd(TzbBcd& aBuffer, TzbCurrency aValue, int32_t aPrecision, int32_t aScale,
                           TzbBcdLosses aAllowedLosses);

// The currency form of aValue for a zbtBCD field: rounded to aScale places
// (ties to even) when the scale is below 4; EzbBcdOverflow when the integer
// part needs more than aPrecision - aScale digits (always when that is 0 or
// less). A text Variant is converted by the caller first.
TzbCurrency zbVariantToBcdCurrency(const Variant& aValue, int32_t aPrecision, int32_t aScale);
// The stored zbtFmtBCD bytes of aValue into aBuffer of aLength bytes (all
// written): surplus places are cut silently, integer digits that do not fit
// raise EzbBcdOverflow, as does a buffer shorter than the precision needs
// (before anything is converted).
void zbVariantToStoredFmtBcd(const Variant& aValue, int32_t aPrecision, int32_t aScale, int32_t aLength,
                             void* aBuffer);
// A BCD Variant gives its record; any other is converted to BCD first (text
// with the process's decimal separator).
TzbBcd zbVariantToBcd(const Variant& aValue);
Variant zbBcdToVariant(const TzbBcd& aBcd);

// The BCD services.
using TzbBcdCompareProc = int (*)(const TzbBcd& aLeft, const TzbBcd& aRight);
using TzbBcdToDoubleProc = double (*)(const TzbBcd& aBcd);
using TzbStrToBcdProc = TzbBcd (*)(std::string_view aText);
using TzbStrToBcdSepProc = TzbBcd (*)(std::string_view aText, char aDecimalSeparator);
using TzbDoubleToBcdProc = TzbBcd (*)(double aValue);
using TzbTryStrToBcdProc = bool (*)(std::string_view aText, TzbBcd& aBcd);
using TzbTryStrToBcdSepProc = bool (*)(std::string_view aText, char aDecimalSeparator, TzbBcd& aBcd);
using TzbBcdToCurrencyProc = bool (*)(const TzbBcd& aBcd, TzbCurrency& aValue);

// Negative, 0 or positive.
extern TzbBcdCompareProc zbBcdCompareProc;
// Through the record's shortest decimal text.
extern TzbBcdToDoubleProc zbBcdToDoubleProc;
// The process's format settings; bad text raises the conversion error.
extern TzbStrToBcdProc zbStrToBcdProc;
extern TzbStrToBcdSepProc zbStrToBcdSepProc;
extern TzbDoubleToBcdProc zbDoubleToBcdProc;
extern TzbTryStrToBcdProc zbTryStrToBcdProc;
extern TzbTryStrToBcdSepProc zbTryStrToBcdSepProc;
// False when the value does not fit; rounds to 4 places, ties to even.
extern TzbBcdToCurrencyProc zbBcdToCurrencyProc;
