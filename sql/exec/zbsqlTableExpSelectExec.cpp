// The SELECT's road from Execute to its result table: binding when needed,
// the reuse of the kept result, the row build into a temporary table, and
// DISTINCT, ORDER BY, TOP and START AT over what it produced.
#include <memory>

#include "dictionary/zbsdDataDictionary.h"
#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpFunction.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpGroup.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRanges.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSetOps.h"
#include "sql/exec/zbsqlTableExpSorter.h"
#include "sql/expr/zbsqlBaseFieldRef.h"

// Runs a SELECT and hands back its rows, either as a live result or in a temporary table. Two
// roads lead into BuildResult: Execute, which gives the caller a cursor and drops the table
// object, and EnsureResultTable, which keeps the table in FResultTable for sub-queries and type
// questions. BuildResult binds when needed, then lets the grouping hook or MainBuild produce the
// rows. MainBuild fills the table through the kept row builder and then deduplicates, sorts, cuts
// and numbers, in that order. An outdated kept table travels along as a candidate, so that its
// proxy can be filled again instead of replaced.
bool zbSqlInsideStatement(const TzbSqlNode* aNode);

namespace {

[[noreturn]] void TableExpSelectExecAssertionFailure(int aLine) { zbAssertionFailure("zbsqlTableExp", aLine); }

// One hook shared by all SELECTs. BuildResult calls it for HAVING, aggregates and GROUP BY, and
// raises a not-implemented error when it has been set to null.
TzbSqlGroupingBuild sGroupingBuild = &zbSqlBuildGrouping;

// Frees a result that is not kept: the SELECT lets go of it first.
void TableExpSelectExecFreeTable(TzbSqlTableProxy* aTable) noexcept {
  // Null is accepted, so callers can pass a candidate they may not have. The owner is cleared
  // before the delete, so the table no longer points at the SELECT when it goes.
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
}

// Whether the expression is SYSTEM_ROW# alone, or a condition whose first
// operand is.
bool IsSystemRow(TzbSqlSimpleExpression* aExpression) {
  TzbSqlFac* factor = aExpression ? aExpression->SingleFactor() : nullptr;
  if (auto* function = dynamic_cast<TzbSqlFacFunc*>(factor))
    return dynamic_cast<TzbSqlsfSystemRow*>(function->ScalarFunc()) != nullptr;
  if (auto* condition = dynamic_cast<TzbSqlFacCond*>(factor)) {
    TzbSqlCondExp* expression = condition->CondExp();
    // A condition qualifies only when it is a single comparison: one term holding one factor.
    // Anything joined by a further term or factor returns false, even if SYSTEM_ROW# occurs in it.
    if (!expression || expression->CondTermCount() != 1) return false;
    TzbSqlCondTerm* term = expression->GetCondTerm(0);
    if (term->CondFactorCount() != 1) return false;
    auto* simple = dynamic_cast<TzbSqlCPSimple*>(term->GetCondFactor(0)->CondPrimary());
    return simple && IsSystemRow(simple->SimpleExp1());
  }
  return false;
}

}  // namespace

void zbSqlSetGroupingBuild(TzbSqlGroupingBuild aBuild) noexcept { sGroupingBuild = aBuild; }

// --- Reuse -----------------------------------------------------------------------------

void TzbSqlSELECT::FreeResult() noexcept {
  // The members are reset before the table is deleted, so nothing reached from the delete can find
  // the old pointer in FResultTable. A table owned by another object is only forgotten, not
  // deleted.
  TzbSqlTableProxy* result = FResultTable;
  FResultTable = nullptr;
  HaveData = false;
  fResultHoldsNull = -1;
  if (result && result->OwnerObject() == this) TableExpSelectExecFreeTable(result);
}

void TzbSqlSELECT::RefreshTables(TzbSqlContext* aContext) {
  if (!TablesReferencedByOrder) return;
  for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) TablesReferencedByOrder->GetItem(i)->Refresh(aContext);
}

// Passes ownership of the kept table to the caller, who must free it or hand it on. FResultTable
// is already null while the source tables refresh, so this SELECT holds no outdated result during
// that time; if a refresh throws, the candidate is freed here. The kept table must exist and
// belong to this SELECT, otherwise the assertion fails.
TzbSqlTableProxy* TzbSqlSELECT::TakeCandidate(TzbSqlContext* aContext) {
  TzbSqlTableProxy* candidate = FResultTable;
  if (!candidate || candidate->OwnerObject() != this) TableExpSelectExecAssertionFailure(__LINE__);
  HaveData = false;
  FResultTable = nullptr;
  try {
    RefreshTables(aContext);
  } catch (...) {
    TableExpSelectExecFreeTable(candidate);
    throw;
  }
  return candidate;
}

