/*
 * Checks how a fulltext index collects token extractors, and how these turn the fields of a record
 * into tokens. Extractors form a tree: the index works on the same list as its root hub, and a hub
 * can hold field extractors and further hubs. An extractor's own filters run on what it yields, so
 * the filters of a nested hub see the tokens of its children. The tests build a tree on the
 * fixture's fresh table, then look at names, numbers, error codes, stream bytes or extracted
 * tokens.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "foundation/zbllWideString.h"
#include "platform/zbClasses.h"
#include "platform/zbVariant.h"
#include "tests/dictionary/zbsdFullTextTestTable.h"
#include "tests/zbTestSupport.h"

using namespace zbFulltextTest;

namespace {

// The members are initialised in declaration order, so table must stay first: dict, index and hub
// are all taken from it.
class TokenExtractorTest : public ::testing::Test {
 protected:
  TTable table;
  TzbDataDictionary& dict = *table.dict;
  TzbFulltextIndexDescriptor* index = table.fulltext->AddFulltextIndex("Words");
  TzbTokenExtractorHubDescriptor* hub = index->TokenExtractorHub();
};

TEST_F(TokenExtractorTest, FieldExtractorNames) {
  // With no name given, the extractor takes the name of its field; a given name loses blanks and
  // tabs at its ends.
  EXPECT_EQ(index->AddFieldTokenExtractor(2)->Name(), "Body");
  EXPECT_EQ(index->AddFieldTokenExtractor(1, "  Heading \t")->Name(), "Heading");
  EXPECT_EQ(zbErrorCodeOf([&] { index->AddFieldTokenExtractor(1, "title"); }), 0u);
  // A name taken ignoring case, an empty name for a field that does not exist.
  EXPECT_EQ(zbErrorCodeOf([&] { index->AddFieldTokenExtractor(1, "BODY"); }), 10009u);
  const std::string message = zbMessageOf([&] { index->AddFieldTokenExtractor(9); });
  EXPECT_TRUE(zbContains(message, "Invalid field number: 9")) << message;
  // A name given with a bad field number leaves nothing behind.
  EXPECT_EQ(zbErrorCodeOf([&] { index->AddFieldTokenExtractor(9, "Far"); }), 9999u);
  // Body, Heading and title are in; none of the three refused calls added an entry.
  ASSERT_EQ(index->TokenExtractorCount(), 3);
  auto* title = static_cast<TzbFieldTokenExtractorDescriptor*>(index->fidGetTokenExtractor(2));
  EXPECT_EQ(title->FieldNumber(), 1);
  EXPECT_EQ(title->Field()->Name(), "Title");
  EXPECT_EQ(title->Number(), 2);
  // Only hubs are hubs, only field extractors field extractors.
  EXPECT_THROW(
      hub->AddTokenExtractorHub("X", TzbTokenExtractorHubDescriptor::TzbTokenExtractorClass::For<
                                         TzbFieldTokenExtractorDescriptor>()),
      EInvalidCast);
  EXPECT_EQ(index->TokenExtractorCount(), 3);
}

TEST_F(TokenExtractorTest, AnUnsetFieldNumberFailsTheCheck) {
  // Without a class the index makes a field extractor, and it starts without a field. Adding it in
  // that state is allowed; the dictionary check is what refuses it.
  auto* extractor =
      static_cast<TzbFieldTokenExtractorDescriptor*>(index->AddTokenExtractor("Plain"));
  EXPECT_EQ(extractor->FieldNumber(), -1);
  EXPECT_EQ(extractor->Field(), nullptr);
  const std::string message = zbMessageOf([&] { dict.CheckValid(false); });
  EXPECT_TRUE(zbContains(message, "Invalid field number: -1")) << message;
  // The table has fields 0 to 3, so 4 is the first number past the end. The setter checks the
  // range at once, while -1 is let through again below as the unset value.
  EXPECT_EQ(zbErrorCodeOf([&] { extractor->SetFieldNumber(4); }), 9999u);
  extractor->SetFieldNumber(3);
  dict.CheckValid(false);
  extractor->SetFieldNumber(-1);
  EXPECT_EQ(extractor->FieldNumber(), -1);
}

TEST_F(TokenExtractorTest, TheFieldExtractorFollowsItsField) {
  TzbFieldTokenExtractorDescriptor* body = index->AddFieldTokenExtractor(2);
  // The new field 0 moves Body from 2 to 3, and the extractor's number must move along or it would
  // read another field.
  dict.FieldsDescriptor()->InsertFieldAt(0, "Front", "", zbtInt32, 0, 0, false);
  EXPECT_EQ(body->FieldNumber(), 3);
  const std::string message = zbMessageOf([&] { dict.FieldsDescriptor()->RemoveField(3); });
  EXPECT_TRUE(
      zbContains(message, "Cannot remove field Body because it is still referenced by an index"))
      << message;
  EXPECT_EQ(zbErrorCodeOf([&] { dict.FieldsDescriptor()->RemoveField(3); }), 15502u);
  dict.FieldsDescriptor()->RemoveField(0);
  EXPECT_EQ(body->FieldNumber(), 2);
  EXPECT_EQ(body->Field()->Name(), "Body");
  // Removing the extractor stops it listening.
  index->RemoveTokenExtractor("body");
  EXPECT_EQ(index->TokenExtractorCount(), 0);
  // This removal was refused above; it now goes through because no extractor refers to Body any
  // more.
  dict.FieldsDescriptor()->RemoveField(2);
}

TEST_F(TokenExtractorTest, HubsNestAndRoundTrip) {
  index->AddFieldTokenExtractor(1);
  // The tree is Title 0 and Outer 1 in the index, Inner 0 and Shallow 1 in Outer, and Deep 0 in
  // Inner. Numbers count within the own hub, so Outer and Shallow both have number 1.
  TzbTokenExtractorHubDescriptor* outer = index->AddTokenExtractorHub("Outer");
  TzbTokenExtractorHubDescriptor* inner = outer->AddTokenExtractorHub("Inner");
  inner->AddFieldTokenExtractor(2, "Deep")->AddTokenFilter("Split");
  outer->AddFieldTokenExtractor(1, "Shallow");
  EXPECT_EQ(outer->Number(), 1);
  EXPECT_EQ(inner->Name(), "Inner");
  EXPECT_EQ(outer->tehdGetTokenExtractor(1)->Number(), 1);

  auto copy = ReadDictionary(WriteDictionary(dict));
  TzbFulltextIndexDescriptor* read = FulltextOf(*copy)->FulltextIndex(0);
  EXPECT_TRUE(read->IsEqual(index));
  auto* readOuter = static_cast<TzbTokenExtractorHubDescriptor*>(read->fidGetTokenExtractor(1));
  ASSERT_EQ(readOuter->TokenExtractorCount(), 2);
  EXPECT_EQ(readOuter->tehdGetTokenExtractorName(0), "Inner");
  EXPECT_EQ(readOuter->tehdGetTokenExtractorName(1), "Shallow");
  EXPECT_EQ(readOuter->tehdGetTokenExtractor(1)->Number(), 1);
  auto* readInner =
      static_cast<TzbTokenExtractorHubDescriptor*>(readOuter->tehdGetTokenExtractor(0));
  auto* deep = static_cast<TzbFieldTokenExtractorDescriptor*>(readInner->tehdGetTokenExtractor(0));
  EXPECT_EQ(deep->FieldNumber(), 2);
  EXPECT_EQ(deep->btedGetTokenFilterName(0), "Split");
  EXPECT_EQ(deep->btedGetTokenFilter(-1), deep->TokenFilterHub());

  // Field numbers and the nested tree take part in equality; names do not.
  deep->SetFieldNumber(3);
  EXPECT_FALSE(read->IsEqual(index));
  deep->SetFieldNumber(2);
  readInner->RemoveTokenExtractor(0);
  EXPECT_FALSE(read->IsEqual(index));
}

TEST_F(TokenExtractorTest, TheFieldExtractorSectionLayout) {
  // The first two extractors only push the third to number 2, so its number in the section cannot
  // be mistaken for its field number 1.
  TzbFieldTokenExtractorDescriptor* extractor = index->AddFieldTokenExtractor(3);
  index->AddFieldTokenExtractor(2);
  extractor = index->AddFieldTokenExtractor(1);  // number 2
  const Bytes written = Written([&](TzbWriter& w) { extractor->SaveToWriter(w, zbVersionNumber); });
  // The expected bytes go through the same writer, so the test fixes the order and values of the
  // section, not the encoding of an integer.
  const Bytes expected = Written([&](TzbWriter& w) {
    WriteItemHeader(w, extractor->ID());
    for (int32_t v : {1, 1, 1, 2, 1, 1}) w.WriteInteger(v);
    // The filter hub: held directly, number 0, no filters.
    WriteItemHeader(w, extractor->TokenFilterHub()->ID());
    for (int32_t v : {1, 1, 1, 0, 1, 1, 1}) w.WriteInteger(v);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(1);
    w.WriteInteger(1);
  });
  EXPECT_EQ(written, expected);
}

TEST_F(TokenExtractorTest, ExtractingTheTokensOfARecord) {
  TzbFieldsDescriptor* fields = dict.FieldsDescriptor();
  fields->AddField("Wide", "", zbtWideString, 20, 0, false);
  fields->AddField("Plain", "", zbtNullString, 20, 0, false);
  // The buffer is sized after both fields are added, as the record length has to cover them.
  std::vector<uint8_t> record(static_cast<size_t>(fields->RecordLength()));
  fields->InitRecord(record.data());
  fields->fsdSetFieldByIndexAsVariant(record.data(), 1, Variant("Hello World"));
  fields->fsdSetFieldByIndexAsVariant(record.data(), 4, Variant(u"\u00c4rger Tee"));
  fields->fsdSetFieldByIndexAsVariant(record.data(), 5, Variant("Body text"));
  fields->fsdSetFieldByIndexAsVariant(record.data(), 3, Variant(7));

  index->AddFieldTokenExtractor(1)->AddTokenFilter("Split");
  TzbTokenExtractorHubDescriptor* nested = index->AddTokenExtractorHub("Nested");
  nested->AddFieldTokenExtractor(4);
  nested->AddFieldTokenExtractor(5);
  nested->AddFieldTokenExtractor(2);  // null
  nested->AddFieldTokenExtractor(3);  // not text
  nested->AddTokenFilter("Lower", TzbBaseTokenExtractorDescriptor::TzbTokenFilterClass::For<
                                      TzbLowercaseLocaleMappingTokenFilterDescriptor>());
  // The root hub goes through its extractors in order. Field 1 is split into Hello and World and
  // keeps its capitals, because Lower belongs to the nested hub. Fields 4 and 5 come out in lower
  // case but unsplit, as Split belongs to the first extractor. The null field 2 and the number in
  // field 3 give no token at all, not an empty one.
  const TzbFulltextTokens tokens = hub->ExtractTokens(record.data());
  std::string shown;
  for (const TzbFulltextToken& t : tokens)
    shown += "[" + zbWideStringArrayToString(t.Text) + "/" + std::to_string(t.Distance) + "]";
  EXPECT_EQ(shown, "[Hello/1][World/1][\u00e4rger tee/1][body text/1]");
}

TEST_F(TokenExtractorTest, AFrozenDictionaryRefusesChanges) {
  TzbFieldTokenExtractorDescriptor* extractor = index->AddFieldTokenExtractor(1);
  dict.MakeReadOnly();
  EXPECT_EQ(zbErrorCodeOf([&] { hub->AddTokenExtractor("More"); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { hub->RemoveTokenExtractor(0); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { hub->Clear(); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { extractor->SetFieldNumber(2); }), 15500u);
  EXPECT_EQ(zbErrorCodeOf([&] { extractor->AddTokenFilter("F"); }), 15500u);
  EXPECT_EQ(index->TokenExtractorCount(), 1);
}

}  // namespace
