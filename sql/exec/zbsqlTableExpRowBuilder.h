#pragma once
// The row builder: the rows of one or more tables that satisfy a condition,
// written into a target table or handed to a loop procedure.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/exec/zbsqlRowRange.h"

class TzbSqlCondExp;
class TzbSqlCondFactor;
class TzbSqlCondTerm;
class TzbSqlCPContains;
class TzbSqlSimpleExpression;
class TzbSqlJoinTableExp;
class TzbSqlRecordCopier;
class TzbNRecordHash;
class TzbIndexDescriptor;
class TzbSqlOrderByScope;
class TzbSqlRowSorter;

// jmLeft preserves the first source, jmRight the second, jmFull both.
enum TzbSqlOuterJoinMode : uint8_t { jmNone, jmLeft, jmRight, jmFull };
// The order of the produced rows against the requested ORDER BY.
enum TzbSqlSortedState : uint8_t { ssUnordered, ssReversed, ssOrdered };

// " (alias)", or nothing without an alias.
std::string zbAliasSuffix(const std::string& aAlias);

// The name under which plan logs show aTable: its name and alias suffix, or
// "#INTERNAL_" and the proxy's address in hexadecimal when that is blank.
std::string zbSqlTableDisplayName(TzbSqlTableProxy* aTable);
// The part of aText before the first aCh and, in aRight, the part after
// it, both upper-cased; without aCh "" and all of aText.
std::string zbSplitQualifiedNameUpper(const std::string& aText, char aCh, std::string& aRight);

// Each Execute runs the plain nested loop over the sources: the last
// source is the outermost level, the first the innermost. A row the
// condition accepts goes to the loop procedure, or without one to the
// built-in output step, which writes the target table's row from copied
// fields and computed expressions within Limit and LimitStart.
//
//   Execute --> ScanLevel(Count-1) --> range Iterate --> ScanRow
//                   ^                                       |
//                   +-------- Level - 1 while Level > 0 <---+
//                                         at 0: HandleRow --> loop procedure
//                                                            or WriteOutputRow
//
// Outer joins (two sources, the left one first) remember the matched rows
// of the preserved side and write its unmatched rows after the loop, with
// the other table on its null record. An exception leaves Execute with
// the context's counters restored, no global filters left on the ranges or
// the context, and every source table in natural order without a range.
class TzbSqlRowBuilder : public TzbObject {
  ZB_CLASS(TzbSqlRowBuilder, TzbObject)

 public:
  // aContext is required (an internal assertion); nothing given is owned.
  TzbSqlRowBuilder(TzbSqlContext* aContext, TzbSqlNode* aOwnerSelect, TzbSqlJoinTableExp* aOwnerJoin,
                   TzbSqlDatabaseProxy* aDatabase, TzbSqlBlock* aOwnerStatement, TzbSqlCondExp* aCondExp,
                   bool aCopyBlobs, bool aLogFirstPassOnly);
  ~TzbSqlRowBuilder() override;
  TzbSqlRowBuilder(const TzbSqlRowBuilder&) = delete;
  TzbSqlRowBuilder& operator=(const TzbSqlRowBuilder&) = delete;

  // Both fields are required (an internal assertion); aCanonicalText as
  // TzbSqlRecordCopier::Add takes it.
  void AddColumnField(TzbSqlFieldProxy* aSourceField, TzbSqlFieldProxy* aTargetField, bool aCanonicalText = false);
  // aSourceExpression may be nil: the target then receives 1.
  void AddColumnExpression(TzbSqlSimpleExpression* aSourceExpression, TzbSqlFieldProxy* aTargetField);
  void ClearColumnList();

  TzbIndexDescriptor* OrderByDescriptor() const noexcept { return fOrderByDescriptor.get(); }
  void SetOrderByDescriptor(std::unique_ptr<TzbIndexDescriptor> aDescriptor);
  TzbSqlRowRangeList& Sources() noexcept { return *FSources; }
  TzbSqlCondExp* JoinCondition() const noexcept { return FJoinCondition; }
  void SetJoinCondition(TzbSqlCondExp* aCondition) noexcept { FJoinCondition = aCondition; }
  TzbSqlTableProxy* TargetTable() const noexcept { return FTargetTable; }
  void SetTargetTable(TzbSqlTableProxy* aTable) noexcept { FTargetTable = aTable; }
  // Rows the output step counted in the last Execute (skipped ones too).
  int64_t RecordsWritten() const noexcept { return FRecordsWritten; }
  // The index whose order the output follows, -1 when none.
  int32_t CheckedIndex() const noexcept { return fCheckedIndex; }

