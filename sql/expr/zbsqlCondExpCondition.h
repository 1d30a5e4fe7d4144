#pragma once
// The predicate base and the search conditions: NOT over a predicate, AND of
// factors, OR of terms (zbsqlCondExpCondition.cpp, their rewriting in
// zbsqlCondExpSimplify.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sql/tree/zbsqlBase.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpValue.h"

class TStringList;
class TzbLocaleDescriptor;
class TzbSqlFieldProxy;
class TzbSqlRowRangeList;
class TzbSqlTableProxy;

// The base of the predicates (comparison, BETWEEN, IN, LIKE, IS, EXISTS,
// UNIQUE, MATCH, CONTAINS): a Boolean value by default, never constant
// unless a predicate says so.
class TzbSqlCP : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCP, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;

  bool TypeChecked = false;

  int32_t GetDecimals(TzbSqlContext*) override { return 0; }
  int32_t GetSize(TzbSqlContext*) override { return 1; }
  TzbFieldType GetType(TzbSqlContext*) override { return zbtBoolean; }
  void CheckIfStatic(TzbSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }

  virtual void TypeCheck(TzbSqlContext*) { TypeChecked = true; }
  // Whether the predicate relates a field of aTable to an argument (aField
  // aOperator aArgExpression), and how.
  virtual bool IsRelationTo(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*& /*aField*/,
                            TzbSqlRelOp& /*aOperator*/, TzbSqlNode*& /*aArgExpression*/,
                            bool& /*aSameCase*/, bool& /*aIsNullTest*/, bool /*aRaiseExceptions*/) {
    return false;
  }
  virtual bool IsRelationOnlyTo(const std::string&) { return false; }
  // An equality between a field of aTable1 (aT1Col) and one of aTable2.
  virtual bool IsSimpleRelationBetween(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlTableProxy*,
                                       TzbSqlFieldProxy*& /*aT1Col*/,
                                       TzbSqlFieldProxy*& /*aT2Col*/,
                                       bool /*aUpperLowerAccepted*/) {
    return false;
  }
  // A bare value expression without a relational operator.
  virtual bool IsPlainValue() { return false; }
  // The node's type mismatch unless aExpected is Boolean.
  virtual void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  virtual bool AlterTableRef(const std::string&, const std::string&) { return false; }
  // Whether every column reference is qualified; those qualified by
  // aAliasName add their names to aQualRefList.
  virtual bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) = 0;
  virtual void Clear() = 0;
  virtual bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) = 0;
  virtual std::string GetTitle(bool aQualified) = 0;
  virtual TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext*) { return nullptr; }
  // Null for an unknown truth.
  virtual Variant GetValue(TzbSqlContext* aContext) = 0;
  virtual bool IsBoolean(TzbSqlContext*) { return true; }
  virtual bool IsConstantFilterOn(const std::string&) { return false; }
  virtual bool IsConstantFilterOn(TzbSqlContext*, TzbSqlTableProxy*) { return false; }
  virtual bool IsConstantFilterOn(TzbSqlContext*, TzbSqlTableProxy*, std::string& /*aColumnName*/) {
    return false;
  }
  virtual bool IsFieldFrom(TzbSqlContext*, TzbSqlTableProxy*, TzbSqlFieldProxy*& /*aField*/,
                           bool& /*aSameCase*/) {
    return false;
  }
  virtual bool IsCorrelatedSubquery(TzbSqlContext* aContext) = 0;
  virtual bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) = 0;
  virtual bool IsLocalVariable(TzbSqlContext*, std::string&) { return false; }
  virtual bool IsNonNullFilterOn(const std::string&) { return false; }
  virtual bool IsValidFilterStatement() = 0;
  virtual bool RefersTo(const std::string& aTableName) = 0;
  virtual bool RefersTo2(const std::string& aTableName, const std::string& aColumnName) = 0;
  virtual bool RefersToContextVars(TzbSqlContext* aContext) = 0;
  virtual bool RequiresTableScan() { return false; }
  virtual bool Simplify() = 0;
  virtual void Unbind() {}
  virtual void Validate(TzbSqlContext* aContext) = 0;

  // Raises "Type mismatch (%s <> %s) when comparing %s" when the types do
  // not compare, under the session options of the node's database.
  void CheckComparable(TzbFieldType aFirstType, TzbFieldType aSecondType,
                       const std::string& aText) const;
};

