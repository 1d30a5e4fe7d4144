/*
 * Runs set-passwords statements by two routes and checks what reaches the session or the proxy.
 * ExecuteDirect works on the database's session, where the tests compare the password list, the
 * calls made and the error codes. BindDatabase on a batch calls the proxy while it binds, and a
 * later Execute does nothing. The last test covers the printed text, which masks the passwords,
 * and equality.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlBatchTestSupport.h"
#include "sql/access/zbsqlBasePasswords.h"

namespace {

using TzbPasswords = std::vector<std::string>;

std::unique_ptr<TzbSqlSetPasswords> Statement(TzbSqlNode* aParent, TzbSqlSetPasswordsMode aMode,
                                              const TzbPasswords& aPasswords) {
  auto node = std::make_unique<TzbSqlSetPasswords>(aParent);
  node->SetMode(aMode);
  for (const std::string& password : aPasswords) node->AddPassword(password);
  return node;
}

// Each test gets a fresh world and batch. The batch is declared last and so destroyed first, while
// the log and the proxy that its statements were given still exist.
class SqlSetPasswords : public ::testing::Test {
 protected:
  TzbBatchWorld fWorld;
  TzbSqlBlock fBatch{nullptr};
};

TEST_F(SqlSetPasswords, EachModeLeavesTheSessionAsAsked) {
  struct TCase {
    TzbSqlSetPasswordsMode Mode;
    TzbPasswords Given;
    TzbPasswords After;
  };
  // Every row starts from the session list a, b. Adding c and a gives a, b, c: the code for a
  // password already held is passed over and nothing is added twice.
  const TCase cases[] = {
      {spReplaceWithList, {"c", "d"}, {"c", "d"}},
      {spAddList, {"c", "a"}, {"a", "b", "c"}},  // "a" is held already (10009)
      {spRemoveList, {"b", "z"}, {"a"}},         // "z" is not held (8712)
      {spRemoveAll, {"a"}, {}},
      {spReplaceWithList, {}, {}},  // a missing list counts as empty
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Mode));
    // Set anew for each row, so no row depends on what the one before it left.
    fWorld.Session->Passwords = {"a", "b"};
    auto statement = Statement(&fBatch, c.Mode, c.Given);
    EXPECT_EQ(statement->ExecuteDirect(fWorld.Database), 0u);
    EXPECT_EQ(fWorld.Session->Passwords, c.After);
  }
}

TEST_F(SqlSetPasswords, FailingSessionCallsFailTheStatement) {
  for (const TzbSqlSetPasswordsMode mode : {spRemoveAll, spAddList, spRemoveList, spReplaceWithList}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fWorld.Session->FailWith = 12289;
    // Cleared in each round, because the check below counts the calls of this mode alone.
    fWorld.Session->Calls.clear();
    auto statement = Statement(&fBatch, mode, {"a", "b"});
    // Stays 0 if nothing is thrown, which then fails the comparison with 12289.
    uint32_t code = 0;
    try {
      statement->ExecuteDirect(fWorld.Database);
    } catch (const EzbSqlException& e) {
      code = e.GetErrorCode();
    }
    EXPECT_EQ(code, 12289u);
    // The first refusal ends the statement.
    EXPECT_EQ(fWorld.Session->Calls.size(), 1u);
  }
  // Answers that leave the session as asked are no failures.
  for (const uint32_t code : {10009u, 8712u}) {
    fWorld.Session->FailWith = code;
    // Each code is tried with the mode it belongs to: 10009 when adding, 8712 when removing.
    const TzbSqlSetPasswordsMode mode = code == 10009u ? spAddList : spRemoveList;
    EXPECT_EQ(Statement(&fBatch, mode, {"a", "b"})->ExecuteDirect(fWorld.Database), 0u);
  }
}

TEST_F(SqlSetPasswords, BindingReachesTheProxyWhereverTheStatementStands) {
  fBatch.AddStatement(std::make_unique<TzbFakeStatement>(&fBatch, &fWorld.Log, "SELECT"));
  fBatch.AddStatement(Statement(&fBatch, spReplaceWithList, {"x", "y"}));
  fBatch.AddStatement(Statement(&fBatch, spRemoveList, {"x"}));
  fBatch.AddStatement(Statement(&fBatch, spAddList, {"z"}));
  fBatch.AddStatement(Statement(&fBatch, spRemoveAll, {}));
  // The proxy is called during this binding, in statement order. Replacing takes two calls,
  // removing everything and then adding the whole list at once.
  fBatch.BindDatabase(fWorld.Proxy.get(), nullptr);
  EXPECT_EQ(fWorld.Log, (TzbCallLog{"bind SELECT", "RemoveAllPasswords", "AddPasswords(x,y)", "RemovePasswords(x)",
                                    "AddPasswords(z)", "RemoveAllPasswords"}));
  // Index 1 is the replacing statement, since the fake SELECT stands at 0.
  EXPECT_EQ(fBatch.Statement(1)->Database(), fWorld.Proxy.get());
  // Running it later does nothing.
  fWorld.Log.clear();
  TzbSqlContext context(fWorld.Proxy.get(), 0, nullptr);
  bool live = false;
  TzbAbstractCursor* cursor = nullptr;
  int32_t read = 0;
  int32_t affected = 0;
  EXPECT_EQ(fBatch.Statement(1)->Execute(&context, live, cursor, read, affected), 0u);
  EXPECT_TRUE(fWorld.Log.empty());
  // The proxy route did not touch the session during binding either.
  EXPECT_EQ(fWorld.Session->Calls.size(), 0u);
}

TEST_F(SqlSetPasswords, TextMasksEveryPasswordAndKeepsTheOrder) {
  auto statement = Statement(&fBatch, spAddList, {"secret", "Secret"});
  // The mask has eight stars although the passwords have six letters, so it does not give away
  // their length. No blank stands between ADD and the first mask.
  EXPECT_EQ(statement->ToString(), "SET PASSWORDS ADD'********', '********'");
  EXPECT_EQ(statement->PasswordList()->Strings(0), "secret");
  EXPECT_EQ(statement->PasswordList()->Strings(1), "Secret");  // no folding, no sorting
  auto other = Statement(&fBatch, spRemoveList, {"secret", "Secret"});
  EXPECT_TRUE(statement->Equals(other.get()));
  auto swapped = Statement(&fBatch, spAddList, {"Secret", "secret"});
  EXPECT_FALSE(statement->Equals(swapped.get()));
}

}  // namespace
