#pragma once
// The interface proxy factories: each stands for one interface of a remote
// object, registered as the interface stub factories are.

#include "remoting/zbrbFactoryRegistryBase.h"
#include "remoting/zbrbTypes.h"

using TzbInterfaceProxyFactoryControl =
    TzbInterfaceKindFactoryControl<IzbInterfaceProxyFactory, IzbInterfaceProxyFactoryControl>;

class TzbInterfaceProxyFactoryRegistry : public TzbFactoryRegistryBase, public IzbInterfaceProxyFactoryRegistry {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT RegisterInterfaceProxyFactory(const TGUID& aProxyID, IzbInterfaceProxyFactory* aFactory,
                                        TzbIntf<IzbInterfaceProxyFactoryControl>& aControl) override;
  HRESULT GetInterfaceProxyIDs(const TGUID& aClassID, const TGUID& aInterfaceID, TGUID* aIDs, int32_t aCapacity,
                               int32_t& aCount) override;
  HRESULT CreateInterfaceProxy(const TGUID& aProxyID, const TGUID& aClassID, const TGUID& aInterfaceID,
                               IzbClassProxy* aClassProxy, IzbReader* aReader, TzbIntf<IInterface>& aProxy) override;
};
