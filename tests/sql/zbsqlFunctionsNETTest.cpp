// .NET functions behind the assembly host: on this platform every load
// fails, rows of the assemblies table are loaded only while LoadAssemblies
// is on, and whatever is not loaded is written back as it was read.
#include <gtest/gtest.h>

#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbClasses.h"
#include "platform/zbSystem.h"
#include "sql/expr/zbsqlFunctionsNET.h"
#include "tests/engine/zbsrEngineTestSupport.h"
#include "tests/host/zbsrHostTestLog.h"
#include "tests/sql/zbsqlBaseTestSupport.h"
#include "tests/sql/zbsqlFunctionTestSupport.h"
#include "tests/sql/zbsqlLoaderTestSupport.h"

namespace {

// A function object of an assembly: it answers aValue.
class TFakeUdf : public TzbInterfacedObject, public IzbUdfFunction {
  ZB_CLASS(TFakeUdf, TzbInterfacedObject)

 public:
  // The numbers tell two objects of one name apart: E is listed by its assembly with 0 arguments
  // and value 0, but created with 1 and 2.
  TFakeUdf(std::string aName, std::string aClass, int32_t aArgCount, int32_t aValue)
      : fName(std::move(aName)), fClass(std::move(aClass)), fArgCount(aArgCount), fValue(aValue) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbUdfFunction>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT GetReturnTypeType(TzbSqlReturnTypeType& aValue) override {
    aValue = rttAsArg1x;
    return S_OK;
  }
  HRESULT GetDescription(std::string& aValue) override { return Answer(aValue, "the " + fName); }
  HRESULT GetExample(std::string& aValue) override { return Answer(aValue, fName + "()"); }
  HRESULT GetSource(std::string& aValue) override { return Answer(aValue, "MyUdfs"); }
  HRESULT GetImplementationDetail(std::string& aValue) override { return Answer(aValue, fClass); }
  HRESULT GetFunctionName(std::string& aValue) override { return Answer(aValue, fName); }
  HRESULT GetSyntax(std::string& aValue) override { return Answer(aValue, fName + "()"); }
  HRESULT GetFunctionType(int32_t& aValue) override {
    aValue = zbsft_NET;
    return S_OK;
  }
  HRESULT GetArgCount(int32_t& aValue) override {
    aValue = fArgCount;
    return S_OK;
  }
  HRESULT GetValue(IzbTypedVariantList*, int32_t, Variant& aResult) override {
    aResult = Variant(fValue);
    return S_OK;
  }

