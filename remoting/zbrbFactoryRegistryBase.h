#pragma once
// What the four stub and proxy factory registries share: factories
// registered under an ID of their own, each declaring at one of eleven
// levels (-5 to 5) the class-and-interface pairs, classes and interfaces it
// serves, or that it serves every class (generic). Searches visit the levels
// from -5 up; within a level the pair, class and interface lists (those that
// exist) and then the generic list.
//
// The ID list points at the controls without holding them: whoever
// registered a factory holds its control, and the control's end withdraws
// it. A control holds its registry, so the registry outlives its controls.
//
// One re-entrant reader/writer portal guards a registry: lookups read,
// registration and withdrawal write. Factories are asked while the portal is
// held for reading, except by create-by-ID, which calls the factory after
// leaving it.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllList.h"
#include "foundation/zbllSyncPortal.h"
#include "platform/zbInterface.h"
#include "remoting/zbrbTypes.h"

inline constexpr int32_t zbRegistryMinLevel = -5;
inline constexpr int32_t zbRegistryMaxLevel = 5;
inline constexpr int32_t zbRegistryNoLevel = INT32_MIN;  // not registered generically

// The key kinds of a registration.
enum TzbRegistryKeyKind : uint8_t { rkPair, rkClass, rkInterface };
inline constexpr int zbRegistryKeyKinds = 3;

// The 38-character text of an ID, the key of the sorted lists.
std::string zbRegistryKey(const TGUID& aID);

class TzbFactoryRegistryBase;

class TzbFactoryControlBase : public TzbInterfacedObject {
 public:
  TzbFactoryControlBase(TzbFactoryRegistryBase* aRegistry, IInterface* aRegistryRef, const TGUID& aID);
  // Withdraws the factory and drops its ID while still whole: a search
  // running meanwhile may still ask the factory.
  void BeforeDestruction() override;

  const TGUID& FactoryID() const noexcept { return fcID; }
  // The factory's SupportsClass or SupportsInterface answer.
  virtual HRESULT Supports(const TGUID& aClassID, const TGUID& aInterfaceID) = 0;

 protected:
  HRESULT DoUnregister();
  HRESULT DoRegisterKey(TzbRegistryKeyKind aKind, int32_t aLevel, const std::string& aKey);
  HRESULT DoRegisterGeneric(int32_t aLevel);

 private:
  friend class TzbFactoryRegistryBase;
  void Withdraw();  // under the write portal

  TGUID fcID;
  TzbFactoryRegistryBase* fcRegistry;     // not counted
  TzbIntf<IInterface> fcRegistryRef;      // counted: the registry outlives the control
  std::map<std::string, int32_t> fcRegLists[zbRegistryKeyKinds];  // key -> level
  int32_t fcRegGeneric = zbRegistryNoLevel;
  bool fcListed = false;  // its ID is in the registry's list
};

class TzbFactoryRegistryBase : public TzbInterfacedObject {
 public:
  TzbFactoryRegistryBase();
  ~TzbFactoryRegistryBase() override;

 public:
  friend class TzbFactoryControlBase;

  // Lists aControl under its ID: CO_E_OBJISREG when the ID is taken.
  // aMake creates the control; it runs under the write portal only when the
  // ID is free.
  template <class TMake>
  HRESULT RegisterFactoryFor(const TGUID& aID, bool aHasFactory, TMake aMake) {
    TzbFactoryControlBase* control = nullptr;
    HRESULT result = S_OK;
    frPortal.BeginWrite();
    try {
      int index;
      if (frFactories.Find(zbRegistryKey(aID), index))
        result = CO_E_OBJISREG;
      else if (!aHasFactory)
        result = E_INVALIDARG;
      else {
        control = aMake();
        frFactories.AddObject(zbRegistryKey(aID), control);
        control->fcListed = true;
      }
    } catch (...) {
      frPortal.EndWrite();
      throw;
    }
    frPortal.EndWrite();
    return result;
  }

  // The IDs of the factories that serve aClassID (and aInterfaceID, for the
  // interface kinds), in search order.
  HRESULT GetIDs(bool aInterfaceKinds, const TGUID& aClassID, const TGUID& aInterfaceID, TGUID* aIDs,
                 int32_t aCapacity, int32_t& aCount);
  // The first registered candidate decides.
  HRESULT Select(bool aInterfaceKinds, const TGUID& aClassID, const TGUID& aInterfaceID, const TGUID* aCandidates,
                 int32_t aCount, TGUID& aSelected);
  // The factory registered under aID, counted; nil when none is.
  template <class TControl>
  TzbIntf<typename TControl::TFactory> FactoryOf(const TGUID& aID) {
    TzbIntf<typename TControl::TFactory> factory;
    const std::string key = zbRegistryKey(aID);
    frPortal.BeginRead();
    int index;
    if (frFactories.Find(key, index)) factory = static_cast<TControl*>(frFactories.Objects(index))->Factory();
    frPortal.EndRead();
    return factory;
  }
  // Every listed control in key order, under the read portal.
  template <class TVisit>
  void ForEachControl(TVisit aVisit) {
    frPortal.BeginRead();
    try {
      for (int i = 0; i < frFactories.Count(); ++i)
        if (!aVisit(static_cast<TzbFactoryControlBase*>(frFactories.Objects(i)))) break;
    } catch (...) {
      frPortal.EndRead();
      throw;
    }
    frPortal.EndRead();
  }

