/*
 * Carries sessions inside the sessions of another transport, the carrier, with one connection
 * proxy per tunnel. A sender opens a session on its carrier and then logs on through the tunnel
 * with message 0; a listener gets a proxy for each carrier session and opens the real session when
 * that logon arrives. Incoming packets go from bstProcess to their proxy, and HandleMessage sends
 * them to the logon or to the message processing. Three structures find a proxy: a process-wide
 * weak registry by proxy id, the transport's owning linked list, and a weak map by session id. A
 * tunnel ends by being unlinked and then terminated outside the list's lock, and stopping the
 * transport does this for the whole list.
 */
#include "transport/zbBaseSecuredTransport.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllSessionNotifications.h"
#include "foundation/zbllSettings.h"
#include "platform/zbStringList.h"
#include "platform/zbUnicode.h"
#include "transport/zbptBasePooledTransport.h"

namespace {

// The proxy whose packet this thread is handling, null outside a TCurrentScope. btReply and
// btGetSessionCallback have no proxy parameter and find theirs here.
thread_local TzbBaseSecuredConnectionProxy* tCurrentProxy = nullptr;

// Sections of a read/write portal for one scope.
class TReadSection {
 public:
  // Entering in the constructor and leaving in the destructor releases the portal on early returns
  // and exceptions too.
  explicit TReadSection(TzbInternalReadWritePortal& aPortal) : rsPortal(aPortal) { rsPortal.BeginRead(); }
  ~TReadSection() { rsPortal.EndRead(); }

 private:
  TzbInternalReadWritePortal& rsPortal;
};
class TWriteSection {
 public:
  // As TReadSection, but exclusive: needed wherever the list's links, its count or bstLinking
  // change.
  explicit TWriteSection(TzbInternalReadWritePortal& aPortal) : wsPortal(aPortal) { wsPortal.BeginWrite(); }
  ~TWriteSection() { wsPortal.EndWrite(); }

 private:
  TzbInternalReadWritePortal& wsPortal;
};

// The live proxies of the process by id: ids are unique among them.
std::mutex gProxiesLock;
// The caller must hold gProxiesLock. The map is allocated once and not destroyed, so a proxy that
// dies during process exit still finds it. The weak pointers keep no proxy alive.
std::map<uint32_t, std::weak_ptr<TzbBaseSecuredConnectionProxy>>& LiveProxies() {
  static auto* proxies = new std::map<uint32_t, std::weak_ptr<TzbBaseSecuredConnectionProxy>>();
  return *proxies;
}
// The last id given out, changed under gProxiesLock.
uint32_t gLastProxyID = 0;

// The session callback of one tunnel. It holds the tunnel weakly: a call
// after the tunnel ended reports 11276 (requests) or does nothing (posts).
class TzbSecuredConnectionCallback : public TzbInterfacedObject,
                                     public IzbSessionNotifications,
                                     public IzbSessionRequests,
                                     public IzbSessionDataStore,
                                     public IzbInternalSessionCallback {
  ZB_CLASS(TzbSecuredConnectionCallback, TzbInterfacedObject)

 public:
  explicit TzbSecuredConnectionCallback(std::weak_ptr<TzbBaseSecuredConnectionProxy> aConnection)
      : sccConnection(std::move(aConnection)) {}
  // The notifiers hear of the end before the store lets go of its values.
  ~TzbSecuredConnectionCallback() override {
    sccNotifications.reset();
    sccData.clear();
  }

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbSessionNotifications, IzbSessionRequests, IzbSessionDataStore, IzbSessionCallback,
                          IzbInternalSessionCallback>(this, aIID, aObj))
      return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // Several interface bases declare these two methods. Overriding them here sends them to the one
  // reference count of the object, whichever interface the caller holds.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  TzbNotifierID Add(IzbSessionNotifier* aNotifier) override {
    TzbSessionNotifications* notifications;
    {
      std::lock_guard<std::mutex> guard(sccLock);
      // The list is made on the first Add, so a session without notifiers has none.
      if (!sccNotifications)
        sccNotifications.reset(zbNew<TzbSessionNotifications>(static_cast<IzbSessionNotifications*>(this)));
      notifications = sccNotifications.get();
    }
    return notifications->Add(aNotifier);
  }
  void Remove(const TzbNotifierID& aID) override {
    TzbSessionNotifications* notifications;
    {
      std::lock_guard<std::mutex> guard(sccLock);
      notifications = sccNotifications.get();
    }
    if (notifications) notifications->Remove(aID);
  }

  // Synchronous requests: 10756 when no reply came, 11276 once the tunnel
  // has ended.
  uint32_t ProcessRequest(TObject*, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                          const void* aRequestData, uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                          TzbNetMsgDataType aReplyType) override {
    // The sender is not used, so both forms of the request share one path.
    return ProcessRequestWithoutSender(aRemoteThreadPriority, aMsgID, aTimeout, aRequestData, aRequestDataLen, aReply,
                                       aReplyLen, aReplyType);
  }
  uint32_t ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                                       const void* aRequestData, uint32_t aRequestDataLen, void* aReply,
                                       uint32_t* aReplyLen, TzbNetMsgDataType aReplyType) override {
    // A strong reference for the length of the call: the proxy stays in memory even if the tunnel
    // is freed on another thread meanwhile.
    TzbSecuredProxyRef proxy = Connection();
    if (!proxy) return zbErr::LostCommunication;
    TzbReplyCookie cookie;
    cookie.rcExpectedMsgID = aMsgID;
    // The starting value is what the caller gets if the reply callback does not run. The cookie is
    // on the stack and is read as soon as Request returns, so the callback must have run by then.
    cookie.rcResult = zbErr::NotApplicable;
    cookie.rcDestination = aReply;
    cookie.rcReplyLen = aReplyLen;
    cookie.rcMode = aReplyType;
    proxy->Request(aMsgID, aRemoteThreadPriority, aTimeout, aRequestData, static_cast<int32_t>(aRequestDataLen),
                   zbReplyIntoCookie, &cookie);
    return cookie.rcResult;
  }
  void ProcessPost(TObject*, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                   const void* aRequestData, uint32_t aRequestDataLen) override {
    // Post takes its timeout last, unlike ProcessPost.
    Post(aRemoteThreadPriority, aMsgID, aRequestData, static_cast<int32_t>(aRequestDataLen), aTimeout);
  }

  // The per-session store; names compared without case.
  TzbIntf<IInterface> GetOrAdd(const std::string& aName, IInterface* aValue) override {
    // Null as the result means the name was free and aValue, if given, is now stored. With an
    // empty store, adding a under "Cache" returns null; adding b under "CACHE" then returns a, and
    // b is not kept. A null aValue makes this a plain lookup.
    std::lock_guard<std::mutex> guard(sccLock);
    const auto it = sccData.find(aName);
    if (it != sccData.end()) return it->second;
    if (aValue) sccData.emplace(aName, TzbIntf<IInterface>(aValue));
    return nullptr;
  }
  TzbIntf<IInterface> Take(const std::string& aName) override {
    std::lock_guard<std::mutex> guard(sccLock);
    const auto it = sccData.find(aName);
    if (it == sccData.end()) return nullptr;
    // The reference moves out before the entry is erased, so the store's hold passes to the caller
    // and nothing is released under the lock.
    TzbIntf<IInterface> value = std::move(it->second);
    sccData.erase(it);
    return value;
  }
  TzbIntf<IInterface> Find(const std::string& aName) override {
    std::lock_guard<std::mutex> guard(sccLock);
    const auto it = sccData.find(aName);
    // The caller gets a reference of its own, so the value outlives a later Take by someone else.
    return it == sccData.end() ? nullptr : it->second;
  }

  void Request(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeout, const void* aRequestData,
               int32_t aRequestDataLen, TzbReplyCallback aReplyCallback, void* aReplyCookie) override {
    // With the tunnel gone the callback is still called, with LostCommunication and no data, so a
    // caller waiting on it gets an answer.
    if (TzbSecuredProxyRef proxy = Connection())
      proxy->Request(aMsgID, aThreadPriority, aTimeout, aRequestData, aRequestDataLen, aReplyCallback, aReplyCookie);
    else if (aReplyCallback)
      aReplyCallback(aMsgID, zbErr::LostCommunication, nullptr, 0, aReplyCookie);
  }
  void Post(TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData, int32_t aRequestDataLen,
            uint32_t aTimeout) override {
    // A post has no reply to carry an error, so without a tunnel it is dropped.
    if (TzbSecuredProxyRef proxy = Connection())
      proxy->Post(aMsgID, aThreadPriority, aRequestData, aRequestDataLen, aTimeout);
  }
  // The tunnel is gone.
  void Disconnect() override {
    std::unique_ptr<TzbSessionNotifications> notifications;
    {
      // The list is moved out under the lock and destroyed after it. Notifiers run during that
      // destruction and may call back into this object, which would deadlock on sccLock if it were
      // still held. The stored values in sccData stay until the callback itself is destroyed.
      std::lock_guard<std::mutex> guard(sccLock);
      sccConnection.reset();
      sccGone = true;
      notifications = std::move(sccNotifications);
    }
    // Destroying the list tells every notifier still registered.
    notifications.reset();
  }

 private:
  TzbSecuredProxyRef Connection() {
    // Null either after Disconnect or when the proxy has already been destroyed. The weak pointer
    // is read under the lock because Disconnect resets it.
    std::lock_guard<std::mutex> guard(sccLock);
    return sccGone ? nullptr : sccConnection.lock();
  }

  std::weak_ptr<TzbBaseSecuredConnectionProxy> sccConnection;
  std::mutex sccLock;
  bool sccGone = false;
  std::unique_ptr<TzbSessionNotifications> sccNotifications;
  struct TNoCase {
    // Only the letters A to Z are folded, by adding 32: 'K' (75) becomes 'k' (107). The remaining
    // bytes compare as unsigned values, so names with accented letters in UTF-8 still differ by
    // case. The map's order and its idea of equal names both rest on this.
    bool operator()(const std::string& a, const std::string& b) const noexcept {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
        return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y));
      });
    }
  };
  std::map<std::string, TzbIntf<IInterface>, TNoCase> sccData;  // under sccLock
};

