// The SELECT's binding: its tables, the resolution of column references
// against them and against enclosing queries, the wildcard expansion of the
// select list, the ORDER BY sort key over a result, and the smaller
// questions about the node.
#include "sql/exec/zbsqlTableExpSelect.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpAggregate.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlRoutineNodes.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpDataChange.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

[[noreturn]] void TableExpSelectAssertionFailure(int aLine) { zbAssertionFailure("zbsqlTableExp", aLine); }

// Whether some ancestor of aNode (aNode excluded) is of one of the classes.
template <class... T>
bool HasAncestor(const TzbSqlNode* aNode) {
  for (TzbSqlNode* node = aNode->Parent(); node; node = node->Parent())
    if ((dynamic_cast<T*>(node) || ...)) return true;
  return false;
}

// A column reference t.f (t may be empty) as a one-factor expression.
std::unique_ptr<TzbSqlSimpleExpression> ColumnExpression(TzbSqlNode* aParent, const std::string& aTable,
                                                         const std::string& aField, bool aWasWildcard) {
  // The chain is built from the outside in: expression, term, column factor, field reference, each
  // created with the node above it as parent and then handed to that node. For aTable "t" and
  // aField "f" the result stands for t.f; an empty aTable leaves the reference unqualified.
  // ExpandWildcards makes its new select items this way.
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbSqlTerm* term = expression->AddTerm(std::make_unique<TzbSqlTerm>(expression.get()));
  auto column = std::make_unique<TzbSqlFacColumn>(term);
  auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
  ref->TableName.SetStr(aTable);
  ref->SetFieldNameStr(aField);
  ref->SetWasWildcard(aWasWildcard);
  ref->SetAddedByWildcard(true);
  column->SetChild(std::move(ref));
  term->AddFactor(std::move(column));
  return expression;
}

// Peels plain parentheses off an expression, one level per turn, so ((a)) comes back as a. It
// stops at the first level that is more than parentheses: several OR-terms or AND-factors, a NOT,
// a relational operator, a second operand, an ALL or ANY clause. A null argument comes back null,
// and the result is a node inside the argument, not a copy.
TzbSqlSimpleExpression* SelectedValue(TzbSqlSimpleExpression* aExpression, bool aKeepSign) {
  while (aExpression) {
    auto* condition = dynamic_cast<TzbSqlFacCond*>(aExpression->SingleFactor());
    if (!condition || (aKeepSign && condition->UnaryMinus())) break;
    TzbSqlCondExp* expression = condition->CondExp();
    if (!expression || expression->CondTermCount() != 1 || expression->GetCondTerm(0)->CondFactorCount() != 1)
      break;
    TzbSqlCondFactor* factor = expression->GetCondTerm(0)->GetCondFactor(0);
    auto* simple = dynamic_cast<TzbSqlCPSimple*>(factor->CondPrimary());
    if (factor->UnaryNot() || !simple || !simple->SimpleExp1() || simple->SimpleExp2() ||
        simple->AllOrAnyClause() || simple->RelOp() != roNone)
      break;
    aExpression = simple->SimpleExp1();
  }
  return aExpression;
}

}  // namespace

// Declared with every node (tree/zbsqlBase.h); defined where a SELECT is one.
TzbSqlSELECT* TzbSqlNode::OwnerSelect() { return static_cast<TzbSqlSELECT*>(OwnerSelectNode()); }

// Looks through a minus sign before the parentheses as well: -(a) answers a. The answer tells
// which expression lies inside, not its value.
TzbSqlSimpleExpression* zbSqlSelectedValue(TzbSqlSimpleExpression* aExpression) {
  return SelectedValue(aExpression, false);
}

// Stops at a signed parenthesis, so -(a) comes back whole and the caller still sees the sign.
TzbSqlSimpleExpression* zbSqlSelectedPlainValue(TzbSqlSimpleExpression* aExpression) {
  return SelectedValue(aExpression, true);
}

namespace {

// The column reference an expression begins with, nil when it begins
// otherwise; aSingle: the reference is all there is.
TzbSqlFieldRef* LeadingFieldRef(TzbSqlSimpleExpression* aExpression, bool* aSingle = nullptr) {
  // The early returns leave aSingle untouched, so a caller that reads it sets it to false first.
  // For a + 1 the answer is the reference a with aSingle false. For a lone literal aSingle becomes
  // true while the answer is null, which is why callers test both.
  aExpression = zbSqlSelectedValue(aExpression);
  if (!aExpression || aExpression->TermCount() == 0) return nullptr;
  TzbSqlTerm* term = aExpression->GetTerm(0);
  if (term->FactorCount() == 0) return nullptr;
  auto* column = dynamic_cast<TzbSqlFacColumn*>(term->GetFactor(0));
  if (aSingle) *aSingle = aExpression->TermCount() == 1 && term->FactorCount() == 1;
  return column ? column->FieldRef() : nullptr;
}

// DISTINCT compares every type from Boolean to date-time, the strings,
// GUIDs and the BCDs.
bool DistinctComparable(TzbFieldType aType) {
  // Relies on the order of the TzbFieldType values: whatever stands up to zbtDateTime counts as
  // comparable. A type inserted before it becomes acceptable to DISTINCT without a change here.
  if (aType <= zbtDateTime) return true;
  return aType == zbtShortString || aType == zbtNullString || aType == zbtWideString || aType == zbtGuid ||
         aType == zbtBCD || aType == zbtFmtBCD;
}

std::string TableExpSelectUpper(std::string aText) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can be. The conversion goes byte by byte.
  for (char& ch : aText) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return aText;
}

bool Contains(const std::string& aText, const std::string& aPart) { return aText.find(aPart) != std::string::npos; }

// A TOP or start value as a 32-bit number: beyond the range it counts as
// the largest, or the smallest, number.
int32_t LimitValue(const Variant& aValue) {
  // Null or empty gives -1. Bind refuses that for TOP, but takes it for the start row as no start
  // given. A value such as 5000000000 becomes 2147483647 instead of wrapping round to a small or
  // negative number.
  if (aValue.IsNull() || aValue.IsEmpty()) return -1;
  const int64_t value = aValue.AsInt64();
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

// --- TzbSqlOrderByScope ----------------------------------------------------------

TzbSqlOrderByScope::TzbSqlOrderByScope() : FUnqualColumnList(std::make_unique<TzbFastStringListIC>(dupAccept)) {}

TzbSqlOrderByScope::~TzbSqlOrderByScope() = default;

void TzbSqlOrderByScope::Clear() { FUnqualColumnList->Clear(); }

void TzbSqlOrderByScope::AddColumn(const std::string& aColumnName) {
  // The column's position travels in the object pointer. Count() is read before the name goes in,
  // so the first column gets 0, the second 1, and FindColumn can give back the order of adding
  // wherever the list keeps the name.
  FUnqualColumnList->AddObject(aColumnName, reinterpret_cast<TObject*>(static_cast<intptr_t>(Count())));
}

int32_t TzbSqlOrderByScope::FindColumn(const std::string& aColumnName, bool aMustExist) const {
  int index = 0;
  // index is the slot in the name list; the answer is the position stored with that slot by
  // AddColumn. An unknown name gives -1, or an exception when aMustExist is set.
  if (FUnqualColumnList->Find(aColumnName, index))
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(FUnqualColumnList->Objects(index)));
  if (aMustExist) throw EzbInternalSQLException("Unknown column in ORDER BY clause:" + aColumnName);
  return -1;
}

int32_t TzbSqlOrderByScope::Count() const { return FUnqualColumnList->Count(); }

// --- Scope tests -------------------------------------------------------------------

// Whether a SELECT, UPDATE, DELETE, INSERT or CREATE TRIGGER lies above
// aNode within its routine.
bool zbSqlInsideStatement(const TzbSqlNode* aNode) {
  // The climb goes by ContextParent, the same link column binding follows outward, and starts
  // above aNode, so a query does not count itself. Bind and the column lookup use the answer to
  // tell an outermost query from one that may have an enclosing query to ask. A null node answers
  // false.
  for (TzbSqlNode* node = aNode ? aNode->ContextParent() : nullptr; node; node = node->ContextParent())
    if (dynamic_cast<TzbSqlSELECT*>(node) || dynamic_cast<TzbSqlTargetStatement*>(node) ||
        dynamic_cast<TzbSqlINSERT*>(node) || dynamic_cast<TzbSqlCREATETRIGGER*>(node))
      return true;
  return false;
}

// Looks at the direct parent only: the query is used as a value or as an operand of a condition,
// not as a table in FROM or as a statement of its own.
bool TzbSqlSELECT::IsSelection() const {
  TzbSqlNode* parent = Parent();
  return dynamic_cast<TzbSqlFacSub*>(parent) || dynamic_cast<TzbSqlAllOrAnyClause*>(parent) ||
         dynamic_cast<TzbSqlCPExists*>(parent) || dynamic_cast<TzbSqlCPMatch*>(parent) ||
         dynamic_cast<TzbSqlInSub*>(parent);
}

bool TzbSqlSELECT::IsView() const { return HasAncestor<TzbSqlCREATEVIEW>(this); }

bool TzbSqlSELECT::InRoutineOrLoop() const {
  // Walked once, and up to the enclosing query only, whose answer holds
  // above it: queries nested in one another each ask.
  if (fInRoutineOrLoop < 0 || fInRoutineOrLoopParent != Parent()) {
    // The field has three states: negative for not yet asked, 0 for no, 1 for yes. Storing 0
    // before the walk makes no the answer when the root is reached without a hit. The parent is
    // stored beside it, so that a query placed under another parent walks again.
    fInRoutineOrLoop = 0;
    fInRoutineOrLoopParent = Parent();
    for (const TzbSqlNode* node = Parent(); node; node = node->Parent()) {
      if (dynamic_cast<const TzbSqlCREATEPROC*>(node) || dynamic_cast<const TzbSqlCREATEFUNC*>(node) ||
          dynamic_cast<const TzbSqlCREATETRIGGER*>(node) || dynamic_cast<const TzbSqlWHILE*>(node) ||
          dynamic_cast<const TzbSqlREPEAT*>(node)) {
        fInRoutineOrLoop = 1;
        break;
      }
      if (auto* enclosing = dynamic_cast<const TzbSqlSELECT*>(node)) {
        fInRoutineOrLoop = enclosing->InRoutineOrLoop() ? 1 : 0;
        break;
      }
    }
  }
  return fInRoutineOrLoop == 1;
}

