#pragma once
// The comparison predicate and the ALL / ANY clause
// (zbsqlCondExpComparison.cpp).

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TzbLocaleDescriptor;
class TzbSqlAskedSelect;

// ---------------------------------------------------------------------------
// Comparison, quantified comparison, BETWEEN and IN
// (zbsqlCondExpComparison.cpp, zbsqlCondExpBetweenIn.cpp)
//
// Three-valued throughout: a Null operand makes a comparison unknown (Null),
// also against the literal NULL; ALL, ANY and IN over a sub-query or list
// follow the standard's answers, whatever the order of the rows.

// The operators' texts: "", "=", "<=", "<", ">", ">=", "<>", "%", "%%",
// "IN", "NOTIN".
extern const std::array<const char*, zbSqlRelOpCount> zbSqlRelOpSymbols;

// ALL, or ANY / SOME, over a sub-query.
class TzbSqlAllOrAnyClause : public TzbSqlNode {
  ZB_CLASS(TzbSqlAllOrAnyClause, TzbSqlNode)

 public:
  // Out of line, as the SELECT is not complete here.
  explicit TzbSqlAllOrAnyClause(TzbSqlNode* aParent);
  ~TzbSqlAllOrAnyClause() override;

  TzbSqlAskedSelect* SubQuery() const noexcept { return FSubQuery.get(); }
  // Takes the sub-query and makes the clause its parent.
  void SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSubQuery);
  bool All() const noexcept { return FAll; }
  void SetAll(bool aValue) noexcept { FAll = aValue; }

  // aValue aOperator ALL / ANY (the sub-query): True, False or Null.
  Variant CheckValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool Simplify();
  void Unbind();

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Bool FAll, the sub-query.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // " ALL (" or " ANY (" (SOME is written ANY), the sub-query's text, ")".
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

 private:
  std::unique_ptr<TzbSqlAskedSelect> FSubQuery;
  bool FAll = false;
};

// How a comparison that simplification made out of a NOT answers. The
// comparison keeps the shape key ranges use, and its answer stays that of
// the NOT it replaced for every pair of values: the inverse operator alone
// differs for values that cannot be ordered (a NaN is neither less than
// nor at least 1) and for a Boolean against a 64-bit integer, which = and
// <> compare by different rules; and flag = FALSE alone differs from NOT
// flag for an integer other than 0 and 1, or a value of any other type.
enum TzbSqlNotFold : uint8_t {
  nfNone,     // the comparison as written
  nfInverse,  // NOT (a inverse-operator b): NOT a >= 1 folded to a < 1
  nfTruth,    // NOT of the left value's truth: NOT flag rewritten to flag = FALSE
};
constexpr int32_t zbSqlNotFoldCount = 3;

// A bare value (roNone), a comparison of two values, or a quantified
// comparison of a value with an ALL / ANY clause.
class TzbSqlCPSimple : public TzbSqlCP {
  ZB_CLASS(TzbSqlCPSimple, TzbSqlCP)

 public:
  using TzbSqlCP::TzbSqlCP;
  ~TzbSqlCPSimple() override;

