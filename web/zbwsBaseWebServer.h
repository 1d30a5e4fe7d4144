#pragma once
// The HTTP server behind remote administration and the web applications:
// requests and their replies, the web sessions that a cookie names, the
// authentication methods, the MIME table and the registry of page
// processors.
//
// Everything a request carries comes from whoever reaches the port, before
// any login, so every length and count is bounded before it is used:
//   - a request is read up to its header end within MaxHeaderSize (else 431)
//     and MaxHeaderCount lines (else 431);
//   - a POST's Content-Length must be a number (else 400) no larger than
//     MaxRequestSize (else 413, before anything is allocated for it);
//   - a request must be complete within RequestTimeout, or the connection
//     closes; a reply that the peer does not take within it closes it too.
//
//   server:  inactive --Active--> listening --Active False--> inactive
//            (stopping wakes every wait and shuts every connection down,
//            then waits for the client threads: no request outlives it)
//   request: created for one request's bytes --ParseRequest--> parsed
//            --HandleRequest / ProcessRequest--> replied --> freed
//   session: created for a request without a known cookie --> live (in the
//            process-wide list) --idle past SessionIdleTimeout, or the
//            longest idle when MaxSessions are live--> out of the list; a
//            request that holds it keeps it alive until the request ends.
//
// Threads: every request runs on the client thread of its connection.
// Settings are written by the owning component while the server is
// inactive; the registries are filled when units start. The session list
// has its own lock, each session's variables another.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/zbllComponent.h"
#include "platform/zbRtl.h"
#include "platform/zbSocket.h"
#include "platform/zbStream.h"
#include "platform/zbStringList.h"
#include "transport/zbllLogonThrottle.h"

class TzbBaseWebServer;
class TzbCustomWinSocket;
class TzbHTTPRequest;
class TzbServerSocket;
class TzbTLSContext;

ZB_DECLARE_EXCEPTION(EzbWebServerError, Exception);

// The 8-bit form of aText (the system's code page); "%" and two hexadecimal
// digits give that byte, "%" and two other characters are dropped, "+" is a
// blank; the bytes are then read as UTF-8 (a byte that is no UTF-8 becomes
// U+FFFD).
std::string zbURLDecode(std::string_view aText);
// "&", "<", ">" and '"' as HTML entities.
std::string zbHTMLEscape(std::string_view aText);

// --- Connections -------------------------------------------------------------------------

enum class TzbReceiveResult : uint8_t { rrData, rrClosed, rrTimedOut, rrStopped };

// What a request is read from and replies through. SendText takes 8-bit
// bytes; SendStream takes the stream and frees it once sent (or when it
// cannot be).
class IzbSocketAdapter {
 public:
  virtual ~IzbSocketAdapter() = default;
  virtual int32_t SendText(const std::string& aBytes) = 0;
  virtual bool SendStream(std::unique_ptr<TStream> aStream) = 0;
  // Waits up to aWaitMs for bytes and appends those there are to aOut.
  virtual TzbReceiveResult Receive(int aWaitMs, std::string& aOut) = 0;
  virtual void Close() = 0;
  // The peer's dotted address; empty when unknown.
  virtual std::string RemoteAddress() = 0;
  // True on a TLS connection.
  virtual bool Secure() = 0;
};

// A client socket of the listening socket; waits end early when aWakeup
// (may be nil) is signalled.
class TzbDefaultSocketAdapter : public IzbSocketAdapter {
 public:
  TzbDefaultSocketAdapter(TzbCustomWinSocket* aSocket, const TzbSocketWakeup* aWakeup)
      : fSocket(aSocket), fWakeup(aWakeup) {}
  int32_t SendText(const std::string& aBytes) override;
  bool SendStream(std::unique_ptr<TStream> aStream) override;
  TzbReceiveResult Receive(int aWaitMs, std::string& aOut) override;
  void Close() override;
  std::string RemoteAddress() override;
  bool Secure() override { return false; }

