/*
 * Tests the Winsock transport over real loopback sockets, driving it from both ends. TTcpPair
 * supplies a listening and a sending transport on a port from FreePort. TRawClient writes header
 * bytes by hand for cases a proper client would not produce, and TRawStage and TRawSession carry
 * such a client through registration and logon. Subclasses of the transport, its connections, its
 * filter and its log record or disturb what happens on the server's threads, so their state is
 * atomic or locked. Since the server works on those threads, tests poll with zbEventually before
 * they check counts. Pattern makes the bodies whose return proves that nothing was lost, mixed or
 * reordered.
 */
#include "transport/zbtwWinsockTransport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"
#include "foundation/zbllSysLog.h"
#include "platform/zbStringList.h"
#include "tests/transport/zbptTestMedium.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestWaits.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto cLongWait = std::chrono::seconds(20);

// A TCP port free on 127.0.0.1 whose UDP port and the one above are free
// too (discovery uses Port and Port + 1).
uint16_t FreePort() {
  // Each round asks the system for another port and tries the neighbours, until one round finds
  // all of them free.
  for (;;) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so bind lets the system choose a free TCP port and getsockname then reads
    // back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const uint16_t port = ntohs(address.sin_port);
    // The upper bound keeps port + 1 well inside 16 bits, so the cast below cannot wrap round to
    // 0.
    bool free = port < 65000;
    for (uint16_t udp : {port, static_cast<uint16_t>(port + 1)}) {
      const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
      // The zeroed address means every local address, so a UDP port taken on any one of them makes
      // the round fail.
      sockaddr_in any{};
      any.sin_family = AF_INET;
      any.sin_port = htons(udp);
      // Once one check has failed, the && skips further binds, and a later success cannot turn the
      // result back to true.
      free = free && ::bind(u, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
      ::close(u);
    }
    ::close(probe);
    // The probe is closed by now, because the caller's own listener has to bind this very port.
    if (free) return port;
  }
}

