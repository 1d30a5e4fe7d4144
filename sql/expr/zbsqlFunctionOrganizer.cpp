#include "sql/expr/zbsqlFunctionOrganizer.h"

#include <vector>

#include "dictionary/zbsdServerServices.h"
#include "foundation/zbllList.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "sql/parse/zbSQLParse.h"

namespace {

std::unique_ptr<TzbListPadlock> NewPadlockedList() {
  return std::unique_ptr<TzbListPadlock>(zbNew<TzbListPadlock>(zbNew<TzbList>()));
}

// The items of a padlocked list, copied under its lock.
template <class T>
std::vector<T*> SnapshotOf(TzbListPadlock& aList) {
  TzbListWriteHold hold(aList);
  const TzbWriteableList& list = hold.List();
  std::vector<T*> items;
  items.reserve(static_cast<size_t>(list.Count()));
  for (int32_t i = 0; i < list.Count(); ++i) items.push_back(static_cast<T*>(list.List()[i]));
  return items;
}

// Runs aCall; an exception becomes the failure result of a UDF method.
template <class F>
HRESULT UdfCall(F&& aCall) noexcept {
  try {
    aCall();
    return S_OK;
  } catch (...) {
    return zbUdfCallFailed;
  }
}

std::atomic<TzbServerWideResolverHub*> gServerWideResolverHub{nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseSqlFunction

// Kept alive past its last interface reference: the resolver frees it.
TzbBaseSqlFunction::TzbBaseSqlFunction(TzbBaseSqlFunctionResolver* aStorage,
                                       const std::string& aFunctionName,
                                       const std::string& aDescription,
                                       const std::string& aReference, const std::string& aSyntax,
                                       const std::string& aExample, TzbSqlFuncRef aSqlFunction)
    : TzbInterfacedObject(true),
      bsfFunctionName(aFunctionName),
      bsfDescription(aDescription),
      bsfImplementationDetail(aReference),
      bsfExample(aExample),
      bsfSyntax(aSyntax),
      bsfSqlFunction(std::move(aSqlFunction)),
      bsfStorage(aStorage) {
  if (bsfSqlFunction) {
    bsfSqlFunction->SetFuncNameStr(aFunctionName);
    bsfSqlFunction->SetDescriptionStr(aDescription);
  }
}

TzbBaseSqlFunction::~TzbBaseSqlFunction() = default;

HRESULT TzbBaseSqlFunction::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbUdfFunction>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

TzbAbstractSqlFunctionResolver* TzbBaseSqlFunction::Resolver() const noexcept { return bsfStorage; }

HRESULT TzbBaseSqlFunction::GetReturnTypeType(TzbSqlReturnTypeType& /*aValue*/) { return S_OK; }

HRESULT TzbBaseSqlFunction::GetDescription(std::string& aValue) {
  return UdfCall([&] { aValue = bsfDescription; });
}

HRESULT TzbBaseSqlFunction::GetExample(std::string& aValue) {
  return UdfCall([&] { aValue = bsfExample; });
}

HRESULT TzbBaseSqlFunction::GetSource(std::string& aValue) {
  return UdfCall([&] { aValue = FSource; });
}

HRESULT TzbBaseSqlFunction::GetImplementationDetail(std::string& aValue) {
  return UdfCall([&] { aValue = bsfImplementationDetail; });
}

HRESULT TzbBaseSqlFunction::GetFunctionName(std::string& aValue) {
  return UdfCall([&] { aValue = bsfFunctionName; });
}

HRESULT TzbBaseSqlFunction::GetSyntax(std::string& aValue) {
  return UdfCall([&] { aValue = bsfSyntax; });
}

HRESULT TzbBaseSqlFunction::GetFunctionType(int32_t& aValue) {
  return UdfCall([&] {
    if (!bsfStorage) throw EAssertionFailed("The function has no resolver");
    aValue = bsfStorage->FunctionType();
  });
}

HRESULT TzbBaseSqlFunction::GetArgCount(int32_t& /*aValue*/) { return S_OK; }

HRESULT TzbBaseSqlFunction::GetValue(IzbTypedVariantList* /*aArgs*/, int32_t /*aReserved*/,
                                     Variant& /*aResult*/) {
  return S_OK;
}

// ---------------------------------------------------------------------------
// TzbBaseSqlFunctionResolver

TzbBaseSqlFunctionResolver::TzbBaseSqlFunctionResolver(TComponent* aOwner)
    : TzbComponent(aOwner), fHubs(NewPadlockedList()) {}

TzbBaseSqlFunctionResolver::~TzbBaseSqlFunctionResolver() = default;

void TzbBaseSqlFunctionResolver::BeforeDestruction() {
  RemoveFromHubs();
  TzbComponent::BeforeDestruction();
}

void TzbBaseSqlFunctionResolver::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue == bsfrServerEngine) return;
  if (bsfrServerEngine) zbcUnlinkComponent(bsfrServerEngine);
  bsfrServerEngine = aValue;
  if (bsfrServerEngine) zbcLinkComponent(bsfrServerEngine);
}

