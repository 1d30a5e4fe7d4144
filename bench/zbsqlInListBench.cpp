// IN over a list of 1,000 constants, tested for every row: a IN (0, 2, 4,
// ..., 1998) over 10,000 rows of one integer column holding 0..1999, as a
// predicate tree reading the row through a column factor (the list is
// evaluated item by item on every row, each item folded once), against
// SQLite counting the same rows of an in-memory table, and against a loop
// over the same list in C++. Every run checks the count of accepted rows.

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

constexpr int32_t kRows = 10000;
constexpr int32_t kItems = 1000;

void Fail(const char* aWhat) {
  std::fprintf(stderr, "benchmark result check failed: %s\n", aWhat);
  std::abort();
}

struct Rows {
  std::vector<int32_t> A;
  int32_t Current = 0;
};

const Rows& TheRows() {
  static const Rows rows = [] {
    Rows r;
    uint32_t seed = 12345;
    for (int32_t i = 0; i < kRows; ++i) {
      seed = seed * 1103515245u + 12345u;
      r.A.push_back(static_cast<int32_t>((seed >> 8) % (2 * kItems)));
    }
    return r;
  }();
  return rows;
}

// The list: the even numbers below 2 * kItems.
int32_t Item(int32_t aIndex) { return 2 * aIndex; }

int64_t NativeCount() {
  int64_t count = 0;
  for (int32_t a : TheRows().A)
    for (int32_t i = 0; i < kItems; ++i)
      if (a == Item(i)) {
        ++count;
        break;
      }
  return count;
}

// Column a of the current row.
class TBenchColumn : public TzbSqlFac {
  ZB_CLASS(TBenchColumn, TzbSqlFac)

 public:
  TBenchColumn(TzbSqlNode* aParent, const Rows* aRows) : TzbSqlFac(aParent), fRows(aRows) {}
  Variant GetValue(TzbSqlContext*) override {
    return Variant(fRows->A[static_cast<size_t>(fRows->Current)]);
  }
  void ComputeType(TzbSqlContext*) override {
    FType = zbtInt32;
    TypeKnown = true;
  }
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) override { return nullptr; }
  std::string GetTitle(bool) override { return "a"; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  void Assign(const TzbSqlNode& aSource) override { TzbSqlFac::Assign(aSource); }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " a"; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}

 private:
  const Rows* fRows;
};

// a IN (0, 2, ..., 1998)
std::unique_ptr<TzbSqlCPIn> InTree(TzbSqlNode* aRoot, Rows& aRows) {
  auto predicate = std::make_unique<TzbSqlCPIn>(aRoot);
  auto tested = std::make_unique<TzbSqlSimpleExpression>(predicate.get());
  auto* term = tested->AddTerm(std::make_unique<TzbSqlTerm>(tested.get()));
  term->AddFactor(std::make_unique<TBenchColumn>(term, &aRows));
  predicate->SetSimpleExp(std::move(tested));
  auto clause = std::make_unique<TzbSqlInSimple>(predicate.get());
  auto list = std::make_unique<TzbSqlSimpleExpressionList>(clause.get());
  for (int32_t i = 0; i < kItems; ++i) {
    auto item = std::make_unique<TzbSqlSimpleExpression>(list.get());
    auto* itemTerm = item->AddTerm(std::make_unique<TzbSqlTerm>(item.get()));
    auto factor = std::make_unique<TzbSqlFacLit>(itemTerm);
    auto literal = std::make_unique<TzbSqlIntegerLiteral>(factor.get());
    literal->FValue = Item(i);
    factor->SetChild(std::move(literal));
    itemTerm->AddFactor(std::move(factor));
    list->Add(std::move(item));
  }
  clause->SetList(std::move(list));
  predicate->SetInClause(std::move(clause));
  return predicate;
}

void BM_SqlInList_Tree(benchmark::State& aState) {
  Rows rows = TheRows();
  TBenchRoot root;
  auto predicate = InTree(&root, rows);
  TzbSqlContext context(nullptr, 0, nullptr);
  const int64_t expected = NativeCount();
  for (auto _ : aState) {
    int64_t count = 0;
    for (rows.Current = 0; rows.Current < kRows; ++rows.Current) {
      const Variant value = predicate->GetValue(&context);
      count += !value.IsNull() && value.AsBoolean();
    }
    if (count != expected) Fail("tree count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_SqlInList_Native(benchmark::State& aState) {
  const int64_t expected = NativeCount();
  for (auto _ : aState) {
    const int64_t count = NativeCount();
    if (count != expected) Fail("native count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_SqlInList_Sqlite(benchmark::State& aState) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  sqlite3_exec(db, "CREATE TABLE t (a INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
  for (int32_t a : TheRows().A) {
    sqlite3_bind_int(insert, 1, a);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  std::string sql = "SELECT COUNT(*) FROM t WHERE a IN (";
  for (int32_t i = 0; i < kItems; ++i) sql += (i ? ", " : "") + std::to_string(Item(i));
  sql += ")";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail("sqlite prepare");
  const int64_t expected = NativeCount();
  for (auto _ : aState) {
    if (sqlite3_step(stmt) != SQLITE_ROW) Fail("sqlite step");
    if (sqlite3_column_int64(stmt, 0) != expected) Fail("sqlite result");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_SqlInList_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlInList_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlInList_Native)->Unit(benchmark::kMillisecond);