// A raw client of the listener: the test writes the bytes itself.
class TRawClient {
 public:
  // Connecting needs a listener but no accept: the system finishes the handshake while the
  // connection waits in the queue. Tests that depend on the server having taken it wait for
  // ServerConnectionCount. A failed connect is recorded as a test failure and construction goes
  // on.
  explicit TRawClient(uint16_t aPort) : fHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(aPort);
    EXPECT_EQ(::connect(fHandle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~TRawClient() { ::close(fHandle); }
  int Handle() const { return fHandle; }

  // Loops because send may take part of the data. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a signal that would end the test process. The error just
  // ends the loop, since several tests expect the server to close in the middle of a send, and
  // they check the outcome by reading.
  void Send(const void* aData, size_t aLength) {
    const auto* at = static_cast<const uint8_t*>(aData);
    while (aLength > 0) {
      const ssize_t n = ::send(fHandle, at, aLength, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += n;
      aLength -= static_cast<size_t>(n);
    }
  }
  // aLength lets the header claim a length the body does not have. With 0 the true size is used,
  // so 100 bytes of body give 132. With an empty body and 31, the header announces 31 and nothing
  // follows it.
  void SendMessage(uint8_t aVersion, TzbTransportID aTransport, TzbSessionID aSession, TzbMsgID aMsgID,
                   uint8_t aType, const std::vector<uint8_t>& aBody, uint32_t aLength = 0) {
    TzbBaseHeader header;
    header.bhTransportID = aTransport;
    header.bhSessionID = aSession;
    header.bhVersion = aVersion;
    header.bhMsgID = aMsgID;
    header.bhMsgType = aType;
    header.bhLength = aLength ? aLength : static_cast<uint32_t>(zbHeaderSize + aBody.size());
    const TzbHeaderBytes bytes = zbEncodeHeader(header);
    Send(bytes.data(), bytes.size());
    if (!aBody.empty()) Send(aBody.data(), aBody.size());
  }
  // One whole message, or false when the stream ended first (within 5 s).
  bool Receive(TzbBaseHeader& aHeader, std::vector<uint8_t>& aRest) {
    uint8_t bytes[zbHeaderSize];
    if (!ReceiveExact(bytes, sizeof bytes)) return false;
    aHeader = zbDecodeHeader(bytes);
    aRest.resize(aHeader.bhLength - zbHeaderSize);
    // A message that is a bare header is complete here; waiting for more would run into the
    // timeout.
    return aRest.empty() || ReceiveExact(aRest.data(), aRest.size());
  }
  // True when the server closed the stream (end or reset) without sending.
  bool ClosedUnanswered(int aTimeoutMs = 5000) {
    uint8_t byte = 0;
    pollfd p{fHandle, POLLIN, 0};
    // An end of stream and a reset both make the socket readable, so poll wakes for them as it
    // does for data. A timeout counts as not closed.
    if (::poll(&p, 1, aTimeoutMs) <= 0) return false;
    // recv gives 0 for an orderly end and -1 for a reset. One byte of data means the server
    // answered, which makes the result false.
    return ::recv(fHandle, &byte, 1, 0) <= 0;
  }

 private:
  // Collects exactly aLength bytes over as many reads as the stream needs. The 5 seconds apply to
  // each wait, so they limit the silence between two pieces and not the whole message.
  bool ReceiveExact(uint8_t* aOut, size_t aLength) {
    while (aLength > 0) {
      pollfd p{fHandle, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      const ssize_t n = ::recv(fHandle, aOut, aLength, 0);
      if (n <= 0) return false;
      aOut += n;
      aLength -= static_cast<size_t>(n);
    }
    return true;
  }

  int fHandle;
};

// A listening and a sending Winsock transport on a free loopback port,
// each with the echoing test handler.
struct TTcpPair {
  // Chosen before the constructor body runs, which gives the same port to both transports.
  uint16_t Port = FreePort();
  std::unique_ptr<zbTestMedium::TTestHandler> ServerHandler{new zbTestMedium::TTestHandler("ServerHandler")};
  std::unique_ptr<zbTestMedium::TTestHandler> ClientHandler{new zbTestMedium::TTestHandler("ClientHandler")};
  std::unique_ptr<TzbWinsockTransport> Server;
  std::unique_ptr<TzbWinsockTransport> Client;

  // Takes ownership of both transports. A test that passes its own subclass keeps the raw pointer
  // to reach the extra members, and that pointer is good as long as the pair lives.
  explicit TTcpPair(TzbWinsockTransport* aServer = new TzbWinsockTransport(nullptr),
                    TzbWinsockTransport* aClient = new TzbWinsockTransport(nullptr))
      : Server(aServer), Client(aClient) {
    // The logging tests look for this name in the lines the server writes.
    Server->SetName("TCPIPv4Transport");
    Server->SetMode(zbtmListen);
    Server->SetServerName("TestServer");
    Server->SetPort(Port);
    Server->SetWatchdogInterval(0);
    Server->SetCommandHandler(ServerHandler.get());
    TStringList addresses;
    // One loopback address means one listening thread, which is why tests can ask for
    // ListenThreadHandle(0). Tests that need other addresses replace the list before they start
    // the server.
    addresses.Add("127.0.0.1");
    Server->SetListenAddresses(addresses);
    Client->SetName("Client");
    Client->SetMode(zbtmSend);
    Client->SetServerName("TestServer@127.0.0.1");
    Client->SetPort(Port);
    Client->SetHeartbeatInterval(0);
    Client->SetCommandHandler(ClientHandler.get());
  }
  // Transports go before the handlers, because they were given plain pointers to them. The client
  // goes before the server it talks to.
  ~TTcpPair() {
    Client.reset();
    Server.reset();
    ClientHandler.reset();
    ServerHandler.reset();
  }
  // The server comes first, so that the port is being listened on before the client becomes
  // active.
  void Start() {
    Server->SetActive(true);
    Client->SetActive(true);
  }
  // A failed logon is recorded as a test failure and the caller goes on with whatever session was
  // set, 0 if none was.
  TzbSessionID Logon() {
    int32_t serverVersion = 0;
    TzbSessionID session = 0;
    EXPECT_EQ(Client->EstablishConnection(0, "user", "secret", 1000, zbVersionNumber, serverVersion, session), 0u);
    return session;
  }
};

// The multiplication repeats every 256 bytes; the shifted index changes the values from one run of
// 512 bytes to the next. Offset 0 gives 0, while offset 512 gives 0 ^ 1 = 1, so a block put in the
// wrong place shows up. The whole sequence repeats after 131072 bytes. A shorter pattern is the
// beginning of a longer one.
std::vector<uint8_t> Pattern(size_t aLength) {
  std::vector<uint8_t> out(aLength);
  for (size_t i = 0; i < aLength; ++i) out[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
  return out;
}

// Returns 0 when the call throws nothing, so a comparison with an expected error also fails if the
// call succeeds. Exceptions that are not EzbBaseException pass through to the test.
uint32_t OSErrorOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return e.GetOSError();
  }
  return 0;
}

// A raw client that went as far as aStage: 0 connected, 1 registered,
// 2 logged on.
struct TRawStage {
  TRawClient Raw;
  TzbTransportID Transport = 0;
  TzbSessionID Session = 0;

  // Stages build on each other: 2 runs the registration of stage 1 first, since the logon header
  // carries the transport ID that came with the registration's answer.
  TRawStage(TzbWinsockTransport& aServer, uint16_t aPort, int aStage) : Raw(aPort) {
    TzbBaseHeader answer;
    std::vector<uint8_t> rest;
    if (aStage >= 1) {
      // No transport ID exists yet, so the header carries 0. The body is four zero bytes.
      Raw.SendMessage(2, 0, 0, 0, zbmtRegisterTransport, std::vector<uint8_t>(4, 0));
      EXPECT_TRUE(Raw.Receive(answer, rest));
      Transport = answer.bhTransportID;
    }
    if (aStage >= 2) {
      TzbLogonRequest logon;
      logon.UserName = "user";
      logon.Password = "pw";
      logon.ClientVersion = 41201;
      // The logon body is written with the cipher of the server under test, so that this server
      // can read it.
      const TzbLogonBody body = zbWriteLogonRequest(aServer.LogonCipher(), logon);
      Raw.SendMessage(2, Transport, 0, zbLogonMsgID, zbmtLogon, std::vector<uint8_t>(body.begin(), body.end()));
      EXPECT_TRUE(Raw.Receive(answer, rest));
      EXPECT_EQ(answer.bhErrorCode, 0);
      // Later requests need both the session and the transport ID. At stages 0 and 1 the session
      // stays 0.
      Session = answer.bhSessionID;
    }
  }
  // A request answered under aMsgID (any error code).
  bool Answered(TzbMsgID aMsgID, const std::vector<uint8_t>& aBody) {
    // Sends whatever IDs the stage reached. Below stage 2 the server may answer with an error, and
    // that still proves the message was read.
    Raw.SendMessage(2, Transport, Session, aMsgID, zbmtRequest, aBody);
    TzbBaseHeader answer;
    std::vector<uint8_t> rest;
    return Raw.Receive(answer, rest) && answer.bhMsgID == aMsgID;
  }
};

// A Winsock transport that keeps its warnings.
class TWarningTransport : public TzbWinsockTransport {
 public:
  using TzbWinsockTransport::TzbWinsockTransport;
  using TzbWinsockTransport::lcLog;

  // Log calls can come from the server's threads while the test reads, hence the lock. Overriding
  // one overload hides the others of that name, so the class brings them back with a using
  // declaration.
  void lcLog(const std::string& aMsg, uint32_t aMsgNumber, TzbLogPriority aPriority, const std::string& aCategory,
             TDateTime aWhen, int32_t aWhenBias) override {
    if (aPriority == lpWarn) {
      std::lock_guard guard(fLock);
      fWarnings.push_back(aMsg);
    }
    // The guard's block has ended, so the base class logs without fLock held and may come back
    // into this method.
    TzbWinsockTransport::lcLog(aMsg, aMsgNumber, aPriority, aCategory, aWhen, aWhenBias);
  }
  // Returns copies made under the lock, so the caller can examine them while the server goes on
  // logging.
  std::vector<std::string> Warnings(const std::string& aPart) {
    std::lock_guard guard(fLock);
    std::vector<std::string> out;
    for (const std::string& w : fWarnings)
      if (w.find(aPart) != std::string::npos) out.push_back(w);
    return out;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fWarnings;
};

// --- Listening -------------------------------------------------------------------------

TEST(WinsockListen, ListenAddressesGiveTheEffectiveAddressesAndThreads) {
  // Entries is what the test sets and Effective is what the server must make of it: blank entries
  // count for nothing, a "*" anywhere replaces the whole list, and blanks around an address are
  // trimmed. An empty list means "*".
  struct TCase {
    std::vector<std::string> Entries;
    std::vector<std::string> Effective;
  };
  const TCase cases[] = {
      {{}, {"*"}},
      {{" ", ""}, {"*"}},
      {{"127.0.0.1", "*"}, {"*"}},
      {{" 127.0.0.1 ", "127.0.0.2"}, {"127.0.0.1", "127.0.0.2"}},
  };
  for (const TCase& c : cases) {
    TTcpPair pair;
    TStringList entries;
    for (const std::string& e : c.Entries) entries.Add(e);
    pair.Server->SetListenAddresses(entries);
    // With this on, the server runs a broadcast thread for each effective address beside the
    // listening thread, so both counts must equal the size of the list.
    pair.Server->SetRespondToBroadcasts(true);
    pair.Server->SetActive(true);
    EXPECT_EQ(pair.Server->EffectiveListenAddresses(), c.Effective);
    EXPECT_EQ(pair.Server->ListenThreadCount(), static_cast<int32_t>(c.Effective.size()));
    EXPECT_EQ(pair.Server->BroadcastThreadCount(), static_cast<int32_t>(c.Effective.size()));
    TStringList bound;
    pair.Server->GetBoundAddresses(bound);
    // With "*" the host's other addresses are bound as well, and they differ between machines, so
    // just the loopback address is looked for.
    if (c.Effective[0] == "*") {
      EXPECT_GE(bound.IndexOf("127.0.0.1"), 0);
    } else {
      // Stops the test here if the count is wrong, since the next lines index into the list.
      ASSERT_EQ(bound.Count(), 2);
      EXPECT_EQ(bound.Strings(0), "127.0.0.1");
      EXPECT_EQ(bound.Strings(1), "127.0.0.2");
    }
    pair.Server->SetActive(false);
    EXPECT_EQ(pair.Server->ListenThreadCount(), 0);
    EXPECT_EQ(pair.Server->BroadcastThreadCount(), 0);
  }
}

TEST(WinsockListen, AStoppedListenerBindsOnlyTheListedAddressesTheHostHas) {
  struct TCase {
    const char* Entry;
    int Count;
  };
  // The second address belongs to a range reserved for documentation, so a host is not expected to
  // carry it and it must drop out of the result.
  for (const TCase& c : {TCase{"127.0.0.1", 1}, TCase{"192.0.2.1", 0}}) {
    // This transport is not activated: the bound addresses have to follow from the settings and
    // the host alone.
    TzbWinsockTransport transport(nullptr);
    transport.SetMode(zbtmListen);
    TStringList entries;
    entries.Add(c.Entry);
    transport.SetListenAddresses(entries);
    TStringList bound;
    transport.GetBoundAddresses(bound);
    ASSERT_EQ(bound.Count(), c.Count) << c.Entry;
    if (c.Count == 1) {
      EXPECT_EQ(bound.Strings(0), c.Entry);
    }
  }
  // A sending transport binds every address of the host.
  TzbWinsockTransport client(nullptr);
  TStringList bound;
  client.GetBoundAddresses(bound);
  EXPECT_GE(bound.IndexOf("127.0.0.1"), 0);
}

TEST(WinsockListen, ABadAddressOrABusyPortFailsTheStartAndLeavesNoThread) {
  for (const char* second : {"localhost", "busy"}) {
    TTcpPair pair;
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(pair.Port);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    TStringList entries;
    // A usable address stands first, so the start may already have a listener when it reaches the
    // bad one. The zero thread count below shows that this listener is taken down again.
    entries.Add("127.0.0.2");
    entries.Add(std::string(second) == "busy" ? "127.0.0.1" : second);
    pair.Server->SetListenAddresses(entries);
    EXPECT_ANY_THROW(pair.Server->SetActive(true)) << second;
    EXPECT_NE(pair.Server->State(), zbsStarted);
    EXPECT_EQ(pair.Server->ListenThreadCount(), 0);
    EXPECT_FALSE(pair.Server->ServerStarted());
    ::close(busy);
  }
}

TEST(WinsockListen, TheListeningSocketCarriesThePartsOptions) {
  TTcpPair pair;
  pair.Server->SetActive(true);
  // Connecting and waiting for the count proves that the listener works with these options set.
  TRawClient raw(pair.Port);
  // Accepted sockets inherit what the listening socket carries.
  ASSERT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 1; }));
  const int handle = pair.Server->ListenThreadHandle(0);
  ASSERT_GE(handle, 0);
  int value = 0;
  EXPECT_EQ(zbGetSocketOption(handle, SOL_SOCKET, SO_KEEPALIVE, value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(zbGetSocketOption(handle, IPPROTO_TCP, TCP_NODELAY, value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(zbGetSocketOption(handle, SOL_SOCKET, SO_RCVBUF, value), 0);
  // Linux reports twice the buffer size that was asked for, so the value is compared as a minimum
  // and not for equality.
  EXPECT_GE(value, 65535);
  EXPECT_EQ(zbGetSocketOption(handle, SOL_SOCKET, SO_SNDBUF, value), 0);
  EXPECT_GE(value, 65535);
  linger l{};
  socklen_t length = sizeof l;
  ASSERT_EQ(::getsockopt(handle, SOL_SOCKET, SO_LINGER, &l, &length), 0);
  // Linger on with a time of 0 makes close drop unsent data and reset the connection at once. That
  // is why ClosedUnanswered accepts a reset as well as an orderly end.
  EXPECT_EQ(l.l_onoff, 1);
  EXPECT_EQ(l.l_linger, 0);
}

// Transports that keep the sockets of the connections they make.
class TSocketsServer : public TzbWinsockTransport {
 public:
  using TzbWinsockTransport::TzbWinsockTransport;
  std::mutex Lock;
  std::vector<int> Sockets;  // guarded by Lock

 protected:
  // Called for an accepted socket. The handle is noted in an inner block, so Lock is free again
  // before the base class builds the connection.
  TzbWinsockServerConnection* CreateServerConnection(int aSocket, const TzbSockAddrIn& aLocalAddress,
                                                     const TzbSockAddrIn& aRemoteAddress) override {
    {
      std::lock_guard guard(Lock);
      Sockets.push_back(aSocket);
    }
    return TzbWinsockTransport::CreateServerConnection(aSocket, aLocalAddress, aRemoteAddress);
  }
};

class TSocketsClient : public TzbWinsockTransport {
 public:
  using TzbWinsockTransport::TzbWinsockTransport;
  std::mutex Lock;
  std::vector<int> Sockets;  // guarded by Lock

  // The order is the reverse of the server's: the socket exists once the base class has made the
  // connection, so the handle is read afterwards.
  TzbBaseClientConnection* btCreateClientConnection() override {
    TzbBaseClientConnection* connection = TzbWinsockTransport::btCreateClientConnection();
    std::lock_guard guard(Lock);
    // The cast relies on the base class making a TzbWinsockClientConnection here.
    Sockets.push_back(static_cast<TzbWinsockClientConnection*>(connection)->Handle());
    return connection;
  }
};

// A message right behind one that gets no answer (a log-on after a
// session's end, a request after a post) must not wait for the peer's
// delayed acknowledgement: every socket of both ends sends at once.
TEST(WinsockConnections, AcceptedAndConnectedSocketsSendWithoutNagle) {
  // The pair owns both objects; these pointers are kept to read the socket lists.
  auto* server = new TSocketsServer(nullptr);
  auto* client = new TSocketsClient(nullptr);
  TTcpPair pair(server, client);
  // One callback connection gives the client a second socket, so the test covers both kinds of
  // connection.
  pair.Client->SetCallbackThreadCount(1);
  pair.Start();
  pair.Logon();
  // The first connection, the callback connection and what the server
  // accepted for them.
  ASSERT_TRUE(zbEventually([&] {
    // The server accepts on its own thread, possibly after the client's logon has returned, so its
    // list is polled for under the lock.
    std::lock_guard guard(server->Lock);
    return server->Sockets.size() >= 2;
  }));
  std::vector<int> sockets;
  {
    // Each list is copied under its own lock, and the two locks are not held together.
    std::lock_guard guard(client->Lock);
    sockets = client->Sockets;
  }
  ASSERT_GE(sockets.size(), 2u);
  {
    std::lock_guard guard(server->Lock);
    sockets.insert(sockets.end(), server->Sockets.begin(), server->Sockets.end());
  }
  for (const int socket : sockets) {
    int value = 0;
    EXPECT_EQ(zbGetSocketOption(socket, IPPROTO_TCP, TCP_NODELAY, value), 0) << socket;
    EXPECT_EQ(value, 1) << socket;
  }
}

// Turns away every connection and notes what it was asked. The fields are atomic because the
// server asks during an accept while the test thread reads them.
class TRefuseFilter : public TzbBaseConnectionFilter {
 public:
  TRefuseFilter() : TzbBaseConnectionFilter(nullptr) { SetName("Refuse"); }
  bool AllowConnection(TzbWinsockTransport*, const TzbSockAddrIn& aLocal, const TzbSockAddrIn& aRemote) override {
    Asked.fetch_add(1);
    // The port is turned into host order, but the address below stays in network order. The test
    // therefore compares the port directly and the address with htonl.
    LocalPort = ntohs(aLocal.sin_port);
    RemoteAddress = aRemote.sin_addr.s_addr;
    return false;
  }
  std::atomic<int> Asked{0};
  std::atomic<uint16_t> LocalPort{0};
  std::atomic<uint32_t> RemoteAddress{0};
};

TEST(WinsockListen, ARefusingFilterClosesTheSocketAtOnceAndItsEndStopsTheTransport) {
  TTcpPair pair;
  auto* filter = new TRefuseFilter();
  filter->SetActive(true);
  pair.Server->SetConnectionFilter(filter);
  pair.Server->SetActive(true);
  // The filter cannot be exchanged while the transport is active, not even for none.
  EXPECT_ANY_THROW(pair.Server->SetConnectionFilter(nullptr));
  TRawClient raw(pair.Port);
  EXPECT_TRUE(raw.ClosedUnanswered());
  EXPECT_EQ(filter->Asked, 1);
  EXPECT_EQ(filter->LocalPort, pair.Port);
  EXPECT_EQ(filter->RemoteAddress, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(pair.Server->ServerConnectionCount(), 0);
  // Deleting a filter in use must make the transport forget it and stop, as the two checks below
  // require. The test owns the filter; the pair does not free it.
  delete filter;
  EXPECT_EQ(pair.Server->ConnectionFilter(), nullptr);
  EXPECT_EQ(pair.Server->State(), zbsInactive);
}

// --- Requests through the pooled path ---------------------------------------------------

TEST(WinsockRequests, BodiesOfEverySizeComeBackPlainAndCompressed) {
  // 0 sends the bodies plain and 6 compressed. The echo must be identical in both cases, so the
  // compression has to stay invisible to the handler and the caller.
  for (uint8_t compress : {uint8_t{0}, uint8_t{6}}) {
    TTcpPair pair;
    pair.Client->SetCompressType(compress);
    pair.Start();
    const TzbSessionID session = pair.Logon();
    // Below, at and above the standard block (the header counts), and far above.
    for (size_t length : {size_t{0}, size_t{100}, size_t{65536 - 32}, size_t{65537 - 32}, size_t{1} << 20}) {
      // With the 32-byte header the third length makes a message of exactly 65536 bytes and the
      // fourth one of 65537, which is the first above the block.
      const std::vector<uint8_t> body = Pattern(length);
      const zbTestMedium::TTestReply reply = zbTestMedium::zbTestRequest(*pair.Client, 801, body, session);
      EXPECT_EQ(reply.Calls, 1);
      EXPECT_EQ(reply.ErrorCode, 0u) << length;
      EXPECT_EQ(reply.Data, body) << length << " compress " << int(compress);
    }
    // The requests share one registration, so the server must know a single remote transport at
    // the end, however many bodies went through.
    EXPECT_EQ(pair.Server->RemoteTransportCount(), 1);
  }
}

TEST(WinsockRequests, ManyClientsAtOnceAreServed) {
  TTcpPair pair;
  pair.Start();
  // The sixteen threads share one client transport and one session; the test is about their
  // requests overlapping inside it.
  const TzbSessionID session = pair.Logon();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Every request has its own length: thread 3, round 7 sends 307 bytes, and since the round
        // stays below 100 no two coincide. A reply handed to the wrong thread therefore fails the
        // comparison.
        const std::vector<uint8_t> body = Pattern(static_cast<size_t>(t * 100 + i));
        const auto reply = zbTestMedium::zbTestRequest(*pair.Client, 801, body, session);
        if (reply.ErrorCode == 0 && reply.Data == body) good.fetch_add(1);
      }
    });
  for (std::thread& t : threads) t.join();
  // Sixteen threads with 20 rounds each make 320 good replies; one lost or mixed reply lowers the
  // count.
  EXPECT_EQ(good, 16 * 20);
}

TEST(WinsockServerReads, AHeaderSplitOverSeveralSegmentsIsCompleted) {
  TTcpPair pair;
  pair.Server->SetActive(true);
  TRawClient raw(pair.Port);
  TzbBaseHeader header;
  header.bhVersion = 2;
  header.bhMsgType = zbmtRegisterTransport;
  header.bhLength = zbHeaderSize + 4;
  const TzbHeaderBytes bytes = zbEncodeHeader(header);
  const uint8_t interval[4] = {};
  // Without this option the system could hold small pieces back and join them, and the split would
  // be lost.
  const int one = 1;
  ::setsockopt(raw.Handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The pieces are 5 + 20 + 7 = 32 bytes, exactly one header, followed by the four-byte body in
  // two halves.
  raw.Send(bytes.data(), 5);
  // The pauses give the server time to take each piece in a read of its own.
  std::this_thread::sleep_for(20ms);
  raw.Send(bytes.data() + 5, 20);
  std::this_thread::sleep_for(20ms);
  raw.Send(bytes.data() + 25, 7);
  std::this_thread::sleep_for(20ms);
  raw.Send(interval, 2);
  std::this_thread::sleep_for(20ms);
  raw.Send(interval + 2, 2);
  TzbBaseHeader answer;
  std::vector<uint8_t> rest;
  ASSERT_TRUE(raw.Receive(answer, rest));
  EXPECT_EQ(answer.bhMsgType, zbmtTransportRegistered);
  EXPECT_EQ(answer.bhErrorCode, 0);
}

// Messages written back to back in one go are there before their receives
// are started, so a worker serves each connection's next message itself:
// every request is answered once, in the order sent, with its own body
// (none, small, and above the standard block), posts between them are
// served unanswered, and two such connections at once do not mix.
TEST(WinsockServerReads, MessagesSentBackToBackAreServedInOrderOnEachConnection) {
  TTcpPair pair;
  // Counted on the server's worker threads and read by the test, hence atomic.
  std::atomic<int> posts{0};
  pair.ServerHandler->OnProcess = [&](TzbDataMessage& aMsg) {
    if (aMsg.dmMsg == 900) {
      posts.fetch_add(1);
      // Returning without a reply is right for a post, whose sender does not wait for one.
      return;
    }
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  pair.Server->SetActive(true);
  constexpr int kRequests = 60;
  // Cycles through the three kinds of body by index: 3 gives none, 4 gives 7 + 4 = 11 bytes, 5
  // gives 70000. The reader calls it again to know what to expect.
  auto bodyOf = [](int aIndex) { return Pattern(aIndex % 3 == 0 ? 0 : aIndex % 3 == 1 ? 7 + aIndex : 70000); };
  std::vector<std::unique_ptr<TRawStage>> clients;
  // Both clients are logged on before any thread starts, because bodies of 70000 bytes are above
  // the limit for clients without a logon.
  for (int c = 0; c < 2; ++c) clients.push_back(std::make_unique<TRawStage>(*pair.Server, pair.Port, 2));
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (auto& client : clients)
    threads.emplace_back([&, raw = &client->Raw, transport = client->Transport, session = client->Session] {
      // Holds all 120 messages of one client in sending order, about 2.8 million bytes, so that
      // writing them is one uninterrupted stream.
      std::vector<uint8_t> all;
      for (int i = 0; i < kRequests; ++i) {
        for (uint8_t type : {zbmtRequest, zbmtPost}) {
          const std::vector<uint8_t> body = bodyOf(i);
          TzbBaseHeader header;
          header.bhTransportID = transport;
          header.bhSessionID = session;
          header.bhVersion = 2;
          // Posts share the ID 900, which the handler recognises. Requests count up from 1000, so
          // the reader can tell their order from the IDs.
          header.bhMsgID = type == zbmtPost ? 900 : static_cast<TzbMsgID>(1000 + i);
          header.bhMsgType = type;
          header.bhLength = static_cast<uint32_t>(zbHeaderSize + body.size());
          const TzbHeaderBytes bytes = zbEncodeHeader(header);
          all.insert(all.end(), bytes.begin(), bytes.end());
          all.insert(all.end(), body.begin(), body.end());
        }
      }
      // The reader runs beside the writer: the socket buffers cannot hold
      // every reply.
      std::thread writer([&] { raw->Send(all.data(), all.size()); });
      // Reads one answer for each request. An answer to a post would shift the sequence and fail
      // the ID check.
      for (int i = 0; i < kRequests; ++i) {
        TzbBaseHeader answer;
        std::vector<uint8_t> rest;
        // Once the stream has ended or gone silent no further answer can come, and the missing
        // ones show in the count.
        if (!raw->Receive(answer, rest)) break;
        if (answer.bhMsgID == static_cast<TzbMsgID>(1000 + i) && answer.bhErrorCode == 0 && rest == bodyOf(i))
          good.fetch_add(1);
      }
      writer.join();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 2 * kRequests);
  // Nothing is sent back for a post, so the last one may still be in the handler when the final
  // reply has been read. The count is waited for.
  EXPECT_TRUE(zbEventually([&] { return posts.load() == 2 * kRequests; }));
}

TEST(WinsockServerReads, MessagesBeyondTheLimitsCloseTheConnectionUnanswered) {
  TTcpPair pair;
  // Sets the limit to 1 MiB; the second block below goes one byte beyond it.
  pair.Server->SetMaxMessageSize(1 << 20);
  pair.Server->SetActive(true);
  {
    // Shorter than a header.
    TRawClient raw(pair.Port);
    // 31 is one less than the header itself, so such a message cannot exist.
    raw.SendMessage(2, 0, 0, 1, zbmtRequest, {}, 31);
    EXPECT_TRUE(raw.ClosedUnanswered());
  }
  {
    // Longer than MaxMessageSize: nothing is allocated, the body never comes.
    TRawClient raw(pair.Port);
    raw.SendMessage(2, 0, 0, 1, zbmtRequest, {}, (1 << 20) + 1);
    EXPECT_TRUE(raw.ClosedUnanswered());
  }
  {
    // 100 KiB before the client registered.
    TRawClient raw(pair.Port);
    // Here the body really is sent. The server may close while it is still being written, and Send
    // then simply stops.
    raw.SendMessage(2, 0, 0, 1, zbmtRequest, Pattern(100 * 1024));
    EXPECT_TRUE(raw.ClosedUnanswered());
  }
  {
    // Exactly the standard block is read and answered, registered or not.
    TRawClient raw(pair.Port);
    // 65536 - 32 bytes of body and the header fill the block exactly. The client is not
    // registered, so the answer carries an error, but an answer it is.
    raw.SendMessage(2, 0, 0, 1, zbmtRequest, Pattern(65536 - 32));
    TzbBaseHeader answer;
    std::vector<uint8_t> rest;
    ASSERT_TRUE(raw.Receive(answer, rest));
    EXPECT_EQ(answer.bhMsgID, 1u);
    EXPECT_NE(answer.bhErrorCode, 0);
  }
  EXPECT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 0; }));
}

// --- Before a logon -------------------------------------------------------------------

TEST(WinsockBeforeLogon, OnlyALoggedOnClientMaySendMoreThanTheLogonLimit) {
  // Length counts the header too. For stages 0 and 1 the border lies between 65536 and 65537, and
  // at stage 2 a message of 102400 bytes passes under the same settings.
  struct TCase {
    int Stage;
    uint32_t Length;  // bhLength
    bool Read;        // read and answered; else closed on the header alone
  };
  const TCase cases[] = {
      {0, 65536, true},      {0, 65537, false},         {1, 65536, true},
      {1, 65537, false},     {1, 199u << 20, false},    {2, 100 * 1024, true},
  };
  TTcpPair pair;
  pair.Server->SetActive(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE("stage " + std::to_string(c.Stage) + ", length " + std::to_string(c.Length));
    TRawStage client(*pair.Server, pair.Port, c.Stage);
    if (c.Read) {
      // The header adds its size again, so the announced length comes out as exactly c.Length.
      EXPECT_TRUE(client.Answered(9, Pattern(c.Length - zbHeaderSize)));
    } else {
      // The body is never sent: the header alone must end the connection.
      client.Raw.SendMessage(2, client.Transport, client.Session, 9, zbmtRequest, {}, c.Length);
      EXPECT_TRUE(client.Raw.ClosedUnanswered(30000));
    }
  }
}

TEST(WinsockBeforeLogon, FourRegisteredClientsAnnouncing199MiBEachAreClosedWithNothingBuffered) {
  TTcpPair pair;
  pair.Server->SetActive(true);
  std::vector<std::unique_ptr<TRawStage>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<TRawStage>(*pair.Server, pair.Port, 1));
  // All four announcements, 796 MiB together, are sent before the first close is waited for, so
  // they stand at the server at the same time.
  for (auto& client : clients) client->Raw.SendMessage(2, client->Transport, 0, 1, zbmtRequest, {}, 199u << 20);
  for (auto& client : clients) EXPECT_TRUE(client->Raw.ClosedUnanswered(30000));
  EXPECT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 0; }));
}

