// Search conditions: OR-lists of terms, AND-lists of factors, factors that
// may negate one predicate, with three-valued evaluation; the predicate
// base; and the one place where the expression layer's node classes join
// the node-class registry.

#include <algorithm>
#include <atomic>
#include <iterator>

#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpContains.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpLike.h"
#include "sql/expr/zbsqlCondExpLiteral.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/tree/zbsqlAskedQuery.h"

namespace {

// Marked noreturn so that a check such as the one in PrimaryOf can fall through to a dereference:
// control does not come back from a failed assertion.
[[noreturn]] void CondExpConditionAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExp", aLine); }

// The value of a truth: Null when unknown.
Variant TruthValue(TzbSqlTriStateBool aTruth) {
  // The Variant form has three states, as the truth has: tsbUnknown gives Null, tsbTrue gives true
  // and tsbFalse gives false. TruthOf is its inverse for Boolean values.
  return aTruth == tsbUnknown ? Variant::Null() : Variant(aTruth == tsbTrue);
}

// The truth of a value: unknown when Null.
TzbSqlTriStateBool TruthOf(const Variant& aValue) {
  // The Null test has to come first: Null means unknown, and asking it for a Boolean would lose
  // the difference between unknown and false.
  if (aValue.IsNull()) return tsbUnknown;
  return aValue.AsBoolean() ? tsbTrue : tsbFalse;
}

// Clone returns the base type, so the cast back to T relies on each Clone building a node of its
// own class. Ownership passes straight from one smart pointer to the other through release.
template <class T>
std::unique_ptr<T> CondExpConditionCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// False for an empty list, so a condition without members depends on nothing and refers to
// nothing. The walk stops at the first member that passes.
template <class T, class F>
bool AnyOf(const std::vector<T*>& aMembers, F aTest) {
  return std::any_of(aMembers.begin(), aMembers.end(), aTest);
}

// True for an empty list, so a condition without members counts as deterministic and as a valid
// filter. The walk stops at the first member that fails, and the members after it are not asked.
template <class T, class F>
bool AllOf(const std::vector<T*>& aMembers, F aTest) {
  return std::all_of(aMembers.begin(), aMembers.end(), aTest);
}

// Compares position by position, so order matters: a AND b is not equal to b AND a, although both
// have the same truth.
template <class T>
bool MembersEqual(const std::vector<T*>& a, const std::vector<T*>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i]->Equals(b[i])) return false;
  return true;
}

}  // namespace

// --- TzbSqlCP -----------------------------------------------------------------------

void TzbSqlCP::MatchType(TzbSqlContext*, TzbFieldType aExpected) {
  // A predicate yields a truth and nothing else, so any expected type other than Boolean is a
  // mismatch.
  if (aExpected != zbtBoolean) TypeMismatchError("");
}

// A predicate without an owner is still checked; the check then gets a null database.
void TzbSqlCP::CheckComparable(TzbFieldType aFirstType, TzbFieldType aSecondType,
                               const std::string& aText) const {
  zbSqlCheckComparable(aFirstType, aSecondType, aText, Owner() ? Owner()->Database() : nullptr);
}

// --- TzbSqlCondFactor ---------------------------------------------------------------

TzbSqlCondFactor::~TzbSqlCondFactor() = default;

void TzbSqlCondFactor::SetCondPrimary(std::unique_ptr<TzbSqlCP> aPrimary) {
  FCondPrimary = std::move(aPrimary);
}

// Most factor methods reach the predicate through here, so a factor whose predicate was not yet
// set or loaded stops with an assertion instead of a null dereference. Methods that must cope with
// an empty factor read FCondPrimary themselves.
static TzbSqlCP& PrimaryOf(TzbSqlCondFactor& aFactor) {
  if (!aFactor.CondPrimary()) CondExpConditionAssertionFailure(__LINE__);
  return *aFactor.CondPrimary();
}

// The inequality works as an exclusive or that applies NOT: a true value with NOT gives true !=
// true, hence tsbFalse; a false value with NOT gives tsbTrue. Null leaves before that, because NOT
// of unknown is still unknown.
TzbSqlTriStateBool TzbSqlCondFactor::Truth(TzbSqlContext* aContext) {
  const Variant value = PrimaryOf(*this).GetValue(aContext);
  if (value.IsNull()) return tsbUnknown;
  return value.AsBoolean() != FUnaryNot ? tsbTrue : tsbFalse;
}

// The shortcuts run from cheapest to dearest: a known value, then the derivation test, then the
// cached constant, then the predicate itself. A derived factor that does not hold answers True
// because True is neutral in an AND, so the other factors of the term decide the row.
TzbSqlTriStateBool TzbSqlCondFactor::AsBoolean(TzbSqlContext* aContext) {
  zbSqlCheckStack();
  if (cfKnownValue == kvTrue) return tsbTrue;
  if (cfKnownValue == kvFalse) return tsbFalse;
  // Its sources decide the rows a derivation may not.
  if (!DerivedVia.empty() && !DerivationHolds(aContext)) return tsbTrue;
  // The check must precede the test of FHasStaticValue, which it sets. A Boolean constant was
  // stored as a truth and any other as a value, so IsBoolean picks the member that was really
  // filled.
  CheckIfStatic2(aContext);
  if (FHasStaticValue)
    return IsBoolean(aContext) ? ConstantValueBool : TruthOf(ConstantValueVar);
  return Truth(aContext);
}

// Unlike AsBoolean this ignores the known value and the derivation. Without NOT the predicate's
// value passes through untouched, which keeps a text or number usable as a value; with NOT the
// result is a truth, or Null when unknown.
Variant TzbSqlCondFactor::GetValue(TzbSqlContext* aContext) {
  zbSqlCheckStack();
  CheckIfStatic2(aContext);
  if (FHasStaticValue)
    return IsBoolean(aContext) ? TruthValue(ConstantValueBool) : ConstantValueVar;
  if (!FUnaryNot) return PrimaryOf(*this).GetValue(aContext);
  return TruthValue(Truth(aContext));
}

void TzbSqlCondFactor::CheckIfStatic2(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
}

// Decides once whether the factor is constant and, if so, evaluates it and keeps the result. The
// flag is set first, so an early return for a predicate that varies is remembered too and the
// check is not repeated for each row.
void TzbSqlCondFactor::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  if (!PrimaryOf(*this).HasStaticValue(aContext)) {
    // IS NULL on an indexed field reads the field's Null flag directly.
    auto* is = dynamic_cast<TzbSqlCPIs*>(FCondPrimary.get());
    // A predicate that already is the null filter is left out, or it would be replaced by another
    // of its kind.
    if (is && !dynamic_cast<TzbSqlCPIsNullFilterOnField*>(is) && is->IsNullFilterOnField(aContext)) {
      // The filter is built and set up while the old predicate still exists, and only then takes
      // its place. The assignment destroys the old predicate, so the local pointer to it must not
      // be used afterwards.
      std::unique_ptr<TzbSqlCPIsNullFilterOnField> filter = is->MakeNullFilter(this);
      filter->Setup(aContext);
      FCondPrimary = std::move(filter);
    }
    return;
  }
  // A value that is not Boolean is kept as it is: its truth may not exist
  // (a text used as a value), so it is asked only when a truth is.
  if (IsBoolean(aContext))
    ConstantValueBool = Truth(aContext);
  else
    ConstantValueVar = FUnaryNot ? TruthValue(Truth(aContext)) : FCondPrimary->GetValue(aContext);
  // Set last: if the evaluation above throws, no half-made constant is taken for a valid one.
  FHasStaticValue = true;
}

// NOT turns whatever the predicate yields into a truth, so the type is then Boolean without asking
// the predicate. GetSize follows the same rule with a size of 1.
TzbFieldType TzbSqlCondFactor::GetType(TzbSqlContext* aContext) {
  return FUnaryNot ? zbtBoolean : PrimaryOf(*this).GetType(aContext);
}

