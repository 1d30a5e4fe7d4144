// INSERT, UPDATE, DELETE and the transaction statements run from text over
// stored tables: the forms, the assignment rules, all-or-nothing on a refusal
// and the explicit transaction around them, with SQLite as the reference for
// the contents a sequence of changes leaves.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dictionary/zbsdDefaultValueEngine.h"
#include "engine/zbsrTimeoutHandling.h"
#include "sql/routines/zbsqlPSM.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {

using zbQueryTest::Sorted;
using zbQueryTest::Texts;

// Only the name has to be given: {"a"} alone makes a nullable 32-bit integer column without a
// default. Tests add the later members only where a case depends on them.
struct TColumn {
  std::string Name;
  TzbFieldType Type = zbtInt32;
  int32_t Units = 0;
  int32_t DecPl = 0;
  bool Required = false;
  // When empty, the column gets no default value descriptor at all, and DEFAULT then stores NULL.
  // Only integer defaults can be expressed.
  std::optional<int32_t> Default;
};

struct TOutcome {
  uint32_t Code = 0;
  // Starts at -1 so that a count the statement never wrote can't be mistaken for a change that
  // touched 0 rows.
  int32_t Affected = -1;
};

class TDataChangeTest : public zbQueryTest::TQueryTest {
 protected:
  // Builds the table from a data dictionary instead of SQL, so a test can fix the exact field
  // type, size, required flag and default. It creates nothing on the SQLite side; a test that
  // compares with SQLite must create its table there itself.
  void Typed(const std::string& aName, const std::vector<TColumn>& aColumns, const std::string& aUniqueOn = "") {
    TzbDataDictionary dict;
    for (const TColumn& c : aColumns) {
      TzbFieldDescriptor* f = dict.FieldsDescriptor()->AddField(c.Name, "", c.Type, c.Units, c.DecPl, c.Required);
      if (c.Default) static_cast<TzbConstDefaultValueDescriptor*>(f->AddDefaultValue())->SetAsVariant(Variant(*c.Default));
    }
    // With a column named, the table gets index "u" with that column as its only key field, which
    // is what makes a repeated value a refused row in the tests. Without one, the dictionary keeps
    // no indices descriptor.
    if (aUniqueOn.empty()) {
      dict.RemoveIndicesDescriptor();
    } else {
      auto* key = static_cast<TzbCompKeyDescriptor*>(
          dict.EnsureIndicesDescriptor()
              ->AddIndex("u", 0, idNone, "", TzbMainIndicesDescriptor::TzbKeyClass::For<TzbCompKeyDescriptor>())
              ->KeyDescriptor());
      key->Add(aUniqueOn);
    }
    // ASSERT in a helper leaves only the helper. If the build fails, the calling test is marked
    // failed but still runs its next line.
    ASSERT_EQ(fDb->Folder()->sfTableBuild(false, aName, "", false, &dict, tsPersistent), 0u);
  }

  // A statement can fail in two ways: it raises, and the exception passes through here, or it
  // returns a non-zero code, which lands in the outcome. The compiled object owns the statement
  // and has to outlive the run.
  TOutcome Exec(const std::string& aText) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aText);
    return ExecStatement(compiled->Statement());
  }
  // Kept apart from Exec so that a test can bind the statement, set a parameter or make its target
  // read-only between compiling and running it. A cursor coming back fails the check, so this is
  // for changes and transaction statements, not for SELECT.
  TOutcome ExecStatement(TzbSqlRootNode& aStatement) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0;
    TOutcome outcome;
    outcome.Code = aStatement.Execute(Context.get(), live, cursor, read, outcome.Affected);
    EXPECT_EQ(cursor, nullptr);
    return outcome;
  }
  // The failure's text and code; "<no failure>" when the statement ran.
  zbProxyTest::TFailure Fails(const std::string& aText) {
    // The outcome is dropped, so only a raised error shows up here. A refusal that is returned as
    // a code reads as "<no failure>" and has to be checked through Exec.
    return zbProxyTest::FailureOf([&] { Exec(aText); });
  }
  // Sorted, because the order in which stored rows come back is not part of what is tested. A row
  // reads as its values joined by "|", with N for NULL, so (7, NULL) is "7|N".
  std::vector<std::string> Contents(const std::string& aTable) {
    return Sorted(Rows("SELECT * FROM " + aTable));
  }
};

