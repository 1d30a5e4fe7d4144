/*
 * Checks that a raised runtime exception carries its class name and message, and that objects know
 * their class reference and ancestry.
 */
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

namespace {
class TBase : public TObject {
  ZB_CLASS(TBase, TObject)
};
class TDerived : public TBase {
  ZB_CLASS(TDerived, TBase)
};
class TUndeclared : public TDerived {};
}  // namespace

TEST(Rtl, ClassReferencesKnowTheirNameAndAncestry) {
  TDerived d;
  // Asked through the base type, the object must still answer for its dynamic type.
  const TObject& o = d;
  EXPECT_EQ(o.ClassType(), TDerived::StaticClass());
  EXPECT_STREQ(o.ClassType()->ClassName(), "TDerived");
  EXPECT_EQ(o.ClassName(), "TDerived");
  EXPECT_TRUE(o.InheritsFrom(TBase::StaticClass()));
  EXPECT_TRUE(o.InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(TBase::StaticClass()->InheritsFrom(TDerived::StaticClass()));
  // A class without its own reference answers with its nearest ancestor's.
  TUndeclared u;
  EXPECT_EQ(u.ClassType(), TDerived::StaticClass());
  // The name comes from the real type, so it can differ from the class reference, which falls back
  // to TDerived.
  EXPECT_EQ(u.ClassName(), "TUndeclared");
}
