// UDP discovery of the Winsock transport: the server's answering threads
// and the client's sender and answer threads.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/zbllException.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "transport/zbtwWinsockTransport.h"

namespace {

constexpr int kWinsockTransportDiscoverySocketBuffer = 65535;

[[noreturn]] void WinsockTransportDiscoveryRaiseSocketCall(const std::string& aAction, int aError) {
  zbSetLastOSError(static_cast<uint32_t>(aError));
  zbRaiseLastOSError(aAction);
}

// The zero-terminated string at aData[aAt], within aLength; aAt moves past
// its zero (or to the end).
std::string NextString(const uint8_t* aData, size_t aLength, size_t& aAt) {
  const size_t start = aAt;
  while (aAt < aLength && aData[aAt] != 0) ++aAt;
  std::string text(reinterpret_cast<const char*>(aData) + start, aAt - start);
  if (aAt < aLength) ++aAt;
  return text;
}

bool SameAsciiText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && zbCompareTextAscii(a, b) == 0;
}

std::string WinsockTransportDiscoveryThreadName(TzbWinsockTransport* aTransport, const std::string& aClass, const std::string& aAddress) {
  return "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + aClass + " (" + aAddress + ")";
}

// "*" or a dotted address with aPort; anything else raises.
TzbSockAddrIn SocketAddress(const std::string& aAddress, uint16_t aPort) {
  TzbSockAddrIn address{};
  address.sin_family = AF_INET;
  if (aAddress == "*")
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  else if (!zbParseIPv4(aAddress, address.sin_addr))
    WinsockTransportDiscoveryRaiseSocketCall("[unknown]", EINVAL);
  address.sin_port = htons(aPort);
  return address;
}

}  // namespace

// --- Datagrams -------------------------------------------------------------------------

bool zbIsDiscoveryRequest(const uint8_t* aData, size_t aLength) noexcept {
  size_t at = 0;
  try {
    return SameAsciiText(NextString(aData, aLength, at), zbDiscoveryRequestText);
  } catch (...) {
    return false;
  }
}

std::string zbDiscoveryAnswer(const std::string& aServerName, const TGUID& aServerGUID) {
  std::string answer = zbDiscoveryAnswerPrefix + aServerName;
  answer += '\0';
  answer += aServerGUID.ToString();
  answer += '\0';
  answer += std::to_string(zbVersionNumber);
  answer += '\0';
  return answer;
}

bool zbReadDiscoveryAnswer(const uint8_t* aData, size_t aLength, std::string& aServerName, std::string& aGUIDText,
                           std::string& aVersionText) {
  size_t at = 0;
  const std::string first = NextString(aData, aLength, at);
  const std::string prefix = zbDiscoveryAnswerPrefix;
  if (first.size() < prefix.size() || !SameAsciiText(first.substr(0, prefix.size()), prefix)) return false;
  aServerName = first.substr(prefix.size());
  if (aServerName.empty()) return false;
  aGUIDText = NextString(aData, aLength, at);
  aVersionText = NextString(aData, aLength, at);
  return true;
}

// --- TzbWinsockBaseBroadcastThread --------------------------------------------------------

TzbWinsockBaseBroadcastThread::TzbWinsockBaseBroadcastThread(TzbWinsockTransport* aTransport,
                                                             const std::string& aAddress)
    : TzbInitThread(aTransport->BroadcastThreadPriority()), wsbbtTransport(aTransport), wsbbtAddressText(aAddress) {
  zbtName = WinsockTransportDiscoveryThreadName(aTransport, "TzbWinsockBaseBroadcastThread", aAddress);
}

TzbWinsockBaseBroadcastThread::~TzbWinsockBaseBroadcastThread() {
  zbCloseSocket(wsbbtHandle);
  if (wsbbtStarted) zbWinsockCleanup();
}

void TzbWinsockBaseBroadcastThread::BeforeDestruction() {
  Shutdown();
  TzbInitThread::BeforeDestruction();
}

uint16_t TzbWinsockBaseBroadcastThread::BroadcastPort() { return wsbbtTransport->Port(); }

