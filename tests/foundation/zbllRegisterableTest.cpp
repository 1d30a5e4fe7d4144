#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zbllRegisterable.h"
#include "platform/zbStringList.h"

namespace {

// Two engine families (the second one nested inside the first) and one
// descriptor family, used by these tests only.
class TTestEngine : public TzbBaseRegisterableEngine {
  ZB_CLASS(TTestEngine, TzbBaseRegisterableEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TTestEngine, int, const std::string&)

 public:
  TTestEngine(int aNumber, const std::string& aText) : Number(aNumber), Text(aText) {}

  int Number;
  std::string Text;
};

class TAlphaEngine : public TTestEngine {
  ZB_CLASS(TAlphaEngine, TTestEngine)

 public:
  using TTestEngine::TTestEngine;
};

class TBetaEngine : public TTestEngine {
  ZB_CLASS(TBetaEngine, TTestEngine)

 public:
  using TTestEngine::TTestEngine;
};

// Joins the family of its grandparent.
class TGammaEngine : public TBetaEngine {
  ZB_CLASS(TGammaEngine, TBetaEngine)

 public:
  using TBetaEngine::TBetaEngine;
};

// Starts a family of its own inside the first one.
class TNestedEngine : public TTestEngine {
  ZB_CLASS(TNestedEngine, TTestEngine)
  ZB_REGISTERABLE_ENGINE_FAMILY(TNestedEngine)

