// The nested-loop join over row ranges: outer joins, the inner match test,
// the result callback, global filters, and the deadline check every 1024
// records.
#include <gtest/gtest.h>

#include "engine/zbsrTimeoutHandling.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "tests/sql/zbsqlRowRangeTestSupport.h"

namespace {

class SqlJoin : public TzbRowRangeTest {
 protected:
  // A table of one Int32 column aName with aValues (NULL for -1000) and an
  // index on it.
  TzbMemTable& IntTable(const std::string& aName, const std::vector<int32_t>& aValues) {
    TzbMemTable& table = AddTable({{aName, zbtInt32, 4}});
    for (int32_t v : aValues) table.Rows.push_back({v == -1000 ? Variant::Null() : Variant(v)});
    table.AddIndex("i" + aName, {0}, {true});
    return table;
  }

  // The list of aTables, innermost first; each inner table reads through a
  // key relation on its index from aTerm when one relates it.
  std::unique_ptr<TzbSqlRowRangeList> List(const std::vector<TzbMemTable*>& aTables, TzbSqlCondTerm& aTerm) {
    auto list = std::make_unique<TzbSqlRowRangeList>(nullptr);
    for (TzbMemTable* table : aTables) {
      auto range = std::make_unique<TzbSqlRowRange>(table);
      if (table != aTables.back() && !table->Indices.empty())
        range->SetKeyRelation(KeyRelationFor(*table, table->Indices[0].Name, aTerm));
      list->Add(std::move(range));
    }
    return list;
  }

  std::vector<std::vector<int64_t>> Join(TzbSqlRowRangeList& aList, const std::vector<TzbMemTable*>& aTables,
                                         TzbSqlCondTerm& aTerm, std::function<bool()> aOnRow = {}) {
    TCollector collector;
    collector.Tables = aTables;
    collector.OnRow = std::move(aOnRow);
    aList.Join(&Context, &aTerm, collector.Callback(), nullptr, false);
    return collector.Rows;
  }

