// BETWEEN, and IN over a list or a sub-query.
#include <algorithm>

#include "platform/zbDateTime.h"
#include "sql/parse/CocoaBaseW.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/tree/zbsqlAskedQuery.h"

namespace {

[[noreturn]] void CondExpBetweenInAssertionFailure(int aLine) {
  zbAssertionFailure("zbsqlCondExpBetweenIn", aLine);
}

bool SameName(const std::string& a, const std::string& b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
    const char y = (b[i] >= 'a' && b[i] <= 'z') ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

template <class T>
std::unique_ptr<T> BetweenInCloneAs(const T& aNode, TzbSqlNode* aParent) {
  std::unique_ptr<TzbSqlNode> copy = aNode.Clone(aParent);
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

TzbSqlSimpleExpression& Expression(const std::unique_ptr<TzbSqlSimpleExpression>& aExpression) {
  if (!aExpression) CondExpBetweenInAssertionFailure(__LINE__);
  return *aExpression;
}

Variant TruthValue(TzbSqlTriStateBool aTruth) {
  return aTruth == tsbUnknown ? Variant::Null() : Variant(aTruth == tsbTrue);
}

// NOT in three values: Null stays Null.
Variant Negate(const Variant& aValue, bool aNegated) {
  if (!aNegated || aValue.IsNull()) return aValue;
  return Variant(!aValue.AsBoolean());
}

// The value's text without leading and trailing blanks and control
// characters.
Variant TrimmedText(const Variant& aValue) {
  const std::u16string text = aValue.AsWideString();
  const auto blank = [](char16_t c) { return c <= u' '; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  return Variant(first < last ? std::u16string(first, last) : std::u16string());
}

// The decimals of an operand; the NULL literal has none (nor a type).
int32_t DecimalsOf(TzbSqlSimpleExpression& aExpression, TzbSqlContext* aContext) {
  return aExpression.IsNullLiteral() ? 0 : aExpression.GetDecimals(aContext);
}

}  // namespace

// --- TzbSqlCPBetween -----------------------------------------------------------

TzbSqlCPBetween::~TzbSqlCPBetween() { Clear(); }

void TzbSqlCPBetween::SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  FSimpleExp = std::move(aExpression);
  if (FSimpleExp) FSimpleExp->SetParent(this);
}

void TzbSqlCPBetween::SetSimpleLow(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  FSimpleLow = std::move(aExpression);
  if (FSimpleLow) FSimpleLow->SetParent(this);
}

void TzbSqlCPBetween::SetSimpleHigh(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  FSimpleHigh = std::move(aExpression);
  if (FSimpleHigh) FSimpleHigh->SetParent(this);
}

void TzbSqlCPBetween::Clear() {
  FSimpleExp.reset();
  FSimpleHigh.reset();
  FSimpleLow.reset();
}

void TzbSqlCPBetween::TakeLocales(TzbSqlContext* aContext) {
  FLocale = Expression(FSimpleExp).GetLocaleDesc(aContext);
  FLocaleLow = Expression(FSimpleLow).GetLocaleDesc(aContext);
  FLocaleHigh = Expression(FSimpleHigh).GetLocaleDesc(aContext);
  fLocalesTaken = true;
}

void TzbSqlCPBetween::TypeCheck(TzbSqlContext* aContext) {
  TzbSqlSimpleExpression& tested = Expression(FSimpleExp);
  TzbSqlSimpleExpression& low = Expression(FSimpleLow);
  TzbSqlSimpleExpression& high = Expression(FSimpleHigh);
  // The NULL literal has no type to match.
  if (!tested.IsNullLiteral()) {
    const TzbFieldType type = tested.GetType(aContext);
    low.MatchType(aContext, type);
    high.MatchType(aContext, type);
  }
  // The two halves compare as the comparisons value >= low and value <=
  // high would, so that splitting the predicate keeps its meaning.
  TakeLocales(aContext);
  const bool pad = DecimalsOf(tested, aContext) != 0;
  auto padRule = [&](TzbSqlSimpleExpression& aBound, bool& aPad1, bool& aPad2) {
    aPad1 = pad;
    aPad2 = DecimalsOf(aBound, aContext) != 0;
    if (tested.IsLiteral())
      aPad1 = aPad2;
    else if (aBound.IsLiteral())
      aPad2 = aPad1;
  };
  padRule(low, FPadLow1, FPadLow2);
  padRule(high, FPadHigh1, FPadHigh2);
  TypeChecked = true;
}

void TzbSqlCPBetween::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!Expression(FSimpleExp).HasStaticValue(aContext) ||
      !Expression(FSimpleLow).HasStaticValue(aContext) ||
      !Expression(FSimpleHigh).HasStaticValue(aContext))
    return;
  if (!TypeChecked) TypeCheck(aContext);
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

Variant TzbSqlCPBetween::Evaluate(TzbSqlContext* aContext) {
  const Variant value = Expression(FSimpleExp).GetValue(aContext);
  if (value.IsNull()) return Variant::Null();
  const Variant low = Expression(FSimpleLow).GetValue(aContext);
  const Variant high = Expression(FSimpleHigh).GetValue(aContext);
  if (!fLocalesTaken) TakeLocales(aContext);
  // value >= low AND value <= high in three values: a False half decides,
  // a Null bound leaves the answer unknown otherwise.
  TzbSqlTriStateBool result = tsbTrue;
  if (low.IsNull())
    result = tsbUnknown;
  else if (!zbSqlEvalRelation(roGE, value, low, FLocale, FLocaleLow, FPadLow1, FPadLow2, true))
    return Variant(FNegated);
  if (high.IsNull())
    result = tsbUnknown;
  else if (!zbSqlEvalRelation(roLE, value, high, FLocale, FLocaleHigh, FPadHigh1, FPadHigh2, true))
    return Variant(FNegated);
  return Negate(TruthValue(result), FNegated);
}

Variant TzbSqlCPBetween::GetValue(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue) return ConstantValue;
  if (!TypeChecked) TypeCheck(aContext);
  return Evaluate(aContext);
}

