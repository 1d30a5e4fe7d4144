#pragma once
// TCP ports on 127.0.0.1 for the host's tests and test programs: one held
// taken while a test needs it, or one that was free a moment ago.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

// A listening TCP socket on 127.0.0.1 that keeps its port taken.
class TPortHolder {
 public:
  // aPort 0: any free port.
  explicit TPortHolder(uint16_t aPort = 0) {
    fFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(aPort);
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fFd, 4) != 0) {
      ::close(fFd);
      fFd = -1;
      return;
    }
    socklen_t length = sizeof(address);
    ::getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &length);
    fPort = ntohs(address.sin_port);
  }
  ~TPortHolder() { Release(); }
  TPortHolder(const TPortHolder&) = delete;
  TPortHolder& operator=(const TPortHolder&) = delete;

  uint16_t Port() const noexcept { return fPort; }
  void Release() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
  }

 private:
  int fFd = -1;
  uint16_t fPort = 0;
};

// A port that was free a moment ago.
inline uint16_t FreeTcpPort() { return TPortHolder().Port(); }
