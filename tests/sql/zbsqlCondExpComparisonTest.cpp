// The comparison predicate and the quantified comparisons over a sub-query.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlFakeSubquery.h"
#include "tests/sql/zbsqlSubqueryCases.h"

namespace {

// The sub-query contract: every answer of the shared table, in every order
// of the case's rows.
TEST(SubqueryContract, FakeAnswersEveryCaseInEveryOrder) {
  for (const TzbSubqueryCase& c : zbSubqueryCases())
    for (const std::vector<Variant>& rows : zbRowOrders(c.Rows)) {
      TzbFakeSubquery select(nullptr, rows);
      EXPECT_EQ(zbTruthText(zbAskSubquery(select, nullptr, c)), zbTruthText(c.Expected)) << c.Text;
    }
}

TEST(SubqueryContract, FakeInTrimsTextAsAsked) {
  TzbFakeSubquery select(nullptr, {Variant(u"ab  ")}, zbtNullString);
  EXPECT_EQ(zbTruthText(select.CheckForValue(nullptr, Variant(u" ab"), false)), "FALSE");
  EXPECT_EQ(zbTruthText(select.CheckForValue(nullptr, Variant(u" ab"), true)), "TRUE");
  select.Columns().AddColumn("b", nullptr);
  EXPECT_THROW(select.CheckForValue(nullptr, Variant(u"ab"), true), EzbInternalSQLException);
}

}  // namespace
