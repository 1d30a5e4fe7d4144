// Mailslot discovery of the named-pipe transport over datagram sockets.
//
// Server: TzbNamedPipeBroadcastListener reads requests from the server
// mailslot and sends its answer to the client mailslot a request names,
// when the name has exactly the form a client sends; it never opens a path
// a request names. Client: TzbNamedPipeActiveBroadcast runs a sender that
// writes the request into the server mailslot at an interval and a
// listener that hands each answer to the caller's handler.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "foundation/zbllException.h"
#include "foundation/zbllUtils.h"
#include "platform/zbLocalSocket.h"
#include "platform/zbSystem.h"
#include "platform/zbThread.h"
#include "transport/zbtnNamedPipeTransport.h"

namespace {

// The identity of an active broadcast within the process.
std::atomic<uint32_t> gBroadcastNumber{0};

std::string ServerMailslotName(const std::string& aHost, uint16_t aPort) {
  return "\\\\" + aHost + zbnpMailslotPath(aPort) + "Server";
}

std::string ThreadName(TzbNamedPipeTransport* aTransport, const std::string& aClass) {
  return "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + aClass;
}

}  // namespace

// --- TzbNamedPipeBroadcastListener ----------------------------------------------------------

TzbNamedPipeBroadcastListener::TzbNamedPipeBroadcastListener(TzbNamedPipeTransport* aTransport)
    : TzbInitThread(aTransport->BroadcastListenerPriority()), npblTransport(aTransport) {
  zbtName = ThreadName(aTransport, ClassName());
}

TzbNamedPipeBroadcastListener::~TzbNamedPipeBroadcastListener() {
  zbCloseHandleAndInvalidate(npblHandle);
  try {
    zbSetEventCloseAndNil(npblDieEvent);
  } catch (const Exception&) {
  }
}

// The thread is waited for before any destructor runs: it must hear of the
// end first.
void TzbNamedPipeBroadcastListener::BeforeDestruction() {
  Shutdown();
  TzbInitThread::BeforeDestruction();
}

void TzbNamedPipeBroadcastListener::Shutdown() {
  Terminate();
  zbLocalSetDieEvent(npblDieEvent);
  if (!Suspended()) WaitFor();
}

void TzbNamedPipeBroadcastListener::DoBeforeExecute() {
  npblDieEvent = zbLocalCreateDieEvent();
  if (npblDieEvent < 0) zbnpRaiseOSError(ClassName(), errno);
  const std::string name = ServerMailslotName(".", npblTransport->Port());
  int error = zbLocalObjectPath(name, zbRuntimeFolder(), npblPath);
  if (error == 0) error = zbLocalBind(npblPath, SOCK_DGRAM, npblTransport->nptpMode, 0, npblHandle);
  if (error != 0) zbnpRaiseOSError(ClassName() + std::string(" (") + name + ")", error);
}

void TzbNamedPipeBroadcastListener::InnerExecute() {
  const std::string computer = zbComputerName();
  npblAnswer = zbnpBuildMailslotAnswer(npblTransport->ServerName(), computer,
                                       npblTransport->ServerGUID().ToString(), zbVersionNumber);
  int sender = -1;
  if (zbLocalDatagramSocket(sender) != 0) sender = -1;
  const std::string folder = zbRuntimeFolder();
  while (!Terminated() && npblHandle >= 0) {
    uint8_t buffer[zbnpMailslotBufferSize] = {};
    size_t received = 0;
    const int error = zbLocalRecvPacket(npblHandle, buffer, zbnpMailslotMessageSize, npblDieEvent, -1, received);
    // A datagram longer than a mailslot message is dropped, as the
    // platform's mailslot drops it.
    if (error == EMSGSIZE) continue;
    if (error != 0) break;
    std::string client;
    if (!zbnpParseMailslotRequest(buffer, received, npblTransport->Port(), computer, client)) continue;
    std::string path;
    if (zbLocalObjectPath(client, folder, path) != 0 || sender < 0) continue;
    // A client that has gone is not there any more: nothing to do.
    if (zbLocalSendTo(sender, path, npblAnswer.data(), npblAnswer.size()) == 0)
      npblAnswered.fetch_add(1, std::memory_order_acq_rel);
  }
  if (sender >= 0) ::close(sender);
  zbCloseHandleAndInvalidate(npblHandle);
  zbLocalUnlink(npblPath);
}

