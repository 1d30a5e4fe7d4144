/*
 * Checks that a bare compiler, given no imports, accepts an empty program.
 */
#include <gtest/gtest.h>
#include "script/zbscrCompiler.h"
TEST(ScriptSmoke, Compiles) {
  TzbScriptCompiler c;
  EXPECT_TRUE(c.Compile("begin end."));
}
