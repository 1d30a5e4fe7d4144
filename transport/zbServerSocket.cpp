#include "transport/zbServerSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "foundation/memory/zbllMemoryManager.h"
#include "platform/zbRtl.h"
#include "foundation/zbllUtils.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"

namespace {

constexpr int32_t kStreamChunk = 4096;
constexpr int32_t kLargestBacklog = INT32_MAX;

}  // namespace

void zbRaiseSocketError(int aErrno, const char* aOperation) {
  throw EzbSocketError("Windows socket error: %s (%d), on API '%s'",
                       {zbSysErrorMessage(static_cast<uint32_t>(aErrno)), static_cast<int64_t>(aErrno),
                        std::string(aOperation)});
}

// --- TzbCustomWinSocket -------------------------------------------------------------------

TzbCustomWinSocket::TzbCustomWinSocket(int aSocket) : cwsSocket(aSocket) {
  zbSocketStartup();
  cwsAddr.sin_family = AF_INET;
  cwsAddr.sin_addr.s_addr = htonl(INADDR_ANY);
  cwsConnected.store(aSocket >= 0, std::memory_order_release);
}

TzbCustomWinSocket::~TzbCustomWinSocket() {
  cwsOnSocketEvent = nullptr;
  try {
    if (Connected()) Disconnect(cwsSocket);
  } catch (...) {
  }
  if (cwsSocket >= 0) ::close(cwsSocket);
  zbSocketCleanup();
}

void TzbCustomWinSocket::SignalEvent(TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent) {
  if (cwsOnSocketEvent) cwsOnSocketEvent(this, aSocket, aEvent);
}

void TzbCustomWinSocket::SignalError(TzbCustomWinSocket* aSocket, TzbErrorEvent aErrorEvent, int32_t& aErrorCode) {
  if (cwsOnErrorEvent) cwsOnErrorEvent(this, aSocket, aErrorEvent, aErrorCode);
}

void TzbCustomWinSocket::CheckSocketResult(int aResult, const char* aOperation) {
  if (aResult == 0) return;
  const int error = errno;
  if (zbSocketErrorNumber(static_cast<uint32_t>(error)) == zbWsaWouldBlock) return;
  zbRaiseSocketError(error, aOperation);
}

uint32_t TzbCustomWinSocket::LookupName(const std::string& aName) { return zbLookupIPv4(aName); }

uint16_t TzbCustomWinSocket::LookupService(const std::string& aService) {
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (::getservbyname_r(aService.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) != 0 || !found) return 0;
  return ntohs(static_cast<uint16_t>(found->s_port));
}