TEST_F(TDataChangeTest, InsertFormsStoreDefaultsNullsAndTheGivenValues) {
  // The defaults are 7 for a and 9 for b. Where the column list is longer than the VALUES row, the
  // columns left over take their defaults: (a, b) VALUES (1) stores "1|9". The last case selects
  // no row and still succeeds, with 0 affected.
  struct TCase {
    const char* Text;
    int32_t Affected;
    std::vector<std::string> Rows;
  } cases[] = {
      {"INSERT INTO t DEFAULT VALUES", 1, {"7|9"}},
      {"INSERT INTO t (a, b) VALUES (1)", 1, {"1|9"}},
      {"INSERT INTO t (b) VALUES (2)", 1, {"7|2"}},
      {"INSERT INTO t VALUES (DEFAULT, NULL)", 1, {"7|N"}},
      {"INSERT INTO t VALUES (1, 2), (3, 4)", 2, {"1|2", "3|4"}},
      {"INSERT INTO t SELECT a, b FROM s", 2, {"5|6", "N|8"}},
      {"INSERT INTO t SELECT a, b FROM s WHERE a = 99", 0, {}},
  };
  Table("s", {"a", "b"}, {{5, 6}, {std::nullopt, 8}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The table is built anew for each case and deleted at its end, so the expected rows are
    // exactly what that one insert wrote.
    Typed("t", {{"a", zbtInt32, 0, 0, false, 7}, {"b", zbtInt32, 0, 0, false, 9}});
    const TOutcome outcome = Exec(c.Text);
    EXPECT_EQ(outcome.Code, 0u);
    EXPECT_EQ(outcome.Affected, c.Affected);
    EXPECT_EQ(Contents("t"), Sorted(c.Rows));
    fProxy->DeleteTable("t");
  }
}

TEST_F(TDataChangeTest, BadInsertsAreCodedErrorsAndLeaveTheTableAsItWas) {
  struct TCase {
    const char* Text;
    // 0 means that the case checks the message only, not the code.
    uint32_t Code;
    const char* Message;
  } cases[] = {
      {"INSERT INTO t VALUES (1)", 9985,
       "Error in INSERT statement:Source table expression's column count does not match target table"},
      {"INSERT INTO t (a) VALUES (1, 2)", 9985, "Column number mismatch. Source has more columns than target (2 vs 1)"},
      {"INSERT INTO t SELECT a FROM t", 9985,
       "Error in INSERT statement:Source table expression's column count does not match target table"},
      {"INSERT INTO t VALUES (1, 'x')", 0,
       ") and the target site type (column: b, [INTEGER]) are not assignment compatible"},
      {"INSERT INTO t (nope) VALUES (1)", 0, "nope"},
  };
  // The one row stored first shows that a refused insert neither adds a row nor disturbs what was
  // there.
  Typed("t", {{"a"}, {"b"}});
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 1)").Code, 0u);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const zbProxyTest::TFailure failure = Fails(c.Text);
    EXPECT_NE(failure.Text.find(c.Message), std::string::npos) << failure.Text;
    if (c.Code) EXPECT_EQ(failure.Code, c.Code);
    EXPECT_EQ(Contents("t"), Texts({"1|1"}));
  }
}

TEST_F(TDataChangeTest, NoProcessingModeRefusesEveryChange) {
  Typed("t", {{"a"}});
  // The mode is a depth counter, so it has to be lowered as often as it is raised. The loop uses
  // EXPECT because a fatal return would skip the decrement.
  ++zbSqlNoProcessingDepth();
  for (const char* text : {"INSERT INTO t VALUES (1)", "UPDATE t SET a = 1", "DELETE FROM t", "COMMIT"})
    EXPECT_NE(Fails(text).Text.find("not supported in no processing mode"), std::string::npos) << text;
  --zbSqlNoProcessingDepth();
  EXPECT_EQ(RowCount("t"), 0);
}

