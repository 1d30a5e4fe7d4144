#pragma once
// Web applications: folders of documents and server pages, each published
// by a web server of its own, and the list component that keeps them all in
// one setting.
//
// Setting "WebApplication" (extended, default empty): entries separated by
// ";" (or line breaks), each name=fields with the fields separated by ",":
//   1 BaseDir (a trailing "/" is added; below the program's folder unless
//     it begins with "/")   2 AuthenticationMethod ("NONE" or "BASIC")
//   3 Port (0 when not a number)   4 SSL (a Boolean text)   5 Active (the same)
// Of several entries of one name the first counts. A text with an entry of
// fewer than four fields, a non-Boolean SSL or an unknown method fails the
// load with its error and changes nothing; otherwise the list is rebuilt
// from it. An application whose Active is missing or not Boolean, whose port
// does not open or whose certificate cannot be loaded stays inactive; each
// such case and a missing folder is a warning in the configuration errors.
// The text is saved back as it was loaded.
//
// SSL: an application with SSL serves only HTTPS, with the PEM certificate
// and key of the list's settings "TLSCertificateFile" and "TLSKeyFile"
// (below the program's folder unless they begin with "/").
//
// Listening: every application listens on the list's "ListenAddress"
// (127.0.0.1 by default; "*" for every address) and serves at most the
// list's "MaxConnections" connections at once (256; 0: no limit). An
// application that does not start is told to the operator (event log,
// system log and terminal, whatever the logging switch) with its address,
// port and the reason.
//
// System table "$SERVER$WEBAPPLICATIONS": rewritten from the list after
// every load, inside one transaction of the system database; a failure
// keeps the records it had.
//
// Threads: requests run on the client threads of each application's web
// server and reach no list state. Loads, saves and changes run on the thread
// that handles settings and are serialised by the list's lock; freeing an
// application waits for its requests to end.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/zbllStateComponent.h"
#include "web/zbwsBaseWebServer.h"

class TzbAbstractSecurityMonitor;
class TzbBaseServerEngine;
class TzbDataDictionary;
class TzbTLSContext;

inline constexpr const char* zbWebApplicationsTableName = "$SERVER$WEBAPPLICATIONS";
inline constexpr int32_t zbWebApplicationDefaultPort = 88;

class TzbsrBaseWebApplication : public TzbStateComponent {
  ZB_CLASS(TzbsrBaseWebApplication, TzbStateComponent)

 public:
  explicit TzbsrBaseWebApplication(TComponent* aOwner = nullptr);
  ~TzbsrBaseWebApplication() override;
  void BeforeDestruction() override;

  TzbBaseServerEngine* ServerEngine() const noexcept { return bwaServerEngine; }
  // Links aValue; the name becomes its name + "_WebServer_" + the
  // application's number ("WebServer_" + number without an engine).
  void SetServerEngine(TzbBaseServerEngine* aValue);
  TzbAbstractSecurityMonitor* SecurityMonitor() const noexcept { return bwaSecurityMonitor; }
  void SetSecurityMonitor(TzbAbstractSecurityMonitor* aValue);

  int32_t Port() const noexcept { return bwaPort; }
  void SetPort(int32_t aValue);
  bool SSL() const noexcept { return bwaSSL; }
  // A change frees the web server: the application stops.
  void SetSSL(bool aValue);
  const std::string& BaseDir() const noexcept { return bwaBaseDir; }
  void SetBaseDir(const std::string& aValue);
  const std::string& AuthenticationMethod() const noexcept { return bwaAuthenticationMethod; }
  void SetAuthenticationMethod(const std::string& aValue);
  // The certificate and key an SSL server loads.
  void SetTLSFiles(const std::string& aCertificateFile, const std::string& aKeyFile);
  // As TzbWebServer takes them; a change frees the web server (the
  // application stops) unless it is the value there is.
  const std::string& ListenAddress() const noexcept { return bwaListenAddress; }
  void SetListenAddress(const std::string& aValue);
  int32_t MaxConnections() const noexcept { return bwaMaxConnections; }
  void SetMaxConnections(int32_t aValue);

  // The web server; nil before the first activation.
  TzbWebServer* WebServer() const noexcept { return bwaServer.get(); }
  // BaseDir as the web server takes it.
  std::string ResolvedBaseDir() const;

  bool GetActive() override;
  // "web application "<name>" http(s)://<address>:<port>/" while it listens.
  std::string ListeningOn() override;
  // Failures reach the caller.
  void scSetActive(bool aActive) override;
  void scSetState(TzbState aTarget) override;

