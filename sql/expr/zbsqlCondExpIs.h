#pragma once
// IS, EXISTS, UNIQUE and MATCH (zbsqlCondExpIs.cpp).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbSqlFieldProxy;

// ---------------------------------------------------------------------------
// IS, EXISTS, UNIQUE and MATCH: predicates that are never Null

class TzbSqlAskedSelect;
class TzbSqlAskedTableExp;

enum TzbSqlIsOp : uint8_t { ioNull, ioTrue, ioFalse, ioUnknown };
// "NULL", "TRUE", "FALSE", "UNKNOWN".
extern const std::array<const char*, 4> zbSqlIsOpNames;

class TzbSqlCPIsNullFilterOnField;

// value IS [NOT] NULL | TRUE | FALSE | UNKNOWN: True or False, also for a
// Null value.
class TzbSqlCPIs : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPIs, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPIs() override;

  TzbSqlIsOp IsOp() const noexcept { return FIsOp; }
  void SetIsOp(TzbSqlIsOp aValue) noexcept { FIsOp = aValue; }
  bool UnaryNot() const noexcept { return FUnaryNot; }
  void SetUnaryNot(bool aValue) noexcept { FUnaryNot = aValue; }
  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  // Takes the tested value and makes the predicate its parent.
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);

  // IS NULL on a plain field that an index leads with: the condition factor
  // then reads the field's Null flag directly instead (MakeNullFilter).
  bool IsNullFilterOnField(TzbSqlContext* aContext);
  // The fast form of this predicate under aParent, with a copy of the
  // tested value.
  std::unique_ptr<TzbSqlCPIsNullFilterOnField> MakeNullFilter(TzbSqlNode* aParent) const;

  void CheckIfStatic(TzbSqlContext* aContext) override;
  // Only IS TRUE and IS NOT FALSE may carry a full-text predicate.
  TzbSqlCPContains* GetContainsPrimary() override;
  // IS UNKNOWN needs a Boolean value.
  void TypeCheck(TzbSqlContext* aContext) override;
  // IS [NOT] NULL as a Null test, IS TRUE and IS FALSE as = TRUE / = FALSE;
  // the tests that also accept Null are no relation.
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "IS"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsConstantFilterOn(TzbSqlContext*, TzbSqlTableProxy*, std::string&) override {
    return false;
  }
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  // Whether the type check passes under a context of the statement's own.
  bool IsValidFilterStatement() override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return false; }
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int FIsOp, Node tested value, Bool FUnaryNot.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 protected:
  TzbSqlIsOp FIsOp = ioNull;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  bool FUnaryNot = false;
  // The argument handed to the optimiser, made on its first question.
  std::unique_ptr<TzbSqlSimpleExpression> ScratchArgExp;
  TzbSqlFieldProxy* CheckedField = nullptr;
};

// IS [NOT] NULL read straight from the tested field's Null flag; only in
// trees being evaluated, never stored.
class TzbSqlCPIsNullFilterOnField : public TzbSqlCPIs {
  ZB_CLASS(TzbSqlCPIsNullFilterOnField, TzbSqlCPIs)

 public:
  using TzbSqlCPIs::TzbSqlCPIs;

  // Finds the tested field: "Internal error" when the value is no plain
  // field.
  void Setup(TzbSqlContext* aContext);
  Variant GetValue(TzbSqlContext* aContext) override;
  void Unbind() override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
};

// The base of EXISTS and UNIQUE: one owned sub-query, never Null, never
// deterministic.
class TzbSqlCPSubquery : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPSubquery, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPSubquery() override;

  TzbSqlRootNode* SubQuery() const noexcept { return FSubQuery.get(); }

  void Clear() override { FSubQuery.reset(); }
  bool IsDeterministic(TzbSqlContext*, bool) override { return false; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext*) override {}

  bool Equals(const TzbSqlNode* aNode) const override;
  // Node sub-query.
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 protected:
  // Takes aSubQuery and makes the predicate its parent.
  void TakeSubQuery(std::unique_ptr<TzbSqlRootNode> aSubQuery);

  std::unique_ptr<TzbSqlRootNode> FSubQuery;
};

// EXISTS (sub-query): whether its result has a row.
class TzbSqlCPExists : public TzbSqlCPSubquery {
  ZB_CLASS(TzbSqlCPExists, TzbSqlCPSubquery)

 public:
  using TzbSqlCPSubquery::TzbSqlCPSubquery;

  TzbSqlAskedSelect* Select() const noexcept;
  void SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSelect);

  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "EXISTS"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  // A sub-query that binds and depends on no outer row.
  bool IsValidFilterStatement() override;
  bool RequiresTableScan() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  std::string ToString() const override;
};

// UNIQUE (table expression): whether its result has no two equal rows.
class TzbSqlCPUnique : public TzbSqlCPSubquery {
  ZB_CLASS(TzbSqlCPUnique, TzbSqlCPSubquery)

 public:
  using TzbSqlCPSubquery::TzbSqlCPSubquery;

  TzbSqlAskedTableExp* TableExp() const noexcept;
  void SetSubQuery(std::unique_ptr<TzbSqlAskedTableExp> aTableExp);

  // False: a table expression is not a SELECT here.
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return false; }
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "UNIQUE"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext*) override { return true; }
  bool IsValidFilterStatement() override { return true; }
  bool RequiresTableScan() override { return true; }

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  std::string ToString() const override;
};

// value MATCH [UNIQUE] [PARTIAL | FULL] (sub-query): True for a Null value,
// else whether the result holds the value (with UNIQUE: exactly once). With
// one column the three options answer alike.
class TzbSqlCPMatch : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPMatch, TzbSqlCP)

 public:
  explicit TzbSqlCPMatch(TzbSqlNode* aParent);
  ~TzbSqlCPMatch() override;

  TzbSqlMatchOption Option() const noexcept { return FOption; }
  void SetOption(TzbSqlMatchOption aValue) noexcept { FOption = aValue; }
  bool Unique() const noexcept { return FUnique; }
  void SetUnique(bool aValue) noexcept { FUnique = aValue; }
  TzbSqlSimpleExpression* SimpleExp() const noexcept { return FSimpleExp.get(); }
  TzbSqlAskedSelect* Select() const noexcept { return FSubQuery.get(); }
  // Each takes the node and makes the predicate its parent.
  void SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSelect);

  // The sub-query must have one column: "Single-column sub-query expected".
  void TypeCheck(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool) override { return "MATCH"; }
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool RequiresTableScan() override { return true; }
  bool Simplify() override;
  void Unbind() override;
  void Validate(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int FOption, Bool FUnique, NodeOpt tested value, NodeOpt sub-query.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  TzbSqlMatchOption FOption = moUnspec;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp;
  std::unique_ptr<TzbSqlAskedSelect> FSubQuery;
  bool FUnique = false;
};
