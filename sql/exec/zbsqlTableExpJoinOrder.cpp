// The row builder's join planning: which WHERE filters act before a join,
// and which of two tables is read first.
#include "sql/exec/zbsqlTableExpJoinOrder.h"

#include <algorithm>

#include "sql/expr/zbsqlBaseFieldRef.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpLike.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

// True only for non-NULL values of the filtered column: a comparison, a
// range or a pattern on a NULL is unknown, also under NOT.
bool NullRejecting(TzbSqlCondFactor* aFactor) {
  // A null aFactor gives a null primary, and dynamic_cast of null is null, so the answer is false.
  // So it is for every other kind of primary, which keeps such a filter off a table that may be
  // filled with NULLs.
  TzbSqlCP* primary = aFactor ? aFactor->CondPrimary() : nullptr;
  return dynamic_cast<TzbSqlCPSimple*>(primary) || dynamic_cast<TzbSqlCPBetween*>(primary) ||
         dynamic_cast<TzbSqlCPLike*>(primary);
}

// The alias wins, because a query that gives a table an alias names its columns by it.
// PlaceFilterClone renames and binds its copy through this one function, so both steps must see
// the same name.
std::string RefName(TzbSqlTableProxy* aTable) { return aTable->Alias().empty() ? aTable->Name() : aTable->Alias(); }

// Binds the column references of aFactor that name aTable.aField's name to
// aField.
void JoinOrderBindColumn(TzbSqlCondFactor& aFactor, const std::string& aTable, TzbSqlFieldProxy* aField) {
  aFactor.Traverse(
      [&](TzbSqlNode* aNode, TObject*) {
        auto* ref = dynamic_cast<TzbSqlFieldRef*>(aNode);
        if (ref && zbSqlSameName(ref->TableNameStr(), aTable) && zbSqlSameName(ref->FieldNameStr(), aField->Name()))
          ref->SetField(aField);
      },
      nullptr, false);
}

}  // namespace

// The rules run from strongest to weakest, and the first that tells the tables apart returns at
// once: join result, filter range, large temporary table, and last the estimates with the unique
// key as a correction.
int32_t zbSqlChooseDriver(const TzbSqlDriverFacts& aFirst, const TzbSqlDriverFacts& aSecond, bool aByFilterOrTemp,
                          std::string& aReason) {
  aReason.clear();
  // Two join results, or none, cancel out and leave the choice to the rules below.
  if (aFirst.JoinResult != aSecond.JoinResult) {
    aReason = " chosen as a join result";
    return aFirst.JoinResult ? 0 : 1;
  }
  if (aByFilterOrTemp) {
    // This comes before the temp rule, so a temporary table with a filter range is still read
    // first when the other has none.
    if (aFirst.FilterRange != aSecond.FilterRange) {
      aReason = " chosen based on filter";
      return aFirst.FilterRange ? 0 : 1;
    }
    // A temporary table of 11 keys makes the other table the driver, whatever the other's size;
    // one of 10 keys goes on to the comparison of estimates.
    if (aFirst.Temporary && !aSecond.Temporary && aFirst.Estimate > 10) {
      aReason = " chosen based on the other being a temp";
      return 1;
    }
    if (aSecond.Temporary && !aFirst.Temporary && aSecond.Estimate > 10) {
      aReason = " chosen based on the other being a temp";
      return 0;
    }
  }
  // The comparison is strict, so equal estimates keep the first table.
  int32_t chosen = aSecond.Estimate < aFirst.Estimate ? 1 : 0;
  // Taken as doubles, the estimates neither wrap when 1 is added to the largest uint32_t nor lose
  // the fraction in the division. The added 1 also keeps two empty tables from dividing by zero.
  const double smaller = std::min(aFirst.Estimate, aSecond.Estimate);
  const double larger = std::max(aFirst.Estimate, aSecond.Estimate);
  // Of two similar sizes, the table read through a unique key is the one
  // to look up, not to iterate.
  if ((smaller + 1) / (larger + 1) > 0.1 && aFirst.HasKeyRelation && aSecond.HasKeyRelation &&
      aFirst.UniqueKey != aSecond.UniqueKey) {
    // This may overturn the estimate: 200 keys with a unique key against 300 without give 201/301,
    // about 0.67, and the 300 are iterated. With 10 against 500 the ratio is about 0.02, so the
    // small table stays the driver. The reason has no leading space, which tells ChooseDriverTable
    // to log it without a table name before it.
    chosen = aFirst.UniqueKey ? 1 : 0;
    aReason = "2 is better, unique relation key";
  }
  return chosen;
}