 private:
  TzbCustomWinSocket* fSocket;
  const TzbSocketWakeup* fWakeup;
};

// Answers the requests of one virtual directory instead of the document
// logic. The base fails an assertion: a handler overrides DoExecute.
class TAbstractRequestHandler {
 public:
  virtual ~TAbstractRequestHandler() = default;
  virtual void DoExecute(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest);
};

// --- Authentication ------------------------------------------------------------------------

class TzbBaseAuthentication;
using TzbAuthenticationClass = std::unique_ptr<TzbBaseAuthentication> (*)(const std::string& aRealm);

class TzbBaseAuthentication {
 public:
  explicit TzbBaseAuthentication(std::string aRealm) : fRealm(std::move(aRealm)) {}
  virtual ~TzbBaseAuthentication() = default;
  const std::string& Realm() const noexcept { return fRealm; }
  // The whole header line sent with a 401 reply.
  virtual std::string Challenge() const = 0;
  // aText is what follows the scheme word; the result is "name:password".
  virtual std::string DecodeCredentials(const std::string& aText) const = 0;

  // Names compare without regard to case; "The descriptor "%s" is already
  // registered" for a name present.
  static void Register(const std::string& aName, TzbAuthenticationClass aClass);
  static TzbAuthenticationClass FindAuthentication(const std::string& aName);

 private:
  std::string fRealm;
};

// "BASIC".
class TzbBasicAuthentication : public TzbBaseAuthentication {
 public:
  using TzbBaseAuthentication::TzbBaseAuthentication;
  std::string Challenge() const override;
  // Raises "Base64ToStr: illegal input length!" for a bad length.
  std::string DecodeCredentials(const std::string& aText) const override;
};

inline constexpr const char* zbwsDefaultRealm = "ZorbeDB Server";
// Where a web server listens and how many connections it serves at once
// unless its owner's settings say otherwise.
inline constexpr const char* zbwsDefaultListenAddress = "127.0.0.1";
inline constexpr int32_t zbwsDefaultMaxConnections = 256;
// A listen address as a web server keeps it: a dotted IPv4 address, or "*"
// for every address ("", "*" and "0.0.0.0" given); another text raises
// EzbWebServerError naming it.
std::string zbwsListenAddress(const std::string& aText);

// --- Sessions -----------------------------------------------------------------------------

namespace zbws {

// The variables one browser keeps across requests of one web server. An
// object, so that pages can be handed it and the script run time can tell
// it from the dataset session of the same name.
class TzbBaseSession : public TObject {
 public:
  // Use Create: a session lives in the process-wide list.
  TzbBaseSession(TzbBaseWebServer* aWebServer, int64_t aID);
  ~TzbBaseSession() override = default;
  TzbBaseSession(const TzbBaseSession&) = delete;
  TzbBaseSession& operator=(const TzbBaseSession&) = delete;

  // Draws a random positive number no live session has, adds the session
  // to the list and makes room by the server's idle and count limits.
  static std::shared_ptr<TzbBaseSession> Create(TzbBaseWebServer* aWebServer);
  // The live session of aWebServer with that number, else nil; a session
  // idle past the server's limit is removed instead of found.
  static std::shared_ptr<TzbBaseSession> Lookup(TzbBaseWebServer* aWebServer, int64_t aID);
  // Removes every session of aWebServer from the list.
  static void RemoveAll(TzbBaseWebServer* aWebServer);
  // Whether the session is in the list.
  bool Live() const;

  int64_t ID() const noexcept { return fID; }
  TzbBaseWebServer* WebServer() const noexcept { return fWebServer; }
  TDateTime LastTouch() const;
  void Touch();
  std::string GetVar(const std::string& aName) const;
  // An empty value removes the variable.
  void SetVar(const std::string& aName, const std::string& aValue);

 private:
  friend struct TzbSessionList;
  TzbBaseWebServer* const fWebServer;
  const int64_t fID;
  mutable std::mutex fLock;
  TDateTime fLastTouch = 0;                // guarded by fLock
  std::atomic<uint64_t> fLastUse{0};       // the server's clock, ms; written under the list's lock
  TStringList fSessionVarList;             // guarded by fLock
  std::list<TzbBaseSession*>::iterator fUsePosition;  // guarded by the list's lock
};

}  // namespace zbws