void TzbBaseSqlFunctionResolver::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp == zbnoDestroying && aSender && aSender == bsfrServerEngine) bsfrServerEngine = nullptr;
}

std::string TzbBaseSqlFunctionResolver::FunctionTypeStr() const {
  switch (bsfrFunctionType) {
    case zbsft_Internal:
      return "Internal";
    case zbsft_NET:
      return ".NET Assembly";
    case zbsft_Stored:
      return "STORED PROCEDURES";
    case zbsft_Script:
      return "SCRIPT Assembly";
  }
  return std::string();
}

std::string TzbBaseSqlFunctionResolver::SqlName() const {
  if (!bsfrSqlName.empty()) return bsfrSqlName;
  // The extension is what follows the last dot of the last path element.
  const size_t dot = bsfrStorageInfo.find_last_of('.');
  const size_t separator = bsfrStorageInfo.find_last_of("\\/:");
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
    return bsfrStorageInfo;
  return bsfrStorageInfo.substr(0, dot);
}

void TzbBaseSqlFunctionResolver::SetGlobalResolver(bool aValue) {
  if (bsfrGlobalResolver.exchange(aValue, std::memory_order_acq_rel) == aValue) return;
  TzbServerWideResolverHub* hub = zbSqlServerWideResolverHub();
  if (aValue)
    hub->AddResolver(this);
  else
    hub->RemoveResolverIfHeld(this);
}

int32_t TzbBaseSqlFunctionResolver::HubCount() { return fHubs->Count(); }

TzbSqlFuncRef TzbBaseSqlFunctionResolver::LookupFunction(const std::string& /*aFuncName*/,
                                                         TzbSqlNode* /*aParent*/,
                                                         TzbBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  return TzbSqlFuncRef();
}

std::unique_ptr<TzbSqlRootNode> TzbBaseSqlFunctionResolver::LoadProcedure(
    TzbSqlDatabaseProxy* /*aDatabase*/, const std::string& /*aProcName*/, TzbSqlNode* /*aParent*/,
    bool /*aSilent*/) {
  return nullptr;
}

void TzbBaseSqlFunctionResolver::AddHub(TzbBaseResolverHub* aHub) {
  TzbListWriteHold hold(*fHubs);
  TzbWriteableList& list = hold.List();
  if (list.IndexOf(aHub) < 0) list.Add(aHub);
}

void TzbBaseSqlFunctionResolver::RemoveHub(TzbBaseResolverHub* aHub) {
  TzbListWriteHold hold(*fHubs);
  hold.List().Remove(aHub);
}

void TzbBaseSqlFunctionResolver::RemoveFromHubs() {
  // The hub-list lock is let go before any hub's lock is taken (the
  // header's lock order); a hub that let go of the resolver meanwhile is
  // passed over.
  const std::vector<TzbBaseResolverHub*> hubs = SnapshotOf<TzbBaseResolverHub>(*fHubs);
  for (auto hub = hubs.rbegin(); hub != hubs.rend(); ++hub) (*hub)->RemoveResolverIfHeld(this);
}