class TzbSqlCondTerm;

// --- Condition simplification (zbsqlCondExpSimplify.cpp) -------------------
//
// What the owner of a WHERE, ON or HAVING condition passes when it asks that
// condition to simplify. Such a condition only accepts a row (True) or
// rejects it (False and Unknown alike), so the derivation of comparisons may
// turn an Unknown term into a False one there. Everywhere else (CHECK, which
// passes on Unknown; IF, WHILE, CASE; a condition under NOT or used as a
// value) none is passed and every rule keeps the three-valued answer.
struct TzbSqlRowFilter {
  // The aliases of the owning SELECT's automatic filter tables, whose
  // columns derivation leaves alone; compared without regard to case, an
  // empty alias standing for an empty table name.
  std::vector<std::string> AutoFilterAliases;
};

// The tables of a join by position, for the questions of which tables a
// condition depends on: a table's lowest position.
using TzbSqlTablePositions = std::unordered_map<TzbSqlTableProxy*, int32_t>;

// The positions (aPositions) of the tables aNode depends on, found from the
// columns it names, when aNode is made only of value expressions of
// columns and literals and of comparisons of them (with a condition factor
// around): such a node depends on exactly its columns' tables. False, and
// aOn untouched, for any other node: then each table must be asked with
// DependsOn. aOn may receive a position more than once.
bool zbSqlPlainDependedTables(TzbSqlNode* aNode, TzbSqlContext* aContext, const TzbSqlTablePositions& aPositions,
                              std::vector<int32_t>& aOn);

// How many times a condition or a value was asked whether it depends on a
// table, or looked up its columns' tables, while levels and join orders
// were planned: the cost of planning shows here, without a clock.
int64_t zbSqlConditionTableChecks() noexcept;
void zbSqlCountConditionTableChecks(int64_t aChecks) noexcept;

