// The row builder's planning: for every OR term, the key relation through
// which each table can be read and the order of the tables from inner to
// outer; and automatic join indices for tables that no term reads through
// a key.
#include "sql/exec/zbsqlTableExpPlan.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <set>
#include <unordered_map>

#include "dictionary/zbsdIndexDescriptor.h"
#include "platform/zbFormat.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpComparison.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlRecordCopier.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "storage/zbsrServerServices.h"

namespace {

// Process-wide tally of how often OrderSources asks a factor about a table, read through
// zbSqlPlanRelationsExamined. It is atomic so that planning on several threads loses no counts,
// and it guards no other data, which is why relaxed ordering is enough.
std::atomic<int64_t> sTableExpPlanRelationsExamined{0};

[[noreturn]] void TableExpPlanAssertionFailure(int aLine) { zbAssertionFailure("zbsqlTableExp", aLine); }

// The operators a key relation may rest on. OrderSources and FindSegmentRelation drop a factor
// with another operator, and roNone, the value their operator variables start with, falls to the
// default branch, so a relation that set no operator is never planned.
bool UsableOperator(TzbSqlRelOp aOperator) {
  switch (aOperator) {
    case roEQ:
    case roLE:
    case roL:
    case roG:
    case roGE:
    case roBeginsWith:
    case roInList:
      return true;
    default:
      return false;
  }
}

// The operator's enum value is the index into zbSqlRelOpSymbols, so the enum and that table must
// keep the same order and length.
std::string Symbol(TzbSqlRelOp aOperator) { return zbSqlRelOpSymbols[static_cast<size_t>(aOperator)]; }

// Null-tolerant because the log lines also print arguments and factors that may be absent; an
// absent node gives an empty text.
std::string Text(TzbSqlNode* aNode) { return aNode ? aNode->ToString() : std::string(); }

// False for a null pointer and for an expression list as well, since the cast then yields null.
// OrderSources passes the answer on to IndexesOnField when it looks for indices.
bool IsNullArgument(TzbSqlNode* aArgument) {
  auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aArgument);
  return expression && expression->IsNullLiteral();
}

// The deleter Optimize stores in each term's OrderedSources, so that the term owns its ordered
// list and frees it when the list is replaced.
void FreeRangeList(TzbSqlRowRangeList* aList) { delete aList; }

// The properties of one index as GetIndexProperties fills them in. The defaults describe an index
// that allows duplicates and has no segments; the planner skips an index whose Segments stay
// empty, since it reads Segments[0] without a further check.
struct TIndexInfo {
  bool Dups = true;
  bool Filtered = false;
  int32_t FieldCount = 0;
  TzbSqlIndexSegmentInfoArray Segments;
  std::string Constraint;
};

TIndexInfo IndexInfo(TzbSqlTableProxy* aTable, const std::string& aName) {
  TIndexInfo info;
  aTable->GetIndexProperties(aName, info.Dups, info.Filtered, info.FieldCount, info.Segments, info.Constraint);
  return info;
}

// The column types an automatic join index may be built on.
bool KeyCapable(TzbFieldType aType) {
  switch (aType) {
    case zbtChar:
    case zbtWideChar:
    case zbtByte:
    case zbtWord16:
    case zbtWord32:
    case zbtInt8:
    case zbtInt16:
    case zbtInt32:
    case zbtInt64:
    case zbtAutoInc:
    case zbtDate:
    case zbtTime:
    case zbtDateTime:
    case zbtShortString:
    case zbtNullString:
    case zbtWideString:
    case zbtRecRev:
    case zbtGuid:
      return true;
    default:
      return false;
  }
}


// Whether a filter copy holds a query (a sub-query, EXISTS, IN over a
// SELECT), whose kept result a later parameter value would not reach.
bool TableExpPlanHoldsQuery(const std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters) {
  bool found = false;
  for (const auto& filter : aFilters)
    filter->Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          if (dynamic_cast<TzbSqlRootNode*>(aNode)) found = true;
        },
        nullptr, true);
  return found;
}

// Up to this many tables a term keeps the order its key relations give.
constexpr int32_t kTableExpPlanKeptOrderTables = 6;