  // Produces the rows. aLoopProc without code means the built-in output
  // step; aUserData is its cookie (nil: the row builder). aRecordsRead
  // grows by the rows read, stopping at 2147483647.
  void Execute(TzbSqlContext* aContext, bool aUseIndex, TzbSqlRowBuilderCallback aLoopProc,
               TzbSqlOuterJoinMode aOuterJoinMode, void* aUserData, int32_t& aRecordsRead);
  // Tells each source whether some term reads its table as a keyed inner
  // table.
  void CopyBackKeyRelations();
  // The single-table filters of the owning SELECT's WHERE: the factors of
  // its first term that every other term has too, UNIQUE excepted, copied.
  // A constant filter on aTable1 without context variables goes to
  // aFilters1, else one on aTable2 to aFilters2; through the first column
  // relation of aJoinFactors on the filtered column a copy is also derived
  // for the other table. Nothing without an owning SELECT or its WHERE.
  void CollectGlobalJoinFilters(TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                                std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters1,
                                std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters2,
                                const std::vector<TzbSqlCondFactor*>& aJoinFactors);

  // Which of two ranges is read first (0 or 1), the other being looked up
  // for each of its rows. Given filter lists are applied as index ranges
  // first; without any the WHERE's filters are.
  int32_t ChooseDriverTable(TzbSqlRowRange* aRange1, TzbSqlRowRange* aRange2,
                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters1,
                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters2);

  // The plan log of the owning block, silent without one and after the
  // first pass of a log-first-pass-only row builder.
  bool Logging() const noexcept;
  bool VerboseLogging() const noexcept;
  void LogNormal(const std::string& aText);
  void LogVerbose(const std::string& aText);
  void LogFlag(const std::string& aText, bool aValue);
  void LogNumber(const std::string& aText, int64_t aValue);
  void Indent() noexcept;
  void Outdent() noexcept;

  // Ends the reading after the current row: a loop procedure that has
  // what it needs says so (the limit never stops one).
  void StopReading() noexcept { LimitReached = true; }

  // -1 for no limit; LimitStart rows are skipped while Limit is above 0.
  int64_t Limit = -1;
  int64_t LimitStart = 0;
  bool LimitDependsOnMatchingSort = false;
  // The order's nulls may come first or last (grouping, MIN and MAX): an
  // index read either way serves it.
  bool OrderNullsAnywhere = false;
  TzbSqlOrderByScope* OrderByScope = nullptr;  // not owned
  TzbSqlSortedState SortedState = ssUnordered;
  TzbSqlCPContains* ContainsSearch = nullptr;  // not owned
  // Given, the output step hands its rows to it instead of the target
  // whenever the rows come in no delivered order and the row builder does
  // not cut them itself: the sorter keeps only what the ORDER BY (and its
  // limit) will return. Not owned.
  TzbSqlRowSorter* OutputSorter = nullptr;
  // Whether the last Execute handed rows to OutputSorter (which then holds
  // every row written, the target none).
  bool RowsSorted() const noexcept { return fRowsSorted; }

 private:
  static bool ScanRowThunk(void* aObject, void* aCookie);
  static bool HandleRowThunk(void* aObject, void* aCookie);
  static bool WriteOutputRowThunk(void* aObject, void* aCookie);
  static bool WriteUnmatchedRowThunk(void* aObject, void* aCookie);

