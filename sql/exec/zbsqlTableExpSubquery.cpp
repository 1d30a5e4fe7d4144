// The questions a condition or an expression asks of a SELECT below it:
// ALL and ANY, IN, EXISTS, MATCH and the scalar value. Each is answered
// over the SELECT's kept result, which is built once while the SELECT is
// not volatile and for every question while it is.
#include "sql/exec/zbsqlTableExpSubquery.h"

#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/routines/zbsqlPSM.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpDataChange.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// Blanks and control characters off both ends of a text; other values stay.
Variant Trimmed(const Variant& aValue) {
  const std::u16string* text = aValue.OleStr();
  if (!text) return aValue;
  size_t begin = 0;
  size_t end = text->size();
  while (begin < end && (*text)[begin] <= u' ') ++begin;
  while (end > begin && (*text)[end - 1] <= u' ') --end;
  return Variant(text->substr(begin, end - begin));
}

// The values of aField over aTable's rows, first to last.
TzbSqlRowReader RowsOf(TzbSqlTableProxy* aTable, TzbSqlFieldProxy* aField) {
  return [aTable, aField, started = false](Variant& aRow) mutable {
    const bool more = started ? aTable->Next() : aTable->First();
    started = true;
    if (!more) return false;
    aRow = aField->GetValue(false);
    if (aRow.IsEmpty()) aRow = Variant::Null();
    return true;
  };
}

// The values of a keyed result's first column over its current range;
// none when an outer value is Null.
TzbSqlRowReader KeyedReader(TzbSqlTableProxy* aTable, bool aNone) {
  if (aNone) return [](Variant&) { return false; };
  return RowsOf(aTable, aTable->FieldC(0));
}

// The one column an IN or MATCH searches: the only one clients see.
TzbSqlFieldProxy* SearchedColumn(TzbSqlTableProxy* aTable) {
  if (aTable->VisibleFieldCount() != 1)
    throw EzbInternalSQLException(std::string("Error in IN clause: Single-column query expected"));
  return aTable->FirstVisibleField();
}

}  // namespace

std::string zbSqlValueText(const Variant& aValue) {
  if (aValue.IsNull() || aValue.IsEmpty()) return "<null>";
  return VarToStr(aValue);
}

namespace {

// The name a FROM entry is known by.
std::string KnownAs(TzbSqlTableRef& aRef) { return aRef.AliasStr().empty() ? aRef.TablenameStr() : aRef.AliasStr(); }

// Whether the rows of aSelect are those of its one plain table that its
// WHERE keeps: nothing groups, aggregates or limits them, so that a row
// with a given value exists exactly when some table row has it.
bool RowsAreFilteredTableRows(TzbSqlSELECT& aSelect) {
  if (aSelect.FGroupColumnList || aSelect.FCondExpHaving || aSelect.FHaveAggregates) return false;
  if (aSelect.FFixedLimitInt != -1 || aSelect.FFixedLimitStart != -1 || aSelect.LimitIntFactor() ||
      aSelect.LimitIntExp() || aSelect.LimitStartFactor() || aSelect.LimitStartExp())
    return false;
  if (!aSelect.FTableRefList || aSelect.FTableRefList->Count() != 1) return false;
  TzbSqlTableRef* ref = aSelect.FTableRefList->GetTableRef(0);
  if (ref->TablenameStr().empty() || ref->FTableExp || !ref->FDatabaseName.Str().empty()) return false;
  if (aSelect.FSelectionList)
    for (int32_t i = 0; i < aSelect.FSelectionList->Count(); ++i)
      if (TzbSqlSimpleExpression* item = aSelect.FSelectionList->GetSelection(i)->FSimpleExpression.get();
          item && item->IsAggregateExpression(false))
        return false;
  return true;
}

}  // namespace

