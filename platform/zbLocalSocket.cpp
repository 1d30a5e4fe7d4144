/*
 * Carries pipe and mailslot traffic over Unix domain sockets. A name is first mapped to a file
 * path, which a listener binds and a sender connects or sends to. The descriptors are
 * non-blocking: packet sends and receives try the system call first and fall back to zbLocalWait,
 * which watches the socket and the die event together. The one piece of shared state is the
 * mutex-guarded set of folders that binding fills and unlinking empties.
 */
#include "platform/zbLocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/zbSystem.h"

namespace {

constexpr const char* kRootRuntimeFolder = "/run/zorbedb/";

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Folds only A to Z, so the result does not depend on the locale; other bytes must match exactly.
bool SameSocketText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// The length counts the terminating zero, which the memset supplies. The longest path, 107 bytes,
// therefore fills the 108 bytes of sun_path exactly.
bool FillAddress(const std::string& aPath, sockaddr_un& aAddress, socklen_t& aLength) {
  if (aPath.empty() || aPath.size() > zbLocalSocketPathMax) return false;
  std::memset(&aAddress, 0, sizeof aAddress);
  aAddress.sun_family = AF_UNIX;
  std::memcpy(aAddress.sun_path, aPath.data(), aPath.size());
  aLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + aPath.size() + 1);
  return true;
}

// The folders this process made for its sockets, which zbLocalUnlink takes
// away again once they are empty.
std::mutex gLocalSocketFoldersLock;
std::set<std::string> gLocalSocketFolders;  // guarded by gLocalSocketFoldersLock