// The reply of the tunnel logon (client side): its code and the server's
// version when the reply carries exactly 4 bytes.
struct TLogonReply {
  // The starting value counts as a failed logon, should the callback not run.
  uint32_t Result = zbErr::LostCommunication;
  int32_t ServerVersion = 0;
};

// The reply callback of the logon request sent by CreateSender; aCookie is the TLogonReply on that
// method's stack.
void LogonReplied(TzbMsgID, uint32_t aErrorCode, const void* aData, int32_t aDataLen, void* aCookie) {
  // Anything but the tunnel's own answer (a dropped packet, a carrier's
  // error) means no tunnel.
  auto* reply = static_cast<TLogonReply*>(aCookie);
  // The listener sends its version with refusals as well as with acceptance, so a refused logon
  // also has 4 bytes here and keeps its own error code.
  if (aDataLen == 4 && aData) {
    reply->Result = aErrorCode;
    reply->ServerVersion = static_cast<int32_t>(zbGetUInt32(static_cast<const uint8_t*>(aData)));
  } else {
    reply->Result = zbErr::LostCommunication;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzbBaseSecuredConnectionProxy

TzbBaseSecuredConnectionProxy::TzbBaseSecuredConnectionProxy(TzbBaseSecuredTransport* aTransport)
    : bscpTransport(aTransport) {}

// An id of 0 means the proxy was not registered. Otherwise the entry is erased only if expired: an
// expired id can be issued again before this destructor gets the lock, and the entry then belongs
// to a living proxy that must stay findable.
TzbBaseSecuredConnectionProxy::~TzbBaseSecuredConnectionProxy() {
  if (bscpID == 0) return;
  std::lock_guard<std::mutex> guard(gProxiesLock);
  auto& proxies = LiveProxies();
  const auto it = proxies.find(bscpID);
  if (it != proxies.end() && it->second.expired()) proxies.erase(it);
}

uint32_t TzbBaseSecuredConnectionProxy::LookupByID(TzbSessionID aID, TzbSecuredProxyRef& aProxy) {
  // What is let go here may be the last hold of a removed proxy, whose
  // destructor takes the lock: never let go while holding it.
  aProxy.reset();
  // Declared outside the locked block, so that if this turns out to be the last reference, the
  // proxy is destroyed after the lock is released.
  TzbSecuredProxyRef found;
  {
    std::lock_guard<std::mutex> guard(gProxiesLock);
    const auto& proxies = LiveProxies();
    const auto it = proxies.find(aID);
    if (it != proxies.end()) found = it->second.lock();
  }
  // A proxy whose Terminate has begun counts as gone, even while others still hold it.
  if (!found || !found->bscpAlive.load()) return zbErr::LostCommunication;
  aProxy = std::move(found);
  return 0;
}

TzbBaseSecuredConnectionProxy* TzbBaseSecuredConnectionProxy::Current() noexcept { return tCurrentProxy; }

// Scopes nest: the earlier proxy is kept and put back by the destructor, so handling a packet of
// one tunnel inside another returns to the outer one. The scope must end on the thread that began
// it.
TzbBaseSecuredConnectionProxy::TCurrentScope::TCurrentScope(TzbBaseSecuredConnectionProxy* aProxy) noexcept
    : csPrevious(tCurrentProxy) {
  tCurrentProxy = aProxy;
}

TzbBaseSecuredConnectionProxy::TCurrentScope::~TCurrentScope() { tCurrentProxy = csPrevious; }

namespace {
// A fresh id, never 0, unique among the live proxies.
uint32_t IssueProxyID(const TzbSecuredProxyRef& aProxy) {
  std::lock_guard<std::mutex> guard(gProxiesLock);
  auto& proxies = LiveProxies();
  for (;;) {
    // The counter wraps: after 4294967295 comes 0, which is skipped because it stands for no id.
    // An id still held by a living proxy is skipped too, while an expired entry is simply
    // overwritten. Finding and storing happen under one lock, so two threads cannot take the same
    // id.
    const uint32_t id = ++gLastProxyID;
    if (id == 0) continue;
    const auto it = proxies.find(id);
    if (it != proxies.end() && !it->second.expired()) continue;
    proxies[id] = aProxy;
    return id;
  }
}
}  // namespace

// The listener's half of a new tunnel, with no real session yet: bscpSessionID stays 0 until the
// logon. Mode, source and address are set before the id is issued, because from then on other
// threads can find the proxy. The proxy must already be owned by a shared pointer, which
// shared_from_this needs.
void TzbBaseSecuredConnectionProxy::CreateListener(TzbBaseTransport* aSource, const std::string& aConnectedFrom,
                                                   TzbSessionID& aSessionID) {
  bscpMode = zbtmListen;
  bscpSourceTransport = aSource;
  bscpConnectedFrom = aConnectedFrom;
  bscpID = IssueProxyID(shared_from_this());
  AfterSetup();
  if (!bscpTransport->Link(shared_from_this())) bscpTransport->zbcRaiseError(zbErr::LostCommunication);
  // The carrier uses the proxy id as its session id and sends it back with each packet, which is
  // how bstProcess finds the proxy.
  aSessionID = bscpID;
}

// The order and types here are the tunnel logon's format: user, password, timeout, client version.
// Logon reads them in the same order, so both must change together.
void TzbBaseSecuredConnectionProxy::WriteLogon(TStream& aStream, const std::string& aUserName,
                                               const std::string& aPassword, uint32_t aTimeOut,
                                               int32_t aClientVersion) {
  TzbWriter writer(aStream);
  writer.WriteWideString(zbUtf8ToUtf16(aUserName));
  writer.WriteWideString(zbUtf8ToUtf16(aPassword));
  writer.WriteInteger(static_cast<int32_t>(aTimeOut));
  writer.WriteInteger(aClientVersion);
  // The writer buffers; without the flush the caller could take the stream's memory and size
  // before the last fields are in it.
  writer.FlushBuffer();
}

// Opens two sessions in turn: the carrier's, under the fixed user name and the tunnel password,
// and then the real one, whose user and password travel inside the tunnel. Failures are raised,
// and EstablishConnection then terminates the proxy, which closes the carrier session if there was
// one.
void TzbBaseSecuredConnectionProxy::CreateSender(const std::string& aUserName, const std::string& aPassword,
                                                 uint32_t aTimeOut, int32_t aClientVersion, int32_t& aServerVersion,
                                                 TzbSessionID& aSessionID) {
  bscpMode = zbtmSend;
  bscpClientVersion = aClientVersion;
  bscpID = IssueProxyID(shared_from_this());
  TzbBaseTransport* inner = bscpTransport->Transport();
  if (!inner) bscpTransport->zbcRaiseError(zbErr::LostCommunication);
  int32_t carrierVersion = 0;
  TzbSessionID carrierSession = 0;
  const uint32_t result = inner->EstablishConnection(0, zbSecuredUserName, bscpTransport->TunnelPassword(), aTimeOut,
                                                     aClientVersion, carrierVersion, carrierSession);
  if (result != 0) bscpTransport->zbcRaiseError(result);
  // Stored before the logon is sent, because Request answers LostCommunication while this is 0. It
  // also gives Terminate the session to close if a later step fails.
  bscpSessionID.store(carrierSession);

  AfterSetup();
  TzbMemoryStream stream;
  WriteLogon(stream, aUserName, aPassword, aTimeOut, aClientVersion);
  TLogonReply reply;
  // Message 0 is the tunnel logon. The reply is read straight after, so the callback must have run
  // when Request returns.
  Request(0, 0, aTimeOut, stream.Memory(), static_cast<int32_t>(stream.Size()), LogonReplied, &reply);
  if (reply.Result != 0) bscpTransport->zbcRaiseError(reply.Result);
  bscpServerVersion = reply.ServerVersion;
  aServerVersion = reply.ServerVersion;
  // Both ends must be new enough; one older end switches this off for the tunnel.
  bscpExceptionMessageSupported =
      bscpClientVersion >= zbSecuredTextVersion && bscpServerVersion >= zbSecuredTextVersion;
  if (!bscpTransport->Link(shared_from_this())) bscpTransport->zbcRaiseError(zbErr::LostCommunication);
  // The caller works with the proxy id, while packets from the carrier arrive under the carrier's
  // session id. The mapping on the next line lets bstProcess get from the latter to the proxy.
  aSessionID = bscpID;
  bscpTransport->MapSession(bscpSessionID.load(), shared_from_this());
}

// A listener answers through the transport the tunnel came in on; a sender uses the inner
// transport it was given.
TzbBaseTransport* TzbBaseSecuredConnectionProxy::Carrier() const noexcept {
  return bscpMode == zbtmListen ? bscpSourceTransport : bscpTransport->Transport();
}

// bscpSessionID means different things in the two modes. On a listener with proxy id 7 and real
// session 41, the carrier knows the tunnel as 7. On a sender the stored value is the carrier's own
// session id.
TzbSessionID TzbBaseSecuredConnectionProxy::CarrierSession() const noexcept {
  return bscpMode == zbtmListen ? bscpID : bscpSessionID.load();
}

void TzbBaseSecuredConnectionProxy::Post(TzbMsgID aMsgID, TzbThreadPriority aPriority, const void* aData,
                                         int32_t aDataLen, uint32_t aTimeOut) {
  // Without a session, before the logon or after Terminate, the post is dropped.
  if (bscpSessionID.load() == 0) return;
  SendPost(Carrier(), CarrierSession(), aPriority, aMsgID, aData, aDataLen, aTimeOut);
}

void TzbBaseSecuredConnectionProxy::Request(TzbMsgID aMsgID, TzbThreadPriority aPriority, uint32_t aTimeOut,
                                            const void* aData, int32_t aDataLen, TzbReplyCallback aCallback,
                                            void* aCookie) {
  if (bscpSessionID.load() == 0) {
    // The callback still gets its one call, so a caller that waits for the reply is not left
    // without an answer.
    if (aCallback) aCallback(aMsgID, zbErr::LostCommunication, nullptr, 0, aCookie);
    return;
  }
  SendRequest(Carrier(), CarrierSession(), aPriority, aMsgID, aTimeOut, aData, aDataLen, aCallback, aCookie);
}

void TzbBaseSecuredConnectionProxy::Reply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aDataLen) {
  // Unlike Post and Request this does not test the session id: the answer to a refused logon has
  // to go out while it is still 0.
  SendReply(Carrier(), aMsgID, aErrorCode, aData, aDataLen);
}

TzbIntf<IzbInternalSessionCallback> TzbBaseSecuredConnectionProxy::GetSessionCallback() {
  std::lock_guard<std::mutex> guard(bscpCallbackLock);
  // Made on first use and kept. Terminate clears bscpAlive before it takes this lock, so a
  // callback is either made in time to be disconnected there or not made at all. The callback
  // refers back weakly; a strong reference would make a cycle that keeps both alive.
  if (!bscpSessionCallback && bscpAlive.load())
    bscpSessionCallback = TzbIntf<IzbInternalSessionCallback>(
        static_cast<IzbInternalSessionCallback*>(zbNew<TzbSecuredConnectionCallback>(weak_from_this())));
  return bscpSessionCallback;
}

void TzbBaseSecuredConnectionProxy::HandleMessage(TzbMsgID aMsgID, const void* aData, int32_t aDataLen,
                                                  bool aIsRequest) {
  if (aMsgID == 0) {
    // The tunnel logon: once, in a request, on a proxy of a listener.
    if (!aIsRequest || bscpMode != zbtmListen || bscpSessionID.load() != 0) return;
    // One at a time: a second logon in flight would open a second real
    // session and lose the first.
    if (bscpLoggingOn.exchange(true)) return;
    // The answer goes back in the carrier's request, on this worker: a
    // logon from an address whose failures repeat is refused unchecked
    // until its turn comes, which no worker waits for.
    if (!bscpTransport->bstLogonThrottle.TakeTurn(TzbLogonThrottle::AddressOf(bscpConnectedFrom))) {
      // Gives the logon turn back, so that a later attempt on this tunnel can be checked.
      bscpLoggingOn.store(false);
      uint8_t version[4];
      zbPutUInt32(version, static_cast<uint32_t>(zbVersionNumber));
      // The throttled answer has the same form as any other refusal, an error code with the 4-byte
      // version, so the client's LogonReplied accepts it as the tunnel's own.
      Reply(0, zbErr::UnknownUserOrPassword, version, 4);
      return;
    }
    return Logon(aData, aDataLen);
  }
  TzbDataMessage msg;
  msg.dmMsg = aMsgID;
  // The message goes on under the session id stored in the proxy: on a listener, one that arrived
  // for proxy 7 continues as session 41, say.
  msg.dmSessionID = bscpSessionID.load();
  // A length of zero or less is passed on as no data, a null pointer with length 0. The cast
  // removes const because the message struct has a plain pointer.
  msg.dmData = aDataLen > 0 ? const_cast<void*>(aData) : nullptr;
  msg.dmDataLen = aDataLen > 0 ? aDataLen : 0;
  bscpTransport->btProcessMessage(msg);
}

void TzbBaseSecuredConnectionProxy::Logon(const void* aData, int32_t aDataLen) {
  {
    TzbDataMessage logon;
    logon.dmData = const_cast<void*>(aData);
    logon.dmDataLen = aDataLen;
    std::string user, password;
    int32_t timeOut = 0;
    uint32_t result = 0;
    TzbSessionID session = 0;
    int32_t serverVersion = zbVersionNumber;
    // Reading the fields is inside the try as well, so a short or garbled logon becomes an error
    // code and is answered like any other failed one.
    try {
      TzbDataMessageReader reader(logon);
      user = zbUtf16ToUtf8(reader.ReadWideString());
      password = zbUtf16ToUtf8(reader.ReadWideString());
      timeOut = reader.ReadInteger();
      bscpClientVersion = reader.ReadInteger();
      result = bscpTransport->btAddSession(user, password, bscpConnectedFrom, static_cast<uint32_t>(timeOut),
                                           bscpClientVersion, session, serverVersion);
    } catch (...) {
      result = zbConvertException(std::current_exception());
    }
    // The failure is counted against the address the connection came from, the same key that
    // TakeTurn is asked with before a logon is checked.
    if (zbLogonFailed(result, session, user))
      bscpTransport->bstLogonThrottle.Failed(
          TzbLogonThrottle::AddressOf(bscpConnectedFrom), user,
          [this](const std::string& aText) { bscpTransport->lcSecurityWarning("Tunnel: " + aText); });
    bscpServerVersion = serverVersion;
    if (result == 0) {
      // Mapped before the id is stored. Terminate takes the stored id and then unmaps it, so with
      // the steps the other way round it could unmap first and leave an entry behind for a closed
      // session.
      bscpTransport->MapSession(session, shared_from_this());
      bscpSessionID.store(session);
      // A termination that ran meanwhile found no session to close: unless
      // it saw this one after all, the logon closes it itself.
      if (!bscpAlive.load()) {
        // The exchange settles who closes the session: whichever of Terminate and this logon swaps
        // the id out does it, and the other sees 0.
        if (bscpSessionID.exchange(0) == session) {
          try {
            bscpTransport->btRemoveSession(session);
          } catch (...) {
            zbConvertException(std::current_exception(), bscpTransport->SecuredLog(), bscpTransport);
          }
          bscpTransport->UnmapSession(session);
        }
        result = zbErr::LostCommunication;
      }
    } else {
      // Only a failure gives the turn back. After a successful logon the flag stays set, which
      // keeps a second logon out even when Terminate has set the session id to 0 again.
      bscpLoggingOn.store(false);
    }
    bscpExceptionMessageSupported =
        bscpClientVersion >= zbSecuredTextVersion && bscpServerVersion >= zbSecuredTextVersion;
    uint8_t version[4];
    zbPutUInt32(version, static_cast<uint32_t>(bscpServerVersion));
    // Sent last, when the session is stored and mapped, so the client's first message after the
    // reply finds it ready. On failure the version still goes along, because the client tells a
    // tunnel answer by its 4 bytes.
    Reply(0, result, version, 4);
  }
}

// Can be called more than once: the callback and the session id are each taken out in one step, so
// a later call finds nothing to do. It does not touch the transport's list; Free and scStopping
// unlink the proxy first.
void TzbBaseSecuredConnectionProxy::Terminate() {
  // Cleared first, so that LookupByID stops finding the proxy, no new callback is made, and a
  // logon in progress learns that it came too late.
  bscpAlive.store(false);
  TzbIntf<IzbInternalSessionCallback> callback;
  {
    std::lock_guard<std::mutex> guard(bscpCallbackLock);
    callback = std::move(bscpSessionCallback);
  }
  if (callback) {
    // A notifier that throws must not keep the session below from being closed.
    try {
      callback->Disconnect();
    } catch (...) {
    }
  }
  const TzbSessionID session = bscpSessionID.exchange(0);
  if (session == 0) return;
  // The tunnel goes either way; what closing its session raised is the
  // caller's to report.
  std::exception_ptr failure;
  try {
    // A listener closes the real session in its own transport; a sender closes the session it
    // opened on the carrier.
    if (bscpMode == zbtmListen)
      bscpTransport->btRemoveSession(session);
    else if (TzbBaseTransport* inner = bscpTransport->Transport())
      inner->TerminateConnection(0, session, 10000);
  } catch (...) {
    failure = std::current_exception();
  }
  // Unmapped even when closing failed, and only then is the failure raised again, so no entry is
  // left for a tunnel that has ended.
  bscpTransport->UnmapSession(session);
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// TzbBaseSecuredTransport

IzbLogWriter* TzbBaseSecuredTransport::SecuredLog() { return GetEventLogEnabled() ? EventLog() : nullptr; }

TzbBaseSecuredTransport::TzbBaseSecuredTransport(TComponent* aOwner)
    : TzbBaseTransportWrapper(aOwner), bstConnectionProxiesPortal(zbNew<TzbInternalReadWritePortal>()) {
  SetDisplayCategory(DisplayCategory() + ",Secured");
}

TzbBaseSecuredTransport::~TzbBaseSecuredTransport() {
  // An exception leaving a destructor would end the process, so a failed stop is swallowed.
  try {
    SetActive(false);
  } catch (...) {
  }
  SetTransport(nullptr);
}

void TzbBaseSecuredTransport::SetTransport(TzbBaseTransport* aValue) {
  // Setting the same carrier again is accepted while active; a change needs the component stopped.
  // The link made below brings the notice of the carrier's destruction to zbcNotification.
  if (aValue == bstTransport) return;
  scCheckInactive();
  if (bstTransport) zbcUnlinkComponent(bstTransport);
  bstTransport = aValue;
  if (bstTransport) zbcLinkComponent(bstTransport);
}

void TzbBaseSecuredTransport::SetTunnelPassword(const std::string& aValue) {
  // An unchanged password passes without the check, so loading a configuration that repeats it
  // does not fail on an active component.
  if (aValue == bstTunnelPassword) return;
  scCheckInactive();
  bstTunnelPassword = aValue;
}

// False means the transport is not accepting tunnels, and the callers turn that into
// LostCommunication. Once linked, the list keeps the proxy alive.
bool TzbBaseSecuredTransport::Link(const TzbSecuredProxyRef& aProxy) {
  TWriteSection guard(*bstConnectionProxiesPortal);
  // A proxy made while the transport stops would outlive the stop's sweep.
  if (!bstLinking) return false;
  // Forward links own and back links are plain pointers: the head holds the first proxy, each
  // proxy the next. Shared pointers in both directions would keep neighbours alive forever.
  aProxy->bscpTransportNext.reset();
  aProxy->bscpTransportPrev = bstConnectionProxiesTail;
  if (bstConnectionProxiesTail)
    bstConnectionProxiesTail->bscpTransportNext = aProxy;
  else
    bstConnectionProxiesHead = aProxy;
  bstConnectionProxiesTail = aProxy.get();
  ++bstConnectionProxiesCount;
  return true;
}

// The caller must hold the write section. False means the proxy belongs elsewhere or is not in the
// list, which makes a second removal harmless.
bool TzbBaseSecuredTransport::Unlink(TzbBaseSecuredConnectionProxy* aProxy) {
  if (aProxy->bscpTransport != this) return false;
  // No predecessor and not the head: not linked at all.
  if (!aProxy->bscpTransportPrev && bstConnectionProxiesHead.get() != aProxy) return false;
  // Held until the neighbours are mended: the forward link may be the last
  // reference.
  TzbSecuredProxyRef self = aProxy->shared_from_this();
  // Taking B out of A, B, C: C moves into next, C's back link becomes A, and A's forward link
  // becomes C. At either end the head or the tail takes the neighbour's part.
  TzbSecuredProxyRef next = std::move(aProxy->bscpTransportNext);
  if (next)
    next->bscpTransportPrev = aProxy->bscpTransportPrev;
  else
    bstConnectionProxiesTail = aProxy->bscpTransportPrev;
  if (aProxy->bscpTransportPrev)
    aProxy->bscpTransportPrev->bscpTransportNext = std::move(next);
  else
    bstConnectionProxiesHead = std::move(next);
  // Cleared so that the test at the top recognises the proxy as unlinked next time.
  aProxy->bscpTransportPrev = nullptr;
  --bstConnectionProxiesCount;
  return true;
}

// Of several threads freeing one proxy, the one whose Unlink succeeds terminates it and the others
// get false. Terminate runs outside the section because it closes sessions and runs notifiers,
// which may need the list themselves. What it raises reaches the caller, with the proxy already
// unlinked.
bool TzbBaseSecuredTransport::Free(const TzbSecuredProxyRef& aProxy) {
  {
    TWriteSection guard(*bstConnectionProxiesPortal);
    if (!Unlink(aProxy.get())) return false;
  }
  aProxy->Terminate();
  return true;
}

// The key is the real session id on a listener and the carrier's session id on a sender. The entry
// is weak; the list does the owning.
void TzbBaseSecuredTransport::MapSession(TzbSessionID aSessionID, const TzbSecuredProxyRef& aProxy) {
  std::lock_guard<std::mutex> guard(bstIncomingConnectionsByID.Lock);
  bstIncomingConnectionsByID.Items[aSessionID] = aProxy;
}

void TzbBaseSecuredTransport::UnmapSession(TzbSessionID aSessionID) {
  std::lock_guard<std::mutex> guard(bstIncomingConnectionsByID.Lock);
  bstIncomingConnectionsByID.Items.erase(aSessionID);
}

// Null for an unknown id and for an entry whose proxy has been destroyed.
TzbSecuredProxyRef TzbBaseSecuredTransport::FindSession(TzbSessionID aSessionID) {
  std::lock_guard<std::mutex> guard(bstIncomingConnectionsByID.Lock);
  const auto& items = bstIncomingConnectionsByID.Items;
  const auto it = items.find(aSessionID);
  return it == items.end() ? nullptr : it->second.lock();
}

// Counts linked proxies, so on a listener it includes tunnels that have not logged on yet.
// SessionCount below counts mapped sessions instead.
int32_t TzbBaseSecuredTransport::ConnectionCount() {
  TReadSection guard(*bstConnectionProxiesPortal);
  return bstConnectionProxiesCount;
}

void TzbBaseSecuredTransport::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBaseTransportWrapper::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("TunnelPassword", zbstPasswordString,
                                                    Variant(std::string(zbDefaultTunnelPassword)), "TunnelPassword"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("FailedLogonDelay", zbstBoolean, Variant("true"),
                                                    "FailedLogonDelay"));
}

void TzbBaseSecuredTransport::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseTransportWrapper::LoadConfig(aConfig);
  // The current password is passed as the fallback, so a configuration without this setting
  // changes nothing.
  SetTunnelPassword(VarToStr(aConfig.GetValue("TunnelPassword", Variant(bstTunnelPassword))));
  const Variant delay = aConfig.GetValue("FailedLogonDelay", Variant(FailedLogonDelay()));
  // Text that is not a Boolean is reported as an invalid parameter, with the setting's name and
  // the text found. The password above has been applied by then.
  try {
    SetFailedLogonDelay(delay.AsBoolean());
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a Boolean: \"%s\"",
                     {"FailedLogonDelay", VarToStr(delay)});
  }
}

