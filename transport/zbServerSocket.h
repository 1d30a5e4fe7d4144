#pragma once
// Blocking TCP/IPv4 sockets for a server that serves each client on a
// thread of its own: a listening socket with an accept thread, a socket
// per accepted client, a client thread per connection that raises read and
// write events, a cache of idle client threads, and TzbServerSocket, which
// wraps it all behind Active, Port and event properties. The web server is
// their user.
//
//   socket:        none --Open / Listen--> connected --Disconnect--> none
//                  (events: lookup, connecting, connect or listen, then
//                  disconnect)
//   client thread: created for a socket or taken from the cache -->
//                  serving --peer closed--> cached idle, or ended when the
//                  cache is full, the thread was terminated or its run
//                  raised
//   server:        inactive --Active--> listening (accept thread) -->
//                  inactive (every thread and client socket gone)
//
// Locks: each socket's operations hold its own lock; the server's lists of
// connections and threads are guarded by its list lock, taken after a
// socket lock, never before.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/zbllException.h"
#include "foundation/zbllThread.h"
#include "platform/zbSocket.h"

class TStream;
class TzbCustomWinSocket;
class TzbServerAcceptThread;
class TzbServerClientThread;
class TzbServerClientWinSocket;
class TzbServerWinSocket;

ZB_DECLARE_EXCEPTION(EzbSocketError, EzbBaseException);

enum TzbSocketEvent : uint8_t { seLookup, seConnecting, seConnect, seDisconnect, seListen, seAccept, seWrite, seRead };
enum TzbErrorEvent : uint8_t { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

using TzbSocketEventEvent = std::function<void(TObject* aSender, TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent)>;
// A handler that sets aErrorCode to 0 suppresses the exception.
using TzbSocketErrorEvent = std::function<void(TObject* aSender, TzbCustomWinSocket* aSocket,
                                               TzbErrorEvent aErrorEvent, int32_t& aErrorCode)>;
using TzbGetSocketEvent =
    std::function<void(TObject* aSender, int aSocket, TzbServerClientWinSocket*& aClientSocket)>;
using TzbGetThreadEvent = std::function<void(TObject* aSender, TzbServerClientWinSocket* aClientSocket,
                                             TzbServerClientThread*& aSocketThread)>;
using TzbSocketNotifyEvent = std::function<void(TObject* aSender, TzbCustomWinSocket* aSocket)>;
using TzbThreadNotifyEvent = std::function<void(TObject* aSender, TzbServerClientThread* aThread)>;

// One TCP socket in blocking mode.
class TzbCustomWinSocket : public TObject {
 public:
  // Takes aSocket (-1: none); connected when one is given.
  explicit TzbCustomWinSocket(int aSocket);
  ~TzbCustomWinSocket() override;
  TzbCustomWinSocket(const TzbCustomWinSocket&) = delete;
  TzbCustomWinSocket& operator=(const TzbCustomWinSocket&) = delete;

  // Connects as a client: aName is looked up as a host, else aAddress is
  // read as dotted; aService is looked up as a "tcp" service, else aPort.
  void Open(const std::string& aName, const std::string& aAddress, const std::string& aService, uint16_t aPort);
  // Binds and listens; neither name nor address: every address.
  virtual void Listen(const std::string& aName, const std::string& aAddress, const std::string& aService,
                      uint16_t aPort, int32_t aQueueSize);
  void Close();
  void Lock() { cwsSocketLock.lock(); }
  void Unlock() { cwsSocketLock.unlock(); }

  // Bytes sent (or -1 after an error the handler suppressed); 0 when not
  // connected.
  int32_t SendBuf(const void* aBuf, int32_t aCount);
  int32_t SendAnsiText(const std::string& aText);
  int32_t SendUnicodeText(const std::u16string& aText);
  // Takes aStream (leaving it empty) and sends it; false, with aStream
  // untouched, while another stream is pending. A stream that could not go
  // stays pending until the next Disconnect.
  bool SendStream(std::unique_ptr<TStream>& aStream);
  // The same, and the connection closes after the last byte.
  bool SendStreamThenDrop(std::unique_ptr<TStream>& aStream);

