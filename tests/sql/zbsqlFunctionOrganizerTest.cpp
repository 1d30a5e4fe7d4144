// Function nodes, function lists, resolvers and hubs: lookup order, the
// enabled map, memberships and the lock order under many threads, a
// function dropped while statements still use its node, and the host's
// calls through its own interface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/zbStringList.h"
#include "sql/parse/zbSQLParse.h"
#include "tests/engine/zbsdServerEngineDouble.h"
#include "tests/sql/zbsqlFunctionTestSupport.h"
#include "tests/sql/zbsqlHostHubCaller.h"

namespace {

// Calls the node directly, with no resolver between, by filling a two-slot argument list. The
// tests use it to show that a held node still evaluates: with 2 and 3 it gives 5.
Variant Add(TzbSqlAbstractFunc& aFunc, int64_t aA, int64_t aB) {
  TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
  args->SetValue(0, Variant(aA), nullptr, zbtInt64, 0);
  args->SetValue(1, Variant(aB), nullptr, zbtInt64, 0);
  return aFunc.GetValue(args.Get(), nullptr, nullptr);
}

// Turns the outcome of a call into text that can be compared. A call that returns normally gives
// "no error", so a missing exception fails the comparison. An exception not derived from Exception
// passes through to the test framework.
std::string MessageOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// A .NET or script library: a function list whose entries are enabled.
class TzbTestLibrary : public TzbMultiFunctionResolver {
 public:
  // The tag goes into the function's node, so a later TagOf shows which library answered when
  // several hold the same name. The resolver has no owner; it belongs to its creator until a hub
  // takes it.
  TzbTestLibrary(const std::string& aSqlName, const std::vector<std::pair<std::string, int32_t>>& aFuncs,
                 TzbSqlFunctionType aType = zbsft_NET)
      : TzbMultiFunctionResolver(nullptr) {
    SetFunctionType(aType);
    SetSqlName(aSqlName);
    SetDisplayName(aSqlName);
    for (const auto& [name, tag] : aFuncs)
      AddFunction(nullptr, name, "", "", "", "", "", aType, zbTestAddFunc(tag), false)->SetEnabled(true);
  }
};

// ---------------------------------------------------------------------------
// Function nodes

TEST(FunctionNode, LastReferenceFreesTheNode) {
  // Each node made with this counter adds one to it on destruction, which makes the moment of
  // release visible.
  std::atomic<int32_t> deaths{0};
  TzbSqlFuncRef first = zbTestAddFunc(0, &deaths);
  EXPECT_EQ(first->RefCount(), 1);
  // Copying the reference raises the count on the same node; no second node comes into being, so
  // one death is expected at the end.
  TzbSqlFuncRef second = first;
  EXPECT_EQ(first->RefCount(), 2);
  first.Reset();
  EXPECT_EQ(deaths.load(), 0);
  // The node must still work through the second reference after the first has let go.
  EXPECT_EQ(Add(*second.Get(), 2, 3).AsInt64(), 5);
  second.Reset();
  EXPECT_EQ(deaths.load(), 1);
}

TEST(FunctionNode, BuiltinRefusesTreeOperations) {
  TzbSqlFuncRef node = zbTestAddFunc();
  auto& func = static_cast<TzbSqlBuiltinFunc&>(*node.Get());
  TzbAbstractCursor* cursor = nullptr;
  bool live = false;
  int32_t read = 0, affected = 0;
  // Each call is paired with its name so that a failure says which operation differed. The lambdas
  // capture the locals above by reference and are run within this test. The null arguments are
  // acceptable here because each call is expected to refuse.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Assign", [&] { func.Assign(func); }},
      {"Bind", [&] { func.Bind(false, nullptr); }},
      {"Clone", [&] { func.Clone(nullptr); }},
      {"Equals", [&] { func.Equals(&func); }},
      {"Execute", [&] { func.Execute(nullptr, live, cursor, read, affected); }},
      {"Simplify", [&] { func.Simplify(); }},
      {"ToString", [&] { (void)func.ToString(); }},
      {"Traverse", [&] { func.Traverse(nullptr, nullptr, true); }},
  };
  for (const auto& [name, call] : calls)
    EXPECT_EQ(MessageOf(call), "ZorbeDB: Error in statement: Method not implemented: [no error code]") << name;
  // These members answer instead of refusing: a built-in refers to no table or column, and
  // unbinding it is allowed although binding is not.
  EXPECT_FALSE(func.RefersTo("T"));
  EXPECT_FALSE(func.RefersTo2("T", "C"));
  EXPECT_NO_THROW(func.Unbind());
  EXPECT_TRUE(func.IsDeterministic());
  EXPECT_FALSE(func.CanOptimizeOn());
  EXPECT_EQ(func.ArgCount(), 2);
  EXPECT_TRUE(func.IsContextBoundary());
}

TEST(FunctionNode, ReturnTypeAndParameters) {
  TzbSqlFuncRef node = zbTestAddFunc();
  // Set before SetReturnType, so that the check after it can show that the full description of the
  // return type leaves this mode alone.
  node->SetReturnTypeType(rttAsArg2x);
  node->SetReturnType(zbtNullString, 2, 40, "UTF8", 65001, "Latin1", 1033);
  EXPECT_EQ(node->ReturnTypeType(), rttAsArg2x);  // left as it was
  EXPECT_EQ(node->ReturnType(), zbtNullString);
  EXPECT_EQ(node->ReturnDecimals(), 2);
  EXPECT_EQ(node->ReturnSize(), 40);
  EXPECT_EQ(node->ReturnCollationName(), "Latin1");
  EXPECT_EQ(node->ReturnLocale(), 1033u);

  // GetParm gives back this very address, so the node keeps the pointer it was handed and not a
  // copy.
  TzbSqlParmDef parm;
  parm.NameStr = "p";
  node->AddParm(&parm);
  EXPECT_EQ(node->GetParm(0), &parm);
  // With one parameter the valid index is 0 alone; the first index past the end and a negative one
  // both raise ERangeError.
  EXPECT_THROW(node->GetParm(1), ERangeError);
  EXPECT_THROW(node->GetParm(-1), ERangeError);
}