// An optional NOT over one predicate.
class TzbSqlCondFactor : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCondFactor, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlCondFactor() override;

  bool UnaryNot() const noexcept { return FUnaryNot; }
  void SetUnaryNot(bool aValue) noexcept { FUnaryNot = aValue; }
  TzbSqlCP* CondPrimary() const noexcept { return FCondPrimary.get(); }
  // Takes the predicate, freeing the one held.
  void SetCondPrimary(std::unique_ptr<TzbSqlCP> aPrimary);
  PTokenRecord Location() const noexcept { return FLocation; }
  void SetLocation(PTokenRecord aToken) noexcept { FLocation = aToken; }

  // The known value first, then the folded value, then the predicate: Null
  // is tsbUnknown with or without NOT.
  TzbSqlTriStateBool AsBoolean(TzbSqlContext* aContext);
  // Folded, or the predicate's value without NOT; else the truth as a
  // Boolean, Null when unknown.
  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified);
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  bool IsBoolean(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  bool IsValidFilterStatement();
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  void Validate(TzbSqlContext* aContext);
  void Unbind();
  bool IsConstantFilterOn(const std::string& aTableName);
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  // False also when the predicate raises.
  bool IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                          std::string& aColumnName);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase);
  // The predicate's relation, withdrawn when its argument expression
  // depends on aTable itself; NOT inverts the operator.
  bool IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                    TzbSqlRelOp& aOperator, TzbSqlNode*& aArgExpression, bool& aSameCase,
                    bool& aIsNullTest, bool aRaiseExceptions);
  bool IsNonNullFilterOn(const std::string& aTableName);
  bool IsRelationOnlyTo(const std::string& aTableName);
  bool AlterTableRef(const std::string& aNewTableName, const std::string& aNewColumnName);
  void ClearPrimary();
  // The comparison's join equality; never under NOT, which relates no row
  // pair by that equality.
  bool IsSimpleRelationBetween(TzbSqlContext* aContext, TzbSqlTableProxy* aTable1,
                               TzbSqlTableProxy* aTable2, TzbSqlFieldProxy*& aT1Col,
                               TzbSqlFieldProxy*& aT2Col, bool aUpperLowerAccepted);
  // The comparison's answers (see TzbSqlCPSimple); the first form never
  // under NOT, for the same reason.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  bool IsCorrelationTo(const std::string& aDetailTable);
  // Whether the factor is "column IN (SELECT ...)" over a column of the
  // master table, with a sub-query on one table that is correlated to the
  // master (through its WHERE) or selects one plain column; the SELECT
  // rewrites such an IN. Fills the out-arguments only when True.
  bool ContainsCorrelatedInClause(const std::string& aMasterTableDatabase,
                                  const std::string& aMasterTable, TzbSqlCondFactor*& aInFactor,
                                  std::string& aMasterColumn, std::string& aCorrelatedDatabase,
                                  std::string& aCorrelatedTable, std::string& aCorrelatedColumn);

  // The constant check, when it has not run yet.
  void CheckIfStatic2(TzbSqlContext* aContext);
  // Set the known value and bring the term's up to date.
  void SetAlwaysTrue();
  void SetAlwaysFalse();
  void SetUnknown();
  TzbSqlKnownValue KnownValue() const noexcept { return cfKnownValue; }

  // One rewriting step (parentheses, NOT folded into a comparison, else the
  // predicate's own); True when the factor changed.
  bool Simplify();

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  // "Negating the result of a CONTAINS phrases is currently not supported"
  // for a negated full-text predicate.
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // 2 for a derived factor, whose record adds the columns it went
  // through; 1 otherwise, which older readers know.
  int32_t StreamVersion() const override;
  // Int 1 when negated else 0, then the predicate; any other stored
  // integer reads as not negated. From version 2 a count and the
  // DerivedVia expressions.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  TzbSqlTriStateBool ConstantValueBool = tsbUnknown;
  TzbSqlFoldedValue ConstantValueVar;
  // The join level from which the factor can be evaluated.
  int32_t EvalLevel = 0;
  // For a comparison derived from column equalities (p = q and q op x give
  // p op x): the columns q it went through. It follows from its sources
  // only where = is transitive, that is when every q compares with p
  // exactly (both integers, both Boolean, or text of one type and locale);
  // elsewhere (Doubles within the tolerance, CHAR against VARCHAR) it
  // refuses no row and bounds no index range. Copied and streamed, not
  // compared. DerivationState caches the answer per binding (-1 unknown).
  std::vector<std::unique_ptr<TzbSqlSimpleExpression>> DerivedVia;
  int8_t DerivationState = -1;
  bool DerivationHolds(TzbSqlContext* aContext);

 private:
  TzbSqlTriStateBool Truth(TzbSqlContext* aContext);
  void SetKnownValue(TzbSqlKnownValue aValue);

  bool FUnaryNot = false;
  std::unique_ptr<TzbSqlCP> FCondPrimary;
  TzbSqlKnownValue cfKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
};

using TzbSqlCondFactorArray = std::vector<TzbSqlCondFactor*>;

