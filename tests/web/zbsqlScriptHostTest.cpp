// The SQL script engine: the declarations of its units in its import order,
// and function scripts that SQL statements call.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sql/zbsqlFunctionsScript.h"
#include "tests/script/zbscrBindingHarness.h"
#include "tests/sql/zbsqlLoaderTestSupport.h"
#include "tests/sql/zbsqlQueryTestSupport.h"
#include "web/zbsqlScriptHost.h"

namespace {

TEST(SqlScriptHostBindings, EveryRowCompilesAsItsTableSaysInTheHost) {
  zbCheckBindingConformance(kzbHostSQLScriptEngine, zbSQLScriptHostUnits());
}

}  // namespace

namespace {

// A table t (a) of three rows and a script file whose RegisterSQLFunctions
// adds MYFUNC(a, b) = a * 10 + b, ISNUL(a) and FAILS(a), which raises for 2.
class SqlScriptFunctions : public zbQueryTest::TQueryTest {
 protected:
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    Engines.Sql->SetSQLScriptFolder(fFolder.Path());
    Table("t", {"a"}, {{1}, {2}, {3}});
    Write("funcs.pas", kFunctions);
  }
  void TearDown() override {
    zbFreeServerWideResolverHub();
    zbQueryTest::TQueryTest::TearDown();
  }

  void Write(const std::string& aName, const std::string& aText) {
    std::ofstream(std::filesystem::path(fFolder.Path()) / aName) << aText;
  }
  TzbSQLScriptedResolver& Load(const std::string& aName) {
    auto* resolver = new TzbAssemblyResolver_Script(nullptr);
    resolver->SetStorageInfo(aName);
    resolver->SetServerEngine(Engines.Server.get());
    zbSqlServerWideResolverHub()->AddResolver(resolver);
    resolver->LoadAllFunctions(nullptr);
    return *resolver;
  }

  static constexpr const char* kFunctions =
      "function MYFUNC(a, b: Integer): Integer;\n"
      "begin\n"
      "  Result := a * 10 + b;\n"
      "end;\n"
      "function ISNUL(a: Variant): Integer;\n"
      "begin\n"
      "  if VarIsNull(a) then Result := 1 else Result := 0;\n"
      "end;\n"
      "function FAILS(a: Integer): Integer;\n"
      "begin\n"
      "  if a = 2 then Raise(7, 'two is refused');\n"
      "  Result := a;\n"
      "end;\n"
      "procedure RegisterSQLFunctions;\n"
      "begin\n"
      "  RegisteredSQLFunctions.AddObject('MYFUNC', TzbSQLFunctionInfo.Create('MYFUNC', 2, rttExplicit, True,\n"
      "    'MYFUNC(1, 2)', 'MYFUNC(a, b)', zbtInt32, 0, 4, '', 0, '', 0));\n"
      "  RegisteredSQLFunctions.AddObject('ISNUL', TzbSQLFunctionInfo.Create('ISNUL', 1, rttExplicit, True,\n"
      "    '', '', zbtInt32, 0, 4, '', 0, '', 0));\n"
      "  RegisteredSQLFunctions.AddObject('FAILS', TzbSQLFunctionInfo.Create('FAILS', 1, rttExplicit, True,\n"
      "    '', '', zbtInt32, 0, 4, '', 0, '', 0));\n"
      "end;\n"
      "begin\n"
      "end.\n";

  TTempFolder fFolder{"zbsqlScriptHost"};
  TzbLoaderEngines Engines;
};

TEST_F(SqlScriptFunctions, AStatementCallsTheScriptWithItsArguments) {
  TzbSQLScriptedResolver& resolver = Load("funcs.pas");
  EXPECT_EQ(resolver.ScriptName(), "funcs.pas");
  EXPECT_EQ(resolver.FunctionCount(), 3);
  EXPECT_EQ(Rows("SELECT MYFUNC(1, 2) FROM t"), (std::vector<std::string>{"12", "12", "12"}));
  EXPECT_EQ(Rows("SELECT MYFUNC(a, 5) FROM t"), (std::vector<std::string>{"15", "25", "35"}));
  EXPECT_EQ(Rows("SELECT ISNUL(NULL), ISNUL(a) FROM t WHERE a = 1"), (std::vector<std::string>{"1|0"}));
  EXPECT_NE(Failure("SELECT MYFUNC(1) FROM t").find("Incorrect number of arguments"), std::string::npos);
}

TEST_F(SqlScriptFunctions, ARaiseInsideTheScriptFailsThatStatementAndTheFunctionStaysUsable) {
  Load("funcs.pas");
  EXPECT_NE(Failure("SELECT FAILS(a) FROM t").find("two is refused"), std::string::npos);
  EXPECT_EQ(Rows("SELECT FAILS(a) FROM t WHERE a <> 2"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(SqlScriptFunctions, AScriptThatDoesNotCompileNamesItsFile) {
  Write("bad.pas", "procedure RegisterSQLFunctions; begin nosuch; end; begin end.");
  const std::string error = zbSqlErrorText([&] { Load("bad.pas"); });
  EXPECT_EQ(error.rfind("The script \"bad.pas\" does not compile: ", 0), 0u) << error;
  EXPECT_NE(error.find("nosuch"), std::string::npos) << error;
}

}  // namespace

namespace {

// One scripted function node is shared by every statement that calls it:
// its calls wait for each other on the node's lock, while the nodes of two
// script files run side by side.
using SqlScriptFunctionThreads = SqlScriptFunctions;

TEST_F(SqlScriptFunctionThreads, OneFunctionFromEightThreadsAndTwoFilesInParallel) {
  Write("plus.pas",
        "function PLUS1(a: Integer): Integer; begin Result := a + 1; end;\n"
        "procedure RegisterSQLFunctions; begin\n"
        "  RegisteredSQLFunctions.AddObject('PLUS1', TzbSQLFunctionInfo.Create('PLUS1', 1, rttExplicit, True,\n"
        "    '', '', zbtInt32, 0, 4, '', 0, '', 0));\n"
        "end;\nbegin end.\n");
  Load("funcs.pas");
  Load("plus.pas");
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef myfunc = zbSqlServerWideResolverHub()->LookupFunction("MYFUNC", nullptr, storage);
  TzbSqlFuncRef plus1 = zbSqlServerWideResolverHub()->LookupFunction("PLUS1", nullptr, storage);
  ASSERT_TRUE(myfunc);
  ASSERT_TRUE(plus1);
  std::atomic<int32_t> wrong{0};
  std::vector<std::string> errors(10);
  std::vector<std::thread> threads;
  // Eight threads on MYFUNC, two on PLUS1.
  for (int32_t t = 0; t < 10; ++t)
    threads.emplace_back([&, t] {
      try {
        const bool plus = t >= 8;
        TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
        for (int32_t i = 0; i < 100; ++i) {
          args->SetValue(0, Variant(t), nullptr, zbtInt32, 4);
          args->SetValue(1, Variant(i % 10), nullptr, zbtInt32, 4);
          const int32_t got = (plus ? plus1 : myfunc)->GetValue(args.Get(), nullptr, nullptr).AsInteger();
          if (got != (plus ? t + 1 : t * 10 + i % 10)) ++wrong;
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string& error : errors) EXPECT_EQ(error, "");
}

}  // namespace