bool TzbSqlCPBetween::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return Expression(FSimpleExp).DependsOn(aContext, aTable) ||
         Expression(FSimpleLow).DependsOn(aContext, aTable) ||
         Expression(FSimpleHigh).DependsOn(aContext, aTable);
}

bool TzbSqlCPBetween::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return Expression(FSimpleExp).IsCorrelatedSubquery(aContext) ||
         Expression(FSimpleLow).IsCorrelatedSubquery(aContext) ||
         Expression(FSimpleHigh).IsCorrelatedSubquery(aContext);
}

bool TzbSqlCPBetween::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return Expression(FSimpleExp).IsDeterministic(aContext, aWithinRow) &&
         Expression(FSimpleLow).IsDeterministic(aContext, aWithinRow) &&
         Expression(FSimpleHigh).IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlCPBetween::AllColumnReferencesQualified(const std::string& aAliasName,
                                                   TStringList& aQualRefList) {
  return Expression(FSimpleExp).AllColumnReferencesQualified(aAliasName, aQualRefList) &&
         Expression(FSimpleLow).AllColumnReferencesQualified(aAliasName, aQualRefList) &&
         Expression(FSimpleHigh).AllColumnReferencesQualified(aAliasName, aQualRefList);
}

bool TzbSqlCPBetween::RefersTo(const std::string& aTableName) {
  return Expression(FSimpleExp).RefersTo(aTableName) ||
         Expression(FSimpleLow).RefersTo(aTableName) ||
         Expression(FSimpleHigh).RefersTo(aTableName);
}