TEST(WinsockBeforeLogon, TheLogonLimitIsASettingThatRefusesLessThanAHeader) {
  TTcpPair pair;
  EXPECT_EQ(pair.Server->MaxLogonMessageSize(), 65536u);
  // One byte less than a header is refused with an error, and the check below shows that the old
  // value survives the refusal.
  EXPECT_EQ(zbErrorCodeOf([&] { pair.Server->SetMaxLogonMessageSize(31); }), zbErr::InvalidParameter);
  EXPECT_EQ(pair.Server->MaxLogonMessageSize(), 65536u);
  pair.Server->SetMaxLogonMessageSize(1000);
  pair.Server->SetActive(true);
  TRawStage small(*pair.Server, pair.Port, 1);
  // 1000 - 32 bytes of body make a message of exactly 1000, which is still allowed. The next one
  // announces 1001 and is closed.
  EXPECT_TRUE(small.Answered(3, Pattern(1000 - zbHeaderSize)));
  small.Raw.SendMessage(2, small.Transport, 0, 4, zbmtRequest, {}, 1001);
  EXPECT_TRUE(small.Raw.ClosedUnanswered(30000));
  // A logon still fits, and after it the full limit holds.
  TRawStage session(*pair.Server, pair.Port, 2);
  // This message has 5032 bytes, five times the logon limit just set, and passes because the
  // session is logged on.
  EXPECT_TRUE(session.Answered(5, Pattern(5000)));
}

