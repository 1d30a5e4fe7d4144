#pragma once
// The class proxy factories: a client lists the proxy IDs it has for a
// class, and the one the server picks makes the proxy of the remote object.

#include "remoting/zbrbFactoryRegistryBase.h"
#include "remoting/zbrbTypes.h"

using TzbClassProxyFactoryControl = TzbClassKindFactoryControl<IzbClassProxyFactory, IzbClassProxyFactoryControl>;

class TzbClassProxyFactoryRegistry : public TzbFactoryRegistryBase, public IzbClassProxyFactoryRegistry {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  HRESULT RegisterClassProxyFactory(const TGUID& aClassProxyID, IzbClassProxyFactory* aFactory,
                                    TzbIntf<IzbClassProxyFactoryControl>& aControl) override;
  HRESULT GetClassProxyIDs(const TGUID& aClassID, TGUID* aIDs, int32_t aCapacity, int32_t& aCount) override;
  HRESULT CreateClassProxy(IInterface* aOuter, const TGUID& aClassProxyID, IzbChannelEntrance* aChannel,
                           const TGUID& aClassID, const TzbRoutingPath& aPath, IzbReader* aReader,
                           TzbIntf<IInterface>& aProxy) override;
};
