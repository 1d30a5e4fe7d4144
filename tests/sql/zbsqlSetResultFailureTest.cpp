// A set query or join whose result table refuses a post midway: the
// statement fails, keeps no partial result, leaves its operands as they
// were, and leaves the client's transaction as it found it; once the
// table takes posts again the same statement gives all its rows.
#include <gtest/gtest.h>

#include "tests/sql/zbsqlQueryTestSupport.h"
#include "sql/exec/zbsqlTableExp.h"
#include "sql/exec/zbsqlTableExpJoin.h"
#include "sql/exec/zbsqlTableExpSetOps.h"

namespace {

using namespace zbQueryTest;

// Refuses the n-th post into a result a set node or a join builds, while
// it lives; the operands' own results and the client's tables post.
class TRefusePost {
 public:
  explicit TRefusePost(int32_t aNth) {
    TzbSqlTableProxy::PostHook = [this, aNth](TzbSqlTableProxy& aTable) -> uint32_t {
      TObject* owner = aTable.OwnerObject();
      if (!dynamic_cast<TzbSqlTableExp*>(owner) && !dynamic_cast<TzbSqlNonJoinTableTerm*>(owner) &&
          !dynamic_cast<TzbSqlJoinTableExp*>(owner))
        return 0;
      // Any code the cursor could answer a post with.
      return ++fPosts == aNth ? zbErr::AliasDirectoryMissing : 0;
    };
  }
  ~TRefusePost() { TzbSqlTableProxy::PostHook = nullptr; }
  TRefusePost(const TRefusePost&) = delete;
  TRefusePost& operator=(const TRefusePost&) = delete;
  int32_t Posts() const noexcept { return fPosts; }

 private:
  int32_t fPosts = 0;
};

class SqlSetResultFailure : public TQueryTest {
 protected:
  void SetUp() override {
    TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    Table("l", {"k", "x"}, {{1, 10}, {1, 11}, {2, 20}, {3, 30}});
    Table("r", {"k", "y"}, {{1, 100}, {2, 200}, {2, 201}, {4, 400}});
    Numbers("t", {1});
  }

  struct TCase {
    const char* Text;
    int32_t Nth;  // a post past the first rows, before the last
    const char* Lite;  // the same rows in SQLite's words, when they differ
  };
  static constexpr TCase kCases[] = {
      {"SELECT k, x FROM l UNION ALL SELECT k, y FROM r", 6},
      {"SELECT k, x FROM l UNION SELECT k, y FROM r", 6},
      {"SELECT k FROM l EXCEPT SELECT k FROM r", 3},
      {"SELECT k FROM l EXCEPT ALL SELECT k FROM r", 3, "SELECT 1 UNION ALL SELECT 3"},
      {"SELECT k FROM l INTERSECT SELECT k FROM r", 3},
      {"SELECT k FROM l INTERSECT SELECT k FROM r UNION ALL SELECT k FROM r", 6},
      {"SELECT l.k, x, y FROM l LEFT OUTER JOIN r ON l.k = r.k", 2},
      {"SELECT k, x, y FROM l LEFT OUTER JOIN r USING (k)", 3},
  };

  // Fails the compiled statement at the n-th post and checks what stays.
  void FailMidway(TzbSqlCompiled& aCompiled, const TCase& aCase) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    {
      TRefusePost refuse(aCase.Nth);
      EXPECT_ANY_THROW(aCompiled.Statement().Execute(Context.get(), live, cursor, read, affected)) << aCase.Text;
      EXPECT_EQ(refuse.Posts(), aCase.Nth) << aCase.Text;
    }
    EXPECT_EQ(cursor, nullptr) << aCase.Text;
    aCompiled.Statement().Traverse(
        [&](TzbSqlNode* aNode, TObject*) {
          if (auto* expression = dynamic_cast<TzbSqlTableExp*>(aNode))
            EXPECT_EQ(expression->ResultTable(), nullptr) << aCase.Text;
          if (auto* join = dynamic_cast<TzbSqlJoinTableExp*>(aNode))
            EXPECT_EQ(join->ResultTable(), nullptr) << aCase.Text;
        },
        nullptr, true);
    EXPECT_EQ(RowCount("l"), 4) << aCase.Text;
    EXPECT_EQ(RowCount("r"), 4) << aCase.Text;
  }
};

TEST_F(SqlSetResultFailure, AFailedPostLeavesNoPartialResultAndARerunGivesEveryRow) {
  for (const TCase& c : kCases) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
    FailMidway(*compiled, c);
    EXPECT_EQ(Sorted(RunStatement(compiled->Statement()).Rows), Sorted(LiteRows(c.Lite ? c.Lite : c.Text))) << c.Text;
  }
}

TEST_F(SqlSetResultFailure, TheClientsTransactionStaysOpenWithItsRows) {
  int64_t kept = RowCount("t");
  for (const bool commit : {false, true}) {
    for (const TCase& c : kCases) {
      ASSERT_EQ(fProxy->StartTransaction(false, false, false), 0u);
      fProxy->SetExplicitTransInProgress(true);
      Insert("t", {{7}});
      std::unique_ptr<TzbSqlCompiled> compiled = Compile(c.Text);
      FailMidway(*compiled, c);
      EXPECT_TRUE(fProxy->ExplicitTransInProgress()) << c.Text;
      EXPECT_EQ(RowCount("t"), kept + 1) << c.Text;
      if (commit) {
        fProxy->Commit();
        ++kept;
      } else {
        fProxy->AbortTransaction();
      }
      fProxy->SetExplicitTransInProgress(false);
      EXPECT_EQ(RowCount("t"), kept) << c.Text;
    }
  }
}

}  // namespace
