#pragma once
// What scripts see of the engine's base types and the session interfaces: a
// declaration step only, nothing of it is bound at run time.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbllTypesUnit;
