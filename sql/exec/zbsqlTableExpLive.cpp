// Live results: whether a SELECT can hand its client the base table itself
// (a duplicate cursor on a chosen index, narrowed by a key range, with a
// mapping cursor that shows the selected and computed columns and the rows
// WHERE accepts), and the column calculator that evaluates computed columns.
#include "sql/exec/zbsqlTableExpLive.h"

#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "dictionary/zbsdFieldsDescriptor.h"
#include "dictionary/zbsdLocaleDescriptor.h"
#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllStreams.h"
#include "platform/zbCodePage.h"
#include "platform/zbDateTime.h"
#include "platform/zbUnicode.h"
#include "sql/expr/zbsqlCondExpBetweenIn.h"
#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpFactor.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/access/zbsqlDatabaseProxy.h"
#include "sql/access/zbsqlProxies.h"
#include "sql/exec/zbsqlTableExpInternal.h"
#include "sql/exec/zbsqlTableExpLists.h"
#include "sql/exec/zbsqlTableExpRefs.h"
#include "sql/exec/zbsqlTableExpSelect.h"

namespace {

[[noreturn]] void TableExpLiveAssertionFailure(int aLine) { zbAssertionFailure("zbsqlTableExp", aLine); }

// Clears the owner before the delete and nulls the caller's pointer after it, so a second call on
// the same variable does nothing. TryLiveResult relies on this when it swaps one candidate
// duplicate for the next.
void TableExpLiveFreeTable(TzbSqlTableProxy*& aTable) noexcept {
  if (!aTable) return;
  aTable->SetOwner(nullptr);
  delete aTable;
  aTable = nullptr;
}

bool SameText(const std::string& aLeft, const std::string& aRight) { return zbCompareTextAscii(aLeft, aRight) == 0; }

std::string Refused(const std::string& aWhat) { return aWhat + ", live request cannot be satisfied"; }

// Inspects the direct factors of each OR-term and finds an IN whose list is a subquery; it does
// not descend into a factor's own operands. A null WHERE answers false.
bool HasInSubquery(TzbSqlCondExp* aWhere) {
  if (!aWhere) return false;
  for (int32_t t = 0; t < aWhere->CondTermCount(); ++t) {
    TzbSqlCondTerm* term = aWhere->GetCondTerm(t);
    for (int32_t f = 0; f < term->CondFactorCount(); ++f) {
      auto* in = dynamic_cast<TzbSqlCPIn*>(term->GetCondFactor(f)->CondPrimary());
      if (in && dynamic_cast<TzbSqlInSub*>(in->InClause())) return true;
    }
  }
  return false;
}

// Only the first factor of the first term counts: (SELECT ...) + 1 answers true, 1 + (SELECT ...)
// answers false.
bool BeginsWithSubquery(TzbSqlSimpleExpression* aExpression) {
  if (!aExpression || aExpression->TermCount() == 0) return false;
  TzbSqlTerm* term = aExpression->GetTerm(0);
  return term->FactorCount() > 0 && dynamic_cast<TzbSqlFacSub*>(term->GetFactor(0));
}

// A segment whose key order follows the values' binary order: no locale
// rules on a text key, or one that ignores case.
bool UsableForRanges(const TzbSqlIndexSegmentInfo& aSegment) {
  // A key that is not text passes whatever its locale, and so does a text key with no locale
  // descriptor or with locale 0. A text key with any other locale passes only when the segment
  // ignores case.
  return !(aSegment.IsTextKey && aSegment.siLocale && aSegment.siLocale->Locale() != 0) || aSegment.IgnoreCase;
}

// The search of one index for a key range over the factors of WHERE's only
// OR-term.
class TRangeSearch {
 public:
  // Both bound arrays get one empty Variant per key field, so Search can write by level and an
  // empty entry means no bound there. The segments are held by reference, so the caller's array
  // must outlive the search.
  TRangeSearch(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlCondTerm* aTerm,
               const TzbSqlIndexSegmentInfoArray& aSegments, int32_t aKeyFields,
               const std::function<void(const std::string&)>& aLog)
      : fContext(aContext), fTable(aTable), fTerm(aTerm), fSegments(aSegments), fKeyFields(aKeyFields), fLog(aLog) {
    Range.Low.assign(static_cast<size_t>(aKeyFields), Variant());
    Range.High.assign(static_cast<size_t>(aKeyFields), Variant());
  }

