#pragma once
// The grouping and aggregate build of a SELECT (zbsqlTableExpGroup.cpp),
// and the plug through which the SELECT calls it.

#include <cstdint>

class TzbSqlContext;
class TzbSqlSELECT;
class TzbSqlTableProxy;

// The grouping and aggregate build plugs in here; a SELECT with GROUP BY,
// HAVING or aggregates is "Method not implemented" without one. A nil
// result declines and the plain build runs.
using TzbSqlGroupingBuild = TzbSqlTableProxy* (*)(TzbSqlSELECT& aSelect, TzbSqlContext* aContext, bool aNeedData,
                                                  int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate,
                                                  bool aExistsOnly);
void zbSqlSetGroupingBuild(TzbSqlGroupingBuild aBuild) noexcept;

// The grouping and aggregate build (sql/zbsqlTableExpGroup.cpp), the one
// the SELECT uses unless another is set.
TzbSqlTableProxy* zbSqlBuildGrouping(TzbSqlSELECT& aSelect, TzbSqlContext* aContext, bool aNeedData,
                                     int32_t& aRecordsRead, TzbSqlTableProxy* aCandidate, bool aExistsOnly);
