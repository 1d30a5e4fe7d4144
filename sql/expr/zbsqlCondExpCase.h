#pragma once
// CASE, COALESCE and NULLIF (zbsqlCondExpCase.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbLocaleDescriptor;

// ---------------------------------------------------------------------------
// Conditional value functions and CAST
//
// CASE, COALESCE and NULLIF choose among values of their branches; CAST
// converts one value to a declared type. Each is held by a function factor.
// Payloads (version 1 each): CASE four optional nodes (operand, searched
// list, simple list, ELSE); a clause its WHEN record and optional THEN; the
// lists the node-list payload; COALESCE Int count and the arguments; NULLIF
// Arg1 and Arg2; CAST below.

// WHEN condition THEN value (nil for THEN NULL).
class TzbSqlWhenClause : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlWhenClause, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlWhenClause() override;

  TzbSqlCondExp* WhenExp() const noexcept { return FWhenExp.get(); }
  void SetWhenExp(std::unique_ptr<TzbSqlCondExp> aValue);
  TzbSqlSimpleExpression* ThenExp() const noexcept { return FThenExp.get(); }
  void SetThenExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  void Unbind();

  // Static when WHEN is and THEN is absent or static; folds nothing.
  void CheckIfStatic(TzbSqlContext* aContext) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlCondExp> FWhenExp;
  std::unique_ptr<TzbSqlSimpleExpression> FThenExp;
};

// WHEN value THEN value (nil for THEN NULL), of the simple CASE.
class TzbSqlSimpleWhenClause : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlSimpleWhenClause, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlSimpleWhenClause() override;

  TzbSqlSimpleExpression* WhenExp() const noexcept { return FWhenExp.get(); }
  void SetWhenExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  TzbSqlSimpleExpression* ThenExp() const noexcept { return FThenExp.get(); }
  void SetThenExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  void Unbind();

  void CheckIfStatic(TzbSqlContext* aContext) override;
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlSimpleExpression> FWhenExp;
  std::unique_ptr<TzbSqlSimpleExpression> FThenExp;
};

// The WHEN clauses of a searched CASE, in source order; a stored item of
// another class is a damaged stream.
class TzbSqlWhenClauseList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlWhenClauseList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlWhenClause* GetItem(int32_t aIndex) const;
  // Every clause static (an empty list is); decided once.
  bool HasStaticValue(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  // One blank per clause, then the clauses' texts.
  std::string ToString() const override;

 private:
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};

class TzbSqlSimpleWhenClauseList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlSimpleWhenClauseList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlSimpleWhenClause* GetItem(int32_t aIndex) const;
  bool HasStaticValue(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;

 private:
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};

// CASE [operand] WHEN ... THEN ... [ELSE ...] END: the searched form has the
// searched list, the simple form the operand and the simple list.
class TzbSqlsfCase : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfCase, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfCase() override;

  TzbSqlSimpleExpression* CaseOperand() const noexcept { return FCaseOperand.get(); }
  void SetCaseOperand(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  TzbSqlSimpleWhenClauseList* SimpleWhenClauseList() const noexcept {
    return FSimpleWhenClauseList.get();
  }
  void SetSimpleWhenClauseList(std::unique_ptr<TzbSqlSimpleWhenClauseList> aValue);
  TzbSqlWhenClauseList* WhenClauseList() const noexcept { return FWhenClauseList.get(); }
  void SetWhenClauseList(std::unique_ptr<TzbSqlWhenClauseList> aValue);
  // Nil for ELSE NULL and for no ELSE.
  TzbSqlSimpleExpression* ElseExp() const noexcept { return FElseExp.get(); }
  void SetElseExp(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  // "Error: Type mismatch between cases in CASE statement" when two
  // branches do not combine; a THEN NULL first branch starts from Boolean.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "CASE"; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool Simplify() override;
  // The THEN and ELSE values only.
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsAggregate(bool aStrict) override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The ELSE part is always written, " ELSE NULL" without one.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  void CheckTypes(TzbSqlContext* aContext);
  // The present THEN values of both lists, then ELSE.
  std::vector<TzbSqlSimpleExpression*> Results() const;

  std::unique_ptr<TzbSqlSimpleExpression> FCaseOperand;
  std::unique_ptr<TzbSqlSimpleWhenClauseList> FSimpleWhenClauseList;
  std::unique_ptr<TzbSqlWhenClauseList> FWhenClauseList;
  std::unique_ptr<TzbSqlSimpleExpression> FElseExp;
  TzbFieldType FType = zbtBoolean;
  bool TypeKnown = false;
};

// COALESCE(a, b, ...): the first value that is not Null. Never folded.
class TzbSqlsfCoalesce : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfCoalesce, TzbSqlSimpleFunc)

 public:
  explicit TzbSqlsfCoalesce(TzbSqlNode* aParent);
  ~TzbSqlsfCoalesce() override;

  int32_t ArgCount() const noexcept { return static_cast<int32_t>(ArgList.size()); }
  TzbSqlSimpleExpression* GetArg(int32_t aIndex) const {
    return ArgList.at(static_cast<size_t>(aIndex)).get();
  }
  // Takes the argument and returns it.
  TzbSqlSimpleExpression* AddArg(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  // The typing of the columns a USING join merges; set only by the join,
  // never copied, compared or stored.
  bool StrictTypes() const noexcept { return fStrictTypes; }
  void SetStrictTypes(bool aValue) noexcept { fStrictTypes = aValue; }

  // Never refused; a later argument whose type combines differently with
  // the type so far gives its own type.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "COALESCE"; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool Simplify() override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsAggregate(bool aStrict) override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }

  // Keeps its own StrictTypes.
  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  void CheckTypes(TzbSqlContext* aContext);

  std::vector<std::unique_ptr<TzbSqlSimpleExpression>> ArgList;
  TzbFieldType FType = zbtBoolean;
  int32_t FDecimals = 0;
  int32_t FSize = 0;
  bool TypeKnown = false;
  bool fStrictTypes = false;
};

// NULLIF(a, b): Null when a equals b (two Nulls are equal), else a.
class TzbSqlsfNullIf : public TzbSqlSimpleFunc {
  ZB_CLASS(TzbSqlsfNullIf, TzbSqlSimpleFunc)

 public:
  using TzbSqlSimpleFunc::TzbSqlSimpleFunc;
  ~TzbSqlsfNullIf() override;

  TzbSqlSimpleExpression* Arg1() const noexcept { return FArg1.get(); }
  void SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aValue);
  TzbSqlSimpleExpression* Arg2() const noexcept { return FArg2.get(); }
  void SetArg2(std::unique_ptr<TzbSqlSimpleExpression> aValue);

  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  std::string GetTitle(bool) override { return "NULLIF"; }
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  Variant GetValue(TzbSqlContext* aContext) override;
  bool RefersTo(const std::string& aTableName) override;
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) override;
  bool RefersToContextVars(TzbSqlContext* aContext) override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool Simplify() override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TzbSqlContext* aContext) override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  Variant ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);

  std::unique_ptr<TzbSqlSimpleExpression> FArg1;
  std::unique_ptr<TzbSqlSimpleExpression> FArg2;
  TzbFieldType FType = zbtBoolean;
  bool TypeKnown = false;
};
