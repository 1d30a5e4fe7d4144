// The SQL script engine: the declarations of its units in its import order,
// and function scripts that SQL statements call.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/zbsdTypes.h"
#include "foundation/zbllOutputCache.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "sql/builder/zbSQLParseInternal.h"
#include "sql/define/zbsqlDataDef.h"
#include "sql/expr/zbsqlFunctionsScript.h"
#include "sql/routines/zbsqlPSM.h"
#include "tests/script/zbscrBindingHarness.h"
#include "tests/sql/zbsqlLoaderTestSupport.h"
#include "tests/sql/zbsqlQueryTestSupport.h"
#include "bindings/uPSI_zbsdTypes.h"
#include "bindings/uPSI_zbsqlPSM.h"
#include "bindings/zbsqlScriptHost.h"

namespace {

// The comparison itself is done in the shared harness. This test hands it the engine kind and the
// same unit list the host publishes, so a unit that joins that list is checked without a change
// here.
TEST(SqlScriptHostBindings, EveryRowCompilesAsItsTableSaysInTheHost) {
  zbCheckBindingConformance(kzbHostSQLScriptEngine, zbSQLScriptHostUnits());
}

}  // namespace

namespace {

// A table t (a) of three rows and a script file whose RegisterSQLFunctions
// adds MYFUNC(a, b) = a * 10 + b, ISNUL(a) and FAILS(a), which raises for 2.
class SqlScriptFunctions : public zbQueryTest::TQueryTest {
 protected:
  // A fatal failure inside the base SetUp only returns from that function, so it has to be asked
  // for before Engines is used. The script folder is set before the first Load, which passes a
  // bare file name and no path.
  void SetUp() override {
    zbQueryTest::TQueryTest::SetUp();
    if (HasFatalFailure()) return;
    Engines.Sql->SetSQLScriptFolder(fFolder.Path());
    Table("t", {"a"}, {{1}, {2}, {3}});
    Write("funcs.pas", kFunctions);
  }
  // The hub is server-wide and would carry its functions into the next test. Its resolvers also
  // hold a plain pointer to this fixture's server engine, so it is freed here, while Engines still
  // exists and before the base class tears down.
  void TearDown() override {
    zbFreeServerWideResolverHub();
    zbQueryTest::TQueryTest::TearDown();
  }

  // The stream is a temporary, closed at the end of the statement, so the file is complete on disk
  // when a following Load reads it. Writing a name again replaces the old text.
  void Write(const std::string& aName, const std::string& aText) {
    std::ofstream(std::filesystem::path(fFolder.Path()) / aName) << aText;
  }
  // Registers one script file with the hub and loads its functions. The name and the server engine
  // are set before LoadAllFunctions needs them. The resolver joins the hub before loading, so a
  // script that fails to compile throws out of here with the resolver already in the hub, not lost
  // in a local pointer. The returned reference is good until TearDown frees the hub.
  TzbSQLScriptedResolver& Load(const std::string& aName) {
    auto* resolver = new TzbAssemblyResolver_Script(nullptr);
    resolver->SetStorageInfo(aName);
    resolver->SetServerEngine(Engines.Server.get());
    zbSqlServerWideResolverHub()->AddResolver(resolver);
    resolver->LoadAllFunctions(nullptr);
    return *resolver;
  }

  // The functions reach SQL through RegisterSQLFunctions, not through the main block, which is
  // empty. The second argument of each Create is the argument count: 2 for MYFUNC, 1 for the
  // others. ISNUL takes a Variant so that a NULL can arrive in the script as such, where an
  // Integer parameter could not show it.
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