int32_t TzbSqlCondFactor::GetSize(TzbSqlContext* aContext) {
  return FUnaryNot ? 1 : PrimaryOf(*this).GetSize(aContext);
}

int32_t TzbSqlCondFactor::GetDecimals(TzbSqlContext* aContext) {
  return PrimaryOf(*this).GetDecimals(aContext);
}

std::string TzbSqlCondFactor::GetTitle(bool aQualified) {
  return PrimaryOf(*this).GetTitle(aQualified);
}

TzbLocaleDescriptor* TzbSqlCondFactor::GetLocaleDesc(TzbSqlContext* aContext) {
  return PrimaryOf(*this).GetLocaleDesc(aContext);
}

// Asks the predicate and leaves NOT aside, although GetType reports Boolean under NOT.
// CheckIfStatic, AsBoolean and GetValue all use this same answer to choose between the two
// constant members, so they have to agree on it.
bool TzbSqlCondFactor::IsBoolean(TzbSqlContext* aContext) {
  return PrimaryOf(*this).IsBoolean(aContext);
}

void TzbSqlCondFactor::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  // A derivation that does not hold refuses no row, so it refuses no
  // statement either: its sources were checked as written.
  if (!DerivedVia.empty() && !DerivationHolds(aContext)) return;
  // Without NOT the factor is transparent and the predicate judges the expected type. With NOT the
  // result is a truth whatever the predicate is, so only the expected type is tested.
  if (!FUnaryNot)
    PrimaryOf(*this).MatchType(aContext, aExpected);
  else if (aExpected != zbtBoolean)
    TypeMismatchError("");
}

// NOT x is an expression and no longer the variable x, so a negated factor does not pass for one.
// IsFieldFrom and IsAggregate hold to the same rule.
bool TzbSqlCondFactor::IsLocalVariable(TzbSqlContext* aContext, std::string& aName) {
  return !FUnaryNot && PrimaryOf(*this).IsLocalVariable(aContext, aName);
}

bool TzbSqlCondFactor::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return PrimaryOf(*this).IsCorrelatedSubquery(aContext);
}

bool TzbSqlCondFactor::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return PrimaryOf(*this).DependsOn(aContext, aTable);
}

bool TzbSqlCondFactor::RefersTo(const std::string& aTableName) {
  return PrimaryOf(*this).RefersTo(aTableName);
}

bool TzbSqlCondFactor::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return PrimaryOf(*this).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlCondFactor::RefersToContextVars(TzbSqlContext* aContext) {
  return PrimaryOf(*this).RefersToContextVars(aContext);
}

bool TzbSqlCondFactor::RequiresTableScan() { return PrimaryOf(*this).RequiresTableScan(); }

bool TzbSqlCondFactor::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return PrimaryOf(*this).IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlCondFactor::IsValidFilterStatement() {
  return PrimaryOf(*this).IsValidFilterStatement();
}

bool TzbSqlCondFactor::AllColumnReferencesQualified(const std::string& aAliasName,
                                                    TStringList& aQualRefList) {
  return PrimaryOf(*this).AllColumnReferencesQualified(aAliasName, aQualRefList);
}

void TzbSqlCondFactor::Validate(TzbSqlContext* aContext) { PrimaryOf(*this).Validate(aContext); }

// The verdict on the derivation rests on types and locales of bound expressions, so it is put back
// to undecided and worked out again after the next binding.
void TzbSqlCondFactor::Unbind() {
  PrimaryOf(*this).Unbind();
  for (auto& via : DerivedVia) via->Unbind();
  DerivationState = -1;
}

namespace {

// The class of types among which = is exact and transitive; 0 for the
// types whose = has a tolerance or that are not compared exactly here.
int32_t ExactEqualityClass(TzbFieldType aType) {
  // The numbers carry meaning beyond being distinct: DerivationHolds compares locales for classes
  // of 3 and above, so the text classes must stay above the others. An Int16 and an Int64 share
  // class 1 and can be chained, while a Char (3) and a ShortString (4) cannot, since their
  // trailing blanks are treated differently.
  switch (aType) {
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtAutoInc:
      return 1;
    case zbtBoolean:
      return 2;
    case zbtChar:
    case zbtWideChar:
      return 3;  // fixed-length text, compared without trailing blanks
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

// Tells whether a factor inferred from other equalities may be relied on. All the expressions it
// was derived through must share one exact equality class with the left side of the comparison,
// and for text the same locale too. Int32 through Int64 holds; a Double on either side gives class
// 0 or a mismatch, and the factor stays neutral.
bool TzbSqlCondFactor::DerivationHolds(TzbSqlContext* aContext) {
  if (DerivedVia.empty()) return true;
  // DerivationState is a memo: -1 is undecided, 0 does not hold, 1 holds. Assign, LoadFromStream
  // and Unbind put it back to -1.
  if (DerivationState >= 0) return DerivationState == 1;
  bool holds = false;
  try {
    // Only a simple comparison with a left expression can hold. For any other predicate p stays
    // null and the result is false.
    auto* comparison = dynamic_cast<TzbSqlCPSimple*>(FCondPrimary.get());
    TzbSqlSimpleExpression* p = comparison ? comparison->SimpleExp1() : nullptr;
    if (p) {
      const int32_t kind = ExactEqualityClass(p->GetType(aContext));
      TzbLocaleDescriptor* locale = p->GetLocaleDesc(aContext);
      // Class 0 is refused here, before the loop: two inexact types would otherwise match each
      // other as 0 and 0 and pass.
      holds = kind != 0;
      for (auto& via : DerivedVia)
        if (ExactEqualityClass(via->GetType(aContext)) != kind ||
            (kind >= 3 && via->GetLocaleDesc(aContext) != locale))
          holds = false;
      // p op x over another type than q's may not be a comparison at all
      // (CHAR_LENGTH meets only its own type): it holds only when it checks.
      if (holds && !comparison->TypeChecked) comparison->TypeCheck(aContext);
    }
  } catch (const Exception&) {
    holds = false;  // what cannot be decided is not relied on
  }
  // A failure caught above is stored as 0 as well, so the check that threw is not tried again for
  // each row.
  DerivationState = holds ? 1 : 0;
  return holds;
}

bool TzbSqlCondFactor::IsConstantFilterOn(const std::string& aTableName) {
  return PrimaryOf(*this).IsConstantFilterOn(aTableName);
}

bool TzbSqlCondFactor::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return PrimaryOf(*this).IsConstantFilterOn(aContext, aTable);
}

bool TzbSqlCondFactor::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                          std::string& aColumnName) {
  try {
    return PrimaryOf(*this).IsConstantFilterOn(aContext, aTable, aColumnName);
  } catch (const Exception&) {
    // The optimiser only asks; a predicate that cannot answer is no filter.
    return false;
  }
}

bool TzbSqlCondFactor::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                   TzbSqlFieldProxy*& aField, bool& aSameCase) {
  return !FUnaryNot && PrimaryOf(*this).IsFieldFrom(aContext, aTable, aField, aSameCase);
}

