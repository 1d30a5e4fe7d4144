/*
 * Checks the building blocks behind DISTINCT and related SQL functions: value hashing, the set of
 * distinct values, text search by position, adding parts to a time, and the sorts. The hash tests
 * come first because the set relies on them: a new value is compared with those that share its
 * hash chain, so equal values must hash alike, while unequal ones may collide. Most tests run
 * tables of inputs with expected results. The set and the sort of doubles are also run on
 * pseudo-random input against a standard library model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/zbllCollation.h"
#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpDistinct.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

constexpr uint32_t kEnglishUS = 1033;

// Builds a UTF-16 text Variant. The width matters here, because a Variant made from a plain char
// literal hashes to 0 whatever it says.
Variant Wide(const char16_t* aText) { return Variant(std::u16string(aText)); }

// Adds the values in order and returns the answer for each: true for a new value, false for one
// already held. An answer depends on the values before it, so the order of the list is part of the
// test.
std::vector<bool> AddAll(TzbSqlUniqueVariantList& aSet, const std::vector<Variant>& aValues) {
  std::vector<bool> answers;
  for (const Variant& v : aValues) answers.push_back(aSet.AddValue(v));
  return answers;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hashes

TEST(SqlVariantHash, KindTable) {
  struct Case {
    Variant value;
    uint32_t hash;
  };
  // Small signed integers are widened with their sign, so int16 -2 gives 0xFFFFFFFE, and true
  // counts as -1. Eight-byte values XOR their two halves: currency 0x100000002 gives 1 ^ 2 = 3,
  // and int64 -1 cancels itself to 0. Native text, bytes, BCD, Null and Empty give 0, so telling
  // them apart is left to the comparison.
  const Case cases[] = {
      {Variant(int16_t{-2}), 0xFFFFFFFEu},
      {Variant(true), 0xFFFFFFFFu},
      {Variant(false), 0},
      {Variant(int32_t{-1}), 0xFFFFFFFFu},
      {Variant(uint32_t{4000000000u}), 4000000000u},
      {Variant(1.0f), 0x3F800000u},
      {Variant(1.0), 0x3FF00000u},  // low half 0 XOR high half
      {Variant::FromDate(1.0), 0x3FF00000u},
      {Variant::FromCurrency(0x100000002), 3},
      {Variant(int64_t{-1}), 0},
      {Variant(int64_t{5}), 5},
      {Variant(int8_t{-1}), 0xFFFFFFFFu},
      {Variant(uint8_t{200}), 200},
      {Variant(uint16_t{60000}), 60000},
      {Variant::Null(), 0},
      {Variant(), 0},
      {Variant("native text"), 0},
      {Variant::FromBytes(std::vector<uint8_t>{1, 2}), 0},
      {Variant(StrToBcd("1.5")), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zbSqlVariantHash(c.value, nullptr), c.hash) << VarTypeAsText(c.value.VarType());
  EXPECT_EQ(zbSqlHashBytes(""), 0u);
  // Each step rotates the hash left by one bit and XORs in the next byte. Here 1 becomes 2, and 2
  // ^ 2 is 0, the same hash as the empty string.
  EXPECT_EQ(zbSqlHashBytes("\x01\x02"), (1u << 1) ^ 2u);
  // The byte 0x80 must enter as unsigned; widened with its sign it would give 0xFFFFFF80.
  EXPECT_EQ(zbSqlHashBytes("\x80\x00\x7F"), 0x80u);  // stops at the zero byte
  // Rotation, not shift: the top bit comes round.
  std::string many(33, '\x01');
  // After 32 bytes of 1 the hash is 0xFFFFFFFF. The 33rd step rotates that onto itself and XORs 1,
  // giving 0xFFFFFFFE, where a plain shift would end at 0xFFFFFFFF.
  uint32_t expected = 0;
  for (int i = 0; i < 33; ++i) expected = ((expected << 1) | (expected >> 31)) ^ 1u;
  EXPECT_EQ(zbSqlHashBytes(many.c_str()), expected);
}

TEST(SqlVariantHash, TextsHashByTheirSortKey) {
  // U+FF41 is the full-width letter a. With NORM_IGNOREWIDTH it has the same sort key as the
  // ordinary a, and so the same hash; without the flag the keys differ.
  auto wide = zbTestLocale(kEnglishUS, NORM_IGNOREWIDTH);
  auto plain = zbTestLocale(kEnglishUS);
  EXPECT_EQ(zbSqlVariantHash(Wide(u"\uFF41bc"), wide.get()), zbSqlVariantHash(Wide(u"abc"), wide.get()));
  EXPECT_NE(zbSqlVariantHash(Wide(u"\uFF41bc"), plain.get()), zbSqlVariantHash(Wide(u"abc"), plain.get()));
  EXPECT_EQ(zbSqlStringHash(u"abc", wide.get()),
            zbSqlHashBytes(zbSharedCollation(kEnglishUS, NORM_IGNOREWIDTH).SortKey(u"abc").c_str()));
  // A null locale is accepted and means the collation with locale 0 and no flags.
  EXPECT_EQ(zbSqlStringHash(u"x", nullptr), zbSqlHashBytes(zbSharedCollation(0, 0).SortKey(u"x").c_str()));
}

// ---------------------------------------------------------------------------
// The distinct-value set

TEST(SqlUniqueVariantList, AnswersTable) {
  struct Case {
    const char* name;
    std::vector<Variant> values;
    std::vector<bool> answers;
  };
  // Int32 5 and Int64 5 both hash to 5 and compare equal, so the second is a duplicate. Double 5.0
  // hashes to 0x40140000, lands apart from them and is kept. Empty, Null and byte arrays all hash
  // to 0, so there the comparison alone decides.
  const Case cases[] = {
      {"numbers and Nulls",
       {Variant(int32_t{1}), Variant(int32_t{1}), Variant::Null(), Variant::Null(), Variant(int32_t{2})},
       {true, false, true, false, true}},
      {"Int32 5 then Int64 5", {Variant(int32_t{5}), Variant(int64_t{5})}, {true, false}},
      {"Int32 5 then Double 5.0", {Variant(int32_t{5}), Variant(5.0)}, {true, true}},
      {"Empty is not Null", {Variant(), Variant::Null(), Variant()}, {true, true, false}},
      {"texts by their code units", {Wide(u"abc"), Wide(u"ABC"), Wide(u"abc")}, {true, true, false}},
      {"byte arrays by their bytes",
       {Variant::FromBytes(std::vector<uint8_t>{1, 2}), Variant::FromBytes(std::vector<uint8_t>{1, 2}),
        Variant::FromBytes(std::vector<uint8_t>{1, 3})},
       {true, false, true}},
      {"dates", {Variant::FromDate(45000.5), Variant::FromDate(45000.5)}, {true, false}},
      {"Booleans", {Variant(true), Variant(false), Variant(true)}, {true, true, false}},
  };
  for (const Case& c : cases) {
    // A new set for each case, since values left from an earlier one would turn expected true
    // answers into false.
    TzbSqlUniqueVariantList set(nullptr);
    EXPECT_EQ(AddAll(set, c.values), c.answers) << c.name;
  }
}

// A text and a number that hash alike meet in one chain; comparing them
// cannot convert the text, and they are simply two values.
TEST(SqlUniqueVariantList, ValuesThatCannotBeComparedAreDifferent) {
  TzbSqlUniqueVariantList set(nullptr);
  const uint32_t hash = zbSqlStringHash(u"abc", nullptr);
  EXPECT_TRUE(set.AddValue(Wide(u"abc")));
  // An Int32 hashes to its own bit pattern, so casting the text's hash yields a number with
  // exactly that hash.
  EXPECT_TRUE(set.AddValue(Variant(static_cast<int32_t>(hash))));
  // Both values must still be found once they share the chain: a failed comparison with one entry
  // may not end the search for the other.
  EXPECT_FALSE(set.AddValue(Variant(static_cast<int32_t>(hash))));
  EXPECT_FALSE(set.AddValue(Wide(u"abc")));
}

TEST(SqlUniqueVariantList, CollationEqualTextsShareAChainButAreBothKept) {
  auto wide = zbTestLocale(kEnglishUS, NORM_IGNOREWIDTH);
  TzbSqlUniqueVariantList set(wide.get());
  // Under this locale both spellings have one sort key and so one hash, but equality goes by code
  // units. The hash may therefore be coarser than equality, never finer.
  EXPECT_TRUE(set.AddValue(Wide(u"\uFF41bc")));
  EXPECT_TRUE(set.AddValue(Wide(u"abc")));
  EXPECT_FALSE(set.AddValue(Wide(u"abc")));
  EXPECT_FALSE(set.AddValue(Wide(u"\uFF41bc")));
}

// Over many values most chains hold several kinds; the model keeps one key
// per distinct value: integers of any kind by value, doubles apart from
// them (they hash apart), texts and Null.
TEST(SqlUniqueVariantList, ModelOverManyValues) {
  TzbSqlUniqueVariantList set(nullptr);
  std::set<std::string> model;
  // The fixed seed makes a failure repeatable with the same library.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> kind(0, 4);
  // With 3001 possible numbers and 6000 draws per round, both new values and repeats come up
  // often.
  std::uniform_int_distribution<int> small(0, 3000);
  // The second round starts from a cleared set, so a value that survived Clear would be answered
  // false where the model says true.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 6000; ++i) {
      Variant v;
      std::string key;
      const int n = small(random);
      switch (kind(random)) {
        case 0:
          v = Variant(int32_t{n});
          key = "i" + std::to_string(n);
          break;
        case 1:
          v = Variant(int64_t{n});
          // Same key as for Int32, because the set treats equal integers of both kinds as one
          // value.
          key = "i" + std::to_string(n);
          break;
        case 2:
          v = Variant(n + 0.5);
          key = "d" + std::to_string(n);
          break;
        case 3:
          // The first letter depends on n % 26 and the number of x on n % 7, which makes 182
          // different texts; n = 0 and n = 182 both give "a".
          v = Variant(std::u16string(1, static_cast<char16_t>(u'a' + n % 26)) + std::u16string(n % 7, u'x'));
          key = "t" + v.AsString();
          break;
        default:
          v = Variant::Null();
          key = "n";
          break;
      }
      // insert().second is true just when the key is new, which is what AddValue answers. ASSERT
      // stops at the first mismatch, after which set and model would no longer agree.
      ASSERT_EQ(set.AddValue(v), model.insert(key).second) << round << "/" << i << " " << key;
    }
    set.Clear();
    model.clear();
  }
}

// ---------------------------------------------------------------------------
// Positions and segments

TEST(SqlValueRoutines, PositionsAndSegments) {
  // Positions count from 1 and 0 means not found. An empty pattern is found at 1, even in an empty
  // text.
  EXPECT_EQ(zbSqlStrPos(u"", u"abc"), 1);
  EXPECT_EQ(zbSqlStrPos(u"", u""), 1);
  EXPECT_EQ(zbSqlStrPos(u"bc", u"abc"), 2);
  EXPECT_EQ(zbSqlStrPos(u"abcd", u"abc"), 0);
  EXPECT_EQ(zbSqlStrPos(u"x", u"abc"), 0);
  EXPECT_EQ(zbSqlCharPos(u'c', u"abc"), 3);
  EXPECT_EQ(zbSqlCharPos(u'c', u""), 0);
  EXPECT_EQ(zbSqlCharPos(u'z', u"abc"), 0);

  const std::u16string pattern = u"a_c";
  // An underscore in the mask marks a pattern place that matches any character; a blank means the
  // pattern's own character must match.
  const std::u16string mask = u" _ ";
  const std::u16string text = u"xabc";
  // The last argument is an offset from 0: at offset 1 the text reads "abc", which fits a_c.
  EXPECT_TRUE(zbSqlMatchSegmentAt(pattern.data(), mask.data(), 3, text.data(), 4, 1));
  EXPECT_FALSE(zbSqlSegmentAt(pattern.data(), 3, text.data(), 4, 1));  // "_" is literal here
  EXPECT_TRUE(zbSqlSegmentAt(u"ab", 2, text.data(), 4, 1));
  EXPECT_FALSE(zbSqlSegmentAt(u"abcde", 5, text.data(), 4, 0));
  // A segment that would run past the text's end is no match, never a read
  // beyond it.
  EXPECT_FALSE(zbSqlMatchSegmentAt(pattern.data(), mask.data(), 3, text.data(), 4, 2));
  EXPECT_FALSE(zbSqlSegmentAt(u"c", 1, text.data(), 4, 4));
  EXPECT_FALSE(zbSqlSegmentAt(u"c", 1, text.data(), 4, -1));

  const std::u16string s = u"abcbc";
  // The result is the offset just past the match, not its start. From offset 2 the next "bc"
  // begins at 3, so the answer is 5; from 0 it begins at 1 and the answer is 3.
  EXPECT_EQ(zbSqlFindSegment(u"bc", 2, s.data(), 5, 2), 5);
  EXPECT_EQ(zbSqlFindSegment(u"bc", 2, s.data(), 5, 0), 3);
  EXPECT_EQ(zbSqlFindSegment(u"bd", 2, s.data(), 5, 0), -1);
  // Offset 3 is the last start with room for two characters in five. Starting at 4, or below 0,
  // breaks the precondition and raises an assertion instead of returning -1.
  EXPECT_EQ(zbSqlFindSegment(u"bc", 2, s.data(), 5, 3), 5);
  EXPECT_EQ(zbSqlFindMaskedSegment(u"b?", u" _", 2, s.data(), 5, 2), 5);
  EXPECT_EQ(zbSqlFindMaskedSegment(u"?c", u"_ ", 2, s.data(), 5, 0), 3);
  EXPECT_THROW(zbSqlFindSegment(u"bc", 2, s.data(), 5, 4), EAssertionFailed);
  EXPECT_THROW(zbSqlFindMaskedSegment(u"bc", u"  ", 2, s.data(), 5, -1), EAssertionFailed);
}

// ---------------------------------------------------------------------------
// Time parts

TEST(SqlValueRoutines, AddTimePartsTable) {
  const TDateTime day = EncodeDate(2026, 12, 18);
  struct Case {
    const char* name;
    TDateTime start;
    int32_t h, m, s, ms;
    TDateTime expected;
  };
  // Carries run in both directions and across midnight: 01:00 less 90 minutes is 23:30 of the day
  // before, and 30 s plus 59 s is 1 min 29 s. Hours may span several days, as -72 h shows.
  const Case cases[] = {
      {"23:59:59.999 + 1 ms", day + EncodeTime(23, 59, 59, 999), 0, 0, 0, 1, day + 1},
      {"00:30 - 1 h", day + EncodeTime(0, 30, 0, 0), -1, 0, 0, 0, day - 1 + EncodeTime(23, 30, 0, 0)},
      {"+ 1500 ms", day + EncodeTime(10, 0, 0, 0), 0, 0, 0, 1500, day + EncodeTime(10, 0, 1, 500)},
      {"+ 25 h", day + EncodeTime(10, 0, 0, 0), 25, 0, 0, 0, day + 1 + EncodeTime(11, 0, 0, 0)},
      {"- 90 min", day + EncodeTime(1, 0, 0, 0), 0, -90, 0, 0, day - 1 + EncodeTime(23, 30, 0, 0)},
      {"+ 59 s", day + EncodeTime(1, 0, 30, 0), 0, 0, 59, 0, day + EncodeTime(1, 1, 29, 0)},
      {"- 72 h", day + EncodeTime(5, 0, 0, 0), -72, 0, 0, 0, day - 3 + EncodeTime(5, 0, 0, 0)},
  };
  // Times are fractions of a day, so 1e-9 is about 0.09 ms: wide enough for rounding, yet fine
  // enough to catch an error of 1 ms.
  for (const Case& c : cases)
    EXPECT_NEAR(zbSqlAddTimeParts(c.start, c.h, c.m, c.s, c.ms), c.expected, 1e-9) << c.name;
  // More than one carry can absorb: the time encoding refuses it.
  EXPECT_THROW(zbSqlAddTimeParts(day + EncodeTime(0, 0, 59, 0), 0, 0, 0, 200000), EConvertError);
  EXPECT_THROW(zbSqlAddTimeParts(day, 0, 0, 0, INT32_MIN), EConvertError);
}

// ---------------------------------------------------------------------------
// Sorts

TEST(SqlValueRoutines, SortDoublesAgainstTheLibrary) {
  std::mt19937 random(7);
  // Both bounds are inclusive, so n = 0 passes the range 0 to -1, which must be left alone as
  // empty.
  for (int n : {0, 1, 2, 3, 10, 100, 1000}) {
    // A spread of 3 allows just 7 different values and so forces many duplicates; the large spread
    // gives few.
    for (int spread : {3, 1000000}) {
      std::uniform_int_distribution<int> pick(-spread, spread);
      TzbDynDoubleArray a;
      // Quarters are exact in binary, so the arrays can be compared without a tolerance.
      for (int i = 0; i < n; ++i) a.push_back(pick(random) / 4.0);
      TzbDynDoubleArray expected = a;
      std::sort(expected.begin(), expected.end());
      zbSqlSortDoubles(a, 0, n - 1);
      EXPECT_EQ(a, expected) << n << " " << spread;
    }
  }
  // A part of the array only.
  TzbDynDoubleArray part = {9, 5, 3, 1, 0};
  // Sorts indexes 1 to 3: 5, 3, 1 become 1, 3, 5, while the 9 and the 0 outside the range stay
  // put.
  zbSqlSortDoubles(part, 1, 3);
  EXPECT_EQ(part, (TzbDynDoubleArray{9, 1, 3, 5, 0}));
  // Sorted and equal runs do not deepen the recursion without end.
  TzbDynDoubleArray same(200000, 1.0);
  zbSqlSortDoubles(same, 0, 199999);
  TzbDynDoubleArray rising(200000);
  for (size_t i = 0; i < rising.size(); ++i) rising[i] = static_cast<double>(i);
  zbSqlSortDoubles(rising, 0, 199999);
  EXPECT_TRUE(std::is_sorted(rising.begin(), rising.end()));
  // NaN orders nowhere but never drives a scan out of the range.
  TzbDynDoubleArray nan = {3, std::nan(""), 1, std::nan(""), 2};
  // Comparisons with NaN are false, so no order can be expected; the test asks that the call
  // returns and the size is unchanged.
  zbSqlSortDoubles(nan, 0, 4);
  EXPECT_EQ(nan.size(), 5u);
}

TEST(SqlValueRoutines, SortVariantsKeepsKinds) {
  TzbDynVariantArray dates;
  for (double d : {45003.25, 45001.5, 45002.0, 45001.5})
    dates.push_back(Variant::FromDate(d));
  zbSqlSortVariants(dates, 0, 3);
  const double expected[] = {45001.5, 45001.5, 45002.0, 45003.25};
  for (size_t i = 0; i < dates.size(); ++i) {
    EXPECT_EQ(dates[i].VarType(), varDate);
    EXPECT_EQ(dates[i].AsDate(), expected[i]);
  }
  // Kinds are compared by value and keep their own type: Empty comes first, then -2, 1.5, 2 and 3.
  TzbDynVariantArray mixed = {Variant(int32_t{3}), Variant(1.5), Variant(int64_t{-2}), Variant(), Variant(uint8_t{2})};
  zbSqlSortVariants(mixed, 0, 4);
  EXPECT_TRUE(mixed[0].IsEmpty());
  EXPECT_EQ(mixed[1].VarType(), varInt64);
  EXPECT_EQ(mixed[2].VarType(), varDouble);
  EXPECT_EQ(mixed[3].VarType(), varByte);
  EXPECT_EQ(mixed[4].VarType(), varInteger);
  // Unlike the set, which takes values it cannot compare as different, the sort needs an order and
  // lets the conversion error through.
  TzbDynVariantArray bad = {Wide(u"abc"), Variant(int32_t{1}), Variant(int32_t{0})};
  EXPECT_FALSE(zbMessageOf([&] { zbSqlSortVariants(bad, 0, 2); }).empty());
}
