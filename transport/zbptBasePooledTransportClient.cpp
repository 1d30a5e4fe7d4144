// The sending side of the pooled transport: client connections, the idle
// pool, registration, logon, requests and posts, callback and heartbeat
// threads.

#include "foundation/zbllList.h"
#include "foundation/zbllThread.h"
#include "platform/zbThread.h"
#include "transport/zbptBasePooledTransport.h"

// --- TzbBaseClientConnection ------------------------------------------------------

TzbBaseClientConnection::TzbBaseClientConnection(TzbBasePooledTransport* aTransport) noexcept
    : TzbBaseConnection(aTransport) {}
TzbBaseClientConnection::~TzbBaseClientConnection() = default;
void TzbBaseClientConnection::AfterConstruction() { TzbBaseConnection::AfterConstruction(); }
void TzbBaseClientConnection::Deactivate() {}

// --- TzbBaseCallbackThread --------------------------------------------------------

TzbBaseCallbackThread::TzbBaseCallbackThread(TzbBasePooledTransport* aTransport)
    : TzbInitThread(aTransport->CallbackThreadPriority()), bctTransport(aTransport) {}
TzbBaseCallbackThread::~TzbBaseCallbackThread() = default;
void TzbBaseCallbackThread::Shutdown() {}
void TzbBaseCallbackThread::DoBeforeExecute() {}
void TzbBaseCallbackThread::InnerExecute() {}

// --- TzbHeartbeatThread -----------------------------------------------------------

TzbHeartbeatThread::TzbHeartbeatThread(TzbBasePooledTransport* aTransport)
    : TzbInitThread(aTransport->HeartbeatThreadPriority()), hbtTransport(aTransport) {}
TzbHeartbeatThread::~TzbHeartbeatThread() = default;
void TzbHeartbeatThread::Shutdown() {}
void TzbHeartbeatThread::DoBeforeExecute() {}
void TzbHeartbeatThread::InnerExecute() {}

// --- TzbBasePooledTransport (client part) ---------------------------------------

uint32_t TzbBasePooledTransport::EstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                                                     const std::string& aPassword, uint32_t aTimeOut,
                                                     int32_t aClientVersion, int32_t& aServerVersion,
                                                     TzbSessionID& aSessionID) {
  if (Mode() == zbtmListen)
    return btListenEstablishConnection(aTransportID, aUserName, aPassword, aTimeOut, aClientVersion, aServerVersion,
                                       aSessionID);
  return 11276;
}
void TzbBasePooledTransport::Request(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                     TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeOut,
                                     const void* aRequestData, int32_t aRequestDataLen,
                                     TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  if (Mode() == zbtmListen) {
    btListenRequest(aTransportID, aSessionID, aThreadPriority, aMsgID, aTimeOut, aRequestData, aRequestDataLen,
                    aReplyCallback, aReplyCookie);
    return;
  }
  btDoCallBack(aReplyCallback, aMsgID, 11276, nullptr, 0, aReplyCookie, 0);
}
void TzbBasePooledTransport::Post(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                  TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData,
                                  int32_t aRequestDataLen, uint32_t aTimeOut) {
  if (Mode() == zbtmListen)
    btListenPost(aTransportID, aSessionID, aThreadPriority, aMsgID, aRequestData, aRequestDataLen, aTimeOut);
}
void TzbBasePooledTransport::TerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                                 uint32_t aTimeOut) {
  if (Mode() == zbtmListen) btListenTerminateConnection(aTransportID, aSessionID, aTimeOut);
}
int32_t TzbBasePooledTransport::ClientConnectionCount() { return btClientConnections->Count(); }
int32_t TzbBasePooledTransport::CallbackThreadCountRunning() { return btCallbackThreads->Count(); }
TzbBaseClientConnection* TzbBasePooledTransport::btGetConnection() {
  zbcRaiseError(zbErr::CannotConnect);
}
void TzbBasePooledTransport::btHeartbeat() {}
TzbBaseCallbackThread* TzbBasePooledTransport::btCreateCallbackThread() { return nullptr; }
void TzbBasePooledTransport::SetNetIdle(TzbNetIdleEvent, uint32_t, uint32_t) {}
bool TzbBasePooledTransport::GetNetIdle(TzbNetIdleEvent&, uint32_t&, uint32_t&) { return false; }
void TzbBasePooledTransport::btStartSending() {}
void TzbBasePooledTransport::btStopSending() {}
