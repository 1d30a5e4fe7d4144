/*
 * Checks how text is cut into tokens, filtered, and written to a main index and to forward and
 * reverse bit arrays as records come, change and go. The filter tests run without a table: they
 * feed fixed tokens through one filter and collect what comes out. The other tests use a fixture
 * whose Start builds the cursor engine, so it has to run before anything else in a test. Change
 * passes a record change to UpdateIndex and keeps its own copy of the records, which supplies the
 * old version for the next change. Entries then reads the raw keys, MainEntries and Arrays decode
 * them, and the result is compared with literal values or with what ExpectedMain and
 * ExpectedArrays work out from the copy.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "foundation/zbllWideString.h"
#include "storage/zbseFulltextEngineCursor.h"
#include "tests/storage/zbFulltextTestSupport.h"
#include "tests/zbTestSupport.h"

using namespace zbStorageTest;

namespace {

// Widens character by character, with no decoding, so it suits ASCII text only.
std::u16string W(const std::string& aText) { return std::u16string(aText.begin(), aText.end()); }
// Keeps just the low byte of each code unit. Tests with wider characters compare raw keys instead.
std::string A(const std::u16string& aText) { return std::string(aText.begin(), aText.end()); }

// A source of fixed tokens.
class TFixedSource : public TzbBaseTokenSourceCursorEngine {
 public:
  explicit TFixedSource(std::vector<IzbToken> aTokens)
      : TzbBaseTokenSourceCursorEngine(nullptr), fTokens(std::move(aTokens)) {}
  void Reset() override { fNext = 0; }
  // At the end it keeps returning null until Reset. The tokens are handed out as the same shared
  // objects, so a test can tell by pointer whether a filter passed one through or made a new one.
  IzbToken NextToken() override { return fNext < fTokens.size() ? fTokens[fNext++] : nullptr; }

  std::vector<IzbToken> fTokens;
  size_t fNext = 0;
};

struct TTok {
  std::string Text;
  int32_t Distance;
  int16_t Field;
  bool operator==(const TTok&) const = default;
};
// gtest prints tokens with this when a comparison fails.
std::ostream& operator<<(std::ostream& aOut, const TTok& aTok) {
  return aOut << "(" << aTok.Text << "," << aTok.Distance << "," << aTok.Field << ")";
}

// Resets the source first, so it reads from the start however far the source was read before, and
// stops at the first null token.
std::vector<TTok> Drain(TzbBaseTokenSourceCursorEngine& aSource) {
  std::vector<TTok> result;
  aSource.Reset();
  while (IzbToken token = aSource.NextToken())
    result.push_back({A(token->GetToken()), token->GetDistance(), token->GetField()});
  return result;
}

// The source token has distance 0 and field 3. Separators before a word give it the separator
// distance once, however many there are: at 5, the two spaces before "second" make 5, not 10. A
// first word with no separator before it keeps the 0 of its source token, as "word second" shows.
// At separator distance 0 the words count on by one, so "second" gets 1. Text of separators alone
// gives no token.
TEST(FulltextTokenFilters, SeparatorsCutTokensAndJudgeDistances) {
  struct TCase {
    std::string Text;
    int32_t SeparatorDistance;
    std::vector<TTok> Expected;
  } cases[] = {
      {" word  second", 0, {{"word", 0, 3}, {"second", 1, 3}}},
      {" word  second", 5, {{"word", 5, 3}, {"second", 5, 3}}},
      {"word second", 5, {{"word", 0, 3}, {"second", 5, 3}}},
      {"   ", 1, {}},
      {"whole", 7, {{"whole", 0, 3}}},
  };
  for (const TCase& c : cases) {
    // Each object is given a pointer to one declared before it, so the order of declaration makes
    // the users go before what they use.
    TzbWideCharSeparatorTokenFilterDescriptor descriptor(nullptr);
    descriptor.SetSeparatorDistance(c.SeparatorDistance);
    TzbWideCharSeparatorTokenFilterTableEngine table(nullptr, &descriptor, nullptr);
    TFixedSource source({std::make_shared<const TzbToken>(W(c.Text), 0, 3)});
    TzbWideCharSeparatorTokenFilterCursorEngine filter(nullptr, &table, &source);
    EXPECT_EQ(Drain(filter), c.Expected) << "\"" << c.Text << "\" " << c.SeparatorDistance;
  }
  // A token without separators passes as itself.
  TzbWideCharSeparatorTokenFilterDescriptor descriptor(nullptr);
  TzbWideCharSeparatorTokenFilterTableEngine table(nullptr, &descriptor, nullptr);
  TFixedSource source({std::make_shared<const TzbToken>(W("plain"), 4, 1)});
  TzbWideCharSeparatorTokenFilterCursorEngine filter(nullptr, &table, &source);
  // Compares pointers, not text: an equal copy would fail here.
  EXPECT_EQ(filter.NextToken(), source.fTokens[0]);
}

// "STOP" meets the item "stop" as a whole token with case ignored, and its replacement still comes
// out as a token with distance 2 and field 1. "colours" shows srkAll replacing inside a longer
// word.
TEST(FulltextTokenFilters, StringReplaceMakesNewTokensOnlyForChanges) {
  TzbStringReplaceTokenFilterDescriptor descriptor(nullptr);
  descriptor.AddItem("stop", "", srkWhole, true);
  descriptor.AddItem("colour", "color", srkAll, false);
  TzbStringReplaceTokenFilterTableEngine table(nullptr, &descriptor, nullptr);
  TFixedSource source({std::make_shared<const TzbToken>(W("STOP"), 2, 1),
                       std::make_shared<const TzbToken>(W("colours"), 3, 0),
                       std::make_shared<const TzbToken>(W("kept"), 4, 1)});
  TzbStringReplaceTokenFilterCursorEngine filter(nullptr, &table, &source);
  EXPECT_EQ(Drain(filter), (std::vector<TTok>{{"", 2, 1}, {"colors", 3, 0}, {"kept", 4, 1}}));
  filter.Reset();
  filter.NextToken();
  filter.NextToken();
  // The first two tokens are read only to reach "kept", which no item matches and which must come
  // out as the source's own object.
  EXPECT_EQ(filter.NextToken(), source.fTokens[2]);
}

TEST(FulltextTokenFilters, ASortKeyMappingFailsAtCreation) {
  TzbCustomLocaleMappingTokenFilterDescriptor descriptor(nullptr);
  descriptor.SetFlags(LCMAP_SORTKEY);
  TzbCustomLocaleMappingTokenFilterTableEngine table(nullptr, &descriptor, nullptr);
  TFixedSource source({});
  // The filter is built inside the lambda because the constructor itself has to raise the error.
  // No token is asked for.
  EXPECT_EQ(zbErrorCodeOf([&] { TzbCustomLocaleMappingTokenFilterCursorEngine filter(nullptr, &table, &source); }),
            12289u);
}

// The table of the storage tests with a cursor engine on it, and the
// record changes it is told of.
class FulltextCursorEngineTest : public FulltextTableEngineTest {
 protected:
  void Start(const std::function<void()>& aAdjust = {}) {
    // The table engine must exist first, as the cursor engine is created from it.
    FulltextTableEngineTest::Start(true, aAdjust);
    fCursor = TzbBaseFulltextCursorEngine::CreateFor(fEngine.get(), nullptr);
  }
  void TearDown() override {
    // The cursor engine was built on the table engine, so it is released before the base class
    // takes that down.
    fCursor.reset();
    FulltextTableEngineTest::TearDown();
  }
  TzbFulltextCursorEngine* Cursor() const { return static_cast<TzbFulltextCursorEngine*>(fCursor.get()); }

  // Changes record aRef to aRecord (nil deletes it).
  void Change(int64_t aRef, const std::vector<uint8_t>* aRecord) {
    auto it = fRecords.find(aRef);
    const uint8_t* old = it == fRecords.end() ? nullptr : it->second.data();
    // A failed ASSERT leaves only this helper, not the test, and fRecords then stays as it was.
    ASSERT_EQ(0u, fCursor->UpdateIndex(fTrans.get(), old, old ? aRef : 0, aRecord ? aRecord->data() : nullptr,
                                       aRecord ? aRef : 0));
    // The copy changes only after the call, since old points into the vector that is replaced or
    // erased here.
    if (aRecord)
      fRecords[aRef] = *aRecord;
    else
      fRecords.erase(aRef);
  }

  struct TEntry {
    std::vector<uint8_t> Key;
    int64_t RefNr;
  };
  // Returns the entries in index order, with each key copied out in full because the path is
  // reused for the next one.
  std::vector<TEntry> Entries(TzbBaseIndexEngine* aIndex) {
    std::vector<TEntry> entries;
    auto path = aIndex->CreateIndexPath();
    path->SetToBof();
    const size_t length = aIndex->KeyEngine()->KeyLength();
    while (aIndex->NextKey(fTrans.get(), path.get(), nullptr))
      entries.push_back({std::vector<uint8_t>(path->Key, path->Key + length), path->RefNr});
    return entries;
  }
  TzbBaseIndexEngine* MainIndex() const {
    // The casts here and below are unchecked. They rely on the bit arrays being token index 0 and
    // the main index being token index 1.
    return static_cast<TzbMainIndexTokenIndexTableEngine*>(TokenIndex(1))->MainIndexEngine();
  }
  TzbBaseIndexEngine* Forward() const {
    return static_cast<TzbBitArrayTokenIndexTableEngine*>(TokenIndex(0))->IndexEngine();
  }
  TzbBaseIndexEngine* Reverse() const {
    return static_cast<TzbBitArrayTokenIndexTableEngine*>(TokenIndex(0))->ReverseIndexEngine();
  }

  // The blocks aChange makes dirty: it runs in a nested level of the
  // transaction, which holds a version of every block written in it.
  int32_t BlocksWritten(const std::function<void()>& aChange) {
    fTrans->StartNested(true);
    aChange();
    // The count is taken while the nested level is still open. The commit then passes the changes
    // on to the outer level, so later checks see them.
    const int32_t written = fTrans->TransLevel()->BlockCount();
    fBufMgr->CommitTransaction(fTrans.get(), nullptr, false);
    fTrans->TransLevel()->CheckedFree();
    return written;
  }

  // Main index: (token, reference).
  std::set<std::pair<std::string, int64_t>> MainEntries() {
    std::set<std::pair<std::string, int64_t>> result;
    for (const TEntry& e : Entries(MainIndex())) {
      uint16_t n;
      std::memcpy(&n, e.Key.data(), 2);
      std::u16string text(n, u'\0');
      std::memcpy(text.data(), e.Key.data() + 2, 2 * n);
      // A set would swallow a token stored twice for one record, so a repeat is reported here.
      EXPECT_TRUE(result.emplace(A(text), e.RefNr).second);
    }
    return result;
  }
  // Bit arrays: (segment, token, field) -> bits set, read from the BLOBs.
  using TArrays = std::map<std::tuple<uint16_t, std::string, int16_t>, std::set<uint32_t>>;
  // A key holds the segment, the unit count and the units, each number in two bytes. The entry's
  // reference leads to a BLOB with a four-byte count and then the bits, lowest bit first: location
  // 5 is 0x20 in the first byte after the count.
  TArrays Arrays(TzbBaseIndexEngine* aIndex, bool aReverse = false) {
    TArrays result;
    for (const TEntry& e : Entries(aIndex)) {
      uint16_t segment, n;
      std::memcpy(&segment, e.Key.data(), 2);
      std::memcpy(&n, e.Key.data() + 2, 2);
      std::u16string text(n, u'\0');
      std::memcpy(text.data(), e.Key.data() + 4, 2 * n);
      // Turns the text of the reverse index back, so its result can be compared directly with the
      // forward one. This goes unit by unit and so suits text without surrogate pairs.
      if (aReverse) text = std::u16string(text.rbegin(), text.rend());
      int16_t field = -1;
      // The field number sits behind the room for the longest token, not directly behind the text.
      // Without a per-field index, -1 stands in, which is also the number of the array that covers
      // the fields together.
      if (Words()->PerFieldIndex()) std::memcpy(&field, e.Key.data() + 4 + 2 * Words()->MaxTokenSize(), 2);
      const std::string bytes = Read(e.RefNr);
      int32_t count;
      std::memcpy(&count, bytes.data(), 4);
      // The map entry is made even if no bit follows, so an array left behind without bits still
      // shows up in a comparison or an empty() check.
      std::set<uint32_t>& bits = result[{segment, A(text), field}];
      for (size_t i = 4; i < bytes.size(); ++i)
        for (int b = 0; b < 8; ++b)
          if (static_cast<uint8_t>(bytes[i]) & (1 << b)) bits.insert(static_cast<uint32_t>((i - 4) * 8 + b));
      // The stored count has to agree with the bits, which a comparison of the sets alone would
      // not show.
      EXPECT_EQ(static_cast<size_t>(count), bits.size());
    }
    return result;
  }

  // What the indices should hold for the records now: every distinct word
  // of Title and Body.
  std::set<std::pair<std::string, int64_t>> ExpectedMain() {
    std::set<std::pair<std::string, int64_t>> result;
    for (const auto& [ref, record] : fRecords)
      for (const std::string& word : WordsOf(record)) result.emplace(word, ref);
    return result;
  }
  // Puts everything in segment 0 and field -1. It therefore fits only indices without per-field or
  // segment arrays, and records with a location that is not null and is below 0x80000.
  TArrays ExpectedArrays() {
    TArrays result;
    for (const auto& [ref, record] : fRecords) {
      int32_t id;
      std::memcpy(&id, record.data() + table.dict->FieldsDescriptor()->FieldDescriptor(0)->Offset(), 4);
      for (const std::string& word : WordsOf(record)) result[{0, word, -1}].insert(static_cast<uint32_t>(id));
    }
    return result;
  }
  // A second, simple tokenizer, independent of the engine: it cuts at spaces only and keeps the
  // case. The set drops repeats within a field and between the two fields.
  std::set<std::string> WordsOf(const std::vector<uint8_t>& aRecord) {
    std::set<std::string> words;
    for (const char* name : {"Title", "Body"}) {
      const Variant v = table.dict->FieldsDescriptor()->fsdGetFieldByNameAsVariant(aRecord.data(), name);
      if (v.IsNull()) continue;
      std::string text = v.AsString(), word;
      // The added space ends the last word, which would otherwise not be inserted.
      for (char ch : text + " ") {
        if (ch != ' ') {
          word += ch;
        } else if (!word.empty()) {
          words.insert(word);
          word.clear();
        }
      }
    }
    return words;
  }

  std::unique_ptr<TzbBaseFulltextCursorEngine> fCursor;
  // The records the index should now reflect, by reference. Changes made by calling UpdateIndex
  // directly are not entered here.
  std::map<int64_t, std::vector<uint8_t>> fRecords;
};

// The field in a token is the position of its extractor, so "three" from Body has 1 even when
// Title is null. Distances start again at 0 in the next field. Null and empty text both give no
// tokens.
TEST_F(FulltextCursorEngineTest, ExtractorsStampTheirPositionAndSkipEmptyFields) {
  Start();
  TzbFulltextIndexCursorEngine* index = Cursor()->FulltextIndex(0);
  struct TCase {
    std::optional<std::string> Title, Body;
    std::vector<TTok> Expected;
  } cases[] = {
      {"one two", "three", {{"one", 0, 0}, {"two", 1, 0}, {"three", 0, 1}}},
      {std::nullopt, "three", {{"three", 0, 1}}},
      {"", "", {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const TCase& c : cases) {
    const std::vector<uint8_t> record = Record(1, c.Title, c.Body);
    // The extractors are pointed at the record first. Drain then resets the filter hub and pulls
    // the tokens through it.
    index->TokenExtractorHubNew()->Initialize(record.data(), 1, false);
    EXPECT_EQ(Drain(*index->TokenFilterHubNew()), c.Expected);
  }
}

TEST_F(FulltextCursorEngineTest, RepeatsGiveOneEntryAndUnchangedTextWritesNothing) {
  // With a per-location index the bits are the location numbers in the records, here 7, and not
  // the references, here 100.
  Start([this] { Words()->SetPerLocationIndex(true); });
  const auto first = Record(7, "go go go", "stop");
  Change(100, &first);
  EXPECT_EQ(MainEntries(), (std::set<std::pair<std::string, int64_t>>{{"go", 100}, {"stop", 100}}));
  EXPECT_EQ(Arrays(Forward()), (TArrays{{{0, "go", -1}, {7}}, {{0, "stop", -1}, {7}}}));
  // Both directions must hold the same bits once the reversed text is turned back.
  EXPECT_EQ(Arrays(Reverse(), true), Arrays(Forward()));

  // The main index's key: length, code units, the rest cleared.
  const std::vector<TEntry> keys = Entries(MainIndex());
  ASSERT_EQ(keys.size(), 2u);
  // "go" is the bytes 2, 0, 'g', 0, 'o', 0 and zeros up to the key length. The key is compared
  // whole, so stray bytes in the padding would fail.
  std::vector<uint8_t> golden(keys[0].Key.size(), 0);
  golden[0] = 2;
  golden[2] = 'g';
  golden[4] = 'o';
  EXPECT_EQ(keys[0].Key, golden);

  // The same words in another order and repeat, the same reference and
  // location: no block written at all.
  const auto same = Record(7, "stop go", "go");
  EXPECT_EQ(BlocksWritten([&] { Change(100, &same); }), 0);
  EXPECT_EQ(MainEntries(), ExpectedMain());

  // A new location moves every token.
  const auto moved = Record(9, "stop go", "go");
  // The words stay the same here, so it is the location alone, 7 to 9, that forces the writes.
  EXPECT_GT(BlocksWritten([&] { Change(100, &moved); }), 0);
  EXPECT_EQ(Arrays(Forward()), (TArrays{{{0, "go", -1}, {9}}, {{0, "stop", -1}, {9}}}));
  Change(100, nullptr);
  EXPECT_TRUE(MainEntries().empty());
  EXPECT_TRUE(Arrays(Forward()).empty());
  EXPECT_TRUE(Arrays(Reverse()).empty());
}

TEST_F(FulltextCursorEngineTest, PerFieldSegmentAndNullLocations) {
  Start([this] {
    Words()->SetPerLocationIndex(true);
    Words()->SetPerFieldIndex(true);
    Words()->SetSegmentIndex(true);
  });
  // A segment covers 0x80000 locations, so this one falls in segment 1 as bit 3.
  const int32_t secondSegment = 0x80000 + 3;
  const auto a = Record(5, "word", "word body");
  const auto b = Record(secondSegment, "word", std::nullopt);
  Change(1, &a);
  Change(2, &b);
  // Field 0 is Title, 1 is Body, and -1 gathers both. The arrays of segment 65535 form the segment
  // index, whose bits are segment numbers: "word" occurs in segments 0 and 1 and has {0, 1}, while
  // "body" has only {0}.
  EXPECT_EQ(Arrays(Forward()), (TArrays{
                                   {{0, "body", -1}, {5}},
                                   {{0, "body", 1}, {5}},
                                   {{0, "word", -1}, {5}},
                                   {{0, "word", 0}, {5}},
                                   {{0, "word", 1}, {5}},
                                   {{1, "word", -1}, {3}},
                                   {{1, "word", 0}, {3}},
                                   {{65535, "body", -1}, {0}},
                                   {{65535, "body", 1}, {0}},
                                   {{65535, "word", -1}, {0, 1}},
                                   {{65535, "word", 0}, {0, 1}},
                                   {{65535, "word", 1}, {0}},
                               }));
  // Segment 1 goes with its last array, and its bits in the segment index.
  Change(2, nullptr);
  TArrays left = Arrays(Forward());
  // Uses count because the map's [] would add the very entry that is meant to be absent.
  EXPECT_EQ(left.count({1, "word", 0}), 0u);
  EXPECT_EQ((left[{65535, "word", 0}]), (std::set<uint32_t>{0}));

  // A null location puts nothing in the bit arrays until it is filled.
  Change(1, nullptr);
  auto nullLocation = Record(0, "late", std::nullopt);
  table.dict->FieldsDescriptor()->SetRecordFieldNull(0, nullLocation.data(), true);
  Change(3, &nullLocation);
  EXPECT_TRUE(Arrays(Forward()).empty());
  // The main index does not depend on the location, so it has the token already.
  EXPECT_EQ(MainEntries().size(), 1u);
  const auto filled = Record(4, "late", std::nullopt);
  // The old version has no bit to take out, and the new one sets bit 4.
  Change(3, &filled);
  EXPECT_EQ((Arrays(Forward())[{0, "late", 0}]), (std::set<uint32_t>{4}));
}

TEST_F(FulltextCursorEngineTest, AFailureFreesTheUpdateHelpers) {
  Start([this] { Words()->SetPerLocationIndex(true); });
  const auto a = Record(5, "x", std::nullopt);
  Change(1, &a);
  // Setting the bit of record 5 again for another record with location 5
  // is a key violation.
  Cursor()->ftceSetTempUpdateHelper("scratch", std::make_unique<TObject>());
  // Calls UpdateIndex directly, since Change expects success and would also enter the record in
  // fRecords.
  EXPECT_EQ(zbErrorCodeOf([&] { fCursor->UpdateIndex(fTrans.get(), nullptr, 0, a.data(), 2); }), 9729u);
  // The helper was stored before the failing call, so its absence shows that the error path
  // cleared it. The lines after this show that the store can be used again, and that setting null
  // removes a helper.
  EXPECT_EQ(Cursor()->ftceGetTempUpdateHelper("scratch"), nullptr);
  Cursor()->ftceSetTempUpdateHelper("scratch", std::make_unique<TObject>());
  EXPECT_NE(Cursor()->ftceGetTempUpdateHelper("scratch"), nullptr);
  Cursor()->ftceSetTempUpdateHelper("scratch", nullptr);
  EXPECT_EQ(Cursor()->ftceGetTempUpdateHelper("scratch"), nullptr);
}

TEST_F(FulltextCursorEngineTest, TheLastFulltextIndexIsUpdatedFirst) {
  Start([this] {
    Words()->SetPerLocationIndex(true);
    // Leaves the first index with Title alone, while the second gets Body. A record's two words
    // thus land in different indices, which shows which one was updated.
    docs->RemoveTokenExtractor(1);
    TzbFulltextIndexDescriptor* second = fulltext->AddFulltextIndex("Second");
    second->AddFieldTokenExtractor(2);
    auto* words = static_cast<TzbBitArrayTokenIndexDescriptor*>(second->AddTokenIndex("Words"));
    words->SetPerLocationIndex(true);
    words->AddIndex(0);
  });
  auto* second = static_cast<TzbBitArrayTokenIndexTableEngine*>(
      Engine()->FulltextIndex(1)->TokenIndexHub()->tihteGetTokenIndex(0));
  const auto a = Record(5, "title", "body");
  Change(1, &a);
  EXPECT_EQ(Arrays(second->IndexEngine()), (TArrays{{{0, "body", -1}, {5}}}));
  // A second record at the same location clashes in the second index, which
  // runs first: the first index is not reached.
  const auto b = Record(5, "other", "body");
  EXPECT_EQ(zbErrorCodeOf([&] { fCursor->UpdateIndex(fTrans.get(), nullptr, 0, b.data(), 2); }), 9729u);
  // "other" would not have clashed in the first index. Had that index run, an array for "other"
  // with bit 5 would be here.
  EXPECT_EQ(Arrays(Forward()), (TArrays{{{0, "title", -1}, {5}}}));
}

class FulltextIgnoreCaseTest : public FulltextCursorEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FulltextIgnoreCaseTest, FoldsCasesOnlyWithALocale) {
  const bool withLocale = GetParam();
  Start([this, withLocale] {
    if (withLocale) table.dict->AddLocaleDescriptor()->SetLocale(1033);
  });
  ASSERT_TRUE(Main()->IgnoreCase());
  const auto a = Record(1, "Go go GO", std::nullopt);
  Change(1, &a);
  // The three spellings fold to one entry with a locale and stay three without. Only the number is
  // checked, not which spelling is stored.
  EXPECT_EQ(MainEntries().size(), withLocale ? 1u : 3u);
  if (withLocale) {
    // Another spelling of the same word: the tokens differ, so the entry is
    // taken out and put back, and the one folded entry stays.
    const uint32_t used = UsedBlocks();
    const auto b = Record(1, "gO", std::nullopt);
    Change(1, &b);
    // An equal block count shows that taking the entry out and putting it back leaves no extra
    // block in use.
    EXPECT_EQ(UsedBlocks(), used);
    EXPECT_EQ(MainEntries().size(), 1u);
  }
}
INSTANTIATE_TEST_SUITE_P(Locale, FulltextIgnoreCaseTest, ::testing::Bool());

TEST_F(FulltextCursorEngineTest, KeysAreStoredByteForByte) {
  // A wide field whose text holds a surrogate pair, and main-index keys
  // with the location.
  Start([this] {
    TzbFieldsDescriptor* fields = table.dict->FieldsDescriptor();
    fields->AddField("Wide", "", zbtWideString, 20, 0, false);
    docs->AddFieldTokenExtractor(fields->GetFieldFromName("Wide"));
    Words()->SetPerLocationIndex(true);
    static_cast<TzbMainIndexTokenKeyDescriptor*>(
        table.dict->IndicesDescriptor()->GetDescriptorFromName("Tokens")->KeyDescriptor())
        ->SetIncludeLocation(true);
  });
  // Segment 5, bit 3.
  auto record = Record(0x00280003, std::nullopt);
  // The last "b" is a literal of its own because it is also a hex digit and would otherwise be
  // read as part of the escape before it.
  table.dict->FieldsDescriptor()->fsdSetFieldByNameAsVariant(record.data(), "Wide",
                                                             Variant(std::u16string(u"a\xD834\xDD1E" u"b")));
  Change(1, &record);

  // Builds a full-length key of zeros, with aHead at the front and aTail flush with the end, so
  // everything between them is checked to be zero.
  auto golden = [](TzbBaseIndexEngine* aIndex, std::vector<uint8_t> aHead, std::vector<uint8_t> aTail = {}) {
    std::vector<uint8_t> key(aIndex->KeyEngine()->KeyLength(), 0);
    std::copy(aHead.begin(), aHead.end(), key.begin());
    std::copy(aTail.begin(), aTail.end(), key.end() - static_cast<std::ptrdiff_t>(aTail.size()));
    return key;
  };
  const std::vector<TEntry> forward = Entries(Forward());
  const std::vector<TEntry> reverse = Entries(Reverse());
  const std::vector<TEntry> main = Entries(MainIndex());
  ASSERT_EQ(forward.size(), 1u);
  ASSERT_EQ(reverse.size(), 1u);
  ASSERT_EQ(main.size(), 1u);
  // Segment, length in code units, the units; reversed character by
  // character, so the pair keeps its order.
  EXPECT_EQ(forward[0].Key, golden(Forward(), {5, 0, 4, 0, 'a', 0, 0x34, 0xD8, 0x1E, 0xDD, 'b', 0}));
  // Reversing unit by unit would have given 0x1E, 0xDD, 0x34, 0xD8 in the middle.
  EXPECT_EQ(reverse[0].Key, golden(Reverse(), {5, 0, 4, 0, 'b', 0, 0x34, 0xD8, 0x1E, 0xDD, 'a', 0}));
  // Both directions refer to one shared BLOB, so a change of its bits serves both.
  EXPECT_EQ(forward[0].RefNr, reverse[0].RefNr);
  // Length, the units, the location in the last four bytes.
  EXPECT_EQ(main[0].Key, golden(MainIndex(), {4, 0, 'a', 0, 0x34, 0xD8, 0x1E, 0xDD, 'b', 0}, {3, 0, 0x28, 0}));
  // In the main index the reference is that of the record itself, not of a BLOB.
  EXPECT_EQ(main[0].RefNr, 1);
}

// The added filter item matches whole tokens with case ignored, so it catches "STOP" while "go"
// passes unchanged.
TEST_F(FulltextCursorEngineTest, AnEmptyTokenIsIndexedUnderTheZeroLengthKey) {
  Start([this] {
    Words()->SetPerLocationIndex(true);
    static_cast<TzbStringReplaceTokenFilterDescriptor*>(
        docs->AddTokenFilter("Stop", TzbTokenFilterClass::For<TzbStringReplaceTokenFilterDescriptor>()))
        ->AddItem("stop", "", srkWhole, true);
  });
  const auto a = Record(3, "go STOP", std::nullopt);
  Change(1, &a);
  EXPECT_EQ(MainEntries(), (std::set<std::pair<std::string, int64_t>>{{"", 1}, {"go", 1}}));
  EXPECT_EQ(Arrays(Forward()), (TArrays{{{0, "", -1}, {3}}, {{0, "go", -1}, {3}}}));
  const std::vector<TEntry> keys = Entries(MainIndex());
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys[0].Key, std::vector<uint8_t>(keys[0].Key.size(), 0));
  // It is found again to be removed.
  Change(1, nullptr);
  // The removal is given only the old record, so the same filters must turn its text into the same
  // tokens as at insertion.
  EXPECT_TRUE(MainEntries().empty());
  EXPECT_TRUE(Arrays(Forward()).empty());
  EXPECT_TRUE(Arrays(Reverse()).empty());
}

TEST_F(FulltextCursorEngineTest, RemovingEntriesThatAreMissingIsTolerated) {
  Start([this] { Words()->SetPerLocationIndex(true); });
  const auto a = Record(5, "x y", std::nullopt);
  Change(1, &a);
  // Snapshots to compare with after each removal, which must change nothing.
  const auto main = MainEntries();
  const TArrays forward = Arrays(Forward());
  const TArrays reverse = Arrays(Reverse(), true);
  // Records whose tokens were never indexed are taken out: tokens without
  // any entry, and (without a location, so only in the main index) a token
  // whose entry is another record's.
  auto ghost = Record(6, "ghost phantom", std::nullopt);
  auto unplaced = Record(0, "x", std::nullopt);
  table.dict->FieldsDescriptor()->SetRecordFieldNull(0, unplaced.data(), true);
  for (const auto* record : {&ghost, &unplaced}) {
    // Calls UpdateIndex directly because fRecords has no record 9, and Change would pass null as
    // the old record. "x" is in the main index for record 1, so the removal has to match the
    // reference as well as the token.
    EXPECT_EQ(fCursor->UpdateIndex(fTrans.get(), record->data(), 9, nullptr, 0), 0u);
    EXPECT_EQ(MainEntries(), main);
    EXPECT_EQ(Arrays(Forward()), forward);
    EXPECT_EQ(Arrays(Reverse(), true), reverse);
  }
}

// Table engines of each family whose cursor twin nobody registered.
class TzbOddFulltextTableEngine : public TzbBaseFulltextTableEngine {
  // The names matter: the expected messages below contain them with "TableEngine" turned into
  // "CursorEngine", the name under which the twin is looked for.
  ZB_CLASS(TzbOddFulltextTableEngine, TzbBaseFulltextTableEngine)
};

class TzbOddFulltextIndexTableEngine : public TzbFulltextIndexTableEngine {
  ZB_CLASS(TzbOddFulltextIndexTableEngine, TzbFulltextIndexTableEngine)

 public:
  using TzbFulltextIndexTableEngine::TzbFulltextIndexTableEngine;
};

class TzbOddTokenExtractorTableEngine : public TzbBaseTokenExtractorTableEngine {
  ZB_CLASS(TzbOddTokenExtractorTableEngine, TzbBaseTokenExtractorTableEngine)

 public:
  using TzbBaseTokenExtractorTableEngine::TzbBaseTokenExtractorTableEngine;
};

class TzbOddTokenFilterTableEngine : public TzbBaseTokenFilterTableEngine {
  ZB_CLASS(TzbOddTokenFilterTableEngine, TzbBaseTokenFilterTableEngine)

 public:
  using TzbBaseTokenFilterTableEngine::TzbBaseTokenFilterTableEngine;
};

class TzbOddTokenIndexTableEngine : public TzbBaseTokenIndexTableEngine {
  ZB_CLASS(TzbOddTokenIndexTableEngine, TzbBaseTokenIndexTableEngine)

 public:
  using TzbBaseTokenIndexTableEngine::TzbBaseTokenIndexTableEngine;
};

TEST_F(FulltextCursorEngineTest, ATableEngineWithoutACursorTwinFailsWithItsFamily) {
  Start();
  TzbFulltextIndexTableEngine* tableIndex = Engine()->FulltextIndex(0);
  TzbFulltextIndexCursorEngine* index = Cursor()->FulltextIndex(0);
  TzbOddFulltextTableEngine fulltextEngine;
  TzbOddFulltextIndexTableEngine indexEngine(Engine(), docs, fTrans.get());
  TzbOddTokenExtractorTableEngine extractorEngine(tableIndex, docs->fidGetTokenExtractor(0), fTrans.get());
  TzbWideCharSeparatorTokenFilterDescriptor separator(nullptr);
  TzbOddTokenFilterTableEngine filterEngine(tableIndex, &separator, fTrans.get());
  TzbOddTokenIndexTableEngine tokenIndexEngine(tableIndex, Main(), fTrans.get());
  TFixedSource source({});
  struct TCase {
    std::function<void()> Create;
    const char* Text;
  };
  // The lambdas capture the engines above by reference and run only in the loop below, so the
  // engines have to live until the end of the test.
  const std::vector<TCase> cases = {
      {[&] { TzbBaseFulltextCursorEngine::CreateFor(&fulltextEngine, nullptr); },
       "Unknown Fulltext engine: \"TzbOddFulltextCursorEngine\""},
      {[&] { TzbFulltextIndexCursorEngine::CreateFor(Cursor(), &indexEngine); },
       "Unknown FulltextIndex engine: \"TzbOddFulltextIndexCursorEngine\""},
      {[&] { TzbBaseTokenExtractorCursorEngine::CreateFor(index, &extractorEngine); },
       "Unknown TokenExtractor engine: \"TzbOddTokenExtractorCursorEngine\""},
      {[&] { TzbBaseTokenFilterCursorEngine::CreateFor(index, &filterEngine, &source); },
       "Unknown TokenFilter engine: \"TzbOddTokenFilterCursorEngine\""},
      {[&] { TzbBaseTokenIndexCursorEngine::CreateFor(index, &tokenIndexEngine, &source, &source); },
       "Unknown TokenIndex engine: \"TzbOddTokenIndexCursorEngine\""},
  };
  for (const TCase& c : cases) {
    // Create runs again for the message, so a failed attempt must leave nothing behind that
    // changes the next one.
    EXPECT_EQ(zbErrorCodeOf(c.Create), 15503u) << c.Text;
    EXPECT_TRUE(zbContains(zbMessageOf(c.Create), c.Text)) << zbMessageOf(c.Create);
  }
}

TEST_F(FulltextCursorEngineTest, TheIndicesFollowRandomChanges) {
  Start([this] { Words()->SetPerLocationIndex(true); });
  // The fixed seed makes runs of one build repeat. The order of some draws, such as the two text()
  // calls for a record, is up to the compiler. The checks do not depend on it, as they start from
  // the records really written.
  std::mt19937 random(32);
  const char* vocabulary[] = {"a", "b", "c", "dd", "eee"};
  // Gives none to four words with one or two spaces after each, so empty fields, repeated words
  // and doubled separators all come up.
  auto text = [&] {
    std::string t;
    const int n = static_cast<int>(random() % 5);
    for (int i = 0; i < n; ++i) t += std::string(vocabulary[random() % 5]) + (random() % 2 ? " " : "  ");
    return t;
  };
  for (int batch = 0; batch < 8; ++batch) {
    for (int step = 0; step < 25; ++step) {
      const int64_t ref = 1 + static_cast<int64_t>(random() % 12);
      // With only 12 references, most steps soon meet a live record: about a quarter of those
      // delete it and the rest overwrite it.
      if (fRecords.count(ref) && random() % 4 == 0) {
        Change(ref, nullptr);
      } else {
        // Locations are unique among live records: the reference, or a
        // moved one above them.
        const int32_t location = static_cast<int32_t>(random() % 2 ? ref : ref + 100);
        const auto record = Record(location, text(), text());
        Change(ref, &record);
      }
    }
    // ASSERT ends the test at the first batch that differs, as later batches build on the same
    // indices.
    ASSERT_EQ(MainEntries(), ExpectedMain()) << "batch " << batch;
    ASSERT_EQ(Arrays(Forward()), ExpectedArrays()) << "batch " << batch;
    ASSERT_EQ(Arrays(Reverse(), true), ExpectedArrays()) << "batch " << batch;
  }
}

}  // namespace
