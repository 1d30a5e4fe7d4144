#pragma once
// Where conditions meet indices: a key relation (an index of a table and
// the condition factors that bound its leading key fields), the row range
// that turns it into a key range on the table (or picks an index from the
// WHERE filters alone), and the list of row ranges that the nested-loop
// join reads level by level.
//
// A range may read more rows than its condition accepts, never fewer: the
// join tests the whole AND-term at the innermost level, so a wider range
// costs only time, while a narrower one loses rows without an error. The
// one exception is a factor marked kvTrue for the rows of a range, which is
// then not tested; that mark is set only when the range holds exactly the
// rows the factor accepts.
//
// Everything here belongs to one statement and runs on its thread; a range
// changes the index and range of its own table proxy only.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/expr/zbsqlCondExpCompare.h"
#include "sql/access/zbsqlTableProxy.h"

class TzbSqlCondFactor;
class TzbSqlCondTerm;
class TzbSqlRowRangeList;

// How many times, since the process started, a row range's structure was
// worked out: a range's filter copies and their index, or the join levels
// of a term's factors. A prepared statement's later executions add none
// while its plan serves.
int64_t zbSqlRowRangeStructureBuilds() noexcept;
void zbSqlCountRowRangeStructureBuild() noexcept;
// How many factors, since the process started, a range's read answered
// for every row it read (marked kvTrue), so that they were not tested row
// by row.
int64_t zbSqlRowRangeFactorsAnswered() noexcept;

// One key field of a relation, in key order.
struct TzbSqlKeyRelationSegmentData {
  TzbSqlRelOp RelationOperator = roNone;
  bool RelationKeyIsCaseInsensitive = false;
  bool RelationKeyFieldIsAlpha = false;
  bool RelationKeyIndexAsc = true;
  // A value expression, for IN a list of them or a sub-query; not owned.
  TzbSqlNode* ArgExpression = nullptr;
  // The factor the relation comes from, when it is not the key relation's
  // own (a later segment); not owned.
  TzbSqlCondFactor* Relation = nullptr;
  TzbSqlFieldProxy* RelationField = nullptr;
  // False when the comparison applies to the field inside UPPER or LOWER.
  bool SameCase = false;
  // The relation tests the field for Null: a Null argument is meant.
  bool IsNullTest = false;
  // A second bound on the same field, from the other side.
  TzbSqlCondFactor* RelationB = nullptr;
  TzbSqlRelOp RelationOperatorB = roNone;
  TzbSqlNode* ArgExpressionB = nullptr;
  bool SameCaseB = false;
  // ArgExpression's text for the comparison of two relations, made once
  // for the node it was made of: the planner compares the relations of a
  // table found through each of its factors.
  mutable std::string ArgText;
  mutable TzbSqlNode* ArgTextOf = nullptr;
};

// Built by the row builder, owned by its row range. Every segment but the
// last uses roEQ; the last may use roEQ, an ordering operator (with an
// optional second bound), roBeginsWith, or roInList (then it is the only
// segment).
class TzbSqlKeyRelation : public TzbObject {
  ZB_CLASS(TzbSqlKeyRelation, TzbObject)

 public:
  TzbSqlKeyRelation() noexcept = default;
  TzbSqlKeyRelation(const TzbSqlKeyRelation&) = delete;
  TzbSqlKeyRelation& operator=(const TzbSqlKeyRelation&) = delete;

  // The factor the relation was built from (not owned); the range may set
  // its known value.
  TzbSqlCondFactor* FCondF = nullptr;
  TzbSqlCondFactor* CondFactor() const noexcept { return FCondF; }
  std::string FIndexName;
  const std::string& IndexName() const noexcept { return FIndexName; }
  int32_t FRelationKeyFieldCount = 0;
  int32_t RelationKeyFieldCount() const noexcept { return FRelationKeyFieldCount; }
  bool FRelationKeyIsUnique = false;
  bool RelationKeyIsUnique() const noexcept { return FRelationKeyIsUnique; }
  // Where in the range list the range lies whose table the key arguments
  // depend on, as the row builder records it.
  int32_t FDepIndex = -1;
  int32_t DepIndex() const noexcept { return FDepIndex; }

