// Scalar functions per row over 1M values: UPPER of short texts, SUBSTRING
// (s FROM 2 FOR 5) of the same texts, ROUND of doubles and CAST of integers
// AS VARCHAR(20), evaluated by the shared built-in nodes and the function
// nodes as a bound statement calls them, against SQLite computing upper,
// substr, round and CAST over an in-memory table of the same values (so
// its ratio includes its own row reads). Every run checks a sum over the
// results against the hand-written loop.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/zbSqlBenchRoot.h"
#include "bench/zbSqlBenchRows.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "platform/zbUnicode.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpCast.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/expr/zbsqlFunctions.h"

namespace {

using zbBench::Fail;
using zbSqlBench::TBenchRoot;

constexpr int32_t kFunctionsRows = 1000000;

// Texts of 8 to 15 lower-case letters, doubles with halves among them, and
// integers of up to nine digits.
struct FunctionsRows {
  std::vector<std::string> Texts;
  std::vector<Variant> TextValues, DoubleValues, IntValues;
  std::vector<double> Doubles;
  std::vector<int32_t> Ints;
  int32_t Current = 0;
};

const FunctionsRows& FunctionsTheRows() {
  static const FunctionsRows rows = [] {
    FunctionsRows r;
    zbSqlBench::TRandom random;
    auto next = [&] { return random.Next(); };
    for (int32_t i = 0; i < kFunctionsRows; ++i) {
      std::string text(8 + next() % 8, 'a');
      for (char& c : text) c = static_cast<char>('a' + next() % 26);
      r.Texts.push_back(text);
      r.TextValues.emplace_back(zbUtf8ToUtf16(text));
      const double d = static_cast<double>(static_cast<int32_t>(next() % 200000) - 100000) / 4;
      r.Doubles.push_back(d);
      r.DoubleValues.emplace_back(d);
      const int32_t n = static_cast<int32_t>(next() % 1000000000) - 500000000;
      r.Ints.push_back(n);
      r.IntValues.emplace_back(n);
    }
    return r;
  }();
  return rows;
}

// The hand-written results: the upper-case texts keep their lengths, every
// cut is 5 long, halves round away from zero.
int64_t NativeTextLength() {
  int64_t sum = 0;
  for (const std::string& text : FunctionsTheRows().Texts) sum += static_cast<int64_t>(text.size());
  return sum;
}
int64_t NativeRoundSum() {
  int64_t sum = 0;
  for (double d : FunctionsTheRows().Doubles) sum += static_cast<int64_t>(d < 0 ? -std::trunc(-d + 0.5) : std::trunc(d + 0.5));
  return sum;
}
int64_t NativeIntTextLength() {
  int64_t sum = 0;
  for (int32_t n : FunctionsTheRows().Ints) sum += static_cast<int64_t>(std::to_string(n).size());
  return sum;
}

using TFunctionsBenchFac = zbSqlBench::TBenchColumn<Variant>;

// A value expression of the column aColumn at the current row.
std::unique_ptr<TzbSqlSimpleExpression> Expr(TzbSqlNode* aParent, FunctionsRows& aRows,
                                             const std::vector<Variant>& aColumn, TzbFieldType aType) {
  return zbSqlBench::FactorExpression<TFunctionsBenchFac>(aParent, aColumn, aRows.Current, aType, "f", 20);
}
// A value expression of the constant aConstant.
std::unique_ptr<TzbSqlSimpleExpression> Expr(TzbSqlNode* aParent, Variant aConstant, TzbFieldType aType) {
  return zbSqlBench::FactorExpression<TFunctionsBenchFac>(aParent, std::move(aConstant), aType, "f", 20);
}

// A built-in node called per row the way a bound reference calls it: the
// row's value into the argument list, then GetValue.
template <class F>
void RunBuiltin(benchmark::State& aState, const char* aName, const std::vector<Variant>& aColumn,
                TzbFieldType aType, int64_t aExpected, F aMeasure) {
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef node = zbSqlServerWideResolverHub()->LookupFunction(aName, nullptr, storage);
  if (!node) Fail("built-in not registered");
  TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(1);
  args->SetValue(0, Variant::Null(), nullptr, aType, 20);
  TzbSqlContext context(nullptr, 0, nullptr);
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kFunctionsRows; ++row) {
      args->SetValueOnly(0, aColumn[static_cast<size_t>(row)]);
      sum += aMeasure(node->GetValue(args.Get(), nullptr, &context));
    }
    if (sum != aExpected) Fail(aName);
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionsRows);
}

int64_t TextLength(const Variant& aValue) { return static_cast<int64_t>(aValue.OleStr()->size()); }

