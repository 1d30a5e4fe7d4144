// The full-text predicate: what the builder makes of CONTAINS, the search
// over a small full-text index, the places the predicate refuses, its tree
// operations and its stored form, including definitions read from records
// written before STARTS WITH was stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllUtils.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/access/zbsqlFullTextTable.h"
#include "sql/access/zbsqlRefNrSet.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFullTextSearchCases.h"

namespace {

using zbFullTextTest::ContainsOf;
using zbFullTextTest::FindFirst;
using zbFullTextTest::TBuilt;

// A table with one full-text index "ft" over the rows' words and one plain
// index "byname". Words compare without regard to case, as the engines'
// filters make them.
class TFakeFullTextTable : public TzbSqlFullTextTable {
 public:
  // Keys are the words lowered to UTF-16, so a row with three words adds three entries. The
  // multimap sorts by word and keeps equal words in the order they were added, which follows the
  // ascending references of aRows. A word that occurs twice in one row gives two entries, and
  // IterateIndex then visits that row twice.
  explicit TFakeFullTextTable(const std::map<int64_t, std::vector<std::string>>& aRows) {
    for (const auto& [ref, words] : aRows)
      for (const std::string& word : words) Entries.emplace(Lower(zbUtf8ToUtf16(word)), ref);
  }

  // Both names are accepted without regard to case and any other raises. "byname" has to pass here
  // so that a search over it gets as far as CurrentIndexIsFulltext and is refused there.
  void SetIndex(const std::string& aIndexName) override {
    if (!zbSameTextAscii(aIndexName, "ft") && !zbSameTextAscii(aIndexName, "byname"))
      throw std::runtime_error("no index " + aIndexName);
    Index = aIndexName;
  }
  bool CurrentIndexIsFulltext() override { return zbSameTextAscii(Index, "ft"); }
  // Start and end are expected to be the same word, so keeping the start value is enough to
  // describe the range. The expectations record a failure but do not stop the call; an empty value
  // vector raises through at(0).
  void SetRange(const std::vector<Variant>& aStartValues, const std::vector<Variant>& aEndValues,
                int32_t aLowCount, int32_t aHighCount, bool aIncludeLowLimit, bool aIncludeHighLimit,
                int32_t aPartialLength) override {
    // The search asks for one word, both ends inclusive.
    EXPECT_EQ(aLowCount, 1);
    EXPECT_EQ(aHighCount, 1);
    EXPECT_TRUE(aIncludeLowLimit && aIncludeHighLimit);
    EXPECT_EQ(aStartValues.at(0).AsWideString(), aEndValues.at(0).AsWideString());
    RangeWord = Lower(aStartValues.at(0).AsWideString());
    // Counted in UTF-16 units of the word; 0 means that the whole key is compared.
    Partial = aPartialLength;
    HasRange = true;
    // Never reset, so a count of 0 after a search proves that no range was ever asked for on this
    // table.
    ++RangesSet;
  }
  // RangeWord and Partial keep their old values, which IterateIndex does not look at while
  // HasRange is false.
  void ClearRange() override { HasRange = false; }
  // Walks the entries in word order and skips those outside the range. Without a range each entry
  // is visited, and a visitor that returns false ends the walk at once.
  void IterateIndex(const std::function<bool(int64_t)>& aVisit) override {
    for (const auto& [word, ref] : Entries) {
      if (HasRange) {
        // With npos, substr yields the whole word on both sides, so the comparison is an exact
        // match. With a length of 4, "database" is cut to "data" and matches the range word
        // "data". A key shorter than the length stays whole and then differs from a range word of
        // the full length.
        const size_t length = Partial > 0 ? static_cast<size_t>(Partial) : std::u16string::npos;
        if (word.substr(0, length) != RangeWord.substr(0, length)) continue;
      }
      if (!aVisit(ref)) return;
    }
  }

  // Folds the ASCII letters A to Z and leaves other characters as they are, so "É" and "é" would
  // stay different words. Entries and RangeWord both pass through here, which is what makes the
  // plain comparison in IterateIndex ignore case.
  static std::u16string Lower(std::u16string aText) {
    for (char16_t& c : aText)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return aText;
  }

  std::multimap<std::u16string, int64_t> Entries;
  std::string Index;
  std::u16string RangeWord;
  int32_t Partial = 0;
  bool HasRange = false;
  int32_t RangesSet = 0;
};

// The shared titles, split into their words.
const std::map<int64_t, std::vector<std::string>> kRows = [] {
  // Built once by a lambda that is called on the spot, because the map is const and needs a loop
  // to fill it.
  std::map<int64_t, std::vector<std::string>> rows;
  for (const auto& [ref, title] : zbFullTextTest::kTitles) {
    std::vector<std::string>& words = rows[ref];
    // The condition is <= so that text after the last blank is still taken, even if it is empty. A
    // title "a bc" has size 4: start 0 gives "a", start 2 gives "bc", then start becomes 5 and the
    // loop ends.
    for (size_t start = 0; start <= title.size();) {
      // find returns npos after the last blank; min turns that into the title's end, so that end +
      // 1 does not wrap round to 0 and start the title again.
      const size_t end = std::min(title.find(' ', start), title.size());
      words.push_back(title.substr(start, end - start));
      start = end + 1;
    }
  }
  return rows;
}();

// The records a WHERE condition of one CONTAINS finds over kRows; each row
// is visited while the predicate accepts it.
std::vector<int64_t> Search(const std::string& aSearch) {
  // aSearch is pasted in as it stands, so a literal word must bring its own quotes. The predicate
  // found below belongs to this object's tree, so built has to live until the search is over.
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, " + aSearch + ")");
  TzbSqlCPContains& contains = ContainsOf(built.Statement());
  TFakeFullTextTable table(kRows);
  std::vector<int64_t> rows;
  zbSqlFullTextSearch(contains, nullptr, table, [&](int64_t aRef) {
    // Must be asked inside the callback: while the search is running the predicate answers true
    // for the row at hand, and once it has ended the same call raises.
    EXPECT_TRUE(contains.GetValue(nullptr).AsBoolean());
    rows.push_back(aRef);
    return true;
  });
  EXPECT_FALSE(table.HasRange) << "a range is left on the index";
  return rows;
}

