#pragma once
// The row builder: the rows of one or more tables that satisfy a condition,
// written into a target table or handed to a loop procedure.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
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

// How many times, since the process started, a hash or merge join worked
// out a part of what it keeps between executions of a prepared statement
// (see TzbSqlKeptJoin). Its later executions add none while the folder's
// structure stays.
int64_t zbSqlJoinStructureBuilds() noexcept;

// What a hash or merge join of two tables works out from the statement and
// the tables' structure alone, kept for the later executions of the row
// builder while the folder's structure generation stays: the split of the
// join term, the copies of the filters that act on either table before the
// join (the term's and the outer WHERE's) and the plans of their ranges,
// and the join indices found. Copies that hold a query are made for one
// execution only: a new parameter value reaches the statement's own
// queries, not theirs; so are copies that read a variable of the context.
struct TzbSqlKeptJoin {
  TzbSqlKeptJoin() noexcept;
  ~TzbSqlKeptJoin();
  TzbSqlKeptJoin(const TzbSqlKeptJoin&) = delete;
  TzbSqlKeptJoin& operator=(const TzbSqlKeptJoin&) = delete;

  int32_t Generation = -1;
  // Made to serve later executions too; False over a temporary table or
  // without a folder to tell a change of structure.
  bool Keep = false;
  TzbSqlCondTerm* Term = nullptr;
  int32_t SplitMode = -1;
  // The term was split (Split), and how: False when it does not suit the
  // join, FailedFactor the factor that refused.
  bool Split = false;
  bool Suits = false;
  int32_t FailedFactor = 0;
  std::vector<TzbSqlCondFactor*> Joins, TermFilters1, TermFilters2;  // the term's own, not owned
  // The filter copies were made (Copied) over each table, with their plans.
  bool Copied = false;
  bool PerExecution = false;
  std::vector<std::unique_ptr<TzbSqlCondFactor>> Filters1, Filters2;
  TzbSqlKeptFilterRange Ranges[2];
  // A join index of each table over its join columns, once looked up.
  struct TJoinIndex {
    bool Known = false;
    std::string Name;
    bool Unique = false;
  };
  TJoinIndex JoinIndices[2];
  // The inner table's join range index, by which table is inner.
  struct TJoinRangeIndex {
    bool Known = false;
    bool Found = false;
    std::string Name;
    int32_t Position = -1;
  };
  TJoinRangeIndex JoinRangeIndices[2];
};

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
  // aKept, given with both lists, holds their ranges' plans (two).
  int32_t ChooseDriverTable(TzbSqlRowRange* aRange1, TzbSqlRowRange* aRange2,
                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters1,
                            std::vector<std::unique_ptr<TzbSqlCondFactor>>* aFilters2,
                            TzbSqlKeptFilterRange* aKept = nullptr);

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
  bool HashJoin(TzbSqlKeptJoin& aKept, void* aUserData, int32_t& aRecordsRead);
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
  // aKept as it serves this execution, made when absent: emptied when the
  // folder's structure changed since it was made, there is no folder to
  // tell, or a table is temporary (made again for each execution); its
  // filter copies go when they hold a query or read a variable.
  TzbSqlKeptJoin& KeptJoin(std::unique_ptr<TzbSqlKeptJoin>& aKept, TzbSqlTableProxy* aTable1,
                           TzbSqlTableProxy* aTable2);
  // The kept split of the one term (made at its first use), True when it
  // suits a hash or merge join in aMode.
  bool KeptSplit(TzbSqlKeptJoin& aKept, TzbSqlCondTerm* aTerm, TzbSqlTableProxy* aTable1,
                 TzbSqlTableProxy* aTable2, TzbSqlOuterJoinMode aMode);
  // The kept copies of the filters each table's input applies (made at
  // their first use): the term's own and, through CloneOuterWhereFilters,
  // the outer WHERE's.
  void KeptFilters(TzbSqlKeptJoin& aKept, TzbSqlTableProxy* aTable1, TzbSqlTableProxy* aTable2,
                   bool aWithContextVars);
  // FindJoinIndex over the kept lookup of aSide's table (0 or 1); the index
  // is looked up again when it is gone.
  std::string KeptJoinIndex(TzbSqlKeptJoin& aKept, int32_t aSide, TzbSqlTableProxy* aTable,
                            const std::vector<TzbSqlFieldProxy*>& aFields, bool aStrict, bool aMakeCurrent,
                            bool& aUnique);
  bool MergeJoin(TzbSqlKeptJoin& aKept, int32_t& aRecordsRead);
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
  // While a plan is made, the WHERE's factors that every term has and, by
  // table, the places of those that filter it: the driver choice asks for
  // the filters of each pair of tables it compares, and neither the WHERE
  // nor its bindings change meanwhile.
  // The texts of the key relations' arguments are kept as well: a table's
  // relations are compared through them in every round of the ordering.
  struct TGlobalFilterCache {
    bool Collected = false;
    std::vector<TzbSqlCondFactor*> Everywhere;
    std::unordered_map<TzbSqlTableProxy*, std::vector<size_t>> On;
    std::unordered_map<TzbSqlNode*, std::string> ArgTexts;
  };
  // aSegment's argument text, from the plan's cache while one is made.
  void KeepArgText(TzbSqlKeyRelationSegmentData& aSegment);
  std::unique_ptr<TGlobalFilterCache> fGlobalFilterCache;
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
  std::unique_ptr<TzbSqlKeptJoin> fKeptHashJoin, fKeptMergeJoin;
};