TEST(FunctionNode, ArgumentListChecksItsIndexes) {
  // A new list has its full count at once, with null in the slots; the valid indexes are 0 and 1.
  TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
  EXPECT_EQ(args->GetCount(), 2);
  EXPECT_TRUE(args->GetValue(1).IsNull());
  // SetValue stores value, type and size together, while SetValueOnly replaces the value alone: 7
  // becomes 8, and the slot is still zbtInt32 with size 4.
  args->SetValue(1, Variant(int32_t(7)), nullptr, zbtInt32, 4);
  args->SetValueOnly(1, Variant(int32_t(8)));
  EXPECT_EQ(args->GetValue(1).AsInteger(), 8);
  EXPECT_EQ(args->GetType(1), zbtInt32);
  EXPECT_EQ(args->GetSize(1), 4);
  EXPECT_THROW(args->GetValue(2), ERangeError);
  EXPECT_THROW(args->SetValueOnly(-1, Variant(true)), ERangeError);
  // A negative count is refused when the list is created, with the same error as a bad index.
  EXPECT_THROW(zbCreateTypedVariantList(-1), ERangeError);
}

// ---------------------------------------------------------------------------
// Function lists

TEST_F(ResolverHubFixture, NamesMatchWithoutRegardToCase) {
  TzbInternalSqlFunctionResolver& builtins = Builtins();
  // The adder returns an entry that is already enabled, so the name can be looked up without a
  // further call.
  TzbBaseSqlFunction* entry = builtins.GetInternalFunctionAdder()(nullptr, "ABS", zbTestAddFunc(1));
  EXPECT_TRUE(entry->Enabled());
  EXPECT_EQ(entry->SqlFunction()->FuncNameStr(), "ABS");
  TzbBaseSqlFunctionResolver* storage = nullptr;
  // The last argument receives the resolver that answered. It matters when hubs are nested, where
  // the caller can't tell from the node alone.
  TzbSqlFuncRef lower = builtins.LookupFunction("abs", nullptr, storage);
  EXPECT_EQ(storage, &builtins);
  EXPECT_EQ(lower.Get(), entry->SqlFunction().Get());
  EXPECT_EQ(builtins.LookupFunction("Abs", nullptr, storage).Get(), lower.Get());
  // The name must match in full: "absx" does not find ABS. A miss also sets storage back to null,
  // so the resolver of the earlier hit does not linger in it.
  EXPECT_FALSE(builtins.LookupFunction("absx", nullptr, storage));
  EXPECT_EQ(storage, nullptr);
}

TEST_F(ResolverHubFixture, AddingANameTwiceKeepsTheFirstNode) {
  // The counter is the fixture's and not a local one, because a node still in the built-in list
  // when the body ends would outlive a local and then write to it.
  std::atomic<int32_t>& deaths = fDeaths;
  TzbInternalSqlFunctionResolver& builtins = Builtins();
  TzbBaseSqlFunction* first = builtins.GetInternalFunctionAdder()(nullptr, "PI", zbTestAddFunc(1, &deaths));
  // The second add differs in case alone, so it counts as the same name. The caller gets the
  // existing entry back and no error.
  TzbBaseSqlFunction* again = builtins.GetInternalFunctionAdder()(nullptr, "pi", zbTestAddFunc(2, &deaths));
  EXPECT_EQ(first, again);
  EXPECT_EQ(deaths.load(), 1);  // the refused node died with the caller's reference
  EXPECT_EQ(builtins.FunctionCount(), 1);
  // Tag 1 shows that the first node still answers; a replaced node would give 2.
  EXPECT_EQ(TagOf(builtins, "PI"), 1);
}

TEST_F(ResolverHubFixture, DeleteFunctionRefusesAnUnknownName) {
  std::atomic<int32_t>& deaths = fDeaths;
  TzbInternalSqlFunctionResolver& builtins = Builtins();
  builtins.GetInternalFunctionAdder()(nullptr, "F", zbTestAddFunc(1, &deaths));
  try {
    // The failing delete must leave the list as it was, which the count after the handler checks.
    // Another type of exception is not caught here and fails the test.
    builtins.DeleteFunction(nullptr, "G");
    FAIL() << "no error";
  } catch (const EzbInternalSQLException& e) {
    EXPECT_EQ(e.Message(), "ZorbeDB: Function G does not exist [no error code]");
  }
  EXPECT_EQ(builtins.FunctionCount(), 1);
  // The deleter ignores case too, so "f" removes F. The list held the last reference to the node,
  // hence one death.
  builtins.GetInternalFunctionDeleter()(nullptr, "f");
  EXPECT_EQ(builtins.FunctionCount(), 0);
  EXPECT_EQ(deaths.load(), 1);
  // TagOf gives -1 when no enabled function answers to the name.
  EXPECT_EQ(TagOf(builtins, "F"), -1);
}

