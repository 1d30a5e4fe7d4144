// Joined tables at run time: the questions enclosing nodes ask of a join,
// and its result.
#include "sql/exec/zbsqlTableExpJoin.h"

#include "dictionary/zbsdServerServices.h"
#include "sql/expr/zbsqlCondExpCase.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlRowRange.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

namespace {

// Detaches the table from its owner before deleting it, so the proxy no longer names the join
// while it is destroyed. It takes nil and throws nothing, which lets it serve as the deleter of
// the owning pointers in BuildResult and Execute.
void TableExpJoinFreeTable(TzbSqlTableProxy* aTable) noexcept {
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
}

}  // namespace

// The members are cleared before the table goes, so nothing reached from the deletion finds a
// half-freed result here. A table whose owner is no longer this join is only forgotten, not
// deleted.
void TzbSqlJoinTableExp::FreeResult() noexcept {
  TzbSqlTableProxy* result = FResultTable;
  FResultTable = nullptr;
  HaveData = false;
  if (result && result->OwnerObject() == this) TableExpJoinFreeTable(result);
}

// --- Binding -----------------------------------------------------------------

namespace {

// The name a query can use for this operand: the alias hides the table name, so for "t1 a" it is
// "a". It can come out empty, and the callers test for that before comparing.
std::string OperandName(TzbSqlTableRef& aRef) {
  return aRef.AliasStr().empty() ? aRef.TablenameStr() : aRef.AliasStr();
}

bool HasColumnNamed(const std::vector<std::string>& aNames, const std::string& aName) {
  for (const std::string& name : aNames)
    if (zbSqlSameName(name, aName)) return true;
  return false;
}

}  // namespace

void TzbSqlJoinTableExp::ClearColumns() noexcept {
  FRowBuilder.reset();  // it holds the generated condition and the merged columns
  // Columns holds bare pointers into MergedColumns, which owns the expressions, so both lists have
  // to be emptied together.
  Columns.clear();
  MergedColumns.clear();
  UsingCondExp.reset();
}

namespace {

// t.f as a one-factor expression bound to aField.
std::unique_ptr<TzbSqlSimpleExpression> TableExpJoinColumnExpression(TzbSqlNode* aParent, const std::string& aTable,
                                                         TzbSqlFieldProxy* aField) {
  auto expression = std::make_unique<TzbSqlSimpleExpression>(aParent);
  TzbSqlTerm* term = expression->AddTerm(std::make_unique<TzbSqlTerm>(expression.get()));
  auto column = std::make_unique<TzbSqlFacColumn>(term);
  auto ref = std::make_unique<TzbSqlFieldRef>(column.get());
  ref->TableName.SetStr(aTable);
  ref->SetFieldNameStr(aField->Name());
  // The field is set directly next to its name, so the reference already points at the operand's
  // own field and does not depend on a search by table and column name.
  ref->SetField(aField);
  column->SetChild(std::move(ref));
  term->AddFactor(std::move(column));
  return expression;
}

}  // namespace

