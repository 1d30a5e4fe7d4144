// Reading tables through row ranges: a range scan over a 1M-row table
// (a >= L AND a < H, an index on a) and a two-table equi-join of 1M rows
// each (t1.a = t2.b, an index on t2.b), each through the nested-loop join
// over row ranges on in-memory tables, against SQLite running the same
// query on the same rows and against a hand-written loop over the same
// sorted index. Every run checks the sum it computed.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbSqlBenchRoot.h"
#include "bench/zbSqlBenchRows.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/exec/zbsqlRowRange.h"

namespace {

using zbBench::Fail;
using zbSqlBench::TBenchRoot;
using TSqlRowRangeBenchFac = zbSqlBench::TBenchColumn<int32_t>;

// Also the range passed for the keys, so a key value occurs about once on average if they spread
// evenly, and the join then yields about a million pairs.
constexpr int32_t kSqlRowRangeRows = 1000000;
// The range scan's bounds: a tenth of the keys.
constexpr int32_t kSqlRowRangeLow = 100000;
// Exclusive, so the scan covers 200,000 - 100,000 = 100,000 key values.
constexpr int32_t kHigh = 200000;

// Declared ahead because the field refers to the table while the table holds the field by value.
// The field's methods that look into the table are therefore defined after both classes.
class TSqlRowRangeTable;

// The key column of a TSqlRowRangeTable as the ranges see it.
class TKeyField : public TzbSqlFieldProxy {
  ZB_CLASS(TKeyField, TzbSqlFieldProxy)

 public:
  explicit TKeyField(TSqlRowRangeTable& aTable) : TzbSqlFieldProxy(zbtInt32), fTable(aTable) {}
  bool IsNull() override { return false; }
  const uint8_t* GetFieldBuffer() override;
  // The size of the Int32 that GetFieldBuffer points at; the two must stay in step.
  int32_t GetFieldLength() override { return 4; }
  uint32_t GetLocale() override { return 0; }
  TzbLocaleDescriptor* GetLocaleDesc() override { return nullptr; }
  Variant GetValue(bool) override;
  TzbSqlTableProxy* Table() override;

 private:
  // Not owned. The field is a member of this same table and so lives as long as it does.
  TSqlRowRangeTable& fTable;
};

// Two Int32 columns, the key and a payload, with one index on the key.
class TSqlRowRangeTable : public TzbSqlTableProxy {
  ZB_CLASS(TSqlRowRangeTable, TzbSqlTableProxy)

 public:
  // Field keeps a reference to this object, so a table that was copied or moved would have a field
  // still reading the old one. Until SetIndex or ClearRange has run, the range is empty and
  // Iterate visits nothing.
  TSqlRowRangeTable(std::vector<int32_t> aKey, std::vector<int32_t> aPayload)
      : Key(std::move(aKey)), Payload(std::move(aPayload)), Field(*this) {
    Order.resize(Key.size());
    std::iota(Order.begin(), Order.end(), 0);
    // Sorts row numbers, not keys, and leaves equal keys in storage order. Keys {30, 10, 20, 10}
    // give Order {1, 3, 2, 0} and SortedKeys {10, 10, 20, 30}.
    std::stable_sort(Order.begin(), Order.end(), [&](int32_t a, int32_t b) { return Key[a] < Key[b]; });
    SortedKeys.reserve(Key.size());
    for (int32_t row : Order) SortedKeys.push_back(Key[static_cast<size_t>(row)]);
  }

