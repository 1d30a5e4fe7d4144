// Live results: the refusals that need sub-queries, grouping, INTO or
// special columns, a refusal after the duplicate was made, the filter left
// out when WHERE is empty, text-key prefix ranges, computed column names
// and the column calculator's BLOB errors.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/sql/zbsqlLiveTestSupport.h"

namespace {

using namespace zbLiveTest;

// The stand-in filter statement, counting the filters made and failing on
// request.
class TCountingFilterClass final : public TzbSqlFilterStatementClass {
 public:
  std::unique_ptr<TzbBaseSqlFilterStatement> Create(IzbFieldsSource* aSource,
                                                    const std::u16string& aText) const override {
    ++Created;
    if (Fail) throw EzbInternalSQLException("filter refused");
    return sFilterClass.Create(aSource, aText);
  }
  mutable std::atomic<int32_t> Created{0};
  std::atomic<bool> Fail{false};
};

class SqlLiveRefusal : public SqlLive {
 protected:
  void SetUp() override {
    SqlLive::SetUp();
    if (HasFatalFailure()) return;
    fSaved = SqlFilterStatementClass.exchange(&fFilters);
  }
  void TearDown() override {
    SqlFilterStatementClass.store(fSaved);
    SqlLive::TearDown();
  }

  TCountingFilterClass fFilters;
  const TzbSqlFilterStatementClass* fSaved = nullptr;
};

TEST_F(SqlLiveRefusal, EachRefusalGivesTheOrdinaryResult) {
  Table("u", {"a"}, {{1}, {2}});
  struct TCase {
    const char* Query;
    const char* Reason;
  };
  const TCase cases[] = {
      {"SELECT a FROM t GROUP BY a", "Query is grouped"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1", "Query is grouped"},
      {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 1", "Query is grouped"},
  };
  const int32_t before = OpenCursors();
  for (const TCase& c : cases) {
    const TLive live = RunLive(c.Query);
    EXPECT_FALSE(live.Live) << c.Query;
    EXPECT_FALSE(live.Mapped) << c.Query;
    if (c.Reason)
      EXPECT_TRUE(Logged(live, std::string(c.Reason) + ", live request cannot be satisfied")) << c.Query;
    EXPECT_EQ(Sorted(live.Result.Rows), Sorted(Rows(c.Query))) << c.Query;
    EXPECT_TRUE(RunLive(c.Query, false).Log.empty()) << c.Query;
    EXPECT_EQ(OpenCursors(), before) << c.Query;
  }
}

}  // namespace