bool TzbSqlSELECT::ExistsBecomesIn() {
  // One OR-term over one plain table: every factor of it must hold, and an
  // unknown IN rejects the row as a false EXISTS does.
  if (!FCondExpWhere || FCondExpWhere->CondTermCount() != 1 || !FTableRefList || FTableRefList->Count() != 1)
    return false;
  TzbSqlTableRef* outer = FTableRefList->GetTableRef(0);
  if (outer->TablenameStr().empty() || outer->FTableExp) return false;
  const std::string master = KnownAs(*outer);
  TzbSqlCondTerm* term = FCondExpWhere->GetCondTerm(0);
  for (int32_t f = 0; f < term->CondFactorCount(); ++f) {
    TzbSqlCondFactor* factor = term->GetCondFactor(f);
    auto* exists = dynamic_cast<TzbSqlCPExists*>(factor->CondPrimary());
    TzbSqlSELECT* sub = exists ? static_cast<TzbSqlSELECT*>(exists->Select()) : nullptr;
    if (factor->UnaryNot() || !sub || !RowsAreFilteredTableRows(*sub)) continue;
    const std::string detail = KnownAs(*sub->FTableRefList->GetTableRef(0));
    if (zbSqlSameName(detail, master)) continue;
    TzbSqlCondExp* where = sub->FCondExpWhere.get();
    if (!where || where->CondTermCount() != 1 || where->GetCondTerm(0)->CondFactorCount() != 1) continue;
    TzbSqlCondFactor* tie = where->GetCondTerm(0)->GetCondFactor(0);
    auto* equal = dynamic_cast<TzbSqlCPSimple*>(tie->CondPrimary());
    if (tie->UnaryNot() || !equal || equal->RelOp() != roEQ || equal->AllOrAnyClause() || !equal->SimpleExp2())
      continue;
    // One side a column of the outer table, the other one of the sub-query's.
    TzbSqlSimpleExpression* sides[2] = {equal->SimpleExp1(), equal->SimpleExp2()};
    int masterSide = -1;
    for (int i = 0; i < 2; ++i) {
      std::string table1, column1, table2, column2;
      if (!sides[i] || !sides[1 - i] || !sides[i]->IsColumn(table1, column1) ||
          !sides[1 - i]->IsColumn(table2, column2))
        continue;
      if (zbSqlSameName(table1, master) && (table2.empty() || zbSqlSameName(table2, detail))) masterSide = i;
    }
    if (masterSide < 0) continue;

    auto in = std::make_unique<TzbSqlCPIn>(factor);
    in->SetSimpleExp(zbSqlCloneAs(sides[masterSide], in.get()));
    auto clause = std::make_unique<TzbSqlInSub>(in.get());
    std::unique_ptr<TzbSqlSELECT> select = zbSqlCloneAs(sub, clause.get());
    select->FCondExpWhere.reset();
    select->FOrderList.reset();
    select->fOrigSelectionList.reset();
    select->FDistinct = true;
    select->FSpecialDistinct = true;
    select->FSelectionList = std::make_unique<TzbSqlSelectionList>(select.get());
    auto item = std::make_unique<TzbSqlSelection>(select->FSelectionList.get());
    item->FSimpleExpression = zbSqlCloneAs(sides[1 - masterSide], item.get());
    select->FSelectionList->Add(item.release());
    clause->SetSubQuery(std::move(select));
    in->SetInClause(std::move(clause));
    factor->SetCondPrimary(std::move(in));  // frees the EXISTS and its SELECT
    return true;
  }
  return false;
}

namespace {

// Every column aCondition names is qualified by aTable, and it holds no
// sub-query: it reads nothing but aTable's row.
bool ReadsOnlyTable(TzbSqlCondExp& aCondition, const std::string& aTable) {
  bool only = true;
  aCondition.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (dynamic_cast<TzbSqlSELECT*>(aNode)) only = false;
        if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode))
          only = only && ref->DatabaseName.Str().empty() && zbSqlSameName(ref->TableNameStr(), aTable);
      },
      nullptr, true);
  return only;
}

// aExpression's column references, qualified by aTable.
void QualifyAll(TzbSqlSimpleExpression& aExpression, const std::string& aTable) {
  aExpression.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode)) ref->TableName.SetStr(aTable);
      },
      nullptr, false);
}

}  // namespace