  // aCount -1: the bytes waiting. Returns what arrived (0 after an orderly
  // close), -1 after a suppressed error.
  int32_t ReceiveBuf(void* aBuf, int32_t aCount, bool aPeek = false);
  int32_t ReceiveLength();
  std::string ReceiveAnsiText(bool aPeek = false);
  std::u16string ReceiveUnicodeText(bool aPeek = false);

  // Network order; 0 when unknown.
  static uint32_t LookupName(const std::string& aName);
  // Host order; 0 when unknown.
  static uint16_t LookupService(const std::string& aService);

  std::string LocalAddress();
  std::string LocalHost();
  int32_t LocalPort();
  std::string RemoteHost();
  std::string RemoteAddress();
  int32_t RemotePort();
  TzbSockAddrIn RemoteAddr();

  bool Connected() const noexcept { return cwsConnected.load(std::memory_order_acquire); }
  const TzbSockAddrIn& Addr() const noexcept { return cwsAddr; }
  int SocketHandle() const noexcept { return cwsSocket; }
  const TzbSocketEventEvent& OnSocketEvent() const noexcept { return cwsOnSocketEvent; }
  void SetOnSocketEvent(TzbSocketEventEvent aValue) { cwsOnSocketEvent = std::move(aValue); }
  const TzbSocketErrorEvent& OnErrorEvent() const noexcept { return cwsOnErrorEvent; }
  void SetOnErrorEvent(TzbSocketErrorEvent aValue) { cwsOnErrorEvent = std::move(aValue); }
  void* Data() const noexcept { return cwsData; }
  void SetData(void* aValue) noexcept { cwsData = aValue; }
  bool SynchronizeEvents() const noexcept { return cwsSynchronizeEvents; }
  void SetSynchronizeEvents(bool aValue) noexcept { cwsSynchronizeEvents = aValue; }
  bool ReportExceptions() const noexcept { return cwsReportExceptions; }
  void SetReportExceptions(bool aValue) noexcept { cwsReportExceptions = aValue; }

  virtual void Accept(int aSocket) { (void)aSocket; }
  virtual void Connect(int aSocket) { (void)aSocket; }
  virtual void Disconnect(int aSocket);
  virtual void Read(int aSocket);
  virtual void Write(int aSocket);

 protected:
  virtual void SignalEvent(TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent);
  virtual void SignalError(TzbCustomWinSocket* aSocket, TzbErrorEvent aErrorEvent, int32_t& aErrorCode);
  // A socket call's failure: "would block" is none; anything else raises
  // "Windows socket error".
  void CheckSocketResult(int aResult, const char* aOperation);
  // Creates the socket and resolves the address; raises without name and
  // address for a client.
  void PrepareSocket(const std::string& aName, const std::string& aAddress, const std::string& aService,
                     uint16_t aPort, bool aClient);
  bool SendPendingStream();

  int cwsSocket = -1;
  std::atomic<bool> cwsConnected{false};
  std::unique_ptr<TStream> cwsSendStream;
  bool cwsDropAfterSend = false;
  TzbSockAddrIn cwsAddr{};
  TzbSocketEventEvent cwsOnSocketEvent;
  TzbSocketErrorEvent cwsOnErrorEvent;
  std::recursive_mutex cwsSocketLock;
  void* cwsData = nullptr;
  bool cwsSynchronizeEvents = true;
  bool cwsReportExceptions = false;
};

// "Windows socket error: %s (%d), on API '%s'".
[[noreturn]] void zbRaiseSocketError(int aErrno, const char* aOperation);

// An accepted client's socket; it registers with its server socket.
class TzbServerClientWinSocket : public TzbCustomWinSocket {
 public:
  TzbServerClientWinSocket(int aSocket, TzbServerWinSocket* aServerWinSocket);
  ~TzbServerClientWinSocket() override;
  TzbServerWinSocket* ServerWinSocket() const noexcept { return scwsServerWinSocket; }

