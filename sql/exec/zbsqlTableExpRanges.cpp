// The row builder's access paths: whether an index already delivers the
// ORDER BY order, and how many keys a filter range leaves.
#include "sql/exec/zbsqlTableExpRanges.h"

#include "dictionary/zbsdIndexDescriptor.h"
#include "dictionary/zbsdKeyDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/access/zbsqlFieldProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpRowBuilder.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

// How strictly an index segment must agree with an ORDER BY key field.
enum class TOrderCheck { Match, KeyRelation, Output };
// Reversed means that the index gives the wanted order when it is read from its end. NoMatch is
// also the state MatchSegments starts from.
enum class TOrderFit { NoMatch, Reversed, Ordered };

// Puts a forward fit above a backward one, for the choice among several indices in
// MatchOrderByIndex.
int Rank(TOrderFit aFit) { return aFit == TOrderFit::Ordered ? 2 : aFit == TOrderFit::Reversed ? 1 : 0; }

const char* NullBehaviourName(uint8_t aValue) {
  static const char* const kNames[] = {"nulls at top", "nulls at bottom", "nulls as ascend", "no nulls",
                                       "nulls only"};
  return aValue < 5 ? kNames[aValue] : "";
}

// Gives nullptr both for an absent descriptor and for a key that is not composite; the callers
// then count zero key fields and give up.
TzbCompKeyDescriptor* OrderKey(TzbIndexDescriptor* aDescriptor) {
  return aDescriptor ? dynamic_cast<TzbCompKeyDescriptor*>(aDescriptor->KeyDescriptor()) : nullptr;
}

}  // namespace

bool zbSqlLocalesMatch(const TzbLocaleDescriptor* aLeft, const TzbLocaleDescriptor* aRight) {
  if (!aLeft || aLeft->Locale() == 0 || !aRight || aRight->Locale() == 0) return true;
  return aLeft->IsEqual(aRight);
}

// The key fields are added in the source's order, because MatchSegments pairs field i with segment
// i. If either side has no composite key, the copy comes back without fields.
std::unique_ptr<TzbIndexDescriptor> zbSqlOrderByDescriptorCopy(TzbIndexDescriptor& aBuilt) {
  auto copy = TzbIndexDescriptor::CreateStandalone(0, aBuilt.Name(), 0,
                                                   TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>());
  TzbCompKeyDescriptor* from = OrderKey(&aBuilt);
  TzbCompKeyDescriptor* to = OrderKey(copy.get());
  if (!from || !to) return copy;
  for (int32_t i = 0; i < from->KeyFieldCount(); ++i) {
    TzbKeyFieldDescriptor* source = from->KeyFields(i);
    TzbKeyFieldDescriptor* target = nullptr;
    // Text fields are made as extended text fields, whose own locale can be set. The static cast
    // relies on Add returning the class it was asked for.
    if (auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(source)) {
      auto* copied = static_cast<TzbTextKeyFieldDescriptor*>(to->Add(
          source->FieldNumber(), TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbExtTextKeyFieldDescriptor>()));
      copied->SetIgnoreCase(text->IgnoreCase());
      // A locale is added only where the source has one of its own: MatchSegments treats a field
      // without a locale differently from one with an unequal locale.
      if (TzbLocaleDescriptor* own = text->LocaleDescriptor()) {
        TzbLocaleDescriptor* locale = copied->AddLocaleDescriptor();
        locale->SetLocale(own->Locale());
        locale->SetFlags(own->GetFlags());
      }
      target = copied;
    } else {
      target = to->Add(source->FieldNumber(), TzbCompKeyDescriptor::TzbKeyFieldClass::For<TzbKeyFieldDescriptor>());
    }
    target->SetAscend(source->Ascend());
    target->SetNullBehaviour(source->NullBehaviour());
  }
  return copy;
}

// --- Output order -------------------------------------------------------------------

