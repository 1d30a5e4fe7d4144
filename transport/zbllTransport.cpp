/*
 * Takes received messages from a transport to the command handler and its plugins and sends the
 * replies back. btDispatchReceived judges and unpacks a message, btProcessMessage notes the
 * transport in a thread-local slot and hands the message on, and the reply writers find their way
 * back through that slot, so a reply belongs on the thread that processed the request. Around this
 * path lie the choice of a server name at start-up, the statistics and a byte limit that puts the
 * calling thread to sleep. The logon throttle works apart from the transport classes: Failed
 * builds up an address's record, Reserve and TakeTurn derive waits from it, and Defer runs the
 * waiting work on a timer thread.
 */
#include "transport/zbllTransport.h"
#include "transport/zbllLogonThrottle.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <typeinfo>

#include "dictionary/zbsdServerServices.h"
#include "engine/zbsdServerEngine.h"
#include "engine/zbsrServerEngine.h"
#include "foundation/memory/zbmmAllocator.h"
#include "foundation/zbllList.h"
#include "foundation/zbllPlatformInterface.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllThread.h"
#include "platform/zbDateTime.h"
#include "platform/zbStringList.h"
#include "platform/zbSystem.h"
#include "platform/zbVariant.h"

TzbRemotingMessageHook zbRemotingMessageHook = nullptr;

namespace {

constexpr const char* kAddSessionUnhandled =
    "btAddSession requires an OnAddSession handler or an attached CommandHandler";
constexpr const char* kRemoveSessionUnhandled =
    "btRemoveSession requires an OnRemoveSession handler or an attached CommandHandler";
constexpr const char* kNoCurrentTransport = "No transport serves a request on this thread";
constexpr const char* kServerNameMissing = "A server name must be specified for the transport";
constexpr const char* kPluginNotificationFailed = "Exception while sending %s notifications to plugins: %s: %s";

// One slot per thread, so that Reply and GetSessionCallback need no transport argument. Another
// thread sees nil here, or the transport it served itself.
thread_local TzbBaseTransport* tCurrentTransport = nullptr;
std::atomic<size_t> gNextCounterStripe{0};

std::string ExceptionClassName(const std::exception& aError) {
  if (const auto* e = dynamic_cast<const Exception*>(&aError)) return e->ClassName();
  int status = 0;
  // __cxa_demangle returns a block from malloc, hence std::free as the deleter. If it fails, the
  // raw type name is returned instead of nothing.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(aError).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(aError).name());
}

std::string ExceptionMessage(const std::exception& aError) {
  if (const auto* e = dynamic_cast<const Exception*>(&aError)) return e->Message();
  return aError.what();
}

// Stopped and Started count as up when a plugin command handler follows its engine.
bool IsUpState(TzbState aState) noexcept { return aState == zbsStopped || aState == zbsStarted; }

// Plugin command handlers in creation order, so that "the first plugin" is
// the same in every run.
class TPluginList : public TzbSortedList {
 public:
  int8_t Compare(void* aItem1, void* aItem2) override {
    const uint64_t a = static_cast<TzbBasePluginCommandHandler*>(aItem1)->bpchOrder();
    const uint64_t b = static_cast<TzbBasePluginCommandHandler*>(aItem2)->bpchOrder();
    // Compared and not subtracted: the difference of two 64-bit numbers would not fit the int8_t
    // result.
    return a < b ? -1 : (a > b ? 1 : 0);
  }
};

// Numbers plugin handlers as they are constructed. The number is what TPluginList sorts by, so it
// decides which plugin is asked first.
std::atomic<uint64_t> gPluginSequence{0};

// Collects the names a discovery answers with; replies come on the
// discovery's threads.
class TzbGetServerNamesHandler : public TzbInterfacedObject, public IzbBroadcastReplyHandler {
 public:
  TzbGetServerNamesHandler() : gsnNames(dupIgnore) {}

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override {
    if (zbQueryInterfaces<IzbBroadcastReplyHandler>(this, aIID, aObj)) return S_OK;
    return TzbInterfacedObject::QueryInterface(aIID, aObj);
  }
  // References taken through the reply handler interface and through the object base share the one
  // count of TzbInterfacedObject.
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }

  void ReplyReceived(IzbBroadcastReply* aReply) override {
    if (!aReply) return;
    // The name is fetched before the lock is taken, so the call into the reply object never runs
    // under gsnPadlock.
    const std::string name = aReply->GetServerName();
    TzbPadlockHold hold(gsnPadlock);
    gsnNames.Add(name);
  }

  void CopyTo(TStringList& aList) {
    // Replies come on other threads, so even this read of the list needs the lock.
    TzbPadlockHold hold(gsnPadlock);
    for (int i = 0; i < gsnNames.Count(); ++i) aList.Add(gsnNames.Strings(i));
  }

 private:
  TzbPadlock gsnPadlock;
  TzbFastStringList gsnNames;  // guarded by gsnPadlock
};

}  // namespace

size_t zbCounterStripe() noexcept {
  // A thread draws its number on its first call and keeps it for life. Relaxed order is enough,
  // since the number only has to be distinct and orders no other data. Numbers are not given back
  // when a thread ends, so they are not bounded by the count of live threads.
  thread_local const size_t tStripe = gNextCounterStripe.fetch_add(1, std::memory_order_relaxed);
  return tStripe;
}

// ---------------------------------------------------------------------------
// Discovery replies

TzbBroadcastReply::TzbBroadcastReply(std::string aServerName, const std::string& aServerIDText,
                                     const std::string& aServerVersionText)
    : brServerName(std::move(aServerName)),
      brServerID(aServerIDText.empty() ? TGUID() : TGUID(aServerIDText)),
      brServerVersion(0) {
  // Parsed as 64 bits first so that the range can be checked before narrowing: "2147483648" is a
  // number but does not fit, and leaves the version at 0 just as text that is no number does.
  int64_t version = 0;
  if (TryStrToInt64(aServerVersionText, version) && version >= INT32_MIN && version <= INT32_MAX)
    brServerVersion = static_cast<int32_t>(version);
}

HRESULT TzbBroadcastReply::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbBroadcastReply>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

HRESULT TzbNullActiveBroadcast::QueryInterface(const TGUID& aIID, void** aObj) {
  if (zbQueryInterfaces<IzbActiveBroadcast>(this, aIID, aObj)) return S_OK;
  return TzbInterfacedObject::QueryInterface(aIID, aObj);
}

// ---------------------------------------------------------------------------
// TzbBaseTransport

TzbBaseTransport::TzbBaseTransport(TComponent* aOwner) : TzbStateComponent(aOwner) {
  SetDisplayCategory("Transports");
}

TzbBaseTransport::~TzbBaseTransport() = default;

TzbBaseTransport* TzbBaseTransport::CurrentTransport() noexcept { return tCurrentTransport; }

