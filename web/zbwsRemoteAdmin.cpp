#include "web/zbwsRemoteAdmin.h"

#include <openssl/evp.h>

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
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbVariant.h"
#include "transport/zbServerSocket.h"

namespace {

// The server whose request the calling thread serves, if any.
thread_local const TzbBaseWebServer* tServing = nullptr;

constexpr size_t kRemoteAdminMaxWarnedPeers = 4096;

std::string Digest(const std::string& aText) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(aText.data(), aText.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

bool IsLoopbackText(const std::string& aAddress) { return aAddress.rfind("127.", 0) == 0 || aAddress == "::1"; }

}  // namespace

// The administration web server: refuses "NONE" to peers elsewhere and
// marks the threads that serve its requests.
class TzbRemoteAdmin::TServer : public TzbWebServer {
 public:
  explicit TServer(TzbRemoteAdmin& aOwner) : fOwner(aOwner) {}

  void HandleRequest(IzbSocketAdapter& aAdapter, TzbHTTPRequest& aRequest) override {
    const TzbBaseWebServer* outer = tServing;
    tServing = this;
    struct TLeave {
      const TzbBaseWebServer* Outer;
      ~TLeave() { tServing = Outer; }
    } leave{outer};
    if (AuthenticationMethod() == "NONE" && !PeerTrusted(aAdapter)) {
      const std::string peer = aAdapter.RemoteAddress();
      bool first = false;
      {
        std::lock_guard guard(fWarnedLock);
        if (fWarned.size() >= kRemoteAdminMaxWarnedPeers) fWarned.clear();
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

 private:
  TzbRemoteAdmin& fOwner;
  std::mutex fWarnedLock;
  std::set<std::string> fWarned;  // guarded by fWarnedLock
};

TzbRemoteAdmin::TzbRemoteAdmin(TComponent* aOwner) : TzbStateComponent(aOwner) {
  SetDisplayName("Remote Administration");
  raServer = std::make_unique<TServer>(*this);
  raServer->SetPort(zbRemoteAdminDefaultPort);
  raServer->SetBaseDir(zbProgramFolder() + "AdminRoot/");
  raServer->SetAuthenticationMethod("BASIC");
  raServer->SetOnAuthenticate([this](TzbBaseWebServer* aSender, TzbHTTPRequest* aRequest, const std::string& aUser,
                                     const std::string& aPassword, bool& aOk) {
    Authenticate(aSender, aRequest, aUser, aPassword, aOk);
  });
}

TzbRemoteAdmin::~TzbRemoteAdmin() = default;

int32_t TzbRemoteAdmin::Port() const noexcept { return raServer->Port(); }

const std::string& TzbRemoteAdmin::AuthenticationMethod() const noexcept { return raServer->AuthenticationMethod(); }

TzbWebServer& TzbRemoteAdmin::WebServer() const noexcept { return *raServer; }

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
  SetName(raServerEngine ? raServerEngine->Name() + "_RemoteAdmin" : std::string());
}

void TzbRemoteAdmin::SetSecurityMonitor(TzbAbstractSecurityMonitor* aValue) {
  if (aValue == raSecurityMonitor) return;
  if (raSecurityMonitor) zbcUnlinkComponent(raSecurityMonitor);
  raSecurityMonitor = aValue;
  if (raSecurityMonitor) zbcLinkComponent(raSecurityMonitor);
}

void TzbRemoteAdmin::CheckNotInOwnRequest(const char* aWhat) const {
  if (tServing == raServer.get())
    zbcRaiseErrorRes(zbErr::NotSupported,
                     "Remote administration cannot %s from one of its own pages: that waits for the page's own "
                     "request to end; change it in the administration window",
                     {std::string(aWhat)});
}

void TzbRemoteAdmin::SetPort(int32_t aValue) {
  if (aValue == raServer->Port()) return;
  CheckNotInOwnRequest("change its port");
  const bool active = raServer->Active();
  if (active) raServer->SetActive(false);
  raServer->SetPort(aValue);
  if (active) scSetActive(true);
}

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

void TzbRemoteAdmin::scSetActive(bool aActive) {
  if (aActive == raServer->Active()) {
    if (aActive) WritePortFile(raServer->Port());
    return;
  }
  CheckNotInOwnRequest(aActive ? "start" : "stop");
  for (int32_t attempt = 0; attempt < zbRemoteAdminPortTries; ++attempt) {
    try {
      raServer->SetActive(aActive);
      break;
    } catch (const std::exception&) {
      try {
        raServer->SetActive(false);
      } catch (...) {
      }
      if (aActive) raServer->SetPort(raServer->Port() + 1);
    }
  }
  scState = raServer->Active() ? zbsStarted : zbsInactive;
  if (!aActive) {
    std::lock_guard guard(raLoginLock);
    raLogins.clear();
    return;
  }
  if (raServer->Active()) {
    const std::string address = raServer->Socket().Address();
    if (!IsLoopbackText(address))
      lcSecurityWarning("Remote administration listens on port %d of every address over plain HTTP; reach it from "
                        "elsewhere through an SSH tunnel or a TLS proxy on this computer",
                        {static_cast<int64_t>(raServer->Port())});
  }
  WritePortFile(raServer->Port());
}

void TzbRemoteAdmin::scSetState(TzbState aTarget) { scSetActive(aTarget == zbsStarted || aTarget == zbsStopped); }

std::string TzbRemoteAdmin::PortFileName() {
  return zbGetAppHomeDirectory(zbAppSubFolder) + zbChangeFileExt(zbProgramFileName(), ".remoteadmin");
}

void TzbRemoteAdmin::WritePortFile(int32_t aPort) const {
  const std::string name = PortFileName();
  std::ofstream file(name, std::ios::binary | std::ios::trunc);
  file << "CurrentAdminPort=" << aPort << "\r\n";
  file.close();
  if (!file) zbcRaiseErrorRes(zbErr::InvalidParameter, "The port file \"%s\" cannot be written", {name});
}

TzbIntf<IzbLoggedInUser31000> TzbRemoteAdmin::KeptLogin(TzbAbstractSecurityMonitor& aMonitor,
                                                        TzbHTTPRequest* aRequest, const std::string& aUserName,
                                                        const std::string& aPassword) {
  zbws::TzbBaseSession* session = aRequest ? aRequest->Session() : nullptr;
  if (!session) return aMonitor.LogIn(aUserName, aPassword);
  const std::string digest = Digest(aPassword);
  const int64_t id = session->ID();
  {
    std::lock_guard guard(raLoginLock);
    const auto found = raLogins.find(id);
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
  raLogins[id] = TKeptLogin{aUserName, digest, login};
  return login;
}

void TzbRemoteAdmin::Authenticate(TzbBaseWebServer*, TzbHTTPRequest* aRequest, const std::string& aUserName,
                                  const std::string& aPassword, bool& aOk) {
  aOk = false;
  TzbAbstractSecurityMonitor* monitor = raSecurityMonitor;
  if (!monitor || monitor->State() != zbsStarted) return;
  try {
    if (!monitor->IsAdmin(aUserName, aPassword)) return;
    TzbIntf<IzbLoggedInUser31000> login = KeptLogin(*monitor, aRequest, aUserName, aPassword);
    if (!login) return;
    aOk = true;
    if (aRequest) aRequest->SetUser(TzbIntf<IInterface>(static_cast<IInterface*>(login.Get())));
  } catch (const std::exception&) {
    aOk = false;
  }
}

void TzbRemoteAdmin::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbStateComponent::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("Port", zbstInteger, Variant(), "Port"));
  TzbBaseSetting& method = aSettings.AddSetting(
      std::make_unique<TzbSetting>("AuthenticationMethod", zbstString, Variant("BASIC"), "AuthenticationMethod"));
  method.SetValueList("NONE;BASIC");
  method.SetEnforceValues(true);
}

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
    method = "BASIC";
    if (aConfig.Config() && aConfig.Config()->Errors().IndexOf(zbRemoteAdminSecureText) < 0)
      aConfig.Config()->Errors().Add(zbRemoteAdminSecureText);
  }
  const Variant activeValue = aConfig.GetValue("Active", Variant(true));
  bool active = true;
  try {
    active = activeValue.AsInteger() != 0;
  } catch (const EVariantError&) {
    active = activeValue.AsBoolean();
  }
  scSavedActive = 0;  // applied here, not by the host afterwards
  SetAuthenticationMethod(method);
  SetPort(port);
  scSetActive(active);
}

void TzbRemoteAdmin::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStateComponent::SaveConfig(aConfig);
  aConfig.SetValue("Port", Variant(Port()));
  aConfig.SetValue("AuthenticationMethod", Variant(AuthenticationMethod()));
}

void TzbRemoteAdmin::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbStateComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender) return;
  if (aSender == raServerEngine) raServerEngine = nullptr;
  if (aSender == raSecurityMonitor) raSecurityMonitor = nullptr;
}

namespace {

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
const TRemoteAdminUnit gRemoteAdminUnit;

}  // namespace
