#pragma once
// Function resolvers and the hubs that ask them in turn. Every name SQL
// calls as a function is found by asking a resolver (LookupFunction); a hub
// is a resolver that asks an ordered list of resolvers.
//
//   process-wide hub (zbSqlServerWideResolverHub; the host reaches it as
//   zbGetServerWideResolverHub, dictionary/zbsdSqlFunctionServices.h)
//     built-in functions (TzbInternalSqlFunctionResolver), first
//     .NET hub and assembly resolvers, in the order added
//   database hub (one per open database, TzbDatabaseResolverHub)
//     the process-wide hub, first
//     the database's stored-routine resolver
//
// Lock order (one order, so that adding and removing on many threads cannot
// deadlock):
//   1. hub resolver-list locks, outer hub before the hubs it holds (a
//      database hub before the process-wide hub);
//   2. a resolver's hub-list lock, last: nothing is locked while it is held;
//   3. a function list's own lock, taken only inside that list's operations
//      (it calls out to nothing).
// AddResolver links the hub's engine to the resolver under the hub's lock,
// so component link locks come after rule 1 and are never held while a
// hub's lock is taken.
// AddResolver and RemoveResolver take the hub's lock, then the resolver's
// hub-list lock. RemoveFromHubs copies the resolver's hub list under its own
// lock, lets go of it and then removes the resolver from each hub through
// the hub (rule 1 before 2).
//
// Threads: lookups run from every session at once. The hubs keep their
// resolver lists and the resolvers their hub lists under re-entrant
// padlocks; a function list keeps its entries under a reader-writer lock, so
// a drop can happen while lookups run. A lookup returns a counted reference
// to the node (see sql/zbsqlFunctionNode.h).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "dictionary/zbsdSqlFunctionServices.h"
#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllComponent.h"
#include "platform/zbInterface.h"
#include "platform/zbVariant.h"
#include "sql/expr/zbsqlFunctionNode.h"

class TStringList;
class TzbBaseServerEngine;
class TzbListPadlock;
class TzbSqlDatabaseProxy;
class TzbSqlNode;
class TzbBaseSqlFunctionResolver;
class TzbBaseResolverHub;

// The HRESULT an IzbUdfFunction method returns when it raised.
inline constexpr HRESULT zbUdfCallFailed = static_cast<HRESULT>(0x8000FFFFu);

// The contract of a function that a .NET class implements. Every method
// returns an HRESULT; an exception inside one gives zbUdfCallFailed.
class IzbUdfFunction : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{01BE2275-F8E8-46D2-8E02-B4BB162360FF}"};

  virtual HRESULT GetReturnTypeType(TzbSqlReturnTypeType& aValue) = 0;
  virtual HRESULT GetDescription(std::string& aValue) = 0;
  virtual HRESULT GetExample(std::string& aValue) = 0;
  virtual HRESULT GetSource(std::string& aValue) = 0;
  virtual HRESULT GetImplementationDetail(std::string& aValue) = 0;
  virtual HRESULT GetFunctionName(std::string& aValue) = 0;
  virtual HRESULT GetSyntax(std::string& aValue) = 0;
  virtual HRESULT GetFunctionType(int32_t& aValue) = 0;
  virtual HRESULT GetArgCount(int32_t& aValue) = 0;
  // aReserved is passed as 0.
  virtual HRESULT GetValue(IzbTypedVariantList* aArgs, int32_t aReserved, Variant& aResult) = 0;

 protected:
  ~IzbUdfFunction() = default;
};