void TzbBaseTransport::Reply(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen) {
  TzbBaseTransport* transport = tCurrentTransport;
  // Raised when the calling thread has not processed a message. GetSessionCallback answers the
  // same situation with nil instead.
  if (!transport) throw EzbBaseException(std::string(kNoCurrentTransport));
  transport->btReply(aMsgID, aErrorCode, aReplyData, aReplyDataLen);
}

TzbIntf<IInterface> TzbBaseTransport::GetSessionCallback() {
  TzbBaseTransport* transport = tCurrentTransport;
  return transport ? transport->btGetSessionCallback() : nullptr;
}

void TzbBaseTransport::SetServerNameRuntime(const std::string& aValue) {
  // The adjusted name is what gets compared, so a value that adjusts to the present name is
  // accepted even while the transport is active.
  const std::string name = btAdjustServerName(aValue);
  if (name == btServerNameRuntime) return;
  // At design time ServerName reads the other field, so changing this one does not disturb an
  // active transport. SetServerNameDesigntime has the same check the other way round.
  if (!HasState(csDesigning)) scCheckInactive();
  btServerNameRuntime = name;
}

void TzbBaseTransport::SetServerNameDesigntime(const std::string& aValue) {
  const std::string name = btAdjustServerName(aValue);
  if (name == btServerNameDesigntime) return;
  if (HasState(csDesigning)) scCheckInactive();
  btServerNameDesigntime = name;
}

std::string TzbBaseTransport::ServerName() {
  std::string name = HasState(csDesigning) ? btServerNameDesigntime : btServerNameRuntime;
  // A listening transport without a name of its own borrows the handler's. The borrowed name is
  // not stored, so later calls ask the handler again.
  if (name.empty() && btMode == zbtmListen && btCmdHandler) name = btCmdHandler->bchGetServerName();
  return name;
}

void TzbBaseTransport::SetServerName(const std::string& aValue) {
  if (HasState(csDesigning))
    SetServerNameDesigntime(aValue);
  else
    SetServerNameRuntime(aValue);
}

uint32_t TzbBaseTransport::MaxBytesPerSecond() { return btMaxBytesPerSecond.load(std::memory_order_acquire); }

void TzbBaseTransport::SetMaxBytesPerSecond(uint32_t aValue) {
  btMaxBytesPerSecond.store(aValue, std::memory_order_release);
}

uint32_t TzbBaseTransport::PingTime() {
  // btThrottle reads btPingTime under the same lock, so both accessors take it.
  TzbPadlockHold hold(btStatsPadLock);
  return btPingTime;
}

void TzbBaseTransport::SetPingTime(uint32_t aValue) {
  TzbPadlockHold hold(btStatsPadLock);
  btPingTime = aValue;
}

int64_t TzbBaseTransport::ActualBytesSent() { return btStats.Read(stActualBytesSent); }
int64_t TzbBaseTransport::ActualBytesReceived() { return btStats.Read(stActualBytesReceived); }
int64_t TzbBaseTransport::MessagesSent() { return btStats.Read(stMessagesSent); }
int64_t TzbBaseTransport::MessagesReceived() { return btStats.Read(stMessagesReceived); }
int64_t TzbBaseTransport::UncompressedBytesSent() { return btStats.Read(stUncompressedBytesSent); }
int64_t TzbBaseTransport::UncompressedBytesReceived() { return btStats.Read(stUncompressedBytesReceived); }
int64_t TzbBaseTransport::CompressTime() { return btStats.Read(stCompressTime); }
int64_t TzbBaseTransport::UncompressTime() { return btStats.Read(stUncompressTime); }

TGUID TzbBaseTransport::ServerGUID() {
  // The handler may be unlinked on another thread meanwhile.
  TzbListReadHold access(zbcLock());
  return btCmdHandler ? btCmdHandler->bchGetServerGuid() : TGUID();
}

void TzbBaseTransport::SetClock(std::function<uint32_t()> aTickCount, std::function<void(uint32_t)> aSleep) {
  // The two functions are independent: an empty one falls back to the system's tick count or to a
  // real sleep.
  btClockTick = std::move(aTickCount);
  btClockSleep = std::move(aSleep);
}

uint32_t TzbBaseTransport::btTickCount() {
  // Cut to 32 bits, the count wraps after about 49.7 days. btThrottle only asks whether two ticks
  // lie in the same second, so a wrap looks to it like the start of a new one.
  return btClockTick ? btClockTick() : static_cast<uint32_t>(zbGetTickCount64());
}

void TzbBaseTransport::btDelay(uint32_t aMilliseconds) {
  if (btClockSleep)
    btClockSleep(aMilliseconds);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(aMilliseconds));
}

void TzbBaseTransport::SetMode(TzbTransportMode aValue) {
  if (aValue == btMode) return;
  scCheckInactive();
  btMode = aValue;
  // Whether the medium works may depend on the mode.
  if (!HasState(csLoading)) scState = Supported() ? zbsInactive : zbsUnsupported;
}

void TzbBaseTransport::SetRespondToBroadcasts(bool aValue) {
  if (aValue == btRespondToBroadcasts) return;
  scCheckInactive();
  btRespondToBroadcasts = aValue;
}

void TzbBaseTransport::SetCommandHandler(TzbBaseCommandHandler* aValue) {
  if (aValue == btCmdHandler) return;
  // The handler can only be exchanged while the transport is inactive, so no message is under way
  // through btCmdHandler when the pointer changes.
  scCheckInactive();
  if (btCmdHandler) zbcUnlinkComponent(btCmdHandler);
  btCmdHandler = aValue;
  if (btCmdHandler) zbcLinkComponent(btCmdHandler);
}

// The base version sends nothing; it only insists that the transport is started.
void TzbBaseTransport::btReply(TzbMsgID, uint32_t, const void*, int32_t) { scCheckStarted(); }

void TzbBaseTransport::btSetCurrentTransport() { tCurrentTransport = this; }

uint32_t TzbBaseTransport::btAddSession(const std::string& aUserName, const std::string& aPassword,
                                        const std::string& aConnectedFrom, uint32_t aTimeout,
                                        int32_t aClientVersion, TzbSessionID& aSessionID,
                                        int32_t& aServerVersion) {
  // Every transport's logon throttle warns of a failed one.
  const TzbLogonWarnedScope warned;
  // An assigned event takes the logon over completely: the command handler is not asked as well,
  // and the event is not given aConnectedFrom. btRemoveSession keeps the same precedence, so a
  // session is added and removed by the same side as long as both events are set or both are not.
  if (btOnAddSession)
    return btOnAddSession(this, aUserName, aPassword, aTimeout, aClientVersion, aSessionID, aServerVersion);
  if (btCmdHandler)
    return btCmdHandler->bchAddSession(this, aUserName, aPassword, aConnectedFrom, aTimeout, aClientVersion,
                                       aSessionID, aServerVersion);
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, kAddSessionUnhandled);
}