  TzbSqlLiveRange Range;

  // Returns the zero-based number of the last key field that got a bound, or -1 for no range.
  // Equalities pin a field and let the search go one field deeper; a prefix or an inequality ends
  // it. For a key (A, B) and A = 1 AND B > 5, level 0 sets both bounds to 1, level 1 sets Low to 5
  // and leaves High empty, and the result is 1.
  int32_t Search(int32_t aLevel) {
    // Running past the key is the normal end when every field was pinned: with two fields and two
    // equalities, level 2 arrives here and returns 1. The test also keeps the indexing of segments
    // and bounds within range.
    if (aLevel >= fKeyFields || aLevel >= static_cast<int32_t>(fSegments.size())) {
      fLog("Not enough columns in index key");
      return aLevel - 1;
    }
    const TzbSqlIndexSegmentInfo& segment = fSegments[static_cast<size_t>(aLevel)];
    const std::string keyName = fTable->FieldNC(segment.FieldNo)->Name();
    const size_t level = static_cast<size_t>(aLevel);
    for (int32_t f = 0; f < fTerm->CondFactorCount(); ++f) {
      fLog("Considering equality expressions (if any)");
      TRelation relation;
      if (!Relates(f, relation)) continue;
      fLog("  Found relation:\"" + fTerm->GetCondFactor(f)->ToString() + "\"");
      // A relation without SameCase can use only a segment that ignores case. The inequality pass
      // below is stricter and asks for SameCase itself.
      const bool caseOk = relation.SameCase || segment.IgnoreCase;
      const bool nameOk = SameText(relation.Field->Name(), keyName);
      if (!(caseOk && relation.Argument && nameOk && UsableForRanges(segment))) {
        fLog("  key does not match conditions:");
        if (!caseOk) fLog("    case mismatch");
        if (!relation.Argument) fLog("    argument is not a simple expression");
        if (!nameOk) fLog("    not the right column name (\"" + relation.Field->Name() + "\" vs \"" + keyName + "\")");
        continue;
      }
      // Inequalities wait for the second loop, so an equality on this field wins even when it
      // stands later in WHERE.
      if (relation.Operator != roEQ && relation.Operator != roBeginsWith) continue;
      const Variant value = relation.Argument->GetValue(fContext);
      // A NULL argument gives up the whole index, including levels already pinned, because the -1
      // passes up unchanged through the recursive calls.
      if (value.IsNull()) {
        fLog("  NULL value argument");
        return -1;
      }
      Range.Low[level] = value;
      Range.High[level] = value;
      if (relation.Operator == roEQ) {
        fLog("  equal range found");
        // The first fitting equality decides the level. A second one on the same column is not
        // looked at here and is left to the row filter.
        return Search(aLevel + 1);
      }
      // The length counts UTF-16 units, not the bytes of the UTF-8 value: "Mü" has three bytes but
      // gives 2. Low and High both hold the prefix, and the search stops because deeper fields are
      // not in one continuous order across the different values sharing a prefix.
      Range.PartialLength = static_cast<int32_t>(zbUtf8ToUtf16(value.AsString()).size());
      fLog("  partial key equal range found");
      return aLevel;
    }
    // Reached only when no factor pinned this field or gave it a prefix. Whatever is found here is
    // the last level of the range.
    for (int32_t f = 0; f < fTerm->CondFactorCount(); ++f) {
      fLog("Considering non-equality expressions (if any)");
      TRelation relation;
      if (!Relates(f, relation)) continue;
      // A descending segment is passed over because the smaller value would come last in key
      // order, while the code below puts smaller values in Low.
      if (!(relation.SameCase && relation.Argument && SameText(relation.Field->Name(), keyName) &&
            segment.Ascending && UsableForRanges(segment)))
        continue;
      // The operator that can bound the other end, and which end that is. For B >= 5 the value
      // goes to Low, closing is roLE and closeHigh is true. Strictness is matched as well: B > 5
      // pairs with B < 10 but not with B <= 10, which leaves the range open above and the rest to
      // the filter.
      TzbSqlRelOp closing;
      bool closeHigh;
      switch (relation.Operator) {
        case roLE:
        case roL:
          fLog(relation.Operator == roLE ? "  <= sub-range found" : "  < sub-range found");
          closing = relation.Operator == roLE ? roGE : roG;
          closeHigh = false;
          break;
        case roG:
        case roGE:
          fLog(relation.Operator == roGE ? "  >= sub-range found" : "  > sub-range found");
          closing = relation.Operator == roGE ? roLE : roL;
          closeHigh = true;
          break;
        case roEQ:
          continue;
        default:
          fLog("  unsupported operator");
          continue;
      }
      const Variant value = relation.Argument->GetValue(fContext);
      if (value.IsNull()) {
        fLog("  NULL value argument");
        return -1;
      }
      (closeHigh ? Range.Low : Range.High)[level] = value;
      (closeHigh ? Range.High : Range.Low)[level] = Variant();
      // The far end was just emptied, so without a partner the range simply stays open on that
      // side.
      fLog("  Looking for closure expression");
      bool closed = false;
      for (int32_t c = 0; c < fTerm->CondFactorCount() && !closed; ++c) {
        if (c == f) continue;
        TRelation other;
        if (!Relates(c, other)) continue;
        if (!other.Argument || !SameText(other.Field->Name(), keyName)) {
          fLog("  key does not match conditions");
          continue;
        }
        if (other.Operator != closing) {
          fLog("  not the right operator");
          continue;
        }
        const Variant bound = other.Argument->GetValue(fContext);
        // A NULL second bound discards the index too, although the first bound was usable.
        if (bound.IsNull()) {
          fLog("  NULL value argument");
          return -1;
        }
        (closeHigh ? Range.High : Range.Low)[level] = bound;
        fLog("  Range closed!");
        closed = true;
      }
      if (!closed) fLog("  none found");
      // An open range counts as much as a closed one: B >= 5 alone returns this level with High
      // empty.
      return aLevel;
    }
    // No factor bounds this field, so the levels above it stand. At level 0 this yields -1, no
    // range at all.
    return aLevel - 1;
  }

