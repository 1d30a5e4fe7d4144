/*
 * Runs the web server on a loopback port, with TLS and in clear, and talks to it through raw
 * sockets, a TLS client helper, curl and Python. Tests build their own TTLSServer, which makes a
 * throw-away certificate, moves the working directory and registers a page type of adjustable
 * size; its destructor stops the server before it undoes the rest. Page size, request count,
 * registry and working directory belong to the whole process, so these tests must not run side by
 * side within one. The server works on its own threads, so effects that may come late are polled
 * for with zbEventually.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/zbwsTLSTestSupport.h"
#include "tests/web/zbwsTestSupport.h"
#include "tests/zbTestWaits.h"
#include "transport/zbServerSocket.h"
#include "web/zbwsTLS.h"

namespace {

// Lets the system pick a port by binding to port 0, reads the number back and closes the socket so
// that the server can bind to it.
uint16_t FreePort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing leaves the port at 0, which asks the system to choose one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A variable, because getsockname reads the buffer size from it and writes the real length back.
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  // The port is kept in network byte order. Without the conversion, 8080 would read as 36895 on a
  // little-endian machine.
  return ntohs(address.sin_port);
}

// A page whose result is aSize bytes of "r".
std::atomic<size_t> gPageSize{16};

// Ignores its source file and reads gPageSize afresh for each request, so a test can change the
// size while the server runs.
class TSizedProcessor : public TzbWebScriptProcessor {
 public:
  using TzbWebScriptProcessor::TzbWebScriptProcessor;
  int32_t ProcessFile(const std::string&, const std::string&, const std::string& aResultFile,
                      TzbHTTPRequest*) override {
    // The stream is a temporary, so the file is flushed and closed before the return tells the
    // server that the result is ready.
    std::ofstream(aResultFile, std::ios::binary) << std::string(gPageSize.load(), 'r');
    return 0;
  }
};

std::unique_ptr<TzbWebScriptProcessor> NewSizedProcessor(TzbHTTPRequest* aRequest) {
  return std::make_unique<TSizedProcessor>(aRequest);
}

// Requests that are alive now.
std::atomic<int> gLiveRequests{0};

// Counts itself in and out, so a test can see from outside when the server has dropped its last
// request. If the base constructor throws, neither count is touched.
class TCountedRequest : public TzbHTTPRequest {
 public:
  TCountedRequest(TzbBaseWebServer* aServer, const std::string& aRaw, const std::string& aBaseDir)
      : TzbHTTPRequest(aServer, aRaw, aBaseDir) {
    gLiveRequests.fetch_add(1);
  }
  ~TCountedRequest() override { gLiveRequests.fetch_sub(1); }
};

// A server over a document folder with a certificate and key beside it;
// result files go to Spool of the scratch folder.
struct TTLSServer {
  TTLSServer() {
    TzbProcessorRegistry::Register(".sized", &NewSizedProcessor);
    Previous = std::filesystem::current_path();
    // The folders must exist before the next line can move into them.
    std::filesystem::create_directories(Scratch.Root + "/work/Spool");
    std::filesystem::current_path(Scratch.Root + "/work");
    CertFile = Scratch.Root + "/cert.pem";
    KeyFile = Scratch.Root + "/key.pem";
    zbMakeCertificate(CertFile, KeyFile);
    // The context gets only the paths here. The files are read when the server is activated, so a
    // test can change paths, contents or modes before that.
    Context->SetCertificateFile(CertFile);
    Context->SetKeyFile(KeyFile);
    Scratch.Write("one.txt", std::string(1024, 'x'));
    Scratch.Write("page.sized", "source");
    Server.SetBaseDir(Scratch.DocRoot);
    Server.SetPort(Port);
    Server.SetEventLog(&Log);
    Server.SetEventLogEnabled(true);
    Server.SetRequestClass([](TzbBaseWebServer* aServer, const std::string& aRaw, const std::string& aBaseDir) {
      return std::make_unique<TCountedRequest>(aServer, aRaw, aBaseDir);
    });
    Server.SetTLSContext(Context);
  }
  // The server stops first, so that no request is still logging, writing a result or using the
  // processor while these are taken away. The working directory leaves the scratch folder before
  // Scratch is destroyed.
  ~TTLSServer() {
    Server.SetActive(false);
    Server.SetEventLog(nullptr);
    std::filesystem::current_path(Previous);
    TzbProcessorRegistry::Unregister(".sized");
  }
  // The log lines about handshakes.
  std::vector<std::string> HandshakeLines() {
    std::vector<std::string> lines;
    for (const TTestLog::TEntry& entry : Log.Entries())
      if (entry.Text.find("TLS handshake") != std::string::npos) lines.push_back(entry.Text);
    return lines;
  }
  bool SpoolEmpty() const { return std::filesystem::is_empty(Scratch.Root + "/work/Spool"); }

  TScratch Scratch;
  std::filesystem::path Previous;
  std::string CertFile;
  std::string KeyFile;
  std::shared_ptr<TzbTLSContext> Context = std::make_shared<TzbTLSContext>();
  TTestLog Log;
  // Declared after Log and Context, so it is destroyed before the log it was given.
  TzbWebServer Server;
  // Chosen once for each object, so the server comes back on the same port after a stop.
  uint16_t Port = FreePort();
};

// Loading -------------------------------------------------------------------------------------

TEST(WebTLSContext, ABadCertificateOrKeyRefusesActivationNamingTheFileAndTheReason) {
  TTLSServer tls;
  const std::string other = tls.Scratch.Root + "/other";
  // A valid pair of its own: its key loads, and fails only against the certificate of the first
  // pair.
  zbMakeCertificate(other + ".pem", other + ".key");
  std::ofstream(tls.Scratch.Root + "/garbage.pem") << "not a certificate";
  struct TCase {
    std::string Name;
    std::string Cert;
    std::string Key;
    mode_t KeyMode;
    // The file the message must name. For a pair that does not match this is the key, not the
    // certificate.
    std::string Named;
    // Just a part of the expected message, so the rest of its wording may differ.
    std::string Reason;
  };
  const std::string cert = tls.CertFile;
  const std::string key = tls.KeyFile;
  // Mode 0640 sets the group's read bit 040 and mode 0604 the others' read bit 004. Either one is
  // refused although the server could read the key; with 0000 the reading itself fails.
  const std::vector<TCase> cases = {
      {"missing certificate", tls.Scratch.Root + "/none.pem", key, 0600, tls.Scratch.Root + "/none.pem",
       "No such file or directory"},
      {"missing key", cert, tls.Scratch.Root + "/none.key", 0600, tls.Scratch.Root + "/none.key",
       "No such file or directory"},
      {"not a certificate", tls.Scratch.Root + "/garbage.pem", key, 0600, tls.Scratch.Root + "/garbage.pem",
       "no start line"},
      {"key of another certificate", cert, other + ".key", 0600, other + ".key", "mismatch"},
      {"key readable by the group", cert, key, 0640, key, "readable by group or others"},
      {"key readable by others", cert, key, 0604, key, "readable by group or others"},
      {"key unreadable", cert, key, 0000, key, "Permission denied"},
  };
  for (const TCase& each : cases) {
    if (each.KeyMode == 0000 && ::geteuid() == 0) continue;  // root reads it anyway
    ::chmod(each.Key.c_str(), each.KeyMode);
    // For the missing key the chmod above has no file to work on and its failure is ignored.
    tls.Context->SetCertificateFile(each.Cert);
    tls.Context->SetKeyFile(each.Key);
    try {
      tls.Server.SetActive(true);
      ADD_FAILURE() << each.Name << ": activated";
    } catch (EzbTLSError& e) {
      const std::string prefix = "TLS certificate or key cannot be loaded: " + each.Named + ": ";
      EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix) << each.Name;
      EXPECT_NE(e.Message().find(each.Reason), std::string::npos) << each.Name << ": " << e.Message();
    }
    EXPECT_FALSE(tls.Server.Active()) << each.Name;
    // A refused activation must not leave a listener behind, so this connection has to fail, which
    // shows as a negative handle.
    const int probe = zbConnectLoopback(tls.Port);
    EXPECT_LT(probe, 0) << each.Name << ": something listens";
    if (probe >= 0) ::close(probe);
    ::chmod(each.Key.c_str(), 0600);
  }
  // Put right, the same server starts.
  tls.Context->SetCertificateFile(cert);
  tls.Context->SetKeyFile(key);
  // The loop has set the key back to 0600, so with the right paths in place nothing of the seven
  // failures may stand in the way.
  tls.Server.SetActive(true);
  EXPECT_TRUE(TTLSClient(tls.Port, cert).Connected);
}

TEST(WebTLSContext, TheContextIsLoadedAtEachActivationAndCannotChangeWhileActive) {
  TTLSServer tls;
  tls.Server.SetActive(true);
  // Null would turn TLS off, and that too is refused while the server is active.
  EXPECT_THROW(tls.Server.SetTLSContext(nullptr), EzbWebServerError);
  // A new pair on disk is taken only at the next activation.
  const std::string oldCert = tls.Scratch.Root + "/old.pem";
  // The running server goes on presenting the old certificate, so the client needs a copy to trust
  // once the files are overwritten.
  std::filesystem::copy_file(tls.CertFile, oldCert);
  zbMakeCertificate(tls.CertFile, tls.KeyFile, "second");
  {
    TTLSClient client(tls.Port, oldCert);
    ASSERT_TRUE(client.Connected);
    // The first pair was made without a name, which gives "localhost"; the name tells the two
    // certificates apart.
    EXPECT_EQ(client.PeerName(), "localhost");
  }
  tls.Server.SetActive(false);
  tls.Server.SetActive(true);
  TTLSClient client(tls.Port, tls.CertFile);
  ASSERT_TRUE(client.Connected);
  EXPECT_EQ(client.PeerName(), "second");
}

// Serving ------------------------------------------------------------------------------------

TEST(WebServerThreadsTLS, RepliesOverTLSAreTheBytesOfThoseInClear) {
  TTLSServer tls;
  tls.Server.SetAuthenticationMethod("BASIC");
  tls.Server.SetOnAuthenticate(
      [](TzbBaseWebServer*, TzbHTTPRequest*, const std::string& aUser, const std::string& aPassword, bool& aOk) {
        aOk = aUser == "ann" && aPassword == "pw";
      });
  tls.Server.SetMaxHeaderSize(2048);
  const std::string good = "Authorization: Basic YW5uOnB3\r\n";  // ann:pw
  const std::string cookie = "Cookie: " + tls.Server.CookieName() + "=";
  const std::vector<std::string> requests = {
      "GET /one.txt HTTP/1.1\r\n" + good + "\r\n",
      "GET /page.sized HTTP/1.1\r\n" + good + "\r\n",
      "GET /one.txt HTTP/1.1\r\nAuthorization: Basic YW5uOnd4\r\n\r\n",  // ann:wx
      "GET /none.txt HTTP/1.1\r\n" + good + "\r\n",
      "DELETE /one.txt HTTP/1.1\r\n" + good + "\r\n",
      "GET /one.txt HTTP/1.1\r\nX-Long: " + std::string(4000, 'l') + "\r\n\r\n",
  };
  // One session for all, so that both runs send the same cookie.
  std::string session;
  // Sends each request over a new connection and returns the replies in order. The very first goes
  // without a cookie; its reply supplies the session number for all later ones, those of the
  // second run included.
  auto run = [&](bool aSecure) {
    std::vector<std::string> replies;
    for (const std::string& request : requests) {
      std::string withCookie = request;
      // The place after the first CRLF is the start of the second line, so the cookie becomes the
      // first header.
      if (!session.empty()) withCookie.insert(withCookie.find("\r\n") + 2, cookie + session + "\r\n");
      // An empty certificate path makes the client talk in clear.
      TTLSClient client(tls.Port, aSecure ? tls.CertFile : std::string());
      EXPECT_TRUE(client.Send(withCookie));
      replies.push_back(client.Reply());
      if (session.empty()) {
        const size_t at = replies.back().find(tls.Server.CookieName() + "=");
        // The number stands between the equals sign and the next semicolon. With a cookie named C
        // and "C=42; path=/", at is 0, the number starts at 2 and its length is 4 - 0 - 1 - 1 = 2.
        if (at != std::string::npos)
          session = replies.back().substr(at + tls.Server.CookieName().size() + 1,
                                          replies.back().find(';', at) - at - tls.Server.CookieName().size() - 1);
      }
    }
    return replies;
  };
  tls.Server.SetTLSContext(nullptr);
  tls.Server.SetActive(true);
  std::vector<std::string> clear = run(false);
  // The context can be changed only while the server is stopped, hence the stop between the two
  // runs.
  tls.Server.SetActive(false);
  tls.Server.SetTLSContext(tls.Context);
  tls.Server.SetActive(true);
  const std::vector<std::string> secure = run(true);
  // In the order of the requests. The last one has over 4000 bytes of header against a limit of
  // 2048 and carries no credentials, so 431 instead of 401 shows that the size is checked before
  // the authentication.
  const std::vector<int> statuses = {200, 200, 401, 404, 500, 431};
  ASSERT_EQ(secure.size(), statuses.size());
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(TReply(secure[i]).Status, statuses[i]) << requests[i];
    // Whole replies are compared, headers included, so a session number that differed between the
    // runs would show here.
    EXPECT_EQ(secure[i], clear[i]) << requests[i];
  }
  EXPECT_EQ(TReply(secure[1]).Body, std::string(16, 'r'));
}

TEST(WebServerThreadsTLS, BasicCredentialsOverTLSAreCheckedWhereTheLineInClearIsRefused) {
  TTLSServer tls;
  tls.Server.SetAuthenticationMethod("BASIC");
  tls.Server.SetOnAuthenticate(
      [](TzbBaseWebServer*, TzbHTTPRequest*, const std::string& aUser, const std::string& aPassword, bool& aOk) {
        aOk = aUser == "ann" && aPassword == "pw";
      });
  // As if every peer were another computer: only TLS makes a line trusted.
  tls.Server.SetPeerTrust([](IzbSocketAdapter& aAdapter) { return aAdapter.Secure(); });
  tls.Server.SetActive(true);
  TTLSClient client(tls.Port, tls.CertFile);
  ASSERT_TRUE(client.Send("GET /one.txt HTTP/1.1\r\nAuthorization: Basic YW5uOnB3\r\n\r\n"));
  EXPECT_EQ(TReply(client.Reply()).Status, 200);
  // Sent over the same connection as the good credentials, which shows that each request is judged
  // anew and that one success does not open the connection for good.
  ASSERT_TRUE(client.Send("GET /one.txt HTTP/1.1\r\nAuthorization: Basic YW5uOnd4\r\n\r\n"));
  EXPECT_EQ(TReply(client.Reply()).Status, 401);
  tls.Server.SetActive(false);
  tls.Server.SetTLSContext(nullptr);
  tls.Server.SetActive(true);
  TTLSClient plain(tls.Port, "");
  ASSERT_TRUE(plain.Send("GET /one.txt HTTP/1.1\r\nAuthorization: Basic YW5uOnB3\r\n\r\n"));
  // The credentials are the right ones, so the refusal comes from the line and not from the
  // password.
  EXPECT_EQ(TReply(plain.Reply()).Status, 403);
}

TEST(WebServerThreadsTLS, BadInputGetsAClosedConnectionOneLogLineAndNothingInClear) {
  TTLSServer tls;
  tls.Server.SetRequestTimeout(300);  // a silent peer is cut however slow the machine
  tls.Server.SetActive(true);
  struct TCase {
    std::string Name;
    std::string Bytes;  // sent raw; empty: nothing
    std::string Reason;
  };
  // The garbled bytes contain a zero, at which a string built without a length would end; 29 is 5
  // leading bytes plus 24 of text. An empty Reason is found in any line, so that case checks just
  // that a line was logged.
  const std::vector<TCase> cases = {
      {"plain HTTP", "GET /one.txt HTTP/1.1\r\n\r\n", "http request"},
      {"garbled handshake", std::string("\x16\x03\x01\x00\x05garbage-after-the-record", 29), ""},
      {"silent peer", "", "no handshake within 300 ms"},
  };
  for (const TCase& each : cases) {
    const size_t before = tls.HandshakeLines().size();
    const int handle = zbConnectLoopback(tls.Port);
    ASSERT_GE(handle, 0);
    if (!each.Bytes.empty()) ::send(handle, each.Bytes.data(), each.Bytes.size(), MSG_NOSIGNAL);
    bool closed = false;
    const std::string got = zbReadToClose(handle, closed);
    ::close(handle);
    EXPECT_TRUE(closed) << each.Name;
    EXPECT_EQ(got.find("HTTP/"), std::string::npos) << each.Name;
    // The page one.txt consists of x alone, so a single x would mean that page content went out in
    // clear.
    EXPECT_EQ(got.find('x'), std::string::npos) << each.Name;
    // Read without waiting, so this holds only if the server logs the failure before it closes the
    // connection.
    const std::vector<std::string> lines = tls.HandshakeLines();
    ASSERT_EQ(lines.size(), before + 1) << each.Name;
    // The 41 characters reach up to and including the blank after the address.
    EXPECT_EQ(lines.back().substr(0, 41), "Web server: TLS handshake with 127.0.0.1 ") << each.Name;
    EXPECT_NE(lines.back().find(each.Reason), std::string::npos) << each.Name << ": " << lines.back();
  }
  // A client that offers nothing newer than TLS 1.1.
  const size_t before = tls.HandshakeLines().size();
  EXPECT_FALSE(TTLSClient(tls.Port, tls.CertFile, TLS1_1_VERSION).Connected);
  // The client can give up before the server has logged its side, so this count has to be waited
  // for.
  ASSERT_TRUE(zbEventually([&] { return tls.HandshakeLines().size() == before + 1; }));
  EXPECT_NE(tls.HandshakeLines().back().find("unsupported protocol"), std::string::npos);
  // The server goes on serving.
  TTLSClient client(tls.Port, tls.CertFile);
  ASSERT_TRUE(client.Send("GET /one.txt HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(TReply(client.Reply()).Status, 200);
}

TEST(WebServerThreadsTLS, TheLimitsApplyToTheDecryptedBytes) {
  TTLSServer tls;
  tls.Server.SetMaxRequestSize(100);
  tls.Server.SetRequestTimeout(300);
  tls.Server.SetActive(true);
  {
    TTLSClient client(tls.Port, tls.CertFile);
    // The announced length is one above the limit of 100 and no body follows, so the 413 must come
    // from the header alone.
    ASSERT_TRUE(client.Send("POST /one.txt HTTP/1.1\r\nContent-Length: 101\r\n\r\n"));
    EXPECT_EQ(TReply(client.Reply()).Status, 413);
  }
  {
    // Half a request and then nothing: cut, with no reply.
    TTLSClient client(tls.Port, tls.CertFile);
    // The request line is complete but the empty line that ends the header never comes, so the
    // server waits until the 300 ms are over.
    ASSERT_TRUE(client.Send("GET /one.txt HTTP/1.1\r\n"));
    EXPECT_EQ(client.Reply(), "");
  }
}

TEST(WebServerThreadsTLS, TwoRequestsInOneWriteBothGetTheirReplies) {
  TTLSServer tls;
  tls.Server.SetActive(true);
  TTLSClient client(tls.Port, tls.CertFile);
  // Each larger than OpenSSL is read at a time, together in one record.
  const std::string pad = "X-Pad: " + std::string(3000, 'p') + "\r\n";
  // The second round shows that no bytes of the first were lost or left over on the connection.
  for (int round = 0; round < 2; ++round) {
    // Over 6000 bytes go out in one write. After the first request the second may already lie
    // decrypted inside OpenSSL, where waiting on the socket would not show it, so the server has
    // to ask OpenSSL for pending bytes before it waits.
    ASSERT_TRUE(client.Send("GET /one.txt HTTP/1.1\r\n" + pad + "\r\nGET /none.txt HTTP/1.1\r\n" + pad + "\r\n"));
    EXPECT_EQ(TReply(client.Reply()).Status, 200) << round;
    EXPECT_EQ(TReply(client.Reply()).Status, 404) << round;
  }
}

TEST(WebServerThreadsTLS, SixteenConnectionsAtOnceShareTheContext) {
  TTLSServer tls;
  tls.Server.SetActive(true);
  // The threads only count their failures; the check is made once, after all have ended.
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      TTLSClient client(tls.Port, tls.CertFile);
      // An even n fetches one.txt and an odd n the processed page, so each client gets three of
      // the one and two of the other over a single connection.
      for (int n = 0; n < 5; ++n) {
        if (!client.Send(n % 2 ? "GET /page.sized HTTP/1.1\r\n\r\n" : "GET /one.txt HTTP/1.1\r\n\r\n")) {
          wrong.fetch_add(1);
          return;
        }
        const TReply reply(client.Reply());
        if (reply.Status != 200 || reply.Body != (n % 2 ? std::string(16, 'r') : std::string(1024, 'x')))
          wrong.fetch_add(1);
      }
    });
  // The threads refer to wrong and tls, so they must end before the count is read and the server
  // goes.
  for (std::thread& each : clients) each.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(WebServerThreadsTLS, APeerThatDropsInTheMiddleOfAWriteLeavesNothingBehind) {
  TTLSServer tls;
  // 8 MiB is far more than socket buffers usually hold, so the server is still writing when the
  // client leaves after the first bytes.
  gPageSize = 8 * 1024 * 1024;
  tls.Server.SetActive(true);
  for (int i = 0; i < 3; ++i) {
    TTLSClient client(tls.Port, tls.CertFile);
    ASSERT_TRUE(client.Send("GET /page.sized HTTP/1.1\r\n\r\n"));
    // Seeing the start of the reply proves that the write is under way before the connection is
    // cut.
    ASSERT_EQ(client.Some(100).substr(0, 13), "HTTP/1.1 200 ");
    // Gone at once, with a reset, while the server still writes.
    linger abort{1, 0};
    ::setsockopt(client.Handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  // The server notices the reset on its own threads and some time later, so the release of
  // requests, result files and connections is polled for.
  EXPECT_TRUE(zbEventually([&] { return gLiveRequests.load() == 0 && tls.SpoolEmpty(); }));
  EXPECT_TRUE(zbEventually([&] { return tls.Server.Socket().Socket().ActiveConnections() == 0; }));
  // Set back for the check below and for the tests that follow, since the size outlives this
  // server.
  gPageSize = 16;
  TTLSClient client(tls.Port, tls.CertFile);
  ASSERT_TRUE(client.Send("GET /page.sized HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(TReply(client.Reply()).Body, std::string(16, 'r'));
}

TEST(WebServerThreadsTLS, DeactivatingEndsTheHandshakesUnderWay) {
  TTLSServer tls;
  tls.Server.SetRequestTimeout(10 * 60 * 1000);  // only the stop can end them
  tls.Server.SetActive(true);
  std::vector<int> peers;
  for (int i = 0; i < 4; ++i) peers.push_back(zbConnectLoopback(tls.Port));
  // One has sent the start of a hello and waits.
  ::send(peers[0], "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL);
  // A connect can succeed before the server has taken the connection over. Without this wait the
  // stop might come too early and meet no handshake at all.
  ASSERT_TRUE(zbEventually([&] { return tls.Server.Socket().Socket().ActiveConnections() == 4; }));
  tls.Server.SetActive(false);
  for (const int peer : peers) {
    bool closed = false;
    // The peers get no bytes at all, just the end of the connection.
    EXPECT_EQ(zbReadToClose(peer, closed), "");
    EXPECT_TRUE(closed);
    ::close(peer);
  }
  EXPECT_TRUE(tls.HandshakeLines().empty());  // a stop is no failure of the peer
}

// Independent clients: curl and Python's ssl module, trusting only the
// throw-away certificate.
TEST(WebServerThreadsTLS, CurlAndPythonFetchOverTLSAndTLS11IsRefused) {
  if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
  TTLSServer tls;
  tls.Server.SetActive(true);
  // Replaces aOut with what curl printed and returns curl's exit code, which is 0 on success.
  // Error text is thrown away, so a failed fetch should leave aOut empty.
  auto curl = [&](const std::string& aOptions, const std::string& aUrl, std::string& aOut) {
    const std::string command = "/usr/bin/curl -s --max-time 30 --cacert '" + tls.CertFile + "' " + aOptions + " '" +
                                aUrl + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    aOut.clear();
    // Reading goes on to the end of the output before pclose waits for curl; closing earlier could
    // cut curl off in the middle of the page.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) aOut.append(buffer, n);
    return WEXITSTATUS(::pclose(pipe));
  };
  const std::string https = "https://localhost:" + std::to_string(tls.Port) + "/one.txt";
  std::string out;
  EXPECT_EQ(curl("", https, out), 0);
  EXPECT_EQ(out, std::string(1024, 'x'));
  // Security level 0 lets curl's own library offer the old versions. Without it curl might give up
  // by itself, and the server's refusal would go untested.
  EXPECT_NE(curl("--tlsv1.0 --tls-max 1.1 --ciphers DEFAULT:@SECLEVEL=0", https, out), 0);
  EXPECT_EQ(out, "");
  // The TLS port must not fall back to serving a request in clear.
  EXPECT_NE(curl("", "http://localhost:" + std::to_string(tls.Port) + "/one.txt", out), 0);
  EXPECT_EQ(out, "");

  // A skip at this point leaves the curl checks above in force, failures included.
  if (std::system("python3 -c 'import ssl' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Python with ssl";
  // Two requests in one write, then a client that offers only TLS 1.1.
  const std::string script = tls.Scratch.Root + "/client.py";
  // In a raw string the backslash sequences reach Python unchanged and become line ends there. The
  // script cuts the replies apart by their Content-length, since both may arrive in one recv. If
  // the link ends early it prints fewer codes, and the comparison below fails.
  std::ofstream(script) << R"(import socket, ssl, sys
context = ssl.create_default_context(cafile=sys.argv[1])
if sys.argv[3] == "old":
    context.set_ciphers("DEFAULT:@SECLEVEL=0")
    context.minimum_version = ssl.TLSVersion.TLSv1
    context.maximum_version = ssl.TLSVersion.TLSv1_1
try:
    link = context.wrap_socket(socket.create_connection(("127.0.0.1", int(sys.argv[2])), timeout=30),
                               server_hostname="localhost")
except (ssl.SSLError, OSError):
    print("refused")
    sys.exit(0)
link.sendall(b"GET /one.txt HTTP/1.1\r\n\r\nGET /none.txt HTTP/1.1\r\n\r\n")
data, codes = b"", []
while len(codes) < 2:
    end = data.find(b"\r\n\r\n")
    if end >= 0:
        head = data[:end].decode()
        length = int(head.split("Content-length: ")[1].split("\r\n")[0])
        if len(data) >= end + 4 + length:
            codes.append(head.split(" ")[1])
            data = data[end + 4 + length:]
            continue
    more = link.recv(65536)
    if not more:
        break
    data += more
print(" ".join(codes))
)";
  // The script finds the certificate, the port and the mode in sys.argv[1] to sys.argv[3], so
  // their order here must match.
  auto python = [&](const std::string& aMode) {
    const std::string command = "python3 '" + script + "' '" + tls.CertFile + "' " + std::to_string(tls.Port) + " " +
                                aMode + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256] = {};
    // One fread is enough: it gathers until the buffer is full or the script ends, and the
    // expected lines are far shorter than 255 bytes.
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    return std::string(buffer, n);
  };
  EXPECT_EQ(python("new"), "200 404\n");
  EXPECT_EQ(python("old"), "refused\n");
}

}  // namespace
