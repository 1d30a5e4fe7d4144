#pragma once
// .NET assembly functions: SQL functions written as classes of an assembly.
// A resolver (TzbSQLDotNetResolver) loads one assembly through the assembly
// host and turns each function the assembly's loader describes into an
// enabled entry whose node calls the function's object. The process-wide
// .NET hub (zbSqlDotNetResolverHub) keeps the list of assemblies in the
// system database table "$SQL$ASSEMBLIES" (sql/zbsqlAssemblyStorage.h).
//
// The .NET runtime cannot be hosted on Linux: the host here fails every load
// with "Can't load assembly " and the assembly in double quotes, and no
// .NET resolver class is registered by name, so CREATE NET ASSEMBLY is
// refused as an assembly type this server does not support.
//
// The table is unprotected and a row brings outside code into the process,
// so rows are loaded at start only while the SQL engine's LoadAssemblies
// setting is on (off by default). A row not loaded, because the setting is
// off or the assembly cannot be loaded, is kept as read and written back
// unchanged. Assembly names obey the loader path rule of
// sql/zbsqlLoaderSettings.h, below the folder "SQLNetAssemblies" of the
// program's folder.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sql/expr/zbsqlAssemblyStorage.h"
#include "sql/expr/zbsqlFunctionOrganizer.h"

class TzbDataDictionary;

// One loaded assembly, as its loader describes it.
class TzbLoadedAssembly {
 public:
  virtual ~TzbLoadedAssembly() = default;

  // The loader's calls answer an HRESULT; a failing one raises.
  virtual HRESULT GetFunctionCount(int32_t& aCount) = 0;
  virtual HRESULT GetFunction(int32_t aIndex, TzbIntf<IzbUdfFunction>& aDescriptor) = 0;
  // The object of class aClassName as the function's interface; nil when
  // the class does not offer it.
  virtual TzbIntf<IzbUdfFunction> CreateFunction(const std::string& aClassName) = 0;
};

// Loads assemblies into the process.
class TzbAssemblyHost {
 public:
  virtual ~TzbAssemblyHost() = default;
  // The assembly at aPath (a full path), nil when it cannot be loaded.
  virtual std::shared_ptr<TzbLoadedAssembly> LoadAssembly(const std::string& aPath) = 0;
};

// The host in use: the one that fails every load unless another is set.
TzbAssemblyHost& zbAssemblyHost();
// Sets the host (nil: the one that fails); returns the one it replaces.
TzbAssemblyHost* zbSetAssemblyHost(TzbAssemblyHost* aHost);

// The folder assembly names are relative to: "SQLNetAssemblies/" below the
// program's folder.
std::string zbSqlNetAssemblyFolder();

// The node of one .NET function.
class TzbDotNetUDFFunction : public TzbSqlBuiltinFunc {
  ZB_CLASS(TzbDotNetUDFFunction, TzbSqlBuiltinFunc)

 public:
  TzbDotNetUDFFunction();
  ~TzbDotNetUDFFunction() override;

  // Keeps aAssembly and the object of aClassName, whose argument count and
  // result kind the node takes; a class without the function interface
  // raises.
  virtual void LoadFunctionClass(std::shared_ptr<TzbLoadedAssembly> aAssembly, const std::string& aClassName);
  Variant GetValue(IzbTypedVariantList* aArgs, TObject* aOwner, TzbSqlContext* aContext) override;

 private:
  TzbIntf<IzbUdfFunction> fNETUDFClass;
  std::shared_ptr<TzbLoadedAssembly> fNetAssembly;
};

class TzbSQLDotNetResolver : public TzbMultiFunctionResolver {
  ZB_CLASS(TzbSQLDotNetResolver, TzbMultiFunctionResolver)

 public:
  // Never owned: aOwner is not used.
  explicit TzbSQLDotNetResolver(TComponent* aOwner = nullptr);
  ~TzbSQLDotNetResolver() override;

  // The full path of the assembly.
  const std::string& AssemblyName() const noexcept { return fAssembly; }
  // aValue is a name relative to zbSqlNetAssemblyFolder (the path rule
  // raises for any other).
  void SetAssemblyName(const std::string& aValue);

  // Membership of the .NET hub (not of the process-wide hub).
  bool GlobalResolver() const noexcept override { return drGlobalResolver.load(std::memory_order_acquire); }
  void SetGlobalResolver(bool aValue) override;

  // Loads the assembly named by StorageInfo and adds its functions, enabled;
  // "Can't load assembly "<AssemblyName>"" when the host cannot load it.
  void LoadAllFunctions(TzbSqlDatabaseProxy* aDatabase) override;
  // A new TzbDotNetUDFFunction under aFuncName (aNewFunc is not used),
  // enabled.
  TzbBaseSqlFunction* AddFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                  const std::string& aDescription, const std::string& aSource,
                                  const std::string& aReference, const std::string& aSyntax,
                                  const std::string& aExample, TzbSqlFunctionType aType,
                                  TzbSqlFuncRef aNewFunc, bool aStore) override;

 private:
  std::string fAssembly;
  std::atomic<bool> drGlobalResolver{false};
};

// Not registered by name on Linux (see the top of this header).
class TzbAssemblyResolver_NET : public TzbSQLDotNetResolver {
  ZB_CLASS(TzbAssemblyResolver_NET, TzbSQLDotNetResolver)

 public:
  using TzbSQLDotNetResolver::TzbSQLDotNetResolver;
};

class TzbBaseSQLDotNetResolverHub : public TzbBaseResolverHub {
  ZB_CLASS(TzbBaseSQLDotNetResolverHub, TzbBaseResolverHub)

 public:
  using TzbBaseResolverHub::TzbBaseResolverHub;

  // The dictionary of the assemblies table.
  virtual void BuildDictionary(TzbDataDictionary& aDict);
};

// The process-wide .NET hub; a member of the process-wide hub.
class TzbGlobalSQLDotNetResolverHub : public TzbBaseSQLDotNetResolverHub {
  ZB_CLASS(TzbGlobalSQLDotNetResolverHub, TzbBaseSQLDotNetResolverHub)

 public:
  explicit TzbGlobalSQLDotNetResolverHub(TComponent* aOwner = nullptr);
  ~TzbGlobalSQLDotNetResolverHub() override;

  // Creates the table when it is missing.
  void SetupStorage(TzbSqlDatabaseProxy* aDatabase);
  // SetupStorage, LoadFromStorage, then the initialised flag.
  void Initialize() override;
  // Frees every resolver it holds and forgets the kept rows, then reads the
  // table: with LoadAssemblies on, each row is loaded (a failure is logged
  // and the row kept); with it off, every row is kept and, when there are
  // any, one warning names the setting. A missing table is created.
  void LoadFromStorage(TzbSqlDatabaseProxy* aDatabase) override;
  // Replaces the table's rows by one per resolver held (its name as given
  // and its enabled map) followed by the kept rows.
  void SaveToStorage(TzbSqlDatabaseProxy* aDatabase) override;

  // The rows read but not loaded, in table order.
  std::vector<TzbAssemblyRow> KeptRows();
  // True when it held aResolver, which it then no longer does.
  using TzbBaseSQLDotNetResolverHub::RemoveResolverIfHeld;

  void BeforeDestruction() override;

 private:
  std::mutex ghKeptLock;
  std::vector<TzbAssemblyRow> ghKeptRows;
};

// The .NET hub, made on first use (and when the unit starts) and joined to
// the process-wide hub; freeing the process-wide hub frees it too, and the
// next call makes a new one.
TzbGlobalSQLDotNetResolverHub* zbSqlDotNetResolverHub();