// --- TzbNamedPipeBroadcastSenderThread --------------------------------------------------------

TzbNamedPipeBroadcastSenderThread::TzbNamedPipeBroadcastSenderThread(TzbNamedPipeTransport* aTransport,
                                                                     uint32_t aInterval,
                                                                     const std::string& aLocalMailSlot,
                                                                     const std::string& aRemoteMailSlot)
    : TzbInitThread(zbThreadPriorityNormal),
      npbstInterval(aInterval),
      npbstLocalMailSlot(aLocalMailSlot),
      npbstRemoteMailSlot(aRemoteMailSlot),
      npbstSuspendEvent(std::make_unique<TzbPlatformEvent>(true, true)),
      npbstTerminateEvent(std::make_unique<TzbPlatformEvent>(true, false)) {
  zbtName = ThreadName(aTransport, ClassName());
}

TzbNamedPipeBroadcastSenderThread::~TzbNamedPipeBroadcastSenderThread() {
  zbCloseHandleAndInvalidate(npbstMailSlotHandle);
}

void TzbNamedPipeBroadcastSenderThread::BeforeDestruction() {
  Shutdown();
  TzbInitThread::BeforeDestruction();
}

void TzbNamedPipeBroadcastSenderThread::SuspendSending() {
  if (npbstSuspendCount.fetch_add(1, std::memory_order_acq_rel) == 0) npbstSuspendEvent->Reset();
}

void TzbNamedPipeBroadcastSenderThread::ResumeSending() {
  if (npbstSuspendCount.fetch_sub(1, std::memory_order_acq_rel) == 1) npbstSuspendEvent->Set();
}

void TzbNamedPipeBroadcastSenderThread::Shutdown() {
  Terminate();
  npbstTerminateEvent->Set();
  npbstSuspendEvent->Set();
  if (!Suspended()) WaitFor();
}

void TzbNamedPipeBroadcastSenderThread::DoBeforeExecute() {
  if (const int error = zbLocalDatagramSocket(npbstMailSlotHandle))
    zbnpRaiseOSError(ClassName(), error);
}

void TzbNamedPipeBroadcastSenderThread::InnerExecute() {
  // The request target "\\*": the server mailslot of this machine, in each
  // folder a server may listen in.
  std::vector<std::string> targets;
  for (const std::string& folder : zbLocalSearchFolders()) {
    std::string path;
    if (zbLocalObjectPath(npbstRemoteMailSlot, folder, path) == 0) targets.push_back(path);
  }
  const std::string request = npbstLocalMailSlot + '\0';
  while (!Terminated()) {
    // Nobody listening is no error: servers come and go.
    for (const std::string& target : targets)
      (void)zbLocalSendTo(npbstMailSlotHandle, target, request.data(), request.size());
    npbstSuspendEvent->Wait(zbInfinite);
    if (Terminated()) break;
    npbstTerminateEvent->Wait(npbstInterval);
  }
}

// --- TzbNamedPipeBroadcastListenThread ---------------------------------------------------------

TzbNamedPipeBroadcastListenThread::TzbNamedPipeBroadcastListenThread(TzbNamedPipeTransport* aTransport,
                                                                     IzbBroadcastReplyHandler* aHandler,
                                                                     const std::string& aLocalMailSlot)
    : TzbInitThread(zbThreadPriorityNormal), npbltHandler(aHandler), npbltLocalMailSlot(aLocalMailSlot) {
  zbtName = ThreadName(aTransport, ClassName());
}