// Tells the optimiser whether the factor has the form field, operator, argument for the given
// table, with NOT already worked into the operator. The results count only when true is returned:
// the predicate may have filled some of them before a later test here refuses.
bool TzbSqlCondFactor::IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                    TzbSqlFieldProxy*& aField, TzbSqlRelOp& aOperator,
                                    TzbSqlNode*& aArgExpression, bool& aSameCase,
                                    bool& aIsNullTest, bool aRaiseExceptions) {
  // Cleared before the first return, so the casts below see null when the predicate leaves the
  // argument unset, and a caller does not meet a stale pointer after an early false.
  aArgExpression = nullptr;
  if (!DerivedVia.empty() && !DerivationHolds(aContext)) return false;
  if (!PrimaryOf(*this).IsRelationTo(aContext, aTable, aField, aOperator, aArgExpression,
                                     aSameCase, aIsNullTest, aRaiseExceptions))
    return false;
  // An argument must be computable before the table is read.
  if (auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aArgExpression)) {
    // With t.a = t.b + 1 the argument needs the very row that is being looked for, so it cannot
    // serve as a key into t.
    if (expression->DependsOn(aContext, aTable)) return false;
  } else if (auto* list = dynamic_cast<TzbSqlSimpleExpressionList*>(aArgExpression)) {
    if (list->DependsOn(aContext, aTable)) return false;
  }
  if (FUnaryNot) {
    // NOT (x < 5) holds for a NaN, which no key range x >= 5 reads.
    const TzbFieldType type = aField ? aField->GetType() : zbtInt32;
    // Equality and inequality stay usable for floating fields; only the ordering operators are
    // refused under NOT. Without a field the type is taken as Int32, which passes this test.
    if ((type == zbtSingle || type == zbtDouble || type == zbtExtended) && aOperator != roEQ &&
        aOperator != roNE)
      return false;
    // On an integer field, NOT (x < 5) is reported as x >= 5, so callers need not know about the
    // negation.
    aOperator = zbSqlRelOpInverse[aOperator];
  }
  return true;
}

bool TzbSqlCondFactor::IsNonNullFilterOn(const std::string& aTableName) {
  return PrimaryOf(*this).IsNonNullFilterOn(aTableName);
}

bool TzbSqlCondFactor::IsRelationOnlyTo(const std::string& aTableName) {
  return PrimaryOf(*this).IsRelationOnlyTo(aTableName);
}

bool TzbSqlCondFactor::AlterTableRef(const std::string& aNewTableName,
                                     const std::string& aNewColumnName) {
  return PrimaryOf(*this).AlterTableRef(aNewTableName, aNewColumnName);
}

void TzbSqlCondFactor::ClearPrimary() { PrimaryOf(*this).Clear(); }

// NOT (a = b) joins the rows that differ, so a negated factor does not count as a simple join
// between two tables.
bool TzbSqlCondFactor::IsSimpleRelationBetween(TzbSqlContext* aContext, TzbSqlTableProxy* aTable1,
                                               TzbSqlTableProxy* aTable2,
                                               TzbSqlFieldProxy*& aT1Col,
                                               TzbSqlFieldProxy*& aT2Col,
                                               bool aUpperLowerAccepted) {
  return !FUnaryNot && PrimaryOf(*this).IsSimpleRelationBetween(aContext, aTable1, aTable2, aT1Col,
                                                                aT2Col, aUpperLowerAccepted);
}

// Reads the predicate without PrimaryOf: a cast of null gives null, so an empty factor simply
// answers false. NOT is refused here, while the overload that takes only a detail table does not
// look at it.
bool TzbSqlCondFactor::IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                                       std::string& aCorrelatedColumn) {
  auto* comparison = dynamic_cast<TzbSqlCPSimple*>(FCondPrimary.get());
  return !FUnaryNot && comparison &&
         comparison->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn);
}

bool TzbSqlCondFactor::IsCorrelationTo(const std::string& aDetailTable) {
  auto* comparison = dynamic_cast<TzbSqlCPSimple*>(FCondPrimary.get());
  return comparison && comparison->IsCorrelationTo(aDetailTable);
}

// Recognises column IN (SELECT ...) where the left side is a column of the master table and the
// sub-query reads one table. Each test returns early, and the output parameters are written
// together at the end, so a false answer leaves them untouched.
bool TzbSqlCondFactor::ContainsCorrelatedInClause(
    const std::string& aMasterTableDatabase, const std::string& aMasterTable,
    TzbSqlCondFactor*& aInFactor, std::string& aMasterColumn, std::string& aCorrelatedDatabase,
    std::string& aCorrelatedTable, std::string& aCorrelatedColumn) {
  auto* in = dynamic_cast<TzbSqlCPIn*>(FCondPrimary.get());
  if (FUnaryNot || !in || !in->SimpleExp()) return false;
  std::string database, table, column;
  if (!in->SimpleExp()->IsColumn(database, table, column)) return false;
  // A column written without a table name is accepted as one of the master's, but its database
  // must match in any case. Names are compared without regard to case.
  if (!(table.empty() || zbSameTextAscii(table, aMasterTable)) ||
      !zbSameTextAscii(database, aMasterTableDatabase))
    return false;
  // NOT IN keeps the rows that the rewrite would drop.
  auto* sub = dynamic_cast<TzbSqlInSub*>(in->InClause());
  TzbSqlAskedSelect* select = sub && !sub->Negated() ? sub->SubQuery() : nullptr;
  std::string subDatabase, subTable;
  if (!select || !select->SingleTableRef(subDatabase, subTable) || subTable.empty()) return false;
  std::string masterColumn, correlatedColumn;
  // With a WHERE the pair of columns comes from the correlation, which must be the whole WHERE,
  // since IsCorrelationTo accepts one term with one factor. Without it the pair is the IN column
  // and the single selected one: a IN (SELECT b FROM t) gives master column a and correlated
  // column b.
  if (TzbSqlCondExp* where = select->CondExpWhere()) {
    // The WHERE must tie this column of the master to one of the sub-query.
    masterColumn = column;
    if (!where->IsCorrelationTo(aMasterTable, masterColumn, correlatedColumn)) return false;
  } else {
    if (!select->SingleColumnItem(correlatedColumn)) return false;
    masterColumn = column;
  }
  aInFactor = this;
  aMasterColumn = masterColumn;
  aCorrelatedColumn = correlatedColumn;
  aCorrelatedDatabase = subDatabase;
  aCorrelatedTable = subTable;
  return true;
}

// The term keeps a summary of its factors' known values, so each change is passed up at once. The
// cast also covers a factor whose parent is not a term or is null.
void TzbSqlCondFactor::SetKnownValue(TzbSqlKnownValue aValue) {
  cfKnownValue = aValue;
  if (auto* term = dynamic_cast<TzbSqlCondTerm*>(Parent())) term->UpdateKnownValue();
}

void TzbSqlCondFactor::SetAlwaysTrue() { SetKnownValue(kvTrue); }
void TzbSqlCondFactor::SetAlwaysFalse() { SetKnownValue(kvFalse); }
void TzbSqlCondFactor::SetUnknown() { SetKnownValue(kvUnknown); }

bool TzbSqlCondFactor::IsAggregate(bool aStrict) {
  return !FUnaryNot && PrimaryOf(*this).IsAggregate(aStrict);
}

// A full-text predicate is handed up through the factor, the term and the condition. Each level
// refuses the shape it cannot express: NOT here, a second CONTAINS in the term, and OR in the
// condition.
TzbSqlCPContains* TzbSqlCondFactor::GetContainsPrimary() {
  TzbSqlCPContains* contains = PrimaryOf(*this).GetContainsPrimary();
  if (contains && FUnaryNot)
    throw EzbInternalSQLException(
        std::string("Negating the result of a CONTAINS phrases is currently not supported"));
  return contains;
}

// Copies what defines the factor: the predicate, NOT and the derivation sources. The known value,
// the evaluation level and the cached constant are not copied. The own predicate is dropped before
// the source's is cloned, so the source must be another node.
void TzbSqlCondFactor::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCondFactor>(aSource);
  FCondPrimary.reset();
  FUnaryNot = source.FUnaryNot;
  if (source.FCondPrimary) FCondPrimary = CondExpConditionCloneAs(*source.FCondPrimary, this);
  DerivedVia.clear();
  for (const auto& via : source.DerivedVia) DerivedVia.push_back(CondExpConditionCloneAs(*via, this));
  DerivationState = -1;
}