uint32_t TzbBaseTransport::btRemoveSession(TzbSessionID aSessionID) {
  if (btOnRemoveSession) return btOnRemoveSession(this, aSessionID);
  if (btCmdHandler) return btCmdHandler->bchRemoveSession(this, aSessionID);
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, kRemoveSessionUnhandled);
}

void TzbBaseTransport::btSessionFailed(TzbSessionID aSessionID) {
  if (btCmdHandler) btCmdHandler->bchSessionFailed(this, aSessionID);
}

void TzbBaseTransport::btSessionConnectionAway(TzbSessionID aSessionID, uint32_t aWindowMs) {
  if (btCmdHandler) btCmdHandler->bchSessionConnectionAway(this, aSessionID, aWindowMs);
}

void TzbBaseTransport::btProcessMessage(TzbDataMessage& aMsg) {
  // Has to come before the handler runs, because the handler's replies look the transport up in
  // the thread's slot.
  btSetCurrentTransport();
  btMsgCount.Add(0, 1);
  // The hook is read once into a local, so the pointer tested is the pointer called. With a hook
  // set, messages of its id never reach the command handler; without one they go there like any
  // other. With neither hook nor handler the message is counted and dropped.
  if (TzbRemotingMessageHook hook = zbRemotingMessageHook; hook && aMsg.dmMsg == zbRemotingMessageID)
    hook(aMsg);
  else if (btCmdHandler)
    btCmdHandler->bchProcess(aMsg);
}

void TzbBaseTransport::Write(TObject*, TzbTransportID, TzbSessionID, TzbThreadPriority, TzbMsgID, uint8_t, uint32_t,
                             uint8_t, uint32_t aUncompressedSize, const void*, uint32_t aBufferSize) {
  // The body as it goes over the wire, without the header.
  btCountStats(1, aUncompressedSize, aBufferSize, 0, 0, 0, 0, 0);
  btThrottleSent(aBufferSize);
}

void TzbBaseTransport::GetServerNames(TStringList& aList, uint32_t aTimeOut) {
  auto* handler = zbNew<TzbGetServerNamesHandler>();
  // Holds a reference of its own for the whole method, so the handler is still there for CopyTo
  // after the broadcast has let go of it.
  TzbIntf<IzbBroadcastReplyHandler> handlerRef(handler);
  {
    TzbIntf<IzbActiveBroadcast> broadcast = BeginBroadcast(handler, aTimeOut / 4);
    // Stops the discovery on every way out of the block, also when btDelay throws. Declared after
    // the broadcast, it is destroyed first, while the reference it holds is still valid.
    struct TStop {
      TzbIntf<IzbActiveBroadcast>& Broadcast;
      ~TStop() {
        if (Broadcast) Broadcast->Stop();
      }
    } stop{broadcast};
    // Blocks the calling thread for the whole of aTimeOut, however early the replies arrive.
    btDelay(aTimeOut);
  }
  handler->CopyTo(aList);
}

void TzbBaseTransport::btDoCallBack(TzbReplyCallback aReplyCallback, TzbMsgID aMsgID, uint32_t aErrorCode,
                                    const void* aReplyData, int32_t aReplyDataLen, void* aReplyCookie,
                                    int32_t aReplyCompressedSize) {
  // Only successful replies enter the statistics; one with an error code still reaches the
  // callback and the throttle below.
  if (aErrorCode == 0) {
    const int64_t length = std::max(aReplyDataLen, 0);
    // A reply of 1000 bytes that travelled as 300 counts 332 actual and 1032 uncompressed bytes.
    // Uncompressed, it counts 1032 for both.
    const int64_t actual = aReplyCompressedSize > 0 ? int64_t{aReplyCompressedSize} + 32 : length + 32;
    const int64_t uncompressed = aReplyCompressedSize > 0 ? length + 32 : actual;
    btCountStats(0, 0, 0, 1, uncompressed, actual, 0, 0);
  }
  if (aReplyCallback) aReplyCallback(aMsgID, aErrorCode, aReplyData, aReplyDataLen, aReplyCookie);
  // The wait follows the callback, so the limit does not hold up the reply already received but
  // what this thread does next.
  if (MaxBytesPerSecond() != 0) btThrottleReceived(static_cast<uint32_t>(std::max(aReplyDataLen, 0)));
}

TzbThreadPriority TzbBaseTransport::btClampPriority(TzbThreadPriority aPriority) const noexcept {
  if (aPriority >= btThreadPriorityMax) return btThreadPriorityMax;
  if (aPriority <= btThreadPriorityMin) return btThreadPriorityMin;
  return aPriority;
}

void TzbBaseTransport::btCountStats(int64_t aMessagesSent, int64_t aUncompressedBytesSent, int64_t aActualBytesSent,
                                    int64_t aMessagesReceived, int64_t aUncompressedBytesReceived,
                                    int64_t aActualBytesReceived, int64_t aCompressTime, int64_t aUncompressTime) {
  // With statistics off nothing is added; the counters keep what they had until ClearStats.
  if (!KeepStats()) return;
  // A body that went uncompressed reports no uncompressed size.
  if (aUncompressedBytesSent == 0) aUncompressedBytesSent = aActualBytesSent;
  if (aUncompressedBytesReceived == 0) aUncompressedBytesReceived = aActualBytesReceived;
  btStats.Add(stMessagesSent, aMessagesSent);
  btStats.Add(stUncompressedBytesSent, aUncompressedBytesSent);
  btStats.Add(stActualBytesSent, aActualBytesSent);
  btStats.Add(stMessagesReceived, aMessagesReceived);
  btStats.Add(stUncompressedBytesReceived, aUncompressedBytesReceived);
  btStats.Add(stActualBytesReceived, aActualBytesReceived);
  btStats.Add(stCompressTime, aCompressTime);
  btStats.Add(stUncompressTime, aUncompressTime);
}

// Each direction has its own time and byte sum, so sending and receiving may each use the full
// limit.
void TzbBaseTransport::btThrottleSent(uint32_t aBytes) { btThrottle(aBytes, btLastSent, btSentThisSecond); }

void TzbBaseTransport::btThrottleReceived(uint32_t aBytes) {
  btThrottle(aBytes, btLastReceived, btReceivedThisSecond);
}

