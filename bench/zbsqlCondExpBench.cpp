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

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbSqlBenchRoot.h"
#include "sql/zbsqlBase.h"
#include "sql/zbsqlCondExp.h"

namespace {

using zbSqlBench::TBenchRoot;

constexpr int32_t kRows = 1000000;

void Fail(const char* aWhat) {
  std::fprintf(stderr, "benchmark result check failed: %s\n", aWhat);
  std::abort();
}

struct Rows {
  std::vector<int32_t> A, B, C;
  int32_t Current = 0;
};

const Rows& TheRows() {
  static const Rows rows = [] {
    Rows r;
    uint32_t seed = 12345;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      return static_cast<int32_t>((seed >> 8) % 1000);
    };
    for (int32_t i = 0; i < kRows; ++i) {
      r.A.push_back(next());
      r.B.push_back(next());
      r.C.push_back(next());
    }
    return r;
  }();
  return rows;
}

// The hand-written reference of both measurements.
int64_t NativeValue(int32_t a, int32_t b, int32_t c) {
  return int64_t{a} * 2 + b - c / 3;
}
bool NativeCondition(int32_t a, int32_t b, int32_t c) {
  return (a > 10 && b < 500) || (c > 100 && !(a < 3));
}

// A column of the current row, or a constant.
class TBenchFac : public TzbSqlFac {
  ZB_CLASS(TBenchFac, TzbSqlFac)

 public:
  TBenchFac(TzbSqlNode* aParent, const Rows* aRows, const std::vector<int32_t>* aColumn,
            int32_t aConstant, TzbSqlMulOp aOp)
      : TzbSqlFac(aParent), fRows(aRows), fColumn(aColumn), fConstant(aConstant) {
    FMulOp = aOp;
  }
  Variant GetValue(TzbSqlContext*) override {
    return Variant(fColumn ? (*fColumn)[static_cast<size_t>(fRows->Current)] : fConstant);
  }
  void ComputeType(TzbSqlContext*) override {
    FType = zbtInt32;
    TypeKnown = true;
  }
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = fColumn == nullptr;
  }
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) override { return nullptr; }
  std::string GetTitle(bool) override { return "f"; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  void Assign(const TzbSqlNode& aSource) override { TzbSqlFac::Assign(aSource); }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " f"; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}

 private:
  const Rows* fRows;
  const std::vector<int32_t>* fColumn;
  int32_t fConstant;
};

// column > constant (or <), compared as SQL values.
class TBenchCP : public TzbSqlCP {
  ZB_CLASS(TBenchCP, TzbSqlCP)

 public:
  TBenchCP(TzbSqlNode* aParent, const Rows* aRows, const std::vector<int32_t>* aColumn,
           TzbSqlRelOp aOp, int32_t aConstant)
      : TzbSqlCP(aParent), fRows(aRows), fColumn(aColumn), fOp(aOp), fConstant(aConstant) {}
  Variant GetValue(TzbSqlContext*) override {
    const Variant left((*fColumn)[static_cast<size_t>(fRows->Current)]);
    return Variant(zbSqlEvalRelation(fOp, left, fConstant, nullptr, nullptr, false, false, true));
  }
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
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " p"; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}

 private:
  const Rows* fRows;
  const std::vector<int32_t>* fColumn;
  TzbSqlRelOp fOp;
  Variant fConstant;
};

// a * 2 + b - c / 3
std::unique_ptr<TzbSqlSimpleExpression> ValueTree(TzbSqlNode* aRoot, Rows& aRows) {
  auto e = std::make_unique<TzbSqlSimpleExpression>(aRoot);
  auto term = [&](TzbSqlAddOp aOp) {
    auto t = std::make_unique<TzbSqlTerm>(e.get());
    t->SetAddOp(aOp);
    return e->AddTerm(std::move(t));
  };
  auto factor = [&](TzbSqlTerm* aTerm, const std::vector<int32_t>* aColumn, int32_t aConstant,
                    TzbSqlMulOp aOp) {
    aTerm->AddFactor(std::make_unique<TBenchFac>(aTerm, &aRows, aColumn, aConstant, aOp));
  };
  TzbSqlTerm* t1 = term(aoPlus);
  factor(t1, &aRows.A, 0, moMul);
  factor(t1, nullptr, 2, moMul);
  factor(term(aoPlus), &aRows.B, 0, moMul);
  TzbSqlTerm* t3 = term(aoMinus);
  factor(t3, &aRows.C, 0, moMul);
  factor(t3, nullptr, 3, moDiv);
  return e;
}