// Runs each shared case through Search and compares the references in the order they arrive, so a
// case fails on a wrong order as well as on a wrong set.
TEST(SqlContains, SearchCombinesTheWordSets) {
  for (const zbFullTextTest::TSearchCase& c : zbFullTextTest::kSearchCases)
    EXPECT_EQ(Search(c.Search), c.Rows) << c.Search;
  // No search words at all find no row, rather than every row.
  EXPECT_EQ(Search(""), std::vector<int64_t>{});
}

// The lambda captures nothing; the vector reaches it through the untyped second argument and is
// cast back there. The order of the result is the set's own iteration order, which the chain test
// relies on.
std::vector<int64_t> Members(const TzbSqlRefNrSet& aSet) {
  std::vector<int64_t> refs;
  aSet.Iterate([](int64_t aRef, void* aRefs) { static_cast<std::vector<int64_t>*>(aRefs)->push_back(aRef); },
               &refs);
  return refs;
}

// References a multiple of the chain count apart share a chain.
TEST(SqlRefNrSet, ChainsHoldEachReferenceOnceAndIntersectInPlace) {
  // 5, 5 + kChain and 5 + 2 * kChain fall into one chain, while 7 and 0 each sit in another. That
  // gives a chain with a first, a middle and a last link to take out.
  constexpr int64_t kChain = TzbSqlRefNrSet::kChains;
  const std::vector<int64_t> refs{5, 5 + kChain, 5 + 2 * kChain, 7, 0};
  TzbSqlRefNrSet set;
  for (int64_t ref : refs) set.Add(ref);
  // Already present, so this must change nothing: the list below holds the reference once and in
  // its old place.
  set.Add(5 + kChain);
  // By chain, and within one the last added first.
  EXPECT_EQ(Members(set), (std::vector<int64_t>{0, 5 + 2 * kChain, 5 + kChain, 5, 7}));
  // Five entries share a single page of the pool; the count reaches two further down with 1025
  // entries.
  EXPECT_EQ(set.Pool().PageCount(), 1);
  // Negative false keeps what is also in Source; Negative true keeps what is not in it. Left lists
  // the survivors in iteration order, so a chain relinked in the wrong order shows up.
  struct TCase {
    std::vector<int64_t> Source;
    bool Negative;
    std::vector<int64_t> Left;
  };
  // An empty Source clears the set, or with Negative leaves it whole. 99 is not in the left set
  // and must not appear through the intersection. Taking out 5 + kChain and 0 removes the middle
  // link of one chain and the single link of another, and leaves 5 + 2 * kChain, 5 and 7. The last
  // case removes every link.
  const TCase cases[] = {
      {{}, false, {}},
      {{}, true, {0, 5 + 2 * kChain, 5 + kChain, 5, 7}},
      {{5 + kChain, 7, 99}, false, {5 + kChain, 7}},
      {{5 + kChain, 0}, true, {5 + 2 * kChain, 5, 7}},
      {{0, 5, 5 + kChain, 5 + 2 * kChain, 7}, true, {}},
  };
  for (const TCase& c : cases) {
    // Both sets are new in each round because Intersect changes the left one in place.
    TzbSqlRefNrSet left, source;
    for (int64_t ref : refs) left.Add(ref);
    for (int64_t ref : c.Source) source.Add(ref);
    left.Intersect(source, c.Negative);
    EXPECT_EQ(Members(left), c.Left) << c.Source.size() << c.Negative;
    // Exists has to agree with the iteration for kept and removed references alike. Each reference
    // occurs at most once in Left, so the count is 0 or 1.
    for (int64_t ref : refs)
      EXPECT_EQ(left.Exists(ref), std::count(c.Left.begin(), c.Left.end(), ref) == 1) << ref;
    // Union with what was taken out gives the whole set back.
    TzbSqlRefNrSet whole;
    for (int64_t ref : refs) whole.Add(ref);
    left.Add(whole);
    // Size is compared and not order: a reference added again need not return to its former place
    // in its chain.
    EXPECT_EQ(Members(left).size(), refs.size());
  }
  TzbSqlRefNrSet big;
  // The multiples of 3 up to 3075 are all different, so 1025 entries are really stored.
  for (int64_t ref = 1; ref <= 1025; ++ref) big.Add(ref * 3);
  EXPECT_EQ(big.Pool().PageCount(), 2);
  big.Clear();
  EXPECT_EQ(Members(big), std::vector<int64_t>{});
  // Clear gives the pages back as well as emptying the chains.
  EXPECT_EQ(big.Pool().PageCount(), 0);
}