  // Declared before Engines and so destroyed after it: the folder object outlasts the engines that
  // were pointed at its path.
  TTempFolder fFolder{"zbsqlScriptHost"};
  TzbLoaderEngines Engines;
};

TEST_F(SqlScriptFunctions, AStatementCallsTheScriptWithItsArguments) {
  TzbSQLScriptedResolver& resolver = Load("funcs.pas");
  EXPECT_EQ(resolver.ScriptName(), "funcs.pas");
  // One for each AddObject call in RegisterSQLFunctions.
  EXPECT_EQ(resolver.FunctionCount(), 3);
  // Constant arguments are computed once per row: 1 * 10 + 2 gives 12 for each of the three rows.
  // With the column as first argument, the rows 1, 2 and 3 give 15, 25 and 35, which shows both
  // the argument order and that the value of the current row is passed.
  EXPECT_EQ(Rows("SELECT MYFUNC(1, 2) FROM t"), (std::vector<std::string>{"12", "12", "12"}));
  EXPECT_EQ(Rows("SELECT MYFUNC(a, 5) FROM t"), (std::vector<std::string>{"15", "25", "35"}));
  // The 1 in the first column shows that a NULL argument still calls the script and is not turned
  // into a NULL result beforehand. Rows joins the columns of a row with a bar.
  EXPECT_EQ(Rows("SELECT ISNUL(NULL), ISNUL(a) FROM t WHERE a = 1"), (std::vector<std::string>{"1|0"}));
  EXPECT_NE(Failure("SELECT MYFUNC(1) FROM t").find("Incorrect number of arguments"), std::string::npos);
}

TEST_F(SqlScriptFunctions, ARaiseInsideTheScriptFailsThatStatementAndTheFunctionStaysUsable) {
  Load("funcs.pas");
  // Row 1 would succeed, but the raise on row 2 fails the statement as a whole, and the script's
  // own message is part of the error text.
  EXPECT_NE(Failure("SELECT FAILS(a) FROM t").find("two is refused"), std::string::npos);
  // Runs on the same loaded resolver, with no second Load, so it would fail if the raise had left
  // the script's executor in a broken state. The row with 2 is filtered out and the function
  // returns 1 and 3 unchanged.
  EXPECT_EQ(Rows("SELECT FAILS(a) FROM t WHERE a <> 2"), (std::vector<std::string>{"1", "3"}));
}

TEST_F(SqlScriptFunctions, AScriptThatDoesNotCompileNamesItsFile) {
  // The syntax is correct but the identifier nosuch is declared nowhere, so the error comes from
  // the compiler while Load runs, before a statement could call anything.
  Write("bad.pas", "procedure RegisterSQLFunctions; begin nosuch; end; begin end.");
  const std::string error = zbSqlErrorText([&] { Load("bad.pas"); });
  // Searching backwards from position 0 can match only at the start, so this checks that the
  // message begins with the file name and does not merely contain it.
  EXPECT_EQ(error.rfind("The script \"bad.pas\" does not compile: ", 0), 0u) << error;
  EXPECT_NE(error.find("nosuch"), std::string::npos) << error;
}

}  // namespace