std::unique_ptr<TzbSqlNode> TzbSqlCondFactor::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCondFactor>(aParent);
  node->Assign(*this);
  return node;
}

// The derivation sources are left out of the comparison: a derived factor equals a written one
// with the same predicate and the same NOT.
bool TzbSqlCondFactor::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCondFactor*>(aNode);
  return other && other->ClassType() == ClassType() && other->FUnaryNot == FUnaryNot &&
         NodesIdentical(other->FCondPrimary.get(), FCondPrimary.get());
}

// Reads in the order SaveToStream writes: the NOT flag, the predicate, then from version 2 on the
// count and the derivation sources. Old sources are cleared before the version test, so a version
// 1 record leaves none behind.
void TzbSqlCondFactor::LoadFromStream(TzbSqlPSMReader& aReader) {
  FUnaryNot = aReader.ReadInt() == 1;
  FCondPrimary = aReader.ReadChild<TzbSqlCP>(this);
  DerivedVia.clear();
  DerivationState = -1;
  if (aReader.Version() < 2) return;
  // A reloaded derived factor must keep refusing to decide alone.
  const int32_t count = aReader.ReadCount(4);
  for (int32_t i = 0; i < count; ++i) DerivedVia.push_back(aReader.ReadChild<TzbSqlSimpleExpression>(this));
}

// Must agree with SaveToStream, which omits the list in exactly the case that gives version 1. A
// factor with sources written as version 1 would be reloaded without them and would then decide
// rows alone.
int32_t TzbSqlCondFactor::StreamVersion() const { return DerivedVia.empty() ? 1 : 2; }

void TzbSqlCondFactor::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  // Checked before anything is written, so a factor without a predicate leaves no partial record
  // of itself in the stream.
  if (!FCondPrimary) CondExpConditionAssertionFailure(__LINE__);
  aWriter.WriteInt(FUnaryNot ? 1 : 0);
  aWriter.WriteNode(*FCondPrimary);
  if (DerivedVia.empty()) return;
  aWriter.WriteInt(static_cast<int32_t>(DerivedVia.size()));
  for (const auto& via : DerivedVia) aWriter.WriteNode(*via);
}

// Adds no blank after NOT, so the predicate's text has to bring its own leading blank. The joining
// words AND and OR of the lists follow the same pattern.
std::string TzbSqlCondFactor::ToString() const {
  return (FUnaryNot ? " NOT" : "") + (FCondPrimary ? FCondPrimary->ToString() : std::string());
}

// Visits the factor before its predicate. The derivation sources are not visited, so a callback
// does not see them, and zbSqlPlainDependedTables places a derived factor by its predicate alone.
void TzbSqlCondFactor::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCondPrimary) FCondPrimary->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCondTerm -----------------------------------------------------------------

TzbSqlCondTerm::~TzbSqlCondTerm() {
  // The range list may point at the factors: it goes first.
  OrderedSources.reset();
  ClearFactors();
}

// The list holds raw pointers but owns what they point at, so factors enter by release from a
// smart pointer and leave by delete or by RemoveFactor.
void TzbSqlCondTerm::ClearFactors() noexcept {
  for (TzbSqlCondFactor* factor : fCondFactorList) delete factor;
  fCondFactorList.clear();
}

// The pointer is stored before it is released: if the list cannot grow and throws, the smart
// pointer still owns the factor and frees it.
TzbSqlCondFactor* TzbSqlCondTerm::AddCondFactor(std::unique_ptr<TzbSqlCondFactor> aFactor) {
  fCondFactorList.push_back(aFactor.get());
  return aFactor.release();
}

TzbSqlCondFactor* TzbSqlCondTerm::InsertCondFactor(int32_t aIndex,
                                                   std::unique_ptr<TzbSqlCondFactor> aFactor) {
  // An index equal to the count is allowed and appends; anything beyond that, or negative, is an
  // assertion.
  if (aIndex < 0 || aIndex > CondFactorCount()) CondExpConditionAssertionFailure(__LINE__);
  fCondFactorList.insert(fCondFactorList.begin() + aIndex, aFactor.get());
  return aFactor.release();
}

void TzbSqlCondTerm::DeleteCondFactor(int32_t aIndex) {
  // The smart pointer takes the factor over first, so it is out of the list by the time it is
  // destroyed at the end of the method.
  std::unique_ptr<TzbSqlCondFactor> factor(GetCondFactor(aIndex));
  fCondFactorList.erase(fCondFactorList.begin() + aIndex);
}

// Deletes the marked factors in one pass and moves the others down, keeping their order. With A,
// B, C, D and marks {false, true}, B is deleted, C moves to 1, D to 2, and the list is cut to 3.
// Factors beyond the end of a short mark list are kept.
void TzbSqlCondTerm::DeleteCondFactors(const std::vector<bool>& aGone) {
  size_t kept = 0;
  for (size_t i = 0; i < fCondFactorList.size(); ++i)
    if (i < aGone.size() && aGone[i])
      delete fCondFactorList[i];
    else
      fCondFactorList[kept++] = fCondFactorList[i];
  fCondFactorList.resize(kept);
}

// Hands the factor to the caller instead of deleting it. The pointer is looked up first, so a
// factor that belongs to another term raises an error and is not owned twice.
std::unique_ptr<TzbSqlCondFactor> TzbSqlCondTerm::RemoveFactor(TzbSqlCondFactor* aFactor) {
  const auto found = std::find(fCondFactorList.begin(), fCondFactorList.end(), aFactor);
  if (found == fCondFactorList.end())
    throw EzbInternalSQLException(std::string("Factor not found"));
  fCondFactorList.erase(found);
  return std::unique_ptr<TzbSqlCondFactor>(aFactor);
}

// ANDs the factors whose EvalLevel is at least aLevel; INT32_MIN takes them all in. Levels come
// from SetLevelDep, so level 1 leaves out a factor that needs the table at position 0. Unknown AND
// False gives False, and no factors, or none at that level, gives True.
TzbSqlTriStateBool TzbSqlCondTerm::Combine(TzbSqlContext* aContext, int32_t aLevel) {
  // False decides; an Unknown factor only holds the answer back from True,
  // so the factors after it are still asked for a False one.
  TzbSqlTriStateBool result = tsbTrue;
  for (TzbSqlCondFactor* factor : fCondFactorList) {
    if (factor->EvalLevel < aLevel) continue;
    const TzbSqlTriStateBool truth = factor->AsBoolean(aContext);
    if (truth == tsbFalse) return tsbFalse;
    if (truth == tsbUnknown) result = tsbUnknown;
  }
  return result;
}

TzbSqlTriStateBool TzbSqlCondTerm::AsBoolean(TzbSqlContext* aContext) {
  if (ctKnownValue == kvTrue) return tsbTrue;
  if (ctKnownValue == kvFalse) return tsbFalse;
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue)
    return IsBoolean(aContext) ? ConstantValueBool : TruthOf(ConstantValueVar);
  return Combine(aContext, INT32_MIN);
}

// Goes past the term's own known value and cached constant, which speak for all the factors, while
// this answer covers only those from the level on. Each factor still uses its own shortcuts.
TzbSqlTriStateBool TzbSqlCondTerm::AsBooleanLevel(int32_t aLevel, TzbSqlContext* aContext) {
  return Combine(aContext, aLevel);
}

Variant TzbSqlCondTerm::GetValue(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue)
    return IsBoolean(aContext) ? TruthValue(ConstantValueBool) : ConstantValueVar;
  // A term of one factor is a mere wrapper and passes the factor's value on, so a text or number
  // stays what it is. An empty AND is true, as in Combine.
  if (fCondFactorList.size() < 2)
    return fCondFactorList.empty() ? TruthValue(tsbTrue) : fCondFactorList[0]->GetValue(aContext);
  return TruthValue(AsBoolean(aContext));
}