  TzbSqlCondExp Condition{&Statement};
};

using TRows = std::vector<std::vector<int64_t>>;

TEST_F(SqlJoin, AnOuterJoinWritesOneRowOfNullsForAnOuterRowWithoutMatch) {
  TzbMemTable& a = IntTable("ax", {1, 2});
  TzbMemTable& b = IntTable("bx", {2, 3, 2});
  AddFactorText(Condition, "ax = bx");
  TzbSqlCondTerm& term = *Condition.GetCondTerm(0);
  for (bool outer : {false, true}) {
    auto list = List({&b, &a}, term);
    list->SetOuterJoin(outer);
    // (inner row, outer row): 2 meets both 2s of b, 1 meets none.
    const TRows expected = outer ? TRows{{-1, 0}, {0, 1}, {2, 1}} : TRows{{0, 1}, {2, 1}};
    EXPECT_EQ(Join(*list, {&b, &a}, term), expected) << "outer " << outer;
    EXPECT_EQ(list->Level, 1);
    // The inner range's key comes from the outer table.
    EXPECT_EQ(list->DependencyExists(&Context, &a), 0);
    EXPECT_EQ(list->DependencyExists(&Context, &b), -1);
  }
}

TEST_F(SqlJoin, AnOuterJoinOfThreeTablesAppliesTheTermOnlyAtTheInnermostLevel) {
  TzbMemTable& a = IntTable("ax", {1, 2});
  TzbMemTable& b = IntTable("bx", {1, 2});
  TzbMemTable& c = IntTable("cx", {1, 2});
  AddFactorText(Condition, "ax = 5");  // decidable at the outermost level, and False
  TzbSqlCondTerm& term = *Condition.GetCondTerm(0);
  auto list = List({&c, &b, &a}, term);
  list->SetOuterJoin(true);
  EXPECT_EQ(Join(*list, {&c, &b, &a}, term), (TRows{{-1, 0, 0}, {-1, 1, 0}, {-1, 0, 1}, {-1, 1, 1}}));
  EXPECT_EQ(list->RecordsRead(), 2 + 4 + 8);

  // Without the outer join the False factor stops at the outermost level.
  auto inner = List({&c, &b, &a}, term);
  EXPECT_TRUE(Join(*inner, {&c, &b, &a}, term).empty());
  EXPECT_EQ(inner->RecordsRead(), 2);
}

TEST_F(SqlJoin, SkipInnerReadsOneInnerRowAndWritesNothing) {
  TzbMemTable& a = IntTable("ax", {1, 2});
  TzbMemTable& b = AddTable({{"bx", zbtInt32, 4}});
  b.Rows = {{Variant(int32_t(2))}, {Variant(int32_t(1))}, {Variant(int32_t(2))}};
  AddFactorText(Condition, "ax = bx");
  TzbSqlCondTerm& term = *Condition.GetCondTerm(0);
  auto list = List({&b, &a}, term);  // b has no index: read whole for each outer row
  list->SetSkipInner(true);
  EXPECT_TRUE(Join(*list, {&b, &a}, term).empty());
  // Two outer rows, one inner row each: 2 meets b's first row, 1 does not.
  EXPECT_EQ(list->RecordsRead(), 2 + 2);
  EXPECT_TRUE(list->WroteRow);

  TzbMemTable& one = IntTable("cx", {1});
  TzbSqlCondExp condition(&Statement);
  AddFactorText(condition, "cx = bx");
  auto single = List({&b, &one}, *condition.GetCondTerm(0));
  single->SetSkipInner(true);
  Join(*single, {&b, &one}, *condition.GetCondTerm(0));
  EXPECT_FALSE(single->WroteRow);
}

TEST_F(SqlJoin, ACallbackAnsweringFalseStopsOnlyTheInnermostLevel) {
  TzbMemTable& a = IntTable("ax", {1, 2, 3});
  TzbMemTable& b = IntTable("bx", {7, 8, 9});
  AddFactorText(Condition, "bx > 0");
  TzbSqlCondTerm& term = *Condition.GetCondTerm(0);
  auto list = List({&b, &a}, term);
  EXPECT_EQ(Join(*list, {&b, &a}, term, [] { return false; }), (TRows{{0, 0}, {0, 1}, {0, 2}}));
}

TEST_F(SqlJoin, AGlobalFilterThatIsNotTruePassesTheRowOverUncounted) {
  TzbMemTable& b = AddTable({{"bx", zbtInt32, 4}});
  b.Rows = {{Variant::Null()}, {Variant(int32_t(2))}, {Variant(int32_t(0))}, {Variant(int32_t(3))}};
  AddFactorText(Condition, "bx > 1");
  TzbSqlCondTerm& term = *Condition.GetCondTerm(0);
  TzbSqlRowRangeList list(nullptr);
  auto range = std::make_unique<TzbSqlRowRange>(&b);
  auto filters = std::make_unique<std::vector<std::unique_ptr<TzbSqlCondFactor>>>();
  filters->emplace_back(static_cast<TzbSqlCondFactor*>(term.GetCondFactor(0)->Clone(&Statement).release()));
  range->SetGlobalFilters(std::move(filters));
  TzbSqlRowRange* held = list.Add(std::move(range));
  EXPECT_EQ(Join(list, {&b}, term), (TRows{{1}, {3}}));
  EXPECT_TRUE(held->EvalGlobalFilter);
  EXPECT_EQ(list.RecordsRead(), 2);
  EXPECT_EQ(Context.RecordsRead, 2);
  EXPECT_EQ(Context.GlobalFilters, nullptr);

  // A table of a NATURAL join keeps its filters to itself; the term still
  // decides, so only the count differs.
  TzbSqlJoinTableExp join(&Statement);
  join.FNatural = true;
  b.OwnerNode = &join;
  EXPECT_EQ(Join(list, {&b}, term), (TRows{{1}, {3}}));
  EXPECT_EQ(list.RecordsRead(), 2 + 4);
}

// The deadline is asked when RecordsRead reaches a multiple of 1024; its
// error leaves every level.
class SqlJoinDeadline : public SqlJoin {
 protected:
  ~SqlJoinDeadline() override {
    zbThreadCancelFlag()->store(0);
    zbSetDeadline(0, true);
  }
};

TEST_F(SqlJoinDeadline, ACancelRaisesAtTheNextMultipleOf1024ThroughEveryLevel) {
  std::vector<int32_t> outer, inner;
  for (int32_t i = 0; i < 30; ++i) outer.push_back(i);
  for (int32_t i = 0; i < 100; ++i) inner.push_back(i);
  TzbMemTable& a = IntTable("ax", outer);
  TzbMemTable& b = AddTable({{"bx", zbtInt32, 4}});
  for (int32_t v : inner) b.Rows.push_back({Variant(v)});
  AddFactorText(Condition, "bx >= 0");
  TzbSqlCondTerm& term = *Condition.GetCondTerm(0);
  auto list = List({&b, &a}, term);
  int64_t cancelledAt = 0;
  try {
    Join(*list, {&b, &a}, term, [&] {
      // Cancelled past 1024: reading goes on up to 2048.
      if (Context.RecordsRead == 1500) {
        cancelledAt = Context.RecordsRead;
        zbThreadCancelFlag()->store(1);
      }
      return true;
    });
    FAIL() << "not cancelled";
  } catch (const EzbBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15461u);
    EXPECT_NE(std::string(e.what()).find("Processing cancelled"), std::string::npos) << e.what();
  }
  EXPECT_EQ(cancelledAt, 1500);
  EXPECT_EQ(list->RecordsRead(), 2048);
  EXPECT_EQ(list->Level, 1);
  EXPECT_FALSE(a.HasRange);
  EXPECT_FALSE(b.HasRange);
}

TEST_F(SqlJoinDeadline, APassedDeadlineRaisesAt1024Records) {
  std::vector<int32_t> values;
  for (int32_t i = 0; i < 3000; ++i) values.push_back(i);
  TzbMemTable& a = IntTable("ax", values);
  AddFactorText(Condition, "ax >= 0");
  TzbSqlCondTerm& term = *Condition.GetCondTerm(0);
  auto list = List({&a}, term);
  // Less time than the check keeps in hand: the deadline has passed for it.
  zbSetDeadline(1, true);
  EXPECT_THROW(Join(*list, {&a}, term), EzbBaseException);
  EXPECT_EQ(list->RecordsRead(), 1024);
}

}  // namespace
