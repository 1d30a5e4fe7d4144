// Script functions on the stand-in script engine: what a script registers
// becomes callable by name, the loader reads only names below the script
// folder, and one function can be called from many threads.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/zbClasses.h"
#include "platform/zbUnicode.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/expr/zbsqlCondExpCondition.h"
#include "sql/expr/zbsqlBaseFieldRef.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFieldRefTestSupport.h"
#include "tests/sql/zbsqlFunctionTestSupport.h"
#include "tests/sql/zbsqlLoaderTestSupport.h"

namespace {

// MYFUNC(a, b) = a * 10 + b, typed Int32; LATER is registered disabled.
// Every call is recorded with its argument types.
class ScriptFunctionsBase : public ResolverHubFixture {
 protected:
  void SetUp() override {
    ResolverHubFixture::SetUp();
    fOldMaker = zbSetSqlScriptEngineMaker([] { return std::make_unique<TzbStandInScriptEngine>(); });
    Engines.Sql->SetSQLScriptFolder(fFolder.Path());
    TzbStandInProgram program;
    program.Register = [](TzbSQLFunctionInfos& aInfos) {
      aInfos.Add("MYFUNC", std::make_unique<TzbSQLFunctionInfo>("MYFUNC", 2, rttExplicit, true, "MYFUNC(1, 2)",
                                                                 "MYFUNC(a, b)", zbtInt32, 0, 4, "", 0, "", 0));
      aInfos.Add("LATER", std::make_unique<TzbSQLFunctionInfo>("LATER", 0, rttExplicit, false, "", "", zbtInt32, 0,
                                                                4, "", 0, "", 0));
    };
    // The factor 10 makes the argument order visible: (1, 2) gives 12, while (2, 1) would give 21.
    program.Functions["MYFUNC"] = [](const std::vector<Variant>& aArgs) {
      if (aArgs.size() != 2) throw Exception("MYFUNC takes two values");
      return Variant(aArgs[0].AsInteger() * 10 + aArgs[1].AsInteger());
    };
    program.Functions["LATER"] = [](const std::vector<Variant>&) { return Variant(int32_t{5}); };
    TzbStandInScriptEngine::Programs()["myfuncs"] = program;
    TzbStandInScriptEngine::Programs()["empty"] = TzbStandInProgram{};
    WriteScript("funcs.txt", "myfuncs");
  }
  // The hub goes first, while the engine maker and the programs behind its nodes still exist. The
  // program table is static and would otherwise carry over into the next test.
  void TearDown() override {
    zbFreeServerWideResolverHub();  // frees the resolvers it holds
    zbSetSqlScriptEngineMaker(fOldMaker);
    TzbStandInScriptEngine::Programs().clear();
    ResolverHubFixture::TearDown();
  }

  // Makes missing folders, as for sub/more.txt, and replaces an existing file. The stream is a
  // temporary, so the file is closed and complete when the statement ends.
  void WriteScript(const std::string& aName, const std::string& aText) {
    const std::filesystem::path path = std::filesystem::path(fFolder.Path()) / aName;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << aText;
  }
  // A script resolver of the process-wide hub over aName, loaded.
  TzbSQLScriptedResolver& Load(const std::string& aName) {
    // The hub takes the resolver over before loading starts, so one whose load throws is still
    // freed with the hub, and stays in it until then.
    auto* resolver = new TzbAssemblyResolver_Script(nullptr);
    resolver->SetStorageInfo(aName);
    resolver->SetServerEngine(Engines.Server.get());
    zbSqlServerWideResolverHub()->AddResolver(resolver);
    resolver->LoadAllFunctions(nullptr);
    return *resolver;
  }
  std::string LoadError(const std::string& aName) {
    return zbSqlErrorText([&] { Load(aName); });
  }

  TTempFolder fFolder{"zbsqlScript"};
  TzbLoaderEngines Engines;
  TzbSqlScriptEngineMaker fOldMaker;
};

// Calls through field references of a statement whose database asks the
// process-wide hub.
class ScriptFunctions : public ScriptFunctionsBase {
 protected:
  // The base must run first: it frees the old hub, and Proxy keeps a pointer to the one made
  // afterwards.
  void SetUp() override {
    ScriptFunctionsBase::SetUp();
    Proxy = std::make_unique<TzbRefProxy>(World.Log, World.Database);
    Proxy->Hub = zbSqlServerWideResolverHub();
    Statement.SetDatabase(Proxy.get());
    Context = std::make_unique<TzbSqlContext>(Proxy.get(), 0, nullptr);
  }
  // The field references are dropped before the hub, so none of them still holds a function node
  // when the hub is freed.
  void TearDown() override {
    Refs.clear();
    ScriptFunctionsBase::TearDown();
  }