// One factor that varies is enough to make the term vary. An empty term passes the loop, counts as
// Boolean and becomes a constant True.
void TzbSqlCondTerm::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  for (TzbSqlCondFactor* factor : fCondFactorList)
    if (!factor->HasStaticValue(aContext)) return;
  if (IsBoolean(aContext))
    ConstantValueBool = Combine(aContext, INT32_MIN);
  else
    ConstantValueVar = fCondFactorList[0]->GetValue(aContext);
  FHasStaticValue = true;
}

// With several factors the result is Boolean in any case; the factors are asked all the same, so
// that one whose type cannot be determined raises its error here.
TzbFieldType TzbSqlCondTerm::GetType(TzbSqlContext* aContext) {
  if (fCondFactorList.size() < 2)
    return fCondFactorList.empty() ? zbtBoolean : fCondFactorList[0]->GetType(aContext);
  for (TzbSqlCondFactor* factor : fCondFactorList) factor->GetType(aContext);
  return zbtBoolean;
}

int32_t TzbSqlCondTerm::GetSize(TzbSqlContext* aContext) {
  if (fCondFactorList.size() != 1) return 1;
  return fCondFactorList[0]->GetSize(aContext);
}

int32_t TzbSqlCondTerm::GetDecimals(TzbSqlContext* aContext) {
  if (fCondFactorList.size() != 1) return 0;
  return fCondFactorList[0]->GetDecimals(aContext);
}

std::string TzbSqlCondTerm::GetTitle(bool aQualified) {
  if (fCondFactorList.size() != 1) return "COND";
  return fCondFactorList[0]->GetTitle(aQualified);
}

TzbLocaleDescriptor* TzbSqlCondTerm::GetLocaleDesc(TzbSqlContext* aContext) {
  return fCondFactorList.size() == 1 ? fCondFactorList[0]->GetLocaleDesc(aContext) : nullptr;
}

// Only a single factor can make a term something other than Boolean. The constant handling relies
// on this: when the answer is false, there is a factor at index 0 to read the value from.
bool TzbSqlCondTerm::IsBoolean(TzbSqlContext* aContext) {
  return fCondFactorList.size() != 1 || fCondFactorList[0]->IsBoolean(aContext);
}

void TzbSqlCondTerm::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  // A single factor judges the expected type itself. An empty term accepts any type, as there is
  // nothing that could refuse it.
  if (fCondFactorList.size() < 2) {
    if (!fCondFactorList.empty()) fCondFactorList[0]->MatchType(aContext, aExpected);
    return;
  }
  if (aExpected != zbtBoolean) TypeMismatchError("");
  const TzbFieldType first = fCondFactorList[0]->GetType(aContext);
  for (size_t i = 1; i < fCondFactorList.size(); ++i)
    fCondFactorList[i]->MatchType(aContext, first);
}

bool TzbSqlCondTerm::IsLocalVariable(TzbSqlContext* aContext, std::string& aName) {
  return fCondFactorList.size() == 1 && fCondFactorList[0]->IsLocalVariable(aContext, aName);
}

bool TzbSqlCondTerm::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                 TzbSqlFieldProxy*& aField, bool& aSameCase) {
  return fCondFactorList.size() == 1 &&
         fCondFactorList[0]->IsFieldFrom(aContext, aTable, aField, aSameCase);
}

bool TzbSqlCondTerm::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return fCondFactorList.size() == 1 && fCondFactorList[0]->IsCorrelatedSubquery(aContext);
}

bool TzbSqlCondTerm::IsAggregate(bool aStrict) {
  return fCondFactorList.size() == 1 && fCondFactorList[0]->IsAggregate(aStrict);
}

bool TzbSqlCondTerm::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return AnyOf(fCondFactorList, [&](TzbSqlCondFactor* f) { return f->DependsOn(aContext, aTable); });
}

bool TzbSqlCondTerm::RefersTo(const std::string& aTableName) {
  return AnyOf(fCondFactorList, [&](TzbSqlCondFactor* f) { return f->RefersTo(aTableName); });
}

bool TzbSqlCondTerm::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return AnyOf(fCondFactorList,
               [&](TzbSqlCondFactor* f) { return f->RefersTo2(aTableName, aColumnName); });
}

bool TzbSqlCondTerm::RefersToContextVars(TzbSqlContext* aContext) {
  return AnyOf(fCondFactorList, [&](TzbSqlCondFactor* f) { return f->RefersToContextVars(aContext); });
}

bool TzbSqlCondTerm::RequiresTableScan() {
  return AnyOf(fCondFactorList, [](TzbSqlCondFactor* f) { return f->RequiresTableScan(); });
}

bool TzbSqlCondTerm::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return AllOf(fCondFactorList,
               [&](TzbSqlCondFactor* f) { return f->IsDeterministic(aContext, aWithinRow); });
}

bool TzbSqlCondTerm::IsValidFilterStatement() {
  return AllOf(fCondFactorList, [](TzbSqlCondFactor* f) { return f->IsValidFilterStatement(); });
}

// The walk ends at the first factor that says no, so after a false answer the factors behind it
// have added nothing to aQualRefList.
bool TzbSqlCondTerm::AllColumnReferencesQualified(const std::string& aAliasName,
                                                  TStringList& aQualRefList) {
  return AllOf(fCondFactorList, [&](TzbSqlCondFactor* f) {
    return f->AllColumnReferencesQualified(aAliasName, aQualRefList);
  });
}

void TzbSqlCondTerm::Validate(TzbSqlContext* aContext) {
  for (TzbSqlCondFactor* factor : fCondFactorList) factor->Validate(aContext);
}

void TzbSqlCondTerm::Unbind() {
  for (TzbSqlCondFactor* factor : fCondFactorList) factor->Unbind();
}

// Appends to the caller's list without clearing it, so filters can be gathered over several calls;
// GetOneSidedFactors clears its list instead. The pointers stay owned by the term.
bool TzbSqlCondTerm::HasFiltersOn(const std::string& aAliasName,
                                  TzbSqlCondFactorArray& aCondFactors) {
  bool found = false;
  for (TzbSqlCondFactor* factor : fCondFactorList)
    if (factor->IsConstantFilterOn(aAliasName)) {
      aCondFactors.push_back(factor);
      found = true;
    }
  return found;
}

namespace {

// A running count of the table checks made while placing factors. Relaxed order is enough, since
// no other data is published through it.
std::atomic<int64_t> sCondExpConditionTableChecks{0};

TzbSqlTablePositions CondExpConditionPositions(const std::vector<TzbSqlTableProxy*>& aTables) {
  TzbSqlTablePositions positions;
  positions.reserve(aTables.size());
  // Runs backwards so that a table listed twice keeps its lowest position: for A, B, A the map
  // first gets A at 2, then B at 1, and last A at 0. This matches the slow path of SetLevelDep,
  // where the lowest position also wins.
  for (size_t i = aTables.size(); i-- > 0;) positions[aTables[i]] = static_cast<int32_t>(i);
  return positions;
}

}  // namespace

int64_t zbSqlConditionTableChecks() noexcept { return sCondExpConditionTableChecks.load(std::memory_order_relaxed); }

void zbSqlCountConditionTableChecks(int64_t aChecks) noexcept {
  sCondExpConditionTableChecks.fetch_add(aChecks, std::memory_order_relaxed);
}

namespace {

// Ends the walk of zbSqlPlainDependedTables at the first node that is not
// plain: the rest, sub-queries nested in one another included, cannot
// change the answer.
struct TCondExpConditionNotPlain {};

}  // namespace