namespace {

// One scripted function node is shared by every statement that calls it:
// its calls wait for each other on the node's lock, while the nodes of two
// script files run side by side.
using SqlScriptFunctionThreads = SqlScriptFunctions;

// The alias gives this test a suite name of its own in googletest while the fixture remains the
// same class. The nodes are looked up once and called directly, without SQL statements, so the
// threads meet in the script call itself.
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
  // Both references are dereferenced in the threads, where a fatal assertion could not stop the
  // test, so they are checked before a thread starts.
  ASSERT_TRUE(myfunc);
  ASSERT_TRUE(plus1);
  // The counter is shared by the threads and therefore atomic. The error texts need no lock,
  // because each thread writes only the slot of its own number and the vector is not resized while
  // they run.
  std::atomic<int32_t> wrong{0};
  std::vector<std::string> errors(10);
  std::vector<std::thread> threads;
  // Eight threads on MYFUNC, two on PLUS1.
  for (int32_t t = 0; t < 10; ++t)
    threads.emplace_back([&, t] {
      // An exception that leaves a thread function ends the whole process, so its text is kept for
      // the main thread to report. It also ends the loop of that one thread.
      try {
        const bool plus = t >= 8;
        // Each thread fills its own argument list; only the function node is shared. Both slots
        // are set for PLUS1 too, although its script declares just one parameter.
        TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
        for (int32_t i = 0; i < 100; ++i) {
          args->SetValue(0, Variant(t), nullptr, zbtInt32, 4);
          args->SetValue(1, Variant(i % 10), nullptr, zbtInt32, 4);
          const int32_t got = (plus ? plus1 : myfunc)->GetValue(args.Get(), nullptr, nullptr).AsInteger();
          // For MYFUNC the tens come from the thread and the last digit from the iteration, so a
          // call that picked up another call's arguments shows in the result. Thread 3 at i = 27
          // expects 3 * 10 + 7 = 37. Thread 8 calls PLUS1 and expects 9 in each round.
          if (got != (plus ? t + 1 : t * 10 + i % 10)) ++wrong;
        }
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  // The joins come before the checks because the error strings are plain memory: only after a join
  // are that thread's writes visible here.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const std::string& error : errors) EXPECT_EQ(error, "");
}

}  // namespace

namespace {

// Scripts run on the host with an output cache; node globals bound by the
// host's variable events.
class SqlScriptHostScripts : public ::testing::Test {
 protected:
  // The cache and the host are created with fRoot as owner. Both variable events read fGlobals
  // when they fire, so a Bind made after SetUp still counts for the next Run. The first event
  // declares a name with its class, the second attaches the instance; both walk the same map, so
  // no name is set that was not declared.
  void SetUp() override {
    fCache = new TzbSimpleOutputCache(fRoot);
    // Appends, since one script may flush more than once; Run clears the text between scripts.
    fCache->SetOnFlush([this](TObject*, const std::string& aText) { fOut += aText; });
    fHost = new TzbSQLScriptHost(fRoot);
    fHost->SetOutput(fCache);
    fHost->SetOnAddVariable([this](TzbScript& aScript) {
      for (const auto& [name, node] : fGlobals) aScript.AddRegisteredVariable(name, node.first);
    });
    fHost->SetOnInitVariable([this](TzbScript& aScript) {
      for (const auto& [name, node] : fGlobals) aScript.SetVarToInstance(name, node.second);
    });
  }
  // Frees the cache and the host through their owner while the fixture is still whole, since their
  // callbacks capture this. The parse trees are members and go later, so bound nodes outlive the
  // host that refers to them.
  void TearDown() override { fRoot->Free(); }

  // Returns whether the script compiled and ran. Afterwards fOut holds only this run's text: what
  // the script wrote or, on failure, the error message, which is why tests print fOut when an
  // expectation fails.
  bool Run(const std::string& aText) {
    TStringList lines;
    lines.SetText(aText);
    fHost->SetScript(lines);
    fOut.clear();
    return fHost->Process();
  }
  // The first statement of aSql, compiled; the text outlives the tree.
  TzbSqlRootNode* Compile(const std::string& aSql) {
    // Text and parse result are each held on the heap, so a later Compile that grows the vectors
    // moves only the pointers and nodes returned earlier stay valid. The caller borrows the node
    // and must not free it.
    fTexts.push_back(std::make_unique<std::u16string>(zbUtf8ToUtf16(aSql)));
    fParsed.push_back(std::make_unique<TzbSqlParseResult>(
        zbSqlParseText(*fTexts.back(), TzbSqlParseCaller::StatementPreparation)));
    return fParsed.back()->Parser->Compile()->Statement(0);
  }
  // aClass is the class name as scripts know it, and nothing here compares it with the real type
  // of aNode, so the caller must pair them correctly. The node is borrowed, and binding a name
  // again replaces the earlier entry.
  void Bind(const std::string& aName, const std::string& aClass, TObject* aNode) { fGlobals[aName] = {aClass, aNode}; }

  TzbComponent* fRoot = new TzbComponent(nullptr);
  TzbSimpleOutputCache* fCache = nullptr;
  TzbSQLScriptHost* fHost = nullptr;
  std::string fOut;
  std::map<std::string, std::pair<std::string, TObject*>> fGlobals;
  std::vector<std::unique_ptr<std::u16string>> fTexts;
  // Members are destroyed in reverse order, so the trees go before the texts in fTexts that they
  // refer to. Swapping the two declarations would break that.
  std::vector<std::unique_ptr<TzbSqlParseResult>> fParsed;
};

TEST_F(SqlScriptHostScripts, DeclarationsReadAsTheEngineHasThem) {
  struct TCase {
    const char* Script;
    const char* Out;  // empty: the script must fail, and the text holds Fails
    const char* Fails = "";
  };
  // Expected outputs are ordinals written back to back: 0302 is 0, 30 and 2, and G106 is the name
  // G, count 1, Enabled as 0 and rttCursor as 6. Most failing cases put the member behind "if
  // False then", so no object is ever touched and a failure can only come from the compiler. That
  // separates a member the compiler does not know from a call that would fail on an unset
  // variable.
  const TCase cases[] = {
      {"begin Output.Write(IntToStr(zbcStringTypes) + ' ' + IntToStr(zbcVariableLengthTypes)); end.", "31 31"},
      {"begin Output.Write(IntToStr(Ord(zbtBoolean)) + IntToStr(Ord(zbtFmtBCD)) + IntToStr(Ord(zbltWriteLock))); end.",
       "0302"},
      {"var I: TzbSQLFunctionInfo; begin\n"
       "I := TzbSQLFunctionInfo.Create('F', 3, rttAsArg2x, True, 'ex', 'syn', zbtInt64, 2, 8, 'cs', 1252, 'co', 9);\n"
       "Output.Write(I.FunctionName + ' ' + IntToStr(I.ArgCount) + ' ' + IntToStr(Ord(I.ReturnType)) + ' ' +\n"
       "  IntToStr(Ord(I.Enabled)) + ' ' + I.Example + ' ' + I.Syntax);\n"
       "I.FunctionName := 'G'; I.ArgCount := 1; I.Enabled := False; I.ReturnType := rttCursor;\n"
       "Output.Write(' ' + I.FunctionName + IntToStr(I.ArgCount) + IntToStr(Ord(I.Enabled)) + IntToStr(Ord(I.ReturnType)));\n"
       "I.Free; end.",
       "F 3 2 1 ex syn G106"},
      {"var R: TzbSQLScriptedResolver; begin R := TzbSQLScriptedResolver.Create('ignored text');\n"
       "Output.Write('[' + R.ScriptName + ']'); TObject(R).Free; end.",
       "[]"},
      {"var C: TzbSqlRoutineCharacteristics; begin C.NullBehavior := nbCalledWithNulls; C.IsCLR := True;\n"
       "Output.Write(IntToStr(Ord(C.NullBehavior)) + IntToStr(Ord(C.IsCLR)) + IntToStr(Ord(saModifiesData))); end.",
       "213"},
      // Known to the compiler, no run-time class.
      {"var H: TzbGlobalSQLScriptedResolverHub; begin H := nil; Output.Write('named'); end.", "named"},
      {"var H: TzbGlobalSQLScriptedResolverHub; begin H.Free; end.", nullptr, ""},
      // SetupStorage names a type no unit declares: the compiler drops it.
      {"var H: TzbGlobalSQLScriptedResolverHub; begin H.SetupStorage(nil); end.", nullptr, "SetupStorage"},
      {"var E: TzbSQLScriptEngine; L: TzbSQLFunctionInfos; begin if False then L := E.Functions; end.", nullptr,
       "Functions"},
      {"var F: TzbSqlAbstractFunc; b: Boolean; begin if False then b := F.IsDeterministic; end.", nullptr,
       "IsDeterministic"},
      {"var F: TzbSqlAbstractFunc; v: Variant; begin if False then v := F.GetValue(nil, nil, nil); end.", nullptr,
       "GetValue"},
      {"var X: TzbSqlExecStatement; begin if False then X.Clear; end.", nullptr, "Clear"},
      {"var X: TzbSqlExecStatement; b: Boolean; begin if False then b := X.FunctionCall; end.", nullptr,
       "FunctionCall"},
      {"var X: TzbSqlExecStatement; i: Integer; begin if False then i := X.ParmCount; end.", nullptr, "ParmCount"},
      {"var X: TzbSqlExecStatement; s: string; begin if False then s := X.ProcNameStr; end.", nullptr, "ProcNameStr"},
      {"var X: TzbSqlExecStatement; v: Variant; begin if False then v := X.ProcName; end.", nullptr, "ProcName"},
      {"var X: TzbSqlExecStatement; v: Variant; begin if False then v := X.Parm[0]; end.", nullptr, "Parm"},
      {"var P: TzbSqlCREATEPROC; i: Integer; begin if False then i := P.ParmCount; end.", nullptr, "ParmCount"},
      {"var P: TzbSqlCREATEPROC; d: TzbSqlParmDef; begin if False then d := P.Parm[0]; end.", nullptr, "Parm"},
      {"var L: TzbSqlLogStatement; i: Integer; begin if False then i := L.ParmCount; end.", nullptr, "ParmCount"},
      {"var L: TzbSqlLogStatement; v: Variant; begin if False then v := L.Parm[0]; end.", nullptr, "Parm"},
  };
  // All cases share one host, so a case after a failing one also shows that the host can be used
  // again. The checks are non-fatal to let the remaining cases run, and the trace names the script
  // concerned.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    const bool ok = Run(c.Script);
    // A null Out, not an empty one, marks a script that has to fail.
    if (c.Out) {
      EXPECT_TRUE(ok) << fOut;
      EXPECT_EQ(fOut, c.Out);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(fOut.find(c.Fails), std::string::npos) << fOut;
    }
  }
}

// Every enumeration of the engine types and stored-module units, value for
// value, against the engine's own ordinals.
TEST_F(SqlScriptHostScripts, EveryEnumerationHasTheEnginesOrdinals) {
// Takes the name and the value from the same token, so the text compared with the script
// declaration cannot drift from the constant whose ordinal is used.
#define ZB_ORD(x) {#x, static_cast<int>(x)}
  using TValues = std::vector<std::pair<std::string, int>>;
  TValues fieldTypes;
  // The value is the index here, so for this enumeration the comparison below is about the order
  // and spelling of the engine's name table.
  for (int i = 0; i < zbFieldTypeCount; ++i) fieldTypes.push_back({zbFieldTypeMemberNames[i], i});
  TValues conflicts;
  // These names are spelled out and numbered by position. The engine's own table serves only to
  // check the count, so a new conflict type there stops the test until this list follows.
  const char* const conflictNames[] = {"lctUnknown", "lctRecordLock", "lctReadLock", "lctWriteLock", "lctTransaction"};
  for (size_t i = 0; i < std::size(conflictNames); ++i) conflicts.push_back({conflictNames[i], static_cast<int>(i)});
  ASSERT_EQ(conflicts.size(), zbLockConflictNames.size());
  const std::map<std::string, TValues> engine = {
      {"TzbRecordGetBatchExOption", {ZB_ORD(gboBlobs), ZB_ORD(gboBookmarks), ZB_ORD(gboBackwards)}},
      {"TzbFieldType", fieldTypes},
      {"TzbOpenMode", {ZB_ORD(omReadOnly), ZB_ORD(omWriteOnly), ZB_ORD(omReadWrite)}},
      {"TzbShareMode", {ZB_ORD(smExclusive), ZB_ORD(smShared), ZB_ORD(smShareRead)}},
      {"TzbLockType", {ZB_ORD(zbltNoLock), ZB_ORD(zbltReadLock), ZB_ORD(zbltWriteLock)}},
      {"TzbLockPresent", {ZB_ORD(lpNotAtAll), ZB_ORD(lpYesByUs), ZB_ORD(lpYesByAnother)}},
      {"TzbSearchKeyAction",
       {ZB_ORD(skaEqualFirst), ZB_ORD(skaGreaterEqual), ZB_ORD(skaGreater), ZB_ORD(skaEqualLast),
        ZB_ORD(skaSmallerEqual), ZB_ORD(skaSmaller), ZB_ORD(skaAnyEqual), ZB_ORD(skaAnyGreaterEqual),
        ZB_ORD(skaAnyGreater), ZB_ORD(skaAnySmallerEqual), ZB_ORD(skaAnySmaller)}},
      {"TzbBlobCopyMode", {ZB_ORD(zbbcmNoCopy), ZB_ORD(zbbcmCopyFull), ZB_ORD(zbbcmCreateLink)}},
      {"TzbParamType",
       {ZB_ORD(zbptUnknown), ZB_ORD(zbptInput), ZB_ORD(zbptOutput), ZB_ORD(zbptInputOutput), ZB_ORD(zbptResult)}},
      {"TzbStatementType", {ZB_ORD(stQuery), ZB_ORD(stStoredProcedure)}},
      {"TzbRecordCountOption",
       {ZB_ORD(rcoTotalRecordCount), ZB_ORD(rcoTotalKeyCount), ZB_ORD(rcoRangedKeyCount),
        ZB_ORD(rcoServerFilteredKeyCount), ZB_ORD(rcoClientFilteredKeyCount)}},
      {"TzbIndexPathPosition",
       {ZB_ORD(ippUnknown), ZB_ORD(ippBof), ZB_ORD(ippOnCrackBefore), ZB_ORD(ippOnCrackAfter), ZB_ORD(ippOnKey),
        ZB_ORD(ippEof)}},
      {"TzbClassListType",
       {ZB_ORD(setAutoIncEngines), ZB_ORD(setBlobEngines), ZB_ORD(setIndicesEngines), ZB_ORD(setEncryptionEngines),
        ZB_ORD(setDefaultDescriptors), ZB_ORD(setValidationDescriptors), ZB_ORD(setRecordDescriptors),
        ZB_ORD(setRIActionDescriptors)}},
      {"TzbLockResult",
       {ZB_ORD(lrGrantedNew), ZB_ORD(lrGrantedExisting), ZB_ORD(lrConflictUnknown), ZB_ORD(lrConflictCursorWriteLock),
        ZB_ORD(lrConflictCursorReadLockSingle), ZB_ORD(lrConflictCursorReadLockMultiple),
        ZB_ORD(lrConflictCursorRecordLockSingle), ZB_ORD(lrConflictCursorRecordLockMultiple),
        ZB_ORD(lrConflictTransaction)}},
      {"TzbLockRequestType", {ZB_ORD(lrtRecordLock), ZB_ORD(lrtReadLock), ZB_ORD(lrtWriteLock)}},
      {"TzbLockConflictType", conflicts},
      {"TzbSqlNullBehavior", {ZB_ORD(nbNone), ZB_ORD(nbNullOnNull), ZB_ORD(nbCalledWithNulls)}},
      {"TzbSqlAccessIndicator",
       {ZB_ORD(saNoSQL), ZB_ORD(saContainsSQL), ZB_ORD(saReadsData), ZB_ORD(saModifiesData)}},
      {"TzbSqlParmMode", {ZB_ORD(pmIn), ZB_ORD(pmOut), ZB_ORD(pmInOut)}},
      {"TzbSqlReturnTypeType",
       {ZB_ORD(rttExplicit), ZB_ORD(rttAsArg1x), ZB_ORD(rttAsArg2x), ZB_ORD(rttPromotedInt), ZB_ORD(rttPromotedFloat),
        ZB_ORD(rttPromotedText), ZB_ORD(rttCursor)}},
      {"TzbSqlTriggerType", {ZB_ORD(ttBefore), ZB_ORD(ttAfter)}},
      {"TzbSqlTriggerIntercept", {ZB_ORD(tiInsert), ZB_ORD(tiUpdate), ZB_ORD(tiDelete)}},
      {"TzbSqlRoutineType", {ZB_ORD(rtAny), ZB_ORD(rtProcedure), ZB_ORD(rtFunction)}},
      {"TzbSqlValueSourceType", {ZB_ORD(vstNull), ZB_ORD(vstDefault), ZB_ORD(vstExpression)}},
  };
#undef ZB_ORD
  // A script enumeration is numbered by position from 0. The engine's values must therefore start
  // at 0 and have no gaps, or a plain list of names could not reproduce them.
  for (const auto& [type, values] : engine)
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].second, static_cast<int>(i)) << values[i].first;