  void LogHeader();
  void LogEnd(uint64_t aStartTick);
  // Plans every term once: key relations per table and the order inner to
  // outer; WasOptimized when a table is read through a key.
  void Optimize(bool aUseIndex, TzbSqlContext* aContext);
  // The folder's structure generation now; -1 without a server folder.
  int32_t PlanGeneration() const;
  // Moves candidates with a usable key relation into aTerm's ordered list;
  // True when one moved.
  bool OrderSources(TzbSqlContext* aContext, TzbSqlRowRangeList& aCandidates, TzbSqlCondTerm* aTerm,
                    bool aMultipleSolutions);
  // Each index of aIndexNames as a key relation of aFactor; the better of
  // it and aBest stays in aBest.
  void BestEqualKeyRelation(std::unique_ptr<TzbSqlKeyRelation>& aBest, TzbSqlTableProxy* aTable,
                            const std::vector<std::string>& aIndexNames, int32_t aDepIndex,
                            TzbSqlFieldProxy* aColumn, TzbSqlNode* aArgument, TzbSqlCondTerm* aTerm,
                            TzbSqlCondFactor* aFactor, bool aSameCase, bool aIsNullTest);
  void BestRangeKeyRelation(std::unique_ptr<TzbSqlKeyRelation>& aBest, TzbSqlTableProxy* aTable,
                            const std::vector<std::string>& aIndexNames, int32_t aDepIndex,
                            TzbSqlFieldProxy* aColumn, TzbSqlNode* aArgument, TzbSqlRelOp aOperator,
                            TzbSqlCondTerm* aTerm, TzbSqlCondFactor* aFactor, bool aSameCase);
  bool IsBetterKeyRelation(TzbSqlKeyRelation& aNew, TzbSqlKeyRelation& aOld);
  bool IsBetterRange(TzbSqlRowRange* aCandidate, TzbSqlRowRange* aBest);
  // The first factor of aTerm but the two skipped, not used by its ordered
  // list, relating aField of aTable with a key operator and an argument on
  // no ordered table; nil when none.
  TzbSqlCondFactor* FindSegmentRelation(TzbSqlContext* aContext, TzbSqlCondTerm* aTerm, TzbSqlCondFactor* aSkip1,
                                        TzbSqlCondFactor* aSkip2, TzbSqlTableProxy* aTable,
                                        TzbSqlFieldProxy* aField, TzbSqlRelOp& aOperator,
                                        TzbSqlNode*& aArgument, bool& aSameCase, bool& aIsNullTest);
  void LogIndices();
  void LogOrderedList(TzbSqlRowRangeList& aList, const std::string& aCaption);
  void LogKeyRelation(TzbSqlKeyRelation& aRelation);
  void LogKeyRelationDetails(TzbSqlKeyRelation& aRelation);
  void LogKeyPreference(TzbSqlKeyRelation& aNew, TzbSqlKeyRelation& aOld);
  // One pass per term over its ordered list.
  void RunPlannedPasses(void* aUserData);
  // Automatic indices on the join columns of sources no term reads through
  // a key; True when one was tried.
  bool AddJoinIndices();
  void AddJoinIndexCandidates(TzbSqlTableProxy* aTable, const std::vector<std::string>& aColumns);
  void AddJoinIndex(TzbSqlTableProxy* aTable, std::vector<std::string> aColumns);
  bool FullyOptimized();
  // Every index the plan's key relations name still exists.
  bool PlanIndicesExist();
  // Every joined row through InnerRowHandler, or False (nothing written)
  // when the join does not suit a hash join or memory runs short.
  bool TryHashJoin(bool aUseIndex, void* aUserData, int32_t& aRecordsRead);
  // The hash join of the split term: False, with nothing written, when
  // the tables or the memory do not suit it.
  bool HashJoin(const std::vector<TzbSqlCondFactor*>& aJoins, const std::vector<TzbSqlCondFactor*>& aFilters1,
                const std::vector<TzbSqlCondFactor*>& aFilters2, void* aUserData, int32_t& aRecordsRead);
  // The one term's factors: column equalities between the two tables, and
  // constant filters on either that is not preserved. False for any other
  // factor (aFailedFactor its position) or without an equality.
  bool SplitBinaryJoinTerm(TzbSqlCondTerm* aTerm, TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                           TzbSqlOuterJoinMode aMode, bool aUpperLowerAccepted, int32_t& aFailedFactor,
                           std::vector<TzbSqlCondFactor*>& aJoinFactors,
                           std::vector<TzbSqlCondFactor*>& aFilters1, std::vector<TzbSqlCondFactor*>& aFilters2);
  friend struct TzbSqlHashJoin;
  // Whether the join may supply aTable's columns as NULLs: its own mode
  // says so, or the join sits inside another join, whose mode may.
  bool NullSupplying(TzbSqlTableProxy* aTable) const;
  // Whether a WHERE filter on aTable may act before the join: always on a
  // preserved side, on a null-supplying side only when the filter is never
  // true for NULL.
  bool MayFilterBefore(TzbSqlCondFactor* aFactor, TzbSqlTableProxy* aTable) const;
  // aClone to aOnList when it is a constant filter on aOn that may act
  // before the join, with a copy derived through aJoinFactors onto aOther.
  bool PlaceFilterClone(std::unique_ptr<TzbSqlCondFactor>& aClone, const TzbSqlCondFactor& aSource,
                        TzbSqlNode* aParent, bool aWithContextVars, TzbSqlTableProxy* aOn,
                        std::vector<std::unique_ptr<TzbSqlCondFactor>>* aOnList, TzbSqlTableProxy* aOther,
                        std::vector<std::unique_ptr<TzbSqlCondFactor>>* aOtherList,
                        const std::vector<TzbSqlCondFactor*>& aJoinFactors);
  // The filters of the owning SELECT's single-term WHERE that the joined
  // table's hash or merge join can apply to its inputs.
  void CloneOuterWhereFilters(TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                              const std::vector<TzbSqlCondFactor*>& aJoinFactors, bool aWithContextVars,
                              std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters1,
                              std::vector<std::unique_ptr<TzbSqlCondFactor>>& aFilters2);
  // Every joined row of an inner equijoin through InnerRowHandler, both
  // inputs walked in join-column order, or False (nothing written) when
  // the join does not suit a merge.
  bool TryMergeJoin(bool aUseIndex, bool aLoopProcGiven, void* aUserData, int32_t& aRecordsRead);
  bool MergeJoin(const std::vector<TzbSqlCondFactor*>& aJoins, const std::vector<TzbSqlCondFactor*>& aFilters1,
                 const std::vector<TzbSqlCondFactor*>& aFilters2, int32_t& aRecordsRead);
  // An index of aTable whose leading segments are aFields in order (made
  // current with aMakeCurrent); aUnique tells whether it has no further
  // segment and no duplicates. Empty when none.
  std::string FindJoinIndex(TzbSqlTableProxy* aTable, const std::vector<TzbSqlFieldProxy*>& aFields, bool aStrict,
                            bool aMakeCurrent, bool& aUnique);
  // An index of aInner whose first segment is one of aInnerFields, ordered
  // as aOuterFields' values compare; aPosition is that field's place.
  bool FindJoinRangeIndex(const std::vector<TzbSqlFieldProxy*>& aOuterFields, TzbSqlTableProxy* aInner,
                          const std::vector<TzbSqlFieldProxy*>& aInnerFields, std::string& aIndexName,
                          int32_t& aPosition);
  // A range aLow to aHigh on aIndexName's first field, kept only when it at
  // least halves the estimated keys.
  void ApplyJoinRange(TzbSqlTableProxy* aTable, const std::string& aIndexName, const Variant& aLow,
                      const Variant& aHigh);
  friend struct TzbSqlMergeInput;
  // The plain loop's order: ssOrdered without a requested order; else an
  // index of the one source delivering it (made current), or ssUnordered.
  TzbSqlSortedState MatchOrderByIndex();
  // Whether the planned single source's key relation index delivers the
  // ORDER BY (before the pass).
  TzbSqlSortedState CheckKeyRelationOrder();
  // After a one-term planned pass: SortedState ssOrdered when the ORDER BY
  // table's current index gave the requested order.
  void CheckOutputSorted();
  // The ORDER BY column number of an index segment, or a number matching
  // no key field.
  int32_t OrderColumnOf(TzbSqlTableProxy* aTable, const TzbSqlIndexSegmentInfo& aSegment);
  // aRange's estimated key count after applying aFilters as a range.
  void EstimateRangeCount(TzbSqlRowRange* aRange, std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters);
  void RunPlainLoop(void* aUserData);
  void ScanLevel(void* aCookie);
  // The level's rows through the full-text index of ContainsSearch: each
  // found record read once and handed to ScanRow.
  void ScanContainsLevel(TzbSqlContext* aContext, TzbSqlTableProxy* aTable, void* aCookie);
  bool ScanRow(void* aCookie);
  bool HandleRow(void* aCookie);
  bool WriteOutputRow(void* aCookie);
  bool WriteUnmatchedRow(void* aCookie);
  bool LimitHit() const noexcept;
  // After an exception: no filters, no record sets, natural order.
  void CleanUpAfterFailure() noexcept;

