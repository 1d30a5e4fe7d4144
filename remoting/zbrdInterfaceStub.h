#pragma once
// The interface stub: the owning side of one interface of a remote object,
// below its class stub. It checks the interface-level request header
// (version, call flags) and hands the method number to its kind.
//
// A kind is a stub class registered with the interface stub factory
// registry through TzbInterfaceStubFactory.

#include <cstdint>
#include <utility>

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
  // Class-level check of a kind: S_OK when it can serve aInterfaceID.
  static HRESULT CanCreateStub(const TGUID&, const TGUID&) { return S_OK; }
  // What a kind makes after construction; a failure discards the stub.
  virtual HRESULT Initialize() { return S_OK; }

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
  HRESULT SupportsInterface(const TGUID& aClassID, const TGUID& aInterfaceID) override {
    return TStub::CanCreateStub(aClassID, aInterfaceID);
  }
  HRESULT CreateInterfaceStub(const TGUID& aClassID, const TGUID& aInterfaceID, IInterface* aInterface,
                              TzbIntf<IzbInterfaceStub>& aStub) override {
    aStub.Reset();
    TStub* stub = zbNew<TStub>(aClassID, aInterfaceID, aInterface);
    TzbIntf<IzbInterfaceStub> made(static_cast<IzbInterfaceStub*>(stub));
    const HRESULT result = stub->Initialize();
    if (zbFailed(result)) return result;
    aStub = std::move(made);
    return S_OK;
  }
};

// What a query gives through void** is a pointer to the interface its ID
// names. Interfaces derive virtually from IInterface, so that pointer is an
// IInterface* only for IInterface itself: read as one it calls through
// another interface's table. The kinds that carry an interface register its
// type, so that code which knows an interface only by its ID can still hold
// the reference as IInterface.
using TzbInterfaceAdopter = IInterface* (*)(void* aRaw);
void zbRegisterInterfaceAdopter(const TGUID& aIID, TzbInterfaceAdopter aAdopter);
template <class TIntf>
void zbRegisterInterfaceType() {
  zbRegisterInterfaceAdopter(TIntf::IID, [](void* aRaw) -> IInterface* { return static_cast<TIntf*>(aRaw); });
}
// Whether a query of aIID gives a pointer this process can convert.
bool zbCanAdoptInterface(const TGUID& aIID);
// Takes over the counted reference aRaw that a query of aIID gave; nil when
// aRaw is nil or the type of aIID is unknown (the reference is then lost
// rather than released through a wrong table).
TzbIntf<IInterface> zbAdoptInterface(const TGUID& aIID, void* aRaw);

// Runs aQuery(iid, &raw) for aIID and holds what it gave as IInterface. An
// interface of no known type is asked for as IInterface itself; whether the
// object has it shows when a caller queries it by its ID.
template <class TQuery>
HRESULT zbQueryAsInterface(const TGUID& aIID, TQuery&& aQuery, TzbIntf<IInterface>& aObject) {
  aObject.Reset();
  const TGUID& asked = zbCanAdoptInterface(aIID) ? aIID : IInterface::IID;
  void* raw = nullptr;
  const HRESULT result = aQuery(asked, &raw);
  TzbIntf<IInterface> object = zbAdoptInterface(asked, raw);
  if (result != S_OK) return zbFailed(result) ? result : E_UNEXPECTED;
  if (!object) return E_NOINTERFACE;
  aObject = std::move(object);
  return S_OK;
}