// ---------------------------------------------------------------------------
// TzbBaseFunctionStorage

TzbBaseFunctionStorage::~TzbBaseFunctionStorage() = default;

// ---------------------------------------------------------------------------
// TzbMultiFunctionResolver

TzbMultiFunctionResolver::TzbMultiFunctionResolver(TComponent* aOwner)
    : TzbBaseFunctionStorage(aOwner), fFunctionList(std::make_unique<TStringList>()) {
  fFunctionList->SetCaseSensitive(false);
  fFunctionList->SetSorted(true);
  SetShowUI(true);
}

TzbMultiFunctionResolver::~TzbMultiFunctionResolver() {
  for (int i = 0; i < fFunctionList->Count(); ++i)
    static_cast<TzbBaseSqlFunction*>(fFunctionList->Objects(i))->Free();
  fFunctionList->Clear();
}

TzbBaseSqlFunction* TzbMultiFunctionResolver::AddFunction(
    TzbSqlDatabaseProxy* /*aDatabase*/, const std::string& aFuncName, const std::string& aDescription,
    const std::string& /*aSource*/, const std::string& aReference, const std::string& aSyntax,
    const std::string& aExample, TzbSqlFunctionType /*aType*/, TzbSqlFuncRef aNewFunc,
    bool /*aStore*/) {
  std::unique_lock lock(mfrLock);
  int index = 0;
  if (fFunctionList->Find(aFuncName, index))
    return static_cast<TzbBaseSqlFunction*>(fFunctionList->Objects(index));
  TzbBaseSqlFunction* entry = zbNew<TzbBaseSqlFunction>(this, aFuncName, aDescription, aReference,
                                                        aSyntax, aExample, std::move(aNewFunc));
  try {
    fFunctionList->AddObject(aFuncName, entry);
  } catch (...) {
    entry->Free();
    throw;
  }
  return entry;
}

void TzbMultiFunctionResolver::DeleteFunction(TzbSqlDatabaseProxy* /*aDatabase*/,
                                              const std::string& aFuncName) {
  TzbBaseSqlFunction* entry = nullptr;
  {
    std::unique_lock lock(mfrLock);
    int index = 0;
    if (!fFunctionList->Find(aFuncName, index))
      throw EzbInternalSQLException("Function %s does not exist", {aFuncName});
    entry = static_cast<TzbBaseSqlFunction*>(fFunctionList->Objects(index));
    fFunctionList->Delete(index);
  }
  // Outside the lock: the node may be freed here, and freeing calls out.
  entry->Free();
}

TzbSqlFuncRef TzbMultiFunctionResolver::LookupFunction(const std::string& aFuncName,
                                                       TzbSqlNode* /*aParent*/,
                                                       TzbBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  std::shared_lock lock(mfrLock);
  int index = 0;
  if (!fFunctionList->Find(aFuncName, index)) return TzbSqlFuncRef();
  const auto* entry = static_cast<const TzbBaseSqlFunction*>(fFunctionList->Objects(index));
  if (!entry->Enabled()) return TzbSqlFuncRef();
  aStorage = this;
  // The reference is taken under the lock, so a drop cannot free the node
  // between finding and holding it.
  return entry->SqlFunction();
}

void TzbMultiFunctionResolver::IterateFunctions(const TzbBaseSqlFunctionIterator& anIterator) {
  // Each entry is held by a reference while the iterator sees it, and the
  // list's lock is not: the iterator may call out to anything.
  std::vector<TzbIntf<TzbBaseSqlFunction>> entries;
  {
    std::shared_lock lock(mfrLock);
    entries.reserve(static_cast<size_t>(fFunctionList->Count()));
    for (int i = 0; i < fFunctionList->Count(); ++i)
      entries.emplace_back(static_cast<TzbBaseSqlFunction*>(fFunctionList->Objects(i)));
  }
  for (const auto& entry : entries) anIterator(entry.Get());
}