bool TzbSqlCPBetween::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return Expression(FSimpleExp).RefersTo2(aTableName, aColumnName) ||
         Expression(FSimpleLow).RefersTo2(aTableName, aColumnName) ||
         Expression(FSimpleHigh).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlCPBetween::RefersToContextVars(TzbSqlContext* aContext) {
  return Expression(FSimpleExp).RefersToContextVars(aContext) ||
         Expression(FSimpleLow).RefersToContextVars(aContext) ||
         Expression(FSimpleHigh).RefersToContextVars(aContext);
}

bool TzbSqlCPBetween::Simplify() {
  return Expression(FSimpleExp).Simplify() || Expression(FSimpleLow).Simplify() ||
         Expression(FSimpleHigh).Simplify();
}

void TzbSqlCPBetween::Unbind() {
  for (auto* expression : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()})
    if (expression) expression->Unbind();
  FLocale = FLocaleLow = FLocaleHigh = nullptr;
  fLocalesTaken = false;
}

void TzbSqlCPBetween::Validate(TzbSqlContext* aContext) {
  for (auto* expression : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()}) {
    if (!expression) CondExpBetweenInAssertionFailure(__LINE__);
    if (!expression->IsNullLiteral()) expression->Validate(aContext);
  }
}

void TzbSqlCPBetween::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPBetween>(aSource);
  Clear();
  if (source.FSimpleExp) FSimpleExp = BetweenInCloneAs(*source.FSimpleExp, this);
  FNegated = source.FNegated;
  if (source.FSimpleLow) FSimpleLow = BetweenInCloneAs(*source.FSimpleLow, this);
  if (source.FSimpleHigh) FSimpleHigh = BetweenInCloneAs(*source.FSimpleHigh, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlCPBetween::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPBetween>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCPBetween::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPBetween*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(other->FSimpleExp.get(), FSimpleExp.get()) &&
         other->FNegated == FNegated && NodesIdentical(other->FSimpleLow.get(), FSimpleLow.get()) &&
         NodesIdentical(other->FSimpleHigh.get(), FSimpleHigh.get());
}

void TzbSqlCPBetween::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FNegated = aReader.ReadBool();
  FSimpleExp = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  FSimpleLow = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  FSimpleHigh = aReader.ReadChild<TzbSqlSimpleExpression>(this);
}

void TzbSqlCPBetween::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteBool(FNegated);
  aWriter.WriteNode(Expression(FSimpleExp));
  aWriter.WriteNode(Expression(FSimpleLow));
  aWriter.WriteNode(Expression(FSimpleHigh));
}

std::string TzbSqlCPBetween::ToString() const {
  auto text = [](const std::unique_ptr<TzbSqlSimpleExpression>& e) {
    return e ? e->ToString() : std::string();
  };
  return text(FSimpleExp) + (FNegated ? " NOT" : "") + " BETWEEN " + text(FSimpleLow) + " AND " +
         text(FSimpleHigh);
}

void TzbSqlCPBetween::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                               bool aIncludeNested) {
  aCallback(this, aUserData);
  for (auto* expression : {FSimpleExp.get(), FSimpleLow.get(), FSimpleHigh.get()})
    if (expression) expression->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlIn ------------------------------------------------------------------

void TzbSqlIn::LoadFromStream(TzbSqlPSMReader& aReader) { FNegated = aReader.ReadBool(); }

void TzbSqlIn::SaveToStream(TzbSqlPSMWriter& aWriter) const { aWriter.WriteBool(FNegated); }

// --- TzbSqlInSimple ------------------------------------------------------------

TzbSqlInSimple::~TzbSqlInSimple() = default;

void TzbSqlInSimple::SetList(std::unique_ptr<TzbSqlSimpleExpressionList> aList) {
  FSimpleExp = std::move(aList);
  if (FSimpleExp) FSimpleExp->SetParent(this);
}

static TzbSqlSimpleExpressionList& ListOf(const TzbSqlInSimple& aClause) {
  if (!aClause.List()) CondExpBetweenInAssertionFailure(__LINE__);
  return *aClause.List();
}

bool TzbSqlInSimple::IsRelationTo(TzbSqlContext*, TzbSqlRelOp& aOperator,
                                  TzbSqlNode*& aArgExpression, bool& aIsNullTest) {
  aArgExpression = nullptr;
  aOperator = roInList;
  aIsNullTest = false;
  if (FNegated) return false;
  aArgExpression = &ListOf(*this);
  return true;
}

void TzbSqlInSimple::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  ListOf(*this).MatchType(aContext, aExpected);
}

