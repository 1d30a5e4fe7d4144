/*
 * Runs the listening side of a TCP transport and keeps its settings. A start turns the configured
 * addresses into an effective list and makes one listen thread for each, then one discovery thread
 * for each when broadcasts are answered; a stop or a failed start takes them down again. An
 * accepted socket passes from a listen thread's loop to ConnectionAccepted, where the filter, the
 * started flag and the pooled base decide whether it becomes a connection or is closed. The thread
 * lists and effective addresses are shared under wstThreadsLock, which is let go before any thread
 * is waited for.
 */
#include "transport/zbtwWinsockTransport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "foundation/zbllErrorCodes.h"
#include "foundation/zbllException.h"
#include "foundation/zbllSettings.h"
#include "foundation/zbllUtils.h"
#include "platform/zbFormat.h"
#include "platform/zbRtl.h"
#include "platform/zbStringList.h"
#include "platform/zbVariant.h"

namespace {

// As many as the system queues: listen() cuts a larger backlog to
// net.core.somaxconn, so a burst of connects waits there rather than being
// dropped and retried a second later.
constexpr int kListenBacklog = INT32_MAX;
constexpr int kSocketBuffer = 65535;
constexpr auto kOutOfHandlesPause = std::chrono::milliseconds(50);

// Held across the start-up and clean-up calls, not just the counting, so a second caller cannot
// return before the first one's zbSocketStartup has finished.
std::mutex gStartupLock;
int32_t gStartupCount = 0;  // guarded by gStartupLock

// The seven priority levels by ordinal, as settings keep them, and their
// names in the settings stream.
struct TPriorityLevel {
  TzbThreadPriority Priority;
  const char* Name;
};
// The row index is the number stored in settings, so moving a row changes what saved values mean.
// PriorityOrdinal's loop and LoadConfig's range check carry the length as 7 and 6; a new row needs
// both changed.
constexpr TPriorityLevel kPriorityLevels[] = {
    {zbThreadPriorityIdle, "tpIdle"},          {zbThreadPriorityLowest, "tpLowest"},
    {zbThreadPriorityBelowNormal, "tpLower"},  {zbThreadPriorityNormal, "tpNormal"},
    {zbThreadPriorityAboveNormal, "tpHigher"}, {zbThreadPriorityHighest, "tpHighest"},
    {zbThreadPriorityTimeCritical, "tpTimeCritical"},
};
constexpr int32_t kNormalOrdinal = 3;

// An unlisted priority counts as normal, so the result is always a valid row and
// SaveSettingsToStream can index the table with it unchecked.
int32_t PriorityOrdinal(TzbThreadPriority aPriority) {
  for (int32_t i = 0; i < 7; ++i)
    if (kPriorityLevels[i].Priority == aPriority) return i;
  return kNormalOrdinal;
}

// The name must match exactly, case included. On false aPriority keeps its old value.
bool PriorityFromName(const std::string& aName, TzbThreadPriority& aPriority) {
  for (const TPriorityLevel& level : kPriorityLevels)
    if (aName == level.Name) {
      aPriority = level.Priority;
      return true;
    }
  return false;
}

std::string Trim(const std::string& aText) {
  const size_t first = aText.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // Blanks at both ends are cut by position: for " ab " first is 1 and the last other character is
  // at 2, so 2 - 1 + 1 = 2 characters are kept.
  return aText.substr(first, aText.find_last_not_of(" \t\r\n") - first + 1);
}

// Entries are written without quoting, so SplitCommas gives back the same list only for entries
// free of commas and of outer blanks.
std::string JoinCommas(const TStringList& aList) {
  std::string text;
  for (int i = 0; i < aList.Count(); ++i) text += (i > 0 ? "," : "") + aList.Strings(i);
  return text;
}

// Replaces the list. Empty parts are kept: "a, ,b" adds "a", "" and "b", and an empty text adds
// one empty entry. scStarting skips the empty ones.
void SplitCommas(const std::string& aText, TStringList& aList) {
  aList.Clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = aText.find(',', start);
    aList.Add(Trim(aText.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Raises the OS error of errno aError under aAction.
[[noreturn]] void RaiseSocketCall(const std::string& aAction, int aError) {
  // zbRaiseLastOSError takes no error number, so the one the caller saved is put back as the last
  // error first.
  zbSetLastOSError(static_cast<uint32_t>(aError));
  zbRaiseLastOSError(aAction);
}

}  // namespace

// --- Unit routines -------------------------------------------------------------------

void zbWinsockStartup() {
  std::lock_guard guard(gStartupLock);
  if (gStartupCount == 0) zbSocketStartup();
  // Counted only after the start-up succeeded: if it throws, the count stays 0 and the next caller
  // tries again.
  ++gStartupCount;
}

void zbWinsockCleanup() {
  std::lock_guard guard(gStartupLock);
  // A surplus clean-up is ignored. A count of -1 would make the next start-up skip
  // zbSocketStartup.
  if (gStartupCount <= 0) return;
  if (--gStartupCount == 0) zbSocketCleanup();
}

void zbCloseSocket(int& aSocket) { zbCloseHandleAndInvalidate(aSocket); }

uint32_t zbResolveHostAddress(const std::string& aHostName) { return zbLookupIPv4(aHostName); }

// --- TzbWinsockServerListenThread ----------------------------------------------------

TzbWinsockServerListenThread::TzbWinsockServerListenThread(TzbWinsockTransport* aTransport,
                                                           const std::string& aAddress)
    : TzbInitThread(aTransport->ListenThreadPriority()), wssltTransport(aTransport) {
  // Only the address is prepared here; DoBeforeExecute opens the socket, so a text that is no
  // dotted address is refused before there is a descriptor to close.
  wssltAddr.sin_family = AF_INET;
  if (aAddress == "*")
    wssltAddr.sin_addr.s_addr = htonl(INADDR_ANY);
  else if (!zbParseIPv4(aAddress, wssltAddr.sin_addr))
    RaiseSocketCall("[unknown]", EINVAL);
  wssltAddr.sin_port = htons(aTransport->Port());
  zbtName = "[" + aTransport->Name() + ": " + aTransport->ClassName() + "] " + ClassName() + " (" + aAddress + ")";
}

// Covers a thread whose loop never ran; after InnerExecute or Shutdown the handle is already -1.
TzbWinsockServerListenThread::~TzbWinsockServerListenThread() { zbCloseSocket(wssltHandle); }

void TzbWinsockServerListenThread::DoBeforeExecute() {
  wssltHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (wssltHandle < 0) RaiseSocketCall("socket", errno);
  try {
    // The zbSet helpers return the error number itself, 0 for success, while bind and listen
    // return -1 and leave it in errno. That is why the two kinds are checked differently.
    auto check = [](const char* aCall, int aError) {
      if (aError != 0) RaiseSocketCall(aCall, aError);
    };
    // Lets a restarted listener bind while old connections wait out their
    // close; a port another socket listens on still fails the bind.
    check("setsockopt", zbSetSocketOption(wssltHandle, SOL_SOCKET, SO_REUSEADDR, 1));
    if (::bind(wssltHandle, reinterpret_cast<const sockaddr*>(&wssltAddr), sizeof wssltAddr) != 0)
      RaiseSocketCall("bind", errno);
    (void)zbSetSocketOption(wssltHandle, SOL_SOCKET, SO_KEEPALIVE, 1);
    if (::listen(wssltHandle, kListenBacklog) != 0) RaiseSocketCall("listen", errno);
    // The accept waits beside the wake-up in poll; non-blocking, a
    // connection reset between the two cannot block the accept.
    check("ioctlsocket", zbSetBlocking(wssltHandle, false));
    // Every message leaves in one send, so Nagle saves no packets; it only
    // holds a message back behind an unanswered one (a post, a session's
    // end) until the peer's delayed acknowledgement, some 40 ms.
    check("setsockopt", zbSetSocketOption(wssltHandle, IPPROTO_TCP, TCP_NODELAY, 1));
    (void)zbSetLinger(wssltHandle, true, 0);
    // Set on the listener because sockets accepted on Linux take over its buffer sizes. A fixed
    // size also turns off the kernel's own tuning of that buffer.
    check("setsockopt", zbSetSocketOption(wssltHandle, SOL_SOCKET, SO_SNDBUF, kSocketBuffer));
    check("setsockopt", zbSetSocketOption(wssltHandle, SOL_SOCKET, SO_RCVBUF, kSocketBuffer));
  } catch (...) {
    // The exception already holds the error number, so closing the socket cannot disturb it.
    zbCloseSocket(wssltHandle);
    throw;
  }
}

void TzbWinsockServerListenThread::InnerExecute() {
  while (!Terminated() && wssltHandle >= 0) {
    // A return inside the lambda ends only the current pass, so this flag carries the wake-up out
    // to the loop.
    bool woken = false;
    CallHandled([&] {
      // Waits on the socket and the wake-up together: on an idle port, setting Terminated alone
      // would not end the wait.
      const TzbSocketWait wait = zbWaitSocket(wssltHandle, POLLIN, &wssltWakeup, -1);
      if (wait == TzbSocketWait::Woken) {
        woken = true;
        return;
      }
      if (wait == TzbSocketWait::Failed) RaiseSocketCall("accept", errno);
      TzbSockAddrIn remote{};
      socklen_t remoteLength = sizeof remote;
      // accept4 sets close-on-exec in the same step, leaving no gap in which another thread's fork
      // and exec could inherit the socket. On Linux the listener's non-blocking mode is not passed
      // on, so the new socket starts out blocking.
      const int socket =
          ::accept4(wssltHandle, reinterpret_cast<sockaddr*>(&remote), &remoteLength, SOCK_CLOEXEC);
      if (socket < 0) {
        // Saved at once, since the calls below may change errno before it is raised.
        const int error = errno;
        // None of these concerns the listener itself: the connection went away between the wait
        // and the accept, a signal interrupted the call, or the thread is ending. The loop simply
        // goes round again.
        if (error == EAGAIN || error == EINTR || error == ECONNABORTED || Terminated()) return;
        // Out of descriptors the socket stays readable: wait a little
        // rather than spin.
        if (error == EMFILE || error == ENFILE) std::this_thread::sleep_for(kOutOfHandlesPause);
        RaiseSocketCall("accept", error);
      }
      // The address the peer actually reached, which a wildcard listener cannot know from its own
      // bind address. If getsockname fails it stays zero.
      TzbSockAddrIn local{};
      socklen_t localLength = sizeof local;
      (void)::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength);
      // Gives the socket away: it is either served or closed there. The call runs on this thread,
      // so a slow connection filter delays the next accept on this address.
      wssltTransport->ConnectionAccepted(socket, local, remote);
    });
    if (woken) break;
  }
  zbCloseSocket(wssltHandle);
}

void TzbWinsockServerListenThread::Shutdown() {
  // The flag is set before the signal, so a thread that is just then between two waits also finds
  // it and leaves.
  Terminate();
  wssltWakeup.Signal();
  // A suspended thread would not reach its end, so it is not waited for; the close below then
  // frees its socket.
  if (!Suspended()) WaitFor();
  zbCloseSocket(wssltHandle);
}

// --- TzbWinsockTransport -----------------------------------------------------------------

TzbWinsockTransport::TzbWinsockTransport(TComponent* aOwner)
    : TzbBasePooledTransport(aOwner), wstListenAddresses(std::make_unique<TStringList>()) {}

TzbWinsockTransport::~TzbWinsockTransport() {
  try {
    // Must run here, while this class's overrides and members still exist: virtual calls from the
    // base destructor would no longer reach scStopping. Errors are swallowed because an exception
    // leaving a destructor ends the program.
    SetActive(false);
  } catch (...) {
  }
  // Catches threads left over when the deactivation threw. After a normal stop both lists are
  // empty and this does nothing.
  StopThreads();
}

void TzbWinsockTransport::SetConnectionFilter(TzbBaseConnectionFilter* aValue) {
  if (aValue == wstConnectionFilter) return;
  // Listen threads read the filter pointer without a lock, so it may change only while none of
  // them runs. Setting the same filter again is accepted in any state.
  scCheckInactive();
  if (wstConnectionFilter) zbcUnlinkComponent(wstConnectionFilter);
  wstConnectionFilter = aValue;
  if (wstConnectionFilter) zbcLinkComponent(wstConnectionFilter);
}

void TzbWinsockTransport::SetListenAddresses(const TStringList& aValue) { wstListenAddresses->Assign(aValue); }

void TzbWinsockTransport::SetBroadcastAddress(const std::string& aValue) {
  // Discovery sends there: nothing but a dotted address is taken.
  in_addr address{};
  if (!zbParseIPv4(aValue, address))
    zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" is not a dotted IPv4 address: \"%s\"",
                     {"BroadcastAddress", aValue});
  // Reached only when the text parsed, so a refused value leaves the earlier address in force.
  wstBroadcastAddress = aValue;
}

std::vector<std::string> TzbWinsockTransport::EffectiveListenAddresses() {
  std::lock_guard guard(wstThreadsLock);
  // A copy made under the lock, which callers can walk through while the transport stops and
  // clears the original.
  return wstListenAddresses_;
}

int32_t TzbWinsockTransport::ListenThreadCount() {
  std::lock_guard guard(wstThreadsLock);
  return static_cast<int32_t>(wstListenThreads.size());
}

int TzbWinsockTransport::ListenThreadHandle(int32_t aIndex) {
  std::lock_guard guard(wstThreadsLock);
  // Checked under the lock that also covers the access, so the list cannot shrink in between. A
  // thread that has already closed its socket gives -1 as well.
  if (aIndex < 0 || aIndex >= static_cast<int32_t>(wstListenThreads.size())) return -1;
  return wstListenThreads[static_cast<size_t>(aIndex)]->Handle();
}

int32_t TzbWinsockTransport::BroadcastThreadCount() {
  std::lock_guard guard(wstThreadsLock);
  return static_cast<int32_t>(wstBroadcastThreads.size());
}

bool TzbWinsockTransport::AllowConnection(const TzbSockAddrIn& aLocalAddress, const TzbSockAddrIn& aRemoteAddress) {
  TzbBaseConnectionFilter* filter = wstConnectionFilter;
  // An inactive filter has no say: connections then pass as if none were set.
  if (filter && filter->State() != zbsInactive) return filter->AllowConnection(this, aLocalAddress, aRemoteAddress);
  return true;
}

void TzbWinsockTransport::ConnectionAccepted(int aSocket, const TzbSockAddrIn& aLocalAddress,
                                             const TzbSockAddrIn& aRemoteAddress) {
  // The filter is asked first and the base's admission last, so a socket refused by the filter or
  // during a stop is never admitted. ServerStarted turns false before the listen threads end,
  // which closes sockets accepted in that interval.
  if (!AllowConnection(aLocalAddress, aRemoteAddress) || !ServerStarted() || !btAdmitConnection()) {
    ::close(aSocket);
    return;
  }
  // The connection owns the socket from here on and frees itself once
  // closed; the creator's hold is its life.
  CreateServerConnection(aSocket, aLocalAddress, aRemoteAddress);
  // When no thread is waiting for work, another is created so that the new connection does not
  // depend on busy ones.
  if (WaitingThreads() <= 0) btCreateServerThread();
}

TzbWinsockServerConnection* TzbWinsockTransport::CreateServerConnection(int aSocket,
                                                                        const TzbSockAddrIn& aLocalAddress,
                                                                        const TzbSockAddrIn& aRemoteAddress) {
  return zbNew<TzbWinsockServerConnection>(this, aSocket, aLocalAddress, aRemoteAddress);
}

TzbBaseClientConnection* TzbWinsockTransport::btCreateClientConnection() {
  return zbNew<TzbWinsockClientConnection>(this);
}

TzbIntf<IzbActiveBroadcast> TzbWinsockTransport::BeginBroadcast(IzbBroadcastReplyHandler* aHandler,
                                                                 uint32_t aInterval) {
  return TzbIntf<IzbActiveBroadcast>(zbNew<TzbWinsockActiveBroadcast>(this, aHandler, aInterval));
}

std::string TzbWinsockTransport::ListeningOn() {
  if (Mode() != zbtmListen || !ServerStarted()) return {};
  // Two addresses on port 8000 give "TCP first:8000, second:8000"; a wildcard listener gives "TCP
  // *:8000".
  std::string text;
  for (const std::string& address : EffectiveListenAddresses())
    text += (text.empty() ? "TCP " : ", ") + (address == "*" ? std::string("*") : address) + ":" +
            std::to_string(Port());
  return text;
}

void TzbWinsockTransport::GetBoundAddresses(TStringList& aList) {
  aList.Clear();
  const bool listening = Mode() == zbtmListen;
  const std::vector<std::string> effective = EffectiveListenAddresses();
  // A started server with explicit addresses reports exactly those. In the other cases the
  // machine's own addresses are the starting point, because "*" names none.
  if (listening && ServerStarted() && !effective.empty() && !(effective.size() == 1 && effective[0] == "*")) {
    for (const std::string& address : effective) aList.Add(address);
    return;
  }
  // Takes a start-up reference of its own for the lookup, since an inactive transport holds none.
  zbWinsockStartup();
  for (const std::string& address : zbLocalIPv4Addresses()) aList.Add(address);
  zbWinsockCleanup();
  // Listening is set but not started: the local addresses are cut down to those also configured. A
  // configured address this machine lacks is not reported, and a "*" entry keeps them all.
  if (listening && !ServerStarted() && wstListenAddresses->Count() > 0) {
    bool wildcard = false;
    for (int i = 0; i < wstListenAddresses->Count(); ++i) wildcard = wildcard || Trim(wstListenAddresses->Strings(i)) == "*";
    // Walks from the end because Delete moves later entries down; a forward walk would skip the
    // one after each deletion.
    if (!wildcard)
      for (int i = aList.Count() - 1; i >= 0; --i) {
        bool listed = false;
        for (int j = 0; j < wstListenAddresses->Count(); ++j)
          listed = listed || Trim(wstListenAddresses->Strings(j)) == aList.Strings(i);
        if (!listed) aList.Delete(i);
      }
  }
}

void TzbWinsockTransport::zbcNotification(TzbComponent* aSender, TzbNotifyOp aOp, void* aParam) {
  TzbBasePooledTransport::zbcNotification(aSender, aOp, aParam);
  if (aOp != zbnoDestroying || !aSender || aSender != wstConnectionFilter) return;
  try {
    // Stopped before the pointer is cleared, since a listen thread may be inside the filter's
    // AllowConnection. An error here must not keep the pointer to a filter that is going away.
    SetActive(false);
  } catch (...) {
  }
  wstConnectionFilter = nullptr;
}

void TzbWinsockTransport::scInitializing() {
  zbWinsockStartup();
  // Remembers the reference just taken, so that scDeactivating gives back exactly one, and none
  // when initializing never ran.
  wstWinsockInitialized = true;
  TzbBasePooledTransport::scInitializing();
  if (Mode() == zbtmListen) btCheckServerName();
}

void TzbWinsockTransport::scDeactivating() {
  // The reverse of scInitializing: the base winds down first, while the socket start-up is still
  // held.
  TzbBasePooledTransport::scDeactivating();
  if (wstWinsockInitialized) {
    zbWinsockCleanup();
    wstWinsockInitialized = false;
  }
}

void TzbWinsockTransport::StopThreads() {
  std::vector<TzbWinsockServerListenThread*> listen;
  std::vector<TzbWinsockServerBroadcastThread*> broadcast;
  {
    // The lists are emptied under the lock and the threads ended outside it, so the count methods
    // do not block for that long. A second call finds nothing to do.
    std::lock_guard guard(wstThreadsLock);
    listen.swap(wstListenThreads);
    broadcast.swap(wstBroadcastThreads);
  }
  // Listen threads first: no connection is accepted while the rest stops.
  for (auto it = listen.rbegin(); it != listen.rend(); ++it) {
    // Shutdown and delete are guarded separately, so an error in one thread's shutdown keeps
    // neither its deletion nor the other threads from being handled.
    try {
      (*it)->Shutdown();
    } catch (...) {
    }
    try {
      delete *it;
    } catch (...) {
    }
  }
  for (auto it = broadcast.rbegin(); it != broadcast.rend(); ++it) {
    try {
      delete *it;
    } catch (...) {
    }
  }
}

void TzbWinsockTransport::scStarting() {
  TzbBasePooledTransport::scStarting();
  if (Mode() != zbtmListen || ServerStarted()) return;
  // Set before the first listen thread exists: ConnectionAccepted closes sockets while it is
  // false, so an early client would be turned away.
  SetServerStarted(true);
  try {
    std::vector<std::string> addresses;
    for (int i = 0; i < wstListenAddresses->Count(); ++i) {
      const std::string address = Trim(wstListenAddresses->Strings(i));
      // One "*" replaces the whole list, because a wildcard listener already takes the port on
      // every address and a second bind to one of them would fail. "first, *, second" therefore
      // gives "*" alone.
      if (address == "*") {
        addresses.clear();
        break;
      }
      if (!address.empty()) addresses.push_back(address);
    }
    // No usable entry, whether the list is empty or holds only blanks, also means every address.
    if (addresses.empty()) addresses.push_back("*");
    {
      std::lock_guard guard(wstThreadsLock);
      wstListenAddresses_ = addresses;
    }
    // A listener that cannot start is told to the operator, whatever the
    // logging switch: otherwise the server runs on without that port.
    auto report = [&](const char* aWhat, const std::string& aAddress, uint16_t aPort, const std::exception& aError) {
      lcOperatorLog(Format("TCP transport \"%s\" cannot %s on %s:%d: %s",
                           {Name(), std::string(aWhat), aAddress == "*" ? std::string("every address") : aAddress,
                            static_cast<int64_t>(aPort), std::string(aError.what())}),
                    lpError);
    };
    for (const std::string& address : addresses) {
      TzbWinsockServerListenThread* thread = nullptr;
      try {
        thread = zbNew<TzbWinsockServerListenThread>(this, address);
      } catch (const std::exception& e) {
        report("listen", address, Port(), e);
        // One failed address fails the whole start; the outer handler takes down the listeners
        // already made.
        throw;
      }
      std::lock_guard guard(wstThreadsLock);
      wstListenThreads.push_back(thread);
    }
    // Discovery begins only once every listener has been made, so no client is pointed to a port
    // that does not accept yet.
    if (RespondToBroadcasts())
      for (const std::string& address : addresses) {
        TzbWinsockServerBroadcastThread* thread = nullptr;
        try {
          thread = zbNew<TzbWinsockServerBroadcastThread>(this, address);
        } catch (const std::exception& e) {
          report("answer discovery", address, Port(), e);
          throw;
        }
        std::lock_guard guard(wstThreadsLock);
        wstBroadcastThreads.push_back(thread);
      }
  } catch (...) {
    // Broadcast threads first here, then the listeners, last first.
    std::vector<TzbWinsockServerListenThread*> listen;
    std::vector<TzbWinsockServerBroadcastThread*> broadcast;
    {
      // Undoes the part that was built. A thread enters its list only after zbNew returned, so the
      // lists hold no half-made ones.
      std::lock_guard guard(wstThreadsLock);
      listen.swap(wstListenThreads);
      broadcast.swap(wstBroadcastThreads);
      wstListenAddresses_.clear();
    }
    for (auto it = broadcast.rbegin(); it != broadcast.rend(); ++it) {
      try {
        delete *it;
      } catch (...) {
      }
    }
    for (auto it = listen.rbegin(); it != listen.rend(); ++it) {
      try {
        (*it)->Shutdown();
        delete *it;
      } catch (...) {
      }
    }
    // Without this, the check at the top of scStarting would turn a later attempt away as already
    // started.
    SetServerStarted(false);
    throw;
  }
}

void TzbWinsockTransport::scStopping() {
  // Cleared first, so that connections accepted while the threads wind down are closed instead of
  // served.
  SetServerStarted(false);
  StopThreads();
  {
    std::lock_guard guard(wstThreadsLock);
    wstListenAddresses_.clear();
  }
  // The base stops last, when no listen thread is left to hand it a new connection.
  TzbBasePooledTransport::scStopping();
}

// --- Settings ---------------------------------------------------------------------------

void TzbWinsockTransport::GetConfigSettings(TzbBaseSettings& aSettings) {
  TzbBasePooledTransport::GetConfigSettings(aSettings);
  aSettings.AddSetting(std::make_unique<TzbSetting>("ListenThreadPriority", zbstThreadPriority,
                                                    Variant(kNormalOrdinal), "ListenThreadPriority"));
  aSettings.AddSetting(std::make_unique<TzbSetting>("BroadCastThreadPriority", zbstThreadPriority,
                                                    Variant(kNormalOrdinal), "BroadCastThreadPriority"));
  aSettings.AddSetting(
      std::make_unique<TzbSetting>("ListenAddresses", zbstString, Variant(std::string("*")), "ListenAddresses"));
  aSettings.AddSetting(std::make_unique<TzbSetting>(
      "BroadcastAddress", zbstString, Variant(std::string(zbDefaultBroadcastAddress)), "BroadcastAddress"));
}

void TzbWinsockTransport::LoadConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBasePooledTransport::LoadConfig(aConfig);
  // Reads a priority as its row number in kPriorityLevels, with the current one as the default: 5
  // gives zbThreadPriorityHighest, 7 is out of range. Both kinds of bad value raise an error that
  // names the setting.
  auto ordinal = [&](const char* aName, TzbThreadPriority aCurrent) {
    const Variant value = aConfig.GetValue(aName, Variant(PriorityOrdinal(aCurrent)));
    int64_t number = 0;
    try {
      number = value.AsInt64();
    } catch (const EVariantError&) {
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" does not hold a number: \"%s\"",
                       {aName, VarToStr(value)});
    }
    if (number < 0 || number > 6)
      zbcRaiseErrorRes(zbErr::InvalidParameter, "The setting \"%s\" is out of range: \"%s\"",
                       {aName, VarToStr(value)});
    return kPriorityLevels[number].Priority;
  };
  SetBroadcastThreadPriority(ordinal("BroadcastThreadPriority", BroadcastThreadPriority()));
  SetListenThreadPriority(ordinal("ListenThreadPriority", ListenThreadPriority()));
  // The default here is "*", not the current list, unlike the other three settings.
  SplitCommas(VarToStr(aConfig.GetValue("ListenAddresses", Variant(std::string("*")))), *wstListenAddresses);
  // Goes through the setter for its check. If that raises, the values loaded above have already
  // been taken over.
  SetBroadcastAddress(VarToStr(aConfig.GetValue("BroadcastAddress", Variant(BroadcastAddress()))));
}