void TzbBaseSecuredTransport::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBaseTransportWrapper::SaveConfig(aConfig);
  aConfig.SetValue("TunnelPassword", Variant(bstTunnelPassword));
  aConfig.SetValue("FailedLogonDelay", Variant(FailedLogonDelay()));
}

void TzbBaseSecuredTransport::GetStatsCaptions(TStringList& aList) {
  TzbBaseTransportWrapper::GetStatsCaptions(aList);
  aList.Add("Total Connections");
}

void TzbBaseSecuredTransport::GetStatsValues(TStringList& aList) {
  TzbBaseTransportWrapper::GetStatsValues(aList);
  // The caption "Total Connections" stands for the mapped sessions, and the values must be added
  // in the same order as the captions.
  aList.Add(zbFormatCount(SessionCount()));
}

int32_t TzbBaseSecuredTransport::SessionCount() {
  std::lock_guard<std::mutex> guard(bstIncomingConnectionsByID.Lock);
  return static_cast<int32_t>(bstIncomingConnectionsByID.Items.size());
}

// Gives a new carrier session its proxy. Failures, a wrong mode included, come back as a code and
// are not thrown to the carrier.
uint32_t TzbBaseSecuredTransport::bstAddSession(TzbBaseTransport* aSource, const std::string& aConnectedFrom,
                                                uint32_t, int32_t aClientVersion, TzbSessionID& aSessionID,
                                                int32_t& aServerVersion) {
  aServerVersion = zbVersionNumber;
  try {
    if (Mode() != zbtmListen)
      return EzbBaseException::zbSetMessage(zbErr::NotSupported, "bstAddSession is supported by %s only in listen mode",
                                            {ClassName()});
    // NewProxy's reference is a temporary; after this line the list holds the proxy. If
    // CreateListener raises before linking, the proxy goes with the temporary.
    NewProxy()->CreateListener(aSource, aConnectedFrom, aSessionID);
    return 0;
  } catch (...) {
    // The lower of the two versions is passed: a client at 5 and a server at 7 gives 5.
    return zbConvertException(std::current_exception(), SecuredLog(), this,
                              std::min(aClientVersion, zbVersionNumber));
  }
}

