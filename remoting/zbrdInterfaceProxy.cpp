#include "remoting/zbrdInterfaceProxy.h"

#include <algorithm>

TzbInterfaceProxy::TzbInterfaceProxy(const TGUID& aClassID, const TGUID& aInterfaceID, const TGUID& aStubID,
                                     IzbClassProxy* aClassProxy, IzbReader* aReader)
    : TzbAggregatableObject(aClassProxy),
      pxClassID(aClassID),
      pxInterfaceID(aInterfaceID),
      pxStubID(aStubID),
      pxClassProxy(aClassProxy),
      pxStubVersion(aReader->ReadInteger()) {}

HRESULT TzbInterfaceProxy::InnerQueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbInterfaceProxy>(this, aIID, aObj)) return S_OK;
  return TzbAggregatableObject::InnerQueryInterface(aIID, aObj);
}

HRESULT TzbInterfaceProxy::CreateRequest(int32_t aCallFlags, int32_t& aVersion, TzbIntf<IzbWriter>& aWriter) {
  const HRESULT result = pxClassProxy->CreateRequest(aWriter);
  if (result != S_OK) return result;
  aVersion = std::min(ProxyVersion(), pxStubVersion);
  aWriter->WriteGuid(pxInterfaceID);
  aWriter->WriteGuid(pxStubID);
  aWriter->WriteInteger(aVersion);
  aWriter->WriteInteger(aCallFlags);
  return S_OK;
}

HRESULT TzbInterfaceProxy::Send(IzbWriter* aWriter, TzbIntf<IzbReader>& aReader) {
  return pxClassProxy->Send(aWriter, aReader);
}