// The equalities and output columns of NATURAL or USING: the common
// columns first (merged, or the side the join type picks), then the other
// left columns, then the other right ones.
void TzbSqlJoinTableExp::BindCommonColumns(TzbSqlContext* aContext) {
  // The generated condition is kept apart from FCondExp, the ON condition as written. BuildResult
  // hands the row builder this one when it exists and FCondExp otherwise.
  UsingCondExp = std::make_unique<TzbSqlCondExp>(this);
  auto term = std::make_unique<TzbSqlCondTerm>(UsingCondExp.get());
  const std::string leftName = FTableRef1->SQLName();
  const std::string rightName = FTableRef2->SQLName();
  // Adds one "left = right" factor to the term. The factors of a term are joined by AND, so USING
  // (a, b) becomes left.a = right.a AND left.b = right.b.
  const auto equal = [&](TzbSqlFieldProxy* aLeft, TzbSqlFieldProxy* aRight) {
    auto factor = std::make_unique<TzbSqlCondFactor>(term.get());
    auto comparison = std::make_unique<TzbSqlCPSimple>(factor.get());
    comparison->SetSimpleExp1(TableExpJoinColumnExpression(comparison.get(), leftName, aLeft));
    comparison->SetSimpleExp2(TableExpJoinColumnExpression(comparison.get(), rightName, aRight));
    comparison->SetRelOp(roEQ);
    factor->SetCondPrimary(std::move(comparison));
    term->AddCondFactor(std::move(factor));
  };
  // Adds an output column that is COALESCE of both sides, with the wider field as first argument.
  // The column keeps the left name and left field whichever argument leads; BuildResult takes
  // type, size and decimals from the expression. MergedColumns owns the expression and Columns
  // only points to it, which stays valid when the vectors grow because the expression itself does
  // not move.
  const auto merge = [&](TzbSqlFieldProxy* aLeft, TzbSqlFieldProxy* aRight, bool aStrict) {
    auto expression = std::make_unique<TzbSqlSimpleExpression>(this);
    TzbSqlTerm* outer = expression->AddTerm(std::make_unique<TzbSqlTerm>(expression.get()));
    auto factor = std::make_unique<TzbSqlFacFunc>(outer);
    auto coalesce = std::make_unique<TzbSqlsfCoalesce>(factor.get());
    coalesce->SetStrictTypes(aStrict);
    const bool leftFirst = zbSqlWiderFieldOf(aLeft, aRight) == aLeft;
    coalesce->AddArg(TableExpJoinColumnExpression(coalesce.get(), leftFirst ? leftName : rightName, leftFirst ? aLeft : aRight));
    coalesce->AddArg(TableExpJoinColumnExpression(coalesce.get(), leftFirst ? rightName : leftName, leftFirst ? aRight : aLeft));
    factor->SetChild(std::move(coalesce));
    outer->AddFactor(std::move(factor));
    Columns.push_back({aLeft->Name(), aLeft, expression.get()});
    MergedColumns.push_back(std::move(expression));
  };
  // Index of the output column with this name, ignoring case, or -1. It looks at the columns
  // gathered so far, so its answer changes as the loops below add more.
  const auto position = [&](const std::string& aName) -> int32_t {
    for (size_t i = 0; i < Columns.size(); ++i)
      if (zbSqlSameName(Columns[i].Name, aName)) return static_cast<int32_t>(i);
    return -1;
  };
  // How many leading entries of Columns are merged USING columns. It stays 0 for NATURAL, where
  // the test in the last loop does not need it.
  int32_t common = 0;
  if (FNatural) {
    for (int32_t i = 0; i < TL2->FieldCount(); ++i) {
      TzbSqlFieldProxy* left = TL2->FieldC(i);
      TzbSqlFieldProxy* right = TR2->FieldByName(left->Name());
      if (!right) continue;
      // The mark is set on both operand fields, and BuildResult carries it over to the result's
      // field, so it survives into an enclosing node.
      left->SetExactReference(true);
      right->SetExactReference(true);
      equal(left, right);
      TzbSqlFieldProxy* wider = zbSqlWiderFieldOf(left, right);
      // The value must come from a side that has a row. A right join takes the right field, since
      // the left one is null in unmatched rows; a full join can lack either side and needs the
      // merge. An inner join has equal values on both sides, so the wider field serves.
      switch (FJoinType) {
        case jtRightOuter: Columns.push_back({left->Name(), right}); break;
        case jtFullOuter: merge(left, right, false); break;
        // The left side, which every row has, in the combined type.
        case jtLeftOuter: Columns.push_back({left->Name(), left, nullptr, wider == left ? nullptr : wider}); break;
        default: Columns.push_back({wider->Name(), wider}); break;
      }
    }
  } else {
    // Each listed name must exist in both operands; the first one missing on either side raises an
    // error naming that side.
    for (int32_t u = 0; u < FUsingList->Count(); ++u) {
      const std::string name = FUsingList->GetUsingItem(u)->ColumnNameStr();
      TzbSqlFieldProxy* left = TL2->FieldByName(name);
      if (!left) UnknownQualifiedColumnError(leftName, name);
      TzbSqlFieldProxy* right = TR2->FieldByName(name);
      if (!right) UnknownQualifiedColumnError(rightName, name);
      left->SetExactReference(true);
      right->SetExactReference(true);
      // Checked while binding, before this column is merged, so a query that qualifies it fails
      // here and no rows are made.
      CheckQualifiedUse(name);
      left->SetSlaveField(right);
      right->SetSlaveField(left);
      equal(left, right);
      merge(left, right, FJoinType != jtFullOuter);
    }
    common = static_cast<int32_t>(Columns.size());
  }
  // An empty term is not added to the condition. Once the term has been moved, no further equality
  // can be added through the lambda above, so all common columns must be handled before this
  // point.
  if (term->CondFactorCount() > 0) {
    UsingCondExp->AddCondTerm(std::move(term));
    UsingCondExp->MatchType(aContext, zbtBoolean);
  } else {
    UsingCondExp.reset();  // no common column: every pair of rows qualifies
  }
  // The left fields that are already present as common columns are passed over, so each common
  // column appears once, at the front.
  for (int32_t i = 0; i < TL2->FieldCount(); ++i)
    if (position(TL2->FieldC(i)->Name()) < 0) Columns.push_back({TL2->FieldC(i)->Name(), TL2->FieldC(i)});
  for (int32_t i = 0; i < TR2->FieldCount(); ++i) {
    TzbSqlFieldProxy* field = TR2->FieldC(i);
    const int32_t at = position(field->Name());
    // A right field is dropped only when it is a common column. Under NATURAL every name shared
    // with the left side is one. Under USING (id), with id and name on both sides, Columns is id,
    // name by now: the right id is found at 0, below common = 1, and dropped, while the right name
    // is found at 1 and kept under a new name.
    if (at >= 0 && (FNatural || at < common)) continue;
    std::string name = field->Name();
    // Numbering starts at 2 and goes on until the name is free: a second "name" becomes name_2, or
    // name_3 when name_2 is taken too.
    for (int32_t n = 2; position(name) >= 0; ++n) name = field->Name() + "_" + std::to_string(n);
    Columns.push_back({name, field});
  }
}