uint32_t TzbBaseSecuredTransport::bstRemoveSession(TzbBaseTransport* aSource, TzbSessionID aSessionID) {
  try {
    TzbSecuredProxyRef proxy;
    // Ids are unique in the process, not in a transport, so a found proxy must also be checked for
    // belonging here.
    if (TzbBaseSecuredConnectionProxy::LookupByID(aSessionID, proxy) != 0 || proxy->Transport() != this)
      return zbErr::LostCommunication;
    // Another carrier cannot end this tunnel, even with the right id.
    if (proxy->SourceTransport() != aSource)
      return zbErr::InvalidHandle;
    // False when another thread has unlinked the proxy in the meantime; that thread also
    // terminates it.
    if (!Free(proxy)) return zbErr::LostCommunication;
    return 0;
  } catch (...) {
    return zbConvertException(std::current_exception(), SecuredLog(), this);
  }
}

void TzbBaseSecuredTransport::bstProcess(TzbDataMessage& aMsg) {
  TzbSecuredProxyRef proxy;
  // The carrier that delivers the packet on this thread. On a listener it must be the one the
  // tunnel was opened on.
  TzbBaseTransport* carrier = TzbBaseTransport::CurrentTransport();
  if (Mode() == zbtmListen) {
    // By the proxy id alone; a proxy of another carrier (or of another
    // secured transport) is as unknown as a missing one.
    if (TzbBaseSecuredConnectionProxy::LookupByID(aMsg.dmSessionID, proxy) == 0 &&
        (proxy->Transport() != this || proxy->SourceTransport() != carrier))
      proxy.reset();
  } else {
    // On a sender the packet carries the carrier's session id, which CreateSender mapped to the
    // proxy.
    proxy = FindSession(aMsg.dmSessionID);
  }
  if (!proxy) {
    // There is no proxy to answer through, so the reply goes straight over the current transport.
    TzbBaseTransport::Reply(aMsg.dmMsg, zbErr::LostCommunication, nullptr, 0);
    return;
  }
  // Until the tunnel logon a packet gets no more room than a message before
  // a logon on the carrier would: a larger one ends the tunnel.
  if (Mode() == zbtmListen && proxy->SessionID() == 0) {
    // The cast gives null for a carrier that is not pooled, and the default limit applies then.
    auto* pooled = dynamic_cast<TzbBasePooledTransport*>(carrier);
    const uint64_t limit = pooled ? pooled->MaxLogonMessageSize() : zbptDefaultMaxLogonMessageSize;
    // The sign is tested before the cast, which would turn -1 into a huge positive number. A
    // packet of exactly the limit still passes.
    if (aMsg.dmDataLen < 0 || static_cast<uint64_t>(aMsg.dmDataLen) > limit) {
      const uint32_t code = EzbBaseException::zbSetMessage(
          zbErr::InvalidParameter, "A tunnel packet of %d bytes before the tunnel logon exceeds %d bytes",
          {static_cast<int64_t>(aMsg.dmDataLen), static_cast<int64_t>(limit)});
      // The refusal is sent before the tunnel is freed, and what freeing raises is logged, since
      // the carrier has had its answer.
      TzbBaseTransport::Reply(aMsg.dmMsg, code, nullptr, 0);
      try {
        Free(proxy);
      } catch (...) {
        zbConvertException(std::current_exception(), SecuredLog(), this);
      }
      return;
    }
  }
  // The local reference keeps the proxy in memory until the packet is done, even if the tunnel is
  // freed while it is handled.
  proxy->ProcessPacket(aMsg);
}

