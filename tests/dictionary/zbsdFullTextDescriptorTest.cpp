/*
 * Builds and checks the descriptor tree that configures full-text indexing in a data dictionary:
 * full-text indices whose hubs hold token extractors, token filters and token indices. The fixture
 * tests start from a fresh table with the sequential-access index at 0 and ById at 1, change the
 * tree through its public calls, and compare results and numeric error codes. A full-text index
 * refers to a main index by number, so main indices are also renumbered and removed underneath it.
 * The later tests send a complete pipeline through the tagged stream and back, then feed
 * hand-built faulty sections to the loaders.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFilesDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "foundation/zbllWideString.h"
#include "foundation/zbllWideStringList.h"
#include "platform/zbClasses.h"
#include "tests/dictionary/zbsdFullTextTestTable.h"
#include "tests/zbTestSupport.h"

using namespace zbFulltextTest;

namespace {

// A token index of its own kind, since the concrete kinds live elsewhere.
class TTestTokenIndex : public TzbBaseTokenIndexDescriptor {
  ZB_CLASS(TTestTokenIndex, TzbBaseTokenIndexDescriptor)

 public:
  using TzbBaseTokenIndexDescriptor::TzbBaseTokenIndexDescriptor;
};

// The round-trip test has to recreate this class from a stream, so it must be registered before a
// test reads one. A static object does this ahead of main.
const TzbRegistration<TTestTokenIndex> sTestTokenIndexRegistration;

// Wraps the test class in the metaclass type that AddTokenIndex takes. Without this argument
// AddTokenIndex would create a bit-array token index instead.
const TzbTokenIndexHubDescriptor::TzbTokenIndexClass* TestIndexClass() {
  return TzbTokenIndexHubDescriptor::TzbTokenIndexClass::For<TTestTokenIndex>();
}

// Selects the concrete filter class that AddTokenFilter creates. Called without one,
// AddTokenFilter makes the wide-character separator filter, which is why some tests cast its
// result to that type.
template <class T>
const TzbTokenFilterHubDescriptor::TzbTokenFilterClass* FilterClass() {
  return TzbTokenFilterHubDescriptor::TzbTokenFilterClass::For<T>();
}

class FulltextDescriptorTest : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in declaration order, and dict and
  // fulltext below borrow from it. Neither of them owns anything.
  TTable table;
  TzbDataDictionary& dict = *table.dict;
  TzbFulltextDescriptor* fulltext = table.fulltext;
};

// ---------------------------------------------------------------------------
// Location index

TEST_F(FulltextDescriptorTest, NoValidLocationIndexRefusesTheFulltextIndex) {
  dict.IndicesDescriptor()->RemoveIndex("ById");  // only the sequential-access index is left
  // No index number is passed, so a suitable index is searched for. None is left, and the -1 in
  // the message is the result of that failed search.
  const std::string message = zbMessageOf([&] { fulltext->AddFulltextIndex("Words"); });
  EXPECT_TRUE(zbContains(message, "Invalid location index (-1)")) << message;
  EXPECT_EQ(zbErrorCodeOf([&] { fulltext->AddFulltextIndex("Words"); }), 10004u);
  // The refusal must leave no half-made full-text index in the list.
  EXPECT_EQ(fulltext->FulltextIndexCount(), 0);
}

TEST_F(FulltextDescriptorTest, WhatMakesAValidLocationIndex) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    TzbIndexDups dups;
    bool valid;
  };
  // The accepted cases have a single integer field and dups of idNone or idNull. Each refused case
  // breaks one of these conditions: idAll, a text field, or a second field although Id alone would
  // do.
  const Case cases[] = {
      {"OverAutoInc", {"Id"}, idNone, true},       {"OverWord32", {"Num"}, idNull, true},
      {"AllDuplicates", {"Num"}, idAll, false},    {"OverText", {"Title"}, idNone, false},
      {"TwoFields", {"Id", "Num"}, idNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case appends one more index to the same dictionary, so its number is taken from the new
    // descriptor instead of being assumed.
    const int32_t number = AddKeyIndex(dict, c.name, c.fields, c.dups)->Number();
    EXPECT_EQ(zbErrorCodeOf([&] { fulltext->AddFulltextIndex(c.name, nullptr, number); }),
              c.valid ? 0u : 10004u);
  }
}

TEST_F(FulltextDescriptorTest, TheDefaultLocationIndex) {
  AddKeyIndex(dict, "ByNum", {"Num"});
  // The numbers are now 0 for sequential access, 1 for ById and 2 for ByNum. ById is suitable as
  // well, so getting 2 shows that the default index is preferred over the first suitable one.
  dict.IndicesDescriptor()->SetDefaultIndex(2);
  EXPECT_EQ(fulltext->AddFulltextIndex("A")->LocationIndexNumber(), 2);
  // Not valid as default: the first valid one in index order.
  dict.IndicesDescriptor()->IndexDescriptor(2)->SetDups(idAll);
  TzbFulltextIndexDescriptor* b = fulltext->AddFulltextIndex("B");
  EXPECT_EQ(b->LocationIndexNumber(), 1);
  EXPECT_EQ(b->LocationIndex()->Name(), "ById");
  // -1 asks for the same search as when the index was added. ByNum is still the default and still
  // allows duplicates, so the answer is 1 again.
  b->SetLocationIndexNumber(-1);
  EXPECT_EQ(b->LocationIndexNumber(), 1);
  // An explicit 0 is checked and not replaced by a search: the sequential-access index is refused,
  // and the number stored before stays in place.
  EXPECT_EQ(zbErrorCodeOf([&] { b->SetLocationIndexNumber(0); }), 10004u);
  EXPECT_EQ(b->LocationIndexNumber(), 1);
}

TEST_F(FulltextDescriptorTest, TheLocationIndexFollowsRenumberingAndCannotBeDropped) {
  TzbFulltextIndexDescriptor* index = fulltext->AddFulltextIndex("Words");
  ASSERT_EQ(index->LocationIndexNumber(), 1);
  // Inserting at 0 moves ById from 1 to 2, and the stored location number has to move with it. If
  // it stayed at 1 it would point at the sequential-access index.
  dict.IndicesDescriptor()->InsertIndexAt(0, "First", 0, idAll, "");
  EXPECT_EQ(index->LocationIndexNumber(), 2);
  const std::string message = zbMessageOf([&] { dict.IndicesDescriptor()->RemoveIndex(2); });
  EXPECT_TRUE(zbContains(
      message, "Cannot remove index ById because it is still referenced by a fulltext index"))
      << message;
  // Removal by name has to be refused just like removal by number, and all three indices must
  // still be there afterwards.
  EXPECT_EQ(zbErrorCodeOf([&] { dict.IndicesDescriptor()->RemoveIndex("ById"); }), 15502u);
  EXPECT_EQ(dict.IndicesDescriptor()->IndexCount(), 3);
  // An index nobody refers to can be removed, and ById moves back from 2 to 1 together with the
  // number that follows it.
  dict.IndicesDescriptor()->RemoveIndex(0);
  EXPECT_EQ(index->LocationIndexNumber(), 1);
  // Once the full-text index is gone the index can go.
  fulltext->RemoveFulltextIndex(index);
  dict.IndicesDescriptor()->RemoveIndex("ById");
  EXPECT_EQ(dict.IndicesDescriptor()->IndexCount(), 1);
}

// ---------------------------------------------------------------------------
// Full-text indices and the hubs

TEST_F(FulltextDescriptorTest, FulltextIndexNames) {
  EXPECT_EQ(fulltext->AddFulltextIndex("")->Name(), "Default");
  fulltext->AddFulltextIndex("Words");
  EXPECT_EQ(zbErrorCodeOf([&] { fulltext->AddFulltextIndex("WORDS"); }), 10009u);
  EXPECT_EQ(zbErrorCodeOf([&] { fulltext->AddFulltextIndex("no:good"); }), 10068u);
  EXPECT_EQ(fulltext->FulltextIndexCount(), 2);
  fulltext->AddFulltextIndex("Third");
  // Of Default, Words and Third only Words goes, since names match without regard to case. The
  // unknown name and the position past the end are ignored without an error, and Third closes up
  // to position 1.
  fulltext->RemoveFulltextIndex("words");
  fulltext->RemoveFulltextIndex("Unknown");
  fulltext->RemoveFulltextIndex(7);
  ASSERT_EQ(fulltext->FulltextIndexCount(), 2);
  EXPECT_EQ(fulltext->FulltextIndex(1)->Name(), "Third");
  fulltext->RemoveFulltextIndex(0);
  EXPECT_EQ(fulltext->GetFulltextIndexFromName("third"), 0);
}

TEST_F(FulltextDescriptorTest, TheSharedHubModel) {
  TzbFulltextIndexDescriptor* index = fulltext->AddFulltextIndex("Words");
  // Empty names: "Default" for filters and token indices, refused for extractors.
  EXPECT_EQ(index->AddTokenFilter("")->Name(), "Default");
  EXPECT_EQ(index->AddTokenIndex("", TestIndexClass())->Name(), "Default");
  EXPECT_EQ(zbErrorCodeOf([&] { index->AddTokenExtractor(""); }), 10068u);
  EXPECT_EQ(index->TokenExtractorCount(), 0);
  // A nil class is the bit-array token index.
  EXPECT_EQ(index->AddTokenIndex("Other")->ClassType(), TzbBitArrayTokenIndexDescriptor::StaticClass());
  // Names are unique ignoring case, numbers are positions.
  EXPECT_EQ(zbErrorCodeOf([&] { index->AddTokenFilter("DEFAULT"); }), 10009u);
  index->AddTokenFilter("Second");
  index->AddTokenFilter("Third");
  // Second moves from 1 to 0 and Third from 2 to 1. The stored numbers must be rewritten too,
  // because Number has to equal the position in the hub.
  index->RemoveTokenFilter(0);
  ASSERT_EQ(index->TokenFilterCount(), 2);
  EXPECT_EQ(index->fidGetTokenFilterName(0), "Second");
  EXPECT_EQ(index->fidGetTokenFilter(0)->Number(), 0);
  EXPECT_EQ(index->fidGetTokenFilter(1)->Number(), 1);
  // Position -1 stands for the hub itself, whose name is empty. With two filters left, 2 is the
  // first position past the end and raises 9999.
  EXPECT_EQ(index->fidGetTokenFilter(-1), index->TokenFilterHub());
  EXPECT_EQ(index->fidGetTokenFilter(-1)->Name(), "");
  EXPECT_EQ(index->fidGetTokenExtractor(-1), index->TokenExtractorHub());
  EXPECT_EQ(index->fidGetTokenIndex(-1), index->TokenIndexHub());
  EXPECT_EQ(zbErrorCodeOf([&] { index->fidGetTokenFilter(2); }), 9999u);
  index->RemoveTokenFilter(index->fidGetTokenFilter(1));
  index->RemoveTokenFilter("second");
  EXPECT_EQ(index->TokenFilterCount(), 0);
  index->ClearTokenIndex();
  EXPECT_EQ(index->TokenIndexCount(), 0);
}

// The three hubs keep one set of rules, each raising through its own
// exception class.
TEST_F(FulltextDescriptorTest, EveryHubKeepsTheSameNameAndPositionRules) {
  TzbFulltextIndexDescriptor* index = fulltext->AddFulltextIndex("Words");
  TzbTokenExtractorHubDescriptor* extractors = index->TokenExtractorHub();
  TzbTokenFilterHubDescriptor* filters = index->TokenFilterHub();
  TzbTokenIndexHubDescriptor* indices = index->TokenIndexHub();
  // The lambdas bring three differently named interfaces to one signature, so that a single loop
  // can drive them. Entry n of add and entry n of get must address the same hub.
  const std::function<void(const std::string&)> add[] = {
      [&](const std::string& aName) { extractors->AddTokenExtractor(aName); },
      [&](const std::string& aName) { filters->AddTokenFilter(aName); },
      [&](const std::string& aName) { indices->AddTokenIndex(aName, TestIndexClass()); },
  };
  const std::function<void(int32_t)> get[] = {
      [&](int32_t aInx) { extractors->tehdGetTokenExtractorName(aInx); },
      [&](int32_t aInx) { filters->tfhdGetTokenFilter(aInx); },
      [&](int32_t aInx) { indices->tihdGetTokenIndexName(aInx); },
  };
  for (int hub = 0; hub < 3; ++hub) {
    SCOPED_TRACE(hub);
    add[hub]("Taken");
    EXPECT_EQ(zbErrorCodeOf([&] { add[hub]("TAKEN"); }), 10009u);
    EXPECT_EQ(zbErrorCodeOf([&] { add[hub]("no:good"); }), 10068u);
    // One item is present, so 1 is the first position past the end. On the negative side -2 is
    // used because -1 is the number that stands for the hub itself.
    EXPECT_EQ(zbErrorCodeOf([&] { get[hub](1); }), 9999u);
    EXPECT_TRUE(zbContains(zbMessageOf([&] { get[hub](-2); }), "Index out of bounds: -2"));
  }
  // The error codes are shared by all three hubs, so only the exception type shows which hub
  // raised.
  EXPECT_THROW(add[0]("taken"), EzbTokenExtractorHubDescriptorException);
  EXPECT_THROW(get[1](1), EzbTokenFilterHubDescriptorException);
  EXPECT_THROW(add[2]("taken"), EzbTokenIndexHubDescriptorException);
  // A count of one in each hub shows that the refused names left nothing behind.
  EXPECT_EQ(extractors->TokenExtractorCount(), 1);
  EXPECT_EQ(filters->TokenFilterCount(), 1);
  EXPECT_EQ(indices->TokenIndexCount(), 1);
}

TEST_F(FulltextDescriptorTest, AFrozenDictionaryRefusesPipelineChanges) {
  TzbFulltextIndexDescriptor* index = fulltext->AddFulltextIndex("Words");
  // Must come before MakeReadOnly, since the same call raises 15500 afterwards. The filter also
  // gives the refused removal something real to remove.
  index->AddTokenFilter("Split");
  dict.MakeReadOnly();
  EXPECT_EQ(zbErrorCodeOf([&] { index->AddTokenFilter("More"); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { index->RemoveTokenFilter(0); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { index->ClearTokenExtractor(); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { index->SetLocationIndexNumber(-1); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { fulltext->AddBlobDescriptor(); }), 15500u);
  EXPECT_EQ(index->TokenFilterCount(), 1);
}

TEST_F(FulltextDescriptorTest, AFrozenDictionaryRefusesIndexListChanges) {
  TzbFulltextIndexDescriptor* index = fulltext->AddFulltextIndex("Words");
  TzbTokenIndexHubDescriptor* indices = index->TokenIndexHub();
  TzbBaseTokenIndexDescriptor* tokens = indices->AddTokenIndex("Tokens", TestIndexClass());
  dict.MakeReadOnly();
  // The arguments would be valid on a dictionary that is not frozen: the new names are free and
  // the items to remove exist. That leaves the freeze as the only reason for a refusal.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"AddFulltextIndex", [&] { fulltext->AddFulltextIndex("More"); }},
      {"RemoveFulltextIndex by index", [&] { fulltext->RemoveFulltextIndex(0); }},
      {"RemoveFulltextIndex by name", [&] { fulltext->RemoveFulltextIndex("Words"); }},
      {"RemoveFulltextIndex by descriptor", [&] { fulltext->RemoveFulltextIndex(index); }},
      {"AddTokenIndex", [&] { indices->AddTokenIndex("More", TestIndexClass()); }},
      {"RemoveTokenIndex by index", [&] { indices->RemoveTokenIndex(0); }},
      {"RemoveTokenIndex by name", [&] { indices->RemoveTokenIndex("Tokens"); }},
      {"RemoveTokenIndex by descriptor", [&] { indices->RemoveTokenIndex(tokens); }},
      {"Clear token indices", [&] { indices->Clear(); }},
  };
  for (const auto& [what, change] : changes) EXPECT_EQ(zbErrorCodeOf(change), 15500u) << what;
  // The codes alone would not show a change made before the exception, so the counts are compared
  // as well.
  EXPECT_EQ(fulltext->FulltextIndexCount(), 1);
  EXPECT_EQ(indices->TokenIndexCount(), 1);
}

// ---------------------------------------------------------------------------
// Related descriptors and lookup

TEST_F(FulltextDescriptorTest, ItemsInsideFindTheFulltextBlobAndTokenIndices) {
  dict.FilesDescriptor()->AddFile("blb", zbbs4k, "");
  // The table gets a BLOB descriptor of its own first. A search that runs on past the full-text
  // descriptor would then find this one and be noticed.
  dict.AddBlobDescriptor();
  TzbFulltextIndexDescriptor* index = fulltext->AddFulltextIndex("Words");
  TzbBaseTokenFilterDescriptor* filter = index->AddTokenFilter("Split");
  TzbDictionaryItem* found = nullptr;
  // The table's BLOB is not theirs.
  EXPECT_TRUE(filter->FindRelatedDescriptorOfType(TzbBaseBlobDescriptor::StaticClass(), found));
  // The call returned true with a null result: the search was answered at the full-text level,
  // with the answer that there is none. Callers therefore have to test the pointer and not just
  // the return value.
  EXPECT_EQ(found, nullptr);
  TzbBaseBlobDescriptor* blob = fulltext->AddBlobDescriptor();
  EXPECT_EQ(blob->HeaderSection(), "Fulltext$Blob");
  EXPECT_TRUE(filter->FindRelatedDescriptorOfType(TzbHeapBlobDescriptor::StaticClass(), found));
  EXPECT_EQ(found, blob);
  // The first call creates the descriptor and later calls return the same one, so pointers already
  // handed out stay usable.
  TzbTokenIndicesDescriptor* indices = fulltext->ForceIndicesDescriptor();
  EXPECT_EQ(indices->HeaderSection(), "Fulltext$Indices");
  EXPECT_EQ(fulltext->ForceIndicesDescriptor(), indices);
  EXPECT_TRUE(filter->FindRelatedDescriptorOfType(TzbTokenIndicesDescriptor::StaticClass(), found));
  EXPECT_EQ(found, indices);
  // The table's main indices are still found through it.
  EXPECT_TRUE(filter->FindRelatedDescriptorOfType(TzbMainIndicesDescriptor::StaticClass(), found));
  EXPECT_EQ(found, dict.IndicesDescriptor());
  // Only token indices descriptors fit.
  EXPECT_EQ(zbErrorCodeOf([&] {
              fulltext->AddIndicesDescriptor(
                  TzbFulltextDescriptor::TzbIndicesClass::For<TzbMainIndicesDescriptor>());
            }),
            10004u);
  // The refused class must not have displaced the token indices descriptor that was already there.
  EXPECT_EQ(fulltext->IndicesDescriptor(), indices);
}

TEST(FulltextLookup, FindsTheFulltextCustomDescriptor) {
  TzbDataDictionary dict;
  EXPECT_EQ(zbFindFulltextDescriptor(&dict), nullptr);
  dict.CustomDescsDescriptor()->AddCustom("Fulltext");  // a plain custom descriptor
  // The lookup goes by name and then requires the full-text class. An item of that name with
  // another class raises, which keeps it apart from the null result for a dictionary without such
  // an item.
  EXPECT_THROW(zbFindFulltextDescriptor(&dict), EInvalidCast);
  dict.CustomDescsDescriptor()->RemoveCustom("Fulltext");
  auto* added = dict.CustomDescsDescriptor()->AddCustom(
      "FULLTEXT", TzbCustomDescsDescriptor::TzbCustomClass::For<TzbFulltextDescriptor>());
  // The upper-case name is found too, so the lookup ignores case.
  EXPECT_EQ(zbFindFulltextDescriptor(&dict), added);
}

// ---------------------------------------------------------------------------
// Equality and the stream

// A pipeline with nested hubs, filters of every registered class with
// settings away from their defaults, a token index, a BLOB and token indices.
void BuildPipeline(TTable& aTable) {
  TzbFulltextIndexDescriptor* index = aTable.fulltext->AddFulltextIndex("Words");
  // Fields are numbered from zero, so 1 is Title and 2 is Body. Without a name the extractor takes
  // that of its field, Title here, while the nested one below is named BodyText explicitly.
  index->AddFieldTokenExtractor(1);
  TzbTokenExtractorHubDescriptor* nested = index->AddTokenExtractorHub("Nested");
  nested->AddFieldTokenExtractor(2, "BodyText")
      ->AddTokenFilter("Lower", FilterClass<TzbLowercaseLocaleMappingTokenFilterDescriptor>());
  // The order of the additions from here on fixes the positions the round-trip test reads: Split
  // 0, Cats 1, Up 2, Wide 3, Pre 4, De 5, Digits 6, Replace 7 and Sub 8. A filter put in between
  // shifts those after it.
  auto* split =
      static_cast<TzbWideCharSeparatorTokenFilterDescriptor*>(index->AddTokenFilter("Split"));
  split->SetSeparatorChar(u';');
  split->SetSeparatorDistance(4);
  auto* categories = static_cast<TzbCategorySeparatorTokenFilterDescriptor*>(
      index->AddTokenFilter("Cats", FilterClass<TzbCategorySeparatorTokenFilterDescriptor>()));
  categories->SetSeparatorCategories(zbCategoryMask(ccAssigned) | zbCategoryMask(ccSeparatorSpace));
  index->AddTokenFilter("Up", FilterClass<TzbUppercaseLocaleMappingTokenFilterDescriptor>());
  // The top bit puts the value above the signed 32-bit range, so a stream form that lost or
  // widened the sign would bring back different flags.
  static_cast<TzbCustomLocaleMappingTokenFilterDescriptor*>(
      index->AddTokenFilter("Wide", FilterClass<TzbCustomLocaleMappingTokenFilterDescriptor>()))
      ->SetFlags(0x80000000u | LCMAP_FULLWIDTH);
  index->AddTokenFilter("Pre", FilterClass<TzbPreComposeFoldStringTokenFilterDescriptor>());
  index->AddTokenFilter("De", FilterClass<TzbDecomposeFoldStringTokenFilterDescriptor>());
  static_cast<TzbCustomFoldStringTokenFilterDescriptor*>(
      index->AddTokenFilter("Digits", FilterClass<TzbCustomFoldStringTokenFilterDescriptor>()))
      ->SetFlags(MAP_FOLDDIGITS);
  auto* replace = static_cast<TzbStringReplaceTokenFilterDescriptor*>(
      index->AddTokenFilter("Replace", FilterClass<TzbStringReplaceTokenFilterDescriptor>()));
  replace->AddItem("colour", "color", srkAll, true);
  // An empty new pattern and settings opposite to those of the first item show that each item
  // keeps its own values.
  replace->AddItem("A", "", srkWhole, false);
  auto* sub = static_cast<TzbTokenFilterHubDescriptor*>(
      index->AddTokenFilter("Sub", FilterClass<TzbTokenFilterHubDescriptor>()));
  // A hub is itself a filter and can sit inside another hub, which makes the loader work
  // recursively.
  sub->AddTokenFilter("Inner");
  TzbBaseTokenIndexDescriptor* tokens = index->AddTokenIndex("Tokens", TestIndexClass());
  // A token index has a filter list of its own, separate from the filters of the full-text index
  // around it.
  tokens->AddTokenFilter("Last", FilterClass<TzbLowercaseLocaleMappingTokenFilterDescriptor>());
  aTable.fulltext->AddBlobDescriptor();
  aTable.fulltext->ForceIndicesDescriptor()->AddIndex(
      "Words$Tokens", 0, idNone, "", TzbIndexDescriptor::TzbKeyClass::For<TzbRefKeyDescriptor>());
}

TEST_F(FulltextDescriptorTest, ThePipelineRoundTripsThroughTheDictionaryStream) {
  BuildPipeline(table);
  // Raises if the pipeline does not hold together, which keeps a building mistake from looking
  // like a stream fault.
  dict.CheckValid(false);
  const Bytes bytes = WriteDictionary(dict);
  auto copy = ReadDictionary(bytes);
  TzbFulltextDescriptor* read = FulltextOf(*copy);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->IsEqual(fulltext));
  EXPECT_TRUE(copy->IsEqual(&dict));
  // Equality ignores names and filter settings, so it could hold for a copy that lost them.
  // Writing the copy again and comparing bytes catches a loss in anything the stream carries.
  EXPECT_EQ(WriteDictionary(*copy), bytes);

  TzbFulltextIndexDescriptor* index = read->FulltextIndex(0);
  EXPECT_EQ(index->Name(), "Words");
  EXPECT_EQ(index->LocationIndexNumber(), 1);
  ASSERT_EQ(index->TokenExtractorCount(), 2);
  EXPECT_EQ(index->fidGetTokenExtractorName(0), "Title");
  // static_cast does not check the class. The cast is sound only while the positions match the
  // order in BuildPipeline, which is why the count is asserted first.
  auto* nested = static_cast<TzbTokenExtractorHubDescriptor*>(index->fidGetTokenExtractor(1));
  EXPECT_EQ(nested->Number(), 1);
  EXPECT_EQ(nested->Name(), "Nested");
  ASSERT_EQ(nested->TokenExtractorCount(), 1);
  auto* body = static_cast<TzbFieldTokenExtractorDescriptor*>(nested->tehdGetTokenExtractor(0));
  EXPECT_EQ(body->FieldNumber(), 2);
  EXPECT_EQ(body->btedGetTokenFilterName(0), "Lower");

  // Settings are not compared by IsEqual: they must come back by themselves.
  auto* split =
      static_cast<TzbWideCharSeparatorTokenFilterDescriptor*>(index->fidGetTokenFilter(0));
  EXPECT_EQ(split->SeparatorChar(), u';');
  EXPECT_EQ(split->SeparatorDistance(), 4);
  EXPECT_EQ(static_cast<TzbCategorySeparatorTokenFilterDescriptor*>(index->fidGetTokenFilter(1))
                ->SeparatorCategories(),
            zbCategoryMask(ccAssigned) | zbCategoryMask(ccSeparatorSpace));
  EXPECT_EQ(static_cast<TzbCustomLocaleMappingTokenFilterDescriptor*>(index->fidGetTokenFilter(3))
                ->Flags(),
            0x80000000u | LCMAP_FULLWIDTH);
  EXPECT_EQ(
      static_cast<TzbCustomFoldStringTokenFilterDescriptor*>(index->fidGetTokenFilter(6))->Flags(),
      MAP_FOLDDIGITS);
  auto* replace = static_cast<TzbStringReplaceTokenFilterDescriptor*>(index->fidGetTokenFilter(7));
  ASSERT_EQ(replace->ItemCount(), 2);
  EXPECT_EQ(replace->srtfdGetOldPattern(0), "colour");
  EXPECT_EQ(replace->srtfdGetReplaceKind(0), srkAll);
  EXPECT_TRUE(replace->srtfdGetIgnoreCase(0));
  EXPECT_EQ(replace->srtfdGetNewPattern(1), "");
  // The nested hub counts as the ninth filter and holds number 8, while its own filters start
  // again from 0.
  EXPECT_EQ(index->fidGetTokenFilter(8)->Number(), 8);
  EXPECT_EQ(static_cast<TzbTokenFilterHubDescriptor*>(index->fidGetTokenFilter(8))
                ->tfhdGetTokenFilterName(0),
            "Inner");
  TzbBaseTokenIndexDescriptor* tokens = index->fidGetTokenIndex(0);
  // The class has to come back as the test class and not as the bit-array class used when none is
  // given.
  EXPECT_EQ(tokens->ClassType(), TTestTokenIndex::StaticClass());
  EXPECT_EQ(tokens->btidGetTokenFilterName(0), "Last");
  ASSERT_NE(read->IndicesDescriptor(), nullptr);
  EXPECT_EQ(read->IndicesDescriptor()->IndexDescriptor(0)->Name(), "Words$Tokens");
  EXPECT_NE(read->BlobDescriptor(), nullptr);
}

TEST_F(FulltextDescriptorTest, NumbersAfterARemovalReadBackTheSame) {
  TzbFulltextIndexDescriptor* index = fulltext->AddFulltextIndex("Words");
  for (const char* name : {"A", "B", "C"}) index->AddTokenFilter(name);
  // A, B and C at 0, 1 and 2 become B and C at 0 and 1. If removal did not renumber them, the
  // stream would carry 1 and 2 for the items at positions 0 and 1.
  index->RemoveTokenFilter(0);
  auto copy = ReadDictionary(WriteDictionary(dict));
  TzbFulltextIndexDescriptor* read = FulltextOf(*copy)->FulltextIndex(0);
  ASSERT_EQ(read->TokenFilterCount(), 2);
  EXPECT_EQ(read->fidGetTokenFilterName(0), "B");
  EXPECT_EQ(read->fidGetTokenFilter(0)->Number(), 0);
  EXPECT_EQ(read->fidGetTokenFilter(1)->Number(), 1);
}

TEST_F(FulltextDescriptorTest, Equality) {
  TTable other;
  fulltext->AddFulltextIndex("Words")->AddTokenFilter("Split");
  other.fulltext->AddFulltextIndex("OtherName")->AddTokenFilter("OtherFilter");
  // Index and hub item names are not compared.
  EXPECT_TRUE(fulltext->IsEqual(other.fulltext));
  static_cast<TzbWideCharSeparatorTokenFilterDescriptor*>(
      other.fulltext->FulltextIndex(0)->fidGetTokenFilter(0))
      ->SetSeparatorChar(u',');
  // One filter now splits at a comma and the other still has its default character, yet the two
  // count as equal.
  EXPECT_TRUE(fulltext->IsEqual(other.fulltext));
  // The location index, the hubs' contents, the BLOB are.
  AddKeyIndex(*other.dict, "ByNum", {"Num"});
  other.fulltext->FulltextIndex(0)->SetLocationIndexNumber(2);
  EXPECT_FALSE(fulltext->IsEqual(other.fulltext));
  // Each difference is undone before the next is made, so each failing comparison has a single
  // cause. The extra ByNum index stays, since it belongs to the dictionary and not to the
  // full-text descriptor.
  other.fulltext->FulltextIndex(0)->SetLocationIndexNumber(1);
  other.fulltext->FulltextIndex(0)->AddTokenFilter("More");
  EXPECT_FALSE(fulltext->IsEqual(other.fulltext));
  other.fulltext->FulltextIndex(0)->RemoveTokenFilter("More");
  other.fulltext->AddBlobDescriptor();
  EXPECT_FALSE(fulltext->IsEqual(other.fulltext));
}

// The section of a filter hub held by a full-text index (number 0), with
// one version integer or the number replaced.
Bytes HubSection(int32_t aBadPosition, int32_t aBadValue, const std::string& aClassName) {
  return Written([&](TzbWriter& w) {
    WriteItemHeader(w, 0);
    // base item, index item, numbered item + number, token source, filter, hub
    const int32_t values[] = {1, 1, 1, 0, 1, 1, 1};
    // A bad position of -1 matches no entry, so the section then comes out well formed.
    for (int32_t i = 0; i < 7; ++i) w.WriteInteger(i == aBadPosition ? aBadValue : values[i]);
    w.WriteListBegin();
    w.WriteString("Only");
    w.WriteString(aClassName);
    WriteItemHeader(w, 0);
    // The body of the one contained filter is the same in each variant, so a refusal must come
    // from the hub's own values or from the class name.
    for (int32_t v : {1, 1, 1, 0, 1, 1, 1, 1, 1, 32}) w.WriteInteger(v);
    w.WriteListEnd();
  });
}

TEST_F(FulltextDescriptorTest, BadHubSections) {
  TzbTokenFilterHubDescriptor* hub = fulltext->AddFulltextIndex("Words")->TokenFilterHub();
  const std::string good = "TzbWideCharSeparatorTokenFilterDescriptor";
  // The unaltered section has to load first. Otherwise the refusals below could stem from a wrong
  // layout and prove nothing.
  ReadFrom(HubSection(-1, 0, good), [&](TzbReader& r) { hub->LoadFromReader(r); });
  ASSERT_EQ(hub->TokenFilterCount(), 1);
  EXPECT_EQ(hub->tfhdGetTokenFilterName(0), "Only");
  for (int32_t position = 0; position < 7; ++position) {
    SCOPED_TRACE(position);
    // The loader accepts 1 as version, so 2 is unknown to it. Position 3 holds the hub's number,
    // where 0 is expected and 5 contradicts it.
    const int32_t bad = position == 3 ? 5 : 2;  // a wrong number, else a wrong version
    EXPECT_EQ(zbErrorCodeOf([&] {
                ReadFrom(HubSection(position, bad, good),
                         [&](TzbReader& r) { hub->LoadFromReader(r); });
              }),
              15498u);
  }
  const std::string message = zbMessageOf([&] {
    // Here the numbers are right and just the class name is unknown, so the message has to name
    // that class.
    ReadFrom(HubSection(-1, 0, "TzbNoSuchFilter"), [&](TzbReader& r) { hub->LoadFromReader(r); });
  });
  EXPECT_TRUE(zbContains(message, "TokenFilterDescriptor class is not supported: TzbNoSuchFilter"))
      << message;
}

TEST_F(FulltextDescriptorTest, BadFulltextSections) {
  auto section = [&](int32_t aVersion, const std::string& aIndexClass) {
    return Written([&](TzbWriter& w) {
      WriteItemHeader(w, 0);
      w.WriteInteger(aVersion);
      w.WriteListBegin();
      w.WriteString(aIndexClass);
      w.WriteString("Words");
      w.WriteInteger(1);
      TTable other;
      // A full-text index from a second table writes the inner part itself, so the variants differ
      // only in the version and the class name.
      other.fulltext->AddFulltextIndex("Words")->SaveToWriter(w, zbVersionNumber);
      w.WriteListEnd();
      w.WriteBoolean(false);
      w.WriteBoolean(false);
    });
  };
  ReadFrom(section(1, "TzbFulltextIndexDescriptor"),
           [&](TzbReader& r) { fulltext->LoadFromReader(r); });
  // Loading the correct section first shows that the layout built above is one the loader accepts.
  EXPECT_EQ(fulltext->FulltextIndexCount(), 1);
  EXPECT_EQ(zbErrorCodeOf([&] {
              ReadFrom(section(2, "TzbFulltextIndexDescriptor"),
                       [&](TzbReader& r) { fulltext->LoadFromReader(r); });
            }),
            15498u);
  const std::string message = zbMessageOf([&] {
    ReadFrom(section(1, "TzbOther"), [&](TzbReader& r) { fulltext->LoadFromReader(r); });
  });
  EXPECT_TRUE(zbContains(message, "FulltextIndexDescriptor class is not supported: TzbOther"))
      << message;
}

}  // namespace
