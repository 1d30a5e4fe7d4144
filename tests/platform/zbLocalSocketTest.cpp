/*
 * Runs the AF_UNIX socket helpers against the real kernel: the choice of the runtime folder,
 * binding and unlinking of socket files, packet transfer, the die event and connecting to a busy
 * listener. The helpers return 0 or an errno value and hand descriptors and lengths back through
 * reference parameters. Each test gets a folder of its own under /tmp, and TearDown resets the
 * runtime folder, which is state of the whole process. Where two threads meet, one waits until the
 * other is seen inside its blocking system call, so the order does not hang on a guessed delay.
 */
#include "platform/zbLocalSocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/zbCompletionQueue.h"
#include "platform/zbSystem.h"
#include "tests/zbTestWaits.h"

namespace {

class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. The folder is only removed
    // here and not made, since zbLocalBind creates missing parent folders.
    fFolder = "/tmp/zbls" + std::to_string(::getpid()) + "/";
    std::filesystem::remove_all(fFolder);
  }
  void TearDown() override {
    // An empty name brings the default folder back, so a folder set by one test does not reach the
    // next.
    zbSetRuntimeFolder("");
    std::filesystem::remove_all(fFolder);
  }
  std::string fFolder;
};

TEST_F(LocalSocketTest, RuntimeFolderDefaultsByUserAndCanBeSet) {
  zbSetRuntimeFolder("");
  EXPECT_TRUE(zbRuntimeFolderIsDefault());
  // Root gets a fixed folder. Other users get one below XDG_RUNTIME_DIR if that is an absolute
  // path, and otherwise one in /tmp that carries their user id.
  if (::geteuid() == 0) {
    EXPECT_EQ(zbRuntimeFolder(), "/run/zorbedb/");
  } else {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The text is copied because the setenv calls below may invalidate the pointer getenv
    // returned.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(zbRuntimeFolder(), "/run/user/4242/zorbedb/");
    ::setenv("XDG_RUNTIME_DIR", "relative", 1);
    EXPECT_EQ(zbRuntimeFolder(), "/tmp/zorbedb-" + std::to_string(::geteuid()) + "/");
    if (saved)
      ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  zbSetRuntimeFolder("/somewhere");
  EXPECT_FALSE(zbRuntimeFolderIsDefault());
  // The slash at the end is added, so callers can append a file name directly.
  EXPECT_EQ(zbRuntimeFolder(), "/somewhere/");
  // A folder that was set is the only one clients look in.
  EXPECT_EQ(zbLocalSearchFolders(), (std::vector<std::string>{"/somewhere/"}));
}

TEST_F(LocalSocketTest, BindReplacesASocketNobodyListensOnAndRefusesALiveOneOrAFile) {
  const std::string path = fFolder + "a/b/pipe";
  int live = -1;
  ASSERT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0640, 4, live), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int second = -1;
  EXPECT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0640, 4, second), EADDRINUSE);
  ::close(live);  // as a crash leaves it: the file stays
  // With no listener behind it the file counts as a leftover, so the same call that was refused
  // above now succeeds.
  ASSERT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0640, 4, second), 0);
  ::close(second);

  const std::string file = fFolder + "plain";
  std::ofstream(file) << "data";
  int none = -1;
  // A regular file must not be taken for a leftover socket: the bind is refused and the content
  // survives.
  EXPECT_EQ(zbLocalBind(file, SOCK_DGRAM, 0600, 0, none), EADDRINUSE);
  std::string content;
  std::ifstream(file) >> content;
  EXPECT_EQ(content, "data");
}

TEST_F(LocalSocketTest, UnlinkTakesTheFoldersItsBindMadeOnceTheyAreEmpty) {
  std::filesystem::create_directories(fFolder + "kept");
  const std::string first = fFolder + "kept/made/deeper/one";
  const std::string second = fFolder + "kept/made/deeper/two";
  int a = -1, b = -1;
  // This bind makes "made" and "deeper", while "kept" was there before. The second bind finds all
  // of them in place, yet unlinking its socket last must still remove the two that were made.
  ASSERT_EQ(zbLocalBind(first, SOCK_SEQPACKET, 0666, 4, a), 0);
  ASSERT_EQ(zbLocalBind(second, SOCK_DGRAM, 0666, 0, b), 0);
  ::close(a);
  ::close(b);
  // Another socket keeps the folders they share.
  zbLocalUnlink(first);
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  zbLocalUnlink(second);
  EXPECT_FALSE(std::filesystem::exists(fFolder + "kept/made"));
  // What was there before stays.
  EXPECT_TRUE(std::filesystem::is_directory(fFolder + "kept"));
  // So does a folder another file lies in.
  ASSERT_EQ(zbLocalBind(first, SOCK_SEQPACKET, 0666, 4, a), 0);
  ::close(a);
  std::ofstream(fFolder + "kept/made/note") << "theirs";
  // The cleanup climbs from the socket's folder upwards and ends at the first folder that is not
  // empty: "deeper" goes, "made" stays because of the note.
  zbLocalUnlink(first);
  EXPECT_FALSE(std::filesystem::exists(fFolder + "kept/made/deeper"));
  EXPECT_TRUE(std::filesystem::exists(fFolder + "kept/made/note"));
}

