// Key relations and row ranges: the rows a range reads, then tested by the
// condition, are the rows a full scan accepts; the ranges of the edge
// cases; known values during and after a read.
#include <gtest/gtest.h>

#include <random>

#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "tests/sql/zbsqlRowRangeTestSupport.h"

namespace {

// Helpers shared by the tests below. Read sends one range through a join and keeps the number of
// records read; Ranges then turns the table's RangeLog and that number into text. Read does not
// clear RangeLog, so a test that reads a table again and looks at its ranges clears the log in
// between.
class SqlRowRange : public TzbRowRangeTest {
 protected:
  // Reads aRange alone through a join on aTerm; the row numbers written.
  std::vector<int64_t> Read(TzbMemTable& aTable, std::unique_ptr<TzbSqlRowRange> aRange,
                            TzbSqlCondTerm& aTerm, bool aReversed = false,
                            std::function<bool()> aOnRow = {}) {
    // The list takes over the range and lives only for this call, so the range with its key
    // relation or filters is gone when Read returns. Whatever a test wants to know about the state
    // during the read it must note in aOnRow.
    TzbSqlRowRangeList list(nullptr);
    list.Add(std::move(aRange));
    TCollector collector;
    collector.Tables = {&aTable};
    collector.OnRow = std::move(aOnRow);
    list.Join(&Context, &aTerm, collector.Callback(), nullptr, aReversed);
    // Reached only when the join returns; if it throws, the count of the previous read stays.
    LastRecordsRead = list.RecordsRead();
    std::vector<int64_t> rows;
    for (const auto& row : collector.Rows) rows.push_back(row[0]);
    return rows;
  }

  // The relation works on the factors of aTerm itself, not on copies: the known-value tests see
  // the mark on the term's factor while rows arrive. The term therefore has to outlive the read.
  std::unique_ptr<TzbSqlRowRange> KeyRange(TzbMemTable& aTable, const std::string& aIndex,
                                           TzbSqlCondTerm& aTerm) {
    auto range = std::make_unique<TzbSqlRowRange>(&aTable);
    range->SetKeyRelation(KeyRelationFor(aTable, aIndex, aTerm));
    return range;
  }

  // Here the range gets copies of the term's factors and picks an index by itself, whereas
  // KeyRange is told which index to use. Read still passes the term to the join, so the originals
  // are tested as well.
  std::unique_ptr<TzbSqlRowRange> FilterRange(TzbMemTable& aTable, TzbSqlCondTerm& aTerm) {
    auto range = std::make_unique<TzbSqlRowRange>(&aTable);
    auto filters = std::make_unique<std::vector<std::unique_ptr<TzbSqlCondFactor>>>();
    for (TzbSqlCondFactor* factor : aTerm.CondFactorList()) {
      // Clone returns the node base type. A copy of a factor is again a factor, so the static_cast
      // holds, and release hands the copy over to the vector as its single owner.
      std::unique_ptr<TzbSqlNode> copy = factor->Clone(&Statement);
      filters->emplace_back(static_cast<TzbSqlCondFactor*>(copy.release()));
    }
    range->SetGlobalFilters(std::move(filters));
    return range;
  }

  // The ranges a read set, one per SetRange: "S=a,b incl E=c excl P3",
  // "-" for an open end; "nothing" when no row was read without a range,
  // "scan" when rows were read without one.
  std::string Ranges(TzbMemTable& aTable) {
    // Without a logged range only the record count tells a read that was skipped from one over the
    // whole table. A scan of an empty table would also count 0 and come out as "nothing", so a
    // test that expects one of these words needs rows in the table.
    if (aTable.RangeLog.empty()) return LastRecordsRead == 0 ? "nothing" : "scan";
    std::string text;
    auto values = [](const TzbSqlVariantArray& aValues) {
      std::string out;
      for (const Variant& v : aValues) out += (out.empty() ? "" : ",") + (v.IsNull() ? "NULL" : v.AsString());
      return out.empty() ? std::string("-") : out;
    };
    for (const auto& call : aTable.RangeLog) {
      if (!text.empty()) text += " | ";
      // Start {2,1} with IncludeLow and End {2,1,5} without IncludeHigh gives "S=2,1 incl E=2,1,5
      // excl". Further calls follow after " | " in the order they were made, so the text also
      // checks the order of the ranges.
      text += "S=" + values(call.Start) + (call.IncludeLow ? " incl" : " excl") + " E=" + values(call.End) +
              (call.IncludeHigh ? " incl" : " excl");
      if (call.PartialLength) text += " P" + std::to_string(call.PartialLength);
    }
    return text;
  }

