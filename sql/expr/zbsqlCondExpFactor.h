#pragma once
// The kinds of factor: literal, column, function, aggregate, parenthesised
// condition, sub-query and parameter (zbsqlCondExpFactor.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"

// ---------------------------------------------------------------------------
// Factors
//
// Each kind wraps one child (a literal, a field reference, a special
// function, a parenthesised condition, a sub-query) and forwards most
// questions to it, adding the sign, constant folding and a few rules of its
// own; the parameter factor has no child. Node payload of every kind: Int
// FMulOp, Bool FUnaryMinus, the child; a parameter cannot be streamed.

// What the kinds with a child share: the child, the sign applied to its
// value, folding, typing, copying, text and stream.
class TzbSqlChildFac : public TzbSqlFac {
  ZB_CLASS(TzbSqlChildFac, TzbSqlFac)

 public:
  using TzbSqlFac::TzbSqlFac;
  ~TzbSqlChildFac() override;

  TzbSqlNode* Child() const noexcept { return FChild.get(); }
  // Takes the child (of the kind's class) and makes the factor its parent.
  void SetChild(std::unique_ptr<TzbSqlNode> aChild);

  // The folded value, else the child's value with the sign applied.
  Variant GetValue(TzbSqlContext* aContext) override;
  // The child's type; a minus sign before a non-number is refused.
  void ComputeType(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  void Unbind() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The value with the sign applied (Null and Empty stay).
  Variant ApplySign(const Variant& aValue) const;

 protected:
  // The child's own value, without the sign.
  virtual Variant ChildValue(TzbSqlContext* aContext) = 0;
  // Whether the child reports a constant value; False by default.
  virtual bool ChildIsConstant(TzbSqlContext*) { return false; }
  virtual void UnbindChild() {}
  // The child record of the stream, checked for the kind's class.
  virtual std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) = 0;
  // " (" child ")" instead of the child's bare text.
  virtual bool Parenthesised() const { return false; }

  std::unique_ptr<TzbSqlNode> FChild;
};

// A literal, NULL included.
class TzbSqlFacLit : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacLit, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlLiteral* Literal() const noexcept { return static_cast<TzbSqlLiteral*>(FChild.get()); }

  TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget) override;
  TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "LIT"; }
  bool IsAggregate(bool aStrict) override { return !aStrict; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool IsIndependent() override { return true; }
  bool IsLiteral() override { return true; }
  bool IsNullLiteral() override;
  bool IsNull(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return true; }

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  // Every literal but the interval literal, which has no value of its own.
  bool ChildIsConstant(TzbSqlContext*) override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
};

// A column, local variable, outer column or function called by name.
class TzbSqlFacColumn : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacColumn, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlFieldRef* FieldRef() const noexcept { return static_cast<TzbSqlFieldRef*>(FChild.get()); }

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool aStrict) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool HasFieldRef() override { return FChild != nullptr; }
  bool IsColumnRefExpr() override;
  // Names and renaming only for a reference that is no function call.
  bool IsColumn(std::string& aTableName, std::string& aColumnName) override;
  bool IsColumn(std::string& aDatabaseName, std::string& aTableName,
                std::string& aColumnName) override;
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName) override;
  // A bound column without a minus sign.
  bool IsField(TzbSqlContext* aContext, TzbSqlFieldProxy*& aField) override;
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions) override;
  bool IsNull(TzbSqlContext* aContext) override;
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName) override;
  bool IsUpperExpr(TzbSqlNode*& aArgument) override;
  bool ContainsOuterReference(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName,
                                    TStringList& aQualRefList) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;

 private:
  bool IsCall() const;
};

// A special function.
class TzbSqlFacFunc : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacFunc, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlSimpleFunc* ScalarFunc() const noexcept {
    return static_cast<TzbSqlSimpleFunc*>(FChild.get());
  }

  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  bool Simplify() override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool aStrict) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsIndependent() override;
  bool IsFunction(TzbSqlContext*, TzbSqlFac*& aFuncFactor) override;
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  bool ChildIsConstant(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
};