// Collects the facts of both tables, lets zbSqlChooseDriver decide and returns 0 or 1. Unless
// exactly one side is a join result, it also changes the tables: index and range are reset and a
// filter range may be set on each.
int32_t TzbSqlRowBuilder::ChooseDriverTable(TzbSqlRowRange* aRange1, TzbSqlRowRange* aRange2,
                                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters1,
                                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters2,
                                            TzbSqlKeptFilterRange* aKept) {
  TzbSqlRowRange* ranges[2] = {aRange1, aRange2};
  LogVerbose("Deciding on better table for resolving relation between " + zbSqlTableDisplayName(aRange1->Table()) +
             " and " + zbSqlTableDisplayName(aRange2->Table()));
  LogVerbose("Estimating participating keys ...");
  TzbSqlDriverFacts facts[2];
  for (int i = 0; i < 2; ++i) facts[i].JoinResult = ranges[i]->Table()->IsJoinResult;
  // When just one side is a join result, the first rule of zbSqlChooseDriver settles the matter,
  // so the filters and estimates are not worked out.
  if (facts[0].JoinResult == facts[1].JoinResult) {
    std::vector<std::unique_ptr<TzbSqlCondFactor>> own[2];
    std::vector<std::unique_ptr<TzbSqlCondFactor>>* lists[2] = {aFilters1, aFilters2};
    // Filters are collected here only when the caller passes neither list. If it passes one, the
    // table without a list gets no filter range.
    if (!aFilters1 && !aFilters2) {
      CollectGlobalJoinFilters(aRange1->Table(), aRange2->Table(), &own[0], &own[1], {});
      lists[0] = &own[0];
      lists[1] = &own[1];
    }
    for (int i = 0; i < 2; ++i) {
      TzbSqlTableProxy* table = ranges[i]->Table();
      // An index or range from earlier use would otherwise narrow the estimate made below.
      table->SetIndex("");
      table->ClearRange();
      bool planned = false;
      if (lists[i] && !lists[i]->empty())
        facts[i].FilterRange = aKept && lists[i] != &own[i]
                                   ? aKept[i].Apply(FContext, table, *lists[i], planned)
                                   : ranges[i]->ApplyFilterRange(FContext, table, *lists[i]);
      // Estimated after the filter range is set, so the count is that of the narrowed range.
      EstimateRangeCount(ranges[i], nullptr);
    }
  }
  for (int i = 0; i < 2; ++i) {
    TzbSqlTableProxy* table = ranges[i]->Table();
    facts[i].Temporary = table->IsTemp();
    facts[i].Estimate = ranges[i]->EstimatedRangeCount();
    facts[i].HasKeyRelation = ranges[i]->KeyRelation() != nullptr;
    facts[i].UniqueKey = facts[i].HasKeyRelation && ranges[i]->KeyRelation()->RelationKeyIsUnique();
    if (facts[i].FilterRange) LogVerbose(zbSqlTableDisplayName(table) + " has filters");
    LogVerbose(zbSqlTableDisplayName(table) + " has " + std::to_string(facts[i].Estimate) + " estimated keys");
  }
  // Without an owner statement to ask, the filter and temp rules apply.
  const bool byFilterOrTemp =
      !FOwnerStatement || FOwnerStatement->FeatureEnabled("ChooseDriverTableBasedOnFilterOrTemp", true);
  std::string reason;
  const int32_t chosen = zbSqlChooseDriver(facts[0], facts[1], byFilterOrTemp, reason);
  // A reason with a leading space continues the chosen table's name; any other is logged as it
  // stands.
  if (!reason.empty()) LogVerbose(reason[0] == ' ' ? zbSqlTableDisplayName(ranges[chosen]->Table()) + reason : reason);
  LogVerbose("Picked table \"" + zbSqlTableDisplayName(ranges[chosen]->Table()) +
             "\" as the better table to iterate over first");
  return chosen;
}

// Tells whether a join may fill aTable's columns with NULLs for rows without a match: the second
// table of a left join, the first of a right join, either of a full join.
bool TzbSqlRowBuilder::NullSupplying(TzbSqlTableProxy* aTable) const {
  if (FSources->Count() == 2) {
    if (aTable == FSources->GetItem(0)->Table() && (FOuterJoinMode == jmRight || FOuterJoinMode == jmFull))
      return true;
    if (aTable == FSources->GetItem(1)->Table() && (FOuterJoinMode == jmLeft || FOuterJoinMode == jmFull))
      return true;
  }
  // An enclosing join counts as null-supplying whatever its kind, which at worst leaves a filter
  // for later. The climb ends at the nearest SELECT.
  for (TzbSqlNode* node = FOwnerJoin ? FOwnerJoin->Parent() : nullptr; node; node = node->Parent()) {
    if (dynamic_cast<TzbSqlJoinTableExp*>(node)) return true;
    if (dynamic_cast<TzbSqlSELECT*>(node)) break;
  }
  return false;
}

// For a LEFT JOIN b with WHERE b.x IS NULL, filtering b early would drop matching rows of b, and
// their a rows would come out NULL-extended and pass wrongly. With b.x = 5 the NULL-extended rows
// fail the same test in the WHERE, so filtering early is allowed.
bool TzbSqlRowBuilder::MayFilterBefore(TzbSqlCondFactor* aFactor, TzbSqlTableProxy* aTable) const {
  return !NullSupplying(aTable) || NullRejecting(aFactor);
}