namespace {

// Only top and bottom change places; the other behaviours do not depend on the direction of
// reading.
TzbNullBehaviour ReversedNullBehaviour(TzbNullBehaviour aBehaviour) {
  return aBehaviour == nbTop ? nbBottom : aBehaviour == nbBottom ? nbTop : aBehaviour;
}

// Segments 0 to aCount - 1 of an index against the ORDER BY key. aColumnOf
// maps a segment to its output column number; aReversedRead is the
// direction the rows will be read in (Output only).
TOrderFit MatchSegments(TOrderCheck aCheck, const std::vector<TzbSqlIndexSegmentInfo>& aSegments,
                        TzbCompKeyDescriptor& aKey, int32_t aCount,
                        const std::function<int32_t(const TzbSqlIndexSegmentInfo&)>& aColumnOf,
                        bool aReversedRead, bool aNullsAnywhere,
                        const std::function<void(const std::string&)>& aLog) {
  // With aCount 0 the loop does not run and the answer stays NoMatch, so a key without fields
  // cannot pass as ordered.
  TOrderFit state = TOrderFit::NoMatch;
  for (int32_t i = 0; i < aCount; ++i) {
    const TzbSqlIndexSegmentInfo& segment = aSegments[static_cast<size_t>(i)];
    TzbKeyFieldDescriptor* field = aKey.KeyFields(i);
    auto* text = dynamic_cast<TzbTextKeyFieldDescriptor*>(field);
    // Position counts as well as presence: an index on (b, a) fails for ORDER BY a, b at its first
    // segment. A segment without an output column arrives here as -2 from OrderColumnOf.
    if (aColumnOf(segment) != field->FieldNumber()) {
      aLog("Column name mismatch");
      return TOrderFit::NoMatch;
    }
    // Read backwards, an index puts its nulls at the other end: nulls at the
    // top of an ascending segment come last in the descending order. An
    // order whose nulls may come at either end takes both.
    const bool same = segment.Ascending == field->Ascend();
    // For a descending field that wants its nulls on top, an ascending segment must hold them at
    // the bottom, where a backward read begins.
    const auto wanted = static_cast<uint8_t>(same ? field->NullBehaviour()
                                                  : ReversedNullBehaviour(field->NullBehaviour()));
    // Equals wanted for behaviours other than top and bottom, so aNullsAnywhere loosens the test
    // for those two alone.
    const auto other = static_cast<uint8_t>(ReversedNullBehaviour(static_cast<TzbNullBehaviour>(wanted)));
    if (segment.NullBehaviour != wanted && !(aNullsAnywhere && segment.NullBehaviour == other)) {
      aLog("Null-behavior mismatch");
      return TOrderFit::NoMatch;
    }
    // A segment that ignores case puts 'a' and 'A' in no fixed order, which an order that tells
    // them apart cannot accept.
    if (segment.IgnoreCase && !(text && text->IgnoreCase())) {
      aLog("Casing mismatch");
      return TOrderFit::NoMatch;
    }
    if (aCheck == TOrderCheck::Match) {
      if (text && !zbSqlLocalesMatch(segment.siLocale, text->GetUsedLocaleDescriptor())) {
        aLog("Locale mismatch");
        return TOrderFit::NoMatch;
      }
    } else if (segment.siLocale) {
      // Stricter than zbSqlLocalesMatch: once the segment has a locale, a field without one is
      // refused here, where Match would let it pass.
      TzbLocaleDescriptor* own = text ? text->LocaleDescriptor() : nullptr;
      if (!own || !segment.siLocale->IsEqual(own)) return TOrderFit::NoMatch;
    }
    if (aCheck == TOrderCheck::Output) {
      // The direction of reading is already settled, so every segment has to suit it by itself: an
      // ascending segment under a descending field fits a backward read and fails a forward one.
      if (same == aReversedRead) return TOrderFit::NoMatch;
      state = aReversedRead ? TOrderFit::Reversed : TOrderFit::Ordered;
    } else if (i == 0) {
      // The first segment fixes the direction and the later ones must keep it. An ascending index
      // on (a, b) serves ORDER BY a DESC, b DESC as Reversed, but fails for a ASC, b DESC at the
      // second segment.
      state = same ? TOrderFit::Ordered : TOrderFit::Reversed;
    } else if ((state == TOrderFit::Ordered) != same) {
      return TOrderFit::NoMatch;
    }
  }
  return state;
}

TzbSqlSortedState ToSorted(TOrderFit aFit) {
  return aFit == TOrderFit::Ordered ? ssOrdered : aFit == TOrderFit::Reversed ? ssReversed : ssUnordered;
}

}  // namespace

