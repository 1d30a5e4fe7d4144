#pragma once
// The base of the server's plugins. A plugin is a state component; the
// client side of a plugin engine talks to its server through a client
// session, which it depends on: starting the plugin first starts the
// session, stopping the session first stops the plugin, and destroying the
// session deactivates the plugin and clears its session.

#include <cstdint>

#include "foundation/zbllStateComponent.h"
#include "foundation/zbllTypes.h"

ZB_DECLARE_COMPONENT_EXCEPTION(EzbPluginException, EzbStateComponentException);
ZB_DECLARE_COMPONENT_EXCEPTION(EzbPluginEngineException, EzbPluginException);

// Every plugin component derives from it.
class TzbBasePlugin : public TzbStateComponent {
  ZB_CLASS(TzbBasePlugin, TzbStateComponent)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbPluginException)

 public:
  using TzbStateComponent::TzbStateComponent;
};

class TzbBasePluginEngine : public TzbBasePlugin {
  ZB_CLASS(TzbBasePluginEngine, TzbBasePlugin)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbPluginEngineException)

 public:
  // Display category "Plugins"; time-out 0.
  explicit TzbBasePluginEngine(TComponent* aOwner);

  // The client session; it must implement IzbSessionRequests before the
  // plugin can initialise.
  TzbStateComponent* Session() const noexcept { return bpeSession; }
  // Client plugins only, while inactive (scCheckInactive).
  virtual void SetSession(TzbStateComponent* aValue);
  // Milliseconds the session waits for a reply.
  uint32_t Timeout() const noexcept { return bpeTimeout; }
  void SetTimeout(uint32_t aValue) noexcept { bpeTimeout = aValue; }

  // True for the side of a plugin that talks to a server through a session.
  virtual bool bpeIsClientPlugin() { return false; }

  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 protected:
  // Sends a request through the session (client plugins only) and returns
  // its result code; 11278 when there is no session that takes requests.
  // aReply and aReplyLen are as IzbSessionRequests::ProcessRequest takes
  // them: with nmdByteArray the caller frees the reply block with the
  // engine allocator.
  uint32_t bpeRequest(TzbMsgID aMsgID, const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                      uint32_t* aReplyLen, TzbNetMsgDataType aReplyType,
                      TzbThreadPriority aRemoteThreadPriority);

  // A client plugin needs a session that takes requests.
  void scInitializing() override;
  // A client plugin depends on its session.
  bool scDependsOn(TzbStateComponent* aOther) override;

 private:
  TzbStateComponent* bpeSession = nullptr;  // linked
  uint32_t bpeTimeout = 0;
};