// A column USING merges belongs to neither side: naming it with a side's
// qualifier in the select list or GROUP BY is refused.
void TzbSqlJoinTableExp::CheckQualifiedUse(const std::string& aColumnName) {
  auto* select = dynamic_cast<TzbSqlSELECT*>(OwnerSelectNode());
  // The check applies only when the owning query is a SELECT; under another kind of node there is
  // no select list or grouping to look at.
  if (!select) return;
  if (select->FSelectionList)
    for (int32_t i = 0; i < select->FSelectionList->Count(); ++i) {
      TzbSqlSimpleExpression* expression = select->FSelectionList->GetSelection(i)->FSimpleExpression.get();
      // Selections without an expression of their own name no column and are passed over.
      if (!expression) continue;
      for (TzbSqlTableRef* ref : {FTableRef1.get(), FTableRef2.get()}) {
        const std::string qualifier = OperandName(*ref);
        if (!qualifier.empty() && expression->RefersTo(qualifier) && expression->RefersTo2(qualifier, aColumnName))
          throw EzbInternalSQLException("Qualified selection reference of field used in using clause is not allowed (" +
                                        qualifier + "." + aColumnName + ")!");
      }
    }
  if (select->FGroupColumnList)
    for (int32_t i = 0; i < select->FGroupColumnList->Count(); ++i) {
      const std::string text = zbSqlTrimmed(select->FGroupColumnList->GetGroupColumn(i)->ToString());
      for (TzbSqlTableRef* ref : {FTableRef1.get(), FTableRef2.get()})
        if (zbSqlSameName(text, ref->TablenameStr() + "." + aColumnName))
          throw EzbInternalSQLException("Qualified grouping reference of field used in using clause is not allowed (" +
                                        ref->TablenameStr() + "." + aColumnName + ")!");
    }
}