TEST_F(LocalSocketTest, PacketsArriveWholeAndACutOneIsReported) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  const std::string a(100, 'a'), b(5, 'b');
  // Both buffers travel as one packet, so 100 and 5 bytes are read as 105.
  ASSERT_EQ(zbLocalSendPacket2(pair[0], a.data(), a.size(), b.data(), b.size(), -1), 0);
  ASSERT_EQ(zbLocalSendPacket(pair[0], a.data(), a.size(), -1), 0);
  char buffer[200];
  size_t received = 0;
  EXPECT_EQ(zbLocalRecvPacket(pair[1], buffer, sizeof buffer, -1, 1000, received), 0);
  EXPECT_EQ(received, 105u);
  // For a cut packet the full length of 100 is reported, not the 50 bytes that fitted. The rest of
  // the packet is gone, so the next read finds nothing and times out after 50 ms.
  EXPECT_EQ(zbLocalRecvPacket(pair[1], buffer, 50, -1, 1000, received), EMSGSIZE);
  EXPECT_EQ(received, 100u);
  EXPECT_EQ(zbLocalRecvPacket(pair[1], buffer, sizeof buffer, -1, 50, received), ETIMEDOUT);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(LocalSocketTest, TheDieEventEndsAWaitingReadAtOnce) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  const int die = zbLocalCreateDieEvent();
  ASSERT_GT(die, 0);
  int result = -1;
  // Atomic because this thread polls it while the reader runs. The plain result is read only after
  // join, which orders the two accesses.
  std::atomic<pid_t> readerTid{0};
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    char buffer[16];
    size_t received = 0;
    // The timeout of -1 sets no deadline and no packet is ever sent, so only the die event can end
    // this read.
    result = zbLocalRecvPacket(pair[1], buffer, sizeof buffer, die, -1, received);
  });
  // The read waits already when the event is set.
  while (readerTid.load() == 0) std::this_thread::yield();
#ifdef SYS_poll
  // Some architectures have no poll system call and the C library uses ppoll there, hence the two
  // variants.
  EXPECT_TRUE(zbWaitUntilInSyscall(readerTid.load(), {SYS_poll, SYS_ppoll}));
#else
  EXPECT_TRUE(zbWaitUntilInSyscall(readerTid.load(), {SYS_ppoll}));
#endif
  zbLocalSetDieEvent(die);
  reader.join();
  EXPECT_EQ(result, ECANCELED);
  ::close(die);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The reactor's one-message receive ends with the first packet, whatever
// its size, and reports a packet too long for the buffer.
TEST_F(LocalSocketTest, AOneMessageReceiveEndsWithEachPacket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  TzbCompletionQueue queue;
  TzbEpollReactor reactor;
  const uint64_t registration = reactor.Add(pair[1]);
  std::vector<uint8_t> buffer(64);
  // The 65-byte packet completes with a count of 64, the part that fitted, along with EMSGSIZE.
  // This differs from zbLocalRecvPacket, which reports the packet's full length.
  struct TCase {
    size_t Sent;
    uintptr_t Bytes;
    uint32_t Error;
  } const cases[] = {{10, 10, 0}, {64, 64, 0}, {65, 64, EMSGSIZE}};
  for (const TCase& c : cases) {
    // The receive is posted before the packet is sent, and once per packet, since a completion
    // uses it up. The 7 comes back as done.Key.
    ASSERT_TRUE(reactor.Receive(registration, buffer.data(), buffer.size(), queue, 7, true));
    const std::string packet(c.Sent, 'p');
    ASSERT_EQ(zbLocalSendPacket(pair[0], packet.data(), packet.size(), -1), 0);
    TzbCompletion done;
    ASSERT_TRUE(queue.Wait(done, 5000));
    EXPECT_EQ(done.Key, 7u);
    EXPECT_EQ(done.Count, c.Bytes) << c.Sent;
    EXPECT_EQ(done.Error, c.Error) << c.Sent;
  }
  // The registration goes before its descriptor is closed, so the reactor is not left with a
  // number the system may give out again.
  reactor.Remove(registration);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(LocalSocketTest, AConnectToAFullQueueWaitsThenTimesOut) {
  const std::string path = fFolder + "busy";
  int listener = -1;
  ASSERT_EQ(zbLocalBind(path, SOCK_SEQPACKET, 0600, 0, listener), 0);
  std::vector<int> queued;
  // A timeout of 0 makes each connect give up at once when there is no room, so the loop fills the
  // queue however many places the kernel grants.
  for (int fd = -1; zbLocalConnect(path, 0, -1, fd) == 0;) queued.push_back(fd);
  int fd = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(zbLocalConnect(path, 200, -1, fd), ETIMEDOUT);
  // The bound leaves 10 ms of slack below the timeout of 200 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  // An instance frees up: the waiting connect gets through. It waits in
  // short sleeps between its tries, so one of them is under way before.
  const auto connecting = static_cast<pid_t>(::syscall(SYS_gettid));
  std::thread later([&] {
    EXPECT_TRUE(zbWaitUntilInSyscall(connecting, {SYS_nanosleep, SYS_clock_nanosleep}));
    // Taking one connection off the queue makes the room the waiting connect needs.
    const int accepted = ::accept(listener, nullptr, nullptr);
    if (accepted >= 0) ::close(accepted);
  });
  EXPECT_EQ(zbLocalConnect(path, 30000, -1, fd), 0);
  // The thread uses listener, so it has to end before that descriptor is closed.
  later.join();
  ::close(fd);
  for (int q : queued) ::close(q);
  ::close(listener);
  // A missing socket file is reported as ENOENT and not as a timeout, unlike a full queue.
  EXPECT_EQ(zbLocalConnect(fFolder + "nothing", 100, -1, fd), ENOENT);
}

}  // namespace