// One entry of a function list. Its resolver frees it directly (Free), not
// through the count; the entry holds one reference to its node.
class TzbBaseSqlFunction : public TzbInterfacedObject,
                           public IzbUdfFunction,
                           public TzbAbstractSqlFunction {
  ZB_CLASS(TzbBaseSqlFunction, TzbInterfacedObject)

 public:
  // Makes the node's FuncNameStr aFunctionName and its DescriptionStr
  // aDescription (aSqlFunction may be nil).
  TzbBaseSqlFunction(TzbBaseSqlFunctionResolver* aStorage, const std::string& aFunctionName,
                     const std::string& aDescription, const std::string& aReference,
                     const std::string& aSyntax, const std::string& aExample,
                     TzbSqlFuncRef aSqlFunction);
  ~TzbBaseSqlFunction() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT GetReturnTypeType(TzbSqlReturnTypeType& aValue) override;
  HRESULT GetDescription(std::string& aValue) override;
  HRESULT GetExample(std::string& aValue) override;
  HRESULT GetSource(std::string& aValue) override;
  HRESULT GetImplementationDetail(std::string& aValue) override;
  HRESULT GetFunctionName(std::string& aValue) override;
  HRESULT GetSyntax(std::string& aValue) override;
  HRESULT GetFunctionType(int32_t& aValue) override;
  HRESULT GetArgCount(int32_t& aValue) override;
  HRESULT GetValue(IzbTypedVariantList* aArgs, int32_t aReserved, Variant& aResult) override;

  const std::string& FunctionName() const noexcept override { return bsfFunctionName; }
  const std::string& Description() const noexcept override { return bsfDescription; }
  // For a .NET function the implementing class.
  const std::string& ImplementationDetail() const noexcept override { return bsfImplementationDetail; }
  const std::string& Example() const noexcept override { return bsfExample; }
  const std::string& Syntax() const noexcept override { return bsfSyntax; }
  std::string FSource;  // only the .NET side supplies one

  const TzbSqlFuncRef& SqlFunction() const noexcept { return bsfSqlFunction; }
  TzbBaseSqlFunctionResolver* Storage() const noexcept { return bsfStorage; }
  TzbAbstractSqlFunctionResolver* Resolver() const noexcept override;
  // A disabled entry is never returned by a lookup; written in place while
  // lookups run.
  bool Enabled() const noexcept override { return bsfEnabled.load(std::memory_order_acquire); }
  void SetEnabled(bool aValue) noexcept override { bsfEnabled.store(aValue, std::memory_order_release); }

 private:
  std::string bsfFunctionName;
  std::string bsfDescription;
  std::string bsfImplementationDetail;
  std::string bsfExample;
  std::string bsfSyntax;
  TzbSqlFuncRef bsfSqlFunction;
  TzbBaseSqlFunctionResolver* bsfStorage;  // not owned
  std::atomic<bool> bsfEnabled{false};
};

// Receive entries (IterateFunctions) and resolvers (IterateResolvers), seen
// as the host sees them: every entry is a TzbBaseSqlFunction and every
// resolver a TzbBaseSqlFunctionResolver.
using TzbBaseSqlFunctionIterator = TzbSqlFunctionIterator;
using TzbBaseResolverIterator = TzbSqlResolverIterator;
// The built-in resolver's adder and deleter, bound to it.
using TzbInternalSqlFunctionAdder = std::function<TzbBaseSqlFunction*(
    TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName, TzbSqlFuncRef aNewFunc)>;
using TzbInternalSqlFunctionDeleter =
    std::function<void(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName)>;

// The base resolver: answers nothing. Destroying it removes it from every
// hub that holds it.
class TzbBaseSqlFunctionResolver : public TzbComponent, public TzbAbstractSqlFunctionResolver {
  ZB_CLASS(TzbBaseSqlFunctionResolver, TzbComponent)

 public:
  explicit TzbBaseSqlFunctionResolver(TComponent* aOwner);
  ~TzbBaseSqlFunctionResolver() override;

  TzbBaseServerEngine* ServerEngine() const noexcept { return bsfrServerEngine; }
  // Unlinks the old engine and links the new one.
  virtual void SetServerEngine(TzbBaseServerEngine* aValue);
  TzbSqlFunctionType FunctionType() const noexcept override { return bsfrFunctionType; }
  // "Internal", ".NET Assembly", "STORED PROCEDURES", "SCRIPT Assembly"; empty
  // for another value.
  std::string FunctionTypeStr() const override;
  // When unset, StorageInfo without its last file extension.
  std::string SqlName() const override;
  void SetSqlName(const std::string& aValue) { bsfrSqlName = aValue; }
  const std::string& StorageInfo() const noexcept override { return bsfrStorageInfo; }
  void SetStorageInfo(const std::string& aValue) { bsfrStorageInfo = aValue; }
  std::string DisplayName() const override { return TzbComponent::DisplayName(); }
  const std::string& UIName() const noexcept { return bsfrUIName; }
  bool CanRemove() const noexcept override { return bsfrCanRemove; }
  void SetCanRemove(bool aValue) noexcept { bsfrCanRemove = aValue; }
  TzbSqlDatabaseProxy* Database() const noexcept { return bsfrDatabase; }
  void SetDatabase(TzbSqlDatabaseProxy* aValue) noexcept { bsfrDatabase = aValue; }
  bool ShowUI() const noexcept override { return bsfrShowUI; }
  void SetShowUI(bool aValue) noexcept { bsfrShowUI = aValue; }
  // Membership of the process-wide hub.
  bool GlobalResolver() const noexcept override {
    return bsfrGlobalResolver.load(std::memory_order_acquire);
  }
  void SetGlobalResolver(bool aValue) override;
  // The number of hubs that hold the resolver.
  int32_t HubCount();