// Factors joined by AND: False when a factor is False, else Unknown when
// one is Unknown, else True. Evaluation stops at the first False factor.
class TzbSqlCondTerm : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCondTerm, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlCondTerm() override;

  int32_t CondFactorCount() const noexcept { return static_cast<int32_t>(fCondFactorList.size()); }
  TzbSqlCondFactor* GetCondFactor(int32_t aIndex) const {
    return fCondFactorList.at(static_cast<size_t>(aIndex));
  }
  TzbSqlCondFactor* AddCondFactor(std::unique_ptr<TzbSqlCondFactor> aFactor);
  TzbSqlCondFactor* InsertCondFactor(int32_t aIndex, std::unique_ptr<TzbSqlCondFactor> aFactor);
  // Frees the factor.
  void DeleteCondFactor(int32_t aIndex);
  // Frees the factors whose entry in aGone is true, in one pass.
  void DeleteCondFactors(const std::vector<bool>& aGone);
  // Takes aFactor out of the term and hands it to the caller; "Factor not
  // found" when it is not in the term.
  std::unique_ptr<TzbSqlCondFactor> RemoveFactor(TzbSqlCondFactor* aFactor);
  void ClearFactors() noexcept;
  const std::vector<TzbSqlCondFactor*>& CondFactorList() const noexcept { return fCondFactorList; }
  PTokenRecord Location() const noexcept { return FLocation; }
  void SetLocation(PTokenRecord aToken) noexcept { FLocation = aToken; }

  TzbSqlTriStateBool AsBoolean(TzbSqlContext* aContext);
  // Over the factors whose EvalLevel is at least aLevel only.
  TzbSqlTriStateBool AsBooleanLevel(int32_t aLevel, TzbSqlContext* aContext);
  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified);
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  bool IsBoolean(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase);
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  bool IsValidFilterStatement();
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  void Validate(TzbSqlContext* aContext);
  void Unbind();
  // Appends every factor that is a constant filter on aAliasName.
  bool HasFiltersOn(const std::string& aAliasName, TzbSqlCondFactorArray& aCondFactors);
  // Each factor's EvalLevel: the lowest index of the join's ranges
  // (aRangeTables, the ranges' tables in index order) whose table it
  // depends on, or the range count when none. The join positions the last
  // range first, so a factor is tested as soon as its tables are read.
  void SetLevelDep(TzbSqlContext* aContext, const std::vector<TzbSqlTableProxy*>& aRangeTables);
  // The same with the ranges' lowest positions already mapped.
  void SetLevelDep(TzbSqlContext* aContext, const std::vector<TzbSqlTableProxy*>& aRangeTables,
                   const TzbSqlTablePositions& aPositions);
  // The factors that relate only the table known as aAliasName, or as
  // aTableName without an alias, in aList (not owned); True when any.
  bool GetOneSidedFactors(const std::string& aAliasName, const std::string& aTableName,
                          TzbSqlCondFactorArray& aList);
  // Only with exactly one factor: its answer.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  // The first factor that answers True.
  bool ContainsCorrelatedInClause(const std::string& aMasterTableDatabase,
                                  const std::string& aMasterTable, TzbSqlCondFactor*& aInFactor,
                                  std::string& aMasterColumn, std::string& aCorrelatedDatabase,
                                  std::string& aCorrelatedTable, std::string& aCorrelatedColumn);
  // The factors' common known value, kvUnknown when they differ.
  void UpdateKnownValue();
  TzbSqlKnownValue KnownValue() const noexcept { return ctKnownValue; }

  // One rewriting step; True when the term changed. aRowFilter is given
  // only for the terms of a WHERE, ON or HAVING condition itself, and only
  // then are comparisons derived.
  bool Simplify(const TzbSqlRowFilter* aRowFilter = nullptr);
  // Appends the comparisons that follow from the term's column equalities
  // (one step of the closure); True when it appended any.
  bool DeriveRelations(const TzbSqlRowFilter& aRowFilter);
  // The term belongs to a SELECT's condition and aTableName is one of its
  // automatic filter tables.
  bool IsAutoFilterTable(const std::string& aTableName, const TzbSqlRowFilter& aRowFilter);

  void CheckIfStatic(TzbSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;
  TzbSqlCPContains* GetContainsPrimary() override;

  void Assign(const TzbSqlNode& aSource) override;
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override;
  bool Equals(const TzbSqlNode* aNode) const override;
  // Int count, the factors.
  void LoadFromStream(TzbSqlPSMReader& aReader) override;
  void SaveToStream(TzbSqlPSMWriter& aWriter) const override;
  std::string ToString() const override;
  void Traverse(const TzbSqlCallback& aCallback, TObject* aUserData, bool aIncludeNested) override;

  TzbSqlTriStateBool ConstantValueBool = tsbUnknown;
  TzbSqlFoldedValue ConstantValueVar;
  // A row-range list the row builder may attach to the term, freed with it
  // by the routine attached with it (the list's unit sits above this one).
  // Not copied, compared or streamed.
  std::unique_ptr<TzbSqlRowRangeList, void (*)(TzbSqlRowRangeList*)> OrderedSources{nullptr,
                                                                                    nullptr};

 private:
  TzbSqlTriStateBool Combine(TzbSqlContext* aContext, int32_t aLevel);

  std::vector<TzbSqlCondFactor*> fCondFactorList;
  TzbSqlKnownValue ctKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
};

