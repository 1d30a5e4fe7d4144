// CASE in its searched and simple forms with its WHEN clauses and their
// lists, COALESCE and NULLIF: result types across branches, evaluation that
// stops at the first match, folding, copies, text and stream.
#include <algorithm>

#include "sql/expr/zbsqlCondExpCase.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpValue.h"

namespace {

// Puts this unit's name in front of the failing line, so callers pass just __LINE__. As it does
// not return, code after a failed check may rely on what was checked, such as both NULLIF
// arguments being present.
[[noreturn]] void CondExpCaseAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExpCase", aLine); }

// Deep copy of an optional child, typed as the field that will hold it. The static_cast relies on
// Clone giving back a node of the class it was called on, so a node class that takes part here
// needs its own Clone.
template <class T>
std::unique_ptr<T> CondExpCaseCloneAs(const T* aNode, TzbSqlNode* aParent) {
  // An absent child stays absent in the copy, which lets the Assign methods pass their optional
  // fields without testing them.
  if (!aNode) return nullptr;
  std::unique_ptr<TzbSqlNode> copy = aNode->Clone(aParent);
  // release() hands the node from the base-class pointer to the typed one, so it has one owner
  // throughout and is not freed when copy goes out of scope.
  return std::unique_ptr<T>(static_cast<T*>(copy.release()));
}

// An optional child of class T; a node of another class is a damaged stream.
template <class T>
std::unique_ptr<T> ReadOptional(TzbSqlPSMReader& aReader, TzbSqlNode* aOwner) {
  // The stream may hold no node here, and the result is then null. Callers take that as a left-out
  // part, such as a CASE without ELSE.
  std::unique_ptr<TzbSqlNode> node = aReader.ReadNodeOpt(aOwner);
  if (node && !dynamic_cast<T*>(node.get()))
    aReader.StreamError("a child of class " + node->ClassName() + " where " +
                        T::StaticClass()->ClassName() + " belongs");
  // The dynamic_cast above has vouched for the class, so the static_cast is valid here; on a null
  // node it simply yields null.
  return std::unique_ptr<T>(static_cast<T*>(node.release()));
}

// Common body of the setters: it takes ownership of aValue, makes aParent its parent and destroys
// the child the field held before. A null aValue clears the field.
template <class T>
void Adopt(std::unique_ptr<T>& aField, std::unique_ptr<T> aValue, TzbSqlNode* aParent) {
  // The parent must be set before the move, because aValue is empty afterwards.
  if (aValue) aValue->SetParent(aParent);
  aField = std::move(aValue);
}

// Equality of the value type: two Nulls are equal, a Null equals nothing else.
bool SameValue(const Variant& aLeft, const Variant& aRight) {
  // Nulls are settled before VarSameValue, which therefore compares two non-null values. Null with
  // Null gives true, Null with 5 gives false. This is not the SQL comparison, where NULL = NULL is
  // Null: the simple CASE and NULLIF both build on the two-valued answer.
  if (aLeft.IsNull() || aRight.IsNull()) return aLeft.IsNull() && aRight.IsNull();
  return VarSameValue(aLeft, aRight);
}

// The locales of aExpressions combined in order from aStart.
TzbLocaleDescriptor* CombinedLocale(TzbSqlContext* aContext, TzbLocaleDescriptor* aStart,
                                    const std::vector<TzbSqlSimpleExpression*>& aExpressions,
                                    const TzbSqlNode& aNode) {
  // locale carries the running result: each call gets it as the left side and again as the third
  // argument, so the next expression is checked against what the earlier ones agreed on. With no
  // expressions aStart comes back unchanged.
  TzbLocaleDescriptor* locale = aStart;
  for (TzbSqlSimpleExpression* expression : aExpressions)
    if (!zbSqlCompatibleLocale(locale, expression->GetLocaleDesc(aContext), locale))
      throw EzbInternalSQLException("Incompatible locales in expression:" + aNode.ToString());
  // Reached when every pair was compatible; otherwise the exception above has left with the text
  // of the whole node in its message.
  return locale;
}

// Checks the class of each item after a list has been loaded. It must run before the list's own
// GetItem is used on loaded items, since that one casts without a check; for the same reason the
// loop calls the base class's GetItem explicitly. The expected class is taken from the return type
// of the typed GetItem, so a new list class needs no further argument.
template <class TList>
void CheckListItems(const TList& aList, TzbSqlPSMReader& aReader) {
  using TItem = std::remove_pointer_t<decltype(aList.GetItem(0))>;
  // An empty list passes, as there is nothing to check.
  for (int32_t i = 0; i < aList.Count(); ++i)
    if (!dynamic_cast<TItem*>(aList.TzbSqlNodeList::GetItem(i)))
      aReader.StreamError("a child of class " + aList.TzbSqlNodeList::GetItem(i)->ClassName() +
                          " where " + TItem::StaticClass()->ClassName() + " belongs");
}

}  // namespace

// --- WHEN clauses -------------------------------------------------------------