  // The node to call for aFuncName, or nil; aStorage receives the resolver
  // that answered (nil when none). aParent is the calling node; only the
  // stored-routine resolver uses it, as the owner of the nodes it loads. A
  // resolver that finds a routine of that name which is not a function (a
  // stored procedure) raises "Stored procedures can not be called this way"
  // instead of answering: only function nodes are counted.
  virtual TzbSqlFuncRef LookupFunction(const std::string& aFuncName, TzbSqlNode* aParent,
                                       TzbBaseSqlFunctionResolver*& aStorage);
  virtual void SaveToStorage(TzbSqlDatabaseProxy* /*aDatabase*/) {}
  virtual void LoadFromStorage(TzbSqlDatabaseProxy* /*aDatabase*/) {}
  virtual void LoadAllFunctions(TzbSqlDatabaseProxy* /*aDatabase*/) {}
  // A stored routine's CREATE node, read anew and owned by the caller; nil
  // here.
  virtual std::unique_ptr<TzbSqlRootNode> LoadProcedure(TzbSqlDatabaseProxy* aDatabase,
                                                        const std::string& aProcName,
                                                        TzbSqlNode* aParent, bool aSilent);
  void IterateFunctions(const TzbBaseSqlFunctionIterator& /*anIterator*/) override {}

  // Removes the resolver from every hub that holds it.
  void RemoveFromHubs() override;

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;
  void BeforeDestruction() override;

 protected:
  void SetFunctionType(TzbSqlFunctionType aValue) noexcept { bsfrFunctionType = aValue; }

 private:
  friend class TzbBaseResolverHub;
  // Called by a hub under its own lock (lock order rule 2).
  void AddHub(TzbBaseResolverHub* aHub);
  void RemoveHub(TzbBaseResolverHub* aHub);

  TzbBaseServerEngine* bsfrServerEngine = nullptr;  // linked
  TzbSqlFunctionType bsfrFunctionType = zbsft_Internal;
  std::string bsfrSqlName;
  std::string bsfrStorageInfo;
  std::string bsfrUIName;
  bool bsfrCanRemove = true;
  TzbSqlDatabaseProxy* bsfrDatabase = nullptr;  // not owned
  bool bsfrShowUI = false;
  std::atomic<bool> bsfrGlobalResolver{false};
  std::unique_ptr<TzbListPadlock> fHubs;  // the hubs holding it, not owned
};

// A resolver that stores functions.
class TzbBaseFunctionStorage : public TzbBaseSqlFunctionResolver {
  ZB_CLASS(TzbBaseFunctionStorage, TzbBaseSqlFunctionResolver)

 public:
  using TzbBaseSqlFunctionResolver::TzbBaseSqlFunctionResolver;
  ~TzbBaseFunctionStorage() override;

  virtual TzbBaseSqlFunction* AddFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                          const std::string& aDescription, const std::string& aSource,
                                          const std::string& aReference, const std::string& aSyntax,
                                          const std::string& aExample, TzbSqlFunctionType aType,
                                          TzbSqlFuncRef aNewFunc, bool aStore) = 0;
  virtual void DeleteFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName) = 0;
};

// A named list of functions (built-ins, script and .NET functions): names
// compare without regard to case and are found by binary search. The list
// owns its entries.
class TzbMultiFunctionResolver : public TzbBaseFunctionStorage {
  ZB_CLASS(TzbMultiFunctionResolver, TzbBaseFunctionStorage)