  // A zeroed segment, appended; it becomes the bottom segment.
  TzbSqlKeyRelationSegmentData& AddSegment();
  // "Index out of range" outside the segments.
  TzbSqlKeyRelationSegmentData& Segment(int32_t aIndex);
  TzbSqlKeyRelationSegmentData* BottomSegment() noexcept {
    return SegmentData.empty() ? nullptr : &SegmentData.back();
  }
  int32_t RelationFieldCount() const noexcept { return static_cast<int32_t>(SegmentData.size()); }
  // Leading segments on roEQ or roInList.
  int32_t EqualKeyDepth() const noexcept;
  // The last segment is on roEQ or roInList.
  bool UniqueValue() const noexcept;
  // As UniqueValue, or the last segment has a second bound.
  bool ClosedSegment() const noexcept;
  // The first segment's argument is constant or a parameter (every item of
  // a list; an empty list counts as True).
  bool StartsWithLiterals(TzbSqlContext* aContext);
  static bool IsEqual(const TzbSqlKeyRelationSegmentData& aSegment1,
                      const TzbSqlKeyRelationSegmentData& aSegment2);

  std::vector<TzbSqlKeyRelationSegmentData> SegmentData;
};

// The rows of one table that a query plan reads.
class TzbSqlRowRange : public TzbObject {
  ZB_CLASS(TzbSqlRowRange, TzbObject)

 public:
  // aTable is required (an internal assertion) and not owned.
  explicit TzbSqlRowRange(TzbSqlTableProxy* aTable);
  ~TzbSqlRowRange() override;
  TzbSqlRowRange(const TzbSqlRowRange&) = delete;
  TzbSqlRowRange& operator=(const TzbSqlRowRange&) = delete;

  // Copies the table, the key relation (the pointer: the row builder copies
  // ranges before it attaches relations), Outer and Opposite.
  void Assign(const TzbSqlRowRange& aSource);

  TzbSqlKeyRelation* KeyRelation() const noexcept { return FKeyRelation.get(); }
  void SetKeyRelation(std::unique_ptr<TzbSqlKeyRelation> aRelation);
  // Kept here for the row builder.
  TzbSqlKeyRelation* KeyRelationRef() const noexcept { return FKeyRelationRef; }
  void SetKeyRelationRef(TzbSqlKeyRelation* aRelation) noexcept { FKeyRelationRef = aRelation; }
  int32_t Relations() const noexcept { return FRelations; }
  void SetRelations(int32_t aRelations) noexcept { FRelations = aRelations; }
  TzbSqlTableProxy* Table() const noexcept { return FTable; }
  // The other table of a two-table join, and whether this one is the outer
  // side of an outer join; kept for the row builder.
  TzbSqlTableProxy* Opposite() const noexcept { return FOpposite; }
  void SetOpposite(TzbSqlTableProxy* aTable) noexcept { FOpposite = aTable; }
  bool Outer() const noexcept { return FOuter; }
  void SetOuter(bool aOuter) noexcept { FOuter = aOuter; }
  // The row builder's estimate of the rows in the range.
  uint32_t EstimatedRangeCount() const noexcept { return fEstimatedRangeCount; }
  void SetEstimatedRangeCount(uint32_t aCount) noexcept { fEstimatedRangeCount = aCount; }

  // The WHERE filters on this table (owned with their factors); writing
  // frees the list held before.
  const std::vector<std::unique_ptr<TzbSqlCondFactor>>* GlobalFilters() const noexcept {
    return fGLobalList.get();
  }
  void SetGlobalFilters(std::unique_ptr<std::vector<std::unique_ptr<TzbSqlCondFactor>>> aList);

