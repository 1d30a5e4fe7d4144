// Evaluating expressions and conditions per row: the value expression
// a * 2 + b - c / 3 and the two-level condition (a > 10 AND b < 500) OR
// (c > 100 AND NOT a < 3) over 1M rows of three integer columns, as node
// trees reading the row through column factors, against SQLite scanning an
// in-memory table of the same rows (so its ratio includes its own row
// reads), and against the same arithmetic and logic written straight in
// C++. Every run checks the sum of the values and the count of accepted
// rows against the hand-written loop.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zbSqlBenchRoot.h"
#include "bench/zbSqlBenchRows.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

using zbBench::Fail;
using zbSqlBench::TBenchRoot;

// Every benchmark here reports this many items per iteration, so the rates of the tree, SQLite and
// native runs are all per row and can be compared directly.
constexpr int32_t kCondExpRows = 1000000;

// Three parallel columns plus a cursor. The tree nodes read the row at Current, so a loop moves
// the whole tree to the next row by changing this one field. The object must stay at its address
// and outlive any tree built over it.
struct CondExpRows {
  std::vector<int32_t> A, B, C;
  int32_t Current = 0;
};

// Filled once, on first use, and shared read-only by all benchmarks. One that needs to move
// Current takes its own copy.
const CondExpRows& CondExpTheRows() {
  static const CondExpRows rows = [] {
    CondExpRows r;
    zbSqlBench::FillIntColumns({&r.A, &r.B, &r.C}, kCondExpRows, 1000);
    return r;
  }();
  return rows;
}

// The hand-written reference of both measurements.
int64_t NativeValue(int32_t a, int32_t b, int32_t c) {
  // Widening a first makes the product, sum and difference 64-bit. c / 3 stays an int32_t division
  // that truncates toward zero, as SQLite's does on integers: a = 5, b = 7, c = 10 gives 10 + 7 -
  // 3 = 14.
  return int64_t{a} * 2 + b - c / 3;
}
bool NativeCondition(int32_t a, int32_t b, int32_t c) {
  // With b = 600 and c = 150 the first half fails and a decides: a = 5 is accepted, a = 2 is
  // rejected because a < 3 holds.
  return (a > 10 && b < 500) || (c > 100 && !(a < 3));
}

using TCondExpBenchFac = zbSqlBench::TBenchColumn<int32_t>;

// column > constant (or <), compared as SQL values.
class TBenchCP : public TzbSqlCP {
  ZB_CLASS(TBenchCP, TzbSqlCP)

 public:
  TBenchCP(TzbSqlNode* aParent, const CondExpRows* aRows, const std::vector<int32_t>* aColumn,
           TzbSqlRelOp aOp, int32_t aConstant)
      : TzbSqlCP(aParent), fRows(aRows), fColumn(aColumn), fOp(aOp), fConstant(aConstant) {}
  // Fetches the column value at the cursor on each call, so the same node gives a new answer once
  // Current moves. Building the left Variant is part of the measured cost per row; the constant
  // was converted once, in the constructor.
  Variant GetValue(TzbSqlContext*) override {
    const Variant left((*fColumn)[static_cast<size_t>(fRows->Current)]);
    return Variant(zbSqlEvalRelation(fOp, left, fConstant, nullptr, nullptr, false, false, true));
  }
  // From here down the overrides are fixed answers or do nothing; evaluating a row needs GetValue
  // alone.
  void Clear() override {}
  bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) override { return true; }
  std::string GetTitle(bool) override { return "p"; }
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return false; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return true; }
  bool RefersToContextVars(TzbSqlContext*) override { return false; }
  bool Simplify() override { return false; }
  void Validate(TzbSqlContext*) override {}
  void Assign(const TzbSqlNode&) override {}
  // Clone gives null and Equals is false even against the node itself, so a tree holding this
  // predicate is for evaluation only, not for copying or comparing.
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " p"; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}

 private:
  // Both pointers are borrowed: the rows must outlive the predicate, and fColumn points at one of
  // the vectors inside them.
  const CondExpRows* fRows;
  const std::vector<int32_t>* fColumn;
  TzbSqlRelOp fOp;
  Variant fConstant;
};