bool TzbSqlSELECT::AssignmentOrChangeAbove() {
  // Cached like InRoutineOrLoop, with the direct parent as the key. It asks whether the query
  // feeds an assignment or a data change: SET, DECLARE, UPDATE, DELETE or INSERT.
  if (fAssignmentOrChangeAbove < 0 || fAssignmentOrChangeParent != Parent()) {
    fAssignmentOrChangeAbove = 0;
    fAssignmentOrChangeParent = Parent();
    for (TzbSqlNode* node = Parent(); node; node = node->Parent()) {
      // A statement can be reached as the owner of a node on the path without being its parent, so
      // both links are tested. A null owner needs no check of its own, as dynamic_cast turns it
      // into null.
      TzbSqlRootNode* owner = node->Owner();
      if (dynamic_cast<TzbSqlSETStatement*>(node) || dynamic_cast<TzbSqlDECLAREStatement*>(node) ||
          dynamic_cast<TzbSqlTargetStatement*>(node) || dynamic_cast<TzbSqlINSERT*>(node) ||
          dynamic_cast<TzbSqlSETStatement*>(owner) || dynamic_cast<TzbSqlTargetStatement*>(owner) ||
          dynamic_cast<TzbSqlINSERT*>(owner)) {
        fAssignmentOrChangeAbove = 1;
        break;
      }
      if (auto* enclosing = dynamic_cast<TzbSqlSELECT*>(node)) {
        fAssignmentOrChangeAbove = enclosing->AssignmentOrChangeAbove() ? 1 : 0;
        break;
      }
    }
  }
  return fAssignmentOrChangeAbove == 1;
}

bool TzbSqlSELECT::InLoop() const { return HasAncestor<TzbSqlWHILE, TzbSqlREPEAT>(this); }

bool TzbSqlSELECT::Volatile(TzbSqlContext* aContext) {
  // The cheap answers first: the walk up runs through every query this one
  // is nested in. A loop above is found by the walk itself.
  if (FIsDependent || (aContext && aContext->IsSqlFilter)) return true;
  // The tree walk is cached and comes before RefersToContextVars, which may have to bind the query
  // to find its answer.
  if (LoopOrAssignmentAbove()) return true;
  return RefersToContextVars(aContext);
}

bool TzbSqlSELECT::LoopOrAssignmentAbove() {
  if (fLoopOrAssignmentAbove < 0 || fLoopOrAssignmentParent != Parent()) {
    fLoopOrAssignmentAbove = 0;
    fLoopOrAssignmentParent = Parent();
    // Loops and assignments count here, while INSERT, UPDATE and DELETE do not; that is the
    // difference from AssignmentOrChangeAbove. The flag in the loop condition ends the climb at
    // the first hit.
    for (TzbSqlNode* node = Parent(); node && !fLoopOrAssignmentAbove; node = node->Parent()) {
      TzbSqlRootNode* owner = node->Owner();
      if (dynamic_cast<TzbSqlWHILE*>(node) || dynamic_cast<TzbSqlREPEAT*>(node) ||
          dynamic_cast<TzbSqlSETStatement*>(node) || dynamic_cast<TzbSqlDECLAREStatement*>(node) ||
          dynamic_cast<TzbSqlSETStatement*>(owner) || dynamic_cast<TzbSqlWHILE*>(owner) ||
          dynamic_cast<TzbSqlREPEAT*>(owner)) {
        fLoopOrAssignmentAbove = 1;
      } else if (auto* enclosing = dynamic_cast<TzbSqlSELECT*>(node)) {
        // Above the enclosing query its own answer holds, walked once.
        fLoopOrAssignmentAbove = enclosing->LoopOrAssignmentAbove() ? 1 : 0;
        break;
      }
    }
  }
  return fLoopOrAssignmentAbove == 1;
}

// --- Binding -----------------------------------------------------------------------

void TzbSqlSELECT::ClearTableReferences() {
  // A table this query owns is first made over to its entry, and only then does the entry let go
  // of it. Turning the two steps round would leave no table to make over, as the entry would
  // already have forgotten it.
  if (TablesReferencedByOrder) {
    for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
      TzbInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
      if (TzbSqlTableProxy* table = entry->Table(); table && table->OwnerObject() == this) table->SetOwner(entry);
      entry->SetTable(nullptr, true);
    }
    TablesReferencedByOrder->Clear();
  }
  // The aliases store positions in TablesReferencedByOrder, so both lists are emptied together. An
  // alias left behind would point at an entry that is gone or belongs to another table.
  if (TableAliases) TableAliases->Clear();
  Bound = false;
}

void TzbSqlSELECT::NoteBinding() noexcept {
  // fUnboundBeneath promises that nothing in this query or below it is bound, which lets Unbind
  // return at once. Any work that may bind something therefore withdraws the promise here and in
  // the queries around. A method that binds without calling this would leave tables held after an
  // Unbind of the outer query.
  fUnboundBeneath = false;
  // The walk ends at the first query around that is not left unbound:
  // those around it are not either.
  for (TzbSqlNode* node = Parent(); node; node = node->Parent())
    if (auto* outer = dynamic_cast<TzbSqlSELECT*>(node)) {
      if (!outer->fUnboundBeneath) return;
      outer->fUnboundBeneath = false;
    }
}

