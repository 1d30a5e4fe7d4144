#pragma once
// A stand-in for the host's server data module and its function settings
// page: what they do with the process-wide resolver hub, written against the
// host's interface only (this unit includes no SQL header), so that a test
// sees those calls land in the SQL engine's hub.

#include <string>
#include <vector>

class TzbBaseServerEngine;
class TzbAbstractSqlFunction;
class TzbAbstractSqlFunctionResolver;

// Building it loads the hub's storage, then gives the hub the engine;
// destroying it saves the storage. Without a hub it does neither.
class TzbTestDataModule {
 public:
  explicit TzbTestDataModule(TzbBaseServerEngine* aEngine);
  ~TzbTestDataModule();
  TzbTestDataModule(const TzbTestDataModule&) = delete;
  TzbTestDataModule& operator=(const TzbTestDataModule&) = delete;

  bool HasHub() const noexcept { return fHasHub; }

 private:
  bool fHasHub = false;
};

// The settings page's lists. aFilter is "All", "Internal", ".NET" or "SQL
// Procedures" (script functions appear only under "All").
std::vector<TzbAbstractSqlFunction*> zbTestPageFunctions(const std::string& aFilter);
std::vector<std::string> zbTestPageFunctionNames(const std::string& aFilter);
// The libraries the page shows (ShowUI), by display name.
std::vector<TzbAbstractSqlFunctionResolver*> zbTestPageLibraries();
std::vector<std::string> zbTestPageLibraryNames();
// The details text of a function; empty lines part the sections.
std::string zbTestPageFunctionDetails(const TzbAbstractSqlFunction& aFunction);
// "&Remove" on a library: true when it left the hubs, false for "Can not
// remove that library".
bool zbTestPageRemoveLibrary(TzbAbstractSqlFunctionResolver& aLibrary);
