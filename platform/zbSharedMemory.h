#pragma once
// Named shared memory between the processes of one machine: what the
// shared-memory transport's sections, existence mutexes and server
// dictionary stand on.
//
// Names. A kernel-object name "Global\<n>" becomes the POSIX shared-memory
// object "/zb.G.<e>", "Local\<n>" (and a name without prefix) "/zb.L<uid>.<e>",
// where <e> is <n> escaped: letters, digits, "_" and "-" stay, every other
// byte becomes "%" and two hex digits, so "/" and ".." never occur. A name
// longer than NAME_MAX keeps its first bytes and ends in "~" and a 128-bit
// hash of the whole escaped name.
//
// Modes and owners. Global objects are made with mode 0666 (every local user
// may open them), Local ones with 0600. An opener checks the owner and mode:
// a Local object must be its own user's and not open to others; a Global one
// must have mode 0666 and, when the opener asks for a trusted owner, belong to
// root, to the opener's own user or to the server user set with
// zbSetSharedMemoryServerUser. So another local user cannot plant a server's
// name and receive what clients send to it.
//
// Object layout (every object):
//
//   offset  size       what
//   0       4096       control page: the header below, then the owner's
//                      control area (zbShmControlSize bytes, zero at start)
//   4096    payload    the payload (a view of the size the creator chose)
//
//   header: magic "zbSM" (4), layout version 1 (4), kind (4), payload size
//   (4), creator pid (4), creator uid (4), creator start time in clock ticks
//   since boot (8)
//
// Invariants:
//   1. An object becomes visible under its name only once its header and
//      control page are written (made as an unnamed file, then linked).
//   2. A creator unlinks its object when it closes it (unless it asks not
//      to); an object whose creator process is dead is stale: creation
//      reclaims it (removes it and makes a new one) when it is the caller's
//      own, and Open treats it as absent where the caller says so.
//   3. Nothing read from a control page is trusted: every other user may
//      write a Global object. A bad value costs at most a disconnect.
//
// Locks. TzbShmLockWord is a process-shared lock that notices the death of
// its owner: the owner word holds the owning thread's id, and a waiter that
// finds that thread gone takes the lock over as abandoned (zbWaitAbandoned).
// The glibc robust mutex is not used: its robust-list links live in the
// shared memory, and a peer that may write there could make the owner's
// unlock write to an address of the peer's choosing.
//
// Futex waits. Waits on the words of a control page are futex waits in
// slices of at most zbShmWaitSlice ms, after each of which the caller's
// conditions (a disconnected flag, the liveness of lock owners) are checked
// again.
//
// All routines report failure through errno (zbGetLastOSError), so the
// layers above raise their own errors with their own action texts.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A mutex found free because its owner died (wait results as platform/zbEvent.h).
inline constexpr uint32_t zbWaitAbandoned = 0x80;
// The longest single futex sleep of a wait that watches other conditions.
inline constexpr uint32_t zbShmWaitSlice = 100;
// Tests lengthen the slice so that only a poke explains a prompt wake; 0
// sets zbShmWaitSlice back. Returns the slice it replaces.
uint32_t zbShmSetWaitSlice(uint32_t aSliceMs) noexcept;
// Bytes of the control area a control page offers its owner.
inline constexpr size_t zbShmControlSize = 3072;

enum class TzbShmScope : uint8_t { Global, Local };

// The object name of a kernel-object name (see above); aScope receives the
// namespace the prefix chose.
std::string zbShmObjectName(std::string_view aKernelName, TzbShmScope* aScope = nullptr);

// The user whose Global objects openers that ask for a trusted owner accept
// besides root and themselves; (uid_t)-1 (the default) is none.
void zbSetSharedMemoryServerUser(uid_t aUser) noexcept;
uid_t zbSharedMemoryServerUser() noexcept;

// True when the process aPid is alive and, when aStartTime is not 0, is the
// one that started at that time (a reused pid is another process). A zombie
// counts as dead.
bool zbProcessAlive(pid_t aPid, uint64_t aStartTime = 0) noexcept;
// The start time of a process in clock ticks since boot, 0 when unknown.
uint64_t zbProcessStartTime(pid_t aPid) noexcept;
// True when the thread (kernel thread id) still runs; a zombie counts as dead.
bool zbThreadAlive(pid_t aTid) noexcept;

enum class TzbShmOpenMode : uint8_t {
  Create,        // exclusive: EEXIST when a live object has the name
  CreateOrOpen,  // creates when absent, opens when present; shared: never
                 // reclaimed, never unlinked by its creator
  Open,          // ENOENT when absent (or stale, when asked)
};

enum class TzbShmTrust : uint8_t {
  AnyOwner,     // any owner whose object passes the mode check
  ServerOwner,  // Global: root, the caller's user or the server user
};

struct TzbShmOpenParams {
  TzbShmOpenMode Mode = TzbShmOpenMode::Open;
  uint32_t Kind = 0;         // what the object holds; an object of another kind is refused (EPROTO)
  size_t PayloadSize = 0;    // exact; an object of another size is refused (EPROTO)
  TzbShmTrust Trust = TzbShmTrust::ServerOwner;
  bool StaleIsAbsent = true;     // Open: an object whose creator died is ENOENT
  bool UnlinkOnClose = true;     // a creator removes the name when the object is freed
};

// One mapping of a named object. Freed (the last shared_ptr gone): unmapped,
// and the name removed when this process created it and asked so. Thread-safe
// except Publish.
class TzbShmObject {
 public:
  // nullptr with errno set on failure: EEXIST (Create: a live object has
  // the name), ENOENT, EACCES/EPERM (owner or mode refused), EPROTO (not an
  // object of this kind and size), or the system call's error.
  static std::shared_ptr<TzbShmObject> Open(std::string_view aKernelName, const TzbShmOpenParams& aParams);