  int32_t IndexCount() override { return 1; }
  std::string IndexName(int32_t) override { return "key"; }
  // This name has to match the FIndexName that the benchmarks put into their key relations.
  bool IndexExists(const std::string& aName) override { return aName == "key"; }
  void GetIndexProperties(const std::string&, bool& aDups, bool& aFiltered, int32_t& aCount,
                          std::vector<TzbSqlIndexSegmentInfo>& aSegments, std::string& aConstraint) override {
    // The keys are generated with repeats possible, so the index must announce duplicates;
    // SetRange copes with runs of equal keys.
    aDups = true;
    aFiltered = false;
    aCount = 1;
    aSegments.assign(1, TzbSqlIndexSegmentInfo{1, false, true, false, 0, nullptr});
    aConstraint.clear();
  }
  // Any non-empty name selects key order, without a check against the one index; an empty name
  // selects storage order. The range is dropped as well, so SetRange has to come after SetIndex.
  void SetIndex(const std::string& aName) override {
    fIndexed = !aName.empty();
    ClearRange();
  }
  // Turns key bounds into positions fLow up to but not including fHigh in SortedKeys. A count of 0
  // leaves that side open, and just the first value of each bound is read, as the index has one
  // segment. On {10, 10, 20, 30}, a low bound of 10 starts at 0 if included and at 2 if not; a
  // high bound of 20 ends at 3 if included and at 2 if not.
  void SetRange(const TzbSqlVariantArray& aStart, const TzbSqlVariantArray& aEnd, int32_t aLowCount,
                int32_t aHighCount, bool aIncludeLow, bool aIncludeHigh, int32_t) override {
    const auto begin = SortedKeys.begin();
    fLow = 0;
    fHigh = SortedKeys.size();
    if (aLowCount > 0) {
      // Read as 64 bits, so a bound beyond the Int32 range still compares correctly with the keys
      // instead of wrapping.
      const int64_t start = aStart[0].AsInt64();
      fLow = static_cast<size_t>(
          (aIncludeLow ? std::lower_bound(begin, SortedKeys.end(), start) : std::upper_bound(begin, SortedKeys.end(), start)) -
          begin);
    }
    if (aHighCount > 0) {
      const int64_t end = aEnd[0].AsInt64();
      fHigh = static_cast<size_t>(
          (aIncludeHigh ? std::upper_bound(begin, SortedKeys.end(), end) : std::lower_bound(begin, SortedKeys.end(), end)) -
          begin);
    }
    // Crossed bounds become an empty range: from 30 to 10, both included, on {10, 10, 20, 30}
    // gives 3 and 2, and the end is raised to 3.
    fHigh = std::max(fHigh, fLow);
  }
  void ClearRange() override {
    fLow = 0;
    fHigh = Key.size();
  }
  // Positions are translated through Order when the index is selected and are row numbers
  // otherwise. With Order {1, 3, 2, 0}, position 0 is row 1 by key and row 0 in storage. A range
  // set by SetRange has meaning in key order alone, since its positions come from SortedKeys.
  void Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool, bool) override {
    for (size_t p = fLow; p < fHigh; ++p) {
      Current = fIndexed ? Order[p] : static_cast<int32_t>(p);
      if (!aIterator(aCookie)) break;
    }
  }
  // Stepping row by row is not offered: both calls report that there is no row, and rows come
  // through Iterate.
  bool First() override { return false; }
  bool Next() override { return false; }
  void NullRecord() override {}
  // Whatever number is asked for, the key column is returned. The payload has no field; the sum
  // callbacks read it straight from the vector.
  TzbSqlFieldProxy* FieldNC(int32_t) override { return &Field; }
  TzbSqlFieldProxy* FieldC(int32_t) override { return &Field; }

  std::vector<int32_t> Key, Payload;
  std::vector<int32_t> Order;  // rows in key order
  // Parallel to Order: SortedKeys[p] equals Key[Order[p]]. Searches run on this copy, and Order
  // then leads back to the row. Changing Key after construction would break both.
  std::vector<int32_t> SortedKeys;
  // A row number in storage, even while iterating by the index.
  int32_t Current = 0;
  TKeyField Field;

 private:
  bool fIndexed = false;
  // Half-open, with fLow never above fHigh once a range has been set.
  size_t fLow = 0, fHigh = 0;
};

// Points into the Key vector itself, so the bytes are those of the row that was current at the
// call; after Iterate moves on, the pointer has to be fetched again.
const uint8_t* TKeyField::GetFieldBuffer() {
  return reinterpret_cast<const uint8_t*>(&fTable.Key[static_cast<size_t>(fTable.Current)]);
}
Variant TKeyField::GetValue(bool) { return Variant(fTable.Key[static_cast<size_t>(fTable.Current)]); }
TzbSqlTableProxy* TKeyField::Table() { return &fTable; }

std::vector<int32_t> SqlRowRangeColumn(uint32_t aSeed, uint32_t aRange) {
  std::vector<int32_t> values;
  zbSqlBench::FillIntColumns({&values}, kSqlRowRangeRows, aRange, aSeed);
  return values;
}

