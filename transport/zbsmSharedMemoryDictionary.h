#pragma once
// The shared-memory server dictionary: the machine-wide list through which
// clients of the shared-memory transport find the servers on their machine.
// One section per name prefix and port holds 256 entries, guarded by a named
// process-shared mutex; a listening transport that answers broadcasts adds
// its entry as it starts and removes it as it stops. Every use first drops
// the entries of servers that no longer listen, so a crashed server's entry
// goes by itself.
//
// Entry (280 bytes, no padding; integers little-endian):
//
//   offset size field        meaning
//     0     4  smdeUsed      0 free; written 0xFFFFFFFF, any other value used
//     4   256  smdeName      length byte (0..255), then 8-bit text in the
//                            ANSI code page; bytes behind the length unused
//   260    16  smdeID        server GUID, standard binary layout
//   276     4  smdeVersion   signed server version (zbVersionNumber)
//
// The list is 256 entries back to back, 71,680 bytes, the whole section. A
// free entry is all zero once cleared.
//
// Every local user can write the section, so nothing read from it is
// trusted: a name is at most 255 bytes by its length byte and never leaves
// its entry, and it becomes part of an object name only through the
// platform layer's escaping.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/zbllThread.h"
#include "platform/zbInterface.h"
#include "transport/zbllTransport.h"
#include "transport/zbsmSharedMemory.h"

class TStringList;
class TzbPlatformEvent;
class TzbBaseTransport;
class TzbShmObject;
struct TzbShmLockWord;

#pragma pack(push, 1)
struct TzbSharedMemoryDictionaryEntry {
  uint32_t smdeUsed;
  uint8_t smdeName[256];
  uint8_t smdeID[16];
  int32_t smdeVersion;
};
#pragma pack(pop)
static_assert(sizeof(TzbSharedMemoryDictionaryEntry) == 280);

inline constexpr uint32_t zbsmDictionaryEntries = 256;
using TzbSharedMemoryDictionaryList = TzbSharedMemoryDictionaryEntry[zbsmDictionaryEntries];
using PzbSharedMemoryDictionaryList = TzbSharedMemoryDictionaryEntry (*)[zbsmDictionaryEntries];
inline constexpr size_t zbsmDictionaryListSize = sizeof(TzbSharedMemoryDictionaryList);
static_assert(zbsmDictionaryListSize == 71680);

ZB_DECLARE_ENGINE_EXCEPTION(EzbSharedMemoryDictionaryException);

// The base name of a listening shared-memory transport's listener section:
// aPrefix + "zbSharedMemoryTransport_" + port + "_" + server name +
// "_SharedMemory" (the section adds its own suffix behind it).
std::string zbsmListenerBaseName(const std::string& aPrefix, uint16_t aPort, const std::string& aServerName);

// --- Named mutexes ------------------------------------------------------------

// A machine-wide mutex by kernel-object name (platform/zbSharedMemory.h: a
// lock word in an object's control area), recursive on one thread; a holder
// that died leaves it abandoned, which counts as acquired. The dictionary
// and the shared-memory transport's listener existence mutex use it.
class TzbSharedMemoryNamedMutex {
 public:
  // Exclusive: "already exists" (EEXIST) when a live one has the name; a
  // creator that died left nothing in the way.
  static std::unique_ptr<TzbSharedMemoryNamedMutex> Create(const std::string& aName, const std::string& aAction);
  // Opened when there, else created; kept when this process ends.
  static std::unique_ptr<TzbSharedMemoryNamedMutex> CreateOrOpen(const std::string& aName,
                                                                  const std::string& aAction);
  // An existing one whose creator lives (a Global one made by a trusted
  // owner); nil with errno set when there is none.
  static std::unique_ptr<TzbSharedMemoryNamedMutex> Open(const std::string& aName);

  ~TzbSharedMemoryNamedMutex();
  TzbSharedMemoryNamedMutex(const TzbSharedMemoryNamedMutex&) = delete;
  TzbSharedMemoryNamedMutex& operator=(const TzbSharedMemoryNamedMutex&) = delete;

  // True when acquired (also from a dead holder) within aTimeoutMs.
  bool Lock(uint32_t aTimeoutMs);
  // False when the calling thread does not hold it.
  bool Unlock();
  // Removes the name of a shared mutex this process created (see
  // TzbShmObject::Retire).
  void Retire() noexcept;

 private:
  explicit TzbSharedMemoryNamedMutex(std::shared_ptr<TzbShmObject> aObject);

  std::shared_ptr<TzbShmObject> fObject;
  TzbShmLockWord* fLock;
};

// --- Entries (no kernel objects; the dictionary and its tests use them) -----

bool zbsmEntryUsed(const TzbSharedMemoryDictionaryEntry& aEntry) noexcept;
// The entry's name in UTF-8, converted from the ANSI code page (a character
// the conversion refuses leaves the name empty).
std::string zbsmEntryName(const TzbSharedMemoryDictionaryEntry& aEntry);
TGUID zbsmEntryID(const TzbSharedMemoryDictionaryEntry& aEntry) noexcept;
int32_t zbsmEntryVersion(const TzbSharedMemoryDictionaryEntry& aEntry) noexcept;
// Used, the name converted to the ANSI code page and cut to 255 bytes, the
// GUID and the version.
void zbsmWriteEntry(TzbSharedMemoryDictionaryEntry& aEntry, const std::string& aServerName, const TGUID& aServerID,
                    int32_t aServerVersion);
void zbsmClearEntry(TzbSharedMemoryDictionaryEntry& aEntry) noexcept;

// --- The dictionary ------------------------------------------------------------