// The two clause classes differ only in the class of their WHEN part.
#define ZB_WHEN_CLAUSE_COMMON(TClause, TWhen)                                              \
  TClause::~TClause() = default;                                                           \
                                                                                           \
  void TClause::SetWhenExp(std::unique_ptr<TWhen> aValue) {                                \
    Adopt(FWhenExp, std::move(aValue), this);                                              \
  }                                                                                        \
                                                                                           \
  void TClause::SetThenExp(std::unique_ptr<TzbSqlSimpleExpression> aValue) {               \
    Adopt(FThenExp, std::move(aValue), this);                                              \
  }                                                                                        \
                                                                                           \
  bool TClause::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {             \
    return (FWhenExp && FWhenExp->DependsOn(aContext, aTable)) ||                          \
           (FThenExp && FThenExp->DependsOn(aContext, aTable));                            \
  }                                                                                        \
                                                                                           \
  bool TClause::RefersTo(const std::string& aTableName) {                                  \
    return (FWhenExp && FWhenExp->RefersTo(aTableName)) ||                                 \
           (FThenExp && FThenExp->RefersTo(aTableName));                                   \
  }                                                                                        \
                                                                                           \
  bool TClause::RefersTo2(const std::string& aTableName, const std::string& aColumnName) { \
    return (FWhenExp && FWhenExp->RefersTo2(aTableName, aColumnName)) ||                   \
           (FThenExp && FThenExp->RefersTo2(aTableName, aColumnName));                     \
  }                                                                                        \
                                                                                           \
  bool TClause::RefersToContextVars(TzbSqlContext* aContext) {                             \
    return (FWhenExp && FWhenExp->RefersToContextVars(aContext)) ||                        \
           (FThenExp && FThenExp->RefersToContextVars(aContext));                          \
  }                                                                                        \
                                                                                           \
  void TClause::Unbind() {                                                                 \
    if (FThenExp) FThenExp->Unbind();                                                      \
    if (FWhenExp) FWhenExp->Unbind();                                                      \
  }                                                                                        \
                                                                                           \
  void TClause::CheckIfStatic(TzbSqlContext* aContext) {                                   \
    FCheckedIfStatic = true;                                                               \
    FHasStaticValue = FWhenExp && FWhenExp->HasStaticValue(aContext) &&                    \
                      (!FThenExp || FThenExp->HasStaticValue(aContext));                   \
  }                                                                                        \
                                                                                           \
  void TClause::Assign(const TzbSqlNode& aSource) {                                        \
    const auto& source = SourceAs<TClause>(aSource);                                       \
    if (source.ClassType() != ClassType()) NotCompatibleError(aSource);                    \
    FWhenExp.reset();                                                                      \
    FThenExp.reset();                                                                      \
    FWhenExp = CondExpCaseCloneAs(source.FWhenExp.get(), this);                                       \
    FThenExp = CondExpCaseCloneAs(source.FThenExp.get(), this);                                       \
    ResetStaticCheck();                                                                    \
  }                                                                                        \
                                                                                           \
  std::unique_ptr<TzbSqlNode> TClause::Clone(TzbSqlNode* aParent) const {                  \
    auto node = std::make_unique<TClause>(aParent);                                        \
    node->Assign(*this);                                                                   \
    return node;                                                                           \
  }                                                                                        \
                                                                                           \
  bool TClause::Equals(const TzbSqlNode* aNode) const {                                    \
    const auto* other = dynamic_cast<const TClause*>(aNode);                               \
    return other && other->ClassType() == ClassType() &&                                   \
           NodesIdentical(FWhenExp.get(), other->FWhenExp.get()) &&                        \
           NodesIdentical(FThenExp.get(), other->FThenExp.get());                          \
  }                                                                                        \
                                                                                           \
  void TClause::LoadFromStream(TzbSqlPSMReader& aReader) {                                 \
    FWhenExp.reset();                                                                      \
    FThenExp.reset();                                                                      \
    FWhenExp = aReader.ReadChild<TWhen>(this);                                             \
    FThenExp = ReadOptional<TzbSqlSimpleExpression>(aReader, this);                        \
    ResetStaticCheck();                                                                    \
  }                                                                                        \
                                                                                           \
  void TClause::SaveToStream(TzbSqlPSMWriter& aWriter) const {                             \
    if (!FWhenExp) CondExpCaseAssertionFailure(__LINE__);                                             \
    aWriter.WriteNode(*FWhenExp);                                                          \
    aWriter.WriteNodeOpt(FThenExp.get());                                                  \
  }                                                                                        \
                                                                                           \
  std::string TClause::ToString() const {                                                  \
    return " WHEN " + (FWhenExp ? FWhenExp->ToString() : std::string()) + " THEN " +       \
           (FThenExp ? FThenExp->ToString() : std::string(" NULL"));                       \
  }                                                                                        \
                                                                                           \
  void TClause::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,              \
                         bool aIncludeNested) {                                            \
    aCallback(this, aUserData);                                                            \
    if (FWhenExp) FWhenExp->Traverse(aCallback, aUserData, aIncludeNested);                \
    if (FThenExp) FThenExp->Traverse(aCallback, aUserData, aIncludeNested);                \
  }

// Rules the clause classes share: WHEN is required, so saving without it fails an assertion and a
// clause lacking it is not static. A missing THEN stands for NULL: it is saved as an absent
// optional node, prints as NULL and does not prevent folding. Loading must read WHEN before THEN,
// as saving writes them. Assign accepts just the exact same class and drops its old children
// before it clones, so the source has to be another node.
ZB_WHEN_CLAUSE_COMMON(TzbSqlWhenClause, TzbSqlCondExp)
ZB_WHEN_CLAUSE_COMMON(TzbSqlSimpleWhenClause, TzbSqlSimpleExpression)

#undef ZB_WHEN_CLAUSE_COMMON

// --- WHEN lists -------------------------------------------------------------

#define ZB_WHEN_LIST_COMMON(TList, TClause)                                              \
  TClause* TList::GetItem(int32_t aIndex) const {                                        \
    return static_cast<TClause*>(TzbSqlNodeList::GetItem(aIndex));                       \
  }                                                                                      \
                                                                                         \
  bool TList::HasStaticValue(TzbSqlContext* aContext) {                                  \
    if (!FCheckedIfStatic) {                                                             \
      FHasStaticValue = true;                                                            \
      for (int32_t i = 0; i < Count() && FHasStaticValue; ++i)                           \
        FHasStaticValue = GetItem(i)->HasStaticValue(aContext);                          \
      FCheckedIfStatic = true;                                                           \
    }                                                                                    \
    return FHasStaticValue;                                                              \
  }                                                                                      \
                                                                                         \
  bool TList::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {             \
    for (int32_t i = 0; i < Count(); ++i)                                                \
      if (GetItem(i)->DependsOn(aContext, aTable)) return true;                          \
    return false;                                                                        \
  }                                                                                      \
                                                                                         \
  bool TList::RefersTo(const std::string& aTableName) {                                  \
    for (int32_t i = 0; i < Count(); ++i)                                                \
      if (GetItem(i)->RefersTo(aTableName)) return true;                                 \
    return false;                                                                        \
  }                                                                                      \
                                                                                         \
  bool TList::RefersTo2(const std::string& aTableName, const std::string& aColumnName) { \
    for (int32_t i = 0; i < Count(); ++i)                                                \
      if (GetItem(i)->RefersTo2(aTableName, aColumnName)) return true;                   \
    return false;                                                                        \
  }                                                                                      \
                                                                                         \
  bool TList::RefersToContextVars(TzbSqlContext* aContext) {                             \
    for (int32_t i = 0; i < Count(); ++i)                                                \
      if (GetItem(i)->RefersToContextVars(aContext)) return true;                        \
    return false;                                                                        \
  }                                                                                      \
                                                                                         \
  std::unique_ptr<TzbSqlNode> TList::Clone(TzbSqlNode* aParent) const {                  \
    auto list = std::make_unique<TList>(aParent);                                        \
    list->Assign(*this);                                                                 \
    return list;                                                                         \
  }                                                                                      \
                                                                                         \
  void TList::LoadFromStream(TzbSqlPSMReader& aReader) {                                 \
    TzbSqlNodeList::LoadFromStream(aReader);                                             \
    CheckListItems(*this, aReader);                                                      \
    FCheckedIfStatic = false;                                                            \
    FHasStaticValue = false;                                                             \
  }