  // Refs owns the result and holds pointers, so the returned reference stays valid when later
  // calls make the vector grow. A wrong argument count does not show here, only when the type or
  // value is asked for.
  TzbSqlFieldRef& Call(const std::string& aName, const std::vector<int32_t>& aArgs) {
    Refs.push_back(std::make_unique<TzbSqlFieldRef>(&Statement));
    TzbSqlFieldRef& ref = *Refs.back();
    ref.SetFieldNameStr(aName);
    for (int32_t arg : aArgs) ref.AddArg(zbTestValueExpr(&ref, Variant(arg), zbtInt32, std::to_string(arg)));
    return ref;
  }

  // The value of a condition text compiled under the statement.
  Variant Evaluate(const std::string& aText) {
    const std::u16string text = zbUtf8ToUtf16(aText);
    TzbSqlParseResult parsed = zbSqlParseCondition(text, TzbSqlParseCaller::FilterOrCheck);
    std::unique_ptr<TzbSqlCondExp> condition = TzbSqlTreeBuilder::CompileConditionText(*parsed.Parser, &Statement);
    return condition->GetValue(Context.get());
  }

  // Members are destroyed in reverse order: Refs before the Statement they point to, and Proxy
  // before the World it was built from.
  TzbBatchWorld World;
  std::unique_ptr<TzbRefProxy> Proxy;
  TzbColumnsStatement Statement;
  std::unique_ptr<TzbSqlContext> Context;
  std::vector<std::unique_ptr<TzbSqlFieldRef>> Refs;
};

TEST_F(ScriptFunctions, RegisteredFunctionsAreCalledWithTheirTypedArguments) {
  EXPECT_NE(GetClass("TzbAssemblyResolver_Script"), nullptr);
  std::vector<TzbFieldType> seen;
  // Any argument that is not varInteger is noted as zbtBoolean, which is enough to fail the
  // comparison below. The vector is held by reference, so this function must not run after the
  // test body.
  TzbStandInScriptEngine::Programs()["myfuncs"].Functions["MYFUNC"] = [&seen](const std::vector<Variant>& aArgs) {
    for (const Variant& arg : aArgs) seen.push_back(arg.VarType() == varInteger ? zbtInt32 : zbtBoolean);
    return Variant(aArgs.at(0).AsInteger() * 10 + aArgs.at(1).AsInteger());
  };
  TzbSQLScriptedResolver& resolver = Load("funcs.txt");
  EXPECT_EQ(resolver.ScriptName(), "funcs.txt");
  EXPECT_EQ(resolver.FunctionType(), zbsft_Script);

  TzbSqlFieldRef& call = Call("myfunc", {1, 2});
  EXPECT_EQ(call.GetType(Context.get()), zbtInt32);
  EXPECT_EQ(call.GetValue(Context.get()).AsInteger(), 12);
  // Two entries mean one run: asking for the type did not call the script, and asking for the
  // value called it once.
  EXPECT_EQ(seen, (std::vector<TzbFieldType>{zbtInt32, zbtInt32}));
  EXPECT_EQ(Evaluate("MYFUNC(1, 2)").AsInteger(), 12);
  EXPECT_TRUE(Evaluate("MyFunc(3, 4) = 34").AsBoolean());
  EXPECT_EQ(zbSqlErrorText([&] { Evaluate("MYFUNC(1)"); }),
            "Incorrect number of arguments between declaration and use:MYFUNC at line 1, pos 1");

  TzbSqlFieldRef& short_ = Call("MYFUNC", {1});
  EXPECT_EQ(zbSqlErrorText([&] { short_.GetType(Context.get()); }),
            "Incorrect number of arguments between declaration and use:MYFUNC");

  // Registered disabled, added enabled.
  EXPECT_EQ(Call("LATER", {}).GetValue(Context.get()).AsInteger(), 5);

  // A script is read once: a changed file or a second load adds nothing.
  WriteScript("funcs.txt", "empty");
  resolver.LoadAllFunctions(nullptr);
  EXPECT_EQ(resolver.FunctionCount(), 2);
}

TEST_F(ScriptFunctions, AnEnabledBuiltinOfTheSameNameWins) {
  // The tag shows in the value which function ran: the built-in gives 1 + 2 + 100 = 103, the
  // script 1 * 10 + 2 = 12.
  Builtins().AddFunction(nullptr, "MYFUNC", "", "", "", "", "", zbsft_Internal, zbTestAddFunc(100), false);
  Load("funcs.txt");
  TzbBaseSqlFunctionResolver* storage = nullptr;
  EXPECT_EQ(TagOf(*zbSqlServerWideResolverHub(), "MYFUNC", &storage), 100);
  EXPECT_EQ(storage, &Builtins());
  EXPECT_EQ(Call("MYFUNC", {1, 2}).GetValue(Context.get()).AsInteger(), 103);

  Builtins().DisableAll();
  EXPECT_EQ(Call("MYFUNC", {1, 2}).GetValue(Context.get()).AsInteger(), 12);
}

TEST_F(ScriptFunctions, OnlyNamesBelowTheScriptFolderAreRead) {
  WriteScript("sub/more.txt", "myfuncs");
  // Both spellings reach the same file, through two resolvers of one hub; each counts its own 2
  // functions although the names repeat.
  EXPECT_EQ(Load("sub/more.txt").FunctionCount(), 2);
  EXPECT_EQ(Load("sub\\more.txt").FunctionCount(), 2);

  const std::string folder = fFolder.Path() + "/";
  // The form of the name decides, not where it leads: the full path of funcs.txt is refused though
  // that file lies in the folder. The name sub/../../funcs.txt goes one level down and two up, so
  // it ends above the folder.
  for (const std::string& name : std::vector<std::string>{"/etc/passwd", fFolder.Path() + "/funcs.txt", std::string("\\\\server\\share\\f.txt"),
                                 std::string("//server/share/f.txt"), std::string("C:\\udf\\funcs.txt"),
                                 std::string("C:funcs.txt"), std::string("..\\funcs.txt"),
                                 std::string("sub/../../funcs.txt"), std::string("..")}) {
    EXPECT_EQ(LoadError(name),
              "The assembly \"" + name + "\" must be named relative to the folder \"" + folder + "\"")
        << name;
  }
}

TEST_F(ScriptFunctions, LoadFailuresNameTheFile) {
  WriteScript("bad.txt", "myfuncs {$FAIL}");
  EXPECT_EQ(LoadError("bad.txt"), "The script \"bad.txt\" does not compile: [Error] (1:1): Syntax error");
  EXPECT_EQ(LoadError("missing.txt"),
            "Cannot open file \"" + fFolder.Path() + "/missing.txt\". The file cannot be read");

  // An empty maker stands for no engine. The file funcs.txt exists and loads in other tests, so
  // the error can only concern the engine.
  zbSetSqlScriptEngineMaker(TzbSqlScriptEngineMaker());
  EXPECT_EQ(LoadError("funcs.txt"), "No script engine is installed");
}

TEST_F(ScriptFunctions, TheDefaultFolderIsSqlScripts) {
  TzbSqlEngine fresh;
  EXPECT_EQ(zbSqlScriptFolder(&fresh), "SQLScripts/");
  EXPECT_EQ(zbSqlScriptFolder(nullptr), "SQLScripts/");
  // An empty setting counts as not set, like the null engine above. Each answer here ends in one
  // slash, so a script name can follow directly.
  fresh.SetSQLScriptFolder("");
  EXPECT_EQ(zbSqlScriptFolder(&fresh), "SQLScripts/");
  fresh.SetSQLScriptFolder("/srv/scripts");
  EXPECT_EQ(zbSqlScriptFolder(&fresh), "/srv/scripts/");
}

TEST_F(ScriptFunctions, EachCompiledNodeUnloadsItsLibrariesWhenFreed) {
  Load("funcs.txt");
  EXPECT_EQ(Call("MYFUNC", {1, 2}).GetValue(Context.get()).AsInteger(), 12);
  // A reference still holding the node would keep it alive past the hub, and the count would not
  // move.
  Refs.clear();
  // The counter is static and other tests raise it too, so only the difference belongs to this
  // one.
  const int32_t before = TzbStandInScriptEngine::Unloads().load();
  zbFreeServerWideResolverHub();
  // MYFUNC compiled its engine; LATER never ran.
  EXPECT_EQ(TzbStandInScriptEngine::Unloads().load() - before, 1);
}

// One script function node is shared by every statement; its engine is
// entered by one thread at a time.
using ScriptFunctionThreads = ScriptFunctionsBase;

TEST_F(ScriptFunctionThreads, OneFunctionCalledFromManyThreads) {
  Load("funcs.txt");
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef node = zbSqlServerWideResolverHub()->LookupFunction("MYFUNC", nullptr, storage);
  ASSERT_TRUE(node);
  std::atomic<int32_t> wrong{0};
  std::vector<std::string> errors(8);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // An exception leaving a thread function would end the whole process, so its text goes into
      // the slot of this thread, which no other thread writes, and is checked after the join.
      try {
        // Each thread fills a list of its own; the node is what they contend for.
        TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
        for (int32_t i = 0; i < 200; ++i) {
          args->SetValue(0, Variant(t), nullptr, zbtInt32, 4);
          args->SetValue(1, Variant(i % 10), nullptr, zbtInt32, 4);
          // With t = 3 and i = 17 the result must be 3 * 10 + 7 = 37. As i % 10 stays below 10, no
          // other thread expects that value, so arguments mixed up between threads are counted as
          // wrong.
          if (node->GetValue(args.Get(), nullptr, nullptr).AsInteger() != t * 10 + i % 10) ++wrong;
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  // The threads use locals of this test by reference, so all must have ended before the results
  // are read and the locals go.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string& error : errors) EXPECT_EQ(error, "");
}

}  // namespace