TzbFieldType TzbSqlInSimple::GetElementType(TzbSqlContext* aContext) {
  TzbSqlSimpleExpressionList& list = ListOf(*this);
  // The first item with a type of its own: NULL has none.
  for (int32_t i = 0; i < list.Count(); ++i)
    if (!list.GetItem(i)->IsNullLiteral()) return list.GetItem(i)->GetType(aContext);
  CondExpBetweenInAssertionFailure(__LINE__);
}

Variant TzbSqlInSimple::AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue,
                                  bool aPadSpace) {
  TzbSqlSimpleExpressionList& list = ListOf(*this);
  int32_t next = 0;
  const TzbSqlRowReader items = [&](Variant& aItem) {
    if (next >= list.Count()) return false;
    aItem = list.GetItem(next++)->GetValue(aContext);
    return true;
  };
  const Variant answer =
      zbSqlInValues(aTestValue, items, [aPadSpace](const Variant& aValue, const Variant& aItem) {
        return VarSameValue(aPadSpace ? TrimmedText(aItem) : aItem, aValue);
      });
  return Negate(answer, FNegated);
}

bool TzbSqlInSimple::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return ListOf(*this).DependsOn(aContext, aTable);
}

bool TzbSqlInSimple::RefersTo(const std::string& aTableName) {
  return ListOf(*this).RefersTo(aTableName);
}

bool TzbSqlInSimple::AllColumnReferencesQualified(const std::string& aAliasName,
                                                  TStringList& aQualRefList) {
  return ListOf(*this).AllColumnRefencesQualified(aAliasName, aQualRefList);
}

bool TzbSqlInSimple::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return ListOf(*this).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlInSimple::RefersToContextVars(TzbSqlContext* aContext) {
  return ListOf(*this).RefersToContextVars(aContext);
}

bool TzbSqlInSimple::Simplify() { return ListOf(*this).Simplify(); }

void TzbSqlInSimple::Unbind() { ListOf(*this).Unbind(); }

bool TzbSqlInSimple::IsDeterministic(TzbSqlContext* aContext) {
  return ListOf(*this).IsDeterministic(aContext);
}

void TzbSqlInSimple::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = ListOf(*this).HasStaticValue(aContext);
}

void TzbSqlInSimple::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlInSimple>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  FSimpleExp.reset();
  if (source.FSimpleExp) FSimpleExp = BetweenInCloneAs(*source.FSimpleExp, this);
  FNegated = source.FNegated;
}

std::unique_ptr<TzbSqlNode> TzbSqlInSimple::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlInSimple>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlInSimple::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlInSimple*>(aNode);
  return other && other->ClassType() == ClassType() && other->FNegated == FNegated &&
         NodesIdentical(other->FSimpleExp.get(), FSimpleExp.get());
}

void TzbSqlInSimple::LoadFromStream(TzbSqlPSMReader& aReader) {
  TzbSqlIn::LoadFromStream(aReader);
  FSimpleExp = aReader.ReadChild<TzbSqlSimpleExpressionList>(this);
  // Every item is a value expression.
  for (int32_t i = 0; i < FSimpleExp->Count(); ++i)
    if (!dynamic_cast<TzbSqlSimpleExpression*>(FSimpleExp->TzbSqlNodeList::GetItem(i)))
      aReader.StreamError("a list item that is no value expression");
}

void TzbSqlInSimple::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  TzbSqlIn::SaveToStream(aWriter);
  aWriter.WriteNode(ListOf(*this));
}

std::string TzbSqlInSimple::ToString() const {
  return std::string(FNegated ? " NOT" : "") + " IN (" +
         (FSimpleExp ? FSimpleExp->ToString() : std::string()) + ")";
}