ZB_WHEN_LIST_COMMON(TzbSqlWhenClauseList, TzbSqlWhenClause)
ZB_WHEN_LIST_COMMON(TzbSqlSimpleWhenClauseList, TzbSqlSimpleWhenClause)

#undef ZB_WHEN_LIST_COMMON

std::string TzbSqlWhenClauseList::ToString() const {
  // The text starts with as many blanks as there are clauses, and the clause texts follow. Two
  // clauses give two blanks and then " WHEN ... THEN ..." twice, each with its own leading blank.
  std::string text(static_cast<size_t>(Count()), ' ');
  for (int32_t i = 0; i < Count(); ++i) text += GetItem(i)->ToString();
  return text;
}

// --- CASE ---------------------------------------------------------------------

TzbSqlsfCase::~TzbSqlsfCase() = default;

// The operand belongs to the simple form. Evaluate reads it just when it walks the simple list,
// while ToString goes by its presence to choose which list to print, so operand and simple list
// should be set together.
void TzbSqlsfCase::SetCaseOperand(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  Adopt(FCaseOperand, std::move(aValue), this);
}

// Clauses whose WHEN part is a value to compare with the operand. Evaluate looks at this list when
// there is no searched list.
void TzbSqlsfCase::SetSimpleWhenClauseList(std::unique_ptr<TzbSqlSimpleWhenClauseList> aValue) {
  Adopt(FSimpleWhenClauseList, std::move(aValue), this);
}

// Clauses whose WHEN part is a condition. Once this list is set, even an empty one, Evaluate no
// longer looks at the simple list.
void TzbSqlsfCase::SetWhenClauseList(std::unique_ptr<TzbSqlWhenClauseList> aValue) {
  Adopt(FWhenClauseList, std::move(aValue), this);
}

// Passing null means there is no ELSE; Evaluate then answers Null when no clause matches.
void TzbSqlsfCase::SetElseExp(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  Adopt(FElseExp, std::move(aValue), this);
}

// Collects the expressions that can become the value of the CASE, in the order searched THENs,
// simple THENs, ELSE. THEN NULL and a missing ELSE have no expression and are left out, so callers
// need no null test but may get an empty vector. The pointers are borrowed and hold as long as the
// children are not replaced.
std::vector<TzbSqlSimpleExpression*> TzbSqlsfCase::Results() const {
  std::vector<TzbSqlSimpleExpression*> results;
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->Count(); ++i)
      if (TzbSqlSimpleExpression* then = FWhenClauseList->GetItem(i)->ThenExp())
        results.push_back(then);
  if (FSimpleWhenClauseList)
    for (int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      if (TzbSqlSimpleExpression* then = FSimpleWhenClauseList->GetItem(i)->ThenExp())
        results.push_back(then);
  // ELSE comes last, which matters to GetLocaleDesc, since it combines the locales in this order.
  if (FElseExp) results.push_back(FElseExp.get());
  return results;
}

// Works out the result type from the branches and then has the WHEN parts check themselves. It is
// run by GetType while TypeKnown is false, and the answer is kept in FType.
void TzbSqlsfCase::CheckTypes(TzbSqlContext* aContext) {
  // A list that is missing and one that is empty are treated alike here: neither adds a branch to
  // the type.
  const bool searched = FWhenClauseList && FWhenClauseList->Count() > 0;
  const bool simple = FSimpleWhenClauseList && FSimpleWhenClauseList->Count() > 0;
  // A THEN NULL or ELSE NULL branch (no expression) takes its type from the
  // other branches, as standard SQL types it: the first branch with an
  // expression starts the type. Only with none at all does Boolean stand in.
  bool started = false;
  // This start value survives when every branch is NULL, as in CASE WHEN c THEN NULL END. The
  // first real branch overwrites it without a compatibility check, so Boolean does not restrict
  // the other branches.
  TzbFieldType r = zbtBoolean;
  // Folds one branch into the running type r. The first expression sets r, and each later one must
  // be compatible with everything combined so far, not just with its neighbour.
  const auto combine = [&](TzbSqlSimpleExpression* aExpression) {
    // A NULL branch leaves both r and started untouched, so in CASE WHEN a THEN NULL WHEN b THEN 5
    // END the type starts with the 5.
    if (!aExpression) return;
    const TzbFieldType t = aExpression->GetType(aContext);
    if (!started) {
      started = true;
      r = t;
      return;
    }
    // The compatibility table is asked before the combination table, so a combined type is looked
    // up just for a pair that may be mixed.
    if (!zbFieldTypesCompatible[r][t])
      throw EzbInternalSQLException(
          std::string("Error: Type mismatch between cases in CASE statement"));
    // The combined type can differ from both r and t, and the next branch is measured against it.
    r = zbFieldTypeCombined[r][t];
  };
  if (searched)
    for (int32_t i = 0; i < FWhenClauseList->Count(); ++i)
      combine(FWhenClauseList->GetItem(i)->ThenExp());
  if (simple)
    for (int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      combine(FSimpleWhenClauseList->GetItem(i)->ThenExp());
  // ELSE is combined after the THENs. Without an ELSE the pointer is null and combine returns at
  // once.
  combine(FElseExp.get());
  // The WHEN parts report their own type errors.
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->Count(); ++i)
      if (TzbSqlCondExp* when = FWhenClauseList->GetItem(i)->WhenExp()) when->GetType(aContext);
  // The types returned by these calls are dropped; the calls are made so that a faulty WHEN part
  // raises its error now and not while rows are evaluated.
  if (FSimpleWhenClauseList)
    for (int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      if (TzbSqlSimpleExpression* when = FSimpleWhenClauseList->GetItem(i)->WhenExp())
        when->GetType(aContext);
  // The result is stored after all the checks. When one of them throws, TypeKnown stays false and
  // the next GetType goes through the checks again.
  FType = r;
  TypeKnown = true;
}

// Cached after the first success. Unbind, Assign and LoadFromStream clear TypeKnown, since each of
// them can change what the branches' types are.
TzbFieldType TzbSqlsfCase::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) CheckTypes(aContext);
  return FType;
}

// The widest branch decides: results of size 5, 12 and 8 give 12. NULL branches do not count, and
// with no other branch the size is 0.
int32_t TzbSqlsfCase::GetSize(TzbSqlContext* aContext) {
  int32_t size = 0;
  for (TzbSqlSimpleExpression* result : Results()) size = std::max(size, result->GetSize(aContext));
  return size;
}

// Largest number of decimals among the BCD branches. Each branch is judged by its own type and not
// by the combined one: zbtBCD branches with 2 and 4 decimals next to a zbtDouble branch give 4,
// and without a BCD branch the answer is 0.
int32_t TzbSqlsfCase::GetDecimals(TzbSqlContext* aContext) {
  int32_t decimals = 0;
  for (TzbSqlSimpleExpression* result : Results()) {
    const TzbFieldType type = result->GetType(aContext);
    if (type == zbtBCD || type == zbtFmtBCD)
      decimals = std::max(decimals, result->GetDecimals(aContext));
  }
  return decimals;
}