TEST_F(TDataChangeTest, AssignmentFollowsTheStrictOrTheRelaxedRule) {
  // Strict and relaxed differ in whether text and numbers convert into each other: '12' into an
  // integer needs the relaxed rule. Losing decimals is accepted by both and cuts instead of
  // rounding: 1.5 is stored as 1, and 1.239 in a BCD column with two decimals as 1.23.
  struct TCase {
    TzbFieldType Type;
    int32_t Units, DecPl;
    const char* Value;
    bool StrictOk, RelaxedOk;
    const char* Stored;  // as the column reads back, when accepted
  } cases[] = {
      {zbtInt32, 0, 0, "'12'", false, true, "12"},
      {zbtInt32, 0, 0, "12", true, true, "12"},
      {zbtInt64, 0, 0, "1.5", true, true, "1"},
      {zbtNullString, 10, 0, "'ab'", true, true, "ab"},
      {zbtNullString, 10, 0, "12", false, true, "12"},
      {zbtBoolean, 0, 0, "12", false, true, "True"},
      {zbtBCD, 6, 2, "1.239E0", true, true, "1.23"},
  };
  for (const bool relaxed : {false, true}) {
    // The rule is a session option and is set in both rounds, so the strict round doesn't depend
    // on the option's initial value.
    ASSERT_EQ(fSession->esoOptionSet("NONSTRICTASSIGNMENT", relaxed ? "1" : "0"), 0u);
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Value) + " into " + zbFieldTypeMemberNames[c.Type] + (relaxed ? " relaxed" : ""));
      Typed("t", {{"v", c.Type, c.Units, c.DecPl}});
      const zbProxyTest::TFailure failure = Fails(std::string("INSERT INTO t VALUES (") + c.Value + ")");
      if (relaxed ? c.RelaxedOk : c.StrictOk) {
        EXPECT_EQ(failure.Text, "<no failure>");
        // The value is read from the stored field itself, not through a query, so it shows the
        // type the column gave it: 12 in a boolean column reads "True". The reader is gone before
        // the table is deleted below.
        std::unique_ptr<TzbSqlTableProxy> table(Open("t", somReadOnly));
        ASSERT_TRUE(table->First());
        EXPECT_EQ(table->FieldC(0)->GetValue(false).AsString(), c.Stored);
      } else {
        EXPECT_NE(failure.Text.find("are not assignment compatible"), std::string::npos) << failure.Text;
        EXPECT_EQ(RowCount("t"), 0);
      }
      fProxy->DeleteTable("t");
    }
  }
}

TEST_F(TDataChangeTest, ADoubleTooLargeForItsBcdColumnOverflows) {
  Typed("t", {{"v", zbtBCD, 4, 2}});
  // With 4 units and 2 decimals, 1.5 fits but 1234.5 has too many digits before the point. The
  // fitting row comes first, so the row count of 0 also shows that it was not kept.
  const zbProxyTest::TFailure failure = Fails("INSERT INTO t VALUES (1.5E0), (1234.5E0)");
  EXPECT_EQ(failure.Code, 9985u);
  EXPECT_NE(failure.Text.find("BCD overflow"), std::string::npos) << failure.Text;
  EXPECT_EQ(RowCount("t"), 0);
}

TEST_F(TDataChangeTest, ARefusedRowUndoesEveryRowTheStatementWrote) {
  // The unique key k refuses the first three cases and the required column n the last. Rows
  // acceptable on their own come before the refused one where possible: (10, 0) is new, then (1,
  // 0) repeats key 1; the SELECT yields 21, 22 and 23 before its second half yields the existing
  // 2.
  struct TCase {
    const char* Text;
  } cases[] = {
      {"INSERT INTO t VALUES (10, 0), (1, 0), (11, 0)"},
      {"INSERT INTO t SELECT v + 20, 0 FROM s UNION ALL SELECT 2, 0 FROM s WHERE v = 1"},
      {"UPDATE t SET k = 3 WHERE k < 3"},
      {"UPDATE t SET n = NULL"},
  };
  Numbers("s", {1, 2, 3});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Typed("t", {{"k"}, {"n", zbtInt32, 0, 0, true}}, "k");
    ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 1), (2, 2), (3, 3)").Code, 0u);
    const TOutcome outcome = Exec(c.Text);
    EXPECT_NE(outcome.Code, 0u);
    // The count must go back to 0 together with the rows, although some may have been written
    // before the refusal.
    EXPECT_EQ(outcome.Affected, 0);
    EXPECT_EQ(Contents("t"), Texts({"1|1", "2|2", "3|3"}));
    fProxy->DeleteTable("t");
  }
}

