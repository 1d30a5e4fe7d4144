#include "transport/zbsmSharedMemory.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/zbllPlatformInterface.h"
#include "tests/zbTestSupport.h"
#include "tests/zbTestWaits.h"
#include "transport/zbptBasePooledTransport.h"

namespace {

using TClock = std::chrono::steady_clock;
using TServer = std::unique_ptr<TzbSharedMemoryServer>;
using TSmClient = std::unique_ptr<TzbSharedMemoryClient>;
using TOwner = std::unique_ptr<TzbSharedMemoryMutexOwner>;

// The longest a dead peer may go unnoticed in these tests: far inside the
// write time-out they set (TLongWrites), so a wake-up within it came from
// the peer's death, and loose enough for any load of the machine (how fast
// the death is noticed is not timed here).
constexpr auto cPeerGone = std::chrono::seconds(30);

// Write waits far longer than cPeerGone while it lives.
class TLongWrites {
 public:
  TLongWrites() noexcept : fPrevious(zbSetSharedMemoryWriteTimeout(600000)) {}
  ~TLongWrites() { zbSetSharedMemoryWriteTimeout(fPrevious); }
  TLongWrites(const TLongWrites&) = delete;
  TLongWrites& operator=(const TLongWrites&) = delete;

 private:
  uint32_t fPrevious;
};

// Waits sleep far longer than cPeerGone between their checks while it
// lives, so that only a poke explains a prompt wake.
class TLongWaitSlice {
 public:
  TLongWaitSlice() noexcept : fPrevious(zbShmSetWaitSlice(600000)) {}
  ~TLongWaitSlice() { zbShmSetWaitSlice(fPrevious); }
  TLongWaitSlice(const TLongWaitSlice&) = delete;
  TLongWaitSlice& operator=(const TLongWaitSlice&) = delete;

