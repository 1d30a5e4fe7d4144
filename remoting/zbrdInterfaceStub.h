#pragma once
// The interface stub: the owning side of one interface of a remote object,
// below its class stub. It checks the interface-level request header
// (version, call flags) and hands the method number to its kind.
//
// A kind is a stub class registered with the interface stub factory
// registry through TzbInterfaceStubFactory.

#include <cstdint>

#include "foundation/memory/zbllMemoryManager.h"
#include "remoting/zbrbTypes.h"

class TzbInterfaceStub : public TzbInterfacedObject, public IzbInterfaceStub {
 public:
  TzbInterfaceStub(const TGUID& aClassID, const TGUID& aInterfaceID, IInterface* aInterface)
      : stClassID(aClassID), stInterfaceID(aInterfaceID), stInterface(aInterface) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;

  // Version (below MinProxyVersion: RPC_E_VERSION_MISMATCH), call flags (a
  // low byte other than 0: RPC_E_INVALIDMETHOD), method number, then the kind.
  HRESULT Invoke(IzbReader* aReader, IzbWriter* aWriter) override;
  // The announcement: StubVersion.
  HRESULT WriteInit(IzbWriter* aWriter) override;

  virtual int32_t StubVersion() { return 1; }
  virtual int32_t MinProxyVersion() { return 1; }

 protected:
  virtual HRESULT InvokeMethod(int32_t aVersion, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter);

  TGUID stClassID;
  TGUID stInterfaceID;
  TzbIntf<IInterface> stInterface;
};

template <class TStub>
class TzbInterfaceStubFactory : public TzbInterfacedObject, public IzbInterfaceStubFactory {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbInterfaceStubFactory>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  HRESULT SupportsInterface(const TGUID&, const TGUID&) override { return S_OK; }
  HRESULT CreateInterfaceStub(const TGUID& aClassID, const TGUID& aInterfaceID, IInterface* aInterface,
                              TzbIntf<IzbInterfaceStub>& aStub) override {
    aStub = TzbIntf<IzbInterfaceStub>(static_cast<IzbInterfaceStub*>(zbNew<TStub>(aClassID, aInterfaceID, aInterface)));
    return S_OK;
  }
};