TEST(SqlContains, AWordThatIsNoTextFailsTheSearch) {
  // 'data' alone would find rows, so the error has to come from the NULL operand and must end the
  // whole search instead of just dropping that factor.
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, 'data' AND NULL)");
  TFakeFullTextTable table(kRows);
  bool visited = false;
  EXPECT_NE(zbSqlErrorText([&] {
              zbSqlFullTextSearch(ContainsOf(built.Statement()), nullptr, table,
                                  [&](int64_t) { return visited = true; });
            }),
            "");
  // The word sets are combined before rows are handed out, so a failing word means that no row has
  // been produced.
  EXPECT_FALSE(visited);
  // The way out through an exception has to clean up like the normal one: no range stays on the
  // index and no predicate stays marked as executing, or later work on the same table or thread
  // would be affected.
  EXPECT_FALSE(table.HasRange);
  EXPECT_EQ(TzbSqlCPContains::Executing(), nullptr);
}

TEST(SqlContains, StartsWithAsksForAPrefixRangeOfTheWordsLength) {
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, STARTS WITH 'daté' AND 'x')");
  std::vector<int32_t> partials;
  // Notes the partial length of each range and then passes the call on, so the search itself works
  // as on the plain fake table.
  struct TRecording : TFakeFullTextTable {
    using TFakeFullTextTable::TFakeFullTextTable;
    // Has to be set before the search starts, as SetRange writes through it without a check.
    std::vector<int32_t>* Partials = nullptr;
    void SetRange(const std::vector<Variant>& aStart, const std::vector<Variant>& aEnd, int32_t aLow,
                  int32_t aHigh, bool aIncLow, bool aIncHigh, int32_t aPartial) override {
      Partials->push_back(aPartial);
      TFakeFullTextTable::SetRange(aStart, aEnd, aLow, aHigh, aIncLow, aIncHigh, aPartial);
    }
  } recording(kRows);
  recording.Partials = &partials;
  zbSqlFullTextSearch(ContainsOf(built.Statement()), nullptr, recording, [](int64_t) { return true; });
  // Characters, not bytes; an exact word compares the whole key.
  EXPECT_EQ(partials, (std::vector<int32_t>{4, 0}));
}

TEST(SqlContains, TheSearchStopsWhenTheRowBuilderSaysSo) {
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, STARTS WITH 'd')");
  TFakeFullTextTable table(kRows);
  std::vector<int64_t> rows;
  zbSqlFullTextSearch(ContainsOf(built.Statement()), nullptr, table, [&](int64_t aRef) {
    rows.push_back(aRef);
    // False after the second row ends the search: the size is 1 after the first call, which goes
    // on, and 2 after the second, which stops. A further row would show up as a third entry in the
    // list.
    return rows.size() < 2;
  });
  EXPECT_EQ(rows, (std::vector<int64_t>{1, 2}));
}

TEST(SqlContains, AnIndexThatIsNotFullTextIsRefused) {
  // The index exists on the table, so SetIndex succeeds and the refusal tested here is the one
  // about its kind, not about a missing name.
  TBuilt built("SELECT * FROM t WHERE CONTAINS(byname, 'data')");
  TFakeFullTextTable table(kRows);
  bool visited = false;
  const std::string error = zbSqlErrorText([&] {
    zbSqlFullTextSearch(ContainsOf(built.Statement()), nullptr, table, [&](int64_t) { return visited = true; });
  });
  EXPECT_EQ(error,
            "The index \"byname\" is not a full-text index. Only full-text indices can be used in a CONTAINS "
            "clause");
  EXPECT_FALSE(visited);
  // The kind is checked before any word is looked up, so a plain index is never given a word
  // range.
  EXPECT_EQ(table.RangesSet, 0);
}

TEST(SqlContains, OutsideItsSearchThePredicateRefusesToBeEvaluated) {
  const std::string kRefusal = "CONTAINS cannot be called in this context";
  TBuilt selected("SELECT CONTAINS(ft, 'a') FROM t");
  TzbSqlCPContains& inList = ContainsOf(selected.Statement());
  // The select list's value reaches the predicate, which refuses.
  TzbSqlSimpleExpression* item = FindFirst<TzbSqlSimpleExpression>(selected.Statement());
  ASSERT_NE(item, nullptr);
  // The expression is above the predicate in the tree, so evaluating it arrives at the predicate's
  // own GetValue, and both calls end in the same refusal.
  EXPECT_TRUE(item->IsParentTo(&inList));
  EXPECT_EQ(zbSqlErrorText([&] { item->GetValue(nullptr); }), kRefusal);
  EXPECT_EQ(zbSqlErrorText([&] { inList.GetValue(nullptr); }), kRefusal);

  // During a search only the searched predicate answers; afterwards none.
  TBuilt other("SELECT * FROM t WHERE CONTAINS(ft, 'data')");
  TzbSqlCPContains& searched = ContainsOf(other.Statement());
  TFakeFullTextTable table(kRows);
  // inList is a different predicate over the same index name. It must go on refusing while
  // searched is executing, which shows that the check is on the predicate's identity and not on
  // whether some search is running.
  zbSqlFullTextSearch(searched, nullptr, table, [&](int64_t) {
    EXPECT_EQ(zbSqlErrorText([&] { inList.GetValue(nullptr); }), kRefusal);
    return true;
  });
  EXPECT_EQ(zbSqlErrorText([&] { searched.GetValue(nullptr); }), kRefusal);
  EXPECT_EQ(TzbSqlCPContains::Executing(), nullptr);

  // Also when the row production raises.
  EXPECT_NE(zbSqlErrorText([&] {
              // The return type is written out because a lambda that only throws would be deduced
              // as void, which does not fit the callback's bool.
              zbSqlFullTextSearch(searched, nullptr, table,
                                  [](int64_t) -> bool { throw EzbInternalSQLException(std::string("row")); });
            }),
            "");
  // Had the exception skipped the reset, the thread would still point at searched, and GetValue on
  // it would answer outside any search.
  EXPECT_EQ(TzbSqlCPContains::Executing(), nullptr);
}