 private:
  struct TRelation {
    TzbSqlFieldProxy* Field = nullptr;
    TzbSqlRelOp Operator = roNone;
    TzbSqlSimpleExpression* Argument = nullptr;
    bool SameCase = false;
  };
  // Fills aRelation when the factor compares a field of fTable with something. Argument stays null
  // when the other side is not a simple expression, so callers must test it before taking its
  // value.
  bool Relates(int32_t aFactor, TRelation& aRelation) {
    TzbSqlNode* argument = nullptr;
    bool nullTest = false;
    if (!fTerm->GetCondFactor(aFactor)->IsRelationTo(fContext, fTable, aRelation.Field, aRelation.Operator,
                                                      argument, aRelation.SameCase, nullTest, true) ||
        !aRelation.Field)
      return false;
    aRelation.Argument = dynamic_cast<TzbSqlSimpleExpression*>(argument);
    return true;
  }

  TzbSqlContext* fContext;
  TzbSqlTableProxy* fTable;
  TzbSqlCondTerm* fTerm;
  const TzbSqlIndexSegmentInfoArray& fSegments;
  int32_t fKeyFields;
  std::function<void(const std::string&)> fLog;
};

}  // namespace

// Runs the search on one index and turns its depth into the counts SetRange wants. The counts are
// filled in only when Depth is 0 or more, so callers must check Depth before they use the range.
TzbSqlLiveRange zbSqlLiveRange(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, TzbSqlCondTerm* aTerm,
                               const std::string& aIndexName, const std::function<void(const std::string&)>& aLog) {
  bool dups = false, filtered = false;
  int32_t keyFields = 0;
  TzbSqlIndexSegmentInfoArray segments;
  std::string constraint;
  aTable->GetIndexProperties(aIndexName, dups, filtered, keyFields, segments, constraint);
  // Search logs without testing the function, and calling an empty std::function throws, so a
  // missing log is replaced by one that does nothing.
  TRangeSearch search(aContext, aTable, aTerm, segments, keyFields,
                      aLog ? aLog : std::function<void(const std::string&)>([](const std::string&) {}));
  const int32_t depth = search.Search(0);
  TzbSqlLiveRange range = std::move(search.Range);
  range.Depth = depth;
  if (depth >= 0) {
    // The bounds apply inclusively; the filter removes the rows at an
    // excluded bound.
    const int32_t count = range.PartialLength > 0 ? depth : depth + 1;
    // Counts the leading fields that have a bound, stopping at the first empty one. A = 1 AND B >
    // 5 on (A, B) gives LowCount 2 and HighCount 1. A prefix field is left out of the count and
    // described by PartialLength instead: a prefix on the first field gives 0 and 0.
    auto lowered = [&](const TzbSqlVariantArray& aValues) {
      for (int32_t i = 0; i < count; ++i)
        if (aValues[static_cast<size_t>(i)].IsEmpty()) return i;
      return count;
    };
    range.LowCount = lowered(range.Low);
    range.HighCount = lowered(range.High);
  }
  return range;
}