// (a > 10 AND b < 500) OR (c > 100 AND NOT a < 3)
std::unique_ptr<TzbSqlCondExp> ConditionTree(TzbSqlNode* aRoot, Rows& aRows) {
  auto condition = std::make_unique<TzbSqlCondExp>(aRoot);
  auto predicate = [&](TzbSqlCondTerm* aTerm, const std::vector<int32_t>* aColumn, TzbSqlRelOp aOp,
                       int32_t aConstant, bool aNot) {
    auto f = std::make_unique<TzbSqlCondFactor>(aTerm);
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

int64_t NativeSum() {
  const Rows& r = TheRows();
  int64_t sum = 0;
  for (int32_t i = 0; i < kRows; ++i) sum += NativeValue(r.A[i], r.B[i], r.C[i]);
  return sum;
}

int64_t NativeCount() {
  const Rows& r = TheRows();
  int64_t count = 0;
  for (int32_t i = 0; i < kRows; ++i) count += NativeCondition(r.A[i], r.B[i], r.C[i]);
  return count;
}

void BM_SqlExpression_Tree(benchmark::State& aState) {
  Rows rows = TheRows();
  TBenchRoot root;
  auto e = ValueTree(&root, rows);
  TzbSqlContext context(nullptr, 0, nullptr);
  const int64_t expected = NativeSum();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (rows.Current = 0; rows.Current < kRows; ++rows.Current)
      sum += e->GetValue(&context).AsInt64();
    if (sum != expected) Fail("expression sum");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_SqlCondition_Tree(benchmark::State& aState) {
  Rows rows = TheRows();
  TBenchRoot root;
  auto condition = ConditionTree(&root, rows);
  TzbSqlContext context(nullptr, 0, nullptr);
  const int64_t expected = NativeCount();
  for (auto _ : aState) {
    int64_t count = 0;
    for (rows.Current = 0; rows.Current < kRows; ++rows.Current)
      count += condition->AsBoolean(&context) == tsbTrue;
    if (count != expected) Fail("condition count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_SqlExpression_Native(benchmark::State& aState) {
  const int64_t expected = NativeSum();
  for (auto _ : aState) {
    const int64_t sum = NativeSum();
    if (sum != expected) Fail("native sum");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_SqlCondition_Native(benchmark::State& aState) {
  for (auto _ : aState) benchmark::DoNotOptimize(NativeCount());
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

// An in-memory SQLite table t(a, b, c) of the same rows.
sqlite3* SqliteRows() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  sqlite3_exec(db, "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
  const Rows& r = TheRows();
  for (int32_t i = 0; i < kRows; ++i) {
    sqlite3_bind_int(insert, 1, r.A[i]);
    sqlite3_bind_int(insert, 2, r.B[i]);
    sqlite3_bind_int(insert, 3, r.C[i]);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

void RunSqlite(benchmark::State& aState, const char* aSql, int64_t aExpected) {
  sqlite3* db = SqliteRows();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, aSql, -1, &stmt, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  for (auto _ : aState) {
    if (sqlite3_step(stmt) != SQLITE_ROW) Fail("sqlite step");
    if (sqlite3_column_int64(stmt, 0) != aExpected) Fail("sqlite result");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_SqlExpression_Sqlite(benchmark::State& aState) {
  RunSqlite(aState, "SELECT SUM(a * 2 + b - c / 3) FROM t", NativeSum());
}

void BM_SqlCondition_Sqlite(benchmark::State& aState) {
  RunSqlite(aState,
            "SELECT COUNT(*) FROM t WHERE (a > 10 AND b < 500) OR (c > 100 AND NOT a < 3)",
            NativeCount());
}

}  // namespace

BENCHMARK(BM_SqlExpression_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlExpression_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlExpression_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlCondition_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlCondition_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlCondition_Native)->Unit(benchmark::kMillisecond);