// The tables: t (a, b) for the scan; t1 (a, p) and t2 (b, c) for the join.
struct TSqlRowRangeData {
  // Six different seeds, so no two columns are filled by the same call. The key columns of T1 and
  // T2 share one range, which lets them match.
  TSqlRowRangeTable T{SqlRowRangeColumn(1, kSqlRowRangeRows), SqlRowRangeColumn(2, 1000)};
  TSqlRowRangeTable T1{SqlRowRangeColumn(3, kSqlRowRangeRows), SqlRowRangeColumn(4, 1000)};
  TSqlRowRangeTable T2{SqlRowRangeColumn(5, kSqlRowRangeRows), SqlRowRangeColumn(6, 1000)};
};

// The tables are generated and sorted once, on first use, and then shared by all the benchmarks
// here. Each benchmark calls this before its timed loop, directly or through the native sums.
TSqlRowRangeData& SqlRowRangeData() {
  static TSqlRowRangeData data;
  return data;
}

// The hand-written loops over the same sorted keys.
int64_t NativeScan() {
  const TSqlRowRangeTable& t = SqlRowRangeData().T;
  int64_t sum = 0;
  // Both ends use lower_bound: the low key is included and the high key is not, which matches a >=
  // L AND a < H.
  const auto low = std::lower_bound(t.SortedKeys.begin(), t.SortedKeys.end(), kSqlRowRangeLow) - t.SortedKeys.begin();
  const auto high = std::lower_bound(t.SortedKeys.begin(), t.SortedKeys.end(), kHigh) - t.SortedKeys.begin();
  for (auto p = low; p < high; ++p) sum += t.Payload[static_cast<size_t>(t.Order[static_cast<size_t>(p)])];
  return sum;
}

// Looks up each t1 key in the sorted keys of t2 and adds every row of the run found, so duplicates
// on either side count once per pair. The distance from the start of SortedKeys is the position
// that Order translates into a row.
int64_t NativeJoin() {
  const TSqlRowRangeTable& t1 = SqlRowRangeData().T1;
  const TSqlRowRangeTable& t2 = SqlRowRangeData().T2;
  int64_t sum = 0;
  for (int32_t a : t1.Key) {
    const auto range = std::equal_range(t2.SortedKeys.begin(), t2.SortedKeys.end(), a);
    for (auto p = range.first; p < range.second; ++p)
      sum += t2.Payload[static_cast<size_t>(t2.Order[static_cast<size_t>(p - t2.SortedKeys.begin())])];
  }
  return sum;
}

// aLeft aOp aRight under aParent.
TzbSqlCondFactor* AddComparison(TzbSqlCondTerm& aTerm, std::unique_ptr<TzbSqlSimpleExpression> aLeft,
                                TzbSqlRelOp aOp, std::unique_ptr<TzbSqlSimpleExpression> aRight) {
  auto factor = std::make_unique<TzbSqlCondFactor>(&aTerm);
  auto comparison = std::make_unique<TzbSqlCPSimple>(factor.get());
  // The operands were created under the term, before this comparison existed, and are given their
  // real parent here.
  aLeft->SetParent(comparison.get());
  aRight->SetParent(comparison.get());
  comparison->SetSimpleExp1(std::move(aLeft));
  comparison->SetRelOp(aOp);
  comparison->SetSimpleExp2(std::move(aRight));
  factor->SetCondPrimary(std::move(comparison));
  // The term takes ownership; the returned pointer is for describing key relations and is valid as
  // long as the term keeps the factor.
  return aTerm.AddCondFactor(std::move(factor));
}

// The column must belong to the table, because the table's Current is what selects the value.
std::unique_ptr<TzbSqlSimpleExpression> ColumnOf(TzbSqlNode* aParent, TSqlRowRangeTable& aTable, const std::vector<int32_t>& aColumn) {
  return zbSqlBench::FactorExpression<TSqlRowRangeBenchFac>(aParent, aColumn, aTable.Current, zbtInt32, "c");
}
std::unique_ptr<TzbSqlSimpleExpression> Constant(TzbSqlNode* aParent, int32_t aValue) {
  return zbSqlBench::FactorExpression<TSqlRowRangeBenchFac>(aParent, aValue, zbtInt32, "k");
}

struct TSqlRowRangeSum {
  const TSqlRowRangeTable* Table;
  int64_t Sum = 0;
  // The payload is found through the table's Current, so the table named here must be the one
  // whose payload is summed: T for the scan, T2 for the join.
  static bool Add(void* aObject, void*) {
    auto& self = *static_cast<TSqlRowRangeSum*>(aObject);
    self.Sum += self.Table->Payload[static_cast<size_t>(self.Table->Current)];
    return true;
  }
};

