/*
 * Checks the list of custom descriptors a dictionary carries: naming, removal, freezing, equality
 * and the stream form. TTestCustom adds a value to the base descriptor so that tests can see
 * whether derived classes survive comparison and loading, and TTestDictionary owns the list under
 * test. Stream tests compare saved bytes with hand-built ones or feed sections built by Section,
 * which can be malformed on purpose. AddCustom refuses bad and duplicate names at once, whereas
 * duplicates that arrive by stream are found only by CheckValid.
 */
#include <gtest/gtest.h>

#include "tests/zbTestSupport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/dictionary/zbsdStreamTestSupport.h"
#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdDataDictionary.h"
#include "foundation/zbllReaderWriter.h"
#include "foundation/zbllStreams.h"

namespace {

using zbDictionaryTest::SaveItem;
using zbDictionaryTest::LoadItem;
using zbDictionaryTest::Concat;
using zbDictionaryTest::Str;
using zbDictionaryTest::Header;

using Bytes = std::vector<uint8_t>;

// A custom descriptor with a value of its own, as the extensions have.
class TTestCustom : public TzbBaseCustomDescriptor {
  ZB_CLASS(TTestCustom, TzbBaseCustomDescriptor)

 public:
  using TzbBaseCustomDescriptor::TzbBaseCustomDescriptor;

  // The inherited part goes first and Value after it; LoadFromReader has to read in the same
  // order.
  void SaveToWriter(TzbWriter& aWriter, int32_t aClientVersion) override {
    TzbBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(Value);
  }
  void LoadFromReader(TzbReader& aReader) override {
    TzbBaseCustomDescriptor::LoadFromReader(aReader);
    Value = aReader.ReadInteger();
  }
  bool IsEqual(const TzbDictionaryItem* aItem) const override {
    // The class test comes before the static_cast, and && stops there, so Value is never read from
    // an item of another class.
    return TzbBaseCustomDescriptor::IsEqual(aItem) && aItem->InheritsFrom(StaticClass()) &&
           static_cast<const TTestCustom*>(aItem)->Value == Value;
  }

  int32_t Value = 0;
};

// Registers the class during static initialisation, so that loading can find it by the name stored
// in a stream.
const TzbRegistration<TTestCustom> sTestCustomRegistration;

const TzbCustomDescsDescriptor::TzbCustomClass* TestCustomClass() {
  return TzbCustomDescsDescriptor::TzbCustomClass::For<TTestCustom>();
}

// A dictionary that holds its custom-descriptors list, as every table does.
class TTestDictionary : public TzbDataDictionary {
  ZB_CLASS(TTestDictionary, TzbDataDictionary)

 public:
  // The list is a member of the derived class, so it is destroyed before the dictionary base it
  // was given as owner.
  TTestDictionary() : Customs(std::make_unique<TzbCustomDescsDescriptor>(this)) {}

  std::unique_ptr<TzbCustomDescsDescriptor> Customs;
};

class CustomDescsDescriptorTest : public ::testing::Test {
 protected:
  std::vector<std::string> Names() const {
    std::vector<std::string> result;
    for (int32_t i = 0; i < customs->CustomCount(); ++i)
      result.push_back(customs->CustomDescriptor(i)->Name());
    return result;
  }

  std::unique_ptr<TTestDictionary> dict = std::make_unique<TTestDictionary>();
  // Initialised from dict, which must therefore stay declared above it.
  TzbCustomDescsDescriptor* customs = dict->Customs.get();
};

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Adding, finding, removing

TEST_F(CustomDescsDescriptorTest, NamesAreIdentifiersUniqueIgnoringCase) {
  TzbBaseCustomDescriptor* ri = customs->AddCustom("RefIntegrity");
  EXPECT_EQ(ri->ClassType(), TzbBaseCustomDescriptor::StaticClass());
  EXPECT_EQ(ri->GetOwner(), customs);
  // A leading "$" is allowed in a name, and the class passed in decides the type created; without
  // one, as above, the base class is used.
  EXPECT_EQ(customs->AddCustom("$Audit", TestCustomClass())->ClassType(), TTestCustom::StaticClass());

  // An empty name, a leading space, a colon and a slash each make a name invalid.
  for (const char* bad : {"", " lead", "a:b", "x/y"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(zbErrorCodeOf([&] { customs->AddCustom(bad); }), 10068u);
  }
  EXPECT_EQ(zbErrorCodeOf([&] { customs->AddCustom("REFINTEGRITY"); }), 10009u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { customs->AddCustom("refintegrity"); }),
                       "Duplicated custom descriptor name: refintegrity"));
  // The refused calls left nothing behind: two descriptors remain, in the order and spelling they
  // were added with.
  EXPECT_EQ(Names(), (Strings{"RefIntegrity", "$Audit"}));