// Starts from no locale and combines the result branches. Operand and WHEN values have no part in
// it, as they do not supply the text of the result.
TzbLocaleDescriptor* TzbSqlsfCase::GetLocaleDesc(TzbSqlContext* aContext) {
  return CombinedLocale(aContext, nullptr, Results(), *this);
}

// Accepts a CASE where aExpected is wanted if both fall in the same family: text or blob, date and
// time, or number. Outside these families the types must be equal.
void TzbSqlsfCase::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  const TzbFieldType own = GetType(aContext);
  // The floating types listed here and zbtCurrency mix freely with the integers. zbtBCD and
  // zbtFmtBCD are not named, so they do not join this family by way of the list.
  const auto isNumber = [](TzbFieldType aType) {
    return zbSqlIsIntegerType(aType) || aType == zbtSingle || aType == zbtDouble ||
           aType == zbtExtended || aType == zbtCurrency;
  };
  // The family is chosen by the expected type and the CASE's own type is then tested against it.
  // An expected zbtDouble thus accepts a zbtCurrency result but not a text.
  bool accepted;
  if (zbSqlIsStringOrBlobType(aExpected))
    accepted = zbSqlIsStringOrBlobType(own);
  else if (zbSqlIsDateTimeType(aExpected))
    accepted = zbSqlIsDateTimeType(own);
  else if (isNumber(aExpected))
    accepted = isNumber(own);
  else
    accepted = own == aExpected;
  if (!accepted) TypeMismatchError("");
}

// A folded CASE answers from ConstantValue without touching its children; any other is worked out
// on each call.
Variant TzbSqlsfCase::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

// Walks the clauses in order and returns at the first match, so the THEN parts of other clauses
// and the WHEN parts after the match are not evaluated. In CASE WHEN b = 0 THEN 0 ELSE a / b END
// the division is not reached for b = 0. Keep this order, as such guards depend on it.
Variant TzbSqlsfCase::Evaluate(TzbSqlContext* aContext) {
  // A branch without an expression is THEN NULL or a missing ELSE; both come out as Null.
  const auto result = [&](TzbSqlSimpleExpression* aThen) {
    return aThen ? aThen->GetValue(aContext) : Variant::Null();
  };
  // The searched list has precedence. The choice goes by the list's presence and not by its
  // length, so an empty searched list leads straight to the ELSE part.
  if (FWhenClauseList) {
    for (int32_t i = 0; i < FWhenClauseList->Count(); ++i) {
      TzbSqlWhenClause* clause = FWhenClauseList->GetItem(i);
      // The condition must be True: with False and with Null alike the walk goes on to the next
      // clause. A clause without a WHEN part cannot match.
      if (clause->WhenExp() && clause->WhenExp()->AsBoolean(aContext) == tsbTrue)
        return result(clause->ThenExp());
    }
  } else if (FSimpleWhenClauseList) {
    // The operand is evaluated once, before the first WHEN value.
    const Variant operand = FCaseOperand ? FCaseOperand->GetValue(aContext) : Variant::Null();
    for (int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i) {
      TzbSqlSimpleWhenClause* clause = FSimpleWhenClauseList->GetItem(i);
      // Because SameValue takes two Nulls as equal, CASE x WHEN NULL THEN 1 ELSE 2 END gives 1 for
      // a Null x. For x = 3 the WHEN values 1, 3 and 5 are evaluated up to the 3, and the 5 is
      // not.
      if (clause->WhenExp() && SameValue(operand, clause->WhenExp()->GetValue(aContext)))
        return result(clause->ThenExp());
    }
  }
  // No clause matched, or there is no list at all.
  return result(FElseExp.get());
}

// Folds the CASE when everything in it is constant. The flags say "checked, not static" from the
// start, so an exception from a child's check or from Evaluate leaves the node in that state,
// without a half-made constant in use.
void TzbSqlsfCase::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  // All parts must be static, including those the evaluation would not reach: CASE WHEN 1 = 1 THEN
  // 5 ELSE c END with a column c is not folded. A missing part does not stand in the way.
  const bool isStatic =
      (!FCaseOperand || FCaseOperand->HasStaticValue(aContext)) &&
      (!FWhenClauseList || FWhenClauseList->HasStaticValue(aContext)) &&
      (!FSimpleWhenClauseList || FSimpleWhenClauseList->HasStaticValue(aContext)) &&
      (!FElseExp || FElseExp->HasStaticValue(aContext));
  if (!isStatic) return;
  // The old constant goes first, so that no value from an earlier check remains if Evaluate
  // throws.
  ConstantValue = Variant();
  // Calls Evaluate and not GetValue, which would ask for the static state that is being settled
  // here.
  ConstantValue = Evaluate(aContext);
  // Set last: GetValue may hand out ConstantValue from here on.
  FHasStaticValue = true;
}

// Asks operand, both lists and ELSE, and stops at the first yes. Absent parts count as no
// reference. The sibling queries below have the same shape, and a new child of the CASE has to be
// added to each of them.
bool TzbSqlsfCase::RefersTo(const std::string& aTableName) {
  return (FCaseOperand && FCaseOperand->RefersTo(aTableName)) ||
         (FWhenClauseList && FWhenClauseList->RefersTo(aTableName)) ||
         (FSimpleWhenClauseList && FSimpleWhenClauseList->RefersTo(aTableName)) ||
         (FElseExp && FElseExp->RefersTo(aTableName));
}

// As RefersTo, for one column of the table; a reference in a WHEN condition counts as much as one
// in a result.
bool TzbSqlsfCase::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return (FCaseOperand && FCaseOperand->RefersTo2(aTableName, aColumnName)) ||
         (FWhenClauseList && FWhenClauseList->RefersTo2(aTableName, aColumnName)) ||
         (FSimpleWhenClauseList && FSimpleWhenClauseList->RefersTo2(aTableName, aColumnName)) ||
         (FElseExp && FElseExp->RefersTo2(aTableName, aColumnName));
}

// A reference in any part is enough, including in branches that a given evaluation would skip.
bool TzbSqlsfCase::RefersToContextVars(TzbSqlContext* aContext) {
  return (FCaseOperand && FCaseOperand->RefersToContextVars(aContext)) ||
         (FWhenClauseList && FWhenClauseList->RefersToContextVars(aContext)) ||
         (FSimpleWhenClauseList && FSimpleWhenClauseList->RefersToContextVars(aContext)) ||
         (FElseExp && FElseExp->RefersToContextVars(aContext));
}

