#pragma once
// Sorting a temporary result in the order of an index without building the
// index: each record's key is made by the index's key engine and the records
// are sorted by it, equal keys in record order, as an index with duplicates
// hands them out. The rows are held within the statement's memory budget;
// past it sorted runs go to temporary tables and are merged. A sort that
// needs only the first rows of the order keeps only those (a bounded heap).

#include <cstdint>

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

// Sorted runs written to temporary storage since the start: sorts past the
// budget are seen by it.
int64_t zbSqlSortRunsWritten() noexcept;

// Off, every sort goes through an index as it did before this unit: a check
// that both give the same rows in the same order.
void zbSqlSetSortRowsInMemory(bool aOn) noexcept;
