/*
 * Checks the state messages for systemd by receiving them on a real datagram socket.
 * TNotifyListener binds its socket and then names it in NOTIFY_SOCKET, from where zbServiceNotify
 * takes its target. A test sends first and then reads the queued datagrams back in order. The
 * variable belongs to the whole process, so it is unset again when a listener or a test ends.
 */
#include "platform/zbServiceNotify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A datagram socket standing in for the service manager, bound to a path
// or (with a leading "@") to an abstract name; NOTIFY_SOCKET names it while
// the test runs.
class TNotifyListener {
 public:
  explicit TNotifyListener(const std::string& aName) : fName(aName) {
    fFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, aName.data(), aName.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + aName.size());
    // An abstract name begins with a zero byte in place of the "@" and its length counts exactly
    // its bytes, since further zeros would become part of the name. A path also counts its
    // terminating zero.
    if (aName[0] == '@')
      address.sun_path[0] = '\0';
    else
      ++length;
    Bound = fFd >= 0 && bind(fFd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    setenv("NOTIFY_SOCKET", aName.c_str(), 1);
  }
  ~TNotifyListener() {
    unsetenv("NOTIFY_SOCKET");
    if (fFd >= 0) close(fFd);
    // A bound path leaves a file behind, while an abstract name disappears with its socket.
    if (fName[0] == '/') unlink(fName.c_str());
  }

  std::string Receive() {
    char buffer[4096];
    // Does not wait, so an empty queue gives "<nothing>" at once, which differs from the empty
    // string of an empty datagram.
    const ssize_t n = recv(fFd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(n));
  }

  bool Bound = false;

 private:
  std::string fName;
  int fFd = -1;
};

TEST(ServiceNotify, SendsEachStateAsOneDatagramToAPathOrAnAbstractName) {
  const std::string names[] = {::testing::TempDir() + "zbnotify" + std::to_string(getpid()),
                               "@zbnotify-test-" + std::to_string(getpid())};
  for (const std::string& name : names) {
    TNotifyListener listener(name);
    ASSERT_TRUE(listener.Bound) << name;
    EXPECT_TRUE(zbServiceNotify("READY=1")) << name;
    // The value is in microseconds, so this asks for 5 seconds.
    EXPECT_TRUE(zbServiceNotifyExtendTimeout(5000000));
    EXPECT_TRUE(zbServiceNotify("STOPPING=1\nSTATUS=Stopping"));
    EXPECT_EQ(listener.Receive(), "READY=1");
    EXPECT_EQ(listener.Receive(), "EXTEND_TIMEOUT_USEC=5000000");
    EXPECT_EQ(listener.Receive(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(listener.Receive(), "<nothing>");
  }
}

TEST(ServiceNotify, WithoutAUsableSocketNothingIsSent) {
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(zbServiceNotify("READY=1"));
  // In turn: a path that is not absolute, an abstract name with nothing after the "@", a path
  // longer than sun_path holds, and a path where nobody listens. Each must give false.
  for (const std::string& bad : {std::string("relative/socket"), std::string("@"), std::string(200, '/'),
                                 ::testing::TempDir() + "zb-no-such-socket"}) {
    setenv("NOTIFY_SOCKET", bad.c_str(), 1);
    EXPECT_FALSE(zbServiceNotify("READY=1")) << bad;
  }
  unsetenv("NOTIFY_SOCKET");
}

}  // namespace
