#include "remoting/zbrdInterfaceStub.h"

HRESULT TzbInterfaceStub::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInterfaceStub>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbInterfaceStub::Invoke(IzbReader* aReader, IzbWriter* aWriter) {
  const int32_t version = aReader->ReadInteger();
  if (version < MinProxyVersion()) return RPC_E_VERSION_MISMATCH;
  if ((aReader->ReadInteger() & 0xFF) != 0) return RPC_E_INVALIDMETHOD;
  const int32_t method = aReader->ReadInteger();
  return InvokeMethod(version, method, aReader, aWriter);
}

HRESULT TzbInterfaceStub::WriteInit(IzbWriter* aWriter) {
  aWriter->WriteInteger(StubVersion());
  return S_OK;
}

HRESULT TzbInterfaceStub::InvokeMethod(int32_t, int32_t, IzbReader*, IzbWriter*) { return E_NOTIMPL; }