// Counts the operand and the WHEN parts too: they decide which branch is taken, so the value
// depends on a table that appears there alone.
bool TzbSqlsfCase::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return (FCaseOperand && FCaseOperand->DependsOn(aContext, aTable)) ||
         (FWhenClauseList && FWhenClauseList->DependsOn(aContext, aTable)) ||
         (FSimpleWhenClauseList && FSimpleWhenClauseList->DependsOn(aContext, aTable)) ||
         (FElseExp && FElseExp->DependsOn(aContext, aTable));
}

// Ends at the first child that reports a simplification, so one call need not reach the later
// children. A caller that wants the whole CASE simplified repeats the call until it returns false.
bool TzbSqlsfCase::Simplify() {
  // The operand is left as it is. A WHEN condition keeps its three-valued
  // answer: nothing is derived in it.
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->Count(); ++i) {
      // Within a clause the WHEN part goes before the THEN part, and a clause is finished before
      // the next one is tried.
      TzbSqlWhenClause* clause = FWhenClauseList->GetItem(i);
      if (clause->WhenExp() && clause->WhenExp()->Simplify()) return true;
      if (clause->ThenExp() && clause->ThenExp()->Simplify()) return true;
    }
  if (FSimpleWhenClauseList)
    for (int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i) {
      TzbSqlSimpleWhenClause* clause = FSimpleWhenClauseList->GetItem(i);
      if (clause->WhenExp() && clause->WhenExp()->Simplify()) return true;
      if (clause->ThenExp() && clause->ThenExp()->Simplify()) return true;
    }
  // ELSE gets its turn once no clause has anything left to simplify.
  return FElseExp && FElseExp->Simplify();
}

bool TzbSqlsfCase::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  const std::vector<TzbSqlSimpleExpression*> results = Results();
  return std::all_of(results.begin(), results.end(), [&](TzbSqlSimpleExpression* aResult) {
    return aResult->IsDeterministic(aContext, aWithinRow);
  });
}

bool TzbSqlsfCase::IsAggregate(bool aStrict) {
  const std::vector<TzbSqlSimpleExpression*> results = Results();
  return std::all_of(results.begin(), results.end(), [&](TzbSqlSimpleExpression* aResult) {
    return aResult->IsAggregate(aStrict);
  });
}

// Passes the call on to every child and forgets the result type, since the columns may have other
// types after the next binding.
void TzbSqlsfCase::Unbind() {
  if (FCaseOperand) FCaseOperand->Unbind();
  if (FWhenClauseList)
    for (int32_t i = 0; i < FWhenClauseList->Count(); ++i) FWhenClauseList->GetItem(i)->Unbind();
  if (FSimpleWhenClauseList)
    for (int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      FSimpleWhenClauseList->GetItem(i)->Unbind();
  if (FElseExp) FElseExp->Unbind();
  // Without this GetType would go on answering with the type found under the old binding.
  TypeKnown = false;
}

// Turns this node into a deep copy of aSource. The class must be exactly the same; a derived class
// is refused as well. The old children go before the source's are cloned, so aSource must be
// another node and not a child of this one.
void TzbSqlsfCase::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfCase>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  FCaseOperand.reset();
  FWhenClauseList.reset();
  FSimpleWhenClauseList.reset();
  FElseExp.reset();
  // The copies get this node as their parent, not the source.
  FCaseOperand = CondExpCaseCloneAs(source.FCaseOperand.get(), this);
  FWhenClauseList = CondExpCaseCloneAs(source.FWhenClauseList.get(), this);
  FSimpleWhenClauseList = CondExpCaseCloneAs(source.FSimpleWhenClauseList.get(), this);
  FElseExp = CondExpCaseCloneAs(source.FElseExp.get(), this);
  // Type and constant are not copied: the clone may be bound in another context and works them out
  // for itself.
  TypeKnown = false;
  ResetStaticCheck();
}

// The new node starts empty under aParent, and Assign fills it, so a new field needs to be copied
// in one place, Assign.
std::unique_ptr<TzbSqlNode> TzbSqlsfCase::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfCase>(aParent);
  node->Assign(*this);
  return node;
}

// Compares structure: same class and identical children, part by part. The cached type and
// constant are left out, so a node that has been evaluated still equals a fresh copy.
bool TzbSqlsfCase::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfCase*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FCaseOperand.get(), other->FCaseOperand.get()) &&
         NodesIdentical(FWhenClauseList.get(), other->FWhenClauseList.get()) &&
         NodesIdentical(FSimpleWhenClauseList.get(), other->FSimpleWhenClauseList.get()) &&
         NodesIdentical(FElseExp.get(), other->FElseExp.get());
}

// Reads four optional children in the order in which SaveToStream writes them: operand, searched
// list, simple list, ELSE. Changing one side without the other breaks the format.
void TzbSqlsfCase::LoadFromStream(TzbSqlPSMReader& aReader) {
  FCaseOperand = ReadOptional<TzbSqlSimpleExpression>(aReader, this);
  FWhenClauseList = ReadOptional<TzbSqlWhenClauseList>(aReader, this);
  FSimpleWhenClauseList = ReadOptional<TzbSqlSimpleWhenClauseList>(aReader, this);
  FElseExp = ReadOptional<TzbSqlSimpleExpression>(aReader, this);
  // The node may have been in use before, so what was derived from its former children has to go.
  TypeKnown = false;
  ResetStaticCheck();
}

// Every part is written as optional, also when it is absent, so that the reader can tell by
// position which part it has before it.
void TzbSqlsfCase::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteNodeOpt(FCaseOperand.get());
  aWriter.WriteNodeOpt(FWhenClauseList.get());
  aWriter.WriteNodeOpt(FSimpleWhenClauseList.get());
  aWriter.WriteNodeOpt(FElseExp.get());
}

// An operand selects the simple form, its absence the searched one. A missing ELSE is written out
// as ELSE NULL, which is what Evaluate makes of it: a searched CASE without ELSE ends in " ELSE
// NULL END".
std::string TzbSqlsfCase::ToString() const {
  std::string text = " CASE ";
  if (FCaseOperand)
    text +=
        FCaseOperand->ToString() + (FSimpleWhenClauseList ? FSimpleWhenClauseList->ToString() : "");
  else if (FWhenClauseList)
    text += FWhenClauseList->ToString();
  return text + " ELSE " + (FElseExp ? FElseExp->ToString() : std::string("NULL")) + " END";
}

// Visits the node itself before its children, and the children in the order in which they are
// saved.
void TzbSqlsfCase::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                            bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCaseOperand) FCaseOperand->Traverse(aCallback, aUserData, aIncludeNested);
  if (FWhenClauseList) FWhenClauseList->Traverse(aCallback, aUserData, aIncludeNested);
  if (FSimpleWhenClauseList) FSimpleWhenClauseList->Traverse(aCallback, aUserData, aIncludeNested);
  if (FElseExp) FElseExp->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- COALESCE -------------------------------------------------------------------