  EXPECT_EQ(customs->GetCustomDescriptorFromName("refINTEGRITY"), 0);
  EXPECT_EQ(customs->GetCustomDescriptorFromName("$audit"), 1);
  EXPECT_EQ(customs->GetCustomDescriptorFromName("Fulltext"), -1);

  // A descriptor made directly checks its name before it exists.
  EXPECT_EQ(zbErrorCodeOf([&] { TzbBaseCustomDescriptor loose(nullptr, ""); }), 10068u);
}

TEST_F(CustomDescsDescriptorTest, RemovingAnUnknownNameOrPositionChangesNothing) {
  for (const char* name : {"A", "B", "C"}) customs->AddCustom(name);
  customs->RemoveCustom("nope");
  // -1 and 3 lie just outside the valid positions 0 to 2.
  customs->RemoveCustom(-1);
  customs->RemoveCustom(3);
  EXPECT_EQ(Names(), (Strings{"A", "B", "C"}));
  // Names are matched ignoring case, so "b" removes B. Positions then close up, and removing
  // position 0 of A, C leaves C.
  customs->RemoveCustom("b");
  customs->RemoveCustom(0);
  EXPECT_EQ(Names(), (Strings{"C"}));
  customs->Clear();
  EXPECT_EQ(customs->CustomCount(), 0);
}

TEST_F(CustomDescsDescriptorTest, AFrozenDictionaryRefusesEveryChangeButTheReset) {
  customs->AddCustom("A");
  dict->MakeReadOnly();
  // Removing an unknown name normally does nothing but is refused here, so the read-only check
  // comes before the lookup. The load gets an empty stream, and the expected code shows it is
  // refused before anything is read.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"AddCustom", [&] { customs->AddCustom("B"); }},
      {"RemoveCustom", [&] { customs->RemoveCustom(0); }},
      {"RemoveCustom unknown", [&] { customs->RemoveCustom("nope"); }},
      {"LoadFromReader", [&] {
         TzbBytesStream s;
         TzbReader r(s);
         customs->LoadFromReader(r);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    EXPECT_EQ(zbErrorCodeOf(change), 15500u);
  }
  EXPECT_EQ(Names(), (Strings{"A"}));
  customs->Clear();
  EXPECT_EQ(customs->CustomCount(), 0);
}

// ---------------------------------------------------------------------------
// Checks and comparison

TEST_F(CustomDescsDescriptorTest, EqualityComparesClassNamesAndOrder) {
  TTestDictionary other;
  for (TzbCustomDescsDescriptor* list : {customs, other.Customs.get()}) {
    list->AddCustom("A");
    // The cast relies on AddCustom having created the class it was given.
    static_cast<TTestCustom*>(list->AddCustom("B", TestCustomClass()))->Value = 5;
  }
  EXPECT_TRUE(customs->IsEqual(other.Customs.get()));

  static_cast<TTestCustom*>(other.Customs->CustomDescriptor(1))->Value = 6;
  EXPECT_FALSE(customs->IsEqual(other.Customs.get()));

  // Same names, classes and values as in customs, but with B before A, so the order alone makes
  // the lists unequal.
  other.Customs->Clear();
  other.Customs->AddCustom("B", TestCustomClass());
  other.Customs->AddCustom("A");
  static_cast<TTestCustom*>(other.Customs->CustomDescriptor(0))->Value = 5;
  EXPECT_FALSE(customs->IsEqual(other.Customs.get()));

  // Names compare exactly, classes too.
  TzbBaseCustomDescriptor a(nullptr, "Name");
  // AddCustom would treat these two names as duplicates, yet equality tells them apart by case.
  TzbBaseCustomDescriptor b(nullptr, "NAME");
  TTestCustom c(nullptr, "Name");
  TzbBaseCustomDescriptor d(nullptr, "Name");
  EXPECT_FALSE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(&c));
  EXPECT_TRUE(a.IsEqual(&d));
}

// ---------------------------------------------------------------------------
// Stream form