// Goes from the segment's field to its name in the SELECT's output, then to that name's column in
// the ORDER BY scope. A missing field, scope or column gives -2, which stands for no column.
int32_t TzbSqlRowBuilder::OrderColumnOf(TzbSqlTableProxy* aTable, const TzbSqlIndexSegmentInfo& aSegment) {
  auto* select = dynamic_cast<TzbSqlSELECT*>(FOwnerSelect);
  TzbSqlFieldProxy* field = aTable->FieldNC(aSegment.FieldNo);
  if (!field || !OrderByScope) return -2;
  const std::string name = select ? select->OutputColumnName(aTable, field->Name()) : field->Name();
  const int32_t column = OrderByScope->FindColumn(name, false);
  return column < 0 ? -2 : column;
}

// Looks through the indices of a single source and, on a match, also makes the chosen one the
// table's index. For a Reversed answer nothing here turns the reading round; the caller learns it
// from the result.
TzbSqlSortedState TzbSqlRowBuilder::MatchOrderByIndex() {
  // Without an ORDER BY any row order will do, so the caller is told that nothing remains to be
  // sorted.
  if (!fOrderByDescriptor) return ssOrdered;
  if (ContainsSearch || FSources->Count() != 1) return ssUnordered;
  if (!OrderByScope) zbAssertionFailure("zbsqlTableExp", __LINE__);
  TzbCompKeyDescriptor* key = OrderKey(fOrderByDescriptor.get());
  const int32_t keyCount = key ? key->KeyFieldCount() : 0;
  TzbSqlTableProxy* table = FSources->GetItem(0)->Table();
  if (keyCount == 0) return ssUnordered;
  LogNormal("Looking for index that matches requested output order");
  Indent();
  std::string bestName;
  int32_t bestNumber = -1;
  TOrderFit best = TOrderFit::NoMatch;
  const int32_t indexCount = table->IndexCount();
  for (int32_t index = 0; index < indexCount; ++index) {
    const std::string name = table->IndexName(index);
    bool dups = false, filtered = false;
    int32_t fieldCount = 0;
    std::vector<TzbSqlIndexSegmentInfo> segments;
    std::string constraint;
    table->GetIndexProperties(name, dups, filtered, fieldCount, segments, constraint);
    if (VerboseLogging()) {
      LogVerbose("Index " + std::to_string(index) + " name:" + name + " Dups?:" + (dups ? "2" : "0") +
                 " Segments:" + std::to_string(segments.size()));
      std::string line = "(";
      for (size_t s = 0; s < segments.size(); ++s) {
        TzbSqlFieldProxy* field = table->FieldNC(segments[s].FieldNo);
        line += "seg#:" + std::to_string(s) + " column#:" + std::to_string(segments[s].FieldNo) + ": " +
                (field ? field->Name() : std::string()) + " " + NullBehaviourName(segments[s].NullBehaviour);
        if (segments[s].IgnoreCase) line += " I/C ";
        if (segments[s].siLocale) line += " locale:" + std::to_string(segments[s].siLocale->Locale());
      }
      LogVerbose(line + ")");
    }
    // A filtered index may lack rows that the query needs. A longer index is welcome, as its
    // leading segments decide: (a, b, c) serves ORDER BY a, b.
    if (filtered || segments.empty() || static_cast<int32_t>(segments.size()) < keyCount) continue;
    const TOrderFit fit = MatchSegments(
        TOrderCheck::Match, segments, *key, keyCount,
        [&](const TzbSqlIndexSegmentInfo& aSegment) { return OrderColumnOf(table, aSegment); }, false,
        OrderNullsAnywhere, [&](const std::string& aText) { LogVerbose(aText); });
    // The comparison is strict, so the first of equal fits stays. A Reversed find gives way to a
    // later Ordered one, but not the other way round.
    if (Rank(fit) > Rank(best)) {
      best = fit;
      bestName = name;
      bestNumber = index;
    }
  }
  Outdent();
  if (best == TOrderFit::NoMatch) return ssUnordered;
  LogNormal(best == TOrderFit::Ordered ? "Match! :" + std::to_string(bestNumber) + ": " + bestName
                                       : "Reverse match! :" + bestName);
  table->SetIndex(bestName);
  return ToSorted(best);
}