TEST(SqlContains, ConditionsRefuseCONTAINSWhereTheSearchCannotStand) {
  struct TCase {
    const char* Where;
    const char* Error;  // empty: the predicate is found
  };
  // AND passes the predicate through from either side, and parentheses do not matter. IS TRUE and
  // IS NOT FALSE keep the outcome for a true predicate, so they are let through; IS FALSE and IS
  // NOT TRUE turn it round and are refused with the same message as NOT. OR is refused whichever
  // side the predicate is on, and AND with a second CONTAINS is refused as well.
  const TCase kCases[] = {
      {"CONTAINS(ft, 'a')", ""},
      {"x = 1 AND CONTAINS(ft, 'a')", ""},
      {"(CONTAINS(ft, 'a')) AND x = 1", ""},
      {"(CONTAINS(ft, 'a')) IS TRUE", ""},
      {"(CONTAINS(ft, 'a')) IS NOT FALSE", ""},
      {"CONTAINS(ft, 'a') OR x = 1", "Combining the result of a CONTAINS phrases using OR is currently not supported"},
      {"x = 1 OR (CONTAINS(ft, 'a'))",
       "Combining the result of a CONTAINS phrases using OR is currently not supported"},
      {"CONTAINS(ft, 'a') AND CONTAINS(ft, 'b')",
       "Multiple CONTAINS phrases in a single table expression are currently not supported"},
      {"NOT CONTAINS(ft, 'a')", "Negating the result of a CONTAINS phrases is currently not supported"},
      {"(CONTAINS(ft, 'a')) IS FALSE", "Negating the result of a CONTAINS phrases is currently not supported"},
      {"(CONTAINS(ft, 'a')) IS NOT TRUE", "Negating the result of a CONTAINS phrases is currently not supported"},
  };
  for (const TCase& c : kCases) {
    TBuilt built(std::string("SELECT * FROM t WHERE ") + c.Where);
    // The first condition in traversal order is the WHERE itself.
    TzbSqlCondExp* where = FindFirst<TzbSqlCondExp>(built.Statement());
    // Must stop the test on null, since where is used in the next steps.
    ASSERT_NE(where, nullptr) << c.Where;
    TzbSqlCPContains* found = nullptr;
    // The assignment happens inside the lambda, so found stays null when GetContainsPrimary
    // raises.
    EXPECT_EQ(zbSqlErrorText([&] { found = where->GetContainsPrimary(); }), c.Error) << c.Where;
    // A found predicate has to be the very node in the tree, not a copy, because the search marks
    // the node itself as executing.
    if (!*c.Error) EXPECT_EQ(found, &ContainsOf(built.Statement())) << c.Where;
  }
}

TEST(SqlContains, TheBuilderKeepsTermsFactorsAndFlagsInSourceOrder) {
  // AND binds tighter than OR, so this gives two terms: the first with factors 'a' and 'b', the
  // second with 'c' alone. The quoted index name keeps its case.
  TBuilt built("SELECT * FROM t WHERE CONTAINS(\"Ft\", NOT STARTS WITH 'a' AND 'b' OR STARTS WITH 'c')");
  TzbSqlCPContains& contains = ContainsOf(built.Statement());
  EXPECT_EQ(contains.IndexNameStr(), "Ft");
  ASSERT_EQ(contains.TermCount(), 2);
  // These are assertions because GetFactor is called below with fixed positions that must exist.
  ASSERT_EQ(contains.GetTerm(0)->FactorCount(), 2);
  ASSERT_EQ(contains.GetTerm(1)->FactorCount(), 1);
  struct TFlags {
    bool Negated, StartsWith;
    const char* Word;
  };
  const TzbSqlFullTextSearchFactor* factors[] = {contains.GetTerm(0)->GetFactor(0),
                                                 contains.GetTerm(0)->GetFactor(1),
                                                 contains.GetTerm(1)->GetFactor(0)};
  // NOT and STARTS WITH belong to one factor and do not carry over: 'b' follows a factor with both
  // flags and has neither.
  const TFlags expected[] = {{true, true, "a"}, {false, false, "b"}, {false, true, "c"}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(factors[i]->Negated(), expected[i].Negated) << i;
    EXPECT_EQ(factors[i]->StartsWith(), expected[i].StartsWith) << i;
    EXPECT_EQ(factors[i]->Expr()->GetValue(nullptr).AsString(), expected[i].Word) << i;
  }
  EXPECT_EQ(contains.GetTitle(false), "CONTAINS");
  // A predicate that stands alone is its own primary; the conditions above it look for the same
  // node through this method.
  EXPECT_EQ(contains.GetContainsPrimary(), &contains);
}