TEST_F(ResolverHubFixture, EnabledMapInNameOrder) {
  TzbInternalSqlFunctionResolver& builtins = Builtins();
  // Added against the alphabet on purpose, so that the expected ABS before PI proves sorting by
  // name and not by time of adding.
  builtins.GetInternalFunctionAdder()(nullptr, "PI", zbTestAddFunc());
  builtins.GetInternalFunctionAdder()(nullptr, "ABS", zbTestAddFunc());
  TStringList in;
  // The input may be in another order and another case than the entries; the map read back uses
  // the names as they were added.
  in.Add("pi=0");
  in.Add("abs=1");
  builtins.SetEnabledMap(in);
  TStringList map;
  // An old line in the target list must be gone afterwards: GetEnabledMap replaces the content and
  // does not append to it.
  map.Add("stale");
  builtins.GetEnabledMap(map);
  EXPECT_EQ(map.ToVector(), (std::vector<std::string>{"ABS=1", "PI=0"}));
  EXPECT_EQ(TagOf(builtins, "PI"), -1);  // disabled: no answer

  // A name missing from the map is switched off, not left as it was. ABS was on before this call,
  // so an empty map takes it from 1 to 0.
  builtins.SetEnabledMap(TStringList());
  builtins.GetEnabledMap(map);
  EXPECT_EQ(map.ToVector(), (std::vector<std::string>{"ABS=0", "PI=0"}));
  builtins.EnableAll();
  builtins.GetEnabledMap(map);
  EXPECT_EQ(map.ToVector(), (std::vector<std::string>{"ABS=1", "PI=1"}));
  builtins.DisableAll();
  builtins.GetEnabledMap(map);
  EXPECT_EQ(map.ToVector(), (std::vector<std::string>{"ABS=0", "PI=0"}));
}

TEST_F(ResolverHubFixture, EntryAnswersThroughItsInterface) {
  // No hub holds this library, so the unique_ptr is its sole owner and frees it together with its
  // entries.
  std::unique_ptr<TzbTestLibrary> library(new TzbTestLibrary("Udfs", {{"F", 1}}));
  TzbBaseSqlFunction* entry = library->AddFunction(nullptr, "G", "adds", "src", "Udfs.Adder", "G(a, b)",
                                                  "G(1, 2)", zbsft_NET, zbTestAddFunc(), false);
  void* answer = nullptr;
  // By COM convention the answer comes with a reference that its receiver must release; the
  // wrapper below holds it until Reset.
  ASSERT_EQ(entry->QueryInterface(IzbUdfFunction::IID, &answer), S_OK);
  auto udf = TzbIntf<IzbUdfFunction>::Attach(static_cast<IzbUdfFunction*>(answer));
  std::string text;
  EXPECT_EQ(udf->GetFunctionName(text), S_OK);
  EXPECT_EQ(text, "G");
  EXPECT_EQ(udf->GetImplementationDetail(text), S_OK);
  EXPECT_EQ(text, "Udfs.Adder");
  EXPECT_EQ(udf->GetSyntax(text), S_OK);
  EXPECT_EQ(text, "G(a, b)");
  EXPECT_EQ(udf->GetExample(text), S_OK);
  EXPECT_EQ(text, "G(1, 2)");
  EXPECT_EQ(udf->GetSource(text), S_OK);
  EXPECT_EQ(text, "");  // only the .NET side supplies one
  // Starts at -1, which is no expected answer, so that a call that succeeds without writing would
  // show in the comparison.
  int32_t value = -1;
  EXPECT_EQ(udf->GetFunctionType(value), S_OK);
  EXPECT_EQ(value, zbsft_NET);
  EXPECT_EQ(udf->GetArgCount(value), S_OK);
  EXPECT_EQ(value, zbsft_NET);  // untouched
  EXPECT_EQ(entry->SqlFunction()->DescriptionStr(), "adds");
  udf.Reset();
  EXPECT_EQ(library->FunctionCount(), 2);  // the interface reference does not free the entry

  // This entry has no owning list and an empty node reference, so there is nothing to take a
  // function type from. The interface reports that by its result code and does not throw. With no
  // owner, the test has to free the entry itself.
  TzbBaseSqlFunction* orphan = zbNew<TzbBaseSqlFunction>(nullptr, "H", "", "", "", "", TzbSqlFuncRef());
  EXPECT_EQ(orphan->GetFunctionType(value), zbUdfCallFailed);
  orphan->Free();
}

// ---------------------------------------------------------------------------
// Resolvers and hubs