// Climbs through the nodes that merely wrap a query until it finds a table expression standing
// directly in a block, then looks for a later one there. In a block of SELECT a, an INSERT and
// SELECT b, the first answers false and the last true. A query whose climb ends at another kind of
// node, such as a sub-query, also answers true, and BuildResult then leaves its FROM tables bound.
bool TzbSqlSELECT::IsFinalQueryOfBlock() const {
  const TzbSqlNode* node = this;
  for (TzbSqlNode* parent = Parent(); parent; node = parent, parent = parent->Parent()) {
    if (!dynamic_cast<TzbSqlNonJoinTablePrimary*>(parent) && !dynamic_cast<TzbSqlNonJoinTableTerm*>(parent) &&
        !dynamic_cast<TzbSqlNonJoinTableExp*>(parent) && !dynamic_cast<TzbSqlTableExp*>(parent))
      break;
    if (auto* block = dynamic_cast<TzbSqlBlock*>(parent->Parent()); block && dynamic_cast<TzbSqlTableExp*>(parent)) {
      bool after = false;
      for (int32_t i = 0; i < block->StatementCount(); ++i) {
        TzbSqlRootNode* statement = block->Statement(i);
        // The test comes before the flag is set, so the query does not count itself as its own
        // successor.
        if (after && dynamic_cast<TzbSqlTableExp*>(statement)) return false;
        if (statement == parent) after = true;
      }
      return true;
    }
  }
  (void)node;
  return true;
}

// --- The statement road -------------------------------------------------------------------

uint32_t TzbSqlSELECT::Execute(TzbSqlContext* aContext, bool& aLiveResult, TzbAbstractCursor*& aCursor,
                               int32_t& aRecordsRead, int32_t& /*aRowsAffected*/) {
  TzbSqlNodeUse use(*this);
  NoteBinding();
  // The caller's wish for a live result is parked in RequestLive. MainBuild clears it when it
  // falls back to a temporary table, and the final value is reported through aLiveResult.
  RequestLive = aLiveResult;
  // A run of the statement reads its tables as they are now: the kept
  // results of the sub-queries below are built again, once, on their first
  // question.
  Traverse(
      [this](TzbSqlNode* aNode, TObject*) {
        if (aNode == this || !aNode->InheritsFrom(TzbSqlSELECT::StaticClass())) return;
        if (auto* select = static_cast<TzbSqlSELECT*>(aNode); select->IsSelection()) select->HaveData = false;
      },
      nullptr, true);
  TzbSqlTableProxy* candidate = nullptr;
  if (FResultTable && Volatile(aContext))
    candidate = TakeCandidate(aContext);
  else if (Bound)
    // Still bound from an earlier run: the tables made for its FROM (joins,
    // derived queries, set operations, views) hold that run's rows.
    RefreshTables(aContext);
  // The result is not stored in FResultTable: on this road it lives only until its cursor has been
  // handed over. The caller's previous cursor is freed after the build, so a build that throws
  // leaves that cursor in place.
  TzbSqlTableProxy* result = BuildResult(aContext, true, aRecordsRead, candidate, false);
  if (!result) TableExpSelectExecAssertionFailure(__LINE__);
  if (aCursor) TzbAbstractServerObject::FreeObject(aCursor);
  aCursor = result->ResultCursor();
  aLiveResult = RequestLive;
  // The table object is deleted below while the caller goes on using its cursor, so the table must
  // be told not to close it. The catch block takes this back, because there the cursor has no
  // receiver.
  result->SetLeaveCursorOpen(true);
  try {
    if (!TargetTablestr().empty()) {
      // The target may be one of the tables read, which must be closed
      // before it can be replaced.
      Unbind();
      result->CloneTable(TargetDatabasestr(), TargetTablestr(), true, nullptr, true);
    }
  } catch (...) {
    // The target could not be made: the cursor goes with the result.
    aCursor = nullptr;
    result->SetLeaveCursorOpen(false);
    if (result->OwnerObject() == this) TableExpSelectExecFreeTable(result);
    throw;
  }
  if (result->OwnerObject() == this) TableExpSelectExecFreeTable(result);
  return 0;
}

TzbSqlTableProxy* TzbSqlSELECT::GetResultTable(TzbSqlContext* aContext, bool aNeedData) {
  if (!TargetTablestr().empty()) SQLError("\"INTO\" cannot be used in this context");
  EnsureResultTable(aContext, aNeedData, false);
  return FResultTable;
}