void TzbSqlSELECT::Bind(bool /*aPrebinding*/, TzbSqlContext* aContext) {
  // Binding recurses into nested queries, so the stack is checked before anything is changed.
  zbSqlCheckStack();
  NoteBinding();
  const TzbSqlFunctionLookupScope lookups;
  if (!Database() && Owner() && Owner()->Database()) SetDatabase(Owner()->Database());
  // Each call makes at most one rewrite and answers true if it did, so it is repeated until
  // nothing more changes: one rewrite may open the way for the next. Simplify clears
  // fFirstSimplify itself, so later binds skip the loop.
  if (fFirstSimplify)
    while (Simplify()) {
    }

  // TOP and the start row. A negative value of a parameter or an expression
  // is refused like a written one: taking it as no TOP would return every
  // row to a query that asked for a few.
  bool limitGiven = FFixedLimitInt != -1;
  if (fLimitIntFactor) {
    FLimitInt = LimitValue(fLimitIntFactor->GetValue(aContext));
    limitGiven = true;
  } else if (fLimitIntExp) {
    FLimitInt = LimitValue(fLimitIntExp->GetValue(aContext));
    limitGiven = true;
  } else {
    FLimitInt = FFixedLimitInt;
  }
  if (fLimitStartFactor)
    FLimitStart = LimitValue(fLimitStartFactor->GetValue(aContext));
  else if (fLimitStartExp)
    FLimitStart = LimitValue(fLimitStartExp->GetValue(aContext));
  else if (FFixedLimitStart != -1)
    FLimitStart = FFixedLimitStart;
  if (limitGiven) {
    if (FLimitInt < 0) throw EzbInternalSQLException(std::string("TOP must specify a value >= 0"));
    // For the start row -1 means that none was given. With a TOP, a start of 0 or -5 is refused
    // and 1 is the first row accepted.
    if (FLimitStart != -1 && FLimitStart < 1)
      throw EzbInternalSQLException(std::string("The optional start value on TOP must be 1 or greater"));
  }

  TzbSqlNodeUse use(*this);
  // Resolving columns and opening tables can lead back to this same query. The inner call returns
  // and leaves the work to the one in progress, which would otherwise lose the lists it is
  // filling.
  if (Binding) return;
  Binding = true;
  try {
    if (!zbSqlInsideStatement(this)) {
      // An outermost query may be bound again after its tables were closed. Its field references
      // in WHERE and HAVING are released first, so that they are looked up again in the newly
      // opened tables and do not keep fields of the former ones.
      const TzbSqlCallback unbind = [](TzbSqlNode* aNode, TObject*) {
        if (aNode->InheritsFrom(TzbSqlFieldRef::StaticClass())) static_cast<TzbSqlFieldRef*>(aNode)->Unbind();
      };
      if (FCondExpWhere) FCondExpWhere->Traverse(unbind, nullptr, false);
      if (FCondExpHaving) FCondExpHaving->Traverse(unbind, nullptr, false);
    }
    ClearTableReferences();
    // The tables open afresh: the row builder's sources and columns went.
    FRowBuilder.reset();
    TypeKnown = false;
    if (!FTableRefList) TableExpSelectAssertionFailure(__LINE__);
    // Each FROM item registers its tables with this query. The loops below, the column lookup and
    // the wildcard expansion work from the entries gathered here, in FROM order, so this has to
    // come after ClearTableReferences and before any of them.
    for (int32_t i = 0; i < FTableRefList->Count(); ++i)
      FTableRefList->GetTableRef(i)->AddTableReference(aContext, this);

    TzbInternalTableRefList& entries = *TablesReferencedByOrder;
    // Compares each named entry without an alias with those before it. FROM t, t is refused,
    // because t.x could mean either one; FROM t, t a passes, because the second has a name of its
    // own.
    for (int32_t j = 1; j < entries.Count(); ++j) {
      TzbInternalTableRef* later = entries.GetItem(j);
      if (later->UnNamed || !later->TableRef2 || !later->TableRef2->AliasStr().empty()) continue;
      for (int32_t i = 0; i < j; ++i) {
        TzbInternalTableRef* earlier = entries.GetItem(i);
        if (earlier->UnNamed || !earlier->TableRef2 || !earlier->TableRef2->AliasStr().empty()) continue;
        if (zbSqlSameName(earlier->TableRef2->TablenameStr(), later->TableRef2->TablenameStr()))
          throw EzbInternalSQLException("Ambiguous table reference: " + later->Name);
      }
    }

    for (int32_t i = 0; i < entries.Count(); ++i) {
      TzbInternalTableRef* entry = entries.GetItem(i);
      if (entry->Name.empty()) TableExpSelectAssertionFailure(__LINE__);
      if (entry->UnNamed) {
        // A derived table needs a name to be referred to by, except in a
        // routine or loop, which may read it as a whole.
        auto* ref = entry->TableExp ? dynamic_cast<TzbSqlTableRef*>(entry->TableExp->Parent()) : nullptr;
        TzbSqlSELECT* inner = entry->TableExp ? entry->TableExp->PlainSelect() : nullptr;
        if (inner && ref && ref->AliasStr().empty() && zbSqlInsideStatement(inner) && !inner->InRoutineOrLoop())
          throw EzbSqlException(std::string("Correlation name for subquery expected:\r") + inner->ToString());
        // The expression may give no table, and the entry then stays without one. That is not an
        // error here: the unqualified column lookup passes over such entries.
        if (!entry->Table()) {
          if (!entry->TableExp) TableExpSelectAssertionFailure(__LINE__);
          // The derived table's result, when its expression builds one.
          if (TzbSqlTableProxy* result = entry->TableExp->GetResultTable(aContext, true))
            entry->SetTable(result, false);
        }
        continue;
      }
      TzbSqlTableRef* ref = entry->TableRef2;
      if (!ref) TableExpSelectAssertionFailure(__LINE__);
      // A live result needs tables that can be written through; any other query opens them
      // read-only.
      TzbSqlTableProxy* table = ref->GetTable(aContext, this, RequestLive ? somWriteShared : somReadOnly);
      if (!table) {
        if (ref->FTablename.Token()) TableOpenTokenError(ref->FTablename.Token());
        TableOpenError(ref->TablenameStr(), ref->LocationStr());
      }
      entry->SetTable(table, false);
      // The handler is made once and used again by later binds. It captures this query and is how
      // a table that is asked to close gets the query to let go of it.
      if (!ssRequestClose)
        ssRequestClose = zbMakeRequestCloseHandler([this](TObject* aSender) { OnTableRequestClose(aSender); });
      table->SetCloseNotification(ssRequestClose);
    }

    // The order matters from here on. Wildcards need the opened tables, and they have to give way
    // to real columns before the column definitions are made from the select list. WHERE and
    // HAVING are resolved in between, when each table is known.
    ExpandWildcards(aContext);
    if (FCondExpWhere) FCondExpWhere->MatchType(aContext, zbtBoolean);
    if (FCondExpHaving) FCondExpHaving->MatchType(aContext, zbtBoolean);
    // WHERE is evaluated for each row before any grouping: an aggregate of
    // this query has no value there (one of an enclosing query's columns
    // has).
    if (FCondExpWhere)
      FCondExpWhere->Traverse(
          [&](TzbSqlNode* aNode, TObject*) {
            // The class reference answers faster than dynamic_cast at every node.
            if (!aNode->InheritsFrom(TzbSqlAggregate::StaticClass())) return;
            if (auto* aggregate = static_cast<TzbSqlAggregate*>(aNode); !aggregate->IsOuterAggregate(aContext))
              TzbSqlNode::SQLError("An aggregate cannot be used in WHERE: \"" + zbSqlTrimmed(aggregate->ToString()) +
                                   "\"");
          },
          nullptr, false);

    Columns().Clear();
    if (FSelectionList)
      for (int32_t i = 0; i < FSelectionList->Count(); ++i) FSelectionList->GetSelection(i)->AddColumnDef(*this);

    // Decided after the wildcard expansion and worked out afresh at each bind. Aggregates in
    // HAVING do not set it, as only the select list is searched.
    FHaveAggregates = false;
    if (FSelectionList)
      FSelectionList->Traverse(
          [this](TzbSqlNode* aNode, TObject*) {
            if (aNode->InheritsFrom(TzbSqlAggregate::StaticClass())) FHaveAggregates = true;
          },
          nullptr, false);

    // Checked last, because the type of an expression is known only after its columns are
    // resolved. Columns that carry no simple expression are passed over. The index test on the
    // name table leaves the type name empty instead of reading past its end.
    if (FDistinct)
      for (int32_t i = 0; i < Columns().Count(); ++i) {
        TzbColumn* column = Columns().GetColumn(i);
        auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(column->Info());
        if (!expression) continue;
        const TzbFieldType type = expression->GetType(aContext);
        if (DistinctComparable(type)) continue;
        const std::string typeName =
            static_cast<size_t>(type) < zbFieldTypeSqlNames.size() ? zbFieldTypeSqlNames[type].SqlName : "";
        SQLError(Format("The column %s%s has a data type (%s), which is not supported in DISTINCT operations",
                        {column->Name(), column->HasLocation() ? column->Location() : std::string(), typeName}));
      }
    // Set only when each step has succeeded. After an exception Bound is still false from
    // ClearTableReferences, and the next question that needs the binding starts it again; Binding
    // is reset on both ways out, or later calls would return at once without doing anything.
    Bound = true;
    Binding = false;
  } catch (...) {
    Binding = false;
    throw;
  }
}

void TzbSqlSELECT::OnTableRequestClose(TObject*) {
  // The use count is read under the container's lock, so it cannot change between the test and the
  // unbinding. While the query is in use its tables stay, and without a lock container the request
  // is passed over.
  const TzbIntf<IzbSqlLockContainer>& container = LockContainer();
  if (!container) return;
  container->Lock();
  try {
    if (container->UseCount() == 0) Unbind();
  } catch (...) {
    container->UnLock();
    throw;
  }
  container->UnLock();
}

void TzbSqlSELECT::Unbind() {
  // Nothing has been bound since the last Unbind, so the walk through the nested queries is saved.
  if (fUnboundBeneath) return;
  TzbSqlNodeUse use(*this);
  // Whatever reads from the tables lets go first: the FROM items, the row builder, the conditions
  // and the column expressions. The table entries and the result are released after them, so no
  // expression is left holding a field of a table that has gone.
  if (FTableRefList) FTableRefList->Unbind();
  FRowBuilder.reset();
  if (FCondExpWhere) FCondExpWhere->Unbind();
  if (FCondExpHaving) FCondExpHaving->Unbind();
  for (int32_t i = 0; i < Columns().Count(); ++i)
    if (auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(Columns().GetColumn(i)->Info())) expression->Unbind();
  ClearTableReferences();
  FreeResult();
  TypeKnown = false;
  Bound = false;
  // Set at the very end: if a step above throws, the flag stays false and the next call runs
  // through the whole list again.
  fUnboundBeneath = true;
}

void TzbSqlSELECT::ParametersChanged() {
  TzbSqlColumnListOwner::ParametersChanged();
  // The rows are built again at the next question; the proxy stays, as an
  // enclosing join's or query's kept row builder still reads from it.
  HaveData = false;
}

// Tries the rewrites in a fixed order and returns true after the first that changed the tree, so
// that the caller starts over on the new shape. False means that none applied, or that
// simplification is not allowed. Adding the one-row table does not count as a change.
bool TzbSqlSELECT::Simplify() {
  NoteBinding();
  fFirstSimplify = false;
  if (!AllowSimplification()) return false;
  // A SELECT of values without FROM reads the catalogue's one-row table;
  // that alone is no rewrite. A * has no table to stand for.
  if (!FTableRefList && FSelectionList && FSelectionList->Count() > 0 && !FSelectionList->IsStarSelection()) {
    FTableRefList = std::make_unique<TzbSqlTableRefList>(this);
    auto dummy = std::make_unique<TzbSqlTableRef>(FTableRefList.get());
    dummy->FTablename.SetStr("#dummy");
    FTableRefList->Add(dummy.release());
  }
  if (!FTableRefList) return false;
  if (FTableRefList->FlattenJoin()) return true;
  // WHERE and HAVING only accept or reject rows; the automatic filter
  // tables keep their columns.
  TzbSqlRowFilter rowFilter;
  // Collects the names under which the automatic filter tables can be referred to, the alias where
  // there is one and the table name otherwise. The simplification of WHERE and HAVING is given the
  // list.
  for (int32_t i = 0; i < FTableRefList->Count(); ++i)
    if (TzbSqlTableRef* ref = FTableRefList->GetTableRef(i); ref->IsAutoFilter())
      rowFilter.AutoFilterAliases.push_back(ref->AliasStr().empty() ? ref->TablenameStr() : ref->AliasStr());
  if (FCondExpWhere && FCondExpWhere->Simplify(&rowFilter)) return true;
  if (FCondExpHaving && FCondExpHaving->Simplify(&rowFilter)) return true;
  // An outer join whose null-extended side WHERE rejects in every OR-term
  // returns only the rows of the inner join.
  for (int32_t i = 0; FCondExpWhere && i < FTableRefList->Count(); ++i) {
    TzbSqlJoinTableExp* join = nullptr;
    if (!FTableRefList->GetTableRef(i)->IsLeftOrRightJoin(join) || !join) continue;
    // The null-extended side is the second operand of a left join and the first of a right join.
    // Rows without a partner there carry nulls in that side's columns.
    TzbSqlTableRef* side = join->FJoinType == jtLeftOuter ? join->TableRef2() : join->TableRef1();
    if (!side) continue;
    const std::string name = side->AliasStr().empty() ? side->TablenameStr() : side->AliasStr();
    if (name.empty() || FCondExpWhere->CondTermCount() == 0) continue;
    // Each OR-term needs at least one factor that rejects nulls on that side. With WHERE (p AND q)
    // OR r, it takes p or q, and r as well. If r does not reject them, a null-extended row could
    // still pass through r, and the join has to stay an outer one.
    bool rejects = true;
    for (int32_t t = 0; rejects && t < FCondExpWhere->CondTermCount(); ++t) {
      TzbSqlCondTerm* term = FCondExpWhere->GetCondTerm(t);
      rejects = false;
      for (int32_t f = 0; !rejects && f < term->CondFactorCount(); ++f)
        rejects = term->GetCondFactor(f)->IsNonNullFilterOn(name);
    }
    if (!rejects) continue;
    join->FJoinType = jtInner;
    return true;
  }
  // The second is tried only when the first changed nothing. An EXISTS turned into IN answers
  // true, so the next round can look at the new IN for a join.
  return InBecomesJoin() || ExistsBecomesIn();
}