bool TzbSqlSELECT::InBecomesJoin() {

  // One OR-term over one aliased plain table, and nothing that a second
  // FROM entry could change: a limit would pick among rows in another
  // order, a live result needs its one table.
  if (!FCondExpWhere || FCondExpWhere->CondTermCount() != 1 || !FTableRefList || FTableRefList->Count() != 1)
    return false;
  if (RequestLive || FFixedLimitInt != -1 || FFixedLimitStart != -1 || fLimitIntFactor || fLimitIntExp ||
      fLimitStartFactor || fLimitStartExp)
    return false;
  TzbSqlTableRef* outer = FTableRefList->GetTableRef(0);
  const std::string alias = outer->AliasStr();
  const std::string database = outer->FDatabaseName.Str();
  if (alias.empty() || outer->TablenameStr().empty() || outer->FTableExp) return false;
  // Only A's columns are shown: a * would show the added table's column.
  if (!FSelectionList || FSelectionList->Count() == 0) return false;
  for (int32_t i = 0; i < FSelectionList->Count(); ++i) {
    TzbSqlSimpleExpression* item = zbSqlSelectedValue(FSelectionList->GetSelection(i)->FSimpleExpression.get());
    std::string table, column;
    if (!item || !item->IsColumn(table, column) || column.empty() || !zbSqlSameName(table, alias)) return false;
  }
  TzbSqlCondTerm* term = FCondExpWhere->GetCondTerm(0);
  for (int32_t f = 0; f < term->CondFactorCount(); ++f) {
    TzbSqlCondFactor* factor = term->GetCondFactor(f);
    auto* in = dynamic_cast<TzbSqlCPIn*>(factor->CondPrimary());
    auto* clause = in ? dynamic_cast<TzbSqlInSub*>(in->InClause()) : nullptr;
    TzbSqlSELECT* sub = clause && !clause->Negated() ? static_cast<TzbSqlSELECT*>(clause->SubQuery()) : nullptr;
    if (factor->UnaryNot() || !sub || !in->SimpleExp() || !RowsAreFilteredTableRows(*sub)) continue;
    std::string masterDatabase, masterTable, masterColumn;
    if (!in->SimpleExp()->IsColumn(masterDatabase, masterTable, masterColumn) ||
        !(masterTable.empty() || zbSqlSameName(masterTable, alias)) || !zbSameTextAscii(masterDatabase, database))
      continue;
    const std::string detail = KnownAs(*sub->FTableRefList->GetTableRef(0));
    if (zbSqlSameName(detail, alias)) continue;
    // The sub-query's one column, which the derived table selects.
    std::string column;
    if (!sub->SingleColumnItem(column)) continue;
    TzbSqlSimpleExpression* item = zbSqlSelectedValue(sub->FSelectionList->GetSelection(0)->FSimpleExpression.get());
    std::string itemTable, itemColumn;
    if (!item || !item->IsColumn(itemTable, itemColumn) || !(itemTable.empty() || zbSqlSameName(itemTable, detail))) continue;
    // Its WHERE either reads only its own table and goes along, or is the
    // tie c = A.m itself, which the join then makes.
    bool keepWhere = true;
    if (TzbSqlCondExp* where = sub->FCondExpWhere.get(); where && !ReadsOnlyTable(*where, detail)) {
      TzbSqlCondFactor* found = nullptr;
      std::string tiedMaster, tiedDatabase, tiedTable, tiedColumn;
      if (where->CondTermCount() != 1 || where->GetCondTerm(0)->CondFactorCount() != 1 ||
          !factor->ContainsCorrelatedInClause(database, alias, found, tiedMaster, tiedDatabase, tiedTable,
                                              tiedColumn) ||
          !zbSqlSameName(tiedColumn, column))
        continue;
      keepWhere = false;
    }

    const std::string name = "flattened_in_table_" + std::to_string(FTableRefList->Count());
    auto ref = std::make_unique<TzbSqlTableRef>(FTableRefList.get());
    ref->FAlias.SetStr(name);
    ref->FTableExp = std::make_unique<TzbSqlTableExp>(ref.get());
    TzbSqlTableExp& expression = *ref->FTableExp;
    expression.FNonJoinTableExp = std::make_unique<TzbSqlNonJoinTableExp>(&expression);
    TzbSqlNonJoinTableExp& nonJoin = *expression.FNonJoinTableExp;
    nonJoin.FNonJoinTableTerm = std::make_unique<TzbSqlNonJoinTableTerm>(&nonJoin);
    TzbSqlNonJoinTableTerm& tableTerm = *nonJoin.FNonJoinTableTerm;
    tableTerm.FNonJoinTablePrimary = std::make_unique<TzbSqlNonJoinTablePrimary>(&tableTerm);
    TzbSqlNonJoinTablePrimary& primary = *tableTerm.FNonJoinTablePrimary;
    primary.FSelectSt = zbSqlCloneAs(sub, &primary);
    TzbSqlSELECT& derived = *primary.FSelectSt;
    if (!keepWhere) derived.FCondExpWhere.reset();
    derived.FOrderList.reset();
    derived.fOrigSelectionList.reset();
    derived.FDistinct = true;
    derived.FSpecialDistinct = true;
    // The new nodes run under the statement's database and options.
    expression.SetDatabase(Database());
    derived.SetDatabase(Database());
    expression.SetUseIndexes(UseIndexes());
    derived.SetUseIndexes(UseIndexes());

    auto equal = std::make_unique<TzbSqlCPSimple>(factor);
    std::unique_ptr<TzbSqlSimpleExpression> joined = zbSqlCloneAs(item, equal.get());
    QualifyAll(*joined, name);
    std::unique_ptr<TzbSqlSimpleExpression> master = zbSqlCloneAs(in->SimpleExp(), equal.get());
    QualifyAll(*master, alias);
    equal->SetSimpleExp1(std::move(joined));
    equal->SetRelOp(roEQ);
    equal->SetSimpleExp2(std::move(master));
    FTableRefList->Add(ref.release());
    factor->SetCondPrimary(std::move(equal));  // frees the IN and its SELECT
    return true;
  }
  return false;
}

