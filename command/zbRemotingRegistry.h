#pragma once
// What the command handler's create-instance requests need of the remoting
// layer, behind one seam: the remoting layer reads these requests (they open
// with the caller's call context block), makes the instance's class stub and
// the channel exit that carries the caller's calls, and answers in its own
// reply form, whose first value is the result. The remoting layer installs
// its seam when it starts (zbSetCreateInstanceSeam) and removes it when it
// ends; until then every create-instance request is answered E_NOINTERFACE
// in that same form.
//
// Install and remove the seam while no transport serves messages.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/zbllSessionNotifications.h"
#include "platform/zbInterface.h"

struct TzbDataMessage;

inline constexpr HRESULT zbE_HANDLE = E_HANDLE;
inline constexpr HRESULT zbE_INVALIDARG = E_INVALIDARG;
// The most stub ids a caller may offer; a request offering more is refused
// before any of them is read.
inline constexpr int32_t zbMaxOfferedStubIDs = 128;

// Creates the instance bound to the addressed server object: its
// CreateInstanceFor with no outer object.
using TzbCreateInstanceFor = std::function<HRESULT(const std::string& aName, const TGUID& aClassID,
                                                   const TGUID& aInterfaceID, void** aInterface)>;

// One received create-instance request, on the thread that serves it.
class TzbCreateInstanceRequest {
 public:
  virtual ~TzbCreateInstanceRequest() = default;
  // The addressed object's identifier, the first value after the call
  // context block (not for the session's own request). Raises the reader's
  // error on a damaged body.
  virtual int32_t ReadObjectID() = 0;
  // Reads the rest (offered stub kinds, name, class, interface, the caller's
  // server id), creates the instance through aCreate, its class stub and a
  // channel exit bound to aNotifications, and writes the reply values: the
  // result.
  virtual HRESULT CreateInstance(const TzbCreateInstanceFor& aCreate, IzbSessionNotifications* aNotifications) = 0;
  // Answers with aResult as the reply's first value.
  virtual void SendReply(HRESULT aResult) = 0;
};

class TzbCreateInstanceSeam {
 public:
  virtual ~TzbCreateInstanceSeam() = default;
  // Wraps aMsg: reads its call context block and makes the reply writer.
  virtual std::unique_ptr<TzbCreateInstanceRequest> OpenRequest(const TzbDataMessage& aMsg) = 0;
};

// Nil while no remoting layer runs.
TzbCreateInstanceSeam* zbGetCreateInstanceSeam() noexcept;
// Not owned; nil removes it.
void zbSetCreateInstanceSeam(TzbCreateInstanceSeam* aSeam) noexcept;