// Describes the condition twice: as two comparisons under the term, and as a key relation with one
// segment that carries both bounds, so that the index can confine the scan.
void BM_SqlRowRange_Scan(benchmark::State& aState) {
  TSqlRowRangeTable& t = SqlRowRangeData().T;
  const int64_t expected = NativeScan();
  TBenchRoot root;
  TzbSqlCondTerm term(&root);
  TzbSqlCondFactor* low = AddComparison(term, ColumnOf(&term, t, t.Key), roGE, Constant(&term, kSqlRowRangeLow));
  TzbSqlCondFactor* high = AddComparison(term, ColumnOf(&term, t, t.Key), roL, Constant(&term, kHigh));
  TzbSqlRowRangeList list(nullptr);
  auto range = std::make_unique<TzbSqlRowRange>(&t);
  auto relation = std::make_unique<TzbSqlKeyRelation>();
  relation->FIndexName = "key";
  relation->FCondF = low;
  TzbSqlKeyRelationSegmentData& segment = relation->AddSegment();
  segment.RelationOperator = roGE;
  // The right operand of a >= L, the constant. The cast holds because AddComparison puts a
  // TzbSqlCPSimple into each factor.
  segment.ArgExpression = low->CondPrimary() ? static_cast<TzbSqlCPSimple*>(low->CondPrimary())->SimpleExp2() : nullptr;
  segment.RelationField = &t.Field;
  segment.SameCase = true;
  // The second bound of the same segment, a < H. Without it the relation would describe the low
  // end alone, and the range would be open upwards.
  segment.RelationB = high;
  segment.RelationOperatorB = roL;
  segment.ArgExpressionB = static_cast<TzbSqlCPSimple*>(high->CondPrimary())->SimpleExp2();
  range->SetKeyRelation(std::move(relation));
  list.Add(std::move(range));
  TzbSqlContext context(nullptr, 0, nullptr);
  for (auto _ : aState) {
    // Starts from zero in each iteration, since the sum is checked every time.
    TSqlRowRangeSum sum{&t};
    list.Join(&context, &term, {&TSqlRowRangeSum::Add, &sum}, nullptr, false);
    if (sum.Sum != expected) Fail("range scan sum");
  }
  // Counts the width of the key range, 100,000, rather than the rows actually found; the native
  // and SQLite scans use the same figure.
  aState.SetItemsProcessed(aState.iterations() * (kHigh - kSqlRowRangeLow));
}

// The key relation sits on t2 and takes its argument from t1, so the range on t2 depends on which
// row of t1 is current.
void BM_SqlRowRange_Join(benchmark::State& aState) {
  TSqlRowRangeTable& t1 = SqlRowRangeData().T1;
  TSqlRowRangeTable& t2 = SqlRowRangeData().T2;
  const int64_t expected = NativeJoin();
  TBenchRoot root;
  TzbSqlCondTerm term(&root);
  TzbSqlCondFactor* equal = AddComparison(term, ColumnOf(&term, t1, t1.Key), roEQ, ColumnOf(&term, t2, t2.Key));
  TzbSqlRowRangeList list(nullptr);
  auto inner = std::make_unique<TzbSqlRowRange>(&t2);
  auto relation = std::make_unique<TzbSqlKeyRelation>();
  relation->FIndexName = "key";
  relation->FCondF = equal;
  TzbSqlKeyRelationSegmentData& segment = relation->AddSegment();
  segment.RelationOperator = roEQ;
  // The left operand, t1.a. Unlike the scan's constant, its value changes with each outer row.
  segment.ArgExpression = static_cast<TzbSqlCPSimple*>(equal->CondPrimary())->SimpleExp1();
  segment.RelationField = &t2.Field;
  segment.SameCase = true;
  inner->SetKeyRelation(std::move(relation));
  // The inner range goes in first and the outer one last, the reverse of the order in which the
  // loops nest.
  list.Add(std::move(inner));
  list.Add(std::make_unique<TzbSqlRowRange>(&t1));
  TzbSqlContext context(nullptr, 0, nullptr);
  for (auto _ : aState) {
    TSqlRowRangeSum sum{&t2};
    list.Join(&context, &term, {&TSqlRowRangeSum::Add, &sum}, nullptr, false);
    if (sum.Sum != expected) Fail("join sum");
  }
  // Counts outer rows, not joined pairs, as the other two join benchmarks do.
  aState.SetItemsProcessed(aState.iterations() * kSqlRowRangeRows);
}

