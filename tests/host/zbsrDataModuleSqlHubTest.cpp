// The server data module with the SQL engine's own process-wide function
// hub, not a stand-in: the module loads the hub before it gives it the
// engine, saves it while the engine is still linked, and leaves no engine
// behind in the hub, which outlives every module.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "dictionary/zbsdSqlFunctionServices.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"
#include "tests/host/zbsrDataModuleTestSupport.h"
#include "tests/sql/zbsqlFunctionTestSupport.h"

namespace {

TzbAbstractServerWideResolverHub* RealHub() { return zbSqlServerWideResolverHub(); }

// A library that keeps the names of its functions in a file, one a line, as
// a library with stored definitions does; it records what the hub asks of
// it and the engine it had by then.
class TzbFileLibrary : public TzbMultiFunctionResolver {
 public:
  explicit TzbFileLibrary(std::string aFileName)
      : TzbMultiFunctionResolver(nullptr), fFileName(std::move(aFileName)) {
    SetFunctionType(zbsft_Script);
    SetSqlName("Kept");
    SetDisplayName("Kept");
  }

  void LoadFromStorage(TzbSqlDatabaseProxy* aDatabase) override {
    Calls.push_back(aDatabase ? "load with a database" : "load");
    EngineAtLoad = ServerEngine();
    std::ifstream in(fFileName);
    for (std::string name; std::getline(in, name);)
      if (!name.empty()) Add(name);
  }
  void SaveToStorage(TzbSqlDatabaseProxy* aDatabase) override {
    Calls.push_back(aDatabase ? "save with a database" : "save");
    EngineAtSave = ServerEngine();
    std::ofstream out(fFileName, std::ios::trunc);
    IterateFunctions([&out](TzbAbstractSqlFunction* aFunction) { out << aFunction->FunctionName() << '\n'; });
  }

  void Add(const std::string& aName) {
    AddFunction(nullptr, aName, "", "", "", "", "", zbsft_Script, zbTestAddFunc(7), true)->SetEnabled(true);
  }

  std::vector<std::string> Calls;
  TzbBaseServerEngine* EngineAtLoad = nullptr;
  TzbBaseServerEngine* EngineAtSave = nullptr;

 private:
  std::string fFileName;
};

// The resolver of the hub that answers aName, or nil.
TzbBaseSqlFunctionResolver* AnswererOf(TzbServerWideResolverHub& aHub, const std::string& aName) {
  TzbBaseSqlFunctionResolver* storage = nullptr;
  TzbSqlFuncRef node = aHub.LookupFunction(aName, nullptr, storage);
  return node ? storage : nullptr;
}

// How often the host's view of the hub lists aName.
int TimesListed(const std::string& aName) {
  int count = 0;
  zbGetServerWideResolverHub()->IterateFunctions([&](TzbAbstractSqlFunction* aFunction) {
    if (aFunction->FunctionName() == aName) ++count;
  });
  return count;
}

}  // namespace

// Each test builds its modules over the real hub; what it adds to the hub
// leaves with the test, the built-in functions stay for the rest.
class ServerDataModuleSqlHubTest : public TDataModuleTest {
 protected:
  void SetUp() override {
    // Another test may have put a stand-in in, or taken the hub out.
    zbSetServerWideResolverHubSource(&RealHub);
    TDataModuleTest::SetUp();
    FreeModule();
    fHub = zbSqlServerWideResolverHub();
  }
  void TearDown() override {
    TDataModuleTest::TearDown();
    for (TzbFileLibrary* library : fLibraries) {
      library->RemoveFromHubs();
      delete library;
    }
  }

  TzbFileLibrary* Join(const std::string& aFileName) {
    auto* library = new TzbFileLibrary(aFileName);
    fLibraries.push_back(library);
    library->SetGlobalResolver(true);
    return library;
  }

  TzbServerWideResolverHub* fHub = nullptr;
  std::vector<TzbFileLibrary*> fLibraries;
};

TEST_F(ServerDataModuleSqlHubTest, TheModuleLoadsLinksSavesAndLetsGoOfTheRealHub) {
  ASSERT_EQ(zbGetServerWideResolverHub(), static_cast<TzbAbstractServerWideResolverHub*>(fHub));
  EXPECT_EQ(fHub->ServerEngine(), nullptr);
  TzbFileLibrary* library = Join(Home() + "Kept.functions");

  fModule = MakeModule();
  TzbBaseServerEngine* engine = fModule->ServerEngine;
  // Loaded for no database, before the engine was given.
  EXPECT_EQ(library->Calls, (std::vector<std::string>{"load"}));
  EXPECT_EQ(library->EngineAtLoad, nullptr);
  EXPECT_EQ(fHub->ServerEngine(), engine);
  // The built-in functions are there, first, beside what joined.
  EXPECT_EQ(AnswererOf(*fHub, "upper"), fHub->InternalFunctions());
  library->Add("KEPT");
  EXPECT_EQ(AnswererOf(*fHub, "kept"), library);
  // A library that joins while the module runs works for its engine.
  TzbFileLibrary* late = Join(Home() + "Late.functions");
  EXPECT_EQ(late->ServerEngine(), engine);

  FreeModule();
  EXPECT_EQ(library->Calls, (std::vector<std::string>{"load", "save"}));
  EXPECT_EQ(late->Calls, (std::vector<std::string>{"save"}));
  // Saved while the hub still had the engine; afterwards neither the hub
  // nor the late library keeps the freed engine.
  EXPECT_EQ(late->EngineAtSave, engine);
  EXPECT_EQ(fHub->ServerEngine(), nullptr);
  EXPECT_EQ(late->ServerEngine(), nullptr);
  EXPECT_EQ(ReadFile(Home() + "Kept.functions"), "KEPT\n");
  EXPECT_EQ(ReadFile(Home() + "Late.functions"), "");
}

TEST_F(ServerDataModuleSqlHubTest, WhatTheHubHoldsIsThereAgainForTheNextModuleOnTheFolder) {
  const std::string file = Home() + "Kept.functions";
  TzbFileLibrary* library = Join(file);
  fModule = MakeModule();
  library->Add("KEPT");
  fHub->InternalFunctions()->GetInternalFunctionAdder()(nullptr, "TWICE", zbTestAddFunc(2));

  // The same process: the hub outlives the module, and loading again adds
  // no second entry.
  Restart();
  EXPECT_EQ(library->Calls, (std::vector<std::string>{"load", "save", "load"}));
  EXPECT_EQ(fHub->ServerEngine(), fModule->ServerEngine);
  EXPECT_EQ(AnswererOf(*fHub, "KEPT"), library);
  EXPECT_EQ(AnswererOf(*fHub, "TWICE"), fHub->InternalFunctions());
  EXPECT_EQ(TimesListed("KEPT"), 1);

  // A library of the same storage made anew, as the next process makes it:
  // its functions come back from what the module saved.
  library->Add("ALSO");
  FreeModule();
  EXPECT_EQ(ReadFile(file), "ALSO\nKEPT\n");
  library->RemoveFromHubs();
  EXPECT_EQ(AnswererOf(*fHub, "KEPT"), nullptr);
  TzbFileLibrary* again = Join(file);
  Restart();
  EXPECT_EQ(again->Calls, (std::vector<std::string>{"load"}));
  EXPECT_EQ(AnswererOf(*fHub, "KEPT"), again);
  EXPECT_EQ(AnswererOf(*fHub, "ALSO"), again);
  FreeModule();
  EXPECT_EQ(fHub->ServerEngine(), nullptr);
  fHub->InternalFunctions()->DeleteFunction(nullptr, "TWICE");
}