 private:
  TzbServerWinSocket* scwsServerWinSocket;
};

// Serves one client at a time with blocking calls; between clients it
// waits in the server's cache.
class TzbServerClientThread : public TzbThread {
  ZB_CLASS(TzbServerClientThread, TzbThread)

 public:
  TzbServerClientThread(bool aCreateSuspended, TzbServerClientWinSocket* aSocket);
  ~TzbServerClientThread() override;
  void BeforeDestruction() override;

  TzbServerClientWinSocket* ClientSocket() const noexcept { return sctClientSocket; }
  TzbServerWinSocket* ServerSocket() const noexcept { return sctServerSocket; }
  bool KeepInCache() const noexcept { return sctKeepInCache.load(std::memory_order_acquire); }
  void SetKeepInCache(bool aValue) noexcept { sctKeepInCache.store(aValue, std::memory_order_release); }
  void* Data() const noexcept { return sctData; }
  void SetData(void* aValue) noexcept { sctData = aValue; }

  // Gives the thread a client and wakes it (server list lock held).
  void AssignSocket(TzbServerClientWinSocket* aSocket);
  // Wakes a waiting or serving thread so that it sees it was terminated.
  void Wake();

 protected:
  void DoExecute() override;
  void TerminatedSet() override { Wake(); }
  virtual void ServeClient();
  // Read and write reach the component's OnRead and OnWrite through the
  // server socket, on the main thread when it synchronises events.
  void RaiseServerEvent(TzbServerClientWinSocket* aSocket, TzbSocketEvent aEvent);

 private:
  friend class TzbServerWinSocket;
  void ReportException(Exception& E);
  // Frees the client socket; false when the thread should end.
  bool EndConnection();

  TzbServerClientWinSocket* sctClientSocket = nullptr;  // written under the server's list lock
  TzbServerWinSocket* sctServerSocket = nullptr;
  std::exception_ptr sctException;
  std::mutex sctEventLock;
  std::condition_variable sctEventChanged;
  bool sctEvent = false;  // guarded by sctEventLock
  std::atomic<bool> sctKeepInCache{false};
  bool sctOwnedByServer = false;  // the server frees it (list lock)
  void* sctData = nullptr;
  TzbSocketWakeup sctWakeup;
};

// The listening socket with its accept thread, its client sockets and the
// threads that serve them.
class TzbServerWinSocket : public TzbCustomWinSocket {
 public:
  explicit TzbServerWinSocket(int aSocket);
  ~TzbServerWinSocket() override;

  void Listen(const std::string& aName, const std::string& aAddress, const std::string& aService, uint16_t aPort,
              int32_t aQueueSize) override;
  void Accept(int aSocket) override;
  void Disconnect(int aSocket) override;
  // The thread serving aClientSocket, or nil.
  TzbServerClientThread* GetClientThread(TzbServerClientWinSocket* aClientSocket);

  TzbThreadPriority AcceptPriority() const noexcept { return swsAcceptPriority; }
  void SetAcceptPriority(TzbThreadPriority aValue) noexcept { swsAcceptPriority = aValue; }
  int32_t ThreadCacheSize() const noexcept { return swsThreadCacheSize.load(std::memory_order_acquire); }
  void SetThreadCacheSize(int32_t aValue);
  int32_t ActiveConnections();
  // Connections served at once (0: no limit): beyond it a new one is closed
  // at accept, so that no thread is made for it, and OnRefused hears of it
  // on the accept thread with the count open.
  int32_t MaxConnections() const noexcept { return swsMaxConnections.load(std::memory_order_acquire); }
  void SetMaxConnections(int32_t aValue) noexcept { swsMaxConnections.store(aValue, std::memory_order_release); }
  const std::function<void(int32_t aOpen)>& OnRefused() const noexcept { return swsOnRefused; }
  void SetOnRefused(std::function<void(int32_t aOpen)> aValue) { swsOnRefused = std::move(aValue); }
  int32_t ActiveThreads();
  int32_t IdleThreads();
  TzbServerClientWinSocket* Connections(int32_t aIndex);

