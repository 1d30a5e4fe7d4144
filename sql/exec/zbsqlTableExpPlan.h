#pragma once
// The join planning's automatic indices and key arguments
// (zbsqlTableExpPlan.cpp).

#include <cstdint>
#include <string>

class TzbSqlContext;
class TzbSqlNode;
class TzbSqlTableProxy;

// "$AUTO_JOIN_INDEX#" with the smallest number from 1 that names no index
// of aTable.
std::string zbAutoJoinIndexName(TzbSqlTableProxy* aTable);
// Whether a key argument (an expression or an IN list) depends on aTable.
bool zbSqlArgDependsOn(TzbSqlNode* aArg, TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
// How many times, since the process started, the join planning has asked
// whether a factor relates a column of a table to what it can be looked up
// by: the measure of the planning's work, which grows with the square of
// the tables, not with the orders they could be read in.
int64_t zbSqlPlanRelationsExamined() noexcept;
