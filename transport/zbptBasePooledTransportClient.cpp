// The sending side of the pooled transport: client connections, the idle
// pool, registration, logon, requests and posts, callback and heartbeat
// threads.
//
// A sending transport's life:
//
//   Stopped --start--> takes its first connection: registers (type 10) and
//                      keeps TransportID and marker; opens the callback
//                      connections (type 30) and the heartbeat thread
//   Started: every further connection attaches (type 12 with the marker);
//            connections are reused last in, first out
//   connect fails twice / attach or registration refused --> Failed: requests
//            answer 11276 at once, posts and terminations do nothing
//   --stop--> callback threads end, every connection is freed, TransportID
//             and Failed are cleared, so a restart registers anew
//
// A client connection belongs to the thread that took it until it gives it
// back (Deactivate) or lets go of it (Unhold: the last hold frees it). A
// stop frees the idle ones and forces the others off their reads, holding
// each while it does, then waits until their threads let go of them.

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllList.h"
#include "foundation/zbllThread.h"
#include "platform/zbEvent.h"
#include "platform/zbThread.h"
#include "transport/zbptBasePooledTransport.h"

namespace {

// The version a start failure is converted for.
constexpr int32_t kStartConvertVersion = 41201;
// The heartbeat thread ends after this many failed ticks.
constexpr int kHeartbeatMaxErrors = 11;
constexpr uint32_t kConnectRetrySleep = 100;
// How often a stop looks for the connections still in use.
constexpr auto kStopSendingSlice = std::chrono::milliseconds(1);

struct TNetIdle {
  TzbNetIdleEvent Handler;
  uint32_t Interval = 0;
  uint32_t Mask = 0;
};
thread_local TNetIdle tNetIdle;

// Reads the answer to a control message: its header and body, the error
// block taken off (false when it does not fit).
bool ReadControlAnswer(TzbBasePooledTransport& aTransport, TzbBaseClientConnection& aConnection,
                       TzbBaseHeader& aHeader, TzbMessageBuffer& aBuffer, const uint8_t*& aBody,
                       uint64_t& aBodyLen) {
  aBodyLen = aConnection.Read(aHeader, aBuffer);
  aBody = aBodyLen > 0 ? aBuffer.Data() : nullptr;
  return aTransport.btReadErrorText(aHeader, aBody, aBodyLen);
}

// The callback of a request, so that its caller hears of it once: an
// exception after the answer was delivered must not deliver 11276 again.
struct TOnceCookie {
  TzbReplyCallback Callback;
  void* Cookie;
  bool Delivered = false;
};

void DeliverOnce(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen,
                 void* aReplyCookie) {
  auto* once = static_cast<TOnceCookie*>(aReplyCookie);
  once->Delivered = true;
  if (once->Callback) once->Callback(aMsgID, aErrorCode, aReplyData, aReplyDataLen, once->Cookie);
}

uint32_t BodyLength(const void* aData, int32_t aDataLen) {
  return aData && aDataLen > 0 ? static_cast<uint32_t>(aDataLen) : 0;
}

}  // namespace

// --- TzbBaseClientConnection ------------------------------------------------------

TzbBaseClientConnection::TzbBaseClientConnection(TzbBasePooledTransport* aTransport) noexcept
    : TzbBaseConnection(aTransport) {}

TzbBaseClientConnection::~TzbBaseClientConnection() { bcTransport->btClientConnections->Remove(this); }

void TzbBaseClientConnection::AfterConstruction() {
  TzbBaseConnection::AfterConstruction();
  Initialize();
  bcTransport->btClientConnections->Add(this);
}

void TzbBaseClientConnection::Deactivate() { bcTransport->btAvailableConnections->Push(this); }

// --- TzbBaseCallbackThread --------------------------------------------------------

TzbBaseCallbackThread::TzbBaseCallbackThread(TzbBasePooledTransport* aTransport)
    : TzbInitThread(aTransport->CallbackThreadPriority()), bctTransport(aTransport) {
  zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
}

TzbBaseCallbackThread::~TzbBaseCallbackThread() {
  // The thread has ended: nobody else uses its connection.
  if (bctConnection) bctConnection->Unhold();
}