void TzbMultiFunctionResolver::EnableAll() {
  std::shared_lock lock(mfrLock);
  for (int i = 0; i < fFunctionList->Count(); ++i)
    static_cast<TzbBaseSqlFunction*>(fFunctionList->Objects(i))->SetEnabled(true);
}

void TzbMultiFunctionResolver::DisableAll() {
  std::shared_lock lock(mfrLock);
  for (int i = 0; i < fFunctionList->Count(); ++i)
    static_cast<TzbBaseSqlFunction*>(fFunctionList->Objects(i))->SetEnabled(false);
}

void TzbMultiFunctionResolver::GetEnabledMap(TStringList& aList) {
  aList.Clear();
  std::shared_lock lock(mfrLock);
  for (int i = 0; i < fFunctionList->Count(); ++i) {
    const auto* entry = static_cast<const TzbBaseSqlFunction*>(fFunctionList->Objects(i));
    aList.Add(entry->FunctionName() + (entry->Enabled() ? "=1" : "=0"));
  }
}

void TzbMultiFunctionResolver::SetEnabledMap(const TStringList& aList) {
  // Names compare without regard to case whatever the list's own setting.
  auto valueOf = [&aList](const std::string& aName) {
    for (int i = 0; i < aList.Count(); ++i) {
      const std::string& line = aList.Strings(i);
      const size_t eq = line.find('=');
      if (eq != std::string::npos && zbCompareTextAscii(std::string_view(line).substr(0, eq), aName) == 0)
        return line.substr(eq + 1);
    }
    return std::string();
  };
  std::shared_lock lock(mfrLock);
  for (int i = 0; i < fFunctionList->Count(); ++i) {
    auto* entry = static_cast<TzbBaseSqlFunction*>(fFunctionList->Objects(i));
    entry->SetEnabled(valueOf(entry->FunctionName()) == "1");
  }
}

int32_t TzbMultiFunctionResolver::FunctionCount() const {
  std::shared_lock lock(mfrLock);
  return fFunctionList->Count();
}

// ---------------------------------------------------------------------------
// TzbBaseResolverHub

TzbBaseResolverHub::TzbBaseResolverHub(TComponent* aOwner)
    : TzbBaseSqlFunctionResolver(aOwner), fResolverList(NewPadlockedList()) {
  SetName("TzbBaseResolverHub");
  SetDisplayName("");
  SetDisplayCategory("Sql Engine");
}

TzbBaseResolverHub::~TzbBaseResolverHub() = default;

void TzbBaseResolverHub::BeforeDestruction() {
  ReleaseResolvers();
  TzbBaseSqlFunctionResolver::BeforeDestruction();
}

void TzbBaseResolverHub::ReleaseResolvers() {
  std::vector<TzbBaseSqlFunctionResolver*> orphans;
  {
    TzbListWriteHold hold(*fResolverList);
    TzbWriteableList& list = hold.List();
    while (list.Count() > 0) {
      auto* resolver = static_cast<TzbBaseSqlFunctionResolver*>(list.Last());
      list.Delete(list.Count() - 1);
      resolver->RemoveHub(this);
      if (resolver->HubCount() == 0) orphans.push_back(resolver);
    }
  }
  // Freed outside the lock: a resolver's destruction reaches other hubs.
  for (TzbBaseSqlFunctionResolver* resolver : orphans) delete resolver;
}

void TzbBaseResolverHub::Initialize() { fInitialized.store(true, std::memory_order_release); }

void TzbBaseResolverHub::AddResolver(TzbBaseSqlFunctionResolver* aResolver) {
  if (!aResolver || aResolver == this) return;
  TzbListWriteHold hold(*fResolverList);
  TzbWriteableList& list = hold.List();
  if (list.IndexOf(aResolver) >= 0) return;
  list.Add(aResolver);
  aResolver->AddHub(this);
  if (!aResolver->ServerEngine()) aResolver->SetServerEngine(ServerEngine());
}

void TzbBaseResolverHub::RemoveResolver(TzbBaseSqlFunctionResolver* aResolver) {
  if (!RemoveResolverIfHeld(aResolver)) zbAssertionFailure("zbSqlFunctionOrganizer", 765);
}

