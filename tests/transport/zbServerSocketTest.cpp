#include "transport/zbServerSocket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <mutex>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory/zbllMemoryManager.h"
#include "foundation/zbllStreams.h"
#include "tests/zbTestWaits.h"

namespace {

using namespace std::chrono_literals;

uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

int Connect(uint16_t aPort) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aPort);
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return s;
}

// Everything until the peer closes (or 5 s of silence).
std::string ReadAll(int aSocket) {
  std::string out;
  char buffer[8192];
  for (;;) {
    pollfd p{aSocket, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return out + "<silence>";
    const ssize_t n = ::recv(aSocket, buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

std::string ReadSome(int aSocket, size_t aLength) {
  std::string out;
  char buffer[512];
  while (out.size() < aLength) {
    pollfd p{aSocket, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(aSocket, buffer, std::min(sizeof buffer, aLength - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// A started server socket whose read handler the test sets; events run on
// the client threads, as the web server has them.
struct TServer {
  TzbServerSocket Socket;
  uint16_t Port = FreePort();

  explicit TServer(TzbSocketNotifyEvent aOnRead, int32_t aCacheSize = 10) {
    Socket.SetPort(Port);
    Socket.Socket().SetSynchronizeEvents(false);
    Socket.Socket().SetReportExceptions(false);
    Socket.SetOnRead(std::move(aOnRead));
    Socket.SetThreadCacheSize(aCacheSize);
    Socket.SetActive(true);
  }
};

std::unique_ptr<TStream> StreamOf(const std::string& aText) {
  auto stream = std::make_unique<TzbMemoryStream>();
  stream->WriteBuffer(aText.data(), static_cast<int32_t>(aText.size()));
  stream->SetPosition(0);
  return stream;
}

TEST(ServerSocket, SendStreamThenDropClosesAfterTheLastByte) {
  std::string body(100000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  TServer server([&](TObject*, TzbCustomWinSocket* aClient) {
    const std::string request = aClient->ReceiveAnsiText();
    aClient->SendAnsiText("HTTP/1.0 200 OK\r\n\r\n");
    std::unique_ptr<TStream> stream = StreamOf(body);
    EXPECT_TRUE(aClient->SendStreamThenDrop(stream));
    EXPECT_EQ(stream, nullptr);
  });
  const int client = Connect(server.Port);
  ::send(client, "GET / HTTP/1.0\r\n\r\n", 18, 0);
  EXPECT_EQ(ReadAll(client), "HTTP/1.0 200 OK\r\n\r\n" + body);
  ::close(client);
}

TEST(ServerSocket, ASecondPendingStreamIsRefusedAndStaysWithItsOwner) {
  TzbCustomWinSocket socket(-1);
  std::unique_ptr<TStream> first = StreamOf("first");
  std::unique_ptr<TStream> second = StreamOf("second");
  // Not connected: the first stays pending with the socket.
  EXPECT_FALSE(socket.SendStream(first));
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(socket.SendStream(second));
  EXPECT_NE(second, nullptr);
  EXPECT_FALSE(socket.SendStreamThenDrop(second));
  EXPECT_NE(second, nullptr);
}

TEST(ServerSocket, ReceiveWithNothingWaitingGivesEmptyText) {
  std::atomic<int> reads{0};
  TServer server([&](TObject*, TzbCustomWinSocket* aClient) {
    reads.fetch_add(1);
    aClient->SendAnsiText(aClient->ReceiveAnsiText());
  });
  TzbCustomWinSocket client(-1);
  client.Open("", "127.0.0.1", "", server.Port);
  EXPECT_TRUE(client.Connected());
  EXPECT_EQ(client.ReceiveAnsiText(), "");
  EXPECT_EQ(client.ReceiveUnicodeText(), u"");
  EXPECT_EQ(client.SendAnsiText("ping"), 4);
  ASSERT_TRUE(zbEventually([&] { return client.ReceiveLength() >= 4; }));
  EXPECT_EQ(client.ReceiveAnsiText(true), "ping");
  EXPECT_EQ(client.ReceiveAnsiText(), "ping");
  EXPECT_EQ(client.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(client.RemotePort(), server.Port);
  EXPECT_EQ(client.LocalAddress(), "127.0.0.1");
  EXPECT_GT(client.LocalPort(), 0);
  client.Close();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.LocalPort(), -1);
  EXPECT_EQ(client.ReceiveAnsiText(), "");
}

TEST(ServerSocket, SettingsAndAddressesAreChecked) {
  TServer server([](TObject*, TzbCustomWinSocket*) {});
  EXPECT_TRUE(server.Socket.Active());
  server.Socket.SetPort(server.Port);  // unchanged: nothing happens
  try {
    server.Socket.SetPort(static_cast<uint16_t>(server.Port + 1));
    ADD_FAILURE() << "port changed while active";
  } catch (const EzbSocketError& e) {
    EXPECT_NE(e.Message().find("Can't change value while socket is active"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(server.Socket.SetService("http"), EzbSocketError);

  TzbCustomWinSocket client(-1);
  try {
    client.Open("", "", "", server.Port);
    ADD_FAILURE() << "opened without an address";
  } catch (const EzbSocketError& e) {
    EXPECT_NE(e.Message().find("No address specified"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(client.Connected());
  // Nobody listens there.
  try {
    client.Open("", "127.0.0.1", "", FreePort());
    ADD_FAILURE() << "connected to nobody";
  } catch (const EzbSocketError& e) {
    EXPECT_NE(e.Message().find("on API 'connect'"), std::string::npos) << e.Message();
  }
  server.Socket.SetActive(false);
  EXPECT_FALSE(server.Socket.Active());
  server.Socket.SetPort(static_cast<uint16_t>(server.Port + 1));
}

TEST(ServerSocket, AClosedPeersThreadIsCachedWhileFewerThanTheCacheSizeExist) {
  TServer server([](TObject*, TzbCustomWinSocket* aClient) { aClient->SendAnsiText(aClient->ReceiveAnsiText()); },
                 1);
  auto& socket = server.Socket.Socket();
  const int first = Connect(server.Port);
  const int second = Connect(server.Port);
  ::send(first, "a", 1, 0);
  ::send(second, "b", 1, 0);
  EXPECT_EQ(ReadSome(first, 1), "a");
  EXPECT_EQ(ReadSome(second, 1), "b");
  EXPECT_EQ(socket.ActiveThreads(), 2);
  EXPECT_EQ(socket.ActiveConnections(), 2);
  ::close(first);
  ::close(second);
  // One thread fits the cache; the other ends.
  ASSERT_TRUE(zbEventually([&] { return socket.ActiveThreads() == 0 && socket.ActiveConnections() == 0; }));
  ASSERT_TRUE(zbEventually([&] { return socket.IdleThreads() == 1; }));
  // The next client takes the cached thread.
  const int third = Connect(server.Port);
  ::send(third, "c", 1, 0);
  EXPECT_EQ(ReadSome(third, 1), "c");
  EXPECT_EQ(socket.IdleThreads(), 0);
  EXPECT_EQ(socket.ActiveThreads(), 1);
  ::close(third);
  ASSERT_TRUE(zbEventually([&] { return socket.IdleThreads() == 1; }));
}

TEST(ServerSocket, TwoHundredClientsAtOnceAreServed) {
  TServer server([](TObject*, TzbCustomWinSocket* aClient) { aClient->SendAnsiText(aClient->ReceiveAnsiText()); });
  constexpr int kClients = 200;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Connect(server.Port));
  for (int i = 0; i < kClients; ++i) {
    const std::string text = "client " + std::to_string(i + 1000);
    ::send(clients[static_cast<size_t>(i)], text.data(), text.size(), 0);
  }
  int answered = 0;
  for (int i = 0; i < kClients; ++i)
    if (ReadSome(clients[static_cast<size_t>(i)], 11) == "client " + std::to_string(i + 1000)) ++answered;
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(server.Socket.Socket().ActiveConnections(), kClients);
  for (int c : clients) ::close(c);
  // Stopping with clients and threads about frees them all.
  server.Socket.SetActive(false);
  EXPECT_EQ(server.Socket.Socket().ActiveConnections(), 0);
  EXPECT_EQ(server.Socket.Socket().IdleThreads(), 0);
}

// --- Events -------------------------------------------------------------------------------

// The names of the events heard, in order, from whichever thread raised them.
struct TEventLog {
  std::mutex Lock;
  std::vector<std::string> Names;

  void Add(const std::string& aName) {
    std::lock_guard guard(Lock);
    Names.push_back(aName);
  }
  int Count(const std::string& aName) {
    std::lock_guard guard(Lock);
    return static_cast<int>(std::count(Names.begin(), Names.end(), aName));
  }
  // Position of the first aName; -1 when not heard.
  int IndexOf(const std::string& aName) {
    std::lock_guard guard(Lock);
    const auto found = std::find(Names.begin(), Names.end(), aName);
    return found == Names.end() ? -1 : static_cast<int>(found - Names.begin());
  }
};

// Raises the component's dispatchers directly.
class TProbeServerSocket : public TzbServerSocket {
 public:
  using TzbCustomSocket::SignalError;
  using TzbCustomSocket::SignalEvent;
};

TEST(ServerSocketEvents, TheComponentMapsEachSocketEventToItsHandler) {
  struct TCase {
    TzbSocketEvent Event;
    const char* Handler;
    bool ActiveAfter;  // starting inactive, except for seDisconnect
  };
  const TCase cases[] = {
      {seLookup, "OnLookup", false},   {seConnecting, "OnConnecting", false}, {seConnect, "OnConnect", true},
      {seDisconnect, "OnDisconnect", false}, {seListen, "OnListen", true},  {seAccept, "OnAccept", false},
      {seWrite, "OnWrite", false},     {seRead, "OnRead", false},
  };
  TzbCustomWinSocket socket(-1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Handler);
    TProbeServerSocket component;
    std::vector<std::string> heard;
    auto record = [&](const char* aName) {
      return [&heard, &component, &socket, aName](TObject* aSender, TzbCustomWinSocket* aSocket) {
        EXPECT_EQ(aSender, &component);
        EXPECT_EQ(aSocket, &socket);
        heard.push_back(aName);
      };
    };
    component.SetOnLookup(record("OnLookup"));
    component.SetOnConnecting(record("OnConnecting"));
    component.SetOnConnect(record("OnConnect"));
    component.SetOnDisconnect(record("OnDisconnect"));
    component.SetOnListen(record("OnListen"));
    component.SetOnAccept(record("OnAccept"));
    component.SetOnWrite(record("OnWrite"));
    component.SetOnRead(record("OnRead"));
    if (c.Event == seDisconnect) component.SignalEvent(&socket, seConnect);
    heard.clear();
    component.SignalEvent(&socket, c.Event);
    EXPECT_EQ(heard, std::vector<std::string>{c.Handler});
    EXPECT_EQ(component.Active(), c.ActiveAfter);
  }
  TProbeServerSocket component;
  int32_t code = 104;
  TzbErrorEvent heardEvent = eeGeneral;
  component.SetOnError([&](TObject* aSender, TzbCustomWinSocket* aSocket, TzbErrorEvent aEvent, int32_t& aCode) {
    EXPECT_EQ(aSender, &component);
    EXPECT_EQ(aSocket, &socket);
    heardEvent = aEvent;
    EXPECT_EQ(aCode, 104);
    aCode = 0;
  });
  component.SignalError(&socket, eeReceive, code);
  EXPECT_EQ(heardEvent, eeReceive);
  EXPECT_EQ(code, 0);
}

TEST(ServerSocketEvents, AClientSocketReportsLookupConnectingConnectThenDisconnect) {
  TServer server([](TObject*, TzbCustomWinSocket*) {});
  TzbCustomWinSocket client(-1);
  std::vector<TzbSocketEvent> heard;
  client.SetOnSocketEvent([&](TObject* aSender, TzbCustomWinSocket* aSocket, TzbSocketEvent aEvent) {
    EXPECT_EQ(aSender, &client);
    EXPECT_EQ(aSocket, &client);
    heard.push_back(aEvent);
  });
  client.Open("", "127.0.0.1", "", server.Port);
  client.Close();
  EXPECT_EQ(heard, (std::vector<TzbSocketEvent>{seLookup, seConnecting, seConnect, seDisconnect}));
}

// One server's life: listen, a client supplied by OnGetSocket on a thread
// supplied by OnGetThread, reads and writes, the client socket's own
// events relayed by its thread, a failed send, the thread cached and taken
// again, and the stop.
TEST(ServerSocketEvents, EachServerEventFiresAtItsPoint) {
  TzbServerSocket component;
  TzbServerWinSocket& server = component.Socket();
  const uint16_t port = FreePort();
  TEventLog log;
  int marker = 0;
  std::atomic<TzbServerClientThread*> supplied{nullptr};
  std::atomic<int32_t> errorCode{0};
  std::atomic<TzbErrorEvent> errorEvent{eeGeneral};
  component.SetPort(port);
  server.SetSynchronizeEvents(false);
  auto fromComponent = [&](const char* aName) {
    return [&, aName](TObject* aSender, TzbCustomWinSocket*) {
      EXPECT_EQ(aSender, &component) << aName;
      log.Add(aName);
    };
  };
  // The client's own events come from the server socket with the client.
  auto fromServer = [&](const char* aName) {
    return [&, aName](TObject* aSender, TzbCustomWinSocket* aSocket) {
      EXPECT_EQ(aSender, &server) << aName;
      auto* client = dynamic_cast<TzbServerClientWinSocket*>(aSocket);
      ASSERT_NE(client, nullptr) << aName;
      EXPECT_EQ(client->ServerWinSocket(), &server) << aName;
      log.Add(aName);
    };
  };
  component.SetOnLookup(fromComponent("OnLookup"));
  component.SetOnListen(fromComponent("OnListen"));
  component.SetOnDisconnect(fromComponent("OnDisconnect"));
  component.SetOnAccept(fromComponent("OnAccept"));
  component.SetOnWrite(fromComponent("OnWrite"));
  component.SetOnGetSocket([&](TObject* aSender, int aSocket, TzbServerClientWinSocket*& aClientSocket) {
    EXPECT_EQ(aSender, &server);
    log.Add("OnGetSocket");
    aClientSocket = new TzbServerClientWinSocket(aSocket, &server);
    aClientSocket->SetData(&marker);
  });
  component.SetOnGetThread([&](TObject* aSender, TzbServerClientWinSocket* aClient, TzbServerClientThread*& aThread) {
    EXPECT_EQ(aSender, &server);
    log.Add("OnGetThread");
    aThread = zbNew<TzbServerClientThread>(true, aClient);
    supplied = aThread;
    aThread->Start();
  });
  component.SetOnThreadStart([&](TObject* aSender, TzbServerClientThread* aThread) {
    EXPECT_EQ(aSender, &server);
    EXPECT_EQ(aThread, supplied.load());
    log.Add("OnThreadStart");
  });
  component.SetOnThreadEnd([&](TObject* aSender, TzbServerClientThread* aThread) {
    EXPECT_EQ(aSender, &server);
    EXPECT_EQ(aThread, supplied.load());
    log.Add("OnThreadEnd");
  });
  component.SetOnClientConnect(fromServer("OnClientConnect"));
  component.SetOnClientDisconnect(fromServer("OnClientDisconnect"));
  component.SetOnClientRead(fromServer("OnClientRead"));
  component.SetOnClientWrite(fromServer("OnClientWrite"));
  component.SetOnClientError([&](TObject* aSender, TzbCustomWinSocket*, TzbErrorEvent aEvent, int32_t& aCode) {
    EXPECT_EQ(aSender, &server);
    log.Add("OnClientError");
    errorEvent = aEvent;
    errorCode = aCode;
    aCode = 0;  // suppressed: the send returns -1 instead of raising
  });
  component.SetOnRead([&](TObject* aSender, TzbCustomWinSocket* aClient) {
    EXPECT_EQ(aSender, &component);
    EXPECT_EQ(aClient->Data(), &marker);
    log.Add("OnRead");
    const std::string request = aClient->ReceiveAnsiText();
    if (request == "relay") {
      aClient->Read(aClient->SocketHandle());
      aClient->Write(aClient->SocketHandle());
    } else if (request == "fail") {
      ::shutdown(aClient->SocketHandle(), SHUT_WR);
      EXPECT_EQ(aClient->SendAnsiText("too late"), -1);
      EXPECT_FALSE(aClient->Connected());
      return;
    }
    aClient->SendAnsiText("ok");
  });

  component.SetActive(true);
  EXPECT_EQ(log.IndexOf("OnLookup"), 0);
  EXPECT_EQ(log.IndexOf("OnListen"), 1);

  const int first = Connect(port);
  ::send(first, "relay", 5, 0);
  EXPECT_EQ(ReadSome(first, 2), "ok");
  ASSERT_TRUE(zbEventually([&] { return log.Count("OnWrite") > 0; }));
  // Accepting: the socket, its connect, the accept, then its thread.
  EXPECT_LT(log.IndexOf("OnGetSocket"), log.IndexOf("OnClientConnect"));
  EXPECT_LT(log.IndexOf("OnClientConnect"), log.IndexOf("OnAccept"));
  EXPECT_LT(log.IndexOf("OnAccept"), log.IndexOf("OnGetThread"));
  EXPECT_LT(log.IndexOf("OnGetThread"), log.IndexOf("OnThreadStart"));
  EXPECT_LT(log.IndexOf("OnThreadStart"), log.IndexOf("OnRead"));
  // The read's handler raised the client socket's read and write.
  EXPECT_LT(log.IndexOf("OnRead"), log.IndexOf("OnClientRead"));
  EXPECT_LT(log.IndexOf("OnClientRead"), log.IndexOf("OnClientWrite"));
  EXPECT_LT(log.IndexOf("OnClientWrite"), log.IndexOf("OnWrite"));

  ::send(first, "fail", 4, 0);
  EXPECT_EQ(ReadAll(first), "");
  ASSERT_TRUE(zbEventually([&] { return log.Count("OnClientDisconnect") == 1; }));
  EXPECT_EQ(log.Count("OnClientError"), 1);
  EXPECT_EQ(errorEvent.load(), eeSend);
  EXPECT_EQ(errorCode.load(), EPIPE);
  EXPECT_LT(log.IndexOf("OnClientError"), log.IndexOf("OnClientDisconnect"));
  ::close(first);
  ASSERT_TRUE(zbEventually([&] { return server.IdleThreads() == 1; }));

  // The cached thread takes the next client: no new thread.
  const int second = Connect(port);
  ::send(second, "plain", 5, 0);
  EXPECT_EQ(ReadSome(second, 2), "ok");
  EXPECT_EQ(log.Count("OnClientConnect"), 2);
  EXPECT_EQ(log.Count("OnGetThread"), 1);
  EXPECT_EQ(log.Count("OnThreadStart"), 1);
  EXPECT_EQ(log.Count("OnThreadEnd"), 0);

  // Stopping closes the open client on its thread, ends the thread, then
  // the listening socket.
  component.SetActive(false);
  EXPECT_FALSE(component.Active());
  EXPECT_EQ(log.Count("OnClientDisconnect"), 2);
  EXPECT_EQ(log.Count("OnThreadEnd"), 1);
  EXPECT_EQ(log.Count("OnDisconnect"), 1);
  EXPECT_EQ(log.Names.back(), "OnDisconnect");
  EXPECT_EQ(ReadAll(second), "");
  ::close(second);
}

// The default: a client's events wait for the main thread, here the test's,
// which serves them while it polls and while the stop waits for the threads.
TEST(ServerSocketEvents, SynchronizedEventsRunOnTheMainThread) {
  TzbServerSocket component;
  const uint16_t port = FreePort();
  component.SetPort(port);
  ASSERT_TRUE(component.Socket().SynchronizeEvents());
  std::vector<std::string> onMain;
  auto record = [&](const char* aName) {
    return [&onMain, aName](TObject*, TzbCustomWinSocket*) {
      onMain.push_back(std::string(aName) + (zbIsMainThread() ? "" : " elsewhere"));
    };
  };
  component.SetOnClientConnect(record("OnClientConnect"));
  component.SetOnClientDisconnect(record("OnClientDisconnect"));
  component.SetOnRead([&](TObject* aSender, TzbCustomWinSocket* aClient) {
    record("OnRead")(aSender, aClient);
    aClient->SendAnsiText(aClient->ReceiveAnsiText());
  });
  component.SetActive(true);
  const int client = Connect(port);
  ::send(client, "x", 1, 0);
  char answer = 0;
  ASSERT_TRUE(zbEventually([&] {
    zbCheckSynchronize(1);
    return ::recv(client, &answer, 1, MSG_DONTWAIT) == 1;
  }));
  EXPECT_EQ(answer, 'x');
  component.SetActive(false);
  EXPECT_EQ(onMain, (std::vector<std::string>{"OnClientConnect", "OnRead", "OnClientDisconnect"}));
  ::close(client);
}

}  // namespace