void TzbBaseCallbackThread::Shutdown() {
  Terminate();
  // Ends the pending read; the descriptor stays until the connection is freed.
  if (bctConnection) bctConnection->ForceDisconnect();
}

void TzbBaseCallbackThread::DoBeforeExecute() {
  TzbBaseClientConnection* connection = bctTransport->btGetConnection();
  try {
    bctTransport->Write(connection, bctTransport->TransportID(), 0, 0, 0, zbmtSetCallback, 0, 0, 0, nullptr, 0);
    TzbBaseHeader header;
    TzbMessageBuffer buffer;
    connection->Read(header, buffer);
    zbCheck(zbCheckCallbackAnswer(header));
  } catch (...) {
    connection->Unhold();
    throw;
  }
  // It stays among the client connections until the thread is freed.
  bctConnection = connection;
}

void TzbBaseCallbackThread::InnerExecute() {
  TzbBasePooledTransport* transport = bctTransport;
  const TzbMessageReceived received = [transport](TzbBaseConnection* aConnection, const TzbBaseHeader& aHeader,
                                                  const uint8_t* aBuffer, uint64_t aBufferSize) {
    transport->btMessageReceived(aConnection, aHeader, aBuffer, aBufferSize);
  };
  while (!Terminated()) {
    try {
      bctConnection->Read(received);
    } catch (...) {
      // A broken connection, a forced disconnect or a message that could
      // not be served: the connection cannot be read any further.
      break;
    }
  }
}

// --- TzbHeartbeatThread -----------------------------------------------------------

TzbHeartbeatThread::TzbHeartbeatThread(TzbBasePooledTransport* aTransport)
    : TzbInitThread(aTransport->HeartbeatThreadPriority()),
      hbtTransport(aTransport),
      hbtShutdownEvent(std::make_unique<TzbWaitObject>(0, 1, true)) {
  zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName();
}

TzbHeartbeatThread::~TzbHeartbeatThread() = default;

void TzbHeartbeatThread::Shutdown() {
  hbtShutdownEvent->Release();
  WaitFor();
}

void TzbHeartbeatThread::DoBeforeExecute() { hbtTransport->btHeartbeat(); }

void TzbHeartbeatThread::InnerExecute() {
  int errors = 0;
  while (hbtShutdownEvent->Wait(hbtTransport->HeartbeatInterval()) == zbWaitTimeout) {
    try {
      hbtTransport->btHeartbeat();
    } catch (...) {
      if (++errors >= kHeartbeatMaxErrors) return;
    }
  }
}

// --- TzbBasePooledTransport (client part) ---------------------------------------

int32_t TzbBasePooledTransport::ClientConnectionCount() { return btClientConnections->Count(); }

int32_t TzbBasePooledTransport::CallbackThreadCountRunning() { return btCallbackThreads->Count(); }

void TzbBasePooledTransport::SetNetIdle(TzbNetIdleEvent aNetIdle, uint32_t aInterval, uint32_t aMask) {
  tNetIdle.Handler = std::move(aNetIdle);
  tNetIdle.Interval = aInterval;
  tNetIdle.Mask = aMask;
}

bool TzbBasePooledTransport::GetNetIdle(TzbNetIdleEvent& aNetIdle, uint32_t& aInterval, uint32_t& aMask) {
  if (!tNetIdle.Handler) return false;
  aNetIdle = tNetIdle.Handler;
  aInterval = tNetIdle.Interval;
  aMask = tNetIdle.Mask;
  return true;
}

void TzbBasePooledTransport::btDeliverAnswer(const TzbBaseHeader& aHeader, const uint8_t* aRest, uint64_t aRestLen,
                                             TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  const uint8_t* body = aRestLen > 0 ? aRest : nullptr;
  uint64_t bodyLen = body ? aRestLen : 0;
  if (aHeader.bhMsgType != zbmtReply || !btReadErrorText(aHeader, body, bodyLen)) {
    btDoCallBack(aReplyCallback, aHeader.bhMsgID, zbErr::LostCommunication, nullptr, 0, aReplyCookie, 0);
    return;
  }
  btDeliverReply(aHeader, bodyLen > 0 ? body : nullptr, bodyLen, aReplyCallback, aReplyCookie);
}

