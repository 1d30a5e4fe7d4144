// Binding units: the three steps, the hosts' import lists, the conformance
// of the standard units in every host, and the rules on small test units.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbVariant.h"
#include "script/zbscrBinding.h"
#include "script/zbscrBridge.h"
#include "script/zbscrScript.h"
#include "script/zbscrStdClasses.h"
#include "tests/script/zbscrBindingHarness.h"

namespace {

// Both methods are bound under the one script name Get, with one and with two parameters, so a
// printed result tells which row was used: Get(7) gives 7, while Get(2, 3) gives 5.
class TzbBindThing : public TObject {
 public:
  int One(int a) { return a; }
  int Two(int a, int b) { return a + b; }
};

using A = TzbScriptAccess;
using RK = TzbBindingRun;

// The unary + turns the captureless lambda into a plain function pointer, which a constexpr row
// can hold. The entry itself is built when the pointer is called, not when the table is.
#define ZBB_E(...) +[]() -> TzbScriptEntry { return __VA_ARGS__; }
#define ZBB_C(T, NAME) +[](TzbScriptClassImporter& aImporter) { return aImporter.Add<T>(NAME); }

// A unit with a twice-declared method, a forward-only class, a member naming
// an unknown type, a text that does not read and declared-only members.
constexpr TzbBindingRow kThingRows[] = {
    zbbConst("kThingLimit", "LongWord", 4294967295LL),
    zbbConstStr("kThingName", "thing"),
    zbbForward("TzbOnlyForward"),
    zbbForward("TzbBindThing", ZBB_C(TzbBindThing, "TzbBindThing")),
    zbbType("TzbThingKind", "( tkOne, tkTwo )"),
    zbbClass("TzbBindThing", "TObject", ZBB_C(TzbBindThing, "TzbBindThing")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TzbBindThing>())),
    zbbMethod("Get", "Function Get( a : Integer) : Integer", RK::Method, ZBB_E(zbScriptMethod(&TzbBindThing::One))),
    zbbDropped(zbbMethod("Load", "Procedure Load( aReader : TzbReader)", RK::Method,
                         ZBB_E(zbScriptHelper([](TzbBindThing*, int) {})))),
    zbbDropped(zbbMethod("Broken", "Function Broken( a : Integer : Integer", RK::Method,
                         ZBB_E(zbScriptHelper([](TzbBindThing*, int a) { return a; })))),
    zbbMethod("Get", "Function Get( a, b : Integer) : Integer", RK::Method, ZBB_E(zbScriptMethod(&TzbBindThing::Two))),
    zbbMethod("Later", "Procedure Later", RK::DeclaredOnly),
    zbbProp("Kind", "TzbThingKind", A::ReadOnly, nullptr, nullptr),
    zbbRoutine("ThingCount", "Function ThingCount : Integer", ZBB_E(zbScriptRoutine([]() { return 3; }))),
    zbbRoutine("ThingGone", "Procedure ThingGone"),
};
// Member rows carry no class name and belong to the class row above them, so the order of the rows
// is part of their meaning. Both Get rows have to stay, with the two-parameter one last, because a
// test checks that the later one wins.
constexpr TzbBindingUnit kThingUnit{"zbscrTestThing", kThingRows};

// Two units declaring one class with different parents.
constexpr TzbBindingRow kFirstRows[] = {zbbClass("TzbShared", "TObject"),
                                        zbbMethod("First", "Procedure First", RK::DeclaredOnly)};
// The member name differs from the one in kFirstRows, so a test can see whether the members of
// both declarations survive when the parent is replaced.
constexpr TzbBindingRow kSecondRows[] = {zbbClass("TzbShared", "TComponent"),
                                         zbbMethod("Second", "Procedure Second", RK::DeclaredOnly)};
constexpr TzbBindingUnit kFirstUnit{"zbscrTestFirst", kFirstRows};
constexpr TzbBindingUnit kSecondUnit{"zbscrTestSecond", kSecondRows};

