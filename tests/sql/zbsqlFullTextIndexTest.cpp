// CONTAINS over a stored table: the full-text search of the predicate reads
// the full-text engines' indices of a table file through the table's
// full-text view, for both kinds of token index.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictionary/zbsdKeyEngineBase.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/access/zbsqlFullTextIndex.h"
#include "storage/zbseFulltextEngineCursor.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFullTextSearchCases.h"
#include "tests/storage/zbFulltextTestSupport.h"
#include "tests/zbTestSupport.h"

using namespace zbStorageTest;

namespace {

using zbFullTextTest::ContainsOf;
using zbFullTextTest::TBuilt;

enum class TIndexKind { MainIndex, BitArrays };

// The test table file with its full-text index Docs (split at blanks and
// lowercased), kept in step with the records together with the main
// indices, and the table's full-text view over both.
class SqlFullTextIndexTest : public FulltextTableEngineTest, public ::testing::WithParamInterface<TIndexKind> {
 protected:
  void SetUp() override {
    Start(true, [this] {
      if (GetParam() == TIndexKind::BitArrays) docs->TokenIndexHub()->RemoveTokenIndex("Main");
      table.dict->AddLocaleDescriptor()->SetLocale(1033);
      docs->AddTokenFilter("Lower", TzbTokenFilterClass::For<TzbLowercaseLocaleMappingTokenFilterDescriptor>());
    });
    fCursor = TzbBaseFulltextCursorEngine::CreateFor(fEngine.get(), nullptr);
    fView = std::make_unique<TzbSqlFullTextIndexTable>(fTrans.get(), fMain.get(), Engine());
    for (const auto& [ref, title] : zbFullTextTest::kTitles) Change(ref, title);
  }
  void TearDown() override {
    fView.reset();
    fCursor.reset();
    FulltextTableEngineTest::TearDown();
  }

  // Record aRef becomes aTitle (nullopt deletes it); its location is aRef + 100.
  void Change(int64_t aRef, std::optional<std::string> aTitle) {
    ChangeRecord(*fCursor, aRef, static_cast<int32_t>(aRef + 100), std::move(aTitle));
  }

  std::vector<int64_t> Search(const std::string& aSearch, const std::string& aIndex = "Docs") {
    TBuilt built("SELECT * FROM t WHERE CONTAINS(" + aIndex + ", " + aSearch + ")");
    TzbSqlCPContains& contains = ContainsOf(built.Statement());
    std::vector<int64_t> rows;
    zbSqlFullTextSearch(contains, nullptr, *fView, [&](int64_t aRef) {
      EXPECT_TRUE(contains.GetValue(nullptr).AsBoolean());
      rows.push_back(aRef);
      return true;
    });
    return rows;
  }