TEST(WinsockBeforeLogon, ConnectionsNotThroughRegistrationAndLogonInTimeAreClosed) {
  // Stands in for the system clock, so ten seconds pass by an addition and not by waiting.
  std::atomic<uint32_t> now{1000};  // outlives the transport that reads it
  TTcpPair pair;
  pair.Server->SetClock([&] { return now.load(); }, nullptr);
  // The pair switched this to 0. The test needs the periodic check, since nothing else would look
  // at a silent connection.
  pair.Server->SetWatchdogInterval(5);
  EXPECT_EQ(pair.Server->LogonTimeout(), 10000u);
  pair.Server->SetActive(true);
  TRawClient silent(pair.Port);
  silent.Send(Pattern(10).data(), 10);  // ten bytes of a header, never more
  TRawStage registered(*pair.Server, pair.Port, 1);
  TRawStage session(*pair.Server, pair.Port, 2);
  // All three must be accepted while the clock still shows 1000. One accepted after the step would
  // count its time from 11000 and not be due.
  ASSERT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 3; }));
  // The clock goes from 1000 to 11000, exactly the timeout of 10000, so reaching the limit is
  // enough to be closed.
  now += 10000;
  EXPECT_TRUE(silent.ClosedUnanswered(30000));
  EXPECT_TRUE(registered.Raw.ClosedUnanswered(30000));
  ASSERT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 1; }));
  // The client that logged on in time keeps its connection however long.
  now += 100000;
  EXPECT_TRUE(session.Answered(6, {}));
  EXPECT_EQ(pair.Server->ServerConnectionCount(), 1);
}

TEST(WinsockBeforeLogon, ConnectionsBeyondMaxConnectionsAreClosedAtAcceptWithAWarningAMinute) {
  std::atomic<uint32_t> now{1000};  // outlives the transport that reads it
  // Kept as the subclass to read its warnings; the pair owns it.
  auto* server = new TWarningTransport(nullptr);
  TTcpPair pair(server);
  server->SetClock([&] { return now.load(); }, nullptr);
  EXPECT_EQ(server->MaxConnections(), 4096u);
  server->SetMaxConnections(2);
  server->SetActive(true);
  // Held by pointer so that the test can close this one connection early and free its place.
  auto first = std::make_unique<TRawStage>(*server, pair.Port, 1);
  TRawStage second(*server, pair.Port, 1);
  // Needs no polling: both clients have had their registration answered, so the server already
  // counts them.
  ASSERT_EQ(server->ServerConnectionCount(), 2);
  for (int i = 0; i < 3; ++i) {
    TRawClient refused(pair.Port);
    EXPECT_TRUE(refused.ClosedUnanswered(30000));
  }
  // Three refusals at the same clock reading give one warning.
  EXPECT_EQ(server->Warnings("MaxConnections").size(), 1u);
  // Moves the clock on by a minute, after which the next refusal is reported again.
  now += 60000;
  {
    TRawClient refused(pair.Port);
    EXPECT_TRUE(refused.ClosedUnanswered(30000));
  }
  const auto warnings = server->Warnings("MaxConnections");
  ASSERT_EQ(warnings.size(), 2u);
  // The first warning is written at the first refusal and so counts 1. The second counts the two
  // that passed silently and the one that set it off, which makes 3.
  EXPECT_NE(warnings[0].find("1 refused"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("3 refused"), std::string::npos) << warnings[1];
  // Once one goes, the next is taken again.
  first.reset();
  ASSERT_TRUE(zbEventually([&] { return server->ServerConnectionCount() == 1; }));
  TRawStage third(*server, pair.Port, 1);
  EXPECT_NE(third.Transport, 0u);
  EXPECT_TRUE(third.Answered(7, {}));
}

TEST(WinsockServerReads, APeerClosingMidBodyLeavesNoConnectionAfterTheTwoShutdownPasses) {
  TTcpPair pair;
  pair.Server->SetActive(true);
  TClock::time_point closed;
  {
    TRawClient raw(pair.Port);
    // Announces 1000 bytes of body while 400 follow, so the server is waiting for the rest when
    // the peer goes away.
    raw.SendMessage(2, 0, 0, 1, zbmtRequest, {}, zbHeaderSize + 1000);
    raw.Send(Pattern(400).data(), 400);
    ASSERT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 1; }));
    std::this_thread::sleep_for(20ms);
    // Taken just before the block ends and closes the socket, so the time measured below covers
    // the whole close.
    closed = TClock::now();
  }
  ASSERT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 0; }));
  // The connection must not vanish at once: its shutdown passes take at least 100 ms from the
  // peer's close.
  EXPECT_GE(TClock::now() - closed, 100ms);
}