// Refuses the n-th post, update or delete into the named table for the
// guard's life, as a cursor refusing a change would.
class TRefuseNth {
 public:
  TRefuseNth(const std::string& aTable, int32_t aNth, uint32_t aCode) {
    // The hook is one static slot shared by all table proxies, so only one guard can be in force
    // at a time. The counter lives inside the lambda and starts at 0 with each guard. Returning 0
    // lets the change through; the n-th gets the code, and later ones pass again.
    TzbSqlTableProxy::PostHook = [aTable, aNth, aCode, seen = 0](TzbSqlTableProxy& aProxy) mutable -> uint32_t {
      // Changes to other tables pass without being counted, so aNth refers to the named table
      // alone.
      if (!zbSqlSameName(aProxy.Name(), aTable)) return 0;
      return ++seen == aNth ? aCode : 0;
    };
  }
  // Clears the slot and does not bring back an earlier hook, so guards must not be nested.
  ~TRefuseNth() { TzbSqlTableProxy::PostHook = nullptr; }
  // A copy would clear the hook at its own end while the first guard still counts on it.
  TRefuseNth(const TRefuseNth&) = delete;
  TRefuseNth& operator=(const TRefuseNth&) = delete;
};

TEST_F(TDataChangeTest, AChangeRefusedMidwayLeavesEveryRowAndTheClientsTransaction) {
  // Nth is above 1 throughout, so at least one row has already been changed when the refusal
  // comes. For "INSERT INTO t SELECT v + 20, 0 FROM s" the row 21 is written and 22 is refused.
  struct TCase {
    const char* Text;
    int32_t Nth;
  } cases[] = {
      {"DELETE FROM t", 3},
      {"DELETE FROM t WHERE k >= 2", 2},
      {"UPDATE t SET n = n + 10", 3},
      {"UPDATE t SET n = 0 WHERE k <> 1", 2},
      {"INSERT INTO t VALUES (10, 0), (11, 0), (12, 0)", 3},
      {"INSERT INTO t SELECT v + 20, 0 FROM s", 2},
  };
  Numbers("s", {1, 2, 3});
  for (const bool explicitTransaction : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + (explicitTransaction ? " inside an explicit transaction" : ""));
      Typed("t", {{"k"}, {"n"}}, "k");
      ASSERT_EQ(Exec("INSERT INTO t VALUES (1, 1), (2, 2), (3, 3), (4, 4)").Code, 0u);
      std::vector<std::string> before = Texts({"1|1", "2|2", "3|3", "4|4"});
      if (explicitTransaction) {
        ASSERT_EQ(Exec("START TRANSACTION").Code, 0u);
        // This row belongs to the client's transaction, not to the failing statement. It must
        // survive the refusal, which tells undoing one statement from rolling back the whole
        // transaction.
        ASSERT_EQ(Exec("INSERT INTO t VALUES (9, 9)").Code, 0u);
        before.push_back("9|9");
      }
      {
        // The guard starts after the filling inserts, so they aren't counted, and its block ends
        // before the contents are read and the transaction is committed.
        TRefuseNth refuse("t", c.Nth, zbErr::LockTimeOut);
        const TOutcome outcome = Exec(c.Text);
        EXPECT_EQ(outcome.Code, zbErr::LockTimeOut);
        EXPECT_EQ(outcome.Affected, 0);
      }
      EXPECT_EQ(Contents("t"), Sorted(before));
      EXPECT_EQ(fProxy->ExplicitTransInProgress(), explicitTransaction);
      if (explicitTransaction) ASSERT_EQ(Exec("COMMIT").Code, 0u);
      // Compared again after COMMIT, so that the undone rows don't come back with it and the
      // earlier row 9 is kept.
      EXPECT_EQ(Contents("t"), Sorted(before));
      fProxy->DeleteTable("t");
    }
  }
}