void TzbSqlInSimple::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimpleExp) FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlInSub ---------------------------------------------------------------

TzbSqlInSub::TzbSqlInSub(TzbSqlNode* aParent) : TzbSqlIn(aParent) {}

TzbSqlInSub::~TzbSqlInSub() = default;

void TzbSqlInSub::SetSubQuery(std::unique_ptr<TzbSqlAskedSelect> aSubQuery) {
  FSubQuery = std::move(aSubQuery);
  if (FSubQuery) FSubQuery->SetParent(this);
}

static TzbSqlAskedSelect& SelectOf(const TzbSqlInSub& aClause) {
  if (!aClause.SubQuery()) CondExpBetweenInAssertionFailure(__LINE__);
  return *aClause.SubQuery();
}

namespace {

// Unbinds the SELECT when the scope ends, also on errors.
class TUnbindAtEnd {
 public:
  explicit TUnbindAtEnd(TzbSqlAskedSelect& aSelect) noexcept : fSelect(aSelect) {}
  ~TUnbindAtEnd() {
    try {
      fSelect.Unbind();
    } catch (...) {
      // An error already on its way takes precedence.
    }
  }
  TUnbindAtEnd(const TUnbindAtEnd&) = delete;
  TUnbindAtEnd& operator=(const TUnbindAtEnd&) = delete;

 private:
  TzbSqlAskedSelect& fSelect;
};

}  // namespace

bool TzbSqlInSub::IsRelationTo(TzbSqlContext* aContext, TzbSqlRelOp& aOperator,
                               TzbSqlNode*& aArgExpression, bool& aIsNullTest) {
  aArgExpression = nullptr;
  aOperator = roInList;
  aIsNullTest = false;
  TzbSqlAskedSelect& select = SelectOf(*this);
  select.Bind(true, aContext);
  TUnbindAtEnd unbind(select);
  if (select.Columns().Count() != 1)
    throw EzbInternalSQLException(std::string("Error in IN clause: Single-column query expected"));
  // Binding the list does not bind the WHERE: a reference there to the
  // outer query makes the values change with its row, and they give no
  // key range.
  if (TzbSqlCondExp* where = select.CondExpWhere()) where->Validate(aContext);
  if (TzbSqlCondExp* having = select.CondExpHaving()) having->Validate(aContext);
  if (FNegated || select.IsDependent()) return false;
  // Nor does it bind the queries nested in it, which may read the outer row
  // as well: such values give no key range either. The walk ends at the
  // first of them, not below it, so that asking at every level of queries
  // nested in one another does not walk every query beneath each time.
  struct TNestedQueryFound {};
  const TzbSqlCallback findQuery = [&select](TzbSqlNode* aNode, TObject*) {
    if (aNode != &select && (dynamic_cast<TzbSqlAskedSelect*>(aNode) || dynamic_cast<TzbSqlAskedTableExp*>(aNode)))
      throw TNestedQueryFound{};
  };
  try {
    select.Traverse(findQuery, nullptr, true);
  } catch (const TNestedQueryFound&) {
    return false;
  }
  aArgExpression = &select;
  return true;
}

void TzbSqlInSub::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  SelectOf(*this).MatchType(aContext, aExpected, true);
}

TzbFieldType TzbSqlInSub::GetElementType(TzbSqlContext* aContext) {
  return SelectOf(*this).GetType(aContext);
}

Variant TzbSqlInSub::AsBoolean(TzbSqlContext* aContext, const Variant& aTestValue,
                               bool aPadSpace) {
  // An IN range reads only rows whose value the sub-query holds.
  if (FAlwaysTrue) return Variant(true);
  return Negate(SelectOf(*this).CheckForValue(aContext, aTestValue, aPadSpace), FNegated);
}

bool TzbSqlInSub::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return SelectOf(*this).DependsOn(aContext, aTable);
}