void BM_SqlRowRange_ScanNative(benchmark::State& aState) {
  const int64_t expected = NativeScan();
  // Comparing the result also gives it a use, so the loop's work is not simply discarded.
  for (auto _ : aState)
    if (NativeScan() != expected) Fail("native scan");
  aState.SetItemsProcessed(aState.iterations() * (kHigh - kSqlRowRangeLow));
}

void BM_SqlRowRange_JoinNative(benchmark::State& aState) {
  const int64_t expected = NativeJoin();
  for (auto _ : aState)
    if (NativeJoin() != expected) Fail("native join");
  aState.SetItemsProcessed(aState.iterations() * kSqlRowRangeRows);
}

// The same rows in SQLite, indexed as ours.
void BM_SqlRowRange_ScanSqlite(benchmark::State& aState) {
  const TSqlRowRangeTable& t = SqlRowRangeData().T;
  // The index covers column a alone, so b has to be read from the table row, much as the native
  // loop goes from Order to Payload.
  sqlite3* db = zbSqlBench::SqliteMemoryTable(
      "CREATE TABLE t (a INTEGER, b INTEGER); CREATE INDEX ta ON t (a)", "INSERT INTO t VALUES (?, ?)", kSqlRowRangeRows,
      [&](sqlite3_stmt* aInsert, int32_t i) {
        sqlite3_bind_int(aInsert, 1, t.Key[static_cast<size_t>(i)]);
        sqlite3_bind_int(aInsert, 2, t.Payload[static_cast<size_t>(i)]);
      });
  zbSqlBench::RunSqliteCount(aState, db,
                             "SELECT SUM(b) FROM t WHERE a >= " + std::to_string(kSqlRowRangeLow) + " AND a < " + std::to_string(kHigh),
                             NativeScan(), kHigh - kSqlRowRangeLow);
}

void BM_SqlRowRange_JoinSqlite(benchmark::State& aState) {
  const TSqlRowRangeTable& t1 = SqlRowRangeData().T1;
  const TSqlRowRangeTable& t2 = SqlRowRangeData().T2;
  // Like our side of the join, this one has an index on the key of t2 for the lookups.
  sqlite3* db = zbSqlBench::SqliteMemoryTable(
      "CREATE TABLE t1 (a INTEGER, p INTEGER); CREATE TABLE t2 (b INTEGER, c INTEGER); CREATE INDEX t2b ON t2 (b)",
      "INSERT INTO t2 VALUES (?, ?)", kSqlRowRangeRows, [&](sqlite3_stmt* aInsert, int32_t i) {
        sqlite3_bind_int(aInsert, 1, t2.Key[static_cast<size_t>(i)]);
        sqlite3_bind_int(aInsert, 2, t2.Payload[static_cast<size_t>(i)]);
      });
  // One transaction around the million inserts, so that they do not each commit on their own.
  zbBench::SqlExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t1 VALUES (?, ?)", -1, &insert, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  for (int32_t i = 0; i < kSqlRowRangeRows; ++i) {
    sqlite3_bind_int(insert, 1, t1.Key[static_cast<size_t>(i)]);
    sqlite3_bind_int(insert, 2, t1.Payload[static_cast<size_t>(i)]);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    // Needed before the next round can bind its values.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zbBench::SqlExec(db, "COMMIT");
  // NOT INDEXED keeps SQLite from building its own index on t1 instead.
  zbSqlBench::RunSqliteCount(aState, db, "SELECT SUM(t2.c) FROM t1 NOT INDEXED, t2 WHERE t1.a = t2.b", NativeJoin(),
                             kSqlRowRangeRows);
}

}  // namespace

// No iteration count is fixed here, so the library chooses how often to repeat; each benchmark
// therefore has to leave the shared tables usable for the next pass.
BENCHMARK(BM_SqlRowRange_Scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlRowRange_ScanSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlRowRange_ScanNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlRowRange_Join)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlRowRange_JoinSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlRowRange_JoinNative)->Unit(benchmark::kMillisecond);
