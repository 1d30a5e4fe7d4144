#pragma once
// What scripts of the SQL script engine see of the stored-module nodes:
// routine definitions, triggers, parameter definitions and the procedural
// statements, with the enumerations and the characteristics record that
// describe routines.
//
// Members call the node's own member of the same name; the Str properties
// go through the node's name reader and writer (writing a new name clears
// the token, writing the name it has changes nothing). OwnerFunction walks
// up to the enclosing function definition. Members whose types no unit
// declares (tokens, contexts, expressions, proxies) do not compile, and the
// EXEC statement has no run-time class, so a script using one of its members
// fails to load.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kuPSI_zbsqlPSMUnit;
