#include "remoting/zbrdInterfaceHandlerClassActivator.h"

#include "remoting/zbrbRegistries.h"

HRESULT TzbClassActivatorInterfaceProxy::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbClassActivator>(this, aIID, aObj)) return S_OK;
  return TzbInterfaceProxy::InnerQueryInterface(aIID, aObj);
}

HRESULT TzbClassActivatorInterfaceProxy::CreateInstance(const TGUID& aClassID, IInterface* aOuter,
                                                        const TGUID& aInterfaceID, void** aInterface) {
  *aInterface = nullptr;
  int32_t version = 0;
  TzbIntf<IzbWriter> writer;
  HRESULT result = CreateRequest(0, version, writer);
  if (result != S_OK) return result;
  writer->WriteInteger(zbClassActivatorCreateInstance);
  writer->WriteGuid(aClassID);
  writer->WriteBoolean(aOuter != nullptr);
  if (aOuter) {
    TzbIntf<IzbInterfaceWriter> objects;
    if (!Supports(writer.Get(), objects)) return E_NOTIMPL;
    result = objects->WriteInterface(IInterface::IID, aOuter);
    if (zbFailed(result)) return result;
  }
  writer->WriteGuid(aInterfaceID);
  TzbIntf<IzbReader> reader;
  result = Send(writer.Get(), reader);
  if (zbFailed(result)) return result;
  TzbIntf<IzbInterfaceReader> objects;
  if (!Supports(reader.Get(), objects)) return E_NOTIMPL;
  TzbIntf<IInterface> created;
  result = objects->ReadInterface(aInterfaceID, created);
  if (result != S_OK) return zbFailed(result) ? result : E_UNEXPECTED;
  // The caller gets the interface it named, not the object's IInterface.
  return created->QueryInterface(aInterfaceID, aInterface);
}

HRESULT TzbClassActivatorInterfaceStub::InvokeMethod(int32_t, int32_t aMethod, IzbReader* aReader, IzbWriter* aWriter) {
  if (aMethod != zbClassActivatorCreateInstance) return RPC_E_INVALIDMETHOD;
  const TGUID classID = aReader->ReadGuid();
  TzbIntf<IInterface> outer;
  if (aReader->ReadBoolean()) {
    TzbIntf<IzbInterfaceReader> objects;
    if (!Supports(aReader, objects)) return E_NOTIMPL;
    const HRESULT read = objects->ReadInterface(IInterface::IID, outer);
    if (zbFailed(read)) return read;
  }
  const TGUID interfaceID = aReader->ReadGuid();
  TzbIntf<IzbClassActivator> activator;
  if (!Supports(stInterface.Get(), activator)) return E_NOINTERFACE;
  TzbIntf<IInterface> created;
  const HRESULT result = zbQueryAsInterface(
      interfaceID,
      [&](const TGUID& aIID, void** aObj) { return activator->CreateInstance(classID, outer.Get(), aIID, aObj); },
      created);
  if (result != S_OK) return result;
  TzbIntf<IzbInterfaceWriter> objects;
  if (!Supports(aWriter, objects)) return E_NOTIMPL;
  return objects->WriteInterface(interfaceID, created.Get());
}

namespace {

// Registers the kind with both registries at start; the controls withdraw
// it when the program ends.
struct TClassActivatorUnit {
  TClassActivatorUnit() {
    zbGetInterfaceProxyFactoryRegistry()->RegisterInterfaceProxyFactory(
        zbClassActivatorHandlerID,
        TzbIntf<IzbInterfaceProxyFactory>(zbNew<TzbInterfaceProxyFactory<TzbClassActivatorInterfaceProxy>>()).Get(),
        ProxyControl);
    if (ProxyControl) ProxyControl->RegisterForInterface(0, IzbClassActivator::IID);
    zbGetInterfaceStubFactoryRegistry()->RegisterInterfaceStubFactory(
        zbClassActivatorHandlerID,
        TzbIntf<IzbInterfaceStubFactory>(zbNew<TzbInterfaceStubFactory<TzbClassActivatorInterfaceStub>>()).Get(),
        StubControl);
    if (StubControl) StubControl->RegisterForInterface(0, IzbClassActivator::IID);
    zbRegisterInterfaceType<IzbClassActivator>();
  }
  TzbIntf<IzbInterfaceProxyFactoryControl> ProxyControl;
  TzbIntf<IzbInterfaceStubFactoryControl> StubControl;
} sClassActivatorUnit;

}  // namespace