TEST(SqlContains, TextCopiesAndComparisons) {
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, 'a' AND NOT STARTS WITH 'b' OR 'c')");
  TzbSqlCPContains& contains = ContainsOf(built.Statement());
  // Each factor writes a blank before itself, and AND and OR bring blanks on both sides, hence the
  // double blanks after them. After the comma the factor's own blank is the only one, so a single
  // blank appears there.
  EXPECT_EQ(contains.ToString(), "CONTAINS(ft, 'a' AND  NOT STARTS WITH 'b' OR  'c')");
  EXPECT_EQ(contains.GetTerm(0)->ToString(), " 'a' AND  NOT STARTS WITH 'b'");

  // The text reads back as the same predicate, also with names as words.
  for (const char* search : {"'a' AND NOT STARTS WITH 'b' OR 'c'", "x AND NOT y OR STARTS WITH z"}) {
    TBuilt first(std::string("SELECT * FROM t WHERE CONTAINS(ft, ") + search + ")");
    TzbSqlCPContains& original = ContainsOf(first.Statement());
    // The printed text is parsed as a new statement, so its double blanks and its flags have to be
    // valid input to the parser.
    TBuilt again("SELECT * FROM t WHERE " + original.ToString());
    EXPECT_TRUE(original.Equals(&ContainsOf(again.Statement()))) << original.ToString();
  }

  // A copy keeps the name's text, not its token, and equals the original.
  TzbSqlRootNode& owner = built.Statement();
  // The copy is created under the same root as the original but is owned by this pointer and not
  // by the tree.
  std::unique_ptr<TzbSqlNode> copy = contains.Clone(&owner);
  auto& clone = static_cast<TzbSqlCPContains&>(*copy);
  EXPECT_TRUE(clone.Equals(&contains));
  // Checked in both directions, because the two hold the index name differently and the comparison
  // must not depend on which side is asked.
  EXPECT_TRUE(contains.Equals(&clone));
  EXPECT_EQ(clone.ToString(), contains.ToString());
  // The copy is deep. Sharing a factor would let a change to one predicate alter the other, and
  // the parents below must lie inside the copy for the same reason.
  EXPECT_NE(clone.GetTerm(0)->GetFactor(0), contains.GetTerm(0)->GetFactor(0));
  EXPECT_EQ(clone.GetTerm(0)->Parent(), &clone);
  EXPECT_EQ(clone.GetTerm(0)->GetFactor(0)->Parent(), clone.GetTerm(0));

  // Each change below tells the copy apart; the name's case does not.
  struct TChange {
    const char* What;
    std::function<void(TzbSqlCPContains&)> Apply;
    bool StaysEqual;
  };
  // Each change moves away from what the source says: 'a' is not negated, 'c' is an exact word,
  // and the predicate has two terms with two factors in the first. Setting a flag that was already
  // set would prove nothing.
  const TChange kChanges[] = {
      {"name case", [](TzbSqlCPContains& c) { c.SetIndexNameStr("FT"); }, true},
      {"name", [](TzbSqlCPContains& c) { c.SetIndexNameStr("other"); }, false},
      {"negation", [](TzbSqlCPContains& c) { c.GetTerm(0)->GetFactor(0)->SetNegated(true); }, false},
      {"starts with", [](TzbSqlCPContains& c) { c.GetTerm(1)->GetFactor(0)->SetStartsWith(true); }, false},
      {"a term more",
       [](TzbSqlCPContains& c) { c.AddTerm(std::make_unique<TzbSqlFullTextSearchTerm>(&c)); }, false},
      {"a factor less", [](TzbSqlCPContains& c) { c.GetTerm(0)->Clear(); }, false},
  };
  for (const TChange& change : kChanges) {
    // A new clone for each change, so that one change does not hide the effect of the next.
    std::unique_ptr<TzbSqlNode> changed = contains.Clone(&owner);
    change.Apply(static_cast<TzbSqlCPContains&>(*changed));
    EXPECT_EQ(changed->Equals(&contains), change.StaysEqual) << change.What;
  }

  // Assign replaces what was there.
  TBuilt small("SELECT * FROM t WHERE CONTAINS(x, 'z')");
  TzbSqlCPContains& target = ContainsOf(small.Statement());
  // The target starts with one term and the name x. Afterwards it must have exactly the two terms
  // of the source; appending would give three.
  target.Assign(contains);
  EXPECT_TRUE(target.Equals(&contains));
  EXPECT_EQ(target.TermCount(), 2);

  // Only the same class is assigned.
  TzbSqlFullTextSearchTerm term(&owner);
  // Refused in both directions, from term to predicate and from predicate to term. Equals is
  // milder: given another class it answers false and does not raise.
  EXPECT_TRUE(zbContains(zbSqlErrorText([&] { target.Assign(term); }), "not compatible with"));
  EXPECT_TRUE(zbContains(zbSqlErrorText([&] { term.Assign(contains); }), "not compatible with"));
  EXPECT_FALSE(term.Equals(&contains));
}

TEST(SqlContains, TraverseVisitsTermsFactorsAndWordsInOrder) {
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, 'a' AND 'b' OR 'c')");
  TzbSqlCPContains& contains = ContainsOf(built.Statement());
  std::vector<std::string> visited;
  contains.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        // Records a parent before its children. Factors are visited too but add no entry of their
        // own; they show through the literals below them.
        if (dynamic_cast<TzbSqlCPContains*>(aNode)) visited.push_back("contains");
        if (dynamic_cast<TzbSqlFullTextSearchTerm*>(aNode)) visited.push_back("term");
        if (auto* literal = dynamic_cast<TzbSQLStringLiteral*>(aNode))
          visited.push_back(literal->GetValue(nullptr).AsString());
      },
      nullptr, true);
  EXPECT_EQ(visited, (std::vector<std::string>{"contains", "term", "a", "b", "term", "c"}));

  // Terms and factors carry no value of their own.
  TzbSqlFullTextSearchTerm& term = *contains.GetTerm(0);
  EXPECT_EQ(term.GetSize(nullptr), 0);
  EXPECT_EQ(term.GetFactor(0)->GetDecimals(nullptr), 0);
  // Size and decimals have a neutral 0, but there is no type that would be neutral, so asking for
  // one raises.
  EXPECT_NE(zbSqlErrorText([&] { term.GetType(nullptr); }), "");
  EXPECT_FALSE(contains.Simplify());
  contains.Unbind();
  EXPECT_EQ(Search("'data'"), (std::vector<int64_t>{2, 4}));
}