 public:
  TNestedEngine() : TTestEngine(0, "nested") {}
};

class TTestDescriptor : public TzbBaseRegisterableDescriptor {
  ZB_CLASS(TTestDescriptor, TzbBaseRegisterableDescriptor)
  ZB_REGISTERABLE_DESCRIPTOR_FAMILY(TTestDescriptor)
};

class TAlphaDescriptor : public TTestDescriptor {
  ZB_CLASS(TAlphaDescriptor, TTestDescriptor)
};

std::vector<std::string> Names(const TStringList& aList) { return aList.ToVector(); }

std::vector<std::string> RegisteredEngines(bool aIncludeAliases) {
  TStringList list;
  TTestEngine::GetRegisteredEngines(list, aIncludeAliases);
  return Names(list);
}

// Every test leaves the families empty.
class Registry : public ::testing::Test {
 protected:
  void TearDown() override {
    TzbBaseRegisterableEngine::Unregister<TAlphaEngine>();
    TzbBaseRegisterableEngine::Unregister<TBetaEngine>();
    TzbBaseRegisterableEngine::Unregister<TGammaEngine>();
    TzbBaseRegisterableEngine::Unregister<TNestedEngine>();
    TzbBaseRegisterableDescriptor::Unregister<TAlphaDescriptor>();
    EXPECT_FALSE(TTestEngine::GetList().Assigned());
    EXPECT_FALSE(TNestedEngine::GetList().Assigned());
    EXPECT_FALSE(TTestDescriptor::GetList().Assigned());
  }
};

TEST_F(Registry, AliasIsFoundAndListedOnlyWhenAsked) {
  TzbBaseRegisterableEngine::Register<TAlphaEngine>();
  TzbBaseRegisterableEngine::Register<TAlphaEngine>("B");

  EXPECT_EQ(TTestEngine::FindEngineClass("b")->MetaClass(), TAlphaEngine::StaticClass());
  EXPECT_EQ(TTestEngine::FindEngineClass("talphaengine")->MetaClass(), TAlphaEngine::StaticClass());
  EXPECT_EQ(RegisteredEngines(true), (std::vector<std::string>{"B", "TAlphaEngine"}));
  EXPECT_EQ(RegisteredEngines(false), (std::vector<std::string>{"TAlphaEngine"}));
}

TEST_F(Registry, UnregisterRemovesEveryNameOfTheClassAndFreesTheEmptyList) {
  TzbBaseRegisterableEngine::Register<TAlphaEngine>();
  TzbBaseRegisterableEngine::Register<TAlphaEngine>("B");
  TzbBaseRegisterableEngine::Register<TBetaEngine>();

  TzbBaseRegisterableEngine::Unregister<TAlphaEngine>();
  EXPECT_EQ(TTestEngine::FindEngineClass("B"), nullptr);
  EXPECT_EQ(TTestEngine::FindEngineClass("TAlphaEngine"), nullptr);
  EXPECT_EQ(RegisteredEngines(true), (std::vector<std::string>{"TBetaEngine"}));

  TzbBaseRegisterableEngine::Unregister<TBetaEngine>();
  EXPECT_FALSE(TTestEngine::GetList().Assigned());
  EXPECT_EQ(TTestEngine::FindEngineClass("TBetaEngine"), nullptr);
  EXPECT_TRUE(RegisteredEngines(true).empty());

  TzbBaseRegisterableEngine::Unregister<TBetaEngine>();  // nothing left to remove
}

TEST_F(Registry, LookupInAFamilyWithoutRegistrationsGivesNil) {
  EXPECT_FALSE(TTestEngine::GetList().Assigned());
  EXPECT_EQ(TTestEngine::FindEngineClass("TAlphaEngine"), nullptr);
  TzbBaseRegisterableEngine::Register<TAlphaEngine>();
  EXPECT_EQ(TTestEngine::FindEngineClass(""), nullptr);
  EXPECT_EQ(TTestEngine::FindEngineClass("TAlpha"), nullptr);
}

TEST_F(Registry, ADuplicateNameIsRefusedWithoutRegardToCase) {
  TzbBaseRegisterableEngine::Register<TAlphaEngine>("Shared");
  for (const char* name : {"Shared", "SHARED", "shared"}) {
    try {
      TzbBaseRegisterableEngine::Register<TBetaEngine>(name);
      ADD_FAILURE() << name << " was registered twice";
    } catch (const EStringListError& e) {
      EXPECT_STREQ(e.what(), "String list does not allow duplicates");
    }
  }
  // Not even the class that holds the name takes it again.
  EXPECT_THROW(TzbBaseRegisterableEngine::Register<TAlphaEngine>("shared"), EStringListError);
  EXPECT_EQ(RegisteredEngines(true), (std::vector<std::string>{"Shared"}));
  EXPECT_EQ(TTestEngine::FindEngineClass("shared")->MetaClass(), TAlphaEngine::StaticClass());
}

TEST_F(Registry, ARegisteredClassCreatesAnInstanceOfItselfFromTheFamilyArguments) {
  TzbBaseRegisterableEngine::Register<TAlphaEngine>();
  TzbBaseRegisterableEngine::Register<TGammaEngine>("Old");

  std::unique_ptr<TTestEngine> alpha = TTestEngine::FindEngineClass("TAlphaEngine")->Create(7, "seven");
  EXPECT_EQ(alpha->ClassType(), TAlphaEngine::StaticClass());
  EXPECT_EQ(alpha->Number, 7);
  EXPECT_EQ(alpha->Text, "seven");

  // A grandchild joins the root's family and is asked for there, also by a
  // descendant's name for the family.
  std::unique_ptr<TTestEngine> gamma = TBetaEngine::FindEngineClass("old")->Create(1, "one");
  EXPECT_EQ(gamma->ClassType(), TGammaEngine::StaticClass());
  EXPECT_EQ(TTestEngine::FindEngineClass("Old")->Name(), "TGammaEngine");
}

TEST_F(Registry, FamiliesKeepSeparateRegistries) {
  TzbBaseRegisterableEngine::Register<TNestedEngine>("Same");
  TzbBaseRegisterableEngine::Register<TAlphaEngine>("Same");
  TzbBaseRegisterableDescriptor::Register<TAlphaDescriptor>("Same");

  EXPECT_EQ(TNestedEngine::FindEngineClass("Same")->MetaClass(), TNestedEngine::StaticClass());
  EXPECT_EQ(TTestEngine::FindEngineClass("Same")->MetaClass(), TAlphaEngine::StaticClass());
  EXPECT_EQ(TTestDescriptor::FindDescriptorClass("same")->MetaClass(), TAlphaDescriptor::StaticClass());
  EXPECT_EQ(TTestEngine::FindEngineClass("TNestedEngine"), nullptr);

  std::unique_ptr<TNestedEngine> nested = TNestedEngine::FindEngineClass("Same")->Create();
  EXPECT_EQ(nested->Text, "nested");
  std::unique_ptr<TTestDescriptor> descriptor = TTestDescriptor::FindDescriptorClass("Same")->Create();
  EXPECT_EQ(descriptor->ClassType(), TAlphaDescriptor::StaticClass());

  TzbBaseRegisterableEngine::Unregister<TNestedEngine>();
  EXPECT_FALSE(TNestedEngine::GetList().Assigned());
  EXPECT_TRUE(TTestEngine::GetList().Assigned());
}

TEST_F(Registry, TheListingReplacesWhatTheListHeldAndAttachesTheClasses) {
  TzbBaseRegisterableDescriptor::Register<TAlphaDescriptor>("Legacy");
  TzbBaseRegisterableDescriptor::Register<TAlphaDescriptor>("TALPHADESCRIPTOR");

  TStringList list;
  list.Add("stale");
  TTestDescriptor::GetRegisteredDescriptors(list, false);
  // The class's own name in other letters is no alias.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"TALPHADESCRIPTOR"}));
  EXPECT_EQ(static_cast<const TzbRegisteredClass*>(list.Objects(0))->MetaClass(),
            TAlphaDescriptor::StaticClass());
  EXPECT_EQ(list.UpdateCount(), 0);

  TzbBaseRegisterableDescriptor::Unregister<TAlphaDescriptor>();
  TTestDescriptor::GetRegisteredDescriptors(list, true);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(Registry, ARegistrationObjectHoldsItsNamesForItsLifetime) {
  {
    TzbRegistration<TAlphaEngine> registration({"A1", "A2"});
    EXPECT_EQ(RegisteredEngines(true), (std::vector<std::string>{"A1", "A2", "TAlphaEngine"}));
  }
  EXPECT_FALSE(TTestEngine::GetList().Assigned());

  // An alias that is taken fails the registration and leaves no name of it.
  TzbBaseRegisterableEngine::Register<TBetaEngine>("Taken");
  EXPECT_THROW(TzbRegistration<TAlphaEngine>({"Free", "Taken"}), EStringListError);
  EXPECT_EQ(RegisteredEngines(true), (std::vector<std::string>{"Taken"}));
}

}  // namespace