TEST_F(TDataChangeTest, AParameterAlsoFitsByTheParameterRule) {
  // A typed parameter is judged by its declared type and not by its content: the string "12" is
  // refused for an integer column although it spells a number. NULL fits whatever the declared
  // type, as with a null string for an integer.
  struct TCase {
    TzbFieldType Column;
    TzbFieldType Parameter;
    Variant Value;
    bool Accepted;
  } cases[] = {
      {zbtDate, zbtDateTime, Variant::FromDate(45000.0), true},
      {zbtTime, zbtDateTime, Variant::FromDate(0.5), true},
      {zbtGuid, zbtNullString, Variant(std::string("{00000000-0000-0000-0000-000000000001}")), true},
      {zbtInt32, zbtNullString, Variant::Null(), true},
      {zbtBoolean, zbtInt32, Variant::Null(), true},
      {zbtInt32, zbtNullString, Variant(std::string("12")), false},
      {zbtDate, zbtInt32, Variant(int32_t{3}), false},
      {zbtGuid, zbtInt32, Variant(int32_t{3}), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(zbFieldTypeMemberNames[c.Parameter]) + " into " + zbFieldTypeMemberNames[c.Column]);
    Typed("t", {{"v", c.Column, c.Column == zbtNullString ? 40 : 0}});
    // The UPDATE runs on the row that the INSERT stored. When the INSERT was refused the table is
    // empty, and the UPDATE must still raise, so the type check can't depend on there being a row
    // to change.
    for (const char* text : {"INSERT INTO t VALUES (?)", "UPDATE t SET v = ?"}) {
      SCOPED_TRACE(text);
      const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
        std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
        compiled->Block->SetParameter(0, c.Value, nullptr, c.Parameter);
        ExecStatement(compiled->Statement());
      });
      if (c.Accepted) {
        EXPECT_EQ(failure.Text, "<no failure>");
      } else {
        EXPECT_NE(failure.Text.find("are not assignment compatible"), std::string::npos) << failure.Text;
      }
    }
    EXPECT_EQ(RowCount("t"), c.Accepted ? 1 : 0);
    fProxy->DeleteTable("t");
  }
}

TEST_F(TDataChangeTest, ARefusedCommitRaisesTheServersCodeAndKeepsTheExplicitTransaction) {
  Typed("t", {{"a"}});
  ASSERT_EQ(Exec("START TRANSACTION").Code, 0u);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1)").Code, 0u);
  // The server's transaction ends underneath the statement: its commit is
  // refused.
  ASSERT_EQ(fDb->TransactionRollback(), 0u);
  // The proxy keeps its own record of the explicit transaction, so it still sends the commit and
  // passes on the server's refusal as a raised error.
  const zbProxyTest::TFailure failure = Fails("COMMIT");
  EXPECT_EQ(failure.Code, 10257u) << failure.Text;
  EXPECT_TRUE(fProxy->ExplicitTransInProgress());
  // ROLLBACK succeeds even though the server's transaction is already gone, and it is what lets
  // the client leave the failed state.
  ASSERT_EQ(Exec("ROLLBACK").Code, 0u);
  EXPECT_FALSE(fProxy->ExplicitTransInProgress());
  EXPECT_EQ(RowCount("t"), 0);
}