TEST_F(CustomDescsDescriptorTest, TheSectionNamesEachClassAndRoundTrips) {
  customs->AddCustom("Plain");
  auto* valued = static_cast<TTestCustom*>(customs->AddCustom("$Valued", TestCustomClass()));
  valued->Value = 300;
  // The list writes its header, version 1 and count 2, then for each descriptor its class name,
  // its name and its own data. Value 300 is 0x012C, too large for vaInt8, so it follows as vaInt16
  // with the low byte first.
  const Bytes expected = Concat({
      Header(customs->ID()), {vaInt8, 1, vaInt8, 2},
      Str("TzbBaseCustomDescriptor"), Str("Plain"), Header(customs->CustomDescriptor(0)->ID()),
      Str("TTestCustom"), Str("$Valued"), Header(valued->ID()), {vaInt16, 0x2C, 0x01},
  });
  EXPECT_EQ(SaveItem(*customs, 20000), expected);

  // An older peer knows no such section: refused before anything is written.
  TzbBytesStream s;
  {
    // The inner block ends the writer before the stream is measured, so anything it had held back
    // would be counted too.
    TzbWriter w(s);
    EXPECT_EQ(zbErrorCodeOf([&] { customs->SaveToWriter(w, 19999); }), 12039u);
  }
  EXPECT_EQ(s.Bytes().size(), 0u);

  TTestDictionary other;
  // Loading replaces the list instead of adding to it: "Old" must be gone afterwards.
  other.Customs->AddCustom("Old");
  LoadItem(*other.Customs, expected);
  EXPECT_TRUE(other.Customs->IsEqual(customs));
  EXPECT_EQ(other.Customs->CustomDescriptor(1)->ClassType(), TTestCustom::StaticClass());
  EXPECT_EQ(other.Customs->CustomDescriptor(1)->GetOwner(), other.Customs.get());
  EXPECT_EQ(other.Customs->GetCustomDescriptorFromName("old"), -1);
}

// Builds a list section with any version and count. The count is not tied to the number of
// entries, which lets a test claim more than it supplies; it goes through a writer because its
// encoding depends on its size.
Bytes Section(int32_t aVersion, int32_t aCount, std::initializer_list<Bytes> aEntries) {
  Bytes result = Concat({{vaInt8, 1, vaList, vaNull}, {vaInt8, static_cast<uint8_t>(aVersion)}});
  TzbBytesStream s;
  {
    TzbWriter w(s);
    w.WriteInteger(aCount);
  }
  result = Concat({result, s.Bytes()});
  for (const Bytes& entry : aEntries) result = Concat({result, entry});
  return result;
}

TEST_F(CustomDescsDescriptorTest, ABadSectionIsRefusedAndLeavesTheListEmpty) {
  // A complete entry with Value 7. In the class and name cases it precedes the bad entry, so a
  // descriptor already loaded has to be dropped again.
  const Bytes good = Concat({Str("TTestCustom"), Str("A"), {vaInt8, 1, vaList, vaNull, vaInt8, 7}});
  struct TCase {
    const char* What;
    Bytes Stream;
    uint32_t Code;
  };
  const std::vector<TCase> cases = {
      {"section version", Section(2, 1, {good}), 15498},
      {"negative count", Section(1, -1, {}), 15498},
      {"class", Section(1, 2, {good, Concat({Str("TzbNoSuchCustom"), Str("B")})}), 15499},
      {"name", Section(1, 2, {good, Concat({Str("TTestCustom"), Str("a:b")})}), 10068},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    customs->Clear();
    // Gives the failed load an existing entry to discard, since an empty list afterwards would
    // otherwise prove less.
    customs->AddCustom("Old");
    EXPECT_EQ(zbErrorCodeOf([&] { LoadItem(*customs, c.Stream); }), c.Code);
    EXPECT_EQ(customs->CustomCount(), 0);
  }
  EXPECT_TRUE(zbContains(zbMessageOf([&] { LoadItem(*customs, cases[2].Stream); }),
                       "CustomDescriptor class is not supported: TzbNoSuchCustom"));

  // A count far beyond what the stream holds ends in the reader, not in memory.
  EXPECT_THROW(LoadItem(*customs, Section(1, 1000000000, {good})), Exception);
  EXPECT_EQ(customs->CustomCount(), 0);

  // The list stays usable after the failed loads.
  LoadItem(*customs, Section(1, 1, {good}));
  EXPECT_EQ(static_cast<TTestCustom*>(customs->CustomDescriptor(0))->Value, 7);
}

// A stream may hold what AddCustom refuses: the check finds it.
TEST_F(CustomDescsDescriptorTest, CheckValidRefusesNamesUsedTwice) {
  const auto entry = [](const char* aName) {
    // The base class adds no value of its own, so the entry ends after the header.
    return Concat({Str("TzbBaseCustomDescriptor"), Str(aName), {vaInt8, 1, vaList, vaNull}});
  };
  LoadItem(*customs, Section(1, 2, {entry("A"), entry("B")}));
  customs->CheckValid(true);
  // "A" and "a" differ only in case. Loading keeps all three entries, and the check then reports
  // the later of the two.
  LoadItem(*customs, Section(1, 3, {entry("A"), entry("B"), entry("a")}));
  EXPECT_EQ(customs->CustomCount(), 3);
  EXPECT_EQ(zbErrorCodeOf([&] { customs->CheckValid(false); }), 10009u);
  EXPECT_TRUE(zbContains(zbMessageOf([&] { customs->CheckValid(false); }),
                       "Duplicated custom descriptor name: a"));
}

}  // namespace