// Opens both operands and works out the output columns and the condition; it makes no rows of this
// join. Binding guards against coming back in while the operands open, and Bound is set only at
// the end, so a failed attempt leaves the node unbound and the next call starts again.
void TzbSqlJoinTableExp::Bind(TzbSqlContext* aContext) {
  TzbSqlNodeUse use(*this);
  if (Binding || Bound) return;
  Binding = true;
  // Collected afresh on every binding: BindColumn sets it when a name has to be answered by a
  // query further out.
  FIsDependent = false;
  try {
    // These combinations are refused before any operand is opened. A cross join is the one kind
    // besides NATURAL that may come without ON or USING.
    if (FNatural && FCondExp) SQLError("ON clause on natural joins not allowed");
    if (FNatural && FUsingList) SQLError("USING clause on natural joins not allowed");
    if (!FNatural && FJoinType != jtCross && !FCondExp && !FUsingList) SQLError("ON or USING clause expected");
    if (!FTableRef1 || !FTableRef2) zbAssertionFailure("zbsqlTableExp", __LINE__);
    const std::string name1 = OperandName(*FTableRef1);
    const std::string name2 = OperandName(*FTableRef2);
    // "t1 JOIN T1" is refused because nothing could tell the sides apart, while "t1 a JOIN t1 b"
    // passes, as the aliases are what is compared. Two operands without names are let through.
    if (!name1.empty() && zbSqlSameName(name1, name2))
      SQLError("Ambiguous table reference:" + name2 + FTableRef2->LocationStr());
    TL2 = FTableRef1->GetResultTable(aContext);
    if (!TL2) TableOpenError(FTableRef1->TablenameStr(), FTableRef1->LocationStr());
    TR2 = FTableRef2->GetResultTable(aContext);
    if (!TR2) TableOpenError(FTableRef2->TablenameStr(), FTableRef2->LocationStr());
    WatchOperands();
    ClearColumns();
    if (FNatural || FUsingList) {
      BindCommonColumns(aContext);
    } else {
      // An ON or cross join keeps all columns of both sides, left first. The names already used
      // are gathered here so that the right side can avoid them.
      std::vector<std::string> names;
      for (int32_t i = 0; i < TL2->FieldCount(); ++i) {
        Columns.push_back({TL2->FieldC(i)->Name(), TL2->FieldC(i)});
        names.push_back(Columns.back().Name);
      }
      for (int32_t i = 0; i < TR2->FieldCount(); ++i) {
        TzbSqlFieldProxy* field = TR2->FieldC(i);
        std::string name = field->Name();
        if (HasColumnNamed(names, name)) {
          // A clashing right column is qualified by its table: with ID on the left, the ID of
          // table B becomes B.ID, and B.ID_2 if that is taken as well. When the right table has no
          // name the qualifier is left off, and ID turns directly into ID_2.
          const std::string qualified = TR2->Name().empty() ? name : TR2->Name() + "." + name;
          name = qualified;
          for (int32_t n = 2; HasColumnNamed(names, name); ++n) name = qualified + "_" + std::to_string(n);
        }
        Columns.push_back({name, field});
        names.push_back(name);
      }
    }
    // Asked last, when TL2 and TR2 are set, so that column names met while typing the condition
    // can be looked up in both operands.
    if (FCondExp && FCondExp->GetType(aContext) != zbtBoolean)
      throw EzbInternalSQLException("An ON condition of a JOIN must be an expression of Boolean type: \"" +
                                    zbSqlTrimmed(FCondExp->ToString()) + "\"");
    Bound = true;
    Binding = false;
  } catch (...) {
    // Binding must be reset on this path too, or every later Bind and EnsureResultTable would
    // return at once as if still in progress.
    Binding = false;
    ClearColumns();
    throw;
  }
}

