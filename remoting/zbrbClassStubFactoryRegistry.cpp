#include "remoting/zbrbClassStubFactoryRegistry.h"

HRESULT TzbClassStubFactoryRegistry::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassStubFactoryRegistry>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbClassStubFactoryRegistry::RegisterClassStubFactory(const TGUID& aClassStubID, IzbClassStubFactory* aFactory,
                                                              TzbIntf<IzbClassStubFactoryControl>& aControl) {
  return zbRegisterFactory<TzbClassStubFactoryControl>(this, static_cast<IzbClassStubFactoryRegistry*>(this),
                                                       aClassStubID, aFactory, aControl);
}

HRESULT TzbClassStubFactoryRegistry::GetClassStubIDs(const TGUID& aClassID, TGUID* aIDs, int32_t aCapacity,
                                                     int32_t& aCount) {
  return GetIDs(false, aClassID, GUID_NULL, aIDs, aCapacity, aCount);
}

HRESULT TzbClassStubFactoryRegistry::SelectClassStub(const TGUID& aClassID, const TGUID* aCandidates, int32_t aCount,
                                                     TGUID& aClassStubID) {
  return Select(false, aClassID, GUID_NULL, aCandidates, aCount, aClassStubID);
}

HRESULT TzbClassStubFactoryRegistry::CreateClassStub(const TGUID& aClassStubID, const TGUID& aClassID,
                                                     IInterface* aInterface, TzbIntf<IzbClassStub>& aStub) {
  aStub.Reset();
  if (!aInterface) return E_INVALIDARG;
  const TzbIntf<IzbClassStubFactory> factory = FactoryOf<TzbClassStubFactoryControl>(aClassStubID);
  if (!factory) return CO_E_OBJNOTREG;
  return factory->CreateClassStub(aClassID, aInterface, aStub);
}

HRESULT TzbClassStubFactoryRegistry::FindClassStubByReference(const TGUID& aClassStubID, const TGUID& aReference,
                                                              TzbIntf<IzbClassStub>& aStub) {
  aStub.Reset();
  const TzbIntf<IzbClassStubFactory> factory = FactoryOf<TzbClassStubFactoryControl>(aClassStubID);
  if (!factory) return CO_E_OBJNOTREG;
  return factory->FindClassStubByReference(aReference, aStub);
}

HRESULT TzbClassStubFactoryRegistry::FindClassStub(IInterface* aInterface, TzbIntf<IzbClassStub>& aStub) {
  aStub.Reset();
  if (!aInterface) return E_INVALIDARG;
  HRESULT result = CO_E_OBJNOTREG;
  ForEachControl([&](TzbFactoryControlBase* aControl) {
    const HRESULT found =
        static_cast<TzbClassStubFactoryControl*>(aControl)->Factory()->FindClassStub(aInterface, aStub);
    if (zbFailed(found)) return true;
    result = found;
    return false;
  });
  return result;
}
