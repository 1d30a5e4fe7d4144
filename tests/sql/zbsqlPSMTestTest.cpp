// ASSERT TABLE, TRY / CATCH and SIGNAL run from statement text over stored
// tables.
#include <gtest/gtest.h>

#include "sql/routines/zbsqlPSM.h"
#include "tests/sql/zbsqlQueryTestSupport.h"

namespace {


class TPSMTestStatements : public zbQueryTest::TQueryTest {
 protected:
  // The statement's result code; its error text goes to aError.
  uint32_t Exec(const std::string& aText, std::string* aError = nullptr, uint32_t* aErrorCode = nullptr) {
    fCompiled = Compile(aText);
    return ExecStatement(fCompiled->Statement(), aError, aErrorCode);
  }
  uint32_t ExecStatement(TzbSqlRootNode& aStatement, std::string* aError = nullptr, uint32_t* aErrorCode = nullptr) {
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    try {
      return aStatement.Execute(Context.get(), live, cursor, read, affected);
    } catch (const EzbBaseException& e) {
      if (!aError) throw;
      *aError = e.GetErrorString();
      if (aErrorCode) *aErrorCode = e.GetErrorCode();
    }
    return 0;
  }
  std::string AssertFailure(const std::string& aText) {
    std::string error = "(no error)";
    Exec(aText, &error);
    return error;
  }
  void TextTable(const std::string& aName, int32_t aDecimals, const std::vector<std::string>& aValues) {
    ASSERT_EQ(0u, BuildTable(aName, {{"c", zbtNullString, 5, aDecimals}}));
    std::unique_ptr<TzbSqlTableProxy> table(Open(aName));
    for (const std::string& value : aValues) {
      table->Insert();
      table->FieldC(0)->SetValue(Variant(zbUtf8ToUtf16(value)), false, false);
      ASSERT_EQ(table->Post(), 0u);
    }
  }

