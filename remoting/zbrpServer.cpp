#include "remoting/zbrpServer.h"

#include "remoting/zbrbRegistries.h"

namespace {

struct TRemotingServerUnit {
  TRemotingServerUnit() { TzbRegisterableComponent::zbcRegister<TzbRemotingServer>(); }
  ~TRemotingServerUnit() { TzbRegisterableComponent::zbcUnregister<TzbRemotingServer>(); }
} gRemotingServerUnit;

}  // namespace

HRESULT TzbRemotingServer::CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                                          void** aInterface) {
  return zbGetClassFactoryRegistry()->CreateInstance(aClassID, aOuter, aInterfaceID, aInterface);
}