  virtual void CreateServer();
  void Authenticate(TzbBaseWebServer* aSender, TzbHTTPRequest* aRequest, const std::string& aUserName,
                    const std::string& aPassword, bool& aOk);

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  void FreeServer();

  std::string bwaAuthenticationMethod = "BASIC";
  TzbBaseServerEngine* bwaServerEngine = nullptr;            // linked
  TzbAbstractSecurityMonitor* bwaSecurityMonitor = nullptr;  // linked
  std::unique_ptr<TzbWebServer> bwaServer;
  std::string bwaBaseDir = "DemoWebBase";
  bool bwaSSL = false;
  int32_t bwaPort = zbWebApplicationDefaultPort;
  std::string bwaCertificateFile;
  std::string bwaKeyFile;
  std::string bwaListenAddress = zbwsDefaultListenAddress;
  int32_t bwaMaxConnections = zbwsDefaultMaxConnections;
  const int64_t bwaNumber;
};

// The class of every application of the list; the list shows their settings.
class TzbsrInternalWebApp : public TzbsrBaseWebApplication {
  ZB_CLASS(TzbsrInternalWebApp, TzbsrBaseWebApplication)

 public:
  using TzbsrBaseWebApplication::TzbsrBaseWebApplication;
  bool UISettingsVisible() override { return false; }
};

class TzbsrWebApplications : public TzbLoggableComponent {
  ZB_CLASS(TzbsrWebApplications, TzbLoggableComponent)

 public:
  explicit TzbsrWebApplications(TComponent* aOwner = nullptr);
  ~TzbsrWebApplications() override;
  void BeforeDestruction() override;

  TzbBaseServerEngine* ServerEngine() const noexcept { return waServerEngine; }
  // Links aValue; the name becomes its name + "_WebApps_" (empty without one).
  void SetServerEngine(TzbBaseServerEngine* aValue);
  TzbAbstractSecurityMonitor* SecurityMonitor() const noexcept { return waSecurityMonitor; }
  void SetSecurityMonitor(TzbAbstractSecurityMonitor* aValue);

  // Reads as empty; writing an empty text raises "Error", another is ignored.
  std::string TextSetttings() const { return {}; }
  void SetTextSetttings(const std::string& aValue);
  // The setting's text as last loaded.
  std::string WebApplication() const;
  const std::string& TLSCertificateFile() const noexcept { return waCertificateFile; }
  void SetTLSCertificateFile(const std::string& aValue) { waCertificateFile = aValue; }
  const std::string& TLSKeyFile() const noexcept { return waKeyFile; }
  void SetTLSKeyFile(const std::string& aValue) { waKeyFile = aValue; }
  // Of every application; take effect at the next load.
  const std::string& ListenAddress() const noexcept { return waListenAddress; }
  int32_t MaxConnections() const noexcept { return waMaxConnections; }

  // Creates an application and adds it under its display name, then sets
  // Active; a failing activation reaches the caller (the application stays).
  TzbsrBaseWebApplication* AddApplication(const std::string& aName, const std::string& aBaseDir,
                                          const std::string& aMethod, int32_t aPort, bool aSSL, bool aActive);
  int32_t Count() const;
  // ERangeError outside the list.
  TzbsrBaseWebApplication* GetApplication(int32_t aIndex) const;
  std::string ApplicationName(int32_t aIndex) const;

  virtual std::unique_ptr<TzbDataDictionary> CreateDictionary();
  // Builds the table when it is missing; false without a system database.
  bool SetupStorage();

  // What its running applications listen on, "; " between them.
  std::string ListeningOn() override;

  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

 private:
  struct TEntry {
    std::string Name;
    std::string BaseDir;
    std::string Method;
    int32_t Port = 0;
    bool SSL = false;
    std::string Active;  // as written; read when starting
  };
  // The entries of aText; raises on a malformed entry.
  static std::vector<TEntry> Parse(const std::string& aText);
  void FreeAll();
  // Starts one application by its entry, adding warnings to aErrors.
  void Start(TzbsrBaseWebApplication& aApp, const TEntry& aEntry, TStringList* aErrors);
  // Rewrites the system table from the list (lock held).
  void WriteTable();

  mutable std::recursive_mutex waLock;  // guards the list and the text
  std::vector<std::pair<std::string, TzbsrBaseWebApplication*>> waList;  // applications owned
  TzbBaseServerEngine* waServerEngine = nullptr;            // linked
  TzbAbstractSecurityMonitor* waSecurityMonitor = nullptr;  // linked
  std::string waText;
  std::string waCertificateFile;
  std::string waKeyFile;
  std::string waListenAddress = zbwsDefaultListenAddress;
  int32_t waMaxConnections = zbwsDefaultMaxConnections;
};