// a * 2 + b - c / 3
std::unique_ptr<TzbSqlSimpleExpression> ValueTree(TzbSqlNode* aRoot, CondExpRows& aRows) {
  auto e = std::make_unique<TzbSqlSimpleExpression>(aRoot);
  // The expression takes ownership of the term; the pointer returned is only for adding factors to
  // it.
  auto term = [&](TzbSqlAddOp aOp) {
    auto t = std::make_unique<TzbSqlTerm>(e.get());
    t->SetAddOp(aOp);
    return e->AddTerm(std::move(t));
  };
  // A column is the first factor of its term here, so it needs no multiply operator. It is given
  // aRows.Current once, at build time, and follows the cursor from then on.
  auto column = [&](TzbSqlTerm* aTerm, const std::vector<int32_t>& aColumn) {
    aTerm->AddFactor(std::make_unique<TCondExpBenchFac>(aTerm, aColumn, aRows.Current, zbtInt32, "f"));
  };
  auto constant = [&](TzbSqlTerm* aTerm, int32_t aConstant, TzbSqlMulOp aOp) {
    auto f = std::make_unique<TCondExpBenchFac>(aTerm, aConstant, zbtInt32, "f");
    f->SetMulOp(aOp);
    aTerm->AddFactor(std::move(f));
  };
  TzbSqlTerm* t1 = term(aoPlus);
  column(t1, aRows.A);
  constant(t1, 2, moMul);
  column(term(aoPlus), aRows.B);
  // The minus applies to the whole term, so c / 3 is worked out first and then subtracted: c = 10
  // takes away 3.
  TzbSqlTerm* t3 = term(aoMinus);
  column(t3, aRows.C);
  constant(t3, 3, moDiv);
  return e;
}

// (a > 10 AND b < 500) OR (c > 100 AND NOT a < 3)
std::unique_ptr<TzbSqlCondExp> ConditionTree(TzbSqlNode* aRoot, CondExpRows& aRows) {
  // The condition ORs its terms and each term ANDs its factors, so the two AddCondTerm calls below
  // are the two sides of the OR.
  auto condition = std::make_unique<TzbSqlCondExp>(aRoot);
  auto predicate = [&](TzbSqlCondTerm* aTerm, const std::vector<int32_t>* aColumn, TzbSqlRelOp aOp,
                       int32_t aConstant, bool aNot) {
    auto f = std::make_unique<TzbSqlCondFactor>(aTerm);
    // The negation sits on the factor, not in the predicate: NOT a < 3 is the plain comparison a <
    // 3 under a factor with the flag set.
    f->SetUnaryNot(aNot);
    f->SetCondPrimary(std::make_unique<TBenchCP>(f.get(), &aRows, aColumn, aOp, aConstant));
    aTerm->AddCondFactor(std::move(f));
  };
  TzbSqlCondTerm* t1 = condition->AddCondTerm(std::make_unique<TzbSqlCondTerm>(condition.get()));
  predicate(t1, &aRows.A, roG, 10, false);
  predicate(t1, &aRows.B, roL, 500, false);
  TzbSqlCondTerm* t2 = condition->AddCondTerm(std::make_unique<TzbSqlCondTerm>(condition.get()));
  predicate(t2, &aRows.C, roG, 100, false);
  predicate(t2, &aRows.A, roL, 3, true);
  return condition;
}

// Serves both as the expected value for the other runs and as the work timed in the native one.
int64_t CondExpNativeSum() {
  const CondExpRows& r = CondExpTheRows();
  int64_t sum = 0;
  for (int32_t i = 0; i < kCondExpRows; ++i) sum += NativeValue(r.A[i], r.B[i], r.C[i]);
  return sum;
}

int64_t NativeCount() {
  const CondExpRows& r = CondExpTheRows();
  int64_t count = 0;
  // The bool adds 0 or 1, which makes the sum a count of accepted rows.
  for (int32_t i = 0; i < kCondExpRows; ++i) count += NativeCondition(r.A[i], r.B[i], r.C[i]);
  return count;
}