 private:
  static HRESULT Answer(std::string& aOut, const std::string& aValue) {
    aOut = aValue;
    return S_OK;
  }
  std::string fName, fClass;
  int32_t fArgCount, fValue;
};

// An assembly with PI (3) and E (2).
class TFakeAssembly : public TzbLoadedAssembly {
 public:
  HRESULT GetFunctionCount(int32_t& aCount) override {
    aCount = 2;
    return S_OK;
  }
  // Index 0 is PI and any other index is E, which fits only the count of 2 above. These objects
  // merely describe a function: all carry the value 0, so a call that reached one would show in
  // the result.
  HRESULT GetFunction(int32_t aIndex, TzbIntf<IzbUdfFunction>& aDescriptor) override {
    aDescriptor = TzbIntf<IzbUdfFunction>(aIndex == 0 ? zbNew<TFakeUdf>("PI", "Udfs.Pi", 0, 0)
                                                      : zbNew<TFakeUdf>("E", "Udfs.E", 0, 0));
    return S_OK;
  }
  // aClassName has to equal what a listed object answers from GetImplementationDetail, for example
  // Udfs.E. An unknown class gives an empty interface, not an error.
  TzbIntf<IzbUdfFunction> CreateFunction(const std::string& aClassName) override {
    if (aClassName == "Udfs.Pi") return TzbIntf<IzbUdfFunction>(zbNew<TFakeUdf>("PI", aClassName, 0, 3));
    if (aClassName == "Udfs.E") return TzbIntf<IzbUdfFunction>(zbNew<TFakeUdf>("E", aClassName, 1, 2));
    return TzbIntf<IzbUdfFunction>();
  }
};

// Loads "MyUdfs" and nothing else.
class TFakeAssemblyHost : public TzbAssemblyHost {
 public:
  // Compares the whole path, so the caller must already have put the assembly folder in front of
  // the stored name. Null for any other path ends as a "Can't load assembly" error in the log.
  std::shared_ptr<TzbLoadedAssembly> LoadAssembly(const std::string& aPath) override {
    if (aPath != zbSqlNetAssemblyFolder() + "MyUdfs") return nullptr;
    return std::make_shared<TFakeAssembly>();
  }
};

// Ties the process-wide .NET hub to an in-memory table, a log and engines owned by the fixture.
// The global hooks point at these members, so TearDown must undo them before the members go.
class DotNetFunctions : public ResolverHubFixture {
 protected:
  void SetUp() override {
    ResolverHubFixture::SetUp();
    // Set before the first hub access below, which makes the new hub. The storages work on Table,
    // so a test can put rows there for the hub to load and read back there what the hub saved.
    fOldMaker = zbSetAssemblyStorageMaker(
        [this] { return std::unique_ptr<TzbAssemblyStorage>(new TzbMemoryAssemblyStorage(Table)); });
    Engines.Sql->SetEventLog(Log.get());
    Engines.Sql->SetEventLogEnabled(true);
    zbSqlServerWideResolverHub()->SetServerEngine(Engines.Server.get());
  }
  // The order matters. The fake host is a member, so its pointer is withdrawn; the hub goes while
  // table, log and engines still exist; the old maker is back before the base makes the hub for
  // later tests. The log is detached because Log is declared after Engines and is therefore
  // destroyed first.
  void TearDown() override {
    zbSetAssemblyHost(nullptr);
    zbFreeServerWideResolverHub();
    zbSetAssemblyStorageMaker(fOldMaker);
    Engines.Sql->SetEventLog(nullptr);
    ResolverHubFixture::TearDown();
  }

  static TzbGlobalSQLDotNetResolverHub& Hub() { return *zbSqlDotNetResolverHub(); }
  static std::string CantLoad(const std::string& aName) {
    return "Can't load assembly \"" + zbSqlNetAssemblyFolder() + aName + "\"";
  }
  // Two rows as an older server left them.
  void StoreTwoRows() {
    Table.Exists = true;
    // The first row is one the fake host can load, with PI off and E on. The second fails with any
    // host used here; its false does not spare it the attempt, since with loading on an error is
    // expected for it too.
    Table.Rows = {{"MyUdfs", "", true, "PI=0\r\nE=1\r\n"}, {"sub\\Other.dll", "x", false, ""}};
  }