// --- The decision ------------------------------------------------------------------

bool TzbSqlSELECT::TryLiveResult(TzbSqlContext* aContext, TzbSqlTableProxy*& aResult) {
  // Cleared first, so that every refusal and every exception leaves the caller with a null table.
  aResult = nullptr;
  LogNormal("Live result requested");
  auto refuse = [&](const std::string& aText) {
    LogNormal(aText);
    return false;
  };
  bool subquery = HasInSubquery(FCondExpWhere.get());
  for (int32_t i = 0; !subquery && i < Columns().Count(); ++i)
    subquery = BeginsWithSubquery(
        zbSqlSelectedPlainValue(dynamic_cast<TzbSqlSimpleExpression*>(Columns().GetColumn(i)->Info())));
  if (subquery) return refuse(Refused("Query has sub query"));
  if (!TargetTablestr().empty()) return refuse(Refused("Query has INTO clause"));
  const int32_t tableCount = TablesReferencedByOrder ? TablesReferencedByOrder->Count() : 0;
  TzbSqlTableProxy* table = tableCount > 0 ? TablesReferencedByOrder->GetItem(0)->Table() : nullptr;
  if (table && (table->IsMetaTable() || zbIsSystemCatalogTable(table->Name())))
    return refuse(Refused("Request is for a system table"));
  // From here on table is not null, which the checks below depend on. The system table test comes
  // earlier, so a join that starts with such a table is refused for that reason.
  if (tableCount != 1 || !table) return refuse(Refused("Request is for multi-table query"));
  if (table->IsTemp() || table->Name().empty())
    return refuse(Refused("Outermost table is an intermediate result"));
  if ((FGroupColumnList && FGroupColumnList->Count() > 0) || FCondExpHaving)
    return refuse(Refused("Query is grouped"));
  // A negative value means no limit; a limit of 0 is refused like any other.
  if (GetLimitInt() >= 0) return refuse(Refused("Request is limited"));
  if (FDistinct) return refuse(Refused("Request is for distinct values"));
  if (table->Database() != Database()) return refuse(Refused("Table is not part of the current default database"));
  if (table->IsWrapper()) return refuse(Refused("Table is a cursor wrapper"));

  // An entry without an object is a base table column under its own name; an entry with one is a
  // computed column and its expression. The expressions still belong to the query's columns.
  // SetMappingCursor gets the list.
  TzbFastStringListIC fields;
  for (int32_t i = 0; i < Columns().Count(); ++i) {
    TzbColumn* column = Columns().GetColumn(i);
    auto* expression = zbSqlSelectedPlainValue(dynamic_cast<TzbSqlSimpleExpression*>(column->Info()));
    if (!expression)
      return refuse(Refused("A Column requested (" + (column->Info() ? column->Info()->ToString() : std::string()) +
                            ") is not all simple source columns"));
    const std::string text = expression->ToString();
    TzbSqlFac* function = nullptr;
    TzbSqlFieldProxy* field = nullptr;
    if (expression->IsFunction(aContext, function))
      return refuse(Refused("Column expression \"" + text + "\" is a function expression"));
    // The names must agree, so a renamed column such as Price AS Cost falls through and is added
    // as a computed column "Cost". It must then also pass the BLOB and subquery tests.
    if (expression->IsField(aContext, field) && field && SameText(field->Name(), column->Name())) {
      fields.Add(field->Name());
      continue;
    }
    if (expression->IsBLOBExpression(aContext))
      return refuse(Refused("Column expression \"" + text + "\" is a BLOB expression"));
    if (expression->IsCorrelatedSubquery(aContext))
      return refuse(Refused("Column expression \"" + text + "\" contains a correlated subquery"));
    fields.AddObject(column->Name().empty() ? expression->GetTitle(true) : column->Name(), expression);
  }

  // The index whose key order gives the ORDER BY order.
  std::string matched;
  if (FOrderList && FOrderList->Count() > 0) {
    LogVerbose("Query is ordered - look for matching index");
    LogVerbose("  Columns:");
    FOrderByScope->Clear();
    for (int32_t i = 0; i < Columns().Count(); ++i) {
      FOrderByScope->AddColumn(Columns().GetColumn(i)->Name());
      LogVerbose("  " + Columns().GetColumn(i)->Name());
    }
    // The first index that fits is taken; later ones are not compared with it.
    for (int32_t index = 0; index < table->IndexCount() && matched.empty(); ++index) {
      const std::string name = table->IndexName(index);
      LogVerbose("Considering index: " + name);
      bool dups = false, filtered = false;
      int32_t keyFields = 0;
      TzbSqlIndexSegmentInfoArray segments;
      std::string constraint;
      table->GetIndexProperties(name, dups, filtered, keyFields, segments, constraint);
      // The key may be longer than ORDER BY but not shorter: ORDER BY A fits an index on (A, B),
      // while ORDER BY A, B does not fit one on (A).
      if (keyFields < FOrderList->Count() || static_cast<int32_t>(segments.size()) < FOrderList->Count()) {
        LogVerbose("  not all requested columns present in key");
        continue;
      }
      bool fits = true;
      for (int32_t i = 0; fits && i < FOrderList->Count(); ++i) {
        TzbSqlOrderItem* item = FOrderList->GetOrderItem(i);
        const TzbSqlIndexSegmentInfo& segment = segments[static_cast<size_t>(i)];
        const std::string number = std::to_string(i);
        const std::string itemField = item->FColumn ? item->FColumn->FieldNameStr() : std::string();
        if (!item->FColumn || !SameText(itemField, table->FieldNC(segment.FieldNo)->Name())) {
          LogVerbose("  Column \"" + itemField + "\" not present in key");
          fits = false;
        } else if (item->FDescending == segment.Ascending) {
          // The two flags have opposite senses, so equal values mean a mismatch: DESC (true) on an
          // ascending segment (true) ends here.
          LogVerbose("  Column #" + number + " is sorted in the wrong direction");
          fits = false;
        } else if (item->FIgnoreCase != segment.IgnoreCase) {
          LogVerbose("  Column #" + number + " has different casing semantics");
          fits = false;
        } else if (segment.siLocale ? (item->GetLocale() != 0 &&
                                       static_cast<uint32_t>(item->GetLocale()) != segment.siLocale->Locale())
                                    : item->GetLocale() != 0) {
          // An item without a locale accepts whatever locale the segment has. An item with one
          // needs the same locale in the segment, and a segment without a descriptor cannot
          // provide it.
          LogVerbose("  Column #" + number + " has different locale semantics");
          fits = false;
        } else if (static_cast<uint8_t>(item->FNullBehaviour) != segment.NullBehaviour) {
          LogVerbose("  Column #" + number + " has different null behaviour");
          fits = false;
        }
      }
      if (fits) {
        matched = name;
        LogNormal("Found matching index:" + name);
      }
    }
    // Rows come straight from the table in index order and nothing sorts them afterwards, so
    // without a matching index the request cannot be met.
    if (matched.empty()) return refuse(Refused("Query is ordered in a way that does not match an existing index"));
  }

  TzbSqlTableProxy* result = nullptr;
  // Replaces the current candidate with a fresh duplicate, which drops any range set on the old
  // one. setRange acts on whatever result is then current, so it has to follow this call.
  auto duplicate = [&](const std::string* aIndex) {
    TableExpLiveFreeTable(result);
    result = table->Duplicate(this);
    if (aIndex) result->SetIndex(*aIndex);
  };
  auto setRange = [&](const TzbSqlLiveRange& aRange) {
    result->SetRange(aRange.Low, aRange.High, aRange.LowCount, aRange.HighCount, true, true, aRange.PartialLength);
  };
  auto verbose = [this](const std::string& aText) { LogVerbose(aText); };
  try {
    // A condition that is constantly true, such as 1 = 1, counts as no WHERE. One that is
    // constantly false or unknown still goes through the filter.
    const bool noFilter =
        !FCondExpWhere || (FCondExpWhere->HasStaticValue(aContext) && FCondExpWhere->AsBoolean(aContext) == tsbTrue);
    if (noFilter) {
      duplicate(nullptr);
      std::string index = matched;
      // Without ORDER BY the table's first index is used, if it has one.
      if (index.empty() && result->IndexCount() > 0) index = result->IndexName(0);
      if (!index.empty()) result->SetIndex(index);
      // A plain SELECT * from one table already has the right columns and rows, so it needs no
      // mapping cursor. The branch with a WHERE sets one in every case, to apply the filter.
      if (!FSelectStarFromSingleTable) result->SetMappingCursor(aContext, {}, &fields);
    } else {
      LogVerbose("Query has a WHERE clause");
      const std::u16string filter = zbUtf8ToUtf16(FCondExpWhere->ToString());
      // A range is one continuous stretch of an index, which alternatives joined by OR need not
      // form. With two or more OR-terms, term stays null and only the filter selects rows.
      TzbSqlCondTerm* term = FCondExpWhere->CondTermCount() == 1 ? FCondExpWhere->GetCondTerm(0) : nullptr;
      if (!matched.empty()) {
        LogVerbose("Index previously selected. Looking for possible ranges on that index");
        duplicate(&matched);
        if (term) {
          LogVerbose("Trying to build range using index " + matched);
          // Only the index chosen for ORDER BY is tried, since a range on another would lose the
          // order. Without a range the whole index is read and filtered.
          const TzbSqlLiveRange range = zbSqlLiveRange(aContext, table, term, matched, verbose);
          if (range.Depth >= 0) {
            LogVerbose("Found range. Depth:" + std::to_string(range.Depth + 1));
            setRange(range);
          } else {
            LogVerbose("Did not find range");
          }
        }
      } else {
        LogVerbose("No index previously selected. Looking for possible ranges on any index");
        int32_t best = -1;
        for (int32_t index = 0; term && index < table->IndexCount(); ++index) {
          const std::string name = table->IndexName(index);
          LogVerbose("Trying to build range using index " + name);
          const TzbSqlLiveRange range = zbSqlLiveRange(aContext, table, term, name, verbose);
          if (range.Depth < 0) continue;
          LogVerbose("Found range. Depth:" + std::to_string(range.Depth + 1));
          // Deeper ranges win, and on a tie the later index replaces the earlier: depths 0, 1 and
          // 1 end with the third index.
          if (range.Depth < best) continue;
          LogVerbose("Best so far");
          best = range.Depth;
          duplicate(&name);
          setRange(range);
        }
        if (best < 0) duplicate(nullptr);
      }
      // The complete condition goes along even when a range was set, because the range may cover
      // only some of the factors and includes rows at excluded bounds.
      result->SetMappingCursor(aContext, filter, &fields);
    }
  } catch (const EzbBaseException&) {
    // An error of this family while evaluating arguments or setting up the cursor becomes an
    // ordinary refusal; other exceptions are passed on. Both paths free the half-built duplicate
    // first.
    TableExpLiveFreeTable(result);
    return refuse(Refused("Not able to build valid SQL filter"));
  } catch (...) {
    TableExpLiveFreeTable(result);
    throw;
  }
  // Ownership of the duplicate passes to the caller here; until now every failing path had to free
  // it.
  aResult = result;
  return true;
}

