#include "remoting/zbrbInterfaceProxyFactoryRegistry.h"

HRESULT TzbInterfaceProxyFactoryRegistry::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInterfaceProxyFactoryRegistry>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbInterfaceProxyFactoryRegistry::RegisterInterfaceProxyFactory(
    const TGUID& aProxyID, IzbInterfaceProxyFactory* aFactory, TzbIntf<IzbInterfaceProxyFactoryControl>& aControl) {
  return zbRegisterFactory<TzbInterfaceProxyFactoryControl>(
      this, static_cast<IzbInterfaceProxyFactoryRegistry*>(this), aProxyID, aFactory, aControl);
}

HRESULT TzbInterfaceProxyFactoryRegistry::GetInterfaceProxyIDs(const TGUID& aClassID, const TGUID& aInterfaceID,
                                                               TGUID* aIDs, int32_t aCapacity, int32_t& aCount) {
  return GetIDs(true, aClassID, aInterfaceID, aIDs, aCapacity, aCount);
}

HRESULT TzbInterfaceProxyFactoryRegistry::CreateInterfaceProxy(const TGUID& aProxyID, const TGUID& aClassID,
                                                               const TGUID& aInterfaceID, IzbClassProxy* aClassProxy,
                                                               IzbReader* aReader, TzbIntf<IInterface>& aProxy) {
  aProxy.Reset();
  const TzbIntf<IzbInterfaceProxyFactory> factory = FactoryOf<TzbInterfaceProxyFactoryControl>(aProxyID);
  if (!factory) return CO_E_OBJNOTREG;
  // The factory takes the proxy ID in third place.
  return factory->CreateInterfaceProxy(aClassID, aInterfaceID, aProxyID, aClassProxy, aReader, aProxy);
}