// Terms joined by OR: True when a term is True, else Unknown when one is
// Unknown, else False. Evaluation stops at the first True term.
class TzbSqlCondExp : public TzbSqlExprNode {
  ZB_CLASS(TzbSqlCondExp, TzbSqlExprNode)

 public:
  using TzbSqlExprNode::TzbSqlExprNode;
  ~TzbSqlCondExp() override;

  int32_t CondTermCount() const noexcept { return static_cast<int32_t>(CondTermList.size()); }
  TzbSqlCondTerm* GetCondTerm(int32_t aIndex) const {
    return CondTermList.at(static_cast<size_t>(aIndex));
  }
  TzbSqlCondTerm* AddCondTerm(std::unique_ptr<TzbSqlCondTerm> aTerm);
  // Puts aValue in place aIndex; the term that was there is not freed.
  void SetCondTerm(int32_t aIndex, TzbSqlCondTerm* aValue);
  void ClearTerms() noexcept;
  // Every term's SetLevelDep.
  void SetLevelDep(TzbSqlContext* aContext, const std::vector<TzbSqlTableProxy*>& aRangeTables);
  // The first term's answer; False without terms.
  bool GetOneSidedFactors(const std::string& aAliasName, const std::string& aTableName,
                          TzbSqlCondFactorArray& aList);
  // Only with exactly one term: its answer.
  bool IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                       std::string& aCorrelatedColumn);
  bool ContainsCorrelatedInClause(const std::string& aMasterTableDatabase,
                                  const std::string& aMasterTable, TzbSqlCondFactor*& aInFactor,
                                  std::string& aMasterColumn, std::string& aCorrelatedDatabase,
                                  std::string& aCorrelatedTable, std::string& aCorrelatedColumn);

  TzbSqlTriStateBool AsBoolean(TzbSqlContext* aContext);
  TzbSqlTriStateBool AsBooleanLevel(int32_t aLevel, TzbSqlContext* aContext);
  Variant GetValue(TzbSqlContext* aContext);
  TzbFieldType GetType(TzbSqlContext* aContext) override;
  int32_t GetSize(TzbSqlContext* aContext) override;
  int32_t GetDecimals(TzbSqlContext* aContext) override;
  std::string GetTitle(bool aQualified);
  TzbLocaleDescriptor* GetLocaleDesc(TzbSqlContext* aContext);
  bool IsBoolean(TzbSqlContext* aContext);
  void MatchType(TzbSqlContext* aContext, TzbFieldType aExpected);
  bool IsLocalVariable(TzbSqlContext* aContext, std::string& aName);
  bool IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlFieldProxy*& aField,
                   bool& aSameCase);
  bool IsCorrelatedSubquery(TzbSqlContext* aContext);
  bool DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
  bool RefersTo(const std::string& aTableName);
  bool RefersTo2(const std::string& aTableName, const std::string& aColumnName);
  bool RefersToContextVars(TzbSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzbSqlContext* aContext, bool aWithinRow);
  bool IsValidFilterStatement();
  bool AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList);
  void Validate(TzbSqlContext* aContext);
  void Unbind();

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

  // One rewriting step; True when the condition changed. The owner of a
  // WHERE, ON or HAVING condition passes aRowFilter (see TzbSqlRowFilter);
  // a condition of more than 30 terms, or with a CONTAINS predicate, is left
  // as written.
  bool Simplify(const TzbSqlRowFilter* aRowFilter = nullptr);

  TzbSqlTriStateBool ConstantValueBool = tsbUnknown;
  TzbSqlFoldedValue ConstantValueVar;

 private:
  TzbSqlTriStateBool Combine(TzbSqlContext* aContext, int32_t aLevel);

  bool RemoveDuplicateTerms();
  bool UnwrapOrDistributeTerm(int32_t aIndex);
  bool AbsorbTerm();

  std::vector<TzbSqlCondTerm*> CondTermList;
};