// The order of a term's tables from outer to inner, so that each table
// joins through some factor with the tables outside it: the key relations
// alone can leave several tables that are read whole outside the others,
// and their product is read for every inner row. The first order is the
// planned one; a table moves outward only when the next planned one would
// meet no factor of the tables already placed, and a table whose key needs
// a table not yet placed is read through no key (its factors filter it at
// its level) rather than as a product. True when the order was made so:
// the nested loop is then to read the tables in it, keyed or not, and not
// in the order of the FROM list; aChanged tells whether it moved a table.
bool TableExpPlanConnectOrder(TzbSqlRowBuilder& aRB, TzbSqlContext* aContext, TzbSqlRowRangeList& aOrdered,
                              TzbSqlCondTerm* aTerm, bool& aChanged) {
  aChanged = false;
  const int32_t count = aOrdered.Count();
  // Position 0 of the list is the innermost table and the last position the outermost. With 6
  // tables or fewer the order stays as planned, and so does that of any list with an outer join,
  // since moving a table across an outer join could change which rows come out.
  if (count <= kTableExpPlanKeptOrderTables || aOrdered.OuterJoin()) return false;
  for (int32_t i = 0; i < count; ++i)
    if (aOrdered.GetItem(i)->Outer()) return false;
  const auto n = static_cast<size_t>(count);
  std::vector<TzbSqlTableProxy*> tables(n);
  for (size_t i = 0; i < n; ++i) tables[i] = aOrdered.GetItem(static_cast<int32_t>(i))->Table();
  // Positions of the tables, when no table stands twice (then every table
  // is asked).
  TzbSqlTablePositions positions;
  for (size_t i = 0; i < n; ++i) positions.emplace(tables[i], static_cast<int32_t>(i));
  const bool distinct = positions.size() == n;
  // The tables aNode depends on, each once, in position order.
  std::vector<char> seen(n, 0);
  // The quick way asks zbSqlPlainDependedTables for all positions at once; it needs distinct
  // tables because a position is looked up by table. When it does not apply, every table is asked
  // in turn, as a factor or as an argument. Results are appended to aOn, so a caller may collect
  // two expressions in one list.
  const auto dependedTables = [&](TzbSqlNode* aNode, bool aFactor, std::vector<size_t>& aOn) {
    std::vector<int32_t> found;
    if (aNode && distinct && zbSqlPlainDependedTables(aNode, aContext, positions, found)) {
      for (int32_t j : found)
        if (!seen[static_cast<size_t>(j)]) {
          seen[static_cast<size_t>(j)] = 1;
          aOn.push_back(static_cast<size_t>(j));
        }
      // Only the marks set for this list are cleared, not the whole vector, so that the shared
      // seen vector is all zero again for the next call at little cost.
      for (size_t j : aOn) seen[j] = 0;
      std::sort(aOn.begin(), aOn.end());
      return;
    }
    if (!aNode) return;
    zbSqlCountConditionTableChecks(count);
    for (size_t j = 0; j < n; ++j)
      if (aFactor ? static_cast<TzbSqlCondFactor*>(aNode)->DependsOn(aContext, tables[j])
                  : zbSqlArgDependsOn(aNode, aContext, tables[j]))
        aOn.push_back(j);
  };
  // needs[i][k]: the tables whose values key segment k of range i reads.
  std::vector<std::vector<std::vector<size_t>>> needs(n);
  for (size_t i = 0; i < n; ++i) {
    TzbSqlKeyRelation* relation = aOrdered.GetItem(static_cast<int32_t>(i))->KeyRelation();
    // A range without a key keeps an empty needs list, which the code below treats as a key that
    // is ready at once.
    if (!relation || !relation->CondFactor()) continue;
    for (const TzbSqlKeyRelationSegmentData& segment : relation->SegmentData) {
      std::vector<size_t> on;
      dependedTables(segment.ArgExpression, false, on);
      dependedTables(segment.ArgExpressionB, false, on);
      // Both bounds of a segment were collected into one list, so a table that both read stands in
      // it twice. For x > t2.a AND x < t2.b the list is {t2, t2} and becomes {t2}. The range's own
      // table is removed too, because otherwise the range would wait for itself and never become
      // ready.
      std::sort(on.begin(), on.end());
      on.erase(std::unique(on.begin(), on.end()), on.end());
      on.erase(std::remove(on.begin(), on.end(), i), on.end());
      // One entry is pushed for every segment, even an empty one, so that needs[i][k] always
      // matches SegmentData[k]; the later resize of both to the same length relies on this.
      needs[i].push_back(std::move(on));
    }
  }
  // The tables each factor reads, and the factors of each table.
  std::vector<std::vector<size_t>> reads;
  for (TzbSqlCondFactor* factor : aTerm->CondFactorList()) {
    std::vector<size_t> on;
    dependedTables(factor, true, on);
    // A factor on a single table joins nothing, so only factors that read two or more tables are
    // kept. This also means that a factor's unplaced count can reach 1 only after one of its
    // tables has been placed.
    if (on.size() > 1) reads.push_back(std::move(on));
  }
  std::vector<std::vector<size_t>> readsOf(n);
  for (size_t f = 0; f < reads.size(); ++f)
    for (size_t j : reads[f]) readsOf[j].push_back(f);
  // The ranges whose first key segment reads each table.
  std::vector<std::vector<size_t>> firstNeedsOf(n);
  std::vector<size_t> firstUnplaced(n, 0);
  for (size_t i = 0; i < n; ++i)
    if (!needs[i].empty()) {
      // Counts how many tables the first segment still waits for. Each placed table lowers the
      // count through firstNeedsOf, so readiness is a comparison with zero rather than a new scan.
      firstUnplaced[i] = needs[i][0].size();
      for (size_t j : needs[i][0]) firstNeedsOf[j].push_back(i);
    }
  std::vector<char> placed(n, 0);
  // The leading key segments of range i whose values the placed tables give.
  const auto readySegments = [&](size_t aRange) {
    size_t k = 0;
    for (; k < needs[aRange].size(); ++k)
      if (!std::all_of(needs[aRange][k].begin(), needs[aRange][k].end(), [&](size_t j) { return placed[j] != 0; }))
        break;
    return k;
  };
  // A table is joined when a factor reads it and placed tables only: the
  // counts of each factor's tables placed and not, and of each table's
  // factors that join it, kept as tables are placed.
  std::vector<size_t> unplacedOf(reads.size()), placedOf(reads.size(), 0);
  for (size_t f = 0; f < reads.size(); ++f) unplacedOf[f] = reads[f].size();
  std::vector<size_t> joining(n, 0);
  // A key is ready when its first segment is: the segments after the ready
  // ones go, and the factors they came from filter the rows.
  const auto ready = [&](size_t aRange) { return needs[aRange].empty() || firstUnplaced[aRange] == 0; };
  // Ranks a table for the next place: 3 is joined to the placed tables with a ready key, 2 is
  // joined but its key must be cut or dropped, 1 has a ready key but no joining factor and so
  // forms a product, 0 has neither. A joined table thus always comes before a product. A table
  // without a key counts as ready, so joined it ranks 3. For the outermost place nothing can be
  // joined yet, so aFirst stands in for it.
  const auto classOf = [&](size_t aRange, bool aFirst) -> int32_t {
    const bool isReady = ready(aRange);
    const bool isJoined = joining[aRange] > 0;
    return isReady && (isJoined || aFirst) ? 3 : isJoined ? 2 : isReady ? 1 : 0;
  };
  // The unplaced tables by class; the planned order, outer to inner,
  // decides between equals: the highest position first.
  std::set<size_t, std::greater<size_t>> byClass[4];
  std::vector<int32_t> classes(n, -1);
  std::vector<size_t> sequence;  // outer to inner
  bool changed = false;
  size_t planned = n - 1;  // the highest unplaced position
  for (size_t step = 0; step < n; ++step) {
    while (placed[planned]) --planned;
    size_t pick = n;
    if (step == 0) {
      int32_t pickClass = -1;
      // Walks from the outermost position inwards and replaces the pick only for a strictly higher
      // class, so among equals the table planned furthest outside is kept.
      for (size_t i = n; i-- > 0;) {
        const int32_t cls = classOf(i, true);
        if (cls > pickClass) {
          pick = i;
          pickClass = cls;
        }
      }
    } else {
      for (int32_t c = 3; c >= 0 && pick == n; --c)
        if (!byClass[c].empty()) pick = *byClass[c].begin();
    }
    if (pick != planned) changed = true;
    TzbSqlRowRange* range = aOrdered.GetItem(static_cast<int32_t>(pick));
    // The prefix of the key that the tables outside this one can supply. If the key needs {t1},
    // {t4} and only t1 is placed, usable is 1 and the second segment is cut off; if not even the
    // first is ready, usable is 0 and the range loses its key altogether.
    const size_t usable = readySegments(pick);
    if (usable < needs[pick].size()) {
      changed = true;
      if (usable == 0) {
        aRB.LogVerbose(zbSqlTableDisplayName(tables[pick]) + " is read through no key: its key needs a table inside it");
        range->SetKeyRelation(nullptr);
      } else {
        range->KeyRelation()->SegmentData.resize(usable);
      }
      needs[pick].resize(usable);
    }
    // Must be set before the counts below are updated, since they use placed to leave out the
    // table just picked.
    placed[pick] = 1;
    sequence.push_back(pick);
    if (classes[pick] >= 0) byClass[classes[pick]].erase(pick);
    // The tables whose class placing pick may change.
    std::vector<size_t> touched;
    for (size_t f : readsOf[pick]) {
      --unplacedOf[f];
      ++placedOf[f];
      // The factor now has one table left outside the placed ones, so that table becomes joined. A
      // factor on t1, t2 and t3 does nothing when t1 is placed, and raises joining for t3 once t2
      // follows.
      if (unplacedOf[f] == 1)
        for (size_t j : reads[f])
          if (!placed[j]) {
            ++joining[j];
            touched.push_back(j);
          }
    }
    for (size_t i : firstNeedsOf[pick])
      if (--firstUnplaced[i] == 0 && !placed[i]) touched.push_back(i);
    // The first step picks by a full scan, with no sets to maintain. Only now do the classes have
    // meaning without aFirst, so every remaining table is entered into its set here and the later
    // steps move just the touched ones.
    if (step == 0) {
      for (size_t i = 0; i < n; ++i)
        if (!placed[i]) byClass[classes[i] = classOf(i, false)].insert(i);
      continue;
    }
    // A table can stand in touched more than once. The second visit finds its class already up to
    // date and skips it, so the erase and insert pair runs once for each change.
    for (size_t i : touched) {
      const int32_t cls = classOf(i, false);
      if (cls == classes[i]) continue;
      byClass[classes[i]].erase(i);
      byClass[classes[i] = cls].insert(i);
    }
  }
  if (!changed) return true;
  aChanged = true;
  std::vector<std::unique_ptr<TzbSqlRowRange>> ranges(n);
  // Ranges are taken out from the highest index down, so that the indices of those still in the
  // list do not shift.
  for (int32_t i = count - 1; i >= 0; --i) ranges[static_cast<size_t>(i)] = aOrdered.Delete(i);
  // The sequence runs from outer to inner but the list from inner to outer, so it is added
  // backwards. A sequence {2, 0, 1} gives the list 1, 0, 2, with table 2 outermost again.
  for (size_t k = n; k-- > 0;) aOrdered.Add(std::move(ranges[static_cast<size_t>(sequence[k])]));
  return true;
}

}  // namespace

int64_t zbSqlPlanRelationsExamined() noexcept {
  return sTableExpPlanRelationsExamined.load(std::memory_order_relaxed);
}

// Handles the two node kinds a relation's argument can be worked with: a single expression and a
// list, as for IN. Anything else, including a null argument, reports no dependence.
bool zbSqlArgDependsOn(TzbSqlNode* aArg, TzbSqlContext* aContext, TzbSqlTableProxy* aTable) {
  if (auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aArg)) return expression->DependsOn(aContext, aTable);
  if (auto* list = dynamic_cast<TzbSqlSimpleExpressionList*>(aArg)) return list->DependsOn(aContext, aTable);
  return false;
}