void TzbBaseSecuredTransport::CheckServing() {
  // Serving begins at the end of scStarting and ends at the start of scStopping, so calls made
  // while the component starts or stops are refused.
  if (Serving()) return;
  // A designer starts the component on demand.
  if (HasState(csDesigning | csUpdating)) return scCheckStarted();
  zbcRaiseErrorRes("This component must be started when performing this operation.");
}

uint32_t TzbBaseSecuredTransport::EstablishConnection(TzbTransportID aTransportID, const std::string& aUserName,
                                                      const std::string& aPassword, uint32_t aTimeOut,
                                                      int32_t aClientVersion, int32_t& aServerVersion,
                                                      TzbSessionID& aSessionID) {
  try {
    // Inside the try, so that a component that is not started gives an error code here.
    // TerminateConnection makes the same check outside one and raises.
    CheckServing();
    if (aTransportID != 0 || Mode() != zbtmSend) return zbErr::LostCommunication;
    TzbSecuredProxyRef proxy = NewProxy();
    try {
      proxy->CreateSender(aUserName, aPassword, aTimeOut, aClientVersion, aServerVersion, aSessionID);
    } catch (...) {
      // The carrying session, when there is one, goes with the proxy; the
      // logon's failure is the one reported.
      try {
        // Free works when the failure came after linking. Before that the proxy is not in the
        // list, Free returns false, and Terminate is called directly to close the carrier session.
        if (!Free(proxy)) proxy->Terminate();
      } catch (...) {
      }
      // Raises the logon's exception again; the inner handler has already finished with its own.
      throw;
    }
    return 0;
  } catch (...) {
    return zbConvertException(std::current_exception(), SecuredLog(), this,
                              std::min(aClientVersion, zbVersionNumber));
  }
}

