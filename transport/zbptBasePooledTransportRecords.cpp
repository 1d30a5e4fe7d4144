// Client-transport records, session records, session callbacks, the
// watchdog and the calls from the server to a client.

#include "foundation/zbllList.h"
#include "foundation/zbllThread.h"
#include "platform/zbThread.h"
#include "transport/zbptBasePooledTransport.h"

// --- TzbBaseServerConnection (records part) ------------------------------------

void TzbBaseServerConnection::Detach() {}
void TzbBaseServerConnection::SetAsCallback() {}

// --- TzbBaseRemoteTransport -------------------------------------------------------

TzbBaseRemoteTransport::TzbBaseRemoteTransport(TzbBasePooledTransport* aTransport, const std::string& aRemoteAddress,
                                               uint8_t aRemoteMsgVersion, uint64_t aHeartbeatInterval)
    : brtRemoteAddress(aRemoteAddress),
      brtRemoteMsgVersion(aRemoteMsgVersion),
      brtTransport(aTransport),
      brtHeartbeatInterval(aHeartbeatInterval) {}
TzbBaseRemoteTransport::~TzbBaseRemoteTransport() = default;
uint32_t TzbBaseRemoteTransport::LookupByID(TzbTransportID, TzbBaseRemoteTransport*& aTransport) {
  aTransport = nullptr;
  return 9990;
}
void TzbBaseRemoteTransport::Lock() noexcept { brtLock.fetch_add(1); }
void TzbBaseRemoteTransport::Unlock() { brtLock.fetch_sub(1); }
void TzbBaseRemoteTransport::Free() {}
void TzbBaseRemoteTransport::Touch() {}
void TzbBaseRemoteTransport::Fail() {}
void TzbBaseRemoteTransport::AttachConnection(TzbBaseServerConnection*) {}
void TzbBaseRemoteTransport::DetachConnection(TzbBaseServerConnection*) {}
void TzbBaseRemoteTransport::ParkCallback(TzbBaseServerConnection*) {}
TzbBaseServerConnection* TzbBaseRemoteTransport::AcquireCallbackConnection(uint32_t) { return nullptr; }
void TzbBaseRemoteTransport::AddSession(TzbBaseRemoteSession*) {}
void TzbBaseRemoteTransport::RemoveSession(TzbBaseRemoteSession*) {}
void TzbBaseRemoteTransport::Post(TzbSessionID, bool, TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) {}
void TzbBaseRemoteTransport::Request(TzbSessionID, bool, TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t,
                                     TzbReplyCallback, void*) {}
uint32_t TzbBaseRemoteTransport::EstablishConnection(const std::string&, const std::string&, uint32_t, int32_t,
                                                     int32_t&, TzbSessionID&) {
  return 12289;
}
void TzbBaseRemoteTransport::TerminateConnection(TzbSessionID, uint32_t) {}

// --- TzbBaseRemoteSession ---------------------------------------------------------

TzbBaseRemoteSession::TzbBaseRemoteSession(TzbBasePooledTransport* aTransport,
                                           TzbBaseRemoteTransport* aRemoteTransport, TzbSessionID aSessionID,
                                           uint32_t aClientVersion, uint32_t aServerVersion)
    : brsClientVersion(aClientVersion),
      brsServerVersion(aServerVersion),
      brsTransport(aTransport),
      brsRemoteTransport(aRemoteTransport),
      brsSessionID(aSessionID) {}
TzbBaseRemoteSession::~TzbBaseRemoteSession() = default;
uint32_t TzbBaseRemoteSession::LookupByID(TzbBaseRemoteTransport*, TzbSessionID, TzbBaseRemoteSession*& aSession) {
  aSession = nullptr;
  return 9990;
}
void TzbBaseRemoteSession::Lock() noexcept { brsLock.fetch_add(1); }
void TzbBaseRemoteSession::Unlock() { brsLock.fetch_sub(1); }
void TzbBaseRemoteSession::Free() {}
void TzbBaseRemoteSession::Fail() {}
TzbIntf<IzbInternalSessionCallback> TzbBaseRemoteSession::GetSessionCallback() { return nullptr; }

// --- TzbRemoteSessionCallback -----------------------------------------------------

TzbRemoteSessionCallback::TzbRemoteSessionCallback(TzbTransportID aTransport, TzbSessionID aSession)
    : rscTransport(aTransport), rscSession(aSession) {}