// Within one second the bytes add up; past the limit the caller sleeps
// (the milliseconds gone of this second, plus a second for every further
// limit's worth). The first bytes of a new second are not counted. Half the
// ping time is the least delay.
void TzbBaseTransport::btThrottle(uint32_t aBytes, uint32_t& aLast, uint32_t& aThisSecond) {
  // Without a limit nothing is kept: no lock for the message.
  if (btMaxBytesPerSecond.load(std::memory_order_acquire) == 0) return;
  // With a limit of 1000, 2500 bytes already counted and 1000 more at tick 5300 of the same
  // second, total is 3500. The sum is past the limit, which gives 300 ms, and holds three limits,
  // which adds 2 * 1000: the caller sleeps 2300 ms.
  uint64_t delay = 0;
  {
    TzbPadlockHold hold(btStatsPadLock);
    // Read again under the lock: the limit may have been set to 0 since the first look, and it is
    // the divisor below.
    const uint32_t limit = btMaxBytesPerSecond.load(std::memory_order_relaxed);
    if (limit == 0) return;
    const uint32_t now = btTickCount();
    if (aLast / 1000 == now / 1000) {
      // Added in 64 bits and capped, so the sum stays at its largest value instead of wrapping to
      // a small one that would lift the limit.
      const uint64_t total = std::min<uint64_t>(uint64_t{aThisSecond} + aBytes, UINT32_MAX);
      aThisSecond = static_cast<uint32_t>(total);
      if (total > limit) delay = now % 1000;
      const uint64_t limits = total / limit;
      if (limits > 1) delay += (limits - 1) * 1000;
    } else {
      aThisSecond = 0;
    }
    // Holds below the limit too: with a ping time of 50 every message waits at least 25 ms once a
    // limit is set.
    if (delay < btPingTime / 2) delay = btPingTime / 2;
    aLast = now;
  }
  // Sleeps outside the lock.
  if (delay != 0) btDelay(static_cast<uint32_t>(std::min<uint64_t>(delay, UINT32_MAX)));
}

void TzbBaseTransport::btCheckServerName() {
  if (ServerName().empty()) zbcRaiseErrorRes(kServerNameMissing);
}

void TzbBaseTransport::btDispatchReceived(TObject* aConnection, const TzbBaseHeader& aHeader, const uint8_t* aRest,
                                          uint64_t aRestLength, bool aServerConnection) {
  TzbMessageRest rest;
  // A body that cannot be split is not rejected here; the result is one more input to
  // zbDecideDispatch, which picks between answering an error, dropping and going on.
  const bool blockValid = zbSplitMessage(aHeader, aRest, aRestLength, rest) == 0;
  const TzbDispatchDecision decision = zbDecideDispatch(aHeader, btServing(), blockValid, aServerConnection);
  switch (decision.Action) {
    case TzbDispatchAction::AnswerError:
      // Goes back with the request's own ids and without a body. The message itself is not
      // processed.
      btAnswer(aConnection, aHeader, zbmtError, decision.ErrorCode);
      return;
    case TzbDispatchAction::Drop:
      return;
    case TzbDispatchAction::Request:
      break;
    default:
      // Control messages get the body as it arrived; only requests pass through the decompression
      // below.
      btReceivedControl(decision.Action, aConnection, aHeader, rest.Body, rest.BodyLength);
      return;
  }
  zbStoreErrorText(aHeader, rest);
  // Declared outside the branch because msg.dmData points into it: the expanded body has to live
  // until btProcessMessage returns.
  TzbMessageBuffer restored;
  TzbDataMessage msg;
  msg.dmMsg = aHeader.bhMsgID;
  msg.dmSessionID = aHeader.bhSessionID;
  msg.dmErrorCode = aHeader.bhErrorCode;
  if (zbIsCompressed(aHeader)) {
    zbUncompressBody(aHeader, rest.Body, rest.BodyLength, btMaxMessageSize(), restored);
    msg.dmData = restored.Data();
    msg.dmDataLen = static_cast<intptr_t>(aHeader.bhUncompressedSize);
  } else {
    // Points straight into the caller's receive buffer without a copy, so whoever handles the
    // message must copy what it wants to keep beyond the call. An empty body becomes nil.
    msg.dmData = rest.BodyLength > 0 ? const_cast<uint8_t*>(rest.Body) : nullptr;
    msg.dmDataLen = static_cast<intptr_t>(rest.BodyLength);
  }
  btProcessMessage(msg);
}

void TzbBaseTransport::btAnswer(TObject* aConnection, const TzbBaseHeader& aHeader, uint8_t aMsgType,
                                uint32_t aErrorCode) {
  // Transport id, session id, priority and message id are echoed from the received header, so that
  // the peer can match the answer to its request.
  Write(aConnection, aHeader.bhTransportID, aHeader.bhSessionID, zbHeaderPriority(aHeader), aHeader.bhMsgID, aMsgType,
        aErrorCode, 0, 0, nullptr, 0);
}

void TzbBaseTransport::ClearStats() {
  TzbStateComponent::ClearStats();
  btStats.Clear();
}

void TzbBaseTransport::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbStateComponent::GetConfigSettings(aSettings);
  aSettings.AddSetting(
      std::make_unique<TzbSetting>("RespondToBroadCasts", zbstBoolean, Variant("false"), "RespondToBroadCasts"));
}

void TzbBaseTransport::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStateComponent::LoadConfig(aConfig);
  // The present value serves as the default, so a configuration without this key changes nothing.
  const Variant value = aConfig.GetValue("RespondToBroadcasts", Variant(btRespondToBroadcasts));
  bool respond = false;
  try {
    // Text that is no Boolean is turned into a configuration error that quotes the value, before
    // the property is touched.
    respond = value.AsBoolean();
  } catch (const EVariantError&) {
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold %s: \"%s\"",
                     {"RespondToBroadcasts", "a Boolean", VarToStr(value)});
  }
  SetRespondToBroadcasts(respond);
}

void TzbBaseTransport::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbStateComponent::SaveConfig(aConfig);
  aConfig.SetValue("RespondToBroadcasts", Variant(btRespondToBroadcasts));
}

void TzbBaseTransport::LoadSettingsFromStream(TzbReader& aReader) {
  TzbStateComponent::LoadSettingsFromStream(aReader);
  // The leading integer marks the layout SaveSettingsToStream writes. A change to the fields needs
  // a new number in both methods, or older readers would misread the stream.
  if (aReader.ReadInteger() != 1) zbcRaiseError(zbErr::IncompatibleStream);
  SetRespondToBroadcasts(aReader.ReadBoolean());
}

void TzbBaseTransport::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbStateComponent::SaveSettingsToStream(aWriter);
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteBoolean(btRespondToBroadcasts);
}

void TzbBaseTransport::Loaded() {
  // Catches up on what SetMode leaves out during loading. A state other than these two is not
  // overwritten.
  if (scState == zbsInactive || scState == zbsUnsupported) scState = Supported() ? zbsInactive : zbsUnsupported;
  TzbStateComponent::Loaded();
}

void TzbBaseTransport::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbStateComponent::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender || aSender != btCmdHandler) return;
  // Going down always arrives; the link goes either way.
  try {
    SetActive(false);
  } catch (...) {
  }
  // Left set, the pointer would outlive the handler, and ServerName, btProcessMessage and the
  // session methods would still call through it. That is why a failed SetActive is swallowed
  // above.
  btCmdHandler = nullptr;
}