// A unit of types only, and one whose native class raises when registered.
constexpr TzbBindingRow kTypesRows[] = {zbbType("TzbTestInt", "Integer")};
// No row here carries a registration function, so the unit has a declaration step and neither of
// the two registration steps.
constexpr TzbBindingUnit kTypesUnit{"zbscrTestTypes", kTypesRows};
constexpr TzbBindingRow kRaisingRows[] = {
    zbbClass("TzbRaising", "TObject",
             +[](TzbScriptClassImporter&) -> TzbScriptRuntimeClass* { throw std::runtime_error("no class"); }),
    zbbMethod("Only", "Procedure Only", RK::Method, ZBB_E(zbScriptHelper([](TzbBindThing*) {}))),
    zbbClass("TzbBindThing", "TObject", ZBB_C(TzbBindThing, "TzbBindThing")),
    zbbMethod("Create", "Constructor Create", RK::Constructor, ZBB_E(zbScriptConstructor<TzbBindThing>())),
    zbbMethod("Get", "Function Get( a : Integer) : Integer", RK::Method, ZBB_E(zbScriptMethod(&TzbBindThing::One))),
};
// The class that throws stands first on purpose: TzbBindThing after it shows that registration
// goes on past the exception. The method Only has a valid entry, so a failure to load it comes
// from its class and not from its own row.
constexpr TzbBindingUnit kRaisingUnit{"zbscrTestRaising", kRaisingRows};

// A routine handing back a new object through an out parameter.
constexpr TzbBindingRow kOutRows[] = {
    zbbClass("TzbBindThing", "TObject", ZBB_C(TzbBindThing, "TzbBindThing")),
    zbbMethod("Get", "Function Get( a : Integer) : Integer", RK::Method, ZBB_E(zbScriptMethod(&TzbBindThing::One))),
    zbbRoutine("MakeThing", "Procedure MakeThing( out aThing : TzbBindThing)",
               ZBB_E(zbScriptRoutine([](TzbBindThing*& aThing) { aThing = new TzbBindThing; }))),
    zbbRoutine("KeepThing", "Procedure KeepThing( var aThing : TzbBindThing)",
               ZBB_E(zbScriptRoutine([](TzbBindThing*&) {}))),
};
// MakeThing overwrites its argument without looking at the old value, and KeepThing does nothing
// at all. An error from calling KeepThing must therefore come from the handling of its argument,
// not from its body.
constexpr TzbBindingUnit kOutUnit{"zbscrTestOut", kOutRows};

#undef ZBB_E
#undef ZBB_C

// A script component whose imports are a unit list (declaration steps, then
// both registration steps of each) and Print.
struct TzbUnitsHost {
  TzbScript Script;
  std::string Out;
  // The pointers are not owned, and the import callbacks read this list again at each compile. A
  // test can replace it between two runs, and the next compile then sees the new units.
  std::vector<const TzbBindingUnit*> Units;
  // The callbacks capture this, so a host must stay where it was constructed; a copied or moved
  // one would still call back into the first object.
  explicit TzbUnitsHost(std::vector<const TzbBindingUnit*> aUnits) : Units(std::move(aUnits)) {
    Script.SetOnCompImport([this](TzbScript&, TzbScriptCompiler& c) {
      for (const TzbBindingUnit* u : Units) zbBindingDeclare(*u, c);
    });
    Script.SetOnExecImport([this](TzbScript&, TzbScriptExec& x, TzbScriptClassImporter& im) {
      for (const TzbBindingUnit* u : Units) {
        // For each unit the classes go in before the routines, and the units follow the same order
        // as in the declaration step.
        zbBindingRegisterClasses(*u, im);
        zbBindingRegisterRoutines(*u, x);
      }
    });
    Script.SetOnCompile([this](TzbScript& s) {
      s.AddFunction([this](const Variant& v) { Out += VarToStr(v) + "\n"; }, "procedure Print(v: Variant)");
    });
  }
  // False stands for a failed compile, a failed load or a failed run alike; Error tells them
  // apart. Out is cleared first, so it holds the output of the latest run only.
  bool Run(const std::string& aText) {
    Out.clear();
    Script.SetScript(aText);
    return Script.Compile() && Script.Execute();
  }
  // A compiler message takes precedence. With no message the program did compile, and the text
  // comes from the execution side, which covers both load and run errors.
  std::string Error() {
    if (Script.CompilerMessageCount() > 0) return "compile: " + Script.CompilerErrorToStr(0);
    return Script.ExecErrorToString();
  }
};