  // Set before the socket listens; the accept and client threads read them.
  // A client's connect, disconnect and errors reach the OnClient handlers;
  // OnClientRead and OnClientWrite hear the client socket's own Read and
  // Write, while the data a client thread finds waiting goes to the
  // component's OnRead and OnWrite.
  const TzbGetSocketEvent& OnGetSocket() const noexcept { return swsOnGetSocket; }
  void SetOnGetSocket(TzbGetSocketEvent aValue) { swsOnGetSocket = std::move(aValue); }
  const TzbGetThreadEvent& OnGetThread() const noexcept { return swsOnGetThread; }
  void SetOnGetThread(TzbGetThreadEvent aValue) { swsOnGetThread = std::move(aValue); }
  const TzbThreadNotifyEvent& OnThreadStart() const noexcept { return swsOnThreadStart; }
  void SetOnThreadStart(TzbThreadNotifyEvent aValue) { swsOnThreadStart = std::move(aValue); }
  const TzbThreadNotifyEvent& OnThreadEnd() const noexcept { return swsOnThreadEnd; }
  void SetOnThreadEnd(TzbThreadNotifyEvent aValue) { swsOnThreadEnd = std::move(aValue); }
  const TzbSocketNotifyEvent& OnClientConnect() const noexcept { return swsOnClientConnect; }
  void SetOnClientConnect(TzbSocketNotifyEvent aValue) { swsOnClientConnect = std::move(aValue); }
  const TzbSocketNotifyEvent& OnClientDisconnect() const noexcept { return swsOnClientDisconnect; }
  void SetOnClientDisconnect(TzbSocketNotifyEvent aValue) { swsOnClientDisconnect = std::move(aValue); }
  const TzbSocketNotifyEvent& OnClientRead() const noexcept { return swsOnClientRead; }
  void SetOnClientRead(TzbSocketNotifyEvent aValue) { swsOnClientRead = std::move(aValue); }
  const TzbSocketNotifyEvent& OnClientWrite() const noexcept { return swsOnClientWrite; }
  void SetOnClientWrite(TzbSocketNotifyEvent aValue) { swsOnClientWrite = std::move(aValue); }
  const TzbSocketErrorEvent& OnClientError() const noexcept { return swsOnClientError; }
  void SetOnClientError(TzbSocketErrorEvent aValue) { swsOnClientError = std::move(aValue); }

  // Relays of the client sockets' events (on their threads).
  void DispatchClientEvent(TzbServerClientThread* aThread, TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent);
  void DispatchClientError(TzbServerClientThread* aThread, TzbCustomWinSocket* aSocket, TzbErrorEvent aErrorEvent,
                           int32_t& aErrorCode);

 protected:
  virtual TzbServerClientThread* DoCreateThread(TzbServerClientWinSocket* aClientSocket);

 private:
  friend class TzbServerClientWinSocket;
  friend class TzbServerClientThread;
  friend class TzbServerAcceptThread;
  TzbServerClientThread* GetServerThread(TzbServerClientWinSocket* aClientSocket);
  void ThreadEnded(TzbServerClientThread* aThread);
  void ReapThreads();

  TzbThreadPriority swsAcceptPriority = zbThreadPriorityNormal;
  std::atomic<int32_t> swsThreadCacheSize{10};
  std::atomic<int32_t> swsMaxConnections{0};
  std::function<void(int32_t aOpen)> swsOnRefused;  // set before the socket listens
  std::mutex swsListLock;
  std::vector<TzbServerClientWinSocket*> swsConnections;  // guarded by swsListLock
  std::vector<TzbServerClientThread*> swsActiveThreads;   // guarded by swsListLock
  std::vector<TzbServerClientThread*> swsEndedThreads;    // guarded by swsListLock
  TzbServerAcceptThread* swsServerAcceptThread = nullptr;
  TzbGetSocketEvent swsOnGetSocket;
  TzbGetThreadEvent swsOnGetThread;
  TzbThreadNotifyEvent swsOnThreadStart;
  TzbThreadNotifyEvent swsOnThreadEnd;
  TzbSocketNotifyEvent swsOnClientConnect;
  TzbSocketNotifyEvent swsOnClientDisconnect;
  TzbSocketNotifyEvent swsOnClientRead;
  TzbSocketNotifyEvent swsOnClientWrite;
  TzbSocketErrorEvent swsOnClientError;
  TzbSocketWakeup swsAcceptWakeup;
};

class TzbServerAcceptThread : public TzbThread {
  ZB_CLASS(TzbServerAcceptThread, TzbThread)