void TzbWinsockTransport::SaveConfig(TzbBaseComponentConfiguration& aConfig) {
  TzbBasePooledTransport::SaveConfig(aConfig);
  aConfig.SetValue("ListenThreadPriority", Variant(PriorityOrdinal(ListenThreadPriority())));
  aConfig.SetValue("BroadcastThreadPriority", Variant(PriorityOrdinal(BroadcastThreadPriority())));
  // An empty list is saved as "*", which a start treats the same way.
  aConfig.SetValue("ListenAddresses",
                   Variant(wstListenAddresses->Count() > 0 ? JoinCommas(*wstListenAddresses) : std::string("*")));
  aConfig.SetValue("BroadcastAddress", Variant(BroadcastAddress()));
}

void TzbWinsockTransport::SaveSettingsToStream(TzbWriter& aWriter) {
  TzbBasePooledTransport::SaveSettingsToStream(aWriter);
  // The version LoadSettingsFromStream branches on. Two names follow, listen before broadcast, and
  // the reader depends on that order.
  aWriter.WriteInteger(int32_t{2});
  aWriter.WriteString(kPriorityLevels[PriorityOrdinal(ListenThreadPriority())].Name);
  aWriter.WriteString(kPriorityLevels[PriorityOrdinal(BroadcastThreadPriority())].Name);
}