namespace {

// Types whose equality the keyed index decides as the comparison does:
// no collation, and the same type on both sides.
bool KeyableType(TzbFieldType aType) {
  switch (aType) {
    case zbtByte: case zbtWord16: case zbtWord32: case zbtInt8: case zbtInt16: case zbtInt32: case zbtInt64:
    case zbtAutoInc: case zbtDate:
      return true;
    default:
      return false;
  }
}

// Ends the walk of ReadsOnlyOwnRow at its first answer.
struct TSubqueryReadsOnlyOwnRowStop {};

// aNode reads only this SELECT's own row: no column of an outer query and
// no sub-query of its own. The walk stops at the first sub-query, so that
// asking at every level of queries nested in one another does not walk
// every query below each time.
bool ReadsOnlyOwnRow(TzbSqlNode& aNode, TzbSqlContext* aContext) {
  try {
    aNode.Traverse(
        [&](TzbSqlNode* aChild, TObject*) {
          if (aChild != &aNode && dynamic_cast<TzbSqlSELECT*>(aChild)) throw TSubqueryReadsOnlyOwnRowStop{};
          if (auto* ref = dynamic_cast<TzbSqlFieldRef*>(aChild); ref && ref->IsOuterReference(aContext))
            throw TSubqueryReadsOnlyOwnRowStop{};
        },
        nullptr, true);
  } catch (const TSubqueryReadsOnlyOwnRowStop&) {
    return false;
  }
  return true;
}

// A tie inner.c = outer value: c a column of the sub-query's table, the
// other side one outer column of the same keyable type.
bool IsTie(TzbSqlCondFactor& aFactor, TzbSqlContext* aContext, const std::string& aTable,
           TzbSqlSimpleExpression*& aInner, TzbSqlSimpleExpression*& aOuter) {
  auto* equal = dynamic_cast<TzbSqlCPSimple*>(aFactor.CondPrimary());
  if (aFactor.UnaryNot() || !equal || equal->RelOp() != roEQ || equal->AllOrAnyClause() || !equal->SimpleExp1() ||
      !equal->SimpleExp2())
    return false;
  TzbSqlSimpleExpression* sides[2] = {equal->SimpleExp1(), equal->SimpleExp2()};
  for (int i = 0; i < 2; ++i) {
    std::string table, column, outerTable, outerColumn;
    if (!sides[i]->IsColumn(table, column) || column.empty() || !(table.empty() || zbSqlSameName(table, aTable)) ||
        !ReadsOnlyOwnRow(*sides[i], aContext))
      continue;
    if (!sides[1 - i]->IsColumn(outerTable, outerColumn) || !sides[1 - i]->ContainsOuterReference(aContext)) continue;
    const TzbFieldType type = sides[i]->GetType(aContext);
    if (!KeyableType(type) || sides[1 - i]->GetType(aContext) != type) continue;
    aInner = sides[i];
    aOuter = sides[1 - i];
    return true;
  }
  return false;
}

}  // namespace