 public:
  explicit TzbMultiFunctionResolver(TComponent* aOwner);
  ~TzbMultiFunctionResolver() override;

  // A name already present returns the existing entry and does not take
  // aNewFunc (the caller's reference still frees it). New entries start
  // disabled. aDatabase, aSource, aType and aStore are not used here.
  TzbBaseSqlFunction* AddFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                  const std::string& aDescription, const std::string& aSource,
                                  const std::string& aReference, const std::string& aSyntax,
                                  const std::string& aExample, TzbSqlFunctionType aType,
                                  TzbSqlFuncRef aNewFunc, bool aStore) override;
  // "Function %s does not exist" (EzbInternalSQLException) for an unknown
  // name. The entry goes at once; statements bound to its node keep it.
  void DeleteFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName) override;
  // The enabled entry's node, else nil (the walk goes on).
  TzbSqlFuncRef LookupFunction(const std::string& aFuncName, TzbSqlNode* aParent,
                               TzbBaseSqlFunctionResolver*& aStorage) override;
  // Every entry in name order, disabled ones included. The iterator must not
  // add or delete functions of this list.
  void IterateFunctions(const TzbBaseSqlFunctionIterator& anIterator) override;

  virtual void EnableAll();
  virtual void DisableAll();
  // Clears aList, then one line per entry in name order: NAME=1 or NAME=0.
  virtual void GetEnabledMap(TStringList& aList);
  // "1" under an entry's name (names without regard to case) enables it;
  // any other value, or none, disables it.
  virtual void SetEnabledMap(const TStringList& aList);

  int32_t FunctionCount() const;

 private:
  mutable std::shared_mutex mfrLock;  // guards the list (lock order rule 3)
  std::unique_ptr<TStringList> fFunctionList;  // sorted; objects are owned entries
};

// A resolver that asks an ordered list of resolvers. Destroying a hub
// removes each resolver and frees each one that no other hub holds.
class TzbBaseResolverHub : public TzbBaseSqlFunctionResolver {
  ZB_CLASS(TzbBaseResolverHub, TzbBaseSqlFunctionResolver)

 public:
  explicit TzbBaseResolverHub(TComponent* aOwner);
  ~TzbBaseResolverHub() override;

  virtual void Initialize();
  // Each resolver in list order; a hub among them is walked at once (depth
  // first, parent before children).
  virtual void IterateResolvers(const TzbBaseResolverIterator& anIterator);
  // Appends aResolver unless present (then nothing changes); a resolver
  // without an engine gets the hub's.
  void AddResolver(TzbBaseSqlFunctionResolver* aResolver);
  // EAssertionFailed when the hub does not hold aResolver (nothing changes).
  void RemoveResolver(TzbBaseSqlFunctionResolver* aResolver);
  int32_t ResolverCount();
  bool Initialized() const noexcept { return fInitialized.load(std::memory_order_acquire); }

  // The first resolver in list order that answers.
  TzbSqlFuncRef LookupFunction(const std::string& aFuncName, TzbSqlNode* aParent,
                               TzbBaseSqlFunctionResolver*& aStorage) override;
  void IterateFunctions(const TzbBaseSqlFunctionIterator& anIterator) override;
  void LoadAllFunctions(TzbSqlDatabaseProxy* aDatabase) override;
  void SaveToStorage(TzbSqlDatabaseProxy* aDatabase) override;
  void LoadFromStorage(TzbSqlDatabaseProxy* aDatabase) override;

  void BeforeDestruction() override;

 protected:
  // Removes aResolver when held; true when it was. Under the hub's lock.
  bool RemoveResolverIfHeld(TzbBaseSqlFunctionResolver* aResolver);
  // Removes every resolver and frees those no other hub holds.
  void ReleaseResolvers();

  std::unique_ptr<TzbListPadlock> fResolverList;  // in the order added, not owned

 private:
  friend class TzbBaseSqlFunctionResolver;

  std::atomic<bool> fInitialized{false};
};

class TzbInternalSqlFunctionResolver;