TEST_F(ResolverHubFixture, ResolverTexts) {
  // A name that was set wins. Without one, the name is the storage text less its last extension,
  // with the path kept: "lib/Udfs.v2.dll" loses ".dll" alone. In "lib.d\\Udfs" the dot belongs to
  // the folder, so nothing is cut.
  struct {
    std::string storageInfo, sqlName, expected;
  } const cases[] = {
      {"lib\\Udfs.dll", "", "lib\\Udfs"},
      {"lib/Udfs.v2.dll", "", "lib/Udfs.v2"},
      {"lib.d\\Udfs", "", "lib.d\\Udfs"},
      {"Udfs.dll", "Mine", "Mine"},
      {"", "", ""},
  };
  // One resolver serves all the cases, so the last one also shows that setting an empty name takes
  // back "Mine" from the case before.
  std::unique_ptr<TzbBaseSqlFunctionResolver> resolver(new TzbBaseSqlFunctionResolver(nullptr));
  for (const auto& c : cases) {
    resolver->SetStorageInfo(c.storageInfo);
    resolver->SetSqlName(c.sqlName);
    EXPECT_EQ(resolver->SqlName(), c.expected) << c.storageInfo;
  }
  EXPECT_EQ(resolver->FunctionTypeStr(), "Internal");
  EXPECT_TRUE(resolver->CanRemove());
  EXPECT_FALSE(resolver->ShowUI());
  EXPECT_EQ(std::unique_ptr<TzbTestLibrary>(new TzbTestLibrary("L", {}))->FunctionTypeStr(), ".NET Assembly");
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  EXPECT_EQ(hub->SqlName(), "ServerWideResolver");
  EXPECT_EQ(hub->DisplayName(), "SQL Function Resolver");
  EXPECT_EQ(hub->DisplayCategory(), "Sql Engine");
  EXPECT_EQ(hub->InternalFunctions()->SqlName(), "InternalStorage");
  EXPECT_EQ(hub->InternalFunctions()->StorageInfo(), "ZorbeDB Core");
  EXPECT_EQ(hub->InternalFunctions()->DisplayName(), "(Internal)");
  EXPECT_FALSE(hub->InternalFunctions()->CanRemove());
  EXPECT_TRUE(hub->InternalFunctions()->ShowUI());
  // Asking again gives the same hub; callers may compare the pointer.
  EXPECT_EQ(zbSqlServerWideResolverHub(), hub);
}

TEST_F(ResolverHubFixture, DatabaseHubAsksTheProcessWideHubFirst) {
  Builtins().GetInternalFunctionAdder()(nullptr, "F", zbTestAddFunc(1));
  // Answers both F and G with tag 2, so that F exists on both sides and G on the stored side
  // alone. The database hub owns it once it is added.
  auto* stored = new TzbTestStoredResolver({"F", "G"}, 2);
  std::unique_ptr<TzbDatabaseResolverHub> database(new TzbDatabaseResolverHub(nullptr));
  database->AddResolver(stored);

  TzbBaseSqlFunctionResolver* storage = nullptr;
  EXPECT_EQ(TagOf(*database, "f", &storage), 1);  // both present and enabled: the built-in
  EXPECT_EQ(storage, &Builtins());
  EXPECT_EQ(TagOf(*database, "G", &storage), 2);
  EXPECT_EQ(storage, stored);

  // Disabling the built-in lets the stored function of the same name win.
  TStringList off;
  // An empty map disables all built-ins. The process-wide hub then has no answer for F and the
  // search goes on to the database's own resolvers.
  Builtins().SetEnabledMap(off);
  EXPECT_EQ(TagOf(*database, "F", &storage), 2);
  EXPECT_EQ(storage, stored);

  // Without a database the walk ends after the process-wide hub.
  EXPECT_EQ(TagOf(*zbSqlServerWideResolverHub(), "G"), -1);
  // When no resolver in the chain answers, storage is cleared, although the lookup before had set
  // it.
  EXPECT_EQ(TagOf(*database, "nothing", &storage), -1);
  EXPECT_EQ(storage, nullptr);
}

TEST_F(ResolverHubFixture, LibrariesAnswerInTheOrderAdded) {
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  auto* first = new TzbTestLibrary("First", {{"SHARED", 1}});
  auto* second = new TzbTestLibrary("Second", {{"SHARED", 2}, {"OWN", 3}});
  // The second library joins first. The order of joining decides, not the order of creation, so
  // SHARED is answered with 2.
  second->SetGlobalResolver(true);
  first->SetGlobalResolver(true);
  EXPECT_EQ(TagOf(*hub, "shared"), 2);
  EXPECT_EQ(TagOf(*hub, "own"), 3);
  // Leaving the hub takes effect for the next lookup: SHARED falls to the first library and OWN
  // has no answer any more. The library itself is not freed by leaving.
  second->SetGlobalResolver(false);
  EXPECT_EQ(second->HubCount(), 0);
  EXPECT_EQ(TagOf(*hub, "shared"), 1);
  EXPECT_EQ(TagOf(*hub, "own"), -1);
  delete second;  // held by no hub: the test frees it
}

TEST_F(ResolverHubFixture, MembershipIsKeptOnce) {
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  // A second holder keeps the library alive through its removals from the process-wide hub below.
  std::unique_ptr<TzbBaseResolverHub> other(new TzbBaseResolverHub(nullptr));
  auto* library = new TzbTestLibrary("Lib", {{"F", 1}});
  hub->AddResolver(library);
  hub->AddResolver(library);
  other->AddResolver(library);
  // The repeated add counts once on both sides: two members in the hub, and two hubs for the
  // library, this one and the other.
  EXPECT_EQ(hub->ResolverCount(), 2);  // built-ins and the library
  EXPECT_EQ(library->HubCount(), 2);

  // The global flag follows its own writes only: an unchanged value does
  // nothing, false takes the resolver out of the process-wide hub.
  library->SetGlobalResolver(false);
  EXPECT_EQ(library->HubCount(), 2);
  // The flag changes from false to true and the library is added again, but it is already a member
  // through AddResolver, so the count stays at 2.
  library->SetGlobalResolver(true);
  EXPECT_EQ(library->HubCount(), 2);
  // Now the flag really changes, and the library leaves the process-wide hub even though a direct
  // AddResolver put it there: 2 hubs become 1.
  library->SetGlobalResolver(false);
  EXPECT_EQ(library->HubCount(), 1);
  EXPECT_EQ(hub->ResolverCount(), 1);

  EXPECT_EQ(MessageOf([&] { hub->RemoveResolver(library); }),
            "Assertion failure (zbSqlFunctionOrganizer, line 765)");
  EXPECT_THROW(hub->RemoveResolver(library), EAssertionFailed);
  // The refused removal must change neither side: the hub keeps its built-ins and the library its
  // one remaining hub.
  EXPECT_EQ(hub->ResolverCount(), 1);
  EXPECT_EQ(library->HubCount(), 1);
  other.reset();  // frees the library, held by no other hub
}

