// The nested-loop join over row ranges: the outermost range is read first,
// and for each of its rows that the factors decidable at that level accept,
// the next inner range is read, down to level 0, where the whole AND-term
// decides whether a result row is written.
//
//   Join --> ProcessLevel(Count - 1) --> ApplyRange --> RowCallback
//                 ^                                        |
//                 +---- Level - 1 (when Level > 0) <-------+
//
// Level equals Count - 1 before and after Join, also after an error.
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlCondExpValue.h"
#include "sql/exec/zbsqlRowRange.h"
#include "storage/zbsrServerServices.h"

namespace {

[[noreturn]] void CondExpJoinAssertionFailure(int aLine) { zbAssertionFailure("zbsqlCondExp", aLine); }

// The deadline is asked only this often: the check costs a clock read.
constexpr uint32_t kDeadlineEvery = 1024;

}  // namespace

TzbSqlRowRangeList::~TzbSqlRowRangeList() { Clear(); }

TzbSqlRowRange* TzbSqlRowRangeList::Add(std::unique_ptr<TzbSqlRowRange> aRange) {
  FList.push_back(aRange.get());
  return aRange.release();
}

TzbSqlRowRange* TzbSqlRowRangeList::Insert(std::unique_ptr<TzbSqlRowRange> aRange) {
  FList.insert(FList.begin(), aRange.get());
  return aRange.release();
}

std::unique_ptr<TzbSqlRowRange> TzbSqlRowRangeList::Delete(int32_t aIndex) {
  TzbSqlRowRange* range = GetItem(aIndex);
  FList.erase(FList.begin() + aIndex);
  return std::unique_ptr<TzbSqlRowRange>(range);
}

void TzbSqlRowRangeList::Clear() noexcept {
  for (TzbSqlRowRange* range : FList) delete range;
  FList.clear();
}

void TzbSqlRowRangeList::Assign(const TzbSqlRowRangeList& aSource) {
  Clear();
  for (TzbSqlRowRange* source : aSource.FList) {
    auto range = std::make_unique<TzbSqlRowRange>(source->Table());
    range->Assign(*source);
    Add(std::move(range));
  }
  FOuterJoin = aSource.FOuterJoin;
}

bool TzbSqlRowRangeList::RelationUsed(const TzbSqlCondFactor* aRelation) const {
  for (TzbSqlRowRange* range : FList)
    if (range->KeyRelation() && range->KeyRelation()->CondFactor() == aRelation) return true;
  return false;
}

int32_t TzbSqlRowRangeList::DependencyExists(TzbSqlContext* aContext,
                                             TzbSqlTableProxy* aTable) const {
  auto depends = [&](TzbSqlNode* aNode) {
    if (auto* expression = dynamic_cast<TzbSqlSimpleExpression*>(aNode))
      return expression->DependsOn(aContext, aTable);
    if (auto* list = dynamic_cast<TzbSqlSimpleExpressionList*>(aNode))
      return list->DependsOn(aContext, aTable);
    return false;
  };
  for (int32_t i = 0; i < Count(); ++i) {
    TzbSqlKeyRelation* relation = GetItem(i)->KeyRelation();
    if (!relation) continue;
    for (const TzbSqlKeyRelationSegmentData& segment : relation->SegmentData)
      if (depends(segment.ArgExpression) || (segment.ArgExpressionB && depends(segment.ArgExpressionB)))
        return i;
  }
  return -1;
}

void TzbSqlRowRangeList::Join(TzbSqlContext* aContext, TzbSqlCondTerm* aCondTerm,
                              TzbSqlRowBuilderCallback aCreateResultRecord, void* aUserData,
                              bool aReadReversed) {
  if (FList.empty() || !aCondTerm || !aCreateResultRecord.Code) CondExpJoinAssertionFailure(__LINE__);
  FReadReversed = aReadReversed;
  FCondTerm = aCondTerm;
  std::vector<TzbSqlTableProxy*> tables;
  tables.reserve(FList.size());
  for (TzbSqlRowRange* range : FList) tables.push_back(range->Table());
  // The levels the last Join gave the term's factors serve while the term,
  // its factors and the ranges' tables are the same and no one has given
  // the factors others since.
  const std::vector<TzbSqlCondFactor*>& factors = aCondTerm->CondFactorList();
  bool kept = fLevelsTerm == aCondTerm && fLevelsTables == tables && fLevels.size() == factors.size();
  for (size_t i = 0; kept && i < factors.size(); ++i)
    kept = fLevels[i].first == factors[i] && factors[i]->EvalLevel == fLevels[i].second;
  if (!kept) {
    fLevelsTerm = nullptr;
    FCondTerm->SetLevelDep(aContext, tables);
    zbSqlCountRowRangeStructureBuild();
    fLevels.clear();
    for (TzbSqlCondFactor* factor : factors) fLevels.emplace_back(factor, factor->EvalLevel);
    fLevelsTables = std::move(tables);
    fLevelsTerm = aCondTerm;
  }
  FCreateResultRecord = aCreateResultRecord;
  FUserData = aUserData;
  Level = Count() - 1;
  try {
    ProcessLevel(aContext);
  } catch (...) {
    Level = Count() - 1;
    throw;
  }
}

void TzbSqlRowRangeList::ProcessLevel(TzbSqlContext* aContext) {
  TzbSqlRowRange* range = GetItem(Level);
  WroteRow = false;
  range->ApplyRange(aContext, this, FReadReversed);
  if (FOuterJoin && Level == 0 && !WroteRow) {
    range->Table()->NullRecord();
    FCreateResultRecord(FUserData);  // the row of Nulls is written whatever it answers
  }
}

bool TzbSqlRowRangeList::RowCallback(void* aCookie) {
  auto* context = dynamic_cast<TzbSqlContext*>(static_cast<TObject*>(aCookie));
  if (!context) CondExpJoinAssertionFailure(__LINE__);

  if (context->GlobalFilters)
    for (TzbSqlNode* node : *context->GlobalFilters) {
      auto* filter = static_cast<TzbSqlCondFactor*>(node);
      if (filter->AsBoolean(context) != tsbTrue) return true;
    }

  context->RecordsRead = ++FRecordsRead;
  if (static_cast<uint32_t>(FRecordsRead) % kDeadlineEvery == 0) zbCheckDeadline();

  if (Level == 0) {
    bool answer = true;
    if (FCondTerm->AsBoolean(context) == tsbTrue) {
      if (!FSkipInner) answer = FCreateResultRecord(FUserData);
      WroteRow = true;
    }
    return FSkipInner ? false : answer;
  }

  if (FOuterJoin || FCondTerm->AsBooleanLevel(Level, context) == tsbTrue) {
    --Level;
    struct TLevelBack {
      int32_t& Level;
      ~TLevelBack() { ++Level; }
    } back{Level};
    ProcessLevel(context);
  }
  return true;
}