bool TzbSqlSELECT::KeyedRoadFits(TzbSqlContext* aContext) {
  // Only the outer row makes it volatile, and it runs as a query: a
  // data-change statement may change the table it reads while it runs.
  if (!FIsDependent || FDistinct || RequestLive || InRoutineOrLoop() || (aContext && aContext->IsSqlFilter) ||
      RefersToContextVars(aContext) || !TargetTablestr().empty() || !RowsAreFilteredTableRows(*this))
    return false;
  if (AssignmentOrChangeAbove()) return false;
  TzbSqlNode* parent = Parent();
  const bool exists = dynamic_cast<TzbSqlCPExists*>(parent) != nullptr;
  if (!exists && !dynamic_cast<TzbSqlInSub*>(parent) && !dynamic_cast<TzbSqlFacSub*>(parent) &&
      !dynamic_cast<TzbSqlAllOrAnyClause*>(parent) && !dynamic_cast<TzbSqlCPMatch*>(parent))
    return false;
  if (!exists) {
    // One plain item: the searched or returned value.
    if (!FSelectionList || FSelectionList->Count() != 1) return false;
    TzbSqlSelection* item = FSelectionList->GetSelection(0);
    std::string table, column;
    if (!item->FSimpleExpression || (item->FSimpleExpression->IsColumn(table, column) && column.empty()) ||
        !ReadsOnlyOwnRow(*item->FSimpleExpression, aContext))
      return false;
  }
  if (!FCondExpWhere || FCondExpWhere->CondTermCount() != 1) return false;
  const std::string table = KnownAs(*FTableRefList->GetTableRef(0));
  TzbSqlCondTerm* term = FCondExpWhere->GetCondTerm(0);
  std::vector<int32_t> ties;
  std::vector<TzbSqlSimpleExpression*> inner, outer;
  for (int32_t f = 0; f < term->CondFactorCount(); ++f) {
    TzbSqlCondFactor* factor = term->GetCondFactor(f);
    TzbSqlSimpleExpression* innerSide = nullptr;
    TzbSqlSimpleExpression* outerSide = nullptr;
    if (IsTie(*factor, aContext, table, innerSide, outerSide)) {
      ties.push_back(f);
      inner.push_back(innerSide);
      outer.push_back(outerSide);
    } else if (!ReadsOnlyOwnRow(*factor, aContext)) {
      return false;
    }
  }
  if (ties.empty()) return false;

  // The same SELECT without its ties, selecting the item and the tied
  // columns; hung below the predicate, whose kind would cut or sort its
  // build.
  if (!parent->Parent()) return false;
  std::unique_ptr<TzbSqlSELECT> keyed = zbSqlCloneAs(this, parent->Parent());
  TzbSqlCondTerm* keyedTerm = keyed->FCondExpWhere->GetCondTerm(0);
  std::vector<TzbSqlCondFactor*> dropped;
  for (int32_t f : ties) dropped.push_back(keyedTerm->GetCondFactor(f));
  for (TzbSqlCondFactor* factor : dropped) keyedTerm->RemoveFactor(factor);
  if (keyedTerm->CondFactorCount() == 0) keyed->FCondExpWhere.reset();
  keyed->FOrderList.reset();
  keyed->fOrigSelectionList.reset();
  keyed->FSelectionList = std::make_unique<TzbSqlSelectionList>(keyed.get());
  if (!exists)
    keyed->FSelectionList->Add(zbSqlCloneAs(FSelectionList->GetSelection(0), keyed->FSelectionList.get()).release());
  for (size_t i = 0; i < inner.size(); ++i) {
    auto item = std::make_unique<TzbSqlSelection>(keyed->FSelectionList.get());
    item->FSimpleExpression = zbSqlCloneAs(inner[i], item.get());
    item->FColumn = std::make_unique<TzbSqlColumn>(item.get());
    item->FColumn->ColumnName.SetStr("correlation_key_" + std::to_string(i));
    keyed->FSelectionList->Add(item.release());
  }
  keyed->SetDatabase(Database());
  keyed->SetUseIndexes(UseIndexes());
  fKeyedSelect = std::move(keyed);
  fKeyedOuter = std::move(outer);
  return true;
}