void BM_Upper_Node(benchmark::State& aState) {
  RunBuiltin(aState, "UPPER", FunctionsTheRows().TextValues, zbtWideString, NativeTextLength(), [](const Variant& v) {
    const std::u16string& text = *v.OleStr();
    if (text[0] < u'A' || text[0] > u'Z') Fail("upper case");
    return static_cast<int64_t>(text.size());
  });
}

void BM_Round_Node(benchmark::State& aState) {
  RunBuiltin(aState, "ROUND", FunctionsTheRows().DoubleValues, zbtDouble, NativeRoundSum(),
             [](const Variant& v) { return static_cast<int64_t>(v.AsDouble()); });
}

void BM_SubString_Node(benchmark::State& aState) {
  // The fixed values, with the row the factors read.
  FunctionsRows& rows = const_cast<FunctionsRows&>(FunctionsTheRows());
  TBenchRoot root;
  TzbSqlsfSubString node(&root);
  node.SetArg1(Expr(&node, rows, rows.TextValues, zbtWideString));
  node.SetArg2(Expr(&node, Variant(int32_t{2}), zbtInt32));
  node.SetArg3(Expr(&node, Variant(int32_t{5}), zbtInt32));
  TzbSqlContext context(nullptr, 0, nullptr);
  node.GetType(&context);
  for (auto _ : aState) {
    int64_t sum = 0;
    for (rows.Current = 0; rows.Current < kFunctionsRows; ++rows.Current) sum += TextLength(node.GetValue(&context));
    if (sum != int64_t{5} * kFunctionsRows) Fail("substring lengths");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionsRows);
}

void BM_CastToVarchar_Node(benchmark::State& aState) {
  // The fixed values, with the row the factors read.
  FunctionsRows& rows = const_cast<FunctionsRows&>(FunctionsTheRows());
  TBenchRoot root;
  TzbSqlsfCast node(&root);
  node.SetDataType(zbtNullString);
  node.SetSize(20);
  node.SetExp(Expr(&node, rows, rows.IntValues, zbtInt32));
  TzbSqlContext context(nullptr, 0, nullptr);
  node.GetType(&context);
  const int64_t expected = NativeIntTextLength();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (rows.Current = 0; rows.Current < kFunctionsRows; ++rows.Current)
      sum += static_cast<int64_t>(node.GetValue(&context).AsWideString().size());
    if (sum != expected) Fail("cast lengths");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionsRows);
}

// An in-memory SQLite table t(s, x, i) of the same values, and aSql over it.
void FunctionsRunSqlite(benchmark::State& aState, const char* aSql, int64_t aExpected) {
  const FunctionsRows& r = FunctionsTheRows();
  sqlite3* db = zbSqlBench::SqliteMemoryTable(
      "CREATE TABLE t (s TEXT, x REAL, i INTEGER)", "INSERT INTO t VALUES (?, ?, ?)", kFunctionsRows,
      [&](sqlite3_stmt* aInsert, int32_t i) {
        sqlite3_bind_text(aInsert, 1, r.Texts[i].data(), static_cast<int>(r.Texts[i].size()), SQLITE_STATIC);
        sqlite3_bind_double(aInsert, 2, r.Doubles[i]);
        sqlite3_bind_int(aInsert, 3, r.Ints[i]);
      });
  zbSqlBench::RunSqliteCount(aState, db, aSql, aExpected, kFunctionsRows);
}

void BM_Upper_Sqlite(benchmark::State& aState) {
  FunctionsRunSqlite(aState, "SELECT SUM(LENGTH(upper(s))) FROM t", NativeTextLength());
}
void BM_SubString_Sqlite(benchmark::State& aState) {
  FunctionsRunSqlite(aState, "SELECT SUM(LENGTH(substr(s, 2, 5))) FROM t", int64_t{5} * kFunctionsRows);
}
void BM_Round_Sqlite(benchmark::State& aState) {
  FunctionsRunSqlite(aState, "SELECT SUM(CAST(round(x) AS INTEGER)) FROM t", NativeRoundSum());
}
void BM_CastToVarchar_Sqlite(benchmark::State& aState) {
  FunctionsRunSqlite(aState, "SELECT SUM(LENGTH(CAST(i AS VARCHAR(20)))) FROM t", NativeIntTextLength());
}

}  // namespace

BENCHMARK(BM_Upper_Node)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upper_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubString_Node)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubString_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Round_Node)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Round_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CastToVarchar_Node)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CastToVarchar_Sqlite)->Unit(benchmark::kMillisecond);