  // Create only: a new object that has no name yet, so that its creator can
  // finish it (take its locks) before anyone can open it; Publish gives it
  // its name (false with errno EEXIST when a live object has it meanwhile).
  static std::shared_ptr<TzbShmObject> CreateUnnamed(std::string_view aKernelName, const TzbShmOpenParams& aParams);
  bool Publish();

  ~TzbShmObject();
  TzbShmObject(const TzbShmObject&) = delete;
  TzbShmObject& operator=(const TzbShmObject&) = delete;

  const std::string& ObjectName() const noexcept { return fObjectName; }
  uint8_t* Payload() const noexcept { return fBase + 4096; }
  size_t PayloadSize() const noexcept { return fPayloadSize; }
  // The owner's control area (zbShmControlSize bytes, 8-aligned).
  uint8_t* Control() const noexcept;
  bool Created() const noexcept { return fCreated; }
  uid_t OwnerUser() const noexcept { return fOwnerUser; }
  // The creator's pid and start time as the header gives them (not trusted).
  pid_t CreatorPid() const noexcept;
  uint64_t CreatorStartTime() const noexcept;
  // The header's creator is alive (false for a stale object).
  bool CreatorAlive() const noexcept;
  // Removes the name now (the creator only; nothing otherwise or twice).
  void Unlink() noexcept;
  // Whether the name still names this object (a shared object's creator
  // may have retired it since it was opened).
  bool IsCurrent() const noexcept;
  // Removes the name of a shared object this process created, which its
  // users stopped needing; they see it by IsCurrent. Nothing for another's.
  void Retire() noexcept;

 private:
  TzbShmObject() = default;
  bool PublishAs(bool aReclaimStale);
  static std::shared_ptr<TzbShmObject> Map(int aFd, std::string aObjectName, const TzbShmOpenParams& aParams,
                                           bool aCreated);

  std::string fObjectName;
  uint8_t* fBase = nullptr;
  size_t fMapSize = 0;
  size_t fPayloadSize = 0;
  int fFd = -1;  // kept only while unnamed
  uid_t fOwnerUser = 0;
  dev_t fDevice = 0;  // the object's file, for IsCurrent
  ino_t fInode = 0;
  bool fCreated = false;
  bool fUnlinkOnClose = false;
  std::atomic<bool> fNamed{false};
};

// --- Futexes -----------------------------------------------------------------

// Sleeps while aWord holds aExpected, at most aTimeoutMs (zbInfinite: no
// limit); 0 on a wake-up, else ETIMEDOUT, EAGAIN (the value differed) or
// EINTR. Process-shared.
int zbFutexWait(std::atomic<uint32_t>& aWord, uint32_t aExpected, uint32_t aTimeoutMs) noexcept;
void zbFutexWake(std::atomic<uint32_t>& aWord, int aCount) noexcept;

// --- Locks -------------------------------------------------------------------

// Lives in a control area, zero-filled at start (free). Recursive: the
// owning thread may take it again and must give it back as often.
struct TzbShmLockWord {
  std::atomic<uint32_t> Owner;      // owning thread id, 0 = free
  std::atomic<uint32_t> Recursion;  // further takes by the owner
};
static_assert(sizeof(TzbShmLockWord) == 8);

// zbWaitObject0 (taken), zbWaitAbandoned (taken from a dead owner),
// zbWaitTimeout, or zbWaitFailed. aTimeoutMs 0 only tries.
uint32_t zbShmLockAcquire(TzbShmLockWord& aLock, uint32_t aTimeoutMs) noexcept;
// False with EPERM when the calling thread does not own it.
bool zbShmLockRelease(TzbShmLockWord& aLock) noexcept;
// Frees a lock that aOwnerTid holds, from any thread of the owner's process
// (its recursion is dropped); false when aOwnerTid does not hold it.
bool zbShmLockReleaseFor(TzbShmLockWord& aLock, uint32_t aOwnerTid) noexcept;

// A lock of a mapped object: the object stays mapped while this is held.
struct TzbShmMutexRef {
  std::shared_ptr<TzbShmObject> Object;
  TzbShmLockWord* Lock = nullptr;
};

// --- Waiting for any of several conditions -----------------------------------

// What a section's wait watches, in the order of the results: a
// disconnected flag (manual, non-zero = set), up to two locks (free or
// abandoned = signalled; a taken lock is held by the caller when returned),
// and last a hand-over word (auto-reset: bit 0 set = signalled, consumed).
struct TzbShmWaitSet {
  std::atomic<uint32_t>* Disconnected = nullptr;
  TzbShmLockWord* Locks[2] = {nullptr, nullptr};
  uint32_t LockCount = 0;
  std::atomic<uint32_t>* HandOver = nullptr;
};

// zbWaitObject0 + index (0 the flag, 1..LockCount the locks, LockCount + 1
// the hand-over word), zbWaitAbandoned + index for a lock of a dead owner,
// or zbWaitTimeout. The lowest signalled index wins, except that a dead
// owner is noticed only once per slice of waiting (asking costs system
// calls, which every hand-over would pay otherwise).
uint32_t zbShmWaitForAny(const TzbShmWaitSet& aSet, uint32_t aTimeoutMs) noexcept;
// Sets bit 0 of a hand-over word and wakes one waiter.
void zbShmSignalHandOver(std::atomic<uint32_t>& aWord) noexcept;
// Sets a disconnected flag and wakes everyone waiting on aWake1 and aWake2.
void zbShmSignalDisconnected(std::atomic<uint32_t>& aFlag, std::atomic<uint32_t>* aWake1,
                             std::atomic<uint32_t>* aWake2) noexcept;