void TzbBasePooledTransport::btRegisterOrAttach(TzbBaseClientConnection* aConnection) {
  TzbBaseHeader header;
  TzbMessageBuffer buffer;
  const uint8_t* body = nullptr;
  uint64_t bodyLen = 0;
  TzbTransportID id = TransportID();
  if (id == 0) {
    // Concurrent first connections register once: the second check runs
    // under the lock that every registration takes.
    btClientConnections->BeginWrite();
    struct TEnd {
      TzbListPadlock& List;
      ~TEnd() { List.EndWrite(); }
    } end{*btClientConnections};
    id = TransportID();
    if (id == 0) {
      uint8_t interval[4];
      zbPutUInt32(interval, HeartbeatInterval());
      Write(aConnection, 0, 0, 0, 0, zbmtRegisterTransport, 0, 0, 0, interval, sizeof interval);
      uint32_t marker = 0;
      if (!ReadControlAnswer(*this, *aConnection, header, buffer, body, bodyLen) ||
          zbCheckRegisterAnswer(header, body, bodyLen, id, marker) != 0)
        zbcRaiseError(zbErr::CannotConnect);
      btTransportMarker = marker;
      btTransportID.store(id, std::memory_order_release);
      return;
    }
  }
  uint8_t marker[4];
  zbPutUInt32(marker, TransportMarker());
  Write(aConnection, id, 0, 0, 0, zbmtAttachConnection, 0, 0, 0, marker, sizeof marker);
  if (!ReadControlAnswer(*this, *aConnection, header, buffer, body, bodyLen) ||
      zbCheckAttachAnswer(header, id) != 0)
    zbcRaiseError(zbErr::LostCommunication);
}

TzbBaseClientConnection* TzbBasePooledTransport::btGetConnection() {
  if (btStoppingSending.load()) zbcRaiseError(zbErr::LostCommunication);
  if (void* idle = btAvailableConnections->Pop()) {
    auto* connection = static_cast<TzbBaseClientConnection*>(idle);
    // A stop that began meanwhile frees the idle connections itself; this
    // one it may not have seen.
    if (!btStoppingSending.load()) return connection;
    connection->Unhold();
    zbcRaiseError(zbErr::LostCommunication);
  }
  if (Failed()) zbcRaiseError(zbErr::LostCommunication);
  const uint32_t start = btTickCount();
  TzbBaseClientConnection* connection = nullptr;
  for (bool first = true; !connection;) {
    try {
      connection = btCreateClientConnection();
    } catch (...) {
      // A second chance only when the first failure came within Timeout.
      if (first && btTickCount() - start <= Timeout()) {
        first = false;
        Sleep(kConnectRetrySleep);
        continue;
      }
      btFailed.store(true, std::memory_order_release);
      zbcRaiseError(TransportID() != 0 ? zbErr::LostCommunication : zbErr::CannotConnect);
    }
  }
  // Listed once made: a stop that began before it was listed did not see
  // it and does not wait for it.
  if (btStoppingSending.load()) {
    connection->Unhold();
    zbcRaiseError(zbErr::LostCommunication);
  }
  try {
    btRegisterOrAttach(connection);
  } catch (...) {
    btFailed.store(true, std::memory_order_release);
    connection->Unhold();
    throw;
  }
  return connection;
}

void TzbBasePooledTransport::btHeartbeat() {
  if (Mode() == zbtmListen) return;
  while (!Failed()) {
    TzbBaseClientConnection* connection = nullptr;
    try {
      connection = btGetConnection();
      Write(connection, TransportID(), 0, 0, 0, zbmtHeartbeat, 0, 0, 0, nullptr, 0);
    } catch (...) {
      // A broken connection is dropped and the next one tried; taking a
      // connection fails the transport before it raises.
      if (connection) connection->Unhold();
      continue;
    }
    connection->Deactivate();
    return;
  }
}

TzbBaseCallbackThread* TzbBasePooledTransport::btCreateCallbackThread() {
  return zbNew<TzbBaseCallbackThread>(this);
}