TEST_F(ResolverHubFixture, IterationWalksNestedHubsDepthFirst) {
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  auto* library = new TzbTestLibrary("Lib", {{"F", 1}, {"G", 2}});
  library->SetGlobalResolver(true);
  Builtins().GetInternalFunctionAdder()(nullptr, "ABS", zbTestAddFunc());
  std::unique_ptr<TzbDatabaseResolverHub> database(new TzbDatabaseResolverHub(nullptr));
  auto* stored = new TzbTestStoredResolver({"P"}, 9);
  database->AddResolver(stored);

  std::vector<TzbAbstractSqlFunctionResolver*> resolvers;
  database->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) { resolvers.push_back(aResolver); });
  // A nested hub is reported before its members. The database hub begins with the process-wide
  // hub, goes through the built-ins and the library in it, and ends with its own stored resolver.
  EXPECT_EQ(resolvers, (std::vector<TzbAbstractSqlFunctionResolver*>{hub, &Builtins(), library, stored}));

  std::vector<std::string> names;
  database->IterateFunctions([&](TzbAbstractSqlFunction* aFunction) { names.push_back(aFunction->FunctionName()); });
  // Functions follow the same path as the resolvers. P is absent: the stored resolver answers
  // lookups but contributes no entry to this walk.
  EXPECT_EQ(names, (std::vector<std::string>{"ABS", "F", "G"}));
}

TEST_F(ResolverHubFixture, DestroyingAHubFreesWhatNoOtherHubHolds) {
  std::atomic<int32_t>& deaths = fDeaths;
  // Two libraries with one counted node each: this one will be in two hubs, the other in the
  // database hub alone.
  auto* shared = new TzbTestLibrary("Shared", {});
  shared->AddFunction(nullptr, "S", "", "", "", "", "", zbsft_NET, zbTestAddFunc(0, &deaths), false);
  auto* own = new TzbTestLibrary("Own", {});
  own->AddFunction(nullptr, "O", "", "", "", "", "", zbsft_NET, zbTestAddFunc(0, &deaths), false);
  shared->SetGlobalResolver(true);
  {
    std::unique_ptr<TzbDatabaseResolverHub> database(new TzbDatabaseResolverHub(nullptr));
    database->AddResolver(shared);
    database->AddResolver(own);
    // The database hub holds the process-wide hub as a member, so it counts as one of that hub's
    // holders while this block lasts.
    EXPECT_EQ(zbSqlServerWideResolverHub()->HubCount(), 1);
  }
  EXPECT_EQ(deaths.load(), 1);  // the own library went, with its node
  EXPECT_EQ(shared->HubCount(), 1);
  EXPECT_EQ(zbSqlServerWideResolverHub()->HubCount(), 0);  // survives, held by none
  // This hub was the last holder of the shared library, so the library and its node go now and the
  // count rises from 1 to 2.
  zbFreeServerWideResolverHub();
  EXPECT_EQ(deaths.load(), 2);

  // A resolver freed by its holder leaves every hub first.
  std::unique_ptr<TzbBaseResolverHub> hub(new TzbBaseResolverHub(nullptr));
  auto* gone = new TzbTestLibrary("Gone", {});
  hub->AddResolver(gone);
  delete gone;
  // The hub must have dropped its pointer, or it would later free the library a second time.
  EXPECT_EQ(hub->ResolverCount(), 0);
}

TEST_F(ResolverHubFixture, HubLoadsAndSavesEveryResolver) {
  // Counts the three calls apart, so that one operation of the hub setting off another, such as
  // loading functions also reading the storage, would show as a 2.
  struct TCounting : TzbBaseSqlFunctionResolver {
    TCounting() : TzbBaseSqlFunctionResolver(nullptr) {}
    void LoadAllFunctions(TzbSqlDatabaseProxy*) override { ++Loads; }
    void LoadFromStorage(TzbSqlDatabaseProxy*) override { ++Reads; }
    void SaveToStorage(TzbSqlDatabaseProxy*) override { ++Writes; }
    int Loads = 0, Reads = 0, Writes = 0;
  };
  std::unique_ptr<TzbBaseResolverHub> hub(new TzbBaseResolverHub(nullptr));
  auto* counting = new TCounting;
  hub->AddResolver(counting);
  // Adding a resolver does not make the hub initialized; LoadAllFunctions does.
  EXPECT_FALSE(hub->Initialized());
  hub->LoadAllFunctions(nullptr);
  EXPECT_TRUE(hub->Initialized());
  hub->LoadFromStorage(nullptr);
  hub->SaveToStorage(nullptr);
  EXPECT_EQ(counting->Loads, 1);
  EXPECT_EQ(counting->Reads, 1);
  EXPECT_EQ(counting->Writes, 1);
}

