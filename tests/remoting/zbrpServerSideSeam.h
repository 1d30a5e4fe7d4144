#pragma once
// A create-instance seam whose requests run under a server ID of their own.
// Where client and server share one process (end-to-end tests, benchmarks),
// the server's side must speak for another server than the client's, or
// the client's proxies would resolve to the server's objects.

#include <memory>

#include "command/zbRemotingRegistry.h"
#include "remoting/zbrpChannel.h"

class TzbServerSideRequest final : public TzbCreateInstanceRequest {
 public:
  TzbServerSideRequest(TzbCreateInstanceSeam* aInner, const TzbDataMessage& aMsg, const TGUID& aServerID)
      : fScope(aServerID), fInner(aInner->OpenRequest(aMsg)) {}
  int32_t ReadObjectID() override { return fInner->ReadObjectID(); }
  HRESULT CreateInstance(const TzbCreateInstanceFor& aCreate, IzbSessionNotifications* aNotifications) override {
    return fInner->CreateInstance(aCreate, aNotifications);
  }
  void SendReply(HRESULT aResult) override { fInner->SendReply(aResult); }

 private:
  TzbServerIDScope fScope;  // outlives the request it wraps
  std::unique_ptr<TzbCreateInstanceRequest> fInner;
};

class TzbServerSideSeam final : public TzbCreateInstanceSeam {
 public:
  TzbServerSideSeam(TzbCreateInstanceSeam* aInner, const TGUID& aServerID) : fInner(aInner), fServerID(aServerID) {}
  std::unique_ptr<TzbCreateInstanceRequest> OpenRequest(const TzbDataMessage& aMsg) override {
    return std::make_unique<TzbServerSideRequest>(fInner, aMsg, fServerID);
  }

 private:
  TzbCreateInstanceSeam* fInner;
  TGUID fServerID;
};