// Returns the first free number, counting from 1, so gaps are filled: with #1 and #3 present the
// name ends in #2. The name is not reserved; it is taken only once the index has been added.
std::string zbAutoJoinIndexName(TzbSqlTableProxy* aTable) {
  for (int32_t n = 1;; ++n) {
    std::string name = "$AUTO_JOIN_INDEX#" + std::to_string(n);
    if (!aTable->IndexExists(name)) return name;
  }
}

// --- Optimize -----------------------------------------------------------------------

void TzbSqlRowBuilder::Optimize(bool aUseIndex, TzbSqlContext* aContext) {
  if (OptimizeCalled) return;
  WasOptimized = false;
  // Sets the flag on every way out, including the early return below and an exception, so planning
  // is tried at most once while the flag stays set.
  struct TCalled {
    bool& Flag;
    ~TCalled() { Flag = true; }
  } called{OptimizeCalled};
  if (!FJoinCondition || !aUseIndex) return;
  // The cache holds argument texts keyed by node pointer for KeepArgText. It is dropped when
  // planning ends, however it ends, so that no text outlives the expression it was made from.
  struct TFilterCache {
    std::unique_ptr<TGlobalFilterCache>& Cache;
    ~TFilterCache() { Cache.reset(); }
  } filterCache{fGlobalFilterCache};
  fGlobalFilterCache = std::make_unique<TGlobalFilterCache>();
  const std::string dashes(60, '-');
  if (Logging()) {
    LogNormal("");
    LogNormal("Analyzing relation " + FJoinCondition->ToString() + ";");
  }
  LogVerbose("");
  LogVerbose("Scanning for indexed relations");
  Indent();
  if (Logging()) LogIndices();
  const int32_t terms = FJoinCondition->CondTermCount();
  for (int32_t t = 0; t < terms; ++t) {
    TzbSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
    LogVerbose(dashes);
    // A term's text holds its sub-queries whole: built only for the log.
    if (VerboseLogging())
      LogVerbose("Relation term " + std::to_string(t + 1) + " of " + std::to_string(terms) + " : " + term->ToString());
    Indent();
    term->OrderedSources = {new TzbSqlRowRangeList(this), &FreeRangeList};
    TzbSqlRowRangeList& ordered = *term->OrderedSources;
    // Copies of the source ranges are planned, not the sources themselves: each term moves its
    // copies into its own list, and FSources must still be complete for the next term.
    TzbSqlRowRangeList candidates(this);
    for (int32_t i = 0; i < FSources->Count(); ++i) {
      auto range = std::make_unique<TzbSqlRowRange>(FSources->GetItem(i)->Table());
      range->Assign(*FSources->GetItem(i));
      candidates.Add(std::move(range));
    }

    LogVerbose("");
    LogVerbose("Looking for relations with exactly one possible index solution");
    Indent();
    // The pass for single solutions comes first because a table with only one usable relation has
    // no alternative; placing it early keeps that relation from being ruled out by tables placed
    // before it.
    if (OrderSources(aContext, candidates, term, false)) WasOptimized = true;
    LogOrderedList(ordered, "Ordered list (inner to outer) after single-solution relations:");
    Outdent();

    LogVerbose("");
    LogVerbose("Looking for relations with more than one possible index solution");
    Indent();
    if (OrderSources(aContext, candidates, term, true)) WasOptimized = true;
    LogOrderedList(ordered, "Ordered list (inner to outer) after multiple-solution relations:");
    Outdent();

    while (candidates.Count() > 0) ordered.Add(candidates.Delete(candidates.Count() - 1));
    // The loop above has moved each remaining range, from the last to the first, to the outer end
    // of the list. The list must hold every table exactly once, as the join reads no other tables.
    if (candidates.Count() != 0) TableExpPlanAssertionFailure(__LINE__);
    bool reordered = false;
    // Runs after all ranges are in the list, since it weighs every table against every other. A
    // true result marks the term as optimized even if no range has a key, because the join must
    // then follow this order.
    if (TableExpPlanConnectOrder(*this, aContext, ordered, term, reordered)) WasOptimized = true;
    if (reordered) LogOrderedList(ordered, "Ordered list (inner to outer) joined level by level:");

    if (Logging()) {
      LogNormal("");
      LogNormal("Using access path:");
      LogNormal("");
      int32_t depth = 0;
      // Goes from the last position, the outermost table, down to 0 and indents once per table, so
      // the log shows the nesting of the loops. The loop after it takes the same number of indents
      // back.
      for (int32_t p = ordered.Count() - 1; p >= 0; --p, ++depth) {
        TzbSqlRowRange* range = ordered.GetItem(p);
        Indent();
        LogNormal("Table:" + zbSqlTableDisplayName(range->Table()) +
                  " (Estimated records: " + std::to_string(range->EstimatedRangeCount()) + ")");
        if (range->KeyRelation() && range->KeyRelation()->CondFactor())
          LogKeyRelation(*range->KeyRelation());
        else
          LogNormal("no relation");
        LogNormal("");
      }
      for (; depth > 0; --depth) Outdent();
      LogNormal(dashes);
    }
    LogVerbose("");
    Outdent();
  }
  Outdent();
  if (Logging()) LogNormal("");
}

