#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/sql/zbSQLGrammarTables.h"
#include "tests/sql/zbSQLParseTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/access/zbsqlBasePasswords.h"

namespace {

// A recognised text ready to compile; the text outlives tokens and tree.
struct TBuilt {
  explicit TBuilt(const std::string& aText)
      : Text(zbUtf8ToUtf16(aText)), Result(zbSqlParseText(Text, TzbSqlParseCaller::StatementPreparation)) {}
  TzbSQLParser& Parser() { return *Result.Parser; }
  TzbSqlBlock& Compile() { return *Parser().Compile(); }
  // Whether the last replay ended exactly where the parse did.
  bool ConsumedAll() {
    return Parser().CodePosition() == Parser().ParsedCodeCount() &&
           Parser().TokenPosition() == Parser().ParsedTokenEnd();
  }

  std::u16string Text;
  TzbSqlParseResult Result;
};

TEST(SqlTreeBuilder, EmptyAndDirectiveOnlyTextsBuildAnEmptyBatch) {
  for (const char* text : {"", ";", ";;"}) {
    TBuilt built(text);
    TzbSqlBlock& block = built.Compile();
    EXPECT_EQ(block.StatementCount(), 0) << text;
    EXPECT_FALSE(block.Logging());
    EXPECT_EQ(block.Switches(), nullptr);
    EXPECT_TRUE(built.ConsumedAll());
  }

  TBuilt built("#L + #V + #T 30 #OPT ::session::NONSTRICTASSIGNMENT = '1' #OPT ::Statement::X "
               "#F f + #F f - ;");
  TzbSqlBlock& block = built.Compile();
  EXPECT_EQ(block.StatementCount(), 0);
  EXPECT_TRUE(block.Logging());
  EXPECT_TRUE(block.VerboseLogging());
  EXPECT_EQ(zbTokenText(block.TimeoutStr()), "30");
  ASSERT_NE(block.Switches(), nullptr);
  ASSERT_EQ(block.Switches()->size(), 2u);
  const TzbSqlCustomSwitch& set = (*block.Switches())[0];
  EXPECT_EQ(zbTokenText(set.SwitchGroup), "session");
  EXPECT_EQ(zbTokenText(set.SwitchName), "NONSTRICTASSIGNMENT");
  EXPECT_EQ(zbTokenName(set.SwitchValue), "1");
  EXPECT_EQ(zbTokenText((*block.Switches())[1].SwitchGroup), "Statement");
  EXPECT_EQ((*block.Switches())[1].SwitchValue, nullptr);
  // The same feature twice keeps both entries, in order.
  ASSERT_NE(block.FeatureSwitches(), nullptr);
  ASSERT_EQ(block.FeatureSwitches()->size(), 2u);
  EXPECT_EQ((*block.FeatureSwitches())[0].Name, "f");
  EXPECT_TRUE((*block.FeatureSwitches())[0].On);
  EXPECT_FALSE((*block.FeatureSwitches())[1].On);

  TBuilt off("#L + #L - #V - ;");
  EXPECT_FALSE(off.Compile().Logging());
}

TEST(SqlTreeBuilder, StatementOptionsStayWithTheirStatement) {
  TBuilt two("#I - #S - #S + SELECT * FROM t; SELECT * FROM u;");
  TzbSqlBlock& block = two.Compile();
  ASSERT_EQ(block.StatementCount(), 2);  // the trailing ";" builds nothing
  EXPECT_FALSE(block.Statement(0)->UseIndexes());
  EXPECT_TRUE(block.Statement(0)->AllowSimplification());  // the last occurrence wins
  EXPECT_TRUE(block.Statement(1)->UseIndexes());

  // ENABLE builds nothing, and its options go with it.
  TBuilt enable("#B + ENABLE TRIGGER ALL; SELECT * FROM t");
  TzbSqlBlock& one = enable.Compile();
  ASSERT_EQ(one.StatementCount(), 1);
  EXPECT_FALSE(one.Statement(0)->CopyBlobs());
  EXPECT_EQ(one.Statement(0)->ToString(), "SELECT * FROM t");
}

TEST(SqlTreeBuilder, EveryStatementReachesItsBuilder) {
  const char* const kStatements[TzbSqlGrammar::kStatementKinds] = {
      "INSERT INTO t VALUES (1)", "UPDATE t SET a = 1", "DELETE FROM t", "LOGMESSAGE('x')",
      "CREATE ALIAS a FROM MEMORY", "DROP TABLE t", "ALTER SYSTEMPASSWORD TO 'x'",
      "ASSERT TABLE a = TABLE b", "SELECT * FROM t", "RETURN", "DECLARE x INTEGER", "SET x = 1",
      "LEAVE", "ITERATE", "IF a THEN LEAVE; END IF", "WHILE a DO LEAVE; END WHILE",
      "REPEAT LEAVE; UNTIL a END REPEAT", "CALL p()", "p()", "START TRANSACTION", "COMMIT",
      "ROLLBACK WORK", "TRY LEAVE; CATCH a END", "SIGNAL 'x'", "SET PASSWORDS ADD 'a', 'b'", "USE db",
      "BEGIN LEAVE; END", "EXECUTE IMMEDIATE 'x'", "OPEN c", "FETCH FROM c INTO a", "CLOSE c",
      "ENABLE TRIGGER ALL"};
  for (int32_t code = 0; code < TzbSqlGrammar::kStatementKinds; ++code) {
    const std::string text = kStatements[code];
    SCOPED_TRACE(text);
    TBuilt built("SELECT * FROM first; " + text + "; SELECT * FROM last");
    TzbSqlBlock& block = built.Compile();
    EXPECT_TRUE(built.ConsumedAll());
    if (code == 31) {
      EXPECT_EQ(block.StatementCount(), 2);
      continue;
    }
    ASSERT_EQ(block.StatementCount(), 3);
    TzbSqlRootNode* statement = block.Statement(1);
    EXPECT_EQ(statement->Parent(), &block);
    if (code == 24) {
      auto* passwords = dynamic_cast<TzbSqlSetPasswords*>(statement);
      ASSERT_NE(passwords, nullptr);
      EXPECT_EQ(passwords->Mode(), spAddList);
      ASSERT_EQ(passwords->PasswordList()->Count(), 2);
      EXPECT_EQ(passwords->PasswordList()->Strings(1), "b");
      continue;
    }
    // ALTER SYSTEMPASSWORD counts as no DDL: a transaction does not refuse it.
    EXPECT_EQ(statement->IsDDLStatement(), code == 4 || code == 5);
    EXPECT_EQ(statement->TransactionRole(), code == 19 ? trBegin : code == 20 || code == 21 ? trEnd : trNone);
    // Every statement has its own node.
    EXPECT_EQ(dynamic_cast<TzbSqlStandInStatement*>(statement), nullptr);
  }
}

TEST(SqlTreeBuilder, SetPasswordsModesFromText) {
  struct TCase {
    const char* Text;
    TzbSqlSetPasswordsMode Mode;
    int Count;
  };
  for (const TCase& c : {TCase{"SET PASSWORDS", spRemoveAll, 0}, TCase{"SET PASSWORDS 'a'", spReplaceWithList, 1},
                         TCase{"SET PASSWORDS REMOVE 'a', 'b', 'c'", spRemoveList, 3}}) {
    TBuilt built(c.Text);
    auto& statement = dynamic_cast<TzbSqlSetPasswords&>(*built.Compile().Statement(0));
    EXPECT_EQ(statement.Mode(), c.Mode) << c.Text;
    EXPECT_EQ(statement.PasswordList() ? statement.PasswordList()->Count() : 0, c.Count) << c.Text;
  }
}

TEST(SqlTreeBuilder, SetPasswordsInARoutineBodyIsRefused) {
  for (const char* text : {
           "SELECT * FROM t; CREATE PROCEDURE p() BEGIN SET PASSWORDS 'x'; END",
           "CREATE FUNCTION f() RETURNS INTEGER BEGIN SET PASSWORDS; RETURN 1; END",
           "CREATE TRIGGER tr AFTER INSERT ON t SET PASSWORDS ADD 'x'",
           "CREATE PROCEDURE p() SET PASSWORDS",
       }) {
    SCOPED_TRACE(text);
    TBuilt built(text);
    // Every node built before the refusal is freed (the sanitizer build checks it).
    EXPECT_TRUE(zbContains(zbSqlErrorText([&] { built.Compile(); }),
                           "SET PASSWORDS is not allowed in the body of a procedure, function or trigger"));
    EXPECT_EQ(built.Parser().RootNode(), nullptr);
  }
  // Outside a body it stays a statement of its own.
  TBuilt batch("CREATE PROCEDURE p() BEGIN LEAVE; END; SET PASSWORDS 'x'");
  EXPECT_EQ(batch.Compile().StatementCount(), 2);
}

TEST(SqlTreeBuilder, CompileTwiceBuildsAnIndependentTree) {
  TBuilt built("SELECT * FROM t; SET PASSWORDS 'x'");
  built.Compile();
  std::unique_ptr<TzbSqlBlock> first = built.Parser().TakeRootNode();
  TzbSqlBlock& second = built.Compile();
  EXPECT_NE(first.get(), &second);
  EXPECT_TRUE(first->Equals(&second));
  EXPECT_EQ(built.Parser().TakeRootNode().get(), &second);
  EXPECT_EQ(built.Parser().RootNode(), nullptr);
}

// Every accepted text of the grammar's edge cases replays to its end.
TEST(SqlTreeBuilder, ReplayConsumesExactlyTheRecordedCodesAndEveryToken) {
  for (const char* text : kSqlAcceptedTexts) {
    SCOPED_TRACE(text);
    TBuilt built(text);
    const std::vector<int32_t> codes = built.Parser().Codes();
    try {
      built.Compile();
    } catch (const EzbInternalSQLException& e) {
      EXPECT_TRUE(zbContains(e.GetErrorString(), "SET PASSWORDS is not allowed")) << e.GetErrorString();
      continue;
    }
    EXPECT_TRUE(built.ConsumedAll());
    EXPECT_EQ(built.Parser().CodePosition(), static_cast<int32_t>(codes.size()));
    EXPECT_EQ(built.Parser().Codes(), codes);
  }
}

// A code list that does not belong to its tokens gives an internal error,
// never a tree built from a guess or a crash; the sanitizer build checks
// that nothing leaks on the way out.
TEST(SqlTreeBuilder, AlteredCodeListsGiveAnInternalError) {
  std::mt19937 random(4711);
  int refused = 0;
  for (const char* text : kSqlAcceptedTexts) {
    TBuilt built(text);
    const std::vector<int32_t> codes = built.Parser().Codes();
    if (codes.empty()) continue;
    for (int round = 0; round < 40; ++round) {
      std::vector<int32_t> altered = codes;
      switch (random() % 4) {
        case 0: altered[random() % altered.size()] = static_cast<int32_t>(random() % 40) - 4; break;
        case 1: altered.resize(random() % altered.size()); break;
        case 2: altered.push_back(static_cast<int32_t>(random() % 3)); break;
        default: std::swap(altered[random() % altered.size()], altered[random() % altered.size()]); break;
      }
      built.Parser().SetCodes(altered);
      try {
        TzbSqlBlock* block = built.Parser().Compile();
        // An alteration the tokens cannot tell apart builds a whole tree.
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(built.ConsumedAll());
      } catch (const EzbInternalSQLException&) {
        ++refused;
        EXPECT_EQ(built.Parser().RootNode(), nullptr);
      }
    }
  }
  EXPECT_GT(refused, 100);

  TBuilt built("SELECT * FROM t");
  built.Parser().SetCodes({0, 1, 1, 0, 9});  // RETURN where SELECT stands
  EXPECT_TRUE(zbContains(zbSqlErrorText([&] { built.Compile(); }),
                         "Internal error: the decision codes do not match the tokens"));
}

}  // namespace
