// CONTAINS through a SELECT over a stored table with a full-text index: the
// search's records come out once each, each read once, and a failing search
// leaves the thread's active predicate as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "dictionary/zbsdCustomDescsDescriptor.h"
#include "dictionary/zbsdFullTextDescriptor.h"
#include "dictionary/zbsdTokenIndex.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "tests/sql/zbsqlFullTextSearchCases.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using namespace zbQueryTest;

// Each test gets a fresh table of titles whose words are indexed, runs SELECTs with CONTAINS over
// it, and compares the ids found with a known list. The setup has to build the dictionary in
// order: fields, then the key and token indexes, then the full-text index that refers to both by
// number. Only then are the records posted. Searches go through a helper that also hands back the
// statement's read count, so a test can tell an index search from a scan.
class SqlContainsSelect : public TQueryTest {
 protected:
  void SetUp() override {
    TQueryTest::SetUp();
    // A fatal failure in the base setup only returns from that call, so without this check the
    // code below would go on regardless.
    if (HasFatalFailure()) return;
    TzbDataDictionary dict;
    // The location index of a full-text index is over one unsigned 32-bit field.
    dict.FieldsDescriptor()->AddField("ID", "", zbtWord32, 0, 0, false);
    dict.FieldsDescriptor()->AddField("S", "", zbtNullString, 60, 0, false);
    auto* byId = static_cast<TzbCompKeyDescriptor*>(
        dict.EnsureIndicesDescriptor()
            ->AddIndex("ById", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
            ->KeyDescriptor());
    byId->Add("ID");
    dict.EnsureIndicesDescriptor()->AddIndex(
        "Tokens", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbMainIndexTokenKeyDescriptor>());
    auto* fulltext = static_cast<TzbFulltextDescriptor*>(dict.CustomDescsDescriptor()->AddCustom(
        "Fulltext", TzbCustomDescsDescriptor::TzbCustomClass::For<TzbFulltextDescriptor>()));
    fulltext->RemoveBlobDescriptor();
    // The lookup by name gives a number, so "ById" must already be in the dictionary.
    TzbFulltextIndexDescriptor* ft =
        fulltext->AddFulltextIndex("ft", nullptr, dict.IndicesDescriptor()->GetIndexFromName("ById"));
    ft->AddFieldTokenExtractor(1);
    ft->AddTokenFilter("Words");
    static_cast<TzbMainIndexTokenIndexDescriptor*>(
        ft->AddTokenIndex("Main", TzbTokenIndexHubDescriptor::TzbTokenIndexClass::For<TzbMainIndexTokenIndexDescriptor>()))
        ->SetMainIndexNumber(dict.IndicesDescriptor()->GetIndexFromName("Tokens"));
    ASSERT_EQ(0u, fDb->Folder()->sfTableBuild(false, "t", "", false, &dict, tsPersistent));
    std::unique_ptr<TzbSqlTableProxy> table(Open("t"));
    // The pair is taken by value, so lowering the title leaves the shared list untouched.
    for (auto [id, title] : zbFullTextTest::kTitles) {
      // The unsigned char parameter matters: tolower is undefined for a negative char.
      std::transform(title.begin(), title.end(), title.begin(), [](unsigned char c) { return std::tolower(c); });
      table->Insert();
      table->FieldNC(0)->SetValue(Variant(static_cast<int32_t>(id)), false, false);
      table->FieldNC(1)->SetValue(Variant(title), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
    // A record without any word is in no entry of the index.
    table->Insert();
    // S is left unset. That is why NOT 'systems' expects 2, 4 and 5 but not 6.
    table->FieldNC(0)->SetValue(Variant(6), false, false);
    ASSERT_EQ(table->Post(), 0u);
  }

  // The ids a SELECT finds, in result order, and the records it read.
  std::vector<int64_t> Found(const std::string& aSearch, int32_t& aRead) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile("SELECT id FROM t WHERE CONTAINS(ft, " + aSearch + ")");
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t affected = 0;
    aRead = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, aRead, affected), 0u) << aSearch;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    // A fatal assertion cannot be used in a function that returns a value, so a missing cursor
    // throws. A null cursor ends here too.
    if (!sqlCursor) throw EInvalidCast("no result cursor");
    // Declared after the compiled statement, so the reader is destroyed before it.
    std::unique_ptr<TzbSqlTableProxy> reader(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    std::vector<int64_t> ids;
    for (bool more = reader->First(); more; more = reader->Next())
      ids.push_back(reader->FieldC(0)->GetValue(false).AsInteger());
    return ids;
  }
};

// The cases tell whole words from prefixes: record 1 is found by STARTS WITH 'data' but not by
// 'data'. For 'mining' AND NOT 'database', the first word gives 2 and 4, and the second takes away
// 4.
TEST_F(SqlContainsSelect, TheSelectReturnsTheSearchedRecordsEachOnceAndReadsEachOnce) {
  // The stored words keep their case here, so the titles went in lower case.
  const zbFullTextTest::TSearchCase cases[] = {
      {"'data'", {2, 4}},
      {"STARTS WITH 'data'", {1, 2, 4}},
      {"'data' AND 'mining'", {2, 4}},
      {"'mining' AND NOT 'database'", {2}},
      {"'data' OR 'mining'", {2, 4}},
      {"'design' OR 'systems'", {1, 3}},
      {"NOT 'systems'", {2, 4, 5}},
      {"NOT STARTS WITH 'data'", {3, 5}},
      {"'nothing'", {}},
  };
  for (const zbFullTextTest::TSearchCase& c : cases) {
    int32_t read = -1;
    std::vector<int64_t> ids = Found(c.Search, read);
    // Without ORDER BY the row order is not promised. Sorting keeps duplicates, so an id returned
    // twice still fails the comparison.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.Rows) << c.Search;
    // For 'data' this expects 2 reads, where a scan would read all six records.
    EXPECT_EQ(read, static_cast<int32_t>(c.Rows.size())) << c.Search;
  }
}

TEST_F(SqlContainsSelect, TheWholeWhereStillFiltersTheFoundRecords) {
  // The search alone gives 1, 2 and 4, and the comparison on id then drops 1.
  const std::vector<std::string> rows = Rows("SELECT id FROM t WHERE CONTAINS(ft, STARTS WITH 'data') AND id > 1");
  EXPECT_EQ(Sorted(rows), Texts({"2", "4"}));
}

TEST_F(SqlContainsSelect, AFailingSearchOrAnOrdinaryIndexLeavesTheSlotAsItWas) {
  struct TCase {
    const char* Text;
    const char* Error;  // a part of the error text
  };
  const TCase cases[] = {
      {"SELECT id FROM t WHERE CONTAINS(ft, 'data' AND NULL)", ""},
      {"SELECT id FROM t WHERE CONTAINS(ById, 'data')",
       "The index \"ById\" is not a full-text index. Only full-text indices can be used in a CONTAINS clause"},
  };
  for (const TCase& c : cases) {
    const std::string error = Failure(c.Text);
    EXPECT_NE(error, "") << c.Text;
    EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    // No search is running at this point, so anything but null was left behind by the failed
    // statement.
    EXPECT_EQ(TzbSqlCPContains::Executing(), nullptr) << c.Text;
  }
  // The next statement searches as usual.
  int32_t read = 0;
  // The braces make a list holding the single id 5, not five elements.
  EXPECT_EQ(Found("'cooking'", read), std::vector<int64_t>{5});
}

}  // namespace