  std::string script = "begin\n";
  std::string expected;
  size_t declared = 0;
  // Collects the enumerations of both units into one script that writes their ordinals, and builds
  // the expected text in the same order. TzbOpenMode, for example, adds "0 1 2 " to it.
  for (const TzbBindingUnit* unit : {&kuPSI_zbsdTypesUnit, &kuPSI_zbsqlPSMUnit})
    for (const TzbBindingRow& row : unit->Rows) {
      // A type whose text opens with a parenthesis is an enumeration; other type rows are passed
      // over and not counted.
      if (row.Kind != TzbBindingKind::Type || row.Text[0] != '(') continue;
      ++declared;
      std::string text(row.Text + 1);
      // Keeps what stands before the first closing parenthesis. Splitting "omReadOnly,
      // omWriteOnly" at the comma leaves a blank before the second name, so blanks are trimmed at
      // both ends.
      text = text.substr(0, text.find(')'));
      std::vector<std::string> names;
      std::istringstream in(text);
      for (std::string name; std::getline(in, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        names.push_back(name);
      }
      SCOPED_TRACE(row.Name);
      // Fatal, because at() on the next line would throw for a missing key. The size check after
      // it is fatal for a like reason: the loop uses one index for both lists.
      ASSERT_TRUE(engine.count(row.Name)) << "no engine enumeration for " << row.Name;
      const TValues& values = engine.at(row.Name);
      ASSERT_EQ(names.size(), values.size());
      for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(names[i], values[i].first);
        script += "  Output.Write(IntToStr(Ord(" + names[i] + ")) + ' ');\n";
        expected += std::to_string(values[i].second) + " ";
      }
    }
  // The check inside the loop finds a declared enumeration that the table lacks; this one finds a
  // table entry that neither unit declares.
  EXPECT_EQ(declared, engine.size());
  ASSERT_TRUE(Run(script + "end.")) << fOut;
  EXPECT_EQ(fOut, expected);
}

