/*
 * Ties a client plugin to the session that carries its requests. SetSession links the session,
 * scInitializing refuses to start without one that implements IzbSessionRequests, and bpeRequest
 * forwards through that interface. scDependsOn and zbcNotification keep the plugin's active time
 * inside the session's.
 */
#include "foundation/zbllPlugin.h"

#include <cassert>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllReaderWriter.h"

namespace {

IzbSessionRequests* SessionRequests(TzbStateComponent* aSession) noexcept {
  return dynamic_cast<IzbSessionRequests*>(aSession);
}

}  // namespace

TzbBasePluginEngine::TzbBasePluginEngine(TComponent* aOwner) : TzbBasePlugin(aOwner) {
  SetDisplayCategory("Plugins");
}

void TzbBasePluginEngine::SetSession(TzbStateComponent* aValue) {
  if (!bpeIsClientPlugin()) {
    assert(!"a session for a plugin that is not a client plugin");
    return;
  }
  if (aValue == bpeSession) return;
  // Checked before anything changes, so a refused call leaves the old session linked. Setting the
  // same session again returns earlier, even while active.
  scCheckInactive();
  zbcUnlinkComponent(bpeSession);
  bpeSession = aValue;
  zbcLinkComponent(aValue);
}

uint32_t TzbBasePluginEngine::bpeRequest(TzbMsgID aMsgID, const void* aRequestData, uint32_t aRequestDataLen,
                                         void* aReply, uint32_t* aReplyLen, TzbNetMsgDataType aReplyType,
                                         TzbThreadPriority aRemoteThreadPriority) {
  assert(bpeIsClientPlugin() && "a request from a plugin that is not a client plugin");
  IzbSessionRequests* requests = SessionRequests(bpeSession);
  // The cast of a null session is null too, so one test covers both no session and one without the
  // interface; the caller gets a code, not an exception.
  if (!requests) return zbErr::CannotConnect;
  return requests->ProcessRequest(this, aRemoteThreadPriority, aMsgID, bpeTimeout, aRequestData, aRequestDataLen,
                                  aReply, aReplyLen, aReplyType);
}

void TzbBasePluginEngine::scInitializing() {
  if (bpeIsClientPlugin()) {
    if (!bpeSession) zbcRaiseErrorRes("No Session assigend");
    if (!SessionRequests(bpeSession)) zbcRaiseErrorRes("The Session must support IzbSessionRequests");
  }
  TzbBasePlugin::scInitializing();
}

bool TzbBasePluginEngine::scDependsOn(TzbStateComponent* aOther) {
  if (bpeIsClientPlugin() && aOther && aOther == bpeSession) return true;
  return TzbBasePlugin::scDependsOn(aOther);
}

void TzbBasePluginEngine::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBasePlugin::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender || aSender != bpeSession) return;
  // The reference goes whatever the deactivation does: the session dies.
  struct TForget {
    // A reference to the member itself: scSetActive still runs with the session set, and the
    // destructor clears it afterwards.
    TzbStateComponent*& Session;
    ~TForget() { Session = nullptr; }
  } forget{bpeSession};
  scSetActive(false);
}