void TzbBaseTransport::scInitializing() {
  TzbStateComponent::scInitializing();
  if (!Supported()) zbcRaiseError(zbErr::NotSupported);
  // A listening transport takes its name from an engine among the dependents. A sending one has to
  // search the network and perhaps ask the user, which is why that step is moved to the main
  // thread; it can occupy it for the length of btTimeout.
  if (ServerName().empty()) {
    if (btMode == zbtmListen)
      btServerNameFromEngine();
    else
      zbCallInMainThread([this] { btEnsureServerName(); });
  }
  // Neither way is sure to find a name. Listening without one is reported as a missing name,
  // sending as a failure to connect.
  if (ServerName().empty()) zbcRaiseError(btMode == zbtmListen ? zbErr::ServerNameNotSet : zbErr::CannotConnect);
}

bool TzbBaseTransport::scDependsOn(TzbStateComponent* aOther) {
  // The command handler counts as a dependency of the transport in addition to those the base
  // class knows.
  if (aOther && aOther == btCmdHandler) return true;
  return TzbStateComponent::scDependsOn(aOther);
}

void TzbBaseTransport::btServerNameFromEngine() {
  // Found by its class name, as every engine of that class serves names.
  const auto components = IterateDependents();
  for (int32_t i = 0; i < components->Count(); ++i) {
    TzbComponent* component = components->Items(i);
    // The name must match exactly, so engines of descendant classes are passed over. The first
    // match ends the search; without one the name stays empty and scInitializing raises the error.
    if (component->ClassName() != "TzbServerEngine") continue;
    if (auto* engine = dynamic_cast<TzbServerEngine*>(component)) {
      SetServerName(static_cast<TzbBaseServerEngine*>(engine)->ServerName());
      return;
    }
  }
}

void TzbBaseTransport::btEnsureServerName() {
  // Checked when the main thread gets here, since the name may have been set while the call was
  // waiting.
  if (!ServerName().empty()) return;
  const std::string chosen = btChooseServer();
  // Checked again because the search runs event handlers, and one of them may have set a name
  // itself. That name wins over the chosen one.
  if (ServerName().empty()) SetServerName(chosen);
}

std::string TzbBaseTransport::btChooseServer() {
  TzbFastStringList names(dupIgnore);
  // The event brackets the search: true before it, false after it, and false also when
  // GetServerNames throws, so a display opened for the search can be closed again.
  if (btOnFindServers) btOnFindServers(this, true);
  try {
    GetServerNames(names, btTimeout);
  } catch (...) {
    if (btOnFindServers) btOnFindServers(this, false);
    throw;
  }
  if (btOnFindServers) btOnFindServers(this, false);
  // An empty result makes scInitializing report that it cannot connect. A single server is taken
  // without asking.
  if (names.Count() == 0) return {};
  if (names.Count() == 1) return names.Strings(0);
  std::string chosen;
  bool result = false;
  if (btOnChooseServer)
    btOnChooseServer(this, names, chosen, result);
  else if (zbIsMainThread() && zbPickServerPrompt)
    result = zbPickServerPrompt(names, chosen);
  // A declined choice, or nobody to ask, still yields a server: the first in the list.
  return result ? chosen : names.Strings(0);
}

// ---------------------------------------------------------------------------
// TzbBaseCommandHandler

TzbBaseCommandHandler::TzbBaseCommandHandler(TComponent* aOwner)
    : TzbStateComponent(aOwner), bchPluginList(std::make_unique<TzbListPortal>(zbNew<TPluginList>())) {}

TzbBaseCommandHandler::~TzbBaseCommandHandler() = default;

uint32_t TzbBaseCommandHandler::bchAddSession(TzbBaseTransport*, const std::string&, const std::string&,
                                              const std::string&, uint32_t, int32_t, TzbSessionID&, int32_t&) {
  return EzbBaseException::zbSetMessage(zbErr::NotSupported, "bchAddSession not supported by TzbBaseCommandHandler");
}

// Unlike bchAddSession this reports success: the base handler opens no sessions, so there is
// nothing to remove.
uint32_t TzbBaseCommandHandler::bchRemoveSession(TzbBaseTransport*, TzbSessionID) { return 0; }

void TzbBaseCommandHandler::bchSessionFailed(TzbBaseTransport* aTransport, TzbSessionID aSessionID) {
  // This event comes without a client version, so the program's own version number is used for
  // converting plugin errors.
  bchNotifySessionFailed(aTransport, aSessionID, zbVersionNumber);
}

template <class F>
void TzbBaseCommandHandler::bchNotifyPlugins(const char* aEvent, TzbBaseTransport*, int32_t aVersion,
                                             F&& aNotify) {
  // Held while the plugins are called as well, so the list cannot change under the loop.
  TzbListReadHold access(*bchPluginList);
  TzbBaseList& plugins = access.List();
  for (int32_t i = 0; i < plugins.Count(); ++i) {
    auto* plugin = static_cast<TzbBasePluginCommandHandler*>(plugins.blGet(i));
    // An event missed here is not delivered later. A plugin started in the meantime can be told of
    // the removal of a session whose start it never saw.
    if (plugin->State() != zbsStarted) continue;
    try {
      aNotify(*plugin);
    } catch (const std::exception& e) {
      // A plugin's trouble never keeps the session event from the others.
      const uint32_t code = zbConvertException(std::current_exception(), nullptr, this, aVersion);
      plugin->lcLog(kPluginNotificationFailed, {aEvent, ExceptionClassName(e), ExceptionMessage(e)}, code, lpError,
                    "default");
    }
  }
}

void TzbBaseCommandHandler::bchNotifyAddSession(TzbBaseTransport* aTransport, const std::string& aUserName,
                                                TzbSessionID aSessionID, int32_t aVersion) {
  bchNotifyPlugins("AddSession", aTransport, aVersion, [&](TzbBasePluginCommandHandler& aPlugin) {
    aPlugin.bpchAddSession(aTransport, aUserName, aSessionID);
  });
}

void TzbBaseCommandHandler::bchNotifyRemoveSession(TzbBaseTransport* aTransport, TzbSessionID aSessionID,
                                                   int32_t aVersion) {
  bchNotifyPlugins("RemoveSession", aTransport, aVersion, [&](TzbBasePluginCommandHandler& aPlugin) {
    aPlugin.bpchRemoveSession(aTransport, aSessionID);
  });
}

void TzbBaseCommandHandler::bchNotifySessionFailed(TzbBaseTransport* aTransport, TzbSessionID aSessionID,
                                                   int32_t aVersion) {
  bchNotifyPlugins("SessionFailed", aTransport, aVersion, [&](TzbBasePluginCommandHandler& aPlugin) {
    aPlugin.bpchSessionFailed(aTransport, aSessionID);
  });
}

void TzbBaseCommandHandler::bchProcess(TzbDataMessage& aMsg) {
  TzbListReadHold access(*bchPluginList);
  TzbBaseList& plugins = access.List();
  for (int32_t i = 0; i < plugins.Count(); ++i) {
    auto* plugin = static_cast<TzbBasePluginCommandHandler*>(plugins.blGet(i));
    if (plugin->State() != zbsStarted) continue;
    // Plugins are asked in creation order and the first to set handled ends the walk, so later
    // ones do not see the message. Exceptions are not caught here, unlike in bchNotifyPlugins:
    // they end the walk and go to the transport. If no plugin handles the message, no reply is
    // sent from here.
    bool handled = false;
    plugin->bpchProcess(aMsg, handled);
    if (handled) return;
  }
}

