#include <gtest/gtest.h>

#include "platform/zbRtl.h"

TEST(Rtl, ExceptionRootsCarryClassAndMessage) {
  try {
    zbRaiseInvalidPointer();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EInvalidPointer");
    EXPECT_EQ(e.Message(), "Invalid pointer operation");
  }
}