  // Set by Read and used by Ranges; it belongs to the latest read, whichever table that was on.
  int64_t LastRecordsRead = 0;
};

// --- The model test ---------------------------------------------------------------

class SqlRowRangeModel : public SqlRowRange, public ::testing::WithParamInterface<TModelConfig> {};

// The expected rows come from ScanAccepted, which tests the term on the table without a range. The
// same term is then read through each index of the configuration, through filters and through the
// row builder, and each way has to give exactly these rows.
TEST_P(SqlRowRangeModel, RowsReadThroughTheRangeAreTheRowsAFullScanAccepts) {
  const TModelConfig& config = GetParam();
  TzbMemTable& table = AddTable(config.Columns);
  // A fixed seed with plain remainders repeats the same rows and conditions in each run, since the
  // standard fixes the numbers mt19937 yields. One more or one fewer draw anywhere changes all
  // rounds after it.
  std::mt19937 random(20261219);
  std::vector<TKind> kinds;
  for (const auto& column : config.Columns) kinds.push_back(KindOf(column.Type));
  for (int row = 0; row < 40; ++row) {
    std::vector<Variant> values;
    // About one value in seven is Null, so the ranges also meet Null keys, which a comparison such
    // as a < 300 must not let through.
    for (const TKind& kind : kinds)
      values.push_back(random() % 7 == 0 ? Variant::Null() : kind.Rows[random() % kind.Rows.size()]);
    table.Rows.push_back(values);
  }
  // An index is described by its directions alone: {true, false} means the first column ascending
  // and the second descending. The number of flags is thus the number of leading columns in the
  // key.
  for (size_t i = 0; i < config.Indices.size(); ++i) {
    std::vector<int32_t> fields;
    for (size_t f = 0; f < config.Indices[i].size(); ++f) fields.push_back(static_cast<int32_t>(f));
    table.AddIndex("i" + std::to_string(i), fields, config.Indices[i]);
  }

  for (int round = 0; round < 250; ++round) {
    TzbSqlCondExp condition(&Statement);
    AddRandomFactors(condition, config.Columns, kinds, random);
    // The ranges are tested against this one term but the row builder gets the whole condition.
    // The results can be compared only because the random factors all go into a single term.
    TzbSqlCondTerm& term = *condition.GetCondTerm(0);
    const std::string text = condition.ToString();

    // Has to be in ascending row order, because the rows of each read are sorted before they are
    // compared with it.
    std::vector<int64_t> expected;
    try {
      expected = ScanAccepted(table, term);
    } catch (const Exception&) {
      continue;  // a condition the comparison rules refuse
    }
    // Runs one step past the last index. With two indices, i = 0 and 1 read through key relations
    // and i = 2 reads through the filters.
    for (size_t i = 0; i <= config.Indices.size(); ++i) {
      const bool reversed = random() % 2 == 0;
      table.RangeLog.clear();
      std::vector<int64_t> rows =
          i < config.Indices.size()
              ? Read(table, KeyRange(table, "i" + std::to_string(i), term), term, reversed)
              : Read(table, FilterRange(table, term), term, reversed);
      // An index or a reversed read delivers the rows in another order, so order is left out of
      // the comparison. Sorting keeps duplicates, so a row that two overlapping ranges deliver
      // twice still fails the test.
      std::sort(rows.begin(), rows.end());
      ASSERT_EQ(rows, expected) << config.Name << ":" << text << " through "
                                << (i < config.Indices.size() ? "index i" + std::to_string(i) : "the filters")
                                << ", ranges " << Ranges(table);
      // A mark left on a factor would carry over into the next read of the same term, where it
      // could replace the test of a row. For the same reason the table must not keep its range.
      for (TzbSqlCondFactor* factor : term.CondFactorList()) EXPECT_EQ(factor->KnownValue(), kvUnknown) << text;
      EXPECT_FALSE(table.HasRange) << text;
    }
    // The row builder's plain loop over the whole table gives the same rows.
    TzbSqlRowBuilder builder(&Context, nullptr, nullptr, nullptr, nullptr, &condition, false, false);
    // This range has neither a key relation nor filters, so the condition alone decides about each
    // row. That is why the count of records read must equal the 40 rows of the table, however few
    // are accepted.
    builder.Sources().Add(std::make_unique<TzbSqlRowRange>(&table));
    TCollector collector;
    collector.Tables = {&table};
    int32_t read = 0;
    builder.Execute(&Context, false, collector.Callback(), jmNone, nullptr, read);
    std::vector<int64_t> built;
    for (const auto& row : collector.Rows) built.push_back(row[0]);
    std::sort(built.begin(), built.end());  // read in the table's current order
    ASSERT_EQ(built, expected) << config.Name << ":" << text << " through the row builder";
    EXPECT_EQ(read, static_cast<int32_t>(table.Rows.size()));
  }
}

// The configuration's name becomes part of the test name, so it has to be unique and made of
// letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Keys, SqlRowRangeModel, ::testing::ValuesIn(zbRowRangeModelConfigs()),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- The ranges of the edge cases ------------------------------------------------

struct TEdgeCase {
  const char* Name;
  std::vector<TzbRowRangeTest::TColumnDef> Columns;
  std::vector<bool> Ascending;  // the index over the leading columns
  // All of them are added to one term and so are joined by AND.
  std::vector<std::string> Factors;
  bool FromFilters;  // the range comes from the WHERE filters, not a key relation
  // Written in the notation of Ranges.
  const char* Expected;
};

class SqlRowRangeEdges : public SqlRowRange, public ::testing::WithParamInterface<TEdgeCase> {};

TEST_P(SqlRowRangeEdges, SetTheRangesTheyNeed) {
  const TEdgeCase& c = GetParam();
  TzbMemTable& table = AddTable(c.Columns);
  std::vector<Variant> values(c.Columns.size(), Variant::Null());
  for (int32_t i = 0; i < 3; ++i) {
    // The rows are there to tell "scan" from "nothing"; which of them are accepted is not checked.
    // Text columns get the same value in all rows, the others the row number.
    for (size_t f = 0; f < c.Columns.size(); ++f)
      values[f] = c.Columns[f].Type == zbtChar    ? Variant(u"abc")
                  : c.Columns[f].Type == zbtInt64 ? Variant(int64_t(i))
                                                  : Variant(int32_t(i));
    table.Rows.push_back(values);
  }
  std::vector<int32_t> fields;
  for (size_t f = 0; f < c.Ascending.size(); ++f) fields.push_back(static_cast<int32_t>(f));
  table.AddIndex("i0", fields, c.Ascending);
  TzbSqlCondExp condition(&Statement);
  for (const std::string& factor : c.Factors) AddFactorText(condition, factor);
  TzbSqlCondTerm& term = *condition.GetCondTerm(0);
  Read(table, c.FromFilters ? FilterRange(table, term) : KeyRange(table, "i0", term), term);
  EXPECT_EQ(Ranges(table), c.Expected);
}

// The last number of a column is its length, which the cases rely on: 'abcd' does not fit a key of
// kChar3, while 'abc' leaves room in one of kChar5.
const std::vector<TzbRowRangeTest::TColumnDef> kByte{{"a", zbtByte, 1}};
const std::vector<TzbRowRangeTest::TColumnDef> kInt{{"x", zbtInt32, 4}};
const std::vector<TzbRowRangeTest::TColumnDef> kChar3{{"name", zbtChar, 3}};
const std::vector<TzbRowRangeTest::TColumnDef> kChar5{{"name", zbtChar, 5}};
const std::vector<TzbRowRangeTest::TColumnDef> kABC{{"a", zbtInt32, 4}, {"b", zbtInt32, 4}, {"c", zbtInt32, 4}};

// Both ends open is still a SetRange call, hence "S=- incl E=- incl" and not "scan". On a
// descending index x > 1 AND x <= 9 starts at 9 and ends before 1. For name < 'abcd' on three
// characters the bound is cut to 'abc' and made inclusive, since 'abc' itself is less than 'abcd'
// and would be lost otherwise. The whole numbers between 2.5 and 7.5 are 3 to 7, both included.
// Filters follow the key: b = 1 AND a = 2 gives 2,1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlRowRangeEdges,
    ::testing::Values(
        TEdgeCase{"ByteAboveTheTypeReadsNothing", kByte, {true}, {"a > 300"}, false, "nothing"},
        TEdgeCase{"ByteBelowAboveTheTypeReadsEveryKey", kByte, {true}, {"a < 300"}, false, "S=- incl E=- incl"},
        TEdgeCase{"ByteAboveBelowTheTypeReadsEveryKey", kByte, {true}, {"a > -5"}, false, "S=- incl E=- incl"},
        TEdgeCase{"EqualNullReadsNothing", kInt, {true}, {"x = NULL"}, false, "nothing"},
        TEdgeCase{"IsNullReadsTheNullKey", kInt, {true}, {"x IS NULL"}, false, "S=NULL incl E=NULL incl"},
        TEdgeCase{"InListReadsEachDistinctValueInOrder", kInt, {true}, {"x IN 1, 2, 2, NULL, 3"}, false,
                  "S=1 incl E=1 incl | S=2 incl E=2 incl | S=3 incl E=3 incl"},
        TEdgeCase{"InListTrailingBlanksAreOneValue", kChar3, {true}, {"name IN 'a ', 'a'"}, false,
                  "S=a incl E=a incl"},
        TEdgeCase{"DescendingIndexSwapsTheEnds", kInt, {false}, {"x > 1", "x <= 9"}, false,
                  "S=9 incl E=1 excl"},
        TEdgeCase{"BeginsWithComparesTheLeadingCharacters", kChar5, {true}, {"name LIKE 'abc%'"}, false,
                  "S=abc incl E=abc incl P3"},
        TEdgeCase{"TextBoundLongerThanTheKeyIsCutAndInclusive", kChar3, {true}, {"name < 'abcd'"}, false,
                  "S=- incl E=abc incl"},
        TEdgeCase{"TextEqualLongerThanTheKeyReadsNothing", kChar3, {true}, {"name = 'abcd'"}, false, "nothing"},
        TEdgeCase{"BeginsWithLongerThanTheKeyReadsNothing", kChar3, {true}, {"name LIKE 'abcd%'"}, false,
                  "nothing"},
        TEdgeCase{"InexactIntegerEqualReadsNothing", kInt, {true}, {"x = 2.5"}, false, "nothing"},
        TEdgeCase{"InexactIntegerBoundsAreRoundedOutward", kInt, {true}, {"x > 2.5", "x < 7.5"}, false,
                  "S=3 incl E=7 incl"},
        TEdgeCase{"FilterEqualitiesInKeyOrder", kABC, {true, true, true}, {"b = 1", "a = 2"}, true,
                  "S=2,1 incl E=2,1 incl"},
        TEdgeCase{"FilterBoundAfterTheEqualities", kABC, {true, true, true}, {"b = 1", "a = 2", "c < 5"},
                  true, "S=2,1 incl E=2,1,5 excl"}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

TEST_F(SqlRowRange, OfTwoIndicesScoringAlikeTheEarlierIsUsed) {
  TzbMemTable& table = AddTable({{"a", zbtInt32, 4}, {"b", zbtInt32, 4}});
  table.Rows = {{Variant(int32_t(1)), Variant(int32_t(2))}};
  table.AddIndex("ib", {1}, {true});
  table.AddIndex("ia", {0}, {true});
  // Added last and still the one to be used: the order of the indices counts only between equal
  // scores.
  table.AddIndex("iab", {0, 1}, {true, true});
  TzbSqlCondExp condition(&Statement);
  AddFactorText(condition, "a = 1");
  AddFactorText(condition, "b > 0");
  // ib scores 0 (its field has no equality; the bound counts only after
  // one), ia 1, iab 2, then ia alone against ib with b's equality.
  Read(table, FilterRange(table, *condition.GetCondTerm(0)), *condition.GetCondTerm(0));
  EXPECT_EQ(table.IndexLog.front(), "iab");

  TzbMemTable& second = AddTable({{"c", zbtInt32, 4}});
  second.Rows = {{Variant(int32_t(1))}};
  second.AddIndex("first", {0}, {true});
  // Both indices cover the same field and score 1, so a later index must score strictly higher to
  // replace an earlier one.
  second.AddIndex("second", {0}, {true});
  TzbSqlCondExp other(&Statement);
  AddFactorText(other, "c = 1");
  Read(second, FilterRange(second, *other.GetCondTerm(0)), *other.GetCondTerm(0));
  EXPECT_EQ(second.IndexLog.front(), "first");
}

TEST_F(SqlRowRange, AnInSubqueryReadsEachValueOnce) {
  TzbMemTable& table = AddTable(kInt);
  for (int32_t i = 0; i < 4; ++i) table.Rows.push_back({Variant(i)});
  table.AddIndex("i0", {0}, {true});
  TzbSqlCondExp condition(&Statement);
  auto predicate = std::make_unique<TzbSqlCPIn>(&Statement);
  predicate->SetSimpleExp(Value(predicate.get(), "x"));
  auto clause = std::make_unique<TzbSqlInSub>(predicate.get());
  // The clause takes over the sub-query, the predicate the clause and the condition the predicate.
  // The plain pointers select and sub stay valid through these moves because condition lives to
  // the end of the test.
  auto* select = new TzbFakeSubquery(
      clause.get(), {Variant(int32_t(1)), Variant(int32_t(1)), Variant(int32_t(2)), Variant::Null(),
                     Variant(int32_t(2)), Variant(int32_t(1))});
  clause->SetSubQuery(std::unique_ptr<TzbSqlSELECT>(select));
  TzbSqlInSub* sub = clause.get();
  predicate->SetInClause(std::move(clause));
  AddFactor(condition, std::move(predicate));
  TzbSqlCondTerm& term = *condition.GetCondTerm(0);

  bool alwaysTrue = false;
  // The flag is noted inside the callback because it is set only while the range is being read;
  // after Read it is down again, as checked below.
  const auto rows = Read(table, KeyRange(table, "i0", term), term, false, [&] {
    alwaysTrue = sub->FAlwaysTrue;
    return true;
  });
  // The 1 that comes again after the Null is not read twice.
  EXPECT_EQ(Ranges(table), "S=1 incl E=1 incl | S=2 incl E=2 incl");
  // Row numbers start at 0 and row i holds the value i, so the rows of the values 1 and 2 are 1
  // and 2.
  EXPECT_EQ(rows, (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(alwaysTrue);
  EXPECT_FALSE(sub->FAlwaysTrue);
  EXPECT_FALSE(select->FSpecialInSubquery);

  // Without the sub-query's result table the table is read whole, the IN tested per row.
  select->HasResult = false;
  // Otherwise the two ranges of the first read would still be in the log and hide the scan.
  table.RangeLog.clear();
  EXPECT_EQ(Read(table, KeyRange(table, "i0", term), term), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Ranges(table), "scan");
}

TEST_F(SqlRowRange, InSubqueryTextsOfOneKeyAreReadOnce) {
  TzbMemTable& table = AddTable({{"v", zbtNullString, 4}});
  table.Rows = {{Variant(u"a")}, {Variant(u"a ")}, {Variant(u"b")}};
  table.AddIndex("i0", {0}, {true});
  TzbSqlCondExp condition(&Statement);
  auto predicate = std::make_unique<TzbSqlCPIn>(&Statement);
  predicate->SetSimpleExp(Value(predicate.get(), "v"));
  auto clause = std::make_unique<TzbSqlInSub>(predicate.get());
  // 'a' and 'a ' are two values but one key: reading both would write the
  // rows of that key twice.
  clause->SetSubQuery(std::make_unique<TzbFakeSubquery>(
      clause.get(), std::vector<Variant>{Variant(u"a"), Variant(u"a ")}, zbtNullString));
  predicate->SetInClause(std::move(clause));
  AddFactor(condition, std::move(predicate));
  TzbSqlCondTerm& term = *condition.GetCondTerm(0);
  std::vector<int64_t> expected = ScanAccepted(table, term);
  std::vector<int64_t> rows = Read(table, KeyRange(table, "i0", term), term);
  std::sort(rows.begin(), rows.end());
  // Rows 0 and 1 share the key. Were it read for both values, the sorted result would be 0, 0, 1,
  // 1 and not 0, 1.
  EXPECT_EQ(rows, expected);
}

TEST_F(SqlRowRange, TheGlobalFiltersOfATableAreItsConstantWhereFactors) {
  TzbMemTable& table = AddTable({{"x", zbtInt32, 4}});
  AddTable({{"y", zbtInt32, 4}});
  TzbFakeSubquery select(&Statement);
  TzbSqlJoinTableExp join(&select);
  // Leads from the table through its join to the SELECT whose WHERE is examined.
  table.OwnerNode = &join;
  select.FCondExpWhere = std::make_unique<TzbSqlCondExp>(&select);
  TzbSqlCondExp& where = *select.FCondExpWhere;
  AddFactorText(where, "x = 1");
  AddFactorText(where, "y = 2");  // another table's
  AddFactorText(where, "x > y");  // not constant
  std::vector<std::unique_ptr<TzbSqlCondFactor>> filters;
  TzbSqlRowRange::GetGlobalFilter(&Context, &table, filters);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]->ToString(), where.GetCondTerm(0)->GetCondFactor(0)->ToString());
  // The WHERE still owns its factor, so the filter is a copy with the SELECT as its parent.
  EXPECT_EQ(filters[0]->Parent(), &select);

  // With an OR the factors of one term are no filters of the table.
  zbTestAddCondTerm(where);
  // Emptied so that only the second call can fill it. With x = 1 OR another term, a row with x = 2
  // may be accepted by the other term, and x = 1 as a filter would drop it.
  filters.clear();
  TzbSqlRowRange::GetGlobalFilter(&Context, &table, filters);
  EXPECT_TRUE(filters.empty());
}

// --- Known values ------------------------------------------------------------------

struct TKnownCase {
  const char* Name;
  TzbFieldType Type;
  const char* Factor;
  // What the factor must report each time a row arrives; before and after the read it is
  // kvUnknown.
  TzbSqlKnownValue During;
};

class SqlRowRangeKnown : public SqlRowRange, public ::testing::WithParamInterface<TKnownCase> {};

TEST_P(SqlRowRangeKnown, LastExactlyAsLongAsTheRead) {
  const TKnownCase& c = GetParam();
  TzbMemTable& table = AddTable({{"k", c.Type, 3}});
  // For both types only row 1 matches: the numbers are 0, 1, 2 and the texts x, ab, x.
  for (int32_t i = 0; i < 3; ++i)
    table.Rows.push_back({c.Type == zbtChar ? Variant(i == 1 ? u"ab" : u"x") : Variant(int32_t(i))});
  table.AddIndex("i0", {0}, {true});
  TzbSqlCondExp condition(&Statement);
  TzbSqlCondFactor* factor = AddFactorText(condition, c.Factor);
  TzbSqlCondTerm& term = *condition.GetCondTerm(0);

  std::vector<TzbSqlKnownValue> seen;
  EXPECT_EQ(Read(table, KeyRange(table, "i0", term), term, false,
                 [&] {
                   seen.push_back(factor->KnownValue());
                   return true;
                 }),
            (std::vector<int64_t>{1}));
  // One entry means the callback ran for a single row. For the integer the range already proves
  // the equality; the text equality stays kvUnknown and is tested on the row.
  EXPECT_EQ(seen, (std::vector<TzbSqlKnownValue>{c.During}));
  EXPECT_EQ(factor->KnownValue(), kvUnknown);

  // An error of the read or of the result row: the mark goes, and the
  // table is left in its natural order without a range.
  for (int way = 0; way < 2; ++way) {
    // With 0 the table fails during the read; with -1 it does not fail, and the matching row
    // reaches the callback, which throws.
    table.FailAfter = way == 0 ? 0 : -1;
    EXPECT_THROW(Read(table, KeyRange(table, "i0", term), term, false,
                      [&]() -> bool { throw Exception("row failed"); }),
                 Exception);
    EXPECT_EQ(factor->KnownValue(), kvUnknown);
    EXPECT_EQ(table.CurrentIndex, -1);
    EXPECT_FALSE(table.HasRange);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SqlRowRangeKnown,
                         ::testing::Values(TKnownCase{"IntegerEqualityHoldsForTheRange", zbtInt32, "k = 1", kvTrue},
                                           TKnownCase{"TextEqualityIsTestedPerRow", zbtChar, "k = 'ab'", kvUnknown}),
                         [](const auto& aInfo) { return std::string(aInfo.param.Name); });

// --- What a key relation says of itself --------------------------------------------

TEST_F(SqlRowRange, AKeyRelationDescribesItsSegments) {
  TzbMemTable& table = AddTable(kABC);
  TzbSqlCondExp condition(&Statement);
  AddFactorText(condition, "a = 1");
  AddFactorText(condition, "b > 2");
  AddFactorText(condition, "b < 9");
  table.AddIndex("iab", {0, 1}, {true, true});
  auto relation = KeyRelationFor(table, "iab", *condition.GetCondTerm(0));
  ASSERT_NE(relation, nullptr);
  // The key has the fields a and b. Only a is fixed by an equality, so the equal depth is 1 and
  // the key is no unique value; b > 2 and b < 9 bound the second field on both sides, which makes
  // the segment closed.
  EXPECT_EQ(relation->RelationFieldCount(), 2);
  EXPECT_EQ(relation->EqualKeyDepth(), 1);
  EXPECT_FALSE(relation->UniqueValue());
  EXPECT_TRUE(relation->ClosedSegment());
  EXPECT_TRUE(relation->StartsWithLiterals(&Context));
  EXPECT_TRUE(TzbSqlKeyRelation::IsEqual(relation->Segment(0), relation->Segment(0)));
  EXPECT_FALSE(TzbSqlKeyRelation::IsEqual(relation->Segment(0), relation->Segment(1)));
  // With two segments the valid numbers are 0 and 1; these are the nearest ones outside on either
  // side.
  for (int32_t outside : {-1, 2}) {
    try {
      relation->Segment(outside);
      ADD_FAILURE() << outside;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Index out of range"), std::string::npos) << e.what();
    }
  }

  TzbSqlRowRangeList list(nullptr);
  // Fetched now because the relation is moved into the range below and the variable is null from
  // then on.
  TzbSqlCondFactor* used = relation->CondFactor();
  auto range = std::make_unique<TzbSqlRowRange>(&table);
  range->SetKeyRelation(std::move(relation));
  // A range without a key relation comes first, so the search has to pass over it to find the
  // factor in the second.
  list.Add(std::make_unique<TzbSqlRowRange>(&table));
  list.Add(std::move(range));
  EXPECT_TRUE(list.RelationUsed(used));
  // Picks a factor other than the one the relation names: the third if that is the first, else the
  // first. It gets false although its comparison also shapes the key.
  EXPECT_FALSE(list.RelationUsed(condition.GetCondTerm(0)->GetCondFactor(0) == used
                                     ? condition.GetCondTerm(0)->GetCondFactor(2)
                                     : condition.GetCondTerm(0)->GetCondFactor(0)));
  // The arguments are literals: no range depends on the table.
  EXPECT_EQ(list.DependencyExists(&Context, &table), -1);
}

// --- Derived comparisons -------------------------------------------------------------

// A term that relates two columns by = and each to values gains the
// comparisons that follow (t.p = t.q AND t.q < 3 gives t.p < 3); they must
// not refuse a row the term accepts, also where = is not transitive: two
// Doubles equal within the tolerance, fixed- against variable-length text
// under the trailing-blank rules. The derivation runs before binding; its
// comparisons ask the bound types whether they may decide.
class SqlRowRangeDerived : public SqlRowRange, public ::testing::WithParamInterface<TModelConfig> {};

// Added comparisons are joined by AND and so can only take rows away. A difference between the
// scan before and the scan after the derivation is therefore a row wrongly refused.
TEST_P(SqlRowRangeDerived, DerivedComparisonsRefuseNoRowTheTermAccepts) {
  const TModelConfig& config = GetParam();
  TzbMemTable& table = AddTable(config.Columns);
  std::mt19937 random(53);
  std::vector<TKind> kinds;
  for (const auto& column : config.Columns) kinds.push_back(KindOf(column.Type));
  // Pairs of near values, so that the columns meet under the comparison's rules.
  for (const Variant& p : kinds[0].Rows)
    for (const Variant& q : kinds[1].Rows) table.Rows.push_back({p, q});
  static const char* const kOps[] = {"=", "<", "<=", ">", ">="};
  for (int round = 0; round < 200; ++round) {
    TzbSqlCondExp condition(&Statement);
    AddFactorText(condition, "t." + config.Columns[0].Name + " = t." + config.Columns[1].Name);
    for (int f = 1 + static_cast<int>(random() % 2); f > 0; --f) {
      const size_t c = random() % 2;
      const TKind& kind = kinds[c];
      AddFactorText(condition, "t." + config.Columns[c].Name + " " + kOps[random() % 5] + " " +
                                   kind.Literals[random() % kind.Literals.size()]);
    }
    TzbSqlCondTerm& term = *condition.GetCondTerm(0);
    const std::string text = condition.ToString();
    std::vector<int64_t> expected;
    try {
      // Has to run before the derivation, which adds its comparisons to this same term.
      expected = ScanAccepted(table, term);
    } catch (const Exception&) {
      continue;
    }
    TzbSqlRowFilter filter;
    // The call does the work and returns true as long as it changed the term. It is repeated
    // because a derived comparison can be the source of another.
    while (term.DeriveRelations(filter)) {
    }
    EXPECT_EQ(ScanAccepted(table, term), expected) << config.Name << ": " << text << " became "
                                                   << condition.ToString();
  }
}

// The index lists are empty because this test only scans. Each configuration needs two columns, as
// the test builds its rows from the first two kinds.
INSTANTIATE_TEST_SUITE_P(
    Columns, SqlRowRangeDerived,
    ::testing::Values(TModelConfig{"Int32", {{"p", zbtInt32, 4}, {"q", zbtInt32, 4}}, {}},
                      TModelConfig{"Double", {{"p", zbtDouble, 8}, {"q", zbtDouble, 8}}, {}},
                      TModelConfig{"Int32Double", {{"p", zbtInt32, 4}, {"q", zbtDouble, 8}}, {}},
                      TModelConfig{"BooleanInt64", {{"p", zbtBoolean, 1}, {"q", zbtInt64, 8}}, {}},
                      TModelConfig{"CharVarchar", {{"p", zbtChar, 3}, {"q", zbtNullString, 4}}, {}},
                      TModelConfig{"Char", {{"p", zbtChar, 3}, {"q", zbtChar, 3}}, {}}),
    [](const auto& aInfo) { return std::string(aInfo.param.Name); });

}  // namespace
