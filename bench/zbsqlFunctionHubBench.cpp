// Calling a built-in function f(a, b) over 1M fake rows of two integer
// columns:
// - the expression F(A, B) of a statement over a database, unbound and bound
//   anew for every row and then evaluated: the reference asks the database's
//   resolver hub for F (the hub walk, the process-wide hub, a binary search
//   among 64 built-in names, a counted reference), binds A and B as columns
//   and types the arguments;
// - the same expression bound once and evaluated per row (a prepared
//   statement);
// - a hub lookup per row and a direct call of the node it answers;
// - the node looked up once and called directly per row, the baseline;
// - the hand-written loop.
// Every run checks the sum of the results against the hand-written loop.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/zbSqlBenchRoot.h"
#include "bench/zbSqlBenchRows.h"
#include "platform/zbStringList.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/expr/zbsqlFunctionNode.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

using zbBench::Fail;

constexpr int32_t kFunctionHubRows = 1000000;

struct FunctionHubRows {
  std::vector<int32_t> A, B;
};

const FunctionHubRows& FunctionHubTheRows() {
  static const FunctionHubRows rows = [] {
    FunctionHubRows r;
    zbSqlBench::FillIntColumns({&r.A, &r.B}, kFunctionHubRows, 1000);
    return r;
  }();
  return rows;
}

int64_t FunctionHubNativeSum() {
  static const int64_t sum = [] {
    int64_t s = 0;
    for (int32_t i = 0; i < kFunctionHubRows; ++i) s += int64_t{FunctionHubTheRows().A[i]} * 3 + FunctionHubTheRows().B[i];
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

// The built-in node registered as "F".
const TzbSqlFuncRef& TheNode() {
  static const TzbSqlFuncRef node(new TBenchFunc);
  return node;
}

// A database hub over the process-wide hub with 64 built-ins, "F" among them.
TzbDatabaseResolverHub& TheHub() {
  static TzbDatabaseResolverHub* hub = [] {
    TzbInternalSqlFunctionAdder adder =
        zbSqlServerWideResolverHub()->InternalFunctions()->GetInternalFunctionAdder();
    for (int i = 0; i < 63; ++i) adder(nullptr, "FN" + std::to_string(i), TzbSqlFuncRef(new TBenchFunc));
    adder(nullptr, "F", TheNode());
    return new TzbDatabaseResolverHub(nullptr);
  }();
  return *hub;
}

// A column of the current row.
class TBenchColumn : public TzbSqlFieldProxy {
  ZB_CLASS(TBenchColumn, TzbSqlFieldProxy)

 public:
  TBenchColumn(const std::vector<int32_t>& aValues, const int32_t& aRow)
      : TzbSqlFieldProxy(zbtInt32), fValues(aValues), fRow(aRow) {}
  bool IsNull() override { return false; }
  const uint8_t* GetFieldBuffer() override {
    return reinterpret_cast<const uint8_t*>(&fValues[static_cast<size_t>(fRow)]);
  }
  int32_t GetFieldLength() override { return 4; }
  uint32_t GetLocale() override { return 0; }
  TzbLocaleDescriptor* GetLocaleDesc() override { return nullptr; }
  Variant GetValue(bool) override { return Variant(fValues[static_cast<size_t>(fRow)]); }

 private:
  const std::vector<int32_t>& fValues;
  const int32_t& fRow;
};

// The database the statement runs against: its function hub is TheHub.
class TFunctionHubBenchDatabase : public TzbSqlDatabaseProxy {
  ZB_CLASS(TFunctionHubBenchDatabase, TzbSqlDatabaseProxy)

 public:
  TzbAbstractDatabase* ServerDatabase() const override { return nullptr; }
  uint32_t StartTransaction(bool, bool, bool) override { return 0; }
  void Commit() override {}
  void AbortTransaction() override {}
  void ClearTempTables() override {}
  void AddPasswords(const TStringList&) override {}
  void RemovePasswords(const TStringList&) override {}
  void RemoveAllPasswords() override {}
  TzbBaseSqlFunctionResolver* FunctionResolverHub() override { return &TheHub(); }
};

// A statement over one table of the columns A and B, on the row Row.
class TBenchStatement : public zbSqlBench::TBenchRoot {
  ZB_CLASS(TBenchStatement, zbSqlBench::TBenchRoot)

 public:
  TBenchStatement() : fA(FunctionHubTheRows().A, Row), fB(FunctionHubTheRows().B, Row) { SetDatabase(&fDatabase); }
  TzbSqlFieldProxy* BindColumn(TzbSqlContext*, bool, const std::string&, const std::string&,
                               const std::string& aColumnName, const TzbSqlSourceLoc&, TzbSqlNode*,
                               TzbSqlBindingStyle, bool& aIsOuterReference, bool) override {
    aIsOuterReference = false;
    if (aColumnName == "A") return &fA;
    if (aColumnName == "B") return &fB;
    return nullptr;
  }

  int32_t Row = 0;

 private:
  TFunctionHubBenchDatabase fDatabase;
  TBenchColumn fA, fB;
};

// A value expression of one column factor holding aRef, as the parser
// builds a select-list item or an argument.
std::unique_ptr<TzbSqlSimpleExpression> RefExpression(TzbSqlNode* aParent, const std::string& aName,
                                                      std::vector<std::string> aArgs = {}) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbSqlTerm* term = expression->AddTerm(std::make_unique<TzbSqlTerm>(expression.get()));
  auto factor = std::make_unique<TzbSqlFacColumn>(term);
  auto ref = std::make_unique<TzbSqlFieldRef>(factor.get());
  ref->SetFieldNameStr(aName);
  for (const std::string& arg : aArgs) ref->AddArg(RefExpression(ref.get(), arg));
  factor->SetChild(std::move(ref));
  term->AddFactor(std::move(factor));
  return expression;
}

// The statement with F(A, B) and the context it runs in.
struct TBenchCall {
  TBenchCall() : Context(Statement.Database(), 0, nullptr), Expression(RefExpression(&Statement, "F", {"A", "B"})) {
    Context.DefineLocals(TStringList());
  }
  int64_t Value(int32_t aRow) {
    Statement.Row = aRow;
    return Expression->GetValue(&Context).AsInt64();
  }

  TBenchStatement Statement;
  TzbSqlContext Context;
  std::unique_ptr<TzbSqlSimpleExpression> Expression;
};

TzbIntf<IzbTypedVariantList> NewArgs() {
  TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
  args->SetValue(0, Variant(int32_t(0)), nullptr, zbtInt32, 0);
  args->SetValue(1, Variant(int32_t(0)), nullptr, zbtInt32, 0);
  return args;
}

int64_t Evaluate(TzbSqlAbstractFunc& aFunc, IzbTypedVariantList& aArgs, int32_t aRow) {
  aArgs.SetValueOnly(0, Variant(FunctionHubTheRows().A[aRow]));
  aArgs.SetValueOnly(1, Variant(FunctionHubTheRows().B[aRow]));
  return aFunc.GetValue(&aArgs, nullptr, nullptr).AsInt64();
}

void BM_FunctionCall_BindPerRow(benchmark::State& aState) {
  TBenchCall call;
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kFunctionHubRows; ++row) {
      call.Expression->Unbind();
      sum += call.Value(row);
    }
    if (sum != FunctionHubNativeSum()) Fail("bind per row");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionHubRows);
}

