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
class Variant;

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

// Keys of records of a table by an index over its fields, built and
// compared by the index's key engine as the sort builds and compares them.
class TzbSqlRecordKeys {
 public:
  virtual ~TzbSqlRecordKeys() = default;
  virtual uint32_t KeyLength() const noexcept = 0;
  // aKey holds KeyLength() bytes.
  virtual void Build(const uint8_t* aRecord, uint8_t* aKey) const = 0;
  // -1, 0, 1 as the sort orders the two keys.
  virtual int8_t Compare(const uint8_t* aKey1, const uint8_t* aKey2) const = 0;
};

// The keys of aTable's records by the index aBuilder describes; nil when
// the table cannot be sorted in memory (as for zbSqlSortRows).
std::unique_ptr<TzbSqlRecordKeys> zbSqlNewRecordKeys(TzbSqlTableProxy* aTable,
                                                     const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder,
                                                     bool aCaseSensitive);

// Whether every value of a field of type aType has a hash that agrees with
// the comparison of values (zbSqlCompareVariants): numbers, text, dates and
// times, currencies, Booleans and GUIDs.
bool zbSqlEqualityHashable(TzbFieldType aType) noexcept;
// Mixes into aHash a hash of aValue that values comparing equal under
// aLCID and aFlags share (text by its sort key under that locale, by its
// characters to the first zero without one; numbers by value, 0 and -0
// alike), Nulls one another's.
void zbSqlEqualityHash(const Variant& aValue, uint32_t aLCID, uint32_t aFlags, uint64_t& aHash);

// DISTINCT by hashing: the rows handed in (the table's record buffer, as
// the row builder hands it) are held once per distinct row, two rows being
// the same as the sorted pass over the table's rows finds them: each column
// equal by zbSqlCompareVariants without a locale, Nulls equal. Of the rows
// that are the same, the one the sort would bring first is kept, and
// Finish writes the kept rows in the order of the index aBuilder describes
// over all fields, as the sorted pass leaves them. Past the statement's
// memory budget the rows held so far and every later row are posted to the
// table itself, for the sorted pass to finish.
class TzbSqlDistinctRows : public TzbSqlRowSorter {
 public:
  // After Finish: the table holds its rows for the sorted pass to finish,
  // past the budget or (Inexact) because rows the hash holds the same
  // might meet apart in the sort's order, where only that pass treats them
  // as it does; Finish then writes the rows held as they came.
  virtual bool Spilled() const noexcept = 0;
  virtual bool Inexact() const noexcept = 0;
  // Distinct rows held now.
  virtual int64_t Rows() const noexcept = 0;
};

// Nil when the table cannot be sorted in memory or a column has a type
// whose values have no such hash.
std::unique_ptr<TzbSqlDistinctRows> zbSqlNewDistinctRows(TzbSqlStatementMemory* aMemory, TzbSqlTableProxy* aTable,
                                                         const TzbSqlTableProxy::TzbSqlIndexDescBuilder& aBuilder,
                                                         bool aCaseSensitive);

// Sorted runs written to temporary storage since the start: sorts past the
// budget are seen by it.
int64_t zbSqlSortRunsWritten() noexcept;

// Off, every sort goes through an index as it did before this unit: a check
// that both give the same rows in the same order.
void zbSqlSetSortRowsInMemory(bool aOn) noexcept;