// The type of a document by its extension (with the dot), without regard to
// case; empty when the table has none.
std::string zbwsMimeType(std::string_view aExtension);

// --- Page processors --------------------------------------------------------------------

// Turns one page into a result file. Created by the server for one page and
// freed after it, on the request's thread.
class TzbWebScriptProcessor {
 public:
  explicit TzbWebScriptProcessor(TzbHTTPRequest* aRequest) : fRequest(aRequest) {}
  virtual ~TzbWebScriptProcessor() = default;
  const std::string& BaseDir() const noexcept { return fBaseDir; }
  void SetBaseDir(const std::string& aValue);
  TzbHTTPRequest* Request() const noexcept { return fRequest; }
  // aFileName is the page's real path, decoded once and checked to lie in
  // the server's folder (it must not be decoded again); aParams is the
  // decoded "REQUEST_PARAMS"; aResultFile is a fresh file to fill. Deleting
  // the result file makes the reply a 404.
  virtual int32_t ProcessFile(const std::string& aFileName, const std::string& aParams,
                              const std::string& aResultFile, TzbHTTPRequest* aRequest) = 0;

 private:
  std::string fBaseDir;
  TzbHTTPRequest* fRequest;
};

using TzbWebScriptProcessorClass = std::unique_ptr<TzbWebScriptProcessor> (*)(TzbHTTPRequest* aRequest);

// Extensions with their dot, compared without regard to case.
class TzbProcessorRegistry {
 public:
  // "The extension "%s" is already registered" for one present.
  static void Register(const std::string& aExtension, TzbWebScriptProcessorClass aClass);
  static void Unregister(const std::string& aExtension);
  static TzbWebScriptProcessorClass FindProcessor(const std::string& aExtension);
};

// A file stream that deletes its file when it is freed.
class TzbTempFileStream : public TFileStream {
 public:
  TzbTempFileStream(const std::string& aFileName, uint16_t aMode);
  ~TzbTempFileStream() override;

 private:
  std::string _fFileName;
};

// --- Requests --------------------------------------------------------------------------------

using TzbRequestClass = std::function<std::unique_ptr<TzbHTTPRequest>(
    TzbBaseWebServer* aServer, const std::string& aRawRequest, const std::string& aBaseDir)>;
using TzbSessionClass = std::function<std::shared_ptr<zbws::TzbBaseSession>(TzbBaseWebServer* aServer)>;
using TzbWebServerAuthenticate = std::function<void(TzbBaseWebServer* aSender, TzbHTTPRequest* aRequest,
                                                    const std::string& aUserName, const std::string& aPassword,
                                                    bool& aOk)>;

// One request, from its bytes to its reply. Its texts are UTF-8.
class TzbHTTPRequest : public TzbLoggableComponent {
  ZB_CLASS(TzbHTTPRequest, TzbLoggableComponent)

 public:
  TzbHTTPRequest(TzbBaseWebServer* aServer, const std::string& aRawRequest, const std::string& aBaseDir);
  ~TzbHTTPRequest() override;

  // Fills the lists from the raw request and finds or creates the session;
  // aAuthentication nil: credentials are not looked at. Raises on a request
  // without GET or POST and on credentials that cannot be decoded.
  void ParseRequest(IzbSocketAdapter& aAdapter, TzbBaseAuthentication* aAuthentication);
  // Decides the status, runs a page's processor and sends the reply.
  virtual void ProcessRequest(IzbSocketAdapter& aAdapter);
  virtual void CreateReplyHeaders();
  virtual void CreateSession();
  virtual void BeforeProcessor(TzbWebScriptProcessor* aProcessor) { (void)aProcessor; }
  // Runs aClass on the document into a result file; the status says how it went.
  void ExecuteProcessor(TzbWebScriptProcessorClass aClass);

