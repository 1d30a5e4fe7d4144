#pragma once
// The platform's standard binding of the system utilities: conversions,
// Format, string routines on the script's 16-bit characters, the file and
// directory routines, Sleep, and the Variant routines VarIsNull, Null and
// Unassigned. Each routine behaves as the platform's routine of its name
// where there is one. File routines resolve paths as the server process does
// (relative ones against its current folder) and act with its rights.

#include <string>
#include <vector>

#include "platform/zbVariant.h"
#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbStdSysUtilsUnit;

// Format over the values of an array of const.
std::string zbScriptFormat(const std::string& aFormat, const std::vector<Variant>& aArgs);