void TzbBaseCommandHandler::scDependencyStateChange(TzbStateComponent* aOther, bool aChanging, TzbState aOtherFrom,
                                                    TzbState aOtherTo) {
  // Without the lock two transports could both find the handler idle and
  // run its step twice at once. The handler's own changes do not take it:
  // going down, the handler takes its transports down, each under its own
  // list lock, which a transport going up on its thread holds while it
  // waits here.
  TzbPadlockHold hold(bchFollowLock);
  TzbStateComponent::scDependencyStateChange(aOther, aChanging, aOtherFrom, aOtherTo);
}

void TzbBaseCommandHandler::zbcAddDependent(TzbComponent* aComponent) {
  TzbStateComponent::zbcAddDependent(aComponent);
  // Of all dependents only plugin handlers enter this second list, which is the one the message
  // and event loops walk. Transports linked to the handler stay out of it.
  if (auto* plugin = dynamic_cast<TzbBasePluginCommandHandler*>(aComponent)) bchPluginList->Add(plugin);
}

void TzbBaseCommandHandler::zbcRemoveDependent(TzbComponent* aComponent) {
  if (auto* plugin = dynamic_cast<TzbBasePluginCommandHandler*>(aComponent)) bchPluginList->Remove(plugin);
  TzbStateComponent::zbcRemoveDependent(aComponent);
}

// ---------------------------------------------------------------------------
// TzbBasePluginCommandHandler

TzbBasePluginCommandHandler::TzbBasePluginCommandHandler(TComponent* aOwner)
    : TzbBasePlugin(aOwner), bpchSequence(gPluginSequence.fetch_add(1)) {}

void TzbBasePluginCommandHandler::SetCommandHandler(TzbBaseCommandHandler* aValue) {
  if (aValue == bpchCmdHandler) return;
  scCheckInactive();
  if (bpchCmdHandler) zbcUnlinkComponent(bpchCmdHandler);
  bpchCmdHandler = aValue;
  if (bpchCmdHandler) zbcLinkComponent(bpchCmdHandler);
}

void TzbBasePluginCommandHandler::SetPluginEngine(TzbBasePluginEngine* aValue) {
  if (aValue == bpchPluginEngine) return;
  scCheckInactive();
  if (bpchPluginEngine) zbcUnlinkComponent(bpchPluginEngine);
  bpchPluginEngine = aValue;
  if (bpchPluginEngine) zbcLinkComponent(bpchPluginEngine);
}

void TzbBasePluginCommandHandler::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBasePlugin::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender) return;
  // Losing the command handler only clears the link here. Losing the plugin engine takes the
  // handler down first, since it depends on the engine for its state.
  if (aSender == bpchCmdHandler) bpchCmdHandler = nullptr;
  if (aSender == bpchPluginEngine) {
    try {
      SetActive(false);
    } catch (...) {
    }
    bpchPluginEngine = nullptr;
  }
}

bool TzbBasePluginCommandHandler::scDependsOn(TzbStateComponent* aOther) {
  // scFollowDependency relies on this answer: without it the handler would not go up after its
  // plugin engine.
  if (aOther && aOther == bpchPluginEngine) return true;
  return TzbBasePlugin::scDependsOn(aOther);
}

bool TzbBasePluginCommandHandler::scFollowDependency(TzbStateComponent* aOther, bool aChanging,
                                                     TzbStateTransition aOtherTransition, TzbState aOtherTo) {
  if (TzbBasePlugin::scFollowDependency(aOther, aChanging, aOtherTransition, aOtherTo)) return true;
  // After the engine it depends on has gone up, the handler goes up with it.
  if (aChanging) return false;
  // Three conditions: the other component has come up, the state table leads from the handler's
  // present state to one that is up, and the other is a dependency. A change still in progress was
  // turned away above, so the handler never gets ahead of its engine.
  return IsUpState(aOtherTo) && IsUpState(scNextState[scState][aOtherTo]) && scDependsOn(aOther);
}

// ---------------------------------------------------------------------------
// Readers and the reply writer

namespace {

int32_t CheckedBodyLength(const TzbDataMessage& aMsg) {
  // A nil pointer is accepted only with length 0. The upper bound is there because the length is
  // narrowed to 32 bits; a body of 2147483648 bytes would turn negative. Called from the stream's
  // initializer, it throws before any stream over the bad range exists.
  if (aMsg.dmDataLen < 0 || aMsg.dmDataLen > INT32_MAX || (!aMsg.dmData && aMsg.dmDataLen > 0))
    throw EzbBaseException(zbErr::InvalidParameter);
  return static_cast<int32_t>(aMsg.dmDataLen);
}

}  // namespace

TzbDataMessageStream::TzbDataMessageStream(const TzbDataMessage& aMsg)
    : TzbStaticMemoryStream(aMsg.dmData, CheckedBodyLength(aMsg)) {}

// The stream sits in a base listed before TzbReader because bases are built in order: the reader
// is handed a stream that must already exist, and on destruction it goes before the stream does.
// TzbReplyWriter is built the same way.
TzbDataMessageReader::TzbDataMessageReader(const TzbDataMessage& aMsg)
    : DataMessageStreamHolder{std::make_unique<TzbDataMessageStream>(aMsg)}, TzbReader(*dmrStream) {}

TzbDataMessageReader::~TzbDataMessageReader() = default;

TzbReplyWriter::TzbReplyWriter(TzbMsgID aMsgID)
    : ReplyStreamHolder{std::make_unique<TzbMemoryStream>(-1)}, TzbWriter(*rwStream), rwMsgID(aMsgID) {}

TzbReplyWriter::~TzbReplyWriter() = default;

void TzbReplyWriter::Send() {
  // The writer buffers, so without the flush the end of the reply could be missing from the stream
  // whose memory is sent next.
  FlushBuffer();
  TzbBaseTransport::Reply(rwMsgID, rwError, rwStream->Memory(), rwStream->Size());
}

// The request's id is kept for the reply writer: zbReplyIntoCookie turns away a reply whose id is
// not the expected one.
TzbRequestReader::TzbRequestReader(const TzbDataMessage& aMsg) : TzbDataMessageReader(aMsg), rrMsgID(aMsg.dmMsg) {}

TzbRequestReader::~TzbRequestReader() = default;

TzbReplyWriter& TzbRequestReader::Reply() {
  // Made on first use: a constructor cannot reach a descendant's factory.
  if (!rrWriter) rrWriter = CreateReplyWriter(rrMsgID);
  return *rrWriter;
}

