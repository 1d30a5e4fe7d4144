#pragma once
// The assemblies table of the SQL layer's .NET hub, kept in the system
// database. The unit installs it as the SQL layer's assembly storage when
// it starts.

#include <memory>

#include "sql/expr/zbsqlAssemblyStorage.h"

// The table within a newly opened system database; nil when no system
// folder is set.
std::unique_ptr<TzbAssemblyStorage> zbOpenSystemAssemblyStorage();