void TzbWinsockBaseBroadcastThread::DoBeforeExecute() {
  // The port is the class's: known once the whole thread object is built.
  wsbbtAddr = SocketAddress(wsbbtAddressText, BroadcastPort());
  zbWinsockStartup();
  wsbbtStarted = true;
  wsbbtHandle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (wsbbtHandle < 0) WinsockTransportDiscoveryRaiseSocketCall("socket", errno);
  try {
    auto check = [](const char* aCall, int aError) {
      if (aError != 0) WinsockTransportDiscoveryRaiseSocketCall(aCall, aError);
    };
    int reuse = 0;
    check("getsockopt", zbGetSocketOption(wsbbtHandle, SOL_SOCKET, SO_REUSEADDR, reuse));
    if (reuse == 0) check("setsockopt", zbSetSocketOption(wsbbtHandle, SOL_SOCKET, SO_REUSEADDR, 1));
    TzbSockAddrIn bound = wsbbtAddr;
    if (BindWildcard()) {
      // A socket bound to a unicast address never hears a broadcast: bind
      // every address and tell by the packet's destination what is ours.
      bound.sin_addr.s_addr = htonl(INADDR_ANY);
      check("setsockopt", zbSetSocketOption(wsbbtHandle, IPPROTO_IP, IP_PKTINFO, 1));
    }
    if (::bind(wsbbtHandle, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0)
      WinsockTransportDiscoveryRaiseSocketCall("bind", errno);
    check("ioctlsocket", zbSetBlocking(wsbbtHandle, true));
    (void)zbSetLinger(wsbbtHandle, true, 0);
    check("setsockopt", zbSetSocketOption(wsbbtHandle, SOL_SOCKET, SO_SNDBUF, kWinsockTransportDiscoverySocketBuffer));
    check("setsockopt", zbSetSocketOption(wsbbtHandle, SOL_SOCKET, SO_RCVBUF, kWinsockTransportDiscoverySocketBuffer));
  } catch (...) {
    zbCloseSocket(wsbbtHandle);
    zbWinsockCleanup();
    wsbbtStarted = false;
    throw;
  }
}

void TzbWinsockBaseBroadcastThread::InnerExecute() {
  uint8_t buffer[zbDiscoveryBufferSize];
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))];
  while (!Terminated() && wsbbtHandle >= 0) {
    bool woken = false;
    CallHandled([&] {
      const TzbSocketWait wait = zbWaitSocket(wsbbtHandle, POLLIN, &wsbbtWakeup, -1);
      if (wait == TzbSocketWait::Woken) {
        woken = true;
        return;
      }
      if (wait == TzbSocketWait::Failed) WinsockTransportDiscoveryRaiseSocketCall("recvfrom", errno);
      std::memset(buffer, 0, sizeof buffer);
      TzbSockAddrIn sender{};
      iovec iov{buffer, zbDiscoveryReceiveSize};
      msghdr msg{};
      msg.msg_name = &sender;
      msg.msg_namelen = sizeof sender;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t got = ::recvmsg(wsbbtHandle, &msg, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        WinsockTransportDiscoveryRaiseSocketCall("recvfrom", errno);
      }
      if (msg.msg_namelen == 0) return;
      in_pktinfo packet{};
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
          std::memcpy(&packet, CMSG_DATA(c), sizeof packet);
      DatagramReceived(buffer, static_cast<size_t>(got), sender, packet);
    });
    if (woken) break;
  }
  zbCloseSocket(wsbbtHandle);
}

void TzbWinsockBaseBroadcastThread::Shutdown() {
  Terminate();
  wsbbtWakeup.Signal();
  if (!Suspended() && !Finished()) WaitFor();
}

// --- TzbWinsockServerBroadcastThread ------------------------------------------------------

TzbWinsockServerBroadcastThread::TzbWinsockServerBroadcastThread(TzbWinsockTransport* aTransport,
                                                                 const std::string& aAddress)
    : TzbWinsockBaseBroadcastThread(aTransport, aAddress),
      wssbtAnswer(zbDiscoveryAnswer(aTransport->ServerName(), aTransport->ServerGUID())),
      wssbtWildcard(aAddress == "*") {
  zbtName = WinsockTransportDiscoveryThreadName(aTransport, ClassName(), aAddress);
  in_addr address{};
  if (!wssbtWildcard && zbParseIPv4(aAddress, address))
    (void)zbFindIPv4Interface(address.s_addr, wssbtInterface, wssbtBroadcast);
}

bool TzbWinsockServerBroadcastThread::ForThisAddress(const in_pktinfo& aPacket) const {
  if (wssbtWildcard) return true;
  const uint32_t to = aPacket.ipi_addr.s_addr;
  if (to == wsbbtAddr.sin_addr.s_addr) return true;
  // A broadcast counts when it came on this address's interface.
  const bool broadcast = to == htonl(INADDR_BROADCAST) || (wssbtBroadcast != 0 && to == wssbtBroadcast);
  return broadcast && wssbtInterface != 0 && aPacket.ipi_ifindex == wssbtInterface;
}

