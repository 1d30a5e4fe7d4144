/*
 * Checks the tree of table engines that is built from a table's full-text descriptors: the class,
 * order and parent links of its nodes, the index and BLOB engines they are bound to, and the
 * errors for descriptor classes without an engine. The last test works on the bit arrays behind
 * the token indices, which are BLOBs of a four-byte count followed by the bits, lowest bit first.
 * Tests call Start before they ask for Engine or one of its parts; the one for a table without
 * full-text opens the table itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdSubEngineDescriptors.h"
#include "dictionary/zbsdTokenExtractor.h"
#include "dictionary/zbsdTokenFilter.h"
#include "dictionary/zbsdTokenIndex.h"
#include "storage/zbseFulltextEngineTable.h"
#include "storage/zbsrIndexEngineBase.h"
#include "tests/storage/zbFulltextTestSupport.h"
#include "tests/zbTestSupport.h"

using namespace zbStorageTest;

namespace {

// One descriptor class of each family that no table engine serves.
class TzbOddFulltextDescriptor : public TzbFulltextDescriptor {
  ZB_CLASS(TzbOddFulltextDescriptor, TzbFulltextDescriptor)

 public:
  using TzbFulltextDescriptor::TzbFulltextDescriptor;
};

class TzbOddFulltextIndexDescriptor : public TzbFulltextIndexDescriptor {
  ZB_CLASS(TzbOddFulltextIndexDescriptor, TzbFulltextIndexDescriptor)

 public:
  using TzbFulltextIndexDescriptor::TzbFulltextIndexDescriptor;
};

class TzbOddTokenExtractorDescriptor : public TzbBaseTokenExtractorDescriptor {
  ZB_CLASS(TzbOddTokenExtractorDescriptor, TzbBaseTokenExtractorDescriptor)

 public:
  using TzbBaseTokenExtractorDescriptor::TzbBaseTokenExtractorDescriptor;
};

class TzbOddTokenFilterDescriptor : public TzbBaseTokenFilterDescriptor {
  ZB_CLASS(TzbOddTokenFilterDescriptor, TzbBaseTokenFilterDescriptor)

 public:
  using TzbBaseTokenFilterDescriptor::TzbBaseTokenFilterDescriptor;
};

class TzbOddTokenIndexDescriptor : public TzbBaseTokenIndexDescriptor {
  ZB_CLASS(TzbOddTokenIndexDescriptor, TzbBaseTokenIndexDescriptor)

 public:
  using TzbBaseTokenIndexDescriptor::TzbBaseTokenIndexDescriptor;
};

class TzbOddBitArrayStorageHandlerDescriptor : public TzbBaseBitArrayStorageHandlerDescriptor {
  ZB_CLASS(TzbOddBitArrayStorageHandlerDescriptor, TzbBaseBitArrayStorageHandlerDescriptor)

 public:
  using TzbBaseBitArrayStorageHandlerDescriptor::TzbBaseBitArrayStorageHandlerDescriptor;
};

TEST_F(FulltextTableEngineTest, TheTreeMirrorsTheDescriptor) {
  Start();
  ASSERT_NE(Engine(), nullptr);
  EXPECT_EQ(Engine()->ClassType(), TzbFulltextTableEngine::StaticClass());
  ASSERT_EQ(Engine()->FulltextIndexCount(), 1);
  TzbFulltextIndexTableEngine* index = Engine()->FulltextIndex(0);
  EXPECT_EQ(index->FulltextIndexDescriptor(), docs);
  ASSERT_EQ(index->TokenExtractorCount(), 2);
  TzbTokenExtractorHubTableEngine* extractors = index->TokenExtractorHub();
  // Index -1 stands for the hub itself and not for one of its members. Asking an extractor without
  // a filter hub for filter -1 gives null in the same way.
  EXPECT_EQ(extractors->tehteGetTokenExtractor(-1), extractors);
  TzbBaseTokenExtractorTableEngine* title = extractors->tehteGetTokenExtractor(0);
  TzbBaseTokenExtractorTableEngine* body = extractors->tehteGetTokenExtractor(1);
  EXPECT_EQ(title->ClassType(), TzbFieldTokenExtractorTableEngine::StaticClass());
  EXPECT_EQ(title->ParentTokenExtractorHubTableEngine(), extractors);
  EXPECT_EQ(title->ParentFulltextIndexTableEngine(), index);
  // Only an extractor with filters has a filter hub.
  EXPECT_EQ(title->TokenFilterHub(), nullptr);
  EXPECT_EQ(title->bteteGetTokenFilter(-1), nullptr);
  ASSERT_EQ(body->TokenFilterCount(), 1);
  EXPECT_EQ(body->bteteGetTokenFilter(0)->ClassType(), TzbWideCharSeparatorTokenFilterTableEngine::StaticClass());
  EXPECT_EQ(body->bteteGetTokenFilter(0)->ParentTokenFilterHubTableEngine(), body->TokenFilterHub());
  ASSERT_EQ(index->TokenFilterCount(), 1);
  EXPECT_EQ(index->TokenFilterHub()->tfhteGetTokenFilter(0)->ParentFulltextIndexTableEngine(), index);

  // The places follow the descriptor: the bit array index comes first and the main-index one
  // second. The casts below check that as well as the classes.
  ASSERT_EQ(index->TokenIndexCount(), 2);
  auto* words = dynamic_cast<TzbBitArrayTokenIndexTableEngine*>(TokenIndex(0));
  auto* main = dynamic_cast<TzbMainIndexTokenIndexTableEngine*>(TokenIndex(1));
  ASSERT_NE(words, nullptr);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(Engine()->IndicesEngine(), nullptr);
  // A bit array token index needs two index engines of the full-text storage, the forward one at
  // place 0 and the reverse one right after it.
  EXPECT_EQ(words->IndexEngine(), Engine()->IndicesEngine()->Index(0));
  EXPECT_EQ(words->ReverseIndexEngine(), Engine()->IndicesEngine()->Index(1));
  ASSERT_NE(words->BitArrayStorageHandlerTableEngine(), nullptr);
  // The storage handler writes into the BLOB engine of the full-text engine, not into one of its
  // own.
  EXPECT_EQ(static_cast<TzbSimpleBitArrayStorageHandlerTableEngine*>(Bits())->BlobEngine(), Engine()->BlobEngine());
  // This token index has no storage of its own: it is bound to the table's index "Tokens", which
  // is looked up by name because its place among the table's indices is not fixed here.
  EXPECT_EQ(main->MainIndexEngine(), fMain->Index(table.dict->IndicesDescriptor()->GetIndexFromName("Tokens")));
}

TEST_F(FulltextTableEngineTest, WithoutFulltextStorageOnlyMainIndexTokenIndicesWork) {
  Start(false);
  EXPECT_EQ(Engine()->IndicesEngine(), nullptr);
  EXPECT_EQ(Engine()->BlobEngine(), nullptr);
  // The bit array token index is left out, as it has nowhere to keep its data. The count falls
  // from 2 to 1 and the main-index token index moves from place 1 to place 0.
  ASSERT_EQ(Engine()->FulltextIndex(0)->TokenIndexCount(), 1);
  EXPECT_NE(static_cast<TzbMainIndexTokenIndexTableEngine*>(TokenIndex(0))->MainIndexEngine(), nullptr);
}

TEST_F(FulltextTableEngineTest, ATableWithoutFulltextGetsNoEngine) {
  // The descriptor must go before the table is opened, since the engines are made from it. As Open
  // is called directly, the started flag is set by hand.
  table.dict->CustomDescsDescriptor()->RemoveCustom("Fulltext");
  Open(true);
  fStarted = true;
  EXPECT_EQ(fEngine, nullptr);
}

TEST_F(FulltextTableEngineTest, AnUnservedDescriptorClassFailsWithItsFamily) {
  Start();
  // These two are the owners handed to the factories: extractors, filters and token indices hang
  // below a full-text index, a storage handler below a token index.
  TzbFulltextIndexTableEngine* index = Engine()->FulltextIndex(0);
  auto* words = static_cast<TzbBitArrayTokenIndexTableEngine*>(TokenIndex(0));
  TzbOddFulltextDescriptor fulltextDescriptor(nullptr, "Fulltext");
  // An index needs its table for its location index.
  TzbFulltextIndexDescriptor* oddIndex = fulltext->AddFulltextIndex(
      "Odd", TzbFulltextDescriptor::TzbFulltextIndexClass::For<TzbOddFulltextIndexDescriptor>());
  TzbOddTokenExtractorDescriptor extractor(nullptr);
  TzbOddTokenFilterDescriptor filter(nullptr);
  TzbOddTokenIndexDescriptor tokenIndex(nullptr);
  TzbOddBitArrayStorageHandlerDescriptor storage(nullptr);
  struct TCase {
    std::function<void()> Create;
    // The expected name comes from the descriptor's class name with Descriptor replaced by
    // TableEngine, so TzbOddTokenFilterDescriptor is reported as TzbOddTokenFilterTableEngine.
    // Renaming one of the classes above changes the text expected here.
    const char* Text;
  };
  // The lambdas refer to the descriptors by reference, so they may be called only while this test
  // is running.
  const std::vector<TCase> cases = {
      {[&] { TzbBaseFulltextTableEngine::CreateFor(&fulltextDescriptor, {fAccess.get()}, fMain.get(), fTrans.get()); },
       "Unknown Fulltext engine: \"TzbOddFulltextTableEngine\""},
      {[&] { TzbFulltextIndexTableEngine::CreateFor(Engine(), oddIndex, fTrans.get()); },
       "Unknown FulltextIndex engine: \"TzbOddFulltextIndexTableEngine\""},
      {[&] { TzbBaseTokenExtractorTableEngine::CreateFor(index, &extractor, fTrans.get()); },
       "Unknown TokenExtractor engine: \"TzbOddTokenExtractorTableEngine\""},
      {[&] { TzbBaseTokenFilterTableEngine::CreateFor(index, &filter, fTrans.get()); },
       "Unknown TokenFilter engine: \"TzbOddTokenFilterTableEngine\""},
      {[&] { TzbBaseTokenIndexTableEngine::CreateFor(index, &tokenIndex, fTrans.get()); },
       "Unknown TokenIndex engine: \"TzbOddTokenIndexTableEngine\""},
      {[&] { TzbBaseBitArrayStorageHandlerTableEngine::CreateFor(words, &storage, fTrans.get()); },
       "Unknown BitArrayStorageHandler engine: \"TzbOddBitArrayStorageHandlerTableEngine\""},
  };
  // Create runs twice for each case, once for the code and once for the message, so a failed
  // creation must leave nothing behind that changes the second result.
  for (const TCase& c : cases) {
    EXPECT_EQ(zbErrorCodeOf(c.Create), 15503u) << c.Text;
    EXPECT_TRUE(zbContains(zbMessageOf(c.Create), c.Text)) << zbMessageOf(c.Create);
  }
}

// The location is taken as 32 unsigned bits: the upper 13 give the segment and the lower 19 the
// bit. So -1 gives 2^13 - 1 = 8191 and 2^19 - 1 = 524287, while 0x80001 = 1 * 524288 + 1 gives
// segment 1, bit 1.
TEST(FulltextLocation, SplitsIntoSegmentAndBit) {
  EXPECT_EQ(zbBitLocationOf(-1).Segment, 8191);
  EXPECT_EQ(zbBitLocationOf(-1).Bit, 524287u);
  EXPECT_EQ(zbBitLocationOf(0x80001).Segment, 1);
  EXPECT_EQ(zbBitLocationOf(0x80001).Bit, 1u);
}

// Builds the string byte by byte because the images contain zeros, at which a string made from a
// literal would end.
std::string Raw(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes) s += static_cast<char>(b);
  return s;
}

TEST_F(FulltextTableEngineTest, BitArraysGrowToTheirHighestByteAndGoWithTheirLastBit) {
  Start();
  // A new array starts with one bit set, so the count is 1 at once and no empty array is ever
  // stored.
  const int64_t nr = Bits()->CreateNew(fTrans.get(), 0);
  EXPECT_EQ(Read(nr), Raw({1, 0, 0, 0, 1}));
  // This is the highest bit of a segment. It lies in byte 524287 / 8 = 65535 with mask 0x80, which
  // after the 4 bytes of count is offset 65539 and makes the BLOB 65540 bytes long.
  Bits()->SetBit(fTrans.get(), nr, 524287);
  Bits()->SetBit(fTrans.get(), nr, 9);
  Reopen();
  const std::string bits = Read(nr);
  ASSERT_EQ(bits.size(), 65540u);
  // The count is 3; bit 0 gives 1 in the first byte and bit 9 gives 2 in the second. The search
  // below shows that the gap up to the last byte was filled with zeros.
  EXPECT_EQ(bits.substr(0, 6), Raw({3, 0, 0, 0, 1, 2}));
  EXPECT_EQ(bits.find_first_not_of('\0', 6), 65539u);
  EXPECT_EQ(static_cast<uint8_t>(bits[65539]), 0x80);

  // A set bit set again, a clear one cleared, one beyond the array: 9729.
  EXPECT_EQ(zbErrorCodeOf([&] { Bits()->SetBit(fTrans.get(), nr, 9); }), 9729u);
  EXPECT_EQ(zbErrorCodeOf([&] { Bits()->ClearBit(fTrans.get(), nr, 10); }), 9729u);
  EXPECT_EQ(Read(nr).substr(0, 6), Raw({3, 0, 0, 0, 1, 2}));

  // False means that bits are left. Clearing the highest bit lowers the count but does not shorten
  // the BLOB.
  EXPECT_FALSE(Bits()->ClearBit(fTrans.get(), nr, 524287));
  EXPECT_EQ(Length(nr), 65540u);
  EXPECT_FALSE(Bits()->ClearBit(fTrans.get(), nr, 0));
  EXPECT_EQ(Read(nr).substr(0, 6), Raw({1, 0, 0, 0, 0, 2}));
  EXPECT_TRUE(Bits()->ClearBit(fTrans.get(), nr, 9));
  // The BLOB went with its last bit.
  EXPECT_NE(zbErrorCodeOf([&] {
              // GetBlobLength may report the missing BLOB by its result or by an exception.
              // Throwing the result lets the check accept both.
              uint32_t length = 0;
              if (const uint32_t result = Engine()->BlobEngine()->GetBlobLength(fTrans.get(), nr, {}, length))
                throw EzbBaseException(result);
            }),
            0u);

  // A one-bit array whose clear bit is cleared stays.
  const int64_t small = Bits()->CreateNew(fTrans.get(), 12);
  EXPECT_EQ(Read(small), Raw({1, 0, 0, 0, 0, 0x10}));
  // Bit 13 is a clear bit in a stored byte and bit 80 lies in byte 10, past the two stored ones.
  // Neither may lower the count, or it would reach 0 and the array would be deleted with bit 12
  // still set.
  EXPECT_EQ(zbErrorCodeOf([&] { Bits()->ClearBit(fTrans.get(), small, 13); }), 9729u);
  EXPECT_EQ(zbErrorCodeOf([&] { Bits()->ClearBit(fTrans.get(), small, 80); }), 9729u);
  EXPECT_EQ(Read(small), Raw({1, 0, 0, 0, 0, 0x10}));
}

}  // namespace