// Works in rounds. Each round finds the best key relation for every candidate still left, then
// moves the best candidate into the term's ordered list. Since a placed table changes which
// factors are free and which arguments are allowed, everything is compared again afterwards, until
// a round places nothing. Returns whether any table was placed. With aMultipleSolutions false only
// candidates with exactly one relation may be chosen.
bool TzbSqlRowBuilder::OrderSources(TzbSqlContext* aContext, TzbSqlRowRangeList& aCandidates, TzbSqlCondTerm* aTerm,
                                    bool aMultipleSolutions) {
  TzbSqlRowRangeList& ordered = *aTerm->OrderedSources;
  const std::string dashes(32, '-');
  // The plan log's texts are built only when verbose lines are kept.
  const bool verbose = VerboseLogging();
  bool moved = false;
  // A factor of columns and literals is a relation only to the tables of
  // its columns: each candidate asks those and the other factors, in the
  // term's order, not every factor of a long term.
  const std::vector<TzbSqlCondFactor*>& factors = aTerm->CondFactorList();
  TzbSqlTablePositions positions;
  for (int32_t c = 0; c < aCandidates.Count(); ++c) positions.emplace(aCandidates.GetItem(c)->Table(), c);
  // One bucket of factor indices per table, and a last one for factors whose tables cannot be
  // listed simply; that last bucket is asked for every candidate.
  std::vector<std::vector<size_t>> factorsOf(positions.size() + 1);
  bool anyIndexed = false;
  for (int32_t c = 0; c < aCandidates.Count(); ++c) anyIndexed = anyIndexed || aCandidates.GetItem(c)->Table()->IndexCount() > 0;
  if (anyIndexed) {
    std::vector<int32_t> on;
    for (size_t f = 0; f < factors.size(); ++f) {
      // Each factor is checked once, as the first candidate with indices
      // would check it.
      if (!ordered.RelationUsed(factors[f])) factors[f]->CheckIfStatic2(aContext);
      on.clear();
      bool plain = false;
      try {
        plain = zbSqlPlainDependedTables(factors[f], aContext, positions, on);
      } catch (const Exception&) {
        // A factor whose tables cannot be determined counts as not plain. It lands in the shared
        // bucket and is still examined for every table, so nothing is left out of the plan because
        // of the exception.
        plain = false;
      }
      if (!plain) {
        factorsOf.back().push_back(f);
        continue;
      }
      std::sort(on.begin(), on.end());
      on.erase(std::unique(on.begin(), on.end()), on.end());
      for (int32_t position : on) factorsOf[static_cast<size_t>(position)].push_back(f);
    }
  }
  // What a factor says of a table, and the indices on the column it
  // names, stay the same while the tables are placed: found once per table
  // and factor, not in every round.
  struct TRelationFound {
    bool Relation = false;
    TzbSqlFieldProxy* Column = nullptr;
    TzbSqlRelOp Op = roNone;
    TzbSqlNode* Argument = nullptr;
    bool SameCase = false, IsNullTest = false;
    bool HaveIndices = false;
    std::vector<std::string> Indices;
  };
  std::unordered_map<uint64_t, TRelationFound> found;
  std::vector<size_t> asked;
  // Ends because each further round requires that a candidate was removed from the list, and the
  // list is finite.
  for (bool again = true; again;) {
    again = false;
    for (int32_t c = 0; c < aCandidates.Count(); ++c) {
      TzbSqlRowRange* candidate = aCandidates.GetItem(c);
      TzbSqlTableProxy* table = candidate->Table();
      const std::string name = verbose ? zbSqlTableDisplayName(table) : std::string();
      // Counted afresh in each round, since a factor used by the table placed last is no longer
      // available to the others.
      candidate->SetRelations(0);
      if (verbose) LogVerbose("Looking for relations on " + name);
      Indent();
      std::unique_ptr<TzbSqlKeyRelation> best;
      if (table->IndexCount() == 0) {
        LogVerbose("table has no indices");
      } else {
        const std::vector<size_t>& own = factorsOf[static_cast<size_t>(positions.at(table))];
        const std::vector<size_t>& others = factorsOf.back();
        asked.clear();
        // Both lists are in rising factor order, so the merge keeps the order of the term: own {1,
        // 4} and shared {2} are asked as 1, 2, 4. The order matters because ties between relations
        // are decided by which came first.
        std::merge(own.begin(), own.end(), others.begin(), others.end(), std::back_inserter(asked));
        const auto place = static_cast<uint64_t>(positions.at(table));
        for (size_t f : asked) {
          TzbSqlCondFactor* factor = factors[f];
          if (ordered.RelationUsed(factor)) continue;
          sTableExpPlanRelationsExamined.fetch_add(1, std::memory_order_relaxed);
          factor->CheckIfStatic2(aContext);
          // The key holds the table's position in the upper 32 bits and the factor's index in the
          // lower 32, so table 2 with factor 5 is 0x200000005. The factor is asked only when the
          // entry is new; later rounds reuse the answer.
          auto [at, first] = found.try_emplace((place << 32) | f);
          TRelationFound& relation = at->second;
          if (first)
            relation.Relation = factor->IsRelationTo(aContext, table, relation.Column, relation.Op, relation.Argument,
                                                     relation.SameCase, relation.IsNullTest, true);
          TzbSqlFieldProxy* column = relation.Column;
          const TzbSqlRelOp op = relation.Op;
          TzbSqlNode* argument = relation.Argument;
          const bool sameCase = relation.SameCase, isNullTest = relation.IsNullTest;
          if (!relation.Relation || !UsableOperator(op) || !column) continue;
          // A range on the outer side of the join may not be narrowed by a factor here, as that
          // would drop rows the outer join has to keep. The factor is logged and left to filter
          // later.
          if (candidate->Outer()) {
            if (verbose)
              LogVerbose(factor->ToString() + " is a relation to " + name + ". Arg expression:" + Text(argument));
            LogVerbose("but using would violate the outer join, so we can't use it. Skipped.");
            continue;
          }
          if (verbose) {
            LogVerbose(factor->ToString() + " is a relation to " + name);
            Indent();
            LogVerbose("Arg expression:" + Text(argument));
            LogVerbose("");
            LogVerbose("Checking dependencies on deeper tables for :" + Text(argument));
          } else {
            Indent();
          }
          Indent();
          int32_t depIndex = -1;
          // Finds the outermost placed table that the argument reads, or leaves -1. Such a table
          // has to be read before this one, so this one would have to go inside it.
          for (int32_t p = 0; p < ordered.Count(); ++p)
            if (zbSqlArgDependsOn(argument, aContext, ordered.GetItem(p)->Table())) depIndex = p;
          int32_t reverse = -1;
          if (depIndex >= 0) {
            reverse = ordered.DependencyExists(aContext, table);
            if (verbose)
              LogVerbose("Deeper dependency found:" + Text(argument) + " : " +
                         zbSqlTableDisplayName(ordered.GetItem(depIndex)->Table()) +
                         " Position:" + std::to_string(depIndex) +
                         " Location of dependency in ordered list:" + std::to_string(reverse));
          } else if (verbose) {
            LogVerbose("No deeper dependency found on " + Text(argument));
          }
          Outdent();
          // The argument reads a placed table while a placed table in turn depends on this one.
          // Each would need the other outside it, so no order could serve both, and the factor is
          // not used as a key. With no deeper dependency this table simply goes outside and the
          // second check is not needed.
          if (depIndex >= 0 && reverse >= 0) {
            LogVerbose("Can't use this - something else depends on it");
            Outdent();
            continue;
          }
          // Looked up only now, after the cheaper checks have passed, and kept with the relation
          // for later rounds. An empty result is remembered too, through HaveIndices.
          if (!relation.HaveIndices) {
            table->IndexesOnField(column, !sameCase, IsNullArgument(argument), op != roEQ, relation.Indices);
            relation.HaveIndices = true;
          }
          const std::vector<std::string>& indices = relation.Indices;
          if (verbose) {
            LogVerbose("Relation found:" + factor->ToString());
            LogVerbose("Column:" + column->Name());
            LogVerbose(std::string("Is same case?:") + (sameCase ? "1" : "0"));
            LogVerbose("Operator:" + Symbol(op));
            LogVerbose("Argument expression:" + Text(argument));
            LogVerbose("Looking for indexes on that column");
          }
          if (indices.empty()) {
            LogVerbose("none found");
          } else {
            if (verbose) LogVerbose(std::to_string(indices.size()) + " found");
            if (verbose)
              for (size_t k = 0; k < indices.size(); ++k) {
                TIndexInfo info = IndexInfo(table, indices[k]);
                std::string columns = "(";
                for (const TzbSqlIndexSegmentInfo& segment : info.Segments)
                  columns += table->FieldNC(segment.FieldNo)->Name() + " ";
                LogVerbose("Index#" + std::to_string(k) + ": " + "Dups?:" + (info.Dups ? "2" : "0") +
                           " Segments:" + std::to_string(info.FieldCount));
                LogVerbose(columns + ")");
              }
            if (op == roEQ)
              BestEqualKeyRelation(best, table, indices, depIndex, column, argument, aTerm, factor, sameCase,
                                   isNullTest);
            else
              BestRangeKeyRelation(best, table, indices, depIndex, column, argument, op, aTerm, factor, sameCase);
            // Counts factors that found an index, not the indices themselves: one factor with
            // three suitable indices is still a single relation, and its table qualifies for the
            // first pass.
            candidate->SetRelations(candidate->Relations() + 1);
          }
          Outdent();
        }
      }
      // Set even when nothing was found, so that a relation left from the round before is replaced
      // by none.
      candidate->SetKeyRelation(std::move(best));
      Outdent();
    }

    LogVerbose(dashes);
    LogVerbose("Comparing key relations (if any)");
    Indent();
    int32_t bestAt = -1;
    for (int32_t c = 0; c < aCandidates.Count(); ++c) {
      TzbSqlRowRange* candidate = aCandidates.GetItem(c);
      // In the second pass a table with one relation is welcome as well: it may have had two in
      // the first pass and lost one to a table placed since.
      const bool eligible = aMultipleSolutions ? candidate->Relations() >= 1 : candidate->Relations() == 1;
      if (!eligible || !candidate->KeyRelation()) continue;
      if (verbose)
        LogVerbose(zbSqlTableDisplayName(candidate->Table()) +
                   " number of relations:" + std::to_string(candidate->Relations()));
      if (IsBetterRange(candidate, bestAt < 0 ? nullptr : aCandidates.GetItem(bestAt))) bestAt = c;
    }
    if (bestAt >= 0) {
      std::unique_ptr<TzbSqlRowRange> chosen = aCandidates.Delete(bestAt);
      // Without a dependency on a placed table the range goes to the outer end of the list.
      // Otherwise its argument needs a value from a table already in the list, and it has to be
      // read inside that table, which is what Insert is for.
      if (chosen->KeyRelation()->DepIndex() == -1)
        ordered.Add(std::move(chosen));
      else
        ordered.Insert(std::move(chosen));
      // What the others found may rest on the table just placed.
      for (int32_t c = 0; c < aCandidates.Count(); ++c)
        if (TzbSqlKeyRelation* relation = aCandidates.GetItem(c)->KeyRelation()) relation->FCondF = nullptr;
      LogOrderedList(ordered, "Ordered list so far(inner to outer):");
      moved = true;
      again = true;
    }
    Outdent();
    LogVerbose(dashes);
    LogVerbose("");
  }
  return moved;
}

