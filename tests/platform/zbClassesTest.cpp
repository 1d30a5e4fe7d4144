/*
 * Tests the component base classes: order of destruction, assignment, ownership, state flags and
 * the class registry. Probe components write each step of their end into a journal held by the
 * test, so a whole sequence can be compared at once. The registry is shared by the process, so its
 * test takes its probe out again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/zbClasses.h"

namespace {

using TJournal = std::vector<std::string>;

// Records its life into a journal that outlives it.
class TJournaled : public TComponent {
  ZB_CLASS(TJournaled, TComponent)

 public:
  // The journal is held by reference and written to from the destructor, so a test declares it
  // before the owners. A null owner leaves the component to the caller.
  TJournaled(TComponent* aOwner, TJournal& aJournal, std::string aTag, bool aFailBefore = false)
      : TComponent(aOwner), fJournal(aJournal), fTag(std::move(aTag)), fFailBefore(aFailBefore) {}
  ~TJournaled() override { fJournal.push_back(fTag + " destroyed"); }

  // Overridden below, so the journal shows which class a virtual call reaches; from this class's
  // destructor it would be "journaled" even for a derived object.
  virtual std::string Kind() const { return "journaled"; }

  void BeforeDestruction() override {
    // Virtual calls still reach the most derived class here.
    fJournal.push_back(fTag + " before (" + Kind() + ")");
    TComponent::BeforeDestruction();
    // Thrown after the inherited call, so the base class has done its part even when the probe
    // refuses.
    if (fFailBefore) throw Exception("refused");
  }

 private:
  TJournal& fJournal;
  std::string fTag;
  bool fFailBefore;
};

class TDerivedJournaled : public TJournaled {
  ZB_CLASS(TDerivedJournaled, TJournaled)

 public:
  using TJournaled::TJournaled;
  std::string Kind() const override { return "derived"; }
};

// Copies from another TCopyable only.
class TCopyable : public TPersistent {
  ZB_CLASS(TCopyable, TPersistent)

 public:
  int Value = 0;

 protected:
  // Assign on the target ends up here on the source, which writes its own value into the target.
  // For a class it does not know it hands over to the base, which raises the conversion error.
  void AssignTo(TPersistent* aDest) override {
    if (auto* dest = dynamic_cast<TCopyable*>(aDest)) {
      dest->Value = Value;
      return;
    }
    TPersistent::AssignTo(aDest);
  }
};

// Registered and removed again by the registry test; its sibling below never is, and so serves as
// the unknown class.
class TRegistryProbeA : public TPersistent {
  ZB_CLASS(TRegistryProbeA, TPersistent)
};

class TRegistryProbeB : public TPersistent {
  ZB_CLASS(TRegistryProbeB, TPersistent)
};

// A second class under the first one's name.
class TRegistryProbeImpostor : public TPersistent {
 public:
  // Written by hand because the name must differ from the class's own. The static object lasts as
  // long as the program, so its address can stand for the class.
  static const TMetaClass* StaticClass() noexcept {
    static const TMetaClass sClass("TRegistryProbeA", TPersistent::StaticClass());
    return &sClass;
  }
};

// --- Destruction -------------------------------------------------------------

TEST(PersistentDestruction, EveryPathRunsBeforeDestructionOnTheWholeObjectFirst) {
  // Each path starts from a TComponent pointer, so the derived class can be reached only through
  // virtual calls.
  const std::vector<std::pair<const char*, void (*)(TComponent*)>> paths = {
      {"Free", [](TComponent* c) { c->Free(); }},
      {"delete", [](TComponent* c) { delete c; }},
      {"unique_ptr", [](TComponent* c) { std::unique_ptr<TComponent> owner(c); }},
  };
  for (const auto& [name, destroy] : paths) {
    SCOPED_TRACE(name);
    TJournal journal;
    destroy(new TDerivedJournaled(nullptr, journal, "c"));
    EXPECT_EQ(journal, (TJournal{"c before (derived)", "c destroyed"}));
  }
}

TEST(PersistentDestruction, FreeCompletesAndThenReportsAFailedBeforeDestruction) {
  TJournal journal;
  auto* c = new TJournaled(nullptr, journal, "c", true);
  // The exception arrives once the object is gone, as the journal shows, so the pointer must not
  // be used again.
  EXPECT_THROW(c->Free(), Exception);
  EXPECT_EQ(journal, (TJournal{"c before (journaled)", "c destroyed"}));

  journal.clear();
  delete new TJournaled(nullptr, journal, "d", true);  // delete cannot report it
  EXPECT_EQ(journal, (TJournal{"d before (journaled)", "d destroyed"}));
}

TEST(PersistentAssign, CopiesWhatTheSourceKnowsAndRefusesTheRest) {
  std::unique_ptr<TCopyable> source(new TCopyable);
  source->Value = 7;
  std::unique_ptr<TCopyable> dest(new TCopyable);
  dest->Assign(source.get());
  EXPECT_EQ(dest->Value, 7);

  std::unique_ptr<TPersistent> other(new TRegistryProbeA);
  try {
    other->Assign(source.get());
    // FAIL returns from the test and throws nothing, so the handler below cannot take it for the
    // expected error.
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TCopyable to a TRegistryProbeA");
  }
  try {
    dest->Assign(nullptr);
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a nil to a TCopyable");
  }
}

// --- Ownership and state ---------------------------------------------------------

TEST(ComponentOwnership, OwnerDestroysWhatItOwnsLastFirstBeforeItsOwnDestructors) {
  TJournal journal;
  auto* owner = new TJournaled(nullptr, journal, "owner");
  auto* first = new TJournaled(owner, journal, "first");
  // The pointer is not kept, because the owner deletes the component.
  new TJournaled(owner, journal, "second");
  EXPECT_EQ(first->Owner(), owner);
  EXPECT_EQ(owner->ComponentCount(), 2);
  delete owner;
  // The owner's own "destroyed" comes last: what it owns is gone before its destructor body runs.
  EXPECT_EQ(journal, (TJournal{"owner before (journaled)", "second before (journaled)", "second destroyed",
                               "first before (journaled)", "first destroyed", "owner destroyed"}));
}

TEST(ComponentOwnership, DestroyingOrMovingAnOwnedComponentLeavesItsOwner) {
  TJournal journal;
  std::unique_ptr<TComponent> owner(new TComponent(nullptr));
  std::unique_ptr<TComponent> other(new TComponent(nullptr));
  auto* moved = new TJournaled(owner.get(), journal, "moved");
  auto* freed = new TJournaled(owner.get(), journal, "freed");

  freed->Free();
  // Inserting into another owner also takes the component out of the former one, so it is never
  // deleted twice.
  other->InsertComponent(moved);
  EXPECT_EQ(owner->ComponentCount(), 0);
  ASSERT_EQ(other->ComponentCount(), 1);
  EXPECT_EQ(moved->Owner(), other.get());

  owner.reset();
  // Nothing about "moved" yet: its former owner's end did not touch it.
  EXPECT_EQ(journal, (TJournal{"freed before (journaled)", "freed destroyed"}));
  other.reset();
  EXPECT_EQ(journal.back(), "moved destroyed");
}

TEST(ComponentState, FlagsFollowTheirOperations) {
  std::unique_ptr<TComponent> owner(new TComponent(nullptr));
  auto* child = new TComponent(owner.get());

  // By default the flag is passed on to owned components; the second argument below limits the
  // change to the owner.
  owner->SetDesigning(true);
  EXPECT_TRUE(child->HasState(csDesigning));
  owner->SetDesigning(false, false);
  EXPECT_FALSE(owner->HasState(csDesigning));
  EXPECT_TRUE(child->HasState(csDesigning));

  owner->BeginLoading();
  owner->Updating();
  // Compares the whole set, which also shows that no other flag is on.
  EXPECT_EQ(owner->ComponentState(), csLoading | csUpdating);
  owner->Loaded();
  owner->Updated();
  EXPECT_EQ(owner->ComponentState(), csNone);

  // Only marks the components, the owned ones included. Nothing is deleted until the unique_ptr
  // goes.
  owner->Destroying();
  EXPECT_TRUE(child->HasState(csDestroying));
}

// --- Class registry ------------------------------------------------------------

TEST(ClassRegistry, FindsRegisteredClassesByNameIgnoringCase) {
  RegisterClass(TRegistryProbeA::StaticClass());
  RegisterClass(TRegistryProbeA::StaticClass());  // again: no effect
  EXPECT_EQ(GetClass("tregistryprobea"), TRegistryProbeA::StaticClass());
  EXPECT_EQ(FindClass("TREGISTRYPROBEA"), TRegistryProbeA::StaticClass());
  // GetClass answers null for an unknown name, where FindClass throws.
  EXPECT_EQ(GetClass("TRegistryProbeB"), nullptr);
  try {
    FindClass("TRegistryProbeB");
    FAIL() << "no error";
  } catch (const EClassNotFound& e) {
    EXPECT_EQ(e.Message(), "Class TRegistryProbeB not found");
  }

  // A name already taken by another class is an error. Removal likewise goes by the class and not
  // its name, so the impostor cannot push out the real one.
  EXPECT_THROW(RegisterClass(TRegistryProbeImpostor::StaticClass()), EFilerError);
  UnRegisterClass(TRegistryProbeImpostor::StaticClass());  // not the registered class
  EXPECT_EQ(GetClass("TRegistryProbeA"), TRegistryProbeA::StaticClass());

  UnRegisterClass(TRegistryProbeA::StaticClass());
  EXPECT_EQ(GetClass("TRegistryProbeA"), nullptr);
}

TEST(InvalidCast, CarriesTheRuntimeText) {
  // The default constructor supplies the text.
  EXPECT_EQ(EInvalidCast().Message(), "Invalid class typecast");
  EXPECT_STREQ(EInvalidCast().ClassName(), "EInvalidCast");
}

}  // namespace
