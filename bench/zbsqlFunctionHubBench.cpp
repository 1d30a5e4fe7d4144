// Calling a built-in function f(a, b) over 1M fake rows of two integer
// columns: bound through a database's resolver hub for every row (the hub
// walk, the process-wide hub, a binary search among 64 built-in names and a
// counted reference per row), bound once and evaluated per row (a prepared
// statement), and the same node called directly. Every run checks the sum of
// the results against the hand-written loop.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sql/zbsqlFunctionNode.h"
#include "sql/zbsqlFunctionOrganizer.h"

namespace {

constexpr int32_t kRows = 1000000;

void Fail(const char* aWhat) {
  std::fprintf(stderr, "benchmark result check failed: %s\n", aWhat);
  std::abort();
}

struct Rows {
  std::vector<int32_t> A, B;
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
    }
    return r;
  }();
  return rows;
}

int64_t NativeSum() {
  static const int64_t sum = [] {
    int64_t s = 0;
    for (int32_t i = 0; i < kRows; ++i) s += int64_t{TheRows().A[i]} * 3 + TheRows().B[i];
    return s;
  }();
  return sum;
}

// f(a, b) = 3a + b.
class TBenchFunc : public TzbSqlBuiltinFunc {
  ZB_CLASS(TBenchFunc, TzbSqlBuiltinFunc)

 public:
  TBenchFunc() : TzbSqlBuiltinFunc(nullptr) {
    FArgCount = 2;
    SetReturnType(zbtInt64, 0, 0, "", 0, "", 0);
  }
  Variant GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) override {
    return Variant(aArgs->GetValuePtr(0)->AsInt64() * 3 + aArgs->GetValuePtr(1)->AsInt64());
  }
};

// A database hub over the process-wide hub with 64 built-ins, "F" among them.
TzbDatabaseResolverHub& TheHub() {
  static TzbDatabaseResolverHub* hub = [] {
    TzbInternalSqlFunctionAdder adder =
        zbSqlServerWideResolverHub()->InternalFunctions()->GetInternalFunctionAdder();
    for (int i = 0; i < 63; ++i) adder(nullptr, "FN" + std::to_string(i), TzbSqlFuncRef(new TBenchFunc));
    adder(nullptr, "F", TzbSqlFuncRef(new TBenchFunc));
    return new TzbDatabaseResolverHub(nullptr);
  }();
  return *hub;
}

TzbIntf<IzbTypedVariantList> NewArgs() {
  TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
  args->SetValue(0, Variant(int32_t(0)), nullptr, zbtInt32, 0);
  args->SetValue(1, Variant(int32_t(0)), nullptr, zbtInt32, 0);
  return args;
}

int64_t Evaluate(TzbSqlAbstractFunc& aFunc, IzbTypedVariantList& aArgs, int32_t aRow) {
  aArgs.SetValueOnly(0, Variant(TheRows().A[aRow]));
  aArgs.SetValueOnly(1, Variant(TheRows().B[aRow]));
  return aFunc.GetValue(&aArgs, nullptr, nullptr).AsInt64();
}

void BM_FunctionCall_HubPerRow(benchmark::State& aState) {
  TzbDatabaseResolverHub& hub = TheHub();
  TzbIntf<IzbTypedVariantList> args = NewArgs();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kRows; ++row) {
      TzbBaseSqlFunctionResolver* storage = nullptr;
      TzbSqlFuncRef func = hub.LookupFunction("f", nullptr, storage);
      if (!func || func->ArgCount() != 2) Fail("lookup");
      sum += Evaluate(*func.Get(), *args.Get(), row);
    }
    if (sum != NativeSum()) Fail("hub per row");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_FunctionCall_HubOnce(benchmark::State& aState) {
  TzbDatabaseResolverHub& hub = TheHub();
  TzbIntf<IzbTypedVariantList> args = NewArgs();
  for (auto _ : aState) {
    TzbBaseSqlFunctionResolver* storage = nullptr;
    TzbSqlFuncRef func = hub.LookupFunction("f", nullptr, storage);
    if (!func) Fail("lookup");
    int64_t sum = 0;
    for (int32_t row = 0; row < kRows; ++row) sum += Evaluate(*func.Get(), *args.Get(), row);
    if (sum != NativeSum()) Fail("hub once");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_FunctionCall_Direct(benchmark::State& aState) {
  TzbSqlFuncRef func(new TBenchFunc);
  TzbIntf<IzbTypedVariantList> args = NewArgs();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kRows; ++row) sum += Evaluate(*func.Get(), *args.Get(), row);
    if (sum != NativeSum()) Fail("direct");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void BM_FunctionCall_Native(benchmark::State& aState) {
  const Rows& rows = TheRows();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kRows; ++row) sum += int64_t{rows.A[row]} * 3 + rows.B[row];
    if (sum != NativeSum()) Fail("native");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

}  // namespace

BENCHMARK(BM_FunctionCall_HubPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionCall_HubOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionCall_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionCall_Native)->Unit(benchmark::kMillisecond);