namespace {

// An IN relation over a text key reads its values one after the other, in
// the list's order and not the index's: its rows come out in no index
// order. Numbers are read in the index's order.
bool ReadsInValues(TzbSqlCondExp* aCondition) {
  // CheckOutputSorted may come here without a join condition; that, like a condition of several
  // terms, counts as not reading in values.
  if (!aCondition || aCondition->CondTermCount() != 1) return false;
  TzbSqlRowRangeList* ordered = aCondition->GetCondTerm(0)->OrderedSources.get();
  for (int32_t i = 0; ordered && i < ordered->Count(); ++i)
    if (TzbSqlKeyRelation* relation = ordered->GetItem(i)->KeyRelation();
        relation && relation->CondFactor() && relation->RelationFieldCount() > 0 &&
        relation->Segment(0).RelationOperator == roInList &&
        zbSqlIsStringType(relation->Segment(0).RelationField->GetType()))
      return true;
  return false;
}

}  // namespace

// Judges the index that the single key relation already uses. Unlike MatchOrderByIndex it selects
// nothing and only reports whether the rows will come in order, forwards or backwards.
TzbSqlSortedState TzbSqlRowBuilder::CheckKeyRelationOrder() {
  if (FSources->Count() != 1 || !fOrderByDescriptor || !FJoinCondition || FJoinCondition->CondTermCount() != 1)
    return ssUnordered;
  TzbSqlRowRangeList* ordered = FJoinCondition->GetCondTerm(0)->OrderedSources.get();
  if (!ordered || ordered->Count() != 1 || !ordered->GetItem(0)->KeyRelation()) return ssUnordered;
  // The index may match segment by segment and still give the wrong order, since the IN values are
  // visited in list order.
  if (ReadsInValues(FJoinCondition)) return ssUnordered;
  TzbSqlKeyRelation* relation = ordered->GetItem(0)->KeyRelation();
  TzbCompKeyDescriptor* key = OrderKey(fOrderByDescriptor.get());
  const int32_t keyCount = key ? key->KeyFieldCount() : 0;
  if (keyCount == 0) return ssUnordered;
  TzbSqlTableProxy* table = ordered->GetItem(0)->Table();
  bool dups = false, filtered = false;
  int32_t fieldCount = 0;
  std::vector<TzbSqlIndexSegmentInfo> segments;
  std::string constraint;
  table->GetIndexProperties(relation->IndexName(), dups, filtered, fieldCount, segments, constraint);
  // As in MatchOrderByIndex, further segments beyond the key's fields do no harm, while missing
  // ones do.
  if (filtered || static_cast<int32_t>(segments.size()) < keyCount) return ssUnordered;
  const TOrderFit fit = MatchSegments(
      TOrderCheck::KeyRelation, segments, *key, keyCount,
      [&](const TzbSqlIndexSegmentInfo& aSegment) { return OrderColumnOf(table, aSegment); }, false,
      OrderNullsAnywhere, [](const std::string&) {});
  if (fit == TOrderFit::Reversed) LogVerbose("Output will already be sorted correctly, but reversed");
  if (fit == TOrderFit::Ordered) LogVerbose("Output will already be sorted correctly");
  return ToSorted(fit);
}