TEST(ScriptBinding, EveryHostsRowsCompileAsTheirTablesSay) {
  // The harness reports its findings as test failures itself, so there is nothing to assert on
  // here.
  for (const TzbBindingHost* host : zbBindingHosts()) zbCheckBindingConformance(*host, zbScriptStdUnits());
}

TEST(ScriptBinding, TheHarnessCatchesAWrongTable) {
  // A test unit checked by a host of its own: the marks agree with the
  // compiler, and the declared-only members fail to load.
  const TzbBindingUnit* units[] = {&kzbStdBaseClassesUnit, &kzbStdClassesUnit, &kThingUnit};
  // Units are named by text and looked up in the list passed beside the host. The base classes
  // come first because the later units name them as parents.
  constexpr TzbBindingImport compile[] = {{kzbUnitStdBaseClasses, TzbBindingStep::Declare},
                                          {kzbUnitStdClasses, TzbBindingStep::Declare},
                                          {"zbscrTestThing", TzbBindingStep::Declare}};
  // The routine step of the test unit has to stay last, since the second half of the test cuts it
  // off by taking the first three entries.
  constexpr TzbBindingImport run[] = {{kzbUnitStdBaseClasses, TzbBindingStep::Classes},
                                      {kzbUnitStdClasses, TzbBindingStep::Classes},
                                      {"zbscrTestThing", TzbBindingStep::Classes},
                                      {"zbscrTestThing", TzbBindingStep::Routines}};
  const TzbBindingHost host{"TzbTestHost", compile, run};
  // This call has to pass without any failure, or the failures provoked below would prove nothing
  // about the missing step.
  zbCheckBindingConformance(host, units);

  // Without the routine step the bound routine no longer loads: the harness
  // reports it.
  const TzbBindingHost noRoutines{"TzbTestHost", compile, std::span(run).first(3)};
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    // Failures raised here land in the array instead of failing this test. Only those of the
    // current thread are caught, so the harness has to do its checks on the calling thread.
    zbCheckBindingConformance(noRoutines, units);
  }
  // The reporter is gone at the end of the block above, so this result counts for real again. One
  // message naming ThingCount is enough; others may stand beside it.
  bool named = false;
  for (int i = 0; i < failures.size(); ++i)
    named |= std::string(failures.GetTestPartResult(i).message()).find("ThingCount") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST(ScriptBinding, StepsFollowTheRulesOfTheModel) {
  TzbUnitsHost h({&kzbStdBaseClassesUnit, &kzbStdClassesUnit, &kThingUnit});
  // The later of two declarations is seen, and the run time serves its list.
  ASSERT_TRUE(h.Run("var t: TzbBindThing; begin t := TzbBindThing.Create; Print(t.Get(2, 3)); t.Free;\n"
                    "  Print(ThingCount); Print(kThingLimit); Print(kThingName); end."))
      << h.Error();
  // The 5 comes from Two, so the later Get row was bound. The constant prints as 4294967295 and
  // not as -1, so the top LongWord value keeps its sign and width.
  EXPECT_EQ(h.Out, "5\n3\n4294967295\nthing\n");
  // One argument fits only the earlier declaration of Get, which the later one has hidden.
  EXPECT_FALSE(h.Run("var t: TzbBindThing; begin Print(t.Get(2)); end."));

  // The compiler still holds what the last Run declared, although that program was refused. These
  // checks must come before the next Run, which starts the declarations afresh.
  TzbScriptCompiler& c = h.Script.Compiler();
  // A class only forward-declared: parent TObject, no members.
  const TzbScriptClass* fwd = c.FindClass("TzbOnlyForward");
  ASSERT_NE(fwd, nullptr);
  ASSERT_NE(fwd->Parent, nullptr);
  EXPECT_EQ(fwd->Parent->Name, "TObject");
  EXPECT_TRUE(fwd->Methods.empty());
  EXPECT_TRUE(fwd->Properties.empty());

  // The member naming an unknown type and the one that does not read are
  // dropped and listed; the rest of the unit works.
  std::vector<std::string> dropped;
  for (const TzbScriptDroppedDeclaration& d : c.DroppedDeclarations()) dropped.push_back(d.Name + "/" + d.UnknownType);
  // The part after the slash is empty for Broken because its text fails to read before any type
  // can be blamed. Comparing the whole list also shows that the two standard units drop nothing.
  EXPECT_EQ(dropped, (std::vector<std::string>{"Load/TzbReader", "Broken/"}));
  EXPECT_FALSE(h.Run("var t: TzbBindThing; begin t.Load(nil); end."));

  // Declared only: compiles, fails at load.
  for (const char* text : {"var t: TzbBindThing; begin if False then t.Later; end.",
                           "var t: TzbBindThing; begin if False then Print(t.Kind); end.",
                           "begin if False then ThingGone; end."}) {
    // The calls stand under "if False" and would never be executed, so a failure can only come
    // from loading. Compile covers the load as well: it returns false here with no compiler
    // message, and the reason is in the execution error.
    h.Script.SetScript(text);
    EXPECT_FALSE(h.Script.Compile()) << text;
    EXPECT_EQ(h.Script.CompilerMessageCount(), 0u) << text << ": " << h.Script.CompilerErrorToStr(0);
    EXPECT_FALSE(h.Script.ExecErrorToString().empty()) << text;
  }
}