uint32_t TzbBasePooledTransport::EstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                                                     const std::string& aPassword, uint32_t aTimeOut,
                                                     int32_t aClientVersion, int32_t& aServerVersion,
                                                     TzbSessionID& aSessionID) {
  scCheckStarted();
  if (Failed()) return zbErr::LostCommunication;
  aServerVersion = aClientVersion;
  aSessionID = 0;
  if (Mode() == zbtmListen)
    return btListenEstablishConnection(aTransportID, aUserName, aPassword, aTimeOut, aClientVersion, aServerVersion,
                                       aSessionID);
  TzbBaseClientConnection* connection = nullptr;
  try {
    connection = btGetConnection();
  } catch (...) {
    return zbConvertException(std::current_exception(), btLogWriter(), this,
                              std::min(aClientVersion, aServerVersion));
  }
  uint32_t result = 0;
  try {
    TzbLogonRequest request;
    request.UserName = aUserName;
    request.Password = aPassword;
    request.Timeout = static_cast<int32_t>(aTimeOut);
    request.ClientVersion = aClientVersion;
    const TzbLogonBody logon = zbWriteLogonRequest(LogonCipher(), request);
    Write(connection, TransportID(), 0, 0, zbLogonMsgID, zbmtLogon, 0, 0, 0, logon.data(),
          static_cast<uint32_t>(logon.size()));
    TzbBaseHeader header;
    TzbMessageBuffer buffer;
    const uint8_t* body = nullptr;
    uint64_t bodyLen = 0;
    TzbSessionID session = 0;
    int32_t serverVersion = 0;
    if (!ReadControlAnswer(*this, *connection, header, buffer, body, bodyLen)) {
      result = zbErr::LostCommunication;
    } else {
      result = zbReadLogonReply(header, body, bodyLen, session, serverVersion);
      if (result == 0) {
        aSessionID = session;
        aServerVersion = serverVersion;
      }
    }
  } catch (...) {
    connection->Unhold();
    return zbErr::LostCommunication;
  }
  connection->Deactivate();
  return result;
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
  if (Failed()) {
    btDoCallBack(aReplyCallback, aMsgID, zbErr::LostCommunication, nullptr, 0, aReplyCookie, 0);
    return;
  }
  const TzbThreadPriority priority = btClampPriority(aThreadPriority);
  if (aTransportID != 0) {
    btDoCallBack(aReplyCallback, aMsgID, zbErr::InvalidHandle, nullptr, 0, aReplyCookie, 0);
    return;
  }
  const uint32_t length = BodyLength(aRequestData, aRequestDataLen);
  TOnceCookie once{aReplyCallback, aReplyCookie};
  TzbBaseClientConnection* connection = nullptr;
  try {
    connection = btGetConnection();
    TzbMessageBuffer buffer;
    const uint8_t compressType = CompressType();
    const TzbWireBody wire =
        zbCompressBody(compressType, CompressLimit(), static_cast<const uint8_t*>(aRequestData), length, buffer);
    connection->Transact(TransportID(), aSessionID, priority, aMsgID, zbmtRequest, 0, compressType,
                         wire.UncompressedSize, wire.Length > 0 ? wire.Data : nullptr, wire.Length, DeliverOnce,
                         &once);
  } catch (...) {
    if (connection) connection->Unhold();
    // The caller's own callback raised: it heard its answer already.
    if (once.Delivered) throw;
    btDoCallBack(aReplyCallback, aMsgID, zbErr::LostCommunication, nullptr, 0, aReplyCookie, 0);
    return;
  }
  connection->Deactivate();
}

void TzbBasePooledTransport::Post(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                  TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData,
                                  int32_t aRequestDataLen, uint32_t aTimeOut) {
  if (Mode() == zbtmListen) {
    btListenPost(aTransportID, aSessionID, aThreadPriority, aMsgID, aRequestData, aRequestDataLen, aTimeOut);
    return;
  }
  scCheckStarted();
  if (Failed()) return;
  if (aTransportID != 0) zbcRaiseError(zbErr::InvalidHandle);
  const TzbThreadPriority priority = btClampPriority(aThreadPriority);
  const uint32_t length = BodyLength(aRequestData, aRequestDataLen);
  TzbBaseClientConnection* connection = btGetConnection();
  try {
    TzbMessageBuffer buffer;
    const uint8_t compressType = CompressType();
    const TzbWireBody wire =
        zbCompressBody(compressType, CompressLimit(), static_cast<const uint8_t*>(aRequestData), length, buffer);
    Write(connection, TransportID(), aSessionID, priority, aMsgID, zbmtPost, 0, compressType, wire.UncompressedSize,
          wire.Length > 0 ? wire.Data : nullptr, wire.Length);
  } catch (...) {
    connection->Unhold();
    return;
  }
  connection->Deactivate();
}

