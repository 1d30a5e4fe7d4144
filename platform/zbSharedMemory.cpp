#include "platform/zbSharedMemory.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/zbCriticalSection.h"

namespace {

constexpr size_t kPageSize = 4096;
constexpr uint32_t kMagic = 0x4D53627Au;  // "zbSM" read as little-endian bytes
constexpr uint32_t kLayoutVersion = 1;
constexpr const char* kShmFolder = "/dev/shm/";
constexpr uint32_t kInfinite = 0xFFFFFFFF;
constexpr uint32_t kWaitTimeout = 258;
// Bit 1 of a hand-over word: the flag beside it was set; wakes a sleeper
// whose futex expected the old value.
constexpr uint32_t kHandOverPoke = 2;

struct THeader {
  uint32_t Magic;
  uint32_t Version;
  uint32_t Kind;
  uint32_t PayloadSize;
  int32_t CreatorPid;
  uint32_t CreatorUid;
  uint64_t CreatorStart;
};
constexpr size_t kControlOffset = 64;
static_assert(sizeof(THeader) <= kControlOffset);
static_assert(kControlOffset + zbShmControlSize <= kPageSize);

std::atomic<uid_t> gServerUser{static_cast<uid_t>(-1)};

uint32_t CurrentTid() noexcept { return zbGetCurrentThreadId(); }

// --- Names ---------------------------------------------------------------------

bool StartsWith(std::string_view aText, std::string_view aPrefix) {
  return aText.size() >= aPrefix.size() && aText.compare(0, aPrefix.size(), aPrefix) == 0;
}

// 128 bits of two independent 64-bit FNV-1a runs (different offsets), enough
// to keep distinct long names apart; a collision costs a refused creation.
std::string HashText(std::string_view aText) {
  uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
  for (unsigned char c : aText) {
    h1 = (h1 ^ c) * 0x100000001b3ull;
    h2 = (h2 ^ static_cast<unsigned char>(c + 0x5a)) * 0x100000001b3ull;
    h2 ^= h2 >> 29;
  }
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h1),
                static_cast<unsigned long long>(h2));
  return buf;
}

// --- /proc ---------------------------------------------------------------------

// State letter and start time of /proc/<aId>/stat; false when unreadable.
bool ReadStat(pid_t aId, char& aState, uint64_t& aStart) noexcept {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(aId));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  // The command name may hold anything, ")" included: fields follow the last one.
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr || p[1] != ' ' || p[2] == 0) return false;
  aState = p[2];
  // Field 3 is the state; the start time is field 22.
  p += 2;
  for (int field = 3; field < 22; ++field) {
    p = std::strchr(p, ' ');
    if (p == nullptr) return false;
    ++p;
  }
  aStart = std::strtoull(p, nullptr, 10);
  return true;
}

bool IdAlive(pid_t aId, uint64_t aStartTime) noexcept {
  if (aId <= 0) return false;
  if (::kill(aId, 0) != 0 && errno == ESRCH) return false;
  char state = 0;
  uint64_t start = 0;
  // Unreadable (hidden /proc): kill's answer stands.
  if (!ReadStat(aId, state, start)) return true;
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  return aStartTime == 0 || start == aStartTime;
}

// --- Futex ---------------------------------------------------------------------

long Futex(std::atomic<uint32_t>* aWord, int aOp, uint32_t aValue, const timespec* aTimeout) noexcept {
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(aWord), aOp, aValue, aTimeout, nullptr, 0);
}

