#include "remoting/zbrbInterfaceStubFactoryRegistry.h"

HRESULT TzbInterfaceStubFactoryRegistry::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInterfaceStubFactoryRegistry>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbInterfaceStubFactoryRegistry::RegisterInterfaceStubFactory(
    const TGUID& aStubID, IzbInterfaceStubFactory* aFactory, TzbIntf<IzbInterfaceStubFactoryControl>& aControl) {
  return zbRegisterFactory<TzbInterfaceStubFactoryControl>(this, static_cast<IzbInterfaceStubFactoryRegistry*>(this),
                                                           aStubID, aFactory, aControl);
}

HRESULT TzbInterfaceStubFactoryRegistry::GetInterfaceStubIDs(const TGUID& aClassID, const TGUID& aInterfaceID,
                                                             TGUID* aIDs, int32_t aCapacity, int32_t& aCount) {
  return GetIDs(true, aClassID, aInterfaceID, aIDs, aCapacity, aCount);
}

HRESULT TzbInterfaceStubFactoryRegistry::SelectInterfaceStub(const TGUID& aClassID, const TGUID& aInterfaceID,
                                                             const TGUID* aCandidates, int32_t aCount,
                                                             TGUID& aStubID) {
  return Select(true, aClassID, aInterfaceID, aCandidates, aCount, aStubID);
}

HRESULT TzbInterfaceStubFactoryRegistry::CreateInterfaceStub(const TGUID& aStubID, const TGUID& aClassID,
                                                             const TGUID& aInterfaceID, IInterface* aInterface,
                                                             TzbIntf<IzbInterfaceStub>& aStub) {
  aStub.Reset();
  if (!aInterface) return E_INVALIDARG;
  const TzbIntf<IzbInterfaceStubFactory> factory = FactoryOf<TzbInterfaceStubFactoryControl>(aStubID);
  if (!factory) return CO_E_OBJNOTREG;
  return factory->CreateInterfaceStub(aClassID, aInterfaceID, aInterface, aStub);
}