// Finds the tables a node depends on with one walk, provided it consists of fields, literals and
// simple comparisons. It adds one position for each field found, so duplicates may occur. False
// means the caller must ask DependsOn instead, and aOn is then unchanged.
bool zbSqlPlainDependedTables(TzbSqlNode* aNode, TzbSqlContext* aContext, const TzbSqlTablePositions& aPositions,
                              std::vector<int32_t>& aOn) {
  if (!aNode) return false;
  std::vector<TzbSqlFieldRef*> refs;
  // No class of these descends from another: one walk up each node's class
  // chain finds which it is. The walk stops at the first node that is not
  // plain.
  static const TMetaClass* const kinds[] = {
      TzbSqlFieldRef::StaticClass(),   TzbSqlCPSimple::StaticClass(), TzbSqlCondFactor::StaticClass(),
      TzbSqlSimpleExpression::StaticClass(), TzbSqlTerm::StaticClass(), TzbSqlFacColumn::StaticClass(),
      TzbSqlFacLit::StaticClass(),     TzbSqlLiteral::StaticClass()};
  try {
    aNode->Traverse(
        [&](TzbSqlNode* aVisited, TObject*) {
          // The size of the table stands for not found. The loop climbs from the node's class to
          // its parents until one is in the table, so a class derived from TzbSqlLiteral counts as
          // a literal. If the chain ends first, the value stays at the size and the node is not
          // plain.
          size_t kind = std::size(kinds);
          for (const TMetaClass* c = aVisited->ClassType(); c && kind == std::size(kinds); c = c->ClassParent())
            kind = static_cast<size_t>(std::find(std::begin(kinds), std::end(kinds), c) - std::begin(kinds));
          // This test and the next go by position in the table, and the casts trust them:
          // TzbSqlFieldRef must stay first and TzbSqlCPSimple second.
          if (kind == 0) {
            auto* ref = static_cast<TzbSqlFieldRef*>(aVisited);
            // A name with arguments is a call and not a column, so its tables cannot be read off
            // the name.
            if (ref->HasArgs()) throw TCondExpConditionNotPlain{};
            refs.push_back(ref);
            return;
          }
          if (kind == 1) {
            // The walk leaves out what DependsOn asks of these.
            auto* comparison = static_cast<TzbSqlCPSimple*>(aVisited);
            if (comparison->AllOrAnyClause() || (comparison->RelOp() == roNone && comparison->SimpleExp2()))
              throw TCondExpConditionNotPlain{};
            return;
          }
          if (kind < std::size(kinds)) return;
          throw TCondExpConditionNotPlain{};
        },
        nullptr, true);
  } catch (const TCondExpConditionNotPlain&) {
    // Only the private marker type is caught here; an error raised by the walk itself goes on to
    // the caller.
    return false;
  }
  // Positions are gathered in a local list, because a later reference may still turn out to be a
  // function and call the whole answer off.
  std::vector<int32_t> on;
  for (TzbSqlFieldRef* ref : refs) {
    // As DependsOn binds it; a name that turns out a function is asked.
    TzbSqlFieldProxy* field = ref->GetField(aContext, true);
    // Can be asked only after GetField, since it is the binding that shows whether a name is a
    // function.
    if (ref->FunctionRef()) return false;
    if (!field) continue;
    const auto found = aPositions.find(field->Table());
    // A field of a table outside the list, such as one of an outer query, adds no position and so
    // does not hold the factor to a level.
    if (found != aPositions.end()) on.push_back(found->second);
  }
  zbSqlCountConditionTableChecks(static_cast<int64_t>(refs.size()));
  aOn.insert(aOn.end(), on.begin(), on.end());
  return true;
}

void TzbSqlCondTerm::SetLevelDep(TzbSqlContext* aContext,
                                 const std::vector<TzbSqlTableProxy*>& aRangeTables) {
  SetLevelDep(aContext, aRangeTables, CondExpConditionPositions(aRangeTables));
}

// Gives each factor the lowest position among the tables it needs, or the number of tables when it
// needs none. With three tables, a comparison of the second with the third gets min(3, 1, 2) = 1,
// and 1 = 1 gets 3. aPositions must have been built from the same aRangeTables.
void TzbSqlCondTerm::SetLevelDep(TzbSqlContext* aContext, const std::vector<TzbSqlTableProxy*>& aRangeTables,
                                 const TzbSqlTablePositions& aPositions) {
  const auto count = static_cast<int32_t>(aRangeTables.size());
  std::vector<int32_t> on;
  for (TzbSqlCondFactor* factor : fCondFactorList) {
    factor->EvalLevel = count;
    if (count == 0) continue;
    // A factor of columns and literals is placed by its columns' tables,
    // without asking it about every table of the join.
    on.clear();
    if (zbSqlPlainDependedTables(factor, aContext, aPositions, on)) {
      for (int32_t position : on) factor->EvalLevel = std::min(factor->EvalLevel, position);
      continue;
    }
    zbSqlCountConditionTableChecks(count);
    // Runs from the last table to the first and overwrites, so the final assignment leaves the
    // lowest position the factor depends on.
    for (int32_t i = count - 1; i >= 0; --i)
      if (factor->DependsOn(aContext, aRangeTables[static_cast<size_t>(i)])) factor->EvalLevel = i;
  }
}

bool TzbSqlCondTerm::GetOneSidedFactors(const std::string& aAliasName,
                                        const std::string& aTableName,
                                        TzbSqlCondFactorArray& aList) {
  aList.clear();
  // A table that has an alias is known in the condition by the alias, so the table name serves
  // only when there is none.
  const std::string& name = aAliasName.empty() ? aTableName : aAliasName;
  for (TzbSqlCondFactor* factor : fCondFactorList)
    if (factor->IsRelationOnlyTo(name)) aList.push_back(factor);
  return !aList.empty();
}

bool TzbSqlCondTerm::IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                                     std::string& aCorrelatedColumn) {
  return fCondFactorList.size() == 1 &&
         fCondFactorList[0]->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn);
}

// Any factor of an AND may be the IN clause, since each of them must hold for the row. The search
// stops at the first match, whose factor has then filled the output parameters.
bool TzbSqlCondTerm::ContainsCorrelatedInClause(
    const std::string& aMasterTableDatabase, const std::string& aMasterTable,
    TzbSqlCondFactor*& aInFactor, std::string& aMasterColumn, std::string& aCorrelatedDatabase,
    std::string& aCorrelatedTable, std::string& aCorrelatedColumn) {
  return AnyOf(fCondFactorList, [&](TzbSqlCondFactor* factor) {
    return factor->ContainsCorrelatedInClause(aMasterTableDatabase, aMasterTable, aInFactor,
                                              aMasterColumn, aCorrelatedDatabase,
                                              aCorrelatedTable, aCorrelatedColumn);
  });
}

// The term is known only when all factors agree. True with False gives kvUnknown, which costs no
// correctness: AsBoolean then asks the factors, and the one known to be False still decides.
void TzbSqlCondTerm::UpdateKnownValue() {
  if (fCondFactorList.empty()) {
    ctKnownValue = kvUnknown;
    return;
  }
  ctKnownValue = fCondFactorList[0]->KnownValue();
  for (TzbSqlCondFactor* factor : fCondFactorList)
    if (factor->KnownValue() != ctKnownValue) {
      ctKnownValue = kvUnknown;
      return;
    }
}

// Goes on after the first find, because a second CONTAINS must raise an error and not be silently
// dropped.
TzbSqlCPContains* TzbSqlCondTerm::GetContainsPrimary() {
  TzbSqlCPContains* result = nullptr;
  for (TzbSqlCondFactor* factor : fCondFactorList) {
    TzbSqlCPContains* contains = factor->GetContainsPrimary();
    if (!contains) continue;
    if (result)
      throw EzbInternalSQLException(std::string(
          "Multiple CONTAINS phrases in a single table expression are currently not supported"));
    result = contains;
  }
  return result;
}