  // The parameter's value; empty when absent.
  std::string Request(const std::string& aName) const { return fParamList.Values(aName); }
  // Whether the request carries the parameter (maybe empty).
  bool HasParam(const std::string& aName) const { return fParamList.IndexOfName(aName) >= 0; }
  std::string GetVar(const std::string& aName) const;
  void SetVar(const std::string& aName, const std::string& aValue);
  void SetError(int32_t aCode, const std::string& aText) {
    (void)aText;
    fErrorCode = aCode;
  }
  static std::string URIEncode(const std::string& aText);

  // Sends a complete text reply with the status and body.
  void SendTextReply(IzbSocketAdapter& aAdapter, int32_t aCode, const std::string& aBody);
  // Sends ReplyHeaders, with the challenge of a 401 and the body's length
  // added, and the body.
  void SendReplyBlock(IzbSocketAdapter& aAdapter, const std::string& aBody);

  TzbIntf<IInterface> User() const { return fUser; }
  void SetUser(TzbIntf<IInterface> aValue) {
    if (aValue) fUser = std::move(aValue);
  }
  int32_t ErrorCode() const noexcept { return fErrorCode; }
  const TStringList& RawHeaders() const noexcept { return fRawHeaderInfo; }
  const TStringList& Headers() const noexcept { return fHeaderInfo; }
  const TStringList& Cookies() const noexcept { return fCookies; }
  const TStringList& ReplyHeaders() const noexcept { return fReplyHeaders; }
  TStringList& ReplyHeaders() noexcept { return fReplyHeaders; }
  const TStringList& Params() const noexcept { return fParamList; }
  const std::string& ParamText() const noexcept { return fParams; }
  const std::string& RequestDocument() const noexcept { return fRequestDocument; }
  const std::string& HTTPVersion() const noexcept { return fHttpVersion; }
  const std::string& RawRequest() const noexcept { return fRawRequest; }
  const std::string& ReplyMessage() const noexcept { return fReplyMessage; }
  const std::string& ErrorMessage() const noexcept { return fErrorMessage; }
  int64_t ContentLength() const noexcept { return fContentLength; }
  bool IsAuthorized() const noexcept { return fIsAuthorized; }
  // Whether the request carried credentials, and the user they named.
  bool HadCredentials() const noexcept { return fHadCredentials; }
  const std::string& CredentialUser() const noexcept { return fCredentialUser; }
  zbws::TzbBaseSession* Session() const noexcept { return fSession.get(); }
  TzbBaseWebServer* WebServer() const noexcept { return fWebServer; }
  const TNotifyEvent& OnReplyHeadersCreated() const noexcept { return fOnReplyHeadersCreated; }
  void SetOnReplyHeadersCreated(TNotifyEvent aValue) { fOnReplyHeadersCreated = std::move(aValue); }
  // Whether credentials may travel on this connection (TLS or this computer).
  bool Trusted() const noexcept { return fTrusted; }
  void SetTrusted(bool aValue) noexcept { fTrusted = aValue; }

  // A request writes to its server's event log and is never linked to a log
  // itself: linked, it would join the component graph, and a walk of that
  // graph on another thread could reach it while it is freed. So it has no
  // EventLog of its own, setting one does nothing, and logging goes through
  // the server while the request's EventLogEnabled (the server's when it
  // was made) is on.
  void SetEventLog(TzbBaseLog* aValue) override { (void)aValue; }
  void lcLog(const std::string& aMsg, uint32_t aMsgNumber = 0, TzbLogPriority aPriority = lpInfo,
             const std::string& aCategory = "default", TDateTime aWhen = 0,
             int32_t aWhenBias = zbUnknownTimeBias) override;
  void lcLog(const std::string& aMsg, TzbFormatArgs aArgs, uint32_t aMsgNumber = 0,
             TzbLogPriority aPriority = lpInfo, const std::string& aCategory = "default", TDateTime aWhen = 0,
             int32_t aWhenBias = zbUnknownTimeBias) override;
  void lcLog(const std::string& aMsg, const void* aData, int32_t aDataLen, uint32_t aMsgNumber = 0,
             TzbLogPriority aPriority = lpInfo, const std::string& aCategory = "default", TDateTime aWhen = 0,
             int32_t aWhenBias = zbUnknownTimeBias) override;
  void lcLogs(const std::vector<std::string>& aMsgs, uint32_t aMsgNumber = 0, TzbLogPriority aPriority = lpInfo,
              const std::string& aCategory = "default", TDateTime aWhen = 0,
              int32_t aWhenBias = zbUnknownTimeBias) override;

