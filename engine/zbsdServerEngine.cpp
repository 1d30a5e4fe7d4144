#include "engine/zbsdServerEngine.h"

namespace {

thread_local bool tInternalLoginOpen = false;

}  // namespace

TzbInternalLoginScope::TzbInternalLoginScope() noexcept : ilsSaved(tInternalLoginOpen) { tInternalLoginOpen = true; }

TzbInternalLoginScope::~TzbInternalLoginScope() { tInternalLoginOpen = ilsSaved; }

bool TzbInternalLoginScope::Claim() noexcept {
  const bool open = tInternalLoginOpen;
  tInternalLoginOpen = false;
  return open;
}

TzbIntf<IzbComponentInfo31000> TzbAbstractSecurityMonitor::zbcGetComponentInfo() {
  return TzbIntf<IzbComponentInfo31000>(zbNew<TzbAbstractSecurityMonitorComponentInfo>(this));
}

HRESULT TzbAbstractSecurityMonitorComponentInfo::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbAbstractSecurityMonitorComponentInfo31000>(this, aIID, aObj)) return S_OK;
  return TzbStateComponentInfo::QueryInterface(aIID, aObj);
}

TzbIntf<IzbLoggedInUser31000> TzbAbstractSecurityMonitorComponentInfo::LogIn(const std::string& aUserName,
                                                                             const std::string& aPassword) {
  // A disconnected information object logs nobody in.
  return WithComponent(
      [&](TzbComponent& aComponent) {
        return static_cast<TzbAbstractSecurityMonitor&>(aComponent).LogIn(aUserName, aPassword);
      },
      TzbIntf<IzbLoggedInUser31000>());
}
