#pragma once
// What scripts see of the dataset components: sessions on a server engine,
// databases, transaction contexts and cursors, the BLOB streams and fields,
// and the datasets with their statement, query and stored-procedure kinds.
//
// Helpers forward to the component's own member or setter, so a connection
// property set on an active component raises as the native setter does.
// Overloaded members are bound under numbered names, each to one native
// form. Where the component names a member otherwise, the helper calls
// that one: the database's Tables, DataSets and Queries hand out the
// dataset of each list entry, OpenQuery and OpenStoredProc hand the script
// the dataset to free. The classes no component implements yet (the
// session threads, the cached dataset with its update objects and the
// memory table) are declared with their members declared only: a script
// naming one compiles and then fails to load.
//
// The members naming the engine types (locks, batch reads, parameter lists,
// class lists) are dropped on a host's first pass over this unit; a host
// that declares those types first and imports the unit again (the SQL
// script engine) gets them bound.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbdbUnit;