 protected:
  // The document's real path, or empty when it is missing, a folder or
  // outside the server's folder.
  std::string ResolveDocument() const;
  void SetParams(const std::string& aText);
  // The request's one entry in the event log; it names no credential or cookie.
  void LogResult();

  TzbIntf<IInterface> fUser;
  TNotifyEvent fOnReplyHeadersCreated;
  std::string fRawRequest;
  TzbBaseWebServer* fWebServer;
  TStringList fHeaderInfo;
  TStringList fRawHeaderInfo;
  TStringList fReplyHeaders;
  std::string fRequestDocument;
  std::string fHttpVersion;
  int32_t fErrorCode = 0;
  int64_t fContentLength = 0;
  std::string fBaseDir;
  std::string fErrorMessage;
  TStringList fCookies;
  std::shared_ptr<zbws::TzbBaseSession> fSession;
  TzbSessionClass fSessionClass;
  TStringList fParamList;
  std::string fParams;
  bool fIsAuthorized = false;
  bool fHadCredentials = false;
  std::string fCredentialUser;
  std::string fReplyMessage;
  TzbBaseAuthentication* fAuthentication = nullptr;
  bool fTrusted = false;
  std::string fLocalPath;   // the document's real path once resolved
  std::string fResultFile;  // a processor's result file, deleted with the reply
};

// --- Servers ---------------------------------------------------------------------------------

// The request logic without a transport.
class TzbBaseWebServer : public TzbLoggableComponent {
  ZB_CLASS(TzbBaseWebServer, TzbLoggableComponent)

 public:
  TzbBaseWebServer();
  ~TzbBaseWebServer() override;

  const std::string& BaseDir() const noexcept { return fBaseDir; }
  // Adds a trailing "/" when missing.
  void SetBaseDir(const std::string& aValue);
  const std::string& AuthenticationMethod() const noexcept { return fAuthenticationMethod; }
  // Raises "Unknown authentication method "x"" for a name not registered,
  // leaving "NONE".
  void SetAuthenticationMethod(const std::string& aValue);
  TzbBaseAuthentication* Authentication() const noexcept { return fAuthentication.get(); }
  const TzbRequestClass& RequestClass() const noexcept { return fRequestClass; }
  void SetRequestClass(TzbRequestClass aValue) { fRequestClass = std::move(aValue); }
  int32_t Port() const noexcept { return fPort; }
  virtual void SetPort(int32_t aValue) = 0;
  bool Active() const noexcept { return fActive; }
  virtual void SetActive(bool aValue) = 0;
  const TzbWebServerAuthenticate& OnAuthenticate() const noexcept { return fOnAuthenticate; }
  void SetOnAuthenticate(TzbWebServerAuthenticate aValue) { fOnAuthenticate = std::move(aValue); }

