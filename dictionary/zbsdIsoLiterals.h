#pragma once
// Date and time literals in one fixed form, whatever the locale:
// YYYY-MM-DD, HH:MM:SS[.mmm] and YYYY-MM-DD HH:MM:SS[.mmm], each optionally
// between single quotes. Results are TDateTime values (days since
// 1899-12-30, the time of day as the fraction).
//
// The tests never raise. The conversions assume a valid text (an impossible
// date or time raises the runtime's encoding error). The Variant forms test,
// convert and raise EzbBaseException "Invalid date format %s", "Invalid time
// format %s" or "Invalid date/time format %s" with the text.

#include <cstdint>
#include <string_view>

#include "platform/zbRtl.h"

class Variant;

// The decimal value of the digits at the 1-based positions aStart to
// aStart + aCount - 1; other characters are skipped.
int32_t zbDigitsToInt(std::string_view aStr, int32_t aStart, int32_t aCount) noexcept;

bool zbIsValidIsoDate(std::string_view aStr) noexcept;
TDateTime zbIsoStrToDate(std::string_view aStr);
bool zbIsValidIsoTime(std::string_view aStr) noexcept;
TDateTime zbIsoStrToTime(std::string_view aStr);
bool zbIsValidIsoDateTime(std::string_view aStr) noexcept;
TDateTime zbIsoStrToDateTime(std::string_view aStr);

TDateTime zbIsoVarToDate(const Variant& aValue);
TDateTime zbIsoVarToTime(const Variant& aValue);
TDateTime zbIsoVarToDateTime(const Variant& aValue);