TzbSqlsfCoalesce::TzbSqlsfCoalesce(TzbSqlNode* aParent) : TzbSqlSimpleFunc(aParent) {}

TzbSqlsfCoalesce::~TzbSqlsfCoalesce() = default;

// Takes ownership and returns a borrowed pointer to the argument. The pointer stays good while
// more arguments are added, since the vector moves its owning pointers and not the nodes. Null is
// refused, so the other methods use the arguments without testing them.
TzbSqlSimpleExpression* TzbSqlsfCoalesce::AddArg(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  if (!aValue) CondExpCaseAssertionFailure(__LINE__);
  aValue->SetParent(this);
  ArgList.push_back(std::move(aValue));
  // One more argument can change type, size and decimals, so all three are due to be worked out
  // again.
  TypeKnown = false;
  return ArgList.back().get();
}

// Derives type, size and decimals in one pass over the arguments, from left to right. GetType,
// GetSize and GetDecimals share the result through TypeKnown.
void TzbSqlsfCoalesce::CheckTypes(TzbSqlContext* aContext) {
  // A NULL argument takes its type from the others, as standard SQL types
  // it: the first other argument starts the type.
  size_t start = 0;
  while (start + 1 < ArgList.size() && ArgList[start]->IsNullLiteral()) ++start;
  // start is at the first argument that is not a NULL literal: for COALESCE(NULL, NULL, a) it is
  // 2. If all are NULL it stops at the last one, which then supplies the type. With no arguments
  // the three fields keep the values they had.
  if (!ArgList.empty()) {
    TzbSqlSimpleExpression* first = ArgList[start].get();
    FType = first->GetType(aContext);
    FDecimals = first->GetDecimals(aContext);
    FSize = first->GetSize(aContext);
  }
  // Everything before start is a NULL literal, so nothing is missed by beginning right after it.
  for (size_t i = start + 1; i < ArgList.size(); ++i) {
    TzbSqlSimpleExpression* arg = ArgList[i].get();
    // A NULL literal in a later position has no say in type, size or decimals either.
    if (arg->IsNullLiteral()) continue;
    const TzbFieldType t = arg->GetType(aContext);
    const int32_t decimals = arg->GetDecimals(aContext);
    const int32_t size = arg->GetSize(aContext);
    // A combination that differs from the type so far hands over to the
    // argument's own type (not the combination).
    if (zbSqlCombinedFieldType(FType, t) != FType) {
      FType = t;
      // With strict types, size and decimals belong to the argument that gave the type. Sizes 10
      // and 25 give 25 if the second argument takes over the type, and 10 if it does not.
      if (fStrictTypes) {
        FDecimals = decimals;
        FSize = size;
      }
    }
    // Without strict types the result has to be wide enough for every argument, whichever of them
    // gave the type: sizes 10 and 25 give 25 in either case.
    if (!fStrictTypes) {
      // Text without decimals sets the decimals to 0; otherwise the larger number counts. Decimals
      // 2 and 4 of two numbers give 4, while a number with 2 and a text with 0 give 0. FType is
      // already the updated type at this point.
      if ((zbSqlIsStringType(t) && decimals == 0) || (zbSqlIsStringType(FType) && FDecimals == 0))
        FDecimals = 0;
      else
        FDecimals = std::max(FDecimals, decimals);
      FSize = std::max(FSize, size);
    }
    // Catches the case in which the combination above kept a numeric type although this argument
    // is text or a blob: the text type wins, as a number could not hold every text. Size and
    // decimals stay as computed.
    if (zbSqlIsNumericType(FType) && zbSqlIsStringOrBlobType(t)) FType = t;
  }
  // Set at the end, so an exception from an argument's type check leaves the type open and the
  // next query tries again.
  TypeKnown = true;
}

TzbFieldType TzbSqlsfCoalesce::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) CheckTypes(aContext);
  return FType;
}

// Goes through the same check as GetType, so size and type come from the same pass whichever is
// asked for first.
int32_t TzbSqlsfCoalesce::GetSize(TzbSqlContext* aContext) {
  if (!TypeKnown) CheckTypes(aContext);
  return FSize;
}

// Like GetSize, it triggers the shared check when needed, and callers need not ask for the type
// beforehand.
int32_t TzbSqlsfCoalesce::GetDecimals(TzbSqlContext* aContext) {
  if (!TypeKnown) CheckTypes(aContext);
  return FDecimals;
}

// The first argument's locale is the starting point and the others are combined into it in order.
// Unlike in the type check, NULL literals are not skipped here. No arguments means no locale.
TzbLocaleDescriptor* TzbSqlsfCoalesce::GetLocaleDesc(TzbSqlContext* aContext) {
  if (ArgList.empty()) return nullptr;
  std::vector<TzbSqlSimpleExpression*> rest;
  for (size_t i = 1; i < ArgList.size(); ++i) rest.push_back(ArgList[i].get());
  return CombinedLocale(aContext, ArgList.front()->GetLocaleDesc(aContext), rest, *this);
}

// A numeric COALESCE fits wherever any numeric type is expected. The test of its own type comes
// first, so a numeric result is not measured against the text and date rules below it. Other types
// outside the families must match exactly.
void TzbSqlsfCoalesce::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  const TzbFieldType own = GetType(aContext);
  bool accepted;
  if (zbSqlIsNumericType(own))
    accepted = zbSqlIsNumericType(aExpected);
  else if (zbSqlIsStringOrBlobType(aExpected))
    accepted = zbSqlIsStringOrBlobType(own);
  else if (zbSqlIsDateTimeType(aExpected))
    accepted = zbSqlIsDateTimeType(own);
  else if (zbSqlIsIntegerType(aExpected))
    accepted = zbSqlIsIntegerType(own);
  else
    accepted = own == aExpected;
  if (!accepted) TypeMismatchError("");
}

// Returns the first value that is not Null and leaves the arguments after it unevaluated:
// COALESCE(NULL, 7, c) gives 7 without reading c. Nothing is folded at this level, so the
// arguments are asked anew on each call.
Variant TzbSqlsfCoalesce::GetValue(TzbSqlContext* aContext) {
  for (const auto& arg : ArgList) {
    Variant value = arg->GetValue(aContext);
    if (!value.IsNull()) return value;
  }
  // Reached when every argument was Null, or when there are none.
  return Variant::Null();
}

bool TzbSqlsfCoalesce::RefersTo(const std::string& aTableName) {
  return std::any_of(ArgList.begin(), ArgList.end(),
                     [&](const auto& aArg) { return aArg->RefersTo(aTableName); });
}

