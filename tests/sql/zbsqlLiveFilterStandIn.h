#pragma once
// The filter statement of the SQL engine stands in as a column calculator
// over the filtered cursor's fields, so that a live cursor's filter
// evaluates this layer's own condition nodes.
#include <memory>
#include <string>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdSqlFilter.h"
#include "dictionary/zbsdSqlServices.h"
#include "dictionary/zbsdServerServices.h"
#include "sql/exec/zbsqlTableExpLive.h"

namespace zbLiveTest {

class TCalculatorFilter : public TzbBaseSqlFilterStatement {
 public:
  TCalculatorFilter(IzbFieldsSource* aSource, const std::u16string& aText) : TzbBaseSqlFilterStatement(aSource, aText) {
    auto* cursor = dynamic_cast<TzbAbstractCursor*>(aSource);
    auto* fields = cursor ? cursor->TableDescriptor()->FieldsDescriptor() : dynamic_cast<TzbFieldsDescriptor*>(aSource);
    if (!fields) throw EzbInternalSQLException("no fields");
    fCalculator = std::make_unique<TzbSqlColumnCalculator>(fields, cursor, aText);
  }
  bool Evaluate() override {
    const Variant value = fCalculator->GetValue(Buffer());
    return !value.IsNull() && value.AsBoolean();
  }

 private:
  std::unique_ptr<TzbSqlColumnCalculator> fCalculator;
};

class TCalculatorFilterClass final : public TzbSqlFilterStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlFilterStatement> Create(IzbFieldsSource* aSource,
                                                    const std::u16string& aText) const override {
    return std::make_unique<TCalculatorFilter>(aSource, aText);
  }
};

inline const TCalculatorFilterClass sFilterClass;

}  // namespace zbLiveTest