  std::unique_ptr<TzbSqlCompiled> fCompiled;
};

TEST_F(TPSMTestStatements, AssertTableComparesColumnsAndRows) {
  Table("a", {"x", "y"}, {{1, 10}, {2, 20}, {3, std::nullopt}});
  Table("same", {"x", "y"}, {{1, 10}, {2, 20}, {3, std::nullopt}});
  Table("shuffled", {"x", "y"}, {{3, std::nullopt}, {1, 10}, {2, 20}});
  Table("longer", {"x", "y"}, {{1, 10}, {2, 20}, {3, std::nullopt}, {4, 40}});
  Table("nulls", {"x", "y"}, {{1, 10}, {2, std::nullopt}, {3, std::nullopt}});
  Table("cased", {"x", "Y"}, {});
  Table("narrow", {"x"}, {});
  EXPECT_EQ(0u, Exec("ASSERT TABLE a = TABLE a"));
  EXPECT_EQ(0u, Exec("ASSERT TABLE a = TABLE same"));
  EXPECT_EQ(0u, Exec("ASSERT TABLE a = TABLE shuffled IGNORE ORDER"));

  const struct {
    const char* Statement;
    const char* Error;
  } cases[] = {
      {"ASSERT TABLE a = TABLE shuffled", "Value of field 0 (x) differs in row 1 (1 vs 3)"},
      {"ASSERT TABLE a = TABLE longer",
       "Number of rows differ. Table a has 3 rows whereas table longer has 4 rows"},
      {"ASSERT TABLE a = TABLE nulls", "Value of field 1 (y) differs in row 2 (20 vs <null>)"},
      {"ASSERT TABLE a = TABLE cased", "The names of column #1 differs (y <> Y)"},
      {"ASSERT TABLE a = TABLE narrow", "Column counts differ"},
      {"ASSERT TABLE a = TABLE missing", "Unable to open table: \"missing\" "},
  };
  for (const auto& c : cases) {
    const std::string error = AssertFailure(c.Statement);
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Statement << ": " << error;
  }
}

TEST_F(TPSMTestStatements, AssertTableIgnoresThePaddingOfFixedText) {
  TextTable("fixed", 5, {"ab", "abc"});
  TextTable("plain", 0, {"ab", "abc"});
  TextTable("other", 0, {"ab", "abd"});
  EXPECT_EQ(0u, Exec("ASSERT TABLE fixed = TABLE plain"));
  const std::string error = AssertFailure("ASSERT TABLE fixed = TABLE other");
  EXPECT_NE(error.find("differs in row 2 (abc   vs abd)"), std::string::npos) << error;
}

TEST_F(TPSMTestStatements, SignalRaisesItsTextWithItsCode) {
  std::string error;
  uint32_t code = 0;
  Exec("SIGNAL 'broken ' + 'rule'", &error, &code);
  EXPECT_EQ(code, 15507u);
  EXPECT_EQ(error, "broken rule");
}

TEST_F(TPSMTestStatements, TryHandsTheErrorToTheFirstCatchThatHolds) {
  const struct {
    const char* Statement;
    uint32_t Code;      // of the error that leaves the TRY; 0 when handled
    const char* Error;  // its text
  } cases[] = {
      // The handler sees the signal's code and text.
      {"TRY SIGNAL 'boom'; CATCH ERROR_CODE() = 15507 AND ERROR_MESSAGE() = 'boom' SIGNAL 'caught ' + ERROR_MESSAGE(); END",
       15507, "caught boom"},
      // Without a CATCH that holds the error leaves unchanged.
      {"TRY SIGNAL 'boom'; CATCH ERROR_CODE() = 1 END", 15507, "boom"},
      // Unknown is not true.
      {"TRY SIGNAL 'boom'; CATCH NULL = 1 END", 15507, "boom"},
      // The first CATCH that holds takes it; without handler it swallows it.
      {"TRY SIGNAL 'boom'; CATCH ERROR_CODE() = 15507 CATCH TRUE SIGNAL 'second'; END", 0, ""},
      {"TRY SIGNAL 'boom'; CATCH ERROR_CODE() = 2 SIGNAL 'first'; CATCH TRUE SIGNAL 'second'; END", 15507, "second"},
      // An error of a handler is not caught by its own TRY.
      {"TRY SIGNAL 'boom'; CATCH ERROR_CODE() = 15507 SIGNAL 'again'; CATCH TRUE END", 15507, "again"},
  };
  for (const auto& c : cases) {
    std::string error;
    uint32_t code = 0;
    EXPECT_EQ(0u, Exec(c.Statement, &error, &code)) << c.Statement;
    EXPECT_EQ(code, c.Code) << c.Statement;
    EXPECT_EQ(error, c.Error) << c.Statement;
  }
  // The handled error stays in the context for what follows.
  EXPECT_EQ(0u, Exec("TRY SIGNAL 'kept'; CATCH TRUE END"));
  EXPECT_EQ(Context->ExceptionErrorCode, 15507u);
  EXPECT_EQ(Context->ExceptionMessage, "kept");
}

// A statement that ends with a code instead of an exception.
class TCodeStatement : public TzbSqlPSMStatement {
 public:
  explicit TCodeStatement(TzbSqlNode* aParent) : TzbSqlPSMStatement(aParent) {}
  uint32_t Execute(TzbSqlContext*, bool&, TzbAbstractCursor*&, int32_t&, int32_t&) override { return 10763; }
  void Assign(const TzbSqlNode&) override {}
  std::unique_ptr<TzbSqlNode> Clone(TzbSqlNode* aParent) const override {
    return std::make_unique<TCodeStatement>(aParent);
  }
  bool Equals(const TzbSqlNode*) const override { return false; }
  void LoadFromStream(TzbSqlPSMReader&) override {}
  void SaveToStream(TzbSqlPSMWriter&) const override {}
  std::string ToString() const override { return "CODE"; }
};

TEST_F(TPSMTestStatements, TryCatchesABlockCodeLikeAnError) {
  for (const char* condition : {"ERROR_CODE() = 10763", "ERROR_CODE() = 1"}) {
    fCompiled = Compile(std::string("TRY SIGNAL 'x'; CATCH ") + condition + " END");
    auto& node = static_cast<TzbSqlTRY&>(fCompiled->Statement());
    node.FProtectedBlock = std::make_unique<TzbSqlStatementBlock>(&node);
    node.FProtectedBlock->AddStatement(std::make_unique<TCodeStatement>(node.FProtectedBlock.get()));
    std::string error;
    uint32_t code = 0;
    EXPECT_EQ(0u, ExecStatement(node, &error, &code));
    EXPECT_EQ(code, std::string(condition).ends_with("10763") ? 0u : 10763u) << condition;
  }
}

TEST_F(TPSMTestStatements, TryRefusesACatchThatIsNoCondition) {
  fCompiled = Compile("TRY SIGNAL 'x'; CATCH ERROR_CODE() END");
  auto& node = static_cast<TzbSqlTRY&>(fCompiled->Statement());
  EXPECT_EQ(zbSqlErrorText([&] { node.Bind(false, Context.get()); }), "CATCH phrases must be Boolean expressions");
}

TEST_F(TPSMTestStatements, NodesHandOutTheirParts) {
  fCompiled = Compile("ASSERT TABLE a = TABLE b IGNORE ORDER");
  auto& assertion = static_cast<TzbSqlAssertion&>(fCompiled->Statement());
  EXPECT_NE(assertion.TableName1(), nullptr);
  EXPECT_TRUE(assertion.IgnoreOrder());
  // Setting the text the token gives keeps the token; another drops it.
  assertion.SetTableName1Str("a");
  EXPECT_NE(assertion.TableName1(), nullptr);
  assertion.SetTableName2Str("c");
  EXPECT_EQ(assertion.TableName2(), nullptr);
  assertion.SetIgnoreOrder(false);
  EXPECT_EQ(assertion.ToString(), "ASSERT TABLE a = c");

  fCompiled = Compile("TRY SIGNAL 'x'; CATCH ERROR_CODE() = 1 SIGNAL 'y'; CATCH TRUE END");
  auto& node = static_cast<TzbSqlTRY&>(fCompiled->Statement());
  ASSERT_NE(node.ProtectedBlock(), nullptr);
  auto* signal = dynamic_cast<TzbSqlTHROW*>(node.ProtectedBlock()->Statement(0));
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(signal->ExceptionTextExp()->ToString(), "'x'");
  ASSERT_EQ(node.CatchBlocks().size(), 2u);
  EXPECT_EQ(node.CatchBlocks()[0].get(), node.GetCatchBlock(0));
  EXPECT_NE(node.CatchBlocks()[0]->Handler(), nullptr);
  EXPECT_EQ(node.CatchBlocks()[1]->Handler(), nullptr);
  EXPECT_NE(node.CatchBlocks()[1]->CatchPhrase(), nullptr);
}

// What another session writes is seen by ASSERT once it is committed, and a
// table that session holds alone cannot be compared.
TEST_F(TPSMTestStatements, AssertTableOverATableAnotherSessionChanges) {
  Table("a", {"x"}, {{1}, {2}});
  Table("b", {"x"}, {{1}, {2}});
  TzbServerSession* session = nullptr;
  ASSERT_EQ(0u, OpenSession(session, "bob"));
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(0u, OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, session));
  std::unique_ptr<TzbSqlDatabaseProxy> other(zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0));

  ASSERT_EQ(other->StartTransaction(false, false, false), 0u);
  {
    std::unique_ptr<TzbSqlTableProxy> writer(other->TableByName(nullptr, "", "b", "", somWriteShared, true));
    writer->Insert();
    writer->FieldC(0)->SetValue(Variant(3), false, false);
    ASSERT_EQ(writer->Post(), 0u);
    EXPECT_EQ(0u, Exec("ASSERT TABLE a = TABLE b"));
  }
  other->Commit();
  EXPECT_EQ(AssertFailure("ASSERT TABLE a = TABLE b"),
            "Number of rows differ. Table a has 2 rows whereas table b has 3 rows");

  {
    std::unique_ptr<TzbSqlTableProxy> holder(other->TableByName(nullptr, "", "b", "", somWriteExclusive, true));
    const std::string error = AssertFailure("ASSERT TABLE a = TABLE b");
    EXPECT_NE(error.find("Unable to open table: \"b\" "), std::string::npos) << error;
  }
  Insert("a", {{3}});
  EXPECT_EQ(0u, Exec("ASSERT TABLE b = TABLE a"));
}

}  // namespace
