#pragma once
// A transport that runs a tunnel through another transport: every message
// of the tunnel travels enciphered as the body of an ordinary message of the
// carrying transport (TCP, named pipe), so the carrier never sees plain
// data. The packet form is the descendant's (TzbBlowfishRC4SecuredTransport).
//
// Server side: the carrying transports' command handler is a
// TzbSecuredCommandHandler; each carrying logon as SecuredUser creates a
// listening proxy, whose id is the carrying session's id. The first packet
// of a tunnel is the tunnel logon (inner message id 0), which opens the real
// session with the real command handler; later packets go to that handler,
// and its replies and callbacks go back enciphered through the proxy.
//
// Client side: EstablishConnection logs on to the inner transport as
// SecuredUser, then sends the real credentials through the tunnel.
//
// Threads: carrier workers enter bstProcess at once. The proxy list is
// guarded by a read/write portal, the session map by a lock of its own
// (never both at once); a proxy lives while anybody holds it (shared
// ownership), so a packet in flight keeps its proxy valid while the tunnel
// is being removed. The thread's current secured connection is
// set while a packet is processed, so that the handler's replies and
// callbacks on that thread reach the right tunnel.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/zbllSyncPortal.h"
#include "transport/zbllLogonThrottle.h"
#include "transport/zbllTransport.h"

class TzbBaseSecuredTransport;
class IzbInternalSessionCallback;
class TStream;

ZB_DECLARE_COMPONENT_EXCEPTION(EzbSecuredTransportException, EzbTransportException);

// The fixed user name of a carrying logon.
inline constexpr const char* zbSecuredUserName = "SecuredUser";
// Both the client's and the handler's tunnel password default; it is
// published with every client, so a server that keeps it warns.
inline constexpr const char* zbDefaultTunnelPassword = "ShieldedKeyText";
// The outer message ids of tunnel packets.
inline constexpr TzbMsgID zbSecuredRequestMsgID = 0xFFFF;
inline constexpr TzbMsgID zbSecuredPostMsgID = 0xFFFE;
// Replies carry error texts when both ends are at least this version.
inline constexpr int32_t zbSecuredTextVersion = 30000;

// One tunnel: a plain object shared by the transport's list and whoever
// serves one of its packets.
class TzbBaseSecuredConnectionProxy : public std::enable_shared_from_this<TzbBaseSecuredConnectionProxy> {
 public:
  explicit TzbBaseSecuredConnectionProxy(TzbBaseSecuredTransport* aTransport);
  virtual ~TzbBaseSecuredConnectionProxy();

  // 0 with the live proxy of aID; 11276 when aID names none.
  static uint32_t LookupByID(TzbSessionID aID, std::shared_ptr<TzbBaseSecuredConnectionProxy>& aProxy);
  // The calling thread's current secured connection (set while a packet of
  // it is processed), nil when none.
  static TzbBaseSecuredConnectionProxy* Current() noexcept;

  uint32_t ID() const noexcept { return bscpID; }
  TzbTransportMode Mode() const noexcept { return bscpMode; }
  TzbBaseSecuredTransport* Transport() const noexcept { return bscpTransport; }
  TzbBaseTransport* SourceTransport() const noexcept { return bscpSourceTransport; }
  TzbSessionID SessionID() const noexcept { return bscpSessionID.load(); }
  int32_t ClientVersion() const noexcept { return bscpClientVersion; }
  int32_t ServerVersion() const noexcept { return bscpServerVersion; }
  bool ExceptionMessageSupported() const noexcept { return bscpExceptionMessageSupported.load(); }