// Resolves a column name for an expression evaluated inside this join. It answers with a field of
// an operand, not of the result table as FindField does. The operands are tried first and the
// enclosing query after them, so an inner column hides an outer one of the same name. Without
// aMustSucceed a name found nowhere gives nil instead of an error.
TzbSqlFieldProxy* TzbSqlJoinTableExp::BindColumn(TzbSqlContext* aContext, bool aInAggregate,
                                                 const std::string& aDatabaseName, const std::string& aTableName,
                                                 const std::string& aColumnName, const TzbSqlSourceLoc& aSourceLoc,
                                                 TzbSqlNode* aBindingNode, TzbSqlBindingStyle /*aBindingStyle*/,
                                                 bool& aIsOuterReference, bool aMustSucceed) {
  ForgetGoneOperands();
  if (!TL2 || !TR2) Bind(aContext);
  TzbSqlNode* parent = ContextParent();
  // Passes the name to the enclosing node. When that finds a field, the join's rows depend on the
  // outer row, and FIsDependent makes GetRefresh return a refresher for them.
  auto outer = [&](bool aMust) -> TzbSqlFieldProxy* {
    if (!parent) {
      if (!aMust) return nullptr;
      if (aTableName.empty()) UnknownColumnError(aColumnName + aSourceLoc);
      UnknownQualifiedColumnError(aTableName, aColumnName + aSourceLoc);
    }
    TzbSqlFieldProxy* field = parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName,
                                                 aSourceLoc, aBindingNode, bsEmbedded, aIsOuterReference, aMust);
    if (field) FIsDependent = true;
    return field;
  };
  // While the operands are being opened (a name inside one of them, such
  // as a function's, is tried as a column first) the join has no columns
  // yet, and an operand never sees the other's: the query around answers.
  if (!TL2 || !TR2) return outer(aMustSucceed);
  // A qualified name goes through the table references rather than TL2 and TR2, because an operand
  // may itself be a join with the named table inside it.
  if (!aTableName.empty()) {
    TzbSqlFieldProxy* field = FTableRef1->FindField(aContext, aDatabaseName, aTableName, aColumnName);
    if (!field) field = FTableRef2->FindField(aContext, aDatabaseName, aTableName, aColumnName);
    return field ? field : outer(aMustSucceed);
  }
  TzbSqlFieldProxy* left = TL2->FieldByName(aColumnName);
  TzbSqlFieldProxy* right = TR2->FieldByName(aColumnName);
  // Only an ON or cross join finds this ambiguous. With NATURAL or USING a name on both sides
  // falls through to the left field.
  if (left && right && !FNatural && !FUsingList)
    throw EzbInternalSQLException("Ambiguous column reference: Field \"" + aColumnName + "\" - member of (" +
                                  (TL2->Name().empty() ? std::string("[JoinResult]") : TL2->Name()) + "(" +
                                  TL2->Alias() + ") / " +
                                  (TR2->Name().empty() ? std::string("[JoinResult]") : TR2->Name()) + "(" +
                                  TR2->Alias() + "))");
  if (left || right) return left ? left : right;
  return outer(aMustSucceed);
}

// Finds a column for a node around this join and answers with a field of the result table. Only
// the table's structure is needed, so no rows are asked for. It relies on Columns and the result's
// fields having the same order, which BuildResult establishes. While the result is being built
// there is none yet, and the answer is nil.
TzbSqlFieldProxy* TzbSqlJoinTableExp::FindField(TzbSqlContext* aContext, const std::string& aDatabaseName,
                                                const std::string& aTableName, const std::string& aColumnName) {
  TzbSqlNodeUse use(*this);
  EnsureResultTable(aContext, false);
  if (!FResultTable) return nullptr;
  if (aTableName.empty()) {
    for (size_t i = 0; i < Columns.size(); ++i)
      if (zbSqlSameName(Columns[i].Name, aColumnName)) return FResultTable->FieldC(static_cast<int32_t>(i));
    return nullptr;
  }
  // A common column belongs to neither side, so no side's name qualifies it.
  if (FUsingList && FUsingList->ReferencesFieldName(aColumnName)) return nullptr;
  if (FNatural && TL2 && TR2 && TL2->FieldByName(aColumnName) && TR2->FieldByName(aColumnName)) return nullptr;
  TzbSqlFieldProxy* field = FTableRef1->FindField(aContext, aDatabaseName, aTableName, aColumnName);
  if (!field) field = FTableRef2->FindField(aContext, aDatabaseName, aTableName, aColumnName);
  if (!field) return nullptr;
  // Translates the operand's field into the result's by comparing pointers. This works only while
  // an operand keeps the same field proxies between binding and this call, one reason why a refill
  // does not replace the table proxy.
  for (size_t i = 0; i < Columns.size(); ++i)
    if (Columns[i].Field == field) return FResultTable->FieldC(static_cast<int32_t>(i));
  return nullptr;
}

