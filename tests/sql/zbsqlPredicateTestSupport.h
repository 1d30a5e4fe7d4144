#pragma once
// The predicate tests' world: a statement whose columns the test declares,
// and operands written as short texts (NULL, an integer, 'text', or a
// column name, qualified or not), so that a table of cases reads as SQL.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFakeSubquery.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"
#include "tests/sql/zbsqlSubqueryCases.h"

// A column with declared decimals: a fixed-length (blank-padded) text
// column reports a length there.
class TzbPredicateField : public TzbRefField {
  ZB_CLASS(TzbPredicateField, TzbRefField)

 public:
  using TzbRefField::TzbRefField;
  int32_t GetDecimals() override { return Decimals; }
  TzbLocaleDescriptor* GetLocaleDesc() override { return LocaleDesc; }
  bool InMetaTable() override { return MetaTable; }
  int32_t Decimals = 0;
  TzbLocaleDescriptor* LocaleDesc = nullptr;  // the column's own, not owned
  bool MetaTable = false;  // the column is one of a catalogue table
};

// The operator written as aSymbol ("=", "<=", ...).
inline TzbSqlRelOp zbTestRelOp(const std::string& aSymbol) {
  for (int i = 1; i < zbSqlRelOpCount; ++i)
    if (aSymbol == zbSqlRelOpSymbols[i]) return static_cast<TzbSqlRelOp>(i);
  ADD_FAILURE() << "no operator " << aSymbol;
  return roNone;
}

class TzbPredicateTest : public ::testing::Test {
 protected:
  // A column of every table: the table proxy the columns report is Table.
  TzbPredicateField& AddColumn(const std::string& aName, TzbFieldType aType, Variant aValue,
                               int32_t aDecimals = 0) {
    auto field = std::make_unique<TzbPredicateField>(aType, std::move(aValue), 10);
    field->Decimals = aDecimals;
    field->TableTag = Table;
    auto& result = *field;
    Statement.Columns[aName] = std::move(field);
    return result;
  }

  // NULL, an integer, 'text', or a column ("c" or "t.c").
  std::unique_ptr<TzbSqlSimpleExpression> Operand(TzbSqlNode* aParent, const std::string& aText) {
    auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
    TzbSqlTerm* term = zbTestAddTerm(*expression);
    std::unique_ptr<TzbSqlFac> factor;
    if (aText == "NULL") {
      auto lit = std::make_unique<TzbSqlFacLit>(term);
      lit->SetChild(std::make_unique<TzbSqlNullLiteral>(lit.get()));
      factor = std::move(lit);
    } else if (aText.front() == '\'') {
      auto lit = std::make_unique<TzbSqlFacLit>(term);
      auto text = std::make_unique<TzbSQLStringLiteral>(lit.get());
      const std::string inner = aText.substr(1, aText.size() - 2);
      text->SetValueStr(std::u16string(inner.begin(), inner.end()));
      lit->SetChild(std::move(text));
      factor = std::move(lit);
    } else if ((aText.front() >= '0' && aText.front() <= '9') || aText.front() == '-') {
      auto lit = std::make_unique<TzbSqlFacLit>(term);
      auto number = std::make_unique<TzbSqlIntegerLiteral>(lit.get());
      number->FValue = std::stoll(aText);
      lit->SetChild(std::move(number));
      factor = std::move(lit);
    } else {
      auto column = std::make_unique<TzbSqlFacColumn>(term);
      auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
      const size_t dot = aText.find('.');
      if (dot != std::string::npos) ref->TableName.SetStr(aText.substr(0, dot));
      ref->SetFieldNameStr(dot == std::string::npos ? aText : aText.substr(dot + 1));
      column->SetChild(std::move(ref));
      factor = std::move(column);
    }
    term->AddFactor(std::move(factor));
    return expression;
  }

  // aLeft aOperator aRight.
  std::unique_ptr<TzbSqlCPSimple> Comparison(const std::string& aLeft, const std::string& aOperator,
                                             const std::string& aRight, TzbSqlNode* aParent = nullptr) {
    auto predicate = std::make_unique<TzbSqlCPSimple>(aParent ? aParent : &Statement);
    predicate->SetSimpleExp1(Operand(predicate.get(), aLeft));
    predicate->SetRelOp(zbTestRelOp(aOperator));
    predicate->SetSimpleExp2(Operand(predicate.get(), aRight));
    return predicate;
  }

  // A condition of one term whose one factor holds aPredicate.
  TzbSqlCondFactor* AddFactor(TzbSqlCondExp& aCondition, std::unique_ptr<TzbSqlCP> aPredicate,
                              bool aNot = false) {
    TzbSqlCondTerm* term = aCondition.CondTermCount() ? aCondition.GetCondTerm(0)
                                                      : zbTestAddCondTerm(aCondition);
    auto factor = std::make_unique<TzbSqlCondFactor>(term);
    factor->SetUnaryNot(aNot);
    aPredicate->SetParent(factor.get());
    factor->SetCondPrimary(std::move(aPredicate));
    return term->AddCondFactor(std::move(factor));
  }

  TzbColumnsStatement Statement;
  int TableTag = 0;
  TzbSqlTableProxy* Table = reinterpret_cast<TzbSqlTableProxy*>(&TableTag);  // only compared
};