TEST_F(TDataChangeTest, AReadOnlyTargetReportsItsCodeAndChangesNothing) {
  Table("t", {"a"}, {{1}});
  for (const char* text : {"INSERT INTO t VALUES (2)", "UPDATE t SET a = 2", "DELETE FROM t"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    TzbSqlRootNode& statement = compiled->Statement();
    // Binding comes first because it gives the statement the proxy of its target table, which is
    // then set read-only before the run. The refusal is a returned code here, not a raised error.
    statement.Bind(false, Context.get());
    auto& owner = dynamic_cast<TzbSqlColumnListOwner&>(statement);
    ASSERT_NE(owner.T(), nullptr);
    owner.T()->SetIsReadOnly(true);
    EXPECT_EQ(ExecStatement(statement).Code, 10763u);
    EXPECT_EQ(Contents("t"), Texts({"1"}));
  }
}

TEST_F(TDataChangeTest, UpdateComputesEveryValueFromTheOldRow) {
  // Table s holds 1 and 3. SET a = b, b = a swaps: (1, 2) becomes (2, 1), since both values come
  // from the old row. In the last case MAX(a) is 5 for the whole statement, so both rows get 6;
  // reading it again after the first change would give the second row 7.
  struct TCase {
    const char* Text;
    int32_t Affected;
    std::vector<std::string> Rows;
  } cases[] = {
      {"UPDATE t SET a = b, b = a", 3, {"2|1", "4|3", "6|5"}},
      {"UPDATE t SET a = a + 10 WHERE b > 2", 2, {"1|2", "13|4", "15|6"}},
      {"UPDATE t SET b = DEFAULT WHERE a = 1", 1, {"1|9", "3|4", "5|6"}},
      {"UPDATE t SET a = DEFAULT WHERE a = 1", 1, {"N|2", "3|4", "5|6"}},
      {"UPDATE t SET b = NULL WHERE a = 99", 0, {"1|2", "3|4", "5|6"}},
      {"UPDATE t AS x SET a = 0 WHERE x.b = 4", 1, {"0|4", "1|2", "5|6"}},
      {"UPDATE t SET a = (SELECT v FROM s WHERE v > 1)", 3, {"3|2", "3|4", "3|6"}},
      {"UPDATE t SET b = b + 10 WHERE a >= (SELECT MAX(v) FROM s)", 2, {"1|2", "3|14", "5|16"}},
      {"UPDATE t SET b = 0 WHERE a IN (SELECT v FROM s)", 2, {"1|0", "3|0", "5|6"}},
      {"UPDATE t SET b = (SELECT SUM(v) FROM s) WHERE a NOT IN (SELECT v FROM s)", 1, {"1|2", "3|4", "5|4"}},
      {"UPDATE t SET b = (SELECT COUNT(*) FROM s WHERE s.v <= t.a)", 3, {"1|1", "3|2", "5|2"}},
      // A sub-query over the target reads it as it was before the first change.
      {"UPDATE t SET b = b + (SELECT MIN(b) FROM t)", 3, {"1|4", "3|6", "5|8"}},
      {"UPDATE t SET a = (SELECT MAX(a) FROM t) + 1 WHERE b < 6", 2, {"6|2", "6|4", "5|6"}},
  };
  Numbers("s", {1, 3});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    Typed("t", {{"a"}, {"b", zbtInt32, 0, 0, false, 9}});
    // The SQLite twin has the same default for b, so that both sides start from the same
    // definition.
    Lite("CREATE TABLE t (a INTEGER, b INTEGER DEFAULT 9)");
    // The filling insert goes through the same checks as the case itself, so a difference in the
    // starting rows shows up before the update is judged.
    for (const char* fill : {"INSERT INTO t VALUES (1, 2), (3, 4), (5, 6)", c.Text}) {
      const TOutcome outcome = Exec(fill);
      EXPECT_EQ(outcome.Code, 0u);
      // SQLite has no SET c = DEFAULT.
      if (std::string(fill).find("DEFAULT") != std::string::npos) continue;
      // Reached only by texts without DEFAULT; the others are checked against the listed rows
      // alone. sqlite3_changes reports the latest change, so the count is compared before SQLite
      // runs another one.
      Lite(fill);
      EXPECT_EQ(outcome.Affected, sqlite3_changes(fLite));
      EXPECT_EQ(Contents("t"), Sorted(LiteRows("SELECT * FROM t")));
    }
    EXPECT_EQ(Contents("t"), Sorted(c.Rows));
    fProxy->DeleteTable("t");
    Lite("DROP TABLE t");
  }
}

TEST_F(TDataChangeTest, AnIncompatibleSetValueFailsBeforeAnyRowUnlessRelaxed) {
  Typed("t", {{"a"}});
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1), (2)").Code, 0u);
  // The text literal is refused by its type, and both rows stay as they were. Under the relaxed
  // option set below, '7' is converted and stored as the number 7.
  EXPECT_NE(Fails("UPDATE t SET a = 'x'").Text.find("Type mismatch"), std::string::npos);
  EXPECT_EQ(Contents("t"), Texts({"1", "2"}));
  ASSERT_EQ(fSession->esoOptionSet("NONSTRICTASSIGNMENT", "1"), 0u);
  const TOutcome outcome = Exec("UPDATE t SET a = '7' WHERE a = 2");
  EXPECT_EQ(outcome.Code, 0u);
  EXPECT_EQ(outcome.Affected, 1);
  EXPECT_EQ(Contents("t"), Texts({"1", "7"}));
}

TEST_F(TDataChangeTest, ACancelDuringTheWalkRaisesAndRollsBack) {
  Table("t", {"a"}, {{1}, {2}});
  // The flag is already up when the statement starts, so the cancel doesn't depend on timing.
  // Fails catches the error, so the flag is lowered again before Contents runs its query on this
  // same thread.
  zbThreadCancelFlag()->store(1);
  const zbProxyTest::TFailure failure = Fails("UPDATE t SET a = a + 10");
  zbThreadCancelFlag()->store(0);
  EXPECT_EQ(failure.Code, 15461u) << failure.Text;
  EXPECT_EQ(Contents("t"), Texts({"1", "2"}));
}