// --- The stored form -------------------------------------------------------------

TEST(SqlContains, ThePredicateSurvivesTheStreamWithStartsWith) {
  // The three factors carry NOT with STARTS WITH, neither, and STARTS WITH alone, so swapped or
  // lost flags change the tree that is read back.
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, NOT STARTS WITH 'a' AND 'b' OR STARTS WITH 'c')");
  TzbSqlCPContains& contains = ContainsOf(built.Statement());
  const TzbBytes bytes = zbSqlNodeBytes(contains);
  std::unique_ptr<TzbSqlNode> read = zbSqlReadBytes(bytes, &built.Statement());
  // Stops the test if the class is wrong or nothing was read, as the next lines use the node.
  ASSERT_NE(dynamic_cast<TzbSqlCPContains*>(read.get()), nullptr);
  EXPECT_TRUE(read->Equals(&contains));
  EXPECT_EQ(read->ToString(), contains.ToString());

  // The factor's record: version 2, the expression, NOT, then STARTS WITH.
  const TzbBytes factor = zbSqlNodeBytes(*contains.GetTerm(0)->GetFactor(0));
  TzbBytes header;
  zbPutHeader(header, "TzbSqlFullTextSearchFactor", 2);
  // Keeps the two indexes from the end inside the record and clear of the header, so that they
  // point at the flag bytes.
  ASSERT_GT(factor.size(), header.size() + 2);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), factor.begin()));
  EXPECT_EQ(factor[factor.size() - 2], 1);  // negated
  EXPECT_EQ(factor[factor.size() - 1], 1);  // starts with

  // Each cut of the record is refused with an error, never read as a tree.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // cut runs from 0, an empty record, to one byte short of the whole, so the loss of just the
    // last flag byte is covered too.
    const TzbBytes part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_NE(zbSqlErrorText([&] { zbSqlReadBytes(part, &built.Statement()); }), "") << cut;
  }
}

// aRecord, a version-2 factor record, as the older writer made it: version
// 1 and no STARTS WITH byte.
TzbBytes AsVersion1(TzbBytes aRecord) {
  // The version is the byte at index 1, where 2 becomes 1. The STARTS WITH flag is the last byte,
  // so pop_back removes exactly that and leaves NOT at the end. The record is taken by value, so
  // the caller's copy stays at version 2.
  aRecord[1] = 1;
  aRecord.pop_back();
  return aRecord;
}

// aBytes with the one occurrence of aFrom replaced by aTo.
TzbBytes Replaced(const TzbBytes& aBytes, const TzbBytes& aFrom, const TzbBytes& aTo) {
  const auto at = std::search(aBytes.begin(), aBytes.end(), aFrom.begin(), aFrom.end());
  EXPECT_NE(at, aBytes.end());
  // The expectation above only records the failure, so the function still has to return here:
  // going past aBytes.end() by the size of aFrom would be undefined.
  if (at == aBytes.end()) return aBytes;
  TzbBytes result(aBytes.begin(), at);
  result.insert(result.end(), aTo.begin(), aTo.end());
  // Goes on behind the replaced part, measured by aFrom and not by aTo, since the two may differ
  // in length; an older factor record is one byte shorter.
  result.insert(result.end(), at + static_cast<ptrdiff_t>(aFrom.size()), aBytes.end());
  return result;
}

TEST(SqlContains, AVersion1FactorReadsWithoutStartsWithAndMarksTheReader) {
  TBuilt built("SELECT * FROM t WHERE CONTAINS(ft, NOT STARTS WITH 'data')");
  // The factor is negated as well, so that the test sees NOT read correctly from both versions,
  // although it is the last byte in one and the last but one in the other.
  TzbSqlFullTextSearchFactor& original = *ContainsOf(built.Statement()).GetTerm(0)->GetFactor(0);
  struct TCase {
    TzbBytes Record;
    bool StartsWith;
    bool Lossy;
  };
  const TzbBytes current = zbSqlNodeBytes(original);
  // The current record gives back STARTS WITH and is not lossy. The same record as version 1 can
  // only be read as an exact word, and the reader has to say that something was lost.
  const TCase kCases[] = {{current, true, false}, {AsVersion1(current), false, true}};
  for (const TCase& c : kCases) {
    TzbMemoryStream stream;
    stream.WriteBuffer(c.Record.data(), static_cast<int32_t>(c.Record.size()));
    // Writing leaves the position at the end; the reader starts from the stream's position, so it
    // has to go back to 0.
    stream.SetPosition(0);
    TzbSqlPSMReader reader(stream);
    std::unique_ptr<TzbSqlNode> node = reader.ReadNode(&built.Statement());
    auto* factor = dynamic_cast<TzbSqlFullTextSearchFactor*>(node.get());
    ASSERT_NE(factor, nullptr);
    EXPECT_TRUE(factor->Negated());
    EXPECT_EQ(factor->StartsWith(), c.StartsWith);
    EXPECT_EQ(factor->Expr()->GetValue(nullptr).AsString(), "data");
    EXPECT_EQ(reader.Lossy(), c.Lossy);
    // Lossy looks at the mark and leaves it; TakeLossy returns it and clears it, so the check
    // after it must find false in both cases.
    EXPECT_EQ(reader.TakeLossy(), c.Lossy);
    EXPECT_FALSE(reader.Lossy());
  }
}