bool TzbSqlInSub::IsCorrelatedSubquery(TzbSqlContext*) { return SelectOf(*this).IsDependent(); }

bool TzbSqlInSub::AllColumnReferencesQualified(const std::string& aAliasName,
                                               TStringList& aQualRefList) {
  return SelectOf(*this).AllColumnReferencesQualified(aAliasName, aQualRefList);
}

bool TzbSqlInSub::IsValidFilterStatement() {
  TzbSqlAskedSelect& select = SelectOf(*this);
  TzbSqlCondExp* where = select.CondExpWhere();
  if (!where) return !select.IsDependent();
  TUnbindAtEnd unbind(select);
  try {
    if (!fContext) fContext = std::make_unique<TzbSqlContext>(select.Database(), zbNow(), nullptr);
    select.Bind(true, fContext.get());
    where->GetType(fContext.get());
    where->Validate(fContext.get());
  } catch (const Exception&) {
    // A sub-query that does not bind here is no filter.
    return false;
  }
  return !select.IsDependent() && where->IsValidFilterStatement();
}

bool TzbSqlInSub::RefersTo(const std::string& aTableName) {
  return SelectOf(*this).RefersTo(aTableName);
}

bool TzbSqlInSub::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return SelectOf(*this).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlInSub::RefersToContextVars(TzbSqlContext* aContext) {
  return SelectOf(*this).RefersToContextVars(aContext);
}

bool TzbSqlInSub::Simplify() { return SelectOf(*this).Simplify(); }

void TzbSqlInSub::Unbind() { SelectOf(*this).Unbind(); }

void TzbSqlInSub::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlInSub>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  FSubQuery.reset();
  if (source.FSubQuery) {
    std::unique_ptr<TzbSqlNode> copy = source.FSubQuery->Clone(this);
    if (!dynamic_cast<TzbSqlAskedSelect*>(copy.get())) NotCompatibleError(*copy);
    FSubQuery.reset(static_cast<TzbSqlAskedSelect*>(copy.release()));
  }
  FNegated = source.FNegated;
}

std::unique_ptr<TzbSqlNode> TzbSqlInSub::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlInSub>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlInSub::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlInSub*>(aNode);
  return other && other->ClassType() == ClassType() && other->FNegated == FNegated &&
         NodesIdentical(other->FSubQuery.get(), FSubQuery.get());
}

void TzbSqlInSub::LoadFromStream(TzbSqlPSMReader& aReader) {
  TzbSqlIn::LoadFromStream(aReader);
  FSubQuery = aReader.ReadChild<TzbSqlAskedSelect>(this);
}

void TzbSqlInSub::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  TzbSqlIn::SaveToStream(aWriter);
  aWriter.WriteNode(SelectOf(*this));
}

std::string TzbSqlInSub::ToString() const {
  return std::string(FNegated ? " NOT" : "") + " IN (" +
         (FSubQuery ? FSubQuery->ToString() : std::string()) + ")";
}

void TzbSqlInSub::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                           bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSubQuery) FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- TzbSqlCPIn ----------------------------------------------------------------

TzbSqlCPIn::~TzbSqlCPIn() { Clear(); }

void TzbSqlCPIn::SetSimpleExp(std::unique_ptr<TzbSqlSimpleExpression> aExpression) {
  FSimpleExp = std::move(aExpression);
  if (FSimpleExp) FSimpleExp->SetParent(this);
}

void TzbSqlCPIn::SetInClause(std::unique_ptr<TzbSqlIn> aClause) {
  FInClause = std::move(aClause);
  if (FInClause) FInClause->SetParent(this);
}

void TzbSqlCPIn::Clear() {
  FSimpleExp.reset();
  FInClause.reset();
}

static TzbSqlIn& ClauseOf(const TzbSqlCPIn& aPredicate) {
  if (!aPredicate.InClause()) CondExpBetweenInAssertionFailure(__LINE__);
  return *aPredicate.InClause();
}

