// The row builder's plain nested loop: an unindexed equi-join of a
// 100,000-row table with a 1,000-row table (t1.a = t2.b), every pair
// tested, against SQLite running the same query on the same rows with its
// automatic indices off, so that it too tests every pair. One run each;
// every run checks the sum it computed.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbSqlBenchRoot.h"
#include "bench/zbSqlBenchRows.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"

namespace {

using zbBench::Fail;
using zbSqlBench::TBenchRoot;
using TBenchFac = zbSqlBench::TBenchColumn<int32_t>;

constexpr int32_t kOuterRows = 100000;
constexpr int32_t kInnerRows = 1000;
// Both key columns are filled with this range. If the keys spread evenly, 100,000 * 1,000 pairs
// over 50,000 keys leave about 2,000 matching pairs to sum.
constexpr uint32_t kKeys = 50000;

// Two Int32 columns, the key and a payload, read in natural order.
class TSqlRowBuilderTable : public TzbSqlTableProxy {
  ZB_CLASS(TSqlRowBuilderTable, TzbSqlTableProxy)

 public:
  // The two columns must have the same length, since Current indexes both.
  TSqlRowBuilderTable(std::vector<int32_t> aKey, std::vector<int32_t> aPayload)
      : Key(std::move(aKey)), Payload(std::move(aPayload)) {}
  void SetIndex(const std::string&) override {}
  void ClearRange() override {}
  // Current is set before the callback runs, because the callback is handed no row and whoever it
  // reaches looks the row up through Current. A false result ends the pass. Both flags are
  // ignored, so the order is that of storage.
  void Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool, bool) override {
    for (size_t row = 0; row < Key.size(); ++row) {
      Current = static_cast<int32_t>(row);
      if (!aIterator(aCookie)) break;
    }
  }
  void NullRecord() override {}

  std::vector<int32_t> Key, Payload;
  int32_t Current = 0;
};

std::vector<int32_t> Column(int32_t aRows, uint32_t aRange, uint32_t aSeed) {
  std::vector<int32_t> values;
  zbSqlBench::FillIntColumns({&values}, aRows, aRange, aSeed);
  return values;
}

// Each column has its own seed, so keys and payloads differ between the tables while every run
// gets the same call arguments. The join sums T2's payload; T1's is carried along as column p in
// SQLite.
struct TData {
  TSqlRowBuilderTable T1{Column(kOuterRows, kKeys, 1), Column(kOuterRows, 1000, 2)};
  TSqlRowBuilderTable T2{Column(kInnerRows, kKeys, 3), Column(kInnerRows, 1000, 4)};
};

// Built on first use and shared by both benchmarks, so they join identical rows. It is not const
// because iterating a table moves its Current.
TData& Data() {
  static TData data;
  return data;
}

// Gets the sum by hashing T2 instead of testing pairs, so it checks the nested loop by another
// route. Duplicates count once per pair: inner rows (7, 10) and (7, 20) with two outer keys of 7
// give 60. The result is kept after the first call.
int64_t Expected() {
  static const int64_t sum = [] {
    std::unordered_multimap<int32_t, int32_t> inner;
    for (size_t i = 0; i < Data().T2.Key.size(); ++i) inner.emplace(Data().T2.Key[i], Data().T2.Payload[i]);
    int64_t total = 0;
    for (int32_t a : Data().T1.Key) {
      auto range = inner.equal_range(a);
      for (auto it = range.first; it != range.second; ++it) total += it->second;
    }
    return total;
  }();
  return sum;
}

struct TSum {
  const TSqlRowBuilderTable* Table;
  int64_t Sum = 0;
  // Called for a joined pair; it adds the payload of the row the table stands on at that moment.
  // Returning true asks for the next pair.
  static bool Add(void* aObject, void*) {
    auto& self = *static_cast<TSum*>(aObject);
    self.Sum += self.Table->Payload[static_cast<size_t>(self.Table->Current)];
    return true;
  }
};