// The own factors are deleted before the source's are read, so the source must be another term.
// The clones get this term as parent, which SetKnownValue needs to reach it.
void TzbSqlCondTerm::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCondTerm>(aSource);
  ClearFactors();
  for (const TzbSqlCondFactor* factor : source.fCondFactorList) AddCondFactor(CondExpConditionCloneAs(*factor, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlCondTerm::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCondTerm>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCondTerm::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCondTerm*>(aNode);
  return other && other->ClassType() == ClassType() &&
         MembersEqual(fCondFactorList, other->fCondFactorList);
}

// Mirrors SaveToStream: a count followed by that many factors. Each is added as soon as it is
// read, so if a later one fails the term already owns the earlier ones and frees them.
void TzbSqlCondTerm::LoadFromStream(TzbSqlPSMReader& aReader) {
  ClearFactors();
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) AddCondFactor(aReader.ReadChild<TzbSqlCondFactor>(this));
}

void TzbSqlCondTerm::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(CondFactorCount());
  for (const TzbSqlCondFactor* factor : fCondFactorList) aWriter.WriteNode(*factor);
}

std::string TzbSqlCondTerm::ToString() const {
  std::string text;
  for (size_t i = 0; i < fCondFactorList.size(); ++i)
    text += (i > 0 ? " AND" : "") + fCondFactorList[i]->ToString();
  return text;
}

void TzbSqlCondTerm::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzbSqlCondFactor* factor : fCondFactorList)
    factor->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCondExp ------------------------------------------------------------------

TzbSqlCondExp::~TzbSqlCondExp() { ClearTerms(); }

void TzbSqlCondExp::ClearTerms() noexcept {
  for (TzbSqlCondTerm* term : CondTermList) delete term;
  CondTermList.clear();
}

TzbSqlCondTerm* TzbSqlCondExp::AddCondTerm(std::unique_ptr<TzbSqlCondTerm> aTerm) {
  CondTermList.push_back(aTerm.get());
  return aTerm.release();
}

// Replaces the pointer without deleting the old term, so the caller must have taken care of that
// one. The new term belongs to the list from here on and is deleted by ClearTerms. A negative
// index becomes a huge unsigned one and raises out_of_range, as one past the end does.
void TzbSqlCondExp::SetCondTerm(int32_t aIndex, TzbSqlCondTerm* aValue) {
  CondTermList.at(static_cast<size_t>(aIndex)) = aValue;
}

void TzbSqlCondExp::SetLevelDep(TzbSqlContext* aContext,
                                const std::vector<TzbSqlTableProxy*>& aRangeTables) {
  // The position map is built once and shared by all terms, instead of once for each term.
  const TzbSqlTablePositions positions = CondExpConditionPositions(aRangeTables);
  for (TzbSqlCondTerm* term : CondTermList) term->SetLevelDep(aContext, aRangeTables, positions);
}

bool TzbSqlCondExp::GetOneSidedFactors(const std::string& aAliasName,
                                       const std::string& aTableName,
                                       TzbSqlCondFactorArray& aList) {
  aList.clear();
  return !CondTermList.empty() &&
         CondTermList[0]->GetOneSidedFactors(aAliasName, aTableName, aList);
}

bool TzbSqlCondExp::IsCorrelationTo(const std::string& aMasterTable, std::string& aColumnName,
                                    std::string& aCorrelatedColumn) {
  // With a second OR term a row could pass without the correlation, so only a condition of exactly
  // one term qualifies. ContainsCorrelatedInClause keeps to the same limit.
  return CondTermList.size() == 1 &&
         CondTermList[0]->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn);
}

bool TzbSqlCondExp::ContainsCorrelatedInClause(
    const std::string& aMasterTableDatabase, const std::string& aMasterTable,
    TzbSqlCondFactor*& aInFactor, std::string& aMasterColumn, std::string& aCorrelatedDatabase,
    std::string& aCorrelatedTable, std::string& aCorrelatedColumn) {
  return CondTermList.size() == 1 &&
         CondTermList[0]->ContainsCorrelatedInClause(aMasterTableDatabase, aMasterTable, aInFactor,
                                                     aMasterColumn, aCorrelatedDatabase,
                                                     aCorrelatedTable, aCorrelatedColumn);
}

// ORs the terms, the mirror of the AND in TzbSqlCondTerm: Unknown OR True is True, Unknown OR
// False is Unknown. A condition without terms is Unknown, whereas a term without factors is True.
TzbSqlTriStateBool TzbSqlCondExp::Combine(TzbSqlContext* aContext, int32_t aLevel) {
  if (CondTermList.empty()) return tsbUnknown;
  // True decides; an Unknown term keeps the answer from being False.
  TzbSqlTriStateBool result = tsbFalse;
  for (TzbSqlCondTerm* term : CondTermList) {
    // INT32_MIN stands for no level and goes to AsBoolean, which may use the term's known value
    // and constant. A real level must go factor by factor.
    const TzbSqlTriStateBool truth =
        aLevel == INT32_MIN ? term->AsBoolean(aContext) : term->AsBooleanLevel(aLevel, aContext);
    if (truth == tsbTrue) return tsbTrue;
    if (truth == tsbUnknown) result = tsbUnknown;
  }
  return result;
}

TzbSqlTriStateBool TzbSqlCondExp::AsBoolean(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue)
    return IsBoolean(aContext) ? ConstantValueBool : TruthOf(ConstantValueVar);
  return Combine(aContext, INT32_MIN);
}

TzbSqlTriStateBool TzbSqlCondExp::AsBooleanLevel(int32_t aLevel, TzbSqlContext* aContext) {
  return Combine(aContext, aLevel);
}

Variant TzbSqlCondExp::GetValue(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue)
    return IsBoolean(aContext) ? TruthValue(ConstantValueBool) : ConstantValueVar;
  // One term passes its value on unchanged. Without terms the value is Null, which agrees with the
  // Unknown that Combine returns.
  if (CondTermList.size() < 2)
    return CondTermList.empty() ? Variant::Null() : CondTermList[0]->GetValue(aContext);
  return TruthValue(AsBoolean(aContext));
}

// All terms must be constant, even though one constant True would settle an OR. Without terms the
// condition becomes a constant Unknown.
void TzbSqlCondExp::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  for (TzbSqlCondTerm* term : CondTermList)
    if (!term->HasStaticValue(aContext)) return;
  if (IsBoolean(aContext))
    ConstantValueBool = Combine(aContext, INT32_MIN);
  else
    ConstantValueVar = CondTermList[0]->GetValue(aContext);
  FHasStaticValue = true;
}

TzbFieldType TzbSqlCondExp::GetType(TzbSqlContext* aContext) {
  if (CondTermList.size() < 2)
    return CondTermList.empty() ? zbtBoolean : CondTermList[0]->GetType(aContext);
  // Stricter than the same method of the term: OR demands that each of its operands is Boolean,
  // and one that is not raises a mismatch.
  for (TzbSqlCondTerm* term : CondTermList)
    if (term->GetType(aContext) != zbtBoolean) TypeMismatchError("");
  return zbtBoolean;
}

int32_t TzbSqlCondExp::GetSize(TzbSqlContext* aContext) {
  if (CondTermList.size() != 1) return 1;
  return CondTermList[0]->GetSize(aContext);
}

int32_t TzbSqlCondExp::GetDecimals(TzbSqlContext* aContext) {
  if (CondTermList.size() != 1) return 0;
  return CondTermList[0]->GetDecimals(aContext);
}

std::string TzbSqlCondExp::GetTitle(bool aQualified) {
  if (CondTermList.size() != 1) return "COND";
  return CondTermList[0]->GetTitle(aQualified);
}

TzbLocaleDescriptor* TzbSqlCondExp::GetLocaleDesc(TzbSqlContext* aContext) {
  return CondTermList.size() == 1 ? CondTermList[0]->GetLocaleDesc(aContext) : nullptr;
}