bool TzbSqlSELECT::WhereIsValidFilterStatement() { return FCondExpWhere && FCondExpWhere->IsValidFilterStatement(); }

void TzbSqlSELECT::BindWhere(TzbSqlContext* aContext) {
  NoteBinding();
  if (!FCondExpWhere) TableExpSelectAssertionFailure(__LINE__);
  FCondExpWhere->Validate(aContext);
}

TzbSqlTriStateBool TzbSqlSELECT::EvaluateWhere(TzbSqlContext* aContext) {
  NoteBinding();
  // Testing a filter needs no stored result, so one that is still kept is dropped. The ownership
  // is asserted first, so that a table belonging to another object is not freed from here.
  if (FResultTable) {
    if (FResultTable->OwnerObject() != this) TableExpSelectAssertionFailure(__LINE__);
    FreeResult();
  }
  if (!FCondExpWhere) throw EzbInternalSQLException(std::string("No WHERE clause in SQL expression"));
  return FCondExpWhere->AsBoolean(aContext);
}

Variant TzbSqlSELECT::EvaluateFirst(TzbSqlContext* aContext) {
  NoteBinding();
  // A scalar sub-query answers its value; a filter its WHERE.
  if (dynamic_cast<TzbSqlFacSub*>(Parent())) return GetValue(aContext);
  if (!FCondExpWhere) throw EzbInternalSQLException(std::string("No WHERE clause in SQL expression"));
  return FCondExpWhere->GetValue(aContext);
}

// --- Column resolution ----------------------------------------------------------------

TzbSqlFieldProxy* TzbSqlSELECT::BindColumn(TzbSqlContext* aContext, bool aInAggregate,
                                           const std::string& aDatabaseName, const std::string& aTableName,
                                           const std::string& aColumnName, const TzbSqlSourceLoc& aSourceLoc,
                                           TzbSqlNode* aBindingNode, TzbSqlBindingStyle aBindingStyle,
                                           bool& aIsOuterReference, bool aMustSucceed) {
  // Lookups from a sub-query arrive with bsCorrelation. When GroupedFields is set, a field found
  // as a source is exchanged for the grouped one paired with it, so the sub-query reads the value
  // of the group instead of that of a source row. Fields without a pair, and other binding styles,
  // get the field as found.
  TzbSqlFieldProxy* field = BindOwnColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName, aSourceLoc,
                                          aBindingNode, aBindingStyle, aIsOuterReference, aMustSucceed);
  if (field && GroupedFields && aBindingStyle == bsCorrelation)
    for (const auto& [source, grouped] : *GroupedFields)
      if (source == field) return grouped;
  return field;
}

// A qualified name is looked for among the table names, then the aliases, then inside the FROM
// items such as joins, and last in the enclosing query. An unqualified one is looked for in each
// table here before going outward. With aMustSucceed a miss raises an error; without it most
// misses return null, so that a caller can go on looking.
TzbSqlFieldProxy* TzbSqlSELECT::BindOwnColumn(TzbSqlContext* aContext, bool aInAggregate,
                                              const std::string& aDatabaseName, const std::string& aTableName,
                                              const std::string& aColumnName, const TzbSqlSourceLoc& aSourceLoc,
                                              TzbSqlNode* aBindingNode, TzbSqlBindingStyle aBindingStyle,
                                              bool& aIsOuterReference, bool aMustSucceed) {
  NoteBinding();
  aIsOuterReference = false;
  if (!TablesReferencedByOrder) TableExpSelectAssertionFailure(__LINE__);
  TzbInternalTableRefList& entries = *TablesReferencedByOrder;
  // Stays -1 when the reference does not come from within FROM. Otherwise it is the index of the
  // FROM item that holds it, and the check on the table name below compares it with the entry
  // found.
  int32_t bindingPosition = -1;
  // The FROM entry the binding node lies in, if any: the walk up from it
  // ends at this query, not at the root through every query around it.
  if (aBindingNode && FTableRefList)
    for (const TzbSqlNode* node = aBindingNode; node && node != this; node = node->Parent())
      if (node->Parent() == FTableRefList.get()) {
        for (int32_t i = 0; i < FTableRefList->Count() && bindingPosition < 0; ++i)
          if (FTableRefList->GetTableRef(i) == node) bindingPosition = i;
        break;
      }

  if (!aTableName.empty()) {
    TzbSqlTableProxy* table = nullptr;
    const int32_t p = entries.IndexOf(aDatabaseName, aTableName);
    TzbInternalTableRef* byName = p >= 0 ? entries.GetItem(p) : nullptr;
    // A table with an alias is not reachable by its own name. With FROM orders o, the reference
    // orders.x finds the entry, fails this test and goes on to the alias lookup, where only o is
    // known.
    if (byName && (!byName->Table() || byName->Table()->Alias().empty())) {
      // A reference inside one FROM item may not name a neighbouring item. In FROM a, (SELECT a.x
      // ...) b the reference lies in item 1 while a is item 0, so it is refused here.
      if (bindingPosition != -1 && bindingPosition != p) {
        if (aMustSucceed) UnknownQualifiedColumnError(aTableName, aColumnName + aSourceLoc);
        return nullptr;
      }
      table = byName->Table();
      // The entry is known but its table is not open yet. FindTable is called for its effect on
      // the table reference, from which the proxy is then read and kept in the entry for the next
      // lookup.
      if (!table) {
        if (!aMustSucceed) return nullptr;
        if (byName->TableRef2) {
          FindTable(aContext, byName->TableRef2->Parent(), aDatabaseName, aTableName);
          table = byName->TableRef2->Table();
          if (table) byName->SetTable(table, false);
        }
        if (!table) throw EzbInternalSQLException("Table not resolved:" + byName->Name + aSourceLoc);
      }
    } else {
      const int aliasIndex = TableAliases ? TableAliases->IndexOf(aTableName) : -1;
      if (aliasIndex >= 0) {
        // The alias list stores the entry's position in the object pointer; here it is turned back
        // into a number.
        const auto position = static_cast<int32_t>(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex)));
        TzbInternalTableRef* entry = entries.GetItem(position);
        table = entry->Table();
        if (!table && entry->TableRef2) table = entry->TableRef2->GetResultTable(aContext);
        if (!table) {
          if (aMustSucceed) InvalidColumnRefError(aTableName + "." + aColumnName + aSourceLoc);
          return nullptr;
        }
      } else {
        TzbSqlFieldProxy* found = nullptr;
        // The search down into FROM can come back to this query through a nested item. BindingDown
        // makes that inner call skip the step, which would otherwise go round without end, and it
        // is cleared on the way out by an exception too.
        if (!BindingDown && (aBindingStyle == bsNormal || aBindingStyle == bsCorrelation) && FTableRefList) {
          BindingDown = true;
          try {
            found = FTableRefList->FindField(aContext, aDatabaseName, aTableName, aColumnName);
          } catch (...) {
            BindingDown = false;
            throw;
          }
          BindingDown = false;
        }
        if (found) return found;
        if (zbSqlInsideStatement(this)) {
          TzbSqlFieldProxy* answer = nullptr;
          // The enclosing query is asked without aMustSucceed, and an exception from it counts as
          // not found. The error raised further down then names the reference as it stands in this
          // query.
          if (TzbSqlNode* parent = ContextParent()) {
            try {
              answer = parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName, aSourceLoc,
                                          aBindingNode, bsCorrelation, aIsOuterReference, false);
            } catch (const Exception&) {
              answer = nullptr;
            }
          }
          if (answer) {
            aIsOuterReference = true;
            // The value now comes from a row of a query further out. Volatile answers true from
            // here on, because a result computed for one outer row does not hold for the next.
            FIsDependent = true;
            return answer;
          }
        }
        // No query around could name the table: the reference is wrong
        // whatever else it might be taken for.
        if (aMustSucceed || !zbSqlInsideStatement(this))
          InvalidColumnRefError(aTableName + "." + aColumnName + aSourceLoc);
        return nullptr;
      }
    }
    // Once the qualifier has matched a table of this query, the search does not go further out. A
    // table here hides one of the same name in an enclosing query, even when it lacks the column.
    TzbSqlFieldProxy* field = table->FieldByName(aColumnName);
    if (!field) {
      if (aMustSucceed || !zbSqlInsideStatement(this))
        UnknownQualifiedColumnError(aTableName, aColumnName + aSourceLoc);
      return nullptr;
    }
    // A sub-query in WHERE runs for each row before the grouping: it may
    // read any column; elsewhere only the grouping list's.
    const auto inWhere = [&] {
      for (TzbSqlNode* node = aBindingNode; node; node = node->Parent())
        if (node == FCondExpWhere.get()) return true;
      return false;
    };
    // In SELECT dept FROM emp GROUP BY dept, a sub-query in the select list may read emp.dept but
    // not emp.name, which can differ within a group. The walk in inWhere comes last, so it is made
    // only when the other tests have already failed.
    if (FGroupColumnList && aBindingStyle == bsCorrelation && !FGroupColumnList->Contains(aContext, aColumnName) &&
        !inWhere())
      throw EzbInternalSQLException(
          Format("Correlated column referenced must appear in the grouping list:%s.%s %s",
                 {aTableName, aColumnName, aSourceLoc.Str()}));
    return field;
  }

  TzbSqlFieldProxy* result = nullptr;
  for (int32_t i = 0; i < entries.Count(); ++i) {
    TzbInternalTableRef* entry = entries.GetItem(i);
    TzbSqlTableProxy* table = entry->Table();
    if (!table) continue;
    TzbSqlFieldProxy* field = table->FieldByName(aColumnName);
    // A join's result table is asked through the FROM list, which looks the column up among the
    // join's operands, so that the reference binds to the field found there.
    if (field && dynamic_cast<TzbSqlJoinTableExp*>(table->OwnerObject()) && FTableRefList)
      field = FTableRefList->FindField(aContext, aDatabaseName, "", aColumnName);
    if (field) {
      // The search goes on after the first hit in order to notice a second. A later field that is
      // an exact reference takes the place of the earlier one; an earlier exact one stands against
      // a later one that is not. When neither is exact, the name is ambiguous and refused.
      if (!result) {
        result = field;
      } else if (field->ExactReference()) {
        result = field;
      } else if (!result->ExactReference()) {
        TzbSqlTableProxy* earlier = result->OwnerTable();
        const std::string earlierName =
            earlier && dynamic_cast<TzbSqlJoinTableExp*>(earlier->OwnerObject())
                ? std::string("join result")
                : (earlier && !earlier->Alias().empty() ? earlier->Alias() : earlier ? earlier->Name() : "");
        throw EzbInternalSQLException(Format("Ambiguous column reference:\"%s\" - member of %s and %s %s",
                                             {aColumnName, table->Alias().empty() ? table->Name() : table->Alias(),
                                              earlierName, aSourceLoc.Str()}));
      }
    }
    if (entry->TableRef2 && entry->TableRef2->IsAmbiguousColumn(aColumnName))
      throw EzbInternalSQLException(Format("Ambiguous column reference:\"%s\" %s", {aColumnName, aSourceLoc.Str()}));
  }
  if (result) return result;

  TzbSqlFieldProxy* answer = nullptr;
  if (TzbSqlNode* parent = ContextParent()) {
    try {
      // Nothing here has the column, so the enclosing query is asked, with this query as the
      // binding node. An exception from outside is treated as not found, and the unknown-column
      // error below is raised for the place where the name was written.
      answer = parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName, aSourceLoc, this,
                                  bsCorrelation, aIsOuterReference, aMustSucceed);
    } catch (const Exception&) {
      answer = nullptr;
    }
  }
  if (!answer) {
    if (aMustSucceed) UnknownColumnError(aColumnName + aSourceLoc);
    return nullptr;
  }
  FIsDependent = aIsOuterReference;
  if (!aIsOuterReference && zbSqlInsideStatement(this)) {
    FIsDependent = true;
    TzbSqlTableProxy* table = answer->OwnerTable();
    if (table && FTableRefList)
      for (int32_t i = 0; i < FTableRefList->Count(); ++i)
        if (FTableRefList->GetTableRef(i)->TablenameStr() == table->Name()) FIsDependent = false;
  }
  return answer;
}

