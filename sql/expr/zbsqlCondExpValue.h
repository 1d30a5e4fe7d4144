#pragma once
// The expression base, factors' base, terms, value expressions and their
// lists (zbsqlCondExpValue.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "platform/zbVariant.h"
#include "sql/tree/zbsqlBase.h"

class TStringList;
class TzbLocaleDescriptor;
class TzbSqlCPContains;
class TzbSqlFieldProxy;
class TzbSqlRowRangeList;
class TzbSqlTableProxy;

// ---------------------------------------------------------------------------
// Expression nodes and search conditions

// What the optimiser already knows of a factor or term for the rows being
// read; kvUnknown means evaluate normally.
enum TzbSqlKnownValue : uint8_t { kvUnknown, kvFalse, kvTrue };
enum TzbSqlAddOp : uint8_t { aoPlus, aoMinus, aoConcat };
enum TzbSqlMulOp : uint8_t { moMul, moDiv };

class TzbSqlCPContains;
class TzbSqlRowRangeList;

// A node's folded constant, held apart from the node: most nodes of a long
// condition never fold, and each comparison holds several of them. Reads
// as the empty Variant until a value other than empty is stored.
class TzbSqlFoldedValue {
 public:
  TzbSqlFoldedValue() noexcept = default;
  TzbSqlFoldedValue(const TzbSqlFoldedValue& aOther)
      : fValue(aOther.fValue ? std::make_unique<Variant>(*aOther.fValue) : nullptr) {}
  TzbSqlFoldedValue& operator=(const TzbSqlFoldedValue& aOther) {
    if (this != &aOther) *this = static_cast<const Variant&>(aOther);
    return *this;
  }
  TzbSqlFoldedValue& operator=(const Variant& aValue) {
    if (fValue)
      *fValue = aValue;
    else if (!aValue.IsEmpty())
      fValue = std::make_unique<Variant>(aValue);
    return *this;
  }
  TzbSqlFoldedValue& operator=(Variant&& aValue) {
    if (fValue)
      *fValue = std::move(aValue);
    else if (!aValue.IsEmpty())
      fValue = std::make_unique<Variant>(std::move(aValue));
    return *this;
  }
  operator const Variant&() const noexcept { return fValue ? *fValue : Empty(); }

 private:
  static const Variant& Empty() noexcept {
    static const Variant empty;
    return empty;
  }
  std::unique_ptr<Variant> fValue;
};

// The base of every expression, condition and predicate node: whether its
// value depends on no row or variable, decided once per binding.
class TzbSqlExprNode : public TzbSqlNode {
  ZB_CLASS(TzbSqlExprNode, TzbSqlNode)

 public:
  using TzbSqlNode::TzbSqlNode;

  // Runs the constant check when it has not run since the last reset.
  bool HasStaticValue(TzbSqlContext* aContext) {
    if (!FCheckedIfStatic) CheckIfStatic(aContext);
    return FHasStaticValue;
  }
  // Binding changes call it: the next question decides again.
  void ResetStaticCheck() noexcept {
    FHasStaticValue = false;
    FCheckedIfStatic = false;
  }
  bool CheckedIfStatic() const noexcept { return FCheckedIfStatic; }

  // Sets FCheckedIfStatic, decides FHasStaticValue and, for a constant
  // node, computes and keeps its value.
  virtual void CheckIfStatic(TzbSqlContext* aContext) = 0;
  virtual bool IsAggregate(bool /*aStrict*/) { return false; }
  virtual TzbSqlCPContains* GetContainsPrimary() { return nullptr; }

  // "Error in statement: Operator/operand mismatch" with aToken's place
  // when given, then " [", aText and "]".
  [[noreturn]] static void OperandMismatchError(PTokenRecord aToken, const std::string& aText);

 protected:
  bool FHasStaticValue = false;
  bool FCheckedIfStatic = false;
};

