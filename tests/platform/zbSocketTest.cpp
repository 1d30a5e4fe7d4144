/*
 * Runs the socket helpers against the real system: error numbers, IPv4 text, interface and name
 * lookup, and the wait on a socket. Each test stands alone. The lookup test needs a host whose
 * loopback interface is up and whose resolver knows localhost.
 */
#include "platform/zbSocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

TEST(SocketLayer, ErrnoMapsToTheWinsockNumbersTheTransportsCompare) {
  struct TCase {
    uint32_t Errno;
    uint32_t Winsock;
  };
  // Two errno values fold into zbWsaWouldBlock, so a caller can't tell a full buffer from a
  // connect under way. ECONNRESET and 0 come back unchanged.
  const TCase cases[] = {{EAGAIN, zbWsaWouldBlock},       {EINPROGRESS, zbWsaWouldBlock},
                         {EALREADY, zbWsaAlready},        {ENOBUFS, zbWsaNoBufs},
                         {ETIMEDOUT, zbWsaTimedOut},      {ECONNREFUSED, zbWsaConnRefused},
                         {ECONNRESET, ECONNRESET},        {0, 0}};
  for (const TCase& c : cases) EXPECT_EQ(zbSocketErrorNumber(c.Errno), c.Winsock) << c.Errno;
}

TEST(SocketLayer, OnlyDottedAddressesParse) {
  struct TCase {
    const char* Text;
    bool Parses;
  };
  const TCase cases[] = {{"127.0.0.1", true},  {"255.255.255.255", true}, {"0.0.0.0", true},
                         {"localhost", false}, {"127.1", false},          {"127.0.0.256", false},
                         {"", false},          {" 127.0.0.1", false},     {"1.2.3.4.5", false}};
  for (const TCase& c : cases) {
    in_addr address{};
    EXPECT_EQ(zbParseIPv4(c.Text, address), c.Parses) << c.Text;
  }
  in_addr address{};
  ASSERT_TRUE(zbParseIPv4("10.1.2.3", address));
  EXPECT_EQ(zbIPv4ToText(address.s_addr), "10.1.2.3");
  TzbSockAddrIn socket{};
  socket.sin_addr = address;
  socket.sin_port = htons(16000);
  EXPECT_EQ(zbSockAddrToText(socket), "10.1.2.3:16000");
}

TEST(SocketLayer, LoopbackIsALocalAddressWithItsBroadcast) {
  const std::vector<std::string> local = zbLocalIPv4Addresses();
  EXPECT_NE(std::find(local.begin(), local.end(), "127.0.0.1"), local.end());
  int index = 0;
  uint32_t broadcast = 0;
  ASSERT_TRUE(zbFindIPv4Interface(htonl(INADDR_LOOPBACK), index, broadcast));
  EXPECT_GT(index, 0);
  EXPECT_EQ(zbIPv4ToText(broadcast), "127.255.255.255");
  EXPECT_FALSE(zbFindIPv4Interface(htonl(0xC0000201), index, broadcast));  // 192.0.2.1, documentation
  EXPECT_EQ(zbLookupIPv4("localhost"), htonl(INADDR_LOOPBACK));
  // Names under .invalid are reserved never to resolve; 0 is the answer for failure.
  EXPECT_EQ(zbLookupIPv4("no-such-host.invalid"), 0u);
}

TEST(SocketLayer, AWaitEndsByReadinessWakeupOrTimeOut) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  TzbSocketWakeup wakeup;
  EXPECT_EQ(zbWaitSocket(pair[0], POLLIN, &wakeup, 10), TzbSocketWait::TimedOut);
  wakeup.Signal();
  // The signal comes before the wait and must not be lost: with -1 there is no time limit, so a
  // lost one would hang the test.
  EXPECT_EQ(zbWaitSocket(pair[0], POLLIN, &wakeup, -1), TzbSocketWait::Woken);
  wakeup.Reset();
  ASSERT_EQ(::write(pair[1], "x", 1), 1);
  EXPECT_EQ(zbWaitSocket(pair[0], POLLIN, &wakeup, -1), TzbSocketWait::Ready);
  ::close(pair[0]);
  ::close(pair[1]);
  // Compared with the count found here, not with zero, since other code in the process may have
  // started the layer already.
  const int count = zbSocketStartupCount();
  zbSocketStartup();
  EXPECT_EQ(zbSocketStartupCount(), count + 1);
  zbSocketCleanup();
  EXPECT_EQ(zbSocketStartupCount(), count);
}

}  // namespace