// A connection forced to disconnect just as it becomes a callback
// connection: what a server disconnecting all its client's connections, or
// an answer the peer no longer takes, does to it while its worker is still
// dispatching the request.
class TForcedAtCallbackConnection : public TzbWinsockServerConnection {
 public:
  using TzbWinsockServerConnection::TzbWinsockServerConnection;
  // Static, because the test never sees the connection object itself. The test resets it before
  // use.
  static inline std::atomic<int> Forced{0};

  void SetAsCallback() override {
    // The disconnect comes before the base class changes the state, which is exactly the order the
    // test is about: the later change must not undo the close.
    ForceDisconnect();
    Forced.fetch_add(1);
    TzbWinsockServerConnection::SetAsCallback();
  }
};

class TForcedAtCallbackTransport : public TzbWinsockTransport {
 public:
  using TzbWinsockTransport::TzbWinsockTransport;

 protected:
  TzbWinsockServerConnection* CreateServerConnection(int aSocket, const TzbSockAddrIn& aLocalAddress,
                                                     const TzbSockAddrIn& aRemoteAddress) override {
    // Takes the place of the base class's connection, so every socket this server accepts gets the
    // forced disconnect.
    return zbNew<TForcedAtCallbackConnection>(this, aSocket, aLocalAddress, aRemoteAddress);
  }
};

// The forced close wins over the state the dispatch goes on to: its
// shutdown passes run, the connection goes and leaves its record, so the
// record's disconnect of all and the transport's stop end.
TEST(WinsockServerReads, AConnectionForcedOffAsItBecomesACallbackConnectionIsStillFreed) {
  // The counter outlives a single run of the test, so it starts again from 0.
  TForcedAtCallbackConnection::Forced = 0;
  TTcpPair pair(new TForcedAtCallbackTransport(nullptr));
  pair.Server->SetActive(true);
  TRawStage client(*pair.Server, pair.Port, 1);
  ASSERT_NE(client.Transport, 0u);
  client.Raw.SendMessage(2, client.Transport, 0, 1, zbmtSetCallback, {});
  // Shows that the forced disconnect has really happened; without it the next check could pass for
  // another reason.
  ASSERT_TRUE(zbEventually([] { return TForcedAtCallbackConnection::Forced.load() == 1; }));
  ASSERT_TRUE(zbEventually([&] { return pair.Server->ServerConnectionCount() == 0; }))
      << "a closed connection kept its last hold";
  // The registration made by this client must go with its last connection.
  EXPECT_EQ(pair.Server->RemoteTransportCount(), 0);
}

// A connection on which the system runs short of buffers once, in the
// first body read of a message: the read reports 10055 after all but the
// last byte arrived.
class TNoBufferConnection : public TzbWinsockServerConnection {
 public:
  using TzbWinsockServerConnection::TzbWinsockServerConnection;
  // Counts the body reads that meet the condition below, not just the one that was made to fail.
  static inline std::atomic<int> Injected{0};

  void IoCompleted(uintptr_t aBytes, uint32_t aError) override {
    // The counter is stepped last, so header reads, failed reads and reads of a single byte leave
    // it alone. The first match is reported one byte short with an error: a four-byte body counts
    // as 3 received. Later matches go through unchanged.
    if (State() == wssReadingMoreData && aError == 0 && aBytes > 1 && Injected.fetch_add(1) == 0)
      return TzbWinsockServerConnection::IoCompleted(aBytes - 1, ENOBUFS);
    TzbWinsockServerConnection::IoCompleted(aBytes, aError);
  }
};

class TNoBufferTransport : public TzbWinsockTransport {
 public:
  using TzbWinsockTransport::TzbWinsockTransport;

 protected:
  TzbWinsockServerConnection* CreateServerConnection(int aSocket, const TzbSockAddrIn& aLocalAddress,
                                                     const TzbSockAddrIn& aRemoteAddress) override {
    return zbNew<TNoBufferConnection>(this, aSocket, aLocalAddress, aRemoteAddress);
  }
};

TEST(WinsockServerReads, ABodyReadShortOfBuffersIsIssuedAgainForTheRest) {
  TNoBufferConnection::Injected = 0;
  TTcpPair pair(new TNoBufferTransport(nullptr));
  pair.Server->SetActive(true);
  TRawClient raw(pair.Port);
  // Named and not passed as a temporary, because its last byte is sent once more further down.
  const std::vector<uint8_t> interval = {0, 0, 0, 0};
  raw.SendMessage(2, 0, 0, 0, zbmtRegisterTransport, interval);
  ASSERT_TRUE(zbEventually([] { return TNoBufferConnection::Injected.load() == 1; }));
  // The read after the pause takes the byte the failed one did not count.
  raw.Send(interval.data() + 3, 1);
  TzbBaseHeader answer;
  std::vector<uint8_t> rest;
  ASSERT_TRUE(raw.Receive(answer, rest));
  EXPECT_EQ(answer.bhMsgType, zbmtTransportRegistered);
  EXPECT_EQ(answer.bhErrorCode, 0);
  // The stream goes on message by message.
  raw.SendMessage(2, answer.bhTransportID, 0, 7, zbmtRequest, Pattern(100));
  ASSERT_TRUE(raw.Receive(answer, rest));
  EXPECT_EQ(answer.bhMsgID, 7u);
  // The four-byte body and the 100-byte body each count once. The single byte in between does not,
  // as the condition asks for more than one.
  EXPECT_EQ(TNoBufferConnection::Injected.load(), 2);
  EXPECT_EQ(pair.Server->ServerConnectionCount(), 1);
}

// A raw client that registers with header version aVersion and logs on.
struct TRawSession {
  TRawClient Raw;
  TzbTransportID Transport = 0;
  TzbSessionID Session = 0;

  // Does the steps of TRawStage with a header version of the caller's choice, since the server
  // shapes its error texts by the version it sees.
  TRawSession(TTcpPair& aPair, uint8_t aVersion) : Raw(aPair.Port) {
    TzbBaseHeader answer;
    std::vector<uint8_t> rest;
    Raw.SendMessage(aVersion, 0, 0, 0, zbmtRegisterTransport, std::vector<uint8_t>(4, 0));
    EXPECT_TRUE(Raw.Receive(answer, rest));
    Transport = answer.bhTransportID;
    TzbLogonRequest logon;
    logon.UserName = "user";
    logon.Password = "pw";
    logon.ClientVersion = 41201;
    const TzbLogonBody body = zbWriteLogonRequest(aPair.Server->LogonCipher(), logon);
    Raw.SendMessage(aVersion, Transport, 0, zbLogonMsgID, zbmtLogon, std::vector<uint8_t>(body.begin(), body.end()));
    EXPECT_TRUE(Raw.Receive(answer, rest));
    EXPECT_EQ(answer.bhErrorCode, 0);
    Session = answer.bhSessionID;
  }
};

TEST(WinsockServerReads, ErrorTextsFollowTheClientsHeaderVersion) {
  TTcpPair pair;
  // Message 2 answers with a bare error code; any other message throws, which gives the server a
  // text to pass on. The text holds a letter outside ASCII, so narrow and wide forms differ.
  pair.ServerHandler->OnProcess = [](TzbDataMessage& aMsg) {
    if (aMsg.dmMsg == 2) {
      // A code with no text of the thread's: no block.
      TzbBaseTransport::Reply(aMsg.dmMsg, 9990, nullptr, 0);
      return;
    }
    throw EzbBaseException(int64_t{9986}, "Bad äpfel");
  };
  pair.Server->SetActive(true);
  for (uint8_t version : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {
    TRawSession client(pair, version);
    TzbBaseHeader answer;
    std::vector<uint8_t> rest;
    client.Raw.SendMessage(version, client.Transport, client.Session, 1, zbmtRequest, {});
    ASSERT_TRUE(client.Raw.Receive(answer, rest));
    EXPECT_EQ(answer.bhErrorCode, 9986);
    EXPECT_EQ(answer.bhVersion, version);
    if (version == 0) {
      EXPECT_EQ(answer.bhFlags, 0) << "version 0 gets no text";
      EXPECT_TRUE(rest.empty());
    } else {
      ASSERT_TRUE(answer.bhFlags & mhfErrorMessage);
      // Version 1 gets the text in single bytes, version 2 in two-byte units, and the flag tells
      // the client which.
      EXPECT_EQ((answer.bhFlags & mhfErrorMessageIsUnicode) != 0, version >= 2);
      ASSERT_GE(rest.size(), 4u);
      // The first four bytes give the length in characters, not bytes. A count of 10 means 14
      // bytes for version 1 and 24 for version 2.
      const uint32_t count = zbGetUInt32(rest.data());
      EXPECT_EQ(rest.size(), 4u + count * (version >= 2 ? 2 : 1));
      // The text is in the block, whatever its width.
      std::string narrow;
      // Takes the first byte of each unit, which for ASCII letters is the letter itself in both
      // widths. The search stops before the accented letter, where the encodings part.
      for (size_t i = 4; i < rest.size(); i += (version >= 2 ? 2 : 1)) narrow += static_cast<char>(rest[i]);
      EXPECT_NE(narrow.find("Bad "), std::string::npos) << narrow;
    }
    client.Raw.SendMessage(version, client.Transport, client.Session, 2, zbmtRequest, {});
    ASSERT_TRUE(client.Raw.Receive(answer, rest));
    EXPECT_EQ(answer.bhErrorCode, 9990);
    // An error code alone must not produce an empty text block: no flag is set and nothing follows
    // the header, in any of the three versions.
    EXPECT_EQ(answer.bhFlags, 0);
    EXPECT_TRUE(rest.empty());
  }
}

// --- Client ---------------------------------------------------------------------------------

TEST(WinsockClient, APortNobodyListensOnFailsAtOnce) {
  TTcpPair pair;
  // Far below the client's own limit, however slow the machine.
  pair.Client->SetTimeout(120000);
  const auto start = TClock::now();
  // Creating the connection is what connects. Free is reached just when that succeeds, and
  // OSErrorOf then returns 0, which fails the check.
  const uint32_t error = OSErrorOf([&] { zbNew<TzbWinsockClientConnection>(pair.Client.get())->Free(); });
  EXPECT_EQ(zbSocketErrorNumber(error), zbWsaConnRefused);
  EXPECT_LT(TClock::now() - start, 30s);
}

TEST(WinsockClient, AListenerThatNeverAcceptsMakesConnectTimeOut) {
  TTcpPair pair;
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(pair.Port);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The smallest backlog, so that a few connections are enough to fill the queue.
  ASSERT_EQ(::listen(full, 0), 0);
  // Fill the accept queue; later handshakes are dropped.
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that find the queue full would otherwise hold up the test
    // itself.
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(f);
  }
  std::this_thread::sleep_for(50ms);
  pair.Client->SetTimeout(300);
  const auto start = TClock::now();
  const uint32_t error = OSErrorOf([&] { zbNew<TzbWinsockClientConnection>(pair.Client.get())->Free(); });
  EXPECT_EQ(zbSocketErrorNumber(error), zbWsaTimedOut);
  // Set a little under the 300 ms timeout to allow for coarse timers. It proves that the client
  // waited and did not fail at once.
  EXPECT_GE(TClock::now() - start, 250ms);
  for (int f : fillers) ::close(f);
  ::close(full);
}

