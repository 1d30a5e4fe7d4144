#pragma once
// What the command handler's create-instance requests need of the remoting
// layer, behind one seam: selecting and creating the class stubs, the
// channel exits that carry calls back to a caller, and this process's
// remoting server id. The remoting layer installs its seam when it starts
// (zbSetCreateInstanceSeam) and removes it when it ends; until then no stub
// is served and every create-instance request that gets that far answers
// E_NOINTERFACE.
//
// Install and remove the seam while no transport serves messages.

#include <cstdint>

#include "foundation/zbllSessionNotifications.h"
#include "platform/zbInterface.h"

class TzbWriter;

inline constexpr HRESULT zbE_HANDLE = E_HANDLE;
inline constexpr HRESULT zbE_INVALIDARG = E_INVALIDARG;
// The most stub ids a caller may offer; a request offering more is refused
// before any of them is read.
inline constexpr int32_t zbMaxOfferedStubIDs = 128;

// Serves calls on one instance for one caller.
class IzbCreateInstanceStub : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{9E4B2C71-5D3A-4F08-8B61-2C7E0A9D4F15}"};
  // The stub's routing path, as the remoting layer's writer writes it.
  virtual void WriteRoutingPath(TzbWriter& aWriter) = 0;
  // The stub's own values at the end of a create-instance reply.
  virtual void WriteReplyValues(TzbWriter& aWriter) = 0;

 protected:
  ~IzbCreateInstanceStub() = default;
};

// The server end of a remoting channel to a caller.
class IzbCreateInstanceChannelExit : public virtual IInterface {
 public:
  static constexpr TGUID IID{"{3C8D7E19-A246-4B5F-9E03-71D4B2A6C8E0}"};
  virtual TGUID ChannelExitID() = 0;

 protected:
  ~IzbCreateInstanceChannelExit() = default;
};

class TzbCreateInstanceSeam {
 public:
  virtual ~TzbCreateInstanceSeam() = default;
  // The first of the aCount offered ids, in their order, whose factory
  // serves aClassID: S_OK; E_NOINTERFACE when none does, zbE_INVALIDARG for
  // a count of 0 or less.
  virtual HRESULT Select(const TGUID& aClassID, const TGUID* aStubIDs, int32_t aCount, TGUID& aSelected) = 0;
  // The stub of the selected factory over aInstance.
  virtual HRESULT CreateStub(const TGUID& aStubID, const TGUID& aClassID, IInterface* aInstance,
                             TzbIntf<IzbCreateInstanceStub>& aStub) = 0;
  // The channel exit to the caller's endpoint, bound to the session's
  // notifications (the channel ends with the session) and the stub.
  virtual HRESULT CreateChannelExit(const TGUID& aEndpointID, IzbSessionNotifications* aNotifications,
                                    IzbCreateInstanceStub* aStub, TzbIntf<IzbCreateInstanceChannelExit>& aChannelExit) = 0;
  // This process's remoting server id, written first in every reply.
  virtual TGUID RemotingServerID() = 0;
};

// Nil while no remoting layer runs.
TzbCreateInstanceSeam* zbGetCreateInstanceSeam() noexcept;
// Not owned; nil removes it.
void zbSetCreateInstanceSeam(TzbCreateInstanceSeam* aSeam) noexcept;
