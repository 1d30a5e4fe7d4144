#pragma once
// What scripts of the SQL script engine see of the engine types: the
// identifier aliases, the field types and the open, share, lock, key-search,
// count and parameter enumerations, each with the engine's ordinals, and the
// parameter description record. Declarations only: types and constants
// have nothing to register at run time.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kuPSI_zbsdTypesUnit;