uint64_t NowMs() noexcept {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// The rest of a wait of aTimeoutMs begun at aStart: kInfinite, or 0 once over.
uint32_t Remaining(uint64_t aStart, uint32_t aTimeoutMs) noexcept {
  if (aTimeoutMs == kInfinite) return kInfinite;
  const uint64_t spent = NowMs() - aStart;
  return spent >= aTimeoutMs ? 0 : static_cast<uint32_t>(aTimeoutMs - spent);
}

// One try: taken (0), abandoned (0x80), busy (timeout) or failed.
uint32_t TryLock(TzbShmLockWord& aLock, uint32_t aTid) noexcept {
  uint32_t owner = aLock.Owner.load(std::memory_order_acquire);
  for (;;) {
    if (owner == 0) {
      if (aLock.Owner.compare_exchange_weak(owner, aTid, std::memory_order_acquire)) {
        aLock.Recursion.store(0, std::memory_order_relaxed);
        return 0;
      }
      continue;
    }
    if (owner == aTid) {
      aLock.Recursion.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
    if (zbThreadAlive(static_cast<pid_t>(owner))) return kWaitTimeout;
    if (aLock.Owner.compare_exchange_weak(owner, aTid, std::memory_order_acquire)) {
      aLock.Recursion.store(0, std::memory_order_relaxed);
      return zbWaitAbandoned;
    }
  }
}

}  // namespace

// --- Names -----------------------------------------------------------------------

std::string zbShmObjectName(std::string_view aKernelName, TzbShmScope* aScope) {
  TzbShmScope scope = TzbShmScope::Local;
  std::string_view rest = aKernelName;
  if (StartsWith(rest, "Global\\")) {
    scope = TzbShmScope::Global;
    rest.remove_prefix(7);
  } else if (StartsWith(rest, "Local\\")) {
    rest.remove_prefix(6);
  }
  if (aScope != nullptr) *aScope = scope;
  std::string name = scope == TzbShmScope::Global ? std::string("/zb.G.")
                                                   : "/zb.L" + std::to_string(::geteuid()) + ".";
  std::string escaped;
  escaped.reserve(rest.size());
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : rest) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  // NAME_MAX counts the part after the leading "/".
  const size_t room = NAME_MAX - (name.size() - 1);
  if (escaped.size() > room) {
    const std::string hash = "~" + HashText(escaped);
    escaped = escaped.substr(0, room - hash.size()) + hash;
  }
  return name + escaped;
}

void zbSetSharedMemoryServerUser(uid_t aUser) noexcept { gServerUser.store(aUser, std::memory_order_relaxed); }
uid_t zbSharedMemoryServerUser() noexcept { return gServerUser.load(std::memory_order_relaxed); }

uint64_t zbProcessStartTime(pid_t aPid) noexcept {
  char state = 0;
  uint64_t start = 0;
  return ReadStat(aPid, state, start) ? start : 0;
}

bool zbProcessAlive(pid_t aPid, uint64_t aStartTime) noexcept { return IdAlive(aPid, aStartTime); }

bool zbThreadAlive(pid_t aTid) noexcept { return IdAlive(aTid, 0); }

// --- Objects -----------------------------------------------------------------------