void TzbWinsockTransport::LoadSettingsFromStream(TzbReader& aReader) {
  TzbBasePooledTransport::LoadSettingsFromStream(aReader);
  const int32_t version = aReader.ReadInteger();
  // Version 1 holds a port and no priorities, so the current priorities stay.
  if (version == 1) {
    const int32_t port = aReader.ReadInteger();
    // Checked before the cast to 16 bits, which would quietly turn 65536 into port 0.
    if (port < 0 || port > 65535) zbcRaiseError(zbErr::IncompatibleStream);
    SetPort(static_cast<uint16_t>(port));
  } else if (version == 2) {
    TzbThreadPriority listen = zbThreadPriorityNormal;
    TzbThreadPriority broadcast = zbThreadPriorityNormal;
    // The || reads the listen name first, as it was written. Both go into locals, so an unknown
    // name raises before either priority has changed.
    if (!PriorityFromName(aReader.ReadString(), listen) || !PriorityFromName(aReader.ReadString(), broadcast))
      zbcRaiseError(zbErr::IncompatibleStream);
    SetListenThreadPriority(listen);
    SetBroadcastThreadPriority(broadcast);
  } else {
    zbcRaiseError(zbErr::IncompatibleStream);
  }
}

namespace {

// The transports are component classes from the start of the program.
struct TWinsockTransportUnit {
  TWinsockTransportUnit() {
    TzbRegisterableComponent::zbcRegister<TzbWinsockTransport>();
    TzbRegisterableComponent::zbcRegister<TzbIPv4Transport>();
  }
  ~TWinsockTransportUnit() {
    // Undone in reverse order, the derived class before its base.
    TzbRegisterableComponent::zbcUnregister<TzbIPv4Transport>();
    TzbRegisterableComponent::zbcUnregister<TzbWinsockTransport>();
  }
} gWinsockTransportUnit;

}  // namespace