// Makes sure FResultTable exists and, when aNeedData is set, holds rows of this run. A caller that
// needs only the fields accepts whatever table is there, filled or not. With aNeedData, a kept
// table becomes a candidate for refilling if the query is volatile, if HaveData is off, or if it
// was built in another execution.
void TzbSqlSELECT::EnsureResultTable(TzbSqlContext* aContext, bool aNeedData, bool aExistsOnly) {
  zbSqlCheckStack();
  NoteBinding();
  TzbSqlNodeUse use(*this);
  TzbSqlTableProxy* candidate = nullptr;
  if (aNeedData && FResultTable) {
    const bool isVolatile = Volatile(aContext);
    // Rows kept from another run of the statement are not this run's.
    const bool stale = aContext && aContext->Execution() != FLastExecution;
    if (isVolatile || !HaveData || stale) {
      candidate = TakeCandidate(aContext);
      if (isVolatile && zbSqlInsideStatement(this)) {
        // Unbinding closes the tables the candidate was read from; it
        // stays a table of its own.
        Unbind();
      }
    }
  }
  if (!Bound) {
    try {
      Bind(aNeedData, aContext);
    } catch (...) {
      TableExpSelectExecFreeTable(candidate);
      throw;
    }
  }
  // Either the kept table was still good, or binding has already produced one. A candidate is then
  // not needed and is freed; it is null in the first case.
  if (FResultTable) {
    TableExpSelectExecFreeTable(candidate);
    return;
  }
  int32_t recordsRead = 0;
  fResultHoldsNull = -1;
  FResultTable = BuildResult(aContext, aNeedData, recordsRead, candidate, aExistsOnly);
  HaveData = aNeedData;
  RowsReadByBuilds += recordsRead;
  // Notes the state of the context right after the build. RefreshResult compares these four values
  // to tell whether anything has moved since. A build without rows leaves them alone, as it says
  // nothing about the data.
  if (aNeedData) {
    FLastContext = aContext;
    FLastGeneration = aContext ? aContext->Generation() : -1;
    FLastRecordsRead = aContext ? aContext->RecordsRead : -1;
    FLastExecution = aContext ? aContext->Execution() : -1;
  }
}

void TzbSqlSELECT::RefreshResult(TzbSqlContext* aContext) {
  // The rows stand only if context, execution, generation and the count of records read are all as
  // the last build left them. One more record read through the context is enough for a rebuild,
  // and without a context the result is rebuilt each time.
  if (HaveData && FResultTable && aContext == FLastContext && aContext && aContext->Execution() == FLastExecution &&
      aContext->Generation() == FLastGeneration && aContext->RecordsRead == FLastRecordsRead)
    return;
  // Switching HaveData off is what makes EnsureResultTable take the kept table as a candidate
  // instead of returning it unchanged.
  HaveData = false;
  EnsureResultTable(aContext, true, false);
  HaveData = true;
}

// Returns a callback that captures this SELECT and so must not outlive it. A dependent query, or
// one inside a routine or loop, can change its answer within one execution, so its callback makes
// the full comparison in RefreshResult on each call.
TzbSqlTableRefresher TzbSqlSELECT::GetRefresh() {
  if (FIsDependent || InRoutineOrLoop()) return [this](TzbSqlContext* aContext) { RefreshResult(aContext); };
  // Any other is built once a run of the statement.
  return [this](TzbSqlContext* aContext) {
    if (HaveData && FResultTable && aContext && aContext->Execution() == FLastExecution) return;
    RefreshResult(aContext);
  };
}

// Finds the field by the identity of the column's expression object, not by name, so two columns
// with equal names stay distinct. No rows are needed for this. The result is null if no column
// carries aInfo.
TzbSqlFieldProxy* TzbSqlSELECT::GetResultField(TzbSqlContext* aContext, TObject* aInfo) {
  EnsureResultTable(aContext, false, false);
  if (!FResultTable) return nullptr;
  for (int32_t i = 0; i < Columns().Count() && i < FResultTable->FieldCount(); ++i)
    if (Columns().GetColumn(i)->Info() == aInfo) return FResultTable->FieldC(i);
  return nullptr;
}

// The type of a SELECT used as a value is that of its first result column. Size and decimals are
// stored in the same step, which is why GetSize and GetDecimals call this first. The table is
// built without asking for rows, and only until the type is known.
TzbFieldType TzbSqlSELECT::GetType(TzbSqlContext* aContext) {
  if (!TypeKnown) {
    EnsureResultTable(aContext, false, false);
    if (!FResultTable || FResultTable->FieldCount() == 0) TableExpSelectExecAssertionFailure(__LINE__);
    TzbSqlFieldProxy* field = FResultTable->FieldC(0);
    FType = field->GetType();
    FSize = field->GetSize();
    FDecimals = field->GetDecimals();
    TypeKnown = true;
  }
  return FType;
}

int32_t TzbSqlSELECT::GetSize(TzbSqlContext* aContext) {
  GetType(aContext);
  return FSize;
}

int32_t TzbSqlSELECT::GetDecimals(TzbSqlContext* aContext) {
  GetType(aContext);
  return FDecimals;
}

