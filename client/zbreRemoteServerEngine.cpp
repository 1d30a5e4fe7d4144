// The remote engine, the session's creation and destruction and its request
// path.

#include "client/zbreRemoteServerEngine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllComponent.h"
#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllStreams.h"

namespace {

TzbRemoteObjectMakers& Makers() {
  static TzbRemoteObjectMakers sMakers;
  return sMakers;
}

struct TRemoteServerEngineUnit {
  TRemoteServerEngineUnit() { TzbRegisterableComponent::zbcRegister<TzbRemoteServerEngine>(); }
  ~TRemoteServerEngineUnit() {
    try {
      TzbRegisterableComponent::zbcUnregister<TzbRemoteServerEngine>();
    } catch (...) {
    }
  }
} sRemoteServerEngineUnit;

}  // namespace

void zbSetRemoteObjectMakers(const TzbRemoteObjectMakers& aMakers) { Makers() = aMakers; }
const TzbRemoteObjectMakers& zbRemoteObjectMakers() { return Makers(); }

void zbreReplySizeViolation(TzbMsgID aMsgID, uint32_t aExpected, uint32_t aGot) {
  throw EAssertionFailed("Assertion failure: the reply to " + std::to_string(aMsgID) + " holds " +
                         std::to_string(aGot) + " bytes instead of " + std::to_string(aExpected));
}

void zbreReplyViolation(TzbMsgID aMsgID, const std::string& aWhat) {
  throw EAssertionFailed("Assertion failure: the reply to " + std::to_string(aMsgID) + " " + aWhat);
}

std::string zbGatherClientInfo() {
  std::string info;
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return info;
  info.assign(path, static_cast<size_t>(length));
  struct stat st {};
  if (::stat(info.c_str(), &st) != 0) return info;
  info += ";Size:" + std::to_string(static_cast<uint32_t>(static_cast<uint64_t>(st.st_size)));
  std::tm local{};
  if (!::localtime_r(&st.st_mtime, &local)) return info;
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  info += ";Date:";
  info += stamp;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return info;
  info += ";Computer:";
  info += host;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return info;
  info += ";User:";
  info += found->pw_name;
  return info;
}

// ---------------------------------------------------------------------------
// TzbRemoteServerEngine

TzbRemoteServerEngine::TzbRemoteServerEngine(TComponent* aOwner) : TzbBaseServerEngine(aOwner) {}

TzbRemoteServerEngine::~TzbRemoteServerEngine() {
  // The sessions go while the transport is still known to them.
  FreeAllSessions();
  if (rseTransport) {
    try {
      zbcUnlinkComponent(rseTransport);
    } catch (...) {
    }
    rseTransport = nullptr;
  }
}

void TzbRemoteServerEngine::SetTransport(TzbBaseTransport* aValue) {
  if (aValue == rseTransport) return;
  scCheckInactive();
  if (rseTransport) zbcUnlinkComponent(rseTransport);
  rseTransport = aValue;
  if (rseTransport) zbcLinkComponent(rseTransport);
}

void TzbRemoteServerEngine::SetCacheAliases(bool aValue) {
  if (aValue == rseCacheAliases.load()) return;
  if (rseCacheAliases.load()) InvalidateAliasCaches();
  rseCacheAliases.store(aValue);
}

void TzbRemoteServerEngine::InvalidateAliasCaches() {
  ForEachSession([](TzbAbstractSession* aSession) {
    if (auto* remote = dynamic_cast<TzbRemoteSession*>(aSession)) remote->InvalidateAliasCache();
  });
}

const TzbServerExceptionClass* TzbRemoteServerEngine::bseExceptionClass() {
  return zbServerExceptionClassOf<EzbRemoteServerEngineException>();
}

// The transport changes only while the engine is inactive, on the thread
// that drives its state, so one read of the field is enough.
TGUID TzbRemoteServerEngine::GetServerGuid() {
  TzbBaseTransport* transport = rseTransport;
  return transport ? transport->ServerGUID() : TGUID{};
}

std::string TzbRemoteServerEngine::GetServerName() {
  TzbBaseTransport* transport = rseTransport;
  return transport ? transport->ServerName() : std::string();
}