TzbSqlFieldProxy* TzbSqlSELECT::FindField(TzbSqlContext* aContext, const std::string& aFieldName,
                                          const std::string& aSourceLoc) {
  // The text is split at its first two dots. "db.t.f" first gives the table db and the column t.f;
  // the second dot then moves db to the database, t to the table and leaves f. "t.f" has no
  // database, and "f" alone is looked up unqualified.
  std::string database, table, column = aFieldName;
  if (const size_t dot = column.find('.'); dot != std::string::npos) {
    table = column.substr(0, dot);
    column = column.substr(dot + 1);
    if (const size_t second = column.find('.'); second != std::string::npos) {
      database = table;
      table = column.substr(0, second);
      column = column.substr(second + 1);
    }
  }
  bool outer = false;
  return BindColumn(aContext, false, database, table, column, aSourceLoc, nullptr, bsNormal, outer, true);
}

TzbSqlTableProxy* TzbSqlSELECT::FindTable(TzbSqlContext* aContext, TObject* aOwner, const std::string& aDatabaseName,
                                          const std::string& aTableName) {
  // Tables found for a caller that names no owner are owned by this query.
  TzbSqlNodeUse use(*this);
  return FTableRefList ? FTableRefList->FindTable(aContext, aOwner ? aOwner : this, aDatabaseName, aTableName)
                       : nullptr;
}

std::string TzbSqlSELECT::OutputColumnName(TzbSqlTableProxy* aTable, const std::string& aSourceName) {
  // Translates a source column into the name it has in the result: with SELECT name AS n, the
  // source name gives n. An item without AS does not end the search, and the source name itself is
  // the answer when no item renames it. A qualified item counts only if its qualifier is the name
  // of aTable.
  if (!FSelectionList) return aSourceName;
  for (int32_t i = 0; i < FSelectionList->Count(); ++i) {
    TzbSqlSelection* item = FSelectionList->GetSelection(i);
    TzbSqlFieldRef* ref = LeadingFieldRef(item->FSimpleExpression.get());
    if (!ref || ref->FieldNameStr() != aSourceName) continue;
    if (!ref->TableNameStr().empty() && (!aTable || ref->TableNameStr() != aTable->Name())) continue;
    if (item->FColumn) return item->FColumn->ColumnNameStr();
  }
  return aSourceName;
}

// --- Wildcard expansion -----------------------------------------------------------------

