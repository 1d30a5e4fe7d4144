#include "remoting/zbrbFactoryRegistryBase.h"

#include <utility>

namespace {

bool ValidLevel(int32_t aLevel) noexcept { return aLevel >= zbRegistryMinLevel && aLevel <= zbRegistryMaxLevel; }

// Leaves the portal however the section ends.
class TReadSection {
 public:
  explicit TReadSection(TzbInternalReadWritePortal& aPortal) : fPortal(aPortal) { fPortal.BeginRead(); }
  ~TReadSection() { fPortal.EndRead(); }

 private:
  TzbInternalReadWritePortal& fPortal;
};

class TWriteSection {
 public:
  explicit TWriteSection(TzbInternalReadWritePortal& aPortal) : fPortal(aPortal) { fPortal.BeginWrite(); }
  ~TWriteSection() { fPortal.EndWrite(); }

 private:
  TzbInternalReadWritePortal& fPortal;
};

}  // namespace

std::string zbRegistryKey(const TGUID& aID) { return aID.ToString(); }

// ---------------------------------------------------------------------------
// Controls

TzbFactoryControlBase::TzbFactoryControlBase(TzbFactoryRegistryBase* aRegistry, IInterface* aRegistryRef,
                                             const TGUID& aID)
    : fcID(aID), fcRegistry(aRegistry), fcRegistryRef(aRegistryRef) {}

void TzbFactoryControlBase::BeforeDestruction() {
  TzbInterfacedObject::BeforeDestruction();
  TWriteSection section(fcRegistry->frPortal);
  Withdraw();
  if (fcListed) {
    int index;
    if (fcRegistry->frFactories.Find(zbRegistryKey(fcID), index) && fcRegistry->frFactories.Objects(index) == this)
      fcRegistry->frFactories.Delete(index);
    fcListed = false;
  }
}

HRESULT TzbFactoryControlBase::DoUnregister() {
  TWriteSection section(fcRegistry->frPortal);
  Withdraw();
  return S_OK;
}

HRESULT TzbFactoryControlBase::DoRegisterKey(TzbRegistryKeyKind aKind, int32_t aLevel, const std::string& aKey) {
  if (!ValidLevel(aLevel)) return E_INVALIDARG;
  TWriteSection section(fcRegistry->frPortal);
  std::map<std::string, int32_t>& own = fcRegLists[aKind];
  if (own.contains(aKey)) return CO_E_OBJISREG;
  auto* level = TzbFactoryRegistryBase::LevelOf(fcRegistry->frLevels, aLevel);
  auto& keyed = level->lvKeyed[aKind];
  if (!keyed) keyed = std::make_unique<TzbFastStringListCS>(dupError);
  int index;
  TzbSortedList* controls;
  if (keyed->Find(aKey, index)) {
    controls = static_cast<TzbSortedList*>(keyed->Objects(index));
  } else {
    auto made = std::make_unique<TzbSortedList>();
    keyed->AddObject(aKey, made.get());
    controls = made.release();
  }
  controls->Add(this);
  own.emplace(aKey, aLevel);
  return S_OK;
}

HRESULT TzbFactoryControlBase::DoRegisterGeneric(int32_t aLevel) {
  if (!ValidLevel(aLevel)) return E_INVALIDARG;
  TWriteSection section(fcRegistry->frPortal);
  if (fcRegGeneric != zbRegistryNoLevel) return CO_E_OBJISREG;
  auto* level = TzbFactoryRegistryBase::LevelOf(fcRegistry->frLevels, aLevel);
  if (!level->lvGeneric) level->lvGeneric = std::make_unique<TzbSortedList>();
  level->lvGeneric->Add(this);
  fcRegGeneric = aLevel;
  return S_OK;
}

void TzbFactoryControlBase::Withdraw() {
  for (int kind = 0; kind < zbRegistryKeyKinds; ++kind) {
    for (const auto& [key, levelNo] : fcRegLists[kind]) {
      auto* level = TzbFactoryRegistryBase::LevelOf(fcRegistry->frLevels, levelNo);
      TzbFastStringListCS* keyed = level->lvKeyed[kind].get();
      int index;
      if (!keyed || !keyed->Find(key, index)) continue;
      auto* controls = static_cast<TzbSortedList*>(keyed->Objects(index));
      int32_t at;
      if (controls->Find(this, at)) controls->Delete(at);
      if (controls->Count() == 0) {
        keyed->Delete(index);
        delete controls;
      }
      if (keyed->Count() == 0) level->lvKeyed[kind].reset();
    }
    fcRegLists[kind].clear();
  }
  if (fcRegGeneric != zbRegistryNoLevel) {
    auto* level = TzbFactoryRegistryBase::LevelOf(fcRegistry->frLevels, fcRegGeneric);
    if (level->lvGeneric) {
      int32_t at;
      if (level->lvGeneric->Find(this, at)) level->lvGeneric->Delete(at);
      if (level->lvGeneric->Count() == 0) level->lvGeneric.reset();
    }
    fcRegGeneric = zbRegistryNoLevel;
  }
}

