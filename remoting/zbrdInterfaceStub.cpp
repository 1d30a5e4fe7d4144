#include "remoting/zbrdInterfaceStub.h"

#include <map>
#include <mutex>
#include <string>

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

namespace {

struct TAdopters {
  std::mutex Lock;
  std::map<std::string, TzbInterfaceAdopter> Map;  // GUARDED_BY(Lock)
};
// Never freed: units register while statics start and may look up after
// others have ended.
TAdopters& Adopters() {
  static TAdopters* sAdopters = new TAdopters;
  return *sAdopters;
}

TzbInterfaceAdopter FindAdopter(const TGUID& aIID) {
  TAdopters& adopters = Adopters();
  std::lock_guard guard(adopters.Lock);
  auto it = adopters.Map.find(aIID.ToString());
  return it == adopters.Map.end() ? nullptr : it->second;
}

}  // namespace

void zbRegisterInterfaceAdopter(const TGUID& aIID, TzbInterfaceAdopter aAdopter) {
  TAdopters& adopters = Adopters();
  std::lock_guard guard(adopters.Lock);
  adopters.Map[aIID.ToString()] = aAdopter;
}

bool zbCanAdoptInterface(const TGUID& aIID) { return aIID == IInterface::IID || FindAdopter(aIID) != nullptr; }

TzbIntf<IInterface> zbAdoptInterface(const TGUID& aIID, void* aRaw) {
  if (!aRaw) return {};
  if (aIID == IInterface::IID) return TzbIntf<IInterface>::Attach(static_cast<IInterface*>(aRaw));
  TzbInterfaceAdopter adopter = FindAdopter(aIID);
  if (!adopter) return {};
  return TzbIntf<IInterface>::Attach(adopter(aRaw));
}