void TzbWinsockServerBroadcastThread::DatagramReceived(const uint8_t* aData, size_t aLength,
                                                       const TzbSockAddrIn& aSender, const in_pktinfo& aPacket) {
  if (!zbIsDiscoveryRequest(aData, aLength) || !ForThisAddress(aPacket)) return;
  TzbSockAddrIn target = aSender;
  target.sin_port = htons(static_cast<uint16_t>(wsbbtTransport->Port() + 1));
  // The answer leaves from the address the request came to, so that the
  // client records the address that serves it.
  in_pktinfo from{};
  from.ipi_spec_dst = wssbtWildcard ? aPacket.ipi_spec_dst : wsbbtAddr.sin_addr;
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  iovec iov{const_cast<char*>(wssbtAnswer.data()), wssbtAnswer.size()};
  msghdr msg{};
  msg.msg_name = &target;
  msg.msg_namelen = sizeof target;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (from.ipi_spec_dst.s_addr != 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof from);
    std::memcpy(CMSG_DATA(c), &from, sizeof from);
  }
  for (int i = 0; i < 2; ++i)
    if (::sendmsg(wsbbtHandle, &msg, MSG_NOSIGNAL) < 0) WinsockTransportDiscoveryRaiseSocketCall("sendto", errno);
}

// --- TzbWinsockBroadcastListenThread -------------------------------------------------------

TzbWinsockBroadcastListenThread::TzbWinsockBroadcastListenThread(TzbWinsockTransport* aTransport,
                                                                 const std::string& aAddress,
                                                                 IzbBroadcastReplyHandler* aHandler)
    : TzbWinsockBaseBroadcastThread(aTransport, aAddress), wsbltHandler(aHandler) {
  zbtName = WinsockTransportDiscoveryThreadName(aTransport, ClassName(), aAddress);
}

uint16_t TzbWinsockBroadcastListenThread::BroadcastPort() {
  return static_cast<uint16_t>(wsbbtTransport->Port() + 1);
}

void TzbWinsockBroadcastListenThread::DatagramReceived(const uint8_t* aData, size_t aLength,
                                                       const TzbSockAddrIn& aSender, const in_pktinfo&) {
  std::string name;
  std::string guid;
  std::string version;
  if (!zbReadDiscoveryAnswer(aData, aLength, name, guid, version)) return;
  TzbIntf<IzbBroadcastReply> reply(
      zbNew<TzbBroadcastReply>(name + "@" + zbIPv4ToText(aSender.sin_addr.s_addr), guid, version));
  if (wsbltHandler) wsbltHandler->ReplyReceived(reply.Get());
}

// --- TzbWinsockBroadcastSenderThread -------------------------------------------------------

TzbWinsockBroadcastSenderThread::TzbWinsockBroadcastSenderThread(TzbWinsockTransport* aTransport,
                                                                 const std::string& aAddress, uint32_t aInterval)
    : TzbInitThread(aTransport->BroadcastThreadPriority()),
      wsbstTransport(aTransport),
      wsbstAddr(SocketAddress(aAddress, aTransport->Port())),
      wsbstTarget(SocketAddress(aTransport->BroadcastAddress(), aTransport->Port())),
      wsbstInterval(aInterval) {
  zbtName = WinsockTransportDiscoveryThreadName(aTransport, ClassName(), aAddress);
}

TzbWinsockBroadcastSenderThread::~TzbWinsockBroadcastSenderThread() {
  zbCloseSocket(wsbstHandle);
  if (wsbstStarted) zbWinsockCleanup();
}

void TzbWinsockBroadcastSenderThread::BeforeDestruction() {
  Terminate();
  TzbInitThread::BeforeDestruction();
}

void TzbWinsockBroadcastSenderThread::TerminatedSet() {
  // Neither wait may hold the thread once it is terminated.
  std::lock_guard guard(wsbstLock);
  wsbstChanged.notify_all();
}

void TzbWinsockBroadcastSenderThread::SuspendSending() {
  std::lock_guard guard(wsbstLock);
  ++wsbstSuspendCount;
  wsbstChanged.notify_all();
}

void TzbWinsockBroadcastSenderThread::ResumeSending() {
  std::lock_guard guard(wsbstLock);
  --wsbstSuspendCount;
  wsbstChanged.notify_all();
}