  // Limits on what a peer may send (see the unit's head); set while inactive.
  int32_t MaxHeaderSize() const noexcept { return fMaxHeaderSize; }
  void SetMaxHeaderSize(int32_t aValue) noexcept { fMaxHeaderSize = aValue; }
  int32_t MaxHeaderCount() const noexcept { return fMaxHeaderCount; }
  void SetMaxHeaderCount(int32_t aValue) noexcept { fMaxHeaderCount = aValue; }
  int64_t MaxRequestSize() const noexcept { return fMaxRequestSize; }
  void SetMaxRequestSize(int64_t aValue) noexcept { fMaxRequestSize = aValue; }
  int32_t RequestTimeout() const noexcept { return fRequestTimeout; }  // ms
  void SetRequestTimeout(int32_t aValue) noexcept { fRequestTimeout = aValue; }
  int32_t SessionIdleTimeout() const noexcept { return fSessionIdleTimeout; }  // ms
  void SetSessionIdleTimeout(int32_t aValue) noexcept { fSessionIdleTimeout = aValue; }
  int32_t MaxSessions() const noexcept { return fMaxSessions; }
  void SetMaxSessions(int32_t aValue) noexcept { fMaxSessions = aValue; }

  // The server's positive number, unique among the live servers; the
  // session cookie is named after it.
  int64_t Number() const noexcept { return fNumber; }
  std::string CookieName() const { return "ZBWebSession" + std::to_string(fNumber); }
  // Milliseconds of the sessions' idle clock: the monotonic tick unless a
  // test sets another.
  uint64_t Now() const { return fClock ? fClock() : DefaultClock(); }
  void SetClock(std::function<uint64_t()> aClock) { fClock = std::move(aClock); }
  // Whether a connection may carry credentials; TLS or a loopback peer
  // unless a test sets another rule.
  bool PeerTrusted(IzbSocketAdapter& aAdapter);
  void SetPeerTrust(std::function<bool(IzbSocketAdapter&)> aRule) { fPeerTrust = std::move(aRule); }
  // Failed Basic logons: each is warned of, and as they repeat from a peer
  // its requests wait their turn before their credentials are checked, on
  // their connection's own thread (a server thread per connection: no
  // shared worker waits); a wait beyond the throttle's queue gets 429
  // (zbllLogonThrottle.h). FailedLogonDelay (default on) switches the
  // waits.
  TzbLogonThrottle& LogonThrottle() noexcept { return fLogonThrottle; }
  bool FailedLogonDelay() const { return fLogonThrottle.Delays(); }
  void SetFailedLogonDelay(bool aValue) { fLogonThrottle.SetDelays(aValue); }
  // Requests waiting for their turn now.
  int32_t LogonWaiting() const noexcept { return fLogonWaiting.load(); }

  // The line is found without regard to case; handlers are not owned.
  void AddHandler(const std::string& aVirtualDir, TAbstractRequestHandler* aHandler);
  void RemoveHandler(const std::string& aVirtualDir);
  virtual bool Authenticate(TzbHTTPRequest* aRequest, const std::string& aUserName, const std::string& aPassword);
  virtual void HandleRequest(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest);
  // Asked once a request is parsed and its credentials are good, before a
  // handler or page sees it; one that answers false has sent its reply.
  virtual bool AdmitRequest(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) {
    (void)aAdapter;
    (void)aRequest;
    return true;
  }
  // Reads and answers requests from aAdapter, starting with aFirst (bytes
  // already read), until its bytes run out; closes it on a bad or late
  // request.
  void ServeRequests(IzbSocketAdapter& aAdapter, std::string aFirst);

 protected:
  virtual void CreateSocket() = 0;
  static uint64_t DefaultClock();
  // An answer to bytes that never became a request; closes the connection.
  void RefuseRequest(IzbSocketAdapter& aAdapter, int32_t aCode, const std::string& aBody);
  // The 403 for credentials on an open line, with its warning once a peer.
  void RefuseOpenLine(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest);
  // Waits aWait ms of the throttle's clock; false when the server stops
  // first (EndLogonWaits), until ResumeLogonWaits.
  bool WaitLogonTurn(uint64_t aWait);
  void EndLogonWaits();
  void ResumeLogonWaits();

