#pragma once
// The server side of the remoting plugin: creates instances through the
// process's class factory registry.

#include "remoting/zbrpBase.h"

class TzbRemotingServer : public TzbRemotingBase {
  ZB_CLASS(TzbRemotingServer, TzbRemotingBase)

 public:
  using TzbRemotingBase::TzbRemotingBase;

  // The registry's answer: CO_E_OBJNOTREG for a class no factory serves.
  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                         void** aInterface) override;
};