TEST_F(TDataChangeTest, DeleteRemovesTheQualifyingRowsOfItsTarget) {
  // Table s holds 2 and 3, so v + 1 gives 3 and 4 and NOT IN deletes 1 and 2. In the last case
  // COUNT(*) stays 3 and rows 1 and 2 go; counted again after the first delete it would be 2, and
  // row 2 would stay.
  struct TCase {
    const char* Text;
    int32_t Affected;
    std::vector<std::string> Rows;
  } cases[] = {
      {"DELETE FROM t", 3, {}},
      {"DELETE FROM t WHERE v = 99", 0, {"1", "2", "3"}},
      {"DELETE FROM t AS x WHERE x.v = 1", 1, {"2", "3"}},
      {"DELETE FROM t WHERE v >= (SELECT MAX(v) FROM s)", 1, {"1", "2"}},
      {"DELETE FROM t WHERE v = (SELECT v FROM s WHERE v > 2)", 1, {"1", "2"}},
      {"DELETE FROM t WHERE v IN (SELECT v FROM s)", 2, {"1"}},
      {"DELETE FROM t WHERE v NOT IN (SELECT v + 1 FROM s)", 2, {"3"}},
      {"DELETE FROM t WHERE EXISTS (SELECT * FROM s WHERE s.v = t.v)", 2, {"1"}},
      // A sub-query over the target reads it as it was before the first change.
      {"DELETE FROM t WHERE v > (SELECT MIN(v) FROM t)", 2, {"1"}},
      {"DELETE FROM t WHERE v < (SELECT COUNT(*) FROM t)", 2, {"3"}},
  };
  Numbers("s", {2, 3});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Numbers fills the SQLite table too, which is why the case ends by dropping t on both sides.
    Numbers("t", {1, 2, 3});
    const TOutcome outcome = Exec(c.Text);
    Lite(c.Text);
    EXPECT_EQ(outcome.Code, 0u);
    EXPECT_EQ(outcome.Affected, c.Affected);
    EXPECT_EQ(outcome.Affected, sqlite3_changes(fLite));
    EXPECT_EQ(Sorted(Rows("SELECT v FROM t")), Sorted(LiteRows("SELECT v FROM t")));
    EXPECT_EQ(Sorted(Rows("SELECT v FROM t")), Sorted(c.Rows));
    fProxy->DeleteTable("t");
    Lite("DROP TABLE t");
  }
}

TEST_F(TDataChangeTest, AColumnOfAnotherNameIsUnknown) {
  Numbers("t", {1});
  // Once t has the alias x, y names nothing in the statement. The message must quote the full name
  // as written, qualifier included.
  const std::string unknown = Fails("DELETE FROM t AS x WHERE y.v = 1").Text;
  EXPECT_NE(unknown.find("\"y\".\"v\""), std::string::npos) << unknown;
  EXPECT_NE(Fails("UPDATE t SET nope = 1").Text.find("nope"), std::string::npos);
  EXPECT_EQ(RowCount("t"), 1);
}

TEST_F(TDataChangeTest, AskingWhatAStatementReadsLeavesItsTextAsWritten) {
  Numbers("t", {1, 2});
  for (const char* text : {"DELETE FROM t WHERE v = (SELECT v FROM t WHERE v > 1)", "UPDATE t SET v = v WHERE v = 1"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(text);
    TzbSqlRootNode& statement = compiled->Statement();
    const std::string before = statement.ToString();
    EXPECT_EQ(ExecStatement(statement).Code, 0u);
    // Asked after the run, about a column the statement uses and one it doesn't. The text is then
    // compared with the one taken before the run, so neither running nor asking may rewrite the
    // tree that ToString prints.
    EXPECT_TRUE(statement.RefersTo2("t", "v"));
    EXPECT_FALSE(statement.RefersTo2("t", "w"));
    EXPECT_EQ(statement.ToString(), before);
  }
}

TEST_F(TDataChangeTest, ExplicitTransactionsBeginOnceAndEndOnce) {
  Typed("t", {{"a"}});
  EXPECT_EQ(Fails("COMMIT").Text, "No explicit transaction is currently in progress");
  // Without a transaction a ROLLBACK has nothing to undo, and succeeds.
  EXPECT_EQ(Exec("ROLLBACK").Code, 0u);
  EXPECT_FALSE(fProxy->ExplicitTransInProgress());
  ASSERT_EQ(Exec("START TRANSACTION").Code, 0u);
  // The refused second START must leave the first transaction open and intact: the two rows
  // inserted next are still undone by a single ROLLBACK.
  EXPECT_EQ(Fails("START TRANSACTION").Text,
            "Explicit transaction already in progress - nested transactions are not supported");
  EXPECT_TRUE(fProxy->ExplicitTransInProgress());
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1), (2)").Affected, 2);
  ASSERT_EQ(Exec("ROLLBACK").Code, 0u);
  EXPECT_FALSE(fProxy->ExplicitTransInProgress());
  EXPECT_EQ(RowCount("t"), 0);
  EXPECT_EQ(Exec("ROLLBACK").Code, 0u);
  EXPECT_EQ(Fails("COMMIT").Text, "No explicit transaction is currently in progress");

  ASSERT_EQ(Exec("START TRANSACTION").Code, 0u);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (3)").Code, 0u);
  ASSERT_EQ(Exec("COMMIT").Code, 0u);
  EXPECT_FALSE(fProxy->ExplicitTransInProgress());
  EXPECT_EQ(Contents("t"), Texts({"3"}));
}

