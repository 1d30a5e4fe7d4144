#pragma once
// The rows the SQL benchmarks evaluate their trees over: the numbers they
// are made of, the factor that hands a tree the current row's value of one
// column, and the same rows in an in-memory SQLite table for the peer.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/zbBenchSupport.h"
#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace zbSqlBench {

// A linear congruential sequence: the same seed makes the same rows on every
// run, so that figures compare.
class TRandom {
 public:
  explicit TRandom(uint32_t aSeed = 12345) : fSeed(aSeed) {}
  uint32_t Next() {
    fSeed = fSeed * 1103515245u + 12345u;
    return fSeed >> 8;
  }
  uint32_t Next(uint32_t aRange) { return Next() % aRange; }

 private:
  uint32_t fSeed;
};

// aRows rows of the integer columns aColumns, each value below aRange, drawn
// row by row from the sequence of aSeed.
inline void FillIntColumns(std::initializer_list<std::vector<int32_t>*> aColumns, int32_t aRows, uint32_t aRange,
                           uint32_t aSeed = 12345) {
  TRandom random(aSeed);
  for (int32_t i = 0; i < aRows; ++i)
    for (std::vector<int32_t>* column : aColumns) column->push_back(static_cast<int32_t>(random.Next(aRange)));
}

// A factor of T values: the current row's value of a column, as a bound
// column reference hands it over, or a constant, which says it is static as
// a literal does. The row is read through a reference to the benchmark's
// row counter, so that one tree serves every row.
template <class T>
class TBenchColumn : public TzbSqlFac {
  ZB_CLASS(TBenchColumn, TzbSqlFac)

 public:
  // aColumn at row aRow; both outlive the factor.
  TBenchColumn(TzbSqlNode* aParent, const std::vector<T>& aColumn, const int32_t& aRow, TzbFieldType aType,
               std::string aTitle, int32_t aSize = 0)
      : TzbSqlFac(aParent), fColumn(&aColumn), fRow(&aRow), fType(aType), fTitle(std::move(aTitle)), fSize(aSize) {}
  TBenchColumn(TzbSqlNode* aParent, T aConstant, TzbFieldType aType, std::string aTitle, int32_t aSize = 0)
      : TzbSqlFac(aParent),
        fConstant(std::move(aConstant)),
        fType(aType),
        fTitle(std::move(aTitle)),
        fSize(aSize) {}

  Variant GetValue(TzbSqlContext*) override {
    return Variant(fColumn ? (*fColumn)[static_cast<size_t>(*fRow)] : fConstant);
  }
  void ComputeType(TzbSqlContext*) override {
    FType = fType;
    TypeKnown = true;
  }
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = fColumn == nullptr;
  }
  int32_t GetSize(TzbSqlContext*) override { return fSize; }
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) override { return nullptr; }
  std::string GetTitle(bool) override { return fTitle; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) override { return fColumn != nullptr; }
  void Assign(const TzbSqlNode& aSource) override { TzbSqlFac::Assign(aSource); }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode*) const override { return nullptr; }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return " " + fTitle; }
  void Traverse(const TzbSqlCallback&, TObject*, bool) override {}

 private:
  const std::vector<T>* fColumn = nullptr;  // null for a constant
  const int32_t* fRow = nullptr;
  T fConstant{};
  TzbFieldType fType;
  std::string fTitle;
  int32_t fSize;
};

// A value expression under aParent of one factor F, made of aArgs after its
// parent term.
template <class F, class... A>
std::unique_ptr<TzbSqlSimpleExpression> FactorExpression(TzbSqlNode* aParent, A&&... aArgs) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbSqlTerm* term = expression->AddTerm(std::make_unique<TzbSqlTerm>(expression.get()));
  term->AddFactor(std::make_unique<F>(term, std::forward<A>(aArgs)...));
  return expression;
}

// A value expression under aParent of one literal L, as the parser builds a
// constant; aSet gives the literal its value.
template <class L, class S>
std::unique_ptr<TzbSqlSimpleExpression> LiteralExpression(TzbSqlNode* aParent, S&& aSet) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbSqlTerm* term = expression->AddTerm(std::make_unique<TzbSqlTerm>(expression.get()));
  auto factor = std::make_unique<TzbSqlFacLit>(term);
  auto literal = std::make_unique<L>(factor.get());
  aSet(*literal);
  factor->SetChild(std::move(literal));
  term->AddFactor(std::move(factor));
  return expression;
}

// An in-memory SQLite database made by aSetup (statements; the CREATE TABLE
// and whatever must come before it), then filled with aRows rows through
// the statement aInsert in one transaction: aBind(statement, row) binds the
// values of row. The caller closes it.
template <class B>
sqlite3* SqliteMemoryTable(const char* aSetup, const char* aInsert, int32_t aRows, B&& aBind) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) zbBench::Fail("sqlite open");
  zbBench::SqlExec(db, aSetup);
  zbBench::SqlExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, aInsert, -1, &insert, nullptr) != SQLITE_OK) zbBench::Fail("sqlite prepare");
  for (int32_t row = 0; row < aRows; ++row) {
    aBind(insert, row);
    if (sqlite3_step(insert) != SQLITE_DONE) zbBench::Fail("sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zbBench::SqlExec(db, "COMMIT");
  return db;
}

// The peer's measurement: aSql, which answers one integer, run on aDb once
// per iteration and checked against aExpected; aItems rows an iteration.
// aDb is closed afterwards.
inline void RunSqliteCount(benchmark::State& aState, sqlite3* aDb, const std::string& aSql, int64_t aExpected,
                           int64_t aItems) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(aDb, aSql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) zbBench::Fail("sqlite prepare");
  for (auto _ : aState) {
    if (sqlite3_step(stmt) != SQLITE_ROW) zbBench::Fail("sqlite step");
    if (sqlite3_column_int64(stmt, 0) != aExpected) zbBench::Fail("sqlite result");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(aDb);
  aState.SetItemsProcessed(aState.iterations() * aItems);
}

}  // namespace zbSqlBench
