#pragma once
// The interface proxy: the calling side of one interface of a remote object,
// below its class proxy. It writes the interface-level request header
// (interface, stub kind, the lower of the two versions, call flags) and
// leaves method number and arguments to its kind. Callers' references count
// on the class proxy, which holds the interface proxy's own entry.
//
// A kind is a proxy class registered with the interface proxy factory
// registry through TzbInterfaceProxyFactory.

#include <cstdint>

#include "foundation/memory/zbllMemoryManager.h"
#include "remoting/zbrbTypes.h"

class TzbInterfaceProxy : public TzbAggregatableObject, public IzbInterfaceProxy {
 public:
  // aReader holds the stub's announcement (its version).
  TzbInterfaceProxy(const TGUID& aClassID, const TGUID& aInterfaceID, const TGUID& aStubID,
                    IzbClassProxy* aClassProxy, IzbReader* aReader);

  HRESULT InnerQueryInterface(const TGUID& aIID, void** aObj) override;
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override { return TzbAggregatableObject::QueryInterface(aIID, aObj); }
  int32_t _AddRef() override { return TzbAggregatableObject::_AddRef(); }
  int32_t _Release() override { return TzbAggregatableObject::_Release(); }

  virtual int32_t ProxyVersion() { return 2; }
  virtual int32_t MinStubVersion() { return 1; }
  // Class-level check of a kind: S_OK when it can carry aInterfaceID.
  static HRESULT CanCreateProxy(const TGUID&, const TGUID&) { return S_OK; }
  // What a kind makes once the stub's version is accepted; a failure
  // discards the proxy.
  virtual HRESULT Initialize() { return S_OK; }
  int32_t StubVersion() const noexcept { return pxStubVersion; }
  // The interface the kind implements.
  const TGUID& InterfaceID() const noexcept { return pxInterfaceID; }

 protected:
  // A call request with aCallFlags: the caller then writes the method
  // number and the arguments.
  HRESULT CreateRequest(int32_t aCallFlags, int32_t& aVersion, TzbIntf<IzbWriter>& aWriter);
  HRESULT Send(IzbWriter* aWriter, TzbIntf<IzbReader>& aReader);

 private:
  TGUID pxClassID;
  TGUID pxInterfaceID;
  TGUID pxStubID;
  IzbClassProxy* pxClassProxy;  // not counted: it holds this proxy
  int32_t pxStubVersion;
};

// Makes proxies of class TProxy for the interface proxy factory registry;
// a stub announcing a version below the proxy's minimum gives
// RPC_E_VERSION_MISMATCH and no proxy.
template <class TProxy>
class TzbInterfaceProxyFactory : public TzbInterfacedObject, public IzbInterfaceProxyFactory {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbInterfaceProxyFactory>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT SupportsInterface(const TGUID& aClassID, const TGUID& aInterfaceID) override {
    return TProxy::CanCreateProxy(aClassID, aInterfaceID);
  }
  HRESULT CreateInterfaceProxy(const TGUID& aClassID, const TGUID& aInterfaceID, const TGUID& aProxyID,
                               IzbClassProxy* aClassProxy, IzbReader* aReader, TzbIntf<IInterface>& aProxy) override {
    aProxy.Reset();
    TProxy* proxy = zbNew<TProxy>(aClassID, aInterfaceID, aProxyID, aClassProxy, aReader);
    void* raw = nullptr;
    proxy->TzbAggregatableObject::InnerQueryInterface(IInterface::IID, &raw);
    TzbIntf<IInterface> own = TzbIntf<IInterface>::Attach(static_cast<IInterface*>(raw));
    if (proxy->StubVersion() < proxy->MinStubVersion()) return RPC_E_VERSION_MISMATCH;
    const HRESULT made = proxy->Initialize();
    if (zbFailed(made)) return made;
    aProxy = own;
    return S_OK;
  }
};
