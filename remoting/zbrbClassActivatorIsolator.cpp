#include "remoting/zbrbClassActivatorIsolator.h"

#include <mutex>

HRESULT TzbClassActivatorIsolator::QueryInterface(const TGUID& aIID, void** aObj) {
  *aObj = nullptr;
  if (zbQueryInterfaces<IzbClassActivator>(this, aIID, aObj)) return S_OK;
  std::shared_lock hold(caiPortal);
  if (caiHost) return caiHost->QueryInterface(aIID, aObj);
  if (aIID == IInterface::IID) {
    *aObj = static_cast<IzbClassActivator*>(this);
    _AddRef();
    return S_OK;
  }
  return RPC_E_DISCONNECTED;
}

HRESULT TzbClassActivatorIsolator::CreateInstance(const TGUID& aClassID, IInterface* aOuter,
                                                  const TGUID& aInterfaceID, void** aInterface) {
  if (aInterface) *aInterface = nullptr;
  std::shared_lock hold(caiPortal);
  if (!caiHost) return RPC_E_DISCONNECTED;
  return caiHost->CreateInstance(aClassID, aOuter, aInterfaceID, aInterface);
}

int32_t TzbClassActivatorIsolator::THostLink::_AddRef() {
  ++hlOwner->caiHostReferences;
  return hlOwner->_AddRef();
}

int32_t TzbClassActivatorIsolator::THostLink::_Release() {
  if (--hlOwner->caiHostReferences == 0) {
    std::unique_lock hold(hlOwner->caiPortal);
    hlOwner->caiHost = nullptr;
  }
  return hlOwner->_Release();
}