bool TzbSqlsfCoalesce::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return std::any_of(ArgList.begin(), ArgList.end(),
                     [&](const auto& aArg) { return aArg->RefersTo2(aTableName, aColumnName); });
}

bool TzbSqlsfCoalesce::RefersToContextVars(TzbSqlContext* aContext) {
  return std::any_of(ArgList.begin(), ArgList.end(),
                     [&](const auto& aArg) { return aArg->RefersToContextVars(aContext); });
}

// One dependent argument is enough, even if an earlier argument would supply the value for most
// rows.
bool TzbSqlsfCoalesce::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return std::any_of(ArgList.begin(), ArgList.end(),
                     [&](const auto& aArg) { return aArg->DependsOn(aContext, aTable); });
}

// any_of stops at the first argument that reports a simplification, so the later ones wait for
// another call, as in the CASE's Simplify.
bool TzbSqlsfCoalesce::Simplify() {
  return std::any_of(ArgList.begin(), ArgList.end(),
                     [](const auto& aArg) { return aArg->Simplify(); });
}

// Every argument must be deterministic, since any of them may end up supplying the value. An empty
// list answers true.
bool TzbSqlsfCoalesce::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return std::all_of(ArgList.begin(), ArgList.end(),
                     [&](const auto& aArg) { return aArg->IsDeterministic(aContext, aWithinRow); });
}

// All arguments must answer yes under the same aStrict; the first no ends the search.
bool TzbSqlsfCoalesce::IsAggregate(bool aStrict) {
  return std::all_of(ArgList.begin(), ArgList.end(),
                     [&](const auto& aArg) { return aArg->IsAggregate(aStrict); });
}

// The arguments may be bound to other columns afterwards, so type, size and decimals are given up
// with the binding.
void TzbSqlsfCoalesce::Unbind() {
  for (const auto& arg : ArgList) arg->Unbind();
  TypeKnown = false;
}

// Deep copy through AddArg, which keeps the order and sets the parent. The list is emptied first,
// so aSource must be another node. Strict typing is not part of the copy.
void TzbSqlsfCoalesce::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfCoalesce>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  ArgList.clear();
  for (const auto& arg : source.ArgList) AddArg(CondExpCaseCloneAs(arg.get(), this));
  TypeKnown = false;
  ResetStaticCheck();
}

std::unique_ptr<TzbSqlNode> TzbSqlsfCoalesce::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfCoalesce>(aParent);
  node->Assign(*this);
  return node;
}

// Arguments are compared by position, because their order decides the value: COALESCE(a, b) does
// not equal COALESCE(b, a). The length is tested first so that the loop stays within both lists.
bool TzbSqlsfCoalesce::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfCoalesce*>(aNode);
  if (!other || other->ClassType() != ClassType() || other->ArgList.size() != ArgList.size())
    return false;
  for (size_t i = 0; i < ArgList.size(); ++i)
    if (!ArgList[i]->Equals(other->ArgList[i].get())) return false;
  return true;
}

// Reads the number of arguments and then that many required children, the layout SaveToStream
// writes. Each child must be an expression, and none is optional.
void TzbSqlsfCoalesce::LoadFromStream(TzbSqlPSMReader& aReader) {
  ArgList.clear();
  const int32_t count = aReader.ReadCount(zbSqlPSMNodeRecord::HeaderSize);
  for (int32_t i = 0; i < count; ++i) AddArg(aReader.ReadChild<TzbSqlSimpleExpression>(this));
  TypeKnown = false;
  ResetStaticCheck();
}

// The count goes ahead of the arguments because the reader has no end mark to go by.
void TzbSqlsfCoalesce::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  aWriter.WriteInt(ArgCount());
  for (const auto& arg : ArgList) aWriter.WriteNode(*arg);
}

// Two arguments come out as " COALESCE(", the first text, ", ", the second text and ")"; the
// leading blank keeps the word apart from the text before it.
std::string TzbSqlsfCoalesce::ToString() const {
  std::string text = " COALESCE(";
  for (size_t i = 0; i < ArgList.size(); ++i) {
    if (i > 0) text += ", ";
    text += ArgList[i]->ToString();
  }
  return text + ")";
}

// The node comes first, then the arguments from left to right.
void TzbSqlsfCoalesce::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                                bool aIncludeNested) {
  aCallback(this, aUserData);
  for (const auto& arg : ArgList) arg->Traverse(aCallback, aUserData, aIncludeNested);
}

// --- NULLIF -----------------------------------------------------------------------

TzbSqlsfNullIf::~TzbSqlsfNullIf() = default;

// The first argument is the one that is returned, and so it gives the function its type, size and
// locale.
void TzbSqlsfNullIf::SetArg1(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  Adopt(FArg1, std::move(aValue), this);
}

// The second argument serves for the comparison and has no influence on the result's type.
void TzbSqlsfNullIf::SetArg2(std::unique_ptr<TzbSqlSimpleExpression> aValue) {
  Adopt(FArg2, std::move(aValue), this);
}

// The type of the first argument, cached until the node is unbound, assigned or loaded. The second
// argument's type is not looked at. A missing first argument fails an assertion here, whereas
// GetSize and GetLocaleDesc answer 0 and null.
TzbFieldType TzbSqlsfNullIf::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) {
    if (!FArg1) CondExpCaseAssertionFailure(__LINE__);
    FType = FArg1->GetType(aContext);
    TypeKnown = true;
  }
  return FType;
}

// Not cached: each call asks the first argument again.
int32_t TzbSqlsfNullIf::GetSize(TzbSqlContext* aContext) {
  return FArg1 ? FArg1->GetSize(aContext) : 0;
}

TzbLocaleDescriptor* TzbSqlsfNullIf::GetLocaleDesc(TzbSqlContext* aContext) {
  return FArg1 ? FArg1->GetLocaleDesc(aContext) : nullptr;
}

// Text with blobs and the date and time types match as families. Every other type, numbers
// included, must be exactly the expected one, which is stricter than for CASE and COALESCE.
void TzbSqlsfNullIf::MatchType(TzbSqlContext* aContext, TzbFieldType aExpected) {
  const TzbFieldType own = GetType(aContext);
  bool accepted;
  if (zbSqlIsStringOrBlobType(aExpected))
    accepted = zbSqlIsStringOrBlobType(own);
  else if (zbSqlIsDateTimeType(aExpected))
    accepted = zbSqlIsDateTimeType(own);
  else
    accepted = own == aExpected;
  if (!accepted) TypeMismatchError("");
}

// Answers from the folded constant if there is one, and otherwise evaluates both arguments.
Variant TzbSqlsfNullIf::GetValue(TzbSqlContext* aContext) {
  if (HasStaticValue(aContext)) return ConstantValue;
  return Evaluate(aContext);
}