namespace {

// The second relation of a range segment bounds its other side: an IN list
// or an equality found there is no bound (and its argument no value).
bool PlanOtherBound(TzbSqlRelOp aOperator) noexcept {
  return aOperator == roL || aOperator == roLE || aOperator == roG || aOperator == roGE;
}

}  // namespace

// Builds one candidate relation per index from an equality on the index's first column, extends it
// over the following columns as far as the term's other factors allow, and keeps the better of it
// and aBest. aBest carries over between calls, so it ends as the best relation over all factors
// and indices of the table. For an index on (a, b, c) and a = 1 AND b = 2 AND c > 3 all three
// segments are filled.
void TzbSqlRowBuilder::BestEqualKeyRelation(std::unique_ptr<TzbSqlKeyRelation>& aBest, TzbSqlTableProxy* aTable,
                                            const std::vector<std::string>& aIndexNames, int32_t aDepIndex,
                                            TzbSqlFieldProxy* aColumn, TzbSqlNode* aArgument, TzbSqlCondTerm* aTerm,
                                            TzbSqlCondFactor* aFactor, bool aSameCase, bool aIsNullTest) {
  for (const std::string& indexName : aIndexNames) {
    TIndexInfo info = IndexInfo(aTable, indexName);
    if (info.Segments.empty()) continue;
    auto relation = std::make_unique<TzbSqlKeyRelation>();
    relation->FCondF = aFactor;
    relation->FIndexName = indexName;
    relation->FRelationKeyFieldCount = info.FieldCount;
    relation->FRelationKeyIsUnique = !info.Dups;
    relation->FDepIndex = aDepIndex;
    TzbSqlKeyRelationSegmentData& first = relation->AddSegment();
    first.RelationField = aColumn;
    first.RelationOperator = roEQ;
    first.ArgExpression = aArgument;
    KeepArgText(first);
    first.IsNullTest = aIsNullTest;
    // The range takes a bound on a case-exact key only from a case-exact
    // comparison: without the flag every bound is dropped and the whole
    // table is read.
    first.SameCase = aSameCase;
    first.RelationKeyIsCaseInsensitive = info.Segments[0].IgnoreCase;
    first.RelationKeyFieldIsAlpha = zbSqlIsStringType(aColumn->GetType());
    first.RelationKeyIndexAsc = info.Segments[0].Ascending;
    // Starts at 1, since segment 0 is the factor given by the caller, and is bounded by both
    // counts in case the segment list is shorter than the field count.
    for (int32_t k = 1; k < info.FieldCount && k < static_cast<int32_t>(info.Segments.size()); ++k) {
      const TzbSqlIndexSegmentInfo& indexSegment = info.Segments[static_cast<size_t>(k)];
      TzbSqlFieldProxy* field = aTable->FieldNC(indexSegment.FieldNo);
      TzbSqlRelOp op = roNone;
      TzbSqlNode* argument = nullptr;
      bool sameCase = false, isNullTest = false;
      TzbSqlCondFactor* found =
          FindSegmentRelation(FContext, aTerm, aFactor, nullptr, aTable, field, op, argument, sameCase, isNullTest);
      // The key ends at the first column without a usable factor, as a later column cannot narrow
      // a range across a gap. An IN list gives several values and cannot extend the key here, and
      // a comparison that ignores case cannot use a segment that is case-sensitive.
      if (!found || op == roInList || (!sameCase && !indexSegment.IgnoreCase)) break;
      TzbSqlKeyRelationSegmentData& segment = relation->AddSegment();
      segment.RelationField = field;
      segment.RelationOperator = op;
      segment.ArgExpression = argument;
      segment.Relation = found;
      segment.IsNullTest = isNullTest;
      segment.SameCase = sameCase;
      // The range's bounds follow the segment's direction.
      segment.RelationKeyIndexAsc = indexSegment.Ascending;
      // Only an equality lets the next column take part: rows with a = 1 lie in order of b, while
      // rows with a > 1 do not. So after a range operator the other side is looked for and the key
      // then ends.
      if (op == roEQ) continue;
      TzbSqlRelOp opB = roNone;
      TzbSqlNode* argumentB = nullptr;
      bool sameCaseB = false, isNullTestB = false;
      // Both the leading factor and the one just found are skipped, so the second bound comes from
      // another factor: for b > 2 AND b < 9 the first gives the primary relation and the second
      // the B side.
      if (TzbSqlCondFactor* second =
              FindSegmentRelation(FContext, aTerm, aFactor, found, aTable, field, opB, argumentB, sameCaseB, isNullTestB);
          second && PlanOtherBound(opB)) {
        segment.RelationB = second;
        segment.RelationOperatorB = opB;
        segment.ArgExpressionB = argumentB;
        segment.SameCaseB = sameCaseB;
        segment.IsNullTest = isNullTestB;
      }
      break;
    }
    if (!aBest) {
      LogKeyRelationDetails(*relation);
      LogVerbose("");
      LogVerbose("Initial key relation");
      LogKeyRelationDetails(*relation);
      aBest = std::move(relation);
      continue;
    }
    LogVerbose("Comparing key relations");
    Indent();
    LogKeyRelationDetails(*relation);
    LogKeyRelationDetails(*aBest);
    // aBest is replaced only when the new relation is better; the preference must be logged before
    // the move, while both relations still exist.
    if (IsBetterKeyRelation(*relation, *aBest)) {
      LogVerbose("");
      LogVerbose("New best key relation");
      LogKeyPreference(*relation, *aBest);
      aBest = std::move(relation);
      LogKeyRelationDetails(*aBest);
    }
    Outdent();
  }
}

// The counterpart for operators other than equality. The relation has one segment only, because
// columns after a range are not in order across it. If another factor bounds the same column the
// segment gets both sides, so x >= 5 AND x < 9 is read as one interval.
void TzbSqlRowBuilder::BestRangeKeyRelation(std::unique_ptr<TzbSqlKeyRelation>& aBest, TzbSqlTableProxy* aTable,
                                            const std::vector<std::string>& aIndexNames, int32_t aDepIndex,
                                            TzbSqlFieldProxy* aColumn, TzbSqlNode* aArgument, TzbSqlRelOp aOperator,
                                            TzbSqlCondTerm* aTerm, TzbSqlCondFactor* aFactor, bool aSameCase) {
  for (const std::string& indexName : aIndexNames) {
    TIndexInfo info = IndexInfo(aTable, indexName);
    if (info.Segments.empty()) continue;
    auto relation = std::make_unique<TzbSqlKeyRelation>();
    relation->FCondF = aFactor;
    relation->FIndexName = indexName;
    relation->FRelationKeyFieldCount = info.FieldCount;
    relation->FRelationKeyIsUnique = !info.Dups;
    relation->FDepIndex = aDepIndex;
    TzbSqlKeyRelationSegmentData& segment = relation->AddSegment();
    segment.RelationField = aColumn;
    segment.RelationOperator = aOperator;
    segment.ArgExpression = aArgument;
    KeepArgText(segment);
    segment.SameCase = aSameCase;
    segment.RelationKeyIsCaseInsensitive = info.Segments[0].IgnoreCase;
    segment.RelationKeyIndexAsc = info.Segments[0].Ascending;
    // An IN list already names its values, so it gets no second bound.
    if (aOperator != roInList) {
      TzbSqlRelOp opB = roNone;
      TzbSqlNode* argumentB = nullptr;
      bool sameCaseB = false, isNullTestB = false;
      if (TzbSqlCondFactor* second = FindSegmentRelation(FContext, aTerm, aFactor, nullptr, aTable, aColumn, opB,
                                                         argumentB, sameCaseB, isNullTestB);
          second && PlanOtherBound(opB)) {
        segment.RelationB = second;
        segment.RelationOperatorB = opB;
        segment.ArgExpressionB = argumentB;
        segment.SameCaseB = sameCaseB;
      }
    }
    if (!aBest) {
      LogKeyRelationDetails(*relation);
      LogVerbose("");
      LogVerbose("Initial key relation");
      LogKeyRelationDetails(*relation);
      aBest = std::move(relation);
      continue;
    }
    LogVerbose("Comparing key relations");
    Indent();
    LogKeyRelationDetails(*relation);
    LogKeyRelationDetails(*aBest);
    if (IsBetterKeyRelation(*relation, *aBest)) {
      LogKeyPreference(*relation, *aBest);
      LogVerbose("New best key relation");
      aBest = std::move(relation);
      LogKeyRelationDetails(*aBest);
    }
    Outdent();
  }
}