  // Reads the rows of this range, calling aOwner's row callback for each.
  // The range's structure (its filters' index and which filters bound it)
  // is worked out at its first read and kept; each read computes only the
  // bounds' values.
  void ApplyRange(TzbSqlContext* aContext, TzbSqlRowRangeList* aOwner, bool aReadReversed);
  // The table's iteration over its current index and range.
  void Iterate(TzbSqlTableIterator aIterator, void* aCookie, bool aReadReversed);
  // Chooses an index and range of aSource from aFilters alone; True when it
  // set one. A filter whose relation test raises while the equalities are
  // scored is removed from aFilters (and freed).
  bool ApplyFilterRange(TzbSqlContext* aContext, TzbSqlTableProxy* aSource,
                        std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters);
  // Which index the filters choose and which of them bound it, worked out
  // from the filters' relations alone (no value is computed); the range's
  // values then come from ApplyFilterPlan.
  struct TFilterPlan;
  static std::unique_ptr<TFilterPlan> PlanFilterRange(TzbSqlContext* aContext, TzbSqlTableProxy* aSource,
                                                      std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters);
  static bool ApplyFilterPlan(TzbSqlContext* aContext, TzbSqlTableProxy* aSource, const TFilterPlan& aPlan);
  // Appends copies of the single-term WHERE factors of the SELECT owning
  // aTable's join expression that are constant filters on aTable.
  static void GetGlobalFilter(TzbSqlContext* aContext, TzbSqlTableProxy* aTable,
                              std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilterList);

  TzbSqlVariantArray PrimaryValues;
  TzbSqlVariantArray SecondaryValues;
  // Set when the filters are tested row by row because no range was built
  // from them.
  bool EvalGlobalFilter = false;

 private:
  void ApplyKeyRange(TzbSqlContext* aContext, TzbSqlRowRangeList* aOwner, bool aReadReversed);
  void ApplyInRange(TzbSqlContext* aContext, TzbSqlRowRangeList* aOwner, bool aReadReversed);
  // The key range of one read, as the table proxy takes it.
  struct TKeyRange;
  bool ComputeKeyValues(TzbSqlContext* aContext, int32_t aCount);
  // The range ends per operator and index direction from the key values;
  // False when no key can match them. aLossless tells whether the range
  // holds exactly the rows of the relation's factor.
  bool ComputeRangeBounds(int32_t aCount, TKeyRange& aRange, bool& aLossless) const;
  // One equality range on the relation's only field, iterated.
  void ReadOneValue(TzbSqlRowRangeList* aOwner, TzbSqlContext* aContext, const Variant& aValue,
                    bool aReadReversed);

  std::unique_ptr<TzbSqlKeyRelation> FKeyRelation;
  TzbSqlKeyRelation* FKeyRelationRef = nullptr;
  int32_t FRelations = 0;
  TzbSqlTableProxy* FTable;
  TzbSqlTableProxy* FOpposite = nullptr;
  bool FOuter = false;
  uint32_t fEstimatedRangeCount = 0;
  std::unique_ptr<std::vector<std::unique_ptr<TzbSqlCondFactor>>> fGLobalList;
  // The plan of fGLobalList's range, made at the first read; goes with the
  // list.
  std::unique_ptr<TFilterPlan> fFilterPlan;
  std::vector<TzbSqlNode*> fGlobalNodes;  // the filters as the context holds them
};

// The range plan of a filter list that outlives one execution (a hash or
// merge join's copies of its filters): the index the filters choose and
// which of them bound it are worked out at the first Apply, and again when
// that index is gone or after Reset; each Apply computes only the bounds'
// values.
class TzbSqlKeptFilterRange {
 public:
  TzbSqlKeptFilterRange() noexcept;
  ~TzbSqlKeptFilterRange();
  TzbSqlKeptFilterRange(const TzbSqlKeptFilterRange&) = delete;
  TzbSqlKeptFilterRange& operator=(const TzbSqlKeptFilterRange&) = delete;

  // As TzbSqlRowRange::ApplyFilterRange over aFilters, which is the list
  // of every call until Reset. aPlanned tells whether the plan was made.
  bool Apply(TzbSqlContext* aContext, TzbSqlTableProxy* aSource,
             std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters, bool& aPlanned);
  void Reset() noexcept;