// The process-wide hub: the built-in functions first, then what joins later.
// The host sees it as its abstract hub.
class TzbServerWideResolverHub : public TzbBaseResolverHub, public TzbAbstractServerWideResolverHub {
  ZB_CLASS(TzbServerWideResolverHub, TzbBaseResolverHub)

 public:
  explicit TzbServerWideResolverHub(TComponent* aOwner);
  ~TzbServerWideResolverHub() override;

  TzbInternalSqlFunctionResolver* InternalFunctions() const noexcept { return swrhInternalFunctions; }

  // The host's forms: for no particular database.
  using TzbBaseResolverHub::LoadFromStorage;
  using TzbBaseResolverHub::SaveToStorage;
  void LoadFromStorage() override { LoadFromStorage(nullptr); }
  void SaveToStorage() override { SaveToStorage(nullptr); }
  TzbBaseServerEngine* ServerEngine() const noexcept override { return TzbBaseResolverHub::ServerEngine(); }
  void SetServerEngine(TzbBaseServerEngine* aValue) override { TzbBaseResolverHub::SetServerEngine(aValue); }
  void IterateFunctions(const TzbBaseSqlFunctionIterator& anIterator) override {
    TzbBaseResolverHub::IterateFunctions(anIterator);
  }
  void IterateResolvers(const TzbBaseResolverIterator& anIterator) override {
    TzbBaseResolverHub::IterateResolvers(anIterator);
  }

  void BeforeDestruction() override;

 private:
  TzbInternalSqlFunctionResolver* swrhInternalFunctions;  // owned
};

// One per open database: the process-wide hub first, then the database's
// own resolvers. Destroying it leaves the process-wide hub alive.
class TzbDatabaseResolverHub : public TzbBaseResolverHub {
  ZB_CLASS(TzbDatabaseResolverHub, TzbBaseResolverHub)

 public:
  explicit TzbDatabaseResolverHub(TComponent* aOwner);
  ~TzbDatabaseResolverHub() override;

  void BeforeDestruction() override;
};

// The built-in functions: every entry added is enabled.
class TzbInternalSqlFunctionResolver : public TzbMultiFunctionResolver {
  ZB_CLASS(TzbInternalSqlFunctionResolver, TzbMultiFunctionResolver)

 public:
  explicit TzbInternalSqlFunctionResolver(TComponent* aOwner);
  ~TzbInternalSqlFunctionResolver() override;

  TzbBaseSqlFunction* AddFunction(TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName,
                                  const std::string& aDescription, const std::string& aSource,
                                  const std::string& aReference, const std::string& aSyntax,
                                  const std::string& aExample, TzbSqlFunctionType aType,
                                  TzbSqlFuncRef aNewFunc, bool aStore) override;

  // AddFunction with empty texts, zbsft_Internal and no store.
  TzbInternalSqlFunctionAdder GetInternalFunctionAdder();
  // DeleteFunction through its slot.
  TzbInternalSqlFunctionDeleter GetInternalFunctionDeleter();
};

// The process-wide hub, made on first use ("SQL Function Resolver") and
// published by compare-and-swap; a creator that loses the race frees its
// own. The unit installs it as the host's zbGetServerWideResolverHub when it
// starts.
TzbServerWideResolverHub* zbSqlServerWideResolverHub();
// Frees the process-wide hub (the end of the built-in functions' unit); the
// next zbSqlServerWideResolverHub makes a new one.
void zbFreeServerWideResolverHub();

// The resolvers of a database's stored routines and triggers,
// TzbStoredProcsResolver and TzbTriggerResolver, are declared in
// routines/zbsqlStoredRoutineResolver.h beside the routine dictionary.

// The resolver classes CREATE ASSEMBLY makes, by class name (ignoring case).
// A class registered again replaces the maker; a missing one is nil
// (defined with CREATE ASSEMBLY in define/zbsqlDataDefAliases.cpp).
using TzbAssemblyResolverMaker = TzbBaseSqlFunctionResolver* (*)();
void zbRegisterAssemblyResolverClass(const std::string& aClassName, TzbAssemblyResolverMaker aMaker);
void zbUnregisterAssemblyResolverClass(const std::string& aClassName);
TzbAssemblyResolverMaker zbFindAssemblyResolverClass(const std::string& aClassName);