// --- The column calculator ---------------------------------------------------------

TzbSqlColumnCalculator::TzbSqlColumnCalculator(TzbFieldsDescriptor* aFieldsDescriptor, TObject* aCursor,
                                               const std::u16string& aSqlText)
    : bsfsFieldsDescriptor(aFieldsDescriptor), bsfsCursor(aCursor) {
  // Either cast may give null. Without a TzbAbstractCursor there is no database for the nodes, and
  // BLOB columns do not resolve.
  sfsAbstractCursor = dynamic_cast<TzbAbstractCursor*>(aCursor);
  sfsSqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(aCursor);
  // The tokens point into the text, which the calculator keeps.
  sfsWideQuery = u"SELECT * FROM x WHERE " + aSqlText + u";";
  TzbSqlParseResult parsed = zbSqlParseText(sfsWideQuery, TzbSqlParseCaller::Condition);
  parsed.Parser->Compile();
  sfsRootNode = parsed.Parser->TakeRootNode();
  if (!sfsRootNode) TableExpLiveAssertionFailure(__LINE__);
  // The parser can go once the root node is taken, but the tokens are kept as a member for as long
  // as the tree.
  parsed.Parser.reset();
  sfsTokens = std::move(parsed.Tokens);
  TzbSqlDatabaseProxy* database = nullptr;
  auto* server = sfsAbstractCursor ? dynamic_cast<TzbSqlAbstractDatabase*>(sfsAbstractCursor->Database()) : nullptr;
  if (server) {
    database = zbAcquireSqlDatabaseProxy(server, 0, dmPersistant);
    sfsRootNode->SetDatabase(database);
  }
  try {
    sfsLocalContext = std::make_unique<TzbSqlContext>(database, zbNow(), nullptr);
    // Both callbacks capture this, so the calculator must stay at its address while the context
    // exists. The first maps a name to a field number, and the second reads that field from the
    // current row.
    sfsLocalContext->ExternalColumnResolver = [this](const std::string& aName, TzbFieldType& aType, int32_t& aSize,
                                                     int32_t& aDecimals, TzbLocaleDescriptor*& aLocale) {
      return ResolveColumn(aName, aType, aSize, aDecimals, aLocale);
    };
    sfsLocalContext->ExternalColumnGetter = [this](int32_t aField) { return ColumnValue(aField); };
  } catch (...) {
    // The destructor does not run when a constructor throws, so the proxy has to be released here,
    // after the tree that refers to it.
    sfsRootNode.reset();
    if (database) zbReleaseSqlDatabaseProxy(database);
    throw;
  }
}