void BM_FunctionCall_BoundOnce(benchmark::State& aState) {
  TBenchCall call;
  for (auto _ : aState) {
    call.Expression->Unbind();
    int64_t sum = 0;
    for (int32_t row = 0; row < kFunctionHubRows; ++row) sum += call.Value(row);
    if (sum != FunctionHubNativeSum()) Fail("bound once");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionHubRows);
}

void BM_FunctionCall_HubPerRow(benchmark::State& aState) {
  TzbDatabaseResolverHub& hub = TheHub();
  TzbIntf<IzbTypedVariantList> args = NewArgs();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kFunctionHubRows; ++row) {
      TzbBaseSqlFunctionResolver* storage = nullptr;
      TzbSqlFuncRef func = hub.LookupFunction("f", nullptr, storage);
      if (!func || func->ArgCount() != 2) Fail("lookup");
      sum += Evaluate(*func.Get(), *args.Get(), row);
    }
    if (sum != FunctionHubNativeSum()) Fail("hub per row");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionHubRows);
}

// The node the hub answers for "F", called directly.
void BM_FunctionCall_Direct(benchmark::State& aState) {
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef func = TheHub().LookupFunction("f", nullptr, storage);
  if (func.Get() != TheNode().Get()) Fail("lookup");
  TzbIntf<IzbTypedVariantList> args = NewArgs();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kFunctionHubRows; ++row) sum += Evaluate(*func.Get(), *args.Get(), row);
    if (sum != FunctionHubNativeSum()) Fail("direct");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionHubRows);
}

void BM_FunctionCall_Native(benchmark::State& aState) {
  const FunctionHubRows& rows = FunctionHubTheRows();
  for (auto _ : aState) {
    int64_t sum = 0;
    for (int32_t row = 0; row < kFunctionHubRows; ++row) sum += int64_t{rows.A[row]} * 3 + rows.B[row];
    if (sum != FunctionHubNativeSum()) Fail("native");
    benchmark::DoNotOptimize(sum);
  }
  aState.SetItemsProcessed(aState.iterations() * kFunctionHubRows);
}

}  // namespace

BENCHMARK(BM_FunctionCall_BindPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionCall_BoundOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionCall_HubPerRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionCall_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FunctionCall_Native)->Unit(benchmark::kMillisecond);