TEST(ScriptBinding, TheLastDeclarationOfAClassGivesItsParent) {
  struct TzbCase {
    std::vector<const TzbBindingUnit*> Units;
    const char* Parent;
  };
  // The same two units are declared in both orders. Only the parent may change with the order: the
  // unit declared last decides it.
  const TzbCase cases[] = {
      {{&kzbStdBaseClassesUnit, &kFirstUnit, &kSecondUnit}, "TComponent"},
      {{&kzbStdBaseClassesUnit, &kSecondUnit, &kFirstUnit}, "TObject"},
  };
  for (const TzbCase& k : cases) {
    TzbScriptCompiler c;
    // A bare compiler is enough, since the parent and the members are known after the declaration
    // step and no program needs to be compiled.
    for (const TzbBindingUnit* u : k.Units) zbBindingDeclare(*u, c);
    const TzbScriptClass* cls = c.FindClass("TzbShared");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(cls->Parent, nullptr);
    EXPECT_EQ(cls->Parent->Name, k.Parent);
    // Members of both declarations stay.
    EXPECT_NE(cls->FindMethod("First"), nullptr);
    EXPECT_NE(cls->FindMethod("Second"), nullptr);
  }
}

TEST(ScriptBinding, StepsOfAUnitAndOfTheHosts) {
  EXPECT_FALSE(zbBindingHasStep(kTypesUnit, TzbBindingStep::Classes));
  EXPECT_FALSE(zbBindingHasStep(kTypesUnit, TzbBindingStep::Routines));
  EXPECT_FALSE(zbBindingHasStep(kzbStdBaseClassesUnit, TzbBindingStep::Routines));
  EXPECT_TRUE(zbBindingHasStep(kzbStdBaseClassesUnit, TzbBindingStep::Classes));
  // The result of the lookup is dereferenced at once, so this unit has to be in the standard
  // catalogue.
  EXPECT_TRUE(zbBindingHasStep(*zbBindingFind(zbScriptStdUnits(), kzbUnitStdSysUtils), TzbBindingStep::Routines));
  EXPECT_FALSE(zbBindingHasStep(*zbBindingFind(zbScriptStdUnits(), kzbUnitStdSysUtils), TzbBindingStep::Classes));

  // Every host names only steps its units have, among those here; the
  // ".zbscript" processor starts with everything the ".rops" one imports.
  for (const TzbBindingHost* host : zbBindingHosts()) {
    for (const TzbBindingImport& imp : host->Run) {
      // Host lists may name units that this catalogue lacks; those give a null pointer and are
      // passed over.
      if (const TzbBindingUnit* u = zbBindingFind(zbScriptStdUnits(), imp.Unit)) {
        EXPECT_TRUE(zbBindingHasStep(*u, imp.Step)) << host->Name << ": " << imp.Unit;
      }
    }
  }
  // The loop below indexes both lists by the length of the shorter one, so the sizes have to be
  // settled first.
  ASSERT_GE(kzbHostScriptProcessor.Compile.size(), kzbHostROPSProcessor.Compile.size());
  for (size_t i = 0; i < kzbHostROPSProcessor.Compile.size(); ++i)
    EXPECT_STREQ(kzbHostScriptProcessor.Compile[i].Unit, kzbHostROPSProcessor.Compile[i].Unit);

  // The date and time unit comes before the component framework in the page
  // processor and after it in the engines.
  auto before = [](const TzbBindingHost& aHost, const char* aFirst, const char* aSecond) {
    // SIZE_MAX marks a unit not found. If the first is missing, a < b cannot hold; if only the
    // second is missing it would hold, which is why b is tested separately.
    size_t a = SIZE_MAX, b = SIZE_MAX;
    for (size_t i = 0; i < aHost.Compile.size(); ++i) {
      if (a == SIZE_MAX && std::string(aHost.Compile[i].Unit) == aFirst) a = i;
      if (b == SIZE_MAX && std::string(aHost.Compile[i].Unit) == aSecond) b = i;
    }
    return a < b && b != SIZE_MAX;
  };
  EXPECT_TRUE(before(kzbHostScriptProcessor, kzbUnitStdDateTime, "zbuPSI_zbllComponent"));
  EXPECT_TRUE(before(kzbHostPascalScriptEngine, "zbuPSI_zbllComponent", kzbUnitStdDateTime));

  // Units the catalogue lacks are named, the rest imported.
  TzbScriptCompiler c;
  // The import returns the names it could not find, in the order of the host's list, and does not
  // stop at them.
  std::vector<std::string> missing = zbBindingCompImport(kzbHostROPSProcessor, zbScriptStdUnits(), c);
  EXPECT_EQ(missing, (std::vector<std::string>{"zbuPSI_zbWebServer", "zbuPSI_zbllSimpleOutputCache"}));
  EXPECT_NE(c.FindClass("TStringList"), nullptr);
}

