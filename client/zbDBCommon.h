#pragma once
// SQL-text routines of the query component's provider support: the one table
// a SELECT reads and the order its ORDER BY gives.

#include <string>
#include <string_view>

class TIndexDef;

// The table a plain SELECT reads, as written (a qualifier and quotes kept);
// empty when the FROM clause names several tables, a join or a subquery, or
// the text is no SELECT.
std::string GetTableNameFromSQL(std::string_view aSQL);

// The ORDER BY of aSQL as an index definition: Fields lists the ordering
// columns (without qualifier and quotes) joined by ";", DescFields those
// ordered DESC. False, leaving aIndex alone, when there is no ORDER BY or it
// orders by an expression or a column number.
bool GetIndexForOrderBy(std::string_view aSQL, TIndexDef& aIndex);