void TzbSqlSELECT::ExpandWildcards(TzbSqlContext* aContext) {
  // Assumed true until something speaks against it; the steps below clear it, for instance for a
  // list of several items or one that is no wildcard.
  FSelectStarFromSingleTable = true;
  const auto isWildcard = [](TzbSqlSelection* aItem) {
    bool single = false;
    TzbSqlFieldRef* ref = LeadingFieldRef(aItem->FSimpleExpression.get(), &single);
    // A wildcard is a lone reference without a field name: both * and t.* qualify, the second with
    // its table name set. The test for arguments keeps a call written with parentheses from being
    // taken for one.
    return ref && ref->FieldNameStr().empty() && single && !ref->HasArgs();
  };
  // A list without a wildcard stays as it is: neither it nor a copy of it
  // is laid anew, which for sub-queries among its items would copy every
  // query nested below at each level.
  if (!fOrigSelectionList && FSelectionList) {
    bool any = false;
    for (int32_t i = 0; !any && i < FSelectionList->Count(); ++i) any = isWildcard(FSelectionList->GetSelection(i));
    if (!any) {
      FSelectStarFromSingleTable = false;
      return;
    }
  }
  // The list as written is kept, because the expansion replaces the wildcard by columns. A later
  // bind starts again from a copy of the original, so that * follows the columns the tables have
  // at that time.
  if (fOrigSelectionList) {
    FSelectionList = zbSqlCloneAs(fOrigSelectionList.get(), this);
  } else if (FSelectionList) {
    fOrigSelectionList = zbSqlCloneAs(FSelectionList.get(), this);
  }
  if (!FSelectionList) return;
  TzbSqlSelectionList& list = *FSelectionList;
  if (list.Count() != 1) FSelectStarFromSingleTable = false;
  LogVerbose("* ExpandWildcards");
  if (!TablesReferencedByOrder) TableExpSelectAssertionFailure(__LINE__);
  TzbInternalTableRefList& entries = *TablesReferencedByOrder;

  // One selection per column of aTable, qualified by its alias or name.
  const auto columnsOf = [&](TzbSqlTableProxy* aTable, std::vector<std::unique_ptr<TzbSqlSelection>>& aOut) {
    // The alias comes first because an aliased table cannot be found by its own name when the new
    // references are resolved.
    const std::string qualifier = !aTable->Alias().empty() ? aTable->Alias() : aTable->Name();
    for (int32_t f = 0; f < aTable->FieldCount(); ++f) {
      TzbSqlFieldProxy* field = aTable->FieldC(f);
      if (field->IsHidden()) continue;
      auto selection = std::make_unique<TzbSqlSelection>(&list);
      selection->FSimpleExpression = ColumnExpression(selection.get(), qualifier, field->Name(), true);
      aOut.push_back(std::move(selection));
    }
  };
  // The columns of a join's operands for aQualifier (all for an empty one):
  // a column its USING list or NATURAL makes common comes once,
  // unqualified; the others qualified by their table. An operand that is
  // itself a join gives its operands' columns in turn, a derived table its
  // result's columns under its name.
  using TCollected = std::vector<std::pair<std::string, std::unique_ptr<TzbSqlSelection>>>;
  // A named std::function, because the lambda calls itself for joins nested in joins and an auto
  // variable could not be used in its own initializer.
  std::function<void(TzbSqlJoinTableExp&, const std::string&, TCollected&)> collectJoin;
  collectJoin = [&](TzbSqlJoinTableExp& aJoin, const std::string& aQualifier, TCollected& collected) {
    const auto find = [&](const std::string& aKey) {
      return std::find_if(collected.begin(), collected.end(),
                          [&](const auto& aEntry) { return zbSqlSameName(aEntry.first, aKey); });
    };
    const auto add = [&](const std::string& aKey, const std::string& aTable, const std::string& aField,
                         bool aNotQualifiable) {
      // The key decides what counts as the same column: the bare name for a common column,
      // table.field for the others. For a(id, x) JOIN b(id, y) USING (id), * gives id, a.x, b.y;
      // the id met again in a and in b is found under its key and dropped.
      if (find(aKey) != collected.end()) return;
      auto selection = std::make_unique<TzbSqlSelection>(&list);
      selection->FSimpleExpression = ColumnExpression(selection.get(), aTable, aField, false);
      selection->fNotQualifiable = aNotQualifiable;
      collected.emplace_back(aKey, std::move(selection));
    };
    TzbSqlUsingList* usingList = aJoin.UsingList();
    TzbSqlTableRef* first = aJoin.TableRef1();
    TzbSqlTableRef* second = aJoin.TableRef2();
    // Both sides open before NATURAL asks which columns they share.
    const auto nestedJoin = [](TzbSqlTableRef* aOperand) -> TzbSqlJoinTableExp* {
      return aOperand && aOperand->TablenameStr().empty() && aOperand->FTableExp
                 ? aOperand->FTableExp->FJoinTableExp.get()
                 : nullptr;
    };
    for (TzbSqlTableRef* operand : {first, second})
      if (operand && !nestedJoin(operand) && (!operand->TablenameStr().empty() || operand->FTableExp))
        operand->GetResultTable(aContext);
    const auto common = [&](const std::string& aField) {
      if (usingList && usingList->ReferencesFieldName(aField)) return true;
      return aJoin.FNatural && first && second && first->HasColumn(aField) && second->HasColumn(aField);
    };
    // The columns of USING lead the list for an unqualified *, in the order in which USING names
    // them. Those of NATURAL have no such list and appear where the first operand has them.
    if (aQualifier.empty() && usingList)
      for (int32_t u = 0; u < usingList->Count(); ++u) {
        const std::string name = usingList->GetUsingItem(u)->ColumnNameStr();
        add(name, "", name, true);
      }
    for (TzbSqlTableRef* operand : {first, second}) {
      if (!operand) continue;
      if (TzbSqlJoinTableExp* nested = nestedJoin(operand)) {
        collectJoin(*nested, aQualifier, collected);
        continue;
      }
      if (operand->TablenameStr().empty() && !operand->FTableExp) continue;
      TzbSqlTableProxy* table = operand->GetResultTable(aContext);
      if (!table) continue;
      const std::string name = operand->SQLName();
      const bool wanted = aQualifier.empty() || zbSqlSameName(aQualifier, name);
      for (int32_t f = 0; f < table->FieldCount(); ++f) {
        TzbSqlFieldProxy* field = table->FieldC(f);
        if (field->IsHidden()) continue;
        if (common(field->Name())) {
          // Common columns are added for a plain * only. With a qualifier they belong to both
          // sides and are left out, so a.* in the USING example above gives just a.x.
          if (aQualifier.empty()) add(field->Name(), "", field->Name(), usingList != nullptr);
        } else if (wanted) {
          add(name + "." + field->Name(), name, field->Name(), false);
        }
      }
    }
  };
  const auto joinColumns = [&](TzbSqlJoinTableExp& aJoin, const std::string& aQualifier,
                               std::vector<std::unique_ptr<TzbSqlSelection>>& aOut) {
    TCollected collected;
    collectJoin(aJoin, aQualifier, collected);
    for (auto& entry : collected) aOut.push_back(std::move(entry.second));
  };
  const auto joinOf = [](TzbInternalTableRef* aEntry) -> TzbSqlJoinTableExp* {
    return aEntry->TableExp ? aEntry->TableExp->FJoinTableExp.get() : nullptr;
  };
  // The list is laid anew: an item stays as it is, a wildcard gives way to
  // its columns.
  auto expanded = std::make_unique<TzbSqlSelectionList>(this);
  for (int32_t i = 0; i < list.Count(); ++i) {
    TzbSqlSelection* item = list.GetSelection(i);
    bool single = false;
    TzbSqlFieldRef* ref = LeadingFieldRef(item->FSimpleExpression.get(), &single);
    if (!ref || !ref->FieldNameStr().empty() || !single || ref->HasArgs()) {
      FSelectStarFromSingleTable = false;
      expanded->Add(item->Clone(expanded.get()));
      continue;
    }
    const std::string qualifier = ref->TableNameStr();
    const std::string database = ref->DatabaseName.Str();
    std::vector<std::unique_ptr<TzbSqlSelection>> added;
    if (qualifier.empty()) {
      for (int32_t e = 0; e < entries.Count(); ++e) {
        TzbInternalTableRef* entry = entries.GetItem(e);
        // A join is asked before the entry's table, because an entry for a join may have a result
        // table too, and taking that would give common columns twice or under the wrong qualifier.
        if (TzbSqlJoinTableExp* join = joinOf(entry))
          joinColumns(*join, "", added);
        else if (TzbSqlTableProxy* table = entry->Table())
          columnsOf(table, added);
      }
    } else {
      int32_t position = -1;
      const int aliasIndex = TableAliases ? TableAliases->IndexOf(qualifier) : -1;
      if (aliasIndex >= 0) {
        position = static_cast<int32_t>(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex)));
      } else {
        position = entries.IndexOf(database, qualifier);
        // An aliased table is named by its alias only.
        if (position >= 0 && entries.GetItem(position)->Table() &&
            !entries.GetItem(position)->Table()->Alias().empty())
          position = -1;
      }
      TzbSqlTableProxy* table = position >= 0 ? entries.GetItem(position)->Table() : nullptr;
      if (!table)
        for (int32_t e = 0; e < entries.Count(); ++e)
          if (TzbSqlJoinTableExp* join = joinOf(entries.GetItem(e))) joinColumns(*join, qualifier, added);
      if (!table && added.empty()) {
        // Neither an entry nor a join gave a column for the qualifier. A table reference that can
        // still be found means a known table with nothing to add; otherwise the name is wrong. The
        // outcome is noted before the delete, which applies to a standalone reference, as that one
        // belongs to the caller.
        TzbSqlTableRef* found = entries.FindTableRef(database, qualifier, aContext);
        const bool resolved = found != nullptr;
        if (found && found->IsStandalone) delete found;
        if (!resolved) throw EzbInternalSQLException("Unable to resolve table or alias " + qualifier + ".");
      } else if (table) {
        columnsOf(table, added);
      }
      if (entries.Count() != 1) FSelectStarFromSingleTable = false;
    }
    for (auto& selection : added) {
      // These items were created with the old list as their parent. It is destroyed when the new
      // list takes its place, so they have to be attached to the new one first, or their parent
      // pointers would dangle.
      selection->SetParent(expanded.get());
      expanded->Add(selection.release());
    }
  }
  // Ends the life of the old list, and with it the reference named list; nothing after this point
  // may use it.
  FSelectionList = std::move(expanded);
  if (TzbSqlBlock* block = ParentBlock(); block && block->VerboseLogging()) LogVerbose("Expanded to :\r" + ToString());
}

// --- The ORDER BY sort key ------------------------------------------------------------

namespace {

// Whether a result column's expression shows the reference aText.
bool Shows(TzbColumn* aColumn, const std::string& aText) {
  // Goes by what the column's expression refers to, not by the column's name: a column n made by
  // t.name AS n shows "t.name". A column without a simple expression, or one that does not begin
  // with a reference, shows nothing.
  auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aColumn->Info());
  TzbSqlFieldRef* ref = LeadingFieldRef(expression);
  return ref && zbSqlSameName(zbSqlTrimmed(ref->ToString()), aText);
}

int32_t FirstShowing(TzbColumnList& aColumns, const std::string& aText) {
  for (int32_t i = 0; i < aColumns.Count(); ++i)
    if (Shows(aColumns.GetColumn(i), aText)) return i;
  return -1;
}

// Whether the result column named aName can stand for a column of the table
// aAlias names: a column showing another table's column of that name cannot.
bool NamesColumnOf(TzbColumnList& aColumns, const std::string& aName, const std::string& aAlias,
                   const std::string& aTable) {
  // With SELECT b.id the result column id shows b.id, so it cannot stand for a.id: the qualifier b
  // is neither the alias nor the table asked for. A column that shows no reference, or an
  // unqualified one, is accepted, since nothing speaks against it.
  const int32_t i = aColumns.IndexOf(aName);
  if (i < 0) return false;
  TzbSqlFieldRef* ref = LeadingFieldRef(dynamic_cast<TzbSqlSimpleExpression*>(aColumns.GetColumn(i)->Info()));
  if (!ref) return true;
  const std::string text = zbSqlTrimmed(ref->ToString());
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return true;
  const std::string qualifier = zbSqlUnquote(text.substr(0, dot));
  return zbSqlSameName(qualifier, aAlias) || zbSqlSameName(qualifier, aTable);
}

}  // namespace

// Works in two stages. First the ORDER BY name is matched to a result column, by name, by the
// reference the column shows, by the table behind an alias and then by looser matches. Then that
// column is turned into a field number of aDict, which is what comes back; the two numberings need
// not agree.
int32_t TzbSqlSELECT::ResolveOrderColumn(TzbSqlContext* aContext, TzbDataDictionary& aDict,
                                         const std::string& aQualifiedName) {
  TzbFieldsDescriptor* fields = aDict.FieldsDescriptor();
  TzbColumnList& columns = Columns();
  int32_t i = columns.IndexOf(zbSqlUnquote(aQualifiedName));
  const size_t dot = aQualifiedName.find('.');
  const std::string columnPart =
      zbSqlUnquote(dot == std::string::npos ? aQualifiedName : aQualifiedName.substr(dot + 1));
  if (i == -1 && dot != std::string::npos) {
    i = FirstShowing(columns, aQualifiedName);
    if (i == -1) {
      std::string right;
      const std::string tablePart = zbSplitQualifiedNameUpper(aQualifiedName, '.', right);
      const int aliasIndex = TableAliases ? TableAliases->IndexOf(tablePart) : -1;
      if (aliasIndex >= 0) {
        // The ORDER BY may use an alias while the select item shows the table's own name. With
        // orders o in FROM, ORDER BY o.total is tried again as orders.total.
        const auto position = static_cast<int32_t>(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex)));
        i = FirstShowing(columns, TablesReferencedByOrder->GetItem(position)->Name + "." + columnPart);
      }
    }
    if (i == -1) {
      std::vector<TzbSqlFieldProxy*> fromFields;
      // Before any looser match is tried, the named table has to have such a column at all. A
      // misspelt name is reported here and cannot slip through by resembling some result column.
      if (FTableRefList) FTableRefList->FieldListFromTable(aContext, aQualifiedName.substr(0, dot), fromFields);
      const bool named = std::any_of(fromFields.begin(), fromFields.end(), [&](TzbSqlFieldProxy* aField) {
        return zbSqlSameName(aField->Name(), columnPart);
      });
      if (!named) UnknownColumnError(aQualifiedName);
      for (int32_t c = 0; c < columns.Count() && i == -1; ++c)
        if (Contains(TableExpSelectUpper(columns.GetColumn(c)->Name()), TableExpSelectUpper(columnPart))) i = c;
      if (i == -1) {
        // No result column fits, but the dictionary may hold the field on its own account. Its
        // number is then the answer directly, without going through a result column.
        const int32_t field = fields->GetFieldFromName(TableExpSelectUpper(columnPart));
        if (field >= 0) return field;
        UnknownColumnError(aQualifiedName);
      }
    }
  }
  if (i == -1 && dot == std::string::npos) {
    // Result columns can carry a qualified name. ORDER BY name finds the column T.NAME because it
    // contains .NAME; the dot in front keeps it from matching a column such as T.SURNAME.
    for (int32_t c = 0; c < columns.Count() && i == -1; ++c)
      if (Contains(TableExpSelectUpper(columns.GetColumn(c)->Name()), "." + TableExpSelectUpper(aQualifiedName))) i = c;
    if (i == -1) UnknownColumnError(columnPart);
  }
  // i is now a valid column index, as the failing ways above ended in an error. The dictionary is
  // asked for the column's full name first and then for the bare one, and last for a field whose
  // part after the dot agrees.
  int32_t field = fields->GetFieldFromName(columns.GetColumn(i)->Name());
  if (field < 0) field = fields->GetFieldFromName(columnPart);
  if (field >= 0) return field;
  int32_t matches = 0;
  for (int32_t f = 0; f < fields->FieldCount(); ++f) {
    const std::string name = fields->FieldDescriptor(f)->Name();
    const size_t fieldDot = name.find('.');
    if (fieldDot != std::string::npos && zbSqlSameName(name.substr(fieldDot + 1), columnPart)) {
      field = f;
      ++matches;
    }
  }
  // Only a single match may be taken. With the fields a.id and b.id, the name id counts two
  // matches and is refused, because sorting by either would be a guess.
  if (matches > 1)
    throw EzbInternalSQLException("Ambiguous unqualified column reference: \"" + columnPart + "\"");
  if (matches == 1) return field;
  UnknownColumnError(columnPart);
}