// A client connection reads ahead of the message it wants: messages that
// arrive together, small and large, with and without a body, split at any
// byte, are each read whole and in order, whichever read serves them.
TEST(WinsockClient, MessagesArrivingTogetherAreReadWholeAndInOrder) {
  TTcpPair pair;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(pair.Port);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The constructor returns before the accept below, since the handshake is completed by the
  // system and the connection waits in the listener's queue.
  auto* connection = zbNew<TzbWinsockClientConnection>(pair.Client.get());
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  // 2016 bytes and the 32-byte header make 2048, with one length just below and one just above.
  // Empty bodies stand between others, and 300000 needs many reads.
  const size_t lengths[] = {0, 5, 2015, 2016, 2017, 0, 300000, 7, 0, 70000, 1};
  std::vector<uint8_t> all;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    TzbBaseHeader header;
    header.bhVersion = 2;
    header.bhMsgID = static_cast<TzbMsgID>(600 + i);
    header.bhMsgType = zbmtReply;
    header.bhLength = static_cast<uint32_t>(zbHeaderSize + lengths[i]);
    const TzbHeaderBytes bytes = zbEncodeHeader(header);
    // The body begins i bytes into the pattern, so messages do not all start with the same bytes.
    // Message 1, with length 5, carries pattern bytes 1 to 5.
    const std::vector<uint8_t> body = Pattern(lengths[i] + i);
    all.insert(all.end(), bytes.begin(), bytes.end());
    all.insert(all.end(), body.begin() + static_cast<std::ptrdiff_t>(i), body.end());
  }
  // In pieces of odd sizes, so that reads end anywhere in a message.
  std::thread writer([&] {
    // The pieces run 1, 8, 57, 400, 2801, 3212 and so on, up to 4099 bytes at most. The position
    // moves by the old piece before the next size is worked out, so the order of the two steps
    // matters.
    for (size_t at = 0, piece = 1; at < all.size(); at += piece, piece = piece * 7 % 4099 + 1)
      ASSERT_EQ(::send(peer, all.data() + at, std::min(piece, all.size() - at), MSG_NOSIGNAL),
                static_cast<ssize_t>(std::min(piece, all.size() - at)));
  });
  for (size_t i = 0; i < std::size(lengths); ++i) {
    TzbBaseHeader header;
    TzbMessageBuffer buffer;
    // Read fills in the header and returns how many bytes follow it; these are then in the buffer.
    const uint64_t rest = connection->Read(header, buffer);
    EXPECT_EQ(header.bhMsgID, static_cast<TzbMsgID>(600 + i));
    // After a wrong length the following reads would start in the middle of a message, so the loop
    // ends with one clear failure.
    if (rest != lengths[i]) {
      ADD_FAILURE() << "message " << i << ": " << rest << " bytes after the header";
      break;
    }
    const std::vector<uint8_t> body = Pattern(lengths[i] + i);
    EXPECT_TRUE(std::equal(body.begin() + static_cast<std::ptrdiff_t>(i), body.end(), buffer.Data())) << i;
  }
  // Closing first ends a writer that a failed read left blocked.
  connection->Free();
  writer.join();
  ::close(peer);
  ::close(listener);
}

TEST(WinsockClient, ServerNamesWithAndWithoutAnAddressConnect) {
  TTcpPair pair;
  pair.Server->SetActive(true);
  for (const char* name : {"name@127.0.0.1", "name@localhost", "127.0.0.1"}) {
    pair.Client->SetServerName(name);
    // Stays null if the constructor throws, so Free is not called on a connection that was never
    // made.
    TzbWinsockClientConnection* connection = nullptr;
    EXPECT_NO_THROW(connection = zbNew<TzbWinsockClientConnection>(pair.Client.get())) << name;
    if (connection) connection->Free();
  }
  // The ending .invalid is reserved and does not resolve, so the failure comes from the name
  // look-up.
  pair.Client->SetServerName("name@no-such-host.invalid");
  EXPECT_ANY_THROW(zbNew<TzbWinsockClientConnection>(pair.Client.get())->Free());
}

TEST(WinsockClient, AReplyAboveMaxMessageSizeFailsTheRequestWith11276) {
  TTcpPair pair;
  pair.ServerHandler->OnProcess = [](TzbDataMessage& aMsg) {
    // 2 MiB, twice the limit set for the client just below. The server's own limit is left alone,
    // so it is the client that refuses.
    const std::vector<uint8_t> big = Pattern(2 << 20);
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, big.data(), static_cast<int32_t>(big.size()));
  };
  pair.Client->SetMaxMessageSize(1 << 20);
  pair.Start();
  zbTestMedium::TTestReply reply;
  // The failure may come back as the reply's code or as an exception, from the logon or the
  // request. Both ways end in the same field for the check.
  try {
    reply = zbTestMedium::zbTestRequest(*pair.Client, 801, {1, 2, 3}, pair.Logon());
  } catch (const EzbBaseException& e) {
    reply.ErrorCode = e.GetErrorCode();
  }
  EXPECT_EQ(reply.ErrorCode, 11276u);
  EXPECT_TRUE(reply.Data.empty());
}

TEST(WinsockClient, ANetIdleHandlerHearsOfEveryIntervalAReplyTakes) {
  TTcpPair pair;
  pair.ServerHandler->OnProcess = [](TzbDataMessage& aMsg) {
    // Holds the reply back for 150 ms, long enough for the 10 ms interval set below to pass many
    // times.
    std::this_thread::sleep_for(150ms);
    TzbBaseTransport::Reply(aMsg.dmMsg, 0, aMsg.dmData, static_cast<int32_t>(aMsg.dmDataLen));
  };
  pair.Client->SetOverlappedClient(true);
  pair.Start();
  const TzbSessionID session = pair.Logon();
  int calls = 0;
  TzbBasePooledTransport::SetNetIdle([&](TObject* aSender, TzbEventHandle) {
    EXPECT_NE(aSender, nullptr);
    ++calls;
  }, 10, 0);
  const auto reply = zbTestMedium::zbTestRequest(*pair.Client, 801, {7, 8, 9}, session);
  // The handler is set for the class and not for one transport, and it refers to a local variable,
  // so it has to be removed before the test goes on.
  TzbBasePooledTransport::SetNetIdle(nullptr, 0, 0);
  EXPECT_EQ(reply.Data, (std::vector<uint8_t>{7, 8, 9}));
  // About fifteen intervals fit into the wait; five are asked for, to leave room on a loaded
  // machine.
  EXPECT_GE(calls, 5);
  // Without the handler the same wait is a plain blocking one.
  calls = 0;
  EXPECT_EQ(zbTestMedium::zbTestRequest(*pair.Client, 801, {1}, session).ErrorCode, 0u);
  EXPECT_EQ(calls, 0);
}

// --- Settings --------------------------------------------------------------------------------

TEST(WinsockSettings, StreamVersionsRestorePortOrPrioritiesAndOthersAreRefused) {
  auto source = std::make_unique<TzbWinsockTransport>(nullptr);
  // The two priorities differ, so reading them back in the wrong order would be noticed.
  source->SetListenThreadPriority(zbThreadPriorityHighest);
  source->SetBroadcastThreadPriority(zbThreadPriorityLowest);
  TzbMemoryStream stream;
  {
    TzbWriter writer(stream);
    source->SaveSettingsToStream(writer);
  }
  auto copy = std::make_unique<TzbWinsockTransport>(nullptr);
  // Loading starts at the current position, which after writing is the end of the stream.
  stream.SetPosition(0);
  {
    TzbReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy->ListenThreadPriority(), zbThreadPriorityHighest);
  EXPECT_EQ(copy->BroadcastThreadPriority(), zbThreadPriorityLowest);

  // Builds streams of other versions by hand: the base class's part, the version number, then one
  // integer.
  for (int32_t version : {1, 3}) {
    TzbMemoryStream other;
    {
      TzbWriter writer(other);
      // The qualified call writes the base class's settings alone, so that the test can write the
      // rest itself.
      source->TzbBasePooledTransport::SaveSettingsToStream(writer);
      writer.WriteInteger(version);
      writer.WriteInteger(int32_t{16123});
    }
    auto target = std::make_unique<TzbWinsockTransport>(nullptr);
    other.SetPosition(0);
    TzbReader reader(other);
    if (version == 1) {
      target->LoadSettingsFromStream(reader);
      // In version 1 the integer after the version number is the port.
      EXPECT_EQ(target->Port(), 16123);
    } else {
      try {
        target->LoadSettingsFromStream(reader);
        // Reaching this line means the unknown version was accepted, which the test counts as a
        // failure.
        ADD_FAILURE() << "version 3 loaded";
      } catch (const EzbBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), zbErr::IncompatibleStream);
      }
    }
  }
}