  void Post(TzbMsgID aMsgID, TzbThreadPriority aPriority, const void* aData, int32_t aDataLen, uint32_t aTimeOut);
  void Request(TzbMsgID aMsgID, TzbThreadPriority aPriority, uint32_t aTimeOut, const void* aData, int32_t aDataLen,
               TzbReplyCallback aCallback, void* aCookie);
  void Reply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aDataLen);
  // Created on first use while the tunnel lives; nil after.
  TzbIntf<IzbInternalSessionCallback> GetSessionCallback();

  // A packet that arrived for this tunnel: the base makes the proxy the
  // thread's current secured connection for the descendant's deciphering.
  virtual void ProcessPacket(TzbDataMessage& aMsg) = 0;

 protected:
  friend class TzbBaseSecuredTransport;

  // A deciphered message of the tunnel: the tunnel logon, or one for the
  // real command handler. A tunnel logon from an address whose failed
  // logons repeat is refused unchecked until its turn on the transport's
  // logon throttle comes.
  void HandleMessage(TzbMsgID aMsgID, const void* aData, int32_t aDataLen, bool aIsRequest);
  // The tunnel logon's check and answer.
  void Logon(const void* aData, int32_t aDataLen);

  virtual void SendReply(TzbBaseTransport* aCarrier, TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData,
                         int32_t aDataLen) = 0;
  virtual void SendRequest(TzbBaseTransport* aCarrier, TzbSessionID aSessionID, TzbThreadPriority aPriority,
                           TzbMsgID aMsgID, uint32_t aTimeOut, const void* aData, int32_t aDataLen,
                           TzbReplyCallback aCallback, void* aCookie) = 0;
  virtual void SendPost(TzbBaseTransport* aCarrier, TzbSessionID aSessionID, TzbThreadPriority aPriority,
                        TzbMsgID aMsgID, const void* aData, int32_t aDataLen, uint32_t aTimeOut) = 0;

  // Server side, for a carrying logon on aSource: sets the fields, links the
  // proxy into its transport's list; aSessionID := the proxy id.
  void CreateListener(TzbBaseTransport* aSource, const std::string& aConnectedFrom, TzbSessionID& aSessionID);
  // Client side: both logons, then linked and in the session map;
  // aSessionID := the proxy id. Raises the transport's exception on failure.
  void CreateSender(const std::string& aUserName, const std::string& aPassword, uint32_t aTimeOut,
                    int32_t aClientVersion, int32_t& aServerVersion, TzbSessionID& aSessionID);
  // Once the fields are set, before the proxy serves.
  virtual void AfterSetup() {}
  // The body of the tunnel logon: user name and password as wide strings,
  // time-out and client version as integers (tagged writer).
  virtual void WriteLogon(TStream& aStream, const std::string& aUserName, const std::string& aPassword,
                          uint32_t aTimeOut, int32_t aClientVersion);
  // Once unlinked: the callback hears that the tunnel is gone and the real
  // session (server) or the carrying session (client) is closed.
  void Terminate();

  // The carrier and the session id on it of this tunnel's outgoing calls.
  TzbBaseTransport* Carrier() const noexcept;
  TzbSessionID CarrierSession() const noexcept;

  // Makes the proxy the thread's current secured connection while alive.
  class TCurrentScope {
   public:
    explicit TCurrentScope(TzbBaseSecuredConnectionProxy* aProxy) noexcept;
    ~TCurrentScope();

   private:
    TzbBaseSecuredConnectionProxy* csPrevious;
  };

 private:
  uint32_t bscpID = 0;
  std::string bscpConnectedFrom;
  TzbTransportMode bscpMode = zbtmListen;
  TzbBaseSecuredTransport* const bscpTransport;
  TzbBaseTransport* bscpSourceTransport = nullptr;
  std::atomic<TzbSessionID> bscpSessionID{0};
  std::atomic<int32_t> bscpClientVersion{0};
  std::atomic<int32_t> bscpServerVersion{0};
  std::atomic<bool> bscpExceptionMessageSupported{false};
  std::mutex bscpCallbackLock;
  TzbIntf<IzbInternalSessionCallback> bscpSessionCallback;
  std::atomic<bool> bscpAlive{true};
  std::atomic<bool> bscpLoggingOn{false};  // a tunnel logon is running or done
  // Links in the owner's list, under its portal; the list holds the proxy
  // through the forward links.
  std::shared_ptr<TzbBaseSecuredConnectionProxy> bscpTransportNext;
  TzbBaseSecuredConnectionProxy* bscpTransportPrev = nullptr;
};

using TzbSecuredProxyRef = std::shared_ptr<TzbBaseSecuredConnectionProxy>;

class TzbBaseSecuredTransport : public TzbBaseTransportWrapper {
  ZB_CLASS(TzbBaseSecuredTransport, TzbBaseTransportWrapper)
  ZB_COMPONENT_EXCEPTION_CLASS(EzbSecuredTransportException)

 public:
  // The usual port of the transports that carry a tunnel.
  static constexpr uint16_t DefaultTransportPort = 17000;

  explicit TzbBaseSecuredTransport(TComponent* aOwner);
  ~TzbBaseSecuredTransport() override;

  TzbBaseTransport* Transport() const noexcept { return bstTransport; }
  // While inactive.
  void SetTransport(TzbBaseTransport* aValue);
  const std::string& TunnelPassword() const noexcept { return bstTunnelPassword; }
  void SetTunnelPassword(const std::string& aValue);

  // The secured command handler's side.
  uint32_t bstAddSession(TzbBaseTransport* aSource, const std::string& aConnectedFrom, uint32_t aTimeOut,
                         int32_t aClientVersion, TzbSessionID& aSessionID, int32_t& aServerVersion);
  uint32_t bstRemoveSession(TzbBaseTransport* aSource, TzbSessionID aSessionID);
  void bstProcess(TzbDataMessage& aMsg);

