#pragma once
// BETWEEN, IN and the two kinds of IN's right side
// (zbsqlCondExpBetweenIn.cpp).

#include <cstdint>
#include <memory>
#include <string>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbLocaleDescriptor;
class TzbSqlAskedSelect;

// value [NOT] BETWEEN low AND high: the conjunction value >= low AND value
// <= high under the comparison rules of the two comparisons it splits into,
// so 7 BETWEEN NULL AND 5 is False and 3 BETWEEN NULL AND 5 Null.
class TzbSqlCPBetween : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPBetween, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPBetween() override;

  bool Negated() const noexcept { return FNegated; }
  void SetNegated(bool aValue) noexcept { FNegated = aValue; }
  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  TzbSqlSimpleExpression* SimpleLow() const noexcept { return FSimpleLow.get(); }
  TzbSqlSimpleExpression* SimpleHigh() const noexcept { return FSimpleHigh.get(); }
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSimpleLow(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSimpleHigh(std::unique_ptr<TzbSqlSimpleExpression> aExpression);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  void TypeCheck(TzbSqlContext* aContext) override;
  // All three expressions'.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "BETWEEN"; }
  // True, False or Null; folded constants too.
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Bool negated; Node tested value; Node low; Node high.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The folded value: True, False or Null.
  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  void TakeLocales(TzbSqlContext* aContext);

  bool FNegated = false;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleHigh;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleLow;
  // The comparison rules of the two halves, taken by the type check.
  TzbLocaleDescriptor* FLocale = nullptr;
  TzbLocaleDescriptor* FLocaleLow = nullptr;
  TzbLocaleDescriptor* FLocaleHigh = nullptr;
  bool fLocalesTaken = false;
  // Trimming of the tested value and the bound, in each half.
  bool FPadLow1 = false;
  bool FPadLow2 = false;
  bool FPadHigh1 = false;
  bool FPadHigh2 = false;
};

// The right side of IN: a list or a sub-query, maybe negated.
class TzbSqlIn : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlIn, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;

  bool Negated() const noexcept { return FNegated; }
  void SetNegated(bool aValue) noexcept { FNegated = aValue; }

  // Sets aOperator to roInList and answers whether the side can drive an
  // index (aArgExpression: the list, or the SELECT).
  virtual bool IsRelationTo(TzbSqlContext* aContext, TzbSqlRelOp& aOperator,
                            TzbSqlNode*& aArgExpression, bool& aIsNullTest) = 0;
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) = 0;
  virtual TzbFieldType GetElementType(TzbSqlContext* aContext) = 0;
  // aTestValue IN (...), negated for NOT IN: True, False or Null. With
  // aPadSpace text loses its leading and trailing blanks before it compares.
  virtual Variant AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue,
                            bool aPadSpace) = 0;
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) = 0;
  virtual bool IsCorrelatedSubquery(TzbSqlContext* aContext) = 0;
  virtual bool IsValidFilterStatement() = 0;
  virtual bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) = 0;
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext* aContext) = 0;
  virtual bool RequiresTableScan() = 0;
  virtual bool Simplify() = 0;
  virtual void Unbind() = 0;

  // Bool negated (the kinds add their child).
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;

 protected:
  bool FNegated = false;
};

// IN (value, ...).
class TzbSqlInSimple : public TzbSqlIn {
  ZB_CLASS(TzbSqlInSimple, TzbSqlIn)

 public:
  using TzbSqlIn::TzbSqlIn;
  ~TzbSqlInSimple() override;

  TzbSqlSimpleExpressionList* List() const noexcept { return FSimpleExp.get(); }
  void SetList(std::unique_ptr<TzbSqlSimpleExpressionList> aList);

  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression,
                    bool& aIsNullTest) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetElementType(TzbSqlContext* aContext) override;
  // The items are evaluated anew on every call, in order, until one equals.
  Variant AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue, bool aPadSpace) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return false; }
  bool IsValidFilterStatement() override { return true; }
  // Every item's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return false; }
  bool Simplify() override;
  void Unbind() override;
  bool IsDeterministic(TzbSqlContext* aContext);
  void CheckIfStatic(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " NOT" when negated, " IN (", the items joined by ", ", ")".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlSimpleExpressionList> FSimpleExp;
};

// IN (sub-query).
class TzbSqlInSub : public TzbSqlIn {
  ZB_CLASS(TzbSqlInSub, TzbSqlIn)

 public:
  explicit TzbSqlInSub(TzbSqlNode* aParent);
  ~TzbSqlInSub() override;

  TzbSqlAskedSelect* SubQuery() const noexcept { return FSubQuery.get(); }
  void SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSubQuery);

  // Set while an IN range reads the rows of the sub-query's values: every
  // row read then holds.
  bool FAlwaysTrue = false;

  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression,
                    bool& aIsNullTest) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbFieldType GetElementType(TzbSqlContext* aContext) override;
  Variant AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue, bool aPadSpace) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  // Not correlated, and without a WHERE or with one that is a valid filter
  // itself; False when binding fails.
  bool IsValidFilterStatement() override;
  // The SELECT's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return true; }
  bool Simplify() override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " NOT" when negated, " IN (", the sub-query's text, ")".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlAskedSelect> FSubQuery;
  std::unique_ptr<TzbSqlContext> fContext;
};

// value [NOT] IN (list or sub-query).
class TzbSqlCPIn : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPIn, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPIn() override;

  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  TzbSqlIn* InClause() const noexcept { return FInClause.get(); }
  void SetInClause(std::unique_ptr<TzbSqlIn> aClause);

  // No clause, or a constant one.
  virtual bool IsIndependent(TzbSqlContext* aContext);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  // The tested value's type against the element type.
  void TypeCheck(TzbSqlContext* aContext) override;
  // An IN over a field of aTable: the clause's relation (roInList).
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions) override;
  bool IsRelationOnlyTo(const std::string& aTableName) override;
  // The clause's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "COND"; }
  // True, False or Null.
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                          std::string& aColumnName) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override;
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Node clause, then Node tested value.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The tested value's text, then the clause's.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The folded value: True, False or Null.
  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  std::unique_ptr<TzbSqlIn> FInClause;
};
