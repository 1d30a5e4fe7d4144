/*
 * Runs a web server for administration pages as a component of the host program. A request enters
 * TServer::HandleRequest, which marks the serving thread and turns away distant peers under
 * "NONE"; credentials reach Authenticate and KeptLogin through a callback, and AdmitRequest checks
 * the sending site and the form token. Kept logins and tokens lie in two maps by session number
 * under raLoginLock, swept of dead sessions whenever an entry is added. Port, address and method
 * change only on a stopped web server, so their setters stop it and restart it through
 * scSetActive, which also searches for a port and writes the port file.
 */
#include "web/zbwsRemoteAdmin.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <set>

#include "engine/zbsdServerEngine.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "host/zbsrBaseServer.h"
#include "foundation/zbllEventLog.h"
#include "host/zbsrSecurityMonitor.h"
#include "host/zbsrServerDataModule.h"
#include "platform/zbFormat.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbVariant.h"
#include "transport/zbServerSocket.h"

namespace {

// The server whose request the calling thread serves, if any.
thread_local const TzbBaseWebServer* tServing = nullptr;

// Bounds the memory of the warned set: at this size it is emptied, after which a peer already
// warned about can be logged once more.
constexpr size_t kRemoteAdminMaxWarnedPeers = 4096;

// Gives the raw 32 bytes of SHA-256, not hex text. KeptLogin compares them for equality, so the
// kept entry need not hold the password itself.
std::string Digest(const std::string& aText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(aText.data(), aText.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool IsLoopbackText(const std::string& aAddress) { return aAddress.rfind("127.", 0) == 0 || aAddress == "::1"; }

// Changes ASCII letters only, so the result does not depend on the locale; other bytes pass
// unchanged.
std::string RemoteAdminLower(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

// The host and port of an absolute URL ("http://h:p/..." gives "h:p"),
// lower-case; empty when aUrl is none (an Origin of "null" among them).
std::string RemoteAdminAuthority(const std::string& aUrl) {
  const size_t scheme = aUrl.find("://");
  if (scheme == std::string::npos || scheme == 0) return {};
  const size_t start = scheme + 3;
  const size_t end = aUrl.find_first_of("/?#", start);
  return RemoteAdminLower(aUrl.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Turns 24 random bytes into 48 hex digits. A failure of the generator raises instead of giving a
// predictable token; AdmitRequest answers that with a 500.
std::string RemoteAdminNewToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw EzbWebServerError("No random bytes for a form token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // High half first: the byte 0xA7 becomes "a7".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

}  // namespace

// The administration web server: refuses "NONE" to peers elsewhere and
// marks the threads that serve its requests.
class TzbRemoteAdmin::TServer : public TzbWebServer {
 public:
  explicit TServer(TzbRemoteAdmin& aOwner) : fOwner(aOwner) {}

  void HandleRequest(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) override {
    // The former mark is kept and put back, so a request handled inside another one on the same
    // thread does not erase the outer mark.
    const TzbBaseWebServer* outer = tServing;
    tServing = this;
    // The destructor restores the mark on every way out, exceptions included. A mark left behind
    // would make CheckNotInOwnRequest refuse a later settings change on this thread.
    struct TLeave {
      const TzbBaseWebServer* Outer;
      ~TLeave() { tServing = Outer; }
    } leave{outer};
    // Tested before the inherited handling, so a refused request gets no further than the 403
    // below.
    if (AuthenticationMethod() == "NONE" && !PeerTrusted(aAdapter)) {
      const std::string peer = aAdapter.RemoteAddress();
      bool first = false;
      {
        // Requests run on several threads at once. The lock covers only the set, not the logging
        // or the reply.
        std::lock_guard guard(fWarnedLock);
        if (fWarned.size() >= kRemoteAdminMaxWarnedPeers) fWarned.clear();
        // insert reports true only for a new key. The bare address is the key here, while Refuse
        // puts a kind before it, so the two sorts of refusal are counted apart.
        first = fWarned.insert(peer).second;
      }
      if (first)
        fOwner.lcSecurityWarning("Remote administration: a request from %s was refused: the method \"NONE\" is "
                                 "served only to this computer",
                                 {peer});
      aRequest.SendTextReply(aAdapter, 403, zbRemoteAdminNoneRefusedText);
      return;
    }
    TzbWebServer::HandleRequest(aAdapter, aRequest);
  }

  // Credentials alone do not show that the administrator sent a request:
  // his browser sends them with a request that any site's page makes.
  bool AdmitRequest(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) override {
    // Host names are compared without regard to case, so both sides are lowered. An empty Host
    // matches nothing and refuses any request that carries one of the two headers.
    const std::string host = RemoteAdminLower(aRequest.Headers().Values("Host"));
    for (const char* header : {"Origin", "Referer"}) {
      // Asks for presence, not for a value: a header that is there but empty yields an empty
      // authority and is refused.
      if (aRequest.Headers().IndexOfName(header) < 0) continue;
      const std::string named = aRequest.Headers().Values(header);
      const std::string authority = RemoteAdminAuthority(named);
      if (host.empty() || authority != host) {
        // The peer's texts, cut: the warning must not carry a page of them.
        Refuse(aAdapter, aRequest, zbRemoteAdminOtherSiteText, "site",
               std::string("its ") + header + " \"" + named.substr(0, 200) + "\" names another site than \"" +
                   host.substr(0, 200) + "\"");
        return false;
      }
    }
    std::string token;
    try {
      // Called for every method, not just POST, because this call also hands the token to the page
      // that will put it into its form.
      token = fOwner.FormToken(aRequest);
    } catch (const std::exception& e) {
      aRequest.SendTextReply(aAdapter, 500, e.what());
      return false;
    }
    if (aRequest.Headers().Values("HTTP_METHOD") != "POST") return true;
    // The comparison below tests for an empty token first: without a session the token is empty,
    // and an empty field would otherwise equal it. The sizes must agree before CRYPTO_memcmp,
    // which reads token.size() bytes from both texts in a time that does not depend on their
    // content.
    const std::string posted = aRequest.Request(zbRemoteAdminTokenField);
    if (token.empty() || posted.size() != token.size() ||
        CRYPTO_memcmp(posted.data(), token.data(), token.size()) != 0) {
      // An absent and a wrong token are separate kinds, so a peer warned about for one is still
      // logged for the other.
      Refuse(aAdapter, aRequest, zbRemoteAdminTokenRefusedText, posted.empty() ? "no token" : "wrong token",
             posted.empty() ? "it carries no form token" : "its form token is not its session's");
      return false;
    }
    return true;
  }

 private:
  // Warns once a peer and kind of refusal: a page that keeps trying must
  // not fill the log.
  void Refuse(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest, const char* aReply, const char* aKind,
              const std::string& aWhy) {
    const std::string peer = aAdapter.RemoteAddress();
    bool first = false;
    {
      std::lock_guard guard(fWarnedLock);
      if (fWarned.size() >= kRemoteAdminMaxWarnedPeers) fWarned.clear();
      first = fWarned.insert(std::string(aKind) + "\n" + peer).second;
    }
    if (first)
      fOwner.lcSecurityWarning(
          "Remote administration: a %s request from %s for \"%s\" was refused: %s",
          {aRequest.Headers().Values("HTTP_METHOD"), peer, aRequest.RequestDocument().substr(0, 200), aWhy});
    // Sent every time; only the log entry is held back for a repeated refusal.
    aRequest.SendTextReply(aAdapter, 403, aReply);
  }

  TzbRemoteAdmin& fOwner;
  std::mutex fWarnedLock;
  // Holds bare addresses from HandleRequest and kind-and-address keys from Refuse; the size limit
  // counts both together.
  std::set<std::string> fWarned;  // guarded by fWarnedLock
};

// Sets defaults and callbacks but does not start listening; that waits for scSetActive. Both
// callbacks capture this, so the web server must not serve requests once the component is going
// away.
TzbRemoteAdmin::TzbRemoteAdmin(TComponent* aOwner) : TzbStateComponent(aOwner) {
  SetDisplayName("Remote Administration");
  raServer = std::make_unique<TServer>(*this);
  raServer->SetPort(zbRemoteAdminDefaultPort);
  raServer->SetBaseDir(zbProgramFolder() + "AdminRoot/");
  raServer->SetAuthenticationMethod("BASIC");
  raServer->SetOnOperatorLog(
      [this](const std::string& aMsg, TzbLogPriority aPriority) { lcOperatorLog(aMsg, aPriority); });
  raServer->SetOnAuthenticate([this](TzbBaseWebServer* aSender, TzbHTTPRequest* aRequest, const std::string& aUser,
                                     const std::string& aPassword, bool& aOk) {
    Authenticate(aSender, aRequest, aUser, aPassword, aOk);
  });
}

TzbRemoteAdmin::~TzbRemoteAdmin() = default;

int32_t TzbRemoteAdmin::Port() const noexcept { return raServer->Port(); }

const std::string& TzbRemoteAdmin::ListenAddress() const noexcept { return raServer->ListenAddress(); }

int32_t TzbRemoteAdmin::MaxConnections() const noexcept { return raServer->MaxConnections(); }

// Passed straight on without a restart, so unlike the port, address and method it may be set from
// one of the server's own pages.
void TzbRemoteAdmin::SetMaxConnections(int32_t aValue) { raServer->SetMaxConnections(aValue); }

void TzbRemoteAdmin::SetListenAddress(const std::string& aValue) {
  // An equal value returns before the thread check, so a page that posts its settings unchanged is
  // not refused.
  if (aValue == raServer->ListenAddress()) return;
  CheckNotInOwnRequest("change its listen address");
  const bool active = raServer->Active();
  // Stops the web server directly: scSetActive(false) would also clear the kept logins and tokens,
  // which a restart is meant to carry over.
  if (active) raServer->SetActive(false);
  try {
    raServer->SetListenAddress(aValue);
  } catch (...) {
    // The setter failed, so the server is started again before the error goes to the caller;
    // otherwise a bad address would leave administration switched off.
    if (active) scSetActive(true);
    throw;
  }
  if (active) scSetActive(true);
}

// Finds or makes the token for the pair of session and user name, and publishes it as a request
// variable for the pages.
std::string TzbRemoteAdmin::FormToken(TzbHTTPRequest& aRequest) {
  zbws::TzbBaseSession* session = aRequest.Session();
  // Without a session there is nothing to bind a token to; the empty result makes AdmitRequest
  // refuse a POST.
  if (!session) return {};
  const auto login = aRequest.User().Query<IzbLoggedInUser31000>();
  // Under "NONE" there is no login, so the token is bound to the empty user name.
  const std::string user = login ? login->GetUserName() : std::string();
  const int64_t id = session->ID();
  std::string token;
  {
    // The sweep below calls Lookup, which takes the session list's lock while this one is held.
    // Code that holds the list's lock must therefore never take raLoginLock, or two threads could
    // block each other.
    std::lock_guard guard(raLoginLock);
    const auto found = raTokens.find(id);
    // A session that comes back under another user name gets a new token, which replaces the old
    // one and ends the validity of forms made with it.
    if (found != raTokens.end() && found->second.UserName == user) {
      token = found->second.Token;
    } else {
      // The tokens of sessions that ended go with them.
      for (auto it = raTokens.begin(); it != raTokens.end();)
        it = zbws::TzbBaseSession::Lookup(raServer.get(), it->first) ? std::next(it) : raTokens.erase(it);
      token = RemoteAdminNewToken();
      raTokens[id] = TFormToken{user, token};
    }
  }
  aRequest.SetVar(zbRemoteAdminTokenField, token);
  return token;
}

const std::string& TzbRemoteAdmin::AuthenticationMethod() const noexcept { return raServer->AuthenticationMethod(); }

TzbWebServer& TzbRemoteAdmin::WebServer() const noexcept { return *raServer; }

// Stops the web server while the whole component still exists, since running requests use its maps
// and callbacks. An error while stopping is swallowed so that destruction goes on.
void TzbRemoteAdmin::BeforeDestruction() {
  try {
    raServer->SetActive(false);
  } catch (...) {
  }
  TzbStateComponent::BeforeDestruction();
}

void TzbRemoteAdmin::SetServerEngine(TzbBaseServerEngine* aValue) {
  if (aValue != raServerEngine) {
    if (raServerEngine) zbcUnlinkComponent(raServerEngine);
    raServerEngine = aValue;
    if (raServerEngine) zbcLinkComponent(raServerEngine);
  }
  // Runs even when the engine is the same, so calling the setter again picks up a changed engine
  // name.
  SetName(raServerEngine ? raServerEngine->Name() + "_RemoteAdmin" : std::string());
}

void TzbRemoteAdmin::SetSecurityMonitor(TzbAbstractSecurityMonitor* aValue) {
  if (aValue == raSecurityMonitor) return;
  if (raSecurityMonitor) zbcUnlinkComponent(raSecurityMonitor);
  raSecurityMonitor = aValue;
  if (raSecurityMonitor) zbcLinkComponent(raSecurityMonitor);
}

void TzbRemoteAdmin::CheckNotInOwnRequest(const char* aWhat) const {
  // Compares the server itself, not just whether the thread serves something: a page of a
  // different web server in the program may change this one.
  if (tServing == raServer.get())
    zbcRaiseErrorRes(zbErr::NotSupported,
                     "Remote administration cannot %s from one of its own pages: that waits for the page's own "
                     "request to end; change it in the administration window",
                     {std::string(aWhat)});
}

void TzbRemoteAdmin::SetPort(int32_t aValue) {
  if (aValue == raServer->Port()) return;
  // Must come before the stop: stopping waits for all requests to end, and the calling one would
  // be waiting for itself.
  CheckNotInOwnRequest("change its port");
  const bool active = raServer->Active();
  if (active) raServer->SetActive(false);
  raServer->SetPort(aValue);
  // The restart searches upward from aValue, so Port() may afterwards be higher than the value
  // asked for.
  if (active) scSetActive(true);
}

// "NONE" is let through by name because it has no entry in the authentication registry. An unknown
// name raises before anything is stopped, so a running server is left as it was.
void TzbRemoteAdmin::SetAuthenticationMethod(const std::string& aValue) {
  if (aValue == raServer->AuthenticationMethod()) return;
  // Checked first: the web server falls back to "NONE" on a name it does not know.
  if (aValue != "NONE" && !TzbBaseAuthentication::FindAuthentication(aValue))
    throw EzbWebServerError("Unknown authentication method \"" + aValue + "\"");
  CheckNotInOwnRequest("change its authentication method");
  // The method is read by every request: it changes while none runs.
  const bool active = raServer->Active();
  if (active) raServer->SetActive(false);
  try {
    raServer->SetAuthenticationMethod(aValue);
  } catch (...) {
    if (active) scSetActive(true);
    throw;
  }
  if (active) scSetActive(true);
}

bool TzbRemoteAdmin::GetActive() { return raServer->Active(); }

std::string TzbRemoteAdmin::ListeningOn() {
  if (!raServer->Active()) return {};
  return "remote administration http://" + raServer->ListenAddress() + ":" + std::to_string(raServer->Port()) + "/";
}

// Starts or stops the web server, trying successive ports on a start, then records the state
// reached. A start that fails on every port does not raise; it is logged, and scState stays
// inactive.
void TzbRemoteAdmin::scSetActive(bool aActive) {
  if (aActive == raServer->Active()) {
    // Already listening: the file is written again, which restores one that was deleted or changed
    // meanwhile.
    if (aActive) WritePortFile(raServer->Port());
    return;
  }
  CheckNotInOwnRequest(aActive ? "start" : "stop");
  const int32_t firstPort = raServer->Port();
  std::string failure;
  // A start from 10088 tries 10088 to 10137. A stop uses the same loop but repeats on the
  // unchanged port.
  for (int32_t attempt = 0; attempt < zbRemoteAdminPortTries; ++attempt) {
    try {
      raServer->SetActive(aActive);
      break;
    } catch (const std::exception& e) {
      // Overwritten at each try, so the final message gives the reason of the last port only.
      failure = e.what();
      try {
        // Clears what a failed start may have left open before the next port is tried.
        raServer->SetActive(false);
      } catch (...) {
      }
      // The higher port stays set on the web server, so Port(), the port file and SaveConfig all
      // see it.
      if (aActive) raServer->SetPort(raServer->Port() + 1);
    }
  }
  // Taken from the web server, not from aActive, so the state tells what was reached and not what
  // was asked.
  scState = raServer->Active() ? zbsStarted : zbsInactive;
  if (!aActive) {
    std::lock_guard guard(raLoginLock);
    // Done after the stop. Logins and tokens belong to web sessions, and a later start begins with
    // none; the port file is left alone.
    raLogins.clear();
    raTokens.clear();
    return;
  }
  const std::string address = raServer->ListenAddress();
  if (raServer->Active()) {
    if (!IsLoopbackText(address))
      lcSecurityWarning("Remote administration listens on %s, port %d, over plain HTTP, where other computers reach "
                        "it; reach it from elsewhere through an SSH tunnel or a TLS proxy on this computer instead",
                        {address == "*" ? std::string("every address") : address,
                         static_cast<int64_t>(raServer->Port())});
  } else {
    lcOperatorLog(Format("Remote administration cannot listen on %s, ports %d to %d: %s",
                         {address == "*" ? std::string("every address") : address, static_cast<int64_t>(firstPort),
                          static_cast<int64_t>(firstPort + zbRemoteAdminPortTries - 1), failure}),
                  lpError);
  }
  WritePortFile(raServer->Port());
}

// A stopped component still listens: zbsStopped activates the web server just as zbsStarted does.
// scSetActive itself records only started or inactive.
void TzbRemoteAdmin::scSetState(TzbState aTarget) { scSetActive(aTarget == zbsStarted || aTarget == zbsStopped); }

std::string TzbRemoteAdmin::PortFileName() {
  return zbGetAppHomeDirectory(zbAppSubFolder) + zbChangeFileExt(zbProgramFileName(), ".remoteadmin");
}

void TzbRemoteAdmin::WritePortFile(int32_t aPort) const {
  const std::string name = PortFileName();
  // Binary mode writes the CR LF as it stands on any platform; trunc drops the former content.
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file << "CurrentAdminPort=" << aPort << "\r\n";
  // Closed before the test, because buffered text may be written only now and its failure would
  // otherwise go unseen. A failed open is caught by the same test.
  file.close();
  if (!file) zbcRaiseErrorRes(zbErr::InvalidParameter, "The port file \"%s\" cannot be written", {name});
}

TzbIntf<IzbLoggedInUser31000> TzbRemoteAdmin::KeptLogin(TzbAbstractSecurityMonitor& aMonitor,
                                                        TzbHTTPRequest* aRequest, const std::string& aUserName,
                                                        const std::string& aPassword) {
  zbws::TzbBaseSession* session = aRequest ? aRequest->Session() : nullptr;
  // With no session to keep it under, each such request gets a login of its own.
  if (!session) return aMonitor.LogIn(aUserName, aPassword);
  const std::string digest = Digest(aPassword);
  const int64_t id = session->ID();
  {
    std::lock_guard guard(raLoginLock);
    const auto found = raLogins.find(id);
    // All three must match: session, user name and password digest. Any difference leads to a new
    // login below.
    if (found != raLogins.end() && found->second.UserName == aUserName && found->second.PasswordDigest == digest)
      return found->second.Login;
  }
  // Logged in outside the lock: two first requests of a session at once
  // each get a login, and the last one is kept.
  TzbIntf<IzbLoggedInUser31000> login = aMonitor.LogIn(aUserName, aPassword);
  std::lock_guard guard(raLoginLock);
  // The logins of sessions that ended go with them.
  for (auto it = raLogins.begin(); it != raLogins.end();)
    it = zbws::TzbBaseSession::Lookup(raServer.get(), it->first) ? std::next(it) : raLogins.erase(it);
  // One entry per session, so other credentials in the same session replace the earlier login.
  raLogins[id] = TKeptLogin{aUserName, digest, login};
  return login;
}

void TzbRemoteAdmin::Authenticate(TzbBaseWebServer*, TzbHTTPRequest* aRequest, const std::string& aUserName,
                                  const std::string& aPassword, bool& aOk) {
  // Refusal is the starting answer, so every early return below leaves the request unadmitted.
  aOk = false;
  TzbAbstractSecurityMonitor* monitor = raSecurityMonitor;
  if (!monitor || monitor->State() != zbsStarted) return;
  try {
    // Asked on every request, before the kept login is looked at, so a withdrawn right or changed
    // password counts from the next request on.
    if (!monitor->IsAdmin(aUserName, aPassword)) return;
    TzbIntf<IzbLoggedInUser31000> login = KeptLogin(*monitor, aRequest, aUserName, aPassword);
    if (!login) return;
    aOk = true;
    if (aRequest) aRequest->SetUser(TzbIntf<IInterface>(static_cast<IInterface*>(login.Get())));
  } catch (const std::exception&) {
    // Covers a failure after aOk was set, such as one in SetUser: the request must not be admitted
    // without its user.
    aOk = false;
  }
}

void TzbRemoteAdmin::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbStateComponent::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("Port", zbstInteger, Variant(), "Port"));
  TzbBaseSetting& method = aSettings.AddSetting(
      std::make_unique<TzbSetting>("AuthenticationMethod", zbstString, Variant("BASIC"), "AuthenticationMethod"));
  method.SetValueList("NONE;BASIC");
  // Limits the setting to the two names listed above.
  method.SetEnforceValues(true);
  aSettings.AddSetting(std::make_unique<TzbSetting>("FailedLogonDelay", zbstBoolean, Variant("true"),
                                                    "FailedLogonDelay"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("ListenAddress", zbstString,
                                                    Variant(std::string(zbwsDefaultListenAddress)), "ListenAddress"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("MaxConnections", zbstInteger,
                                                    Variant(zbwsDefaultMaxConnections), "MaxConnections"));
}

// Reads and converts all values before applying the first, so an unusable number raises while the
// web server still runs with its former settings.
void TzbRemoteAdmin::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStateComponent::LoadConfig(aConfig);
  const Variant portValue = aConfig.GetValue("Port", Variant(Port()));
  int32_t port = 0;
  try {
    port = portValue.AsInteger();
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                     {std::string("Port"), std::string("a number"), VarToStr(portValue)});
  }
  std::string method = VarToStr(aConfig.GetValue("AuthenticationMethod", Variant(AuthenticationMethod())));
  auto* engine = dynamic_cast<TzbServerEngine*>(raServerEngine);
  if (engine && engine->HasOption(seoIsSecure)) {
    // Overrides whatever the configuration names, "NONE" included. The warning is added only if
    // the error list lacks it, so loading twice does not repeat it.
    method = "BASIC";
    if (aConfig.Config() && aConfig.Config()->Errors().IndexOf(zbRemoteAdminSecureText) < 0)
      aConfig.Config()->Errors().Add(zbRemoteAdminSecureText);
  }
  const Variant activeValue = aConfig.GetValue("Active", Variant(true));
  bool active = true;
  try {
    // Tried as a number first, where 0 means off and any other number on; text that is no number
    // is then read as a Boolean.
    active = activeValue.AsInteger() != 0;
  } catch (const EVariantError&) {
    active = activeValue.AsBoolean();
  }
  const std::string address = VarToStr(aConfig.GetValue("ListenAddress", Variant(ListenAddress())));
  const Variant maxValue = aConfig.GetValue("MaxConnections", Variant(MaxConnections()));
  int32_t maxConnections = 0;
  try {
    maxConnections = maxValue.AsInteger();
  } catch (const EVariantError&) {
    // Gives unreadable text the same path as a negative number, so one test below raises for both.
    maxConnections = -1;
  }
  if (maxConnections < 0)
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                     {std::string("MaxConnections"), std::string("a number from 0 up"), VarToStr(maxValue)});
  const Variant delayValue = aConfig.GetValue("FailedLogonDelay", Variant(WebServer().FailedLogonDelay()));
  bool delay = true;
  try {
    delay = delayValue.AsBoolean();
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                     {std::string("FailedLogonDelay"), std::string("a Boolean"), VarToStr(delayValue)});
  }
  scSavedActive = 0;  // applied here, not by the host afterwards
  // Each setter restarts a server that is already active, while an inactive one stays down until
  // scSetActive at the end, and so opens once with every setting in place.
  SetAuthenticationMethod(method);
  SetListenAddress(address);
  SetMaxConnections(maxConnections);
  // If an earlier search moved from 10088 to 10090, loading 10088 again restarts the server and
  // searches from 10088 anew.
  SetPort(port);
  WebServer().SetFailedLogonDelay(delay);
  scSetActive(active);
}

void TzbRemoteAdmin::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStateComponent::SaveConfig(aConfig);
  // Saves the port in use now, which after a search can be higher than the one loaded.
  aConfig.SetValue("Port", Variant(Port()));
  aConfig.SetValue("AuthenticationMethod", Variant(AuthenticationMethod()));
  aConfig.SetValue("FailedLogonDelay", Variant(WebServer().FailedLogonDelay()));
  aConfig.SetValue("ListenAddress", Variant(ListenAddress()));
  aConfig.SetValue("MaxConnections", Variant(MaxConnections()));
}

void TzbRemoteAdmin::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbStateComponent::zbcNotification(aSender, aOp, aParam);
  // Only destruction matters here. The pointers are cleared so that no later call reaches a
  // destroyed object; without a monitor Authenticate admits nobody.
  if (aOp != zbnoDestroying || !aSender) return;
  if (aSender == raServerEngine) raServerEngine = nullptr;
  if (aSender == raSecurityMonitor) raSecurityMonitor = nullptr;
}

namespace {

// The module is passed as owner. Engine and monitor are linked before the part is returned, and
// setting the engine also gives the part its name.
TComponent* CreateRemoteAdmin(TdmServer& aModule) {
  auto* admin = new TzbRemoteAdmin(&aModule);
  admin->SetServerEngine(aModule.ServerEngine);
  admin->SetSecurityMonitor(aModule.SecurityMonitor);
  admin->SetEventLog(aModule.EventLog);
  return admin;
}

struct TRemoteAdminUnit {
  TRemoteAdminUnit() { TdmServer::RegisterPartCreator("TzbRemoteAdmin", &CreateRemoteAdmin); }
};
// Its constructor runs during static initialisation and registers the creator by name, so the
// module can make the part without naming the class.
const TRemoteAdminUnit gRemoteAdminUnit;

}  // namespace