  std::string GetName() override { return "Base Secured Transport"; }
  void GetServerNames(TStringList& aList, uint32_t aTimeOut) override;
  TzbIntf<IzbActiveBroadcast> BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t aInterval) override;
  bool IsConnected() override { return ConnectionCount() > 0; }
  int32_t ConnectionCount() override;
  uint32_t EstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                               const std::string& aPassword, uint32_t aTimeOut, int32_t aClientVersion,
                               int32_t& aServerVersion, TzbSessionID& aSessionID) override;
  void Request(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
               TzbMsgID aMsgID, uint32_t aTimeOut, const void* aRequestData, int32_t aRequestDataLen,
               TzbReplyCallback aReplyCallback, void* aReplyCookie) override;
  void Post(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbThreadPriority aThreadPriority,
            TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen, uint32_t aTimeOut) override;
  void Broadcast(TzbMsgID aMsgID, TzbThreadPriority aThreadPriority, const void* aRequestData,
                 int32_t aRequestDataLen, uint32_t aTimeOut) override;
  void TerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID, uint32_t aTimeOut) override;
  std::string btAdjustServerName(const std::string& aName) override {
    return aName.empty() ? aName : std::string("Tunnel");
  }
  void btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen) override;
  TzbIntf<IInterface> btGetSessionCallback() override;
  void zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) override;

  // After the base settings: "TunnelPassword", a password setting.
  void GetConfigSettings(TzbBaseSettings& aSettings) override;
  void LoadConfig(TzbBaseComponentConfiguration& aConfig) override;
  void SaveConfig(TzbBaseComponentConfiguration& aConfig) override;
  // The base's, then "Total Connections": the tunnels logged on.
  void GetStatsCaptions(TStringList& aList) override;
  void GetStatsValues(TStringList& aList) override;

  // Number of tunnels logged on (the session map).
  int32_t SessionCount();
  // Failed tunnel logons: warned of and, as they repeat from an address,
  // refused unchecked for a growing while (zbllLogonThrottle.h; the answer
  // goes back in the carrier's request, so it cannot wait); the setting
  // FailedLogonDelay (default on) switches that off.
  TzbLogonThrottle& LogonThrottle() noexcept { return bstLogonThrottle; }
  bool FailedLogonDelay() const { return bstLogonThrottle.Delays(); }
  void SetFailedLogonDelay(bool aValue) { bstLogonThrottle.SetDelays(aValue); }

 protected:
  friend class TzbBaseSecuredConnectionProxy;

  // The event log when enabled.
  IzbLogWriter* SecuredLog();
  // Started, as the calls of other threads see it: the carriers' workers
  // and the clients' threads go on while the transport stops, so they do
  // not read the state the stop changes. CheckServing raises like the
  // state check.
  bool Serving() const noexcept { return bstServing.load(); }
  void CheckServing();
  // The proxy class of the packet form.
  virtual TzbSecuredProxyRef NewProxy() = 0;

  void scInitializing() override;
  void scStarting() override;
  void scStopping() override;
  bool scDependsOn(TzbStateComponent* aOther) override;

  // Resolves a Request or Post target: 0 with the proxy, else 11276.
  uint32_t FindProxy(TzbTransportID aTransportID, TzbSessionID aSessionID, TzbSecuredProxyRef& aProxy);
  // False once the transport stops: the caller ends the proxy.
  bool Link(const TzbSecuredProxyRef& aProxy);
  // Unlinks and terminates; false when it was not linked. What the
  // termination raises is passed on once the tunnel is gone.
  bool Free(const TzbSecuredProxyRef& aProxy);
  // Under the portal (for writing): false when aProxy is not in the list.
  bool Unlink(TzbBaseSecuredConnectionProxy* aProxy);
  void MapSession(TzbSessionID aSessionID, const TzbSecuredProxyRef& aProxy);
  void UnmapSession(TzbSessionID aSessionID);
  TzbSecuredProxyRef FindSession(TzbSessionID aSessionID);
  // The warning while a built-in secret is in use; descendants add theirs.
  virtual bool UsesBuiltInSecret() { return bstTunnelPassword == zbDefaultTunnelPassword; }

 private:
  TzbBaseTransport* bstTransport = nullptr;  // linked
  // The live proxies, newest at the tail.
  std::unique_ptr<TzbInternalReadWritePortal> bstConnectionProxiesPortal;
  TzbSecuredProxyRef bstConnectionProxiesHead;
  TzbBaseSecuredConnectionProxy* bstConnectionProxiesTail = nullptr;
  int32_t bstConnectionProxiesCount = 0;
  bool bstLinking = false;  // under the portal: between start and stop
  std::atomic<bool> bstServing{false};
  // The session map: each logged-on proxy by its bscpSessionID.
  struct TSessionMap {
    std::mutex Lock;
    std::map<TzbSessionID, std::weak_ptr<TzbBaseSecuredConnectionProxy>> Items;
  } bstIncomingConnectionsByID;
  std::string bstTunnelPassword = zbDefaultTunnelPassword;
  TzbLogonThrottle bstLogonThrottle;
};