// Tests the table's current index in the direction set by ReadReversed. SortedState starts as
// ssUnordered and changes in the last line alone, so every early return leaves the sort in place.
void TzbSqlRowBuilder::CheckOutputSorted() {
  SortedState = ssUnordered;
  auto* select = dynamic_cast<TzbSqlSELECT*>(FOwnerSelect);
  TzbCompKeyDescriptor* key = OrderKey(fOrderByDescriptor.get());
  if (!select || !key || !select->TablesReferencedByOrder || select->TablesReferencedByOrder->Count() != 1) return;
  TzbSqlTableProxy* table = select->TablesReferencedByOrder->GetItem(0)->Table();
  if (!table || !select->FOrderList || ReadsInValues(FJoinCondition)) return;
  for (int32_t i = 0; i < select->FOrderList->Count(); ++i) {
    TzbSqlOrderItem* item = select->FOrderList->GetOrderItem(i);
    // An item without a column reference has no qualifier to check here; whether it agrees with
    // the index is left to MatchSegments.
    if (!item->FColumn) continue;
    std::string column;
    const std::string tableName = zbSplitQualifiedNameUpper(item->FColumn->QualifiedName(), '.', column);
    // A qualifier may be the alias or the table's own name. An unqualified column passes, as the
    // order refers to one table in all.
    if (!tableName.empty() && !zbSqlSameName(tableName, table->Alias().empty() ? table->Name() : table->Alias()) &&
        !zbSqlSameName(tableName, table->Name()))
      return;
  }
  // fCheckedIndex keeps the number of the index looked at, even if the order then turns out not to
  // match.
  fCheckedIndex = table->IsMetaTable() ? -1 : table->GetCurrentIndexIndex();
  if (fCheckedIndex < 0) return;
  const std::string name = table->CurrentIndexName();
  if (name.empty()) return;
  bool dups = false, filtered = false;
  int32_t fieldCount = 0;
  std::vector<TzbSqlIndexSegmentInfo> segments;
  std::string constraint;
  table->GetIndexProperties(name, dups, filtered, fieldCount, segments, constraint);
  const int32_t keyCount = key->KeyFieldCount();
  // Here the counts must be equal: an index with more segments than the ORDER BY has fields is
  // refused, although the two checks above would take it.
  if (filtered || keyCount == 0 || static_cast<int32_t>(segments.size()) != keyCount) return;
  const TOrderFit fit = MatchSegments(
      TOrderCheck::Output, segments, *key, keyCount,
      [&](const TzbSqlIndexSegmentInfo& aSegment) { return OrderColumnOf(table, aSegment); }, ReadReversed,
      OrderNullsAnywhere, [](const std::string&) {});
  // Even a fitting index is not relied on when the SELECT is volatile or FSpecialInSubquery is
  // set.
  if (fit == TOrderFit::NoMatch || select->Volatile(FContext) || select->FSpecialInSubquery) return;
  LogVerbose("Output already sorted correctly");
  table->SetIndex(name);
  // Holds for a Reversed fit too, because MatchSegments has compared the segments with the
  // direction in which the rows are read.
  SortedState = ssOrdered;
}

// --- Estimates ----------------------------------------------------------------------

void TzbSqlRowBuilder::EstimateRangeCount(TzbSqlRowRange* aRange,
                                          std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters) {
  TzbSqlTableProxy* table = aRange->Table();
  // The filters must be applied to the range before the count below, which is of the keys in that
  // range; without filters the range is counted as it stands.
  if (aFilters && !aFilters->empty()) aRange->ApplyFilterRange(FContext, table, *aFilters);
  uint32_t count = 0;
  // A nonzero code throws before the estimate is stored, so the range keeps its former one.
  if (const uint32_t code = table->Cursor()->sbcGetRecordCount(rcoRangedKeyCount, count, true))
    throw EzbSqlTableProxyException(static_cast<int64_t>(code));
  aRange->SetEstimatedRangeCount(count);
}