// Two kinds of id meet here. On a listener with transport id 0 the id is a real session; otherwise
// it is a proxy id, which EstablishConnection hands out on a sender. A nonzero transport id is
// refused in both modes.
uint32_t TzbBaseSecuredTransport::FindProxy(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                            TzbSecuredProxyRef& aProxy) {
  aProxy.reset();
  if (Mode() == zbtmListen && aTransportID == 0) {
    // A real session id: the session map, then the proxy must still live.
    TzbSecuredProxyRef mapped = FindSession(aSessionID);
    // The lookup by proxy id adds the test that the proxy is still alive, and fills aProxy.
    if (!mapped || TzbBaseSecuredConnectionProxy::LookupByID(mapped->ID(), aProxy) != 0)
      return zbErr::LostCommunication;
    return 0;
  }
  if (aTransportID != 0 || TzbBaseSecuredConnectionProxy::LookupByID(aSessionID, aProxy) != 0 ||
      aProxy->Transport() != this) {
    // The lookup may have filled aProxy with a proxy of another transport, which must not reach
    // the caller along with an error.
    aProxy.reset();
    return zbErr::LostCommunication;
  }
  return 0;
}

void TzbBaseSecuredTransport::Request(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                      TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, uint32_t aTimeOut,
                                      const void* aRequestData, int32_t aRequestDataLen,
                                      TzbReplyCallback aReplyCallback, void* aReplyCookie) {
  uint32_t error = 0;
  try {
    TzbSecuredProxyRef proxy;
    error = FindProxy(aTransportID, aSessionID, proxy);
    if (error == 0) {
      // From here the proxy sees to the callback, so the method returns at once; falling through
      // would call it twice.
      proxy->Request(aMsgID, aThreadPriority, aTimeOut, aRequestData, aRequestDataLen, aReplyCallback,
                     aReplyCookie);
      return;
    }
  } catch (...) {
    error = zbConvertException(std::current_exception(), SecuredLog(), this);
  }
  // Reached when no proxy was found or something was raised. The caller gets the error through the
  // callback, as there is no return value.
  if (aReplyCallback) aReplyCallback(aMsgID, error, nullptr, 0, aReplyCookie);
}

