#pragma once
// The interface stub factories: each exposes one interface of a local
// object, registered for class-and-interface pairs, classes, interfaces or
// every interface.

#include "remoting/zbrbFactoryRegistryBase.h"
#include "remoting/zbrbTypes.h"

using TzbInterfaceStubFactoryControl =
    TzbInterfaceKindFactoryControl<IzbInterfaceStubFactory, IzbInterfaceStubFactoryControl>;

class TzbInterfaceStubFactoryRegistry : public TzbFactoryRegistryBase, public IzbInterfaceStubFactoryRegistry {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT RegisterInterfaceStubFactory(const TGUID& aStubID, IzbInterfaceStubFactory* aFactory,
                                       TzbIntf<IzbInterfaceStubFactoryControl>& aControl) override;
  HRESULT GetInterfaceStubIDs(const TGUID& aClassID, const TGUID& aInterfaceID, TGUID* aIDs, int32_t aCapacity,
                              int32_t& aCount) override;
  HRESULT SelectInterfaceStub(const TGUID& aClassID, const TGUID& aInterfaceID, const TGUID* aCandidates,
                              int32_t aCount, TGUID& aStubID) override;
  HRESULT CreateInterfaceStub(const TGUID& aStubID, const TGUID& aClassID, const TGUID& aInterfaceID,
                              IInterface* aInterface, TzbIntf<IzbInterfaceStub>& aStub) override;
};