// Owns aCandidate from the start, so an exception while unbinding or binding frees it. Ownership
// then passes to whichever build is called. If the grouping hook returns null, MainBuild takes
// over, but with an empty candidate, since the hook was already given it.
TzbSqlTableProxy* TzbSqlSELECT::BuildResult(TzbSqlContext* aContext, bool aNeedData, int32_t& aRecordsRead,
                                            TzbSqlTableProxy* aCandidate, bool aExistsOnly) {
  TzbSqlNodeUse use(*this);
  NoteBinding();
  std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)> candidate(aCandidate, &TableExpSelectExecFreeTable);
  if (Bound && !(aContext && aContext->ExecDirect) && TablesReferencedByOrder) {
    // External indices and outer joins are planned afresh for every build.
    for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
      TzbInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
      TzbSqlJoinTableExp* join = entry->TableExp ? entry->TableExp->FJoinTableExp.get() : nullptr;
      if ((entry->Table() && entry->Table()->HasExternalIndices()) ||
          (join && (join->FJoinType == jtLeftOuter || join->FJoinType == jtRightOuter ||
                    join->FJoinType == jtFullOuter))) {
        Unbind();
        break;
      }
    }
  }
  if (!Bound) Bind(false, aContext);
  TzbSqlTableProxy* result = nullptr;
  if (FCondExpHaving || FHaveAggregates || FGroupColumnList) {
    if (!sGroupingBuild) NotImplementedError(ClassName() + " with GROUP BY, HAVING or aggregates");
    result = sGroupingBuild(*this, aContext, aNeedData, aRecordsRead, candidate.release(), aExistsOnly);
  }
  if (!result) result = MainBuild(aContext, aNeedData, aRecordsRead, candidate.release(), aExistsOnly);
  // When another query follows in the same block, this one lets go of its FROM tables now instead
  // of holding them while the later ones run.
  if (!IsFinalQueryOfBlock() && FTableRefList) FTableRefList->Unbind();
  return result;
}

// --- The main build -----------------------------------------------------------------------

namespace {

// The result's dictionary fields, in which ORDER BY keys are described.
void ResultFields(TzbDataDictionary& aScratch, TzbSqlTableProxy* aResult) {
  TzbSqlAbstractCursor* cursor = aResult->Cursor();
  if (!cursor) TableExpSelectExecAssertionFailure(__LINE__);
  aScratch.AssignOnlyFields(cursor->TableDescriptor());
  aScratch.RemoveIndicesDescriptor();
}

}  // namespace

