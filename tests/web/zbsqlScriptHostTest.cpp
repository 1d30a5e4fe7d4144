// The SQL script engine: the declarations of its units in its import order,
// and function scripts that SQL statements call.

#include <gtest/gtest.h>

#include <string>

#include "tests/script/zbscrBindingHarness.h"
#include "web/zbsqlScriptHost.h"

namespace {

TEST(SqlScriptHostBindings, EveryRowCompilesAsItsTableSaysInTheHost) {
  zbCheckBindingConformance(kzbHostSQLScriptEngine, zbSQLScriptHostUnits());
}

}  // namespace