// ---------------------------------------------------------------------------
// The registry

TzbFactoryRegistryBase::TzbFactoryRegistryBase() : frFactories(dupError) {}

TzbFactoryRegistryBase::~TzbFactoryRegistryBase() {
  // Every control holds the registry, so none is left; free what a level
  // may still hold all the same.
  for (TLevel& level : frLevels)
    for (auto& keyed : level.lvKeyed)
      if (keyed)
        for (int i = 0; i < keyed->Count(); ++i) delete static_cast<TzbSortedList*>(keyed->Objects(i));
}

HRESULT TzbFactoryRegistryBase::GetIDs(bool aInterfaceKinds, const TGUID& aClassID, const TGUID& aInterfaceID,
                                       TGUID* aIDs, int32_t aCapacity, int32_t& aCount) {
  aCount = 0;
  if ((aIDs == nullptr) != (aCapacity <= 0)) return E_INVALIDARG;
  std::string keys[zbRegistryKeyKinds];
  keys[rkClass] = zbRegistryKey(aClassID);
  if (aInterfaceKinds) {
    keys[rkInterface] = zbRegistryKey(aInterfaceID);
    keys[rkPair] = keys[rkClass] + keys[rkInterface];
  }
  const TzbRegistryKeyKind kindsInOrder[] = {rkPair, rkClass, rkInterface};
  TReadSection section(frPortal);
  TzbSortedList visited;
  bool full = false;
  int32_t capacity = aCapacity;
  // False ends the search: the array is full.
  auto visit = [&](TzbFactoryControlBase* aControl) {
    int32_t at;
    if (visited.Find(aControl, at)) return true;
    visited.Add(aControl);
    if (aControl->Supports(aClassID, aInterfaceID) != S_OK) return true;
    if (aIDs) {
      if (capacity == 0) {
        full = true;
        return false;
      }
      aIDs[aCount] = aControl->fcID;
      --capacity;
    }
    ++aCount;
    return true;
  };
  for (TLevel& level : frLevels) {
    for (TzbRegistryKeyKind kind : kindsInOrder) {
      if (!aInterfaceKinds && kind != rkClass) continue;
      TzbFastStringListCS* keyed = level.lvKeyed[kind].get();
      int index;
      if (!keyed || !keyed->Find(keys[kind], index)) continue;
      auto* controls = static_cast<TzbSortedList*>(keyed->Objects(index));
      for (int32_t i = 0; i < controls->Count(); ++i)
        if (!visit(static_cast<TzbFactoryControlBase*>(controls->blGet(i)))) return S_FALSE;
    }
    if (level.lvGeneric)
      for (int32_t i = 0; i < level.lvGeneric->Count(); ++i)
        if (!visit(static_cast<TzbFactoryControlBase*>(level.lvGeneric->blGet(i)))) return S_FALSE;
  }
  (void)full;
  return aCount == 0 ? E_NOINTERFACE : S_OK;
}

HRESULT TzbFactoryRegistryBase::Select(bool aInterfaceKinds, const TGUID& aClassID, const TGUID& aInterfaceID,
                                       const TGUID* aCandidates, int32_t aCount, TGUID& aSelected) {
  if ((aCount <= 0) != (aCandidates == nullptr)) return E_INVALIDARG;
  const std::string classKey = zbRegistryKey(aClassID);
  const std::string interfaceKey = aInterfaceKinds ? zbRegistryKey(aInterfaceID) : std::string();
  const std::string pairKey = classKey + interfaceKey;
  TReadSection section(frPortal);
  for (int32_t i = 0; i < aCount; ++i) {
    int index;
    if (!frFactories.Find(zbRegistryKey(aCandidates[i]), index)) continue;
    auto* control = static_cast<TzbFactoryControlBase*>(frFactories.Objects(index));
    const bool qualifies = control->fcRegGeneric != zbRegistryNoLevel || control->fcRegLists[rkClass].contains(classKey) ||
                           (aInterfaceKinds && (control->fcRegLists[rkInterface].contains(interfaceKey) ||
                                                control->fcRegLists[rkPair].contains(pairKey)));
    if (!qualifies) return S_FALSE;
    const HRESULT result = control->Supports(aClassID, aInterfaceID);
    if (result == S_OK) aSelected = aCandidates[i];
    return result;
  }
  return E_NOINTERFACE;
}