// The base of the operands of a term: a value, its sign and the operator
// joining it to the value before it. The kinds (literal, column, function,
// aggregate, parenthesised condition, parameter, sub-query) derive from it;
// the base is never constant and answers False to every structure query.
class TzbSqlFac : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlFac, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;

  TzbSqlMulOp MulOp() const noexcept { return FMulOp; }
  void SetMulOp(TzbSqlMulOp aValue) noexcept { FMulOp = aValue; }
  PTokenRecord MulOpTok() const noexcept { return FMulOpTok; }
  void SetMulOpTok(PTokenRecord aToken) noexcept { FMulOpTok = aToken; }
  bool UnaryMinus() const noexcept { return FUnaryMinus; }
  void SetUnaryMinus(bool aValue) noexcept { FUnaryMinus = aValue; }

  // FType, computed by ComputeType when not TypeKnown.
  TzbFieldType GetType(TzbSqlContext* aContext) override {
    if (!TypeKnown) ComputeType(aContext);
    return FType;
  }
  void CheckIfStatic(TzbSqlContext*) override { FCheckedIfStatic = true; }

  // An internal assertion: only interval factors add to dates.
  virtual TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget);
  virtual TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget);
  // Sets FType and TypeKnown.
  virtual void ComputeType(TzbSqlContext* aContext) = 0;
  virtual void MatchType(TzbSqlContext*, TzbFieldType) {}
  virtual bool Simplify() { return false; }
  virtual bool DependsOn(TzbSqlContext*, TzbSqlTableProxy*) { return false; }
  virtual TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) = 0;
  virtual std::string GetTitle(bool aQualified) = 0;
  // The value, its sign applied.
  virtual Variant GetValue(TzbSqlContext* aContext) = 0;
  virtual bool HasFieldRef() { return false; }
  virtual bool AlterTableRef(const std::string&, const std::string&) { return false; }
  virtual bool ContainsOuterReference(TzbSqlContext*) { return false; }
  virtual bool IsColumn(std::string& /*aTableName*/, std::string& /*aColumnName*/) { return false; }
  virtual bool IsColumn(std::string& /*aDatabaseName*/, std::string& /*aTableName*/,
                        std::string& /*aColumnName*/) {
    return false;
  }
  virtual bool IsField(TzbSqlContext*, TzbSqlFieldProxy*& /*aField*/) { return false; }
  virtual bool IsFieldFrom(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*& /*aField*/,
                           bool& /*aSameCase*/, bool /*aUpperLowerAccepted*/,
                           bool /*aRaiseExceptions*/) {
    return false;
  }
  virtual bool IsLocalVariable(TzbSqlContext*, std::string& /*aName*/) { return false; }
  virtual bool IsColumnRefExpr() { return false; }
  virtual bool IsIndependent() { return false; }
  virtual bool IsLiteral() { return false; }
  virtual bool IsNullLiteral() { return false; }
  virtual bool IsParameter() { return false; }
  virtual bool IsNull(TzbSqlContext* aContext) { return GetValue(aContext).IsNull(); }
  virtual bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) = 0;
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext*) { return false; }
  // Clears TypeKnown (the folded value stays).
  virtual void Unbind() { TypeKnown = false; }
  // Qualified by aAliasName: the column names go to aQualRefList.
  virtual bool AllColumnReferencesQualified(const std::string&, TStringList&) { return false; }
  virtual bool IsCorrelatedSubquery(TzbSqlContext*) { return false; }
  // A special-function factor: True with itself.
  virtual bool IsFunction(TzbSqlContext*, TzbSqlFac*& aFuncFactor) {
    aFuncFactor = nullptr;
    return false;
  }
  // UPPER(x) called by name: True with x.
  virtual bool IsUpperExpr(TzbSqlNode*& /*aArgument*/) { return false; }

  // The node-level copy: sign and operator (not the operator's token).
  void Assign(const TzbSqlNode& aSource) override;

  // The one-byte fields come first, so that they fill the base's tail.
 protected:
  TzbSqlMulOp FMulOp = moMul;
  bool FUnaryMinus = false;
  bool TypeKnown = false;
  TzbFieldType FType = zbtBoolean;
  PTokenRecord FMulOpTok = nullptr;

 public:
  TzbSqlFoldedValue ConstantValue;
};

// Factors joined by * and /.
class TzbSqlTerm : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlTerm, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlTerm() override;

  TzbSqlAddOp AddOp() const noexcept { return FAddOp; }
  void SetAddOp(TzbSqlAddOp aValue) noexcept { FAddOp = aValue; }
  PTokenRecord AddOpTok() const noexcept { return FAddOpTok; }
  void SetAddOpTok(PTokenRecord aToken) noexcept { FAddOpTok = aToken; }
  int32_t FactorCount() const noexcept { return static_cast<int32_t>(FactorList.size()); }
  TzbSqlFac* GetFactor(int32_t aIndex) const { return FactorList.at(static_cast<size_t>(aIndex)); }
  // Takes the factor and returns it.
  TzbSqlFac* AddFactor(std::unique_ptr<TzbSqlFac> aFactor);
  // Puts aFactor in place aIndex and frees the factor that was there.
  void ReplaceFactor(int32_t aIndex, std::unique_ptr<TzbSqlFac> aFactor);

  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsNull(TzbSqlContext* aContext);
  std::string GetTitle(bool aQualified);
  bool Simplify();
  void Unbind();
  // Adds a date-time to the term's single interval factor.
  TDateTime AddIntervalTo(TzbSqlContext* aContext, TDateTime aTarget);
  TDateTime SubtractIntervalFrom(TzbSqlContext* aContext, TDateTime aTarget);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int FAddOp, Int count, the factors.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // After the one-byte fields, which fill the base's tail.
 private:
  TzbSqlAddOp FAddOp = aoPlus;
  bool TypeKnown = false;
  TzbFieldType FType = zbtBoolean;

 public:
  TzbSqlFoldedValue ConstantValue;

 private:
  Variant CombineFactors(TzbSqlContext* aContext);
  void CheckTypes(TzbSqlContext* aContext);
  void ClearFactors() noexcept;

  PTokenRecord FAddOpTok = nullptr;
  std::vector<TzbSqlFac*> FactorList;
};