TzbRemoteSessionCallback::~TzbRemoteSessionCallback() = default;
HRESULT TzbRemoteSessionCallback::QueryInterface(const TGUID& aIID, void** aObj) {
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}
TzbNotifierID TzbRemoteSessionCallback::Add(IzbSessionNotifier*) { return {}; }
void TzbRemoteSessionCallback::Remove(const TzbNotifierID&) {}
TzbSessionID TzbRemoteSessionCallback::GetSessionID() { return 0; }
uint32_t TzbRemoteSessionCallback::ProcessRequest(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*,
                                                  uint32_t, void*, uint32_t*, TzbNetMsgDataType) {
  return 11276;
}
TzbIntf<IInterface> TzbRemoteSessionCallback::GetOrAdd(const std::string&, IInterface*) { return nullptr; }
TzbIntf<IInterface> TzbRemoteSessionCallback::Take(const std::string&) { return nullptr; }
TzbIntf<IInterface> TzbRemoteSessionCallback::Find(const std::string&) { return nullptr; }
void TzbRemoteSessionCallback::Request(TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t, TzbReplyCallback,
                                       void*) {}
void TzbRemoteSessionCallback::Post(TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) {}
void TzbRemoteSessionCallback::Disconnect() {}

// --- TzbLocalSessionCallback ------------------------------------------------------

TzbLocalSessionCallback::TzbLocalSessionCallback(TzbBasePooledTransport* aTransport, TzbSessionID aSession)
    : lscTransport(aTransport), lscSession(aSession) {}
HRESULT TzbLocalSessionCallback::QueryInterface(const TGUID& aIID, void** aObj) {
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}
TzbSessionID TzbLocalSessionCallback::GetSessionID() { return lscSession; }
uint32_t TzbLocalSessionCallback::ProcessRequest(TObject*, TzbThreadPriority, TzbMsgID, uint32_t, const void*,
                                                 uint32_t, void*, uint32_t*, TzbNetMsgDataType) {
  return 11276;
}
void TzbLocalSessionCallback::Request(TzbThreadPriority, TzbMsgID, uint32_t, const void*, int32_t, TzbReplyCallback,
                                      void*) {}
void TzbLocalSessionCallback::Post(TzbThreadPriority, TzbMsgID, const void*, int32_t, uint32_t) {}

// --- TzbWatchdogThread ------------------------------------------------------------

TzbWatchdogThread::TzbWatchdogThread(TzbBasePooledTransport* aTransport)
    : TzbInitThread(aTransport->WatchdogThreadPriority()), wdtTransport(aTransport) {}
TzbWatchdogThread::~TzbWatchdogThread() = default;
void TzbWatchdogThread::Shutdown() {}
void TzbWatchdogThread::InnerExecute() {}

// --- TzbBasePooledTransport (records part) ------------------------------------

int32_t TzbBasePooledTransport::RemoteTransportCount() { return btRemoteTransports->Count(); }
int32_t TzbBasePooledTransport::RemoteSessionCount() { return btRemoteSessions->Count(); }
void TzbBasePooledTransport::btWatchdog() {}
void TzbBasePooledTransport::btRegisterTransport(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                                 const uint8_t*, uint64_t) {
  btAnswer(aConnection, aHeader, zbmtTransportRegistered, 12289);
}
void TzbBasePooledTransport::btAttachConnection(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                                const uint8_t*, uint64_t) {
  btAnswer(aConnection, aHeader, zbmtTransportRegistered, 9990);
}
void TzbBasePooledTransport::btSetCallbackConnection(TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader) {
  btAnswer(aConnection, aHeader, zbmtCallbackSet, 12289);
}
uint32_t TzbBasePooledTransport::btListenEstablishConnection(TzbTransportID, const std::string&, const std::string&,
                                                            uint32_t, int32_t, int32_t&, TzbSessionID&) {
  return 9990;
}
void TzbBasePooledTransport::btListenRequest(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint32_t,
                                             const void*, int32_t, TzbReplyCallback, void*) {}
void TzbBasePooledTransport::btListenPost(TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, const void*,
                                          int32_t, uint32_t) {}
void TzbBasePooledTransport::btListenTerminateConnection(TzbTransportID, TzbSessionID, uint32_t) {}
