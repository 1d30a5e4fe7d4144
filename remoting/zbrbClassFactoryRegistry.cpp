#include "remoting/zbrbClassFactoryRegistry.h"

#include "remoting/zbrbFactoryRegistryBase.h"

TzbClassFactoryControl::TzbClassFactoryControl(TzbClassFactoryRegistry* aRegistry, const TGUID& aClassID,
                                               IzbClassFactory* aClassFactory)
    : cfcRegistry(aRegistry),
      cfcRegistryRef(static_cast<IzbClassFactoryRegistry*>(aRegistry)),
      cfcClassID(aClassID),
      cfcClassFactory(aClassFactory) {}

void TzbClassFactoryControl::BeforeDestruction() {
  TzbInterfacedObject::BeforeDestruction();
  Unregister();
}

HRESULT TzbClassFactoryControl::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassFactoryControl, IzbFactoryControl>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbClassFactoryControl::Unregister() {
  TzbInternalReadWritePortal& portal = cfcRegistry->phrPortal;
  portal.BeginWrite();
  HRESULT result = S_FALSE;
  if (cfcRegistered) {
    result = E_UNEXPECTED;
    int index;
    if (cfcRegistry->phrFactories.Find(zbRegistryKey(cfcClassID), index)) {
      cfcRegistry->phrFactories.Delete(index);
      cfcRegistered = false;
      result = S_OK;
    }
  }
  portal.EndWrite();
  return result;
}

HRESULT TzbClassFactoryControl::ReleaseSingleton() {
  TzbIntf<IzbSingeltonClassFactory> singleton;
  if (!Supports(cfcClassFactory.Get(), singleton)) return E_NOINTERFACE;
  return singleton->ReleaseSingleton();
}

TzbClassFactoryRegistry::TzbClassFactoryRegistry() : phrFactories(dupError) {}

HRESULT TzbClassFactoryRegistry::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassFactoryRegistry, IzbClassActivator>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbClassFactoryRegistry::CreateInstance(const TGUID& aClassID, IInterface* aOuter,
                                                const TGUID& aInterfaceID, void** aInterface) {
  TzbIntf<IzbClassFactory> factory;
  const std::string key = zbRegistryKey(aClassID);
  phrPortal.BeginRead();
  int index;
  if (phrFactories.Find(key, index))
    factory = static_cast<TzbClassFactoryControl*>(phrFactories.Objects(index))->cfcClassFactory;
  phrPortal.EndRead();
  // The factory runs outside the portal: it may register classes itself.
  if (!factory) return CO_E_OBJNOTREG;
  return factory->CreateInstance(aOuter, aInterfaceID, aInterface);
}

HRESULT TzbClassFactoryRegistry::RegisterClassFactory(const TGUID& aClassID, IzbClassFactory* aClassFactory,
                                                      TzbIntf<IzbClassFactoryControl>& aControl) {
  aControl.Reset();
  const std::string key = zbRegistryKey(aClassID);
  HRESULT result = S_OK;
  phrPortal.BeginWrite();
  try {
    int index;
    if (phrFactories.Find(key, index)) {
      result = CO_E_OBJISREG;
    } else if (!aClassFactory) {
      result = E_INVALIDARG;
    } else {
      auto* control = zbNew<TzbClassFactoryControl>(this, aClassID, aClassFactory);
      aControl = TzbIntf<IzbClassFactoryControl>(control);
      phrFactories.AddObject(key, control);
      control->cfcRegistered = true;
    }
  } catch (...) {
    phrPortal.EndWrite();
    throw;
  }
  phrPortal.EndWrite();
  return result;
}

HRESULT TzbClassFactoryRegistry::ReleaseSingletons() {
  HRESULT result = S_OK;
  phrPortal.BeginWrite();
  try {
    for (int i = 0; i < phrFactories.Count(); ++i) {
      TzbIntf<IzbSingeltonClassFactory> singleton;
      if (!Supports(static_cast<TzbClassFactoryControl*>(phrFactories.Objects(i))->cfcClassFactory.Get(), singleton))
        continue;
      result = singleton->ReleaseSingleton();
      if (zbFailed(result)) break;
    }
  } catch (...) {
    phrPortal.EndWrite();
    throw;
  }
  phrPortal.EndWrite();
  return result;
}