std::unique_ptr<TzbReplyWriter> TzbRequestReader::CreateReplyWriter(TzbMsgID aMsgID) {
  return std::make_unique<TzbReplyWriter>(aMsgID);
}

void zbReplyIntoCookie(TzbMsgID aMsgID, uint32_t aErrorCode, const void* aReplyData, int32_t aReplyDataLen,
                       void* aReplyCookie) {
  auto* cookie = static_cast<TzbReplyCookie*>(aReplyCookie);
  if (!cookie) return;
  // A reply to something else sets only the result; length and destination keep their values.
  if (aMsgID != cookie->rcExpectedMsgID) {
    cookie->rcResult = zbErr::MessageUnrecognized;
    return;
  }
  cookie->rcResult = aErrorCode;
  if (cookie->rcReplyLen) *cookie->rcReplyLen = static_cast<uint32_t>(aReplyDataLen);
  // An empty reply is complete at this point with its code and length stored. The destination is
  // not touched, so its caller has to set a start value beforehand.
  if (aReplyDataLen <= 0 || !aReplyData || !cookie->rcDestination) return;
  if (cookie->rcMode == nmdByteArray) {
    // The destination is a pointer variable here. It receives a new block that then belongs to the
    // caller; a pointer it held before is overwritten and not freed.
    void* block = zbGetMemPtr(aReplyDataLen);
    std::memcpy(block, aReplyData, static_cast<size_t>(aReplyDataLen));
    *static_cast<void**>(cookie->rcDestination) = block;
    return;
  }
  // In the other modes the destination holds a stream, which is written from its current position
  // on. Only nmdStream is rewound for reading; otherwise the position stays behind the data.
  TStream* stream = *static_cast<TStream**>(cookie->rcDestination);
  if (!stream) return;
  stream->WriteBuffer(aReplyData, aReplyDataLen);
  if (cookie->rcMode == nmdStream) stream->SetPosition(0);
}

// ---------------------------------------------------------------------------
// TzbLogonThrottle

namespace {

constexpr uint32_t kLogonThrottleUnknownUser = 10036;
// Entries kept before the oldest are let go; beyond them an address counts
// anew.
constexpr size_t kLogonThrottleMaxEntries = 10000;
// A user name is quoted in a warning up to this many bytes.
constexpr size_t kLogonThrottleNameShown = 128;
// The timer thread looks at the clock at least this often.
constexpr auto kLogonThrottleLook = std::chrono::milliseconds(100);

}  // namespace

bool zbLogonFailed(uint32_t aError, uint32_t aEngineSession, const std::string& aUserName) {
  if (aError == kLogonThrottleUnknownUser) return true;
  if (aError != 0 || aEngineSession == 0 || aUserName.empty()) return false;
  TzbServerObjectRef<TzbAbstractSession> session;
  // A session that can no longer be found tells nothing about the password, so the logon does not
  // count as failed. The same goes for a session without the security extender.
  if (TzbAbstractSession::LookupByID(aEngineSession, session) != 0) return false;
  void* raw = nullptr;
  if (session->CreateInstanceFor("<Extenders>", zbSecurityExtenderClassID, nullptr, IzbSecurityExtender31000::IID,
                                 &raw) != S_OK ||
      !raw)
    return false;
  // Attach takes over the reference CreateInstanceFor handed out. Counting it once more would keep
  // the extender alive for good.
  const auto extender = TzbIntf<IzbSecurityExtender31000>::Attach(static_cast<IzbSecurityExtender31000*>(raw));
  const TzbIntf<IzbLoggedInUser31000> login = extender->GetLoggedInUser();
  return login && !login->GetIsUser();
}

TzbLogonThrottle::TzbLogonThrottle(TClock aClock) : fClock(std::move(aClock)) {}

// Works still waiting get their call with false here, while the members they may use through the
// throttle still exist.
TzbLogonThrottle::~TzbLogonThrottle() { Stop(); }

bool TzbLogonThrottle::Delays() const {
  std::lock_guard guard(fLock);
  return fDelays;
}

void TzbLogonThrottle::SetDelays(bool aValue) {
  std::lock_guard guard(fLock);
  // Applies to logons that ask from now on. Works already deferred keep the due time they were
  // given.
  fDelays = aValue;
}

void TzbLogonThrottle::SetClock(TClock aClock) {
  std::lock_guard guard(fLock);
  fClock = std::move(aClock);
}

uint64_t TzbLogonThrottle::Now() const {
  std::lock_guard guard(fLock);
  return NowLocked();
}

// An injected clock runs under fLock, so it must not call back into the throttle: the mutex is not
// recursive.
uint64_t TzbLogonThrottle::NowLocked() const { return fClock ? fClock() : zbGetTickCount64(); }

std::string TzbLogonThrottle::AddressOf(const std::string& aPeer) {
  const size_t colon = aPeer.rfind(':');
  // An IPv4 address with its port; a host name (pipes, shared memory) has
  // none.
  if (colon == std::string::npos || aPeer.find(':') != colon) return aPeer;
  return aPeer.substr(0, colon);
}

uint64_t TzbLogonThrottle::DelayFor(int32_t aFailures) const noexcept {
  if (aFailures <= kFreeFailures) return 0;
  // Failures 5, 6, 7, 8 and 9 give 250, 500, 1000, 2000 and 4000 ms; from the tenth on kMaxDelay
  // cuts the result. The bound of 16 keeps the shift defined, as the failure count can reach a
  // million.
  const int32_t doublings = std::min(aFailures - kFreeFailures - 1, 16);
  return std::min<uint64_t>(kFirstDelay << doublings, kMaxDelay);
}

void TzbLogonThrottle::Forget(uint64_t aNow) {
  // Does nothing until the table is over its limit, so the usual failure pays no scan. The first
  // pass drops only addresses that are both long without a failure and no longer waiting.
  if (fAddresses.size() > kLogonThrottleMaxEntries)
    std::erase_if(fAddresses, [&](const auto& aEntry) {
      return aNow - aEntry.second.LastFailure > kForgetAfter && aEntry.second.NextSlot <= aNow;
    });
  // Still too many: the addresses not held back are let go.
  if (fAddresses.size() > kLogonThrottleMaxEntries)
    std::erase_if(fAddresses, [&](const auto& aEntry) { return aEntry.second.NextSlot <= aNow; });
  if (fWarned.size() > kLogonThrottleMaxEntries)
    std::erase_if(fWarned, [&](const auto& aEntry) { return aNow - aEntry.second.At >= kWarningInterval; });
  // After clearing, a pair is new again: its next failure is warned of at once, and the count
  // starts over.
  if (fWarned.size() > kLogonThrottleMaxEntries) fWarned.clear();
}