void TzbCustomWinSocket::PrepareSocket(const std::string& aName, const std::string& aAddress,
                                       const std::string& aService, uint16_t aPort, bool aClient) {
  cwsSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (cwsSocket < 0) throw EzbSocketError("Can't create new socket");
  try {
    SignalEvent(this, seLookup);
    TzbSockAddrIn address{};
    address.sin_family = AF_INET;
    if (!aName.empty()) {
      address.sin_addr.s_addr = LookupName(aName);
    } else if (!aAddress.empty()) {
      if (!zbParseIPv4(aAddress, address.sin_addr)) address.sin_addr.s_addr = htonl(INADDR_NONE);
    } else if (aClient) {
      throw EzbSocketError("No address specified");
    } else {
      address.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    address.sin_port = htons(!aService.empty() ? LookupService(aService) : aPort);
    cwsAddr = address;
  } catch (...) {
    Disconnect(cwsSocket);
    if (cwsSocket >= 0) zbCloseHandleAndInvalidate(cwsSocket);
    throw;
  }
}

void TzbCustomWinSocket::Open(const std::string& aName, const std::string& aAddress, const std::string& aService,
                              uint16_t aPort) {
  if (Connected()) throw EzbSocketError("Socket already open");
  PrepareSocket(aName, aAddress, aService, aPort, true);
  try {
    CheckSocketResult(zbSetBlocking(cwsSocket, true) == 0 ? 0 : -1, "ioctlsocket");
    SignalEvent(this, seConnecting);
    CheckSocketResult(::connect(cwsSocket, reinterpret_cast<const sockaddr*>(&cwsAddr), sizeof cwsAddr), "connect");
    cwsConnected.store(cwsSocket >= 0, std::memory_order_release);
    SignalEvent(this, seConnect);
  } catch (...) {
    cwsConnected.store(true, std::memory_order_release);
    Disconnect(cwsSocket);
    throw;
  }
}

void TzbCustomWinSocket::Listen(const std::string& aName, const std::string& aAddress, const std::string& aService,
                                uint16_t aPort, int32_t aQueueSize) {
  if (Connected()) throw EzbSocketError("Can't listen on an open socket");
  PrepareSocket(aName, aAddress, aService, aPort, false);
  try {
    (void)zbSetSocketOption(cwsSocket, SOL_SOCKET, SO_REUSEADDR, 1);
    CheckSocketResult(::bind(cwsSocket, reinterpret_cast<const sockaddr*>(&cwsAddr), sizeof cwsAddr), "bind");
    CheckSocketResult(zbSetBlocking(cwsSocket, true) == 0 ? 0 : -1, "ioctlsocket");
    SignalEvent(this, seListen);
    // The system caps the backlog at its own largest.
    CheckSocketResult(::listen(cwsSocket, std::min(aQueueSize, kLargestBacklog)), "listen");
    cwsConnected.store(true, std::memory_order_release);
  } catch (...) {
    cwsConnected.store(true, std::memory_order_release);
    Disconnect(cwsSocket);
    throw;
  }
}

void TzbCustomWinSocket::Close() { Disconnect(cwsSocket); }

void TzbCustomWinSocket::Disconnect(int aSocket) {
  std::lock_guard guard(cwsSocketLock);
  if (aSocket < 0 || aSocket != cwsSocket) return;
  SignalEvent(this, seDisconnect);
  const int result = ::close(std::exchange(cwsSocket, -1));
  cwsAddr = TzbSockAddrIn{};
  cwsAddr.sin_family = AF_INET;
  cwsConnected.store(false, std::memory_order_release);
  cwsSendStream.reset();
  cwsDropAfterSend = false;
  CheckSocketResult(result, "closesocket");
}

void TzbCustomWinSocket::Read(int aSocket) {
  if (aSocket >= 0 && aSocket == cwsSocket) SignalEvent(this, seRead);
}

void TzbCustomWinSocket::Write(int aSocket) {
  if (aSocket < 0 || aSocket != cwsSocket) return;
  if (!SendPendingStream()) SignalEvent(this, seWrite);
}

int32_t TzbCustomWinSocket::SendBuf(const void* aBuf, int32_t aCount) {
  std::lock_guard guard(cwsSocketLock);
  if (!Connected() || aCount <= 0) return 0;
  const ssize_t sent = ::send(cwsSocket, aBuf, static_cast<size_t>(aCount), MSG_NOSIGNAL);
  if (sent < 0) {
    int32_t error = errno;
    if (zbSocketErrorNumber(static_cast<uint32_t>(error)) != zbWsaWouldBlock) {
      SignalError(this, eeSend, error);
      Disconnect(cwsSocket);
      if (error != 0) zbRaiseSocketError(error, "send");
    }
    return -1;
  }
  return static_cast<int32_t>(sent);
}

int32_t TzbCustomWinSocket::SendAnsiText(const std::string& aText) {
  return SendBuf(aText.data(), static_cast<int32_t>(aText.size()));
}

int32_t TzbCustomWinSocket::SendUnicodeText(const std::u16string& aText) {
  return SendBuf(aText.data(), static_cast<int32_t>(aText.size() * 2));
}

bool TzbCustomWinSocket::SendStream(std::unique_ptr<TStream>& aStream) {
  {
    std::lock_guard guard(cwsSocketLock);
    if (cwsSendStream) return false;
    cwsSendStream = std::move(aStream);
  }
  return SendPendingStream();
}

bool TzbCustomWinSocket::SendStreamThenDrop(std::unique_ptr<TStream>& aStream) {
  {
    std::lock_guard guard(cwsSocketLock);
    if (cwsSendStream) return false;
    cwsDropAfterSend = true;
  }
  const bool sent = SendStream(aStream);
  if (!sent) {
    std::lock_guard guard(cwsSocketLock);
    cwsDropAfterSend = false;
  }
  return sent;
}

bool TzbCustomWinSocket::SendPendingStream() {
  std::lock_guard guard(cwsSocketLock);
  if (!cwsSendStream || cwsSocket < 0 || !Connected()) return false;
  uint8_t buffer[kStreamChunk];
  for (;;) {
    const int32_t start = cwsSendStream->Position();
    const int32_t read = cwsSendStream->Read(buffer, kStreamChunk);
    if (read <= 0) break;
    int32_t done = 0;
    while (done < read) {
      const ssize_t sent = ::send(cwsSocket, buffer + done, static_cast<size_t>(read - done), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        int32_t error = errno;
        if (zbSocketErrorNumber(static_cast<uint32_t>(error)) == zbWsaWouldBlock) {
          cwsSendStream->SetPosition(start + done);
          return true;
        }
        SignalError(this, eeSend, error);
        Disconnect(cwsSocket);
        return true;
      }
      done += static_cast<int32_t>(sent);
    }
    if (cwsSendStream->Position() >= cwsSendStream->Size()) break;
  }
  const bool drop = cwsDropAfterSend;
  cwsDropAfterSend = false;
  cwsSendStream.reset();
  if (drop) Disconnect(cwsSocket);
  return true;
}

int32_t TzbCustomWinSocket::ReceiveBuf(void* aBuf, int32_t aCount, bool aPeek) {
  std::lock_guard guard(cwsSocketLock);
  if (!Connected()) return 0;
  if (aCount == -1) {
    int waiting = 0;
    return ::ioctl(cwsSocket, FIONREAD, &waiting) == 0 ? waiting : 0;
  }
  if (aCount <= 0) return 0;
  const ssize_t got = ::recv(cwsSocket, aBuf, static_cast<size_t>(aCount), aPeek ? MSG_PEEK : 0);
  if (got < 0) {
    int32_t error = errno;
    if (zbSocketErrorNumber(static_cast<uint32_t>(error)) != zbWsaWouldBlock) {
      SignalError(this, eeReceive, error);
      Disconnect(cwsSocket);
      if (error != 0) zbRaiseSocketError(error, "recv");
    }
    return -1;
  }
  return static_cast<int32_t>(got);
}

int32_t TzbCustomWinSocket::ReceiveLength() { return ReceiveBuf(nullptr, -1); }

std::string TzbCustomWinSocket::ReceiveAnsiText(bool aPeek) {
  std::string text(static_cast<size_t>(std::max(ReceiveLength(), 0)), '\0');
  if (text.empty()) return text;
  const int32_t got = ReceiveBuf(text.data(), static_cast<int32_t>(text.size()), aPeek);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

std::u16string TzbCustomWinSocket::ReceiveUnicodeText(bool aPeek) {
  std::u16string text(static_cast<size_t>(std::max(ReceiveLength(), 0) / 2), u'\0');
  if (text.empty()) return text;
  const int32_t got = ReceiveBuf(text.data(), static_cast<int32_t>(text.size() * 2), aPeek);
  text.resize(static_cast<size_t>(std::max(got, 0) / 2));
  return text;
}

std::string TzbCustomWinSocket::LocalAddress() {
  std::lock_guard guard(cwsSocketLock);
  TzbSockAddrIn address{};
  socklen_t length = sizeof address;
  if (cwsSocket < 0 || ::getsockname(cwsSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return zbIPv4ToText(address.sin_addr.s_addr);
}

std::string TzbCustomWinSocket::LocalHost() {
  std::lock_guard guard(cwsSocketLock);
  if (cwsSocket < 0) return {};
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

int32_t TzbCustomWinSocket::LocalPort() {
  std::lock_guard guard(cwsSocketLock);
  TzbSockAddrIn address{};
  socklen_t length = sizeof address;
  if (cwsSocket < 0 || ::getsockname(cwsSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

std::string TzbCustomWinSocket::RemoteHost() {
  std::lock_guard guard(cwsSocketLock);
  if (!Connected()) return {};
  TzbSockAddrIn address{};
  socklen_t length = sizeof address;
  CheckSocketResult(::getpeername(cwsSocket, reinterpret_cast<sockaddr*>(&address), &length), "getpeername");
  char host[NI_MAXHOST] = {};
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
    return {};
  return host;
}

std::string TzbCustomWinSocket::RemoteAddress() {
  std::lock_guard guard(cwsSocketLock);
  if (!Connected()) return {};
  TzbSockAddrIn address{};
  socklen_t length = sizeof address;
  CheckSocketResult(::getpeername(cwsSocket, reinterpret_cast<sockaddr*>(&address), &length), "getpeername");
  return zbIPv4ToText(address.sin_addr.s_addr);
}

int32_t TzbCustomWinSocket::RemotePort() {
  std::lock_guard guard(cwsSocketLock);
  if (!Connected()) return 0;
  TzbSockAddrIn address{};
  socklen_t length = sizeof address;
  if (::getpeername(cwsSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

TzbSockAddrIn TzbCustomWinSocket::RemoteAddr() {
  std::lock_guard guard(cwsSocketLock);
  TzbSockAddrIn address{};
  socklen_t length = sizeof address;
  if (!Connected() || ::getpeername(cwsSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return address;
}

// --- TzbServerClientWinSocket -------------------------------------------------------------

TzbServerClientWinSocket::TzbServerClientWinSocket(int aSocket, TzbServerWinSocket* aServerWinSocket)
    : TzbCustomWinSocket(aSocket), scwsServerWinSocket(aServerWinSocket) {
  {
    std::lock_guard guard(aServerWinSocket->swsListLock);
    aServerWinSocket->swsConnections.push_back(this);
  }
  // No thread serves it yet: its connect goes to the server directly (on
  // the accept thread); the thread that takes it reroutes its events.
  SetOnSocketEvent([aServerWinSocket](TObject*, TzbCustomWinSocket* aClient, TzbSocketEvent aEvent) {
    aServerWinSocket->DispatchClientEvent(nullptr, aClient, aEvent);
  });
  SetOnErrorEvent([aServerWinSocket](TObject*, TzbCustomWinSocket* aClient, TzbErrorEvent aErrorEvent,
                                     int32_t& aCode) {
    aServerWinSocket->DispatchClientError(nullptr, aClient, aErrorEvent, aCode);
  });
  if (Connected()) SignalEvent(this, seConnect);
}

TzbServerClientWinSocket::~TzbServerClientWinSocket() {
  std::lock_guard guard(scwsServerWinSocket->swsListLock);
  auto& list = scwsServerWinSocket->swsConnections;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// --- TzbServerClientThread ----------------------------------------------------------------

TzbServerClientThread::TzbServerClientThread(bool aCreateSuspended, TzbServerClientWinSocket* aSocket)
    : TzbThread(aCreateSuspended, zbThreadPriorityAboveNormal) {
  zbtName = ClassName();
  if (aSocket) {
    std::lock_guard guard(aSocket->ServerWinSocket()->swsListLock);
    AssignSocket(aSocket);
  }
}

TzbServerClientThread::~TzbServerClientThread() = default;

void TzbServerClientThread::BeforeDestruction() {
  Terminate();
  TzbThread::BeforeDestruction();
}

void TzbServerClientThread::Wake() {
  {
    std::lock_guard guard(sctEventLock);
    sctEvent = true;
    sctEventChanged.notify_all();
  }
  sctWakeup.Signal();
}

void TzbServerClientThread::AssignSocket(TzbServerClientWinSocket* aSocket) {
  sctClientSocket = aSocket;
  if (!aSocket) return;
  TzbServerWinSocket* server = aSocket->ServerWinSocket();
  sctServerSocket = server;
  auto& threads = server->swsActiveThreads;
  if (std::find(threads.begin(), threads.end(), this) == threads.end()) {
    threads.push_back(this);
    sctOwnedByServer = true;
    SetKeepInCache(server->ThreadCacheSize() >= static_cast<int32_t>(threads.size()));
  }
  aSocket->SetOnSocketEvent([this](TObject*, TzbCustomWinSocket* aClient, TzbSocketEvent aEvent) {
    if (sctServerSocket) sctServerSocket->DispatchClientEvent(this, aClient, aEvent);
  });
  aSocket->SetOnErrorEvent([this](TObject*, TzbCustomWinSocket* aClient, TzbErrorEvent aErrorEvent, int32_t& aCode) {
    if (sctServerSocket) sctServerSocket->DispatchClientError(this, aClient, aErrorEvent, aCode);
  });
  Wake();
}

bool TzbServerClientThread::EndConnection() {
  TzbServerClientWinSocket* socket = nullptr;
  TzbServerWinSocket* server = sctServerSocket;
  if (!server) return false;
  // A stop closes the connections still open, which their disconnect
  // handlers hear of on this thread.
  if (Terminated() && sctClientSocket && sctClientSocket->Connected()) {
    try {
      sctClientSocket->Close();
    } catch (Exception&) {
      // Closing a socket the stop ends anyway.
    }
  }
  bool keep = false;
  {
    std::lock_guard guard(server->swsListLock);
    socket = std::exchange(sctClientSocket, nullptr);
    keep = !Terminated() && KeepInCache();
    // Leaving the list under the lock: nobody hands a client to a thread
    // that is about to end.
    if (!keep) {
      auto& threads = server->swsActiveThreads;
      threads.erase(std::remove(threads.begin(), threads.end(), this), threads.end());
    }
  }
  delete socket;
  return keep;
}

void TzbServerClientThread::ReportException(Exception& E) {
  SetKeepInCache(false);
  TzbServerClientWinSocket* socket = sctClientSocket;
  if (!socket || !socket->ReportExceptions()) return;
  // Nothing here can show it: it is kept while the thread reports it.
  sctException = std::current_exception();
  (void)E;
  sctException = nullptr;
}

void TzbServerClientThread::ServeClient() {
  TzbServerClientWinSocket* socket = sctClientSocket;
  while (!Terminated() && socket && socket->Connected()) {
    const TzbSocketWait wait = zbWaitSocket(socket->SocketHandle(), POLLIN, &sctWakeup, -1);
    if (wait == TzbSocketWait::Woken) {
      sctWakeup.Reset();
      continue;
    }
    if (wait != TzbSocketWait::Ready || Terminated()) break;
    // Readable with nothing waiting: the peer closed.
    if (socket->ReceiveLength() <= 0) break;
    RaiseServerEvent(socket, seRead);
    if (Terminated() || !socket->Connected()) break;
    if (zbWaitSocket(socket->SocketHandle(), POLLOUT, nullptr, 1) == TzbSocketWait::Ready && !Terminated())
      RaiseServerEvent(socket, seWrite);
  }
}

void TzbServerClientThread::RaiseServerEvent(TzbServerClientWinSocket* aSocket, TzbSocketEvent aEvent) {
  TzbServerWinSocket* server = sctServerSocket;
  if (!server) return;
  if (server->SynchronizeEvents())
    zbCallInMainThread([&] { server->SignalEvent(aSocket, aEvent); });
  else
    server->SignalEvent(aSocket, aEvent);
}

void TzbServerClientThread::DoExecute() {
  TzbServerWinSocket* server = sctServerSocket;
  if (server && server->swsOnThreadStart) server->swsOnThreadStart(server, this);
  for (;;) {
    {
      std::unique_lock lock(sctEventLock);
      sctEventChanged.wait(lock, [this] { return sctEvent; });
      sctEvent = false;
    }
    server = sctServerSocket;
    if (!Terminated() && sctClientSocket) {
      try {
        ServeClient();
      } catch (Exception& e) {
        ReportException(e);
      }
    }
    if (!sctClientSocket && !Terminated()) continue;  // woken without a client
    if (!EndConnection()) break;
  }
  if (server && server->swsOnThreadEnd) server->swsOnThreadEnd(server, this);
  if (server) server->ThreadEnded(this);
}

// --- TzbServerAcceptThread ----------------------------------------------------------------

TzbServerAcceptThread::TzbServerAcceptThread(bool aCreateSuspended, TzbServerWinSocket* aSocket)
    : TzbThread(aCreateSuspended, aSocket->AcceptPriority()), satServerSocket(aSocket) {
  zbtName = ClassName();
}

void TzbServerAcceptThread::DoExecute() {
  while (!Terminated()) {
    try {
      satServerSocket->Accept(satServerSocket->SocketHandle());
    } catch (Exception&) {
      // One failed accept ends nothing but itself.
    }
  }
}

// --- TzbServerWinSocket -------------------------------------------------------------------

TzbServerWinSocket::TzbServerWinSocket(int aSocket) : TzbCustomWinSocket(aSocket) {}

TzbServerWinSocket::~TzbServerWinSocket() {
  try {
    if (Connected()) Disconnect(cwsSocket);
  } catch (...) {
  }
  ReapThreads();
}

void TzbServerWinSocket::Listen(const std::string& aName, const std::string& aAddress, const std::string& aService,
                                uint16_t aPort, int32_t aQueueSize) {
  TzbCustomWinSocket::Listen(aName, aAddress, aService, aPort, aQueueSize);
  if (!Connected()) return;
  swsAcceptWakeup.Reset();
  swsServerAcceptThread = zbNew<TzbServerAcceptThread>(false, this);
}

void TzbServerWinSocket::Accept(int aSocket) {
  const TzbSocketWait wait = zbWaitSocket(aSocket, POLLIN, &swsAcceptWakeup, -1);
  if (wait == TzbSocketWait::Woken) return;
  if (wait == TzbSocketWait::Failed) zbRaiseSocketError(errno, "accept");
  const int client = ::accept4(aSocket, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  ReapThreads();
  if (const int32_t limit = MaxConnections(); limit > 0) {
    const int32_t open = ActiveConnections();
    if (open >= limit) {
      ::close(client);
      if (swsOnRefused) swsOnRefused(open);
      return;
    }
  }
  TzbServerClientWinSocket* socket = nullptr;
  if (swsOnGetSocket) swsOnGetSocket(this, client, socket);
  if (!socket) socket = new TzbServerClientWinSocket(client, this);
  SignalEvent(socket, seAccept);
  GetServerThread(socket);
}

TzbServerClientThread* TzbServerWinSocket::DoCreateThread(TzbServerClientWinSocket* aClientSocket) {
  return zbNew<TzbServerClientThread>(false, aClientSocket);
}

TzbServerClientThread* TzbServerWinSocket::GetServerThread(TzbServerClientWinSocket* aClientSocket) {
  {
    std::lock_guard guard(swsListLock);
    for (TzbServerClientThread* thread : swsActiveThreads)
      if (!thread->sctClientSocket) {
        thread->AssignSocket(aClientSocket);
        return thread;
      }
  }
  TzbServerClientThread* thread = nullptr;
  if (swsOnGetThread) swsOnGetThread(this, aClientSocket, thread);
  if (!thread) thread = DoCreateThread(aClientSocket);
  return thread;
}

TzbServerClientThread* TzbServerWinSocket::GetClientThread(TzbServerClientWinSocket* aClientSocket) {
  std::lock_guard guard(swsListLock);
  for (TzbServerClientThread* thread : swsActiveThreads)
    if (thread->sctClientSocket == aClientSocket) return thread;
  return nullptr;
}

void TzbServerWinSocket::ThreadEnded(TzbServerClientThread* aThread) {
  std::lock_guard guard(swsListLock);
  swsActiveThreads.erase(std::remove(swsActiveThreads.begin(), swsActiveThreads.end(), aThread),
                         swsActiveThreads.end());
  // A thread cannot free itself (it cannot wait for its own end): the
  // next accept or the stop does.
  if (aThread->sctOwnedByServer) swsEndedThreads.push_back(aThread);
}

void TzbServerWinSocket::ReapThreads() {
  std::vector<TzbServerClientThread*> ended;
  {
    std::lock_guard guard(swsListLock);
    ended.swap(swsEndedThreads);
  }
  for (TzbServerClientThread* thread : ended) delete thread;
}

void TzbServerWinSocket::SetThreadCacheSize(int32_t aValue) {
  const int32_t old = swsThreadCacheSize.load(std::memory_order_acquire);
  if (aValue == old) return;
  const int32_t limit = std::min(old, aValue);
  swsThreadCacheSize.store(aValue, std::memory_order_release);
  std::lock_guard guard(swsListLock);
  for (size_t i = 0; i < swsActiveThreads.size(); ++i)
    swsActiveThreads[i]->SetKeepInCache(static_cast<int32_t>(i) < limit);
}

int32_t TzbServerWinSocket::ActiveConnections() {
  std::lock_guard guard(swsListLock);
  return static_cast<int32_t>(swsConnections.size());
}

int32_t TzbServerWinSocket::ActiveThreads() {
  std::lock_guard guard(swsListLock);
  return static_cast<int32_t>(
      std::count_if(swsActiveThreads.begin(), swsActiveThreads.end(), [](auto* t) { return t->sctClientSocket; }));
}

int32_t TzbServerWinSocket::IdleThreads() {
  std::lock_guard guard(swsListLock);
  return static_cast<int32_t>(
      std::count_if(swsActiveThreads.begin(), swsActiveThreads.end(), [](auto* t) { return !t->sctClientSocket; }));
}

TzbServerClientWinSocket* TzbServerWinSocket::Connections(int32_t aIndex) {
  std::lock_guard guard(swsListLock);
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(swsConnections.size())) return nullptr;
  return swsConnections[static_cast<size_t>(aIndex)];
}

void TzbServerWinSocket::DispatchClientEvent(TzbServerClientThread* aThread, TzbCustomWinSocket* aSocket,
                                             TzbSocketEvent aEvent) {
  (void)aThread;
  const TzbSocketNotifyEvent* handler = nullptr;
  switch (aEvent) {
    case seConnect:
      handler = &swsOnClientConnect;
      break;
    case seDisconnect:
      handler = &swsOnClientDisconnect;
      break;
    case seRead:
      handler = &swsOnClientRead;
      break;
    case seWrite:
      handler = &swsOnClientWrite;
      break;
    default:
      return;
  }
  if (!*handler) return;
  if (SynchronizeEvents())
    zbCallInMainThread([&] { (*handler)(this, aSocket); });
  else
    (*handler)(this, aSocket);
}

void TzbServerWinSocket::DispatchClientError(TzbServerClientThread* aThread, TzbCustomWinSocket* aSocket,
                                             TzbErrorEvent aErrorEvent, int32_t& aErrorCode) {
  (void)aThread;
  if (!swsOnClientError) return;
  if (SynchronizeEvents())
    zbCallInMainThread([&] { swsOnClientError(this, aSocket, aErrorEvent, aErrorCode); });
  else
    swsOnClientError(this, aSocket, aErrorEvent, aErrorCode);
}

void TzbServerWinSocket::Disconnect(int aSocket) {
  std::lock_guard guard(cwsSocketLock);
  if (aSocket < 0 || aSocket != cwsSocket) return;
  // No client is accepted while the rest stops.
  if (TzbServerAcceptThread* accept = std::exchange(swsServerAcceptThread, nullptr)) {
    accept->Terminate();
    swsAcceptWakeup.Signal();
    delete accept;
  }
  const int32_t cacheSize = ThreadCacheSize();
  swsThreadCacheSize.store(0, std::memory_order_release);
  for (;;) {
    TzbServerClientThread* thread = nullptr;
    {
      std::lock_guard list(swsListLock);
      if (swsActiveThreads.empty()) break;
      thread = swsActiveThreads.back();
      swsActiveThreads.pop_back();
      // This stop frees it, not the reaping.
      thread->sctOwnedByServer = false;
    }
    // Terminating wakes the thread's wait on its client; a thread inside a
    // handler ends when the handler returns.
    thread->Terminate();
    delete thread;
  }
  ReapThreads();
  for (;;) {
    TzbServerClientWinSocket* client = nullptr;
    {
      std::lock_guard list(swsListLock);
      if (swsConnections.empty()) break;
      client = swsConnections.back();
    }
    delete client;
  }
  TzbCustomWinSocket::Disconnect(aSocket);
  swsThreadCacheSize.store(cacheSize, std::memory_order_release);
}

// --- TzbServerSocket ----------------------------------------------------------------------

void TzbAbstractSocket::SetActive(bool aValue) {
  if (aValue != asActive) ApplyActive(aValue);
}

void TzbAbstractSocket::SetPort(uint16_t aValue) {
  if (aValue == asPort) return;
  if (asActive) throw EzbSocketError("Can't change value while socket is active");
  asPort = aValue;
}

void TzbAbstractSocket::SetService(const std::string& aValue) {
  if (aValue.size() == asService.size() && zbCompareTextAscii(aValue, asService) == 0) return;
  if (asActive) throw EzbSocketError("Can't change value while socket is active");
  asService = aValue;
}

void TzbCustomSocket::SignalEvent(TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent) {
  const TzbSocketNotifyEvent* handler = nullptr;
  switch (aEvent) {
    case seLookup:
      handler = &csOnLookup;
      break;
    case seConnecting:
      handler = &csOnConnecting;
      break;
    case seConnect:
      asActive = true;
      handler = &csOnConnect;
      break;
    case seDisconnect:
      asActive = false;
      handler = &csOnDisconnect;
      break;
    case seListen:
      asActive = true;
      handler = &csOnListen;
      break;
    case seAccept:
      handler = &csOnAccept;
      break;
    case seWrite:
      handler = &csOnWrite;
      break;
    case seRead:
      handler = &csOnRead;
      break;
  }
  if (handler && *handler) (*handler)(this, aSocket);
}

void TzbCustomSocket::SignalError(TzbCustomWinSocket* aSocket, TzbErrorEvent aErrorEvent, int32_t& aErrorCode) {
  if (csOnError) csOnError(this, aSocket, aErrorEvent, aErrorCode);
}

TzbCustomServerSocket::TzbCustomServerSocket() : cssServerSocket(std::make_unique<TzbServerWinSocket>(-1)) {
  cssServerSocket->SetOnSocketEvent(
      [this](TObject*, TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent) { SignalEvent(aSocket, aEvent); });
  cssServerSocket->SetOnErrorEvent([this](TObject*, TzbCustomWinSocket* aSocket, TzbErrorEvent aErrorEvent,
                                          int32_t& aCode) { SignalError(aSocket, aErrorEvent, aCode); });
  cssServerSocket->SetThreadCacheSize(10);
}

TzbCustomServerSocket::~TzbCustomServerSocket() { Stop(); }

void TzbCustomServerSocket::Stop() noexcept {
  try {
    if (cssServerSocket->Connected()) cssServerSocket->Disconnect(cssServerSocket->SocketHandle());
  } catch (...) {
  }
}

void TzbCustomServerSocket::ApplyActive(bool aValue) {
  (void)aValue;
  if (cssServerSocket->Connected())
    cssServerSocket->Disconnect(cssServerSocket->SocketHandle());
  else
    cssServerSocket->Listen(asHost, asAddress, asService, asPort, kLargestBacklog);
}

TzbServerSocket::TzbServerSocket() { asPort = 80; }

TzbServerSocket::~TzbServerSocket() { Stop(); }