namespace {

// Owner and mode of an object someone else may have made.
bool CheckOwnerAndMode(const struct stat& aStat, TzbShmScope aScope, TzbShmTrust aTrust) {
  if (!S_ISREG(aStat.st_mode)) {
    errno = EPROTO;
    return false;
  }
  const mode_t mode = aStat.st_mode & 07777;
  const uid_t me = ::geteuid();
  if (aScope == TzbShmScope::Local) {
    if (aStat.st_uid != me || (mode & 077) != 0) {
      errno = EACCES;
      return false;
    }
    return true;
  }
  if (mode != 0666) {
    errno = EACCES;
    return false;
  }
  if (aTrust == TzbShmTrust::ServerOwner && aStat.st_uid != me && aStat.st_uid != 0 &&
      aStat.st_uid != zbSharedMemoryServerUser()) {
    errno = EPERM;
    return false;
  }
  return true;
}

size_t MapSizeFor(size_t aPayloadSize) {
  return kPageSize + (aPayloadSize + kPageSize - 1) / kPageSize * kPageSize;
}

// Opens the named object read-write and checks it; -1 with errno.
int OpenChecked(const std::string& aObjectName, TzbShmScope aScope, TzbShmTrust aTrust, struct stat& aStat) {
  const int fd = ::shm_open(aObjectName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::fstat(fd, &aStat) != 0 || !CheckOwnerAndMode(aStat, aScope, aTrust)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Removes aObjectName when it still is the stale object behind aFd. The
// lock on the stale object makes concurrent reclaimers take turns: the
// second finds the name gone or taken by a new object and leaves it.
void ReclaimStale(int aFd, const std::string& aObjectName) {
  if (::flock(aFd, LOCK_EX) != 0) return;
  struct stat mine, named;
  const std::string path = kShmFolder + aObjectName.substr(1);
  if (::fstat(aFd, &mine) == 0 && ::lstat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
      mine.st_dev == named.st_dev)
    ::shm_unlink(aObjectName.c_str());
  ::flock(aFd, LOCK_UN);
}

}  // namespace

std::shared_ptr<TzbShmObject> TzbShmObject::Map(int aFd, std::string aObjectName, const TzbShmOpenParams& aParams,
                                                bool aCreated) {
  const size_t mapSize = MapSizeFor(aParams.PayloadSize);
  void* base = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, aFd, 0);
  if (base == MAP_FAILED) return nullptr;
  std::shared_ptr<TzbShmObject> object(new TzbShmObject);
  object->fObjectName = std::move(aObjectName);
  object->fBase = static_cast<uint8_t*>(base);
  object->fMapSize = mapSize;
  object->fPayloadSize = aParams.PayloadSize;
  object->fCreated = aCreated;
  object->fUnlinkOnClose = aCreated && aParams.UnlinkOnClose && aParams.Mode != TzbShmOpenMode::CreateOrOpen;
  struct stat st {};
  if (::fstat(aFd, &st) == 0) {
    object->fDevice = st.st_dev;
    object->fInode = st.st_ino;
  }
  return object;
}

std::shared_ptr<TzbShmObject> TzbShmObject::Open(std::string_view aKernelName, const TzbShmOpenParams& aParams) {
  if (aParams.Mode != TzbShmOpenMode::Open) {
    std::shared_ptr<TzbShmObject> created = CreateUnnamed(aKernelName, aParams);
    if (created == nullptr) return nullptr;
    // A shared object is never reclaimed: the processes that hold the old
    // one would go on without the new one's users.
    if (created->PublishAs(aParams.Mode == TzbShmOpenMode::Create)) return created;
    if (aParams.Mode == TzbShmOpenMode::Create || errno != EEXIST) return nullptr;
    // CreateOrOpen: someone made it meanwhile; open theirs below.
  }
  TzbShmScope scope;
  std::string objectName = zbShmObjectName(aKernelName, &scope);
  struct stat st;
  const int fd = OpenChecked(objectName, scope, aParams.Trust, st);
  if (fd < 0) return nullptr;
  std::shared_ptr<TzbShmObject> object;
  if (static_cast<size_t>(st.st_size) != MapSizeFor(aParams.PayloadSize)) {
    errno = EPROTO;
  } else {
    object = Map(fd, objectName, aParams, false);
  }
  const int error = errno;
  ::close(fd);
  if (object == nullptr) {
    errno = error;
    return nullptr;
  }
  object->fOwnerUser = st.st_uid;
  object->fNamed.store(true, std::memory_order_relaxed);
  const auto* header = reinterpret_cast<const THeader*>(object->fBase);
  if (header->Magic != kMagic || header->Version != kLayoutVersion || header->Kind != aParams.Kind ||
      header->PayloadSize != aParams.PayloadSize) {
    errno = EPROTO;
    return nullptr;
  }
  if (aParams.StaleIsAbsent && aParams.Mode == TzbShmOpenMode::Open && !object->CreatorAlive()) {
    errno = ENOENT;
    return nullptr;
  }
  return object;
}

std::shared_ptr<TzbShmObject> TzbShmObject::CreateUnnamed(std::string_view aKernelName,
                                                          const TzbShmOpenParams& aParams) {
  TzbShmScope scope;
  std::string objectName = zbShmObjectName(aKernelName, &scope);
  const mode_t mode = scope == TzbShmScope::Global ? 0666 : 0600;
  // Made without a name and linked once written (invariant 1).
  const int fd = ::open(kShmFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  const size_t mapSize = MapSizeFor(aParams.PayloadSize);
  std::shared_ptr<TzbShmObject> object;
  if (::fchmod(fd, mode) == 0 && ::ftruncate(fd, static_cast<off_t>(mapSize)) == 0)
    object = Map(fd, objectName, aParams, true);
  if (object == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  object->fFd = fd;
  object->fOwnerUser = ::geteuid();
  auto* header = reinterpret_cast<THeader*>(object->fBase);
  header->Version = kLayoutVersion;
  header->Kind = aParams.Kind;
  header->PayloadSize = static_cast<uint32_t>(aParams.PayloadSize);
  header->CreatorPid = static_cast<int32_t>(::getpid());
  header->CreatorUid = static_cast<uint32_t>(::geteuid());
  header->CreatorStart = zbProcessStartTime(::getpid());
  std::atomic_ref<uint32_t>(header->Magic).store(kMagic, std::memory_order_release);
  return object;
}

bool TzbShmObject::Publish() { return PublishAs(true); }

bool TzbShmObject::PublishAs(bool aReclaimStale) {
  if (fFd < 0) {
    errno = EINVAL;
    return false;
  }
  char source[64];
  std::snprintf(source, sizeof source, "/proc/self/fd/%d", fFd);
  const std::string path = kShmFolder + fObjectName.substr(1);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::linkat(AT_FDCWD, source, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      ::close(fFd);
      fFd = -1;
      fNamed.store(true, std::memory_order_release);
      return true;
    }
    if (errno != EEXIST || !aReclaimStale) return false;
    // Reclaim the name only from our own dead creator; anything else stands.
    const int fd = ::shm_open(fObjectName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // gone meanwhile: try again
      errno = EEXIST;
      return false;
    }
    struct stat st;
    bool stale = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        static_cast<size_t>(st.st_size) >= sizeof(THeader)) {
      void* view = ::mmap(nullptr, sizeof(THeader), PROT_READ, MAP_SHARED, fd, 0);
      if (view != MAP_FAILED) {
        const auto* header = static_cast<const THeader*>(view);
        stale = header->Magic == kMagic && !zbProcessAlive(header->CreatorPid, header->CreatorStart);
        ::munmap(view, sizeof(THeader));
      }
    }
    if (stale) ReclaimStale(fd, fObjectName);
    ::close(fd);
    if (!stale) {
      errno = EEXIST;
      return false;
    }
  }
  errno = EEXIST;
  return false;
}

TzbShmObject::~TzbShmObject() {
  Unlink();
  if (fFd >= 0) ::close(fFd);
  if (fBase != nullptr) ::munmap(fBase, fMapSize);
}

uint8_t* TzbShmObject::Control() const noexcept { return fBase + kControlOffset; }

pid_t TzbShmObject::CreatorPid() const noexcept {
  return reinterpret_cast<const THeader*>(fBase)->CreatorPid;
}

uint64_t TzbShmObject::CreatorStartTime() const noexcept {
  return reinterpret_cast<const THeader*>(fBase)->CreatorStart;
}

bool TzbShmObject::CreatorAlive() const noexcept { return zbProcessAlive(CreatorPid(), CreatorStartTime()); }

void TzbShmObject::Unlink() noexcept {
  if (!fUnlinkOnClose || !fNamed.exchange(false, std::memory_order_acq_rel)) return;
  ::shm_unlink(fObjectName.c_str());
}

bool TzbShmObject::IsCurrent() const noexcept {
  const int fd = ::shm_open(fObjectName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool same = ::fstat(fd, &st) == 0 && st.st_dev == fDevice && st.st_ino == fInode;
  ::close(fd);
  return same;
}

void TzbShmObject::Retire() noexcept {
  if (!fCreated || !IsCurrent() || !fNamed.exchange(false, std::memory_order_acq_rel)) return;
  ::shm_unlink(fObjectName.c_str());
}

// --- Futexes -------------------------------------------------------------------------

namespace {
std::atomic<uint32_t> gWaitSlice{zbShmWaitSlice};
uint32_t WaitSlice() noexcept { return gWaitSlice.load(std::memory_order_relaxed); }
}  // namespace

uint32_t zbShmSetWaitSlice(uint32_t aSliceMs) noexcept {
  return gWaitSlice.exchange(aSliceMs == 0 ? zbShmWaitSlice : aSliceMs, std::memory_order_relaxed);
}

int zbFutexWait(std::atomic<uint32_t>& aWord, uint32_t aExpected, uint32_t aTimeoutMs) noexcept {
  timespec ts{};
  const timespec* timeout = nullptr;
  if (aTimeoutMs != kInfinite) {
    ts.tv_sec = aTimeoutMs / 1000;
    ts.tv_nsec = static_cast<long>(aTimeoutMs % 1000) * 1000000;
    timeout = &ts;
  }
  if (Futex(&aWord, FUTEX_WAIT, aExpected, timeout) == 0) return 0;
  return errno;
}

void zbFutexWake(std::atomic<uint32_t>& aWord, int aCount) noexcept { Futex(&aWord, FUTEX_WAKE, aCount, nullptr); }

// --- Locks -----------------------------------------------------------------------------

uint32_t zbShmLockAcquire(TzbShmLockWord& aLock, uint32_t aTimeoutMs) noexcept {
  const uint32_t tid = CurrentTid();
  const uint64_t start = NowMs();
  for (;;) {
    const uint32_t result = TryLock(aLock, tid);
    if (result != kWaitTimeout) return result;
    const uint32_t rest = Remaining(start, aTimeoutMs);
    if (rest == 0) return kWaitTimeout;
    const uint32_t owner = aLock.Owner.load(std::memory_order_relaxed);
    const uint32_t slice = WaitSlice();
    if (owner != 0) zbFutexWait(aLock.Owner, owner, rest < slice ? rest : slice);
  }
}

bool zbShmLockRelease(TzbShmLockWord& aLock) noexcept {
  const uint32_t tid = CurrentTid();
  if (aLock.Owner.load(std::memory_order_relaxed) != tid) {
    errno = EPERM;
    return false;
  }
  const uint32_t depth = aLock.Recursion.load(std::memory_order_relaxed);
  if (depth > 0) {
    aLock.Recursion.store(depth - 1, std::memory_order_relaxed);
    return true;
  }
  uint32_t expected = tid;
  if (!aLock.Owner.compare_exchange_strong(expected, 0, std::memory_order_release)) {
    errno = EPERM;  // changed under us: a peer wrote the word
    return false;
  }
  zbFutexWake(aLock.Owner, 1);
  return true;
}

bool zbShmLockReleaseFor(TzbShmLockWord& aLock, uint32_t aOwnerTid) noexcept {
  uint32_t expected = aOwnerTid;
  if (aOwnerTid == 0 || !aLock.Owner.compare_exchange_strong(expected, 0, std::memory_order_release)) {
    errno = EPERM;
    return false;
  }
  aLock.Recursion.store(0, std::memory_order_relaxed);
  zbFutexWake(aLock.Owner, INT_MAX);
  return true;
}

// --- Waiting for any ---------------------------------------------------------------------

uint32_t zbShmWaitForAny(const TzbShmWaitSet& aSet, uint32_t aTimeoutMs) noexcept {
  const uint32_t tid = CurrentTid();
  const uint64_t start = NowMs();
  const uint32_t handOverIndex = aSet.LockCount + 1;
  // Whether a lock's owner still lives is asked once per slice, not on
  // every hand-over: the question costs system calls, and a dead peer only
  // has to be noticed within a slice or two.
  const uint32_t slice = WaitSlice();
  uint64_t nextLivenessCheck = start + slice;
  for (;;) {
    if (aSet.Disconnected->load(std::memory_order_acquire) != 0) return 0;
    for (uint32_t i = 0; i < aSet.LockCount; ++i) {
      uint32_t owner = 0;
      if (aSet.Locks[i]->Owner.load(std::memory_order_relaxed) == 0 &&
          aSet.Locks[i]->Owner.compare_exchange_strong(owner, tid, std::memory_order_acquire)) {
        aSet.Locks[i]->Recursion.store(0, std::memory_order_relaxed);
        return i + 1;
      }
    }
    uint32_t word = aSet.HandOver->load(std::memory_order_acquire);
    while ((word & 1) != 0) {
      if (aSet.HandOver->compare_exchange_weak(word, word & ~1u, std::memory_order_acq_rel)) return handOverIndex;
    }
    const uint64_t now = NowMs();
    if (now >= nextLivenessCheck) {
      nextLivenessCheck = now + slice;
      for (uint32_t i = 0; i < aSet.LockCount; ++i) {
        const uint32_t result = TryLock(*aSet.Locks[i], tid);
        if (result == 0 || result == zbWaitAbandoned) return result + i + 1;
      }
    }
    const uint32_t rest = Remaining(start, aTimeoutMs);
    if (rest == 0) return kWaitTimeout;
    // A poke (the flag was set) or a signal changes the word, so this sleep
    // ends at once for them; the slice bounds how late a dead peer is seen.
    const uint32_t untilCheck = static_cast<uint32_t>(nextLivenessCheck > now ? nextLivenessCheck - now : 1);
    zbFutexWait(*aSet.HandOver, word, rest < untilCheck ? rest : untilCheck);
  }
}

void zbShmSignalHandOver(std::atomic<uint32_t>& aWord) noexcept {
  aWord.fetch_or(1, std::memory_order_acq_rel);
  zbFutexWake(aWord, 1);
}

void zbShmSignalDisconnected(std::atomic<uint32_t>& aFlag, std::atomic<uint32_t>* aWake1,
                             std::atomic<uint32_t>* aWake2) noexcept {
  aFlag.store(1, std::memory_order_release);
  for (std::atomic<uint32_t>* word : {aWake1, aWake2}) {
    if (word == nullptr) continue;
    word->fetch_or(kHandOverPoke, std::memory_order_acq_rel);
    zbFutexWake(*word, INT_MAX);
  }
}
