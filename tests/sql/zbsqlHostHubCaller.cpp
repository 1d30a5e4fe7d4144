/*
 * Reaches the process-wide resolver hub through its abstract interface, to load and save its
 * storage and to walk its functions and libraries. The hub is looked up again wherever it is
 * needed, and a null hub gives an empty list or no action. The name lists are built from the
 * pointer lists, so each selection rule stands in one place. The pointers are borrowed: nothing
 * here deletes them.
 */
#include "tests/sql/zbsqlHostHubCaller.h"

#include "dictionary/zbsdSqlFunctionServices.h"

TzbTestDataModule::TzbTestDataModule(TzbBaseServerEngine* aEngine) {
  TzbAbstractServerWideResolverHub* hub = zbGetServerWideResolverHub();
  fHasHub = hub != nullptr;
  if (!hub) return;
  hub->LoadFromStorage();
  hub->SetServerEngine(aEngine);
}

TzbTestDataModule::~TzbTestDataModule() {
  if (!fHasHub) return;
  // fHasHub tells that the hub was there at construction; the second lookup keeps a hub that has
  // gone since from being called.
  if (TzbAbstractServerWideResolverHub* hub = zbGetServerWideResolverHub()) hub->SaveToStorage();
}

std::vector<TzbAbstractSqlFunction*> zbTestPageFunctions(const std::string& aFilter) {
  std::vector<TzbAbstractSqlFunction*> functions;
  TzbAbstractServerWideResolverHub* hub = zbGetServerWideResolverHub();
  if (!hub) return functions;
  hub->IterateFunctions([&](TzbAbstractSqlFunction* aFunction) {
    const TzbSqlFunctionType type = aFunction->Resolver()->FunctionType();
    // A filter text that matches none of these gives an empty list, not an error.
    if (aFilter == "All" || (aFilter == "Internal" && type == zbsft_Internal) ||
        (aFilter == ".NET" && type == zbsft_NET) || (aFilter == "SQL Procedures" && type == zbsft_Stored))
      functions.push_back(aFunction);
  });
  return functions;
}

std::vector<std::string> zbTestPageFunctionNames(const std::string& aFilter) {
  std::vector<std::string> names;
  for (TzbAbstractSqlFunction* function : zbTestPageFunctions(aFilter)) names.push_back(function->FunctionName());
  return names;
}

std::vector<TzbAbstractSqlFunctionResolver*> zbTestPageLibraries() {
  std::vector<TzbAbstractSqlFunctionResolver*> libraries;
  if (TzbAbstractServerWideResolverHub* hub = zbGetServerWideResolverHub())
    hub->IterateResolvers([&](TzbAbstractSqlFunctionResolver* aResolver) {
      if (aResolver->ShowUI()) libraries.push_back(aResolver);
    });
  return libraries;
}

std::vector<std::string> zbTestPageLibraryNames() {
  std::vector<std::string> names;
  for (TzbAbstractSqlFunctionResolver* library : zbTestPageLibraries()) names.push_back(library->DisplayName());
  return names;
}

std::string zbTestPageFunctionDetails(const TzbAbstractSqlFunction& aFunction) {
  std::string text;
  auto section = [&text](const char* aHeading, const std::string& aValue) {
    // The blank line goes before every section but the first, so skipped optional sections leave
    // no gap.
    if (!text.empty()) text += "\n\n";
    text += std::string(aHeading) + "\n  " + aValue;
  };
  section("Name:", aFunction.FunctionName());
  section("Type:", aFunction.Resolver()->FunctionTypeStr());
  section("Storage:", aFunction.Resolver()->StorageInfo());
  if (!aFunction.ImplementationDetail().empty()) section("Implementation Details:", aFunction.ImplementationDetail());
  if (!aFunction.Description().empty()) section("Description:", aFunction.Description());
  if (!aFunction.Syntax().empty()) section("Syntax:", aFunction.Syntax());
  if (!aFunction.Example().empty()) section("Example:", aFunction.Example());
  return text;
}

bool zbTestPageRemoveLibrary(TzbAbstractSqlFunctionResolver& aLibrary) {
  // The library is asked first, and on a refusal the hubs stay untouched.
  if (!aLibrary.CanRemove()) return false;
  aLibrary.RemoveFromHubs();
  return true;
}
