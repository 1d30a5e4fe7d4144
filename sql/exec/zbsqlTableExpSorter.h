#pragma once
// Sorting a temporary result in the order of an index without building the
// index: each record's key is made by the index's key engine and the records
// are sorted by it, equal keys in record order, as an index with duplicates
// hands them out. The rows are held within the statement's memory budget;
// past it sorted runs go to temporary tables and are merged. A sort that
// needs only the first rows of the order keeps only those (a bounded heap).

#include <cstdint>
#include <memory>

#include "sql/access/zbsqlTableProxy.h"

class TzbSqlStatementMemory;

// Replaces aTable's rows by the same rows in the order of the index that
// aBuilder describes over aTable's fields. aKeep >= 0 keeps only the first
// aKeep rows of that order. aMemory, when given, is charged for what the
// sort holds (and given back before the call returns). False, and nothing
// done, when the table cannot be sorted this way (not a temporary table,
// BLOB fields): the caller sorts it as before.
bool zbSqlSortRows(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                   const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder, bool aCaseSensitive, int64_t aKeep);

// Rows handed one at a time, given back in the order of an index over their
// table's fields (equal keys in the order they came, as zbSqlSortRows
// sorts): aSkip rows are passed over, then at most aKeep written (-1: all).
// Only the rows that can be written are kept when the budget has room for
// them; otherwise the rows are held within the budget and sorted runs go to
// temporary tables past it.
class TzbSqlRowSorter {
 public:
  virtual ~TzbSqlRowSorter() = default;
  // A record of the table's layout, copied.
  virtual void Add(const uint8_t* aRecord) = 0;
  // The rows in order, appended to aTarget (a table of the same layout);
  // once, after the last Add.
  virtual void Finish(TzbSqlTableProxy* aTarget) = 0;
};

// A sorter for records of aTable, in the order of the index aBuilder
// describes over its fields; aMemory (when given) is charged for what it
// holds until it is freed. Nil when aTable cannot be sorted this way, as
// for zbSqlSortRows.
std::unique_ptr<TzbSqlRowSorter> zbSqlNewRowSorter(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                                                   const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder,
                                                   bool aCaseSensitive, int64_t aKeep, int64_t aSkip);

// Sorted runs written to temporary storage since the start: sorts past the
// budget are seen by it.
int64_t zbSqlSortRunsWritten() noexcept;

// Off, every sort goes through an index as it did before this unit: a check
// that both give the same rows in the same order.
void zbSqlSetSortRowsInMemory(bool aOn) noexcept;
