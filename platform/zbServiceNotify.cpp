#include "platform/zbServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/zbRtl.h"

bool zbServiceNotify(const std::string& aState) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (!name || !*name) return false;
  const size_t length = std::strlen(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path must be absolute; an abstract name has its "@" read as the
  // leading zero byte. Either must fit without being cut.
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof address.sun_path || length < 2) {
    zbSetLastOSError(EINVAL);
    return false;
  }
  std::memcpy(address.sun_path, name, length);
  socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  if (name[0] == '@')
    address.sun_path[0] = '\0';
  else
    ++addressLength;  // the terminating zero of a path
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = ::sendto(fd, aState.data(), aState.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), addressLength);
  const int error = errno;
  ::close(fd);
  if (sent < 0 || static_cast<size_t>(sent) != aState.size()) {
    zbSetLastOSError(sent < 0 ? static_cast<uint32_t>(error) : EMSGSIZE);
    return false;
  }
  return true;
}

bool zbServiceNotifyExtendTimeout(uint64_t aMicroseconds) {
  return zbServiceNotify("EXTEND_TIMEOUT_USEC=" + std::to_string(aMicroseconds));
}