void TzbBaseSecuredTransport::Post(TzbTransportID aTransportID, TzbSessionID aSessionID,
                                   TzbThreadPriority aThreadPriority, TzbMsgID aMsgID, const void* aRequestData,
                                   int32_t aRequestDataLen, uint32_t aTimeOut) {
  try {
    TzbSecuredProxyRef proxy;
    // An unknown session is ignored and an exception is logged, because a post has no way to
    // report either.
    if (FindProxy(aTransportID, aSessionID, proxy) == 0)
      proxy->Post(aMsgID, aThreadPriority, aRequestData, aRequestDataLen, aTimeOut);
  } catch (...) {
    zbConvertException(std::current_exception(), SecuredLog(), this);
  }
}

void TzbBaseSecuredTransport::Broadcast(TzbMsgID, TzbThreadPriority, const void*, int32_t, uint32_t) {
  zbcRaiseErrorRes(zbErr::NotSupported, "%s is not supported by %s", {std::string("Broadcast"), ClassName()});
}

void TzbBaseSecuredTransport::TerminateConnection(TzbTransportID aTransportID, TzbSessionID aSessionID, uint32_t) {
  // Outside the try, so calling this on a stopped component raises, while an unknown id below is
  // passed over silently.
  CheckServing();
  TzbSecuredProxyRef proxy;
  if (aTransportID != 0 || TzbBaseSecuredConnectionProxy::LookupByID(aSessionID, proxy) != 0 ||
      proxy->Transport() != this)
    return;
  try {
    Free(proxy);
  } catch (...) {
    zbConvertException(std::current_exception(), SecuredLog(), this);
  }
}