void BM_SqlRowBuilder_NestedLoopJoin(benchmark::State& aState) {
  TSqlRowBuilderTable& t1 = Data().T1;
  TSqlRowBuilderTable& t2 = Data().T2;
  const int64_t expected = Expected();
  // Declared before the condition that points to it, so it is destroyed after it.
  TBenchRoot root;
  TzbSqlCondExp condition(&root);
  TzbSqlCondTerm* term = condition.AddCondTerm(std::make_unique<TzbSqlCondTerm>(&condition));
  auto factor = std::make_unique<TzbSqlCondFactor>(term);
  auto comparison = std::make_unique<TzbSqlCPSimple>(factor.get());
  // The column is built over t1.Key together with t1.Current, the same position that Iterate
  // moves, which ties the comparison to the row being visited.
  comparison->SetSimpleExp1(
      zbSqlBench::FactorExpression<TBenchFac>(comparison.get(), t1.Key, t1.Current, zbtInt32, "a"));
  comparison->SetRelOp(roEQ);
  comparison->SetSimpleExp2(
      zbSqlBench::FactorExpression<TBenchFac>(comparison.get(), t2.Key, t2.Current, zbtInt32, "b"));
  // Ownership goes up the tree from here, so the comparison has to be complete first: the local
  // pointer is empty after the move.
  factor->SetCondPrimary(std::move(comparison));
  term->AddCondFactor(std::move(factor));
  TzbSqlContext context(nullptr, 0, nullptr);
  TzbSqlRowBuilder builder(&context, nullptr, nullptr, nullptr, nullptr, &condition, false, false);
  builder.Sources().Add(std::make_unique<TzbSqlRowRange>(&t2));  // inner
  builder.Sources().Add(std::make_unique<TzbSqlRowRange>(&t1));  // outer
  for (auto _ : aState) {
    // A fresh sum for each iteration; a carried one would fail the check on the second pass.
    TSum sum{&t2};
    int32_t read = 0;
    builder.Execute(&context, false, {&TSum::Add, &sum}, jmNone, nullptr, read);
    if (sum.Sum != expected) Fail("nested loop sum");
  }
  // Counts pairs tested, not rows found: 100,000,000 per iteration.
  aState.SetItemsProcessed(aState.iterations() * int64_t{kOuterRows} * kInnerRows);
}

void BM_SqlRowBuilder_NestedLoopJoinSqlite(benchmark::State& aState) {
  const TSqlRowBuilderTable& t1 = Data().T1;
  const TSqlRowBuilderTable& t2 = Data().T2;
  // The helper takes a single insert statement, which fills t2; t1 is filled separately below.
  sqlite3* db = zbSqlBench::SqliteMemoryTable(
      "PRAGMA automatic_index = OFF; CREATE TABLE t1 (a INTEGER, p INTEGER); CREATE TABLE t2 (b INTEGER, c INTEGER)",
      "INSERT INTO t2 VALUES (?, ?)", kInnerRows, [&](sqlite3_stmt* aInsert, int32_t i) {
        sqlite3_bind_int(aInsert, 1, t2.Key[static_cast<size_t>(i)]);
        sqlite3_bind_int(aInsert, 2, t2.Payload[static_cast<size_t>(i)]);
      });
  zbBench::SqlExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO t1 VALUES (?, ?)", -1, &insert, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  for (int32_t i = 0; i < kOuterRows; ++i) {
    sqlite3_bind_int(insert, 1, t1.Key[static_cast<size_t>(i)]);
    sqlite3_bind_int(insert, 2, t1.Payload[static_cast<size_t>(i)]);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    // SQLite refuses new bindings on a statement that has been stepped until it is reset.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zbBench::SqlExec(db, "COMMIT");
  // Reports the same number of pairs as the engine's run, so the two item rates can be compared
  // directly.
  zbSqlBench::RunSqliteCount(aState, db, "SELECT SUM(t2.c) FROM t1, t2 WHERE t1.a = t2.b", Expected(),
                             int64_t{kOuterRows} * kInnerRows);
}

}  // namespace

BENCHMARK(BM_SqlRowBuilder_NestedLoopJoin)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SqlRowBuilder_NestedLoopJoinSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);
