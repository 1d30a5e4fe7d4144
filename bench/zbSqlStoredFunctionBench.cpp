// Calling a stored function per row over 100k rows of one integer column,
// against the same expression written inline, so that the cost of loading a
// stored routine shows:
// - stored, bound per row: the call F(A) is bound for every row as a
//   statement's binding does it: the database's hub is asked for F (the
//   process-wide hub with 64 built-ins first, then the stored-routine
//   resolver: dictionary lock, record read, node built), and the fresh
//   node's body x * 3 + 1 is bound and evaluated with the row's value as its
//   parameter x;
// - stored, loaded per row: only the lookup and load of F;
// - inline, bound per row: the expression A * 3 + 1, unbound and bound
//   again for every row;
// - inline, bound once: the same expression bound once (a prepared
//   statement);
// - the hand-written loop.
// The body and the inline expression are compiled from text, and the row's
// value reaches both as a local, so the two differ only in the load and the
// bind. Every run checks the sum of the results against the hand-written
// loop.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "bench/zbSqlBenchRows.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "tests/sql/zbsqlFakePSMDictionary.h"

namespace {

using zbBench::Fail;

constexpr int32_t kSqlStoredFunctionRows = 100000;

const std::vector<int32_t>& TheColumn() {
  static const std::vector<int32_t> column = [] {
    std::vector<int32_t> values;
    zbSqlBench::FillIntColumns({&values}, kSqlStoredFunctionRows, 1000);
    return values;
  }();
  return column;
}

int64_t NativeSum() {
  static const int64_t sum = [] {
    int64_t s = 0;
    for (int32_t value : TheColumn()) s += int64_t{value} * 3 + 1;
    return s;
  }();
  return sum;
}

// f(a, b) = a + b: the built-ins the process-wide hub holds before the
// stored functions are asked.
class TBuiltin : public TzbSqlBuiltinFunc {
  ZB_CLASS(TBuiltin, TzbSqlBuiltinFunc)

 public:
  TBuiltin() : TzbSqlBuiltinFunc(nullptr) {
    FArgCount = 2;
    SetReturnType(zbtInt64, 0, 0, "", 0, "", 0);
  }
  Variant GetValue(IzbTypedVariantList* aArgs, TObject*, TzbSqlContext*) override {
    return Variant(aArgs->GetValuePtr(0)->AsInt64() + aArgs->GetValuePtr(1)->AsInt64());
  }
};

// A statement compiled from text; its tree lives as long as this.
struct TCompiled {
  explicit TCompiled(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)), Result(zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation)) {
    Block = Result.Parser->Compile();
  }
  TzbSqlCREATEFUNC& Function() const { return dynamic_cast<TzbSqlCREATEFUNC&>(*Block->Statement(0)); }

  std::u16string Text;
  TzbSqlParseResult Result;
  TzbSqlBlock* Block = nullptr;
};

TzbSqlCondExp& BodyOf(TzbSqlCREATEFUNC& aFunction) {
  auto* body = dynamic_cast<TzbSqlCondExp*>(aFunction.FValueExp.get());
  if (!body) Fail("the function's body is no value");
  return *body;
}

// The database with F stored, the process-wide hub with its built-ins, and
// a context whose locals are the parameter X and the inline column A.
struct TBench {
  TBench() {
    zbFreeServerWideResolverHub();
    TzbInternalSqlFunctionAdder adder =
        zbSqlServerWideResolverHub()->InternalFunctions()->GetInternalFunctionAdder();
    for (int i = 0; i < 64; ++i) adder(nullptr, "FN" + std::to_string(i), TzbSqlFuncRef(new TBuiltin));
    Database = std::make_unique<TzbFakeRoutineDatabase>();
    TCompiled stored("CREATE FUNCTION F(x INTEGER) RETURNS INTEGER RETURN x * 3 + 1");
    Database->Resolver().StoreGlobalFunction(Database.get(), "F", "", stored.Function().FSource, stored.Function());
    Inline = std::make_unique<TCompiled>("CREATE FUNCTION I(a INTEGER) RETURNS INTEGER RETURN a * 3 + 1");
    X.NameStr = "X";
    A.NameStr = "A";
    TStringList locals;
    locals.AddObject("X", &X);
    locals.AddObject("A", &A);
    Context = std::make_unique<TzbSqlContext>(Database.get(), 0, nullptr);
    Context->DefineLocals(locals);
  }
  ~TBench() {
    Context.reset();
    Inline.reset();
    Database.reset();
    zbFreeServerWideResolverHub();
  }

  TzbSqlFuncRef LoadF() {
    TzbBaseSqlFunctionResolver* storage = nullptr;
    TzbSqlFuncRef function = Database->Dictionary.FunctionResolverHub().LookupFunction("F", nullptr, storage);
    if (!function || storage != &Database->Resolver() || function->ArgCount() != 1) Fail("lookup of F");
    return function;
  }

  std::unique_ptr<TzbFakeRoutineDatabase> Database;
  std::unique_ptr<TCompiled> Inline;
  TzbSqlParmDef X, A;
  std::unique_ptr<TzbSqlContext> Context;
};

void BM_StoredFunction_BindPerRow(benchmark::State& aState) {
  TBench bench;
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t value : TheColumn()) {
      TzbSqlFuncRef function = bench.LoadF();
      bench.Context->SetValue("X", Variant(value), nullptr);
      sum += BodyOf(static_cast<TzbSqlCREATEFUNC&>(*function.Get())).GetValue(bench.Context.get()).AsInt64();
    }
    if (sum != NativeSum()) Fail("stored, bound per row");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kSqlStoredFunctionRows);
}

void BM_StoredFunction_LoadPerRow(benchmark::State& aState) {
  TBench bench;
  for (auto _ : aState) {
    int64_t count = 0;
    for (size_t row = 0; row < TheColumn().size(); ++row) count += bench.LoadF()->ArgCount();
    if (count != kSqlStoredFunctionRows) Fail("stored, loaded per row");
    benchmark::DoNotOptimize(count);
  }
  aState.SetItemsProcessed(aState.iterations() * kSqlStoredFunctionRows);
}

void BM_Inline_BindPerRow(benchmark::State& aState) {
  TBench bench;
  TzbSqlCondExp& expression = BodyOf(bench.Inline->Function());
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t value : TheColumn()) {
      expression.Unbind();
      bench.Context->SetValue("A", Variant(value), nullptr);
      sum += expression.GetValue(bench.Context.get()).AsInt64();
    }
    if (sum != NativeSum()) Fail("inline, bound per row");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kSqlStoredFunctionRows);
}

void BM_Inline_BoundOnce(benchmark::State& aState) {
  TBench bench;
  TzbSqlCondExp& expression = BodyOf(bench.Inline->Function());
  for (auto _ : aState) {
    expression.Unbind();
    int64_t sum = 0;
    for (int32_t value : TheColumn()) {
      bench.Context->SetValue("A", Variant(value), nullptr);
      sum += expression.GetValue(bench.Context.get()).AsInt64();
    }
    if (sum != NativeSum()) Fail("inline, bound once");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kSqlStoredFunctionRows);
}

void BM_Native(benchmark::State& aState) {
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t value : TheColumn()) sum += int64_t{value} * 3 + 1;
    if (sum != NativeSum()) Fail("native");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kSqlStoredFunctionRows);
}

}  // namespace

BENCHMARK(BM_StoredFunction_BindPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredFunction_LoadPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inline_BindPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inline_BoundOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Native)->Unit(benchmark::kMillisecond);