bool TzbSqlJoinTableExp::IsAmbiguousColumn(const std::string& aColumnName) {
  return !FNatural && FTableRef1 && FTableRef2 && FTableRef1->HasColumn(aColumnName) &&
         FTableRef2->HasColumn(aColumnName);
}

// --- The result --------------------------------------------------------------

TzbSqlTableProxy* TzbSqlJoinTableExp::BuildResult(TzbSqlContext* aContext, bool aNeedData, int32_t& aRecordsRead,
                                                  TzbSqlTableProxy* aReuse) {
  // Creates the temporary table for the columns found by Bind and, with aNeedData, fills it.
  // Without data the table has its structure only, which is enough for FindField.
  TzbSqlNodeUse use(*this);
  std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)> result(aReuse, &TableExpJoinFreeTable);
  ForgetGoneOperands();
  if (!Bound) Bind(aContext);
  CheckSelectionFieldRefs();
  TzbSqlRootNode* owner = Owner();
  if (!owner) zbAssertionFailure("zbsqlTableExp", __LINE__);
  // The statement's own database is preferred; without one, the temporary table goes into the
  // database of the left operand.
  TzbSqlDatabaseProxy* database = owner->Database() ? owner->Database() : TL2->Database();
  if (!database) throw EzbSqlDatabaseProxyException("Database is nil!!");
  {
    TzbSqlFieldDefList defs;
    for (const TzbSqlJoinColumn& column : Columns) {
      // Names that differ in Columns may become equal once made safe, so they are numbered again
      // here: a second X becomes X2 and a third X3. Only the field's name changes; its position
      // still matches Columns.
      const std::string safe = zbSqlSafeTableName(column.Name);
      std::string name = safe;
      for (int32_t n = 2; defs.FieldExists(name); ++n) name = safe + std::to_string(n);
      if (column.Merged) {
        defs.AddField(name, "", column.Merged->GetType(aContext), column.Merged->GetSize(aContext),
                      column.Merged->GetDecimals(aContext), 1, 1, false, dtNull, Variant::Null(), false, nullptr,
                      nullptr);
        continue;
      }
      // Type, size and decimals may come from the other side's wider field, while the locale and
      // the values stay those of the column's own field.
      TzbSqlFieldProxy* typed = column.TypeOf ? column.TypeOf : column.Field;
      defs.AddField(name, "", typed->GetType(), typed->GetSize(), typed->GetDecimals(), 1, 1, false, dtNull,
                    Variant::Null(), false, column.Field->GetLocaleDesc(), nullptr);
    }
    // A refill keeps the proxy: enclosing nodes hold its field proxies.
    TzbSqlTableProxy* fresh = database->CreateTemporaryTableWithoutIndex(this, &defs);
    if (result)
      result->TransplantCursorFrom(fresh);
    else
      result.reset(fresh);
  }
  for (size_t i = 0; i < Columns.size(); ++i)
    if (Columns[i].Field->ExactReference()) result->FieldC(static_cast<int32_t>(i))->SetExactReference(true);
  // The builder is made once and serves later refills until ClearColumns drops it. It is given
  // pointers to the condition and the operand tables, so it must not outlive a binding.
  if (!FRowBuilder) {
    FRowBuilder = std::make_unique<TzbSqlRowBuilder>(aContext, nullptr, this, database, owner->ParentBlock(),
                                                     UsingCondExp ? UsingCondExp.get() : FCondExp.get(),
                                                     owner->CopyBlobs(), false);
    FRowBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(TL2));
    FRowBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(TR2));
  }
  // The column list is rebuilt on each call because its targets are fields of the table at hand,
  // and Execute builds a different table from the one kept in FResultTable.
  FRowBuilder->ClearColumnList();
  for (size_t i = 0; i < Columns.size(); ++i) {
    TzbSqlFieldProxy* target = result->FieldC(static_cast<int32_t>(i));
    if (Columns[i].Merged)
      FRowBuilder->AddColumnExpression(Columns[i].Merged, target);
    else
      FRowBuilder->AddColumnField(Columns[i].Field, target);
  }
  if (aNeedData) {
    FRowBuilder->SetTargetTable(result.get());
    database->StartTransaction({}, false, true, false, false);
    try {
      // Inner, cross and natural joins without an outer side all use jmNone: only pairs that
      // satisfy the condition give a row.
      const TzbSqlOuterJoinMode mode = FJoinType == jtLeftOuter    ? jmLeft
                                       : FJoinType == jtRightOuter ? jmRight
                                       : FJoinType == jtFullOuter  ? jmFull
                                                                   : jmNone;
      // The batch lies inside the transaction and is closed first on both ways out: ended normally
      // and committed, or ended with true and aborted. The error is then passed on.
      result->BeginBatchPostMode();
      try {
        FRowBuilder->Execute(aContext, owner->UseIndexes(), {}, mode, nullptr, aRecordsRead);
        result->EndBatchPostMode(false);
      } catch (...) {
        result->EndBatchPostMode(true);
        throw;
      }
      database->Commit();
    } catch (...) {
      database->AbortTransaction();
      throw;
    }
    // Records the state in which the rows were made, taken after the fill so that records read by
    // the fill itself do not count as a change. GetRefresh compares these values; without a
    // context the counters are -1.
    FLastContext = aContext;
    FLastGeneration = aContext ? aContext->Generation() : -1;
    FLastRecordsRead = aContext ? aContext->RecordsRead : -1;
    FLastExecution = aContext ? aContext->Execution() : -1;
  }
  return result.release();
}