bool TzbSqlCondExp::IsBoolean(TzbSqlContext* aContext) {
  return CondTermList.size() != 1 || CondTermList[0]->IsBoolean(aContext);
}

void TzbSqlCondExp::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  // A single term is asked directly, so the expected type reaches the predicate inside. Otherwise
  // the condition's own type is compared, and GetType may raise the mismatch before that.
  if (CondTermList.size() == 1)
    CondTermList[0]->MatchType(aContext, aExpected);
  else if (GetType(aContext) != aExpected)
    TypeMismatchError("");
}

bool TzbSqlCondExp::IsLocalVariable(TzbSqlContext* aContext, std::string& aName) {
  return CondTermList.size() == 1 && CondTermList[0]->IsLocalVariable(aContext, aName);
}

bool TzbSqlCondExp::IsFieldFrom(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                TzbSqlFieldProxy*& aField, bool& aSameCase) {
  return CondTermList.size() == 1 && CondTermList[0]->IsFieldFrom(aContext, aTable, aField, aSameCase);
}

bool TzbSqlCondExp::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return CondTermList.size() == 1 && CondTermList[0]->IsCorrelatedSubquery(aContext);
}

bool TzbSqlCondExp::IsAggregate(bool aStrict) {
  return CondTermList.size() == 1 && CondTermList[0]->IsAggregate(aStrict);
}

bool TzbSqlCondExp::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return AnyOf(CondTermList, [&](TzbSqlCondTerm* t) { return t->DependsOn(aContext, aTable); });
}

bool TzbSqlCondExp::RefersTo(const std::string& aTableName) {
  return AnyOf(CondTermList, [&](TzbSqlCondTerm* t) { return t->RefersTo(aTableName); });
}

bool TzbSqlCondExp::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return AnyOf(CondTermList, [&](TzbSqlCondTerm* t) { return t->RefersTo2(aTableName, aColumnName); });
}

bool TzbSqlCondExp::RefersToContextVars(TzbSqlContext* aContext) {
  return AnyOf(CondTermList, [&](TzbSqlCondTerm* t) { return t->RefersToContextVars(aContext); });
}

bool TzbSqlCondExp::RequiresTableScan() {
  return AnyOf(CondTermList, [](TzbSqlCondTerm* t) { return t->RequiresTableScan(); });
}

bool TzbSqlCondExp::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return AllOf(CondTermList,
               [&](TzbSqlCondTerm* t) { return t->IsDeterministic(aContext, aWithinRow); });
}

bool TzbSqlCondExp::IsValidFilterStatement() {
  return AllOf(CondTermList, [](TzbSqlCondTerm* t) { return t->IsValidFilterStatement(); });
}

bool TzbSqlCondExp::AllColumnReferencesQualified(const std::string& aAliasName,
                                                 TStringList& aQualRefList) {
  return AllOf(CondTermList, [&](TzbSqlCondTerm* t) {
    return t->AllColumnReferencesQualified(aAliasName, aQualRefList);
  });
}

void TzbSqlCondExp::Validate(TzbSqlContext* aContext) {
  for (TzbSqlCondTerm* term : CondTermList) term->Validate(aContext);
}

void TzbSqlCondExp::Unbind() {
  for (TzbSqlCondTerm* term : CondTermList) term->Unbind();
}

TzbSqlCPContains* TzbSqlCondExp::GetContainsPrimary() {
  // With one term the CONTAINS is part of a plain AND and can be handed on. With several, finding
  // one in any term is an error; null means that none has one.
  if (CondTermList.size() == 1) return CondTermList[0]->GetContainsPrimary();
  for (TzbSqlCondTerm* term : CondTermList)
    if (term->GetContainsPrimary())
      throw EzbInternalSQLException(
          std::string("Combining the result of a CONTAINS phrases using OR is currently not supported"));
  return nullptr;
}

void TzbSqlCondExp::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCondExp>(aSource);
  ClearTerms();
  for (const TzbSqlCondTerm* term : source.CondTermList) AddCondTerm(CondExpConditionCloneAs(*term, this));
}

std::unique_ptr<TzbSqlNode> TzbSqlCondExp::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCondExp>(aParent);
  node->Assign(*this);
  return node;
}

// Compares the class as well as the members, so a node of a derived class does not equal a plain
// condition with the same terms.
bool TzbSqlCondExp::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCondExp*>(aNode);
  return other && other->ClassType() == ClassType() && MembersEqual(CondTermList, other->CondTermList);
}

void TzbSqlCondExp::LoadFromStream(TzbSqlPSMReader& aReader) {
  ClearTerms();
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) AddCondTerm(aReader.ReadChild<TzbSqlCondTerm>(this));
}

void TzbSqlCondExp::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(CondTermCount());
  for (const TzbSqlCondTerm* term : CondTermList) aWriter.WriteNode(*term);
}

std::string TzbSqlCondExp::ToString() const {
  std::string text;
  for (size_t i = 0; i < CondTermList.size(); ++i)
    text += (i > 0 ? " OR" : "") + CondTermList[i]->ToString();
  return text;
}

// Parents are visited before their children, down from the condition through its terms to the
// factors.
void TzbSqlCondExp::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                             bool aIncludeNested) {
  aCallback(this, aUserData);
  for (TzbSqlCondTerm* term : CondTermList) term->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- Registration ---------------------------------------------------------------

namespace {

template <class... T>
struct TzbSqlNodeClasses {
  // The fold registers the classes from left to right. The work sits in the constructor and
  // destructor, so the single namespace-scope object below registers the list during static
  // initialisation and takes it back at static destruction. A new stored class of these units has
  // to join that list.
  TzbSqlNodeClasses() { (zbRegisterSqlNodeClass<T>(), ...); }
  ~TzbSqlNodeClasses() { (zbUnregisterSqlNodeClass<T>(), ...); }
};

// The stored classes of the condition, predicate, aggregate, value, literal
// and factor units. The registry keeps its names sorted, so the order here
// is free. The special functions and the WHEN
// clauses register from their own units (CASE, CAST, EXTRACT, string
// functions), and so do the full-text predicate, its terms and factors;
// the abstract base is never stored. The IS NULL replacement predicate is
// never stored either, so it is not registered.
const TzbSqlNodeClasses<TzbSqlAggregate,
                        TzbSqlAllOrAnyClause,
                        TzbSqlBlobLiteral,
                        TzbSqlBooleanLiteral,
                        TzbSqlCondExp,
                        TzbSqlCondFactor,
                        TzbSqlCondTerm,
                        TzbSqlCPBetween,
                        TzbSqlCPExists,
                        TzbSqlCPIn,
                        TzbSqlCPIs,
                        TzbSqlCPLike,
                        TzbSqlCPMatch,
                        TzbSqlCPSimple,
                        TzbSqlCPUnique,
                        TzbSqlDateLiteral,
                        TzbSqlFloatLiteral,
                        TzbSqlGuidLiteral,
                        TzbSqlInSimple,
                        TzbSqlInSub,
                        TzbSqlIntegerLiteral,
                        TzbSqlIntervalLiteral,
                        TzbSqlNullLiteral,
                        TzbSqlSimpleExpression,
                        TzbSqlSimpleExpressionList,
                        TzbSQLStringLiteral,
                        TzbSqlTerm,
                        TzbSqlTimeLiteral,
                        TzbSqlTimestampLiteral,
                        TzbSqlUnicodeLiteral,
                        TzbSqlCompareFlags,
                        TzbSqlFacAgg,
                        TzbSqlFacCond,
                        TzbSqlFacColumn,
                        TzbSqlFacFunc,
                        TzbSqlFacLit,
                        TzbSqlFacParm,
                        TzbSqlFacSub>
    sNodeClasses;

}  // namespace