TzbSqlTableProxy* TzbSqlSELECT::MainBuild(TzbSqlContext* aContext, bool aNeedData, int32_t& aRecordsRead,
                                          TzbSqlTableProxy* aCandidate, bool aExistsOnly) {
  std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)> candidate(aCandidate, &TableExpSelectExecFreeTable);
  if (dynamic_cast<TzbSqlCPExists*>(Parent())) aExistsOnly = true;

  // ORDER BY works on the fields of the result, so a sort column that was not selected has to be
  // added as a hidden one. Selecting Name with ORDER BY c.City adds a hidden column c.City.
  // DISTINCT cannot allow this, because the extra column would take part in deciding which rows
  // are equal.
  const std::vector<std::string> hidden = OrderColumnsNotSelected();
  if (FDistinct && !hidden.empty())
    throw EzbInternalSQLException(
        std::string("For DISTINCT queries, ORDER BY can list only items present in the selection list"));
  for (const std::string& name : hidden) {
    std::string column;
    std::string table = zbSqlSplitAtChar('.', zbSqlUnquote(name), column);
    column = zbSqlUnquote(column);
    auto expression = std::make_unique<TzbSqlSimpleExpression>(this);
    TzbSqlTerm* term = expression->AddTerm(std::make_unique<TzbSqlTerm>(expression.get()));
    auto factor = std::make_unique<TzbSqlFacColumn>(term);
    auto ref = std::make_unique<TzbSqlFieldRef>(factor.get());
    ref->TableName.SetStr(table);
    ref->SetFieldNameStr(column);
    factor->SetChild(std::move(ref));
    term->AddFactor(std::move(factor));
    Columns().AddColumn(table.empty() ? column : table + "." + column, expression.release(), true);
  }
  if (Columns().Count() == 0) throw EzbInternalSQLException(std::string("Query has no result columns."));

  TzbSqlTableProxy* result = nullptr;
  bool newResult = false;
  if (candidate) {
    // The old table is refilled only if it is temporary and agrees with the columns in number,
    // type, size and decimals. This has to come after the hidden columns are added, as they count
    // too. A field of size 20 whose expression now has size 30 is enough to give the candidate up.
    bool same = candidate->IsTemp() && candidate->FieldCount() == Columns().Count();
    for (int32_t i = 0; same && i < Columns().Count(); ++i) {
      auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(Columns().GetColumn(i)->Info());
      TzbSqlFieldProxy* field = candidate->FieldC(i);
      same = expression && expression->GetType(aContext) == field->GetType() &&
             expression->GetSize(aContext) == field->GetSize() &&
             expression->GetDecimals(aContext) == field->GetDecimals();
    }
    if (same) {
      result = candidate.release();
    } else {
      candidate.reset();
      HaveData = false;
    }
  }
  // Only the outermost query may answer live. A live result returns here, before any temporary
  // table is made and without the sorting and cutting below.
  if (RequestLive && !zbSqlInsideStatement(this)) {
    TzbSqlTableProxy* live = nullptr;
    if (TryLiveResult(aContext, live)) {
      LogNormal("Result is live");
      return live;
    }
  }
  RequestLive = false;

  TzbSqlFieldDefList defs;
  // Besides the definitions, this refills FOrderByScope, which the ORDER BY steps below rely on.
  BuildResultFieldDefs(defs, aContext);
  if (!Database()) throw EzbSqlDatabaseProxyException("Database is nil!!");
  {
    // A reused result is emptied in place: its proxy and field proxies stay
    // what outer references point at.
    TzbSqlTableProxy* fresh = Database()->CreateTemporaryTableWithoutIndex(this, &defs);
    if (result) {
      result->TransplantCursorFrom(fresh);
    } else {
      result = fresh;
      newResult = true;
    }
  }
  std::unique_ptr<TzbSqlTableProxy, void (*)(TzbSqlTableProxy*)> guard(result, &TableExpSelectExecFreeTable);

  // A WHERE whose value is already fixed is tested once, before any row is read. With WHERE 1 = 0,
  // or a condition that comes out unknown, no rows are produced and the result stays an empty
  // table with the right fields.
  const bool produce = !FCondExpWhere || !FCondExpWhere->HasStaticValue(aContext) ||
                       FCondExpWhere->AsBoolean(aContext) == tsbTrue;
  if (produce) {
    bool newBuilder = false;
    // The row builder is kept between builds, so its sources are set up only once, in the order of
    // TablesReferencedByOrder. An entry without a table of its own stands for a derived one, whose
    // result is built here with its rows.
    if (!FRowBuilder) {
      FRowBuilder = std::make_unique<TzbSqlRowBuilder>(aContext, this, nullptr, Database(), ParentBlock(),
                                                       FCondExpWhere.get(), CopyBlobs(), IsSelection());
      newBuilder = true;
      if (!TablesReferencedByOrder) TableExpSelectExecAssertionFailure(__LINE__);
      for (int32_t i = 0; i < TablesReferencedByOrder->Count(); ++i) {
        TzbInternalTableRef* entry = TablesReferencedByOrder->GetItem(i);
        if (!entry->Table()) {
          if (!entry->TableExp) TableExpSelectExecAssertionFailure(__LINE__);
          entry->SetTable(entry->TableExp->GetResultTable(aContext, true), false);
        }
        if (!entry->Table()) TableExpSelectExecAssertionFailure(__LINE__);
        FRowBuilder->Sources().Add(std::make_unique<TzbSqlRowRange>(entry->Table()));
      }
    }
    // The output columns write into the fields of the result they were
    // set up for; a result of the statement road is not kept.
    if (newBuilder || newResult || FRowBuilder->TargetTable() != result) {
      FRowBuilder->ClearColumnList();
      for (int32_t i = 0; i < Columns().Count(); ++i) {
        auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(Columns().GetColumn(i)->Info());
        TzbSqlSimpleExpression* value = zbSqlSelectedPlainValue(expression);
        TzbSqlFieldProxy* field = nullptr;
        // A plain column is copied field to field; anything else is evaluated for each row.
        if (value && value->IsField(aContext, field) && field)
          FRowBuilder->AddColumnField(field, result->FieldC(i), FDistinct);
        else
          FRowBuilder->AddColumnExpression(expression, result->FieldC(i));
      }
    }

    bool unique = false;
    // A limit picks among the rows as they come, duplicates included: the
    // IN key road deduplicates its values itself.
    const bool distinct = (FDistinct || (FSpecialInSubquery && GetLimitInt() < 0)) && aNeedData;
    if (distinct) {
      LogVerbose("*** Distinct query");
      // Deduplication can be skipped when a key already rules out equal rows. That needs a single
      // table that is not temporary, and a select list of nothing but that table's own fields.
      // SELECT DISTINCT ID, Name passes if ID is a unique key. One computed column ends the test,
      // and the rows are deduplicated.
      if (TablesReferencedByOrder->Count() == 1) {
        TzbSqlTableProxy* table = TablesReferencedByOrder->GetItem(0)->Table();
        std::vector<std::string> names;
        bool plain = table && !table->IsTemp();
        for (int32_t i = 0; plain && i < Columns().Count(); ++i) {
          auto* expression =
              zbSqlSelectedPlainValue(dynamic_cast<TzbSqlSimpleExpression*>(Columns().GetColumn(i)->Info()));
          TzbSqlFieldProxy* field = nullptr;
          plain = expression && expression->IsField(aContext, field) && field && field->OwnerTable() == table;
          if (plain) names.push_back(field->Name());
        }
        if (plain) unique = table->HasUniqueKeyOn(names, FSpecialDistinct);
      }
    }

    TzbSqlNode* parent = Parent();
    // The parent will search this result for values, so it is finally sorted on all its columns,
    // whatever ORDER BY asked for.
    const bool searched =
        (dynamic_cast<TzbSqlInSub*>(parent) && !FSpecialInSubquery) || dynamic_cast<TzbSqlCPMatch*>(parent);
    if (aNeedData) {
      FRowBuilder->SetTargetTable(result);
      // The rows the ORDER BY sorts go to a sorter as they are made, not to
      // the result first: it keeps only those its limit returns, and the
      // result receives them once, in order.
      std::unique_ptr<TzbSqlRowSorter> sorter;
      std::unique_ptr<TzbSqlDistinctRows> distinctRows;
      bool hashedDistinct = false;
      bool sorterCuts = false;
      Database()->StartTransaction({}, false, true, false, false);
      try {
        FRowBuilder->LimitDependsOnMatchingSort = FOrderList != nullptr;
        FRowBuilder->LimitStart = 0;
        if (aExistsOnly && FLimitStart <= 1) {
          // Two rows tell a test for rows or one value; rows a START AT
          // skips would not.
          FRowBuilder->Limit = 2;
        } else if (distinct || GetLimitInt() < 0 || FLimitPercent) {
          // DISTINCT cuts after the deduplication, never before it.
          FRowBuilder->Limit = -1;
        } else {
          // START AT counts from 1 while the builder wants the number of rows to skip: TOP 10
          // START AT 5 gives Limit 10 and LimitStart 4.
          FRowBuilder->Limit = GetLimitInt();
          FRowBuilder->LimitStart = FLimitStart >= 1 ? FLimitStart - 1 : 0;
        }
        FRowBuilder->OrderByScope = nullptr;
        FRowBuilder->SetOrderByDescriptor(nullptr);
        if (FOrderList && !FDistinct) {
          FRowBuilder->OrderByScope = FOrderByScope.get();
          TzbDataDictionary scratch;
          ResultFields(scratch, result);
          TzbIndexDescriptor* built = BuildOrderByIndex(aContext, scratch);
          // The descriptor was built on a scratch dictionary that ends with this block, so the
          // builder gets a copy.
          FRowBuilder->SetOrderByDescriptor(zbSqlOrderByDescriptorCopy(*built));
          if (!distinct && !aExistsOnly && (!searched || GetLimitInt() >= 0) && !TzbSqlTableProxy::PostHook) {
            const int32_t limit = GetLimitInt();
            // Only a plain row count lets the sorter drop rows early. A percentage depends on the
            // final number of rows, so the sorter then keeps them all and ApplyLimit cuts
            // afterwards.
            sorterCuts = limit >= 0 && !FLimitPercent;
            sorter = zbSqlNewRowSorter(
                aContext ? &aContext->StatementMemory : nullptr, result,
                [&](TzbDataDictionary& aScratch, bool, bool) {
                  ResultFields(aScratch, result);
                  return BuildOrderByIndex(aContext, aScratch);
                },
                false, sorterCuts ? limit : -1, sorterCuts && FLimitStart > 1 ? FLimitStart - 1 : 0);
          }
        }
        // DISTINCT hashes the rows as they are made, each distinct one held
        // once, when nothing cuts them as they come.
        if (distinct && !unique && !sorter && FRowBuilder->Limit < 0 && !FRowBuilder->OrderByDescriptor() &&
            !TzbSqlTableProxy::PostHook) {
          TzbSqlTableProxy* rows = result;
          distinctRows = zbSqlNewDistinctRows(
              aContext ? &aContext->StatementMemory : nullptr, rows,
              [rows](TzbDataDictionary& aScratch, bool aCase, bool aIgnore) {
                return rows->BuildIndexOnAllFields(aScratch, aCase, aIgnore);
              },
              true);
        }
        FRowBuilder->OutputSorter = sorter ? static_cast<TzbSqlRowSorter*>(sorter.get()) : distinctRows.get();
        // The builder outlives this block but the sorters do not. The guard clears the builder's
        // pointer on the normal path and on exceptions alike.
        struct TSorterOff {
          TzbSqlRowBuilder& Builder;
          ~TSorterOff() { Builder.OutputSorter = nullptr; }
        } sorterOff{*FRowBuilder};
        FRowBuilder->ContainsSearch = FCondExpWhere ? FCondExpWhere->GetContainsPrimary() : nullptr;
        if (FRowBuilder->ContainsSearch && TablesReferencedByOrder->Count() > 1)
          throw EzbInternalSQLException(
              std::string("CONTAINS search on multi-table queries is not currently supported"));
        result->BeginBatchPostMode();
        try {
          FRowBuilder->Execute(aContext, UseIndexes(), {}, jmNone, nullptr, aRecordsRead);
          result->EndBatchPostMode(false);
        } catch (...) {
          result->EndBatchPostMode(true);
          throw;
        }
        // If the rows went through the sorter, they are written to the result now and marked
        // ordered, so SortResultByOrderBy leaves them alone. Otherwise the sorter has cut nothing,
        // and sorterCuts is cleared so that ApplyLimit still runs.
        if (FRowBuilder->RowsSorted() && sorter) {
          sorter->Finish(result);
          FRowBuilder->SortedState = ssOrdered;
        } else {
          sorterCuts = false;
        }
        sorter.reset();
        if (distinctRows) {
          const int64_t held = distinctRows->Rows();
          distinctRows->Finish(result);
          if (!distinctRows->Spilled()) {
            LogVerbose("Distinct rows hashed:" + std::to_string(held));
            hashedDistinct = true;
          } else if (distinctRows->Inexact()) {
            LogVerbose("Distinct rows the sort keeps apart: sorting all rows");
          } else {
            LogVerbose("Distinct rows past the statement's memory: sorting all rows");
          }
        }
        distinctRows.reset();
        Database()->Commit();
      } catch (...) {
        Database()->AbortTransaction();
        throw;
      }

      if (hashedDistinct) {
        // The distinct rows are in the order the sorted pass leaves them.
        FRowBuilder->SortedState = ssUnordered;
      } else if (distinct && !unique) {
        // Equal rows meet in the order of an index on all fields; the sort
        // gives that order without building the index.
        TzbSqlTableProxy* rows = result;
        const bool presorted = zbSqlSortRows(
            aContext ? &aContext->StatementMemory : nullptr, rows,
            [rows](TzbDataDictionary& aScratch, bool aCase, bool aIgnore) {
              return rows->BuildIndexOnAllFields(aScratch, aCase, aIgnore);
            },
            true, -1);
        result->TransplantCursorFrom(result->CopyUnique(this, true, CopyBlobs(), false, IsView(), presorted));
        // The copy follows its own order, not the one asked for.
        FRowBuilder->SortedState = ssUnordered;
      }
      // Without a descriptor the builder was never told the asked order, as happens with DISTINCT,
      // so its rows cannot count as ordered.
      if (FOrderList && !FRowBuilder->OrderByDescriptor()) FRowBuilder->SortedState = ssUnordered;

      // A searched result is sorted on all its columns, but only after its
      // limit has cut the rows in the asked order.
      if (!searched || GetLimitInt() >= 0) {
        if (result->GetCurrentIndexIndex() >= 0 && result->GetCurrentIndexIndex() != FRowBuilder->CheckedIndex())
          FRowBuilder->SortedState = ssUnordered;
        SortResultByOrderBy(aContext, result);
        // A limit the sorter has applied must not be applied twice. TOP 3 START AT 2 over rows 1
        // to 5 leaves rows 2 to 4; a second cut would also skip row 2.
        if (!sorterCuts) ApplyLimit(result);
      }
      if (searched) SortOnAllFields(result);
    }
  }
  // Numbering comes last, so the numbers follow the rows that remain after sorting and cutting.
  NumberSystemRows(result);
  return guard.release();
}