  TzbSqlSimpleExpression* SimpleExp1() const noexcept { return FSimpleExp1.get(); }
  TzbSqlSimpleExpression* SimpleExp2() const noexcept { return FSimpleExp2.get(); }
  TzbSqlAllOrAnyClause* AllOrAnyClause() const noexcept { return FAllOrAnyClause.get(); }
  // Each takes the node and makes the predicate its parent.
  void SetSimpleExp1(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetSimpleExp2(std::unique_ptr<TzbSqlSimpleExpression> aExpression);
  void SetAllOrAnyClause(std::unique_ptr<TzbSqlAllOrAnyClause> aClause);
  TzbSqlRelOp RelOp() const noexcept { return FRelOp; }
  void SetRelOp(TzbSqlRelOp aValue) noexcept { FRelOp = aValue; }
  PTokenRecord RelOpTok() const noexcept { return FRelOpTok; }
  void SetRelOpTok(PTokenRecord aToken) noexcept { FRelOpTok = aToken; }
  TzbSqlNotFold NotFold() const noexcept { return FNotFold; }
  void SetNotFold(TzbSqlNotFold aValue) noexcept { FNotFold = aValue; }
  bool HasNativeComparer() const noexcept { return NativeComparer != nullptr; }

  // " at line %d, pos %d" of the operator (or of the enclosing factor or
  // term, which is then kept); empty without a token.
  std::string RelopLoc();
  // a = b between columns: MasterTable.ColumnName on one side, the other
  // side's column name in aCorrelatedColumn.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  // a = b between columns, exactly one of them qualified by aDetailTable.
  bool IsCorrelationTo(const std::string& aDetailTable);
  // a = b between a field of aTable1 and a field of aTable2 (either way
  // round); the fields in aT1Col and aT2Col.
  bool IsSimpleRelationBetween(TzbSqlContext* aContext, TzbSqlTableProxy* aTable1,
                               TzbSqlTableProxy* aTable2, TzbSqlFieldProxy*& aT1Col,
                               TzbSqlFieldProxy*& aT2Col, bool aUpperLowerAccepted) override;

  // Bare value: the value's type; otherwise Boolean.
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  // Checks the operands' types and locales, takes the trimming rules,
  // folds a constant and chooses a native comparer.
  void TypeCheck(TzbSqlContext* aContext) override;
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions) override;
  bool IsRelationOnlyTo(const std::string& aTableName) override;
  bool IsPlainValue() override { return FRelOp == roNone; }
  // The left expression's and the right one's.
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) override;
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) override;
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName) override;
  void Clear() override;
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  std::string GetTitle(bool aQualified) override;
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext) override;
  // Boolean or Null for a comparison; a bare value's own value.
  Variant GetValue(TzbSqlContext* aContext) override;
  bool IsBoolean(TzbSqlContext* aContext) override;
  bool IsConstantFilterOn(const std::string& aTableName) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) override;
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                          std::string& aColumnName) override;
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase) override;
  bool IsCorrelatedSubquery(TzbSqlContext* aContext) override;
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) override;
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName) override;
  bool IsNonNullFilterOn(const std::string& aTableName) override;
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
  // 2 for a folded NOT, whose record adds the fold; 1 otherwise, which
  // older readers know.
  int32_t StreamVersion() const override;
  // Node left; Int operator; Int 1 and Node right, or Int 0; Int 1 and Node
  // clause, or Int 0; from version 2 Int fold.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  // The left text; with an operator a blank, the operator and the clause's
  // or the right operand's text: " a >= 3". A fold has no SQL text of its
  // own and is not printed.
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  // The one-byte fields come first, so that they fill the base's tail.
 private:
  TzbSqlRelOp FRelOp = roNone;
  TzbSqlNotFold FNotFold = nfNone;
  bool fLocalesTaken = false;
  bool FPad1 = false;
  bool FPad2 = false;

 public:
  // The folded value (Null included).
  TzbSqlFoldedValue ConstantValue;

 private:
  Variant Evaluate(TzbSqlContext* aContext);
  void TakeLocales(TzbSqlContext* aContext);
  bool HasComparison() const noexcept { return FRelOp != roNone && !FAllOrAnyClause; }

  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp1;
  std::unique_ptr<TzbSqlSimpleExpression> FSimpleExp2;
  std::unique_ptr<TzbSqlNativeComparer> NativeComparer;
  std::unique_ptr<TzbSqlAllOrAnyClause> FAllOrAnyClause;
  PTokenRecord FRelOpTok = nullptr;
  // Taken by the type check, again after an unbind (the descriptors belong
  // to the bound operands).
  TzbLocaleDescriptor* FLocale1 = nullptr;
  TzbLocaleDescriptor* FLocale2 = nullptr;
};