bool TzbSqlCPIn::IsIndependent(TzbSqlContext* aContext) {
  return !FInClause || FInClause->HasStaticValue(aContext);
}

void TzbSqlCPIn::TypeCheck(TzbSqlContext* aContext) {
  TzbSqlSimpleExpression& tested = Expression(FSimpleExp);
  TzbSqlIn& clause = ClauseOf(*this);
  // NULL on either side has no type to compare.
  bool typed = !tested.IsNullLiteral();
  if (auto* list = dynamic_cast<TzbSqlInSimple*>(&clause)) {
    bool anyTyped = false;
    for (int32_t i = 0; i < ListOf(*list).Count() && !anyTyped; ++i)
      anyTyped = !ListOf(*list).GetItem(i)->IsNullLiteral();
    typed = typed && anyTyped;
  }
  if (typed)
    CheckComparable(clause.GetElementType(aContext), tested.GetType(aContext),
                    zbTokenLocation(tested.Location()));
  TypeChecked = true;
}

void TzbSqlCPIn::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!Expression(FSimpleExp).HasStaticValue(aContext) || !ClauseOf(*this).HasStaticValue(aContext))
    return;
  if (!TypeChecked) TypeCheck(aContext);
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

Variant TzbSqlCPIn::Evaluate(TzbSqlContext* aContext) {
  TzbSqlSimpleExpression& tested = Expression(FSimpleExp);
  TzbSqlIn& clause = ClauseOf(*this);
  Variant value = tested.GetValue(aContext);
  // An unknown value is in no list, known or not; only an empty sub-query
  // result still decides.
  if (value.IsNull() && dynamic_cast<TzbSqlInSimple*>(&clause)) return Variant::Null();
  // A fixed-length (blank-padded) value, or a number with decimal places,
  // compares as its trimmed text with the items' trimmed texts.
  const bool pad = !value.IsNull() && DecimalsOf(tested, aContext) != 0;
  if (pad) value = TrimmedText(value);
  return clause.AsBoolean(aContext, value, pad);
}

Variant TzbSqlCPIn::GetValue(TzbSqlContext* aContext) {
  if (!FCheckedIfStatic) CheckIfStatic(aContext);
  if (FHasStaticValue) return ConstantValue;
  if (!TypeChecked) TypeCheck(aContext);
  return Evaluate(aContext);
}

bool TzbSqlCPIn::IsRelationTo(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                              TzbSqlFieldProxy*& aField, TzbSqlRelOp& aOperator,
                              TzbSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                              bool) {
  aArgExpression = nullptr;
  aIsNullTest = false;
  if (!Expression(FSimpleExp).IsFieldFrom(aContext, aTable, aField, aSameCase, true, true))
    return false;
  const bool related = ClauseOf(*this).IsRelationTo(aContext, aOperator, aArgExpression, aIsNullTest);
  TypeCheck(aContext);
  return related;
}

bool TzbSqlCPIn::IsRelationOnlyTo(const std::string& aTableName) {
  auto* list = dynamic_cast<TzbSqlInSimple*>(FInClause.get());
  std::string table, column;
  return list && !list->Negated() && Expression(FSimpleExp).IsColumn(table, column) &&
         SameName(table, aTableName);
}

bool TzbSqlCPIn::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  std::string column;
  return IsConstantFilterOn(aContext, aTable, column);
}

bool TzbSqlCPIn::IsConstantFilterOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                                    std::string& aColumnName) {
  auto* list = dynamic_cast<TzbSqlInSimple*>(FInClause.get());
  TzbSqlFieldProxy* field = nullptr;
  bool sameCase = false;
  if (!list || !Expression(FSimpleExp).IsFieldFrom(aContext, aTable, field, sameCase, true, true) ||
      !IsIndependent(aContext) || !list->IsDeterministic(aContext))
    return false;
  std::string table;
  if (!FSimpleExp->IsColumn(table, aColumnName)) aColumnName = field->Name();
  return true;
}

