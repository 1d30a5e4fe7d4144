#include "platform/zbSharedMemory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>

#include "platform/zbEvent.h"
#include "tests/zbTestWaits.h"

namespace {

constexpr uint32_t cKind = 0x74736554;  // "Test"

// A name no other test process uses.
std::string Unique(const std::string& aPrefix, const std::string& aStem) {
  return aPrefix + aStem + "_" + std::to_string(::getpid());
}

TzbShmOpenParams Params(TzbShmOpenMode aMode, size_t aPayload = 4096) {
  TzbShmOpenParams params;
  params.Mode = aMode;
  params.Kind = cKind;
  params.PayloadSize = aPayload;
  return params;
}

pid_t ThisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Waits sleep in slices far longer than any limit of these tests while it
// lives, so that only a poke or a release explains a prompt wake.
class TLongWaitSlice {
 public:
  TLongWaitSlice() noexcept : fPrevious(zbShmSetWaitSlice(600000)) {}
  ~TLongWaitSlice() { zbShmSetWaitSlice(fPrevious); }
  TLongWaitSlice(const TLongWaitSlice&) = delete;
  TLongWaitSlice& operator=(const TLongWaitSlice&) = delete;

 private:
  uint32_t fPrevious;
};

std::string PathOf(const std::string& aKernelName) { return "/dev/shm" + zbShmObjectName(aKernelName); }

bool Exists(const std::string& aKernelName) {
  struct stat st;
  return ::stat(PathOf(aKernelName).c_str(), &st) == 0;
}

// A child that runs aBody and then waits to be killed; returns its pid once
// aBody has run. The caller kills and reaps it.
template <class F>
pid_t ForkHolding(F&& aBody) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    const char ok = aBody() ? 1 : 0;
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  const bool started = ::read(ready[0], &ok, 1) == 1 && ok == 1;
  ::close(ready[0]);
  if (!started && pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void KillAndReap(pid_t aPid) {
  ::kill(aPid, SIGKILL);
  ::waitpid(aPid, nullptr, 0);
}

// --- Names ----------------------------------------------------------------------------

TEST(SharedMemoryNames, PrefixChoosesNamespaceAndEverythingElseIsEscaped) {
  const std::string local = "/zb.L" + std::to_string(::geteuid()) + ".";
  struct TCase {
    std::string Kernel;
    std::string Object;
    TzbShmScope Scope;
  } cases[] = {
      {"Global\\zbSharedMemoryTransport_16000_Srv", "/zb.G.zbSharedMemoryTransport_16000_Srv", TzbShmScope::Global},
      {"Local\\abc-1", local + "abc-1", TzbShmScope::Local},
      {"abc", local + "abc", TzbShmScope::Local},
      {"Global\\../x/y", "/zb.G.%2E%2E%2Fx%2Fy", TzbShmScope::Global},
      {"Global\\a.b%c d\\e", "/zb.G.a%2Eb%25c%20d%5Ce", TzbShmScope::Global},
      {"global\\x", local + "global%5Cx", TzbShmScope::Local},  // the prefix is case-sensitive
      {"Global\\\xC3\xA9", "/zb.G.%C3%A9", TzbShmScope::Global},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kernel);
    TzbShmScope scope = TzbShmScope::Global;
    EXPECT_EQ(zbShmObjectName(c.Kernel, &scope), c.Object);
    EXPECT_EQ(scope, c.Scope);
  }
}

TEST(SharedMemoryNames, LongNamesAreCutAndHashedWithinNameMax) {
  const std::string stem(300, 'n');
  const std::string a = zbShmObjectName("Global\\" + stem + "a");
  const std::string b = zbShmObjectName("Global\\" + stem + "b");
  EXPECT_EQ(a.size(), static_cast<size_t>(NAME_MAX) + 1);  // the leading "/" is not counted
  EXPECT_NE(a, b);
  EXPECT_EQ(a.compare(0, 16, "/zb.G.nnnnnnnnnn"), 0);
  EXPECT_NE(a.find('~'), std::string::npos);
  EXPECT_EQ(zbShmObjectName("Global\\" + stem + "a"), a);  // stable
  // A name that fits is not hashed.
  const std::string fits(NAME_MAX - 5, 'f');
  EXPECT_EQ(zbShmObjectName("Global\\" + fits), "/zb.G." + fits);
}

// --- Objects ----------------------------------------------------------------------------

TEST(SharedMemoryObjects, CreateIsExclusiveAndOpenSeesTheSameBytes) {
  const std::string name = Unique("Global\\", "zbShmTestCreate");
  auto created = TzbShmObject::Open(name, Params(TzbShmOpenMode::Create));
  ASSERT_NE(created, nullptr) << std::strerror(errno);
  EXPECT_TRUE(created->Created());
  EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Create)), nullptr);
  EXPECT_EQ(errno, EEXIST);

  auto opened = TzbShmObject::Open(name, Params(TzbShmOpenMode::Open));
  ASSERT_NE(opened, nullptr) << std::strerror(errno);
  EXPECT_FALSE(opened->Created());
  EXPECT_NE(opened->Payload(), created->Payload());
  std::memcpy(created->Payload(), "hello", 5);
  EXPECT_EQ(std::memcmp(opened->Payload(), "hello", 5), 0);
  created->Control()[0] = 0x5A;
  EXPECT_EQ(opened->Control()[0], 0x5A);
  EXPECT_EQ(opened->CreatorPid(), ::getpid());
  EXPECT_TRUE(opened->CreatorAlive());

  // The creator removes the name when it lets go; the opener keeps its view.
  created.reset();
  EXPECT_FALSE(Exists(name));
  EXPECT_EQ(std::memcmp(opened->Payload(), "hello", 5), 0);
  EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Open)), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(SharedMemoryObjects, CreateOrOpenSharesOneObjectThatOutlivesItsCreator) {
  const std::string name = Unique("Local\\", "zbShmTestShared");
  TzbShmOpenParams params = Params(TzbShmOpenMode::CreateOrOpen, 71680);
  auto first = TzbShmObject::Open(name, params);
  auto second = TzbShmObject::Open(name, params);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->Created());
  EXPECT_FALSE(second->Created());
  first->Payload()[71679] = 7;
  EXPECT_EQ(second->Payload()[71679], 7);
  first.reset();
  EXPECT_TRUE(Exists(name));
  second.reset();
  EXPECT_TRUE(Exists(name));

  // A dead creator does not make it stale: its users share it on.
  const pid_t child = ForkHolding([&] {
    ::shm_unlink(zbShmObjectName(name).c_str());
    auto object = TzbShmObject::Open(name, params);
    if (object == nullptr) return false;
    object->Payload()[5] = 55;
    new std::shared_ptr<TzbShmObject>(object);
    return true;
  });
  ASSERT_GT(child, 0);
  KillAndReap(child);
  auto after = TzbShmObject::Open(name, params);
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(after->Created());
  EXPECT_EQ(after->Payload()[5], 55);
  ::shm_unlink(zbShmObjectName(name).c_str());
}

