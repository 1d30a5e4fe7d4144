#pragma once
// The query a condition, a value or a procedural statement asks: what the
// nodes below the query stage (sub-query predicates and values, field
// references, cursors, RETURN of a query) call on the SELECT or query
// expression they hold, so that they compile without the stage that runs
// queries. TzbSqlSELECT and TzbSqlTableExp (exec/zbsqlTableExp.h) are their
// only implementations; the answers are documented there.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/zbVariant.h"

#include "sql/tree/zbsqlBase.h"

enum TzbSqlRelOp : uint8_t;
enum TzbSqlMatchOption : uint8_t;
class TzbSqlCondExp;
class TzbSqlTableProxy;

// A SELECT as the nodes that hold or ask it see it.
class TzbSqlAskedSelect : public TzbSqlColumnListOwner {
 public:
  // The SELECT's class: a node record or reference of this kind is a
  // SELECT (defined in exec/zbsqlTableExp.cpp).
  static const TMetaClass* StaticClass() noexcept;

  // The SELECT is correlated with an outer query (known after binding).
  virtual bool IsDependent() const noexcept = 0;
  // The WHERE and HAVING conditions; nil when none.
  virtual TzbSqlCondExp* CondExpWhere() const = 0;
  virtual TzbSqlCondExp* CondExpHaving() const = 0;
  // The select list or HAVING holds an aggregate.
  virtual void SetHaveAggregates() noexcept = 0;
  // Whether the FROM list names aTableName (False without a FROM list).
  virtual bool FromListRefersTo(const std::string& aTableName) = 0;

  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) = 0;
  virtual bool IsCorrelatedSubquery(TzbSqlContext* aContext) = 0;
  virtual bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) = 0;
  virtual bool SingleTableRef(std::string& aDatabaseName, std::string& aTableName) = 0;
  virtual bool SingleColumnItem(std::string& aColumnName) = 0;
  virtual TzbSqlTableProxy* GetResultTable(TzbSqlContext* aContext, bool aNeedData) = 0;

  // The sub-query questions.
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpectedType, bool aAllowMultiple) = 0;
  virtual Variant CheckAllValues(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue) = 0;
  virtual Variant CheckAnyValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue) = 0;
  virtual Variant CheckForValue(TzbSqlContext* aContext, const Variant& aValue, bool aPadSpace) = 0;
  virtual bool CheckNonEmpty(TzbSqlContext* aContext) = 0;
  virtual bool Match(TzbSqlContext* aContext, const Variant& aValue, bool aUnique, TzbSqlMatchOption aOption) = 0;
  virtual Variant GetValue(TzbSqlContext* aContext) = 0;

 protected:
  explicit TzbSqlAskedSelect(TzbSqlNode* aParent) : TzbSqlColumnListOwner(aParent, true) {}
};

// A query expression as UNIQUE asks it.
class TzbSqlAskedTableExp : public TzbSqlRootNode {
 public:
  // The query expression's class (defined in exec/zbsqlTableExp.cpp).
  static const TMetaClass* StaticClass() noexcept;

  virtual bool CheckNoDups(TzbSqlContext* aContext) = 0;
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) = 0;

 protected:
  explicit TzbSqlAskedTableExp(TzbSqlNode* aParent) : TzbSqlRootNode(aParent) {}
};

// The answers of a sub-query over the values of its result's rows, which
// every implementation of the sub-query questions gives alike whatever the
// order of the rows (exec/zbsqlTableExp.cpp, exec/zbsqlTableExpSubquery.cpp).
// aNextRow puts the next row's value in
// its argument and returns true, or returns false after the last row.

using TzbSqlRowReader = std::function<bool(Variant& aRowValue)>;
// Whether two values (neither Null) count as equal.
using TzbSqlValuesEqual = std::function<bool(const Variant& aLeft, const Variant& aRight)>;

// aValue aOperator ALL: True without rows (whatever aValue); else Null for
// a Null aValue; else False when a row fails, Null when a row is Null, True
// otherwise. Rows compare by the general Variant ordering (no locale, no
// trimming, no tolerance), whose conversion errors propagate.
Variant zbSqlAllValues(TzbSqlRelOp aOperator, const Variant& aValue,
                       const TzbSqlRowReader& aNextRow);
// aValue aOperator ANY: False without rows; else Null for a Null aValue;
// else True when a row holds, Null when a row is Null, False otherwise.
Variant zbSqlAnyValue(TzbSqlRelOp aOperator, const Variant& aValue,
                      const TzbSqlRowReader& aNextRow);
// aValue IN: a Null aValue gives False without rows, else Null; otherwise
// True when a row equals it, else Null when a row is Null, else False.
Variant zbSqlInValues(const Variant& aValue, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
// aValue MATCH: True for a Null aValue; otherwise whether a row equals it
// (with aUnique: exactly one row). Null rows equal nothing.
bool zbSqlMatchValues(const Variant& aValue, bool aUnique, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
// A value as error texts show it: "<null>" for Null.
std::string zbSqlValueText(const Variant& aValue);
// The table has a first row and no second one.
bool HasExactlyOneRow(TzbSqlTableProxy* aTable);