// The definitions that hold a query or a body, each with a full-text search
// that says STARTS WITH, and a text that does not compile in its place.
struct TDefinitionCase {
  const char* Kind;
  const char* Name;
  const char* Text;
  // Gives the stored source by reference, so that a test can overwrite it in the tree. The cast
  // raises if the node is not of the expected definition class.
  std::function<std::u16string&(TzbSqlNode&)> Source;
};

const std::vector<TDefinitionCase>& DefinitionCases() {
  // Created on the first call and kept, so the reference returned stays valid for the rest of the
  // run.
  static const std::vector<TDefinitionCase> cases = {
      // The view's source runs to its ";".
      {"view", "v", "CREATE VIEW v (a) AS SELECT a FROM t WHERE CONTAINS(ft, STARTS WITH 'data'); SELECT a FROM t",
       [](TzbSqlNode& n) -> std::u16string& { return dynamic_cast<TzbSqlCREATEVIEW&>(n).FSource; }},
      {"procedure", "p",
       "CREATE PROCEDURE p () BEGIN DELETE FROM t WHERE CONTAINS(ft, 'x' AND STARTS WITH 'data'); END",
       [](TzbSqlNode& n) -> std::u16string& { return dynamic_cast<TzbSqlCREATEPROC&>(n).FSource; }},
      {"function", "f",
       "CREATE FUNCTION f () RETURNS TABLE READS SQL DATA "
       "RETURN ((SELECT a FROM t WHERE CONTAINS(ft, STARTS WITH 'data')))",
       [](TzbSqlNode& n) -> std::u16string& { return dynamic_cast<TzbSqlCREATEFUNC&>(n).FSource; }},
      {"trigger", "tr",
       "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW "
       "DELETE FROM u WHERE CONTAINS(ft, STARTS WITH 'data')",
       [](TzbSqlNode& n) -> std::u16string& { return dynamic_cast<TzbSqlCREATETRIGGER&>(n).FSource; }},
  };
  return cases;
}

// What a definition holds: a view's traversal stops at the view, so its
// query stands in for it.
TzbSqlNode& Body(TzbSqlNode& aDefinition) {
  // Other definitions are returned as they are, because their traversal does reach the statements
  // inside.
  if (auto* view = dynamic_cast<TzbSqlCREATEVIEW*>(&aDefinition)) return *view->FTableExp;
  return aDefinition;
}

// The STARTS WITH flags of every full-text factor in aRoot, in order.
std::vector<bool> StartsWithFlags(TzbSqlNode& aRoot) {
  std::vector<bool> flags;
  // Flags come in source order. For the procedure, 'x' AND STARTS WITH 'data' gives false, true.
  Body(aRoot).Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (auto* factor = dynamic_cast<TzbSqlFullTextSearchFactor*>(aNode)) flags.push_back(factor->StartsWith());
      },
      nullptr, true);
  return flags;
}

TEST(SqlContains, StoredDefinitionsWithASearchReadBack) {
  for (const TDefinitionCase& c : DefinitionCases()) {
    SCOPED_TRACE(c.Text);
    TBuilt built(c.Text);
    TzbSqlRootNode& statement = built.Statement();
    const std::vector<bool> flags = StartsWithFlags(statement);
    // Two empty lists would compare equal below, so a case whose search is not reached by the
    // traversal has to fail here.
    ASSERT_FALSE(flags.empty());
    std::unique_ptr<TzbSqlNode> read = zbSqlReadBytes(zbSqlNodeBytes(statement), nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->ClassType(), statement.ClassType());
    EXPECT_EQ(StartsWithFlags(*read), flags);
    // The source is stored beside the tree and must survive unchanged, since it is what an older
    // record is compiled from.
    EXPECT_EQ(c.Source(*read), c.Source(statement));
  }
  // A view compares as a whole.
  TBuilt view(DefinitionCases()[0].Text);
  std::unique_ptr<TzbSqlNode> read = zbSqlReadBytes(zbSqlNodeBytes(view.Statement()), nullptr);
  EXPECT_TRUE(read->Equals(&view.Statement()));
  // The stored source includes its closing semicolon and ends there; the second SELECT in the text
  // is not part of it.
  EXPECT_TRUE(static_cast<TzbSqlCREATEVIEW&>(*read).FSource.ends_with(u";"));
}