TzbNamedPipeBroadcastListenThread::~TzbNamedPipeBroadcastListenThread() {
  zbCloseHandleAndInvalidate(npbltMailSlotHandle);
  zbLocalUnlink(npbltLocalMailSlot);
}

void TzbNamedPipeBroadcastListenThread::BeforeDestruction() {
  Shutdown();
  TzbInitThread::BeforeDestruction();
}

void TzbNamedPipeBroadcastListenThread::Shutdown() {
  Terminate();
  if (!Suspended()) WaitFor();
}

void TzbNamedPipeBroadcastListenThread::DoBeforeExecute() {
  // Servers of other users answer here too.
  if (const int error = zbLocalBind(npbltLocalMailSlot, SOCK_DGRAM, 0666, 0, npbltMailSlotHandle))
    zbnpRaiseOSError(ClassName() + std::string(" (") + npbltLocalMailSlot + ")", error);
}

void TzbNamedPipeBroadcastListenThread::InnerExecute() {
  while (!Terminated()) {
    uint8_t buffer[zbnpMailslotBufferSize] = {};
    size_t received = 0;
    // The 200 ms read time-out bounds how long a stop waits.
    const int error = zbLocalRecvPacket(npbltMailSlotHandle, buffer, zbnpMailslotMessageSize, -1, 200, received);
    if (error != 0 || Terminated()) continue;
    std::string name, guid, version;
    zbnpParseMailslotAnswer(buffer, received, name, guid, version);
    try {
      TzbIntf<IzbBroadcastReply> reply(zbNew<TzbBroadcastReply>(name, guid, version));
      npbltHandler->ReplyReceived(reply.Get());
    } catch (const Exception&) {
      // An answer that is no server's (a bad GUID text) is dropped.
    }
  }
}

// --- TzbNamedPipeActiveBroadcast ---------------------------------------------------------------

TzbNamedPipeActiveBroadcast::TzbNamedPipeActiveBroadcast(TzbNamedPipeTransport* aTransport,
                                                         IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) {
  const std::string tail = zbnpMailslotPath(aTransport->Port()) + "Client\\" + std::to_string(::getpid()) + "_" +
                           std::to_string(gBroadcastNumber.fetch_add(1, std::memory_order_acq_rel) + 1);
  npabRequest = "\\\\" + zbComputerName() + tail;
  if (!aHandler) return;
  std::string path;
  const int error = zbLocalObjectPath("\\\\." + tail, zbRuntimeFolder(), path);
  if (error != 0) zbnpRaiseOSError("TzbNamedPipeActiveBroadcast", error);
  npabBroadcastListenThread.reset(zbNew<TzbNamedPipeBroadcastListenThread>(aTransport, aHandler, path));
  npabBroadcastSenderThread.reset(zbNew<TzbNamedPipeBroadcastSenderThread>(
      aTransport, aInterval, npabRequest, ServerMailslotName("*", aTransport->Port())));
}

TzbNamedPipeActiveBroadcast::~TzbNamedPipeActiveBroadcast() { Stop(); }

HRESULT TzbNamedPipeActiveBroadcast::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbActiveBroadcast>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

void TzbNamedPipeActiveBroadcast::Suspend() {
  std::lock_guard guard(npabLock);
  if (npabBroadcastSenderThread) npabBroadcastSenderThread->SuspendSending();
}

void TzbNamedPipeActiveBroadcast::Resume() {
  std::lock_guard guard(npabLock);
  if (npabBroadcastSenderThread) npabBroadcastSenderThread->ResumeSending();
}

void TzbNamedPipeActiveBroadcast::Stop() {
  std::unique_ptr<TzbNamedPipeBroadcastListenThread> listen;
  std::unique_ptr<TzbNamedPipeBroadcastSenderThread> sender;
  {
    std::lock_guard guard(npabLock);
    listen = std::move(npabBroadcastListenThread);
    sender = std::move(npabBroadcastSenderThread);
  }
  listen.reset();
  sender.reset();
}
