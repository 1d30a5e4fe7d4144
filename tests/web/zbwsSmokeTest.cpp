/*
 * Checks that the MIME type lookup ignores the extension's case.
 */
#include <gtest/gtest.h>
#include "web/zbwsBaseWebServer.h"
TEST(WebSmoke, Builds) { EXPECT_EQ(zbwsMimeType(".HTML"), "text/html"); }