 private:
  uint32_t fPrevious;
};

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The thread id a thread reports once it runs.
pid_t TidOf(const std::atomic<pid_t>& aTid) {
  while (aTid.load() == 0) std::this_thread::yield();
  return aTid.load();
}

TzbWindowHandle AllocateWindow(TzbWindowMethod) { return 0x5150; }
void DeallocateWindow(TzbWindowHandle) {}

std::string Unique(const std::string& aStem) { return "Local\\" + aStem + "_" + std::to_string(::getpid()); }

std::string LocalPrefix() { return "Local\\"; }

TOwner NewOwner() { return TOwner(zbNew<TzbSharedMemoryMutexOwner>(nullptr)); }

TServer NewServer(TzbSharedMemoryMutexOwner* aOwner, const std::string& aName = {}) {
  return TServer(zbNew<TzbSharedMemoryServer>(TzbGetNamePrefix(&LocalPrefix), nullptr, aOwner, aName));
}

TSmClient NewClient(const std::string& aName, bool aDisconnectOnDestroy = true) {
  return TSmClient(zbNew<TzbSharedMemoryClient>(aName, aDisconnectOnDestroy));
}

template <class F>
bool RaisesDisconnected(F&& aCall) {
  try {
    aCall();
  } catch (const EzbSharedMemoryDisconnected& e) {
    return e.Message() == "SharedMemory has been disconnected";
  }
  return false;
}

// The OS error an engine exception carries, 0 when none was raised.
template <class F>
uint32_t OSErrorOf(F&& aCall) {
  try {
    aCall();
  } catch (const EzbBaseException& e) {
    return e.GetOSError();
  }
  return 0;
}

// Installs the window hooks that the mutex-owner thread needs.
class SharedMemorySection : public ::testing::Test {
 protected:
  void SetUp() override {
    zbAllocateWindowProc = &AllocateWindow;
    zbDeallocateWindowProc = &DeallocateWindow;
  }
  void TearDown() override {
    zbAllocateWindowProc = nullptr;
    zbDeallocateWindowProc = nullptr;
  }
};

// With a mutex owner of the test's own.
class SharedMemorySectionOwned : public SharedMemorySection {
 protected:
  void SetUp() override {
    SharedMemorySection::SetUp();
    Owner = NewOwner();
  }
  void TearDown() override {
    Owner.reset();
    SharedMemorySection::TearDown();
  }
  TOwner Owner;
};

// --- One process ----------------------------------------------------------------------

TEST_F(SharedMemorySectionOwned, BuffersCrossInTurnBetweenAWriterAndAReaderThread) {
  TServer server = NewServer(Owner.get());
  EXPECT_EQ(server->Name().rfind("Local\\TzbSharedMemoryServer_" + std::to_string(::getpid()) + "_", 0), 0u);
  TSmClient client = NewClient(server->Name());

  constexpr int kRounds = 500;
  std::thread writer([&] {
    std::vector<uint8_t> block(zbSharedMemorySize);
    for (int i = 0; i < kRounds; ++i) {
      std::memset(block.data(), i & 0xFF, block.size());
      std::memcpy(block.data(), &i, sizeof i);
      client->WriteBuffer(block.data(), i % 2 == 0 ? zbSharedMemorySize : 64);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    PzbSharedMemory view = server->Read(false);
    int seen = -1;
    std::memcpy(&seen, view, sizeof seen);
    ASSERT_EQ(seen, i);
    ASSERT_EQ(view[63], static_cast<uint8_t>(i & 0xFF));
    if (i % 2 == 0) {
      ASSERT_EQ(view[zbSharedMemorySize - 1], static_cast<uint8_t>(i & 0xFF));
    }
  }
  writer.join();
  server->Unlock();
  EXPECT_FALSE(server->Disconnected());
  EXPECT_FALSE(client->Disconnected());
}

TEST_F(SharedMemorySectionOwned, GlobalSectionsAreOpenToEveryUserAndCarryTheirNameEscaped) {
  TServer server(zbNew<TzbSharedMemoryServer>([] { return std::string("Global\\"); }, nullptr, Owner.get(), ""));
  EXPECT_EQ(server->Name().rfind("Global\\TzbSharedMemoryServer_", 0), 0u);
  const std::string object = zbShmObjectName(server->Name() + "_SharedMemory");
  EXPECT_EQ(object.rfind("/zb.G.TzbSharedMemoryServer_", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(("/dev/shm" + object).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  TSmClient client = NewClient(server->Name());
  client->WriteBuffer("global", 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(server->Read(false)), "global");
}

TEST_F(SharedMemorySectionOwned, ASecondReaderOfOneNameFailsAndLeavesTheFirstIntact) {
  const std::string name = Unique("zbSmTestTwice");
  TServer first = NewServer(Owner.get(), name);
  TServer second;
  EXPECT_EQ(OSErrorOf([&] { second = NewServer(Owner.get(), name); }), static_cast<uint32_t>(EEXIST));
  EXPECT_EQ(second, nullptr);

  TSmClient client = NewClient(name);
  client->WriteBuffer("abc", 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(first->Read(false)), "abc");
  EXPECT_FALSE(first->Disconnected());
}

TEST_F(SharedMemorySectionOwned, OpeningAMissingSectionFailsWithTheOSError) {
  EXPECT_EQ(OSErrorOf([&] { NewClient(Unique("zbSmTestMissing")); }), static_cast<uint32_t>(ENOENT));
}

TEST_F(SharedMemorySectionOwned, AGeneratedSectionTakesOneWriterANamedOneAny) {
  TServer generated = NewServer(Owner.get());
  TSmClient writer = NewClient(generated->Name());
  EXPECT_EQ(OSErrorOf([&] { NewClient(generated->Name()); }), static_cast<uint32_t>(EBUSY));

  TServer listener = NewServer(Owner.get(), Unique("zbSmTestListener"));
  TSmClient one = NewClient(listener->Name());
  TSmClient two = NewClient(listener->Name());
  one->WriteBuffer("1", 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(listener->Read(false)), "1");
  listener->Unlock();
  two->WriteBuffer("2", 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(listener->Read(false)), "2");
}

TEST_F(SharedMemorySectionOwned, WriteTwiceWithoutUnlockIsLocked) {
  TServer server = NewServer(Owner.get());
  TSmClient client = NewClient(server->Name());
  PzbSharedMemory view = client->Write();
  ASSERT_NE(view, nullptr);
  try {
    client->Write();
    FAIL() << "a second Write went through";
  } catch (const EzbSharedMemoryLocked& e) {
    EXPECT_TRUE(zbContains(e.Message(), "SharedMemory is locked"));
    EXPECT_EQ(e.GetErrorCode(), 0u);
  }
  // Nothing changed: the held view is still the writer's to hand over.
  std::memcpy(view, "ok", 3);
  client->Unlock();
  EXPECT_STREQ(reinterpret_cast<const char*>(server->Read(false)), "ok");
}

// The reader keeps the section: the writer gives up after 5,000 ms, and the
// reader's next wait ends at once.
TEST_F(SharedMemorySectionOwned, AWriterWhoseReaderDoesNotHandBackDisconnects) {
  TServer server = NewServer(Owner.get());
  TSmClient client = NewClient(server->Name());
  client->WriteBuffer("first", 6);
  const auto start = TClock::now();
  EXPECT_TRUE(RaisesDisconnected([&] { client->Write(); }));
  EXPECT_GE(TClock::now() - start, std::chrono::milliseconds(zbSharedMemoryWriteTimeout - 50));
  EXPECT_TRUE(client->Disconnected());
  EXPECT_TRUE(RaisesDisconnected([&] { client->Unlock(); }));

  // The read has no limit and its slice outlasts the bound: only the flag,
  // seen before it sleeps, ends it in time.
  const TLongWaitSlice slice;
  const auto readAt = TClock::now();
  EXPECT_TRUE(RaisesDisconnected([&] { server->Read(false); }));
  EXPECT_LT(TClock::now() - readAt, cPeerGone);
  EXPECT_TRUE(server->Disconnected());
}

TEST_F(SharedMemorySectionOwned, DisconnectFromAnotherThreadWakesAWaitingReader) {
  TServer server = NewServer(Owner.get());
  TSmClient client = NewClient(server->Name());
  // The read has no limit and its slice outlasts the bound: only the poke
  // wakes it in time.
  const TLongWaitSlice slice;
  std::atomic<bool> raised{false};
  std::atomic<pid_t> readerTid{0};
  TClock::time_point wokeAt;
  std::thread reader([&] {
    readerTid = ThisThread();
    raised = RaisesDisconnected([&] { server->Read(false); });
    wokeAt = TClock::now();
  });
  EXPECT_TRUE(zbWaitUntilAsleepInFutex(TidOf(readerTid)));
  const auto disconnectedAt = TClock::now();
  server->Disconnect();
  reader.join();
  EXPECT_TRUE(raised);
  EXPECT_LT(wokeAt - disconnectedAt, cPeerGone);
  server->Disconnect();  // a second one does nothing

  // The peer sees the flag: Disconnected closes its side too.
  EXPECT_TRUE(client->Disconnected());
  EXPECT_TRUE(RaisesDisconnected([&] { client->Write(); }));
  EXPECT_TRUE(RaisesDisconnected([&] { server->Unlock(); }));
}

TEST_F(SharedMemorySectionOwned, AClosedReaderRemovesItsNameAndAProbeLeavesTheFlagAlone) {
  const std::string name = Unique("zbSmTestProbe");
  TServer server = NewServer(Owner.get(), name);
  {
    TSmClient probe = NewClient(name, false);
    EXPECT_FALSE(probe->Disconnected());
  }
  EXPECT_FALSE(server->Disconnected());  // the probe did not set the flag
  TSmClient writer = NewClient(name, false);
  writer->Disconnect();                  // an explicit disconnect always does
  EXPECT_TRUE(server->Disconnected());

  struct stat st;
  EXPECT_NE(::stat(("/dev/shm" + zbShmObjectName(name + "_SharedMemory")).c_str(), &st), 0);
  EXPECT_EQ(OSErrorOf([&] { NewClient(name); }), static_cast<uint32_t>(ENOENT));
}

// A disconnect from another thread while the reader still works on the view
// leaves the view readable until it is handed back.
TEST_F(SharedMemorySectionOwned, AHeldViewOutlivesADisconnectFromAnotherThread) {
  TServer server = NewServer(Owner.get());
  TSmClient client = NewClient(server->Name());
  client->WriteBuffer("held", 5);
  PzbSharedMemory view = server->Read(false);
  std::thread([&] { server->Disconnect(); }).join();
  client.reset();
  EXPECT_STREQ(reinterpret_cast<const char*>(view), "held");
  EXPECT_TRUE(RaisesDisconnected([&] { server->Unlock(); }));
}

TEST_F(SharedMemorySectionOwned, ReadCallsTheNetIdleHandlerEachIntervalAndWaitsOn) {
  TServer server = NewServer(Owner.get());
  TSmClient client = NewClient(server->Name());
  int calls = 0;
  TObject* sender = nullptr;
  TzbBasePooledTransport::SetNetIdle(
      [&](TObject* aSender, TzbEventHandle) {
        sender = aSender;
        if (++calls == 3) client->WriteBuffer("idle", 5);  // the reader waits on its own thread
      },
      10, 0);
  PzbSharedMemory view = server->Read(true);
  EXPECT_STREQ(reinterpret_cast<const char*>(view), "idle");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(sender, server.get());

  // Without net idle the same thread's handler is not called.
  server->Unlock();
  client->WriteBuffer("plain", 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(server->Read(false)), "plain");
  EXPECT_EQ(calls, 3);
  TzbBasePooledTransport::SetNetIdle(nullptr, 0, 0);
}

// Ending the mutex owner frees every mutex it holds: the sections of this
// process are gone for every waiter, linked ones included.
TEST_F(SharedMemorySection, EndingTheMutexOwnerWakesEveryWaiter) {
  TOwner owner = NewOwner();
  TOwner peerOwner = NewOwner();
  TServer mine = NewServer(owner.get());
  TServer peers = NewServer(peerOwner.get());
  TSmClient toPeer = NewClient(peers->Name());
  toPeer->LinkWith(mine.get());  // as a connection links its two sections

  toPeer->WriteBuffer("x", 1);  // handed over once; the next write waits
  const TLongWrites writes;
  std::atomic<int> woken{0};
  std::atomic<pid_t> readerTid{0}, writerTid{0};
  std::thread reader([&] {
    readerTid = ThisThread();
    woken += RaisesDisconnected([&] { mine->Read(false); });
  });
  std::thread writer([&] {
    writerTid = ThisThread();
    woken += RaisesDisconnected([&] { toPeer->Write(); });
  });
  EXPECT_TRUE(zbWaitUntilAsleepInFutex(TidOf(readerTid)));
  EXPECT_TRUE(zbWaitUntilAsleepInFutex(TidOf(writerTid)));
  owner.reset();  // the thread has ended when this returns
  const auto endedAt = TClock::now();
  reader.join();
  writer.join();
  EXPECT_EQ(woken, 2);
  EXPECT_LT(TClock::now() - endedAt, cPeerGone);
  // The writer's own disconnect reached the peer's section.
  EXPECT_TRUE(peers->Disconnected());
}

TEST_F(SharedMemorySection, CreatingAReaderNeedsAMutexOwnerAndNoDescriptor) {
  EXPECT_EQ(OSErrorOf([&] { NewServer(nullptr); }), static_cast<uint32_t>(EINVAL));
  TOwner owner = NewOwner();
  int descriptor = 0;
  EXPECT_EQ(OSErrorOf([&] {
              TServer(zbNew<TzbSharedMemoryServer>(TzbGetNamePrefix(&LocalPrefix), &descriptor, owner.get(), ""));
            }),
            static_cast<uint32_t>(EINVAL));
}

TEST(SharedMemoryExceptions, DisconnectedIsTheSilentAbort) {
  EzbSharedMemoryDisconnected e;
  EXPECT_NE(dynamic_cast<EAbort*>(&e), nullptr);
  EXPECT_EQ(e.Message(), "SharedMemory has been disconnected");
}

// --- Two processes -------------------------------------------------------------------------

// The reading side of a child process: the test binary itself, run with
// the disabled child test below, which creates a reading side of aName with
// a mutex owner of its own, reports on the pipe and waits to be killed. A
// new program rather than a fork, so that the child may start threads
// whatever threads this process has.
pid_t SpawnReader(const std::string& aName) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const std::string nameVar = "ZB_SHM_TEST_CHILD_NAME=" + aName;
  const std::string fdVar = "ZB_SHM_TEST_READY_FD=" + std::to_string(ready[1]);
  std::vector<std::string> env{nameVar, fdVar};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=SharedMemorySection.DISABLED_ChildReader";
  std::string alsoDisabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), alsoDisabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  char ok = 0;
  const bool started = spawned == 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
  if (!started && spawned == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return started ? pid : -1;
}

// Run only as SpawnReader's child.
TEST_F(SharedMemorySection, DISABLED_ChildReader) {
  const char* name = std::getenv("ZB_SHM_TEST_CHILD_NAME");
  const char* fd = std::getenv("ZB_SHM_TEST_READY_FD");
  if (name == nullptr || fd == nullptr) GTEST_SKIP() << "SpawnReader's child";
  // Both held until the kill.
  TzbSharedMemoryMutexOwner* owner = NewOwner().release();
  NewServer(owner, name).release();
  const char ok = 1;
  if (::write(std::atoi(fd), &ok, 1) != 1) ::_exit(2);
  for (;;) ::pause();
}

// A connection's two sections across two processes: SIGKILL of the peer
// wakes the waiting reader (through the linked mutex) and the waiting writer
// (through the mutex of the section the peer created) before any time-out.
TEST_F(SharedMemorySection, KillingThePeerProcessWakesAWaitingReaderAndWriter) {
  const std::string childName = Unique("zbSmTestChild");
  const pid_t child = SpawnReader(childName);
  ASSERT_GT(child, 0);
  TOwner owner = NewOwner();
  TServer mine = NewServer(owner.get());
  TSmClient toChild = NewClient(childName);
  mine->LinkWith(toChild.get());

  const TLongWrites writes;
  std::atomic<int> woken{0};
  std::atomic<pid_t> readerTid{0}, writerTid{0};
  TClock::time_point readerWoke, writerWoke;
  std::thread reader([&] {
    readerTid = ThisThread();
    woken += RaisesDisconnected([&] { mine->Read(false); });
    readerWoke = TClock::now();
  });
  toChild->WriteBuffer("x", 1);  // the child never reads: the next write waits
  std::thread writer([&] {
    writerTid = ThisThread();
    woken += RaisesDisconnected([&] { toChild->Write(); });
    writerWoke = TClock::now();
  });
  EXPECT_TRUE(zbWaitUntilAsleepInFutex(TidOf(readerTid)));
  EXPECT_TRUE(zbWaitUntilAsleepInFutex(TidOf(writerTid)));
  const auto killedAt = TClock::now();
  ::kill(child, SIGKILL);  // reaped only afterwards: a zombie counts as dead
  reader.join();
  writer.join();
  ::waitpid(child, nullptr, 0);
  ::shm_unlink(zbShmObjectName(childName + "_SharedMemory").c_str());  // the dead child's
  EXPECT_EQ(woken, 2);
  EXPECT_LT(readerWoke - killedAt, cPeerGone);
  EXPECT_LT(writerWoke - killedAt, cPeerGone);
  EXPECT_TRUE(mine->Disconnected());
  EXPECT_TRUE(toChild->Disconnected());
}

// A killed reader leaves its section behind: writers find it absent, and a
// restarted reader takes the name again.
TEST_F(SharedMemorySection, AKilledReadersSectionIsStaleAndItsNameCanBeTakenAgain) {
  const std::string name = Unique("zbSmTestRestart");
  const pid_t child = SpawnReader(name);
  ASSERT_GT(child, 0);
  TOwner owner = NewOwner();
  EXPECT_EQ(OSErrorOf([&] { NewServer(owner.get(), name); }), static_cast<uint32_t>(EEXIST));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  EXPECT_EQ(OSErrorOf([&] { NewClient(name); }), static_cast<uint32_t>(ENOENT));
  TServer restarted = NewServer(owner.get(), name);
  TSmClient client = NewClient(name);
  client->WriteBuffer("again", 6);
  EXPECT_STREQ(reinterpret_cast<const char*>(restarted->Read(false)), "again");
}

}  // namespace