uint64_t TzbLogonThrottle::Reserve(const std::string& aAddress) {
  std::lock_guard guard(fLock);
  const uint64_t now = NowLocked();
  if (!fDelays) return 0;
  const auto found = fAddresses.find(aAddress);
  // Only Failed creates entries, so addresses without a failure take no memory here and do not
  // wait.
  if (found == fAddresses.end()) return 0;
  TAddress& address = found->second;
  // Time alone resets the count; a successful logon in between does not.
  if (now - address.LastFailure > kForgetAfter) address.Failures = 0;
  const uint64_t delay = DelayFor(address.Failures);
  if (delay == 0) return 0;
  // With five failures and an empty queue at time 100000 the slot is 100250 and the wait 250 ms. A
  // second logon at the same moment gets 100500 and waits 500 ms.
  const uint64_t slot = std::max(address.NextSlot, now) + delay;
  // Returned before NextSlot is stored, so refused logons do not lengthen the queue. At 4000 ms
  // each, seven logons fit at one moment (28000 ms); the eighth would need 32000 and is refused.
  if (slot - now > kMaxQueue) return kRefuse;
  address.NextSlot = slot;
  return slot - now;
}

bool TzbLogonThrottle::TakeTurn(const std::string& aAddress) {
  std::lock_guard guard(fLock);
  const uint64_t now = NowLocked();
  if (!fDelays) return true;
  const auto found = fAddresses.find(aAddress);
  if (found == fAddresses.end()) return true;
  TAddress& address = found->second;
  if (now - address.LastFailure > kForgetAfter) address.Failures = 0;
  const uint64_t delay = DelayFor(address.Failures);
  if (delay == 0) return true;
  // Unlike in Reserve, a false answer takes no place in the queue; the caller has to ask again
  // later. Both methods share NextSlot, so turns and reserved waits of one address hold each other
  // back.
  if (address.NextSlot > now) return false;
  // The logon allowed now pays afterwards: with five failures the next turn comes 250 ms later.
  address.NextSlot = now + delay;
  return true;
}

void TzbLogonThrottle::Failed(const std::string& aAddress, const std::string& aUser, const TWarning& aWarning) {
  std::string text;
  {
    std::lock_guard guard(fLock);
    const uint64_t now = NowLocked();
    // Runs before the entry is looked up, so the cleaning can neither remove the entry just made
    // nor leave the reference below dangling.
    Forget(now);
    TAddress& address = fAddresses[aAddress];
    if (now - address.LastFailure > kForgetAfter) address.Failures = 0;
    // The cap only guards the counter against overflow; the delay has reached its maximum long
    // before.
    address.Failures = std::min(address.Failures + 1, 1000000);
    address.LastFailure = now;
    // The shortened name is also the key, so names that agree in their first 128 bytes share one
    // count.
    const std::string user = aUser.substr(0, kLogonThrottleNameShown);
    TWarned& warned = fWarned[{aAddress, user}];
    ++warned.Count;
    // Failures of one pair at 0, 10, 20 and 70 seconds give two lines: one at 0 with 1 failure and
    // one at 70 with 3. Any marks a pair that has had a line; without it a clock near 0 would hold
    // back the first warning.
    if (!warned.Any || now - warned.At >= kWarningInterval) {
      text = "Failed logon of user \"" + user + "\" from " + (aAddress.empty() ? std::string("?") : aAddress) +
             " (" + std::to_string(warned.Count) + (warned.Count == 1 ? " failure" : " failures") +
             " since the last warning for this user and address)";
      warned.At = now;
      warned.Any = true;
      warned.Count = 0;
    }
  }
  // Called after the lock is released, so the receiver may use the throttle and a slow log does
  // not hold up other logons.
  if (!text.empty() && aWarning) aWarning(text);
}

void TzbLogonThrottle::Defer(uint64_t aWait, TWork aWork) {
  {
    std::unique_lock guard(fLock);
    if (!fStopping) {
      // The running number keeps works with the same due time in the order they were deferred.
      fDeferred.push_back({NowLocked() + aWait, fOrder++, std::move(aWork)});
      // The thread starts with the first work, so a throttle that delays nobody has none. It
      // blocks on fLock until this method lets go.
      if (!fTimer.joinable()) fTimer = std::thread([this] { TimerLoop(); });
      guard.unlock();
      fWake.notify_all();
      return;
    }
  }
  // After a Stop the work runs at once on the caller's thread and outside the lock, so it may call
  // the throttle.
  aWork(false);
}

size_t TzbLogonThrottle::Pending() const {
  std::lock_guard guard(fLock);
  // A work leaves the list before it runs, so the one being executed is not counted.
  return fDeferred.size();
}

void TzbLogonThrottle::Wake() { fWake.notify_all(); }

void TzbLogonThrottle::TimerLoop() {
  std::unique_lock guard(fLock);
  while (!fStopping) {
    if (fDeferred.empty()) {
      fWake.wait(guard);
      continue;
    }
    // The list is unsorted and searched anew on every round, so a work deferred meanwhile with an
    // earlier due time is found.
    const auto first = std::min_element(fDeferred.begin(), fDeferred.end(), [](const TDeferred& a, const TDeferred& b) {
      return a.Due != b.Due ? a.Due < b.Due : a.Order < b.Order;
    });
    const uint64_t now = NowLocked();
    if (first->Due > now) {
      // A work due in 250 ms is waited for in steps of 100, 100 and 50. The short steps matter for
      // an injected clock, which can move without anything waking the thread.
      fWake.wait_for(guard, std::min<std::chrono::milliseconds>(std::chrono::milliseconds(first->Due - now),
                                                                 kLogonThrottleLook));
      continue;
    }
    // Taken out of the list before the lock is released: other threads may then add works, which
    // would invalidate the iterator.
    TWork work = std::move(first->Work);
    fDeferred.erase(first);
    // The work runs unlocked and may defer another. Works run one after the other, so a long one
    // delays those due after it.
    guard.unlock();
    try {
      work(true);
    } catch (...) {
      // A work reports its own failures; the timer serves the others.
    }
    guard.lock();
  }
}

void TzbLogonThrottle::Stop() {
  std::vector<TDeferred> left;
  {
    std::lock_guard guard(fLock);
    // Set under the lock, so the timer cannot check the flag, miss the change and then go to sleep
    // for good.
    fStopping = true;
  }
  fWake.notify_all();
  // The lock is already released, as the timer needs it to leave its loop; joining under it would
  // never end.
  if (fTimer.joinable()) {
    if (fTimer.get_id() == std::this_thread::get_id())
      fTimer.detach();
    else
      fTimer.join();
  }
  {
    std::lock_guard guard(fLock);
    // Moved out under the lock but called without it. Works deferred since the flag was set are
    // not in the list, because Defer has already run them with false.
    left.swap(fDeferred);
  }
  for (TDeferred& deferred : left) {
    try {
      deferred.Work(false);
    } catch (...) {
    }
  }
}

void TzbLogonThrottle::Start() {
  std::lock_guard guard(fLock);
  // No thread is started here; the next Defer does that. Failure counts and queue times have
  // outlived the Stop, so an address that was waiting is still held back.
  fStopping = false;
}
