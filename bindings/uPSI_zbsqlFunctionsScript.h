#pragma once
// What scripts of the SQL script engine see of scripted SQL functions: the
// function description a script creates for each of its functions, the list
// it hands them over in (the global "RegisteredSQLFunctions", which owns
// what is added to it), the engine itself (under the script name
// "TzbSQLScriptEngine"), the scripted function node and the scripted
// resolver. The resolver hubs are known to the compiler only.
//
// LoadScript of a scripted function keeps nothing; TzbSQLScriptedResolver's
// Create takes a script text it does not use and makes a resolver without
// owner; ScriptName is empty until the resolver has loaded its file.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kuPSI_zbsqlFunctionsScriptUnit;