TEST_F(SqlScriptHostScripts, NodeMembersGoThroughTheNodes) {
  auto* func = dynamic_cast<TzbSqlCREATEFUNC*>(
      Compile("CREATE FUNCTION F(x INTEGER, y INTEGER) RETURNS INTEGER BEGIN DECLARE i INTEGER; "
              "DECLARE j, k INTEGER; WHILE i < 3 DO LEAVE; END WHILE; RETURN i; END"));
  ASSERT_NE(func, nullptr);
  auto* proc = dynamic_cast<TzbSqlCREATEPROC*>(
      Compile("CREATE PROCEDURE P() MODIFIES SQL DATA BEGIN IF 1 = 1 THEN SET a = 1; "
              "ELSEIF t.c = 2 THEN SET a = 2; END IF; END"));
  ASSERT_NE(proc, nullptr);
  // The parts a script reaches, found natively.
  TzbSqlStatementBlock* body = func->FBlock.get();
  ASSERT_NE(body, nullptr);
  // Index 0 is the declaration of i, so index 1 is the one with two names, j and k, which the
  // script needs to tell the locals apart. Index 2 is the loop, whose first statement is the
  // LEAVE, parsed as a break statement.
  auto* declare = dynamic_cast<TzbSqlDECLAREStatement*>(body->Statement(1));
  auto* loop = dynamic_cast<TzbSqlWHILE*>(body->Statement(2));
  ASSERT_NE(declare, nullptr);
  ASSERT_NE(loop, nullptr);
  auto* brk = dynamic_cast<TzbSqlBreakStatement*>(loop->FBlock->Statement(0));
  auto* branches = dynamic_cast<TzbSqlIfStatement*>(proc->FBlock->Statement(0));
  ASSERT_NE(brk, nullptr);
  ASSERT_NE(branches, nullptr);
  Bind("F", "TzbSqlCREATEFUNC", func);
  Bind("P", "TzbSqlCREATEPROC", proc);
  Bind("D", "TzbSqlDECLAREStatement", declare);
  Bind("B", "TzbSqlBreakStatement", brk);
  Bind("E", "TzbSqlElseIfBlock", branches->ElseIf(0));
  // A copy, not a reference: the script writes the record back into the same node, and a reference
  // would compare the node with itself.
  const TzbSqlRoutineCharacteristics before = proc->FCharacteristics;

  // In order, the script asks whether the ELSEIF condition refers to t.c and to t.d, reads the
  // function through its zero-based Parm, reads locals through both the named and the default
  // indexer, and compares owner functions. It then copies the characteristics out and back, reads
  // the same node through its abstract base type, and writes the name twice.
  ASSERT_TRUE(Run("var C: TzbSqlRoutineCharacteristics; A: TzbSqlAbstractFunc; begin\n"
                  "Output.Write(IntToStr(Ord(E.RefersTo('t', 'c'))) + IntToStr(Ord(E.RefersTo('t', 'd'))) + ' ');\n"
                  "Output.Write(F.FuncNameStr + ' ' + IntToStr(F.ArgCount) + ' ' + F.Parm[1].NameStr + ' ');\n"
                  "Output.Write(D.Local[1].NameStr + D[0].NameStr + ' ');\n"
                  "Output.Write(IntToStr(Ord(B.OwnerFunction = F)) + IntToStr(Ord(D.OwnerFunction = F)) + ' ');\n"
                  "C := P.Characteristics; P.Characteristics := C;\n"
                  "A := F; Output.Write(IntToStr(A.ArgCount) + ' ' + IntToStr(A.ReturnSize) + ' ' +\n"
                  "  IntToStr(Ord(A.CanOptimizeOn)) + ' ');\n"
                  "F.FuncNameStr := 'F'; Output.Write(F.FuncNameStr + ' ');\n"
                  "F.FuncNameStr := 'G'; Output.Write(F.FuncNameStr);\n"
                  "end."))
      << fOut;
  // "10" is yes for t.c and no for t.d; y is parameter 1; "kj" is Local[1] followed by D[0]; "11"
  // says both nodes belong to F. The return size is asked of the node, so the test does not fix a
  // number for it.
  EXPECT_EQ(fOut, "10 F 2 y kj 11 2 " + std::to_string(func->GetReturnSize()) + " 0 F G");
  // A new name clears the token; the same name kept it.
  EXPECT_EQ(func->FuncName(), nullptr);
  EXPECT_EQ(proc->FCharacteristics.NullBehavior, before.NullBehavior);
  EXPECT_EQ(proc->FCharacteristics.SqlAccess, before.SqlAccess);
  // MODIFIES SQL DATA in the statement makes this a known value, so the round trip is not judged
  // only by two equal copies.
  EXPECT_EQ(proc->FCharacteristics.SqlAccess, saModifiesData);
  EXPECT_EQ(proc->FCharacteristics.IsCLR, before.IsCLR);
  EXPECT_EQ(proc->FCharacteristics.IsDeterministic, before.IsDeterministic);
}