TEST_F(ResolverHubFixture, ResolversTakeTheHubsEngineWhenTheyHaveNone) {
  std::unique_ptr<TTestEngine> engine(new TTestEngine);
  std::unique_ptr<TTestEngine> own(new TTestEngine);
  std::unique_ptr<TzbBaseResolverHub> hub(new TzbBaseResolverHub(nullptr));
  // Set before the resolvers join, because joining is when one without an engine receives the
  // hub's.
  hub->SetServerEngine(engine.get());
  auto* plain = new TzbTestLibrary("Plain", {});
  auto* engaged = new TzbTestLibrary("Engaged", {});
  // An engine given before joining is kept; the hub does not replace it with its own.
  engaged->SetServerEngine(own.get());
  hub->AddResolver(plain);
  hub->AddResolver(engaged);
  EXPECT_EQ(plain->ServerEngine(), engine.get());
  EXPECT_EQ(engaged->ServerEngine(), own.get());
  own.reset();  // a destroyed engine is forgotten
  // The resolver ends up with no engine; it does not fall back to the hub's.
  EXPECT_EQ(engaged->ServerEngine(), nullptr);
  hub.reset();
  // The hub and the library it freed must both have signed off from the engine. A dependent left
  // behind would be a pointer to a destroyed object.
  EXPECT_EQ(engine->zbcDependentCount(), 0);
}

// ---------------------------------------------------------------------------
// The host's interface

// Records what the hub passes on, and the engine it had by then.
class TzbStorageRecorder : public TzbBaseSqlFunctionResolver {
 public:
  TzbStorageRecorder() : TzbBaseSqlFunctionResolver(nullptr) {}
  void LoadFromStorage(TzbSqlDatabaseProxy* aDatabase) override {
    Calls.push_back(aDatabase ? "load with a database" : "load");
    // Kept to check the order of events: null here means that the load ran before the resolver was
    // given an engine.
    EngineAtLoad = ServerEngine();
  }
  void SaveToStorage(TzbSqlDatabaseProxy* aDatabase) override {
    Calls.push_back(aDatabase ? "save with a database" : "save");
  }
  std::vector<std::string> Calls;
  // Null also before any load, so it means something only together with an entry in Calls.
  TzbBaseServerEngine* EngineAtLoad = nullptr;
};

TEST_F(ResolverHubFixture, HostInterfaceAnswersTheRealHub) {
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  // Both sides are compared as the abstract base, the type in which the host sees the hub.
  EXPECT_EQ(zbGetServerWideResolverHub(), static_cast<TzbAbstractServerWideResolverHub*>(hub));
  // A hub made anew after the old one was freed is the one the host gets.
  zbFreeServerWideResolverHub();
  // The old hub is freed by now and its pointer must not be used again; the checks below ask for
  // the current one.
  TzbAbstractServerWideResolverHub* again = zbGetServerWideResolverHub();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again, static_cast<TzbAbstractServerWideResolverHub*>(zbSqlServerWideResolverHub()));
}

TEST_F(ResolverHubFixture, DataModuleLoadsLinksAndSavesTheHub) {
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  auto* recorder = new TzbStorageRecorder;  // the hub frees it
  hub->AddResolver(recorder);
  // Declared outside the block so that it outlives the module that works with it.
  std::unique_ptr<TTestEngine> engine(new TTestEngine);
  {
    TzbTestDataModule module(engine.get());
    // The rest of the block relies on the module having found the hub, so the test stops here if
    // it has not.
    ASSERT_TRUE(module.HasHub());
    // Loaded for no database, before the engine was given.
    EXPECT_EQ(recorder->Calls, (std::vector<std::string>{"load"}));
    EXPECT_EQ(recorder->EngineAtLoad, nullptr);
    EXPECT_EQ(hub->ServerEngine(), engine.get());
    // A library joining now works for that engine.
    auto* library = new TzbTestLibrary("Late", {});
    hub->AddResolver(library);
    EXPECT_EQ(library->ServerEngine(), engine.get());
  }
  // The end of the block destroyed the module, and that is what caused the save. The load is not
  // repeated.
  EXPECT_EQ(recorder->Calls, (std::vector<std::string>{"load", "save"}));
  engine.reset();
  EXPECT_EQ(hub->ServerEngine(), nullptr);  // a destroyed engine is forgotten
}

