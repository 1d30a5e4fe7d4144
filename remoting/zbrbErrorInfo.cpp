#include "remoting/zbrbErrorInfo.h"

namespace {
thread_local TzbIntf<IzbErrorInfo> tErrorInfo;
}  // namespace

HRESULT TzbErrorInfo::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbErrorInfo, IzbCreateErrorInfo>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbErrorInfo::GetGUID(TGUID& aGUID) {
  aGUID = eiGUID;
  return S_OK;
}

HRESULT TzbErrorInfo::GetSource(std::u16string& aSource) {
  aSource = eiSource;
  return S_OK;
}

HRESULT TzbErrorInfo::GetDescription(std::u16string& aDescription) {
  aDescription = eiDescription;
  return S_OK;
}

HRESULT TzbErrorInfo::GetHelpFile(std::u16string& aHelpFile) {
  aHelpFile = eiHelpFile;
  return S_OK;
}

HRESULT TzbErrorInfo::GetHelpContext(uint32_t& aHelpContext) {
  aHelpContext = eiHelpContext;
  return S_OK;
}

HRESULT TzbErrorInfo::SetGUID(const TGUID& aGUID) {
  eiGUID = aGUID;
  return S_OK;
}

HRESULT TzbErrorInfo::SetSource(const std::u16string& aSource) {
  eiSource = aSource;
  return S_OK;
}

HRESULT TzbErrorInfo::SetDescription(const std::u16string& aDescription) {
  eiDescription = aDescription;
  return S_OK;
}

HRESULT TzbErrorInfo::SetHelpFile(const std::u16string& aHelpFile) {
  eiHelpFile = aHelpFile;
  return S_OK;
}

HRESULT TzbErrorInfo::SetHelpContext(uint32_t aHelpContext) {
  eiHelpContext = aHelpContext;
  return S_OK;
}

HRESULT zbCreateErrorInfo(TzbIntf<IzbCreateErrorInfo>& aErrorInfo) {
  aErrorInfo = TzbIntf<IzbCreateErrorInfo>(zbNew<TzbErrorInfo>());
  return S_OK;
}

void zbSetErrorInfo(IzbErrorInfo* aErrorInfo) { tErrorInfo = TzbIntf<IzbErrorInfo>(aErrorInfo); }

HRESULT zbGetErrorInfo(TzbIntf<IzbErrorInfo>& aErrorInfo) {
  aErrorInfo = std::move(tErrorInfo);
  tErrorInfo.Reset();
  return aErrorInfo ? S_OK : S_FALSE;
}