// Moves aClone into aOnList only on success. On false it stays with the caller, who can offer it
// to the other table.
bool TzbSqlRowBuilder::PlaceFilterClone(std::unique_ptr<TzbSqlCondFactor>& aClone, const TzbSqlCondFactor& aSource,
                                        TzbSqlNode* aParent, bool aWithContextVars, TzbSqlTableProxy* aOn,
                                        std::vector<std::unique_ptr<TzbSqlCondFactor>>* aOnList,
                                        TzbSqlTableProxy* aOther,
                                        std::vector<std::unique_ptr<TzbSqlCondFactor>>* aOtherList,
                                        const std::vector<TzbSqlCondFactor*>& aJoinFactors) {
  std::string column;
  if (!aOn || !aOnList || !aClone->IsConstantFilterOn(FContext, aOn, column) ||
      (!aWithContextVars && aClone->RefersToContextVars(FContext)) || !MayFilterBefore(aClone.get(), aOn))
    return false;
  // The filter's own column: a join result may hold several of one name
  // (x1.c2 and x2.c2), and only the one the join ties carries the filter.
  TzbSqlFieldProxy* filtered = nullptr;
  {
    TzbSqlRelOp op = roNone;
    TzbSqlNode* argument = nullptr;
    bool sameCase = false, isNullTest = false;
    if (!aClone->IsRelationTo(FContext, aOn, filtered, op, argument, sameCase, isNullTest, false)) filtered = nullptr;
  }
  // From here aClone is empty, which is why the copy for the other table is made from aSource.
  aOnList->push_back(std::move(aClone));
  if (!aOther || !aOtherList) return true;
  // Carries the filter across an equality: with a.id = b.id, a filter a.id = 5 also gives b.id =
  // 5. The first join factor that ties the filtered column ends the search, so at most one copy is
  // made.
  for (TzbSqlCondFactor* join : aJoinFactors) {
    TzbSqlFieldProxy* onColumn = nullptr;
    TzbSqlFieldProxy* otherColumn = nullptr;
    if (!join || !join->IsSimpleRelationBetween(FContext, aOn, aOther, onColumn, otherColumn, false) || !onColumn ||
        !otherColumn || !zbSqlSameName(onColumn->Name(), column) || (filtered && filtered != onColumn))
      continue;
    // Over columns of two types (an integer equal to a Double within its
    // tolerance) the copy is another comparison, and may even be refused
    // (CHAR_LENGTH matches only its own type): the user's filter alone holds.
    if (onColumn->GetType() != otherColumn->GetType()) break;
    std::unique_ptr<TzbSqlCondFactor> derived = zbSqlCloneAs(&aSource, aParent);
    LogVerbose("- equal transition to " + RefName(aOther));
    // If the rename fails or aOther may not be filtered early, only the copy is dropped; the
    // filter on aOn stays and the result is still true.
    if (derived->AlterTableRef(RefName(aOther), otherColumn->Name()) && MayFilterBefore(derived.get(), aOther)) {
      // The other operand may be a join or a derived table without a name,
      // and its column's name (id_2, c2) one the first operand has as
      // well: the copy reads that column itself rather than a name.
      JoinOrderBindColumn(*derived, RefName(aOther), otherColumn);
      LogVerbose("- cloned as " + derived->ToString());
      aOtherList->push_back(std::move(derived));
    }
    break;
  }
  return true;
}

void TzbSqlRowBuilder::CloneOuterWhereFilters(TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                                              const std::vector<TzbSqlCondFactor*>& aJoinFactors,
                                              bool aWithContextVars,
                                              std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters1,
                                              std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters2) {
  LogVerbose("Attempting to clone conditions from outer WHERE");
  if (!FOwnerJoin) return;
  auto* select = dynamic_cast<TzbSqlSELECT*>(FOwnerJoin->OwnerSelectNode());
  // Only a WHERE of a single AND term qualifies: in x = 1 OR y = 2 neither factor must hold by
  // itself, so filtering by one would lose rows.
  if (!select || !select->FCondExpWhere || select->FCondExpWhere->CondTermCount() != 1) return;
  for (TzbSqlCondFactor* factor : select->FCondExpWhere->GetCondTerm(0)->CondFactorList()) {
    LogVerbose("Looking at conditional factor \"" + factor->ToString() + "\"");
    // The factor itself stays in the WHERE; only this clone, parented to the join, is moved.
    std::unique_ptr<TzbSqlCondFactor> clone = zbSqlCloneAs(factor, static_cast<TzbSqlNode*>(FOwnerJoin));
    TzbSqlTableProxy* on = aTable1;
    // The first table has precedence, and the second is tried only when the first refuses the
    // clone. A clone both refuse is freed at the end of the pass.
    if (!PlaceFilterClone(clone, *factor, FOwnerJoin, aWithContextVars, aTable1, &aFilters1, aTable2, &aFilters2,
                          aJoinFactors)) {
      on = aTable2;
      if (!PlaceFilterClone(clone, *factor, FOwnerJoin, aWithContextVars, aTable2, &aFilters2, aTable1, &aFilters1,
                            aJoinFactors)) {
        LogVerbose("- not applicable in this context.");
        continue;
      }
    }
    LogVerbose("- is a constant filter on " + on->Name() + " ( " + on->Alias() + ")");
  }
}
