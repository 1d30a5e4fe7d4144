#pragma once
// The join planning's automatic indices and key arguments
// (zbsqlTableExpPlan.cpp).

#include <string>

class TzbSqlContext;
class TzbSqlNode;
class TzbSqlTableProxy;

// "$AUTO_JOIN_INDEX#" with the smallest number from 1 that names no index
// of aTable.
std::string zbAutoJoinIndexName(TzbSqlTableProxy* aTable);
// Whether a key argument (an expression or an IN list) depends on aTable.
bool zbSqlArgDependsOn(TzbSqlNode* aArg, TzbSqlContext* aContext, TzbSqlTableProxy* aTable);