uint32_t TzbRemoteServerEngine::SessionOpenEx(TzbAbstractSession*& aSession, const std::string& aUserName,
                                              const std::string& aPassword, const std::string& aConnectedFrom,
                                              uint32_t aTimeout, int32_t aClientVersion) {
  scCheckStarted();
  aSession = nullptr;
  int32_t serverVersion = 0;
  TzbSessionID sessionID = 0;
  const uint32_t result = rseTransport->EstablishConnection(rseTransportID, aUserName, aPassword, aTimeout,
                                                            aClientVersion, serverVersion, sessionID);
  if (result != 0) return result;
  aSession = zbCreateServerObject<TzbRemoteSession>(this, aTimeout, aUserName, aPassword, aConnectedFrom,
                                                    serverVersion, sessionID, aClientVersion);
  return 0;
}

void TzbRemoteServerEngine::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBaseServerEngine::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender || aSender != rseTransport) return;
  try {
    SetActive(false);
  } catch (...) {
  }
  rseTransport = nullptr;
}

bool TzbRemoteServerEngine::scDependsOn(TzbStateComponent* aOther) {
  if (aOther && aOther == rseTransport) return true;
  return TzbBaseServerEngine::scDependsOn(aOther);
}

void TzbRemoteServerEngine::scInitializing() {
  if (!rseTransport) zbcRaiseError(std::string("Transport required"));
  TzbBaseServerEngine::scInitializing();
}

// ---------------------------------------------------------------------------
// TzbRemoteSession: creation and destruction

TzbRemoteSession::TzbRemoteSession(TzbRemoteServerEngine* aServerEngine, uint32_t aTimeout,
                                   const std::string& aUserName, const std::string& aPassword,
                                   const std::string& aConnectedFrom, int32_t aServerVersion,
                                   TzbSessionID aSessionID, int32_t aClientVersion)
    : TzbAbstractSession(aServerEngine, aTimeout, aUserName, aPassword, aConnectedFrom),
      rsEngine(aServerEngine),
      rsRemoteThreadPriority(aServerEngine->RemoteThreadPriority()),
      rsServerVersion(aServerVersion),
      rsClientVersion(aClientVersion),
      rsSessionID(aSessionID),
      rsMsgQueue(std::make_unique<TzbDataMessageQueue>()),
      rsAliasCache(std::make_unique<TStringList>()) {
  std::string info;
  try {
    info = zbGatherClientInfo();
  } catch (...) {
  }
  try {
    OptionSet("_CurrentClientInfo", info);
  } catch (...) {
  }
}

TzbRemoteSession::~TzbRemoteSession() {
  // The abstract part has run its destruction steps by now (the session left
  // the engine's list); the server session ends here.
  if (TzbBaseTransport* transport = rsEngine ? rsEngine->Transport() : nullptr) {
    try {
      transport->TerminateConnection(rsEngine->TransportID(), rsSessionID, Timeout());
    } catch (...) {
    }
  }
}

HRESULT TzbRemoteSession::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbSessionRequests, IzbRemoteTaskInfoCreator>(this, aIID, aObj)) return S_OK;
  return TzbAbstractSession::QueryInterface(aIID, aObj);
}

TzbProcessRequest TzbRemoteSession::BoundProcessRequest() {
  return [this](TObject* aSource, TzbThreadPriority aPriority, TzbMsgID aMsgID, uint32_t aTimeout,
                const void* aData, uint32_t aLength, void* aReply, uint32_t* aReplyLen, TzbNetMsgDataType aType) {
    return ProcessRequest(aSource, aPriority, aMsgID, aTimeout, aData, aLength, aReply, aReplyLen, aType);
  };
}

void TzbRemoteSession::asLockFailed(bool aPermanent, bool) {
  ProcessRequestWithoutSender(rsRemoteThreadPriority,
                              aPermanent ? zbreMsg::SessionFailedPermanent : zbreMsg::SessionFailed, Timeout(),
                              nullptr, 0, nullptr, nullptr, nmdByteArray);
}

void TzbRemoteSession::PrepareDestroy() {
  try {
    asLockFailed(true, false);
  } catch (...) {
  }
  TzbAbstractTimeoutObject::PrepareDestroy();
}

TzbAbstractTaskInfo* TzbRemoteSession::CreateRemoteTaskInfo(TzbBaseID aTaskID) {
  auto make = zbRemoteObjectMakers().CreateTaskInfo;
  return make ? make(this, aTaskID) : nullptr;
}

