// The row builder: the plain nested loop over the sources, outer joins,
// limits and the plan log.
#include "sql/exec/zbsqlTableExpRowBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iterator>

#include "dictionary/zbsdIndexDescriptor.h"
#include "engine/zbsrServerDatabase.h"
#include "engine/zbsrServerFolder.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpIs.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlRecordCopier.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpSelect.h"
#include "sql/exec/zbsqlTableExpSorter.h"
#include "storage/zbsrServerServices.h"

namespace {

// Being noreturn, it lets callers use a pointer straight after checking it, with no else branch.
[[noreturn]] void TableExpRowBuilderAssertionFailure(int aLine) { zbAssertionFailure("zbsqlTableExp", aLine); }

// The cancel and time-out check costs a clock read: once per this many rows.
constexpr uint32_t kDeadlineEvery = 1024;
// The largest int32_t, kept as int64_t so that AddCapped compares in 64 bits.
constexpr int64_t kMaxRecordsRead = 2147483647;

// The cast through unsigned char is needed because std::toupper is undefined for negative char
// values. The text is converted byte by byte.
std::string Upper(std::string aText) {
  for (char& ch : aText) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return aText;
}

// The sum is formed in 64 bits so that it cannot wrap before the comparison: 2147483600 plus 100
// gives 2147483700 and returns 2147483647. Only the upper end is capped.
int32_t AddCapped(int32_t aTotal, int64_t aMore) {
  const int64_t sum = static_cast<int64_t>(aTotal) + aMore;
  return sum > kMaxRecordsRead ? static_cast<int32_t>(kMaxRecordsRead) : static_cast<int32_t>(sum);
}

}  // namespace

std::string zbAliasSuffix(const std::string& aAlias) {
  return aAlias.empty() ? std::string() : " (" + aAlias + ")";
}