  TzbInternalReadWritePortal frPortal;

 private:
  struct TLevel {
    std::unique_ptr<TzbFastStringListCS> lvKeyed[zbRegistryKeyKinds];  // key -> TzbSortedList of controls
    std::unique_ptr<TzbSortedList> lvGeneric;
  };
  static TLevel* LevelOf(TLevel* aLevels, int32_t aLevel) { return &aLevels[aLevel - zbRegistryMinLevel]; }

  TzbFastStringListCS frFactories;  // ID key -> control
  TLevel frLevels[zbRegistryMaxLevel - zbRegistryMinLevel + 1];
};

// The control of a factory of the class kinds (class stubs, class proxies).
template <class TFactoryIntf, class TControlIntf>
class TzbClassKindFactoryControl : public TzbFactoryControlBase, public TControlIntf {
 public:
  using TFactory = TFactoryIntf;
  TzbClassKindFactoryControl(TzbFactoryRegistryBase* aRegistry, IInterface* aRegistryRef, const TGUID& aID,
                             TFactoryIntf* aFactory)
      : TzbFactoryControlBase(aRegistry, aRegistryRef, aID), fFactory(aFactory) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<TControlIntf, IzbFactoryControl>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT Unregister() override { return DoUnregister(); }
  HRESULT RegisterForClass(int32_t aLevel, const TGUID& aClassID) override {
    return DoRegisterKey(rkClass, aLevel, zbRegistryKey(aClassID));
  }
  HRESULT RegisterGeneric(int32_t aLevel) override { return DoRegisterGeneric(aLevel); }

  HRESULT Supports(const TGUID& aClassID, const TGUID&) override { return fFactory->SupportsClass(aClassID); }
  TzbIntf<TFactoryIntf> Factory() const { return fFactory; }

 private:
  TzbIntf<TFactoryIntf> fFactory;
};

// The control of a factory of the interface kinds (interface stubs and
// proxies).
template <class TFactoryIntf, class TControlIntf>
class TzbInterfaceKindFactoryControl : public TzbFactoryControlBase, public TControlIntf {
 public:
  using TFactory = TFactoryIntf;
  TzbInterfaceKindFactoryControl(TzbFactoryRegistryBase* aRegistry, IInterface* aRegistryRef, const TGUID& aID,
                                 TFactoryIntf* aFactory)
      : TzbFactoryControlBase(aRegistry, aRegistryRef, aID), fFactory(aFactory) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<TControlIntf, IzbFactoryControl>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT Unregister() override { return DoUnregister(); }
  HRESULT RegisterForClassInterface(int32_t aLevel, const TGUID& aClassID, const TGUID& aInterfaceID) override {
    return DoRegisterKey(rkPair, aLevel, zbRegistryKey(aClassID) + zbRegistryKey(aInterfaceID));
  }
  HRESULT RegisterForClass(int32_t aLevel, const TGUID& aClassID) override {
    return DoRegisterKey(rkClass, aLevel, zbRegistryKey(aClassID));
  }
  HRESULT RegisterForInterface(int32_t aLevel, const TGUID& aInterfaceID) override {
    return DoRegisterKey(rkInterface, aLevel, zbRegistryKey(aInterfaceID));
  }
  HRESULT RegisterGeneric(int32_t aLevel) override { return DoRegisterGeneric(aLevel); }

  HRESULT Supports(const TGUID& aClassID, const TGUID& aInterfaceID) override {
    return fFactory->SupportsInterface(aClassID, aInterfaceID);
  }
  TzbIntf<TFactoryIntf> Factory() const { return fFactory; }

 private:
  TzbIntf<TFactoryIntf> fFactory;
};

// Registers aFactory under aID in aRegistry (whose interface is aSelf) with
// a new control of kind TControl, handed out in aControl.
template <class TControl, class TControlIntf, class TRegistry>
HRESULT zbRegisterFactory(TRegistry* aRegistry, IInterface* aSelf, const TGUID& aID,
                          typename TControl::TFactory* aFactory, TzbIntf<TControlIntf>& aControl) {
  aControl.Reset();
  TControl* made = nullptr;
  const HRESULT result = aRegistry->RegisterFactoryFor(aID, aFactory != nullptr, [&]() -> TzbFactoryControlBase* {
    made = zbNew<TControl>(aRegistry, aSelf, aID, aFactory);
    aControl = TzbIntf<TControlIntf>(made);
    return made;
  });
  return result;
}