TEST_F(TDataChangeTest, AFailingStatementUndoesOnlyItselfInsideTheClientsTransaction) {
  Typed("t", {{"k"}}, "k");
  ASSERT_EQ(Exec("START TRANSACTION").Code, 0u);
  ASSERT_EQ(Exec("INSERT INTO t VALUES (1)").Code, 0u);
  // Row 2 is written before the repeated key 1 is refused, so it must be undone while the client's
  // own row 1 stays. This refusal comes back as a code; the next one, a value of the wrong type,
  // is raised.
  const TOutcome refused = Exec("INSERT INTO t VALUES (2), (1)");
  EXPECT_NE(refused.Code, 0u);
  EXPECT_EQ(refused.Affected, 0);
  EXPECT_NE(Fails("INSERT INTO t VALUES ('x')").Text, "<no failure>");
  EXPECT_TRUE(fProxy->ExplicitTransInProgress());
  EXPECT_EQ(Contents("t"), Texts({"1"}));
  ASSERT_EQ(Exec("COMMIT").Code, 0u);
  EXPECT_EQ(Contents("t"), Texts({"1"}));
}

TEST_F(TDataChangeTest, MergedConstantInsertsAreOneStatement) {
  Typed("t", {{"k"}}, "k");
  std::unique_ptr<TzbSqlCompiled> compiled =
      Compile("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); INSERT INTO t VALUES (3)");
  // Checked before running, because the affected count of 3 is that of one statement holding all
  // three rows.
  ASSERT_EQ(compiled->Block->StatementCount(), 1);
  const TOutcome outcome = ExecStatement(compiled->Statement());
  EXPECT_EQ(outcome.Code, 0u);
  EXPECT_EQ(outcome.Affected, 3);
  std::unique_ptr<TzbSqlCompiled> refused =
      Compile("INSERT INTO t VALUES (4); INSERT INTO t VALUES (2); INSERT INTO t VALUES (5)");
  ASSERT_EQ(refused->Block->StatementCount(), 1);
  // Key 2 is already stored, so the merged statement fails as a whole: 4, written as an insert of
  // its own in the text, is not kept either.
  EXPECT_NE(ExecStatement(refused->Statement()).Code, 0u);
  EXPECT_EQ(Contents("t"), Texts({"1", "2", "3"}));
}

TEST_F(TDataChangeTest, ChangeSequencesLeaveWhatSqliteLeaves) {
  Table("t", {"a", "b"}, {{1, 10}, {2, 20}, {3, std::nullopt}, {4, 40}});
  Table("s", {"a", "b"}, {{2, 5}, {5, 50}});
  // Each step works on what the one before left, so the order matters. After the swap, rows 1 and
  // 2 are (10, 1) and (20, 2); the DELETE on b > 45 then removes (6, 60) and (105, 50), and the
  // last insert adds (9, NULL).
  const char* sequence[] = {
      "INSERT INTO t VALUES (6, 60), (7, NULL)",
      "INSERT INTO t SELECT a + 100, b FROM s WHERE b > 10",
      "UPDATE t SET b = a * 2 WHERE b IS NULL",
      "UPDATE t SET a = b, b = a WHERE a <= 2",
      "DELETE FROM t WHERE b > 45",
      "UPDATE t SET b = b + 1",
      "DELETE FROM t WHERE a = 4",
      "INSERT INTO t (a) VALUES (9)",
  };
  for (const char* text : sequence) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Exec(text).Code, 0u);
    Lite(text);
    // Compared after every step and not just at the end, so a failure names the first statement
    // whose result differs from SQLite's.
    EXPECT_EQ(Contents("t"), Sorted(LiteRows("SELECT * FROM t")));
  }
}

}  // namespace
