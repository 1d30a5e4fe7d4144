#pragma once
// Stand-ins for the query nodes until the query-execution and SELECT units
// arrive: they give the node model its SELECT (the owner of a lock
// container) and its table expression (whose nested nodes share its
// container). They hold one child each for the trees that tests build, run
// nothing and are not in the node-class registry, so no stored stream can
// name them yet.
//
// What predicates ask of a sub-query is declared here already, as virtuals
// the SELECT implements (tests override them), together with the routines
// that turn the values of a result's rows into the three-valued answers, so
// that every implementation gives the same answer whatever the order in
// which its result delivers the rows.

#include <functional>
#include <memory>
#include <string>

#include "sql/zbsqlBase.h"

enum TzbSqlRelOp : uint8_t;
enum TzbSqlMatchOption : uint8_t;
class TzbSqlCondExp;

// Common to the two stand-ins: one optional child, nothing to run.
template <class Base>
class TzbSqlStandInNode : public Base {
 public:
  using Base::Base;

  // The child (a WHERE condition, a nested query); owned.
  std::unique_ptr<TzbSqlNode> Child;

  bool Equals(const TzbSqlNode* aNode) const override {
    const auto* other = dynamic_cast<const TzbSqlStandInNode*>(aNode);
    return other && other->ClassType() == this->ClassType() &&
           TzbSqlNode::NodesIdentical(Child.get(), other->Child.get());
  }
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                bool aIncludeNested) override {
    aCallback(this, aUserData);
    if (Child) Child->Traverse(aCallback, aUserData, aIncludeNested);
  }
  void LoadFromStream(TzbSqlPSMReader&) override {
    TzbSqlNode::NotImplementedError(this->ClassName() + ".LoadFromStream");
  }
  void SaveToStream(TzbSqlPSMWriter&) const override {
    TzbSqlNode::NotImplementedError(this->ClassName() + ".SaveToStream");
  }
  void Bind(bool, TzbSqlContext*) override {}
  uint32_t Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) override {
    TzbSqlNode::NotImplementedError(this->ClassName() + ".Execute");
  }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool Simplify() override { return false; }
  void Unbind() override {}

 protected:
  void AssignChild(const TzbSqlNode& aSource) {
    const auto& source = this->template SourceAs<TzbSqlStandInNode>(aSource);
    if (source.ClassType() != this->ClassType()) this->NotCompatibleError(aSource);
    TzbSqlLockNode::Assign(aSource);
    Child = source.Child ? source.Child->Clone(this) : nullptr;
  }
};

class TzbSqlTableExp : public TzbSqlStandInNode<TzbSqlRootNode> {
  ZB_CLASS(TzbSqlTableExp, TzbSqlRootNode)

 public:
  explicit TzbSqlTableExp(TzbSqlNode* aParent) : TzbSqlStandInNode(aParent) {}
  ~TzbSqlTableExp() override;

  void Assign(const TzbSqlNode& aSource) override { AssignChild(aSource); }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;

  // UNIQUE: whether the result (built with data) has no two equal rows.
  virtual bool CheckNoDups(TzbSqlContext* aContext);
  // Whether the result depends on aTable's current row; False here.
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
};

class TzbSqlSELECT : public TzbSqlStandInNode<TzbSqlColumnListOwner> {
  ZB_CLASS(TzbSqlSELECT, TzbSqlColumnListOwner)

 public:
  explicit TzbSqlSELECT(TzbSqlNode* aParent) : TzbSqlStandInNode(aParent, true) {}
  ~TzbSqlSELECT() override;

  void Assign(const TzbSqlNode& aSource) override { AssignChild(aSource); }
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  std::string ToString() const override;

  // The select list or HAVING holds aggregates (set by the aggregates).
  bool FHaveAggregates = false;
  // The SELECT is correlated with an outer query (known after binding).
  bool FIsDependent = false;
  // Set while an IN range reads the SELECT as a sub-query.
  bool FSpecialInSubquery = false;
  // The WHERE condition; nil when none.
  virtual TzbSqlCondExp* CondExpWhere() const;
  // Whether the WHERE or HAVING condition depends on aTable; False here.
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  // Whether the SELECT is correlated with an outer query: FIsDependent here.
  virtual bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  // Whether every column reference is qualified by aAliasName (their names
  // go to aQualRefList); False here.
  virtual bool AllColumnReferencesQualified(const std::string& aAliasName,
                                            TStringList& aQualRefList);
  // The FROM clause's only entry when it is a table reference with a table
  // name: its database name (empty when none) and table name; False here.
  virtual bool SingleTableRef(std::string& aDatabaseName, std::string& aTableName);
  // The selection list's only item when it is a plain column: its name;
  // False here.
  virtual bool SingleColumnItem(std::string& aColumnName);

  // The sub-query questions. Each makes sure the result exists (built on
  // first need, reused while the SELECT is not volatile) and reads the
  // value of its first visible column; GetType, GetSize and GetDecimals
  // are that column's. The answers are three-valued (Null for unknown) and
  // do not depend on the order of the rows.

  // Accepts the select list as the source of values of aExpectedType:
  // without aAllowMultiple the list must have exactly one item, else "Error
  // in statement: Single-column sub-query expected".
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpectedType, bool aAllowMultiple);
  // aValue aOperator ALL (result), as zbSqlAllValues.
  virtual Variant CheckAllValues(TzbSqlContext* aContext, TzbSqlRelOp aOperator,
                                 const Variant& aValue);
  // aValue aOperator ANY (result), as zbSqlAnyValue.
  virtual Variant CheckAnyValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator,
                                const Variant& aValue);
  // aValue IN (result), as zbSqlInValues. Exactly one column must be
  // visible, else "Error in IN clause: Single-column query expected". Text
  // loses its leading and trailing blanks before it compares: the tested
  // value when aPadSpace, a row's value when aPadSpace or the column is
  // fixed-length; rows compare under the column's locale.
  virtual Variant CheckForValue(TzbSqlContext* aContext, const Variant& aValue, bool aPadSpace);
  // EXISTS: whether the result has a row.
  virtual bool CheckNonEmpty(TzbSqlContext* aContext);
  // aValue MATCH [UNIQUE] (result), as zbSqlMatchValues.
  virtual bool Match(TzbSqlContext* aContext, const Variant& aValue, bool aUnique,
                     TzbSqlMatchOption aOption);
};

// ---------------------------------------------------------------------------
// The answers over a result's rows. aNextRow puts the next row's value in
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
Variant zbSqlAnyValue(TzbSqlRelOp aOperator, const Variant& aValue, const TzbSqlRowReader& aNextRow);
// aValue IN: a Null aValue gives False without rows, else Null; otherwise
// True when a row equals it, else Null when a row is Null, else False.
Variant zbSqlInValues(const Variant& aValue, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
// aValue MATCH: True for a Null aValue; otherwise whether a row equals it
// (with aUnique: exactly one row). Null rows equal nothing.
bool zbSqlMatchValues(const Variant& aValue, bool aUnique, const TzbSqlRowReader& aNextRow,
                      const TzbSqlValuesEqual& aEqual);