void BM_SqlExpression_Tree(benchmark::State& aState) {
  // A private copy, because the loop moves Current and the shared rows are const. It is declared
  // before the tree, so it is destroyed after it.
  CondExpRows rows = CondExpTheRows();
  TBenchRoot root;
  auto e = ValueTree(&root, rows);
  TzbSqlContext context(nullptr, 0, nullptr);
  // Computed before the timed loop, so the reference pass does not count toward the tree's time.
  const int64_t expected = CondExpNativeSum();
  for (auto _ : aState) {
    int64_t sum = 0;
    // The cursor is the loop variable itself: GetValue gets no row number, and a separate index
    // would leave the tree on one row.
    for (rows.Current = 0; rows.Current < kCondExpRows; ++rows.Current)
      sum += e->GetValue(&context).AsInt64();
    if (sum != expected) Fail("expression sum");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kCondExpRows);
}

void BM_SqlCondition_Tree(benchmark::State& aState) {
  CondExpRows rows = CondExpTheRows();
  TBenchRoot root;
  auto condition = ConditionTree(&root, rows);
  TzbSqlContext context(nullptr, 0, nullptr);
  const int64_t expected = NativeCount();
  for (auto _ : aState) {
    int64_t count = 0;
    // Only tsbTrue counts as accepted, just as a WHERE clause keeps only rows whose condition is
    // true.
    for (rows.Current = 0; rows.Current < kCondExpRows; ++rows.Current)
      count += condition->AsBoolean(&context) == tsbTrue;
    if (count != expected) Fail("condition count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kCondExpRows);
}

void BM_SqlExpression_Native(benchmark::State& aState) {
  const int64_t expected = CondExpNativeSum();
  for (auto _ : aState) {
    const int64_t sum = CondExpNativeSum();
    if (sum != expected) Fail("native sum");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kCondExpRows);
}

void BM_SqlCondition_Native(benchmark::State& aState) {
  // Without DoNotOptimize the unused count could let the compiler drop the work being timed.
  for (auto _ : aState) benchmark::DoNotOptimize(NativeCount());
  aState.SetItemsProcessed(aState.iterations() * kCondExpRows);
}

// An in-memory SQLite table t(a, b, c) of the same rows, and aSql over it.
void CondExpRunSqlite(benchmark::State& aState, const char* aSql, int64_t aExpected) {
  const CondExpRows& r = CondExpTheRows();
  sqlite3* db = zbSqlBench::SqliteMemoryTable(
      "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)", "INSERT INTO t VALUES (?, ?, ?)", kCondExpRows,
      [&](sqlite3_stmt* aInsert, int32_t i) {
        // SQLite numbers bound parameters from 1, so a, b and c go to 1, 2 and 3.
        sqlite3_bind_int(aInsert, 1, r.A[i]);
        sqlite3_bind_int(aInsert, 2, r.B[i]);
        sqlite3_bind_int(aInsert, 3, r.C[i]);
      });
  zbSqlBench::RunSqliteCount(aState, db, aSql, aExpected, kCondExpRows);
}

void BM_SqlExpression_Sqlite(benchmark::State& aState) {
  CondExpRunSqlite(aState, "SELECT SUM(a * 2 + b - c / 3) FROM t", CondExpNativeSum());
}

void BM_SqlCondition_Sqlite(benchmark::State& aState) {
  // In SQL, NOT binds more loosely than <, so NOT a < 3 means NOT (a < 3), matching the native
  // condition.
  CondExpRunSqlite(aState,
            "SELECT COUNT(*) FROM t WHERE (a > 10 AND b < 500) OR (c > 100 AND NOT a < 3)",
            NativeCount());
}

}  // namespace

// One iteration covers a million rows, so a time of 1 ms reads as 1 ns per row.
BENCHMARK(BM_SqlExpression_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlExpression_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlExpression_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlCondition_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlCondition_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlCondition_Native)->Unit(benchmark::kMillisecond);
