/*
 * Pins down how two SQL values are compared, from the operator tables up to a whole relation. The
 * type rules decide which types may meet and what type a pair yields. zbSqlCompareVariants puts
 * two values in order, and zbSqlEvalRelation turns an operator, two values, their locales and the
 * trimming flags into a plain bool. Native comparers answer just equality, straight from the
 * record bytes of two fields, and they use result codes of their own. The compare-flags node
 * carries locale options as text, as a stream and onto a locale descriptor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/zbllCollation.h"
#include "foundation/zbllStreams.h"
#include "platform/zbDateTime.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "tests/sql/zbsqlCondExpTestSupport.h"

namespace {

// Windows locale identifiers. Where a comparison takes such a number, 0 means no locale and gives
// ordinal order.
constexpr uint32_t kEnglishUS = 1033;
constexpr uint32_t kGerman = 1031;

// Evaluates a relation without locales, so text is ordered by code unit. The last argument, false,
// leaves the locale check switched on; two null locales pass it.
bool Rel(TzbSqlRelOp aOp, const Variant& a, const Variant& b, bool aTrimLeft = false,
         bool aTrimRight = false) {
  return zbSqlEvalRelation(aOp, a, b, nullptr, nullptr, aTrimLeft, aTrimRight, false);
}

// The text ends at the first U+0000 of the pointer. A value with an embedded U+0000 has to be
// built with an explicit length, as one row of the ordering table does.
Variant Wide(const char16_t* aText) { return Variant(std::u16string(aText)); }

}  // namespace

// ---------------------------------------------------------------------------
// Operators and truth values

TEST(SqlRelOp, InverseAndSwapAreTheirOwnInverses) {
  // Both tables are indexed by the enum value, so a new operator needs an entry in each of them.
  for (int op = 0; op < zbSqlRelOpCount; ++op) {
    const auto o = static_cast<TzbSqlRelOp>(op);
    EXPECT_EQ(zbSqlRelOpInverse[zbSqlRelOpInverse[o]], o);
    // The swapped operator is the one to use when the operands change places: 5 < x becomes x > 5.
    // roNone marks an operator without such a form, and from there no way leads back, hence the
    // guard.
    const TzbSqlRelOp swapped = zbSqlRelOpSwapped[o];
    if (swapped != roNone) {
      EXPECT_EQ(zbSqlRelOpSwapped[swapped], o);
    }
  }
  // Inverse and swap are easily confused: NOT a <= b is a > b, while a <= b with its operands
  // exchanged is b >= a.
  EXPECT_EQ(zbSqlRelOpInverse[roLE], roG);
  EXPECT_EQ(zbSqlRelOpInverse[roBeginsWith], roDoesNotBeginWith);
  EXPECT_EQ(zbSqlRelOpInverse[roInList], roNotInList);
  EXPECT_EQ(zbSqlRelOpSwapped[roL], roG);
  EXPECT_EQ(zbSqlRelOpSwapped[roLE], roGE);
  EXPECT_EQ(zbSqlRelOpSwapped[roNE], roNE);
  EXPECT_EQ(zbSqlRelOpSwapped[roInList], roNone);
  // Unknown collapses to False here, so a NOT has to be applied before this conversion. Applied
  // afterwards, it would turn an unknown answer into True.
  EXPECT_FALSE(zbSqlTriStateToBool[tsbUnknown]);
  EXPECT_FALSE(zbSqlTriStateToBool[tsbFalse]);
  EXPECT_TRUE(zbSqlTriStateToBool[tsbTrue]);
}

// ---------------------------------------------------------------------------
// Type classes and combinations

TEST(SqlTypeRules, ClassesPartitionTheTypes) {
  for (int t = 0; t < zbFieldTypeCount; ++t) {
    const auto type = static_cast<TzbFieldType>(t);
    // This holds in one direction: an integer type is numeric, but a numeric type such as
    // zbtFmtBCD need not be an integer.
    if (zbSqlIsIntegerType(type)) {
      EXPECT_TRUE(zbSqlIsNumericType(type));
    }
    if (zbSqlIsStringType(type)) {
      EXPECT_TRUE(zbSqlIsStringOrBlobType(type));
    }
    // Addable is exactly the union of the numeric, date-time and string classes. A type that joins
    // one of them becomes addable too, and both predicates have to change together.
    EXPECT_EQ(zbSqlIsAddableType(type),
              zbSqlIsNumericType(type) || zbSqlIsDateTimeType(type) || zbSqlIsStringType(type));
    EXPECT_EQ(zbSqlIsNonDateAddableType(type), zbSqlIsAddableType(type) && !zbSqlIsDateTimeType(type));
  }
  EXPECT_TRUE(zbSqlIsIntegerType(zbtRecRev));
  EXPECT_FALSE(zbSqlIsNumericType(zbtBoolean));
  EXPECT_TRUE(zbSqlIsNumericType(zbtFmtBCD));
  EXPECT_TRUE(zbSqlIsStringOrBlobType(zbtBlobGraphic));
  EXPECT_FALSE(zbSqlIsStringOrBlobType(zbtByteArray));
  // Since the loop ties addable to numeric, date-time or string, this also shows that none of
  // these six types belongs to those classes; an interval, for one, is not a date-time type.
  for (TzbFieldType t : {zbtBoolean, zbtInterval, zbtBlob, zbtBlobGraphic, zbtByteArray, zbtGuid})
    EXPECT_FALSE(zbSqlIsAddableType(t)) << t;
  // The first value past the last type. The predicates have to answer False for it, so a lookup by
  // type needs a bounds check.
  const auto outside = static_cast<TzbFieldType>(zbFieldTypeCount);
  EXPECT_FALSE(zbSqlIsIntegerType(outside));
  EXPECT_FALSE(zbSqlIsAddableType(outside));
}

TEST(SqlTypeRules, CombinationTable) {
  struct Case {
    TzbFieldType a, b, combined;
  };
  // Two integers widen to Int64, which holds the ranges of both Int32 and Word32. Currency stays
  // Currency beside an integer but becomes Double beside a Single. For text the order counts: Char
  // with ShortString gives NullString, while ShortString with Char stays ShortString.
  const Case cases[] = {
      {zbtByte, zbtByte, zbtInt64},
      {zbtInt32, zbtWord32, zbtInt64},
      {zbtInt32, zbtDouble, zbtDouble},
      {zbtDouble, zbtInt32, zbtDouble},
      {zbtSingle, zbtCurrency, zbtDouble},
      {zbtBCD, zbtBCD, zbtBCD},
      {zbtCurrency, zbtInt16, zbtCurrency},
      {zbtChar, zbtShortString, zbtNullString},
      {zbtShortString, zbtChar, zbtShortString},
      {zbtBlobMemo, zbtWideChar, zbtWideString},
      {zbtWideChar, zbtBlobMemo, zbtBlobWideMemo},
      {zbtShortString, zbtNullString, zbtNullString},
      {zbtBlobWideMemo, zbtChar, zbtBlobWideMemo},
      {zbtChar, zbtChar, zbtNullString},
      {zbtInt32, zbtChar, zbtInt32},  // neither pair: the first type
      {zbtDate, zbtInt32, zbtDate},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zbSqlCombinedFieldType(c.a, c.b), c.combined) << c.a << " with " << c.b;
  // Outside the character table: the first type, but the wide types widen.
  EXPECT_EQ(zbSqlCombinedStringType(zbtWideChar, zbtInt32), zbtWideString);
  // A wide memo is already the widest text form, so it stays what it is, whereas the WideChar
  // above grows to WideString.
  EXPECT_EQ(zbSqlCombinedStringType(zbtBlobWideMemo, zbtInt32), zbtBlobWideMemo);
  EXPECT_EQ(zbSqlCombinedStringType(zbtChar, zbtInt32), zbtChar);
  EXPECT_EQ(zbSqlCombinedStringType(zbtInt32, zbtChar), zbtInt32);
}

TEST(SqlTypeRules, WiderFieldIsTheOneWhoseTypeTheCombinationTakes) {
  TzbFakeFieldProxy int32(zbtInt32, 4), dbl(zbtDouble, 8), int16(zbtInt16, 2), chr(zbtChar, 1),
      wide(zbtWideString, 20), date(zbtDate, 4);
  // The answers fit one rule: if the combined type equals the first field's type, the first field
  // is taken, otherwise the second. Int32 with Double combines to Double, which is not the first
  // type, so the second field wins; in the reversed call the first one does.
  EXPECT_EQ(zbSqlWiderFieldOf(&int32, &dbl), &dbl);
  EXPECT_EQ(zbSqlWiderFieldOf(&dbl, &int32), &dbl);
  // The name promises more than the rule gives: of two integer fields the second is returned even
  // when it is the narrower one, here 2 bytes against 4.
  EXPECT_EQ(zbSqlWiderFieldOf(&int32, &int16), &int16);  // Int64 differs from Int32
  EXPECT_EQ(zbSqlWiderFieldOf(&chr, &wide), &wide);
  EXPECT_EQ(zbSqlWiderFieldOf(&wide, &chr), &wide);
  EXPECT_EQ(zbSqlWiderFieldOf(&date, &int32), &date);
  EXPECT_EQ(zbSqlWiderFieldOf(&int32, &int32), &int32);
}

// ---------------------------------------------------------------------------
// Comparability

TEST(SqlTypeRules, ComparabilityTable) {
  struct Case {
    TzbFieldType first, second;
    bool accepted;
  };
  // The relation is not symmetric: an Int64 may meet a Boolean on its right, but a Boolean on the
  // left refuses an Int32. Date and time types have to match exactly, a Guid refuses text on
  // either side, and a memo counts as text, so it does not meet a plain blob.
  const Case cases[] = {
      {zbtInt64, zbtBoolean, true},        {zbtAutoInc, zbtBoolean, false},
      {zbtByte, zbtBoolean, true},         {zbtDouble, zbtBoolean, false},
      {zbtBoolean, zbtInt32, false},       {zbtRecRev, zbtFmtBCD, true},
      {zbtDate, zbtDateTime, false},       {zbtDateTime, zbtDateTime, true},
      {zbtGuid, zbtNullString, false},     {zbtNullString, zbtGuid, false},
      {zbtInterval, zbtDateTime, false},   {zbtDateTime, zbtInterval, false},
      {zbtBlob, zbtByteArray, true},       {zbtBlobGraphic, zbtBlob, true},
      {zbtBlobMemo, zbtBlob, false},       {zbtBlob, zbtBlobMemo, false},
      {zbtChar, zbtBlobWideMemo, true},    {zbtInt32, zbtNullString, false},
  };
  // Acceptance shows as the absence of an error. The null proxy means that no session option can
  // relax the rules.
  for (const Case& c : cases)
    EXPECT_EQ(zbSqlErrorText([&] { zbSqlCheckComparable(c.first, c.second, "x", nullptr); }).empty(),
              c.accepted)
        << c.first << " against " << c.second;
  // The types appear in operand order, and the caller's text is appended as it stands. The caller
  // therefore has to supply the operator's place and the expression.
  EXPECT_EQ(zbSqlErrorText([] { zbSqlCheckComparable(zbtAutoInc, zbtBoolean, "= at line 1, pos 3 [a = b]", nullptr); }),
            "Type mismatch (zbtAutoInc <> zbtBoolean) when comparing = at line 1, pos 3 [a = b]");
}

TEST(SqlTypeRules, SessionOptionsRelaxComparabilityOnlyWithTheExactText) {
  TzbBatchWorld world;
  TzbSqlDatabaseProxy* proxy = world.Proxy.get();
  // Asks through the session's proxy on each call, so an option set between two calls shows in the
  // next answer.
  auto accepted = [&](TzbFieldType a, TzbFieldType b) {
    return zbSqlErrorText([&] { zbSqlCheckComparable(a, b, "x", proxy); }).empty();
  };
  EXPECT_FALSE(accepted(zbtDate, zbtDateTime));
  EXPECT_FALSE(accepted(zbtBoolean, zbtInt32));
  // Options stay set for the rest of the test, so the strict answers have to be checked before
  // this point.
  ASSERT_EQ(world.Session->esoOptionSet("EXTENDED_DATETIME_COMPATIBLE", "1"), 0u);
  // The setter reports success for "yes", yet the option still counts as unset: the Boolean
  // against Int32 below is refused until the value is exactly "1".
  ASSERT_EQ(world.Session->esoOptionSet("NONSTRICTASSIGNMENT", "yes"), 0u);
  EXPECT_TRUE(accepted(zbtDate, zbtDateTime));
  EXPECT_TRUE(accepted(zbtTime, zbtDate));
  // The date option relaxes date, time and date-time among themselves. An interval stays outside
  // that group.
  EXPECT_FALSE(accepted(zbtInterval, zbtDateTime));
  EXPECT_FALSE(accepted(zbtBoolean, zbtInt32));
  ASSERT_EQ(world.Session->esoOptionSet("NONSTRICTASSIGNMENT", "1"), 0u);
  EXPECT_TRUE(accepted(zbtBoolean, zbtInt32));
  // The second option lets a Boolean meet a number, not a date, even with both options set.
  EXPECT_FALSE(accepted(zbtBoolean, zbtDateTime));
  // Without a server database both count as unset.
  TzbCallLog log;
  TzbFakeDatabaseProxy bare(log, nullptr);
  EXPECT_FALSE(zbSqlOptionSet(&bare, "NONSTRICTASSIGNMENT"));
  EXPECT_TRUE(zbSqlOptionSet(proxy, "NONSTRICTASSIGNMENT"));
}

// ---------------------------------------------------------------------------
// Ordering of two values

TEST(SqlCompareVariants, FastPathsAndGeneralPathTable) {
  struct Case {
    Variant left, right;
    // 0 means left before right, 1 equal, 2 left after right, and 3 that the two have no order
    // because a Null or a NaN is involved.
    int32_t expected;
  };
  // Mixed integers have to be widened before they are compared. In 32 bits, 4000000000 read as
  // signed is -294967296, and -1 read as unsigned is 4294967295; either way the first row would
  // come out as less instead of greater. Currency holds ten-thousandths, so 15000 equals 1.5.
  // Empty is a value that sorts first, unlike Null, which has no order at all.
  const Case cases[] = {
      {Variant(uint32_t{4000000000u}), Variant(int32_t{-1}), 2},
      {Variant(int64_t{-1}), Variant(uint8_t{255}), 0},
      {Variant(int16_t{-5}), Variant(uint16_t{5}), 0},
      {Variant(int8_t{-1}), Variant(uint32_t{0}), 0},
      {Variant(int64_t{INT64_MAX}), Variant(int64_t{INT64_MIN}), 2},
      {Variant(false), Variant(true), 0},
      {Variant(true), Variant(true), 1},
      {Variant(0.5f), Variant(0.25f), 2},
      {Variant(0.1), Variant(0.1), 1},
      {Variant::FromDate(1.0), Variant::FromDate(2.0), 0},
      {Variant::Null(), Variant(int32_t{1}), 3},
      {Variant::Null(), Variant::Null(), 3},
      {Variant(std::nan("")), Variant(1.0), 3},
      {Variant(), Variant(int32_t{-1}), 0},  // Empty first
      {Variant(), Variant(), 1},
      {Variant(int32_t{1}), Variant(1.0), 1},
      {Variant::FromCurrency(15000), Variant(1.5), 1},
      {Wide(u"10"), Variant(int32_t{9}), 2},  // a text against a number as numbers
      {Variant(true), Variant(int64_t{1}), 0},  // True counts as -1
      {Wide(u"B"), Wide(u"a"), 0},              // ordinal without a locale
      {Wide(u"ab"), Wide(u"abc"), 0},
      {Wide(u"\U0001F600"), Wide(u"\uFFFD"), 0},  // code units, not code points
      {Variant(std::u16string(u"ab\0z", 4)), Wide(u"ab"), 1},  // a text ends at U+0000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(VarTypeAsText(c.left.VarType()) + " vs " + VarTypeAsText(c.right.VarType()));
    EXPECT_EQ(zbSqlCompareVariants(c.left, c.right, 0, 0), c.expected);
    // Exchanging the operands trades less for greater and leaves equal and unordered as they are.
    const int32_t mirrored = c.expected == 0 ? 2 : c.expected == 2 ? 0 : c.expected;
    EXPECT_EQ(zbSqlCompareVariants(c.right, c.left, 0, 0), mirrored);
  }
  // This variant differs for a pair of Nulls alone; a single Null still has no order, not even
  // against 0.
  EXPECT_EQ(zbSqlCompareVariantsNullEqual(Variant::Null(), Variant::Null(), 0, 0), 1);
  EXPECT_EQ(zbSqlCompareVariantsNullEqual(Variant::Null(), Variant(int32_t{0}), 0, 0), 3);
  // A text that is no number cannot be compared with one. That is an error, not the unordered
  // answer 3.
  EXPECT_FALSE(zbMessageOf([] { zbSqlCompareVariants(Wide(u"abc"), Variant(int32_t{1}), 0, 0); }).empty());
}

TEST(SqlCompareVariants, LocaleOrderAgreesWithTheCollation) {
  // Under a locale 'a' comes before 'B'; ignoring width a full-width letter
  // equals its plain form.
  EXPECT_EQ(zbSqlCompareVariants(Wide(u"a"), Wide(u"B"), kEnglishUS, 0), 0);
  // Without a locale the code units decide: B is 66 and a is 97, so the order is the reverse of
  // the one above.
  EXPECT_EQ(zbSqlCompareVariants(Wide(u"B"), Wide(u"a"), 0, 0), 0);
  EXPECT_EQ(zbSqlCompareVariants(Wide(u"\uFF41"), Wide(u"a"), kEnglishUS, NORM_IGNOREWIDTH), 1);
  EXPECT_NE(zbSqlCompareVariants(Wide(u"\uFF41"), Wide(u"a"), kEnglishUS, 0), 1);
  // Texts on which language rules and code units disagree: empty, differing in case, accented and
  // hyphenated.
  const std::vector<std::u16string> texts = {u"", u"a", u"A", u"b", u"\u00E9", u"e", u"co-op", u"coop"};
  const TzbCollation& collation = zbSharedCollation(kGerman, NORM_IGNORENONSPACE);
  // All 64 ordered pairs are checked. Adding one moves the collation's -1, 0 and 1 onto the scale
  // 0, 1 and 2.
  for (const auto& a : texts)
    for (const auto& b : texts)
      EXPECT_EQ(zbSqlCompareVariants(Variant(a), Variant(b), kGerman, NORM_IGNORENONSPACE),
                collation.Compare(a, b) + 1);
}

// ---------------------------------------------------------------------------
// Relations

TEST(SqlEvalRelation, TolerancesNullsAndTrimming) {
  // In binary the sum is slightly above 0.3, about 0.30000000000000004.
  const double sum = 0.1 + 0.2;
  const double msec = EncodeTime(0, 0, 0, 2) - EncodeTime(0, 0, 0, 1);
  // A TDateTime counts days in a Double. Around this date neighbouring values lie about 7e-12 day
  // apart and a millisecond is about 1.2e-8 day, so half a millisecond survives the addition and
  // can be told apart.
  const TDateTime day = EncodeDate(2026, 12, 18) + EncodeTime(10, 0, 0, 0);
  struct Case {
    const char* name;
    TzbSqlRelOp op;
    Variant left, right;
    // Left and right name the operand, not the end of the text: either flag strips trailing spaces
    // from its own side. Tabs and no-break spaces stay.
    bool trimLeft, trimRight, expected;
  };
  // Tolerance applies to = and <> but not to <, so 0.3 and 0.1 + 0.2 are equal and ordered at
  // once. A Boolean has two rules as well: = asks whether the number is 1, so False = 2 holds,
  // while <> goes by the ordering, where True is -1. True = 1 and True <> 1 are therefore both
  // True. With a Null or a NaN the answer is False even for <>, so a False here does not imply
  // that the inverse operator holds.
  const Case cases[] = {
      {"0.1 + 0.2 = 0.3", roEQ, Variant(sum), Variant(0.3), false, false, true},
      {"0.3 < 0.1 + 0.2", roL, Variant(0.3), Variant(sum), false, false, true},
      {"0.1 + 0.2 <> 0.3", roNE, Variant(sum), Variant(0.3), false, false, false},
      {"singles within 1e-10", roEQ, Variant(0.1f), Variant(0.1f), false, false, true},
      {"dates 0.5 ms apart", roEQ, Variant::FromDate(day), Variant::FromDate(day + msec / 2), false, false, true},
      {"dates 1 ms apart", roEQ, Variant::FromDate(day), Variant::FromDate(day + msec), false, false, false},
      {"dates 1 ms apart <>", roNE, Variant::FromDate(day), Variant::FromDate(day + msec), false, false, true},
      {"dates ordered", roL, Variant::FromDate(day), Variant::FromDate(day + msec / 2), false, false, true},
      {"currencies one unit apart", roEQ, Variant::FromCurrency(10000), Variant::FromCurrency(10001), false, false, false},
      {"currencies equal", roGE, Variant::FromCurrency(10000), Variant::FromCurrency(10000), false, false, true},
      {"NULL = NULL", roEQ, Variant::Null(), Variant::Null(), false, false, false},
      {"NULL <> 1", roNE, Variant::Null(), Variant(int32_t{1}), false, false, false},
      {"1 >= NULL", roGE, Variant(int32_t{1}), Variant::Null(), false, false, false},
      {"Empty is not Null", roL, Variant(), Variant(int32_t{1}), false, false, true},
      {"'abc' = 'abc  '", roEQ, Wide(u"abc"), Wide(u"abc  "), false, false, false},
      {"'abc' = 'abc  ' trimmed", roEQ, Wide(u"abc"), Wide(u"abc  "), false, true, true},
      {"'abc  ' = 'abc' trimmed left", roEQ, Wide(u"abc  "), Wide(u"abc"), true, false, true},
      {"trailing tab", roEQ, Wide(u"abc"), Wide(u"abc\t"), true, true, false},
      {"trailing no-break space", roEQ, Wide(u"abc"), Wide(u"abc\u00A0"), true, true, false},
      {"'B' < 'a'", roL, Wide(u"B"), Wide(u"a"), false, false, true},
      {"True = 1", roEQ, Variant(true), Variant(int64_t{1}), false, false, true},
      {"1 = True", roEQ, Variant(int64_t{1}), Variant(true), false, false, true},
      {"False = 0", roEQ, Variant(false), Variant(int64_t{0}), false, false, true},
      {"False = 2", roEQ, Variant(false), Variant(int64_t{2}), false, false, true},
      {"True = 2", roEQ, Variant(true), Variant(int64_t{2}), false, false, false},
      {"True <> 1", roNE, Variant(true), Variant(int64_t{1}), false, false, true},
      {"4000000000 > -1", roG, Variant(uint32_t{4000000000u}), Variant(int32_t{-1}), false, false, true},
      {"-1 < 255", roL, Variant(int64_t{-1}), Variant(uint8_t{255}), false, false, true},
      {"NaN <> 1", roNE, Variant(std::nan("")), Variant(int32_t{1}), false, false, false},
      {"NaN <= 1", roLE, Variant(std::nan("")), Variant(int32_t{1}), false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rel(c.op, c.left, c.right, c.trimLeft, c.trimRight), c.expected) << c.name;
}

TEST(SqlEvalRelation, ByteArraysCompareBytewise) {
  const Variant ab = Variant::FromBytes(std::vector<uint8_t>{'a', 'b'});
  const Variant abc = Variant::FromBytes(std::vector<uint8_t>{'a', 'b', 'c'});
  // Read as a signed byte this would be -1 and sort before 'a'; unsigned it is 255 and sorts after
  // it.
  const Variant high = Variant::FromBytes(std::vector<uint8_t>{0xFF});
  // When one array is the beginning of the other, the shorter comes first.
  EXPECT_TRUE(Rel(roL, ab, abc));
  EXPECT_TRUE(Rel(roEQ, ab, Wide(u"ab")));        // a text as its ANSI bytes
  EXPECT_FALSE(Rel(roEQ, ab, Wide(u"ab  "), true, true));  // no trimming
  EXPECT_TRUE(Rel(roG, high, ab));                 // unsigned bytes
  EXPECT_TRUE(Rel(roNE, ab, abc));
  EXPECT_FALSE(Rel(roEQ, ab, Variant::Null()));
  // No locale check either.
  auto a = zbTestLocale(kEnglishUS);
  // For two texts this pair of locales raises an error.
  auto b = zbTestLocale(kGerman);
  EXPECT_TRUE(zbSqlEvalRelation(roEQ, ab, ab, a.get(), b.get(), false, false, false));
}

TEST(SqlEvalRelation, Locales) {
  auto english = zbTestLocale(kEnglishUS);
  auto german = zbTestLocale(kGerman);
  // The third argument marks the locale of a literal, which gives way to a column's locale instead
  // of clashing with it.
  auto literal = zbTestLocale(kGerman, 0, true);
  auto englishWide = zbTestLocale(kEnglishUS, NORM_IGNOREWIDTH);
  const Variant a = Wide(u"a");
  const Variant b = Wide(u"B");
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlEvalRelation(roEQ, a, b, english.get(), german.get(), false, false, false); }),
            "Incompatible locales");
  // The same language is not enough: the compare flags have to agree too.
  EXPECT_EQ(zbSqlErrorText([&] { zbSqlEvalRelation(roEQ, a, b, english.get(), englishWide.get(), false, false, false); }),
            "Incompatible locales");
  // The caller that checked the locales itself skips the check.
  EXPECT_TRUE(zbSqlEvalRelation(roL, a, b, english.get(), german.get(), false, false, true));
  // A literal adapts to the column: compared under the column's locale.
  EXPECT_TRUE(zbSqlEvalRelation(roL, a, b, literal.get(), english.get(), false, false, false));
  // The full-width letter equals the plain one just because the column's flags ignore width. With
  // the plain English column on the next line the same pair differs.
  EXPECT_TRUE(zbSqlEvalRelation(roEQ, Wide(u"\uFF41"), a, literal.get(), englishWide.get(), false, false, false));
  EXPECT_FALSE(zbSqlEvalRelation(roEQ, Wide(u"\uFF41"), a, literal.get(), english.get(), false, false, false));
  // An operand without a locale follows the other one. When both lack it, as in the next line, the
  // order is ordinal and the answer turns around.
  EXPECT_TRUE(zbSqlEvalRelation(roL, a, b, nullptr, english.get(), false, false, false));
  EXPECT_FALSE(zbSqlEvalRelation(roL, a, b, nullptr, nullptr, false, false, false));
  // A Null operand is False before the locales are looked at.
  EXPECT_FALSE(zbSqlEvalRelation(roEQ, Variant::Null(), b, english.get(), german.get(), false, false, false));
  // roNone is our own mistake.
  EXPECT_THROW(Rel(roNone, a, b), EAssertionFailed);
}

TEST(SqlEvalRelation, LocaleChoice) {
  auto english = zbTestLocale(kEnglishUS, NORM_IGNORESYMBOLS);
  auto literal = zbTestLocale(kGerman, 0, true);
  auto otherLiteral = zbTestLocale(0x0409 + 0x0400, 0, true);
  struct Case {
    const TzbLocaleDescriptor* left;
    const TzbLocaleDescriptor* right;
    uint32_t lcid, flags;
  };
  // A column's locale wins over a literal's on either side, and a literal's wins over none. Of two
  // literals the left one decides, and without any locale both results are 0.
  const Case cases[] = {
      {nullptr, nullptr, 0, 0},
      {english.get(), nullptr, kEnglishUS, NORM_IGNORESYMBOLS},
      {literal.get(), english.get(), kEnglishUS, NORM_IGNORESYMBOLS},
      {english.get(), literal.get(), kEnglishUS, NORM_IGNORESYMBOLS},
      {literal.get(), nullptr, kGerman, 0},
      {nullptr, literal.get(), kGerman, 0},
      {literal.get(), otherLiteral.get(), kGerman, 0},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that both results are written in every case, including the one where
    // they become 0.
    uint32_t lcid = 99, flags = 99;
    zbSqlCompareLocale(c.left, c.right, lcid, flags);
    EXPECT_EQ(lcid, c.lcid);
    EXPECT_EQ(flags, c.flags);
  }
  TzbLocaleDescriptor* chosen = nullptr;
  EXPECT_TRUE(zbSqlCompatibleLocale(literal.get(), english.get(), chosen));
  EXPECT_EQ(chosen, english.get());
  EXPECT_TRUE(zbSqlCompatibleLocale(english.get(), nullptr, chosen));
  EXPECT_EQ(chosen, english.get());
  auto german = zbTestLocale(kGerman);
  EXPECT_FALSE(zbSqlCompatibleLocale(english.get(), german.get(), chosen));
  // A separate descriptor with the same content is compatible, so the check goes by content and
  // not by pointer.
  auto germanToo = zbTestLocale(kGerman);
  EXPECT_TRUE(zbSqlLocalesCompatible(german.get(), germanToo.get()));
  EXPECT_EQ(zbSqlTrimTrailingSpaces(u" a b  "), u" a b");
  // Trimming stops at the first character from the end that is not a space: the space goes, the
  // tab before it stays.
  EXPECT_EQ(zbSqlTrimTrailingSpaces(u"a\t "), u"a\t");
  EXPECT_EQ(zbSqlTrimTrailingSpaces(u"   "), u"");
}

// ---------------------------------------------------------------------------
// Native comparers

TEST(SqlNativeComparer, ChosenByTheFirstFieldsType) {
  struct Case {
    TzbFieldType type;
    const char* className;
  };
  // A type with a comparer can be judged equal by its bytes. A Double has none, since = on Doubles
  // allows a tolerance that equal bytes cannot express. AutoInc shares the comparer of Word32.
  const Case cases[] = {
      {zbtBoolean, "TzbSqlBooleanComparer"},     {zbtChar, "TzbSqlCharComparer"},
      {zbtWideChar, "TzbSqlWideCharComparer"},   {zbtByte, "TzbSqlByteComparer"},
      {zbtWord16, "TzbSqlWord16Comparer"},       {zbtWord32, "TzbSqlWord32Comparer"},
      {zbtAutoInc, "TzbSqlWord32Comparer"},      {zbtInt8, "TzbSqlInt8Comparer"},
      {zbtInt16, "TzbSqlInt16Comparer"},         {zbtInt32, "TzbSqlInt32Comparer"},
      {zbtInt64, "TzbSqlInt64Comparer"},         {zbtShortString, "TzbSqlShortStringComparer"},
      {zbtNullString, "TzbSqlNullStringComparer"}, {zbtWideString, "TzbSqlWideStringComparer"},
      {zbtDouble, nullptr},                      {zbtDate, nullptr},
      {zbtGuid, nullptr},                        {zbtBlobMemo, nullptr},
  };
  for (const Case& c : cases) {
    TzbFakeFieldProxy f1(c.type, 16), f2(c.type, 16);
    const auto comparer = zbSqlCreateNativeComparer(&f1, &f2);
    // No comparer is a regular answer, not an error. Callers have to expect null and compare the
    // values instead.
    if (!c.className) {
      EXPECT_EQ(comparer, nullptr) << c.type;
      continue;
    }
    // Has to stop the test on null, because the next line goes through the pointer.
    ASSERT_NE(comparer, nullptr) << c.type;
    EXPECT_EQ(comparer->ClassName(), c.className);
  }
  // 8-bit text under two LCIDs has no binary comparison.
  for (TzbFieldType type : {zbtShortString, zbtNullString}) {
    // The third argument is the field's LCID; the type and size are equal, so the locale alone
    // rules the comparer out.
    TzbFakeFieldProxy f1(type, 16, kEnglishUS), f2(type, 16, kGerman);
    EXPECT_EQ(zbSqlCreateNativeComparer(&f1, &f2), nullptr);
  }
}

TEST(SqlNativeComparer, ComparesTheRecordBytes) {
  TzbFakeFieldProxy w1(zbtWideString, 20), w2(zbtWideString, 20);
  // The comparer is created once and reads the fields at each Compare, so later changes to w1 and
  // w2 show in its answers. Both fields have to outlive it.
  auto wide = zbSqlCreateNativeComparer(&w1, &w2);
  w1.SetWide(u"abc");
  w2.SetWide(u"ABC");
  // Native codes are not those of the ordering: 0 means that a field is Null, 1 different and 2
  // equal. They say nothing about which value is greater, and case counts.
  EXPECT_EQ(wide->Compare(), 1);
  w2.SetWide(u"abc");
  EXPECT_EQ(wide->Compare(), 2);
  w2.SetWide(u"abcd");
  EXPECT_EQ(wide->Compare(), 1);
  // The field's text is left in place; the Null flag alone decides, ahead of the bytes.
  w2.Null = true;
  EXPECT_EQ(wide->Compare(), 0);

  TzbFakeFieldProxy b1(zbtBoolean, 1), b2(zbtBoolean, 1);
  auto boolean = zbSqlCreateNativeComparer(&b1, &b2);
  // True has more than one byte form, so Boolean bytes are compared as zero or non-zero and not
  // for identity.
  b1.SetValue(uint8_t{1});
  b2.SetValue(uint8_t{0xFF});
  EXPECT_EQ(boolean->Compare(), 2);  // any two non-zero bytes
  b2.SetValue(uint8_t{0});
  EXPECT_EQ(boolean->Compare(), 1);
  b1.Null = true;
  EXPECT_EQ(boolean->Compare(), 0);

  TzbFakeFieldProxy i1(zbtInt64, 8), i2(zbtInt64, 8);
  auto int64 = zbSqlCreateNativeComparer(&i1, &i2);
  i1.SetValue(int64_t{1} << 40);
  i2.SetValue(int64_t{1} << 40);
  EXPECT_EQ(int64->Compare(), 2);
  i2.SetValue((int64_t{1} << 40) + 1);
  EXPECT_EQ(int64->Compare(), 1);

  // A short string: the length byte and the bytes it counts; what lies
  // beyond does not count.
  TzbFakeFieldProxy s1(zbtShortString, 8), s2(zbtShortString, 8);
  auto shortString = zbSqlCreateNativeComparer(&s1, &s2);
  // The literal is split because a hex escape swallows every hex digit after it: "\x02ab" would be
  // read as a single escape. The length 2 covers "ab", which leaves X and Y outside the
  // comparison.
  s1.Set("\x02" "abX", 4);
  s2.Set("\x02" "abY", 4);
  EXPECT_EQ(shortString->Compare(), 2);
  // Now the length bytes differ, 2 against 3, and that alone makes the strings different.
  s2.Set("\x03" "abY", 4);
  EXPECT_EQ(shortString->Compare(), 1);
  s1.Set("\xFF" "abc", 4);  // damaged: counts only to the field's end
  s2.Set("\xFF" "abc", 4);
  EXPECT_EQ(shortString->Compare(), 2);

  TzbFakeFieldProxy n1(zbtNullString, 6), n2(zbtNullString, 6);
  auto nullString = zbSqlCreateNativeComparer(&n1, &n2);
  // The size is passed explicitly because the data goes on past the zero byte. The comparison ends
  // at that zero, so x and y do not matter.
  n1.Set("ab\0x", 4);
  n2.Set("ab\0y", 4);
  EXPECT_EQ(nullString->Compare(), 2);
  n1.Set("abcdef", 6);  // no terminator: the whole field
  n2.Set("abcdef", 6);
  EXPECT_EQ(nullString->Compare(), 2);
  // The first five bytes agree; the missing sixth character makes the difference.
  n2.Set("abcde", 5);
  EXPECT_EQ(nullString->Compare(), 1);
}

// ---------------------------------------------------------------------------
// The compare-flags node

TEST(SqlCompareFlags, TextStreamCopyAndEquality) {
  TzbSqlCompareFlags flags(nullptr);
  EXPECT_EQ(flags.ToString(), "");
  flags.FIgnoreWidth = true;
  flags.FUseStringSort = true;
  // Each option brings its own leading space, so the text can be appended directly to what
  // precedes it, and no options give an empty text.
  EXPECT_EQ(flags.ToString(), " IGNORE WIDTH USE STRING SORT");

  TzbBytes expected;
  zbPutHeader(expected, "TzbSqlCompareFlags");
  // One byte per flag after the header, in the order kana type, non-space, symbols, width, string
  // sort. Changing this order would misread streams already written.
  for (uint8_t b : {0, 0, 0, 1, 1}) expected.push_back(b);
  EXPECT_EQ(zbSqlNodeBytes(flags), expected);

  TzbSqlCompareFlags all(nullptr);
  all.FIgnoreKanaType = all.FIgnoreNonSpace = all.FIgnoreSymbols = all.FIgnoreWidth = all.FUseStringSort = true;
  EXPECT_EQ(all.ToString(), " IGNORE KANA TYPE IGNORE NON-SPACE IGNORE SYMBOLS IGNORE WIDTH USE STRING SORT");

  // Each flag alone streams to its own place and reads back.
  for (int i = 0; i < 5; ++i) {
    TzbSqlCompareFlags one(nullptr);
    bool* fields[] = {&one.FIgnoreKanaType, &one.FIgnoreNonSpace, &one.FIgnoreSymbols, &one.FIgnoreWidth,
                      &one.FUseStringSort};
    *fields[i] = true;
    const TzbBytes bytes = zbSqlNodeBytes(one);
    // The five flag bytes end the record, so flag i is found at size - 5 + i; for the symbols
    // flag, i = 2, that is the third byte from the end.
    EXPECT_EQ(bytes[bytes.size() - 5 + static_cast<size_t>(i)], 1);
    const auto back = zbSqlReadBytes(bytes, nullptr);
    EXPECT_TRUE(one.Equals(back.get()));
    // The node being compared has two flags set and each of these has one, so they differ even
    // when they share a flag.
    EXPECT_FALSE(flags.Equals(back.get()));
  }

  const auto copy = flags.Clone(nullptr);
  EXPECT_TRUE(flags.Equals(copy.get()));
  EXPECT_FALSE(flags.Equals(nullptr));
  TzbSqlNodeList list(nullptr);
  // A null or a node of another class is simply unequal, whereas assigning from another class is
  // an error.
  EXPECT_FALSE(flags.Equals(&list));
  EXPECT_FALSE(zbSqlErrorText([&] { flags.Assign(list); }).empty());

  // The descriptor starts with a flag the node does not have. It is gone afterwards, so ApplyTo
  // replaces the flags rather than adding to them.
  auto locale = zbTestLocale(kEnglishUS, NORM_IGNORESYMBOLS);
  flags.ApplyTo(*locale);
  EXPECT_EQ(locale->GetFlags(), NORM_IGNOREWIDTH | SORT_STRINGSORT);

  // A record cut short is a damaged stream.
  TzbBytes cut = zbSqlNodeBytes(flags);
  // Just the last flag byte is missing. The reader has to raise the error and not take the flag as
  // False.
  cut.pop_back();
  EXPECT_EQ(zbErrorCodeOf([&] { zbSqlReadBytes(cut, nullptr); }), 15498u);
}