TzbSqlTableProxy* TzbSqlSELECT::KeyedRows(TzbSqlContext* aContext, bool& aNone) {
  aNone = false;
  if (fKeyedState < 0) return nullptr;
  if (fKeyedState == 0) {
    if (!Bound) Bind(true, aContext);
    fKeyedState = KeyedRoadFits(aContext) ? 1 : -1;
    if (fKeyedState < 0) return nullptr;
  }
  const int32_t keyCount = static_cast<int32_t>(fKeyedOuter.size());
  TzbSqlTableProxy* table = fKeyedSelect->FResultTable;
  if (!HaveData || !table || !fKeyedSelect->HaveData) {
    // Once per run: the statement's run clears HaveData. The indexed
    // table of the last run is not reused: the index changed its shape.
    fKeyedSelect->FreeResult();
    const int64_t before = fKeyedSelect->RowsReadByBuilds;
    table = fKeyedSelect->GetResultTable(aContext, true);
    RowsReadByBuilds += fKeyedSelect->RowsReadByBuilds - before;
    const int32_t first = table->FieldCount() - keyCount;
    std::vector<std::string> names;
    for (int32_t i = 0; i < keyCount; ++i) names.push_back(table->FieldC(first + i)->Name());
    if (table->IsTemp()) {
      table->AddIndex("CorrelationIndex", names, idAll, false, false);
      table->SetIndex("CorrelationIndex");
    }
    if (!table->IsTemp() || table->GetCurrentIndexIndex() < 0) {
      // No index to narrow by: the ordinary road, from now on.
      fKeyedState = -1;
      fKeyedSelect.reset();
      fKeyedOuter.clear();
      return nullptr;
    }
    HaveData = true;
  }
  TzbSqlVariantArray values;
  for (TzbSqlSimpleExpression* outer : fKeyedOuter) {
    Variant value = outer->GetValue(aContext);
    // An unknown tie rejects every row.
    if (value.IsNull() || value.IsEmpty()) {
      aNone = true;
      return table;
    }
    values.push_back(std::move(value));
  }
  table->SetRange(values, values, keyCount, keyCount, true, true, 0);
  return table;
}

bool HasExactlyOneRow(TzbSqlTableProxy* aTable) { return aTable->First() && !aTable->Next(); }

bool TzbSqlSELECT::ResultHoldsNull() {
  if (fResultHoldsNull < 0) {
    TzbSqlFieldProxy* field = FResultTable->FirstVisibleField();
    bool holds = false;
    for (bool more = FResultTable->First(); more && !holds; more = FResultTable->Next()) holds = field->IsNull();
    fResultHoldsNull = holds ? 1 : 0;
  }
  return fResultHoldsNull == 1;
}

Variant TzbSqlSELECT::CheckAllValues(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue) {
  TzbSqlNodeUse use(*this);
  bool none = false;
  if (TzbSqlTableProxy* keyed = KeyedRows(aContext, none))
    return zbSqlAllValues(aOperator, aValue, KeyedReader(keyed, none));
  EnsureResultTable(aContext, true, false);
  return zbSqlAllValues(aOperator, aValue, RowsOf(FResultTable, FResultTable->FirstVisibleField()));
}

Variant TzbSqlSELECT::CheckAnyValue(TzbSqlContext* aContext, TzbSqlRelOp aOperator, const Variant& aValue) {
  TzbSqlNodeUse use(*this);
  bool none = false;
  if (TzbSqlTableProxy* keyed = KeyedRows(aContext, none))
    return zbSqlAnyValue(aOperator, aValue, KeyedReader(keyed, none));
  EnsureResultTable(aContext, true, false);
  return zbSqlAnyValue(aOperator, aValue, RowsOf(FResultTable, FResultTable->FirstVisibleField()));
}