bool TzbBaseResolverHub::RemoveResolverIfHeld(TzbBaseSqlFunctionResolver* aResolver) {
  TzbListWriteHold hold(*fResolverList);
  TzbWriteableList& list = hold.List();
  const int32_t index = list.IndexOf(aResolver);
  if (index < 0) return false;
  list.Delete(index);
  aResolver->RemoveHub(this);
  return true;
}

int32_t TzbBaseResolverHub::ResolverCount() { return fResolverList->Count(); }

TzbSqlFuncRef TzbBaseResolverHub::LookupFunction(const std::string& aFuncName, TzbSqlNode* aParent,
                                                 TzbBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  TzbListWriteHold hold(*fResolverList);
  const TzbWriteableList& list = hold.List();
  for (int32_t i = 0; i < list.Count(); ++i) {
    TzbBaseSqlFunctionResolver* storage = nullptr;
    TzbSqlFuncRef node =
        static_cast<TzbBaseSqlFunctionResolver*>(list.List()[i])->LookupFunction(aFuncName, aParent, storage);
    if (node) {
      aStorage = storage;
      return node;
    }
  }
  return TzbSqlFuncRef();
}

void TzbBaseResolverHub::IterateFunctions(const TzbBaseSqlFunctionIterator& anIterator) {
  TzbListWriteHold hold(*fResolverList);
  const TzbWriteableList& list = hold.List();
  for (int32_t i = 0; i < list.Count(); ++i)
    static_cast<TzbBaseSqlFunctionResolver*>(list.List()[i])->IterateFunctions(anIterator);
}

void TzbBaseResolverHub::IterateResolvers(const TzbBaseResolverIterator& anIterator) {
  TzbListWriteHold hold(*fResolverList);
  const TzbWriteableList& list = hold.List();
  for (int32_t i = 0; i < list.Count(); ++i) {
    auto* resolver = static_cast<TzbBaseSqlFunctionResolver*>(list.List()[i]);
    anIterator(resolver);
    if (auto* hub = dynamic_cast<TzbBaseResolverHub*>(resolver)) hub->IterateResolvers(anIterator);
  }
}

void TzbBaseResolverHub::LoadAllFunctions(TzbSqlDatabaseProxy* aDatabase) {
  if (!Initialized()) Initialize();
  TzbListWriteHold hold(*fResolverList);
  const TzbWriteableList& list = hold.List();
  for (int32_t i = 0; i < list.Count(); ++i)
    static_cast<TzbBaseSqlFunctionResolver*>(list.List()[i])->LoadAllFunctions(aDatabase);
}

void TzbBaseResolverHub::SaveToStorage(TzbSqlDatabaseProxy* aDatabase) {
  TzbListWriteHold hold(*fResolverList);
  const TzbWriteableList& list = hold.List();
  for (int32_t i = 0; i < list.Count(); ++i)
    static_cast<TzbBaseSqlFunctionResolver*>(list.List()[i])->SaveToStorage(aDatabase);
}

void TzbBaseResolverHub::LoadFromStorage(TzbSqlDatabaseProxy* aDatabase) {
  TzbListWriteHold hold(*fResolverList);
  const TzbWriteableList& list = hold.List();
  for (int32_t i = 0; i < list.Count(); ++i)
    static_cast<TzbBaseSqlFunctionResolver*>(list.List()[i])->LoadFromStorage(aDatabase);
}

// ---------------------------------------------------------------------------
// TzbServerWideResolverHub

TzbServerWideResolverHub::TzbServerWideResolverHub(TComponent* aOwner)
    : TzbBaseResolverHub(aOwner), swrhInternalFunctions(new TzbInternalSqlFunctionResolver(nullptr)) {
  SetSqlName("ServerWideResolver");
  AddResolver(swrhInternalFunctions);
}

TzbServerWideResolverHub::~TzbServerWideResolverHub() = default;