TEST(SharedMemoryObjects, ModesFollowTheScope) {
  for (const char* prefix : {"Global\\", "Local\\"}) {
    SCOPED_TRACE(prefix);
    const std::string name = Unique(prefix, "zbShmTestMode");
    auto object = TzbShmObject::Open(name, Params(TzbShmOpenMode::Create));
    ASSERT_NE(object, nullptr);
    struct stat st;
    ASSERT_EQ(::stat(PathOf(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, std::string(prefix) == "Global\\" ? 0666u : 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

TEST(SharedMemoryObjects, AnUnnamedObjectIsInvisibleUntilPublished) {
  const std::string name = Unique("Global\\", "zbShmTestUnnamed");
  auto object = TzbShmObject::CreateUnnamed(name, Params(TzbShmOpenMode::Create));
  ASSERT_NE(object, nullptr);
  EXPECT_FALSE(Exists(name));
  EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Open)), nullptr);
  object->Payload()[0] = 9;
  ASSERT_TRUE(object->Publish()) << std::strerror(errno);
  auto opened = TzbShmObject::Open(name, Params(TzbShmOpenMode::Open));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Payload()[0], 9);

  auto rival = TzbShmObject::CreateUnnamed(name, Params(TzbShmOpenMode::Create));
  ASSERT_NE(rival, nullptr);
  EXPECT_FALSE(rival->Publish());
  EXPECT_EQ(errno, EEXIST);
  rival.reset();  // never named: removes nothing
  EXPECT_TRUE(Exists(name));
}

// Objects someone else made: wrong kind or size, foreign owners, loose modes.
TEST(SharedMemoryObjects, OpenRefusesObjectsItCannotTrust) {
  const std::string name = Unique("Global\\", "zbShmTestTrust");
  auto object = TzbShmObject::Open(name, Params(TzbShmOpenMode::Create));
  ASSERT_NE(object, nullptr);

  TzbShmOpenParams otherKind = Params(TzbShmOpenMode::Open);
  otherKind.Kind = cKind + 1;
  EXPECT_EQ(TzbShmObject::Open(name, otherKind), nullptr);
  EXPECT_EQ(errno, EPROTO);
  EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Open, 8192)), nullptr);
  EXPECT_EQ(errno, EPROTO);

  const std::string path = PathOf(name);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Open)), nullptr);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  if (::geteuid() == 0) {
    // Planted by another user: only an opener that takes any owner accepts it.
    constexpr uid_t cStranger = 54321;
    ASSERT_EQ(::chown(path.c_str(), cStranger, cStranger), 0);
    EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Open)), nullptr);
    EXPECT_EQ(errno, EPERM);
    TzbShmOpenParams any = Params(TzbShmOpenMode::Open);
    any.Trust = TzbShmTrust::AnyOwner;
    EXPECT_NE(TzbShmObject::Open(name, any), nullptr);
    zbSetSharedMemoryServerUser(cStranger);
    EXPECT_NE(TzbShmObject::Open(name, Params(TzbShmOpenMode::Open)), nullptr);
    zbSetSharedMemoryServerUser(static_cast<uid_t>(-1));
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  }

  // A Local name planted with a mode open to others.
  const std::string local = Unique("Local\\", "zbShmTestPlanted");
  const int fd = ::shm_open(zbShmObjectName(local).c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0644), 0);
  ASSERT_EQ(::ftruncate(fd, 8192), 0);
  ::close(fd);
  EXPECT_EQ(TzbShmObject::Open(local, Params(TzbShmOpenMode::Open)), nullptr);
  EXPECT_EQ(errno, EACCES);
  ::shm_unlink(zbShmObjectName(local).c_str());

  // Not an object of ours at all: a header of zeros.
  const std::string junk = Unique("Local\\", "zbShmTestJunk");
  const int junkFd = ::shm_open(zbShmObjectName(junk).c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(junkFd, 0);
  ASSERT_EQ(::ftruncate(junkFd, 8192), 0);
  ::close(junkFd);
  EXPECT_EQ(TzbShmObject::Open(junk, Params(TzbShmOpenMode::Open)), nullptr);
  EXPECT_EQ(errno, EPROTO);
  ::shm_unlink(zbShmObjectName(junk).c_str());
}

