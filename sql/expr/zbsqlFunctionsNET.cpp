#include "sql/expr/zbsqlFunctionsNET.h"

#include <cstdio>
#include <exception>

#include "dictionary/zbsdDataDictionary.h"
#include "engine/zbsrSqlEngineBase.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "sql/parse/zbSQLParse.h"
#include "sql/expr/zbsqlLoaderSettings.h"

namespace {

// No .NET runtime on this platform.
class TUnavailableAssemblyHost final : public TzbAssemblyHost {
 public:
  std::shared_ptr<TzbLoadedAssembly> LoadAssembly(const std::string& /*aPath*/) override { return nullptr; }
};

TUnavailableAssemblyHost gUnavailableHost;
std::atomic<TzbAssemblyHost*> gAssemblyHost{nullptr};
std::atomic<TzbGlobalSQLDotNetResolverHub*> gDotNetHub{nullptr};

void CheckResult(HRESULT aResult, const std::string& aWhat) {
  if (aResult >= 0) return;
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(aResult));
  throw EzbInternalSQLException("%s failed with the result 0x%s", {aWhat, std::string(code)});
}

// An error's own text, for the event log.
std::string TextOf(std::exception_ptr aError) {
  try {
    std::rethrow_exception(aError);
  } catch (const EzbBaseException& e) {
    return e.GetErrorString();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "An unknown error";
}

// The server engine that knows the SQL engine: the hub's, else the
// process-wide hub's.
TzbBaseServerEngine* EngineOf(TzbBaseSqlFunctionResolver& aHub) {
  if (TzbBaseServerEngine* engine = aHub.ServerEngine()) return engine;
  return zbSqlServerWideResolverHub()->ServerEngine();
}

}  // namespace

TzbAssemblyHost& zbAssemblyHost() {
  TzbAssemblyHost* host = gAssemblyHost.load(std::memory_order_acquire);
  return host ? *host : gUnavailableHost;
}

TzbAssemblyHost* zbSetAssemblyHost(TzbAssemblyHost* aHost) {
  return gAssemblyHost.exchange(aHost, std::memory_order_acq_rel);
}

std::string zbSqlNetAssemblyFolder() { return zbProgramFolder() + "SQLNetAssemblies/"; }

// ---------------------------------------------------------------------------
// TzbDotNetUDFFunction

TzbDotNetUDFFunction::TzbDotNetUDFFunction() : TzbSqlBuiltinFunc(nullptr) {}

TzbDotNetUDFFunction::~TzbDotNetUDFFunction() {
  // The object goes before the assembly that made it.
  fNETUDFClass = TzbIntf<IzbUdfFunction>();
  fNetAssembly.reset();
}

void TzbDotNetUDFFunction::LoadFunctionClass(std::shared_ptr<TzbLoadedAssembly> aAssembly,
                                             const std::string& aClassName) {
  fNetAssembly = std::move(aAssembly);
  fNETUDFClass = fNetAssembly ? fNetAssembly->CreateFunction(aClassName) : TzbIntf<IzbUdfFunction>();
  if (!fNETUDFClass)
    throw EzbInternalSQLException("The class \"%s\" does not implement a SQL function", {aClassName});
  int32_t argCount = 0;
  CheckResult(fNETUDFClass->GetArgCount(argCount), aClassName);
  FArgCount = argCount;
  TzbSqlReturnTypeType kind = rttExplicit;
  CheckResult(fNETUDFClass->GetReturnTypeType(kind), aClassName);
  SetReturnTypeType(kind);
}

Variant TzbDotNetUDFFunction::GetValue(IzbTypedVariantList* aArgs, TObject* /*aOwner*/,
                                       TzbSqlContext* /*aContext*/) {
  Variant result;
  CheckResult(fNETUDFClass->GetValue(aArgs, 0, result), FuncNameStr());
  return result;
}

// ---------------------------------------------------------------------------
// TzbSQLDotNetResolver

TzbSQLDotNetResolver::TzbSQLDotNetResolver(TComponent* /*aOwner*/) : TzbMultiFunctionResolver(nullptr) {
  SetFunctionType(zbsft_NET);
}

TzbSQLDotNetResolver::~TzbSQLDotNetResolver() = default;

void TzbSQLDotNetResolver::SetAssemblyName(const std::string& aValue) {
  fAssembly = zbSqlLoaderPath(zbSqlNetAssemblyFolder(), aValue);
}