// A null aTable gives an empty name and so ends as "#INTERNAL_0". A blank name with an alias still
// counts as a name, since the suffix is not blank.
std::string zbSqlTableDisplayName(TzbSqlTableProxy* aTable) {
  std::string name = aTable ? aTable->Name() + zbAliasSuffix(aTable->Alias()) : std::string();
  if (zbSqlTrimmed(name).empty()) {
    // Two hexadecimal digits per pointer byte and the terminating zero: 17 characters for an
    // 8-byte pointer.
    char hex[2 * sizeof(void*) + 1];
    std::snprintf(hex, sizeof hex, "%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(aTable)));
    name = std::string("#INTERNAL_") + hex;
  }
  return name;
}

// Splitting "Orders.Id" at '.' returns "ORDERS" with "ID" in aRight, and "a.b.c" returns "A" with
// "B.C". aRight must not be the same string as aText, because it is written before the left part
// is read.
std::string zbSplitQualifiedNameUpper(const std::string& aText, char aCh, std::string& aRight) {
  const size_t at = aText.find(aCh);
  if (at == std::string::npos) {
    aRight = Upper(aText);
    return std::string();
  }
  aRight = Upper(aText.substr(at + 1));
  return Upper(aText.substr(0, at));
}

// --- Life and set-up -----------------------------------------------------------

TzbSqlRowBuilder::TzbSqlRowBuilder(TzbSqlContext* aContext, TzbSqlNode* aOwnerSelect,
                                   TzbSqlJoinTableExp* aOwnerJoin, TzbSqlDatabaseProxy* aDatabase,
                                   TzbSqlBlock* aOwnerStatement, TzbSqlCondExp* aCondExp, bool aCopyBlobs,
                                   bool aLogFirstPassOnly)
    : FSources(std::make_unique<TzbSqlRowRangeList>(this)),
      FOwnerStatement(aOwnerStatement),
      FDatabase(aDatabase),
      FJoinCondition(aCondExp),
      FCopyBlobs(aCopyBlobs),
      FIsView(false),
      FContext(aContext),
      FLogFirstPassOnly(aLogFirstPassOnly),
      FOwnerSelect(aOwnerSelect),
      FOwnerJoin(aOwnerJoin) {
  if (!aContext) TableExpRowBuilderAssertionFailure(__LINE__);
  FieldCopier = std::make_unique<TzbSqlRecordCopier>(FCopyBlobs, FIsView);
}

TzbSqlRowBuilder::~TzbSqlRowBuilder() = default;

void TzbSqlRowBuilder::AddColumnField(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField,
                                      bool aCanonicalText) {
  if (!aSourceField || !aTargetField) TableExpRowBuilderAssertionFailure(__LINE__);
  FieldCopier->Add(aSourceField, aTargetField, aCanonicalText);
}

// The expressions are assigned before the copier runs, so a block copy
// (which arises only when the field pairs cover every target field) gives
// the same row as copying field by field would.
void TzbSqlRowBuilder::AddColumnExpression(TzbSqlSimpleExpression* aSourceExpression,
                                           TzbSqlFieldProxy* aTargetField) {
  if (!aTargetField) TableExpRowBuilderAssertionFailure(__LINE__);
  // The two lists run in parallel: WriteOutputRow pairs them by position. A null expression is
  // therefore stored as well, to keep its target's place.
  SourceFieldExpressions.push_back(aSourceExpression);
  TargetFields.push_back(aTargetField);
}

void TzbSqlRowBuilder::ClearColumnList() {
  SourceFieldExpressions.clear();
  TargetFields.clear();
  // The copier holds the field pairs added so far, so a fresh one with the same flags is what
  // empties that part of the column list.
  FieldCopier = std::make_unique<TzbSqlRecordCopier>(FCopyBlobs, FIsView);
}

void TzbSqlRowBuilder::SetOrderByDescriptor(std::unique_ptr<TzbIndexDescriptor> aDescriptor) {
  fOrderByDescriptor = std::move(aDescriptor);
}

// Old references are cleared first, so a source that no term reads by key ends with null. The last
// range of each ordered list is the outermost and is left out: of three ranges, places 0 and 1 are
// looked at. When several terms have a relation for the same table, the last term's stays.
void TzbSqlRowBuilder::CopyBackKeyRelations() {
  for (int32_t i = 0; i < FSources->Count(); ++i) FSources->GetItem(i)->SetKeyRelationRef(nullptr);
  if (!FJoinCondition) return;
  for (int32_t t = 0; t < FJoinCondition->CondTermCount(); ++t) {
    TzbSqlRowRangeList* ordered = FJoinCondition->GetCondTerm(t)->OrderedSources.get();
    if (!ordered) continue;
    for (int32_t p = 0; p + 1 < ordered->Count(); ++p) {
      TzbSqlRowRange* range = ordered->GetItem(p);
      if (!range->KeyRelation()) continue;
      for (int32_t s = 0; s < FSources->Count(); ++s)
        if (FSources->GetItem(s)->Table() == range->Table())
          FSources->GetItem(s)->SetKeyRelationRef(range->KeyRelation());
    }
  }
}

void TzbSqlRowBuilder::CollectGlobalJoinFilters(TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                                                std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters1,
                                                std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters2,
                                                const std::vector<TzbSqlCondFactor*>& aJoinFactors) {
  auto* select = dynamic_cast<TzbSqlSELECT*>(FOwnerSelect);
  if (!select || !select->FCondExpWhere || select->FCondExpWhere->CondTermCount() == 0) return;
  TzbSqlCondExp& where = *select->FCondExpWhere;
  // A factor found in every OR term is implied by the whole WHERE, so filtering by it early loses
  // no row. In (a=1 AND b=2) OR (a=1 AND c=3) only a=1 qualifies. The search starts at term 1
  // because the candidates come from term 0.
  const auto everywhere = [&](TzbSqlCondFactor* aFactor) {
    if (dynamic_cast<TzbSqlCPUnique*>(aFactor->CondPrimary())) return false;
    for (int32_t t = 1; t < where.CondTermCount(); ++t) {
      const auto& others = where.GetCondTerm(t)->CondFactorList();
      if (std::none_of(others.begin(), others.end(), [&](TzbSqlCondFactor* aOther) { return aOther->Equals(aFactor); }))
        return false;
    }
    return true;
  };
  // Table 1 has the first claim on a factor, and table 2 is tried only when table 1 refuses it.
  // Inside a join the clone is parented to the join node, so it may answer differently from the
  // factor it came from.
  const auto place = [&](TzbSqlCondFactor* aFactor) {
    TzbSqlNode* parent = FOwnerJoin ? static_cast<TzbSqlNode*>(FOwnerJoin) : aFactor->Parent();
    std::unique_ptr<TzbSqlCondFactor> clone = zbSqlCloneAs(aFactor, parent);
    if (!PlaceFilterClone(clone, *aFactor, parent, false, aTable1, aFilters1, aTable2, aFilters2, aJoinFactors))
      PlaceFilterClone(clone, *aFactor, parent, false, aTable2, aFilters2, aTable1, aFilters1, aJoinFactors);
  };
  // The cache asks the factors themselves, not clones, which is right only when a clone keeps the
  // factor's own parent. A builder owned by a join therefore takes the walk below.
  if (fGlobalFilterCache && !FOwnerJoin) {
    // The same factors as the walk below, in the WHERE's order, asked of
    // each table once per plan rather than once per pair of tables.
    TGlobalFilterCache& cache = *fGlobalFilterCache;
    if (!cache.Collected) {
      for (TzbSqlCondFactor* factor : where.GetCondTerm(0)->CondFactorList())
        if (everywhere(factor)) cache.Everywhere.push_back(factor);
      cache.Collected = true;
    }
    const auto filtersOn = [&](TzbSqlTableProxy* aTable) -> const std::vector<size_t>& {
      // A table without filters also gets an entry, an empty one, so it is not asked again. The
      // returned reference stays valid when the second table is added, because unordered_map does
      // not move its elements on a rehash.
      auto [at, added] = cache.On.try_emplace(aTable);
      if (added) {
        std::string column;
        for (size_t f = 0; f < cache.Everywhere.size(); ++f)
          if (cache.Everywhere[f]->IsConstantFilterOn(FContext, aTable, column)) at->second.push_back(f);
      }
      return at->second;
    };
    // A named empty vector lets both conditional expressions below bind a reference without
    // copying.
    static const std::vector<size_t> none;
    const std::vector<size_t>& on1 = aTable1 && aFilters1 ? filtersOn(aTable1) : none;
    const std::vector<size_t>& on2 = aTable2 && aFilters2 ? filtersOn(aTable2) : none;
    std::vector<size_t> both;
    // Both inputs are ascending because filtersOn appends positions in order, as set_union
    // requires. With {0,2} and {1,2} the result is {0,1,2}: a factor that filters both tables is
    // placed once, and the order of the WHERE is kept.
    std::set_union(on1.begin(), on1.end(), on2.begin(), on2.end(), std::back_inserter(both));
    for (size_t f : both) place(cache.Everywhere[f]);
    return;
  }
  for (TzbSqlCondFactor* factor : where.GetCondTerm(0)->CondFactorList()) {
    if (!everywhere(factor)) continue;
    // A clone under the factor's own parent answers as the factor does, so
    // only a factor that filters one of the tables is worth cloning.
    std::string column;
    // Under an owning join this shortcut is skipped, since the factor's answer does not speak for
    // a clone with another parent. PlaceFilterClone then decides.
    if (!FOwnerJoin && !(aTable1 && aFilters1 && factor->IsConstantFilterOn(FContext, aTable1, column)) &&
        !(aTable2 && aFilters2 && factor->IsConstantFilterOn(FContext, aTable2, column)))
      continue;
    place(factor);
  }
}

// --- The plan log ------------------------------------------------------------------

bool TzbSqlRowBuilder::Logging() const noexcept { return FOwnerStatement && FOwnerStatement->Logging(); }

bool TzbSqlRowBuilder::VerboseLogging() const noexcept {
  return FOwnerStatement && FOwnerStatement->VerboseLogging();
}

void TzbSqlRowBuilder::LogNormal(const std::string& aText) {
  if (!FOwnerStatement || (FLogFirstPassOnly && NotFirstPass)) return;
  FOwnerStatement->LogNormal(aText);
}

void TzbSqlRowBuilder::LogVerbose(const std::string& aText) {
  if (!FOwnerStatement || (FLogFirstPassOnly && NotFirstPass)) return;
  FOwnerStatement->LogVerbose(aText);
}

void TzbSqlRowBuilder::LogFlag(const std::string& aText, bool aValue) {
  LogVerbose(aText + " " + (aValue ? "TRUE" : "FALSE"));
}

void TzbSqlRowBuilder::LogNumber(const std::string& aText, int64_t aValue) {
  LogVerbose(aText + " " + std::to_string(aValue));
}

// Indentation changes even on passes whose text is suppressed, so each Indent needs its Outdent
// regardless of what is logged.
void TzbSqlRowBuilder::Indent() noexcept {
  if (FOwnerStatement) FOwnerStatement->Indent();
}

void TzbSqlRowBuilder::Outdent() noexcept {
  if (FOwnerStatement) FOwnerStatement->Outdent();
}

void TzbSqlRowBuilder::LogHeader() {
  LogNormal("");
  LogNormal("Processing row build on behalf of");
  Indent();
  if (FOwnerJoin)
    LogNormal(FOwnerJoin->ToString());
  else if (FOwnerSelect)
    LogNormal(FOwnerSelect->ToString());
  Outdent();
  LogNormal("");
  Indent();
  LogNormal("Participating tables:");
  std::string names;
  for (int32_t i = 0; i < FSources->Count(); ++i) {
    TzbSqlTableProxy* table = FSources->GetItem(i)->Table();
    // The check stands here because the argument would otherwise be built, record count included,
    // even when LogVerbose drops the text.
    if (VerboseLogging())
      LogVerbose(zbSqlTableDisplayName(table) + " - Rows in table: " +
                 Format("%.0n", {static_cast<double>(table->GetRecordCount())}));
    names += zbSqlTableDisplayName(table) + ", ";
  }
  LogNormal(names);
  Outdent();
  LogNormal("");
}

void TzbSqlRowBuilder::LogEnd(uint64_t aStartTick) {
  LogNormal(Format("Rows written: %.0n", {static_cast<double>(FRecordsWritten)}));
  LogNormal("Elapsed in rowbuilder: " + std::to_string(zbSqlLogTick() - aStartTick));
  LogNormal("");
  // Execute sets NotFirstPass after this call, so the note still gets through on the first pass.
  // Later passes also reach this point, and LogVerbose discards their lines.
  if (FLogFirstPassOnly && VerboseLogging()) {
    LogVerbose("Rowset used as column sub-query - only this first pass is logged");
    LogVerbose("");
  }
}

// --- Execute -----------------------------------------------------------------------

int32_t TzbSqlRowBuilder::PlanGeneration() const {
  // A missing link anywhere on the way to the folder gives -1. Two executions without a folder
  // thus compare equal, and whether the plan is reused then rests on PlanIndicesExist alone.
  auto* database = dynamic_cast<TzbServerDatabase*>(FDatabase ? FDatabase->SqlDatabase() : nullptr);
  TzbServerFolder* folder = database ? database->Folder() : nullptr;
  return folder ? folder->StructureGeneration() : -1;
}

bool TzbSqlRowBuilder::PlanIndicesExist() {
  if (!FJoinCondition) return true;
  for (int32_t t = 0; t < FJoinCondition->CondTermCount(); ++t) {
    TzbSqlRowRangeList* ordered = FJoinCondition->GetCondTerm(t)->OrderedSources.get();
    for (int32_t p = 0; ordered && p < ordered->Count(); ++p) {
      TzbSqlRowRange* range = ordered->GetItem(p);
      const TzbSqlKeyRelation* key = range->KeyRelation();
      // Only a relation with both a factor and at least one key segment is checked for its index.
      // One missing index is enough to reject the plan for all terms.
      if (key && key->FCondF && !key->SegmentData.empty() && !range->Table()->IndexExists(key->FIndexName))
        return false;
    }
  }
  return true;
}

// Every range of every term needs a key relation here, the outermost one included, unlike in
// CopyBackKeyRelations. A term without an ordered list also fails the test, as does a builder
// without a condition, though that case logs nothing.
bool TzbSqlRowBuilder::FullyOptimized() {
  if (!FJoinCondition) return false;
  for (int32_t t = 0; t < FJoinCondition->CondTermCount(); ++t) {
    TzbSqlRowRangeList* ordered = FJoinCondition->GetCondTerm(t)->OrderedSources.get();
    for (int32_t p = 0; ordered && p < ordered->Count(); ++p)
      if (!ordered->GetItem(p)->KeyRelation()) {
        LogVerbose("Not fully optimized");
        return false;
      }
    if (!ordered) {
      LogVerbose("Not fully optimized");
      return false;
    }
  }
  return true;
}

// Tries a hash join, then a merge join, and falls back to the standard join, which runs either the
// planned passes or the plain loop. The flags and counters of the previous run are reset first
// because the builder is reused between executions.
void TzbSqlRowBuilder::Execute(TzbSqlContext* aContext, bool aUseIndex, TzbSqlRowBuilderCallback aLoopProc,
                               TzbSqlOuterJoinMode aOuterJoinMode, void* aUserData, int32_t& aRecordsRead) {
  // The context's counters are the statement's: this run borrows them.
  struct TRestoreContext {
    TzbSqlContext* Context;
    int32_t Generation;
    int64_t RecordsRead;
    // The destructor covers the early returns after a hash or merge join as well as exceptions. It
    // tolerates a null context because the object is built before the assertion on aContext.
    ~TRestoreContext() {
      if (!Context) return;
      Context->SetGeneration(Generation);
      Context->RecordsRead = RecordsRead;
    }
  } restore{aContext, aContext ? aContext->Generation() : 0, aContext ? aContext->RecordsRead : 0};
  if (!aContext) TableExpRowBuilderAssertionFailure(__LINE__);
  aContext->IncGeneration();
  FOuterJoinMode = aOuterJoinMode;
  FContext = aContext;
  // HandleRow calls this handler for each accepted row, so the rest of the code need not know
  // whether a loop procedure was given.
  InnerRowHandler = aLoopProc.Code ? aLoopProc : TzbSqlRowBuilderCallback{&WriteOutputRowThunk, this};
  LimitReached = false;
  FRecordsWritten = 0;
  fOrderDelivered = false;
  fRowsSorted = false;

  try {
    if (Logging() && !(FLogFirstPassOnly && NotFirstPass)) LogHeader();

    if (FJoinCondition && FSources->Count() == 2 && !FLogFirstPassOnly) {
      const int64_t limit = Limit;
      // Hash and merge joins deliver rows unordered. Where the limit holds only for rows already
      // in the requested order, cutting here would keep the wrong ones, so it is lifted. It is put
      // back when both joins refuse.
      if (LimitDependsOnMatchingSort) Limit = -1;
      if (TryHashJoin(aUseIndex, aUserData, aRecordsRead)) {
        SortedState = ssUnordered;
        return;
      }
      LogNormal("Hash join deemed unsuitable");
      if (TryMergeJoin(aUseIndex, aLoopProc.Code != nullptr, aUserData, aRecordsRead)) {
        SortedState = ssUnordered;
        return;
      }
      LogNormal("Merge join deemed unsuitable");
      Limit = limit;
    }
    if (Logging()) LogNormal("Using standard join");

    ReadReversed = false;
    FRecordRead = 0;
    aContext->RecordsRead = 0;
    RowHandler = {&HandleRowThunk, this};

    if (aOuterJoinMode != jmNone) {
      // The outer join code addresses the preserved and the opposite table as sources 0 and 1, so
      // any other count stops here.
      if (FSources->Count() != 2) TableExpRowBuilderAssertionFailure(__LINE__);
      TzbSqlRowRange* left = FSources->GetItem(0);
      TzbSqlRowRange* right = FSources->GetItem(1);
      if (aOuterJoinMode == jmLeft || aOuterJoinMode == jmFull) {
        left->SetOuter(true);
        left->SetOpposite(right->Table());
      }
      if (aOuterJoinMode == jmRight || aOuterJoinMode == jmFull) {
        right->SetOuter(true);
        right->SetOpposite(left->Table());
      }
      FSources->SetOuterJoin(true);
    }

    const uint64_t startTick = zbSqlLogTick();
    // A CONTAINS level reads the records its search found, through no key:
    // planned passes would read the table and evaluate CONTAINS outside it.
    const bool useIndex = aUseIndex && !(ContainsSearch && FSources->Count() == 1);
    // The plan of an earlier execution serves while no table or index of the
    // folder was built, dropped or changed; otherwise it is made again, once.
    // So is a plan one of whose indices is gone without a change of the
    // folder: an automatic join index of a temporary table refilled since.
    const int32_t generation = PlanGeneration();
    if (OptimizeCalled && (generation != fPlanGeneration || !PlanIndicesExist())) OptimizeCalled = false;
    fPlanGeneration = generation;
    // Read before Optimize runs, since afterwards it tells whether this execution made the plan or
    // took over an earlier one.
    const bool planning = !OptimizeCalled;
    Optimize(useIndex, aContext);
    if (useIndex) CopyBackKeyRelations();
    // Join indices are tried for a plan once, when it is made: a plan that
    // they left short of keys serves as it is.
    if (planning && !NotFirstPass && !(WasOptimized && FullyOptimized()) && useIndex && AddJoinIndices()) {
      OptimizeCalled = false;
      Optimize(useIndex, aContext);
    }
    // Planned passes run one OR term after another, each extending with nulls
    // the rows it did not match, so that a row matched by one term would be
    // extended by another: an outer join over OR terms runs the plain loop,
    // which extends only the rows no term matched.
    if (aOuterJoinMode == jmFull ||
        (aOuterJoinMode != jmNone && FJoinCondition && FJoinCondition->CondTermCount() > 1))
      WasOptimized = false;

    if (WasOptimized)
      RunPlannedPasses(aUserData);
    else
      RunPlainLoop(aUserData);

    // Rows counted by ScanRow and those counted by the sources are separate tallies. Each addition
    // is capped by itself.
    aRecordsRead = AddCapped(aRecordsRead, FRecordRead);
    aRecordsRead = AddCapped(aRecordsRead, FSources->RecordsRead());

    if (Logging()) LogEnd(startTick);
    // Set only after a run that succeeded, so a first pass that failed is followed by one that
    // still logs.
    if (FLogFirstPassOnly) NotFirstPass = true;
  } catch (...) {
    CleanUpAfterFailure();
    throw;
  }
}

// Runs inside Execute's catch block before the rethrow, so it must not throw itself. It drops the
// record sets and filters first, then puts the tables back.
void TzbSqlRowBuilder::CleanUpAfterFailure() noexcept {
  RecListL.reset();
  RecListR.reset();
  DupList.reset();
  Level = FSources->Count() - 1;
  if (FContext) FContext->GlobalFilters = nullptr;
  auto clearRanges = [](TzbSqlRowRangeList& aList) {
    for (int32_t i = 0; i < aList.Count(); ++i) {
      TzbSqlRowRange* range = aList.GetItem(i);
      range->SetGlobalFilters(nullptr);
      // The try sits inside the loop so that a failure on one table does not keep the remaining
      // ranges from being reset.
      try {
        range->Table()->SetIndex("");
        range->Table()->ClearRange();
      } catch (...) {
        // The error that is propagating tells more.
      }
    }
  };
  clearRanges(*FSources);
  if (FJoinCondition)
    for (int32_t t = 0; t < FJoinCondition->CondTermCount(); ++t)
      if (TzbSqlRowRangeList* ordered = FJoinCondition->GetCondTerm(t)->OrderedSources.get())
        clearRanges(*ordered);
}

// --- The plain nested loop ---------------------------------------------------------

void TzbSqlRowBuilder::RunPlainLoop(void* aUserData) {
  LogVerbose("Was not optimized");
  SortedState = ssOrdered;
  const TzbSqlSortedState matched = MatchOrderByIndex();
  if (matched == ssUnordered) {
    // Without a matching index the rows still have to be sorted. With a limit of 10, the first 10
    // rows read need not be the first 10 in order, so all of them must be produced.
    if (LimitDependsOnMatchingSort) Limit = -1;
    SortedState = ssUnordered;
  } else if (matched == ssReversed) {
    // SortedState stays ssOrdered here, because reading the index backwards yields the requested
    // order.
    ReadReversed = true;
  }
  fOrderDelivered = matched != ssUnordered;

  TzbSqlTableProxy* t0 = FSources->Count() > 0 ? FSources->GetItem(0)->Table() : nullptr;
  TzbSqlTableProxy* t1 = FSources->Count() > 1 ? FSources->GetItem(1)->Table() : nullptr;
  if (FOuterJoinMode == jmLeft || FOuterJoinMode == jmFull) {
    // HandleRow fills this set with the left rows that found a partner. The walk after the scan
    // uses it to find those that did not.
    RecListL = std::make_unique<TzbNRecordHash>();
    RecListL->AddTable(t0);
  }
  if (FOuterJoinMode == jmRight || FOuterJoinMode == jmFull) {
    RecListR = std::make_unique<TzbNRecordHash>();
    RecListR->AddTable(t1);
  }

  if (FJoinCondition) {
    std::vector<TzbSqlTableProxy*> tables;
    for (int32_t i = 0; i < FSources->Count(); ++i) tables.push_back(FSources->GetItem(i)->Table());
    // The table list is in level order and must be handed over before the scan, because ScanRow
    // evaluates the condition by level.
    FJoinCondition->SetLevelDep(FContext, tables);
  }

  if (FSources->Count() > 0) {
    Level = FSources->Count() - 1;
    ScanLevel(aUserData);
  }

  if (RecListL) {
    // This must wait until the scan is over, when the set of matched rows is complete. With the
    // right table on its null record, its columns read as NULL in each row written.
    t1->NullRecord();
    t0->Iterate({&WriteUnmatchedRowThunk, this}, RecListL.get(), false, false);
    RecListL.reset();
  }
  if (RecListR) {
    // The roles are swapped for the right side. In a full join the left table was just walked, so
    // it has to be put on its null record here.
    t0->NullRecord();
    t1->Iterate({&WriteUnmatchedRowThunk, this}, RecListR.get(), false, false);
    RecListR.reset();
  }
}

void TzbSqlRowBuilder::ScanLevel(void* aCookie) {
  if (zbSqlNoProcessingDepth() > 0) return;
  if (!aCookie) aCookie = this;
  if (ContainsSearch && FSources->Count() == 1) {
    ScanContainsLevel(FContext, FSources->GetItem(Level)->Table(), aCookie);
    return;
  }
  FSources->GetItem(Level)->Iterate({&ScanRowThunk, this}, aCookie, ReadReversed);
}

bool TzbSqlRowBuilder::LimitHit() const noexcept {
  // Skipped rows are counted in FRecordsWritten too, so the start is added: Limit 5 with
  // LimitStart 10 is hit at 15. A negative Limit never hits, while Limit 0 without a start is hit
  // from the outset.
  return Limit >= 0 && FRecordsWritten >= Limit + (LimitStart > 0 ? LimitStart : 0);
}

bool TzbSqlRowBuilder::ScanRow(void* aCookie) {
  // This is how StopReading takes effect at the outer levels: the flag stays set, so the next row
  // of each level returns False here.
  if (LimitReached) return false;
  ++FRecordRead;
  FContext->RecordsRead = FRecordRead;
  if (static_cast<uint32_t>(FRecordRead) % kDeadlineEvery == 0) zbCheckDeadline();

  if (Level > 0) {
    // The condition is tested early with the tables from this level outward, to avoid scanning
    // inner tables for a row that cannot match. Leaving the test out for outer joins costs only
    // extra reading, since level 0 evaluates the whole condition.
    if (FOuterJoinMode != jmNone || !FJoinCondition ||
        FJoinCondition->AsBooleanLevel(Level, FContext) == tsbTrue) {
      --Level;
      // The guard raises Level again even when the inner scan throws. The next row of this level
      // depends on finding its own number there.
      struct TLevelBack {
        int32_t& Level;
        ~TLevelBack() { ++Level; }
      } back{Level};
      ScanLevel(aCookie);
    }
  } else if (!FJoinCondition || FJoinCondition->AsBoolean(FContext) == tsbTrue) {
    RowHandler(aCookie);
  }

  if (LimitHit()) {
    LimitReached = true;
    return false;
  }
  return true;
}

bool TzbSqlRowBuilder::HandleRow(void* aCookie) {
  // With several OR terms a row can satisfy more than one. For a=1 OR b=2, a row with both is
  // handled in the first pass and passed over in the second. The first term has nothing to compare
  // with, and the last need not record its rows.
  if (DupList && !FirstCondTerm && DupList->Exists()) return true;
  bool result = false;
  if (!LimitReached) {
    // A False from the handler is passed on as it is, which lets a loop procedure end the reading.
    result = InnerRowHandler(aCookie);
    if (result && LimitHit()) {
      LimitReached = true;
      result = false;
    }
  }
  if (DupList && !LastCondTerm) DupList->Add();
  // The Exists check keeps a left row that matches three right rows from being entered three
  // times. The row is recorded whatever the handler returned, so it is not later taken for
  // unmatched.
  if (RecListL && !RecListL->Exists()) RecListL->Add();
  if (RecListR && !RecListR->Exists()) RecListR->Add();
  return result;
}

bool TzbSqlRowBuilder::WriteOutputRow(void* /*aCookie*/) {
  if (LimitReached) return false;
  const int64_t start = LimitStart > 0 ? LimitStart : 0;
  // Skipped rows are counted without touching the target: with LimitStart 10 and Limit 5, rows 1
  // to 10 end here and rows 11 to 15 are written. With Limit 0 every row ends here.
  if (Limit == 0 || (Limit > 0 && FRecordsWritten < start)) {
    ++FRecordsWritten;
    return true;
  }
  if (LimitHit()) {
    LimitReached = true;
    return false;
  }
  if (!FTargetTable) TableExpRowBuilderAssertionFailure(__LINE__);
  FTargetTable->Insert();
  for (size_t i = 0; i < TargetFields.size(); ++i) {
    const Variant value =
        SourceFieldExpressions[i] ? SourceFieldExpressions[i]->GetValue(FContext) : Variant(int32_t(1));
    TargetFields[i]->SetValue(value, false, true);
  }
  FieldCopier->Execute();
  // Rows delivered in the order asked need no sort; without an order
  // asked, every row goes to the output sorter (DISTINCT hashing).
  if (OutputSorter && Limit < 0 && (!fOrderDelivered || !fOrderByDescriptor)) {
    OutputSorter->Add(FTargetTable->RecordBuffer());
    fRowsSorted = true;
  } else {
    FTargetTable->Post(false);
  }
  // Counted only once the row was sorted in or posted, so a failure on the way leaves the count
  // unchanged.
  ++FRecordsWritten;
  return true;
}

// The cookie is the set of matched rows, looked up at the table's current record. The result of
// WriteOutputRow is ignored: once the limit is reached the walk goes on, but further calls write
// nothing.
bool TzbSqlRowBuilder::WriteUnmatchedRow(void* aCookie) {
  auto* matched = static_cast<TzbNRecordHash*>(aCookie);
  if (matched->Exists()) return true;
  WriteOutputRow(nullptr);
  return true;
}

// The callbacks pair a plain function pointer with an object. These static functions turn the
// object pointer back into the builder and call the method.
bool TzbSqlRowBuilder::ScanRowThunk(void* aObject, void* aCookie) {
  return static_cast<TzbSqlRowBuilder*>(aObject)->ScanRow(aCookie);
}

bool TzbSqlRowBuilder::HandleRowThunk(void* aObject, void* aCookie) {
  return static_cast<TzbSqlRowBuilder*>(aObject)->HandleRow(aCookie);
}

bool TzbSqlRowBuilder::WriteOutputRowThunk(void* aObject, void* aCookie) {
  return static_cast<TzbSqlRowBuilder*>(aObject)->WriteOutputRow(aCookie);
}

bool TzbSqlRowBuilder::WriteUnmatchedRowThunk(void* aObject, void* aCookie) {
  return static_cast<TzbSqlRowBuilder*>(aObject)->WriteUnmatchedRow(aCookie);
}

// --- Natural order after a join ---------------------------------------------------

TzbSqlNaturalOrder::~TzbSqlNaturalOrder() {
  // Does the work only when Restore was not called, as when an exception unwinds the scope. Errors
  // are swallowed because a throw from a destructor would end the program. Calling Restore
  // explicitly is the way to learn of them.
  if (fDone) return;
  try {
    Restore();
  } catch (...) {
    // The error that is propagating tells more.
  }
}

void TzbSqlNaturalOrder::Restore() {
  // Set before the work so that the destructor does not repeat it when Restore itself throws.
  fDone = true;
  // A failing table does not stop the loop: the others are still restored, and the first error is
  // rethrown at the end.
  std::exception_ptr first;
  for (TzbSqlTableProxy* table : fTables) {
    try {
      table->ClearRange();
      table->SetIndex("");
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}