  std::string fBaseDir;
  TzbRequestClass fRequestClass;
  std::string fAuthenticationMethod = "NONE";
  std::unique_ptr<TzbBaseAuthentication> fAuthentication;
  int32_t fPort = 0;
  bool fActive = false;
  TzbWebServerAuthenticate fOnAuthenticate;
  std::vector<std::pair<std::string, TAbstractRequestHandler*>> fHandlers;  // handlers not owned
  int32_t fMaxHeaderSize = 64 * 1024;
  int32_t fMaxHeaderCount = 100;
  int64_t fMaxRequestSize = 8 * 1024 * 1024;
  int32_t fRequestTimeout = 30 * 1000;
  int32_t fSessionIdleTimeout = 20 * 60 * 1000;
  int32_t fMaxSessions = 10000;
  int64_t fNumber;
  std::function<uint64_t()> fClock;
  std::function<bool(IzbSocketAdapter&)> fPeerTrust;
  std::mutex fWarnedLock;
  std::set<std::string> fWarnedPeers;  // guarded by fWarnedLock
  TzbLogonThrottle fLogonThrottle;
  std::mutex fLogonWaitLock;
  std::condition_variable fLogonWaitEnd;
  bool fLogonWaitsEnded = false;  // guarded by fLogonWaitLock
  std::atomic<int32_t> fLogonWaiting{0};
};

// The server on a listening socket.
class TzbWebServer : public TzbBaseWebServer {
  ZB_CLASS(TzbWebServer, TzbBaseWebServer)

 public:
  TzbWebServer();
  ~TzbWebServer() override;
  void SetPort(int32_t aValue) override;
  // A failure to listen reaches the caller.
  void SetActive(bool aValue) override;
  TzbServerSocket& Socket() const noexcept { return *fSocket; }
  // The address it listens on: a dotted IPv4 address, or "*" for every
  // address ("" and "0.0.0.0" mean the same); another text raises. Set
  // while inactive.
  const std::string& ListenAddress() const noexcept { return fListenAddress; }
  void SetListenAddress(const std::string& aValue);
  // Connections served at once, each on a thread of its own (0: no limit);
  // beyond it a new one is closed at accept, with a warning to the operator
  // at most once a minute whatever the logging switch says.
  int32_t MaxConnections() const noexcept;
  void SetMaxConnections(int32_t aValue);
  // Where the lines for the operator go (the refusals beyond
  // MaxConnections): the owner's log, as the server has none; nil: the
  // server's own lcOperatorLog. Set while inactive.
  void SetOnOperatorLog(std::function<void(const std::string&, TzbLogPriority)> aValue) {
    fOnOperatorLog = std::move(aValue);
  }
  // The certificate and key of the port, shared; nil for plain HTTP. With
  // one, every connection is TLS (nothing in clear on that port) and the
  // context is loaded at each activation: a failure to load it reaches
  // the caller and nothing listens. Set only while inactive.
  const std::shared_ptr<TzbTLSContext>& TLSContext() const noexcept { return fTLSContext; }
  void SetTLSContext(std::shared_ptr<TzbTLSContext> aValue);

 protected:
  void CreateSocket() override;
  void OnClientRead(TzbCustomWinSocket* aSocket);
  // A whole TLS connection, from its handshake on, on its client thread.
  void ServeSecure(TzbCustomWinSocket* aSocket);

 private:
  class TClientThread;
  void ConnectionRefused(int32_t aOpen);

  std::unique_ptr<TzbServerSocket> fSocket;
  std::string fListenAddress = zbwsDefaultListenAddress;
  std::function<void(const std::string&, TzbLogPriority)> fOnOperatorLog;
  std::mutex fRefusedLock;
  uint64_t fRefusedWarnedAt = 0;  // guarded by fRefusedLock; the tick of the last warning
  bool fRefusedWarned = false;    // guarded by fRefusedLock
  uint64_t fRefusedCount = 0;     // guarded by fRefusedLock: since the last warning
  std::shared_ptr<TzbTLSContext> fTLSContext;
  std::shared_ptr<TzbTLSContext> fLiveTLS;  // the context loaded at activation; written while inactive
  TzbSocketWakeup fStopWakeup;
  std::mutex fServingLock;
  std::set<int> fServing;  // connections inside OnClientRead; guarded by fServingLock
};