// Stores the argument's text with the segment and remembers which expression it belongs to. The
// text is built once per expression and shared by all indices tried for it, as ToString can be
// long for an argument that holds a query. Outside Optimize there is no cache and the segment is
// left without a text.
void TzbSqlRowBuilder::KeepArgText(TzbSqlKeyRelationSegmentData& aSegment) {
  if (!fGlobalFilterCache || !aSegment.ArgExpression) return;
  auto [at, added] = fGlobalFilterCache->ArgTexts.try_emplace(aSegment.ArgExpression);
  if (added) at->second = aSegment.ArgExpression->ToString();
  aSegment.ArgText = at->second;
  aSegment.ArgTextOf = aSegment.ArgExpression;
}

// Applies its rules in a fixed order and stops at the first that separates the two, so moving a
// rule changes plans. True means the new relation replaces the old.
bool TzbSqlRowBuilder::IsBetterKeyRelation(TzbSqlKeyRelation& aNew, TzbSqlKeyRelation& aOld) {
  const bool verbose = VerboseLogging();
  auto decide = [this, verbose](bool aResult, const char* aReason) {
    if (verbose) LogVerbose(aReason);
    return aResult;
  };
  const int32_t newCount = aNew.RelationFieldCount();
  const int32_t oldCount = aOld.RelationFieldCount();
  bool equal = true;
  // Compares only the segments both have. With a = 1 against a = 1 AND b = 2 the common part is
  // equal, and the deeper relation wins.
  for (int32_t i = 0; equal && i < std::min(newCount, oldCount); ++i)
    equal = TzbSqlKeyRelation::IsEqual(aNew.Segment(i), aOld.Segment(i));
  if (equal) {
    if (newCount > oldCount) return decide(true, "new is deeper");
    if (newCount < oldCount) return decide(false, "old is deeper");
    // The same relation on two indices: the old one stays if its index has fewer columns or is
    // unique where the new one is not. For a = 1 alone, an old index on (a) is kept over a new one
    // on (a, b).
    if (aOld.RelationKeyFieldCount() < aNew.RelationKeyFieldCount() ||
        (aOld.RelationKeyIsUnique() && !aNew.RelationKeyIsUnique()))
      return decide(false, "old is more specific, keep old.");
    return decide(true, "old and new are same, chose new.");
  }
  // A closed segment outranks an open one, and between two closed relations the number of leading
  // equalities counts before the number of segments.
  const bool newClosed = aNew.ClosedSegment();
  const bool oldClosed = aOld.ClosedSegment();
  if (newClosed && !oldClosed) return decide(true, "new is closed");
  if (oldClosed && !newClosed) return decide(false, "old is closed");
  if (newClosed && oldClosed) {
    if (aNew.EqualKeyDepth() > aOld.EqualKeyDepth()) return decide(true, "new has deeper equal depth");
    if (aNew.EqualKeyDepth() < aOld.EqualKeyDepth()) return decide(false, "old has deeper equal depth");
    if (newCount > oldCount) return decide(true, "new is deeper");
    if (newCount < oldCount) return decide(false, "old is deeper");
  }
  if (aNew.UniqueValue() && !aOld.UniqueValue()) return decide(true, "new is unique value");
  if (aOld.UniqueValue() && !aNew.UniqueValue()) return decide(false, "new is not unique value but best is");
  const bool newLiteral = aNew.StartsWithLiterals(FContext);
  const bool oldLiteral = aOld.StartsWithLiterals(FContext);
  // Here the relation that does not start with literals is preferred, since it ties the table to
  // another one, while a factor with a literal can still filter the rows.
  if (newLiteral && !oldLiteral) return decide(false, "new is literal");
  if (oldLiteral && !newLiteral) return decide(true, "old is literal");
  if (aNew.RelationKeyIsUnique() && !aOld.RelationKeyIsUnique()) return decide(true, "new is unique relation key");
  if (aOld.RelationKeyIsUnique() && !aNew.RelationKeyIsUnique()) return decide(false, "old is unique relation key");
  // On a full tie the old relation stays, so the earlier factor and index decide and the plan does
  // not swing between equals.
  return decide(false, "relations have similar properties");
}

// Any candidate beats no candidate, so a round with at least one eligible table always places one.
// Otherwise ChooseDriverTable decides, and only a result of 1 replaces the best so far.
bool TzbSqlRowBuilder::IsBetterRange(TzbSqlRowRange* aCandidate, TzbSqlRowRange* aBest) {
  if (!aBest) {
    LogVerbose("no previous relation");
    return true;
  }
  return ChooseDriverTable(aCandidate, aBest, nullptr, nullptr) == 1;
}

// Returns the term's first free factor that relates aField to an argument available for a key, or
// null. The four output values are written only on success, so the caller's defaults stand when
// nothing is found. aSkip1 and aSkip2 are factors the relation under construction already uses;
// the ordered list does not know of them yet.
TzbSqlCondFactor* TzbSqlRowBuilder::FindSegmentRelation(TzbSqlContext* aContext, TzbSqlCondTerm* aTerm,
                                                        TzbSqlCondFactor* aSkip1, TzbSqlCondFactor* aSkip2,
                                                        TzbSqlTableProxy* aTable, TzbSqlFieldProxy* aField,
                                                        TzbSqlRelOp& aOperator, TzbSqlNode*& aArgument,
                                                        bool& aSameCase, bool& aIsNullTest) {
  TzbSqlRowRangeList* ordered = aTerm->OrderedSources.get();
  for (TzbSqlCondFactor* factor : aTerm->CondFactorList()) {
    if (factor == aSkip1 || factor == aSkip2 || (ordered && ordered->RelationUsed(factor))) continue;
    TzbSqlFieldProxy* field = nullptr;
    TzbSqlRelOp op = roNone;
    TzbSqlNode* argument = nullptr;
    bool sameCase = false, isNullTest = false;
    if (!factor->IsRelationTo(aContext, aTable, field, op, argument, sameCase, isNullTest, true) || field != aField ||
        !UsableOperator(op))
      continue;
    // Also turns away a null argument, for which both casts give null.
    if (!dynamic_cast<TzbSqlSimpleExpression*>(argument) && !dynamic_cast<TzbSqlSimpleExpressionList*>(argument))
      continue;
    bool onOrdered = false;
    for (int32_t p = 0; ordered && !onOrdered && p < ordered->Count(); ++p)
      onOrdered = zbSqlArgDependsOn(argument, aContext, ordered->GetItem(p)->Table());
    // An argument that reads a table already placed is refused, so extra segments and second
    // bounds add no dependency beyond the one checked for the leading factor.
    if (onOrdered) continue;
    aOperator = op;
    aArgument = argument;
    aSameCase = sameCase;
    aIsNullTest = isNullTest;
    return factor;
  }
  return nullptr;
}

// --- The planned passes -----------------------------------------------------------