TzbIndexDescriptor* TzbSqlSELECT::BuildOrderByIndex(TzbSqlContext* aContext, TzbDataDictionary& aDict) {
  // Describes the sort as an index in the result's dictionary, with one key field per ORDER BY
  // item in the order written, the first item being the most significant. The index descriptor
  // returned was added to aDict's descriptor, not made for the caller.
  TzbIndexDescriptor* index = aDict.EnsureIndicesDescriptor()->AddIndex(
      "OrderByIndex", 0, idAll, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  auto* key = dynamic_cast<TzbCompKeyDescriptor*>(index->KeyDescriptor());
  if (!key || !FOrderList) TableExpSelectAssertionFailure(__LINE__);
  TzbFieldsDescriptor* fields = aDict.FieldsDescriptor();
  for (int32_t i = 0; i < FOrderList->Count(); ++i) {
    TzbSqlOrderItem* item = FOrderList->GetOrderItem(i);
    int32_t fieldNo = -1;
    if (item->FColumn) {
      const std::string name = item->FColumn->QualifiedName();
      fieldNo = ResolveOrderColumn(aContext, aDict, name);
      if (fieldNo < 0 || fieldNo >= fields->FieldCount())
        throw EzbInternalSQLException("Can't resolve order column '" + name + "' at " + item->FColumn->FieldNameLoc());
    } else {
      // ORDER BY positions count from 1, fields from 0: ORDER BY 2 means field 1. The limit is the
      // number of result columns as well as that of the fields, so a number cannot reach a field
      // the dictionary holds beyond the columns; 0 becomes -1 and is refused.
      fieldNo = item->FIndex - 1;
      if (fieldNo < 0 || fieldNo >= Columns().Count() || fieldNo >= fields->FieldCount())
        throw EzbInternalSQLException("Column index in ORDER BY out of range: " + std::to_string(item->FIndex));
    }
    TzbFieldDescriptor* fieldDesc = fields->FieldDescriptor(fieldNo);
    const TzbFieldType type = fieldDesc->FieldType();
    TzbKeyFieldDescriptor* keyField = nullptr;
    if (type == zbtChar || type == zbtWideChar || type == zbtShortString || type == zbtNullString ||
        type == zbtWideString) {
      // The static_cast depends on Add creating the class passed to it. Whoever changes that class
      // has to change the cast too. The string types get this text key, which can carry a locale;
      // other types take the plain one in the else branch.
      auto* text = static_cast<TzbTextKeyFieldDescriptor*>(
          key->Add(fieldNo, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>()));
      TzbLocaleDescriptor* own = fieldDesc->LocaleDescriptor();
      const int32_t named = item->GetLocale();
      // A locale is attached only when there is something to say: the column's own, a collation
      // named by the item, or comparison flags. Otherwise the key is left without one.
      if (own || named != 0 || item->Collation.FCompareFlags) {
        // The collation the item names, else the column's own.
        TzbLocaleDescriptor* locale = text->AddLocaleDescriptor();
        // A named collation replaces the column's locale and does not take over its flags; the
        // column's own flags come along only with its own locale. Flags written in the ORDER BY
        // item are set afterwards and so win in both cases.
        if (named != 0) {
          locale->SetLocale(static_cast<uint32_t>(named));
        } else if (own) {
          locale->SetLocale(own->Locale());
          locale->SetFlags(own->GetFlags());
        }
        if (TzbSqlCompareFlags* flags = item->Collation.FCompareFlags.get()) {
          locale->SetIgnoreKanaType(flags->FIgnoreKanaType);
          locale->SetIgnoreNonSpace(flags->FIgnoreNonSpace);
          locale->SetIgnoreSymbols(flags->FIgnoreSymbols);
          locale->SetIgnoreWidth(flags->FIgnoreWidth);
          locale->SetUseStringSort(flags->FUseStringSort);
        }
      }
      text->SetIgnoreCase(item->FIgnoreCase);
      keyField = text;
    } else {
      keyField = key->Add(fieldNo, TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>());
    }
    keyField->SetAscend(!item->FDescending);
    keyField->SetNullBehaviour(item->FNullBehaviour);
  }
  return index;
}

// Lists the ORDER BY columns that no result column shows, unquoted and without repeats. SELECT
// name FROM emp ORDER BY emp.salary gives emp.salary. The steps resemble those of
// ResolveOrderColumn but raise no error, so the two should be changed together.
std::vector<std::string> TzbSqlSELECT::OrderColumnsNotSelected() {
  std::vector<std::string> missing;
  if (!FOrderList) return missing;
  TzbColumnList& columns = Columns();
  for (int32_t i = 0; i < FOrderList->Count(); ++i) {
    TzbSqlOrderItem* item = FOrderList->GetOrderItem(i);
    // An item given by position refers to a result column by definition and cannot be missing.
    if (!item->FColumn) continue;
    const std::string q = item->FColumn->QualifiedName();
    bool found = columns.IndexOf(zbSqlUnquote(q)) >= 0;
    const size_t dot = q.find('.');
    if (!found && dot != std::string::npos) {
      const std::string columnPart = zbSqlUnquote(q.substr(dot + 1));
      found = FirstShowing(columns, q) >= 0 || FirstShowing(columns, columnPart) >= 0;
      // For a qualifier that is an alias, the column is tried once more under the real table name.
      // NamesColumnOf keeps a result column of the same name from another table from passing for
      // the one asked.
      const int aliasIndex = TableAliases ? TableAliases->IndexOf(q.substr(0, dot)) : -1;
      if (!found && aliasIndex >= 0) {
        const auto position = static_cast<int32_t>(reinterpret_cast<intptr_t>(TableAliases->Objects(aliasIndex)));
        const std::string table = TablesReferencedByOrder->GetItem(position)->Name;
        found = NamesColumnOf(columns, columnPart, zbSqlUnquote(q.substr(0, dot)), table) ||
                FirstShowing(columns, table + "." + columnPart) >= 0;
      }
    } else if (!found) {
      for (int32_t c = 0; c < columns.Count() && !found; ++c)
        found = Contains(TableExpSelectUpper(columns.GetColumn(c)->Name()), "." + TableExpSelectUpper(q));
    }
    if (!found && std::find(missing.begin(), missing.end(), zbSqlUnquote(q)) == missing.end())
      missing.push_back(zbSqlUnquote(q));
  }
  return missing;
}

// --- Questions ---------------------------------------------------------------------------

TzbSqlCondExp* TzbSqlSELECT::CondExpWhere() const { return FCondExpWhere.get(); }

bool TzbSqlSELECT::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  TzbSqlNodeUse use(*this);
  // Without a binding the conditions have no fields to compare with aTable. Only WHERE and HAVING
  // are asked; the select list plays no part in this answer.
  if (!Bound) Bind(false, aContext);
  return (FCondExpWhere && FCondExpWhere->DependsOn(aContext, aTable)) ||
         (FCondExpHaving && FCondExpHaving->DependsOn(aContext, aTable));
}

bool TzbSqlSELECT::IsCorrelatedSubquery(TzbSqlContext* aContext) {
  // FIsDependent is found out as a by-product of resolving columns, so it means nothing before the
  // query is bound.
  if (!Bound) Bind(true, aContext);
  return FIsDependent;
}

bool TzbSqlSELECT::AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) {
  // Stops at the first part that has an unqualified reference. aQualRefList is filled on the way,
  // so after false it may hold some names already and is not a complete list.
  if (!FSelectionList) return false;
  for (int32_t i = 0; i < FSelectionList->Count(); ++i) {
    TzbSqlSimpleExpression* expression = FSelectionList->GetSelection(i)->FSimpleExpression.get();
    if (expression && !expression->AllColumnReferencesQualified(aAliasName, aQualRefList)) return false;
  }
  if (FCondExpWhere && !FCondExpWhere->AllColumnReferencesQualified(aAliasName, aQualRefList)) return false;
  if (FCondExpHaving && !FCondExpHaving->AllColumnReferencesQualified(aAliasName, aQualRefList)) return false;
  if (FOrderList && !FOrderList->AllColumnReferencesQualified(aAliasName, aQualRefList)) return false;
  return true;
}

bool TzbSqlSELECT::SingleTableRef(std::string& aDatabaseName, std::string& aTableName) {
  if (!FTableRefList || FTableRefList->Count() != 1) return false;
  TzbSqlTableRef* ref = FTableRefList->GetTableRef(0);
  // A derived table or a join in FROM has no table name and answers false. The two output strings
  // are written only on success.
  if (ref->TablenameStr().empty()) return false;
  aDatabaseName = ref->FDatabaseName.Str();
  aTableName = ref->TablenameStr();
  return true;
}

