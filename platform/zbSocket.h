#pragma once
// BSD sockets where the transports expect Winsock.
//
// Errors: calls leave errno as the last OS error (zbGetLastOSError), and
// the transports raise it through the usual OS-error routines. Where the
// transports decide by a Winsock number, zbSocketErrorNumber maps errno
// first; a non-blocking connect's EINPROGRESS is "would block" (10035) so
// that the connect loop waits for it.
//
// Start-up: Linux needs none; zbSocketStartup / zbSocketCleanup only count,
// so that a transport holds a reference exactly where the platform would.
//
// Waking: closing a descriptor does not end a blocked accept or recvfrom
// on another thread (and a closed number may be reused at once), so threads
// that block on a socket wait in zbWaitSocket beside a TzbSocketWakeup
// that their Shutdown signals; the socket is closed after the thread ended.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

// The Winsock numbers the transports compare with.
inline constexpr uint32_t zbWsaWouldBlock = 10035;
inline constexpr uint32_t zbWsaAlready = 10037;
inline constexpr uint32_t zbWsaNoBufs = 10055;
inline constexpr uint32_t zbWsaTimedOut = 10060;
inline constexpr uint32_t zbWsaConnRefused = 10061;
inline constexpr uint32_t zbWsaNotInitialised = 10093;

// errno -> the Winsock number of the same failure; other values unchanged.
uint32_t zbSocketErrorNumber(uint32_t aErrno) noexcept;

// The process-wide start-up count (always succeeds here).
void zbSocketStartup() noexcept;
void zbSocketCleanup() noexcept;
int32_t zbSocketStartupCount() noexcept;

// 16 bytes, as the transports keep an IPv4 address: family, port (network
// order), address (network order), eight zero bytes.
using TzbSockAddrIn = sockaddr_in;
static_assert(sizeof(TzbSockAddrIn) == 16, "an IPv4 socket address is 16 bytes");

// Dotted decimal only ("a.b.c.d"); false for anything else.
bool zbParseIPv4(const std::string& aText, in_addr& aAddress) noexcept;
// aAddress in network order.
std::string zbIPv4ToText(uint32_t aAddress);
// "a.b.c.d:port".
std::string zbSockAddrToText(const TzbSockAddrIn& aAddress);
// The first IPv4 address the resolver gives for aHostName (network order),
// 0 when it knows none.
uint32_t zbLookupIPv4(const std::string& aHostName) noexcept;
// The IPv4 addresses of the host's interfaces that are up, in the order
// the system lists them, dotted. Bound addresses come from here rather than
// from the host name (which a Debian host resolves to 127.0.1.1).
std::vector<std::string> zbLocalIPv4Addresses();
// The host's name; raises the OS error when it cannot be read.
std::string zbLocalHostName();

// Socket options: 0, or errno. Close ends a socket once: the handle is
// exchanged with -1 first, so two threads close it once.
int zbSetSocketOption(int aSocket, int aLevel, int aName, int aValue) noexcept;
int zbGetSocketOption(int aSocket, int aLevel, int aName, int& aValue) noexcept;
int zbSetLinger(int aSocket, bool aOn, int aSeconds) noexcept;
int zbSetBlocking(int aSocket, bool aBlocking) noexcept;
// The pending error of a socket (SO_ERROR), read and cleared.
int zbTakeSocketError(int aSocket) noexcept;

// An eventfd that ends zbWaitSocket calls; Signal is sticky until Reset.
class TzbSocketWakeup {
 public:
  // Raises the OS error when no eventfd can be had.
  TzbSocketWakeup();
  ~TzbSocketWakeup();
  TzbSocketWakeup(const TzbSocketWakeup&) = delete;
  TzbSocketWakeup& operator=(const TzbSocketWakeup&) = delete;

  void Signal() noexcept;
  void Reset() noexcept;
  int Handle() const noexcept { return swHandle; }

 private:
  int swHandle = -1;
};

enum class TzbSocketWait : uint8_t { Ready, Woken, TimedOut, Failed };
// Waits until aSocket has one of aEvents (POLLIN, POLLOUT), aWakeup is
// signalled (may be nil) or aTimeoutMs pass (-1: no limit). Failed leaves
// errno set.
TzbSocketWait zbWaitSocket(int aSocket, short aEvents, const TzbSocketWakeup* aWakeup, int aTimeoutMs) noexcept;

// The interface that holds the IPv4 address aAddress (network order): its
// index and its broadcast address (the address with every host bit set).
// False when no interface has it.
bool zbFindIPv4Interface(uint32_t aAddress, int& aIndex, uint32_t& aBroadcast);