// A record whose factors were written by the older writer comes back with
// what its source says, not with the exact-word search the record holds.
TEST(SqlContains, StoredDefinitionsWithAVersion1FactorCompileAgainFromTheirSource) {
  for (const TDefinitionCase& c : DefinitionCases()) {
    SCOPED_TRACE(c.Text);
    TBuilt built(c.Text);
    TzbSqlRootNode& statement = built.Statement();
    TzbSqlFullTextSearchFactor* factor = nullptr;
    Body(statement).Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          auto* f = dynamic_cast<TzbSqlFullTextSearchFactor*>(aNode);
          // Picks the factor with the prefix flag. In the procedure this passes over 'x', whose
          // record loses no information as version 1.
          if (f && f->StartsWith()) factor = f;
        },
        nullptr, true);
    ASSERT_NE(factor, nullptr);
    // A factor written on its own gives the same bytes as inside its definition, which is what
    // lets Replaced find it there.
    const TzbBytes factorRecord = zbSqlNodeBytes(*factor);
    const TzbBytes older = Replaced(zbSqlNodeBytes(statement), factorRecord, AsVersion1(factorRecord));

    std::unique_ptr<TzbSqlNode> read = zbSqlReadBytes(older, nullptr);
    ASSERT_NE(read, nullptr);
    // Read from the older factor alone the flag would be false, so a true here can only have come
    // from the definition's source.
    EXPECT_EQ(StartsWithFlags(*read), StartsWithFlags(statement));
    // What was compiled again points into no token list that is gone, and
    // hangs under the definition read.
    std::unique_ptr<TzbSqlNode> again = zbSqlReadBytes(zbSqlNodeBytes(*read), nullptr);
    // Writing the tree again goes through the recompiled nodes, and reading it back shows that the
    // flags are now held in the record itself.
    EXPECT_EQ(StartsWithFlags(*again), StartsWithFlags(statement));
    TzbSqlCPContains* contains = FindFirst<TzbSqlCPContains>(Body(*read));
    ASSERT_NE(contains, nullptr);
    // The recompiled predicate has to be linked all the way up to the definition that was read,
    // not to the temporary statement it was compiled in.
    EXPECT_TRUE(read->IsParentTo(contains));
    EXPECT_EQ(contains->IndexNameStr(), "ft");

    // A source that no longer compiles fails the load and names the routine.
    for (const std::u16string& source : {std::u16string(u"CREATE VIEW AS SELECT"), std::u16string(),
                                         std::u16string(u"SELECT a FROM t")}) {
      // Changes the source text but not the tree, so the factor's record is unchanged and can
      // still be found. The three texts are a malformed definition, an empty one, and a valid
      // query that is not a definition.
      c.Source(statement) = source;
      // The statement is written anew in each round, because its bytes contain the source just
      // changed.
      const TzbBytes broken = Replaced(zbSqlNodeBytes(statement), factorRecord, AsVersion1(factorRecord));
      const std::string error = zbSqlErrorText([&] { zbSqlReadBytes(broken, nullptr); });
      // For the view the message must contain: The stored view "v". The load has to fail instead
      // of falling back to the exact-word search.
      EXPECT_TRUE(zbContains(error, std::string("The stored ") + c.Kind + " \"" + c.Name + "\"")) << error;
      // The same record with a current factor needs no source.
      EXPECT_EQ(zbSqlErrorText([&] { zbSqlReadBytes(zbSqlNodeBytes(statement), nullptr); }), "");
    }
  }
}

// The executing predicate is per thread: a search on one thread leaves the
// predicate refusing on another, and nested searches restore the outer one.
TEST(SqlContainsThread, EachThreadSeesOnlyItsOwnSearch) {
  TBuilt outer("SELECT * FROM t WHERE CONTAINS(ft, 'data')");
  TBuilt inner("SELECT * FROM t WHERE CONTAINS(ft, 'systems')");
  TzbSqlCPContains& outerContains = ContainsOf(outer.Statement());
  TzbSqlCPContains& innerContains = ContainsOf(inner.Statement());
  TFakeFullTextTable outerTable(kRows);
  // The fake table has a single current index and a single range, so the nested search gets its
  // own table and does not disturb the outer one's.
  TFakeFullTextTable innerTable(kRows);
  std::vector<int64_t> innerRows;
  zbSqlFullTextSearch(outerContains, nullptr, outerTable, [&](int64_t) {
    EXPECT_EQ(TzbSqlCPContains::Executing(), &outerContains);
    std::string elsewhere;
    // The thread asks the predicate that is executing on this thread and must still be refused.
    // The result is carried back in a string and compared after the join, when the other thread no
    // longer writes to it.
    std::thread other([&] { elsewhere = zbSqlErrorText([&] { outerContains.GetValue(nullptr); }); });
    other.join();
    EXPECT_EQ(elsewhere, "CONTAINS cannot be called in this context");
    zbSqlFullTextSearch(innerContains, nullptr, innerTable, [&](int64_t aRef) {
      EXPECT_EQ(TzbSqlCPContains::Executing(), &innerContains);
      innerRows.push_back(aRef);
      return true;
    });
    // The end of the inner search has to put the outer predicate back, not null, or the outer
    // search could not evaluate its remaining rows.
    EXPECT_EQ(TzbSqlCPContains::Executing(), &outerContains);
    return true;
  });
  // The outer search finds two rows and runs the inner one for each, and the inner finds 1 and 3
  // each time, which makes four entries.
  EXPECT_EQ(innerRows, (std::vector<int64_t>{1, 3, 1, 3}));
  EXPECT_EQ(TzbSqlCPContains::Executing(), nullptr);

  // Two threads searching at once, each over its own tree.
  std::vector<int64_t> rowsA;
  std::vector<int64_t> rowsB;
  // Each call makes its own table, and the two threads get different trees and result vectors.
  // What they share is kRows, which is only read.
  auto run = [](TzbSqlCPContains& aContains, std::vector<int64_t>& aRows) {
    TFakeFullTextTable table(kRows);
    // Repeated so that the two threads' searches have a good chance to overlap.
    for (int round = 0; round < 50; ++round)
      zbSqlFullTextSearch(aContains, nullptr, table, [&](int64_t aRef) {
        // One round is recorded, so the expected lists hold each reference once.
        if (round == 0) aRows.push_back(aRef);
        // A predicate that does not answer true, or an executing predicate of the other thread,
        // returns false and stops the search. In the recorded round rowsA would then end after 2
        // instead of holding 2 and 4.
        return aContains.GetValue(nullptr).AsBoolean() && TzbSqlCPContains::Executing() == &aContains;
      });
  };
  std::thread a([&] { run(outerContains, rowsA); });
  std::thread b([&] { run(innerContains, rowsB); });
  // Both joins must come before the vectors are compared, as the threads write to them by
  // reference.
  a.join();
  b.join();
  EXPECT_EQ(rowsA, (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(rowsB, (std::vector<int64_t>{1, 3}));
}

}  // namespace