TEST(WinsockSettings, NamesAndTheBroadcastAddressSetting) {
  TzbWinsockTransport transport(nullptr);
  EXPECT_EQ(transport.GetName(), "Winsock TCP/IPv4");
  EXPECT_EQ(transport.btConnectionsCaption(), "Sockets");
  EXPECT_EQ(TzbWinsockTransport::ProtocolName(), "");
  EXPECT_EQ(TzbIPv4Transport::ProtocolName(), "ipv4");
  EXPECT_EQ(transport.Port(), 16000);
  EXPECT_EQ(transport.BroadcastAddress(), "255.255.255.255");
  // Text that merely begins with an address is refused; the whole string has to be one.
  EXPECT_ANY_THROW(transport.SetBroadcastAddress("10.0.0.255; rm"));
  transport.SetBroadcastAddress("127.255.255.255");
  EXPECT_EQ(transport.BroadcastAddress(), "127.255.255.255");
  // The class must be found by name without the test having registered it.
  EXPECT_NE(TzbRegisterableComponent::FindRegisteredClass("TzbIPv4Transport"), nullptr);
}

// --- Discovery ---------------------------------------------------------------------------------

TEST(WinsockDiscovery, DatagramParsersFollowTheRules) {
  struct TRequestCase {
    std::string Bytes;
    bool Answered;
  };
  // Lengths are given because the texts contain zero bytes. A request matches in any letter case
  // and with or without the closing zero. More text after "Client" spoils it, and so does a zero
  // that comes too early.
  const TRequestCase requests[] = {
      {std::string("Zorbe/zbWinsock/Client\0", 23), true},
      {std::string("ZORBE/ZBWINSOCK/CLIENT\0", 23), true},
      {std::string("Zorbe/zbWinsock/Client", 22), true},
      {std::string("Zorbe/zbWinsock/Client and more\0", 32), false},
      {std::string("Zorbe/zbWinsock/Clien\0t", 23), false},
      {std::string(), false},
  };
  for (const TRequestCase& c : requests)
    EXPECT_EQ(zbIsDiscoveryRequest(reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size()), c.Answered)
        << c.Bytes;

  const TGUID guid("{5A1D0C3E-2B4F-4E6A-9C8D-7F0E1A2B3C4D}");
  const std::string answer = zbDiscoveryAnswer("Main", guid);
  // Name, ID and version each end with a zero: 23 + 5 + 39 + 6 = 73 bytes. The literal is split
  // before the digits because they would otherwise be read as part of the octal escape.
  EXPECT_EQ(answer, std::string("Zorbe/zbWinsock/Server:Main\0{5A1D0C3E-2B4F-4E6A-9C8D-7F0E1A2B3C4D}\0" "41201\0", 73));
  std::string name, id, version;
  ASSERT_TRUE(zbReadDiscoveryAnswer(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), name, id, version));
  EXPECT_EQ(name, "Main");
  EXPECT_EQ(id, "{5A1D0C3E-2B4F-4E6A-9C8D-7F0E1A2B3C4D}");
  EXPECT_EQ(version, "41201");
  // An answer with an empty name is refused, although an ID and a version follow it.
  const std::string empty("zorbe/zbwinsock/server:\0x\0" "1\0", 28);
  EXPECT_FALSE(zbReadDiscoveryAnswer(reinterpret_cast<const uint8_t*>(empty.data()), empty.size(), name, id, version));
  // The name alone is enough. The missing fields must come back empty and not keep the values of
  // the earlier call.
  const std::string bare("ZORBE/ZBWINSOCK/SERVER:Other", 28);
  ASSERT_TRUE(zbReadDiscoveryAnswer(reinterpret_cast<const uint8_t*>(bare.data()), bare.size(), name, id, version));
  EXPECT_EQ(name, "Other");
  EXPECT_EQ(id, "");
  EXPECT_EQ(version, "");
}

// A UDP socket bound to 127.0.0.1:aPort that the test reads.
int UdpSocket(uint16_t aPort) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Lets the bind succeed beside another socket on this port that has set the same option.
  const int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(aPort);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return s;
}

// An empty string stands for silence, so a test can expect no answer in the same way as it expects
// a text.
std::string ReceiveDatagram(int aSocket, int aTimeoutMs) {
  pollfd p{aSocket, POLLIN, 0};
  if (::poll(&p, 1, aTimeoutMs) <= 0) return {};
  char buffer[512];
  const ssize_t n = ::recv(aSocket, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(WinsockDiscovery, TheServerAnswersAValidRequestTwiceAtPortPlusOne) {
  TTcpPair pair;
  pair.Server->SetRespondToBroadcasts(true);
  pair.Server->SetActive(true);
  // Bound one above the server's port, because that is where the answers are sent, whatever port
  // the request came from.
  const int client = UdpSocket(static_cast<uint16_t>(pair.Port + 1));
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(pair.Port);
  const std::string expected = zbDiscoveryAnswer("TestServer", pair.ServerHandler->bchGetServerGuid());
  for (const std::string& request :
       {std::string("ZORBE/zbwinsock/CLIENT\0", 23), std::string("Zorbe/zbWinsock/Client more\0", 28)}) {
    ::sendto(client, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    // The two requests are told apart by size: the valid one has 23 bytes, the one with extra text
    // has 28.
    const bool valid = request.size() == 23;
    // The valid request must bring two equal answers and then silence. For the other one the same
    // three reads must all stay empty, with shorter waits.
    EXPECT_EQ(ReceiveDatagram(client, valid ? 5000 : 300), valid ? expected : std::string());
    EXPECT_EQ(ReceiveDatagram(client, valid ? 5000 : 300), valid ? expected : std::string());
    EXPECT_EQ(ReceiveDatagram(client, 100), std::string());
  }
  ::close(client);
}

TEST(WinsockDiscovery, GetServerNamesFindsTheServerOnceByLoopbackBroadcast) {
  TTcpPair pair;
  pair.Server->SetRespondToBroadcasts(true);
  pair.Server->SetActive(true);
  pair.Client->SetBroadcastAddress("127.255.255.255");
  // Each look-up listens 800 ms: asked again until one hears the server, a
  // loaded machine only makes it ask more often. One server is one name.
  TStringList names;
  ASSERT_TRUE(zbEventually([&] {
    // Cleared before each try, so that the count below speaks of a single look-up.
    names.Clear();
    pair.Client->GetServerNames(names, 800);
    return names.Count() != 0;
  }));
  // The server answers each request twice, so one entry also shows that repeated answers are
  // merged.
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names.Strings(0), "TestServer@127.0.0.1");
}

class TCountingHandler : public TzbInterfacedObject, public IzbBroadcastReplyHandler {
 public:
  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    // Offers the reply interface first and leaves every other one to the base class.
    if (zbQueryInterfaces<IzbBroadcastReplyHandler>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Both reference methods pass to the one count in TzbInterfacedObject, so it does not matter
  // through which base a reference is held.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void ReplyReceived(IzbBroadcastReply*) override { Replies.fetch_add(1); }
  std::atomic<int> Replies{0};
};

TEST(WinsockDiscovery, SuspensionsNestAndStopEndsAtOnce) {
  TTcpPair pair;
  pair.Client->SetBroadcastAddress("127.255.255.255");
  auto* handler = zbNew<TCountingHandler>();
  // Holds a reference for the whole test, so the handler outlives both broadcasts that are given
  // it.
  TzbIntf<IzbBroadcastReplyHandler> handlerRef(handler);
  auto* broadcast = zbNew<TzbWinsockActiveBroadcast>(pair.Client.get(), handler, 20);
  TzbIntf<IzbActiveBroadcast> active(broadcast);
  ASSERT_GT(broadcast->SenderCount(), 0);
  ASSERT_TRUE(zbEventually([&] { return broadcast->Sent() > 0; }));
  // Two suspensions need two resumptions. The pair of calls is what makes the nesting visible.
  active->Suspend();
  active->Suspend();
  // Each sender ends the request it is on and stops before the next.
  ASSERT_TRUE(zbEventually([&] { return broadcast->Held() == broadcast->SenderCount(); }));
  // Read once every sender is held, so no request is still on its way and the number has to stay
  // put.
  const int32_t suspended = broadcast->Sent();
  active->Resume();
  // Five times the 20 ms interval, so a sender that had wrongly resumed would have sent by now.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(broadcast->Sent(), suspended) << "one resumption of two";
  active->Resume();
  EXPECT_TRUE(zbEventually([&] { return broadcast->Sent() > suspended; }));

  // With a minute between requests a sender spends nearly all its time waiting, so a quick Stop
  // must break into that wait.
  auto* slow = zbNew<TzbWinsockActiveBroadcast>(pair.Client.get(), handler, 60000);
  TzbIntf<IzbActiveBroadcast> slowRef(slow);
  active->Stop();
  // Gives the slow broadcast's senders time to send once and begin their long wait.
  std::this_thread::sleep_for(20ms);
  const auto start = TClock::now();
  slowRef->Stop();
  // Far below the broadcast's interval, however slow the machine.
  EXPECT_LT(TClock::now() - start, 30s);
  EXPECT_EQ(slow->SenderCount(), 0);
}

}  // namespace

// --- Listening as the process allows -------------------------------------------------

namespace {

// Keeps what the event log and the system log are given.
class TListenerLog : public TzbBaseLog, public IzbSysLogSink {
  ZB_CLASS(TListenerLog, TzbBaseLog)

 public:
  // Puts itself in place as the system log's sink and remembers the one before, which the
  // destructor sets back. Objects of this class must therefore end in the reverse order of their
  // creation.
  TListenerLog() : TzbBaseLog(nullptr), fPrevious(zbSetSysLogSink(this)) { SetEnabled(true); }
  ~TListenerLog() override { zbSetSysLogSink(fPrevious); }
  // The binary block is dropped; the text and the priority are what the tests look at.
  void WriteBlock(const std::string& aMsg, const void*, int32_t, uint32_t, TzbLogPriority aPriority,
                  const std::string&, TDateTime, int32_t) override {
    Add("log", aMsg, aPriority);
  }
  void WriteString(const std::string& aMsg, uint32_t, TzbLogPriority aPriority, const std::string&, TDateTime,
                   int32_t) override {
    Add("log", aMsg, aPriority);
  }
  void WriteString(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t, TzbLogPriority aPriority,
                   const std::string&, TDateTime, int32_t) override {
    // Formats before storing, so that searches work on the finished text.
    Add("log", Format(aMsg, aArgs), aPriority);
  }
  void WriteStrings(const std::vector<std::string>& aMsgs, uint32_t, TzbLogPriority aPriority, const std::string&,
                    TDateTime, int32_t) override {
    for (const std::string& line : aMsgs) Add("log", line, aPriority);
  }
  void Report(const TzbSysLogRecord& aRecord) override {
    // Translates the event type into a log priority, so that lines from both sources can be
    // compared alike.
    Add("syslog", aRecord.Text,
        aRecord.EventType == zbetError ? lpError : aRecord.EventType == zbetWarning ? lpWarn : lpInfo);
  }
  // "log" or "syslog", a blank, the priority's number, a blank and the text.
  std::vector<std::string> Lines(const std::string& aPart) {
    // Copies under the lock, since the server's threads may add lines during the search.
    std::lock_guard guard(fLock);
    std::vector<std::string> lines;
    for (const std::string& line : fLines)
      if (line.find(aPart) != std::string::npos) lines.push_back(line);
    return lines;
  }

 private:
  void Add(const char* aWhere, const std::string& aText, TzbLogPriority aPriority) {
    std::lock_guard guard(fLock);
    // All the writing methods end here. The source word and the number at the front let a test
    // check origin and priority with one comparison of the line's start.
    fLines.push_back(std::string(aWhere) + " " + std::to_string(static_cast<int>(aPriority)) + " " + aText);
  }
  IzbSysLogSink* fPrevious;
  std::mutex fLock;
  std::vector<std::string> fLines;
};

// The soft open-file limit set for the life of one object.
class TOpenFileLimit {
 public:
  explicit TOpenFileLimit(rlim_t aSoft) {
    ::getrlimit(RLIMIT_NOFILE, &fSaved);
    // Changes the soft limit alone. The hard limit stays, so the destructor can raise the soft one
    // again without special rights.
    rlimit lower = fSaved;
    lower.rlim_cur = aSoft;
    // A constructor cannot return failure, so the test has to check this before it relies on the
    // limit.
    Set = ::setrlimit(RLIMIT_NOFILE, &lower) == 0;
  }
  ~TOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &fSaved); }
  bool Set = false;

 private:
  rlimit fSaved{};
};

}  // namespace