HRESULT TzbRemoteSession::CreateInstanceFor(const std::string& aName, const TGUID& aClassID, IInterface* aOuter,
                                            const TGUID& aInterfaceID, void** aInterface) {
  if (aInterface) *aInterface = nullptr;
  if (aOuter && aInterfaceID != IInterface::IID) return zbreE_INVALIDARG;
  auto create = zbRemoteObjectMakers().CreateInstance;
  if (!create) return E_NOTIMPL;
  return create(this, zbreMsg::SessionCreateInstance, nullptr, aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---------------------------------------------------------------------------
// The request path

namespace {

// What the reply callbacks of ProcessRequest get.
struct TRequestCookie {
  TzbRemoteSession* Session;
  TzbDataMessageQueue* Queue;
  TObject* Source;
  TzbMsgID MsgID;
  TzbSessionID SessionID;
  TStream* Stream;  // the stream kinds' target
};

int64_t DataLength(const void* aData, int32_t aLength) { return aData && aLength > 0 ? aLength : 0; }

void ByteArrayCallback(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  auto* cookie = static_cast<TRequestCookie*>(aCookie);
  cookie->Queue->Push(cookie->Source, aMsgID, cookie->SessionID, 0, aErrorCode, aData, DataLength(aData, aLength));
}

void StreamCallback(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie,
                    bool aRewind) {
  auto* cookie = static_cast<TRequestCookie*>(aCookie);
  const int64_t length = DataLength(aData, aLength);
  if (aMsgID != cookie->MsgID) {
    cookie->Queue->Push(cookie->Source, aMsgID, cookie->SessionID, 0, aErrorCode, aData, length);
    return;
  }
  if (cookie->Stream) {
    if (length > 0) cookie->Stream->WriteBuffer(aData, static_cast<int32_t>(length));
    if (aRewind) cookie->Stream->SetPosition(0);
  }
  cookie->Queue->Push(cookie->Source, aMsgID, cookie->SessionID, 0, aErrorCode, nullptr, 0);
}

void RewindCallback(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  StreamCallback(aMsgID, aErrorCode, aData, aLength, aCookie, true);
}

void AppendCallback(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aData, int32_t aLength, void* aCookie) {
  StreamCallback(aMsgID, aErrorCode, aData, aLength, aCookie, false);
}

struct TMessageHolder {
  TzbDataMessage* Msg = nullptr;
  ~TMessageHolder() { zbFreeDataMessage(Msg); }
};

}  // namespace

uint32_t TzbRemoteSession::ProcessRequest(TObject* aSource, TzbThreadPriority aRemoteThreadPriority,
                                          TzbMsgID aMsgID, uint32_t aTimeout, const void* aRequestData,
                                          uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                                          TzbNetMsgDataType aReplyType) {
  TStream* stream = nullptr;
  if (aReplyType != nmdByteArray) {
    stream = aReply ? *static_cast<TStream**>(aReply) : nullptr;
    if (!stream) {
      aReplyType = nmdByteArray;
      aReply = nullptr;
    }
  }
  TMessageHolder taken;
  // A reply that came as part of an earlier combined reply answers at once.
  while ((taken.Msg = rsMsgQueue->Pop()) != nullptr) {
    if (taken.Msg->dmMsg == aMsgID && taken.Msg->dmSource == aSource) break;
    zbFreeDataMessage(std::exchange(taken.Msg, nullptr));
  }
  if (!taken.Msg) {
    TzbBaseTransport* transport = rsEngine->Transport();
    if (!transport) return zbErr::LostCommunication;
    TRequestCookie cookie{this, rsMsgQueue.get(), aSource, aMsgID, rsSessionID, stream};
    TzbReplyCallback callback = ByteArrayCallback;
    if (aReplyType == nmdStream) {
      stream->SetPosition(0);
      stream->SetSize(0);
      callback = RewindCallback;
    } else if (aReplyType == nmdStreamLeavePosition) {
      callback = AppendCallback;
    }
    try {
      transport->Request(rsEngine->TransportID(), rsSessionID, aRemoteThreadPriority, aMsgID, aTimeout,
                         aRequestData, static_cast<int32_t>(aRequestDataLen), callback, &cookie);
    } catch (const EzbBaseException&) {
      // What the transport raises is its failure to carry the request.
      const uint32_t code = zbConvertException(std::current_exception());
      while (TzbDataMessage* m = rsMsgQueue->Pop()) zbFreeDataMessage(m);
      return code ? code : zbErr::LostCommunication;
    }
    taken.Msg = rsMsgQueue->Pop();
    if (!taken.Msg) return zbErr::NotApplicable;
    if (taken.Msg->dmMsg != aMsgID) return zbErr::MessageUnrecognized;
  }
  TzbDataMessage& msg = *taken.Msg;
  const int64_t length = msg.dmData && msg.dmDataLen > 0 ? msg.dmDataLen : 0;
  if (aReplyLen) *aReplyLen = static_cast<uint32_t>(length);
  if (aReplyType != nmdByteArray) {
    if (length > 0) {
      stream->WriteBuffer(msg.dmData, static_cast<int32_t>(length));
      if (aReplyType == nmdStream) stream->SetPosition(0);
    }
  } else if (aReply) {
    *static_cast<void**>(aReply) = length > 0 ? std::exchange(msg.dmData, nullptr) : nullptr;
  }
  return msg.dmErrorCode;
}

uint32_t TzbRemoteSession::ProcessRequestWithoutSender(TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                                       uint32_t aTimeout, const void* aRequestData,
                                                       uint32_t aRequestDataLen, void* aReply, uint32_t* aReplyLen,
                                                       TzbNetMsgDataType aReplyType) {
  TzbBaseTransport* transport = rsEngine->Transport();
  if (!transport) return zbErr::LostCommunication;
  TzbReplyCookie cookie;
  cookie.rcExpectedMsgID = aMsgID;
  cookie.rcResult = zbErr::NotApplicable;
  cookie.rcDestination = aReply;
  cookie.rcReplyLen = aReplyLen;
  cookie.rcMode = aReplyType;
  if (aReplyType == nmdStream && aReply) {
    if (TStream* stream = *static_cast<TStream**>(aReply)) {
      stream->SetPosition(0);
      stream->SetSize(0);
    }
  }
  try {
    transport->Request(rsEngine->TransportID(), rsSessionID, aRemoteThreadPriority, aMsgID, aTimeout, aRequestData,
                       static_cast<int32_t>(aRequestDataLen), zbReplyIntoCookie, &cookie);
  } catch (const EzbBaseException&) {
    const uint32_t code = zbConvertException(std::current_exception());
    return code ? code : zbErr::LostCommunication;
  }
  return cookie.rcResult;
}

void TzbRemoteSession::ProcessPost(TObject*, TzbThreadPriority aRemoteThreadPriority, TzbMsgID aMsgID,
                                   uint32_t aTimeout, const void* aRequestData, uint32_t aRequestDataLen) {
  TzbBaseTransport* transport = rsEngine->Transport();
  if (!transport) return;
  try {
    transport->Post(rsEngine->TransportID(), rsSessionID, aRemoteThreadPriority, aMsgID, aRequestData,
                    static_cast<int32_t>(aRequestDataLen), aTimeout);
  } catch (const EzbBaseException&) {
    // A post reports nothing.
  }
}

uint32_t TzbRemoteSession::ProcessStreamedRequest(TzbMsgID aMsgID, TzbMemoryStream& aRequestStream,
                                                  TStream** aReplyStream) {
  return ProcessRequest(this, rsRemoteThreadPriority, aMsgID, Timeout(), aRequestStream.Memory(),
                        static_cast<uint32_t>(aRequestStream.Size()), aReplyStream, nullptr, nmdStream);
}

std::unique_ptr<TzbRequestWriter> TzbRemoteSession::CreateRequest() {
  return std::make_unique<TzbRequestWriter>(
      [this](TzbMsgID aMsgID, TzbMemoryStream& aRequest, TStream** aReply) {
        return ProcessStreamedRequest(aMsgID, aRequest, aReply);
      });
}

std::unique_ptr<TzbReplyReader> TzbRemoteSession::RequestNoData(TzbMsgID aMsgID, uint32_t& aResult) {
  auto stream = std::make_unique<TzbMemoryStream>();
  TStream* target = stream.get();
  aResult = ProcessRequest(this, rsRemoteThreadPriority, aMsgID, Timeout(), nullptr, 0, &target, nullptr, nmdStream);
  return std::make_unique<TzbReplyReader>(std::move(stream));
}

uint32_t TzbRemoteSession::RequestNoDataNoReply(TzbMsgID aMsgID) {
  return ProcessRequest(this, rsRemoteThreadPriority, aMsgID, Timeout(), nullptr, 0, nullptr, nullptr,
                        nmdByteArray);
}

uint32_t TzbRemoteSession::SendNoReply(TzbMsgID aMsgID, const void* aData, uint32_t aLength) {
  return ProcessRequest(this, rsRemoteThreadPriority, aMsgID, Timeout(), aData, aLength, nullptr, nullptr,
                        nmdByteArray);
}