// A crashed creator leaves its object behind: openers treat it as absent,
// and the next creation of the name reclaims it.
TEST(SharedMemoryObjects, ObjectsOfADeadCreatorAreStaleAndReclaimed) {
  const std::string name = Unique("Global\\", "zbShmTestStale");
  const pid_t child = ForkHolding([&] {
    auto object = TzbShmObject::Open(name, Params(TzbShmOpenMode::Create));
    if (object == nullptr) return false;
    new std::shared_ptr<TzbShmObject>(object);  // the crash leaves it mapped
    return true;
  });
  ASSERT_GT(child, 0);
  auto whileAlive = TzbShmObject::Open(name, Params(TzbShmOpenMode::Open));
  ASSERT_NE(whileAlive, nullptr);
  EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Create)), nullptr);
  EXPECT_EQ(errno, EEXIST);
  whileAlive.reset();

  KillAndReap(child);
  EXPECT_TRUE(Exists(name));
  EXPECT_EQ(TzbShmObject::Open(name, Params(TzbShmOpenMode::Open)), nullptr);
  EXPECT_EQ(errno, ENOENT);
  auto restarted = TzbShmObject::Open(name, Params(TzbShmOpenMode::Create));
  ASSERT_NE(restarted, nullptr) << std::strerror(errno);
  EXPECT_EQ(restarted->CreatorPid(), ::getpid());
}

