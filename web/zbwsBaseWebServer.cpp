// The servers: settings, handlers, authentication, the reading of requests
// and the listening socket.

#include "web/zbwsBaseWebServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <cassert>

#include "platform/zbFormat.h"
#include "platform/zbSystem.h"
#include "transport/zbServerSocket.h"
#include "web/zbwsBaseWebServerInternal.h"
#include "web/zbwsTLS.h"

using namespace zbwsDetail;

namespace {

// Atomic because servers may be constructed on several threads. fetch_add returns the value before
// the addition, so the first server gets 1, and no number is given twice in one run.
std::atomic<int64_t> gNextServerNumber{1};

constexpr int32_t kDefaultPort = 10088;
// Bounds the memory that the set of warned peers can take. RefuseOpenLine empties the set when it
// is full, after which a peer already warned about can be logged once more.
constexpr size_t kMaxWarnedPeers = 4096;

bool IsLoopback(const std::string& aAddress) {
  in_addr v4{};
  if (::inet_pton(AF_INET, aAddress.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, aAddress.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The value of the header aName (without regard to case) in the header
// block aHeader; false when absent.
bool FindHeader(std::string_view aHeader, std::string_view aName, std::string& aValue) {
  // Walks the block line by line; the last line may lack its line break, since the caller cuts the
  // block before the blank line. The first line with the name wins. A request line holding a colon
  // does no harm, as the text before that colon is not a header name.
  size_t start = 0;
  while (start < aHeader.size()) {
    size_t end = aHeader.find("\r\n", start);
    if (end == std::string_view::npos) end = aHeader.size();
    const std::string_view line = aHeader.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && zbCompareTextAscii(Trim(line.substr(0, colon)), aName) == 0) {
      aValue = Trim(line.substr(colon + 1));
      return true;
    }
    start = end + 2;
  }
  return false;
}

}  // namespace

// --- Adapters -----------------------------------------------------------------------------

int32_t TzbDefaultSocketAdapter::SendText(const std::string& aBytes) {
  int32_t done = 0;
  // A blocking send may still stop short (a signal, the send time-out).
  while (done < static_cast<int32_t>(aBytes.size())) {
    const int32_t sent = fSocket->SendBuf(aBytes.data() + done, static_cast<int32_t>(aBytes.size()) - done);
    // Stopping at zero or an error keeps the loop from spinning on a dead connection; the caller
    // sees a count below the size of the text.
    if (sent <= 0) break;
    done += sent;
  }
  return done;
}

// True only when the whole stream has gone out. The first call may return with part of the stream
// still pending in the socket, which is why its success alone is not enough.
bool TzbDefaultSocketAdapter::SendStream(std::unique_ptr<TStream> aStream) {
  if (!fSocket->SendStream(aStream)) return false;
  // A stream the peer did not take within the send time-out stays pending;
  // an empty probe tells.
  class TEmptyStream : public TStream {
   public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t Seek(int32_t, int32_t) override { return 0; }
  };
  // The probe has no bytes of its own, so it adds nothing to the reply; the socket takes it only
  // when no earlier stream is pending.
  std::unique_ptr<TStream> probe = std::make_unique<TEmptyStream>();
  return fSocket->Connected() && fSocket->SendStream(probe);
}

// Waits for the socket and the stop signal together, so a stop ends a long wait at once. New bytes
// are appended to aOut, which lets ServeRequests collect one request over several calls; aOut is
// left as it was for every result but rrData.
TzbReceiveResult TzbDefaultSocketAdapter::Receive(int aWaitMs, std::string& aOut) {
  if (!fSocket->Connected()) return TzbReceiveResult::rrClosed;
  switch (zbWaitSocket(fSocket->SocketHandle(), POLLIN, fWakeup, aWaitMs)) {
    case TzbSocketWait::Ready:
      break;
    case TzbSocketWait::Woken:
      return TzbReceiveResult::rrStopped;
    case TzbSocketWait::TimedOut:
      return TzbReceiveResult::rrTimedOut;
    case TzbSocketWait::Failed:
      return TzbReceiveResult::rrClosed;
  }
  const std::string bytes = fSocket->ReceiveAnsiText();
  if (bytes.empty()) return TzbReceiveResult::rrClosed;  // readable with nothing: the peer closed
  aOut += bytes;
  return TzbReceiveResult::rrData;
}

void TzbDefaultSocketAdapter::Close() {
  try {
    fSocket->Close();
  } catch (Exception&) {
    // Closing a connection that is gone already.
  }
}

// An empty result stands for an address that cannot be read. PeerTrusted then finds no loopback
// address in it.
std::string TzbDefaultSocketAdapter::RemoteAddress() {
  try {
    return fSocket->RemoteAddress();
  } catch (Exception&) {
    return {};
  }
}

void TAbstractRequestHandler::DoExecute(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) {
  (void)aAdapter;
  (void)aRequest;
  // A handler class has to override DoExecute; reaching this body means that one was registered
  // without doing so.
  zbAssertionFailure(__FILE__, __LINE__);
}

// --- TzbBaseWebServer ------------------------------------------------------------------------

TzbBaseWebServer::TzbBaseWebServer()
    : TzbLoggableComponent(nullptr), fPort(kDefaultPort), fNumber(gNextServerNumber.fetch_add(1)) {
  SetBaseDir(zbProgramFolder() + "DocRoot/");
  // ServeRequests creates each request through this function, so another request class can be put
  // in by replacing it and leaving the reading of the connection alone.
  fRequestClass = [](TzbBaseWebServer* aServer, const std::string& aRaw, const std::string& aBaseDir) {
    return std::make_unique<TzbHTTPRequest>(aServer, aRaw, aBaseDir);
  };
}

// Sessions are kept outside the server and tied to it by its pointer, so they are removed before
// that pointer becomes invalid.
TzbBaseWebServer::~TzbBaseWebServer() { zbws::TzbBaseSession::RemoveAll(this); }

uint64_t TzbBaseWebServer::DefaultClock() { return zbGetTickCount64(); }

// ServeRequests hands this folder to each request, and the closing slash lets a relative path be
// appended directly: "docs" is kept as "docs/", and "docs/" stays as it is.
void TzbBaseWebServer::SetBaseDir(const std::string& aValue) {
  fBaseDir = aValue;
  if (fBaseDir.empty() || fBaseDir.back() != '/') fBaseDir += '/';
}

void TzbBaseWebServer::SetAuthenticationMethod(const std::string& aValue) {
  if (TzbAuthenticationClass found = TzbBaseAuthentication::FindAuthentication(aValue)) {
    fAuthentication = found(zbwsDefaultRealm);
    fAuthenticationMethod = aValue;
    return;
  }
  fAuthentication.reset();
  fAuthenticationMethod = "NONE";
  if (aValue != "NONE") throw EzbWebServerError("Unknown authentication method \"" + aValue + "\"");
}

// Decides whether HandleRequest reads credentials from this connection. A function set in
// fPeerTrust replaces the built-in rule entirely, rather than adding to it.
bool TzbBaseWebServer::PeerTrusted(IzbSocketAdapter& aAdapter) {
  if (fPeerTrust) return fPeerTrust(aAdapter);
  return aAdapter.Secure() || IsLoopback(aAdapter.RemoteAddress());
}

// HandleRequest walks this list without a lock on the client threads, so change it only while the
// server is inactive. Of two handlers under one name, the one added first gets the requests.
void TzbBaseWebServer::AddHandler(const std::string& aVirtualDir, TAbstractRequestHandler* aHandler) {
  fHandlers.emplace_back(aVirtualDir, aHandler);
}

void TzbBaseWebServer::RemoveHandler(const std::string& aVirtualDir) {
  const auto found = std::find_if(fHandlers.begin(), fHandlers.end(), [&](const auto& aEntry) {
    return zbCompareTextAscii(aEntry.first, aVirtualDir) == 0;
  });
  // Erases one entry at most: if the name was added twice, the second handler takes over.
  if (found != fHandlers.end()) fHandlers.erase(found);
}

bool TzbBaseWebServer::Authenticate(TzbHTTPRequest* aRequest, const std::string& aUserName,
                                    const std::string& aPassword) {
  // Starts as false, so a logon is refused when no event handler is set or when the handler leaves
  // the value alone.
  bool ok = false;
  if (fOnAuthenticate) fOnAuthenticate(this, aRequest, aUserName, aPassword, ok);
  return ok;
}

void TzbBaseWebServer::RefuseOpenLine(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) {
  const std::string peer = aAdapter.RemoteAddress();
  bool first = false;
  {
    // The lock covers only the set; logging and the reply to a possibly slow peer happen after it
    // is released. insert reports whether the address was new, so a peer that keeps asking fills
    // neither the log nor the set.
    std::lock_guard guard(fWarnedLock);
    if (fWarnedPeers.size() >= kMaxWarnedPeers) fWarnedPeers.clear();
    first = fWarnedPeers.insert(peer).second;
  }
  if (first)
    lcSecurityWarning("Web server: a request from %s asked for a page that needs credentials over an open line; "
                      "it was refused",
                      {peer});
  aRequest.SendTextReply(aAdapter, 403, "Basic authentication is accepted only over TLS or from this computer");
}

// Holds the calling client thread until aWait milliseconds have passed on the throttle's clock.
// False means that the server is stopping and the request is to be given up.
bool TzbBaseWebServer::WaitLogonTurn(uint64_t aWait) {
  const uint64_t due = fLogonThrottle.Now() + aWait;
  ++fLogonWaiting;
  // Takes the waiting request off the count on either return, and also if the wait raises.
  struct TCount {
    std::atomic<int32_t>& Waiting;
    ~TCount() { --Waiting; }
  } count{fLogonWaiting};
  std::unique_lock guard(fLogonWaitLock);
  for (;;) {
    // Looked at before the time, so a stop wins even when the turn has come. A wait of 250 ms is
    // slept in steps of 100, 100 and 50 ms, with both conditions checked again after each.
    if (fLogonWaitsEnded) return false;
    const uint64_t now = fLogonThrottle.Now();
    if (now >= due) return true;
    // The clock is the throttle's, which a test may drive: looked at again
    // at least every tenth of a second.
    fLogonWaitEnd.wait_for(guard, std::chrono::milliseconds(std::min<uint64_t>(due - now, 100)));
  }
}

void TzbBaseWebServer::EndLogonWaits() {
  {
    // The flag changes under the waiters' lock; otherwise a thread that had just read it as false
    // could begin its wait after the notification and miss it.
    std::lock_guard guard(fLogonWaitLock);
    fLogonWaitsEnded = true;
  }
  fLogonWaitEnd.notify_all();
}

// The flag outlasts a stop, so SetActive clears it before listening again; without that, each
// throttled request would be given up at once.
void TzbBaseWebServer::ResumeLogonWaits() {
  std::lock_guard guard(fLogonWaitLock);
  fLogonWaitsEnded = false;
}

// The order matters: the peer is judged first, then the throttle, then the credentials are parsed,
// and only a request that passed these reaches a handler or the documents.
void TzbBaseWebServer::HandleRequest(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) {
  const bool trusted = PeerTrusted(aAdapter);
  aRequest.SetTrusted(trusted);
  const TzbBasicAuthentication fallback(zbwsDefaultRealm);
  // Without a configured method the Basic one stands in, so a trusted peer's credentials are still
  // parsed, though method "NONE" does not demand them.
  TzbBaseAuthentication* authentication = fAuthentication ? fAuthentication.get() : nullptr;
  if (!authentication) authentication = const_cast<TzbBasicAuthentication*>(&fallback);
  // Failed logons repeat from this peer: its request waits its turn before
  // any credential of it is checked.
  const bool checked = trusted && fAuthenticationMethod != "NONE";
  const std::string address = checked ? TzbLogonThrottle::AddressOf(aAdapter.RemoteAddress()) : std::string();
  if (checked) {
    // Three outcomes: kRefuse is answered with 429, a positive number is waited out on this client
    // thread, and zero goes straight on.
    const uint64_t wait = fLogonThrottle.Reserve(address);
    if (wait == TzbLogonThrottle::kRefuse) {
      aRequest.SendTextReply(aAdapter, 429, "Too many failed logons from this address; try again later");
      return;
    }
    // No reply is sent when the wait was cut short, because the server is stopping and its
    // connections are being shut down.
    if (wait > 0 && !WaitLogonTurn(wait)) return;
  }
  try {
    // Credentials are read only where they cannot be overheard.
    aRequest.ParseRequest(aAdapter, trusted ? authentication : nullptr);
  } catch (Exception& e) {
    aRequest.SendTextReply(aAdapter, 500, e.Message());
    return;
  }
  // Only credentials that were sent and found wrong count as a failure. A browser's first request
  // usually carries none and just draws the 401 below, so it must not slow that peer down.
  if (checked && aRequest.HadCredentials() && !aRequest.IsAuthorized())
    fLogonThrottle.Failed(address, aRequest.CredentialUser(),
                          [this](const std::string& aText) { lcSecurityWarning("Web server: " + aText); });
  // Nothing about the documents is told before the credentials are good.
  if (fAuthenticationMethod != "NONE") {
    // Answered with 403 rather than 401, since a 401 would invite the client to send its password
    // over this very line.
    if (!trusted) {
      RefuseOpenLine(aAdapter, aRequest);
      return;
    }
    if (!aRequest.IsAuthorized()) {
      aRequest.SendTextReply(aAdapter, 401, "<html><body><h1>401 Unauthorized</h1></body></html>");
      return;
    }
  }
  // Runs after the logon check, so it sees only requests that passed it; on false nothing further
  // is done with the request here.
  if (!AdmitRequest(aAdapter, aRequest)) return;
  const std::string& document = aRequest.RequestDocument();
  // Finds the end of the first path part. In "/admin/x" the second slash is at 6, so the name is
  // the 5 characters "admin"; "/index.html" has no second slash and goes to the documents, as does
  // a name without a handler.
  const size_t slash = document.size() > 1 ? document.find('/', 1) : std::string::npos;
  if (slash != std::string::npos) {
    const std::string name = document.substr(1, slash - 1);
    for (const auto& [virtualDir, handler] : fHandlers)
      if (zbCompareTextAscii(virtualDir, name) == 0) {
        handler->DoExecute(aAdapter, aRequest);
        return;
      }
  }
  aRequest.ProcessRequest(aAdapter);
}

// Answers before any request object exists, so the reply is put together by hand. The connection
// is closed because the end of the refused request is not known, and the bytes after it could not
// be told from a new request.
void TzbBaseWebServer::RefuseRequest(IzbSocketAdapter& aAdapter, int32_t aCode, const std::string& aBody) {
  std::string reply = "HTTP/1.1 " + std::to_string(aCode) + "  Reply from server\r\n" +
                      "Server: ZorbeDB WebServer /1.0\r\nAccept-ranges: none\r\nContent-length: " +
                      std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
  lcLog("HTTPRequest - Result: %d; Url: %s; Host: %s", {static_cast<int64_t>(aCode), std::string(), std::string()},
        0, lpInfo, "default");
  aAdapter.SendText(reply);
  aAdapter.Close();
}

// Cuts the byte stream into requests and handles them in order. The buffer may hold part of a
// request or several at once; what is left after one request begins the next, and the method
// returns when nothing is left or the connection was closed.
void TzbBaseWebServer::ServeRequests(IzbSocketAdapter& aAdapter, std::string aFirst) {
  std::string buffer = std::move(aFirst);
  while (!buffer.empty()) {
    // One deadline covers the header and the body together, so a peer sending a byte now and then
    // cannot extend it. It starts anew for each request in the buffer.
    const uint64_t deadline = zbGetTickCount64() + static_cast<uint64_t>(std::max(fRequestTimeout, 0));
    // More bytes before the deadline; false when none can come.
    auto more = [&]() {
      const uint64_t now = zbGetTickCount64();
      if (now >= deadline) return false;
      return aAdapter.Receive(static_cast<int>(std::min<uint64_t>(deadline - now, INT32_MAX)), buffer) ==
             TzbReceiveResult::rrData;
    };
    size_t headerEnd = std::string::npos;
    size_t scanFrom = 0;
    for (;;) {
      headerEnd = buffer.find("\r\n\r\n", scanFrom);
      if (headerEnd != std::string::npos) break;
      if (buffer.size() > static_cast<size_t>(std::max(fMaxHeaderSize, 0))) {
        RefuseRequest(aAdapter, 431, "Request header fields too large");
        return;
      }
      // The blank line may be split between two reads, so the last 3 bytes are searched again:
      // with 10 bytes in the buffer the next search starts at 7. Starting at 0 each time would
      // scan a growing header over and over.
      scanFrom = buffer.size() >= 3 ? buffer.size() - 3 : 0;
      if (!more()) {
        aAdapter.Close();
        return;
      }
    }
    // The size is checked again because one read can bring an oversized header together with its
    // end, and the loop above then stops before its own check. The line break counted is the one
    // before each header: a request line with two headers holds two, as the last header's own
    // break lies at headerEnd.
    if (headerEnd + 4 > static_cast<size_t>(std::max(fMaxHeaderSize, 0)) ||
        // the line breaks before the header end: one for each header line
        std::count(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(headerEnd), '\n') >
            std::max(fMaxHeaderCount, 0)) {
      RefuseRequest(aAdapter, 431, "Request header fields too large");
      return;
    }
    const std::string_view header(buffer.data(), headerEnd);
    uint64_t bodyLength = 0;
    std::string announced;
    if (header.substr(0, 4) == "POST" && FindHeader(header, "Content-Length", announced)) {
      // Signs, spaces and other characters are ruled out here, so that std::stoull below cannot
      // fail on the text or read only a part of it.
      const bool digits = !announced.empty() && std::all_of(announced.begin(), announced.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; });
      if (!digits) {
        RefuseRequest(aAdapter, 400, "Bad Content-Length");
        return;
      }
      // 18 digits always fit 64 bits; more are too many bytes anyway.
      if (announced.size() > 18 || std::stoull(announced) > static_cast<uint64_t>(std::max<int64_t>(fMaxRequestSize, 0))) {
        RefuseRequest(aAdapter, 413, "Request entity too large");
        return;
      }
      bodyLength = std::stoull(announced);
    }
    // The 4 is the length of the blank-line mark: a header ending at 60 with a 5-byte body makes
    // 69 bytes. Bytes beyond the total belong to the next request and stay in the buffer.
    const size_t total = headerEnd + 4 + static_cast<size_t>(bodyLength);
    while (buffer.size() < total)
      if (!more()) {
        aAdapter.Close();
        return;
      }
    std::unique_ptr<TzbHTTPRequest> request = fRequestClass(this, FromAnsi(buffer.substr(0, total)), fBaseDir);
    buffer.erase(0, total);
    HandleRequest(aAdapter, *request);
  }
}

// --- TzbWebServer -------------------------------------------------------------------------------

// Serves a TLS connection whole from its accept on, so that a peer that
// never speaks is cut at the handshake's deadline too; a plain connection
// is served as any client socket is.
class TzbWebServer::TClientThread : public TzbServerClientThread {
 public:
  TClientThread(bool aCreateSuspended, TzbServerClientWinSocket* aSocket, TzbWebServer* aServer)
      : TzbServerClientThread(aCreateSuspended, aSocket), fServer(aServer) {}

