#pragma once
// The platform's standard binding of the date and time routines: the type
// TDateTime (days since 1899-12-30 as a Double) and the routines of
// platform/zbDateTime under their own names, with the process's format
// settings and its clock.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbStdDateTimeUnit;