 private:
  std::unique_ptr<TzbSqlRowRange::TFilterPlan> fPlan;
};

// The callback that writes one result row; True to continue reading.
struct TzbSqlRowBuilderCallback {
  bool (*Code)(void* aObject, void* aUserData) = nullptr;
  void* Object = nullptr;
  bool operator()(void* aUserData) const { return Code(Object, aUserData); }
};

// The row ranges of one join: index 0 the innermost level, the last the
// outermost.
class TzbSqlRowRangeList : public TzbObject {
  ZB_CLASS(TzbSqlRowRangeList, TzbObject)

 public:
  explicit TzbSqlRowRangeList(TzbObject* aOwner) noexcept : FOwner(aOwner) {}
  ~TzbSqlRowRangeList() override;
  TzbSqlRowRangeList(const TzbSqlRowRangeList&) = delete;
  TzbSqlRowRangeList& operator=(const TzbSqlRowRangeList&) = delete;

  int32_t Count() const noexcept { return static_cast<int32_t>(FList.size()); }
  TzbSqlRowRange* GetItem(int32_t aIndex) const { return FList.at(static_cast<size_t>(aIndex)); }
  // The list owns what it is given.
  TzbSqlRowRange* Add(std::unique_ptr<TzbSqlRowRange> aRange);
  TzbSqlRowRange* Insert(std::unique_ptr<TzbSqlRowRange> aRange);
  // Takes the entry out without freeing it: the caller owns it.
  std::unique_ptr<TzbSqlRowRange> Delete(int32_t aIndex);
  void Clear() noexcept;
  void Assign(const TzbSqlRowRangeList& aSource);
  bool RelationUsed(const TzbSqlCondFactor* aRelation) const;
  // The first range with a key argument depending on aTable; -1 when none.
  int32_t DependencyExists(TzbSqlContext* aContext, TzbSqlTableProxy* aTable) const;

  // The nested-loop join: every combination of the levels' rows for which
  // aCondTerm is True goes to aCreateResultRecord with aUserData. The list
  // must hold at least one range.
  void Join(TzbSqlContext* aContext, TzbSqlCondTerm* aCondTerm,
            TzbSqlRowBuilderCallback aCreateResultRecord, void* aUserData, bool aReadReversed);

  // Called by a range's iteration for every row it reads at the current
  // level; aCookie is the statement's context. True to continue the level.
  bool RowCallback(void* aCookie);

  // Records read by all levels over every Join; never reset here.
  int64_t RecordsRead() const noexcept { return FRecordsRead; }
  // The innermost table is the inner side of an outer join.
  bool OuterJoin() const noexcept { return FOuterJoin; }
  void SetOuterJoin(bool aOuterJoin) noexcept { FOuterJoin = aOuterJoin; }
  // The innermost level only tests for a match: no result row is written
  // and its reading stops after its first row.
  bool SkipInner() const noexcept { return FSkipInner; }
  void SetSkipInner(bool aSkipInner) noexcept { FSkipInner = aSkipInner; }
  // A row of the innermost level satisfied the term since it was entered.
  bool WroteRow = false;
  int32_t Level = 0;

 private:
  void ProcessLevel(TzbSqlContext* aContext);

  std::vector<TzbSqlRowRange*> FList;  // owned
  // The join levels of the last Join's term, by factor: a later Join over
  // the same term and ranges finds them in place and does not work them
  // out again.
  TzbSqlCondTerm* fLevelsTerm = nullptr;
  std::vector<TzbSqlTableProxy*> fLevelsTables;
  std::vector<std::pair<TzbSqlCondFactor*, int32_t>> fLevels;
  int64_t FRecordsRead = 0;
  TzbSqlCondTerm* FCondTerm = nullptr;
  TzbSqlRowBuilderCallback FCreateResultRecord;
  bool FOuterJoin = false;
  bool FSkipInner = false;
  void* FUserData = nullptr;
  bool FReadReversed = false;
  TzbObject* FOwner;
};