 protected:
  void ServeClient() override {
    // fLiveTLS can be read without a lock: SetActive sets it before the socket listens and clears
    // it only after the socket has stopped.
    if (fServer->fLiveTLS && ClientSocket())
      fServer->ServeSecure(ClientSocket());
    else
      TzbServerClientThread::ServeClient();
  }

 private:
  TzbWebServer* const fServer;
};

namespace {

// A connection inside the server, which a stop shuts down.
struct TServing {
  // Entered for as long as the object lives, so every way out of the serving method takes the
  // handle off the list. The handle is kept as a copy, so the number erased is the one that was
  // inserted, whatever has become of the socket.
  TServing(std::mutex& aLock, std::set<int>& aServing, int aHandle)
      : Lock(aLock), Serving(aServing), Handle(aHandle) {
    std::lock_guard guard(Lock);
    Serving.insert(Handle);
  }
  ~TServing() {
    std::lock_guard guard(Lock);
    Serving.erase(Handle);
  }
  std::mutex& Lock;
  std::set<int>& Serving;
  const int Handle;
};

}  // namespace

TzbWebServer::TzbWebServer() {
  // Comes first because the three setters below write through to fSocket.
  CreateSocket();
  SetPort(kDefaultPort);
  SetListenAddress(zbwsDefaultListenAddress);
  SetMaxConnections(zbwsDefaultMaxConnections);
}

std::string zbwsListenAddress(const std::string& aText) {
  const std::string address = Trim(aText);
  if (address.empty() || address == "*" || address == "0.0.0.0") return "*";
  in_addr parsed{};
  if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
    throw EzbWebServerError("The listen address \"" + aText + "\" is not a dotted IPv4 address or \"*\"");
  return address;
}

void TzbWebServer::SetListenAddress(const std::string& aValue) {
  // Checked before anything is changed, so a text that is refused leaves the old address in force.
  // The socket is given an empty address for "*", while fListenAddress keeps the readable form.
  const std::string address = zbwsListenAddress(aValue);
  if (fSocket->Active()) throw EzbWebServerError("The listen address of an active web server cannot change");
  fSocket->SetAddress(address == "*" ? std::string() : address);
  fListenAddress = address;
}

int32_t TzbWebServer::MaxConnections() const noexcept { return fSocket->Socket().MaxConnections(); }

void TzbWebServer::SetMaxConnections(int32_t aValue) {
  if (aValue < 0) throw EzbWebServerError("MaxConnections cannot be negative");
  fSocket->Socket().SetMaxConnections(aValue);
}

// Warns at most once a minute, however many connections are refused. A first refusal is reported
// at once with a count of 1; five more within the minute are only counted, and the next one after
// it reports 6. The separate flag is needed because a tick count of 0 is a valid time.
void TzbWebServer::ConnectionRefused(int32_t aOpen) {
  constexpr uint64_t kWarningInterval = 60 * 1000;
  uint64_t refused = 0;
  {
    std::lock_guard guard(fRefusedLock);
    ++fRefusedCount;
    const uint64_t now = zbGetTickCount64();
    if (fRefusedWarned && now - fRefusedWarnedAt < kWarningInterval) return;
    fRefusedWarned = true;
    fRefusedWarnedAt = now;
    refused = std::exchange(fRefusedCount, 0);
  }
  const std::string line = Format(
      "Web server on port %d: new connections are closed at accept: %d are open, MaxConnections is %d (%d refused "
      "since the last warning)",
      {static_cast<int64_t>(Port()), static_cast<int64_t>(aOpen), static_cast<int64_t>(MaxConnections()),
       static_cast<int64_t>(refused)});
  if (fOnOperatorLog)
    fOnOperatorLog(line, lpWarn);
  else
    lcOperatorLog(line, lpWarn);
}

TzbWebServer::~TzbWebServer() {
  try {
    // An exception leaving a destructor would end the program, so a failing stop is swallowed
    // here.
    SetActive(false);
  } catch (...) {
  }
  // The socket's callbacks hold a pointer to this server, so the socket goes first, while the
  // locks and sets they use still exist.
  fSocket.reset();
}

void TzbWebServer::CreateSocket() {
  fSocket = std::make_unique<TzbServerSocket>();
  fSocket->Socket().SetSynchronizeEvents(false);
  fSocket->Socket().SetReportExceptions(false);
  fSocket->SetOnRead([this](TObject*, TzbCustomWinSocket* aSocket) { OnClientRead(aSocket); });
  fSocket->SetOnGetThread([this](TObject*, TzbServerClientWinSocket* aClient, TzbServerClientThread*& aThread) {
    aThread = zbNew<TClientThread>(false, aClient, this);
  });
  fSocket->Socket().SetOnRefused([this](int32_t aOpen) { ConnectionRefused(aOpen); });
}

void TzbWebServer::SetTLSContext(std::shared_ptr<TzbTLSContext> aValue) {
  // Connections being served use the context the server was started with, so a new one is accepted
  // only between two runs.
  if (fSocket->Active()) throw EzbWebServerError("The TLS context of an active web server cannot change");
  fTLSContext = std::move(aValue);
}

void TzbWebServer::SetPort(int32_t aValue) {
  fSocket->SetPort(static_cast<uint16_t>(aValue));
  fPort = aValue;
}

void TzbWebServer::SetActive(bool aValue) {
  if (aValue == fSocket->Active()) {
    fActive = aValue;
    return;
  }
  if (aValue) {
    // Loaded before anything listens: a bad certificate or key leaves the
    // port closed rather than open in clear.
    if (fTLSContext) fTLSContext->Load();
    // The running server keeps its own share of the context. This line and the two resets after it
    // have to precede the listening, because a client thread may start as soon as the port opens.
    fLiveTLS = fTLSContext;
    fStopWakeup.Reset();
    ResumeLogonWaits();
    fSocket->SetActive(true);
    fActive = true;
    return;
  }
  // Every wait of a request ends and every send or receive fails at once,
  // so that the client threads end before the socket stops.
  fStopWakeup.Signal();
  // Throttled requests sleep on a condition variable, which neither the wake-up signal nor a
  // socket shutdown reaches, so they are ended separately.
  EndLogonWaits();
  {
    std::lock_guard guard(fServingLock);
    // Shut down but not closed: the client thread still uses the handle, and a closed number could
    // be given to another descriptor meanwhile.
    for (const int handle : fServing) ::shutdown(handle, SHUT_RDWR);
  }
  fSocket->SetActive(false);
  fActive = false;
  // Cleared only after the socket has stopped, since ServeSecure works through this pointer for as
  // long as a client thread runs.
  fLiveTLS.reset();
}

void TzbWebServer::OnClientRead(TzbCustomWinSocket* aSocket) {
  const int handle = aSocket->SocketHandle();
  const TServing serving(fServingLock, fServing, handle);
  // A reply the peer does not take in time ends the connection.
  timeval limit{};
  // The milliseconds are split for timeval: 30500 becomes 30 seconds and 500000 microseconds.
  limit.tv_sec = std::max(fRequestTimeout, 0) / 1000;
  limit.tv_usec = (std::max(fRequestTimeout, 0) % 1000) * 1000;
  ::setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // The header block and the document go in two sends: without this the
  // second waits for the peer's delayed acknowledgement of the first.
  const int noDelay = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  TzbDefaultSocketAdapter adapter(aSocket, &fStopWakeup);
  const std::string first = aSocket->ReceiveAnsiText();
  // Nothing to read means that the peer has closed, so there is no request to serve.
  if (first.empty()) return;
  ServeRequests(adapter, first);
}

void TzbWebServer::ServeSecure(TzbCustomWinSocket* aSocket) {
  const int handle = aSocket->SocketHandle();
  const TServing serving(fServingLock, fServing, handle);
  const int noDelay = 1;
  ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
  const int32_t limit = std::max(fRequestTimeout, 0);
  // The adapter works on the context by reference, which stays valid because fLiveTLS is held
  // until the client threads have ended.
  TzbTLSSocketAdapter adapter(aSocket, *fLiveTLS, &fStopWakeup, limit);
  const std::string peer = adapter.RemoteAddress();
  std::string reason;
  switch (adapter.Handshake(zbGetTickCount64() + static_cast<uint64_t>(limit), reason)) {
    case TzbTLSSocketAdapter::THandshake::hsDone:
      break;
    case TzbTLSSocketAdapter::THandshake::hsTimedOut:
      reason = "no handshake within " + std::to_string(limit) + " ms";
      [[fallthrough]];
    case TzbTLSSocketAdapter::THandshake::hsFailed: {
      // A stop shuts the socket down, which the handshake sees as the
      // peer's end: that is no fault of the peer.
      pollfd stopping{fStopWakeup.Handle(), POLLIN, 0};
      // A poll with time-out 0 only asks whether the stop signal is set and returns at once; 1
      // means that it is, and the failure is then not logged.
      if (::poll(&stopping, 1, 0) != 1)
        lcLog("Web server: TLS handshake with %s failed: %s", {peer, reason}, 0, lpWarn);
      adapter.Close();
      return;
    }
    case TzbTLSSocketAdapter::THandshake::hsStopped:
      adapter.Close();
      return;
  }
  // The first request is due within the time limit; later ones may wait
  // as long as those of a connection in clear.
  int wait = limit;
  // Each round waits for the first bytes of a request and leaves the rest to ServeRequests, which
  // returns once its buffer is used up. A time-out, a stop and a closed peer all end the loop in
  // the same way.
  for (;;) {
    std::string first;
    if (adapter.Receive(wait, first) != TzbReceiveResult::rrData) break;
    ServeRequests(adapter, std::move(first));
    // ServeRequests closes the adapter itself after a refusal or a missed deadline, so there is
    // nothing left to wait for or to close.
    if (adapter.Closed()) return;
    wait = -1;
  }
  adapter.Close();
}