TzbSqlColumnCalculator::~TzbSqlColumnCalculator() {
  // The proxy is kept only in the root node, so it must be fetched before the tree is destroyed.
  // Context, tree and tokens go first, and the proxy they may use is released last.
  TzbSqlDatabaseProxy* database = sfsRootNode ? sfsRootNode->Database() : nullptr;
  sfsLocalContext.reset();
  sfsRootNode.reset();
  sfsTokens.reset();
  if (database) zbReleaseSqlDatabaseProxy(database);
}

// Only the pointer to the row is stored, and ColumnValue reads through it during the evaluation.
// The buffer must therefore stay valid for the whole call, and two evaluations must not run on one
// calculator at the same time.
Variant TzbSqlColumnCalculator::GetValue(const uint8_t* aRowBuffer) {
  bsfsRecord = aRowBuffer;
  return sfsRootNode->EvaluateFirst(sfsLocalContext.get());
}

// Returns -1 for an unknown name and leaves the output arguments untouched.
int32_t TzbSqlColumnCalculator::ResolveColumn(const std::string& aName, TzbFieldType& aType, int32_t& aSize,
                                              int32_t& aDecimals, TzbLocaleDescriptor*& aLocale) {
  const int32_t field = bsfsFieldsDescriptor->GetFieldFromName(aName);
  if (field < 0) return -1;
  TzbFieldDescriptor* descriptor = bsfsFieldsDescriptor->FieldDescriptor(field);
  // A BLOB's content is read through the cursor, so without one the column counts as unknown.
  // ColumnValue depends on this, as it uses sfsAbstractCursor without testing it.
  if (zbcBlobTypes.Contains(descriptor->FieldType()) && !sfsAbstractCursor) return -1;
  aType = descriptor->FieldType();
  aSize = descriptor->Units();
  aDecimals = descriptor->DecPl();
  aLocale = descriptor->ldiOuterGetUsedLocaleDescriptor();
  return field;
}