TEST(ScriptBinding, ARaisingRegistrationLeavesTheRestBound) {
  TzbUnitsHost h({&kzbStdBaseClassesUnit, &kRaisingUnit});
  ASSERT_TRUE(h.Run("var t: TzbBindThing; begin t := TzbBindThing.Create; Print(t.Get(7)); t.Free; end."))
      << h.Error();
  EXPECT_EQ(h.Out, "7\n");
  // Using the class whose registration threw still fails, and the zero message count below places
  // that failure after the compile.
  EXPECT_FALSE(h.Run("var r: TzbRaising; begin if False then r.Only; end."));
  EXPECT_EQ(h.Script.CompilerMessageCount(), 0u);
}

TEST(ScriptBinding, AnOutArgumentStillHoldingAFreedObjectTakesTheNewOne) {
  TzbUnitsHost h({&kOutUnit});
  // In the first pass t is filled, prints 1 and is freed, but still refers to the dead object. The
  // second MakeThing gets that stale t as its out argument and must replace it, after which Get(2)
  // prints 2.
  ASSERT_TRUE(h.Run("var t: TzbBindThing; i: Integer; begin\n"
                    "  for i := 1 to 2 do begin MakeThing(t); Print(t.Get(i)); t.Free; end;\n"
                    "end."))
      << h.Error();
  EXPECT_EQ(h.Out, "1\n2\n");
  // A var argument is the callee's to read: a freed object there stays refused.
  EXPECT_FALSE(h.Run("var t: TzbBindThing; begin MakeThing(t); t.Free; KeepThing(t); end."));
  // The text is checked because a false result alone could also mean that the program did not
  // compile.
  EXPECT_NE(h.Error().find("Object was freed"), std::string::npos) << h.Error();
}