// --- Processes ----------------------------------------------------------------------------

TEST(SharedMemoryProcesses, LivenessSeesReuseZombiesAndReapedProcesses) {
  const uint64_t start = zbProcessStartTime(::getpid());
  EXPECT_NE(start, 0u);
  EXPECT_TRUE(zbProcessAlive(::getpid(), start));
  EXPECT_FALSE(zbProcessAlive(::getpid(), start + 1));  // another process under a reused pid
  EXPECT_TRUE(zbThreadAlive(static_cast<pid_t>(::syscall(SYS_gettid))));

  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Not reaped yet: a zombie, which is as dead as a reaped one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (zbProcessAlive(child) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(zbProcessAlive(child));
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(zbProcessAlive(child));
  EXPECT_FALSE(zbThreadAlive(0));
}

// --- Locks ------------------------------------------------------------------------------

struct TLockFixture {
  std::shared_ptr<TzbShmObject> Object;
  TzbShmLockWord* Lock = nullptr;
};

TLockFixture MakeLock(const std::string& aStem) {
  TLockFixture f;
  f.Object = TzbShmObject::Open(Unique("Local\\", aStem), Params(TzbShmOpenMode::Create));
  if (f.Object) f.Lock = reinterpret_cast<TzbShmLockWord*>(f.Object->Control());
  return f;
}

TEST(SharedMemoryLocks, RecursiveOwnershipTimeOutsAndForeignReleases) {
  TLockFixture f = MakeLock("zbShmTestLock");
  ASSERT_NE(f.Lock, nullptr);
  EXPECT_EQ(zbShmLockAcquire(*f.Lock, 0), zbWaitObject0);
  EXPECT_EQ(zbShmLockAcquire(*f.Lock, 0), zbWaitObject0);  // nested

  uint32_t other = 0;
  bool releasedByStranger = true;
  std::thread([&] {
    const auto t0 = std::chrono::steady_clock::now();
    other = zbShmLockAcquire(*f.Lock, 50);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(45));
    releasedByStranger = zbShmLockRelease(*f.Lock);
  }).join();
  EXPECT_EQ(other, zbWaitTimeout);
  EXPECT_FALSE(releasedByStranger);

  EXPECT_TRUE(zbShmLockRelease(*f.Lock));
  EXPECT_TRUE(zbShmLockRelease(*f.Lock));
  EXPECT_FALSE(zbShmLockRelease(*f.Lock));  // not held any more
  EXPECT_EQ(errno, EPERM);

  // A waiter gets it the moment it is given back: its slice outlasts its
  // limit, so only the release's wake can end its sleep in time.
  ASSERT_EQ(zbShmLockAcquire(*f.Lock, 0), zbWaitObject0);
  {
    const TLongWaitSlice slice;
    std::atomic<pid_t> waiterTid{0};
    std::chrono::steady_clock::time_point wokeAt;
    std::thread waiter([&] {
      waiterTid = ThisThread();
      other = zbShmLockAcquire(*f.Lock, 120000);
      wokeAt = std::chrono::steady_clock::now();
      zbShmLockRelease(*f.Lock);
    });
    while (waiterTid.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(zbWaitUntilAsleepInFutex(waiterTid.load(), &f.Lock->Owner));
    const auto releasedAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(zbShmLockRelease(*f.Lock));
    waiter.join();
    EXPECT_EQ(other, zbWaitObject0);
    EXPECT_LT(wokeAt - releasedAt, std::chrono::seconds(30));
  }
}

TEST(SharedMemoryLocks, ALockOfAThreadOrProcessThatEndedIsAbandoned) {
  TLockFixture f = MakeLock("zbShmTestAbandon");
  ASSERT_NE(f.Lock, nullptr);
  std::thread([&] { EXPECT_EQ(zbShmLockAcquire(*f.Lock, 0), zbWaitObject0); }).join();
  EXPECT_EQ(zbShmLockAcquire(*f.Lock, 30000), zbWaitAbandoned);
  EXPECT_TRUE(zbShmLockRelease(*f.Lock));

  const pid_t child = ForkHolding([&] { return zbShmLockAcquire(*f.Lock, 0) == zbWaitObject0; });
  ASSERT_GT(child, 0);
  EXPECT_EQ(zbShmLockAcquire(*f.Lock, 0), zbWaitTimeout);
  uint32_t result = 0;
  std::chrono::steady_clock::time_point wokeAt;
  std::thread waiter([&] {
    result = zbShmLockAcquire(*f.Lock, 20000);
    wokeAt = std::chrono::steady_clock::now();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto killedAt = std::chrono::steady_clock::now();
  ::kill(child, SIGKILL);  // not reaped yet: its threads are gone all the same
  waiter.join();
  EXPECT_EQ(result, zbWaitAbandoned);
  // Woken by the owner's end, long before its own limit ran out.
  EXPECT_LT(wokeAt - killedAt, std::chrono::milliseconds(10000));
  ::waitpid(child, nullptr, 0);
  // The waiter's thread has ended holding it: abandoned once more. A joined
  // thread may still be on its way out of the kernel for a moment, so the
  // acquire may wait a little, as after the first thread above.
  EXPECT_EQ(zbShmLockAcquire(*f.Lock, 30000), zbWaitAbandoned);
  EXPECT_TRUE(zbShmLockRelease(*f.Lock));
}

TEST(SharedMemoryLocks, ReleaseForFreesTheLockOfAnotherThreadOfTheProcess) {
  TLockFixture f = MakeLock("zbShmTestReleaseFor");
  ASSERT_NE(f.Lock, nullptr);
  std::atomic<bool> done{false};
  std::thread owner([&] {
    zbShmLockAcquire(*f.Lock, 0);
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (f.Lock->Owner.load() == 0) std::this_thread::yield();
  EXPECT_FALSE(zbShmLockReleaseFor(*f.Lock, f.Lock->Owner.load() + 1));
  EXPECT_TRUE(zbShmLockReleaseFor(*f.Lock, f.Lock->Owner.load()));
  EXPECT_EQ(zbShmLockAcquire(*f.Lock, 0), zbWaitObject0);  // free, not abandoned
  EXPECT_TRUE(zbShmLockRelease(*f.Lock));
  done = true;
  owner.join();
}

// --- Waiting for any -------------------------------------------------------------------------

struct TWaitWords {
  std::atomic<uint32_t> Disconnected{0};
  std::atomic<uint32_t> HandOver{0};
  std::atomic<uint32_t> Other{0};
};

// Holds a lock on a thread of its own until destroyed.
class THolder {
 public:
  explicit THolder(TzbShmLockWord& aLock)
      : fThread([this, &aLock] {
          zbShmLockAcquire(aLock, 0);
          fHeld = true;
          while (!fDone.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }) {
    while (!fHeld.load()) std::this_thread::yield();
  }
  ~THolder() {
    fDone = true;
    fThread.join();
  }

 private:
  std::atomic<bool> fHeld{false};
  std::atomic<bool> fDone{false};
  std::thread fThread;
};

TEST(SharedMemoryWaits, HandOverIsConsumedAndTheLowestSignalWins) {
  TLockFixture f = MakeLock("zbShmTestWait");
  ASSERT_NE(f.Lock, nullptr);
  auto* words = new (f.Object->Control() + 64) TWaitWords;
  TzbShmWaitSet set;
  set.Disconnected = &words->Disconnected;
  set.HandOver = &words->HandOver;
  set.Locks[0] = f.Lock;
  set.LockCount = 1;
  {
    // The lock is held by a live thread, so only the hand-over word can wake us.
    THolder holder(*f.Lock);
    EXPECT_EQ(zbShmWaitForAny(set, 10), zbWaitTimeout);
    zbShmSignalHandOver(words->HandOver);
    EXPECT_EQ(zbShmWaitForAny(set, 1000), zbWaitObject0 + 2);
    EXPECT_EQ(zbShmWaitForAny(set, 10), zbWaitTimeout);  // auto-reset

    const pid_t waiter = ThisThread();
    std::thread signaller([&] {
      EXPECT_TRUE(zbWaitUntilAsleepInFutex(waiter, &words->HandOver));
      zbShmSignalHandOver(words->HandOver);
    });
    EXPECT_EQ(zbShmWaitForAny(set, 20000), zbWaitObject0 + 2);
    signaller.join();

    // The flag beats a pending hand-over.
    zbShmSignalHandOver(words->HandOver);
    zbShmSignalDisconnected(words->Disconnected, &words->HandOver, &words->Other);
    EXPECT_EQ(zbShmWaitForAny(set, 20000), zbWaitObject0);
    words->Disconnected.store(0);
  }
  // The holder has ended: the pending hand-over still comes first, and the
  // next wait finds the lock abandoned at a liveness check, long before its
  // own limit. It is the waiter's now.
  EXPECT_EQ(zbShmWaitForAny(set, 1000), zbWaitObject0 + 2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(zbShmWaitForAny(set, 120000), zbWaitAbandoned + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(zbShmLockRelease(*f.Lock));
  zbShmSignalHandOver(words->HandOver);
  EXPECT_EQ(zbShmWaitForAny(set, 1000), zbWaitObject0 + 1);  // free: before the hand-over
  EXPECT_TRUE(zbShmLockRelease(*f.Lock));
}

TEST(SharedMemoryWaits, ASleeperWakesOnTheFlagWithoutWaitingForItsSlice) {
  TLockFixture f = MakeLock("zbShmTestPoke");
  ASSERT_NE(f.Lock, nullptr);
  auto* words = new (f.Object->Control() + 64) TWaitWords;
  TzbShmWaitSet set;
  set.Disconnected = &words->Disconnected;
  set.HandOver = &words->HandOver;
  // Poked many times, each time once the sleeper sleeps: its slice and its
  // limit outlast the bound, so each wake must come from the poke.
  const TLongWaitSlice slice;
  const pid_t sleeper = ThisThread();
  for (int i = 0; i < 20; ++i) {
    words->Disconnected.store(0);
    words->HandOver.store(0);
    std::chrono::steady_clock::time_point setAt;
    std::thread disconnector([&] {
      EXPECT_TRUE(zbWaitUntilAsleepInFutex(sleeper, &words->HandOver));
      setAt = std::chrono::steady_clock::now();
      zbShmSignalDisconnected(words->Disconnected, &words->HandOver, nullptr);
    });
    EXPECT_EQ(zbShmWaitForAny(set, 120000), zbWaitObject0);
    const auto wokeAt = std::chrono::steady_clock::now();
    disconnector.join();
    EXPECT_LT(wokeAt - setAt, std::chrono::seconds(30));
  }
}

TEST(SharedMemoryWaits, FutexWaitTimesOutAndWakes) {
  std::atomic<uint32_t> word{0};
  EXPECT_EQ(zbFutexWait(word, 1, 10), EAGAIN);
  EXPECT_EQ(zbFutexWait(word, 0, 10), ETIMEDOUT);
  const pid_t waiter = ThisThread();
  std::thread waker([&] {
    EXPECT_TRUE(zbWaitUntilAsleepInFutex(waiter, &word));
    word.store(1);
    zbFutexWake(word, 1);
  });
  int result = 0;
  while (word.load() == 0 && (result = zbFutexWait(word, 0, 20000)) == EINTR) {
  }
  waker.join();
  EXPECT_TRUE(result == 0 || result == EAGAIN);
  EXPECT_EQ(word.load(), 1u);
}

}  // namespace