TEST(WinsockListening, AListenerThatCannotStartSaysWhereAndWhyWhateverTheLoggingSwitch) {
  TTcpPair pair;
  // Another socket has the port.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(pair.Port);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  TListenerLog log;
  pair.Server->SetEventLog(&log);
  // The logging switch is off, and the lines below must be written all the same.
  ASSERT_FALSE(pair.Server->GetEventLogEnabled());
  EXPECT_THROW(pair.Server->SetActive(true), Exception);
  EXPECT_FALSE(pair.Server->Active());
  const std::string where = "cannot listen on 127.0.0.1:" + std::to_string(pair.Port) + ": ";
  for (const char* to : {"log ", "syslog "}) {
    const std::vector<std::string> lines = log.Lines(where);
    const bool told = std::any_of(lines.begin(), lines.end(), [&](const std::string& aLine) {
      // rfind with position 0 tests whether the line starts with the source and the error
      // priority. The same line must also name the transport and give the system's reason.
      return aLine.rfind(std::string(to) + std::to_string(static_cast<int>(lpError)) + " ", 0) == 0 &&
             aLine.find("TCPIPv4Transport") != std::string::npos &&
             aLine.find(std::strerror(EADDRINUSE)) != std::string::npos;
    });
    EXPECT_TRUE(told) << to;
  }
  ::close(holder);
  // Once the port is free it starts, and says nothing more.
  pair.Server->SetActive(true);
  EXPECT_TRUE(pair.Server->Active());
  EXPECT_EQ(pair.Server->ListeningOn(), "TCP 127.0.0.1:" + std::to_string(pair.Port));
  // The two lines are those of the failed start, one per log. The good start has added none.
  EXPECT_EQ(log.Lines(where).size(), 2u);
  pair.Server->SetActive(false);
  // The log was created after the pair and so is destroyed before it; the server has to let go of
  // it first.
  pair.Server->SetEventLog(nullptr);
}

TEST(WinsockListening, TheBacklogIsTheSystemsLargest) {
  TTcpPair pair;
  pair.Server->SetActive(true);
  ASSERT_EQ(pair.Server->ListenThreadCount(), 1);
  std::ifstream in("/proc/sys/net/core/somaxconn");
  uint32_t largest = 0;
  ASSERT_TRUE(in >> largest);
  // A listening socket's TCP_INFO gives its backlog as tcpi_sacked.
  tcp_info info{};
  socklen_t length = sizeof info;
  ASSERT_EQ(::getsockopt(pair.Server->ListenThreadHandle(0), IPPROTO_TCP, TCP_INFO, &info, &length), 0);
  // The system cuts a backlog down to this value, so equality means that the listener asked for at
  // least as much.
  EXPECT_EQ(info.tcpi_sacked, largest);
  pair.Server->SetActive(false);
}

TEST(WinsockListening, ARefusalBeyondMaxConnectionsReachesTheLogsWhateverTheLoggingSwitch) {
  TListenerLog log;
  TTcpPair pair;
  pair.Server->SetEventLog(&log);
  ASSERT_FALSE(pair.Server->GetEventLogEnabled());
  pair.Server->SetMaxConnections(1);
  pair.Server->SetActive(true);
  // The answered registration makes sure that this connection holds the one place before the next
  // client arrives.
  TRawStage first(*pair.Server, pair.Port, 1);
  ASSERT_NE(first.Transport, 0u);
  TRawClient refused(pair.Port);
  EXPECT_TRUE(refused.ClosedUnanswered(30000));
  const std::vector<std::string> lines = log.Lines("new connections are closed at accept");
  const std::string warn = " " + std::to_string(static_cast<int>(lpWarn)) + " ";
  for (const char* to : {"log", "syslog"})
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& aLine) {
      // Looks for the source, the warning priority and the transport's name in one line, once for
      // each log.
      return aLine.rfind(to + warn, 0) == 0 && aLine.find("TCPIPv4Transport") != std::string::npos;
    })) << to;
  pair.Server->SetActive(false);
  pair.Server->SetEventLog(nullptr);
}

TEST(WinsockListening, MaxConnectionsReachesOnlyWhatTheOpenFileLimitAllowsWithAWarning) {
  // Linux uses the largest value for no limit at all, and 0 is the answer to that. 1024 keeps 128
  // descriptors back and 65536 keeps 8192, an eighth in both cases, while a limit as small as 100
  // still gives 16.
  EXPECT_EQ(zbptConnectionsFileLimitAllows(UINT64_MAX), 0u);
  EXPECT_EQ(zbptConnectionsFileLimitAllows(1024), 896u);
  EXPECT_EQ(zbptConnectionsFileLimitAllows(65536), 57344u);
  EXPECT_EQ(zbptConnectionsFileLimitAllows(100), 16u);
  // Counts the entries the system lists for this process's open descriptors, the one used for the
  // listing among them.
  const uint64_t open = [] {
    uint64_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  }();
  // A limit the process's own descriptors leave room under.
  const rlim_t soft = static_cast<rlim_t>(std::max<uint64_t>(1024, open + 600));
  // Declared before the log and the pair, so the old limit comes back after the server and its
  // sockets are gone.
  TOpenFileLimit limit(soft);
  ASSERT_TRUE(limit.Set);
  const uint32_t allowed = zbptConnectionsFileLimitAllows(soft);
  TListenerLog log;
  TTcpPair pair;
  pair.Server->SetEventLog(&log);
  EXPECT_EQ(pair.Server->MaxConnections(), zbptDefaultMaxConnections);
  pair.Server->SetActive(true);
  // The default setting asks for more than the limit allows, so the lower number must take effect
  // while the setting itself keeps its value.
  EXPECT_EQ(pair.Server->EffectiveMaxConnections(), allowed);
  EXPECT_EQ(pair.Server->MaxConnections(), zbptDefaultMaxConnections);  // the setting stays as set
  const std::vector<std::string> warned = log.Lines("open-file limit of " + std::to_string(soft));
  EXPECT_EQ(warned.size(), 2u);  // the event log and the system log
  for (const std::string& line : warned) {
    // The priority must stand right behind the first blank, that is, directly after the source
    // word.
    EXPECT_EQ(line.find(std::to_string(static_cast<int>(lpWarn)) + " "), line.find(' ') + 1) << line;
    EXPECT_NE(line.find("at most " + std::to_string(allowed)), std::string::npos) << line;
  }
  pair.Server->SetActive(false);
  // Below what the limit allows, MaxConnections holds and nothing is said.
  pair.Server->SetMaxConnections(allowed / 2);
  pair.Server->SetActive(true);
  EXPECT_EQ(pair.Server->EffectiveMaxConnections(), allowed / 2);
  EXPECT_EQ(log.Lines("open-file limit").size(), 2u);
  pair.Server->SetActive(false);
  pair.Server->SetEventLog(nullptr);
}