bool TzbSqlCPIn::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  return ClauseOf(*this).IsCorrelatedSubquery(aContext);
}

bool TzbSqlCPIn::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return Expression(FSimpleExp).IsDeterministic(aContext, aWithinRow);
}

bool TzbSqlCPIn::IsValidFilterStatement() { return ClauseOf(*this).IsValidFilterStatement(); }

bool TzbSqlCPIn::AllColumnReferencesQualified(const std::string& aAliasName,
                                              TStringList& aQualRefList) {
  return ClauseOf(*this).AllColumnReferencesQualified(aAliasName, aQualRefList);
}

bool TzbSqlCPIn::RequiresTableScan() { return ClauseOf(*this).RequiresTableScan(); }

bool TzbSqlCPIn::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return Expression(FSimpleExp).DependsOn(aContext, aTable) ||
         ClauseOf(*this).DependsOn(aContext, aTable);
}

bool TzbSqlCPIn::RefersTo(const std::string& aTableName) {
  return Expression(FSimpleExp).RefersTo(aTableName) || ClauseOf(*this).RefersTo(aTableName);
}

bool TzbSqlCPIn::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return Expression(FSimpleExp).RefersTo2(aTableName, aColumnName) ||
         ClauseOf(*this).RefersTo2(aTableName, aColumnName);
}

bool TzbSqlCPIn::RefersToContextVars(TzbSqlContext* aContext) {
  return Expression(FSimpleExp).RefersToContextVars(aContext) ||
         ClauseOf(*this).RefersToContextVars(aContext);
}

bool TzbSqlCPIn::Simplify() {
  return Expression(FSimpleExp).Simplify() || ClauseOf(*this).Simplify();
}

void TzbSqlCPIn::Unbind() {
  if (FSimpleExp) FSimpleExp->Unbind();
  if (FInClause) FInClause->Unbind();
}

void TzbSqlCPIn::Validate(TzbSqlContext* aContext) {
  TzbSqlSimpleExpression& tested = Expression(FSimpleExp);
  if (!tested.IsNullLiteral()) tested.Validate(aContext);
  // The list's references too: one to an enclosing query makes the query
  // holding this predicate a correlated one.
  if (auto* simple = dynamic_cast<TzbSqlInSimple*>(FInClause.get()); simple && simple->List())
    for (int32_t i = 0; i < simple->List()->Count(); ++i)
      if (auto* item = dynamic_cast<TzbSqlSimpleExpression*>(simple->List()->TzbSqlNodeList::GetItem(i));
          item && !item->IsNullLiteral())
        item->Validate(aContext);
}

void TzbSqlCPIn::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlCPIn>(aSource);
  Clear();
  if (source.FSimpleExp) FSimpleExp = BetweenInCloneAs(*source.FSimpleExp, this);
  if (source.FInClause) FInClause = BetweenInCloneAs(*source.FInClause, this);
}

std::unique_ptr<TzbSqlNode> TzbSqlCPIn::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlCPIn>(aParent);
  node->Assign(*this);
  return node;
}

bool TzbSqlCPIn::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlCPIn*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(other->FSimpleExp.get(), FSimpleExp.get()) &&
         NodesIdentical(other->FInClause.get(), FInClause.get());
}

void TzbSqlCPIn::LoadFromStream(TzbSqlPSMReader& aReader) {
  Clear();
  FInClause = aReader.ReadChild<TzbSqlIn>(this);
  FSimpleExp = aReader.ReadChild<TzbSqlSimpleExpression>(this);
}

void TzbSqlCPIn::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNode(ClauseOf(*this));
  aWriter.WriteNode(Expression(FSimpleExp));
}

std::string TzbSqlCPIn::ToString() const {
  return (FSimpleExp ? FSimpleExp->ToString() : std::string()) +
         (FInClause ? FInClause->ToString() : std::string());
}

void TzbSqlCPIn::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                          bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimpleExp) FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FInClause) FInClause->Traverse(aCallback, aUserData, aIncludeNested);
}