// One process's handle on the dictionary of a prefix and port. One thread
// uses a handle at a time (Add, GetServerNames and CallBroadcastHandler may
// open the objects anew); every reader and writer of every process
// serialises on the dictionary mutex, which one thread may take more than
// once.
class TzbSharedMemoryDictionary : public TzbObject {
  ZB_CLASS(TzbSharedMemoryDictionary, TzbObject)

 public:
  // Opens or creates the mutex and the section; the view stays mapped for
  // the object's life. Failures raise the system error naming the class.
  TzbSharedMemoryDictionary(TzbGetNamePrefix aGetNamePrefix, uint16_t aPort);
  ~TzbSharedMemoryDictionary() override;

  // Waits up to 5,000 ms for the mutex; a holder that died counts as
  // acquired. Nested on one thread.
  void Lock();
  void Unlock();

  // Replaces an entry of the same name and GUID; raises
  // EzbSharedMemoryDictionaryException when all 256 entries are live. A
  // dictionary retired since it was opened is opened anew first.
  void Add(const std::string& aServerName, const TGUID& aServerID, int32_t aServerVersion);
  // A clean stop's last step: when this process made the dictionary and no
  // live server is left in it, its names go (a server that opened it
  // meanwhile finds it retired at its Add and opens a new one).
  void RetireIfUnused();
  // Clears the first entry of that name (ASCII case ignored) and GUID.
  void Remove(const std::string& aServerName, const TGUID& aServerID);
  // Drops every entry whose listener cannot be opened or is disconnected.
  void Verify();
  // Adds the live names to aList (not cleared first), in entry order.
  void GetServerNames(TStringList& aList);
  // One reply per live entry to aHandler, called while the lock is held.
  void CallBroadcastHandler(IzbBroadcastReplyHandler* aHandler);

  uint16_t Port() const noexcept { return smdPort; }
  // The mapped list (tests and the fuzz harness look at it under Lock).
  PzbSharedMemoryDictionaryList List() const noexcept { return smdList; }

 protected:
  // Whether a listener of aServerName listens: its listener section opens
  // and is not disconnected.
  virtual bool ListenerAlive(const std::string& aServerName);

 private:
  // Opens or creates the mutex and the section.
  void Attach();
  // Add's work once the lock of a current dictionary is held.
  void AddLocked(const std::string& aServerName, const TGUID& aServerID, int32_t aServerVersion);
  // Opens them anew when their creator retired them since (not while the
  // calling thread holds the lock).
  void Refresh();

  TzbGetNamePrefix smdGetNamePrefix;
  std::unique_ptr<TzbSharedMemoryNamedMutex> smdMutex;
  std::shared_ptr<TzbShmObject> smdSharedMemory;
  PzbSharedMemoryDictionaryList smdList = nullptr;
  uint16_t smdPort = 0;
};

// Reports every live entry to a handler at an interval, on its own thread
// with its own dictionary object. Pauses nest.
class TzbSharedMemoryBroadcastListenThread : public TzbInitThread {
  ZB_CLASS(TzbSharedMemoryBroadcastListenThread, TzbInitThread)

 public:
  // aTransport gives the name prefix, the port and the thread's name.
  TzbSharedMemoryBroadcastListenThread(TzbBaseTransport* aTransport, TzbGetNamePrefix aGetNamePrefix,
                                       uint16_t aPort, uint32_t aInterval, IzbBroadcastReplyHandler* aHandler);
  // Terminates, wakes both waits and waits for the thread.
  ~TzbSharedMemoryBroadcastListenThread() override;
  void BeforeDestruction() override;

  void SuspendSending();
  void ResumeSending();
  // Passes completed (tests wait on it).
  uint32_t Passes() const noexcept { return smbltPasses.load(std::memory_order_acquire); }

 protected:
  void DoBeforeExecute() override;
  void InnerExecute() override;
  void DoAfterExecute() override;

 private:
  TzbGetNamePrefix smbltGetNamePrefix;
  TzbIntf<IzbBroadcastReplyHandler> smbltHandler;
  uint32_t smbltInterval;
  uint16_t smbltPort;
  std::unique_ptr<TzbSharedMemoryDictionary> smbltDictionary;
  std::atomic<int32_t> smbltSuspendCount{0};
  std::unique_ptr<TzbPlatformEvent> smbltSuspendEvent;    // manual, set
  std::unique_ptr<TzbPlatformEvent> smbltTerminateEvent;  // manual, clear
  std::atomic<uint32_t> smbltPasses{0};
};

// A running shared-memory broadcast; stopping (or the last release) frees
// the thread.
class TzbSharedMemoryActiveBroadcast : public TzbInterfacedObject, public IzbActiveBroadcast {
  ZB_CLASS(TzbSharedMemoryActiveBroadcast, TzbInterfacedObject)

 public:
  TzbSharedMemoryActiveBroadcast(TzbBaseTransport* aTransport, TzbGetNamePrefix aGetNamePrefix, uint16_t aPort,
                                 IzbBroadcastReplyHandler* aHandler, uint32_t aInterval);
  ~TzbSharedMemoryActiveBroadcast() override;

  HRESULT QueryInterface(const TGUID& aIID, void** aObj) override;
  int32_t _AddRef() override { return TzbInterfacedObject::_AddRef(); }
  int32_t _Release() override { return TzbInterfacedObject::_Release(); }
  void Suspend() override;
  void Resume() override;
  void Stop() override;

  TzbSharedMemoryBroadcastListenThread* Thread() const noexcept { return smabBroadcastListenThread.get(); }

 private:
  std::unique_ptr<TzbSharedMemoryBroadcastListenThread> smabBroadcastListenThread;
};