  std::unique_ptr<TzbIndexDescriptor> fOrderByDescriptor;
  std::unique_ptr<TzbSqlRowRangeList> FSources;
  TzbSqlTableProxy* FTargetTable = nullptr;  // not owned
  int32_t Level = 0;
  TzbSqlBlock* FOwnerStatement;
  TzbSqlDatabaseProxy* FDatabase;
  int64_t FRecordRead = 0;
  std::unique_ptr<TzbSqlRecordCopier> FieldCopier;
  std::vector<TzbSqlFieldProxy*> TargetFields;
  TzbSqlCondExp* FJoinCondition;  // not owned
  std::unique_ptr<TzbNRecordHash> RecListL;
  std::unique_ptr<TzbNRecordHash> RecListR;
  std::unique_ptr<TzbNRecordHash> DupList;
  bool FirstCondTerm = false;
  bool LastCondTerm = false;
  bool OptimizeCalled = false;
  bool WasOptimized = false;
  // The structure generation of the database's folder when the plan was
  // made; -1 without a server folder. A later execution that finds another
  // plans again: a table or index it reads may have gone or come.
  int32_t fPlanGeneration = -1;
  TzbSqlRowBuilderCallback RowHandler;
  TzbSqlRowBuilderCallback InnerRowHandler;
  bool FCopyBlobs;
  bool FIsView;
  TzbSqlContext* FContext;
  int64_t FRecordsWritten = 0;
  bool LimitReached = false;
  bool ReadReversed = false;
  bool FLogFirstPassOnly;
  bool NotFirstPass = false;
  TzbSqlNode* FOwnerSelect;
  TzbSqlJoinTableExp* FOwnerJoin;
  TzbSqlOuterJoinMode FOuterJoinMode = jmNone;
  int32_t fCheckedIndex = -1;
  // The plan reads the sources in the ORDER BY's order (or its reverse).
  bool fOrderDelivered = false;
  bool fRowsSorted = false;
  std::vector<TzbSqlSimpleExpression*> SourceFieldExpressions;  // not owned
};
