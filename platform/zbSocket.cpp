#include "platform/zbSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/zbRtl.h"

namespace {

std::atomic<int32_t> gStartupCount{0};

}  // namespace

uint32_t zbSocketErrorNumber(uint32_t aErrno) noexcept {
  switch (aErrno) {
    case EAGAIN:
    case EINPROGRESS:
      return zbWsaWouldBlock;
    case EALREADY:
      return zbWsaAlready;
    case ENOBUFS:
    case ENOMEM:
      return zbWsaNoBufs;
    case ETIMEDOUT:
      return zbWsaTimedOut;
    case ECONNREFUSED:
      return zbWsaConnRefused;
    default:
      return aErrno;
  }
}

void zbSocketStartup() noexcept { gStartupCount.fetch_add(1, std::memory_order_acq_rel); }

void zbSocketCleanup() noexcept { gStartupCount.fetch_sub(1, std::memory_order_acq_rel); }

int32_t zbSocketStartupCount() noexcept { return gStartupCount.load(std::memory_order_acquire); }

bool zbParseIPv4(const std::string& aText, in_addr& aAddress) noexcept {
  // inet_pton takes exactly four decimal parts, unlike inet_aton.
  return !aText.empty() && aText.find('\0') == std::string::npos &&
         ::inet_pton(AF_INET, aText.c_str(), &aAddress) == 1;
}

std::string zbIPv4ToText(uint32_t aAddress) {
  const auto* b = reinterpret_cast<const uint8_t*>(&aAddress);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

std::string zbSockAddrToText(const TzbSockAddrIn& aAddress) {
  return zbIPv4ToText(aAddress.sin_addr.s_addr) + ":" + std::to_string(ntohs(aAddress.sin_port));
}

uint32_t zbLookupIPv4(const std::string& aHostName) noexcept {
  if (aHostName.empty() || aHostName.find('\0') != std::string::npos) return 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(aHostName.c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
  uint32_t address = 0;
  for (addrinfo* at = found; at; at = at->ai_next)
    if (at->ai_family == AF_INET && at->ai_addrlen >= sizeof(sockaddr_in)) {
      address = reinterpret_cast<const sockaddr_in*>(at->ai_addr)->sin_addr.s_addr;
      break;
    }
  ::freeaddrinfo(found);
  return address;
}

std::vector<std::string> zbLocalIPv4Addresses() {
  std::vector<std::string> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* at = list; at; at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || !(at->ifa_flags & IFF_UP)) continue;
    const std::string text = zbIPv4ToText(reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr);
    bool seen = false;
    for (const std::string& s : result) seen = seen || s == text;
    if (!seen) result.push_back(text);
  }
  ::freeifaddrs(list);
  return result;
}

std::string zbLocalHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) throw EOSError(zbSysErrorMessage(errno), errno);
  return name;
}

int zbSetSocketOption(int aSocket, int aLevel, int aName, int aValue) noexcept {
  return ::setsockopt(aSocket, aLevel, aName, &aValue, sizeof aValue) == 0 ? 0 : errno;
}

int zbGetSocketOption(int aSocket, int aLevel, int aName, int& aValue) noexcept {
  socklen_t length = sizeof aValue;
  aValue = 0;
  return ::getsockopt(aSocket, aLevel, aName, &aValue, &length) == 0 ? 0 : errno;
}

int zbSetLinger(int aSocket, bool aOn, int aSeconds) noexcept {
  linger value{aOn ? 1 : 0, aSeconds};
  return ::setsockopt(aSocket, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0 ? 0 : errno;
}

int zbSetBlocking(int aSocket, bool aBlocking) noexcept {
  const int flags = ::fcntl(aSocket, F_GETFL);
  if (flags < 0) return errno;
  const int wanted = aBlocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (wanted != flags && ::fcntl(aSocket, F_SETFL, wanted) != 0) return errno;
  return 0;
}

int zbTakeSocketError(int aSocket) noexcept {
  int error = 0;
  return zbGetSocketOption(aSocket, SOL_SOCKET, SO_ERROR, error) == 0 ? error : errno;
}

TzbSocketWakeup::TzbSocketWakeup() : swHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (swHandle < 0) throw EOSError(zbSysErrorMessage(errno), errno);
}

TzbSocketWakeup::~TzbSocketWakeup() {
  if (swHandle >= 0) ::close(swHandle);
}

void TzbSocketWakeup::Signal() noexcept {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(swHandle, &one, sizeof one);
}

void TzbSocketWakeup::Reset() noexcept {
  uint64_t value = 0;
  [[maybe_unused]] const ssize_t n = ::read(swHandle, &value, sizeof value);
}

TzbSocketWait zbWaitSocket(int aSocket, short aEvents, const TzbSocketWakeup* aWakeup, int aTimeoutMs) noexcept {
  using TClock = std::chrono::steady_clock;
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs < 0 ? 0 : aTimeoutMs);
  pollfd fds[2] = {{aSocket, aEvents, 0}, {aWakeup ? aWakeup->Handle() : -1, POLLIN, 0}};
  for (;;) {
    int timeout = -1;
    if (aTimeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      timeout = left > 0 ? static_cast<int>(left) : 0;
    }
    const int n = ::poll(fds, aWakeup ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return TzbSocketWait::Failed;
    }
    if (n == 0) return TzbSocketWait::TimedOut;
    if (aWakeup && (fds[1].revents & POLLIN)) return TzbSocketWait::Woken;
    if (fds[0].revents & POLLNVAL) {
      errno = EBADF;
      return TzbSocketWait::Failed;
    }
    return TzbSocketWait::Ready;
  }
}

bool zbFindIPv4Interface(uint32_t aAddress, int& aIndex, uint32_t& aBroadcast) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* at = list; at && !found; at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr != aAddress) continue;
    const uint32_t mask =
        at->ifa_netmask ? reinterpret_cast<const sockaddr_in*>(at->ifa_netmask)->sin_addr.s_addr : 0xFFFFFFFFu;
    aIndex = static_cast<int>(::if_nametoindex(at->ifa_name));
    aBroadcast = aAddress | ~mask;
    found = true;
  }
  ::freeifaddrs(list);
  return found;
}
