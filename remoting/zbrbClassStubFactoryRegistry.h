#pragma once
// The class stub factories: a server picks, among the class proxy IDs a
// client offers, the first one for which it has a stub factory, and that
// factory exposes the local object to the caller.

#include "remoting/zbrbFactoryRegistryBase.h"
#include "remoting/zbrbTypes.h"

using TzbClassStubFactoryControl = TzbClassKindFactoryControl<IzbClassStubFactory, IzbClassStubFactoryControl>;

class TzbClassStubFactoryRegistry : public TzbFactoryRegistryBase, public IzbClassStubFactoryRegistry {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT RegisterClassStubFactory(const TGUID& aClassStubID, IzbClassStubFactory* aFactory,
                                   TzbIntf<IzbClassStubFactoryControl>& aControl) override;
  HRESULT GetClassStubIDs(const TGUID& aClassID, TGUID* aIDs, int32_t aCapacity, int32_t& aCount) override;
  HRESULT SelectClassStub(const TGUID& aClassID, const TGUID* aCandidates, int32_t aCount,
                          TGUID& aClassStubID) override;
  HRESULT CreateClassStub(const TGUID& aClassStubID, const TGUID& aClassID, IInterface* aInterface,
                          TzbIntf<IzbClassStub>& aStub) override;
  HRESULT FindClassStubByReference(const TGUID& aClassStubID, const TGUID& aReference,
                                   TzbIntf<IzbClassStub>& aStub) override;
  HRESULT FindClassStub(IInterface* aInterface, TzbIntf<IzbClassStub>& aStub) override;
};