 public:
  TzbServerAcceptThread(bool aCreateSuspended, TzbServerWinSocket* aSocket);
  TzbServerWinSocket* ServerSocket() const noexcept { return satServerSocket; }

 protected:
  void DoExecute() override;

 private:
  TzbServerWinSocket* const satServerSocket;
};

// Active, Port, Service and the event properties; the component the web
// server holds.
class TzbAbstractSocket : public TObject {
 public:
  TzbAbstractSocket() = default;
  bool Active() const noexcept { return asActive; }
  void SetActive(bool aValue);
  uint16_t Port() const noexcept { return asPort; }
  void SetPort(uint16_t aValue);
  const std::string& Service() const noexcept { return asService; }
  void SetService(const std::string& aValue);
  const std::string& Address() const noexcept { return asAddress; }
  void SetAddress(const std::string& aValue) { asAddress = aValue; }
  const std::string& Host() const noexcept { return asHost; }
  void SetHost(const std::string& aValue) { asHost = aValue; }
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

 protected:
  virtual void SignalEvent(TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent) = 0;
  virtual void SignalError(TzbCustomWinSocket* aSocket, TzbErrorEvent aErrorEvent, int32_t& aErrorCode) = 0;
  virtual void ApplyActive(bool aValue) = 0;

  bool asActive = false;
  uint16_t asPort = 0;
  std::string asAddress;
  std::string asHost;
  std::string asService;
};

class TzbCustomSocket : public TzbAbstractSocket {
 public:
  const TzbSocketNotifyEvent& OnLookup() const noexcept { return csOnLookup; }
  void SetOnLookup(TzbSocketNotifyEvent aValue) { csOnLookup = std::move(aValue); }
  const TzbSocketNotifyEvent& OnConnect() const noexcept { return csOnConnect; }
  void SetOnConnect(TzbSocketNotifyEvent aValue) { csOnConnect = std::move(aValue); }
  const TzbSocketNotifyEvent& OnConnecting() const noexcept { return csOnConnecting; }
  void SetOnConnecting(TzbSocketNotifyEvent aValue) { csOnConnecting = std::move(aValue); }
  const TzbSocketNotifyEvent& OnDisconnect() const noexcept { return csOnDisconnect; }
  void SetOnDisconnect(TzbSocketNotifyEvent aValue) { csOnDisconnect = std::move(aValue); }
  const TzbSocketNotifyEvent& OnListen() const noexcept { return csOnListen; }
  void SetOnListen(TzbSocketNotifyEvent aValue) { csOnListen = std::move(aValue); }
  const TzbSocketNotifyEvent& OnAccept() const noexcept { return csOnAccept; }
  void SetOnAccept(TzbSocketNotifyEvent aValue) { csOnAccept = std::move(aValue); }
  const TzbSocketNotifyEvent& OnRead() const noexcept { return csOnRead; }
  void SetOnRead(TzbSocketNotifyEvent aValue) { csOnRead = std::move(aValue); }
  const TzbSocketNotifyEvent& OnWrite() const noexcept { return csOnWrite; }
  void SetOnWrite(TzbSocketNotifyEvent aValue) { csOnWrite = std::move(aValue); }
  const TzbSocketErrorEvent& OnError() const noexcept { return csOnError; }
  void SetOnError(TzbSocketErrorEvent aValue) { csOnError = std::move(aValue); }

