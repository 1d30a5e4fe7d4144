#pragma once
// Which of two tables a join reads first (zbsqlTableExpJoinOrder.cpp).

#include <cstdint>
#include <string>

// What the driver choice knows of one of two tables to be joined.
struct TzbSqlDriverFacts {
  bool JoinResult = false;
  bool FilterRange = false;  // a filter set a range start on its cursor
  bool Temporary = false;
  uint32_t Estimate = 0;     // estimated keys in its current range
  bool HasKeyRelation = false;
  bool UniqueKey = false;    // its key relation's index is unique
};
// 0 when the first table is read first, 1 for the second; aReason names a
// deciding rule ("" for the smaller estimate). aByFilterOrTemp is the
// block feature "ChooseDriverTableBasedOnFilterOrTemp".
int32_t zbSqlChooseDriver(const TzbSqlDriverFacts& aFirst, const TzbSqlDriverFacts& aSecond, bool aByFilterOrTemp,
                          std::string& aReason);