void TzbBaseSecuredTransport::GetServerNames(TStringList& aList, uint32_t) {
  aList.Clear();
  // A tunnel has a single fixed name, so the list is filled without asking the network; without a
  // carrier it stays empty.
  if (bstTransport) aList.Add("Tunnel");
}

TzbIntf<IzbActiveBroadcast> TzbBaseSecuredTransport::BeginBroadcast(IzbBroadcastReplyHandler* aHandler, uint32_t) {
  // The one reply is delivered during this call, before the caller has the returned broadcast
  // object, so the handler must be ready for it. The object returned has nothing further to
  // deliver.
  if (bstTransport && aHandler) {
    TzbIntf<IzbBroadcastReply> reply(zbNew<TzbBroadcastReply>("Tunnel", TGUID{}, 0));
    aHandler->ReplyReceived(reply.Get());
  }
  return TzbIntf<IzbActiveBroadcast>(zbNew<TzbNullActiveBroadcast>());
}

void TzbBaseSecuredTransport::btReply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData,
                                      int32_t aReplyDataLen) {
  // The reply belongs to the tunnel whose packet this thread is handling. On a thread without a
  // current proxy it is dropped.
  if (TzbBaseSecuredConnectionProxy* proxy = TzbBaseSecuredConnectionProxy::Current())
    proxy->Reply(aMsgID, aErrorCode, aReplyData, aReplyDataLen);
}

TzbIntf<IInterface> TzbBaseSecuredTransport::btGetSessionCallback() {
  TzbBaseSecuredConnectionProxy* proxy = TzbBaseSecuredConnectionProxy::Current();
  // Null outside a packet. Inside one the result may be null as well, when the proxy was
  // terminated before a callback was made.
  if (!proxy) return nullptr;
  TzbIntf<IzbInternalSessionCallback> callback = proxy->GetSessionCallback();
  return TzbIntf<IInterface>(callback.Get());
}

void TzbBaseSecuredTransport::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseTransportWrapper::zbcNotification(aSender, aOp, aParam);
  // Only the destruction of the carrier matters here. The stop comes first, while the carrier is
  // still known, so that tunnels can be closed through it.
  if (aOp != zbnoDestroying || !aSender || aSender != bstTransport) return;
  try {
    SetActive(false);
  } catch (...) {
  }
  // Cleared directly: SetTransport would check for an inactive component and unlink from a carrier
  // that is already going away.
  bstTransport = nullptr;
}

void TzbBaseSecuredTransport::scInitializing() {
  // Fills in the server name before the base class initializes. A name already set is kept, except
  // on a sender without a carrier, where it is cleared.
  if (Mode() == zbtmListen) {
    if (ServerName().empty()) SetServerNameRuntime("Tunnel");
  } else if (!bstTransport) {
    SetServerNameRuntime("");
  } else if (ServerName().empty()) {
    // Discovery through a tunnel finds only "Tunnel": take it without asking.
    SetServerNameRuntime("Tunnel");
  }
  TzbBaseTransportWrapper::scInitializing();
}

void TzbBaseSecuredTransport::scStarting() {
  {
    TWriteSection guard(*bstConnectionProxiesPortal);
    // Opened before the base class starts, so a tunnel that arrives during the start can be
    // linked. bstServing follows after it, and stays false if the base start raises.
    bstLinking = true;
  }
  TzbBaseTransportWrapper::scStarting();
  bstServing.store(true);
  // A published secret lets anybody who reaches the carrier forge packets.
  if (UsesBuiltInSecret())
    lcSecurityWarning("The secured transport uses a built-in secret (TunnelPassword or an empty Key); set your own");
}

void TzbBaseSecuredTransport::scStopping() {
  // From the tail, newest first; each tunnel closes the session it carried.
  // No proxy is linked from here on.
  bstServing.store(false);
  // One proxy per pass, unlinked inside the section and terminated outside it. A tunnel that
  // another thread frees meanwhile has left the list and is not seen here.
  for (;;) {
    TzbSecuredProxyRef proxy;
    {
      TWriteSection guard(*bstConnectionProxiesPortal);
      // Set in the same section in which the tail is tested. Link tests it under the write section
      // too, so once the list is found empty no proxy can be added behind the sweep.
      bstLinking = false;
      if (!bstConnectionProxiesTail) break;
      proxy = bstConnectionProxiesTail->shared_from_this();
      Unlink(proxy.get());
    }
    try {
      // An exception from one tunnel is logged and the loop goes on, so the others are still
      // closed.
      proxy->Terminate();
    } catch (...) {
      zbConvertException(std::current_exception(), SecuredLog(), this);
    }
  }
  {
    std::lock_guard<std::mutex> guard(bstIncomingConnectionsByID.Lock);
    // Drops what is still mapped once the tunnels are terminated, so a later start begins with an
    // empty map and SessionCount at 0.
    bstIncomingConnectionsByID.Items.clear();
  }
  TzbBaseTransportWrapper::scStopping();
}

bool TzbBaseSecuredTransport::scDependsOn(TzbStateComponent* aOther) {
  // The carrier counts as a dependency of its own, since the tunnels run over it; other components
  // are left to the base class.
  if (aOther && aOther == bstTransport) return true;
  return TzbBaseTransportWrapper::scDependsOn(aOther);
}