Variant TzbSqlSELECT::CheckForValue(TzbSqlContext* aContext, const Variant& aValue, bool aPadSpace) {
  TzbSqlNodeUse use(*this);
  bool none = false;
  TzbSqlTableProxy* keyed = KeyedRows(aContext, none);
  // Even NULL IN (...) builds the result: over no rows it is False, not
  // unknown.
  if (!keyed) EnsureResultTable(aContext, true, false);
  TzbSqlFieldProxy* field = keyed ? keyed->FieldC(0) : SearchedColumn(FResultTable);
  TzbSqlAbstractCursor* cursor = keyed ? nullptr : FResultTable->Cursor();
  const bool text = field->GetType() == zbtNullString;
  // A fixed-length column's key loses the trailing blanks of the value
  // looked up, which the row test below keeps unless the value is padded.
  const std::u16string* valueText = aValue.OleStr();
  const bool keyTrims = text && field->GetDecimals() != 0 && !aPadSpace && valueText && !valueText->empty() &&
                        valueText->back() == u' ';
  if (!keyed && !aValue.IsNull() && !aValue.IsEmpty() && !Volatile(aContext) && cursor && !keyTrims &&
      FResultTable->GetCurrentIndexIndex() >= 0) {
    // The result is sorted on its columns, the searched one first: a key
    // look-up, which compares as the index does and trims nothing.
    if (cursor->sacHasKey(field->Index(), aValue)) return Variant(true);
    return ResultHoldsNull() ? Variant::Null() : Variant(false);
  }
  const bool trimRows = aPadSpace || (text && field->GetDecimals() != 0);
  const Variant tested = aPadSpace && text ? Trimmed(aValue) : aValue;
  const uint32_t lcid = field->GetLocale();
  const uint32_t flags = field->GetLocaleFlags();
  return zbSqlInValues(tested, keyed ? KeyedReader(keyed, none) : RowsOf(FResultTable, field), [&](const Variant& aLeft, const Variant& aRow) {
    return zbSqlCompareVariants(aLeft, trimRows && text ? Trimmed(aRow) : aRow, lcid, flags) == 1;
  });
}

bool TzbSqlSELECT::CheckNonEmpty(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  bool none = false;
  if (TzbSqlTableProxy* keyed = KeyedRows(aContext, none)) return !none && keyed->First();
  EnsureResultTable(aContext, true, true);
  return FResultTable->First();
}

bool TzbSqlSELECT::Match(TzbSqlContext* aContext, const Variant& aValue, bool aUnique, TzbSqlMatchOption) {
  TzbSqlNodeUse use(*this);
  bool none = false;
  TzbSqlTableProxy* keyed = KeyedRows(aContext, none);
  if (!keyed) EnsureResultTable(aContext, true, false);
  if (aValue.IsNull() || aValue.IsEmpty()) return true;
  TzbSqlFieldProxy* field = keyed ? keyed->FieldC(0) : SearchedColumn(FResultTable);
  const uint32_t lcid = field->GetLocale();
  const uint32_t flags = field->GetLocaleFlags();
  return zbSqlMatchValues(aValue, aUnique, keyed ? KeyedReader(keyed, none) : RowsOf(FResultTable, field), [&](const Variant& aLeft, const Variant& aRow) {
    return zbSqlCompareVariants(aLeft, aRow, lcid, flags) == 1;
  });
}

Variant TzbSqlSELECT::GetValue(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  bool none = false;
  TzbSqlTableProxy* keyed = KeyedRows(aContext, none);
  if (keyed && none) return Variant::Null();
  if (!keyed) EnsureResultTable(aContext, true, true);
  TzbSqlTableProxy* rows = keyed ? keyed : FResultTable;
  if (!rows->First()) return Variant::Null();
  const Variant first = rows->FieldC(0)->GetValue(false);
  if (rows->Next())
    throw EzbInternalSQLException("Scalar sub-query expected:\"" + ToString() +
                                  "\". First two row values in sub-query result were: (" + zbSqlValueText(first) +
                                  "),(" + zbSqlValueText(rows->FieldC(0)->GetValue(false)) + ")");
  if (!keyed && FResultTable->VisibleFieldCount() > 1)
    throw EzbSqlException("Single-value query expected:\"" + ToString() + "\"");
  return first.IsEmpty() ? Variant::Null() : first;
}
