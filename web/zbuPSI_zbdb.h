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
// session pool and pooled session, the session threads, the indexed
// dataset and table, the cached dataset with its update objects and the
// memory table) are declared with their members declared only: a script
// naming one compiles and then fails to load.

#include "script/zbscrBinding.h"

extern const TzbBindingUnit kzbuPSI_zbdbUnit;