// Makes sure FResultTable exists and, with aNeedData, holds rows of the current execution. If
// FindField asked first, the table has structure only and HaveData is false; a later
// GetResultTable then fills that same proxy instead of creating another.
void TzbSqlJoinTableExp::EnsureResultTable(TzbSqlContext* aContext, bool aNeedData) {
  TzbSqlNodeUse use(*this);
  // Asked again while its operands open or its rows are made (a filter
  // from the WHERE around binds a column of another operand of an
  // enclosing join, which asks this one): the result is not there yet, and
  // building it again would never end.
  if (Building || Binding) return;
  ForgetGoneOperands();
  // Rows kept from another run of the statement are not this run's: its
  // parameter values or the committed rows may differ.
  if (HaveData && aContext && aContext->Execution() != FLastExecution) HaveData = false;
  TzbSqlTableProxy* reuse = nullptr;
  // The table leaves the member while it is refilled, so code reached during the fill does not
  // take it for a finished result.
  if (aNeedData && !HaveData && FResultTable) {
    reuse = FResultTable;
    FResultTable = nullptr;
  }
  // Reached with a table still in place when its rows are current or when only the structure was
  // wanted. Outdated rows may stay in it until someone asks for data.
  if (FResultTable) return;
  int32_t recordsRead = 0;
  Building = true;
  try {
    FResultTable = BuildResult(aContext, aNeedData, recordsRead, reuse);
  } catch (...) {
    Building = false;
    TableExpJoinFreeTable(reuse);
    throw;
  }
  Building = false;
  HaveData = aNeedData;
}

TzbSqlTableProxy* TzbSqlJoinTableExp::GetResultTable(TzbSqlContext* aContext) {
  EnsureResultTable(aContext, true);
  return FResultTable;
}

// Runs the join as a statement of its own. It builds a separate table and leaves FResultTable
// alone, and the result is never live because its rows are copies.
uint32_t TzbSqlJoinTableExp::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                                     int32_t& aRecordsRead) {
  TzbSqlNodeUse use(*this);
  if (aCursor) {
    // The caller's old cursor is freed and cleared before the build, so an error in the build does
    // not leave a dangling pointer in aCursor.
    TzbAbstractServerObject::FreeObject(aCursor);
    aCursor = nullptr;
  }
  aLiveResult = false;
  std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)> result(
      BuildResult(aContext, true, aRecordsRead, nullptr), &TableExpJoinFreeTable);
  aCursor = result->Cursor();
  // The proxy is deleted at the end of this method. Leaving its cursor open is what lets the
  // caller go on using the cursor afterwards.
  result->SetLeaveCursorOpen(true);
  return 0;
}