  std::unique_ptr<TzbBaseFulltextCursorEngine> fCursor;
  std::unique_ptr<TzbSqlFullTextIndexTable> fView;
};

TEST_P(SqlFullTextIndexTest, SearchCombinesTheWordSetsOfTheStoredIndex) {
  using zbFullTextTest::TSearchCase;
  for (const TSearchCase& c : zbFullTextTest::kSearchCases) EXPECT_EQ(Search(c.Search), c.Rows) << c.Search;

  // Updates and deletes reach the next search.
  Change(2, "cooking databases");
  Change(4, std::nullopt);
  Change(6, "Data");
  const TSearchCase kAfter[] = {
      {"'data'", {6}},
      {"STARTS WITH 'data'", {1, 2, 6}},
      {"'cooking' AND NOT 'mining'", {2, 5}},
      {"NOT 'cooking'", {1, 3, 6}},
      {"'mining'", {}},
  };
  for (const TSearchCase& c : kAfter) EXPECT_EQ(Search(c.Search), c.Rows) << c.Search;
}

TEST_P(SqlFullTextIndexTest, IndicesAreChosenByNameAcrossBothKinds) {
  EXPECT_EQ(Search("'data'", "docs"), (std::vector<int64_t>{2, 4}));
  // An ordinary index of the table is found but refused by the search.
  EXPECT_EQ(zbSqlErrorText([&] { Search("'data'", "ById"); }),
            "The index \"ById\" is not a full-text index. Only full-text indices can be used in a CONTAINS "
            "clause");
  fView->SetIndex("ById");
  EXPECT_FALSE(fView->CurrentIndexIsFulltext());
  std::vector<int64_t> inKeyOrder;
  fView->IterateIndex([&](int64_t aRef) {
    inKeyOrder.push_back(aRef);
    return true;
  });
  EXPECT_EQ(inKeyOrder, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(zbErrorCodeOf([&] { fView->SetRange({Variant(1)}, {Variant(1)}, 1, 1, true, true, 0); }), 12289u);
  fView->SetIndex("");
  EXPECT_FALSE(fView->CurrentIndexIsFulltext());
  EXPECT_EQ(zbErrorCodeOf([&] { fView->SetIndex("Nowhere"); }), 9997u);
  // A range other than one word is not one a full-text index has.
  fView->SetIndex("Docs");
  ASSERT_TRUE(fView->CurrentIndexIsFulltext());
  EXPECT_EQ(zbErrorCodeOf([&] {
              fView->SetRange({Variant(std::string("a"))}, {Variant(std::string("b"))}, 1, 1, true, true, 0);
            }),
            12289u);
  // A partial length shorter than the word ranges over its first characters.
  fView->SetRange({Variant(std::string("dataxyz"))}, {Variant(std::string("dataxyz"))}, 1, 1, true, true, 4);
  std::vector<int64_t> prefix;
  fView->IterateIndex([&](int64_t aRef) {
    prefix.push_back(aRef);
    return prefix.size() < 2;
  });
  EXPECT_EQ(prefix, (std::vector<int64_t>{1, 2}));
  // One beyond the word's length compares the whole word, as a key would.
  fView->SetRange({Variant(std::string("data"))}, {Variant(std::string("data"))}, 1, 1, true, true, 9);
  std::vector<int64_t> whole;
  fView->IterateIndex([&](int64_t aRef) {
    whole.push_back(aRef);
    return true;
  });
  EXPECT_EQ(whole, (std::vector<int64_t>{2, 4}));
}

TEST_P(SqlFullTextIndexTest, ADamagedIndexFailsTheSearchBeforeAnyRow) {
  if (GetParam() == TIndexKind::MainIndex) {
    // An entry whose stored word length passes the key's room.
    TzbBaseIndexEngine* index = static_cast<TzbMainIndexTokenIndexTableEngine*>(TokenIndex(1))->MainIndexEngine();
    std::vector<uint8_t> key(index->KeyEngine()->KeyLength(), 0);
    const uint16_t length = 0x7FFF;
    std::memcpy(key.data(), &length, 2);
    ASSERT_TRUE(index->InsertKey(fTrans.get(), key.data(), 9, index->CreateIndexPath().get()));
  } else {
    // A bit array whose count is not its bits.
    TzbBaseIndexEngine* forward = static_cast<TzbBitArrayTokenIndexTableEngine*>(TokenIndex(0))->IndexEngine();
    auto path = forward->CreateIndexPath();
    path->SetToBof();
    ASSERT_TRUE(forward->NextKey(fTrans.get(), path.get(), nullptr));
    const int32_t count = 1000;
    Engine()->BlobEngine()->Write(fTrans.get(), path->RefNr, 0, 4, &count);
  }
  TBuilt built("SELECT * FROM t WHERE CONTAINS(Docs, NOT 'cooking')");
  bool visited = false;
  const std::string error = zbSqlErrorText([&] {
    zbSqlFullTextSearch(ContainsOf(built.Statement()), nullptr, *fView, [&](int64_t) { return visited = true; });
  });
  EXPECT_TRUE(zbContains(error, "Full-text index is damaged")) << error;
  EXPECT_FALSE(visited);
  EXPECT_EQ(TzbSqlCPContains::Executing(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SqlFullTextIndexTest, ::testing::Values(TIndexKind::MainIndex, TIndexKind::BitArrays),
                         [](const auto& aInfo) { return aInfo.param == TIndexKind::MainIndex ? "MainIndex" : "BitArrays"; });

}  // namespace