TEST_F(ResolverHubFixture, SettingsPageListsEnablesAndRemovesThroughTheHostInterface) {
  // Added before ABS, although the lists below expect ABS first: the page shows built-ins in name
  // order.
  Builtins().GetInternalFunctionAdder()(nullptr, "PI", zbTestAddFunc(1));
  Builtins().GetInternalFunctionAdder()(nullptr, "ABS", zbTestAddFunc(2));
  auto* library = new TzbTestLibrary("Udfs", {});
  library->SetStorageInfo("lib\\Udfs.dll");
  library->AddFunction(nullptr, "F", "adds", "", "Udfs.Adder", "F(a, b)", "F(1, 2)", zbsft_NET,
                       zbTestAddFunc(3), false)
      ->SetEnabled(true);
  // A library of another function type, so that the ".NET" filter has something to leave out; it
  // appears under "All".
  auto* script = new TzbTestLibrary("Scripts", {{"S", 4}}, zbsft_Script);
  // The cast makes the call go through the abstract class that the host uses. The libraries join
  // in this order, which the lists below then follow.
  for (TzbTestLibrary* joining : {library, script})
    static_cast<TzbAbstractSqlFunctionResolver*>(joining)->SetGlobalResolver(true);

  // "All" is the walk of the hub: the built-ins by name, then each library in the order of
  // joining. No resolver here holds SQL procedures, so that list is empty.
  struct {
    const char* filter;
    std::vector<std::string> names;
  } const lists[] = {
      {"All", {"ABS", "PI", "F", "S"}},
      {"Internal", {"ABS", "PI"}},
      {".NET", {"F"}},
      {"SQL Procedures", {}},
  };
  for (const auto& list : lists) EXPECT_EQ(zbTestPageFunctionNames(list.filter), list.names) << list.filter;
  EXPECT_EQ(zbTestPageLibraryNames(), (std::vector<std::string>{"(Internal)", "Udfs", "Scripts"}));

  // Using at() makes an empty list raise an exception here, where an index would read past the
  // end.
  TzbAbstractSqlFunction* f = zbTestPageFunctions(".NET").at(0);
  EXPECT_EQ(zbTestPageFunctionDetails(*f),
            "Name:\n  F\n\nType:\n  .NET Assembly\n\nStorage:\n  lib\\Udfs.dll\n\n"
            "Implementation Details:\n  Udfs.Adder\n\nDescription:\n  adds\n\nSyntax:\n  F(a, b)\n\n"
            "Example:\n  F(1, 2)");
  // ABS comes first by name. Its details also show that sections with no text are left out: a
  // built-in added with a name alone has just name, type and storage.
  TzbAbstractSqlFunction* abs = zbTestPageFunctions("Internal").at(0);
  EXPECT_EQ(zbTestPageFunctionDetails(*abs), "Name:\n  ABS\n\nType:\n  Internal\n\nStorage:\n  ZorbeDB Core");

  // "Enabled" takes effect for the next lookup at once.
  abs->SetEnabled(false);
  EXPECT_EQ(TagOf(*zbSqlServerWideResolverHub(), "abs"), -1);
  // The page's list is fetched anew, so the state comes from the entry itself and not from an
  // earlier result.
  EXPECT_FALSE(zbTestPageFunctions("Internal").at(0)->Enabled());
  abs->SetEnabled(true);
  EXPECT_EQ(TagOf(*zbSqlServerWideResolverHub(), "abs"), 2);

  // The built-ins refuse to go; a library leaves every hub and its
  // functions leave the lists.
  std::vector<TzbAbstractSqlFunctionResolver*> libraries = zbTestPageLibraries();
  // The indexes below need the three libraries, so a shorter list must end the test here.
  ASSERT_EQ(libraries.size(), 3u);
  EXPECT_FALSE(zbTestPageRemoveLibrary(*libraries[0]));
  EXPECT_TRUE(zbTestPageRemoveLibrary(*libraries[1]));
  // Removal through the page does not free the library, so the pointer stays valid and the test
  // becomes its owner.
  EXPECT_EQ(library->HubCount(), 0);
  EXPECT_EQ(TagOf(*zbSqlServerWideResolverHub(), "F"), -1);
  EXPECT_EQ(zbTestPageFunctionNames("All"), (std::vector<std::string>{"ABS", "PI", "S"}));
  EXPECT_EQ(zbTestPageLibraryNames(), (std::vector<std::string>{"(Internal)", "Scripts"}));
  delete library;  // held by no hub: the test frees it
}

// ---------------------------------------------------------------------------
// Threads

class ResolverHubThreads : public ResolverHubFixture {};

// Hubs and resolvers added and removed from many threads at once, through
// every path that takes both kinds of lock, with lookups walking the hubs
// meanwhile. A lock taken in the wrong order would hang here (and the
// thread sanitizer reports the inversion on its own).
TEST_F(ResolverHubThreads, AddAndRemoveWithoutDeadlock) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  TzbServerWideResolverHub* global = zbSqlServerWideResolverHub();
  // Nothing in the loop removes or disables F, so a lookup through any of the database hubs can
  // find it at any time.
  Builtins().GetInternalFunctionAdder()(nullptr, "F", zbTestAddFunc(1));
  std::vector<std::unique_ptr<TzbDatabaseResolverHub>> hubs;
  for (int i = 0; i < 3; ++i) hubs.emplace_back(new TzbDatabaseResolverHub(nullptr));
  // The libraries belong to these pointers throughout. No hub is destroyed while the threads run,
  // so none of them frees a library that another thread is using.
  std::vector<std::unique_ptr<TzbTestLibrary>> libraries;
  for (int i = 0; i < 4; ++i) libraries.emplace_back(new TzbTestLibrary("L" + std::to_string(i), {{"G", 10 + i}}));

  std::atomic<int64_t> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Seeded with the thread's index, so each thread draws the same sequence in each run. How
      // the threads interleave still varies.
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int round = 0; round < kRounds; ++round) {
        TzbTestLibrary& library = *libraries[random() % libraries.size()];
        TzbBaseResolverHub& hub = *hubs[random() % hubs.size()];
        switch (random() % 6) {
          case 0:
            hub.AddResolver(&library);
            break;
          case 1:
            // The library is drawn at random, so it may never have been in this hub either. The
            // failed assertion is an expected outcome here and must not leave the thread, which
            // would end the process.
            try {
              hub.RemoveResolver(&library);
            } catch (const EAssertionFailed&) {
              // another thread took it out first
            }
            break;
          case 2:
            // Starts from the resolver and goes to its hubs, the opposite direction of the two
            // cases above.
            library.RemoveFromHubs();
            break;
          case 3:
            global->AddResolver(&library);
            break;
          case 4:
            // Calls back into each resolver while the hub is being walked. The count is thrown
            // away because other threads may change it at once.
            hub.IterateResolvers([](TzbAbstractSqlFunctionResolver* aResolver) {
              (void)static_cast<TzbBaseSqlFunctionResolver*>(aResolver)->HubCount();
            });
            break;
          default:
            // F has a certain answer and is counted. G depends on which libraries are members at
            // that moment, so its result is not checked.
            if (TagOf(hub, "F") == 1) found.fetch_add(1);
            (void)TagOf(hub, "G");
            break;
        }
      }
    });
  for (std::thread& thread : threads) thread.join();
  // Shows that lookups did run and succeed among the changes.
  EXPECT_GT(found.load(), 0);

  // Both sides of every membership agree.
  for (auto& library : libraries) {
    int32_t holders = 0;
    for (auto& hub : hubs)
      hub->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
        if (aResolver == library.get()) ++holders;
      });
    // Example for the sum below: a library in two of the three database hubs and in the global
    // hub. Each of the three walks also passes the global hub, so holders is 2 + 3 = 5. With
    // inGlobal at 1, 5 - 3 + 1 gives 3, the number of hubs that the library must report.
    int32_t inGlobal = 0;
    global->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
      if (aResolver == library.get()) ++inGlobal;
    });
    // A database hub walk passes the global hub too, once per database hub.
    EXPECT_EQ(library->HubCount(), holders - inGlobal * static_cast<int32_t>(hubs.size()) + inGlobal);
    // Ends all memberships, so that each library is left to its unique_ptr alone.
    library->RemoveFromHubs();
  }
}

