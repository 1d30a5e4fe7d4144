/*
 * Checks a full-text index reader against a plain in-memory model, once reading the main-index
 * token index and once reading the bit arrays. A change goes through the cursor engine into the
 * indices and, in the same call, into the model, so a search through the reader and the same
 * search through the model must give equal sets of record numbers. The damage tests write bad
 * lengths and counts straight into the storage and expect error 8962 with a telling message. Start
 * has to run before a change or a search, since it makes both the cursor and the reader.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "storage/zbseFulltextEngineCursor.h"
#include "storage/zbseFulltextEngineReader.h"
#include "tests/storage/zbFulltextTestSupport.h"
#include "tests/zbTestSupport.h"

using namespace zbStorageTest;

namespace {

// Widens char by char without decoding, so it gives the right text for ASCII words only.
std::u16string W(const std::string& aText) { return std::u16string(aText.begin(), aText.end()); }

enum class TKind { MainIndex, BitArrays };

// The test table with a cursor engine keeping its full-text indices and its
// main indices (the location index ById among them) in step with the
// records, and a model of the words each record holds.
class FulltextReaderTest : public FulltextTableEngineTest, public ::testing::WithParamInterface<TKind> {
 protected:
  // aAdjust runs inside the callback given to the base Start, after "Main" has been removed, so it
  // sees the token indices this kind of run will use.
  void Start(const std::function<void()>& aAdjust = {}) {
    FulltextTableEngineTest::Start(true, [this, aAdjust] {
      // Without the main-index token index the bit arrays are what is read.
      if (GetParam() == TKind::BitArrays) docs->TokenIndexHub()->RemoveTokenIndex("Main");
      if (aAdjust) aAdjust();
    });
    fCursor = TzbBaseFulltextCursorEngine::CreateFor(fEngine.get(), nullptr);
    fReader = std::make_unique<TzbFulltextIndexReader>(Engine(), 0);
    // Both kinds must find the same records, so the searches alone could not tell which index was
    // read. This check keeps a BitArrays run from passing on the main index.
    ASSERT_EQ(fReader->ReadsBitArrays(), GetParam() == TKind::BitArrays);
  }
  void TearDown() override {
    // The reader and the cursor were made from the engine, so they go before the base fixture is
    // taken down.
    fReader.reset();
    fCursor.reset();
    FulltextTableEngineTest::TearDown();
  }

  // Record aRef becomes aTitle (nullopt deletes it); its location is aRef + 1000.
  void Change(int64_t aRef, std::optional<std::string> aTitle) {
    ChangeRecord(*fCursor, aRef, static_cast<int32_t>(aRef + 1000), aTitle);
    // The record's old words go first, so a change replaces rather than adds. A word without
    // holders stays in the model as an empty set, which adds nothing to a search.
    for (auto& [word, refs] : fModel) refs.erase(aRef);
    if (aTitle) {
      std::string word;
      // The blank put at the end closes the last word: "data base" stores "base" only when that
      // blank is reached. An empty title stores nothing, so the record is in no set.
      for (char ch : *aTitle + " ") {
        if (ch != ' ') {
          word += ch;
        } else if (!word.empty()) {
          fModel[word].insert(aRef);
          word.clear();
        }
      }
    }
  }

  std::set<int64_t> ModelFind(const std::string& aWord, bool aPrefix) {
    std::set<int64_t> refs;
    // A word shorter than the prefix compares unequal, so "dat" takes "data" and "datum" but not
    // "d". An empty prefix matches every word.
    for (const auto& [word, holders] : fModel)
      if (aPrefix ? word.compare(0, aWord.size(), aWord) == 0 : word == aWord) refs.insert(holders.begin(), holders.end());
    return refs;
  }
  std::set<int64_t> ModelAll() {
    std::set<int64_t> refs;
    for (const auto& [word, holders] : fModel) refs.insert(holders.begin(), holders.end());
    return refs;
  }
  std::set<int64_t> Find(const std::string& aWord, bool aPrefix) {
    return fReader->Find(fTrans.get(), W(aWord), aPrefix);
  }

  std::unique_ptr<TzbBaseFulltextCursorEngine> fCursor;
  std::unique_ptr<TzbFulltextIndexReader> fReader;
  // Keyed by word, with the numbers of the records holding it. Words are kept as written, so the
  // model fits only an index without filters.
  std::map<std::string, std::set<int64_t>> fModel;
};

TEST_P(FulltextReaderTest, WordsPrefixesAndAllEntriesFollowRandomChanges) {
  Start();
  // The fixed seed repeats the same changes on each run, so a batch number in a failure can be
  // reproduced.
  std::mt19937 random(53);
  // The words are prefixes of one another, so an exact search for "data" that also took "database"
  // would show at once.
  const char* vocabulary[] = {"data", "database", "date", "d", "base", "datum", "bases"};
  auto text = [&] {
    std::string t;
    // Zero to three words, possibly the same one twice. Zero gives a record without words, which
    // All must leave out.
    const int n = static_cast<int>(random() % 4);
    for (int i = 0; i < n; ++i) t += std::string(vocabulary[random() % 7]) + " ";
    return t;
  };
  const char* probes[] = {"data", "dat", "d", "da", "database", "databases", "base", "bas", "x", "datum"};
  for (int batch = 0; batch < 6; ++batch) {
    for (int step = 0; step < 20; ++step) {
      // With ten record numbers for 120 changes, records are rewritten and deleted again and
      // again, which tests the removal of old words.
      const int64_t ref = 1 + static_cast<int64_t>(random() % 10);
      if (fRecords.count(ref) && random() % 4 == 0)
        Change(ref, std::nullopt);
      else
        Change(ref, text());
    }
    for (const char* probe : probes)
      for (bool prefix : {false, true})
        ASSERT_EQ(Find(probe, prefix), ModelFind(probe, prefix)) << probe << " prefix " << prefix << " batch " << batch;
    ASSERT_EQ(fReader->All(fTrans.get()), ModelAll()) << "batch " << batch;
  }
}

TEST_P(FulltextReaderTest, TheSearchWordPassesTheIndexFilters) {
  // The index splits at blanks and lowercases; its hub of token indices
  // replaces "colour" by "color" for its members.
  Start([this] {
    table.dict->AddLocaleDescriptor()->SetLocale(1033);
    docs->AddTokenFilter("Lower", TzbTokenFilterClass::For<TzbLowercaseLocaleMappingTokenFilterDescriptor>());
    auto* replace = static_cast<TzbStringReplaceTokenFilterDescriptor*>(docs->TokenIndexHub()->AddTokenFilter(
        "Replace", TzbTokenFilterClass::For<TzbStringReplaceTokenFilterDescriptor>()));
    replace->AddItem("colour", "color", srkAll, false);
  });
  Change(1, "Colours of the Database");
  Change(2, "colored data");
  // "colours" is found because the search word is turned into "colors" just as the stored one was.
  // "of data" finds nothing: record 1 holds "of" but only "database", and record 2 holds "data"
  // without "of".
  struct TCase {
    std::string Word;
    bool Prefix;
    std::set<int64_t> Expected;
  } cases[] = {
      {"colours", false, {1}}, {"COLOR", true, {1, 2}}, {"DATA", true, {1, 2}}, {"data", false, {2}},
      {"the database", false, {1}}, {"of data", false, {}}, {"  ", false, {}}, {"", true, {1, 2}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Find(c.Word, c.Prefix), c.Expected) << "\"" << c.Word << "\"";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FulltextReaderTest, ::testing::Values(TKind::MainIndex, TKind::BitArrays),
                         [](const auto& aInfo) { return aInfo.param == TKind::MainIndex ? "MainIndex" : "BitArrays"; });

class FulltextReaderDamageTest : public FulltextReaderTest {};

TEST_P(FulltextReaderDamageTest, ADamagedLengthOrCountIsRefused) {
  Start();
  Change(1, "alpha beta");
  if (GetParam() == TKind::MainIndex) {
    // An entry whose stored length passes the key's room.
    TzbBaseIndexEngine* index = static_cast<TzbMainIndexTokenIndexTableEngine*>(TokenIndex(1))->MainIndexEngine();
    // The key starts with the word's length in two bytes; 65535 is more than any key of this index
    // can hold.
    std::vector<uint8_t> key(index->KeyEngine()->KeyLength(), 0);
    const uint16_t length = 0xFFFF;
    std::memcpy(key.data(), &length, 2);
    ASSERT_TRUE(index->InsertKey(fTrans.get(), key.data(), 7, index->CreateIndexPath().get()));
    for (const auto& read : std::vector<std::function<void()>>{[&] { fReader->All(fTrans.get()); },
                                                               [&] { Find("", true); }}) {
      EXPECT_EQ(zbErrorCodeOf(read), 8962u);
      EXPECT_TRUE(zbContains(zbMessageOf(read), "Full-text index is damaged")) << zbMessageOf(read);
    }
    return;
  }
  // The bit array of "alpha": a count that is not its bits, then a length
  // no bit array can have.
  TzbBaseIndexEngine* forward = static_cast<TzbBitArrayTokenIndexTableEngine*>(TokenIndex(0))->IndexEngine();
  auto path = forward->CreateIndexPath();
  // From the beginning, the next key is the lowest one, and "alpha" sorts before "beta". Its
  // reference number is the number of the BLOB with the bits.
  path->SetToBof();
  ASSERT_TRUE(forward->NextKey(fTrans.get(), path.get(), nullptr));
  const int64_t blob = path->RefNr;
  const int32_t wrongCount = 5;
  Engine()->BlobEngine()->Write(fTrans.get(), blob, 0, 4, &wrongCount);
  auto read = [&] { Find("alpha", false); };
  EXPECT_EQ(zbErrorCodeOf(read), 8962u);
  EXPECT_TRUE(zbContains(zbMessageOf(read), "counts 5 bits")) << zbMessageOf(read);
  uint32_t length = 0;
  ASSERT_EQ(0u, Engine()->BlobEngine()->GetBlobLength(fTrans.get(), blob, {}, length));
  // The BLOB grows to 65541 bytes, one more than the 4 bytes of count and the 65536 bytes of a
  // full segment. The wrong count is still there, so the new message shows that the length is
  // checked first.
  const std::vector<uint8_t> tail(4 + 65536 + 1 - length, 0);
  Engine()->BlobEngine()->Write(fTrans.get(), blob, length, static_cast<uint32_t>(tail.size()), tail.data());
  EXPECT_EQ(zbErrorCodeOf(read), 8962u);
  EXPECT_TRUE(zbContains(zbMessageOf(read), "a bit array of 65541 bytes")) << zbMessageOf(read);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FulltextReaderDamageTest, ::testing::Values(TKind::MainIndex, TKind::BitArrays),
                         [](const auto& aInfo) { return aInfo.param == TKind::MainIndex ? "MainIndex" : "BitArrays"; });

}  // namespace