  TzbLoaderEngines Engines;
  std::unique_ptr<THostTestLog> Log{new THostTestLog()};
  TzbMemoryAssemblyTable Table;
  TzbAssemblyStorageMaker fOldMaker;
  TFakeAssemblyHost FakeHost;
};

// No host is installed. The first two names are acceptable and fail at loading, with the backslash
// reported as a slash; a drive path and a path climbing with .. are refused for their form, with
// another message.
TEST_F(DotNetFunctions, EveryLoadFailsAndNoResolverClassIsRegistered) {
  EXPECT_EQ(GetClass("TzbAssemblyResolver_NET"), nullptr);
  struct Case {
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"MyUdfs", CantLoad("MyUdfs")},
      {"sub\\Other.dll", CantLoad("sub/Other.dll")},
      {"C:\\udf\\MyUdfs.dll", "The assembly \"C:\\udf\\MyUdfs.dll\" must be named relative to the folder \"" +
                                  zbSqlNetAssemblyFolder() + "\""},
      {"../MyUdfs", "The assembly \"../MyUdfs\" must be named relative to the folder \"" +
                        zbSqlNetAssemblyFolder() + "\""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TzbSQLDotNetResolver> resolver(new TzbAssemblyResolver_NET(nullptr));
    resolver->SetStorageInfo(c.name);
    EXPECT_EQ(zbSqlErrorText([&] { resolver->LoadAllFunctions(nullptr); }), c.error) << c.name;
    EXPECT_EQ(resolver->FunctionCount(), 0);
  }
}

TEST_F(DotNetFunctions, AMissingTableIsCreatedWithItsFourFields) {
  Hub().LoadFromStorage(nullptr);
  EXPECT_TRUE(Table.Exists);
  EXPECT_EQ(Table.Fields, (std::vector<std::string>{"Assembly 25 100 required", "SQLName 25 100 required",
                                                    "Load 0 0 required", "Functions 20 0 required"}));
  EXPECT_EQ(Hub().ResolverCount(), 0);
  EXPECT_TRUE(Log->Entries().empty());
  Hub().SaveToStorage(nullptr);
  EXPECT_TRUE(Table.Rows.empty());
}

TEST_F(DotNetFunctions, WithLoadingOffRowsAreKeptAndOneWarningNamesTheSetting) {
  EXPECT_FALSE(TzbSqlEngine().LoadAssemblies());  // the default
  StoreTwoRows();
  const std::vector<TzbAssemblyRow> stored = Table.Rows;
  // Without a host that works, the count of 0 below would prove nothing, as a failed load gives
  // the same.
  zbSetAssemblyHost(&FakeHost);  // would load the first row
  Hub().LoadFromStorage(nullptr);
  EXPECT_EQ(Hub().ResolverCount(), 0);
  EXPECT_EQ(Hub().KeptRows(), stored);
  EXPECT_EQ(Log->Texts(lpWarn), (std::vector<std::string>{
                                    "The assemblies table holds 2 rows; none is loaded while the setting "
                                    "LoadAssemblies is off"}));
  // Emptied first, so equal rows after the save can only come from those the hub kept.
  Table.Rows.clear();
  Hub().SaveToStorage(nullptr);
  EXPECT_EQ(Table.Rows, stored);

  // An empty table says nothing.
  Table.Rows.clear();
  // The log still holds the warning of the first load, so a size of 1 means this load added none.
  Hub().LoadFromStorage(nullptr);
  EXPECT_EQ(Log->Texts(lpWarn).size(), 1u);
}

// No host is set, so both rows fail. One failure does not stop the load: there is one error per
// row, in row order.
TEST_F(DotNetFunctions, WithLoadingOnEachRowThatCannotLoadIsLoggedAndKept) {
  Engines.Sql->SetLoadAssemblies(true);
  StoreTwoRows();
  const std::vector<TzbAssemblyRow> stored = Table.Rows;
  Hub().LoadFromStorage(nullptr);
  EXPECT_EQ(Hub().ResolverCount(), 0);
  EXPECT_EQ(Log->Texts(lpError), (std::vector<std::string>{CantLoad("MyUdfs"), CantLoad("sub/Other.dll")}));
  EXPECT_TRUE(Log->Texts(lpWarn).empty());
  Table.Rows.clear();
  Hub().SaveToStorage(nullptr);
  EXPECT_EQ(Table.Rows, stored);
}

TEST_F(DotNetFunctions, ALoadedAssemblyKeepsItsEnabledMapThroughTheTable) {
  Engines.Sql->SetLoadAssemblies(true);
  zbSetAssemblyHost(&FakeHost);
  StoreTwoRows();
  Table.Rows[0].Functions = "PI=0";  // E is not named: it comes back disabled
  Hub().LoadFromStorage(nullptr);
  ASSERT_EQ(Hub().ResolverCount(), 1);
  EXPECT_EQ(Log->Texts(lpError), (std::vector<std::string>{CantLoad("sub/Other.dll")}));

  // Asks the process-wide hub anew on each call. A disabled function is not found at all, so an
  // empty node stands for off.
  auto state = [] {
    std::vector<std::string> seen;
    for (const char* name : {"PI", "E"}) {
      TzbBaseSqlFunctionResolver* storage = nullptr;
      TzbSqlFuncRef node = zbSqlServerWideResolverHub()->LookupFunction(name, nullptr, storage);
      seen.push_back(std::string(name) + (node ? "=on" : "=off"));
    }
    return seen;
  };
  EXPECT_EQ(state(), (std::vector<std::string>{"PI=off", "E=off"}));
  Hub().SaveToStorage(nullptr);
  ASSERT_EQ(Table.Rows.size(), 2u);
  // The saved map is rebuilt, not copied: "PI=0" comes back naming both functions, E before PI
  // although the assembly lists PI first, with a line end after each.
  EXPECT_EQ(Table.Rows[0], (TzbAssemblyRow{"MyUdfs", "", true, "E=0\r\nPI=0\r\n"}));
  // The row that did not load keeps its backslash, even though the error text shows a slash.
  EXPECT_EQ(Table.Rows[1], (TzbAssemblyRow{"sub\\Other.dll", "x", false, ""}));

  // Enabled E is called and typed by its object.
  Table.Rows[0].Functions = "E=1\r\nPI=0\r\n";
  Hub().LoadFromStorage(nullptr);
  EXPECT_EQ(state(), (std::vector<std::string>{"PI=off", "E=on"}));
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef e = zbSqlServerWideResolverHub()->LookupFunction("E", nullptr, storage);
  ASSERT_TRUE(e);
  EXPECT_EQ(storage->FunctionType(), zbsft_NET);
  EXPECT_EQ(e->ArgCount(), 1);
  EXPECT_EQ(e->ReturnTypeType(), rttAsArg1x);
  // The 2 comes from the object made by CreateFunction; the listed one would give 0. A null
  // argument list will do because the fake never reads it.
  EXPECT_EQ(e->GetValue(nullptr, nullptr, nullptr).AsInteger(), 2);
  Hub().SaveToStorage(nullptr);
  EXPECT_EQ(Table.Rows[0].Functions, "E=1\r\nPI=0\r\n");
}

TEST_F(DotNetFunctions, TheLoaderSettingsAreSettingsOfTheSqlEngine) {
  TzbSettings settings;
  Engines.Sql->GetConfigSettings(settings);
  std::map<std::string, std::string> declared;
  // A setting that is not declared would read as empty text from the map and fail the comparisons
  // below.
  for (int i = 0; i < settings.Count(); ++i)
    declared[settings.Setting(i).Name()] = VarToStr(settings.Setting(i).DefaultValue());
  EXPECT_EQ(declared["SQLScriptFolder"], "SQLScripts");
  EXPECT_EQ(declared["LoadAssemblies"], "false");

  TTempFolder folder{"zbsqlLoaderSettings"};
  TzbINIServerConfiguration store(folder.Path() + "/server.ini");
  auto section = store.GetComponentConfiguration("SqlEngine");
  section->SetValue("SQLScriptFolder", Variant("/srv/udf"));
  section->SetValue("LoadAssemblies", Variant(true));
  TzbSqlEngine engine;
  engine.LoadConfig(*section);
  EXPECT_EQ(engine.SQLScriptFolder(), "/srv/udf");
  EXPECT_TRUE(engine.LoadAssemblies());
  // Text that is no boolean does not leave the earlier true in place: the setting goes to false,
  // its declared default.
  section->SetValue("LoadAssemblies", Variant("yes please"));
  engine.LoadConfig(*section);
  EXPECT_FALSE(engine.LoadAssemblies());
}

}  // namespace