// An aggregate: the current group's result, read through the aggregate.
class TzbSqlFacAgg : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacAgg, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlAggregate* Aggregate() const noexcept { return static_cast<TzbSqlAggregate*>(FChild.get()); }

  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  bool Simplify() override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool) override { return true; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return false; }
  bool IsColumnRefExpr() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName,
                                    TStringList& aQualRefList) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
};

// "(" condition ")".
class TzbSqlFacCond : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacCond, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlCondExp* CondExp() const noexcept { return static_cast<TzbSqlCondExp*>(FChild.get()); }

  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  // The condition's, as a value: nothing is derived.
  bool Simplify() override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  bool ChildIsConstant(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
  bool Parenthesised() const override { return true; }
};

// The one-row rule of a scalar sub-query, for the query that runs it:
// aFirstColumn holds the first column of the first rows read (two at most
// are needed). No row gives Null; a second row raises "Scalar sub-query
// expected:" naming the query and both values; more than one visible column
// then raises "Single-value query expected:".
Variant zbSqlSingleQueryValue(const std::string& aQueryText, const std::vector<Variant>& aFirstColumn,
                              int32_t aVisibleColumns);

// "(" query ")": the query's single value (its EvaluateFirst, which keeps
// the one-row rule), never constant.
class TzbSqlFacSub : public TzbSqlChildFac {
  ZB_CLASS(TzbSqlFacSub, TzbSqlChildFac)

 public:
  using TzbSqlChildFac::TzbSqlChildFac;

  TzbSqlRootNode* SubQuery() const noexcept { return static_cast<TzbSqlRootNode*>(FChild.get()); }

  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) override { return nullptr; }
  std::string GetTitle(bool) override { return "SUB"; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return false; }
  bool Simplify() override;
  // The query's answers: correlated with the outer query, or reading
  // aTable's current row.
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;

 protected:
  Variant ChildValue(TzbSqlContext* aContext) override;
  void UnbindChild() override;
  std::unique_ptr<TzbSqlNode> ReadChildNode(TzbSqlPSMReader& aReader) override;
  bool Parenthesised() const override { return true; }
};

// "?" or ":name": numbered from 0 in the order created across the batch.
// The value is read from the batch's parameter list at each evaluation.
class TzbSqlFacParm : public TzbSqlFac {
  ZB_CLASS(TzbSqlFacParm, TzbSqlFac)

 public:
  // Takes the batch's next number.
  explicit TzbSqlFacParm(TzbSqlNode* aParent);

  int32_t ParmIndex() const noexcept { return FParmIndex; }

  // Interval while the type is not known yet; "No parameter values
  // specified for query. ..." without a batch that has parameters. A BLOB
  // parameter whose bytes carry the "zbenv" envelope takes the envelope's
  // type (and, for ShortString, its text as the value); a damaged envelope
  // raises 15498.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  void ComputeType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext*) override { return 0; }
  Variant GetValue(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "PARAM"; }
  bool IsDeterministic(TzbSqlContext*, bool) override { return true; }
  bool IsIndependent() override { return true; }
  bool IsParameter() override { return true; }
  bool RefersTo(const std::string&) override { return false; }
  bool RefersTo2(const std::string&, const std::string&) override { return false; }
  bool AllColumnReferencesQualified(const std::string&, TStringList&) override { return true; }
  // The own type and value reference stay.
  void Unbind() override { TypeKnown = false; }

  void Assign(const TzbSqlNode& aSource) override;
  // The copy keeps the number and takes none of the batch's.
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // ":-style parameter references cannot be streamed".
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " ? /* n */" before values are known, else the value as SQL text.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool) override {
    aCallback(this, aUserData);
  }

 private:
  struct TNoNumber {};
  TzbSqlFacParm(TzbSqlNode* aParent, TNoNumber) : TzbSqlFac(aParent) {}
  void ReadEnvelope(const std::vector<uint8_t>& aBytes);

  int32_t FParmIndex = 0;
  Variant* FValuePtr = nullptr;
  TzbFieldType FParmType = zbtInterval;
  bool FParmTypeKnown = false;
};
