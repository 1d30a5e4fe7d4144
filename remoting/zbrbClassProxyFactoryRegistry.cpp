#include "remoting/zbrbClassProxyFactoryRegistry.h"

HRESULT TzbClassProxyFactoryRegistry::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassProxyFactoryRegistry>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbClassProxyFactoryRegistry::RegisterClassProxyFactory(const TGUID& aClassProxyID,
                                                                IzbClassProxyFactory* aFactory,
                                                                TzbIntf<IzbClassProxyFactoryControl>& aControl) {
  return zbRegisterFactory<TzbClassProxyFactoryControl>(this, static_cast<IzbClassProxyFactoryRegistry*>(this),
                                                        aClassProxyID, aFactory, aControl);
}

HRESULT TzbClassProxyFactoryRegistry::GetClassProxyIDs(const TGUID& aClassID, TGUID* aIDs, int32_t aCapacity,
                                                       int32_t& aCount) {
  return GetIDs(false, aClassID, GUID_NULL, aIDs, aCapacity, aCount);
}

HRESULT TzbClassProxyFactoryRegistry::CreateClassProxy(IInterface* aOuter, const TGUID& aClassProxyID,
                                                       IzbChannelEntrance* aChannel, const TGUID& aClassID,
                                                       const TzbRoutingPath& aPath, IzbReader* aReader,
                                                       TzbIntf<IInterface>& aProxy) {
  aProxy.Reset();
  const TzbIntf<IzbClassProxyFactory> factory = FactoryOf<TzbClassProxyFactoryControl>(aClassProxyID);
  if (!factory) return CO_E_OBJNOTREG;
  return factory->CreateClassProxy(aOuter, aChannel, aClassID, aPath, aReader, aProxy);
}
