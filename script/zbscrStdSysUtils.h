#pragma once
// The platform's standard binding of the system utilities: conversions,
// Format and FormatFloat, arithmetic (Round, Trunc, Int, Frac, Sqrt, Odd),
// string routines on the script's 16-bit characters, the file and directory
// routines, Sleep, and the Variant routines. Each routine behaves as the
// platform's routine of its name where there is one. File routines resolve
// paths as the server process does (relative ones against its current
// folder) and act with its rights.

#include <string>
#include <vector>

#include "platform/zbVariant.h"
#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbStdSysUtilsUnit;

// Format over the values of an array of const.
std::string zbScriptFormat(const std::string& aFormat, const std::vector<Variant>& aArgs);
// aValue by a picture format: sections for positive, negative and zero
// values separated by ";", "0" a digit always shown, "#" a digit shown when
// it counts, "." the decimal separator, "," thousands separators, "E+00",
// "E-00" (or "e") an exponent, and text in quotes or any other character as
// it is: the text before the first digit leads, the rest follows the
// number. Rounds half away from zero; an empty format is FloatToStr's.
std::string zbScriptFormatFloat(const std::string& aFormat, double aValue);