// Describes one result field per column and lists the same names, in the same order, in
// FOrderByScope. The scope is cleared first, since this runs again for each build. A bare NULL is
// refused because it gives the field no type.
void TzbSqlSELECT::BuildResultFieldDefs(TzbSqlFieldDefList& aDefs, TzbSqlContext* aContext) {
  FOrderByScope->Clear();
  for (int32_t i = 0; i < Columns().Count(); ++i) {
    TzbColumn* column = Columns().GetColumn(i);
    auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(column->Info());
    if (!expression) TableExpSelectExecAssertionFailure(__LINE__);
    if (zbSqlSelectedValue(expression)->IsNullLiteral())
      throw EzbInternalSQLException(std::string("NULL must be cast to a specific type in this context"));
    const TzbFieldType type = expression->GetType(aContext);
    const int32_t size = expression->GetSize(aContext);
    const int32_t decimals = expression->GetDecimals(aContext);
    // The list keeps a copy of the locale.
    aDefs.AddField(column->Name(), "", type, size, decimals, 1, 1, false, dtNull, Variant::Null(), column->Hidden(),
                   expression->GetLocaleDesc(aContext), expression);
    aDefs.GetField(aDefs.GetCount() - 1)->Aggregate = expression->IsAggregateExpression(false);
    FOrderByScope->AddColumn(column->Name());
  }
}