bool TzbSqlSELECT::SingleColumnItem(std::string& aColumnName) {
  if (!FSelectionList || FSelectionList->Count() != 1) return false;
  bool single = false;
  TzbSqlFieldRef* ref = LeadingFieldRef(FSelectionList->GetSelection(0)->FSimpleExpression.get(), &single);
  // Accepts exactly one plain column. A wildcard has an empty field name and fails, as do a
  // function call with arguments and an expression such as a + 1, which begins with a column but
  // is not single.
  if (!single || !ref || ref->FieldNameStr().empty() || ref->HasArgs()) return false;
  aColumnName = ref->FieldNameStr();
  return true;
}

void TzbSqlSELECT::MatchType(TzbSqlContext* aContext, TzbFieldType, bool aAllowMultiple) {
  // A query used as a single value must have one select item; where several are allowed, the check
  // is left out. The requested type is not looked at. The result table is then set up.
  if (!aAllowMultiple && (!FSelectionList || FSelectionList->Count() != 1))
    SQLError("Single-column sub-query expected");
  EnsureResultTable(aContext, false, false);
}

bool TzbSqlSELECT::FromListRefersTo(const std::string& aTableName) {
  return FTableRefList && FTableRefList->RefersTo(aTableName);
}

bool TzbSqlSELECT::RefersTo(const std::string& aTableName) {
  // An alias equal to aTableName hides the table of that name: within this query the name means
  // the aliased table, so the answer is no before anything else is searched.
  if (FTableRefList)
    for (int32_t i = 0; i < FTableRefList->Count(); ++i)
      if (zbSqlSameName(FTableRefList->GetTableRef(i)->AliasStr(), aTableName)) return false;
  if (zbSqlSameName(TargetTablestr(), aTableName)) return true;
  if (FSelectionList)
    for (int32_t i = 0; i < FSelectionList->Count(); ++i)
      if (TzbSqlSimpleExpression* e = FSelectionList->GetSelection(i)->FSimpleExpression.get();
          e && e->RefersTo(aTableName))
        return true;
  return (FTableRefList && FTableRefList->RefersTo(aTableName)) ||
         (FCondExpWhere && FCondExpWhere->RefersTo(aTableName)) ||
         (FCondExpHaving && FCondExpHaving->RefersTo(aTableName));
}

bool TzbSqlSELECT::RefersTo2(const std::string& aTableName, const std::string& aColumnName) {
  if (FSelectionList)
    for (int32_t i = 0; i < FSelectionList->Count(); ++i)
      if (TzbSqlSimpleExpression* e = FSelectionList->GetSelection(i)->FSimpleExpression.get();
          e && e->RefersTo2(aTableName, aColumnName))
        return true;
  if (FOrderList && FOrderList->RefersTo(aTableName, aColumnName)) return true;
  if (FGroupColumnList && FGroupColumnList->ContainsColumn(aTableName, aColumnName)) return true;
  return (FCondExpWhere && FCondExpWhere->RefersTo2(aTableName, aColumnName)) ||
         (FCondExpHaving && FCondExpHaving->RefersTo2(aTableName, aColumnName));
}

bool TzbSqlSELECT::RefersToContextVars(TzbSqlContext* aContext) {
  // The answer is kept after the first call. Otherwise the query is bound before its expressions
  // are asked, unless Bind is already running further up the call chain, as it then must not be
  // started again.
  if (FContextVarsChecked) return FRefersToContextVars;
  if (!Bound && !Binding) Bind(true, aContext);
  bool refers = false;
  if (FSelectionList)
    for (int32_t i = 0; i < FSelectionList->Count() && !refers; ++i)
      if (TzbSqlSimpleExpression* e = FSelectionList->GetSelection(i)->FSimpleExpression.get())
        refers = e->RefersToContextVars(aContext);
  if (!refers && FCondExpWhere) refers = FCondExpWhere->RefersToContextVars(aContext);
  FRefersToContextVars = refers;
  FContextVarsChecked = true;
  return refers;
}

bool TzbSqlSELECT::RefersToTemp() { return FTableRefList && FTableRefList->RefersToTemp(); }

bool TzbSqlSELECT::IsResultTable(TzbSqlTableProxy* aTable) {
  return aTable && (aTable == FResultTable || (FTableRefList && FTableRefList->IsResultTable(aTable)));
}

void TzbSqlSELECT::LogNormal(const std::string& aText) {
  if (TzbSqlBlock* block = ParentBlock(); block && block->Logging()) block->LogNormal(aText);
}

void TzbSqlSELECT::LogVerbose(const std::string& aText) {
  if (TzbSqlBlock* block = ParentBlock(); block && block->VerboseLogging()) block->LogVerbose(aText);
}

// --- GROUP BY lists -------------------------------------------------------------------------

bool TzbSqlGroupColumnList::Contains(TzbSqlContext*, const std::string& aColName) const {
  if (aColName == "*") return true;
  // Compares field names only, without regard to a table qualifier; ContainsColumn is the stricter
  // question. Bind's column lookup uses this one for correlated references in a grouped query.
  for (int32_t i = 0; i < Count(); ++i)
    if (zbSqlSameName(GetGroupColumn(i)->FieldNameStr(), aColName)) return true;
  return false;
}

bool TzbSqlGroupColumnList::ContainsColumn(const std::string& aTableName, const std::string& aColumnName) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TzbSqlGroupColumn* column = GetGroupColumn(i);
    // A GROUP BY column written without a table matches whichever table is asked about; a
    // qualified one must agree in both parts.
    if ((column->TableNameStr().empty() || zbSqlSameName(column->TableNameStr(), aTableName)) &&
        zbSqlSameName(column->FieldNameStr(), aColumnName))
      return true;
  }
  return false;
}

// --- Select list and ORDER BY list -------------------------------------------------------

bool TzbSqlSelectionList::IsStarSelection() const {
  // Relies on a lone * printing as empty text, since its reference has neither a table nor a field
  // name, as AddSelectAll builds it. Simplify asks this before it gives a query without FROM its
  // one-row table.
  return Count() == 1 && zbSqlTrimmed(GetSelection(0)->ToString()).empty();
}

bool TzbSqlSelectionList::IsQualifiedColumnList(const std::string& aAliasName) const {
  if (aAliasName.empty()) return false;
  // The dot is part of the prefix, so the alias a does not match ab.x. Comparing in upper case
  // makes the test independent of how the alias was written. An empty list answers true, an empty
  // alias false.
  const std::string prefix = TableExpSelectUpper(aAliasName) + ".";
  for (int32_t i = 0; i < Count(); ++i)
    if (TableExpSelectUpper(zbSqlTrimmed(GetSelection(i)->ToString())).rfind(prefix, 0) != 0) return false;
  return true;
}

void TzbSqlSelectionList::QualifyColumns(const std::string& aTableName) {
  if (aTableName.empty()) return;
  const std::string prefix = TableExpSelectUpper(aTableName) + ".";
  for (int32_t i = 0; i < Count(); ++i) {
    TzbSqlSelection* item = GetSelection(i);
    // An item that already starts with the table name is left alone as a whole. In the others only
    // references without a table name are qualified, so b.y in x + b.y keeps its b.
    if (TableExpSelectUpper(zbSqlTrimmed(item->ToString())).rfind(prefix, 0) == 0) continue;
    item->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          // A name that stands for a function without a qualifier is no column, and putting a
          // table in front of it would change its meaning.
          if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode))
            if (ref->TableNameStr().empty() && !ref->IsUnqualifiedFunction()) ref->TableName.SetStr(aTableName);
        },
        nullptr, false);
  }
}

// Builds the form the rest of the code takes for *: a single field reference with both names left
// empty. ExpandWildcards recognises it by exactly that and replaces it by the columns.
void TzbSqlSelectionList::AddSelectAll() {
  auto selection = std::make_unique<TzbSqlSelection>(this);
  selection->FSimpleExpression = std::make_unique<TzbSqlSimpleExpression>(selection.get());
  TzbSqlTerm* term =
      selection->FSimpleExpression->AddTerm(std::make_unique<TzbSqlTerm>(selection->FSimpleExpression.get()));
  auto column = std::make_unique<TzbSqlFacColumn>(term);
  column->SetChild(std::make_unique<TzbSqlFieldRef>(column.get()));
  term->AddFactor(std::move(column));
  Add(selection.release());
}

int32_t TzbSqlOrderItem::GetLocale() {
  // 0 means that no collation has been looked up. The name is turned into a number at the first
  // call and kept for later ones. An item without a collation stays at 0, which BuildOrderByIndex
  // reads as a reason to use the column's own locale.
  if (Collation.FLocaleInt == 0 && !Collation.CollationNameStr().empty()) {
    Collation.FLocaleInt = zbLocaleIdFromName(Collation.CollationNameStr());
    if (Collation.FLocaleInt == -1)
      throw EzbInternalSQLException("Unknown collation:" + Collation.CollationNameStr());
  }
  return Collation.FLocaleInt;
}

bool TzbSqlOrderList::RefersTo(const std::string& aTableName, const std::string& aColumnName) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TzbSqlOrderColumn* column = GetOrderItem(i)->FColumn.get();
    // An item given by position has no column and matches nothing here. A column written without a
    // table is taken to match any table, so the answer leans towards yes when it is unclear.
    if (column && (column->TableNameStr().empty() || zbSqlSameName(column->TableNameStr(), aTableName)) &&
        zbSqlSameName(column->FieldNameStr(), aColumnName))
      return true;
  }
  return false;
}

bool TzbSqlOrderList::AllColumnReferencesQualified(const std::string& aAliasName, TStringList& aQualRefList) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TzbSqlOrderColumn* column = GetOrderItem(i)->FColumn.get();
    // A position names no column that would need a qualifier, so it passes. One unqualified column
    // is enough for false. Columns qualified with another alias are accepted too, but only those
    // of aAliasName are added to the list.
    if (!column) continue;
    if (column->TableNameStr().empty()) return false;
    if (zbSqlSameName(column->TableNameStr(), aAliasName)) aQualRefList.Add(column->FieldNameStr());
  }
  return true;
}
