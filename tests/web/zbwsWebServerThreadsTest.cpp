/*
 * Drives a live server over loopback TCP, and the bare request logic in memory, while several
 * threads compete for sessions, handlers, shutdown and the log. The live fixture starts a server
 * on a free port with one file and one handler that stores session variables; clients send raw
 * requests and carry the session cookie by hand. Each wait for data in the client ends after 30 s,
 * so a silent server gives an empty reply and not a hang. Two tests run outside programs as
 * clients and are skipped where those are not installed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/zbwsTestSupport.h"
#include "tests/zbTestWaits.h"
#include "transport/zbServerSocket.h"

namespace {

using namespace std::chrono_literals;

// The port in the address is left 0, so bind lets the system choose one and getsockname reads it
// back. The probe is closed before returning so that the server can bind the same number.
uint16_t FreeThreadsPort() {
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

// A loopback client connection.
class TClient {
 public:
  explicit TClient(uint16_t aPort) : fSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(aPort);
    Connected = ::connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TClient() { ::close(fSocket); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
  // connection into an error; otherwise SIGPIPE would end the whole test program. True means the
  // system took the bytes, not that the server read them.
  bool Send(const std::string& aBytes) {
    size_t done = 0;
    while (done < aBytes.size()) {
      const ssize_t n = ::send(fSocket, aBytes.data() + done, aBytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // One reply, read to its Content-length; empty when the server closed
  // first or said nothing for 30 s.
  std::string Reply() {
    for (;;) {
      const size_t end = fPending.find("\r\n\r\n");
      if (end != std::string::npos) {
        const size_t at = fPending.find("Content-length: ");
        // A missing header gives npos, which is not below end, so the length is 0; a match inside
        // the body is ignored in the same way. 16 is the length of "Content-length: ". With end at
        // 40 and a length of 5, the reply is whole at 49 bytes.
        const size_t length = at < end ? std::stoul(fPending.substr(at + 16)) : 0;
        if (fPending.size() >= end + 4 + length) {
          std::string reply = fPending.substr(0, end + 4 + length);
          // Bytes beyond this reply stay for the next call.
          fPending.erase(0, end + 4 + length);
          return reply;
        }
      }
      if (!Fill()) return {};
    }
  }
  // True when the server closes the connection within 30 s.
  bool ClosedByServer() {
    while (Fill()) {
    }
    // Fill fails both on silence and on a closed connection; only the latter sets fEnded.
    return fEnded;
  }

  bool Connected = false;

 private:
  bool Fill() {
    pollfd p{fSocket, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) return false;
    char buffer[8192];
    const ssize_t n = ::recv(fSocket, buffer, sizeof buffer, 0);
    // 0 is an orderly close and a negative result an error such as a reset; both count as the
    // connection having ended.
    if (n <= 0) {
      fEnded = true;
      return false;
    }
    fPending.append(buffer, static_cast<size_t>(n));
    return true;
  }
  int fSocket;
  std::string fPending;
  bool fEnded = false;
};

// Returns the text between "Set-Cookie:", 11 characters, and the next semicolon, with any leading
// space kept. "Set-Cookie: id=5; path=/" gives " id=5". Empty when the reply sets no cookie.
std::string CookieFrom(const std::string& aReply) {
  const size_t at = aReply.find("Set-Cookie:");
  if (at == std::string::npos) return {};
  const size_t end = aReply.find(';', at);
  return aReply.substr(at + 11, end - at - 11);
}

// Counts and lets variables be read and written: /vars/<name>?v=<value>
// sets, /vars/<name> reads.
class TVarsHandler : public TAbstractRequestHandler {
 public:
  void DoExecute(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) override {
    Calls.fetch_add(1);
    // Drops the six characters of "/vars/", so "/vars/seed" gives "seed".
    const std::string name = aRequest.RequestDocument().substr(6);
    const std::string value = aRequest.Request("v");
    if (!value.empty()) aRequest.SetVar(name, value);
    // The variable is read back after any write, so the body shows what the session holds now. A
    // request with an empty v only reads.
    aRequest.SendTextReply(aAdapter, 200, aRequest.GetVar(name));
  }
  std::atomic<int> Calls{0};
};

// The handler and the folder are declared before the server, so they are destroyed after it; the
// server is given the handler's address. Port is declared last but still has its value when the
// constructor's body runs.
struct TLiveServer {
  TLiveServer() {
    Server.SetBaseDir(Scratch.DocRoot);
    Scratch.Write("one.txt", std::string(1024, 'x'));
    Server.SetPort(Port);
    Server.AddHandler("vars", &Vars);
    Server.SetActive(true);
  }
  // Stops the server while the handler and the folder still exist.
  ~TLiveServer() { Server.SetActive(false); }
  TScratch Scratch;
  TVarsHandler Vars;
  TzbWebServer Server;
  uint16_t Port = FreeThreadsPort();
};

TEST(WebServerThreadsSocket, ANewServerListensOn10088AndServesOverTcp) {
  {
    // Only the defaults are read; this server is never activated.
    TzbWebServer fresh;
    EXPECT_EQ(fresh.Port(), 10088);
    EXPECT_EQ(fresh.Socket().Port(), 10088);
  }
  TLiveServer live;
  TClient client(live.Port);
  ASSERT_TRUE(client.Connected);
  ASSERT_TRUE(client.Send("GET /one.txt HTTP/1.1\r\n\r\n"));
  const TReply first(client.Reply());
  EXPECT_EQ(first.Status, 200);
  EXPECT_EQ(first.Body, std::string(1024, 'x'));
  // The connection stays open for the next request.
  ASSERT_TRUE(client.Send("GET /none HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(TReply(client.Reply()).Status, 404);
}

TEST(WebServerThreadsSocket, OneCookieOnTwoConnectionsWritesAndReadsItsVariablesAtOnce) {
  TLiveServer live;
  std::string cookie;
  {
    // This connection closes at the end of the block, so what follows depends on the cookie and
    // not on the connection.
    TClient client(live.Port);
    client.Send("GET /vars/seed?v=1 HTTP/1.1\r\n\r\n");
    cookie = CookieFrom(client.Reply());
  }
  ASSERT_FALSE(cookie.empty());
  std::atomic<int> wrong{0};
  auto work = [&](const std::string& aName) {
    TClient client(live.Port);
    for (int i = 1; i <= 100; ++i) {
      const std::string value = std::to_string(i);
      client.Send("GET /vars/" + aName + "?v=" + value + " HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
      const TReply reply(client.Reply());
      // The value must come back unchanged and under the same cookie; another cookie would mean
      // that the request had landed in a different session.
      if (reply.Body != value || CookieFrom(reply.Head) != cookie) wrong.fetch_add(1);
      client.Send("GET /vars/seed HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
      if (TReply(client.Reply()).Body != "1") wrong.fetch_add(1);
    }
  };
  std::thread a(work, "a");
  std::thread b(work, "b");
  a.join();
  b.join();
  // Two threads of 100 rounds with two requests each: 400 replies, none wrong.
  EXPECT_EQ(wrong.load(), 0);
  TClient client(live.Port);
  client.Send("GET /vars/a HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n");
  EXPECT_EQ(TReply(client.Reply()).Body, "100");
}

TEST(WebServerThreadsSocket, IdleRemovalRacingARequestOnItsSessionFreesNothingInUse) {
  TLiveServer live;
  // The server's time moves only when the remover adds to it, so sessions age with the remover's
  // rounds and not with real time. It is atomic because server threads read it meanwhile.
  std::atomic<uint64_t> clock{1000};
  live.Server.SetClock([&] { return clock.load(); });
  live.Server.SetSessionIdleTimeout(5);
  live.Server.SetMaxSessions(4);
  // The remover sends no cookie, so its requests also press against this limit.
  std::atomic<bool> done{false};
  std::thread remover([&] {
    // New sessions sweep the list while the client uses its own.
    while (!done.load()) {
      clock.fetch_add(3);
      TFakeAdapter adapter;
      live.Server.ServeRequests(adapter, "GET /vars/x HTTP/1.1\r\n\r\n");
    }
  });
  TClient client(live.Port);
  std::string cookie;
  for (int i = 0; i < 200; ++i) {
    client.Send("GET /vars/k?v=" + std::to_string(i + 1) + " HTTP/1.1\r\n" +
                (cookie.empty() ? std::string() : "Cookie: " + cookie + "\r\n") + "\r\n");
    const TReply reply(client.Reply());
    EXPECT_EQ(reply.Body, std::to_string(i + 1));  // the session it wrote is the one it reads
    // Taken anew from each reply: the session may have been removed since the last request, and
    // the client then carries on with the one it was given instead. The body check above still
    // holds, since the handler writes and reads within one request.
    cookie = CookieFrom(reply.Head);
  }
  // Must come before the join, as the remover loops until it is set.
  done = true;
  remover.join();
}

TEST(WebServerThreadsSocket, StoppingWhileRequestsAreServedLeavesNoRequestBehind) {
  // Held by pointer so that the whole fixture can be destroyed inside the test, after the last
  // client has ended.
  auto live = std::make_unique<TLiveServer>();
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, port = live->Port] {
      while (!stop.load()) {
        TClient client(port);
        // Failures are expected once the server stops; the client just tries again until told to
        // end.
        if (!client.Send("GET /vars/n?v=1 HTTP/1.1\r\n\r\n") || client.Reply().empty()) continue;
      }
    });
  // One that has sent half a header and waits for nothing more.
  TClient waiting(live->Port);
  // Without the blank line the header is unfinished, so this connection is still waiting when the
  // server stops.
  waiting.Send("GET /one.txt HTTP/1.1\r\n");
  // More than 20 handled requests show that the clients are busy before the stop.
  ASSERT_TRUE(zbEventually([&] { return live->Vars.Calls.load() > 20; }));
  live->Server.SetActive(false);
  // Read after SetActive has returned, while the clients are still trying. An equal count at the
  // end shows that no handler ran after the stop.
  const int calls = live->Vars.Calls.load();
  EXPECT_TRUE(waiting.ClosedByServer());
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(live->Vars.Calls.load(), calls);
  live.reset();
}

TEST(WebServerThreadsSocket, AHeaderSentSlowlyIsCutAtTheDeadline) {
  TLiveServer live;
  // The timeout is changed while the server is stopped, and the restart follows it.
  live.Server.SetActive(false);
  live.Server.SetRequestTimeout(1000);
  live.Server.SetActive(true);
  TClient client(live.Port);
  const std::string request = "GET /one.txt HTTP/1.1\r\nHost: a-rather-long-host-name.example\r\n\r\n";
  size_t sent = 0;
  bool cut = false;
  // The request has 64 bytes, so at 250 ms each it takes at least 16 s. The gaps between bytes
  // stay short; what has to end it is a limit on the header as a whole.
  while (sent < request.size()) {
    if (!client.Send(request.substr(sent, 1))) {
      cut = true;
      break;
    }
    ++sent;
    std::this_thread::sleep_for(250ms);
  }
  // Whatever the machine's speed, the header cannot have been taken whole.
  EXPECT_TRUE(cut || client.ClosedByServer());
  EXPECT_EQ(client.Reply(), "");
}

TEST(WebServerThreadsSocket, AnAnnouncedTerabyteGets413AtOnce) {
  TLiveServer live;
  TClient client(live.Port);
  // No body follows, so the answer has to come from the announced length alone. The number does
  // not fit in 32 bits.
  client.Send("POST /one.txt HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n");
  EXPECT_EQ(TReply(client.Reply()).Status, 413);
  EXPECT_TRUE(client.ClosedByServer());
}

TEST(WebServerThreadsSocket, TwoHundredConnectionsAtOnceAreServed) {
  TLiveServer live;
  std::vector<std::unique_ptr<TClient>> clients;
  // All 200 connect before the first request goes out, and no reply is read until every request is
  // sent, so the connections really are open together.
  for (int i = 0; i < 200; ++i) {
    clients.push_back(std::make_unique<TClient>(live.Port));
    ASSERT_TRUE(clients.back()->Connected);
  }
  for (auto& client : clients) ASSERT_TRUE(client->Send("GET /one.txt HTTP/1.1\r\n\r\n"));
  int served = 0;
  for (auto& client : clients) served += TReply(client->Reply()).Status == 200 ? 1 : 0;
  EXPECT_EQ(served, 200);
}

// Requests come and go on one thread while another walks the graph from the
// server's event log and reads every component it reaches: no request is
// ever reached, and each still writes its line to the server's log.
TEST(WebServerThreadsGraph, RequestsComingAndGoingAreNeverReachedByAWalkOfTheLog) {
  TScratch scratch;
  scratch.Write("a.txt", "A");
  // Declared before the server, so it is destroyed after it.
  auto log = std::make_unique<TTestLog>();
  TTestWebServer server;
  server.SetBaseDir(scratch.DocRoot);
  server.SetEventLog(log.get());
  server.SetEventLogEnabled(true);
  std::atomic<bool> done{false};
  std::atomic<int> reached{0};
  std::thread walker([&] {
    while (!done.load()) {
      const auto list = log->IterateDependents();
      for (int32_t i = 0; i < list->Count(); ++i) {
        auto* component = static_cast<TzbComponent*>(list->Items(i));
        // Reading the name touches the component itself, so the walk does more than compare
        // pointers. A request found in the list counts as a failure.
        if (component->DisplayName().empty() || dynamic_cast<TzbHTTPRequest*>(component)) reached.fetch_add(1);
      }
    }
  });
  for (int i = 0; i < 300; ++i) {
    // No chunks are queued, so after this one request the adapter answers that the wait timed out.
    TFakeAdapter adapter;
    server.ServeRequests(adapter, "GET /a.txt HTTP/1.1\r\n\r\n");
    // One held while the log is walked here too.
    auto request = std::make_unique<TzbHTTPRequest>(&server, "GET /a.txt HTTP/1.1\r\n\r\n", scratch.DocRoot);
    request->SetEventLog(log.get());
    // The same check without a race: the request is certainly alive and attached to the log while
    // this thread looks through the list.
    const auto list = log->IterateDependents();
    for (int32_t k = 0; k < list->Count(); ++k)
      if (list->Items(k) == request.get()) reached.fetch_add(1);
  }
  done = true;
  walker.join();
  EXPECT_EQ(reached.load(), 0);
  // Shows that the requests did use the log, so a count of 0 is not merely the result of silence.
  EXPECT_NE(log->All().find("HTTPRequest - Result: 200; Url: /a.txt"), std::string::npos);
  EXPECT_EQ(server.EventLog(), log.get());
  server.SetEventLog(nullptr);
}

// An independent client: Python's raw sockets. A header sent a byte a second
// is cut at the deadline, an announced terabyte gets 413 at once, and 200
// connections open at once are all served.
TEST(WebServerThreadsSocket, PythonRawSocketsMeetTheLimits) {
  if (std::system("python3 -c 'import socket' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Python";
  TLiveServer live;
  live.Server.SetActive(false);
  live.Server.SetRequestTimeout(1000);
  live.Server.SetActive(true);
  // Kept beside the document folder, not in it, and removed with the scratch folder.
  const std::string script = live.Scratch.Root + "/client.py";
  std::ofstream(script) << R"(import socket, sys, time
port = int(sys.argv[1])
def reply(link):
    data = b""
    while True:
        more = link.recv(65536)
        if not more:
            return data
        data += more
        end = data.find(b"\r\n\r\n")
        if end >= 0 and b"Content-length: " in data[:end]:
            length = int(data[:end].split(b"Content-length: ")[1].split(b"\r\n")[0])
            if len(data) >= end + 4 + length:
                return data
# A byte a second: the server closes long before the header is whole.
link = socket.create_connection(("127.0.0.1", port), timeout=60)
request = b"GET /one.txt HTTP/1.1\r\nHost: a-rather-long-host-name.example\r\n\r\n"
cut = False
for i in range(len(request)):
    try:
        link.sendall(request[i:i + 1])
        time.sleep(1)
        link.setblocking(False)
        try:
            if link.recv(1) == b"":
                cut = True
                break
        except BlockingIOError:
            pass
        finally:
            link.setblocking(True)
    except OSError:
        cut = True
        break
print("slow", "cut" if cut else "whole")
# A terabyte announced.
link = socket.create_connection(("127.0.0.1", port), timeout=60)
link.sendall(b"POST /one.txt HTTP/1.1\r\nContent-Length: 1000000000000\r\n\r\n")
print("terabyte", reply(link).split(b" ")[1].decode())
# Two hundred connections at once.
links = [socket.create_connection(("127.0.0.1", port), timeout=60) for i in range(200)]
for link in links:
    link.sendall(b"GET /one.txt HTTP/1.1\r\n\r\n")
print("served", sum(1 for link in links if reply(link).startswith(b"HTTP/1.1 200 ")))
)";
  // The script takes the port as its argument. Standard error is joined to the output, so a Python
  // traceback appears in the failed comparison below.
  const std::string command = "python3 '" + script + "' " + std::to_string(live.Port) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  // Read to the end before pclose, so the script can finish writing.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  // One exact comparison covers all three parts: slow header, huge announcement and 200
  // connections.
  EXPECT_EQ(out, "slow cut\nterabyte 413\nserved 200\n");
}

// An independent client: curl, sending paths exactly as given.
TEST(WebServerThreadsSocket, CurlCannotReachOutOfTheDocumentFolder) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
  TLiveServer live;
  // The file really exists one level above the document folder, so a 404 is not due to a missing
  // target.
  std::ofstream(live.Scratch.Root + "/outside.txt") << "OUTSIDE";
  std::filesystem::create_symlink(live.Scratch.Root + "/outside.txt", live.Scratch.DocRoot + "link.txt");
  const std::string base = "http://127.0.0.1:" + std::to_string(live.Port);
  // The dots, slash and backslash are tried both plain and percent-encoded, then a trailing zero
  // byte and a symbolic link leading outside. The last path is the control: it must give 200, or
  // the 404s would prove nothing.
  for (const std::string path : {"/../outside.txt", "/%2e%2e/outside.txt", "/..%2foutside.txt",
                                 "/%5c..%5coutside.txt", "/one.txt%00", "/link.txt", "/one.txt"}) {
    // Without --path-as-is curl would fold "/../" away before sending. The body is discarded and
    // only the status code is printed.
    const std::string command = "/usr/bin/curl -s --path-as-is -o /dev/null -w '%{http_code}' '" + base + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char code[16] = {};
    const size_t got = std::fread(code, 1, sizeof code - 1, pipe);
    ::pclose(pipe);
    EXPECT_EQ(std::string(code, got), path == "/one.txt" ? "200" : "404") << path;
  }
}

}  // namespace