void TzbSqlSELECT::SortOnAllFields(TzbSqlTableProxy* aResult) {
  // The sorted copy's cursor is moved into the existing proxy, so pointers to aResult and its
  // fields stay usable.
  aResult->TransplantCursorFrom(aResult->CopySortedOnAllFields(aResult->OwnerObject()));
}

bool TzbSqlSELECT::AllColumnsPureAggregates() {
  for (int32_t i = 0; i < Columns().Count(); ++i) {
    auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(Columns().GetColumn(i)->Info());
    if (!expression || !expression->IsPureAggregateExpression()) return false;
  }
  return true;
}

void TzbSqlSELECT::SortResultByOrderBy(TzbSqlContext* aContext, TzbSqlTableProxy* aResult) {
  if (!FOrderList || (FRowBuilder && FRowBuilder->SortedState == ssOrdered)) return;
  LogNormal("No existing index that matched the ORDER BY clause was found - sorting results");
  const TzbSqlTableProxy::TzbSqlIndexDescBuilder builder = [&](TzbDataDictionary& aScratch, bool, bool) {
    ResultFields(aScratch, aResult);
    return BuildOrderByIndex(aContext, aScratch);
  };
  // The cut after the sort takes at most START AT - 1 + TOP rows: the sort
  // keeps no more. A row builder that cut already was given the rows to
  // keep; a percentage needs the count first.
  const int32_t limit = GetLimitInt();
  // The sum is made in 64 bits, so a large TOP plus START AT cannot overflow. TOP 10 START AT 5
  // keeps 14 rows: the 4 to be skipped and the 10 to be returned. The value -1 keeps them all.
  int64_t keep = -1;
  if (limit >= 0 && !FLimitPercent && !(FRowBuilder && FRowBuilder->Limit == limit))
    keep = int64_t{limit} + (FLimitStart > 1 ? FLimitStart - 1 : 0);
  // If this sort declines, the table's own Sort does the work, and a non-zero code from it becomes
  // an exception.
  if (zbSqlSortRows(aContext ? &aContext->StatementMemory : nullptr, aResult, builder, false, keep)) return;
  const uint32_t code = aResult->Sort(builder, false, false);
  if (code != 0) throw EzbSqlException(static_cast<int64_t>(code));
}