void TzbSQLDotNetResolver::SetGlobalResolver(bool aValue) {
  if (drGlobalResolver.exchange(aValue, std::memory_order_acq_rel) == aValue) return;
  TzbGlobalSQLDotNetResolverHub* hub = zbSqlDotNetResolverHub();
  if (aValue)
    hub->AddResolver(this);
  else
    hub->RemoveResolverIfHeld(this);
}

void TzbSQLDotNetResolver::LoadAllFunctions(TzbSqlDatabaseProxy* aDatabase) {
  SetAssemblyName(StorageInfo());
  std::shared_ptr<TzbLoadedAssembly> assembly = zbAssemblyHost().LoadAssembly(fAssembly);
  if (!assembly) throw EzbInternalSQLException("Can't load assembly \"" + fAssembly + "\"");
  SetDisplayName("Assembly " + StorageInfo());
  int32_t count = 0;
  CheckResult(assembly->GetFunctionCount(count), fAssembly);
  for (int32_t i = 0; i < count; ++i) {
    TzbIntf<IzbUdfFunction> descriptor;
    CheckResult(assembly->GetFunction(i, descriptor), fAssembly);
    if (!descriptor) throw EzbInternalSQLException("Can't load assembly \"" + fAssembly + "\"");
    std::string name, description, source, detail, syntax, example;
    CheckResult(descriptor->GetFunctionName(name), fAssembly);
    CheckResult(descriptor->GetDescription(description), fAssembly);
    CheckResult(descriptor->GetSource(source), fAssembly);
    CheckResult(descriptor->GetImplementationDetail(detail), fAssembly);
    CheckResult(descriptor->GetSyntax(syntax), fAssembly);
    CheckResult(descriptor->GetExample(example), fAssembly);
    TzbBaseSqlFunction* entry = AddFunction(aDatabase, name, description, source, detail, syntax, example,
                                            zbsft_NET, TzbSqlFuncRef(), false);
    static_cast<TzbDotNetUDFFunction*>(entry->SqlFunction().Get())->LoadFunctionClass(assembly, detail);
  }
}

TzbBaseSqlFunction* TzbSQLDotNetResolver::AddFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                                      const std::string& aDescription,
                                                      const std::string& aSource, const std::string& aReference,
                                                      const std::string& aSyntax, const std::string& aExample,
                                                      TzbSqlFunctionType aType, TzbSqlFuncRef /*aNewFunc*/,
                                                      bool aStore) {
  TzbBaseSqlFunction* entry =
      TzbMultiFunctionResolver::AddFunction(aDatabase, aFuncName, aDescription, aSource, aReference, aSyntax,
                                            aExample, aType, TzbSqlFuncRef(new TzbDotNetUDFFunction()), aStore);
  entry->FSource = aSource;
  entry->SetEnabled(true);
  return entry;
}

// ---------------------------------------------------------------------------
// The hubs

void TzbBaseSQLDotNetResolverHub::BuildDictionary(TzbDataDictionary& aDict) { zbBuildAssembliesDictionary(aDict); }

namespace {

// Makes the assemblies table with aHub's dictionary unless it is there.
void EnsureAssembliesTable(TzbBaseSQLDotNetResolverHub& aHub, TzbAssemblyStorage& aStorage) {
  TzbDataDictionary dict;
  aHub.BuildDictionary(dict);
  aStorage.EnsureTable(dict);
}

}  // namespace

TzbGlobalSQLDotNetResolverHub::TzbGlobalSQLDotNetResolverHub(TComponent* aOwner)
    : TzbBaseSQLDotNetResolverHub(aOwner) {
  SetSqlName("NETResolverHub");
  SetDisplayName(".NET Assemblies");
}

TzbGlobalSQLDotNetResolverHub::~TzbGlobalSQLDotNetResolverHub() = default;

void TzbGlobalSQLDotNetResolverHub::BeforeDestruction() {
  TzbGlobalSQLDotNetResolverHub* self = this;
  gDotNetHub.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  TzbBaseSQLDotNetResolverHub::BeforeDestruction();
}

void TzbGlobalSQLDotNetResolverHub::SetupStorage(TzbSqlDatabaseProxy* /*aDatabase*/) {
  if (std::unique_ptr<TzbAssemblyStorage> storage = zbOpenAssemblyStorage()) EnsureAssembliesTable(*this, *storage);
}

void TzbGlobalSQLDotNetResolverHub::Initialize() {
  SetupStorage(nullptr);
  LoadFromStorage(nullptr);
  TzbBaseSQLDotNetResolverHub::Initialize();
}