void TzbSqlRowBuilder::RunPlannedPasses(void* aUserData) {
  LogVerbose("Was optimized");
  if (LimitDependsOnMatchingSort) {
    const TzbSqlSortedState order = CheckKeyRelationOrder();
    // Rows that do not come in the requested order cannot be cut off early: the first ten read
    // need not be the first ten sorted. The limit is therefore lifted for the reading.
    if (order == ssUnordered) Limit = -1;
    if (order == ssReversed) ReadReversed = true;
    fOrderDelivered = order != ssUnordered;
  }
  const int32_t terms = FJoinCondition->CondTermCount();
  // One row can meet two terms, as a row with a = 1 and b = 2 does for a = 1 OR b = 2, and would
  // come up in both passes. The record hash over all source tables exists only when there are at
  // least two terms.
  if (terms >= 2) {
    DupList = std::make_unique<TzbNRecordHash>();
    for (int32_t i = 0; i < FSources->Count(); ++i) DupList->AddTable(FSources->GetItem(i)->Table());
  }
  FirstCondTerm = true;
  for (int32_t t = 0; t < terms; ++t) {
    LastCondTerm = t == terms - 1;
    TzbSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
    TzbSqlRowRangeList& ordered = *term->OrderedSources;
    ordered.SetOuterJoin(FOuterJoinMode != jmNone);
    // Copies that hold a query are made again for every execution: a new
    // parameter value reaches the statement's own queries, not theirs.
    std::vector<TzbSqlRowRange*> perExecution;
    // Clears the listed ranges' filters when the term's pass is left, also by an exception, so the
    // next execution finds none and copies them again.
    struct TClearFilters {
      std::vector<TzbSqlRowRange*>& Ranges;
      ~TClearFilters() {
        for (TzbSqlRowRange* range : Ranges) range->SetGlobalFilters(nullptr);
      }
    } clear{perExecution};
    for (int32_t p = 0; p < ordered.Count(); ++p) {
      TzbSqlRowRange* range = ordered.GetItem(p);
      // A range read through its key never looks at its filters (each is a
      // factor of every term, which the innermost level tests whole): they
      // are not copied for it.
      const TzbSqlKeyRelation* key = range->KeyRelation();
      // The key counts only if its index exists on the table. If it does not, the range is treated
      // like one without a key and gets its filters.
      if (key && key->FCondF && !key->SegmentData.empty() && range->Table()->IndexExists(key->FIndexName))
        continue;
      // The copies stay with the range for the executions its plan serves:
      // they read the values of parameters as they are at each read, and
      // hold no value worked out from one (a filter never refers to a
      // variable of the context).
      if (range->GlobalFilters()) continue;
      auto filters = std::make_unique<std::vector<std::unique_ptr<TzbSqlCondFactor>>>();
      CollectGlobalJoinFilters(range->Table(), nullptr, filters.get(), nullptr, {});
      zbSqlCountRowRangeStructureBuild();
      // Must look at the copies before they are handed to the range below, since the move leaves
      // the pointer empty.
      if (TableExpPlanHoldsQuery(*filters)) perExecution.push_back(range);
      if (VerboseLogging() && !filters->empty()) {
        LogVerbose("Global filters on " + zbSqlTableDisplayName(range->Table()) + ":");
        for (const auto& filter : *filters) LogVerbose("  " + filter->ToString());
      }
      range->SetGlobalFilters(std::move(filters));
    }
    // Only the growth during this join is added, so records the list had counted before are not
    // added again.
    const int64_t before = ordered.RecordsRead();
    ordered.Join(FContext, term, RowHandler, aUserData ? aUserData : this, ReadReversed);
    FRecordRead += ordered.RecordsRead() - before;
    FContext->RecordsRead = FRecordRead;
    FirstCondTerm = false;
    // Once the limit is reached the remaining terms need not be read at all.
    if (LimitReached) break;
  }
  DupList.reset();
  // The rows of several terms come one pass after another, so even if each pass is in order the
  // whole is not. Only a single term can deliver sorted output.
  if (terms == 1)
    CheckOutputSorted();
  else
    SortedState = ssUnordered;
}

// --- Automatic join indices ---------------------------------------------------------

bool TzbSqlRowBuilder::AddJoinIndices() {
  if (FSources->Count() < 2) return false;
  bool added = false;
  LogVerbose("");
  LogVerbose("Looking for possible index additions");
  for (int32_t s = 0; s < FSources->Count(); ++s) {
    TzbSqlRowRange* source = FSources->GetItem(s);
    if (source->KeyRelationRef()) continue;
    TzbSqlTableProxy* table = source->Table();
    std::vector<std::string> columns;
    Indent();
    LogVerbose("Table:" + zbSqlTableDisplayName(table));
    // With fewer than two records a full read costs no more than an index would.
    if (table->GetRecordCount() < 2) {
      LogVerbose("Table too small");
      Outdent();
      continue;
    }
    if (FJoinCondition) {
      for (int32_t t = 0; t < FJoinCondition->CondTermCount(); ++t) {
        TzbSqlCondTerm* term = FJoinCondition->GetCondTerm(t);
        Indent();
        if (VerboseLogging()) LogVerbose("Term " + std::to_string(t) + " : " + term->ToString());
        const auto& factors = term->CondFactorList();
        for (size_t f = 0; f < factors.size(); ++f) {
          Indent();
          if (VerboseLogging()) LogVerbose("Factor:" + std::to_string(f) + " : " + factors[f]->ToString());
          TzbSqlFieldProxy* column = nullptr;
          TzbSqlRelOp op = roNone;
          TzbSqlNode* argument = nullptr;
          bool sameCase = false, isNullTest = false;
          if (factors[f]->IsRelationTo(FContext, table, column, op, argument, sameCase, isNullTest, true) && column &&
              KeyCapable(column->GetType())) {
            LogVerbose("Relation:");
            LogVerbose("Column name, operator, arg expression, same case");
            if (VerboseLogging())
              LogVerbose(column->Name() + ", " + Symbol(op) + ", " + Text(argument) + ", " + (sameCase ? "1" : "0"));
            const bool known = std::any_of(columns.begin(), columns.end(), [&](const std::string& aName) {
              return zbSqlSameName(aName, column->Name());
            });
            // A column is taken once, whichever terms and factors name it, and tests for null do
            // not count. Equalities go to the front and IN lists to the back, so a = x, b IN
            // (...), c = y gives c, a, b and equality columns lead the suggested keys.
            if (!known && !isNullTest) {
              if (op == roEQ) columns.insert(columns.begin(), column->Name());
              if (op == roInList) columns.push_back(column->Name());
            }
          }
          Outdent();
        }
        Outdent();
      }
    }
    if (!columns.empty() && table->Cursor()) {
      AddJoinIndexCandidates(table, columns);
      added = true;
    }
    Outdent();
  }
  LogVerbose("");
  return added;
}

void TzbSqlRowBuilder::AddJoinIndexCandidates(TzbSqlTableProxy* aTable, const std::vector<std::string>& aColumns) {
  // With two or three columns every ordered pair is tried, as the first column decides which
  // factors can use the key: a, b, c give six indices. From four columns on the pairs would grow
  // too many, 12 for four, so the first six columns get an index of their own each.
  if (aColumns.size() < 4) {
    for (size_t i = 0; i < aColumns.size(); ++i)
      for (size_t j = 0; j < aColumns.size(); ++j)
        if (i != j) AddJoinIndex(aTable, {aColumns[i], aColumns[j]});
    return;
  }
  for (size_t i = 0; i < aColumns.size() && i < 6; ++i) AddJoinIndex(aTable, {aColumns[i]});
}

