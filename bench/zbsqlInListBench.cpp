// IN over a list of 1,000 constants, tested for every row: a IN (0, 2, 4,
// ..., 1998) over 10,000 rows of one integer column holding 0..1999, as a
// predicate tree reading the row through a column factor (the list is
// evaluated item by item on every row, each item folded once), against
// SQLite counting the same rows of an in-memory table, and against a loop
// over the same list in C++. Every run checks the count of accepted rows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zbSqlBenchRoot.h"
#include "bench/zbSqlBenchRows.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

using zbBench::Fail;
using zbSqlBench::TBenchRoot;

constexpr int32_t kInListRows = 10000;
constexpr int32_t kItems = 1000;

struct InListRows {
  std::vector<int32_t> A;
  int32_t Current = 0;
};

const InListRows& InListTheRows() {
  static const InListRows rows = [] {
    InListRows r;
    zbSqlBench::FillIntColumns({&r.A}, kInListRows, 2 * kItems);
    return r;
  }();
  return rows;
}

// The list: the even numbers below 2 * kItems.
int32_t Item(int32_t aIndex) { return 2 * aIndex; }

int64_t InListNativeCount() {
  int64_t count = 0;
  for (int32_t a : InListTheRows().A)
    for (int32_t i = 0; i < kItems; ++i)
      if (a == Item(i)) {
        ++count;
        break;
      }
  return count;
}

// a IN (0, 2, ..., 1998)
std::unique_ptr<TzbSqlCPIn> InTree(TzbSqlNode* aRoot, InListRows& aRows) {
  auto predicate = std::make_unique<TzbSqlCPIn>(aRoot);
  predicate->SetSimpleExp(zbSqlBench::FactorExpression<zbSqlBench::TBenchColumn<int32_t>>(
      predicate.get(), aRows.A, aRows.Current, zbtInt32, "a"));
  auto clause = std::make_unique<TzbSqlInSimple>(predicate.get());
  auto list = std::make_unique<TzbSqlSimpleExpressionList>(clause.get());
  for (int32_t i = 0; i < kItems; ++i)
    list->Add(zbSqlBench::LiteralExpression<TzbSqlIntegerLiteral>(
        list.get(), [&](TzbSqlIntegerLiteral& aLiteral) { aLiteral.FValue = Item(i); }));
  clause->SetList(std::move(list));
  predicate->SetInClause(std::move(clause));
  return predicate;
}

void BM_SqlInList_Tree(benchmark::State& aState) {
  InListRows rows = InListTheRows();
  TBenchRoot root;
  auto predicate = InTree(&root, rows);
  TzbSqlContext context(nullptr, 0, nullptr);
  const int64_t expected = InListNativeCount();
  for (auto _ : aState) {
    int64_t count = 0;
    for (rows.Current = 0; rows.Current < kInListRows; ++rows.Current) {
      const Variant value = predicate->GetValue(&context);
      count += !value.IsNull() && value.AsBoolean();
    }
    if (count != expected) Fail("tree count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kInListRows);
}

void BM_SqlInList_Native(benchmark::State& aState) {
  const int64_t expected = InListNativeCount();
  for (auto _ : aState) {
    const int64_t count = InListNativeCount();
    if (count != expected) Fail("native count");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kInListRows);
}

void BM_SqlInList_Sqlite(benchmark::State& aState) {
  const InListRows& r = InListTheRows();
  sqlite3* db =
      zbSqlBench::SqliteMemoryTable("CREATE TABLE t (a INTEGER)", "INSERT INTO t VALUES (?)", kInListRows,
                                    [&](sqlite3_stmt* aInsert, int32_t i) { sqlite3_bind_int(aInsert, 1, r.A[i]); });
  std::string sql = "SELECT COUNT(*) FROM t WHERE a IN (";
  for (int32_t i = 0; i < kItems; ++i) sql += (i ? ", " : "") + std::to_string(Item(i));
  sql += ")";
  zbSqlBench::RunSqliteCount(aState, db, sql, InListNativeCount(), kInListRows);
}

}  // namespace

BENCHMARK(BM_SqlInList_Tree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlInList_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlInList_Native)->Unit(benchmark::kMillisecond);
