/*
 * Checks one budget's charges and releases against the held and peak totals kept outside it, then
 * how the megabyte setting sets a new budget's limit.
 */
#include "sql/tree/zbsqlStatementMemory.h"

#include <gtest/gtest.h>

TEST(SqlStatementMemory, AChargePastTheLimitIsRefusedAndWhatIsHeldIsGivenBack) {
  const int64_t before = zbSqlStatementMemoryHeld();
  {
    TzbSqlStatementMemory budget(100);
    EXPECT_TRUE(budget.TryCharge(60));
    EXPECT_FALSE(budget.TryCharge(41));  // refused whole: nothing charged
    EXPECT_EQ(budget.Used(), 60);
    EXPECT_TRUE(budget.TryCharge(40));
    EXPECT_EQ(budget.Available(), 0);
    budget.Charge(10);  // a forced charge may pass the limit
    EXPECT_EQ(budget.Available(), 0);
    budget.Release(1000);  // never below nothing
    EXPECT_EQ(budget.Used(), 0);
    budget.Charge(25);
    EXPECT_EQ(zbSqlStatementMemoryHeld(), before + 25);
    // 60 + 40 + 10 were held at once; the peak is not reset here, so earlier work may have left it
    // higher.
    EXPECT_GE(zbSqlStatementMemoryPeak(), before + 110);
  }
  // The 25 still charged go back when the budget is destroyed.
  EXPECT_EQ(zbSqlStatementMemoryHeld(), before);
}

TEST(SqlStatementMemory, TheSettingIsClampedAndGivesTheDefaultLimit) {
  // The setting outlives this test, so its old value is restored at the end.
  const int32_t kept = zbSqlStatementMemoryMB();
  zbSqlSetStatementMemoryMB(0);
  EXPECT_EQ(zbSqlStatementMemoryMB(), 1);
  zbSqlSetStatementMemoryMB(3);
  EXPECT_EQ(TzbSqlStatementMemory().Limit(), int64_t{3} << 20);
  zbSqlSetStatementMemoryMB(kept);
}