// Sessions that ask for the process-wide hub at once all get the one
// published first; the losers' hubs are freed.
TEST_F(ResolverHubThreads, FirstUseIsPublishedOnce) {
  constexpr int kThreads = 8;
  // Sized in advance, so each thread writes its own element and no lock is needed. The body asks
  // for the hub nowhere before the threads do, since that would publish it early and leave nothing
  // to compete for.
  std::vector<TzbServerWideResolverHub*> seen(kThreads, nullptr);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      // Waits in a tight loop until all eight threads have arrived, so that their first calls fall
      // as close together as possible.
      while (ready.load() < kThreads) {
      }
      seen[t] = zbSqlServerWideResolverHub();
    });
  for (std::thread& thread : threads) thread.join();
  // Compares with a later call as well, so the threads must agree with each other and with the hub
  // that stays in use.
  for (TzbServerWideResolverHub* hub : seen) EXPECT_EQ(hub, zbSqlServerWideResolverHub());
}

// A statement bound to a function keeps evaluating it while another session
// drops the function; the node goes with the statement's reference.
TEST_F(ResolverHubThreads, FunctionDropWhileStatementsRun) {
  constexpr int kReaders = 4;
  std::atomic<int32_t>& deaths = fDeaths;
  // Both are taken from the built-in list once and then called repeatedly while the readers search
  // that list.
  TzbInternalSqlFunctionAdder adder = Builtins().GetInternalFunctionAdder();
  TzbInternalSqlFunctionDeleter deleter = Builtins().GetInternalFunctionDeleter();
  adder(nullptr, "F", zbTestAddFunc(0, &deaths));
  std::unique_ptr<TzbDatabaseResolverHub> database(new TzbDatabaseResolverHub(nullptr));

  // Bound before the drop: held to the end.
  TzbBaseSqlFunctionResolver* storage = nullptr;
  // The returned reference is counted, so this node survives the first drop below although the
  // list lets go of it.
  TzbSqlFuncRef bound = database->LookupFunction("F", nullptr, storage);
  ASSERT_TRUE(bound);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> evaluations{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&] {
      // Each reader has its own argument list, filled once and reused, so the threads share no
      // arguments. 20 + 22 gives the 42 checked below.
      TzbIntf<IzbTypedVariantList> args = zbCreateTypedVariantList(2);
      args->SetValue(0, Variant(int64_t(20)), nullptr, zbtInt64, 0);
      args->SetValue(1, Variant(int64_t(22)), nullptr, zbtInt64, 0);
      while (!stop.load()) {
        // Bind, evaluate, unbind, as a statement per execution.
        TzbBaseSqlFunctionResolver* answered = nullptr;
        // Between a drop and the next add there is no F, so an empty result is normal and the
        // round is skipped. Once found, the reference keeps the node alive even if it is dropped
        // before GetValue is called.
        TzbSqlFuncRef node = database->LookupFunction("f", nullptr, answered);
        if (node) {
          EXPECT_EQ(node->GetValue(args.Get(), nullptr, nullptr).AsInt64(), 42);
          evaluations.fetch_add(1);
        }
      }
    });
  // The drops start once the readers are at work; a loaded machine may
  // otherwise run all of them before any reader is scheduled.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (evaluations.load() < kReaders && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Each round drops the node that the round before added; the first one drops the node that bound
  // still holds.
  for (int round = 0; round < 200; ++round) {
    deleter(nullptr, "F");
    adder(nullptr, "F", zbTestAddFunc(0, &deaths));
  }
  // Takes out the last node. One node was added at the start and 200 in the loop, 201 in all, and
  // the list now holds none of them.
  deleter(nullptr, "F");
  stop.store(true);
  // The readers must have ended before the deaths are counted, because a reader's reference can
  // delay the end of a dropped node.
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(deaths.load(), 200);  // every node but the bound one is gone
  EXPECT_EQ(Add(*bound.Get(), 1, 2).AsInt64(), 3);
  bound.Reset();
  EXPECT_EQ(deaths.load(), 201);
  // Without at least one evaluation the drops would have met no running statement and the test
  // would prove nothing.
  EXPECT_GT(evaluations.load(), 0);
}

}  // namespace