// Gives NULL when no row is set or the row has no data for the field. Ordinary fields are read
// from the record; for a BLOB the record holds only a 64-bit reference, and the content is fetched
// in two steps, length and then bytes.
Variant TzbSqlColumnCalculator::ColumnValue(int32_t aField) {
  if (!bsfsRecord || !bsfsFieldsDescriptor->GetRecordFieldForFilter(aField, bsfsRecord)) return Variant::Null();
  TzbFieldDescriptor* descriptor = bsfsFieldsDescriptor->FieldDescriptor(aField);
  const TzbFieldType type = descriptor->FieldType();
  if (!zbcBlobTypes.Contains(type)) return bsfsFieldsDescriptor->fsdGetFieldByIndexAsVariant(bsfsRecord, aField);
  int64_t blob = 0;
  // Copied byte by byte because a field inside a record buffer need not be aligned for an int64_t.
  std::memcpy(&blob, bsfsFieldsDescriptor->GetRecordFieldForFilter(aField, bsfsRecord), sizeof(blob));
  uint32_t length = 0;
  uint32_t code = sfsSqlCursor ? sfsSqlCursor->sbcBlobGetLength(aField, blob, length, false)
                               : sfsAbstractCursor->BlobGetLength(aField, blob, length, false);
  if (code != 0) throw EzbSqlCheckStatementException(static_cast<int64_t>(code));
  // An empty BLOB gives NULL, so an expression cannot tell it from a missing one.
  if (length == 0) return Variant::Null();
  TzbMemoryStream stream;
  code = sfsSqlCursor ? sfsSqlCursor->sbcBlobRead(aField, blob, 0, length, &stream, false)
                      : sfsAbstractCursor->BlobRead(aField, blob, 0, length, &stream, false);
  if (code != 0) throw EzbSqlCheckStatementException(static_cast<int64_t>(code));
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  const size_t size = static_cast<size_t>(stream.Size());
  if (type == zbtBlobWideMemo) {
    // The bytes are UTF-16 units, and an odd last byte is dropped: 5 bytes give 2 units.
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), bytes, text.size() * 2);
    return Variant(zbUtf16ToUtf8(text));
  }
  if (type == zbtBlobMemo) {
    std::u16string text;
    // Memo bytes are in the column's storage code page and reach UTF-8 by way of UTF-16, so both
    // memo types give expressions the same kind of text.
    zbCodePageToUtf16(descriptor->ldiOuterGetUsedStorageCodePage(), std::string_view(reinterpret_cast<const char*>(bytes), size),
                      text);
    return Variant(zbUtf16ToUtf8(text));
  }
  return Variant::FromBytes(std::span<const uint8_t>(bytes, size));
}