// Terms joined by +, - and ||.
class TzbSqlSimpleExpression : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlSimpleExpression, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlSimpleExpression() override;

  PTokenRecord Location() const noexcept { return FLocation; }
  void SetLocation(PTokenRecord aToken) noexcept { FLocation = aToken; }
  int32_t TermCount() const noexcept { return static_cast<int32_t>(TermList.size()); }
  TzbSqlTerm* GetTerm(int32_t aIndex) const { return TermList.at(static_cast<size_t>(aIndex)); }
  // Takes the term and returns it.
  TzbSqlTerm* AddTerm(std::unique_ptr<TzbSqlTerm> aTerm);

  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  void Validate(TzbSqlContext* aContext) { GetType(aContext); }
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  // "Incompatible locales in expression:%s" when two terms' locales do not go
  // together.
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsNull(TzbSqlContext* aContext);
  // Not the NULL literal, and typed Boolean.
  bool IsBoolean(TzbSqlContext* aContext);
  bool IsBLOBExpression(TzbSqlContext* aContext);
  // The single term's title, else "EXPR".
  std::string GetTitle(bool aQualified);
  bool Simplify();
  void Unbind();

  // The single factor of the single term, else nil.
  TzbSqlFac* SingleFactor() const;
  // The single factor's answers; False for any other shape.
  bool IsColumn(std::string& aTableName, std::string& aColumnName);
  bool IsColumn(std::string& aDatabaseName, std::string& aTableName, std::string& aColumnName);
  bool IsField(TzbSqlContext* aContext, TzbSqlFieldProxy*& aField);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  // The single factor when it is a special function; else nil.
  bool IsFunction(TzbSqlContext* aContext, TzbSqlFac*& aFuncFactor);
  // UPPER(x) called by name as the single factor: True with x.
  bool IsUpperExpr(TzbSqlNode*& aArgument);
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName);
  bool ContainsOuterReference(TzbSqlContext* aContext);
  // Any factor of any term.
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool IsLiteral();
  bool IsNullLiteral();
  bool IsParameter();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool HasFieldRef();
  bool IsAggregateExpression(bool aStrict);
  bool IsColumnRefExpr();
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool IsIndependent();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  // Every factor of every term qualified by aAliasName; the names go to
  // aQualRefList up to the first factor that is not.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  bool IsPureAggregateExpression() { return IsAggregate(true); }

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int count, the terms.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // After the one-byte fields, which fill the base's tail.
 private:
  bool TypeKnown = false;
  TzbFieldType FType = zbtBoolean;

 public:
  TzbSqlFoldedValue ConstantValue;

 private:
  Variant CombineTerms(TzbSqlContext* aContext);
  void CheckTypes(TzbSqlContext* aContext);
  void ClearTerms() noexcept;

  PTokenRecord FLocation = nullptr;
  std::vector<TzbSqlTerm*> TermList;
};

// The left bytes then the right: a byte array contributes its bytes, any
// other value the bytes of its text in the ANSI code page.
Variant zbSqlConcatBytes(const Variant& aLeft, const Variant& aRight);

// The value expressions of IN (...) and of argument lists.
class TzbSqlSimpleExpressionList : public TzbSqlNodeList {
  ZB_CLASS(TzbSqlSimpleExpressionList, TzbSqlNodeList)

 public:
  using TzbSqlNodeList::TzbSqlNodeList;

  TzbSqlSimpleExpression* GetItem(int32_t aIndex) const;
  // Every item constant; decided once.
  bool HasStaticValue(TzbSqlContext* aContext);
  // Every item constant or a single parameter.
  bool HasJustStaticsAndParms(TzbSqlContext* aContext);
  // Whether an item other than Null equals aValue by the value's own
  // equality; with aTrimItems each item's text is trimmed of blanks and
  // control characters first.
  bool ContainsValue(TzbSqlContext* aContext, const Variant& aValue, bool aTrimItems);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool Simplify();
  void Unbind();
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool IsDeterministic(TzbSqlContext* aContext);
  // Every item's AllColumnReferencesQualified.
  bool AllColumnRefencesQualified(const std::string& aAliasName, TStringList& aQualRefList);

  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;

 private:
  bool FCheckedIfStatic = false;
  bool FHasStaticValue = false;
};