void TzbServerWideResolverHub::BeforeDestruction() {
  if (TzbInternalSqlFunctionResolver* internal = std::exchange(swrhInternalFunctions, nullptr)) {
    RemoveResolverIfHeld(internal);
    delete internal;
  }
  TzbBaseResolverHub::BeforeDestruction();
}

// ---------------------------------------------------------------------------
// TzbDatabaseResolverHub

TzbDatabaseResolverHub::TzbDatabaseResolverHub(TComponent* aOwner) : TzbBaseResolverHub(aOwner) {
  AddResolver(zbSqlServerWideResolverHub());
}

TzbDatabaseResolverHub::~TzbDatabaseResolverHub() = default;

void TzbDatabaseResolverHub::BeforeDestruction() {
  // The process-wide hub is shared: it leaves first, so that releasing the
  // rest never frees it.
  for (TzbBaseSqlFunctionResolver* resolver : SnapshotOf<TzbBaseSqlFunctionResolver>(*fResolverList))
    if (dynamic_cast<TzbServerWideResolverHub*>(resolver)) RemoveResolverIfHeld(resolver);
  TzbBaseResolverHub::BeforeDestruction();
}

// ---------------------------------------------------------------------------
// TzbInternalSqlFunctionResolver

TzbInternalSqlFunctionResolver::TzbInternalSqlFunctionResolver(TComponent* aOwner)
    : TzbMultiFunctionResolver(aOwner) {
  SetStorageInfo("ZorbeDB Core");
  SetSqlName("InternalStorage");
  SetDisplayName("(Internal)");
  SetCanRemove(false);
}

TzbInternalSqlFunctionResolver::~TzbInternalSqlFunctionResolver() = default;

TzbBaseSqlFunction* TzbInternalSqlFunctionResolver::AddFunction(
    TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName, const std::string& aDescription,
    const std::string& aSource, const std::string& aReference, const std::string& aSyntax,
    const std::string& aExample, TzbSqlFunctionType aType, TzbSqlFuncRef aNewFunc, bool aStore) {
  TzbBaseSqlFunction* entry =
      TzbMultiFunctionResolver::AddFunction(aDatabase, aFuncName, aDescription, aSource, aReference,
                                            aSyntax, aExample, aType, std::move(aNewFunc), aStore);
  entry->SetEnabled(true);
  return entry;
}

TzbInternalSqlFunctionAdder TzbInternalSqlFunctionResolver::GetInternalFunctionAdder() {
  return [this](TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName, TzbSqlFuncRef aNewFunc) {
    return AddFunction(aDatabase, aFuncName, "", "", "", "", "", zbsft_Internal, std::move(aNewFunc), false);
  };
}

TzbInternalSqlFunctionDeleter TzbInternalSqlFunctionResolver::GetInternalFunctionDeleter() {
  return [this](TzbSqlDatabaseProxy* aDatabase, const std::string& aFuncName) {
    DeleteFunction(aDatabase, aFuncName);
  };
}

// ---------------------------------------------------------------------------
// The process-wide hub

TzbServerWideResolverHub* zbSqlServerWideResolverHub() {
  if (TzbServerWideResolverHub* hub = gServerWideResolverHub.load(std::memory_order_acquire)) return hub;
  std::unique_ptr<TzbServerWideResolverHub> created(new TzbServerWideResolverHub(nullptr));
  created->SetDisplayName("SQL Function Resolver");
  TzbServerWideResolverHub* expected = nullptr;
  if (gServerWideResolverHub.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel))
    return created.release();
  return expected;  // another thread won; ours is freed
}

void zbFreeServerWideResolverHub() {
  delete gServerWideResolverHub.exchange(nullptr, std::memory_order_acq_rel);
}

namespace {

TzbAbstractServerWideResolverHub* HostServerWideResolverHub() { return zbSqlServerWideResolverHub(); }

// From the unit's start the host's process-wide hub is this one; the hub
// itself is still made on first use.
struct TServerWideResolverHubUnit {
  TServerWideResolverHubUnit() { zbSetServerWideResolverHubSource(&HostServerWideResolverHub); }
};
const TServerWideResolverHubUnit gServerWideResolverHubUnit;

}  // namespace