void TzbBasePooledTransport::TerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                                 uint32_t aTimeOut) {
  if (Mode() == zbtmListen) {
    btListenTerminateConnection(aTransportID, aSessionID, aTimeOut);
    return;
  }
  if (Failed() || !IsConnected()) return;
  TzbBaseClientConnection* connection = nullptr;
  try {
    connection = btGetConnection();
    Write(connection, TransportID(), aSessionID, 0, 0, zbmtTerminateSession, 0, 0, 0, nullptr, 0);
  } catch (...) {
    if (connection) connection->Unhold();
    return;
  }
  connection->Deactivate();
}

void TzbBasePooledTransport::btStartSending() {
  btStoppingSending.store(false);
  TzbBaseClientConnection* first = nullptr;
  try {
    first = btGetConnection();
    for (uint8_t i = 0; i < CallbackThreadCount(); ++i) btCallbackThreads->Add(btCreateCallbackThread());
    if (HeartbeatInterval() != 0) btHeartbeatThread = zbNew<TzbHeartbeatThread>(this);
    first->Deactivate();
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (first) first->Unhold();
    // What was opened before the failure goes again; the transport stays
    // as a stop would leave it.
    if (TzbHeartbeatThread* heartbeat = std::exchange(btHeartbeatThread, nullptr)) {
      heartbeat->Shutdown();
      delete heartbeat;
    }
    btStopSending();
    try {
      std::rethrow_exception(error);
    } catch (const EAbort&) {
      throw;
    } catch (const EzbBaseException&) {
      throw;
    } catch (...) {
      uint32_t code = zbConvertException(error, btLogWriter(), this, kStartConvertVersion);
      if (code == zbErr::UnknownOSError || code == zbErr::UnexpectedException) code = zbErr::CannotConnect;
      zbcRaiseError(code);
    }
  }
}

void TzbBasePooledTransport::btStopSending() {
  btStoppingSending.store(true);
  std::vector<TzbBaseCallbackThread*> threads;
  {
    TzbWriteableList& list = *btCallbackThreads->BeginWrite();
    for (int32_t i = 0; i < list.Count(); ++i) threads.push_back(static_cast<TzbBaseCallbackThread*>(list.List()[i]));
    list.Clear();
    btCallbackThreads->EndWrite();
  }
  for (TzbBaseCallbackThread* thread : threads) thread->Shutdown();
  // Destruction waits for each thread to end.
  for (TzbBaseCallbackThread* thread : threads) delete thread;
  // The connections still in use end their reads and writes; their threads
  // let go of them (or give them back, and they are freed here).
  for (;;) {
    while (void* idle = btAvailableConnections->Pop()) static_cast<TzbBaseClientConnection*>(idle)->Unhold();
    std::vector<TzbBaseClientConnection*> busy;
    {
      TzbListWriteHold write(*btClientConnections);
      TzbWriteableList& list = write.List();
      if (list.Count() == 0) break;
      for (int32_t i = 0; i < list.Count(); ++i) {
        auto* connection = static_cast<TzbBaseClientConnection*>(list.List()[i]);
        // One whose last hold went is on its way out of the list.
        if (!connection->Destroying() && connection->TryHold()) busy.push_back(connection);
      }
    }
    for (TzbBaseClientConnection* connection : busy) {
      try {
        connection->ForceDisconnect();
      } catch (...) {
      }
      connection->Unhold();
    }
    std::this_thread::sleep_for(kStopSendingSlice);
  }
  btTransportMarker = 0;
  btTransportID.store(0, std::memory_order_release);
  btFailed.store(false, std::memory_order_release);
}