void TzbWinsockBroadcastSenderThread::DoBeforeExecute() {
  zbWinsockStartup();
  wsbstStarted = true;
  wsbstHandle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (wsbstHandle < 0) WinsockTransportDiscoveryRaiseSocketCall("socket", errno);
  int reuse = 0;
  if (zbGetSocketOption(wsbstHandle, SOL_SOCKET, SO_REUSEADDR, reuse) == 0 && reuse == 0)
    (void)zbSetSocketOption(wsbstHandle, SOL_SOCKET, SO_REUSEADDR, 1);
  if (::bind(wsbstHandle, reinterpret_cast<const sockaddr*>(&wsbstAddr), sizeof wsbstAddr) != 0) {
    const int error = errno;
    zbCloseSocket(wsbstHandle);
    WinsockTransportDiscoveryRaiseSocketCall("bind", error);
  }
  (void)zbSetBlocking(wsbstHandle, true);
  (void)zbSetSocketOption(wsbstHandle, SOL_SOCKET, SO_BROADCAST, 1);
  (void)zbSetLinger(wsbstHandle, true, 0);
  (void)zbSetSocketOption(wsbstHandle, SOL_SOCKET, SO_SNDBUF, kWinsockTransportDiscoverySocketBuffer);
  (void)zbSetSocketOption(wsbstHandle, SOL_SOCKET, SO_RCVBUF, kWinsockTransportDiscoverySocketBuffer);
}

void TzbWinsockBroadcastSenderThread::InnerExecute() {
  const size_t length = std::strlen(zbDiscoveryRequestText) + 1;
  while (!Terminated()) {
    // A failed request is dropped: the next interval tries again.
    if (::sendto(wsbstHandle, zbDiscoveryRequestText, length, MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&wsbstTarget), sizeof wsbstTarget) >= 0)
      wsbstSent.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock lock(wsbstLock);
    wsbstHeld.store(wsbstSuspendCount > 0, std::memory_order_release);
    wsbstChanged.wait(lock, [this] { return wsbstSuspendCount <= 0 || Terminated(); });
    wsbstHeld.store(false, std::memory_order_release);
    wsbstChanged.wait_for(lock, std::chrono::milliseconds(wsbstInterval), [this] { return Terminated(); });
  }
  zbCloseSocket(wsbstHandle);
}

// --- TzbWinsockActiveBroadcast ---------------------------------------------------------------

TzbWinsockActiveBroadcast::TzbWinsockActiveBroadcast(TzbWinsockTransport* aTransport,
                                                     IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) {
  TStringList addresses;
  aTransport->GetBoundAddresses(addresses);
  try {
    wsabBroadcastListenThread = zbNew<TzbWinsockBroadcastListenThread>(aTransport, "*", aHandler);
    for (int i = 0; i < addresses.Count(); ++i) {
      auto* sender = zbNew<TzbWinsockBroadcastSenderThread>(aTransport, addresses.Strings(i), aInterval);
      std::lock_guard guard(wsabLock);
      wsabBroadcastSenderThreads.push_back(sender);
    }
  } catch (...) {
    Stop();
    throw;
  }
}

TzbWinsockActiveBroadcast::~TzbWinsockActiveBroadcast() { Stop(); }

HRESULT TzbWinsockActiveBroadcast::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbActiveBroadcast>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

void TzbWinsockActiveBroadcast::Suspend() {
  std::lock_guard guard(wsabLock);
  for (TzbWinsockBroadcastSenderThread* sender : wsabBroadcastSenderThreads) sender->SuspendSending();
}

void TzbWinsockActiveBroadcast::Resume() {
  std::lock_guard guard(wsabLock);
  for (TzbWinsockBroadcastSenderThread* sender : wsabBroadcastSenderThreads) sender->ResumeSending();
}

void TzbWinsockActiveBroadcast::Stop() {
  TzbWinsockBroadcastListenThread* listen = nullptr;
  std::vector<TzbWinsockBroadcastSenderThread*> senders;
  {
    std::lock_guard guard(wsabLock);
    listen = std::exchange(wsabBroadcastListenThread, nullptr);
    senders.swap(wsabBroadcastSenderThreads);
  }
  delete listen;
  for (TzbWinsockBroadcastSenderThread* sender : senders) delete sender;
}

int32_t TzbWinsockActiveBroadcast::SenderCount() {
  std::lock_guard guard(wsabLock);
  return static_cast<int32_t>(wsabBroadcastSenderThreads.size());
}

int32_t TzbWinsockActiveBroadcast::Sent() {
  std::lock_guard guard(wsabLock);
  int32_t sent = 0;
  for (TzbWinsockBroadcastSenderThread* sender : wsabBroadcastSenderThreads) sent += sender->Sent();
  return sent;
}

int32_t TzbWinsockActiveBroadcast::Held() {
  std::lock_guard guard(wsabLock);
  int32_t held = 0;
  for (TzbWinsockBroadcastSenderThread* sender : wsabBroadcastSenderThreads) held += sender->Held() ? 1 : 0;
  return held;
}