TEST(ScriptBinding, ACompileStartsFromNothingTheLastOneDeclared) {
  TzbUnitsHost h({&kzbStdBaseClassesUnit, &kThingUnit});
  // Fails midway, after the imports and part of the program were declared.
  EXPECT_FALSE(h.Run("type TzbLocal = Integer; var t: TzbBindThing; begin t := ; end."));
  // With the test unit gone from the list, TzbBindThing could now be known only as a leftover of
  // the failed compile; TzbLocal is the same check for a type the script declared.
  h.Units = {&kzbStdBaseClassesUnit};
  EXPECT_FALSE(h.Run("var t: TzbBindThing; begin end."));
  EXPECT_FALSE(h.Run("var l: TzbLocal; begin end."));
  // The host also has to stay usable after three refused programs in a row.
  ASSERT_TRUE(h.Run("var o: TObject; begin o := TObject.Create; Print(o.ClassName); o.Free; end.")) << h.Error();
  EXPECT_EQ(h.Out, "TObject\n");
}

TEST(ScriptBindingThreads, HostsCompilingAtOnceShareNothing) {
  const std::string text =
      "var l: TStringList; i: Integer; begin l := TStringList.Create;\n"
      "  for i := 1 to 20 do l.Add(IntToStr(i));\n"
      "  Print(l.Count); Print(Copy(l.CommaText, 1, 8)); l.Free; end.";
  // Each thread writes only its own slot, and the vector is not resized while they run, so no lock
  // is needed.
  std::vector<std::string> outs(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < outs.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        TzbScript s;
        std::string out;
        s.SetOnCompImport([](TzbScript&, TzbScriptCompiler& c) {
          zbBindingCompImport(kzbHostScriptProcessor, zbScriptStdUnits(), c);
        });
        s.SetOnExecImport([](TzbScript&, TzbScriptExec& x, TzbScriptClassImporter& im) {
          zbBindingExecImport(kzbHostScriptProcessor, zbScriptStdUnits(), x, im);
        });
        s.SetOnCompile([&](TzbScript& aS) {
          aS.AddFunction([&](const Variant& v) { out += VarToStr(v) + "\n"; }, "procedure Print(v: Variant)");
        });
        s.SetScript(text);
        if (!s.Compile() || !s.Execute()) out = "failed";
        // The first round sets the slot and later rounds have to match it. After a mismatch the
        // slot starts with "differs: ", which no output equals, so a later good round cannot hide
        // the mismatch.
        if (round == 0 || out != outs[t]) outs[t] = round == 0 ? out : "differs: " + out;
      }
    });
  for (std::thread& th : threads) th.join();
  // Twenty lines were added, and the first eight characters of "1,2,3,4,5,..." are "1,2,3,4,".
  for (const std::string& o : outs) EXPECT_EQ(o, "20\n1,2,3,4,\n");
}

}  // namespace