TEST_F(SqlScriptHostScripts, ANameWrittenAsItIsKeepsItsToken) {
  auto* func = dynamic_cast<TzbSqlCREATEFUNC*>(Compile("CREATE FUNCTION F() RETURNS INTEGER RETURN 1"));
  ASSERT_NE(func, nullptr);
  // Without a token at the start, the last check would say nothing about the assignment keeping
  // it.
  ASSERT_NE(func->FuncName(), nullptr);
  Bind("F", "TzbSqlCREATEFUNC", func);
  // The getter's result goes straight into the setter, so this also covers the form in which a
  // script reads the name, not just a literal that happens to match.
  ASSERT_TRUE(Run("begin F.FuncNameStr := F.FuncNameStr; end.")) << fOut;
  EXPECT_NE(func->FuncName(), nullptr);
}

}  // namespace

namespace {

// The dataset unit's second pass: with the engine types declared first, its
// lock, batch-read, parameter and class-list members compile on this host
// (and only here). They run once the dataset unit joins the catalogue.
TEST_F(SqlScriptHostScripts, TheDatasetUnitsSecondPassTakesItsEngineTypeMembers) {
  // Looked up at run time in the host's own unit list, so the test starts to count by itself once
  // the unit is there and is reported as skipped until then.
  if (!zbBindingFind(zbSQLScriptHostUnits(), "zbuPSI_zbdb")) GTEST_SKIP() << "the dataset unit is not built";
  const char* const uses[] = {
      "var D: TzbDataset; begin if False then D.LockTable(zbltWriteLock); end.",
      "var D: TzbDataset; begin if False then D.UnlockTable(zbltWriteLock); end.",
      "var D: TzbDataset; p: TzbLockPresent; begin if False then p := D.IsTableLocked(zbltReadLock); end.",
      "var D: TzbDataset; p: TzbLockPresent; begin if False then p := D.IsRecordLocked; end.",
      "var D: TzbDataset; o: TzbRecordGetBatchExOptions; begin if False then o := D.BlockReadOptions; end.",
      "var D: TzbDatabase; l: TzbSqlParamList; begin if False then D.GetStoredProcParams('p', l); end.",
      "var D: TzbDatabase; l: TzbSqlParamList; begin if False then D.GetStoredFuncParams('f', l); end.",
      "var S: TzbSession; l: TStringList; begin if False then S.GetRegisteredClassList(setBlobEngines, l); end.",
  };
  // The calls stand behind "if False then" and no dataset, database or session is created, so
  // success means that the member and its argument types compiled, not that the call works.
  for (const char* use : uses) {
    SCOPED_TRACE(use);
    EXPECT_TRUE(Run(use)) << fOut;
  }
}

}  // namespace