// Takes the columns by value because a retry shortens the list.
void TzbSqlRowBuilder::AddJoinIndex(TzbSqlTableProxy* aTable, std::vector<std::string> aColumns) {
  const uint64_t start = zbSqlLogTick();
  LogVerbose("Suggested key:");
  Indent();
  for (size_t i = 0; i < aColumns.size(); ++i) LogVerbose(std::to_string(i) + ":" + aColumns[i]);
  Outdent();
  for (;;) {
    std::string list;
    for (const std::string& column : aColumns) list += (list.empty() ? "" : ", ") + column;
    LogVerbose(" Adding index to table " + zbSqlTableDisplayName(aTable) + " (" + list + ")");
    // Asked for again on every attempt, directly before the index is added.
    const std::string name = zbAutoJoinIndexName(aTable);
    try {
      if (aTable->IsTemp()) {
        aTable->AddIndex(name, aColumns, idAll, false, false);
      } else if (!aTable->AddExternalIndex(name, aColumns)) {
        LogVerbose(" rejected as redundant or sub-optimal");
      }
      break;
    } catch (const std::exception& error) {
      // This failure is recognised by its message text, so a change to that wording would end the
      // retry. The last column is dropped and the shorter key tried, (a, b) becoming (a). With a
      // single column left, or for any other error, the exception goes on to the caller.
      if (std::string(error.what()).find("data dictionary is read only") != std::string::npos &&
          aColumns.size() >= 2) {
        aColumns.pop_back();
        continue;
      }
      if (Logging()) LogVerbose("add index failed");
      throw;
    }
  }
  if (Logging()) LogVerbose(" elapsed:" + std::to_string(zbSqlLogTick() - start));
}

// --- Plan log listings --------------------------------------------------------------

void TzbSqlRowBuilder::LogIndices() {
  if (!VerboseLogging()) return;
  static const char* const nullNames[] = {"nulls at top", "nulls at bottom", "nulls as ascend", "no nulls",
                                          "nulls only"};
  LogVerbose("Indices");
  LogVerbose(std::string(7, '-'));
  for (int32_t s = 0; s < FSources->Count(); ++s) {
    TzbSqlTableProxy* table = FSources->GetItem(s)->Table();
    Indent();
    LogVerbose("");
    LogVerbose("Table: " + zbSqlTableDisplayName(table));
    Indent();
    const int32_t count = table->IndexCount();
    if (count == 0) LogVerbose("No indices");
    else LogVerbose("Indices:");
    for (int32_t j = 0; j < count; ++j) {
      const std::string name = table->IndexName(j);
      TIndexInfo info = IndexInfo(table, name);
      Indent();
      LogVerbose(Format("ix#:%d (%s), %s, %s, segments:%d",
                        {j, name, std::string(info.Dups ? "Allow Dups" : "Unique"),
                         std::string(info.Filtered ? "Filtered" : "Unfiltered"), info.FieldCount}));
      Indent();
      if (info.Segments.empty()) LogVerbose("no segments");
      for (size_t k = 0; k < info.Segments.size(); ++k) {
        const TzbSqlIndexSegmentInfo& segment = info.Segments[k];
        // Keeps the index inside the five names of nullNames; a value beyond them is shown as the
        // first name.
        const uint8_t behaviour = segment.NullBehaviour < 5 ? segment.NullBehaviour : 0;
        LogVerbose(Format("seg#:%d, %s, %s, %s, %s",
                          {static_cast<int32_t>(k), table->FieldNC(segment.FieldNo)->Name(),
                           std::string(segment.Ascending ? "ascending" : "descending"),
                           std::string(segment.IgnoreCase ? "case-insensitive" : "case-sensitive"),
                           std::string(nullNames[behaviour])}));
      }
      Outdent();
      Outdent();
    }
    Outdent();
    Outdent();
  }
  LogVerbose(std::string(7, '='));
}

void TzbSqlRowBuilder::LogOrderedList(TzbSqlRowRangeList& aList, const std::string& aCaption) {
  if (!VerboseLogging()) return;
  LogVerbose("");
  LogFlag(aCaption, true);
  Indent();
  for (int32_t p = 0; p < aList.Count(); ++p) {
    TzbSqlRowRange* range = aList.GetItem(p);
    LogVerbose(zbSqlTableDisplayName(range->Table()));
    TzbSqlKeyRelation* relation = range->KeyRelation();
    // A relation object without a factor counts as no relation, as it does for the access path in
    // Optimize; OrderSources leaves relations in that state after it places a table.
    if (!relation || !relation->CondFactor()) {
      LogVerbose("No relation found");
      continue;
    }
    LogVerbose("Number of columns in relation: " + std::to_string(relation->RelationFieldCount()));
    std::string line = "(";
    for (const TzbSqlKeyRelationSegmentData& segment : relation->SegmentData) {
      line += " Column name:" + (segment.RelationField ? segment.RelationField->Name() : std::string()) +
              " Primary argument expression:" + Text(segment.ArgExpression) +
              " Operator:" + Symbol(segment.RelationOperator);
      // roNone in the second operator marks a segment with one side only, so the secondary part is
      // printed only for a real second bound.
      if (segment.RelationOperatorB != roNone)
        line += " Secondary argument expression:" + Text(segment.ArgExpressionB) +
                " Operator:" + Symbol(segment.RelationOperatorB);
    }
    LogVerbose(line + ")");
    LogVerbose("Index name:" + relation->IndexName());
  }
  Outdent();
}

// Writes at the normal log level for the final access path, while LogKeyRelationDetails writes the
// comparison steps at the verbose level only.
void TzbSqlRowBuilder::LogKeyRelation(TzbSqlKeyRelation& aRelation) {
  if (!Logging()) return;
  LogNormal("Index name:" + aRelation.IndexName());
  for (const TzbSqlKeyRelationSegmentData& segment : aRelation.SegmentData) {
    const std::string column = segment.RelationField ? segment.RelationField->Name() : std::string();
    LogNormal("Primary relation:" + column + " " + Symbol(segment.RelationOperator) + " " +
              Text(segment.ArgExpression));
    if (segment.RelationOperatorB != roNone)
      LogNormal("Secondary relation:" + column + " " + Symbol(segment.RelationOperatorB) + " " +
                Text(segment.ArgExpressionB));
  }
}

void TzbSqlRowBuilder::LogKeyRelationDetails(TzbSqlKeyRelation& aRelation) {
  if (!VerboseLogging()) return;
  LogVerbose(std::string(15, '-'));
  LogVerbose("Conditional factor:" + Text(aRelation.CondFactor()));
  LogVerbose("Index name:" + aRelation.IndexName());
  LogVerbose("Columns in the key:" + std::to_string(aRelation.RelationKeyFieldCount()));
  LogVerbose("Columns in the relation:" + std::to_string(aRelation.RelationFieldCount()));
  for (const TzbSqlKeyRelationSegmentData& segment : aRelation.SegmentData) {
    const std::string column = segment.RelationField ? segment.RelationField->Name() : std::string();
    LogVerbose("Primary relation:" + column + " " + Symbol(segment.RelationOperator) + " " +
               Text(segment.ArgExpression));
    if (segment.RelationOperatorB != roNone)
      LogVerbose("Secondary relation:" + column + " " + Symbol(segment.RelationOperatorB) + " " +
                 Text(segment.ArgExpressionB));
  }
  LogVerbose(std::string(15, '='));
}

// Explains a choice already made: it is called once the new relation has won and has no influence
// on the plan. It may write nothing, for instance when both are closed with equal depth, segment
// count and uniqueness.
void TzbSqlRowBuilder::LogKeyPreference(TzbSqlKeyRelation& aNew, TzbSqlKeyRelation& aOld) {
  if (!VerboseLogging()) return;
  auto say = [this](const char* aText) { LogFlag(aText, true); };
  const bool uniqueIndex = aNew.RelationKeyIsUnique() && !aOld.RelationKeyIsUnique();
  if (aNew.UniqueValue() && !aOld.UniqueValue()) {
    say("New key is unique");
  } else if (!aNew.ClosedSegment()) {
    if (uniqueIndex) say("New key is unique");
  } else if (aOld.ClosedSegment()) {
    if (aNew.EqualKeyDepth() > aOld.EqualKeyDepth())
      say("New key has more equal segments");
    else if (aNew.RelationFieldCount() > aOld.RelationFieldCount())
      say("New key has more segments");
    else if (uniqueIndex)
      say("New key is unique");
  } else {
    // Reached only when the new relation is closed and the old one is not.
    say("New key is a closed interval");
  }
}