void TzbGlobalSQLDotNetResolverHub::LoadFromStorage(TzbSqlDatabaseProxy* aDatabase) {
  TzbBaseSQLDotNetResolverHub::LoadFromStorage(aDatabase);
  ReleaseResolvers();
  {
    std::lock_guard guard(ghKeptLock);
    ghKeptRows.clear();
  }
  std::unique_ptr<TzbAssemblyStorage> storage = zbOpenAssemblyStorage();
  if (!storage) return;
  if (!storage->TableExists()) {
    EnsureAssembliesTable(*this, *storage);
    return;
  }
  const std::vector<TzbAssemblyRow> rows = storage->ReadRows();
  storage.reset();
  TzbBaseServerEngine* engine = EngineOf(*this);
  TzbBaseSqlEngine* sqlEngine = zbSqlEngineOf(engine);
  const TzbSqlLoaderSettingsSource* settings = zbSqlLoaderSettingsOf(sqlEngine);
  std::vector<TzbAssemblyRow> kept;
  if (!settings || !settings->LoadAssemblies()) {
    kept = rows;
    if (!rows.empty() && sqlEngine)
      sqlEngine->lcLog("The assemblies table holds %d rows; none is loaded while the setting %s is off",
                       {static_cast<int32_t>(rows.size()), std::string(zbSqlLoadAssembliesSetting)}, 0, lpWarn);
  } else {
    for (const TzbAssemblyRow& row : rows) {
      TzbSQLDotNetResolver* resolver = new TzbAssemblyResolver_NET(nullptr);
      try {
        resolver->SetStorageInfo(row.Assembly);
        resolver->LoadAllFunctions(aDatabase);
        TStringList map;
        map.SetText(row.Functions);
        resolver->SetEnabledMap(map);
        resolver->SetGlobalResolver(true);  // the hub holds it from here
      } catch (...) {
        delete resolver;
        kept.push_back(row);
        if (sqlEngine) sqlEngine->lcLog(TextOf(std::current_exception()), 0, lpError);
      }
    }
  }
  {
    std::lock_guard guard(ghKeptLock);
    ghKeptRows = std::move(kept);
  }
  TzbBaseSQLDotNetResolverHub::Initialize();
}

void TzbGlobalSQLDotNetResolverHub::SaveToStorage(TzbSqlDatabaseProxy* aDatabase) {
  TzbBaseSQLDotNetResolverHub::SaveToStorage(aDatabase);
  std::vector<TzbAssemblyRow> rows;
  IterateResolvers([&rows](TzbAbstractSqlFunctionResolver* aResolver) {
    auto* resolver = dynamic_cast<TzbSQLDotNetResolver*>(aResolver);
    if (!resolver) return;
    TStringList map;
    resolver->GetEnabledMap(map);
    // The name as given: the full path would fail the path rule when read.
    rows.push_back({resolver->StorageInfo(), "", true, map.Text()});
  });
  for (const TzbAssemblyRow& row : KeptRows()) rows.push_back(row);
  std::unique_ptr<TzbAssemblyStorage> storage = zbOpenAssemblyStorage();
  if (!storage) return;
  if (!storage->TableExists()) EnsureAssembliesTable(*this, *storage);
  storage->WriteRows(rows);
}

std::vector<TzbAssemblyRow> TzbGlobalSQLDotNetResolverHub::KeptRows() {
  std::lock_guard guard(ghKeptLock);
  return ghKeptRows;
}

TzbGlobalSQLDotNetResolverHub* zbSqlDotNetResolverHub() {
  if (TzbGlobalSQLDotNetResolverHub* hub = gDotNetHub.load(std::memory_order_acquire)) return hub;
  std::unique_ptr<TzbGlobalSQLDotNetResolverHub> created(new TzbGlobalSQLDotNetResolverHub(nullptr));
  TzbGlobalSQLDotNetResolverHub* expected = nullptr;
  if (!gDotNetHub.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel)) return expected;
  TzbGlobalSQLDotNetResolverHub* hub = created.release();
  zbSqlServerWideResolverHub()->AddResolver(hub);
  return hub;
}

namespace {

struct TDotNetFunctionsUnit {
  TDotNetFunctionsUnit() { zbSqlDotNetResolverHub(); }
  ~TDotNetFunctionsUnit() { delete gDotNetHub.load(std::memory_order_acquire); }
};
const TDotNetFunctionsUnit gDotNetFunctionsUnit;

}  // namespace
