// CREATE FUNCTION run from text over a real database: the definition checks
// that store nothing, calls from a SELECT over a table (null-input rules,
// block, expression and query bodies), the function as a statement and as a
// table, what reads back after a restart, and a function called while
// another session replaces it.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllStreams.h"
#include "platform/zbUnicode.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/engine/zbsqlEngine.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "sql/routines/zbsqlPSMDictionary.h"
#include "sql/routines/zbsqlStoredRoutineResolver.h"
#include "tests/sql/zbsqlDataDefTestSupport.h"

namespace {

class TSqlCreateFuncTest : public zbDataDefTest::TDataDefTest {
 protected:
  bool Stored(const std::string& aName) {
    TzbSqlPSMDictionaryHold hold(Routines());
    return Routines().FunctionExists(aName);
  }
  // The stored function as a caller looks it up, freed with the reference.
  TzbSqlFuncRef Load(const std::string& aName) {
    TzbBaseSqlFunctionResolver* storage = nullptr;
    TzbSqlFuncRef function = Routines().StoredProcsResolver().LookupFunction(aName, nullptr, storage);
    if (function) function->SetDatabase(fProxy);
    return function;
  }
  TzbSqlCREATEFUNC& Func(const TzbSqlFuncRef& aRef) { return static_cast<TzbSqlCREATEFUNC&>(*aRef.Get()); }
  // The first column of every row of a query, as text ("N" for Null).
  std::vector<std::string> Texts(const std::string& aQuery) {
    std::unique_ptr<TzbSqlCompiled> compiled = Compile(aQuery);
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    EXPECT_EQ(compiled->Statement().Execute(Context.get(), live, cursor, read, affected), 0u) << aQuery;
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    if (!sqlCursor) return {"no cursor"};
    std::unique_ptr<TzbSqlTableProxy> rows(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    std::vector<std::string> texts;
    for (bool more = rows->First(); more; more = rows->Next()) {
      const Variant value = rows->FieldC(0)->GetValue(false);
      texts.push_back(value.IsNull() || value.IsEmpty() ? "N" : zbUtf16ToUtf8(value.AsWideString()));
    }
    return texts;
  }
};

TEST_F(TSqlCreateFuncTest, DefinitionChecksRefuseWithTheirTextsAndStoreNothing) {
  Numbers("t", {1});
  Exec("CREATE PROCEDURE p () BEGIN LEAVE; END");
  Exec("CREATE FUNCTION g () RETURNS INT RETURN 1");
  const std::string mismatch = "Semantic error on function \"f\" : Type mismatch between RETURNS and RETURN statement";
  struct TCase {
    std::string Text;
    std::string Expected;
  };
  const TCase cases[] = {
      {"CREATE FUNCTION f (a INT) RETURNS INT BEGIN DECLARE x INT; SET x = a; END",
       "Semantic error: Function \"f\" must return a value"},
      {"CREATE FUNCTION f () RETURNS INT BEGIN RETURN; END",
       "Semantic error: Return of function \"f\" must return a value"},
      {"CREATE FUNCTION f () RETURNS INT BEGIN IF 1 = 1 THEN RETURN 1; ELSE WHILE 1 = 1 DO RETURN; END WHILE; END IF; END",
       "Semantic error: Return of function \"f\" must return a value"},
      {"CREATE FUNCTION f () RETURNS TABLE BEGIN RETURN 1; END", mismatch},
      {"CREATE FUNCTION f () RETURNS INT READS SQL DATA BEGIN RETURN SELECT v FROM t; END", mismatch},
      {"CREATE FUNCTION f () RETURNS TABLE READS SQL DATA BEGIN IF 1 = 1 THEN RETURN SELECT v FROM t; END IF; "
       "RETURN 2; END",
       mismatch},
      {"CREATE FUNCTION f () RETURNS TABLE RETURN 1", mismatch},
      {"CREATE FUNCTION f () RETURNS INT READS SQL DATA RETURN SELECT v FROM t", mismatch},
      {"CREATE FUNCTION f () RETURNS INT READS SQL DATA BEGIN SELECT v FROM t; RETURN 1; END",
       "Semantic error on function \"f\" : Stand-alone table expressions cannot appear in functions"},
      {"CREATE FUNCTION f () RETURNS TABLE RETURN SELECT v FROM t",
       "Only routines with READS or MODIFIES SQL DATA in their SQL-data access indicator may invoke SELECT"},
      {"CREATE FUNCTION f () RETURNS INT READS SQL DATA BEGIN INSERT INTO t VALUES (1); RETURN 1; END",
       "Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke INSERT, UPDATE, DELETE or "
       "SELECT INTO"},
      {"CREATE FUNCTION f (a INT, A INT) RETURNS INT RETURN 1",
       "Duplicate name in parameter list:\"A\"  at line 1, pos 17"},
      {"CREATE FUNCTION G () RETURNS INT RETURN 2", "A function with the name G already exists"},
      {"CREATE FUNCTION P () RETURNS INT RETURN 2", "A procedure with the name P already exists"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Fails(c.Text), c.Expected) << c.Text;
    EXPECT_FALSE(Stored("f")) << c.Text;
    EXPECT_EQ(Routines().LockDepth(), 0) << c.Text;
  }
  // A query below an IF is no stand-alone one, and every RETURN giving a
  // query makes a table function.
  Exec("CREATE FUNCTION f1 () RETURNS INT READS SQL DATA BEGIN IF 1 = 0 THEN SELECT v FROM t; END IF; RETURN 1; END");
  Exec("CREATE FUNCTION f2 () RETURNS TABLE READS SQL DATA BEGIN IF 1 = 0 THEN RETURN SELECT v FROM t; END IF; "
       "RETURN SELECT v + 1 FROM t; END");
  EXPECT_TRUE(Stored("f1"));
  EXPECT_TRUE(Stored("f2"));

  zbSqlNoProcessingDepth() = 1;
  EXPECT_EQ(Fails("CREATE FUNCTION f3 () RETURNS INT RETURN 1"), "CREATE FUNCTION not supported in no processing mode");
  zbSqlNoProcessingDepth() = 0;
  EXPECT_FALSE(Stored("f3"));
  EXPECT_EQ(TzbSqlCompiled("CREATE FUNCTION f4 () RETURNS INT RETURN 1").Statement().ToString(),
            "TzbSqlCREATEFUNC.ToString - not impl");
}

// A body that fails whenever it runs with a Null argument: RETURNS NULL ON
// NULL INPUT answers Null without running it, CALLED ON NULL INPUT (and no
// clause) runs it. A block whose RETURN is not reached gives Null. (A SELECT
// reads a snapshot, so a body's side effect shows as its failure, not as a
// change.)
TEST_F(TSqlCreateFuncTest, NullInputRulesDecideWhetherTheBodyRuns) {
  Numbers("n", {1, std::nullopt, 7});
  struct TCase {
    const char* Characteristic;
    std::vector<std::string> Values;
    std::string Failure;
  };
  const TCase cases[] = {
      {"RETURNS NULL ON NULL INPUT", {"8", "N", "N"}, ""},
      {"CALLED ON NULL INPUT", {}, "Division by 0"},
      {"", {}, "Division by 0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Characteristic);
    {
      TzbSqlPSMDictionaryHold hold(Routines());
      if (Routines().FunctionExists("f")) Routines().FunctionDrop("f");
    }
    Exec(std::string("CREATE FUNCTION f (a INT) RETURNS INT ") + c.Characteristic +
         " BEGIN DECLARE zero INT; SET zero = 0; IF a IS NULL THEN SET a = 1 / zero; END IF; "
         "IF a > 5 THEN RETURN a + 1; END IF; END");
    std::vector<std::string> values;
    const std::string failure =
        zbProxyTest::FailureOf([&] { values = zbQueryTest::Sorted(Texts("SELECT f(v) FROM n")); }).Text;
    EXPECT_NE(failure.find(c.Failure), std::string::npos) << failure;
    EXPECT_EQ(values, c.Values);
  }
}

TEST_F(TSqlCreateFuncTest, BodiesOfOneValueAndOfAQueryAnswerFromASelect) {
  Numbers("n", {2, 3});
  Exec("CREATE FUNCTION twice (a INT) RETURNS INT RETURN a * 2");
  Exec("CREATE FUNCTION rows_of (a INT) RETURNS TABLE READS SQL DATA RETURN SELECT v FROM n WHERE v > a");
  EXPECT_EQ(zbQueryTest::Sorted(Texts("SELECT twice(v) + 1 FROM n")), (std::vector<std::string>{"5", "7"}));

  // A query called for its value names its cursor, a new name each call.
  TzbSqlFuncRef function = Load("rows_of");
  ASSERT_TRUE(function);
  TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(1);
  args->SetValue(0, Variant(1), nullptr, zbtInt32, 0);
  const std::regex shape("\\$\\$ENCAPSULATED\\$\\$CURSOR[0-9A-F]{16}");
  std::set<std::string> names;
  for (int i = 0; i < 2; ++i) {
    const std::string text = zbUtf16ToUtf8(function->GetValue(args.Get(), nullptr, Context.get()).AsWideString());
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
    names.insert(text);
  }
  EXPECT_EQ(names.size(), 2u);

  // As a table the same body gives its rows; one value is no table.
  TzbSqlTableProxy* table = Func(function).GetResultTable(Context.get(), args.Get());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(zbQueryTest::ReadAll(*table).Rows, (std::vector<std::string>{"2", "3"}));
  // A table its taker frees is forgotten, not freed again with the node.
  table->SetOwner(nullptr);
  delete table;
  EXPECT_EQ(Func(function).ResultTable(), nullptr);
  TzbSqlFuncRef scalar = Load("twice");
  EXPECT_EQ(zbProxyTest::FailureOf([&] { Func(scalar).GetResultTable(Context.get(), args.Get()); }).Text,
            "Invalid function call");
}

// Called as a statement a query body hands back its cursor, and a body of
// one value is evaluated for its failures only: its value is no status.
TEST_F(TSqlCreateFuncTest, AsAStatementTheValueIsDiscardedAndAQueryGivesItsCursor) {
  Numbers("n", {4});
  Exec("CREATE FUNCTION one_value (a INT) RETURNS INT RETURN a + 41");
  Exec("CREATE FUNCTION fails (a INT) RETURNS INT RETURN a / 0");
  Exec("CREATE FUNCTION query () RETURNS TABLE READS SQL DATA RETURN SELECT v FROM n");
  struct TCase {
    const char* Name;
    std::string Failure;
    bool Cursor;
  };
  const TCase cases[] = {{"one_value", "", false}, {"fails", "Division by 0", false}, {"query", "", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzbSqlFuncRef function = Load(c.Name);
    ASSERT_TRUE(function);
    TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(1);
    args->SetValue(0, Variant(1), nullptr, zbtInt32, 0);
    bool live = true;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    uint32_t code = 99;
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
      code = Func(function).ExecuteBody(Context.get(), function->ParmCount() ? args.Get() : nullptr, live, cursor,
                                        read, affected);
    });
    EXPECT_NE(failure.Text.find(c.Failure), std::string::npos) << failure.Text;
    if (c.Failure.empty()) {
      EXPECT_EQ(code, 0u);
    }
    EXPECT_EQ(cursor != nullptr, c.Cursor);
    if (cursor) TzbAbstractServerObject::FreeObject(cursor);
  }
}

// The stored record reads back into a node that is not the parser's, whose
// body still tells a table function from a scalar one, and calls work again.
// A bare name may call a stored function without arguments, so binding asks
// the routine dictionary about every bare name; a statement that names a
// column thousands of times asks once about it, and still finds the
// function it calls.
TEST_F(TSqlCreateFuncTest, BindingAsksTheDictionaryOncePerBareName) {
  Numbers("n", {5, 6});
  Exec("CREATE FUNCTION five () RETURNS INT RETURN 5");
  std::string query = "SELECT v FROM n WHERE v = five";
  for (int i = 1; i <= 2000; ++i) query += " AND v <> " + std::to_string(i * 10);
  const int64_t before = zbSqlStoredFunctionLookups.load();
  EXPECT_EQ(Texts(query), std::vector<std::string>{"5"});
  const int64_t asked = zbSqlStoredFunctionLookups.load() - before;
  EXPECT_GE(asked, 2);  // v and five
  EXPECT_LE(asked, 4);
}

TEST_F(TSqlCreateFuncTest, AStoredFunctionSurvivesARestart) {
  Numbers("n", {1, 2});
  Exec("CREATE FUNCTION plus (a INT, b INT) RETURNS INT DETERMINISTIC RETURN a + b");
  Exec("CREATE FUNCTION big () RETURNS TABLE READS SQL DATA BEGIN IF 1 = 0 THEN RETURN SELECT v FROM n; END IF; "
       "RETURN SELECT v FROM n WHERE v > 1; END");
  Exec("CREATE FUNCTION block (a INT) RETURNS INT BEGIN DECLARE x INT; SET x = a * 10; RETURN x; END");
  Restart();
  EXPECT_EQ(zbQueryTest::Sorted(Texts("SELECT plus(v, block(v)) FROM n")), (std::vector<std::string>{"11", "22"}));
  struct TCase {
    const char* Name;
    bool ReturnsTable;
  };
  for (const TCase& c : {TCase{"plus", false}, TCase{"big", true}, TCase{"block", false}}) {
    TzbSqlFuncRef function = Load(c.Name);
    ASSERT_TRUE(function) << c.Name;
    EXPECT_FALSE(Func(function).Intrinsic()) << c.Name;
    EXPECT_EQ(Func(function).ReturnsTable(), c.ReturnsTable) << c.Name;
    // The record keeps RETURNS TABLE.
    EXPECT_EQ(Func(function).IsTableFunction(), c.ReturnsTable) << c.Name;
    EXPECT_EQ(Func(function).ToString(), "TzbSqlCREATEFUNC.ToString - not impl");
  }
  EXPECT_TRUE(Func(Load("plus")).IsDeterministic());
  TzbSqlFuncRef big = Load("big");
  TzbSqlTableProxy* table = Func(big).GetResultTable(Context.get(), nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(zbQueryTest::ReadAll(*table).Rows, (std::vector<std::string>{"2"}));
}

class SqlStoredFunctionSessions : public TSqlCreateFuncTest {};

// One session runs a SELECT calling f over a table again and again while
// another drops f and stores it with another body: each SELECT binds one
// tree, so its rows all come from one body, and a SELECT that meets the gap
// fails cleanly.
TEST_F(SqlStoredFunctionSessions, AFunctionCalledInASelectWhileAnotherSessionReplacesIt) {
  Numbers("n", {1, 2, 3});
  Exec("CREATE FUNCTION f (a INT) RETURNS INT RETURN a + 100");
  constexpr int32_t kRuns = 20;
  TzbServerSession* other = nullptr;
  TzbServerDatabase* otherDb = nullptr;
  ASSERT_EQ(OpenSession(other, "bob"), 0u);
  ASSERT_EQ(OpenPath(otherDb, fTemp.Path(), omReadWrite, smShared, other), 0u);
  TzbSqlDatabaseProxy* otherProxy = zbNew<TzbSqlDatabaseProxy>("", nullptr, otherDb, 0);
  std::latch start(2);
  std::string replaceFailure;
  std::thread replacer([&] {
    start.arrive_and_wait();
    TzbSqlContext context(otherProxy, 0, nullptr);
    for (int32_t i = 0; i < kRuns && replaceFailure.empty(); ++i) {
      const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
        {
          TzbSqlPSMDictionaryHold hold(*otherProxy->PsmDictionary());
          otherProxy->PsmDictionary()->FunctionDrop("f");
        }
        Execute("CREATE FUNCTION f (a INT) RETURNS INT RETURN a + " + std::to_string(i % 2 ? 100 : 200), otherProxy,
                &context);
      });
      if (!failure.Class.empty()) replaceFailure = failure.Text;
    }
  });
  const std::vector<std::string> hundred{"101", "102", "103"}, twoHundred{"201", "202", "203"};
  std::vector<std::string> failures;
  start.arrive_and_wait();
  for (int32_t i = 0; i < kRuns; ++i) {
    std::unique_ptr<TzbSqlCompiled> compiled;
    bool live = false;
    TzbAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    const zbProxyTest::TFailure failure = zbProxyTest::FailureOf([&] {
      compiled = Compile("SELECT f(v) FROM n");
      compiled->Statement().Execute(Context.get(), live, cursor, read, affected);
    });
    if (!failure.Class.empty()) {
      // Between the drop and the store there is no f.
      if (failure.Text.find("Unable to resolve the identifier \"f\"") == std::string::npos)
        failures.push_back(failure.Text);
      EXPECT_EQ(cursor, nullptr);
      continue;
    }
    auto* sqlCursor = dynamic_cast<TzbSqlAbstractCursor*>(cursor);
    ASSERT_NE(sqlCursor, nullptr);
    std::unique_ptr<TzbSqlTableProxy> rows(
        zbNew<TzbSqlTableProxy>(nullptr, fProxy, sqlCursor, "result", "", somReadOnly, false));
    const std::vector<std::string> seen = zbQueryTest::Sorted(zbQueryTest::ReadAll(*rows).Rows);
    if (seen != hundred && seen != twoHundred) failures.push_back(seen.empty() ? "no rows" : seen.front());
  }
  replacer.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(replaceFailure, "");
  delete otherProxy;
  TzbAbstractServerObject::FreeObject(otherDb);
  TzbAbstractServerObject::FreeObject(other);
  EXPECT_TRUE(Stored("f"));
}

}  // namespace