TzbSqlTableRefresher TzbSqlJoinTableExp::GetRefresh() {
  // An empty refresher means the rows do not change within one execution: the join reads no outer
  // column and is not in a routine or loop.
  if (!FIsDependent && !InRoutineOrLoop()) return {};
  return [this](TzbSqlContext* aContext) {
    // Nothing is rebuilt when context, execution, generation and record counter all equal those of
    // the last fill. A change in just one of them is enough to make the rows again. The function
    // holds this join by pointer and must not be called after the join is gone.
    if (HaveData && FResultTable && aContext && aContext == FLastContext &&
        aContext->Execution() == FLastExecution && aContext->Generation() == FLastGeneration &&
        aContext->RecordsRead == FLastRecordsRead)
      return;
    HaveData = false;
    EnsureResultTable(aContext, true);
  };
}

bool TzbSqlJoinTableExp::DependsOn(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  ForgetGoneOperands();
  // Binding comes first because UsingCondExp does not exist before it; an unbound USING join would
  // otherwise deny every dependency.
  if (!Bound) Bind(aContext);
  return (UsingCondExp && UsingCondExp->DependsOn(aContext, aTable)) ||
         (FCondExp && FCondExp->DependsOn(aContext, aTable));
}

bool TzbSqlJoinTableExp::RefersTo(const std::string& aTableName) {
  return (FTableRef1 && FTableRef1->RefersTo(aTableName)) || (FTableRef2 && FTableRef2->RefersTo(aTableName)) ||
         (FCondExp && FCondExp->RefersTo(aTableName));
}

bool TzbSqlJoinTableExp::RefersTo(const std::string& aTableName, const std::string& aColumnName) {
  return (FTableRef1 && FTableRef1->RefersTo(aTableName, aColumnName)) ||
         (FTableRef2 && FTableRef2->RefersTo(aTableName, aColumnName)) ||
         (FCondExp && FCondExp->RefersTo2(aTableName, aColumnName)) ||
         (FUsingList && FUsingList->RefersTo(aTableName, aColumnName));
}

// The generated USING condition need not be asked: it consists only of comparisons between operand
// columns.
bool TzbSqlJoinTableExp::RefersToContextVars(TzbSqlContext* aContext) {
  return (FTableRef1 && FTableRef1->RefersToContextVars(aContext)) ||
         (FTableRef2 && FTableRef2->RefersToContextVars(aContext)) ||
         (FCondExp && FCondExp->RefersToContextVars(aContext));
}

bool TzbSqlJoinTableExp::RefersToTemp() {
  return (FTableRef1 && FTableRef1->RefersToTemp()) || (FTableRef2 && FTableRef2->RefersToTemp());
}

// Stops at the first part that reports true, so the parts after it are not visited in that call.
bool TzbSqlJoinTableExp::Simplify() {
  return (FCondExp && FCondExp->Simplify()) || (FTableRef1 && FTableRef1->Simplify()) ||
         (FTableRef2 && FTableRef2->Simplify());
}

// Undoes Bind and drops the result. The row builder and generated expressions go first, as they
// point at the operands' tables and fields, which the operands may release when they are unbound.
// The next use binds everything again.
void TzbSqlJoinTableExp::Unbind() {
  TzbSqlNodeUse use(*this);
  ClearColumns();
  TL2 = nullptr;
  TR2 = nullptr;
  TL2Monitor = nullptr;
  TR2Monitor = nullptr;
  Bound = false;
  if (FCondExp) FCondExp->Unbind();
  if (FTableRef1) FTableRef1->Unbind();
  if (FTableRef2) FTableRef2->Unbind();
  FreeResult();
}

// --- TzbSqlTableProxy ---------------------------------------------------------

// Defined with the join it asks: a table proxy answers for the join that owns it.
bool TzbSqlTableProxy::HasMetaTableBase() {
  // A table with no owner, or one owned by another kind of node, fails the cast and answers false.
  auto* join = dynamic_cast<TzbSqlJoinTableExp*>(FOwner);
  return join && join->HasMetaTableBase();
}
