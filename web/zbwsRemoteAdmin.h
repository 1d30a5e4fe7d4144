#pragma once
// TzbRemoteAdmin: the server administered from a browser. A web server over
// "AdminRoot/" beside the program runs the administration pages; only
// administrators of the security monitor are admitted.
//
//   inactive --Active true--> listening on the first port from Port upward
//            that opens (at most 50 tries; the port file names the port
//            reached either way) --Active false--> inactive
//
// Port file: <home>/<program>.remoteadmin holds "CurrentAdminPort=<port>"
// and CR LF, rewritten at every activation; local tools read it.
//
// Logins: every admitted request carries, as its User, the login of its own
// credentials. Logins are kept per web session and user name; the
// credentials are checked with the monitor on every request, and a session
// that brings other credentials gets a new login. With the monitor missing
// or not started nothing is admitted.
//
// Methods: "BASIC" follows the web server's rule (over plain HTTP
// credentials are taken only from this computer). "NONE" is served only to
// a peer on this computer; others get 403 and a security warning. Requests
// under "NONE" carry no User, so their pages change nothing.
//
// Other sites: a page of another site open in the administrator's browser
// can make it send requests here with the administrator's credentials. So
// a request whose Origin or Referer names another host than its Host
// header is refused (403 and a security warning), and every POST must
// carry the form token (field zbRemoteAdminTokenField) of its web session
// and login: a random value made when the session first comes with that
// user, which pages put into their forms from the session variable of the
// same name. A POST without it, or with another, gets 403 and a security
// warning. Pages change settings only on a POST.
//
// Listening: on ListenAddress (127.0.0.1 unless set; "*" for every
// address) and MaxConnections connections at once (see TzbWebServer). A
// start that fails on every port tried is told to the operator (event log,
// system log, terminal) with the address and the reason.
//
// The web server gets no event log: linked to the log it would join the
// component graph, and lists made by a walk of the graph (the server
// link's) keep what they found after the walk. Its refusals reach the
// system log.
//
// Threads: requests run on the web server's client threads and meet only
// in the login cache, which has its own lock. Settings and activation run
// on the thread that loads or changes settings; one that would restart the
// web server from one of its own requests is refused (the restart waits for
// every request to end, that one included).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/zbllStateComponent.h"
#include "platform/zbInterface.h"
#include "web/zbwsBaseWebServer.h"

class IzbLoggedInUser31000;
class TzbAbstractSecurityMonitor;
class TzbBaseServerEngine;

inline constexpr int32_t zbRemoteAdminDefaultPort = 10088;
// Ports tried from Port upward before activation gives up.
inline constexpr int32_t zbRemoteAdminPortTries = 50;

inline constexpr const char* zbRemoteAdminSecureText =
    "WARNING: SecureServer Option is active. Remote Administration was forced to BASIC";
inline constexpr const char* zbRemoteAdminNoneRefusedText =
    "Remote administration without authentication is accepted only from this computer";
inline constexpr const char* zbRemoteAdminOtherSiteText =
    "Remote administration accepts no request that another site's page sent";
inline constexpr const char* zbRemoteAdminTokenRefusedText =
    "Remote administration accepts a form only with the form token of its session";
// The form field and session variable of the form token.
inline constexpr const char* zbRemoteAdminTokenField = "AdminFormToken";

class TzbRemoteAdmin : public TzbStateComponent {
  ZB_CLASS(TzbRemoteAdmin, TzbStateComponent)

 public:
  explicit TzbRemoteAdmin(TComponent* aOwner = nullptr);
  ~TzbRemoteAdmin() override;
  void BeforeDestruction() override;

  TzbBaseServerEngine* ServerEngine() const noexcept { return raServerEngine; }
  // Links aValue; the name becomes its name + "_RemoteAdmin" (empty without one).
  void SetServerEngine(TzbBaseServerEngine* aValue);
  // The monitor that checks credentials (linked); nil admits nobody.
  TzbAbstractSecurityMonitor* SecurityMonitor() const noexcept { return raSecurityMonitor; }
  void SetSecurityMonitor(TzbAbstractSecurityMonitor* aValue);

  int32_t Port() const noexcept;
  void SetPort(int32_t aValue);
  const std::string& ListenAddress() const noexcept;
  // As the web server takes it; restarts an active server.
  void SetListenAddress(const std::string& aValue);
  int32_t MaxConnections() const noexcept;
  void SetMaxConnections(int32_t aValue);
  // The form token of aRequest's web session and login, made when missing.
  std::string FormToken(TzbHTTPRequest& aRequest);
  const std::string& AuthenticationMethod() const noexcept;
  // "NONE" or "BASIC"; another name raises the web server's error.
  void SetAuthenticationMethod(const std::string& aValue);
  TzbWebServer& WebServer() const noexcept;

  // Whether the web server listens; setting it acts on the web server at
  // once (see the unit's head).
  bool GetActive() override;
  // "remote administration http://<address>:<port>/" while it listens.
  std::string ListeningOn() override;
  void scSetActive(bool aActive) override;
  void scSetState(TzbState aTarget) override;

  // The web server's OnAuthenticate.
  void Authenticate(TzbBaseWebServer* aSender, TzbHTTPRequest* aRequest, const std::string& aUserName,
                    const std::string& aPassword, bool& aOk);

  // <home>/<program file name>.remoteadmin.
  static std::string PortFileName();

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  class TServer;
  struct TKeptLogin {
    std::string UserName;
    std::string PasswordDigest;
    TzbIntf<IzbLoggedInUser31000> Login;
  };
  // Raises when the calling thread serves one of this web server's requests.
  void CheckNotInOwnRequest(const char* aWhat) const;
  void WritePortFile(int32_t aPort) const;
  // The login for these credentials in aRequest's session, made when missing.
  TzbIntf<IzbLoggedInUser31000> KeptLogin(TzbAbstractSecurityMonitor& aMonitor, TzbHTTPRequest* aRequest,
                                          const std::string& aUserName, const std::string& aPassword);

  struct TFormToken {
    std::string UserName;
    std::string Token;
  };

  TzbBaseServerEngine* raServerEngine = nullptr;            // linked
  TzbAbstractSecurityMonitor* raSecurityMonitor = nullptr;  // linked
  std::unique_ptr<TServer> raServer;
  std::mutex raLoginLock;
  std::map<int64_t, TKeptLogin> raLogins;  // by web session number; guarded by raLoginLock
  std::map<int64_t, TFormToken> raTokens;  // by web session number; guarded by raLoginLock
};