// mkdir -p of the folder part of aPath.
int MakeFolders(const std::string& aPath) {
  // Starting at 1 skips the root slash, and the part after the last slash is never made:
  // "/run/a/pipe/x" gives "/run", "/run/a" and "/run/a/pipe".
  for (size_t slash = aPath.find('/', 1); slash != std::string::npos; slash = aPath.find('/', slash + 1)) {
    const std::string folder = aPath.substr(0, slash);
    // Searchable by every user whatever the umask: the sockets beneath are
    // meant for all local users.
    if (::mkdir(folder.c_str(), 0755) == 0) {
      {
        std::lock_guard guard(gLocalSocketFoldersLock);
        // Recorded only when mkdir succeeded here. A folder that already existed is not recorded,
        // so zbLocalUnlink leaves it in place.
        gLocalSocketFolders.insert(folder);
      }
      if (::chmod(folder.c_str(), 0755) != 0) return errno;
    } else if (errno != EEXIST) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

std::string zbLocalComputerName() {
  // The zeroed array and the length less one keep the text terminated even if gethostname cuts a
  // long name.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string zbLocalNameComponent(const std::string& aElement) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // No other element can give a lone "%", because a literal one is written as "%25".
  if (aElement.empty()) return "%";
  // Left as they are, these would be resolved as folder references and move the path; ".." becomes
  // "%2E%2E".
  if (aElement == "." || aElement == "..") {
    for (size_t i = 0; i < aElement.size(); ++i) out += "%2E";
    return out;
  }
  for (const char raw : aElement) {
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters where char
    // is signed. "A/b" comes out as "a%2Fb".
    const auto c = static_cast<unsigned char>(raw);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += LowerAscii(raw);
    }
  }
  return out;
}

// Splits the name at each backslash after the leading two, checks host and kind, then joins the
// encoded elements. aPath stays empty unless the result is 0.
int zbLocalObjectPath(const std::string& aName, const std::string& aFolder, std::string& aPath) {
  aPath.clear();
  if (aName.size() < 3 || aName[0] != '\\' || aName[1] != '\\') return EINVAL;
  std::vector<std::string> elements;
  size_t start = 2;
  for (;;) {
    const size_t next = aName.find('\\', start);
    elements.push_back(aName.substr(start, next == std::string::npos ? std::string::npos : next - start));
    if (next == std::string::npos) break;
    start = next + 1;
  }
  // host, kind and at least one element, none empty
  if (elements.size() < 3) return EINVAL;
  for (const std::string& e : elements)
    if (e.empty()) return EINVAL;
  const std::string& host = elements[0];
  const bool mailslot = SameSocketText(elements[1], "mailslot");
  if (!mailslot && !SameSocketText(elements[1], "pipe")) return EINVAL;
  // The domain-wide mailslot target reaches this machine only here.
  if (host != "." && !(mailslot && host == "*") && !SameSocketText(host, zbLocalComputerName())) return EHOSTUNREACH;
  std::string path = aFolder;
  if (path.empty() || path.back() != '/') path += '/';
  // Begins at 1 to leave out the host. The kind becomes the first folder, so pipe elements A and B
  // below "/run/zorbedb/" give "/run/zorbedb/pipe/a/b".
  for (size_t i = 1; i < elements.size(); ++i) {
    path += zbLocalNameComponent(elements[i]);
    if (i + 1 < elements.size()) path += '/';
  }
  if (path.size() > zbLocalSocketPathMax) return ENAMETOOLONG;
  aPath = std::move(path);
  return 0;
}

std::vector<std::string> zbLocalSearchFolders() {
  std::vector<std::string> folders;
  const std::string own = zbRuntimeFolder();
  // The comparison with own keeps the same folder from being listed twice.
  if (zbRuntimeFolderIsDefault() && ::geteuid() != 0 && own != kRootRuntimeFolder) {
    struct stat st {};
    if (::stat(kRootRuntimeFolder, &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(kRootRuntimeFolder);
  }
  folders.push_back(own);
  return folders;
}

int zbLocalCreateDieEvent() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void zbLocalSetDieEvent(int aEvent) {
  // Zero counts as no event here and in zbLocalWait, so descriptor 0 cannot serve as a die event.
  if (aEvent <= 0) return;
  const uint64_t one = 1;
  // Adds one to the eventfd counter. The waits here only poll it and never read it, so one signal
  // ends every wait that watches it.
  while (::write(aEvent, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

int zbLocalWait(int aFd, short aEvents, int aDieEvent, int aTimeoutMs) {
  pollfd fds[2] = {{aFd, aEvents, 0}, {aDieEvent, POLLIN, 0}};
  const nfds_t count = aDieEvent > 0 ? 2 : 1;
  // Fixed once before the loop, so that a wait interrupted by signals resumes with the time left
  // instead of starting over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs < 0 ? 0 : aTimeoutMs);
  for (;;) {
    int wait = -1;
    if (aTimeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int n = ::poll(fds, count, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) return -1;
    // The die event wins: a forced end must not wait for data.
    if (count == 2 && (fds[1].revents & POLLIN)) return 0;
    // Also true for POLLERR and POLLHUP, which poll reports unasked; the caller's next socket call
    // then returns the actual error.
    if (fds[0].revents != 0) return 1;
  }
}

int zbLocalBind(const std::string& aPath, int aType, mode_t aMode, int aBacklog, int& aFd) {
  aFd = -1;
  sockaddr_un address;
  socklen_t length = 0;
  if (!FillAddress(aPath, address, length)) return ENAMETOOLONG;
  if (const int error = MakeFolders(aPath)) return error;
  const int fd = ::socket(AF_UNIX, aType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  // Callers pass errno as the argument, so it is copied before close can change it.
  auto fail = [fd](int aError) {
    ::close(fd);
    return aError;
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno != EADDRINUSE) return fail(errno);
    // Left by a process that crashed when nobody answers there.
    const int probe = ::socket(AF_UNIX, aType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return fail(errno);
    // EAGAIN means a listener exists but its queue is full, so its file must not be removed.
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&address), length) == 0 || errno == EAGAIN;
    ::close(probe);
    if (live) return fail(EADDRINUSE);
    struct stat st {};
    // Only a socket file is replaced; a regular file or a symbolic link at the path is kept and
    // gives EADDRINUSE.
    if (::lstat(aPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(EADDRINUSE);
    ::unlink(aPath.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return fail(errno);
  }
  // bind creates the file under the umask, so the exact mode is set here. For packet sockets this
  // comes before listen, and until then connecting clients are refused.
  if (::chmod(aPath.c_str(), aMode) != 0) {
    const int error = errno;
    ::unlink(aPath.c_str());
    return fail(error);
  }
  if (aType == SOCK_SEQPACKET && ::listen(fd, aBacklog) != 0) {
    const int error = errno;
    ::unlink(aPath.c_str());
    return fail(error);
  }
  // Set only after every step has succeeded; on failure the caller sees -1 and has nothing to
  // close.
  aFd = fd;
  return 0;
}

void zbLocalUnlink(const std::string& aPath) {
  if (aPath.empty()) return;
  ::unlink(aPath.c_str());
  // Then the folders above it that this process made, as long as they are
  // empty (another listener's socket keeps its folders).
  std::lock_guard guard(gLocalSocketFoldersLock);
  // Climbs from the innermost folder: for "/r/pipe/a/b" it tries "/r/pipe/a", "/r/pipe", then
  // "/r". It stops at the first folder that this process did not make or that rmdir refuses, since
  // those above cannot be empty either.
  for (std::string folder = aPath.substr(0, aPath.rfind('/')); !folder.empty();
       folder = folder.substr(0, folder.rfind('/'))) {
    const auto made = gLocalSocketFolders.find(folder);
    if (made == gLocalSocketFolders.end() || ::rmdir(folder.c_str()) != 0) break;
    gLocalSocketFolders.erase(made);
  }
}

int zbLocalConnect(const std::string& aPath, uint32_t aTimeoutMs, int aDieEvent, int& aFd) {
  aFd = -1;
  sockaddr_un address;
  socklen_t length = 0;
  if (!FillAddress(aPath, address, length)) return ENAMETOOLONG;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    // Each attempt gets its own socket, closed again before the wait, so aFd only ever receives a
    // connected one.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return errno;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
      aFd = fd;
      return 0;
    }
    const int error = errno;
    ::close(fd);
    // A full queue: every instance is busy. Wait for one, in short steps.
    if (error != EAGAIN) return error;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    // With 25 ms left the pauses are about 10, 10 and 5 ms, so the last one does not run past the
    // deadline.
    const int slice = static_cast<int>(left.count() < 10 ? left.count() : 10);
    if (aDieEvent > 0) {
      pollfd die{aDieEvent, POLLIN, 0};
      // The poll doubles as the pause between attempts, and a signalled die event cuts it short.
      if (::poll(&die, 1, slice) > 0) return ECANCELED;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

int zbLocalSendPacket(int aFd, const void* aData, size_t aLength, int aDieEvent) {
  return zbLocalSendPacket2(aFd, aData, aLength, nullptr, 0, aDieEvent);
}

int zbLocalSendPacket2(int aFd, const void* aData1, size_t aLength1, const void* aData2, size_t aLength2,
                       int aDieEvent) {
  iovec iov[2];
  int count = 0;
  // The pieces are gathered into one message, so the receiver sees a single packet without the two
  // being copied together first.
  if (aLength1 > 0) iov[count++] = {const_cast<void*>(aData1), aLength1};
  if (aLength2 > 0) iov[count++] = {const_cast<void*>(aData2), aLength2};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    // A packet goes whole or not at all.
    if (::sendmsg(aFd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // No time limit: the wait ends when the socket is ready, the die event fires or poll fails.
    // Being ready only leads to another attempt, which may find the queue full again.
    const int ready = zbLocalWait(aFd, POLLOUT, aDieEvent, -1);
    if (ready == 0) return ECANCELED;
    if (ready < 0) return -ready;
  }
}

int zbLocalRecvPacket(int aFd, void* aBuffer, size_t aLength, int aDieEvent, int aTimeoutMs, size_t& aReceived) {
  aReceived = 0;
  for (;;) {
    // MSG_TRUNC makes recv return the packet's full length even when it was cut: a 20-byte packet
    // read into 8 bytes gives 20, hence EMSGSIZE, and the other 12 bytes are lost.
    const ssize_t got = ::recv(aFd, aBuffer, aLength, MSG_DONTWAIT | MSG_TRUNC);
    if (got >= 0) {
      aReceived = static_cast<size_t>(got);
      return aReceived > aLength ? EMSGSIZE : 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // Reached only when nothing is queued, so a packet that has already arrived is delivered even
    // if the die event is signalled.
    const int ready = zbLocalWait(aFd, POLLIN, aDieEvent, aTimeoutMs);
    if (ready == 0) return ECANCELED;
    if (ready == -1) return ETIMEDOUT;
    if (ready < 0) return -ready;
  }
}

int zbLocalDatagramSocket(int& aFd) {
  aFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  return aFd < 0 ? errno : 0;
}

// Never waits: when the receiver's queue is full the caller gets EAGAIN and the datagram is not
// sent. Only an interrupted call is repeated.
int zbLocalSendTo(int aFd, const std::string& aPath, const void* aData, size_t aLength) {
  sockaddr_un address;
  socklen_t length = 0;
  if (!FillAddress(aPath, address, length)) return ENAMETOOLONG;
  for (;;) {
    if (::sendto(aFd, aData, aLength, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), length) >= 0)
      return 0;
    if (errno != EINTR) return errno;
  }
}