// NULLIF(5, 5) gives Null and NULLIF(5, 3) gives 5. With Nulls, NULLIF(5, NULL) gives 5, as a Null
// equals no value, and NULLIF(NULL, 5) gives the first argument, which is Null anyway.
Variant TzbSqlsfNullIf::Evaluate(TzbSqlContext* aContext) {
  if (!FArg1 || !FArg2) CondExpCaseAssertionFailure(__LINE__);
  // The value is kept and returned below, so the first argument is evaluated once and the value
  // returned is the very one that was compared.
  Variant a = FArg1->GetValue(aContext);
  const Variant b = FArg2->GetValue(aContext);
  return SameValue(a, b) ? Variant::Null() : a;
}

// Same order of steps as in the CASE: the node counts as not static until the constant has been
// computed without an exception.
void TzbSqlsfNullIf::CheckIfStatic(TzbSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  // Testing for missing arguments here keeps an incomplete node from failing the assertion in
  // Evaluate: it is simply not static.
  if (!FArg1 || !FArg2 || !FArg2->HasStaticValue(aContext) || !FArg1->HasStaticValue(aContext))
    return;
  ConstantValue = Variant();
  ConstantValue = Evaluate(aContext);
  FHasStaticValue = true;
}

// Both arguments count, since the second one decides whether the result is Null. The queries that
// follow treat a missing argument as no reference.
bool TzbSqlsfNullIf::RefersTo(const std::string& aTableName) {
  return (FArg1 && FArg1->RefersTo(aTableName)) || (FArg2 && FArg2->RefersTo(aTableName));
}

bool TzbSqlsfNullIf::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  return (FArg1 && FArg1->RefersTo2(aTableName, aColumnName)) ||
         (FArg2 && FArg2->RefersTo2(aTableName, aColumnName));
}

bool TzbSqlsfNullIf::RefersToContextVars(TzbSqlContext* aContext) {
  return (FArg1 && FArg1->RefersToContextVars(aContext)) ||
         (FArg2 && FArg2->RefersToContextVars(aContext));
}

bool TzbSqlsfNullIf::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  return (FArg1 && FArg1->DependsOn(aContext, aTable)) ||
         (FArg2 && FArg2->DependsOn(aContext, aTable));
}

// The second argument is tried once the first has nothing left to simplify, so one call may leave
// it untouched.
bool TzbSqlsfNullIf::Simplify() {
  return (FArg1 && FArg1->Simplify()) || (FArg2 && FArg2->Simplify());
}

// Both arguments must be present and deterministic; an incomplete node answers false.
bool TzbSqlsfNullIf::IsDeterministic(TzbSqlContext* aContext, bool aWithinRow) {
  return FArg1 && FArg2 && FArg1->IsDeterministic(aContext, aWithinRow) &&
         FArg2->IsDeterministic(aContext, aWithinRow);
}

// The cached type came from the first argument's binding and is dropped along with it.
void TzbSqlsfNullIf::Unbind() {
  if (FArg1) FArg1->Unbind();
  if (FArg2) FArg2->Unbind();
  TypeKnown = false;
}

// Deep copy under the same rules as the CASE: exactly the same class, a source other than this
// node, and type and constant left to be worked out again.
void TzbSqlsfNullIf::Assign(const TzbSqlNode& aSource) {
  const auto& source = SourceAs<TzbSqlsfNullIf>(aSource);
  if (source.ClassType() != ClassType()) NotCompatibleError(aSource);
  FArg1.reset();
  FArg2.reset();
  FArg1 = CondExpCaseCloneAs(source.FArg1.get(), this);
  FArg2 = CondExpCaseCloneAs(source.FArg2.get(), this);
  TypeKnown = false;
  ResetStaticCheck();
}

std::unique_ptr<TzbSqlNode> TzbSqlsfNullIf::Clone(TzbSqlNode* aParent) const {
  auto node = std::make_unique<TzbSqlsfNullIf>(aParent);
  node->Assign(*this);
  return node;
}

// Position matters here as well: NULLIF(a, b) and NULLIF(b, a) return different values and are not
// equal.
bool TzbSqlsfNullIf::Equals(const TzbSqlNode* aNode) const {
  const auto* other = dynamic_cast<const TzbSqlsfNullIf*>(aNode);
  return other && other->ClassType() == ClassType() &&
         NodesIdentical(FArg1.get(), other->FArg1.get()) &&
         NodesIdentical(FArg2.get(), other->FArg2.get());
}

// Both children are required and come in argument order. Swapping the two reads would still load
// without complaint, as both are of the same class, but would change the result.
void TzbSqlsfNullIf::LoadFromStream(TzbSqlPSMReader& aReader) {
  FArg1 = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  FArg2 = aReader.ReadChild<TzbSqlSimpleExpression>(this);
  TypeKnown = false;
  ResetStaticCheck();
}

// The reader expects both children, so an incomplete node is stopped here and not written as a
// stream that cannot be read back.
void TzbSqlsfNullIf::SaveToStream(TzbSqlPSMWriter& aWriter) const {
  if (!FArg1 || !FArg2) CondExpCaseAssertionFailure(__LINE__);
  aWriter.WriteNode(*FArg1);
  aWriter.WriteNode(*FArg2);
}

// The separator is " , " with a blank on both sides, unlike COALESCE's ", ". A missing argument
// leaves its place empty, so an unfinished node can still be printed.
std::string TzbSqlsfNullIf::ToString() const {
  return " NULLIF(" + (FArg1 ? FArg1->ToString() : std::string()) + " , " +
         (FArg2 ? FArg2->ToString() : std::string()) + ")";
}

void TzbSqlsfNullIf::Traverse(const TzbSqlCallback& aCallback, TObject* aUserData,
                              bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FArg1) FArg1->Traverse(aCallback, aUserData, aIncludeNested);
  if (FArg2) FArg2->Traverse(aCallback, aUserData, aIncludeNested);
}

namespace {

// One registration for each node class implemented here. Nothing refers to these objects by name:
// they do their work when they are constructed at static initialisation, so a line that looks
// unused must stay, and a new node class needs one of its own.
const TzbSqlNodeRegistration<TzbSqlWhenClause> sRegWhenClause;
const TzbSqlNodeRegistration<TzbSqlSimpleWhenClause> sRegSimpleWhenClause;
const TzbSqlNodeRegistration<TzbSqlWhenClauseList> sRegWhenClauseList;
const TzbSqlNodeRegistration<TzbSqlSimpleWhenClauseList> sRegSimpleWhenClauseList;
const TzbSqlNodeRegistration<TzbSqlsfCase> sRegCase;
const TzbSqlNodeRegistration<TzbSqlsfCoalesce> sRegCoalesce;
const TzbSqlNodeRegistration<TzbSqlsfNullIf> sRegNullIf;

}  // namespace