void TzbSqlSELECT::ApplyLimit(TzbSqlTableProxy* aResult) {
  const int32_t n = GetLimitInt();
  // Nothing is done without a limit, or when the builder's Limit equals it and the rows were cut
  // as they were made.
  if (n < 0 || (FRowBuilder && FRowBuilder->Limit == n)) return;
  const int64_t count = aResult->GetRecordCount();
  // The percentage is rounded down: TOP 25 PERCENT of 10 rows is 250 / 100, so 2 rows. Multiplying
  // in 64 bits keeps large counts from overflowing.
  const int64_t take = FLimitPercent ? static_cast<int64_t>(n) * count / 100 : n;
  TzbSqlTableProxy* copy = nullptr;
  // A start beyond the last row gives an empty result. With no START AT and a limit that reaches
  // or exceeds the row count, no copy is made and the table stays as it is.
  if (FLimitStart > count) {
    copy = aResult->CopyLimited(aResult->OwnerObject(), 0, 0, CopyBlobs(), IsView());
  } else if (FLimitStart > 0 || (take >= 0 && take < count)) {
    // The copy counts its skipped rows from the current one, wherever the
    // build left the cursor: from the first row, START AT n skips n - 1.
    aResult->SetIndex(aResult->CurrentIndexName());
    aResult->First();
    copy = aResult->CopyLimited(aResult->OwnerObject(), take, FLimitStart > 1 ? FLimitStart - 1 : 0, CopyBlobs(),
                                IsView());
  }
  if (!copy) return;
  aResult->TransplantCursorFrom(copy);
}

// Acts only when the first column is SYSTEM_ROW# or a condition led by it. The rows are walked in
// the result's current order and numbered from 1, each one written back with its own update; an
// empty result passes straight through.
void TzbSqlSELECT::NumberSystemRows(TzbSqlTableProxy* aResult) {
  if (Columns().Count() == 0 || aResult->FieldCount() == 0 ||
      !IsSystemRow(dynamic_cast<TzbSqlSimpleExpression*>(Columns().GetColumn(0)->Info())))
    return;
  TzbSqlFieldProxy* field = aResult->FieldC(0);
  int32_t number = 0;
  for (bool more = aResult->First(); more; more = aResult->Next()) {
    field->SetValue(Variant(++number), false, false);
    if (const uint32_t code = aResult->Update()) throw EzbSqlException(static_cast<int64_t>(code));
  }
}
