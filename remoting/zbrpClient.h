#pragma once
// The client side of the remoting plugin: CreateInstance asks the server of
// its Session for an instance (message 4608, with time-out 0) and answers a
// class proxy of it, called through a channel entrance over the Session.
//
// Threads: any; a CreateInstance blocks its thread until the reply came.

#include "remoting/zbrbTypes.h"
#include "remoting/zbrpBase.h"

class TzbRemotingClient : public TzbRemotingBase {
  ZB_CLASS(TzbRemotingClient, TzbRemotingBase)

 public:
  using TzbRemotingBase::TzbRemotingBase;

  bool bpeIsClientPlugin() override { return true; }

  // The Session's IzbSessionRequests; nil when it has none.
  virtual void GetSessionRequests(TzbIntf<IzbSessionRequests>& aSessionRequests);
  virtual HRESULT CreateChannelEntrance(const TGUID& aServerID, const TGUID& aChannelID,
                                        TzbIntf<IzbChannelEntrance>& aEntrance);

  // Raises the framework's error when not started. E_INVALIDARG for an
  // outer object with an interface other than IInterface, before anything
  // is sent; the proxy registry's result (S_FALSE past 128 kinds), the
  // server's, or the proxy's answer otherwise.
  HRESULT CreateInstance(const TGUID& aClassID, IInterface* aOuter, const TGUID& aInterfaceID,
                         void** aInterface) override;
};