 protected:
  void SignalEvent(TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent) override;
  void SignalError(TzbCustomWinSocket* aSocket, TzbErrorEvent aErrorEvent, int32_t& aErrorCode) override;

  TzbSocketNotifyEvent csOnLookup;
  TzbSocketNotifyEvent csOnConnect;
  TzbSocketNotifyEvent csOnConnecting;
  TzbSocketNotifyEvent csOnDisconnect;
  TzbSocketNotifyEvent csOnListen;
  TzbSocketNotifyEvent csOnAccept;
  TzbSocketNotifyEvent csOnRead;
  TzbSocketNotifyEvent csOnWrite;
  TzbSocketErrorEvent csOnError;
};

class TzbCustomServerSocket : public TzbCustomSocket {
 public:
  TzbCustomServerSocket();
  ~TzbCustomServerSocket() override;
  TzbServerWinSocket& Socket() const noexcept { return *cssServerSocket; }
  int32_t ThreadCacheSize() const noexcept { return cssServerSocket->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t aValue) { cssServerSocket->SetThreadCacheSize(aValue); }
  // The inner server socket keeps these.
  const TzbGetSocketEvent& OnGetSocket() const noexcept { return cssServerSocket->OnGetSocket(); }
  void SetOnGetSocket(TzbGetSocketEvent aValue) { cssServerSocket->SetOnGetSocket(std::move(aValue)); }
  const TzbGetThreadEvent& OnGetThread() const noexcept { return cssServerSocket->OnGetThread(); }
  void SetOnGetThread(TzbGetThreadEvent aValue) { cssServerSocket->SetOnGetThread(std::move(aValue)); }
  const TzbThreadNotifyEvent& OnThreadStart() const noexcept { return cssServerSocket->OnThreadStart(); }
  void SetOnThreadStart(TzbThreadNotifyEvent aValue) { cssServerSocket->SetOnThreadStart(std::move(aValue)); }
  const TzbThreadNotifyEvent& OnThreadEnd() const noexcept { return cssServerSocket->OnThreadEnd(); }
  void SetOnThreadEnd(TzbThreadNotifyEvent aValue) { cssServerSocket->SetOnThreadEnd(std::move(aValue)); }
  const TzbSocketNotifyEvent& OnClientConnect() const noexcept { return cssServerSocket->OnClientConnect(); }
  void SetOnClientConnect(TzbSocketNotifyEvent aValue) { cssServerSocket->SetOnClientConnect(std::move(aValue)); }
  const TzbSocketNotifyEvent& OnClientDisconnect() const noexcept { return cssServerSocket->OnClientDisconnect(); }
  void SetOnClientDisconnect(TzbSocketNotifyEvent aValue) { cssServerSocket->SetOnClientDisconnect(std::move(aValue)); }
  const TzbSocketNotifyEvent& OnClientRead() const noexcept { return cssServerSocket->OnClientRead(); }
  void SetOnClientRead(TzbSocketNotifyEvent aValue) { cssServerSocket->SetOnClientRead(std::move(aValue)); }
  const TzbSocketNotifyEvent& OnClientWrite() const noexcept { return cssServerSocket->OnClientWrite(); }
  void SetOnClientWrite(TzbSocketNotifyEvent aValue) { cssServerSocket->SetOnClientWrite(std::move(aValue)); }
  const TzbSocketErrorEvent& OnClientError() const noexcept { return cssServerSocket->OnClientError(); }
  void SetOnClientError(TzbSocketErrorEvent aValue) { cssServerSocket->SetOnClientError(std::move(aValue)); }

 protected:
  void ApplyActive(bool aValue) override;
  // Ends listening and every client thread; a derived component calls it
  // from its own destructor, before its events stop being its own.
  void Stop() noexcept;

  std::unique_ptr<TzbServerWinSocket> cssServerSocket;
};

class TzbServerSocket : public TzbCustomServerSocket {
 public:
  TzbServerSocket();
  // Stops while the component is whole: the accept and client threads
  // raise its events until they end.
  ~TzbServerSocket() override;
};
